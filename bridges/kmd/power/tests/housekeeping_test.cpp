// The housekeeping timer as the virtual clock fires it, and the clock
// agent's exchange from user mode: the timer signals the agent's event, the
// agent's utility command 207 (through D3DKMTEscape) carries the change out.
#include <cstdio>
#include <string>
#include <vector>

#include "control/tests/util_escape.h"
#include "d3dkmthk.h"
#include "power/tests/power_fixture.h"
#include "sim/d3dkmt_sim.h"
#include "wire/control_records.h"

namespace
{

constexpr uint64_t kHousekeepingMs = 10000; // 100-ns units
constexpr ULONG kHousekeepingDanger = 3;

class HousekeepingTest : public PowerTest
{
  protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        simd3dkmt::Reset();
    }
    void TearDown() override
    {
        if (adapter_) {
            D3DKMT_CLOSEADAPTER close = {adapter_};
            EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        }
        simd3dkmt::Reset();
        PowerTest::TearDown();
    }

    // The feature on and running, the first mode set done.
    int StartRunning(const std::function<void(int)> &seed = {})
    {
        int a = StartPowerBoard({}, [&](int b) {
            SeedDriverDword(b, "EnableVoltSavvyByRegistry", 1);
            if (seed)
                seed(b);
        });
        State(a).Running = 1;
        Context(a)->Display.FirstModeSetDone = 1;
        return a;
    }

    void RegisterEvent(int a)
    {
        KeInitializeEvent(&event_, NotificationEvent, FALSE);
        ASSERT_EQ(QxgmRegisterClockEvent(Context(a), &event_), STATUS_SUCCESS);
    }
    bool Signalled() { return KeReadStateEvent(&event_) != 0; }

    // The clock agent's answer: utility command 207 with hardware access.
    ULONG AgentCommand(int a)
    {
        if (!adapter_) {
            D3DKMT_OPENADAPTERFROMHDC open = {};
            open.hDc = simd3dkmt::DisplayDc(a);
            EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
            adapter_ = open.hAdapter;
        }
        ULONG result = 0, answer = 0;
        EXPECT_EQ(SendClockAgentCommand(adapter_, &result, &answer), STATUS_SUCCESS);
        KeClearEvent(&event_);
        return answer;
    }

    KEVENT event_ = {};
    D3DKMT_HANDLE adapter_ = 0;
};

TEST_F(HousekeepingTest, DoesNothingBeforeTheFirstModeSet)
{
    int a = StartRunning([](int b) { SeedDriverDword(b, "QxGDW_WIN7_CRT_HOTPLUG_SUPPORT", 1); });
    Context(a)->Display.FirstModeSetDone = 0;
    const uint32_t reads = Power(a).SensorReads();
    simdxgk::RunFor(1000 * kHousekeepingMs);
    EXPECT_EQ(Power(a).SensorReads(), reads);
    EXPECT_EQ(State(a).TickCount, 0u);
}

TEST_F(HousekeepingTest, CountsTicksOnlyWithCrtPollingAndNothingUnderWay)
{
    int a = StartRunning([](int b) { SeedDriverDword(b, "QxGDW_WIN7_CRT_HOTPLUG_SUPPORT", 1); });
    ASSERT_NE(Context(a)->Hw.AdapterFlags & QXGM_AF_CRT_HOTPLUG, 0u);
    State(a).TickCount = 0;
    simdxgk::RunFor(500 * kHousekeepingMs);
    EXPECT_EQ(State(a).TickCount, 10u);
    Context(a)->Display.ModeChangeInProgress = 1;
    simdxgk::RunFor(500 * kHousekeepingMs);
    EXPECT_EQ(State(a).TickCount, 10u);
    Context(a)->Display.ModeChangeInProgress = 0;
    State(a).SuspendOrHibInProgress = TRUE;
    simdxgk::RunFor(500 * kHousekeepingMs);
    EXPECT_EQ(State(a).TickCount, 10u);
}

