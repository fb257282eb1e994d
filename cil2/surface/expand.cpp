// Compression state and fast-clear expansion: which sub-resources hold
// fast-cleared or unresolved samples, and the short internal 3D passes that
// write the stored clear values into the pixels (colour, depth, stencil)
// and resolve multisample companions, before the CPU, a copy or a view that
// cannot honour the fast-clear state reads them.
//
// Every pass counts the dwords it may write and checks, when it is done,
// that it stayed inside them.
#include <windows.h>

#include "cm/cm.h"
#include "pass/pass.h"
#include "surface/surface_private.h"
#include "view/view.h"

namespace
{

// Sub-resource state words of the expansion.
enum : uint32_t {
    kSubCompressible = 0x8,
    kSubClearRelated = 0x10,
    kSubSamplesResolved = 0x20,   // the multisample samples are resolved into the resource
    kSubCompanionResolved = 0x40, // the companion's samples are resolved
    kSubHizValid = 1u << 21,      // of the hierarchical depth buffer
};
// Slice clearFlags.
enum : uint8_t {
    kSliceFastCleared = 0x1,
    kSliceWritten = 0x2,
};

constexpr uint32_t kPassModeRegister = 0x24000000;

// A slice is pending while its clear value exists only as state, with the fast-cleared bit set and
// the written bit not. A pass sets the written bit and leaves fast-cleared in place, so a second
// request for the same slice finds nothing to do. The forget option drops both bits.
bool Pending(const CilSliceEntry &slice)
{
    return (slice.clearFlags & kSliceFastCleared) && !(slice.clearFlags & kSliceWritten);
}

uint32_t SliceCount(const CilResource &r, const CilSubresource &s)
{
    // Array layers are separate sub-resources, so just a volume has more than one slice here. A
    // volume with depth 0 counts as 1, which keeps slices[0] in every loop over the result.
    return r.kind == kResKindVolume && s.depth ? s.depth : 1;
}

// The companion's sub-resource n, when it has one.
CilSubresource *CompanionSub(CilResource *companion, uint32_t n)
{
    // Null covers no companion, no sub-resource array and n past the end. The depth code also
    // calls this with the resource itself or its stencil plane, as a bounds-checked lookup.
    return companion && companion->subresources && n < companion->subresourceCount ? &companion->subresources[n]
                                                                                   : nullptr;
}

uint32_t PassMode(const __CilDevice *device)
{
    return device->clientCode == kCilClientD3D9 || device->clientCode == kCilClientOpenGL ? 52 : 53;
}

// Writes through a bare pointer without a limit check. The caller must have sized the space for
// everything that goes through it; PassSpace::End compares the total afterwards.
struct PassWriter {
    uint32_t *at;
    void Reg(uint32_t header, uint32_t value)
    {
        *at++ = header;
        *at++ = value;
    }
    // A saved register write of the device (header, value, mask), when the
    // front end keeps one.
    void Saved(const uint32_t *words, uint32_t count)
    {
        // A zero first word means nothing was saved, and no dword is written. The size functions
        // count these words regardless, so skipping them just leaves room unused.
        if (!words[0])
            return;
        for (uint32_t i = 0; i < count; i++)
            *at++ = words[i];
    }
};

// The space of a pass: reserved here, or the caller's.
struct PassSpace {
    // With a cursor, the caller owns the reservation and the commit, and the pass just moves the
    // cursor on. Without one, Begin takes space from the command manager and End commits it. Begin
    // and End must enclose all writes of a pass.
    __CilDevice *device;
    uint32_t **cursor;
    uint32_t *start = nullptr;
    uint32_t reserved = 0;

