// What the driver keeps of its displays in the registry, on a started
// adapter with the values seeded or read back in the simulated hive: the
// topology text of a device combination (written, read back and refused
// when short or malformed), the refresh of the devices' current modes, the
// remembered HDMI monitors and their custom-mode tables, and the stored
// source mode in the control channel's form.
#include <map>
#include <tuple>

#include "display/prefs/preferences.h"
#include "mode_fixture.h"

namespace display_test
{
namespace
{

// The tests work on one simulated hive: a value seeded before the board starts is there for the
// start-up code, while one seeded afterwards reaches only the driver functions that the test then
// calls itself. So the order of seeding and starting is part of what each test checks.
class PreferenceTest : public ModeListTest
{
  protected:
    // Four outputs are supported but only the CRT and the panel get a sink, so DVI and HDMI1 are
    // valid device bits without a monitor behind them. The board has to be added before sinks are
    // attached, and both before the start.
    QxgmAdapter *StartBoard()
    {
        Board board;
        board.supported = kCrt | kLcd | kDvi | kHdmi1;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
        return Start();
    }
    std::string Key() const { return simdxgk::DriverKeyPath(index_); }
    // Returns the raw bytes whatever the value's type. A missing value and one of zero length both
    // come back empty, so a check with empty() does not tell them apart.
    std::vector<uint8_t> Value(const std::string &name) const
    {
        sim::reg::Value value;
        return sim::reg::GetValue(Key(), name, &value) ? value.data : std::vector<uint8_t>{};
    }
    // HDMI1's record as its set-up leaves it for a sink without the
    // monitor attached here.
    QxgmDeviceRecord &HdmiRecord()
    {
        QxgmDeviceRecord &hdmi = Record(kHdmi1);
        // The board has no HDMI sink, so the fields that the remembered-monitor code relies on are
        // filled in by hand. The name index also selects this device's entry in the adapter's
        // custom-mode tables.
        hdmi.deviceBit = kHdmi1;
        hdmi.nameIndex = QxgmDeviceBitToNameIndex(kHdmi1);
        hdmi.flags |= QXGM_DEVFLAG_MONITOR_KEYED;
        return hdmi;
    }
    // No terminating zero is added, so comparing with Value() also proves that the driver stores
    // the text without one.
    static std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }
};

// ---- Topology ----

TEST_F(PreferenceTest, TopologyTextRoundTrip)
{
    StartBoard();
    adapter_->Display.DisplayOutsPreferred = kCrt | kLcd;
    // The two IGA digits follow the order of the devices in the value's name, not primary first.
    // With the CRT on 1 and the panel on 0 the text ends in "1,0," although the panel, name 6, is
    // the primary; the load has to swap them back into primaryIga 0 and otherIga 1.
    Record(kCrt).igaIndex = 1;
    Record(kLcd).igaIndex = 0;
    QxgmSaveTopology(adapter_, kLcd);
    // LCD is name 6: one digit, written with a leading blank.
    EXPECT_EQ(Value("QxTopology_   CRT   LCD"), Bytes("Primary: 6,1,0,"));
    // 9 is no IGA index, so an output that the load forgot to set would show in the checks below.
    ULONG primary = 0, primaryIga = 9, otherIga = 9;
    ASSERT_EQ(QxgmLoadTopology(adapter_, kCrt | kLcd, &primary, &primaryIga, &otherIga), 1u);
    EXPECT_EQ(primary, kLcd);
    EXPECT_EQ(primaryIga, 0u);
    EXPECT_EQ(otherIga, 1u);
}

TEST_F(PreferenceTest, OneDeviceHasNoTopology)
{
    StartBoard();
    adapter_->Display.DisplayOutsPreferred = kCrt;
    QxgmSaveTopology(adapter_, kCrt);
    EXPECT_TRUE(Value("QxTopology_   CRT").empty());
    ULONG primary = 0, a = 0, b = 0;
    // Thirteen bytes are a well-formed text for one device, with a single IGA digit. It is still
    // refused, which shows that the load turns down a lone device and not merely a missing value.
    sim::reg::SeedBinary(Key(), "QxTopology_   CRT", "Primary: 8,0,", 13);
    EXPECT_EQ(QxgmLoadTopology(adapter_, kCrt, &primary, &a, &b), 0u);
}

// One stored text and what the load should make of it. For a refused text the expected outputs
// equal the values the test starts them with (0, 7, 7), because a failed load must leave the
// caller's variables alone.
struct StoredTopology {
    const char *name;
    std::string text;
    ULONG found, primary, primaryIga, otherIga;
};

class StoredTopologyTest : public PreferenceTest, public ::testing::WithParamInterface<StoredTopology>
{
};

TEST_P(StoredTopologyTest, IsReadInsideItsBytes)
{
    const StoredTopology &c = GetParam();
    StartBoard();
    // The value is exactly as long as the text, with no zero after it, so the parser has to stop
    // at the stored size and cannot count on a terminator.
    sim::reg::SeedBinary(Key(), "QxTopology_   CRT   LCD", c.text.data(),
                         static_cast<uint32_t>(c.text.size()));
    ULONG primary = 0, primaryIga = 7, otherIga = 7;
    EXPECT_EQ(QxgmLoadTopology(adapter_, kCrt | kLcd, &primary, &primaryIga, &otherIga), c.found);
    EXPECT_EQ(primary, c.primary);
    EXPECT_EQ(primaryIga, c.primaryIga);
    EXPECT_EQ(otherIga, c.otherIga);
}

// Two devices need 15 bytes from the tag on: "Primary:", a number of two characters, a comma, then
// a digit and a comma for each device. "Primary: 8,0," has 13 and is refused. The tag may start
// later in the value, as "xyPrimary:" shows, and 42 fills the number field properly but names no
// device. In "6,0,1," the CRT has IGA 0 and the panel, as primary, IGA 1.
INSTANTIATE_TEST_SUITE_P(Texts, StoredTopologyTest,
                         ::testing::Values(StoredTopology{"CrtPrimary", "Primary: 8,0,1,", 1, kCrt, 0, 1},
                                           StoredTopology{"AfterOtherText", "xyPrimary: 6,0,1,", 1, kLcd, 1,
                                                          0},
                                           StoredTopology{"LastDigitMissing", "Primary: 8,0,", 0, 0, 7, 7},
                                           StoredTopology{"NumberOnly", "Primary: 8", 0, 0, 7, 7},
                                           StoredTopology{"NoTag", "Primery: 8,0,1,", 0, 0, 7, 7},
                                           StoredTopology{"NoSuchName", "Primary:42,0,1,", 0, 0, 7, 7},
                                           StoredTopology{"NotADigit", "Primary: 8,x,1,", 0, 0, 7, 7},
                                           StoredTopology{"Empty", "", 0, 0, 7, 7}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(PreferenceTest, LoadingATopologyStoresAPrimaryFirst)
{
    StartBoard();
    // Clearing the mask in memory makes the load choose a primary itself. No topology is seeded,
    // so the load's result is of no interest here; only its side effect on the mask and the
    // registry is checked.
    adapter_->Display.Masks.PrimaryDevices = 0;
    const ULONG chosen = adapter_->Display.Masks.DefaultDevice;
    ULONG primary = 0, a = 0, b = 0;
    QxgmLoadTopology(adapter_, kCrt | kLcd, &primary, &a, &b);
    EXPECT_EQ(adapter_->Display.Masks.PrimaryDevices, chosen);
    uint32_t stored = 0;
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "QxGDW_PrimaryDevices", &stored));
    EXPECT_EQ(stored, chosen);
}

// ---- Devices shown at start and the primary device ----

// The stored wishes of the devices to show, seeded before start, against a
// board with the CRT and the panel connected (DVI and HDMI supported but
// without a monitor, so not selectable).
struct BootCase {
    // The stored map goes in as the board's options, by value name. A preferred mask of 0 means
    // that no usable wish was found; the second mask belongs to the extended configuration and is
    // filled separately from the first.
    const char *name;
    std::map<std::u16string, ULONG> stored;
    ULONG preferred, sammPreferred;
};

class BootPreferenceTest : public PreferenceTest, public ::testing::WithParamInterface<BootCase>
{
};

// StartBoard() is not used because its board carries no options, and the wishes have to be in
// place before the adapter starts and reads them.
TEST_P(BootPreferenceTest, ChoosesTheDevicesToShow)
{
    const BootCase &c = GetParam();
    Board board;
    board.supported = kCrt | kLcd | kDvi | kHdmi1;
    board.options = c.stored;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, {}, 0);
    Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
    Start();
    // The rows only make sense with exactly these two devices selectable, so a change in detection
    // stops the test here instead of showing up as a wrong preference.
    ASSERT_EQ(adapter_->Display.Masks.SelectableDevices, kCrt | kLcd);
    EXPECT_EQ(adapter_->Display.DisplayOutsPreferred, c.preferred);
    EXPECT_EQ(adapter_->Display.SammDisplayOutsPreferred, c.sammPreferred);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, BootPreferenceTest,
    ::testing::Values(
        // A boot preference the board can show wins over every other wish.
        BootCase{
            "BootPreference", {{u"BootPreference", kCrt}, {u"DisplaysActivePreferenceViwe0", kLcd}}, kCrt, 0},
        // One naming only devices that cannot be selected is ignored.
        BootCase{"BootPreferenceNotSelectable",
                 {{u"BootPreference", kDvi | kHdmi1}, {u"DisplaysActivePreferenceViwe0", kLcd}},
                 kLcd,
                 0},
        BootCase{"BothDevicesOfTheView", {{u"DisplaysActivePreferenceViwe0", kCrt | kLcd}}, kCrt | kLcd, 0},
        // A wished device without its monitor: the available one and its partner.
        BootCase{
            "ViewWithAnUnavailableDevice", {{u"DisplaysActivePreferenceViwe0", kLcd | kDvi}}, kCrt | kLcd, 0},
        BootCase{"ExtendedConfiguration",
                 {{u"SAMM_DisplaysActivePreference", kCrt | kLcd}, {u"DisplaysActivePreferenceViwe0", kLcd}},
                 kLcd,
                 kCrt | kLcd},
        // The names are the stored ones, misspelling included: the word
        // spelt right is another value.
        BootCase{"ViewNameSpeltRight", {{u"DisplaysActivePreferenceView0", kCrt}}, 0, 0}),
    [](const auto &row) { return std::string(row.param.name); });

