// Reads the committed VidPN of every started adapter (active_paths.h).
#include "active_paths.h"

#include "sim/dxgk_sim.h"

namespace qxdisplay
{

// Translates the simulated graphics kernel's state into plain numbers and strings, and carries
// mode wishes back to it. ActivePaths walks the adapters by index and makes one entry per present
// path, finding the pinned source and target modes by their ids. The other functions answer for
// one adapter index at a time: identity, offered modes, EDID bytes and commits. Nothing is cached
// here, so each call shows the kernel's state at that moment.
uint32_t BitsPerPixelOf(uint32_t format)
{
    switch (format) {
    case D3DDDIFMT_A8R8G8B8:
    case D3DDDIFMT_X8R8G8B8:
        return 32;
    case D3DDDIFMT_R8G8B8:
        return 24;
    case D3DDDIFMT_R5G6B5:
    case D3DDDIFMT_X1R5G5B5:
        return 16;
    case D3DDDIFMT_P8:
        return 8;
    default:
        return 0;
    }
}

uint32_t AdapterLuid(int adapter)
{
    // Adapter 2 gives 0x102. SetDisplayConfig finds an adapter again by comparing this value, so
    // it must differ for each index.
    return 0x100 + uint32_t(adapter); // as D3DKMTOpenAdapterFromHdc answers
}

std::vector<ActivePath> ActivePaths()
{
    std::vector<ActivePath> out;
    for (size_t index = 0; index < simdxgk::AdapterCount(); index++) {
        if (!simdxgk::Started(int(index)))
            continue;
        D3DKMDT_HVIDPN vidpn = simdxgk::CommittedVidPn(int(index));
        // A started adapter that has committed nothing adds no paths.
        if (!vidpn)
            continue;
        const simdxgk::VidPnView view = simdxgk::ReadVidPn(vidpn);
        for (const D3DKMDT_VIDPN_PRESENT_PATH &p : view.paths) {
            ActivePath path;
            path.adapter = int(index);
            path.source = p.VidPnSourceId;
            path.target = p.VidPnTargetId;
            switch (p.ContentTransformation.Rotation) {
            case D3DKMDT_VPPR_ROTATE90:
                path.rotation = 2;
                break;
            case D3DKMDT_VPPR_ROTATE180:
                path.rotation = 3;
                break;
            case D3DKMDT_VPPR_ROTATE270:
                path.rotation = 4;
                break;
            default:
                // Identity and any rotation not listed above both end up as 1.
                path.rotation = 1;
                break;
            }
            auto sources = view.sources.find(p.VidPnSourceId);
            // Without a pinned source mode the path is still listed, with its size and format left
            // at 0.
            if (sources != view.sources.end() && sources->second.pinned)
                for (const D3DKMDT_VIDPN_SOURCE_MODE &m : sources->second.modes)
                    if (m.Id == sources->second.pinnedId) {
                        path.sourceWidth = m.Format.Graphics.PrimSurfSize.cx;
                        path.sourceHeight = m.Format.Graphics.PrimSurfSize.cy;
                        path.sourceFormat = m.Format.Graphics.PixelFormat;
                    }
            auto targets = view.targets.find(p.VidPnTargetId);
            // Without a pinned target mode the defaults stay, so the vertical frequency reads 0/1
            // and keeps a usable denominator.
            if (targets != view.targets.end() && targets->second.pinned)
                for (const D3DKMDT_VIDPN_TARGET_MODE &m : targets->second.modes)
                    if (m.Id == targets->second.pinnedId) {
                        path.targetWidth = m.VideoSignalInfo.ActiveSize.cx;
                        path.targetHeight = m.VideoSignalInfo.ActiveSize.cy;
                        path.targetTotalWidth = m.VideoSignalInfo.TotalSize.cx;
                        path.targetTotalHeight = m.VideoSignalInfo.TotalSize.cy;
                        path.vsyncNumerator = m.VideoSignalInfo.VSyncFreq.Numerator;
                        path.vsyncDenominator = m.VideoSignalInfo.VSyncFreq.Denominator;
                        path.pixelRate = m.VideoSignalInfo.PixelRate;
                        path.scanLineOrdering = m.VideoSignalInfo.ScanLineOrdering;
                    }
            out.push_back(path);
        }
    }
    return out;
}

std::vector<int> StartedAdapters()
{
    std::vector<int> out;
    for (size_t index = 0; index < simdxgk::AdapterCount(); index++)
        if (simdxgk::Started(int(index)))
            out.push_back(int(index));
    return out;
}

AdapterIdentity IdentityOf(int adapter)
{
    AdapterIdentity id;
    // An adapter without hardware keeps zero ids but still gets its driver key below.
    if (simhw::Adapter *hw = simdxgk::Hardware(adapter)) {
        const simhw::PciFunction &pci = hw->Pci();
        id.vendorId = uint16_t(pci.Read(0x00, 2));
        id.deviceId = uint16_t(pci.Read(0x02, 2));
        id.revision = uint8_t(pci.Read(0x08, 1));
        id.subsystem = pci.Read(0x2C, 4); // the subsystem ID above its vendor, as "SUBSYS_" shows them
    }
    id.driverKey = simdxgk::DriverKeyPath(adapter);
    return id;
}

std::vector<ModeChoice> SourceModes(int adapter, uint32_t source)
{
    std::vector<ModeChoice> out;
    for (const simdxgk::SourceModeChoice &c : simdxgk::SourceModeChoices(adapter, source))
        out.push_back({c.width, c.height, c.format, c.refreshRates});
    return out;
}

uintptr_t CommittedVidPnKey(int adapter)
{
    // Serves as a value to compare, not to dereference; it is 0 while nothing is committed.
    return reinterpret_cast<uintptr_t>(simdxgk::CommittedVidPn(adapter));
}

int32_t CommitModes(int adapter, const std::map<uint32_t, ModeWish> &wishes)
{
    std::map<UINT, simdxgk::SourceModeRequest> requests;
    // All wishes go into one request, keyed by source, so the adapter's sources change together in
    // a single commit.
    for (const auto &[source, w] : wishes)
        requests[source] = {w.width, w.height, w.format, w.refresh};
    return simdxgk::CommitSourceModes(adapter, requests);
}

std::vector<uint8_t> TargetEdid(int adapter, uint32_t target)
{
    const simdxgk::Child *child = simdxgk::FindChild(adapter, target);
    // A child that is known but not connected gives no bytes either, even if an EDID is still
    // recorded for it.
    return child && child->connected ? child->edid : std::vector<uint8_t>();
}

} // namespace qxdisplay
