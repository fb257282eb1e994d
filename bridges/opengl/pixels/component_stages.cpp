// The component stages: a source format's components to RGBA, RGBA to the
// meaning of a texture's base format, RGBA to a destination format's
// components, and the two clamps in front of packing.
#include <cassert>

#include "context/context.h"
#include "pixels/source_stages.h"

namespace gl_component_stages
{

// Walks the pass, four pixels per step, then one at a time: In floats in,
// Out floats out per pixel.
template <uint32_t In, uint32_t Out, typename F> inline void Walk(__GlSpanInfo *span, const void *in, void *out, F f)
{
    const uint32_t n = uint32_t(span->pixelsPerPass);
    assert(uint64_t(n) * Out <= uint64_t(span->spanCapacity) * 4u);
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        f(s + i * In, d + i * Out);
        f(s + (i + 1) * In, d + (i + 1) * Out);
        f(s + (i + 2) * In, d + (i + 2) * Out);
        f(s + (i + 3) * In, d + (i + 3) * Out);
    }
    for (; i < n; i++)
        f(s + i * In, d + i * Out);
}

inline void Put(float *d, float r, float g, float b, float a)
{
    d[0] = r;
    d[1] = g;
    d[2] = b;
    d[3] = a;
}

// (green + red + blue) / 3 in extended precision, rounded to single.
inline float Average(const float *p)
{
    const long double sum = (long double)p[1] + (long double)p[0] + (long double)p[2];
    return float(sum / 3.0L);
}

template <typename F> inline void ClampAll(__GlSpanInfo *span, const void *in, void *out, F f)
{
    const uint32_t per = span->dstComponents > 0 ? uint32_t(span->dstComponents) : 4u;
    const uint32_t n = uint32_t(span->pixelsPerPass) * per;
    assert(uint64_t(n) <= uint64_t(span->spanCapacity) * 4u);
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        d[i] = f(s[i]);
        d[i + 1] = f(s[i + 1]);
        d[i + 2] = f(s[i + 2]);
        d[i + 3] = f(s[i + 3]);
    }
    for (; i < n; i++)
        d[i] = f(s[i]);
}

} // namespace gl_component_stages

using namespace gl_component_stages;

#define QX_COMPONENT_STAGE(name, In, Out, body)                                                                       \
    void name(__GlContext *, __GlSpanInfo *span, const void *in, void *out)                                          \
    {                                                                                                                 \
        Walk<In, Out>(span, in, out, [](const float *s, float *d) { body; });                                         \
    }

QX_COMPONENT_STAGE(__glExpandSpan_RED, 1, 4, Put(d, s[0], 0.0f, 0.0f, 1.0f))
QX_COMPONENT_STAGE(__glExpandSpan_GREEN, 1, 4, Put(d, 0.0f, s[0], 0.0f, 1.0f))
QX_COMPONENT_STAGE(__glExpandSpan_BLUE, 1, 4, Put(d, 0.0f, 0.0f, s[0], 1.0f))
QX_COMPONENT_STAGE(__glExpandSpan_ALPHA, 1, 4, Put(d, 0.0f, 0.0f, 0.0f, s[0]))
QX_COMPONENT_STAGE(__glExpandSpan_RG, 2, 4, Put(d, s[0], s[1], 0.0f, 1.0f))
QX_COMPONENT_STAGE(__glExpandSpan_RGB, 3, 4, Put(d, s[0], s[1], s[2], 1.0f))
QX_COMPONENT_STAGE(__glExpandSpan_BGR, 3, 4, Put(d, s[2], s[1], s[0], 1.0f))
QX_COMPONENT_STAGE(__glExpandSpan_LUMINANCE, 1, 4, Put(d, s[0], s[0], s[0], 1.0f))
QX_COMPONENT_STAGE(__glExpandSpan_LUMINANCE_ALPHA, 2, 4, Put(d, s[0], s[0], s[0], s[1]))
QX_COMPONENT_STAGE(__glExpandSpan_INTENSITY, 1, 4, Put(d, s[0], s[0], s[0], s[0]))

QX_COMPONENT_STAGE(__glRedOnlySpan, 4, 4, Put(d, s[0], 0.0f, 0.0f, 1.0f))
QX_COMPONENT_STAGE(__glRedAlphaOnlySpan, 4, 4, Put(d, s[0], 0.0f, 0.0f, s[3]))

QX_COMPONENT_STAGE(__glReduceSpan_RGB, 4, 4, Put(d, s[0], s[1], s[2], 1.0f))
QX_COMPONENT_STAGE(__glReduceSpan_ALPHA, 4, 4, Put(d, 0.0f, 0.0f, 0.0f, s[3]))
QX_COMPONENT_STAGE(__glReduceSpan_LUMINANCE, 4, 4, Put(d, s[0], s[0], s[0], 1.0f))
QX_COMPONENT_STAGE(__glReduceSpan_LUMINANCE_ALPHA, 4, 4, Put(d, s[0], s[0], s[0], s[3]))
QX_COMPONENT_STAGE(__glReduceSpan_INTENSITY, 4, 4, Put(d, s[0], s[0], s[0], s[0]))

QX_COMPONENT_STAGE(__glSelectSpan_RED, 4, 1, d[0] = s[0])
QX_COMPONENT_STAGE(__glSelectSpan_GREEN, 4, 1, d[0] = s[1])
QX_COMPONENT_STAGE(__glSelectSpan_BLUE, 4, 1, d[0] = s[2])
QX_COMPONENT_STAGE(__glSelectSpan_ALPHA, 4, 1, d[0] = s[3])
QX_COMPONENT_STAGE(__glSelectSpan_RG, 4, 2, d[0] = s[0]; d[1] = s[1])
QX_COMPONENT_STAGE(__glSelectSpan_RGB, 4, 3, d[0] = s[0]; d[1] = s[1]; d[2] = s[2])
QX_COMPONENT_STAGE(__glSelectSpan_BGR, 4, 3, d[0] = s[2]; d[1] = s[1]; d[2] = s[0])
QX_COMPONENT_STAGE(__glSelectSpan_BGRA, 4, 4, Put(d, s[2], s[1], s[0], s[3]))
QX_COMPONENT_STAGE(__glSelectSpan_ABGR, 4, 4, Put(d, s[3], s[2], s[1], s[0]))
QX_COMPONENT_STAGE(__glSelectSpan_LUMINANCE_READ, 4, 1, d[0] = Average(s))
QX_COMPONENT_STAGE(__glSelectSpan_LUMINANCE_ALPHA_READ, 4, 2, d[0] = Average(s); d[1] = s[3])
QX_COMPONENT_STAGE(__glSelectSpan_LUMINANCE, 4, 1, d[0] = s[0])
QX_COMPONENT_STAGE(__glSelectSpan_LUMINANCE_ALPHA, 4, 2, d[0] = s[0]; d[1] = s[3])

#undef QX_COMPONENT_STAGE

void __glClampSpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // Comparisons are false for NaN, which passes unchanged.
    ClampAll(span, in, out, [](float v) { return v > 1.0f ? 1.0f : v < 0.0f ? 0.0f : v; });
}

void __glClampSignedSpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    ClampAll(span, in, out, [](float v) { return v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v; });
}