// A stored primary device without its monitor: the connected candidate, or
// the first of several in the partner order, stands in; the stored value
// stays.
struct PrimaryCase {
    // The candidates are a mask of device bits and may include devices without a monitor; chosen
    // is the single device expected back.
    const char *name;
    ULONG stored, candidates, chosen;
};

class PrimaryChoiceTest : public PreferenceTest, public ::testing::WithParamInterface<PrimaryCase>
{
};

TEST_P(PrimaryChoiceTest, KeepsTheStoredPrimary)
{
    const PrimaryCase &c = GetParam();
    StartBoard();
    adapter_->Display.LidState = 1; // open: the panel leads the partner order
    QxgmSavePrimaryDevices(adapter_, c.stored);
    EXPECT_EQ(QxgmSelectPrimaryDevices(adapter_, c.candidates), c.chosen);
    EXPECT_EQ(adapter_->Display.Masks.PrimaryDevices, c.stored);
    uint32_t stored = 0;
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "QxGDW_PrimaryDevices", &stored));
    EXPECT_EQ(stored, c.stored);
}

// A connected stored primary wins even though the panel leads the partner order. With no candidate
// connected the panel is returned although it is not in the mask of HDMI1 and DVI, so a caller
// cannot assume that the result is one of its candidates.
INSTANTIATE_TEST_SUITE_P(Candidates, PrimaryChoiceTest,
                         ::testing::Values(PrimaryCase{"ConnectedStoredPrimary", kCrt, kCrt | kLcd, kCrt},
                                           PrimaryCase{"OneConnectedCandidate", kHdmi1, kHdmi1 | kCrt, kCrt},
                                           PrimaryCase{"TwoConnectedCandidates", kHdmi1, kCrt | kLcd, kLcd},
                                           PrimaryCase{"NoConnectedCandidate", kHdmi1, kHdmi1 | kDvi, kLcd}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- Refresh values ----

// The refresh each IGA's mode set programmed (its device timing) goes to
// the IGA's devices; the boot tests of the VidPN side take the real path.
TEST_F(PreferenceTest, RefreshOfEachIgaGoesToItsDevices)
{
    StartBoard();
    QxgmIgaModeState *igas = adapter_->Display.ModeSet.igas;
    // Refresh values are in hundredths of a hertz, so 7500 is 75 Hz. Each record is marked valid
    // as well, standing in for a mode set that has been carried out.
    igas[0].lastRecord.refresh = 7500;
    igas[0].lastValid = 1;
    igas[1].lastRecord.refresh = 6000;
    igas[1].lastValid = 1;
    adapter_->Display.IgaDevices[0] = kCrt;
    // Two devices share IGA2, so its one refresh has to reach both records.
    adapter_->Display.IgaDevices[1] = kLcd | kDvi;
    QxgmSaveRefreshRates(adapter_);
    EXPECT_EQ(Record(kCrt).currentRefresh, 7500u);
    EXPECT_EQ(Record(kLcd).currentRefresh, 6000u);
    EXPECT_EQ(Record(kDvi).currentRefresh, 6000u);
    uint32_t value = 0;
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "CrtRefresh", &value));
    EXPECT_EQ(value, 7500u);
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "DVIRefresh", &value));
    EXPECT_EQ(value, 6000u);
    EXPECT_TRUE(Value("LCDRefresh").empty()) << "panels keep theirs only in the record";
    EXPECT_TRUE(Value("Crt2Refresh").empty());
}

