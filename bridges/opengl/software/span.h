#pragma once
// The span pipeline: the stages a run of pixels passes through (window
// clip, polygon stipple, stencil and depth, shading, texturing, the
// secondary sum, the alpha test, the colour store), the runners over the
// stage lists, and the helper that moves a span's start by n pixels.
#include "software/device.h"

// Stages. Unmasked forms: true when the stage wrote a mask. Masked forms:
// true when no pixel is left.
bool __glSwClipSpan(__GlContext *gc);
bool __glSwStippleSpan(__GlContext *gc);
bool __glSwStippleMaskedSpan(__GlContext *gc);
bool __glSwStencilTestSpan(__GlContext *gc);
bool __glSwStencilTestMaskedSpan(__GlContext *gc);
bool __glSwDepthTestSpan(__GlContext *gc);
bool __glSwDepthTestMaskedSpan(__GlContext *gc);
bool __glSwDepthStencilSpan(__GlContext *gc);
bool __glSwDepthStencilMaskedSpan(__GlContext *gc);
bool __glSwStencilPassSpan(__GlContext *gc);
bool __glSwStencilPassMaskedSpan(__GlContext *gc);
bool __glSwShadeSmoothSpan(__GlContext *gc);
bool __glSwShadeFlatSpan(__GlContext *gc);
bool __glSwTextureSpan(__GlContext *gc);
bool __glSwTextureMaskedSpan(__GlContext *gc);
bool __glSwAddSecondarySpan(__GlContext *gc);
bool __glSwAlphaTestSpan(__GlContext *gc);
bool __glSwAlphaTestMaskedSpan(__GlContext *gc);

// Runners: one colour buffer; front then back with the colours saved
// between them; nothing (depth GL_NEVER without stencil). Spans longer than
// the arrays are run in pieces of at most kGlSwMaxSpan pixels.
void __glSwProcessSpan(__GlContext *gc);
void __glSwProcessSpanFrontAndBack(__GlContext *gc);
void __glSwProcessSpanNothing(__GlContext *gc);

// Moves the span's start n pixels right: x, depth (group restarts from
// dzdx32), colours, texture coordinates and the depth and stencil
// addresses. The length is left to the caller.
void __glSwAdvanceSpan(__GlContext *gc, __GlSwSpan *span, int32_t n);
// The depth and stencil addresses of (x, y) in the draw drawable's locked
// buffers (null without the buffer).
void __glSwSpanAddresses(__GlContext *gc, __GlSwSpan *span);

// Builds the stage lists and the runner from the device's enables and the
// GL state.
void __glSwPickSpanProcs(__GlContext *gc);
// The front colour buffer's alpha-test table from the alpha function and
// the device's reference (allocated with the drawable's allocator).
void __glSwBuildAlphaTestTable(__GlContext *gc);

// The state validation and its pickers.
void __glSwValidate(__GlContext *gc);
bool __glSwViewportInsideClipBox(__GlContext *gc);
void __glSwUpdateColorClamp(__GlContext *gc);
void __glSwPickDepthTest(__GlContext *gc);
void __glSwPickTexSamplers(__GlContext *gc);
