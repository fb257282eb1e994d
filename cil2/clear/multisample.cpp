// Multisample companions that follow a set of targets: all targets of a set
// render with a companion or all without; the companions are taken up or
// dropped (their contents converted), the views rebuilt, and each target's
// single- or multi-target compression mode kept in step.
#include <windows.h>

#include <cstring>

#include "clear/clear_private.h"
#include "os/os.h"
#include "resource/resource.h"
#include "pass/pass.h"
#include "surface/surface.h"
#include "surface/surface_private.h"

using namespace cleardetail;

namespace
{

// Bits of the resource's state word. The wish for multisampling can stand without a companion and
// is then a vote in resMatchTargetMultisample. kStateCompanionHeld is two bits, set and cleared
// together.
enum : uint32_t {
    kStateWantsMultisample = 0x4000000,
    kStateMultisampleExtra = 0x10000000,
    kStateCompanionHeld = 0x8800000,
};
// Reference kind of the compression-data address word.
enum : uint32_t {
    kCompressionReference = 71,
};

// A resource renders with its companion while it is marked multisampled.
bool HasColorCompanion(const CilResource *r)
{
    // Both tests are needed: a companion carved in the record stays linked after Unmark, and only
    // the layout bit tells whether rendering uses it.
    return r && (r->layout & kResLayoutMultisample) && ColorCompanion(r);
}
bool HasDepthCompanion(const CilResource *r)
{
    return r && (r->layout & kResLayoutMultisample) && DepthCompanion(r);
}

// Sets only the bookkeeping; moving the contents is up to the caller. tagMode may be null.
void Mark(CilResource *r, uint32_t quality, uint32_t *tagMode)
{
    r->layout |= kResLayoutMultisample;
    r->sampleCount = 4;
    r->sampleQuality = quality;
    if (tagMode)
        *tagMode = 1;
    r->state &= ~kResStateMultisampleDropped;
}

// The reverse of Mark, again without touching contents. The dropped state is not recorded for a
// resource that keeps its companion.
void Unmark(CilResource *r, uint32_t *tagMode)
{
    r->layout &= ~kResLayoutMultisample;
    r->sampleCount = 1;
    r->sampleQuality = 0;
    if (tagMode)
        *tagMode = 7;
    if (!(r->state & kResStateKeepsMsaaCompanion))
        r->state |= kResStateMultisampleDropped;
}

constexpr uint32_t kTagCompanionBlock = osTag("DQxM");

// A companion in a block of its own for a resource whose record holds
// none: a resource of the given size and the resource's usage (a primary
// and a shared surface no longer), created through the memory manager with
// its own side allocations; nothing is left allocated on failure.
HRESULT CreateApartCompanion(CilResource *r, __CilDevice *device, uint32_t width, uint32_t height,
                             CilResource **out)
{
    // The description serves only to learn the record's size; the fields resCreate works from are
    // written into the record itself below.
    CilResourceDesc desc = {};
    desc.usage = r->usage & ~kResUsagePrimary;
    desc.hints = r->hints & ~kResHintSharedSurface;
    desc.kind = r->kind;
    desc.subresourceCount = r->subresourceCount;
    desc.depth = r->depth;
    uint32_t size = 0;
    HRESULT hr = resGetRecordSize(device, &desc, &size);
    if (FAILED(hr))
        return hr;
    void *block = nullptr;
    if (osAllocMem(size, kTagCompanionBlock, &block) != kOsOk)
        return E_OUTOFMEMORY;
    // Zeroed first, so that fields not set here start empty.
    std::memset(block, 0, size);
    auto *c = static_cast<CilResource *>(block);
    c->placement = r->placement;
    c->kind = r->kind;
    c->width = width, c->height = height, c->depth = r->depth;
    c->mipCount = r->mipCount, c->arraySize = r->arraySize, c->subresourceCount = r->subresourceCount;
    c->sampleCount = 1;
    c->usage = desc.usage, c->hints = desc.hints, c->format = r->format;
    CilCreateArgs args = {};
    args.record = c;
    args.recordBlockSize = size;
    hr = resCreate(device, &args);
    // Nothing was linked yet, so freeing the block is enough here. On failure neither *out nor the
    // owner's state has been changed.
    if (FAILED(hr)) {
        osFreeMem(block);
        return hr;
    }
    c->layout |= kResLayoutMsaaCompanion;
    r->state |= kStateCompanionHeld;
    *out = c;
    return S_OK;
}

// The colour companion made apart: twice the width and the height.
HRESULT CreateApartColorCompanion(CilResource *r, __CilDevice *device)
{
    // The limit keeps the doubled size at or below 0x7FFFFFFE.
    if (r->width > 0x3FFFFFFF || r->height > 0x3FFFFFFF)
        return E_INVALIDARG;
    return CreateApartCompanion(r, device, r->width * 2, r->height * 2, &r->colorSide->msaaCompanion);
}

// The depth companion made apart: four times the height, with its own
// hierarchical depth buffer, tags and stencil plane; the resource's
// stencil plane takes the companion's plane as its companion.
HRESULT CreateApartDepthCompanion(CilResource *r, __CilDevice *device)
{
    // 0x3FFFFFFF times 4 is 0xFFFFFFFC and still fits; one more would wrap to 0.
    if (r->height > 0x3FFFFFFF)
        return E_INVALIDARG;
    CilResource *c = nullptr;
    const HRESULT hr = CreateApartCompanion(r, device, r->width, r->height * 4, &c);
    if (FAILED(hr))
        return hr;
    r->depthSide->msaaCompanion = c;
    CilResource *plane = StencilOf(r);
    // The planes are linked only when both sides have a separate one; a plane that is the resource
    // itself is left alone.
    CilResource *companionPlane = c->depthSide ? c->depthSide->stencilCompanion : nullptr;
    if (plane != r && plane->depthSide && companionPlane)
        plane->depthSide->msaaCompanion = companionPlane;
    return S_OK;
}

// A companion made apart lies outside its owner's record block: one carved
// in the record is not, whatever the owner's state word (a shared
// resource's comes from its creator) claims.
bool MadeApart(const CilResource *r, const CilResource *c)
{
    // For a record at 0x1000 of size 0x400, a companion at 0x1200 lies inside and one at 0x1400
    // outside. The lower bound is tested first, so the subtraction is not relied on below the
    // start.
    const uintptr_t start = reinterpret_cast<uintptr_t>(r), at = reinterpret_cast<uintptr_t>(c);
    return c && (r->state & kResStateMsaaCompanionApart) && (at < start || at - start >= r->recordSize);
}

// Unlinks and destroys a companion made apart, with everything it holds.
HRESULT DestroyApartCompanion(__CilDevice *device, CilResource *r, CilResource **link)
{
    // The link is the owner's field that holds the companion. An empty one is success, so a
    // repeated call does nothing.
    CilResource *c = *link;
    if (!c)
        return S_OK;
    // The owner's stencil plane points into what is about to be destroyed. That pointer is cleared
    // first, and only if it names this companion's plane, or it would dangle.
    if (r->depthSide && link == &r->depthSide->msaaCompanion) {
        CilResource *plane = StencilOf(r);
        if (plane != r && plane->depthSide && c->depthSide &&
            plane->depthSide->msaaCompanion == c->depthSide->stencilCompanion)
            plane->depthSide->msaaCompanion = nullptr;
    }
    // The order matters: out of the slots, then the queued commands flushed, and only then the
    // resource destroyed and its block freed, so that no batched work names memory already gone.
    resUnbindFromSlots(device, c);
    cmFlushAll(device->cm);
    // The block is freed and the link cleared even when the destroy fails; the caller only gets
    // the code.
    const HRESULT hr = resDestroy(device, c);
    osFreeMem(c);
    *link = nullptr;
    r->state &= ~kStateCompanionHeld;
    return hr;
}

// Takes up the colour companion the record holds, or makes one apart.
HRESULT CreateColor(uint32_t quality, CilResource *r, __CilDevice *device)
{
    // Creation is the only step that can fail here, and it comes before Mark, so a failure leaves
    // the resource single-sampled.
    if (!ColorCompanion(r)) {
        const HRESULT hr = CreateApartColorCompanion(r, device);
        if (FAILED(hr))
            return hr;
    }
    CilResource *c = ColorCompanion(r);
    Mark(r, quality, &r->colorSide->tagMode);
    // Without compression or without entries on both sides there is no stored clear or compressed
    // content for the loops to convert.
    if (!(r->state & kResStateCompressed) || !r->subresources || !c->subresources)
        return S_OK;
    bool carried = false;
    // Stored clear values are copied to the companion before the next loop erases the own entries.
    // The flags are assigned, not ORed, so a stale expanded mark on the companion's entry
    // disappears.
    for (uint32_t n = 0; n < r->subresourceCount && n < c->subresourceCount; n++) {
        CilSliceEntry &own = r->subresources[n].slices[0];
        CilSliceEntry &other = c->subresources[n].slices[0];
        if ((own.clearFlags & kEntryValid) && Capable(c, n)) {
            std::memcpy(other.clearValue, own.clearValue, 16);
            other.reserved = own.reserved;
            other.clearFlags = kEntryValid;
            carried = true;
        }
    }
    // One fill after the loop serves all carried values, and is left out when none moved or the
    // companion has no tags.
    if (carried && c->colorSide && c->colorSide->tagRecord)
        resFillBufferRange(device, c->colorSide->tagRecord, 0, 0, 0, 1, nullptr, 0, 0);
    // A sub-resource in single-target mode keeps its contents and its own entry. The others are
    // resolved into the companion from compression state 2 up, and their own stored clear is then
    // forgotten because rendering goes to the companion.
    for (uint32_t n = 0; n < r->subresourceCount; n++) {
        CilSubresource &s = r->subresources[n];
        if (s.stateWord & kSubSingleTarget)
            continue;
        if (CompressionState(s) >= 2) {
            const CilExpandRequest request = {kResExpandCompanionSlices | kResExpandResolveColor, r, n, nullptr};
            resDecompressColor(device, &request, nullptr);
        }
        s.slices[0].clearFlags &= uint8_t(~(kEntryValid | kEntryExpanded));
    }
    return S_OK;
}

// A depth/stencil view of one level (sub-resource 'first') over 'slices'
// slices, built for an internal clear.
bool DepthViewOf(__CilDevice *device, CilResource *r, uint32_t first, uint32_t slices, CilView *view)
{
    // The caller passes a zeroed view. Only the describing fields are filled here;
    // resInitDepthStencilView derives the rest, and false means the view is not usable.
    view->kind = kCilViewDepthStencil;
    view->resource = r;
    view->dimension = r->kind;
    view->firstSubresource = first;
    view->levels = 1;
    view->slices = slices;
    view->format = r->format;
    const CilViewRequest request = {device->clientCode, 0, view};
    return SUCCEEDED(resInitDepthStencilView(device, &request));
}

// A whole fast clear of sub-resource n stored in the entries of 'from'
// (depth) and 'planeFrom' (stencil), cleared with the same values into the
// representation the depth buffer now renders to; the stored entries are
// forgotten.
void CarryWholeClear(__CilDevice *device, CilResource *r, uint32_t n, CilResource *from, CilResource *planeFrom)
{
    // Yields the entry only if its clear is still outstanding, that is valid and not yet expanded.
    // Only slice 0 of the sub-resource is consulted.
    auto stored = [n](CilResource *x) -> const CilSliceEntry * {
        if (!x || !x->subresources || n >= x->subresourceCount || !x->subresources[n].slices)
            return nullptr;
        const CilSliceEntry &e = x->subresources[n].slices[0];
        return (e.clearFlags & kEntryValid) && !(e.clearFlags & kEntryExpanded) ? &e : nullptr;
    };
    const CilSliceEntry *depth = stored(from);
    // If both stores are the same resource there is no separate stencil entry, and only depth is
    // carried.
    const CilSliceEntry *stencil = planeFrom != from ? stored(planeFrom) : nullptr;
    if (!depth && !stencil)
        return;
    // If the view cannot be built the function leaves before any flag is cleared, so the stored
    // clear stays recorded.
    CilView view = {};
    if (!DepthViewOf(device, r, n, 1, &view))
        return;
    CilClearArgs clear = {};
    clear.depthView = &view;
    // The values go in as raw bits, not as a float, so the stored word is reproduced exactly. They
    // are copied out of the entries before resClear runs, which may rewrite those entries.
    clear.clearControl = kClearWhole | kClearValuesGiven;
    if (depth) {
        uint32_t word = 0;
        std::memcpy(&word, depth->clearValue, 4);
        clear.clearControl |= kClearDepth;
        // For depth kind 2 only the low half counts: 0xABCD1234 is cleared as 0x1234.
        clear.depthBits = DepthKind(r) == 2 ? word & 0xFFFF : word;
    }
    if (stencil) {
        clear.clearControl |= kClearStencil;
        clear.stencilBits = stencil->clearValue[0];
    }
    resClear(device, &clear);
    // Both stores are forgotten even when only one held a clear. Had a flag been left, the same
    // clear could be applied again over later drawing.
    CilResource *const stores[2] = {from, planeFrom};
    for (CilResource *x : stores)
        if (x && x->subresources && n < x->subresourceCount)
            x->subresources[n].slices[0].clearFlags &= uint8_t(~(kEntryValid | kEntryExpanded));
}

// Takes up the depth companion the record holds or makes one apart, then brings the contents
// across. A failure is possible only before anything is marked.
HRESULT CreateDepth(uint32_t quality, CilResource *r, __CilDevice *device)
{
    if (!DepthCompanion(r)) {
        const HRESULT hr = CreateApartDepthCompanion(r, device);
        if (FAILED(hr))
            return hr;
    }
    // Marking precedes the loop because the clears in it must reach the companion, which counts as
    // in use only with the layout bit set.
    Mark(r, quality, &r->depthSide->tagMode);
    CilResource *plane = StencilOf(r);
    if (plane != r && plane->depthSide && DepthCompanion(plane))
        Mark(plane, quality, &plane->depthSide->tagMode);
    // Contents the companion does not hold yet: a whole fast clear stored in
    // the buffer's own entries is cleared into the companion, anything else
    // is resolved into it.
    for (uint32_t n = 0; r->subresources && n < r->subresourceCount; n++) {
        // State 2 is a whole clear and is repeated as a clear; state 3 is resolved by a pass;
        // lower states need no transfer. The own entry is forgotten in each case.
        CilSubresource &s = r->subresources[n];
        if (CompressionState(s) == 2)
            CarryWholeClear(device, r, n, r, StencilOf(r));
        else if (CompressionState(s) == 3) {
            const CilExpandRequest request = {kResExpandCompanionSlices | kResExpandResolveDepth | kResExpandDepth, r,
                                              n, nullptr};
            resDecompressDepth(device, &request, nullptr);
        }
        s.slices[0].clearFlags &= uint8_t(~(kEntryValid | kEntryExpanded));
    }
    return S_OK;
}

// Creating or dropping a companion changes what a bound texture reads, so its pixel and vertex
// bindings are queued for refresh. The words are ORed in, which keeps refreshes already waiting.
void DirtyTexture(__CilDevice *device, const CilResource *r)
{
    if (!(r->usage & kResUsageTexture))
        return;
    device->pixelDescriptorRefresh |= r->bindingWords[kResBindPixelTextures];
    device->vertexDescriptorRefresh |= r->bindingWords[kResBindVertexTextures];
}

} // namespace

