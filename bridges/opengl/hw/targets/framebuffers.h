#pragma once
// Framebuffer objects on the hardware: the completeness check of slot 178
// and the format lists it shares with the renderbuffer code.
#include <cstdint>

struct __GlContext;
struct __GlFramebuffer;

// 1 when complete; the status code stays in the framebuffer's cache, which
// answers later calls until the front end clears it.
uint32_t __glHwCheckFramebufferStatus(__GlContext *gc, __GlFramebuffer *fb);
uintptr_t hwCheckFramebufferStatus(__GlContext *gc, uintptr_t framebuffer, uintptr_t, uintptr_t);
bool __glHwIntegerRenderFormat(uint32_t internalFormat);
bool __glHwFloatRenderFormat(uint32_t internalFormat);
