#pragma once
// The OpenGL section's stream output, run while a context is current: a
// triangle in GL_FEEDBACK and in GL_SELECT render mode (the hardware
// vertex stage's captured vertices drawn by the software rasterizer), a
// program's varying captured by transform feedback, and an occlusion query
// and a primitives-generated query answered by the engine.
#include "sim/gl_runtime.h"

void GlDemonstrateCapture(HGLRC rc);
