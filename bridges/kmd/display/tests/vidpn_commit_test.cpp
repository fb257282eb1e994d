// The VidPN support check and commit through the simulated graphics
// kernel's VidPN objects: which VidPNs are supported, what a commit sets on
// the IGAs (clone, extended desktop and its end, no path at all), the path
// rotation and scaling it hands on, the connectivity rules, a refresh with a
// zero denominator, a video-BIOS failure, and the mode mutex taken again on
// the commit's thread. Every test ends with no VidPN acquisition held.
#include "vidpn_fixture.h"

namespace display_test
{
namespace
{

// The paths are given in the order in which they are added to the VidPN, and the rows depend on
// that order.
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
    // Written by hand so that a row can choose the state without a commit, which would set it as a
    // side effect.
    adapter_->Display.FirstModeSetDone = c.firstModeSetDone ? 1 : 0;
    // The rows that expect a refusal before the first mode set are meant for an adapter in this
    // state, so the test stops if the start left it otherwise.
    ASSERT_EQ(adapter_->Hw.LegacyVga, 1u);
    EXPECT_EQ(Supported(VidPn(c.paths)), c.supported);
}

// The two Vista clone rows hold the same devices, and the order alone turns FALSE into TRUE: the
// CRT has to come first. The three-path row runs after the first mode set, so its refusal comes
// from the topology and not from the first-path rule.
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
    // Both paths start at source 0, so a single commit of that source must program both IGAs.
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    const QxgmDisplayState &display = adapter_->Display;
    EXPECT_TRUE(display.DualView);
    EXPECT_FALSE(display.SeparateSources);
    EXPECT_EQ(display.DisplayDevices, kCrt | kHdmi1);
    EXPECT_EQ(SetCount(0), 1u);
    EXPECT_EQ(SetCount(1), 1u);
    EXPECT_EQ(SourceMode(0).width, 1024u);
    // The refresh is kept in hundredths of a hertz: 6000 is 60 Hz.
    EXPECT_EQ(SourceMode(0).refresh, 6000u);
    EXPECT_EQ(SourceMode(0).bitsPerPixel, 32u);
    // The targets keep the order of the paths, so swapping the paths in the VidPN would swap these
    // two.
    EXPECT_EQ(SourceMode(0).targets[0].device, kCrt);
    EXPECT_EQ(SourceMode(0).targets[1].device, kHdmi1);
    EXPECT_EQ(adapter_->Display.ModeSet.lastCommittedVidPn, vidpns_.back());
    EXPECT_EQ(adapter_->Display.ModeSet.commitInProgress, 0u);
}

TEST_F(VidPnTest, EndingTheExtendedDesktopReprogramsSourceZero)
{
    StartBoard(kCrt | kHdmi1);
    const D3DKMDT_HVIDPN extended = VidPn({{0, kCrt}, {1, kHdmi1}});
    // An extended desktop takes one commit for each source; after the second one the sources count
    // as separate.
    ASSERT_EQ(Commit(extended, 0), STATUS_SUCCESS);
    ASSERT_EQ(Commit(extended, 1), STATUS_SUCCESS);
    ASSERT_TRUE(adapter_->Display.SeparateSources);
    ASSERT_EQ(adapter_->Display.SourceDevices[1][0], kHdmi1);
    // Both registers are cleared so that the values read at the end can come only from programming
    // done after this point.
    Hw()->PokeGroup(0, 0x65, 0);
    Hw()->PokeGroup(0, 0x67, 0);
    const LONGLONG before = adapter_->Display.LastModeChangeTime;
    // Simulated time has to move on, or a second commit of source 0 could carry the same time
    // stamp and the greater-than check would fail.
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

TEST_F(VidPnTest, CommittingAnEmptySourceKeepsTheOtherSourcesIgaState)
{
    StartBoard(kCrt | kHdmi1);
    const D3DKMDT_HVIDPN single = VidPn({{0, kCrt}});
    ASSERT_EQ(Commit(single, 0), STATUS_SUCCESS);
    const QxgmDisplayState &display = adapter_->Display;
    // 2 means not found, since the IGAs are numbered 0 and 1. The search avoids assuming which of
    // them drives the CRT.
    ULONG iga = 2;
    for (ULONG i = 0; i < 2; i++)
        if (display.ModeSet.igas[i].device == kCrt)
            iga = i;
    ASSERT_LT(iga, 2u) << "no IGA drives source 0's CRT";
    // A copy, taken before the second commit; the later one is a reference to the live state, so
    // the two can differ.
    const QxgmIgaModeState before = display.ModeSet.igas[iga];
    // These checks make sure that there is state to lose. Had the sizes been zero already,
    // comparing them afterwards would prove nothing.
    ASSERT_EQ(before.inUse, 1u);
    ASSERT_NE(before.timingSize, 0u);
    ASSERT_EQ(display.IgaModeWidth[iga], 1024u);
    const ULONG height = display.IgaModeHeight[iga];
    const ULONG active = display.IgaActiveHeight[iga];
    const ULONG current = display.IgaCurrentDevices[iga];
    ASSERT_NE(height, 0u);
    // Source 1 has no path in the same VidPn: its commit must leave source 0's IGA alone.
    ASSERT_EQ(Commit(single, 1), STATUS_SUCCESS);
    const QxgmIgaModeState &after = display.ModeSet.igas[iga];
    EXPECT_EQ(after.inUse, 1u);
    EXPECT_EQ(after.device, kCrt);
    EXPECT_EQ(after.timingSize, before.timingSize);
    EXPECT_EQ(after.viewSize, before.viewSize);
    EXPECT_EQ(after.pannedSize, before.pannedSize);
    EXPECT_EQ(after.scaling, before.scaling);
    EXPECT_EQ(display.IgaModeWidth[iga], 1024u);
    EXPECT_EQ(display.IgaModeHeight[iga], height);
    EXPECT_EQ(display.IgaActiveHeight[iga], active);
    EXPECT_EQ(display.IgaCurrentDevices[iga], current);
}

TEST_F(VidPnTest, NoPathWithChecksIgnoredTurnsEverythingOff)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    EXPECT_NE(Monitors().At(kCrt)->powerState, 0u) << "the commit leaves the devices dark";
    // The commit alone shows no picture: the power state reaches 0, which is on, once the source
    // is made visible. Both devices must be lit here for the switch-off below to mean something.
    Visible(0, TRUE);
    ASSERT_EQ(Monitors().At(kCrt)->powerState, 0u);
    ASSERT_EQ(Monitors().At(kHdmi1)->powerState, 0u) << "the clone's second device too";
    // Commits a VidPN without any path for source 0, with the connectivity checks ignored; both
    // monitors must leave state 0.
    EXPECT_EQ(Commit(VidPn({}), 0, D3DKMDT_MCC_IGNORE), STATUS_SUCCESS);
    EXPECT_NE(Monitors().At(kCrt)->powerState, 0u);
    EXPECT_NE(Monitors().At(kHdmi1)->powerState, 0u);
}

