// The dynamic clock feature's requests: arbitration between the
// requesters, the refusals (post-resume hold, engine-clock floor), level
// switches, the clock agent's queued and video requests, start, stop and
// resume, and the power-save selections.
#include "core/adapter.h"
#include "display/devices/output_control.h"
#include "hardware/hw_steps.h"
#include "power/power.h"
#include "power/power_internal.h"
#include "services/services.h"

namespace
{

// Decides which clock set the adapter runs at and keeps the bookkeeping behind that choice in
// adapter->Power. Level switches and general requests first pass QxgmArbitrateClockRequest, which
// stores each requester's wish and may swap in the other's set, then the refusals, and only then
// reach QxgmChangeClock. Video requests are parked in the pending fields and an event is
// signalled; QxgmApplyPendingClockChange later carries them out, or runs the thermal and level
// decisions when none waits. Frozen and Running gate the level switches throughout.
constexpr ULONG kEngineFloorMhz = 260;
constexpr LONGLONG kIdleLevelQuietSeconds = 10;

// The engine clock must stay above 259 MHz and above half of either IGA's
// pixel clock.
bool EngineClockAllowed(const QxgmAdapter *adapter, const QxgmClockSet &request)
{
    // Doubling the engine clock avoids the rounding that halving an odd pixel clock would bring:
    // against a pixel clock of 533, 266 gives 532 and is refused, while 267 gives 534 and passes.
    // A pixel clock of 0 sets no limit.
    const ULONG twice = 2 * request.EngineClock;
    const ULONG *pixel = adapter->Power.IgaPixelClock;
    return request.EngineClock >= kEngineFloorMhz && !(pixel[0] && twice <= pixel[0]) &&
           !(pixel[1] && twice <= pixel[1]);
}

// Looks only at the flags, not at the elapsed time, so an armed hold keeps refusing until
// HoldActive is cleared or HoldOverride is set.
bool HoldRefuses(const QxgmAdapter *adapter)
{
    return !adapter->Power.HoldOverride && adapter->Power.HoldActive;
}

// Level 0 needs 10 quiet seconds of the pointer; the current level is
// never switched to again.
bool CanSwitchLevel(QxgmAdapter *adapter, ULONG level)
{
    const QxgmPowerClockState &power = adapter->Power;
    // The range check must stay ahead of any use of Levels[level]; with a LevelCount of 0 it
    // refuses every level.
    if (level >= power.LevelCount || level == power.CurrentLevel)
        return false;
    if (level == 0 &&
        QxgmElapsedSeconds(adapter, QxgmSystemTime(), power.LastPointerActivity) < kIdleLevelQuietSeconds)
        return false;
    return true;
}

// Call this only once the hardware runs the level's request, since CanSwitchLevel refuses whatever
// is recorded here. Port 0x80 shows the level plus one, so level 0 appears as 1.
VOID RecordLevel(QxgmAdapter *adapter, ULONG level)
{
    adapter->Power.CurrentLevel = level;
    if (adapter->Power.Port80)
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x80), (UCHAR)(level + 1));
}

// The set a playback stop returns to.
QxgmClockSet NormalVideoSet(QxgmAdapter *adapter)
{
    const QxgmPowerClockState &power = adapter->Power;
    if (QxgmVoltsavvySupported(adapter)) {
        // With three levels this returns to level 2, or to level 1 while the high clock is
        // disabled.
        ULONG level = power.LevelCount - 1;
        if ((adapter->Hw.AdapterFlags & QXGM_AF_DISABLE_HIGH_CLOCK) && level > 0)
            level--;
        return power.Levels[level];
    }
    const QxgmHardware &hw = adapter->Hw;
    return {hw.MaxEngineClock, hw.MaxInterfaceClock, hw.MaxMemoryClock, QxgmMaxLanes(adapter), 0};
}

} // namespace

// The result points into Power.Levels and is not a copy; it is null when there are no levels.
const QxgmClockSet *QxgmHighestLevel(QxgmAdapter *adapter)
{
    const QxgmPowerClockState &power = adapter->Power;
    return power.LevelCount ? &power.Levels[power.LevelCount - 1] : nullptr;
}

