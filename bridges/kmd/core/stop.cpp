// StopDevice: takes a started adapter down in the reverse of its start. The
// order matters: the engine goes before the objects it signals, every timer
// and DPC is stopped before its memory goes, the video-BIOS library is
// unloaded before its context is freed.
#include "bios/bios_interface.h"
#include "command/devices.h"
#include "control/control.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "display/display.h"
#include "hardware/bring_up.h"
#include "memory/gart.h"
#include "power/power.h"
#include "services/services.h"

namespace
{

constexpr ULONG kPostStopBegin = 0x13;
constexpr ULONG kPostStopped = 0x14;

VOID FreeSharedBuffers(QxgmAdapter *adapter)
{
    QxgmFreeContiguous(adapter, adapter->SubmissionShared, QXGM_SUBMISSION_SHARED_SIZE, MmCached);
    adapter->SubmissionShared = nullptr;
    QxgmFreeContiguous(adapter, adapter->ClockShared, QXGM_CLOCK_SHARED_SIZE, MmCached);
    adapter->ClockShared = nullptr;
}

// Scan-out and line-buffer state back to what the video BIOS expects.
VOID ClearScanOut(QxgmAdapter *adapter)
{
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x65, 0, 0xFC);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x67, 0, 0xF1);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC2, 0x67, 0, 0xF1);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x19, 0, 0x3F);
    QxgmWriteRegisterAt(adapter, 0x81C0, 0);
    QxgmWriteRegisterAt(adapter, 0x81C8, 0);
    QxgmWriteRegisterAt(adapter, 0x81B0, 0);
    QxgmWriteRegisterAt(adapter, 0x81B8, 0);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC3, 0, 0x7F);
    if (PVOID bios = adapter->Hw.BiosHandle) {
        CBiosD2D3LinebufferSharing(bios, 0, 0);
        CBiosD2D3LinebufferSharing(bios, 1, 0);
    }
}

} // namespace

NTSTATUS NTAPI DxgkDdiStopDevice(PVOID MiniportDeviceContext)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    // The stop always succeeds: a null context has nothing to stop.
    if (!adapter)
        return STATUS_SUCCESS;
    QxgmPostCode(adapter, kPostStopBegin);
    QxgmFreeAppProfileTables();
    QxgmReleaseAllNotifyEvents(adapter);
    // Clone state with the clone-view rotation option: the boot display shows
    // the primary devices the start found, on source 0's IGA.
    if (!adapter->Display.SpanMode && (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION)) {
        const ULONG devices[2] = {adapter->Display.Masks.PrimaryDevices, 0};
        QxgmVbiosSetIgaDevices(adapter, devices);
    }
    if (adapter->Hw.DynamicClockSupported || adapter->Hw.ThermalControlEnabled) {
        const QxgmClockSet *highest = QxgmHighestLevel(adapter);
        QxgmRequestClockChange(adapter, highest, &adapter->Power.CurrentSet, highest,
                               QXGM_CLOCK_REQUEST_STOP_DEVICE, adapter->Power.VoltsavvyMask);
    }
    QxgmCloseDebugLog();
    FreeSharedBuffers(adapter);
    QxgmDisableEngineInterrupts(adapter);
    ClearScanOut(adapter);
    QxgmFreeEngineBuffers(adapter);
    QxgmReleaseGart(adapter);
    QxgmResetEngine(adapter);
    QxgmReleaseUserBuffers(adapter);
    QxgmReleaseAdapterResources(adapter);
    QxgmCurrentAdapter = nullptr;
    QxgmUnlinkStartedAdapter(adapter);
    QxgmRemoveProcessNotify();
    QxgmPostCode(adapter, kPostStopped);
    return STATUS_SUCCESS;
}
