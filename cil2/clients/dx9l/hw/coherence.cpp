// Cross-GPU coherence of linked devices (hw/coherence.h): stale marks,
// copies between the GPUs' copies, recorded uses and cross-GPU fences, and
// the back buffer's trip to GPU 0.
#include "hw/coherence.h"

#include <cstring>

#include "blit/blit.h"
#include "copy/copy.h"
#include "device/device.h"
#include "device/fence_memory.h"
#include "hw/copies.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "state/emit_support.h"
#include "surface/surface.h"
#include "view/view.h"
#include "windows.h"

namespace
{

// Restores the command manager's target mask on every exit.
class TargetMaskScope
{
  public:
    // Saves the mask on entry so that a function can switch GPUs several times and still return
    // through any path with the caller's mask back in place. Scopes nest: an inner one restores
    // whatever the outer one had chosen last.
    explicit TargetMaskScope(__CmDevice *cm) : cm_(cm), saved_(cm->targetMask) {}
    ~TargetMaskScope() { cm_->targetMask = saved_; }
    TargetMaskScope(const TargetMaskScope &) = delete;
    TargetMaskScope &operator=(const TargetMaskScope &) = delete;
    // Replaces the whole mask instead of adding a bit, so after Target(1) the mask is 0x2 whatever
    // it was before.
    void Target(uint32_t gpu) { cm_->targetMask = 1u << gpu; }

