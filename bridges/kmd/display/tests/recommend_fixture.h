#pragma once
// Recommendation tests: a board booted as the operating system drives it
// (recommend a topology, enumerate, pin a source mode, enumerate with the
// source as pivot, pin the matching target mode, enumerate with the target
// as pivot, check support, commit and make visible).
#include <sim/monitor_modes.h>

#include "vidpn_fixture.h"

namespace display_test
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

} // namespace display_test
