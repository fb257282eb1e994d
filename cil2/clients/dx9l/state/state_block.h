#pragma once
// The shadow of the application's Direct3D 9 state (DeviceStateBlock). It
// lives inside the DDI device record; the hardware device points at it
// (null for a device without runtime callbacks, which then skips every step
// that touches it). The setters write it, the emission handlers read it.
//
// Indices that reach this block come from the runtime's records and are
// bounded by the setters before use (streams 0-15, targets 0-3, clip planes
// 0-5, constant ranges inside their files).
#include <cstdint>

struct HwResource;
struct HwShaderProgram;
struct HwVertexDecl;

// Render states are kept by their DDI number; the highest one used is 209.
inline constexpr uint32_t kRenderStateCount = 210;
inline constexpr uint32_t kPixelSamplers = 16;
inline constexpr uint32_t kVertexSamplers = 4;
inline constexpr uint32_t kSamplers = kPixelSamplers + kVertexSamplers;
inline constexpr uint32_t kTextureStages = 8;
inline constexpr uint32_t kStreams = 16;
inline constexpr uint32_t kRenderTargets = 4;
inline constexpr uint32_t kClipPlanes = 6;
inline constexpr uint32_t kFloatConstants = 256;
inline constexpr uint32_t kHighVertexConstants = 16; // vertex constants 256-271
inline constexpr uint32_t kIntConstants = 16;
inline constexpr uint32_t kBoolConstants = 16;

// Render states the hardware device reads, by DDI number.
inline constexpr uint32_t kRsZEnable = 7;
inline constexpr uint32_t kRsFillMode = 8;
inline constexpr uint32_t kRsShadeMode = 9;
inline constexpr uint32_t kRsZWriteEnable = 14;
inline constexpr uint32_t kRsAlphaTestEnable = 15;
inline constexpr uint32_t kRsSrcBlend = 19;
inline constexpr uint32_t kRsDestBlend = 20;
inline constexpr uint32_t kRsCullMode = 22;
inline constexpr uint32_t kRsAlphaBlendEnable = 27;
inline constexpr uint32_t kRsFogEnable = 28;
inline constexpr uint32_t kRsColorKeyEnable = 41;
inline constexpr uint32_t kRsLegacyBorderColor = 43;
inline constexpr uint32_t kRsStencilEnable = 52;
inline constexpr uint32_t kRsStencilMask = 58;
inline constexpr uint32_t kRsStencilWriteMask = 59;
inline constexpr uint32_t kRsClipPlaneEnable = 152;
inline constexpr uint32_t kRsColorWriteEnable = 168;
inline constexpr uint32_t kRsBlendOp = 171;
inline constexpr uint32_t kRsAntialiasedLineEnable = 176;
inline constexpr uint32_t kRsColorWriteEnable1 = 190;
inline constexpr uint32_t kRsSrgbWriteEnable = 194;
inline constexpr uint32_t kRsSeparateAlphaBlendEnable = 206;
inline constexpr uint32_t kRsDestBlendAlpha = 208;
inline constexpr uint32_t kRsBlendOpAlpha = 209;

// Per sampler: the 13 words of sampler state.
struct D3D9SamplerState {
    uint32_t addressU, addressV, addressW;
    uint32_t borderColor;
    uint32_t magFilter, minFilter, mipFilter;
    uint32_t lodBias; // float bits
    uint32_t maxMipLevel, maxAnisotropy;
    uint32_t srgbTexture;
    uint32_t elementIndex;
    uint32_t dmapOffset;
};
static_assert(sizeof(D3D9SamplerState) == 13 * 4, "13 words per sampler");

// Per texture stage 0-7: 20 words, of which the hardware device uses these.
struct D3D9TextureStage {
    float bumpEnvMat[4]; // 00, 01, 10, 11
    float luminanceScale, luminanceOffset;
    uint32_t textureTransformFlags;
    uint32_t colorKeyDisable;
    uint32_t colorKeyValue;
    uint32_t spare[11];
};
static_assert(sizeof(D3D9TextureStage) == 20 * 4, "20 words per stage");

struct D3D9Stream {
    HwResource *buffer;
    uint32_t offset;
    uint32_t stride;
    uint32_t frequency;
    const void *userPointer;
};

struct D3D9IndexBinding {
    HwResource *buffer;
    uint32_t stride; // 2 or 4
    const void *userPointer;
};

// A 256-bit dirty mask with its summary (bit p covers constants 16p-16p+15).
struct D3D9FloatDirty {
    uint32_t mask[8];
    uint16_t summary;
};

// The constant file of one shader stage.
struct D3D9StageConstants {
    float floats[kFloatConstants][4];
    D3D9FloatDirty floatDirty;
    int32_t ints[kIntConstants][4];
    uint16_t intDirty;
    uint16_t boolDirty;
    uint32_t bools[kBoolConstants];
    uint16_t boolPacked; // bit b: boolean b is non-zero
};

// The draw words of the last draw (kept by the draw methods).
struct D3D9DrawWords {
    uint32_t primitiveType;
    uint32_t instanceCount; // 1 unless stream 0 carries indexed-data frequency
    uint32_t baseVertex;
    uint32_t offsetMode;
    uint32_t offsetStart;
    uint32_t indexed;
    uint32_t startIndex;
    uint32_t count; // vertices or indices
    uint32_t indexFormat;
};

struct DeviceStateBlock {
    // Render states by DDI number. The stencil masks (58, 59) and the
    // colour-write enables (168, 190-192) keep their low byte only.
    uint32_t renderStates[kRenderStateCount];
    uint32_t legacyWrap; // bit 0: render state 5 non-zero, bit 1: render state 6

    // Pixel samplers 0-15, then vertex samplers 0-3 (DDI stages 257-260).
    D3D9SamplerState samplers[kSamplers];
    D3D9TextureStage stages[kTextureStages];

    // Bindings.
    HwResource *textures[kSamplers];
    HwResource *renderTargets[kRenderTargets];
    uint32_t renderTargetSubresources[kRenderTargets];
    HwResource *depthStencil;
    D3D9IndexBinding indices;
    D3D9Stream streams[kStreams];
    HwVertexDecl *declaration;
    HwShaderProgram *vertexShader;
    HwShaderProgram *pixelShader;

    // Constants. The vertex stage has a second bank for constants 256-271
    // with a dirty word of its own (bit = constant - 256).
    D3D9StageConstants vertexConstants;
    float highVertexConstants[kHighVertexConstants][4];
    uint16_t highVertexDirty;
    D3D9StageConstants pixelConstants;

    // Transform state.
    float clipPlanes[kClipPlanes][5]; // {0, a, b, c, d}
    uint32_t viewport[4];             // X, Y, Width, Height
    float zRange[2];                  // MinZ, MaxZ
    float wRange[2];                  // near, far
    int32_t scissor[4];               // left, top, right, bottom
    // How the targets are oriented against the display: 0, 3, 16 or 19
    // (16 and 19 swap the axes).
    uint32_t orientationMode;

    D3D9DrawWords draw;
    // The rectangles a front-end blit with flag 0x1000 copies instead of its
    // own: source width, height, destination width, height, source top,
    // left, destination top, left.
    int32_t bltOverride[8];
};
