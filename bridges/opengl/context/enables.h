#pragma once
// Capabilities and client state: the enable area of the context (one record,
// so that the attribute stack and context copy take it whole), the
// entry points glEnable, glDisable, glIsEnabled and their indexed forms, the
// client-array switches, the per-unit texture-target resolution and the
// array path's re-selection. The setter prologue every state area shares is
// here too.
#include <cstdint>

#include "context/dirty.h"

struct __GlContext;
struct __GlEntryTable;

// One byte (0 or 1) per single capability; GL_DEPTH_TEST, GL_POLYGON_OFFSET_FILL
// and the effective line stipple are the applied bytes the deferred words
// feed.
struct __GlEnableState {
    uint8_t pointSmooth, lineSmooth, lineStipple, polygonSmooth, polygonStipple, cullFace;
    uint8_t lighting, colorMaterial, fog, depthTest, stencilTest, normalize, alphaTest, dither;
    uint8_t scissorTest, autoNormal, polygonOffsetPoint, polygonOffsetLine, polygonOffsetFill;
    uint8_t lineStippleEffective, rescaleNormal;
    uint8_t multisample, sampleAlphaToCoverage, sampleAlphaToOne, sampleCoverage, colorSum;
    uint8_t vertexProgram, vertexProgramPointSize, vertexProgramTwoSide, vertexShaderExt, fragmentProgram;
    uint8_t fragmentShaderAti, pointSprite, depthBoundsTest, stencilTwoSide, rasterizerDiscard,
        framebufferSrgb;
    // The imaging stages.
    uint8_t colorTable, postConvolutionColorTable, postColorMatrixColorTable;
    uint8_t convolution1D, convolution2D, separable2D, histogram, minmax;
    uint8_t blendEnable[8]; // per draw buffer
    // The logic-op switch in force, and the two capabilities that feed it.
    uint8_t logicOpEnabled, colorLogicOp, indexLogicOp;
    uint8_t lightEnable[kGlLightWords];
    uint8_t map1Enable[9], map2Enable[9];          // GL_MAP1_COLOR_4 .. GL_MAP1_VERTEX_4 order
    uint8_t texGenEnable[kGlFixedTextureUnits][4]; // S, T, R, Q
    uint8_t targetEnable[kGlFixedTextureUnits][5]; // 1D, 2D, 3D, cube map, rectangle
    uint32_t clipPlaneEnables;
    uint32_t effectiveTarget[kGlFixedTextureUnits]; // a __GlTextureTarget
    uint32_t enabledTextureUnits;                   // bit u: unit u has an effective target
};

// A unit's effective target, and the index of each target in targetEnable.
enum __GlTextureTarget : uint32_t {
    kGlTargetNone = 0,
    kGlTarget1D = 1,
    kGlTarget2D = 2,
    kGlTarget3D = 3,
    kGlTargetCubeMap = 4,
    kGlTargetRectangle = 5,
};
enum : uint32_t {
    kGlTargetIndex1D,
    kGlTargetIndex2D,
    kGlTargetIndex3D,
    kGlTargetIndexCubeMap,
    kGlTargetIndexRectangle
};

// Bits of the deferred enable words and of pendingFlags.
enum : uint32_t {
    kGlDeferredPolygonOffsetFill = 1u << 0,
    kGlDeferredDepthTest = 1u << 1,
    kGlDeferredDepthMask = 1u << 2,
    kGlDeferredLineStipple = 1u << 3,
};
enum : uint16_t {
    kGlPendingEnables = 1u << 0,
    kGlPendingNormal = 1u << 2,
    kGlPendingColor = 1u << 3,
    kGlPendingColorMasks = 1u << 4,
};

// The setter prologue. Inside glBegin/glEnd a setter records
// GL_INVALID_OPERATION and returns (the test); argument checks follow; then
// pending vertex work is closed (the flush): a display-list batch (begin-state
// 2) or the batch glEnd left open (3).
__GlContext *__glSetError(uint32_t code);
void __glClosePendingVertexWork(__GlContext *gc);
template <typename Gc> inline bool __glRefusedInsideBegin(Gc *gc)
{
    if (gc->beginState != 1)
        return false;
    __glSetError(0x502); // GL_INVALID_OPERATION
    return true;
}
template <typename Gc> inline void __glFlushVertexWork(Gc *gc)
{
    if (gc->beginState >= 2)
        __glClosePendingVertexWork(gc);
}
// Closes only a pending display-list batch (the deferred setters keep the
// open immediate batch).
template <typename Gc> inline void __glFlushListBatch(Gc *gc)
{
    if (gc->beginState == 2)
        __glClosePendingVertexWork(gc);
}

// The hardware notifications of a capability change (the back end makes them
// no-ops): GL_COLOR_MATERIAL, then the eight imaging stages.
enum : uint32_t {
    kGlHwCapabilityColorMaterial = 41,
    kGlHwCapabilityColorTable = 42,
    kGlHwCapabilityPostConvolutionColorTable = 43,
    kGlHwCapabilityPostColorMatrixColorTable = 44,
    kGlHwCapabilityConvolution1D = 45,
    kGlHwCapabilityConvolution2D = 46,
    kGlHwCapabilityMinmax = 47,
    kGlHwCapabilityHistogram = 48,
    kGlHwCapabilitySeparable2D = 49,
};

// Recomputes the effective target of a unit from its five target enables
// (priority cube map, 3D, rectangle, 2D, 1D) and marks the unit when it
// changed.
void __glResolveTextureTarget(__GlContext *gc, uint32_t unit);
// Sends the next array draws through the re-selecting array entries.
void __glMarkArrayPathStale(__GlContext *gc);
// Carries both deferred words into the applied state with their dirty marks.
void __glApplyDeferredStateBits(__GlContext *gc);

const __GlEntryTable &__glEnableEntries();
const __GlEntryTable &__glDeferredEntries();
