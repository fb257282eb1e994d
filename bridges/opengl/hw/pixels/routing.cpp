// Which procedure table a pixel operation runs on, and the close of every
// pixel operation: read-back images freed, the hardware table and its
// default slots back in force, the front-buffer marks and the forced sync.
#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/draw/draw.h"
#include "hw/drawables.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/pixels/pixels.h"
#include "vertex/buffer_objects.h"

namespace gl_hw_pixel_routing
{

// What the hardware leaves to the software path.
uintptr_t Decline(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

// The table's entry for the begin step: the kind travels in a word argument, and the 1 reports the
// work done where Decline reports 0.
uintptr_t Begin(__GlContext *gc, uintptr_t kind, uintptr_t, uintptr_t)
{
    __glHwBeginPixelOp(gc, uint32_t(kind));
    return 1;
}
uintptr_t End(__GlContext *gc, uintptr_t kind, uintptr_t, uintptr_t)
{
    __glHwEndPixelOp(gc, uint32_t(kind));
    return 1;
}

bool Bound(const __GlContext *gc, uint32_t binding)
{
    // Name 0 is GL's "no buffer", so any other name means the pixel pointer is an offset into a
    // buffer object.
    return gc->buffers.boundNames[binding] != 0;
}

} // namespace gl_hw_pixel_routing

// Picks the table for one operation and may rewrite slots of the hardware table, so each call
// needs its __glHwEndPixelOp to put the defaults back.
void __glHwBeginPixelOp(__GlContext *gc, uint32_t kind)
{
    using namespace gl_hw_pixel_routing;
    __GlHwProc *s = gc->hwProcs.slot;
    switch (kind) {
    case kGlPixelOpDraw:
        if (Bound(gc, kGlBindPixelUnpack)) {
            gc->procsInForce = &gc->hwProcs;
            s[kGlHwDrawPixels] = __glHwDrawPixelsPbo;
        } else {
            gc->procsInForce = &gc->swProcs;
        }
        break;
    case kGlPixelOpRead:
        gc->procsInForce = &gc->hwProcs;
        // Reads stay on the hardware table either way; the pack binding only selects between
        // buffer and client memory.
        s[kGlHwReadPixels] = Bound(gc, kGlBindPixelPack) ? __glHwReadPixelsPbo : __glHwReadPixelsReadback;
        break;
    case kGlPixelOpCopy: gc->procsInForce = &gc->swProcs; break;
    // In feedback and selection modes a bitmap yields no fragments, so only GL_RENDER takes the
    // hardware table.
    case kGlPixelOpBitmap: gc->procsInForce = gc->renderMode == gl::GL_RENDER ? &gc->hwProcs : &gc->swProcs; break;
    default: break;
    }
}

void __glHwEndPixelOp(__GlContext *gc, uint32_t kind)
{
    using namespace gl_hw_pixel_routing;
    for (__GlReadbackImage &image : gc->pixel.readback) {
        if (image.image && gc->os.free)
            gc->os.free(gc, image.image);
        // Clearing the record keeps a second end from freeing the same image again.
        image = {};
    }
    // Only the software table is replaced; any other table in force stays.
    if (gc->procsInForce == &gc->swProcs)
        gc->procsInForce = &gc->hwProcs;
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwReadPixels] = __glHwReadPixelsReadback;
    s[kGlHwDrawPixels] = Decline;
    __GlHwContext *hw = __glHwContextOf(gc);
    // The tables are already restored here, so without a hardware context only the front-buffer
    // work is skipped.
    if (!hw)
        return;
    const bool front = __glHwDrawsToFront(gc);
    if (front)
        hw->draw.frontDirty = 1;
    (void)kind;
    // The flush comes before the marks are cleared, since they record front-buffer drawing not yet
    // submitted.
    if (glDriverOptions.forceSyncToFrontPerDraw && front) {
        __glHwFlushAll(&hw->device);
        hw->draw.frontDirty = 0;
        if (__GlHwDrawable *d = gc->drawDrawable ? __glHwDrawableOf(gc->drawDrawable) : nullptr)
            d->frontWritten = 0;
    }
}

// The draw and read defaults must match those __glHwEndPixelOp restores, or the table would change
// after the first pixel operation.
void __glHwInstallPixelProcs(__GlContext *gc)
{
    using namespace gl_hw_pixel_routing;
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwDrawPixels] = Decline;
    s[kGlHwReadPixels] = __glHwReadPixelsReadback;
    s[kGlHwCopyPixels] = Decline;
    s[kGlHwBitmap] = __glHwBitmap;
    s[kGlHwBeginPixelOp] = Begin;
    s[kGlHwEndPixelOp] = End;
    s[kGlHwAccum] = __glHwAccum;
}
