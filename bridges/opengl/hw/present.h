#pragma once
// The back end's present of a drawable.
#include <cstdint>

struct __GlContext;
struct __GlDrawable;

// Exchanges the drawable's front and back surfaces (or rotates them with a
// second back buffer) when the drawable flips or the option
// "QxGDW_OGL_USENEWFRONTBUFFER" is on and the configuration is not
// swap-copy; re-binds the context's targets when it draws into it.
void __glHwExchangeBuffers(__GlContext *gc, __GlDrawable *drawable);
// The drawable's present operation: 'args' is the __GlPresentArgs record.
// 1 when the kernel accepted the present, 0 otherwise (no surfaces, a
// refused present or a path not built).
uintptr_t __glHwPresent(__GlDrawable *drawable, uintptr_t args, uintptr_t);
