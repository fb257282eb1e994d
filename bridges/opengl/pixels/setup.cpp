// The context's span request: made once with the context, reset at the start
// of every pixel rectangle request.
#include <cstring>

#include "context/context.h"
#include "pixels/pixel_state.h"
#include "pixels/span.h"

bool __glAllocSpanRequest(__GlContext *gc)
{
    void *block = gc->os.allocate(gc, sizeof(__GlSpanScratch));
    if (!block) {
        __glSetError(GL_OUT_OF_MEMORY);
        return false;
    }
    std::memset(block, 0, sizeof(__GlSpanScratch));
    gc->pixel.spanScratch = block;
    __glResetSpanRequest(__glSpanRequest(gc));
    return true;
}

void __glFreeSpanRequest(__GlContext *gc)
{
    if (gc->pixel.spanScratch)
        gc->os.free(gc, gc->pixel.spanScratch);
    gc->pixel.spanScratch = nullptr;
}

__GlSpanInfo *__glSpanRequest(const __GlContext *gc)
{
    return &static_cast<__GlSpanScratch *>(gc->pixel.spanScratch)->info;
}

void __glResetSpanRequest(__GlSpanInfo *span)
{
    auto *scratch = reinterpret_cast<__GlSpanScratch *>(span);
    std::memset(span, 0, sizeof *span);
    span->zoomX = span->zoomY = 1.0f;
    span->clampAllowed = 1;
    span->applyTransfer = 1;
    span->srcRowsPerPass = 1;
    span->spanA = scratch->bufferA;
    span->spanB = scratch->bufferB;
    span->spanC = scratch->bufferC;
    span->zoomRunTable = scratch->zoomTable;
    span->spanCapacity = kGlSpanPixels;
    span->zoomCapacity = kGlZoomRunEntries;
}