// Returns 1 when the caller may go on to change the clock and 0 when nothing more is to be done.
// The request is rewritten in place if the other requester's set wins, so callers pass a copy they
// can afford to lose.
ULONG QxgmArbitrateClockRequest(QxgmAdapter *adapter, QxgmClockSet *request, ULONG kind)
{
    QxgmPowerClockState &power = adapter->Power;
    power.LastKind = kind;
    switch (kind) {
    case QXGM_CLOCK_REQUEST_VOLTSAVVY:
        if (request) {
            // The wish is stored before the comparison, so the thermal side can weigh it later
            // even if it loses now.
            power.Slots[0].Set = *request;
            // The slower of the two requesters wins, as a whole set.
            if (adapter->Hw.ThermalControlEnabled &&
                QxgmClockSetRaises(adapter, request, &power.Slots[1].Set))
                *request = power.Slots[1].Set;
        }
        return 1;
    case QXGM_CLOCK_REQUEST_THERMAL:
        if (request) {
            power.Slots[1].Set = *request;
            // The other slot counts only while the feature runs; after a stop it would hold a
            // stale wish.
            if (power.Running && QxgmVoltsavvySupported(adapter) &&
                QxgmClockSetRaises(adapter, request, &power.Slots[0].Set))
                *request = power.Slots[0].Set;
        }
        return 1;
    case QXGM_CLOCK_REQUEST_SUSPEND:
    case QXGM_CLOCK_REQUEST_STOP_DEVICE:
    case QXGM_CLOCK_REQUEST_VIDEO_SPECIAL:
        // Frozen blocks QxgmSwitchVoltsavvyLevel and QxgmResumeVoltsavvy until a RESUME or
        // VIDEO_NORMAL request clears it.
        power.Frozen = 1;
        return 1;
    case QXGM_CLOCK_REQUEST_RESUME:
        QxgmResetClockTargets(adapter);
        power.Frozen = 0;
        // Returning 0 ends a resume at the bookkeeping, without a clock change; VIDEO_NORMAL
        // returns 1 because its set must still be programmed.
        return 0;
    case QXGM_CLOCK_REQUEST_VIDEO_NORMAL:
        QxgmResetClockTargets(adapter);
        power.Frozen = 0;
        return 1;
    case QXGM_CLOCK_REQUEST_DISABLE:
        return 1;
    default:
        return 0;
    }
}

// Returns 1 when the change was made or none was needed, 0 when it was refused, and otherwise what
// QxgmChangeClock reports. Arbitration comes first, so LastKind, the slots and Frozen are updated
// even if a later check refuses.
ULONG QxgmRequestClockChange(QxgmAdapter *adapter, const QxgmClockSet *requested, QxgmClockSet *current,
                             const QxgmClockSet *top, ULONG kind, ULONG mask)
{
    QxgmClockSet request = requested ? *requested : QxgmClockSet{};
    if (!QxgmArbitrateClockRequest(adapter, requested ? &request : nullptr, kind))
        return 1;
    // Entering and leaving video playback passes through the hold, but the engine-clock check
    // below still applies to both.
    if (kind != QXGM_CLOCK_REQUEST_VIDEO_SPECIAL && kind != QXGM_CLOCK_REQUEST_VIDEO_NORMAL &&
        HoldRefuses(adapter))
        return 0;
    if (!requested)
        return 1;
    if (!EngineClockAllowed(adapter, request))
        return 0;
    if (!current)
        current = &adapter->Power.CurrentSet;
    if (QxgmVoltsavvySupported(adapter) && QxgmClockSetsEqual(adapter, request, *current))
        return 1;
    return QxgmChangeClock(adapter, &request, current, top, kind, mask);
}

