// The software device's DrawPixels, ReadPixels and CopyPixels operations and its
// pixel-fragment procedure: the software state brought up to date, the draw
// drawable's mutex held around the work, the draw-side buffers locked for a
// draw (colour, then depth and stencil as the fragment tests need them),
// and every rectangle through the pixel pipeline.
#include "context/gl_enums.h"
#include "pixels/pixel_io.h"
#include "software/device.h"
#include "software/procs.h"
#include "software/span.h"

namespace gl_sw_pixel_ops
{

bool StateChanged(const __GlContext *gc)
{
    const __GlDirtyBlock &d = gc->swDirty;
    if (d.unitMask)
        return true;
    for (uint32_t w : d.word)
        if (w)
            return true;
    return false;
}

void Validate(__GlContext *gc)
{
    if (StateChanged(gc))
        __glSwValidate(gc);
}

void LockDrawSide(__GlContext *gc, uint8_t locks, bool lock)
{
    auto op = lock ? __glSwLockBuffer : __glSwUnlockBuffer;
    op(gc, gl::GL_COLOR, false);
    if (locks & kGlSwLockDepth)
        op(gc, gl::GL_DEPTH_COMPONENT, false);
    if (locks & kGlSwLockStencil)
        op(gc, gl::GL_STENCIL_INDEX, false);
}

// The draw side a pixel rectangle of this format writes: the colour buffer
// always (depth pixels are fragments), the depth and stencil buffers when
// the fragment tests read them or the format stores into them.
uint8_t DrawLocks(const __GlContext *gc, uint32_t format)
{
    uint8_t locks = gc->swDevice->lockMask;
    if (format == gl::GL_DEPTH_COMPONENT || format == gl::GL_DEPTH_STENCIL)
        locks |= __glSwHasDepth(gc) ? kGlSwLockDepth : 0;
    if (format == gl::GL_STENCIL_INDEX || format == gl::GL_DEPTH_STENCIL)
        locks |= __glSwHasStencil(gc) ? kGlSwLockStencil : 0;
    return locks;
}

} // namespace gl_sw_pixel_ops

void __glSwDrawPixelsCore(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type,
                          const void *pixels)
{
    using namespace gl_sw_pixel_ops;
    const uint8_t locks = DrawLocks(gc, format);
    LockDrawSide(gc, locks, true);
    __glSwDrawPixelsRect(gc, width, height, format, type, pixels);
    LockDrawSide(gc, locks, false);
}

namespace gl_sw_pixel_ops
{

// One pixel operation of the device: the state validated, then the operation
// under the draw drawable's mutex; feedback and selection write no pixels,
// feedback writes the operation's token instead.
template <typename Op>
uintptr_t RunPixelOp(__GlContext *gc, uintptr_t args, bool writesPixels, Op op, void (*token)(__GlContext *) = nullptr)
{
    const auto *a = reinterpret_cast<const __GlPixelOpArgs *>(args);
    __GlDrawable *drawable = gc->drawDrawable;
    if (!gc->swDevice || !a || !drawable)
        return 1;
    Validate(gc);
    if (writesPixels && gc->renderMode != gl::GL_RENDER) {
        if (gc->renderMode == gl::GL_FEEDBACK && token)
            token(gc);
        return 1;
    }
    gc->os.waitMutex(drawable->mutex);
    op(*a);
    gc->os.releaseMutex(drawable->mutex);
    return 1;
}

} // namespace gl_sw_pixel_ops

void __glSwValidateWhenChanged(__GlContext *gc)
{
    gl_sw_pixel_ops::Validate(gc);
}

uintptr_t __glSwDrawPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    return gl_sw_pixel_ops::RunPixelOp(gc, args, true, [gc](const __GlPixelOpArgs &a) {
        __glSwDrawPixelsCore(gc, a.width, a.height, a.format, a.type, a.source);
    }, __glSwFeedbackDrawPixels);
}

uintptr_t __glSwReadPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    return gl_sw_pixel_ops::RunPixelOp(gc, args, false, [gc](const __GlPixelOpArgs &a) {
        __glSwReadPixelsRect(gc, a.x, a.y, a.width, a.height, a.format, a.type, a.destination);
    });
}

uintptr_t __glSwCopyPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    return gl_sw_pixel_ops::RunPixelOp(gc, args, true, [gc](const __GlPixelOpArgs &a) {
        __glSwCopyPixelsRect(gc, a.x, a.y, a.width, a.height, a.format);
    }, __glSwFeedbackCopyPixels);
}

void __glSwStorePixelFragment(__GlContext *gc, __GlSwBuffer *buffer, __GlSwFragment *fragment)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwFragment f = *fragment;
    // Texturing of pixel fragments comes with the raster position's texture
    // coordinates; fog takes the raster position's distance.
    if ((device->enables & kGlSwFog) && device->fogProc)
        device->fogProc(gc, &f, gc->pixel.raster.fogDistance);
    device->processFragment(gc, buffer, &f);
}
