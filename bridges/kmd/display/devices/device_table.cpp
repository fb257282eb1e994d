// The device table and every conversion between device bits and the
// encodings outside the driver: names, video-BIOS device numbers, child
// UIDs (with the shared connector and the device-pair children), ACPI
// output IDs, descriptor indexes and the control channel's utility bits.
#include "core/adapter.h"
#include "display/devices/device_model.h"
#include "hardware/settings.h"

namespace
{

struct DeviceRow {
    ULONG Bit;
    ULONG NameIndex;
    ULONG VbiosDevice;
    ULONG UidLow;
    ULONG AcpiId;
    ULONG DescriptorIndex;
    ULONG UtilityBit;
    ULONG Priority; // 1 is the strongest
};

// In ascending bit order, one row per device.
constexpr DeviceRow kDevices[] = {
    {QXGM_DEVICE_CRT, 8, 0, 0x0001, 0x100, 4, 0x000001, 8},
    {QXGM_DEVICE_LCD, 6, 2, 0x0002, 0x110, 1, 0x000002, 1},
    {QXGM_DEVICE_TV, 0, 5, 0x0004, 0x200, 5, 0x000004, 15},
    {QXGM_DEVICE_HDTV, 1, 6, 0x0008, 0x210, 6, 0x000040, 14},
    {QXGM_DEVICE_DVI2, 11, 4, 0x0010, 0x160, 2, 0x000200, 4},
    {QXGM_DEVICE_DVI, 10, 1, 0x0020, 0x120, 3, 0x000010, 3},
    {QXGM_DEVICE_CRT2, 9, 3, 0x0040, 0x140, 11, 0x000020, 9},
    {QXGM_DEVICE_LCD2, 7, 7, 0x0400, 0x220, 17, 0x000400, 2},
    {QXGM_DEVICE_HDMI3, 4, 8, 0x0800, 0x240, 7, 0x010000, 12},
    {QXGM_DEVICE_DVI3, 12, 9, 0x1000, 0x180, 8, 0x001000, 5},
    {QXGM_DEVICE_DVI4, 13, 10, 0x8001, 0x300, 10, 0x002000, 6},
    {QXGM_DEVICE_HDMI1, 2, 11, 0x2000, 0x260, 16, 0x000800, 10},
    {QXGM_DEVICE_HDMI2, 3, 12, 0x4000, 0x280, 15, 0x008000, 11},
    {QXGM_DEVICE_HDMI4, 5, 13, 0x8000, 0x310, 9, 0x020000, 13},
    {QXGM_DEVICE_DP5, 14, 14, 0x8002, 0x320, 18, 0x100000, 7},
};
constexpr ULONG kRowCount = sizeof kDevices / sizeof kDevices[0];
static_assert(kRowCount == QXGM_DISPLAY_DEVICE_COUNT, "one row per device");

// Every column is a one-to-one mapping: no two rows share a value.
constexpr bool ColumnsAreDistinct()
{
    for (ULONG i = 0; i < kRowCount; i++) {
        if (QxgmDeviceRecordIndex(kDevices[i].Bit) != i || kDevices[i].Priority < 1 ||
            kDevices[i].Priority > 15)
            return false;
        for (ULONG j = i + 1; j < kRowCount; j++) {
            const DeviceRow &a = kDevices[i], &b = kDevices[j];
            if (a.NameIndex == b.NameIndex || a.VbiosDevice == b.VbiosDevice || a.UidLow == b.UidLow ||
                a.AcpiId == b.AcpiId || a.DescriptorIndex == b.DescriptorIndex ||
                a.UtilityBit == b.UtilityBit || a.Priority == b.Priority)
                return false;
        }
    }
    return true;
}
static_assert(ColumnsAreDistinct(), "the device table is one-to-one in every column");

constexpr const char16_t *kNames[QXGM_DISPLAY_DEVICE_COUNT] = {
    u"TV",  u"HDTV", u"HDMI1", u"HDMI2", u"HDMI3", u"HDMI4", u"LCD", u"LCD2",
    u"CRT", u"CRT2", u"DVI",   u"DVI2",  u"DVI3",  u"DVI4",  u"DP5"};

constexpr ULONG kLcdAcpiAlias = 0x118;
constexpr ULONG kNone = 0xFFFFFFFF; // -1 passes through the conversions that take it

const DeviceRow *RowOfBit(ULONG bit)
{
    ULONG index = QxgmDeviceRecordIndex(bit);
    return index < kRowCount ? &kDevices[index] : nullptr;
}

bool SharedConnectorOn(const QxgmAdapter *adapter)
{
    return (adapter->Hw.AdapterFlags & QXGM_AF_ACPI_OUTPUTS) != 0;
}

const QxgmPairChild *PairOf(const QxgmAdapter *adapter, ULONG mask)
{
    const QxgmDisplayState &display = adapter->Display;
    for (ULONG i = 0; display.PairChildTable && i < display.PairChildCount; i++)
        if (display.PairChildTable[i].PairMask == mask)
            return &display.PairChildTable[i];
    return nullptr;
}

const QxgmPairChild *PairOfUid(const QxgmAdapter *adapter, ULONG uid)
{
    const QxgmDisplayState &display = adapter->Display;
    for (ULONG i = 0; display.PairChildTable && i < display.PairChildCount; i++)
        if (display.PairChildTable[i].PairUid == uid)
            return &display.PairChildTable[i];
    return nullptr;
}

const QxgmPairChild *PairOfDescriptor(const QxgmAdapter *adapter, ULONG index)
{
    const QxgmDisplayState &display = adapter->Display;
    for (ULONG i = 0; display.PairChildTable && i < display.PairChildCount; i++)
        if (display.PairChildTable[i].DescriptorIndex == index)
            return &display.PairChildTable[i];
    return nullptr;
}

// The member of the shared connector's entry that answers for it: the
// lowest one connected, else its default device.
ULONG SharedConnectorDevice(QxgmAdapter *adapter, ULONG uid)
{
    for (ULONG e = 0; e < 2; e++) {
        const QxgmSharedConnector entry = QxgmSharedConnectorEntry(adapter, e);
        if (entry.ChildUid == 0 || entry.ChildUid != uid)
            continue;
        const ULONG connected = entry.Members & adapter->Display.Masks.ConnectStatus;
        return connected ? (connected & (0 - connected)) : entry.DefaultDevice;
    }
    return 0;
}

} // namespace