// ---- Remembered HDMI monitors ----

std::vector<uint8_t> MonitorEdid(uint8_t serial)
{
    // Only byte 12, the first byte of the EDID's serial number, differs between these monitors, so
    // telling them apart depends on comparing past the header. The size of 256 is that of a stored
    // slot value.
    std::vector<uint8_t> edid(256, 0);
    edid[0] = 0x00, edid[1] = 0xFF, edid[12] = serial;
    return edid;
}

TEST_F(PreferenceTest, AnEleventhHdmiMonitorReusesTheSlotAfterTheLastUsed)
{
    StartBoard();
    QxgmDeviceRecord &hdmi = HdmiRecord();
    // There are ten slots, 0 to 9. Monitors 0 to 9 fill them in turn, and monitor 10 goes to 10 %
    // 10 = 0, over the first one.
    for (uint8_t i = 0; i < 11; i++) {
        const std::vector<uint8_t> edid = MonitorEdid(i);
        std::copy(edid.begin(), edid.end(), hdmi.edid);
        QxgmRememberHdmiMonitor(adapter_, &hdmi);
        EXPECT_EQ(hdmi.hdmiMonitorSlot, i % 10u) << "monitor " << int(i);
    }
    uint32_t recent = 99;
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "HDMI_USED_RECENTLY", &recent));
    EXPECT_EQ(recent, 0u);
    EXPECT_EQ(Value("HDMI_USED_0.EDID"), MonitorEdid(10)) << "the first monitor's EDID is overwritten";
    EXPECT_EQ(Value("HDMI_USED_9.EDID"), MonitorEdid(9));

    // A monitor seen before gets its slot back and changes nothing.
    const std::vector<uint8_t> fifth = MonitorEdid(4);
    // HDMI_USED_RECENTLY stays 0 after monitor 4 is found again in slot 4: it marks the slot last
    // written, not the monitor last seen. If a known monitor moved it, the next new monitor would
    // overwrite slot 5 instead of slot 1.
    std::copy(fifth.begin(), fifth.end(), hdmi.edid);
    QxgmRememberHdmiMonitor(adapter_, &hdmi);
    EXPECT_EQ(hdmi.hdmiMonitorSlot, 4u);
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "HDMI_USED_RECENTLY", &recent));
    EXPECT_EQ(recent, 0u);
}

