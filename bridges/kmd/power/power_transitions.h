#pragma once
// Power states and transitions of the adapter and its child devices, and
// the checks and repairs of the adapter after a resume.
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;

// A transition request; State is the driver's power state (1 D0, 2 D1,
// 3 D2, 4 D3, 5 D3 for hibernation, 6 D3 for shutdown).
struct QxgmPowerRequest {
    ULONG DevicePowerState;
    ULONG Action;
    ULONG State;
};
static_assert(sizeof(QxgmPowerRequest) == 12, "power request");

NTSTATUS NTAPI DxgkDdiSetPowerState(PVOID MiniportDeviceContext, ULONG DeviceUid,
                                    DEVICE_POWER_STATE DevicePowerState, POWER_ACTION ActionType);
// The driver's power state of a device power state and a system action.
ULONG QxgmDerivePowerState(ULONG devicePowerState, ULONG action);
// 0, or 87 for an unrecognised child or state.
ULONG QxgmSetPowerState(QxgmAdapter *adapter, ULONG uid, const QxgmPowerRequest *request);
VOID QxgmRedoAdapterPowerUp(QxgmAdapter *adapter);
VOID QxgmSetMonitorPower(QxgmAdapter *adapter, ULONG state, ULONG bit, ULONG vbiosDevice);
ULONG QxgmRefreshActiveDevices(QxgmAdapter *adapter);
// Clears the source-mode request word and, out of D0, the IGAs' timing records.
VOID QxgmResetIgaPowerState(QxgmAdapter *adapter);
VOID QxgmNoOp(QxgmAdapter *adapter);
VOID QxgmQueryMicroseconds(PLONGLONG microseconds);
VOID QxgmRecordPowerTiming(QxgmAdapter *adapter, ULONG uid, ULONG milliseconds, ULONG state);

// After resume: the configuration, the video BIOS, the straps, the link.
VOID QxgmSavePowerShadows(QxgmAdapter *adapter);
VOID QxgmSavePciConfig(QxgmAdapter *adapter);
ULONG QxgmTestPciIds(QxgmAdapter *adapter);
ULONG QxgmTestPciConfig(QxgmAdapter *adapter);
ULONG QxgmResetLinkViaBridge(QxgmAdapter *adapter);
BOOLEAN QxgmIsVbiosAlive(QxgmAdapter *adapter);
VOID QxgmCheckStrapRegisters(QxgmAdapter *adapter);
ULONG QxgmRedoPost(QxgmAdapter *adapter);
ULONG QxgmRestoreLaneWidth(QxgmAdapter *adapter);
VOID QxgmRestoreAfterPost(QxgmAdapter *adapter);
VOID QxgmRestoreAfterSleep(QxgmAdapter *adapter);
// A dword of the adapter's configuration space as the start found it.
ULONG QxgmBootConfigDword(QxgmAdapter *adapter, ULONG offset);
// HDMI audio routing: MMIO 0x82A0 bit 4, 0x33040 bit 4, (8, 0xF1) bit 6.
VOID QxgmSetAudioRouteBits(QxgmAdapter *adapter, ULONG mask);
