// Alternate-frame presents and query merging of linked GPUs
// (linked_present.h).
#include "device/linked/linked_present.h"

#include <cstring>

#include "device/linked/coherency.h"
#include "device/linked/linked_resources.h"
#include "device/resources.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kPresentFlip = 0x2;

// Null for a GPU without a context, which PresentOrder takes as nothing to order.
HANDLE PresentMainContext(LinkedGpuRecord *l, uint32_t gpu)
{
    __CmDevice &cm = LinkedCm(l);
    return gpu < cm.contextCount && cm.contexts[gpu] ? cm.contexts[gpu]->hContext : nullptr;
}

// Signal on one context, wait on another, each GPU's own object.
HRESULT PresentOrder(LinkedGpuRecord *l, HANDLE signaller, HANDLE waiter, D3DKMT_HANDLE object)
{
    __CmDevice &cm = LinkedCm(l);
    // A missing object or context is a success, so presents still work when the extra context or
    // the synchronisation objects could not be made.
    if (!object || !signaller || !waiter)
        return S_OK;
    D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT signal = {};
    signal.hContext = signaller;
    signal.ObjectCount = 1;
    signal.ObjectHandleArray[0] = object;
    HRESULT status = cm.callbacks->pfnSignalSynchronizationObjectCb(cm.hDevice, &signal);
    if (FAILED(status))
        return status;
    D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT wait = {};
    wait.hContext = waiter;
    wait.ObjectCount = 1;
    wait.ObjectHandleArray[0] = object;
    return cm.callbacks->pfnWaitForSynchronizationObjectCb(cm.hDevice, &wait);
}

// A present may name no surface; the null record then runs through the present path, which skips
// the copies.
CilResource *PresentedRecord(const Hw10PresentRecord *record)
{
    auto *source = reinterpret_cast<Resource10 *>(record->args.hSurfaceToPresent);
    return source ? ResourceRecord10(source) : nullptr;
}

// The ring compares kernel allocation handles, with 0 standing for "no allocation".
D3DKMT_HANDLE PresentIdentity(CilResource *r, uint32_t sub)
{
    const __SvcAllocation *a = SubresourceAllocation10(r, sub);
    return a ? a->allocationHandle : 0;
}

// Identity 0 has to be rejected up front, because unused slots and the second half of a registered
// ring hold 0 and would match.
int32_t PresentRingPosition(const LinkedGpuRecord *l, D3DKMT_HANDLE identity)
{
    if (!l->ring || !identity)
        return -1;
    for (uint32_t p = 0; p < l->ring->size; p++)
        if (l->ring->identity[p] == identity)
            return int32_t(p);
    return -1;
}

uint32_t PresentRingSize(const LinkedGpuRecord *l)
{
    return l->ring ? l->ring->size : 0;
}

// Keeps the memory and sets the size to 0, which is what lets RegisterPresentRing fill the ring
// again.
void PresentEmptyRing(LinkedGpuRecord *l)
{
    if (l->ring) {
        std::memset(l->ring, 0, sizeof *l->ring);
    }
}

// Every GPU's work submitted and the chip idle; the presented sub-resource
// back on GPU 0; the rotation restarts there.
void ResetLinkedPresent(LinkedGpuRecord *l, CilResource *r, uint32_t sub)
{
    __CilDevice *cil = l->hw->cil;
    // Looked up before the ring is emptied below, which would lose the position.
    const int32_t p = r ? PresentRingPosition(l, PresentIdentity(r, sub)) : -1;
    l->ringKept = PresentRingSize(l) && p > 0;
    // The option is forced on for this one flush so that it also waits for the chip, and then put
    // back to the caller's setting.
    const uint32_t wait = cil->options.QxGDW_WaitChipIdlePerDraw;
    cil->options.QxGDW_WaitChipIdlePerDraw = 1;
    cilFlushAllGpus(cil);
    cil->options.QxGDW_WaitChipIdlePerDraw = wait;
    if (!l->ringKept)
        DropPresentMirrors(l);
    // Bit 0 of the stale mask is GPU 0, the GPU on which the rotation starts again.
    if (r && (StaleGpus(r, sub) & 1))
        RefreshSubresourcesOnGpus(l, {r, sub, 1, 0});
    PresentEmptyRing(l);
    l->frameCounter = 1;
    // With no last form, the next present is not seen as a change of form and sets the form
    // afresh.
    l->lastForm = kLinkedFormNone;
}

