// Digital output formats and signals: the per-device format, signal,
// audio and auto-mode values in the registry, the format word, the
// enumeration of formats for the utilities and the private requests that
// read and change them. Request records are caller data: every field is
// read from inside the buffer lengths, and the enumeration writes no more
// entries than the caller's count and buffer hold.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/outputs/digital_output.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "services/services.h"
#include "wire/control_records.h"

namespace
{

// 4 bytes of id, six 16-bit words and 4 bytes for the plain flag; PutEntry writes exactly this
// much.
constexpr ULONG kFormatEntryBytes = 20;
constexpr ULONG kNameBufferBytes = 80;
// 40 characters, the terminating zero included.
constexpr ULONG kNameChars = kNameBufferBytes / sizeof(WCHAR);
// In word 2 of a describe request this asks for the last mode of the list instead of the current
// format.
constexpr ULONG kLastMode = 0xFFFFFFFC; // -4
constexpr ULONG kSignalChangeFlag = 0x200000;
// Bits 1-3 of monitorCaps are the supported signals. Bit 0 is separate: FormatDevice requires it.
constexpr ULONG kSupportedSignalsShift = 1;

// The device's name followed by a suffix; false when the device has no
// name or the buffer is too small.
bool ValueName(const QxgmDeviceRecord *record, const char16_t *suffix, WCHAR *out, ULONG chars)
{
    PCWSTR name = record ? QxgmDeviceNameOfIndex(record->nameIndex) : nullptr;
    if (!name)
        return false;
    ULONG n = 0;
    for (const char16_t *p = name; *p; p++) {
        // Leaves room for the terminator: with 40 characters at most 39 are copied, and a longer
        // name fails instead of being cut, so it cannot hit another value.
        if (n + 1 >= chars)
            return false;
        out[n++] = *p;
    }
    for (const char16_t *p = suffix; *p; p++) {
        if (n + 1 >= chars)
            return false;
        out[n++] = *p;
    }
    out[n] = 0;
    return true;
}

// The value is changed only on success, so a caller can pass a record field directly and keep its
// old content when nothing is stored.
bool ReadValue(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const char16_t *suffix, PULONG value)
{
    WCHAR name[kNameChars];
    if (!ValueName(record, suffix, name, kNameChars))
        return false;
    ULONG read = 0;
    if (QxgmGetRegistryParameter(adapter, name, FALSE, QxgmRegistryCopyCallback, &read, sizeof read) != 0)
        return false;
    *value = read;
    return true;
}

VOID WriteValue(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const char16_t *suffix, ULONG value)
{
    WCHAR name[kNameChars];
    // A device without a name has nowhere to store its value, and the write is skipped silently.
    if (ValueName(record, suffix, name, kNameChars))
        QxgmSetRegistryParameter(adapter, name, &value, sizeof value);
}

const QxgmModeList *ModesOf(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    const QxgmDeviceModes *modes = record ? QxgmGetDeviceModes(adapter, record->deviceBit) : nullptr;
    return modes ? &modes->modes : nullptr;
}

// Null covers a missing record, a missing or empty list and an index past the end, so callers need
// this one test only.
const QxgmModeRecord *ModeAt(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG index)
{
    const QxgmModeList *list = ModesOf(adapter, record);
    return list && list->entries && index < list->count ? &list->entries[index] : nullptr;
}

ULONG PopCount(ULONG mask)
{
    ULONG count = 0;
    // Testing the bit itself ends the loop when it is shifted out of bit 31; with all mask bits
    // set, bit <= mask would stay true for ever.
    for (ULONG bit = 1; bit && bit <= mask; bit <<= 1)
        if (mask & bit)
            count++;
    return count;
}

VOID PutEntry(PUCHAR out, ULONG id, const QxgmModeRecord &mode, ULONG interlaced, ULONG wide, ULONG plain)
{
    const USHORT words[6] = {static_cast<USHORT>(mode.width),
                             static_cast<USHORT>(mode.height),
                             static_cast<USHORT>(interlaced),
                             static_cast<USHORT>(mode.refreshRate),
                             0,
                             static_cast<USHORT>(wide)};
    // Copied bytewise because the entry lies in a caller's buffer of unknown alignment. The format
    // list request reads width, height and refresh back from words 0, 1 and 3.
    std::memcpy(out, &id, 4);
    std::memcpy(out + 4, words, sizeof words);
    std::memcpy(out + 16, &plain, 4);
}

// What an IGA can program: a mode no wider and no higher than the largest
// the adapter's mode list holds.
bool IgaCanShow(QxgmAdapter *adapter, ULONG width, ULONG height, ULONG refresh)
{
    const QxgmModeList &all = adapter->Display.Modes.adapterModes;
    if (refresh == 0 || !all.entries)
        return false;
    // One entry must cover both sizes: a list of 1920x1080 and 1600x1200 does not admit 1920x1200.
    // The refresh is only required not to be zero.
    for (ULONG i = 0; i < all.count; i++)
        if (all.entries[i].width >= width && all.entries[i].height >= height)
            return true;
    return false;
}

// Does not check the length itself: HasInput must have accepted at least index + 1 words.
ULONG InputWord(const QxgmPrivateRequest *request, ULONG index)
{
    ULONG value;
    std::memcpy(&value, static_cast<const UCHAR *>(request->InputBuffer) + 4 * index, sizeof value);
    return value;
}

VOID OutputWord(QxgmPrivateRequest *request, ULONG value)
{
    std::memcpy(request->OutputBuffer, &value, sizeof value);
}

bool HasInput(const QxgmPrivateRequest *request, ULONG words)
{
    return request->InputBuffer && request->InputBufferLength >= 4 * words;
}

// The size is 64-bit so that a product of count and entry size reaches the comparison without
// wrapping.
bool HasOutput(const QxgmPrivateRequest *request, ULONGLONG bytes)
{
    return request->OutputBuffer && request->OutputBufferLength >= bytes;
}

// The device a request names, when it has a format list (and, when asked,
// is connected).
QxgmDeviceRecord *FormatDevice(QxgmAdapter *adapter, const QxgmPrivateRequest *request, bool connected)
{
    // Word 1 names the device in the utilities' own bit order and must be translated before any
    // lookup.
    const ULONG bit = QxgmUtilityBitsToDeviceBits(adapter, InputWord(request, 1));
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    if (!record || !(record->monitorCaps & 1))
        return nullptr;
    if (connected && !(adapter->Display.Masks.ConnectStatus & bit))
        return nullptr;
    return record;
}

// The position of the highest bit: device bit 0x20 gives 5. It is the number the BIOS
// device-setting calls take.
ULONG SignalSelector(const QxgmDeviceRecord *record)
{
    ULONG bit = record->deviceBit, index = 0;
    while (bit > 1) {
        bit >>= 1;
        index++;
    }
    return index;
}

ULONG DescribeFormat(QxgmAdapter *adapter, QxgmPrivateRequest *request, QxgmDeviceRecord *record)
{
    const QxgmModeList *list = ModesOf(adapter, record);
    if (!list || !list->entries || list->count == 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    PUCHAR out = static_cast<PUCHAR>(request->OutputBuffer);
    if (InputWord(request, 2) == kLastMode) {
        const ULONG id = list->count - 1;
        const QxgmModeRecord &mode = list->entries[id];
        // The last mode counts as interlaced only when it has no progressive scan. A mode with
        // both is described as progressive.
        PutEntry(out, id, mode, (mode.scanMask & 1) ? 0 : 1, (mode.biosWord1 >> 1) & 1,
                 (mode.flags & QXGM_MODE_BASE_TIMING) ? 0 : 1);
    } else {
        const ULONG format = record->format;
        const QxgmModeRecord *mode = ModeAt(adapter, record, format & 0xFF);
        if (!mode)
            return QXGM_ERROR_INVALID_PARAMETER;
        // In the format word bits 0-7 are the mode index, bit 8 progressive, bit 9 interlaced, and
        // bits 16-23 the aspect.
        PutEntry(out, format, *mode, (format >> 9) & 1, (format >> 17) & 1,
                 (mode->flags & QXGM_MODE_BASE_TIMING) ? 0 : 1);
    }
    request->StatusBlock->Information = kFormatEntryBytes;
    return QXGM_ERROR_SUCCESS;
}

ULONG SetFormat(QxgmAdapter *adapter, QxgmPrivateRequest *request, QxgmDeviceRecord *record)
{
    const ULONG wanted = InputWord(request, 2);
    const QxgmModeRecord *mode = ModeAt(adapter, record, wanted & 0xFF);
    // Only base timings can be chosen by a request; a plain mode or an index outside the list is
    // refused before anything is stored.
    if (!mode || !(mode->flags & QXGM_MODE_BASE_TIMING))
        return static_cast<ULONG>(STATUS_GRAPHICS_INVALID_VIDPN);
    // The value is kept even when the change needs a mode set: the next one
    // takes it.
    WriteValue(adapter, record, u"Format", wanted);
    // The aspect byte is left out of the comparison. Going from 0x10103 to 0x20103 changes only
    // the aspect and is applied at once; 0x10104 picks another mode and returns the status
    // although the value is already stored.
    if ((wanted ^ record->format) & ~0x00FF0000u)
        return static_cast<ULONG>(STATUS_GRAPHICS_INVALID_VIDPN);
    record->format = wanted;
    QxgmEnableAudioOutput(adapter, record);
    return QXGM_ERROR_SUCCESS;
}

// The sink capability bits of a device record (bits 1-3 of its monitor caps).
ULONG SinkBits(QxgmAdapter *adapter, ULONG bit)
{
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    return record ? (record->monitorCaps >> 1) & 7 : 0;
}

} // namespace

// Takes the first base timing of the list, preferring progressive and the first aspect. Mode 3
// with both available becomes 0x10103. Without such a mode the format already in the record is
// stored as it is.
VOID QxgmSetDefaultFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (const QxgmModeList *list = ModesOf(adapter, record)) {
        for (ULONG i = 0; list->entries && i < list->count; i++) {
            const QxgmModeRecord &mode = list->entries[i];
            if (!(mode.flags & QXGM_MODE_BASE_TIMING))
                continue;
            record->format =
                i | ((mode.scanMask & 1) ? 0x100 : 0x200) | ((mode.biosWord1 & 1) ? 0x10000 : 0x20000);
            break;
        }
    }
    WriteValue(adapter, record, u"Format", record->format);
}

