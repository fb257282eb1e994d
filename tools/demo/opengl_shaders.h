#pragma once
// The OpenGL section's shader part, run while a context is current: three
// fixed-function vertex shaders generated from their keys and compiled on
// the hardware context, with their token counts, program ids and code sizes,
// and three fixed-function pixel shaders with their token counts and the
// cache hit of a second validation.
struct __GlContext;

void GlPrintShaders(__GlContext *gc);
