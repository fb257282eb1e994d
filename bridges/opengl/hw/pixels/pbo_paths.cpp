// glDrawPixels from a bound unpack buffer and glReadPixels into a bound
// pack buffer on the hardware: the buffer found through the context's name
// table, the surface the operation draws to or reads, the buffer's view
// layout for the client pair, and the rectangle in surface pixels. The
// engine draws that move the pixels are not built yet: the entries then
// leave the operation to the software path, which works on the buffer's
// mapped bytes; a read takes the read-back into system memory instead,
// packed into the buffer by the front end.
#include <cmath>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "hw/buffer_resources.h"
#include "hw/hw_context.h"
#include "hw/pixels/pixels.h"
#include "pixels/pixel_io.h"
#include "resource/resource.h"
#include "vertex/buffer_objects.h"
#include "view/view.h"
#include "wgl/wgl.h"

namespace gl_hw_pbo_paths
{

// The object bound at a pixel binding as the name table holds it (null when
// the name has no object there).
__GlBufferObject *BoundObject(__GlContext *gc, uint32_t binding)
{
    const uint32_t name = gc->buffers.boundNames[binding];
    if (!name || !gc->bufferNames)
        return nullptr;
    return static_cast<__GlBufferObject *>(__glNamesLookup(gc->bufferNames, name));
}

CilResource *ResourceOf(const CilView *v)
{
    return v ? v->resource : nullptr;
}

bool WindowDraw(const __GlContext *gc)
{
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    return !fb || fb == &gc->framebuffer.windowFramebuffer || fb->name == 0;
}

// A float coordinate as GL's integer, truncated toward zero, held inside
// the 32-bit range.
int32_t Truncated(double v)
{
    if (!(v == v))
        return 0;
    const double t = std::trunc(v);
    return t >= 2147483647.0 ? 2147483647 : t <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(t);
}

} // namespace gl_hw_pbo_paths

bool __glHwPboDrawRect(const __GlContext *gc, int32_t width, int32_t height, int32_t rect[4])
{
    using namespace gl_hw_pbo_paths;
    if (!gc || !rect || width <= 0 || height <= 0)
        return false;
    const double rx = gc->pixel.raster.window[0], ry = gc->pixel.raster.window[1];
    // A window whose rows are stored top first counts its rows downward.
    const bool upward = WindowDraw(gc) && gc->drawDrawable && gc->drawDrawable->yInverted;
    rect[0] = Truncated(rx);
    rect[1] = Truncated(ry);
    rect[2] = Truncated(rx + double(width));
    rect[3] = Truncated(upward ? ry - double(height) : ry + double(height));
    return true;
}

bool __glHwDrawPixels(__GlContext *, __GlHwContext *, const __GlHwPboDraw &)
{
    WGL_NOT_BUILT("__glHwDrawPixels");
    return false;
}

bool __glHwReadPixels(__GlContext *, __GlHwContext *, const __GlHwPboRead &)
{
    WGL_NOT_BUILT("__glHwReadPixels");
    return false;
}

uintptr_t __glHwDrawPixelsPbo(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    using namespace gl_hw_pbo_paths;
    const auto *a = reinterpret_cast<const __GlPixelOpArgs *>(args);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!a || !hw)
        return 0;
    __GlBufferObject *b = BoundObject(gc, kGlBindPixelUnpack);
    if (!b || !b->hw || !b->hw->resource)
        return 0;
    __GlHwPboDraw d = {};
    const __GlHwRenderTargets &t = hw->state.targets;
    switch (a->format) {
    case gl::GL_STENCIL_INDEX: {
        CilResource *s = ResourceOf(t.stencil);
        CilResource *depth = ResourceOf(t.depth);
        // Depth and stencil in one surface: its stencil plane.
        if (depth && (!s || s == depth))
            s = depth->depthSide && depth->depthSide->stencilCompanion ? depth->depthSide->stencilCompanion : depth;
        d.destination = s;
        break;
    }
    case gl::GL_DEPTH_COMPONENT: d.destination = ResourceOf(t.depth); break;
    default: d.destination = ResourceOf(t.colour[0]); break;
    }
    if (!__glHwLookupPixelFormat(gc, a->format, a->type, &d.mode, &d.code))
        return 0;
    if (!d.destination || !__glHwPboDrawRect(gc, a->width, a->height, d.rect))
        return 0;
    d.buffer = b->hw;
    d.offset = uint32_t(reinterpret_cast<uintptr_t>(a->source));
    d.format = a->format, d.type = a->type;
    return __glHwDrawPixels(gc, hw, d) ? 1 : 0;
}

uintptr_t __glHwReadPixelsPbo(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    using namespace gl_hw_pbo_paths;
    const auto *a = reinterpret_cast<const __GlPixelOpArgs *>(args);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!a || !hw)
        return 0;
    __GlBufferObject *b = BoundObject(gc, kGlBindPixelPack);
    if (!b || !b->hw)
        return 0;
    // A buffer without storage holds nothing to write into.
    if (!b->hw->resource)
        return 1;
    if (a->format == gl::GL_STENCIL_INDEX)
        return 0;
    const __GlHwRenderTargets &t = hw->state.targets;
    __GlHwPboRead r = {};
    r.source = ResourceOf(a->format == gl::GL_DEPTH_COMPONENT ? t.readDepth : t.readColour);
    if (!r.source)
        return 0;
    if (!__glHwLookupPixelFormat(gc, a->format, a->type, &r.mode, &r.code))
        return 0;
    if (a->width <= 0 || a->height <= 0)
        return 1;
    r.rect[0] = a->x, r.rect[1] = a->y;
    r.rect[2] = int32_t(int64_t(a->x) + a->width > 2147483647 ? 2147483647 : int64_t(a->x) + a->width);
    r.rect[3] = int32_t(int64_t(a->y) + a->height > 2147483647 ? 2147483647 : int64_t(a->y) + a->height);
    r.buffer = b->hw;
    r.offset = uint32_t(reinterpret_cast<uintptr_t>(a->destination));
    r.format = a->format, r.type = a->type;
    if (__glHwReadPixels(gc, hw, r)) {
        // The next map reads what the engine wrote.
        b->shadowValid = 0;
        return 1;
    }
    // Without the engine's draw: the rectangle read back into system
    // memory, which the front end packs into the buffer's bytes.
    return __glHwReadPixelsReadback(gc, args, 0, 0);
}
