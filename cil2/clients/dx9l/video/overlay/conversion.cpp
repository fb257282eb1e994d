// The overlay's flip words and the arithmetic of its conversion: the wrap
// ring's previous index, the nonlinear scaling into the conversion surface
// and the colour of the margin that widens a narrow engine.
#include <algorithm>

#include "video/overlay/overlay.h"

namespace
{

// Pure arithmetic for the overlay, with no device access and no state kept between calls. A flip
// gets its command words here, a ring index steps back with wraparound, and the conversion learns
// which rows to crop, which side bars to clear and which blit flag to add. The margin colour is
// derived from the active colour key, in the encoding of the surface it will fill.
constexpr uint32_t kMarginYuy2 = 69, kMarginUyvy = 68;

uint32_t WidenR5G6B5(uint32_t key)
{
    return ((key >> 11) & 0x1F) << 19 | ((key >> 5) & 0x3F) << 10 | (key & 0x1F) << 3;
}

uint32_t RepeatByte(uint32_t byte)
{
    return (byte & 0xFF) * 0x01010101u;
}

} // namespace

// Returns the dwords written, 3 for an even engine number and 4 for an odd one. Flip reserves 3 +
// e, so the two must change together. The address sits in out[1], cut to a multiple of 8.
uint32_t BuildOverlayFlipWords(uint32_t engine, bool latched, uint32_t start, uint32_t out[4])
{
    if (!(engine & 1)) {
        out[0] = latched ? 0x61740005u : 0x61740001u;
        out[1] = start & 0x3FFFFFF8u;
        out[2] = 0;
        return 3;
    }
    out[0] = latched ? 0x616F0009u : 0x616F0001u;
    out[1] = start & 0x0FFFFFF8u;
    out[2] = latched ? 0x61780009u : 0x61780001u;
    out[3] = 0;
    return 4;
}

uint32_t OverlayWrapPrevious(uint32_t h, uint32_t count)
{
    return count ? (h % count + count - 1) % count : 0;
}

OverlayNonlinear OverlayNonlinearScaling(uint32_t mode, int32_t t, int32_t u, int32_t m, int32_t n, int32_t w,
                                         const RECT &src, const RECT &dst)
{
    OverlayNonlinear r = {src, dst, {}, 0, 0};
    switch (mode) {
    case 0: {
        if (n <= 0)
            break;
        // e is the display width left over when the m x n picture keeps its shape at height u.
        // With t = 1920, u = 1080 and a 1440 x 1080 picture, e is 480, so 240 columns are cleared
        // on each side. A leftover of a thirteenth of t or less gets no bars.
        const int32_t e = t - int32_t(int64_t(u) * m / n);
        if (e > 0 && t / e <= 12) {
            r.clear[0] = RECT{0, 0, e / 2, u};
            r.clear[1] = RECT{w - e / 2, 0, w, u};
            r.clears = 2;
            r.dst = RECT{e / 2, dst.top, w - e / 2, dst.bottom};
        }
        break;
    }
    case 1: {
        if (m <= 0 || u <= 0)
            break;
        const int64_t excess = std::max<int64_t>(int64_t(n) * t / m - u, 0);
        const int32_t k = int32_t(int64_t(n) * excess / u / 2);
        // A crop that would leave no rows keeps the full source.
        if (src.top + k < src.bottom - k) {
            r.src.top = src.top + k;
            r.src.bottom = src.bottom - k;
        }
        break;
    }
    case 4:
        // Ratios in whole tenths: 1440 x 1080 gives 13 and 1920 x 1080 gives 17, so that pair sets
        // the flag.
        if (n > 0 && u > 0 && int64_t(m) * 10 / n <= 15 && int64_t(t) * 10 / u > 15)
            r.blitFlags |= 0x20;
        break;
    default:
        break;
    }
    return r;
}

uint32_t OverlayMarginColour(const D3DDDI_OVERLAYINFO &info, uint32_t sourceFormat, uint32_t surfaceFormat,
                             uint32_t displayBits)
{
    const bool sourceKey = info.Flags & (kOverlaySourceKey | kOverlaySourceKeyRange);
    const bool destKey = info.Flags & (kOverlayDestKey | kOverlayDestKeyRange);
    uint32_t colour = 0xF0F0F0;
    if (sourceKey) {
        colour = info.SrcColorKeyLow;
        // The luma byte is the lowest in YUY2 and the second in UYVY.
        if (sourceFormat == kMarginYuy2)
            colour = RepeatByte(colour);
        else if (sourceFormat == kMarginUyvy)
            colour = RepeatByte(colour >> 8);
    } else if (destKey) {
        colour = displayBits == 16 ? WidenR5G6B5(info.DstColorKeyLow) : info.DstColorKeyLow;
    }
    const uint32_t R = (colour >> 16) & 0xFF, G = (colour >> 8) & 0xFF, B = colour & 0xFF;
    switch (surfaceFormat) {
    case kMarginUyvy:
    case kMarginYuy2:
        if (destKey && !sourceKey) {
            const auto byte = [](double v) { return uint32_t(std::clamp(v, 0.0, 255.0)); };
            const uint32_t y = byte(0.299 * R + 0.587 * G + 0.114 * B);
            const uint32_t cb = byte(0.5 * B - 0.1687 * R - 0.3313 * G + 128);
            const uint32_t cr = byte(0.5 * R - 0.4187 * G - 0.0813 * B + 128);
            return y | cb << 8 | y << 16 | cr << 24;
        }
        return RepeatByte(colour);
    case 82: {
        const uint32_t p = (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3);
        return p | p << 16;
    }
    case 83: {
        const uint32_t p = (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3);
        return p | p << 16;
    }
    default:
        return colour;
    }
}
