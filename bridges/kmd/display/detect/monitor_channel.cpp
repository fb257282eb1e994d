// The monitor DDC channel the utilities use through the control channel.
// A channel opens only for the caller that presents its access key, on a
// shown device other than TV and HDTV; it then belongs to the process that
// opened it: any other process is refused (STATUS_ACCESS_DENIED) until the
// owner closes it or exits.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"

namespace
{

// The channel's access value, compared as four 32-bit words. It is the
// utilities' handshake word for the channel, not a secret.
constexpr ULONG kAccessKey[4] = {0x4D6F6E51, 0x44444320, 0x4368616E, 0x6E656C31};

constexpr ULONG kOpened = 0, kKeyMismatch = 6, kNotShown = 7, kAlreadyOpen = 2;
constexpr ULONG kTvRefused = 0xFFFFFFFF;
constexpr ULONG kNotOpen = 1, kAddressRefused = 3, kLibraryFailure = 4, kProbeNoAnswer = 5;
constexpr ULONG kWriteBytesAtEdid = 1; // the EDID EEPROMs take only their offset

bool IsTv(ULONG bit)
{
    return bit == QXGM_DEVICE_TV || bit == QXGM_DEVICE_HDTV;
}

// The record of an open channel of this caller's, or null with the answer.
QxgmDeviceRecord *OpenChannel(QxgmAdapter *adapter, ULONG bit, ULONG *answer)
{
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    if (!record || !(adapter->Display.DisplayDevices & bit) || IsTv(bit) || record->i2cOpen != 1) {
        *answer = kNotOpen;
        return nullptr;
    }
    if (adapter->Display.MonitorChannelOwner[QxgmDeviceRecordIndex(bit)] != PsGetCurrentProcessId()) {
        *answer = static_cast<ULONG>(STATUS_ACCESS_DENIED);
        return nullptr;
    }
    return record;
}

QxgmBiosI2cRequest Request(const QxgmDeviceRecord *record, ULONG address, PUCHAR data, ULONG count,
                           ULONG mode)
{
    QxgmBiosI2cRequest request;
    std::memset(&request, 0, sizeof request);
    request.Size = sizeof request;
    request.Port = static_cast<UCHAR>(record->ddcPort);
    request.Address = static_cast<UCHAR>(address);
    request.Buffer = data;
    request.Length = count;
    request.Mode = mode;
    return request;
}

} // namespace

ULONG QxgmOpenMonitorChannel(QxgmAdapter *adapter, ULONG bit, const UCHAR key[QXGM_MONITOR_KEY_SIZE])
{
    ULONG words[4] = {};
    if (key)
        std::memcpy(words, key, sizeof words);
    if (!key || std::memcmp(words, kAccessKey, sizeof words) != 0)
        return kKeyMismatch;
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    if (!record || !(adapter->Display.DisplayDevices & bit))
        return kNotShown;
    if (IsTv(bit))
        return kTvRefused;
    if (record->i2cOpen == 1)
        return kAlreadyOpen;
    record->i2cOpen = 1;
    adapter->Display.MonitorChannelOwner[QxgmDeviceRecordIndex(bit)] = PsGetCurrentProcessId();
    return kOpened;
}

ULONG QxgmCloseMonitorChannel(QxgmAdapter *adapter, ULONG bit)
{
    ULONG answer = 0;
    QxgmDeviceRecord *record = OpenChannel(adapter, bit, &answer);
    if (!record)
        return answer;
    record->i2cOpen = 0;
    adapter->Display.MonitorChannelOwner[QxgmDeviceRecordIndex(bit)] = nullptr;
    return 0;
}

ULONG QxgmWriteMonitorChannel(QxgmAdapter *adapter, ULONG bit, ULONG address, ULONG count, const UCHAR *data)
{
    ULONG answer = 0;
    QxgmDeviceRecord *record = OpenChannel(adapter, bit, &answer);
    if (!record)
        return answer;
    // Writes go to even addresses; the EDID EEPROMs (0xA0, 0xA2) take only a
    // one-byte offset, never data that could reprogram them.
    if ((address & 1) || address > 0xFF || !data || count == 0 ||
        ((address == 0xA0 || address == 0xA2) && count > kWriteBytesAtEdid))
        return kAddressRefused;
    PVOID bios = adapter->Hw.BiosHandle;
    QxgmBiosI2cRequest request = Request(record, address, const_cast<PUCHAR>(data), count, 0);
    return bios && CBiosI2CDataWrite(bios, &request) == CBIOS_SUCCESS ? 0 : kLibraryFailure;
}

ULONG QxgmReadMonitorChannel(QxgmAdapter *adapter, ULONG bit, ULONG address, ULONG mode, ULONG count,
                             PUCHAR data)
{
    ULONG answer = 0;
    QxgmDeviceRecord *record = OpenChannel(adapter, bit, &answer);
    if (!record)
        return answer;
    if (!(address & 1) || address > 0xFF || !data || count == 0)
        return kAddressRefused;
    std::memset(data, 0, count);
    PVOID bios = adapter->Hw.BiosHandle;
    QxgmBiosI2cRequest request = Request(record, address, data, count, mode);
    const ULONG result = bios ? CBiosI2CDataRead(bios, &request) : CBIOS_FAILURE;
    if (result == CBIOS_SUCCESS)
        return 0;
    std::memset(data, 0, count); // nothing of a failed read goes back
    return result == CBIOS_I2C_PROBE_NO_ACK && mode == 1 ? kProbeNoAnswer : kLibraryFailure;
}

BOOLEAN QxgmAnyMonitorChannelDevice(QxgmAdapter *adapter)
{
    return (adapter->Display.DisplayDevices & 0x8C71) != 0;
}

VOID QxgmCloseProcessMonitorChannels(QxgmAdapter *adapter, HANDLE process)
{
    QxgmDisplayState &display = adapter->Display;
    for (ULONG i = 0; i < QXGM_DISPLAY_DEVICE_COUNT; i++) {
        if (display.MonitorChannelOwner[i] != process || !process)
            continue;
        display.MonitorChannelOwner[i] = nullptr;
        display.Records[i].i2cOpen = 0;
    }
}
