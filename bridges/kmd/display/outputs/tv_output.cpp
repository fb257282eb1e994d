// The TV and HDTV outputs: the video BIOS's TV functions and the settings
// they carry (format, picture controls, flicker filter, sharpness, luma and
// chroma filters, aperture, the encoder side of contraction and position),
// their registry values, the control channel's codes, the TV output size,
// the hardware-block reset and the descriptor routines of the synthesized
// EDIDs.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "hardware/chip_caps.h"
#include "hardware/hw_steps.h"
#include "services/services.h"

namespace
{

// Size in characters of the name buffers below, terminator included; TvoName and TvoModeName
// assume their caller's array is this long.
constexpr ULONG kTvNameChars = 64;
constexpr ULONG kWide720 = 720;

// One TV function: the register record zeroed, then AX, BX, CX, DX, SI.
ULONG TvoCall(QxgmAdapter *adapter, ULONG bx, ULONG cx, ULONG dx, ULONG si, QxgmInt10Registers *out)
{
    // Zeroing first keeps stack contents out of the registers that are not set below.
    QxgmInt10Registers r = {};
    r.Eax = 0x4F14;
    r.Ebx = bx;
    r.Ecx = cx;
    r.Edx = dx;
    r.Esi = si;
    // A failure to run the call at all comes back as its own status, so callers can tell it from a
    // BIOS refusal.
    const NTSTATUS status = QxgmBiosInt10(adapter, &r);
    if (status != 0)
        return static_cast<ULONG>(status);
    // By the VBE convention AX holds 0x004F when the function is supported and succeeded. The
    // upper half of EAX carries no meaning and is masked off.
    if ((r.Eax & 0xFFFF) != 0x004F)
        return QXGM_ERROR_INVALID_PARAMETER;
    // The record is handed over on success alone, so a caller's registers keep their initial
    // values after a failure.
    if (out)
        *out = r;
    return 0;
}

// A 4-byte registry value: 0 when found.
ULONG TvoRead(QxgmAdapter *adapter, PCWSTR name, PULONG value)
{
    // The value is read into a local so that *value keeps the caller's own default when the name
    // is missing. TvoFilterStatus depends on this.
    ULONG read = 0;
    const ULONG status =
        QxgmGetRegistryParameter(adapter, name, FALSE, QxgmRegistryCopyCallback, &read, sizeof read);
    if (status == 0)
        *value = read;
    return status;
}

ULONG TvoWrite(QxgmAdapter *adapter, PCWSTR name, ULONG value)
{
    return static_cast<ULONG>(QxgmSetRegistryParameter(adapter, name, &value, sizeof value));
}

QxgmDeviceRecord *TvoRecord(QxgmAdapter *adapter)
{
    return QxgmGetDeviceRecord(adapter, QXGM_DEVICE_TV);
}

// Tells whether the native width, the upper half of nativeSize, is 720. A null record counts as
// not wide, so such callers go on to ask the BIOS.
bool TvoWide720(const QxgmDeviceRecord *record)
{
    return record && (record->nativeSize >> 16) == kWide720;
}

// "<device name><control>", or the flicker and sharpness per-mode names.
bool TvoName(PWSTR name, const QxgmDeviceRecord *record, PCWSTR control)
{
    // QxgmWcsCat appends, so the buffer has to start out as an empty string.
    name[0] = 0;
    PCWSTR device = QxgmDeviceNameOfIndex(record->nameIndex);
    // False when the device has no name or the two parts do not fit. The buffer may then hold just
    // the device part and must not be used.
    return device && QxgmWcsCat(name, kTvNameChars, device) && QxgmWcsCat(name, kTvNameChars, control);
}

bool TvoModeName(QxgmAdapter *adapter, PWSTR name, const QxgmDeviceRecord *record, PCWSTR base)
{
    name[0] = 0;
    if (!QxgmWcsCat(name, kTvNameChars, base))
        return false;
    // The suffix routine's outcome is judged by length: if nothing was added, the name is refused.
    // Otherwise a per-mode value would be stored under the bare base name and shared by different
    // modes.
    const SIZE_T before = QxgmWideLength(name);
    QxgmAppendTvValueSuffix(adapter, record, name, kTvNameChars);
    return QxgmWideLength(name) > before;
}

// Maps a picture control's BIOS function code to the last part of its registry name. Null for
// other codes is how the colour routines reject a bad code.
PCWSTR TvoControlName(ULONG code)
{
    switch (code) {
    case QXGM_TV_CONTRAST:
        return u"Contrast";
    case QXGM_TV_SATURATION:
        return u"Saturation";
    case QXGM_TV_HUE:
        return u"Hue";
    case QXGM_TV_BRIGHTNESS:
        return u"Brightness";
    }
    return nullptr;
}

// The PAL group of the record's standard codes is the range 8 to 13. QxgmTvOutputSize picks its
// size limit by it.
bool TvoPal(ULONG standard)
{
    return standard >= 8 && standard <= 13;
}

// The code's high byte, less 3, is the index into picture: a code with high byte 3 selects
// picture[0], one with 5 picture[2]. The range test comes first, so a foreign code gives null and
// no index outside the array.
ULONG *TvoPicture(QxgmTvState *tv, ULONG code)
{
    return tv && code >= QXGM_TV_CONTRAST && code <= QXGM_TV_BRIGHTNESS ? &tv->picture[(code >> 8) - 3]
                                                                        : nullptr;
}

ULONG TvoIgaSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    return QxgmIgaSourceSize(adapter, record);
}

// Sizes are packed as width << 16 | height, so a plain integer comparison orders them by width
// first and by height only when the widths match. 800 by 600 is 0x03200258.
constexpr ULONG kSize640 = 640u << 16 | 480, kSize800 = 800u << 16 | 600, kSize1024 = 1024u << 16 | 768;

} // namespace

// Tv[0] belongs to the TV and Tv[1] to the HDTV. Other devices have no such state, so callers must
// test for null before they store a value.
QxgmTvState *QxgmTvStateOf(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    if (!adapter || !record)
        return nullptr;
    if (record->deviceBit == QXGM_DEVICE_TV)
        return &adapter->Display.Tv[0];
    if (record->deviceBit == QXGM_DEVICE_HDTV)
        return &adapter->Display.Tv[1];
    return nullptr;
}

ULONG QxgmIgaSourceSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    // The display has two IGAs; an index of 2 or more means the device is on neither. The
    // resulting 0 is read by callers as "no mode".
    if (!record || record->igaIndex >= 2)
        return 0;
    const QxgmIgaHookState &iga = adapter->Display.Modes.igas[record->igaIndex];
    ULONG width = iga.mode[2], height = iga.mode[3];
    // If either dimension is missing, both come from the saved IGA mode, so width and height are
    // not mixed from two sources.
    if (width == 0 || height == 0) {
        width = adapter->Display.IgaModeWidth[record->igaIndex];
        height = adapter->Display.IgaModeHeight[record->igaIndex];
    }
    // The mask keeps a height from spilling into the width half. 1024 by 768 becomes 0x04000300.
    return width << 16 | (height & 0xFFFF);
}

// Decides whether values the BIOS reports may be written to the registry: after the first mode
// set, or during a mode change. Before that the load routines use them without storing them.
BOOLEAN QxgmTvDefaultsToStore(QxgmAdapter *adapter)
{
    return adapter->Display.FirstModeSetDone || adapter->Display.ModeChangeInProgress;
}

BOOLEAN QxgmWcsCat(PWSTR dst, ULONG capacity, PCWSTR src)
{
    if (!dst || !src)
        return FALSE;
    // The scan stops at the capacity, so a destination without a terminator is refused instead of
    // being read past its end.
    ULONG used = 0;
    while (used < capacity && dst[used])
        used++;
    const SIZE_T length = QxgmWideLength(src);
    // The first test keeps the subtraction from wrapping below zero, and >= leaves room for the
    // terminator: with 64 characters and 60 used, three more fit and four do not. A refusal leaves
    // dst as it was.
    if (used >= capacity || length >= capacity - used)
        return FALSE;
    std::memcpy(dst + used, src, length * sizeof(WCHAR));
    dst[used + length] = 0;
    return TRUE;
}

LONG QxgmRoundToInt(double x)
{
    // The cast drops the fraction, so adding a half first rounds a value of zero or more to the
    // nearest integer: 2.4 gives 2 and 2.5 gives 3.
    return static_cast<LONG>(x + 0.5);
}

// ---- BIOS wrappers ----

ULONG QxgmVbiosSetTvFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    // The two outputs use different parts of CX. The HDTV sends its format in bits 4 to 7 with
    // 0x400 set, so format 64 gives 0x440. The TV sends its format in bits 0 to 3 and its signal
    // in bits 8 and 9, so signal 1 with format 9 gives 0x109.
    ULONG word = 0;
    if (record->deviceBit == QXGM_DEVICE_HDTV)
        word = (record->format & 0xF0) | 0x400;
    else if (record->deviceBit == QXGM_DEVICE_TV)
        word = (record->tvSignal & 3) << 8 | (record->format & 0xF);
    // The native size travels in SI, so it must be current in the record before the format is set.
    return TvoCall(adapter, QXGM_TV_SET_FORMAT, word, 0x0F, record->nativeSize, nullptr);
}

// The device's format as the BIOS has it (the TV's signal into its
// record); the record's format when the call fails.
ULONG QxgmVbiosGetTvFormat(QxgmAdapter *adapter, ULONG kind)
{
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, kind);
    QxgmInt10Registers r = {};
    if (TvoCall(adapter, QXGM_TV_GET_FORMAT, 0, 0, 0, &r) != 0)
        return record ? record->format : 0;
    if (kind == QXGM_DEVICE_HDTV) {
        // The HDTV format sits in bits 4 to 6 of CX. When they are all clear, 32 is reported, so a
        // successful HDTV query does not return 0.
        const ULONG format = r.Ecx & 0x70;
        return format ? format : 32;
    }
    // The signal is written into the record here, but the format is just returned; a caller that
    // wants it kept must store it itself.
    if (record)
        record->tvSignal = (r.Ecx >> 8) & 3;
    return r.Ecx & 0xF;
}

ULONG QxgmVbiosGetTvFormatMask(QxgmAdapter *adapter, ULONG kind)
{
    QxgmInt10Registers r = {};
    const ULONG status = TvoCall(adapter, QXGM_TV_GET_MASKS, 0, 0, 0, &r);
    if (status != 0)
        return status;
    // One BIOS word holds both masks: bits 0 to 5 for the TV and bits 6 to 15 for the HDTV. CX
    // 0x2041 gives the TV 0x01 and the HDTV 0x2040. The HDTV bits are not shifted down, because
    // QxgmHdtvFormatsToUtility compares them in place.
    if (QxgmTvState *tv = QxgmTvStateOf(adapter, QxgmGetDeviceRecord(adapter, kind)))
        tv->formatMask = kind == QXGM_DEVICE_TV ? (r.Ecx & 0x3F) : (r.Ecx & 0xFFC0);
    return 0;
}

ULONG QxgmVbiosGetTvSetting(QxgmAdapter *adapter, ULONG bx, ULONG query, PULONG out)
{
    QxgmInt10Registers r = {};
    const ULONG status = TvoCall(adapter, bx, 0, query, 0, &r);
    // The setting is the low byte of CX, and out keeps its value when the call fails.
    if (status == 0 && out)
        *out = r.Ecx & 0xFF;
    return status;
}

ULONG QxgmVbiosSetTvSetting(QxgmAdapter *adapter, ULONG bx, ULONG value)
{
    // Reading and writing a setting share the same BX code. A read puts its query number in DX, a
    // write puts the value in CX and leaves DX 0.
    return TvoCall(adapter, bx, value, 0, 0, nullptr);
}

ULONG QxgmVbiosGetTvFlicker(QxgmAdapter *adapter, ULONG query)
{
    QxgmTvState &tv = adapter->Display.Tv[0];
    QxgmInt10Registers r = {};
    const ULONG status = TvoCall(adapter, QXGM_TV_FLICKER, 0, query, 0, &r);
    if (status != 0)
        return status;
    // A query for the maximum changes flickerMax alone. The other queries replace the working
    // level and switch, which QxgmVbiosSetTvFlicker later sends back.
    if (query == QXGM_TV_QUERY_MAXIMUM) {
        tv.flickerMax = r.Ecx & 0xFF;
    } else {
        tv.flickerLevel = r.Ecx & 0xFF;
        tv.flickerOn = (r.Edx >> 8) & 0xFF;
    }
    return 0;
}

ULONG QxgmVbiosSetTvFlicker(QxgmAdapter *adapter)
{
    const QxgmTvState &tv = adapter->Display.Tv[0];
    // The switch goes into bits 8 and up of DX, the place the query returns it in.
    return TvoCall(adapter, QXGM_TV_FLICKER, tv.flickerLevel, tv.flickerOn << 8, 0, nullptr);
}

ULONG QxgmVbiosGetTvSharpness(QxgmAdapter *adapter, ULONG query)
{
    QxgmTvState &tv = adapter->Display.Tv[0];
    QxgmInt10Registers r = {};
    const ULONG status = TvoCall(adapter, QXGM_TV_SHARPNESS, 0, query, 0, &r);
    if (status != 0)
        return status;
    // Unlike the flicker query, this updates the switch for the maximum query too, and keeps one
    // bit of it.
    tv.sharpnessOn = (r.Edx >> 8) & 1;
    if (query == QXGM_TV_QUERY_MAXIMUM)
        tv.sharpnessMax = r.Ecx & 0xFF;
    else
        tv.sharpnessLevel = r.Ecx & 0xFF;
    return 0;
}

ULONG QxgmVbiosSetTvSharpness(QxgmAdapter *adapter)
{
    const QxgmTvState &tv = adapter->Display.Tv[0];
    return TvoCall(adapter, QXGM_TV_SHARPNESS, tv.sharpnessLevel, tv.sharpnessOn << 8, 0, nullptr);
}

// Contraction of the TV's normal set: the maxima (query 2), the current
// factors (1) or the defaults (3, also kept as the defaults). A 720-wide
// mode has no contraction: nothing is asked.
ULONG QxgmVbiosGetTvContraction(QxgmAdapter *adapter, ULONG query, ULONG skip)
{
    // Returning 0 here leaves the set as it was, so success does not prove that the factors were
    // refreshed.
    if (skip || TvoWide720(TvoRecord(adapter)))
        return 0;
    QxgmContractionSet &set = adapter->Display.Tv[0].normal;
    QxgmInt10Registers r = {};
    const ULONG status = TvoCall(adapter, QXGM_TV_CONTRACTION, 0, query, 0, &r);
    if (status != 0)
        return status;
    // CL is the horizontal value and CH the vertical: CX 0x0503 means 3 across and 5 down.
    const ULONG h = r.Ecx & 0xFF, v = (r.Ecx >> 8) & 0xFF;
    // The maxima arrive in the same registers as the factors, so this case must leave before the
    // working factors and the status are overwritten.
    if (query == QXGM_TV_QUERY_MAXIMUM) {
        set.hMax = h;
        set.vMax = v;
        return 0;
    }
    set.hFactor = h;
    set.vFactor = v;
    set.status = (r.Edx >> 8) & 1;
    if (query == QXGM_TV_QUERY_DEFAULT) {
        set.hDefault = h;
        set.vDefault = v;
    }
    return 0;
}

ULONG QxgmVbiosGetTvContractionStatus(QxgmAdapter *adapter, ULONG query)
{
    // Refreshes just the on/off bit and leaves the factors in the set alone, for callers that must
    // not lose factors they have not sent yet.
    QxgmInt10Registers r = {};
    const ULONG status = TvoCall(adapter, QXGM_TV_CONTRACTION, 0, query, 0, &r);
    if (status == 0)
        adapter->Display.Tv[0].normal.status = (r.Edx >> 8) & 1;
    return status;
}

ULONG QxgmVbiosSetTvContraction(QxgmAdapter *adapter)
{
    const QxgmDeviceRecord *record = TvoRecord(adapter);
    // The normal set is not sent when the chip has its own TV contraction and shrinking is on, nor
    // in a 720-wide mode. Both count as success, so callers need no test of their own.
    if (((adapter->Hw.FeatureFlags & QXGM_FF_TV_CONTRACTION) && record && record->shrinkOn) ||
        TvoWide720(record))
        return 0;
    const QxgmContractionSet &set = adapter->Display.Tv[0].normal;
    // The factors are packed as the query returns them: 5 down and 3 across become 0x0503. The
    // masks keep a large horizontal factor out of the vertical byte.
    return TvoCall(adapter, QXGM_TV_CONTRACTION, (set.vFactor & 0xFF) << 8 | (set.hFactor & 0xFF),
                   (set.status & 1) << 8, 0, nullptr);
}

// ---- Format ----

ULONG QxgmSetTvFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    // The record is saved whatever the BIOS answers, and the BIOS status alone goes back to the
    // caller.
    const ULONG status = QxgmVbiosSetTvFormat(adapter, record);
    QxgmSaveTvFormatSettings(adapter, record);
    return status;
}

