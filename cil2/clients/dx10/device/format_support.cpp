// The format tables' accessors and the hardware device's two format
// questions, CheckFormatSupport (slot 94) and CheckMultisampleQualityLevels
// (slot 95). Each device answers from the feature level and variant in force
// when it was created, not from the process-wide pair a later creation may
// have changed.
#include "ddi/d3d10_device.h"
#include "device/formats.h"
#include "device/hw_device10.h"

namespace
{

const LevelTableEntry *FindLevel(uint32_t level, uint32_t variant)
{
    for (uint32_t i = 0; i < kLevelTableCount; i++) {
        const LevelTableEntry &e = kLevelTables[i];
        // A table filed under kAnyVariant answers for variants 0 and 1 only, so variant 2 finds
        // nothing at 0x9100, just as it finds nothing at 0xA000.
        if (e.level == level && (e.variant == kAnyVariant ? variant <= 1 : e.variant == variant))
            return &e;
    }
    return nullptr;
}

// The row of a format at a level, or null outside the table.
const LevelFormatRow *LevelRow(uint32_t format, uint32_t level, uint32_t variant)
{
    const LevelTableEntry *e = FindLevel(level, variant);
    return e && format < e->rows ? &e->table[format] : nullptr;
}

// Optional counts as allowed. GetLevelCap gives kCapNotAllowed for an unknown level, variant or
// format, so those are refused here as well.
bool Allowed(uint32_t format, const FormatLevel &level, LevelCap cap)
{
    return GetLevelCap(format, level.level, level.variant, cap) != kCapNotAllowed;
}

// Entry i goes with sampleFlagWords[i]: the bit for 2 samples is bit 1 in words 0 and 2 but bit 0
// in word 1, and the bit for 8 sits one place higher in each.
constexpr uint32_t kSampleBit2[3] = {1u << 1, 1u << 0, 1u << 1};
constexpr uint32_t kSampleBit8[3] = {1u << 2, 1u << 1, 1u << 2};

bool ProfileDisables(const FormatLevel &level, const uint32_t (&bits)[3])
{
    // Without flag words nothing is ruled out; with them, one matching bit in one word is enough.
    if (!level.sampleFlagWords)
        return false;
    for (uint32_t i = 0; i < 3; i++)
        if (level.sampleFlagWords[i] & bits[i])
            return true;
    return false;
}

constexpr uint32_t kProfileTwoQualityLevels = 17;

} // namespace

// ---- Accessors ----------------------------------------------------------------------------

int32_t FormatRowIndex(uint32_t format)
{
    return format < kDxgiFormatCount && kFormatInfo[format].format == format ? int32_t(format) : -1;
}

const char *GetFormatName(uint32_t format)
{
    return FormatRowIndex(format) < 0 ? nullptr : kFormatNames[format];
}

uint32_t GetFormatBitsPerElement(uint32_t format)
{
    return FormatRowIndex(format) < 0 ? 0 : kFormatInfo[format].bitsPerElement;
}

uint32_t GetFormatDescriptorBlockBit(uint32_t format)
{
    return FormatRowIndex(format) < 0 ? 0 : (kFormatInfo[format].descriptor & kDescriptorBlockLayout) >> 9;
}

int32_t GetFormatCastField(uint32_t format)
{
    return FormatRowIndex(format) < 0 ? 0 : CapFieldValue(kFormatInfo[format].descriptor, 10);
}

const LevelFormatRow *GetLevelFormatTable(uint32_t level, uint32_t variant)
{
    const LevelTableEntry *e = FindLevel(level, variant);
    return e ? e->table : nullptr;
}

uint32_t GetLevelRowCount(uint32_t level, uint32_t variant)
{
    const LevelTableEntry *e = FindLevel(level, variant);
    return e ? e->rows : 0;
}

int32_t FormatInLevel(uint32_t format, uint32_t level, uint32_t variant)
{
    return format < GetLevelRowCount(level, variant) ? int32_t(format) : -1;
}