QxgmDeviceRecord *QxgmGetDeviceRecord(QxgmAdapter *adapter, ULONG bit)
{
    ULONG index = QxgmDeviceRecordIndex(bit);
    return adapter && index < QXGM_DISPLAY_DEVICE_COUNT ? &adapter->Display.Records[index] : nullptr;
}

ULONG QxgmDeviceBitToNameIndex(ULONG bit)
{
    const DeviceRow *row = RowOfBit(bit);
    return row ? row->NameIndex : 0;
}

ULONG QxgmNameIndexToDeviceBit(ULONG index)
{
    for (const DeviceRow &row : kDevices)
        if (row.NameIndex == index)
            return row.Bit;
    return 0;
}

PCWSTR QxgmDeviceNameOfIndex(ULONG index)
{
    return index < QXGM_DISPLAY_DEVICE_COUNT ? kNames[index] : nullptr;
}

BOOLEAN QxgmGetDeviceName(const QxgmDeviceRecord *record, PWSTR buffer, ULONG capacity)
{
    PCWSTR name = record ? QxgmDeviceNameOfIndex(record->nameIndex) : nullptr;
    if (!name || !buffer || capacity == 0)
        return FALSE;
    ULONG used = 0;
    while (used < capacity && buffer[used])
        used++;
    const SIZE_T length = QxgmWideLength(name);
    if (used == capacity || used + length + 1 > capacity)
        return FALSE;
    for (SIZE_T i = 0; i <= length; i++)
        buffer[used + i] = name[i];
    return TRUE;
}

ULONG QxgmDeviceBitToVbiosDevice(ULONG bit)
{
    if (bit == kNone)
        return kNone;
    const DeviceRow *row = RowOfBit(bit);
    return row ? row->VbiosDevice : 0;
}

ULONG QxgmMakeChildUid(ULONG lowWord)
{
    return static_cast<ULONG>(QXGM_PCI_VENDOR_ID) << 16 | (lowWord & 0xFFFF);
}

QxgmSharedConnector QxgmSharedConnectorEntry(QxgmAdapter *adapter, ULONG entry)
{
    QxgmSharedConnector connector = {0, 0, 0, 0};
    if (!adapter || entry != 0 || !SharedConnectorOn(adapter))
        return connector;
    const ULONG *ids = adapter->Hw.OemAcpiIds;
    connector.ChildUid = ids[0];
    connector.AcpiOutputId = ids[1];
    connector.Members = ids[2] & QXGM_DEVICES_ALL;
    connector.DefaultDevice = ids[3];
    return connector;
}

BOOLEAN QxgmIsSharedConnectorUid(QxgmAdapter *adapter, ULONG uid)
{
    for (ULONG e = 0; e < 2; e++) {
        const QxgmSharedConnector entry = QxgmSharedConnectorEntry(adapter, e);
        if (entry.ChildUid != 0 && entry.ChildUid == uid)
            return TRUE;
    }
    return FALSE;
}

ULONG QxgmDeviceBitToChildUid(QxgmAdapter *adapter, ULONG bit)
{
    if (!adapter)
        return 0;
    if (SharedConnectorOn(adapter)) {
        const QxgmSharedConnector entry = QxgmSharedConnectorEntry(adapter, 0);
        if (RowOfBit(bit) && (entry.Members & bit))
            return entry.ChildUid;
    }
    if (const DeviceRow *row = RowOfBit(bit))
        return QxgmMakeChildUid(row->UidLow);
    const QxgmPairChild *pair = PairOf(adapter, bit);
    return pair ? pair->PairUid : 0;
}

