// DriverEntry: fills the entry table and registers it, with the outside
// hybrid manager when the machine is set up for it, else with the graphics
// kernel.
#include <cstring>

#include "core/adapter.h"
#include "command/device.h"
#include "adapter_info/adapter_info.h"
#include "core/ddi.h"
#include "control/control.h"
#include "command/paging.h"
#include "command/recovery.h"
#include "command/render.h"
#include "display/display.h"
#include "display/vidpn/vidpn.h"
#include "command/submission.h"
#include "interrupt/interrupt.h"
#include "present/present.h"
#include "present/render_km.h"
#include "scanout/scanout.h"
#include "memory/allocation.h"
#include "power/power_transitions.h"
#include "services/services.h"

namespace
{

constexpr ULONG kHybridMarker = 1929;

// "bMAMM" = 1929 under the hybrid control key; a missing key or value is no.
bool HybridManagerConfigured()
{
    ULONG marker = 0;
    NTSTATUS status = QxgmReadRegistryDwordAbsolute(
        u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MAMMControl", u"bMAMM", &marker);
    return NT_SUCCESS(status) && marker == kHybridMarker;
}

// Hands the table to the manager. Returns the manager's answer, or a
// failure status when its device is not there.
NTSTATUS HandToHybridManager(PDRIVER_INITIALIZATION_DATA initData, bool *requestBuilt)
{
    *requestBuilt = true;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\NTPNP_PCI0023");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &device);
    if (!NT_SUCCESS(status))
        return status;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp =
        IoBuildDeviceIoControlRequest(QXGM_IOCTL_HYBRID_REGISTER, device, initData,
                                      sizeof(DRIVER_INITIALIZATION_DATA), nullptr, 0, TRUE, &done, &io);
    if (!irp) {
        ObDereferenceObject(file);
        *requestBuilt = false;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    // The file object keeps the device alive: release it only after the
    // request is done.
    ObDereferenceObject(file);
    return status;
}

} // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    DRIVER_INITIALIZATION_DATA initData;
    std::memset(&initData, 0, sizeof(initData));
    initData.Version = DXGKDDI_INTERFACE_VERSION_WIN7;
    initData.DxgkDdiAddDevice = DxgkDdiAddDevice;
    initData.DxgkDdiStartDevice = DxgkDdiStartDevice;
    initData.DxgkDdiStopDevice = DxgkDdiStopDevice;
    initData.DxgkDdiRemoveDevice = DxgkDdiRemoveDevice;
    initData.DxgkDdiDispatchIoRequest = DxgkDdiDispatchIoRequest;
    initData.DxgkDdiEscape = DxgkDdiEscape;
    initData.DxgkDdiResetDevice = DxgkDdiResetDevice;
    initData.DxgkDdiUnload = DxgkDdiUnload;
    initData.DxgkDdiControlEtwLogging = DxgkDdiControlEtwLogging;
    initData.DxgkDdiLinkDevice = DxgkDdiLinkDevice;
    initData.DxgkDdiQueryAdapterInfo = reinterpret_cast<PVOID>(DxgkDdiQueryAdapterInfo);
    initData.DxgkDdiInterruptRoutine = DxgkDdiInterruptRoutine;
    initData.DxgkDdiDpcRoutine = DxgkDdiDpcRoutine;
    initData.DxgkDdiQueryChildRelations = DxgkDdiQueryChildRelations;
    initData.DxgkDdiQueryChildStatus = DxgkDdiQueryChildStatus;
    initData.DxgkDdiQueryDeviceDescriptor = DxgkDdiQueryDeviceDescriptor;
    initData.DxgkDdiNotifyAcpiEvent = DxgkDdiNotifyAcpiEvent;
    initData.DxgkDdiSetPowerState = reinterpret_cast<PVOID>(DxgkDdiSetPowerState);
    initData.DxgkDdiRecommendMonitorModes = reinterpret_cast<PVOID>(DxgkDdiRecommendMonitorModes);
    initData.DxgkDdiControlInterrupt = reinterpret_cast<PVOID>(DxgkDdiControlInterrupt);
    initData.DxgkDdiGetScanLine = reinterpret_cast<PVOID>(DxgkDdiGetScanLine);
    initData.DxgkDdiQueryCurrentFence = reinterpret_cast<PVOID>(DxgkDdiQueryCurrentFence);
    initData.DxgkDdiRender = reinterpret_cast<PVOID>(DxgkDdiRender);
    initData.DxgkDdiPatch = reinterpret_cast<PVOID>(DxgkDdiPatch);
    initData.DxgkDdiSubmitCommand = reinterpret_cast<PVOID>(DxgkDdiSubmitCommand);
    initData.DxgkDdiBuildPagingBuffer = reinterpret_cast<PVOID>(DxgkDdiBuildPagingBuffer);
    initData.DxgkDdiPreemptCommand = reinterpret_cast<PVOID>(DxgkDdiPreemptCommand);
    initData.DxgkDdiResetFromTimeout = reinterpret_cast<PVOID>(DxgkDdiResetFromTimeout);
    initData.DxgkDdiRestartFromTimeout = reinterpret_cast<PVOID>(DxgkDdiRestartFromTimeout);
    initData.DxgkDdiCollectDbgInfo = reinterpret_cast<PVOID>(DxgkDdiCollectDbgInfo);
    initData.DxgkDdiCreateAllocation = reinterpret_cast<PVOID>(DxgkDdiCreateAllocation);
    initData.DxgkDdiDestroyAllocation = reinterpret_cast<PVOID>(DxgkDdiDestroyAllocation);
    initData.DxgkDdiDescribeAllocation = reinterpret_cast<PVOID>(DxgkDdiDescribeAllocation);
    initData.DxgkDdiGetStandardAllocationDriverData =
        reinterpret_cast<PVOID>(DxgkDdiGetStandardAllocationDriverData);
    initData.DxgkDdiAcquireSwizzlingRange = reinterpret_cast<PVOID>(DxgkDdiAcquireSwizzlingRange);
    initData.DxgkDdiReleaseSwizzlingRange = reinterpret_cast<PVOID>(DxgkDdiReleaseSwizzlingRange);
    initData.DxgkDdiCreateDevice = reinterpret_cast<PVOID>(DxgkDdiCreateDevice);
    initData.DxgkDdiDestroyDevice = reinterpret_cast<PVOID>(DxgkDdiDestroyDevice);
    initData.DxgkDdiCreateContext = reinterpret_cast<PVOID>(DxgkDdiCreateContext);
    initData.DxgkDdiDestroyContext = reinterpret_cast<PVOID>(DxgkDdiDestroyContext);
    initData.DxgkDdiStopCapture = reinterpret_cast<PVOID>(QxgmDoNothing);
    initData.DxgkDdiCloseAllocation = reinterpret_cast<PVOID>(QxgmDoNothing);
    initData.DxgkDdiFlipOverlay = reinterpret_cast<PVOID>(QxgmDoNothing);
    initData.DxgkDdiOpenAllocation = reinterpret_cast<PVOID>(DxgkDdiOpenAllocation);
    initData.DxgkDdiIsSupportedVidPn = reinterpret_cast<PVOID>(DxgkDdiIsSupportedVidPn);
    initData.DxgkDdiCommitVidPn = reinterpret_cast<PVOID>(DxgkDdiCommitVidPn);
    initData.DxgkDdiUpdateActiveVidPnPresentPath = reinterpret_cast<PVOID>(DxgkDdiUpdateActiveVidPnPresentPath);
    initData.DxgkDdiEnumVidPnCofuncModality = reinterpret_cast<PVOID>(DxgkDdiEnumVidPnCofuncModality);
    initData.DxgkDdiRecommendVidPnTopology = reinterpret_cast<PVOID>(DxgkDdiRecommendVidPnTopology);
    initData.DxgkDdiRecommendFunctionalVidPn = reinterpret_cast<PVOID>(DxgkDdiRecommendFunctionalVidPn);
    initData.DxgkDdiSetVidPnSourceVisibility = reinterpret_cast<PVOID>(DxgkDdiSetVidPnSourceVisibility);
    initData.DxgkDdiPresent = reinterpret_cast<PVOID>(DxgkDdiPresent);
    initData.DxgkDdiRenderKm = reinterpret_cast<PVOID>(DxgkDdiRenderKm);
    initData.DxgkDdiCreateOverlay = reinterpret_cast<PVOID>(DxgkDdiCreateOverlay);
    initData.DxgkDdiUpdateOverlay = reinterpret_cast<PVOID>(DxgkDdiUpdateOverlay);
    initData.DxgkDdiDestroyOverlay = reinterpret_cast<PVOID>(DxgkDdiDestroyOverlay);
    initData.DxgkDdiSetVidPnSourceAddress = reinterpret_cast<PVOID>(DxgkDdiSetVidPnSourceAddress);
    initData.DxgkDdiSetPalette = reinterpret_cast<PVOID>(DxgkDdiSetPalette);
    initData.DxgkDdiSetPointerShape = reinterpret_cast<PVOID>(DxgkDdiSetPointerShape);
    initData.DxgkDdiSetPointerPosition = reinterpret_cast<PVOID>(DxgkDdiSetPointerPosition);
    initData.DxgkDdiQueryVidPnHWCapability = reinterpret_cast<PVOID>(DxgkDdiQueryVidPnHWCapability);

    QxgmHybridMode = HybridManagerConfigured() ? TRUE : FALSE;
    if (QxgmHybridMode) {
        bool built = true;
        NTSTATUS status = HandToHybridManager(&initData, &built);
        if (!built)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (NT_SUCCESS(status))
            return status;
    }
    return DxgkInitialize(DriverObject, RegistryPath, &initData);
}

VOID NTAPI DxgkDdiControlEtwLogging(BOOLEAN Enable, ULONG Flags, UCHAR Level)
{
    QxgmEtwEnabled = Enable;
    QxgmEtwFlags = Flags;
    QxgmEtwLevel = Level;
}

VOID NTAPI DxgkDdiUnload(VOID) {}
