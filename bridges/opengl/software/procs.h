#pragma once
// The point, line and triangle procedures the primitive pickers install,
// the feedback writers and the raster-position vertex.
#include "software/device.h"

void __glSwFeedbackPoint(__GlContext *gc, void *vertex);
void __glSwSelectPoint(__GlContext *gc, void *vertex);
void __glSwSmoothPoint(__GlContext *gc, void *vertex);
void __glSwSizedPoint(__GlContext *gc, void *vertex);
void __glSwTexturedPoint(__GlContext *gc, void *vertex);
void __glSwPoint(__GlContext *gc, void *vertex);
// The covered fraction (sixteenths) of the pixel whose lower-left corner
// lies at (dx, dy) from a disc's centre of squared radius r2.
float __glSwPointCoverage(float dx, float dy, float r2);

void __glSwFeedbackLine(__GlContext *gc, void *a, void *b);
void __glSwSelectLine(__GlContext *gc, void *a, void *b);
void __glSwRenderAaLine(__GlContext *gc, void *a, void *b);
void __glSwRenderLine(__GlContext *gc, void *a, void *b);
void __glSwFogLineSmooth(__GlContext *gc, void *a, void *b);
void __glSwFogLineFlat(__GlContext *gc, void *a, void *b);

void __glSwNoTriangle(__GlContext *gc, void *a, void *b, void *c);
void __glSwFeedbackTriangle(__GlContext *gc, void *a, void *b, void *c);
void __glSwSelectTriangle(__GlContext *gc, void *a, void *b, void *c);
void __glSwRenderTriangle(__GlContext *gc, void *a, void *b, void *c);
void __glSwFillTriangle(__GlContext *gc, void *a, void *b, void *c);
void __glSwFillAaTriangle(__GlContext *gc, void *a, void *b, void *c);
void __glSwFogTriangleSmooth(__GlContext *gc, void *a, void *b, void *c);
void __glSwFogTriangleFlat(__GlContext *gc, void *a, void *b, void *c);

// Feedback: the drawable-height flip of window y on a Y-inverted drawable,
// one vertex in the buffer's type, and the pixel operations' tokens with the
// raster position.
struct __GlSwVertex;
float __glSwFlipY(__GlContext *gc, float y);
void __glSwFeedbackVertex(__GlContext *gc, const __GlSwVertex *vertex);
void __glSwFeedbackDrawPixels(__GlContext *gc);
void __glSwFeedbackCopyPixels(__GlContext *gc);
void __glSwFeedbackBitmap(__GlContext *gc);
// The raster position from the taken draw request's first vertex.
void __glSwDrawRasterPosVertex(__GlContext *gc);

// The bitmap: its record, the drawing of its bits (rows of ceil(width / 8)
// bytes) and the unpacking into that form.
struct __GlSwBitmapRecord {
    int32_t width, height;
    float xorig, yorig, xmove, ymove;
};
void __glSwBitmapCore(__GlContext *gc, const __GlSwBitmapRecord &bitmap, const uint8_t *bits);
void __glSwBitmapUnpack(__GlContext *gc, int32_t width, int32_t height, float xorig, float yorig, float xmove,
                        float ymove, const uint8_t *bitmap);

void __glSwPickPointProc(__GlContext *gc);
void __glSwPickLineProcs(__GlContext *gc);
void __glSwPickTriangleProcs(__GlContext *gc);