    HRESULT Begin(uint32_t dwords, uint32_t **at)
    {
        // Kept for a caller's cursor too, although nothing is reserved then, so End can still
        // compare the pass with the size its formula promised.
        reserved = dwords;
        if (cursor) {
            start = *at = *cursor;
            return S_OK;
        }
        __CmSpaceRequest space = {};
        space.count = dwords;
        space.writePointer = at;
        if (FAILED(cmGetSpace(device->cm, &space)) || !*at)
            return E_FAIL;
        start = *at;
        return S_OK;
    }
    // The pass stayed inside its space; commits its own.
    void End(uint32_t *at)
    {
        const uint32_t written = uint32_t(at - start);
        // This runs after the words are in the buffer and only reports. The commit or cursor move
        // that follows uses the count actually written, not the reserved one.
        if (written > reserved)
            OutputDebugStringA("QxCil: an expansion pass wrote past its reservation\n");
        if (cursor)
            *cursor = at;
        else
            cmCommit(device->cm, 0, written);
    }
};

// A fresh batch gets its start block first when the option asks for it.
bool FreshBatch(__CilDevice *device)
{
    // A write pointer still at the buffer start means the current batch holds no commands. The
    // answer describes the batch as it is now, so it has to be taken before the pass writes
    // anything.
    const __CmContext *context = cmCurrentContext(device->cm);
    return context && context->writePointer == context->bufferStart;
}

// References of a pass: the resource and up to one companion may each
// need a slot, with its synchronisation and releases.
constexpr uint32_t kPassReferenceDwords = 2 * kResReferenceDwords + 1;

} // namespace

// Gives the larger of a formula and a sum of the parts, so the result covers both. For 6 slices,
// compressible 1 and savedWords 1 the formula gives 368 + 4 * 6 * 15 + 3 = 731. A caller that
// passes a cursor to resDecompressColor needs at least this much room, plus the sync and tag fill
// when the resource has tags and no rectangle is given.
uint32_t resDecompressColorDwords(uint32_t slices, uint32_t compressible, uint32_t savedWords)
{
    const uint32_t part = 368 + 4 * slices * (14 + compressible) + 3 * savedWords;
    // Follows the order of emission in resDecompressColor: references, 2 for the mode register,
    // target state, 3 for the window in its longer rectangle form, the work per slice, then flush
    // and pass state. The depth test is counted for each slice though it is emitted only when the
    // work changes. A new emission there needs a term here.
    const uint32_t bound = kPassReferenceDwords + 2 + kEngPassTargetStateDwords + 3 +
                           slices * (kEngPassColorTargetDwords + kEngPassDepthTestDwords + 3 * savedWords) +
                           kEngCacheFlushDwords + kEngPassStateDwords;
    return part > bound ? part : bound;
}

// Each resolve adds 692 dwords to both figures, because cilEmit3DBlt writes through the same
// pointer as the expansion. The formula gives 324, 1016 or 1708 dwords for 0, 1 or 2 resolves.
uint32_t resDecompressDepthDwords(uint32_t resolves)
{
    const uint32_t part = 324 + 692 * resolves;
    const uint32_t bound = kPassReferenceDwords + 2 + 6 + 16 + 8 + 8 + 4 + 6 + kEngDepthTargetsDwords + 8 +
                           kEngCacheFlushDwords + kEngPassStateDwords + 692 * resolves;
    return part > bound ? part : bound;
}

// Called after a pass that committed its own space. Passes written through a caller's cursor skip
// it, since their commands are not committed yet and a flush would come too early.
void resFinishPass(__CilDevice *device)
{
    const CilRegOptions &o = device->options;
    if (o.QxGDW_KickOffPerDraw) {
        cmFlushAll(device->cm);
        if (cilSimulatorMode && cilModelFlush && device->clientCode != kCilClientOpenGL)
            cilModelFlush(1);
    }
    if (o.QxGDW_WaitChipIdlePerDraw)
        cilFlushAllGpus(device);
}

// Sets the state for one mip level across count array layers, in the resource and its multisample
// companion. The companion must follow because the samples live there. The level may also be the
// full index of a sub-resource in a later layer, as resMarkTargetsWritten passes it, since the
// steps from there are still whole layers.
void resSetCompressionState(CilResource *r, uint32_t level, uint32_t count, uint32_t state)
{
    if (!r || !r->subresources)
        return;
    // A mip count of 0 is taken as 1; otherwise the stride would be 0 and every layer would hit
    // the same sub-resource.
    const uint32_t levels = r->mipCount ? r->mipCount : 1;
    if (r->kind == kResKindVolume)
        count = 1;
    auto set = [&](CilResource *x) {
        if (!x || !x->subresources)
            return;
        for (uint32_t j = 0; j < count; j++) {
            // Layers lie levels apart: with 4 mips, level 1 and 3 layers this visits 1, 5 and 9. A
            // range running past the end is cut off, not rejected.
            const uint32_t i = j * levels + level;
            if (i >= x->subresourceCount)
                break;
            uint32_t &word = x->subresources[i].stateWord;
            word = (word & ~kSubStateCompressionMask) | (state << kSubStateCompressionShift & kSubStateCompressionMask);
        }
        // This bit is the gate resDecompress tests first. States 0 and 1 leave it as it is,
        // because other sub-resources may still be compressed.
        if (state > 1)
            x->state |= kResStateCompressed;
    };
    set(r);
    if ((r->usage & kResUsageDepth) && r->depthSide && r->depthSide->msaaCompanion)
        set(r->depthSide->msaaCompanion);
    if ((r->usage & kResUsageRenderTarget) && r->colorSide)
        set(r->colorSide->msaaCompanion);
}

