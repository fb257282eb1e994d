// Linked-GPU coherency of sub-resources (coherency.h): the marks, the first
// current GPU, and the refreshes by GPU-to-GPU copies over the common
// layer's present copy, peer copies and binding refresh.
#include "device/linked/coherency.h"

#include "copy/copy.h"
#include "device/device.h"
#include "pass/pass.h"

namespace
{

// Rounds the Direct3D 10 body up to whole words so the linked word never overlaps its tail: a
// 50-byte body gives (50 + 3) / 4 = 13, and word 13 starts at byte 52.
constexpr uint32_t kLinkedWordIndex = (sizeof(ResourceBody10) + 3) / 4;
static_assert(kLinkedWordIndex + 1 + 4 * kLinkedMaxGpus10 <= sizeof(CilResource::frontEndBody) / 4,
              "the linked word and the per-GPU sets fit the body");

// Zero stands for a null record, one without per-GPU blocks and an empty one alike, so loops
// bounded by this count can use LinkedState's result without a null test.
uint32_t CohCount(const CilResource *r)
{
    return r && r->gpuBlock ? r->subresourceCount : 0;
}

// Sub-resource 37 is word 1, bit 5 of the GPU's set. The GPU test has to come before
// LinkedStaleSet, which maps an out-of-range GPU to GPU 0 and would let this write change the
// wrong set.
void CohSetBit(CilResource *r, uint32_t gpu, uint32_t sub, bool set)
{
    if (gpu >= kLinkedMaxGpus10 || sub >= kLinkedSetSubresources)
        return;
    uint32_t &word = LinkedStaleSet(r, gpu)[sub / 32];
    word = set ? word | 1u << (sub % 32) : word & ~(1u << (sub % 32));
}

// The selected range of a request.
void CohRange(const LinkedRequest10 &q, uint32_t *first, uint32_t *end)
{
    // An index past the count gives first == end == n, an empty range, so callers loop without a
    // check of their own.
    const uint32_t n = CohCount(q.resource);
    if (q.flags & kLinkedAll) {
        *first = 0, *end = n;
    } else {
        *first = q.subresource < n ? q.subresource : n;
        *end = q.subresource < n ? q.subresource + 1 : n;
    }
}

// Main storage is the default: flags of 0 select it, kLinkedCompanion alone does not, and both
// bits together select both storages.
bool CohMain(uint32_t flags)
{
    return (flags & kLinkedMain) || !(flags & kLinkedCompanion);
}

// Derives the resource-wide bit from the entries rather than the 128-bit sets, because
// sub-resources from 128 up have no set bit. The class bits in the same word are kept.
void CohRecomputeResourceBit(CilResource *r)
{
    bool stale = false;
    for (uint32_t n = 0; n < CohCount(r) && !stale; n++)
        stale = (LinkedState(r, n)->flags & 3) != 0;
    uint32_t &word = LinkedWord(r);
    word = stale ? word | kLinkedResourceStale : word & ~kLinkedResourceStale;
}

// The companion whose storage moves with the main storage: the multisample
// or the stencil companion.
CilResource *CohCompanionOf(CilResource *r)
{
    if (r->depthSide && r->depthSide->stencilCompanion)
        return r->depthSide->stencilCompanion;
    return nullptr;
}

// Makes the target GPU wait for work already queued on the source. Both requests end in the
// source's index, so they meet on the same object.
void CohSyncGpus(LinkedGpuRecord *l, uint32_t source, uint32_t target)
{
    __CmDevice &cm = LinkedCm(l);
    if (source >= l->gpuCount || target >= l->gpuCount || !cm.contextMutex[source])
        return;
    const __CmSyncRequest signal = {1, kCmSyncSignal | kCmSyncContextObject, source, source};
    const __CmSyncRequest wait = {1, kCmSyncContextObject, target, source};
    // The wait is queued only after a successful signal; otherwise the target could wait for a
    // signal that was never queued.
    if (SUCCEEDED(cmSyncObject(&signal, &cm)))
        cmSyncObject(&wait, &cm);
}

} // namespace

LinkedSubState10 *LinkedState(CilResource *r, uint32_t subresource)
{
    if (!r || !r->gpuBlock || subresource >= r->subresourceCount)
        return nullptr;
    // The index is widened before the multiply so the byte offset cannot wrap in 32 bits;
    // sub-resource 3 starts at byte 192.
    return reinterpret_cast<LinkedSubState10 *>(r->gpuBlock + size_t(subresource) * kResGpuStateBytes);
}

