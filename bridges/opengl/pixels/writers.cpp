// The framebuffer writers of DrawPixels and CopyPixels: one source row of
// working floats to the output rows its zoomed extent covers. Colour and
// depth pixels become fragments for the software device's pixel-fragment
// procedure; stencil and depth-stencil pixels go to the buffers' stores.
// Every loop is bounded by the clipped rectangle (outputRows rows of at most
// outputWidth pixels from xStart), whatever the zoom table holds.
#include <algorithm>
#include <cmath>
#include <cstring>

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
    using In = float;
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
    using In = float;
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
    using In = float;
    static constexpr int kStride = 1;
    static void Emit(__GlContext *gc, const __GlSpanInfo *, const float *p, int32_t x, int32_t y)
    {
        __GlSwBuffer *s = gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferStencil] : nullptr;
        if (s && s->writeStencil)
            s->writeStencil(gc, s, x, y, StencilValue(gc, p[0]));
    }
};
struct DepthStencilKind {
    using In = float;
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

// The fast writers' kinds: client bytes through the context's active byte
// tables (already in colour-buffer units), or index bytes through the index
// tables scaled to the buffer.
template <int N> struct ByteColorKind {
    using In = uint8_t;
    static constexpr int kStride = N;
    static void Emit(__GlContext *gc, const __GlSpanInfo *span, const uint8_t *p, int32_t x, int32_t y)
    {
        __GlSwDevice *device = gc->swDevice;
        const float *const *t = gc->pixel.activeByteTables;
        __GlSwFragment f = {x, y, uint32_t(span->rasterZ), {}};
        f.color[0] = t[0][p[0]];
        f.color[1] = t[1][p[1]];
        f.color[2] = t[2][p[2]];
        f.color[3] = t[3][N == 4 ? p[3] : 255];
        device->storePixelFragment(gc, device->drawBuffer, &f);
    }
};
struct IndexByteKind {
    using In = uint8_t;
    static constexpr int kStride = 1;
    static void Emit(__GlContext *gc, const __GlSpanInfo *span, const uint8_t *p, int32_t x, int32_t y)
    {
        __GlSwDevice *device = gc->swDevice;
        __GlSwBuffer *b = device->drawBuffer;
        const float *const *t = gc->pixel.activeByteTables;
        __GlSwFragment f = {x, y, uint32_t(span->rasterZ), {}};
        f.color[0] = t[0][p[0]] * b->redScale;
        f.color[1] = t[1][p[0]] * b->greenScale;
        f.color[2] = t[2][p[0]] * b->blueScale;
        f.color[3] = t[3][p[0]] * b->alphaScale;
        device->storePixelFragment(gc, b, &f);
    }
};

// Zoom magnitude up to 1: one input pixel per output column.
template <typename Kind>
void RowSmall(__GlContext *gc, const __GlSpanInfo *span, const typename Kind::In *in, int32_t y)
{
    const int32_t step = span->xStepSign < 0 ? -1 : 1;
    int32_t limit = span->outputWidth > 0 ? span->outputWidth : 0;
    // Unzoomed, the row is the image's own: never more columns than it has
    // pixels left, whatever the clip's edges gave.
    if (!(std::fabs(span->zoomX) < 1.0f))
        limit = std::min(limit, span->width > 0 ? span->width : 0);
    int32_t x = span->xStart;
    for (int32_t n = 0; n < limit && x != span->xEnd; n++, x += step)
        Kind::Emit(gc, span, in + size_t(n) * Kind::kStride, x, y);
}

// Zoom magnitude above 1: source pixel i covers zoom-table entry i columns.
template <typename Kind>
void RowZoom(__GlContext *gc, const __GlSpanInfo *span, const typename Kind::In *in, int32_t y)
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
    const auto *p = static_cast<const typename Kind::In *>(in);
    // The walked edge is set so that ceil(edge) - 1 (floor(edge), rows stored
    // top down) is the first output row past the row's zoomed extent: rows
    // whose centres lie inside it are drawn.
    const float end = span->rasterY + span->zoomY;
    const float edge = span->rowsFlipped ? std::floor(end) + 1.0f : std::ceil(end);
    const int64_t yEnd = !std::isfinite(edge) ? span->outputY
                         : edge >= 9.2e18f    ? INT64_MAX
                         : edge <= -9.2e18f   ? INT64_MIN
                                              : int64_t(edge) - 1;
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

void __glWriteFastSpan_RGBA8(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<ByteColorKind<4>, false>(gc, span, in);
}
void __glWriteFastSpan_RGBA8_ZOOM(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<ByteColorKind<4>, true>(gc, span, in);
}
void __glWriteFastSpan_RGB8(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<ByteColorKind<3>, false>(gc, span, in);
}
void __glWriteFastSpan_RGB8_ZOOM(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<ByteColorKind<3>, true>(gc, span, in);
}
void __glWriteFastSpan_INDEX8(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<IndexByteKind, false>(gc, span, in);
}
void __glWriteFastSpan_INDEX8_ZOOM(__GlContext *gc, __GlSpanInfo *span, const void *in)
{
    WriteRows<IndexByteKind, true>(gc, span, in);
}

namespace gl_writers
{

// Copies n bytes of each kept pixel, walking the zoom table until its steps
// cover the pass's source pixels.
template <uint32_t N> void ShrinkCopy(__GlSpanInfo *span, const void *in, void *out)
{
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    const int64_t pixels = span->pixelsPerPass > 0 ? span->pixelsPerPass : 0;
    const uint64_t room = uint64_t(span->spanCapacity) * 16;
    int64_t taken = 0;
    for (uint32_t k = 0; k < span->zoomCapacity && taken < pixels && uint64_t(k + 1) * N <= room; k++) {
        std::memcpy(d + size_t(k) * N, s + size_t(taken) * N, N);
        const int32_t step = span->zoomRunTable[k];
        taken += step > 0 ? step : 1;
    }
}

} // namespace gl_writers

void __glShrinkCopySpan_1(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    gl_writers::ShrinkCopy<1>(span, in, out);
}
void __glShrinkCopySpan_3(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    gl_writers::ShrinkCopy<3>(span, in, out);
}
void __glShrinkCopySpan_4(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    gl_writers::ShrinkCopy<4>(span, in, out);
}
