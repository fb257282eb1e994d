// The topology recommendation and a boot as the operating system drives it:
// recommend a topology, enumerate, pin a source mode, enumerate with the
// source as pivot, pin the matching target mode, enumerate with the target
// as pivot, check support, commit and make visible; the IGAs then show
// what was pinned.
#include "recommend_fixture.h"

namespace display_test
{
namespace
{

TEST_F(RecommendTest, TwoMonitorsBootExtendedOnBothIgas)
{
    StartBoard(kCrt | kHdmi1, 0x601, {{u"SAMMEnabled", 1}});
    adapter_->Display.DisplayOutsPreferred = kCrt | kHdmi1;
    const D3DKMDT_HVIDPN v = Boot(0, 0);
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
    ASSERT_EQ(view.paths.size(), 2u);
    EXPECT_EQ(view.paths[0].VidPnSourceId, 0u);
    EXPECT_EQ(view.paths[1].VidPnSourceId, 1u);
    EXPECT_EQ(view.paths[0].VidPnTargetColorBasis, D3DKMDT_CB_SRGB);
    EXPECT_EQ(view.paths[1].ImportanceOrdinal, 2u);
    EXPECT_TRUE(adapter_->Display.SeparateSources);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt | kHdmi1);
    for (ULONG iga = 0; iga < 2; iga++) {
        QxgmBiosModeSet set;
        ASSERT_TRUE(Accepted(iga, &set)) << "IGA " << iga;
        EXPECT_GT(Timing(iga == 0 ? 0 : 10, 0), 0u) << "the horizontal total is written";
    }
    for (const auto &path : view.paths) {
        const auto &source = view.sources.at(path.VidPnSourceId);
        ASSERT_TRUE(source.pinned);
        const auto &target = view.targets.at(path.VidPnTargetId);
        ASSERT_TRUE(target.pinned);
        EXPECT_EQ(SourceMode(path.VidPnSourceId).width,
                  source.modes[source.pinnedId - source.modes.front().Id].Format.Graphics.PrimSurfSize.cx);
    }
    EXPECT_EQ(Monitors().At(kCrt)->powerState, 0u) << "visible";
    EXPECT_EQ(Monitors().At(kHdmi1)->powerState, 0u);
}

TEST_F(RecommendTest, OneMonitorBootsOnSourceZero)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    const D3DKMDT_HVIDPN committed = Boot(0, 0);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt);
    EXPECT_FALSE(adapter_->Display.DualView);
    QxgmBiosModeSet set;
    EXPECT_TRUE(Accepted(0, &set));
    // The system pins the monitor's preferred size, its EDID's first
    // detailed timing, though larger sizes are offered.
    const std::vector<uint8_t> edid = Edid("analogue_crt.bin");
    const ULONG width = edid[56] | (edid[58] >> 4) << 8, height = edid[59] | (edid[61] >> 4) << 8;
    EXPECT_EQ(SourceMode(0).width, width);
    EXPECT_EQ(SourceMode(0).height, height);
    EXPECT_EQ(set.ViewWidth, width);
    ULONG largest = 0;
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(committed);
    for (const D3DKMDT_VIDPN_SOURCE_MODE &m : view.sources.at(0).modes)
        largest =
            std::max<ULONG>(largest, m.Format.Graphics.PrimSurfSize.cx * m.Format.Graphics.PrimSurfSize.cy);
    EXPECT_GT(largest, width * height);
}

struct TopologyCase {
    const char *name;
    ULONG monitors;
    ULONG preferred;
    ULONG samm;
    UINT source, reason;
    std::vector<std::pair<UINT, ULONG>> paths; // source, device
};

class TopologyTest : public RecommendTest, public ::testing::WithParamInterface<TopologyCase>
{
};

