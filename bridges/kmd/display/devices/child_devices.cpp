// The graphics kernel's child devices: the relations (which children the
// adapter has, with their output technology), and their connection status,
// with the laptop panel's lid rules, the shared connector and the
// re-detection of the analogue outputs.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "hardware/settings.h"

namespace
{

constexpr ULONG kPostRelationsBegin = 24;
constexpr ULONG kPostRelationsEnd = 25;
constexpr ULONG kPostStatusBegin = 26;
constexpr ULONG kPostStatusEnd = 27;

constexpr ULONG kNonMonitorOutput = 0x20000; // bit 17 of a display-output entry
constexpr ULONG kSharedConnectorUidLow = 0x8004;
// Devices whose status is probed without and then, for CRTs, with load.
constexpr ULONG kProbedDevices = 0xFE71;
constexpr LONGLONG kLidCloseSettle = 4000 * 10000LL; // 4 s in 100-ns units

bool IsCrt(ULONG bit)
{
    return bit == QXGM_DEVICE_CRT || bit == QXGM_DEVICE_CRT2;
}

bool IsPanel(ULONG bit)
{
    return bit == QXGM_DEVICE_LCD || bit == QXGM_DEVICE_LCD2;
}

bool IsChildTv(ULONG bit)
{
    return bit == QXGM_DEVICE_TV || bit == QXGM_DEVICE_HDTV;
}

bool ModeMutexInUse(const QxgmAdapter *adapter)
{
    return (adapter->Hw.AdapterFlags & QXGM_AF_CRT_HOTPLUG) != 0;
}

// The library's probes; FALSE when the call failed. The probe without load
// runs inside a floating-point bracket.
BOOLEAN ProbeWithoutLoad(QxgmAdapter *adapter, ULONG bit, UCHAR *found)
{
    PVOID bios = adapter->Hw.BiosHandle;
    if (!bios)
        return FALSE;
    KFLOATING_SAVE save;
    const bool saved = NT_SUCCESS(KeSaveFloatingPointState(&save));
    const ULONG result = CBiosNonDestructiveDeviceDetect(bios, bit, found);
    if (saved)
        KeRestoreFloatingPointState(&save);
    return result == CBIOS_SUCCESS;
}

BOOLEAN ProbeWithLoad(QxgmAdapter *adapter, ULONG bit, UCHAR *found)
{
    PVOID bios = adapter->Hw.BiosHandle;
    return bios && CBiosDestructiveDeviceDetect(bios, bit, found) == CBIOS_SUCCESS;
}

D3DKMDT_VIDEO_OUTPUT_TECHNOLOGY InterfaceOf(QxgmAdapter *adapter, ULONG uid)
{
    const ULONG bit = QxgmChildUidToDeviceBit(adapter, uid);
    if ((uid & 0xFFFF) == kSharedConnectorUidLow && QxgmIsSharedConnectorUid(adapter, uid))
        return D3DKMDT_VOT_HDMI;
    switch (uid == QxgmDeviceBitToChildUid(adapter, bit) ? bit : 0) {
    case QXGM_DEVICE_TV:
        return D3DKMDT_VOT_SVIDEO;
    case QXGM_DEVICE_HDTV:
        return D3DKMDT_VOT_COMPONENT_VIDEO;
    case QXGM_DEVICE_DVI:
    case QXGM_DEVICE_DVI2:
    case QXGM_DEVICE_DVI3:
    case QXGM_DEVICE_DVI4:
    case QXGM_DEVICE_DP5:
        return D3DKMDT_VOT_DVI;
    case QXGM_DEVICE_LCD2:
        if ((adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) &&
            (adapter->Display.DisplayDevices & QXGM_DEVICE_LCD))
            return D3DKMDT_VOT_LVDS;
        return D3DKMDT_VOT_INTERNAL;
    case QXGM_DEVICE_LCD:
        return D3DKMDT_VOT_INTERNAL;
    case QXGM_DEVICE_HDMI1:
    case QXGM_DEVICE_HDMI2:
    case QXGM_DEVICE_HDMI3:
    case QXGM_DEVICE_HDMI4:
        return D3DKMDT_VOT_HDMI;
    default:
        return D3DKMDT_VOT_HD15;
    }
}

void DescribeVideoOutput(QxgmAdapter *adapter, DXGK_CHILD_DESCRIPTOR *d, ULONG acpiUid, ULONG bit)
{
    d->ChildDeviceType = TypeVideoOutput;
    d->AcpiUid = acpiUid;
    d->ChildUid = QxgmDeviceBitToChildUid(adapter, bit);
    DXGK_VIDEO_OUTPUT_CAPABILITIES &caps = d->ChildCapabilities.Type.VideoOutput;
    caps.InterfaceTechnology = InterfaceOf(adapter, d->ChildUid);
    caps.MonitorOrientationAwareness = D3DKMDT_MOA_NONE;
    caps.SupportsSdtvModes = IsChildTv(bit) ? TRUE : FALSE;
    d->ChildCapabilities.HpdAwareness = HpdAwarenessPolled;
}

// The device of a display-output entry's ID; on boards of the maker's own
// subsystem vendor ID 0x120 stands for DVI4.
ULONG ListedDevice(QxgmAdapter *adapter, ULONG id)
{
    if (adapter->Hw.Identity.SubsystemVendorId == QXGM_PCI_VENDOR_ID && id == 0x120)
        id = 0x300;
    return QxgmAcpiOutputIdToDeviceBit(id);
}

// Every entry of the list names a supported device.
bool ListAccepted(QxgmAdapter *adapter)
{
    const QxgmDisplayState &display = adapter->Display;
    if (!display.AcpiDisplayOutputs)
        return false;
    for (ULONG k = 0; k < display.AcpiDisplayOutputCount; k++) {
        const ULONG bit = ListedDevice(adapter, QxgmAcpiDisplayOutputWord(adapter, k) & 0xFFFF);
        if (!bit || !(display.Masks.SupportedDevices & bit))
            return false;
    }
    return true;
}

// The status without a destructive probe (step of the child status).
UCHAR StatusWithoutLoad(QxgmAdapter *adapter, ULONG bit)
{
    QxgmDisplayState &display = adapter->Display;
    const bool cached = (display.Masks.ConnectStatus & bit) != 0;
    if (IsChildTv(bit))
        return cached; // TV detection is destructive
    if (IsPanel(bit))
        return QxgmGetLcdStatus(adapter, bit, FALSE);
    UCHAR found = 0;
    if (!ProbeWithoutLoad(adapter, bit, &found))
        return cached;
    if (IsCrt(bit)) {
        QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
        if (found)
            record->edidValid = 1;
        else if (!record->edidValid)
            return cached; // a CRT that never answered DDC keeps its state
    }
    return found ? 1 : 0;
}

UCHAR StatusWithLoad(QxgmAdapter *adapter, ULONG bit)
{
    const bool cached = (adapter->Display.Masks.ConnectStatus & bit) != 0;
    if (IsPanel(bit))
        return QxgmGetLcdStatus(adapter, bit, TRUE);
    UCHAR found = 0;
    if (IsChildTv(bit))
        return ProbeWithLoad(adapter, bit, &found) ? found != 0 : cached;
    if (!(bit & kProbedDevices) || QxgmCountBits(bit) != 1)
        return 0;
    if (!ProbeWithoutLoad(adapter, bit, &found))
        return cached;
    if (IsCrt(bit)) {
        QxgmGetDeviceRecord(adapter, bit)->edidValid = found ? 1 : 0;
        if (!found && !ProbeWithLoad(adapter, bit, &found))
            return cached;
    }
    return found ? 1 : 0;
}

} // namespace