ULONG QxgmSaveTvFormatSettings(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    // TV and HDTV have separate value names, so saving one leaves the other's choice alone. The
    // signal is written after the format has been stored; devices of other kinds store nothing and
    // return 0.
    if (record->deviceBit == QXGM_DEVICE_TV) {
        const ULONG status = TvoWrite(adapter, u"TvTechnology", record->format);
        return status == 0 ? TvoWrite(adapter, u"TvSignal", record->tvSignal) : status;
    }
    if (record->deviceBit == QXGM_DEVICE_HDTV) {
        const ULONG status = TvoWrite(adapter, u"HDTVTechnology", record->format);
        return status == 0 ? TvoWrite(adapter, u"HDTVSignal", record->tvSignal) : status;
    }
    return 0;
}

namespace
{
// HDTV formats in the order of the control channel's numbers: entry i is number i + 1. Both
// conversions below index this table, so reordering it changes the meaning of codes callers
// already use.
constexpr ULONG kTvoHdtvCodes[] = {0, 16, 32, 48, 64, 128, 144, 160, 176, 192};
struct TvoStandardCode {
    ULONG utility, standard;
};
// Pairs of control channel code and record standard; the search runs one way or the other
// depending on the conversion.
constexpr TvoStandardCode kTvoStandards[] = {{1, 4}, {2, 8}, {3, 0}, {4, 9}, {13, 10}, {15, 15}};
} // namespace

ULONG QxgmUtilityToTvFormat(QxgmAdapter *adapter, ULONG code)
{
    // A non-zero low byte names a TV standard; a zero one means the HDTV format number is in the
    // second byte. 0x0004 sets the TV to standard 9, and 0x0300 sets the HDTV to its third format,
    // 32. The record is all that changes here: the caller still has to send and save the format.
    const ULONG low = code & 0xFF;
    if (low == 0) {
        const ULONG index = (code >> 8) & 0xFF;
        QxgmDeviceRecord *hdtv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV);
        // Numbers start at 1, so 0 is refused along with those past 10, before the subtraction can
        // wrap.
        if (index < 1 || index > 10 || !hdtv)
            return QXGM_ERROR_INVALID_PARAMETER;
        hdtv->format = kTvoHdtvCodes[index - 1];
        return 0;
    }
    QxgmDeviceRecord *tv = TvoRecord(adapter);
    for (const TvoStandardCode &row : kTvoStandards) {
        // Without a TV record no row matches, and the loop ends in the same error as an unknown
        // code.
        if (row.utility == low && tv) {
            tv->format = row.standard;
            return 0;
        }
    }
    return QXGM_ERROR_INVALID_PARAMETER;
}

ULONG QxgmTvFormatToUtility(QxgmAdapter *adapter)
{
    // Both outputs are reported in one code, the TV in the low byte and the HDTV in the second: TV
    // standard 9 with HDTV format 32 gives 0x0304. A missing record or an unlisted format adds 0.
    // Passing such a combined code to QxgmUtilityToTvFormat sets the TV alone, since its low byte
    // is not zero.
    ULONG code = 0;
    if (const QxgmDeviceRecord *tv = TvoRecord(adapter))
        for (const TvoStandardCode &row : kTvoStandards)
            if (row.standard == tv->format)
                code = row.utility;
    if (const QxgmDeviceRecord *hdtv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV))
        for (ULONG i = 0; i < 10; i++)
            if (kTvoHdtvCodes[i] == hdtv->format)
                code += 256 * (i + 1);
    return code;
}

namespace
{
// HDTV format bit -> the control channel's bit; the restricted ones last.
constexpr ULONG kTvoHdtvUtility[][2] = {
    {0x8000, 0x20000}, {0x4000, 0x10000}, {0x2000, 0x8000}, {0x400, 0x400000}, {0x200, 0x200000},
    {0x100, 0x100000}, {0x1000, 0x4000},  {0x800, 0x40000}, {0x80, 0x80000},   {0x40, 0x800000}};
// The number of leading table rows that stay available under the restriction. Moving a row across
// this boundary changes which formats are hidden.
constexpr ULONG kTvoUnrestrictedFormats = 6;
} // namespace

ULONG QxgmHdtvFormatsToUtility(QxgmAdapter *adapter, ULONG mask)
{
    const ULONG rows = adapter->Display.HdtvFormatRestricted
                           ? kTvoUnrestrictedFormats
                           : sizeof kTvoHdtvUtility / sizeof kTvoHdtvUtility[0];
    // The bits are translated row by row because the two layouts have no common shift. Mask 0x2040
    // gives 0x808000 without the restriction and 0x8000 with it, since the row for 0x40 is among
    // the last four.
    ULONG bits = 0;
    for (ULONG i = 0; i < rows; i++)
        if (mask & kTvoHdtvUtility[i][0])
            bits |= kTvoHdtvUtility[i][1];
    return bits;
}

VOID QxgmSupportedTvStandards(QxgmAdapter *adapter, PULONG out)
{
    // Types 1 and 2 add the bits 0x3000 to the common set, and type 2 lacks the four bits 0x3C.
    // Other types get the common set 0x1FF.
    const ULONG type = adapter->Display.TvEngineType;
    *out = type == 1 ? 0x31FF : type == 2 ? 0x31C3 : 0x1FF;
}

VOID QxgmStartTvOutput(QxgmAdapter *adapter, BOOLEAN workArea)
{
    // The area reaches up to the cursor area.
    const QxgmMemoryLayout &layout = adapter->Hw.Layout;
    QxgmDisplayState &display = adapter->Display;
    // Besides being asked for and present, the area must start below the cursor area; otherwise
    // the unsigned subtraction for its size would wrap to a huge value.
    const bool reserved = workArea && layout.TvWorkArea && layout.TvWorkArea < layout.CursorArea;
    // Both fields are cleared when nothing is reserved, so an earlier reservation does not linger.
    // A start of 0x100000 with the cursor area at 0x140000 gives 0x40000 bytes.
    display.TvWorkArea = reserved ? layout.TvWorkArea : 0;
    display.TvWorkAreaSize = reserved ? layout.CursorArea - layout.TvWorkArea : 0;
}

// ---- Picture controls ----

ULONG QxgmGetTvColor(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG code, ULONG query, PULONG out)
{
    WCHAR name[kTvNameChars];
    PCWSTR control = TvoControlName(code);
    // The control name is tested before TvoName uses it, so an unknown code ends here before the
    // registry or the BIOS is touched.
    if (!record || !out || !control || !TvoName(name, record, control))
        return QXGM_ERROR_INVALID_PARAMETER;
    ULONG *stored = TvoPicture(QxgmTvStateOf(adapter, record), code);
    ULONG value = 0;
    // For the current value the registry comes first and the BIOS is the fallback. A value found
    // is copied to the driver's state but is not sent to the BIOS.
    if (query == QXGM_TV_QUERY_CURRENT) {
        const ULONG read = TvoRead(adapter, name, &value);
        if (read == 0) {
            *out = value;
            if (stored)
                *stored = value;
            return 0;
        }
        // When neither source has a value, the registry's status is returned and *out is left
        // alone.
        if (QxgmVbiosGetTvSetting(adapter, code, QXGM_TV_QUERY_CURRENT, &value) != 0)
            return read;
        *out = value;
        if (stored)
            *stored = value;
        // Before values may be stored, the registry's status is returned although *out already
        // holds the BIOS value.
        return QxgmTvDefaultsToStore(adapter) ? TvoWrite(adapter, name, value) : read;
    }
    const ULONG status = QxgmVbiosGetTvSetting(adapter, code, query, &value);
    if (status != 0)
        return status;
    *out = value;
    // Asking for the default also makes it the current value, in the state and in the registry,
    // once storing is allowed. A maximum is just reported.
    if (query == QXGM_TV_QUERY_DEFAULT && QxgmTvDefaultsToStore(adapter)) {
        if (stored)
            *stored = value;
        TvoWrite(adapter, name, value);
    }
    return 0;
}

ULONG QxgmSetTvColor(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG code, ULONG value)
{
    WCHAR name[kTvNameChars];
    PCWSTR control = TvoControlName(code);
    if (!record || !control || !TvoName(name, record, control))
        return QXGM_ERROR_INVALID_PARAMETER;
    if (ULONG *stored = TvoPicture(QxgmTvStateOf(adapter, record), code))
        *stored = value;
    // The registry is written after the BIOS has accepted the value, so a refused one is not
    // loaded again later. The state already holds the new value at this point.
    const ULONG status = QxgmVbiosSetTvSetting(adapter, code, value);
    if (status != 0)
        return status;
    return TvoWrite(adapter, name, value);
}