void resMarkTargetsWritten(__CilDevice *device)
{
    if (!device)
        return;
    // Bit t of the mask stands for target t. State 3 is above 1, so it also raises the gate bit
    // that makes a later resDecompress look at the resource.
    for (uint32_t t = 0; t < 4; t++) {
        if (!(device->multisampledTargets >> t & 1))
            continue;
        const auto *view = static_cast<const CilView *>(device->targetViews[t]);
        if (view && view->resource)
            resSetCompressionState(view->resource, view->firstSubresource, view->slices ? view->slices : 1, 3);
    }
}

// Gives the clear mode that resDecompressColor hands to the depth test. Outside chip 14 with the
// packing option the mode is 0 and no slice is touched; a resource with compression bits in its
// layout gets 1, also without touching slices.
uint32_t resSyncClearModeC14(__CilDevice *device, CilResource *r, uint32_t n, uint32_t **cursor)
{
    if (cilDeviceChipCode(device) != kCilChip14 || !device->options.QxGDW_XRGBPacking)
        return 0;
    if (r->layout & kResLayoutCompressionMask)
        return 1;
    if (!r->subresources || n >= r->subresourceCount)
        return 0;
    CilResource *companion = r->colorSide ? r->colorSide->msaaCompanion : nullptr;
    CilSubresource &s = r->subresources[n];
    CilSubresource *c = CompanionSub(companion, n);
    const uint32_t slices = SliceCount(*r, s);
    bool anyMode = false, modeOne = false;
    auto look = [&](const CilSliceEntry &slice) {
        // clearMode holds the mode plus one, so 0 means that none was recorded and the slice has
        // no say. A stored 1 is mode 0 and a stored 2 is mode 1.
        if ((slice.clearFlags & kSliceFastCleared) && slice.clearMode) {
            anyMode = true;
            modeOne |= ((slice.clearMode - 1) & 1) != 0;
        }
    };
    for (uint32_t j = 0; j < slices; j++) {
        look(s.slices[j]);
        if (c)
            look(c->slices[j]);
    }
    const uint32_t mode = !anyMode ? (device->fastClearMode ? 1u : 0u) : (device->fastClearMode && !modeOne ? 1u : 0u);
    if (mode == 1 && modeOne) {
        CilExpandRequest own = {kResExpandOwnSlices | kResExpandColor, r, n, nullptr};
        resDecompressColor(device, &own, cursor);
        if (c) {
            CilExpandRequest other = {kResExpandCompanionSlices | kResExpandColor, r, n, nullptr};
            resDecompressColor(device, &other, cursor);
        }
    }
    // Leaves all fast-cleared slices of the resource and its companion with one recorded mode,
    // since a pass takes a single mode for all its slices. Slices that are not fast-cleared keep
    // their old value.
    for (uint32_t j = 0; j < slices; j++) {
        if (s.slices[j].clearFlags & kSliceFastCleared)
            s.slices[j].clearMode = uint8_t(mode + 1);
        if (c && (c->slices[j].clearFlags & kSliceFastCleared))
            c->slices[j].clearMode = uint8_t(mode + 1);
    }
    return mode;
}

