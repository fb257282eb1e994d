// The topology recommendation: which devices a source (or all sources)
// should show, as the paths of an empty VidPN, and the path record every
// recommendation adds.
#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/prefs/preferences.h"
#include "display/vidpn/vidpn.h"
#include "services/services.h"

namespace
{

// A path decided on but not yet added. The device is a device bit, which is turned into a child
// UID only when the path is created.
struct PlannedPath {
    ULONG source, device;
};

// Identity scaling and rotation with just the lowest support bit set; zeroing the structure first
// leaves every other support bit clear.
D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION IdentityTransformation()
{
    D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION t = {};
    t.Scaling = D3DKMDT_VPPS_IDENTITY;
    t.ScalingSupport = 0x1;
    t.Rotation = D3DKMDT_VPPR_IDENTITY;
    t.RotationSupport = 0x1;
    return t;
}

} // namespace

// The transformation is dereferenced unchecked and must not be null. It is copied into the path,
// so one structure can serve several calls.
NTSTATUS QxgmAddPath(QxgmAdapter *adapter, D3DKMDT_HVIDPNTOPOLOGY topology, const DXGK_VIDPNTOPOLOGY_INTERFACE *itf,
                     ULONG source, ULONG targetUid, const D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION *transformation)
{
    if (!adapter || !itf)
        return STATUS_INVALID_PARAMETER;
    // Checked before the path record is created, so this return has nothing to release.
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE;
    D3DKMDT_VIDPN_PRESENT_PATH *path = nullptr;
    NTSTATUS status = itf->pfnCreateNewPathInfo(topology, &path);
    if (!NT_SUCCESS(status) || !path)
        return NT_SUCCESS(status) ? STATUS_NO_MEMORY : status;
    path->VidPnSourceId = source;
    path->VidPnTargetId = targetUid;
    // Importance counts from 1: source 0 gets 1, source 1 gets 2.
    path->ImportanceOrdinal = source + 1;
    path->ContentTransformation = *transformation;
    path->VisibleFromActiveTLOffset = {0, 0};
    path->VisibleFromActiveBROffset = {0, 0};
    path->VidPnTargetColorBasis = D3DKMDT_CB_SRGB;
    path->VidPnTargetColorCoeffDynamicRanges = {8, 8, 8, 0};
    status = itf->pfnAddPath(topology, path);
    // As with modes, a refused path record is still owned here and is handed back, while an
    // accepted one belongs to the topology.
    if (!NT_SUCCESS(status))
        itf->pfnReleasePathInfo(topology, path);
    return status;
}

// Chooses the device mask by a chain of rules in which the first that applies wins, so their order
// is the policy. Zero means no usable recommendation.
ULONG QxgmRecommendTopologyDevices(QxgmAdapter *adapter)
{
    const QxgmDisplayState &display = adapter->Display;
    const ULONG connected = display.Masks.ConnectStatus;
    const ULONG usable = display.Modes.initialisedDevices & connected;
    const ULONG samm = display.SammDisplayOutsPreferred;
    // Complete means that no wished output is missing: a wish of 0x5 with 0x7 connected leaves
    // nothing over, but with 0x4 connected bit 0x1 remains and the wish is dropped.
    const bool sammComplete = samm && (samm & ~connected) == 0;
    const ULONG preferred = display.DisplayOutsPreferred;
    ULONG devices = 0;
    // Before the first mode set the complete SAMM wish comes ahead of a pair already on display;
    // once a mode has been set, the current pair is tested first.
    if (!display.FirstModeSetDone && sammComplete)
        devices = samm;
    else if (QxgmCountBits(display.DisplayDevices) == 2)
        devices = display.DisplayDevices;
    else if (sammComplete)
        devices = samm;
    else if (QxgmCountBits(usable) < 2)
        devices = 0;
    else if (QxgmCountBits(usable) == 2)
        devices = connected;
    else if (!display.FirstModeSetDone && QxgmCountBits(preferred) > 1 && (preferred & ~connected) == 0)
        devices = preferred;
    else if (QxgmCountBits(display.DisplayDevices) == 1)
        devices = display.DisplayDevices | QxgmPickPartnerDevice(adapter, connected, display.DisplayDevices);
    else
        devices = preferred;
    ULONG split[2] = {0, 0};
    // The chosen mask still has to pass the combination check, of whose result only the low byte
    // counts. The split it fills in isn't used here.
    if (!devices || !(QxgmCheckDeviceCombination(adapter, devices, 1, split) & 0xFF))
        return 0;
    return devices;
}