ULONG QxgmLoadTvColors(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!record)
        return QXGM_ERROR_INVALID_PARAMETER;
    // Contraction and position are restored before the picture controls, and a failure of either
    // ends the routine with the picture controls untouched.
    if (record->deviceBit == QXGM_DEVICE_TV || record->deviceBit == QXGM_DEVICE_HDTV) {
        ULONG status = QxgmRestoreContractionFactor(adapter, record);
        if (status == 0)
            status = QxgmRestoreTvPosition(adapter, record);
        if (status != 0)
            return status;
    }
    static constexpr ULONG kCodes[] = {QXGM_TV_CONTRAST, QXGM_TV_SATURATION, QXGM_TV_HUE, QXGM_TV_BRIGHTNESS};
    for (ULONG code : kCodes) {
        WCHAR name[kTvNameChars];
        if (!TvoName(name, record, TvoControlName(code)))
            return QXGM_ERROR_INVALID_PARAMETER;
        ULONG value = 0;
        // Sources are tried in order: registry, the BIOS's current value, the BIOS's default. A
        // value that came from the BIOS is then stored if storing is allowed, so later loads find
        // it in the registry.
        if (TvoRead(adapter, name, &value) != 0) {
            if (QxgmVbiosGetTvSetting(adapter, code, QXGM_TV_QUERY_CURRENT, &value) != 0 &&
                QxgmVbiosGetTvSetting(adapter, code, QXGM_TV_QUERY_DEFAULT, &value) != 0)
                return QXGM_ERROR_INVALID_PARAMETER;
            if (QxgmTvDefaultsToStore(adapter))
                TvoWrite(adapter, name, value);
        }
        if (ULONG *stored = TvoPicture(QxgmTvStateOf(adapter, record), code))
            *stored = value;
        // The value is sent even if it was just read from the BIOS. The first refusal stops the
        // loop, leaving the remaining controls as they were.
        const ULONG status = QxgmVbiosSetTvSetting(adapter, code, value);
        if (status != 0)
            return status;
    }
    return 0;
}

ULONG QxgmApplyTvSettingsAfterModeSet(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    // A null record, or one of another device such as the HDTV, is replaced by the TV's own
    // record.
    QxgmDeviceRecord *tv = record && record->deviceBit == QXGM_DEVICE_TV ? record : TvoRecord(adapter);
    if (!tv)
        return 1;
    // The steps are chained: position is restored after the contraction succeeded, and the filters
    // follow when both did and the chip is family 11. The result is 1 in every case, so callers
    // learn of no failure here.
    if (QxgmRestoreContractionFactor(adapter, tv) == 0 && QxgmRestoreTvPosition(adapter, tv) == 0 &&
        adapter->Hw.ChipFamily == QXGM_FAMILY_11)
        QxgmApplyTvFilters(adapter);
    return 1;
}

// ---- Filters, flicker, sharpness, aperture ----

namespace
{
ULONG TvoFilterStatus(QxgmAdapter *adapter, PCWSTR name)
{
    // A missing value counts as off, and a non-zero one becomes exactly 1 so that it can be
    // shifted into its bit of the filter word.
    ULONG on = 0;
    return TvoRead(adapter, name, &on) == 0 && on ? 1 : 0;
}
} // namespace

ULONG QxgmSetTvLumaFilter(QxgmAdapter *adapter, ULONG on)
{
    // One BIOS word sets both filters, luma in bit 0 and chroma in bit 1, so the stored chroma
    // switch must be sent along or it would be turned off. Luma on with chroma stored on gives 3.
    // The new luma switch is not stored here; until the caller does so, the chroma call uses the
    // old one.
    const ULONG chroma = TvoFilterStatus(adapter, u"TVChromaFilterStatus");
    return TvoCall(adapter, QXGM_TV_FILTERS, (on ? 1 : 0) | chroma << 1, 0, 0, nullptr);
}

ULONG QxgmSetTvChromaFilter(QxgmAdapter *adapter, ULONG on)
{
    // The mirror of the luma call: chroma off with luma stored on sends 1.
    const ULONG luma = TvoFilterStatus(adapter, u"TVLumaFilterStatus");
    return TvoCall(adapter, QXGM_TV_FILTERS, luma | (on ? 2u : 0u), 0, 0, nullptr);
}

ULONG QxgmApplyTvFilters(QxgmAdapter *adapter)
{
    const ULONG luma = TvoFilterStatus(adapter, u"TVLumaFilterStatus");
    const ULONG chroma = TvoFilterStatus(adapter, u"TVChromaFilterStatus");
    return TvoCall(adapter, QXGM_TV_FILTERS, luma | chroma << 1, 0, 0, nullptr);
}

ULONG QxgmApplyTvFlicker(QxgmAdapter *adapter)
{
    QxgmDeviceRecord *tv = TvoRecord(adapter);
    const QxgmTvState &state = adapter->Display.Tv[0];
    // The BIOS gets the state's level and switch first; they are stored after it has accepted
    // them. Without a TV record the BIOS part still happens, but nothing is stored.
    ULONG status = QxgmVbiosSetTvFlicker(adapter);
    if (status != 0 || !tv)
        return status;
    WCHAR name[kTvNameChars];
    // The level has a name per TV mode, while the on/off switch has one name for them all.
    if (!TvoModeName(adapter, name, tv, u"FlickerFilter"))
        return QXGM_ERROR_INVALID_PARAMETER;
    status = TvoWrite(adapter, name, state.flickerLevel);
    if (status == 0)
        status = TvoWrite(adapter, u"FlickerFilterStatus", state.flickerOn);
    // With a vertical factor of 5 the position limits are read again after the filter change. This
    // runs even if a registry write failed, and its own result does not affect the status.
    if (state.normal.vFactor == 5)
        QxgmNormalizeTvPosition(adapter, 0);
    return status;
}

ULONG QxgmLoadTvFlicker(QxgmAdapter *adapter, ULONG query)
{
    QxgmDeviceRecord *tv = TvoRecord(adapter);
    QxgmTvState &state = adapter->Display.Tv[0];
    if (query != QXGM_TV_QUERY_CURRENT) {
        const ULONG status = QxgmVbiosGetTvFlicker(adapter, query);
        // The query has already put the default level and switch into the state, so applying the
        // state makes the default current and stores it.
        if (status == 0 && query == QXGM_TV_QUERY_DEFAULT && QxgmTvDefaultsToStore(adapter))
            return QxgmApplyTvFlicker(adapter);
        return status;
    }
    WCHAR name[kTvNameChars];
    if (!tv || !TvoModeName(adapter, name, tv, u"FlickerFilter"))
        return QXGM_ERROR_INVALID_PARAMETER;
    // Both values must be found before either reaches the state; with one missing, the pair is
    // discarded and the BIOS is asked. Stored values are loaded into the state and not sent to the
    // BIOS here.
    ULONG level = 0, on = 0;
    ULONG read = TvoRead(adapter, name, &level);
    if (read == 0)
        read = TvoRead(adapter, u"FlickerFilterStatus", &on);
    if (read == 0) {
        state.flickerLevel = level;
        state.flickerOn = on;
        return 0;
    }
    // With nothing stored, the flicker filter starts from the BIOS default, whereas sharpness
    // starts from the BIOS's current value.
    if (QxgmVbiosGetTvFlicker(adapter, QXGM_TV_QUERY_DEFAULT) != 0)
        return read;
    // While storing is not yet allowed, the registry's status is returned although the state now
    // holds the BIOS default.
    return QxgmTvDefaultsToStore(adapter) ? QxgmApplyTvFlicker(adapter) : read;
}

ULONG QxgmApplyTvSharpness(QxgmAdapter *adapter)
{
    QxgmDeviceRecord *tv = TvoRecord(adapter);
    const QxgmTvState &state = adapter->Display.Tv[0];
    // Works like the flicker routine: BIOS first, then the level under its per-mode name, then the
    // switch under a shared one.
    ULONG status = QxgmVbiosSetTvSharpness(adapter);
    if (status != 0 || !tv)
        return status;
    WCHAR name[kTvNameChars];
    if (!TvoModeName(adapter, name, tv, u"TvSharpness"))
        return QXGM_ERROR_INVALID_PARAMETER;
    status = TvoWrite(adapter, name, state.sharpnessLevel);
    return status == 0 ? TvoWrite(adapter, u"TvSharpnessStatus", state.sharpnessOn) : status;
}

