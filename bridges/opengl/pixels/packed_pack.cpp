// The pack stages of packed destination elements: the thirteen packed types
// by their field tables (truncated, no rounding), the small-float and
// shared-exponent encodings, and the depth and depth-stencil words.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "pixels/dest_stages.h"

namespace gl_packed_pack
{

struct PackField {
    uint8_t high, low;
};

// One element per pixel from N floats, each field trunc(x * (2^bits - 1))
// masked to its width and or-ed in.
template <typename Out, uint32_t N>
void PackFields(__GlSpanInfo *span, const void *in, void *out, const PackField (&f)[N])
{
    const uint32_t n = span->pixelsPerPass > 0 ? uint32_t(span->pixelsPerPass) : 0u;
    long double scale[N];
    uint32_t mask[N];
    for (uint32_t k = 0; k < N; k++) {
        const uint32_t bits = uint32_t(f[k].high - f[k].low + 1);
        mask[k] = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
        scale[k] = (long double)mask[k];
    }
    const float *s = static_cast<const float *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < N; k++) {
            const float x = s[i * N + k];
            // On [0, 1] a field of at most 16 bits has an exact double product.
            const uint32_t c = x >= 0.0f && x <= 1.0f && mask[k] <= 0xFFFFu
                                   ? uint32_t(double(x) * double(mask[k]))
                                   : uint32_t(uint64_t(__glChopToInt64((long double)x * scale[k])));
            v |= (c & mask[k]) << f[k].low;
        }
        const Out e = Out(v);
        std::memcpy(d + size_t(i) * sizeof(Out), &e, sizeof(Out));
    }
}

template <typename Out, typename F> void PackWords(__GlSpanInfo *span, uint32_t stride, const void *in, void *out, F f)
{
    const uint32_t n = span->pixelsPerPass > 0 ? uint32_t(span->pixelsPerPass) : 0u;
    const float *s = static_cast<const float *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < n; i++) {
        const Out e = f(s + size_t(i) * stride);
        std::memcpy(d + size_t(i) * sizeof(Out), &e, sizeof(Out));
    }
}

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// An unsigned small float of 5 exponent bits and m mantissa bits.
uint32_t SmallFloat(float x, uint32_t m)
{
    const uint32_t bits = Bits(x);
    const uint32_t e = (bits >> 23) & 0xFFu;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (e == 255 && (bits & 0x7FFFFFu) != 0)
        return 31u << m | 1u;
    if (bits & 0x80000000u)
        return 0;
    if (e == 255)
        return 31u << m;
    if (x > 65504.0f)
        return 30u << m | ((1u << m) - 1u);
    if (magnitude >= 0x38800000u)
        return (magnitude - 0x38000000u) >> (23 - m);
    if (e < 90)
        return 0;
    return (((bits & 0x7FFFFFu) | 0x800000u) >> (113 - e)) >> (23 - m);
}

uint32_t SharedExponent(const float *c)
{
    float v[3];
    for (int k = 0; k < 3; k++) {
        const float x = c[k];
        // NaN fails the first test and becomes 0.
        v[k] = !(x >= 1.0f / 8388608.0f) ? 0.0f : x >= 65408.0f ? 65408.0f : x;
    }
    const float m = std::fmax(v[0], std::fmax(v[1], v[2]));
    int32_t e = int32_t((Bits(m) >> 23) & 0xFFu) - 127;
    e = (e < -16 ? -16 : e) + 16;
    float denom = e >= 24 ? float(1u << (e - 24)) : 1.0f / float(1u << (24 - e));
    if (std::floor(m / denom + 0.5f) == 512.0f) {
        denom *= 2.0f;
        e++;
    }
    uint32_t mantissa[3];
    for (int k = 0; k < 3; k++)
        mantissa[k] = uint32_t(std::floor(v[k] / denom + 0.5f)) & 0x1FFu;
    return uint32_t(e) << 27 | mantissa[2] << 18 | mantissa[1] << 9 | mantissa[0];
}

uint32_t Depth24(float depth)
{
    return uint32_t(uint64_t(__glChopToInt64((long double)depth * 16777215.0L)) & 0xFFFFFFu);
}

uint32_t StencilByte(float stencil)
{
    return uint32_t(uint64_t(__glChopToInt64(stencil)) & 0xFFu);
}

// Depth-stencil pairs when the pass carries two floats per pixel.
uint32_t DepthStride(const __GlSpanInfo *span)
{
    return span->dstComponents == 2 ? 2u : 1u;
}

