#pragma once
// The OpenGL section's ARB program part, run while a context is current on
// the board's window: a triangle drawn by an ARB vertex program and an ARB
// fragment program through the kernel into the back buffer, written to
// "gl_arb_triangle.png" with its CRC-32 against the ARB rules' reference;
// then a program that fails to assemble, with the error position and string
// the GL reports.
#include "sim/gl_runtime.h"

void GlDemonstrateArbPrograms(HGLRC rc, int board);
