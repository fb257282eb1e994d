// The back end's drawables (driver operation 8), a named placeholder until
// its surfaces exist: every drawable operation is a no-op, never null, so
// the WGL layer may call any of them.
#include "context/context.h"
#include "hw/driver.h"
#include "wgl/wgl.h"

uint32_t __glHwInitDrawableOps(__GlDrawable *drawable, HWND)
{
    static const __GlDrawableOp nothing = [](__GlDrawable *, uintptr_t, uintptr_t) -> uintptr_t { return 0; };
    __GlDrawableOp *ops = reinterpret_cast<__GlDrawableOp *>(&drawable->ops);
    for (size_t i = 0; i < sizeof(__GlDrawableOps) / sizeof(__GlDrawableOp); i++)
        ops[i] = nothing;
    WGL_NOT_BUILT("__glHwInitDrawableOps (the back end's drawables)");
    return 1;
}
