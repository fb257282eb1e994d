// The framebuffer check every drawing and pixel operation runs first: the
// window framebuffer needs a usable draw drawable, framebuffer objects the
// back end's (cached) completeness answer; framebuffers whose change count
// moved are handed to the back end again.
#include "context/context.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"

namespace gl_fb_validate
{

// The status bit beside the framebuffer-error bit that complete framebuffer
// objects clear (the draw drawable's surfaces do not matter to them).
constexpr uint32_t kErrorBits = uint32_t(kGlStatusFramebufferIncomplete) | uint32_t(kGlStatusDrawableUnusable);

} // namespace gl_fb_validate

bool __glFbCheck(__GlContext *gc, __GlFramebuffer *fb)
{
    if (fb->flags & kGlFbStatusKnown)
        return (fb->flags & kGlFbComplete) != 0;
    return __glFbHwCall(gc, kGlHwCheckFramebufferStatus, reinterpret_cast<uintptr_t>(fb)) != 0;
}

namespace gl_fb_validate
{

__attribute__((noinline)) void WindowUnusable(__GlContext *gc)
{
    __glSetError(GL_INVALID_FRAMEBUFFER_OPERATION);
    gc->status |= kGlStatusFramebufferIncomplete;
}

__attribute__((noinline)) void ValidateObjects(__GlContext *gc)
{
    __GlFramebufferState &s = gc->framebuffer;
    __GlFramebuffer *draw = s.drawFramebuffer, *read = s.readFramebuffer;
    if (!draw || !read)
        return; // a context without its framebuffer area
    if (__glFbCheck(gc, draw) && __glFbCheck(gc, read)) {
        gc->status &= ~kErrorBits;
    } else {
        __glSetError(GL_INVALID_FRAMEBUFFER_OPERATION);
        gc->status |= kGlStatusFramebufferIncomplete;
    }
    if (draw->integerColor && gc->config.words[0] && !gc->applied.fragmentStage)
        __glSetError(GL_INVALID_OPERATION);
    if (s.drawChangeSeen != draw->changeCount) {
        __glFbHwCall(gc, kGlHwBindDrawFramebuffer, reinterpret_cast<uintptr_t>(draw),
                     reinterpret_cast<uintptr_t>(draw));
        __glFbMarkBindingDirty(gc);
        s.drawChangeSeen = draw->changeCount;
    }
    if (s.readChangeSeen != read->changeCount) {
        __glFbHwCall(gc, kGlHwBindReadFramebuffer, reinterpret_cast<uintptr_t>(read),
                     reinterpret_cast<uintptr_t>(read));
        __glFbMarkBindingDirty(gc);
        s.readChangeSeen = read->changeCount;
    }
}

} // namespace gl_fb_validate

// The common cases inline (the window framebuffer on a usable drawable,
// framebuffers whose cached answers and change counts stand); the rest
// out of line.
void __glValidateFramebuffers(__GlContext *gc)
{
    const __GlFramebufferState &s = gc->framebuffer;
    const __GlFramebuffer *draw = s.drawFramebuffer, *read = s.readFramebuffer;
    if (__builtin_expect(draw == &s.windowFramebuffer && read == draw, 1)) {
        // The drawable's usable flag, set when it was made.
        const __GlDrawable *d = gc->drawDrawable;
        if (__builtin_expect(d && d->created, 1))
            return;
        return gl_fb_validate::WindowUnusable(gc);
    }
    if (draw && read && (draw->flags & read->flags & kGlFbComplete) && s.drawChangeSeen == draw->changeCount &&
        s.readChangeSeen == read->changeCount && !draw->integerColor) {
        if (gc->status & gl_fb_validate::kErrorBits)
            gc->status &= ~gl_fb_validate::kErrorBits;
        return;
    }
    gl_fb_validate::ValidateObjects(gc);
}

