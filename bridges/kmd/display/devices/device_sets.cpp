// Sets of display devices: which can be shown together, which one to add,
// the combinations a board offers and the device-pair children built from
// them, the largest device of a set, and the child lists of the control
// channel.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/devices/device_model.h"

namespace
{

// Devices inside one group share an output path.
constexpr ULONG kGroupsCode1[6] = {0x720C, 0x004C, 0x1020, 0x2010, 0x0602, 0x4900};
constexpr ULONG kGroupsCode2And5[6] = {0x020C, 0x004C, 0x1020, 0x2010, 0x0602, 0x4900};

constexpr ULONG kPartnerBoardSubsystemId = 0x04E5;
constexpr ULONG kPartnersOfBoard[] = {QXGM_DEVICE_HDMI1, QXGM_DEVICE_HDMI2, QXGM_DEVICE_HDMI3,
                                      QXGM_DEVICE_HDMI4, QXGM_DEVICE_LCD,   QXGM_DEVICE_LCD2,
                                      QXGM_DEVICE_DVI,   QXGM_DEVICE_DVI2,  QXGM_DEVICE_DVI3,
                                      QXGM_DEVICE_DVI4,  QXGM_DEVICE_CRT,   QXGM_DEVICE_CRT2};
constexpr ULONG kPartnersLidOpen[] = {
    QXGM_DEVICE_LCD,   QXGM_DEVICE_LCD2, QXGM_DEVICE_DVI,   QXGM_DEVICE_DVI2,  QXGM_DEVICE_DVI3,
    QXGM_DEVICE_DVI4,  QXGM_DEVICE_DP5,  QXGM_DEVICE_HDMI1, QXGM_DEVICE_HDMI2, QXGM_DEVICE_HDMI3,
    QXGM_DEVICE_HDMI4, QXGM_DEVICE_CRT,  QXGM_DEVICE_CRT2,  QXGM_DEVICE_HDTV,  QXGM_DEVICE_TV};
constexpr ULONG kPartnersLidClosed[] = {
    QXGM_DEVICE_DVI,   QXGM_DEVICE_DVI2,  QXGM_DEVICE_DVI3,  QXGM_DEVICE_DVI4,  QXGM_DEVICE_DP5,
    QXGM_DEVICE_HDMI1, QXGM_DEVICE_HDMI2, QXGM_DEVICE_HDMI3, QXGM_DEVICE_HDMI4, QXGM_DEVICE_CRT,
    QXGM_DEVICE_CRT2,  QXGM_DEVICE_HDTV,  QXGM_DEVICE_TV,    QXGM_DEVICE_LCD,   QXGM_DEVICE_LCD2};

constexpr ULONG kPairDescriptorBase = 19;
constexpr ULONG kCursorLimit = 65406;

const ULONG *GroupsOf(ULONG code)
{
    switch (code) {
    case 1:
        return kGroupsCode1;
    case 2:
    case 5:
        return kGroupsCode2And5;
    default:
        return nullptr;
    }
}

bool Listed(const ULONG *list, ULONG count, ULONG value)
{
    for (ULONG i = 0; i < count; i++)
        if (list[i] == value)
            return true;
    return false;
}

} // namespace

BOOLEAN QxgmIsSharedPathSet(QxgmAdapter *adapter, ULONG mask)
{
    const ULONG *groups = adapter ? GroupsOf(adapter->Display.OutputConfiguration) : nullptr;
    if (!groups)
        return FALSE;
    for (ULONG g = 0; g < 6; g++)
        if ((mask & groups[g]) == mask)
            return TRUE;
    return FALSE;
}

ULONG QxgmCheckDeviceCombination(QxgmAdapter *adapter, ULONG mask, ULONG split, ULONG out[2])
{
    const ULONG count = QxgmCountBits(mask);
    if (count == 1) {
        out[0] = mask;
        return 1;
    }
    if (count > 2 || QxgmIsSharedPathSet(adapter, mask))
        return 0;
    if (!split) {
        out[0] = mask;
        return 1;
    }
    const ULONG preferred = QxgmPreferredDevice(adapter, mask);
    if (!preferred)
        return 0;
    out[0] = preferred;
    out[1] = mask & ~preferred;
    return 1;
}