VOID QxgmLoadFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG interlaced)
{
    if (!record)
        return;
    record->interlaced = interlaced;
    // When nothing is stored a default is chosen and written, so the next load finds a value.
    if (!ReadValue(adapter, record, u"Format", &record->format))
        QxgmSetDefaultFormat(adapter, record);
}

// The registry follows the record only in auto mode; otherwise the stored choice stays.
VOID QxgmSaveFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (record && record->autoMode)
        WriteValue(adapter, record, u"Format", record->format);
}

VOID QxgmLoadSignal(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!record)
        return;
    ULONG signal = 0;
    const bool found = ReadValue(adapter, record, u"Signal", &signal);
    const ULONG supported = (record->monitorCaps >> kSupportedSignalsShift) & 7;
    // A stored signal is accepted only if it is not zero and all its bits are supported. With
    // supported bits 1, a stored 2 is replaced by 1, in the registry too. A sink with no supported
    // bits also ends with 1.
    if (!found || signal == 0 || (signal & ~supported)) {
        signal = 1;
        WriteValue(adapter, record, u"Signal", signal);
    }
    record->signal = signal;
}

VOID QxgmLoadAudioEnabled(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!record)
        return;
    // A sink whose EDID declares no audio gets none; the stored choice is
    // left for the next sink on the output.
    if (const ULONG size = QxgmRecordEdidSize(record); size && QxgmEdidDeclaresNoAudio(record->edid, size)) {
        record->audioEnabled = 0;
        return;
    }
    // A missing value means audio on, and that default is written back.
    if (!ReadValue(adapter, record, u"AudioEnabled", &record->audioEnabled)) {
        record->audioEnabled = 1;
        WriteValue(adapter, record, u"AudioEnabled", 1);
    }
}

