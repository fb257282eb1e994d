// The surrounding view on two linked adapters started in order: whether
// the start turns it on and over how many views, and a commit through the
// VidPN DDIs that spreads a wide source mode over them, the second adapter
// programmed with its share.
#include "display/tests/surround_fixture.h"

namespace display_test
{
namespace
{

using SurroundTest = SurroundPair<VidPnTest>;

// One start of the pair. The lead is asked for `views` views, and `leadViews` and `partnerViews`
// are the counts each adapter must then hold in its own Modes.surroundViews.
struct StartCase {
    const char *name;
    ULONG lead, partner, views;
    // Compared with four readings: the surround flag and the shared clock option, each on both
    // adapters. The two adapters must agree.
    ULONG enabled;
    ULONG leadViews, partnerViews;
};

class SurroundStartTest : public SurroundTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(SurroundStartTest, TheMonitorsOfBothAdaptersDecide)
{
    const StartCase &c = GetParam();
    StartPair(c.lead, c.partner, c.views);
    // The partner has to hold place 1 of the chain. Without the link the expectations below would
    // say nothing about a pair.
    ASSERT_EQ(partner_->LinkIndex, 1u);
    EXPECT_EQ(adapter_->Display.Modes.surroundEnabled, c.enabled);
    EXPECT_EQ(partner_->Display.Modes.surroundEnabled, c.enabled);
    EXPECT_EQ(adapter_->Display.Modes.surroundViews, c.leadViews);
    EXPECT_EQ(partner_->Display.Modes.surroundViews, c.partnerViews);
    EXPECT_EQ(QxgmClockSharedOption(adapter_, QXGM_CLOCK_SHARED_MULTI_ADAPTER), c.enabled);
    EXPECT_EQ(QxgmClockSharedOption(partner_, QXGM_CLOCK_SHARED_MULTI_ADAPTER), c.enabled);
}

constexpr ULONG kTwo = kCrt | kHdmi1;

// The count follows the monitors found, not the request alone: 2 + 2 monitors with three views
// asked for give 4, while 2 + 1 monitors cannot serve five views and leave everything at 0. Asking
// for one view keeps a count of 1 on the lead with the surround off.
INSTANTIATE_TEST_SUITE_P(Monitors, SurroundStartTest,
                         ::testing::Values(StartCase{"TwoAndOneMakeThree", kTwo, kCrt, 3, 1, 3, 3},
                                           StartCase{"TwoAndTwoMakeFour", kTwo, kTwo, 3, 1, 4, 4},
                                           StartCase{"OneOnTheLead", kCrt, kCrt, 3, 0, 0, 0},
                                           StartCase{"NoneOnTheSecond", kTwo, 0, 3, 0, 0, 0},
                                           StartCase{"TooFewForFive", kTwo, kCrt, 5, 0, 0, 0},
                                           StartCase{"OneView", kTwo, kCrt, 1, 0, 1, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// One committed source size on a pair that started with three views. `active` tells whether the
// commit spreads the mode, and with 0 the partner is left without a mode set.
struct CommitCase {
    const char *name;
    ULONG width, height;
    ULONG active;
    ULONG shownWidth;    // the source width each adapter programs
    ULONG partnerIgaSet; // mode sets on the second adapter's IGA1
};

class SurroundCommitTest : public SurroundTest, public ::testing::WithParamInterface<CommitCase>
{
};

TEST_P(SurroundCommitTest, AWideModeSpreadsOverTheViews)
{
    const CommitCase &c = GetParam();
    StartPair(kTwo, kCrt, 3);
    ASSERT_EQ(adapter_->Display.Modes.surroundViews, 3u);
    // Both outputs of the lead show source 0. A width of 3072 is three views of 1024, so each
    // adapter programs 1024; a plain 1024 x 768 source gives the same width on the lead without
    // any spreading.
    D3DKMDT_HVIDPN v = VidPn({{0, kCrt}, {0, kHdmi1}}, c.width, c.height, {1024, 768});
    ASSERT_EQ(Commit(v, 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Display.Modes.surroundActive, c.active);
    EXPECT_EQ(SourceMode(0).width, c.shownWidth);
    EXPECT_EQ(adapter_->Display.DualView, TRUE);
    EXPECT_EQ(adapter_->Display.SeparateSources, FALSE);
    EXPECT_EQ(adapter_->Display.DisplayOutsPreferred, adapter_->Display.Masks.ConnectStatus);
    EXPECT_EQ(SetCount(0), 1u);
    EXPECT_EQ(SetCount(1), 1u);
    EXPECT_EQ(PartnerSetCount(0), c.partnerIgaSet);
    // The partner's mode and outputs are compared only when the mode was spread, since otherwise
    // this commit programs nothing there.
    if (c.active) {
        EXPECT_EQ(adapter_->Display.Modes.surroundActiveViews, 3u);
        EXPECT_EQ(partner_->Display.ModeSet.sources[0].mode.width, c.shownWidth);
        EXPECT_EQ(partner_->Display.DisplayOutsPreferred, kCrt) << "three views: the one it picks";
        EXPECT_EQ(partner_->Display.DualView, FALSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SurroundCommitTest,
                         ::testing::Values(CommitCase{"WideOverThreeViews", 3072, 768, 1, 1024, 1},
                                           CommitCase{"NotWideStaysWhole", 1024, 768, 0, 1024, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(SurroundTest, TheSecondAdapterFollowsTheVisibility)
{
    StartPair(kTwo, kCrt, 3);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}, 3072, 768, {1024, 768}), 0), STATUS_SUCCESS);
    // The count is taken after the commit, so that only the queries made by the visibility change
    // are measured: two outputs on the lead and one on the partner make 3.
    const size_t before = simbios::CallCount("CBiosGetDisplayDevicePowerState");
    Visible(0, FALSE);
    // One query for each adapter's source device.
    EXPECT_EQ(simbios::CallCount("CBiosGetDisplayDevicePowerState"), before + 3);
}

} // namespace
} // namespace display_test
