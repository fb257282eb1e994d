#pragma once
// The hardware device's state machinery: what the setters keep beside the
// shadow (the change mask, the per-draw flags, the shader variant keys with
// their change words, the stage-linkage and depth-stencil keys), the three
// shader-stage records, the caches of the vertex-fetch programs and the
// stage-linkage blocks, and the dirty bookkeeping of the 55 state groups
// that the draw-time validation walks.
#include <cstdint>

#include "resource/record.h"
#include "shader/shader.h"
#include "state/stage_resources.h"
#include "state/state_groups.h"

struct __CilHashTable;
struct HwShaderProgram;
struct D3D9StageConstants;
struct HwBuildContext;

// ---- Dirty bookkeeping --------------------------------------------------------------

// One pass: its groups in the order they were first marked, and per group
// the bits accumulated since the group was last emitted.
struct HwPassList {
    uint32_t count;
    uint8_t order[56];
    uint32_t masks[kStateGroupCount];
};

// The any-dirty word is the hardware device's dirtyAll.
struct HwDirtyState {
    uint32_t passCount;
    uint8_t groupPass[kStateGroupCount];
    HwPassList passes[kStatePassCount];
};

// ---- Change mask and per-draw flags -------------------------------------------------

// Which families of setter ran since the last draw.
inline constexpr uint32_t kChangeRenderState = 0x1;
inline constexpr uint32_t kChangeStreams = 0x2;
inline constexpr uint32_t kChangeVertexShader = 0x4;
inline constexpr uint32_t kChangeVertexConstants = 0x8;
inline constexpr uint32_t kChangeClipPlane = 0x10;
inline constexpr uint32_t kChangeViewport = 0x20;
inline constexpr uint32_t kChangeZRange = 0x40;
inline constexpr uint32_t kChangeWInfo = 0x80;
inline constexpr uint32_t kChangeScissor = 0x100;
inline constexpr uint32_t kChangeTexture = 0x200;
inline constexpr uint32_t kChangeStageState = 0x400;
inline constexpr uint32_t kChangePixelShader = 0x800;
inline constexpr uint32_t kChangePixelConstants = 0x1000;
inline constexpr uint32_t kChangeRenderTarget = 0x2000;
inline constexpr uint32_t kChangeDepthStencil = 0x4000;
inline constexpr uint32_t kChangeDeclaration = 0x8000;
inline constexpr uint32_t kChangeIndices = 0x10000;

// Three words, used bytewise; all cleared at the end of every validation.
struct HwDrawFlags {
    uint8_t indexBufferBound;
    uint8_t revalidateColor; // bit t: target t's colour path must be validated again
    uint16_t streamsBound;   // bit s: stream s newly bound
    uint8_t pixelSamplersChanged;
    uint8_t zRangeChanged;
    uint8_t textureOrAlphaTest; // a texture binding or the alpha test changed
    uint8_t targetSync;         // the render targets need synchronisation
    uint8_t outputMapRefresh;   // the pixel stage's output map is refreshed
    uint8_t scratchGrew;        // a program needs more scratch than any before
    uint8_t spare[2];
};
static_assert(sizeof(HwDrawFlags) == 12, "three words");

// ---- Keys -------------------------------------------------------------------------

// Vertex-stage key (92 bytes). Main word: bits 0-5 user clip planes, bit 6
// points, bit 7 positions transformed, bit 10 the profile's forced bit.
struct HwVertexKey {
    uint32_t main;
    uint32_t pixelProgramId;
    uint32_t spare[21];
};
static_assert(sizeof(HwVertexKey) == 92);
inline constexpr uint32_t kVertexKeyClipPlanes = 0x3F;
inline constexpr uint32_t kVertexKeyPoints = 0x40;
inline constexpr uint32_t kVertexKeyTransformed = 0x80;

// Geometry-stage key (52 bytes).
struct HwGeometryKey {
    uint32_t vertexProgramId;
    uint32_t spare[12];
};
static_assert(sizeof(HwGeometryKey) == 52);

