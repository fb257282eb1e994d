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

// Truncation toward zero, saturated to the 64-bit range (NaN gives 0).
int64_t Chop(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 9.2e18f)
        return INT64_MAX;
    if (v <= -9.2e18f)
        return INT64_MIN;
    return int64_t(std::trunc(v));
}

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

bool __glClipZoomedPixelRect(__GlContext *gc, __GlSpanInfo *span)
{
    using gl_software_path::Chop;
    const float h = gc->swDevice ? __glSwPixelCentre(gc->swDevice) : 0.5f;
    const float zx = span->zoomX, zy = span->zoomY, rx = span->rasterX, ry = span->rasterY;
    // A zoom that is zero or not finite, or a raster position that is not,
    // covers nothing that can be bounded.
    if (zx == 0.0f || zy == 0.0f || !std::isfinite(zx) || !std::isfinite(zy) || !std::isfinite(rx) ||
        !std::isfinite(ry))
        return false;
    int64_t W = span->width, H = span->height;
    if (W <= 0 || H <= 0)
        return false;
    const int32_t *box = gc->raster.clipBox;
    float left = float(box[0]) + 0.5f, bottom = float(box[1]) + 0.5f;
    float right = float(box[2]) - h, top = float(box[3]) - h;
    const float endX = rx + float(W) * zx, endY = ry + float(H) * zy;
    if (!std::isfinite(endX) || !std::isfinite(endY))
        return false;

    if (zx > 0.0f) {
        if (rx > left)
            left = float(Chop(rx + h)) + 0.5f;
        const int64_t skip = Chop((left - rx) / zx);
        if (skip < 0 || skip >= W)
            return false;
        span->xStart = int32_t(Chop(left));
        W -= skip;
        span->srcSkipPixels += int32_t(skip);
        span->rasterX = rx + float(skip) * zx + h;
        if (right > endX)
            right = float(Chop(endX + h)) - h;
        const int64_t cut = std::max<int64_t>(0, Chop((endX - right) / zx));
        if (cut >= W)
            return false;
        W -= cut;
        span->xEnd = int32_t(Chop(right) + 1);
        span->outputWidth = int32_t(int64_t(span->xEnd) - Chop(left));
    } else {
        if (right > rx)
            right = float(Chop(rx + h)) - h;
        const int64_t skip = Chop((right - rx) / zx);
        if (skip < 0 || skip >= W)
            return false;
        span->xStart = int32_t(Chop(right));
        W -= skip;
        span->srcSkipPixels += int32_t(skip);
        span->rasterX = rx + float(skip) * zx + h - 1.0f;
        if (endX > left)
            left = float(Chop(endX + h)) + 0.5f;
        const int64_t cut = std::max<int64_t>(0, Chop((endX - left) / zx));
        if (cut >= W)
            return false;
        W -= cut;
        span->xEnd = int32_t(Chop(left) - 1);
        span->outputWidth = span->xStart - span->xEnd;
    }
    if (zy > 0.0f) {
        if (ry > bottom)
            bottom = float(Chop(ry + h)) + 0.5f;
        const int64_t skip = Chop((bottom - ry) / zy);
        if (skip < 0 || skip >= H)
            return false;
        span->outputY = int32_t(Chop(bottom));
        H -= skip;
        span->srcSkipRows += int32_t(skip);
        span->rasterY = ry + float(skip) * zy + h;
        if (top > endY)
            top = float(Chop(endY + h)) - h;
        const int64_t cut = std::max<int64_t>(0, Chop((endY - top) / zy));
        if (cut >= H)
            return false;
        H -= cut;
        span->outputRows = int32_t(Chop(top) - Chop(bottom) + 1);
    } else {
        if (top > ry)
            top = float(Chop(ry + h)) - h;
        const int64_t skip = Chop((top - ry) / zy);
        if (skip < 0 || skip >= H)
            return false;
        span->outputY = int32_t(Chop(top));
        H -= skip;
        span->srcSkipRows += int32_t(skip);
        span->rasterY = ry + float(skip) * zy + h - 1.0f;
        if (endY > bottom)
            bottom = float(Chop(endY + h)) + 0.5f;
        const int64_t cut = std::max<int64_t>(0, Chop((endY - bottom) / zy));
        if (cut >= H)
            return false;
        H -= cut;
        span->outputRows = int32_t(int64_t(span->outputY) - Chop(bottom) + 1);
    }
    if (span->outputWidth <= 0 || span->outputRows <= 0)
        return false;
    span->width = int32_t(W);
    span->height = int32_t(H);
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