VOID QxgmLoadAutoMode(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!record)
        return;
    ULONG value = 0;
    if (!ReadValue(adapter, record, u"AutoMode", &value))
        WriteValue(adapter, record, u"AutoMode", 1);
    record->autoMode = 1;
}

// Brings format, native size, signal and audio setting of a record in line with the device's mode
// list. The stored format comes first; for a preferred output the computed timing then replaces
// its mode index and scan.
VOID QxgmSelectDigitalFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!record)
        return;
    QxgmLoadFormat(adapter, record, record->interlaced);
    const QxgmModeList *list = ModesOf(adapter, record);
    const QxgmModeRecord *mode = ModeAt(adapter, record, record->format & 0xFF);
    // A stored index may lie past the end of the present list; entry 0 then supplies the size.
    if (!mode)
        mode = ModeAt(adapter, record, 0);
    // Width in the high half, height in the low: 1920x1080 is 0x07800438.
    if (mode)
        record->nativeSize = mode->width << 16 | mode->height;
    record->formatNotBase = 0;

    if (list && list->entries && (adapter->Display.DisplayOutsPreferred & record->deviceBit)) {
        QxgmDeviceTimingRequest request = {record->deviceBit, 16, 0, 0, 0};
        if (adapter->OsVersion > 0x600 && adapter->Display.ModeSet.commitInProgress)
            request.selection = 2;
        QxgmDeviceTiming timing = {};
        QxgmComputeDeviceTiming(adapter, &request, &timing);
        // The computed timing overrides the size taken from the stored format, even when no
        // matching mode is found below.
        record->nativeSize = timing.timing;
        QxgmModeRecord wanted;
        std::memset(&wanted, 0, sizeof wanted);
        wanted.width = timing.timing >> 16;
        wanted.height = timing.timing & 0xFFFF;
        wanted.refreshRate = timing.refresh;
        wanted.scanMask = record->interlaced ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
        ULONG index = 0;
        if (QxgmFindModeIndex(list->entries, list->count, &wanted, &index) && index < list->count) {
            const QxgmModeRecord &found = list->entries[index];
            record->formatNotBase = (found.flags & QXGM_MODE_BASE_TIMING) ? 0 : 1;
            // The low 16 bits are rebuilt from the index found and the scan; the aspect byte and
            // the bits above it are carried over.
            ULONG format =
                (record->format & ~0xFFFFu) | (index & 0xFF) | (record->interlaced ? 0x200 : 0x100);
            // An aspect the new mode does not offer is replaced by the mode's own bits: stored 2
            // with a mode that has only 1 becomes 1.
            if (!(((format >> 16) & 0xFF) & found.biosWord1))
                format = (format & ~0x00FF0000u) | (found.biosWord1 & 0xFF) << 16;
            record->format = format;
        }
    }
    // Saved after the adjustments, so in auto mode the registry holds the format really chosen.
    QxgmSaveFormat(adapter, record);
    QxgmLoadSignal(adapter, record);
    QxgmLoadAudioEnabled(adapter, record);
}

