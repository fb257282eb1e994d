// The monitor descriptor of a child (its EDID) for the graphics kernel.
//
// The graphics kernel's buffer is filled only within the length it asks
// for; an extension block (any the monitor announces, up to the blocks the
// record keeps) is handed out, one whole block at a time, only when the
// device's EDID holds a checked one.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"

namespace
{

constexpr ULONG kPostDescriptorBegin = 28;
constexpr ULONG kPostDescriptorEnd = 29;
constexpr ULONG kDescriptorBlock = QXGM_EDID_BLOCK;
constexpr ULONG kDescriptorEdidBytes = 256;

struct DescriptorAnswer {
    ULONG Kind;
    ULONG ChildUid;
    ULONG Reserved;
    UCHAR Data[kDescriptorEdidBytes];
};
static_assert(sizeof(DescriptorAnswer) == 268, "descriptor answer block");

// Extension block k of the record's EDID when the read kept it: announced,
// inside what the record holds, tagged and with a checksum that holds (the
// read zeroes a block it refuses).
const UCHAR *ExtensionHeld(const QxgmDeviceRecord &record, ULONG k)
{
    if (!record.edidValid || k == 0 || k >= QxgmEdidBlockCount(record.edid, sizeof record.edid))
        return nullptr;
    const UCHAR *block = record.edid + k * kDescriptorBlock;
    UCHAR sum = 0;
    for (ULONG i = 0; i < kDescriptorBlock; i++)
        sum = static_cast<UCHAR>(sum + block[i]);
    return block[0] != 0 && sum == 0 ? block : nullptr;
}

// Copies bytes [offset, offset + length) of 'data' into the caller's
// buffer, only the part inside the caller's length.
void Place(PUCHAR buffer, ULONG bufferLength, ULONG offset, const void *data, ULONG length)
{
    if (offset >= bufferLength)
        return;
    const ULONG room = bufferLength - offset;
    std::memcpy(buffer + offset, data, length < room ? length : room);
}

// A child that is not one device (a device pair): the descriptor names the
// child in wide text.
void DescribeOtherChild(PUCHAR buffer, ULONG length, ULONG uid)
{
    const WCHAR empty = 0;
    Place(buffer, length, 0, &empty, sizeof empty);
    WCHAR hex[9];
    ULONG digits = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const ULONG nibble = (uid >> shift) & 0xF;
        if (nibble || digits || shift == 0)
            hex[digits++] = static_cast<WCHAR>(nibble < 10 ? u'0' + nibble : u'a' + nibble - 10);
    }
    hex[digits] = 0;
    Place(buffer, length, 102, hex, (digits + 1) * sizeof(WCHAR));
    static const char16_t kName[] = u"Display Child Device";
    Place(buffer, length, 306, kName, 20 * sizeof(WCHAR));
}

} // namespace

ULONG QxgmMonitorDescriptor(QxgmAdapter *adapter, const QxgmMonitorDescriptorRequest *request, PULONG kind,
                            PUCHAR data, ULONG dataSize, PULONG uid)
{
    if (!adapter || !request)
        return QXGM_DESCRIPTOR_NOT_A_DEVICE;
    const ULONG index = request->DescriptorIndex;
    if (!((index >= 1 && index <= 11) || (index >= 15 && index <= 18)))
        return QXGM_DESCRIPTOR_NOT_A_DEVICE;
    const ULONG bit = QxgmDescriptorIndexToDeviceBit(adapter, index);
    const QxgmDisplayState &display = adapter->Display;
    // At start, before anything is found or shown, the default device
    // stands for the devices.
    ULONG override = 0;
    if (display.Masks.ConnectStatus == 0 && !display.FirstModeSetDone &&
        display.Masks.DefaultDevice == display.DisplayOutsPreferred)
        override = display.Masks.DefaultDevice;
    const bool present = (display.Masks.ConnectStatus & bit) || (bit == QXGM_DEVICE_CRT && (override & bit));
    if (!present)
        return QXGM_DESCRIPTOR_NO_EDID;
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    const ULONG length = request->Length < dataSize ? request->Length : dataSize;
    const ULONG copied = length < kDescriptorEdidBytes ? length : kDescriptorEdidBytes;
    if (data && record && bit != QXGM_DEVICE_TV && bit != QXGM_DEVICE_HDTV) {
        const UCHAR *edid = record->edid;
        const bool builtIn =
            (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) && adapter->OsVersion > 0x600;
        if (builtIn && bit == QXGM_DEVICE_LCD)
            edid = QxgmBuiltInLcdEdid;
        else if (builtIn && bit == QXGM_DEVICE_LCD2)
            edid = QxgmBuiltInLcd2Edid;
        // The built-in blocks are one block long.
        const ULONG available = edid == record->edid ? kDescriptorEdidBytes : kDescriptorBlock;
        std::memcpy(data, edid, copied < available ? copied : available);
    }
    if (uid)
        *uid = QxgmDeviceBitToChildUid(adapter, bit);
    if (kind)
        *kind = 1;
    return QXGM_DESCRIPTOR_FOUND;
}

