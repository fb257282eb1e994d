// The clears: glClear, glClearBuffer{iv,uiv,fv} and glClearBufferfi check
// their arguments, bring the framebuffers, the drawable and the derived state
// up to date and hand the clear to the back end, which does all the work.
// The front end touches no pixel.
#include "context/context.h"
#include "context/entries.h"
#include "context/validate.h"
#include "framebuffers/internal.h"

namespace gl_clears
{

constexpr uint32_t GL_DEPTH_BUFFER_BIT = 0x100;
constexpr uint32_t GL_ACCUM_BUFFER_BIT = 0x200;
constexpr uint32_t GL_STENCIL_BUFFER_BIT = 0x400;
constexpr uint32_t GL_COLOR_BUFFER_BIT = 0x4000;
constexpr uint32_t kClearBits = GL_DEPTH_BUFFER_BIT | GL_ACCUM_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_COLOR_BUFFER_BIT;
constexpr uint32_t GL_COLOR = 0x1800;
constexpr uint32_t GL_DEPTH = 0x1801;
constexpr uint32_t GL_STENCIL = 0x1802;
constexpr uint32_t GL_DEPTH_STENCIL = 0x84F9;
// Configuration words: RGBA (0 for colour index), accumulation present.
constexpr uint32_t kConfigRgba = 0;
constexpr uint32_t kConfigAccum = 5;

bool DrawAreaEmpty(const __GlContext *gc)
{
    const __GlDrawable *d = gc->drawDrawable;
    return !d || d->width <= 0 || d->height <= 0;
}

// Pending vertex work closed and pending current values committed (the
// deferred write masks with them).
void ClosePending(__GlContext *gc)
{
    __glFlushVertexWork(gc);
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
}

// Framebuffers, the drawable, the back end's pre-operation hook, the state;
// true when the draw framebuffer can be cleared.
bool BringUpToDate(__GlContext *gc)
{
    __glValidateFramebuffers(gc);
    __glSyncDrawable(gc);
    __glFbHwCall(gc, kGlHwPreOperation);
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
    return !(gc->status & kGlStatusFramebufferIncomplete);
}

void WINAPI Clear(uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (gc->renderMode != GL_RENDER)
        return;
    if (__glIsForwardCompatible(gc) && (mask & GL_ACCUM_BUFFER_BIT))
        return void(__glSetError(GL_INVALID_OPERATION));
    if (mask & ~kClearBits)
        return void(__glSetError(GL_INVALID_VALUE));
    if (!gc->config.words[kConfigAccum])
        mask &= ~GL_ACCUM_BUFFER_BIT;
    if (DrawAreaEmpty(gc))
        return;
    ClosePending(gc);
    if (!gc->fragment.depthWriteMask)
        mask &= ~GL_DEPTH_BUFFER_BIT;
    // A mask that became 0 still reaches the back end.
    if (BringUpToDate(gc))
        __glFbHwCall(gc, kGlHwClear, mask);
}

} // namespace gl_clears

void __glDoClearBuffer(__GlContext *gc, uint32_t buffer, int32_t drawbuffer, const void *value)
{
    using namespace gl_clears;
    if (gc->renderMode != GL_RENDER)
        return;
    switch (buffer) {
    case GL_COLOR:
        if (drawbuffer < 0 || uint32_t(drawbuffer) >= gc->limits.maxDrawBuffers)
            return void(__glSetError(GL_INVALID_VALUE));
        if (!gc->config.words[kConfigRgba])
            return void(__glSetError(GL_INVALID_OPERATION));
        break;
    case GL_DEPTH:
    case GL_STENCIL:
        if (drawbuffer != 0)
            return void(__glSetError(GL_INVALID_VALUE));
        break;
    default:
        return void(__glSetError(GL_INVALID_ENUM));
    }
    if (DrawAreaEmpty(gc))
        return;
    ClosePending(gc);
    // Depth writes are judged after the deferred mask is applied; the
    // stencil write mask is the back end's to consult.
    if (buffer == GL_DEPTH && !gc->fragment.depthWriteMask)
        return;
    if (BringUpToDate(gc))
        __glFbHwCall(gc, kGlHwClearBuffer, buffer, uintptr_t(uint32_t(drawbuffer)), reinterpret_cast<uintptr_t>(value));
}

namespace gl_clears
{

// glClearBufferiv, glClearBufferuiv and glClearBufferfv: the value pointer
// goes to the back end as given.
void WINAPI ClearBufferv(uint32_t buffer, int32_t drawbuffer, const void *value)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glDoClearBuffer(gc, buffer, drawbuffer, value);
}

void WINAPI ClearBufferfi(uint32_t buffer, int32_t drawbuffer, float depth, int32_t stencil)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (gc->renderMode != GL_RENDER)
        return;
    if (buffer != GL_DEPTH_STENCIL)
        return void(__glSetError(GL_INVALID_ENUM));
    if (DrawAreaEmpty(gc))
        return;
    ClosePending(gc);
    if (!BringUpToDate(gc))
        return;
    __GlClearDepthStencil values = {depth, stencil};
    __glFbHwCall(gc, kGlHwClearBufferfi, GL_DEPTH_STENCIL, uintptr_t(uint32_t(drawbuffer)),
                 reinterpret_cast<uintptr_t>(&values));
}

} // namespace gl_clears

const __GlEntryTable &__glClearEntries()
{
    using namespace gl_clears;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Clear, Clear),
        GL_ENTRY(ClearBufferiv, ClearBufferv),
        GL_ENTRY(ClearBufferuiv, ClearBufferv),
        GL_ENTRY(ClearBufferfv, ClearBufferv),
        GL_ENTRY(ClearBufferfi, ClearBufferfi),
    };
    return __glEntryTableOf("clears", rows);
}
