// Drawing entries of the software table whose paths are still to come:
// each holds the draw drawable's mutex for the length of the call, as the
// finished entry will, and draws nothing.
#include "software/device.h"

uintptr_t __glSwBitmap(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}

uintptr_t __glSwDrawRasterPos(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}

// The point, line and triangle procedures the pickers install: they come
// with the point, line and triangle rasterizers and draw nothing until then.
#include "software/procs.h"

void __glSwFeedbackPoint(__GlContext *, void *) {}
void __glSwSelectPoint(__GlContext *, void *) {}
void __glSwFeedbackLine(__GlContext *, void *, void *) {}
void __glSwSelectLine(__GlContext *, void *, void *) {}
void __glSwFeedbackTriangle(__GlContext *, void *, void *, void *) {}
void __glSwSelectTriangle(__GlContext *, void *, void *, void *) {}
void __glSwFillAaTriangle(__GlContext *, void *, void *, void *) {}
