// The video colour enhancement (utility function 0x3200): a set of effects,
// each with a level, a colour target and a median filter, which the video
// path reads back as its post-processing settings. Also the reader that
// loads every video setting of the adapter at start.
#include "control/escape_handlers.h"
#include "control/video_settings.h"

namespace
{

constexpr ULONG EFFECT_NONE = 0;
constexpr ULONG EFFECT_COLOUR = 0x400;
constexpr ULONG EFFECT_MEDIAN = 0x800;
constexpr ULONG EFFECT_RESET = 0x1000;
// What the utility is offered: every effect but 0x100.
constexpr ULONG SUPPORTED_EFFECTS = 0x1E39;
// The colour target's third byte is limited: the highest value for both
// forms, the lowest for the list form.
constexpr ULONG COLOUR_THIRD_BYTE_MAX = 188;
constexpr ULONG COLOUR_THIRD_BYTE_MIN = 68;
constexpr ULONG COLOUR_HIGHEST = 0xFFBCFFFF; // the bytes {255, 255, 188, 255}
constexpr ULONG PAIR_BYTES = 8;
constexpr ULONG LIST_HEADER_BYTES = 8;
constexpr ULONG SUB_FUNCTION_LAST = 8;

// The effects that take a level, with the number of levels each has.
struct LevelEffect {
    ULONG Bit;
    ULONG Levels;
};
const LevelEffect kLevelEffects[] = {{0x1, 3}, {0x8, 3}, {0x10, 2}, {0x20, 32}, {0x100, 8}, {0x200, 8}};

const LevelEffect *FindLevelEffect(ULONG bit)
{
    for (const LevelEffect &effect : kLevelEffects)
        if (effect.Bit == bit)
            return &effect;
    return nullptr;
}

ULONG ColourThirdByte(ULONG colour)
{
    return (colour >> 16) & 0xFF;
}

// Every setting the reader loads, in the order it loads them.
struct TintoraSettingRow {
    PCWSTR Name;
    ULONG QxgmVideoSettings::*Field;
    ULONG Default;
};
const TintoraSettingRow kTintoraSettings[] = {
    {u"QxGDW_DisableTintoraFunc", &QxgmVideoSettings::TintoraDisable, 0},
    {u"QxGDW_TintoraMode", &QxgmVideoSettings::TintoraMode, 0},
    {u"QxGDW_TintoraLevel", &QxgmVideoSettings::TintoraLevel, 0},
    {u"QxGDW_TintoraColor", &QxgmVideoSettings::TintoraColour, QXGM_TINTORA_COLOUR_DEFAULT},
    {u"QxGDW_MedianFilter", &QxgmVideoSettings::MedianFilter, 0},
    {u"QxGDW_CinematicMode", &QxgmVideoSettings::CinematicMode, 0},
    {u"QxGDW_TonalAdjustment", &QxgmVideoSettings::TonalAdjustment, QXGM_TONAL_ADJUSTMENT_DEFAULT},
    {u"QxGDW_OverlayDisplayDevice", &QxgmVideoSettings::OverlayDisplayDevice, 0},
    {u"QxGDW_OverlayBrightness", &QxgmVideoSettings::OverlayBrightness, 750},
    {u"QxGDW_OverlayContrast", &QxgmVideoSettings::OverlayContrast, 10000},
    {u"QxGDW_OverlayHue", &QxgmVideoSettings::OverlayHue, 0},
    {u"QxGDW_OverlaySaturation", &QxgmVideoSettings::OverlaySaturation, 10000},
    {u"QxGDW_NonlinearScaling", &QxgmVideoSettings::NonlinearScaling, 0},
};

constexpr PCWSTR MODE_VALUE = u"QxGDW_TintoraMode";
constexpr PCWSTR LEVEL_VALUE = u"QxGDW_TintoraLevel";
constexpr PCWSTR COLOUR_VALUE = u"QxGDW_TintoraColor";
constexpr PCWSTR MEDIAN_VALUE = u"QxGDW_MedianFilter";

VOID WriteValue(QxgmAdapter *adapter, PCWSTR name, ULONG value)
{
    QxgmSetRegistryParameter(adapter, name, &value, sizeof value);
}

NTSTATUS Supported(QxgmAdapter *, QxgmUtilPacket *packet)
{
    QxgmPacketOutputWord(packet, 0, SUPPORTED_EFFECTS);
    packet->OutputSize = 4;
    return STATUS_SUCCESS;
}

NTSTATUS HighestLevel(QxgmAdapter *, QxgmUtilPacket *packet)
{
    const ULONG effect = QxgmPacketInputWord(packet, 1);
    const LevelEffect *row = FindLevelEffect(effect);
    ULONG highest = 0;
    if (row)
        highest = row->Levels - 1;
    else if (effect == EFFECT_COLOUR)
        highest = COLOUR_HIGHEST;
    QxgmPacketOutputWord(packet, 0, highest);
    packet->OutputSize = 4;
    return STATUS_SUCCESS;
}

// One effect: it replaces the level effect in use (the colour target stays
// on), or turns the colour target on.
NTSTATUS SetOne(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    QxgmVideoSettings &settings = QxgmVideoSettingsOf(adapter);
    const ULONG effect = QxgmPacketInputWord(packet, 1), value = QxgmPacketInputWord(packet, 2);
    const LevelEffect *row = FindLevelEffect(effect);
    if (effect == EFFECT_NONE) {
        settings.TintoraMode = 0;
        QxgmStoreVideoSetting(adapter, LEVEL_VALUE, &settings.TintoraLevel, value);
    } else if (row) {
        if (value >= row->Levels)
            return STATUS_NOT_IMPLEMENTED;
        settings.TintoraMode = (settings.TintoraMode & EFFECT_COLOUR) | effect;
        QxgmStoreVideoSetting(adapter, LEVEL_VALUE, &settings.TintoraLevel, value);
    } else if (effect == EFFECT_COLOUR) {
        if (ColourThirdByte(value) > COLOUR_THIRD_BYTE_MAX)
            return STATUS_NOT_IMPLEMENTED;
        settings.TintoraMode |= EFFECT_COLOUR;
        QxgmStoreVideoSetting(adapter, COLOUR_VALUE, &settings.TintoraColour, value);
    } else {
        return STATUS_NOT_IMPLEMENTED;
    }
    WriteValue(adapter, MODE_VALUE, settings.TintoraMode);
    return STATUS_SUCCESS;
}

NTSTATUS Current(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    const QxgmVideoSettings &settings = QxgmVideoSettingsOf(adapter);
    QxgmPacketOutputWord(packet, 0, settings.TintoraMode);
    QxgmPacketOutputWord(
        packet, 1, settings.TintoraMode == EFFECT_COLOUR ? settings.TintoraColour : settings.TintoraLevel);
    packet->OutputSize = 8;
    return STATUS_SUCCESS;
}

// The four words a list changes.
struct TintoraWords {
    ULONG Mode, Level, Colour, Median;
};

// Applies one pair of a list to the working words; false when the effect
// is unknown or its value out of range.
bool ApplyPair(TintoraWords &words, const TintoraWords &before, ULONG effect, ULONG value)
{
    const LevelEffect *row = FindLevelEffect(effect);
    if (effect == EFFECT_NONE) {
        words.Mode = 0;
        words.Colour = QXGM_TINTORA_COLOUR_DEFAULT;
        words.Level = value;
    } else if (row) {
        if (value >= row->Levels)
            return false;
        words.Level = value;
    } else if (effect == EFFECT_COLOUR) {
        const ULONG third = ColourThirdByte(value);
        if (third < COLOUR_THIRD_BYTE_MIN || third > COLOUR_THIRD_BYTE_MAX)
            return false;
        words.Colour = value;
    } else if (effect == EFFECT_MEDIAN) {
        words.Median = value;
    } else if (effect == EFFECT_RESET) {
        words.Mode = before.Mode & EFFECT_COLOUR;
        words.Colour = before.Colour;
        words.Level = value;
        return true;
    } else {
        return false;
    }
    words.Mode |= effect;
    return true;
}

// A list of effects replaces the ones in use. The whole list is checked on
// a working copy first, so a list that fails anywhere changes neither the
// adapter nor the registry, and an empty list is refused the same way.
NTSTATUS SetList(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    QxgmVideoSettings &settings = QxgmVideoSettingsOf(adapter);
    const ULONG count = QxgmPacketInputWord(packet, 1);
    if (count == 0 || count > (packet->InputSize - LIST_HEADER_BYTES) / PAIR_BYTES)
        return STATUS_NOT_IMPLEMENTED;
    const TintoraWords before = {settings.TintoraMode, settings.TintoraLevel, settings.TintoraColour,
                                 settings.MedianFilter};
    TintoraWords words = before;
    words.Mode = 0;
    words.Median = 0;
    for (ULONG i = 0; i < count; i++)
        if (!ApplyPair(words, before, QxgmPacketInputWord(packet, 2 + 2 * i),
                       QxgmPacketInputWord(packet, 3 + 2 * i)))
            return STATUS_NOT_IMPLEMENTED;
    QxgmStoreVideoSetting(adapter, LEVEL_VALUE, &settings.TintoraLevel, words.Level);
    QxgmStoreVideoSetting(adapter, COLOUR_VALUE, &settings.TintoraColour, words.Colour);
    QxgmStoreVideoSetting(adapter, MEDIAN_VALUE, &settings.MedianFilter, words.Median);
    QxgmStoreVideoSetting(adapter, MODE_VALUE, &settings.TintoraMode, words.Mode);
    return STATUS_SUCCESS;
}

// The active effects as pairs {effect, level or colour}, from the lowest bit
// up, as many as the output holds; refused when some did not fit.
NTSTATUS ListActive(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    const QxgmVideoSettings &settings = QxgmVideoSettingsOf(adapter);
    const ULONG mode = settings.TintoraMode;
    QxgmPacketOutputWord(packet, 0, mode);
    ULONG pairs = 0;
    bool left = false;
    if (mode == 0) {
        QxgmPacketOutputWord(packet, 2, EFFECT_NONE);
        QxgmPacketOutputWord(packet, 3, 0);
        pairs = 1;
    }
    for (ULONG bit = 1; bit != 0; bit <<= 1) {
        if (!(mode & bit) || !(FindLevelEffect(bit) || bit == EFFECT_COLOUR || bit == EFFECT_MEDIAN))
            continue;
        if (LIST_HEADER_BYTES + PAIR_BYTES * (pairs + 1) > packet->OutputSize) {
            left = true;
            break;
        }
        const ULONG first = 2 + 2 * pairs;
        QxgmPacketOutputWord(packet, first, bit);
        if (bit == EFFECT_COLOUR)
            QxgmPacketOutputWord(packet, first + 1, settings.TintoraColour);
        else if (bit != EFFECT_MEDIAN)
            QxgmPacketOutputWord(packet, first + 1, settings.TintoraLevel);
        pairs++;
    }
    QxgmPacketOutputWord(packet, 1, pairs);
    packet->OutputSize = LIST_HEADER_BYTES + PAIR_BYTES * pairs;
    return left ? STATUS_NOT_IMPLEMENTED : STATUS_SUCCESS;
}

// Per sub-function: the output it must have (none: it answers no output,
// and the output size comes back 0) and the input it reads (bytes, the
// sub-function dword included); no routine: not implemented.
struct TintoraSubFunction {
    ULONG OutputBytes;
    ULONG InputBytes;
    NTSTATUS (*Run)(QxgmAdapter *, QxgmUtilPacket *);
};
const TintoraSubFunction kTintoraSubFunctions[SUB_FUNCTION_LAST + 1] = {
    {4, 0, Supported},   {4, 8, HighestLevel}, {0, 12, SetOne}, {8, 0, Current}, {0, 16, SetList},
    {16, 0, ListActive}, {0, 0, nullptr},      {0, 0, nullptr}, {0, 0, nullptr},
};

} // namespace