// Resolves the companion's contents into the resource, unless noExpand is nonzero, then returns it
// to single-sample state and destroys a companion made apart. Errors do not stop the sequence; the
// last one is returned.
HRESULT resDropColorMultisample(CilResource *r, __CilDevice *device, uint32_t noExpand)
{
    if (!r || !device || !r->colorSide)
        return E_INVALIDARG;
    // Clearing the wish as well keeps this resource from voting for multisampling when the next
    // target set is matched.
    r->state &= ~(kStateWantsMultisample | kStateMultisampleExtra);
    device->msaaRequest = 0;
    CilResource *c = ColorCompanion(r);
    HRESULT result = S_OK;
    for (uint32_t n = 0; r->subresources && n < r->subresourceCount; n++) {
        CilSubresource &s = r->subresources[n];
        if (!noExpand && (r->state & kResStateCompressed)) {
            const uint32_t state = CompressionState(s);
            if (state >= 2) {
                // Saved words are asked for only when both bits are set: single-target mode, and
                // compression data used since its last reset.
                const bool saved = (s.stateWord & (kSubSingleTarget | kSubAuxReset)) == (kSubSingleTarget | kSubAuxReset);
                const CilExpandRequest request = {kResExpandOwnSlices | kResExpandResolveColor |
                                                      kResExpandColor | (saved ? kResExpandSavedWords : 0u),
                                                  r, n, nullptr};
                const HRESULT hr = resDecompressColor(device, &request, nullptr);
                if (FAILED(hr))
                    result = hr;
            } else if (state == 1 && (s.stateWord & kSubSingleTarget) && (s.stateWord & kSubAuxReset)) {
                // State 1 has nothing to resolve, so resetting the used compression range is
                // enough, and the bit is cleared to avoid a second reset.
                resResetAuxMemoryRange(device, r->colorSide->compressRecord, n, 0);
                s.stateWord &= ~kSubAuxReset;
            }
            // The companion's stored clear is dropped so that it cannot reappear if the companion
            // is taken up again.
            if (Capable(c, n))
                c->subresources[n].slices[0].clearFlags &= uint8_t(~(kEntryValid | kEntryExpanded));
        }
        // From here on the resource's own surface is the current one, with or without an
        // expansion.
        s.stateWord = (s.stateWord & ~kSubCompanionExpanded) | kSubMainExpanded;
    }
    // This comes after the passes, which still read from the companion, and before the destruction
    // below.
    Unmark(r, &r->colorSide->tagMode);
    // A companion made apart goes with its allocations.
    if (MadeApart(r, c)) {
        const HRESULT hr = DestroyApartCompanion(device, r, &r->colorSide->msaaCompanion);
        if (FAILED(hr))
            result = hr;
        // With the companion gone its compression ranges and mode bits have no meaning.
        // resSyncTargetMode skips a sub-resource without kSubAuxRange.
        for (uint32_t n = 0; r->subresources && n < r->subresourceCount; n++)
            r->subresources[n].stateWord &=
                ~(kSubAuxRange | kSubSingleTarget | kSubMainExpanded | kSubCompanionExpanded);
    }
    return result;
}

