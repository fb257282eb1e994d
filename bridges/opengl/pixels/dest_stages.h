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

// ---- Block-compressed destinations ------------------------------------------------
// Floats to the bytes the block encoders take: dstType fixes the bytes per texel.
QX_PACK_STAGE(__glQuantizeBlockBytes_UNSIGNED);
QX_PACK_STAGE(__glQuantizeBlockBytes_SIGNED);
// Four texel rows of `width` texels into one row of blocks.
QX_PACK_STAGE(__glEncodeBlockRow_DXT1);
QX_PACK_STAGE(__glEncodeBlockRow_DXT1_ALPHA);
QX_PACK_STAGE(__glEncodeBlockRow_DXT3);
QX_PACK_STAGE(__glEncodeBlockRow_DXT5);
QX_PACK_STAGE(__glEncodeBlockRow_ONE_CHANNEL);         // 0x5FFFFF, 0x9FFFFF
QX_PACK_STAGE(__glEncodeBlockRow_SIGNED_ONE_CHANNEL);  // 0x6FFFFF, 0xAFFFFF
QX_PACK_STAGE(__glEncodeBlockRow_TWO_CHANNELS);        // 0x7FFFFF, 0xBFFFFF
QX_PACK_STAGE(__glEncodeBlockRow_SIGNED_TWO_CHANNELS); // 0x8FFFFF, 0xCFFFFF
// Four decoded rows back to back to four destination rows.
QX_PACK_STAGE(__glScatterBlockRows);
// The block-row encoder of a block type code; null for any other type.
__GlSpanStage __glBlockRowEncoder(uint32_t type);
// Bytes per texel the encoder of a block type takes; 0 for any other type.
uint32_t __glBlockEncoderTexelBytes(uint32_t type);

// Truncation toward zero saturated to the 64-bit range; NaN gives 0.
int64_t __glChopToInt64(long double v);
// The normalised codes: trunc(x * scale + 0.5) and the signed
// trunc((x * scale - 1) / 2), before any masking.
uint64_t __glPackUnsignedNorm(float x, long double scale);
uint64_t __glPackSignedNorm(float x, long double scale);

#undef QX_PACK_STAGE
