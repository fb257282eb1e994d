// Clock requests on a started board with the dynamic clock feature: the
// arbitration between the feature and thermal control, the refusals, the
// order of a change as the adapter's change log shows it, the busy words,
// the library paths, the voltage stepping modes and the lane widths.
#include <string>

#include "command/tests/submit_fixture.h"
#include "power/clock_start.h"
#include "power/tests/power_fixture.h"
#include "sim/clock.h"
#include "sim/debug_capture.h"

namespace
{

using Kind = simhw::PowerEvent::Kind;

// Drives the driver's clock change routines on a simulated board and compares what the driver
// recorded with what the simulated hardware saw. A test starts a board through StartFeature or
// StartPowerBoard, presets the adapter's power state, empties the change log, makes a call and
// then reads the log, the clocks and the state. The state and the hardware must agree before the
// call, because the driver decides from its own record and the tests check both. Most cases are
// rows of a table run by one parameterised body. Time is simulated, so waits are measured exactly.
const QxgmClockSet kLow = {263, 351, 250, 1, 0};
// The members run engine clock, internal clock, memory clock, lanes, voltage. Against kLow only
// the memory clock and the lanes differ here, and kHigh then raises only the engine and internal
// clocks. All three sets keep voltage 0.
const QxgmClockSet kMiddle = {263, 351, 500, 16, 0};
const QxgmClockSet kHigh = {525, 702, 500, 16, 0};

// The helpers here put a started adapter into one known state, so that a test's expectations
// depend on its own call and not on what bring-up left behind.
class ClockTest : public PowerTest
{
  protected:
    // The feature on, the adapter at its highest level.
    int StartFeature(const std::function<void(int)> &seed = {})
    {
        // The seed runs on the board before the driver starts, since the registry values must be
        // there when bring-up reads them. A test's own seed comes after the enabling value and can
        // add to it.
        int a = StartPowerBoard({}, [&](int b) {
            SeedDriverDword(b, "EnableVoltSavvyByRegistry", 1);
            if (seed)
                seed(b);
        });
        EXPECT_EQ(State(a).Levels[2], kHigh);
        // The driver's record and the simulated hardware are both set to the top level. If only
        // one were set, a change could be skipped as "already there" or start from clocks the
        // board does not run at.
        State(a).CurrentSet = kHigh;
        State(a).Voltage.CurrentLevel = 0;
        // The simulated hardware numbers its clocks: 4 is the engine clock, 5 the internal clock
        // and 0 the memory clock. The checks further down read them back by the same numbers.
        Power(a).SetClock(4, kHigh.EngineClock);
        Power(a).SetClock(5, kHigh.InternalClock);
        Power(a).SetClock(0, kHigh.MemoryClock);
        Power(a).SetVoltage(0);
        // Emptied last, so that the first event a test finds is one its own call caused.
        Power(a).ClearEvents();
        return a;
    }

    // The link trains after delay (100-ns units); ~0 never trains.
    static void SetTraining(int a, uint64_t delay)
    {
        // The all-ones value is a marker and has to be picked out before it is taken for a delay
        // in time units.
        if (delay == ~0ull)
            Power(a).SetTrainingNever(true);
        else
            Power(a).SetTrainingDelay(delay);
    }