TEST_P(TopologyTest, ThePathsFollowTheDevicesAndTheSourceAsked)
{
    const TopologyCase &c = GetParam();
    StartBoard(c.monitors, 0x601, {{u"SAMMEnabled", c.samm}});
    adapter_->Display.DisplayOutsPreferred = c.preferred;
    const D3DKMDT_HVIDPN v = Empty();
    ASSERT_EQ(Topology(v, c.source, c.reason),
              c.paths.empty() ? STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY : STATUS_SUCCESS);
    const auto paths = simdxgk::ReadVidPn(v).paths;
    ASSERT_EQ(paths.size(), c.paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        EXPECT_EQ(paths[i].VidPnSourceId, c.paths[i].first);
        EXPECT_EQ(paths[i].VidPnTargetId, Target(c.paths[i].second));
        EXPECT_EQ(paths[i].ContentTransformation.Scaling, D3DKMDT_VPPS_IDENTITY);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopologyTest,
    ::testing::Values(TopologyCase{"ExtendedWish", kCrt | kHdmi1, kCrt | kHdmi1, 1, 0, 0, {{0, kCrt}, {1, kHdmi1}}},
                      TopologyCase{"NoWishOneSource", kCrt | kHdmi1, kCrt | kHdmi1, 0, 0, 0, {{0, kCrt}}},
                      TopologyCase{"AllSourcesClone", kCrt | kHdmi1, kCrt | kHdmi1, 0, D3DDDI_ID_ALL, 1,
                                   {{0, kCrt}, {0, kHdmi1}}},
                      TopologyCase{"AllSourcesExtended", kCrt | kHdmi1, kCrt | kHdmi1, 1, D3DDDI_ID_ALL, 4,
                                   {{0, kCrt}, {1, kHdmi1}}},
                      TopologyCase{"AllSourcesOtherReason", kCrt | kHdmi1, kCrt | kHdmi1, 0, D3DDDI_ID_ALL, 2, {}},
                      TopologyCase{"NoSuchSource", kCrt, kCrt, 0, 2, 0, {}}),
    [](const auto &row) { return std::string(row.param.name); });

// One monitor of each kind booted as the system does, on Windows 7 and on
// Vista without any stored preference: the system pins the monitor's
// preferred timing (size and refresh); the target mode carries that
// timing's own signal, which is what the IGA is programmed with; and the
// refresh the mode set programmed is what the driver stores.
struct MonitorBoot {
    const char *name;
    ULONG os;
    ULONG device;
    simhw::Sink sink;
    const char *file;
    ULONG width, height, refresh; // 1/100 Hz
    bool interlaced;
    ULONGLONG pixelRate;
    ULONG hTotal, vTotal;
    const char *stored; // the registry value of the refresh
};
class MonitorBootTest : public RecommendTest, public ::testing::WithParamInterface<MonitorBoot>
{
};

TEST_P(MonitorBootTest, PinsThePreferredTimingWithItsOwnSignal)
{
    const MonitorBoot &c = GetParam();
    Board board;
    board.supported = kCrt | kDvi | kHdmi1 | kDp5;
    board.os = c.os;
    Add(board);
    const ULONG ddc = c.device == kCrt ? 0 : c.device == kDvi ? 1 : c.device == kHdmi1 ? 2 : 3;
    Attach(c.device, c.sink, Edid(c.file), ddc, simhw::kNoHotplugPort);
    Start();
    const D3DKMDT_HVIDPN committed = Boot(0, 0);
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(adapter_->Display.DisplayDevices, c.device);
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(committed);
    ASSERT_EQ(view.paths.size(), 1u);
    const auto &target = view.targets.at(view.paths[0].VidPnTargetId);
    ASSERT_TRUE(target.pinned);
    const D3DKMDT_VIDEO_SIGNAL_INFO *pinned = nullptr;
    for (const auto &m : target.modes)
        if (m.Id == target.pinnedId)
            pinned = &m.VideoSignalInfo;
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(pinned->ActiveSize.cx, c.width);
    EXPECT_EQ(pinned->ActiveSize.cy, c.height);
    EXPECT_EQ(pinned->VSyncFreq.Numerator * 100ull / pinned->VSyncFreq.Denominator, c.refresh);
    EXPECT_EQ(pinned->PixelRate, c.pixelRate);
    EXPECT_EQ(pinned->TotalSize.cx, c.hTotal);
    EXPECT_EQ(pinned->TotalSize.cy, c.vTotal);
    EXPECT_EQ(pinned->ScanLineOrdering,
              c.interlaced ? D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST : D3DDDI_VSSLO_PROGRESSIVE);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    EXPECT_EQ(set.Refresh, c.refresh);
    EXPECT_EQ(Timing(0, 0), c.hTotal) << "the IGA runs the monitor's own timing";
    EXPECT_EQ(Record(c.device).currentRefresh, c.refresh);
    uint32_t stored = 0;
    ASSERT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), c.stored, &stored));
    EXPECT_EQ(stored, c.refresh);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, MonitorBootTest,
    ::testing::Values(
        MonitorBoot{"MultisyncCrt", 0x601, kCrt, simhw::Sink::Analogue, "multisync_crt.bin", 1280, 1024, 6001,
                    false, 108000000, 1688, 1066, "CrtRefresh"},
        MonitorBoot{"VistaCrtWithoutPreferences", 0x600, kCrt, simhw::Sink::Analogue, "analogue_crt.bin", 1280,
                    1024, 6001, false, 108000000, 1688, 1066, "CrtRefresh"},
        MonitorBoot{"Panel165Hz", 0x601, kDvi, simhw::Sink::Dvi, "panel_165hz.bin", 1920, 1080, 16500, false,
                    381300000, 2080, 1111, "DVIRefresh"},
        MonitorBoot{"HdmiTelevision", 0x601, kHdmi1, simhw::Sink::Hdmi, "hdmi_cea.bin", 1920, 1080, 6000, false,
                    148500000, 2200, 1125, "HDMI1Refresh"},
        MonitorBoot{"DisplayPortWithExtension", 0x601, kDp5, simhw::Sink::DisplayPort, "dp_extension.bin", 2560,
                    1440, 5995, false, 241500000, 2720, 1481, "DP5Refresh"},
        MonitorBoot{"Interlaced1080i", 0x601, kDvi, simhw::Sink::Dvi, "interlaced_1080i.bin", 1920, 1080, 6000,
                    true, 74250000, 2200, 1125, "DVIRefresh"}),
    [](const auto &row) { return std::string(row.param.name); });

