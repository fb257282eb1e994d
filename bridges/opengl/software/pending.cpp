// Drawing entries of the software table whose paths are still to come:
// each holds the draw drawable's mutex for the length of the call, as the
// finished entry will, and draws nothing.
#include "software/device.h"

uintptr_t __glSwDrawPixels(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}

uintptr_t __glSwReadPixels(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}

uintptr_t __glSwCopyPixels(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}

uintptr_t __glSwBitmap(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}

uintptr_t __glSwDrawRasterPos(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}
