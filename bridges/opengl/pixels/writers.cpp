// The framebuffer writers of DrawPixels and CopyPixels: one source row of
// working floats to the output rows its zoomed extent covers. Colour and
// depth pixels become fragments for the software device's pixel-fragment
// procedure; stencil and depth-stencil pixels go to the buffers' stores.
// Every loop is bounded by the clipped rectangle (outputRows rows of at most
// outputWidth pixels from xStart), whatever the zoom table holds.
#include <cmath>

#include "context/context.h"
#include "pixels/pixel_io.h"
#include "software/device.h"

namespace gl_writers
{

// trunc(v * scale) as a 64-bit integer, low 32 bits kept; v clamped to [0, 1]
// first so that depth 1.0 gives the largest depth, never a wrapped one.
uint32_t DepthUnits(float v, uint32_t zmax)
{
    float d = std::isnan(v) ? 0.0f : v;
    d = d < 0.0f ? 0.0f : d > 1.0f ? 1.0f : d;
    return uint32_t(uint64_t(int64_t((long double)d * (long double)zmax)));
}

uint32_t StencilValue(const __GlContext *gc, float v)
{
    const __GlSwBuffer *s = __glSwStencilDescriptor(gc);
    const uint32_t mask = s ? s->stencilMax : 0xFFu;
    const long double t = std::isnan(v) ? 0.0L : std::trunc((long double)v);
    const int64_t i = t >= 9.2e18L ? INT64_MAX : t <= -9.2e18L ? INT64_MIN : int64_t(t);
    return uint32_t(uint64_t(i)) & mask;
}

// The fragment parts each kind fills for one input pixel.
struct ColorKind {
    static constexpr int kStride = 4;
    static void Emit(__GlContext *gc, const __GlSpanInfo *span, const float *p, int32_t x, int32_t y)
    {
        __GlSwDevice *device = gc->swDevice;
        __GlSwBuffer *b = device->drawBuffer;
        __GlSwFragment f = {x, y, uint32_t(span->rasterZ), {}};
        f.color[0] = p[0] * b->redScale;
        f.color[1] = p[1] * b->greenScale;
        f.color[2] = p[2] * b->blueScale;
        f.color[3] = p[3] * b->alphaScale;
        device->storePixelFragment(gc, b, &f);
    }
};
struct DepthKind {
    static constexpr int kStride = 1;
    static void Emit(__GlContext *gc, const __GlSpanInfo *, const float *p, int32_t x, int32_t y)
    {
        __GlSwDevice *device = gc->swDevice;
        __GlSwBuffer *b = device->drawBuffer;
        const float *c = gc->pixel.raster.color;
        __GlSwFragment f = {x, y, DepthUnits(p[0], __glSwDepthMax(gc)), {}};
        f.color[0] = c[0] * b->redScale;
        f.color[1] = c[1] * b->greenScale;
        f.color[2] = c[2] * b->blueScale;
        f.color[3] = c[3] * b->alphaScale;
        device->storePixelFragment(gc, b, &f);
    }
};
struct StencilKind {
    static constexpr int kStride = 1;
    static void Emit(__GlContext *gc, const __GlSpanInfo *, const float *p, int32_t x, int32_t y)
    {
        __GlSwBuffer *s = gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferStencil] : nullptr;
        if (s && s->writeStencil)
            s->writeStencil(gc, s, x, y, StencilValue(gc, p[0]));
    }
};
struct DepthStencilKind {
    static constexpr int kStride = 2;
    static void Emit(__GlContext *gc, const __GlSpanInfo *, const float *p, int32_t x, int32_t y)
    {
        __GlDrawable *d = gc->drawDrawable;
        if (!d)
            return;
        __GlSwBuffer *depth = d->swBuffers[kGlBufferDepth];
        __GlSwBuffer *s = d->swBuffers[kGlBufferStencil];
        if (depth && depth->storeDepth)
            depth->storeDepth(depth, x, y, DepthUnits(p[0], depth->maxDepth));
        if (s && s->writeStencil)
            s->writeStencil(gc, s, x, y, StencilValue(gc, p[1]));
    }
};

// Zoom magnitude up to 1: one input pixel per output column.
template <typename Kind> void RowSmall(__GlContext *gc, const __GlSpanInfo *span, const float *in, int32_t y)
{
    const int32_t step = span->xStepSign < 0 ? -1 : 1;
    const int32_t limit = span->outputWidth > 0 ? span->outputWidth : 0;
    int32_t x = span->xStart;
    for (int32_t n = 0; n < limit && x != span->xEnd; n++, x += step)
        Kind::Emit(gc, span, in + size_t(n) * Kind::kStride, x, y);
}

// Zoom magnitude above 1: source pixel i covers zoom-table entry i columns.
template <typename Kind> void RowZoom(__GlContext *gc, const __GlSpanInfo *span, const float *in, int32_t y)
{
    const int32_t step = span->xStepSign < 0 ? -1 : 1;
    const int32_t limit = span->outputWidth > 0 ? span->outputWidth : 0;
    const int32_t width = span->width < 0 ? 0 : span->width;
    const int32_t entries = int32_t(span->zoomCapacity) < width ? int32_t(span->zoomCapacity) : width;
    int32_t x = span->xStart, written = 0;
    for (int32_t i = 0; i < entries && written < limit; i++) {
        const int32_t run = span->zoomRunTable[i];
        // An entry against the zoom's direction covers no column.
        const int64_t count = int64_t(run) * step;
        for (int64_t k = 0; k < count && written < limit; k++, written++, x += step)
            Kind::Emit(gc, span, in + size_t(i) * Kind::kStride, x, y);
    }
}

// The row loop: every output row from outputY up to the one the row's
// zoomed lower edge reaches, never more than outputRows in all.
template <typename Kind, bool Zoom> void WriteRows(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    if (!gc->swDevice)
        return;
    const float *p = static_cast<const float *>(in);
    // Rounded down, not toward zero: a downward row ending between -1 and 0
    // still covers row 0 (its centre lies above the zoomed lower edge).
    const float edge = span->rasterY + span->zoomY;
    const int64_t yEnd = std::isfinite(edge) ? int64_t(std::floor(edge)) : span->outputY;
    const int32_t step = span->yStepSign < 0 ? -1 : 1;
    while (span->outputY != yEnd && span->outputRows > 0) {
        span->outputRows--;
        if (Zoom)
            RowZoom<Kind>(gc, span, p, span->outputY);
        else
            RowSmall<Kind>(gc, span, p, span->outputY);
        span->outputY += step;
    }
}

} // namespace gl_writers

using namespace gl_writers;

void __glWriteSpan_COLOR(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<ColorKind, false>(gc, span, in);
}
void __glWriteSpan_COLOR_ZOOM(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<ColorKind, true>(gc, span, in);
}
void __glWriteSpan_DEPTH(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<DepthKind, false>(gc, span, in);
}
void __glWriteSpan_DEPTH_ZOOM(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<DepthKind, true>(gc, span, in);
}
void __glWriteSpan_STENCIL(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<StencilKind, false>(gc, span, in);
}
void __glWriteSpan_STENCIL_ZOOM(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<StencilKind, true>(gc, span, in);
}
void __glWriteSpan_DEPTH_STENCIL(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<DepthStencilKind, false>(gc, span, in);
}
void __glWriteSpan_DEPTH_STENCIL_ZOOM(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<DepthStencilKind, true>(gc, span, in);
}