uint32_t &LinkedWord(CilResource *r)
{
    return r->frontEndBody[kLinkedWordIndex];
}

// An out-of-range GPU falls back to GPU 0's set, which keeps the pointer inside the body but means
// callers must check the index before writing.
uint32_t *LinkedStaleSet(CilResource *r, uint32_t gpu)
{
    return &r->frontEndBody[kLinkedWordIndex + 1 + 4 * (gpu < kLinkedMaxGpus10 ? gpu : 0)];
}

void SetLinkedClass(CilResource *r)
{
    uint32_t &word = LinkedWord(r);
    // Both class bits are cleared first so that exactly one is set afterwards, and the stale bit
    // survives.
    word &= ~(kLinkedClassMirrored | kLinkedClassInstance);
    word |= (r->usage & kResUsageTargets) ? kLinkedClassInstance : kLinkedClassMirrored;
}

void MarkSubresourcesStale(LinkedGpuRecord *l, const LinkedRequest10 &q)
{
    CilResource *r = q.resource;
    const uint32_t gpus = q.gpuMask & l->allGpus;
    // With no valid GPU selected, leaving here keeps the resource-wide bit from being raised for
    // nothing.
    if (!CohCount(r) || !gpus)
        return;
    uint32_t first, end;
    CohRange(q, &first, &end);
    for (uint32_t n = first; n < end; n++) {
        LinkedSubState10 *s = LinkedState(r, n);
        if (CohMain(q.flags)) {
            s->stale = uint16_t(s->stale | gpus);
            s->flags |= 1;
        }
        if (q.flags & kLinkedCompanion) {
            s->companionStale = uint16_t(s->companionStale | gpus);
            s->flags |= 2;
        }
        // The per-GPU set has one bit per sub-resource, shared by the main and companion storage.
        for (uint32_t g = 0; g < l->gpuCount; g++)
            if (gpus & (1u << g))
                CohSetBit(r, g, n, true);
    }
    LinkedWord(r) |= kLinkedResourceStale;
}

void MarkSubresourcesCurrent(LinkedGpuRecord *l, const LinkedRequest10 &q)
{
    CilResource *r = q.resource;
    const uint32_t gpus = q.gpuMask & l->allGpus;
    if (!CohCount(r))
        return;
    uint32_t first, end;
    CohRange(q, &first, &end);
    for (uint32_t n = first; n < end; n++) {
        LinkedSubState10 *s = LinkedState(r, n);
        if (CohMain(q.flags)) {
            s->stale = uint16_t(s->stale & ~gpus);
            // The summary flag drops only when the last GPU's bit is gone: clearing GPU 0 from a
            // mask of 0b011 leaves 0b010, and the flag stays.
            if (!s->stale)
                s->flags &= ~1u;
        }
        if (q.flags & kLinkedCompanion) {
            s->companionStale = uint16_t(s->companionStale & ~gpus);
            if (!s->companionStale)
                s->flags &= ~2u;
        }
        // As the set bit stands for both storages, it is cleared only when neither is stale on
        // that GPU. If the main copy on GPU 1 becomes current while its companion is still stale,
        // the bit remains.
        for (uint32_t g = 0; g < l->gpuCount; g++)
            if ((gpus & (1u << g)) && !((s->stale | s->companionStale) & (1u << g)))
                CohSetBit(r, g, n, false);
    }
    // Sub-resources outside the request may still be stale, so the resource-wide bit needs a
    // rescan and cannot simply be cleared.
    CohRecomputeResourceBit(r);
}

uint32_t StaleGpus(CilResource *r, uint32_t subresource, bool companion)
{
    const LinkedSubState10 *s = LinkedState(r, subresource);
    return s ? (companion ? s->companionStale : s->stale) : 0;
}

// With four GPUs and a stale mask of 0b0011 the result is 2. A missing entry also gives -1, so
// callers cannot tell it from a sub-resource that is stale everywhere.
int32_t FirstCurrentGpu(LinkedGpuRecord *l, CilResource *r, uint32_t subresource, bool companion)
{
    const LinkedSubState10 *s = LinkedState(r, subresource);
    if (!s)
        return -1;
    const uint32_t stale = companion ? s->companionStale : s->stale;
    for (uint32_t g = 0; g < l->gpuCount; g++)
        if (!(stale & (1u << g)))
            return int32_t(g);
    return -1;
}

