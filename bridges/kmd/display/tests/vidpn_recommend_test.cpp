// The topology recommendation and a boot as the operating system drives it:
// recommend a topology, enumerate, pin a source mode, enumerate with the
// source as pivot, pin the matching target mode, enumerate with the target
// as pivot, check support, commit and make visible; the IGAs then show
// what was pinned.
#include <sim/monitor_modes.h>

#include "vidpn_fixture.h"

namespace display_test
{
namespace
{

class RecommendTest : public VidPnTest
{
  protected:
    NTSTATUS Topology(D3DKMDT_HVIDPN vidpn, UINT source, UINT reason = 0)
    {
        DXGKARG_RECOMMENDVIDPNTOPOLOGY args = {vidpn, source, reason};
        auto ddi = reinterpret_cast<decltype(&DxgkDdiRecommendVidPnTopology)>(
            simdxgk::Table().DxgkDdiRecommendVidPnTopology);
        return ddi(adapter_, &args);
    }

    D3DKMDT_HVIDPN Empty()
    {
        vidpns_.push_back(simdxgk::CreateVidPn());
        return vidpns_.back();
    }

    // The source mode the operating system pins: the monitor's preferred
    // size when the set offers it, else the largest offered.
    UINT ChooseSourceMode(D3DKMDT_HVIDPN v, UINT source, UINT target)
    {
        const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
        const auto &modes = view.sources.at(source).modes;
        EXPECT_FALSE(modes.empty());
        UINT id = 0, area = 0;
        for (const auto &m : modes) {
            const auto &size = m.Format.Graphics.PrimSurfSize;
            if (m.Format.Graphics.PixelFormat == D3DDDIFMT_A8R8G8B8 && size.cx * size.cy > area) {
                area = size.cx * size.cy;
                id = m.Id;
            }
        }
        for (const auto &monitor : simdxgk::MonitorSourceModes(index_, target)) {
            if (monitor.Preference != D3DKMDT_MP_PREFERRED)
                continue;
            for (const auto &m : modes)
                if (m.Format.Graphics.PixelFormat == D3DDDIFMT_A8R8G8B8 &&
                    m.Format.Graphics.PrimSurfSize.cx == monitor.VideoSignalInfo.ActiveSize.cx &&
                    m.Format.Graphics.PrimSurfSize.cy == monitor.VideoSignalInfo.ActiveSize.cy)
                    return m.Id;
        }
        return id;
    }

    // The first offered target mode, at 60 Hz when there is one.
    UINT ChooseTargetMode(D3DKMDT_HVIDPN v, UINT target)
    {
        const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
        const auto &modes = view.targets.at(target).modes;
        EXPECT_FALSE(modes.empty());
        for (const auto &m : modes)
            if (m.VideoSignalInfo.VSyncFreq.Denominator &&
                m.VideoSignalInfo.VSyncFreq.Numerator / m.VideoSignalInfo.VSyncFreq.Denominator == 60)
                return m.Id;
        return modes.empty() ? 0 : modes.front().Id;
    }

    // Boots a VidPN the topology recommendation filled, as the operating
    // system does; the committed VidPN.
    D3DKMDT_HVIDPN Boot(UINT source, UINT reason)
    {
        const D3DKMDT_HVIDPN v = Empty();
        EXPECT_EQ(Topology(v, source, reason), STATUS_SUCCESS);
        const std::vector<D3DKMDT_VIDPN_PRESENT_PATH> paths = simdxgk::ReadVidPn(v).paths;
        EXPECT_FALSE(paths.empty());
        EXPECT_EQ(Cofunc(v), STATUS_SUCCESS);
        for (const auto &path : paths) {
            const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
            if (!view.sources.at(path.VidPnSourceId).pinned) {
                EXPECT_TRUE(simdxgk::PinVidPnSourceMode(
                    v, path.VidPnSourceId, ChooseSourceMode(v, path.VidPnSourceId, path.VidPnTargetId)));
                EXPECT_EQ(Cofunc(v, D3DKMDT_EPT_VIDPNSOURCE, path.VidPnSourceId), STATUS_SUCCESS);
            }
            EXPECT_TRUE(
                simdxgk::PinVidPnTargetMode(v, path.VidPnTargetId, ChooseTargetMode(v, path.VidPnTargetId)));
            EXPECT_EQ(Cofunc(v, D3DKMDT_EPT_VIDPNTARGET, 0, path.VidPnTargetId), STATUS_SUCCESS);
        }
        EXPECT_TRUE(Supported(v));
        EXPECT_EQ(Commit(v, D3DDDI_ID_ALL), STATUS_SUCCESS);
        for (UINT s = 0; s < 2; s++)
            for (const auto &path : paths)
                if (path.VidPnSourceId == s) {
                    Visible(s, TRUE);
                    break;
                }
        return v;
    }
};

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
    Boot(0, 0);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt);
    EXPECT_FALSE(adapter_->Display.DualView);
    QxgmBiosModeSet set;
    EXPECT_TRUE(Accepted(0, &set));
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
