// Format codes of the HDTV output and of the HDMI devices, as the custom-mode
// keys in the registry spell them, their default sizes, and the control
// channel's format numbers.
#include "core/adapter.h"
#include "display/devices/device_model.h"
#include "display/outputs/digital_output.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"

namespace
{

// Converts format codes between registry key text, numbers and frame sizes. For the HDTV output
// one constant table pairs names, codes and sizes, and is searched by name when a key is parsed
// and by code when a name or size is wanted. Other devices use plain hexadecimal keys, and only
// when their record carries the digital format flag. Sizes travel as one word, width in the upper
// 16 bits and height in the lower. Nothing here keeps state between calls, so they can come in any
// order.
struct HdtvFormat {
    const char16_t *Name;
    ULONG Code;
    ULONG Width, Height;
};
constexpr HdtvFormat kHdtvFormats[] = {
    {u"1080P_60HZ", 0, 1920, 1080},   {u"1080I_60HZ", 16, 1920, 1080}, {u"720P_60HZ", 32, 1280, 720},
    {u"480P_60HZ", 48, 720, 480},     {u"480I_60HZ", 64, 720, 480},    {u"1080P_50HZ", 128, 1920, 1080},
    {u"1080I_50HZ", 144, 1920, 1080}, {u"720P_50HZ", 160, 1280, 720},  {u"576P_50HZ", 176, 720, 576},
};
// Loops over kHdtvFormats do not reach this row, so it is handled separately: as the preset answer
// for unmatched keys and codes, and by its own test where sizes are looked up.
constexpr HdtvFormat kHdtvOther = {u"576I_50HZ", 192, 720, 576};
constexpr ULONG kHdtvNames = sizeof kHdtvFormats / sizeof kHdtvFormats[0];
constexpr ULONG kDigitalFormatFlag = 0x200;
constexpr ULONG kHexDigits = 8;

ULONG Length(const char16_t *text)
{
    ULONG n = 0;
    while (text[n])
        n++;
    return n;
}

// The key matches the name over the name's own length.
bool StartsWith(PCWSTR text, ULONG length, const char16_t *name)
{
    const ULONG n = Length(name);
    // The text is counted, not necessarily terminated, so this test must precede the loop that
    // reads n characters.
    if (length < n)
        return false;
    for (ULONG i = 0; i < n; i++)
        if (text[i] != name[i])
            return false;
    return true;
}

bool IsDigitalFormatDevice(QxgmAdapter *adapter, ULONG bit)
{
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    return record && (record->flags & kDigitalFormatFlag);
}

ULONG Copy(const char16_t *text, PWSTR out, ULONG capacity)
{
    const ULONG n = Length(text);
    // The terminator needs room too: a ten-character name takes a capacity of 11. A shorter buffer
    // is left untouched, never partly filled.
    if (!out || capacity <= n)
        return 0;
    for (ULONG i = 0; i <= n; i++)
        out[i] = text[i];
    return 1;
}

} // namespace

// Each character shifts the value by four bits, even one outside 0-9 and A-F, which counts as
// digit 0: "1G2" gives 0x102. Beyond eight characters the earliest digits are shifted out. Null
// text gives 0.
ULONG QxgmParseHex(PCWSTR text, ULONG length)
{
    ULONG value = 0;
    for (ULONG i = 0; text && i < length; i++) {
        const WCHAR c = text[i];
        ULONG digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        value = value << 4 | digit;
    }
    return value;
}

ULONG QxgmParseFormatKey(QxgmAdapter *adapter, PCWSTR text, ULONG length, ULONG bit, PULONG out)
{
    if (!out)
        return 1;
    if (bit == QXGM_DEVICE_HDTV) {
        *out = kHdtvOther.Code;
        for (const HdtvFormat &format : kHdtvFormats)
            if (text && StartsWith(text, length, format.Name)) {
                *out = format.Code;
                // No name in the table is a prefix of another, so the first match is the only one.
                break;
            }
        return 1;
    }
    *out = IsDigitalFormatDevice(adapter, bit) ? QxgmParseHex(text, length < kHexDigits ? length : kHexDigits)
                                               : 0;
    return 1;
}

