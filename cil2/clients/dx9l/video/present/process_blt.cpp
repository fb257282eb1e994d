// The video-process blit: the application's samples checked, the video
// sample handed to presentation (a decoder's tiled output) or drawn with
// composites through the pool's work surfaces (sub-streams, ProcAmp,
// colour enhancement, constriction), and the final copy into the render
// target.
//
// Input policy: the blit record is the application's. Every sample's
// resource must be one of this device's, its sub-resource index below the
// resource's count and its source rectangle inside it; the target
// rectangle must lie inside the render target. Anything else is
// E_INVALIDARG before anything is cleared or drawn.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "hw/video_methods.h"
#include "util/live_objects.h"
#include "video/composite/composite.h"
#include "video/job/kernel_requests.h"
#include "video/present/presentation.h"

namespace
{

constexpr uint32_t kBltYuy2 = 69, kBltXrgb = 81, kBltNv12 = 95;
constexpr uint32_t kBltYuy2Black = 0x80108010;

bool BltTiled(const CilResource *r)
{
    return r && (r->usage & kResUsageDecodeTarget);
}

// 16.16 fixed point, the signed high half plus the low half over 65535.
float BltFixedToFloat(LONG v)
{
    return float(int16_t(uint32_t(v) >> 16)) + float(uint32_t(v) & 0xFFFF) / 65535.0f;
}

bool InRange(LONG v, int32_t low, int32_t high)
{
    return int64_t(v) >= int64_t(low) * 65536 && int64_t(v) <= int64_t(high) * 65536;
}

RECT Clipped(const RECT &r, const RECT &to)
{
    RECT c = r;
    c.left = c.left > to.left ? c.left : to.left;
    c.top = c.top > to.top ? c.top : to.top;
    c.right = c.right < to.right ? c.right : to.right;
    c.bottom = c.bottom < to.bottom ? c.bottom : to.bottom;
    return c;
}

bool RectIn(const RECT &r, uint32_t w, uint32_t h)
{
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= LONG(w) &&
           r.bottom <= LONG(h);
}

bool SameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

CilResource *SampleResource(const VideoProcessDevice *d, HANDLE handle)
{
    if (!handle || !d->hwDevice || !d->hwDevice->device ||
        !drvSetHas(&d->hwDevice->device->objects, handle, kObjectResource))
        return nullptr;
    return &static_cast<HwResource *>(handle)->record;
}

HRESULT Compose(__CilDevice *cil, CilResource *source, uint32_t si, CilResource *target, uint32_t ti,
                const RECT &src, const RECT &dst, uint16_t operation, const float *procAmp = nullptr,
                uint16_t fieldFlags = 0, CilResource *second = nullptr, uint32_t secondIndex = 0)
{
    VideoCompositeArgs a = {};
    a.source = source;
    a.sourceIndex = si;
    a.target = target;
    a.targetIndex = ti;
    a.second = second;
    a.secondIndex = secondIndex;
    const int32_t s[4] = {src.left, src.top, src.right, src.bottom}, t[4] = {dst.left, dst.top, dst.right, dst.bottom};
    std::memcpy(a.srcRect, s, sizeof s);
    std::memcpy(a.dstRect, t, sizeof t);
    if (second)
        std::memcpy(a.secondRect, t, sizeof t);
    a.operation = operation;
    a.procAmp = procAmp;
    a.fieldFlags = fieldFlags;
    return BuildVideoComposite(cil, &a);
}

HRESULT Clear(__CilDevice *cil, CilResource *surface, uint32_t index, const RECT &r, uint32_t colour)
{
    VideoFillRect fill = {};
    fill.surface = surface;
    fill.subresource = index;
    fill.left = r.left, fill.top = r.top, fill.right = r.right, fill.bottom = r.bottom;
    std::memcpy(fill.colour, &colour, 4);
    return ClearSurfaceRect(cil, &fill);
}

// Command 39's reply: the kernel driver's window record.
struct VideoWindowReply {
    uint32_t words[17];
};
static_assert(sizeof(VideoWindowReply) == 68);

HRESULT QueryVideoPresentState(CilResource *surface, __CilDevice *cil, VideoWindowReply *reply, uint32_t flag)
{
    if (!cil || !cil->cm)
        return E_INVALIDARG;
    const uint32_t appId = d3d9ProfileId(cil->profile);
    reply->words[2] = appId == 317 || appId == 318 ? 1 : appId == 324 ? 2 : appId == 332 ? 3 : 0;
    QxgmVideoEscape packet = {};
    packet.Command = 39;
    uint32_t input[2] = {};
    const uint32_t *s0 = VideoStateEntry(surface, 0);
    if (!surface || (s0 && (s0[kVideoStateFlags] & kVideoStateWrapTarget))) {
        if (flag) {
            packet.InputBuffer = uint32_t(uintptr_t(reply));
            packet.InputSize = 8;
        }
    } else {
        uint32_t offset = 0;
        const VideoBuffer *b = SubresourceAllocation(surface, 0, &offset);
        input[0] = b ? b->handle : 0;
        packet.InputBuffer = uint32_t(uintptr_t(input));
        packet.InputSize = 8;
        if (uint32_t *e = VideoStateEntry(surface, 0))
            e[kVideoStateFlags] |= kVideoStateRedirected;
    }
    packet.OutputBuffer = uint32_t(uintptr_t(reply));
    packet.OutputSize = sizeof *reply;
    const __CilEscapeRequest request = {cil->cm, 0, 0, &packet, sizeof packet};
    return SendEscape(&request) < 0 ? E_INVALIDARG : S_OK;
}

} // namespace

