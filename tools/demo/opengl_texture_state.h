#pragma once
// The OpenGL section's texture and pixel state part, run while a context is
// current: a texture's filters, wraps and border colour, the environment set
// to GL_COMBINE, an eye-plane generation and a pixel map, set and queried
// through the runtime's proc table.
#include "sim/gl_runtime.h"

void GlDemonstrateTextureState(HDC dc, HGLRC rc);
