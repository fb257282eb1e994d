// The format data of the Direct3D 10 driver: the format-information and name
// tables (one row per DXGI format 0-99), the eight feature-level requirement
// tables and the chip capability tables of codes 13, 14 and 16.
//
// The level tables follow the published Direct3D per-feature-level format
// requirements: per format and capability, required, optional or not
// allowed at 9.1, 9.2, 9.3, 10.0, 10.1 and 11.0. They are written as one
// row of properties per format below and laid out at compile time per
// level; the 89-row tables of the first variant end before the BGRA family,
// which their B8G8R8A8_UNORM and B8G8R8X8_UNORM rows do not join.
#include <array>
#include <initializer_list>

#include "device/formats.h"

namespace
{

// ---- Formats ------------------------------------------------------------------------------

enum Cls : uint8_t {
    kClsUnknown,
    // MakeCaps returns early for this class, so typeless formats get resource capabilities but no
    // shader or output ones.
    kClsTypeless,
    kClsFloat,     // float colour channels
    kClsUnorm,     // normalised colour channels
    kClsSrgb,      // sRGB colour channels
    kClsSnorm,     // signed normalised colour channels
    kClsInt,       // integer colour channels
    // The only class that gets the depth-stencil capability and descriptor bit 8.
    kClsDepth,     // depth-stencil formats
    kClsDepthRead, // the readable halves of depth formats
    kClsBlock,     // BC1-BC5
    kClsBlock11,   // BC6H, BC7
    kClsSharedExp,
    kClsPacked,   // 4:2:2
    kClsOneBit,   // R1
    kClsBgr16,    // B5G6R5, B5G5R5A1
    kClsBgra,     // B8G8R8A8 and B8G8R8X8 UNORM
    kClsBgraSrgb, // their sRGB forms
    kClsXrBias,
};

// Families of formats that share a bit layout; index 0: a format alone.
enum Fam : uint8_t {
    // These values index kFamilyCasts, so a family added or moved here must be added or moved
    // there in the same place.
    kFamNone,
    kFamR32G32B32A32,
    kFamR32G32B32,
    kFamR16G16B16A16,
    kFamR32G32,
    kFamR32G8X24,
    kFamR10G10B10A2,
    kFamR8G8B8A8,
    kFamR16G16,
    kFamR32,
    kFamR24G8,
    kFamR8G8,
    kFamR16,
    kFamR8,
    kFamBc1,
    kFamBc2,
    kFamBc3,
    kFamBc4,
    kFamBc5,
    kFamBgra,
    kFamBgrx,
    kFamBc6h,
    kFamBc7,
    kFamCount
};

// Per-format properties the tables are made from.
enum : uint8_t {
    // The eight properties fill all the bits of FormatSpec::props; a ninth needs a wider field
    // there and in Spec.
    kPropAlpha = 0x1,
    kPropSrgb = 0x2,
    kPropStencil = 0x4,
    kPropWide = 0x8,     // 32-bit channels: filtering and blending optional before 11
    kPropThree = 0x10,   // three 32-bit channels: rendering optional
    kPropCompare = 0x20, // sampled with comparison
    kPropIndex = 0x40,   // an index-buffer format
    kPropStream = 0x80,  // a stream-output format
};

// The single source row of a format: names, format information and level requirements are all
// derived from it, while the chip tables are listed separately in ChipRow.
struct FormatSpec {
    const char *name;
    Cls cls;
    Fam family;
    uint8_t r, g, b, a; // channel widths
    // Bits per texel, also for block formats: BC1 has 4, which over a 4x4 block makes 64 bits.
    uint8_t bpe;
    uint8_t props;
    uint8_t channels;
};

constexpr FormatSpec Spec(const char *name, Cls cls, Fam fam, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                          uint8_t bpe, uint8_t props, uint8_t channels)
{
    return {name, cls, fam, r, g, b, a, bpe, props, channels};
}
constexpr uint8_t kW = kPropWide, kA = kPropAlpha, kS = kPropSrgb, kT = kPropStencil;
constexpr uint8_t k3 = kPropThree, kC = kPropCompare, kI = kPropIndex, kO = kPropStream;
// A row's position is its DXGI number, and the cast lists, NineFrom and ChipRow name formats by
// that number. A row inserted or swapped would silently give the formats behind it the wrong
// properties, apart from the two rows asserted below.
constexpr FormatSpec kSpecs[kDxgiFormatCount] = {
    Spec("UNKNOWN", kClsUnknown, kFamNone, 0, 0, 0, 0, 0, 0, 0),
    Spec("R32G32B32A32_TYPELESS", kClsTypeless, kFamR32G32B32A32, 32, 32, 32, 32, 128, kA, 4),
    Spec("R32G32B32A32_FLOAT", kClsFloat, kFamR32G32B32A32, 32, 32, 32, 32, 128, kA | kW | kO, 4),
    Spec("R32G32B32A32_UINT", kClsInt, kFamR32G32B32A32, 32, 32, 32, 32, 128, kA | kO, 4),
    Spec("R32G32B32A32_SINT", kClsInt, kFamR32G32B32A32, 32, 32, 32, 32, 128, kA | kO, 4),
    Spec("R32G32B32_TYPELESS", kClsTypeless, kFamR32G32B32, 32, 32, 32, 0, 96, 0, 3),
    Spec("R32G32B32_FLOAT", kClsFloat, kFamR32G32B32, 32, 32, 32, 0, 96, kW | k3 | kO, 3),
    Spec("R32G32B32_UINT", kClsInt, kFamR32G32B32, 32, 32, 32, 0, 96, k3 | kO, 3),
    Spec("R32G32B32_SINT", kClsInt, kFamR32G32B32, 32, 32, 32, 0, 96, k3 | kO, 3),
    Spec("R16G16B16A16_TYPELESS", kClsTypeless, kFamR16G16B16A16, 16, 16, 16, 16, 64, kA, 4),
    Spec("R16G16B16A16_FLOAT", kClsFloat, kFamR16G16B16A16, 16, 16, 16, 16, 64, kA, 4),
    Spec("R16G16B16A16_UNORM", kClsUnorm, kFamR16G16B16A16, 16, 16, 16, 16, 64, kA, 4),
    Spec("R16G16B16A16_UINT", kClsInt, kFamR16G16B16A16, 16, 16, 16, 16, 64, kA, 4),
    Spec("R16G16B16A16_SNORM", kClsSnorm, kFamR16G16B16A16, 16, 16, 16, 16, 64, kA, 4),
    Spec("R16G16B16A16_SINT", kClsInt, kFamR16G16B16A16, 16, 16, 16, 16, 64, kA, 4),
    Spec("R32G32_TYPELESS", kClsTypeless, kFamR32G32, 32, 32, 0, 0, 64, 0, 2),
    Spec("R32G32_FLOAT", kClsFloat, kFamR32G32, 32, 32, 0, 0, 64, kW | kO, 2),
    Spec("R32G32_UINT", kClsInt, kFamR32G32, 32, 32, 0, 0, 64, kO, 2),
    Spec("R32G32_SINT", kClsInt, kFamR32G32, 32, 32, 0, 0, 64, kO, 2),
    Spec("R32G8X24_TYPELESS", kClsTypeless, kFamR32G8X24, 32, 8, 0, 0, 64, kT, 2),
    Spec("D32_FLOAT_S8X24_UINT", kClsDepth, kFamR32G8X24, 32, 8, 0, 0, 64, kT, 2),
    Spec("R32_FLOAT_X8X24_TYPELESS", kClsDepthRead, kFamR32G8X24, 32, 0, 0, 0, 64, kC, 1),
    Spec("X32_TYPELESS_G8X24_UINT", kClsDepthRead, kFamR32G8X24, 0, 8, 0, 0, 64, 0, 1),
    Spec("R10G10B10A2_TYPELESS", kClsTypeless, kFamR10G10B10A2, 10, 10, 10, 2, 32, kA, 4),
    Spec("R10G10B10A2_UNORM", kClsUnorm, kFamR10G10B10A2, 10, 10, 10, 2, 32, kA, 4),
    Spec("R10G10B10A2_UINT", kClsInt, kFamR10G10B10A2, 10, 10, 10, 2, 32, kA, 4),
    Spec("R11G11B10_FLOAT", kClsFloat, kFamNone, 11, 11, 10, 0, 32, 0, 3),
    Spec("R8G8B8A8_TYPELESS", kClsTypeless, kFamR8G8B8A8, 8, 8, 8, 8, 32, kA, 4),
    Spec("R8G8B8A8_UNORM", kClsUnorm, kFamR8G8B8A8, 8, 8, 8, 8, 32, kA, 4),
    Spec("R8G8B8A8_UNORM_SRGB", kClsSrgb, kFamR8G8B8A8, 8, 8, 8, 8, 32, kA | kS, 4),
    Spec("R8G8B8A8_UINT", kClsInt, kFamR8G8B8A8, 8, 8, 8, 8, 32, kA, 4),
    Spec("R8G8B8A8_SNORM", kClsSnorm, kFamR8G8B8A8, 8, 8, 8, 8, 32, kA, 4),
    Spec("R8G8B8A8_SINT", kClsInt, kFamR8G8B8A8, 8, 8, 8, 8, 32, kA, 4),
    Spec("R16G16_TYPELESS", kClsTypeless, kFamR16G16, 16, 16, 0, 0, 32, 0, 2),
    Spec("R16G16_FLOAT", kClsFloat, kFamR16G16, 16, 16, 0, 0, 32, 0, 2),
    Spec("R16G16_UNORM", kClsUnorm, kFamR16G16, 16, 16, 0, 0, 32, 0, 2),
    Spec("R16G16_UINT", kClsInt, kFamR16G16, 16, 16, 0, 0, 32, 0, 2),
    Spec("R16G16_SNORM", kClsSnorm, kFamR16G16, 16, 16, 0, 0, 32, 0, 2),
    Spec("R16G16_SINT", kClsInt, kFamR16G16, 16, 16, 0, 0, 32, 0, 2),
    Spec("R32_TYPELESS", kClsTypeless, kFamR32, 32, 0, 0, 0, 32, 0, 1),
    Spec("D32_FLOAT", kClsDepth, kFamR32, 32, 0, 0, 0, 32, 0, 1),
    Spec("R32_FLOAT", kClsFloat, kFamR32, 32, 0, 0, 0, 32, kW | kC | kO, 1),
    Spec("R32_UINT", kClsInt, kFamR32, 32, 0, 0, 0, 32, kI | kO, 1),
    Spec("R32_SINT", kClsInt, kFamR32, 32, 0, 0, 0, 32, kO, 1),
    Spec("R24G8_TYPELESS", kClsTypeless, kFamR24G8, 24, 8, 0, 0, 32, kT, 2),
    Spec("D24_UNORM_S8_UINT", kClsDepth, kFamR24G8, 24, 8, 0, 0, 32, kT, 2),
    Spec("R24_UNORM_X8_TYPELESS", kClsDepthRead, kFamR24G8, 24, 0, 0, 0, 32, kC, 1),
    Spec("X24_TYPELESS_G8_UINT", kClsDepthRead, kFamR24G8, 0, 8, 0, 0, 32, 0, 1),
    Spec("R8G8_TYPELESS", kClsTypeless, kFamR8G8, 8, 8, 0, 0, 16, 0, 2),
    Spec("R8G8_UNORM", kClsUnorm, kFamR8G8, 8, 8, 0, 0, 16, 0, 2),
    Spec("R8G8_UINT", kClsInt, kFamR8G8, 8, 8, 0, 0, 16, 0, 2),
    Spec("R8G8_SNORM", kClsSnorm, kFamR8G8, 8, 8, 0, 0, 16, 0, 2),
    Spec("R8G8_SINT", kClsInt, kFamR8G8, 8, 8, 0, 0, 16, 0, 2),
    Spec("R16_TYPELESS", kClsTypeless, kFamR16, 16, 0, 0, 0, 16, 0, 1),
    Spec("R16_FLOAT", kClsFloat, kFamR16, 16, 0, 0, 0, 16, 0, 1),
    Spec("D16_UNORM", kClsDepth, kFamR16, 16, 0, 0, 0, 16, 0, 1),
    Spec("R16_UNORM", kClsUnorm, kFamR16, 16, 0, 0, 0, 16, kC, 1),
    Spec("R16_UINT", kClsInt, kFamR16, 16, 0, 0, 0, 16, kI, 1),
    Spec("R16_SNORM", kClsSnorm, kFamR16, 16, 0, 0, 0, 16, 0, 1),
    Spec("R16_SINT", kClsInt, kFamR16, 16, 0, 0, 0, 16, 0, 1),
    Spec("R8_TYPELESS", kClsTypeless, kFamR8, 8, 0, 0, 0, 8, 0, 1),
    Spec("R8_UNORM", kClsUnorm, kFamR8, 8, 0, 0, 0, 8, 0, 1),
    Spec("R8_UINT", kClsInt, kFamR8, 8, 0, 0, 0, 8, 0, 1),
    Spec("R8_SNORM", kClsSnorm, kFamR8, 8, 0, 0, 0, 8, 0, 1),
    Spec("R8_SINT", kClsInt, kFamR8, 8, 0, 0, 0, 8, 0, 1),
    Spec("A8_UNORM", kClsUnorm, kFamNone, 0, 0, 0, 8, 8, kA, 1),
    Spec("R1_UNORM", kClsOneBit, kFamNone, 1, 0, 0, 0, 1, 0, 1),
    Spec("R9G9B9E5_SHAREDEXP", kClsSharedExp, kFamNone, 0, 0, 0, 0, 32, 0, 3),
    Spec("R8G8_B8G8_UNORM", kClsPacked, kFamNone, 0, 0, 0, 0, 16, 0, 3),
    Spec("G8R8_G8B8_UNORM", kClsPacked, kFamNone, 0, 0, 0, 0, 16, 0, 3),
    Spec("BC1_TYPELESS", kClsTypeless, kFamBc1, 0, 0, 0, 0, 4, kA, 4),
    Spec("BC1_UNORM", kClsBlock, kFamBc1, 0, 0, 0, 0, 4, kA, 4),
    Spec("BC1_UNORM_SRGB", kClsBlock, kFamBc1, 0, 0, 0, 0, 4, kA | kS, 4),
    Spec("BC2_TYPELESS", kClsTypeless, kFamBc2, 0, 0, 0, 0, 8, kA, 4),
    Spec("BC2_UNORM", kClsBlock, kFamBc2, 0, 0, 0, 0, 8, kA, 4),
    Spec("BC2_UNORM_SRGB", kClsBlock, kFamBc2, 0, 0, 0, 0, 8, kA | kS, 4),
    Spec("BC3_TYPELESS", kClsTypeless, kFamBc3, 0, 0, 0, 0, 8, kA, 4),
    Spec("BC3_UNORM", kClsBlock, kFamBc3, 0, 0, 0, 0, 8, kA, 4),
    Spec("BC3_UNORM_SRGB", kClsBlock, kFamBc3, 0, 0, 0, 0, 8, kA | kS, 4),
    Spec("BC4_TYPELESS", kClsTypeless, kFamBc4, 0, 0, 0, 0, 4, 0, 1),
    Spec("BC4_UNORM", kClsBlock, kFamBc4, 0, 0, 0, 0, 4, 0, 1),
    Spec("BC4_SNORM", kClsBlock, kFamBc4, 0, 0, 0, 0, 4, 0, 1),
    Spec("BC5_TYPELESS", kClsTypeless, kFamBc5, 0, 0, 0, 0, 8, 0, 2),
    Spec("BC5_UNORM", kClsBlock, kFamBc5, 0, 0, 0, 0, 8, 0, 2),
    Spec("BC5_SNORM", kClsBlock, kFamBc5, 0, 0, 0, 0, 8, 0, 2),
    Spec("B5G6R5_UNORM", kClsBgr16, kFamNone, 5, 6, 5, 0, 16, 0, 3),
    Spec("B5G5R5A1_UNORM", kClsBgr16, kFamNone, 5, 5, 5, 1, 16, kA, 4),
    Spec("B8G8R8A8_UNORM", kClsBgra, kFamBgra, 8, 8, 8, 8, 32, kA, 4),
    Spec("B8G8R8X8_UNORM", kClsBgra, kFamBgrx, 8, 8, 8, 0, 32, 0, 3),
    Spec("R10G10B10_XR_BIAS_A2_UNORM", kClsXrBias, kFamNone, 10, 10, 10, 2, 32, kA, 4),
    Spec("B8G8R8A8_TYPELESS", kClsTypeless, kFamBgra, 8, 8, 8, 8, 32, kA, 4),
    Spec("B8G8R8A8_UNORM_SRGB", kClsBgraSrgb, kFamBgra, 8, 8, 8, 8, 32, kA | kS, 4),
    Spec("B8G8R8X8_TYPELESS", kClsTypeless, kFamBgrx, 8, 8, 8, 0, 32, 0, 3),
    Spec("B8G8R8X8_UNORM_SRGB", kClsBgraSrgb, kFamBgrx, 8, 8, 8, 0, 32, kS, 3),
    Spec("BC6H_TYPELESS", kClsTypeless, kFamBc6h, 0, 0, 0, 0, 8, 0, 3),
    Spec("BC6H_UF16", kClsBlock11, kFamBc6h, 0, 0, 0, 0, 8, 0, 3),
    Spec("BC6H_SF16", kClsBlock11, kFamBc6h, 0, 0, 0, 0, 8, 0, 3),
    Spec("BC7_TYPELESS", kClsTypeless, kFamBc7, 0, 0, 0, 0, 8, kA, 4),
    Spec("BC7_UNORM", kClsBlock11, kFamBc7, 0, 0, 0, 0, 8, kA, 4),
    Spec("BC7_UNORM_SRGB", kClsBlock11, kFamBc7, 0, 0, 0, 0, 8, kA | kS, 4),
};

// The cast lists: every member of a family in number order, the typeless
// head first.
constexpr uint32_t kCastR32G32B32A32[] = {1, 2, 3, 4, 0};
constexpr uint32_t kCastR32G32B32[] = {5, 6, 7, 8, 0};
constexpr uint32_t kCastR16G16B16A16[] = {9, 10, 11, 12, 13, 14, 0};
constexpr uint32_t kCastR32G32[] = {15, 16, 17, 18, 0};
constexpr uint32_t kCastR32G8X24[] = {19, 20, 21, 22, 0};
constexpr uint32_t kCastR10G10B10A2[] = {23, 24, 25, 0};
constexpr uint32_t kCastR8G8B8A8[] = {27, 28, 29, 30, 31, 32, 0};
constexpr uint32_t kCastR16G16[] = {33, 34, 35, 36, 37, 38, 0};
constexpr uint32_t kCastR32[] = {39, 40, 41, 42, 43, 0};
constexpr uint32_t kCastR24G8[] = {44, 45, 46, 47, 0};
constexpr uint32_t kCastR8G8[] = {48, 49, 50, 51, 52, 0};
constexpr uint32_t kCastR16[] = {53, 54, 55, 56, 57, 58, 59, 0};
constexpr uint32_t kCastR8[] = {60, 61, 62, 63, 64, 0};
constexpr uint32_t kCastBc1[] = {70, 71, 72, 0};
constexpr uint32_t kCastBc2[] = {73, 74, 75, 0};
constexpr uint32_t kCastBc3[] = {76, 77, 78, 0};
constexpr uint32_t kCastBc4[] = {79, 80, 81, 0};
constexpr uint32_t kCastBc5[] = {82, 83, 84, 0};
// The head 90 stands before the smaller 87 because FamilyHead takes element 0 as the head of the
// family. The same holds for 92 in the next list.
constexpr uint32_t kCastBgra[] = {90, 87, 91, 0};
constexpr uint32_t kCastBgrx[] = {92, 88, 93, 0};
// The members of this list and the next lie past the 94-row tables, so only the 11.0 table refers
// to them.
constexpr uint32_t kCastBc6h[] = {94, 95, 96, 0};
constexpr uint32_t kCastBc7[] = {97, 98, 99, 0};
// Indexed by Fam. Entry 0 is null because FamilyHead and FamilyCast deal with kFamNone before they
// index; a null entry for a family in use would stop the compile-time build in FamilyHead.
constexpr const uint32_t *kFamilyCasts[kFamCount] = {
    nullptr,          kCastR32G32B32A32, kCastR32G32B32, kCastR16G16B16A16, kCastR32G32, kCastR32G8X24,
    kCastR10G10B10A2, kCastR8G8B8A8,     kCastR16G16,    kCastR32,          kCastR24G8,  kCastR8G8,
    kCastR16,         kCastR8,           kCastBc1,       kCastBc2,          kCastBc3,    kCastBc4,
    kCastBc5,         kCastBgra,         kCastBgrx,      kCastBc6h,         kCastBc7,
};
// A format alone casts only to itself: row f is {f, 0}, so UNKNOWN's list is
// empty.
struct AloneLists {
    uint32_t list[kDxgiFormatCount][2];
};
constexpr AloneLists MakeAloneLists()
{
    // Value initialisation supplies the 0 that ends each list, so the loop writes only the first
    // element.
    AloneLists t{};
    for (uint32_t f = 0; f < kDxgiFormatCount; f++)
        t.list[f][0] = f;
    return t;
}
// The level rows keep pointers into this object, so it has to have static storage; a temporary
// could not be used in their constant initialisers.
constexpr AloneLists kAloneLists = MakeAloneLists();
constexpr const uint32_t *AloneCast(uint32_t f)
{
    return kAloneLists.list[f];
}

// ---- Format information --------------------------------------------------------------------

constexpr std::array<FormatInfo, kDxgiFormatCount> MakeFormatInfo()
{
    std::array<FormatInfo, kDxgiFormatCount> t{};
    for (uint32_t f = 0; f < kDxgiFormatCount; f++) {
        const FormatSpec &s = kSpecs[f];
        // From BC1_TYPELESS upwards a typeless format is a block format, except 90 and 92, the
        // heads of the BGRA and BGRX families. The 4:2:2 formats count as block layout too,
        // although their blockSize below stays 1.
        const bool block = s.cls == kClsBlock || s.cls == kClsBlock11 ||
                           (s.cls == kClsTypeless && f >= kDxgiBc1Typeless && f != 90 && f != 92) ||
                           s.cls == kClsPacked;
        // Block, 4:2:2 and shared-exponent formats have no fixed width per channel to report, so
        // their channelBits is 0.
        const bool channelBits = !block && s.cls != kClsSharedExp;
        const int32_t cast = s.cls == kClsTypeless ? kCastFieldTypeless : s.family != kFamNone ? 1 : 0;
        t[f].format = f;
        t[f].channelBits =
            channelBits ? uint32_t(s.r) | uint32_t(s.g) << 8 | uint32_t(s.b) << 16 | uint32_t(s.a) << 24 : 0;
        t[f].bitsPerElement = s.bpe;
        // Channel count in the low bits, depth in bit 8, the cast field in bits 10-11.
        // D24_UNORM_S8_UINT has 2 channels, is a depth format and has a family: 2 | 0x100 | 0x400
        // = 0x502. The mask with 3 keeps the cast value inside its two bits whatever its sign.
        t[f].descriptor = uint32_t(s.channels) | (s.cls == kClsDepth ? 1u << 8 : 0) |
                          (block ? kDescriptorBlockLayout : 0) | (uint32_t(cast) & 3) << 10;
        t[f].blockSize = (block && s.cls != kClsPacked) ? 4 : 1;
        t[f].flags = (s.props & kA ? kFormatFlagAlpha : 0u) | (s.props & kS ? kFormatFlagSrgb : 0u) |
                     (s.props & kT ? kFormatFlagStencil : 0u);
    }
    return t;
}

constexpr std::array<const char *, kDxgiFormatCount> MakeNames()
{
    std::array<const char *, kDxgiFormatCount> t{};
    for (uint32_t f = 0; f < kDxgiFormatCount; f++)
        t[f] = kSpecs[f].name;
    return t;
}

// Red is the lowest byte and alpha the highest: widths 10, 10, 10, 2 give 0x020A0A0A, and
// A8_UNORM, with alpha alone, gives 0x08000000. The check also fails if rows 24 or 65 of kSpecs
// move.
static_assert(MakeFormatInfo()[24].channelBits == 0x020A0A0A &&
              MakeFormatInfo()[65].channelBits == 0x08000000);

// ---- Level tables --------------------------------------------------------------------------

enum Lvl : uint8_t { kL91, kL92, kL93, kL100, kL101, kL110 };

// MakeCaps writes one of these three to each field, so a finished row holds no field of 0.
constexpr uint32_t kFieldRequired = 1, kFieldOptional = 2, kFieldNotAllowed = 3; // the 2-bit fields

// Two words of sixteen 2-bit fields each. A LevelCap names the word, 3 or 4, and the shift of its
// field.
struct LevelCaps {
    uint32_t word3 = 0, word4 = 0;
    constexpr void Set(LevelCap cap, uint32_t value)
    {
        // The old field is cleared first, so a later Set replaces an earlier one. With all bits
        // set, shift 4 and value 1, 0xFFFFFFFF becomes 0xFFFFFFCF and then 0xFFFFFFDF. A value
        // above 3 would spill into the next field.
        uint32_t &w = cap.word == 3 ? word3 : word4;
        w = (w & ~(3u << cap.shift)) | value << cap.shift;
    }
};

// Which formats the 9.x levels know, and from which of them.
constexpr bool OneOf(uint32_t f, std::initializer_list<uint32_t> formats)
{
    for (uint32_t g : formats)
        if (f == g)
            return true;
    return false;
}

// Gives the first level that knows the format. R32_FLOAT (41) gives kL92, so MakeCaps refuses it
// at 9.1 and takes it from 9.2 on. A format in none of the lists gives kL100, which is above every
// 9.x level.
constexpr Lvl NineFrom(uint32_t f)
{
    if (OneOf(f, {28, 29, 87, 88, 45, 55, 71, 72, 74, 75, 77, 78, 49, 51, 65, 61, 57, 31, 30}))
        return kL91;
    if (OneOf(f, {10, 11, 34, 35, 41, 42}))
        return kL92;
    if (OneOf(f, {2, 16, 56, 13, 12}))
        return kL93;
    return kL100; // not before 10.0
}

constexpr uint32_t PickField(bool allowed, bool required)
{
    // Not allowed wins over required, so callers can pass true for required without repeating the
    // first condition.
    return !allowed ? kFieldNotAllowed : required ? kFieldRequired : kFieldOptional;
}

// The requirement fields of a format at a level.
constexpr LevelCaps MakeCaps(uint32_t f, Lvl lvl)
{
    const FormatSpec &s = kSpecs[f];
    // These tests compare enumerators, so Lvl has to stay in ascending order of feature level.
    const bool nine = lvl <= kL93;
    const bool eleven = lvl == kL110;
    const bool tenOne = lvl >= kL101;
    LevelCaps c;
    // Every field starts as not allowed, so a capability that an early return skips is refused and
    // not left as 0.
    for (uint32_t shift = 0; shift < 32; shift += 2) {
        c.Set({3, uint8_t(shift)}, kFieldNotAllowed);
        c.Set({4, uint8_t(shift)}, kFieldNotAllowed);
    }
    if (s.cls == kClsUnknown) {
        c.Set(kCapBuffer, kFieldRequired); // structured buffers
        return c;
    }
    const bool castable = s.family != kFamNone;
    // A 9.x level refuses everything for a format it does not know yet. The two typeless heads 27
    // and 90 are the exception: they can still be created as 2D textures and cast within their
    // layout.
    if (nine && lvl < NineFrom(f)) {
        if (f == kDxgiR8G8B8A8Typeless || f == kDxgiB8G8R8A8Typeless) {
            c.Set(kCapTexture2D, kFieldRequired);
            c.Set(kCapCastWithinLayout, kFieldRequired);
        }
        return c;
    }

    const Cls cls = s.cls;
    const bool colour = cls == kClsFloat || cls == kClsUnorm || cls == kClsSrgb || cls == kClsSnorm ||
                        cls == kClsInt || cls == kClsBgra || cls == kClsBgraSrgb;
    const bool wide = s.props & kPropWide;
    const bool three = s.props & kPropThree;
    const bool bgra = cls == kClsBgra || cls == kClsBgraSrgb;

    // Resources.
    const bool bufferable =
        cls == kClsFloat || cls == kClsUnorm || cls == kClsSnorm || cls == kClsInt || cls == kClsTypeless;
    c.Set(kCapBuffer, PickField(bufferable && !nine && f != 65, true));
    // A one-channel format needs 32 bits to be a vertex element: R32_FLOAT passes and R16_UINT
    // does not, while R8G8_UNORM passes with two channels in 16 bits.
    c.Set(kCapVertexBuffer, PickField((bufferable && cls != kClsTypeless && f != 26 && f != 65 &&
                                       (s.channels > 1 || s.bpe == 32) && s.bpe >= 16) ||
                                          (nine && f == 28),
                                      true));
    // R16_UINT is required at every level; R32_UINT is only optional on the 9.x levels that know
    // it.
    c.Set(kCapIndexBuffer, PickField(s.props & kPropIndex, !(nine && f == 42)));
    c.Set(kCapStreamOutput, PickField((s.props & kPropStream) && !nine, true));
    const bool plain = cls != kClsPacked && cls != kClsOneBit && cls != kClsXrBias;
    c.Set(kCapTexture1D, PickField(plain && cls != kClsBlock && cls != kClsBlock11, true));
    // The bgra term here and below makes the BGRA formats optional at 10.0 and 10.1 only; at 9.x
    // and 11.0 it leaves them required.
    c.Set(kCapTexture2D, PickField(true, cls != kClsXrBias && !(bgra && !eleven && !nine)));
    c.Set(kCapTexture3D, PickField(plain && cls != kClsDepth && cls != kClsDepthRead, !nine));
    c.Set(kCapTextureCube, PickField(plain, true));
    c.Set(kCapMipmap, PickField(cls != kClsXrBias, true));
    c.Set(kCapCpuLockable, PickField(true, cls != kClsDepth));
    c.Set(kCapCastWithinLayout, PickField(castable && !nine, true));
    // The fields not yet set stay at not allowed for a typeless format. QualityLevelsFor relies on
    // this: with neither render target nor depth-stencil allowed, it turns to the members of the
    // family.
    if (cls == kClsTypeless)
        return c;

    // Shader access.
    const bool loadable = cls != kClsDepth && cls != kClsXrBias && !(nine && cls == kClsInt);
    // Integer formats can be loaded but not sampled. Neither can the stencil halves 22 and 47,
    // which lack kPropCompare, while the depth halves 21 and 46 have it and can be sampled.
    const bool sampleable = loadable && cls != kClsInt &&
                            !(cls == kClsDepthRead && !(s.props & kPropCompare)) && cls != kClsBgr16;
    c.Set(kCapShaderLoad, PickField(loadable && !nine, !bgra || eleven));
    // A format with 32-bit float channels is optional until 11.0: R32_FLOAT gets field 2 at 10.0
    // and 1 at 11.0.
    c.Set(kCapShaderSample, PickField(sampleable, !(wide && !eleven) && !(bgra && !eleven && !nine)));
    // The 9.x levels know no readable depth halves, so there the depth formats themselves carry
    // the comparison, as an optional capability.
    const bool compare = (s.props & kPropCompare) || (nine && cls == kClsDepth);
    c.Set(kCapShaderSampleComparison, PickField(compare, !nine));
    c.Set(kCapShaderGather,
          PickField(eleven && sampleable && cls != kClsOneBit && cls != kClsSharedExp, true));
    c.Set(kCapShaderGatherComparison, PickField(eleven && compare, true));

    // Output merger.
    const bool renderable = colour && !(nine && cls == kClsInt);
    // Integer formats can be rendered to from 10.0 on, but they cannot be blended, and so get no
    // automatic mips or resolve either.
    const bool blendable = renderable && cls != kClsInt;
    c.Set(kCapRenderTarget, PickField(renderable, !three && !(bgra && !eleven && !nine)));
    // R32G32B32A32_FLOAT at 10.0 shows the difference from the line above: rendering is required,
    // blending only optional.
    c.Set(kCapBlendable, PickField(blendable, !three && !(wide && !eleven) && !(bgra && !eleven && !nine)));
    c.Set(kCapMipAutogen, PickField(blendable && !nine, !three));
    c.Set(kCapDepthStencil, PickField(cls == kClsDepth, true));
    // Only R8G8B8A8_UNORM is required for display; the other formats named are optional at the
    // levels that know them.
    c.Set(kCapDisplay, PickField(f == 28 || f == 29 || f == 10 || f == 24 || f == 87 || f == 91 ||
                                     (cls == kClsXrBias && !nine),
                                 f == 28));
    c.Set(kCapBackBufferCast, PickField(f == 28 || f == 29 || f == 87 || f == 91, false));

    // Multisampling: optional at 10.0 and the 9.x levels, required at 10.1
    // for the 8- and 16-bit colour and the depth formats.
    const bool msTarget =
        (renderable || cls == kClsDepth) && !(nine && !(f == 28 || f == 87 || f == 88 || f == 45 || f == 55));
    const bool msRequired = tenOne && !wide && !three && cls != kClsInt && !bgra;
    // For D24_UNORM_S8_UINT msTarget is true at each level, while msRequired turns true at 10.1,
    // so the field goes from 2 at 10.0 to 1 at 10.1.
    c.Set(kCapMultisampleRenderTarget, PickField(msTarget, msRequired));
    // Resolving hangs on blendable, which shuts out integer and depth formats even where they can
    // be multisampled targets.
    c.Set(kCapMultisampleResolve, PickField(msTarget && blendable && !nine, msRequired));
    // A depth format is not loadable itself; its readable halves are, for example 46 and 47 for
    // 45.
    const bool msLoad = (renderable || (cls == kClsDepthRead)) && !nine;
    c.Set(kCapMultisampleLoad, PickField(msLoad, msRequired));

    // Unordered access (11 only).
    const bool typedUav = eleven && renderable && cls != kClsSrgb && !bgra && !three;
    c.Set(kCapTypedUnorderedAccess, PickField(typedUav, f != 26 && f != 24));
    // Typed loads are limited to the single 32-bit channel formats, and the atomics below to their
    // two integer forms.
    c.Set(kCapUnorderedAccessLoad, PickField(eleven && (f == 41 || f == 42 || f == 43), true));
    c.Set(kCapUnorderedAccessAtomic, PickField(eleven && (f == 42 || f == 43), true));
    return c;
}

// Family head and cast list of a format at a level that knows the BGRA
// family or not.
constexpr uint32_t FamilyHead(uint32_t f, bool bgraFamily)
{
    const Fam fam = kSpecs[f].family;
    // A table that ends at row 88 has no rows for the heads 90 and 92, so there 87 and 88 count as
    // formats alone and are their own heads.
    if (fam == kFamNone || (!bgraFamily && (fam == kFamBgra || fam == kFamBgrx)))
        return f;
    return kFamilyCasts[fam][0];
}
constexpr const uint32_t *FamilyCast(uint32_t f, bool bgraFamily)
{
    const Fam fam = kSpecs[f].family;
    // This condition must stay the same as in FamilyHead, or a row's head and its cast list would
    // disagree.
    if (fam == kFamNone || (!bgraFamily && (fam == kFamBgra || fam == kFamBgrx)))
        return AloneCast(f);
    return kFamilyCasts[fam];
}

template <uint32_t Rows> constexpr std::array<LevelFormatRow, Rows> MakeLevel(Lvl lvl)
{
    std::array<LevelFormatRow, Rows> t{};
    // True for the 94- and 100-row tables and false for the 89-row ones, whose last row is
    // B8G8R8X8_UNORM (88).
    const bool bgraFamily = Rows > kDxgiB8G8R8X8Unorm + 1;
    for (uint32_t f = 0; f < Rows; f++) {
        const LevelCaps c = MakeCaps(f, lvl);
        t[f] = {f, FamilyHead(f, bgraFamily), FamilyCast(f, bgraFamily), c.word3, c.word4};
    }
    return t;
}

constexpr auto kLevel91 = MakeLevel<94>(kL91);
constexpr auto kLevel92 = MakeLevel<94>(kL92);
constexpr auto kLevel93 = MakeLevel<94>(kL93);
// Suffix a is variant 0 and b is variant 1, as kLevelTables files them. The requirement words of
// rows 0-88 are equal in both; the heads and cast lists of 87 and 88 differ.
constexpr auto kLevel100a = MakeLevel<89>(kL100);
constexpr auto kLevel100b = MakeLevel<94>(kL100);
constexpr auto kLevel101a = MakeLevel<89>(kL101);
constexpr auto kLevel101b = MakeLevel<94>(kL101);
constexpr auto kLevel110 = MakeLevel<100>(kL110);

// The rows the runtime's behaviour hangs on.
constexpr int32_t RowField(const LevelFormatRow &row, LevelCap cap)
{
    // The same choice of word as in GetLevelCap, so the assertions below test what callers will
    // read.
    return CapFieldValue(cap.word == 3 ? row.caps3 : row.caps4, cap.shift);
}
static_assert(RowField(kLevel100a[28], kCapShaderSample) == kCapRequired &&
              RowField(kLevel100a[28], kCapMultisampleLoad) != kCapNotAllowed);
// D24_UNORM_S8_UINT at 10.0 can be a multisampled target, but shaders cannot read it directly,
// neither sampled nor as multisample loads.
static_assert(RowField(kLevel100a[45], kCapShaderSample) == kCapNotAllowed &&
              RowField(kLevel100a[45], kCapMultisampleLoad) == kCapNotAllowed &&
              RowField(kLevel100a[45], kCapMultisampleRenderTarget) != kCapNotAllowed);
static_assert(RowField(kLevel110[6], kCapRenderTarget) != kCapNotAllowed);
// Format 87 stands alone in the 89-row table and belongs to head 90 in the 94-row one.
static_assert(kLevel100a[87].familyHead == 87 && kLevel100b[87].familyHead == 90);

// ---- Chip tables ---------------------------------------------------------------------------

constexpr uint32_t kAllMask = 0x114; // 2, 4 and 8 samples

constexpr ChipFormatRow ChipRow(uint32_t chip, uint32_t f)
{
    // The columns run sample, render target, blend, multisample target, multisample load, then the
    // sample mask. Even the none row keeps the full mask, so the mask alone does not say that a
    // format multisamples; QualityLevelsFor tests the multisample column first.
    const ChipFormatRow full = {1, 1, 1, 1, 1, kAllMask}, noBlend = {1, 1, 0, 1, 1, kAllMask};
    const ChipFormatRow integer = {0, 1, 0, 1, 1, kAllMask}, sampleOnly = {1, 0, 0, 0, 0, kAllMask};
    const ChipFormatRow packed = {1, 1, 0, 0, 0, kAllMask}, none = {0, 0, 0, 0, 0, kAllMask};
    if (OneOf(f, {2, 10, 16, 24, 26, 28, 29, 34, 41, 49, 54, 61, 65, 85, 86, 87, 88}))
        return full;
    if (OneOf(f, {91, 93}))
        return chip == 14 ? none : full;
    if (OneOf(f, {11, 13, 31, 35, 37, 51, 56, 58, 63}))
        return noBlend;
    // The depth formats 20, 40, 45 and 55 share this row with the integer ones. Its render target
    // column does no harm for them, because the level tables bar depth formats as render targets.
    if (OneOf(f, {3, 4, 12, 14, 17, 18, 25, 30, 32, 36, 38, 42, 43, 50, 52, 57, 59, 62, 64, 20, 40, 45, 55}))
        return integer;
    // Chip 13 can only sample the three-channel float format and has no use at all for its integer
    // forms, while the other two chips can render to all three.
    if (f == kDxgiR32G32B32Float)
        return chip == 13 ? sampleOnly : noBlend;
    if (f == kDxgiR32G32B32Uint || f == kDxgiR32G32B32Sint)
        return chip == 13 ? none : integer;
    if (OneOf(f, {67, 71, 72, 74, 75, 77, 78, 80, 81, 83, 84}))
        return sampleOnly;
    if (OneOf(f, {68, 69}))
        return packed;
    // What is left over includes the typeless formats, the readable depth halves, R1_UNORM and
    // BC6H and BC7, so these have no capability on any chip here, even where a level allows them.
    return none;
}

template <uint32_t Chip, uint32_t Rows> constexpr std::array<ChipFormatRow, Rows> MakeChip()
{
    std::array<ChipFormatRow, Rows> t{};
    for (uint32_t f = 0; f < Rows; f++)
        t[f] = ChipRow(Chip, f);
    return t;
}

constexpr auto kChip13 = MakeChip<13, 100>();
// With 89 rows, formats from 89 up have no row on this chip, and GetChipFormatRow gives null for
// them.
constexpr auto kChip14 = MakeChip<14, 89>();
constexpr auto kChip16 = MakeChip<16, 100>();

} // namespace