// Pixel-stage key (132 bytes). Main word: bit 0 points, bit 1 antialiased
// lines, bit 2 alpha blending, bits 3-4 target 0's format property, bits
// 6-7 shade mode, bit 8 colour keying, bits 9-16 colour key of stages 0-7,
// bit 22 shader-side sRGB, bit 23 texture kill on alpha blend.
struct HwPixelKey {
    uint32_t main;
    uint32_t projectedCounts; // 4 bits per stage
    uint8_t countFromVertex;  // stages whose count the vertex shader gives
    uint8_t projected;        // stages with projected coordinates
    uint16_t spare;
    uint32_t unwrittenInputs; // pixel inputs the vertex shader does not write
    uint32_t colorOutputMask;
    uint32_t vertexIdentity[2];
    uint32_t geometryIdentity[2];
    float colorKeys[8][3]; // converted colour key per stage
};
static_assert(sizeof(HwPixelKey) == 132);
inline constexpr uint32_t kPixelKeyPoints = 0x1;
inline constexpr uint32_t kPixelKeyAaLines = 0x2;
inline constexpr uint32_t kPixelKeyAlphaBlend = 0x4;
inline constexpr uint32_t kPixelKeyTargetFormatShift = 3;
inline constexpr uint32_t kPixelKeyShadeShift = 6;
inline constexpr uint32_t kPixelKeyColorKeying = 0x100;
inline constexpr uint32_t kPixelKeyStageColorKeyShift = 9;
inline constexpr uint32_t kPixelKeyTexKill = 0x800000;

// Stage-change bits the setters and validation name.
inline constexpr uint32_t kVertexChangeClip = 0x1;
inline constexpr uint32_t kVertexChangePoints = 0x2;
inline constexpr uint32_t kVertexChangeTransformed = 0x4;
inline constexpr uint32_t kVertexChangePixelShader = 0x20;
inline constexpr uint32_t kVertexChangeShader = 0x40;
inline constexpr uint32_t kGeometryChangeVertexShader = 0x40;
inline constexpr uint32_t kGeometryChangeState = 0x80;
inline constexpr uint32_t kPixelChangePoints = 0x1;
inline constexpr uint32_t kPixelChangeAaLines = 0x2;
inline constexpr uint32_t kPixelChangeShade = 0x20;
inline constexpr uint32_t kPixelChangeColorKey = 0x40;
inline constexpr uint32_t kPixelChangeTexTransform = 0x400;
inline constexpr uint32_t kPixelChangeShader = 0x800;
inline constexpr uint32_t kPixelChangeInputs = 0x2000;
inline constexpr uint32_t kPixelChangeVertexVariant = 0x2000000;
inline constexpr uint32_t kPixelChangeGeometryVariant = 0x4000000;
inline constexpr uint32_t kPixelChangeTexKill = 0x20000000;

// The stage-linkage key (52 bytes) selects the 940-byte linkage block:
// the identities of the bound vertex, geometry and pixel variants, a flag
// word, the texture kinds of pixel stages 0-7 and the words the texture
// transform group keeps.
inline constexpr uint32_t kLinkVertexIdentity = 0;
inline constexpr uint32_t kLinkGeometryIdentity = 2;
inline constexpr uint32_t kLinkPixelIdentity = 4;
inline constexpr uint32_t kLinkFlags = 7;
inline constexpr uint32_t kLinkTextureKinds = 8;
inline constexpr uint32_t kLinkWords = 13;
inline constexpr uint32_t kLinkFlagTransformed = 0x1;
inline constexpr uint32_t kLinkFlagNoPixelShader = 0x2;
inline constexpr uint32_t kLinkFlagPoints = 0x40;
inline constexpr uint32_t kLinkageBlockDwords = 235;

// The common layer's linkage record (key, cache of 992-byte entries: the
// block, then the key; the block emitted last; the template), and the
// front end's words beside it.
struct HwLinkage : __CilLinkageRecord {
    void *compiler;
    uint32_t pending; // the key changed: look the block up again
};
static_assert(kLinkWords == kCilLinkageKeyWords && kLinkageBlockDwords == kCilLinkageDwords);

// The depth-stencil control key: byte 0 (bit 0 pixel program flag 1, bit 2
// alpha test, bit 4 colour keying), byte 1 (bit 0 target 0 written, bit 1
// clockwise, bit 2 counter-clockwise culling, bit 3 pixel program flag 0,
// bit 4 depth surface bound, bit 5 with a second plane, bit 6 depth-bounds
// format, bit 7 no or a short pixel program), bytes 2-5 field F (bit 0
// depth test, bit 1 stencil), bytes 6-7.
struct HwDepthStencilKey {
    uint8_t bytes[8];
};
inline uint32_t DsFieldF(const HwDepthStencilKey &key)
{
    return uint32_t(key.bytes[2]) | uint32_t(key.bytes[3]) << 8 | uint32_t(key.bytes[4]) << 16 |
           uint32_t(key.bytes[5]) << 24;
}
inline void SetDsFieldBit(HwDepthStencilKey &key, uint32_t bit, bool on)
{
    uint8_t &byte = key.bytes[2 + bit / 8];
    byte = uint8_t(on ? byte | 1u << (bit % 8) : byte & ~(1u << (bit % 8)));
}
inline void SetKeyBit(uint8_t &byte, uint32_t bit, bool on)
{
    byte = uint8_t(on ? byte | bit : byte & ~bit);
}
// Flags of the emitted depth-stencil control record.
inline constexpr uint32_t kDsRecordFlagA = 0x1;
inline constexpr uint32_t kDsRecordColorOverride = 0x2;
inline constexpr uint32_t kDsRecordInvertedDepth = 0x8;