ULONG QxgmCountChildren(QxgmAdapter *adapter)
{
    const QxgmDisplayState &display = adapter->Display;
    return display.AcpiDisplayOutputs ? display.AcpiDisplayOutputCount
                                      : QxgmCountBits(display.Masks.SupportedDevices);
}

NTSTATUS NTAPI DxgkDdiQueryChildRelations(PVOID MiniportDeviceContext, PDXGK_CHILD_DESCRIPTOR ChildRelations,
                                          ULONG ChildRelationsSize)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter || !ChildRelations)
        return STATUS_INVALID_PARAMETER;
    const ULONG children = QxgmCountChildren(adapter);
    const ULONGLONG needed = (static_cast<ULONGLONG>(children) + 1) * sizeof(DXGK_CHILD_DESCRIPTOR);
    if (ChildRelationsSize < needed)
        return STATUS_BUFFER_TOO_SMALL;
    std::memset(ChildRelations, 0, ChildRelationsSize);
    QxgmPostCode(adapter, kPostRelationsBegin);

    // No more descriptors than children reported: the array holds that many
    // and the zeroed entry after them.
    ULONG written = 0;
    const QxgmDisplayState &display = adapter->Display;
    if (ListAccepted(adapter)) {
        for (ULONG k = 0; k < display.AcpiDisplayOutputCount && written < children; k++) {
            const ULONG word = QxgmAcpiDisplayOutputWord(adapter, k);
            const ULONG id = word & 0xFFFF;
            DXGK_CHILD_DESCRIPTOR *d = &ChildRelations[written++];
            DescribeVideoOutput(adapter, d, id, ListedDevice(adapter, id));
            if (word & kNonMonitorOutput) {
                d->ChildDeviceType = TypeOther;
                d->ChildCapabilities.Type.OtherDevice.InterfaceTechnology = 0;
                d->ChildCapabilities.HpdAwareness = HpdAwarenessAlwaysConnected;
            }
        }
    } else {
        for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5 && written < children; bit <<= 1)
            if (display.Masks.SupportedDevices & bit)
                DescribeVideoOutput(adapter, &ChildRelations[written++], 0, bit);
    }
    QxgmPostCode(adapter, kPostRelationsEnd);
    return STATUS_SUCCESS;
}

