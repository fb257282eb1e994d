// Chip 14's composite: the pass kind from the request's flag words (the
// operation and the field flags) and the surfaces, drawn by the composite's
// pass on the 3D engine. Packed 4:2:2 rectangles cover whole pairs and
// 4:2:0 ones whole groups of four; the widening is made on the caller's
// checked copy, never on its request.
#include <algorithm>

#include "device/device.h"
#include "resource/record.h"
#include "video/composite/composite.h"

namespace
{

constexpr uint32_t kC14Yuy2 = 69, kC14Nv12 = 95;

int32_t DownTo(int32_t v, int32_t m)
{
    return v >= 0 ? v / m * m : -((-v + m - 1) / m * m);
}

int32_t UpTo(int32_t v, int32_t m)
{
    return -DownTo(-v, m);
}

// Widens a rectangle to its format's sampling groups and clips it to its
// sub-resource; false when left empty.
bool AdjustC14Rect(int32_t rect[4], const CilResource *r, uint32_t index)
{
    if (r->format == kC14Nv12) {
        for (int a = 0; a < 2; ++a) {
            const int32_t lo = std::min(rect[a], rect[a + 2]), hi = std::max(rect[a], rect[a + 2]);
            rect[a] = DownTo(lo, 4), rect[a + 2] = UpTo(hi, 4);
        }
    } else if (r->format == kC14Yuy2) {
        rect[0] = DownTo(rect[0], 2), rect[2] = UpTo(rect[2], 2);
    }
    const CilSubresource &s = r->subresources[index];
    rect[0] = std::max(rect[0], 0);
    rect[1] = std::max(rect[1], 0);
    rect[2] = static_cast<int32_t>(std::min<int64_t>(rect[2], s.width));
    rect[3] = static_cast<int32_t>(std::min<int64_t>(rect[3], s.height));
    return rect[0] < rect[2] && rect[1] < rect[3];
}

bool PackedPairs(const CilResource *r)
{
    return r->format == kC14Yuy2;
}

} // namespace

HRESULT BuildVideoCompositeC14(__CilDevice *device, VideoCompositeArgs *request)
{
    if (!device || !request || !request->source || !request->target)
        return E_INVALIDARG;
    VideoCompositeArgs r = *request;
    if (!AdjustC14Rect(r.srcRect, r.source, r.sourceIndex) || !AdjustC14Rect(r.dstRect, r.target, r.targetIndex))
        return S_OK;
    const bool sYuv = CompositeSurfaceIsYuv(r.source), tYuv = CompositeSurfaceIsYuv(r.target);
    const uint16_t b = r.operation;
    const uint16_t a = r.fieldFlags;

    // The request the pass draws: the kind's bits alone, upright.
    VideoCompositeArgs pass = r;
    pass.operation = 0;
    pass.fieldFlags = 0;
    pass.procAmp = nullptr;
    pass.alpha = 0;
    float procAmp[4];
    if (b & kCompositeSubStream) {
        pass.operation = kCompositeSubStream;
    } else if (sYuv && !tYuv) {
        pass.operation = b & kCompositeBt709;
    } else if (b & kCompositeProcAmp) {
        pass.operation = kCompositeProcAmp;
        pass.procAmp = r.procAmp;
    } else if (b & kCompositeEnhance) {
        // ProcAmp from the enhancement colour: hue, saturation, brightness
        // and contrast bytes, 0x80 neutral (brightness neutral at 128).
        const uint32_t c = device->options.QxGDW_TintoraColor;
        const float b0 = float(c & 0xFF), b1 = float((c >> 8) & 0xFF), b2 = float((c >> 16) & 0xFF),
                    b3 = float(c >> 24);
        procAmp[0] = (b2 - 68.0f) * 400.0f / 120.0f - 200.0f;
        procAmp[1] = b3 / 128.0f;
        procAmp[2] = b0 * 180.0f / 128.0f - 180.0f;
        procAmp[3] = b1 / 128.0f;
        pass.operation = kCompositeProcAmp;
        pass.procAmp = procAmp;
    } else if (a & 3) {
        pass.fieldFlags = a & 1 ? 1 : 2;
    } else if (PackedPairs(r.target) && !PackedPairs(r.source)) {
        // No plain pass into packed pairs from another layout.
        return S_OK;
    }
    const CompositeOptions options = {};
    bool intermediate = false;
    CompositeVariant variant = {};
    if (!SelectCompositeVariant(&pass, options, &intermediate, &variant))
        return S_OK;
    return DrawCompositeVariant(device, &pass, variant);
}
