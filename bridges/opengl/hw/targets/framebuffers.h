#pragma once
// Framebuffer objects on the hardware: the completeness check of slot 178
// and the format lists it shares with the renderbuffer code.
#include <cstdint>

#include "copy/copy.h"

struct __GlContext;
struct __GlFramebuffer;

// 1 when complete; the status code stays in the framebuffer's cache, which
// answers later calls until the front end clears it.
uint32_t __glHwCheckFramebufferStatus(__GlContext *gc, __GlFramebuffer *fb);
uintptr_t hwCheckFramebufferStatus(__GlContext *gc, uintptr_t framebuffer, uintptr_t, uintptr_t);
bool __glHwIntegerRenderFormat(uint32_t internalFormat);
bool __glHwFloatRenderFormat(uint32_t internalFormat);

struct __GlBlitRequest;
// Blits between the current read and draw targets by the request's mask;
// 1 (0 without a hardware context or a request).
uint32_t __glHwBlitFramebuffer(__GlContext *gc, const __GlBlitRequest *request);
uintptr_t hwBlitFramebuffer(__GlContext *gc, uintptr_t request, uintptr_t, uintptr_t);
// Where the copies go: the common layer's copy; a test may watch them.
using __GlHwBlitSink = HRESULT (*)(__CilDevice *device, const CilBltArgs *args);
extern __GlHwBlitSink __glHwBlitSink;

// Renderbuffer format classes (0: refused).
enum : uint32_t {
    kGlHwRenderbufferColour = 2,
    kGlHwRenderbufferDepth = 3,
    kGlHwRenderbufferDepthStencil = 4,
    kGlHwRenderbufferStencil = 8,
};
uint32_t __glHwRenderbufferClass(uint32_t internalFormat);
// The sample count the chip family gives a request.
int32_t __glHwEffectiveSamples(uint32_t family, int32_t requested);
// Slots 172-174: the record at first bind, its release at deletion, the
// storage (1 when the surface and its view were made).
uintptr_t hwInitRenderbuffer(__GlContext *gc, uintptr_t renderbuffer, uintptr_t, uintptr_t);
uintptr_t hwDeleteRenderbuffer(__GlContext *gc, uintptr_t renderbuffer, uintptr_t, uintptr_t);
uintptr_t hwRenderbufferStorage(__GlContext *gc, uintptr_t renderbuffer, uintptr_t, uintptr_t);

// Slots 170 and 171 (an unread word, the framebuffer): the current draw or
// read framebuffer's attachments bound; slots 176 and 177 (framebuffer,
// attachment point, keep): a changed attachment of the bound draw
// framebuffer leaves the targets unless kept.
uintptr_t hwBindDrawFramebuffer(__GlContext *gc, uintptr_t, uintptr_t framebuffer, uintptr_t);
uintptr_t hwBindReadFramebuffer(__GlContext *gc, uintptr_t, uintptr_t framebuffer, uintptr_t);
uintptr_t hwAttachmentChanged(__GlContext *gc, uintptr_t framebuffer, uintptr_t point, uintptr_t keep);