ULONG QxgmLoadTvSharpness(QxgmAdapter *adapter, ULONG query)
{
    QxgmDeviceRecord *tv = TvoRecord(adapter);
    QxgmTvState &state = adapter->Display.Tv[0];
    if (query != QXGM_TV_QUERY_CURRENT) {
        const ULONG status = QxgmVbiosGetTvSharpness(adapter, query);
        if (status == 0 && query == QXGM_TV_QUERY_DEFAULT && QxgmTvDefaultsToStore(adapter))
            return QxgmApplyTvSharpness(adapter);
        return status;
    }
    WCHAR name[kTvNameChars];
    if (!tv || !TvoModeName(adapter, name, tv, u"TvSharpness"))
        return QXGM_ERROR_INVALID_PARAMETER;
    // Level and switch are taken as a pair, so a missing one does not leave the state half
    // replaced.
    ULONG level = 0, on = 0;
    ULONG read = TvoRead(adapter, name, &level);
    if (read == 0)
        read = TvoRead(adapter, u"TvSharpnessStatus", &on);
    if (read == 0) {
        state.sharpnessLevel = level;
        state.sharpnessOn = on;
        return 0;
    }
    // The value already active in the BIOS is adopted, so applying it later keeps the current
    // sharpness.
    if (QxgmVbiosGetTvSharpness(adapter, QXGM_TV_QUERY_CURRENT) != 0)
        return read;
    return QxgmTvDefaultsToStore(adapter) ? QxgmApplyTvSharpness(adapter) : read;
}

namespace
{
ULONG TvoApplyAperture(QxgmAdapter *adapter)
{
    const QxgmTvState &state = adapter->Display.Tv[0];
    // The BIOS step here is the flicker call with the current flicker state; the aperture bytes
    // and type go to the registry, once that call has succeeded.
    ULONG status = QxgmVbiosSetTvFlicker(adapter);
    if (status != 0)
        return status;
    status = static_cast<ULONG>(
        QxgmSetRegistryParameter(adapter, u"TvAperture", state.aperture, sizeof state.aperture));
    return status == 0 ? TvoWrite(adapter, u"TvApertureType", state.apertureType) : status;
}
} // namespace

// The stored aperture (query 1) is read back before it is re-applied.
ULONG QxgmGetTvAperture(QxgmAdapter *adapter, ULONG query)
{
    QxgmTvState &state = adapter->Display.Tv[0];
    // Bytes and type are copied when both were read, so the state does not get one from the
    // registry beside an older other. If either is missing, the state's present aperture is
    // applied and thereby stored. Other queries skip the read altogether.
    if (query == QXGM_TV_QUERY_CURRENT) {
        UCHAR bytes[4] = {};
        ULONG type = 0;
        if (QxgmGetRegistryParameter(adapter, u"TvAperture", FALSE, QxgmRegistryCopyCallback, bytes,
                                     sizeof bytes) == 0 &&
            TvoRead(adapter, u"TvApertureType", &type) == 0) {
            std::memcpy(state.aperture, bytes, sizeof bytes);
            state.apertureType = type;
        }
    }
    return TvoApplyAperture(adapter);
}

ULONG QxgmSetTvAperture(QxgmAdapter *adapter)
{
    return TvoApplyAperture(adapter);
}

VOID QxgmTvApertureLevels(QxgmAdapter *, PULONG out)
{
    if (out)
        *out = 256;
}

// ---- Contraction limits ----

ULONG QxgmGetTvContractionRange(QxgmAdapter *adapter, PULONG outX, PULONG outY, QxgmDeviceRecord *record)
{
    if (!outX || !outY || !record)
        return QXGM_ERROR_INVALID_PARAMETER;
    *outX = *outY = 1;
    // A device with flag 0x40 is usable only while it is connected; without the flag it counts as
    // usable.
    const bool usable = !(record->flags & 0x40) || (adapter->Display.Masks.ConnectStatus & record->deviceBit);
    // The index is tested before it is used, since a device may be on no IGA.
    const bool state8 = record->igaIndex < 2 &&
                        (adapter->Display.Modes.igas[record->igaIndex].outputFlags & QXGM_IGA_OUT_STATE_8);
    // These exits succeed with the range still 1 by 1, which tells the caller there is nothing to
    // choose between.
    if (!usable || (record->customModesOn && !QxgmIsChosenSizeActive(adapter, record)) || state8)
        return 0;
    QxgmTvState *tv = QxgmTvStateOf(adapter, record);
    if (!tv)
        return 0;
    // With the chip's own contraction the range comes from the shrink set and needs no BIOS call.
    // The stored maxima are reported plus one: an hMax of 4 gives 5. Without shrinking, or on
    // family 9, the range stays 1.
    if (adapter->Hw.FeatureFlags & QXGM_FF_TV_CONTRACTION) {
        if (record->shrinkOn && adapter->Hw.ChipFamily != QXGM_FAMILY_9) {
            *outX = tv->shrink.hMax + 1;
            *outY = tv->shrink.vMax + 1;
        }
        return 0;
    }
    if (record->customModesOn) {
        *outX = tv->shrink.hMax + 1;
        *outY = tv->shrink.vMax + 1;
        return 0;
    }
    if (TvoWide720(record))
        return 0;
    // The BIOS maxima are reported as they come, without adding one, and are not kept in the
    // normal set. If the call fails the range stays 1 by 1 and the status is returned.
    QxgmInt10Registers r = {};
    const ULONG status = TvoCall(adapter, QXGM_TV_CONTRACTION, 0, QXGM_TV_QUERY_MAXIMUM, 0, &r);
    if (status == 0) {
        *outX = r.Ecx & 0xFF;
        *outY = (r.Ecx >> 8) & 0xFF;
    }
    return status;
}

// ---- Position ----

namespace
{

bool TvoActive(QxgmAdapter *adapter)
{
    // Either output being in use is enough; the position is not normalised while both are off.
    return (adapter->Display.DisplayDevices & (QXGM_DEVICE_TV | QXGM_DEVICE_HDTV)) != 0;
}

ULONG TvoPositionCall(QxgmAdapter *adapter, ULONG which, bool set, QxgmBiosTvPosition *record)
{
    PVOID bios = adapter->Hw.BiosHandle;
    // The position goes through the video-BIOS library rather than an INT 10 call, so nothing can
    // be read or set without its handle.
    if (!bios)
        return QXGM_ERROR_INVALID_PARAMETER;
    ULONG result;
    if (which == 0)
        result = set ? CBiosSetTVPosition(bios, record) : CBiosGetTVPosition(bios, record);
    else
        result = set ? CBiosSetHDTVPosition(bios, record) : CBiosGetHDTVPosition(bios, record);
    // The library's failure codes are folded into one driver error; callers cannot tell them
    // apart.
    return result == CBIOS_SUCCESS ? 0 : QXGM_ERROR_INVALID_PARAMETER;
}

// Narrows [minimum, maximum] to be symmetric about the centre. A range
// whose minimum lies above its maximum (or a centre outside it) is the
// single point of its centre.
void TvoSymmetric(ULONG *minimum, ULONG centre, ULONG *maximum, ULONG *position)
{
    ULONG half = 0;
    if (*minimum <= centre && centre <= *maximum) {
        // The shorter side sets the reach in both directions. Limits 10 and 60 about 40 leave 20
        // above and 30 below, so the range becomes 20 to 60.
        const ULONG up = *maximum - centre, down = centre - *minimum;
        half = up < down ? up : down;
    }
    *minimum = centre - half;
    *maximum = centre + half;
    // A position the narrowing has cut off goes back to the centre: in that example 15 becomes 40.
    if (*position < *minimum || *position > *maximum)
        *position = centre;
}

bool TvoFamily9Or11(const QxgmAdapter *adapter)
{
    return adapter->Hw.ChipFamily == QXGM_FAMILY_9 || adapter->Hw.ChipFamily == QXGM_FAMILY_11;
}

} // namespace

ULONG QxgmNormalizeTvPosition(QxgmAdapter *adapter, ULONG which)
{
    // With no TV output active, or an index past the two states, the stored position is kept and
    // success returned.
    if (!TvoActive(adapter) || which > 1)
        return 0;
    QxgmBiosTvPosition record = {};
    // The record carries its own size, which has to be filled in before the library is called.
    record.Size = sizeof record;
    const ULONG status = TvoPositionCall(adapter, which, false, &record);
    if (status != 0)
        return status;
    QxgmTvState &tv = adapter->Display.Tv[which];
    tv.minX = record.MinX;
    tv.centreX = record.CentreX;
    tv.maxX = record.MaxX;
    tv.minY = record.MinY;
    tv.centreY = record.CentreY;
    tv.maxY = record.MaxY;
    // The library gives the position as an offset from its minimum, the state keeps it absolute:
    // minimum 10 and offset 25 give 35. This must be worked out from the library's minimum before
    // TvoSymmetric moves the stored one.
    tv.posX = record.MinX + record.OffsetX;
    tv.posY = record.MinY + record.OffsetY;
    TvoSymmetric(&tv.minX, tv.centreX, &tv.maxX, &tv.posX);
    TvoSymmetric(&tv.minY, tv.centreY, &tv.maxY, &tv.posY);
    return 0;
}

