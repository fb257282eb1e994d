#pragma once
// State validation before drawing: the applied-state copy (what the hardware
// was last told, one record so that lose-current can save it whole), the
// per-unit kind records and program-stage words validation keeps, and the
// routines that filter the dirty block against the copy and hand what
// survives to the back end.
#include <cstdint>
#include <type_traits>

#include "context/dirty.h"
#include "context/fragment.h"
#include "context/lighting.h"
#include "context/raster.h"

struct __GlContext;

// The stored parameters of one light as the hardware was last told them.
struct __GlAppliedLight {
    uint8_t enable;
    __GlLight light;
};

struct __GlAppliedState {
    // Raster word.
    __GlViewport viewport;
    float depthNear, depthFar;
    uint32_t alphaFunc;
    float alphaRef;
    uint8_t alphaTest;
    float blendColor[4];
    uint32_t blendFactors[4]; // source RGB, destination RGB, source alpha, destination alpha
    uint32_t blendEquations[2];
    uint8_t blendEnable[kGlMaxDrawBuffers];
    uint32_t logicOp;
    uint8_t colorLogicOp, indexLogicOp;
    float clearColor[4];
    float clearIndex;
    uint8_t colorMask[4 * kGlMaxDrawBuffers];
    uint32_t indexWriteMask;
    uint8_t dither;
    uint32_t depthFunc;
    uint8_t depthWriteMask, depthTest;
    float clearDepth;
    __GlStencilSet stencil;
    uint8_t stencilTest;
    int32_t clearStencil;
    int32_t scissor[4];
    uint8_t scissorTest;
    float clearAccum[4];
    float depthBounds[2];
    uint8_t depthBoundsTest;
    uint8_t vertexClamp, fragmentClamp; // the effective clamps
    // Primitive word.
    float fogColor[4];
    float fogIndex, fogDensity, fogStart, fogEnd;
    uint32_t fogMode;
    uint8_t fog, cullFace, polygonOffsetPoint, polygonOffsetLine, polygonOffsetFill, polygonSmooth;
    uint8_t polygonStipple, lineSmooth, lineStipple, pointSmooth, pointSprite;
    uint32_t frontFace, cullFaceMode, polygonModes[2];
    float polygonOffset[2];
    float lineWidth;
    uint32_t lineStipplePattern[2]; // pattern, repeat
    float pointSize, pointSizeMin, pointSizeMax, pointFadeThreshold, pointAttenuation[3];
    uint32_t pointSpriteOrigin;
    // Multisample word.
    uint8_t normalize, rescaleNormal, multisample, sampleAlphaToCoverage, sampleAlphaToOne, sampleCoverage;
    uint8_t colorSum, rasterizerDiscard, framebufferSrgb;
    float sampleCoverageValue;
    uint8_t sampleCoverageInvert;
    // Shading word.
    uint32_t shadeModel;
    uint8_t lighting, colorMaterial;
    float modelAmbient[4];
    uint32_t localViewer, twoSide, colorControl;
    __GlMaterial front, back;
    uint32_t colorMaterialFace, colorMaterialMode;
    // Lights and clip planes.
    __GlAppliedLight lights[kGlLightWords];
    float clipPlanes[kGlMaxClipPlanes][4];
    uint32_t clipPlaneEnables;
    // Programs: the enable flags, the current program's identity and stage
    // presences, the sampler table (fragment 0-15, vertex 16-31, geometry
    // 32-47: the unit each sampler reads).
    uint8_t vertexProgram, vertexShaderExt, vertexProgramPointSize, vertexProgramTwoSide;
    uint8_t fragmentProgram, fragmentShaderAti;
    uint32_t programIdentity[2];
    uint8_t vertexStage, geometryStage, fragmentStage;
    uint8_t samplerUnits[kGlImageUnits];
    // Texture units: the effective kind and object, the generation enables.
    uint32_t effectiveKind[kGlImageUnits];
    const void *effectiveObject[kGlImageUnits];
    uint8_t texGenEnable[kGlFixedTextureUnits][4];
};

// What validation keeps beside the copy: the sampler kinds of each stage,
// the conflict flags, the stages running on the hardware and the sampler
// masks of one validation.
struct __GlValidationState {
    uint32_t vertexSamplerKind[kGlImageUnits], geometrySamplerKind[kGlImageUnits],
        fragmentSamplerKind[kGlImageUnits];
    uint8_t conflict[kGlImageUnits];
    uint8_t vertexOnHardware, geometryOnHardware, fragmentOnHardware;
    uint64_t changedSamplerSlots, hwSamplerSlots;
};

// Context status bits validation and the draw paths use.
enum : uint32_t {
    kGlStatusNoStreams = 1u << 10,
    kGlStatusVertexStageSoftware = 1u << 13,
    kGlStatusFragmentStageSoftware = 1u << 14,
    kGlStatusDisplayChange = 1u << 15,
    kGlStatusGeometryStageSoftware = 1u << 18,
    kGlStatusDrawInvalid = 1u << 19,
    kGlStatusFramebufferIncomplete = 1u << 20,
};

// Hardware procedure slots of validation and drawing.
enum : uint32_t {
    kGlHwDraw = 19,
    kGlHwValidateForDraw = 20,
    kGlHwDrawDone = 22,
    kGlHwDrawDoneList = 23,
    kGlHwDrawPath = 25, // a data slot: the draw-path index
    kGlHwValidateState = 30,
    kGlHwValidateProgram = 138,
    kGlHwBeforeCpuPixelOp = 190,
    kGlHwBeginTransformFeedback = 202,
    kGlHwEndTransformFeedback = 203,
};

// The applied copy of a new context: nothing has been told to the hardware,
// so every value compares as changed at the first validation.
void __glInitAppliedState(__GlContext *gc);
void __glValidateState(__GlContext *gc);
void __glCommitCurrentAttribs(__GlContext *gc);
void __glSyncVertexSamplerKinds(__GlContext *gc);
void __glSyncGeometrySamplerKinds(__GlContext *gc);
void __glSyncFragmentSamplerKinds(__GlContext *gc);
void __glClearVertexSamplerKinds(__GlContext *gc);
void __glClearGeometrySamplerKinds(__GlContext *gc);
void __glClearFragmentSamplerKinds(__GlContext *gc);
void __glRevalidatePrograms(__GlContext *gc);

// The draw-path index of the hardware procedures (slot 25, a data slot).
template <typename Gc> inline uint32_t __glDrawPathIndex(const Gc *gc)
{
    return uint32_t(reinterpret_cast<uintptr_t>(gc->hwProcs.slot[kGlHwDrawPath]));
}
template <typename Gc> inline void __glSetDrawPathIndex(Gc *gc, uint32_t path)
{
    gc->hwProcs.slot[kGlHwDrawPath] = reinterpret_cast<std::remove_reference_t<decltype(gc->hwProcs.slot[0])>>(uintptr_t(path));
}
