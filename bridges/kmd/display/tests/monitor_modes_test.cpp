// Monitor modes through the simulated graphics kernel: what the driver
// recommends for each connected monitor after start (with GTF timings),
// the operating system's additional modes imported once into the device's
// monitor list, failures of the monitor's mode set, a custom mode added to
// the monitor, and the committed target of a child. Every test ends with
// every mode record and set the kernel lent given back (the fixture checks).
#include "mode_fixture.h"
#include "sim/monitor_modes.h"

namespace display_test
{
namespace
{

using simdxgk::DetailTiming;

struct Signal {
    ULONG width, height, vsyncNumerator, scan;
    bool operator==(const Signal &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Signal &s)
{
    return out << s.width << "x" << s.height << " vsync " << s.vsyncNumerator << "/1000 scan " << s.scan;
}

// The modes the driver added (the system's own, from the EDID, left out).
std::vector<D3DKMDT_MONITOR_SOURCE_MODE> DriverModes(const std::vector<D3DKMDT_MONITOR_SOURCE_MODE> &modes)
{
    std::vector<D3DKMDT_MONITOR_SOURCE_MODE> out;
    for (const D3DKMDT_MONITOR_SOURCE_MODE &m : modes)
        if (m.Origin == D3DKMDT_MCO_DRIVER)
            out.push_back(m);
    return out;
}

std::vector<Signal> Signals(const std::vector<D3DKMDT_MONITOR_SOURCE_MODE> &modes)
{
    std::vector<Signal> out;
    for (const D3DKMDT_MONITOR_SOURCE_MODE &m : DriverModes(modes)) {
        EXPECT_EQ(m.VideoSignalInfo.VSyncFreq.Denominator, 1000u);
        out.push_back({m.VideoSignalInfo.ActiveSize.cx, m.VideoSignalInfo.ActiveSize.cy,
                       m.VideoSignalInfo.VSyncFreq.Numerator,
                       static_cast<ULONG>(m.VideoSignalInfo.ScanLineOrdering)});
    }
    return out;
}

class MonitorModeTest : public ModeListTest
{
  protected:
    // A CRT whose video BIOS lists the given modes.
    QxgmAdapter *StartCrt(const std::vector<BiosMode> &modes, ULONG os = 0x601)
    {
        Board board;
        board.supported = kCrt | kLcd;
        board.os = os;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        ScriptDeviceModes(kCrt, modes);
        return Start();
    }

