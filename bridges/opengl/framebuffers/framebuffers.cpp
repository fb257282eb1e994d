// Framebuffer objects: the context's framebuffer area with its tables and
// its sharing and release, binding with the holds of the binding points and
// the call-recording switch, deletion, and the cube-completeness test.
#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"
#include "textures/objects.h"

namespace gl_fb_objects
{

// Gives back the given number of binding-point holds and, when the last one goes on an object
// whose deletion was put off, finishes that deletion. The window framebuffer (name 0) is embedded
// in the context and never counted, so it is left alone.
void DropBindingHolds(__GlContext *gc, __GlFramebuffer *fb, int32_t holds)
{
    if (!fb || fb->name == 0 || holds == 0)
        return;
    fb->refCount -= holds;
    if (fb->refCount > 0 || !(fb->flags & kGlFbDeletePending))
        return;
    // The name is copied first because a successful deleteObject frees fb. The lookup makes sure
    // the table still maps this name to this very object before anything is destroyed.
    const uint32_t name = fb->name;
    __GlNameTable *t = gc->framebufferNames;
    if (__glNamesLookup(t, name) == fb && t->deleteObject(gc, fb))
        __glFbDropTableEntry(gc, t, name);
}

// Creates the object for a name and enters it in the table. Each failing step undoes the earlier
// ones, so null means that neither a record nor a table pointer to it remains.
__GlFramebuffer *MakeFramebuffer(__GlContext *gc, uint32_t name)
{
    auto *fb = static_cast<__GlFramebuffer *>(gc->os.allocate(gc, sizeof(__GlFramebuffer)));
    if (!fb)
        return nullptr;
    __glInitFramebufferRecord(fb, name);
    __GlNameTable *t = gc->framebufferNames;
    if (!__glNamesStore(gc, t, name, fb)) {
        gc->os.free(gc, fb);
        return nullptr;
    }
    if (!__glNamesMarkUsed(gc, t, name)) {
        __glNamesStore(gc, t, name, nullptr);
        gc->os.free(gc, fb);
        return nullptr;
    }
    return fb;
}

} // namespace gl_fb_objects

// An empty slot and a hook that returns 0 look the same to the caller.
uintptr_t __glFbHwCall(__GlContext *gc, uint32_t slot, uintptr_t a, uintptr_t b, uintptr_t c)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, a, b, c) : 0;
}

void __glFbDropTableEntry(__GlContext *gc, __GlNameTable *table, uint32_t name)
{
    // The pointer is cleared before the name is freed, since the object behind it has already been
    // destroyed.
    __glNamesStore(gc, table, name, nullptr);
    __glNamesDeleteName(gc, table, name);
}

void __glInitFramebufferRecord(__GlFramebuffer *fb, uint32_t name)
{
    *fb = __GlFramebuffer{};
    fb->name = name;
    fb->drawBufferCount = 1;
    fb->drawBuffers[0] = kGlFbColorAttachment0;
    fb->readBuffer = kGlFbColorAttachment0;
    // The window framebuffer starts with its status known and complete; a named one starts with no
    // status flag set.
    if (name == 0) {
        fb->flags = kGlFbStatusKnown | kGlFbComplete;
        fb->status = gl::GL_FRAMEBUFFER_COMPLETE;
    }
}

bool __glInitFramebufferState(__GlContext *gc)
{
    __GlFramebufferState &s = gc->framebuffer;
    // A table the context already holds is kept, and only a missing one is made.
    if (!gc->framebufferNames)
        gc->framebufferNames = __glNamesCreate(gc, kGlNamesFramebuffers, __glDeleteFramebufferObject);
    if (!gc->renderbufferNames)
        gc->renderbufferNames = __glNamesCreate(gc, kGlNamesRenderbuffers, __glDeleteRenderbufferObject);
    __glInitFramebufferRecord(&s.windowFramebuffer, 0);
    s.defaultRenderbuffer = __GlRenderbuffer{};
    s.defaultRenderbuffer.internalFormat = gl::GL_RGBA;
    s.drawFramebuffer = s.readFramebuffer = &s.windowFramebuffer;
    s.boundRenderbuffer = &s.defaultRenderbuffer;
    s.drawChangeSeen = s.readChangeSeen = 0;
    s.srgbAttachment = 0;
    // Remembered here because __glFbUpdateRecording overwrites callRecording and needs the
    // starting value to switch it back on.
    s.configuredRecording = gc->callRecording;
    s.releasing = 0;
    // Tested last, so the bindings point at the embedded objects even when a table could not be
    // made.
    if (gc->framebufferNames && gc->renderbufferNames)
        return true;
    __glSetError(GL_OUT_OF_MEMORY);
    return false;
}

