// The performance-level table at bring-up from each of its sources (the
// built-in tables by link speed, the registry's tunnel block, the video
// BIOS's clocks), the Gen2 forcing, the clamps, the load thresholds, the
// bring-up test level and the power-plan keys.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "power/tests/power_fixture.h"
#include "sim/command_engine.h"

namespace
{

// Starts a simulated board with chosen registry values, BIOS answers and link properties, then
// checks what bring-up made of them. The seed callback is what matters for order: it runs before
// the driver starts, and a value written later would not be seen. After the start the tests read
// the power state and hardware fields, and in some cases the registry or the packets the engine
// executed. Level 0 is the slowest level and level 2 the highest, and a clock set lists engine,
// internal and memory clock, lanes and voltage.
const char kPowerSettings[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Power\\PowerSettings";
// The hidden form of this key is the same name with an underscore in front.
const char kSubgroup[] = "191F65B5-D45C-4a4f-8AAE-1AB8BFD980E6";

// Writes under the adapter's own driver key, so boards started side by side do not share their
// options.
void Seed(int a, const char *name, uint32_t value)
{
    sim::reg::SeedDword(simdxgk::DriverKeyPath(a), name, value);
}

// Asks for the feature without giving any levels, so the driver has to take them from its built-in
// tables.
void EnableByRegistry(int a)
{
    Seed(a, "EnableVoltSavvyByRegistry", 1);
}

// The BIOS's capability query with EDX as given (and the memory the board needs).
void ScriptClockCaps(ULONG edx)
{
    // The status 0x4F in EAX is how a video BIOS reports that the function is supported and
    // succeeded.
    QxgmInt10Registers answer = {};
    answer.Eax = 0x4F;
    answer.Ecx = 3;
    answer.Edx = edx;
    // The low half is the memory size in 64-KB units: 64 MB shifted right by 16 is 0x400, which
    // makes the register 0x00230400.
    answer.Esi = 0x00230000 | ((64u << 20) >> 16);
    simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
}

struct LevelCase {
    const char *name;
    uint32_t generation;
    uint8_t linkBits;
    // Runs before the start and selects the source of the levels: a registry switch, the tunnel
    // records or a scripted BIOS answer.
    std::function<void(int)> seed;
    QxgmClockSet levels[3];
    // What the feature is expected to change: bit 0x10 stands for the lanes and 0x08 for the
    // voltage, so 0x17 leaves the voltage alone and 0x1F includes it.
    ULONG mask;
};

class LevelSourceTest : public PowerTest, public ::testing::WithParamInterface<LevelCase>
{
};

// Starts a board with the given link and source, then compares all three levels, the mask and the
// state the feature begins in.
TEST_P(LevelSourceTest, BuildsTheLevelsOfItsSource)
{
    const LevelCase &c = GetParam();
    PowerBoard p;
    p.model.generation = c.generation;
    p.model.linkBits = c.linkBits;
    int a = StartPowerBoard(p, c.seed);
    const QxgmPowerClockState &power = State(a);
    ASSERT_EQ(Context(a)->Hw.DynamicClockSupported, 1u);
    // Must stop the test when it fails, as the loop below reads three entries.
    ASSERT_EQ(power.LevelCount, 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(power.Levels[i], c.levels[i]) << "level " << i;
    EXPECT_EQ(power.VoltsavvyMask, c.mask);
    EXPECT_EQ(power.CurrentLevel, 2u);
    // Both requesters start with the highest level in their slots, so neither holds the other down
    // before its first request.
    EXPECT_EQ(power.Slots[0].Set, c.levels[2]);
    EXPECT_EQ(power.Slots[1].Set, c.levels[2]);
    // The tables' class word is their own: the chip class stays.
    EXPECT_EQ(Context(a)->Hw.ChipClass, 0x900Fu);
}

// Seeds the tunnel block as single records, one registry value per member. The capability value 1
// says that the block carries levels, and 0x17 becomes the feature's mask.
void SeedTunnelRecords(int a)
{
    Seed(a, "ENABLETUNNEL", 1);
    Seed(a, "VoltsavvyVcpCaps", 1);
    Seed(a, "VoltsavvyCaps", 0x17);
    // No voltage is given for the low level, which therefore ends up with 0. The memory clock of
    // 900 lies above the board's maximum and comes out as 600.
    const struct {
        const char *name;
        uint32_t value;
    } values[] = {{"HIGHENGINECLOCK", 650},  {"HIGHINTERNALCLOCK", 750}, {"HIGHMEMORYCLOCK", 900},
                  {"HIGHPCIELANE", 16},      {"HIGHVOLTAGE", 2},         {"LOWENGINECLOCK", 400},
                  {"LOWINTERNALCLOCK", 500}, {"LOWMEMORYCLOCK", 500},    {"LOWHPCIELANE", 8},
                  {"IDLEENGINECLOCK", 300},  {"IDLEINTERNALCLOCK", 350}, {"IDLEMEMORYCLOCK", 250},
                  {"IDLEPCIELANE", 1},       {"IDLEVOLTAGE", 0x101}};
    for (const auto &v : values)
        Seed(a, v.name, v.value);
}

// On a Gen2 link the lower levels get the highest level's engine clock, internal clock and lanes,
// and only the memory clock stays their own: 250 in level 0. For the BIOS source, EDX 0x4 brings
// the voltage into the mask. Adding 0x100 derives the lower levels from the maxima: 700 and 800
// become 350 and 400, while the memory clock stays at 600.
INSTANTIATE_TEST_SUITE_P(
    Sources, LevelSourceTest,
    ::testing::Values(LevelCase{"DefaultsAt2_5GT",
                                1,
                                0,
                                EnableByRegistry,
                                {{263, 351, 250, 1, 0}, {263, 351, 500, 16, 0}, {525, 702, 500, 16, 0}},
                                0x17},
                      LevelCase{"DefaultsAt5GTGetTheWidestLink",
                                2,
                                0,
                                EnableByRegistry,
                                {{525, 702, 250, 16, 0}, {525, 702, 250, 16, 0}, {525, 702, 500, 16, 0}},
                                0x17},
                      // The 2.5 GT/s table on a Gen2 link: the low levels take the highest's clocks.
                      LevelCase{"Gen2ForcesTheLowLevels",
                                1,
                                3,
                                EnableByRegistry,
                                {{525, 702, 250, 16, 0}, {525, 702, 500, 16, 0}, {525, 702, 500, 16, 0}},
                                0x17},
                      // Record values keep their sizes: a voltage of 0x101 is the byte 1;
                      // the memory clock above the maximum is clamped.
                      LevelCase{"RegistryTunnel",
                                1,
                                0,
                                SeedTunnelRecords,
                                {{300, 350, 250, 1, 1}, {400, 500, 500, 8, 0}, {650, 750, 600, 16, 2}},
                                0x17},
                      LevelCase{"VbiosClocksWithVoltage",
                                1,
                                0,
                                [](int) { ScriptClockCaps(0x4); },
                                {{300, 400, 300, 1, 0}, {300, 400, 550, 16, 3}, {650, 750, 550, 16, 3}},
                                0x1F},
                      LevelCase{"VbiosPerClockPathHalvesTheMaxima",
                                1,
                                0,
                                [](int) { ScriptClockCaps(0x104); },
                                {{350, 400, 600, 1, 0}, {350, 400, 600, 16, 3}, {700, 800, 600, 16, 3}},
                                0x1F}),
    [](const ::testing::TestParamInfo<LevelCase> &p) { return std::string(p.param.name); });

// A tunnel block can be valid without carrying levels. The capability value 8 lacks bit 0, so the
// levels come from the built-in table, but the block still sets its adapter flag.
TEST_F(PowerTest, TunnelWithoutItsLevelBitStillSetsTheVoltageFlag)
{
    int a = StartPowerBoard({}, [](int b) {
        Seed(b, "ENABLETUNNEL", 1);
        Seed(b, "VoltsavvyVcpCaps", 8);
        EnableByRegistry(b);
    });
    EXPECT_TRUE(Context(a)->Hw.BiosTunnelValid);
    EXPECT_NE(Context(a)->Hw.AdapterFlags & QXGM_AF_SUPPORT_ATOM, 0u);
    EXPECT_EQ(State(a).Levels[0], (QxgmClockSet{263, 351, 250, 1, 0})) << "the built-in table";
}

// Builds the block as raw bytes and checks both the copy and the levels read from it, which fixes
// the offsets of the members.
TEST_F(PowerTest, WholeTunnelCopiesItsFirst68Bytes)
{
    // The bytes past the block stay 0xEE while the first 68 are cleared, so that members not set
    // below read as 0.
    std::vector<uint8_t> whole(256, 0xEE);
    std::memset(whole.data(), 0, 68);
    const uint32_t vcp = 1;
    const uint16_t caps = 0x17;
    std::memcpy(&whole[4], &vcp, 4);
    std::memcpy(&whole[12], &caps, 2);
    // Inside the block a level is memory, engine and internal clock, then a voltage byte and a
    // lane byte. The words 600, 650, 700 with 1 and 16 thus become the set {650, 700, 600, 16, 1}.
    const uint16_t high[3] = {600, 650, 700}, low[3] = {400, 420, 440}, idle[3] = {300, 320, 340};
    std::memcpy(&whole[20], high, 6);
    whole[26] = 1, whole[27] = 16;
    std::memcpy(&whole[28], low, 6);
    whole[34] = 1, whole[35] = 4;
    std::memcpy(&whole[36], idle, 6);
    whole[42] = 0, whole[43] = 1;
    int a = StartPowerBoard({}, [&](int b) {
        Seed(b, "ENABLETUNNEL", 1);
        Seed(b, "ENABLEWHOLETUNNEL", 1);
        sim::reg::SeedBinary(simdxgk::DriverKeyPath(b), "WHOLETUNNELDATA", whole.data(), 256);
    });
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 68, Context(a)->Hw.BiosTunnel));
    EXPECT_EQ(State(a).Levels[2], (QxgmClockSet{650, 700, 600, 16, 1}));
    EXPECT_EQ(State(a).Levels[0], (QxgmClockSet{320, 340, 300, 1, 0}));
}

// The whole block is asked for but its data value is missing. The block still counts as valid with
// all bytes zero, so its level bit is clear and the feature stays unsupported.
TEST_F(PowerTest, UnreadableWholeTunnelIsValidAndLeftAsItWas)
{
    int a = StartPowerBoard({}, [](int b) {
        Seed(b, "ENABLETUNNEL", 1);
        Seed(b, "ENABLEWHOLETUNNEL", 1);
    });
    EXPECT_TRUE(Context(a)->Hw.BiosTunnelValid);
    const UCHAR zero[68] = {};
    EXPECT_EQ(std::memcmp(Context(a)->Hw.BiosTunnel, zero, 68), 0);
    EXPECT_EQ(Context(a)->Hw.DynamicClockSupported, 0u) << "a block without its level bit";
}

// Works out both threshold tables from the 263 and 525 engine clocks of the built-in levels. All
// steps are integer divisions that drop the remainder, so their order matters.
TEST_F(PowerTest, LoadThresholdsFollowTheEngineClocks)
{
    int a = StartPowerBoard({}, EnableByRegistry);
    const QxgmPowerClockState &power = State(a);
    // The tables exist only when they could be built, so the pointers are checked before they are
    // read.
    ASSERT_NE(power.ThresholdsA, nullptr);
    ASSERT_NE(power.ThresholdsB, nullptr);
    // 525 / 263 as a single-precision quotient is 1.996..., so 199 per cent.
    EXPECT_EQ(power.ThresholdsB[0], 263u);
    EXPECT_EQ(power.ThresholdsB[1], 263u);
    // 199 * 263 / 100 is 523 and not 525, because the ratio was cut to whole per cents before it
    // was multiplied back.
    EXPECT_EQ(power.ThresholdsB[2], 199u * 263 / 100);
    // 263 * 120 / 100 gives 315 here, and the next entry takes 80 per cent of 523, which gives
    // 418.
    EXPECT_EQ(power.ThresholdsA[0], 263u * 120 / 100);
    EXPECT_EQ(power.ThresholdsA[1], (199u * 263 / 100) * 80 / 100);
}

// The idle engine clock is the divisor of the ratio, so with 0 no thresholds can be worked out.
// The levels themselves remain, and readers of the thresholds must expect null pointers.
TEST_F(PowerTest, IdleLevelWithoutEngineClockBuildsNoThresholds)
{
    int a = StartPowerBoard({}, [](int b) {
        SeedTunnelRecords(b);
        Seed(b, "IDLEENGINECLOCK", 0);
    });
    EXPECT_EQ(State(a).LevelCount, 3u);
    EXPECT_EQ(State(a).ThresholdsA, nullptr);
    EXPECT_EQ(State(a).ThresholdsB, nullptr);
}

// The feature is asked for, but no table fits the link. Bring-up then leaves it unsupported, and
// the calls that would use a level must cope with an empty table.
TEST_F(PowerTest, NoTableMeansTheFeatureDeclines)
{
    PowerBoard p;
    p.model.linkBits = 0xF0; // no speed bit
    int a = StartPowerBoard(p, EnableByRegistry);
    EXPECT_EQ(State(a).LevelCount, 0u);
    EXPECT_EQ(Context(a)->Hw.DynamicClockSupported, 0u);
    EXPECT_EQ(QxgmHighestLevel(Context(a)), nullptr);
    QxgmSwitchVoltsavvyLevel(Context(a), 0); // nothing to index
    // With no highest level to take, the video clock mode falls back to the board's maximum clocks
    // and x16.
    QxgmSetVideoClockMode(Context(a), 0);
    EXPECT_EQ(State(a).PendingSet, (QxgmClockSet{700, 800, 600, 16, 0})) << "the maxima";
}

// Checks the options the feature reads when it starts normally, and the value it writes back to
// the registry for others to read.
TEST_F(PowerTest, FeatureOptionsAndTheAutomaticMode)
{
    int a = StartPowerBoard({}, [](int b) {
        EnableByRegistry(b);
        Seed(b, "VoltsavvySupportPort80", 1);
    });
    const QxgmPowerClockState &power = State(a);
    EXPECT_EQ(power.DeviceControl, 4u);
    EXPECT_EQ(power.RequestedSelection, 1u);
    EXPECT_EQ(power.AppliedSelection, 1u);
    EXPECT_EQ(power.Port80, 1u);
    EXPECT_EQ(power.VoltsavvyPowerPlanControl, 1u);
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(a), "AutoPowerSupport", &value));
    // Four bytes are one UTF-16 character and its terminator, so the value is the text "1" and not
    // a number. The low byte comes first.
    ASSERT_EQ(value.data.size(), 4u);
    EXPECT_EQ(value.data[0], '1');
    EXPECT_EQ(value.data[1], 0);
}

