// The colour matrix with its post-matrix scale and bias, and the histogram
// and minmax stages: one stage per base format and sink choice, so the
// inner loops carry no switch.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_matrix_stats
{

// out = M x in, M in column order; then bias + scale x the result.
template <bool ScaleBias> void MatrixStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    // Bit 0x400, on which __glPickColorMatrixStage appends this stage, is set only when top is
    // non-null, so the pointer is used here without a test.
    const float *m = gc->transform.color.top->matrix.m;
    const __GlPixelTransferState &t = gc->pixel.transfer;
    const float *src = static_cast<const float *>(in);
    float *dst = static_cast<float *>(out);
    for (int32_t p = 0; p < span->pixelsPerPass; p++, src += 4, dst += 4) {
        // The four components are read before dst is written, so in and out may be the same
        // buffer.
        const float r = src[0], g = src[1], b = src[2], a = src[3];
        float o[4];
        // Row c of the matrix is m[c], m[4 + c], m[8 + c], m[12 + c]. With ones at m[2], m[5],
        // m[8] and m[15] and zeros elsewhere, o[0] becomes b and o[2] becomes r: red and blue
        // change places while green and alpha stay.
        for (int c = 0; c < 4; c++)
            o[c] = m[c] * r + m[4 + c] * g + m[8 + c] * b + m[12 + c] * a;
        // ScaleBias is a template constant, so the choice costs nothing per pixel. Results are not
        // clamped and may leave 0 to 1.
        for (int c = 0; c < 4; c++)
            dst[c] = ScaleBias ? t.postColorMatrixBias[c] + t.postColorMatrixScale[c] * o[c] : o[c];
    }
}

// The components counted per base format, in their order.
template <int K> struct Components {
    // c[j] is the position in an RGBA pixel that the j-th counter, or the j-th minimum and
    // maximum, is taken from.
    int8_t c[K];
};
// Luminance is taken from the red position, so L and LA pixels need their luminance in component
// 0. The stages take these objects as template arguments by reference, which requires static
// storage; namespace scope provides it.
constexpr Components<1> kA = {{3}}, kL = {{0}};
constexpr Components<2> kLA = {{0, 3}};
constexpr Components<3> kRGB = {{0, 1, 2}};
constexpr Components<4> kRGBA = {{0, 1, 2, 3}};

// Each bin holds K counters side by side, one per counted component. With Sink set, out is not
// written at all, so no later stage can rely on it.
template <int K, const Components<K> &C, bool Sink>
void HistogramStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    __GlHistogram &h = gc->pixel.imaging.histogram[0];
    const float *src = static_cast<const float *>(in);
    const int32_t n = span->pixelsPerPass;
    // The pixels are passed on before the guard below, so a histogram without usable counters
    // still lets the image through. memmove allows in and out to be one buffer; 16 is the four
    // floats of a pixel in bytes.
    if (!Sink)
        std::memmove(out, in, size_t(n) * 16);
    // countsSize is compared in bytes: 16 bins of 3 counters need 16 * 3 * 4 = 192. The product is
    // formed in 64 bits so a large width cannot wrap past the test, and since K comes from the
    // chosen stage, the test also covers a K larger than the storage was made for.
    if (!h.counts || h.width <= 0 || uint64_t(h.width) * K * 4 > h.countsSize)
        return;
    // The scale is the last bin's number, not the bin count. With 16 bins, 0.5 gives 0.5 * 15 +
    // 0.5 = 8, so bin 8, and 1.0 gives 15.5, which saturates to bin 15.
    const double s = double(h.width - 1);
    const int32_t last = h.width - 1;
    uint32_t *counts = h.counts;
    // Every component picks its own bin, so one pixel may touch up to K different bins. For K = 3,
    // a green value falling in bin 8 raises counts[8 * 3 + 1], which is counts[25]. The counters
    // are unsigned 32-bit and wrap to 0 on overflow.
    for (int32_t p = 0; p < n; p++, src += 4)
        for (int j = 0; j < K; j++)
            counts[int64_t(__glImagingIndex(src[C.c[j]], s, last)) * K + j]++;
}

