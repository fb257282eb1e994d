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

#include "power/power_state.h"

struct QxgmAdapter;
struct QxgmTimeoutDumpInputs;

// Members a clock request controls and compares (QxgmClockMask).
enum : ULONG {
    QXGM_CLOCK_MEMORY = 0x01,
    QXGM_CLOCK_ENGINE = 0x02,
    QXGM_CLOCK_INTERNAL = 0x04,
    QXGM_CLOCK_VOLTAGE = 0x08,
    QXGM_CLOCK_LANES = 0x10,
    QXGM_CLOCK_TOGETHER = 0x80,
};

// Request kinds (QxgmClockRequestKind).
enum : ULONG {
    QXGM_CLOCK_REQUEST_VOLTSAVVY = 0,
    QXGM_CLOCK_REQUEST_THERMAL = 1,
    QXGM_CLOCK_REQUEST_SUSPEND = 2,
    QXGM_CLOCK_REQUEST_RESUME = 3,
    QXGM_CLOCK_REQUEST_STOP_DEVICE = 4,
    QXGM_CLOCK_REQUEST_VIDEO_SPECIAL = 5,
    QXGM_CLOCK_REQUEST_VIDEO_NORMAL = 6,
    QXGM_CLOCK_REQUEST_ENABLE = 7,
    QXGM_CLOCK_REQUEST_DISABLE = 8,
    QXGM_CLOCK_REQUEST_NETBOOK_VIDEO = 9,
};

// Power-save selections.
enum : ULONG {
    QXGM_SELECTION_POWER_SAVING = 0,
    QXGM_SELECTION_PERFORMANCE = 1,
    QXGM_SELECTION_AUTOMATIC = 0xFFFF,
    QXGM_SELECTION_NONE = 0xF0F,
};

VOID QxgmRestoreVgaState(QxgmAdapter *adapter);

// Requests and changes: 1 done or nothing to do, 0 refused.
ULONG QxgmChangeClock(QxgmAdapter *adapter, const QxgmClockSet *target, QxgmClockSet *current,
                      const QxgmClockSet *top, ULONG kind, ULONG mask);
ULONG QxgmRequestClockChange(QxgmAdapter *adapter, const QxgmClockSet *requested, QxgmClockSet *current,
                             const QxgmClockSet *top, ULONG kind, ULONG mask);
ULONG QxgmArbitrateClockRequest(QxgmAdapter *adapter, QxgmClockSet *request, ULONG kind);
// TRUE when set x is lower than request r in a member the dynamic clock mask compares.
BOOLEAN QxgmClockSetRaises(QxgmAdapter *adapter, const QxgmClockSet *r, const QxgmClockSet *x);
ULONG QxgmQueueClockChange(QxgmAdapter *adapter, const QxgmClockSet *requested, ULONG kind, ULONG direct,
                           ULONG mask);
// Video playback clocks: 1 playback starts, 0 it stops.
VOID QxgmSetVideoClockMode(QxgmAdapter *adapter, ULONG mode);
VOID QxgmSwitchVoltsavvyLevel(QxgmAdapter *adapter, ULONG level);
VOID QxgmStartVoltsavvy(QxgmAdapter *adapter, ULONG source);
VOID QxgmStopVoltsavvy(QxgmAdapter *adapter, ULONG source);
VOID QxgmResumeVoltsavvy(QxgmAdapter *adapter);
VOID QxgmRefreshVoltsavvy(QxgmAdapter *adapter);
ULONG QxgmVoltsavvyAllowedForConfig(QxgmAdapter *adapter, ULONG source, ULONG ignored,
                                    const ULONG *igaDevices);
ULONG QxgmSelectPowerSaveLevel(QxgmAdapter *adapter);
VOID QxgmApplyPowerSaveSelection(QxgmAdapter *adapter);
VOID QxgmResetClockTargets(QxgmAdapter *adapter);
VOID QxgmMarkVoltsavvyActivity(QxgmAdapter *adapter);
// The level decision (the load governor): 1 when the caller should switch
// to the target level. With 'adopt' a changed power-save selection is
// taken over and sets the target itself.
ULONG QxgmDecideVoltsavvyLevel(QxgmAdapter *adapter, ULONG adopt);
// Arms the post-resume hold for that many seconds from now.
VOID QxgmArmClockHold(QxgmAdapter *adapter, ULONG seconds);
// The highest level's set (level count - 1); null while there are no levels.
const QxgmClockSet *QxgmHighestLevel(QxgmAdapter *adapter);