void __glFreeFramebufferState(__GlContext *gc)
{
    using namespace gl_fb_objects;
    __GlFramebufferState &s = gc->framebuffer;
    // The bindings give up their holds (objects of tables other contexts
    // still share may go now), then the tables are released.
    __GlFramebuffer *draw = s.drawFramebuffer, *read = s.readFramebuffer;
    __GlRenderbuffer *rb = s.boundRenderbuffer;
    // The bindings move to the embedded objects before any hold is dropped, so the delete callback
    // doesn't find the object still bound here and try to unbind it.
    s.drawFramebuffer = s.readFramebuffer = &s.windowFramebuffer;
    s.boundRenderbuffer = &s.defaultRenderbuffer;
    if (gc->framebufferNames) {
        if (draw == read) {
            DropBindingHolds(gc, draw, 2);
        } else {
            DropBindingHolds(gc, draw, 1);
            DropBindingHolds(gc, read, 1);
        }
    }
    if (gc->renderbufferNames && rb && rb->name != 0 && --rb->refCount == 0 && (rb->flags & kGlFbDeletePending) &&
        __glNamesLookup(gc->renderbufferNames, rb->name) == rb && __glDeleteRenderbufferObject(gc, rb))
        __glFbDropTableEntry(gc, gc->renderbufferNames, rb->name);
    // From here the delete callback frees framebuffers without unbinding them, testing their count
    // or touching the name table.
    s.releasing = 1;
    __glNamesRelease(gc, gc->framebufferNames);
    gc->framebufferNames = nullptr;
    __glNamesRelease(gc, gc->renderbufferNames);
    gc->renderbufferNames = nullptr;
}

void __glShareFramebufferTables(__GlContext *gc, __GlContext *source)
{
    // Sharing with itself would have the context give up the very tables it is about to take.
    if (gc == source)
        return;
    if (source->framebufferNames)
        __glNamesShareTable(gc, &gc->framebufferNames, source->framebufferNames);
    if (source->renderbufferNames)
        __glNamesShareTable(gc, &gc->renderbufferNames, source->renderbufferNames);
}

void __glFbMarkBindingDirty(__GlContext *gc)
{
    // The colour, depth and stencil targets, the viewport's y flip and the
    // pixel paths' buffers.
    __glMarkDirty(gc->dirty, kGlDirtyRaster,
                  kGlRasterViewport | kGlRasterColorMask | kGlRasterDepthMask | kGlRasterStencilFrontMask |
                      kGlRasterStencilBackMask | kGlRasterScissor);
    __glMarkPixelPathDirty(gc->swDirty, kGlPixDrawBuffers | kGlPixReadBuffer);
}

// Works from the configured value, not the current one, so the switch can return: with recording
// configured and vertex caching on, binding framebuffer 5 gives 0 and going back to the window
// framebuffer gives 1, unless the first draw buffer is a front one.
void __glFbUpdateRecording(__GlContext *gc)
{
    const __GlFramebufferState &s = gc->framebuffer;
    const uint32_t first = gc->fragment.drawBuffers[0];
    const bool off = first == gl::GL_FRONT_LEFT || first == gl::GL_FRONT_RIGHT ||
                     s.drawFramebuffer != &s.windowFramebuffer || s.readFramebuffer != &s.windowFramebuffer;
    // Never back on once the vertex cache was switched off.
    gc->callRecording = off ? 0 : uint8_t(s.configuredRecording && gc->vertexCaching);
}

