// The mode set and the dynamic clocks on a board with the clock feature:
// whether the configuration lets the feature run, the IGAs' pixel clocks
// and vertical totals it reads back, the top level for a pixel clock the
// engine clock cannot feed, and the scan-position wait over the timing the
// video BIOS programmed.
#include "display/tests/mode_set_fixture.h"
#include "power/power.h"
#include "power/tests/power_model.h"

namespace display_test
{
namespace
{

class ModeSetClockTest : public ModeSetTest
{
  protected:
    void BeforeStart() override
    {
        AttachPowerModel(*Hw());
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "EnableVoltSavvyByRegistry", 1);
    }

    QxgmPowerClockState &Power() const { return adapter_->Power; }
};

struct ClockCase {
    const char *name;
    ULONG devices;     // monitors attached and shown
    ULONG running;     // the feature's running flag before the mode set
    ULONG engineClock; // the current engine clock before it (MHz); 0 keeps the started one
    ULONG runningAfter;
    bool topLevel; // at the highest level afterwards (the test starts at level 0)
};

class ModeSetClockCaseTest : public ModeSetClockTest, public ::testing::WithParamInterface<ClockCase>
{
};

TEST_P(ModeSetClockCaseTest, TheConfigurationDecidesTheClocks)
{
    const ClockCase &c = GetParam();
    StartBoard(c.devices);
    ASSERT_EQ(adapter_->Hw.DynamicClockSupported, 1u);
    ASSERT_GE(Power().LevelCount, 2u);
    const ULONG top = Power().LevelCount - 1;
    Power().Running = c.running;
    Power().CurrentLevel = 0;
    Power().CurrentSet = Power().Levels[0];
    if (c.engineClock)
        Power().CurrentSet.EngineClock = c.engineClock;
    adapter_->Display.DisplayOutsPreferred = c.devices;

    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    // 1024 x 768 at 60 Hz: 1344 x 795 x 60 = 64.1 MHz on the CRT's IGA.
    EXPECT_EQ(Power().IgaPixelClock[0], 64u);
    EXPECT_EQ(Power().IgaVerticalTotal[0], 795u);
    EXPECT_EQ(Power().IgaPixelClock[1] != 0, (c.devices & kHdmi1) != 0) << "IGA2 has a clock once it has a mode";
    EXPECT_EQ(Power().Running, c.runningAfter);
    EXPECT_EQ(Power().CurrentLevel, c.topLevel ? top : 0u);
    if (c.topLevel) {
        EXPECT_EQ(Power().CurrentSet.EngineClock, Power().Levels[top].EngineClock);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ModeSetClockCaseTest,
    ::testing::Values(
        // One device: the feature starts and the engine clock feeds the IGA.
        ClockCase{"OneDeviceStartsTheFeature", kCrt, 0, 0, 1, false},
        // Two devices are refused by the default device rule: the feature
        // stops, which puts the adapter at its highest level.
        ClockCase{"TwoDevicesStopTheFeature", kCrt | kHdmi1, 1, 0, 0, true},
        // A pixel clock of at least twice the engine clock needs the top.
        ClockCase{"APixelClockOfTwiceTheEngineClockTakesTheTop", kCrt, 0, 32, 1, true},
        ClockCase{"AnEngineClockAboveHalfThePixelClockStays", kCrt, 0, 33, 1, false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(ModeSetClockTest, TheScanPositionWaitFollowsTheProgrammedFrame)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    EXPECT_EQ(QxgmWaitForScanPosition(adapter_, 0), 0u) << "no timing on the IGA yet";
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    ASSERT_EQ(QxgmWaitForScanPosition(adapter_, 0), 1u);
    // Three quarters of the 795 lines, within ten lines either way.
    const ULONG line = Hw()->BeamLine(0);
    EXPECT_GT(line, 596u - 10);
    EXPECT_LT(line, 596u + 10);
    EXPECT_EQ(QxgmReadScanLine(adapter_, 0), (line + 1) % 795) << "the beam moved on by one line";
    EXPECT_EQ(QxgmWaitForScanPosition(adapter_, 1), 0u) << "IGA2 scans nothing";
}

} // namespace
} // namespace display_test
