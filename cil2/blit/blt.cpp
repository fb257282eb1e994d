// The 3D-engine blit driver: one draw per destination slice, with staging
// detours for what the engine cannot sample or render, the depth/stencil
// side planes and tags, and the edge replication of padded destinations.
#include <algorithm>
#include <cstring>

#include "blit/blit_private.h"
#include "clear/clear.h"
#include "cm/cm.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "surface/surface.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kDescriptorTag = 0x20785144; // "DQx "
constexpr HRESULT kNoMemory = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

// Layout bit: a converted video surface, sampled in the other side's format.
constexpr uint32_t kVideoConvertedLayout = 0x8000;

// These test bits of the descriptor's flags word. PadPass sets the first two together as 0x12, and
// only cilBltChecked looks at the clip bit here.
enum : uint32_t {
    kFlagNoPadPass = 0x2,
    kFlagResolve = 0x10,
    kFlagClip = 0x80000000,
};

// Callers treat the result as a bit set: two sides count as compatible when their kinds share a
// bit, so 4 and 5 match while 2 and 4 do not. A kind of 0 matches nothing.
uint32_t DepthKind(const CilResource *r)
{
    return (r->layout & kResLayoutDepthKindMask) >> kResLayoutDepthKindShift;
}

bool IsDepth(const CilResource *r)
{
    return r->usage & kResUsageDepth;
}

bool Tiled(const CilResource *r)
{
    return r->layout & kResLayoutTiled;
}

// There is no range check, so the index must already be below subresourceCount. cilBltChecked
// establishes that through BoxInside; direct callers of cilBlt must ensure it themselves.
CilSubresource &BltSub(CilResource *r, uint32_t n)
{
    return r->subresources[n];
}

// Compares x and y only, not the slice range. A mirrored box fails the test even when it covers
// the full area, because its first edge is not 0.
bool WholeBox(CilResource *r, uint32_t n, const int32_t *box)
{
    const CilSubresource &s = BltSub(r, n);
    return box[0] == 0 && box[1] == 0 && box[2] == int32_t(s.width) && box[3] == int32_t(s.height);
}

// Every kind other than 2, 4 and 5 falls through to 40, including 0. InitDescriptor passes the
// source's kind and uses the result for both sides.
uint32_t DepthFormat(uint32_t kind)
{
    if (kind == 2)
        return 55;
    if (kind == 4 || kind == 5)
        return 45;
    return 40;
}

// Replaces one side of the descriptor by a staging copy (contents not
// copied here).
HRESULT Stage(__CilDevice *device, CilResource **side, uint32_t sub, uint32_t kind, uint32_t argFlags,
              const CilBltArgs *args)
{
    if (args->flags2 & kBlt2StagingCopy)
        return S_OK; // one level deep: the copy's sides are used as they are
    CilStagingRequest request = {};
    request.source = *side;
    request.subresourceIndex = sub;
    request.stagingKind = kind;
    request.argFlags = argFlags;
    const HRESULT hr = resGetStagingCopy(device, &request, 0);
    // Success without a record also counts as a failure, so the side is replaced only by a usable
    // resource. Cleanup relies on this: a side that still equals the caller's resource has nothing
    // to free.
    if (FAILED(hr) || !request.record)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    *side = request.record;
    return S_OK;
}

// A temporary is destroyed only if it is neither the caller's own resource nor the staging copy
// the owner keeps in stagingCopy. Kept copies survive this call; Finish decides separately whether
// they go.
void FreeTemporary(__CilDevice *device, CilResource *temporary, CilResource *owner)
{
    if (temporary && temporary != owner && temporary != owner->stagingCopy)
        resDestroyAndFree(device, temporary);
}

