// The mode set on the IGAs through the source-mode request: the record each
// IGA gets per device kind, the CRT controller timing the video BIOS writes
// from it, what an unchanged re-apply, the large desktop, a palettised
// source and the single-IGA clone preference do, and a video-BIOS failure.
#include "mode_set_fixture.h"

namespace display_test
{
namespace
{

struct DeviceRecordCase {
    const char *name;
    ULONG device;
    ULONG scaling; // the device's scaling mode; ~0: as its set-up left it
    SourceModeRequest mode;
    ULONG view[2], timing[2], scaled[2];
};

class DeviceRecordTest : public ModeSetTest, public ::testing::WithParamInterface<DeviceRecordCase>
{
};

TEST_P(DeviceRecordTest, TheIgaGetsTheDeviceTiming)
{
    const DeviceRecordCase &c = GetParam();
    StartBoard(kCrt | kLcd | kHdmi1 | kDp5);
    if (c.scaling != ~0u)
        Record(c.device).scalingMode = c.scaling;
    adapter_->Display.DisplayOutsPreferred = c.device;
    ASSERT_EQ(Request(c.mode), 0u);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    EXPECT_EQ(set.Size, 188u);
    EXPECT_EQ(set.Version, 1u);
    EXPECT_EQ(set.ViewBlockSize, 20u);
    EXPECT_EQ(set.TimingBlockSize, 40u);
    EXPECT_EQ(set.ScaledBlockSize, 16u);
    EXPECT_EQ(set.DetailedBlockSize, 96u);
    EXPECT_EQ(set.Iga, 0u);
    EXPECT_EQ(set.FormatCode, 32u);
    EXPECT_EQ((std::vector<ULONG>{set.ViewWidth, set.ViewHeight}),
              (std::vector<ULONG>{c.view[0], c.view[1]}));
    EXPECT_EQ((std::vector<ULONG>{set.TimingWidth, set.TimingHeight}),
              (std::vector<ULONG>{c.timing[0], c.timing[1]}));
    EXPECT_EQ((std::vector<ULONG>{set.ScaledWidth, set.ScaledHeight}),
              (std::vector<ULONG>{c.scaled[0], c.scaled[1]}));
    EXPECT_EQ(set.Refresh, 6000u);
    EXPECT_EQ(adapter_->Display.DisplayDevices, c.device);
    EXPECT_EQ(adapter_->Display.IgaDevices[0], c.device);
    EXPECT_EQ(adapter_->Display.IgaActiveHeight[0], c.timing[1]);
    EXPECT_EQ(adapter_->Display.IgaModeWidth[0], c.mode.width);
    EXPECT_EQ(adapter_->Display.FirstModeSetDone, 1u);
}

// The panel is 1366 x 768; the television's CEA list tops out at 1920 x 1080.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceRecordTest,
    ::testing::Values(
        DeviceRecordCase{"Crt", kCrt, ~0u, {1024, 768, 6000}, {1024, 768}, {1024, 768}, {1024, 768}},
        DeviceRecordCase{"PanelCentred", kLcd, 0x81, {800, 600, 6000}, {800, 600}, {1366, 768}, {800, 600}},
        DeviceRecordCase{
            "PanelStretched", kLcd, 0x82, {800, 600, 6000}, {800, 600}, {1366, 768}, {1366, 768}},
        DeviceRecordCase{
            "PanelAspectKept", kLcd, 0x86, {800, 600, 6000}, {800, 600}, {1366, 768}, {1024, 768}},
        DeviceRecordCase{
            "HdmiWithCea", kHdmi1, ~0u, {1280, 720, 6000}, {1280, 720}, {1280, 720}, {1280, 720}},
        DeviceRecordCase{"Dp5", kDp5, ~0u, {1280, 1024, 6000}, {1280, 1024}, {1280, 1024}, {1280, 1024}}),
    [](const auto &row) { return std::string(row.param.name); });

struct CrtcCase {
    const char *name;
    SourceModeRequest mode;
    ULONG htotal, vtotal, hsyncStart, vsyncStart;
};

class CrtcTimingTest : public ModeSetTest, public ::testing::WithParamInterface<CrtcCase>
{
};

TEST_P(CrtcTimingTest, TheVideoBiosWritesTheTotalsOfTheTiming)
{
    const CrtcCase &c = GetParam();
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    ASSERT_EQ(Request(c.mode), 0u);
    EXPECT_EQ(Timing(0, CBIOS_CRTC_HDISPLAY_END), c.mode.width);
    EXPECT_EQ(Timing(0, CBIOS_CRTC_VDISPLAY_END), c.mode.height);
    EXPECT_EQ(Timing(0, CBIOS_CRTC_HTOTAL), c.htotal);
    EXPECT_EQ(Timing(0, CBIOS_CRTC_VTOTAL), c.vtotal);
    EXPECT_EQ(Timing(0, CBIOS_CRTC_HSYNC_START), c.hsyncStart);
    EXPECT_EQ(Timing(0, CBIOS_CRTC_VSYNC_START), c.vsyncStart);
    EXPECT_EQ(Timing(10, CBIOS_CRTC_HTOTAL), 0u) << "IGA2 untouched";
}

// 1280 x 1024 is the monitor's detailed timing (1688 x 1066, sync 48 and 1
// lines in); 1024 x 768 is not in its EDID and gets the GTF timing, as does
// 640 x 480 at 50 Hz, whose blanking GTF puts below a fifth of the line.
INSTANTIATE_TEST_SUITE_P(Timings, CrtcTimingTest,
                         ::testing::Values(CrtcCase{"Detailed", {1280, 1024, 6000}, 1688, 1066, 1328, 1025},
                                           CrtcCase{"Gtf", {1024, 768, 6000}, 1344, 795, 1080, 769},
                                           CrtcCase{"GtfLowRate", {640, 480, 5000}, 784, 495, 648, 481}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(ModeSetTest, AnUnchangedReapplyProgramsNoIga)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    ASSERT_EQ(SetCount(0), 1u);
    const size_t calls = simbios::CallCount("CBiosSetModeToIGA");
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    EXPECT_EQ(simbios::CallCount("CBiosSetModeToIGA"), calls);
    EXPECT_EQ(SetCount(0), 1u);
    EXPECT_EQ(adapter_->Display.ModeSet.unchanged, 0u) << "cleared again at the end of the apply";
    ASSERT_EQ(Request({800, 600, 6000}), 0u);
    EXPECT_EQ(SetCount(0), 2u) << "a new mode is programmed";
}

// The memory interface's time-outs the video BIOS answers for the two
// IGAs' modes go to register group 9 (0x0B for IGA1, 0x0F for IGA2): they
// grow with the bandwidth the modes fetch, and an idle IGA has none.
TEST_F(ModeSetTest, TheMemoryTimeoutsFollowTheModes)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    Hw()->PokeGroup(9, 0x0B, 0xEE);
    Hw()->PokeGroup(9, 0x0F, 0xEE);
    ASSERT_EQ(Request({640, 480, 6000}), 0u);
    const uint8_t small = Hw()->PeekGroup(9, 0x0B);
    EXPECT_NE(small, 0xEE);
    EXPECT_NE(small, 0u);
    EXPECT_EQ(Hw()->PeekGroup(9, 0x0F), 0u) << "IGA2 drives nothing";
    ASSERT_EQ(Request({1280, 1024, 6000}), 0u);
    const uint8_t large = Hw()->PeekGroup(9, 0x0B);
    EXPECT_GT(large, small);
    EXPECT_EQ(adapter_->Display.ModeSet.miuResult[0], large);
    EXPECT_EQ(adapter_->Display.ModeSet.miuReadBack, large);
}

TEST_F(ModeSetTest, LargeDesktopProgramsHalfTheWidth)
{
    StartBoard(kCrt, 0x601, {{u"QxGDW_LargeDesktop", 1}});
    adapter_->Display.DisplayOutsPreferred = kCrt;
    ASSERT_EQ(Request({4095, 1536, 6000}), 0u);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    EXPECT_EQ((std::vector<ULONG>{set.ViewWidth, set.ViewHeight, set.TimingWidth, set.TimingHeight,
                                  set.ScaledWidth, set.ScaledHeight}),
              (std::vector<ULONG>{2048, 1536, 2048, 1536, 2048, 1536}));
    EXPECT_EQ(adapter_->Display.ModeSet.largeDesktopActive, 1u);
    EXPECT_EQ(adapter_->Display.ModeSet.igas[0].viewSize, 2048u << 16 | 1536);
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    EXPECT_EQ(adapter_->Display.ModeSet.largeDesktopActive, 0u);
}

TEST_F(ModeSetTest, APalettisedSourceKeepsItsPalette)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    // The palette the desktop loaded: entry i = (i, 255 - i, i / 2) in six bits.
    QxgmWriteRegisterByteAt(adapter_, 0x83C8, 0);
    for (ULONG i = 0; i < 256; i++) {
        QxgmWriteRegisterByteAt(adapter_, 0x83C9, static_cast<UCHAR>(i & 0x3F));
        QxgmWriteRegisterByteAt(adapter_, 0x83C9, static_cast<UCHAR>((255 - i) & 0x3F));
        QxgmWriteRegisterByteAt(adapter_, 0x83C9, static_cast<UCHAR>((i / 2) & 0x3F));
    }
    ASSERT_EQ(Request({1024, 768, 6000, 8}), 0u);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    ASSERT_EQ(set.FormatCode, 8u) << "the video BIOS reloads its own ramp for this mode";
    for (ULONG i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(static_cast<uint8_t>(i)),
                  (i & 0x3F) << 16 | ((255 - i) & 0x3F) << 8 | ((i / 2) & 0x3F))
            << "entry " << i;
    EXPECT_EQ(adapter_->Display.ModeSet.igas[0].mark, 0x40u);
}