    ULONG CrtUid() const { return Uid(kCrt); } // as the driver reports it
    std::vector<Signal> Recommended() { return Signals(simdxgk::MonitorSourceModes(index_, CrtUid())); }
};

TEST_F(MonitorModeTest, EachScanTypeOfADeviceModeIsAMonitorMode)
{
    StartCrt({{1024, 768, 6000}, {1920, 1080, 6000, 3}});
    EXPECT_EQ(simdxgk::RecommendCount(index_, CrtUid()), 1u) << "the kernel recommends after start";
    EXPECT_EQ(simdxgk::LastRecommendStatus(index_, CrtUid()), STATUS_SUCCESS);
    EXPECT_EQ(Recommended(), (std::vector<Signal>{
                                 {1024, 768, 60000, D3DDDI_VSSLO_PROGRESSIVE},
                                 {1920, 1080, 60000, D3DDDI_VSSLO_PROGRESSIVE},
                                 {1920, 1080, 60000, D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST},
                             }));
}

TEST_F(MonitorModeTest, AMonitorModeCarriesItsGtfTiming)
{
    StartCrt({{1024, 768, 6000}});
    const auto modes = simdxgk::MonitorSourceModes(index_, CrtUid());
    ASSERT_EQ(modes.size(), 1u);
    const D3DKMDT_MONITOR_SOURCE_MODE &m = modes[0];
    EXPECT_EQ(m.VideoSignalInfo.VideoStandard, D3DKMDT_VSS_OTHER);
    EXPECT_EQ(m.VideoSignalInfo.TotalSize.cx, 1024u);
    EXPECT_EQ(m.VideoSignalInfo.TotalSize.cy, 768u);
    EXPECT_EQ(m.VideoSignalInfo.HSyncFreq.Numerator, 47699999u);
    EXPECT_EQ(m.VideoSignalInfo.HSyncFreq.Denominator, 1000u);
    EXPECT_EQ(m.VideoSignalInfo.PixelRate, 64108800u);
    EXPECT_EQ(m.ColorBasis, D3DKMDT_CB_SRGB);
    EXPECT_EQ(m.ColorCoeffDynamicRanges.FirstChannel, 8u);
    EXPECT_EQ(m.ColorCoeffDynamicRanges.SecondChannel, 8u);
    EXPECT_EQ(m.ColorCoeffDynamicRanges.ThirdChannel, 8u);
    EXPECT_EQ(m.ColorCoeffDynamicRanges.FourthChannel, 0u);
    EXPECT_EQ(m.Origin, D3DKMDT_MCO_DRIVER);
    EXPECT_EQ(m.Preference, D3DKMDT_MP_NOTPREFERRED);
}

TEST_F(MonitorModeTest, AModeWithoutAGtfTimingIsNotRecommended)
{
    // 320 x 200 at 24 Hz: GTF's blanking is negative.
    StartCrt({{320, 200, 2400}, {1024, 768, 6000}});
    EXPECT_EQ(simdxgk::LastRecommendStatus(index_, CrtUid()), STATUS_SUCCESS);
    EXPECT_EQ(Recommended(), (std::vector<Signal>{{1024, 768, 60000, D3DDDI_VSSLO_PROGRESSIVE}}));
}

// A mode that is one of the monitor's detailed timings carries that
// timing's totals, horizontal rate and pixel rate; a mode no timing gives
// carries the GTF timing over its active size.
struct OwnTiming {
    const char *name;
    const char *file;
    ULONG width, height, refresh;
    bool interlaced;
    ULONG hTotal, vTotal, hsync; // horizontal rate in millihertz
    ULONGLONG pixelRate;
};
class OwnTimingTest : public MonitorModeTest, public ::testing::WithParamInterface<OwnTiming>
{
};

TEST_P(OwnTimingTest, TheMonitorModeCarriesTheSignalOfItsTiming)
{
    const OwnTiming &c = GetParam();
    Board board;
    board.supported = kCrt | kDvi;
    Add(board);
    Attach(kDvi, simhw::Sink::Dvi, Edid(c.file), 1, 1);
    Start();
    const D3DKMDT_MONITOR_SOURCE_MODE *found = nullptr;
    const auto modes = simdxgk::MonitorSourceModes(index_, Uid(kDvi));
    for (const D3DKMDT_MONITOR_SOURCE_MODE &m : modes) {
        const D3DKMDT_VIDEO_SIGNAL_INFO &v = m.VideoSignalInfo;
        if (v.ActiveSize.cx == c.width && v.ActiveSize.cy == c.height && v.VSyncFreq.Numerator == c.refresh * 10 &&
            (v.ScanLineOrdering == D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST) == c.interlaced)
            found = &m;
    }
    ASSERT_NE(found, nullptr);
    const D3DKMDT_VIDEO_SIGNAL_INFO &v = found->VideoSignalInfo;
    EXPECT_EQ(v.VideoStandard, D3DKMDT_VSS_OTHER);
    EXPECT_EQ(v.TotalSize.cx, c.hTotal);
    EXPECT_EQ(v.TotalSize.cy, c.vTotal);
    EXPECT_EQ(v.HSyncFreq.Numerator, c.hsync);
    EXPECT_EQ(v.HSyncFreq.Denominator, 1000u);
    EXPECT_EQ(v.PixelRate, c.pixelRate);
}

INSTANTIATE_TEST_SUITE_P(
    Timings, OwnTimingTest,
    ::testing::Values(
        OwnTiming{"Preferred1080p", "hdmi_cea.bin", 1920, 1080, 6000, false, 2200, 1125, 67500000, 148500000},
        OwnTiming{"Interlaced1080i", "interlaced_1080i.bin", 1920, 1080, 6000, true, 2200, 1125, 33750000,
                  74250000},
        OwnTiming{"Fast165Hz", "panel_165hz.bin", 1920, 1080, 16500, false, 2080, 1111, 183317307, 381300000},
        OwnTiming{"NoTimingTakesGtf", "hdmi_cea.bin", 1024, 768, 6000, false, 1024, 768, 47699999, 64108800}),
    [](const auto &row) { return std::string(row.param.name); });

// Before the driver adds its modes the system puts the EDID's timings in the
// monitor's set: the base block's detailed timings, the first as the preferred
// mode (an interlaced one as its whole frame at its field rate), then the
// established and standard timings it knows, then the CEA blocks' detailed
// timings; a timing listed twice is one mode.
struct SystemModes {
    const char *name, *file;
    bool clearStandard; // the standard timings' slots emptied (01 01)
    simhw::Sink sink;
    std::vector<Signal> modes;
};

class SystemModeTest : public MonitorModeTest, public ::testing::WithParamInterface<SystemModes>
{
};

TEST_P(SystemModeTest, TheSystemPutsTheEdidTimingsFirstWithThePreferredOne)
{
    const SystemModes &c = GetParam();
    std::vector<uint8_t> edid = Edid(c.file);
    ASSERT_GE(edid.size(), 128u);
    if (c.clearStandard) {
        std::fill(edid.begin() + 38, edid.begin() + 54, uint8_t{0x01});
        uint8_t sum = 0;
        for (int i = 0; i < 127; i++)
            sum = static_cast<uint8_t>(sum + edid[i]);
        edid[127] = static_cast<uint8_t>(0x100 - sum);
    }
    Board board;
    board.supported = kCrt | kDvi;
    Add(board);
    Attach(kDvi, c.sink, edid, 1, 1);
    Start();
    std::vector<Signal> system;
    ULONG preferred = 0;
    for (const D3DKMDT_MONITOR_SOURCE_MODE &m : simdxgk::MonitorSourceModes(index_, Uid(kDvi))) {
        if (m.Origin != D3DKMDT_MCO_MONITORDESCRIPTOR)
            continue;
        const D3DKMDT_VIDEO_SIGNAL_INFO &v = m.VideoSignalInfo;
        system.push_back({v.ActiveSize.cx, v.ActiveSize.cy,
                          static_cast<ULONG>(v.VSyncFreq.Numerator * 1000ull / v.VSyncFreq.Denominator),
                          static_cast<ULONG>(v.ScanLineOrdering)});
        if (m.Preference == D3DKMDT_MP_PREFERRED)
            preferred = v.ActiveSize.cx << 16 | v.ActiveSize.cy;
    }
    EXPECT_EQ(system, c.modes);
    EXPECT_EQ(preferred, c.modes[0].width << 16 | c.modes[0].height);
    EXPECT_FALSE(DriverModes(simdxgk::MonitorSourceModes(index_, Uid(kDvi))).empty());
}

// The established bits 21 08 00 of every fixture: 640 x 480 at 59.94 Hz
// (25.175 MHz, 800 x 525), 800 x 600 at 60.32 Hz (40 MHz, 1056 x 628) and
// 1024 x 768 at 60.004 Hz (65 MHz, 1344 x 806).
constexpr ULONG kP = D3DDDI_VSSLO_PROGRESSIVE;
INSTANTIATE_TEST_SUITE_P(
    Edids, SystemModeTest,
    ::testing::Values(
        SystemModes{"InterlacedFirst", "interlaced_1080i.bin", false, simhw::Sink::Dvi,
                    {{1920, 1080, 60000, D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST},
                     {1280, 720, 60000, kP},
                     {640, 480, 59940, kP},
                     {800, 600, 60316, kP},
                     {1024, 768, 60003, kP}}},
        // 1600 x 1200 at 60 Hz from standard timing A9 40 (162 MHz, 2160 x 1250).
        SystemModes{"StandardTiming", "multisync_crt.bin", false, simhw::Sink::Dvi,
                    {{1280, 1024, 60019, kP},
                     {640, 480, 59940, kP},
                     {800, 600, 60316, kP},
                     {1024, 768, 60003, kP},
                     {1600, 1200, 60000, kP}}},
        // Standard timings D1 C0 and 81 C0 are the base block's 1080p and the
        // CEA block's 720p: each is one mode.
        SystemModes{"TwiceListedOnce", "hdmi_cea.bin", false, simhw::Sink::Hdmi,
                    {{1920, 1080, 60000, kP},
                     {640, 480, 59940, kP},
                     {800, 600, 60316, kP},
                     {1024, 768, 60003, kP},
                     {1280, 720, 60000, kP}}},
        // Without the standard timings 720p comes from the CEA block behind
        // the block map.
        SystemModes{"ExtensionTiming", "hdmi_block_map.bin", true, simhw::Sink::Hdmi,
                    {{1920, 1080, 60000, kP},
                     {640, 480, 59940, kP},
                     {800, 600, 60316, kP},
                     {1024, 768, 60003, kP},
                     {1280, 720, 60000, kP}}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(MonitorModeTest, VistaOffersTheDevicesSourceListWithoutImporting)
{
    // The CRT follows the source: on Vista its monitor gets every adapter
    // mode it can show, not only its own list.
    StartCrt({{1024, 768, 6000}}, 0x600);
    const std::vector<Signal> modes = Recommended();
    EXPECT_GT(modes.size(), 1u);
    EXPECT_NE(std::find(modes.begin(), modes.end(), Signal{1920, 1200, 85000, D3DDDI_VSSLO_PROGRESSIVE}),
              modes.end());
    EXPECT_EQ(simdxgk::AdditionalModeQueries(index_, CrtUid()), 0u);
}

TEST_F(MonitorModeTest, AMonitorThatArrivesGetsItsModesAndOneThatLeavesLosesThem)
{
    Board board;
    board.supported = kCrt | kHdmi1;
    Add(board);
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 1, 1, false);
    Start();
    RearmInterrupts();
    const ULONG hdmi = QxgmDeviceBitToChildUid(adapter_, kHdmi1);
    EXPECT_EQ(simdxgk::RecommendCount(index_, hdmi), 0u);
    Monitors().Plug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    ASSERT_TRUE(simdxgk::FindChild(index_, hdmi)->connected);
    EXPECT_EQ(simdxgk::RecommendCount(index_, hdmi), 1u);
    EXPECT_EQ(simdxgk::LastRecommendStatus(index_, hdmi), STATUS_SUCCESS);
    ASSERT_GT(DeviceModes(kHdmi1).modes.count, 0u);
    EXPECT_EQ(DriverModes(simdxgk::MonitorSourceModes(index_, hdmi)).size(), [&] {
        size_t n = 0;
        const QxgmModeList &list = DeviceModes(kHdmi1).modes;
        for (ULONG i = 0; i < list.count; i++)
            n += (list.entries[i].scanMask & 1) + ((list.entries[i].scanMask >> 1) & 1);
        return n;
    }()) << "one monitor mode per scan type of each device mode";
    Monitors().Unplug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_TRUE(simdxgk::MonitorSourceModes(index_, hdmi).empty());
}

// The rotated clone adds the largest device's largest mode at that
// device's native refresh: an HDMI television's is its preferred timing's,
// and no mode without a refresh or a pixel rate reaches the system.
TEST_F(MonitorModeTest, TheRotatedCloneAddsTheLargestDevicesModeAtItsRefresh)
{
    Board board;
    board.supported = kCrt | kHdmi1 | kHdmi3;
    board.options[u"QxGDW_CLONEVIEW_ROTATION_SUPPORT"] = 1;
    Add(board);
    Attach(kHdmi3, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 3);
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("panel.bin"), 1, 1, false);
    Start();
    RearmInterrupts();
    ASSERT_NE(adapter_->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION, 0u);
    EXPECT_EQ(Record(kHdmi3).nativeRefresh, 6000u);
    // The monitor that arrives is recommended with the television as the
    // largest device shown.
    adapter_->Display.DisplayOutsPreferred = kHdmi1 | kHdmi3;
    Monitors().Plug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    ASSERT_EQ(QxgmFindLargestActiveDevice(adapter_), kHdmi3);
    const ULONG arrived = QxgmDeviceBitToChildUid(adapter_, kHdmi1);
    ASSERT_EQ(simdxgk::RecommendCount(index_, arrived), 1u);
    bool largest = false;
    for (const D3DKMDT_MONITOR_SOURCE_MODE &m : simdxgk::MonitorSourceModes(index_, arrived)) {
        const D3DKMDT_VIDEO_SIGNAL_INFO &v = m.VideoSignalInfo;
        EXPECT_GE(v.VSyncFreq.Numerator, 1000u) << v.ActiveSize.cx << " x " << v.ActiveSize.cy;
        EXPECT_NE(v.PixelRate, 0u) << v.ActiveSize.cx << " x " << v.ActiveSize.cy;
        largest |= v.ActiveSize.cx == 1920 && v.ActiveSize.cy == 1080 && v.VSyncFreq.Numerator == 60000;
    }
    EXPECT_TRUE(largest) << "the television's 1920 x 1080 at 60 Hz";
}

TEST_F(MonitorModeTest, AModeTheSetHoldsIsRefusedAndGivenBack)
{
    StartCrt({{1024, 768, 6000}, {1280, 1024, 6000}});
    ASSERT_EQ(Recommended().size(), 2u);
    // Everything again: the set refuses each, the driver releases each.
    EXPECT_EQ(simdxgk::RecommendMonitorModes(index_, CrtUid()), STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET);
    EXPECT_EQ(Recommended().size(), 2u);
}

struct CreationFailure {
    const char *name;
    NTSTATUS kernelAnswer;
    NTSTATUS ddiAnswer;
};

class CreationFailureTest : public MonitorModeTest, public ::testing::WithParamInterface<CreationFailure>
{
};

TEST_P(CreationFailureTest, EndsTheRecommendationAndKeepsWhatWasAdded)
{
    StartCrt({{640, 480, 6000}});
    ScriptDeviceModes(kCrt, {{640, 480, 6000}, {800, 600, 6000}, {1024, 768, 6000}});
    QxgmBuildDeviceModeList(adapter_, &Record(kCrt));
    // Two more records, then the set runs out: 640 x 480 is refused as
    // held already, 800 x 600 added, 1024 x 768 never made.
    simdxgk::MonitorModes(index_, CrtUid())->FailCreations(GetParam().kernelAnswer, 2);
    EXPECT_EQ(simdxgk::RecommendMonitorModes(index_, CrtUid()), GetParam().ddiAnswer);
    EXPECT_EQ(Recommended(), (std::vector<Signal>{{640, 480, 60000, D3DDDI_VSSLO_PROGRESSIVE},
                                                  {800, 600, 60000, D3DDDI_VSSLO_PROGRESSIVE}}));
}

INSTANTIATE_TEST_SUITE_P(Answers, CreationFailureTest,
                         ::testing::Values(CreationFailure{"NoMemory", STATUS_NO_MEMORY, STATUS_NO_MEMORY},
                                           CreationFailure{"Other", STATUS_INSUFFICIENT_RESOURCES,
                                                           STATUS_UNSUCCESSFUL}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- The operating system's additional modes ----

struct ImportCase {
    const char *name;
    std::vector<DXGK_TARGETMODE_DETAIL_TIMING> timings;
    NTSTATUS answer = STATUS_SUCCESS;
    USHORT interfaceVersion = 2;
    std::vector<Mode> monitorList; // formats 0
};

class ImportTest : public MonitorModeTest, public ::testing::WithParamInterface<ImportCase>
{
};

TEST_P(ImportTest, FillsTheMonitorList)
{
    const ImportCase &c = GetParam();
    Board board;
    board.supported = kCrt | kLcd;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, {}, 0);
    ScriptDeviceModes(kCrt, {{1024, 768, 6000}});
    simdxgk::SetAdditionalMonitorModes(index_, CrtUid(), c.timings, c.answer);
    simdxgk::SetMonitorInterfaceVersion(index_, c.interfaceVersion);
    Start();
    const QxgmModeList &monitor = DeviceModes(kCrt).monitor;
    EXPECT_EQ(Modes(monitor), c.monitorList);
    for (ULONG i = 0; i < monitor.count; i++) {
        EXPECT_EQ(monitor.entries[i].origin, 2u);
        EXPECT_EQ(monitor.entries[i].deviceBit, kCrt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timings, ImportTest,
    ::testing::Values(
        // 74.25 MHz over 2200 x 1125 is 30 Hz a frame, 60 Hz a field.
        ImportCase{"Interlaced1080",
                   {DetailTiming(1920, 280, 1080, 45, 7425, true)},
                   0,
                   2,
                   {{1920, 1080, 6000, 2, 0}}},
        ImportCase{"Progressive",
                   {DetailTiming(1280, 408, 1024, 42, 10800), DetailTiming(1680, 560, 1050, 39, 14625)},
                   0,
                   2,
                   {{1280, 1024, 6001, 1, 0}, {1680, 1050, 5995, 1, 0}}},
        ImportCase{"NoTotalSkipped",
                   {DetailTiming(0, 0, 768, 38, 6500), DetailTiming(1024, 320, 0, 0, 6500),
                    DetailTiming(1024, 320, 768, 38, 6500)},
                   0,
                   2,
                   {{1024, 768, 6000, 1, 0}}},
        ImportCase{"Size656x496Refused",
                   {DetailTiming(656, 144, 496, 29, 2518), DetailTiming(640, 160, 480, 45, 2518)},
                   0,
                   2,
                   {{640, 480, 5995, 1, 0}}},
        ImportCase{"EmptySet", {}, 0, 2, {}},
        ImportCase{"FailedQuery", {DetailTiming(1024, 320, 768, 38, 6500)}, STATUS_UNSUCCESSFUL, 2, {}},
        ImportCase{"Version1Kernel", {DetailTiming(1024, 320, 768, 38, 6500)}, 0, 1, {}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(MonitorModeTest, TheAdditionalModesAreImportedOnce)
{
    Board board;
    board.supported = kCrt | kLcd;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, {}, 0);
    ScriptDeviceModes(kCrt, {{1024, 768, 6000}});
    simdxgk::SetAdditionalMonitorModes(index_, CrtUid(), {DetailTiming(1280, 408, 1024, 42, 10800)});
    Start();
    ASSERT_EQ(simdxgk::AdditionalModeQueries(index_, CrtUid()), 1u);
    ASSERT_EQ(DeviceModes(kCrt).monitor.count, 1u);
    // The combined list follows: the device's mode, then the monitor's.
    EXPECT_EQ(Modes(DeviceModes(kCrt).combined),
              (std::vector<Mode>{{1024, 768, 6000, 1, 0x07}, {1280, 1024, 6001, 1, 0}}));
    simdxgk::RecommendMonitorModes(index_, CrtUid());
    EXPECT_EQ(simdxgk::AdditionalModeQueries(index_, CrtUid()), 1u);
    EXPECT_EQ(DeviceModes(kCrt).monitor.count, 1u);
}

TEST_F(MonitorModeTest, AFailedImportIsTriedAgain)
{
    Board board;
    board.supported = kCrt | kLcd;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, {}, 0);
    ScriptDeviceModes(kCrt, {{1024, 768, 6000}});
    const std::vector<DXGK_TARGETMODE_DETAIL_TIMING> timings = {DetailTiming(1280, 408, 1024, 42, 10800)};
    simdxgk::SetAdditionalMonitorModes(index_, CrtUid(), timings, STATUS_NO_MEMORY);
    Start();
    EXPECT_EQ(DeviceModes(kCrt).monitor.count, 0u);
    simdxgk::SetAdditionalMonitorModes(index_, CrtUid(), timings);
    simdxgk::RecommendMonitorModes(index_, CrtUid());
    EXPECT_EQ(simdxgk::AdditionalModeQueries(index_, CrtUid()), 2u);
    EXPECT_EQ(DeviceModes(kCrt).monitor.count, 1u);
}

// ---- A custom mode added to the monitor ----

class CustomModeTest : public MonitorModeTest
{
  protected:
    void SetSource(const std::vector<QxgmModeRecord> &rows)
    {
        QxgmModeList &source = adapter_->Display.Modes.sources[0];
        QxgmFreeModeList(&source);
        QxgmModeRecord *list = QxgmAllocateModes(static_cast<ULONG>(rows.size()));
        std::copy(rows.begin(), rows.end(), list);
        source = {static_cast<ULONG>(rows.size()), list};
    }
    static QxgmDisplayModeRecord Request(ULONG width, ULONG height, ULONG refresh, ULONG flags = 0)
    {
        QxgmDisplayModeRecord r = {};
        r.words[QXGM_DMR_WIDTH] = width;
        r.words[QXGM_DMR_HEIGHT] = height;
        r.words[QXGM_DMR_REFRESH] = refresh;
        r.words[QXGM_DMR_FLAGS] = flags;
        return r;
    }
};

TEST_F(CustomModeTest, OnlyACustomModeOfTheSourceListIsAdded)
{
    StartCrt({{1024, 768, 6000}});
    QxgmModeRecord custom = {1152, 720, 6000, 6000, 3, 1, kCrt, 1, 0, 0, 0, QXGM_MODE_CUSTOM, 0, 0};
    QxgmModeRecord plain = {1280, 960, 6000, 6000, 1, 1, kCrt, 1, 0, 0, 0, 0, 0, 0};
    SetSource({custom, plain});

    QxgmDisplayModeRecord absent = Request(1600, 900, 6000);
    QxgmDisplayModeRecord notCustom = Request(1280, 960, 6000);
    QxgmDisplayModeRecord wanted = Request(1152, 720, 6000);
    EXPECT_EQ(QxgmAddCustomModeToMonitor(adapter_, 0, kCrt, &absent), 0u);
    EXPECT_EQ(QxgmAddCustomModeToMonitor(adapter_, 0, kCrt, &notCustom), 0u);
    EXPECT_EQ(QxgmAddCustomModeToMonitor(adapter_, 2, kCrt, &wanted), 0u) << "no source 2";
    EXPECT_EQ(Recommended().size(), 1u);

    EXPECT_EQ(QxgmAddCustomModeToMonitor(adapter_, 0, kCrt, &wanted), 1u);
    EXPECT_EQ(Recommended(), (std::vector<Signal>{
                                 {1024, 768, 60000, D3DDDI_VSSLO_PROGRESSIVE},
                                 {1152, 720, 60000, D3DDDI_VSSLO_PROGRESSIVE},
                                 {1152, 720, 60000, D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST},
                             }));
    // Once there, adding it again fails.
    EXPECT_EQ(QxgmAddCustomModeToMonitor(adapter_, 0, kCrt, &wanted), 0u);
}

// ---- The committed target of a child ----

TEST_F(MonitorModeTest, TheCommittedTargetIsFoundInEitherSourcesSlots)
{
    StartCrt({{1024, 768, 6000}});
    QxgmCommittedSource &second = adapter_->Display.Modes.committed[1];
    second.pathTargets[1] = Uid(kLcd);
    const ULONG slot[7] = {kLcd, 1366u << 16 | 768, 6000, 1, 0, 0, 0x86};
    std::copy(slot, slot + 7, second.targetSlots[1]);
    ULONG out[7] = {};
    EXPECT_EQ(QxgmFindCommittedTarget(adapter_, Uid(kLcd), out), 1u);
    EXPECT_TRUE(std::equal(out, out + 7, slot));
    EXPECT_EQ(QxgmFindCommittedTarget(adapter_, Uid(kCrt), out), 0u);
    EXPECT_EQ(QxgmFindCommittedTarget(adapter_, 0, out), 0u) << "an empty slot names no target";
}

// ---- The kernel's mode set itself ----

TEST(MonitorModeSet, CountsWhatItLendsAndRefusesDuplicates)
{
    simdxgk::Reset();
    {
        simdxgk::MonitorSourceModeSet set;
        D3DKMDT_MONITOR_SOURCE_MODE *a = nullptr, *b = nullptr;
        ASSERT_EQ(set.CreateNew(&a), STATUS_SUCCESS);
        ASSERT_EQ(set.CreateNew(&b), STATUS_SUCCESS);
        EXPECT_NE(a->Id, b->Id);
        EXPECT_EQ(simdxgk::LiveModeAcquisitions(), 2u);
        a->VideoSignalInfo.ActiveSize = {800, 600};
        b->VideoSignalInfo.ActiveSize = {800, 600};
        EXPECT_EQ(set.Add(a), STATUS_SUCCESS);
        EXPECT_EQ(set.Add(b), STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET);
        EXPECT_EQ(simdxgk::LiveModeAcquisitions(), 1u) << "the refused record is still the caller's";
        EXPECT_EQ(set.Release(b), STATUS_SUCCESS);
        const D3DKMDT_MONITOR_SOURCE_MODE *first = nullptr, *next = nullptr;
        ASSERT_EQ(set.First(&first), STATUS_SUCCESS);
        EXPECT_EQ(set.Next(first, &next), STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET);
        EXPECT_EQ(simdxgk::LiveModeAcquisitions(), 1u);
        EXPECT_EQ(set.Release(first), STATUS_SUCCESS);
        EXPECT_EQ(set.Release(first), STATUS_INVALID_PARAMETER) << "given back twice";
        EXPECT_EQ(simdxgk::LiveModeAcquisitions(), 0u);
        SIZE_T count = 0;
        EXPECT_EQ(set.Count(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, 1u);
    }
    // A set given back once more than it was lent would hide a leak.
    EXPECT_EQ(simdxgk::UnmatchedReleases(), 0u);
    simdxgk::CountAcquisition(+1);
    simdxgk::CountAcquisition(-1);
    simdxgk::CountAcquisition(-1);
    EXPECT_EQ(simdxgk::LiveModeAcquisitions(), 0u);
    EXPECT_EQ(simdxgk::UnmatchedReleases(), 1u);
    simdxgk::Reset();
    EXPECT_EQ(simdxgk::UnmatchedReleases(), 0u);
}

} // namespace
} // namespace display_test
