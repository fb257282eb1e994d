#pragma once
// The OpenGL section's first triangle, run while a context is current: the
// modelview and projection set through the entry points, depth test on, a
// triangle in the consecutive form and a quad converted to triangles in
// the inline form, written by the draw packet emitters and drawn by a
// simulated engine into "opengl_triangle.png", its CRC-32 against the GL
// rules' reference and the draw packets' words.
#include "sim/gl_runtime.h"

void GlDemonstrateTriangle(HGLRC rc);
