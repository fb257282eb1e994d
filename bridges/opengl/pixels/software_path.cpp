// The software pixel path: the DrawPixels and ReadPixels request set-ups, the
// clip of a zoomed destination rectangle against the context's clip box, and
// the two drivers that run the span runners over the software buffers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "pixels/pixel_io.h"
#include "software/device.h"

namespace gl_software_path
{

bool WindowDrawn(const __GlContext *gc)
{
    const __GlFramebuffer *draw = gc->framebuffer.drawFramebuffer;
    return !draw || draw->name == 0;
}
bool WindowRead(const __GlContext *gc)
{
    const __GlFramebuffer *read = gc->framebuffer.readFramebuffer;
    return !read || read->name == 0;
}

// Raster position, zooms and their signs of a draw into the framebuffer.
void SetupZooms(__GlContext *gc, __GlSpanInfo *span)
{
    const __GlPixelRaster &raster = gc->pixel.raster;
    span->rasterX = raster.window[0];
    span->rasterY = raster.window[1];
    // trunc(z * depthMax), the low 32 bits of a value that fits 64 bits.
    long double z = (long double)raster.window[2] * (long double)__glSwDepthMax(gc);
    z = std::isfinite(double(z)) && z > 0 ? (z < 9.2e18L ? z : 9.2e18L) : 0;
    span->rasterZ = int32_t(uint32_t(uint64_t(int64_t(z))));
    const float zx = gc->pixel.transfer.zoomX;
    if (zx > 0.0f) {
        span->xZoom = zx > 1.0f ? zx : 1.0f;
        span->xStepSign = 1;
    } else {
        span->xZoom = zx < -1.0f ? zx : -1.0f;
        span->xStepSign = -1;
    }
    span->zoomX = zx;
    float zy = gc->pixel.transfer.zoomY;
    if (WindowDrawn(gc) && gc->drawDrawable && gc->drawDrawable->yInverted)
        zy = -zy;
    span->yStepSign = zy > 0.0f ? 1 : -1;
    span->zoomY = zy;
    span->rowsFlipped = WindowDrawn(gc) && gc->drawDrawable && gc->drawDrawable->yInverted ? 1 : 0;
}

} // namespace gl_software_path

void __glSetupDrawPixelsSpan(__GlContext *gc, __GlSpanInfo *span, uint32_t format, int32_t width, int32_t height,
                             uint32_t type, const void *pixels)
{
    gl_software_path::SetupZooms(gc, span);
    span->width = width;
    span->height = height;
    span->srcFormat = format;
    span->dstFormat = format == gl::GL_COLOR_INDEX ? gl::GL_RGBA : format;
    span->srcData = pixels;
    span->srcType = type;
    __glCopyUnpackState(span, gc);
    span->dstSwapBytes = 0;
    span->dstData = nullptr;
    span->dstType = gl::GL_FLOAT;
    span->dstElementSize = 4;
    span->convolutionDims = 2;
}

void __glSetupReadPixelsSpan(__GlContext *gc, __GlSpanInfo *span, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint32_t format, uint32_t type, void *pixels)
{
    const __GlDrawable *read = gc->readDrawable;
    const bool inverted = gl_software_path::WindowRead(gc) && read && read->yInverted;
    span->srcX = x;
    if (inverted) {
        span->srcYStep = -1;
        span->srcY = float(int64_t(read->height) - y - 1);
    } else {
        span->srcYStep = 1;
        span->srcY = float(y);
    }
    span->width = width;
    span->height = height;
    span->dstType = type;
    span->dstFormat = format;
    span->dstData = pixels;
    span->zoomX = 1.0f;
    span->rasterX = 0.0f;
    __glCopyPackState(span, gc);
    if (!span->srcStaging) {
        span->srcSwapBytes = 0;
        span->srcData = nullptr;
        span->srcPlain = 0;
        span->srcType = gl::GL_FLOAT;
        span->srcElementSize = 4;
        span->srcFormat = format;
    } else {
        span->srcX = 0;
        span->srcY = inverted ? float(height - 1) : 0.0f;
        span->srcData = span->srcStaging;
        span->srcType = span->srcStagingType;
        span->srcFormat = span->srcStagingFormat;
        span->srcSkipPixels = span->srcSkipRows = span->srcSkipImages = span->srcLsbFirst = 0;
        span->srcAlignment = span->srcStagingAlignment;
        span->srcRowLength = width;
        span->srcImageHeight = height;
    }
    span->convolutionDims = 2;
}

