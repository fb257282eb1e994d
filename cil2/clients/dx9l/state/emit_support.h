#pragma once
// What the state-emission handlers share (private to the state area): the
// packet writers at the device's command cursor, the render-state numbers
// they read, the chip predicates and the reference helpers.
//
// Handlers write into the GPU context's staging area without reserving; the
// draw reserves once for everything a walk wrote. kHwWalkWorstDwords is the
// most one walk can write, and the walk tests check that it fits the
// staging area.
#include <cstdint>
#include <cstring>

#include "cm/cm.h"
#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "profile/profile_db.h"
#include "state/setter_support.h"
#include "wire/register_packet.h"

// ---- Render states by DDI number -------------------------------------------------

enum : uint32_t {
    kRsLinePattern = 10,
    kRsLastPixel = 16,
    kRsZFunc = 23,
    kRsAlphaRef = 24,
    kRsAlphaFunc = 25,
    kRsDitherEnable = 26,
    kRsFogColor = 34,
    kRsFogTableMode = 35,
    kRsFogStart = 36,
    kRsFogEnd = 37,
    kRsFogDensity = 38,
    kRsEdgeAntialias = 40,
    kRsZBias = 47,
    kRsRangeFogEnable = 48,
    kRsStencilFail = 53,
    kRsStencilZFail = 54,
    kRsStencilPass = 55,
    kRsStencilFunc = 56,
    kRsStencilRef = 57,
    kRsWrap0 = 128,
    kRsClipping = 136,
    kRsPointSizeMin = 155,
    kRsPointSpriteEnable = 156,
    kRsMultisampleAntialias = 161,
    kRsMultisampleMask = 162,
    kRsPointSizeMax = 166,
    kRsScissorTestEnable = 174,
    kRsSlopeScaleDepthBias = 175,
    kRsAdaptiveTessY = 181,
    kRsEnableAdaptiveTessellation = 184,
    kRsTwoSidedStencilMode = 185,
    kRsCcwStencilFail = 186,
    kRsCcwStencilZFail = 187,
    kRsCcwStencilPass = 188,
    kRsCcwStencilFunc = 189,
    kRsBlendFactor = 193,
    kRsDepthBias = 195,
    kRsSrcBlendAlpha = 207,
};

// Comparison functions, blend factors and stencil operations.
enum : uint32_t {
    kCmpNever = 1,
    kCmpLess = 2,
    kCmpEqual = 3,
    kCmpLessEqual = 4,
    kCmpGreater = 5,
    kCmpNotEqual = 6,
    kCmpGreaterEqual = 7,
    kCmpAlways = 8,
    kBlendOne = 2,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendBothSrcAlpha = 12,
    kBlendBothInvSrcAlpha = 13,
    kBlendOpAdd = 1,
    kBlendOpMax = 5,
    kStencilKeep = 1,
    kStencilZero = 2,
    kStencilReplace = 3,
};

// Common-layer format codes the handlers test.
enum : uint32_t {
    kFmtCodeD16 = 55,
    kFmtCodeD32Float = 40,
    kFmtCodePackedYuv = 69,
    kPlacementSystem = 1, // a resource in system memory is never bound
};

// ---- The walk's worst case --------------------------------------------------------

