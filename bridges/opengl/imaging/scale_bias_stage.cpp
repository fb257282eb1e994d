// Scale-and-bias stages: the table and filter scale and bias of the
// imaging definitions, and the post-convolution scale and bias.
#include "context/context.h"
#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_scale_bias
{

// The RGBA components a packed source format's elements stand for, in
// their order (-1 past the last).
struct Layout {
    int8_t component[4];
};

// Luminance and intensity use the red slot's scale and bias. Formats not listed fall to the RGBA
// order.
Layout LayoutOf(uint32_t format)
{
    switch (format) {
    case gl::GL_RED:
    case gl::GL_LUMINANCE:
    case gl::GL_INTENSITY: return {{0, -1, -1, -1}};
    case gl::GL_GREEN: return {{1, -1, -1, -1}};
    case gl::GL_BLUE: return {{2, -1, -1, -1}};
    case gl::GL_ALPHA: return {{3, -1, -1, -1}};
    case gl::GL_LUMINANCE_ALPHA: return {{0, 3, -1, -1}};
    case gl::GL_RGB: return {{0, 1, 2, -1}};
    case gl::GL_BGR: return {{2, 1, 0, -1}};
    case gl::GL_BGRA: return {{2, 1, 0, 3}};
    case gl::GL_ABGR_EXT: return {{3, 2, 1, 0}};
    default: return {{0, 1, 2, 3}};
    }
}

// Each output float depends only on the input at its own index, so in and out may be one buffer.
void ScaleBiasRgba(const float scale[4], const float bias[4], int32_t n, const float *in, float *out)
{
    for (int64_t i = 0; i < int64_t(n) * 4; i += 4)
        for (int c = 0; c < 4; c++)
            out[i + c] = bias[c] + scale[c] * in[i + c];
}

} // namespace gl_scale_bias

void __glTableScaleBiasStage(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    gl_scale_bias::ScaleBiasRgba(span->tableScale, span->tableBias, span->pixelsPerPass,
                                 static_cast<const float *>(in), static_cast<float *>(out));
}

void __glTableScaleBiasPackedStage(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The source format decides both the stride and which scale applies to each element, so
    // srcFormat must describe the floats as they lie in the buffer.
    const gl_scale_bias::Layout l = gl_scale_bias::LayoutOf(span->srcFormat);
    int32_t k = 0;
    // The k < 4 test comes first because four-component layouts have no -1 to stop at.
    while (k < 4 && l.component[k] >= 0)
        k++;
    const float *src = static_cast<const float *>(in);
    float *dst = static_cast<float *>(out);
    // Pixels lie k floats apart, not four. For GL_LUMINANCE_ALPHA k is 2, and src[1] takes the
    // scale and bias at index 3, those of alpha; for GL_BGRA, src[0] takes index 2.
    for (int64_t p = 0; p < span->pixelsPerPass; p++, src += k, dst += k)
        for (int32_t j = 0; j < k; j++) {
            const int c = l.component[j];
            dst[j] = span->tableBias[c] + span->tableScale[c] * src[j];
        }
}

void __glPostConvScaleBiasStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    // These factors come from the context's transfer state, whereas the table stages above take
    // theirs from the span.
    const __GlPixelTransferState &t = gc->pixel.transfer;
    gl_scale_bias::ScaleBiasRgba(t.postConvolutionScale, t.postConvolutionBias, span->pixelsPerPass,
                                 static_cast<const float *>(in), static_cast<float *>(out));
}