// Works out from the state what a sub-resource needs, then passes one request to the colour or
// depth routine. It gives no cursor, so they reserve and commit by themselves. A resource whose
// compressed bit is clear costs no more than the test of that bit.
HRESULT resDecompress(CilResource *r, __CilDevice *device, uint32_t n, uint32_t forget)
{
    if (!r || !device)
        return E_INVALIDARG;
    if (!(r->state & kResStateCompressed))
        return S_OK;
    if (!r->subresources || n >= r->subresourceCount)
        return E_INVALIDARG;
    const CilSubresource &s = r->subresources[n];
    uint32_t flags = kResExpandOwnSlices;
    if (r->kind != kResKindVolume) {
        const bool pending = Pending(s.slices[0]);
        if (r->colorSide && pending)
            flags = kResExpandOwnSlices | kResExpandColor;
        if ((r->usage & kResUsageDepth) && pending)
            flags |= kResExpandDepth;
        if (r->depthSide && (r->layout & kResLayoutExpandStencil)) {
            // A resource without depth usage is taken as the stencil plane itself; one with depth
            // keeps its stencil in a companion resource, which has its own pending state.
            CilResource *plane = !(r->usage & kResUsageDepth) ? r : r->depthSide->stencilCompanion;
            if (CilSubresource *p = CompanionSub(plane, n); p && Pending(p->slices[0]))
                flags |= kResExpandStencil;
        }
        const bool multisampled = (r->colorSide && r->colorSide->msaaCompanion) ||
                                  (r->depthSide && r->depthSide->msaaCompanion);
        // A colour resource asks for the colour resolve alone, any other multisampled one for
        // depth and stencil together. The resolved bit keeps samples from being resolved again.
        if (multisampled && !(s.stateWord & kSubSamplesResolved))
            flags |= r->colorSide ? kResExpandResolveColor : kResExpandResolveDepth | kResExpandResolveStencil;
    } else if (r->colorSide && (s.stateWord & kSubStateFastClear)) {
        flags = kResExpandOwnSlices | kResExpandColor;
    }
    if (forget)
        flags |= kResExpandForget;
    if (!(flags & 0x3F) && !forget)
        return S_OK;
    CilExpandRequest request = {flags, r, n, nullptr};
    if (r->usage & kResUsageRenderTarget)
        return resDecompressColor(device, &request, nullptr);
    if (r->usage & (kResUsageDepth | kResUsageStencil))
        return resDecompressDepth(device, &request, nullptr);
    return S_OK;
}