VOID QxgmSwitchVoltsavvyLevel(QxgmAdapter *adapter, ULONG level)
{
    QxgmPowerClockState &power = adapter->Power;
    // A stress test also pins the clocks, so no level switch may interfere with it.
    if (!QxgmVoltsavvySupported(adapter) || power.Frozen || !power.Running || power.Thermal.StressTest)
        return;
    if (!CanSwitchLevel(adapter, level))
        return;
    QxgmClockSet request = power.Levels[level];
    QxgmArbitrateClockRequest(adapter, &request, QXGM_CLOCK_REQUEST_VOLTSAVVY);
    if (HoldRefuses(adapter) || !EngineClockAllowed(adapter, request))
        return;
    // The level is recorded when the set is already running or the change returned 1. After a
    // failure the old level stays, so the next call tries again.
    if (!QxgmClockSetsEqual(adapter, request, power.CurrentSet) &&
        QxgmChangeClock(adapter, &request, &power.CurrentSet, QxgmHighestLevel(adapter),
                        QXGM_CLOCK_REQUEST_VOLTSAVVY, power.VoltsavvyMask) != 1)
        return;
    RecordLevel(adapter, level);
}

VOID QxgmSignalClockEvent(QxgmAdapter *adapter)
{
    if (adapter->Power.ClockEvent[0])
        KeSetEvent(static_cast<PRKEVENT>(adapter->Power.ClockEvent[0]), 0, FALSE);
}

// With direct set the change happens now and the result is its outcome. Otherwise 1 means only
// that the request was left for the agent, or that no event is registered and nothing was stored.
// There is one pending place, so a newer request replaces an older one.
ULONG QxgmQueueClockChange(QxgmAdapter *adapter, const QxgmClockSet *requested, ULONG kind, ULONG direct,
                           ULONG mask)
{
    QxgmPowerClockState &power = adapter->Power;
    if (direct) {
        const QxgmClockSet *top = QxgmVoltsavvySupported(adapter) ? QxgmHighestLevel(adapter) : requested;
        return QxgmRequestClockChange(adapter, requested, &power.CurrentSet, top, kind, mask);
    }
    if (!power.ClockEvent[0] && !power.ClockEvent[1])
        return 1;
    if (requested)
        power.PendingSet = *requested;
    power.PendingKind = kind;
    power.VideoMask = mask;
    QxgmSignalClockEvent(adapter);
    return 1;
}

VOID QxgmSetVideoClockMode(QxgmAdapter *adapter, ULONG mode)
{
    QxgmPowerClockState &power = adapter->Power;
    if (mode) {
        power.PendingSet = power.VideoSet;
        power.VideoRequestState = 1;
        power.PendingKind = QXGM_CLOCK_REQUEST_VIDEO_SPECIAL;
    } else {
        power.PendingSet = NormalVideoSet(adapter);
        power.VideoRequestState = 2;
        power.PendingKind = QXGM_CLOCK_REQUEST_VIDEO_NORMAL;
    }
    // Signal last, so that the woken agent finds the set, state and kind already filled in. State
    // 1 asks for the playback set, 2 for the normal one.
    QxgmSignalClockEvent(adapter);
}

VOID QxgmStartVoltsavvy(QxgmAdapter *adapter, ULONG)
{
    QxgmPowerClockState &power = adapter->Power;
    if (power.Running)
        return;
    const ULONG mask = QxgmGetClockMask(adapter);
    power.Running = 1;
    // Without a set this programs no clock: ENABLE falls to the default case of the arbitration,
    // which notes the kind and returns 0.
    QxgmRequestClockChange(adapter, nullptr, &power.CurrentSet, QxgmHighestLevel(adapter),
                           QXGM_CLOCK_REQUEST_ENABLE, mask);
}

VOID QxgmStopVoltsavvy(QxgmAdapter *adapter, ULONG)
{
    QxgmPowerClockState &power = adapter->Power;
    if (!power.Running)
        return;
    const QxgmClockSet *highest = QxgmHighestLevel(adapter);
    // The result is not checked, so the feature stops even when the return to the highest level is
    // refused.
    QxgmRequestClockChange(adapter, highest, &power.CurrentSet, highest, QXGM_CLOCK_REQUEST_DISABLE,
                           QxgmGetClockMask(adapter));
    power.Running = 0;
    QxgmResetClockTargets(adapter);
}

