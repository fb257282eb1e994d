#pragma once
// Formats of the Direct3D 10 driver: the DXGI format numbers it names, the
// translations between DXGI numbers and the common layer's format codes and
// resource flag words, the format-information and per-feature-level
// requirement tables with their accessors, and the per-chip capability
// tables behind CheckFormatSupport and CheckMultisampleQualityLevels.
//
// Every accessor bounds its format before it indexes a table (below 100, below
// the level table's row count, below the chip table's row count) and answers
// none, 0 or -1 outside, so no number from the runtime reaches a table
// unchecked.
#include <array>
#include <cstdint>

// DXGI format numbers the driver names.
enum : uint32_t {
    kDxgiUnknown = 0,
    kDxgiR32G32B32A32Typeless = 1,
    kDxgiR32G32B32Float = 6,
    kDxgiR32G32B32Uint = 7,
    kDxgiR32G32B32Sint = 8,
    kDxgiR16G16B16A16Typeless = 9,
    kDxgiR32G8X24Typeless = 19,
    kDxgiD32FloatS8X24Uint = 20,
    kDxgiR8G8B8A8Typeless = 27,
    kDxgiR8G8B8A8Unorm = 28,
    kDxgiR32Typeless = 39,
    kDxgiD32Float = 40,
    kDxgiR24G8Typeless = 44,
    kDxgiD24UnormS8Uint = 45,
    kDxgiR16Typeless = 53,
    kDxgiD16Unorm = 55,
    kDxgiBc1Typeless = 70,
    kDxgiBc1Unorm = 71,
    kDxgiB8G8R8A8Unorm = 87,
    kDxgiB8G8R8X8Unorm = 88,
    kDxgiR10G10B10XrBiasA2Unorm = 89,
    kDxgiB8G8R8A8Typeless = 90,
    kDxgiB8G8R8A8UnormSrgb = 91,
    kDxgiB8G8R8X8UnormSrgb = 93,
    kDxgiBc7UnormSrgb = 99,
};
inline constexpr uint32_t kDxgiFormatCount = 100;

// ---- Format codes and resource flags ------------------------------------------------

// The common layer's code of a DXGI number (0 where none exists); *typeless
// is 1 for a TYPELESS format, else 0.
uint32_t MapFormatToHw(uint32_t dxgiFormat, uint32_t *typeless);
// The DXGI number of a common-layer code, also written through *dxgiFormat
// when given; 0 where none exists.
uint32_t MapInternalFormatToDxgi(uint32_t code, uint32_t *dxgiFormat);

// The runtime's resource words.
enum : uint32_t {
    kDdiBindVertexBuffer = 0x01,
    kDdiBindIndexBuffer = 0x02,
    kDdiBindConstantBuffer = 0x04,
    kDdiBindShaderResource = 0x08,
    kDdiBindStreamOutput = 0x10,
    kDdiBindRenderTarget = 0x20,
    kDdiBindDepthStencil = 0x40,
    kDdiBindPresent = 0x80,
    kDdiUsageDefault = 0,
    kDdiUsageImmutable = 1,
    kDdiUsageDynamic = 2,
    kDdiUsageStaging = 3,
    kDdiMiscGenerateMips = 0x1,
    kDdiMiscShared = 0x2,
};

// The five creation-flag words of a common-layer resource, zeroed by the
// caller.
struct ResourceCreationFlags {
    uint32_t binding;
    uint32_t usage;
    uint32_t misc;
    uint32_t sharing;
    uint32_t spare;
};

// ORs the common layer's bits for the runtime's words into the first four
// words; bits it does not name are ignored, nothing is cleared.
void TranslateResourceFlags(ResourceCreationFlags *flags, uint32_t dxgiFormat, uint32_t usage, uint32_t bind,
                            uint32_t misc, uint32_t cpuAccess);

// ---- Format information -----------------------------------------------------------

