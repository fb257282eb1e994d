// Dirty bookkeeping of the state groups: marking one group (listed once per
// pass in the order it was first marked, its bits ORed together), the set-up
// of the pass lists and the reset that marks everything, and the dirty masks
// of the shader constants.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "state/state.h"
#include "windows.h"

// Records which state groups and shader constants have to be sent to the hardware again. A marked
// group joins the list of its pass, found through groupPass, so InitStatePasses must run before
// any mark. dirtyAll sums this up: 0 for nothing marked, 1 for single marks, -1 after
// MarkAllStateDirty. That full reset also overwrites the remembered last-emitted values, so later
// comparisons do not take old hardware state as still valid. Constants are tracked apart, with one
// bit per register and a coarser summary.
void StateMarkOutOfRange()
{
    // Only reached from a constant mark, which the build refuses.
}

void MarkStateBits(HardwareDevice *hw, uint32_t group, uint32_t bits)
{
    // A group past the end would index outside groupPass and the masks. Debug builds stop here;
    // with NDEBUG the mark is dropped.
    if (group >= kStateGroupCount) {
        char line[96];
        std::snprintf(line, sizeof line, "QxD3D9: state group %u marked; there are %u\n", group,
                      kStateGroupCount);
        OutputDebugStringA(line);
#ifndef NDEBUG
        std::abort();
#endif
        return;
    }
    // Without this, a mark with no bits would list the group while its mask stayed 0, and the next
    // mark would list it a second time.
    if (!bits)
        return;
    HwDirtyState &d = hw->st.dirty;
    HwPassList &list = d.passes[d.groupPass[group]];
    // A zero mask means the group is not listed yet. Marking 0x1 and then 0x4 gives one list entry
    // with mask 0x5.
    if (list.masks[group] == 0)
        list.order[list.count++] = uint8_t(group);
    list.masks[group] |= bits;
    if (!hw->dirtyAll) // -1 (everything marked) stays until the next validation
        hw->dirtyAll = 1;
}

void MarkStateDirty(HardwareDevice *hw, uint32_t mark)
{
    // The bit number sits in the upper half and the group in the lower: 0x0003000A marks bit 3
    // (0x8) of group 10. A shift by 32 or more would be undefined, hence the check.
    const uint32_t bit = mark >> 16;
    if (bit > 31) {
        char line[96];
        std::snprintf(line, sizeof line, "QxD3D9: bit %u of state group %u marked; bits end at 31\n", bit,
                      mark & 0xFFFF);
        OutputDebugStringA(line);
#ifndef NDEBUG
        std::abort();
#endif
        return;
    }
    MarkStateBits(hw, mark & 0xFFFF, 1u << bit);
}

void InitStatePasses(HardwareDevice *hw)
{
    HwDirtyState &d = hw->st.dirty;
    std::memset(&d, 0, sizeof d);
    hw->dirtyAll = 0;
    uint32_t highest = 0;
    for (uint32_t g = 0; g < kStateGroupCount; g++) {
        d.groupPass[g] = uint8_t(kStateEmissionTable[g].pass);
        highest = kStateEmissionTable[g].pass > highest ? kStateEmissionTable[g].pass : highest;
    }
    // A pass without groups below the highest one still counts.
    d.passCount = highest + 1;
}

void MarkAllStateDirty(HardwareDevice *hw)
{
    HwDirtyState &d = hw->st.dirty;
    // The lists must be emptied first, since the next loop appends each group once without looking
    // at its mask.
    for (HwPassList &list : d.passes) {
        list.count = 0;
        std::memset(list.masks, 0, sizeof list.masks);
    }
    for (uint32_t g = 0; g < kStateGroupCount; g++) {
        HwPassList &list = d.passes[d.groupPass[g]];
        list.order[list.count++] = uint8_t(g);
        list.masks[g] = kStateEmissionTable[g].fullMask;
    }
    hw->dirtyAll = -1;

    HwStateTracking &st = hw->st;
    st.changeMask = ~0u;
    st.layoutChange = ~0u;
    st.vertexChange = st.geometryChange = st.pixelChange[0] = st.pixelChange[1] = ~0u;
    std::memset(&st.drawFlags, 0xFF, sizeof st.drawFlags);
    hw->vertexStage.descriptorRefresh = hw->pixelStage.descriptorRefresh = ~0u;
    hw->pixelStage.textureRefresh[0] = ~0u;
    hw->pixelStage.textureRefresh[1] = 0;
    hw->vertexStage.fullRebind = hw->pixelStage.fullRebind = 1;
    if (DeviceStateBlock *s = hw->shadow) {
        for (D3D9StageConstants *c : {&s->vertexConstants, &s->pixelConstants}) {
            std::memset(c->floatDirty.mask, 0xFF, sizeof c->floatDirty.mask);
            // One summary bit covers 16 constants, so 16 bits cover all 256.
            c->floatDirty.summary = 0xFFFF;
            c->intDirty = c->boolDirty = 0xFFFF;
        }
        s->highVertexDirty = 0xFFFF;
    }
    st.fetchLast = -1;
    hw->linkage.lastEmitted = -1;
    hw->linkage.pending = 1;
    // EmitDepthStencilControl compares with this entry and key; resetting them keeps it from
    // treating the last control record as still in force.
    st.dsLastEntry = -1;
    std::memset(st.dsLastKey.bytes, 0xFF, 4);
    std::memset(st.dsLastKey.bytes + 4, 0, 4);
    if (hw->cilCreated) {
        hw->cil->syncPending = 1;
        hw->cil->stateLost = 1;
    }
    if (hw->device)
        hw->device->lastGpuMask = ~0u;
}

void MarkConstantsDirty(uint32_t count, uint32_t start, D3D9FloatDirty *file)
{
    if (count == 0)
        return;
    const uint32_t end = start + count; // the callers keep it at or below 256
    // Start 30 and count 4 give end 34, so word 0 gets bits 30-31 and word 1 gets bits 0-1. Within
    // one word, start 4 and count 3 give 0x70.
    const uint32_t w0 = start / 32, w1 = end / 32;
    if (w0 == w1) {
        file->mask[w0] |= (~0u << (start % 32)) & ~(~0u << (end % 32));
    } else {
        file->mask[w0] |= ~0u << (start % 32);
        for (uint32_t w = w0 + 1; w < w1; w++)
            file->mask[w] = ~0u;
        // When end is a multiple of 32, w1 is one past the last word concerned; for end 256 that
        // is word 8, behind the 256 bits.
        if (end % 32)
            file->mask[w1] |= ~(~0u << (end % 32));
    }
    // The end is rounded up so that a partly touched page counts: constants 30-33 set pages 1 and
    // 2.
    for (uint32_t page = start / 16; page < (end + 15) / 16; page++)
        file->summary = uint16_t(file->summary | 1u << page);
}
