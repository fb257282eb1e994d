// The load governor of the dynamic clock feature: from the engine's recent
// busy and idle periods (the busy history the submission path keeps) it
// picks one of three levels, holds a new level back until it has been
// wanted long enough, and tells the caller when a switch is due.
#include <cstring>

#include "core/adapter.h"
#include "power/power.h"
#include "power/power_internal.h"
#include "services/services.h"

namespace
{

// 100-ns units.
constexpr LONGLONG SAMPLE_WINDOW = 256000;     // 25.6 ms
constexpr LONGLONG MINIMUM_HISTORY = 10000000; // 1 s
constexpr LONGLONG MAXIMUM_HISTORY = 50000000; // 5 s
constexpr LONGLONG ONE_SECOND = 10000000;
constexpr ULONG MAXIMUM_SAMPLES = 12;
constexpr ULONG BUSY_THRESHOLD = 90; // percent
constexpr ULONG LOAD_SCALE = 80;
constexpr ULONG LEVEL_TEST_FACTOR = 60;
constexpr ULONG SETTLE_TICKS = 3;
constexpr ULONG GOVERNOR_LEVELS = 3;

struct Sums {
    LONGLONG Busy = 0, Idle = 0;
    LONGLONG Total() const { return Busy + Idle; }
    void Add(bool busy, LONGLONG interval) { (busy ? Busy : Idle) += interval; }
};

ULONG Percent(LONGLONG part, LONGLONG whole)
{
    return whole > 0 ? static_cast<ULONG>(part * 100 / whole) : 0;
}

// The busy share in percent over the recent history: the newest full
// window's, or the whole history's when no window was full. Every interval
// counts by the state the engine was in during it (an entry's flag holds
// from that entry on). -1 when the history is inconsistent.
LONG BusyPercent(QxgmAdapter *adapter)
{
    QxgmSubmissionState &sub = adapter->Submission;
    // The interrupt path writes the ring: copy it, and drop the copy when
    // the newest index moved meanwhile.
    QxgmBusyRecord ring[QXGM_BUSY_RECORDS];
    const ULONG newest = *static_cast<volatile ULONG *>(&sub.HistoryIndex[0]) % QXGM_BUSY_RECORDS;
    memcpy(ring, sub.HistoryRing[0], sizeof ring);
    if (*static_cast<volatile ULONG *>(&sub.HistoryIndex[0]) % QXGM_BUSY_RECORDS != newest ||
        ring[newest].Time == 0)
        return -1;

    const LONGLONG now = QxgmSystemTime();
    Sums total, window;
    ULONG samples = 0, newestSample = 0;
    auto count = [&](bool busy, LONGLONG interval) {
        total.Add(busy, interval);
        window.Add(busy, interval);
        if (total.Total() < MINIMUM_HISTORY || window.Total() < SAMPLE_WINDOW)
            return;
        if (samples == 0)
            newestSample = Percent(window.Busy, window.Total());
        samples++;
        window = Sums();
    };
    // The newest event's state has held until now. An event older than the
    // history fills the whole history with its state: left out, an engine
    // gone idle would look like its last busy period ever after, and the
    // level would never come down.
    if (now >= ring[newest].Time)
        count(ring[newest].Busy != 0,
              now - ring[newest].Time < MAXIMUM_HISTORY ? now - ring[newest].Time : MAXIMUM_HISTORY);
    ULONG later = newest;
    for (ULONG step = 1; step < QXGM_BUSY_RECORDS; step++) {
        if (samples >= MAXIMUM_SAMPLES || total.Total() >= MAXIMUM_HISTORY)
            break;
        const ULONG earlier = (newest + QXGM_BUSY_RECORDS - step) % QXGM_BUSY_RECORDS;
        if (ring[earlier].Time == 0)
            break;
        const LONGLONG interval = ring[later].Time - ring[earlier].Time;
        if (interval < 0)
            return -1;
        count(ring[earlier].Busy != 0, interval);
        later = earlier;
    }
    return static_cast<LONG>(samples ? newestSample : Percent(total.Busy, total.Total()));
}

ULONG LevelClock(const QxgmPowerClockState &power, ULONG level)
{
    return level < power.LevelCount ? power.Levels[level].EngineClock : 0;
}

// The level the load calls for, or -1.
LONG ChooseLevel(QxgmAdapter *adapter)
{
    const QxgmPowerClockState &power = adapter->Power;
    const LONG busy = BusyPercent(adapter);
    if (busy < 0)
        return -1;
    const ULONG p = static_cast<ULONG>(busy);
    const ULONG current = power.CurrentLevel;
    const ULONG currentClock = LevelClock(power, current);
    ULONG level;
    if (p >= BUSY_THRESHOLD) {
        level = power.LevelCount - 1;
    } else if (current == 0 || currentClock == 0 ||
               static_cast<ULONGLONG>(LevelClock(power, 0)) * LEVEL_TEST_FACTOR / currentClock >= p) {
        level = 0;
    } else {
        // The reference clock is the current level's.
        const ULONGLONG wanted = static_cast<ULONGLONG>(currentClock) * p / LOAD_SCALE;
        level = power.LevelCount - 1;
        for (ULONG k = 1; k < power.LevelCount; k++) {
            if (LevelClock(power, k) >= wanted) {
                level = k;
                break;
            }
        }
    }
    if (level != 0 && power.AppliedSelection == QXGM_SELECTION_POWER_SAVING)
        level = 1;
    else if (level != 0 && power.AppliedSelection == QXGM_SELECTION_PERFORMANCE)
        level = 2;
    return static_cast<LONG>(level);
}

// TRUE, with the level, when the hysteresis lets a new level through.
bool Decide(QxgmAdapter *adapter, ULONG *out)
{
    QxgmPowerClockState &power = adapter->Power;
    LONGLONG *stamps = power.GovernorLevelTime;
    const LONGLONG now = QxgmSystemTime();
    if (stamps[0] == 0 && stamps[1] == 0 && stamps[2] == 0) {
        stamps[0] = stamps[1] = stamps[2] = now;
        return false;
    }
    const LONG chosen = ChooseLevel(adapter);
    if (chosen < 0 || static_cast<ULONG>(chosen) >= GOVERNOR_LEVELS ||
        static_cast<ULONG>(chosen) == power.CurrentLevel)
        return false;
    const ULONG level = static_cast<ULONG>(chosen);
    // Whole seconds the level has been wanted without a break.
    const LONGLONG elapsed = (now - stamps[level]) / ONE_SECOND;
    for (ULONG other = 0; other < GOVERNOR_LEVELS; other++)
        if (other != level)
            stamps[other] = now;
    const bool through = level == 2 ? elapsed >= 1 : elapsed > 10;
    if (through)
        *out = level;
    return through;
}

} // namespace

ULONG QxgmDecideVoltsavvyLevel(QxgmAdapter *adapter, ULONG adopt)
{
    QxgmPowerClockState &power = adapter->Power;
    if (!QxgmVoltsavvySupported(adapter) || power.Frozen || !power.Running || power.SuspendOrHibInProgress)
        return 0;
    if (power.RequestedSelection == QXGM_SELECTION_NONE && power.AppliedSelection == QXGM_SELECTION_NONE)
        return 0;
    const bool deferred = adapter->Hw.PowerChangePlan == 2;
    if (power.GovernorSettle && !deferred) {
        if (++power.GovernorSettleTicks >= SETTLE_TICKS)
            power.GovernorSettle = power.GovernorSettleTicks = 0;
        return 0;
    }
    if (power.RequestedSelection == power.AppliedSelection) {
        ULONG level;
        if (!Decide(adapter, &level))
            return 0;
        power.TargetLevel = level;
    } else if (adopt) {
        power.AppliedSelection = power.RequestedSelection;
        QxgmApplyPowerSaveSelection(adapter);
    }
    if (!deferred)
        power.GovernorSettle = 1;
    return 1;
}
