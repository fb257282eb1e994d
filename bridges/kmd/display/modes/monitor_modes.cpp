// The monitors' modes: the device's own modes recommended to the graphics
// kernel for its monitor (with GTF timings), the operating system's
// additional monitor modes imported into the device's monitor list once,
// a custom mode added to the monitor, and the committed target of a child.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "services/services.h"

namespace
{

constexpr ULONG kPostRecommendEnter = 44;
constexpr ULONG kPostRecommendExit = 45;
constexpr ULONG kRefusedWidth = 656, kRefusedHeight = 496;

const DXGK_MONITOR_INTERFACE *QueryMonitorInterface(QxgmAdapter *adapter,
                                                    DXGK_MONITOR_INTERFACE_VERSION version)
{
    const DXGKRNL_INTERFACE *kernel = adapter->KernelInterface;
    if (!kernel || !kernel->DxgkCbQueryMonitorInterface)
        return nullptr;
    auto query = reinterpret_cast<PDXGKCB_QUERYMONITORINTERFACE>(kernel->DxgkCbQueryMonitorInterface);
    const DXGK_MONITOR_INTERFACE *monitor = nullptr;
    if (!NT_SUCCESS(query(kernel->DeviceHandle, version, &monitor)))
        return nullptr;
    return monitor;
}

// Adds the mode once per scan type of its mask (progressive first); the
// status of the last addition, or of a creation that failed.
NTSTATUS AddPerScanType(QxgmAdapter *adapter, const QxgmDeviceRecord *record,
                        D3DKMDT_HMONITORSOURCEMODESET set, const DXGK_MONITORSOURCEMODESET_INTERFACE *modes,
                        const QxgmModeRecord &mode)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG scan = QXGM_SCAN_PROGRESSIVE; scan <= QXGM_SCAN_INTERLACED; scan <<= 1) {
        if (!(mode.scanMask & scan))
            continue;
        status = QxgmAddMonitorSourceMode(adapter, record, set, modes, &mode, scan == QXGM_SCAN_INTERLACED);
        if (status == STATUS_NO_MEMORY || status == STATUS_UNSUCCESSFUL)
            break;
    }
    return status;
}

// One additional timing as a monitor-list record; false for a timing
// without a total or without a refresh of at least 1 Hz.
bool ConvertTiming(const DXGK_TARGETMODE_DETAIL_TIMING &timing, ULONG deviceBit, QxgmModeRecord *out)
{
    const DISPLAYID_DETAILED_TIMING_TYPE_I &t = timing.DetailTiming;
    const ULONGLONG hTotal = static_cast<ULONGLONG>(t.HorizontalActivePixels) + t.HorizontalBlankPixels;
    const ULONGLONG vTotal = static_cast<ULONGLONG>(t.VerticalActiveLines) + t.VerticalBlankLines;
    const bool interlaced = t.ScanningType != 0;
    ULONGLONG total = hTotal * vTotal;
    if (interlaced)
        total /= 2;
    if (total == 0)
        return false;
    std::memset(out, 0, sizeof *out);
    out->width = t.HorizontalActivePixels;
    out->height = t.VerticalActiveLines;
    out->refreshRate = static_cast<ULONG>(static_cast<ULONGLONG>(t.PixelClock) * 10000 * 100 / total);
    if (out->refreshRate < 100)
        return false;
    out->scanMask = interlaced ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
    out->origin = QXGM_ORIGIN_NEAR;
    out->deviceBit = deviceBit;
    return true;
}

} // namespace

NTSTATUS QxgmAddMonitorSourceMode(QxgmAdapter *adapter, const QxgmDeviceRecord *record,
                                  D3DKMDT_HMONITORSOURCEMODESET set,
                                  const DXGK_MONITORSOURCEMODESET_INTERFACE *modes,
                                  const QxgmModeRecord *mode, ULONG interlaced)
{
    D3DKMDT_MONITOR_SOURCE_MODE *info = nullptr;
    NTSTATUS status = modes->pfnCreateNewModeInfo(set, &info);
    if (!NT_SUCCESS(status) || !info)
        return status == STATUS_NO_MEMORY ? STATUS_NO_MEMORY : STATUS_UNSUCCESSFUL;

    if (!QxgmModeSignal(adapter, record, mode, mode->width, mode->height, interlaced, &info->VideoSignalInfo)) {
        // No GTF timing: the mode is left out of the set, which is no failure.
        modes->pfnReleaseModeInfo(set, info);
        return STATUS_SUCCESS;
    }
    // A monitor source mode is never described by the GTF standard.
    info->VideoSignalInfo.VideoStandard = D3DKMDT_VSS_OTHER;
    info->ColorBasis = D3DKMDT_CB_SRGB;
    info->ColorCoeffDynamicRanges = {8, 8, 8, 0};
    info->Origin = D3DKMDT_MCO_DRIVER;
    info->Preference = D3DKMDT_MP_NOTPREFERRED;

    status = modes->pfnAddMode(set, info);
    if (!NT_SUCCESS(status))
        modes->pfnReleaseModeInfo(set, info);
    return status;
}

