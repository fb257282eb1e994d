// The load governor on synthetic busy histories: the level the engine's
// busy share calls for, the hysteresis before a level is let through, the
// power-save selections, and the way from the housekeeping timer through
// the clock agent's command to the switch.
#include <vector>

#include "command/submission.h"
#include "power/tests/power_fixture.h"

namespace
{

constexpr LONGLONG kSecond = 10000000; // 100-ns units
constexpr LONGLONG kMs = 10000;

struct Event {
    LONGLONG age; // before now
    bool busy;
};

class GovernorTest : public PowerTest
{
  protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        a_ = StartPowerBoard({}, [](int b) { SeedDriverDword(b, "EnableVoltSavvyByRegistry", 1); });
        State(a_).Running = 1;
        ASSERT_GE(State(a_).LevelCount, 3u);
        State(a_).RequestedSelection = State(a_).AppliedSelection = QXGM_SELECTION_AUTOMATIC;
        State(a_).CurrentLevel = 0;
    }

    QxgmAdapter *Adapter() const { return Context(a_); }

    // Writes the events (oldest first) into the busy history, the newest at
    // the current index, everything older cleared.
    void Fill(const std::vector<Event> &events) const
    {
        QxgmSubmissionState &sub = Adapter()->Submission;
        memset(sub.HistoryRing[0], 0, sizeof sub.HistoryRing[0]);
        const LONGLONG now = QxgmSystemTime();
        const ULONG newest = 7;
        for (size_t i = 0; i < events.size(); i++) {
            QxgmBusyRecord record = {};
            record.Time = now - events[i].age;
            record.Busy = events[i].busy ? 1 : 0;
            const ULONG slot = (newest + QXGM_BUSY_RECORDS - (events.size() - 1 - i)) % QXGM_BUSY_RECORDS;
            memcpy(sub.HistoryRing[0] + slot * sizeof record, &record, sizeof record);
        }
        sub.HistoryIndex[0] = newest;
    }

    // Every level last unwanted that long ago.
    void Unwanted(LONGLONG age) const
    {
        for (LONGLONG &stamp : State(a_).GovernorLevelTime)
            stamp = QxgmSystemTime() - age;
    }

    ULONG Top() const { return State(a_).LevelCount - 1; }

    int a_ = -1;
};

TEST_F(GovernorTest, TheFirstDecisionOnlyStartsTheClocks)
{
    Fill({{2 * kSecond, true}, {kMs, true}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 0u);
    for (LONGLONG stamp : State(a_).GovernorLevelTime)
        EXPECT_NEAR(stamp, QxgmSystemTime(), kMs); // the clock moves a little with every read
}

TEST_F(GovernorTest, EachIntervalCountsByTheStateItHad)
{
    // 950 ms busy, then 50 ms idle up to now: busy 95 %, the top level.
    Unwanted(2 * kSecond);
    Fill({{1000 * kMs, true}, {50 * kMs, false}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
    EXPECT_EQ(State(a_).TargetLevel, Top());

    // The same times the other way round: busy 5 %, level 0 where it is.
    Unwanted(2 * kSecond);
    Fill({{1000 * kMs, false}, {50 * kMs, true}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 0u);
}

TEST_F(GovernorTest, ANewestEventOlderThanTheHistoryAddsNoTimeToNow)
{
    // Busy from 6 s ago until now would be the top; only the idle second
    // before it counts.
    Unwanted(2 * kSecond);
    Fill({{7 * kSecond, false}, {6 * kSecond, true}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 0u);
    Unwanted(2 * kSecond);
    Fill({{7 * kSecond, false}, {4 * kSecond, true}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
}

TEST_F(GovernorTest, AnInconsistentHistoryDecidesNothing)
{
    Unwanted(2 * kSecond);
    Fill({{1 * kSecond, true}, {2 * kSecond, true}}); // time runs backwards
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 0u);
    Fill({});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 0u);
}

struct HysteresisCase {
    const char *name;
    ULONG current;
    bool busy; // the load: all busy (top) or all idle (level 0)
    LONGLONG unwantedFor;
    ULONG selection;
    ULONG result, target;
};

class GovernorHysteresis : public GovernorTest, public ::testing::WithParamInterface<HysteresisCase>
{
};

TEST_P(GovernorHysteresis, LetsTheLevelThroughAfterItsTime)
{
    const HysteresisCase &c = GetParam();
    State(a_).CurrentLevel = c.current;
    State(a_).TargetLevel = 0xEE;
    State(a_).RequestedSelection = State(a_).AppliedSelection = c.selection;
    Unwanted(c.unwantedFor);
    Fill({{3 * kSecond, c.busy}, {kMs, c.busy}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), c.result);
    EXPECT_EQ(State(a_).TargetLevel, c.target);
}

const HysteresisCase kHysteresisCases[] = {
    {"LevelZeroAfterTenSecondsIsTooEarly", 2, false, 10 * kSecond, QXGM_SELECTION_AUTOMATIC, 0, 0xEE},
    {"LevelZeroAfterElevenSeconds", 2, false, 11 * kSecond, QXGM_SELECTION_AUTOMATIC, 1, 0},
    {"TopAfterOneSecond", 0, true, kSecond, QXGM_SELECTION_AUTOMATIC, 1, 2},
    {"TopBeforeOneSecond", 0, true, kSecond - 100 * kMs, QXGM_SELECTION_AUTOMATIC, 0, 0xEE},
    {"PowerSavingCapsTheLoadAtOne", 0, true, 20 * kSecond, QXGM_SELECTION_POWER_SAVING, 1, 1},
    {"PerformanceMakesItTwo", 0, true, kSecond, QXGM_SELECTION_PERFORMANCE, 1, 2},
    {"AlreadyThere", 2, true, 20 * kSecond, QXGM_SELECTION_AUTOMATIC, 0, 0xEE},
    {"StoppedSelection", 0, true, 20 * kSecond, QXGM_SELECTION_NONE, 0, 0xEE},
};

INSTANTIATE_TEST_SUITE_P(Levels, GovernorHysteresis, ::testing::ValuesIn(kHysteresisCases),
                         [](const ::testing::TestParamInfo<HysteresisCase> &param) {
                             return param.param.name;
                         });

TEST_F(GovernorTest, TheTimerAsksTheAgentWhichSwitchesToTheTop)
{
    ASSERT_EQ(Adapter()->Hw.PowerChangePlan, 2u);
    Adapter()->Display.FirstModeSetDone = 1;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ASSERT_EQ(QxgmRegisterClockEvent(Adapter(), &event), STATUS_SUCCESS);
    Unwanted(2 * kSecond);
    Fill({{3 * kSecond, true}, {kMs, true}});
    simdxgk::RunFor(100 * kMs);
    ASSERT_NE(KeReadStateEvent(&event), 0);
    ULONG answer = 0;
    EXPECT_EQ(QxgmApplyPendingClockChange(Adapter(), &answer, sizeof answer), STATUS_SUCCESS);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(State(a_).CurrentLevel, Top());
}

} // namespace