    // Drops the values and times of the logged events and keeps their kinds in log order, so that
    // a whole change compares with a plain list.
    static std::vector<Kind> Order(int a)
    {
        std::vector<Kind> kinds;
        for (const simhw::PowerEvent &e : Power(a).Events())
            kinds.push_back(e.kind);
        return kinds;
    }
};

// ---- arbitration ----

struct ArbitrationCase {
    const char *name;
    // As the case names tell, 0 is the feature, 1 thermal control, 2 suspend, 3 resume, 4 stop
    // device, 5 and 6 video special and normal, 7 enable, 8 disable and 9 netbook.
    ULONG kind;
    bool thermalOn, running;
    // Slot 0 holds what the feature last asked for and slot 1 what thermal control last asked for.
    // They are preset with values that the call must either use, replace or ignore.
    QxgmClockSet slot0, slot1, request;
    QxgmClockSet expected;
    // 1 when the caller should go on and apply the set, 0 when there is nothing to apply, as for
    // kinds 3, 7 and 9.
    ULONG result;
    ULONG frozen; // after the call (the call starts unfrozen, or frozen for kinds 3 and 6)
};

class ArbitrationTest : public ClockTest, public ::testing::WithParamInterface<ArbitrationCase>
{
};

// Presets the slots and the flags, arbitrates one request and checks the four things the call may
// alter: the request, the frozen flag, the last kind and the requester's slot.
TEST_P(ArbitrationTest, ArbitratesTheKindAgainstTheSlots)
{
    const ArbitrationCase &c = GetParam();
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    adapter->Hw.ThermalControlEnabled = c.thermalOn;
    power.Running = c.running;
    // Kinds 3 and 6 must clear the flag, which only shows if it was set before. The others start
    // from 0, so a 1 afterwards was set by the call.
    power.Frozen = (c.kind == 3 || c.kind == 6) ? 1 : 0;
    power.Slots[0].Set = c.slot0;
    power.Slots[1].Set = c.slot1;
    // A copy, because arbitration writes the winning set back into the request while the case's
    // own request is still needed for the slot check.
    QxgmClockSet request = c.request;
    EXPECT_EQ(QxgmArbitrateClockRequest(adapter, &request, c.kind), c.result);
    EXPECT_EQ(request, c.expected);
    EXPECT_EQ(power.Frozen, c.frozen);
    EXPECT_EQ(power.LastKind, c.kind);
    // The slot keeps what was asked and not what was granted. In FeatureLoweredByThermal the
    // request comes back as kMiddle while slot 0 holds kHigh, so the feature's wish is still known
    // once thermal control lets go.
    if (c.kind == 0) {
        EXPECT_EQ(power.Slots[0].Set, c.request);
    }
    if (c.kind == 1) {
        EXPECT_EQ(power.Slots[1].Set, c.request);
    }
}

// A slot only counts while its owner is active: with thermal control off, kMiddle in slot 1 does
// not lower kHigh, and with the feature stopped, kLow in slot 0 does not lower thermal control.
// From kind 2 on the slots hold kLow and the request still comes back unchanged. Kinds 2, 4 and 5
// freeze, 3 and 6 unfreeze.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArbitrationTest,
    ::testing::Values(
        // The slower requester wins, as a whole set.
        ArbitrationCase{"FeatureLoweredByThermal", 0, true, true, kHigh, kMiddle, kHigh, kMiddle, 1, 0},
        ArbitrationCase{"FeatureAloneWithoutThermal", 0, false, true, kHigh, kMiddle, kHigh, kHigh, 1, 0},
        ArbitrationCase{"FeatureBelowThermalStays", 0, true, true, kHigh, kHigh, kMiddle, kMiddle, 1, 0},
        ArbitrationCase{"ThermalLoweredByTheFeature", 1, true, true, kLow, kHigh, kHigh, kLow, 1, 0},
        ArbitrationCase{"ThermalAloneWhileTheFeatureStops", 1, true, false, kLow, kHigh, kHigh, kHigh, 1, 0},
        // Lanes count (the feature's mask has 0x10): x1 is below x16.
        ArbitrationCase{
            "LanesCompare", 0, true, true, kHigh, {525, 702, 500, 1, 0}, kHigh, {525, 702, 500, 1, 0}, 1, 0},
        // The voltage does not (no 0x08 in the mask).
        ArbitrationCase{"VoltageIgnored",
                        0,
                        true,
                        true,
                        kHigh,
                        {525, 702, 500, 16, 0},
                        {525, 702, 500, 16, 3},
                        {525, 702, 500, 16, 3},
                        1,
                        0},
        ArbitrationCase{"SuspendFreezes", 2, true, true, kLow, kLow, kHigh, kHigh, 1, 1},
        ArbitrationCase{"ResumeUnfreezesWithoutChange", 3, true, true, kLow, kLow, kHigh, kHigh, 0, 0},
        ArbitrationCase{"StopDeviceFreezes", 4, true, true, kLow, kLow, kHigh, kHigh, 1, 1},
        ArbitrationCase{"VideoSpecialFreezes", 5, true, true, kLow, kLow, kMiddle, kMiddle, 1, 1},
        ArbitrationCase{"VideoNormalUnfreezes", 6, true, true, kLow, kLow, kHigh, kHigh, 1, 0},
        ArbitrationCase{"EnableChangesNothing", 7, true, true, kLow, kLow, kHigh, kHigh, 0, 0},
        ArbitrationCase{"DisableApplies", 8, true, true, kLow, kLow, kHigh, kHigh, 1, 0},
        ArbitrationCase{"NetbookIsNoChange", 9, true, true, kLow, kLow, kHigh, kHigh, 0, 0}),
    [](const ::testing::TestParamInfo<ArbitrationCase> &p) { return std::string(p.param.name); });

