// The framebuffer area's GL entry points: names of both kinds, the
// framebuffer binding and status, glBlitFramebuffer and glGenerateMipmap
// here; attaching, renderbuffers and buffer regions from their files.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"
#include "textures/objects.h"

namespace gl_fb_attach_entries
{
// Creates, deletes, tests and binds framebuffer and renderbuffer names, reports completeness,
// blits, generates mipmaps and builds the area's entry table. The two kinds of name share
// IsObject, GenNames and DeleteNames and differ only in the name table passed in. An entry takes
// the current context, gives up if there is none, and checks its arguments before it changes state
// or calls the back end. __glFramebufferEntries joins these functions with the attach,
// renderbuffer and buffer region entries declared at the top.
void WINAPI FramebufferTexture1D(uint32_t, uint32_t, uint32_t, uint32_t, int32_t);
void WINAPI FramebufferTexture2D(uint32_t, uint32_t, uint32_t, uint32_t, int32_t);
void WINAPI FramebufferTexture3D(uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t);
void WINAPI FramebufferTextureLayer(uint32_t, uint32_t, uint32_t, int32_t, int32_t);
void WINAPI FramebufferTextureARB(uint32_t, uint32_t, uint32_t, int32_t);
void WINAPI FramebufferTextureFaceARB(uint32_t, uint32_t, uint32_t, int32_t, uint32_t);
void WINAPI FramebufferRenderbuffer(uint32_t, uint32_t, uint32_t, uint32_t);
void WINAPI GetFramebufferAttachmentParameteriv(uint32_t, uint32_t, uint32_t, int32_t *);
} // namespace gl_fb_attach_entries

namespace gl_fb_renderbuffer_entries
{
// Declared by hand, so a changed parameter list must be changed here too; otherwise this names a
// different overload and the link fails.
void WINAPI BindRenderbuffer(uint32_t, uint32_t);
void WINAPI RenderbufferStorage(uint32_t, uint32_t, int32_t, int32_t);
void WINAPI RenderbufferStorageMultisample(uint32_t, int32_t, uint32_t, int32_t, int32_t);
void WINAPI GetRenderbufferParameteriv(uint32_t, uint32_t, int32_t *);
} // namespace gl_fb_renderbuffer_entries

