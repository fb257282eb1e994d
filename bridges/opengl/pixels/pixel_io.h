#pragma once
// The framebuffer ends of the pixel engine: the span writers of DrawPixels
// and CopyPixels (colour fragments, depth fragments, stencil and
// depth-stencil stores, each in a form for horizontal zooms up to 1 and one
// for larger zooms), the span readers of ReadPixels and CopyPixels (whole
// rows, or only the pixels a shrinking zoom keeps), the unscaling of read
// colours, and the software pixel path's set-ups, zoomed clip and drivers.
#include <cstdint>

#include "pixels/span.h"

#define QX_PIXEL_WRITER(name) void name(__GlContext *gc, __GlSpanInfo *span, const void *in)
#define QX_PIXEL_READER(name) void name(__GlContext *gc, __GlSpanInfo *span, void *out)

QX_PIXEL_WRITER(__glWriteSpan_COLOR);
QX_PIXEL_WRITER(__glWriteSpan_COLOR_ZOOM);
QX_PIXEL_WRITER(__glWriteSpan_DEPTH);
QX_PIXEL_WRITER(__glWriteSpan_DEPTH_ZOOM);
QX_PIXEL_WRITER(__glWriteSpan_STENCIL);
QX_PIXEL_WRITER(__glWriteSpan_STENCIL_ZOOM);
QX_PIXEL_WRITER(__glWriteSpan_DEPTH_STENCIL);
QX_PIXEL_WRITER(__glWriteSpan_DEPTH_STENCIL_ZOOM);

// The DrawPixels fast writers of 8-bit client rows, and the shrink copies
// of n bytes per kept pixel in front of them.
QX_PIXEL_WRITER(__glWriteFastSpan_RGBA8);
QX_PIXEL_WRITER(__glWriteFastSpan_RGBA8_ZOOM);
QX_PIXEL_WRITER(__glWriteFastSpan_RGB8);
QX_PIXEL_WRITER(__glWriteFastSpan_RGB8_ZOOM);
QX_PIXEL_WRITER(__glWriteFastSpan_INDEX8);
QX_PIXEL_WRITER(__glWriteFastSpan_INDEX8_ZOOM);
void __glShrinkCopySpan_1(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glShrinkCopySpan_3(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glShrinkCopySpan_4(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);

QX_PIXEL_READER(__glReadSpan_COLOR);
QX_PIXEL_READER(__glReadSpan_COLOR_KEPT);
QX_PIXEL_READER(__glReadSpan_DEPTH);
QX_PIXEL_READER(__glReadSpan_DEPTH_KEPT);
QX_PIXEL_READER(__glReadSpan_STENCIL);
QX_PIXEL_READER(__glReadSpan_STENCIL_KEPT);
QX_PIXEL_READER(__glReadSpan_DEPTH_STENCIL);
QX_PIXEL_READER(__glReadSpan_DEPTH_STENCIL_KEPT);
// The ReadPixels fast readers: each is the whole chain and writes the
// client row itself.
QX_PIXEL_READER(__glReadFastSpan_BGRA8_TO_RGB8);
QX_PIXEL_READER(__glReadFastSpan_BGRA8_TO_RGBA8);
QX_PIXEL_READER(__glReadFastSpan_BGRA8_TO_8888_REV);
QX_PIXEL_READER(__glReadFastSpan_FLOAT);         // depth floats of a read-back image
QX_PIXEL_READER(__glReadFastSpan_STENCIL_FLOAT); // stencil floats of a read-back image
QX_PIXEL_READER(__glReadFastSpan_DEPTH_UINT);    // the depth buffer's words, high bits first
// Read-back images by their layout (format, type).
QX_PIXEL_READER(__glReadStagingSpan_BGRA8);
QX_PIXEL_READER(__glReadStagingSpan_RGBA8);
QX_PIXEL_READER(__glReadStagingSpan_RGBA16);
QX_PIXEL_READER(__glReadStagingSpan_RGBA4444);
QX_PIXEL_READER(__glReadStagingSpan_RGBA5551);
QX_PIXEL_READER(__glReadStagingSpan_RGBA1010102);
QX_PIXEL_READER(__glReadStagingSpan_RGB565);
QX_PIXEL_READER(__glReadStagingSpan_R8);
QX_PIXEL_READER(__glReadStagingSpan_R16);
QX_PIXEL_READER(__glReadStagingSpan_RG8);
QX_PIXEL_READER(__glReadStagingSpan_RG16);
QX_PIXEL_READER(__glReadStagingSpan_DEPTH16);
QX_PIXEL_READER(__glReadStagingSpan_DEPTH24); // both 24-bit word layouts
QX_PIXEL_READER(__glReadStagingSpan_FLOAT);   // depth floats
QX_PIXEL_READER(__glReadStagingSpan_STENCIL_WORD);
QX_PIXEL_READER(__glReadStagingSpan_STENCIL_BYTE);
QX_PIXEL_READER(__glReadStagingSpan_STENCIL_FLOAT);
QX_PIXEL_READER(__glReadStagingSpan_DEPTH_STENCIL_24_8);
QX_PIXEL_READER(__glReadStagingSpan_DEPTH_STENCIL_FLOAT);
QX_PIXEL_READER(__glReadStagingSpan_DEPTH_STENCIL_PLANES);
// RGBA in buffer units to [0, 1] by the read buffer's inverse scales.
void __glUnscaleColorSpan(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);

#undef QX_PIXEL_WRITER
#undef QX_PIXEL_READER

// The software pixel path. The set-ups fill the request for a draw from
// memory into the framebuffer and a read from the framebuffer into memory.
void __glSetupDrawPixelsSpan(__GlContext *gc, __GlSpanInfo *span, uint32_t format, int32_t width, int32_t height,
                             uint32_t type, const void *pixels);
void __glSetupReadPixelsSpan(__GlContext *gc, __GlSpanInfo *span, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint32_t format, uint32_t type, void *pixels);
// Clips the zoomed destination rectangle to the clip box; false when
// nothing of it remains (or a zoom is zero or not finite).
bool __glClipZoomedPixelRect(__GlContext *gc, __GlSpanInfo *span);
// The drivers: the draw-side buffers are locked by the caller for a draw;
// the read locks the source buffer itself.
void __glSwDrawPixelsRect(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type,
                          const void *pixels);
void __glSwReadPixelsRect(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                          uint32_t type, void *pixels);
// CopyPixels: the set-up, the clip of the source and then of the zoomed
// destination with the overlap decision, and the driver, which locks the
// draw side (colour, depth, stencil) and then the source.
void __glSetupCopyPixelsSpan(__GlContext *gc, __GlSpanInfo *span, uint32_t format, int32_t x, int32_t y,
                             int32_t width, int32_t height);
bool __glClipCopyPixelRect(__GlContext *gc, __GlSpanInfo *span);
void __glSwCopyPixelsRect(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format);

// The arguments of the device's DrawPixels and ReadPixels operations, handed
// through the first word of the procedure slot.
struct __GlPixelOpArgs {
    int32_t x, y, width, height;
    uint32_t format, type;
    const void *source;
    void *destination;
};
// The arguments of the device's Bitmap operation.
struct __GlBitmapArgs {
    int32_t width, height;
    float xorig, yorig, xmove, ymove;
    const uint8_t *bitmap;
    const void *unpackBuffer; // the bound unpack buffer's object, or null
};