UCHAR QxgmGetLcdStatus(QxgmAdapter *adapter, ULONG bit, BOOLEAN)
{
    if (!adapter || !IsPanel(bit))
        return 0;
    QxgmDisplayState &display = adapter->Display;
    const ULONG connected = display.Masks.ConnectStatus;
    UCHAR result = (connected & bit) ? 1 : 0;
    if (!adapter->Hw.OemAcpiSwitch || adapter->Power.LidLogicSuspended)
        return result;
    const bool lidClosed = display.LidState == 0;
    const bool othersConnected = (connected & ~QXGM_DEVICE_LCD) != 0;
    if (adapter->OsVersion > 0x600)
        return lidClosed && othersConnected ? 0 : 1;
    if (!lidClosed || !othersConnected)
        return result;
    if (display.LidClosePending) {
        // The panel stays for a while after the lid closed: a quick reopen
        // must not switch the display away.
        if (QxgmSystemTime() - display.LidCloseTime < kLidCloseSettle)
            return result;
        display.LidClosePending = 0;
    }
    return 0;
}

UCHAR QxgmDetectSharedConnector(QxgmAdapter *adapter, ULONG uid, PULONG bit)
{
    for (ULONG e = 0; e < 2; e++) {
        const QxgmSharedConnector entry = QxgmSharedConnectorEntry(adapter, e);
        if (entry.ChildUid == 0 || entry.ChildUid != uid)
            continue;
        for (ULONG member = 1; member <= QXGM_DEVICE_DP5; member <<= 1) {
            UCHAR found = 0;
            if ((entry.Members & member) && ProbeWithoutLoad(adapter, member, &found) && found) {
                if (bit)
                    *bit = member;
                return 1;
            }
        }
        return 0;
    }
    return 0;
}