// ---- refusals ----

struct RefusalCase {
    const char *name;
    QxgmClockSet request;
    ULONG kind;
    ULONG pixelClock; // IGA1, MHz
    bool hold;
    ULONG result;
    // Kept apart from the result, because a request equal to the current set succeeds with 1 and
    // still touches no hardware.
    bool changed;
};

class RefusalTest : public ClockTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// Sends one request through the whole path and checks the result, the change log and the recorded
// set together, so that a refusal which had already altered something would fail.
TEST_P(RefusalTest, RefusesOrChanges)
{
    const RefusalCase &c = GetParam();
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    // With 0 here the pixel clock sets no lower bound, so only the fixed floor on the engine clock
    // remains.
    power.IgaPixelClock[0] = c.pixelClock;
    if (c.hold)
        QxgmArmClockHold(adapter, 60);
    // Emptied after the hold is armed, so that only the request itself can fill the log.
    Power(a).ClearEvents();
    EXPECT_EQ(QxgmRequestClockChange(adapter, &c.request, &power.CurrentSet, QxgmHighestLevel(adapter),
                                     c.kind, power.VoltsavvyMask),
              c.result);
    EXPECT_EQ(!Power(a).Events().empty(), c.changed);
    // StartFeature left kHigh as the current set, so a refused request must still find kHigh
    // there.
    EXPECT_EQ(power.CurrentSet, c.changed ? c.request : kHigh);
}

// The limits are tested on both sides. An engine clock of 259 is refused and 260 passes. With a
// pixel clock of 600 the engine must be above 300, so 300 is refused and 301 passes. The hold
// stops kinds 0 and 1 but lets the video kinds 5 and 6 through. A zero clock or a zero lane count
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalTest,
    ::testing::Values(RefusalCase{"EngineBelowTheFloor", {259, 351, 500, 16, 0}, 0, 0, false, 0, false},
                      RefusalCase{"EngineAtTheFloor", {260, 351, 500, 16, 0}, 0, 0, false, 1, true},
                      RefusalCase{"HalfThePixelClock", {300, 351, 500, 16, 0}, 0, 600, false, 0, false},
                      RefusalCase{"AboveHalfThePixelClock", {301, 351, 500, 16, 0}, 0, 600, false, 1, true},
                      RefusalCase{"HoldRefusesTheFeature", kMiddle, 0, 0, true, 0, false},
                      RefusalCase{"HoldRefusesThermal", kMiddle, 1, 0, true, 0, false},
                      RefusalCase{"HoldLetsVideoSpecialThrough", kMiddle, 5, 0, true, 1, true},
                      RefusalCase{"HoldLetsVideoNormalThrough", kMiddle, 6, 0, true, 1, true},
                      RefusalCase{"EqualSetChangesNothing", kHigh, 0, 0, false, 1, false},
                      RefusalCase{"ZeroClockRefused", {263, 351, 0, 16, 0}, 0, 0, false, 0, false},
                      RefusalCase{"ZeroLanesRefused", {263, 351, 500, 0, 0}, 0, 0, false, 0, false}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return std::string(p.param.name); });

// The lowest level is refused while the pointer moved recently, and the level recorded at
// bring-up, 2, then stays. The same call succeeds once the last movement is old enough.
TEST_F(ClockTest, LevelZeroWaitsTenSecondsAfterThePointer)
{
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    // The switch is tested with the feature running, as it would be when the feature itself picks
    // a level.
    power.Running = 1;
    power.LastPointerActivity = QxgmSystemTime();
    QxgmSwitchVoltsavvyLevel(adapter, 0);
    EXPECT_EQ(power.CurrentLevel, 2u);
    // Other levels are not held back.
    QxgmSwitchVoltsavvyLevel(adapter, 1);
    EXPECT_EQ(power.CurrentLevel, 1u);
    EXPECT_EQ(power.CurrentSet, kMiddle);
    // The system time counts in 100-ns units, so 11 * 10000000 is eleven seconds ago, just past
    // the ten-second limit.
    power.LastPointerActivity = QxgmSystemTime() - 11LL * 10000000;
    QxgmSwitchVoltsavvyLevel(adapter, 0);
    EXPECT_EQ(power.CurrentLevel, 0u);
    EXPECT_EQ(power.CurrentSet, kLow);
}