VOID QxgmResumeVoltsavvy(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    QxgmHardware &hw = adapter->Hw;
    if (!QxgmVoltsavvySupported(adapter) || !power.Running || power.Frozen)
        return;
    // QxgmMarkVoltsavvyActivity clears AppliedSelection to force this mismatch, which makes the
    // selection choose its target level again.
    if (power.RequestedSelection != power.AppliedSelection) {
        power.AppliedSelection = power.RequestedSelection;
        QxgmApplyPowerSaveSelection(adapter);
    }
    const bool keepBridge = (hw.AdapterFlags & QXGM_AF_SUPPORT_ATOM) != 0;
    // SERR reporting stays off across the switch and the read-back. An early return added before
    // the restore at the end would leave it off.
    if (!keepBridge)
        QxgmSetBridgeSerrEnable(&hw, FALSE);
    if ((hw.AdapterFlags & QXGM_AF_DISABLE_HIGH_CLOCK) && power.TargetLevel == power.LevelCount - 1 &&
        power.TargetLevel > 0)
        power.TargetLevel--;
    QxgmSwitchVoltsavvyLevel(adapter, power.TargetLevel);
    const ULONG types[3] = {0, 4, 5};
    for (int i = 0; i < 3; i++)
        QxgmVbiosGetClock(&hw, types[i], &power.ReadBackClock[i]);
    if (!keepBridge)
        QxgmRestoreBridgeSerrEnable(&hw);
}

VOID QxgmRefreshVoltsavvy(QxgmAdapter *adapter)
{
    if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F)
        QxgmResumeVoltsavvy(adapter);
}

// Each rule counts only if its DeviceControl bit is set: 0x8 refuses large modes on the source's
// IGA, 0x2 anything but the LCD alone, 0x4 more than one device.
ULONG QxgmVoltsavvyAllowedForConfig(QxgmAdapter *adapter, ULONG source, ULONG, const ULONG *igaDevices)
{
    if (!adapter->Hw.DynamicClockSupported && !adapter->Hw.ThermalControlEnabled)
        return 0;
    const ULONG rules = adapter->Power.DeviceControl;
    const ULONG devices = igaDevices ? igaDevices[0] | igaDevices[1] : 0;
    const ULONG iga = source & 1;
    if ((rules & 0x8) &&
        (adapter->Display.IgaModeWidth[iga] >= 1600 || adapter->Display.IgaModeHeight[iga] >= 1200))
        return 0;
    if ((rules & 0x2) && devices != QXGM_DEVICE_LCD)
        return 0;
    // Clearing the lowest set bit leaves something only when two or more are set: 0x3 & 0x2 is 2,
    // but 0x2 & 0x1 is 0.
    if ((rules & 0x4) && (devices & (devices - 1)))
        return 0;
    return 1;
}

// Returns 1 only if TargetLevel was set to a level other than the current one. With three levels,
// power saving picks 1 and the other two selections pick 2.
ULONG QxgmSelectPowerSaveLevel(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    if (power.LevelCount < 2)
        return 0;
    ULONG target;
    if (power.RequestedSelection == QXGM_SELECTION_POWER_SAVING)
        target = power.LevelCount - 2;
    else if (power.RequestedSelection == QXGM_SELECTION_PERFORMANCE ||
             power.RequestedSelection == QXGM_SELECTION_AUTOMATIC)
        target = power.LevelCount - 1;
    else
        return 0;
    if (target == power.CurrentLevel)
        return 0;
    power.TargetLevel = target;
    return 1;
}

VOID QxgmApplyPowerSaveSelection(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    if (power.LevelCount < 2)
        return;
    const bool saving = power.AppliedSelection == QXGM_SELECTION_POWER_SAVING ||
                        power.AppliedSelection == QXGM_SELECTION_AUTOMATIC;
    // With three levels, saving targets 1 and records 2 as current, while performance targets 2
    // and records 0. AUTOMATIC takes the lower level here, unlike in QxgmSelectPowerSaveLevel.
    power.TargetLevel = saving ? power.LevelCount - 2 : power.LevelCount - 1;
    // The next switch is never skipped as already there.
    power.CurrentLevel = (power.TargetLevel + 1) % power.LevelCount;
}