ULONG QxgmSetTvPosition(QxgmAdapter *adapter)
{
    const QxgmTvState &tv = adapter->Display.Tv[0];
    // The offset is taken from the state's own minimum, which goes along in the same record:
    // position 35 above a minimum of 20 is sent as 15. The initialisers follow the record's field
    // order.
    QxgmBiosTvPosition record = {sizeof record, tv.minX, tv.centreX,        tv.maxX,          tv.minY,
                                 tv.centreY,    tv.maxY, tv.posX - tv.minX, tv.posY - tv.minY};
    return TvoPositionCall(adapter, 0, true, &record);
}

ULONG QxgmGetTvPosition(QxgmAdapter *adapter)
{
    QxgmTvState &tv = adapter->Display.Tv[0];
    QxgmBiosTvPosition record = {};
    record.Size = sizeof record;
    // Just the position is refreshed and the narrowed limits stay. If the call fails, the last
    // known position is returned.
    if (TvoPositionCall(adapter, 0, false, &record) == 0) {
        tv.posX = record.MinX + record.OffsetX;
        tv.posY = record.MinY + record.OffsetY;
    }
    // The horizontal part starts at bit 8 above the vertical one: 35 and 12 give 0x230C.
    return tv.posY | tv.posX << 8;
}

ULONG QxgmSetHdtvPosition(QxgmAdapter *adapter)
{
    const QxgmDeviceRecord *hdtv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV);
    const QxgmTvState &tv = adapter->Display.Tv[1];
    // Custom modes go through the library with the full limits. Otherwise the sequencer registers
    // are written directly, which families 9 and 11 alone support here; other chips succeed with
    // nothing done.
    if (hdtv && hdtv->customModesOn) {
        QxgmBiosTvPosition record = {sizeof record, tv.minX, tv.centreX,        tv.maxX,          tv.minY,
                                     tv.centreY,    tv.maxY, tv.posX - tv.minX, tv.posY - tv.minY};
        return TvoPositionCall(adapter, 1, true, &record);
    }
    if (!TvoFamily9Or11(adapter))
        return 0;
    // The horizontal position has eleven bits: the low eight go to 0x8A and the upper three to
    // 0x89, so 0x345 is written as 0x45 and 3.
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x8A, static_cast<UCHAR>(tv.posX & 0xFF), 0);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x89, static_cast<UCHAR>((tv.posX >> 8) & 7), 0xF8);
    // Formats 64 and 192 take a fixed value in 0x89. It must be written after the position, or the
    // position's upper bits would replace it.
    if (hdtv && hdtv->format == 64)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x89, 0x11, 0);
    else if (hdtv && hdtv->format == 192)
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x89, 0x10, 0);
    return 0;
}

ULONG QxgmGetHdtvPosition(QxgmAdapter *adapter)
{
    const QxgmDeviceRecord *hdtv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV);
    QxgmTvState &tv = adapter->Display.Tv[1];
    if (hdtv && hdtv->customModesOn) {
        QxgmBiosTvPosition record = {};
        record.Size = sizeof record;
        if (TvoPositionCall(adapter, 1, false, &record) == 0) {
            tv.posX = record.MinX + record.OffsetX;
            tv.posY = record.MinY + record.OffsetY;
        }
    } else if (TvoFamily9Or11(adapter)) {
        const ULONG high = QxgmBiosReadReg(adapter, QXGM_GROUP_SEQUENCER, 0x89);
        const ULONG low = QxgmBiosReadReg(adapter, QXGM_GROUP_SEQUENCER, 0x8A);
        // Puts the eleven bits back together and drops the rest of 0x89.
        tv.posX = (high << 8 | low) & 0x7FF;
        tv.posY = QxgmBiosReadReg(adapter, QXGM_GROUP_SEQUENCER, 0xA0) & 0x3F;
    }
    // On a chip without either way to read the position, this returns what the state last held.
    return tv.posX << 8 | tv.posY;
}

// ---- Output sizes ----

ULONG QxgmTvModeSize(QxgmAdapter *adapter)
{
    if (!(adapter->Display.Masks.SupportedDevices & QXGM_DEVICE_TV))
        return 0;
    const QxgmDeviceRecord *tv = TvoRecord(adapter);
    const ULONG s = TvoIgaSize(adapter, tv);
    // The source is rounded down to one of three sizes, compared width first: 1280 by 720 gives
    // 1024 by 768, and 848 by 480 gives 800 by 600.
    if (s >= kSize1024)
        return kSize1024;
    if (s >= kSize800)
        return kSize800;
    // A smaller source is raised to 640 by 480 if the TV has flag 0x40, even when no mode is set
    // and the size is 0. Without the flag it is returned unchanged.
    if (s >= kSize640 || (tv && (tv->flags & 0x40)))
        return kSize640;
    return s;
}

ULONG QxgmTvOutputSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    // The size comes from the TV's own IGA even when another record is passed; that record
    // supplies just the shrink switch and the format.
    ULONG size = QxgmTvModeSize(adapter);
    const QxgmDeviceRecord *tv = record ? record : TvoRecord(adapter);
    if (!tv || !tv->shrinkOn)
        return size;
    const bool pal = TvoPal(tv->format);
    constexpr ULONG kAbove640 = 640u << 16 | 479;
    if (adapter->Hw.ChipFamily == QXGM_FAMILY_11) {
        // Family 11 replaces the size instead of capping it: from 640 by 480 up, revisions to 16
        // and PAL get 800 by 600, the others 640 by 480. So a PAL source of 640 by 480 is raised,
        // while family 9 below only lowers a larger PAL size.
        if (size > kAbove640)
            size = (adapter->Hw.Identity.RevisionId <= 16 || pal) ? kSize800 : kSize640;
    } else if (adapter->Hw.ChipFamily == QXGM_FAMILY_9 && pal && size > kSize800) {
        size = kSize800;
    }
    return size;
}

ULONG QxgmClampTvSourceSize(QxgmAdapter *adapter)
{
    const ULONG s = TvoIgaSize(adapter, TvoRecord(adapter));
    if (s <= (640u << 16 | 479))
        return s;
    const ULONG limit = QxgmTvModeSize(adapter);
    // Each axis is limited by itself, because the packed comparison looks at the width first. A
    // 1280 by 720 source under the 1024 by 768 limit becomes 1024 by 720.
    const ULONG width = (s >> 16) < (limit >> 16) ? (s >> 16) : (limit >> 16);
    const ULONG height = (s & 0xFFFF) < (limit & 0xFFFF) ? (s & 0xFFFF) : (limit & 0xFFFF);
    return width << 16 | height;
}

// ---- Hardware-block reset ----

ULONG QxgmResetHardwareBlock(QxgmAdapter *adapter)
{
    QXBIOS_SERVICE reset = nullptr;
    PVOID bios = adapter->Hw.BiosHandle;
    // The service is looked up by name at each call, so a library without it makes the reset fail
    // quietly with 0 instead of calling through a null pointer.
    if (!bios || CBiosGetProcAddress("CBiosResetHWBlock", &reset) != CBIOS_SUCCESS || !reset)
        return 0;
    // The first word is the record's size in bytes.
    ULONG record[2] = {8, 0};
    // Here 1 means success and 0 failure, the reverse of the status codes used elsewhere among the
    // outputs.
    return reset(bios, record) == CBIOS_SUCCESS ? 1 : 0;
}

VOID QxgmInstallResetHardwareBlock(QxgmAdapter *adapter)
{
    // Installed without checking the library, since the routine does that itself when called.
    adapter->Display.ResetHardwareBlock = QxgmResetHardwareBlock;
}

// ---- TV encoder identification and resynchronisation ----

namespace
{

UCHAR TvoGroup1(QxgmAdapter *adapter, UCHAR index)
{
    return QxgmBiosReadReg(adapter, QXGM_GROUP_SEQUENCER, index);
}

void TvoSetGroup1(QxgmAdapter *adapter, UCHAR index, UCHAR value)
{
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, index, value, 0);
}

} // namespace

