// Power states through the simulated graphics kernel: the driver's state of
// each request, a sleep and a hibernation of the machine with the adapter's
// power cut, what the resume checks and repairs (the video BIOS's state, the
// straps, a POST when the BIOS was lost, the configuration space through
// the root port), the diagnostic values and the timing values.
#include <algorithm>
#include <string>

#include "display/devices/device_model.h"
#include "power/power_transitions.h"
#include "power/tests/power_fixture.h"

namespace
{

// The state is the WDK's DEVICE_POWER_STATE number (PowerDeviceD0 is 1, PowerDeviceD3 is 4). The
// expected value uses the driver's own scale, which keeps 1 to 4 and adds 5 for hibernation and 6
// for each form of shutdown.
struct DerivationCase {
    const char *name;
    ULONG state, action, expected;
};

// Derives straight from TestWithParam and not from PowerTest, because the derivation needs nothing
// but its two arguments: no board is added or started.
class PowerDerivationTest : public ::testing::TestWithParam<DerivationCase>
{
};

TEST_P(PowerDerivationTest, MapsStateAndAction)
{
    const DerivationCase &c = GetParam();
    EXPECT_EQ(QxgmDerivePowerState(c.state, c.action), c.expected);
}

// The action overrides the state only when the adapter leaves D0. State 4 becomes 5 with
// PowerActionHibernate, 6 with a shutdown action and stays 4 with PowerActionSleep, while state 1
// stays 1 whatever action comes with it.
INSTANTIATE_TEST_SUITE_P(
    Requests, PowerDerivationTest,
    ::testing::Values(DerivationCase{"HibernateFromD3", 4, PowerActionHibernate, 5},
                      DerivationCase{"HibernateFromD1", 2, PowerActionHibernate, 5},
                      DerivationCase{"ShutdownFromD1", 2, PowerActionShutdown, 6},
                      DerivationCase{"ShutdownResetFromD3", 4, PowerActionShutdownReset, 6},
                      DerivationCase{"ShutdownOffFromD2", 3, PowerActionShutdownOff, 6},
                      DerivationCase{"SleepD3", 4, PowerActionSleep, 4},
                      DerivationCase{"SleepD2", 3, PowerActionSleep, 3},
                      DerivationCase{"D0StaysWithHibernate", 1, PowerActionHibernate, 1},
                      DerivationCase{"D0StaysWithShutdown", 1, PowerActionShutdown, 1}),
    [](const ::testing::TestParamInfo<DerivationCase> &p) { return std::string(p.param.name); });

bool Has(const std::vector<uint8_t> &codes, uint8_t code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Position of the first code at or after 'from'; codes.size() when absent.
size_t Find(const std::vector<uint8_t> &codes, uint8_t code, size_t from = 0)
{
    // Clamping 'from' keeps the start iterator inside the vector, so a result of codes.size() from
    // one search can be passed to the next. With codes {0x7B, 0x97}, a search for 0x45 returns 2,
    // and a further search from 2 returns 2 again. The search includes 'from' itself, so an
    // expected list that names a code twice in a row would match a single entry twice.
    auto it = std::find(codes.begin() + (long)std::min(from, codes.size()), codes.end(), code);
    return (size_t)(it - codes.begin());
}

class PowerStatesTest : public PowerTest
{
  protected:
    int Start(const std::function<void(int)> &seed = {})
    {
        // The driver option goes in first and the caller's seed second, so a test can still
        // override it. Both run inside StartPowerBoard before the adapter starts, which is also
        // why capturing 'seed' by reference is sound. A test that needs another board calls
        // StartPowerBoard itself and has to seed the option again if it reads POST codes.
        return StartPowerBoard({}, [&](int a) {
            SeedDriverDword(a, "QxGDW_EnablePort80Output", 1);
            if (seed)
                seed(a);
        });
    }

    // Sleeps the machine with the adapter's power cut as the loss says.
    NTSTATUS Sleep(int a, const simhw::PowerLoss &loss, POWER_ACTION action = PowerActionSleep)
    {
        // Codes and library calls of the start, or of an earlier sleep in the same test, are
        // dropped here. The counts and positions a test reads afterwards therefore belong to this
        // one cycle.
        simnt::ClearPostCodes();
        simbios::ClearCalls();
        return simdxgk::SleepAndWake(a, action, [&]() { Power(a).PowerOff(loss); });
    }

    static std::string Key(int a) { return simdxgk::DriverKeyPath(a); }
    // Ignores the result of the read and starts from 0, so that a counter the driver has not
    // written yet compares as 0 failures.
    static uint32_t Counter(int a, const char *name)
    {
        uint32_t value = 0;
        sim::reg::ReadDword(Key(a), name, &value);
        return value;
    }
    // Returns 0 for a value that does not exist, so an expected length of 256 or 12 also proves
    // that the driver wrote the value.
    static size_t BinaryLength(int a, const char *name)
    {
        sim::reg::Value v;
        return sim::reg::GetValue(Key(a), name, &v) ? v.data.size() : 0;
    }
};

// With the video BIOS state intact the resume takes the short path: one call of the strap service
// and no POST. The absent codes 0x7B and 0x97 are the ones the POST path reports in the next test,
// so their absence shows that path was not entered.
TEST_F(PowerStatesTest, ResumeWithTheVideoBiosAliveRunsOnlyTheStrapCheck)
{
    int a = Start();
    simhw::PowerLoss loss;
    loss.vbiosSurvives = true;
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    const auto &codes = simnt::PostCodes();
    EXPECT_EQ(simbios::CallCount("CBiosCheckAndRestoreStrapReg"), 1u);
    EXPECT_EQ(simbios::CallCount("CBiosPost"), 0u);
    EXPECT_TRUE(Has(codes, 0x80) && Has(codes, 0x82) && Has(codes, 0x81));
    EXPECT_FALSE(Has(codes, 0x7B));
    EXPECT_FALSE(Has(codes, 0x97));
    EXPECT_EQ(State(a).PowerFlags & QXGM_PF_REDO_POST, 0u);
    // The return to D0 asks the next submission to initialise the engine.
    EXPECT_EQ(State(a).PowerUpPending, 1);
    // The transition flag raised on the way down is still set after the return to D0. Code that
    // reads it cannot take it to mean that the adapter is asleep at that moment.
    EXPECT_TRUE(State(a).SuspendOrHibInProgress);
}

TEST_F(PowerStatesTest, ResumeWithTheVideoBiosLostPostsAgainAndRestoresTheRegisters)
{
    int a = Start();
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    // Values the start kept: the power loss zeroes them.
    const uint8_t before52 = hw.PeekGroup(0, 0x52), before67 = hw.PeekGroup(0, 0x67);
    // Register 0xAC gets a recognisable value after the start, so the shadows must be saved again.
    // Without the second save the resume would write back the value the start had kept, and the
    // check for 0x5A would fail.
    hw.PokeGroup(0, 0xAC, 0x5A);
    QxgmSavePowerShadows(Context(a));
    ASSERT_EQ(Sleep(a, {}), STATUS_SUCCESS);
    const auto &codes = simnt::PostCodes();
    EXPECT_EQ(simbios::CallCount("CBiosPost"), 1u);
    EXPECT_EQ(simbios::CallCount("CBiosCheckAndRestoreStrapReg"), 0u);
    EXPECT_TRUE(Power(a).VbiosAlive());
    // The POST runs between the configuration check and the restore.
    const size_t check = Find(codes, 0x7B);
    // The later searches begin at the position of 0x7B, so a code reported earlier in the cycle
    // cannot stand in for one of the POST path. The order held here is 0x7B, 0x97, 0x45, 0x7C.
    EXPECT_LT(check, Find(codes, 0x97, check));
    EXPECT_LT(Find(codes, 0x97, check), Find(codes, 0x45, check));
    EXPECT_LT(Find(codes, 0x45, check), Find(codes, 0x7C, check));
    EXPECT_EQ(hw.PeekGroup(0, 0xAC), 0x5A);
    EXPECT_EQ(hw.PeekGroup(0, 0x52), before52);
    EXPECT_EQ(hw.PeekGroup(0, 0x67), before67);
    EXPECT_EQ(State(a).PowerFlags & QXGM_PF_REDO_POST, 0u);
    EXPECT_EQ(Counter(a, "PowerTestCBPostFailCount"), 0u);
}

// Each way out of D0 for the adapter, as the graphics kernel asks for it:
// the driver's state, its power flags, the transition flag the resume and
// the timer read, the configuration kept, the engine's interrupts, and the
// clocks moved to the highest level with the feature frozen.
struct TransitionCase {
    const char *name;
    USHORT deviceId;
    UCHAR revision;
    DEVICE_POWER_STATE state;
    POWER_ACTION action;
    // The first is the driver's state on the scale of QxgmDerivePowerState, the second the whole
    // PowerFlags word after the transition. The flags are compared for equality, so an extra bit
    // fails the case as much as a missing one.
    ULONG internal, flags;
    bool transition, configKept, interruptsOff;
};

class TransitionTest : public PowerStatesTest, public ::testing::WithParamInterface<TransitionCase>
{
};

// Calls SetPowerState directly instead of Sleep, because the checks look at the driver while the
// adapter is still down. Sleep returns only after the wake, when the flags, the kept configuration
// and the interrupt enable may have changed again.
TEST_P(TransitionTest, LeavesD0)
{
    const TransitionCase &c = GetParam();
    PowerBoard board;
    board.board.deviceId = c.deviceId;
    board.board.revision = c.revision;
    int a = StartPowerBoard(board, [](int b) {
        SeedDriverDword(b, "QxGDW_EnablePort80Output", 1);
        SeedDriverDword(b, "EnableVoltSavvyByRegistry", 1);
    });
    QxgmAdapter *adapter = Context(a);
    const QxgmPowerClockState &power = State(a);
    simhw::RegisterFile &r = simdxgk::Hardware(a)->Registers();
    // The enable register must be non-zero before the transition. Otherwise finding it 0
    // afterwards would not show that the driver turned the interrupts off.
    ASSERT_NE(r.Peek(0x8508), 0u);
    // The clock checks at the end apply only where the driver found performance levels and the
    // hardware supports dynamic clocks; the other boards of the table skip them.
    const bool feature = power.LevelCount != 0 && adapter->Hw.DynamicClockSupported;
    simnt::ClearPostCodes();
    ASSERT_EQ(simdxgk::SetPowerState(a, simdxgk::kAdapterUid, c.state, c.action), STATUS_SUCCESS);
    EXPECT_EQ(adapter->Hw.PowerState, c.internal);
    EXPECT_EQ(power.PowerFlags, c.flags);
    EXPECT_EQ(power.SuspendOrHibInProgress != 0, c.transition);
    EXPECT_EQ(power.PciConfigSaved != 0, c.configKept);
    // The interrupt area's shadow of the enable register stays what it holds.
    EXPECT_EQ(r.Peek(0x8508) == 0, c.interruptsOff);
    // The shadow must match the register in both outcomes: 0 when the interrupts went off, the
    // earlier mask when they stayed on.
    EXPECT_EQ((ULONG)adapter->Interrupt.InterruptMask, r.Peek(0x8508));
    EXPECT_TRUE(Has(simnt::PostCodes(), 0x78));
    if (feature) {
        EXPECT_EQ(power.Frozen, 1u);
        // The highest level is the last entry of Levels. The fixture's operator== compares all
        // three clocks, the lanes and the voltage, so a set with the right clocks and a wrong
        // voltage fails.
        EXPECT_EQ(power.CurrentSet, power.Levels[power.LevelCount - 1]);
    }
}

// D3, hibernation and shutdown all ask for PowerDeviceD3; the action alone separates the states 4,
// 5 and 6. Interrupts go off for these three and stay on in D1 and D2. The PCI configuration is
// kept for D1, D2 and hibernation but not for a plain D3 or a shutdown, and a shutdown also leaves
// no flag and no transition mark.
INSTANTIATE_TEST_SUITE_P(
    States, TransitionTest,
    ::testing::Values(
        TransitionCase{"D1", 0x9045, 1, PowerDeviceD1, PowerActionSleep, 2, 0x10, true, true, false},
        TransitionCase{"D2", 0x9045, 1, PowerDeviceD2, PowerActionSleep, 3, 0x20, true, true, false},
        // The 0x8E00 generation loses its video BIOS state in D2 already.
        TransitionCase{"D2Class8E00", 0x8E11, 2, PowerDeviceD2, PowerActionSleep, 3, 0x21, true, true, false},
        TransitionCase{"D3", 0x9045, 1, PowerDeviceD3, PowerActionSleep, 4, 0x81, true, false, true},
        TransitionCase{"Hibernation", 0x9045, 1, PowerDeviceD3, PowerActionHibernate, 5, 0x41, true, true,
                       true},
        TransitionCase{"Shutdown", 0x9045, 1, PowerDeviceD3, PowerActionShutdown, 6, 0, false, false, true}),
    [](const ::testing::TestParamInfo<TransitionCase> &p) { return std::string(p.param.name); });

struct PostCase {
    const char *name;
    // Answers for successive CBiosPost calls, in call order. 'posts' counts every call, including
    // the repeats after a repair or a failure.
    std::vector<ULONG> results;
    std::vector<uint8_t> codes; // in this order
    size_t posts;
    uint32_t failures, error;
};

class PostRedoTest : public PowerStatesTest, public ::testing::WithParamInterface<PostCase>
{
};

TEST_P(PostRedoTest, AnswersEachResult)
{
    const PostCase &c = GetParam();
    int a = Start();
    // Scripted after the start, so that nothing the start calls can use up an answer meant for the
    // resume.
    simbios::ScriptPostResults(c.results);
    const size_t mappings = simdxgk::LiveMappingCount();
    // The sleep cycle has to succeed in every case: a failed POST is recorded in the registry and
    // does not fail the power request.
    ASSERT_EQ(Sleep(a, {}), STATUS_SUCCESS);
    // The frame-buffer mapping of the POST is gone again, whatever the answers.
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
    const auto &codes = simnt::PostCodes();
    size_t at = Find(codes, 0x7B);
    // Checks that the codes occur in this order but allows others in between. A missing code
    // leaves 'at' at the end of the list, so each code after it is reported as missing too.
    for (uint8_t code : c.codes) {
        const size_t next = Find(codes, code, at);
        EXPECT_LT(next, codes.size()) << "code 0x" << std::hex << int(code);
        at = next;
    }
    EXPECT_EQ(simbios::CallCount("CBiosPost"), c.posts);
    EXPECT_EQ(Counter(a, "PowerTestCBPostFailCount"), c.failures);
    uint32_t error = 0;
    sim::reg::ReadDword(Key(a), "PowerTestCBPostErr", &error);
    EXPECT_EQ(error, c.error);
}

// Answers 0 and 16 both end the POST at once. Answer 22 or 23 leads to a repair and another POST,
// so {22, 0} makes two calls and records no failure. In {22, 22, 0} the second 22 is counted as
// the failure, with error 22, and a third POST still follows. Any other answer, such as 5, is
// recorded at the first call and followed by one more POST. The success of that last POST does not
// erase the recorded error.
INSTANTIATE_TEST_SUITE_P(
    Results, PostRedoTest,
    ::testing::Values(PostCase{"Success", {0}, {0x97, 0x45, 0x7C}, 1, 0, 0},
                      PostCase{"Done", {16}, {0x97, 0x45, 0x7C}, 1, 0, 0},
                      PostCase{"LaneWidthThenSuccess", {22, 0}, {0x9B, 0x9C, 0x97, 0x45, 0x7C}, 2, 0, 0},
                      PostCase{"LaneWidthTwice", {22, 22, 0}, {0x9B, 0x9C, 0x9D, 0x46, 0x9F, 0xA0}, 3, 1, 22},
                      PostCase{"Bar1ThenSuccess", {23, 0}, {0x98, 0x9A, 0x97, 0x45, 0x7C}, 2, 0, 0},
                      PostCase{"Failure", {5, 0}, {0x46, 0x9F, 0xA0, 0x7C}, 2, 1, 5}),
    [](const ::testing::TestParamInfo<PostCase> &p) { return std::string(p.param.name); });

// The default loss also takes the video BIOS state, so this resume goes through the configuration
// check. Both recorded images are 256 bytes, the whole conventional PCI configuration space, and
// offset 0x10 is BAR0. The first repair is enough here: code 0x92 is absent and the link was never
// reset.
TEST_F(PowerStatesTest, ABar0OnlyMismatchWritesBothImagesAndRepairs)
{
    int a = Start();
    const uint32_t bar0 = simdxgk::Hardware(a)->Pci().Get32(0x10);
    simhw::PowerLoss loss;
    loss.spoilBar0 = true;
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    const auto &codes = simnt::PostCodes();
    EXPECT_EQ(BinaryLength(a, "PowerTestPciCfgLast"), 256u);
    EXPECT_EQ(BinaryLength(a, "PowerTestPciCfgCurrent"), 256u);
    EXPECT_EQ(Counter(a, "PowerTestPciCfgFailCount"), 1u);
    EXPECT_TRUE(Has(codes, 0x91));
    EXPECT_FALSE(Has(codes, 0x92));
    EXPECT_EQ(simdxgk::Hardware(a)->Pci().Get32(0x10), bar0);
    EXPECT_EQ(Power(a).LinkResets(), 0u);
}

// Here BAR0 does not take the first repair, so the driver goes one step further than in the test
// above: after 0x91 come 0x92 and 0x93, with exactly one link reset.
TEST_F(PowerStatesTest, AStillBrokenConfigurationPulsesLinkDisableAndRestoresTheSpace)
{
    int a = Start();
    const uint32_t bar0 = simdxgk::Hardware(a)->Pci().Get32(0x10);
    simhw::PowerLoss loss;
    loss.spoilBar0 = true;
    loss.bar0Stuck = true;
    // Stalls of the start would count towards the sum below and could hide a pulse that is too
    // short.
    simnt::ClearStalls();
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    const auto &codes = simnt::PostCodes();
    EXPECT_LT(Find(codes, 0x91), Find(codes, 0x92));
    EXPECT_LT(Find(codes, 0x92), Find(codes, 0x93));
    EXPECT_EQ(Power(a).LinkResets(), 1u);
    EXPECT_EQ(simdxgk::Hardware(a)->Pci().Get32(0x10), bar0);
    // Link Disable is held for 200 ms and the link gets 200 ms to come back.
    uint64_t stalled = 0;
    for (ULONG us : simnt::Stalls())
        stalled += us;
    // 200 ms plus 200 ms is 400000 microseconds. The bound is a minimum because other stalls of
    // the same sleep and wake are in the sum as well.
    EXPECT_GE(stalled, 400000u);
}

TEST_F(PowerStatesTest, ChangedIdsAreRecordedAndWrittenBack)
{
    int a = Start();
    const uint32_t subsystem = simdxgk::Hardware(a)->Pci().Get32(0x2C);
    simhw::PowerLoss loss;
    loss.spoilIds = true;
    loss.vbiosSurvives = true;
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    EXPECT_EQ(Counter(a, "PowerTestHwIdsFailCount"), 1u);
    EXPECT_EQ(BinaryLength(a, "PowerTestHwIdsOfPciCfg"), 12u);
    EXPECT_TRUE(Has(simnt::PostCodes(), 0x94));
    EXPECT_FALSE(Has(simnt::PostCodes(), 0x95));
    EXPECT_EQ(simdxgk::Hardware(a)->Pci().Get32(0x2C), subsystem);

    // The second sleep runs on the same started adapter, so the failure counter goes on from 1 to
    // 2. Sleep clears the POST codes first, so 0x95, which the repairable case must not report,
    // can only come from this cycle.
    loss.spoilIds = false;
    loss.idsStuck = true;
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    EXPECT_EQ(Counter(a, "PowerTestHwIdsFailCount"), 2u);
    EXPECT_TRUE(Has(simnt::PostCodes(), 0x95));
}

// Like the POST cases, but for the strap service: scripted answers, the codes expected in order
// after 0x82, and the number of service calls including a retry.
struct StrapCase {
    const char *name;
    std::vector<ULONG> results;
    std::vector<uint8_t> codes;
    size_t calls;
    bool failed; // POST code 0x8B
};

class StrapCheckTest : public PowerStatesTest, public ::testing::WithParamInterface<StrapCase>
{
};

TEST_P(StrapCheckTest, AnswersEachResult)
{
    const StrapCase &c = GetParam();
    int a = Start();
    simbios::ScriptStrapResults(c.results);
    simhw::PowerLoss loss;
    // The strap service runs only when the video BIOS survived. With the BIOS lost the resume
    // posts instead, and the scripted answers would never be asked for.
    loss.vbiosSurvives = true;
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    const auto &codes = simnt::PostCodes();
    size_t at = Find(codes, 0x82);
    for (uint8_t code : c.codes) {
        const size_t next = Find(codes, code, at);
        EXPECT_LT(next, codes.size()) << "code 0x" << std::hex << int(code);
        at = next;
    }
    EXPECT_EQ(simbios::CallCount("CBiosCheckAndRestoreStrapReg"), c.calls);
    EXPECT_EQ(Has(codes, 0x8B), c.failed);
}

// Code 0x81 ends every row, so the check finishes normally even after a failure. Answers 22 and 23
// earn one repair and one retry; a second 22 is final, with 0x8B after two calls. Answer 3 gets no
// retry and reports 0x8B after the first call.
INSTANTIATE_TEST_SUITE_P(
    Results, StrapCheckTest,
    ::testing::Values(StrapCase{"Success", {0}, {0x81}, 1, false}, StrapCase{"Done", {16}, {0x81}, 1, false},
                      StrapCase{"Bar1ThenSuccess", {23, 0}, {0x83, 0x86, 0x81}, 2, false},
                      StrapCase{"LaneWidthThenSuccess", {22, 0}, {0x87, 0x88, 0x81}, 2, false},
                      StrapCase{"LaneWidthTwice", {22, 22}, {0x87, 0x88, 0x89, 0x8B, 0x81}, 2, true},
                      StrapCase{"Failure", {3}, {0x8B, 0x81}, 1, true}),
    [](const ::testing::TestParamInfo<StrapCase> &p) { return std::string(p.param.name); });

TEST_F(PowerStatesTest, TheStrapServiceGetsTheRegistersTheStartKept)
{
    int a = Start();
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    hw.PokeGroup(0, 0x6F, 0xB2);
    hw.PokeGroup(8, 0xF1, 0x84);
    // The saved copies must be renewed after the two pokes, since the resume hands the service the
    // shadows and not the live registers, which the power loss clears.
    QxgmSavePowerShadows(Context(a));
    simhw::PowerLoss loss;
    loss.vbiosSurvives = true;
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    // The power loss cleared them; the service wrote the saved values back.
    EXPECT_EQ(hw.PeekGroup(0, 0x6F), 0xB2);
    // Bit 7 is left out of the comparison: the saved 0x84 has to come back as 0x04 in the lower
    // seven bits, whatever the top bit reads.
    EXPECT_EQ(hw.PeekGroup(8, 0xF1) & 0x7F, 0x04);
}

TEST_F(PowerStatesTest, TimingValuesNameEachTransitionAndStopCountingAtFour)
{
    // The key is the installation's; the driver only writes its values.
    const std::string key = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\QxDDX\\MeasureTime";
    // The key has to exist before the driver writes to it, so the seed creates it ahead of the
    // start, together with the option that turns the measurement on.
    int a = Start([&](int b) {
        SeedDriverDword(b, "EnableTimeMeasure", 1);
        sim::reg::CreateKey(key);
    });
    ASSERT_EQ(simdxgk::SetPowerState(a, simdxgk::kAdapterUid, PowerDeviceD3, PowerActionSleep),
              STATUS_SUCCESS);
    ASSERT_EQ(simdxgk::SetPowerState(a, simdxgk::kAdapterUid, PowerDeviceD0, PowerActionNone),
              STATUS_SUCCESS);
    uint32_t value;
    EXPECT_TRUE(sim::reg::ReadDword(key, "Adapter_Off", &value));
    EXPECT_TRUE(sim::reg::ReadDword(key, "Adapter_On", &value));
    const ULONG child = simdxgk::Children(a).empty() ? 0 : simdxgk::Children(a)[0].descriptor.ChildUid;
    // On, off, on, off, on: the fifth is recorded under the fourth name.
    for (int i = 0; i < 5; i++)
        simdxgk::SetPowerState(a, child, i % 2 ? PowerDeviceD3 : PowerDeviceD0, PowerActionNone);
    // On and off share one running number, which is why the names alternate as On_1, Off_2, On_3,
    // Off_4. The number stays at 4 from then on, so the fifth transition becomes On_4. The missing
    // Off_3 shows that the two directions do not count separately. Only the presence of the values
    // is checked, not the times in them.
    EXPECT_TRUE(sim::reg::ReadDword(key, "Monitor_On_1", &value));
    EXPECT_TRUE(sim::reg::ReadDword(key, "Monitor_Off_2", &value));
    EXPECT_TRUE(sim::reg::ReadDword(key, "Monitor_On_3", &value));
    EXPECT_TRUE(sim::reg::ReadDword(key, "Monitor_Off_4", &value));
    EXPECT_TRUE(sim::reg::ReadDword(key, "Monitor_On_4", &value));
    EXPECT_FALSE(sim::reg::ReadDword(key, "Monitor_On_5", &value));
    EXPECT_FALSE(sim::reg::ReadDword(key, "Monitor_Off_3", &value));
}

// 'codes' are those expected in order after 0x87, and 'width' is the link width once the resume is
// over.
struct LaneRestoreCase {
    const char *name;
    bool refusesWrite; // bit 4 of CRTC 0x37 does not take the write
    std::vector<uint8_t> codes;
    uint32_t width;
};

class LaneRestoreTest : public PowerStatesTest, public ::testing::WithParamInterface<LaneRestoreCase>
{
};

// The strap service finds the link narrower than the start left it (x1):
// the lane bits go back to the saved ones and the link retrains.
TEST_P(LaneRestoreTest, RestoresTheSavedWidth)
{
    const LaneRestoreCase &c = GetParam();
    int a = Start();
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    int answers = 0;
    simbios::Script("CBiosCheckAndRestoreStrapReg", [&](const simbios::Call &) -> ULONG {
        // Only the first call narrows the link and answers 22. The retry gets 0, so the case ends
        // in success and the final width depends on the lane repair alone.
        if (answers++)
            return 0;
        hw.PokeGroup(0, 0x37, 0x10);
        hw.PokeGroup(8, 0xF1, 0x04);
        Power(a).SetLink(1, 1);
        return 22;
    });
    // The hook puts 0x10 back after each write to the register, so the driver finds that its saved
    // lane bits did not hold. It then reports 0x8D instead of 0x8E and 0x8F, and the link stays at
    // x1. Without the hook it returns to 16, the width the power model starts with.
    if (c.refusesWrite)
        hw.SetGroupWriteHook(0, 0x37,
                             [&](uint8_t, uint8_t, uint8_t, uint8_t) { hw.PokeGroup(0, 0x37, 0x10); });
    simhw::PowerLoss loss;
    loss.vbiosSurvives = true;
    ASSERT_EQ(Sleep(a, loss), STATUS_SUCCESS);
    const auto &codes = simnt::PostCodes();
    size_t at = Find(codes, 0x87);
    for (uint8_t code : c.codes) {
        const size_t next = Find(codes, code, at);
        EXPECT_LT(next, codes.size()) << "code 0x" << std::hex << int(code);
        at = next;
    }
    EXPECT_EQ(Power(a).LinkWidth(), c.width);
}

INSTANTIATE_TEST_SUITE_P(Widths, LaneRestoreTest,
                         ::testing::Values(LaneRestoreCase{"Retrains", false, {0x8E, 0x8F, 0x88}, 16},
                                           LaneRestoreCase{"BitsRefused", true, {0x8D, 0x88}, 1}),
                         [](const ::testing::TestParamInfo<LaneRestoreCase> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(PowerStatesTest, AMonitorPowerUpAfterAnAdapterPowerDownRedoesThePowerUp)
{
    int a = Start();
    // A child of the preferred configuration.
    ASSERT_FALSE(simdxgk::Children(a).empty());
    const ULONG child = simdxgk::Children(a)[0].descriptor.ChildUid;
    const ULONG bit = QxgmAcpiIdToDeviceBit(Context(a), child);
    ASSERT_NE(bit, 0u);
    // The child is added to the preferred outputs, so that its power-up concerns a display the
    // driver is to drive.
    Context(a)->Display.DisplayOutsPreferred |= bit;
    ASSERT_EQ(simdxgk::SetPowerState(a, simdxgk::kAdapterUid, PowerDeviceD3, PowerActionSleep),
              STATUS_SUCCESS);
    // The power is cut by hand because no wake of the adapter follows. The next request is for the
    // monitor alone, and it has to bring the adapter's own power-up with it, POST included.
    Power(a).PowerOff({});
    simnt::ClearPostCodes();
    simbios::ClearCalls();
    ASSERT_EQ(simdxgk::SetPowerState(a, child, PowerDeviceD0, PowerActionNone), STATUS_SUCCESS);
    EXPECT_EQ(Counter(a, "PowerTestRedoPostCount"), 1u);
    EXPECT_EQ(simbios::CallCount("CBiosPost"), 1u);
    const auto &codes = simnt::PostCodes();
    EXPECT_LT(Find(codes, 0x72), Find(codes, 0x79));
    // Entering D3 set the flags to 0x81. The whole word must be 0 again, or a later request could
    // repeat the power-up.
    EXPECT_EQ(State(a).PowerFlags, 0u);
}

struct HoldCase {
    const char *name;
    USHORT subsystemVendor;
    ULONG seconds;
};

class ResumeHoldTest : public PowerStatesTest, public ::testing::WithParamInterface<HoldCase>
{
};

// The subsystem vendor must be in place before the board is added, hence StartPowerBoard with its
// own setup. The hold is marked active on every platform; only its length differs, 180 seconds for
// platform B and 0 for the others.
TEST_P(ResumeHoldTest, ArmsTheHoldOfThePlatform)
{
    const HoldCase &c = GetParam();
    PowerBoard p;
    p.board.subsystemVendorId = c.subsystemVendor;
    int a = StartPowerBoard(p);
    ASSERT_EQ(Sleep(a, {}), STATUS_SUCCESS);
    EXPECT_EQ(State(a).HoldActive, 1u);
    EXPECT_EQ(State(a).HoldSeconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ResumeHoldTest,
                         ::testing::Values(HoldCase{"PlatformB", QXGM_OEM_PLATFORM_VENDOR_B, 180},
                                           HoldCase{"Others", 0, 0}),
                         [](const ::testing::TestParamInfo<HoldCase> &p) {
                             return std::string(p.param.name);
                         });

// A hibernation whose video BIOS state survived needs no POST, but the library's data has to be
// brought in line with the BIOS once.
TEST_F(PowerStatesTest, HibernationWithTheVideoBiosAliveSyncsTheLibrary)
{
    int a = Start();
    simhw::PowerLoss loss;
    loss.vbiosSurvives = true;
    ASSERT_EQ(Sleep(a, loss, PowerActionHibernate), STATUS_SUCCESS);
    EXPECT_EQ(simbios::CallCount("CBiosSyncDataWithVbios"), 1u);
    EXPECT_EQ(simbios::CallCount("CBiosPost"), 0u);
    // The adapter went down for hibernation (state 5) and came back.
    const auto &calls = simdxgk::PowerCalls(a);
    // An assertion and not an expectation, because back() on an empty list would be undefined
    // behaviour.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().state, PowerDeviceD0);
    EXPECT_EQ(Context(a)->Power.RequestedAdapterPowerState, 1u);
}

TEST_F(PowerStatesTest, AnUnknownChildIsAnInvalidParameter)
{
    int a = Start();
    EXPECT_EQ(simdxgk::SetPowerState(a, 0x12345678, PowerDeviceD3, PowerActionSleep),
              STATUS_INVALID_PARAMETER);
    // The adapter's own id with a state past PowerDeviceD3, which is 4, so it is the state and not
    // the id that must be refused.
    EXPECT_EQ(simdxgk::SetPowerState(a, simdxgk::kAdapterUid, (DEVICE_POWER_STATE)7, PowerActionNone),
              STATUS_INVALID_PARAMETER);
}

// A POST whose frame-buffer mapping fails still runs, and leaves neither a
// mapping nor a pool block behind.
TEST_F(PowerStatesTest, APostWithoutItsMappingFreesWhatItTook)
{
    int a = Start();
    // Both baselines are taken after the start, so mappings and pool blocks that live as long as
    // the adapter do not count as left behind.
    const size_t mappings = simdxgk::LiveMappingCount();
    const size_t blocks = simnt::LivePoolBlocks(QXGM_POOL_TAG).size();
    simdxgk::FailMappings(1);
    ASSERT_EQ(Sleep(a, {}), STATUS_SUCCESS);
    // Turns the failure off again so that it cannot reach the mappings of a later start.
    simdxgk::FailMappings(0);
    EXPECT_EQ(simbios::CallCount("CBiosPost"), 1u);
    EXPECT_TRUE(Power(a).VbiosAlive());
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
    EXPECT_EQ(simnt::LivePoolBlocks(QXGM_POOL_TAG).size(), blocks);
}

// The audio route bits: MMIO 0x82A0 bit 4 and 0x33040 bit 4 follow the
// mask's bits 0 and 1, group 8 index 0xF1 bit 6 any bit; nothing else moves.
struct AudioRouteCase {
    const char *name;
    ULONG mask;
    bool first, second, link;
};

class AudioRouteTest : public PowerStatesTest, public ::testing::WithParamInterface<AudioRouteCase>
{
};

TEST_P(AudioRouteTest, SetsTheRouteBitsOfTheMask)
{
    const AudioRouteCase &c = GetParam();
    int a = Start();
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    simhw::RegisterFile &r = hw.Registers();
    // Every bit starts the other way from where the mask puts it.
    r.Poke(0x82A0, c.first ? 0xA5A5A5A5u & ~0x10u : 0xA5A5A5A5u | 0x10u);
    // Traced for mask 1: 0x82A0 goes from 0xA5A5A5A5 to 0xA5A5A5B5, 0x33040 from 0x5A5A5A5A to
    // 0x5A5A5A4A, and index 0xF1 from 0x15 to 0x55. Starting from the opposite value means that a
    // call which writes nothing fails all three checks, and the patterns around the bit expose a
    // write that touches its neighbours.
    r.Poke(0x33040, c.second ? 0x5A5A5A5Au & ~0x10u : 0x5A5A5A5Au | 0x10u);
    hw.PokeGroup(8, 0xF1, c.link ? 0x15 : 0x55);
    QxgmSetAudioRouteBits(Context(a), c.mask);
    EXPECT_EQ(r.Peek(0x82A0), (0xA5A5A5A5u & ~0x10u) | (c.first ? 0x10u : 0u));
    EXPECT_EQ(r.Peek(0x33040), (0x5A5A5A5Au & ~0x10u) | (c.second ? 0x10u : 0u));
    EXPECT_EQ(hw.PeekGroup(8, 0xF1), c.link ? 0x55 : 0x15);
}

INSTANTIATE_TEST_SUITE_P(Masks, AudioRouteTest,
                         ::testing::Values(AudioRouteCase{"None", 0, false, false, false},
                                           AudioRouteCase{"First", 1, true, false, true},
                                           AudioRouteCase{"Second", 2, false, true, true},
                                           AudioRouteCase{"Both", 3, true, true, true},
                                           AudioRouteCase{"HigherBitsOnlyTheLink", 4, false, false, true}),
                         [](const ::testing::TestParamInfo<AudioRouteCase> &p) {
                             return std::string(p.param.name);
                         });

// Monitor power holds the mode mutex around its video-BIOS calls only with
// CRT hot-plug polling, and never the I/O-control mutex inside it.
struct MonitorLockCase {
    const char *name;
    bool crtPolling;
    // Two transitions follow, so 2 means one acquisition for each; without CRT polling the mutex
    // must not be taken at all.
    uint64_t acquisitions; // for a monitor off and on again
};

class MonitorLockTest : public PowerStatesTest, public ::testing::WithParamInterface<MonitorLockCase>
{
};

TEST_P(MonitorLockTest, TakesTheModeMutexAlone)
{
    const MonitorLockCase &c = GetParam();
    int a = Start([&](int b) {
        if (c.crtPolling)
            SeedDriverDword(b, "QxGDW_WIN7_CRT_HOTPLUG_SUPPORT", 1);
    });
    ASSERT_FALSE(simdxgk::Children(a).empty());
    const ULONG child = simdxgk::Children(a)[0].descriptor.ChildUid;
    Context(a)->Display.DisplayOutsPreferred |= QxgmAcpiIdToDeviceBit(Context(a), child);
    PKMUTEX mode = Context(a)->ModeMutex;
    ASSERT_NE(mode, nullptr);
    const uint64_t before = simnt::MutexAcquisitions(mode);
    // Only the growth of the violation list matters, so entries recorded before the two monitor
    // requests do not fail this test.
    const size_t violations = simnt::MutexOrderViolations().size();
    ASSERT_EQ(simdxgk::SetPowerState(a, child, PowerDeviceD3, PowerActionNone), STATUS_SUCCESS);
    ASSERT_EQ(simdxgk::SetPowerState(a, child, PowerDeviceD0, PowerActionNone), STATUS_SUCCESS);
    EXPECT_EQ(simnt::MutexAcquisitions(mode) - before, c.acquisitions);
    EXPECT_EQ(simnt::MutexOrderViolations().size(), violations);
}

INSTANTIATE_TEST_SUITE_P(Polling, MonitorLockTest,
                         ::testing::Values(MonitorLockCase{"CrtPolling", true, 2},
                                           MonitorLockCase{"NoPolling", false, 0}),
                         [](const ::testing::TestParamInfo<MonitorLockCase> &p) {
                             return std::string(p.param.name);
                         });

// An adapter power-down forgets the source-mode request and the IGAs' last
// timing records; so does every call until a mode set brings the adapter
// back to D0.
TEST_F(PowerStatesTest, APowerDownForgetsTheIgaTimingsUntilTheNextModeSet)
{
    int a = Start();
    QxgmDisplayState &display = Context(a)->Display;
    // Marks the request and one probe field of each record with non-zero values, so that 'cleared'
    // can tell a wiped state from one that was never filled.
    auto dirty = [&]() {
        display.SourceModeSet = 1;
        for (QxgmIgaModeState &iga : display.ModeSet.igas) {
            iga.lastRecord.viewWidth = 1024;
            iga.lastValid = 1;
        }
    };
    auto cleared = [&]() {
        bool zero = display.SourceModeSet == 0;
        for (const QxgmIgaModeState &iga : display.ModeSet.igas)
            zero = zero && iga.lastValid == 0 && iga.lastRecord.viewWidth == 0;
        return zero;
    };
    dirty();
    ASSERT_EQ(simdxgk::SetPowerState(a, simdxgk::kAdapterUid, PowerDeviceD3, PowerActionSleep),
              STATUS_SUCCESS);
    EXPECT_TRUE(cleared());
    // Filled again after the power-down, so the second check proves that the return to D0 clears
    // the state itself. No mode set has happened in between.
    dirty();
    ASSERT_EQ(simdxgk::SetPowerState(a, simdxgk::kAdapterUid, PowerDeviceD0, PowerActionNone),
              STATUS_SUCCESS);
    EXPECT_TRUE(cleared());
}

// The return to VGA at the adapter's stop: the 0x8E00 generation goes to
// text mode 3 and parks both scan-outs; the others show again the devices
// each IGA drove.
struct VgaCase {
    const char *name;
    USHORT deviceId;
    UCHAR revision;
    bool textMode;
};

class RestoreVgaTest : public PowerStatesTest, public ::testing::WithParamInterface<VgaCase>
{
};

TEST_P(RestoreVgaTest, ReturnsTheDisplayToVgaAtTheStop)
{
    const VgaCase &c = GetParam();
    PowerBoard board;
    board.board.deviceId = c.deviceId;
    board.board.revision = c.revision;
    int a = StartPowerBoard(board);
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    simhw::RegisterFile &r = hw.Registers();
    // A filler in all four registers, so the values checked after the stop can only have been
    // written by the stop.
    for (uint32_t offset : {0x81B0u, 0x81B8u, 0x81C0u, 0x81C8u})
        r.Poke(offset, 0x12345678);
    Context(a)->Display.IgaDevices[0] = 0x1; // the CRT on IGA1
    Context(a)->Display.IgaDevices[1] = 0;
    const size_t before = simbios::Int10Requests().size();
    ASSERT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    bool textMode = false, crtOn = false;
    const auto &requests = simbios::Int10Requests();
    for (size_t i = before; i < requests.size(); i++) {
        // In a video BIOS call AH 0 sets the mode in AL, so 0x0003 is text mode 3; the upper half
        // of EAX is masked off as it plays no part. The other path is recognised by 0x4F60 with
        // ECX equal to 0x1, the device mask given to IGA1 above. Scanning from 'before' leaves out
        // the requests of the start.
        textMode = textMode || (requests[i].Eax & 0xFFFF) == 0x0003;
        crtOn = crtOn || ((requests[i].Eax & 0xFFFF) == 0x4F60 && requests[i].Ecx == 0x1);
    }
    EXPECT_EQ(textMode, c.textMode);
    // Each generation must take exactly one of the two ways: a board that goes to text mode must
    // not also switch the CRT back on, and the other way round.
    EXPECT_EQ(crtOn, !c.textMode);
    if (c.textMode) {
        // Both scan-outs at their start, no flip pending.
        EXPECT_EQ(r.Peek(0x81B0), 0x80000000u);
        EXPECT_EQ(r.Peek(0x81C0), 0x80000000u);
        EXPECT_EQ(r.Peek(0x81B8), 0u);
        EXPECT_EQ(r.Peek(0x81C8), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, RestoreVgaTest,
                         ::testing::Values(VgaCase{"Class8E00", 0x8E11, 2, true},
                                           VgaCase{"Class900F", 0x9045, 1, false}),
                         [](const ::testing::TestParamInfo<VgaCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