// Only the records change here, no clock: the top level is taken as current and the thermal state
// returns to zero.
VOID QxgmResetClockTargets(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    if (QxgmVoltsavvySupported(adapter))
        power.CurrentLevel = power.LevelCount - 1;
    if (adapter->Hw.ThermalControlEnabled)
        power.Thermal.Zone = power.Thermal.NewState = power.Thermal.ReportedState = 0;
}

VOID QxgmMarkVoltsavvyActivity(QxgmAdapter *adapter)
{
    adapter->Power.AppliedSelection = QXGM_SELECTION_NONE;
}

VOID QxgmArmClockHold(QxgmAdapter *adapter, ULONG seconds)
{
    QxgmPowerClockState &power = adapter->Power;
    power.HoldSeconds = seconds;
    power.HoldStart = QxgmSystemTime();
    power.HoldActive = 1;
}

// The pointer is kept as given, so the event must outlive its registration. Passing null withdraws
// it, after which nothing is queued or signalled.
NTSTATUS QxgmRegisterClockEvent(QxgmAdapter *adapter, PVOID event)
{
    if (adapter->Hw.PowerChangePlan != 2)
        return STATUS_SUCCESS;
    adapter->Power.ClockEvent[0] = event;
    adapter->Power.ClockEvent[1] = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS QxgmApplyPendingClockChange(QxgmAdapter *adapter, PVOID output, ULONG outputSize)
{
    if (!output || outputSize < sizeof(ULONG))
        return STATUS_UNSUCCESSFUL;
    *static_cast<PULONG>(output) = 1;
    QxgmPowerClockState &power = adapter->Power;
    if (adapter->Hw.PowerChangePlan != 2)
        return STATUS_SUCCESS;
    if (power.VideoRequestState == 1 || power.VideoRequestState == 2) {
        // A copy is needed because the queued path writes PendingSet again from the set it is
        // handed.
        const QxgmClockSet pending = power.PendingSet;
        // On failure VideoRequestState stays set and the request is queued again, which signals
        // the event for another attempt.
        if (QxgmQueueClockChange(adapter, &pending, power.PendingKind, 1, power.VideoMask) == 1)
            power.VideoRequestState = 0;
        else
            QxgmQueueClockChange(adapter, &pending, power.PendingKind, 0, power.VideoMask);
        return STATUS_SUCCESS;
    }
    // Only passes without a video request get here. A high-clock limit then goes before a thermal
    // change, and that before an ordinary level decision.
    QxgmThermalTick(adapter);
    if (power.HighClockLimitRequest) {
        if (QxgmVoltsavvySupported(adapter) && power.LevelCount >= 2)
            power.TargetLevel = power.LevelCount - 2;
        QxgmSwitchVoltsavvyLevel(adapter, power.TargetLevel);
        power.HighClockLimitRequest = 0;
    } else if (power.Thermal.ChangePending) {
        QxgmTSensorChangeStatus(adapter);
    } else if (QxgmDecideVoltsavvyLevel(adapter, 1)) {
        // The cap works on a local copy, so TargetLevel keeps the level that was decided.
        ULONG target = power.TargetLevel;
        if ((adapter->Hw.AdapterFlags & QXGM_AF_DISABLE_HIGH_CLOCK) && power.LevelCount >= 2 &&
            target == power.LevelCount - 1)
            target = power.LevelCount - 2;
        QxgmSwitchVoltsavvyLevel(adapter, target);
    }
    return STATUS_SUCCESS;
}

// The level is read through the pointer when the DPC runs, so its storage must last until then.
// Nothing reached from here may wait, as DPCs run at DISPATCH_LEVEL.
VOID NTAPI QxgmLevelSwitchDpc(PKDPC, PVOID context, PVOID level, PVOID)
{
    if (context && level)
        QxgmSwitchVoltsavvyLevel(static_cast<QxgmAdapter *>(context), *static_cast<PULONG>(level));
}