ULONG QxgmPickPartnerDevice(QxgmAdapter *adapter, ULONG candidates, ULONG current)
{
    if (!adapter)
        return 0;
    const ULONG *list = kPartnersLidClosed;
    ULONG count = sizeof kPartnersLidClosed / sizeof kPartnersLidClosed[0];
    if (adapter->Hw.Identity.SubsystemId == kPartnerBoardSubsystemId) {
        list = kPartnersOfBoard;
        count = sizeof kPartnersOfBoard / sizeof kPartnersOfBoard[0];
    } else if (adapter->Display.LidState != 0) {
        list = kPartnersLidOpen;
        count = sizeof kPartnersLidOpen / sizeof kPartnersLidOpen[0];
    }
    for (ULONG i = 0; i < count; i++) {
        const ULONG c = list[i];
        ULONG split[2] = {0, 0};
        if ((candidates & c) && !(current & c) &&
            (QxgmCheckDeviceCombination(adapter, current | c, 1, split) & 0xFF))
            return c;
    }
    return 0;
}

ULONG QxgmEnumDeviceCombinations(QxgmAdapter *adapter, ULONG max, PULONG out, ULONG outCapacity,
                                 ULONG driverEncoding)
{
    if (!adapter || !out)
        return 0;
    const ULONG supported = adapter->Display.Masks.SupportedDevices;
    auto encode = [&](ULONG bits) {
        return driverEncoding ? bits : QxgmDeviceBitsToUtilityBits(adapter, bits);
    };
    ULONG count = 0;
    for (ULONG b = 1; b <= QXGM_DEVICE_DP5; b <<= 1) {
        if (!(supported & b))
            continue;
        const ULONG value = encode(b);
        if (!Listed(out, count, value) && count < outCapacity)
            out[count++] = value;
    }
    for (ULONG d = 1; d <= QXGM_DEVICE_DP5; d <<= 1) {
        if (!(supported & d))
            continue;
        for (ULONG e = 1; e < d; e <<= 1) {
            if (!(supported & e))
                continue;
            const ULONG pair = d | e;
            const ULONG value = encode(pair);
            if (Listed(out, count, value))
                continue;
            if (!(QxgmCountBits(pair) == 1 || !QxgmIsSharedPathSet(adapter, pair)))
                continue;
            if (count == outCapacity)
                return count; // the caller's room ends the list
            out[count++] = value;
            if (count > max)
                return count;
        }
    }
    return count;
}

VOID QxgmBuildPairChildTable(QxgmAdapter *adapter, const ULONG *combinations, ULONG count)
{
    QxgmDisplayState &display = adapter->Display;
    QxgmFreePool(display.PairChildTable);
    display.PairChildTable = nullptr;
    display.PairChildCount = 0;
    ULONG pairs = 0;
    for (ULONG i = 0; combinations && i < count; i++)
        if (QxgmCountBits(combinations[i]) == 2)
            pairs++;
    if (pairs == 0)
        return;
    auto *table =
        static_cast<QxgmPairChild *>(QxgmAllocatePool(0, pairs * sizeof(QxgmPairChild), QXGM_POOL_TAG));
    if (!table)
        return;
    ULONG n = 0;
    for (ULONG i = 0; i < count; i++) {
        const ULONG mask = combinations[i];
        if (QxgmCountBits(mask) != 2)
            continue;
        const ULONG preferred = QxgmPreferredDevice(adapter, mask);
        table[n] = {mask, kPairDescriptorBase + n, (mask & ~preferred) | preferred << 16};
        n++;
    }
    display.PairChildTable = table;
    display.PairChildCount = n;
}

ULONG QxgmLargestNativeDevice(QxgmAdapter *adapter, ULONG mask)
{
    ULONG best = 0, bestSize = 0;
    for (ULONG b = 1; b <= QXGM_DEVICE_DP5; b <<= 1) {
        if (!(mask & b) || QxgmDeviceRecordIndex(b) == QXGM_DISPLAY_DEVICE_COUNT)
            continue;
        const ULONG size = QxgmLargestDeviceMode(adapter, b);
        if (!best || size > bestSize) {
            best = b;
            bestSize = size;
        }
    }
    return best;
}

