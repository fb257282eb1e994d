// AddDevice and RemoveDevice: the life of the adapter context.
#include <cstring>

#include "command/devices.h"
#include "command/video.h"
#include "core/adapter.h"
#include "control/control.h"
#include "core/ddi.h"
#include "display/display.h"
#include "interrupt/interrupt.h"
#include "memory/gart.h"
#include "memory/region_heap.h"
#include "scanout/scanout.h"
#include "services/services.h"

namespace
{

ULONG OsVersionCode()
{
    RTL_OSVERSIONINFOW version;
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    if (NT_SUCCESS(RtlGetVersion(&version)) && version.dwMajorVersion == 6 && version.dwMinorVersion == 0)
        return 0x600;
    return 0x601;
}

VOID FillOperations(QxgmAdapter *adapter)
{
    adapter->WriteRegisterUchar = WRITE_REGISTER_UCHAR;
    adapter->WriteRegisterUlong = WRITE_REGISTER_ULONG;
    adapter->ReadRegisterUchar = READ_REGISTER_UCHAR;
    adapter->ReadRegisterUlong = READ_REGISTER_ULONG;

    QxgmAdapterOps &ops = adapter->Ops;
    ops.SetSourceSurface = QxgmSetSourceSurface;
    ops.WaitEngineIdle = QxgmWaitEngineIdle;
    ops.AcquireVideoEngine = QxgmAcquireVideoEngine;
    ops.ReleaseVideoEngine = QxgmReleaseVideoEngine;
    ops.FillOverlayGeometry = QxgmFillOverlayGeometry;
    ops.Empty = nullptr;
    ops.AllowDeviceSharing = QxgmAllowDeviceSharing;
    ops.ShareDeviceAllocations = QxgmShareDeviceAllocations;
    ops.IsAllocationShared = QxgmIsAllocationShared;
    ops.CheckDirectVideoSurface = QxgmCheckDirectVideoSurface;
    ops.DisableEngineInterrupts = QxgmDisableEngineInterrupts;
    ops.EnableEngineInterrupts = QxgmEnableEngineInterrupts;
    ops.EndVideoPlayback = QxgmEndVideoPlayback;
    ops.SetVideoPacing = QxgmSetVideoPacing;
    ops.ClearVideoSlots = QxgmClearVideoSlots;
    // The video frame queue's lock, shared by the submission path and the frame DPC.
    KeInitializeSpinLock(&adapter->Video.QueueLock);
}

} // namespace

NTSTATUS NTAPI DxgkDdiAddDevice(PDEVICE_OBJECT PhysicalDeviceObject, PVOID *MiniportDeviceContext)
{
    if (!MiniportDeviceContext)
        return STATUS_INVALID_PARAMETER;
    auto *adapter = static_cast<QxgmAdapter *>(QxgmAllocatePool(0, sizeof(QxgmAdapter), QXGM_POOL_TAG));
    if (!adapter) {
        *MiniportDeviceContext = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(adapter, 0, sizeof(*adapter));
    adapter->Self = adapter;
    adapter->PhysicalDeviceObject = PhysicalDeviceObject;
    adapter->OsVersion = OsVersionCode();

    FillOperations(adapter);
    QxgmInitControlState(adapter);
    // The device-switch requests refresh the pointer through the scan-out.
    adapter->Control.RefreshPointer = QxgmRefreshPointerPosition;
    adapter->Ring.CommandRingSwitch = 1;
    adapter->Submission.SubmissionSwitch = 0;

    for (QxgmAdapter *&slot : QxgmAdapterSlots) {
        if (!slot) {
            slot = adapter;
            break;
        }
    }
    QxgmAdapterCount++;

    QxgmRegisterPowerSettingCallback(adapter, PhysicalDeviceObject);
    *MiniportDeviceContext = adapter;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI DxgkDdiRemoveDevice(PVOID MiniportDeviceContext)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    // The removal always succeeds: a null context has nothing to remove.
    if (!adapter)
        return STATUS_SUCCESS;
    // A start that failed half-way is never stopped by the graphics kernel:
    // what it left running goes here, before the context does.
    for (QxgmAdapter *member = QxgmFirstStartedAdapter; member; member = member->ChainNext) {
        if (member == adapter) {
            DxgkDdiStopDevice(adapter);
            break;
        }
    }
    for (QxgmAdapter *&slot : QxgmAdapterSlots)
        if (slot == adapter)
            slot = nullptr;
    QxgmAdapterCount--;
    QxgmUnregisterPowerSetting(adapter);
    QxgmTeardownControlState(adapter);
    QxgmReleaseGart(adapter); // a start that failed part-way left no stop to do it
    QxgmRegionHeapDestroy(adapter->Allocations.RegionHeap);
    adapter->Allocations.RegionHeap = nullptr;
    QxgmFreePool(adapter->KernelInterface);
    QxgmFreePool(adapter->DeviceInfo);
    QxgmFreePool(adapter);
    return STATUS_SUCCESS;
}
