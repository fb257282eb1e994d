#pragma once
// The dirty block: what every GL state setter marks and the validation before
// the next draw reads. Its words are numbered (word N); the summary word 0
// has bit N set while word N has work, bit 9 while texture units have work.
// The context holds two blocks of this layout: the one validation walks and
// the software rasterizer's copy, which validation ORs into and which alone
// carries the pixel-path marks (copy word 0 bit 7 with the detail word 7).
#include <cstddef>
#include <cstdint>

// Unit counts, named once: the fixed-function texture units of the enable
// records, the image units of the dirty block, the light words.
inline constexpr uint32_t kGlFixedTextureUnits = 8;
inline constexpr uint32_t kGlImageUnits = 48;
inline constexpr uint32_t kGlLightWords = 32;
inline constexpr uint32_t kGlDirtyWordCount = 9;

struct __GlDirtyBlock {
    uint64_t unitMask;                // bit u: unit u's pair has work
    uint32_t unit[kGlImageUnits][2];  // unit word 0 and unit word 1
    uint32_t light[kGlLightWords];    // one word per light
    uint32_t word[kGlDirtyWordCount]; // words 0 to 8
};
static_assert(offsetof(__GlDirtyBlock, unit) == 8 && offsetof(__GlDirtyBlock, light) == 8 + 48 * 8 &&
                  offsetof(__GlDirtyBlock, word) == 8 + 48 * 8 + 32 * 4,
              "mask, unit pairs, light words, then dirty words 0 to 8");

enum __GlDirtyWord : uint32_t {
    kGlDirtySummary = 0,
    kGlDirtyRaster = 1,
    kGlDirtyPrimitive = 2,
    kGlDirtyMultisample = 3,
    kGlDirtyShading = 4,
    kGlDirtyLightMask = 5,
    kGlDirtyClipPlanes = 6,
    kGlDirtyPixelPath = 7, // software copy only
    kGlDirtyPrograms = 8,
};

// Summary word bits beyond "word N has work".
enum : uint32_t {
    kGlSummaryPixelPath = 1u << 7, // software copy only
    kGlSummaryUnits = 1u << 9,
};

// Raster dirty word (word 1).
enum __GlRasterDirty : uint32_t {
    kGlRasterViewport = 1u << 0,
    kGlRasterDepthRange = 1u << 1,
    kGlRasterAlphaFunc = 1u << 2,
    kGlRasterAlphaTest = 1u << 3,
    kGlRasterBlendColor = 1u << 4,
    kGlRasterBlendFunc = 1u << 5,
    kGlRasterBlendEquation = 1u << 6,
    kGlRasterBlendEnable = 1u << 7,
    kGlRasterLogicOp = 1u << 8,
    kGlRasterLogicOpEnable = 1u << 9,
    kGlRasterClearColor = 1u << 10,
    kGlRasterColorMask = 1u << 11,
    kGlRasterDither = 1u << 12,
    kGlRasterDepthFunc = 1u << 13,
    kGlRasterDepthMask = 1u << 14,
    kGlRasterDepthTest = 1u << 15,
    kGlRasterClearDepth = 1u << 16,
    kGlRasterStencilFrontFunc = 1u << 17,
    kGlRasterStencilFrontOp = 1u << 18,
    kGlRasterStencilBackFunc = 1u << 19,
    kGlRasterStencilBackOp = 1u << 20,
    kGlRasterStencilFrontMask = 1u << 21,
    kGlRasterStencilBackMask = 1u << 22,
    kGlRasterStencilTest = 1u << 23,
    kGlRasterClearStencil = 1u << 24,
    kGlRasterScissor = 1u << 25,
    kGlRasterScissorTest = 1u << 26,
    kGlRasterClearAccum = 1u << 27,
    kGlRasterDepthBounds = 1u << 28,
    kGlRasterDepthBoundsTest = 1u << 29,
    kGlRasterVertexClamp = 1u << 30,
    kGlRasterFragmentClamp = 1u << 31,
};

