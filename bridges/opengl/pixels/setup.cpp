// The context's span request: made once with the context, reset at the start
// of every pixel rectangle request.
#include <cstring>

#include "context/context.h"
#include "pixels/pixel_state.h"
#include "pixels/span.h"

// The block must be stored in the context before the reset, because __glSpanRequest finds the
// request through it. On failure the context's pointer is left as it was.
bool __glAllocSpanRequest(__GlContext *gc)
{
    void *block = gc->os.allocate(gc, sizeof(__GlSpanScratch));
    if (!block) {
        __glSetError(GL_OUT_OF_MEMORY);
        return false;
    }
    // Clears the buffers too; the reset below clears just the info part.
    std::memset(block, 0, sizeof(__GlSpanScratch));
    gc->pixel.spanScratch = block;
    __glResetSpanRequest(__glSpanRequest(gc));
    return true;
}

// Frees the block alone. Larger buffers taken by __glFitSpanRequest hang off the request, so
// __glEndSpanRequest has to give them back first.
void __glFreeSpanRequest(__GlContext *gc)
{
    if (gc->pixel.spanScratch)
        gc->os.free(gc, gc->pixel.spanScratch);
    gc->pixel.spanScratch = nullptr;
}

// Does not test for a missing block, so it may be called only after __glAllocSpanRequest
// succeeded. The info must stay at the very start of the block, since the reset and the end of a
// request cast its address back to the whole.
__GlSpanInfo *__glSpanRequest(const __GlContext *gc)
{
    return &static_cast<__GlSpanScratch *>(gc->pixel.spanScratch)->info;
}

namespace
{

// The span and zoom buffers of the request's own block.
void UseOwnBuffers(__GlSpanInfo *span, __GlSpanScratch *scratch)
{
    span->spanA = scratch->bufferA;
    span->spanB = scratch->bufferB;
    span->spanC = scratch->bufferC;
    span->zoomRunTable = scratch->zoomTable;
    // The capacities change together with the pointers, because __glFitSpanRequest decides by them
    // whether a request needs larger buffers.
    span->spanCapacity = kGlSpanPixels;
    span->zoomCapacity = kGlZoomRunEntries;
}

} // namespace

// Wipes the buffer pointers as well, so they are set again last. A larger buffer still attached at
// this point would lose its only pointer; __glEndSpanRequest must have run before.
void __glResetSpanRequest(__GlSpanInfo *span)
{
    auto *scratch = reinterpret_cast<__GlSpanScratch *>(span);
    std::memset(span, 0, sizeof *span);
    span->zoomX = span->zoomY = 1.0f;
    span->clampAllowed = 1;
    span->applyTransfer = 1;
    span->srcRowsPerPass = 1;
    UseOwnBuffers(span, scratch);
}

void __glCopyUnpackState(__GlSpanInfo *span, const __GlContext *gc)
{
    const __GlPixelStoreState &st = __glClientStoreState(gc, false);
    span->srcSwapBytes = st.swapBytes != 0;
    span->srcLsbFirst = st.lsbFirst != 0;
    span->srcSkipPixels = st.skipPixels;
    span->srcSkipRows = st.skipRows;
    span->srcSkipImages = st.skipImages;
    // A row length of 0 means the request's own width, so width and height must be set before this
    // call. With width 64, a rowLength of 0 gives 64 and one of 100 gives 100.
    span->srcRowLength = st.rowLength >= 1 ? st.rowLength : span->width;
    span->srcImageHeight = st.imageHeight >= 1 ? st.imageHeight : span->height;
    span->srcAlignment = st.alignment;
}

namespace gl_span_setup
{

void SetSource(__GlSpanInfo *span, uint32_t format, uint32_t type, int32_t width, int32_t height, const void *data)
{
    span->srcFormat = format;
    span->srcType = type;
    span->width = width;
    span->height = height;
    span->depth = 0;
    span->srcData = data;
}

} // namespace gl_span_setup