// Four words guard a clock change, and one of them held elsewhere is enough to refuse it. The loop
// holds each in turn and checks that nothing changed and that the words taken along the way were
// given back.
TEST_F(ClockTest, HeldBusyWordsRefuseTheChange)
{
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    for (int word = 0; word < 4; word++) {
        // Two words lie in the adapter's shared area and two in the power state. The first two are
        // cast so that all four can be walked through one array.
        volatile LONG *words[4] = {reinterpret_cast<volatile LONG *>(&adapter->ClockShared[0]),
                                   reinterpret_cast<volatile LONG *>(&adapter->ClockShared[1]),
                                   &power.ClockChangeBusy[0], &power.ClockChangeBusy[1]};
        *words[word] = 1;
        Power(a).ClearEvents();
        EXPECT_EQ(QxgmChangeClock(adapter, &kMiddle, &power.CurrentSet, &kHigh, 0, power.VoltsavvyMask), 0u)
            << "word " << word;
        EXPECT_TRUE(Power(a).Events().empty());
        EXPECT_EQ(power.CurrentSet, kHigh);
        // The words it did not hold are free again.
        for (int other = 0; other < 4; other++)
            if (other != word) {
                // A word left set by the refused call would block every later change, as nobody
                // would be there to clear it.
                EXPECT_EQ(*words[other], 0) << "word " << other << " after " << word;
            }
        *words[word] = 0;
    }
    // The same request goes through once all words are free, which shows that the busy word alone
    // caused the refusals above.
    EXPECT_EQ(QxgmChangeClock(adapter, &kMiddle, &power.CurrentSet, &kHigh, 0, power.VoltsavvyMask), 1u);
    EXPECT_EQ(power.CurrentSet, kMiddle);
}

// ---- order ----

struct OrderCase {
    const char *name;
    QxgmClockSet from, to;
    // As the cases show, 0x02 names the engine clock, 0x08 the voltage, 0x10 the lanes and 0x80
    // setting the clocks together. The low three bits cover the three clocks.
    ULONG mask;
    std::vector<Kind> order;
};

class ChangeOrderTest : public ClockTest, public ::testing::WithParamInterface<OrderCase>
{
};

// The first change only brings the board to the starting set and its events are thrown away. The
// second change is the one whose order is compared.
TEST_P(ChangeOrderTest, FollowsTheDirection)
{
    const OrderCase &c = GetParam();
    // With this method the expected orders hold a single voltage entry for a move from 0 to 3. A
    // method that steps level by level would put several into the log.
    int a = StartFeature([](int b) { SeedDriverDword(b, "ChangeVCoreMethod", 2); });
    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    ASSERT_EQ(QxgmChangeClock(adapter, &c.from, &power.CurrentSet, &kHigh, 0, c.mask), 1u);
    Power(a).ClearEvents();
    ASSERT_EQ(QxgmChangeClock(adapter, &c.to, &power.CurrentSet, &kHigh, 0, c.mask), 1u);
    EXPECT_EQ(Order(a), c.order);
    EXPECT_EQ(power.CurrentSet, c.to);
}

// The two sets differ in every member, so no step is left out because its value is already right.
// kLow and kHigh would not do here, since both have voltage 0.
const QxgmClockSet kLowVolt = {300, 400, 300, 1, 0};
const QxgmClockSet kHighVolt = {650, 750, 550, 16, 3};

