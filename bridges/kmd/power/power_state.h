#pragma once
// The power and clock group of the adapter context (QxgmAdapter::Power):
// the words the power-state transitions and the dynamic clock and voltage
// control keep at run time.
//
// Kept elsewhere, once: what hardware initialisation decides stays in the
// hardware group (adapter->Hw) and is read from there: whether the dynamic
// clock feature and thermal control are on (DynamicClockSupported,
// ThermalControlEnabled), the change plan (PowerChangePlan), the maximum
// clocks and the adapter's and monitors' power state at start (PowerState,
// MonitorPowerState). The power-plan level the power-setting callback
// delivers is the adapter's identity group (PowerPlanLevel). The first
// clock-change busy word is dword 0 of the 64-byte buffer shared with the
// hardware (QxgmAdapter::ClockShared).
#include <ntdef.h>

// The adapter's power state as the graphics kernel last requested it.
constexpr ULONG QXGM_POWER_STATE_D0 = 1;

struct QxgmPowerClockState {
    // The dynamic clock feature follows the power plan.
    ULONG VoltsavvyPowerPlanControl;
    // The second and third clock-change busy words (interlocks shared with
    // the clock agent).
    volatile LONG ClockChangeBusy[2];
    // The system power-state callback registration.
    PVOID PowerStateCallback;
    // QXGM_POWER_STATE_D0 when working; 0 until the first request (the
    // adapter works from its start).
    ULONG RequestedAdapterPowerState;
    // Set by every transition into D1, D2, D3 or hibernation; cleared by the
    // first source mode set after the power-up.
    BOOLEAN SuspendOrHibInProgress;
    // Power management holds the panel's lid rules off (the LCD status then
    // answers from the connected devices alone).
    BOOLEAN LidLogicSuspended;
    // Set on the return to D0: the next submission re-initialises the
    // engine first.
    UCHAR PowerUpPending;
    // The engine clock of the clock set now applied (MHz; the first value of
    // the set), 0 until the dynamic clock feature applies one.
    ULONG CurrentEngineClock;
};