// ---- Stage records ------------------------------------------------------------------

// One shader stage: the common layer's binding of it (stage code, bound
// shader instance, key, state packets, descriptor and constant
// allocations, the views bound at its slots with their refresh masks), then
// the program bound and the draw-time words (slot masks, constant files).
struct HwStageRecord : __CilStageBinding {
    HwBuildContext *build;
    HwShaderProgram *program;
    D3D9StageConstants *constants; // the shadow's constant file, or null
    uint32_t flagMask;             // slots whose resource has state flag 0x2
    uint32_t specialMask;          // slots needing special handling
    uint32_t companionMask;        // slots whose texture has a companion
    uint32_t autoClearMask;        // slots whose texture is cleared automatically
    uint32_t fullRebind;           // bind every constant page again
    uint32_t lastSurfaceKey;
    uint32_t lastSamplerModes;
    uint32_t enabled;            // geometry stage: a variant other than the base is in use
    uint32_t constantsChanged;   // chip 13: the constant registers are reset at the next validation
    CilAllocRecord samplerBanks; // pixel stage, chip 14: eight 256-byte sampler banks
};

// ---- Caches -----------------------------------------------------------------------

// One vertex-fetch program: the stream of every vertex-shader input (4 bits
// each), the program, and its key {vertex shader id, declaration id,
// instanced streams, instancing mode}.
struct HwFetchEntry {
    uint64_t inputStreams;
    uint32_t dwords;
    uint32_t *program;
    uint32_t key[4];
};
#if defined(__i386__)
static_assert(sizeof(HwFetchEntry) == 32, "32-byte fetch-cache entries");
#endif

// The depth-stencil control cache's entries: the 34-dword packet, its
// flags and the 8-byte key.
inline constexpr uint32_t kDsEntryBytes = 148;

// The shaders' per-thread scratch allocation.
struct HwScratch {
    CilScratchBuffer buffer; // the common layer's buffer and its recorded size
    uint32_t largest;        // the largest scratch size of any bound program
};

// ---- What the emission handlers keep -------------------------------------------------

// Bits of the stage-linkage key's flag word the handlers set.
inline constexpr uint32_t kLinkFlagVertexFog = 0x8;
inline constexpr uint32_t kLinkFlagFogEnabled = 0x10;
inline constexpr uint32_t kLinkFlagPointSprites = 0x20;
inline constexpr uint32_t kLinkFlagMsaaAlphaTest = 0x80;
inline constexpr uint32_t kLinkFlagShadeShift = 8;
// Key word 9: the depth-compare textures (low half) and the textures with
// resource flag 0x20000 (high half); words 10-12 the texture-coordinate
// counts of the texture transform group.
inline constexpr uint32_t kLinkTextureMasks = 9;
inline constexpr uint32_t kLinkCoordWords = 10;

// Bits of the pixel key's main word (the raster word) the handlers set.
inline constexpr uint32_t kRasterVertexFogInShader = 1u << 20;
inline constexpr uint32_t kRasterSrgbInShader = 1u << 22;
inline constexpr uint32_t kRasterFogEnabled = 1u << 24;
inline constexpr uint32_t kRasterVertexFog = 1u << 25;
inline constexpr uint32_t kRasterFogOverW = 1u << 26;
inline constexpr uint32_t kRasterFogBit27 = 1u << 27;
inline constexpr uint32_t kRasterFogModeShift = 28;
inline constexpr uint32_t kPixelChangeYuv = 0x80;
inline constexpr uint32_t kPixelChangeFormat78 = 0x100;
inline constexpr uint32_t kPixelChangeFormat91 = 0x200;
inline constexpr uint32_t kPixelChangeVertexFogInShader = 0x100000;
inline constexpr uint32_t kPixelChangeSrgbInShader = 0x800000;
inline constexpr uint32_t kPixelChangeSrgbTextures = 0x1000000;
inline constexpr uint32_t kPixelChangeFog = 0x40000000;
inline constexpr uint32_t kGeometryChangeWrap = 0x20;
inline constexpr uint32_t kVertexChangeClipping = 0x8;