// A rise sets the voltage first and a fall lowers it last, because a faster clock needs the higher
// voltage in place while it runs. The lowering list is the raising list read backwards, and the
// 0x80 bit alters neither.
INSTANTIATE_TEST_SUITE_P(
    Directions, ChangeOrderTest,
    ::testing::Values(OrderCase{"RaisePerClock",
                                kLowVolt,
                                kHighVolt,
                                0x1F,
                                {Kind::Voltage, Kind::Lanes, Kind::Internal, Kind::Engine, Kind::Memory}},
                      OrderCase{"LowerPerClock",
                                kHighVolt,
                                kLowVolt,
                                0x1F,
                                {Kind::Memory, Kind::Engine, Kind::Internal, Kind::Lanes, Kind::Voltage}},
                      OrderCase{"RaiseTogether",
                                kLowVolt,
                                kHighVolt,
                                0x9F,
                                {Kind::Voltage, Kind::Lanes, Kind::Internal, Kind::Engine, Kind::Memory}},
                      OrderCase{"LowerTogether",
                                kHighVolt,
                                kLowVolt,
                                0x9F,
                                {Kind::Memory, Kind::Engine, Kind::Internal, Kind::Lanes, Kind::Voltage}},
                      // Only what the mask names changes.
                      OrderCase{"EngineOnly", kLowVolt, kHighVolt, 0x02, {Kind::Engine}}),
    [](const ::testing::TestParamInfo<OrderCase> &p) { return std::string(p.param.name); });

// Counts the library calls behind one change and then checks which state the per-clock path
// selects for each clock.
TEST_F(ClockTest, TogetherIsOneLibraryCallPerClockIsOneEach)
{
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    simbios::ClearCalls();
    // 0x87 is the three clocks with the bit for setting them together, hence a single call.
    ASSERT_EQ(QxgmChangeClock(adapter, &kLow, &power.CurrentSet, &kHigh, 0, 0x87), 1u);
    EXPECT_EQ(simbios::CallCount("CBiosSetClock"), 1u);
    simbios::ClearCalls();
    power.PerClockBiosPath = 1;
    // The set asks for 525, 702 and 500, yet the hardware ends at 700, 800 and 600. The per-clock
    // path picks a state by comparing with the top set and does not pass the frequency on.
    ASSERT_EQ(QxgmChangeClock(adapter, &kHigh, &power.CurrentSet, &kHigh, 0, 0x07), 1u);
    EXPECT_EQ(simbios::CallCount("CBiosSetClock"), 3u);
    // Each clock at the top's: selector 1, the BIOS's maximum state.
    EXPECT_EQ(Power(a).Clock(4), 700u);
    EXPECT_EQ(Power(a).Clock(0), 600u);
    EXPECT_EQ(Power(a).Clock(5), 800u);
    // A top member of 0 cannot divide: selector 2, the low state.
    const QxgmClockSet top = {0, 0, 0, 16, 0};
    // With zeros in the top set the low state is taken, so the clocks end at 300, 400 and 300
    // although kLow asks for 263, 351 and 250.
    ASSERT_EQ(QxgmChangeClock(adapter, &kLow, &power.CurrentSet, &top, 0, 0x07), 1u);
    EXPECT_EQ(Power(a).Clock(4), 300u);
    EXPECT_EQ(Power(a).Clock(5), 400u);
    EXPECT_EQ(Power(a).Clock(0), 300u);
}

// ---- the engine around a change ----

// A change waits for the engine to finish what was submitted; when it does
// not finish within the wait's limit (1.5 s) the change goes on regardless.
struct BusyEngineCase {
    const char *name;
    bool busy;
    int64_t releaseAfterMs; // the held engine runs again then; -1: never
    // The window for the time from the call to the first logged change. The lower bound is
    // included, the upper one is not.
    uint64_t minDelayMs, maxDelayMs;
    // True when the fence recorded with the change must be the newest one: the submitted one or,
    // on an idle engine, the one already reported.
    bool fenceReportedFirst;
};

// Adds a command engine that can be held, and owns the device and context a submission needs.
class BusyEngineTest : public ClockTest, public ::testing::WithParamInterface<BusyEngineCase>
{
  protected:
    // Has the form of an alarm callback: the engine arrives as the untyped pointer given to
    // ClockSetAlarm, and the time is not needed.
    static void ReleaseEngine(void *engine, uint64_t)
    {
        static_cast<simhw::CommandEngine *>(engine)->Release();
    }

    // The context goes before the device that owns it, and both before the base class takes the
    // board down. The null checks cover a test that stopped at an assertion before creating them.
    void TearDown() override
    {
        if (context_)
            simdxgk::DestroyContext(index_, context_);
        if (device_)
            simdxgk::DestroyDevice(index_, device_);
        ClockTest::TearDown();
    }