  private:
    __CmDevice *cm_;
    uint32_t saved_;
};

__CmDevice *CmOf(HardwareDevice *hw)
{
    return &hw->device->cm;
}

uint32_t GpuCount(const HardwareDevice *hw)
{
    // The count is clamped because the loops below use it to index arrays and bitmaps that are
    // sized by kMaxGpuContexts.
    return hw->gpuCount < kMaxGpuContexts ? hw->gpuCount : kMaxGpuContexts;
}

uint32_t AllGpus(const HardwareDevice *hw)
{
    // Two GPUs give 0x3, three give 0x7. Masks from requests are cut with this value so that bits
    // of absent GPUs drop out.
    return (1u << GpuCount(hw)) - 1;
}

bool HwEventSync(const HardwareDevice *hw)
{
    return hw->cil->options.QxGDW_MULTIG_EnableHwEventSync != 0;
}

// The record a request's flags name: the resource's, or its companion's.
CilResource *RecordOf(HwResource *resource, bool companion)
{
    if (!resource)
        return nullptr;
    if (companion)
        return resource->companion ? &resource->companion->record : nullptr;
    return &resource->record;
}

uint32_t SubresourceCount(const CilResource *r)
{
    // Without a gpuBlock there are no entries to read, so the count is 0 and the loops that use it
    // do nothing, whatever subresourceCount says.
    return r && r->gpuBlock ? r->subresourceCount : 0;
}

void SetBitmapBit(CilResource *r, uint32_t gpu, uint32_t subresource, bool set)
{
    // Sub-resources past the bitmap are dropped here without loss, because the entry keeps its own
    // staleMask and ResolveTexture asks the entries for those.
    if (gpu >= kMaxGpuContexts || subresource >= kCoherenceBitmapSubresources)
        return;
    // Sub-resource 37 lands in word 1, bit 5.
    uint32_t &word = CoherenceStaleBitmap(r, gpu)[subresource / 32];
    const uint32_t bit = 1u << (subresource % 32);
    word = set ? word | bit : word & ~bit;
}

void RecomputeStaleSummary(CilResource *r)
{
    // One summary bit stands for the whole resource, so it can be cleared only after a scan finds
    // no stale entry. The scan stops at the first stale one, and the other bits of the word are
    // kept.
    bool stale = false;
    for (uint32_t n = 0; n < SubresourceCount(r) && !stale; n++)
        stale = (CoherenceEntryOf(r, n)->staleFlag & 1) != 0;
    uint32_t &summary = CoherenceSummary(r);
    summary = stale ? summary | kCoherenceStale : summary & ~kCoherenceStale;
}

bool AnyDeferred(CilResource *r)
{
    for (uint32_t n = 0; n < SubresourceCount(r); n++)
        if (CoherenceEntryOf(r, n)->deferred & 1)
            return true;
    return false;
}

void MarkStale(HardwareDevice *hw, CilResource *r, uint32_t first, uint32_t end, uint32_t gpus)
{
    // The range may end at ~0u, meaning everything, so the count is the real limit.
    for (uint32_t n = first; n < end && n < SubresourceCount(r); n++) {
        // Three places record the same fact and must change together: the entry's flag and mask,
        // the bitmap bit of each GPU, and the summary bit that lets readers leave early.
        CoherenceEntry *e = CoherenceEntryOf(r, n);
        e->staleFlag |= 1;
        e->staleMask = uint16_t(e->staleMask | gpus);
        for (uint32_t g = 0; g < GpuCount(hw); g++)
            if (gpus & (1u << g))
                SetBitmapBit(r, g, n, true);
    }
    CoherenceSummary(r) |= kCoherenceStale;
}

void MarkCurrent(HardwareDevice *hw, CilResource *r, uint32_t first, uint32_t end, uint32_t gpus)
{
    for (uint32_t n = first; n < end && n < SubresourceCount(r); n++) {
        CoherenceEntry *e = CoherenceEntryOf(r, n);
        // Besides the named GPUs this also clears bits beyond the GPU count. With two GPUs, a
        // staleMask of 0x3 and gpus of 0x2 leave 0x1, so the entry stays stale; a second call with
        // 0x1 brings it to 0 and the flag is dropped.
        e->staleMask = uint16_t(e->staleMask & (AllGpus(hw) & ~gpus));
        if (e->staleMask == 0)
            e->staleFlag &= ~1u;
        for (uint32_t g = 0; g < GpuCount(hw); g++)
            if (gpus & (1u << g))
                SetBitmapBit(r, g, n, false);
    }
    // Other sub-resources may still be stale, so the summary is worked out again after the loop,
    // not simply cleared.
    RecomputeStaleSummary(r);
}

// The records a mark request reaches, and its range of sub-resources.
struct MarkTargets {
    CilResource *records[2] = {};
    uint32_t first = 0, end = 0;
};
MarkTargets TargetsOf(const CoherenceRequest *request)
{
    MarkTargets t;
    CilResource *r = RecordOf(request->resource, (request->flags & kCoherenceCompanion) != 0);
    if (!r)
        return t;
    // Without the linked flag the request reaches the resource's own record. With it, the request
    // reaches the linked record, and the own record as well only if kCoherenceSelfToo is set. A
    // missing linked resource leaves a null slot, which the mark functions skip.
    const bool linked = (request->flags & kCoherenceLinked) != 0;
    if (!linked || (request->flags & kCoherenceSelfToo))
        t.records[0] = r;
    if (linked)
        t.records[1] = LinkedResourceOf(r);
    if (request->flags & kCoherenceAll) {
        // The open end is clamped to each record's own count later, since the two records need not
        // have the same number of sub-resources.
        t.first = 0, t.end = ~0u;
    } else {
        t.first = request->subresource, t.end = request->subresource + 1;
    }
    return t;
}

// Logs once per resource that a copy had no current source.
void ReportNoSource(CilResource *r)
{
    uint32_t &summary = CoherenceSummary(r);
    if (summary & kCoherenceReported)
        return;
    summary |= kCoherenceReported;
    OutputDebugStringA("QxD3D9: no GPU holds a current copy of a stale sub-resource; the copy is skipped\n");
}

uint32_t FrameNumber(const HardwareDevice *hw)
{
    return hw->device->frameNumber;
}

// One GPU signals the hand-off object and another waits for it.
void HandOff(__CmDevice *cm, uint32_t s, uint32_t t)
{
    // The leading 0 asks for the hand-off between two GPUs; SyncOn passes 1 there together with
    // the address of an explicit object.
    const __CmSyncRequest sync = {0, s, t, 0};
    cmSyncObject(&sync, cm);
}

// The common layer's GPU copies run on the GPU of the word's low bits and
// write the copy of the GPU in bits 4-7 through the peer window: GPU s
// pushes its copy to GPU t, after s's own work and before s signals.
uint32_t PushWord(uint32_t s, uint32_t t)
{
    // Pushing from GPU 1 to GPU 0 gives 0x01, from GPU 0 to GPU 1 gives 0x10. Both numbers must
    // stay below 16 or they run into each other's bits.
    return (t << 4) | s;
}

// The side data that travels with a sub-resource: its colour tags, the
// linked resource's copy and rows, and the companion's copy. The peer
// copies take the GPU they write first and the GPU that runs them last.
void CopySideData(__CilDevice *cil, CilResource *r, uint32_t subresource, uint32_t s, uint32_t t)
{
    if (r->colorSide && r->colorSide->tagRecord && r->colorSide->tagRecord->ranges)
        resPeerCopyRows(t, cil, r->colorSide->tagRecord, subresource, 1, s);
    if (r->tagSide && r->tagSide->tagRecord && r->tagSide->tagRecord->ranges)
        resPeerCopyRange(t, cil, r->tagSide->tagRecord, subresource, s);
    // The linked resource has its own sub-resource count, so the index is checked again.
    // LinkedResourceOf returns non-null only when depthSide exists, which is why depthSide is used
    // below without a test.
    if (CilResource *linked = LinkedResourceOf(r); linked && linked->allocRecords && subresource < linked->subresourceCount) {
        const CilPresentCopyArgs copy = {linked, linked, subresource, subresource, PushWord(s, t), nullptr, nullptr};
        resPresentCopy(cil, &copy);
        if (r->depthSide->tagRecord && r->depthSide->tagRecord->ranges)
            resPeerCopyRows(t, cil, r->depthSide->tagRecord, subresource, 1, s);
    }
}

// The entry is the one copied (the resource's or its linked part's own).
void WaitUsesForCopy(HardwareDevice *hw, CilResource *r, uint32_t subresource, uint32_t s, uint32_t t)
{
    // The source is only read, so on s earlier writes matter but earlier reads do not; the
    // destination is overwritten, so on t both do. Flag 0x4 takes the GPUs of the target mask as
    // the waiting side, so the caller must have targeted s before this call.
    const CrossGpuWaitRequest wait = {r, subresource, uint16_t(1u << s), uint16_t(1u << t), 0x4};
    WaitCrossGpuFences(hw, &wait);
}

uint32_t CopyEntryToGpu(HardwareDevice *hw, HwResource *owner, CilResource *r, uint32_t subresource,
                        uint32_t flags, bool linkedEntry)
{
    // Makes one GPU's copy of one sub-resource current and returns 1 if a copy was issued, 0
    // otherwise. In flags, bits 8-11 hold the destination GPU, 0x4 leaves out the side data, 0x8
    // signals through the owner's sync table, 0x10 also marks the owner's record for a linked
    // entry, and 0x40 leaves out the binding refresh. Bit 0x2 suppresses the hand-off without
    // event sync, and selects a recorded fence with it.
    CoherenceEntry *e = CoherenceEntryOf(r, subresource);
    const uint32_t t = (flags >> 8) & 0xF;
    // Nothing is copied for an excluded entry, an absent GPU or a copy that is already current, so
    // callers may ask again without cost.
    if (!e || e->exclusion || t >= GpuCount(hw) || !(e->staleMask & (1u << t)))
        return 0;
    const int32_t found = FindCurrentGpu(hw, r, subresource);
    if (found < 0) {
        ReportNoSource(r);
        return 0;
    }
    // The source can't be t, because t's stale bit was just found set and the search returns a GPU
    // whose bit is clear.
    const uint32_t s = uint32_t(found);
    __CmDevice *cm = CmOf(hw);
    __CilDevice *cil = hw->cil;
    const CilRegOptions &o = cil->options;
    const bool surfaceOnly = (flags & 0x4) != 0;
    TargetMaskScope scope(cm);

    if (HwEventSync(hw) && !surfaceOnly) {
        // Earlier uses must be finished before the copy overwrites t. The target is set first
        // because the wait reads the target mask to learn who is waiting.
        if (CoherenceSummary(r) & kCoherenceUses) {
            scope.Target(s);
            WaitUsesForCopy(hw, r, subresource, s, t);
        }
        if (o.QxGDW_MULTIG_EnPreRemoteBlt && !(e->deferred & 1)) {
            // An entry that was never deferred is accepted at once. Later on it is accepted again
            // only within two frames of frameSerial: serial 100 passes at frame 102 and fails at
            // frame 103. Setting kCoherenceUses is what makes RecordUse start noting fences for
            // this resource.
            if (!(e->deferred & 2) || FrameNumber(hw) - e->frameSerial <= 2) {
                e->deferred |= 3;
                CoherenceSummary(r) |= kCoherenceUses;
            }
            e->frameSerial = 0;
        }
    }

    // The copy runs on the source GPU, after its batch-start block.
    scope.Target(s);
    cilWriteBatchStart(cil, nullptr);
    const CilPresentCopyArgs copy = {r, r, subresource, subresource, PushWord(s, t), nullptr, nullptr};
    resPresentCopy(cil, &copy);
    if (!surfaceOnly)
        CopySideData(cil, r, subresource, s, t);

    if (!HwEventSync(hw)) {
        auto *sync = static_cast<uint32_t *>(owner ? owner->syncTable : nullptr);
        // Each sub-resource has its own group of kSyncEntryWords words in the table: word 0 holds
        // state bits and word 1 is the object that is signalled. For s = 1 the word gains 0x28 and
        // loses bits 8-12.
        if ((flags & 0x8) && sync && owner && subresource < owner->record.subresourceCount) {
            uint32_t *entry = sync + subresource * kSyncEntryWords;
            const __CmSyncRequest signal = {1, kCmSyncSignal, s, uintptr_t(&entry[1])};
            cmSyncObject(&signal, cm);
            entry[0] = (entry[0] | 0x8 | (1u << (4 + s))) & ~0x1F00u;
        } else if (!(flags & 0x2) && s != t) {
            HandOff(cm, s, t);
        }
    } else if ((flags & 0x2) && !surfaceOnly && (CoherenceSummary(r) & kCoherenceUses)) {
        // The counter is read before EmitCrossGpuFence, which writes this value and then advances
        // it. Read afterwards, it would name a fence that has not been emitted, and waiters would
        // sit until the next one or the timeout.
        const uint32_t value = cm->crossGpuFenceCounter;
        e->readFence[s] = value;
        e->writeFence[t] = value;
        e->readWaiters[s] = uint16_t(e->readWaiters[s] | (1u << s));
        // The write is filed under t, whose copy changed, while the bit names s, the GPU that did
        // the work. Plain assignment is meant here: a new write replaces the previous one, whereas
        // reads accumulate.
        e->writeWaiters[t] = uint16_t(1u << s);
        scope.Target(s);
        EmitCrossGpuFence(hw, s);
    } else {
        if (s != t)
            HandOff(cm, s, t);
        // The hand-off already orders t behind s, so s is taken out of the waiter masks and later
        // waits do not look for a fence covering this copy.
        if (e->deferred & 2) {
            e->readWaiters[s] = uint16_t(e->readWaiters[s] & ~(1u << s));
            e->writeWaiters[t] = uint16_t(e->writeWaiters[t] & ~(1u << s));
        }
    }

    // Only t changes state. Other stale GPUs keep their bits and need their own copy.
    MarkCurrent(hw, r, subresource, subresource + 1, 1u << t);
    if (linkedEntry && (flags & 0x10) && owner)
        MarkCurrent(hw, &owner->record, subresource, subresource + 1, 1u << t);
    if (!(flags & 0x40)) {
        // The bindings are refreshed on the GPU that received the data, so the target moves from s
        // to t for this call and then back.
        scope.Target(t);
        resRefreshBindings(cil, r, nullptr, 0);
    }
    scope.Target(s);
    cilWriteBatchStart(cil, nullptr);
    return 1;
}

// The views of a sub-resource ask for edge padding.
bool WantsEdgePadding(const CilResource *r, uint32_t subresource)
{
    return r->subresources && subresource < r->subresourceCount &&
           (r->subresources[subresource].stateWord & kSubStateEdgePadding);
}

bool GpuResident(const CilResource *r)
{
    // Only the first allocation record is consulted. Values 1 and 3 count as resident, 0 and 2 do
    // not, and a resource without allocation records is not resident either.
    if (!r->allocRecords)
        return false;
    const uint32_t segments = r->allocRecords[0].segmentsRead;
    return segments != 0 && segments != 2;
}

bool StaleOn(CilResource *r, uint32_t subresource, uint32_t gpus)
{
    const CoherenceEntry *e = CoherenceEntryOf(r, subresource);
    // True as soon as one of the GPUs asked for is stale: a staleMask of 0x2 answers yes for a
    // query of 0x3.
    return e && (e->staleFlag & 1) && (e->staleMask & gpus);
}

// Resolve or wait for one side of a blit on the GPUs of the mask.
void ResolveOrWait(HardwareDevice *hw, HwResource *resource, uint32_t subresource, uint32_t gpus, bool all,
                   uint32_t option)
{
    CilResource *r = &resource->record;
    bool stale = false;
    // With all set, one stale sub-resource is enough to take the resolve path for the whole
    // resource.
    for (uint32_t n = all ? 0 : subresource; n < (all ? SubresourceCount(r) : subresource + 1) && !stale; n++)
        stale = StaleOn(r, n, gpus);
    if (stale && option) {
        ResolveSubresourceAcrossGpus(hw, resource, subresource, (gpus & 0xFFFF) << 7 | (all ? 1u : 0u));
    } else if (CoherenceSummary(r) & kCoherenceUses) {
        // With the option off, stale data is left as it is and only recorded uses are waited for.
        // The GPUs go in the second mask, so other GPUs' writes as well as reads are covered.
        CrossGpuWaitRequest wait = {r, subresource, 0, uint16_t(gpus), all ? 0x2u : 0u};
        WaitCrossGpuFences(hw, &wait);
    }
}

void MarkFor(HardwareDevice *hw, HwResource *resource, uint32_t subresource, bool all, uint32_t current)
{
    CoherenceRequest request = {resource, subresource, current, all ? kCoherenceAll : 0u};
    // Marking happens in two steps, first the GPUs that now hold the data and then the rest. With
    // two GPUs and current 0x1, bit 0 is cleared and bit 1 set. If current names all GPUs, the
    // second mask is 0 and that call returns at once.
    MarkSubresourceCurrentOnGpus(hw, &request);
    request.mask = AllGpus(hw) & ~current;
    MarkSubresourceStaleOnGpus(hw, &request);
}

// A bound texture's stale sub-resources on the GPUs of d: resolved, or their
// uses waited for.
void ResolveTexture(HardwareDevice *hw, HwResource *texture, uint32_t bitmapGpu, uint32_t d)
{
    CilResource *r = &texture->record;
    if (!(CoherenceSummary(r) & kCoherenceStale))
        return;
    const CilRegOptions &o = hw->cil->options;
    const bool linked = LinkedResourceOf(r) != nullptr;
    // A linked part is what tells a depth texture from a colour one here, and each kind has its
    // own option.
    const bool resolve = linked ? o.QxGDW_MULTIG_EnZsTexResolve != 0 : o.QxGDW_MULTIG_EnRtTexResolve != 0;
    const uint32_t *bitmap = CoherenceStaleBitmap(r, bitmapGpu);
    const uint32_t count = SubresourceCount(r);
    for (uint32_t n = 0; n < count; n++) {
        // The bitmap answers for the first 128; past them the entries do.
        if (n < kCoherenceBitmapSubresources) {
            const uint32_t word = bitmap[n / 32] >> (n % 32);
            // When no stale bit is left in this word, the index jumps to the word's last bit and
            // the loop's increment moves on. From n = 37 it becomes 63, then 64.
            if (word == 0) {
                n |= 31;
                continue;
            }
            if (!(word & 1))
                continue;
        }
        if (!StaleOn(r, n, d))
            continue;
        if (resolve) {
            ResolveSubresourceAcrossGpus(hw, texture, n, (d & 0xFFFF) << 7);
        } else if (HwEventSync(hw) && (CoherenceSummary(r) & kCoherenceUses)) {
            // One wait covers all sub-resources through flag 0x2, so there is nothing left for the
            // rest of the loop to do.
            CrossGpuWaitRequest wait = {r, 0, 0, uint16_t(d), 0x2};
            WaitCrossGpuFences(hw, &wait);
            return;
        }
    }
}

void RecordUse(HardwareDevice *hw, CilResource *r, uint32_t subresource, uint32_t gpu, bool write, bool *any)
{
    CoherenceEntry *e = CoherenceEntryOf(r, subresource);
    // Uses are noted only for resources that a deferred copy has put under tracking. In the other
    // cases any is left as it was, which lets the caller skip the fence.
    if (!e || !(CoherenceSummary(r) & kCoherenceUses) || gpu >= kMaxGpuContexts)
        return;
    // This is the value the next emitted fence will carry, so whoever records a use has to emit a
    // fence for that GPU afterwards, or nobody will see the value arrive.
    const uint32_t value = CmOf(hw)->crossGpuFenceCounter;
    if (write) {
        e->writeFence[gpu] = value;
        e->writeWaiters[gpu] = uint16_t(1u << gpu);
    } else {
        e->readFence[gpu] = value;
        e->readWaiters[gpu] = uint16_t(e->readWaiters[gpu] | (1u << gpu));
    }
    *any = true;
}

void RecordAllSubresources(HardwareDevice *hw, HwResource *resource, uint32_t gpu, bool write, bool *any)
{
    if (!resource)
        return;
    for (uint32_t n = 0; n < SubresourceCount(&resource->record); n++)
        RecordUse(hw, &resource->record, n, gpu, write, any);
}

// The staging records: surfaces of the presented size and their objects,
// made on first use.
HRESULT EnsureStaging(HardwareDevice *hw, const CilResource *like)
{
    __CmDevice *cm = CmOf(hw);
    // Each part is made only if it is missing, so a call that failed halfway can be repeated and
    // continues where it stopped. Zero sizes are raised to 1.
    for (__CmStagingRecord &staging : cm->staging) {
        if (!staging.surface) {
            CilResource *surface = nullptr;
            InternalResourceDesc desc = {};
            desc.formatCode = like->format;
            desc.surfaceCount = 1;
            desc.width = like->width ? like->width : 1;
            desc.height = like->height ? like->height : 1;
            desc.placement = kCilPlaceLocal;
            desc.result = &surface;
            const HRESULT status = CreateInternalResource(hw->cil, &desc, 0);
            if (FAILED(status))
                return status;
            staging.surface = surface;
        }
        if (!staging.syncObject) {
            const __CmSyncObjectRequest request = {kCmSyncMutex, 0, 0, &staging.syncObject};
            const HRESULT status = cmCreateSyncObject(&request, cm);
            if (FAILED(status))
                return status;
        }
    }
    return S_OK;
}

void SyncOn(__CmDevice *cm, uint32_t gpu, D3DKMT_HANDLE *object, bool signal)
{
    // Without signal the request is a wait. CopyBackBufferToPrimaryGpu pairs the two around each
    // GPU's part of the trip.
    const __CmSyncRequest request = {1, signal ? uint32_t(kCmSyncSignal) : 0u, gpu, uintptr_t(object)};
    cmSyncObject(&request, cm);
}

} // namespace