// Picks the format codes used for sampling and rendering, which may differ from those of the
// resources. The order of the tests matters: the layout and resolve overrides come first, and the
// later cases judge the adjusted codes.
HRESULT InitColorFormats(__CilDevice *device, CilBltArgs *d, const CilBltArgs *args)
{
    CilResource *s = args->srcResource, *t = args->dstResource;
    uint32_t sf = s->format, df = t->format;
    // A converted video side takes over the other side's format. Without one, a resolve makes the
    // destination use the source's format, so the sf == df branch handles it unless the block or
    // depth case applies first.
    if (s->layout & kVideoConvertedLayout)
        sf = df;
    else if (t->layout & kVideoConvertedLayout)
        df = sf;
    else if (d->flags & kFlagResolve)
        df = sf;
    const bool bc64 = s->bitsPerElement == 64 || t->bitsPerElement == 64;
    const bool sBc = s->layout & kResLayoutBlockCompressed, tBc = t->layout & kResLayoutBlockCompressed;
    // Applies when exactly one side is block compressed and either has 64-bit elements. The
    // compressed side gets code 112 and the other 12, whatever their own formats are.
    if (bc64 && sBc != tBc) {
        sf = sBc ? 112 : 12;
        df = tBc ? 112 : 12;
    } else if ((s->usage | t->usage) & (kResUsageDepth | kResUsageStencil)) {
        sf = df = bltSubstitute(df);
    } else if (sf == df) {
        const int32_t sw = args->srcBox[2] - args->srcBox[0], dw = args->dstBox[2] - args->dstBox[0];
        const int32_t sh = args->srcBox[3] - args->srcBox[1], dh = args->dstBox[3] - args->dstBox[1];
        // Widths are compared with their sign, heights without. A vertical flip from height -64 to
        // 64 is still the same size, while a horizontal mirror from width -64 to 64 is treated
        // like scaling.
        const bool sameSize = sw == dw && (sh < 0 ? -sh : sh) == (dh < 0 ? -dh : dh);
        // Same-size copies always take the substitute code. Scaled ones keep their own format,
        // except when it is not renderable and either side has the sRGB layout bit.
        if (sameSize || !bltRenderable(sf)) {
            if (sameSize || ((s->layout | t->layout) & kResLayoutSrgb))
                sf = df = bltSubstitute(sf);
        }
        // Runs after the substitution and overrides it for 16-bit and 32-bit elements. A
        // colour-keyed blit is left out and keeps the code chosen above.
        if (device->interfaceVersion >= 1536 && (s->layout & kResLayoutXChannel) && !(d->flags & kEngBltColorKey)) {
            if (s->bitsPerElement == 32)
                sf = df = 42;
            else if (s->bitsPerElement == 16)
                sf = df = 57;
        }
    } else {
        // Format 67 against 42, 43 or 146 is handled in either direction by using 42 on both
        // sides, so that pair is drawn with equal codes.
        auto pair = [](uint32_t a, uint32_t b) { return a == 67 && (b == 42 || b == 43 || b == 146); };
        if (pair(sf, df) || pair(df, sf)) {
            sf = df = 42;
        } else if (df == 126) {
            df = 61;
        } else if ((d->flags & 0x20) && sf == 29) {
            sf = 28;
        } else if ((d->flags & 0x20) && df == 29) {
            df = 28;
        } else {
            if (sf == 148)
                sf = 81;
            if (df == 148)
                df = 81;
            // The one rejection in this function. It is reached only for differing formats that no
            // earlier case took, and it tests the destination after 148 has been replaced by 81.
            if (!bltRenderable(df))
                return kFail;
        }
    }
    d->srcFormat = sf;
    d->dstFormat = df;
    return S_OK;
}

