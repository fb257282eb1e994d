#pragma once
// Power states, clocks and housekeeping as the adapter's start and stop use them.
#include <ntddk.h>

struct QxgmAdapter;
struct QxgmClockSet;

// Request kinds of the clock-change path that the lifecycle uses.
constexpr ULONG QXGM_CLOCK_REQUEST_STOP_DEVICE = 4;

VOID QxgmRestoreVgaState(QxgmAdapter *adapter);
ULONG QxgmReleaseHardware(QxgmAdapter *adapter);
ULONG QxgmRequestClockChange(QxgmAdapter *adapter, QxgmClockSet *requested, QxgmClockSet *current,
                             QxgmClockSet *top, ULONG kind, ULONG mask);
VOID NTAPI QxgmHousekeepingTimerDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmLevelSwitchDpc(PKDPC dpc, PVOID adapter, PVOID level, PVOID argument2);
// Video playback clocks: mode 0 returns to the normal clocks.
VOID QxgmSetVideoClockMode(QxgmAdapter *adapter, ULONG mode);
