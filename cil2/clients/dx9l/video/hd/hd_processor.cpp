// The DXVA-HD blit: the target rectangle cleared with the background
// colour, then the streams composed into the output in stream order. A
// stream in the tiled video layout goes through presentation; other
// sources through composites or the video-sample blit, with the ProcAmp,
// luma-key, enhancement and constriction steps through the pool's work
// surfaces.
//
// Input policy: the blit record is the application's. The output and
// every input must be resources of this device with their sub-resource
// index below the count; a stream count above six, a missing stream array
// and an enabled rectangle that is inverted or leaves its surface are
// E_INVALIDARG. The stored target rectangle and the constriction are
// clipped to the output; a stream whose clipped destination is empty adds
// nothing.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "hw/video_methods.h"
#include "util/live_objects.h"
#include "video/composite/composite.h"
#include "video/hd/hd_states.h"
#include "video/job/kernel_requests.h"
#include "video/present/presentation.h"

namespace
{

// Format numbers matched against a resource's format field. HdBackgroundFill tests the first two
// as the literals 80 and 81, so a change here has to be made there too.
constexpr uint32_t kHdArgb = 80, kHdXrgb = 81, kHdYuy2 = 69, kHdY408 = 119;

bool HdTiled(const CilResource *r)
{
    return r->usage & kResUsageDecodeTarget;
}

// Turns an application handle into its resource record. The handle is looked up in the device's
// object set before it is cast and dereferenced, so an unknown value gives null instead of a stray
// read.
CilResource *HdResource(const VideoProcessDevice *d, HANDLE handle)
{
    if (!handle || !d->hwDevice || !d->hwDevice->device ||
        !drvSetHas(&d->hwDevice->device->objects, handle, kObjectResource))
        return nullptr;
    return &static_cast<HwResource *>(handle)->record;
}

// Rectangles that do not meet come out inverted: 0 to 100 against 200 to 300 gives left 200, right
// 100. Callers must pass the result to HdEmpty before drawing with it.
RECT HdIntersect(const RECT &r, const RECT &to)
{
    RECT c;
    c.left = r.left > to.left ? r.left : to.left;
    c.top = r.top > to.top ? r.top : to.top;
    c.right = r.right < to.right ? r.right : to.right;
    c.bottom = r.bottom < to.bottom ? r.bottom : to.bottom;
    return c;
}

bool HdEmpty(const RECT &r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

// An enabled stream rectangle inside its surface, else the whole surface;
// false for an enabled one that is inverted or leaves it.
bool HdStreamRect(const HdRect &s, const CilResource *surface, RECT *out)
{
    if (!s.enable) {
        *out = RECT{0, 0, LONG(surface->width), LONG(surface->height)};
        return true;
    }
    // With left at least 0, left not above right and right within the width, all edges are
    // bounded. Equal edges pass, so a caller can still get an empty rectangle.
    if (s.left < 0 || s.top < 0 || s.left > s.right || s.top > s.bottom || s.right > int64_t(surface->width) ||
        s.bottom > int64_t(surface->height))
        return false;
    *out = RECT{s.left, s.top, s.right, s.bottom};
    return true;
}

// One composite pass. Callers fill it by position, so the field order is part of its use and a new
// field belongs at the end. Passes without ProcAmp give a null procAmp; otherwise it points at the
// caller's own array.
struct HdCompose {
    CilResource *source;
    uint32_t sourceIndex;
    CilResource *target;
    uint32_t targetIndex;
    RECT src, dst;
    uint16_t operation;
    float rangeLow, rangeHigh;
    const float *procAmp;
    float alpha;
};

void HdDraw(__CilDevice *cil, const HdCompose &c)
{
    VideoCompositeArgs a = {};
    a.source = c.source;
    a.sourceIndex = c.sourceIndex;
    a.target = c.target;
    a.targetIndex = c.targetIndex;
    const int32_t s[4] = {c.src.left, c.src.top, c.src.right, c.src.bottom};
    const int32_t t[4] = {c.dst.left, c.dst.top, c.dst.right, c.dst.bottom};
    std::memcpy(a.srcRect, s, sizeof s);
    std::memcpy(a.dstRect, t, sizeof t);
    a.operation = c.operation;
    a.rangeLow = c.rangeLow;
    a.rangeHigh = c.rangeHigh;
    a.procAmp = c.procAmp;
    a.alpha = c.alpha;
    BuildVideoComposite(cil, &a);
}

// The work surfaces of one call, each taken at most once and all released
// on every way out.
struct HdWorkSurfaces {
    // Has no default value and the destructor reads it, so it must be set right after
    // construction.
    VideoWorkSurfacePool *pool;
    CilResource *procAmp = nullptr, *constriction = nullptr, *lumaKey = nullptr, *enhance = nullptr;
    bool procAmpTaken = false, constrictionTaken = false, lumaKeyTaken = false, enhanceTaken = false;
    ~HdWorkSurfaces()
    {
        for (CilResource *s : {procAmp, constriction, lumaKey, enhance})
            ReleaseVideoWorkSurface(pool, s);
    }
    // Takes an output-sized surface on the first call and hands back the same one later. A failed
    // attempt also counts as taken, so it is not retried and the result can be null, which callers
    // must handle.
    CilResource *Sized(CilResource *&slot, bool &taken, const CilResource *output)
    {
        if (!taken && pool->device)
            slot = AcquireSizedWorkSurface(pool, output->width, output->height);
        taken = true;
        return slot;
    }
};

} // namespace

// Bad output arguments are refused before anything is drawn. Each stream is then checked and drawn
// in turn: an untiled one after the first takes a single composite, the rest the longer path
// through optional work surfaces. Constriction runs once, after the loop, over the finished
// picture.
HRESULT VideoProcessDeviceBltHD(const D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD *A, void *record)
{
    auto *V = static_cast<VideoProcessDevice *>(record);
    if (!A || !V || !V->cilDevice)
        return E_INVALIDARG;
    __CilDevice *cil = V->cilDevice;
    HdBltStates &states = *HdStatesOf(V);
    CilResource *O = HdResource(V, A->hOutputResource);
    const uint32_t o = A->OutputSubResourceIndex;
    if (!O || o >= O->subresourceCount || A->StreamCount > kHdStreamCount || (A->StreamCount && !A->pStreams))
        return E_INVALIDARG;
    V->target = O;
    V->targetIndex = o;
    const RECT whole = {0, 0, LONG(O->width), LONG(O->height)};
    const HdRect &tr = states.targetRect;
    const RECT T = HdIntersect(RECT{tr.left, tr.top, tr.right, tr.bottom}, whole);
    const bool constricted = states.constrictionEnable != 0;
    // The constriction rectangle shares the target's top left corner. A target of 0,0 to 1920,1080
    // with a size of 960 by 540 gives 0,0 to 960,540.
    const RECT C = constricted ? HdIntersect(RECT{T.left, T.top, LONG(int64_t(T.left) + states.constrictionWidth),
                                                  LONG(int64_t(T.top) + states.constrictionHeight)},
                                             whole)
                               : T;
    // The background.
    if (!HdEmpty(T)) {
        VideoFillRect fill = {};
        fill.surface = O;
        fill.subresource = o;
        fill.left = T.left, fill.top = T.top, fill.right = T.right, fill.bottom = T.bottom;
        const uint32_t colour = HdBackgroundFill(states, O->format);
        std::memcpy(fill.colour, &colour, 4);
        ClearSurfaceRect(cil, &fill);
    }
    HdWorkSurfaces work;
    work.pool = &V->pool;
    // The BT.709 flag of the last stream to finish the long path, used by the constriction pass.
    // Single-composite streams leave it unchanged.
    uint32_t lastBt709 = 0;
    for (uint32_t i = 0; i < A->StreamCount; ++i) {
        const DXVAHDDDI_STREAM_DATA &D = A->pStreams[i];
        const HdStreamState &S = states.streams[i];
        // Without the first stream nothing is composed and the background stands alone; a later
        // disabled stream is only skipped. The same holds below for a first stream with zero
        // planar alpha.
        if (!D.Enable) {
            if (i == 0)
                break;
            continue;
        }
        if (i == 0 && S.planarAlphaEnable && S.planarAlpha == 0.0f)
            break;
        CilResource *Q = HdResource(V, D.InputSurface.hResource);
        const uint32_t q = D.InputSurface.SubResourceIndex;
        if (!Q || q >= Q->subresourceCount)
            return E_INVALIDARG;
        RECT src, dst;
        if (!HdStreamRect(S.sourceRect, Q, &src) || !HdStreamRect(S.destRect, O, &dst))
            return E_INVALIDARG;
        const RECT clipped = HdIntersect(dst, T);
        if (HdEmpty(clipped))
            continue;
        const float keyLow = S.lumaKeyEnable ? S.lumaKeyLower : 0.0f;
        const float keyHigh = S.lumaKeyEnable ? S.lumaKeyUpper : 0.0f;
        const uint16_t keyOperation = S.lumaKeyEnable ? kCompositeRange : 0;
        // An untiled sub-stream is one composite into the output.
        if (i >= 1 && !HdTiled(Q)) {
            // The bits add up: a keyed stream in format 80 carries both the range test and
            // kCompositeBit14. For format 119 the extra bit depends on the output format, and
            // other outputs get none.
            uint16_t operation = keyOperation;
            if (Q->format == kHdArgb)
                operation |= kCompositeBit14;
            if (Q->format == kHdY408)
                operation |= O->format == kHdYuy2                           ? kCompositeSubStream
                             : O->format == kHdArgb || O->format == kHdXrgb ? kCompositeBit15
                                                                            : 0;
            HdDraw(cil, HdCompose{Q, q, O, o, src, clipped, operation, keyLow, keyHigh, nullptr, 0.0f});
            continue;
        }
        // ProcAmp levels, compared as signed words with their lower bounds.
        bool procAmp = false;
        // One enabled filter among the first four turns the step on, and then all four levels are
        // checked and passed, including those of filters left disabled.
        for (uint32_t f = 0; f < 4; ++f)
            procAmp = procAmp || S.filters[f][0];
        float procAmpValues[4] = {};
        if (procAmp)
            for (uint32_t f = 0; f < 4; ++f) {
                if (S.filters[f][1] < kHdProcAmpLowest[f])
                    return E_INVALIDARG;
                // Levels are fixed point with 16 fraction bits: 98304 becomes 1.5.
                procAmpValues[f] = float(S.filters[f][1]) / 65536.0f;
            }
        VideoPassRequest R = {};
        R.source = Q;
        R.sourceIndex = q;
        R.srcRect = src;
        R.dstRect = clipped;
        // Median mode with neither past nor future frames falls to the next test, which lets it
        // through with no previous frame. Modes other than the three named there are refused.
        if (V->mode == kVideoModeMedian && (D.PastFrames || D.FutureFrames)) {
            if (!D.pPastSurfaces)
                return E_INVALIDARG;
            if (D.PastFrames) {
                CilResource *past = HdResource(V, D.pPastSurfaces[0].hResource);
                if (!past || D.pPastSurfaces[0].SubResourceIndex >= past->subresourceCount)
                    return E_INVALIDARG;
                R.previous = past;
                R.previousIndex = D.pPastSurfaces[0].SubResourceIndex;
            }
        } else if (V->mode != kVideoModeProgressive && V->mode != kVideoModeBob && V->mode != kVideoModeMedian) {
            return E_INVALIDARG;
        }
        // For format 1, output 0 shows the first field and later outputs the second; format 2
        // swaps them. Other formats leave the flags at zero.
        if (S.frameFormat == 1)
            R.fieldFlags = D.OutputIndex == 0 ? kFieldFirst : kFieldSecond;
        else if (S.frameFormat == 2)
            R.fieldFlags = D.OutputIndex == 0 ? kFieldSecond : kFieldFirst;
        R.bt709 = (S.inputColorSpace & 4) ? 1 : 0;
        // A source of another size rebuilds the pool.
        if (Q->width != V->srcWidth || Q->height != V->srcHeight) {
            // Surfaces held by this call go back before their pool is destroyed. Clearing the
            // pointers and taken flags keeps the destructor off the old surfaces and lets later
            // steps acquire from the new pool.
            for (CilResource **s : {&work.procAmp, &work.constriction, &work.lumaKey, &work.enhance}) {
                ReleaseVideoWorkSurface(&V->pool, *s);
                *s = nullptr;
            }
            work.procAmpTaken = work.constrictionTaken = work.lumaKeyTaken = work.enhanceTaken = false;
            V->srcWidth = Q->width;
            V->srcHeight = Q->height;
            DestroyVideoWorkSurfaces(&V->pool);
            V->flipSurface[0] = V->flipSurface[1] = nullptr;
            for (CilResource *&ref : V->refSurface)
                ref = nullptr;
            V->pairSurface = nullptr;
            ResetVideoWorkSurfacePool(&V->pool, cil, Q->width, Q->height);
        }
        bool yuy2Enhance = false;
        if (Q->format == kHdYuy2) {
            RefreshMmioFlipState(cil, 0);
            // Bit 0x400 is ignored and the rest must be exactly 0x200, so 0x200 and 0x600 enable
            // the filter while 0x201 does not.
            yuy2Enhance = (cil->options.QxGDW_TintoraMode & ~0x400u) == 0x200;
        }
        // Taken only after the possible rebuild above, which would give it back. If none is
        // available, P is null and the ProcAmp passes are skipped.
        CilResource *P = procAmp ? work.Sized(work.procAmp, work.procAmpTaken, O) : nullptr;
        if (constricted)
            work.Sized(work.constriction, work.constrictionTaken, O);
        // X and x are where the stream is drawn first: the output itself, or a work surface that
        // is composited into the output afterwards.
        CilResource *X = O;
        uint32_t x = o;
        if (i >= 1 && S.lumaKeyEnable)
            if (CilResource *L = work.Sized(work.lumaKey, work.lumaKeyTaken, O)) {
                X = L;
                x = 0;
                // On a work surface the stream is drawn at its source coordinates, unscaled.
                // Scaling to the clipped destination is left to the later composite into the
                // output.
                R.dstRect = R.srcRect;
            }
        // This surface replaces the luma-key one as the draw target. The key is not lost, since
        // the final composite carries keyOperation whichever surface was used.
        if (yuy2Enhance) {
            if (!work.enhanceTaken && V->pool.device)
                work.enhance = AcquireVideoWorkSurface(&V->pool);
            work.enhanceTaken = true;
            if (work.enhance) {
                X = work.enhance;
                x = 0;
                R.dstRect = R.srcRect;
            } else {
                yuy2Enhance = false;
                R.fieldFlags = 0;
            }
        }
        if (uint32_t *e = VideoStateEntry(O, 0))
            if (e[kVideoStateFlags] & kVideoStateWrapTarget)
                e[kVideoStateFlags] &= ~kVideoStateWrapMade;
        R.target = X;
        R.targetIndex = x;
        if (HdTiled(Q)) {
            R.extra = nullptr;
            if (FAILED(PresentVideoFrame(V, &R))) {
                // The frame is not shown: marked on the output, no error.
                if (uint32_t *e = VideoStateEntry(O, o))
                    e[kVideoStateFlags] |= kVideoStateFrameNotValid;
                // Leaves the whole call: later streams and the constriction are skipped, and the
                // work surfaces are released by the destructor.
                return S_OK;
            }
        } else if (S.planarAlphaEnable && S.planarAlpha != 1.0f) {
            HdDraw(cil, HdCompose{Q, q, X, x, R.srcRect, R.dstRect, 0, 0.0f, 0.0f, nullptr, S.planarAlpha});
        } else if (S.lumaKeyEnable && CompositeSurfaceIsYuv(Q) && (S.inputColorSpace & 0xE) == 0 &&
                   !S.planarAlphaEnable && S.planarAlpha == 1.0f) {
            HdDraw(cil, HdCompose{Q, q, X, x, R.srcRect, R.dstRect, kCompositeRange, keyLow, keyHigh, nullptr, 0.0f});
        } else {
            BlitVideoSample(&R, V);
        }
        // Filters in place, so it must run before X is composited into the output.
        if (yuy2Enhance)
            ApplyTintoraFilter(V, X, x, X, x);
        if (X != O)
            HdDraw(cil, HdCompose{X, x, O, o, R.srcRect, clipped, keyOperation, keyLow, keyHigh, nullptr, 0.0f});
        if (P) {
            // Adjusts the whole target rectangle into P, then copies it back unchanged. Background
            // and earlier streams inside that rectangle are adjusted along with this one.
            HdDraw(cil, HdCompose{O, o, P, 0, T, T, kCompositeProcAmp, 0.0f, 0.0f, procAmpValues, 0.0f});
            HdDraw(cil, HdCompose{P, 0, O, o, T, T, 0, 0.0f, 0.0f, nullptr, 0.0f});
        }
        lastBt709 = R.bt709;
    }
    if (CilResource *K = work.constriction) {
        // Shrinks the picture into the constriction rectangle and stretches it back over the
        // target, lowering its detail but not its size: 1920 by 1080 through 960 by 540 keeps
        // about a quarter of the samples. K is null if no stream reached the acquiring step.
        HdDraw(cil, HdCompose{O, o, K, 0, T, C, 0, 0.0f, 0.0f, nullptr, 0.0f});
        HdDraw(cil, HdCompose{K, 0, O, o, C, T, uint16_t(lastBt709 ? kCompositeBt709 : 0), 0.0f, 0.0f, nullptr, 0.0f});
    }
    return S_OK;
}
