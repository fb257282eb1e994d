// Thermal control on a started board: the state machine as the sensor's
// readings drive it (ascend and descend counts, the collapse outside the
// first OEM platform), the platform's temperature table and the system
// BIOS report through the ACPI stand-in, the parameter codes of each chip
// generation as the threshold registers show them, and the stress readings.
#include <string>
#include <vector>

#include "hardware/chip_caps.h"
#include "hardware/settings.h"
#include "power/tests/power_fixture.h"

namespace
{

enum : ULONG { kNormal, kWarning, kOverheat, kDanger };

class ThermalTest : public PowerTest
{
  protected:
    int StartOn(USHORT subsystemVendorId, const std::function<void(int)> &seed = {}, USHORT deviceId = 0x9045,
                UCHAR revision = 1)
    {
        PowerBoard p;
        p.board.subsystemVendorId = subsystemVendorId;
        p.board.deviceId = deviceId;
        p.board.revision = revision;
        // No aperture is simulated here: family 14's engine would fault on it.
        p.board.commandEngine = deviceId != 0x6122;
        return StartPowerBoard(p, seed);
    }

    // 'count' readings at 'celsius', each one sample and one step.
    static void Samples(int a, int celsius, int count)
    {
        Power(a).SetTemperature(celsius);
        for (int i = 0; i < count; i++)
            QxgmSampleTemperature(Context(a));
    }
    static const QxgmThermal &Thermal(int a) { return State(a).Thermal; }
};

// ---- the state machine ----

struct Run {
    int celsius, count;
};

struct MachineCase {
    const char *name;
    bool platformA;
    bool video; // a video playback under way
    std::vector<Run> runs;
    bool applyFirst; // the clock agent carries out the first run's change
    ULONG newState;
    ULONG pending;
};

class StateMachineTest : public ThermalTest, public ::testing::WithParamInterface<MachineCase>
{
};

TEST_P(StateMachineTest, StepsOnTheAverage)
{
    const MachineCase &c = GetParam();
    const int a = StartOn(c.platformA ? QXGM_OEM_PLATFORM_VENDOR_A : 0);
    ASSERT_EQ(Context(a)->Hw.ChipClass, (ULONG)QXGM_CHIP_CLASS_900F);
    ASSERT_EQ(Thermal(a).Mode, 2u);
    Context(a)->Control.VideoPlayback.Active = c.video ? 1 : 0;
    ULONG reported = kNormal;
    for (size_t i = 0; i < c.runs.size(); i++) {
        Samples(a, c.runs[i].celsius, c.runs[i].count);
        if (i == 0 && c.applyFirst) {
            QxgmTSensorChangeStatus(Context(a));
            reported = Thermal(a).NewState;
            ASSERT_EQ(Thermal(a).ReportedState, reported);
            ASSERT_EQ(Thermal(a).ChangePending, 0u);
        }
    }
    EXPECT_EQ(Thermal(a).NewState, c.newState);
    EXPECT_EQ(Thermal(a).Zone, c.newState);
    EXPECT_EQ(Thermal(a).ChangePending, c.pending);
    EXPECT_EQ(Thermal(a).ReportedState, reported);
}

// Default temperatures {42, 85, 95, 105} with 2 C of hysteresis: Warning
// after 11 samples at 87 C, Danger at once from 107 C, back from Danger
// after 21 samples below 103 C.
INSTANTIATE_TEST_SUITE_P(
    Sequences, StateMachineTest,
    ::testing::Values(
        MachineCase{"TenAt87StayNormal", true, false, {{87, 10}}, false, kNormal, 0},
        MachineCase{"ElevenAt87Warn", true, false, {{87, 11}}, false, kWarning, 1},
        MachineCase{"At86NeverWarn", true, false, {{86, 40}}, false, kNormal, 0},
        MachineCase{"ABreakRestartsTheCount", true, false, {{87, 10}, {80, 5}, {87, 10}}, false, kNormal, 0},
        MachineCase{"ElevenAt97Overheat", true, false, {{97, 11}}, false, kOverheat, 1},
        MachineCase{"OneAt107IsDanger", true, false, {{107, 1}}, false, kDanger, 1},
        MachineCase{"OneAt106IsNot", true, false, {{106, 1}}, false, kNormal, 0},
        MachineCase{"TwentyBelow103StayInDanger", true, false, {{107, 1}, {95, 20}}, false, kDanger, 1},
        MachineCase{"TwentyOneBelow103LeaveDanger", true, false, {{107, 1}, {95, 21}}, false, kOverheat, 1},
        MachineCase{"At103DangerStays", true, false, {{107, 1}, {103, 40}}, false, kDanger, 1},
        // Elsewhere, or with video on the first platform, only
        // Danger and the way back from it count.
        MachineCase{"WarningCollapsesElsewhere", false, false, {{87, 11}}, false, kNormal, 0},
        MachineCase{"WarningCollapsesWithVideo", true, true, {{87, 11}}, false, kNormal, 0},
        MachineCase{"DangerElsewhere", false, false, {{107, 1}}, false, kDanger, 1},
        MachineCase{
            "LeavingDangerElsewhereReturnsToNormal", false, false, {{107, 1}, {95, 21}}, true, kNormal, 1},
        MachineCase{
            "LeavingAppliedDangerOnTheFirstPlatform", true, false, {{107, 1}, {95, 21}}, true, kOverheat, 1}),
    [](const ::testing::TestParamInfo<MachineCase> &p) { return std::string(p.param.name); });

// ---- the platform's temperature table ----

struct TableCase {
    const char *name;
    std::vector<uint32_t> qxtm; // empty: the method fails
    LONG warning, overheat, danger;
};

class TemperatureTableTest : public ThermalTest, public ::testing::WithParamInterface<TableCase>
{
};

TEST_P(TemperatureTableTest, TakesOnlyARisingSetInRange)
{
    const TableCase &c = GetParam();
    const int a = StartOn(0, [&](int b) {
        simdxgk::SetAcpiMethod(
            b, "QXTM", c.qxtm.empty() ? simdxgk::AcpiMethod::Fails() : simdxgk::AcpiMethod::List(c.qxtm));
    });
    const QxgmThermal &t = Thermal(a);
    EXPECT_EQ(t.States[kNormal].Temperature, 420);
    EXPECT_EQ(t.States[kWarning].Temperature, c.warning * 10);
    EXPECT_EQ(t.States[kOverheat].Temperature, c.overheat * 10);
    EXPECT_EQ(t.States[kDanger].Temperature, c.danger * 10);
    EXPECT_EQ(t.States[kDanger].High, (c.danger + 2) * 10);
    EXPECT_EQ(t.States[kDanger].Low, (c.danger - 2) * 10);
    bool asked = false;
    for (const simdxgk::AcpiCall &call : simdxgk::AcpiCalls(a))
        asked |= call.name == "QXTM" && call.arguments == std::vector<uint32_t>{0x100};
    EXPECT_TRUE(asked);
}

INSTANTIATE_TEST_SUITE_P(Answers, TemperatureTableTest,
                         ::testing::Values(TableCase{"Rising", {80, 90, 100}, 80, 90, 100},
                                           TableCase{"EqualNeighbours", {90, 90, 120}, 90, 90, 120},
                                           TableCase{"DecreasingIgnored", {85, 80, 110}, 85, 95, 105},
                                           TableCase{"BelowFortyIgnored", {39, 90, 100}, 85, 95, 105},
                                           TableCase{"AboveHundredTwentyIgnored", {80, 90, 121}, 85, 95, 105},
                                           TableCase{"TwoValuesIgnored", {80, 90}, 85, 95, 105},
                                           TableCase{"FailureKeepsTheDefaults", {}, 85, 95, 105}),
                         [](const ::testing::TestParamInfo<TableCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- the report to the system BIOS ----

struct ReportCase {
    const char *name;
    int earlier; // reported first (0: none; the Normal temperature stands)
    int celsius;
    bool reported;
};

class SbiosReportTest : public ThermalTest, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(SbiosReportTest, ReportsAMoveOfFiveDegrees)
{
    const ReportCase &c = GetParam();
    // The second platform reports; its Normal temperature (42 C) is the
    // first one the system BIOS is taken to know.
    const int a = StartOn(QXGM_OEM_PLATFORM_VENDOR_B,
                          [](int b) { simdxgk::SetAcpiMethod(b, "STHM", simdxgk::AcpiMethod::Integer(0)); });
    ASSERT_EQ(Thermal(a).SbiosReport, 1u);
    const int known = c.earlier ? c.earlier : 42;
    if (c.earlier) {
        Samples(a, c.earlier, 5);
        QxgmSendTemperatureToSBios(Context(a));
        ASSERT_EQ(Thermal(a).LastReported, c.earlier * 10);
    }
    Samples(a, c.celsius, 5);
    const size_t calls = simdxgk::AcpiCalls(a).size();
    QxgmSendTemperatureToSBios(Context(a));
    const auto &all = simdxgk::AcpiCalls(a);
    if (!c.reported) {
        EXPECT_EQ(all.size(), calls);
        EXPECT_EQ(Thermal(a).LastReported, known * 10);
        return;
    }
    ASSERT_EQ(all.size(), calls + 1);
    EXPECT_EQ(all.back().name, "STHM");
    EXPECT_EQ(all.back().arguments, std::vector<uint32_t>{(uint32_t)c.celsius});
    EXPECT_EQ(Thermal(a).LastReported, c.celsius * 10);
    // Reported once, the same temperature is not reported again.
    QxgmSendTemperatureToSBios(Context(a));
    EXPECT_EQ(simdxgk::AcpiCalls(a).size(), calls + 1);
}

// The sensor reads no lower than 41 C, so the falls start from a report at 60 C.
INSTANTIATE_TEST_SUITE_P(
    Moves, SbiosReportTest,
    ::testing::Values(ReportCase{"FourUp", 0, 46, false}, ReportCase{"FiveUp", 0, 47, true},
                      ReportCase{"FourDown", 60, 56, false}, ReportCase{"FiveDown", 60, 55, true}),
    [](const ::testing::TestParamInfo<ReportCase> &p) { return std::string(p.param.name); });

TEST_F(ThermalTest, AFailedReportIsRetriedByTheNextCall)
{
    const int a = StartOn(QXGM_OEM_PLATFORM_VENDOR_B,
                          [](int b) { simdxgk::SetAcpiMethod(b, "STHM", simdxgk::AcpiMethod::Fails()); });
    Samples(a, 60, 5);
    const size_t calls = simdxgk::AcpiCalls(a).size();
    QxgmSendTemperatureToSBios(Context(a));
    QxgmSendTemperatureToSBios(Context(a));
    EXPECT_EQ(simdxgk::AcpiCalls(a).size(), calls + 2);
    EXPECT_EQ(Thermal(a).LastReported, 420);
}

// ---- parameter codes by generation ----

struct ThresholdCase {
    const char *name;
    USHORT deviceId;
    UCHAR revision;
    ULONG code, celsius;
    // What group 9 holds afterwards, every register having read 0xFF before.
    std::vector<std::pair<uint8_t, uint8_t>> registers;
};

class ThresholdParameterTest : public ThermalTest, public ::testing::WithParamInterface<ThresholdCase>
{
};

TEST_P(ThresholdParameterTest, ProgramsTheGenerationsRegisters)
{
    const ThresholdCase &c = GetParam();
    const int a = StartOn(0, {}, c.deviceId, c.revision);
    simhw::Adapter &hw = *simdxgk::Hardware(a);
    for (uint8_t index : {0xCD, 0xCE, 0xD0, 0xD1})
        hw.PokeGroup(9, index, 0xFF);
    EXPECT_EQ(QxgmSetThermalParameter(Context(a), c.code, c.celsius), 0u);
    EXPECT_EQ(QxgmGetThermalParameter(Context(a), c.code), c.celsius);
    for (uint8_t index : {0xCD, 0xCE, 0xD0, 0xD1}) {
        uint8_t expected = 0xFF;
        for (const auto &r : c.registers)
            if (r.first == index)
                expected = r.second;
        EXPECT_EQ(hw.PeekGroup(9, index), expected) << std::hex << "register 0x" << (int)index;
    }
}

// Sensor codes: 0x900F scale (4 (T - 40)) / 5 - 1, so 60 C is 15 and 100 C
// is 47; the 0x8E00 scale (T - 85) / 5.
INSTANTIATE_TEST_SUITE_P(
    Generations, ThresholdParameterTest,
    ::testing::Values(
        ThresholdCase{"Class900FT0", 0x9045, 1, 1, 60, {{0xCD, 0xC0 | 15}}},
        // Up to 41 C the lowest code, never one that wraps to the top.
        ThresholdCase{"Class900FT0At40", 0x9045, 1, 1, 40, {{0xCD, 0xC0}}},
        ThresholdCase{"Class900FT0At41", 0x9045, 1, 1, 41, {{0xCD, 0xC0}}},
        ThresholdCase{"Class900FT0At42", 0x9045, 1, 1, 42, {{0xCD, 0xC0}}},
        ThresholdCase{"Class900FT1", 0x9045, 1, 2, 60, {{0xCE, 0xC0 | 15}}},
        ThresholdCase{"Class900FT2IsAPair", 0x9045, 1, 4, 60, {{0xCE, 0x40 | 15}, {0xCD, 0x40 | 11}}},
        ThresholdCase{"Class900FT3IsAPair", 0x9045, 1, 8, 100, {{0xD1, 0x40 | 47}, {0xD0, 0x40 | 43}}},
        ThresholdCase{"Class8E00T0WritesNothing", 0x8E11, 2, 1, 90, {}},
        ThresholdCase{"Class8E00T1", 0x8E11, 2, 2, 90, {{0xCD, 0xF8 | 1}}},
        ThresholdCase{"Class8E00T2", 0x8E11, 2, 4, 95, {{0xCD, 0x8F | (2 << 4)}}},
        ThresholdCase{"Class8E00T3", 0x8E11, 2, 8, 100, {{0xCE, 0xF8 | 3}}},
        ThresholdCase{"OtherClassT0", 0x6122, 1, 1, 60, {{0xCD, 0xC0 | 15}}},
        ThresholdCase{"OtherClassT2", 0x6122, 1, 4, 60, {{0xD0, 0xC0 | 15}}},
        ThresholdCase{"OtherClassT3", 0x6122, 1, 8, 100, {{0xD1, 0xC0 | 47}}}),
    [](const ::testing::TestParamInfo<ThresholdCase> &p) { return std::string(p.param.name); });

TEST_F(ThermalTest, ParameterCodesOfEveryGeneration)
{
    const int a = StartOn(0);
    QxgmAdapter *adapter = Context(a);
    const QxgmThermal &t = Thermal(a);
    EXPECT_EQ(t.ControlOn, 1u);
    QxgmSetThermalParameter(adapter, 0x20000, 0xFFFFFFFF);
    EXPECT_EQ(t.ControlOn, 0u);
    QxgmSetThermalParameter(adapter, 0x20000, 0);
    EXPECT_EQ(t.ControlOn, 1u);
    for (ULONG code : {0x20002u, 0x20004u, 0x20008u}) {
        QxgmSetThermalParameter(adapter, code, code & 0xFF);
        EXPECT_EQ(QxgmGetThermalParameter(adapter, code), code & 0xFF) << std::hex << code;
    }
    EXPECT_EQ(QxgmGetThermalParameter(adapter, 0x80000), 360u);
    EXPECT_EQ(QxgmGetThermalParameter(adapter, 0x100000), 5000u);
    QxgmSetThermalParameter(adapter, 0x100000, 7999);
    EXPECT_EQ(QxgmGetThermalParameter(adapter, 0x100000), 7000u);
    Power(a).SetTemperature(90);
    EXPECT_EQ(QxgmGetThermalParameter(adapter, 0x400), 90u);
    EXPECT_GE(t.HighestTemperature, 90u);
    QxgmSetThermalParameter(adapter, 0x200000, 0);
    EXPECT_EQ(t.HighestTemperature, 0u);
    EXPECT_EQ(QxgmGetThermalParameter(adapter, 0x12345), 0xFFFFu);
    EXPECT_EQ(QxgmSetThermalParameter(adapter, 0x12345, 1), 0u);
}

// ---- the zone of the 0x8E00 generation ----

// The driver programs the zone thresholds into group 9 and reads the zone
// the sensor is in back from the hardware: nothing is polled. Thresholds
// 0 keep the start's (65, 70 and 85 C, of which only 85 has a code: the
// other two take the top code, 120 C).
struct ZoneCase {
    const char *name;
    ULONG thresholds[3]; // zones 1, 2 and 3 (parameter codes 2, 4 and 8)
    int celsius;
    ULONG zone;
};

class ZoneReadBackTest : public ThermalTest, public ::testing::WithParamInterface<ZoneCase>
{
};

TEST_P(ZoneReadBackTest, ReadsTheHardwaresZone)
{
    const ZoneCase &c = GetParam();
    const int a = StartOn(0, {}, 0x8E11, 2);
    ASSERT_EQ(Context(a)->Hw.ChipClass, (ULONG)QXGM_CHIP_CLASS_8E00);
    QxgmAdapter *adapter = Context(a);
    const ULONG codes[3] = {2, 4, 8};
    for (int i = 0; i < 3; i++)
        if (c.thresholds[i])
            QxgmSetThermalParameter(adapter, codes[i], c.thresholds[i]);
    Power(a).SetTemperature(c.celsius);
    EXPECT_EQ(QxgmGetThermalParameter(adapter, 0x400), c.zone);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneReadBackTest,
    ::testing::Values(ZoneCase{"StartThresholdsCool", {}, 60, 0}, ZoneCase{"StartThresholdsAt85", {}, 85, 3},
                      ZoneCase{"Below90", {90, 95, 100}, 89, 0}, ZoneCase{"At90", {90, 95, 100}, 90, 1},
                      ZoneCase{"Between95And100", {90, 95, 100}, 97, 2},
                      ZoneCase{"At100", {90, 95, 100}, 100, 3}, ZoneCase{"Above100", {90, 95, 100}, 118, 3},
                      ZoneCase{"Zone3Raised", {0, 0, 110}, 100, 0},
                      ZoneCase{"AboveTheRaisedZone3", {0, 0, 110}, 112, 3}),
    [](const ::testing::TestParamInfo<ZoneCase> &p) { return std::string(p.param.name); });

// The start keeps the zone the hardware reports for a hot board.
TEST_F(ThermalTest, TheStartTakesTheZoneOfAHotBoard)
{
    const int a = StartOn(
        0, [](int b) { Power(b).SetTemperature(95); }, 0x8E11, 2);
    EXPECT_EQ(Thermal(a).CurrentZone, 3u);
}

// ---- the stress readings ----

TEST_F(ThermalTest, StressTestAlternatesRunsOfFortyReadings)
{
    const int a = StartOn(0, [](int b) { SeedDriverDword(b, "ThermalStressTest", 1); });
    ASSERT_EQ(Thermal(a).StressTest, 1u);
    Power(a).SetTemperature(50); // the sensor is not read
    std::vector<LONG> readings;
    for (int i = 0; i < 200; i++) {
        QxgmSampleTemperature(Context(a));
        readings.push_back(Thermal(a).LastSample);
    }
    // Runs between the first change and the last are 40 long, alternating.
    std::vector<size_t> changes;
    for (size_t i = 1; i < readings.size(); i++) {
        ASSERT_TRUE(readings[i] == 700 || readings[i] == 1170) << readings[i];
        if (readings[i] != readings[i - 1])
            changes.push_back(i);
    }
    ASSERT_GE(changes.size(), 4u);
    for (size_t i = 1; i < changes.size(); i++)
        EXPECT_EQ(changes[i] - changes[i - 1], 40u);
}

} // namespace