NTSTATUS APIENTRY DxgkDdiRecommendMonitorModes(const HANDLE hAdapter,
                                               const DXGKARG_RECOMMENDMONITORMODES *args)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args || !args->pMonitorSourceModeSetInterface)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, kPostRecommendEnter);
    const ULONG bit = QxgmChildUidToDeviceBit(adapter, args->VideoPresentTargetId);
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    QxgmDeviceModes *deviceModes = QxgmGetDeviceModes(adapter, bit);
    if (!record || !deviceModes) {
        QxgmPostCode(adapter, kPostRecommendExit);
        return STATUS_INVALID_PARAMETER;
    }
    QxgmAcquireModeMutex(adapter, TRUE);
    const bool vista = adapter->OsVersion == 0x600;
    const bool cloneRotation = (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) != 0;
    ULONG count = 0;
    QxgmModeRecord *candidates = nullptr;
    const QxgmModeRecord *list = nullptr;
    if (vista) {
        if (QxgmBuildMonitorCandidateList(adapter, bit, adapter->Display.Modes.listFilter | 2, &count,
                                          &candidates))
            list = candidates;
        else
            count = 0;
    } else {
        count = deviceModes->modes.count;
        list = deviceModes->modes.entries;
    }

    const D3DKMDT_HMONITORSOURCEMODESET set = args->hMonitorSourceModeSetToAdd;
    const DXGK_MONITORSOURCEMODESET_INTERFACE *modes = args->pMonitorSourceModeSetInterface;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count; i++) {
        status = AddPerScanType(adapter, record, set, modes, list[i]);
        if (status == STATUS_NO_MEMORY || status == STATUS_UNSUCCESSFUL)
            break;
    }

    // The rotated clone shows the largest device's picture: its largest
    // mode joins the monitor's.
    if (!vista && cloneRotation && NT_SUCCESS(status)) {
        const ULONG largest = QxgmFindLargestActiveDevice(adapter);
        const QxgmDeviceModes *largestModes = QxgmGetDeviceModes(adapter, largest);
        const QxgmDeviceRecord *largestRecord = QxgmGetDeviceRecord(adapter, largest);
        if (largest && largest != bit && largestModes && largestModes->modes.count && largestRecord) {
            QxgmModeRecord mode = largestModes->modes.entries[largestModes->modes.count - 1];
            // A device that knows no native refresh keeps its mode's own:
            // a mode without a refresh never reaches the graphics kernel.
            if (largestRecord->nativeRefresh)
                mode.refreshRate = mode.biosRefreshRate = largestRecord->nativeRefresh;
            mode.scanMask = QXGM_SCAN_PROGRESSIVE;
            status = QxgmAddMonitorSourceMode(adapter, record, set, modes, &mode, 0);
        }
    }

    if (candidates)
        QxgmFreePool(candidates);
    if (!vista && !cloneRotation) {
        QxgmImportMonitorModes(adapter, bit);
        QxgmBuildCombinedModeList(adapter, record);
    }
    QxgmReleaseModeMutex(adapter);
    QxgmPostCode(adapter, kPostRecommendExit);
    return status;
}