void PadSubresourceEdges(__CilDevice *cil, CilResource *resource, uint32_t subresource, uint32_t viewKind)
{
    // The view covers exactly one level and slice, in the record's own kind and format, so
    // neighbouring sub-resources are not touched. It lives on the stack and is valid for this call
    // only.
    CilView view = {};
    view.kind = viewKind;
    view.resource = resource;
    view.dimension = resource->kind;
    view.firstSubresource = subresource;
    view.levels = 1;
    view.slices = 1;
    view.format = resource->format;
    resPadEdges(cil, &view);
}

CoherenceEntry *CoherenceEntryOf(CilResource *resource, uint32_t subresource)
{
    // Returns null for a missing resource, a missing block or an index out of range. Callers lean
    // on this and pass unchecked indices, for example when a loop runs over one record's count but
    // also queries the linked record.
    if (!resource || !resource->gpuBlock || subresource >= resource->subresourceCount)
        return nullptr;
    // Entries sit in gpuBlock at a fixed stride, so entry 3 starts at 3 * kResGpuStateBytes.
    return reinterpret_cast<CoherenceEntry *>(resource->gpuBlock + size_t(subresource) * kResGpuStateBytes);
}

uint32_t &CoherenceSummary(CilResource *resource)
{
    // Word 0 holds the stale, uses and reported bits together. It is handed out by reference, so
    // writers must change their own bit and keep the others.
    return resource->frontEndBody[0];
}