bool IsFormatInLevel(uint32_t format, uint32_t level, uint32_t variant)
{
    const LevelFormatRow *row = LevelRow(format, level, variant);
    return row && row->format == format;
}

uint32_t GetLevelFamilyHead(uint32_t format, uint32_t level, uint32_t variant)
{
    const LevelFormatRow *row = LevelRow(format, level, variant);
    return row ? row->familyHead : 0;
}

// The list ends at a 0 entry and lives in static storage, so the caller must not free it; null
// means the format has no row at this level.
const uint32_t *GetLevelCastList(uint32_t format, uint32_t level, uint32_t variant)
{
    const LevelFormatRow *row = LevelRow(format, level, variant);
    return row ? row->castList : nullptr;
}

int32_t GetLevelCap(uint32_t format, uint32_t level, uint32_t variant, LevelCap cap)
{
    const LevelFormatRow *row = LevelRow(format, level, variant);
    if (!row || row->format != format)
        return kCapNotAllowed;
    return CapFieldValue(cap.word == 3 ? row->caps3 : row->caps4, cap.shift);
}

// The answer is 1 or -1 and never 0, so a caller has to compare it and not test it for truth.
int32_t IsTypelessR32AtLevel11(uint32_t format, uint32_t level)
{
    return format == kDxgiR32Typeless && level >= 0xB000 ? 1 : -1;
}

// ---- The two questions ----------------------------------------------------------------------

uint32_t FormatSupportFor(const FormatLevel &level, uint32_t chipCode, uint32_t format)
{
    const ChipFormatRow *chip = GetChipFormatRow(chipCode, format);
    if (!chip)
        return 0; // also chip 14's formats 89-99, which it has no row for
    // This flag bypasses both tables: chip 13's row for format 6 has no render target column, yet
    // interface level 11 still reports one.
    uint32_t caps = format == kDxgiR32G32B32Float && level.interfaceLevel == 11
                        ? uint32_t(kFormatSupportRenderTarget)
                        : 0u;
    const struct {
        LevelCap cap;
        uint32_t chipColumn, flag;
    } columns[] = {
        {kCapShaderSample, chip->sample, kFormatSupportSample},
        {kCapRenderTarget, chip->renderTarget, kFormatSupportRenderTarget},
        {kCapBlendable, chip->blendable, kFormatSupportBlendable},
        {kCapMultisampleRenderTarget, chip->multisampleRenderTarget, kFormatSupportMultisampleRenderTarget},
        {kCapMultisampleLoad, chip->multisampleLoad, kFormatSupportMultisampleLoad},
    };
    // A flag needs both sides. D24_UNORM_S8_UINT (45) on chip 14 at 0xA000 has the chip's render
    // target column, but the level bars it, and only the multisample render target flag comes out.
    for (const auto &c : columns)
        if (c.chipColumn && Allowed(format, level, c.cap))
            caps |= c.flag;
    return caps;
}