TEST_F(VidPnTest, ACloneTakesTheFirstTargetsRotation)
{
    StartBoard(kCrt | kHdmi1);
    // The two paths of one source disagree on purpose: the first asks for 90 degrees, the second
    // for none.
    ASSERT_EQ(Commit(VidPn({{0, kCrt, D3DKMDT_VPPS_IDENTITY, D3DKMDT_VPPR_ROTATE90},
                            {0, kHdmi1, D3DKMDT_VPPS_IDENTITY, D3DKMDT_VPPR_IDENTITY}}),
                     0),
              STATUS_SUCCESS);
    EXPECT_EQ(SourceMode(0).rotation, static_cast<ULONG>(D3DKMDT_VPPR_ROTATE90));
    EXPECT_EQ(QxgmSourceRotation(adapter_, 0), 90u);
}

// Expected width of the picture on the panel. Centred keeps 800 and stretched fills 1366, while
// the aspect ratio row fills the height of 768 and gets 768 * 800 / 600 = 1024.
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
    // The mask leaves bits 0x48 of the record out of the comparison. None of the three codes uses
    // them, so the whole code is still compared.
    EXPECT_EQ(Record(kLcd).scalingMode & 0xB7, c.code & 0xB7);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    // The panel's timing stays at its own width in each case; the scaling changes just the scaled
    // width.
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
    // A commit to the panel, which is neither of the devices under test, brings the adapter past
    // its first mode set.
    ASSERT_EQ(Commit(VidPn({{0, kLcd}}), 0), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Display.FirstModeSetDone, 1u);
    // Clears the connection bit of this one device and leaves the others alone. The commit below
    // uses the helper's default, which enforces the connectivity checks.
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
    // The target's rate is 60 / 0. The commit succeeds and stores a refresh of 0, where 60 / 1
    // would have stored 6000.
    EXPECT_EQ(Commit(VidPn({{0, kCrt}}, 1024, 768, {1024, 768, 60, 0}), 0), STATUS_SUCCESS);
    EXPECT_EQ(SourceMode(0).refresh, 0u);
    EXPECT_EQ(SetCount(0), 0u) << "a source without refresh is not programmed";
}

TEST_F(VidPnTest, AVideoBiosFailureFailsTheCommit)
{
    StartBoard(kCrt);
    // Set after the start, so the failure hits the mode set of the commit.
    simbios::FailWith("CBiosSetModeToIGA", CBIOS_FAILURE);
    EXPECT_FALSE(NT_SUCCESS(Commit(VidPn({{0, kCrt}}), 0)));
    // A failed commit must not be remembered; nothing was committed on this board before, so the
    // handle is still null.
    EXPECT_EQ(adapter_->Display.ModeSet.lastCommittedVidPn, nullptr);
}

TEST_F(VidPnTest, TheCommitAndTheSourceModeRequestBothComplete)
{
    StartBoard(kCrt);
    adapter_->Hw.AdapterFlags |= QXGM_AF_CRT_HOTPLUG; // the adapter uses the mode mutex
    // The start may have taken the mutex already, so the test counts from here.
    const uint64_t before = simnt::MutexAcquisitions(adapter_->ModeMutex);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    // The commit takes the mutex twice on one thread, the second time while it still holds the
    // first. A lock that could not be taken again by its owner would hang here.
    EXPECT_EQ(simnt::MutexAcquisitions(adapter_->ModeMutex), before + 2)
        << "dispatcher, then again inside it";
    ASSERT_EQ(Request({800, 600, 6000}), 0u);
    EXPECT_EQ(simnt::MutexAcquisitions(adapter_->ModeMutex), before + 4);
    // One mode set from the commit and one from the request for 800 x 600 at 60 Hz.
    EXPECT_EQ(SetCount(0), 2u);
    EXPECT_TRUE(simnt::MutexOrderViolations().empty());
}

} // namespace
} // namespace display_test