BOOLEAN QxgmTvEncoderWrite(QxgmAdapter *adapter, ULONG reg, ULONG value)
{
    // The encoder's registers are the byte-wide group 1 registers: a wider
    // index or value names none, and a board without a TV output or the
    // video-BIOS library has no encoder to write.
    if (!adapter || reg > 0xFF || value > 0xFF || !adapter->Hw.BiosHandle ||
        !(adapter->Display.Masks.SupportedDevices & (QXGM_DEVICE_TV | QXGM_DEVICE_HDTV)))
        return FALSE;
    // The checks above make both casts lossless. TRUE means the write was issued; the register is
    // not read back.
    TvoSetGroup1(adapter, static_cast<UCHAR>(reg), static_cast<UCHAR>(value));
    return TRUE;
}

UCHAR QxgmReadCrtc(QxgmAdapter *adapter, UCHAR index)
{
    return QxgmHwCrtcRead(&adapter->Hw, index);
}

VOID QxgmWriteCrtc(QxgmAdapter *adapter, UCHAR index, UCHAR value)
{
    QxgmHwCrtcWrite(&adapter->Hw, index, value);
}

VOID QxgmClearCrtcC2Bit3(QxgmAdapter *adapter)
{
    // Read, change one bit, write back: the register's other bits must survive. The flag below is
    // cleared with it so that it matches the hardware.
    QxgmWriteCrtc(adapter, 0xC2, static_cast<UCHAR>(QxgmReadCrtc(adapter, 0xC2) & ~0x08));
    adapter->Hw.CrtcC2Bit3Set = 0;
}

ULONG QxgmIdentifyTvEncoder(QxgmAdapter *adapter)
{
    QxgmDisplayState &d = adapter->Display;
    // The probe changes a live register, so it runs once and later calls get the remembered
    // identity.
    if (d.TvEncoderKnown)
        return d.TvEncoderId;
    // Bit 2 of register 0x2A is set for the duration of the probe and the old value is put back
    // afterwards. A return added in between would leave the bit set.
    const UCHAR saved = TvoGroup1(adapter, 0x2A);
    TvoSetGroup1(adapter, 0x2A, static_cast<UCHAR>(saved | 0x04));
    // The upper half of CRTC register 0x83 decides which registers hold the identity. In both
    // cases the id has its high byte in the higher-numbered register: 0x34 in 0x81 and 0x12 in
    // 0x80 give 0x3412.
    if ((QxgmReadCrtc(adapter, 0x83) & 0xF0) == 0xE0) {
        d.TvEncoderId = static_cast<ULONG>(QxgmReadCrtc(adapter, 0x81)) << 8 | QxgmReadCrtc(adapter, 0x80);
        d.TvEncoderFamily = QxgmReadCrtc(adapter, 0x80);
        d.TvEncoderRevision = QxgmReadCrtc(adapter, 0x82);
    } else {
        d.TvEncoderId = static_cast<ULONG>(QxgmReadCrtc(adapter, 0x2E)) << 8 | QxgmReadCrtc(adapter, 0x2D);
        // The mask drops bits 8 to 11 of the id, so 0x3A8E becomes family 0x308E.
        // QxgmTvEncoderVariant compares just the low byte, which the mask leaves whole.
        d.TvEncoderFamily = d.TvEncoderId & 0xF0FF;
        d.TvEncoderRevision = TvoGroup1(adapter, 0x2F);
    }
    TvoSetGroup1(adapter, 0x2A, saved);
    d.TvEncoderKnown = 1;
    return d.TvEncoderId;
}

ULONG QxgmTvEncoderVariant(QxgmAdapter *adapter)
{
    // Called to make sure the family is filled in; the returned id is not needed.
    QxgmIdentifyTvEncoder(adapter);
    const ULONG family = adapter->Display.TvEncoderFamily & 0xFF;
    const bool bit5 = (QxgmReadCrtc(adapter, 0x3D) & 0x20) != 0;
    if (family == 0x8E || family == 0x90) {
        // For these two families, bit 3 of CRTC register 0x6B moves the decision to the upper half
        // of register 0xC0, with 8 for values not in the list.
        if (QxgmReadCrtc(adapter, 0x6B) & 0x08) {
            switch (QxgmReadCrtc(adapter, 0xC0) & 0xF0) {
            case 0x00:
                return 7;
            case 0x10:
                return 6;
            case 0x20:
                return 9;
            case 0x40:
                return 10;
            case 0xB0:
                return 11;
            }
            return 8;
        }
        const UCHAR mode = TvoGroup1(adapter, 0x91);
        const bool second = (TvoGroup1(adapter, 0x92) & 0x0E) != 0;
        // Register 0x91 decides first; the bits from 0x92 count only if it holds none of the
        // listed values. With bit 5 set, 0x80 gives 1 and 0x20 gives 2, while 0xD0 gives 5 or 1
        // depending on 0x92. With bit 5 clear, 0xD0 gives 0 directly.
        if (bit5)
            return mode == 0x80 ? 1 : mode == 0x20 ? 2 : second ? 5 : 1;
        return mode == 0x20 ? 3 : (mode == 0x80 || mode == 0xD0) ? 0 : second ? 4 : 0;
    }
    // The remaining families have just the variants 0, 1 and 2.
    if (!bit5)
        return 0;
    return TvoGroup1(adapter, 0x91) == 0x80 ? 1 : 2;
}

// Resynchronises the encoder. Variant 0 on a TV whose IGA shows no mode yet
// also takes the encoder's start values.
VOID QxgmResyncTvEncoder(QxgmAdapter *adapter)
{
    // Chip class 0x3122, or bit 2 of CRTC register 0x6B being clear, means nothing is written at
    // all.
    if (adapter->Hw.ChipClass == 0x3122 || !(QxgmReadCrtc(adapter, 0x6B) & 0x04))
        return;
    // The original value is kept because both writes of 0x9D below are built from it.
    const UCHAR b = TvoGroup1(adapter, 0x9D);
    const ULONG variant = QxgmTvEncoderVariant(adapter);
    if (variant <= 2)
        TvoSetGroup1(adapter, 0x9D, static_cast<UCHAR>(b & 0xFC));
    const QxgmDeviceRecord *tv = TvoRecord(adapter);
    // A size of 0 means the TV's IGA has no mode. Testing for it keeps the start values from
    // overwriting the encoder settings of a running mode.
    if (variant == 0 && tv && TvoIgaSize(adapter, tv) == 0) {
        TvoSetGroup1(adapter, 0x9D, static_cast<UCHAR>((b & 0xFC) | 1));
        if (QxgmReadCrtc(adapter, 0x6B) & 0x80)
            TvoSetGroup1(adapter, 0x7E, static_cast<UCHAR>((TvoGroup1(adapter, 0x7E) & 0xF6) | 0x36));
        TvoSetGroup1(adapter, 0x90, 0xD8);
    }
    const UCHAR crtc = QxgmReadCrtc(adapter, 0x3D);
    // Bit 0 is taken low and then high, and ends set whatever it was before: 0x20 is written as
    // 0x20 and then 0x21. This comes last so that the encoder settings above are in place when the
    // bit changes.
    QxgmWriteCrtc(adapter, 0x3D, static_cast<UCHAR>(crtc & ~1));
    QxgmWriteCrtc(adapter, 0x3D, static_cast<UCHAR>(crtc | 1));
}

// ---- EDID descriptors ----

namespace
{

// A timing and its place in the EDID: the byte's offset in the block and the bit within it.
struct TvoEstablished {
    ULONG width, height, refresh, byte, bit;
};
// These are the three established timing bytes of an EDID, 35 to 37. For example, 1024 by 768 at
// 60 Hz is bit 3 of byte 36.
constexpr TvoEstablished kTvoEstablished[] = {
    {720, 400, 70, 35, 7},  {720, 400, 88, 35, 6},  {640, 480, 60, 35, 5},  {640, 480, 67, 35, 4},
    {640, 480, 72, 35, 3},  {640, 480, 75, 35, 2},  {800, 600, 56, 35, 1},  {800, 600, 60, 35, 0},
    {800, 600, 72, 36, 7},  {800, 600, 75, 36, 6},  {832, 624, 75, 36, 5},  {1024, 768, 87, 36, 4},
    {1024, 768, 60, 36, 3}, {1024, 768, 70, 36, 2}, {1024, 768, 75, 36, 1}, {1280, 1024, 75, 36, 0},
    {1152, 870, 75, 37, 7},
};

constexpr ULONG kTvoEdidBytes = 128;

bool TvoFreeDescriptor(const UCHAR *d)
{
    // A display descriptor has its tag in byte 3, so a monitor name, tagged 0xFC, counts as used;
    // a detailed timing shows by its clock or the low bytes of its width and blanking.
    return d[0] == 0 && d[2] == 0 && d[3] == 0;
}

} // namespace