ULONG QxgmIgaOfDevice(QxgmAdapter *adapter, ULONG bit)
{
    if (!adapter || !bit)
        return 2;
    if (adapter->Display.IgaDevices[0] & bit)
        return 0;
    if (adapter->Display.IgaDevices[1] & bit)
        return 1;
    return 2;
}

ULONG QxgmGetPrimaryDevices(QxgmAdapter *adapter)
{
    return adapter ? adapter->Display.Masks.PrimaryDevices : 0;
}

ULONG QxgmNextConnectedChildUid(QxgmAdapter *adapter, PULONG cursor)
{
    if (!adapter || !cursor)
        return 0;
    const ULONG connected = adapter->Display.Masks.ConnectStatus;
    // The cursor is a device bit (its lowest bit when it holds more).
    ULONG bit = *cursor ? *cursor & (0 - *cursor) : 1;
    for (; bit != 0 && bit <= kCursorLimit; bit <<= 1) {
        if (connected & bit) {
            *cursor = bit << 1;
            return QxgmDeviceBitToChildUid(adapter, bit);
        }
    }
    *cursor = kCursorLimit + 1;
    return 0;
}

ULONG QxgmListConnectedChildren(QxgmAdapter *adapter, ULONG kind, ULONG size, PULONG out, PULONG count)
{
    if (!adapter || !count)
        return 0;
    if (kind == 1) {
        if (size < 12 || !out)
            return 0;
        *count = 2;
        out[0] = 0;
        out[1] = 1;
        return 1;
    }
    const ULONG connected = adapter->Display.Masks.ConnectStatus;
    *count = QxgmCountBits(connected);
    if (size == 4)
        return 1;
    if (!out || size < 4 * *count + 1)
        return 0;
    ULONG n = 0;
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1)
        if (connected & bit)
            out[n++] = QxgmDeviceBitToChildUid(adapter, bit);
    return 1;
}

ULONG QxgmListSourceChildren(QxgmAdapter *adapter, ULONG source, ULONG size, PULONG out, PULONG count)
{
    if (!adapter || !count || source >= QXGM_SOURCE_COUNT)
        return 0;
    const QxgmDisplayState &display = adapter->Display;
    ULONG uids[2], n = 0;
    if (source == 0 || display.SeparateSources)
        for (ULONG word : display.SourceDevices[source])
            if (word)
                uids[n++] = QxgmDeviceBitToChildUid(adapter, word);
    *count = n;
    if (size == 4)
        return 1;
    if (!out || size < 4 * n + 4)
        return 0;
    for (ULONG i = 0; i < n; i++)
        out[i] = uids[i];
    return 1;
}

ULONG QxgmDigitalLinkOfDevice(QxgmAdapter *adapter, ULONG bit)
{
    switch (bit) {
    case QXGM_DEVICE_HDMI3:
    case QXGM_DEVICE_DVI3:
        return 1;
    case QXGM_DEVICE_DVI4:
    case QXGM_DEVICE_HDMI4:
        return 2;
    case QXGM_DEVICE_DP5:
        break;
    default:
        return 0;
    }
    // The DisplayPort path: an HDMI or DVI sink there uses link A or B.
    ULONG type = 0, subType = 0;
    QxgmBiosMonitorAttribute attribute = {sizeof attribute, bit, 0, 0, 0};
    QXBIOS_SERVICE query = nullptr;
    if (adapter && adapter->Hw.BiosHandle &&
        CBiosGetProcAddress("CBiosQueryConnectedMonitorAttribute", &query) == CBIOS_SUCCESS && query &&
        query(adapter->Hw.BiosHandle, &attribute) == CBIOS_SUCCESS && attribute.MonitorType != 0) {
        type = attribute.MonitorType;
        subType = attribute.SubType;
    } else if (const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit)) {
        type = record->monitorType;
        subType = record->format;
    }
    if (type == CBIOS_MONITOR_HDMI || type == CBIOS_MONITOR_DVI)
        return subType == 1 ? 1 : subType == 2 ? 2 : 0;
    return 4;
}
