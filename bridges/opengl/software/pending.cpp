// Drawing entries of the software table whose paths are still to come:
// each holds the draw drawable's mutex for the length of the call, as the
// finished entry will, and draws nothing.
#include "software/device.h"

uintptr_t __glSwBitmap(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return __glSwHoldDrawableMutex(gc);
}

// The antialiased polygon filler the triangle picker installs: it comes
// with the antialiased polygons and draws nothing until then.
#include "software/procs.h"

void __glSwFillAaTriangle(__GlContext *, void *, void *, void *) {}

