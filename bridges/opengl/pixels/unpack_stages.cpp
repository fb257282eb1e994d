// The unpack stages of plain source elements: the bitmap unpackers, the byte
// swaps and shrinks, the normalising and raw converters of the plain types,
// the half-float converter, the four-row gather and the plain copy.
#include <cassert>
#include <cstring>
#include <type_traits>

#include "context/context.h"
#include "pixels/source_stages.h"

namespace gl_unpack_stages
{

// The elements of one pass and the buffer it writes must agree.
inline void CheckFits(const __GlSpanInfo *span, uint64_t floats)
{
    // The capacity is in units of four floats, so callers convert their output size to floats
    // first. The check exists only where assert is enabled.
    assert(floats <= uint64_t(span->spanCapacity) * 4u);
    (void)span;
    (void)floats;
}

inline uint32_t PassElements(const __GlSpanInfo *span)
{
    // Counts components, not pixels: 10 pixels of 3 components are 30 elements.
    return uint32_t(span->pixelsPerPass) * uint32_t(span->srcComponents);
}

// A result given as bits is stored as bits: a NaN pattern is kept exactly.
template <typename R> inline void Store(float *d, R r)
{
    // The return type of the converter selects the path, so a converter yielding uint32_t has its
    // bits stored, not its numeric value.
    if constexpr (std::is_same_v<R, uint32_t>)
        std::memcpy(d, &r, 4);
    else
        *d = r;
}

// Four elements per step, then one at a time.
template <typename In, typename F> inline void Convert(const void *in, void *out, uint32_t n, F f)
{
    // The output must not overlap the input for types narrower than a float, as writing four
    // floats would cover source elements not yet read.
    const In *s = static_cast<const In *>(in);
    float *d = static_cast<float *>(out);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // The elements are read with memcpy, which asks no alignment of the source.
        In a, b, c, e;
        std::memcpy(&a, s + i, sizeof(In));
        std::memcpy(&b, s + i + 1, sizeof(In));
        std::memcpy(&c, s + i + 2, sizeof(In));
        std::memcpy(&e, s + i + 3, sizeof(In));
        Store(d + i, f(a));
        Store(d + i + 1, f(b));
        Store(d + i + 2, f(c));
        Store(d + i + 3, f(e));
    }
    // Takes the last zero to three elements, and so all of a pass shorter than four.
    for (; i < n; i++) {
        In a;
        std::memcpy(&a, s + i, sizeof(In));
        Store(d + i, f(a));
    }
}

template <typename In, typename F> inline void ConvertPass(__GlSpanInfo *span, const void *in, void *out, F f)
{
    const uint32_t n = PassElements(span);
    // Each source element becomes one float, so the element count is also the size in floats.
    CheckFits(span, n);
    Convert<In>(in, out, n, f);
}

constexpr float kK8 = float(1.0 / 255.0);
constexpr float kK16 = float(1.0 / 65535.0);
// Kept in double, as a float factor has far fewer digits than a 32-bit source value.
constexpr double kK32 = 1.0 / 4294967295.0;

inline float Scaled(long double v, long double k)
{
    // The product is formed in long double and rounded to float only here.
    return float(v * k);
}

inline uint16_t Swapped2(uint16_t v)
{
    // The operands are promoted to int, so the cast is needed to drop the high bits: 0x1234 gives
    // 0x123412 and then 0x3412.
    return uint16_t((v >> 8) | (v << 8));
}
inline uint32_t Swapped4(uint32_t v)
{
    // 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Elements of W bytes per pixel: the pixel's bytes over W (a packed pixel is
// one element, a depth-stencil pair of 8 bytes two words).
inline uint32_t SwapElementsPerPixel(const __GlSpanInfo *span, uint32_t w)
{
    // The stride is preferred over the component count because a packed 2-byte pixel with three
    // components must be swapped as one element, not three.
    if (span->srcPixelStride > 0 && uint32_t(span->srcPixelStride) >= w)
        return uint32_t(span->srcPixelStride) / w;
    // Used when the stride is unset or smaller than an element; the result is at least 1.
    return span->srcComponents > 0 ? uint32_t(span->srcComponents) : 1u;
}

template <uint32_t W> void Swap(__GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = uint32_t(span->pixelsPerPass) * SwapElementsPerPixel(span, W);
    // n * W is the size in bytes, and dividing by 4 turns it into floats for the check.
    CheckFits(span, uint64_t(n) * W / 4);
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < n; i++, s += W, d += W) {
        if constexpr (W == 2) {
            uint16_t v;
            std::memcpy(&v, s, 2);
            v = Swapped2(v);
            std::memcpy(d, &v, 2);
        } else {
            uint32_t v;
            std::memcpy(&v, s, 4);
            v = Swapped4(v);
            std::memcpy(d, &v, 4);
        }
    }
}

