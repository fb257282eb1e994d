// The close of a draw (slots 22 and 23), the flush (slots 127 and 128), the
// batch-buffer releases (31, 32 and 189), the capability probe (136), and the
// installation of the draw path's slots.
#include "cm/cm.h"
#include "context/context.h"
#include "context/draw_validate.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "device/device.h"
#include "hw/buffer_resources.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"
#include "wgl/wgl.h"

using namespace gl;

namespace
{

uintptr_t HwAnswersOne(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}

// Submits the command buffers. (This build has no chip-simulator entry, so
// there is no drain of every GPU after it.)
void Submit(__GlHwContext *hw)
{
    __glHwFlushAll(&hw->device);
}

// The window system's update of the front buffer from what was drawn.
void SyncFront(__GlContext *, __GlHwContext *hw)
{
    WGL_NOT_BUILT("__wglSyncFrontBuffer");
    hw->draw.frontDirty = 0;
}

// Steps common to both closes: the front-buffer marks and the forced sync.
void CloseFront(__GlContext *gc, __GlHwContext *hw)
{
    // The dirty mark is set before the forced sync, which clears it again; a flush right after
    // then finds nothing left to do.
    __GlHwDrawState &d = hw->draw;
    if (__glHwDrawsToFront(gc))
        d.frontDirty = 1;
    d.presentMark = 1;
    if (glDriverOptions.forceSyncToFrontPerDraw && __glHwDrawsToFront(gc)) {
        Submit(hw);
        SyncFront(gc, hw);
    }
    d.draws++;
}

// Takes the pointer by reference so that the caller's own field ends up null, which makes a second
// release of the same field do nothing. The storage goes before the record, because destroy still
// needs the record.
void FreeRecord(__GlContext *gc, __GlHwBuffer *&record)
{
    if (!record)
        return;
    if (record->resource)
        __glHwBufferStorage.destroy(gc, record);
    if (gc->os.free)
        gc->os.free(gc, record);
    record = nullptr;
}

} // namespace

bool __glHwDrawsToFront(const __GlContext *gc)
{
    // Only the first draw buffer is looked at. A single-buffered context counts as drawing to the
    // front whatever that buffer is.
    const uint32_t b = gc->fragment.drawBuffers[0];
    return b == GL_FRONT || b == GL_FRONT_LEFT || b == GL_FRONT_RIGHT || b == GL_FRONT_AND_BACK ||
           b == GL_LEFT || b == GL_RIGHT || (gc->status & kGlStatusSingleBuffered);
}

uintptr_t __glHwEndDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwDrawState &d = hw->draw;
    // Comes first so that a span slot 5 never closed is committed before any later step adds
    // commands or submits. It returns at once when no span is open.
    __glHwCloseDrawSpan(hw);
    // With transform feedback active, a draw takes this branch even if the hardware did not
    // rasterize it.
    if (d.hardwareDraw || __glHwTransformFeedbackActive(hw)) {
        // In feedback and select modes the discard state is taken again from the GL enable, and
        // the raster bit marks it for the next draw.
        if (gc->renderMode == gl::GL_FEEDBACK || gc->renderMode == gl::GL_SELECT) {
            d.rasterDirty |= 0x10;
            hw->state.rasterizerDiscard = gc->enables.rasterizerDiscard;
        }
        __glHwSaveStreamOutCounters(gc, hw);
        __glHwRasterizerDiscardOff(hw);
        cilApplyPerDrawOptions(&hw->device.cil);
        const __GlHwState &s = hw->state;
        if (s.kinds[kGlHwStageVertex] == 0 && s.kinds[kGlHwStagePixel] == 0 && s.kinds[kGlHwStageGeometry] == 0)
            __glSetDrawPathIndex(gc, 1);
    } else {
        // Back from the software route.
        __glHwRestoreStreamOut(hw, gc);
        // The software route put its own table in force; without this, the next draw would still
        // go through the software procedures.
        gc->procsInForce = &gc->hwProcs;
    }
    CloseFront(gc, hw);
    return 0;
}

// Unlike __glHwEndDraw, this saves no stream-out counters and has no way back from the software
// route.
uintptr_t __glHwEndCachedDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __glHwCloseDrawSpan(hw);
    __glHwRasterizerDiscardOff(hw);
    cilApplyPerDrawOptions(&hw->device.cil);
    CloseFront(gc, hw);
    return 0;
}

uintptr_t __glHwFlush(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    if (__glHwDrawsToFront(gc)) {
        // Nothing drawn since the last sync: nothing to do.
        if (hw->draw.frontDirty) {
            // The drawing has to be submitted before the front buffer is updated from it.
            // SyncFront clears the mark, so a second flush with no draw in between submits
            // nothing.
            Submit(hw);
            SyncFront(gc, hw);
        }
        return 1;
    }
    Submit(hw);
    return 1;
}

uintptr_t __glHwFreeBatchBuffer(__GlContext *gc, uintptr_t record, uintptr_t, uintptr_t)
{
    auto *r = reinterpret_cast<__GlHwBuffer *>(record);
    // Only the local copy becomes null here; the caller's handle keeps its old value and must not
    // be used again.
    FreeRecord(gc, r);
    return 0;
}

uintptr_t __glHwFreeBatchMemory(__GlContext *gc, uintptr_t block, uintptr_t, uintptr_t)
{
    if (block && gc->os.free)
        gc->os.free(gc, reinterpret_cast<void *>(block));
    return 0;
}

uintptr_t __glHwReleaseBatchBuffers(__GlContext *gc, uintptr_t batch, uintptr_t kind, uintptr_t)
{
    // A null batch and an unknown kind both release nothing and still answer 1.
    if (!batch)
        return 1;
    if (kind == 1) {
        auto *list = reinterpret_cast<__GlListBatch *>(batch);
        auto *vertex = const_cast<__GlHwBuffer *>(static_cast<const __GlHwBuffer *>(list->vertexSlot));
        auto *index = const_cast<__GlHwBuffer *>(static_cast<const __GlHwBuffer *>(list->indexSlot));
        // FreeRecord clears only the two local pointers in this branch, so the batch's slots are
        // cleared by hand below; otherwise they would keep pointing at freed records.
        FreeRecord(gc, vertex);
        FreeRecord(gc, index);
        list->vertexSlot = list->indexSlot = nullptr;
    } else if (kind == 0) {
        auto *cached = reinterpret_cast<__GlHwCacheBatchBuffers *>(batch);
        // Here the batch's own fields are passed by reference, so FreeRecord leaves them null
        // itself.
        FreeRecord(gc, cached->vertex);
        FreeRecord(gc, cached->index);
    }
    return 1;
}

void __glHwInstallDrawProcs(__GlContext *gc)
{
    // The slots go into the context's hardware table, the one __glHwEndDraw puts back in force
    // after a software draw.
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwDraw] = __glHwValidateForDraw;
    s[kGlHwValidateForDraw] = __glHwValidateForCachedDraw;
    s[kGlHwDrawDone] = __glHwEndDraw;
    s[kGlHwDrawDoneList] = __glHwEndCachedDraw;
    s[31] = __glHwFreeBatchBuffer;
    s[32] = __glHwFreeBatchMemory;
    s[kGlHwFlush] = s[kGlHwFinish] = __glHwFlush;
    s[136] = HwAnswersOne;
    s[189] = __glHwReleaseBatchBuffers;
}
