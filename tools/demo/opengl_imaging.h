#pragma once
// The OpenGL section's imaging part, run while a context is current: a
// colour table, a 3 x 3 filter and a histogram defined, a table copied from
// the window, their queries and read-backs printed; then the imaging scene
// (a gradient through a colour table, a sharpening filter and a red-blue
// swap matrix while the histogram counts) drawn, written to
// opengl_imaging.png and its histogram printed.
#include "sim/gl_runtime.h"

void GlDemonstrateImaging(HGLRC rc);