// Counts one format for each usable combination and stores both totals in the record, where the
// count request reads them.
ULONG QxgmCountDigitalFormats(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!record)
        return 0;
    ULONG aspect = 0, plain = 0;
    if (const QxgmModeList *list = ModesOf(adapter, record))
        for (ULONG i = 0; list->entries && i < list->count; i++) {
            const QxgmModeRecord &mode = list->entries[i];
            // A base timing counts once per pair of aspect and scan: two aspects and two scans
            // make four. Other modes count per scan only.
            if (mode.flags & QXGM_MODE_BASE_TIMING)
                aspect += PopCount(mode.biosWord1) * PopCount(mode.scanMask);
            else
                plain += PopCount(mode.scanMask);
        }
    record->aspectFormatCount = aspect;
    record->plainFormatCount = plain;
    return aspect + plain;
}

ULONG QxgmEnumDigitalFormats(QxgmAdapter *adapter, QxgmDeviceRecord *record, PUCHAR out, ULONG maxEntries)
{
    const QxgmModeList *list = ModesOf(adapter, record);
    if (!list || !list->entries)
        return 1;
    ULONG written = 0;
    auto put = [&](ULONG id, const QxgmModeRecord &mode, ULONG scan, ULONG wide, ULONG plain) {
        // Stops at the caller's count; further formats are dropped and the buffer is not overrun.
        if (written >= maxEntries)
            return;
        PutEntry(out + written * kFormatEntryBytes, id, mode, (scan >> 1) & 1, wide, plain);
        written++;
    };
    // The id has 8 bits for the mode index, so entries past 255 cannot be named and are not
    // listed.
    for (ULONG i = 0; i < list->count && i <= 0xFF; i++) {
        const QxgmModeRecord &mode = list->entries[i];
        if (!(mode.flags & QXGM_MODE_BASE_TIMING) || (mode.flags & QXGM_MODE_BIOS_MARK))
            continue;
        // One entry per supported scan and aspect, with all three packed into the id: mode 3, scan
        // 2, aspect 1 gives 0x10203. The tests for zero end the loops when the bit is shifted out.
        for (ULONG s = 1; s && s <= mode.scanMask; s <<= 1)
            for (ULONG a = 1; a && a <= mode.biosWord1 && (mode.scanMask & s); a <<= 1)
                if (mode.biosWord1 & a)
                    put(i | s << 8 | a << 16, mode, s, (a >> 1) & 1, 0);
    }
    // A second pass, so plain modes follow all base timings. Their ids carry no aspect: mode 3,
    // scan 1 is 0x103.
    for (ULONG i = 0; i < list->count && i <= 0xFF; i++) {
        const QxgmModeRecord &mode = list->entries[i];
        if (mode.flags & QXGM_MODE_BASE_TIMING)
            continue;
        for (ULONG s = 1; s && s <= mode.scanMask; s <<= 1)
            if (mode.scanMask & s)
                put(i | s << 8, mode, s, 0, 1);
    }
    return 1;
}