uint32_t QualityLevelsFor(const FormatLevel &level, uint32_t chipCode, uint32_t format, uint32_t samples)
{
    if (!IsFormatInLevel(format, level.level, level.variant))
        return 0;
    if (!Allowed(format, level, kCapRenderTarget) && !Allowed(format, level, kCapDepthStencil)) {
        if (GetFormatCastField(format) != kCastFieldTypeless)
            return 0;
        // A typeless format answers for the first member of its family that
        // multisamples; the walk ends at the terminator or the table's end.
        const uint32_t *cast = GetLevelCastList(format, level.level, level.variant);
        const uint32_t rows = GetLevelRowCount(level.level, level.variant);
        // 0 can mean "none found" because it is also the list terminator, so no family member has
        // that number.
        uint32_t chosen = 0;
        for (uint32_t i = 0; cast && cast[i] && cast[i] < rows && i < rows; i++) {
            // A member without a chip row is skipped and does not end the walk: for format 90 on
            // chip 14 the list is 90, 87, 91; 90 lies past the chip's 89 rows and 87 is chosen.
            const ChipFormatRow *row = GetChipFormatRow(chipCode, cast[i]);
            if (row && row->multisampleRenderTarget && Allowed(cast[i], level, kCapMultisampleRenderTarget)) {
                chosen = cast[i];
                break;
            }
        }
        if (!chosen)
            return 0;
        // From here on the chip row must be that of the chosen member, since a typeless format's
        // own row has every capability column at 0.
        format = chosen;
    }
    const ChipFormatRow *chip = GetChipFormatRow(chipCode, format);
    if (!chip || !chip->multisampleRenderTarget)
        return 0;
    // The cases fall through on purpose: 2 samples pass both profile tests, 8 only the second and
    // 4 neither. Only these counts reach the shift below, so it stays within the mask's width.
    switch (samples) {
    case 1:
        return 1;
    case 2:
        if (ProfileDisables(level, kSampleBit2))
            return 0;
        [[fallthrough]];
    case 8:
        if (ProfileDisables(level, kSampleBit8))
            return 0;
        [[fallthrough]];
    case 4:
        if (!(chip->sampleCountMask & 1u << samples))
            return 1;
        return level.interfaceLevel == 11 && level.profileId == kProfileTwoQualityLevels ? 2 : 3;
    default:
        return 0;
    }
}

// ---- The hardware device's methods ------------------------------------------------------------

namespace
{

struct DeviceLevel {
    FormatLevel level;
    uint32_t flagWords[3];
};

// The result is returned by value with sampleFlagWords still null, because a pointer to this
// function's own array would dangle after the return.
DeviceLevel LevelOf(const HardwareDevice10 *hw)
{
    const Device10 *device = hw->device;
    DeviceLevel d = {};
    d.level.level = device->formatLevel;
    d.level.variant = device->formatVariant;
    d.level.interfaceLevel = d3d10DdiLevel(device) == kDdiLevel11 ? 11 : 10;
    d.level.profileId = d3d10ProfileId(device->profile);
    for (uint32_t i = 0; i < 3; i++)
        d.flagWords[i] = d3d10ProfileWord(device->profile, kProfFlagsWord + i);
    return d;
}

uint32_t ChipOf(const HardwareDevice10 *hw)
{
    // Code 0 has no chip table, so a device without cil gets 0 for both questions.
    return hw->cil ? cilDeviceChipCode(hw->cil) : 0;
}

// Writes the answer at the device's level and chip; a null output gets
// nothing and E_INVALIDARG.
template <typename F> HRESULT AnswerAtDeviceLevel(HardwareDevice10 *hw, Hw10Word out, F answer)
{
    auto *value = reinterpret_cast<UINT *>(out);
    if (!value)
        return E_INVALIDARG;
    DeviceLevel d = LevelOf(hw);
    // The pointer is set only now that d has its final address; it stays valid for the call to
    // answer, which is the only user.
    d.level.sampleFlagWords = d.flagWords;
    *value = answer(d.level, ChipOf(hw));
    // An unsupported format is not an error: the caller gets 0 in the output and S_OK.
    return S_OK;
}

} // namespace

HRESULT CheckFormatSupportMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return AnswerAtDeviceLevel(hw, args->word[1], [&](const FormatLevel &level, uint32_t chip) {
        return FormatSupportFor(level, chip, uint32_t(args->word[0]));
    });
}

// Word 0 is the format, word 1 the sample count and word 2 the output pointer, one place later
// than in CheckFormatSupportMethod.
HRESULT CheckMultisampleQualityLevelsMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return AnswerAtDeviceLevel(hw, args->word[2], [&](const FormatLevel &level, uint32_t chip) {
        return QualityLevelsFor(level, chip, uint32_t(args->word[0]), uint32_t(args->word[1]));
    });
}