// The blit form: a frame rendered on another GPU comes to GPU 0, which
// presents it.
void LinkedPresentBlit(LinkedGpuRecord *l, CilResource *r, uint32_t sub)
{
    // Nothing to copy when GPU 0 already holds the current frame.
    if (!r || !(StaleGpus(r, sub) & 1))
        return;
    __CmDevice &cm = LinkedCm(l);
    // The copy may move the target mask and the current context; the scope brings both back, so
    // the rotation afterwards starts from the rendering GPU.
    const LinkedTargetScope scope(&cm);
    const uint32_t a = LowestGpu(cm.targetMask & l->allGpus);
    cilWriteBatchStart(l->hw->cil, nullptr);
    // GPU a sends its frame to GPU 0's copy after drawing it; GPU 0 waits
    // for the copy before it presents.
    RefreshSubresourcesOnGpus(l, {r, sub, 1, 0});
    // Each GPU has a two-bit selector, and the rendering GPU's is switched between 0 and 1. For a
    // = 1 and selectors 0b0100, c is 1 and the field becomes 0; the next time it becomes 1 again.
    // Other GPUs' fields are untouched.
    const uint32_t c = (cm.stagingSelectors >> (2 * a)) & 3;
    cm.stagingSelectors = (cm.stagingSelectors & ~(3u << (2 * a))) | ((1 - (c & 1)) << (2 * a));
}

// The flip form: the presented buffer stands at its place in the ring,
// its copy on GPU 0 is current, and the extra context presents after the
// rendering GPU's work.
HRESULT LinkedPresentFlip(LinkedGpuRecord *l, CilResource *r, uint32_t sub, bool *reset)
{
    __CmDevice &cm = LinkedCm(l);
    const uint32_t g = LowestGpu(cm.targetMask & l->allGpus);
    const uint32_t size = PresentRingSize(l);
    const int32_t p = PresentRingPosition(l, PresentIdentity(r, sub));
    // The expected place is the frame counter minus one, modulo the size; adding size first avoids
    // a wrap at 0. With size 4, counter 1 expects place 0 and counter 2 place 1. An unknown buffer
    // has p = -1, which as unsigned matches no place and so also resets. An empty ring skips the
    // check.
    if (size && uint32_t(p) != (l->frameCounter + size - 1) % size) {
        ResetLinkedPresent(l, r, sub);
        *reset = true;
        return S_OK;
    }
    if (StaleGpus(r, sub) & 1)
        RefreshSubresourcesOnGpus(l, {r, sub, 1, 0});
    // The frame's commands must be submitted before the signal that tells the present context they
    // are done.
    cmFlushAll(&cm);
    return PresentOrder(l, PresentMainContext(l, g), cm.presentContext, cm.contextMutex[g]);
}

// Unlike a LinkedTargetScope user, this leaves the new GPU selected, since the next frame is to be
// rendered there. The caller follows with LinkedGpuSyncPoint to act on syncDue.
void PresentRotateTo(LinkedGpuRecord *l, uint32_t gpu)
{
    __CmDevice &cm = LinkedCm(l);
    cm.targetMask = 1u << gpu;
    cm.currentIndex = gpu;
    l->syncDue = 1;
}

// Runs after a successful present. After a reset the last form is none, which takes the flip path;
// the ring is empty then, so the rotation restarts on GPU 0.
void AfterLinkedPresent(LinkedGpuRecord *l, CilResource *r, uint32_t sub)
{
    __CmDevice &cm = LinkedCm(l);
    if (l->lastForm == kLinkedFormBlit) {
        l->frameCounter++;
        // With two GPUs, counter 1 becomes 2 and (2 + 1) % 2 selects GPU 1; the next present makes
        // it 3 and selects GPU 0.
        if (r)
            PresentRotateTo(l, (l->frameCounter + 1) % l->gpuCount);
        LinkedGpuSyncPoint(l);
        return;
    }
    if (!r) {
        l->frameCounter++;
        return;
    }
    const uint32_t size = PresentRingSize(l);
    const int32_t p = PresentRingPosition(l, PresentIdentity(r, sub));
    if (size == 0 || uint32_t(p) != (l->frameCounter + size - 1) % size) {
        // The rotation starts again on GPU 0, after the present.
        l->frameCounter = 1;
        // Work of the GPU being left is submitted before the mask moves away from it.
        cmFlushAll(&cm);
        PresentRotateTo(l, 0);
        // The reverse of the order before the present: GPU 0's next rendering waits until the
        // extra context has presented.
        PresentOrder(l, cm.presentContext, PresentMainContext(l, 0), cm.contextMutex[0]);
    } else {
        l->frameCounter++;
        PresentRotateTo(l, (l->frameCounter + 1) % l->gpuCount);
    }
    LinkedGpuSyncPoint(l);
}

} // namespace