uint32_t RefreshSubresourceOnGpu(LinkedGpuRecord *l, CilResource *r, uint32_t sub, uint32_t g, uint32_t flags)
{
    // One call handles one storage; if both bits are given, the main storage wins.
    const bool companion = (flags & kLinkedCompanion) && !(flags & kLinkedMain);
    LinkedSubState10 *state = LinkedState(r, sub);
    if (!state || g >= l->gpuCount)
        return 0;
    const int32_t s = FirstCurrentGpu(l, r, sub, companion);
    const uint32_t stale = companion ? state->companionStale : state->stale;
    // A mapped sub-resource is left stale, as is one with no current copy to read from. Past this
    // test the source is current and the target stale, so they are always different GPUs.
    if (s < 0 || state->lock || !(stale & (1u << g)))
        return 0;
    __CilDevice *cil = l->hw->cil;
    __CmDevice &cm = LinkedCm(l);
    const LinkedTargetScope scope(&cm);
    // The source GPU must be selected before the batch starts and the copy is issued, since the
    // copy runs there.
    cm.targetMask = 1u << s;
    cilWriteBatchStart(cil, nullptr);

    CilResource *from = companion ? CohCompanionOf(r) : r;
    if (from) {
        // The copy runs on the source GPU and writes the target GPU's copy.
        const uint32_t pair = uint32_t(s) | g << 4;
        // The pair carries the source in its low four bits and the target above them: from GPU 1
        // to GPU 2 is 0x21.
        const CilPresentCopyArgs copy = {from, from, sub, sub, pair, nullptr, nullptr};
        resPresentCopy(cil, &copy);
        // The stencil companion's storage travels with the depth plane.
        if (!companion && CohCompanionOf(r) && sub < CohCompanionOf(r)->subresourceCount) {
            const CilPresentCopyArgs stencil = {CohCompanionOf(r), CohCompanionOf(r), sub, sub, pair, nullptr,
                                                nullptr};
            resPresentCopy(cil, &stencil);
        }
    }
    // Comes after the copies so that the signal follows them. A caller passing kLinkedCallerSyncs
    // must order the two GPUs before the target uses the data.
    if (!(flags & kLinkedCallerSyncs))
        CohSyncGpus(l, uint32_t(s), g);
    MarkSubresourcesCurrent(l, {r, sub, 1u << g, companion ? kLinkedCompanion : kLinkedMain});
    cm.targetMask = 1u << g;
    cilWriteBatchStart(cil, nullptr);
    return 1;
}

void RefreshSubresourcesOnGpus(LinkedGpuRecord *l, const LinkedRequest10 &q)
{
    CilResource *r = q.resource;
    if (!CohCount(r))
        return;
    __CmDevice &cm = LinkedCm(l);
    const LinkedTargetScope scope(&cm);
    uint32_t first, end;
    CohRange(q, &first, &end);
    uint32_t copied = 0;
    const uint32_t targets = q.gpuMask & l->allGpus;
    for (uint32_t n = first; n < end; n++) {
        // This snapshot stays valid through the loop because each refresh clears only its own
        // GPU's bit. Sources can change, though: with three GPUs and a mask of 0b011, GPU 0 is
        // filled from GPU 2, then GPU 1 from GPU 0.
        const uint32_t stale = StaleGpus(r, n) & targets;
        for (uint32_t g = 0; g < l->gpuCount; g++)
            if (stale & (1u << g))
                copied |= RefreshSubresourceOnGpu(l, r, n, g, (q.flags & kLinkedCallerSyncs) | kLinkedMain) << g;
        if (q.flags & kLinkedCompanionToo) {
            const uint32_t companion = StaleGpus(r, n, true) & targets;
            for (uint32_t g = 0; g < l->gpuCount; g++)
                if (companion & (1u << g))
                    RefreshSubresourceOnGpu(l, r, n, g, (q.flags & kLinkedCallerSyncs) | kLinkedCompanion);
        }
    }
    // Bindings are refreshed once per GPU after all copies, and only where main storage was
    // copied; companion copies do not count.
    if (!(q.flags & kLinkedNoBindingRefresh)) {
        for (uint32_t g = 0; g < l->gpuCount; g++) {
            if (!(copied & (1u << g)))
                continue;
            cm.targetMask = 1u << g;
            resRefreshBindings(l->hw->cil, r, nullptr, 0);
        }
    }
}

