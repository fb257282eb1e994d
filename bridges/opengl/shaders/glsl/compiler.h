#pragma once
// The driver's import of the GLSL compiler library: its 26 plain C entry
// points and the binding records it fills (one header shared with the
// library). Handles are opaque and 0 means failure; fc, the library's
// forward-compatible flag, is 1 in a context made forward-compatible for
// version 3.0 or 3.1.
#include "context/context.h"
#include "qxglsl/qxglsl.h"

inline uint32_t __glGlslFc(const __GlContext *gc)
{
    return __glIsForwardCompatible(gc) ? 1u : 0u;
}