// Frees the ring alone; the resources it points to are not owned by it.
void DropPresentMirrors(LinkedGpuRecord *l)
{
    if (!l->ring)
        return;
    osFreeMem(l->ring);
    l->ring = nullptr;
}

void ForgetPresentResource(LinkedGpuRecord *l, CilResource *r)
{
    if (!l->ring || !r)
        return;
    // Goes through all slots without stopping at a match, since registration stores each resource
    // twice. With its identity gone, a later flip of that buffer finds no place and resets the
    // rotation.
    for (uint32_t p = 0; p < kLinkedRingEntries10; p++)
        if (l->ring->resource[p] == r) {
            l->ring->resource[p] = nullptr;
            l->ring->identity[p] = 0;
        }
}

// Does nothing until a flip present has gone through, and nothing while a filled ring exists, so
// it can be called repeatedly.
HRESULT RegisterPresentRing(LinkedGpuRecord *l, Resource10 *const *buffers, uint32_t count)
{
    if (!l->mode || l->lastForm != kLinkedFormFlip || PresentRingSize(l) || !buffers || count == 0)
        return S_OK;
    if (count > kLinkedRingBuffers10) {
        // LinkedPresent reads this flag and uses the blit form from then on.
        l->ringRefused = 1;
        return E_INVALIDARG;
    }
    if (!l->ring) {
        void *block = nullptr;
        if (osAllocMem(sizeof(LinkedPresentRing10), 0x676E6972, &block) != kOsOk)
            return E_OUTOFMEMORY;
        l->ring = static_cast<LinkedPresentRing10 *>(block);
    }
    PresentEmptyRing(l);
    // Positions 0 .. m - 1: buffers 1, 2, ..., m - 1, 0, in the order they
    // are shown; the second half stands for the buffers' other-GPU copies.
    for (uint32_t i = 0; i < count; i++) {
        // With three buffers, places 0, 1 and 2 hold buffers 1, 2 and 0. Places 3 to 5 repeat
        // these resources with identity 0, and the size becomes 6.
        CilResource *r = ResourceRecord10(buffers[(i + 1) % count]);
        l->ring->resource[i] = l->ring->resource[i + count] = r;
        l->ring->identity[i] = PresentIdentity(r, 0);
        l->ring->identity[i + count] = 0;
    }
    l->ring->buffers = count;
    l->ring->size = 2 * count;
    return S_OK;
}

// Prepares the frame, calls the runtime's present callback and rotates to the next GPU. *presented
// stays 0 when linked operation is off, which tells the caller that nothing was presented here.
HRESULT LinkedPresent(LinkedGpuRecord *l, Hw10PresentRecord *record, uint32_t *presented)
{
    *presented = 0;
    if (!l->mode)
        return S_OK;
    *presented = 1;
    const DXGI_DDI_ARG_PRESENT &a = record->args;
    CilResource *r = PresentedRecord(record);
    const uint32_t sub = a.SrcSubResourceIndex;
    const uint32_t flip = (a.Flags & kPresentFlip) ? 1 : 0;
    // The flip form needs the flip flag and an interval of 0, with neither the option nor a
    // refused ring against it.
    const bool blit = a.FlipInterval != 0 || !flip || l->hw->cil->options.QxGDW_MULTIG_ForceNoFlipContext ||
                      l->ringRefused;
    const uint32_t form = blit ? kLinkedFormBlit : kLinkedFormFlip;
    bool extra = false;
    HRESULT status = S_OK;
    // A change of form or flip flag can't continue the old rotation. The reset leaves the form at
    // none, so this present goes through GPU 0's main context and the next one chooses its form.
    if (l->lastForm != kLinkedFormNone && (l->lastForm != form || l->lastFlip != flip)) {
        ResetLinkedPresent(l, r, sub);
    } else {
        bool reset = false;
        if (form == kLinkedFormBlit)
            LinkedPresentBlit(l, r, sub);
        else if (r)
            status = LinkedPresentFlip(l, r, sub, &reset);
        if (FAILED(status))
            return status;
        // The extra context presents only when the flip preparation kept its order; after a reset,
        // nothing was signalled for it.
        extra = form == kLinkedFormFlip && !reset && LinkedCm(l).presentContext;
        if (!reset) {
            l->lastForm = form;
            l->lastFlip = flip;
        }
    }
    if (!record->presentCb)
        return S_OK;
    // The preparation's copies reach the GPUs before the present.
    cmFlushAll(&LinkedCm(l));
    DXGIDDICB_PRESENT cb = {};
    cb.hSrcAllocation = record->sourceAllocation ? record->sourceAllocation->allocationHandle : 0;
    cb.hDstAllocation = record->destinationAllocation ? record->destinationAllocation->allocationHandle : 0;
    cb.pDXGIContext = a.pDXGIContext;
    cb.hContext = extra ? LinkedCm(l).presentContext : PresentMainContext(l, 0);
    status = record->presentCb(LinkedCm(l).hDevice, &cb);
    l->hw->device->presentCount++;
    // A failed present leaves the frame counter and the target GPU as they were.
    if (SUCCEEDED(status))
        AfterLinkedPresent(l, r, sub);
    return status;
}

