// Presentation of one decoded frame: the target's flags, the stream class
// and whether the frame is deinterlaced in full, the fields the decoder may
// skip, the history of shown frames and the previous frame, the work
// surfaces, the deinterlacer road and the output conversion.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"
#include "util/live_objects.h"
#include "video/composite/composite.h"
#include "video/job/kernel_requests.h"
#include "video/present/presentation.h"

namespace
{

constexpr uint32_t kPrYuy2 = 69, kPrRgb565 = 82, kPrNv12 = 95;

enum class StreamClass { None, Vc1, Vc1Vld, Wmv, Mpeg2, H264, H264Vld };

// Modes outside the listed ranges (0, 4 to 6 and above 17) give None, and Present never turns on
// full deinterlacing for None.
StreamClass ClassOf(uint32_t mode)
{
    if (mode == 9 || mode == 10)
        return StreamClass::Vc1;
    if (mode == 11)
        return StreamClass::Vc1Vld;
    if (mode == 7 || mode == 8)
        return StreamClass::Wmv;
    if (mode >= 1 && mode <= 3)
        return StreamClass::Mpeg2;
    if (mode == 16 || mode == 17)
        return StreamClass::H264Vld;
    if (mode >= 12 && mode <= 15)
        return StreamClass::H264;
    return StreamClass::None;
}

bool IsVld(StreamClass c)
{
    return c == StreamClass::Vc1Vld || c == StreamClass::H264Vld;
}

// Big streams keep full deinterlacing only at rates the engine keeps up with.
bool PassesThreshold(StreamClass c, uint32_t frameRate, uint32_t bitRate, uint32_t pictures)
{
    // The first 150 pictures of a big VLD stream always fail, so full deinterlacing can start at
    // picture 151 at the earliest.
    if (pictures <= 150)
        return false;
    const bool fast = frameRate == 60 || frameRate == 30;
    // Vc1Vld gets the wider limits: 24 frames at 30 Mbit/s pass here, while the same rates fail
    // for H264Vld, whose limit at 24 is 20. A rate other than 24, 30 or 60 fails whatever its bit
    // rate.
    if (c == StreamClass::Vc1Vld)
        return (fast && bitRate < 28) || (frameRate == 24 && bitRate < 35);
    return (fast && bitRate < 12) || (frameRate == 24 && bitRate < 20);
}

bool PrTiled(const CilResource *r)
{
    return r && (r->usage & kResUsageDecodeTarget);
}

bool PrBig(const CilResource *s)
{
    // One dimension over the limit is enough: 720x576 is not big, 1280x480 is.
    return s->width > 720 || s->height > 576;
}

uint32_t AppId(const __CilDevice *cil)
{
    return cil ? d3d9ProfileId(cil->profile) : 0;
}

// The crypto options the playback rules read; this device keeps neither
// (the secure-playback path is not part of it), so both read 0.
constexpr uint32_t kCryptAccelCaps = 0, kClinkCryptFake60Fps = 0;


uint32_t &Flags(uint32_t *entry)
{
    return entry[kVideoStateFlags];
}

bool Has(const CilResource *r, uint32_t i, uint32_t word, uint32_t bits)
{
    const uint32_t *e = VideoStateEntry(r, i);
    return e && (e[word] & bits);
}

bool SameRect(const RECT &a, LONG l, LONG t, LONG r, LONG b)
{
    return a.left == l && a.top == t && a.right == r && a.bottom == b;
}

// The frame a pass can read: its sub-resource has memory and the size of
// the source.
bool UsableFrame(CilResource *f, uint32_t i, const CilResource *s)
{
    // The offset is only an output the call asks for; what counts here is whether an allocation
    // comes back. The size must match exactly because the passes read this frame beside the
    // source.
    uint32_t offset = 0;
    return f && SubresourceAllocation(f, i, &offset) && f->width == s->width && f->height == s->height;
}

// State of one call, shared with the helpers. The request is held by value, so the changes made to
// its fields, previous frame and target do not reach the caller's copy.
struct Presentation {
    VideoProcessDevice *d;
    __CilDevice *cil;
    bool hd;
    VideoPassRequest r;
    // T and t are replaced when the target is redirected, so the helpers mark and draw the surface
    // that is in use at that moment.
    CilResource *S, *T;
    uint32_t s, t;
};

HRESULT NotShown(Presentation &p)
{
    // The mark goes on the current target entry, and the next presentation to that entry clears it
    // again. A target without a state entry gets just the return value.
    if (uint32_t *e = VideoStateEntry(p.T, p.t))
        Flags(e) |= kVideoStateFrameNotValid;
    return kVideoFrameNotShown;
}

HRESULT Counted(Presentation &p)
{
    // A frame left out this way still moves presentCount on, and so counts towards the two
    // presentations that must pass before a previous frame is accepted.
    p.d->presentCount += 1;
    return NotShown(p);
}

HRESULT Composite(Presentation &p, CilResource *x, uint32_t xi, uint16_t extra)
{
    VideoCompositeArgs a = {};
    a.source = x;
    a.sourceIndex = xi;
    a.target = p.T;
    a.targetIndex = p.t;
    const RECT &sr = p.r.srcRect, &dr = p.r.dstRect;
    const int32_t src[4] = {sr.left, sr.top, sr.right, sr.bottom}, dst[4] = {dr.left, dr.top, dr.right, dr.bottom};
    std::memcpy(a.srcRect, src, sizeof src);
    std::memcpy(a.dstRect, dst, sizeof dst);
    // The colour matrix bit and the caller's extra bits share one operation word, so extra may be
    // 0, an enhancement bit or a shifted composite mode.
    a.operation = uint16_t((p.r.bt709 ? kCompositeBt709 : 0) | extra);
    return BuildVideoComposite(p.cil, &a);
}

// The enhancement on redirected wrap targets: the composite operation bit
// it adds (0 for none).
uint16_t WrapEnhancement(Presentation &p)
{
    const HardwareDevice *hw = p.d->hwDevice;
    const uint32_t *t0 = VideoStateEntry(p.T, 0);
    // Both target flags must be set together, and they are read from entry 0 even when another
    // sub-resource is drawn.
    if (!hw || !hw->videoPlaybackMode || !t0 ||
        (Flags(const_cast<uint32_t *>(t0)) & (kVideoStateRedirected | kVideoStateWrapTarget)) !=
            (kVideoStateRedirected | kVideoStateWrapTarget))
        return 0;
    RefreshMmioFlipState(p.cil, 0);
    // Bit 0x400 is masked off before the comparison, so 0x408 counts as mode 8 and gives
    // kCompositeEnhance before the colour or tonal options are looked at.
    const uint32_t mode = p.cil->options.QxGDW_TintoraMode & ~0x400u;
    if (mode == 1 || mode == 8 || mode == 16 || mode == 32)
        return kCompositeEnhance;
    if ((p.cil->options.QxGDW_TintoraMode & 0x400) && p.cil->options.QxGDW_TintoraColor != 0x80808080u)
        return 0;
    if ((p.cil->options.QxGDW_TonalAdjustment & 0xFFFF) != 0xE11E)
        return kCompositeTonal;
    return 0;
}

HRESULT Present(VideoProcessDevice *d, const VideoPassRequest *request, bool hd)
{
    if (!d || !request || !request->source || !request->target)
        return E_INVALIDARG;
    Presentation p = {d, d->cilDevice, hd, *request, nullptr, nullptr, 0, 0};
    VideoPassRequest &R = p.r;
    __CilDevice *cil = p.cil;
    // Only the median mode keeps a previous frame of the caller's.
    if (d->mode != kVideoModeMedian) {
        R.previous = nullptr;
        R.previousIndex = 0;
    }
    p.S = R.source, p.s = R.sourceIndex, p.T = R.target, p.t = R.targetIndex;
    CilResource *S = p.S;
    // The indices are checked before anything else uses them, since they select both state entries
    // and sub-resources.
    if (p.s >= S->subresourceCount || p.t >= p.T->subresourceCount)
        return E_INVALIDARG;
    // The target entry.
    if (uint32_t *e = VideoStateEntry(p.T, p.t)) {
        // The not-valid mark of an earlier call is removed up front; each later exit through
        // NotShown sets it again.
        Flags(e) |= kPresentTarget;
        Flags(e) &= ~kVideoStateFrameNotValid;
    }
    // Wrap targets that keep their list follow the ring.
    const uint32_t *t0 = VideoStateEntry(p.T, 0);
    const uint32_t appId = AppId(cil);
    if ((d3d9ProfileFlags(cil->profile) & 1) && t0 && (t0[kVideoStateFlags] & kVideoStateKeepWrapList)) {
        // The second field of an overlay stream is left out on purpose.
        if (cil->options.QxGDW_VIDEO_SkipOddForOverlay && (R.fieldFlags & kFieldSecond)) {
            NotShown(p);
            return S_OK;
        }
        RedirectToWrapTarget(&R, d, &p.T, &p.t);
        // The request copy and the Presentation must name the same target, because the passes read
        // the first and the helpers the second. T and t are therefore taken only after this point.
        R.target = p.T, R.targetIndex = p.t;
    }
    CilResource *T = p.T;
    const uint32_t t = p.t;
    // A picture the decoder dropped.
    if (Has(S, p.s, kStreamDecoderFlags, kDecoderNotDecoded))
        return Counted(p);
    // Sizes.
    const bool big = PrBig(S);
    const bool tiledS = PrTiled(S), tiledT = PrTiled(T);
    // The second form accepts decoder surfaces padded to 1088 lines: a 1920x1088 tiled source
    // shown in a 1920x1080 rectangle fails the size comparison but still counts as unscaled.
    bool unscaled = (S->width == T->width && S->height == T->height &&
                     SameRect(R.dstRect, 0, 0, LONG(T->width), LONG(T->height)) &&
                     SameRect(R.srcRect, 0, 0, LONG(S->width), LONG(S->height))) ||
                    (tiledS && !tiledT && SameRect(R.dstRect, 0, 0, 1920, 1080) &&
                     (SameRect(R.srcRect, 0, 0, 1920, 1080) || SameRect(R.srcRect, 0, 0, 1920, 1088)));
    // Linear NV12 into a tiled frame.
    if (S->format == kPrNv12 && !tiledS && tiledT)
        return ConvertLinearToTiledNv12(d, S, p.s, T, t, &R.srcRect, &R.dstRect);
    // The enhancement of redirected wrap targets.
    const uint16_t enhancement = WrapEnhancement(p);
    // The enhancement is a composite operation bit, and only the scaled branch of the output step
    // passes it on. Clearing unscaled forces that branch even when the sizes match.
    if (enhancement)
        unscaled = false;
    // The stream.
    uint32_t *E0 = tiledS ? VideoStateEntry(S, 0) : nullptr;
    DecodeDevice *D = E0 ? StreamDecoder(d, S) : nullptr;
    StreamClass klass = StreamClass::None;
    bool fullDeint = false, ownerSet = false;
    const bool granted = cil->videoPlaybackGranted != 0;
    const uint32_t chip8 = VideoChipWord8(cil);
    const HardwareDevice *hw = d->hwDevice;
    const uint32_t presentKind = hw ? hw->videoPlaybackMode : 0;
    if (E0) {
        const uint32_t mode = E0[kStreamMode];
        // A stream taken over from another video-process device sets ownerChanged, which sends
        // fields down the simple path. ownerSet keeps the flag from being cleared in the same
        // call, so the following call still takes that path as well.
        if (!hd && E0[kStreamPresenter] != uint32_t(uintptr_t(d))) {
            E0[kStreamPresenter] = uint32_t(uintptr_t(d));
            d->ownerChanged = 1;
            ownerSet = true;
        }
        if (uint32_t *te = VideoStateEntry(T, t)) {
            Flags(te) &= ~kVideoStateFrameNotValid;
            // The old index has to be compared before it is overwritten below; a different
            // sub-resource starts the counter from zero.
            if (te[kStatePresentedIndex] != p.s)
                te[kStatePresentCounter] = 0;
            te[kStatePresentedSource] = uint32_t(uintptr_t(S));
            te[kStatePresentedIndex] = p.s;
            Flags(te) |= kVideoStateVideoTarget;
            // Both dimensions must exceed the limit here, unlike in PrBig: 1280x480 is big but
            // does not get kPresentLarge.
            if (S->width > 720 && S->height > 576)
                Flags(te) |= kPresentLarge;
            else
                Flags(te) &= ~kPresentLarge;
            // The bit has the same position in the decoder's flags and in the flags word, so it is
            // copied by mask, clearing a stale one at the same time.
            const uint32_t copied = E0[kStreamDecoderFlags] & kPresentSinglePassArray;
            Flags(te) = (Flags(te) & ~kPresentSinglePassArray) | copied;
            // Both bits are cleared first, so a target reused for another stream carries at most
            // one of them.
            Flags(te) &= ~(kPresentVc1Vld | kPresentH264Vld);
            if (mode == 11)
                Flags(te) |= kPresentVc1Vld;
            else if (mode == 16 || mode == 17)
                Flags(te) |= kPresentH264Vld;
            // kStreamSeen is still unset here for a new stream; the history step further down sets
            // it, so this test has to come first.
            if (E0[kStreamSeen] == 0)
                Flags(te) |= kPresentNewStream;
            else
                Flags(te) &= ~kPresentNewStream;
        }
        if (uint32_t *le = VideoStateEntry(d->lastTarget, t))
            Flags(le) |= kVideoStateVideoTarget;
        for (uint32_t *e : {VideoStateEntry(T, t), VideoStateEntry(S, p.s)})
            if (e) {
                if (R.fieldFlags)
                    Flags(e) |= kPresentFieldOutput;
                else
                    Flags(e) &= ~kPresentFieldOutput;
            }
        klass = ClassOf(mode);
        if (!hd) {
            // Every known class starts with full deinterlacing, and the tests below can only take
            // it away. On the HD road it stays false throughout.
            fullDeint = klass != StreamClass::None;
            if (big) {
                if (IsVld(klass)) {
                    if (!PassesThreshold(klass, E0[kStreamFrameRate], E0[kStreamBitRate], E0[kStreamPictures])) {
                        fullDeint = false;
                        // The pass that runs once full deinterlacing is possible again finds this
                        // flag set and resets it afterwards.
                        d->motionFallback = 1;
                    }
                } else if (klass == StreamClass::H264) {
                    fullDeint = false;
                } else if (klass == StreamClass::Mpeg2 && mode == 3 && cilDeviceChipCode(cil) == kCilChip13) {
                    fullDeint = false;
                }
            }
            if ((appId == 317 || appId == 318) && (kCryptAccelCaps & 0x2000000) && !kClinkCryptFake60Fps &&
                (mode == 3 || mode == 11 || mode == 16 || mode == 17))
                fullDeint = false;
            if (chip8 == 1)
                fullDeint = false;
        }
    }
    // The fields the decoder may skip.
    if (E0 && D && big && !tiledT) {
        // The choice is made anew for each frame; without this reset the decoder would keep the
        // value left by the one before.
        D->skipFieldParity = 0;
        bool dropSecond = false;
        if (granted) {
            if (appId == 330 && (klass == StreamClass::H264Vld || (klass == StreamClass::Vc1Vld && chip8 == 1))) {
                // The value follows the field being shown: the first field gives 2, the second
                // gives 1, and a request without field flags leaves 0.
                if (R.fieldFlags & kFieldFirst)
                    D->skipFieldParity = 2;
                else if (R.fieldFlags & kFieldSecond)
                    D->skipFieldParity = 1;
            } else if (appId == 317 || appId == 318) {
                if (kClinkCryptFake60Fps) {
                    if (IsVld(klass))
                        D->skipFieldParity = 2;
                    dropSecond = true;
                } else if (E0[kStreamFrameRate] == 60 && !(kCryptAccelCaps & 0x2000000)) {
                    if (IsVld(klass))
                        D->skipFieldParity = 2;
                    // A whole-frame request becomes a first-field request here, so from this point
                    // it needs the field work surfaces and follows the field path.
                    if (!R.fieldFlags)
                        R.fieldFlags = kFieldFirst;
                    dropSecond = klass == StreamClass::Vc1Vld;
                }
            }
            // Once the decoder has been told to skip a field, the frame may lack one, so the
            // deinterlacer must not combine both: full deinterlacing goes off and the simple path
            // is forced.
            if (!hd && D->skipFieldParity && R.fieldFlags) {
                fullDeint = false;
                R.fieldFlags |= kFieldSimple;
            }
        } else if (presentKind == 1) {
            // t0 was read before the redirection, so this tests the target the caller passed in.
            const bool redirected = t0 && (t0[kVideoStateFlags] & (kVideoStateRedirected | kVideoStateWrapTarget)) ==
                                              (kVideoStateRedirected | kVideoStateWrapTarget);
            if (redirected) {
                if (IsVld(klass))
                    D->skipFieldParity = 2;
                dropSecond = true;
            } else if (IsVld(klass) && (R.fieldFlags & kFieldSecond)) {
                // The second field is swapped for the first instead of being dropped, so the frame
                // is still shown.
                R.fieldFlags = uint16_t((R.fieldFlags & ~kFieldSecond) | kFieldFirst);
            }
            if (!hd && R.fieldFlags)
                fullDeint = false;
        } else if ((presentKind == 2 || presentKind == 3) && cil->options.QxGDW_VIDEO_SkipOddForOverlay) {
            if (IsVld(klass))
                D->skipFieldParity = 2;
            dropSecond = true;
        }
        // This test comes after the branches above because they may rewrite fieldFlags; a field
        // that was swapped for the first is no longer dropped.
        if (dropSecond && (R.fieldFlags & kFieldSecond))
            return Counted(p);
    }
    // The field path.
    if (!hd) {
        // kFieldSimple is added only to a non-zero word. Any non-zero value means field output, so
        // adding it to 0 would turn a whole-frame request into a field request.
        if ((d->mode != kVideoModeMedian && !fullDeint) || d->ownerChanged)
            if (R.fieldFlags)
                R.fieldFlags |= kFieldSimple;
    }
    // The option comes after all the rules above and overrides them, including a field flag that
    // one of them has just set.
    if (cil->options.QxGDW_VIDEO_DisableDeinterlacing) {
        R.fieldFlags = 0;
        fullDeint = false;
    }
    // The history of the stream.
    uint32_t subPicture = 0;
    if (E0) {
        // The value is used only by the direct NV12 to YUY2 conversion; for the other classes it
        // stays 0.
        if ((klass == StreamClass::Vc1 || klass == StreamClass::Vc1Vld || klass == StreamClass::Wmv) && !tiledT)
            if (const uint32_t *e = VideoStateEntry(S, p.s))
                subPicture = e[kStateSubPicture];
        auto clearHistory = [d] {
            for (uint32_t i = 0; i < 4; ++i) {
                d->shownSurface[i] = nullptr;
                d->shownIndex[i] = -1;
            }
        };
        if (E0[kStreamSeen] == 0) {
            clearHistory();
            E0[kStreamSeen] = 1;
        }
        if (!d->shownSurface[0]) {
            for (uint32_t i = 0; i < S->subresourceCount; ++i)
                if (uint32_t *e = VideoStateEntry(S, i))
                    Flags(e) &= ~0x3800u;
        } else if (d->shownSurface[0] != S) {
            clearHistory();
        }
    }
    // repeatCount still holds the value of the previous call here, as the history is updated
    // further down. The flag falls once the last frame presented was a new one.
    if (!hd && d->repeatCount == 0 && !ownerSet && d->ownerChanged == 1)
        d->ownerChanged = 0;
    // Work surfaces.
    bool newPair = false;
    if (R.fieldFlags) {
        // A big, unscaled YUY2 frame on the simple path is converted straight into the target with
        // one field picked, so it needs neither the flip surfaces nor the pair.
        const bool simpleBig = (R.fieldFlags & kFieldSimple) && T->format == kPrYuy2 && big && unscaled;
        if (!hd && !simpleBig) {
            // Surfaces already held are kept. If the second cannot be had, the first stays with
            // the device for the next call.
            for (CilResource *&f : d->flipSurface)
                if (!f && !(f = AcquireVideoWorkSurface(&d->pool)))
                    return NotShown(p);
            if (!d->pairSurface) {
                if (!(d->pairSurface = AcquireTiledVideoWorkSurface(&d->pool, 2)))
                    return NotShown(p);
                d->pairIndex = 0;
                // Neither half of a fresh pair holds a picture yet; newPair makes the step below
                // fill both before one is read as the previous frame.
                newPair = true;
            }
        } else if (hd && !unscaled && !d->flipSurface[0] && !(d->flipSurface[0] = AcquireVideoWorkSurface(&d->pool))) {
            return NotShown(p);
        }
    } else if (!unscaled && !d->flipSurface[0] && !(d->flipSurface[0] = AcquireVideoWorkSurface(&d->pool))) {
        return NotShown(p);
    }
    // The frame shown and the previous one.
    uint32_t h = p.s;
    bool newFrame = false;
    if (!tiledT && E0) {
        const bool pending = Has(S, p.s, kStreamDecoderFlags, kDecoderPending);
        if (E0[kStreamRepeatField] == 0) {
            if (!R.previous && d->shownSurface[0]) {
                const bool newestIsThis = d->shownSurface[0] == S && d->shownIndex[0] == int32_t(p.s);
                // The previous frame is the newest one shown that is not this one. With 5 and 4 in
                // the history, showing 6 takes 5 as previous, and showing 5 again takes 4.
                const uint32_t k = newestIsThis ? 1 : 0;
                if (d->shownSurface[k] && d->shownIndex[k] >= 0) {
                    R.previous = d->shownSurface[k];
                    R.previousIndex = uint32_t(d->shownIndex[k]);
                }
            }
        } else {
            // After more than 20 repeats of a frame that is still pending, the decoder is asked to
            // run its deferred step, if it has one.
            if ((appId == 317 || appId == 318 || appId == 330) && d->repeatCount > 20 && pending && D &&
                D->ops && D->ops->deferredStep)
                D->ops->deferredStep(D);
            // The flag is read again because the deferred step may have run since. If the picture
            // is still pending, the last one shown stands in: with 6 pending and 5 and 4 in the
            // history, h becomes 5 and the loop below picks 4 as previous.
            if (Has(S, p.s, kStreamDecoderFlags, kDecoderPending) && d->shownSurface[0] == S &&
                d->shownIndex[0] >= 0 && uint32_t(d->shownIndex[0]) != p.s)
                h = uint32_t(d->shownIndex[0]);
            R.previous = nullptr;
            for (uint32_t k = pending ? 1 : 0; k < 4; ++k)
                if (d->shownSurface[k] && d->shownIndex[k] >= 0 &&
                    !(d->shownSurface[k] == S && uint32_t(d->shownIndex[k]) == h)) {
                    R.previous = d->shownSurface[k];
                    R.previousIndex = uint32_t(d->shownIndex[k]);
                    break;
                }
        }
        const bool skip = Has(S, h, kStreamDecoderFlags, kDecoderPending);
        if (skip)
            VideoTrace(cil, "                        VideoProc *** skip Display ***                       [ %d ]\r\n",
                       int(h));
        else
            VideoTrace(cil, "                        VideoProc Change to Display:                         [ %d ]\r\n",
                       int(h));
        if (d->shownSurface[0] == S && d->shownIndex[0] == int32_t(p.s)) {
            d->repeatCount += 1;
        } else {
            // The slots move from the oldest end so that none is overwritten before it is copied:
            // 5, 4 followed by a new 6 becomes 6, 5, 4. This happens before the skip exit, so a
            // skipped frame enters the history too.
            for (uint32_t k = 3; k > 0; --k) {
                d->shownSurface[k] = d->shownSurface[k - 1];
                d->shownIndex[k] = d->shownIndex[k - 1];
            }
            d->shownSurface[0] = S;
            d->shownIndex[0] = int32_t(p.s);
            d->repeatCount = 0;
            newFrame = true;
        }
        R.source = S;
        R.sourceIndex = h;
        if (skip) {
            if (!hd) {
                d->skipDisplay = 1;
                d->motionFallback = 1;
                // Two is the number of new frames that must reach the countdown below before
                // fields leave the simple path; repeats do not lower it.
                d->skipCountdown = 2;
            }
            return NotShown(p);
        }
    }
    // The pair surface holds the previous frame.
    if (!hd && R.fieldFlags && d->pairSurface) {
        // The pair replaces any previous frame chosen above. The index flips on each new frame and
        // holds still on repeats: with B following A, every repeat of B still reads A. The copy
        // after the deinterlacer writes B into the other half for the frame after it.
        R.previous = d->pairSurface;
        if (d->repeatCount == 0)
            d->pairIndex = 1 - d->pairIndex;
        R.previousIndex = d->pairIndex;
        if (newPair)
            for (uint32_t i = 0; i < 2; ++i)
                CopyVideoSubresource(d, S, h, d->pairSurface, i);
    }
    // A previous frame still being decoded or dropped is none; so is any
    // before the third presentation.
    if (R.previous && (Has(R.previous, R.previousIndex, kStreamDecoderFlags, kDecoderHanded | kDecoderDropped) ||
                       d->presentCount < 2)) {
        R.previous = nullptr;
        R.previousIndex = 0;
    }
    if (uint32_t *e = VideoStateEntry(S, h))
        e[kStreamDecoderFlags] &= ~kDecoderHanded;
    // Repeats are not shown without deinterlacing.
    if (cil->options.QxGDW_VIDEO_DisableDeinterlacing && d->repeatCount > 0)
        return NotShown(p);
    // The field to show and the reference set.
    if (R.fieldFlags || fullDeint) {
        // The parity is recorded once, when the frame is new, as 1 if it opened with the first or
        // the single even field. Repeats compare against it.
        if (newFrame)
            d->fieldParity = (R.fieldFlags & (kFieldFirst | kFieldSingleEven)) ? 1 : 0;
        // From the second repeat on, the field opposite to the opening one is forced: a frame
        // opened with the first field (parity 1) then shows the second, whatever the caller asks
        // for.
        if (d->repeatCount >= 2) {
            const uint16_t kept = R.fieldFlags & ~0xFu;
            if (R.fieldFlags & (kFieldFirst | kFieldSecond))
                R.fieldFlags = uint16_t(kept | (d->fieldParity == 1 ? kFieldSecond : kFieldFirst));
            else if (R.fieldFlags & (kFieldSingleEven | kFieldSingleOdd))
                R.fieldFlags = uint16_t(kept | (d->fieldParity == 1 ? kFieldSingleOdd : kFieldSingleEven));
        }
        if (!hd) {
            if ((!fullDeint && big) || (R.fieldFlags & (kFieldSingleEven | kFieldSingleOdd)))
                if (R.fieldFlags)
                    R.fieldFlags |= kFieldSimple;
            // refSurface[1] stands for the whole set. That holds because a partial failure below
            // gives everything back, leaving either all three or none.
            if (!(big && !fullDeint) && !d->refSurface[1]) {
                // The third surface needs three sub-resources for small frames, whose result is
                // read from sub-resource 2; big frames alternate between two through
                // pingPongIndex.
                const uint32_t counts[3] = {1, 2, big ? 2u : 3u};
                for (uint32_t i : {1u, 0u, 2u})
                    if (!d->refSurface[i])
                        d->refSurface[i] = AcquireTiledVideoWorkSurface(&d->pool, counts[i]);
                if (!d->refSurface[0] || !d->refSurface[1] || !d->refSurface[2]) {
                    for (CilResource *&ref : d->refSurface) {
                        ReleaseVideoWorkSurface(&d->pool, ref);
                        ref = nullptr;
                    }
                    return NotShown(p);
                }
            }
            // The block is allocated once, zeroed and kept on the device; without it the frame is
            // not shown.
            if (!d->historyBlock) {
                void *block = nullptr;
                if (osAllocMem(64, osTag("DQx9"), &block) != kOsOk || !block)
                    return NotShown(p);
                std::memset(block, 0, 64);
                d->historyBlock = block;
            }
        }
    }
    // After a skipped frame the fields take the simple path for a while.
    if (!hd && d->skipDisplay) {
        if (R.fieldFlags)
            R.fieldFlags |= kFieldSimple;
        // The countdown runs after the flag above is set, so with a count of 2 both new frames
        // still take the simple path and the third is free of it.
        if (d->repeatCount == 0 && d->skipCountdown)
            d->skipCountdown -= 1;
        if (d->skipCountdown == 0)
            d->skipDisplay = 0;
    }
    // The deinterlacer.
    HRESULT result = S_OK;
    // X is the picture that still has to reach the target. Branches that write the target
    // themselves leave it null, and the output step is then passed over.
    CilResource *X = nullptr;
    uint32_t x = 0;
    bool stage2 = false;
    const bool usablePrevious = R.previous && UsableFrame(R.previous, R.previousIndex, S);
    if (!hd && R.fieldFlags && !big && T->format != kPrNv12) {
        if (usablePrevious && !(R.fieldFlags & kFieldSimple)) {
            // Stage 1 runs only for the field that opened the frame. With parity 1 the first field
            // runs it, and the second goes straight to stage 2.
            const bool stage1 = ((R.fieldFlags & (kFieldFirst | kFieldSingleEven)) && d->fieldParity == 1) ||
                                ((R.fieldFlags & (kFieldSecond | kFieldSingleOdd)) && d->fieldParity == 0);
            if (stage1 && FAILED(result = RunMultiFieldStage1(d, &R)))
                return result;
            if (FAILED(result = RunMultiFieldStage2(d, &R)) || FAILED(result = RunMultiFieldStage3(d, &R)) ||
                FAILED(result = RunMultiFieldStage4(d, d->refSurface[1], d->refSurface[2])))
                return result;
            X = d->refSurface[2];
            x = 2;
        } else {
            if (FAILED(result = RunSingleFieldDeinterlace(d, &R)))
                return result;
            // The single-field pass leaves its picture in the flip surface that belongs to the
            // field: the first or single even field in 1, the others in 0.
            X = (R.fieldFlags & (kFieldFirst | kFieldSingleEven)) ? d->flipSurface[1] : d->flipSurface[0];
            x = 0;
        }
    } else if (!hd && big && fullDeint && T->format != kPrNv12 && usablePrevious) {
        stage2 = R.fieldFlags && !(R.fieldFlags & kFieldSimple) &&
                 (klass == StreamClass::Vc1 || klass == StreamClass::Vc1Vld || klass == StreamClass::Mpeg2);
        // The reference variant needs granted playback and a chip word other than 1. It is ruled
        // out for Vc1Vld, and for Mpeg2 unless the engine class is 3.
        const bool reference = !(klass == StreamClass::Vc1Vld || (klass == StreamClass::Mpeg2 && d->engineClass != 3)) &&
                               granted && chip8 != 1;
        // Stage 1 runs once per new frame; a repeat goes on without running it again.
        if (d->repeatCount == 0 && FAILED(result = RunStripFieldStage1(d, &R)))
            return result;
        if (stage2) {
            if (reference)
                R.fieldFlags |= kFieldReference;
            else
                R.fieldFlags &= ~kFieldReference;
            if (FAILED(result = RunStripFieldStage2(d, &R)))
                return result;
            if (R.fieldFlags & kFieldReference) {
                X = d->refSurface[2];
                x = d->pingPongIndex;
            } else {
                X = d->refSurface[1];
                x = 0;
            }
        } else {
            X = S;
            x = h;
        }
        // The flag is lowered only after the stages, which are given the device and so still run
        // with it set.
        if (d->motionFallback == 1)
            d->motionFallback = 0;
    } else if (!hd && big && fullDeint) {
        X = S;
        x = h;
    } else if (T->format == kPrYuy2 && unscaled && !R.fieldFlags) {
        result = ConvertNv12ToYuy2(d, S, h, R.previous, R.previousIndex, R.extra, R.extraIndex, T, t, 2, subPicture,
                                   &R.srcRect, &R.dstRect);
    } else if (tiledT) {
        if (unscaled)
            result = CopyVideoSubresource(d, S, h, T, t);
    } else if (T->format == kPrNv12) {
        if (unscaled)
            result = ConvertTiledToLinearNv12(d, S, h, T, t, &R.srcRect, &R.dstRect);
    } else {
        X = S;
        x = h;
    }
    // The pair surface keeps this frame for the next.
    if (!hd && d->repeatCount == 0 && d->pairSurface)
        CopyVideoSubresource(d, S, h, d->pairSurface, 1 - d->pairIndex);
    // Into the target.
    if (X) {
        uint32_t fieldMode = 2;
        // Pictures that were already deinterlaced are converted whole (2). Otherwise the
        // conversion itself picks the first (0) or second (1) field: on the HD road, and for big
        // frames that skipped stage 2.
        if ((big && !stage2) || hd)
            fieldMode = (R.fieldFlags & (kFieldFirst | kFieldSingleEven))    ? 0
                        : (R.fieldFlags & (kFieldSecond | kFieldSingleOdd)) ? 1
                                                                             : 2;
        const RECT whole = {0, 0, LONG(X->width), LONG(X->height)};
        if (!unscaled) {
            // The composite is given YUY2 or the work surface's format, so other pictures are
            // converted first. That conversion covers the whole surface at its own size; the
            // request's rectangles apply only in the composite, so scaling happens once.
            if (X->format != kPrYuy2) {
                CilResource *f = d->flipSurface[0];
                if (!f)
                    return NotShown(p);
                if (f->format == kPrYuy2)
                    result = ConvertNv12ToYuy2(d, X, x, nullptr, 0, nullptr, 0, f, 0, fieldMode, 0, &whole, &whole);
                else if (f->format == kPrRgb565)
                    result = ConvertNv12ToRgb565(d, X, x, f, 0, fieldMode, &whole, &whole);
                else
                    result = ConvertNv12ToRgb32(d, X, x, nullptr, 0, f, 0, fieldMode, &whole, &whole);
                if (FAILED(result))
                    return result;
                X = f;
                x = 0;
            }
            // The low three bits of the mode move to bits 10 to 12, so 5 becomes 0x1400. A
            // non-zero mode replaces the enhancement instead of being combined with it.
            const uint16_t mode = R.compositeMode ? uint16_t((R.compositeMode & 7) << 10) : enhancement;
            result = Composite(p, X, x, mode);
        } else if (X->format == kPrYuy2) {
            result = Composite(p, X, x, 0);
        } else if (T->format == kPrYuy2) {
            result = ConvertNv12ToYuy2(d, X, x, nullptr, 0, nullptr, 0, T, t, fieldMode, 0, &R.srcRect, &R.dstRect);
        } else if (T->format == kPrRgb565) {
            result = ConvertNv12ToRgb565(d, X, x, T, t, fieldMode, &R.srcRect, &R.dstRect);
        } else {
            result = ConvertNv12ToRgb32(d, X, x, nullptr, 0, T, t, fieldMode, &R.srcRect, &R.dstRect);
        }
    }
    // The session's presentation count.
    d->presentCount += 1;
    VideoSessionRecord session = {};
    session.presentationCount = int32_t(d->presentCount);
    session.operation = kVideoSessionUpdate;
    UpdateVideoSession(cil, &session, &session);
    return result;
}

} // namespace

