// The unpack stages of packed elements: the thirteen packed types by their
// field tables, the shared-exponent and small-float types, the depth and
// depth-stencil words and the two 24-bit internal types.
#include <cassert>
#include <cstring>

#include "context/context.h"
#include "pixels/source_stages.h"

namespace gl_packed_unpack
{

// Inclusive bit positions of one component within a packed element. {10, 5} spans 10 - 5 + 1 = 6
// bits, so its largest value is 63.
struct Field {
    uint8_t high, low;
};

// One element per pixel, N fields in output order.
template <typename In, uint32_t N> void UnpackFields(__GlSpanInfo *span, const void *in, void *out, const Field (&f)[N])
{
    const uint32_t n = uint32_t(span->pixelsPerPass);
    // The span buffers are measured in groups of four floats, so n elements of N floats must fit
    // in spanCapacity * 4.
    assert(uint64_t(n) * N <= uint64_t(span->spanCapacity) * 4u);
    long double inverse[N];
    uint32_t mask[N];
    for (uint32_t k = 0; k < N; k++) {
        const uint32_t bits = uint32_t(f[k].high - f[k].low + 1);
        // Shifting a 32-bit one by 32 is undefined, so a full-width field takes its mask directly.
        // Narrower fields get 2^bits - 1, for example 31 for five bits.
        mask[k] = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
        inverse[k] = 1.0L / (long double)mask[k];
    }
    const In *s = static_cast<const In *>(in);
    float *d = static_cast<float *>(out);
    auto one = [&](uint32_t i) {
        In e;
        // The copy through memcpy lets a packed element start at an address that is not aligned
        // for In.
        std::memcpy(&e, s + i, sizeof(In));
        const uint32_t v = e;
        for (uint32_t k = 0; k < N; k++) {
            const uint32_t c = (v >> f[k].low) & mask[k];
            // A one-bit field is already 0 or 1 and needs no scaling; wider fields are divided by
            // their maximum. With 5_6_5 the element 0xF800 has red 31, green 0 and blue 0, giving
            // 1.0, 0.0, 0.0.
            d[i * N + k] = mask[k] == 1 ? float(c) : float((long double)c * inverse[k]);
        }
    };
    uint32_t i = 0;
    // Four elements a turn, then the remainder one by one: n = 6 handles 0 to 3 here and 4 and 5
    // in the loop below.
    for (; i + 4 <= n; i += 4) {
        one(i);
        one(i + 1);
        one(i + 2);
        one(i + 3);
    }
    for (; i < n; i++)
        one(i);
}

// Runs f over 32-bit source words, handing it each word and the place of its `outputs` floats. The
// lambda must write exactly that many floats, since the next word's output starts right after
// them.
template <typename F> void PerWord(__GlSpanInfo *span, const void *in, void *out, uint32_t outputs, F f)
{
    const uint32_t n = uint32_t(span->pixelsPerPass);
    assert(uint64_t(n) * outputs <= uint64_t(span->spanCapacity) * 4u);
    const uint8_t *s = static_cast<const uint8_t *>(in);
    float *d = static_cast<float *>(out);
    auto one = [&](uint32_t i) {
        uint32_t w;
        std::memcpy(&w, s + size_t(i) * 4, 4);
        f(w, d + size_t(i) * outputs);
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

// Decodes a 5-bit exponent with bias 15 over M mantissa bits. For M = 6, field 0x3E0 has e = 15
// and m = 32, so the value is (1 + 32/64) * 1 = 1.5.
template <uint32_t M> inline float SmallFloatValue(uint32_t field)
{
    const uint32_t m = field & ((1u << M) - 1u), e = field >> M;
    const float unit = 1.0f / float(1u << M);
    // Exponent zero means a denormal: there is no implied leading one and the scale is fixed at
    // 2^-14, which is 1/16384.
    if (e == 0)
        return m == 0 ? 0.0f : float(m) * unit * (1.0f / 16384.0f);
    if (e == 31)
        return 0.0f; // stored as bits by SmallFloat
    // The exponent is 1 to 30 here, so splitting on its sign keeps both shift counts between 0 and
    // 15 and the scale an exact power of two.
    const float scale = e >= 15 ? float(1u << (e - 15)) : 1.0f / float(1u << (15 - e));
    return (1.0f + float(m) * unit) * scale;
}

// An unsigned small float (M mantissa bits over a 5-bit exponent) stored
// as bits, so the NaN pattern is kept exactly.
template <uint32_t M> inline void SmallFloat(float *d, uint32_t field)
{
    const float v = SmallFloatValue<M>(field);
    std::memcpy(d, &v, 4);
    if ((field >> M) == 31) {
        // An all-ones exponent is infinity when the mantissa is zero and otherwise one fixed NaN
        // pattern; the source's NaN payload is not carried over.
        const uint32_t bits = (field & ((1u << M) - 1u)) == 0 ? 0x7F800000u : 0x7F800001u;
        std::memcpy(d, &bits, 4);
    }
}

constexpr double kK24 = 1.0 / 16777215.0;

} // namespace gl_packed_unpack

using namespace gl_packed_unpack;

// The number of {high, low} pairs deduces N, hence the floats written per pixel, and their order
// is the output order. The _REV types therefore list their low bits first.
#define QX_PACKED_STAGE(type, In, ...)                                                                                \
    void __glUnpackSpan_##type(__GlContext *, __GlSpanInfo *span, const void *in, void *out)                          \
    {                                                                                                                 \
        static const Field fields[] = {__VA_ARGS__};                                                                  \
        UnpackFields<In>(span, in, out, fields);                                                                      \
    }

QX_PACKED_STAGE(UNSIGNED_BYTE_3_3_2, uint8_t, {7, 5}, {4, 2}, {1, 0})
QX_PACKED_STAGE(UNSIGNED_BYTE_2_3_3_REV, uint8_t, {2, 0}, {5, 3}, {7, 6})
QX_PACKED_STAGE(UNSIGNED_SHORT_5_6_5, uint16_t, {15, 11}, {10, 5}, {4, 0})
QX_PACKED_STAGE(UNSIGNED_SHORT_5_6_5_REV, uint16_t, {4, 0}, {10, 5}, {15, 11})
QX_PACKED_STAGE(UNSIGNED_SHORT_4_4_4_4, uint16_t, {15, 12}, {11, 8}, {7, 4}, {3, 0})
QX_PACKED_STAGE(UNSIGNED_SHORT_4_4_4_4_REV, uint16_t, {3, 0}, {7, 4}, {11, 8}, {15, 12})
QX_PACKED_STAGE(UNSIGNED_SHORT_5_5_5_1, uint16_t, {15, 11}, {10, 6}, {5, 1}, {0, 0})
QX_PACKED_STAGE(UNSIGNED_SHORT_1_5_5_5_REV, uint16_t, {4, 0}, {9, 5}, {14, 10}, {15, 15})
QX_PACKED_STAGE(UNSIGNED_INT_8_8_8_8, uint32_t, {31, 24}, {23, 16}, {15, 8}, {7, 0})
QX_PACKED_STAGE(UNSIGNED_INT_8_8_8_8_REV, uint32_t, {7, 0}, {15, 8}, {23, 16}, {31, 24})
QX_PACKED_STAGE(UNSIGNED_INT_10_10_10_2, uint32_t, {31, 22}, {21, 12}, {11, 2}, {1, 0})
QX_PACKED_STAGE(UNSIGNED_INT_2_10_10_10_REV, uint32_t, {9, 0}, {19, 10}, {29, 20}, {31, 30})
QX_PACKED_STAGE(UNSIGNED_BYTE_4_4, uint8_t, {3, 0}, {7, 4})

#undef QX_PACKED_STAGE

void __glUnpackSpan_UNSIGNED_INT_10F_11F_11F_REV(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // Two 11-bit fields (6 mantissa bits) sit below one 10-bit field (5 mantissa bits). The last
    // needs no mask because the shift by 22 leaves just ten bits.
    PerWord(span, in, out, 3, [](uint32_t w, float *d) {
        SmallFloat<6>(d, w & 0x7FFu);
        SmallFloat<6>(d + 1, (w >> 11) & 0x7FFu);
        SmallFloat<5>(d + 2, w >> 22);
    });
}

void __glUnpackSpan_UNSIGNED_INT_5_9_9_9_REV(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PerWord(span, in, out, 3, [](uint32_t w, float *d) {
        const uint32_t e = w >> 27;
        // The three 9-bit mantissas have no implied one and share a scale of 2^(e - 24), where 24
        // is the bias 15 plus 9 mantissa bits. With e = 16, a mantissa of 256 gives 256/256 = 1.0.
        const float scale = e >= 24 ? float(1u << (e - 24)) : 1.0f / float(1u << (24 - e));
        d[0] = float(w & 0x1FFu) * scale;
        d[1] = float((w >> 9) & 0x1FFu) * scale;
        d[2] = float((w >> 18) & 0x1FFu) * scale;
    });
}

void __glUnpackSpan_UNSIGNED_INT_24_8(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // Depth is normalised but stencil stays a plain count: 0xFFFFFF80 gives 1.0 and 128.0.
    PerWord(span, in, out, 2, [](uint32_t w, float *d) {
        d[0] = float((long double)(w >> 8) * kK24);
        d[1] = float(w & 0xFFu);
    });
}

void __glUnpackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = uint32_t(span->pixelsPerPass);
    assert(uint64_t(n) * 2 <= uint64_t(span->spanCapacity) * 4u);
    const uint8_t *s = static_cast<const uint8_t *>(in);
    float *d = static_cast<float *>(out);
    // Each element is eight bytes, so PerWord does not fit. The depth float is copied bit for bit
    // without clamping, and only the low byte of the second word is stencil.
    for (uint32_t i = 0; i < n; i++, s += 8, d += 2) {
        uint32_t stencil;
        std::memcpy(d, s, 4);
        std::memcpy(&stencil, s + 4, 4);
        d[1] = float(stencil & 0xFFu);
    }
}

void __glUnpackSpan_UNSIGNED_INT_24(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The depth sits in the low 24 bits; the top byte is masked away.
    PerWord(span, in, out, 1, [](uint32_t w, float *d) { d[0] = float((long double)(w & 0xFFFFFFu) * kK24); });
}

void __glUnpackSpan_UNSIGNED_INT_24_HIGH(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The depth sits in the high 24 bits; the shift drops the low byte.
    PerWord(span, in, out, 1, [](uint32_t w, float *d) { d[0] = float((long double)(w >> 8) * kK24); });
}