ULONG QxgmReadVideoSetting(QxgmAdapter *adapter, PCWSTR name, ULONG defaultValue)
{
    ULONG value = defaultValue;
    QxgmGetRegistryDword(adapter, name, &value);
    return value;
}

VOID QxgmStoreVideoSetting(QxgmAdapter *adapter, PCWSTR name, ULONG *word, ULONG value)
{
    *word = value;
    WriteValue(adapter, name, value);
}

VOID QxgmApplyColourDefaults(QxgmAdapter *adapter)
{
    QxgmVideoSettings &settings = QxgmVideoSettingsOf(adapter);
    for (const TintoraSettingRow &row : kTintoraSettings)
        settings.*row.Field = QxgmReadVideoSetting(adapter, row.Name, row.Default);
}

NTSTATUS QxgmTintoraEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    // The first dword is always readable (the capture pads it).
    const ULONG subFunction = *static_cast<const ULONG *>(QxgmWordAddress(packet->InputBuffer));
    if (subFunction > SUB_FUNCTION_LAST)
        return STATUS_INVALID_PARAMETER;
    const TintoraSubFunction &row = kTintoraSubFunctions[subFunction];
    if (!row.Run)
        return STATUS_NOT_IMPLEMENTED;
    if (!row.OutputBytes) {
        packet->OutputSize = 0;
    } else if (!QxgmPacketHasOutput(packet, row.OutputBytes)) {
        packet->OutputSize = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (packet->InputSize < row.InputBytes)
        return STATUS_NOT_IMPLEMENTED;
    return row.Run(adapter, packet);
}