// Walks the slices, updates their flags and emits a pass for those with work. Space, references
// and common state are set up at the first such slice, so a request that finds no work writes
// nothing and returns S_OK.
HRESULT resDecompressColor(__CilDevice *device, const CilExpandRequest *request, uint32_t **cursor)
{
    if (!device || !device->cm || !request || !request->resource)
        return E_INVALIDARG;
    CilResource *r = request->resource;
    const uint32_t n = request->subresource;
    if (!r->subresources || n >= r->subresourceCount || !r->colorSide)
        return E_INVALIDARG;
    const uint32_t flags = request->expandFlags;
    const uint32_t mode = resSyncClearModeC14(device, r, n, cursor);

    CilColorSide *color = r->colorSide;
    CilResource *companion = color->msaaCompanion;
    CilSubresource &s = r->subresources[n];
    CilSubresource *c = CompanionSub(companion, n);
    const uint32_t slices = SliceCount(*r, s);
    const uint32_t compressible = (s.stateWord & kSubCompressible) ? 1 : 0;
    const bool saved = flags & kResExpandSavedWords;
    const int32_t *rect = (flags & kResExpandRectangle) ? request->rect : nullptr;
    // Tags are refilled only for a whole sub-resource. A rectangle leaves pixels outside it that
    // still depend on their tags. The caller's space must include the sync and the fill.
    const bool fillTags = cursor && color->tagSize && color->tagRecord && !rect;

    PassSpace space{device, cursor};
    PassWriter w{nullptr};
    bool started = false;
    // No work mask can equal this value, so the first slice with work gets its depth test.
    uint32_t lastNeeds = ~0u;
    for (uint32_t j = 0; j < slices; j++) {
        CilSliceEntry &slice = s.slices[j];
        CilSliceEntry *other = c && j < SliceCount(*companion, *c) ? &c->slices[j] : nullptr;
        bool expand = false, resolve = false, companionExpand = false;
        if (flags & kResExpandOwnSlices) {
            // In this branch each kind of work needs its own request flag. The other branch takes
            // a multisampled, non-compressible sub-resource with unresolved samples: there the
            // resolve happens whatever was asked, and a pending clear is expanded along with it.
            if (!companion || compressible || (s.stateWord & kSubSamplesResolved)) {
                if ((flags & kResExpandColor) && Pending(slice)) {
                    slice.clearFlags |= kSliceWritten;
                    expand = true;
                }
                if ((flags & kResExpandResolveColor) && companion && !(s.stateWord & kSubSamplesResolved)) {
                    s.stateWord |= kSubSamplesResolved;
                    resolve = true;
                }
            } else {
                s.stateWord |= kSubSamplesResolved;
                resolve = true;
                // Has to be read before the written bit is set below; after that Pending would be
                // false and the clear value would not reach the pixels.
                expand = Pending(slice);
                if (slice.clearFlags & kSliceFastCleared)
                    slice.clearFlags |= kSliceWritten;
            }
        }
        if ((flags & kResExpandCompanionSlices) && other) {
            if ((flags & kResExpandColor) && Pending(*other)) {
                other->clearFlags |= kSliceWritten;
                companionExpand = true;
            }
            // This bit is kept in the resource's own state word, not in the companion's, so both
            // resolve states of a pair are read in one place.
            if ((flags & kResExpandResolveColor) && !(s.stateWord & kSubCompanionResolved)) {
                s.stateWord |= kSubCompanionResolved;
                resolve = true;
            }
        }
        if (saved)
            s.stateWord &= ~kSubClearRelated;

        // One bit per kind of work, so expanding both the slice and its companion gives 5. Zero
        // means the slice is skipped.
        const uint32_t needs = (expand ? 1 : 0) | (resolve ? 2 : 0) | (companionExpand ? 4 : 0);
        if (needs && !started) {
            // Sized for all slices although just some may need work, because the later ones have
            // not been examined yet and the pass cannot grow once begun.
            uint32_t dwords = resDecompressColorDwords(slices, compressible, saved ? 1 : 0);
            // Tested before Begin, while the batch is as the last commit left it. With a caller's
            // cursor the start of the batch is the caller's matter.
            const bool batchStart = !cursor && device->options.QxGDW_FlushPipePerDraw && FreshBatch(device);
            if (batchStart)
                dwords += kCilBatchStartDwords;
            if (fillTags)
                dwords += kCilFullSyncDwords +
                          uint32_t(resFillBufferRangeDwords(uint64_t(color->tagRecord->ranges[n].size) * slices));
            if (FAILED(space.Begin(dwords, &w.at)))
                return E_FAIL;
            if (batchStart)
                cilWriteBatchStart(device, &w.at);
            resAddBindRef(r, 1);
            if (fillTags) {
                // resFillBufferRange emits no synchronisation when it is given a cursor, so it is
                // written here, ahead of the fill.
                engEmitFullSync(device, 0, &w.at);
                resFillBufferRange(device, color->tagRecord, 0, slices, 0, 0, &w.at, n, 0);
            }
            const CilReferenceAllRequest references = {device, n, 0, &w.at};
            resReferenceAllAllocations(&references, r, device);
            w.Reg(kPassModeRegister, PassMode(device));
            CilPassTargetState target = {companion ? 1u : 0u, color->tagMode, &w.at};
            engEmitPassTargetState(&target, device);
            // The rectangle is left, top, right, bottom, sent as origin and size with y in the
            // high half and 13 bits per field. {16, 8, 80, 40} becomes 0x00080010 and 0x00200040.
            if (rect) {
                *w.at++ = 0x24011404;
                *w.at++ = uint32_t(rect[1] & 0x1FFF) << 16 | uint32_t(rect[0] & 0x1FFF);
                *w.at++ = uint32_t((rect[3] - rect[1]) & 0x1FFF) << 16 | uint32_t((rect[2] - rect[0]) & 0x1FFF);
            } else {
                w.Reg(0x24001408, (s.height & 0x1FFF) << 16 | (s.width & 0x1FFF));
            }
            started = true;
        }
        if (needs) {
            const CilPassTargetRequest target = {r, n, j, companion, n};
            engEmitPassColorTarget(device, &target, &w.at);
            // The colour target changes with each slice, but the test depends only on the kind of
            // work. A run of slices with equal needs therefore shares one emission, even across
            // skipped slices.
            if (needs != lastNeeds)
                engEmitPassDepthTest(0, 0, device, mode, resolve, expand, companionExpand, compressible, &w.at);
            lastNeeds = needs;
            if (saved)
                w.Saved(device->passSaved.sliceWrite, 3);
        }
        // Applies to every slice, expanded in this call or not, and also when no pass was started.
        // Bindings carry the fast-clear state, so they are marked for renewal.
        if (flags & kResExpandForget) {
            slice.clearFlags &= uint8_t(~(kSliceFastCleared | kSliceWritten));
            if (other)
                other->clearFlags &= uint8_t(~(kSliceFastCleared | kSliceWritten));
            resMarkBindingsDirty(r, n, device);
        }
        // Only part of the slice was filled. Without the written bit it stays pending, and a later
        // full expansion still covers the rest.
        if (rect)
            slice.clearFlags &= uint8_t(~kSliceWritten);
    }
    if (!started)
        return S_OK;
    engEmitCacheFlushMask(device, 12, &w.at);
    engEmitPassState(1, device, &w.at);
    space.End(w.at);
    // Balances the +1 taken when the pass started; the return above for an unstarted pass skips
    // both.
    resAddBindRef(r, -1);
    if (!cursor)
        resFinishPass(device);
    return S_OK;
}

