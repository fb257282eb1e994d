// StartDevice: brings an added adapter up. The order matters: later steps
// rely on what earlier ones set up.
#include <cstring>

#include "command/devices.h"
#include "control/control.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "display/display.h"
#include "hardware/bring_up.h"
#include "interrupt/interrupt.h"
#include "memory/gart.h"
#include "power/power_transitions.h"
#include "services/services.h"

namespace
{

constexpr ULONG kPostStartBringUp = 0x10;
constexpr ULONG kPostEngineFailed = 0x11;
constexpr ULONG kPostStarted = 0x12;
constexpr ULONG kRegEngineState = 0x300A4;
constexpr ULONG kFenceMarker = 0xDEADBEEF;

VOID AllocateSharedBuffers(QxgmAdapter *adapter)
{
    PHYSICAL_ADDRESS lowest{}, highest{}, boundary{};
    highest.QuadPart = -1;
    adapter->SubmissionShared =
        QxgmAllocateContiguous(adapter, QXGM_SUBMISSION_SHARED_SIZE, lowest, highest, boundary, MmCached);
    if (adapter->SubmissionShared)
        std::memset(adapter->SubmissionShared, 0, QXGM_SUBMISSION_SHARED_SIZE);
    adapter->ClockShared = static_cast<PULONG>(
        QxgmAllocateContiguous(adapter, QXGM_CLOCK_SHARED_SIZE, lowest, highest, boundary, MmCached));
    if (adapter->ClockShared)
        std::memset(adapter->ClockShared, 0, QXGM_CLOCK_SHARED_SIZE);
    std::memset(adapter->ClockSharedKept, 0, sizeof adapter->ClockSharedKept);
}

VOID ResetHistoryRings(QxgmAdapter *adapter)
{
    QxgmSubmissionState &sub = adapter->Submission;
    const LONGLONG now = QxgmSystemTime();
    for (ULONG ring = 0; ring < QXGM_HISTORY_RINGS; ring++) {
        std::memset(sub.HistoryRing[ring], 0, QXGM_HISTORY_RING_SIZE);
        sub.HistoryIndex[ring] = 0;
        std::memcpy(sub.HistoryRing[ring], &now, sizeof(now));
        sub.HistoryLastEvent[ring] = now;
    }
}

// The engine, the displays and the submission state, once the bus number is
// known: hardware initialisation, the frame-buffer windows, the engine's
// memory and start-up, the peer windows, the children and sources, the
// fence markers. Returns the status StartDevice ends with; 'early' says the
// status must be returned at once, before the closing steps.
NTSTATUS BringUpEngineAndDisplays(QxgmAdapter *adapter, PULONG sources, PULONG children, bool *early)
{
    *early = false;
    adapter->Submission.EngineReinitPending = 1;
    QxgmReadAcpiDisplayOutputs(adapter);
    QxgmBuildVideoKeyPath(adapter);

    QxgmInstallDisplayInterruptHooks(adapter);
    QxgmInitHardware(adapter);
    QxgmSavePowerShadows(adapter);
    // The hot-plug sources of the supported devices join the enable mask
    // (not in simulator mode, whose mask is the first blank alone); the
    // first submission's re-arm turns the line on.
    if (!adapter->Hw.SimulatorMode && adapter->Display.Masks.HotplugSources)
        QxgmUpdateInterruptMask(adapter, adapter->Display.Masks.HotplugSources, 0);
    if (!QxgmMapFrameBufferWindows(adapter))
        return static_cast<NTSTATUS>(0xFFFFFFFF);
    QxgmApplyColourDefaults(adapter);

    NTSTATUS status = QxgmAllocateEngineBuffers(adapter);
    if (!NT_SUCCESS(status)) {
        *early = true;
        return status;
    }
    QxgmReservePrivateWindow(adapter);
    if (QxgmReadRegisterAt(adapter, kRegEngineState) != 0)
        QxgmResetEngine(adapter);
    status = QxgmInitEngine(adapter);
    if (!NT_SUCCESS(status)) {
        QxgmPostCode(adapter, kPostEngineFailed);
        *early = true;
        return status;
    }

    status = STATUS_SUCCESS;
    // Every member maps the windows of the members started so far: the
    // last to start completes them.
    if (adapter->LinksInChain > 1)
        status = QxgmMapPeerWindows(adapter);
    else if (adapter->LinksInChain < 2 && QxgmAdapterCount > 1)
        status = QxgmMapPeerWindowsUnlinked(adapter);
    if (!NT_SUCCESS(status)) {
        *early = true;
        return status;
    }

    const ULONG childCount = QxgmCountChildren(adapter);
    *children = childCount;
    *sources = childCount > 1 ? 2 : 1;

    QxgmResetSubmissionState(adapter);
    for (ULONG &marker : adapter->Submission.FenceProgress)
        marker = kFenceMarker;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS NTAPI DxgkDdiStartDevice(PVOID MiniportDeviceContext, PDXGK_START_INFO DxgkStartInfo,
                                  PDXGKRNL_INTERFACE DxgkInterface, PULONG NumberOfVideoPresentSources,
                                  PULONG NumberOfChildren)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter || !DxgkStartInfo || !DxgkInterface || !NumberOfVideoPresentSources || !NumberOfChildren)
        return STATUS_INVALID_PARAMETER;

