// The demonstration's view of a Direct3D 9 device's dirty state groups. The
// driver runs in this process (the test runtime loaded it), so its device
// record is read in place: per pass, the groups the next validation will
// run, in the order it will run them, with their accumulated bits; and the
// register writes one state change produces when those groups are walked,
// decoded from their packets.
#include "d3d9_state.h"

#include <cstdio>
#include <vector>

#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "state/state.h"

namespace
{

#define QX_DEMO_GROUP_NAME(name, pass, mask, handler, marks) #name,
const char *const kNames[] = {QX_STATE_GROUPS(QX_DEMO_GROUP_NAME)};
#undef QX_DEMO_GROUP_NAME

} // namespace

void PrintPendingStateGroups(HANDLE driverDevice)
{
    const auto *device = static_cast<const D3D9Device *>(driverDevice);
    const HardwareDevice *hw = device ? device->hw : nullptr;
    if (!hw || !hw->shadow) {
        std::printf("direct3d9: the device keeps no state\n");
        return;
    }
    const HwDirtyState &dirty = hw->st.dirty;
    uint32_t total = 0;
    for (uint32_t pass = 0; pass < dirty.passCount; pass++)
        total += dirty.passes[pass].count;
    std::printf("direct3d9: the next validation runs %u state group(s); change mask 0x%08x\n", total,
                hw->st.changeMask);
    for (uint32_t pass = 0; pass < dirty.passCount; pass++) {
        const HwPassList &list = dirty.passes[pass];
        if (!list.count)
            continue;
        std::printf("direct3d9:   pass %u:", pass);
        for (uint32_t i = 0; i < list.count; i++) {
            const uint32_t group = list.order[i];
            std::printf("%s %s", i && i % 4 == 0 ? "\ndirect3d9:          " : "", kNames[group]);
            if (list.masks[group] != 1)
                std::printf(" (0x%x)", list.masks[group]);
        }
        std::printf("\n");
    }
}

namespace
{

// Render states by number: cull mode, blend factors and the blend enable.
constexpr UINT kCullMode = 22, kSrcBlend = 19, kDestBlend = 20, kAlphaBlendEnable = 27;

// Prints the register packets of a walk: one line per register, with the
// mask of a masked write; anything else as a plain dword.
void PrintPackets(const uint32_t *words, size_t count)
{
    for (size_t i = 0; i < count;) {
        const uint32_t header = words[i++];
        if ((header >> 25) != 0x12) {
            std::printf("direct3d9:     dword 0x%08x\n", header);
            continue;
        }
        const bool masked = (header & 1) != 0;
        const uint32_t values = ((header >> 16) & 0xFF) + 1, block = (header >> 10) & 0x1F,
                       first = (header >> 2) & 0xFF;
        for (uint32_t k = 0; k < values && i < count; k++) {
            const uint32_t value = words[i++];
            if (masked && i < count)
                std::printf("direct3d9:     block %2u register %3u = 0x%08x mask 0x%08x\n", block, first + k,
                            value, words[i++]);
            else
                std::printf("direct3d9:     block %2u register %3u = 0x%08x\n", block, first + k, value);
        }
    }
}

} // namespace

void PrintStateChangeRegisters(D3DDDI_DEVICEFUNCS &f, HANDLE driverDevice)
{
    auto *device = static_cast<D3D9Device *>(driverDevice);
    HardwareDevice *hw = device ? device->hw : nullptr;
    if (!hw || !hw->shadow)
        return;
    // The marks so far are set aside; each change is walked on its own into a
    // buffer of the demonstration's, and afterwards every group is marked
    // again, so the device's own next draw still validates everything.
    InitStatePasses(hw);
    std::vector<uint32_t> buffer(4096);
    struct Change {
        const char *what;
        std::vector<D3DDDIARG_RENDERSTATE> states;
    };
    const Change changes[] = {
        {"cull mode counter-clockwise", {{kCullMode, 3}}},
        {"blending source alpha over inverse source alpha",
         {{kAlphaBlendEnable, 1}, {kSrcBlend, 5}, {kDestBlend, 6}}},
    };
    for (const Change &change : changes) {
        for (const D3DDDIARG_RENDERSTATE &state : change.states)
            f.pfnSetRenderState(driverDevice, &state);
        uint32_t *const start = buffer.data();
        uint32_t *const saved = hw->cmdCursor;
        hw->cmdCursor = start;
        RunDirtyGroups(hw, kStateEmissionTable);
        const size_t written = size_t(hw->cmdCursor - start);
        hw->cmdCursor = saved;
        std::printf("direct3d9: %s: the next validation writes %zu dword(s):\n", change.what, written);
        PrintPackets(start, written);
    }
    MarkAllStateDirty(hw);
}
