#pragma once
// The OpenGL section's pixel-engine part, run while a context is current:
// one pass of each source-stage family (the plain, packed, half, small-float
// and depth-stencil converters, a bitmap row, a block row, the luminance of
// a read-back and the colour and index transfers) printed as floats.
#include "sim/gl_runtime.h"

void GlDemonstratePixelStages(HGLRC rc);
