#pragma once
// The OpenGL section's software-device part, run while a context is
// current: a blended, depth-tested gradient of fragments through the
// software device's fragment chain into the back buffer, written to
// "gl_sw_fragments.png" with its CRC-32 against the GL rules' reference.
#include "sim/gl_runtime.h"

void GlDemonstrateSwFragments(HGLRC rc);

// The span pipeline's part: a textured (bilinear, GL_MODULATE),
// depth-tested (GL_LESS) 64 x 64 block of smooth spans through the
// validated span lists into the back buffer, written to "gl_sw_spans.png"
// with its CRC-32 against the GL rules' reference.
void GlDemonstrateSwSpans(HGLRC rc);
