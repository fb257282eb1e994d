#pragma once
// The power and clock group of the adapter context (QxgmAdapter::Power):
// the words the power-state transitions, the dynamic clock and voltage
// control (performance levels, requests, the clock agent's pending change),
// thermal control and the housekeeping timer keep at run time.
//
// Kept elsewhere, once: what hardware initialisation decides stays in the
// hardware group (adapter->Hw) and is read from there: whether the dynamic
// clock feature and thermal control are on (DynamicClockSupported,
// ThermalControlEnabled), the change plan (PowerChangePlan), the voltage
// stepping mode (ChangeVCoreMethod), the maximum clocks, the lane width in
// use, the tunnel block and the adapter's and monitors' power state at
// start (PowerState, MonitorPowerState). The power-plan level the
// power-setting callback delivers is the adapter's identity group
// (PowerPlanLevel). The first clock-change busy word is dword 0 of the
// 64-byte buffer shared with the hardware (QxgmAdapter::ClockShared).
#include <ntddk.h>

// The adapter's power state as the graphics kernel last requested it.
constexpr ULONG QXGM_POWER_STATE_D0 = 1;

// One performance level: engine, internal and memory clock (MHz), PCI
// Express lane count and core-voltage level.
struct QxgmClockSet {
    ULONG EngineClock;
    ULONG InternalClock;
    ULONG MemoryClock;
    ULONG Lanes;
    ULONG Voltage;
};
static_assert(sizeof(QxgmClockSet) == 20, "clock set");

constexpr ULONG QXGM_MAX_LEVELS = 5;

// A requester's last request (slot 0 the dynamic clock feature, slot 1
// thermal control).
struct QxgmRequesterSlot {
    ULONG Own, Other;
    QxgmClockSet Set;
};

// The voltage function of the video-BIOS library.
struct QxgmVoltageFunction {
    BOOLEAN Present;
    UCHAR Kind;
    UCHAR LevelCount;
    UCHAR Spare;
    UCHAR CurrentLevel;
};

constexpr ULONG QXGM_THERMAL_STATES = 4;
constexpr ULONG QXGM_THERMAL_RING = 360;
constexpr ULONG QXGM_THERMAL_HISTORY = 20;

// One state of the thermal machine (temperatures in tenths of a degree).
struct QxgmThermalState {
    LONG Temperature;
    LONG High;
    LONG Low;
    ULONG TimeAscend;
    ULONG TimeDescend;
    ULONG Counter;
    ULONG Direction; // 1: counting upward
    ULONG ChangeClock;
    ULONG StateEntered;
    ULONG ZoneEntered;
    UCHAR RegisterShadow;
};

struct QxgmThermalChange {
    QxgmClockSet Set;
    ULONG NewState;
    LONGLONG Time;
};

// Thermal control.
struct QxgmThermal {
    ULONG ControlOn;
    ULONG Ready; // QXGM_THERMAL_READY_MARKER once the sensor is set up
    ULONG Mode;  // 2: the sensor is polled
    // Parameters.
    ULONG Threshold[4]; // T0-T3, degrees
    ULONG DefaultTemperature[4];
    ULONG ReducedEngineClock[3];
    ULONG CurrentTemperature;
    ULONG HighestTemperature, HighestZoneBit;
    ULONG CurrentZone;
    ULONG PeriodSeconds;
    ULONG HistoryCount[2];
    UCHAR HistoryBuffer[QXGM_THERMAL_RING * 4];
    UCHAR ZoneField[3];
    // Samples.
    SHORT Ring[QXGM_THERMAL_RING];
    LONG RingIndex;
    ULONG SampleCount;
    LONG LastSample, Average, LastReported;
    UCHAR FirstReading;
    // The state machine.
    ULONG Zone, NewState, ReportedState, MinimumState, StateCount;
    ULONG ChangePending;
    QxgmThermalState States[QXGM_THERMAL_STATES];
    QxgmClockSet Clocks[QXGM_THERMAL_STATES];
    ULONG ClockMask;
    // Options.
    ULONG Log, Port80, ChangeClocks, StressTest;
    ULONG SbiosReport;
    ULONG LaneFlag;
    // Clock changes made.
    QxgmThermalChange History[QXGM_THERMAL_HISTORY];
    LONG HistoryIndex;
    ULONG HistoryUsed;
};

// Hardware power-management options of the engine start-up.
struct QxgmPowerManOptions {
    ULONG Enable, Cfg, SurgCnt0, SurgCnt1, PowerMan[4];
};