namespace gl_fb_region_entries
{
uint32_t WINAPI NewBufferRegion(uint32_t);
void WINAPI DeleteBufferRegion(uint32_t);
void WINAPI ReadBufferRegion(uint32_t, int32_t, int32_t, int32_t, int32_t);
void WINAPI DrawBufferRegion(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
uint32_t WINAPI BufferRegionEnabled();
void WINAPI AddSwapHintRectWIN(int32_t, int32_t, int32_t, int32_t);
} // namespace gl_fb_region_entries

namespace gl_fb_entries
{

// The table may be null, because the callers pass null when there is no current context.
uint8_t IsObject(__GlNameTable *t, uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    return t && __glNamesIsObject(t, name) ? 1 : 0;
}

// Hands out n consecutive names. Callers must reject a negative n first, since the cast would turn
// -1 into 4294967295.
void GenNames(__GlContext *gc, __GlNameTable *t, int32_t n, uint32_t *names)
{
    if (n == 0 || !t)
        return;
    const uint32_t first = __glNamesAddRange(gc, t, uint32_t(n));
    // Name 0 is never a generated name, so it can stand for failure.
    if (first == 0)
        return void(__glSetError(GL_OUT_OF_MEMORY));
    // The end of the range is computed in 64 bits so that first + n cannot wrap. If the table
    // cannot grow, the reserved range is given back, and the caller's array has not been touched.
    if (t->objects && !__glNamesGrow(gc, t, uint64_t(first) + uint32_t(n))) {
        __glNamesRemoveRange(gc, t, first, uint32_t(n));
        return void(__glSetError(GL_OUT_OF_MEMORY));
    }
    // With first 5 and n 3 the caller gets 5, 6 and 7.
    for (int32_t i = 0; i < n; i++)
        names[i] = first + uint32_t(i);
}

void DeleteNames(__GlContext *gc, __GlNameTable *t, int32_t n, const uint32_t *names)
{
    // Flushed before the arguments are looked at, so pending vertex work is finished before any
    // object it may use goes away.
    __glFlushVertexWork(gc);
    if (n <= 0 || !names || !t)
        return;
    for (int32_t i = 0; i < n; i++) {
        // Zero is not an object name, so it is passed over without an error.
        if (names[i] == 0)
            continue;
        void *object = __glNamesLookup(t, names[i]);
        // The name leaves the table only when deleteObject returns true. A renderbuffer with a
        // pending deletion that a framebuffer still holds is finished later, in
        // __glReleaseAttachedObject, when its last reference goes.
        if (object && t->deleteObject(gc, object))
            __glFbDropTableEntry(gc, t, names[i]);
    }
}

uint8_t WINAPI IsRenderbuffer(uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    return IsObject(gc ? gc->renderbufferNames : nullptr, name);
}

uint8_t WINAPI IsFramebuffer(uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    return IsObject(gc ? gc->framebufferNames : nullptr, name);
}

void WINAPI GenRenderbuffers(int32_t n, uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // Tested before the pointer, so a negative count is an error here even with null names.
    if (n < 0)
        return void(__glSetError(GL_INVALID_VALUE));
    if (names)
        GenNames(gc, gc->renderbufferNames, n, names);
}

void WINAPI GenFramebuffers(int32_t n, uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    // Null names return before the count is tested, so the order differs from GenRenderbuffers: a
    // negative count with a null pointer sets no error.
    if (!gc || __glRefusedInsideBegin(gc) || !names)
        return;
    if (n < 0)
        return void(__glSetError(GL_INVALID_VALUE));
    GenNames(gc, gc->framebufferNames, n, names);
}

void WINAPI DeleteRenderbuffers(int32_t n, const uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    DeleteNames(gc, gc->renderbufferNames, n, names);
}

void WINAPI DeleteFramebuffers(int32_t n, const uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    DeleteNames(gc, gc->framebufferNames, n, names);
}

bool IsFramebufferTarget(uint32_t target)
{
    return target == kGlFbReadFramebuffer || target == kGlFbDrawFramebuffer || target == kGlFbFramebuffer;
}

// The full path of a bind, taken whenever BindFramebuffer cannot tell that nothing would change;
// the refusal inside glBegin and the target error both come from here.
__attribute__((noinline)) void BindFramebufferSlow(__GlContext *gc, uint32_t target, uint32_t name)
{
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsFramebufferTarget(target))
        return void(__glSetError(GL_INVALID_ENUM));
    if (__glFbReady(gc))
        __glBindFramebufferObject(gc, target, name);
}

void WINAPI BindFramebuffer(uint32_t target, uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // The name bound at both points already: nothing to do.
    const __GlFramebufferState &s = gc->framebuffer;
    // The shortcut is taken only outside glBegin, since inside it the call must reach the slow
    // path to be refused. A null drawFramebuffer also goes there. The code counts on
    // readFramebuffer being set whenever drawFramebuffer is, as it reads its name untested.
    if (target == kGlFbFramebuffer && gc->beginState != kGlInBegin && s.drawFramebuffer &&
        s.drawFramebuffer->name == name && s.readFramebuffer->name == name)
        return;
    BindFramebufferSlow(gc, target, name);
}

// Returns 0, which is no status value, when the call is refused or the target is wrong.
uint32_t WINAPI CheckFramebufferStatus(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    if (!IsFramebufferTarget(target)) {
        __glSetError(GL_INVALID_ENUM);
        return 0;
    }
    if (!__glFbReady(gc))
        return 0;
    __GlFramebufferState &s = gc->framebuffer;
    if (target == kGlFbReadFramebuffer) {
        __glFbCheck(gc, s.readFramebuffer);
        return s.readFramebuffer->status;
    }
    // The combined target reports the draw framebuffer's status if that one fails its check. Only
    // when it passes is the read framebuffer checked and its status returned.
    if (!__glFbCheck(gc, s.drawFramebuffer) || target == kGlFbDrawFramebuffer)
        return s.drawFramebuffer->status;
    __glFbCheck(gc, s.readFramebuffer);
    return s.readFramebuffer->status;
}

void WINAPI BlitFramebuffer(int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
                            int32_t dstY0, int32_t dstX1, int32_t dstY1, uint32_t mask, uint32_t filter)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !__glFbReady(gc))
        return;
    __GlFramebufferState &s = gc->framebuffer;
    __GlFramebuffer *draw = s.drawFramebuffer, *read = s.readFramebuffer;
    if (!__glFbCheck(gc, draw) || !__glFbCheck(gc, read))
        return void(__glSetError(GL_INVALID_FRAMEBUFFER_OPERATION));
    // Depth and stencil values cannot be blended between samples, so only the nearest filter is
    // accepted as soon as either bit is set.
    if ((mask & (gl::GL_DEPTH_BUFFER_BIT | gl::GL_STENCIL_BUFFER_BIT)) && filter != gl::GL_NEAREST)
        return void(__glSetError(GL_INVALID_OPERATION));
    // Counts conflict only if both sides are multisampled: 4 to 0 and 4 to 4 pass, 4 to 8 is
    // refused.
    if (draw->samples != 0 && read->samples != 0 && draw->samples != read->samples)
        return void(__glSetError(GL_INVALID_OPERATION));
    // Copying a rectangle onto itself changes nothing. The test follows the error checks, so a bad
    // call is still reported.
    if (draw == read && srcX0 == dstX0 && srcY0 == dstY0 && srcX1 == dstX1 && srcY1 == dstY1)
        return;
    // Framebuffers and drawable are brought up to date before the back end's hook, and the
    // remaining state after it, in the same order as BringUpToDate uses for clears.
    __glValidateFramebuffers(gc);
    __glSyncDrawable(gc);
    __glFbHwCall(gc, kGlHwPreOperation);
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
    // The request lives on this stack frame, so the pointer given to the back end is good only
    // until this function returns.
    __GlBlitRequest request = {srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter};
    __glFbHwCall(gc, kGlHwBlitFramebuffer, reinterpret_cast<uintptr_t>(&request));
}

