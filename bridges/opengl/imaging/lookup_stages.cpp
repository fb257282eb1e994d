// The colour-table lookups of the pixel pipeline: one routine for the three
// tables, each component selecting its own entry.
#include "context/context.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "imaging/tables.h"
#include "pixels/span.h"

int32_t __glImagingIndex(float c, double scale, int32_t last)
{
    // Saturating: NaN gives 0, values past the range the last entry.
    const int32_t n = __glSaturateToInt32(double(c) * scale + 0.5);
    return n < 0 ? 0 : n > last ? last : n;
}

void __glApplyColorTable(const __GlSpanInfo *span, const __GlColorTable *table, const float *in, float *out)
{
    const int32_t w = table->width;
    const float *e = table->entries;
    const int32_t n = span->pixelsPerPass;
    if (w <= 0 || !e) {
        if (in != out)
            for (int64_t i = 0; i < int64_t(n) * 4; i++)
                out[i] = in[i];
        return;
    }
    const double s = double(w - 1);
    const int32_t last = w - 1;
    for (int32_t p = 0; p < n; p++, in += 4, out += 4) {
        const float r = in[0], g = in[1], b = in[2], a = in[3];
        float o[4] = {r, g, b, a};
        switch (table->entryFormat) {
        case gl::GL_ALPHA: o[3] = e[__glImagingIndex(a, s, last)]; break;
        case gl::GL_LUMINANCE:
            o[0] = e[__glImagingIndex(r, s, last)];
            o[1] = e[__glImagingIndex(g, s, last)];
            o[2] = e[__glImagingIndex(b, s, last)];
            break;
        case gl::GL_LUMINANCE_ALPHA:
            o[0] = e[2 * __glImagingIndex(r, s, last)];
            o[1] = e[2 * __glImagingIndex(g, s, last)];
            o[2] = e[2 * __glImagingIndex(b, s, last)];
            o[3] = e[2 * __glImagingIndex(a, s, last) + 1];
            break;
        case gl::GL_INTENSITY:
            o[0] = e[__glImagingIndex(r, s, last)];
            o[1] = e[__glImagingIndex(g, s, last)];
            o[2] = e[__glImagingIndex(b, s, last)];
            o[3] = e[__glImagingIndex(a, s, last)];
            break;
        case gl::GL_RGB:
            o[0] = e[3 * __glImagingIndex(r, s, last)];
            o[1] = e[3 * __glImagingIndex(g, s, last) + 1];
            o[2] = e[3 * __glImagingIndex(b, s, last) + 2];
            break;
        case gl::GL_RGBA:
            o[0] = e[4 * __glImagingIndex(r, s, last)];
            o[1] = e[4 * __glImagingIndex(g, s, last) + 1];
            o[2] = e[4 * __glImagingIndex(b, s, last) + 2];
            o[3] = e[4 * __glImagingIndex(a, s, last) + 3];
            break;
        default: break;
        }
        out[0] = o[0], out[1] = o[1], out[2] = o[2], out[3] = o[3];
    }
}

void __glColorTableStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    __glApplyColorTable(span, &gc->pixel.imaging.colorTables[0], static_cast<const float *>(in),
                        static_cast<float *>(out));
}

void __glPostConvColorTableStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    __glApplyColorTable(span, &gc->pixel.imaging.colorTables[1], static_cast<const float *>(in),
                        static_cast<float *>(out));
}

void __glPostMatrixColorTableStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    __glApplyColorTable(span, &gc->pixel.imaging.colorTables[2], static_cast<const float *>(in),
                        static_cast<float *>(out));
}
