// Simultaneous display on a started adapter: the pair table read from the
// registry at start, its look-ups, the hidden devices detection leaves out
// of the connected set, and the hidden partner's modes in the source list
// of the device shown.
#include "display/detect/detection.h"
#include "display/devices/device_model.h"
#include "display/modes/mode_lists.h"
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
    // The empty places pair nothing: the entry read still hides the CRT.
    QxgmSimultaneousQuery query = {};
    query.key = QXGM_SIMULTANEOUS_ANY;
    EXPECT_EQ(QxgmLookupSimultaneous(adapter_, kCrt | kLcd, &query), 1u);
    EXPECT_EQ(query.simultaneousDevices, kCrt);
    QxgmRedetectAnalogDevices(adapter_);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt | kLcd), kLcd);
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

const std::vector<std::string> kBothEntries = {kPanelWithCrt, kDviWithCrt2};
constexpr ULONG kAll = kCrt | kLcd | kDvi | kCrt2;

INSTANTIATE_TEST_SUITE_P(
    Tables, LookupTest,
    ::testing::Values(LookupCase{"AnyOfPanelAndCrt", kBothEntries, 1, kCrt | kLcd, -1, 1, {kCrt, 0, 0, 0, 0}},
                      LookupCase{"AnyPrefersTheLatestEntry", kBothEntries, 1, kAll, -1, 1, {kCrt2, 0, 0, 0, 0}},
                      LookupCase{"AHiddenDeviceMissing", kBothEntries, 1, kLcd, -1, 0, {0, 0, 0, 0, 0}},
                      LookupCase{
                          "KeyOfBothOsDevices", kBothEntries, 1, kAll, 0x22, 1, {kCrt2, kDvi, kCrt2, kLcd, 0}},
                      LookupCase{"KeyOfTheOlderEntry", kBothEntries, 1, kAll, 0x02, 1, {kCrt, kLcd, kCrt, 0, 0}},
                      LookupCase{"KeyOfNoEntry", kBothEntries, 1, kAll, 0x20, 0, {0, 0, 0, 0, 0}},
                      LookupCase{"NoTable", {}, 1, kAll, -1, 0, {0, 0, 0, 0, 0}},
                      LookupCase{"AKeyMissingInTheText",
                                 {"OsDev1:0x       2,SimulDev1:0x       1;"},
                                 1,
                                 kCrt | kLcd,
                                 -1,
                                 1,
                                 {kCrt, 0, 0, 0, 0}},
                      LookupCase{"BuiltInRuleBesideThePanel", kBothEntries, 3, kLcd, -1, 1, {kCrt, 0, 0, 0, 0}},
                      LookupCase{"BuiltInRuleOnTheCrtAlone", kBothEntries, 3, kCrt, -1, 0, {0, 0, 0, 0, 0}},
                      LookupCase{"BuiltInRuleWithAKey", kBothEntries, 3, kAll, 0x22, 0, {0, 0, 0, 0, 0}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(SimultaneousTest, RedetectionHidesThePanelsCrt)
{
    StartWith({kPanelWithCrt});
    ASSERT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt | kLcd), kCrt | kLcd);
    QxgmRedetectAnalogDevices(adapter_);
    EXPECT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt | kLcd), kLcd);
}

// The stored text of index i ("" when absent), up to its first zero.
std::string StoredIndex(ULONG index, ULONG i)
{
    sim::reg::Value v;
    if (!sim::reg::GetValue(simdxgk::DriverKeyPath(index), "QxGDW_Simul_Index" + std::to_string(i), &v))
        return "";
    return std::string(v.data.begin(), std::find(v.data.begin(), v.data.end(), 0));
}

