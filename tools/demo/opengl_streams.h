#pragma once
// The OpenGL section's vertex streams, run while a context is current: a
// client-array triangle (positions and colours) drawn through the
// runtime's proc table, then the elements (format, stream, offset, fetch
// modifier), the streams and the index stream its set-up left for the
// engine.
#include "sim/gl_runtime.h"

void GlDemonstrateStreams(HGLRC rc);
