#pragma once
// The OpenGL section's framebuffer part, run while a context is current: a
// framebuffer object with a texture colour attachment and a depth
// renderbuffer, its status before and after a mismatched attachment, and a
// window region saved and restored, through the entry stubs.
#include "sim/gl_runtime.h"

void GlDemonstrateFramebuffers(HDC dc, HGLRC rc);