struct FormatInfo {
    uint32_t format;      // the row is valid only when it equals its index
    uint32_t channelBits; // R, G, B, A widths, one byte each from the low byte
    uint32_t bitsPerElement;
    uint32_t descriptor; // bits 0-2 channels, bit 8 depth, bit 9 block layout, bits 10-11 cast field
    uint32_t blockSize;  // texels per block side: 4 for block-compressed formats, else 1
    uint32_t flags;      // kFormatFlag*
};
enum : uint32_t {
    kFormatFlagAlpha = 0x1,
    kFormatFlagSrgb = 0x2,
    kFormatFlagStencil = 0x4,
};
#if defined(__i386__)
static_assert(sizeof(FormatInfo) == 24, "an information row is six words");
#endif
// The descriptor's cast field: -2 for a typeless format that is used through
// its cast list, 1 for a typed member of a family, 0 for a format alone.
inline constexpr uint32_t kDescriptorBlockLayout = 1u << 9;
inline constexpr int32_t kCastFieldTypeless = -2;
extern const std::array<FormatInfo, kDxgiFormatCount> kFormatInfo;
extern const std::array<const char *, kDxgiFormatCount> kFormatNames;

int32_t FormatRowIndex(uint32_t format);
const char *GetFormatName(uint32_t format); // null outside
uint32_t GetFormatBitsPerElement(uint32_t format);
uint32_t GetFormatDescriptorBlockBit(uint32_t format); // descriptor bit 9
int32_t GetFormatCastField(uint32_t format);           // descriptor bits 10-11, signed

// ---- Feature-level requirement tables ----------------------------------------------

// One row per DXGI format: two words of 2-bit capability fields, each read as
// a signed value: 1 required, -2 optional, -1 not allowed.
struct LevelFormatRow {
    uint32_t format;
    uint32_t familyHead;
    const uint32_t *castList; // zero-terminated, or null for a format alone
    uint32_t caps3;
    uint32_t caps4;
};
#if defined(__i386__)
static_assert(sizeof(LevelFormatRow) == 20, "a level row is five words");
#endif

enum : int32_t {
    kCapRequired = 1,
    kCapOptional = -2,
    kCapNotAllowed = -1,
};

// A capability field: its word (3 or 4) and first bit.
struct LevelCap {
    uint8_t word;
    uint8_t shift;
};
// Word 3.
inline constexpr LevelCap kCapBuffer = {3, 0};
inline constexpr LevelCap kCapVertexBuffer = {3, 2};
inline constexpr LevelCap kCapIndexBuffer = {3, 4};
inline constexpr LevelCap kCapStreamOutput = {3, 6};
inline constexpr LevelCap kCapTexture1D = {3, 8};
inline constexpr LevelCap kCapTexture2D = {3, 10};
inline constexpr LevelCap kCapTexture3D = {3, 12};
inline constexpr LevelCap kCapTextureCube = {3, 14};
inline constexpr LevelCap kCapMipmap = {3, 16};
inline constexpr LevelCap kCapShaderLoad = {3, 18};
inline constexpr LevelCap kCapShaderSample = {3, 20};
inline constexpr LevelCap kCapShaderSampleComparison = {3, 22};
inline constexpr LevelCap kCapShaderGather = {3, 24};
inline constexpr LevelCap kCapShaderGatherComparison = {3, 26};
inline constexpr LevelCap kCapMipAutogen = {3, 28};
inline constexpr LevelCap kCapCpuLockable = {3, 30};
// Word 4.
inline constexpr LevelCap kCapDisplay = {4, 0};
inline constexpr LevelCap kCapRenderTarget = {4, 2};
inline constexpr LevelCap kCapBlendable = {4, 4};
inline constexpr LevelCap kCapDepthStencil = {4, 6};
inline constexpr LevelCap kCapMultisampleResolve = {4, 8};
inline constexpr LevelCap kCapMultisampleRenderTarget = {4, 10};
inline constexpr LevelCap kCapMultisampleLoad = {4, 12};
inline constexpr LevelCap kCapCastWithinLayout = {4, 14};
inline constexpr LevelCap kCapBackBufferCast = {4, 16};
inline constexpr LevelCap kCapLogicOp = {4, 18};
inline constexpr LevelCap kCapTypedUnorderedAccess = {4, 20};
inline constexpr LevelCap kCapUnorderedAccessLoad = {4, 22};
inline constexpr LevelCap kCapUnorderedAccessAtomic = {4, 24};
inline constexpr LevelCap kCapOutputMergerTiled = {4, 26};
inline constexpr LevelCap kCapDecoderOutput = {4, 28};
inline constexpr LevelCap kCapVideoProcessor = {4, 30};
inline constexpr uint32_t kLevelCapCount = 32;

