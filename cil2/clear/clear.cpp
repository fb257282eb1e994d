// The clear entry: per target, a fast clear recorded in the slice entries or
// a drawn clear; the values in the targets' encodings, the compression
// states, the binding references the clear holds, and the path that does
// the work (CPU, the tag memory or the 3D engine).
#include <cmath>
#include <cstring>

#include "clear/clear_private.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "surface/surface.h"

using namespace cleardetail;

namespace
{

// Compression state of every slice a view covers.
void SetViewState(const CilView *v, CilResource *r, uint32_t state)
{
    if (!v || !r)
        return;
    // The modulo turns the view's first sub-resource into its mip level. With 4 mips, sub-resource
    // 6 is mip 2.
    resSetCompressionState(r, v->firstSubresource % Mips(r), SlicesOf(v), state);
}

// The hierarchical depth buffer of a depth view's resource.
CilResource *HizOf(const CilView *v)
{
    CilResource *d = v->resource;
    CilResource *c = DepthCompanion(d);
    // A multisample view draws to the companion, so the companion's hierarchical buffer is the one
    // that counts. Without a companion the resource's own is taken.
    const CilResource *holder = (v->flags & kCilViewFlagMultisample) && c ? c : d;
    return holder && holder->depthSide ? holder->depthSide->hizCompanion : nullptr;
}

// The command space the references of the clear may take: every allocation
// of a target and of its companions may need a slot.
constexpr uint32_t kReferenceDwordsPerTarget = 4 * kResReferenceDwords + 1;

} // namespace

uint32_t resEncodeDepth(float depth, uint32_t kind, uint32_t previous)
{
    float d = depth;
    // The clamp comes before the choice of kind, so the float kinds are limited to [0, 1] as well.
    if (!std::isnan(d))
        d = d < 0.0f ? 0.0f : d > 1.0f ? 1.0f : d;
    uint32_t n = 0;
    if (kind == 2)
        n = 16;
    else if (kind == 4 || kind == 5)
        n = 24;
    else if (kind == 8 || kind == 9) {
        uint32_t bits;
        std::memcpy(&bits, &d, 4);
        // Float kinds leave here, before the NaN test below, which is why a NaN keeps its bits.
        return bits;
    } else
        return previous;
    // The fixed-point forms have no NaN: it clears to 0.
    if (std::isnan(d))
        return 0;
    // 48-bit fixed point: d x (2^n - 1) rounded to nearest.
    const uint64_t f = uint64_t(std::floor(double(d) * 281474976710656.0));
    // Subtracting d x 2^(48-n) from d x 2^48 leaves d x (2^n - 1) with 48-n fraction bits, so no
    // separate multiplication by 2^n - 1 is needed.
    const uint64_t a = uint64_t(std::floor(std::ldexp(double(d), int(48 - n))));
    // The added bit is one half in this fixed point, which makes the shift round to nearest. With
    // n = 16, d = 0.5 gives (2^47 + 2^31 - 2^31) >> 32 = 32768, and d = 1 gives (2^48 + 2^31 -
    // 2^32) >> 32 = 65535.
    const uint64_t v = (f + (uint64_t(1) << (47 - n)) - a) >> (48 - n);
    const uint64_t top = (uint64_t(1) << n) - 1;
    return uint32_t(v > top ? top : v);
}

void resReplicateClearValue(const uint8_t value[16], uint32_t bits, uint32_t out[4])
{
    uint32_t w[4];
    // All 16 bytes are read whatever 'bits' says, so the caller's array must be full size even for
    // an 8-bit value.
    std::memcpy(w, value, 16);
    switch (bits) {
    case 8:
        // Multiplying copies the low part into every position: 0xAB becomes 0xABABABAB here, and
        // 0x1234 becomes 0x12341234 in the 16-bit case.
        out[0] = out[1] = out[2] = out[3] = value[0] * 0x01010101u;
        break;
    case 16:
        out[0] = out[1] = out[2] = out[3] = (w[0] & 0xFFFF) * 0x10001u;
        break;
    case 24:
    case 32:
        // A 24-bit value shares this case, so its fourth byte is passed on as given and not masked
        // off.
        out[0] = out[1] = out[2] = out[3] = w[0];
        break;
    case 64:
        out[0] = out[2] = w[0];
        out[1] = out[3] = w[1];
        break;
    case 96:
    case 128:
        std::memcpy(out, w, 16);
        break;
    default:
        break;
    }
}

