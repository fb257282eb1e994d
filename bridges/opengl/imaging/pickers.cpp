// The imaging stages' pickers and the imaging bits of the transfer summary.
#include "context/context.h"
#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_imaging_pickers
{

// The comparison is exact, so a scale of 1.0001 already counts as a change, and so does NaN, which
// is unequal to everything.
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

// An enabled table without entries counts as off, which keeps a lookup stage that would merely
// copy pixels out of the chain.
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
    // Cleared before the early return below, so a suspended state leaves no filter pointer or size
    // adjustment from an earlier update.
    s->conv1D = s->conv2D = nullptr;
    s->conv1DWidthAdjust = s->conv2DWidthAdjust = s->conv2DHeightAdjust = 0;
    uint32_t flags = 0;
    if (im.suspended) {
        s->imagingFlags = 0;
        return;
    }
    if (TableActive(e.colorTable, im.colorTables[0]))
        flags |= 0x40;
    // The filters in force: an empty one is none.
    auto usable = [](const __GlConvolutionFilter &f) { return f.width > 0 && f.height > 0 && f.taps; };
    // The 2D filter takes precedence over the separable one. If 2D is enabled but empty, the
    // separable filter is not tried in its place.
    const __GlConvolutionFilter *two =
        e.convolution2D ? &im.filters[1] : e.separable2D ? &im.filters[2] : nullptr;
    if (e.convolution1D && usable(im.filters[0])) {
        s->conv1D = &im.filters[0];
        // GL_REDUCE yields only pixels the filter fully covers: a width of 3 gives an adjustment
        // of -2, so a row of 16 becomes 14.
        if (im.filters[0].borderMode == gl::GL_REDUCE)
            s->conv1DWidthAdjust = 1 - im.filters[0].width;
        flags |= 0x80;
    }
    // A 1D and a 2D filter can be in force together. Both share bit 0x80, so the pointers tell
    // which ones apply.
    if (two && usable(*two)) {
        s->conv2D = two;
        if (two->borderMode == gl::GL_REDUCE) {
            s->conv2DWidthAdjust = 1 - two->width;
            s->conv2DHeightAdjust = 1 - two->height;
        }
        flags |= 0x80;
    }
    if (Differs(t.postConvolutionScale, t.postConvolutionBias))
        flags |= 0x100;
    if (TableActive(e.postConvolutionColorTable, im.colorTables[1]))
        flags |= 0x200;
    // The test relies on the recorded kind and does not compare the elements.
    const __GlMatrixEntry *top = gc->transform.color.top;
    if (top && top->matrix.kind != MATRIX_IDENTITY)
        flags |= 0x400;
    if (Differs(t.postColorMatrixScale, t.postColorMatrixBias))
        flags |= 0x800;
    if (TableActive(e.postColorMatrixColorTable, im.colorTables[2]))
        flags |= 0x1000;
    if (e.histogram && im.histogram[0].width > 0 && im.histogram[0].counts)
        flags |= 0x2000;
    // The minmax values lie inside the record itself, so there is no storage to check as there is
    // for the histogram.
    if (e.minmax)
        flags |= 0x4000;
    s->imagingFlags = flags;
}

// Stages are appended in the order pixels pass them: matrix, scale and bias, then the table. When
// both matrix and scale and bias are needed, one combined stage saves a pass over the span.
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

// Returns true when a sink swallows the pixels, so nothing is left for stages after it.
bool __glPickHistogramStage(__GlPixelRequest *, __GlSpanInfo *span, __GlContext *gc)
{
    const uint32_t flags = __glTransferSummary(gc)->imagingFlags;
    const __GlImagingState &im = gc->pixel.imaging;
    if (flags & 0x2000) {
        const __GlHistogram &h = im.histogram[0];
        if (__GlImagingStage stage = __glHistogramStageFor(h.countFormat, h.sink))
            __glAppendSpanStage(span, stage);
        // A histogram sink writes no output, so minmax would have no pixels to read and is not
        // appended, even when enabled.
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