// Primitive dirty word (word 2).
enum __GlPrimitiveDirty : uint32_t {
    kGlPrimFogColor = 1u << 0,
    kGlPrimFogIndex = 1u << 1,
    kGlPrimFogDensity = 1u << 2,
    kGlPrimFogStart = 1u << 3,
    kGlPrimFogEnd = 1u << 4,
    kGlPrimFogMode = 1u << 5,
    kGlPrimFogCoordSource = 1u << 6,
    kGlPrimFog = 1u << 7,
    kGlPrimFrontFace = 1u << 8,
    kGlPrimCullFaceMode = 1u << 9,
    kGlPrimCullFace = 1u << 10,
    kGlPrimPolygonMode = 1u << 11,
    kGlPrimPolygonOffset = 1u << 12,
    kGlPrimPolygonOffsetPoint = 1u << 13,
    kGlPrimPolygonOffsetLine = 1u << 14,
    kGlPrimPolygonOffsetFill = 1u << 15,
    kGlPrimPolygonSmooth = 1u << 16,
    kGlPrimPolygonStipplePattern = 1u << 17,
    kGlPrimPolygonStipple = 1u << 18,
    kGlPrimLineWidth = 1u << 19,
    kGlPrimLineSmooth = 1u << 20,
    kGlPrimLineStipplePattern = 1u << 21,
    kGlPrimLineStipple = 1u << 22, // the effective enable
    kGlPrimPointSize = 1u << 23,
    kGlPrimPointSmooth = 1u << 24,
    kGlPrimPointSizeMin = 1u << 25,
    kGlPrimPointSizeMax = 1u << 26,
    kGlPrimPointFadeThreshold = 1u << 27,
    kGlPrimPointAttenuation = 1u << 28,
    kGlPrimPointSprite = 1u << 29,
    kGlPrimPointSpriteOrigin = 1u << 30,
    kGlPrimPrimitiveType = 1u << 31,
};

// Multisample dirty word (word 3).
enum __GlMultisampleDirty : uint32_t {
    kGlMsRenderMode = 1u << 0,
    kGlMsModelview = 1u << 1,
    kGlMsProjection = 1u << 2,
    kGlMsNormalize = 1u << 3,
    kGlMsRescaleNormal = 1u << 4,
    kGlMsSampleCoverageValue = 1u << 5,
    kGlMsMultisample = 1u << 6,
    kGlMsSampleAlphaToCoverage = 1u << 7,
    kGlMsSampleAlphaToOne = 1u << 8,
    kGlMsSampleCoverage = 1u << 9,
    kGlMsMap1 = 1u << 10,
    kGlMsMap2 = 1u << 11,
    kGlMsAutoNormal = 1u << 12,
    kGlMsColorSum = 1u << 13,
    kGlMsHints = 1u << 14,
    kGlMsRasterizerDiscard = 1u << 15,
    kGlMsFramebufferSrgb = 1u << 16,
};

// Shading dirty word (word 4).
enum __GlShadingDirty : uint32_t {
    kGlShadeModel = 1u << 0,
    kGlShadeLighting = 1u << 1,
    kGlShadeModelAmbient = 1u << 2,
    kGlShadeLocalViewer = 1u << 3,
    kGlShadeTwoSide = 1u << 4,
    kGlShadeColorControl = 1u << 5,
    kGlShadeFrontIndexes = 1u << 6,
    kGlShadeFrontEmission = 1u << 7,
    kGlShadeFrontSpecular = 1u << 8,
    kGlShadeFrontShininess = 1u << 9,
    kGlShadeFrontAmbient = 1u << 10,
    kGlShadeFrontDiffuse = 1u << 11,
    kGlShadeBackIndexes = 1u << 12,
    kGlShadeBackEmission = 1u << 13,
    kGlShadeBackSpecular = 1u << 14,
    kGlShadeBackShininess = 1u << 15,
    kGlShadeBackAmbient = 1u << 16,
    kGlShadeBackDiffuse = 1u << 17,
    kGlShadeColorMaterialMode = 1u << 18,
    kGlShadeColorMaterial = 1u << 19,
};

