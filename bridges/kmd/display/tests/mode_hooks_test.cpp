// The per-device steps around a mode set on a started adapter: where the
// device's mode comes from, the Windows 7 pending target mode, the TV and
// HDTV standards the registry names, and what the IGA shows of a shrunk
// picture afterwards.
#include "display/display_start.h"
#include "mode_fixture.h"

namespace display_test
{
namespace
{

// Puts an adapter into the state a mode set would find or leave, without running one: a started
// board with a CRT on IGA 0, mode words written straight into the IGA's state, registry values put
// under the driver key. A test then calls QxgmPrepareDeviceForModeSet or QxgmFinishDeviceModeSet
// itself and reads the outcome from the device record and the same IGA state. StartCrt has to run
// before Iga and ShowMode, which reach into the adapter it starts.
class ModeHookTest : public ModeListTest
{
  protected:
    QxgmAdapter *StartCrt(ULONG os = 0x601)
    {
        Board board;
        board.supported = kCrt | kLcd | kTv | kHdtv;
        board.os = os;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        // Scripted before Start, so the list built there holds these three at indices 0, 1 and 2.
        // The last has scan mask 3 and matches an interlaced request as well as a progressive one;
        // the other two match progressive only.
        ScriptDeviceModes(kCrt, {{800, 600, 6000}, {1024, 768, 6000}, {1280, 1024, 6000, 3}});
        Start();
        Record(kCrt).igaIndex = 0;
        return adapter_;
    }
    QxgmIgaHookState &Iga(ULONG i) { return adapter_->Display.Modes.igas[i]; }
    // Refresh is in hundredths of a hertz, 6000 for 60 Hz; scan is 0 for progressive and 2 for
    // interlaced. Words 0 and 1 keep what the start put there.
    void ShowMode(ULONG iga, ULONG width, ULONG height, ULONG refresh, ULONG scan = 0)
    {
        Iga(iga).mode[2] = width;
        Iga(iga).mode[3] = height;
        Iga(iga).mode[4] = scan;
        Iga(iga).mode[5] = refresh;
    }
    void Seed(const char *name, ULONG value)
    {
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), name, value);
    }
};

struct OriginCase {
    const char *name;
    ULONG width, height, scan;
    ULONG entryFlags; // of the matching entry
    // The origin is 1 for a plain BIOS entry, 2 for a stored timing, 4 for a custom mode and 0 for
    // no match. A miss also gives index 0, so the index alone does not tell it from a hit on the
    // first entry.
    ULONG origin, index;
};

class ModeOriginTest : public ModeHookTest, public ::testing::WithParamInterface<OriginCase>
{
};

TEST_P(ModeOriginTest, ComesFromTheDeviceList)
{
    const OriginCase &c = GetParam();
    StartCrt();
    QxgmDeviceModes &modes = DeviceModes(kCrt);
    ASSERT_EQ(modes.modes.count, 3u);
    // The width is enough to pick the entry, since the three listed widths differ; 1600 matches
    // none and flags nothing.
    for (ULONG i = 0; i < modes.modes.count; i++)
        if (modes.modes.entries[i].width == c.width)
            modes.modes.entries[i].flags = c.entryFlags;
    ShowMode(0, c.width, c.height, 6000, c.scan);
    // No case expects 99, so a 0 afterwards shows that a miss resets both words instead of
    // skipping them.
    Record(kCrt).modeOrigin = 99;
    Record(kCrt).modeIndex = 99;
    EXPECT_EQ(QxgmPrepareDeviceForModeSet(adapter_, nullptr, kCrt), 1u);
    EXPECT_EQ(Record(kCrt).modeOrigin, c.origin);
    EXPECT_EQ(Record(kCrt).modeIndex, c.index);
}

