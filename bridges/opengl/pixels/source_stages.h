#pragma once
// The source-side stages of the pixel engine: the unpack stages (bitmaps,
// byte swaps and shrinks, the converters of every type to floats, block
// rows and their byte converters, the four-row gather and the plain copy),
// the component stages (expansion to RGBA, reduction, selection, clamps),
// the pixel-transfer stages and the two 8-bit table builders. Every stage
// has the protocol of pixels/span.h and treats `pixelsPerPass` pixels.
#include <cstdint>

#include "pixels/span.h"

#define QX_SPAN_STAGE(name) void name(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)

// ---- Unpack ------------------------------------------------------------------
QX_SPAN_STAGE(__glUnpackBitmapSpan);       // zoom table in the shrinking sense
QX_SPAN_STAGE(__glUnpackBitmapSpanDirect);
QX_SPAN_STAGE(__glSwapSpan2);
QX_SPAN_STAGE(__glSwapSpan4);
QX_SPAN_STAGE(__glSwapShrinkSpan2);
QX_SPAN_STAGE(__glSwapShrinkSpan4);
QX_SPAN_STAGE(__glShrinkSpan);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_BYTE);
QX_SPAN_STAGE(__glUnpackSpan_BYTE);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_SHORT);
QX_SPAN_STAGE(__glUnpackSpan_SHORT);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT);
QX_SPAN_STAGE(__glUnpackSpan_INT);
QX_SPAN_STAGE(__glUnpackSpan_HALF_FLOAT);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_BYTE_3_3_2);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_BYTE_2_3_3_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_SHORT_5_6_5);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_SHORT_5_6_5_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_SHORT_4_4_4_4);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_SHORT_4_4_4_4_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_SHORT_5_5_5_1);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_SHORT_1_5_5_5_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_8_8_8_8);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_8_8_8_8_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_10_10_10_2);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_2_10_10_10_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_BYTE_4_4);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_10F_11F_11F_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_5_9_9_9_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_24_8);
QX_SPAN_STAGE(__glUnpackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_24);
QX_SPAN_STAGE(__glUnpackSpan_UNSIGNED_INT_24_HIGH);
QX_SPAN_STAGE(__glUnpackRawSpan_UNSIGNED_BYTE);
QX_SPAN_STAGE(__glUnpackRawSpan_BYTE);
QX_SPAN_STAGE(__glUnpackRawSpan_UNSIGNED_SHORT);
QX_SPAN_STAGE(__glUnpackRawSpan_SHORT);
QX_SPAN_STAGE(__glUnpackRawSpan_UNSIGNED_INT);
QX_SPAN_STAGE(__glUnpackRawSpan_INT);
QX_SPAN_STAGE(__glUnpackRawCountSpan);
QX_SPAN_STAGE(__glDecodeBlockRow_DXT1);
QX_SPAN_STAGE(__glDecodeBlockRow_DXT1_ALPHA);
QX_SPAN_STAGE(__glDecodeBlockRow_DXT3);
QX_SPAN_STAGE(__glDecodeBlockRow_DXT5);
QX_SPAN_STAGE(__glDecodeBlockRow_ONE_CHANNEL);        // 0x5FFFFF, 0x9FFFFF
QX_SPAN_STAGE(__glDecodeBlockRow_SIGNED_ONE_CHANNEL); // 0x6FFFFF, 0xAFFFFF
QX_SPAN_STAGE(__glDecodeBlockRow_TWO_CHANNELS);       // 0x7FFFFF, 0xBFFFFF
QX_SPAN_STAGE(__glDecodeBlockRow_SIGNED_TWO_CHANNELS); // 0x8FFFFF, 0xCFFFFF
QX_SPAN_STAGE(__glBlockBytesToFloatSpan);       // srcComponents bytes per texel
QX_SPAN_STAGE(__glSignedBlockBytesToFloatSpan); // srcComponents bytes per texel
QX_SPAN_STAGE(__glGatherBlockRows);
QX_SPAN_STAGE(__glCopySpan);
// The block-row decoder of a block type code; null for any other type.
__GlSpanStage __glBlockRowDecoder(uint32_t type);