uint32_t resCanClearPartialByTags(const CilClearArgs *args, const __CilDevice *device)
{
    if (!args || !device || device->fastClearDisable)
        return 0;
    const uint32_t c = args->clearControl;
    // Only a pure partial colour clear qualifies. A whole clear is refused too, as it can be
    // recorded in the slice entries instead.
    if (!(c & kClearColor) || (c & (kClearDepth | kClearStencil | kClearFill | kClearWhole)))
        return 0;
    // Only slot 0 is looked at. The caller has to make sure that no other colour slot is in use.
    const CilView *v = args->colorViews[0];
    if (!v || !v->resource || (v->flags & kCilViewFlagMultisample))
        return 0;
    const CilResource *r = v->resource;
    if (r->kind != kResKind2D || r->arraySize != 1 || !r->subresources || !r->subresourceCount)
        return 0;
    const CilSubresource &s = r->subresources[0];
    // A surface one tile wide, or one whose slice takes four tiles or less, is left to the drawn
    // path.
    return (s.stateWord & kSubStateFastClear) && s.tilesAcross > 1 && s.slicePitch > 4 * kTileBytes ? 1 : 0;
}

HRESULT resResolvePendingClear(__CilDevice *device, const CilView *view, uint32_t part)
{
    // A missing device or view counts as nothing to do and gives S_OK. Only a view that is present
    // but outside its resource is an error.
    if (!device || !ViewFits(view))
        return device && view ? E_INVALIDARG : S_OK;
    // ViewFits treats zero slices as one, so an empty view gets this far and has to be stopped
    // here.
    if (!view->slices)
        return S_OK;
    CilResource *r = view->resource;
    if (part == 4)
        r = StencilOf(r);
    // The entries of a multisample resource are looked up in its companion, depth before colour. A
    // colour companion counts only if its sub-resource is capable of fast clears; otherwise the
    // resource's own entries are checked.
    CilResource *checked = r;
    if (r->layout & kResLayoutMultisample) {
        if (CilResource *c = DepthCompanion(r))
            checked = c;
        else if (CilResource *c2 = ColorCompanion(r); c2 && Capable(c2, view->firstSubresource))
            checked = c2;
    }
    bool found = false;
    for (uint32_t i = 0; i < view->slices && !found; i++) {
        const CilSliceEntry *e = EntryOf(checked, view, i);
        found = e && (e->clearFlags & kEntryValid);
    }
    if (!found)
        return S_OK;
    // Colour is expanded by one request for the whole view, whereas depth and stencil below take
    // one request per slice that still holds a clear.
    if (part == 1) {
        CilViewExpandRequest request = {};
        const CilResource *own = view->resource;
        const bool companionPass =
            ColorCompanion(own) && !(own->subresources[view->firstSubresource].stateWord & kSubSingleTarget);
        request.flags = kResExpandForget | kResExpandColor |
                        (companionPass ? kResExpandCompanionSlices : kResExpandOwnSlices);
        request.views[0] = const_cast<CilView *>(view);
        request.viewCount = 1;
        return resExpandColorClear(device, &request, nullptr);
    }
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < view->slices; i++) {
        uint32_t n = 0;
        const CilSliceEntry *e = EntryOf(checked, view, i, &n);
        if (!e || !(e->clearFlags & kEntryValid))
            continue;
        // The request names the view's own resource even when the entry was found in a companion
        // or a stencil plane; the flags tell depth from stencil. n is the sub-resource that
        // EntryOf worked out for this slice.
        const CilExpandRequest request = {
            kResExpandForget | (part == 2 ? kResExpandDepth : kResExpandStencil), view->resource, n, nullptr};
        const HRESULT hr = resDecompressDepth(device, &request, nullptr);
        // A failed slice does not stop the loop. The remaining slices are still expanded and the
        // failure is reported at the end.
        if (FAILED(hr))
            result = E_FAIL;
    }
    return result;
}