// "VoltSavvyTest" 1 to 3 changes to that level (counted from 1) at bring-up
// and leaves the feature's options unread; other values change nothing, so
// the engine and internal clocks and the link stay those the board started
// with.
struct TestLevelCase {
    const char *name;
    // Counted from 1, while the table index in the next member is counted from 0: 2 selects level
    // 1. With 0 the value is not seeded at all.
    uint32_t value;
    int level; // the level changed to; -1 none, with the options read
};

class TestLevelTest : public PowerTest, public ::testing::WithParamInterface<TestLevelCase>
{
};

// Compares the hardware clocks, the recorded set and the link width after the start with those of
// the chosen level or, when none is chosen, with the board's own.
TEST_P(TestLevelTest, ChangesToTheLevelAtBringUp)
{
    const TestLevelCase &c = GetParam();
    const PowerBoard board;
    int a = StartPowerBoard(board, [&](int b) {
        EnableByRegistry(b);
        if (c.value)
            Seed(b, "VoltSavvyTest", c.value);
    });
    const QxgmPowerClockState &power = State(a);
    ASSERT_EQ(power.LevelCount, 3u);
    // The first row of the model's clocks is what the board starts with: entry 0 is the engine
    // clock and entry 1 the internal clock.
    const ULONG engine = c.level < 0 ? board.model.vcp[0][0] : power.Levels[c.level].EngineClock;
    const ULONG internal = c.level < 0 ? board.model.vcp[0][1] : power.Levels[c.level].InternalClock;
    EXPECT_EQ(Power(a).Clock(4), engine);
    EXPECT_EQ(Power(a).Clock(5), internal);
    EXPECT_EQ(power.CurrentSet.EngineClock, engine);
    EXPECT_EQ(Power(a).LinkWidth(), c.level < 0 ? board.model.width : power.Levels[c.level].Lanes);
    // 4 shows that the feature's options were read and 0 that they were skipped, so this one value
    // tells the two paths apart.
    EXPECT_EQ(power.DeviceControl, c.level < 0 ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, TestLevelTest,
                         ::testing::Values(TestLevelCase{"Absent", 0, -1}, TestLevelCase{"Two", 2, 1},
                                           TestLevelCase{"One", 1, 0}, TestLevelCase{"FourIsIgnored", 4, -1}),
                         [](const ::testing::TestParamInfo<TestLevelCase> &p) {
                             return std::string(p.param.name);
                         });

// The hardware power-management options read at bring-up reach the engine
// start-up, which sends them in one register packet when they are enabled
// with a configuration.
struct PowerManCase {
    const char *name;
    std::vector<std::pair<const char *, uint32_t>> options;
    // The configuration comes first, then the two surge counts and the four power values. The
    // configuration is sent without bit 3: 0x10F goes out as 0x107, and 8 leaves nothing, so no
    // packet is sent.
    std::vector<uint32_t> sent; // the seven values after the header; empty: no packet
};

class PowerManTest : public PowerTest, public ::testing::WithParamInterface<PowerManCase>
{
};

// Follows the options from the registry to the engine by looking at the packets it executed, not
// at what the driver stored.
TEST_P(PowerManTest, ReachTheEngineStartUp)
{
    const PowerManCase &c = GetParam();
    int a = StartPowerBoard({}, [&](int b) {
        for (const auto &o : c.options)
            Seed(b, o.first, o.second);
    });
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(a));
    ASSERT_NE(engine, nullptr);
    // The packets are listed only once executed, so the engine has to finish its start-up work
    // first.
    engine->RunUntilIdle();
    std::vector<std::vector<uint32_t>> packets;
    // Matches the header and the port as source, which leaves out packets that came by another
    // way. The header word itself is dropped, so the rest compares directly with the expected
    // values.
    for (const simhw::ExecutedPacket &p : engine->ExecutedPackets())
        if (p.header() == 0x24060174 && p.source == simhw::PacketSource::Port)
            packets.emplace_back(p.words.begin() + 1, p.words.end());
    if (c.sent.empty()) {
        EXPECT_TRUE(packets.empty());
        return;
    }
    // Exactly one, so that options sent twice would fail as well.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], c.sent);
}