// Fills the descriptor and creates the temporaries.
HRESULT InitDescriptor(__CilDevice *device, CilBltArgs *d, const CilBltArgs *args)
{
    std::memcpy(d, args, sizeof *d);
    CilResource *s = args->srcResource, *t = args->dstResource;
    const uint32_t sn = args->srcSubresource, tn = args->dstSubresource;
    const bool depth = IsDepth(s) || IsDepth(t);
    HRESULT hr = S_OK;
    if (depth) {
        const bool scaled = args->srcBox[2] - args->srcBox[0] != args->dstBox[2] - args->dstBox[0] ||
                            args->srcBox[3] - args->srcBox[1] != args->dstBox[3] - args->dstBox[1];
        const bool partial = !WholeBox(s, sn, args->srcBox) || !WholeBox(t, tn, args->dstBox);
        // Kinds without a common bit need the staging route. Since a colour side has kind 0, a
        // copy between depth and colour always lands here.
        const bool kinds = !(DepthKind(s) & DepthKind(t));
        if (kinds || scaled || partial ||
            ((BltSub(s, sn).stateWord ^ BltSub(t, tn).stateWord) & kSubStateInitialClear))
            d->flags |= kBltDepthStaging;
        CilResource *sh = s->depthSide ? s->depthSide->hizCompanion : nullptr;
        CilResource *th = t->depthSide ? t->depthSide->hizCompanion : nullptr;
        // The companion is copied along only for a whole, unscaled copy between matching kinds
        // whose source companion carries the state bit. The destination's bit follows that
        // decision: set when the copy is planned, cleared otherwise. Clearing the flag also drops
        // one the caller may have passed in.
        if (th && th->subresources && tn < th->subresourceCount) {
            if (sh && sh->subresources && sn < sh->subresourceCount &&
                (BltSub(sh, sn).stateWord & kResStateFrontEndTexture) && !kinds && !scaled && !partial) {
                d->flags |= kBltHizCopy;
                BltSub(th, tn).stateWord |= kResStateFrontEndTexture;
            } else {
                d->flags &= ~kBltHizCopy;
                BltSub(th, tn).stateWord &= ~kResStateFrontEndTexture;
            }
        }
        // Without the staging flag both boxes are known to be whole and equal in size, so they can
        // grow together to the padded extent. A 100 wide sub-resource padded to 104 is then copied
        // as 0 to 104, padding included.
        const CilSubresource &ss = BltSub(s, sn);
        if (!(d->flags & kBltDepthStaging) && (ss.stateWord & kSubStateInitialClear) &&
            (ss.width < ss.paddedWidth || ss.height < ss.paddedHeight)) {
            d->flags |= kEngBltPaddedSource;
            d->srcBox[2] = d->dstBox[2] = int32_t(ss.paddedWidth);
            d->srcBox[3] = d->dstBox[3] = int32_t(ss.paddedHeight);
        }
    }
    if (d->flags & kBltDepthStaging) {
        // Only one side is replaced. A tiled source with a linear destination stages the
        // destination, any linear source stages the source, and two tiled sides are drawn directly
        // with just the depth format changed.
        if (Tiled(s) && !Tiled(t))
            hr = Stage(device, &d->dstResource, tn, kResStagingReadBack, 0, args);
        else if (!Tiled(s))
            hr = Stage(device, &d->srcResource, sn, kResStagingReadBack, 0, args);
        d->srcFormat = d->dstFormat = DepthFormat(DepthKind(s));
    } else if (depth && ((s->layout | t->layout) & kResLayoutExpandStencil)) {
        if (!(Tiled(s) && Tiled(t))) {
            // The linear side is staged. If both are linear the destination is chosen, unlike in
            // the branch above, which picks the source.
            if (!Tiled(t))
                hr = Stage(device, &d->dstResource, tn, kResStagingReadBack, 0, args);
            else
                hr = Stage(device, &d->srcResource, sn, kResStagingReadBack, 0, args);
        }
        d->srcFormat = d->dstFormat = 41;
    } else {
        hr = InitColorFormats(device, d, args);
        if (FAILED(hr))
            return hr;
        const uint32_t chipFlags = device->chip ? device->chip->revisionBit : 0;
        // Two kinds of linear source need an upload copy on certain chip revisions: 96-bit
        // elements, and a source format that was resolved to 112. The second test reads
        // d->srcFormat, so it must follow InitColorFormats.
        const bool sourceFlagCase = !Tiled(s) && (((s->layout & kResLayout96Bit) && (chipFlags & 0x300)) ||
                                                  (d->srcFormat == 112 && (chipFlags & 0x3000000)));
        if (s->placement == kCilPlaceSystem || sourceFlagCase)
            hr = Stage(device, &d->srcResource, sn, sourceFlagCase ? kResStagingUpload : kResStagingReadBack, 0, args);
        // The destination is judged only if the source step succeeded. System memory always needs
        // a staging copy; a linear surface needs one only with 96-bit elements. Flag 0x200 is
        // passed just for system memory.
        if (SUCCEEDED(hr) && (t->placement == kCilPlaceSystem || (!Tiled(t) && (t->layout & kResLayout96Bit)))) {
            const bool wide = t->layout & kResLayout96Bit;
            hr = Stage(device, &d->dstResource, tn, wide ? kResStagingUpload : kResStagingReadBack,
                       t->placement == kCilPlaceSystem ? 0x200 : 0, args);
        }
    }
    if (FAILED(hr))
        return hr;
    // A staged source gets the caller's box first.
    if (d->srcResource != s) {
        CilBltArgs copy = {};
        // The staging copy uses the caller's sub-resource index and coordinates, so the source box
        // serves as both boxes and the draw can keep its own unchanged. The staging flag stops
        // Stage from making a further copy should this one come back here.
        copy.srcResource = s;
        copy.dstResource = d->srcResource;
        copy.srcSubresource = copy.dstSubresource = sn;
        std::memcpy(copy.srcBox, args->srcBox, sizeof copy.srcBox);
        std::memcpy(copy.dstBox, args->srcBox, sizeof copy.dstBox);
        copy.flags = kFlagResolve;
        copy.flags2 = kBlt2StagingCopy;
        hr = resCopySubresource(device, &copy);
        if (FAILED(hr))
            return hr;
    }
    // A tagged destination still fast-cleared is cleared for real first.
    CilResource *target = d->dstResource;
    // The blit may cover only part of the sub-resource, so the clear takes its full width and
    // height with the colour recorded in slice 0. The rest then holds that colour before the draw
    // writes its box.
    if ((target->state & kResStateColorTags) && (BltSub(target, tn).stateWord & kSubStateFastClear)) {
        CilView view = {};
        view.kind = kCilViewRenderTarget;
        view.resource = target;
        view.dimension = target->kind;
        view.firstSubresource = tn;
        view.levels = 1;
        view.slices = 1;
        view.format = target->format;
        CilViewRequest request = {device->clientCode, 0, &view};
        if (SUCCEEDED(resInitRenderTargetView(device, &request))) {
            CilClearArgs clear = {};
            clear.colorViews[0] = &view;
            clear.right = int32_t(BltSub(target, tn).width);
            clear.bottom = int32_t(BltSub(target, tn).height);
            clear.clearControl = 0x61;
            clear.writeMasks[0] = 15;
            std::memcpy(clear.colorValues[0], BltSub(target, tn).slices[0].clearValue, 16);
            resClear(device, &clear);
        }
    }
    return S_OK;
}