// Handles depth and stencil in one reservation: first a single pass that expands whichever parts
// are pending, then a resolve per part. Only slice 0 is examined, as these resources have one
// slice per sub-resource.
HRESULT resDecompressDepth(__CilDevice *device, const CilExpandRequest *request, uint32_t **cursor)
{
    if (!device || !device->cm || !request || !request->resource)
        return E_INVALIDARG;
    CilResource *r = request->resource;
    const uint32_t n = request->subresource;
    if (!r->subresources || n >= r->subresourceCount)
        return E_INVALIDARG;
    uint32_t flags = request->expandFlags;
    const bool chip14 = cilDeviceChipCode(device) == kCilChip14;

    // The depth part and the stencil part; a multisampled part is read in
    // its companion.
    CilResource *depth = (r->usage & kResUsageDepth) ? r : nullptr;
    CilResource *stencil = !(r->usage & kResUsageDepth) && (r->usage & kResUsageStencil) ? r
                           : r->depthSide                                               ? r->depthSide->stencilCompanion
                                                                                        : nullptr;
    CilResource *depthCompanion = depth && depth->depthSide ? depth->depthSide->msaaCompanion : nullptr;
    CilResource *stencilCompanion = stencil && stencil->depthSide ? stencil->depthSide->msaaCompanion : nullptr;
    // n was checked against r alone. The lookup gives null when the plane or companion has fewer
    // sub-resources, and that part is then not expanded.
    CilSubresource *ds = depth ? CompanionSub(depthCompanion ? depthCompanion : depth, n) : nullptr;
    CilSubresource *ss = stencil ? CompanionSub(stencilCompanion ? stencilCompanion : stencil, n) : nullptr;

    uint32_t mask = 0, resolves = 0;
    bool expandDepth = false, expandStencil = false, resolveDepth = false, resolveStencil = false;
    if (ds && (flags & kResExpandDepth) && Pending(ds->slices[0])) {
        ds->slices[0].clearFlags |= kSliceWritten;
        mask = 10;
        expandDepth = true;
    }
    if (depth && depthCompanion && (flags & kResExpandResolveDepth)) {
        resolveDepth = true;
        resolves++;
    }
    if (ss) {
        if ((flags & kResExpandResolveStencil) && stencilCompanion) {
            resolveStencil = true;
            resolves++;
            // A resolve reads the stencil samples, so a pending clear has to be written into them
            // first, even when the request did not ask for the expansion.
            flags |= kResExpandStencil;
        }
        if ((flags & kResExpandStencil) && Pending(ss->slices[0])) {
            ss->slices[0].clearFlags |= kSliceWritten;
            mask += 8;
            expandStencil = true;
        }
    }

    HRESULT result = S_OK;
    if (expandDepth || expandStencil || resolves) {
        PassSpace space{device, cursor};
        PassWriter w{nullptr};
        if (FAILED(space.Begin(resDecompressDepthDwords(resolves), &w.at)))
            return E_FAIL;
        resAddBindRef(r, 1);
        // A request with resolves alone skips this pass and goes straight to the copies. When both
        // are present, the expansion comes first in the stream so that the resolves read real
        // values.
        if (expandDepth || expandStencil) {
            const CilReferenceAllRequest references = {device, n, 0, &w.at};
            resReferenceAllAllocations(&references, r, device);
            const CilSubresource &sub = r->subresources[n];
            w.Reg(kPassModeRegister, PassMode(device));
            w.Reg(0x24001400, device->passSaved.window[0]);
            w.Reg(0x24001404, device->passSaved.window[1]);
            w.Reg(0x24001408, (sub.height & 0x1FFF) << 16 | (sub.width & 0x1FFF));
            engEmitSyncPoint(device, &w.at);
            w.Saved(device->passSaved.depthState, 2);
            w.Reg(0x24001814, 0);
            // The depth bit ends at bit 4 and the stencil bit at bit 19: depth alone gives 0x1E,
            // stencil alone 0x8000E, both 0x8001E. Chip 14 adds bit 23, making the last 0x88001E.
            w.Reg(0x24001800, (((expandStencil ? 1u : 0u) << 15 | (expandDepth ? 1u : 0u)) << 4 | 0xE) |
                                  (chip14 ? 1u << 23 : 0));
            w.Reg(0x24001804, 0xFFFF);
            // The stencil clear value is sent whenever depth is expanded, with 0 if there is no
            // stencil part. It lands from bit 8 up: 0x80 gives 0xB8020, or 0xB8021 on chip 14. The
            // stencil-only form is a constant without it.
            const uint32_t clearByte = ss ? ss->slices[0].clearValue[0] : 0;
            w.Reg(0x24001C10, expandDepth ? (clearByte << 8 | 0xB0020 | (chip14 ? 1u : 0u))
                                          : (0x4001A | (chip14 ? 5u : 4u)));
            w.Reg(0x24001C00, 1024);
            w.Reg(0x24001C04, 0);
            engEmitDepthPassTargets(r, device, n, &w.at);
            w.Saved(device->passSaved.depthState + 2, 2);
            w.Reg(0x2400586C, device->passSaved.restoreValue);
            engEmitCacheFlushMask(device, mask, &w.at);
            engEmitPassState(1, device, &w.at);
        }
        // Resolves between the companion and the resource, in the direction
        // the request works on.
        const bool intoResource = flags & kResExpandOwnSlices;
        auto resolve = [&](CilResource *part, CilResource *companion, uint32_t format) {
            const CilResolveBlt blt = {intoResource ? companion : part, intoResource ? part : companion, n, 0,
                                       format};
            // A failed resolve is remembered but does not stop the rest: the other part is still
            // tried, the space is still closed, and the failure is returned at the end.
            const HRESULT hr = cilEmit3DBlt(device, &blt, &w.at);
            if (FAILED(hr))
                result = hr;
        };
        if (resolveDepth) {
            const uint32_t kind = (r->layout & kResLayoutDepthKindMask) >> kResLayoutDepthKindShift;
            resolve(depth, depthCompanion, kind == 2 ? 55 : kind == 4 || kind == 5 ? 45 : 40);
            // The resource's depth has just been overwritten from the companion, so its own
            // fast-clear bits and the hierarchical depth no longer describe it. The hierarchical
            // buffer is looked up in the companion's depth side, or in the resource's own when the
            // companion has none.
            if (intoResource) {
                CilDepthSide *holder = depthCompanion->depthSide ? depthCompanion->depthSide : depth->depthSide;
                if (CilSubresource *h = holder ? CompanionSub(holder->hizCompanion, n) : nullptr)
                    h->stateWord &= ~kSubHizValid;
                r->subresources[n].slices[0].clearFlags &= uint8_t(~(kSliceFastCleared | kSliceWritten));
                resMarkBindingsDirty(r, n, device);
            }
        }
        if (resolveStencil)
            resolve(stencil, stencilCompanion, 62);
        space.End(w.at);
        resAddBindRef(r, -1);
        if (!cursor)
            resFinishPass(device);
    }
    // Unlike the colour routine, this drops the state only of parts expanded in this call. A part
    // that was pending but not requested keeps its flags and can still be expanded later.
    if (flags & kResExpandForget) {
        if (expandDepth)
            ds->slices[0].clearFlags &= uint8_t(~(kSliceFastCleared | kSliceWritten));
        if (expandStencil)
            ss->slices[0].clearFlags &= uint8_t(~(kSliceFastCleared | kSliceWritten));
        if (expandDepth || expandStencil)
            resMarkBindingsDirty(r, n, device);
    }
    return result;
}
