// Simultaneous display on a started adapter: the pair table read from the
// registry at start, its look-ups, the hidden devices detection leaves out
// of the connected set, and the hidden partner's modes in the source list
// of the device shown.
#include "display/detection.h"
#include "display/mode_lists.h"
#include "mode_fixture.h"

namespace display_test
{
namespace
{

// Two pairs: the CRT hidden beside the panel; CRT2 hidden beside DVI, shown
// with the panel.
const char kPanelWithCrt[] = "OsDev1:0x       2,SimulDev1:0x       1,OsDev2:0x       0,SimulDev2:0x       0;";
const char kDviWithCrt2[] = "OsDev1:0x      20,SimulDev1:0x      40,OsDev2:0x       2,SimulDev2:0x       0;";

class SimultaneousTest : public ModeListTest
{
  protected:
    // Simultaneous display on (3: the built-in rule), the given pair texts
    // stored, and the CRT and panel attached.
    QxgmAdapter *StartWith(const std::vector<std::string> &entries, ULONG enable = 1,
                           ULONG storedCount = 0xFFFFFFFF)
    {
        Board board;
        board.supported = kCrt | kLcd | kDvi | kCrt2;
        board.options[u"QxGDW_Simultaneous_Enable"] = enable;
        Add(board);
        const std::string key = simdxgk::DriverKeyPath(index_);
        sim::reg::SeedDword(key, "QxGDW_Simul_Numbers",
                            storedCount == 0xFFFFFFFF ? static_cast<uint32_t>(entries.size()) : storedCount);
        for (size_t i = 0; i < entries.size(); i++)
            sim::reg::SeedBinary(key, "QxGDW_Simul_Index" + std::to_string(i), entries[i].data(),
                                 static_cast<uint32_t>(entries[i].size()));
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
        return Start();
    }
    const QxgmSimultaneousTable &Table() const { return adapter_->Display.Modes.simultaneous; }
};

TEST_F(SimultaneousTest, TheStoredPairsAreReadAtStart)
{
    StartWith({kPanelWithCrt, kDviWithCrt2});
    ASSERT_EQ(Table().count, 2u);
    EXPECT_EQ(Table().capacity, 22u);
    const ULONG *w = Table().entries[1].words;
    EXPECT_EQ(std::vector<ULONG>(w, w + 9),
              (std::vector<ULONG>{0x62, 0x22, 0x40, 0x60, 0x20, 0x40, 0x02, 0x02, 0x00}));
    QxgmSimultaneousEntry copy = Table().entries[0];
    EXPECT_EQ(QxgmFindSimultaneousEntry(adapter_, &copy), 0u);
    copy.words[8] = 1;
    EXPECT_EQ(QxgmFindSimultaneousEntry(adapter_, &copy), 2u) << "absent: the count";
}

TEST_F(SimultaneousTest, AMissingIndexValueStopsTheLoadWithTheCountAsStored)
{
    StartWith({kPanelWithCrt}, 1, 3);
    EXPECT_EQ(Table().count, 3u);
    EXPECT_EQ(Table().entries[0].words[5], kCrt);
    EXPECT_EQ(Table().entries[1].words[0], 0u);
}

TEST_F(SimultaneousTest, AnImpossibleStoredCountIsNoTable)
{
    StartWith({kPanelWithCrt}, 1, 0x7FFFFFFF);
    EXPECT_EQ(Table().entries, nullptr);
    EXPECT_EQ(Table().count, 0u);
    EXPECT_TRUE(adapter_->Display.Masks.ConnectStatus & kCrt) << "nothing is hidden";
}

struct LookupCase {
    const char *name;
    std::vector<std::string> entries;
    ULONG enable;
    ULONG devices;
    LONG key;
    ULONG found;
    std::vector<ULONG> answer; // simultaneous devices, OsDev1, SimulDev1, OsDev2, SimulDev2
};

class LookupTest : public SimultaneousTest, public ::testing::WithParamInterface<LookupCase>
{
};

TEST_P(LookupTest, Answers)
{
    const LookupCase &c = GetParam();
    StartWith(c.entries, c.enable);
    QxgmSimultaneousQuery query = {};
    query.key = c.key;
    EXPECT_EQ(QxgmLookupSimultaneous(adapter_, c.devices, &query), c.found);
    EXPECT_EQ((std::vector<ULONG>{query.simultaneousDevices, query.osDev1, query.simulDev1, query.osDev2,
                                  query.simulDev2}),
              c.answer);
}

const std::vector<std::string> kBoth = {kPanelWithCrt, kDviWithCrt2};
constexpr ULONG kAll = kCrt | kLcd | kDvi | kCrt2;

INSTANTIATE_TEST_SUITE_P(
    Tables, LookupTest,
    ::testing::Values(LookupCase{"AnyOfPanelAndCrt", kBoth, 1, kCrt | kLcd, -1, 1, {kCrt, 0, 0, 0, 0}},
                      LookupCase{"AnyPrefersTheLatestEntry", kBoth, 1, kAll, -1, 1, {kCrt2, 0, 0, 0, 0}},
                      LookupCase{"AHiddenDeviceMissing", kBoth, 1, kLcd, -1, 0, {0, 0, 0, 0, 0}},
                      LookupCase{
                          "KeyOfBothOsDevices", kBoth, 1, kAll, 0x22, 1, {kCrt2, kDvi, kCrt2, kLcd, 0}},
                      LookupCase{"KeyOfTheOlderEntry", kBoth, 1, kAll, 0x02, 1, {kCrt, kLcd, kCrt, 0, 0}},
                      LookupCase{"KeyOfNoEntry", kBoth, 1, kAll, 0x20, 0, {0, 0, 0, 0, 0}},
                      LookupCase{"NoTable", {}, 1, kAll, -1, 0, {0, 0, 0, 0, 0}},
                      LookupCase{"AKeyMissingInTheText",
                                 {"OsDev1:0x       2,SimulDev1:0x       1;"},
                                 1,
                                 kCrt | kLcd,
                                 -1,
                                 1,
                                 {kCrt, 0, 0, 0, 0}},
                      LookupCase{"BuiltInRuleBesideThePanel", kBoth, 3, kLcd, -1, 1, {kCrt, 0, 0, 0, 0}},
                      LookupCase{"BuiltInRuleOnTheCrtAlone", kBoth, 3, kCrt, -1, 0, {0, 0, 0, 0, 0}},
                      LookupCase{"BuiltInRuleWithAKey", kBoth, 3, kAll, 0x22, 0, {0, 0, 0, 0, 0}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(SimultaneousTest, RedetectionHidesThePanelsCrt)
{
    StartWith({kPanelWithCrt});
    ASSERT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt | kLcd), kCrt | kLcd);
    QxgmRedetectAnalogDevices(adapter_);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt | kLcd), kLcd);
}

class PartnerModeTest : public SimultaneousTest, public ::testing::WithParamInterface<bool>
{
};

// Extended, the panel on source 0 and the CRT on source 1: the look-up is
// offered both sources' devices, so with the pair the panel's list is made
// for the panel and its hidden CRT (several devices: any refresh the panel
// covers), and holds the CRT's own 75 Hz mode; without it the panel alone
// refuses that refresh.
TEST_P(PartnerModeTest, TheHiddenPartnersModesJoinTheShownDevicesList)
{
    const bool paired = GetParam();
    StartWith(paired ? std::vector<std::string>{kPanelWithCrt} : std::vector<std::string>{});
    QxgmFreeModeList(&adapter_->Display.Modes.adapterModes);
    ScriptDeviceModes(kCrt, {{1152, 864, 7500}});
    Rebuild(kCrt);
    ScriptDeviceModes(kLcd, {{1280, 1024, 6000}});
    Rebuild(kLcd);
    ASSERT_EQ(QxgmUpdateSourceModeList(adapter_, 1, 0, 0, kLcd, kLcd | kCrt, 0), 1u);
    const std::vector<Mode> modes = Modes(adapter_->Display.Modes.sources[0]);
    const bool crtMode = std::any_of(modes.begin(), modes.end(),
                                     [](const Mode &m) { return m.width == 1152 && m.height == 864; });
    EXPECT_EQ(crtMode, paired);
    EXPECT_EQ(modes.back(), (Mode{1280, 1024, 6000, 1, 0x07}));
}

INSTANTIATE_TEST_SUITE_P(Pairs, PartnerModeTest, ::testing::Bool(),
                         [](const auto &row) { return row.param ? "Paired" : "NotPaired"; });

} // namespace
} // namespace display_test