// Per-slice placement of the boxes inside shared tail tiles.
void Setup(CilBltArgs *d, const CilBltArgs *args)
{
    auto place = [](CilResource *r, uint32_t sub, uint32_t slice, const int32_t *from, int32_t *box) {
        if (!(r->layout & kResLayoutBlockCompressed))
            return;
        const CilSliceEntry *e = bltSlice(r, sub, slice);
        int32_t left = from[0], right = from[2];
        // Packed layouts pair neighbouring elements, so the box grows outward to even columns: 3
        // to 5 becomes 2 to 6 before the tile offset is added.
        if (r->layout & kResLayoutPacked) {
            left &= ~1;
            right = (right + 1) & ~1;
        }
        box[0] = left + int32_t(e->tileX);
        box[2] = right + int32_t(e->tileX);
        box[1] = from[1] + int32_t(e->tileY);
        box[3] = from[3] + int32_t(e->tileY);
    };
    place(d->srcResource, d->srcSubresource, d->srcSlice, args->srcBox, d->srcBox);
    place(d->dstResource, d->dstSubresource, d->dstSlice, args->dstBox, d->dstBox);
}

// Replicates the last column and row of a padded destination into its
// padding.
HRESULT PadPass(const CilBltArgs *args, __CilDevice *device, const CilBltArgs *d)
{
    CilResource *t = d->dstResource;
    const CilSubresource &s = BltSub(t, d->dstSubresource);
    const bool bc = t->layout & kResLayoutBlockCompressed;
    // Compressed sizes are turned into texels because resPaddedExtent works on texels; the results
    // go back to blocks below. Three blocks are 12 texels, padded to 16, hence 4 blocks.
    const int32_t w = int32_t(bc ? s.width * 4 : s.width), h = int32_t(bc ? s.height * 4 : s.height);
    const int32_t *box = args->dstBox;
    // Boxes may be mirrored, so the edges are sorted first. The pass is needed only when the blit
    // touched the last column or row, since otherwise the replicated edge has not changed.
    const int32_t bl = box[0] < box[2] ? box[0] : box[2], br = box[0] < box[2] ? box[2] : box[0];
    const int32_t bt = box[1] < box[3] ? box[1] : box[3], bb = box[1] < box[3] ? box[3] : box[1];
    const bool lastColumn = bl < w && w <= br, lastRow = bt < h && h <= bb;
    if (!lastColumn && !lastRow)
        return S_OK;
    int32_t pw = int32_t(resPaddedExtent(uint32_t(w))), ph = int32_t(resPaddedExtent(uint32_t(h)));
    int32_t cw = w, ch = h;
    if (bc) {
        pw /= 4, ph /= 4, cw /= 4, ch /= 4;
    }
    HRESULT hr = S_OK;
    CilBltArgs pass = {};
    pass.srcResource = pass.dstResource = t;
    pass.srcSubresource = pass.dstSubresource = d->dstSubresource;
    // Resolve plus no-pad, on a source and destination that are the same sub-resource. The draws
    // go straight to cilEmit3DBlt and so never start another pad pass.
    pass.flags = 0x12;
    pass.srcFormat = pass.dstFormat = d->dstFormat;
    for (int32_t slice = args->dstBox[4]; slice < args->dstBox[5]; ++slice) {
        pass.srcSlice = pass.dstSlice = uint32_t(slice);
        // An extent of 0 means the width has no padding. With width 13 the padded width is 16, so
        // column 12 is drawn to column 15, over the padded height if there is one.
        if (pw && lastColumn) {
            const int32_t rows = ph ? ph : ch;
            const int32_t src[6] = {cw - 1, 0, cw, rows, slice, slice + 1};
            const int32_t dst[6] = {pw - 1, 0, pw, rows, slice, slice + 1};
            std::memcpy(pass.srcBox, src, sizeof src);
            std::memcpy(pass.dstBox, dst, sizeof dst);
            hr = cilEmit3DBlt(device, &pass, nullptr);
        }
        // Spans the padded width, so the column written just before is carried along and the
        // corner of the padding receives the last texel of the image.
        if (ph && lastRow) {
            const int32_t columns = pw ? pw : cw;
            const int32_t src[6] = {0, ch - 1, columns, ch, slice, slice + 1};
            const int32_t dst[6] = {0, ph - 1, columns, ph, slice, slice + 1};
            std::memcpy(pass.srcBox, src, sizeof src);
            std::memcpy(pass.dstBox, dst, sizeof dst);
            hr = cilEmit3DBlt(device, &pass, nullptr);
        }
    }
    return hr;
}