VideoWindowRects VideoWindowFromReply(const uint32_t reply[17], uint32_t width, uint32_t height, uint32_t lastWidth,
                                      uint32_t lastHeight)
{
    VideoWindowRects w = {};
    // The source window comes as x, y, clipped width and height.
    const uint32_t x = reply[8], y = reply[9];
    uint64_t right = uint64_t(x) + reply[10], bottom = uint64_t(y) + reply[11];
    right = right > width ? width : right;
    bottom = bottom > height ? height : bottom;
    RECT src = {LONG(x < width ? x : width), LONG(y < height ? y : height), LONG(right), LONG(bottom)};
    // Into the source's pixels, by the last render target's size (none
    // before the first one).
    if (lastWidth && lastHeight) {
        src.left = LONG(uint64_t(src.left) * width / lastWidth);
        src.right = LONG(uint64_t(src.right) * width / lastWidth);
        src.top = LONG(uint64_t(src.top) * height / lastHeight);
        src.bottom = LONG(uint64_t(src.bottom) * height / lastHeight);
    }
    if (src.bottom == 1088)
        src.bottom = 1080;
    w.source = src;
    w.target = {LONG(reply[12]), LONG(reply[13]), LONG(reply[14]), LONG(reply[15])};
    if (w.target.bottom == 1088)
        w.target.bottom = 1080;
    return w;
}

HRESULT BlitVideoSample(const VideoPassRequest *r, VideoProcessDevice *d)
{
    __CilDevice *cil = d->cilDevice;
    CilResource *source = r->source;
    uint32_t sourceIndex = r->sourceIndex;
    uint16_t fields = r->fieldFlags;
    CilResource *w = nullptr;
    const LONG sw = r->srcRect.right - r->srcRect.left, sh = r->srcRect.bottom - r->srcRect.top;
    const LONG dw = r->dstRect.right - r->dstRect.left, dh = r->dstRect.bottom - r->dstRect.top;
    // Fields of a scaled sample go through a work surface first.
    if (fields && (sw != dw || sh != dh || (r->target && r->target->format == kBltXrgb))) {
        if ((w = AcquireVideoWorkSurface(&d->pool))) {
            Compose(cil, source, sourceIndex, w, 0, r->srcRect, r->srcRect, 0, nullptr, fields);
            source = w;
            sourceIndex = 0;
            fields = 0;
        }
    }
    const HRESULT result = Compose(cil, source, sourceIndex, r->target, r->targetIndex, r->srcRect, r->dstRect,
                                   r->bt709 ? kCompositeBt709 : 0, nullptr, fields);
    if (d3d9ProfileId(cil->profile) == 299) {
        if (uint32_t *e = VideoStateEntry(r->target, r->targetIndex))
            e[kVideoStateFlags] &= ~kVideoStateVideoTarget;
        if (uint32_t *e = VideoStateEntry(d->lastTarget, r->targetIndex))
            e[kVideoStateFlags] &= ~kVideoStateVideoTarget;
    }
    ReleaseVideoWorkSurface(&d->pool, w);
    return result;
}