TEST_F(PreferenceTest, ANewHdmiMonitorTakesTheDevicesCustomModes)
{
    StartBoard();
    QxgmDeviceRecord &hdmi = HdmiRecord();
    // An item reads: key in eight hex digits, sequence, width, height, bits per pixel, refresh in
    // hundredths of a hertz, semicolon. Here that is key 0x102, sequence 1, 1440 x 1080, 32 bits
    // and 59.94 Hz.
    const std::string table = "00000102.01.1440.1080.32BPP.05994HZ;";
    sim::reg::SeedDword(Key(), "HDMI1.CustomModes.Number", 1);
    sim::reg::SeedBinary(Key(), "HDMI1.CustomModes.Table", table.data(), static_cast<uint32_t>(table.size()));
    const std::vector<uint8_t> edid = MonitorEdid(1);
    std::copy(edid.begin(), edid.end(), hdmi.edid);
    // A new monitor inherits the modes stored for its connector. They are loaded into the
    // adapter's table and also written under the monitor's slot, so that they stay with it when
    // another monitor is plugged in.
    QxgmRememberHdmiMonitor(adapter_, &hdmi);
    const QxgmCustomModeTable &loaded = adapter_->Display.Modes.customModes[hdmi.nameIndex];
    ASSERT_EQ(loaded.count, 1u);
    EXPECT_EQ(loaded.entries[0].key, 0x102u);
    // Width is in the upper 16 bits and height in the lower.
    EXPECT_EQ(loaded.entries[0].size, 1440u << 16 | 1080);
    uint32_t count = 0;
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "HDMI_USED_0.CustomModes.Number", &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Value("HDMI_USED_0.CustomModes.Table"), Bytes(table));
}

// count is the stored number of items, which need not agree with the text; loaded is how many
// entries should come out.
struct StoredCustomModes {
    const char *name;
    ULONG count;
    std::string text;
    ULONG loaded;
};

class MonitorCustomModeTest : public PreferenceTest, public ::testing::WithParamInterface<StoredCustomModes>
{
};

TEST_P(MonitorCustomModeTest, LoadsWhatParses)
{
    const StoredCustomModes &c = GetParam();
    StartBoard();
    QxgmDeviceRecord &hdmi = HdmiRecord();
    sim::reg::SeedDword(Key(), "HDMI_USED_3.CustomModes.Number", c.count);
    sim::reg::SeedBinary(Key(), "HDMI_USED_3.CustomModes.Table", c.text.data(),
                         static_cast<uint32_t>(c.text.size()));
    QxgmCustomModeTable table = {};
    // The last argument selects whose values are read: 1 takes the monitor slot's, here
    // HDMI_USED_3, while the HDTV test passes 2 and gets the device's own.
    QxgmLoadMonitorCustomModes(adapter_, &table, &hdmi, 3, 1);
    EXPECT_EQ(table.count, c.loaded);
    // With nothing loaded there may be no entry array at all, so the entries are looked at only
    // when some are expected.
    if (c.loaded) {
        EXPECT_EQ(table.entries[0].sequence, 1u);
        EXPECT_EQ(table.entries[0].bytesPerPixel, 4u);
        EXPECT_EQ(table.entries[0].refresh, 5994u);
        // The device bit is not in the text; it comes from the record passed in.
        EXPECT_EQ(table.entries[0].devices, kHdmi1);
    }
    // The load allocates the array and the caller owns it. The pointer decides here, not the
    // count.
    if (table.entries)
        QxgmFreePool(table.entries);
}

const std::string kTwo = "00000102.01.1440.1080.32BPP.05994HZ;00000102.02.1280.720.32BPP.06000HZ;";

