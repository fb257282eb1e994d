#pragma once
// The OpenGL section's fragment-operation part, run while a context is
// current: depth LESS then GREATER, stencil replace then EQUAL and a
// logic-op XOR set through the entry points, the driver's registers drawn
// by a simulated engine into "opengl_fragment_ops.png", its CRC-32 against
// the GL rules' reference and the register words the last span carried.
#include "sim/gl_runtime.h"

void GlDemonstrateFragmentOps(HGLRC rc);
