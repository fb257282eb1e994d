// Binding framebuffer objects on the hardware: the attachments of the
// current draw and read framebuffers become the hardware's render targets
// and read surfaces (the window-system framebuffer binds the drawable's
// buffers), and an attachment changed on the bound draw framebuffer leaves
// the targets. A draw-buffer enum outside the eight colour attachments
// names no attachment.
#include "context/context.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "framebuffers/objects.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/targets/framebuffers.h"
#include "pass/pass.h"
#include "view/view.h"

namespace
{

// The result is an index into attachments. Callers must test for -1 before indexing; a buffer
// value of zero also ends there.
int32_t AttachmentPointOf(uint32_t buffer)
{
    return buffer >= gl::GL_COLOR_ATTACHMENT0 && buffer < gl::GL_COLOR_ATTACHMENT0 + kGlFbColorSlots
               ? int32_t(buffer - gl::GL_COLOR_ATTACHMENT0)
               : -1;
}

// The view of an attachment: a renderbuffer's view. Texture attachments
// have no view of their own here yet.
CilView *AttachmentView(__GlContext *gc, const __GlFramebufferAttachment &a)
{
    if (a.objectType != gl::GL_RENDERBUFFER || !gc->renderbufferNames)
        return nullptr;
    auto *rb = static_cast<__GlRenderbuffer *>(__glNamesLookup(gc->renderbufferNames, a.objectName));
    // The second pointer of the renderbuffer's record is its view, so the surface and view members
    // of RenderbufferRecord must keep their places. The view stays owned by that record and is
    // null until storage has succeeded.
    return rb && rb->hwSurface ? static_cast<CilView *>(static_cast<void **>(rb->hwSurface)[1]) : nullptr;
}

// True when depth and stencil hold the same object, judged by type and name. The depth view then
// stands for both, and StencilView answers null so the object is not bound a second time.
bool Combined(const __GlFramebuffer &fb)
{
    const __GlFramebufferAttachment &d = fb.attachments[kGlFbDepthSlot], &s = fb.attachments[kGlFbStencilSlot];
    return d.objectType && d.objectType == s.objectType && d.objectName == s.objectName;
}

CilView *StencilView(__GlContext *gc, const __GlFramebuffer &fb)
{
    const __GlFramebufferAttachment &s = fb.attachments[kGlFbStencilSlot];
    return Combined(fb) || s.objectType != gl::GL_RENDERBUFFER ? nullptr : AttachmentView(gc, s);
}

// The colour array is indexed by draw buffer, not by attachment point: if drawBuffers[1] names
// attachment 3, colour[1] receives the view of attachments[3]. Entries without an attachment stay
// null.
void BindDrawAttachments(__GlContext *gc, __GlHwContext *hw, const __GlFramebuffer &fb)
{
    CilView *colour[8] = {};
    for (uint32_t i = 0; i < 8; i++) {
        const int32_t point = AttachmentPointOf(fb.drawBuffers[i]);
        if (point < 0)
            continue;
        hw->state.targets.drawBuffer[i] = i;
        colour[i] = AttachmentView(gc, fb.attachments[point]);
    }
    CilView *depth = AttachmentView(gc, fb.attachments[kGlFbDepthSlot]);
    CilView *stencil = StencilView(gc, fb);
    const __GlHwRenderTargets &t = hw->state.targets;
    // The modes are copied out because t refers into the state of the same hw that the call
    // receives.
    const uint8_t modes[2] = {t.mode[1], t.mode[2]};
    __glHwSetRenderTargets(hw, t.mode[0], modes, t.mode[3], colour, depth, stencil, 0);
    // A framebuffer object's rows are in GL's order.
    __glHwSetYFlip(hw, false);
}

void BindReadAttachments(__GlContext *gc, __GlHwContext *hw, const __GlFramebuffer &fb)
{
    // Reading uses a single colour surface, chosen by readBuffer; without a named attachment it is
    // null while depth and stencil are still passed.
    const int32_t point = AttachmentPointOf(fb.readBuffer);
    CilView *colour = point >= 0 ? AttachmentView(gc, fb.attachments[point]) : nullptr;
    CilView *depth = AttachmentView(gc, fb.attachments[kGlFbDepthSlot]);
    CilView *stencil = StencilView(gc, fb);
    const __GlHwRenderTargets &t = hw->state.targets;
    const uint8_t flags[2] = {t.readFlags[0], t.readFlags[1]};
    __glHwSetReadSurfaces(hw, 0, flags, colour, depth, stencil);
}

// The point is an attachment index, which for colour must first be translated to the draw buffer
// slot showing it. With drawBuffers[1] naming attachment 3, removing point 3 empties target 1. A
// colour point that no draw buffer names changes nothing.
void UnbindAttachment(__GlHwContext *hw, const __GlFramebuffer &fb, uint32_t point)
{
    __GlHwRenderTargets &t = hw->state.targets;
    if (point < kGlFbColorSlots) {
        const int32_t count = fb.drawBufferCount < 8 ? fb.drawBufferCount : 8;
        for (int32_t i = 0; i < count; i++)
            if (fb.drawBuffers[i] == gl::GL_COLOR_ATTACHMENT0 + point) {
                __glHwBindColorTarget(hw, nullptr, uint32_t(i));
                return;
            }
    } else if (point == kGlFbDepthSlot) {
        __glHwBindDepthTarget(hw, nullptr);
    } else if (point == kGlFbStencilSlot && t.stencil) {
        // The bind reference must be dropped while the pointer is still at hand. Pointer and
        // output bit are then cleared together, so the state does not claim a stencil that is
        // gone.
        if (t.stencil->resource)
            resAddBindRef(t.stencil->resource, -1);
        t.outputBits = uint8_t(t.outputBits & ~kGlHwOutputStencilBound);
        t.stencil = nullptr;
    }
}

// Works from the current framebuffer in the context, not from the argument, so the context must
// already point at the new one when this runs. Null or name 0 selects the window-system surfaces.
// Answers 0 only without a hardware context.
uintptr_t BindFramebuffer(__GlContext *gc, uintptr_t framebuffer, bool draw)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    const __GlFramebuffer *current = draw ? gc->framebuffer.drawFramebuffer : gc->framebuffer.readFramebuffer;
    (void)framebuffer;
    if (current && current->name != 0) {
        if (draw)
            BindDrawAttachments(gc, hw, *current);
        else
            BindReadAttachments(gc, hw, *current);
    } else if (draw) {
        __glHwAttachDrawSurfaces(gc);
    } else {
        __glHwAttachReadSurface(gc);
    }
    return 1;
}

} // namespace

uintptr_t hwBindDrawFramebuffer(__GlContext *gc, uintptr_t, uintptr_t framebuffer, uintptr_t)
{
    return BindFramebuffer(gc, framebuffer, true);
}

uintptr_t hwBindReadFramebuffer(__GlContext *gc, uintptr_t, uintptr_t framebuffer, uintptr_t)
{
    return BindFramebuffer(gc, framebuffer, false);
}

// Compares framebuffer pointers, so a change to a framebuffer that is not the current draw one
// leaves the targets alone; its attachments are looked up when it is bound. Answers 1 even when
// there was nothing to do.
uintptr_t hwAttachmentChanged(__GlContext *gc, uintptr_t framebuffer, uintptr_t point, uintptr_t keep)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    const auto *fb = reinterpret_cast<const __GlFramebuffer *>(framebuffer);
    if (hw && fb && fb == gc->framebuffer.drawFramebuffer && !keep && point < kGlFbSlots)
        UnbindAttachment(hw, *fb, uint32_t(point));
    return 1;
}