// Defaults: configuration 511 without bit 3, no surge counts, 1023 three
// times and 2047.
INSTANTIATE_TEST_SUITE_P(
    Options, PowerManTest,
    ::testing::Values(
        PowerManCase{"Defaults", {}, {503, 0, 0, 1023, 1023, 1023, 2047}},
        PowerManCase{"Disabled", {{"QxGDW_PowerMan_Enable", 0}}, {}},
        PowerManCase{"ConfigurationZero", {{"QxGDW_PowerManCFG", 0}}, {}},
        // Bit 3 is always cleared: nothing of the configuration is left.
        PowerManCase{"ConfigurationOnlyBit3", {{"QxGDW_PowerManCFG", 8}}, {}},
        PowerManCase{"DefaultsAskedFor",
                     {{"QxGDW_PowerMan_Default", 1}, {"QxGDW_PowerManCFG", 0x30}, {"QxGDW_PowerMan0", 5}},
                     {0x30, 0, 0, 1023, 1023, 1023, 2047}},
        PowerManCase{"Values",
                     {{"QxGDW_PowerManCFG", 0x10F},
                      {"QxGDW_PowerManSurgCnt0", 5},
                      {"QxGDW_PowerManSurgCnt1", 6},
                      {"QxGDW_PowerMan0", 7},
                      {"QxGDW_PowerMan1", 8},
                      {"QxGDW_PowerMan2", 9},
                      {"QxGDW_PowerMan3", 10}},
                     {0x107, 5, 6, 7, 8, 9, 10}}),
    [](const ::testing::TestParamInfo<PowerManCase> &p) { return std::string(p.param.name); });

