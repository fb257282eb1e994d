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

TEST_F(RecommendTest, ASingleDeviceIsRecommendedOnlyOnceBeforeTheFirstModeSet)
{
    StartBoard(kCrt);
    adapter_->Display.DisplayOutsPreferred = kCrt;
    EXPECT_EQ(Topology(Empty(), 1), STATUS_SUCCESS);
    EXPECT_EQ(Topology(Empty(), 1), STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY);
}

} // namespace
} // namespace display_test