// Describes tightly packed data and ignores the client's unpack state. It answers whether the
// layout could be computed.
bool __glSetPlainSource(__GlSpanInfo *span, uint32_t format, uint32_t type, int32_t width, int32_t height,
                        const void *data)
{
    gl_span_setup::SetSource(span, format, type, width, height, data);
    span->srcSwapBytes = 0;
    span->srcLsbFirst = 1;
    span->srcSkipPixels = span->srcSkipRows = span->srcSkipImages = 0;
    span->srcRowLength = width;
    span->srcImageHeight = height;
    const uint32_t e = __glTypeByteSize(type);
    // Aligning to the element size adds no row padding: three 2-byte elements take 6 bytes, where
    // an alignment of 4 would make 8. A type without a byte size falls back to 1.
    span->srcAlignment = e ? int32_t(e) : 1;
    const bool fits = __glComputeUnpackLayout(span);
    span->convolutionDims = 0;
    return fits;
}

// The order matters: the unpack state falls back on the width and height set first, and the layout
// is worked out from both.
bool __glSetClientSource(__GlSpanInfo *span, const __GlContext *gc, uint32_t format, uint32_t type, int32_t width,
                         int32_t height, const void *data)
{
    gl_span_setup::SetSource(span, format, type, width, height, data);
    __glCopyUnpackState(span, gc);
    return __glComputeUnpackLayout(span);
}

void __glSetFramebufferSource(__GlSpanInfo *span, const __GlContext *gc, uint32_t format, int32_t x, int32_t y,
                              int32_t width, int32_t height)
{
    const __GlDrawable *d = gc->readDrawable;
    span->srcX = x;
    // For a drawable stored top down, GL's bottom row is the last stored one: height 480 and y = 0
    // start at 479 and step by -1. The 64-bit height keeps the subtraction from overflowing.
    if (d && d->yInverted) {
        span->srcY = float(int64_t(d->height) - y - 1);
        span->srcYStep = -1;
    } else {
        span->srcY = float(y);
        span->srcYStep = 1;
    }
    // The framebuffer readers hand on floats whatever the buffer stores, hence the type and the
    // 4-byte element. There is no client memory behind this source, so srcData is null.
    span->srcType = 0x1406; // GL_FLOAT
    span->srcFormat = format;
    span->width = width;
    span->height = height;
    span->srcRowLength = width;
    span->srcImageHeight = height;
    span->srcAlignment = 1;
    span->srcSkipPixels = span->srcSkipRows = span->srcSkipImages = 0;
    span->srcSwapBytes = 0;
    span->srcData = nullptr;
    span->srcElementSize = 4;
    span->srcPlain = 0;
}

// Runs after the pipeline is built, which is when pixelsPerPass is known. Buffers that already
// suffice are kept; otherwise larger ones are borrowed until __glEndSpanRequest.
bool __glFitSpanRequest(__GlContext *gc, __GlSpanInfo *span)
{
    const uint64_t pass = span->pixelsPerPass > 0 ? uint64_t(span->pixelsPerPass) : 0;
    // One table entry more than the width, counted in 64 bits so that the largest width does not
    // overflow.
    const uint64_t runs = span->width > 0 ? uint64_t(span->width) + 1 : 0;
    const bool widerPass = pass > span->spanCapacity, longerRow = runs > span->zoomCapacity;
    if (!widerPass && !longerRow)
        return true;
    // Four floats a pixel; the three buffers and the table as one block each.
    const uint64_t bufferBytes = widerPass ? pass * 16 : 0, tableBytes = longerRow ? runs * 4 : 0;
    // The division by 3 leaves room for the three buffers in one 32-bit size: up to 44739242
    // pixels a pass fit.
    if (bufferBytes > 0x7FFFFFFF / 3 || tableBytes > 0x7FFFFFFF) {
        __glSetError(GL_OUT_OF_MEMORY);
        return false;
    }
    void *buffers = widerPass ? gc->os.allocate(gc, uint32_t(bufferBytes * 3)) : nullptr;
    void *table = longerRow ? gc->os.allocate(gc, uint32_t(tableBytes)) : nullptr;
    // All or nothing: if either allocation fails, the other is returned and the span still points
    // at its own buffers, so ending the request frees nothing.
    if ((widerPass && !buffers) || (longerRow && !table)) {
        if (buffers)
            gc->os.free(gc, buffers);
        if (table)
            gc->os.free(gc, table);
        __glSetError(GL_OUT_OF_MEMORY);
        return false;
    }
    if (widerPass) {
        // For 5000 pixels the block is 240000 bytes, with spanB 20000 floats in and spanC 40000.
        // Only spanA is the start of an allocation.
        auto *f = static_cast<float *>(buffers);
        span->spanA = f;
        span->spanB = f + pass * 4;
        span->spanC = f + pass * 8;
        span->spanCapacity = uint32_t(pass);
    }
    if (longerRow) {
        span->zoomRunTable = static_cast<int32_t *>(table);
        span->zoomCapacity = uint32_t(runs);
    }
    return true;
}