struct PlanKeyCase {
    const char *name;
    // Whether the feature is enabled, and which of the two forms of the key exist before the
    // start.
    bool supported, visible, hidden;
    bool visibleAfter, hiddenAfter;
};

class PowerPlanKeyTest : public PowerTest, public ::testing::WithParamInterface<PlanKeyCase>
{
};

// Lays out the keys before the start and checks afterwards which form is left. The key is hidden
// by its name, so the two forms are looked up as separate keys.
TEST_P(PowerPlanKeyTest, ShowsTheSettingOnlyWhileSupported)
{
    const PlanKeyCase &c = GetParam();
    const std::string visible = sim::reg::Join(kPowerSettings, kSubgroup);
    const std::string hidden = sim::reg::Join(kPowerSettings, std::string("_") + kSubgroup);
    int a = StartPowerBoard({}, [&](int b) {
        // The parent key is there in every case, so a missing setting is due to the case and not
        // to a missing path.
        sim::reg::CreateKey(kPowerSettings);
        if (c.visible)
            sim::reg::CreateKey(visible);
        if (c.hidden)
            sim::reg::CreateKey(hidden);
        if (c.supported)
            EnableByRegistry(b);
    });
    EXPECT_EQ(Context(a)->Hw.DynamicClockSupported, c.supported ? 1u : 0u);
    EXPECT_EQ(sim::reg::KeyExists(visible), c.visibleAfter);
    EXPECT_EQ(sim::reg::KeyExists(hidden), c.hiddenAfter);
}

// A supported feature turns the hidden form into the visible one and leaves a visible key alone.
// An unsupported one does the reverse, and where neither form exists it creates none.
INSTANTIATE_TEST_SUITE_P(
    Keys, PowerPlanKeyTest,
    ::testing::Values(PlanKeyCase{"SupportedRestoresTheHiddenKey", true, false, true, true, false},
                      PlanKeyCase{"SupportedKeepsTheVisibleKey", true, true, false, true, false},
                      PlanKeyCase{"UnsupportedHidesTheKey", false, true, false, false, true},
                      PlanKeyCase{"UnsupportedWithoutKeys", false, false, false, false, false}),
    [](const ::testing::TestParamInfo<PlanKeyCase> &p) { return std::string(p.param.name); });

} // namespace
