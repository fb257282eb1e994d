// The current normal and colour outside glBegin/glEnd. A value the vertex
// processing reads waits as pending (an open batch's vertices without their
// own still take the old one when it is drawn); it becomes current when the
// batch ends or the next glBegin begins a new batch. A value not read
// becomes current at once. Either way the pending copy holds the newest.
#include "immediate/members.h"
#include "wgl/wgl.h"

void __glImmSetCurrentNormal(__GlContext *gc, const float *xyz)
{
    __glFlushListBatch(gc);
    __GlVertexBatch *b = &gc->batch;
    const float n[4] = {xyz[0], xyz[1], xyz[2], 1.0f};
    std::memcpy(b->pendingNormal, n, sizeof n);
    if (!(b->inputMask & (1u << 2))) {
        std::memcpy(b->current[2], n, sizeof n);
        gc->pendingFlags &= uint16_t(~kGlPendingNormal);
        return;
    }
    gc->pendingFlags |= kGlPendingNormal;
    // The fused and first-use entries are armed only while calls are
    // recorded.
    if (gc->callRecording)
        WGL_NOT_BUILT("__glArmFirstUseEntries");
}

void __glImmSetCurrentColour(__GlContext *gc, const float *rgba)
{
    __glFlushListBatch(gc);
    std::memcpy(gc->pendingColor, rgba, 4 * sizeof(float));
    if (!(gc->batch.inputMask & (1u << 3))) {
        __glImmSetCurrentColor(gc, rgba);
        gc->pendingFlags &= uint16_t(~kGlPendingColor);
    } else {
        gc->pendingFlags |= kGlPendingColor;
    }
    if (!(gc->pendingFlags & kGlPendingColor))
        __glImmColorMaterialFromCurrent(gc);
}
