// The imaging stages' pickers and the imaging bits of the transfer summary.
#include "context/context.h"
#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_imaging_pickers
{

bool Differs(const float scale[4], const float bias[4])
{
    for (int c = 0; c < 4; c++)
        if (scale[c] != 1.0f)
            return true;
    for (int c = 0; c < 4; c++)
        if (bias[c] != 0.0f)
            return true;
    return false;
}

bool TableActive(uint8_t enabled, const __GlColorTable &t)
{
    return enabled && t.width > 0 && t.entries;
}

} // namespace gl_imaging_pickers

void __glUpdateImagingFlags(__GlContext *gc, __GlPixelTransferSummary *s)
{
    using namespace gl_imaging_pickers;
    const __GlImagingState &im = gc->pixel.imaging;
    const __GlEnableState &e = gc->enables;
    const __GlPixelTransferState &t = gc->pixel.transfer;
    s->conv1D = s->conv2D = nullptr;
    s->conv1DWidthAdjust = s->conv2DWidthAdjust = s->conv2DHeightAdjust = 0;
    uint32_t flags = 0;
    if (im.suspended) {
        s->imagingFlags = 0;
        return;
    }
    if (TableActive(e.colorTable, im.colorTables[0]))
        flags |= 0x40;
    if (Differs(t.postConvolutionScale, t.postConvolutionBias))
        flags |= 0x100;
    if (TableActive(e.postConvolutionColorTable, im.colorTables[1]))
        flags |= 0x200;
    const __GlMatrixEntry *top = gc->transform.color.top;
    if (top && top->matrix.kind != MATRIX_IDENTITY)
        flags |= 0x400;
    if (Differs(t.postColorMatrixScale, t.postColorMatrixBias))
        flags |= 0x800;
    if (TableActive(e.postColorMatrixColorTable, im.colorTables[2]))
        flags |= 0x1000;
    if (e.histogram && im.histogram[0].width > 0 && im.histogram[0].counts)
        flags |= 0x2000;
    if (e.minmax)
        flags |= 0x4000;
    s->imagingFlags = flags;
}

void __glPickConvolutionStage(__GlPixelRequest *, __GlSpanInfo *span, __GlContext *gc)
{
    const int32_t dims = span->convolutionDims;
    if (dims < 1 || dims > 3)
        return;
    // No filter reaches the pipeline yet: only the post-convolution table
    // applies (its scale and bias follow an actual convolution only).
    span->convFilter = nullptr;
    if (__glTransferSummary(gc)->imagingFlags & 0x200)
        __glAppendSpanStage(span, __glPostConvColorTableStage);
}

void __glPickColorMatrixStage(__GlPixelRequest *, __GlSpanInfo *span, __GlContext *gc)
{
    const uint32_t flags = __glTransferSummary(gc)->imagingFlags;
    const bool matrix = flags & 0x400, scaleBias = flags & 0x800;
    if (matrix && scaleBias)
        __glAppendSpanStage(span, __glColorMatrixScaleBiasStage);
    else if (matrix)
        __glAppendSpanStage(span, __glColorMatrixStage);
    else if (scaleBias)
        __glAppendSpanStage(span, __glPostMatrixScaleBiasStage);
    if (flags & 0x1000)
        __glAppendSpanStage(span, __glPostMatrixColorTableStage);
}

bool __glPickHistogramStage(__GlPixelRequest *, __GlSpanInfo *span, __GlContext *gc)
{
    const uint32_t flags = __glTransferSummary(gc)->imagingFlags;
    const __GlImagingState &im = gc->pixel.imaging;
    if (flags & 0x2000) {
        const __GlHistogram &h = im.histogram[0];
        if (__GlImagingStage stage = __glHistogramStageFor(h.countFormat, h.sink))
            __glAppendSpanStage(span, stage);
        if (h.sink)
            return true;
    }
    if (flags & 0x4000) {
        const __GlMinmax &m = im.minmax;
        if (__GlImagingStage stage = __glMinmaxStageFor(m.valueFormat, m.sink))
            __glAppendSpanStage(span, stage);
        return m.sink != 0;
    }
    return false;
}