// The stored number is an upper limit: with 1, the second good item is left out. An item counts
// only once its semicolon is found, and a malformed one ends the parsing but keeps those before
// it. A number above 200 rejects the whole table, even though its text holds two good items.
INSTANTIATE_TEST_SUITE_P(
    Tables, MonitorCustomModeTest,
    ::testing::Values(StoredCustomModes{"Two", 2, kTwo, 2},
                      StoredCustomModes{"CountBoundsTheItems", 1, kTwo, 1},
                      StoredCustomModes{"OneGoodThenNoDot", 2, "00000102.01.1440.1080.32BPP.05994HZ;garbage",
                                        1},
                      StoredCustomModes{"MissingSemicolon", 1, "00000102.01.1440.1080.32BPP.05994HZ", 0},
                      StoredCustomModes{"CountAbove200", 201, kTwo, 0},
                      StoredCustomModes{"NotHex", 1, "0000G102.01.1440.1080.32BPP.05994HZ;", 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(PreferenceTest, HdtvCustomModesAreKeyedByFormatName)
{
    StartBoard();
    QxgmDeviceRecord tv = {};
    tv.deviceBit = kHdtv;
    tv.nameIndex = 1;
    // Format 16 is written as 1080I_60HZ and 160 as 720P_50HZ. 7 has no name and falls back to
    // 576I_50HZ, so it returns as 192: saving and loading does not preserve an unknown key. Four
    // bytes per pixel become 32BPP, two become 16BPP.
    QxgmCustomModeEntry entries[3] = {{kHdtv, 16, 1, 0, 1440u << 16 | 1080, 4, 5994},
                                      {kHdtv, 160, 0, 0, 1280u << 16 | 720, 4, 5000},
                                      {kHdtv, 7, 1, 0, 720u << 16 | 576, 2, 5000}};
    // This table borrows the local array and must not be freed, unlike the one that the load fills
    // below.
    QxgmCustomModeTable table = {3, entries};
    QxgmSaveMonitorCustomModes(adapter_, &table, &tv, 0, 2);
    EXPECT_EQ(Value("HDTV.CustomModes.Table"),
              Bytes("1080I_60HZ.01.1440.1080.32BPP.05994HZ;720P_50HZ.00.1280.720.32BPP.05000HZ;"
                    "576I_50HZ.01.720.576.16BPP.05000HZ;"));
    QxgmCustomModeTable back = {};
    QxgmLoadMonitorCustomModes(adapter_, &back, &tv, 0, 2);
    ASSERT_EQ(back.count, 3u);
    EXPECT_EQ(back.entries[0].key, 16u);
    EXPECT_EQ(back.entries[1].key, 160u);
    EXPECT_EQ(back.entries[2].key, 192u) << "an unknown format is written as 576I";
    QxgmFreePool(back.entries);

    // Saving an empty table overwrites the old text with two zero bytes instead of leaving it, so
    // modes that were removed cannot come back at the next load.
    table.count = 0;
    QxgmSaveMonitorCustomModes(adapter_, &table, &tv, 0, 2);
    EXPECT_EQ(Value("HDTV.CustomModes.Table"), (std::vector<uint8_t>{0, 0}));
}

// ---- What start-up reads of the custom modes and remembered monitors ----

class StartupTableTest : public PreferenceTest
{
  protected:
    // Added, not started: the values are seeded before the start reads them.
    void AddBoard()
    {
        // HDTV takes the place of DVI and there is no panel, so a stored table for DVI belongs to
        // a device that this board lacks.
        Board board;
        board.supported = kCrt | kLcd | kHdtv | kHdmi1;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
    }
    // The prefix may be a device name such as HDTV or a monitor slot such as HDMI_USED_3, as both
    // use the same pair of value names.
    void SeedTable(const std::string &device, ULONG count, const std::string &text)
    {
        sim::reg::SeedDword(Key(), device + ".CustomModes.Number", count);
        sim::reg::SeedBinary(Key(), device + ".CustomModes.Table", text.data(),
                             static_cast<uint32_t>(text.size()));
    }
};

TEST_F(StartupTableTest, TheHdtvsStoredCustomModesJoinItsModeList)
{
    AddBoard();
    // Both items are loaded, so the table counts 2. The one with sequence 00 holds a chosen size
    // and is no mode of its own, so only the 1440 x 1080 item joins the mode list and customCount
    // is 1.
    SeedTable("HDTV", 2, "1080I_60HZ.00.1920.1080.32BPP.05994HZ;1080I_60HZ.01.1440.1080.32BPP.05994HZ;");
    SeedTable("DVI", 1, "01.1400.1050.32BPP.06000HZ;"); // DVI is not on this board
    Start();
    EXPECT_EQ(adapter_->Display.Modes.customModes[QxgmDeviceBitToNameIndex(kHdtv)].count, 2u);
    EXPECT_EQ(adapter_->Display.Modes.customModes[QxgmDeviceBitToNameIndex(kDvi)].count, 0u);
    const std::vector<Mode> modes = Modes(DeviceModes(kHdtv).modes);
    const Mode custom = {1440, 1080, 5994, QXGM_SCAN_INTERLACED, 0xB9};
    EXPECT_NE(std::find(modes.begin(), modes.end(), custom), modes.end())
        << "the custom mode of the interlaced 1080 format (the chosen-size entry is no mode)";
    EXPECT_EQ(DeviceModes(kHdtv).customCount, 1u);
}

TEST_F(StartupTableTest, AMonitorSeenBeforeGetsItsSlotAndModesBack)
{
    AddBoard();
    const std::vector<uint8_t> edid = Edid("hdmi_cea.bin");
    // A slot holds 256 bytes, so the file's EDID is cut or padded with zeros to that size to match
    // what the driver compares.
    std::vector<uint8_t> slot(256, 0);
    std::copy(edid.begin(), edid.begin() + std::min<size_t>(edid.size(), 256), slot.begin());
    // The known monitor sits in slot 3 while slot 5 was the last used, so the search has to look
    // beyond the recent slot. Slot 5 gets an EDID too, because a recent slot without one is not
    // accepted.
    sim::reg::SeedDword(Key(), "HDMI_USED_RECENTLY", 5);
    sim::reg::SeedBinary(Key(), "HDMI_USED_3.EDID", slot.data(), 256);
    sim::reg::SeedBinary(Key(), "HDMI_USED_5.EDID", MonitorEdid(5).data(), 256);
    SeedTable("HDMI_USED_3", 1, "00000102.01.1440.1080.32BPP.05994HZ;");
    Attach(kHdmi1, simhw::Sink::Hdmi, edid, 1, 1);
    Start();
    ASSERT_TRUE(adapter_->Display.Masks.ConnectStatus & kHdmi1);
    EXPECT_EQ(Record(kHdmi1).hdmiMonitorSlot, 3u);
    const QxgmCustomModeTable &table = adapter_->Display.Modes.customModes[QxgmDeviceBitToNameIndex(kHdmi1)];
    ASSERT_EQ(table.count, 1u);
    EXPECT_EQ(table.entries[0].size, 1440u << 16 | 1080);
    uint32_t recent = 0;
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "HDMI_USED_RECENTLY", &recent));
    EXPECT_EQ(recent, 5u) << "a known monitor is not stored again";
    // Slot 6 is where a new monitor would have gone.
    EXPECT_TRUE(Value("HDMI_USED_6.EDID").empty());
}

// The recent slot is kept as bytes rather than a number so that a value of the wrong length can be
// stored too.
struct StoredRecentSlot {
    const char *name;
    std::vector<uint8_t> recent; // empty: no value
    int edidSlot;                // the slot whose EDID is stored (-1: none)
    ULONG newSlot;               // where a new monitor goes
};

class RecentSlotTest : public StartupTableTest, public ::testing::WithParamInterface<StoredRecentSlot>
{
};

TEST_P(RecentSlotTest, ANewMonitorTakesTheSlotAfterTheLastUsed)
{
    const StoredRecentSlot &c = GetParam();
    AddBoard();
    // The four bytes are a little-endian DWORD: {4, 0, 0, 0} is slot 4.
    if (!c.recent.empty())
        sim::reg::SeedBinary(Key(), "HDMI_USED_RECENTLY", c.recent.data(),
                             static_cast<uint32_t>(c.recent.size()));
    if (c.edidSlot >= 0)
        sim::reg::SeedBinary(Key(), "HDMI_USED_" + std::to_string(c.edidSlot) + ".EDID",
                             MonitorEdid(static_cast<uint8_t>(c.edidSlot)).data(), 256);
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 1, 1);
    Start();
    EXPECT_EQ(Record(kHdmi1).hdmiMonitorSlot, c.newSlot);
    EXPECT_FALSE(Value("HDMI_USED_" + std::to_string(c.newSlot) + ".EDID").empty());
}