uint32_t *CoherenceStaleBitmap(CilResource *resource, uint32_t gpu)
{
    static_assert(1 + 4 * kMaxGpuContexts <= sizeof(CilResource::frontEndBody) / 4, "the bitmaps fit the body");
    // Each GPU has four words, 128 bits, after the summary: GPU 0 uses words 1-4, GPU 1 words 5-8.
    // An index out of range falls back to GPU 0's words.
    return &resource->frontEndBody[1 + 4 * (gpu < kMaxGpuContexts ? gpu : 0)];
}

CilResource *LinkedResourceOf(CilResource *resource)
{
    return resource && resource->depthSide ? resource->depthSide->stencilCompanion : nullptr;
}

int32_t FindCurrentGpu(HardwareDevice *hw, CilResource *resource, uint32_t subresource)
{
    const CoherenceEntry *e = CoherenceEntryOf(resource, subresource);
    if (!e)
        return -1;
    // The record keeps one entry array; with every copy stale there is no
    // source anywhere.
    for (uint32_t g = 0; g < GpuCount(hw); g++)
        if (!(e->staleMask & (1u << g)))
            return int32_t(g);
    return -1;
}

void MarkSubresourceStaleOnGpus(HardwareDevice *hw, const CoherenceRequest *request)
{
    const uint32_t gpus = request->mask & 0xFFFF;
    if (!request->resource || gpus == 0)
        return;
    const MarkTargets t = TargetsOf(request);
    for (CilResource *r : t.records)
        if (r && r->gpuBlock)
            MarkStale(hw, r, t.first, t.end, gpus);
}

void MarkSubresourceCurrentOnGpus(HardwareDevice *hw, const CoherenceRequest *request)
{
    if (!request->resource)
        return;
    const MarkTargets t = TargetsOf(request);
    for (CilResource *r : t.records)
        if (r && r->gpuBlock)
            MarkCurrent(hw, r, t.first, t.end, request->mask & 0xFFFF);
}

uint32_t CopySubresourceToGpu(HardwareDevice *hw, HwResource *resource, uint32_t subresource, uint32_t flags)
{
    // Here 0x80 selects the companion's record and 0x20 the linked part of the record chosen. The
    // other flag bits go through to CopyEntryToGpu unchanged, along with the original resource,
    // because the sync table belongs to that one.
    CilResource *r = RecordOf(resource, (flags & 0x80) != 0);
    const bool linked = (flags & 0x20) != 0;
    if (linked)
        r = LinkedResourceOf(r);
    if (!r || GpuCount(hw) < 2)
        return 0;
    return CopyEntryToGpu(hw, resource, r, subresource, flags, linked);
}