// The clock agent: its event (stored when the change plan is 2), and its
// utility command, which carries out the pending change and writes 1 into
// the output word (STATUS_UNSUCCESSFUL without 4 output bytes).
NTSTATUS QxgmRegisterClockEvent(QxgmAdapter *adapter, PVOID event);
NTSTATUS QxgmApplyPendingClockChange(QxgmAdapter *adapter, PVOID output, ULONG outputSize);
// Signals the clock event when one is registered.
VOID QxgmSignalClockEvent(QxgmAdapter *adapter);

// Hardware operations.
ULONG QxgmSetPcieLaneWidth(QxgmAdapter *adapter, ULONG lanes);
ULONG QxgmGetPcieLinkWidth(QxgmAdapter *adapter);
ULONG QxgmLaneBitsToWidth(UCHAR crtc37, UCHAR group8F1);
VOID QxgmSetVoltageLevel(QxgmAdapter *adapter, ULONG level);
VOID QxgmStepVoltage(QxgmAdapter *adapter, ULONG target, ULONG mode);
ULONG QxgmReadScanLine(QxgmAdapter *adapter, ULONG iga);
ULONG QxgmWaitForScanPosition(QxgmAdapter *adapter, ULONG iga);
VOID QxgmUnlockVgaExtensions(QxgmAdapter *adapter);

// Thermal control (the private control channel and the timer call these).
ULONG QxgmThermalTick(QxgmAdapter *adapter);
VOID QxgmSampleTemperature(QxgmAdapter *adapter);
VOID QxgmTSensorChangeStatus(QxgmAdapter *adapter);
VOID QxgmSendTemperatureToSBios(QxgmAdapter *adapter);
ULONG QxgmGetThermalParameter(QxgmAdapter *adapter, ULONG code);
ULONG QxgmSetThermalParameter(QxgmAdapter *adapter, ULONG code, ULONG value);
ULONG QxgmReadCurrentTemperature(QxgmAdapter *adapter);
ULONG QxgmTemperatureToSensorCode(ULONG celsius);
VOID QxgmApplyThermalEngineClock(QxgmAdapter *adapter);
VOID QxgmThermalInterrupt(QxgmAdapter *adapter);

// Bring-up of the tables (see also power/clock_start.h) and the teardown
// of what it allocated and registered.
ULONG QxgmReadRegistryTunnel(QxgmAdapter *adapter);
NTSTATUS QxgmUpdateRegistryForVoltsavvySupport(QxgmAdapter *adapter);
VOID QxgmInitVoltsavvyFromVbios(QxgmAdapter *adapter);
VOID QxgmReleasePowerResources(QxgmAdapter *adapter);

VOID NTAPI QxgmHousekeepingTimerDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmLevelSwitchDpc(PKDPC dpc, PVOID adapter, PVOID level, PVOID argument2);

// Clock services of the control channel, through the video BIOS's OEM clock
// services: 0 (or STATUS_SUCCESS) with the clock in MHz, or a failure status
// when the BIOS cannot read or set it. The defaults are the clocks bring-up
// read from the BIOS's default performance state.
ULONG QxgmVbiosGetClock(QxgmAdapter *adapter, ULONG clockType, PULONG value);
NTSTATUS QxgmVbiosSetClock(QxgmAdapter *adapter, ULONG clockType, ULONG value);
ULONG QxgmDefaultMemoryClock(QxgmAdapter *adapter);
ULONG QxgmDefaultEngineClock(QxgmAdapter *adapter);

// The clocks, temperatures and power words of the timeout dump.
VOID QxgmDumpPowerWords(QxgmAdapter *adapter, QxgmTimeoutDumpInputs *inputs);