namespace gl_software_path
{

// The window pixels a zoomed source pixel yields are those whose centres lie
// in its half-open extent (lower edge included): the first column at or above
// edge e is ceil(e - centre), held well inside the 64-bit range so that the
// clip's one-pixel steps cannot overflow.
int64_t FirstCentreAtOrAbove(double e, double centre)
{
    const double c = std::ceil(e - centre);
    constexpr double kFar = 4.5e15;
    return int64_t(c >= kFar ? kFar : c <= -kFar ? -kFar : c);
}

// The source pixel of the n whose extent holds the centre of window pixel c
// (the image covers c), along one axis from raster r with zoom z.
int64_t SourceCovering(int64_t c, double r, double z, double centre, int64_t n)
{
    const double p = double(c) + centre;
    double g = std::floor((p - r) / z);
    int64_t i = g < 0 ? 0 : g >= double(n) ? n - 1 : int64_t(g);
    // Extent of pixel i: [r + z*i, r + z*(i+1)) ordered low to high.
    auto below = [&](int64_t k) { // the centre lies below pixel k's extent
        const double a = r + z * double(k), b = r + z * double(k + 1);
        return p < std::min(a, b);
    };
    auto above = [&](int64_t k) { // the centre lies at or above its upper edge
        const double a = r + z * double(k), b = r + z * double(k + 1);
        return p >= std::max(a, b);
    };
    const int64_t toward = z > 0 ? 1 : -1;
    for (int guard = 0; guard < 4 && below(i) && i - toward >= 0 && i - toward < n; guard++)
        i -= toward;
    for (int guard = 0; guard < 4 && above(i) && i + toward >= 0 && i + toward < n; guard++)
        i += toward;
    return i;
}

// The clip of one axis: the window pixels [lo, hi) the clip box keeps, the
// image's n source pixels from raster r at zoom z. Answers false when no
// window pixel is covered; else the first output pixel (in the zoom's
// direction), how many, the source pixels skipped before and cut after, and
// the walked edge of the first kept source pixel, moved so that ceil(edge) - 1
// is the first output pixel at or past it in the walk's direction.
struct AxisClip {
    int64_t first, count, skip, cut;
    float edge;
};
bool ClipAxis(int64_t lo, int64_t hi, double r, double z, double centre, int64_t n, AxisClip *out)
{
    const double end = r + z * double(n);
    int64_t c0, c1; // first and last covered window pixel, in walk order
    if (z > 0) {
        c0 = std::max(lo, FirstCentreAtOrAbove(r, centre));
        c1 = std::min(hi, FirstCentreAtOrAbove(end, centre)) - 1;
        if (c1 < c0)
            return false;
    } else {
        c0 = std::min(hi, FirstCentreAtOrAbove(r, centre)) - 1;
        c1 = std::max(lo, FirstCentreAtOrAbove(end, centre));
        if (c1 > c0)
            return false;
    }
    const int64_t s0 = SourceCovering(c0, r, z, centre, n), s1 = SourceCovering(c1, r, z, centre, n);
    if (s1 < s0)
        return false;
    out->first = c0;
    out->count = (z > 0 ? c1 - c0 : c0 - c1) + 1;
    out->skip = s0;
    out->cut = n - 1 - s1;
    out->edge = float(r + z * double(s0) + (z > 0 ? 1.0 - centre : -centre));
    return true;
}

} // namespace gl_software_path