struct HwEmitState {
    uint32_t vertexControl; // bit 8: clipping
    uint32_t wrapWord;      // 4 bits per texture-coordinate set 0-7
    // Per pixel sampler: the kinds of texture bound.
    uint32_t yuvMask, format78Mask, format91Mask;
    uint32_t depthCompareMask, singleLevelMask, depthLevelMask;
    uint32_t anisotropicMask;
    uint32_t srgbMask;
    uint32_t borderCount; // pixel samplers with a border address mode
    uint32_t borderMask[2]; // pixel and vertex stage: samplers that use a border colour
    uint8_t dimensionStages; // texture stages whose coordinate count needs the texture's dimension
    uint8_t severalTargets;
    uint8_t depthSidePacket; // the depth packet's longer form is due
    uint8_t alphaSkipActive;
    uint32_t chip14Targets;
    // Chip 14's per-target blend record: the view count and flags, and its
    // pending word.
    uint32_t blendRecordFlags;
    uint32_t blendRecordPending;
    // The convolution kernel SetConvolutionKernelMono set last, with its row
    // and column scales (always 1: the kernel's weights are not used).
    uint32_t convolutionWidth, convolutionHeight;
    float convolutionScale[2];
};

// ---- What the draw path and the draw-time shader binding keep ----------------------

// The application's scissor rectangle and test while a draw maps them to
// a video frame's content.
struct DrawTimeScissor {
    uint32_t active;
    int32_t rect[4];
    uint32_t enable;
};

struct HwDrawTracking {
    uint32_t replay;       // the current draw validates through the replay path
    uint32_t stagedDwords; // dwords the current draw staged before its reservation
    uint32_t depthInUse;   // the depth surface was in use at the last draw
    // The front end asks for the draw rectangle's cross-GPU checks; the
    // next draw clears it.
    uint32_t rectangleRequest;
    uint64_t serial; // per-draw counter of the per-draw counter packet
    // Derived clip planes: the driver's mask (0 or 0x30) and the
    // application's enables while it is in force.
    uint32_t driverClipPlanes;
    uint32_t savedClipEnables;
    float savedPlanes[2][5]; // the application's planes 4 and 5
    uint32_t alphaOverride;        // bits 1, 2, 4, 8 of the alpha-reference adjustment
    uint32_t depthStencilOverride; // the depth-stencil control record was overridden
    uint32_t targetAlphaOverride;  // the special-target alpha override is in force
    // The application's depth bias while the profile's shift is in force.
    uint32_t depthBiasShifted;
    uint32_t savedDepthBias;
    CilAllocRecord composeRects; // ComposeRects' 16 KB internal allocation
    DrawTimeScissor videoScissor;
    // The YUY2 work-around's replacement vertex and pixel shaders, made at
    // its first use (live objects of the device, released with it).
    void *yuy2Shaders[2];
};

// ---- The record ---------------------------------------------------------------------

struct HwStateTracking {
    uint32_t changeMask;
    HwDrawFlags drawFlags;
    uint32_t force; // every key counts as changed (multi-GPU start)
    uint32_t lastGpuMask;
    uint64_t targetsPassSerial; // the common layer's pass serial the targets were last marked at

    HwVertexKey vertexKey;
    HwGeometryKey geometryKey;
    HwPixelKey pixelKey;
    uint32_t vertexChange, geometryChange, pixelChange[2];
    HwDepthStencilKey dsKey, dsLastKey;
    int32_t dsLastEntry;
    uint32_t dsEmittedFlags;

    // Render-state derived words.
    uint32_t colorWritesEnabled; // bit t: target t's colour writes are on
    uint32_t boundTargets;       // bit t: slot t holds a target
    uint32_t targetKind;         // of the target or depth surface bound last
    uint32_t pixelOutputWord, lastPixelOutputWord;
    uint32_t primitiveClass; // of the last draw
    uint32_t drawKind;       // 1 after an indexed draw

    // Vertex input.
    uint32_t indexFormat; // 5: 16-bit, 6: 32-bit indices
    uint32_t instancedStreams;
    uint32_t layoutChange; // bits 0-15 stream instancing, 16 shader, 17 declaration, 18 draw kind
    uint32_t fetchKey[4];
    int32_t fetchLast;

    HwScratch scratch;
    HwDirtyState dirty;
    HwEmitState emit;
    HwDrawTracking draw;
};

// Bits of the vertex-layout change mask.
inline constexpr uint32_t kLayoutVertexShader = 1u << 16;
inline constexpr uint32_t kLayoutDeclaration = 1u << 17;
inline constexpr uint32_t kLayoutDrawKind = 1u << 18;
