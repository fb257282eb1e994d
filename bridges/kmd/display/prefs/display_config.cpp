// The private requests of custom sizes (add, delete, count, list, chosen
// size, format default) and of the stored display configuration (the
// store switch, the stored source mode of a device combination and its
// stored topology).
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/outputs/panel_scaling.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "services/services.h"
#include "wire/control_records.h"

namespace
{

constexpr ULONG kDcStoreRequested = 0x10000000;
constexpr ULONG kDcNothingStored = 0x40000000;
constexpr ULONG kDcReplyWords = 9;
constexpr ULONG kDcConfigBytes = 260;

bool DcHasInput(const QxgmPrivateRequest *request, ULONG bytes)
{
    return request->InputBuffer && request->InputBufferLength >= bytes;
}

bool DcHasOutput(const QxgmPrivateRequest *request, ULONGLONG bytes)
{
    return request->OutputBuffer && request->OutputBufferLength >= bytes;
}

// A word of the input; 0 past its end.
ULONG DcInput(const QxgmPrivateRequest *request, ULONG byteOffset)
{
    ULONG value = 0;
    if (byteOffset + 4 > request->InputBufferLength)
        return 0;
    std::memcpy(&value, static_cast<const UCHAR *>(request->InputBuffer) + byteOffset, 4);
    return value;
}

USHORT DcInput16(const QxgmPrivateRequest *request, ULONG word)
{
    USHORT value;
    std::memcpy(&value, static_cast<const UCHAR *>(request->InputBuffer) + 2 * word, 2);
    return value;
}

void DcOutput(QxgmPrivateRequest *request, ULONG word, ULONG value)
{
    std::memcpy(static_cast<UCHAR *>(request->OutputBuffer) + 4 * word, &value, 4);
}

QxgmDeviceRecord *DcDevice(QxgmAdapter *adapter, ULONG utilityBits)
{
    return QxgmGetDeviceRecord(adapter, QxgmUtilityBitsToDeviceBits(adapter, utilityBits));
}

// The custom-size record of 0x232C40 and 0x232C44 (16-bit words: 2-3
// device, 4-5 key, 6 width, 7 height, 8 bits per pixel, 9 refresh).
bool DcCustomEntry(QxgmAdapter *adapter, const QxgmPrivateRequest *request, QxgmDeviceRecord **record,
                   QxgmCustomModeEntry *entry)
{
    if (!DcHasInput(request, 20))
        return false;
    *record = DcDevice(adapter, DcInput(request, 4));
    const ULONG bits = DcInput16(request, 8);
    if (!*record || bits == 0 || bits % 8)
        return false;
    ULONG refresh = DcInput16(request, 9);
    if (refresh == 0 && (*record)->igaIndex < 2)
        refresh = adapter->Display.Modes.igas[(*record)->igaIndex].mode[5];
    *entry = {(*record)->deviceBit, DcInput(request, 8), 0, 0,
              static_cast<ULONG>(DcInput16(request, 6)) << 16 | DcInput16(request, 7), bits / 8, refresh};
    return true;
}

} // namespace

// The format default of the IGA's device is what its source shows: the
// IGA's format-default bit follows the value; always 0.
ULONG QxgmSetFormatDefaultActive(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG on)
{
    if (!record || record->igaIndex >= 2)
        return 0;
    QxgmIgaHookState &iga = adapter->Display.Modes.igas[record->igaIndex];
    ULONG standard = 0;
    const ULONG shown = iga.mode[2] << 16 | (iga.mode[3] & 0xFFFF);
    if (QxgmFormatDefaultSize(adapter, record, record->format, &standard) && standard == shown && on)
        iga.outputFlags |= QXGM_IGA_OUT_FORMAT_SIZE;
    else
        iga.outputFlags &= ~QXGM_IGA_OUT_FORMAT_SIZE;
    return 0;
}

