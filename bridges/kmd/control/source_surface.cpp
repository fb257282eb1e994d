// The adapter operation that applies a source's surface and mode for the
// VidPN commit: the mode record goes to the private I/O control that sets
// a source's mode, through the dispatcher (which takes the mode mutex again
// on the commit's thread); on an adapter a hybrid manager has taken over,
// the source's surface goes to the manager's mode routine instead.
#include <cstring>

#include "control/control.h"
#include "core/adapter.h"
#include "display/vidpn/vidpn.h"
#include "memory/allocation.h"

namespace
{
constexpr ULONG kSetSourceMode = 0x23040C;
constexpr ULONG kSourceModeBytes = 88;
constexpr NTSTATUS kFailed = static_cast<NTSTATUS>(-1);

// The size the source's first target shows, from the commit's functional
// VidPN (false when it has none for the source).
bool VisibleSize(QxgmAdapter *adapter, ULONG source, ULONG *width, ULONG *height)
{
    const D3DKMDT_HVIDPN vidpn = static_cast<D3DKMDT_HVIDPN>(adapter->Display.ModeSet.committingVidPn);
    const DXGK_VIDPN_INTERFACE *itf = QxgmVidPnInterface(adapter, vidpn);
    D3DKMDT_HVIDPNTOPOLOGY topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *topologyItf = nullptr;
    if (!itf || !NT_SUCCESS(itf->pfnGetTopology(vidpn, &topology, &topologyItf)) || !topologyItf)
        return false;
    UINT target = 0;
    if (!NT_SUCCESS(topologyItf->pfnEnumPathTargetsFromSource(topology, source, 0, &target)) ||
        target == 0xFFFFFFFF)
        return false;
    D3DKMDT_HVIDPNTARGETMODESET set = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE *setItf = nullptr;
    if (!NT_SUCCESS(itf->pfnAcquireTargetModeSet(vidpn, target, &set, &setItf)) || !setItf)
        return false;
    const D3DKMDT_VIDPN_TARGET_MODE *mode = nullptr;
    bool found = false;
    if (NT_SUCCESS(setItf->pfnAcquirePinnedModeInfo(set, &mode)) && mode) {
        *width = mode->VideoSignalInfo.ActiveSize.cx;
        *height = mode->VideoSignalInfo.ActiveSize.cy;
        found = true;
        setItf->pfnReleaseModeInfo(set, mode);
    }
    itf->pfnReleaseTargetModeSet(vidpn, set);
    return found;
}

NTSTATUS HybridSourceSurface(QxgmAdapter *adapter, ULONG source, const QxgmSourceMode &mode)
{
    const ULONG routine = adapter->Engine.PeerRangeOther[QXGM_HYBRID_MODE_ROUTINE];
    if (source >= QXGM_SOURCE_COUNT)
        return kFailed;
    QxgmSourceState &state = adapter->Display.ModeSet.sources[source];
    ULONG width = mode.width, height = mode.height;
    VisibleSize(adapter, source, &width, &height);
    state.visibleWidth = width;
    state.visibleHeight = height;
    // The commit's primary describes the surface; without one of this
    // adapter's, a linear surface of the mode.
    QxgmHybridSurface surface = {};
    surface.Source = source;
    const auto *primary = static_cast<const QxgmAllocation *>(state.primaryAllocation);
    if (primary && primary->adapter == adapter) {
        surface.Pitch = primary->pitch;
        if (primary->tiled && primary->bitsPerElement == 8)
            surface.Pitch /= 2;
        surface.Height = primary->height;
        surface.Format = primary->formatCode;
    } else {
        surface.Pitch = mode.width * (mode.bitsPerPixel / 8);
        surface.Height = mode.height;
    }
    auto call = reinterpret_cast<QxgmHybridModeFn>(static_cast<ULONG_PTR>(routine));
    const PVOID context =
        reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(adapter->Engine.PeerRangeOther[QXGM_HYBRID_CONTEXT]));
    return NT_SUCCESS(call(context, &surface)) ? STATUS_SUCCESS : kFailed;
}
} // namespace

NTSTATUS QxgmSetSourceSurface(QxgmAdapter *adapter, ULONG source, PVOID surface)
{
    if (!adapter || !surface)
        return kFailed;
    // Taken over: the manager has handed its routines over.
    if (adapter->Hw.HybridPeer && adapter->Engine.PeerRangeOther[QXGM_HYBRID_MODE_ROUTINE])
        return HybridSourceSurface(adapter, source, *static_cast<const QxgmSourceMode *>(surface));
    ULONG record[kSourceModeBytes / 4];
    std::memcpy(record, surface, sizeof record);
    QxgmStatusBlock status = {};
    QxgmPrivateRequest request = {};
    request.IoControlCode = kSetSourceMode;
    request.StatusBlock = &status;
    request.InputBuffer = record;
    request.InputBufferLength = sizeof record;
    QxgmDispatchPrivateIoctl(adapter, &request, source);
    return status.Status == 0 ? STATUS_SUCCESS : kFailed;
}