constexpr PackField k332[] = {{7, 5}, {4, 2}, {1, 0}};
constexpr PackField k233r[] = {{2, 0}, {5, 3}, {7, 6}};
constexpr PackField k565[] = {{15, 11}, {10, 5}, {4, 0}};
constexpr PackField k565r[] = {{4, 0}, {10, 5}, {15, 11}};
constexpr PackField k4444[] = {{15, 12}, {11, 8}, {7, 4}, {3, 0}};
constexpr PackField k4444r[] = {{3, 0}, {7, 4}, {11, 8}, {15, 12}};
constexpr PackField k5551[] = {{15, 11}, {10, 6}, {5, 1}, {0, 0}};
constexpr PackField k8888[] = {{31, 24}, {23, 16}, {15, 8}, {7, 0}};
constexpr PackField k8888r[] = {{7, 0}, {15, 8}, {23, 16}, {31, 24}};
constexpr PackField k1010102[] = {{31, 22}, {21, 12}, {11, 2}, {1, 0}};
constexpr PackField k2101010r[] = {{9, 0}, {19, 10}, {29, 20}, {31, 30}};
constexpr PackField k44[] = {{3, 0}, {7, 4}};

} // namespace gl_packed_pack

using namespace gl_packed_pack;

#define QX_PACKED(name, Out, table)                                                                                    \
    void __glPackSpan_##name(__GlContext *, __GlSpanInfo *span, const void *in, void *out)                          \
    {                                                                                                                  \
        PackFields<Out>(span, in, out, table);                                                                         \
    }

QX_PACKED(UNSIGNED_BYTE_3_3_2, uint8_t, k332)
QX_PACKED(UNSIGNED_BYTE_2_3_3_REV, uint8_t, k233r)
QX_PACKED(UNSIGNED_SHORT_5_6_5, uint16_t, k565)
QX_PACKED(UNSIGNED_SHORT_5_6_5_REV, uint16_t, k565r)
QX_PACKED(UNSIGNED_SHORT_4_4_4_4, uint16_t, k4444)
QX_PACKED(UNSIGNED_SHORT_4_4_4_4_REV, uint16_t, k4444r)
QX_PACKED(UNSIGNED_SHORT_5_5_5_1, uint16_t, k5551)
QX_PACKED(UNSIGNED_INT_8_8_8_8, uint32_t, k8888)
QX_PACKED(UNSIGNED_INT_8_8_8_8_REV, uint32_t, k8888r)
QX_PACKED(UNSIGNED_INT_10_10_10_2, uint32_t, k1010102)
QX_PACKED(UNSIGNED_INT_2_10_10_10_REV, uint32_t, k2101010r)
QX_PACKED(UNSIGNED_BYTE_4_4, uint8_t, k44)
#undef QX_PACKED

// The reversed 1-bit alpha is set by any alpha above zero.
void __glPackSpan_UNSIGNED_SHORT_1_5_5_5_REV(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackWords<uint16_t>(span, 4, in, out, [](const float *c) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < 3; k++)
            v |= uint32_t(uint64_t(__glChopToInt64((long double)c[k] * 31.0L)) & 0x1Fu) << (5 * k);
        return uint16_t(v | (c[3] > 0.0f ? 0x8000u : 0u));
    });
}

void __glPackSpan_UNSIGNED_INT_10F_11F_11F_REV(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackWords<uint32_t>(span, 3, in, out, [](const float *c) {
        return SmallFloat(c[0], 6) | SmallFloat(c[1], 6) << 11 | SmallFloat(c[2], 5) << 22;
    });
}

void __glPackSpan_UNSIGNED_INT_5_9_9_9_REV(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackWords<uint32_t>(span, 3, in, out, SharedExponent);
}

void __glPackSpan_UNSIGNED_INT_24_8(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const bool pairs = DepthStride(span) == 2;
    PackWords<uint32_t>(span, DepthStride(span), in, out,
                        [pairs](const float *c) { return Depth24(c[0]) << 8 | (pairs ? StencilByte(c[1]) : 0u); });
}

void __glPackSpan_UNSIGNED_INT_24_HIGH(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackWords<uint32_t>(span, DepthStride(span), in, out, [](const float *c) { return Depth24(c[0]) << 8; });
}

void __glPackSpan_UNSIGNED_INT_24(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    PackWords<uint32_t>(span, DepthStride(span), in, out, [](const float *c) { return Depth24(c[0]); });
}

// Two words per pixel: the depth float bit for bit, then the stencil byte.
void __glPackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = span->pixelsPerPass > 0 ? uint32_t(span->pixelsPerPass) : 0u;
    const uint32_t stride = DepthStride(span);
    const float *s = static_cast<const float *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t w[2] = {Bits(s[i * stride]), stride == 2 ? StencilByte(s[i * stride + 1]) : 0u};
        std::memcpy(d + size_t(i) * 8, w, 8);
    }
}