void __glBindFramebufferObject(__GlContext *gc, uint32_t target, uint32_t name)
{
    using namespace gl_fb_objects;
    __GlFramebufferState &s = gc->framebuffer;
    // Any target other than the read or draw one selects both binding points.
    const bool setDraw = target != kGlFbReadFramebuffer, setRead = target != kGlFbDrawFramebuffer;
    const bool drawSame = s.drawFramebuffer->name == name, readSame = s.readFramebuffer->name == name;
    if ((!setDraw || drawSame) && (!setRead || readSame))
        return;
    // Vertices already queued belong to the old framebuffer, so they must go out before the
    // bindings change.
    __glFlushVertexWork(gc);

    __GlFramebuffer *fb = &s.windowFramebuffer;
    if (name == 0) {
        gc->status &= ~kGlStatusFramebufferIncomplete;
    } else {
        fb = static_cast<__GlFramebuffer *>(__glNamesLookup(gc->framebufferNames, name));
        // A name without an object gets one at its first binding. If that fails, both bindings and
        // all counts are still as they were.
        if (!fb && !(fb = MakeFramebuffer(gc, name))) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
    }
    __GlFramebuffer *const oldDraw = s.drawFramebuffer, *const oldRead = s.readFramebuffer;
    __GlFramebuffer *const newDraw = setDraw ? fb : oldDraw, *const newRead = setRead ? fb : oldRead;
    // Only points that newly take fb add a hold. If fb is already the draw framebuffer and is now
    // bound to both, just the read side counts, and refCount goes from 1 to 2.
    if (name != 0)
        fb->refCount += int32_t(newDraw == fb && oldDraw != fb) + int32_t(newRead == fb && oldRead != fb);
    if (newDraw != oldDraw) {
        s.drawFramebuffer = newDraw;
        __glFbHwCall(gc, kGlHwBindDrawFramebuffer, reinterpret_cast<uintptr_t>(oldDraw),
                     reinterpret_cast<uintptr_t>(newDraw));
        // Records the count the back end has just been given with the binding, so only later
        // changes differ from it.
        s.drawChangeSeen = newDraw->changeCount;
    }
    if (newRead != oldRead) {
        s.readFramebuffer = newRead;
        __glFbHwCall(gc, kGlHwBindReadFramebuffer, reinterpret_cast<uintptr_t>(oldRead),
                     reinterpret_cast<uintptr_t>(newRead));
        s.readChangeSeen = newRead->changeCount;
    }
    __glFbMarkBindingDirty(gc);
    // The binding points each old framebuffer left (once for one that was both).
    if (oldDraw == oldRead) {
        // Holds are dropped only after the bindings have moved, because this may destroy the old
        // object. One that was both draw and read loses 2 when both points leave it, or 1 when
        // only one does.
        DropBindingHolds(gc, oldDraw, int32_t(newDraw != oldDraw) + int32_t(newRead != oldRead));
    } else {
        DropBindingHolds(gc, oldDraw, int32_t(newDraw != oldDraw));
        DropBindingHolds(gc, oldRead, int32_t(newRead != oldRead));
    }
    __glFbUpdateRecording(gc);
}

// Table delete callback. True means the object is freed and the caller must drop the table entry;
// false means another binding still holds it, and the last DropBindingHolds will call here again.
bool __glDeleteFramebufferObject(__GlContext *gc, void *object)
{
    auto *fb = static_cast<__GlFramebuffer *>(object);
    __GlFramebufferState &s = gc->framebuffer;
    if (!s.releasing) {
        // Unbinding here must not destroy it a second time.
        fb->flags &= ~kGlFbDeletePending;
        if (s.drawFramebuffer == fb)
            __glBindFramebufferObject(gc, kGlFbDrawFramebuffer, 0);
        if (s.readFramebuffer == fb)
            __glBindFramebufferObject(gc, kGlFbReadFramebuffer, 0);
        // Holds left after unbinding here come from elsewhere, such as a context sharing the
        // table, so deletion is only marked pending.
        if (fb->refCount != 0) {
            fb->flags |= kGlFbDeletePending;
            return false;
        }
        __glNamesRemoveRange(gc, gc->framebufferNames, fb->name, 1);
    }
    for (uint32_t i = 0; i < kGlFbSlots; i++) {
        __GlFramebufferAttachment &a = fb->attachments[i];
        if (a.objectType == 0)
            continue;
        const uint32_t type = a.objectType, objectName = a.objectName;
        // The slot is emptied before the release, so the callee sees only the slots still to go.
        // With one renderbuffer in slots 8 and 9, slot 9 still names it during the first call, and
        // none does during the second.
        a = __GlFramebufferAttachment{};
        __glReleaseAttachedObject(type, objectName, gc, fb);
    }
    gc->os.free(gc, fb);
    return true;
}

// Judges the base level alone; other mipmap levels are not looked at.
bool __glIsCubeComplete(const __GlTextureObject *t)
{
    if (!t || t->targetKind != kGlTexCubeMap || t->faceCount < 6 || !t->faces)
        return false;
    const int32_t base = t->params.baseLevel;
    // The base level is set separately from the storage, so it is checked before it indexes the
    // faces.
    if (base < 0 || base >= t->levelCount)
        return false;
    const __GlTexLevel &f0 = t->faces[0][base];
    if (f0.widthNoBorder == 0 || f0.heightNoBorder == 0 || f0.depthNoBorder == 0 ||
        f0.widthNoBorder != f0.heightNoBorder)
        return false;
    // Face 0 is known to be square and not empty, so matching its width and height proves the same
    // for the other five. A 64x64 face 0 with one 32x32 face fails here.
    for (int32_t f = 1; f < 6; f++) {
        const __GlTexLevel &l = t->faces[f][base];
        if (l.requestedFormat != f0.requestedFormat || l.border != f0.border ||
            l.widthNoBorder != f0.widthNoBorder || l.heightNoBorder != f0.heightNoBorder)
            return false;
    }
    return true;
}