// The analogue presence poll asks the video BIOS whether the CRT answers
// DDC on every tenth counted tick, and on no other.
TEST_F(HousekeepingTest, PollsTheAnalogueOutputsOnEveryTenthTick)
{
    int a = StartRunning([](int b) { SeedDriverDword(b, "QxGDW_WIN7_CRT_HOTPLUG_SUPPORT", 1); });
    ASSERT_NE(Context(a)->Display.Masks.SupportedDevices & QXGM_DEVICE_CRT, 0u);
    State(a).TickCount = 0;
    simbios::ClearCalls();
    std::vector<ULONG> polledAt;
    while (State(a).TickCount < 30) {
        const size_t before = simbios::CallCount("CBiosIsEDIDSupported");
        const ULONG tick = State(a).TickCount;
        simdxgk::RunFor(10 * kHousekeepingMs);
        if (State(a).TickCount != tick && simbios::CallCount("CBiosIsEDIDSupported") != before)
            polledAt.push_back(State(a).TickCount);
    }
    EXPECT_EQ(polledAt, (std::vector<ULONG>{10, 20, 30}));
}

TEST_F(HousekeepingTest, TheHoldKeepsTheSensorAndTheDecisionQuietUntilItEnds)
{
    int a = StartRunning();
    QxgmArmClockHold(Context(a), 180);
    const uint32_t reads = Power(a).SensorReads();
    simdxgk::RunFor(2000 * kHousekeepingMs);
    EXPECT_EQ(Power(a).SensorReads(), reads);
    EXPECT_EQ(State(a).HoldActive, 1u);
    // 181 s later the next tick ends it and samples again.
    State(a).HoldStart -= 181LL * 10000000;
    simdxgk::RunFor(100 * kHousekeepingMs);
    EXPECT_EQ(State(a).HoldActive, 0u);
    EXPECT_GT(Power(a).SensorReads(), reads);
}

// Elapsed time is counted in 64 bits: 500 s are more than 32 bits of
// 100-ns units hold, and end a 180 s hold.
TEST_F(HousekeepingTest, TheHoldEndsAfterMoreTimeThan32BitsHold)
{
    int a = StartRunning();
    QxgmArmClockHold(Context(a), 180);
    State(a).HoldStart -= 500LL * 10000000;
    simdxgk::RunFor(100 * kHousekeepingMs);
    EXPECT_EQ(State(a).HoldActive, 0u);
}

TEST_F(HousekeepingTest, HoldEndWithHighClockDisabledMovesBelowTheTop)
{
    int a = StartRunning([](int b) { SeedDriverDword(b, "QxGDW_DisableHighClock", 1); });
    RegisterEvent(a);
    QxgmArmClockHold(Context(a), 1);
    State(a).HoldStart -= 2LL * 10000000;
    simdxgk::RunFor(100 * kHousekeepingMs);
    EXPECT_EQ(State(a).HighClockLimitRequest, 1u);
    ASSERT_TRUE(Signalled());
    EXPECT_EQ(AgentCommand(a), 1u);
    EXPECT_EQ(State(a).HighClockLimitRequest, 0u);
    EXPECT_EQ(State(a).CurrentLevel, State(a).LevelCount - 2);
    EXPECT_EQ(State(a).CurrentSet, State(a).Levels[State(a).LevelCount - 2]);
}

// A changed selection asks for the highest level; with high clocks disabled
// the agent's command takes the one below it instead.
struct SelectionCase {
    const char *name;
    bool highClockDisabled;
    ULONG fromTop; // the level the agent's command reaches, counted down from the highest
};

class SelectionTest : public HousekeepingTest, public ::testing::WithParamInterface<SelectionCase>
{
};

