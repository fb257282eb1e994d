// The antialiased polygon filler the triangle picker installs: it comes
// with the antialiased polygons and draws nothing until then.
#include "software/procs.h"

void __glSwFillAaTriangle(__GlContext *, void *, void *, void *) {}