HRESULT VideoProcessDeviceBlt(const D3DDDIARG_VIDEOPROCESSBLT *args, void *record)
{
    auto *d = static_cast<VideoProcessDevice *>(record);
    if (!args || !d)
        return E_INVALIDARG;
    __CilDevice *cil = d->cilDevice;
    // The private modes.
    if (d->mode == kVideoModeAutoTest) {
        QX_NOT_BUILT("VideoAutoTestChannel");
        return E_NOTIMPL;
    }
    if (d->mode == kVideoModeInert)
        return S_OK;
    if (d->mode == kVideoModeRefused6 || d->mode == kVideoModeRefused7)
        return E_INVALIDARG;
    // The application's record, checked whole before anything is drawn.
    const UINT count = args->NumSrcSurfaces;
    const DXVADDI_VIDEOSAMPLE *samples = args->pSrcSurfaces;
    CilResource *rt = d->target;
    if (!count || !samples || !cil || !rt || d->targetIndex >= rt->subresourceCount)
        return E_INVALIDARG;
    if (!RectIn(args->TargetRect, rt->width, rt->height))
        return E_INVALIDARG;
    CilResource *resources[64] = {};
    if (count > 64)
        return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) {
        CilResource *r = SampleResource(d, samples[i].SrcResource);
        if (!r || samples[i].SrcSubResourceIndex >= r->subresourceCount || !RectIn(samples[i].SrcRect, r->width, r->height))
            return E_INVALIDARG;
        resources[i] = r;
    }
    // The trace.
    if (d->mode == kVideoModeMedian && count > 1) {
        VideoTrace(cil, "                        VideoProc VideoProcessBlt: Resource=0x%08X [ %d ], ",
                   unsigned(uintptr_t(samples[1].SrcResource)), int(samples[1].SrcSubResourceIndex));
        VideoTrace(cil, " Past [ %d ]\r\n", int(samples[0].SrcSubResourceIndex));
    } else {
        VideoTrace(cil, "                        VideoProc VideoProcessBlt: Resource=0x%08X [ %d ]\r\n",
                   unsigned(uintptr_t(samples[0].SrcResource)), int(samples[0].SrcSubResourceIndex));
    }
    const RECT &target = args->TargetRect;
    const LONG tw = target.right - target.left, th = target.bottom - target.top;
    // Constriction.
    const DXVADDI_SIZE &cs = args->ConstrictionSize;
    const bool constricted = cs.cx > 0 && cs.cy > 0 && (cs.cx < tw || cs.cy < th);
    const RECT constrictedRect =
        constricted ? RECT{target.left, target.top, target.left + cs.cx, target.top + cs.cy} : target;
    // ProcAmp.
    const DXVADDI_PROCAMPVALUES &pa = args->ProcAmpValues;
    const LONG defaults[4] = {0, 0x10000, 0, 0x10000};
    const LONG values[4] = {pa.Brightness.ll, pa.Contrast.ll, pa.Hue.ll, pa.Saturation.ll};
    bool procAmp = false;
    if (std::memcmp(values, defaults, sizeof values) != 0) {
        if (!InRange(values[0], -200, 200) || !InRange(values[1], 0, 2) || !InRange(values[2], -180, 180) ||
            !InRange(values[3], 0, 2))
            return E_INVALIDARG;
        procAmp = values[0] || values[1] || values[2] || values[3];
    }
    float procAmpFloats[4];
    for (uint32_t i = 0; i < 4; ++i)
        procAmpFloats[i] = BltFixedToFloat(values[i]);
    // The video sample.
    UINT used = 1, current = 0;
    VideoPassRequest R = {};
    if (d->mode == kVideoModeMedian && count != 1) {
        if (count < 2)
            return E_INVALIDARG;
        current = 1;
        used = 2;
        R.previous = resources[0];
        R.previousIndex = samples[0].SrcSubResourceIndex;
    }
    const DXVADDI_VIDEOSAMPLE &video = samples[current];
    CilResource *source = resources[current];
    R.source = source;
    R.sourceIndex = video.SrcSubResourceIndex;
    R.srcRect = video.SrcRect;
    R.dstRect = Clipped(video.DstRect, target);
    // The fields.
    switch (video.SampleFormat & 0xFF) {
    case 3:
        R.fieldFlags = args->TargetFrame == video.Start ? kFieldFirst : kFieldSecond;
        break;
    case 4:
        R.fieldFlags = args->TargetFrame == video.Start ? kFieldSecond : kFieldFirst;
        break;
    case 5:
        R.fieldFlags = kFieldSingleEven;
        break;
    case 6:
        R.fieldFlags = kFieldSingleOdd;
        break;
    default:
        R.fieldFlags = 0;
    }
    R.bt709 = ((video.SampleFormat >> 15) & 7) == 1 ? 1 : 0;
    // A new tiled size renews the pool.
    if (BltTiled(source) && (source->width != d->srcWidth || source->height != d->srcHeight)) {
        d->srcWidth = source->width;
        d->srcHeight = source->height;
        DestroyVideoWorkSurfaces(&d->pool);
        d->flipSurface[0] = d->flipSurface[1] = nullptr;
        for (CilResource *&ref : d->refSurface)
            ref = nullptr;
        d->pairSurface = nullptr;
        ResetVideoWorkSurfacePool(&d->pool, cil, source->width, source->height);
    }
    // Enhancements.
    bool yuy2Enhance = false, enhance = false, tonal = false;
    if (source->format == kBltYuy2) {
        RefreshMmioFlipState(cil, 0);
        yuy2Enhance = (cil->options.QxGDW_TintoraMode & ~0x400u) == 0x200;
    }
    if (cil->osVersion >= 0x601 && (rt->usage & 0x80)) {
        RefreshMmioFlipState(cil, 0);
        const uint32_t m = cil->options.QxGDW_TintoraMode & ~0x400u;
        if (m == 1 || m == 8 || m == 16 || m == 32 ||
            ((cil->options.QxGDW_TintoraMode & 0x400) && cil->options.QxGDW_TintoraColor != 0x80808080u))
            enhance = true;
        else if ((cil->options.QxGDW_TonalAdjustment & 0xFFFF) != 0xE11E)
            tonal = true;
    }
    // The composition surface C and the video's own V.
    UINT subStreams = count - used;
    const DXVADDI_VIDEOSAMPLE *firstSub = subStreams ? &samples[used] : nullptr;
    bool shortcut = rt->format == kBltXrgb && BltTiled(source) && subStreams == 1 && !procAmp && !constricted &&
                    SameRect(firstSub->SrcRect, video.SrcRect) && SameRect(firstSub->DstRect, video.DstRect);
    CilResource *C = rt, *P = nullptr, *K = nullptr, *E = nullptr;
    uint32_t cIndex = d->targetIndex;
    if (!shortcut && (procAmp || constricted || subStreams || enhance || tonal)) {
        if ((C = AcquireSizedWorkSurface(&d->pool, rt->width, rt->height))) {
            cIndex = 0;
            if (procAmp)
                P = AcquireSizedWorkSurface(&d->pool, rt->width, rt->height);
            if (constricted)
                K = AcquireSizedWorkSurface(&d->pool, rt->width, rt->height);
            if (enhance || tonal)
                E = AcquireSizedWorkSurface(&d->pool, rt->width, rt->height);
        } else {
            C = rt;
            subStreams = 0;
        }
    }
    CilResource *V = C;
    uint32_t vIndex = cIndex;
    if (yuy2Enhance || shortcut) {
        if (CilResource *b = AcquireVideoWorkSurface(&d->pool)) {
            V = b;
            vIndex = 0;
        } else {
            yuy2Enhance = false;
            shortcut = false;
            R.fieldFlags = 0;
        }
    }
    // Clearing.
    const uint32_t appId = d3d9ProfileId(cil->profile);
    const bool whole = R.dstRect.left == 0 && R.dstRect.top == 0 && R.dstRect.right == LONG(rt->width) &&
                       R.dstRect.bottom == LONG(rt->height);
    uint32_t *rt0 = VideoStateEntry(rt, 0);
    const bool redirected = rt0 && (rt0[kVideoStateFlags] & kVideoStateRedirected);
    const BYTE bgY = BYTE(args->BackgroundColor.Y >> 8), bgCb = BYTE(args->BackgroundColor.Cb >> 8),
               bgCr = BYTE(args->BackgroundColor.Cr >> 8), bgA = BYTE(args->BackgroundColor.Alpha >> 8);
    const uint32_t ayuv = uint32_t(bgCr) | uint32_t(bgCb) << 8 | uint32_t(bgY) << 16 | uint32_t(bgA) << 24;
    const uint32_t background = V->format == kBltXrgb ? ConvertAyuvToXrgb(ayuv, (args->DestFormat >> 15) & 7)
                                                      : uint32_t(bgY) | uint32_t(bgCb) << 8 | uint32_t(bgY) << 16 |
                                                            uint32_t(bgCr) << 24;
    const uint32_t black = V->format == kBltYuy2 ? kBltYuy2Black : 0;
    if (!yuy2Enhance && !whole && !redirected) {
        if ((appId == 330 || appId == 299) && rt0 &&
            (rt0[kVideoStateFlags] & (kVideoStateWrapTarget | kVideoStateWrapMade)) ==
                (kVideoStateWrapTarget | kVideoStateWrapMade)) {
            Clear(cil, V, vIndex, RECT{0, 0, LONG(rt->width), LONG(rt->height)}, black);
        } else if ((appId == 318 || appId == 317) && (rt->usage & 8) && rt->height == 1080 && R.dstRect.bottom == 540 &&
                   R.dstRect.right == 1920) {
            Clear(cil, V, vIndex, RECT{0, 540, LONG(rt->width), 1080}, black);
        } else if (!(R.dstRect.left <= target.left && R.dstRect.top <= target.top && R.dstRect.right >= target.right &&
                     R.dstRect.bottom >= target.bottom)) {
            Clear(cil, V, vIndex, target, background);
        }
    } else if ((appId == 330 || appId == 318 || appId == 317 || appId == 299) && BltTiled(source) &&
               rt->width == 1920 && rt->height == 1080 && R.srcRect.left == 0 && R.srcRect.top == 0 &&
               R.srcRect.right == 1920 && R.srcRect.bottom == 1080) {
        Clear(cil, V, vIndex, RECT{0, 1064, 1920, 1080}, black);
    }
    // A wrap render target takes the kernel driver's window.
    if (rt0 && (rt0[kVideoStateFlags] & kVideoStateWrapTarget)) {
        rt0[kVideoStateFlags] &= ~kVideoStateWrapMade;
        if (rt0[kVideoStateFlags] & kVideoStateRedirected) {
            VideoWindowReply reply = {};
            if (SUCCEEDED(QueryVideoPresentState(rt, cil, &reply, 1)) && reply.words[1]) {
                for (uint32_t i = 0; i < 4; ++i)
                    rt0[kStateWindowTarget + i] = reply.words[12 + i];
                const uint32_t lw = d->lastTarget ? d->lastTarget->width : 0, lh = d->lastTarget ? d->lastTarget->height : 0;
                const VideoWindowRects window = VideoWindowFromReply(reply.words, source->width, source->height, lw, lh);
                R.srcRect = window.source;
                R.dstRect = window.target;
            }
        }
    }
    // A copy of a pending decoded picture is presented again once the
    // decoder has finished it.
    bool skipToFinish = false;
    uint32_t *se = VideoStateEntry(source, R.sourceIndex);
    if ((appId == 317 || appId == 318) && cil->videoPlaybackGranted && !BltTiled(source) && se) {
        CilResource *D = reinterpret_cast<CilResource *>(uintptr_t(se[kStatePresentedSource]));
        const uint32_t di = se[kStatePresentedIndex];
        const uint32_t *de = D ? VideoStateEntry(D, di) : nullptr;
        DecodeDevice *decoder = D && de && (de[kStreamDecoderFlags] & kDecoderPending) ? StreamDecoder(d, D) : nullptr;
        if (decoder) {
            const uint32_t counter = se[kStatePresentCounter]++;
            if (counter > 20) {
                if (decoder->ops && decoder->ops->deferredStep)
                    decoder->ops->deferredStep(decoder);
                se[kVideoStateFlags] &= ~kVideoStateFrameNotValid;
                se[kStatePresentCounter] = 0;
                VideoPassRequest again = {};
                again.source = D;
                again.sourceIndex = di;
                again.target = source;
                again.targetIndex = R.sourceIndex;
                again.srcRect = again.dstRect = {0, 0, LONG(source->width), LONG(source->height)};
                PresentVideoFrame(d, &again);
            }
        }
    }
    if (se && rt0) {
        const uint32_t bits = 0x10 | 0x20 | 0x200 | 0x4000 | 0x40 | 0x40000;
        rt0[kVideoStateFlags] = (rt0[kVideoStateFlags] & ~bits) | (se[kVideoStateFlags] & bits);
        skipToFinish = se[kVideoStateFlags] & kVideoStateFrameNotValid;
    }
    // Where the video lies in V.
    const RECT videoInV = R.dstRect;
    if (!skipToFinish) {
        if (BltTiled(source)) {
            // Presentation; a frame left out is marked, not returned.
            R.target = V;
            R.targetIndex = vIndex;
            const bool hdRule = ((!cil->videoPlaybackGranted && VideoChipWord8(cil) == 1)) && source->width >= 1280 &&
                                source->height >= 720;
            const HRESULT presented = hdRule ? PresentVideoFrameHD(d, &R) : PresentVideoFrame(d, &R);
            if (FAILED(presented))
                if (uint32_t *e = VideoStateEntry(V, vIndex))
                    e[kVideoStateFlags] |= kVideoStateFrameNotValid;
        } else {
            R.target = V;
            R.targetIndex = vIndex;
            const bool origin = R.srcRect.left == 0 && R.srcRect.top == 0 && R.dstRect.left == 0 && R.dstRect.top == 0;
            const bool sameSize = LONG(source->width) == R.srcRect.right && LONG(source->height) == R.srcRect.bottom &&
                                  R.dstRect.right == R.srcRect.right && R.dstRect.bottom == R.srcRect.bottom &&
                                  V->width == source->width && V->height == source->height;
            if (source->format == kBltNv12 && !(source->usage & 8) && V->format == kBltYuy2 && (V->usage & 8) &&
                origin && sameSize)
                ConvertLinearNv12ToYuy2(d, source, R.sourceIndex, V, vIndex,
                                        (R.fieldFlags & kFieldFirst) ? 0 : (R.fieldFlags & kFieldSecond) ? 1 : 2);
            else
                BlitVideoSample(&R, d);
            if (yuy2Enhance)
                ApplyTintoraFilter(d, V, vIndex, V, vIndex);
        }
        // The composition.
        CilResource *X = V;
        uint32_t xi = vIndex;
        if (shortcut) {
            CilResource *sub = resources[used];
            Compose(cil, sub, firstSub->SrcSubResourceIndex, rt, d->targetIndex, firstSub->SrcRect,
                    Clipped(firstSub->DstRect, target), kCompositeTwoSource, nullptr, 0, V, vIndex);
        } else {
            const RECT videoDst = Clipped(video.DstRect, target);
            if (V != C)
                Compose(cil, V, vIndex, C, cIndex, videoInV, videoDst, 0);
            for (UINT i = used; i < used + subStreams; ++i)
                Compose(cil, resources[i], samples[i].SrcSubResourceIndex, C, cIndex, samples[i].SrcRect,
                        Clipped(samples[i].DstRect, target), kCompositeSubStream);
            X = C;
            xi = cIndex;
            if (procAmp && P) {
                Compose(cil, X, xi, P, 0, target, target, kCompositeProcAmp, procAmpFloats);
                X = P, xi = 0;
            }
            if ((enhance || tonal) && E) {
                Compose(cil, X, xi, E, 0, target, target, enhance ? kCompositeEnhance : kCompositeTonal);
                X = E, xi = 0;
            }
            if (constricted && K) {
                Compose(cil, X, xi, K, 0, target, constrictedRect, 0);
                X = K, xi = 0;
            }
            if (X != rt)
                Compose(cil, X, xi, rt, d->targetIndex, constrictedRect, target, R.bt709 ? kCompositeBt709 : 0);
        }
    }
    // A frame left out is left out of the last render target too.
    const uint32_t *de = VideoStateEntry(V, vIndex);
    if (de && (de[kVideoStateFlags] & kVideoStateFrameNotValid) && d->lastTarget && d->lastTarget != V)
        if (uint32_t *le = VideoStateEntry(d->lastTarget, d->lastTargetIndex))
            le[kVideoStateFlags] |= kVideoStateFrameNotValid;
    if (C != rt)
        ReleaseVideoWorkSurface(&d->pool, C);
    if (V != C)
        ReleaseVideoWorkSurface(&d->pool, V);
    ReleaseVideoWorkSurface(&d->pool, P);
    ReleaseVideoWorkSurface(&d->pool, E);
    ReleaseVideoWorkSurface(&d->pool, K);
    return S_OK;
}