// The layout of values depends on K: minima at 0 to K - 1, maxima at K to 2K - 1. For RGB the
// maxima start at values[3], for RGBA at values[4], so results gathered under one format cannot be
// read as another's.
template <int K, const Components<K> &C, bool Sink>
void MinmaxStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    __GlMinmax &m = gc->pixel.imaging.minmax;
    const float *src = static_cast<const float *>(in);
    const int32_t n = span->pixelsPerPass;
    if (!Sink)
        std::memmove(out, in, size_t(n) * 16);
    for (int32_t p = 0; p < n; p++, src += 4)
        for (int j = 0; j < K; j++) {
            // The value is compared unclamped, so extremes below 0 or above 1 are recorded as they
            // are.
            const float v = src[C.c[j]];
            // Ordered comparisons: NaN changes nothing.
            if (m.values[j] > v)
                m.values[j] = v;
            // This is a separate test rather than an else: from the start values of +FLT_MAX and
            // -FLT_MAX, the first ordinary pixel has to set both the minimum and the maximum.
            if (m.values[K + j] < v)
                m.values[K + j] = v;
        }
}

} // namespace gl_matrix_stats

void __glColorMatrixStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    gl_matrix_stats::MatrixStage<false>(gc, span, in, out);
}

void __glColorMatrixScaleBiasStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    gl_matrix_stats::MatrixStage<true>(gc, span, in, out);
}

// Stands in for the matrix stage when the matrix is the identity, giving the same scale and bias
// without the multiplication. Each float depends only on the one at its own index, so it works in
// place.
void __glPostMatrixScaleBiasStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    const __GlPixelTransferState &t = gc->pixel.transfer;
    const float *src = static_cast<const float *>(in);
    float *dst = static_cast<float *>(out);
    for (int64_t i = 0; i < int64_t(span->pixelsPerPass) * 4; i += 4)
        for (int c = 0; c < 4; c++)
            dst[i + c] = t.postColorMatrixBias[c] + t.postColorMatrixScale[c] * src[i + c];
}

// Produces four plain functions per format, since a stage must fit the __GlImagingStage pointer
// type. K must equal the length of C, or the template argument does not compile.
#define QX_STATS_STAGES(Name, K, C)                                                                                 \
    void __glHistogramStage##Name(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)                \
    {                                                                                                             \
        gl_matrix_stats::HistogramStage<K, gl_matrix_stats::C, false>(gc, span, in, out);                         \
    }                                                                                                             \
    void __glHistogramSinkStage##Name(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)            \
    {                                                                                                             \
        gl_matrix_stats::HistogramStage<K, gl_matrix_stats::C, true>(gc, span, in, out);                          \
    }                                                                                                             \
    void __glMinmaxStage##Name(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)                   \
    {                                                                                                             \
        gl_matrix_stats::MinmaxStage<K, gl_matrix_stats::C, false>(gc, span, in, out);                            \
    }                                                                                                             \
    void __glMinmaxSinkStage##Name(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)               \
    {                                                                                                             \
        gl_matrix_stats::MinmaxStage<K, gl_matrix_stats::C, true>(gc, span, in, out);                             \
    }

QX_STATS_STAGES(A, 1, kA)
QX_STATS_STAGES(L, 1, kL)
QX_STATS_STAGES(LA, 2, kLA)
QX_STATS_STAGES(RGB, 3, kRGB)
QX_STATS_STAGES(RGBA, 4, kRGBA)
#undef QX_STATS_STAGES

__GlImagingStage __glHistogramStageFor(uint32_t baseFormat, bool sink)
{
    // Only these five formats have a stage; GL_INTENSITY, for one, gets null, which the caller
    // must test before appending.
    switch (baseFormat) {
    case gl::GL_ALPHA: return sink ? __glHistogramSinkStageA : __glHistogramStageA;
    case gl::GL_LUMINANCE: return sink ? __glHistogramSinkStageL : __glHistogramStageL;
    case gl::GL_LUMINANCE_ALPHA: return sink ? __glHistogramSinkStageLA : __glHistogramStageLA;
    case gl::GL_RGB: return sink ? __glHistogramSinkStageRGB : __glHistogramStageRGB;
    case gl::GL_RGBA: return sink ? __glHistogramSinkStageRGBA : __glHistogramStageRGBA;
    default: return nullptr;
    }
}

// The same choice as for the histogram. The format passed in fixes K and with it where the maxima
// are stored.
__GlImagingStage __glMinmaxStageFor(uint32_t baseFormat, bool sink)
{
    switch (baseFormat) {
    case gl::GL_ALPHA: return sink ? __glMinmaxSinkStageA : __glMinmaxStageA;
    case gl::GL_LUMINANCE: return sink ? __glMinmaxSinkStageL : __glMinmaxStageL;
    case gl::GL_LUMINANCE_ALPHA: return sink ? __glMinmaxSinkStageLA : __glMinmaxStageLA;
    case gl::GL_RGB: return sink ? __glMinmaxSinkStageRGB : __glMinmaxStageRGB;
    case gl::GL_RGBA: return sink ? __glMinmaxSinkStageRGBA : __glMinmaxStageRGBA;
    default: return nullptr;
    }
}