// Works in three steps: split the devices into primary and secondary, plan at most two paths for
// the requested source, then add them to the topology. Driver state changes only after all paths
// have been added.
NTSTATUS QxgmRecommendVidPnTopology(QxgmAdapter *adapter, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *args)
{
    QxgmDisplayState &display = adapter->Display;
    QxgmModeSetState &set = display.ModeSet;
    const ULONG devices = QxgmRecommendTopologyDevices(adapter);
    ULONG primary = 0, secondary = 0;
    if (devices) {
        primary = QxgmSelectPrimaryDevices(adapter, devices);
        // Whatever isn't primary is secondary: devices 0x5 with primary 0x1 leave 0x4.
        secondary = devices & ~primary;
    } else {
        // Without a recommended set the primary comes from the preferred outputs and secondary
        // stays 0, so a single display can still be offered.
        primary = QxgmSelectPrimaryDevices(adapter, display.DisplayOutsPreferred);
    }
    const bool several = QxgmCountBits(display.DisplayOutsPreferred) > 1;
    ULONG sammWish = 0;
    QxgmGetRegistryDword(adapter, u"SAMMEnabled", &sammWish);

    PlannedPath paths[2];
    ULONG count = 0;
    // Ignores a zero device, so callers can pass an empty primary or secondary without testing it,
    // and never writes beyond the two places of paths.
    auto plan = [&](ULONG source, ULONG device) {
        if (device && count < 2)
            paths[count++] = {source, device};
    };
    const ULONG s = args->VidPnSourceId;
    if (s != D3DDDI_ID_ALL) {
        // Before the first mode set a multi-display wish plans both sources, whichever one was
        // asked about. Otherwise the primary is offered once, and later requests get no
        // recommendation until a mode has been set.
        if (!display.FirstModeSetDone) {
            if (several && sammWish) {
                plan(0, primary);
                plan(1, secondary);
            } else if (!set.onceRecommended) {
                plan(s, primary);
            }
        } else if (!(display.Modes.storeControl & 0xC0000000u)) {
            // With a single device, whichever source asks gets it. With two, source 0 shows the
            // primary, plus the secondary as a clone in dual view without separate sources, and
            // source 1 shows the secondary.
            if (!secondary) {
                plan(s, primary);
            } else if (s == 0) {
                plan(0, primary);
                if (!display.SeparateSources && display.DualView)
                    plan(0, secondary);
            } else if (s == 1) {
                plan(1, secondary);
            }
        }
    } else if (args->RecommendationReason == 1 || args->RecommendationReason == 4) {
        plan(0, primary);
        // Separate sources need the registry value to be exactly 1; any other value puts the
        // secondary on source 0 beside the primary.
        if (secondary && several)
            plan(sammWish == 1 ? 1 : 0, secondary);
    }
    // Nothing planned is a regular outcome, and it is reported before the VidPN is touched.
    if (count == 0)
        return STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY;

    const DXGK_VIDPN_INTERFACE *itf = QxgmVidPnInterface(adapter, args->hVidPn);
    D3DKMDT_HVIDPNTOPOLOGY topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *topologyItf = nullptr;
    if (!itf || !NT_SUCCESS(itf->pfnGetTopology(args->hVidPn, &topology, &topologyItf)) || !topologyItf)
        return STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY;
    const D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION identity = IdentityTransformation();
    for (ULONG i = 0; i < count; i++)
        if (!NT_SUCCESS(QxgmAddPath(adapter, topology, topologyItf, paths[i].source,
                                    QxgmDeviceBitToChildUid(adapter, paths[i].device), &identity)))
            return STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY;
    // Set only once every path is in, so a failed attempt doesn't use up the single offer made
    // before the first mode set.
    set.onceRecommended = 1;
    // With no preferred configuration yet (a first start without stored
    // preferences) the recommended devices become it, so that the support
    // check accepts the VidPN built on this topology before the first mode
    // set.
    if (!display.DisplayOutsPreferred)
        for (ULONG i = 0; i < count; i++)
            display.DisplayOutsPreferred |= paths[i].device;
    return STATUS_SUCCESS;
}

// The display port entry point: checks its pointers, then brackets the work with post codes 46 and
// 47. The second is sent whether or not a topology was recommended.
NTSTATUS APIENTRY DxgkDdiRecommendVidPnTopology(const HANDLE hAdapter, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *args)
{
    auto adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, 46);
    const NTSTATUS status = QxgmRecommendVidPnTopology(adapter, args);
    QxgmPostCode(adapter, 47);
    return status;
}
