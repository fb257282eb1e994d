// The pack stages of plain destination elements: the normalising packers,
// the half-float encoding, the index, stencil and raw packers, the bitmap
// packer and the byte swaps of the packed pass.
#include <cassert>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "pixels/dest_stages.h"

int64_t __glChopToInt64(long double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775807.0L)
        return INT64_MAX;
    if (v <= -9223372036854775808.0L)
        return INT64_MIN;
    return int64_t(v);
}

namespace gl_pack_stages
{

inline uint32_t PackElements(const __GlSpanInfo *span)
{
    const uint32_t c = span->dstComponents > 0 ? uint32_t(span->dstComponents) : 1u;
    return uint32_t(span->pixelsPerPass) * c;
}

// Four elements per step, then one at a time; each result stored as Out.
template <typename Out, typename F> inline void PackPass(__GlSpanInfo *span, const void *in, void *out, F f)
{
    const uint32_t n = PackElements(span);
    const float *s = static_cast<const float *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    auto one = [&](uint32_t i) {
        const Out v = Out(f(s[i]));
        std::memcpy(d + size_t(i) * sizeof(Out), &v, sizeof(Out));
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        one(i);
        one(i + 1);
        one(i + 2);
        one(i + 3);
    }
    for (; i < n; i++)
        one(i);
}

// On [0, 1] with at most 16-bit codes the double product and sum are exact
// enough to truncate alike; everything else takes the extended form.
inline uint64_t Unsigned(float x, long double scale)
{
    if (scale <= 65535.0L && x >= 0.0f && x <= 1.0f)
        return uint32_t(double(x) * double(scale) + 0.5);
    return uint64_t(__glChopToInt64((long double)x * scale + 0.5L));
}

// A value within 1/64 of a code is that code: the single-precision
// floats of the signed unpack rule land a hair either side of it, and
// truncation alone would move every such code one step toward zero.
inline uint64_t Signed(float x, long double scale)
{
    const long double v = ((long double)x * scale - 1.0L) * 0.5L;
    const long double r = std::rint(v);
    return uint64_t(__glChopToInt64(std::fabs(v - r) < 1.0L / 64.0L ? r : v));
}

uint16_t HalfBits(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const uint16_t s = uint16_t((bits >> 16) & 0x8000u);
    const uint32_t e = (bits >> 23) & 0xFFu;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (e == 255) {
        if ((bits & 0x7FFFFFu) == 0)
            return uint16_t(s | 0x7C00u);
        // A NaN keeps a mantissa bit set.
        return uint16_t(s | 0x7C00u | ((bits >> 13 | bits >> 3 | bits) & 0x3FFu));
    }
    if (std::fabs(x) > 65504.0f)
        return uint16_t(s | 0x7BFFu);
    if (magnitude >= 0x38800000u)
        return uint16_t(((magnitude - 0x38000000u) >> 13) | s);
    if (e < 90)
        return s;
    return uint16_t((((bits & 0x7FFFFFu) | 0x800000u) >> (113 - e)) >> 13 | s);
}

} // namespace gl_pack_stages

using namespace gl_pack_stages;

uint64_t __glPackUnsignedNorm(float x, long double scale)
{
    return Unsigned(x, scale);
}

uint64_t __glPackSignedNorm(float x, long double scale)
{
    return Signed(x, scale);
}

void __glPackSpan_UNSIGNED_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint8_t>(span, in, out, [](float x) { return Unsigned(x, 255.0L); });
}

void __glPackSpan_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint8_t>(span, in, out, [](float x) { return Signed(x, 255.0L); });
}

void __glPackSpan_UNSIGNED_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint16_t>(span, in, out, [](float x) { return Unsigned(x, 65535.0L); });
}

void __glPackSpan_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint16_t>(span, in, out, [](float x) { return Signed(x, 65535.0L); });
}

void __glPackSpan_UNSIGNED_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint32_t>(span, in, out, [](float x) { return Unsigned(x, 4294967295.0L); });
}

void __glPackSpan_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint32_t>(span, in, out, [](float x) { return Signed(x, 4294967295.0L); });
}

void __glPackSpan_HALF_FLOAT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint16_t>(span, in, out, HalfBits);
}

// Indices, stencil values and integers: truncated, then masked to the
// type's unsigned or non-negative signed range.
void __glPackIndexSpan_UNSIGNED_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint8_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0xFFu; });
}

void __glPackIndexSpan_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint8_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0x7Fu; });
}

void __glPackIndexSpan_UNSIGNED_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint16_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0xFFFFu; });
}

void __glPackIndexSpan_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint16_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0x7FFFu; });
}

void __glPackIndexSpan_UNSIGNED_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint32_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0xFFFFFFFFu; });
}

void __glPackIndexSpan_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint32_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0x7FFFFFFFu; });
}

void __glPackRawSpan_UNSIGNED_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint8_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0xFFu; });
}

void __glPackRawSpan_UNSIGNED_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint16_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0xFFFFu; });
}

void __glPackRawSpan_UNSIGNED_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint32_t>(span, in, out, [](float x) { return uint64_t(__glChopToInt64(x)) & 0xFFFFFFFFu; });
}

// The signed word saturates to its own range.
void __glPackRawSpan_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackPass<uint32_t>(span, in, out, [](float x) {
        const int64_t v = __glChopToInt64(x);
        return uint32_t(int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v));
    });
}

// Pixels from bit `dstBitOffset` of the first byte on; only the bytes the
// run covers are written, and the bits of its edge bytes outside the run
// keep their values.
void __glPackBitmapSpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = span->pixelsPerPass > 0 ? uint32_t(span->pixelsPerPass) : 0u;
    if (n == 0)
        return;
    const float *s = static_cast<const float *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    const bool lsb = span->dstLsbFirst != 0;
    const uint32_t offset = uint32_t(span->dstBitOffset) & 7u;
    const uint32_t end = offset + n;
    uint32_t pixel = 0;
    for (uint32_t b = 0; b * 8 < end; b++) {
        const uint32_t lo = b == 0 ? offset : 0;
        const uint32_t hi = end - b * 8 < 8 ? end - b * 8 : 8;
        uint8_t mask = 0, bits = 0;
        for (uint32_t k = lo; k < hi; k++, pixel++) {
            const uint8_t bit = uint8_t(1u << (lsb ? k : 7 - k));
            mask |= bit;
            if (__glChopToInt64(s[pixel]) & 1)
                bits |= bit;
        }
        d[b] = mask == 0xFF ? bits : uint8_t((d[b] & ~mask) | bits);
    }
}

void __glSwapPackSpan2(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint64_t n = uint64_t(span->pixelsPerPass) * uint32_t(span->dstPixelStride) / 2u;
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t a = s[2 * i], b = s[2 * i + 1];
        d[2 * i] = b;
        d[2 * i + 1] = a;
    }
}

void __glSwapPackSpan4(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint64_t n = uint64_t(span->pixelsPerPass) * uint32_t(span->dstPixelStride) / 4u;
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t a = s[4 * i], b = s[4 * i + 1], c = s[4 * i + 2], e = s[4 * i + 3];
        d[4 * i] = e;
        d[4 * i + 1] = c;
        d[4 * i + 2] = b;
        d[4 * i + 3] = a;
    }
}