    adapter->AdapterGuid = DxgkStartInfo->AdapterGuid;
    // Under the hybrid manager the loader's support layer gets the interface
    // from here; the service layer here always calls through the adapter's
    // own copy, so there is nothing more to hand over.
    *NumberOfVideoPresentSources = 1;
    *NumberOfChildren = 2;

    if (!adapter->KernelInterface)
        adapter->KernelInterface =
            static_cast<DXGKRNL_INTERFACE *>(QxgmAllocatePool(0, sizeof(DXGKRNL_INTERFACE), QXGM_POOL_TAG));
    if (!adapter->KernelInterface)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(adapter->KernelInterface, DxgkInterface, sizeof(DXGKRNL_INTERFACE));
    adapter->Self = adapter;

    if (!adapter->DeviceInfo)
        adapter->DeviceInfo =
            static_cast<DXGK_DEVICE_INFO *>(QxgmAllocatePool(0, sizeof(DXGK_DEVICE_INFO), QXGM_POOL_TAG));
    if (adapter->DeviceInfo) {
        std::memset(adapter->DeviceInfo, 0, sizeof(DXGK_DEVICE_INFO));
        if (DxgkInterface->DxgkCbGetDeviceInformation)
            DxgkInterface->DxgkCbGetDeviceInformation(DxgkInterface->DeviceHandle, adapter->DeviceInfo);
    }

    QxgmQueryPlatformAcpiMethods(adapter);
    QxgmReadRotationOptions(adapter);

    QxgmCreateAdapterObjects(adapter);
    QxgmBuildUtilityCommandTable(adapter);
    ULONG supportSamm = 1;
    QxgmSetRegistryParameter(adapter, u"SupportSAMM", &supportSamm, sizeof(supportSamm));

    AllocateSharedBuffers(adapter);
    ResetHistoryRings(adapter);

    QxgmBringUpAdapter(adapter); // the start goes on whatever it answers
    QxgmPostCode(adapter, kPostStartBringUp);

    ULONG busNumber = 0, length = 0;
    PDEVICE_OBJECT pdo = adapter->DeviceInfo ? adapter->DeviceInfo->PhysicalDeviceObject : nullptr;
    NTSTATUS status =
        pdo ? IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof(busNumber), &busNumber, &length)
            : STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status))
        adapter->BusNumber = busNumber;

    QxgmAppendStartedAdapter(adapter);

    if (NT_SUCCESS(status)) {
        bool early = false;
        status = BringUpEngineAndDisplays(adapter, NumberOfVideoPresentSources, NumberOfChildren, &early);
        if (early)
            return status;
    }

    QxgmRegisterProcessNotify();
    if (adapter->LinksInChain < 2 && QxgmAdapterCount > 1)
        QxgmRunPeerTest(adapter);
    if ((adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) && adapter->OsVersion >= 0x601 &&
        adapter->Display.ConfigurationPresetFound)
        QxgmApplyConfigurationPreset(adapter);

    QxgmPostCode(adapter, kPostStarted);
    return status;
}
