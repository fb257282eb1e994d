// The colour-table lookups of the pixel pipeline: one routine for the three
// tables, each component selecting its own entry.
#include "context/context.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "imaging/tables.h"
#include "pixels/span.h"

int32_t __glImagingIndex(float c, double scale, int32_t last)
{
    // Round half up, saturating: NaN and values below 1 after the half give
    // entry 0, values past the last entry the last.
    const double x = double(c) * scale + 0.5;
    if (!(x >= 1.0))
        return 0;
    return x >= double(last) ? last : int32_t(x);
}

namespace gl_lookup
{

// One entry format's lookup over a pass: E the floats per entry, the
// component each of r, g, b, a reads (-1: left alone).
template <int E, int R, int G, int B, int A>
void Lookup(const float *e, int32_t n, double s, int32_t last, const float *in, float *out)
{
    for (int32_t p = 0; p < n; p++, in += 4, out += 4) {
        const float r = in[0], g = in[1], b = in[2], a = in[3];
        out[0] = R < 0 ? r : e[E * __glImagingIndex(r, s, last) + R];
        out[1] = G < 0 ? g : e[E * __glImagingIndex(g, s, last) + G];
        out[2] = B < 0 ? b : e[E * __glImagingIndex(b, s, last) + B];
        out[3] = A < 0 ? a : e[E * __glImagingIndex(a, s, last) + A];
    }
}

} // namespace gl_lookup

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
    using gl_lookup::Lookup;
    // The entry format chosen once a call.
    switch (table->entryFormat) {
    case gl::GL_ALPHA: Lookup<1, -1, -1, -1, 0>(e, n, s, last, in, out); break;
    case gl::GL_LUMINANCE: Lookup<1, 0, 0, 0, -1>(e, n, s, last, in, out); break;
    case gl::GL_LUMINANCE_ALPHA: Lookup<2, 0, 0, 0, 1>(e, n, s, last, in, out); break;
    case gl::GL_INTENSITY: Lookup<1, 0, 0, 0, 0>(e, n, s, last, in, out); break;
    case gl::GL_RGB: Lookup<3, 0, 1, 2, -1>(e, n, s, last, in, out); break;
    case gl::GL_RGBA: Lookup<4, 0, 1, 2, 3>(e, n, s, last, in, out); break;
    default:
        if (in != out)
            for (int64_t i = 0; i < int64_t(n) * 4; i++)
                out[i] = in[i];
        break;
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