    // Filled by the test body as it goes, so that TearDown can undo however much was reached.
    int index_ = -1;
    HANDLE device_ = nullptr, context_ = nullptr;
};

TEST_P(BusyEngineTest, WaitsForTheSubmissionThenChanges)
{
    const BusyEngineCase &c = GetParam();
    PowerBoard p;
    p.board.deviceId = 0x6122; // its GART follows the driver's writes
    // The index is stored for TearDown in the same statement that starts the board. The seed
    // attaches the engine and its address table to the hardware first, so the driver finds them
    // when it starts.
    const int a = index_ = StartPowerBoard(p, [](int b) {
        simhw::Adapter &hw = *simdxgk::Hardware(b);
        simhw::CommandEngine::AttachTo(hw);
        hw.Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
        simhw::InstallGart(hw, {simhw::GartFormat::C, 0, 1u << 20, 0});
    });
    simhw::CommandEngine &engine = *simhw::CommandEngine::Of(*simdxgk::Hardware(a));
    // The start-up commands must be finished first, otherwise the wait measured below could be for
    // them.
    ASSERT_TRUE(engine.RunUntilIdle());
    device_ = simdxgk::CreateDevice(a);
    ASSERT_NE(device_, nullptr);
    context_ = simdxgk::CreateContext(a, device_);
    ASSERT_NE(context_, nullptr);

    QxgmAdapter *adapter = Context(a);
    QxgmPowerClockState &power = State(a);
    const QxgmClockSet from = power.CurrentSet;
    QxgmClockSet to = from;
    // Only the engine clock differs and only it is in the mask, so the log's first event is the
    // engine clock change itself.
    to.EngineClock = from.EngineClock / 2;
    UINT fence = adapter->Submission.ReportedFence;
    if (c.busy) {
        // Held before the submission, so that the work cannot finish before the clock change
        // starts to wait for it.
        engine.Hold();
        simdxgk::Submission s;
        s.context = context_;
        s.command = CommandBuffer({0, 0, 0, 0});
        const simdxgk::SubmissionResult r = simdxgk::Submit(a, s);
        ASSERT_EQ(r.submitStatus, STATUS_SUCCESS);
        ASSERT_NE(r.fenceId, 0u);
        fence = r.fenceId;
        // Simulated time runs in 100-ns units, so 200 ms is an alarm 2,000,000 units ahead. It
        // fires while the clock change is waiting.
        if (c.releaseAfterMs >= 0)
            sim::ClockSetAlarm(sim::ClockNow() + (uint64_t)c.releaseAfterMs * 10000, ReleaseEngine, &engine);
    }
    // Read after the submission and still the older fence when the engine is held. This is the
    // value a change records when it stops waiting.
    const UINT before = adapter->Submission.ReportedFence;
    Power(a).ClearEvents();
    const uint64_t start = sim::ClockNow();
    ASSERT_EQ(QxgmChangeClock(adapter, &to, &power.CurrentSet, &from, 0, QXGM_CLOCK_ENGINE), 1u);
    ASSERT_FALSE(Power(a).Events().empty());
    // Measured to the first event and not to the return of the call, so that time spent after the
    // change does not count as waiting.
    const uint64_t delay = Power(a).Events().front().time - start;
    EXPECT_GE(delay, c.minDelayMs * 10000);
    EXPECT_LT(delay, c.maxDelayMs * 10000);
    EXPECT_EQ(Power(a).Clock(4), to.EngineClock);
    // In NeverFinishes the older fence is expected: the change went on, but the submission must
    // not be recorded as done.
    EXPECT_EQ(power.FenceAtClockChange, c.fenceReportedFirst ? fence : before);
    // Lets the engine go in the case no alarm released, before TearDown destroys the context with
    // its submission.
    engine.Release();
}

// FinishesDuringTheWait must start at 200 ms or later but before 1500 ms, which shows that the
// fence ended the wait and not its limit. NeverFinishes must use up the full 1500 ms.
INSTANTIATE_TEST_SUITE_P(
    Engine, BusyEngineTest,
    ::testing::Values(BusyEngineCase{"Idle", false, -1, 0, 1, true},
                      BusyEngineCase{"FinishesDuringTheWait", true, 200, 200, 1500, true},
                      BusyEngineCase{"NeverFinishes", true, -1, 1500, 2000, false}),
    [](const ::testing::TestParamInfo<BusyEngineCase> &p) { return std::string(p.param.name); });