// A light's dirty word.
enum __GlLightDirty : uint32_t {
    kGlLightEnable = 1u << 0,
    kGlLightAmbient = 1u << 1,
    kGlLightDiffuse = 1u << 2,
    kGlLightSpecular = 1u << 3,
    kGlLightPosition = 1u << 4,
    kGlLightConstantAttenuation = 1u << 5,
    kGlLightLinearAttenuation = 1u << 6,
    kGlLightQuadraticAttenuation = 1u << 7,
    kGlLightSpotDirection = 1u << 8,
    kGlLightSpotExponent = 1u << 9,
    kGlLightSpotCutoff = 1u << 10,
};

// Clip-plane dirty word (word 6): the equation of plane i and its enable.
inline constexpr uint32_t __glClipEquationBit(uint32_t plane)
{
    return 1u << plane;
}
inline constexpr uint32_t __glClipEnableBit(uint32_t plane)
{
    return 1u << (16 + plane);
}

// Program dirty word (word 8).
enum __GlProgramDirty : uint32_t {
    kGlProgVertexProgram = 1u << 0,
    kGlProgVertexPointSize = 1u << 1,
    kGlProgVertexTwoSide = 1u << 2,
    kGlProgFragmentProgram = 1u << 3,
    kGlProgVertexProgramBinding = 1u << 4,
    kGlProgFragmentProgramBinding = 1u << 5,
    kGlProgVertexShaderInvariants = 1u << 6,
    kGlProgVertexEnvParams = 1u << 6, // the ARB programs' parameter changes
    kGlProgFragmentEnvParams = 1u << 7,
    kGlProgVertexLocalParams = 1u << 8,
    kGlProgFragmentLocalParams = 1u << 9,
    kGlProgProgramMatrix = 1u << 10,
    kGlProgVertexShaderExt = 1u << 11,
    kGlProgVertexShaderExtBinding = 1u << 12,
    kGlProgFragmentShaderAti = 1u << 13,
    kGlProgFragmentShaderAtiBinding = 1u << 14,
    kGlProgGlslProgram = 1u << 15,
    kGlProgVertexStageChanged = 1u << 16,
    kGlProgFragmentStageChanged = 1u << 17,
    kGlProgVertexStageKept = 1u << 18,
    kGlProgFragmentStageKept = 1u << 19,
    kGlProgSamplerTables = 1u << 20,
    kGlProgProgramChanged = 1u << 23,
    kGlProgGeometryStageChanged = 1u << 24,
    kGlProgGeometryStageKept = 1u << 25,
    kGlProgProgramData = 1u << 26,
};

// Unit word 0 (texture environment and generation of one unit).
enum __GlUnitDirty0 : uint32_t {
    kGlUnitKind = 1u << 0,
    kGlUnitBinding = 1u << 1,
    kGlUnitFormat = 1u << 2,
    kGlUnitTextureMatrix = 1u << 3,
    kGlUnitLodBias = 1u << 4,
    kGlUnitTexGenS = 1u << 5,
    kGlUnitTexGenT = 1u << 6,
    kGlUnitTexGenR = 1u << 7,
    kGlUnitTexGenQ = 1u << 8,
    kGlUnitTexGenModeS = 1u << 9,
    kGlUnitTexGenModeT = 1u << 10,
    kGlUnitTexGenModeR = 1u << 11,
    kGlUnitTexGenModeQ = 1u << 12,
    kGlUnitEnvMode = 1u << 13,
    kGlUnitEnvColor = 1u << 14,
    kGlUnitCombineRgb = 1u << 16,
    kGlUnitAlphaScale = 1u << 30,
    kGlUnitCoordReplace = 1u << 31,
};

