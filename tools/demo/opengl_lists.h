#pragma once
// The OpenGL section's display lists, run while a context is current:
// nested lists compiled through the runtime's proc table, one calling the
// others through glCallLists with a list base, their records (code bytes,
// references, flags) and what running them did.
#include "sim/gl_runtime.h"

void GlDemonstrateLists(HGLRC rc);
