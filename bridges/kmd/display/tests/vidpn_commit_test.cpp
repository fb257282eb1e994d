// The VidPN support check and commit through the simulated graphics
// kernel's VidPN objects: which VidPNs are supported, what a commit sets on
// the IGAs (clone, extended desktop and its end, no path at all), the path
// rotation and scaling it hands on, the connectivity rules, a refresh with a
// zero denominator, a video-BIOS failure, and the mode mutex taken again on
// the commit's thread. Every test ends with no VidPN acquisition held.
#include "display/vidpn.h"
#include "mode_set_fixture.h"

namespace display_test
{
namespace
{

struct Path {
    ULONG source, device;
    D3DKMDT_VIDPN_PRESENT_PATH_SCALING scaling = D3DKMDT_VPPS_IDENTITY;
    D3DKMDT_VIDPN_PRESENT_PATH_ROTATION rotation = D3DKMDT_VPPR_IDENTITY;
};

class VidPnTest : public ModeSetTest
{
  protected:
    void TearDown() override
    {
        EXPECT_EQ(simdxgk::VidPnAcquisitions(), 0u) << "every acquisition is released";
        EXPECT_EQ(simdxgk::VidPnRefusedHandles(), 0u);
        for (D3DKMDT_HVIDPN v : vidpns_)
            simdxgk::DestroyVidPn(v);
        ModeSetTest::TearDown();
    }

    ULONG Target(ULONG device) { return QxgmDeviceBitToChildUid(adapter_, device); }

    // A VidPN of these paths, each source's mode and each target's mode pinned.
    D3DKMDT_HVIDPN VidPn(const std::vector<Path> &paths, ULONG width = 1024, ULONG height = 768,
                         simdxgk::TargetMode target = {})
    {
        D3DKMDT_HVIDPN v = simdxgk::CreateVidPn();
        vidpns_.push_back(v);
        bool sourceDone[2] = {false, false};
        for (const Path &p : paths) {
            simdxgk::AddVidPnPath(v, {p.source, Target(p.device), p.scaling, p.rotation});
            if (!sourceDone[p.source])
                simdxgk::AddVidPnSourceMode(v, p.source, width, height);
            sourceDone[p.source] = true;
            target.width = target.width ? target.width : width;
            target.height = target.height ? target.height : height;
            simdxgk::AddVidPnTargetMode(v, Target(p.device), target);
        }
        return v;
    }

    NTSTATUS Commit(D3DKMDT_HVIDPN vidpn, ULONG source,
                    D3DKMDT_MONITOR_CONNECTIVITY_CHECKS checks = D3DKMDT_MCC_ENFORCE)
    {
        DXGKARG_COMMITVIDPN args = {vidpn, source, checks, reinterpret_cast<HANDLE>(0x1234), 0};
        auto ddi = reinterpret_cast<decltype(&DxgkDdiCommitVidPn)>(simdxgk::Table().DxgkDdiCommitVidPn);
        return ddi(adapter_, &args);
    }

    BOOLEAN Supported(D3DKMDT_HVIDPN vidpn)
    {
        DXGKARG_ISSUPPORTEDVIDPN args = {vidpn, TRUE};
        auto ddi =
            reinterpret_cast<decltype(&DxgkDdiIsSupportedVidPn)>(simdxgk::Table().DxgkDdiIsSupportedVidPn);
        EXPECT_EQ(ddi(adapter_, &args), STATUS_SUCCESS);
        return args.IsVidPnSupported;
    }

    void Visible(ULONG source, BOOLEAN visible)
    {
        DXGKARG_SETVIDPNSOURCEVISIBILITY args = {source, visible};
        auto ddi = reinterpret_cast<decltype(&DxgkDdiSetVidPnSourceVisibility)>(
            simdxgk::Table().DxgkDdiSetVidPnSourceVisibility);
        EXPECT_EQ(ddi(adapter_, &args), STATUS_SUCCESS);
    }

    const QxgmSourceMode &SourceMode(ULONG source) { return adapter_->Display.ModeSet.sources[source].mode; }