bool __glClipZoomedPixelRect(__GlContext *gc, __GlSpanInfo *span)
{
    using gl_software_path::AxisClip;
    using gl_software_path::ClipAxis;
    const float h = gc->swDevice ? __glSwPixelCentre(gc->swDevice) : 0.5f;
    const float zx = span->zoomX, zy = span->zoomY, rx = span->rasterX, ry = span->rasterY;
    // A zoom that is zero or not finite, or a raster position that is not,
    // covers nothing that can be bounded.
    if (zx == 0.0f || zy == 0.0f || !std::isfinite(zx) || !std::isfinite(zy) || !std::isfinite(rx) ||
        !std::isfinite(ry))
        return false;
    const int64_t W = span->width, H = span->height;
    if (W <= 0 || H <= 0)
        return false;
    const int32_t *box = gc->raster.clipBox;
    AxisClip x = {}, y = {};
    if (!ClipAxis(box[0], box[2], rx, zx, h, W, &x))
        return false;
    if (span->rowsFlipped) {
        // Rows stored top down: GL's lower row edges are the storage's upper
        // ones, so the rows are clipped mirrored (storage row p is -p - 1).
        if (!ClipAxis(-int64_t(box[3]), -int64_t(box[1]), -double(ry), -double(zy), h, H, &y))
            return false;
        y.first = -y.first - 1;
        y.edge = float(double(ry) + double(zy) * double(y.skip) + (zy > 0 ? 0.5 : -0.5));
    } else if (!ClipAxis(box[1], box[3], ry, zy, h, H, &y)) {
        return false;
    }
    if (x.count > INT32_MAX || y.count > INT32_MAX)
        return false;
    span->xStart = int32_t(x.first);
    span->xEnd = int32_t(zx > 0.0f ? x.first + x.count : x.first - x.count);
    span->outputWidth = int32_t(x.count);
    span->srcSkipPixels += int32_t(x.skip);
    span->rasterX = x.edge;
    span->outputY = int32_t(y.first);
    span->outputRows = int32_t(y.count);
    span->srcSkipRows += int32_t(y.skip);
    span->rasterY = y.edge;
    span->width = int32_t(W - x.skip - x.cut);
    span->height = int32_t(H - y.skip - y.cut);
    return true;
}

void __glSwDrawPixelsRect(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type,
                          const void *pixels)
{
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span)
        return;
    __glResetSpanRequest(span);
    __glSetupDrawPixelsSpan(gc, span, format, width, height, type, pixels);
    __glCopyUnpackState(span, gc);
    if (!__glClipZoomedPixelRect(gc, span))
        return;
    if (!__glComputeUnpackLayout(span))
        return;
    __glDrawPixelsSpans(gc, span, 1);
}

void __glSwReadPixelsRect(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                          uint32_t type, void *pixels)
{
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span)
        return;
    __glResetSpanRequest(span);
    __glSetupReadPixelsSpan(gc, span, x, y, width, height, format, type, pixels);
    if (!__glClipPixelRect(span, gc))
        return;
    __glComputePackLayout(span);
    __glSwLockBuffer(gc, format, true);
    __glReadPixelsSpans(gc, span, 1);
    __glSwUnlockBuffer(gc, format, true);
}

void __glSetupCopyPixelsSpan(__GlContext *gc, __GlSpanInfo *span, uint32_t format, int32_t x, int32_t y,
                             int32_t width, int32_t height)
{
    gl_software_path::SetupZooms(gc, span);
    const __GlDrawable *draw = gc->drawDrawable;
    span->srcX = x;
    if (gl_software_path::WindowDrawn(gc) && draw && draw->yInverted) {
        span->srcYStep = -1;
        span->srcY = float(int64_t(draw->height) - y - 1);
    } else {
        span->srcYStep = 1;
        span->srcY = float(y);
    }
    span->width = width;
    span->height = height;
    span->srcType = span->dstType = gl::GL_FLOAT;
    span->srcSwapBytes = 0;
    span->srcData = nullptr;
    span->srcPlain = 0;
    span->dstSwapBytes = 0;
    span->dstData = nullptr;
    span->rawValues = 0;
    span->srcFormat = span->dstFormat = format;
    span->srcElementSize = span->dstElementSize = 4;
    span->clampAllowed = 1;
    span->convolutionDims = 2;
}

bool __glClipCopyPixelRect(__GlContext *gc, __GlSpanInfo *span)
{
    span->dstSkipPixels = span->dstSkipRows = 0;
    if (!__glClipPixelRect(span, gc))
        return false;
    span->srcSkipPixels = span->srcSkipRows = 0;
    span->rasterX += float(span->dstSkipPixels) * span->zoomX;
    span->rasterY += float(span->dstSkipRows) * span->zoomY;
    if (!__glClipZoomedPixelRect(gc, span))
        return false;
    span->srcX += span->srcSkipPixels;
    span->srcY += float(span->srcYStep < 0 ? -span->srcSkipRows : span->srcSkipRows);
    // Overlap of the source rows and columns with the destination's, in the
    // buffer's own rows (conservative: a shared row or column edge counts).
    const int64_t sx0 = span->srcX, sx1 = sx0 + span->width;
    const int64_t sy = int64_t(std::trunc(span->srcY));
    const int64_t sy0 = span->srcYStep < 0 ? sy - span->height + 1 : sy, sy1 = sy0 + span->height;
    const int64_t dx0 = std::min<int64_t>(span->xStart, span->xEnd), dx1 = std::max<int64_t>(span->xStart, span->xEnd) + 1;
    const int64_t last = span->yStepSign < 0 ? int64_t(span->outputY) - span->outputRows + 1
                                             : int64_t(span->outputY) + span->outputRows - 1;
    const int64_t dy0 = std::min<int64_t>(span->outputY, last), dy1 = std::max<int64_t>(span->outputY, last) + 1;
    span->copyOverlaps = sx0 < dx1 && dx0 < sx1 && sy0 < dy1 && dy0 < sy1;
    return true;
}