// A television preferring 1080i that also offers a larger progressive
// mode: the system boots its preferred frame (two 540-line fields), not
// the largest size.
TEST_F(RecommendTest, AnInterlacedPreferredTimingBootsItsWholeFrame)
{
    std::vector<uint8_t> edid = Edid("interlaced_1080i.bin");
    edid[38] = 0xD1; // standard timing 1920 x 1200 at 60 Hz (16:10)
    edid[39] = 0x00;
    edid[0x62] = 80; // range limits widened to carry it: 80 kHz, 200 MHz
    edid[0x63] = 20;
    edid[127] = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < 127; i++)
        sum = static_cast<uint8_t>(sum + edid[i]);
    edid[127] = static_cast<uint8_t>(-sum);
    Board board;
    board.supported = kCrt | kDvi;
    Add(board);
    Attach(kDvi, simhw::Sink::Dvi, edid, 1, simhw::kNoHotplugPort);
    Start();
    bool offered = false;
    const QxgmModeList &list = DeviceModes(kDvi).modes;
    for (ULONG i = 0; i < list.count; i++)
        offered |= list.entries[i].width == 1920 && list.entries[i].height == 1200;
    ASSERT_TRUE(offered) << "the larger mode is in the device's list";
    const D3DKMDT_HVIDPN committed = Boot(0, 0);
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(SourceMode(0).width, 1920u);
    EXPECT_EQ(SourceMode(0).height, 1080u);
}

// The boot adapter's video BIOS has lit a display before the driver starts
// (a connected panel, else an analogue monitor, else the first connected
// output): the start reads it from the IGAs and takes it as its active
// device, and the system's first boot then lights a connected monitor. A
// board that is not the boot adapter has nothing lit and picks among what
// is connected.
struct BootDisplay {
    const char *name;
    bool legacyVga;
    bool crtConnected;
    bool panel;
    ULONG lit; // what the video BIOS routed to IGA1 before the start (0: nothing)
};
class BootDisplayTest : public RecommendTest, public ::testing::WithParamInterface<BootDisplay>
{
};

TEST_P(BootDisplayTest, TheStartTakesTheDisplayTheVideoBiosLit)
{
    const BootDisplay &c = GetParam();
    Board board;
    board.supported = kCrt | kLcd | kDvi | kHdmi1;
    board.legacyVga = c.legacyVga;
    Add(board);
    Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0, simhw::kNoHotplugPort, c.crtConnected);
    if (c.panel)
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 3, simhw::kNoHotplugPort);
    Attach(kDvi, simhw::Sink::Dvi, Edid("panel_165hz.bin"), 1, simhw::kNoHotplugPort);
    Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 2, simhw::kNoHotplugPort);
    Start();
    const ULONG connected = kDvi | kHdmi1 | (c.crtConnected ? kCrt : 0) | (c.panel ? kLcd : 0);
    const ULONG active = adapter_->Display.Masks.ActiveDevices;
    if (c.lit) {
        ULONG igas[2] = {9, 9};
        ASSERT_EQ(QxgmVbiosGetIgaDevices(adapter_, igas), STATUS_SUCCESS);
        EXPECT_EQ(igas[0], c.lit);
        EXPECT_EQ(igas[1], 0u);
        EXPECT_EQ(active, c.lit);
    } else {
        EXPECT_NE(active, 0u);
        EXPECT_EQ(active & connected, active) << "picked among the connected devices";
    }
    ASSERT_NE(Boot(0, 0), nullptr);
    const ULONG shown = adapter_->Display.DisplayDevices;
    ASSERT_NE(shown, 0u);
    EXPECT_EQ(shown & connected, shown);
    EXPECT_EQ(Monitors().At(shown & (0u - shown))->powerState, 0u) << "on";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BootDisplayTest,
    ::testing::Values(BootDisplay{"DigitalOnly", true, false, false, kDvi},
                      BootDisplay{"AnalogueBeforeDigital", true, true, false, kCrt},
                      BootDisplay{"PanelFirst", true, true, true, kLcd},
                      BootDisplay{"NotTheBootAdapter", false, false, false, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(RecommendTest, ASingleDeviceIsRecommendedOnlyOnceBeforeTheFirstModeSet)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    EXPECT_EQ(Topology(Empty(), 1), STATUS_SUCCESS);
    EXPECT_EQ(Topology(Empty(), 1), STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY);
}

} // namespace
} // namespace display_test
