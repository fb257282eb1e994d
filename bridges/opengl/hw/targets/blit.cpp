// glBlitFramebuffer on the hardware: one copy per buffer kind from the
// current read targets to the current draw targets through the common
// layer's copy, the rectangles from GL's corners (x1 and y1 exclusive,
// reversed corners put in order) with the rows flipped on a window side
// whose rows run top down.
#include <algorithm>

#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "hw/hw_context.h"
#include "hw/targets/framebuffers.h"
#include "resource/record.h"
#include "view/view.h"

__GlHwBlitSink __glHwBlitSink = resCopy;

namespace
{

constexpr uint32_t kLinearFilter = 2;

bool WindowSideFlipped(const __GlContext *gc, const __GlFramebuffer *fb, const __GlDrawable *drawable)
{
    return (!fb || fb->name == 0) && drawable && drawable->yInverted;
}

// One side's box {left, top, right, bottom, 0, 1} on a surface of w x h.
void SideBox(int32_t box[6], int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t w, uint32_t h, bool flipped)
{
    const int64_t W = w, H = h;
    const int64_t xl = std::min<int64_t>(x0, x1), xr = std::max<int64_t>(x0, x1);
    const int64_t yl = std::min<int64_t>(y0, y1), yh = std::max<int64_t>(y0, y1);
    auto clamp = [](int64_t v, int64_t hi) { return int32_t(std::min(std::max<int64_t>(v, 0), hi)); };
    box[0] = clamp(xl, W);
    box[2] = clamp(xr, W);
    if (flipped) {
        box[1] = clamp(H - yh, H);
        box[3] = clamp(H - yl, H);
    } else {
        box[1] = clamp(yl, H);
        box[3] = clamp(yh, H);
    }
    box[4] = 0, box[5] = 1;
}

void Copy(__GlHwContext *hw, const __GlBlitRequest &r, CilResource *src, uint32_t srcSub, CilResource *dst,
          uint32_t dstSub, bool srcFlipped, bool dstFlipped)
{
    if (!src || !dst)
        return;
    CilBltArgs a = {};
    a.srcResource = src, a.dstResource = dst;
    a.srcSubresource = srcSub, a.dstSubresource = dstSub;
    SideBox(a.srcBox, r.srcX0, r.srcY0, r.srcX1, r.srcY1, src->width, src->height, srcFlipped);
    SideBox(a.dstBox, r.dstX0, r.dstY0, r.dstX1, r.dstY1, dst->width, dst->height, dstFlipped);
    a.pointFilter = r.filter == gl::GL_LINEAR ? kLinearFilter : 0;
    __glHwBlitSink(&hw->device.cil, &a);
}

CilResource *ResourceOf(const CilView *v)
{
    return v ? v->resource : nullptr;
}
uint32_t SubOf(const CilView *v)
{
    return v ? v->firstSubresource : 0;
}
// The stencil surface of a side: its own view's, or the combined depth
// resource's stencil companion.
CilResource *StencilOf(const CilView *stencil, const CilView *depth)
{
    if (stencil)
        return stencil->resource;
    const CilResource *d = ResourceOf(depth);
    return d && d->depthSide ? d->depthSide->stencilCompanion : nullptr;
}

} // namespace

uint32_t __glHwBlitFramebuffer(__GlContext *gc, const __GlBlitRequest *request)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw || !request)
        return 0;
    const __GlBlitRequest &r = *request;
    const __GlHwRenderTargets &t = hw->state.targets;
    const bool srcFlipped = WindowSideFlipped(gc, gc->framebuffer.readFramebuffer, gc->readDrawable);
    const bool dstFlipped = WindowSideFlipped(gc, gc->framebuffer.drawFramebuffer, gc->drawDrawable);
    if (r.mask & 0x4000)
        for (CilView *target : t.colour)
            if (target)
                Copy(hw, r, ResourceOf(t.readColour), SubOf(t.readColour), target->resource, target->firstSubresource,
                     srcFlipped, dstFlipped);
    if ((r.mask & 0x100) && t.readDepth && t.depth)
        Copy(hw, r, t.readDepth->resource, t.readDepth->firstSubresource, t.depth->resource,
             t.depth->firstSubresource, srcFlipped, dstFlipped);
    if (r.mask & 0x400) {
        CilResource *src = StencilOf(t.readStencil, t.readDepth), *dst = StencilOf(t.stencil, t.depth);
        if (src && dst)
            Copy(hw, r, src, 0, dst, 0, srcFlipped, dstFlipped);
    }
    return 1;
}

uintptr_t hwBlitFramebuffer(__GlContext *gc, uintptr_t request, uintptr_t, uintptr_t)
{
    return __glHwBlitFramebuffer(gc, reinterpret_cast<const __GlBlitRequest *>(request));
}
