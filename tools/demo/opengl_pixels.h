#pragma once
// The OpenGL section's bitmap and accumulation part, run while a context is
// current: a line of bitmap text drawn by the 2D engine's colour expansion
// and again by the mask quads (an alpha test passing all keeps the 3D
// pipeline on), and, when the pixel format has an accumulation buffer, a
// blend of two colour fills through glAccum, and a gradient drawn with
// glDrawPixels from a pixel-unpack buffer; the back buffer read back with
// glReadPixels into "gl_pixels.png" with its CRC-32 against the GL rules'
// reference computed here, and read again into a pixel-pack buffer that,
// mapped, must hold the same bytes.
#include "sim/gl_runtime.h"

void GlDemonstratePixels(HGLRC rc, int board);