uint32_t VideoChipWord8(const __CilDevice *cil)
{
    // Without a chip record the answer is 0, which the callers here treat like any chip whose word
    // is not 1.
    if (!cil || !cil->chip)
        return 0;
    uint32_t w = 0;
    // The word lies 32 bytes into the record; copying it avoids reading through a pointer of
    // another type.
    std::memcpy(&w, reinterpret_cast<const uint8_t *>(cil->chip) + 8 * 4, 4);
    return w;
}

DecodeDevice *StreamDecoder(const VideoProcessDevice *d, const CilResource *source)
{
    const uint32_t *e0 = VideoStateEntry(source, 0);
    if (!e0 || !e0[kStreamDecoder] || !d->hwDevice || !d->hwDevice->device)
        return nullptr;
    // Only a decode device that is still alive is called.
    void *decoder = reinterpret_cast<void *>(uintptr_t(e0[kStreamDecoder]));
    // The recorded value may outlive its decoder, so it is looked up among the live objects before
    // it is used as a pointer. A null result makes Present leave the field-skip step out.
    if (!drvSetHas(&d->hwDevice->device->objects, decoder, kObjectDecodeDevice))
        return nullptr;
    return static_cast<DecodeDevice *>(decoder);
}

HRESULT PresentVideoFrame(VideoProcessDevice *device, const VideoPassRequest *request)
{
    // The ordinary road: it tracks the presenting device, may deinterlace in full and keeps the
    // pair and reference surfaces.
    return Present(device, request, false);
}

HRESULT PresentVideoFrameHD(VideoProcessDevice *device, const VideoPassRequest *request)
{
    // The HD road shares the checks, history and output with the ordinary one but runs no
    // deinterlacer stage; a field request is met by picking one field during the conversion.
    return Present(device, request, true);
}
