// Redirection of a presentation into the wrap render target that is next
// to be drawn: the window rectangles the target keeps, scaled from the
// destination's size into the source's, and the ring's next index.
#include "hw/resource.h"
#include "hw/hw_device.h"
#include "video/present/presentation.h"

namespace
{

// The ring's length as the ring was made: at most its surfaces.
uint32_t RedirectWrapCount(const __CilDevice *cil)
{
    const uint32_t n = cil ? cil->options.QxGDW_VIDEO_WrapVPRTNum : 0;
    return n < 1 ? 1 : n > kHwWrapRingSize ? kHwWrapRingSize : n;
}

CilResource *RedirectRecordOf(uint32_t word)
{
    return word ? &reinterpret_cast<HwResource *>(uintptr_t(word))->record : nullptr;
}

} // namespace

void RedirectToWrapTarget(VideoPassRequest *r, VideoProcessDevice *d, CilResource **target, uint32_t *targetIndex)
{
    CilResource *T = *target;
    uint32_t *t0 = VideoStateEntry(T, 0);
    if (!t0 || !r->source)
        return;
    const uint32_t w = r->source->width, h = r->source->height, dw = T->width, dh = T->height;
    // Nothing to scale by, or no window.
    if (!dw || !dh)
        return;
    bool any = false;
    for (uint32_t i = 0; i < 4; ++i)
        any = any || t0[kStateWindowSource + i] || t0[kStateWindowTarget + i];
    if (!any)
        return;
    // The source window from the destination's size into the source's.
    uint32_t W[4];
    for (uint32_t i = 0; i < 4; ++i)
        W[i] = t0[kStateWindowSource + i];
    if (w != dw || h != dh) {
        W[0] = uint32_t(uint64_t(W[0]) * w / dw);
        W[2] = uint32_t(uint64_t(W[2]) * w / dw);
        W[1] = uint32_t(uint64_t(W[1]) * h / dh);
        W[3] = uint32_t(uint64_t(W[3]) * h / dh);
        if (W[2] > w)
            W[2] = w;
        if (W[3] > h)
            W[3] = h;
    }
    // The wrap target next to be drawn: the one on screen is passed over.
    CilResource *first = RedirectRecordOf(t0[kVideoStateWrapList]);
    uint32_t *f0 = VideoStateEntry(first, 0);
    if (!f0)
        return;
    const uint32_t count = RedirectWrapCount(d->cilDevice);
    int32_t k = int32_t(f0[kVideoStateWrapIndex]);
    if (k < 0 || uint32_t(k) >= count)
        k = 0;
    CilResource *wrap = RedirectRecordOf(t0[kVideoStateWrapList + k]);
    const uint32_t *w0 = VideoStateEntry(wrap, 0);
    if (w0 && (w0[kVideoStateFlags] & kVideoStateOnScreen)) {
        k = int32_t((uint32_t(k) + 1) % count);
        wrap = RedirectRecordOf(t0[kVideoStateWrapList + k]);
    }
    if (!wrap)
        return;
    f0[kVideoStateWrapIndex] = uint32_t(k);
    if (uint32_t *tt = VideoStateEntry(T, *targetIndex))
        tt[kVideoStateWrapIndex] = uint32_t(k);
    // The request's rectangles and target.
    r->srcRect = {LONG(W[0]), LONG(W[1]), LONG(W[2]), LONG(W[3])};
    r->dstRect = {LONG(t0[kStateWindowTarget]), LONG(t0[kStateWindowTarget + 1]), LONG(t0[kStateWindowTarget + 2]),
                  LONG(t0[kStateWindowTarget + 3])};
    r->target = wrap;
    r->targetIndex = 0;
    *target = wrap;
    *targetIndex = 0;
}
