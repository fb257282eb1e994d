// The multi-GPU half of the hardware device's present: alternate-frame
// rendering. A flipped source with a partner (its flip shadow, made for
// the other GPU) trades the presented sub-resource's allocation with it
// every frame, so that the next frame renders on the next GPU while this
// one is shown; in mode 1 the chain of surfaces presented in one cycle of
// the GPUs keeps the two in step through the surfaces' synchronisation
// entries. A source without partner on a device whose shadow surfaces
// stand in for it is copied to GPU 0 and the GPUs take turns.
//
// A synchronisation entry's words as the chain uses them: word 0 bit 0 the
// chain was not empty at the surface's last frame, word 1 the object a
// frame signals when it is done, word 2 the one of the stereo hand-off,
// word 4 the surface's chain position.
//
// The chain holds at most kHwAfrEntries entries: one that reaches them
// starts again as a partner-sync mismatch does.
#include <algorithm>
#include <cstring>

#include "cm/cm.h"
#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/coherence.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "d3dumddi_present.h"
#include "os/os.h"
#include "state/state.h"

// A partner linked to its source, with the source's own allocations as the
// link found them.
struct HwAfrLink {
    HwResource *source, *partner;
    HwAfrLink *next;
    uint32_t count;
    uint32_t saved[1]; // [count]
};