void WINAPI GenerateMipmap(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // A negative kind means an unknown target; buffer textures are refused with it, having no
    // mipmap levels.
    const int32_t kind = __glTextureKindOfTarget(target);
    if (kind < 0 || kind == kGlTexBuffer)
        return void(__glSetError(GL_INVALID_ENUM));
    // The unit is compared with kGlTexUnits first because it indexes the array of bound textures.
    __GlTextureObject *t = gc->activeTexture < kGlTexUnits ? gc->texture.boundTextures[gc->activeTexture][kind]
                                                            : nullptr;
    if (!t)
        return;
    // All six faces are processed below, so they must agree before any level is built.
    if (kind == kGlTexCubeMap && !__glIsCubeComplete(t))
        return void(__glSetError(GL_INVALID_OPERATION));
    // A base level past the level records, or one without an image: nothing.
    const int32_t base = t->params.baseLevel;
    // The order guards the indexing: the face array, the base level range and the face count are
    // tested before faces[0][base] is read. Face 0 stands for the whole texture here.
    if (!t->faces || base < 0 || base >= t->levelCount || t->faceCount < 1 || t->faces[0][base].widthNoBorder == 0)
        return;
    // One pass for each image chain: six for a cube, one per layer for an array, so a 2D array
    // with 8 layers takes 8. Other kinds, 3D textures included, take one.
    int32_t passes = 1;
    if (kind == kGlTexCubeMap)
        passes = 6;
    else if (kind == kGlTex1DArray || kind == kGlTex2DArray)
        passes = t->faces[0][base].layerCount;
    // Keeps the loop within the face records the texture really has.
    if (passes > t->faceCount)
        passes = t->faceCount;
    // Pending vertex work may still sample the old levels, so it is flushed before they are
    // rewritten.
    __glFlushVertexWork(gc);
    for (int32_t pass = 0; pass < passes; pass++)
        __glGenerateMipmapLevels(gc, t, pass);
}

} // namespace gl_fb_entries

const __GlEntryTable &__glFramebufferEntries()
{
    using namespace gl_fb_entries;
    namespace a = gl_fb_attach_entries;
    namespace r = gl_fb_renderbuffer_entries;
    namespace g = gl_fb_region_entries;
    // Static, so the rows are set up once and stay valid after the function returns. A new entry
    // point needs a row here to be part of this table.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(IsRenderbuffer, IsRenderbuffer),
        GL_ENTRY(BindRenderbuffer, r::BindRenderbuffer),
        GL_ENTRY(DeleteRenderbuffers, DeleteRenderbuffers),
        GL_ENTRY(GenRenderbuffers, GenRenderbuffers),
        GL_ENTRY(RenderbufferStorage, r::RenderbufferStorage),
        GL_ENTRY(RenderbufferStorageMultisample, r::RenderbufferStorageMultisample),
        GL_ENTRY(GetRenderbufferParameteriv, r::GetRenderbufferParameteriv),
        GL_ENTRY(IsFramebuffer, IsFramebuffer),
        GL_ENTRY(BindFramebuffer, BindFramebuffer),
        GL_ENTRY(DeleteFramebuffers, DeleteFramebuffers),
        GL_ENTRY(GenFramebuffers, GenFramebuffers),
        GL_ENTRY(CheckFramebufferStatus, CheckFramebufferStatus),
        GL_ENTRY(FramebufferTexture1D, a::FramebufferTexture1D),
        GL_ENTRY(FramebufferTexture2D, a::FramebufferTexture2D),
        GL_ENTRY(FramebufferTexture3D, a::FramebufferTexture3D),
        GL_ENTRY(FramebufferTextureLayer, a::FramebufferTextureLayer),
        GL_ENTRY(FramebufferTextureARB, a::FramebufferTextureARB),
        GL_ENTRY(FramebufferTextureFaceARB, a::FramebufferTextureFaceARB),
        GL_ENTRY(FramebufferRenderbuffer, a::FramebufferRenderbuffer),
        GL_ENTRY(GetFramebufferAttachmentParameteriv, a::GetFramebufferAttachmentParameteriv),
        GL_ENTRY(GenerateMipmap, GenerateMipmap),
        GL_ENTRY(BlitFramebuffer, BlitFramebuffer),
        GL_ENTRY(NewBufferRegion, g::NewBufferRegion),
        GL_ENTRY(DeleteBufferRegion, g::DeleteBufferRegion),
        GL_ENTRY(ReadBufferRegion, g::ReadBufferRegion),
        GL_ENTRY(DrawBufferRegion, g::DrawBufferRegion),
        GL_ENTRY(BufferRegionEnabled, g::BufferRegionEnabled),
        GL_ENTRY(AddSwapHintRectWIN, g::AddSwapHintRectWIN),
    };
    return __glEntryTableOf("framebuffers", rows);
}