// Writes a temporary destination back and frees the temporaries.
HRESULT Finish(const CilBltArgs *args, __CilDevice *device, CilBltArgs *d, HRESULT result)
{
    CilResource *s = args->srcResource, *t = args->dstResource;
    // A staged destination was never loaded with the old contents, so only the caller's box is
    // written back, at the same coordinates. This must precede the frees below, and it is skipped
    // after a failed draw.
    if (d->dstResource != t && SUCCEEDED(result)) {
        CilBltArgs back = {};
        back.srcResource = d->dstResource;
        back.dstResource = t;
        back.srcSubresource = back.dstSubresource = args->dstSubresource;
        std::memcpy(back.srcBox, args->dstBox, sizeof back.srcBox);
        std::memcpy(back.dstBox, args->dstBox, sizeof back.dstBox);
        back.flags = kFlagResolve;
        back.flags2 = kBlt2StagingCopy;
        result = resCopySubresource(device, &back);
    }
    FreeTemporary(device, d->srcResource, s);
    FreeTemporary(device, d->dstResource, t);
    // Kept staging copies are released here only under the two device options: the first covers
    // the source side alone, the second both sides except for application 330. The pointer is
    // cleared each time, which is why the second block tests it again before freeing.
    const bool sourceStaged = s->stagingCopy && d->srcResource == s->stagingCopy;
    const bool targetStaged = t->stagingCopy && d->dstResource == t->stagingCopy;
    if (device->options.QxGDW_AvoidMemoryOverlap && sourceStaged) {
        resDestroyAndFree(device, s->stagingCopy);
        s->stagingCopy = nullptr;
    }
    const uint32_t appId = device->profile ? device->profile->appId : 0;
    if (device->options.QxGDW_Allocation_Manager && appId != 330) {
        if (s->stagingCopy && sourceStaged) {
            resDestroyAndFree(device, s->stagingCopy);
            s->stagingCopy = nullptr;
        }
        if (t->stagingCopy && targetStaged) {
            resDestroyAndFree(device, t->stagingCopy);
            t->stagingCopy = nullptr;
        }
    }
    return result;
}

