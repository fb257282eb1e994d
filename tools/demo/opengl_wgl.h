#pragma once
// The OpenGL section's WGL part, run while the linked driver is attached:
// a window, a pixel format, a context created, bound, flushed, released and
// deleted, with the handles, the drawable and the kernel objects printed.
void GlDemonstrateWgl();