// The stored slot counts only if it is four bytes long, at most 9 and has its EDID; then the new
// monitor goes to the next one, 4 to 5 and 9 round to 0. Otherwise numbering starts again at slot
// 0, as in the last row, where slot 4 is named but only slot 3 has an EDID.
INSTANTIATE_TEST_SUITE_P(Stored, RecentSlotTest,
                         ::testing::Values(StoredRecentSlot{"None", {}, -1, 0},
                                           StoredRecentSlot{"Four", {4, 0, 0, 0}, 4, 5},
                                           StoredRecentSlot{"NineWrapsToZero", {9, 0, 0, 0}, 9, 0},
                                           StoredRecentSlot{"AboveNine", {10, 0, 0, 0}, 4, 0},
                                           StoredRecentSlot{"Short", {4, 0}, 4, 0},
                                           StoredRecentSlot{"ItsEdidMissing", {4, 0, 0, 0}, 3, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- Keys outside the driver's own ----

const std::string kMachine = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet";
// Built from kMachine during static initialisation, which runs in order of definition within a
// file, so kMachine has to stay above the strings that use it.
const std::string kEnumKey = kMachine + "\\Services\\QxDDX\\Enum";
const std::string kInstance = "PCI\\VEN_1106&DEV_9045\\3&1";
const std::string kProfileVideo =
    kMachine + "\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Control\\VIDEO";

// Sets up the two steps to a video id: value "0" of the service's Enum key names the device
// instance, and the Device Parameters key of that instance holds VideoID. Removing either breaks
// the chain.
void SeedVideoId(const std::string &videoId)
{
    sim::reg::SeedString(kEnumKey, "0", kInstance);
    sim::reg::SeedString(kMachine + "\\Enum\\" + kInstance + "\\Device Parameters", "VideoID", videoId);
}

// Keeps the low byte of each character, which is enough for the plain ASCII paths compared here.
std::string Narrow(const WCHAR *text)
{
    std::string out;
    for (; *text; text++)
        out.push_back(static_cast<char>(*text));
    return out;
}

TEST_F(PreferenceTest, TheVideoKeyPathFollowsTheDevicesVideoId)
{
    // Seeded before the start, since the start builds the path that is checked first.
    SeedVideoId("{0B4E1C2A-1111-2222-3333-444455556666}");
    StartBoard();
    EXPECT_EQ(Narrow(adapter_->Display.Modes.videoKeyPath),
              kMachine + "\\Control\\Video\\{0B4E1C2A-1111-2222-3333-444455556666}\\0000");
    EXPECT_EQ(QxgmBuildVideoKeyPath(adapter_), STATUS_SUCCESS);

    // With the instance gone the path must be emptied, not left as the previous one, or later
    // writes would go to a stale key.
    sim::reg::DeleteValue(kEnumKey, "0");
    EXPECT_NE(QxgmBuildVideoKeyPath(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(adapter_->Display.Modes.videoKeyPath), "");

    // 300 characters do not fit. The path is then cut to the buffer's size less one for the
    // terminator and stays in place, so a caller has to check the status: a path that is not empty
    // may still be incomplete.
    SeedVideoId(std::string(300, 'A'));
    EXPECT_EQ(QxgmBuildVideoKeyPath(adapter_), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(QxgmWideLength(adapter_->Display.Modes.videoKeyPath), QXGM_VIDEO_KEY_CHARS - 1) << "cut to fit";
}

TEST_F(PreferenceTest, TheFirstBootWritesTheProfileSettings)
{
    SeedVideoId("{GUID}");
    // Only the parent key is created here, so the {GUID}\0000 key found below was made by the
    // start itself.
    sim::reg::CreateKey(kProfileVideo);
    Board board;
    board.supported = kCrt | kLcd;
    // No "bFirstBootAfterInstall" yet: the first boot after installation.
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, {}, 0);
    Start();
    const std::string view = kProfileVideo + "\\{GUID}\\0000";
    ASSERT_TRUE(sim::reg::KeyExists(view));
    uint32_t value = 0;
    ASSERT_TRUE(sim::reg::ReadDword(view, "DefaultSettings.XResolution", &value));
    EXPECT_EQ(value, 1024u) << "a CRT without EDID";
    ASSERT_TRUE(sim::reg::ReadDword(view, "DefaultSettings.YResolution", &value));
    EXPECT_EQ(value, 768u);
    ASSERT_TRUE(sim::reg::ReadDword(view, "DefaultSettings.BitsPerPel", &value));
    EXPECT_EQ(value, 32u);
    ASSERT_TRUE(sim::reg::ReadDword(view, "DefaultSettings.VRefresh", &value));
    // The profile takes whole hertz, unlike the hundredths used in the driver's mode records.
    EXPECT_EQ(value, 60u);
    ASSERT_TRUE(sim::reg::ReadDword(view, "Attach.ToDesktop", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(sim::reg::KeyExists(kProfileVideo + "\\{GUID}\\0001")) << "one device: one view";
    ASSERT_TRUE(sim::reg::ReadDword(Key(), "bFirstBootAfterInstall", &value));
    EXPECT_EQ(value, 0u) << "written, so later boots are not the first";
}

TEST_F(PreferenceTest, TwoDevicesGetTwoViewsAndExistingSubkeysTheirValues)
{
    SeedVideoId("{GUID}");
    sim::reg::CreateKey(kProfileVideo);
    sim::reg::CreateKey(kProfileVideo + "\\{GUID}");
    sim::reg::CreateKey(kProfileVideo + "\\{GUID}\\0001");
    // A monitor subkey that already exists under a view must receive the same settings as the
    // view, which is checked at the end through its XResolution.
    sim::reg::CreateKey(kProfileVideo + "\\{GUID}\\0001\\Mon12345678");
    StartBoard();
    adapter_->Display.DisplayOutsPreferred = kCrt | kLcd;
    // The primary gets view 0000 and is attached to the desktop. The CRT, as the other device,
    // gets 0001 with Attach.ToDesktop 0.
    adapter_->Display.Masks.PrimaryDevices = kLcd;
    QxgmWriteProfileSettings(adapter_, kCrt | kLcd);
    uint32_t value = 9;
    ASSERT_TRUE(sim::reg::ReadDword(kProfileVideo + "\\{GUID}\\0000", "Attach.ToDesktop", &value));
    EXPECT_EQ(value, 1u);
    ASSERT_TRUE(sim::reg::ReadDword(kProfileVideo + "\\{GUID}\\0001", "Attach.ToDesktop", &value));
    EXPECT_EQ(value, 0u);
    ASSERT_TRUE(sim::reg::ReadDword(kProfileVideo + "\\{GUID}\\0001\\Mon12345678",
                                    "DefaultSettings.XResolution", &value));
    EXPECT_EQ(value, 1024u) << "the CRT's view";
}

const std::string kConfiguration = kMachine + "\\Control\\GraphicsDrivers\\Configuration";
const std::string kConnectivity = kMachine + "\\Control\\GraphicsDrivers\\Connectivity";

TEST_F(PreferenceTest, TheConfigurationPresetNamesTheBuiltInPanels)
{
    StartBoard();
    // Both parent keys have to exist: without the Configuration key the preset writes nothing
    // under Connectivity either.
    sim::reg::CreateKey(kConfiguration);
    sim::reg::CreateKey(kConnectivity);
    QxgmApplyConfigurationPreset(adapter_);
    const std::string set =
        kConfiguration + "\\AUO103C0_01_07D8_40*CPT02C70_10_07D9_B7^9372F43550429063488FEDC8F7CB93A2";
    std::string text;
    ASSERT_TRUE(sim::reg::ReadString(set, "SetId", &text));
    EXPECT_EQ(text, "AUO103C0_01_07D8_40*CPT02C70_10_07D9_B7");
    sim::reg::Value stamp;
    ASSERT_TRUE(sim::reg::GetValue(set, "Timestamp", &stamp));
    ASSERT_EQ(stamp.data.size(), 8u);
    uint64_t time = 0;
    std::memcpy(&time, stamp.data.data(), 8);
    EXPECT_EQ(time, 0x01CA8762FA747FCBull);
    uint32_t value = 0;
    ASSERT_TRUE(sim::reg::ReadDword(set + "\\00", "Stride", &value));
    // 1366 pixels of 4 bytes each: 1366 * 4 = 5464.
    EXPECT_EQ(value, 5464u);
    ASSERT_TRUE(sim::reg::ReadDword(set + "\\00\\00", "PixelRate", &value));
    EXPECT_EQ(value, 85860000u);
    ASSERT_TRUE(sim::reg::ReadDword(set + "\\00\\01", "ActiveSize.cy", &value));
    EXPECT_EQ(value, 600u);
    const std::string link =
        kConnectivity + "\\AUO103C0_01_07D8_40^CPT02C70_10_07D9_B7^98E459DD7167144599CA2AB7671AC8C4";
    ASSERT_TRUE(sim::reg::ReadString(link, "Internal", &text));
    EXPECT_EQ(text, "AUO103C0_01_07D8_40");
    ASSERT_TRUE(sim::reg::ReadString(link, "Recent", &text));
    EXPECT_EQ(text, "AUO103C0_01_07D8_40*CPT02C70_10_07D9_B7");
    sim::reg::Value internal;
    ASSERT_TRUE(sim::reg::GetValue(link, "External", &internal));
    // A name of 19 characters plus its terminator, at two bytes each, makes 20 * 2 = 40.
    EXPECT_EQ(internal.data.size(), 40u) << "with its terminator";

    // The preset's panel timings are the GTF timing's.
    for (const auto &[width, height, rate, hsync] :
         {std::tuple<ULONG, ULONG, ULONGLONG, ULONG>{1366, 768, 85860000, 47699999},
          std::tuple<ULONG, ULONG, ULONGLONG, ULONG>{1024, 600, 48963840, 37320000}}) {
        // The pixel rate is in hertz and the line rate in thousandths of a hertz. 48963840 / 37320
        // gives exactly 1312 pixels per line; for the wider panel, 85860000 / 47700 gives 1800,
        // with the line rate coming out one unit low at 47699999. The comparison is exact, so a
        // change of rounding in the calculation shows here.
        QxgmModeRecord mode = {};
        mode.width = width, mode.height = height, mode.refreshRate = 6000;
        ULONG h = 0;
        ULONGLONG p = 0;
        QxgmGtfSignal(adapter_, nullptr, &mode, &h, &p);
        EXPECT_EQ(p, rate) << width;
        EXPECT_EQ(h, hsync) << width;
    }
}

TEST_F(PreferenceTest, APresetWithoutItsConfigurationKeyWritesNoConnectivity)
{
    StartBoard();
    // Connectivity exists and could be written to, so the missing Configuration key alone is what
    // stops the preset.
    sim::reg::CreateKey(kConnectivity);
    QxgmApplyConfigurationPreset(adapter_);
    EXPECT_EQ(sim::reg::SubkeyCount(kConnectivity), 0u);
}

// ---- Stored source modes ----

TEST(StoredSourceMode, InTheControlChannelsForm)
{
    // The entries that matter here are 32 bits per pixel at 0, width and height at 2 and 3, and
    // the refresh in hundredths of a hertz at 5.
    const ULONG mode[22] = {32, 0, 1280, 1024, 2, 7500, 3};
    ULONG out[9] = {};
    // The conversion is given no adapter, so it has to work from the stored mode alone.
    QxgmConvertStoredSourceMode(nullptr, mode, out);
    // Height comes before width in this form, and the pair appears twice. 5120 is the length of a
    // line in bytes: 1280 pixels * 32 / 8.
    const ULONG expected[9] = {1024, 1280, 1024, 1280, 7500, 4, 3, 5120, 1};
    EXPECT_TRUE(std::equal(out, out + 9, expected));
}

} // namespace
} // namespace display_test
