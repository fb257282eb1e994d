#pragma once
// The OpenGL section's WGL part, run while the linked driver is attached:
// a window, a pixel format, a context created, bound, flushed, released and
// deleted, with the handles, the drawable and the kernel objects printed;
// the escapes sent since the mark are printed as they come.
#include <cstddef>

void GlDemonstrateWgl(size_t *mark);
// Prints the class/code records the kernel driver was sent since the mark.
void GlPrintEscapes(size_t *mark, const char *when);