// W 0 moves the pixel's bytes unchanged; 2 or 4 swaps its elements.
template <uint32_t W> void Shrink(__GlSpanInfo *span, const void *in, void *out)
{
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    const uint32_t stride = uint32_t(span->srcPixelStride);
    const uint32_t elements = W ? SwapElementsPerPixel(span, W) : 0;
    // Bytes written per kept pixel. Output pixels are packed at this distance, while the source
    // advances by whole strides.
    const uint32_t moved = W ? elements * W : stride;
    const int32_t *table = span->zoomRunTable;
    // A zoomCapacity of 0 stands for the default table length.
    const uint32_t entries = span->zoomCapacity ? span->zoomCapacity : kGlZoomRunEntries;
    int64_t taken = 0;
    for (uint32_t k = 0; k < entries && taken < span->pixelsPerPass; k++) {
        // A step of at least 1 guarantees progress. For 5 pixels and steps 2, 2, 2 the kept pixels
        // are 0, 2 and 4, and the loop ends when taken reaches 6.
        const int32_t step = table[k] > 0 ? table[k] : 1;
        CheckFits(span, (uint64_t(k) + 1) * moved / 4);
        if constexpr (W == 0) {
            std::memcpy(d, s, moved);
        } else {
            for (uint32_t e = 0; e < elements; e++) {
                if constexpr (W == 2) {
                    uint16_t v;
                    std::memcpy(&v, s + e * 2, 2);
                    v = Swapped2(v);
                    std::memcpy(d + e * 2, &v, 2);
                } else {
                    uint32_t v;
                    std::memcpy(&v, s + e * 4, 4);
                    v = Swapped4(v);
                    std::memcpy(d + e * 4, &v, 4);
                }
            }
        }
        d += moved;
        taken += step;
        // The source moves on only if another pixel will be read, so the pointer is not carried
        // beyond the pass by its last step.
        if (taken < span->pixelsPerPass)
            s += uint64_t(step) * stride;
    }
}

inline bool BitSet(uint8_t byte, uint32_t k, bool lsbFirst)
{
    // k counts pixels from the left. For k = 0 the tested bit is 0x01 with lsbFirst and 0x80
    // without it.
    return (byte & (lsbFirst ? (1u << k) : (0x80u >> k))) != 0;
}

} // namespace gl_unpack_stages

using namespace gl_unpack_stages;

void __glUnpackBitmapSpanDirect(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint8_t *s = static_cast<const uint8_t *>(in);
    float *d = static_cast<float *>(out);
    const bool lsb = span->srcLsbFirst != 0;
    // Only the offset within a byte is used here; whole bytes must already be included in the in
    // pointer.
    uint32_t bit = uint32_t(span->srcBitOffset) & 7u;
    CheckFits(span, uint32_t(span->pixelsPerPass));
    for (int32_t i = 0; i < span->pixelsPerPass; i++) {
        d[i] = BitSet(*s, bit, lsb) ? 1.0f : 0.0f;
        if (++bit == 8) {
            bit = 0;
            s++;
        }
    }
}

void __glUnpackBitmapSpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint8_t *s = static_cast<const uint8_t *>(in);
    float *d = static_cast<float *>(out);
    const bool lsb = span->srcLsbFirst != 0;
    uint32_t bit = uint32_t(span->srcBitOffset) & 7u;
    const uint32_t entries = span->zoomCapacity ? span->zoomCapacity : kGlZoomRunEntries;
    uint32_t next = 0, kept = 0;
    // Starting at 1 makes the first pixel a kept one.
    int32_t countdown = 1;
    for (int32_t i = 0; i < span->pixelsPerPass; i++) {
        if (countdown == 1) {
            CheckFits(span, kept + 1);
            d[kept++] = BitSet(*s, bit, lsb) ? 1.0f : 0.0f;
            // The entry is the distance to the next kept pixel: 3 after pixel 0 skips pixels 1 and
            // 2 and keeps pixel 3. Past the table's end, and for entries below 1, the distance is
            // 1. Skipped pixels still advance the bit position below.
            countdown = next < entries ? span->zoomRunTable[next++] : 1;
            if (countdown < 1)
                countdown = 1;
        } else {
            countdown--;
        }
        if (++bit == 8) {
            bit = 0;
            s++;
        }
    }
}

void __glSwapSpan2(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    Swap<2>(span, in, out);
}
void __glSwapSpan4(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    Swap<4>(span, in, out);
}
void __glSwapShrinkSpan2(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    Shrink<2>(span, in, out);
}
void __glSwapShrinkSpan4(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    Shrink<4>(span, in, out);
}
void __glShrinkSpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    Shrink<0>(span, in, out);
}