ULONG QxgmFormatKeyName(QxgmAdapter *adapter, ULONG code, ULONG bit, PWSTR out, ULONG capacity)
{
    if (bit == QXGM_DEVICE_HDTV) {
        const HdtvFormat *format = &kHdtvOther;
        for (ULONG i = 0; i < kHdtvNames; i++)
            if (kHdtvFormats[i].Code == code)
                format = &kHdtvFormats[i];
        Copy(format->Name, out, capacity);
        return 1;
    }
    if (IsDigitalFormatDevice(adapter, bit) && out && capacity > kHexDigits) {
        static const char16_t kDigits[] = u"0123456789ABCDEF";
        // The highest four bits come first, shifted by 28 down to 0, so 0x1A2 becomes "000001A2"
        // with its leading zeros.
        for (ULONG i = 0; i < kHexDigits; i++)
            out[i] = kDigits[(code >> (4 * (kHexDigits - 1 - i))) & 0xF];
        out[kHexDigits] = 0;
    }
    return 1;
}

ULONG QxgmFormatDefaultSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG code, PULONG out)
{
    if (!record || !out)
        return 0;
    if (record->deviceBit == QXGM_DEVICE_HDTV) {
        // An HDTV code found in no row keeps this size.
        ULONG width = 720, height = 480;
        for (const HdtvFormat &format : kHdtvFormats)
            if (format.Code == code) {
                width = format.Width;
                height = format.Height;
            }
        if (code == kHdtvOther.Code) {
            width = kHdtvOther.Width;
            height = kHdtvOther.Height;
        }
        *out = width << 16 | height;
        return 1;
    }
    switch (record->deviceBit) {
    case QXGM_DEVICE_HDMI1:
    case QXGM_DEVICE_HDMI2:
    case QXGM_DEVICE_HDMI3:
    case QXGM_DEVICE_HDMI4:
        *out = QxgmFormatModeSize(adapter, record, record->format);
        return 1;
    default:
        return 0;
    }
}

ULONG QxgmUtilityFormatToFormatCode(const QxgmDeviceRecord *record, ULONG number)
{
    constexpr ULONG kUnmatched = 255;
    if (!record)
        return kUnmatched;
    if (record->nameIndex == 0) { // TV
        switch (number) {
        case 1:
            return 4;
        case 2:
            return 8;
        case 3:
            return 0;
        case 4:
            return 9;
        case 15:
            return 15;
        default:
            return kUnmatched;
        }
    }
    if (record->nameIndex == 1) { // HDTV: 0x100 .. 0xA00 in the format table's order
        static const ULONG codes[] = {0, 16, 32, 48, 64, 128, 144, 160, 176, 192};
        // Both tests keep the index within 0 to 9: 0x300 picks entry 2, code 32, while 0x301 is
        // unmatched.
        if ((number & 0xFF) == 0 && number >= 0x100 && number <= 0xA00)
            return codes[(number >> 8) - 1];
        return kUnmatched;
    }
    // Without the capability bit the answer is 0, not the unmatched value.
    return (record->monitorCaps & 1) ? number : 0;
}

// Gives the same sizes as the HDTV branch of QxgmFormatDefaultSize, so their fallbacks must stay
// equal. Code 32 gives 0x050002D0, 1280 x 720.
ULONG QxgmHdtvFormatSize(QxgmAdapter *, ULONG format)
{
    for (const HdtvFormat &row : kHdtvFormats)
        if (row.Code == format)
            return row.Width << 16 | row.Height;
    if (format == kHdtvOther.Code)
        return kHdtvOther.Width << 16 | kHdtvOther.Height;
    return 720u << 16 | 480;
}

ULONG QxgmHdtvFormatRefresh(QxgmAdapter *, ULONG format)
{
    // The rate is not in the table: a new 60 Hz row must also be listed here, as every other code,
    // known or not, answers 50.
    return format == 0 || format == 16 || format == 32 || format == 48 || format == 64 ? 60 : 50;
}
