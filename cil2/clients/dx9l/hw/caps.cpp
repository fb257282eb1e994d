// GetCaps (method slot 0): the capability queries the adapter forwards.
// The surface-format lists are constant tables by chip kind; the query
// lists, the quality levels and the format rows' adjustments by option and
// profile are applied to the caller's copy. A buffer below its type's
// minimum is refused with E_INVALIDARG and left untouched.
//
// The capability records are the process-wide ones the capability builder
// fills on the first query; each copy gets this device's adjustments.
#include <cstring>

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

constexpr CapsFormatRow kFormatsDefault[57] = {
    {21, 0x0458E00F, 0x8B, 0x8B, 0},
    {22, 0x0458EC0F, 0x8B, 0x8B, 0},
    {23, 0x0448EC0F, 0x8B, 0x8B, 0},
    {24, 0x0448600F, 0x0, 0x0, 0},
    {25, 0x0048600F, 0x0, 0x0, 0},
    {26, 0x0040E00F, 0x8B, 0x8B, 0},
    {28, 0x00006007, 0x0, 0x0, 0},
    {31, 0x00486C0F, 0x8B, 0x8B, 0},
    {34, 0x0060600F, 0x0, 0x0, 0},
    {35, 0x00486C0F, 0x8B, 0x8B, 0},
    {36, 0x0060600F, 0x0, 0x0, 0},
    {41, 0x00004000, 0x0, 0x0, 0},
    {50, 0x0000E007, 0x0, 0x0, 0},
    {51, 0x00006007, 0x0, 0x0, 0},
    {52, 0x0000A007, 0x0, 0x0, 0},
    {60, 0x00012007, 0x0, 0x0, 0},
    {61, 0x00012007, 0x0, 0x0, 0},
    {62, 0x00012007, 0x0, 0x0, 0},
    {63, 0x00012007, 0x0, 0x0, 0},
    {64, 0x00012007, 0x0, 0x0, 0},
    {67, 0x00012007, 0x0, 0x0, 0},
    {0x59565955, 0x04006000, 0x0, 0x0, 0}, // 'UYVY'
    {0x32595559, 0x04006007, 0x0, 0x0, 0}, // 'YUY2'
    {0x31545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT1'
    {0x32545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT2'
    {0x33545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT3'
    {0x34545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT4'
    {0x35545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT5'
    {70, 0x000000C1, 0x0, 0x0, 0},
    {75, 0x000000C1, 0x8B, 0x8B, 0},
    {77, 0x000000C1, 0x8B, 0x8B, 0},
    {80, 0x000000C1, 0x8B, 0x8B, 0},
    {74, 0x000000C1, 0x8B, 0x8B, 0},
    {76, 0x000000C1, 0x8B, 0x8B, 0},
    {81, 0x00006007, 0x0, 0x0, 0},
    {110, 0x00010007, 0x0, 0x0, 0},
    {111, 0x00C0600F, 0x8B, 0x8B, 0},
    {112, 0x00C0600F, 0x8B, 0x8B, 0},
    {113, 0x00C0600F, 0x8B, 0x8B, 0},
    {114, 0x00E0600F, 0x0, 0x0, 0},
    {115, 0x00E0600F, 0x0, 0x0, 0},
    {116, 0x00E0600F, 0x0, 0x0, 0},
    {0x3231564E, 0x04007000, 0x0, 0x0, 12}, // 'NV12'
    {0x56555941, 0x00007000, 0x0, 0x0, 32}, // 'AYUV'
    {0x54434449, 0x00004000, 0x0, 0x0, 0}, // 'IDCT'
    {0x31495441, 0x00001005, 0x0, 0x0, 4}, // 'ATI1'
    {0x32495441, 0x00001005, 0x0, 0x0, 8}, // 'ATI2'
    {0x5A544E49, 0x000000C1, 0x8B, 0x8B, 0}, // 'INTZ'
    {0x34324644, 0x000000C0, 0x8B, 0x8B, 0}, // 'DF24'
    {0x4C4C554E, 0x00100009, 0x8B, 0x8B, 0}, // 'NULL'
    {0x454C444D, 0x0050E00F, 0x8B, 0x8B, 0}, // 'MDLE'
    {0x43487851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxHC'
    {0x50477851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxGP'
    {0x434D7851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxMC'
    {0x53447851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxDS'
    {0x55457851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxEU'
    {118, 0x00000001, 0x0, 0x0, 0},
};

constexpr CapsFormatRow kFormatsChip13[56] = {
    {21, 0x0458E00F, 0x8B, 0x8B, 0},
    {22, 0x0458EC0F, 0x8B, 0x8B, 0},
    {23, 0x0448EC0F, 0x8B, 0x8B, 0},
    {24, 0x04486007, 0x0, 0x0, 0},
    {25, 0x00486007, 0x0, 0x0, 0},
    {26, 0x0040E00F, 0x8B, 0x8B, 0},
    {28, 0x00006007, 0x0, 0x0, 0},
    {31, 0x00486C0F, 0x8B, 0x8B, 0},
    {34, 0x0060600F, 0x0, 0x0, 0},
    {35, 0x00486C0F, 0x8B, 0x8B, 0},
    {36, 0x0060600F, 0x0, 0x0, 0},
    {41, 0x00004000, 0x0, 0x0, 0},
    {50, 0x0000E007, 0x0, 0x0, 0},
    {51, 0x00006007, 0x0, 0x0, 0},
    {52, 0x0000A007, 0x0, 0x0, 0},
    {60, 0x00012007, 0x0, 0x0, 0},
    {61, 0x00012007, 0x0, 0x0, 0},
    {62, 0x00012007, 0x0, 0x0, 0},
    {63, 0x00012007, 0x0, 0x0, 0},
    {64, 0x00012007, 0x0, 0x0, 0},
    {67, 0x00012007, 0x0, 0x0, 0},
    {0x59565955, 0x04006000, 0x0, 0x0, 0}, // 'UYVY'
    {0x32595559, 0x04006007, 0x0, 0x0, 0}, // 'YUY2'
    {0x31545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT1'
    {0x32545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT2'
    {0x33545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT3'
    {0x34545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT4'
    {0x35545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT5'
    {70, 0x000000C1, 0x0, 0x0, 0},
    {75, 0x000000C1, 0x8B, 0x8B, 0},
    {77, 0x000000C1, 0x8B, 0x8B, 0},
    {80, 0x000000C1, 0x8B, 0x8B, 0},
    {74, 0x000000C1, 0x8B, 0x8B, 0},
    {76, 0x000000C1, 0x8B, 0x8B, 0},
    {81, 0x00006007, 0x0, 0x0, 0},
    {110, 0x00010007, 0x0, 0x0, 0},
    {111, 0x00C0600F, 0x8B, 0x8B, 0},
    {112, 0x00C0600F, 0x8B, 0x8B, 0},
    {113, 0x00C0600F, 0x8B, 0x8B, 0},
    {114, 0x00E0600F, 0x0, 0x0, 0},
    {115, 0x00E0600F, 0x0, 0x0, 0},
    {116, 0x00E0600F, 0x0, 0x0, 0},
    {0x3231564E, 0x04007000, 0x0, 0x0, 12}, // 'NV12'
    {0x56555941, 0x00007000, 0x0, 0x0, 32}, // 'AYUV'
    {0x54434449, 0x00004000, 0x0, 0x0, 0}, // 'IDCT'
    {0x31495441, 0x00001005, 0x0, 0x0, 4}, // 'ATI1'
    {0x32495441, 0x00001005, 0x0, 0x0, 8}, // 'ATI2'
    {0x5A544E49, 0x000000C1, 0x8B, 0x8B, 0}, // 'INTZ'
    {0x4C4C554E, 0x00100009, 0x8B, 0x8B, 0}, // 'NULL'
    {0x454C444D, 0x0050E00F, 0x8B, 0x8B, 0}, // 'MDLE'
    {0x43487851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxHC'
    {0x50477851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxGP'
    {0x434D7851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxMC'
    {0x53447851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxDS'
    {0x55457851, 0x0050E00F, 0x8B, 0x8B, 0}, // 'QxEU'
    {118, 0x00000001, 0x0, 0x0, 0},
};

constexpr CapsFormatRow kFormatsChip14[82] = {
    {21, 0x0458E00F, 0x8B, 0x8B, 0},
    {22, 0x0458EC0F, 0x8B, 0x8B, 0},
    {23, 0x0448EC0F, 0x8B, 0x8B, 0},
    {24, 0x0448600F, 0x0, 0x0, 0},
    {25, 0x0048600F, 0x0, 0x0, 0},
    {26, 0x0050E00F, 0x8B, 0x8B, 0},
    {28, 0x00006007, 0x0, 0x0, 0},
    {30, 0x0050E00F, 0x8B, 0x8B, 0},
    {31, 0x0040600F, 0x0, 0x0, 0},
    {34, 0x0060600F, 0x0, 0x0, 0},
    {35, 0x00486C0F, 0x0, 0x0, 0},
    {36, 0x0060600F, 0x0, 0x0, 0},
    {50, 0x0000E007, 0x0, 0x0, 0},
    {51, 0x00006007, 0x0, 0x0, 0},
    {52, 0x0000A007, 0x0, 0x0, 0},
    {60, 0x00012007, 0x0, 0x0, 0},
    {61, 0x00012007, 0x0, 0x0, 0},
    {62, 0x00012007, 0x0, 0x0, 0},
    {63, 0x00012007, 0x0, 0x0, 0},
    {64, 0x00012007, 0x0, 0x0, 0},
    {67, 0x00012007, 0x0, 0x0, 0},
    {0x32595559, 0x04006007, 0x0, 0x0, 0}, // 'YUY2'
    {0x31545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT1'
    {0x32545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT2'
    {0x33545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT3'
    {0x34545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT4'
    {0x35545844, 0x0000C007, 0x0, 0x0, 0}, // 'DXT5'
    {70, 0x000000C1, 0x0, 0x0, 0},
    {71, 0x000000C0, 0x8B, 0x8B, 0},
    {75, 0x000000C1, 0x8B, 0x8B, 0},
    {77, 0x000000C1, 0x8B, 0x8B, 0},
    {80, 0x000000C1, 0x8B, 0x8B, 0},
    {74, 0x000000C1, 0x8B, 0x8B, 0},
    {76, 0x000000C1, 0x8B, 0x8B, 0},
    {81, 0x00006007, 0x0, 0x0, 0},
    {110, 0x00010007, 0x0, 0x0, 0},
    {111, 0x00C0600F, 0x0, 0x0, 0},
    {112, 0x00C0600F, 0x0, 0x0, 0},
    {113, 0x00C0600F, 0x0, 0x0, 0},
    {114, 0x00E0600F, 0x0, 0x0, 0},
    {115, 0x00E0600F, 0x0, 0x0, 0},
    {116, 0x00E0600F, 0x0, 0x0, 0},
    {0x3231564E, 0x00006000, 0x0, 0x0, 0}, // 'NV12'
    {0x3131564E, 0x00006000, 0x0, 0x0, 0}, // 'NV11'
    {0x56555941, 0x00006000, 0x0, 0x0, 0}, // 'AYUV'
    {0x34344941, 0x00006000, 0x0, 0x0, 0}, // 'AI44'
    {0x34493441, 0x00006000, 0x0, 0x0, 0}, // 'A4I4'
    {0x38303050, 0x00006000, 0x0, 0x0, 0}, // 'P008'
    {0x30313050, 0x00006000, 0x0, 0x0, 0}, // 'P010'
    {0x36313050, 0x00006000, 0x0, 0x0, 0}, // 'P016'
    {0x38303250, 0x00006000, 0x0, 0x0, 0}, // 'P208'
    {0x30313250, 0x00006000, 0x0, 0x0, 0}, // 'P210'
    {0x36313250, 0x00006000, 0x0, 0x0, 0}, // 'P216'
    {0x38303259, 0x00006000, 0x0, 0x0, 0}, // 'Y208'
    {0x30313259, 0x00006000, 0x0, 0x0, 0}, // 'Y210'
    {0x36313259, 0x00006000, 0x0, 0x0, 0}, // 'Y216'
    {0x38303459, 0x00006000, 0x0, 0x0, 0}, // 'Y408'
    {0x30313459, 0x00006000, 0x0, 0x0, 0}, // 'Y410'
    {0x36313459, 0x00006000, 0x0, 0x0, 0}, // 'Y416'
    {0x4C303259, 0x00006000, 0x0, 0x0, 0}, // 'Y20L'
    {0x54303259, 0x00006000, 0x0, 0x0, 0}, // 'Y20T'
    {0x4C363259, 0x00006000, 0x0, 0x0, 0}, // 'Y26L'
    {0x54363259, 0x00006000, 0x0, 0x0, 0}, // 'Y26T'
    {0x4C383459, 0x00006000, 0x0, 0x0, 0}, // 'Y48L'
    {0x54383459, 0x00006000, 0x0, 0x0, 0}, // 'Y48T'
    {0x4C303459, 0x00006000, 0x0, 0x0, 0}, // 'Y40L'
    {0x54303459, 0x00006000, 0x0, 0x0, 0}, // 'Y40T'
    {0x4C363459, 0x00006000, 0x0, 0x0, 0}, // 'Y46L'
    {0x54363459, 0x00006000, 0x0, 0x0, 0}, // 'Y46T'
    {0x4C595559, 0x00006000, 0x0, 0x0, 0}, // 'YUYL'
    {0x54595559, 0x00006000, 0x0, 0x0, 0}, // 'YUYT'
    {0x4C565955, 0x00006000, 0x0, 0x0, 0}, // 'UYVL'
    {0x54565955, 0x00006000, 0x0, 0x0, 0}, // 'UYVT'
    {0x4C31564E, 0x00006000, 0x0, 0x0, 0}, // 'NV1L'
    {0x5431564E, 0x00006000, 0x0, 0x0, 0}, // 'NV1T'
    {0x3244564E, 0x00006000, 0x0, 0x0, 0}, // 'NVD2'
    {0x454C444D, 0x0450E00F, 0x8B, 0x8B, 0}, // 'MDLE'
    {0x43487851, 0x0450E00F, 0x8B, 0x8B, 0}, // 'QxHC'
    {0x50477851, 0x0450E00F, 0x8B, 0x8B, 0}, // 'QxGP'
    {0x434D7851, 0x0450E00F, 0x8B, 0x8B, 0}, // 'QxMC'
    {0x53447851, 0x0450E00F, 0x8B, 0x8B, 0}, // 'QxDS'
    {0x55457851, 0x0450E00F, 0x8B, 0x8B, 0}, // 'QxEU'
};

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
        return {kFormatsChip13, sizeof kFormatsChip13 / sizeof kFormatsChip13[0]};
    if (chip == kCilChip14)
        return {kFormatsChip14, sizeof kFormatsChip14 / sizeof kFormatsChip14[0]};
    return {kFormatsDefault, sizeof kFormatsDefault / sizeof kFormatsDefault[0]};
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
        *flip &= ~0x2u;
        *blt &= ~0x2u;
    }
    if ((b & 0x4) || (c & 0x2) || (d & 0x4)) {
        *flip &= ~0x80u;
        *blt &= ~0x80u;
    }
}

// The per-row adjustments of the format data and of private type C.
void AdjustRow(const HardwareDevice *hw, CapsFormatRow *row)
{
    AdjustMultisample(hw, &row->flipMsTypes, &row->bltMsTypes);
    const uint32_t app = ProfileId(hw);
    if (ChipCode(hw) == kCilChip13 && (app == 29 || app == 288 || app == 261) &&
        (row->format == 24 || row->format == 25))
        row->operations |= 0x8;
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
            out[i].operations |= 0x1;
            df24 = false; // the first such row only
        }
    }
    if (AppendsYv12(hw))
        out[count] = {kFourCcYv12, 0x04000000, 0, 0, 0};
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
        row->operations |= 0x1;
    if (AppendsYv12(hw) && row->format == kFourCcYv12)
        row->operations = 0x04000000;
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
