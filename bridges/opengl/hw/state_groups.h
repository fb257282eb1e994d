#pragma once
// The hardware context's side of the state translation: the register-group
// masks the emitters consume, the fixed-state key, the stage control words,
// the clip planes in eye and clip space, the render-target bindings, the
// fixed-state block cache and the reserved command span every emitter
// writes through.
#include <cstdint>

#include "resource/record.h"
#include "util/hash_table.h"

struct CilView;

// The register groups the next draw re-emits.
struct __GlHwStateGroups {
    uint32_t streamFlags;
    uint16_t elementMask, bufferMask, streamMask2, streamMask3;
    uint16_t vertexFlags, vertexConstDirty;
    uint16_t geometryFlags, geometryConstDirty;
    uint32_t rasterMask;
    uint16_t fragmentFlags, fragmentConstDirty;
    uint16_t returnClassMask;
    uint64_t textureChanged, samplerChanged, borderChanged, unitFlags;
    uint8_t miscOutput, blend;
    uint16_t depthStencil;
    uint32_t targetFlags;
    uint32_t drawFlags;
    uint8_t clipFlags;
    // The reserved span: its start, the write position and the dwords
    // reserved (the commit refuses a span written past it).
    uint32_t *commandStart, *commandWrite;
    uint32_t commandReserved;
    uint32_t primitiveFlags;
    uint32_t primitiveCode;
};

// Target flags: bits 0-7 surfaces, 8-15 output control, then these.
enum : uint32_t {
    kGlHwTargetSizeChanged = 1u << 16,
    kGlHwTargetKeyRebuild = 1u << 17,
};

// The 8-byte fixed-state key; bits counted from bit 0 of byte 0.
struct __GlHwFixedStateKey {
    uint64_t bits;
    bool Bit(uint32_t n) const { return (bits >> n & 1) != 0; }
    void Set(uint32_t n, bool on)
    {
        bits = on ? bits | uint64_t(1) << n : bits & ~(uint64_t(1) << n);
    }
};
enum : uint32_t {
    kGlKeyAlphaTest = 2,
    kGlKeyAlphaToCoverage = 3,
    kGlKeyEmulation = 5,
    kGlKeyColorWrite = 8,
    kGlKeyCullFront = 9,
    kGlKeyCullBack = 10,
    kGlKeyDepthTarget = 12, // a depth surface is bound: the block's depth test and writes need it
    kGlKeyStencilTarget = 13, // a stencil plane is bound (its own view or the depth view's): the stencil test needs it
    kGlKeyDepthTest = 16,
    kGlKeyStencilTest = 17,
    kGlKeyDepthBounds = 18,
    kGlKeyDepthRead = 19,
    kGlKeyDepthWrite = 20,
    kGlKeyStencilRead = 21,
    kGlKeyFrontStencilOps = 22,
    kGlKeyBackStencilOps = 23,
    kGlKeyStencilHint0 = 24, // 24-27
    kGlKeyStencilFuncs = 28,
    kGlKeyNoFailOps = 30,
    kGlKeyDepthFailOps = 32,   // chip family 14 from here
    kGlKeyDepthAlwaysNe = 33,
    kGlKeyDepthNeverEq = 34,
    kGlKeyDepthDirection = 35, // 35-36
};

// A stage control word with its dirty mask.
struct __GlHwStageWord {
    uint32_t word, dirty;
};

// A clip plane as the stage constants take it.
struct __GlHwPlane {
    uint32_t flag;
    float v[4];
};
inline constexpr uint32_t kGlHwClipPlanes = 15;

enum : uint32_t { kGlHwFixedRefreshNone = 0, kGlHwFixedRefreshIncremental = 1, kGlHwFixedRefreshFull = 2 };

// Stage kinds.
enum : uint32_t { kGlHwKindFixed = 0, kGlHwKindExtension = 1, kGlHwKindArb = 2, kGlHwKindGlsl = 3 };

