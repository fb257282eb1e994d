// The span runners: the stage lists run over the span (switching to the
// masked list at the first stage that kills pixels), the front-and-back
// runner with its saved colours, and spans longer than the arrays run in
// pieces through the advance helper.
#include <cstring>

#include "software/convert.h"
#include "software/span.h"

namespace
{

// Runs stages [from, to) of the lists; false when the span died.
// masked tells (in and out) which list is in use.
bool SwRunStages(__GlContext *gc, int32_t from, int32_t to, bool &masked)
{
    __GlSwDevice *device = gc->swDevice;
    for (int32_t i = from; i < to; i++) {
        if (!masked) {
            const __GlSwSpanStage stage = device->spanStages[i];
            if (stage && stage(gc)) {
                if (device->span.done)
                    return false;
                masked = true;
            }
        } else {
            const __GlSwSpanStage stage = device->maskedSpanStages[i];
            if (stage && stage(gc))
                return false;
        }
    }
    return true;
}

void SwRunOne(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    device->span.done = 0;
    device->span.colorBuffer = device->drawBuffer;
    bool masked = false;
    SwRunStages(gc, 0, device->stageCount, masked);
}

void SwRunFrontAndBack(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlDrawable *drawable = gc->drawDrawable;
    __GlSwSpan &span = device->span;
    span.done = 0;
    bool masked = false;
    const int32_t first = device->firstBufferStage;
    if (!SwRunStages(gc, 0, first, masked))
        return;
    if (!drawable)
        return;
    if (!device->spanScratch && gc->os.allocateArray)
        device->spanScratch = static_cast<float *>(gc->os.allocateArray(gc, kGlSwMaxSpan * 4, sizeof(float)));
    const size_t bytes = size_t(span.length > 0 ? span.length : 0) * 4 * sizeof(float);
    if (device->spanScratch)
        std::memcpy(device->spanScratch, device->spanColors, bytes);
    __GlSwBuffer *front = drawable->kind == 1 ? drawable->swBuffers[kGlBufferFrontLeft]
                                              : drawable->swBuffers[kGlBufferFront];
    __GlSwBuffer *back = drawable->swBuffers[kGlBufferBackLeft];
    const __GlSwSpanStage *list = masked ? device->maskedSpanStages : device->spanStages;
    if (front) {
        span.colorBuffer = front;
        for (int32_t i = first; i < device->stageCount; i++)
            if (list[i])
                list[i](gc);
    }
    // Without the saved colours the back buffer is left alone rather than
    // given what the front store left in the array.
    if (back && (device->spanScratch || !front)) {
        if (device->spanScratch)
            std::memcpy(device->spanColors, device->spanScratch, bytes);
        span.colorBuffer = back;
        for (int32_t i = first; i < device->stageCount; i++)
            if (list[i])
                list[i](gc);
    }
}

// Runs a span of any length in pieces the arrays hold.
void SwRunPieces(__GlContext *gc, void (*run)(__GlContext *))
{
    __GlSwDevice *device = gc->swDevice;
    if (!device || !device->spanColors || !device->spanMask || device->span.length <= 0)
        return;
    if (device->span.length <= int32_t(kGlSwMaxSpan)) {
        run(gc);
        return;
    }
    const __GlSwSpan start = device->span;
    for (int32_t done = 0; done < start.length;) {
        const int32_t left = start.length - done;
        const int32_t piece = left < int32_t(kGlSwMaxSpan) ? left : int32_t(kGlSwMaxSpan);
        device->span = start;
        __glSwAdvanceSpan(gc, &device->span, done);
        device->span.length = piece;
        run(gc);
        done += piece;
    }
    device->span = start;
}

// The element of (x, y) in signed arithmetic: x may lie left of the
// buffer (those pixels are masked by the clip stage, never touched).
uint8_t *SwElementAt(const __GlSwBuffer *b, int32_t x, int32_t y)
{
    if (!b || !b->address)
        return nullptr;
    const int64_t index = (int64_t(b->yOrigin) + y) * int64_t(b->pitchElements) + int64_t(b->xOrigin) + x;
    return b->address + index * int64_t(b->bytesPerElement);
}

} // namespace

void __glSwAdvanceSpan(__GlContext *gc, __GlSwSpan *span, int32_t n)
{
    if (n <= 0)
        return;
    span->x = __glSwWrapAddSigned(span->x, n);
    // Whole groups from the exact 32-pixel step, the rest pixel by pixel.
    span->z = __glSwWrapAdd(span->z, uint32_t(n / 32) * uint32_t(span->dzdx32));
    span->z = __glSwWrapAdd(span->z, uint32_t(n % 32) * uint32_t(span->dzdx));
    for (int set = 0; set < 2; set++)
        for (int c = 0; c < 4; c++)
            span->color[set][c] += float(n) * span->dColor[set][c];
    for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
        float *v[5] = {&span->tex[u].s, &span->tex[u].t, &span->tex[u].r, &span->tex[u].q, &span->tex[u].rho2};
        for (int c = 0; c < 5; c++)
            *v[c] += float(n) * span->dTex[u][c];
    }
    const __GlSwBuffer *depth = gc && gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferDepth] : nullptr;
    const __GlSwBuffer *stencil = gc && gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferStencil] : nullptr;
    if (span->depthAddress && depth)
        span->depthAddress += ptrdiff_t(n) * depth->bytesPerElement;
    if (span->stencilAddress && stencil)
        span->stencilAddress += ptrdiff_t(n) * stencil->bytesPerElement;
}

void __glSwSpanAddresses(__GlContext *gc, __GlSwSpan *span)
{
    __GlDrawable *drawable = gc->drawDrawable;
    const __GlSwBuffer *depth = drawable ? drawable->swBuffers[kGlBufferDepth] : nullptr;
    const __GlSwBuffer *stencil = drawable ? drawable->swBuffers[kGlBufferStencil] : nullptr;
    span->depthAddress = SwElementAt(depth, span->x, span->y);
    span->stencilAddress = SwElementAt(stencil, span->x, span->y);
    if (span->stencilAddress)
        span->stencilAddress += stencil->stencilBitOffset / 8;
}

void __glSwProcessSpan(__GlContext *gc)
{
    SwRunPieces(gc, SwRunOne);
}

void __glSwProcessSpanFrontAndBack(__GlContext *gc)
{
    SwRunPieces(gc, SwRunFrontAndBack);
}

void __glSwProcessSpanNothing(__GlContext *) {}