NTSTATUS NTAPI DxgkDdiQueryDeviceDescriptor(PVOID MiniportDeviceContext, ULONG ChildUid,
                                            PDXGK_DEVICE_DESCRIPTOR DeviceDescriptor)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter || !DeviceDescriptor || !DeviceDescriptor->DescriptorBuffer)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, kPostDescriptorBegin);
    const ULONG bit = QxgmChildUidToDeviceBit(adapter, ChildUid);
    QxgmRefreshConnectedMonitors(adapter, bit);
    auto *buffer = static_cast<PUCHAR>(DeviceDescriptor->DescriptorBuffer);
    const ULONG length = DeviceDescriptor->DescriptorLength;
    const ULONG offset = DeviceDescriptor->DescriptorOffset;

    NTSTATUS status = STATUS_SUCCESS;
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    const bool monitor = record && bit != QXGM_DEVICE_TV && bit != QXGM_DEVICE_HDTV &&
                         ChildUid == QxgmDeviceBitToChildUid(adapter, bit);
    if (offset != 0 && offset % kDescriptorBlock == 0 && monitor) {
        const UCHAR *block = ExtensionHeld(*record, offset / kDescriptorBlock);
        if (length == kDescriptorBlock && block)
            std::memcpy(buffer, block, kDescriptorBlock);
        else
            status = STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA;
    } else if (offset != 0) {
        status = STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA;
    } else if (bit == QXGM_DEVICE_TV || bit == QXGM_DEVICE_HDTV) {
        status = STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED;
    } else if (auto *answer = static_cast<DescriptorAnswer *>(
                   QxgmAllocatePool(1, sizeof(DescriptorAnswer), QXGM_POOL_TAG))) {
        std::memset(answer, 0, sizeof *answer);
        const QxgmMonitorDescriptorRequest request = {sizeof request, kDescriptorEdidBytes,
                                                      QxgmDeviceBitToDescriptorIndex(adapter, bit), 0, 0};
        const ULONG result = QxgmMonitorDescriptor(adapter, &request, &answer->Kind, answer->Data,
                                                   kDescriptorEdidBytes, &answer->ChildUid);
        const bool builtInPanel = (bit == QXGM_DEVICE_LCD || bit == QXGM_DEVICE_LCD2) &&
                                  (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) &&
                                  adapter->OsVersion > 0x600;
        if (result == QXGM_DESCRIPTOR_NO_EDID)
            status = STATUS_INVALID_PARAMETER;
        else if (answer->Kind == 1 && record && !record->edidValid && !builtInPanel)
            status = STATUS_MONITOR_NO_DESCRIPTOR; // no EDID was read: none to hand out
        else if (answer->Kind == 1)
            std::memcpy(buffer, answer->Data, length < kDescriptorEdidBytes ? length : kDescriptorEdidBytes);
        else
            DescribeOtherChild(buffer, length, ChildUid);
        QxgmFreePool(answer);
    } else {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    QxgmPostCode(adapter, kPostDescriptorEnd);
    return status;
}