void ResolveSubresourceAcrossGpus(HardwareDevice *hw, HwResource *resource, uint32_t subresource, uint32_t word)
{
    if (!resource || GpuCount(hw) < 2)
        return;
    // The word packs the request: bit 0 means all sub-resources, bits 1-3 are passed on to the
    // copy, 0x20 asks for the linked part, 0x10 for the own part as well, 0x40 for the companion,
    // and the GPU mask starts at bit 7. GPU 1 and one sub-resource is 0x100; GPUs 0 and 1 with all
    // sub-resources is 0x181.
    const uint32_t mask = (word >> 7) & 0xFFFF & AllGpus(hw);
    CilResource *r = RecordOf(resource, (word & 0x40) != 0);
    if (!r || !mask)
        return;
    const bool withLinked = (word & 0x20) != 0;
    CilResource *linked = withLinked ? LinkedResourceOf(r) : nullptr;
    const bool self = !withLinked || (word & 0x10);
    const bool all = (word & 1) != 0;
    const uint32_t first = all ? 0 : subresource;
    const uint32_t end = all ? r->subresourceCount : subresource + 1;
    // The companion bit has to be recoded from 0x40 to 0x80, since 0x40 in the copy's flags would
    // suppress the binding refresh on the receiving GPU.
    const uint32_t passOn = (word & 0xE) | ((word & 0x40) ? 0x80u : 0u);

    // Anything to copy at all?
    bool work = false;
    // This dry run comes before the storage step below, so a resource that is already current is
    // not reallocated for nothing.
    for (uint32_t n = first; n < end && !work; n++)
        work = (self && StaleOn(r, n, mask)) || (linked && StaleOn(linked, n, mask));
    if (!work)
        return;
    __CilDevice *cil = hw->cil;
    if (!(r->miscFlags & 0x100) && r->allocRecords && !(r->allocRecords[0].allocFlags & 0x100000))
        resReallocateStorage(cil, r);

    uint32_t received = 0;
    bool selfGot = false, linkedGot = false;
    for (uint32_t n = first; n < end; n++) {
        // Staleness is tested again for each GPU because every copy changes it. With three GPUs, a
        // staleMask of 0x3 and both stale GPUs requested, GPU 0 is filled from GPU 2; GPU 0 is
        // then current and the lowest number, so GPU 1 is filled from GPU 0.
        for (uint32_t g = 0; g < GpuCount(hw); g++) {
            if (!(mask & (1u << g)))
                continue;
            if (self && StaleOn(r, n, 1u << g) && CopyEntryToGpu(hw, resource, r, n, g << 8 | passOn, false)) {
                received |= 1u << g;
                selfGot = true;
            }
            if (linked && StaleOn(linked, n, 1u << g) &&
                CopyEntryToGpu(hw, resource, linked, n, g << 8 | passOn | 0x20, true)) {
                received |= 1u << g;
                linkedGot = true;
            }
        }
    }
    if (HwEventSync(hw)) {
        if (selfGot && AnyDeferred(r))
            CoherenceSummary(r) |= kCoherenceUses;
        if (linkedGot && AnyDeferred(linked))
            CoherenceSummary(linked) |= kCoherenceUses;
    }
    __CmDevice *cm = CmOf(hw);
    TargetMaskScope scope(cm);
    // Padding and refreshing run after all copies and only on GPUs that received something. The
    // padding works on the received surface, so done earlier it would be overwritten by the copy.
    for (uint32_t g = 0; g < GpuCount(hw); g++) {
        if (!(received & (1u << g)))
            continue;
        scope.Target(g);
        if (self)
            for (uint32_t n = first; n < end; n++)
                if (WantsEdgePadding(r, n))
                    PadSubresourceEdges(cil, r, n, (r->usage & kResUsageDepth) ? kCilViewDepthStencil
                                                                                : kCilViewRenderTarget);
        resRefreshBindings(cil, r, nullptr, 0);
        if (linkedGot)
            resRefreshBindings(cil, linked, nullptr, 0);
    }
}

void ResolveSubresourceAcrossGpus(HardwareDevice *hw, const CoherenceRequest *request)
{
    // Translates the request's flags into the packed word. kCoherenceSelfToo has meaning only
    // together with kCoherenceLinked, as without it the own record is resolved anyway.
    uint32_t word = (request->mask & 0xFFFF) << 7;
    if (request->flags & kCoherenceAll)
        word |= 0x1;
    if (request->flags & kCoherenceLinked)
        word |= 0x20 | ((request->flags & kCoherenceSelfToo) ? 0x10u : 0u);
    if (request->flags & kCoherenceCompanion)
        word |= 0x40;
    ResolveSubresourceAcrossGpus(hw, request->resource, request->subresource, word);
}

uint32_t StaleGpus(const HwResource *resource, uint32_t subresource)
{
    // The cast is needed because CoherenceEntryOf takes a mutable record; nothing is written
    // through it.
    auto *r = const_cast<CilResource *>(&resource->record);
    const CoherenceEntry *e = CoherenceEntryOf(r, subresource);
    return e && (e->staleFlag & 1) ? e->staleMask : 0;
}

bool TrackedForUses(const HwResource *resource)
{
    return (resource->record.frontEndBody[0] & kCoherenceUses) != 0;
}

void RecordGpuUse(HardwareDevice *hw, HwResource *resource, uint32_t subresource, uint32_t gpu, bool write)
{
    // The flag is dropped because no fence is emitted here. The caller must see to a later
    // EmitCrossGpuFence on this GPU.
    bool any = false;
    if (resource)
        RecordUse(hw, &resource->record, subresource, gpu, write, &any);
}

HRESULT EmitCrossGpuFence(HardwareDevice *hw, uint32_t gpu)
{
    __CmDevice *cm = CmOf(hw);
    if (gpu >= kMaxGpuContexts || !cm->crossGpuFences[gpu])
        return E_FAIL;
    // One counter serves all GPUs, so values rise across the fences and no two fences carry the
    // same one. Both callers here narrow the target mask to this GPU first. The counter advances
    // even if the write fails.
    const HRESULT status = cilEmitFenceWrite(cm->crossGpuFences[gpu], cm->crossGpuFenceCounter, 0, 0, nullptr, hw->cil);
    cm->crossGpuFenceCounter++;
    return status;
}

HRESULT WaitCrossGpuFence(HardwareDevice *hw, uint32_t gpu, uint32_t value)
{
    __CmDevice *cm = CmOf(hw);
    void *fence = gpu < kMaxGpuContexts ? cm->crossGpuFences[gpu] : nullptr;
    // A GPU without a fence has nothing to wait for, so this counts as success.
    if (!fence)
        return S_OK;
    uint64_t frequency = 0, start = 0, now = 0;
    osQueryFrequency(&frequency);
    osQueryCounter(&start);
    // Submits until the value arrives; an engine that never writes it ends
    // the wait after 2,000 ms rather than hanging the device thread.
    while (engFenceExpired(hw->cil, uint32_t(cilFenceValue(fence)), value)) {
        // The fence write may still sit in an unsubmitted batch, and without the flush the wait
        // could run into its time limit. The second test then avoids a sleep when the value has
        // arrived in the meantime.
        cmFlushAll(cm);
        if (!engFenceExpired(hw->cil, uint32_t(cilFenceValue(fence)), value))
            break;
        osQueryCounter(&now);
        // Elapsed ticks become milliseconds: at 10,000,000 ticks per second, 20,000,000 ticks give
        // 2000. The test for zero guards the division.
        if (frequency && (now - start) * 1000 / frequency >= kCrossGpuWaitMilliseconds) {
            OutputDebugStringA("QxD3D9: a cross-GPU fence did not arrive within 2000 ms\n");
            return E_FAIL;
        }
        osSleepMicro(1000);
    }
    return S_OK;
}

