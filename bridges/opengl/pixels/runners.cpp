// The row runners of DrawPixels, ReadPixels and CopyPixels: the chain built
// once, then called pass by pass, each stage writing the span buffer it does
// not read; framebuffer destinations walk the rows in zoom order.
#include <cmath>

#include "context/context.h"
#include "framebuffers/objects.h"
#include "imaging/tables.h"
#include "pixels/span.h"
#include "wgl/wgl.h"

namespace gl_runners
{

// The output row a walked row edge reaches: the last one strictly before it,
// or, rows stored top down, the last one at or before it.
int64_t RowCell(float v, bool flipped)
{
    const float c = flipped ? std::floor(v) + 1.0f : std::ceil(v);
    return c >= 9.2e18f ? INT64_MAX : c <= -9.2e18f ? INT64_MIN : int64_t(c) - 1;
}

// Runs the stages on one pass from `in`; the last stage writes `last` when
// given, else the span buffer it does not read. Answers the final output.
const void *RunStages(__GlContext *gc, __GlSpanInfo *span, const void *in, void *last)
{
    const int32_t n = span->stageCount;
    for (int32_t i = 0; i < n; i++) {
        void *out = (i == n - 1 && last) ? last : (in == span->spanA ? static_cast<void *>(span->spanB) : span->spanA);
        span->stages[i](gc, span, in, out);
        in = out;
    }
    return in;
}

// CopyPixels rows run downward when the window framebuffer is drawn and the
// draw drawable is stored top down.
int32_t CopyStep(const __GlContext *gc)
{
    const __GlFramebuffer *draw = gc->framebuffer.drawFramebuffer;
    const bool window = !draw || draw->name == 0;
    return window && gc->drawDrawable && gc->drawDrawable->yInverted ? -1 : 1;
}

// Walks the rows of a framebuffer destination in zoom order: `skip` advances
// the source by one row, `process` runs the row.
template <typename Skip, typename Process> void ZoomedRows(__GlSpanInfo *span, Skip skip, Process process)
{
    float y = span->rasterY;
    int64_t prev = RowCell(y, span->rowsFlipped != 0);
    const int32_t height = span->height;
    for (int32_t i = 0; i < height; i++) {
        span->rasterY = y;
        y += span->zoomY;
        while (RowCell(y, span->rowsFlipped != 0) == prev && i != height - 1) {
            skip();
            span->rasterY = y;
            y += span->zoomY;
            i++;
        }
        process();
        prev = RowCell(y, span->rowsFlipped != 0);
        skip();
    }
}

// A request with a filter runs through the convolution's own run.
bool ConvolutionAsked(__GlContext *gc, __GlSpanInfo *span, int32_t op)
{
    if (!span->convFilter)
        return false;
    __glRunConvolutionSpans(gc, span, op);
    return true;
}

} // namespace gl_runners

void __glRunDrawPixelsSpans(__GlContext *gc, __GlSpanInfo *span)
{
    using namespace gl_runners;
    if (ConvolutionAsked(gc, span, 1))
        return;
    __glBuildZoomRunTable(span);
    ZoomedRows(
        span, [span] { span->srcRow += span->srcRowStride; },
        [gc, span] {
            const void *out = RunStages(gc, span, span->srcRow, nullptr);
            if (span->spanWriter)
                span->spanWriter(gc, span, out);
        });
}

void __glRunReadPixelsSpans(__GlContext *gc, __GlSpanInfo *span)
{
    using namespace gl_runners;
    if (ConvolutionAsked(gc, span, 2))
        return;
    // A block type on either side moves four rows a pass.
    const bool fourRows = span->srcRowsPerPass == 4 || span->dstRowsPerPass == 4;
    const int32_t passes = fourRows ? int32_t((int64_t(span->height) + 3) / 4) : span->height;
    for (int32_t p = 0; p < passes; p++) {
        if (span->stageCount == 0) {
            if (span->spanReader)
                span->spanReader(gc, span, span->dstRow);
        } else {
            if (span->spanReader)
                span->spanReader(gc, span, span->spanA);
            RunStages(gc, span, span->spanA, span->dstRow);
        }
        span->srcY += float(span->srcYStep);
        span->dstRow += span->dstRowStride;
    }
}

void __glRunCopyPixelsSpans(__GlContext *gc, __GlSpanInfo *span)
{
    using namespace gl_runners;
    if (ConvolutionAsked(gc, span, 3))
        return;
    const float step = float(CopyStep(gc));
    __glBuildZoomRunTable(span);
    ZoomedRows(
        span, [span, step] { span->srcY += step; },
        [gc, span] {
            if (span->spanReader)
                span->spanReader(gc, span, span->spanA);
            const void *out = RunStages(gc, span, span->spanA, nullptr);
            if (span->spanWriter)
                span->spanWriter(gc, span, out);
        });
}

namespace gl_runners
{

// Builds the chain for one request; false when its buffers cannot be made.
bool Build(__GlContext *gc, __GlSpanInfo *span, int32_t srcKind, int32_t dstKind, int32_t op)
{
    __GlPixelRequest request = {};
    request.srcKind = srcKind, request.dstKind = dstKind, request.op = op;
    span->applyTransfer = !__glIsIntegerFormat(span->srcFormat);
    span->stageCount = 0;
    __glBuildPixelPipeline(&request, span, gc);
    return __glFitSpanRequest(gc, span);
}

} // namespace gl_runners

void __glDrawPixelsSpans(__GlContext *gc, __GlSpanInfo *span, int32_t dstKind)
{
    if (gl_runners::Build(gc, span, 2, dstKind, 1))
        __glRunDrawPixelsSpans(gc, span);
    __glEndSpanRequest(gc, span);
}

void __glReadPixelsSpans(__GlContext *gc, __GlSpanInfo *span, int32_t srcKind)
{
    if (gl_runners::Build(gc, span, srcKind, 2, 2))
        __glRunReadPixelsSpans(gc, span);
    __glEndSpanRequest(gc, span);
}

void __glCopyPixelsSpans(__GlContext *gc, __GlSpanInfo *span)
{
    if (gl_runners::Build(gc, span, 1, 1, 3))
        __glRunCopyPixelsSpans(gc, span);
    __glEndSpanRequest(gc, span);
}