// ---- voltage ----

struct VoltageCase {
    const char *name;
    // Mode 1 moves one level towards the target and stops, mode 4 visits each level on the way,
    // and modes 0 and 2 go straight to the target.
    ULONG mode;
    uint8_t from, to;
    std::vector<uint32_t> levels; // as the voltage function saw them
    uint32_t waits;               // 5 ms waits
};

class VoltageTest : public ClockTest, public ::testing::WithParamInterface<VoltageCase>
{
};

// Puts the voltage at the starting level, clears both logs and steps once. The levels written and
// the time stalled are compared separately.
TEST_P(VoltageTest, StepsByTheMode)
{
    const VoltageCase &c = GetParam();
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    QxgmSetVoltageLevel(adapter, c.from);
    Power(a).ClearEvents();
    simnt::ClearStalls();
    QxgmStepVoltage(adapter, c.to, c.mode);
    std::vector<uint32_t> levels;
    // The value of every event is taken whatever its kind, so an unexpected clock or lane event
    // would also make the comparison fail.
    for (const simhw::PowerEvent &e : Power(a).Events())
        levels.push_back(e.value);
    EXPECT_EQ(levels, c.levels);
    // The stalls are in microseconds and are summed, so it does not matter how a wait is divided.
    // Three waits of 5 ms must give 15000.
    uint64_t stalled = 0;
    for (ULONG us : simnt::Stalls())
        stalled += us;
    EXPECT_EQ(stalled, 5000u * c.waits);
}