VOID QxgmImportMonitorModes(QxgmAdapter *adapter, ULONG bit)
{
    QxgmDeviceModes *deviceModes = QxgmGetDeviceModes(adapter, bit);
    if (adapter->OsVersion < 0x601 || !deviceModes || deviceModes->monitor.count)
        return;
    auto *monitor = reinterpret_cast<const DXGK_MONITOR_INTERFACE_V2 *>(
        QueryMonitorInterface(adapter, DXGK_MONITOR_INTERFACE_VERSION_V2));
    if (!monitor || monitor->Version != DXGK_MONITOR_INTERFACE_VERSION_V2)
        return;
    const HANDLE kernel = adapter->KernelInterface->DeviceHandle;
    DWORD count = 0;
    const DXGK_TARGETMODE_DETAIL_TIMING *timings = nullptr;
    if (!NT_SUCCESS(monitor->pfnGetAdditionalMonitorModeSet(kernel, QxgmDeviceBitToChildUid(adapter, bit),
                                                            &count, &timings)) ||
        !timings)
        return;
    QxgmModeRecord *list = nullptr;
    ULONG kept = 0;
    // The record array is count x 56 bytes: a count that overflows it is
    // refused, as is an empty set.
    if (count && count <= 0xFFFFFFFFu / sizeof(QxgmModeRecord))
        list = QxgmAllocateModes(count);
    if (list) {
        for (DWORD i = 0; i < count; i++) {
            QxgmModeRecord mode;
            if (!ConvertTiming(timings[i], bit, &mode))
                continue;
            if (mode.width == kRefusedWidth && mode.height == kRefusedHeight)
                continue;
            list[kept++] = mode;
        }
    }
    monitor->pfnReleaseAdditionalMonitorModeSet(kernel, timings);
    if (!list)
        return;
    if (kept == 0) {
        QxgmFreePool(list);
        return;
    }
    deviceModes->monitor.count = kept;
    deviceModes->monitor.entries = list;
}

ULONG QxgmBuildMonitorCandidateList(QxgmAdapter *adapter, ULONG bit, ULONG filter, PULONG count,
                                    QxgmModeRecord **list)
{
    *count = 0;
    *list = nullptr;
    if (QxgmDeviceRecordIndex(bit) >= QXGM_DISPLAY_DEVICE_COUNT ||
        !(adapter->Display.Modes.initialisedDevices & bit))
        return 0;
    QxgmSourceListKey key;
    std::memset(&key, 0, sizeof key);
    if (!QxgmMakeSourceListKey(adapter, bit, bit, 0, 0, &key))
        return 0;
    return QxgmBuildSourceModeList(adapter, 0, &key, filter | 2, count, list);
}

ULONG QxgmAddCustomModeToMonitor(QxgmAdapter *adapter, ULONG source, ULONG bit,
                                 const QxgmDisplayModeRecord *request)
{
    if (source >= QXGM_SOURCE_COUNT)
        return 0;
    const QxgmModeList &sourceList = adapter->Display.Modes.sources[source];
    const ULONG index = QxgmFindSourceModeIndex(adapter, sourceList.entries, sourceList.count, request);
    if (index >= sourceList.count || !(sourceList.entries[index].flags & QXGM_MODE_CUSTOM))
        return 0;
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    const DXGK_MONITOR_INTERFACE *monitor = QueryMonitorInterface(adapter, DXGK_MONITOR_INTERFACE_VERSION_V1);
    if (!record || !monitor)
        return 0;
    const HANDLE kernel = adapter->KernelInterface->DeviceHandle;
    D3DKMDT_HMONITORSOURCEMODESET set = nullptr;
    const DXGK_MONITORSOURCEMODESET_INTERFACE *modes = nullptr;
    if (!NT_SUCCESS(monitor->pfnAcquireMonitorSourceModeSet(kernel, QxgmDeviceBitToChildUid(adapter, bit),
                                                            &set, &modes)) ||
        !set || !modes)
        return 0;
    const NTSTATUS status = AddPerScanType(adapter, record, set, modes, sourceList.entries[index]);
    monitor->pfnReleaseMonitorSourceModeSet(kernel, set);
    return NT_SUCCESS(status) ? 1 : 0;
}

ULONG QxgmFindCommittedTarget(QxgmAdapter *adapter, ULONG childUid, PULONG slot)
{
    if (!childUid)
        return 0;
    for (ULONG source = 0; source < QXGM_SOURCE_COUNT; source++) {
        const QxgmCommittedSource &committed = adapter->Display.Modes.committed[source];
        for (ULONG i = 0; i < 2; i++) {
            if (committed.pathTargets[i] != childUid)
                continue;
            std::memcpy(slot, committed.targetSlots[i], sizeof committed.targetSlots[i]);
            return 1;
        }
    }
    return 0;
}