struct QxgmAdapter;

// Power flags (QxgmPowerClockState::PowerFlags).
enum : ULONG {
    QXGM_PF_REDO_POST = 0x1,
    QXGM_PF_ENTERED_D1 = 0x10,
    QXGM_PF_ENTERED_D2 = 0x20,
    QXGM_PF_ENTERED_HIBERNATION = 0x40,
    QXGM_PF_ENTERED_D3 = 0x80,
    QXGM_PF_POWER_UP = 0x100,
};

// Extension registers kept at bring-up: what the chip loses with its power
// and the power-up writes back (QxgmPowerShadowIndex names the slots).
constexpr ULONG QXGM_POWER_SHADOW_COUNT = 28;

struct QxgmPowerClockState {
    // --- power states and transitions ---
    // QXGM_PF_* bits; the entered-state bits clear at the end of every power-up.
    ULONG PowerFlags;
    // The adapter's configuration space, saved once per transition.
    BOOLEAN PciConfigSaved;
    UCHAR SavedPciConfig[256];
    // The monitors were powered down through the video BIOS.
    UCHAR MonitorPowerViaVbios;
    // Monitor sequencing (an LCD delay around its power changes): nothing
    // sets it, so it stays 0.
    ULONG MonitorSequencing;
    // Monitor transitions since the adapter's last power-up (timing values).
    ULONG MonitorTransitions;
    UCHAR RegisterShadow[QXGM_POWER_SHADOW_COUNT];
    // The dynamic clock feature follows the power plan (automatic mode).
    ULONG VoltsavvyPowerPlanControl;
    // The second and third clock-change busy words (interlocks shared with
    // the clock agent).
    volatile LONG ClockChangeBusy[2];
    // The system power-state callback registration and its AC-status
    // record {on battery, changed}.
    PVOID PowerStateCallback;
    UCHAR AcStatus[2];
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

    // --- dynamic clock and voltage ---
    ULONG Running, Frozen, LastKind;
    ULONG LevelCount;
    QxgmClockSet Levels[QXGM_MAX_LEVELS];
    QxgmClockSet VideoSet;
    QxgmClockSet CurrentSet;
    QxgmRequesterSlot Slots[2];
    ULONG VoltsavvyMask, ThermalMask, VideoMask;
    ULONG TargetLevel, CurrentLevel;
    ULONG RequestedSelection, AppliedSelection;
    ULONG Port80;
    ULONG PerClockBiosPath;
    ULONG MaxLanes;
    // The chip class word the default tables set (kept apart from the
    // adapter's chip class, which every class test reads).
    ULONG DefaultTableClassWord;
    // Post-resume hold.
    ULONG HoldActive, HoldSeconds, HoldOverride;
    LONGLONG HoldStart;
    ULONG HighClockLimitRequest;
    LONGLONG LastPointerActivity;
    QxgmVoltageFunction Voltage;
    ULONG DeviceControl;
    // Load thresholds of the level decision (level count - 1 and level
    // count words, non-paged pool).
    PULONG ThresholdsA, ThresholdsB;
    // The clock agent's pending change.
    QxgmClockSet PendingSet;
    ULONG PendingKind;
    ULONG VideoRequestState; // 0 none, 1 start pending, 2 stop pending
    QxgmClockSet SavedSet;   // the set before a netbook video start
    PVOID ClockEvent[2];
    ULONG RecordFlag;
    ULONG TimerArmed;
    ULONG TickCount;
    // The display configuration keeps the memory clock alone (mode set).
    ULONG DisplayConfigFlag;
    // Pixel clocks of the IGAs (MHz) and their vertical totals, as the mode
    // set last read them; 0 until then.
    ULONG IgaPixelClock[2];
    ULONG IgaVerticalTotal[2];
    ULONG FenceAtClockChange;
    // The feature is switched off for this adapter whatever else says.
    ULONG PowerFeatureVeto;
    // The read-back clocks after a resume.
    ULONG ReadBackClock[3];
    // One spin lock over the thermal ring and machine (the DPC and the
    // agent's command both step them).
    KSPIN_LOCK ThermalLock;

    QxgmThermal Thermal;
    QxgmPowerManOptions PowerMan;

    // The load governor: when each of its three levels last stopped being
    // wanted (zero until the first decision), and the ticks it waits after
    // a switch it made itself.
    LONGLONG GovernorLevelTime[3];
    ULONG GovernorSettle, GovernorSettleTicks;
};