// ---- Queries ------------------------------------------------------------------------------

void LinkedQueryBegin(HardwareDevice10 *hw, Query10 *query)
{
    // Every sub-query takes the same mask of GPUs, which MergeLinkedQueryResults later uses to
    // pick the result slots.
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    if (!l || !query)
        return;
    query->linkedMask = hw->device->cm.targetMask & l->allGpus;
    query->linkedFrame = l->frameCounter;
    for (uint32_t i = 0; i < query->subCount; i++)
        query->sub[i].gpuMask = query->linkedMask;
}

void LinkedQueryEnd(HardwareDevice10 *hw, Query10 *query)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    if (!l || !query)
        return;
    // A query ended on other GPUs than it began on waits for both.
    query->linkedMask |= hw->device->cm.targetMask & l->allGpus;
    // A query begun on GPU 0 and ended on GPU 1 has mask 0b11 by now, and the sub-queries get that
    // union.
    query->linkedFrame = l->frameCounter;
    for (uint32_t i = 0; i < query->subCount; i++)
        query->sub[i].gpuMask = query->linkedMask;
}

// Folds the per-GPU results into slot 0, in place. The sums replace GPU 0's own values, so this
// must run once per set of raw results, or the other GPUs would be counted again.
void MergeLinkedQueryResults(HardwareDevice10 *hw, Query10 *query)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    if (!l || !query)
        return;
    const uint32_t recorded = query->linkedMask & l->allGpus;
    auto wide = [](const uint32_t *w) { return uint64_t(w[0]) | uint64_t(w[1]) << 32; };
    auto put = [](uint32_t *w, uint64_t v) {
        w[0] = uint32_t(v);
        w[1] = uint32_t(v >> 32);
    };
    for (uint32_t i = 0; i < query->subCount; i++) {
        CilQuery &q = query->sub[i];
        switch (query->id) {
        case kQuery10Occlusion:
        case kQuery10PipelineStats:
        case kQuery10StreamOutputStats: {
            // The answer is end - begin: the sums over the GPUs that ran it.
            uint64_t begin = 0, end = 0;
            for (uint32_t g = 0; g < l->gpuCount; g++)
                if (recorded & (1u << g)) {
                    // Dwords 0 and 1 hold the begin value, 2 and 3 the end value, low half first.
                    // GPU 0 counting 10 to 25 and GPU 1 counting 100 to 130 give 110 and 155,
                    // whose difference 45 is 15 + 30.
                    begin += wide(&q.results[g][0]);
                    end += wide(&q.results[g][2]);
                }
            put(&q.results[0][0], begin);
            put(&q.results[0][2], end);
            break;
        }
        case kQuery10TimeStamp: {
            // Timestamps are not added up; the value comes from the GPU targeted now, not from the
            // recorded mask.
            const uint32_t g = LowestGpu(hw->device->cm.targetMask & l->allGpus);
            if (g != 0)
                std::memcpy(q.results[0], q.results[g], sizeof q.results[0]);
            break;
        }
        case kQuery10OcclusionPredicate:
        case kQuery10StreamOverflowPredicate: {
            // A predicate takes the result of the lowest GPU that ran it. For GPU 0 the result is
            // already in place, and copying a slot onto itself is avoided.
            const uint32_t g = LowestGpu(recorded);
            if (g != 0)
                std::memcpy(q.results[0], q.results[g], sizeof q.results[0]);
            break;
        }
        default:
            break;
        }
    }
}