    std::vector<D3DKMDT_HVIDPN> vidpns_;
};

struct SupportCase {
    const char *name;
    ULONG os;
    bool firstModeSetDone;
    std::vector<Path> paths;
    BOOLEAN supported;
};

class SupportTest : public VidPnTest, public ::testing::WithParamInterface<SupportCase>
{
};

TEST_P(SupportTest, TheFirstPathDecidesBeforeTheFirstModeSet)
{
    const SupportCase &c = GetParam();
    StartBoard(kCrt | kLcd | kHdmi1, c.os);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    adapter_->Display.FirstModeSetDone = c.firstModeSetDone ? 1 : 0;
    ASSERT_EQ(adapter_->Hw.LegacyVga, 1u);
    EXPECT_EQ(Supported(VidPn(c.paths)), c.supported);
}

INSTANTIATE_TEST_SUITE_P(
    Topologies, SupportTest,
    ::testing::Values(
        SupportCase{"ThreePaths", 0x601, true, {{0, kCrt}, {0, kHdmi1}, {1, kLcd}}, FALSE},
        SupportCase{"VistaHdmiAloneBeforeFirstModeSet", 0x600, false, {{0, kHdmi1}}, FALSE},
        SupportCase{"VistaHdmiThenCrtBeforeFirstModeSet", 0x600, false, {{0, kHdmi1}, {0, kCrt}}, FALSE},
        SupportCase{"VistaCrtThenHdmiBeforeFirstModeSet", 0x600, false, {{0, kCrt}, {0, kHdmi1}}, TRUE},
        SupportCase{"VistaHdmiAloneAfterFirstModeSet", 0x600, true, {{0, kHdmi1}}, TRUE},
        SupportCase{"Win7HdmiAloneBeforeFirstModeSet", 0x601, false, {{0, kHdmi1}}, TRUE}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(VidPnTest, ACloneCommitProgramsBothIgas)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    const QxgmDisplayState &display = adapter_->Display;
    EXPECT_TRUE(display.DualView);
    EXPECT_FALSE(display.SeparateSources);
    EXPECT_EQ(display.DisplayDevices, kCrt | kHdmi1);
    EXPECT_EQ(SetCount(0), 1u);
    EXPECT_EQ(SetCount(1), 1u);
    EXPECT_EQ(SourceMode(0).width, 1024u);
    EXPECT_EQ(SourceMode(0).refresh, 6000u);
    EXPECT_EQ(SourceMode(0).bitsPerPixel, 32u);
    EXPECT_EQ(SourceMode(0).targets[0].device, kCrt);
    EXPECT_EQ(SourceMode(0).targets[1].device, kHdmi1);
    EXPECT_EQ(adapter_->Display.ModeSet.lastCommittedVidPn, vidpns_.back());
    EXPECT_EQ(adapter_->Display.ModeSet.commitInProgress, 0u);
}

TEST_F(VidPnTest, EndingTheExtendedDesktopReprogramsSourceZero)
{
    StartBoard(kCrt | kHdmi1);
    const D3DKMDT_HVIDPN extended = VidPn({{0, kCrt}, {1, kHdmi1}});
    ASSERT_EQ(Commit(extended, 0), STATUS_SUCCESS);
    ASSERT_EQ(Commit(extended, 1), STATUS_SUCCESS);
    ASSERT_TRUE(adapter_->Display.SeparateSources);
    ASSERT_EQ(adapter_->Display.SourceDevices[1][0], kHdmi1);
    Hw()->PokeGroup(0, 0x65, 0);
    Hw()->PokeGroup(0, 0x67, 0);
    const LONGLONG before = adapter_->Display.LastModeChangeTime;
    simnt::AdvanceAndRunDpcs(10 * kMs);
    // Source 1 loses its path; source 0 keeps the CRT.
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 1), STATUS_SUCCESS);
    EXPECT_FALSE(adapter_->Display.SeparateSources);
    EXPECT_GT(adapter_->Display.LastModeChangeTime, before) << "source 0 was committed again";
    EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt);
    EXPECT_EQ(adapter_->Display.IgaDevices[1], 0u);
    EXPECT_EQ(Hw()->PeekGroup(0, 0x65), 3u);
    EXPECT_EQ(Hw()->PeekGroup(0, 0x67) & 8, 8u);
}

TEST_F(VidPnTest, NoPathWithChecksIgnoredTurnsEverythingOff)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    EXPECT_NE(Monitors().At(kCrt)->powerState, 0u) << "the commit leaves the devices dark";
    Visible(0, TRUE);
    ASSERT_EQ(Monitors().At(kCrt)->powerState, 0u);
    ASSERT_EQ(Monitors().At(kHdmi1)->powerState, 0u) << "the clone's second device too";
    EXPECT_EQ(Commit(VidPn({}), 0, D3DKMDT_MCC_IGNORE), STATUS_SUCCESS);
    EXPECT_NE(Monitors().At(kCrt)->powerState, 0u);
    EXPECT_NE(Monitors().At(kHdmi1)->powerState, 0u);
}

