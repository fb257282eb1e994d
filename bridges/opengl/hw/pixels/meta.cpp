// The bracket of the back end's internal draws (bitmap quads, accumulation
// passes): the GL state they depend on put into a known state through the
// context's own dispatch table, their GL errors hidden behind the sticky
// error word, the program in use kept; and the private attribute level
// their glPushAttrib lands on.
#include <cstring>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "context/transform.h"
#include "hw/hw_context.h"
#include "hw/pixels/internal_calls.h"
#include "hw/pixels/pixels.h"

namespace gl_hw_meta
{

using namespace gl;

uint32_t StackLimit(const __GlContext *gc)
{
    return gc->limits.maxAttribStackDepth ? gc->limits.maxAttribStackDepth : 16;
}

} // namespace gl_hw_meta

bool __glHwPushInternalAttrib(__GlContext *gc, __GlHwContext *hw, uint32_t mask)
{
    using namespace gl_hw_meta;
    __GlHwPixelPaths &p = hw->pixelPaths;
    if (p.levels || !gc->attribStack || !gc->os.allocateArray)
        return false;
    // The application's levels, then one more of the internal draw's own:
    // the push never overflows, the pop never takes the application's top.
    const uint32_t limit = StackLimit(gc);
    const size_t used = size_t(gc->attribTop - gc->attribStack);
    if (used > limit)
        return false;
    void **levels = static_cast<void **>(gc->os.allocateArray(gc, limit + 1, sizeof(void *)));
    if (!levels)
        return false;
    std::memcpy(levels, gc->attribStack, limit * sizeof(void *));
    levels[limit] = nullptr;
    // The push lands on the first free level: the application's own when
    // there is room (its record stays the application's), else the extra.
    levels[limit] = p.privateLevel;
    p.appStack = gc->attribStack;
    p.appTop = gc->attribTop;
    p.appLimit = gc->limits.maxAttribStackDepth;
    p.levels = levels;
    gc->attribStack = levels;
    gc->attribTop = levels + used;
    gc->limits.maxAttribStackDepth = limit + 1;
    __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotPushAttrib)(mask);
    return true;
}

void __glHwPopInternalAttrib(__GlContext *gc, __GlHwContext *hw)
{
    using namespace gl_hw_meta;
    __GlHwPixelPaths &p = hw->pixelPaths;
    if (!p.levels)
        return;
    __glCall<void(WINAPI *)()>(gc, kGlSlotPopAttrib)();
    const uint32_t limit = p.appLimit ? p.appLimit : 16;
    // A record made on the way belongs to its level: the application's
    // levels go back to its stack, the extra one stays for the next draw.
    std::memcpy(p.appStack, p.levels, limit * sizeof(void *));
    p.privateLevel = p.levels[limit];
    gc->attribStack = p.appStack;
    gc->attribTop = p.appTop;
    gc->limits.maxAttribStackDepth = p.appLimit;
    gc->os.free(gc, p.levels);
    p.levels = nullptr;
    p.appStack = p.appTop = nullptr;
}

void __glHwMetaBegin(__GlContext *gc)
{
    using namespace gl;
    using Enable = void(WINAPI *)(uint32_t);
    const auto disable = [gc](uint32_t cap) { __glCall<Enable>(gc, kGlSlotDisable)(cap); };
    for (uint32_t cap : {GL_CULL_FACE, GL_POLYGON_STIPPLE, GL_POLYGON_OFFSET_FILL, GL_ALPHA_TEST, GL_BLEND,
                         GL_INDEX_LOGIC_OP, GL_STENCIL_TEST, GL_DEPTH_TEST})
        disable(cap);
    __glCall<void(WINAPI *)(uint8_t)>(gc, kGlSlotDepthMask)(0);
    for (uint32_t cap : {GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB, GL_VERTEX_SHADER_EXT,
                         GL_FRAGMENT_SHADER_ATI, GL_FOG})
        disable(cap);
    __glCall<void(WINAPI *)(uint32_t, uint32_t)>(gc, kGlSlotPolygonMode)(GL_FRONT_AND_BACK, GL_FILL);
    const __GlDrawable *d = gc->drawDrawable;
    __glCall<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(gc, kGlSlotViewport)(0, 0, d ? d->width : 0,
                                                                                      d ? d->height : 0);
    __glCall<void(WINAPI *)(double, double)>(gc, kGlSlotDepthRange)(0.0, 1.0);
    for (uint32_t plane = 0; plane < 6; plane++)
        disable(GL_CLIP_PLANE0 + plane);
    disable(GL_MULTISAMPLE);
    __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotUseProgram)(0);
    gc->error = 0;
}

void __glHwMetaEnd(__GlContext *gc, __GlHwContext *hw)
{
    using namespace gl;
    __GlHwPixelPaths &p = hw->pixelPaths;
    __glHwPopInternalAttrib(gc, hw);
    __glCall<void(WINAPI *)(uint32_t)>(gc,
                                       p.keptMultisample ? kGlSlotEnable : kGlSlotDisable)(GL_MULTISAMPLE);
    gc->error = p.keptError;
    __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotUseProgram)(p.keptProgram);
    // The program's own calls raised nothing the application may see.
    gc->error = p.keptError;
}

void __glHwLoadInternalIdentities(__GlContext *gc, __GlHwInternalMatrices *m)
{
    m->mode = gc->transform.matrixMode;
    const auto mode = __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotMatrixMode);
    const auto identity = __glCall<void(WINAPI *)()>(gc, kGlSlotLoadIdentity);
    mode(gl::GL_PROJECTION);
    __glGetCurrentMatrix(gc, m->projection);
    identity();
    mode(gl::GL_MODELVIEW);
    __glGetCurrentMatrix(gc, m->modelview);
    identity();
}

void __glHwRestoreInternalMatrices(__GlContext *gc, const __GlHwInternalMatrices &m)
{
    const auto mode = __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotMatrixMode);
    const auto load = __glCall<void(WINAPI *)(const float *)>(gc, kGlSlotLoadMatrixf);
    mode(gl::GL_PROJECTION);
    load(m.projection);
    mode(gl::GL_MODELVIEW);
    load(m.modelview);
    mode(m.mode);
}