// Also called when the fit failed. A pointer that differs from the block's own marks a borrowed
// buffer, and freeing spanA returns spanB and spanC with it. Going back to the own buffers makes a
// second call free nothing.
void __glEndSpanRequest(__GlContext *gc, __GlSpanInfo *span)
{
    auto *scratch = reinterpret_cast<__GlSpanScratch *>(span);
    if (span->spanA != scratch->bufferA)
        gc->os.free(gc, span->spanA);
    if (span->zoomRunTable != scratch->zoomTable)
        gc->os.free(gc, span->zoomRunTable);
    UseOwnBuffers(span, scratch);
}

// The pack side of __glCopyUnpackState, with the same need for width and height to be set
// beforehand.
void __glCopyPackState(__GlSpanInfo *span, const __GlContext *gc)
{
    const __GlPixelStoreState &st = __glClientStoreState(gc, true);
    span->dstSwapBytes = st.swapBytes != 0;
    span->dstLsbFirst = st.lsbFirst != 0;
    span->dstSkipPixels = st.skipPixels;
    span->dstSkipRows = st.skipRows;
    span->dstSkipImages = st.skipImages;
    span->dstRowLength = st.rowLength >= 1 ? st.rowLength : span->width;
    span->dstImageHeight = st.imageHeight >= 1 ? st.imageHeight : span->height;
    span->dstAlignment = st.alignment;
}

namespace gl_span_setup
{

// Takes its row length and image height from the span, so the source, which sets them, comes
// first. The layout is computed last, from the fields above it.
void SetPlainDestination(__GlSpanInfo *span, uint32_t format, uint32_t type, void *data, int32_t skipPixels)
{
    span->dstFormat = format;
    span->dstType = type;
    span->dstData = data;
    span->dstSwapBytes = 0;
    span->dstLsbFirst = 1;
    span->dstSkipPixels = skipPixels;
    span->dstSkipRows = span->dstSkipImages = 0;
    span->dstRowLength = span->width;
    span->dstImageHeight = span->height;
    const uint32_t e = __glTypeByteSize(type);
    span->dstAlignment = e ? int32_t(e) : 1;
    __glComputePackLayout(span);
}

} // namespace gl_span_setup

void __glSetPlainDestination(__GlSpanInfo *span, uint32_t format, uint32_t type, void *data)
{
    gl_span_setup::SetPlainDestination(span, format, type, data, 0);
    span->convolutionDims = 0;
}

// Differs from __glSetPlainDestination in starting skipPixels into the row and in leaving
// convolutionDims as it stands.
void __glSetPlainDestinationAt(__GlSpanInfo *span, uint32_t format, uint32_t type, void *data, int32_t skipPixels)
{
    gl_span_setup::SetPlainDestination(span, format, type, data, skipPixels);
}

void __glSetClientDestination(__GlSpanInfo *span, const __GlContext *gc, uint32_t format, uint32_t type, void *data)
{
    span->dstFormat = format;
    span->dstType = type;
    span->dstData = data;
    __glCopyPackState(span, gc);
    __glComputePackLayout(span);
    // Client rows start at column 0 and are not zoomed, so values left from a framebuffer
    // destination must not carry over.
    span->rasterX = 0.0f;
    span->zoomX = 1.0f;
}