TEST_F(SimultaneousTest, AnAddedEntryIsTheLatestAndIsSaved)
{
    StartWith(kBothEntries);
    QxgmSimultaneousEntry first = Table().entries[0], second = Table().entries[1];
    ASSERT_EQ(QxgmAddSimultaneousEntry(adapter_, &first, 1), 1u);
    ASSERT_EQ(Table().count, 2u);
    EXPECT_EQ(QxgmFindSimultaneousEntry(adapter_, &second), 0u);
    EXPECT_EQ(QxgmFindSimultaneousEntry(adapter_, &first), 1u);
    QxgmSimultaneousQuery query = {};
    query.key = QXGM_SIMULTANEOUS_ANY;
    ASSERT_EQ(QxgmLookupSimultaneous(adapter_, kAll, &query), 1u);
    EXPECT_EQ(query.simultaneousDevices, kCrt) << "the moved entry wins";
    uint32_t count = 0;
    ASSERT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "QxGDW_Simul_Numbers", &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(StoredIndex(index_, 1), kPanelWithCrt);
    EXPECT_EQ(Table().dirty, 0u);

    // A new entry: DVI (0x20) with CRT2, written space-padded; the table
    // grows past its capacity.
    QxgmSimultaneousEntry dvi = {{0x60, 0x20, 0x40, 0x60, 0x20, 0x40, 0, 0, 0}};
    for (ULONG i = 0; i < 21; i++) {
        dvi.words[8] = i;
        ASSERT_EQ(QxgmAddSimultaneousEntry(adapter_, &dvi, i == 0), 1u);
    }
    EXPECT_EQ(StoredIndex(index_, 2), "OsDev1:0x      20,SimulDev1:0x      40,OsDev2:0x       0,SimulDev2:0x       0;");
    ASSERT_EQ(Table().count, 23u);
    EXPECT_EQ(Table().capacity, 42u);
    EXPECT_EQ(Table().entries[22].words[8], 20u);
    EXPECT_EQ(QxgmFindSimultaneousEntry(adapter_, &first), 1u) << "the old entries were copied";
}

// An entry added without saving is stored when the adapter stops.
TEST_F(SimultaneousTest, AnUnsavedEntryIsStoredAtStop)
{
    StartWith({kPanelWithCrt});
    QxgmSimultaneousEntry dvi = {{0x60, 0x20, 0x40, 0x60, 0x20, 0x40, 0, 0, 0}};
    ASSERT_EQ(QxgmAddSimultaneousEntry(adapter_, &dvi, 0), 1u);
    ASSERT_EQ(StoredIndex(index_, 1), "");
    ASSERT_EQ(simdxgk::StopAdapter(index_), STATUS_SUCCESS);
    uint32_t count = 0;
    ASSERT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "QxGDW_Simul_Numbers", &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(StoredIndex(index_, 0), kPanelWithCrt);
    EXPECT_EQ(StoredIndex(index_, 1),
              "OsDev1:0x      20,SimulDev1:0x      40,OsDev2:0x       0,SimulDev2:0x       0;");
}