ULONG QxgmFormatModeSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG id)
{
    if (!record)
        return 0;
    switch (record->deviceBit) {
    case QXGM_DEVICE_HDTV:
        // HDTV uses the format in the record and ignores the id; the HDMI outputs look the id up,
        // and other devices report their native size.
        return QxgmHdtvFormatSize(adapter, record->format);
    case QXGM_DEVICE_HDMI1:
    case QXGM_DEVICE_HDMI2:
    case QXGM_DEVICE_HDMI3:
    case QXGM_DEVICE_HDMI4:
        if (const QxgmModeRecord *mode = ModeAt(adapter, record, id & 0xFF))
            return mode->width << 16 | mode->height;
        return 0;
    default:
        return record->nativeSize;
    }
}

// Handles the private format and signal requests. Each case checks the buffers first, then the
// device, and only then writes output; the outcome goes to status and the bytes returned to the
// status block.
VOID QxgmFormatRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG source, ULONG *status)
{
    auto *nameBuffer = static_cast<PWCHAR>(QxgmAllocatePool(0, kNameBufferBytes, QXGM_POOL_TAG));
    if (!nameBuffer) {
        *status = 1;
        return;
    }
    // Stays 0 on every failure; only a case that has written output raises it.
    request->StatusBlock->Information = 0;
    ULONG result = QXGM_ERROR_SUCCESS;
    const ULONG code = request->IoControlCode;
    // These four codes name just a device, so two words suffice; the others, unknown codes
    // included, need a third.
    const ULONG inputWords =
        (code == 0x232C10 || code == 0x232C20 || code == 0x232C24 || code == 0x232C28) ? 2 : 3;
    QxgmDeviceRecord *record = nullptr;
    // Has to precede the switch, because the cases read the words without checking again.
    if (!HasInput(request, inputWords)) {
        result = QXGM_ERROR_INSUFFICIENT_BUFFER;
    } else {
        switch (code) {
        case 0x232C10:
            if (!HasOutput(request, 4)) {
                result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            } else if (!(record = FormatDevice(adapter, request, true))) {
                result = QXGM_ERROR_INVALID_PARAMETER;
            } else {
                OutputWord(request, adapter->Hw.HdmiFormatList
                                        ? record->aspectFormatCount + record->plainFormatCount
                                        : 0);
                request->StatusBlock->Information = request->OutputBufferLength;
            }
            break;
        case 0x232C14: {
            const ULONGLONG count = InputWord(request, 2);
            // The product is 64-bit: a huge count gives a size the buffer check refuses instead of
            // wrapping to a small one.
            const ULONGLONG bytes = count * kFormatEntryBytes;
            if (!HasOutput(request, bytes)) {
                result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            } else if (!(record = FormatDevice(adapter, request, true))) {
                result = QXGM_ERROR_INVALID_PARAMETER;
            } else {
                auto *out = static_cast<PUCHAR>(request->OutputBuffer);
                // Entries the enumeration does not reach read as zero, which is how the loop below
                // knows them.
                std::memset(out, 0, static_cast<size_t>(bytes));
                QxgmEnumDigitalFormats(adapter, record, out, static_cast<ULONG>(count));
                // Formats larger than the adapter can show are zeroed in place, not closed up, so
                // the caller must be ready to skip empty entries in the middle.
                for (ULONG i = 0; i < count; i++) {
                    PUCHAR entry = out + i * kFormatEntryBytes;
                    USHORT words[4];
                    std::memcpy(words, entry + 4, sizeof words);
                    ULONG id;
                    std::memcpy(&id, entry, sizeof id);
                    if (id && !IgaCanShow(adapter, words[0], words[1], words[3]))
                        std::memset(entry, 0, kFormatEntryBytes);
                }
                request->StatusBlock->Information = static_cast<ULONG>(bytes);
            }
            break;
        }
        case 0x232C18:
            if (!HasOutput(request, kFormatEntryBytes))
                result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            else if (!(record = FormatDevice(adapter, request, true)))
                result = QXGM_ERROR_INVALID_PARAMETER;
            else
                result = DescribeFormat(adapter, request, record);
            break;
        case 0x232C1C:
            // A disconnected device is accepted here, unlike in the listing requests.
            if (!(record = FormatDevice(adapter, request, false)))
                result = QXGM_ERROR_INVALID_PARAMETER;
            else
                result = SetFormat(adapter, request, record);
            break;
        case 0x232C20:
        case 0x232C24:
            if (!HasOutput(request, 4)) {
                result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            } else if (!(record = QxgmGetDeviceRecord(
                             adapter, QxgmUtilityBitsToDeviceBits(adapter, InputWord(request, 1))))) {
                result = QXGM_ERROR_INVALID_PARAMETER;
            } else {
                const ULONG mask = (record->monitorCaps >> kSupportedSignalsShift) & 7;
                // One code returns how many signals are supported, the other the bits themselves:
                // bits 5 are a count of 2.
                OutputWord(request, code == 0x232C20 ? PopCount(mask) : mask);
                request->StatusBlock->Information = 4;
            }
            break;
        case 0x232C28:
        case 0x232C2C: {
            record =
                QxgmGetDeviceRecord(adapter, QxgmUtilityBitsToDeviceBits(adapter, InputWord(request, 1)));
            if (!record) {
                result = QXGM_ERROR_INVALID_PARAMETER;
            } else if (code == 0x232C28) {
                ULONG signal = 0;
                if (!HasOutput(request, 4)) {
                    result = QXGM_ERROR_INSUFFICIENT_BUFFER;
                } else {
                    // The current signal is asked of the BIOS, not taken from the record or the
                    // registry.
                    const NTSTATUS got = QxgmVbiosGetDeviceSetting(adapter, SignalSelector(record), &signal);
                    if (NT_SUCCESS(got)) {
                        OutputWord(request, signal);
                        request->StatusBlock->Information = 4;
                    } else {
                        result = QXGM_ERROR_INVALID_PARAMETER;
                    }
                }
            } else {
                const ULONG signal = InputWord(request, 2);
                // The BIOS must accept the signal before it is stored, so a refused value never
                // reaches the registry.
                if (!NT_SUCCESS(QxgmVbiosSetDeviceSetting(adapter, SignalSelector(record), signal))) {
                    result = 1;
                } else {
                    WriteValue(adapter, record, u"Signal", signal);
                    // Set before the mode is applied again, so that this mode set already sees the
                    // change. A source out of range is treated as source 0.
                    record->modeSetFlags |= kSignalChangeFlag;
                    result = QxgmApplySourceMode(adapter, source < QXGM_SOURCE_COUNT ? source : 0) ? 0 : 1;
                }
            }
            break;
        }
        default:
            result = QXGM_ERROR_INVALID_FUNCTION;
            break;
        }
    }
    QxgmFreePool(nameBuffer);
    *status = result;
}

