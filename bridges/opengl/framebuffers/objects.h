#pragma once
// Framebuffer and renderbuffer objects: their records, the context's
// framebuffer area (the window-system framebuffer and the default
// renderbuffer embedded, the three bindings, the change counts last handed
// to the back end), and the operations other areas call: the state's
// creation, sharing and release, the check every draw and pixel operation
// runs first, and the buffer regions of the draw drawable.
//
// Holds: an object attached to a framebuffer holds one reference and one
// user node keyed by that framebuffer, however many of its slots name it;
// a framebuffer holds one reference per binding point (draw, read) that
// holds it, a renderbuffer one for being the bound renderbuffer. Texture
// counts change under the share lock. Everything that touches video memory
// goes through the back end's framebuffer slots.
#include <cstdint>

struct __GlContext;
struct __GlTexFormat;
struct __GlTexUserNode;
struct __GlTextureObject;

// One attachment slot: 0-7 the colour attachments, 8 depth, 9 stencil. An
// empty slot is all zero.
struct __GlFramebufferAttachment {
    uint32_t objectType; // 0, GL_TEXTURE or GL_RENDERBUFFER
    uint32_t objectName;
    int32_t level;
    int32_t face; // cube-map face, or the layer of an array texture
    int32_t zOffset;
    uint8_t layered;
};
inline constexpr uint32_t kGlFbSlots = 10;
inline constexpr uint32_t kGlFbColorSlots = 8;
inline constexpr uint32_t kGlFbDepthSlot = 8;
inline constexpr uint32_t kGlFbStencilSlot = 9;

// Framebuffer and renderbuffer flags.
enum : uint32_t {
    kGlFbDeletePending = 1u << 0,
    kGlFbStatusKnown = 1u << 8,
    kGlFbComplete = 1u << 9,
};

struct __GlFramebuffer {
    int32_t refCount; // binding points that hold it; 0 for the window framebuffer
    uint32_t name;
    __GlFramebufferAttachment attachments[kGlFbSlots];
    uint32_t drawBuffers[8];
    uint32_t readBuffer;
    int32_t drawBufferCount;
    uint32_t flags;
    uint32_t status;
    int32_t width, height;
    int32_t samples;
    uint8_t integerColor;
    uint8_t floatColor;
    uint32_t changeCount; // every attachment change and storage change of an attached renderbuffer
};

struct __GlRenderbuffer {
    int32_t refCount;
    __GlTexUserNode *attachedFramebuffers; // keyed by framebuffer; no notify
    uint32_t name;
    int32_t width, height;
    uint32_t internalFormat;
    int32_t samples;
    uint32_t flags;
    const __GlTexFormat *format; // null until storage is given
    void *hwSurface;             // the back end's record
    // The back end's words.
    int32_t effectiveSamples;
    int32_t formatClass;
    int32_t formatIndex;
};

struct __GlFramebufferState {
    __GlFramebuffer windowFramebuffer;
    __GlRenderbuffer defaultRenderbuffer;
    __GlFramebuffer *drawFramebuffer, *readFramebuffer;
    __GlRenderbuffer *boundRenderbuffer;
    uint32_t drawChangeSeen, readChangeSeen;
    uint8_t srgbAttachment;
    uint8_t configuredRecording; // the call-recording value the context was made with
    uint8_t releasing;           // the context is going: no back-end calls
};

// The back end's framebuffer slots.
enum : uint32_t {
    kGlHwBindDrawFramebuffer = 170,
    kGlHwBindReadFramebuffer = 171,
    kGlHwInitRenderbuffer = 172,
    kGlHwDeleteRenderbuffer = 173,
    kGlHwRenderbufferStorage = 174,
    kGlHwBlitFramebuffer = 175,
    kGlHwFramebufferTextureChanged = 176,
    kGlHwFramebufferRenderbufferChanged = 177,
    kGlHwCheckFramebufferStatus = 178,
    kGlHwPreOperation = 190,
};

// The back end's clear slots: 129 (mask), 130 (buffer, draw buffer, value
// pointer as the application gave it), 131 (buffer, draw buffer, the address
// of a __GlClearDepthStencil).
enum : uint32_t { kGlHwClear = 129, kGlHwClearBuffer = 130, kGlHwClearBufferfi = 131 };
struct __GlClearDepthStencil {
    float depth;
    int32_t stencil;
};
// The worker of glClearBuffer{iv,uiv,fv} (the begin/end test done).
void __glDoClearBuffer(__GlContext *gc, uint32_t buffer, int32_t drawbuffer, const void *value);

// What slot 175 receives as its first argument.
struct __GlBlitRequest {
    int32_t srcX0, srcY0, srcX1, srcY1;
    int32_t dstX0, dstY0, dstX1, dstY1;
    uint32_t mask, filter;
};

// Context creation: the tables (unless the context holds them), the window
// framebuffer and default renderbuffer, the bindings. False (with
// GL_OUT_OF_MEMORY) when a table could not be made.
bool __glInitFramebufferState(__GlContext *gc);
// Context destruction: the framebuffer table's reference first, the
// renderbuffer table's next (before the textures go).
void __glFreeFramebufferState(__GlContext *gc);
// List sharing: the context gives up its two tables and takes the other's.
void __glShareFramebufferTables(__GlContext *gc, __GlContext *source);
void __glInitFramebufferRecord(__GlFramebuffer *fb, uint32_t name);

// Runs first in every drawing and pixel operation: sets or clears the
// context's framebuffer-error status bit (the callers skip their work while
// it is set) and hands moved framebuffers to the back end.
void __glValidateFramebuffers(__GlContext *gc);

bool __glIsCubeComplete(const __GlTextureObject *texture);

// A texture being deleted leaves every slot of the current draw and read
// framebuffers that names it (its pending delete cleared for the while).
void __glDetachFromBoundFramebuffers(__GlContext *gc, __GlTextureObject *texture);

// The table delete callbacks.
bool __glDeleteFramebufferObject(__GlContext *gc, void *object);
bool __glDeleteRenderbufferObject(__GlContext *gc, void *object);

// The name of the bound draw and read framebuffers (0: the window's).
inline uint32_t __glDrawFramebufferName(const __GlFramebufferState &s)
{
    return s.drawFramebuffer ? s.drawFramebuffer->name : 0;
}

// The buffer-region context methods: ids from 1, looked up in the draw
// drawable's list (an unknown id does nothing).
uint32_t __glCreateBufferRegion(__GlContext *gc, uint32_t bits);
void __glDeleteBufferRegion(__GlContext *gc, uint32_t id);
bool __glSaveBufferRegion(__GlContext *gc, uint32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
bool __glRestoreBufferRegion(__GlContext *gc, uint32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t xSrc, int32_t ySrc);

struct __GlEntryTable;
const __GlEntryTable &__glFramebufferEntries();
