#pragma once
// The destination-side stages of the pixel engine: the packers of the
// working floats into every GL type and internal type, the index, stencil
// and raw packers, the bitmap packer and the byte swaps of the packed pass.
// Every stage has the protocol of pixels/span.h and treats `pixelsPerPass`
// pixels; the plain packers treat `dstComponents` floats per pixel.
#include <cstdint>

#include "pixels/span.h"

#define QX_PACK_STAGE(name) void name(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)

// ---- Normalised plain types ---------------------------------------------------
QX_PACK_STAGE(__glPackSpan_UNSIGNED_BYTE);
QX_PACK_STAGE(__glPackSpan_BYTE);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_SHORT);
QX_PACK_STAGE(__glPackSpan_SHORT);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT);
QX_PACK_STAGE(__glPackSpan_INT);
QX_PACK_STAGE(__glPackSpan_HALF_FLOAT);

// ---- Packed types: one element per pixel ----------------------------------------
QX_PACK_STAGE(__glPackSpan_UNSIGNED_BYTE_3_3_2);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_BYTE_2_3_3_REV);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_SHORT_5_6_5);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_SHORT_5_6_5_REV);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_SHORT_4_4_4_4);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_SHORT_4_4_4_4_REV);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_SHORT_5_5_5_1);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_SHORT_1_5_5_5_REV);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_8_8_8_8);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_8_8_8_8_REV);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_10_10_10_2);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_2_10_10_10_REV);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_BYTE_4_4);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_10F_11F_11F_REV);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_5_9_9_9_REV);
// Depth words: with dstComponents 2 the input is depth-stencil pairs,
// otherwise one depth per pixel (stencil byte 0).
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_24_8);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_24_HIGH);
QX_PACK_STAGE(__glPackSpan_UNSIGNED_INT_24);
QX_PACK_STAGE(__glPackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV);

// ---- Index, stencil and integer formats ------------------------------------------
QX_PACK_STAGE(__glPackIndexSpan_UNSIGNED_BYTE);
QX_PACK_STAGE(__glPackIndexSpan_BYTE);
QX_PACK_STAGE(__glPackIndexSpan_UNSIGNED_SHORT);
QX_PACK_STAGE(__glPackIndexSpan_SHORT);
QX_PACK_STAGE(__glPackIndexSpan_UNSIGNED_INT);
QX_PACK_STAGE(__glPackIndexSpan_INT);
// Raw values: truncated, the full width of the type kept.
QX_PACK_STAGE(__glPackRawSpan_UNSIGNED_BYTE);  // also GL_BYTE
QX_PACK_STAGE(__glPackRawSpan_UNSIGNED_SHORT); // also GL_SHORT
QX_PACK_STAGE(__glPackRawSpan_UNSIGNED_INT);
QX_PACK_STAGE(__glPackRawSpan_INT);
QX_PACK_STAGE(__glPackBitmapSpan);

// ---- Byte swaps of the packed pass -------------------------------------------------
QX_PACK_STAGE(__glSwapPackSpan2);
QX_PACK_STAGE(__glSwapPackSpan4);

// Truncation toward zero saturated to the 64-bit range; NaN gives 0.
int64_t __glChopToInt64(long double v);

#undef QX_PACK_STAGE
