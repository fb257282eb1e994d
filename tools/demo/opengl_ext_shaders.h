#pragma once
// The OpenGL section's extension shader part, run while a context is
// current on the board's window: a triangle drawn by an extension vertex
// shader (the position times the bound modelview-projection matrix, a
// variant colour times an invariant) through the kernel into the back
// buffer, written to "gl_ext_vertex_shader.png" with its CRC-32 against the
// reference the shader tests compute, with the symbol names the definition
// used; and a two-pass extension fragment shader's triangle, written to
// "gl_fragment_shader_ext.png" the same way.
#include "sim/gl_runtime.h"

void GlDemonstrateExtShaders(HGLRC rc, int board);