NTSTATUS NTAPI DxgkDdiQueryChildStatus(PVOID MiniportDeviceContext, PDXGK_CHILD_STATUS ChildStatus,
                                       BOOLEAN NonDestructiveOnly)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter || !ChildStatus)
        return STATUS_INVALID_PARAMETER;
    const bool locked = ModeMutexInUse(adapter) && QxgmAcquireModeMutex(adapter, TRUE);
    QxgmPostCode(adapter, kPostStatusBegin);
    QxgmDisplayState &display = adapter->Display;
    QxgmDeviceMasks &masks = display.Masks;
    do {
        if (ChildStatus->Type != StatusConnection)
            break;
        ULONG bit = QxgmChildUidToDeviceBit(adapter, ChildStatus->ChildUid);
        if (adapter->Hw.FeatureFlags & QXGM_FF_SIMULATOR) {
            // The CRT-only board: nothing but the CRT is ever connected.
            masks.ConnectStatus = QXGM_DEVICE_CRT;
            if (bit != QXGM_DEVICE_CRT)
                break;
        }
        if (adapter->Power.SuspendOrHibInProgress) {
            ChildStatus->HotPlug.Connected =
                (masks.ConnectStatus & bit) || (masks.ConnectStatus == 0 && bit == masks.DefaultDevice);
            break;
        }
        UCHAR connected = 0;
        if ((adapter->Hw.AdapterFlags & QXGM_AF_ACPI_OUTPUTS) &&
            QxgmIsSharedConnectorUid(adapter, ChildStatus->ChildUid))
            connected = QxgmDetectSharedConnector(adapter, ChildStatus->ChildUid, &bit);
        else if (NonDestructiveOnly)
            connected = StatusWithoutLoad(adapter, bit);
        else
            connected = StatusWithLoad(adapter, bit);
        // In span mode the CRT counts only as the one device connected.
        const ULONG span = QXGM_AF_SIMULTANEOUS | QXGM_AF_SIMULTANEOUS_SPAN;
        if ((adapter->Hw.AdapterFlags & span) == span && bit == QXGM_DEVICE_CRT &&
            masks.ConnectStatus != QXGM_DEVICE_CRT) {
            ChildStatus->HotPlug.Connected = FALSE;
            break;
        }
        ChildStatus->HotPlug.Connected = connected ? TRUE : FALSE;
        const ULONG before = masks.ConnectStatus;
        masks.ConnectStatus = connected ? before | bit : before & ~bit;
        if (masks.ConnectStatus == before || !display.FirstModeSetDone)
            break;
        if (connected || !(adapter->Hw.AdapterFlags & QXGM_AF_ACPI_OUTPUTS))
            QxgmRefreshConnectedMonitors(adapter, bit);
        std::memset(display.SourceListKeys, 0, sizeof display.SourceListKeys);
        QxgmRebuildSourceModeLists(adapter, 0);
        QxgmIndicateChildStatus(adapter, ChildStatus);
    } while (false);
    if (locked)
        QxgmReleaseModeMutex(adapter);
    QxgmPostCode(adapter, kPostStatusEnd);
    return STATUS_SUCCESS;
}

ULONG QxgmRedetectAnalogDevices(QxgmAdapter *adapter)
{
    QxgmDeviceMasks &masks = adapter->Display.Masks;
    const ULONG analogue[] = {QXGM_DEVICE_CRT, QXGM_DEVICE_CRT2, QXGM_DEVICE_TV, QXGM_DEVICE_HDTV};
    for (ULONG bit : analogue) {
        if (!(masks.SupportedDevices & bit))
            continue;
        UCHAR found = 0;
        BOOLEAN answered =
            IsChildTv(bit) ? ProbeWithLoad(adapter, bit, &found) : ProbeWithoutLoad(adapter, bit, &found);
        if (answered && !found && !IsChildTv(bit))
            answered = ProbeWithLoad(adapter, bit, &found);
        if (answered)
            masks.ConnectStatus = found ? masks.ConnectStatus | bit : masks.ConnectStatus & ~bit;
    }
    QxgmRefreshConnectedMonitors(adapter, masks.ConnectStatus);
    // The raw set is kept with the switch off too: turning it on later
    // asks for pairs of what is connected.
    masks.PreFilter = masks.ConnectStatus;
    if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS)
        masks.ConnectStatus &= ~QxgmSimultaneousConflicts(adapter, masks.ConnectStatus);
    return 0;
}