namespace gl_software_path
{

// An overlapping copy reads every source row the runner will take into a
// held image first; the runner's reader then replays the held rows, so no
// destination row can be written before the source rows it covers are read.
struct HeldRows {
    const float *rows = nullptr;
    float firstY = 0.0f;
    int32_t step = 1, rowFloats = 0, count = 0;
};
thread_local HeldRows tHeld;

void ReplayHeldRow(__GlContext *, __GlSpanInfo *span, void *out)
{
    const HeldRows &h = tHeld;
    const int64_t i = int64_t(std::trunc((span->srcY - h.firstY) * float(h.step)));
    if (!h.rows || i < 0 || i >= h.count)
        return;
    std::memcpy(out, h.rows + size_t(i) * size_t(h.rowFloats), size_t(h.rowFloats) * sizeof(float));
}

uint32_t FloatsPerPixel(uint32_t format)
{
    switch (format) {
    case gl::GL_DEPTH_COMPONENT:
    case gl::GL_STENCIL_INDEX: return 1;
    case gl::GL_DEPTH_STENCIL: return 2;
    default: return 4;
    }
}

void RunCopy(__GlContext *gc, __GlSpanInfo *span)
{
    __GlPixelRequest request = {};
    request.srcKind = 1, request.dstKind = 1, request.op = 3;
    span->applyTransfer = !__glIsIntegerFormat(span->srcFormat);
    span->stageCount = 0;
    __glBuildPixelPipeline(&request, span, gc);
    if (!__glFitSpanRequest(gc, span)) {
        __glEndSpanRequest(gc, span);
        return;
    }
    float *held = nullptr;
    if (span->copyOverlaps && span->spanReader) {
        const uint64_t rowFloats = uint64_t(span->width) * FloatsPerPixel(span->srcFormat);
        const uint64_t bytes = rowFloats * uint64_t(span->height) * sizeof(float);
        held = bytes && bytes <= 0xFFFFFFFFu ? static_cast<float *>(gc->os.allocate(gc, uint32_t(bytes))) : nullptr;
        if (!held) {
            __glSetError(GL_OUT_OF_MEMORY);
            __glEndSpanRequest(gc, span);
            return;
        }
        // The rows in the runner's order, one source step apart.
        const int32_t step = gc->drawDrawable && WindowDrawn(gc) && gc->drawDrawable->yInverted ? -1 : 1;
        const float firstY = span->srcY;
        for (int32_t i = 0; i < span->height; i++) {
            span->srcY = firstY + float(i * step);
            span->spanReader(gc, span, held + size_t(i) * rowFloats);
        }
        span->srcY = firstY;
        tHeld = {held, firstY, step, int32_t(rowFloats), span->height};
        span->spanReader = ReplayHeldRow;
    }
    __glRunCopyPixelsSpans(gc, span);
    if (held) {
        tHeld = {};
        gc->os.free(gc, held);
    }
    __glEndSpanRequest(gc, span);
}

} // namespace gl_software_path

void __glSwCopyPixelsRect(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format)
{
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span)
        return;
    __glResetSpanRequest(span);
    __glSetupCopyPixelsSpan(gc, span, format, x, y, width, height);
    if (!__glClipCopyPixelRect(gc, span))
        return;
    const bool render = gc->renderMode == gl::GL_RENDER;
    const bool depth = __glSwHasDepth(gc), stencil = __glSwHasStencil(gc);
    if (render) {
        __glSwLockBuffer(gc, gl::GL_RGBA, false);
        if (depth)
            __glSwLockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
        if (stencil)
            __glSwLockBuffer(gc, gl::GL_STENCIL_INDEX, false);
    }
    __glSwLockBuffer(gc, format, true);
    gl_software_path::RunCopy(gc, span);
    if (render) {
        __glSwUnlockBuffer(gc, gl::GL_RGBA, false);
        if (depth)
            __glSwUnlockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
        if (stencil)
            __glSwUnlockBuffer(gc, gl::GL_STENCIL_INDEX, false);
    }
    __glSwUnlockBuffer(gc, format, true);
}