// Both tables are built by constexpr functions, so they are filled in before any dynamic
// initialiser runs and other static objects may read them.
const std::array<FormatInfo, kDxgiFormatCount> kFormatInfo = MakeFormatInfo();
const std::array<const char *, kDxgiFormatCount> kFormatNames = MakeNames();

// FindLevel takes the first entry that matches. The row counts are written by hand and must equal
// the MakeLevel arguments above, because LevelRow checks a format against the count and not
// against the array; too large a count would read past the end.
const LevelTableEntry kLevelTables[] = {
    {0x9100, kAnyVariant, 94, kLevel91.data()}, {0x9200, kAnyVariant, 94, kLevel92.data()},
    {0x9300, kAnyVariant, 94, kLevel93.data()}, {0xA000, 0, 89, kLevel100a.data()},
    {0xA000, 1, 94, kLevel100b.data()},         {0xA100, 0, 89, kLevel101a.data()},
    {0xA100, 1, 94, kLevel101b.data()},         {0xB000, kAnyVariant, 100, kLevel110.data()},
};
const uint32_t kLevelTableCount = sizeof kLevelTables / sizeof kLevelTables[0];

// The row has static storage and belongs to the table. Null means either an unknown chip code,
// such as the 0 of a device without cil, or a format past that chip's last row.
const ChipFormatRow *GetChipFormatRow(uint32_t chipCode, uint32_t format)
{
    switch (chipCode) {
    case 13:
        return format < kChip13.size() ? &kChip13[format] : nullptr;
    case 14:
        return format < kChip14.size() ? &kChip14[format] : nullptr;
    case 16:
        return format < kChip16.size() ? &kChip16[format] : nullptr;
    default:
        return nullptr;
    }
}

uint32_t GetChipRowCount(uint32_t chipCode)
{
    // The literal 100 has to follow the sizes of kChip13 and kChip16 if those change; an unknown
    // chip has 0 rows.
    return chipCode == 14 ? uint32_t(kChip14.size()) : chipCode == 13 || chipCode == 16 ? 100 : 0;
}