void __glUnpackSpan_UNSIGNED_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // A table look-up per byte.
    const uint32_t n = PassElements(span);
    CheckFits(span, n);
    // __restrict promises the compiler that source, output and table do not overlap, so callers
    // must pass separate buffers.
    const uint8_t *__restrict s = static_cast<const uint8_t *>(in);
    float *__restrict d = static_cast<float *>(out);
    const float *__restrict table = __glUByteToFloat;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        d[i] = table[s[i]];
        d[i + 1] = table[s[i + 1]];
        d[i + 2] = table[s[i + 2]];
        d[i + 3] = table[s[i + 3]];
    }
    for (; i < n; i++)
        d[i] = table[s[i]];
}
void __glUnpackSpan_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // Signed values map by (2c + 1) / 255, which puts -128 at -1 and 127 at 1; as a consequence 0
    // becomes 1/255 rather than 0.
    ConvertPass<int8_t>(span, in, out, [](int8_t c) { return Scaled(2 * int32_t(c) + 1, kK8); });
}
void __glUnpackSpan_UNSIGNED_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    ConvertPass<uint16_t>(span, in, out, [](uint16_t c) { return Scaled(c, kK16); });
}
void __glUnpackSpan_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The same mapping over 65535: -32768 gives -1 and 32767 gives 1.
    ConvertPass<int16_t>(span, in, out, [](int16_t c) { return Scaled(2 * int32_t(c) + 1, kK16); });
}
void __glUnpackSpan_UNSIGNED_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    ConvertPass<uint32_t>(span, in, out, [](uint32_t c) { return Scaled(c, kK32); });
}
void __glUnpackSpan_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The widening to 64 bits comes before the doubling, because 2 * c + 1 would overflow 32 bits
    // for large values.
    ConvertPass<int32_t>(span, in, out, [](int32_t c) { return Scaled(2 * int64_t(c) + 1, kK32); });
}

namespace gl_unpack_stages
{
constexpr uint32_t kQuietPattern = 0x7F800001u;
// The single-precision bits of a half.
inline uint32_t HalfToFloatBits(uint16_t h)
{
    const uint32_t e = (h >> 10) & 0x1Fu, m = h & 0x3FFu;
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    // Exponent 31 holds the infinities and NaNs. Every NaN becomes the one pattern, losing its
    // sign and payload, while an infinity keeps its sign.
    if (e == 31)
        return m != 0 ? kQuietPattern : (0x7F800000u | sign);
    float v;
    if (e == 0) {
        // Subnormal halves have no implicit leading 1: the value is m / 2^24, and m = 0 gives
        // zero.
        v = float(m) * (1.0f / 1024.0f) * (1.0f / 16384.0f);
    } else {
        // The scale is 2^(e - 15), built from a shift in either direction: e = 20 gives 32 and e =
        // 10 gives 1/32. For 0x3E00, e is 15 and m is 512, which gives 1.5.
        const float scale = e >= 15 ? float(1u << (e - 15)) : 1.0f / float(1u << (15 - e));
        v = (1.0f + float(m) * (1.0f / 1024.0f)) * scale;
    }
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // The value was computed without its sign, so adding the sign bit here also preserves negative
    // zero.
    return bits | sign;
}
} // namespace gl_unpack_stages

void __glUnpackSpan_HALF_FLOAT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // HalfToFloatBits returns uint32_t, so Store copies the pattern and a NaN does not pass
    // through a float.
    ConvertPass<uint16_t>(span, in, out, [](uint16_t h) { return HalfToFloatBits(h); });
}

void __glUnpackRawSpan_UNSIGNED_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // Raw converters keep the numeric value without normalising: 200 becomes 200.0.
    ConvertPass<uint8_t>(span, in, out, [](uint8_t c) { return float(c); });
}
void __glUnpackRawSpan_BYTE(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    ConvertPass<int8_t>(span, in, out, [](int8_t c) { return float(c); });
}
void __glUnpackRawSpan_UNSIGNED_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    ConvertPass<uint16_t>(span, in, out, [](uint16_t c) { return float(c); });
}
void __glUnpackRawSpan_SHORT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    ConvertPass<int16_t>(span, in, out, [](int16_t c) { return float(c); });
}
void __glUnpackRawSpan_UNSIGNED_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The cast matters: returning uint32_t would make Store copy the integer's bits. Above 2^24
    // not every integer has a float, so 16777217 becomes 16777216.
    ConvertPass<uint32_t>(span, in, out, [](uint32_t c) { return float(c); });
}
void __glUnpackRawSpan_INT(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    ConvertPass<int32_t>(span, in, out, [](int32_t c) { return float(c); });
}
void __glUnpackRawCountSpan(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    __glUnpackRawSpan_UNSIGNED_INT(gc, span, in, out);
}

void __glGatherBlockRows(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    // Bytes in one row of pixels, without any padding that srcRowStride adds.
    const uint64_t row = uint64_t(uint32_t(span->width)) * uint32_t(span->srcPixelStride);
    // Four rows of row bytes, divided by the four bytes of a float.
    CheckFits(span, row * 4 / 4);
    // The source steps by its row stride and the output by row, so the four rows end up adjacent.
    // Four rows are read regardless of the image height, so the caller must have them available.
    for (int32_t r = 0; r < 4; r++, s += span->srcRowStride, d += row)
        std::memcpy(d, s, size_t(row));
}

void __glCopySpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint64_t bytes =
        uint64_t(uint32_t(span->pixelsPerPass)) * uint32_t(span->srcElementSize) * uint32_t(span->srcComponents);
    CheckFits(span, bytes / 4);
    // memcpy requires that in and out do not overlap.
    std::memcpy(out, in, size_t(bytes));
}