// The depth/stencil side planes and tags of a depth-to-depth copy.
HRESULT DepthSides(__CilDevice *device, const CilBltArgs *args, CilBltArgs *d)
{
    CilResource *s = d->srcResource, *t = d->dstResource;
    // Without a depth side on both resources there is nothing to carry over, and that counts as
    // success.
    CilDepthSide *sd = s->depthSide, *td = t->depthSide;
    if (!sd || !td)
        return S_OK;
    HRESULT hr = S_OK;
    if (sd->stencilCompanion && td->stencilCompanion) {
        // The stencil plane reuses the boxes, sub-resources and slices of the main draw. Its flags
        // are reset so that the depth staging and companion bits do not reach the plane's own
        // draw.
        CilBltArgs plane = *d;
        plane.srcResource = sd->stencilCompanion;
        plane.dstResource = td->stencilCompanion;
        plane.srcFormat = plane.dstFormat = bltSubstitute(sd->stencilCompanion->format);
        plane.flags = kFlagResolve;
        plane.flags2 = 0;
        hr = cilEmit3DBlt(device, &plane, nullptr);
        if (FAILED(hr))
            return hr;
        // cilBlt pads only the main surface, so the stencil plane needs its own pass, driven by
        // its own state word.
        if (BltSub(plane.dstResource, plane.dstSubresource).stateWord & kSubStateEdgePadding) {
            hr = PadPass(args, device, &plane);
            if (FAILED(hr))
                return hr;
        }
    }
    if ((d->flags & kBltHizCopy) && sd->hizCompanion && td->hizCompanion) {
        CilBltArgs hiz = {};
        hiz.srcResource = sd->hizCompanion;
        hiz.dstResource = td->hizCompanion;
        hiz.srcSubresource = d->srcSubresource;
        hiz.dstSubresource = d->dstSubresource;
        hiz.srcFormat = hiz.dstFormat = bltSubstitute(sd->hizCompanion->format);
        hiz.flags = kFlagResolve;
        const CilSubresource &c = BltSub(hiz.srcResource, hiz.srcSubresource);
        int32_t w = int32_t(c.width), h = int32_t(c.height);
        // A companion that is not square, or has more than one slice unit, is copied at its padded
        // size with the padded-source flag. Otherwise the plain width and height are enough.
        if (c.width != c.height || c.sliceUnits > 1) {
            w = int32_t(c.paddedWidth), h = int32_t(c.paddedHeight);
            hiz.flags |= kEngBltPaddedSource;
        }
        const int32_t box[6] = {0, 0, w, h, 0, 1};
        std::memcpy(hiz.srcBox, box, sizeof box);
        std::memcpy(hiz.dstBox, box, sizeof box);
        hr = cilEmit3DBlt(device, &hiz, nullptr);
        if (FAILED(hr))
            return hr;
    }
    CilSubresource &ss = BltSub(s, d->srcSubresource), &ts = BltSub(t, d->dstSubresource);
    // Tags are copied only when both sides are in the initial-clear state and the blit was direct.
    // After a detour through staging the source's tags would not describe what was drawn.
    if (!(d->flags & kBltDepthStaging) && (ss.stateWord & kSubStateInitialClear) &&
        (ts.stateWord & kSubStateInitialClear) && sd->tagRecord && td->tagRecord) {
        // Each tag allocation as a one-sub-resource byte buffer.
        struct TagBuffer {
            CilResource record;
            CilSubresource sub;
            CilSliceEntry slice;
        };
        // These records live on the stack and are valid only during resBufBlt below. Each one
        // borrows the real tag allocation through allocRecords and owns none of it.
        TagBuffer buffers[2] = {};
        CilSideAllocRecord *tags[2] = {sd->tagRecord, td->tagRecord};
        for (int i = 0; i < 2; ++i) {
            TagBuffer &b = buffers[i];
            b.record.placement = 2;
            b.record.kind = 2;
            b.record.format = 61;
            b.record.bitsPerElement = 8;
            b.record.width = tags[i]->record.size;
            b.record.height = b.record.depth = b.record.mipCount = b.record.arraySize = 1;
            b.record.subresourceCount = 1;
            b.record.subresources = &b.sub;
            b.record.allocRecords = &tags[i]->record;
            b.record.allocRecordCount = b.record.allocationCount = 1;
            b.sub.width = b.sub.rowBytes = b.sub.pitch = b.sub.slicePitch = tags[i]->record.size;
            b.sub.height = b.sub.depth = 1;
            b.sub.slices = &b.slice;
        }
        // The whole tag allocation, no more than the smaller of the two holds.
        const uint32_t bytes = std::min(sd->tagRecord->record.size, td->tagRecord->record.size);
        CilBufBltArgs copy = {&buffers[0].record, &buffers[1].record, 0, 0, 0, 0, bytes};
        hr = resBufBlt(device, &copy);
        if (FAILED(hr))
            return hr;
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        // Space for three words is requested, but the commit counts what was written from the
        // pointers, here two.
        space.count = 3;
        space.writePointer = &at;
        if (FAILED(cmGetSpace(device->cm, &space)) || !at)
            return E_FAIL;
        uint32_t *start = at;
        *at++ = 0x54000802;
        *at++ = 0x54000801;
        cmCommit(device->cm, 0, uint32_t(at - start));
        // The destination now holds the source's tag bytes, so it must take over the clear state
        // they refer to. Only the low two flag bits move: destination 6 with source 1 gives 5.
        ts.stateWord = (ts.stateWord & ~kSubStateInitialClear) | (ss.stateWord & kSubStateInitialClear);
        ts.slices[0].clearFlags = uint8_t((ts.slices[0].clearFlags & ~3u) | (ss.slices[0].clearFlags & 3u));
        std::memcpy(ts.slices[0].clearValue, ss.slices[0].clearValue, 16);
        // The state word and clear value changed outside a normal draw, so bindings of this
        // sub-resource must be marked dirty for the change to be picked up.
        resMarkBindingsDirty(t, d->dstSubresource, device);
    }
    return S_OK;
}