struct CloneCase {
    const char *name;
    ULONG singleIga;
    ULONG iga1, iga2;
    BOOLEAN dualView;
};

class CloneTest : public ModeSetTest, public ::testing::WithParamInterface<CloneCase>
{
};

TEST_P(CloneTest, ThePreferenceDecidesTheIgas)
{
    const CloneCase &c = GetParam();
    StartBoard(kCrt | kHdmi1);
    adapter_->Display.ModeSet.singleIgaClone = c.singleIga;
    adapter_->Display.DisplayOutsPreferred = kCrt | kHdmi1;
    ASSERT_EQ(Request({1024, 768, 6000}), 0u);
    EXPECT_EQ(adapter_->Display.IgaDevices[0], c.iga1);
    EXPECT_EQ(adapter_->Display.IgaDevices[1], c.iga2);
    EXPECT_EQ(adapter_->Display.DualView, c.dualView);
    EXPECT_EQ(SetCount(0), 1u);
    EXPECT_EQ(SetCount(1), c.iga2 ? 1u : 0u);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt | kHdmi1);
}

INSTANTIATE_TEST_SUITE_P(Preference, CloneTest,
                         ::testing::Values(CloneCase{"TwoIgas", 0, kCrt, kHdmi1, TRUE},
                                           CloneCase{"SingleIga", 1, kCrt | kHdmi1, 0, FALSE}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(ModeSetTest, AVideoBiosFailureFailsTheRequestAndTheSurface)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    // The library's own failure status is 1: it must not read as success.
    simbios::FailWith("CBiosSetModeToIGA", CBIOS_FAILURE);
    EXPECT_EQ(Request({1024, 768, 6000}), 87u);
    EXPECT_EQ(Surface(0, Mode({1024, 768, 6000})), static_cast<NTSTATUS>(-1));
    EXPECT_EQ(adapter_->Display.FirstModeSetDone, 0u);
    EXPECT_EQ(adapter_->Display.DisplayDevices, 0u) << "the shown devices are not recorded";
    EXPECT_FALSE(Accepted(0, nullptr));
}

TEST_F(ModeSetTest, TheSurfaceOperationTakesTheModeMutexAgainOnItsThread)
{
    StartBoard(kCrt);
    adapter_->Hw.AdapterFlags |= QXGM_AF_CRT_HOTPLUG; // the mode set takes the mutex too
    adapter_->Display.DisplayOutsPreferred = kCrt;
    ASSERT_TRUE(QxgmAcquireModeMutex(adapter_, TRUE)); // as the commit path holds it
    const uint64_t before = simnt::MutexAcquisitions(adapter_->ModeMutex);
    EXPECT_EQ(Surface(0, Mode({1024, 768, 6000})), STATUS_SUCCESS);
    EXPECT_EQ(simnt::MutexAcquisitions(adapter_->ModeMutex), before + 2) << "dispatcher and IGA programming";
    QxgmReleaseModeMutex(adapter_);
    EXPECT_EQ(SetCount(0), 1u);
    EXPECT_TRUE(simnt::MutexOrderViolations().empty());
}

} // namespace
} // namespace display_test