// Unit word 1 (the parameters of the unit's texture object).
enum __GlUnitDirty1 : uint32_t {
    kGlUnitWrapS = 1u << 0,
    kGlUnitWrapT = 1u << 1,
    kGlUnitWrapR = 1u << 2,
    kGlUnitMinFilter = 1u << 3,
    kGlUnitMagFilter = 1u << 4,
    kGlUnitBorderColor = 1u << 5,
    kGlUnitPriority = 1u << 6,
    kGlUnitMinLod = 1u << 7,
    kGlUnitMaxLod = 1u << 8,
    kGlUnitBaseLevel = 1u << 9,
    kGlUnitMaxLevel = 1u << 10,
    kGlUnitTexLodBias = 1u << 11,
    kGlUnitDepthMode = 1u << 12,
    kGlUnitCompareMode = 1u << 13,
    kGlUnitCompareFunc = 1u << 14,
    kGlUnitCompareFailValue = 1u << 15,
    kGlUnitGenerateMipmap = 1u << 16,
    kGlUnitMaxAnisotropy = 1u << 17,
    kGlUnitAllParameters = (1u << 18) - 1,
};

// Pixel-path detail word (word 7 of the software copy).
enum __GlPixelPathDirty : uint32_t {
    kGlPixDrawBuffers = 1u << 0,
    kGlPixReadBuffer = 1u << 1,
    kGlPixStore = 1u << 2,
    kGlPixTransfer = 1u << 3,
    kGlPixZoom = 1u << 4,
    kGlPixColorTable = 1u << 5,
    kGlPixPostConvolutionColorTable = 1u << 6,
    kGlPixPostColorMatrixColorTable = 1u << 7,
    kGlPixConvolution1D = 1u << 8,
    kGlPixConvolution2D = 1u << 9,
    kGlPixSeparable2D = 1u << 10,
    kGlPixHistogram = 1u << 11,
    kGlPixMinmax = 1u << 12,
};

// The marking helper: the bits into their word and the word's summary bit.
inline void __glMarkDirty(__GlDirtyBlock &block, __GlDirtyWord word, uint32_t bits)
{
    block.word[word] |= bits;
    block.word[kGlDirtySummary] |= 1u << word;
}
// A light's form: its word, its bit of the light mask and the mask's summary
// bit.
inline void __glMarkLightDirty(__GlDirtyBlock &block, uint32_t light, uint32_t bits)
{
    block.light[light] |= bits;
    block.word[kGlDirtyLightMask] |= 1u << light;
    block.word[kGlDirtySummary] |= 1u << kGlDirtyLightMask;
}
// A unit's form: its pair, its bit of the unit mask and summary bit 9.
inline void __glMarkUnitDirty(__GlDirtyBlock &block, uint32_t unit, uint32_t word0, uint32_t word1 = 0)
{
    block.unit[unit][0] |= word0;
    block.unit[unit][1] |= word1;
    block.unitMask |= uint64_t(1) << unit;
    block.word[kGlDirtySummary] |= kGlSummaryUnits;
}
// The pixel-path form (software copy): the detail bits and copy summary bit 7.
inline void __glMarkPixelPathDirty(__GlDirtyBlock &copy, uint32_t bits)
{
    copy.word[kGlDirtyPixelPath] |= bits;
    copy.word[kGlDirtySummary] |= kGlSummaryPixelPath;
}

// Every word, mask and pair all ones, except the light mask (one bit per
// implemented light) and the clip-plane word (the planes of the limit in
// both halves).
inline void __glMarkAllDirtyBlock(__GlDirtyBlock &block, uint32_t lights, uint32_t clipPlanes)
{
    block.unitMask = ~uint64_t(0);
    for (auto &pair : block.unit)
        pair[0] = pair[1] = ~0u;
    for (uint32_t &w : block.light)
        w = ~0u;
    for (uint32_t &w : block.word)
        w = ~0u;
    block.word[kGlDirtyLightMask] = lights >= 32 ? ~0u : (1u << lights) - 1;
    const uint32_t planes = (1u << (clipPlanes < 15 ? clipPlanes : 15)) - 1;
    block.word[kGlDirtyClipPlanes] = planes | planes << 16;
}