// ---- Components --------------------------------------------------------------
QX_SPAN_STAGE(__glExpandSpan_RED);
QX_SPAN_STAGE(__glExpandSpan_GREEN);
QX_SPAN_STAGE(__glExpandSpan_BLUE);
QX_SPAN_STAGE(__glExpandSpan_ALPHA);
QX_SPAN_STAGE(__glExpandSpan_RG);
QX_SPAN_STAGE(__glExpandSpan_RGB);
QX_SPAN_STAGE(__glExpandSpan_BGR);
QX_SPAN_STAGE(__glExpandSpan_LUMINANCE);
QX_SPAN_STAGE(__glExpandSpan_LUMINANCE_ALPHA);
QX_SPAN_STAGE(__glExpandSpan_INTENSITY);
QX_SPAN_STAGE(__glRedOnlySpan);
QX_SPAN_STAGE(__glRedAlphaOnlySpan);
QX_SPAN_STAGE(__glReduceSpan_RGB);
QX_SPAN_STAGE(__glReduceSpan_ALPHA);
QX_SPAN_STAGE(__glReduceSpan_LUMINANCE);
QX_SPAN_STAGE(__glReduceSpan_LUMINANCE_ALPHA);
QX_SPAN_STAGE(__glReduceSpan_INTENSITY);
QX_SPAN_STAGE(__glSelectSpan_RED);
QX_SPAN_STAGE(__glSelectSpan_GREEN);
QX_SPAN_STAGE(__glSelectSpan_BLUE);
QX_SPAN_STAGE(__glSelectSpan_ALPHA);
QX_SPAN_STAGE(__glSelectSpan_RG);
QX_SPAN_STAGE(__glSelectSpan_RGB);
QX_SPAN_STAGE(__glSelectSpan_BGR);
QX_SPAN_STAGE(__glSelectSpan_BGRA); // also the BGRA expansion
QX_SPAN_STAGE(__glSelectSpan_ABGR); // also the ABGR expansion
// Luminance of a read-back of the framebuffer: the average of the colours.
QX_SPAN_STAGE(__glSelectSpan_LUMINANCE_READ);
QX_SPAN_STAGE(__glSelectSpan_LUMINANCE_ALPHA_READ);
// Luminance of every other operation: red.
QX_SPAN_STAGE(__glSelectSpan_LUMINANCE);
QX_SPAN_STAGE(__glSelectSpan_LUMINANCE_ALPHA);
// Both clamps treat pixelsPerPass x dstComponents floats (4 per pixel when
// dstComponents is 0, an RGBA writer's input).
QX_SPAN_STAGE(__glClampSpan);
QX_SPAN_STAGE(__glClampSignedSpan);

// ---- Pixel transfer ------------------------------------------------------------
QX_SPAN_STAGE(__glTransferStageRGBA);
QX_SPAN_STAGE(__glTransferStageABGR);
QX_SPAN_STAGE(__glTransferStageBGRA);
QX_SPAN_STAGE(__glTransferStageRGB);
QX_SPAN_STAGE(__glTransferStageBGR);
QX_SPAN_STAGE(__glTransferStageRG);
QX_SPAN_STAGE(__glTransferStageRed);
QX_SPAN_STAGE(__glTransferStageGreen);
QX_SPAN_STAGE(__glTransferStageBlue);
QX_SPAN_STAGE(__glTransferStageAlpha);
QX_SPAN_STAGE(__glTransferStageLuminance);
QX_SPAN_STAGE(__glTransferStageLuminanceAlpha);
QX_SPAN_STAGE(__glIndexTransferStage);
QX_SPAN_STAGE(__glStencilTransferStage);
QX_SPAN_STAGE(__glDepthTransferStage);
QX_SPAN_STAGE(__glDepthStencilDepthTransferStage);
QX_SPAN_STAGE(__glDepthStencilStencilTransferStage);
QX_SPAN_STAGE(__glDepthStencilTransferStage);

// Nearest integer, ties to even, saturated to the 32-bit range; NaN gives 0.
int32_t __glRoundToIntEven(double v);

// The 8-bit table sets (gc->pixel.byteTables: 0 colour, 1 index): four
// tables of 256 floats, allocated on first use and kept with the context.
// A builder answers false (nothing written, the set stays invalid) when its
// tables cannot be allocated; it sets the summary's valid flag otherwise.
bool __glBuildByteTransferTables(__GlContext *gc, __GlByteTableSet *set);
bool __glBuildIndexByteTables(__GlContext *gc, __GlByteTableSet *set);
void __glFreeByteTables(__GlContext *gc);

#undef QX_SPAN_STAGE