ULONG QxgmEdidSetEstablishedTiming(PUCHAR edid, ULONG size, ULONG refresh)
{
    if (!edid)
        return 0;
    for (const TvoEstablished &row : kTvoEstablished) {
        if ((row.width << 16 | row.height) == size && row.refresh == refresh) {
            // The bit is ORed in, so timings set before are kept and repeating one changes
            // nothing. None of the EDID routines here updates the checksum in byte 127, so it has
            // to be computed after them.
            edid[row.byte] |= static_cast<UCHAR>(1u << row.bit);
            return 1;
        }
    }
    return 0;
}

ULONG QxgmEdidAddStandardTiming(PUCHAR edid, ULONG size, ULONG refresh)
{
    const ULONG width = size >> 16, height = size & 0xFFFF;
    // These limits come from the two-byte format: the width is stored as width / 8 - 31 in one
    // byte, and the refresh rate as its excess over 60 in six bits, hence 60 to 123.
    if (!edid || width % 8 || width < 257 || width > 2287 || refresh < 60 || refresh > 123 || height == 0)
        return 0;
    // The height is not stored; a reader derives it from the width and a two-bit aspect code.
    // Sizes that match none of the four ratios exactly are refused, and cross-multiplying avoids
    // rounding in the test.
    ULONG aspect;
    if (width * 10 == height * 16)
        aspect = 0x00;
    else if (width * 3 == height * 4)
        aspect = 0x40;
    else if (width * 4 == height * 5)
        aspect = 0x80;
    else if (width * 9 == height * 16)
        aspect = 0xC0;
    else
        return 0;
    for (ULONG i = 0; i < 8; i++) {
        UCHAR *slot = edid + 38 + 2 * i;
        // 01 01 marks an unused slot in an EDID. The slots are not searched for the same timing,
        // so adding one twice takes two of them.
        if (slot[0] == 0x01 && slot[1] == 0x01) {
            // 1280 by 1024 at 60 Hz becomes 0x81 0x80: 160 - 31, then the 5:4 code with an excess
            // of 0. 1440 by 900 at 75 Hz becomes 0x95 0x0F.
            slot[0] = static_cast<UCHAR>(width / 8 - 31);
            slot[1] = static_cast<UCHAR>(aspect | (refresh - 60));
            return 1;
        }
    }
    return 0;
}

ULONG QxgmEdidAddDetailedTiming(PUCHAR edid, ULONG size, ULONG refresh)
{
    if (!edid)
        return 0;
    const ULONG width = size >> 16, height = size & 0xFFFF;
    for (ULONG i = 0; i < 4; i++) {
        // The four 18-byte descriptors start at offsets 54, 72, 90 and 108, and the first free one
        // is taken.
        UCHAR *d = edid + 54 + 18 * i;
        if (!TvoFreeDescriptor(d))
            continue;
        // Quarter blanking; where its clock passes the descriptor's 16 bits
        // (10 kHz units), a reduced blanking of 160 pixels and a twentieth
        // of the lines. A size the 12-bit fields cannot hold, or a clock
        // that still does not fit, gets no timing rather than a wrapped one.
        ULONG hBlank = width / 4, vBlank = height / 4;
        // The blankings are captured by reference, so a second call uses the reduced ones. The
        // product is formed in 64 bits, and the added 1 puts the clock just above the exact value:
        // 1024 by 768 at 60 Hz gives 7373, or 73.73 MHz.
        auto clockOf = [&] {
            return static_cast<ULONGLONG>(height + vBlank) * (width + hBlank) * refresh / 10000 + 1;
        };
        ULONGLONG clock = clockOf();
        // 3840 by 2160 at 60 Hz needs 77761 units with quarter blanking, which is too much; with
        // 160 pixels and 108 lines it needs 54433 and fits.
        if (clock > 0xFFFF) {
            hBlank = 160;
            // At least nine lines are kept so that the sync's three lines of offset and six of
            // width fit.
            vBlank = height / 20 > 9 ? height / 20 : 9;
            clock = clockOf();
        }
        // This test comes before the first write, so a refused timing leaves the descriptor free
        // for later use.
        if (clock > 0xFFFF || width > 0xFFF || height > 0xFFF || hBlank > 0xFFF || vBlank > 0xFFF)
            return 0;
        // The clock is stored low byte first: 7373 is 0x1CCD and is written as CD 1C.
        d[0] = static_cast<UCHAR>(clock & 0xFF);
        d[1] = static_cast<UCHAR>((clock >> 8) & 0xFF);
        d[2] = static_cast<UCHAR>(width & 0xFF);
        d[3] = static_cast<UCHAR>(hBlank & 0xFF);
        // The low eight bits of width and blanking have bytes of their own, and their upper four
        // share this one: 1920 and 480 are 0x780 and 0x1E0, giving 0x71. Byte 7 does the same for
        // the lines.
        d[4] = static_cast<UCHAR>(((width >> 8) & 0xF) << 4 | ((hBlank >> 8) & 0xF));
        d[5] = static_cast<UCHAR>(height & 0xFF);
        d[6] = static_cast<UCHAR>(vBlank & 0xFF);
        d[7] = static_cast<UCHAR>(((height >> 8) & 0xF) << 4 | ((vBlank >> 8) & 0xF));
        // Sync a quarter of the way into each blanking, a quarter of the
        // line wide; three lines into the vertical blanking, six lines long
        // (less on a frame too short for them).
        const ULONG hSyncOffset = hBlank / 4, hSyncWidth = hBlank / 4;
        // Under nine blanking lines, offset and width are a third each, so the sync still ends
        // inside the blanking: 7 lines give 2 and 2.
        const ULONG vSyncOffset = vBlank >= 9 ? 3 : vBlank / 3, vSyncWidth = vBlank >= 9 ? 6 : vBlank / 3;
        d[8] = static_cast<UCHAR>(hSyncOffset & 0xFF);
        d[9] = static_cast<UCHAR>(hSyncWidth & 0xFF);
        d[10] = static_cast<UCHAR>((vSyncOffset & 0xF) << 4 | (vSyncWidth & 0xF));
        // The top two bits of the four sync values share this byte, since the horizontal ones have
        // ten bits and the vertical ones six.
        d[11] = static_cast<UCHAR>(((hSyncOffset >> 8) & 3) << 6 | ((hSyncWidth >> 8) & 3) << 4 |
                                   ((vSyncOffset >> 4) & 3) << 2 | ((vSyncWidth >> 4) & 3));
        // The image size in millimetres: 500 or 400 by 300.
        const bool wide =
            size == (1280u << 16 | 720) || size == (1280u << 16 | 768) || size == (1920u << 16 | 1080);
        const ULONG widthMm = wide ? 500 : 400, heightMm = 300;
        d[12] = static_cast<UCHAR>(widthMm & 0xFF);
        d[13] = static_cast<UCHAR>(heightMm & 0xFF);
        // The upper bits of both lengths share a byte: 500 is 0x1F4 and 300 is 0x12C, so the three
        // bytes are F4, 2C and 11.
        d[14] = static_cast<UCHAR>((widthMm >> 8) << 4 | (heightMm >> 8));
        return i;
    }
    return 0;
}

ULONG QxgmEdidAddMonitorName(PUCHAR edid, const char *name)
{
    if (!edid || !name)
        return 0;
    for (ULONG i = 0; i < 4; i++) {
        // The first free descriptor is used, so a detailed timing meant for the first place has to
        // be added before the name.
        UCHAR *d = edid + 54 + 18 * i;
        if (!TvoFreeDescriptor(d))
            continue;
        // A zero clock is what tells a reader that this is a display descriptor and not a timing;
        // 0xFC tags it as the monitor name.
        d[0] = d[1] = d[2] = 0;
        d[3] = 0xFC;
        d[4] = 0;
        // A name shorter than the field ends with a line feed, the rest
        // padded with blanks.
        ULONG n = 0;
        // The field holds 13 characters. Longer names are cut, and one of exactly 13 fills it with
        // no line feed. "TV" is followed by the line feed and ten blanks.
        for (; n < 13 && name[n]; n++)
            d[5 + n] = static_cast<UCHAR>(name[n]);
        if (n < 13)
            d[5 + n++] = 0x0A;
        for (; n < 13; n++)
            d[5 + n] = 0x20;
        return 1;
    }
    // The descriptors end at byte 126, which leaves the last two bytes of the block, the extension
    // count and the checksum, out of reach of these loops.
    static_assert(54 + 18 * 4 <= kTvoEdidBytes, "descriptors inside the base block");
    return 0;
}