VOID QxgmCustomSizeRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    const ULONG code = request->IoControlCode;
    request->StatusBlock->Information = 0;
    ULONG result = QXGM_ERROR_SUCCESS;
    switch (code) {
    case 0x232C40:
    case 0x232C44: {
        QxgmDeviceRecord *record = nullptr;
        QxgmCustomModeEntry entry;
        if (!DcCustomEntry(adapter, request, &record, &entry))
            result = QXGM_ERROR_INVALID_PARAMETER;
        else if (!(code == 0x232C40 ? QxgmAddCustomMode(adapter, record, &entry, 0)
                                    : QxgmDeleteCustomMode(adapter, record, &entry)))
            result = QXGM_ERROR_INVALID_PARAMETER;
        request->StatusBlock->Information = request->OutputBufferLength;
        break;
    }
    case 0x232C48:
        if (!DcHasInput(request, 12) || !DcHasOutput(request, 4)) {
            result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        DcOutput(request, 0,
                 QxgmListCustomSizes(adapter, QxgmUtilityBitsToDeviceBits(adapter, DcInput(request, 4)),
                                     DcInput(request, 8), nullptr, 0));
        request->StatusBlock->Information = 4;
        break;
    case 0x232C4C: {
        if (!DcHasInput(request, 16)) {
            result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        const ULONG count = DcInput(request, 12);
        if (!DcHasOutput(request, static_cast<ULONGLONG>(count) * 8)) {
            result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        const ULONG written =
            QxgmListCustomSizes(adapter, QxgmUtilityBitsToDeviceBits(adapter, DcInput(request, 4)),
                                DcInput(request, 8), static_cast<PUSHORT>(request->OutputBuffer), count);
        request->StatusBlock->Information = written * 8;
        break;
    }
    case 0x232C50:
        if (!DcHasInput(request, 16)) {
            result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        QxgmSetChosenSize(adapter, QxgmUtilityBitsToDeviceBits(adapter, DcInput(request, 4)), DcInput(request, 8),
                          DcInput(request, 12));
        break;
    case 0x232C68:
        if (!DcHasInput(request, 4)) {
            result = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        for (ULONG iga = 0; iga < 2; iga++)
            if (adapter->Display.ModeSet.igas[iga].inUse)
                QxgmSetFormatDefaultActive(adapter, QxgmGetDeviceRecord(adapter, adapter->Display.IgaDevices[iga]),
                                           DcInput(request, 0));
        break;
    default:
        result = QXGM_ERROR_INVALID_FUNCTION;
        break;
    }
    *status = result;
}

ULONG QxgmGetStoredSourceMode(QxgmAdapter *adapter, ULONG all, ULONG primary, ULONG secondary, ULONG kind,
                              ULONG fallback, PULONG out)
{
    if (!(primary & all) || (secondary && !(secondary & all)) || !out)
        return 0;
    const ULONG source = (kind == 3 && primary != secondary) ? 1 : 0;
    ULONG mode[22] = {};
    if (!QxgmLoadSourceMode(adapter, source, mode, all, primary, kind == 3)) {
        if (fallback != 2)
            return 0;
        const QxgmDisplayState &display = adapter->Display;
        ULONG from = 2;
        if (kind == 3 && display.SourceDevices[1][0] == primary)
            from = 1;
        else if (display.SourceDevices[0][0] == primary)
            from = 0;
        std::memset(mode, 0, sizeof mode);
        if (from < 2)
            std::memcpy(mode, &display.ModeSet.sources[from].mode, sizeof(QxgmSourceMode));
    }
    QxgmConvertStoredSourceMode(adapter, mode, out);
    return 1;
}

ULONG QxgmDisplayConfigRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request)
{
    QxgmDisplayState &display = adapter->Display;
    request->StatusBlock->Information = 0;
    switch (request->IoControlCode) {
    case 0x2326A8: {
        if (!DcHasInput(request, 12) || !DcHasOutput(request, 16))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        const ULONG command = DcInput(request, 4), word = DcInput(request, 8);
        for (ULONG i = 0; i < 4; i++)
            DcOutput(request, i, 0);
        if (word & 1) {
            if (command == 1) {
                display.Modes.storeControl |= kDcStoreRequested;
                DcOutput(request, 0, word);
            } else {
                display.Modes.storeControl &= ~kDcStoreRequested;
                DcOutput(request, 0, word & ~1u);
            }
        }
        request->StatusBlock->Information = 16;
        return 0;
    }
    case 0x232CC0: {
        if (!DcHasInput(request, 32))
            return QXGM_ERROR_INVALID_PARAMETER;
        // The reply is a converted source mode of nine words.
        if (!DcHasOutput(request, kDcReplyWords * 4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // The short layout record carries no device set: nothing is stored
        // for it, which is an answer, not a refusal.
        const ULONG devices = QxgmUtilityBitsToDeviceBits(adapter, DcInput(request, 28));
        if (devices & ~display.Masks.ConnectStatus) {
            DcOutput(request, 0, 0);
            return QXGM_ERROR_INVALID_PARAMETER;
        }
        const ULONG options = DcInput(request, 12);
        const ULONG primary = (options & 0x40) ? QxgmUtilityBitsToDeviceBits(adapter, DcInput(request, 40))
                                               : display.Masks.PrimaryDevices;
        const ULONG secondary = QxgmUtilityBitsToDeviceBits(adapter, DcInput(request, 4));
        const ULONG fallback = (options & 0x20) ? DcInput(request, 36) : 0;
        ULONG reply[kDcReplyWords] = {};
        if (QxgmGetStoredSourceMode(adapter, devices, primary, secondary, DcInput(request, 32), fallback, reply)) {
            std::memcpy(request->OutputBuffer, reply, sizeof reply);
            request->StatusBlock->Information = 4;
        } else {
            DcOutput(request, 0, kDcNothingStored);
        }
        return 0;
    }
    case 0x232CC4: {
        if (!DcHasInput(request, 8))
            return QXGM_ERROR_INVALID_PARAMETER;
        if (!DcHasOutput(request, kDcConfigBytes))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        std::memset(request->OutputBuffer, 0, kDcConfigBytes);
        const ULONG devices = QxgmUtilityBitsToDeviceBits(adapter, DcInput(request, 4));
        ULONG primary = 0, primaryIga = 0, otherIga = 0;
        ULONG flags = 0;
        if (QxgmLoadTopology(adapter, devices, &primary, &primaryIga, &otherIga) && (primary & devices)) {
            DcOutput(request, 1, primaryIga != otherIga ? 3 : 2);
            DcOutput(request, 2, QxgmDeviceBitsToUtilityBits(adapter, primary));
            flags |= 0x2;
        } else {
            flags |= 0x1 | 0x4;
            ULONG count = 0;
            for (ULONG m = devices; m; m &= m - 1)
                count++;
            DcOutput(request, 1, count <= 1 ? 1 : display.SeparateSources ? 3 : 2);
            const ULONG chosen = display.Masks.PrimaryDevices & devices;
            DcOutput(request, 2, QxgmDeviceBitsToUtilityBits(adapter, chosen));
            if (chosen)
                flags |= 0x2;
        }
        DcOutput(request, 0, flags);
        request->StatusBlock->Information = kDcConfigBytes;
        return 0;
    }
    }
    return QXGM_ERROR_INVALID_FUNCTION;
}