constexpr int32_t CapFieldValue(uint32_t word, uint32_t shift)
{
    const uint32_t field = (word >> shift) & 3;
    return field & 2 ? int32_t(field) - 4 : int32_t(field);
}

// The tables: levels 0x9100, 0x9200, 0x9300, 0xA000, 0xA100 and 0xB000;
// variant 0 or 1 (the extended format list). None for any other pair.
const LevelFormatRow *GetLevelFormatTable(uint32_t level, uint32_t variant);
uint32_t GetLevelRowCount(uint32_t level, uint32_t variant);
int32_t FormatInLevel(uint32_t format, uint32_t level, uint32_t variant);
bool IsFormatInLevel(uint32_t format, uint32_t level, uint32_t variant);
uint32_t GetLevelFamilyHead(uint32_t format, uint32_t level, uint32_t variant);      // 0 outside
const uint32_t *GetLevelCastList(uint32_t format, uint32_t level, uint32_t variant); // null outside
// The field's value; -1 outside the table.
int32_t GetLevelCap(uint32_t format, uint32_t level, uint32_t variant, LevelCap cap);
// 1 for R32_TYPELESS at level 0xB000 or above, else -1.
int32_t IsTypelessR32AtLevel11(uint32_t format, uint32_t level);

// The level tables as data (their accessors answer from these).
struct LevelTableEntry {
    uint32_t level;
    uint32_t variant; // kAnyVariant: one table for both
    uint32_t rows;
    const LevelFormatRow *table;
};
inline constexpr uint32_t kAnyVariant = 0xFFFFFFFF;
extern const LevelTableEntry kLevelTables[];
extern const uint32_t kLevelTableCount;

// ---- Chip capability tables ---------------------------------------------------------

struct ChipFormatRow {
    uint32_t sample, renderTarget, blendable, multisampleRenderTarget, multisampleLoad;
    uint32_t sampleCountMask; // bit n: n samples
};
// The row of a format on a chip code (13, 14, 16), or null outside its table.
const ChipFormatRow *GetChipFormatRow(uint32_t chipCode, uint32_t format);
uint32_t GetChipRowCount(uint32_t chipCode);

// ---- The two format questions ---------------------------------------------------------

// The level in force for one device.
struct FormatLevel {
    uint32_t level;
    uint32_t variant;
    uint32_t interfaceLevel; // 10 or 11 (the device's interface)
    uint32_t profileId;
    const uint32_t *sampleFlagWords; // three profile flag words, or null
};
enum : uint32_t {
    kFormatSupportSample = 0x1,
    kFormatSupportRenderTarget = 0x2,
    kFormatSupportBlendable = 0x4,
    kFormatSupportMultisampleRenderTarget = 0x8,
    kFormatSupportMultisampleLoad = 0x10,
};
uint32_t FormatSupportFor(const FormatLevel &level, uint32_t chipCode, uint32_t format);
uint32_t QualityLevelsFor(const FormatLevel &level, uint32_t chipCode, uint32_t format, uint32_t samples);