TEST_F(SimultaneousTest, RequestsAddAndListPairs)
{
    StartWith({kDviWithCrt2});
    const ULONG lcd = QxgmDeviceBitsToUtilityBits(adapter_, kLcd), crt = QxgmDeviceBitsToUtilityBits(adapter_, kCrt);
    const ULONG dvi = QxgmDeviceBitsToUtilityBits(adapter_, kDvi);
    ASSERT_EQ(adapter_->Display.Masks.PreFilter & (kCrt | kLcd), kCrt | kLcd);
    ULONG info = 0, out[3] = {};
    struct Case {
        ULONG os1, sim1, os2, inBytes, status;
    } cases[] = {
        {lcd, crt, lcd, 16, 87}, // OsDev1 = OsDev2
        {0, crt, 0, 16, 87},     // no OsDev1
        {lcd, 0, 0, 16, 87},     // no SimulDev1
        {dvi, crt, 0, 16, 87},   // not connected
        {lcd, crt, 0, 12, 122},  // short input
    };
    for (const Case &c : cases) {
        const ULONG in[4] = {0, c.os1, c.sim1, c.os2};
        EXPECT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF4, in, c.inBytes, nullptr, 0, &info), c.status)
            << c.os1 << "," << c.sim1 << "," << c.os2;
        EXPECT_EQ(Table().count, 1u);
    }
    const ULONG add[4] = {0, lcd, crt, 0};
    ASSERT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF4, add, 16, nullptr, 0, &info), 0u);
    EXPECT_EQ(Table().count, 2u);
    EXPECT_EQ(StoredIndex(index_, 1), kPanelWithCrt);
    EXPECT_EQ(adapter_->Display.DisplayOutsPreferred, kLcd);

    // Applied to the IGAs: the panel's IGA drives the CRT too, its last
    // record is dropped; the list names the pair.
    QxgmDisplayState &d = adapter_->Display;
    d.IgaDevices[0] = kLcd, d.IgaDevices[1] = 0;
    std::memset(&d.ModeSet.igas[0].lastRecord, 0xAB, sizeof d.ModeSet.igas[0].lastRecord);
    std::memset(&d.ModeSet.igas[1].lastRecord, 0xAB, sizeof d.ModeSet.igas[1].lastRecord);
    ASSERT_EQ(QxgmApplySimultaneousToIgas(adapter_), 1u);
    EXPECT_EQ(d.IgaCompanionDevices[0], kCrt);
    EXPECT_EQ(d.ModeSet.igas[0].lastRecord.viewWidth, 0u);
    EXPECT_EQ(d.ModeSet.igas[1].lastRecord.viewWidth, 0xABABABABu) << "IGA2's partner did not change";
    EXPECT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF8, nullptr, 0, out, 8, &info), 122u);
    ASSERT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF8, nullptr, 0, out, 12, &info), 0u);
    EXPECT_EQ(info, 12u);
    EXPECT_EQ((std::vector<ULONG>(out, out + 3)), (std::vector<ULONG>{lcd, crt, 0}));
    // No entry for the devices any more: both records go.
    d.IgaDevices[0] = kCrt;
    std::memset(&d.ModeSet.igas[1].lastRecord, 0xAB, sizeof d.ModeSet.igas[1].lastRecord);
    EXPECT_EQ(QxgmApplySimultaneousToIgas(adapter_), 0u);
    EXPECT_EQ(d.IgaCompanionDevices[0], 0u);
    EXPECT_EQ(d.ModeSet.igas[1].lastRecord.viewWidth, 0u);

    // The switch: off refuses the other requests and is stored.
    const ULONG off[2] = {0, 0};
    ASSERT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF0, off, 8, nullptr, 0, &info), 0u);
    uint32_t stored = 1;
    ASSERT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "QxGDW_Simultaneous_Enable", &stored));
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF8, nullptr, 0, out, 12, &info), 87u);
    EXPECT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF4, add, 16, nullptr, 0, &info), 87u);

    // Detection with the switch off keeps the connected set: once the
    // switch is on, a pair of connected devices is taken.
    d.Masks.PreFilter = 0;
    QxgmRedetectAnalogDevices(adapter_);
    const ULONG on[2] = {0, 1};
    ASSERT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF0, on, 8, nullptr, 0, &info), 0u);
    EXPECT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF4, add, 16, nullptr, 0, &info), 0u);
}

// The switch off at start and turned on later: a pair of connected devices
// is taken and applies at the next IGA set-up, without a detection between.
TEST_F(SimultaneousTest, ASwitchTurnedOnLaterPairsWhatIsConnected)
{
    StartWith({}, 0);
    ASSERT_EQ(adapter_->Display.Masks.ConnectStatus & (kCrt | kLcd), kCrt | kLcd);
    ULONG info = 0;
    const ULONG on[2] = {0, 1};
    ASSERT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF0, on, 8, nullptr, 0, &info), 0u);
    const ULONG add[4] = {0, QxgmDeviceBitsToUtilityBits(adapter_, kLcd),
                          QxgmDeviceBitsToUtilityBits(adapter_, kCrt), 0};
    ASSERT_EQ(QxgmSimultaneousRequest(adapter_, 0x232CF4, add, 16, nullptr, 0, &info), 0u);
    QxgmDisplayState &d = adapter_->Display;
    d.IgaDevices[0] = kLcd, d.IgaDevices[1] = 0;
    EXPECT_EQ(QxgmApplySimultaneousToIgas(adapter_), 1u);
    EXPECT_EQ(d.IgaCompanionDevices[0], kCrt);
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
