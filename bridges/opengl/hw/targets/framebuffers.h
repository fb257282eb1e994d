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