TEST_F(VidPnTest, ACloneTakesTheFirstTargetsRotation)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt, D3DKMDT_VPPS_IDENTITY, D3DKMDT_VPPR_ROTATE90},
                            {0, kHdmi1, D3DKMDT_VPPS_IDENTITY, D3DKMDT_VPPR_IDENTITY}}),
                     0),
              STATUS_SUCCESS);
    EXPECT_EQ(SourceMode(0).rotation, static_cast<ULONG>(D3DKMDT_VPPR_ROTATE90));
    EXPECT_EQ(QxgmSourceRotation(adapter_, 0), 90u);
}

struct ScalingCase {
    const char *name;
    D3DKMDT_VIDPN_PRESENT_PATH_SCALING scaling;
    ULONG code;
    ULONG scaledWidth; // of the panel's 1366 x 768 for an 800 x 600 source
};

class ScalingTest : public VidPnTest, public ::testing::WithParamInterface<ScalingCase>
{
};

TEST_P(ScalingTest, ThePathsScalingReachesThePanel)
{
    const ScalingCase &c = GetParam();
    StartBoard(kLcd);
    ASSERT_EQ(Commit(VidPn({{0, kLcd, c.scaling}}, 800, 600, {1366, 768}), 0), STATUS_SUCCESS);
    EXPECT_EQ(SourceMode(0).targets[0].scaling, c.code);
    EXPECT_EQ(Record(kLcd).scalingMode & 0xB7, c.code & 0xB7);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    EXPECT_EQ(set.TimingWidth, 1366u);
    EXPECT_EQ(set.ScaledWidth, c.scaledWidth);
}

INSTANTIATE_TEST_SUITE_P(Codes, ScalingTest,
                         ::testing::Values(ScalingCase{"Centered", D3DKMDT_VPPS_CENTERED, 0x81, 800},
                                           ScalingCase{"Stretched", D3DKMDT_VPPS_STRETCHED, 0x82, 1366},
                                           ScalingCase{"AspectRatio", D3DKMDT_VPPS_ASPECTRATIOCENTEREDMAX,
                                                       0x86, 1024}),
                         [](const auto &row) { return std::string(row.param.name); });

struct ConnectivityCase {
    const char *name;
    ULONG target;
    NTSTATUS status;
};

class ConnectivityTest : public VidPnTest, public ::testing::WithParamInterface<ConnectivityCase>
{
};

TEST_P(ConnectivityTest, AfterTheFirstModeSetOnlyACrtMayBeGone)
{
    const ConnectivityCase &c = GetParam();
    StartBoard(kCrt | kLcd | kHdmi1, 0x601);
    ASSERT_EQ(Commit(VidPn({{0, kLcd}}), 0), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Display.FirstModeSetDone, 1u);
    adapter_->Display.Masks.ConnectStatus &= ~c.target; // the monitor went away
    EXPECT_EQ(Commit(VidPn({{0, c.target}}), 0), c.status);
}

INSTANTIATE_TEST_SUITE_P(Targets, ConnectivityTest,
                         ::testing::Values(ConnectivityCase{"Crt", kCrt, STATUS_SUCCESS},
                                           ConnectivityCase{"Digital", kHdmi1,
                                                            STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(VidPnTest, AZeroDenominatorGivesNoRefresh)
{
    StartBoard(kCrt);
    EXPECT_EQ(Commit(VidPn({{0, kCrt}}, 1024, 768, {1024, 768, 60, 0}), 0), STATUS_SUCCESS);
    EXPECT_EQ(SourceMode(0).refresh, 0u);
    EXPECT_EQ(SetCount(0), 0u) << "a source without refresh is not programmed";
}

TEST_F(VidPnTest, AVideoBiosFailureFailsTheCommit)
{
    StartBoard(kCrt);
    simbios::FailWith("CBiosSetModeToIGA", CBIOS_FAILURE);
    EXPECT_FALSE(NT_SUCCESS(Commit(VidPn({{0, kCrt}}), 0)));
    EXPECT_EQ(adapter_->Display.ModeSet.lastCommittedVidPn, nullptr);
}

TEST_F(VidPnTest, TheCommitAndTheSourceModeRequestBothComplete)
{
    StartBoard(kCrt);
    adapter_->Hw.AdapterFlags |= QXGM_AF_CRT_HOTPLUG; // the adapter uses the mode mutex
    const uint64_t before = simnt::MutexAcquisitions(adapter_->ModeMutex);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    EXPECT_EQ(simnt::MutexAcquisitions(adapter_->ModeMutex), before + 2)
        << "dispatcher, then again inside it";
    ASSERT_EQ(Request({800, 600, 6000}), 0u);
    EXPECT_EQ(simnt::MutexAcquisitions(adapter_->ModeMutex), before + 4);
    EXPECT_EQ(SetCount(0), 2u);
    EXPECT_TRUE(simnt::MutexOrderViolations().empty());
}

} // namespace
} // namespace display_test
