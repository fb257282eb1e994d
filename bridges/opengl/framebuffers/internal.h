#pragma once
// What the framebuffer sources share: the back-end calls, the holds on
// attached objects, the table-entry removal and the binding.
#include <cstdint>

#include "context/context.h"
#include "framebuffers/objects.h"

enum : uint32_t {
    kGlFbTexture = 0x1702,
    kGlFbRenderbuffer = 0x8D41,
    kGlFbColorAttachment0 = 0x8CE0,
    kGlFbReadFramebuffer = 0x8CA8,
    kGlFbDrawFramebuffer = 0x8CA9,
    kGlFbFramebuffer = 0x8D40,
};

// Whether the context's framebuffer area was made (a context that failed
// during creation has none).
inline bool __glFbReady(const __GlContext *gc)
{
    return gc->framebuffer.drawFramebuffer && gc->framebuffer.readFramebuffer && gc->framebufferNames &&
           gc->renderbufferNames;
}

// A back-end slot (0 when the slot is empty).
uintptr_t __glFbHwCall(__GlContext *gc, uint32_t slot, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);

// Empties a table entry whose object is gone (the name is freed, nothing
// more is destroyed).
void __glFbDropTableEntry(__GlContext *gc, __GlNameTable *table, uint32_t name);

// Binding (name 0: the window framebuffer); errors recorded.
void __glBindFramebufferObject(__GlContext *gc, uint32_t target, uint32_t name);
void __glBindRenderbufferObject(__GlContext *gc, uint32_t name);

// Attaches one object (or none: type 0) to slots [first, first + count) of
// each framebuffer given, with the holds and releases; the user nodes are
// made first, so a failed allocation (GL_OUT_OF_MEMORY) changes nothing.
void __glFbAttach(__GlContext *gc, __GlFramebuffer *const *fbs, uint32_t fbCount, uint32_t first, uint32_t count,
                  const __GlFramebufferAttachment &a);
void __glReleaseAttachedObject(uint32_t type, uint32_t name, __GlContext *gc, __GlFramebuffer *fb);

// Marks what a new draw or read framebuffer changes.
void __glFbMarkBindingDirty(__GlContext *gc);
// The vertex front end's call-recording switch after a binding change.
void __glFbUpdateRecording(__GlContext *gc);
// The back end's completeness decision (cached in the record).
bool __glFbCheck(__GlContext *gc, __GlFramebuffer *fb);

