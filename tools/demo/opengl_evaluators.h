#pragma once
// The OpenGL section's evaluator frame, run while a context is current on
// the board's window: a bicubic patch evaluated by glEvalMesh2, the window
// positions of its first row of points read back through feedback next to
// the Bezier definition's, and the filled patch drawn through the kernel
// into the back buffer, written to "gl_evaluator.png" against the pixels
// its quads cover under GL's rules.
#include "sim/gl_runtime.h"

void GlDemonstrateEvaluator(HGLRC rc, int board);
