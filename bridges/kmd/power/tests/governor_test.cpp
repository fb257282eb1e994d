// The load governor on synthetic busy histories: the level the engine's
// busy share calls for, the hysteresis before a level is let through, the
// power-save selections, and the way from the housekeeping timer through
// the clock agent's command to the switch.
#include <vector>

#include "command/submission.h"
#include "command/tests/submit_fixture.h"
#include "control/tests/util_escape.h"
#include "d3dkmthk.h"
#include "power/tests/power_fixture.h"
#include "sim/d3dkmt_sim.h"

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

TEST_F(GovernorTest, ANewestEventOlderThanTheHistoryFillsItWithItsState)
{
    // Busy from 6 s ago until now: the whole history is busy, the idle
    // second before it is beyond it.
    Unwanted(2 * kSecond);
    Fill({{7 * kSecond, false}, {6 * kSecond, true}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
    EXPECT_EQ(State(a_).TargetLevel, Top());

    // Idle for 6 s after a busy stretch: the whole history is idle, and the
    // top level comes down.
    State(a_).CurrentLevel = Top();
    State(a_).TargetLevel = 0xEE;
    Unwanted(20 * kSecond);
    Fill({{9 * kSecond, true}, {6 * kSecond, false}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
    EXPECT_EQ(State(a_).TargetLevel, 0u);

    // Within the history the time to now is counted as it is.
    State(a_).CurrentLevel = 0;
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

// Nothing is decided while the feature is off (frozen or not running),
// while a power transition runs, or while both selections are stopped; the
// same load is decided once all is well again.
TEST_F(GovernorTest, NothingIsDecidedWhileTheFeatureIsOffOrAPowerTransitionRuns)
{
    using Set = void (*)(QxgmPowerClockState &, bool off);
    const struct {
        const char *name;
        Set set;
    } rows[] = {
        {"frozen", [](QxgmPowerClockState &p, bool off) { p.Frozen = off ? 1 : 0; }},
        {"not running", [](QxgmPowerClockState &p, bool off) { p.Running = off ? 0 : 1; }},
        {"power transition", [](QxgmPowerClockState &p, bool off) { p.SuspendOrHibInProgress = off; }},
        {"selections stopped",
         [](QxgmPowerClockState &p, bool off) {
             p.RequestedSelection = p.AppliedSelection = off ? QXGM_SELECTION_NONE : QXGM_SELECTION_AUTOMATIC;
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Unwanted(2 * kSecond);
        Fill({{3 * kSecond, true}, {kMs, true}});
        row.set(State(a_), true);
        EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 0u);
        row.set(State(a_), false);
        EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
    }
}

// Without the deferred plan a decision is followed by three quiet ticks;
// with it every tick decides.
TEST_F(GovernorTest, ADecisionSettlesForThreeTicksWithoutTheDeferredPlan)
{
    Adapter()->Hw.PowerChangePlan = 1;
    Unwanted(2 * kSecond);
    Fill({{3 * kSecond, true}, {kMs, true}});
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
    for (int tick = 1; tick <= 3; tick++)
        EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 0u) << "tick " << tick;
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
    Adapter()->Hw.PowerChangePlan = 2;
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
    EXPECT_EQ(QxgmDecideVoltsavvyLevel(Adapter(), 0), 1u);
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
    // 430 s is 0.5 s in the low 32 bits of the 100-ns count.
    {"LevelZeroAfterMoreTimeThan32BitsHold", 2, false, 430 * kSecond, QXGM_SELECTION_AUTOMATIC, 1, 0},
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

// The governor on the busy history the submission path writes: a held
// engine with work outstanding is busy, and the housekeeping timer asks the
// clock agent, whose utility command 207 (through D3DKMTEscape) takes the
// top level.
class GovernorLoadTest : public PowerTest
{
  protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        simd3dkmt::Reset();
        PowerBoard p;
        p.board.deviceId = 0x6122; // its GART follows the driver's writes
        a_ = StartPowerBoard(p, [](int b) {
            SeedDriverDword(b, "EnableVoltSavvyByRegistry", 1);
            simhw::Adapter &hw = *simdxgk::Hardware(b);
            simhw::CommandEngine::AttachTo(hw);
            hw.Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
            simhw::InstallGart(hw, {simhw::GartFormat::C, 0, 1u << 20, 0});
        });
        engine_ = simhw::CommandEngine::Of(*simdxgk::Hardware(a_));
        ASSERT_TRUE(engine_->RunUntilIdle());
        // Completions are seen on the vertical blank.
        simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(a_)).Enable(60);
        QxgmPowerClockState &power = State(a_);
        ASSERT_GE(power.LevelCount, 3u);
        ASSERT_EQ(Context(a_)->Hw.PowerChangePlan, 2u);
        power.Running = 1;
        power.RequestedSelection = power.AppliedSelection = QXGM_SELECTION_AUTOMATIC;
        Context(a_)->Display.FirstModeSetDone = 1;
        KeInitializeEvent(&event_, NotificationEvent, FALSE);
        ASSERT_EQ(QxgmRegisterClockEvent(Context(a_), &event_), STATUS_SUCCESS);
        device_ = simdxgk::CreateDevice(a_);
        ASSERT_NE(device_, nullptr);
        context_ = simdxgk::CreateContext(a_, device_);
        ASSERT_NE(context_, nullptr);
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(a_);
        ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        kmt_ = open.hAdapter;
    }
    void TearDown() override
    {
        if (engine_)
            engine_->Release();
        if (kmt_) {
            D3DKMT_CLOSEADAPTER close = {kmt_};
            EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        }
        if (context_)
            simdxgk::DestroyContext(a_, context_);
        if (device_)
            simdxgk::DestroyDevice(a_, device_);
        simd3dkmt::Reset();
        PowerTest::TearDown();
    }

    UINT SubmitWork() const
    {
        simdxgk::Submission s;
        s.context = context_;
        s.command = CommandBuffer({0, 0, 0, 0});
        const simdxgk::SubmissionResult r = simdxgk::Submit(a_, s);
        EXPECT_EQ(r.submitStatus, STATUS_SUCCESS);
        return r.fenceId;
    }

    // Lets the housekeeping timer run until it signals the agent (or the
    // time is up); the agent then sends its command with hardware access.
    bool AgentAsked(LONGLONG within)
    {
        KeClearEvent(&event_);
        for (LONGLONG waited = 0; waited < within && !KeReadStateEvent(&event_); waited += 100 * kMs)
            simdxgk::RunFor(100 * kMs);
        return KeReadStateEvent(&event_) != 0;
    }
    ULONG AgentCommand() const
    {
        ULONG result = 0, answer = 0;
        EXPECT_EQ(SendClockAgentCommand(kmt_, &result, &answer), STATUS_SUCCESS);
        return result;
    }

    int a_ = -1;
    simhw::CommandEngine *engine_ = nullptr;
    HANDLE device_ = nullptr, context_ = nullptr;
    D3DKMT_HANDLE kmt_ = 0;
    KEVENT event_ = {};
};

TEST_F(GovernorLoadTest, ABusyEngineTakesTheTop)
{
    QxgmPowerClockState &power = State(a_);
    const ULONG top = power.LevelCount - 1;
    // The start leaves the top level; the test begins at the lowest.
    QxgmSwitchVoltsavvyLevel(Context(a_), 0);
    ASSERT_EQ(power.CurrentLevel, 0u);
    ASSERT_EQ(Power(a_).Clock(4), power.Levels[0].EngineClock);

    engine_->Hold();
    const UINT fence = SubmitWork();
    ASSERT_NE(fence, 0u);
    ASSERT_TRUE(AgentAsked(5 * kSecond)) << "a busy engine asks for a higher level";
    EXPECT_EQ(AgentCommand(), 0x40000001u);
    EXPECT_EQ(power.CurrentLevel, top);
    EXPECT_EQ(Power(a_).Clock(4), power.Levels[top].EngineClock);
}

TEST_F(GovernorLoadTest, AnEngineGoneIdleTakesTheLowest)
{
    QxgmPowerClockState &power = State(a_);
    const ULONG top = power.LevelCount - 1;
    QxgmSwitchVoltsavvyLevel(Context(a_), 0);
    engine_->Hold();
    const UINT fence = SubmitWork();
    ASSERT_NE(fence, 0u);
    ASSERT_TRUE(AgentAsked(5 * kSecond));
    ASSERT_EQ(AgentCommand(), 0x40000001u);
    ASSERT_EQ(power.CurrentLevel, top);

    // The work completes; the fence check on the vertical blank records the
    // engine idle, and the idle share brings the lowest level.
    engine_->Release();
    ASSERT_TRUE(engine_->RunUntilIdle());
    simdxgk::RunFor(100 * kMs);
    ASSERT_EQ(Context(a_)->Submission.ReportedFence, fence);
    ASSERT_TRUE(AgentAsked(20 * kSecond)) << "an idle engine asks for the lowest level";
    EXPECT_EQ(AgentCommand(), 0x40000001u);
    EXPECT_EQ(power.CurrentLevel, 0u);
    EXPECT_EQ(Power(a_).Clock(4), power.Levels[0].EngineClock);
}

} // namespace