// Accepts mirrored boxes by sorting each axis, and empty ones, since equal edges pass. Every edge
// must lie between 0 and the sub-resource's extent and may not exceed 0x1FFF (8191), even on a
// larger surface.
bool BoxInside(CilResource *r, uint32_t n, const int32_t *box)
{
    if (!r || !r->subresources || n >= r->subresourceCount)
        return false;
    const CilSubresource &s = BltSub(r, n);
    const uint32_t units = r->state & kResStateBlockUnits ? 4 : 1;
    const int32_t w = int32_t(s.width * units), h = int32_t(s.height * units);
    // Only a volume has more than one slice inside a sub-resource. Other kinds must use the range
    // 0 to 1, and a volume depth of 0 counts as 1.
    const int32_t d = int32_t(r->kind == kResKindVolume ? (s.depth ? s.depth : 1) : 1);
    static constexpr int kFirst[3] = {0, 1, 4}, kLast[3] = {2, 3, 5};
    for (int axis = 0; axis < 3; ++axis) {
        const int32_t a = box[kFirst[axis]], b = box[kLast[axis]];
        const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
        const int32_t limit = axis == 0 ? w : axis == 1 ? h : d;
        if (lo < 0 || hi > limit || hi > 0x1FFF)
            return false;
    }
    return true;
}

} // namespace