void WaitCrossGpuFences(HardwareDevice *hw, const CrossGpuWaitRequest *request)
{
    CilResource *r = request->resource;
    if ((request->flags & 1) && r)
        r = LinkedResourceOf(r);
    if (!r || !HwEventSync(hw) || !(CoherenceSummary(r) & kCoherenceUses))
        return;
    const bool all = (request->flags & 2) != 0;
    const uint32_t first = all ? 0 : request->subresource;
    const uint32_t end = all ? SubresourceCount(r) : request->subresource + 1;
    // Writes are checked on the GPUs of both masks, reads only on those of maskB. A GPU whose copy
    // will only be read belongs in maskA, one whose copy must be free of all earlier uses in
    // maskB.
    const uint32_t ab = (request->maskA | request->maskB) & AllGpus(hw);
    const uint32_t b = request->maskB & AllGpus(hw);
    const uint32_t current = CmOf(hw)->targetMask & AllGpus(hw);
    bool cleared = false;
    for (uint32_t n = first; n < end; n++) {
        CoherenceEntry *e = CoherenceEntryOf(r, n);
        // Entries that no copy has deferred carry no recorded uses worth waiting for.
        if (!e || !(e->deferred & 2))
            continue;
        bool waited = false;
        // With flag 4 the waiting side is each GPU of the target mask in turn. Without it each GPU
        // waits for its own copy, so a single pass is enough and the break below ends the loop.
        for (uint32_t c = 0; c < GpuCount(hw); c++) {
            if ((request->flags & 4) && !(current & (1u << c)))
                continue;
            for (uint32_t g = 0; g < GpuCount(hw); g++) {
                if (!(ab & (1u << g)))
                    continue;
                const uint32_t self = (request->flags & 4) ? c : g;
                // Work by the waiting GPU itself is left out. After a copy from GPU 0 to GPU 1,
                // writeWaiters[1] is 0x1; a wait for GPU 1 finds others = 0x1 and waits on GPU 0's
                // fence for writeFence[1].
                const uint32_t others = e->writeWaiters[g] & ~(1u << self) & AllGpus(hw);
                if (others) {
                    // Taking the lowest bit is enough, because writers assign this mask with a
                    // single bit. The test above keeps zero away from the builtin, whose result
                    // would be undefined.
                    const uint32_t v = uint32_t(__builtin_ctz(others));
                    WaitCrossGpuFence(hw, v, e->writeFence[g]);
                    e->writeWaiters[g] = uint16_t(e->writeWaiters[g] & ~(1u << v));
                    waited = true;
                }
            }
            for (uint32_t g = 0; g < GpuCount(hw); g++) {
                if (!(b & (1u << g)))
                    continue;
                const uint32_t self = (request->flags & 4) ? c : g;
                for (uint32_t v = 0; v < GpuCount(hw); v++) {
                    // Before a copy from GPU 0 to GPU 1, GPU 1 may still be reading its old data:
                    // readWaiters[1] is 0x2, and with GPU 0 as the waiting side v = 1 is waited
                    // for.
                    if (v == self || !(e->readWaiters[g] & (1u << v)))
                        continue;
                    WaitCrossGpuFence(hw, v, e->readFence[v]);
                    // The bit is cleared whether the wait succeeded or timed out, so the same use
                    // is not waited for twice.
                    e->readWaiters[g] = uint16_t(e->readWaiters[g] & ~(1u << v));
                    waited = true;
                }
            }
            if (!(request->flags & 4))
                break;
        }
        // An entry whose frameSerial is more than two frames old loses bit 0. Bit 1 stays, so its
        // recorded uses are still honoured.
        if (waited && e->frameSerial && FrameNumber(hw) - e->frameSerial > 2) {
            e->deferred &= ~1u;
            e->frameSerial = 0;
            cleared = true;
        }
    }
    if (cleared && !all && r->subresourceCount > 1 && AnyDeferred(r))
        CoherenceSummary(r) |= kCoherenceUses;
}

void WaitCrossGpuFences(HardwareDevice *hw, const CoherenceRequest *request)
{
    CilResource *r = RecordOf(request->resource, (request->flags & kCoherenceCompanion) != 0);
    const uint32_t flags = ((request->flags & kCoherenceLinked) ? 1u : 0u) | ((request->flags & kCoherenceAll) ? 2u : 0u);
    // The request's GPUs go into the second mask, so both writes and reads by other GPUs are
    // waited for.
    const CrossGpuWaitRequest wait = {r, request->subresource, 0, uint16_t(request->mask), flags};
    WaitCrossGpuFences(hw, &wait);
}

void RecordCrossGpuUse(HardwareDevice *hw)
{
    if (GpuCount(hw) < 2 || !HwEventSync(hw) || !hw->shadow)
        return;
    const DeviceStateBlock *s = hw->shadow;
    // The uses are filed under the lowest GPU of the target mask, and the fence at the end goes to
    // that same GPU.
    const uint32_t z = hwLowestGpu(CmOf(hw)->targetMask);
    bool any = false;
    RecordAllSubresources(hw, s->indices.buffer, z, false, &any);
    for (const D3D9Stream &stream : s->streams)
        RecordAllSubresources(hw, stream.buffer, z, false, &any);
    for (HwResource *texture : s->textures)
        RecordAllSubresources(hw, texture, z, false, &any);
    for (uint32_t t = 0; t < kRenderTargets; t++)
        if (HwResource *target = s->renderTargets[t])
            RecordUse(hw, &target->record, s->renderTargetSubresources[t], z, true, &any);
    if (HwResource *depth = s->depthStencil) {
        const uint32_t *rs = s->renderStates;
        // Depth counts as written with test and write enabled, and as read with the test alone.
        // The difference matters because a write replaces the recorded writer while a read joins
        // the other readers.
        const bool depthWrites = rs[kRsZEnable] && rs[kRsZWriteEnable];
        const bool depthReads = rs[kRsZEnable] != 0;
        if (depthWrites || depthReads)
            RecordUse(hw, &depth->record, 0, z, depthWrites, &any);
        if (CilResource *stencil = LinkedResourceOf(&depth->record); stencil && rs[kRsStencilEnable])
            RecordUse(hw, stencil, 0, z, rs[kRsStencilWriteMask] != 0, &any);
    }
    // All uses above took the same counter value, so one fence settles them. With the counter at
    // 41 they all record 41, the fence writes 41 and the counter moves to 42. If nothing was
    // recorded, no fence is spent.
    if (any) {
        TargetMaskScope scope(CmOf(hw));
        scope.Target(z);
        EmitCrossGpuFence(hw, z);
    }
}

void ResolveStageTexturesAcrossGpus(HardwareDevice *hw, uint32_t gpu)
{
    if (GpuCount(hw) < 2 || !hw->shadow)
        return;
    DeviceStateBlock *s = hw->shadow;
    const uint32_t d = CmOf(hw)->targetMask & AllGpus(hw);
    // The bitmap is kept per GPU, so the lowest target GPU stands for the mask when words are
    // skipped; the parameter is used only if the target mask names no present GPU.
    const uint32_t bitmapGpu = d ? hwLowestGpu(d) : gpu;
    struct Stage {
        HwStageRecord *record;
        uint32_t firstSampler, count;
    };
    // Both stages share one texture array, with the vertex samplers placed after the pixel
    // samplers.
    const Stage stages[2] = {{&hw->vertexStage, kPixelSamplers, kVertexSamplers}, {&hw->pixelStage, 0, kPixelSamplers}};
    for (const Stage &stage : stages) {
        const HwShaderProgram *program = stage.record->program;
        // Only slots that the program uses and that are due for a refresh are visited. Without a
        // program the mask is 0.
        const uint32_t slots = (program ? program->usedSlots : 0) & stage.record->descriptorRefresh;
        for (uint32_t slot = 0; slot < stage.count; slot++) {
            if (!(slots & (1u << slot)))
                continue;
            if (HwResource *texture = s->textures[stage.firstSampler + slot])
                ResolveTexture(hw, texture, bitmapGpu, d);
        }
    }
}

