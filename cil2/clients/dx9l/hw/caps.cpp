// GetCaps (method slot 0): the capability queries the adapter forwards.
// The surface-format lists are constant tables by chip kind: one base list
// and each chip's changes to it, applied when the driver is compiled; the
// query lists, the quality levels and the format rows' adjustments by option and
// profile are applied to the caller's copy. A buffer below its type's
// minimum is refused with E_INVALIDARG and left untouched.
//
// The capability records are the process-wide ones the capability builder
// fills on the first query; each copy gets this device's adjustments.
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>

#include "ddi/caps_records.h"
#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "hw/formats.h"
#include "state/emit_support.h"

namespace
{

// One row of a format list, in the runtime's 20-byte layout: the format
// (Direct3D number or four-character code), its D3DFORMAT_OP flags, the
// flip and blt multisample masks (bit n - 1 for n samples) and the private
// format bit count.
struct CapsFormatRow {
    uint32_t format;
    uint32_t operations;
    uint32_t flipMsTypes;
    uint32_t bltMsTypes;
    uint32_t privateFormatBitCount;
};
static_assert(sizeof(CapsFormatRow) == 20);

constexpr uint32_t MsBit(D3DDDIMULTISAMPLE_TYPE type)
{
    return 1u << (type - 1);
}

// Non-maskable, 2, 4 and 8 samples: both masks of a multisampled row.
constexpr uint32_t kMs = MsBit(D3DDDIMULTISAMPLE_NONMASKABLE) | MsBit(D3DDDIMULTISAMPLE_2_SAMPLES) |
                         MsBit(D3DDDIMULTISAMPLE_4_SAMPLES) | MsBit(D3DDDIMULTISAMPLE_8_SAMPLES);

// The operation sets the rows share.
constexpr uint32_t kTextures = D3DFORMAT_OP_TEXTURE | D3DFORMAT_OP_VOLUMETEXTURE | D3DFORMAT_OP_CUBETEXTURE;
constexpr uint32_t kRenderTextures = kTextures | D3DFORMAT_OP_OFFSCREEN_RENDERTARGET;
constexpr uint32_t kPlain = D3DFORMAT_OP_CONVERT_TO_ARGB | D3DFORMAT_OP_OFFSCREENPLAIN;
constexpr uint32_t kDepth =
    D3DFORMAT_OP_TEXTURE | D3DFORMAT_OP_ZSTENCIL | D3DFORMAT_OP_ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH;
constexpr uint32_t kBump = kTextures | D3DFORMAT_OP_CONVERT_TO_ARGB | D3DFORMAT_OP_BUMPMAP;
constexpr uint32_t kFloat = kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_OP_VERTEXTEXTURE;
constexpr uint32_t kCompressed = kTextures | D3DFORMAT_OP_OFFSCREENPLAIN | D3DFORMAT_OP_SRGBREAD;
constexpr uint32_t kArgbGroup = kRenderTextures | kPlain | D3DFORMAT_OP_SRGBREAD | D3DFORMAT_OP_AUTOGENMIPMAP |
                                D3DFORMAT_MEMBEROFGROUP_ARGB;
constexpr uint32_t kDisplay = D3DFORMAT_OP_DISPLAYMODE | D3DFORMAT_OP_3DACCELERATION;
// The private formats the driver's own surfaces use.
constexpr uint32_t kPrivateSurface =
    kRenderTextures | kPlain | D3DFORMAT_OP_SRGBREAD | D3DFORMAT_OP_SRGBWRITE | D3DFORMAT_OP_AUTOGENMIPMAP;

// Two depth formats the runtime has no name for.
constexpr uint32_t kDepthFormat74 = 74, kDepthFormat76 = 76;

constexpr CapsFormatRow Row(uint32_t format, uint32_t operations, uint32_t ms = 0, uint32_t bits = 0)
{
    return {format, operations, ms, ms, bits};
}

// The list of every chip but 13 and 14, in the order reported; the last row
// stays hidden but on chip 14 and profile 30.
constexpr CapsFormatRow kFormatsBase[] = {
    Row(D3DDDIFMT_A8R8G8B8, kArgbGroup | D3DFORMAT_OP_SRGBWRITE | D3DFORMAT_OP_OVERLAY, kMs),
    Row(D3DDDIFMT_X8R8G8B8, kArgbGroup | D3DFORMAT_OP_SRGBWRITE | D3DFORMAT_OP_OVERLAY | kDisplay, kMs),
    Row(D3DDDIFMT_R5G6B5, kArgbGroup | D3DFORMAT_OP_OVERLAY | kDisplay, kMs),
    Row(D3DDDIFMT_X1R5G5B5, kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_MEMBEROFGROUP_ARGB |
                             D3DFORMAT_OP_OVERLAY),
    Row(D3DDDIFMT_A1R5G5B5, kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_MEMBEROFGROUP_ARGB),
    Row(D3DDDIFMT_A4R4G4B4, kRenderTextures | kPlain | D3DFORMAT_OP_SRGBREAD | D3DFORMAT_OP_AUTOGENMIPMAP, kMs),
    Row(D3DDDIFMT_A8, kTextures | kPlain),
    Row(D3DDDIFMT_A2B10G10R10,
        kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_MEMBEROFGROUP_ARGB | kDisplay, kMs),
    Row(D3DDDIFMT_G16R16, kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_OP_NOALPHABLEND),
    Row(D3DDDIFMT_A2R10G10B10,
        kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_MEMBEROFGROUP_ARGB | kDisplay, kMs),
    Row(D3DDDIFMT_A16B16G16R16, kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_OP_NOALPHABLEND),
    Row(D3DDDIFMT_P8, D3DFORMAT_OP_OFFSCREENPLAIN),
    Row(D3DDDIFMT_L8, kTextures | kPlain | D3DFORMAT_OP_SRGBREAD),
    Row(D3DDDIFMT_A8L8, kTextures | kPlain),
    Row(D3DDDIFMT_A4L4, kTextures | D3DFORMAT_OP_CONVERT_TO_ARGB | D3DFORMAT_OP_SRGBREAD),
    Row(D3DDDIFMT_V8U8, kBump),
    Row(D3DDDIFMT_L6V5U5, kBump),
    Row(D3DDDIFMT_X8L8V8U8, kBump),
    Row(D3DDDIFMT_Q8W8V8U8, kBump),
    Row(D3DDDIFMT_V16U16, kBump),
    Row(D3DDDIFMT_A2W10V10U10, kBump),
    Row(D3DDDIFMT_UYVY, kPlain | D3DFORMAT_OP_OVERLAY),
    Row(D3DDDIFMT_YUY2, kTextures | kPlain | D3DFORMAT_OP_OVERLAY),
    Row(D3DDDIFMT_DXT1, kCompressed),
    Row(D3DDDIFMT_DXT2, kCompressed),
    Row(D3DDDIFMT_DXT3, kCompressed),
    Row(D3DDDIFMT_DXT4, kCompressed),
    Row(D3DDDIFMT_DXT5, kCompressed),
    Row(D3DDDIFMT_D16_LOCKABLE, kDepth),
    Row(D3DDDIFMT_D24S8, kDepth, kMs),
    Row(D3DDDIFMT_D24X8, kDepth, kMs),
    Row(D3DDDIFMT_D16, kDepth, kMs),
    Row(kDepthFormat74, kDepth, kMs),
    Row(kDepthFormat76, kDepth, kMs),
    Row(D3DDDIFMT_L16, kTextures | kPlain),
    Row(D3DDDIFMT_Q16W16V16U16, kTextures | D3DFORMAT_OP_BUMPMAP),
    Row(D3DDDIFMT_R16F, kFloat, kMs),
    Row(D3DDDIFMT_G16R16F, kFloat, kMs),
    Row(D3DDDIFMT_A16B16G16R16F, kFloat, kMs),
    Row(D3DDDIFMT_R32F, kFloat | D3DFORMAT_OP_NOALPHABLEND),
    Row(D3DDDIFMT_G32R32F, kFloat | D3DFORMAT_OP_NOALPHABLEND),
    Row(D3DDDIFMT_A32B32G32R32F, kFloat | D3DFORMAT_OP_NOALPHABLEND),
    Row(hwFourCc("NV12"), D3DFORMAT_OP_PIXELSIZE | kPlain | D3DFORMAT_OP_OVERLAY, 0, 12),
    Row(hwFourCc("AYUV"), D3DFORMAT_OP_PIXELSIZE | kPlain, 0, 32),
    Row(hwFourCc("IDCT"), D3DFORMAT_OP_OFFSCREENPLAIN),
    Row(hwFourCc("ATI1"), D3DFORMAT_OP_TEXTURE | D3DFORMAT_OP_CUBETEXTURE | D3DFORMAT_OP_PIXELSIZE, 0, 4),
    Row(hwFourCc("ATI2"), D3DFORMAT_OP_TEXTURE | D3DFORMAT_OP_CUBETEXTURE | D3DFORMAT_OP_PIXELSIZE, 0, 8),
    Row(hwFourCc("INTZ"), kDepth, kMs),
    Row(hwFourCc("DF24"), kDepth & ~D3DFORMAT_OP_TEXTURE, kMs),
    Row(hwFourCc("NULL"), D3DFORMAT_OP_TEXTURE | D3DFORMAT_OP_OFFSCREEN_RENDERTARGET | D3DFORMAT_OP_SRGBWRITE, kMs),
    Row(hwFourCc("MDLE"), kPrivateSurface, kMs),
    Row(hwFourCc("QxHC"), kPrivateSurface, kMs),
    Row(hwFourCc("QxGP"), kPrivateSurface, kMs),
    Row(hwFourCc("QxMC"), kPrivateSurface, kMs),
    Row(hwFourCc("QxDS"), kPrivateSurface, kMs),
    Row(hwFourCc("QxEU"), kPrivateSurface, kMs),
    Row(D3DDDIFMT_A1, D3DFORMAT_OP_TEXTURE),
};

// A chip's change to the base list: a row replaced, dropped, or added
// behind the row of the format named.
struct RowChange {
    enum Kind : uint8_t { replace, drop, after } kind;
    uint32_t format;
    CapsFormatRow row;
};

constexpr RowChange Replace(const CapsFormatRow &row)
{
    return {RowChange::replace, row.format, row};
}
constexpr RowChange Drop(uint32_t format)
{
    return {RowChange::drop, format, {}};
}
constexpr RowChange After(uint32_t format, const CapsFormatRow &row)
{
    return {RowChange::after, format, row};
}

// Chip 13: the 16-bit formats with one alpha bit or none are no render
// targets, and no DF24.
constexpr RowChange kChip13Changes[] = {
    Replace(Row(D3DDDIFMT_X1R5G5B5,
                kTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_MEMBEROFGROUP_ARGB | D3DFORMAT_OP_OVERLAY)),
    Replace(Row(D3DDDIFMT_A1R5G5B5, kTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_MEMBEROFGROUP_ARGB)),
    Drop(hwFourCc("DF24")),
};

// Chip 14: sRGB writes to A4R4G4B4 and X4R4G4B4, A2B10G10R10 a plain
// render texture, no multisampled 10-bit or 16-bit float targets, D32, the
// video formats as plain surfaces, the private surfaces as overlays, and none
// of the palette, UYVY, decode, ATI-compressed, sampled-depth, null or
// one-bit formats.
constexpr RowChange kChip14Changes[] = {
    Replace(Row(D3DDDIFMT_A4R4G4B4, kPrivateSurface, kMs)),
    After(D3DDDIFMT_A8, Row(D3DDDIFMT_X4R4G4B4, kPrivateSurface, kMs)),
    Replace(Row(D3DDDIFMT_A2B10G10R10, kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP)),
    Replace(Row(D3DDDIFMT_A2R10G10B10,
                kRenderTextures | kPlain | D3DFORMAT_OP_AUTOGENMIPMAP | D3DFORMAT_MEMBEROFGROUP_ARGB | kDisplay)),
    Drop(D3DDDIFMT_P8),
    Drop(D3DDDIFMT_UYVY),
    After(D3DDDIFMT_D16_LOCKABLE, Row(D3DDDIFMT_D32, kDepth & ~D3DFORMAT_OP_TEXTURE, kMs)),
    Replace(Row(D3DDDIFMT_R16F, kFloat)),
    Replace(Row(D3DDDIFMT_G16R16F, kFloat)),
    Replace(Row(D3DDDIFMT_A16B16G16R16F, kFloat)),
    Replace(Row(hwFourCc("NV12"), kPlain)),
    After(hwFourCc("NV12"), Row(hwFourCc("NV11"), kPlain)),
    Replace(Row(hwFourCc("AYUV"), kPlain)),
    Drop(hwFourCc("IDCT")),
    Drop(hwFourCc("ATI1")),
    Drop(hwFourCc("ATI2")),
    Drop(hwFourCc("INTZ")),
    Drop(hwFourCc("DF24")),
    Drop(hwFourCc("NULL")),
    Replace(Row(hwFourCc("MDLE"), kPrivateSurface | D3DFORMAT_OP_OVERLAY, kMs)),
    Replace(Row(hwFourCc("QxHC"), kPrivateSurface | D3DFORMAT_OP_OVERLAY, kMs)),
    Replace(Row(hwFourCc("QxGP"), kPrivateSurface | D3DFORMAT_OP_OVERLAY, kMs)),
    Replace(Row(hwFourCc("QxMC"), kPrivateSurface | D3DFORMAT_OP_OVERLAY, kMs)),
    Replace(Row(hwFourCc("QxDS"), kPrivateSurface | D3DFORMAT_OP_OVERLAY, kMs)),
    Replace(Row(hwFourCc("QxEU"), kPrivateSurface | D3DFORMAT_OP_OVERLAY, kMs)),
    Drop(D3DDDIFMT_A1),
};

// The video formats chip 14 adds behind AYUV, in this order.
constexpr uint32_t kChip14VideoFormats[] = {
    hwFourCc("AI44"), hwFourCc("A4I4"), hwFourCc("P008"), hwFourCc("P010"), hwFourCc("P016"), hwFourCc("P208"),
    hwFourCc("P210"), hwFourCc("P216"), hwFourCc("Y208"), hwFourCc("Y210"), hwFourCc("Y216"), hwFourCc("Y408"),
    hwFourCc("Y410"), hwFourCc("Y416"), hwFourCc("Y20L"), hwFourCc("Y20T"), hwFourCc("Y26L"), hwFourCc("Y26T"),
    hwFourCc("Y48L"), hwFourCc("Y48T"), hwFourCc("Y40L"), hwFourCc("Y40T"), hwFourCc("Y46L"), hwFourCc("Y46T"),
    hwFourCc("YUYL"), hwFourCc("YUYT"), hwFourCc("UYVL"), hwFourCc("UYVT"), hwFourCc("NV1L"), hwFourCc("NV1T"),
    hwFourCc("NVD2"),
};

// Each video format as a plain surface behind the one before it.
constexpr std::array<RowChange, std::size(kChip14VideoFormats)> Chip14VideoRows()
{
    std::array<RowChange, std::size(kChip14VideoFormats)> rows{};
    uint32_t behind = hwFourCc("AYUV");
    for (size_t i = 0; i < rows.size(); i++) {
        rows[i] = After(behind, Row(kChip14VideoFormats[i], kPlain));
        behind = kChip14VideoFormats[i];
    }
    return rows;
}
constexpr auto kChip14VideoRows = Chip14VideoRows();

// A chip's list: the base rows with the chip's changes applied; a row added
// behind another can itself be followed by rows added behind it. built
// counts every row the changes make, those past the list's size too.
template <size_t Rows> struct ChipFormats {
    std::array<CapsFormatRow, Rows> rows;
    size_t built;
};

template <size_t Rows> constexpr ChipFormats<Rows> Apply(std::initializer_list<std::span<const RowChange>> lists)
{
    ChipFormats<Rows> out{};
    auto put = [&](const CapsFormatRow &row) {
        if (out.built < Rows)
            out.rows[out.built] = row;
        out.built++;
    };
    auto followers = [&](auto &self, uint32_t format) -> void {
        for (std::span<const RowChange> list : lists)
            for (const RowChange &change : list)
                if (change.kind == RowChange::after && change.format == format) {
                    put(change.row);
                    self(self, change.row.format);
                }
    };
    for (const CapsFormatRow &base : kFormatsBase) {
        bool dropped = false;
        CapsFormatRow row = base;
        for (std::span<const RowChange> list : lists)
            for (const RowChange &change : list) {
                if (change.format != base.format)
                    continue;
                if (change.kind == RowChange::drop)
                    dropped = true;
                else if (change.kind == RowChange::replace)
                    row = change.row;
            }
        if (!dropped)
            put(row);
        followers(followers, base.format);
    }
    return out;
}

constexpr auto kChip13Formats = Apply<56>({kChip13Changes});
constexpr auto kChip14Formats = Apply<82>({kChip14Changes, kChip14VideoRows});
static_assert(std::size(kFormatsBase) == 57);
static_assert(kChip13Formats.built == 56);
static_assert(kChip14Formats.built == 82);

constexpr uint32_t kFourCcDf24 = hwFourCc("DF24");
constexpr uint32_t kFourCcYv12 = hwFourCc("YV12");

enum : uint32_t {
    kCapsDdraw = 1,
    kCapsDdrawMode = 2,
    kCapsFormatCount = 3,
    kCapsFormatData = 4,
    kCapsQualityLevels = 5,
    kCapsQueryCount = 6,
    kCapsQueryData = 7,
    kCapsD3d3 = 8,
    kCapsD3d7 = 11,
    kCapsD3d8 = 12,
    kCapsD3d9 = 13,
    kCapsFirstVideo = 14,
    kCapsPrivateA = 0x80000000,
    kCapsPrivateB = 0x81000000,
    kCapsPrivateC = 0x82000000,
};

constexpr uint32_t kQueriesAll[5] = {8, 9, 10, 11, 12}; // event, occlusion, time stamps
constexpr uint32_t kQueriesTwo[2] = {8, 9};
constexpr uint32_t kQueriesOcclusion[1] = {9};

struct FormatList {
    const CapsFormatRow *rows;
    uint32_t count;
};

FormatList ListOf(const HardwareDevice *hw)
{
    const uint32_t chip = ChipCode(hw);
    if (chip == kCilChip13)
        return {kChip13Formats.rows.data(), uint32_t(kChip13Formats.rows.size())};
    if (chip == kCilChip14)
        return {kChip14Formats.rows.data(), uint32_t(kChip14Formats.rows.size())};
    return {kFormatsBase, uint32_t(std::size(kFormatsBase))};
}

// Rows reported: the last row stays hidden but on chip 14 and profile 30.
uint32_t FormatCount(const HardwareDevice *hw)
{
    const uint32_t count = ListOf(hw).count;
    return ChipCode(hw) == kCilChip14 || ProfileId(hw) == 30 ? count : count - 1;
}

FormatList QueryList(const HardwareDevice *hw)
{
    if (hw->multiGpuMode && hw->gpuCount > 1 && (ProfileFlags(hw, 5) & 0x10000))
        return {nullptr, 1};
    if (Options(hw).QxGDW_D3D_TimeStampEnable && ProfileId(hw) != 23)
        return {nullptr, 5};
    return {nullptr, 2};
}

const uint32_t *QueryTypes(uint32_t count)
{
    return count == 5 ? kQueriesAll : count == 2 ? kQueriesTwo : kQueriesOcclusion;
}

// The multisample rules of the profile's flag words on one pair of masks.
void AdjustMultisample(const HardwareDevice *hw, uint32_t *flip, uint32_t *blt)
{
    const uint32_t a = ProfileFlags(hw, 1), b = ProfileFlags(hw, 2), c = ProfileFlags(hw, 3),
                   d = ProfileFlags(hw, 4);
    if (a & 0x1000000)
        *flip = *blt = 0;
    if ((b & 0x2) || (c & 0x1) || (d & 0x2)) {
        *flip &= ~MsBit(D3DDDIMULTISAMPLE_2_SAMPLES);
        *blt &= ~MsBit(D3DDDIMULTISAMPLE_2_SAMPLES);
    }
    if ((b & 0x4) || (c & 0x2) || (d & 0x4)) {
        *flip &= ~MsBit(D3DDDIMULTISAMPLE_8_SAMPLES);
        *blt &= ~MsBit(D3DDDIMULTISAMPLE_8_SAMPLES);
    }
}

// The per-row adjustments of the format data and of private type C.
void AdjustRow(const HardwareDevice *hw, CapsFormatRow *row)
{
    AdjustMultisample(hw, &row->flipMsTypes, &row->bltMsTypes);
    const uint32_t app = ProfileId(hw);
    if (ChipCode(hw) == kCilChip13 && (app == 29 || app == 288 || app == 261) &&
        (row->format == D3DDDIFMT_X1R5G5B5 || row->format == D3DDDIFMT_A1R5G5B5))
        row->operations |= D3DFORMAT_OP_OFFSCREEN_RENDERTARGET;
}

bool AppendsYv12(const HardwareDevice *hw)
{
    return (ProfileFlags(hw, 1) & 0x8000000) != 0;
}

void FormatData(const HardwareDevice *hw, CapsFormatRow *out, uint32_t count)
{
    std::memcpy(out, ListOf(hw).rows, count * sizeof(CapsFormatRow));
    bool df24 = (ProfileFlags(hw, 3) & 0x40) != 0;
    for (uint32_t i = 0; i < count; i++) {
        AdjustRow(hw, &out[i]);
        if (df24 && out[i].format == kFourCcDf24) {
            out[i].operations |= D3DFORMAT_OP_TEXTURE;
            df24 = false; // the first such row only
        }
    }
    if (AppendsYv12(hw))
        out[count] = Row(kFourCcYv12, D3DFORMAT_OP_OVERLAY);
}

// Private type C: the operations of one format as the format data reports them.
void PrivateFormatRow(const HardwareDevice *hw, CapsFormatRow *row)
{
    const FormatList list = ListOf(hw);
    const uint32_t count = FormatCount(hw);
    for (uint32_t i = 0; i < count; i++) {
        if (list.rows[i].format != row->format)
            continue;
        row->operations = list.rows[i].operations;
        break;
    }
    AdjustRow(hw, row);
    if ((ProfileFlags(hw, 3) & 0x40) && row->format == kFourCcDf24)
        row->operations |= D3DFORMAT_OP_TEXTURE;
    if (AppendsYv12(hw) && row->format == kFourCcYv12)
        row->operations = D3DFORMAT_OP_OVERLAY;
}

// The smallest buffer of each type (0: the type is not answered).
uint32_t MinimumSize(const HardwareDevice *hw, uint32_t type, uint32_t formatCount, uint32_t queryCount)
{
    switch (type) {
    case kCapsDdraw:
        return 20;
    case kCapsDdrawMode:
        return 28;
    case kCapsFormatCount:
    case kCapsQueryCount:
        return 4;
    case kCapsFormatData:
        return 20 * formatCount;
    case kCapsQualityLevels:
        return 16;
    case kCapsQueryData:
        return 4 * queryCount;
    case kCapsD3d3:
        return 192;
    case kCapsD3d7:
        return 116;
    case kCapsD3d8:
        return 212;
    case kCapsD3d9:
        return 304;
    case kCapsPrivateA:
        return 156;
    case kCapsPrivateB:
        return 52;
    case kCapsPrivateC:
        return 20;
    default:
        (void)hw;
        return 0;
    }
}

// The DevCaps bits the options withdraw.
constexpr uint32_t kDevCapsHwIndexBuffer = 0x4000000, kDevCapsHwTnl = 0x10000, kDevCapsProfile66 = 0x2000000;

uint32_t AdjustedDevCaps(const HardwareDevice *hw, uint32_t devCaps)
{
    if (!Options(hw).QxGDW_D3D_HWIndexBuffer)
        devCaps &= ~kDevCapsHwIndexBuffer;
    if (!Options(hw).QxGDW_D3D_HWTnLEnable)
        devCaps &= ~kDevCapsHwTnl;
    return devCaps;
}

// The process-wide records, copied whole, then this device's adjustments.
void CopyCapsRecord(const HardwareDevice *hw, uint32_t type, void *data)
{
    const D3D9CapsRecords *records = d3d9CapsRecords(hw->osVersion);
    const uint32_t app = ProfileId(hw);
    switch (type) {
    case kCapsD3d3: {
        std::memcpy(data, &records->globalData, sizeof records->globalData);
        uint32_t word;
        std::memcpy(&word, static_cast<uint8_t *>(data) + 41 * 4, 4);
        word &= ~0x100u;
        std::memcpy(static_cast<uint8_t *>(data) + 41 * 4, &word, 4);
        break;
    }
    case kCapsD3d7:
        std::memcpy(data, &records->extendedCaps, sizeof records->extendedCaps);
        break;
    case kCapsD3d8: {
        auto *caps = static_cast<D3DCAPS8 *>(data);
        std::memcpy(caps, &records->caps8, sizeof *caps);
        caps->DevCaps = AdjustedDevCaps(hw, caps->DevCaps);
        if (app == 66)
            caps->DevCaps &= ~kDevCapsProfile66;
        break;
    }
    case kCapsD3d9: {
        auto *caps = static_cast<D3DCAPS9 *>(data);
        std::memcpy(caps, &records->caps9, sizeof *caps);
        caps->DevCaps = AdjustedDevCaps(hw, caps->DevCaps);
        if (app == 35 || app == 82)
            caps->TextureCaps |= kTexturePow2Caps;
        break;
    }
    case kCapsDdraw:
        std::memcpy(data, records->ddrawCaps, sizeof records->ddrawCaps);
        break;
    case kCapsDdrawMode: // the caller's head word stays
        std::memcpy(static_cast<uint8_t *>(data) + 4, records->ddrawModeCaps, sizeof records->ddrawModeCaps);
        break;
    case kCapsPrivateA: {
        uint32_t a[kPrivateCapsAWords];
        std::memcpy(a, records->privateA, sizeof a);
        if (!Options(hw).QxGDW_D3D_TimeStampEnable || app == 23)
            a[kPrivateAQueryCount] = 2; // event and occlusion: the list's first two
        uint32_t flip = 0xFFFF, blt = 0xFFFF;
        AdjustMultisample(hw, &flip, &blt);
        a[kPrivateAMultisample] = (flip & 0xFFFF) | (blt & 0xFFFF) << 16;
        // The profile that wants the power-of-two texture limits is shown
        // the record that carries them.
        if (app == 35)
            a[kPrivateACaps9] = uint32_t(reinterpret_cast<uintptr_t>(&records->caps9Pow2));
        std::memcpy(data, a, sizeof a);
        break;
    }
    default: // private record B: the 13 words as built
        std::memcpy(data, records->privateCaps, sizeof records->privateCaps);
        break;
    }
}

HRESULT DecodeCaps(HardwareDevice *hw, const D3DDDIARG_GETCAPS *arg)
{
    return GetDecodeCaps(arg, hw);
}

} // namespace