// Returns 0 with the count, or 87 without touching the output when the device has no record or no
// capability bits. The output pointer may be null.
ULONG QxgmSinkCapabilityCount(QxgmAdapter *adapter, ULONG bit, PULONG out)
{
    const ULONG bits = SinkBits(adapter, bit);
    if (!bits)
        return 87;
    if (out)
        *out = QxgmCountBits(bits);
    return 0;
}

// Same results as the count above, but gives the bits themselves, moved down so that the first
// capability is bit 0.
ULONG QxgmSinkCapabilityBits(QxgmAdapter *adapter, ULONG bit, PULONG out)
{
    const ULONG bits = SinkBits(adapter, bit);
    if (!bits)
        return 87;
    if (out)
        *out = bits;
    return 0;
}

// The caller must supply a full 48-byte record; its length is not checked.
NTSTATUS QxgmGetCurrentFormatAttributes(QxgmAdapter *adapter, ULONG bit, PVOID record48)
{
    auto *record = static_cast<PUCHAR>(record48);
    PVOID bios = adapter->Hw.BiosHandle;
    if (!record || !bios)
        return STATUS_INVALID_PARAMETER;
    const ULONG size = 48;
    // The BIOS call expects the record size in the first word.
    RtlCopyMemory(record, &size, sizeof size);
    const ULONG status = CBiosGetCurrentFormatAttrib(bios, bit, record);
    const QxgmDeviceRecord *device = QxgmGetDeviceRecord(adapter, bit);
    // Byte 20 is replaced after the call with the aspect byte of the driver's own format, whatever
    // the BIOS put there or returned; without a device record it is 0.
    record[20] = device ? static_cast<UCHAR>(device->format >> 16) : 0;
    return static_cast<NTSTATUS>(status);
}
