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

    // Boots a VidPN the topology recommendation filled, as the operating
    // system does (the graphics-kernel stand-in's way); the committed VidPN.
    D3DKMDT_HVIDPN Boot(UINT source, UINT reason)
    {
        EXPECT_EQ(simdxgk::BootVidPn(index_, source, reason), STATUS_SUCCESS);
        return simdxgk::CommittedVidPn(index_);
    }
};

} // namespace display_test