ULONG QxgmChildUidToDeviceBit(QxgmAdapter *adapter, ULONG uid)
{
    if (!adapter || uid == 0)
        return 0;
    for (const DeviceRow &row : kDevices)
        if (QxgmMakeChildUid(row.UidLow) == uid)
            return row.Bit;
    if (SharedConnectorOn(adapter))
        if (ULONG bit = SharedConnectorDevice(adapter, uid))
            return bit;
    const QxgmPairChild *pair = PairOfUid(adapter, uid);
    return pair ? pair->PairMask : 0;
}

ULONG QxgmAcpiOutputIdToDeviceBit(ULONG id)
{
    if (id == kLcdAcpiAlias)
        return QXGM_DEVICE_LCD;
    for (const DeviceRow &row : kDevices)
        if (row.AcpiId == id)
            return row.Bit;
    return 0;
}

ULONG QxgmAcpiIdToDeviceBit(QxgmAdapter *adapter, ULONG value)
{
    if (value == kNone)
        return kNone;
    if (!adapter)
        return 0;
    // The shared connector's ACPI ID and the UID of its default member name
    // the connector: the member that answers for it.
    if (SharedConnectorOn(adapter)) {
        const QxgmSharedConnector entry = QxgmSharedConnectorEntry(adapter, 0);
        if (value == entry.AcpiOutputId || value == QxgmMakeChildUid(RowOfBit(QXGM_DEVICE_HDMI4)->UidLow))
            return SharedConnectorDevice(adapter, entry.ChildUid);
    }
    for (const DeviceRow &row : kDevices) {
        // 0x140 (CRT2) is not taken as an ACPI ID here: it takes the fallback.
        if (row.AcpiId == value && value != 0x140)
            return row.Bit;
        if (QxgmMakeChildUid(row.UidLow) == value)
            return row.Bit;
    }
    if (SharedConnectorOn(adapter))
        if (ULONG bit = QxgmChildUidToDeviceBit(adapter, value))
            return bit;
    const QxgmPairChild *pair = PairOfUid(adapter, value);
    return pair ? pair->PairMask : 0;
}

ULONG QxgmDeviceBitToDescriptorIndex(QxgmAdapter *adapter, ULONG bit)
{
    if (const DeviceRow *row = RowOfBit(bit))
        return row->DescriptorIndex;
    const QxgmPairChild *pair = adapter ? PairOf(adapter, bit) : nullptr;
    return pair ? pair->DescriptorIndex : 0;
}

ULONG QxgmDescriptorIndexToDeviceBit(QxgmAdapter *adapter, ULONG index)
{
    for (const DeviceRow &row : kDevices)
        if (row.DescriptorIndex == index)
            return row.Bit;
    const QxgmPairChild *pair = adapter ? PairOfDescriptor(adapter, index) : nullptr;
    return pair ? pair->PairMask : 0;
}

ULONG QxgmDescriptorRequestToDeviceBit(QxgmAdapter *adapter, const QxgmDescriptorRequest *request)
{
    if (!request)
        return 0;
    return request->DescriptorIndex ? QxgmDescriptorIndexToDeviceBit(adapter, request->DescriptorIndex)
                                    : QxgmAcpiIdToDeviceBit(adapter, request->AcpiId);
}

ULONG QxgmUtilityBitsToDeviceBits(QxgmAdapter *, ULONG mask)
{
    ULONG bits = 0;
    for (const DeviceRow &row : kDevices)
        if (mask & row.UtilityBit)
            bits |= row.Bit;
    return bits;
}

ULONG QxgmDeviceBitsToUtilityBits(QxgmAdapter *, ULONG mask)
{
    ULONG bits = 0;
    for (const DeviceRow &row : kDevices)
        if (mask & row.Bit)
            bits |= row.UtilityBit;
    return bits;
}

ULONG QxgmDeviceBitToCompactBit(ULONG bit)
{
    switch (bit) {
    case QXGM_DEVICE_CRT:
        return 2;
    case QXGM_DEVICE_LCD:
        return 1;
    case QXGM_DEVICE_TV:
        return 32;
    case QXGM_DEVICE_HDTV:
        return 64;
    case QXGM_DEVICE_DVI2:
        return 4;
    case QXGM_DEVICE_DVI:
        return 8;
    case QXGM_DEVICE_CRT2:
        return 16;
    default:
        return 0;
    }
}

ULONG QxgmHpdPortToInterruptBit(QxgmAdapter *adapter, ULONG port)
{
    switch (port) {
    case 0:
        return 0x40000;
    case 1:
        return 0x200000;
    case 3:
        return 0x100000;
    case 4:
        return 0x80000;
    case 8:
        // Class 0x8E00 has no fifth hot-plug source.
        return adapter && adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00 ? 0 : 0x1000000;
    default:
        return 0;
    }
}

ULONG QxgmCountBits(ULONG mask)
{
    ULONG count = 0;
    for (; mask; mask &= mask - 1)
        count++;
    return count;
}

ULONG QxgmPreferredDevice(QxgmAdapter *, ULONG mask)
{
    const DeviceRow *best = nullptr;
    for (const DeviceRow &row : kDevices)
        if ((mask & row.Bit) && (!best || row.Priority < best->Priority))
            best = &row;
    return best ? best->Bit : 0;
}