HRESULT resClear(__CilDevice *device, const CilClearArgs *input)
{
    if (!device || !input)
        return E_INVALIDARG;
    // Clipping, encoded values and path bits go into this copy. c refers to its clearControl, so
    // each bit set below is seen by the passes that receive &a.
    CilClearArgs a = *input;
    uint32_t &c = a.clearControl;

    // Views from the front end: every one inside its resource, or nothing
    // happens.
    for (const CilView *v : a.colorViews)
        if (v && !ViewFits(v))
            return E_INVALIDARG;
    if (a.depthView && !ViewFits(a.depthView))
        return E_INVALIDARG;

    // One view supplies the extent and slice count for all targets: the depth view if depth or
    // stencil is cleared, otherwise the first colour view in use. A depth view alone, without
    // either bit, clears nothing.
    const CilView *reference = a.depthView && (c & (kClearDepth | kClearStencil)) ? a.depthView : nullptr;
    for (uint32_t i = 0; i < 8 && !reference; i++)
        reference = a.colorViews[i];
    if (!reference)
        return S_OK;
    const CilSubresource &first = reference->resource->subresources[reference->firstSubresource];
    const int32_t width = int32_t(first.width), height = int32_t(first.height);
    a.sliceCount = reference->slices;

    if (c & kClearWhole) {
        a.left = a.top = 0, a.right = width, a.bottom = height;
    } else {
        a.left = a.left < 0 ? 0 : a.left;
        a.top = a.top < 0 ? 0 : a.top;
        a.right = a.right > width ? width : a.right;
        a.bottom = a.bottom > height ? height : a.bottom;
        // A rectangle that covers everything after clamping is promoted to a whole clear, which
        // opens the fast path. On a 100 x 80 surface, (-10, -10, 200, 90) becomes (0, 0, 100, 80)
        // and is promoted.
        if (a.left == 0 && a.top == 0 && a.right == width && a.bottom == height)
            c |= kClearWhole;
    }
    // This must stay ahead of the state changes below, so that an empty rectangle leaves every
    // target untouched. With width 100, left = 120 ends here because right is clamped to 100.
    if (a.right <= a.left || a.bottom <= a.top)
        return S_OK;

    CilResource *depth = a.depthView ? a.depthView->resource : nullptr;
    CilResource *stencil = (c & kClearStencil) && depth ? StencilOf(depth) : nullptr;
    // With these bits gone, later code may test c alone before it uses the depth view.
    if (!depth)
        c &= ~(kClearDepth | kClearStencil);
    const bool colour = c & (kClearColor | kClearFill);

    // State 1 holds only while the companions are matched below. Each target cleared here gets its
    // final state afterwards.
    if (c & kClearWhole) {
        if (c & kClearDepth)
            SetViewState(a.depthView, depth, 1);
        if (stencil)
            SetViewState(a.depthView, stencil, 1);
        if (colour)
            for (const CilView *v : a.colorViews)
                SetViewState(v, v ? v->resource : nullptr, 1);
    }

    if (!(c & (kClearFill | kClearInitial))) {
        CilTargetSet set = {};
        // The set wants its views packed from the first, so empty slots are squeezed out: views in
        // slots 0 and 3 become entries 0 and 1.
        for (CilView *v : a.colorViews)
            if (v)
                set.colorViews[set.colorCount++] = v;
        set.depthView = a.depthView;
        if (set.colorCount || set.depthView)
            resMatchTargetMultisample(device, &set);
    }

    // Final state of the cleared slices: 0 for an initial clear, 2 for a whole one, 3 for a
    // partial one.
    const uint32_t state = (c & kClearInitial) ? 0 : (c & kClearWhole) ? 2 : 3;
    const CilRegOptions &o = device->options;

    uint32_t colourViews = 0;
    for (const CilView *v : a.colorViews)
        colourViews += v ? 1 : 0;
    // The count is needed because the check reads slot 0 alone. The bit must be set before the
    // colour loop, which skips both the fast clear and the expansion when it sees it.
    if (colourViews == 1 && o.QxGDW_UseAutoClearForRtPartialClear && resCanClearPartialByTags(&a, device))
        c |= kClearByTags;

    if (colour) {
        for (uint32_t i = 0; i < 8; i++) {
            const CilView *v = a.colorViews[i];
            if (!v)
                continue;
            CilResource *r = v->resource;
            SetViewState(v, r, state);
            // A view that reinterprets the format, or any view of a buffer, takes its element size
            // from the view's format, since the value is encoded in that format.
            const uint32_t bits =
                v->format != r->format || r->kind == kResKindBuffer ? fmtBitsPerElement(v->format) : r->bitsPerElement;
            // A packed pair's value holds both of its elements.
            const uint32_t valueBits = (r->layout & kResLayoutPacked) && bits == 16 ? 32 : bits;
            if (!(c & kClearValuesGiven))
                resReplicateClearValue(a.colorValues[i], valueBits, a.replicatedValues[i]);
            if (!(c & kClearByTags) && (c & kClearColor) && Capable(r, v->firstSubresource)) {
                // A fast clear replaces the whole contents, so it needs the full surface and all
                // four channels. Any other clear keeps some old pixels or channels, so a clear
                // still pending in the entries is expanded first. Slot 2 is recorded as 0x400.
                if ((c & kClearInitial) ||
                    ((c & kClearWhole) && !device->fastClearDisable && a.writeMasks[i] == 15))
                    c |= 0x100u << i;
                else
                    resResolvePendingClear(device, v, 1);
            }
            if (v->flags & kCilViewFlagMultisample)
                resResetSliceFlags(v);
        }
        a.clearedParts |= kClearedColor;
    }

    if (c & kClearDepth) {
        if (HizOf(a.depthView) && o.QxGDW_ZL1Enable) {
            c |= kClearHiz;
            a.clearedParts |= kClearedHiz;
        }
        a.clearedParts |= kClearedDepth;
        SetViewState(a.depthView, depth, state);
        // Whether depth can be cleared fast is decided by the multisample companion when there is
        // one.
        CilResource *decided = DepthCompanion(depth) ? DepthCompanion(depth) : depth;
        if (!(c & kClearValuesGiven)) {
            if (c & kClearDepthEncoded)
                std::memcpy(&a.depthBits, &a.depthValue, 4);
            else
                a.depthBits = resEncodeDepth(a.depthValue, DepthKind(depth), a.depthBits);
        }
        if ((o.QxGDW_ZAutoClear || (c & kClearInitial)) && Capable(decided, a.depthView->firstSubresource)) {
            if ((c & kClearInitial) || ((c & kClearWhole) && !device->fastClearDisable))
                c |= kClearDepthFast;
            else
                resResolvePendingClear(device, a.depthView, 2);
        }
    }

    if (stencil) {
        if (!(c & kClearValuesGiven))
            a.stencilBits = a.stencilValue & 0xFF;
        SetViewState(a.depthView, stencil, state);
        CilResource *decided = DepthCompanion(stencil) ? DepthCompanion(stencil) : stencil;
        if (Capable(decided, a.depthView->firstSubresource)) {
            if ((c & kClearInitial) || ((c & kClearWhole) && !device->fastClearDisable))
                c |= kClearStencilFast;
            else
                resResolvePendingClear(device, a.depthView, 4);
        }
    }

    a.clearedParts |= kClearedAlways;
    // The CPU path leaves before binding references or command space are taken, so it has nothing
    // to release.
    if (o.QxGDW_UseCPUClearViews)
        return resClearCpu(device, &a);

    uint32_t targets = 0;
    for (const CilView *v : a.colorViews)
        if (v) {
            resAddBindRef(v->resource, 1);
            targets++;
        }
    if (a.depthView) {
        resAddBindRef(depth, 1);
        targets++;
    }
    // Undoes the references taken above, so every exit from here on must call it once. Bindings
    // are marked dirty only when clear work may have been done.
    auto release = [&](bool dirty) {
        for (const CilView *v : a.colorViews)
            if (v) {
                resAddBindRef(v->resource, -1);
                if (dirty)
                    resMarkBindingsDirty(v->resource, v->firstSubresource, device);
            }
        if (a.depthView) {
            resAddBindRef(depth, -1);
            if (dirty)
                resMarkBindingsDirty(depth, a.depthView->firstSubresource, device);
        }
    };

    uint32_t *at = nullptr;
    if (FAILED(Reserve(device, 234 > targets * kReferenceDwordsPerTarget ? 234 : targets * kReferenceDwordsPerTarget,
                       &at))) {
        release(false);
        return E_FAIL;
    }
    uint32_t *start = at;
    for (uint32_t i = 0; i < 8; i++) {
        const CilView *v = a.colorViews[i];
        // Only targets cleared fast or through the tags have their allocations referenced here.
        if (v && ((c & kClearByTags) || (c & (0x100u << i)))) {
            const CilReferenceAllRequest request = {device, v->firstSubresource, 0, &at};
            resReferenceAllAllocations(&request, v->resource, device);
        }
    }
    if (a.depthView) {
        const uint32_t n = a.depthView->firstSubresource;
        CilResource *dc = DepthCompanion(depth);
        // A depth target still in its initial clear state needs the references even for a drawn
        // clear. The companion's sub-resource count is checked separately, as n was validated only
        // against the depth resource.
        const bool initial = (depth->subresources[n].stateWord & kSubStateInitialClear) ||
                             (dc && dc->subresources && n < dc->subresourceCount &&
                              (dc->subresources[n].stateWord & kSubStateInitialClear));
        if ((c & (kClearDepthFast | kClearStencilFast)) || initial) {
            const CilReferenceAllRequest request = {device, n, 0, &at};
            resReferenceAllAllocations(&request, depth, device);
        }
    }
    // Commits just the words written, which may be none. It comes before the passes because they
    // reserve command space of their own.
    cmCommit(device->cm, 0, uint32_t(at - start));

    HRESULT result = S_OK;
    if (c & kClearByTags) {
        if (FAILED(resClearPartialByTags(device, &a))) {
            // The colour loop left the pending clear alone for the tag path, so it is expanded
            // now, before the clear is drawn instead. Dropping the bit tells the passes to draw.
            resResolvePendingClear(device, a.colorViews[0], 1);
            c &= ~kClearByTags;
            result = resEmitClearPasses(device, &a);
        }
    } else {
        result = resEmitClearPasses(device, &a);
    }
    // Bindings are marked dirty even after a failure, because slices already cleared stay cleared.
    release(true);
    return result;
}
