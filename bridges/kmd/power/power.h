#pragma once
// The power area's interface to the other areas: power states, clocks and
// housekeeping as the adapter's start and stop use them, and the clock
// services the private control channel and the devices call. Its state is
// power/power_state.h; the routines hardware initialisation calls in its
// order are power/clock_start.h.
//
// The library (qxkmd_power) sits above the display side and the memory
// area; it reaches the engine only through the adapter operation table.
#include <ntddk.h>

struct QxgmAdapter;
struct QxgmClockSet;

// Request kinds of the clock-change path that the lifecycle uses.
constexpr ULONG QXGM_CLOCK_REQUEST_STOP_DEVICE = 4;

VOID QxgmRestoreVgaState(QxgmAdapter *adapter);
ULONG QxgmRequestClockChange(QxgmAdapter *adapter, QxgmClockSet *requested, QxgmClockSet *current,
                             QxgmClockSet *top, ULONG kind, ULONG mask);
VOID NTAPI QxgmHousekeepingTimerDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmLevelSwitchDpc(PKDPC dpc, PVOID adapter, PVOID level, PVOID argument2);
// Video playback clocks: mode 0 returns to the normal clocks.
VOID QxgmSetVideoClockMode(QxgmAdapter *adapter, ULONG mode);

// Clock services of the control channel, through the video BIOS's OEM clock
// services: 0 (or STATUS_SUCCESS) with the clock in MHz, or a failure status
// when the BIOS cannot read or set it. The defaults are the clocks bring-up
// read from the BIOS's default performance state.
ULONG QxgmVbiosGetClock(QxgmAdapter *adapter, ULONG clockType, PULONG value);
NTSTATUS QxgmVbiosSetClock(QxgmAdapter *adapter, ULONG clockType, ULONG value);
ULONG QxgmDefaultMemoryClock(QxgmAdapter *adapter);
ULONG QxgmDefaultEngineClock(QxgmAdapter *adapter);