// Extents of 1, 2 and 4 and multiples of 8 return 0. The rest round up: 3 gives 4, 5 gives 8 and
// 13 gives 16. Callers must test for 0 before using the result as a size.
uint32_t resPaddedExtent(uint32_t extent)
{
    if (extent == 3)
        return 4;
    if (extent > 4 && extent % 8)
        return (extent + 7) & ~7u;
    return 0;
}

// Builds a private descriptor, draws each slice, then pads the edges, copies the depth side data
// and lets Finish write back and free. Each step runs only while the result is still a success,
// except Finish, which always runs once the descriptor has been set up.
HRESULT cilBlt(__CilDevice *device, const CilBltArgs *args)
{
    if (!args || !args->srcResource || !args->dstResource)
        return E_INVALIDARG;
    void *memory = nullptr;
    if (osAllocMem(sizeof(CilBltArgs), kDescriptorTag, &memory) || !memory)
        return kNoMemory;
    CilBltArgs *d = static_cast<CilBltArgs *>(memory);
    HRESULT hr = InitDescriptor(device, d, args);
    if (FAILED(hr)) {
        // Temporaries made before the failure go with it.
        FreeTemporary(device, d->srcResource, args->srcResource);
        FreeTemporary(device, d->dstResource, args->dstResource);
        osFreeMem(memory);
        return hr;
    }
    // Setup overwrites the boxes in the descriptor with tile-shifted ones, so an untouched copy is
    // kept as the starting point of every slice. It is taken after InitDescriptor to include boxes
    // enlarged to the padded size.
    const CilBltArgs base = *d;
    // The destination box alone sets the number of draws, and source slices advance in step with
    // it. An empty or reversed range gives zero or less, so no slice is drawn.
    const int32_t slices = args->dstBox[5] - args->dstBox[4];
    for (int32_t i = 0; i < slices && SUCCEEDED(hr); ++i) {
        d->srcSlice = uint32_t(base.srcBox[4] + i);
        d->dstSlice = uint32_t(base.dstBox[4] + i);
        Setup(d, &base);
        hr = cilEmit3DBlt(device, d, nullptr);
    }
    if (SUCCEEDED(hr) && !(d->flags & kFlagNoPadPass) &&
        (BltSub(d->dstResource, d->dstSubresource).stateWord & kSubStateEdgePadding))
        hr = PadPass(args, device, d);
    // Both sides are judged as they stand in the descriptor, after staging. A copy within one
    // resource is left out because its side planes are shared.
    if (SUCCEEDED(hr) && d->srcResource != d->dstResource && IsDepth(d->srcResource) && IsDepth(d->dstResource))
        hr = DepthSides(device, args, d);
    hr = Finish(args, device, d, hr);
    osFreeMem(memory);
    return hr;
}

HRESULT cilBltChecked(__CilDevice *device, const CilBltArgs *args)
{
    if (!args || !BoxInside(args->srcResource, args->srcSubresource, args->srcBox) ||
        !BoxInside(args->dstResource, args->dstSubresource, args->dstBox))
        return E_INVALIDARG;
    // The clip rectangle is looked at only when the clip flag is set, so an unclipped record may
    // leave it unfilled.
    if ((args->flags & kFlagClip) &&
        (args->clipRect[0] < 0 || args->clipRect[1] < 0 || args->clipRect[2] > 0x1FFF || args->clipRect[3] > 0x1FFF))
        return E_INVALIDARG;
    return cilBlt(device, args);
}