// The largest fetch program: 32 inputs, each at most one element-fetch
// write (3 dwords), an offset and a step-rate write (2 + 2), and the clear
// of the fetch words of the inputs the program does not read (8 x 3).
inline constexpr uint32_t kHwFetchProgramWorstDwords = 32 * 7 + 8 * 3;
// One walk after a full reset: every group's packets at their largest, the
// chip-14 registrations of the streams, index buffer, depth-compare
// textures, targets and depth surface with their slot registers, and the
// fetch program written after it.
inline constexpr uint32_t kHwWalkWorstDwords =
    17 * (kResReferenceDwords + 7) + 16 * 2 + // streams, index, offsets
    20 * kResReferenceDwords +                // depth-compare textures
    120 +                                     // set-up, bias, scissor, viewport
    20 * (3 + 3 + 3 + 3 + 6 + 5) + 12 +       // samplers: bind, address, filter, bias, border
    4 * (kResReferenceDwords + 63 + 3) + 4 + 9 + 73 + kResReferenceDwords + 3 + // targets and depth
    4 * 3 + 3 + 3 + 12 + 12 + 12 + 4 * 3 + // enable, mask, multisample, per-target words
    2 + 2 + 4 + 5 + 3 * 4 + 3 + 6 +        // blend, factor, alpha
    9 + 2 + 2 + 3 + 3 + 34 + 37 + 9 + 10 + // stencil and depth control
    17 + 3 + 3 + 3 + 3 +                   // fog, table, colour, convolution
    kHwFetchProgramWorstDwords;

// ---- Packet writing -----------------------------------------------------------------

inline void Put(HardwareDevice *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}

inline void PutFloat(HardwareDevice *hw, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put(hw, bits);
}

inline uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One register, plain.
inline void WriteRegister(HardwareDevice *hw, uint32_t block, uint32_t reg, uint32_t value)
{
    Put(hw, MakeRegisterPacketHeader(1, 1, block, reg));
    Put(hw, value);
}

// One register, masked: only the bits of the mask change.
inline void WriteMasked(HardwareDevice *hw, uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
{
    Put(hw, MakeRegisterWriteHeader(1, block, reg));
    Put(hw, value & mask);
    Put(hw, mask);
}

// ---- Device facts -------------------------------------------------------------------

inline bool Chip14(const HardwareDevice *hw)
{
    return ChipCode(hw) == kCilChip14;
}

// The chip-kind flag word (0x300, 0x30300, 0x3000300, 0x3030300).
inline uint32_t ChipKindFlags(const HardwareDevice *hw)
{
    return hw->cil && hw->cil->chip ? hw->cil->chip->revisionBit : 0;
}

// A chip-kind test such as "the flags include 0x30300": the chip's bit is
// one of them.
inline bool ChipFlagsInclude(const HardwareDevice *hw, uint32_t flags)
{
    return (ChipKindFlags(hw) & flags) != 0;
}

inline const CilRegOptions &Options(const HardwareDevice *hw)
{
    return hw->cil->options;
}

// The application profile's flag words (0 without a profile).
inline uint32_t ProfileFlags(const HardwareDevice *hw, uint32_t word)
{
    return hw->device && hw->device->profile ? profRecordWord(hw->device->profile, word) : 0;
}

inline const uint32_t *Rs(const HardwareDevice *hw)
{
    return hw->shadow->renderStates;
}

inline float RsFloat(const HardwareDevice *hw, uint32_t state)
{
    return AsFloat(Rs(hw)[state]);
}

// The last draw's primitive is a point or a line.
inline bool PointOrLine(const HardwareDevice *hw)
{
    const uint32_t type = hw->shadow->draw.primitiveType;
    return type >= 1 && type <= 3;
}

inline bool TransformedPositions(const HardwareDevice *hw)
{
    const HwVertexDecl *decl = hw->shadow->declaration;
    return decl && (decl->flags & kDeclPositionTransformed);
}

// ---- References -----------------------------------------------------------------------

inline __CmDevice *Cm(HardwareDevice *hw)
{
    return &hw->device->cm;
}

inline __SvcAllocation *Svc(const CilAllocRecord &record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
}

// An empty reference: the slot is unbound and the dword stays as written.
inline void EmptyReference(HardwareDevice *hw, uint32_t kind, uint32_t *at, uint32_t index)
{
    AddPatchListEntry(kind, Cm(hw), at, index);
}

// A resource's first allocation, or null without one.
inline const CilAllocRecord *FirstAllocation(const HwResource *resource)
{
    const CilResource &r = resource->record;
    return r.allocRecords && r.allocRecordCount && r.allocRecords[0].handle ? &r.allocRecords[0] : nullptr;
}