void ResolveShaderTexturesAcrossGpus(HardwareDevice *hw)
{
    if (GpuCount(hw) < 2 || !hw->shadow || !hw->shadow->pixelShader)
        return;
    const HwStageRecord &stage = hw->pixelStage;
    const HwShaderProgram *program = stage.program;
    const uint32_t slots = (program ? program->usedSlots : 0) & (stage.textureRefresh[0] | stage.descriptorRefresh);
    const uint32_t d = CmOf(hw)->targetMask & AllGpus(hw);
    for (uint32_t slot = 0; slot < kPixelSamplers; slot++) {
        HwResource *texture = (slots & (1u << slot)) ? hw->shadow->textures[slot] : nullptr;
        // Sub-resource 0 decides for the whole texture, and a hit resolves all of them through bit
        // 0 of the word. If there is a linked part, 0x30 asks for it and the texture's own data
        // together.
        if (!texture || !(CoherenceSummary(&texture->record) & kCoherenceStale) || !StaleOn(&texture->record, 0, d))
            continue;
        const uint32_t linked = LinkedResourceOf(&texture->record) ? 0x30u : 0u;
        ResolveSubresourceAcrossGpus(hw, texture, 0, (d & 0xFFFF) << 7 | 0x1 | linked);
    }
}

namespace
{

bool Covers(const int32_t rect[4], const CilResource *r, uint32_t subresource)
{
    // An unknown size counts as not covered, so the caller resolves the old contents instead of
    // taking them as overwritten.
    if (!r->subresources || subresource >= r->subresourceCount)
        return false;
    const CilSubresource &s = r->subresources[subresource];
    // For a 640 by 480 surface, the rectangle 0, 0, 640, 480 covers it and 0, 0, 639, 480 does
    // not.
    return rect[0] <= 0 && rect[1] <= 0 && rect[2] >= int32_t(s.width) && rect[3] >= int32_t(s.height);
}

uint32_t ColorWriteState(const DeviceStateBlock *s, uint32_t target)
{
    // Target 0 has a state of its own; targets 1 and up index from kRsColorWriteEnable1, so target
    // 2 reads the state one after it.
    return s->renderStates[target == 0 ? kRsColorWriteEnable : kRsColorWriteEnable1 + target - 1];
}

} // namespace

void SyncDrawTargetsAcrossGpus(HardwareDevice *hw, const int32_t rect[4])
{
    if (GpuCount(hw) < 2 || !hw->shadow)
        return;
    const DeviceStateBlock *s = hw->shadow;
    const CilRegOptions &o = hw->cil->options;
    const uint32_t current = CmOf(hw)->targetMask & AllGpus(hw);
    const bool mode1 = hw->multiGpuMode == 1;
    const HwShaderProgram *pixel = s->pixelShader;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        HwResource *target = s->renderTargets[t];
        const uint32_t sub = s->renderTargetSubresources[t];
        // Without a pixel shader only target 0 receives colour. Targets that are masked off or not
        // written keep their marks.
        const bool written = pixel ? ((pixel->colorOutputMask >> t) & 1) != 0 : t == 0;
        if (!target || !ColorWriteState(s, t) || !written)
            continue;
        // Taken before the resolve, which clears the stale bit; the marking further down still
        // needs the answer from before.
        const bool stale = StaleOn(&target->record, sub, current);
        if (mode1 && !(target->record.miscFlags & 0x1000) && stale && o.QxGDW_MULTIG_EnParRtDrawResolve) {
            // A draw that covers the whole target replaces every pixel, so the old contents are
            // not fetched from another GPU.
            if (!Covers(rect, &target->record, sub))
                ResolveSubresourceAcrossGpus(hw, target, sub, (current & 0xFFFF) << 7);
        } else if (CoherenceSummary(&target->record) & kCoherenceUses) {
            const CrossGpuWaitRequest wait = {&target->record, sub, 0, uint16_t(current), 0};
            WaitCrossGpuFences(hw, &wait);
        }
        CoherenceRequest mark = {target, sub, current, 0};
        if (stale)
            MarkSubresourceCurrentOnGpus(hw, &mark);
        // In this mode the GPUs outside the target mask do not run the draw, so their copies fall
        // behind and are marked stale.
        if (mode1) {
            mark.mask = AllGpus(hw) & ~current;
            MarkSubresourceStaleOnGpus(hw, &mark);
        }
    }
    HwResource *depth = s->depthStencil;
    if (!depth)
        return;
    const uint32_t *rs = s->renderStates;
    constexpr uint32_t kZFunc = 23, kNever = 1, kAlways = 8;
    const bool depthTest = rs[kRsZEnable] != 0;
    const bool depthWrites = depthTest && rs[kRsZWriteEnable] && rs[kZFunc] != kNever;
    const bool stencil = (rs[kRsStencilEnable] & 1) != 0;
    CilResource *stencilPart = LinkedResourceOf(&depth->record);
    bool resolved = false, stencilResolved = false;
    if (o.QxGDW_MULTIG_EnParZSDrawResolve) {
        // Old depth values matter if the comparison depends on them, or if depth is written to
        // only part of the surface. With the always function and a full-size rectangle the copy is
        // saved.
        if (depthTest && StaleOn(&depth->record, 0, current) &&
            ((rs[kZFunc] != kNever && rs[kZFunc] != kAlways) || (depthWrites && !Covers(rect, &depth->record, 0)))) {
            ResolveSubresourceAcrossGpus(hw, depth, 0, (current & 0xFFFF) << 7);
            resolved = true;
        }
        if (stencil && stencilPart && StaleOn(stencilPart, 0, current)) {
            // 0x20 without 0x10 resolves the linked part alone; the depth part was dealt with just
            // above.
            ResolveSubresourceAcrossGpus(hw, depth, 0, (current & 0xFFFF) << 7 | 0x20);
            stencilResolved = resolved = true;
        }
    }
    if (HwEventSync(hw) && !resolved) {
        const CrossGpuWaitRequest wait = {&depth->record, 0, 0, uint16_t(current), 0};
        WaitCrossGpuFences(hw, &wait);
    }
    if (HwEventSync(hw) && stencilPart && !stencilResolved) {
        const CrossGpuWaitRequest wait = {&depth->record, 0, 0, uint16_t(current), 1};
        WaitCrossGpuFences(hw, &wait);
    }
    if (depthWrites || stencil)
        MarkFor(hw, depth, 0, false, current);
}

