#pragma once
// The OpenGL section's texture part, run while a context is current:
// texture names generated, bound, shared with a second context and deleted
// through the runtime's proc table, completeness printed, and one pattern
// stored in eight texel layouts fetched back into "opengl_texels.png".
#include "sim/gl_runtime.h"

void GlDemonstrateTextures(HDC dc, HGLRC rc);