// Mode 4 waits once after each level it sets: from 0 to 3 it writes 1, 2 and 3 with three waits,
// and from 3 to 1 it writes 2 and 1 with two. A level already reached causes no write and no wait.
INSTANTIATE_TEST_SUITE_P(Modes, VoltageTest,
                         ::testing::Values(VoltageCase{"OneStepUp", 1, 0, 3, {1}, 0},
                                           VoltageCase{"OneStepDown", 1, 3, 0, {2}, 0},
                                           VoltageCase{"LevelByLevelUp", 4, 0, 3, {1, 2, 3}, 3},
                                           VoltageCase{"LevelByLevelDown", 4, 3, 1, {2, 1}, 2},
                                           VoltageCase{"StraightUp", 2, 0, 3, {3}, 0},
                                           VoltageCase{"StraightDown", 0, 3, 0, {0}, 0},
                                           VoltageCase{"AlreadyThere", 4, 2, 2, {}, 0}),
                         [](const ::testing::TestParamInfo<VoltageCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- lanes ----

struct LaneCase {
    const char *name;
    ULONG lanes;
    uint64_t delay; // 100-ns units; ~0: never trains
    // 0 only for a width that is not accepted. A link that fails to train still gives 1, so
    // callers must look at the recorded width.
    ULONG result;
    uint32_t trained, recorded;
    // The two register bits encode the width: x1 sets both, x4 only the one in 0xF1, x8 only the
    // one in 0x37. Both are clear on the untouched x16 link.
    uint8_t bits37, bitsF1;
};

class LaneWidthTest : public ClockTest, public ::testing::WithParamInterface<LaneCase>
{
};

// Asks for a width and compares the bits written, the width the link really has and the width the
// driver recorded.
TEST_P(LaneWidthTest, SetsTheBitsAndRetrains)
{
    const LaneCase &c = GetParam();
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    SetTraining(a, c.delay);
    EXPECT_EQ(QxgmSetPcieLaneWidth(adapter, c.lanes), c.result);
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    EXPECT_EQ(hw.PeekGroup(0, 0x37) & 0x10, c.bits37);
    EXPECT_EQ(hw.PeekGroup(8, 0xF1) & 0x04, c.bitsF1);
    EXPECT_EQ(Power(a).LinkWidth(), c.trained);
    EXPECT_EQ(adapter->Hw.LaneWidthInUse, c.recorded);
}

// A delay of 50000 units is 5 ms and is waited out, while 3000000 is 300 ms and is not. In that
// case the bits already ask for x8, but 16 is recorded because the link still runs at x16. X2 is
// refused before either bit is written.
INSTANTIATE_TEST_SUITE_P(Widths, LaneWidthTest,
                         ::testing::Values(LaneCase{"X1", 1, 0, 1, 1, 1, 0x10, 0x04},
                                           LaneCase{"X4", 4, 0, 1, 4, 4, 0x00, 0x04},
                                           LaneCase{"X8", 8, 0, 1, 8, 8, 0x10, 0x00},
                                           LaneCase{"X8AfterFiveMilliseconds", 8, 50000, 1, 8, 8, 0x10, 0x00},
                                           // A link that never trains: the width it reports is recorded.
                                           LaneCase{"X8Never", 8, ~0ull, 1, 16, 16, 0x10, 0x00},
                                           LaneCase{"X8TooLate", 8, 3000000, 1, 16, 16, 0x10, 0x00},
                                           LaneCase{"X2Refused", 2, 0, 0, 16, 16, 0x00, 0x00}),
                         [](const ::testing::TestParamInfo<LaneCase> &p) {
                             return std::string(p.param.name);
                         });

// The bring-up's link retrains wait at most 100 times 1 ms; a link that
// does not come logs it, and the start goes on.
struct InitRetrainCase {
    const char *name;
    bool toGen;      // the retrain that waits for CRTC 0xA6, else for the width
    uint64_t delay;  // 100-ns units; ~0: never trains
    // Compared after the fixed 100 ms is taken off the elapsed time: 200 ms in all is 100 here.
    uint64_t waits;  // milliseconds waited for the link, beside the fixed 100 ms after it
    const char *log; // the line logged, or nullptr
    uint32_t width;
};

class InitRetrainTest : public ClockTest, public ::testing::WithParamInterface<InitRetrainCase>
{
};

// Runs one of the two retrains against a link with a set delay and checks the time spent, the log
// line and the final width. Neither retrain returns a result, so the log is the only sign of a
// failure.
TEST_P(InitRetrainTest, WaitsAtMostAHundredMilliseconds)
{
    const InitRetrainCase &c = GetParam();
    int a = StartFeature();
    QxgmAdapter *adapter = Context(a);
    SetTraining(a, c.delay);
    // The start asks for x8 with CRTC 0x37 bit 4 before it retrains.
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    // Only bit 4 is added and the other bits are written back as read. Without it the retrain
    // would not be a request for x8.
    hw.PokeGroup(0, 0x37, (uint8_t)(hw.PeekGroup(0, 0x37) | 0x10));
    sim::debug::Clear();
    const uint64_t start = sim::ClockNow();
    if (c.toGen)
        QxgmRetrainPcieLinkToGen(adapter, 8);
    else
        QxgmRetrainPcieLinkAtInit(adapter, 8);
    // Ticks become milliseconds by dividing by 10000. The subtraction is unsigned, so a run
    // shorter than the fixed 100 ms wraps to a huge number and fails too.
    EXPECT_EQ((sim::ClockNow() - start) / 10000 - 100, c.waits);
    // Both failure lines contain these words, so a failure logged in a case that should succeed is
    // caught as well.
    EXPECT_EQ(sim::debug::Contains("did not"), c.log != nullptr);
    if (c.log) {
        EXPECT_TRUE(sim::debug::Contains(c.log));
    }
    EXPECT_EQ(Power(a).LinkWidth(), c.width);
}

// A link that settles after 50000 units costs 5 ms. One that needs 10000000 units, a full second,
// is given up on: the settle wait then shows 101 ms where the width wait shows 100, and the link
// stays at x16.
INSTANTIATE_TEST_SUITE_P(
    Links, InitRetrainTest,
    ::testing::Values(InitRetrainCase{"WidthAtOnce", false, 0, 0, nullptr, 8},
                      InitRetrainCase{"WidthNever", false, ~0ull, 100, "the link did not reach x8", 16},
                      InitRetrainCase{"SettlesAfterFiveMilliseconds", true, 50000, 5, nullptr, 8},
                      InitRetrainCase{"SettlesTooLate", true, 10000000, 101, "the link did not settle at x8",
                                      16}),
    [](const ::testing::TestParamInfo<InitRetrainCase> &p) { return std::string(p.param.name); });

} // namespace