// A fixed-state block as the cache keeps it: 34 command dwords, the flag
// word, the key (words 35-36); the flag word's second companion word 32
// belongs to the block itself.
inline constexpr uint32_t kGlHwFixedBlockWords = 37;
inline constexpr uint32_t kGlHwFixedBlockDwords = 34;

// Render targets and read surfaces.
struct __GlHwRenderTargets {
    CilView *colour[8];
    CilView *depth, *stencil;
    uint32_t colourMask, previousColourMask, effectiveColourMask;
    uint32_t width, height, formatClass;
    uint8_t mode[4];
    uint8_t outputBits;
    uint32_t validatorWord;
    uint32_t drawBuffer[8]; // the draw buffer each colour slot serves
    CilView *readColour, *readDepth, *readStencil;
    uint8_t readFlip, readFlags[2];
    uint32_t readWidth, readHeight, readClass;
};
inline constexpr uint32_t kGlHwNoTargetClass = 7;
enum : uint8_t {
    kGlHwOutputDepthBound = 1u << 4,
    kGlHwOutputStencilBound = 1u << 5,
    kGlHwOutputDepthCompressed = 1u << 6,
};

struct __GlHwState {
    __GlHwStateGroups groups;
    __GlHwFixedStateKey key;
    uint32_t family;   // chip family (12, 13, 14, 16)
    uint32_t kinds[3]; // vertex, geometry, fragment
    uint32_t previousKinds[3];
    uint32_t lastFixedRefresh; // what the last validation ran of the fixed-function stage state
    __GlHwStageWord vertexWord, geometryWord, fragmentWord;
    uint32_t linkageWord;
    uint16_t unitMasks[3]; // target enabled, depth compare, coordinate replacement off
    uint32_t emulation;
    uint32_t stencilCodes; // the reduced operation code word of the key
    uint32_t solidStipple;
    uint8_t pointsDrawn, rasterizerDiscard;
    uint32_t clipRederive;
    __GlHwPlane eyePlanes[kGlHwClipPlanes], clipPlanes[kGlHwClipPlanes];
    // The fixed-state block cache and what the last emitted block said.
    __CilHashTable *fixedBlocks;
    int64_t lastFixedBlock; // -1 before the first, -2 after an uncached block
    uint32_t ownFixedBlock[kGlHwFixedBlockWords]; // when the cache hands back no entry
    uint8_t fixedFlag0, fixedFlag1, depthSenseSwap;
    uint8_t blendNoOp;
    uint8_t constantAlphaResolved, constantAlphaFails;
    uint8_t blendDisable, logicOpDisable;
    uint8_t writeMasks[8];
    uint8_t alphaOverride; // the override write is in force for this context
    uint32_t fragmentWrittenTargets;
    uint32_t stageEnableFlags; // bits 0-1 wanted, bit 2 on, bit 4 the full block written once
    uint16_t stageChange[3], streamChange[3];
    __GlHwRenderTargets targets;
    // The drawable the viewport and scissor follow.
    int32_t drawableWidth, drawableHeight;
    uint8_t yFlip;
    uint32_t depthFormatCode; // of the depth target's surface
    // The output-state word of the draw-time shader selection and its flag
    // byte, which the alpha-test override reads.
    uint32_t outputStateWord;
    uint8_t outputStateFlags;
    // The scratch allocation of workaround bit 22 and its companion word.
    CilAllocRecord scratch;
    uint8_t scratchMade;
    uint32_t scratchCompanion;
    // The common layer's pass serial the engine's state was last sent at.
    uint64_t passSerial;
};

// Emulation flags: smooth points, line stipple, polygon stipple, smooth
// lines, a bitmap drawn through a texture; all but smooth lines show in the
// key.
inline constexpr uint32_t kGlHwKeyedEmulations = 0x17;

// Draw flags (consumed by the draw-state validation).
enum : uint32_t {
    kGlHwDrawLinkage = 1u << 1,
    kGlHwDrawFixedBlock = 1u << 7,
    kGlHwDrawLineMode = 1u << 8,
    kGlHwDrawLineStipple = 1u << 9,
};