namespace
{

constexpr uint32_t kAfrClientDirect3D9 = 0x90001;
constexpr uint32_t kAfrChainBit = 0x1;
constexpr uint32_t kAfrPositionWord = 4;

uint32_t AfrGpus(const HardwareDevice *hw)
{
    return std::max(hw->gpuCount, 1u);
}

// The sub-resource of a surface that stands for the source's one: a
// partner made without mips may hold fewer.
uint32_t AfrSubOf(const HwResource *surface, uint32_t subresource)
{
    const uint32_t n = surface->record.subresourceCount;
    return n && subresource >= n ? n - 1 : subresource;
}

uint32_t *AfrSyncEntry(HwResource *surface, uint32_t subresource)
{
    auto *table = surface ? static_cast<uint32_t *>(surface->syncTable) : nullptr;
    if (!table || !surface->record.subresourceCount)
        return nullptr;
    return table + size_t(AfrSubOf(surface, subresource)) * kSyncEntryWords;
}

HwAfrLink *AfrLinkOf(HardwareDevice *hw, const HwResource *resource)
{
    for (HwAfrLink *l = hw->afrLinks; l; l = l->next)
        if (l->source == resource || l->partner == resource)
            return l;
    return nullptr;
}

CilAllocRecord *AfrAllocationOf(HwResource *resource, uint32_t subresource)
{
    CilResource &r = resource->record;
    if (!r.subresources || subresource >= r.subresourceCount || !r.allocRecords)
        return nullptr;
    const uint32_t slot = (r.subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return slot < std::max(r.allocRecordCount, 1u) ? &r.allocRecords[slot] : nullptr;
}

// The allocation data two surfaces trade: the allocation, its GPU address
// pair and the device entries that go with it.
void AfrExchange(HwResource *a, uint32_t subA, HwResource *b, uint32_t subB)
{
    CilAllocRecord *x = AfrAllocationOf(a, subA), *y = AfrAllocationOf(b, subB);
    if (!x || !y || x == y)
        return;
    std::swap(x->handle, y->handle);
    std::swap(x->gpuAddress, y->gpuAddress);
    std::swap(x->reserved1, y->reserved1);
    std::swap(x->deviceEntries, y->deviceEntries);
    std::swap(x->deviceEntryCount, y->deviceEntryCount);
}

// The source holds the partner's allocation of some sub-resource.
bool AfrSwapped(const HwAfrLink *link)
{
    for (uint32_t i = 0; i < link->count; i++) {
        const CilAllocRecord *a = AfrAllocationOf(link->source, i);
        if (a && a->handle != link->saved[i])
            return true;
    }
    return false;
}

HwAfrLink *AfrLink(HardwareDevice *hw, HwResource *source, HwResource *partner)
{
    if (HwAfrLink *l = AfrLinkOf(hw, source))
        return l;
    const uint32_t count = std::max(source->record.subresourceCount, 1u);
    void *block = nullptr;
    if (osAllocMem(uint32_t(sizeof(HwAfrLink) + (count - 1) * sizeof(uint32_t)), kTagGeneral, &block) !=
            kOsOk ||
        !block)
        return nullptr;
    auto *l = static_cast<HwAfrLink *>(block);
    l->source = source;
    l->partner = partner;
    l->count = count;
    for (uint32_t i = 0; i < count; i++) {
        const CilAllocRecord *a = AfrAllocationOf(source, i);
        l->saved[i] = a ? a->handle : 0;
    }
    l->next = hw->afrLinks;
    hw->afrLinks = l;
    return l;
}

void AfrClearChain(HardwareDevice *hw)
{
    hw->afrCount = 0;
    std::memset(hw->afrSurfaces, 0, sizeof hw->afrSurfaces);
    std::memset(hw->afrSubIndex, 0, sizeof hw->afrSubIndex);
    hw->device->afrFrozenLength = 0;
    hw->device->afrComplete = 0;
}

// The chain position p of a synchronisation entry of the chain.
uint32_t *AfrChainEntry(HardwareDevice *hw, uint32_t p)
{
    return p < kHwAfrEntries && hw->afrSurfaces[p] ? AfrSyncEntry(hw->afrSurfaces[p], hw->afrSubIndex[p])
                                                   : nullptr;
}

// Position p + 2 of a complete chain of afrCount + 1 entries, wrapped.
uint32_t AfrTwoAhead(const HardwareDevice *hw, uint32_t p)
{
    return p + 2 > hw->afrCount ? p + 2 - (hw->afrCount + 1) : p + 2;
}

void AfrSync(HardwareDevice *hw, uint32_t gpu, uint32_t *object, bool signal)
{
    if (!object || !*object)
        return;
    __CmDevice *cm = hw->cil->cm;
    const __CmSyncRequest request = {1, signal ? kCmSyncSignal : 0u, gpu, uintptr_t(object)};
    cmSyncObject(&request, cm);
}

uint32_t AfrCurrentGpu(const HardwareDevice *hw)
{
    const uint32_t mask = hw->cil->cm->targetMask & hw->gpuMask;
    return mask ? hwLowestGpu(mask) : 0;
}

void AfrFlushAllGpus(HardwareDevice *hw)
{
    cilFlushAllGpus(hw->cil);
}

// Rule 1's restart: the chain from nothing, the source as its first entry
// when this frame may begin it.
void AfrRestart(HardwareDevice *hw, const HwPresentRecord *record, HwAfrFrame *frame)
{
    AfrFlushAllGpus(hw);
    AfrClearChain(hw);
    for (HwResource *surface : {record->source, frame->partner})
        if (uint32_t *e = AfrSyncEntry(surface, record->sourceSub)) {
            e[0] &= ~kAfrChainBit;
            e[kAfrPositionWord] = 0;
        }
    if (frame->entry)
        frame->entry[kAfrPositionWord] = 0;
    if (record->sourceSub == 0 && frame->nextGpu == 1) {
        hw->afrSurfaces[0] = record->source;
        hw->afrSubIndex[0] = 0;
        hw->afrCount = 1;
        hw->presentIndex = 1;
        if (uint32_t *e = AfrSyncEntry(record->source, 0))
            e[kAfrPositionWord] = 0;
    } else {
        frame->noSwap = 1;
    }
}

// The entries before position m go; every entry's position follows.
void AfrDropBefore(HardwareDevice *hw, uint32_t m)
{
    const uint32_t kept = hw->afrCount + 1 - m; // the appended entry too
    std::memmove(hw->afrSurfaces, hw->afrSurfaces + m, kept * sizeof hw->afrSurfaces[0]);
    std::memmove(hw->afrSubIndex, hw->afrSubIndex + m, kept * sizeof hw->afrSubIndex[0]);
    for (uint32_t i = kept; i < kHwAfrEntries; i++)
        hw->afrSurfaces[i] = nullptr, hw->afrSubIndex[i] = 0;
    hw->afrCount -= m;
    for (uint32_t i = 0; i < kept; i++)
        if (uint32_t *e = AfrSyncEntry(hw->afrSurfaces[i], hw->afrSubIndex[i]))
            e[kAfrPositionWord] = i;
}

void RunChainRules(HardwareDevice *hw, HwPresentRecord *record, HwAfrFrame *frame)
{
    D3D9Device *device = hw->device;
    HwResource *source = record->source;
    const uint32_t sub = record->sourceSub;
    uint32_t *entry = frame->entry;
    // The chain restarted, passed over or extended by this surface.
    if (frame->current == source && !frame->partnerSynced && device->afrFrozenLength) {
        AfrRestart(hw, record, frame);
    } else if ((hw->afrCount == 0 && sub != 0) || device->afrComplete) {
        if (!device->afrComplete)
            frame->noSwap = 1;
    } else if (hw->afrCount >= kHwAfrEntries) {
        AfrRestart(hw, record, frame);
    } else {
        const uint32_t at = hw->afrCount;
        hw->afrSurfaces[at] = frame->current;
        hw->afrSubIndex[at] = sub;
        if (entry)
            entry[kAfrPositionWord] = at;
        if (frame->current == frame->partner) {
            if (!device->afrFrozenLength) {
                if (frame->current != hw->afrSurfaces[0])
                    for (uint32_t i = at; i-- > 0;)
                        if (hw->afrSurfaces[i] == frame->current && hw->afrSubIndex[i] == sub) {
                            AfrDropBefore(hw, i);
                            break;
                        }
                device->afrFrozenLength = hw->afrCount;
            } else if (hw->afrSurfaces[device->afrFrozenLength] == frame->current) {
                device->afrComplete = 1;
            }
        }
        if (!device->afrComplete)
            hw->afrCount++;
    }
    const uint32_t position = entry ? entry[kAfrPositionWord] : 0;
    const uint32_t cycle = hw->afrCount + 1;
    // A complete chain out of step with the frame index is flushed on every GPU.
    if (device->afrComplete && hw->presentIndex % cycle != (position + 1) % cycle) {
        AfrFlushAllGpus(hw);
        frame->resynced = 1;
    }
    // The waits on the chain's other entries.
    if (hw->clientCode == kAfrClientDirect3D9 && device->afrComplete) {
        const QxgmSharedStateRecord *shared = device->sharedState;
        if (frame->nextGpu == 1) {
            if (hw->afrCount <= 4 && shared && shared->StereoActive)
                if (uint32_t *e = AfrChainEntry(hw, AfrTwoAhead(hw, position)))
                    AfrSync(hw, AfrCurrentGpu(hw), &e[2], false);
        } else if (!frame->resynced) {
            if (uint32_t *e = AfrChainEntry(hw, position + 1 > hw->afrCount ? 0 : position + 1))
                AfrSync(hw, frame->nextGpu - 1, &e[1], false);
        }
    }
    // The presented copy brought where it is shown.
    CilResource *r = &source->record;
    const CoherenceEntry *state = CoherenceEntryOf(r, sub);
    const uint32_t profile = d3d9ProfileId(device->profile);
    if (state && (state->staleFlag & 1) && (state->deferred & 1))
        CopySubresourceToGpu(hw, source, sub, profile == 55 ? 0x84 : 0x86);
    else if (state && (CoherenceSummary(r) & kCoherenceUses))
        ResolveSubresourceAcrossGpus(hw, source, sub, (hw->cil->cm->targetMask & hw->gpuMask) << 7 | 1);
    if (hw->clientCode == kAfrClientDirect3D9 && device->sharedState && device->sharedState->ControlWord &&
        state && (state->deferred & 1) && (state->staleFlag & 2))
        CopySubresourceToGpu(hw, source, sub, 0x106);
    // The end-of-frame signal and wait on the GPU that renders the next frame.
    __CmDevice *cm = hw->cil->cm;
    cmFlushAll(cm);
    const uint32_t gpu = frame->nextGpu - 1;
    if (gpu < cm->contextCount) {
        const __CmSyncRequest signal = {1, kCmSyncSignal | kCmSyncContextObject, gpu, gpu};
        cmSyncObject(&signal, cm);
        const __CmSyncRequest wait = {1, kCmSyncPresentContext | kCmSyncContextObject, gpu, gpu};
        if (cm->presentContext)
            cmSyncObject(&wait, cm);
    }
}

// The command manager writes to the next GPU from here on.
void AfrTargetGpu(HardwareDevice *hw, uint32_t gpu)
{
    __CmDevice *cm = hw->cil->cm;
    cm->targetMask = 1u << (gpu - 1);
    cm->currentIndex = gpu - 1;
    hw->multiGpuActive = 1;
    cilResetTargetBindings(hw->cil);
    MarkAllStateDirty(hw);
}

} // namespace

void AfrBeginFrame(HardwareDevice *hw, const HwPresentRecord *record, uint32_t nextGpu, HwAfrFrame *frame)
{
    *frame = {};
    frame->nextGpu = nextGpu;
    HwResource *source = record->source;
    if (!hw->multiGpuMode || AfrGpus(hw) < 2 || !(record->flags & D3DDDIPRESENT_FLIP) || !source)
        return;
    HwResource *partner = source->shadowResource;
    if (!partner || !source->syncTable || !partner->syncTable)
        return;
    frame->partner = partner;
    const HwAfrLink *link = AfrLinkOf(hw, source);
    frame->current = link && link->source == source && AfrSwapped(link) ? partner : source;
    frame->entry = AfrSyncEntry(frame->current, record->sourceSub);
    const uint32_t *other = AfrSyncEntry(partner, record->sourceSub);
    frame->partnerSynced = other && (other[0] & kAfrChainBit);
}

void AfrBeforePresent(HardwareDevice *hw, HwPresentRecord *record, HwAfrFrame *frame)
{
    if (!hw->multiGpuMode || AfrGpus(hw) < 2 || !(record->flags & D3DDDIPRESENT_FLIP) || !record->source)
        return;
    if (!frame->partner) {
        if (hw->singleSurfaceAfr)
            CopyBackBufferToPrimaryGpu(hw, record->source, record->sourceSub);
        return;
    }
    if (!AfrLink(hw, record->source, frame->partner))
        return;
    if (hw->multiGpuMode == 1) {
        frame->chain = 1;
        RunChainRules(hw, record, frame);
    }
}

void AfrEndFrame(HardwareDevice *hw, const HwPresentRecord *record, HwAfrFrame *frame)
{
    if (!hw->multiGpuMode || AfrGpus(hw) < 2 || !(record->flags & D3DDDIPRESENT_FLIP) || !record->source)
        return;
    const uint32_t gpus = AfrGpus(hw);
    if (!frame->partner) {
        if (!hw->singleSurfaceAfr)
            return;
        hw->presentIndex++;
        AfrTargetGpu(hw, ((hw->presentIndex + 1) % gpus) + 1);
        return;
    }
    if (!frame->chain) {
        hw->presentIndex++;
        return;
    }
    D3D9Device *device = hw->device;
    HwResource *source = record->source;
    const uint32_t sub = record->sourceSub;
    uint32_t *entry = frame->entry;
    const uint32_t position = entry ? entry[kAfrPositionWord] : 0;
    const uint32_t gpu = AfrCurrentGpu(hw);
    if (entry && hw->afrCount) {
        AfrSync(hw, gpu, &entry[1], true);
        const bool stereoHandOff = device->afrComplete ? hw->afrCount <= 4 : position != 0;
        if (hw->clientCode == kAfrClientDirect3D9 && device->sharedState &&
            device->sharedState->ControlWord && stereoHandOff)
            AfrSync(hw, gpu, &entry[2], true);
    }
    if (device->afrComplete && frame->nextGpu == gpus && !frame->resynced)
        if (uint32_t *e = AfrChainEntry(hw, AfrTwoAhead(hw, position)))
            AfrSync(hw, 0, &e[1], false);
    const bool swap = sub + 1 == source->record.subresourceCount && !frame->noSwap;
    uint32_t next;
    if (hw->afrCount == 0) {
        next = 1;
        hw->presentIndex = 1;
    } else {
        hw->presentIndex++;
        next = ((hw->presentIndex + 1) % gpus) + 1;
    }
    if (swap)
        AfrExchange(source, sub, frame->partner, AfrSubOf(frame->partner, sub));
    if (entry)
        entry[0] = (entry[0] & ~kAfrChainBit) | (hw->afrCount ? kAfrChainBit : 0);
    CoherenceSummary(&source->record) &= ~kCoherenceReported;
    if (next != frame->nextGpu)
        AfrTargetGpu(hw, next);
}

void ForgetAfrSurface(HardwareDevice *hw, HwResource *resource)
{
    for (HwAfrLink **at = &hw->afrLinks; *at;) {
        HwAfrLink *l = *at;
        if (l->source != resource && l->partner != resource) {
            at = &l->next;
            continue;
        }
        for (uint32_t i = 0; i < l->count; i++) {
            const CilAllocRecord *a = AfrAllocationOf(l->source, i);
            if (a && a->handle != l->saved[i])
                AfrExchange(l->source, i, l->partner, AfrSubOf(l->partner, i));
        }
        *at = l->next;
        osFreeMem(l);
        if (hw->device)
            AfrClearChain(hw);
    }
}

void DestroyAfrLinks(HardwareDevice *hw)
{
    while (HwAfrLink *l = hw->afrLinks)
        ForgetAfrSurface(hw, l->source);
}
