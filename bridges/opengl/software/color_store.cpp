// Colour stores: one fragment per element size (blending, dithering or
// rounding, clamping, the logic operation and the write and keep masks),
// and the general, general 16-bit and fast 16-bit span stores.
#include <algorithm>
#include <cstring>

#include "context/gl_enums.h"
#include "software/convert.h"
#include "software/device.h"

namespace
{

// Holds each value from 0 to 15 once, so a 4 by 4 block of pixels sees 16 evenly spaced
// thresholds.
constexpr uint8_t kSwDitherMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Works on whole 32-bit words, so the inverting operations also set bits outside the element;
// SwCombine masks them off. An unknown operation acts as a copy.
uint32_t SwLogicOp(uint32_t op, uint32_t s, uint32_t d)
{
    switch (op) {
    case 0x1500: return 0;          // GL_CLEAR
    case 0x1501: return s & d;      // GL_AND
    case 0x1502: return s & ~d;     // GL_AND_REVERSE
    case 0x1503: return s;          // GL_COPY
    case 0x1504: return ~s & d;     // GL_AND_INVERTED
    case 0x1505: return d;          // GL_NOOP
    case 0x1506: return s ^ d;      // GL_XOR
    case 0x1507: return s | d;      // GL_OR
    case 0x1508: return ~(s | d);   // GL_NOR
    case 0x1509: return ~(s ^ d);   // GL_EQUIV
    case 0x150A: return ~d;         // GL_INVERT
    case 0x150B: return s | ~d;     // GL_OR_REVERSE
    case 0x150C: return ~s;         // GL_COPY_INVERTED
    case 0x150D: return ~s | d;     // GL_OR_INVERTED
    case 0x150E: return ~(s & d);   // GL_NAND
    case 0x150F: return 0xFFFFFFFF; // GL_SET
    default: return s;
    }
}

// The fragment's colour, or the blend of it with the buffer.
const float *SwSourceColor(__GlContext *gc, __GlSwBuffer *b, const __GlSwFragment *f, float scratch[4])
{
    // The result points either into the fragment or into scratch, so it is valid only as long as
    // both of them are.
    __GlSwDevice *device = gc->swDevice;
    if (device && (device->enables & kGlSwBlend) && device->blendFragment) {
        device->blendFragment(gc, b, f, scratch);
        return scratch;
    }
    return f->color;
}

// The source colour of a packed (16- or 32-bit) store: with blending that
// reads the destination, the destination is unpacked from the element the
// store loads anyway.
inline const float *SwPackedSourceColor(__GlContext *gc, __GlSwBuffer *b, const __GlSwFragment *f, uint32_t stored,
                                 float scratch[4])
{
    __GlSwDevice *device = gc->swDevice;
    if (!device || !(device->enables & kGlSwBlend) || !device->blendFragment)
        return f->color;
    // This blend gets a null destination, so the stored element need not be unpacked. Any blend
    // procedure other than the two known here goes through the general call instead.
    if (device->blendFragment == __glSwBlendFragmentNoDest) {
        device->blendColors(gc, f->color, nullptr, scratch);
        return scratch;
    }
    if (device->blendFragment != __glSwBlendFragmentWithDest)
        return SwSourceColor(gc, b, f, scratch);
    // Channels of at most 16 bits: signed conversions are exact and fast.
    const float dest[4] = {float(int32_t((stored & b->channelMasks[0]) >> b->redShift)),
                           float(int32_t((stored & b->channelMasks[1]) >> b->greenShift)),
                           float(int32_t((stored & b->channelMasks[2]) >> b->blueShift)),
                           b->channelMasks[3] ? float(int32_t((stored & b->channelMasks[3]) >> b->alphaShift))
                                              : b->alphaScale};
    // The destination was unpacked in channel scale, the same scale as SwReadPacked returns, with
    // alphaScale standing in for a missing alpha.
    device->blendColors(gc, f->color, dest, scratch);
    return scratch;
}

// Colours arrive in channel scale, up to 31 for a five-bit channel. The offset sets the rounding:
// 0.5 for plain rounding or the pixel's dither offset.
uint32_t SwPackRgb(const __GlSwBuffer *b, const float *c, float offset)
{
    return __glSwClampChannel(c[0] + offset, b->redMax) << b->redShift |
           __glSwClampChannel(c[1] + offset, b->greenMax) << b->greenShift |
           __glSwClampChannel(c[2] + offset, b->blueMax) << b->blueShift;
}

// The logic operation works on the packed, already rounded value and comes before the masks, so it
// cannot alter a kept channel. With writeMask 0xF81F and keepMask 0x07E0, storing 0 over 0xFFFF
// leaves 0x07E0.
inline uint32_t SwCombine(__GlContext *gc, const __GlSwBuffer *b, uint32_t value, uint32_t stored)
{
    const __GlSwDevice *device = gc->swDevice;
    if (device && (device->enables & kGlSwLogicOp))
        value = SwLogicOp(gc->fragment.logicOp, value, stored);
    return (stored & b->keepMask) | (value & b->writeMask);
}

float SwClampUnit(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

bool SwClamping(const __GlContext *gc)
{
    return gc->swDevice && gc->swDevice->clampColors;
}

void SwStoreHalf(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f, bool alpha)
{
    if (!__glSwPixelInside(b, f->x, f->y))
        return;
    float scratch[4];
    const float *c = SwSourceColor(gc, b, f, scratch);
    float v[4] = {c[0], c[1], c[2], c[3]};
    if (SwClamping(gc))
        for (float &x : v)
            x = SwClampUnit(x);
    // Red goes into the lower half of the first word and blue into that of the second, the layout
    // SwReadHalf expects. Without alpha the last 16 bits are written as zero.
    const uint32_t w[2] = {uint32_t(__glSwFloatToHalf(v[0])) | uint32_t(__glSwFloatToHalf(v[1])) << 16,
                           uint32_t(__glSwFloatToHalf(v[2])) |
                               (alpha ? uint32_t(__glSwFloatToHalf(v[3])) << 16 : 0u)};
    std::memcpy(__glSwElementAddress(b, f->x, f->y), w, 8);
}

void SwStoreFloats(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f, uint32_t count)
{
    if (!__glSwPixelInside(b, f->x, f->y))
        return;
    float scratch[4];
    const float *c = SwSourceColor(gc, b, f, scratch);
    float v[4] = {c[0], c[1], c[2], c[3]};
    if (SwClamping(gc))
        for (float &x : v)
            x = SwClampUnit(x);
    // A count of 3 writes 12 bytes, so the next 96-bit element is left alone.
    std::memcpy(__glSwElementAddress(b, f->x, f->y), v, count * 4);
}

// Round to nearest through the 1.5 * 2^23 addition, after clamping.
inline uint32_t SwRoundClamped(float c, uint32_t max)
{
    const float limit = float(max);
    c = c > 0.0f ? c : 0.0f; // NaN gives 0
    c = c < limit ? c : limit;
    // Floats from 2^23 to 2^24 are spaced 1 apart, so the addition itself rounds to a whole
    // number, which ends up in the low mantissa bits. For 12.7 the sum has the bits 0x4B40000D,
    // and subtracting the constant's own bits leaves 13. Exact halves go to the even neighbour, so
    // 2.5 gives 2. The clamp must come first, and max must stay below 2^22.
    const float t = c + 12582912.0f;
    uint32_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return bits - 0x4B400000u;
}


inline uint16_t SwFastElement(const __GlSwBuffer *b, const float *c, float bias)
{
    return uint16_t(SwRoundClamped(c[0] + bias, b->redMax) << b->redShift |
                    SwRoundClamped(c[1] + bias, b->greenMax) << b->greenShift |
                    SwRoundClamped(c[2] + bias, b->blueMax) << b->blueShift);
}

template <bool Dither> bool SwStoreSpan16Fast(__GlContext *gc)
{
    const __GlSwDevice *device = gc->swDevice;
    const __GlSwSpan &span = device->span;
    const __GlSwBuffer *b = span.colorBuffer;
    if (!b || !b->address)
        return false;
    // The span clipped once to the buffer: the pixels in [first, end).
    const int32_t n = span.length < int32_t(kGlSwMaxSpan) ? span.length : int32_t(kGlSwMaxSpan);
    const int32_t y = span.y;
    if (n <= 0 || y < b->yOrigin || y >= int32_t(b->height))
        return false;
    // The usable width ends at the buffer's width or at the pitch less the origin, whichever is
    // smaller.
    const int32_t right = std::min<int32_t>(int32_t(b->width), int32_t(b->pitchElements) - b->xOrigin);
    // A span of 10 pixels at x = -3 on a buffer 5 wide with origin 0 gives first 3 and end 8, the
    // pixels 0 to 4. Colours are still indexed from the unclipped start, so each one stays with
    // its own x.
    const int32_t first = std::max(0, b->xOrigin - span.x);
    const int32_t end = std::min(n, right - span.x);
    if (first >= end)
        return false;
    const float *c = device->spanColors;
    uint8_t *row = __glSwElementAddress(b, span.x + first, y);
    float bias[4] = {0, 0, 0, 0};
    // SwRoundClamped already rounds to nearest, so the half is taken off the dither offset,
    // leaving -15/32 to 15/32. The matrix repeats every four columns, so four values counted from
    // the first visible pixel cover the row.
    if (Dither)
        for (int k = 0; k < 4; k++)
            bias[k] = __glSwDitherOffset(span.x + first + k, y) - 0.5f;
    int32_t i = first;
    uint16_t e[4];
    for (; i + 4 <= end; i += 4, row += 8) {
        e[0] = SwFastElement(b, c + 4 * i, bias[0]);
        e[1] = SwFastElement(b, c + 4 * i + 4, bias[1]);
        e[2] = SwFastElement(b, c + 4 * i + 8, bias[2]);
        e[3] = SwFastElement(b, c + 4 * i + 12, bias[3]);
        std::memcpy(row, e, 8);
    }
    // The main loop advances in fours, so the remaining pixels, at most three, start again at bias
    // 0 with the dither pattern still in step.
    for (int k = 0; i < end; i++, k++, row += 2) {
        e[0] = SwFastElement(b, c + 4 * i, bias[k]);
        std::memcpy(row, e, 2);
    }
    return false;
}

template <bool Masked> bool SwStoreSpanEach(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    const __GlSwSpan &span = device->span;
    __GlSwBuffer *b = span.colorBuffer;
    if (!b || !b->fragmentStore)
        return false;
    // The length is cut to kGlSwMaxSpan; a zero or negative length draws nothing.
    const int32_t n = span.length < int32_t(kGlSwMaxSpan) ? span.length : int32_t(kGlSwMaxSpan);
    for (int32_t i = 0; i < n; i++) {
        // One bit per pixel, lowest bit first: pixel 37 is bit 5 of word 1. A clear bit skips the
        // pixel.
        if (Masked && !(device->spanMask[i >> 5] >> (i & 31) & 1))
            continue;
        __GlSwFragment f = {span.x + i, span.y, 0, {}};
        std::memcpy(f.color, device->spanColors + 4 * i, sizeof f.color);
        // The stores test the position against the buffer for each pixel, so the span may hang
        // over its edges.
        b->fragmentStore(gc, b, &f);
    }
    return false;
}

} // namespace

float __glSwDitherOffset(int32_t x, int32_t y)
{
    // The unsigned casts let negative coordinates wrap into the 4 by 4 pattern, so -1 uses entry
    // 3.
    const uint32_t d = kSwDitherMatrix[uint32_t(y) & 3][uint32_t(x) & 3];
    // Offsets run from 1/32 to 31/32 and average 0.5. When the sum is cut to a whole number, a
    // value of 12.25 becomes 13 where the offset is at least 0.75, which is 4 pixels in 16, so the
    // block averages 12.25.
    return float(2 * d + 1) / 32.0f;
}

void __glSwStore16(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f)
{
    if (!__glSwPixelInside(b, f->x, f->y))
        return;
    uint8_t *p = __glSwElementAddress(b, f->x, f->y);
    uint16_t stored;
    // The old element is loaded before anything else because both blending and the merge with the
    // kept bits may need it.
    std::memcpy(&stored, p, 2);
    float scratch[4];
    const float *c = SwPackedSourceColor(gc, b, f, stored, scratch);
    const bool dither = gc->swDevice && (gc->swDevice->enables & kGlSwDither);
    const float offset = dither ? __glSwDitherOffset(f->x, f->y) : 0.5f;
    const uint16_t e = uint16_t(SwCombine(gc, b, SwPackRgb(b, c, offset) & 0xFFFF, stored));
    std::memcpy(p, &e, 2);
}

namespace
{
void SwStore32(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f, bool alpha)
{
    if (!__glSwPixelInside(b, f->x, f->y))
        return;
    uint8_t *p = __glSwElementAddress(b, f->x, f->y);
    uint32_t stored;
    std::memcpy(&stored, p, 4);
    float scratch[4];
    const float *c = SwPackedSourceColor(gc, b, f, stored, scratch);
    // 32-bit elements are always rounded with 0.5; dithering applies to the 16-bit stores only.
    uint32_t value = SwPackRgb(b, c, 0.5f);
    // A format without alpha has alphaMax 255 and alphaShift 0, so packing alpha for it would
    // spill into whichever channel holds the lowest bits.
    if (alpha)
        value |= __glSwClampChannel(c[3] + 0.5f, b->alphaMax) << b->alphaShift;
    const uint32_t e = SwCombine(gc, b, value, stored);
    std::memcpy(p, &e, 4);
}
} // namespace

void __glSwStore32Alpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f)
{
    SwStore32(gc, b, f, true);
}
void __glSwStore32NoAlpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f)
{
    SwStore32(gc, b, f, false);
}
void __glSwStoreHalfAlpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f)
{
    SwStoreHalf(gc, b, f, true);
}
void __glSwStoreHalfNoAlpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f)
{
    SwStoreHalf(gc, b, f, false);
}
void __glSwStore96(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f)
{
    SwStoreFloats(gc, b, f, 3);
}
void __glSwStore128(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f)
{
    SwStoreFloats(gc, b, f, 4);
}

bool __glSwStoreSpanGeneral(__GlContext *gc)
{
    return SwStoreSpanEach<false>(gc);
}
bool __glSwStoreSpanGeneralMasked(__GlContext *gc)
{
    return SwStoreSpanEach<true>(gc);
}

// Calls the 16-bit store directly instead of through fragmentStore. SwRepick16 installs it for
// spans that have to read the old element.
bool __glSwStoreSpan16General(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    const __GlSwSpan &span = device->span;
    __GlSwBuffer *b = span.colorBuffer;
    const int32_t n = span.length < int32_t(kGlSwMaxSpan) ? span.length : int32_t(kGlSwMaxSpan);
    for (int32_t i = 0; i < n; i++) {
        __GlSwFragment f = {span.x + i, span.y, 0, {}};
        std::memcpy(f.color, device->spanColors + 4 * i, sizeof f.color);
        __glSwStore16(gc, b, &f);
    }
    return false;
}

bool __glSwStoreSpan16FastRound(__GlContext *gc)
{
    return SwStoreSpan16Fast<false>(gc);
}
bool __glSwStoreSpan16FastDither(__GlContext *gc)
{
    return SwStoreSpan16Fast<true>(gc);
}
