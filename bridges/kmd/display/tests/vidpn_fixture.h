#pragma once
// VidPN tests on a started board: VidPN objects of the simulated graphics
// kernel built from paths (each source's and target's mode pinned unless a
// test asks otherwise) and the VidPN DDIs called through the entry table.
// Every test ends with no VidPN acquisition held and no stale handle used.
#include "display/vidpn/vidpn.h"
#include "mode_set_fixture.h"

namespace display_test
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

    NTSTATUS Cofunc(D3DKMDT_HVIDPN vidpn, D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE type = D3DKMDT_EPT_NOPIVOT,
                    UINT source = 0, UINT target = 0)
    {
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args = {vidpn, type, {source, target}};
        auto ddi = reinterpret_cast<decltype(&DxgkDdiEnumVidPnCofuncModality)>(
            simdxgk::Table().DxgkDdiEnumVidPnCofuncModality);
        return ddi(adapter_, &args);
    }

    // A VidPN of paths only: nothing pinned, scaling and rotation unpinned.
    D3DKMDT_HVIDPN OpenVidPn(const std::vector<Path> &paths)
    {
        D3DKMDT_HVIDPN v = simdxgk::CreateVidPn();
        vidpns_.push_back(v);
        for (const Path &p : paths)
            simdxgk::AddVidPnPath(v, {p.source, Target(p.device), D3DKMDT_VPPS_UNPINNED, D3DKMDT_VPPR_UNPINNED});
        return v;
    }

    std::vector<D3DKMDT_HVIDPN> vidpns_;
};


} // namespace display_test