LinkedViewRange10 LinkedViewRange(const CilView *v)
{
    LinkedViewRange10 range = {};
    CilResource *r = v ? v->resource : nullptr;
    if (!r)
        return range;
    // A zero mip count becomes 1, which also protects the divisions below. With 5 mips, first
    // sub-resource 12 is mip 2 of slice 2.
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    range.resource = r;
    range.firstMip = v->firstSubresource % mips;
    range.firstSlice = v->firstSubresource / mips;
    range.mipCount = v->levels ? v->levels : 1;
    const uint32_t slices = v->slices ? v->slices : 1;
    // A cube view counts whole cubes, so 2 becomes 12 faces. A volume's depth slices share one
    // sub-resource per mip, hence 1.
    range.sliceCount = v->dimension == kResKindCube ? slices * 6 : r->kind == kResKindVolume ? 1 : slices;
    return range;
}

namespace
{

// Calls f in rising sub-resource order. Mips are clamped to the resource's chain, as running past
// it would land in the next slice.
template <class F> void CohForEachViewSub(const CilView *v, F f)
{
    const LinkedViewRange10 range = LinkedViewRange(v);
    CilResource *r = range.resource;
    if (!CohCount(r))
        return;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    for (uint32_t s = range.firstSlice; s < range.firstSlice + range.sliceCount; s++)
        for (uint32_t m = range.firstMip; m < range.firstMip + range.mipCount && m < mips; m++) {
            // Computed in 64 bits so a large slice number cannot wrap to a valid index. Because
            // indices only rise, the first one past the count ends the whole walk.
            const uint64_t sub = uint64_t(s) * mips + m;
            if (sub >= r->subresourceCount)
                return;
            f(r, uint32_t(sub));
        }
}

} // namespace

void MarkViewStale(LinkedGpuRecord *l, const CilView *v, uint32_t gpuMask)
{
    // Flags of 0 select the main storage, so companion marks are untouched.
    CohForEachViewSub(v, [&](CilResource *r, uint32_t sub) { MarkSubresourcesStale(l, {r, sub, gpuMask, 0}); });
}

void MarkViewCurrent(LinkedGpuRecord *l, const CilView *v, uint32_t gpuMask)
{
    CohForEachViewSub(v, [&](CilResource *r, uint32_t sub) { MarkSubresourcesCurrent(l, {r, sub, gpuMask, 0}); });
}

uint32_t RecomputeViewStaleMask(LinkedGpuRecord *l, const CilView *v)
{
    uint32_t mask = 0;
    CohForEachViewSub(v, [&](CilResource *r, uint32_t sub) {
        // Once every GPU is in the mask, the remaining sub-resources cannot add anything and are
        // not read.
        if (mask != l->allGpus)
            mask |= StaleGpus(r, sub);
    });
    return mask;
}

void RefreshViewOnGpus(LinkedGpuRecord *l, const CilView *v, uint32_t gpuMask, uint32_t flags)
{
    const LinkedViewRange10 range = LinkedViewRange(v);
    if (!CohCount(range.resource))
        return;
    bool any = false;
    CohForEachViewSub(v, [&](CilResource *, uint32_t sub) { any = any || (StaleGpus(range.resource, sub) & gpuMask); });
    if (!any)
        return;
    // Each covered sub-resource on its own, the bindings refreshed once.
    CohForEachViewSub(v, [&](CilResource *r, uint32_t sub) {
        RefreshSubresourcesOnGpus(l, {r, sub, gpuMask, flags | kLinkedNoBindingRefresh});
    });
    if (flags & kLinkedNoBindingRefresh)
        return;
    __CmDevice &cm = LinkedCm(l);
    const LinkedTargetScope scope(&cm);
    // Unlike RefreshSubresourcesOnGpus, this rebinds on every requested GPU, including those that
    // needed no copy.
    for (uint32_t g = 0; g < l->gpuCount; g++) {
        if (!(gpuMask & (1u << g)))
            continue;
        cm.targetMask = 1u << g;
        resRefreshBindings(l->hw->cil, range.resource, nullptr, 0);
    }
}