// InterlacedEntry asks for scan 2 and finds that bit in the mask 3 of 1280 x 1024.
// NotListedInterlaced finds the size 1024 x 768, but with mask 1, so it counts as absent.
INSTANTIATE_TEST_SUITE_P(Modes, ModeOriginTest,
                         ::testing::Values(OriginCase{"BiosMode", 1024, 768, 0, 0, 1, 1},
                                           OriginCase{"StoredTiming", 1024, 768, 0, QXGM_MODE_DETAILED_TIMING,
                                                      2, 1},
                                           OriginCase{"CustomMode", 800, 600, 0, QXGM_MODE_CUSTOM, 4, 0},
                                           OriginCase{"InterlacedEntry", 1280, 1024, 2, 0, 1, 2},
                                           OriginCase{"NotListed", 1600, 1200, 0, 0, 0, 0},
                                           OriginCase{"NotListedInterlaced", 1024, 768, 2, 0, 0, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// Two ways to have nothing to look up: first no mode is written to the CRT's IGA, then IGA 0 has
// one but the CRT is not on it. Both answer 1, as an ordinary preparation does, and leave the 99
// in place.
TEST_F(ModeHookTest, AnIgaWithoutAModeLeavesTheDeviceAlone)
{
    StartCrt();
    Record(kCrt).modeOrigin = 99;
    EXPECT_EQ(QxgmPrepareDeviceForModeSet(adapter_, nullptr, kCrt), 1u);
    EXPECT_EQ(Record(kCrt).modeOrigin, 99u);
    Record(kCrt).igaIndex = 2; // on no IGA
    ShowMode(0, 1024, 768, 6000);
    EXPECT_EQ(QxgmPrepareDeviceForModeSet(adapter_, nullptr, kCrt), 1u);
    EXPECT_EQ(Record(kCrt).modeOrigin, 99u);
}

class PendingTargetTest : public ModeHookTest, public ::testing::WithParamInterface<ULONG>
{
};

// Windows 7's commit leaves the device's target mode pending on the IGA:
// it, not the IGA's current mode, is the one to look for.
TEST_P(PendingTargetTest, ReplacesTheIgasModeOnWindows7)
{
    StartCrt(GetParam());
    ShowMode(0, 800, 600, 6000);
    Iga(0).pendingDevice = kCrt;
    // The word order is not that of the IGA's current mode: the refresh is third here, but comes
    // after the scan there.
    const ULONG pending[4] = {1280, 1024, 6000, 2};
    std::copy(pending, pending + 4, Iga(0).pendingMode);
    QxgmPrepareDeviceForModeSet(adapter_, nullptr, kCrt);
    // The two modes sit at different indices, 1280 x 1024 at 2 and 800 x 600 at 0, so the index
    // tells which one was looked up.
    EXPECT_EQ(Record(kCrt).modeIndex, GetParam() == 0x601 ? 2u : 0u);
    // Another device's pending mode is not this one's.
    Iga(0).pendingDevice = kLcd;
    QxgmPrepareDeviceForModeSet(adapter_, nullptr, kCrt);
    EXPECT_EQ(Record(kCrt).modeIndex, 0u);
}

INSTANTIATE_TEST_SUITE_P(Os, PendingTargetTest, ::testing::Values(0x600u, 0x601u),
                         [](const auto &row) { return row.param == 0x600 ? "Vista" : "Windows7"; });

TEST_F(ModeHookTest, HdtvStandardFromTheRegistryAndChosenDuringAModeSet)
{
    StartCrt();
    // The set-up comes before the test's own values because it writes defaults into the record,
    // the native size among them.
    QxgmSetupTvRecord(adapter_, kHdtv);
    QxgmDeviceRecord &hdtv = Record(kHdtv);
    hdtv.igaIndex = 1;
    ShowMode(1, 1280, 720, 6000);
    Seed("HDTVTechnology", 7);
    Seed("HDTVSignal", 3);
    hdtv.nativeSize = 1;
    QxgmPrepareDeviceForModeSet(adapter_, nullptr, kHdtv);
    EXPECT_EQ(hdtv.format, 7u);
    EXPECT_EQ(hdtv.tvSignal, 3u);
    EXPECT_EQ(hdtv.nativeSize, 1u) << "outside a mode set the size stays";

    // During a mode set the automatic format follows the mode (1280 x 720
    // at 60 Hz: 720p 60) and is stored.
    const std::string key = simdxgk::DriverKeyPath(index_);
    // With the stored value gone there is no fixed format left to take, which is what lets the
    // mode on IGA 1 decide.
    ASSERT_TRUE(sim::reg::DeleteValue(key, "HDTVTechnology"));
    adapter_->Display.ModeChangeInProgress = 1;
    QxgmPrepareDeviceForModeSet(adapter_, nullptr, kHdtv);
    EXPECT_EQ(hdtv.format, 32u) << "the format of the IGA's mode";
    uint32_t stored = 99;
    EXPECT_TRUE(sim::reg::ReadDword(key, "HDTVTechnology", &stored));
    EXPECT_EQ(stored, 32u);
    EXPECT_EQ(hdtv.nativeSize, 1280u << 16 | 720) << "the size of the 720p format";
    adapter_->Display.ModeChangeInProgress = 0;
}

struct TvCase {
    const char *name;
    bool technology, signal;
    ULONG format, tvSignal;
};

class TvStandardTest : public ModeHookTest, public ::testing::WithParamInterface<TvCase>
{
};

TEST_P(TvStandardTest, NeedsBothValues)
{
    const TvCase &c = GetParam();
    StartCrt();
    QxgmSetupTvRecord(adapter_, kTv);
    QxgmDeviceRecord &tv = Record(kTv);
    tv.igaIndex = 1;
    // Neither the set-up nor a case gives 77, so each expected signal, 0 included, must have been
    // written by the call.
    tv.tvSignal = 77;
    ShowMode(1, 640, 480, 6000);
    if (c.technology)
        Seed("TvTechnology", 2);
    if (c.signal)
        Seed("TvSignal", 5);
    QxgmPrepareDeviceForModeSet(adapter_, nullptr, kTv);
    EXPECT_EQ(tv.format, c.format);
    EXPECT_EQ(tv.tvSignal, c.tvSignal);
}

INSTANTIATE_TEST_SUITE_P(Values, TvStandardTest,
                         // Without both the video BIOS's standard and signal (NTSC-J, 0).
                         ::testing::Values(TvCase{"Both", true, true, 2, 5},
                                           TvCase{"OnlyTechnology", true, false, 0, 0},
                                           TvCase{"OnlySignal", false, true, 0, 0},
                                           TvCase{"Neither", false, false, 0, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- After the mode set ----

struct ShrinkCase {
    const char *name;
    // What the IGA, the CRT's record and the adapter hold before the call; commit goes into
    // ModeChangeInProgress.
    ULONG shrinkOn, outputFlags, customModes, modeOrigin, commit;
    ULONG shown, flagsAfter;
};

class ShrinkShownTest : public ModeHookTest, public ::testing::WithParamInterface<ShrinkCase>
{
};

// With custom modes off, the picture counts as shrunk when shrinkOn is set and bit 0x2 is not.
// With them on, shrinkOn has no say: bit 0x80 decides, and only while the mode's origin is not 1.
TEST_P(ShrinkShownTest, FollowsTheShrinkAndTheActiveSizes)
{
    const ShrinkCase &c = GetParam();
    StartCrt();
    ShowMode(0, 1024, 768, 6000);
    Iga(0).shrinkOn = c.shrinkOn;
    Iga(0).outputFlags = c.outputFlags;
    Iga(0).shrinkShown = 55;
    Record(kCrt).customModesOn = c.customModes;
    Record(kCrt).modeOrigin = c.modeOrigin;
    adapter_->Display.ModeChangeInProgress = c.commit;
    EXPECT_EQ(QxgmFinishDeviceModeSet(adapter_, &Record(kCrt)), 1u);
    EXPECT_EQ(Iga(0).shrinkShown, c.shown);
    EXPECT_EQ(Iga(0).outputFlags, c.flagsAfter);
    adapter_->Display.ModeChangeInProgress = 0;
}

// CustomModesWithoutActiveSize has shrinkOn 1 but no 0x80 and shows 0;
// CustomModesShowTheChosenSize is the reverse and shows 1. Bit 0x100 goes during a commit, while
// 0x2 and 0x80 outlast the call.
INSTANTIATE_TEST_SUITE_P(Cases, ShrinkShownTest,
                         ::testing::Values(ShrinkCase{"ShrinkOn", 1, 0, 0, 0, 0, 1, 0},
                                           ShrinkCase{"ShrinkOff", 0, 0, 0, 0, 0, 0, 0},
                                           ShrinkCase{"HalfCentredHidesIt", 1, 0x2, 0, 0, 0, 0, 0x2},
                                           ShrinkCase{"CommitClearsTheFormatSize", 1, 0x100, 0, 0, 1, 1, 0},
                                           ShrinkCase{"CustomModesShowTheChosenSize", 0, 0x80, 1, 0, 0, 1,
                                                      0x80},
                                           ShrinkCase{"CustomModesWithoutActiveSize", 1, 0, 1, 0, 0, 0, 0},
                                           ShrinkCase{"BiosModeHidesIt", 1, 0x80, 1, 1, 0, 0, 0x80}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(ModeHookTest, AnHdtvShrunkToHalfSizeIsMarkedOnce)
{
    StartCrt();
    QxgmSetupTvRecord(adapter_, kHdtv);
    QxgmDeviceRecord &hdtv = Record(kHdtv);
    hdtv.igaIndex = 1;
    hdtv.customModesOn = 0;
    hdtv.modeOrigin = 0;
    ShowMode(1, 1280, 720, 6000);
    QxgmIgaHookState &iga = Iga(1);
    iga.shrinkOn = 1;
    ULONG *w = iga.shrinkWindow;
    // Words 19 and 20 hold 640 x 360, exactly half of the 1280 x 720 in words 0 and 1; words 3 and
    // 4, and 6 and 7, are equal pairs.
    w[0] = 1280, w[1] = 720, w[3] = w[4] = 360, w[6] = w[7] = 10, w[19] = 640, w[20] = 360;
    QxgmFinishDeviceModeSet(adapter_, &hdtv);
    EXPECT_EQ(iga.outputFlags, QXGM_IGA_OUT_HALF_CENTRED | QXGM_IGA_OUT_HALF_CHANGED);
    EXPECT_EQ(iga.shrinkShown, 0u);
    // Takes the changed bit away by hand and leaves the window as it is, so a second call that set
    // the bit again would be reporting a change that did not happen.
    iga.outputFlags = QXGM_IGA_OUT_HALF_CENTRED;
    QxgmFinishDeviceModeSet(adapter_, &hdtv);
    EXPECT_EQ(iga.outputFlags, QXGM_IGA_OUT_HALF_CENTRED) << "unchanged";
    // 300 is not half of 720, so the half-centred bit goes. That is a change too, hence the
    // changed bit, and the picture shows as shrunk again because shrinkOn is still 1.
    w[20] = 300; // no longer centred
    QxgmFinishDeviceModeSet(adapter_, &hdtv);
    EXPECT_EQ(iga.outputFlags, QXGM_IGA_OUT_HALF_CHANGED);
    EXPECT_EQ(iga.shrinkShown, 1u);
}

} // namespace
} // namespace display_test