// Works in two stages: resolves run while the resource is still marked multisampled, and whole
// clears held for a companion made apart are repeated after it is unmarked.
HRESULT resDropDepthMultisample(CilResource *r, __CilDevice *device, uint32_t noExpand)
{
    if (!r || !device || !r->depthSide)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    // A companion made apart goes: its whole fast clears are carried into
    // the buffer by clears, not by resolves.
    CilResource *apart = MadeApart(r, r->depthSide->msaaCompanion) ? r->depthSide->msaaCompanion : nullptr;
    if (!noExpand)
        for (uint32_t n = 0; r->subresources && n < r->subresourceCount; n++) {
            const CilSubresource &s = r->subresources[n];
            // Left for the second stage, where CarryWholeClear repeats the clear on the buffer.
            if (apart && CompressionState(s) == 2)
                continue;
            // Below state 2 a resolve is needed only if the own surface is not yet marked current.
            // From state 2 up it runs regardless of that mark, and takes stencil along.
            if (CompressionState(s) < 2 && !(s.stateWord & kSubMainExpanded)) {
                const CilExpandRequest request = {kResExpandOwnSlices | kResExpandResolveDepth | kResExpandDepth, r,
                                                  n, nullptr};
                const HRESULT hr = resDecompressDepth(device, &request, nullptr);
                if (FAILED(hr))
                    result = hr;
            } else if (CompressionState(s) >= 2) {
                const CilExpandRequest request = {kResExpandOwnSlices | kResExpandResolveDepth | kResExpandDepth |
                                                      kResExpandStencil,
                                                  r, n, nullptr};
                const HRESULT hr = resDecompressDepth(device, &request, nullptr);
                if (FAILED(hr))
                    result = hr;
            }
        }
    // The layout bits go before the carried clears, so that those no longer take the buffer for a
    // multisampled one.
    Unmark(r, &r->depthSide->tagMode);
    CilResource *plane = StencilOf(r);
    if (plane != r && plane->depthSide)
        Unmark(plane, &plane->depthSide->tagMode);
    if (apart) {
        // Unlinked while the clears run, so they land in the buffer itself.
        CilResource *apartPlane = plane != r && plane->depthSide ? plane->depthSide->msaaCompanion : nullptr;
        // Only the links are taken off; the local pointers keep the companion and its plane
        // reachable as the source of the stored values.
        r->depthSide->msaaCompanion = nullptr;
        if (apartPlane)
            plane->depthSide->msaaCompanion = nullptr;
        // With noExpand set the stored clears are not carried and go with the companion.
        for (uint32_t n = 0; !noExpand && r->subresources && n < r->subresourceCount; n++)
            if (CompressionState(r->subresources[n]) == 2)
                CarryWholeClear(device, r, n, apart, apartPlane);
        // The links are put back because DestroyApartCompanion finds the companion through them.
        // With an empty link it would return success and leave the block allocated.
        r->depthSide->msaaCompanion = apart;
        if (apartPlane)
            plane->depthSide->msaaCompanion = apartPlane;
        const HRESULT hr = DestroyApartCompanion(device, r, &r->depthSide->msaaCompanion);
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

// Gives up the companion without converting contents. One carved in the record fails MadeApart and
// is not freed, as it is part of the owner's own block.
void resReleaseApartCompanion(__CilDevice *device, CilResource *r)
{
    if (!device || !r || !(r->state & kResStateMsaaCompanionApart))
        return;
    if (r->colorSide && MadeApart(r, r->colorSide->msaaCompanion))
        DestroyApartCompanion(device, r, &r->colorSide->msaaCompanion);
    else if (r->depthSide && MadeApart(r, r->depthSide->msaaCompanion))
        DestroyApartCompanion(device, r, &r->depthSide->msaaCompanion);
    // Cleared last, since MadeApart relies on this bit.
    r->state &= ~kResStateMsaaCompanionApart;
}

// Switches the compression mode of each target to match the number of targets: single-target for
// one, multi-target for several. Contents are converted before the mode bit changes.
HRESULT resSyncTargetMode(__CilDevice *device, const CilTargetSet *set)
{
    HRESULT result = S_OK;
    // The first view speaks for the set. resMatchTargetMultisample has by then brought all targets
    // to the same side.
    if (!device || !set || !set->colorCount || !set->colorViews[0] ||
        !(set->colorViews[0]->flags & kCilViewFlagMultisample))
        return S_OK;
    const uint32_t count = set->colorCount > 8 ? 8 : set->colorCount;
    for (uint32_t k = 0; k < count; k++) {
        CilView *v = set->colorViews[k];
        if (!ViewFits(v))
            continue;
        CilResource *r = v->resource;
        // Without a compression range there is no mode to keep in step.
        if (!(r->subresources[v->firstSubresource].stateWord & kSubAuxRange))
            continue;
        // The mode word follows its header in the view's prepared word list and is patched in
        // place, so the view need not be rebuilt. The bound i + 1 guarantees that the word after
        // the header exists; if no header is found, only the state and flags change.
        uint32_t *modeWord = nullptr;
        for (uint32_t i = kCilRtvListStart; i + 1 < kCilRenderTargetViewWords; i++)
            if (v->Word(i) == 0x25005805) {
                modeWord = &v->Word(i + 1);
                break;
            }
        for (uint32_t i = 0; i < SlicesOf(v); i++) {
            uint32_t n = 0;
            if (!EntryOf(r, v, i, &n))
                continue;
            CilSubresource &s = r->subresources[n];
            const uint32_t state = CompressionState(s);
            // One target becomes several. If there is nothing to convert, or the companion is
            // already current, only used compression data is reset; otherwise the contents are
            // resolved into the companion, with saved words if that data was used.
            if (count > 1 && (s.stateWord & kSubSingleTarget)) {
                if (state < 2 || (s.stateWord & kSubCompanionExpanded)) {
                    if (s.stateWord & kSubAuxReset) {
                        resResetAuxMemoryRange(device, r->colorSide->compressRecord, n, 0);
                        s.stateWord &= ~kSubAuxReset;
                    }
                } else {
                    const CilExpandRequest request = {
                        kResExpandCompanionSlices | kResExpandResolveColor |
                            ((s.stateWord & kSubAuxReset) ? kResExpandSavedWords : 0u),
                        r, n, nullptr};
                    result = resDecompressColor(device, &request, nullptr);
                }
                // The state bit and bit 3 of the mode word change together: the word's bit is set
                // for several targets and cleared for one.
                s.stateWord &= ~kSubSingleTarget;
                if (modeWord)
                    *modeWord |= 8;
                v->flags |= kCilViewFlagDepthRead;
            } else if (count == 1 && !(s.stateWord & kSubSingleTarget)) {
                // Several targets become one. Rendering moves to the resource's own surface, so
                // that is resolved first unless it is already current.
                if (state >= 2 && !(s.stateWord & kSubMainExpanded)) {
                    const CilExpandRequest request = {kResExpandOwnSlices | kResExpandResolveColor, r, n, nullptr};
                    result = resDecompressColor(device, &request, nullptr);
                }
                s.stateWord |= kSubSingleTarget;
                if (modeWord)
                    *modeWord &= ~8u;
                v->flags |= kCilViewFlagDepthRead;
            }
        }
    }
    return result;
}

// Decides once for the set whether to use companions, converts the targets that differ, falls back
// to none if a creation fails, then rebuilds the views. With no colour targets nothing is
// converted and only the depth view may be rebuilt.
void resMatchTargetMultisample(__CilDevice *device, const CilTargetSet *set)
{
    if (!device || !set)
        return;
    const uint32_t count = set->colorCount > 8 ? 8 : set->colorCount;
    CilView *dv = set->depthView && ViewFits(set->depthView) ? set->depthView : nullptr;
    CilResource *depth = dv ? dv->resource : nullptr;
    if (count) {
        bool wanted = false;
        uint32_t quality = 0;
        bool decided = false;
        // Depth has the first say unless the set keeps it as it is. A depth texture without a
        // companion rules multisampling out and one with a companion rules it in; a plain buffer
        // without one leaves the choice to the colours.
        if (!(set->flags & kTargetSetKeepDepth) && depth) {
            if (!HasDepthCompanion(depth) && (depth->usage & kResUsageTexture)) {
                decided = true;
            } else if (HasDepthCompanion(depth)) {
                wanted = true;
                quality = depth->sampleQuality;
                decided = true;
            }
        }
        // One colour target with a companion, or with the wish for one, decides for the whole set.
        // While msaaCreateFailed is set this vote is not held and wanted stays false.
        if (!decided && !device->msaaCreateFailed)
            for (uint32_t k = 0; k < count; k++) {
                const CilView *v = set->colorViews[k];
                const CilResource *r = v && ViewFits(v) ? v->resource : nullptr;
                if (!r)
                    continue;
                if (HasColorCompanion(r) || (r->state & kStateWantsMultisample))
                    wanted = true;
                // The quality comes from the first target whose companion is not merely kept. If
                // target 0 only has the wish and target 1 a companion of quality 2, the result is
                // 2; with no such target it remains 0.
                if (HasColorCompanion(r) && !(r->state & kResStateKeepsMsaaCompanion)) {
                    quality = r->sampleQuality;
                    break;
                }
            }
        bool failed = false;
        // Changing wanted in the middle of the loops makes the targets not yet handled give up
        // their companions as well. Those handled earlier are caught by the failed branch.
        auto fail = [&] {
            device->msaaCreateFailed = 1;
            failed = true;
            wanted = false;
            quality = 0;
        };
        // Acts only on a difference, so a set already in agreement costs no conversion.
        if (!(set->flags & kTargetSetKeepDepth) && depth && depth->depthSide && HasDepthCompanion(depth) != wanted) {
            if (!wanted)
                resDropDepthMultisample(depth, device, 0);
            else if (FAILED(CreateDepth(quality, depth, device)))
                fail();
            DirtyTexture(device, depth);
        }
        for (uint32_t k = 0; k < count; k++) {
            CilView *v = set->colorViews[k];
            CilResource *r = v && ViewFits(v) ? v->resource : nullptr;
            if (!r || !r->colorSide || HasColorCompanion(r) == wanted)
                continue;
            if (!wanted)
                resDropColorMultisample(r, device, 0);
            else if (FAILED(CreateColor(quality, r, device)))
                fail();
            DirtyTexture(device, r);
        }
        // Removes the companions of targets converted before the failure, so that the set does not
        // end up mixed. noExpand is 1, so no resolves run here.
        if (failed) {
            if (!(set->flags & kTargetSetKeepDepth) && depth && depth->depthSide && HasDepthCompanion(depth))
                resDropDepthMultisample(depth, device, 1);
            for (uint32_t k = 0; k < count; k++) {
                CilView *v = set->colorViews[k];
                CilResource *r = v && ViewFits(v) ? v->resource : nullptr;
                if (r && r->colorSide && HasColorCompanion(r))
                    resDropColorMultisample(r, device, 1);
            }
        }
    }
    // Views whose multisample bit no longer matches their resource.
    const CilViewRequest base = {device->clientCode, 0, nullptr};
    if (dv) {
        const bool ms = HasDepthCompanion(depth);
        // The flag is reduced to true or false before the comparison, as its bit value need not be
        // 1.
        if (bool(dv->flags & kCilViewFlagMultisample) != ms) {
            CilViewRequest request = base;
            request.view = dv;
            if (SUCCEEDED(resInitDepthStencilView(device, &request)))
                dv->flags |= kCilViewFlagFormatClass;
        }
    }
    for (uint32_t k = 0; k < count; k++) {
        CilView *v = set->colorViews[k];
        if (!v || !ViewFits(v))
            continue;
        const bool ms = HasColorCompanion(v->resource);
        if (bool(v->flags & kCilViewFlagMultisample) != ms) {
            CilViewRequest request = base;
            request.view = v;
            if (SUCCEEDED(resInitRenderTargetView(device, &request)))
                v->flags |= kCilViewFlagDepthRead;
        }
    }
    // This must follow the rebuilding, because it reads the first view's multisample flag and
    // patches the words of the views.
    resSyncTargetMode(device, set);
}

// With whole nonzero the full record is reset and n is ignored; otherwise only the range of
// sub-resource n. Arguments are checked before anything is reserved in the command buffer.
HRESULT resResetAuxMemoryRange(__CilDevice *device, CilSideAllocRecord *aux, uint32_t n, uint32_t whole)
{
    if (!device || !aux || !aux->record.handle)
        return E_INVALIDARG;
    uint32_t address = aux->record.gpuAddress, size = aux->record.size, offset = 0;
    if (!whole) {
        const CilResource *owner = aux->record.owner;
        if (!aux->ranges || !owner || n >= owner->subresourceCount)
            return E_INVALIDARG;
        offset = aux->ranges[n].offset;
        size = aux->ranges[n].size;
        // The sum is taken in 64 bits: offset 0xFFFFFF00 with size 0x200 would wrap to 0x100 and
        // pass a 32-bit test.
        if (uint64_t(offset) + size > aux->record.size)
            return E_INVALIDARG;
        address += offset;
    }
    uint32_t *at = nullptr;
    // This is the room reserved, not the amount written; the commit passes the real length, at
    // minus start.
    const uint32_t dwords = 167 + kCilBatchStartDwords;
    if (FAILED(Reserve(device, dwords, &at)))
        return E_FAIL;
    // Taken before the optional batch start, so those words are counted in the commit.
    uint32_t *start = at;
    if (device->options.QxGDW_FlushPipePerDraw)
        cilWriteBatchStart(device, &at);
    Reg(&at, 0x24000000, PassModeWord(device));
    Put(&at, 0x2400591C);
    // The compression data's address, in 32-byte units.
    AddAllocationListEntry(kCompressionReference, device->cm, at,
                           reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(aux->record.handle)), 0, 1,
                           offset, 0);
    // The entry above was recorded for this position, so no word may be put between the two.
    // Address 0x1000 is written as 0x80.
    Put(&at, address >> 5);
    // The size goes in units of 8 bytes, limited to 18 bits: 0x1000 bytes become 0x200.
    Reg(&at, 0x24005920, (size >> 3) & 0x3FFFF);
    PutAuxResetWords(device, &at);
    engEmitPassState(1, device, &at);
    cmCommit(device->cm, 0, uint32_t(at - start));
    resFinishPass(device);
    return S_OK;
}

// Creation's reset of a new multisampled target's compression data.
void resResetAuxMemory(__CilDevice *device, CilResource *r)
{
    // The index is not used for a whole reset, and a resource without compression data is passed
    // over.
    if (r && r->colorSide && r->colorSide->compressRecord)
        resResetAuxMemoryRange(device, r->colorSide->compressRecord, 0, 1);
}

// Creation's initial clear of a new depth buffer: each level from 0 on that
// is marked, over all its array slices, to depth 1.0.
void resInitialDepthClear(__CilDevice *device, CilResource *r)
{
    if (!device || !r || !(r->usage & kResUsageDepth) || !r->subresources ||
        device->clientCode == kCilClientOther || device->clientCode == kCilClientD3D9Internal)
        return;
    // The marks are read from the companion when it is in use, since that is the surface the clear
    // will reach.
    const CilResource *holder = DepthCompanion(r) && HasDepthCompanion(r) ? DepthCompanion(r) : r;
    const uint32_t mips = Mips(r);
    // For array slice 0 the level number is also the sub-resource index. The first level without a
    // mark ends the loop, so marked levels after a gap are not cleared.
    for (uint32_t level = 0; level < mips && level < r->subresourceCount; level++) {
        if (!holder->subresources || level >= holder->subresourceCount ||
            !(holder->subresources[level].stateWord & kSubStateInitialClear))
            break;
        const uint32_t slices = r->kind == kResKindVolume ? 1 : (r->arraySize ? r->arraySize : 1);
        CilView view = {};
        if (!DepthViewOf(device, r, level, slices, &view))
            return;
        CilClearArgs clear = {};
        clear.depthView = &view;
        // kClearValuesGiven is absent here, unlike in CarryWholeClear, so the depth is supplied as
        // a float and not as raw bits.
        clear.clearControl = kClearDepth | kClearWhole | kClearInitial;
        clear.depthValue = 1.0f;
        resClear(device, &clear);
    }
}