TEST_P(SelectionTest, TheAgentsCommandSwitchesToTheSelectedLevel)
{
    const SelectionCase &c = GetParam();
    int a = StartRunning([&](int b) {
        if (c.highClockDisabled)
            SeedDriverDword(b, "QxGDW_DisableHighClock", 1);
    });
    QxgmPowerClockState &power = State(a);
    ASSERT_GE(power.LevelCount, 2u);
    power.RequestedSelection = QXGM_SELECTION_PERFORMANCE;
    power.AppliedSelection = QXGM_SELECTION_POWER_SAVING;
    EXPECT_EQ(AgentCommand(a), 1u);
    const ULONG level = power.LevelCount - 1 - c.fromTop;
    EXPECT_EQ(power.AppliedSelection, (ULONG)QXGM_SELECTION_PERFORMANCE);
    EXPECT_EQ(power.CurrentLevel, level);
    EXPECT_EQ(power.CurrentSet, power.Levels[level]);
    EXPECT_EQ(Power(a).Clock(4), power.Levels[level].EngineClock);
}

INSTANTIATE_TEST_SUITE_P(Flags, SelectionTest,
                         ::testing::Values(SelectionCase{"HighClockAllowed", false, 0},
                                           SelectionCase{"HighClockDisabled", true, 1}),
                         [](const ::testing::TestParamInfo<SelectionCase> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(HousekeepingTest, WithoutAnEventAThermalChangeStaysPending)
{
    int a = StartRunning();
    const QxgmClockSet before = State(a).CurrentSet;
    Power(a).SetTemperature(110);
    simdxgk::RunFor(1000 * kHousekeepingMs);
    EXPECT_EQ(State(a).Thermal.ChangePending, 1u);
    EXPECT_EQ(State(a).CurrentSet, before);
    simdxgk::RunFor(1000 * kHousekeepingMs);
    EXPECT_EQ(State(a).Thermal.ChangePending, 1u);
}

// The sensor heats to 110 C: the tick signals the agent, whose command runs
// the danger set on the adapter; cooled, the machine comes back to normal.
TEST_F(HousekeepingTest, HeatReachesTheDangerSetThroughTheAgentAndCoolingReturns)
{
    int a = StartRunning();
    RegisterEvent(a);
    const QxgmThermal &t = State(a).Thermal;
    Power(a).SetTemperature(110);
    simdxgk::RunFor(200 * kHousekeepingMs);
    ASSERT_TRUE(Signalled());
    EXPECT_EQ(AgentCommand(a), 1u);
    EXPECT_EQ(t.ReportedState, kHousekeepingDanger);
    EXPECT_EQ(t.ChangePending, 0u);
    EXPECT_EQ(Power(a).Clock(4), t.Clocks[kHousekeepingDanger].EngineClock);
    EXPECT_EQ(State(a).CurrentSet, t.Clocks[kHousekeepingDanger]);

    Power(a).SetTemperature(60);
    for (int i = 0; i < 40 && t.ReportedState != 0; i++) {
        simdxgk::RunFor(500 * kHousekeepingMs);
        if (Signalled())
            AgentCommand(a);
    }
    EXPECT_EQ(t.ReportedState, 0u);
    EXPECT_EQ(Power(a).Clock(4), t.Clocks[0].EngineClock);
}

// Video playback asks for its clocks through the agent: the agent's
// command makes the pending change at once; when the change cannot be made
// (another user holds the clock interlock) the request stays and the agent
// is asked again.
TEST_F(HousekeepingTest, TheAgentsCommandMakesAPendingVideoClockChange)
{
    int a = StartRunning();
    RegisterEvent(a);
    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    QxgmSwitchVoltsavvyLevel(adapter, 0);
    ASSERT_EQ(power.CurrentSet, power.Levels[0]);
    ASSERT_FALSE(power.VideoSet == power.Levels[0]);

    QxgmSetVideoClockMode(adapter, 1);
    ASSERT_TRUE(Signalled());
    EXPECT_EQ(AgentCommand(a), 1u);
    EXPECT_EQ(power.VideoRequestState, 0u);
    EXPECT_EQ(power.CurrentSet, power.VideoSet);
    EXPECT_EQ(Power(a).Clock(4), power.VideoSet.EngineClock);

    // Playback ends while the user-mode engine lock is held.
    QxgmSetVideoClockMode(adapter, 0);
    ASSERT_TRUE(Signalled());
    KeClearEvent(&event_);
    const QxgmClockSet normal = power.PendingSet;
    adapter->ClockShared[1] = 1;
    ULONG result = 0, answer = 0;
    ASSERT_EQ(SendClockAgentCommand(adapter_, &result, &answer), STATUS_SUCCESS);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(power.VideoRequestState, 2u) << "the request stays";
    EXPECT_TRUE(Signalled()) << "the agent is asked again";
    EXPECT_EQ(power.CurrentSet, power.VideoSet);
    adapter->ClockShared[1] = 0;
    EXPECT_EQ(AgentCommand(a), 1u);
    EXPECT_EQ(power.VideoRequestState, 0u);
    EXPECT_EQ(power.CurrentSet, normal);
    EXPECT_EQ(Power(a).Clock(4), normal.EngineClock);
}

// The timeout dump shows the power side as it stands: the clocks the video
// BIOS reads, the temperature, the fence of the last change, the feature's
// words and the thermal change in the history.
TEST_F(HousekeepingTest, TheTimeoutDumpShowsTheDangerChange)
{
    int a = StartRunning();
    RegisterEvent(a);
    Power(a).SetTemperature(110);
    simdxgk::RunFor(200 * kHousekeepingMs);
    // The engine has reported fence 77 before the change (the fence check
    // during the change's idle wait reads it from the fence page).
    QxgmSubmissionState &submission = Context(a)->Submission;
    ASSERT_NE(submission.FencePage, nullptr);
    submission.FencePage[QXGM_FENCE_DMA] = 77;
    submission.ReportedFence = 77;
    ASSERT_EQ(AgentCommand(a), 1u);
    const QxgmThermal &t = State(a).Thermal;
    ASSERT_EQ(t.ReportedState, kHousekeepingDanger);
    ASSERT_EQ(State(a).FenceAtClockChange, 77u);
    const QxgmClockSet &danger = t.Clocks[kHousekeepingDanger];

    std::vector<char> buffer(64 * 1024, 0);
    DXGKARG_COLLECTDBGINFO args = {};
    args.pBuffer = buffer.data();
    args.BufferSize = (ULONG)buffer.size() - 1;
    auto collect = reinterpret_cast<PDXGKDDI_COLLECTDBGINFO>(simdxgk::Table().DxgkDdiCollectDbgInfo);
    ASSERT_EQ(collect(Context(a), &args), STATUS_SUCCESS);
    const std::string text = buffer.data();
    auto has = [&](const std::string &line) { return text.find(line) != std::string::npos; };
    EXPECT_TRUE(has("ulCurrentEclk: " + std::to_string(Power(a).Clock(4)) + "\n"));
    EXPECT_TRUE(has("ulCurrentIclk: " + std::to_string(Power(a).Clock(5)) + "\n"));
    EXPECT_TRUE(has("ulCurrentMclk: " + std::to_string(Power(a).Clock(0)) + "\n"));
    EXPECT_EQ(Power(a).Clock(4), danger.EngineClock);
    EXPECT_TRUE(has("current temperature: " + std::to_string(t.LastSample) + "\n"));
    EXPECT_GE(t.LastSample, 1100);
    EXPECT_TRUE(
        has("last fence ID when change clocks: " + std::to_string(State(a).FenceAtClockChange) + "\n"));
    EXPECT_TRUE(has("Power: bPowerSaveFeatureAvail:    0x1\n"));
    EXPECT_TRUE(
        has("Power: ulCurrentPowerSaveSetting:    0x" + std::to_string(State(a).AppliedSelection) + "\n"));
    char history[96];
    std::snprintf(history, sizeof history, "%4d   %4d   %4d   %4d   %4d   %4d   \n", (int)danger.EngineClock,
                  (int)danger.InternalClock, (int)danger.MemoryClock, (int)danger.Lanes, (int)danger.Voltage,
                  (int)kHousekeepingDanger);
    EXPECT_TRUE(has(history)) << text.substr(text.find("TSensor History"), 400);
}

} // namespace