void PrepareCrossGpuCopy(HardwareDevice *hw, CrossGpuCopyRequest *request)
{
    __CmDevice *cm = CmOf(hw);
    const uint32_t current = cm->targetMask & AllGpus(hw);
    // The result tells the caller which GPUs should run the copy. It starts as the current mask,
    // so early exits change nothing.
    request->resultMask = cm->targetMask;
    HwResource *src = request->source, *dst = request->destination;
    if (GpuCount(hw) < 2 || !src || !dst)
        return;
    const CilRegOptions &o = hw->cil->options;
    const bool all = request->kind >= 2;
    const uint32_t ss = request->sourceSubresource, ds = request->destinationSubresource;
    const bool whole = request->wholeDestination != 0;
    const bool srcResident = GpuResident(&src->record), dstResident = GpuResident(&dst->record);
    if (dstResident) {
        const bool mirrored = (dst->record.miscFlags & 0x400) != 0;
        if (srcResident && !mirrored) {
            // An ordinary destination is written on the current GPUs only, so the source has to be
            // current there and the other GPUs' copies become stale. The old destination contents
            // matter only when the copy leaves part of them standing.
            ResolveOrWait(hw, src, ss, current, all, o.QxGDW_MULTIG_EnBltSrcResolve);
            if (!whole)
                ResolveOrWait(hw, dst, ds, current, all, o.QxGDW_MULTIG_EnBltDstInstanceResolve);
            MarkFor(hw, dst, ds, all, current);
            request->resultMask = current;
            return;
        }
        // Taken for a mirrored destination, and also when the source is not resident: all GPUs
        // perform the copy, so all copies of the destination end up current and none is marked
        // stale.
        if (srcResident)
            ResolveOrWait(hw, src, ss, AllGpus(hw), all, o.QxGDW_MULTIG_EnBltSrcResolve);
        if (!whole)
            ResolveOrWait(hw, dst, ds, AllGpus(hw), all, o.QxGDW_MULTIG_EnBltDstMirrorResolve);
        MarkFor(hw, dst, ds, all, AllGpus(hw));
        request->resultMask = AllGpus(hw);
        return;
    }
    // With a destination that is not resident, the copy moves to a GPU that holds the source
    // instead of the source being moved. A staleMask of 0x1 with current 0x1 on two GPUs gives a
    // result of 0x2.
    if (srcResident && o.QxGDW_MULTIG_EnBltSrcResolve && StaleOn(&src->record, ss, current)) {
        const int32_t g = FindCurrentGpu(hw, &src->record, ss);
        if (g >= 0)
            request->resultMask = 1u << g;
    }
}

HRESULT SyncBufferAcrossGpus(HardwareDevice *hw, HwResource *buffer)
{
    if (hw->gpuCount < 2 || !buffer || !buffer->record.allocRecords)
        return S_OK;
    CilAllocRecord *record = &buffer->record.allocRecords[0];
    if (record->segmentsRead == 1)
        return S_OK;
    // Size and kind are read first because the same record is destroyed and then filled again as
    // the target of the new allocation. The old contents are not copied here.
    const uint32_t size = record->size, kind = record->allocKind;
    cilDestroyAllocation(record, hw->cil);
    __CilAllocRequest request = {};
    request.size = size;
    request.flags = 1;
    request.placement = kCilPlaceLocal;
    request.allocKind = kind;
    request.resource = &buffer->record;
    request.target = record;
    const HRESULT status = cilCreateAllocation(&request, hw->cil);
    if (FAILED(status))
        return status;
    // Bindings made before this point refer to the destroyed allocation, so they are marked for
    // renewal once the new one exists.
    MarkResourceBindingsDirty(hw, buffer);
    buffer->record.state |= 0x8; // bindings must be emitted again
    return S_OK;
}

HRESULT CopyBackBufferToPrimaryGpu(HardwareDevice *hw, HwResource *backBuffer, uint32_t subresource)
{
    if (GpuCount(hw) < 2 || !backBuffer)
        return S_OK;
    CilResource *r = &backBuffer->record;
    const CoherenceEntry *e = CoherenceEntryOf(r, subresource);
    __CmDevice *cm = CmOf(hw);
    const uint32_t c = hwLowestGpu(cm->targetMask & AllGpus(hw));
    // There is work only if GPU 0's copy is stale and another GPU did the rendering.
    if (!e || !(e->staleFlag & 1) || !(e->staleMask & 1) || c == 0)
        return S_OK;
    HRESULT status = EnsureStaging(hw, r);
    if (FAILED(status))
        return status;
    const uint32_t shift = 2 * c;
    // Each GPU has two selector bits that pick one of the two staging records. GPU 1 uses bits
    // 2-3: from 0 it takes record 0 and stores 0x4, next time it takes record 1 and stores 0, so
    // successive trips alternate.
    const uint32_t selector = (cm->stagingSelectors >> shift) & 3;
    __CmStagingRecord &staging = cm->staging[selector & 1];
    auto *surface = static_cast<CilResource *>(staging.surface);
    __CilDevice *cil = hw->cil;
    {
        TargetMaskScope scope(cm);
        // The order carries the data across: GPU c waits for the object, fills the staging surface
        // and signals, and only then does GPU 0 wait, read and signal. Without the object GPU 0
        // could read the surface before it has been filled.
        scope.Target(c);
        cilWriteBatchStart(cil, nullptr);
        SyncOn(cm, c, &staging.syncObject, false);
        // GPU c writes GPU 0's copy of the staging surface, GPU 0 its own
        // back buffer from there.
        const CilPresentCopyArgs toStaging = {r, surface, subresource, 0, PushWord(c, 0), nullptr, nullptr};
        resPresentCopy(cil, &toStaging);
        SyncOn(cm, c, &staging.syncObject, true);
        scope.Target(0);
        SyncOn(cm, 0, &staging.syncObject, false);
        const CilPresentCopyArgs fromStaging = {surface, r, 0, subresource, PushWord(0, 0), nullptr, nullptr};
        resPresentCopy(cil, &fromStaging);
        SyncOn(cm, 0, &staging.syncObject, true);
    }
    cm->stagingSelectors = (cm->stagingSelectors & ~(3u << shift)) | ((1 - (selector & 1)) << shift);
    // The mask 1 names GPU 0 alone; the other GPUs keep the marks they had.
    CoherenceRequest mark = {backBuffer, subresource, 1, 0};
    MarkSubresourceCurrentOnGpus(hw, &mark);
    return S_OK;
}

void DestroyCrossGpuObjects(HardwareDevice *hw)
{
    __CmDevice *cm = CmOf(hw);
    __CilDevice *cil = hw->cil;
    for (__CmStagingRecord &staging : cm->staging) {
        if (auto *surface = static_cast<CilResource *>(staging.surface)) {
            // The resource is torn down first and the memory of its record freed after, since
            // resDestroy still works on the record.
            resDestroy(cil, surface);
            osFreeMem(surface);
        }
        // Clearing each handle lets a second call pass over it, and lets EnsureStaging build the
        // surface and object again.
        staging.surface = nullptr;
        if (staging.syncObject && cm->callbacks && cm->callbacks->pfnDestroySynchronizationObjectCb) {
            D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {staging.syncObject};
            cm->callbacks->pfnDestroySynchronizationObjectCb(cm->hDevice, &destroy);
        }
        staging.syncObject = 0;
    }
    for (void *&fence : cm->crossGpuFences) {
        if (fence)
            cilDestroyFenceMemory(cil, fence);
        // With the slot empty, later waits on this GPU succeed at once and EmitCrossGpuFence
        // returns E_FAIL.
        fence = nullptr;
    }
}