HRESULT HwGetCaps_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_GETCAPS *>(a);
    if (!arg || !hw->cilCreated)
        return E_INVALIDARG;
    const uint32_t type = arg->Type;
    const uint32_t lastVideo = hw->osVersion >= 0x601 ? 44 : 34;
    if (type >= kCapsFirstVideo && type <= lastVideo)
        return DecodeCaps(hw, arg);
    const uint32_t formats = FormatCount(hw);
    const uint32_t queries = QueryList(hw).count;
    const uint32_t minimum = MinimumSize(hw, type, formats, queries);
    if (!minimum || !arg->pData || arg->DataSize < minimum)
        return E_INVALIDARG;
    void *data = arg->pData;
    switch (type) {
    case kCapsFormatCount:
        *static_cast<uint32_t *>(data) = formats + (AppendsYv12(hw) ? 1 : 0);
        return S_OK;
    case kCapsFormatData:
        // The appended row needs its own room.
        if (AppendsYv12(hw) && arg->DataSize < 20 * (formats + 1))
            return E_INVALIDARG;
        FormatData(hw, static_cast<CapsFormatRow *>(data), formats);
        return S_OK;
    case kCapsQualityLevels: {
        auto *words = static_cast<uint32_t *>(data);
        words[3] = words[2] == 1 ? 3 : 1; // non-maskable: three levels
        return S_OK;
    }
    case kCapsQueryCount:
        *static_cast<uint32_t *>(data) = queries;
        return S_OK;
    case kCapsQueryData:
        std::memcpy(data, QueryTypes(queries), queries * 4);
        return S_OK;
    case kCapsPrivateC:
        PrivateFormatRow(hw, static_cast<CapsFormatRow *>(data));
        return S_OK;
    default:
        CopyCapsRecord(hw, type, data);
        return S_OK;
    }
}
