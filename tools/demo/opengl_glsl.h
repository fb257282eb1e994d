#pragma once
// The OpenGL section's GLSL uniform part, run while a context is current on
// the board's window: one GLSL program draws two triangles, its mat4
// transform and vec4 tint set before each, through the kernel into the back
// buffer, written to "gl_glsl_uniforms.png" with its CRC-32 against the GL
// rules' reference, and each uniform as glGetUniformfv reads it back. The
// current program and colour are given back as they were.
#include "sim/gl_runtime.h"

void GlDemonstrateGlslUniforms(HGLRC rc, int board);
