// The VidPN support check and commit: whether a VidPN can be shown, making
// a functional VidPN current (each source's paths become a source mode
// record that the mode set applies through the adapter's first operation),
// source visibility and the hardware's per-path capabilities.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "display/prefs/preferences.h"
#include "display/vidpn/vidpn.h"
#include "services/services.h"

namespace
{

// Output bits that may be disconnected without making an enforced commit fail; see the
// `disconnected & ~kCrts` test in the source commit.
constexpr ULONG kCrts = QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2;

// Both members are usable only after GetTopology has returned true.
struct Topology {
    D3DKMDT_HVIDPNTOPOLOGY handle = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *itf = nullptr;
};

// A new mode on the source that plays video ends the playback: the overlay
// engine it holds is the source's. The session is shared by every process,
// so its lock is held.
void EndPlaybackOfSource(QxgmAdapter *adapter, ULONG source)
{
    QxgmControlState *control = &adapter->Control;
    KeWaitForSingleObject(&control->SessionLock, Executive, KernelMode, FALSE, nullptr);
    const QxgmVideoPlaybackState &session = control->VideoPlayback;
    // The session is tested and ended under one hold of the lock, so it cannot change owner or
    // source between the two.
    if (session.EngineAcquired && session.Source == source && adapter->Ops.EndVideoPlayback)
        adapter->Ops.EndVideoPlayback(adapter);
    KeReleaseMutex(&control->SessionLock, FALSE);
}

bool GetTopology(const DXGK_VIDPN_INTERFACE *vidpn, D3DKMDT_HVIDPN handle, Topology *out)
{
    // The order of the tests matters: a null interface stops the chain before it is called
    // through. On false, `out` may be half filled and must not be used.
    return vidpn && NT_SUCCESS(vidpn->pfnGetTopology(handle, &out->handle, &out->itf)) && out->itf;
}

SIZE_T PathCount(const Topology &t)
{
    SIZE_T count = 0;
    // A failed count looks the same as an empty topology. The analysis then leaves its outputs
    // alone, and the support check sees 0, which passes its limit of two paths.
    return NT_SUCCESS(t.itf->pfnGetNumPaths(t.handle, &count)) ? count : 0;
}

// Scaling code of a path's scaling.
ULONG ScalingCode(D3DKMDT_VIDPN_PRESENT_PATH_SCALING scaling)
{
    // Each code lies within the 0xB7 bits that the path read clears in a device's scalingMode, so
    // a new code replaces the old one completely. An unlisted scaling gives 0, which just clears
    // those bits.
    switch (scaling) {
    case D3DKMDT_VPPS_IDENTITY:
        return 1;
    case D3DKMDT_VPPS_CENTERED:
        return 0x81;
    case D3DKMDT_VPPS_STRETCHED:
        return 0x82;
    case D3DKMDT_VPPS_ASPECTRATIOCENTEREDMAX:
        return 0x86;
    default:
        return 0;
    }
}

// Refresh in hundredths of a hertz, rounded down: 60000/1001 gives 6000000 / 1001 = 5994. The 1ull
// widens the product to 64 bits, since a large numerator times 100 would overflow 32.
ULONG Refresh(const D3DDDI_RATIONAL &vsync)
{
    // A denominator of 0 gives no refresh rather than a division fault.
    return vsync.Denominator ? static_cast<ULONG>(1ull * vsync.Numerator * 100 / vsync.Denominator) : 0;
}

// Both field orders give the same value, 2; progressive and any other ordering give 0. The commit
// uses the result as the record's scan and as the flags word of the mode lookup.
ULONG Interlaced(D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING ordering)
{
    return ordering == D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST ||
                   ordering == D3DDDI_VSSLO_INTERLACED_LOWERFIELDFIRST
               ? 2
               : 0;
}

} // namespace

// Returns null for a missing adapter, handle or callback and for a failed query. GetTopology
// accepts that null, so callers can pass the result straight on.
const DXGK_VIDPN_INTERFACE *QxgmVidPnInterface(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn)
{
    if (!adapter || !adapter->KernelInterface || !vidpn)
        return nullptr;
    auto query =
        reinterpret_cast<PDXGKCB_QUERYVIDPNINTERFACE>(adapter->KernelInterface->DxgkCbQueryVidPnInterface);
    const DXGK_VIDPN_INTERFACE *itf = nullptr;
    if (!query || !NT_SUCCESS(query(vidpn, D3DKMDT_VIDPN_INTERFACE_VERSION_V1, &itf)))
        return nullptr;
    return itf;
}

// `formatBit` must not be null, as it is written on every path. An unknown format gives 0 for both
// the depth and the bit. Several formats share a depth of 32, so only the bit tells them apart.
ULONG QxgmPixelFormatBits(UINT format, PULONG formatBit)
{
    struct Row {
        UINT format;
        ULONG bit, bits;
    };
    static const Row kRows[] = {
        {D3DDDIFMT_A8R8G8B8, QXGM_FORMAT_A8R8G8B8, 32},
        {D3DDDIFMT_R5G6B5, QXGM_FORMAT_R5G6B5, 16},
        {D3DDDIFMT_P8, QXGM_FORMAT_P8, 8},
        {D3DDDIFMT_A8B8G8R8, QXGM_FORMAT_A8B8G8R8, 32},
        {D3DDDIFMT_A2R10G10B10, QXGM_FORMAT_A2R10G10B10, 32},
        {D3DDDIFMT_A2B10G10R10, QXGM_FORMAT_A2B10G10R10, 32},
        {D3DDDIFMT_A16B16G16R16F, QXGM_FORMAT_A16B16G16R16F, 64},
        {D3DDDIFMT_X8R8G8B8, QXGM_FORMAT_X8R8G8B8, 32},
    };
    for (const Row &row : kRows)
        if (row.format == format) {
            *formatBit = row.bit;
            return row.bits;
        }
    *formatBit = 0;
    return 0;
}

// The caller must zero the outputs first: an unreadable or empty topology returns without writing
// them, and the flags are only ever raised to 1. Two paths on one source are a clone (twoPaths
// alone); two paths on different sources also set extended.
VOID QxgmAnalyzeTopology(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn, PULONG extended, PULONG twoPaths,
                         PULONG singleOnSource1, PULONG primary, PULONG all)
{
    Topology t;
    if (!GetTopology(QxgmVidPnInterface(adapter, vidpn), vidpn, &t))
        return;
    const SIZE_T count = PathCount(t);
    const D3DKMDT_VIDPN_PRESENT_PATH *first = nullptr;
    if (count == 0 || !NT_SUCCESS(t.itf->pfnAcquireFirstPathInfo(t.handle, &first)) || !first)
        return;
    const ULONG firstDevice = QxgmChildUidToDeviceBit(adapter, first->VidPnTargetId);
    *primary = firstDevice;
    if (count == 2) {
        const D3DKMDT_VIDPN_PRESENT_PATH *second = nullptr;
        if (NT_SUCCESS(t.itf->pfnAcquireNextPathInfo(t.handle, first, &second)) && second) {
            const ULONG secondDevice = QxgmChildUidToDeviceBit(adapter, second->VidPnTargetId);
            *all = firstDevice | secondDevice;
            *twoPaths = 1;
            if (first->VidPnSourceId != second->VidPnSourceId) {
                *extended = 1;
                // The primary is the device shown by source 0, whichever path is listed first. If
                // the first path is source 1 on device A and the second is source 0 on device B,
                // the primary changes from A to B.
                if (second->VidPnSourceId == 0)
                    *primary = secondDevice;
            }
            t.itf->pfnReleasePathInfo(t.handle, second);
        }
    } else {
        *singleOnSource1 = first->VidPnSourceId == 1 ? 1 : 0;
        *all = firstDevice;
    }
    // The first path is held until here because the second one is looked up from it.
    t.itf->pfnReleasePathInfo(t.handle, first);
    // For a clone with this adapter flag, the stored primary mask replaces the choice made from
    // path order. The test reads the outputs back, so it too depends on the caller's zeros.
    if (*twoPaths && !*extended && (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION))
        *primary = adapter->Display.Masks.PrimaryDevices;
}

// Only null arguments give an error status. An unreadable topology is answered with success and
// IsVidPnSupported left at FALSE, so the verdict is in the argument and not in the status.
NTSTATUS APIENTRY DxgkDdiIsSupportedVidPn(const HANDLE hAdapter, DXGKARG_ISSUPPORTEDVIDPN *args)
{
    auto adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    args->IsVidPnSupported = FALSE;
    Topology t;
    if (!GetTopology(QxgmVidPnInterface(adapter, args->hDesiredVidPn), args->hDesiredVidPn, &t))
        return STATUS_SUCCESS;
    BOOLEAN supported = PathCount(t) <= 2 ? TRUE : FALSE;
    // An empty topology has no device: it is treated as not showing one of
    // the recommended devices.
    ULONG device = 0;
    const D3DKMDT_VIDPN_PRESENT_PATH *first = nullptr;
    if (NT_SUCCESS(t.itf->pfnAcquireFirstPathInfo(t.handle, &first)) && first) {
        device = QxgmChildUidToDeviceBit(adapter, first->VidPnTargetId);
        t.itf->pfnReleasePathInfo(t.handle, first);
    }
    const QxgmDisplayState &display = adapter->Display;
    // This limit applies only until the first mode set is done, and it looks at the first path's
    // device alone. With no path, device is 0, the AND is 0 and the VidPN is refused.
    if (!display.FirstModeSetDone && adapter->Hw.LegacyVga && adapter->OsVersion == 0x600 &&
        !(device & display.DisplayOutsPreferred))
        supported = FALSE;
    args->IsVidPnSupported = supported;
    return STATUS_SUCCESS;
}

// Reads path number `slot` of a source into the record. The caller must have checked the source's
// range and zeroed the record. Size, refresh, scan and rotation are shared by all slots, so the
// last path read wins, while `targets` keeps values per path. A path with no pinned mode leaves
// its fields as they were and still succeeds.
NTSTATUS QxgmReadCommitPath(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn, ULONG source, ULONG slot,
                            PULONG target, QxgmSourceMode *record)
{
    const DXGK_VIDPN_INTERFACE *itf = QxgmVidPnInterface(adapter, vidpn);
    Topology t;
    if (!GetTopology(itf, vidpn, &t))
        return STATUS_GRAPHICS_INVALID_VIDPN;
    UINT targetId = 0;
    NTSTATUS status = t.itf->pfnEnumPathTargetsFromSource(t.handle, source, slot, &targetId);
    if (!NT_SUCCESS(status))
        return status;
    // An enumeration that succeeds without naming a target is turned into the status that ends the
    // caller's loop, so it is not counted as a path.
    if (targetId == 0xFFFFFFFF)
        return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
    QxgmSourceState &state = adapter->Display.ModeSet.sources[source];
    ULONG scaling = 0;
    const D3DKMDT_VIDPN_PRESENT_PATH *path = nullptr;
    if (NT_SUCCESS(t.itf->pfnAcquirePathInfo(t.handle, source, targetId, &path)) && path) {
        record->rotation = path->ContentTransformation.Rotation;
        scaling = ScalingCode(path->ContentTransformation.Scaling);
        t.itf->pfnReleasePathInfo(t.handle, path);
    }
    *target = targetId;
    QxgmCommittedSource &committed = adapter->Display.Modes.committed[source];
    // Only two slots are kept per source. The slot is cleared before the target mode is read, so
    // it stays zero when no target mode is pinned or the OS version is not 0x601.
    if (slot < 2) {
        committed.pathTargets[slot] = targetId;
        std::memset(committed.targetSlots[slot], 0, sizeof committed.targetSlots[slot]);
    }

    D3DKMDT_HVIDPNSOURCEMODESET sourceSet = nullptr;
    const DXGK_VIDPNSOURCEMODESET_INTERFACE *sourceItf = nullptr;
    if (NT_SUCCESS(itf->pfnAcquireSourceModeSet(vidpn, source, &sourceSet, &sourceItf))) {
        const D3DKMDT_VIDPN_SOURCE_MODE *mode = nullptr;
        if (NT_SUCCESS(sourceItf->pfnAcquirePinnedModeInfo(sourceSet, &mode)) && mode) {
            // The mode is copied because the pointer is given back to its mode set a few lines
            // below and must not be used after that.
            std::memcpy(state.pinnedSourceMode, mode, sizeof state.pinnedSourceMode);
            record->width = mode->Format.Graphics.PrimSurfSize.cx;
            record->height = mode->Format.Graphics.PrimSurfSize.cy;
            record->bitsPerPixel =
                QxgmPixelFormatBits(mode->Format.Graphics.PixelFormat, &record->secondaryFormat);
            sourceItf->pfnReleaseModeInfo(sourceSet, mode);
        }
        itf->pfnReleaseSourceModeSet(vidpn, sourceSet);
    }
    D3DKMDT_HVIDPNTARGETMODESET targetSet = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE *targetItf = nullptr;
    if (NT_SUCCESS(itf->pfnAcquireTargetModeSet(vidpn, targetId, &targetSet, &targetItf))) {
        const D3DKMDT_VIDPN_TARGET_MODE *mode = nullptr;
        if (NT_SUCCESS(targetItf->pfnAcquirePinnedModeInfo(targetSet, &mode)) && mode) {
            std::memcpy(state.pinnedTargetMode, mode, sizeof state.pinnedTargetMode);
            record->refresh = Refresh(mode->VideoSignalInfo.VSyncFreq);
            record->scan = Interlaced(mode->VideoSignalInfo.ScanLineOrdering);
            // Only this OS version fills the per-path target records; on others they keep the
            // caller's zeros, which the clone rotation test in the commit then sees as equal.
            if (adapter->OsVersion == 0x601 && slot < 2) {
                const ULONG device = QxgmChildUidToDeviceBit(adapter, targetId);
                QxgmSourceTarget &slotRecord = record->targets[slot];
                slotRecord.device = device;
                // Width goes in the upper 16 bits and height in the lower 16: 1920 x 1080 becomes
                // 0x07800438. The mask keeps a large height from spilling into the width.
                slotRecord.size = mode->VideoSignalInfo.ActiveSize.cx << 16 |
                                  (mode->VideoSignalInfo.ActiveSize.cy & 0xFFFF);
                slotRecord.refresh = record->refresh;
                slotRecord.rotation = record->rotation;
                slotRecord.flags = record->scan;
                slotRecord.scaling = scaling;
                static_assert(sizeof slotRecord == sizeof committed.targetSlots[slot], "target slot");
                // The committed slot is a plain byte copy of the record, which the assertion above
                // keeps equal in size.
                std::memcpy(committed.targetSlots[slot], &slotRecord, sizeof slotRecord);
                if (QxgmDeviceRecord *deviceRecord = QxgmGetDeviceRecord(adapter, device)) {
                    deviceRecord->pathSlot = slot;
                    // Only the bits in 0xB7 are replaced and the rest of the word survives: 0x1C1
                    // with code 0x82 becomes 0x140 | 0x82 = 0x1C2.
                    deviceRecord->scalingMode = (deviceRecord->scalingMode & ~0xB7u) | scaling;
                }
            }
            targetItf->pfnReleaseModeInfo(targetSet, mode);
        }
        itf->pfnReleaseTargetModeSet(vidpn, targetSet);
    }
    return STATUS_SUCCESS;
}

// The flag is up exactly while the adapter's operation runs and is lowered on failure too. An
// adapter without the operation yields -1, which callers must translate, as it is not a status to
// hand to the OS.
NTSTATUS QxgmCommitSourceMode(QxgmAdapter *adapter, ULONG source, QxgmSourceMode *record)
{
    QxgmModeSetState &set = adapter->Display.ModeSet;
    set.commitInProgress = 1;
    LARGE_INTEGER now;
    QxgmQuerySystemTime(&now);
    adapter->Display.LastModeChangeTime = now.QuadPart;
    const NTSTATUS status = adapter->Ops.SetSourceSurface
                                ? adapter->Ops.SetSourceSurface(adapter, source, record)
                                : static_cast<NTSTATUS>(-1);
    set.commitInProgress = 0;
    return status;
}

// Commits one source in steps: analyse the topology, read the source's paths, refuse what cannot
// be shown, then update the display state and set the mode. The pinned modes and committed targets
// are already refreshed by the read, so a later refusal does not undo those; SeparateSources,
// DualView and the preferred devices change only after the checks.
NTSTATUS QxgmCommitVidPnSource(QxgmAdapter *adapter, const DXGKARG_COMMITVIDPN *args)
{
    QxgmDisplayState &display = adapter->Display;
    QxgmModeSetState &set = display.ModeSet;
    const ULONG source = args->AffectedVidPnSourceId;
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE;
    // Taken before DualView is overwritten below; it is needed at the end to notice a clone
    // shrinking to one path.
    const BOOLEAN twoPathsBefore = display.DualView;
    set.committingVidPn = args->hFunctionalVidPn;
    ULONG extended = 0, twoPaths = 0, singleOnSource1 = 0, primary = 0, all = 0;
    QxgmAnalyzeTopology(adapter, args->hFunctionalVidPn, &extended, &twoPaths, &singleOnSource1, &primary,
                        &all);
    QxgmSourceMode record;
    std::memset(&record, 0, sizeof record);

    ULONG n = 0, lastTarget = 0;
    // On leaving the loop, n is the number of paths on this source. A source missing from the
    // topology ends it at once with n = 0, which selects the switch-off branch below. Any other
    // failure aborts the commit.
    for (;; n++) {
        ULONG target = 0;
        const NTSTATUS status =
            QxgmReadCommitPath(adapter, args->hFunctionalVidPn, source, n, &target, &record);
        if (status == STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY ||
            status == STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY)
            break;
        if (!NT_SUCCESS(status))
            return status;
        lastTarget = target;
    }
    // Slots past this source's paths name no target any more, so a
    // target a clone once showed second is not found on this source.
    QxgmCommittedSource &committed = display.Modes.committed[source];
    // With n = 1 only slot 1 is cleared. With n = 0 nothing is done here, because the switch-off
    // branch clears the whole committed record itself.
    for (ULONG slot = n; n > 0 && slot < 2; slot++) {
        committed.pathTargets[slot] = 0;
        std::memset(committed.targetSlots[slot], 0, sizeof committed.targetSlots[slot]);
    }
    // With bit 0 of the flags set, a commit that involves no pair of paths ends here: the paths
    // have been read, but no mode is set.
    if ((args->Flags & 1) && n != 2 && !twoPaths)
        return STATUS_SUCCESS;

    const ULONG connected = display.Masks.ConnectStatus;
    const BOOLEAN suspend = adapter->Power.SuspendOrHibInProgress;
    // No device came out of the topology. If connectivity is to be ignored, the devices of both
    // IGAs are switched off, except during suspend or hibernation.
    if (all == 0) {
        if (args->MonitorConnectivityChecks == D3DKMDT_MCC_IGNORE) {
            if (!suspend)
                for (ULONG iga = 0; iga < 2; iga++)
                    QxgmSetIgaDevicesOnOff(adapter, 0, iga, display.IgaDevices[iga]);
            return STATUS_SUCCESS;
        }
        // Succeeds only if every preferred device is connected: preferred 0b11 with connected 0b01
        // leaves 0b10, so the topology is refused.
        if (args->MonitorConnectivityChecks == D3DKMDT_MCC_ENFORCE)
            return (display.DisplayOutsPreferred & ~connected) == 0 ? STATUS_SUCCESS
                                                                    : STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    }

    if (n > 0) {
        const ULONG disconnected = all & ~connected;
        // Once the first mode set is done, a path to a disconnected device is judged by case. With
        // nothing connected at all, the commit goes on, except that during suspend a changed
        // device set is acknowledged without being applied. Otherwise OS version 0x600 refuses it
        // outright, and other versions refuse it only when checks are enforced and the device is
        // not a CRT.
        if (display.FirstModeSetDone && disconnected) {
            if (connected == 0) {
                if (suspend && all != display.DisplayOutsPreferred)
                    return STATUS_SUCCESS;
            } else if (adapter->OsVersion == 0x600) {
                return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
            } else if (args->MonitorConnectivityChecks == D3DKMDT_MCC_ENFORCE && (disconnected & ~kCrts)) {
                return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
            }
        } else if (suspend && display.SeparateSources &&
                   display.DisplayOutsPreferred != display.DisplayDevices &&
                   QxgmCountBits(display.DisplayOutsPreferred) == 2) {
            // During suspend the sources must keep their places: the topology holding the primary
            // choice belongs on source 0, any other on source 1. With a choice of 0b01 and `all` =
            // 0b10, wanted is 1, so a commit for source 0 is refused.
            const ULONG primaryChoice = QxgmSelectPrimaryDevices(adapter, display.DisplayOutsPreferred);
            const ULONG wanted = (all & primaryChoice) ? 0 : 1;
            if (source != wanted)
                return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
        }
        if (suspend && display.SeparateSources && !extended && !twoPaths && source == 1)
            return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
        // This OS version gets an extra check of the pinned mode against the source's mode list.
        // It comes before the display state is touched, so an unlisted mode leaves that state
        // alone.
        if (adapter->OsVersion == 0x600) {
            QxgmDisplayModeRecord wanted;
            std::memset(&wanted, 0, sizeof wanted);
            wanted.words[QXGM_DMR_BPP] = record.bitsPerPixel;
            wanted.words[QXGM_DMR_WIDTH] = record.width;
            wanted.words[QXGM_DMR_HEIGHT] = record.height;
            wanted.words[QXGM_DMR_FLAGS] = record.scan;
            wanted.words[QXGM_DMR_REFRESH] = record.refresh;
            if (!QxgmIsModeInSourceList(adapter, source, &wanted))
                return STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED;
        }
        // After the loop the shared rotation is that of the last path. When a clone's paths
        // disagree, the first path's rotation is used for the source.
        if (twoPaths && !extended && record.targets[0].rotation != record.targets[1].rotation)
            record.rotation = record.targets[0].rotation;
        display.SeparateSources = extended ? TRUE : FALSE;
        display.DualView = twoPaths ? TRUE : FALSE;
        display.DisplayOutsPreferred = all;
        if (extended)
            display.SammDisplayOutsPreferred = all;
        // The surround step receives the record itself, before the mode set uses it, and its
        // failure stops the commit.
        if (display.Modes.surroundEnabled) {
            const NTSTATUS surround = QxgmCommitSurround(adapter, source, &record);
            if (!NT_SUCCESS(surround))
                return surround;
        }
        const NTSTATUS status = QxgmCommitSourceMode(adapter, source, &record);
        // A single device that is also the only one connected becomes the saved primary, if it is
        // not that already. Only source 0 may do this.
        if (source == 0 && QxgmCountBits(all) < 2 && all == connected && all != display.Masks.PrimaryDevices)
            QxgmSavePrimaryDevices(adapter, all);
        // The internal -1 is replaced by a real failure status; other errors pass through
        // unchanged.
        if (!NT_SUCCESS(status) || status == static_cast<NTSTATUS>(-1))
            return status == static_cast<NTSTATUS>(-1) ? STATUS_UNSUCCESSFUL : status;
        EndPlaybackOfSource(adapter, source);
        // extendedBefore still describes the previous commit here, so the two top bits are cleared
        // only on the change into separate sources. It must be updated after this test, not
        // before.
        if (!set.extendedBefore && display.SeparateSources)
            display.Modes.storeControl &= ~0xC0000000u;
        set.extendedBefore = display.SeparateSources ? 1 : 0;
        // A clone that shrank to one path keeps its remaining target in slot 0 and nothing in slot
        // 1.
        if (twoPathsBefore && !twoPaths && !extended) {
            committed.pathTargets[0] = lastTarget;
            committed.pathTargets[1] = 0;
        }
    } else {
        // This source has no path although the topology does show devices, so the source is being
        // switched off. During suspend that is refused when none of those devices is connected.
        if (suspend && (all & connected) == 0)
            return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
        display.SeparateSources = extended ? TRUE : FALSE;
        display.DualView = twoPaths ? TRUE : FALSE;
        display.DisplayOutsPreferred = all;
        if (extended)
            display.SammDisplayOutsPreferred = all;
        QxgmSourceState &state = set.sources[source];
        state.slotDevices[0] = 0;
        state.scanoutFormat = 0;
        std::memset(&committed, 0, sizeof committed);
        QxgmResetSourceIgaState(adapter, source);
        // Leaving extended mode sets the remaining source's mode again from its stored record, so
        // that it runs under the new single-source state. The operation gets a local copy of that
        // record. Updating extendedBefore afterwards keeps a following commit from repeating this.
        if (set.extendedBefore && !display.SeparateSources && all) {
            const ULONG other = 1 - source;
            QxgmSourceMode keep = set.sources[other].mode;
            const NTSTATUS status = QxgmCommitSourceMode(adapter, other, &keep);
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x65, 3, 0xFF);
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x67, 8, 0xFF);
            set.extendedBefore = display.SeparateSources ? 1 : 0;
            if (status != STATUS_SUCCESS)
                return STATUS_UNSUCCESSFUL;
        }
    }
    // Reached only after a source was fully set or switched off; the early successes above return
    // without saving modes.
    QxgmSaveSourceModes(adapter, source, display.DisplayOutsPreferred);
    return STATUS_SUCCESS;
}

// Commits one source, or all of them in rising order when the id is D3DDDI_ID_ALL, stopping at the
// first failure with earlier sources already committed. The arguments are copied because the
// source id is rewritten for each round.
NTSTATUS APIENTRY DxgkDdiCommitVidPn(const HANDLE hAdapter, const DXGKARG_COMMITVIDPN *args)
{
    auto adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    QxgmModeSetState &set = adapter->Display.ModeSet;
    QxgmPostCode(adapter, 42);
    DXGKARG_COMMITVIDPN copy = *args;
    if (copy.AffectedVidPnSourceId == D3DDDI_ID_ALL) {
        for (ULONG source = 0; source < QXGM_SOURCE_COUNT; source++) {
            copy.AffectedVidPnSourceId = source;
            set.sources[source].primaryAllocation = args->hPrimaryAllocation;
            const NTSTATUS status = QxgmCommitVidPnSource(adapter, &copy);
            if (!NT_SUCCESS(status))
                return status;
        }
    } else {
        // The range test protects only this array write; an id out of range is then refused by the
        // source commit itself.
        if (copy.AffectedVidPnSourceId < QXGM_SOURCE_COUNT)
            set.sources[copy.AffectedVidPnSourceId].primaryAllocation = args->hPrimaryAllocation;
        const NTSTATUS status = QxgmCommitVidPnSource(adapter, &copy);
        if (!NT_SUCCESS(status))
            return status;
        // Must come before the recorded state is set to 1 below, or the test could never match.
        if (set.recordedPowerState == 5) {
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x45, 0, 0xFE);
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC2, 0x45, 0, 0xFE);
        }
    }
    // Reached only when every requested source succeeded, so a failed commit leaves the last
    // committed VidPN and the recorded power state as they were.
    set.recordedPowerState = 1;
    set.lastCommittedVidPn = args->hFunctionalVidPn;
    QxgmPostCode(adapter, 43);
    return STATUS_SUCCESS;
}

VOID QxgmSetDeviceScreenOnOff(QxgmAdapter *adapter, ULONG visible, ULONG iga, ULONG devices)
{
    PVOID bios = adapter->Hw.BiosHandle;
    ULONG state = 1;
    // If the BIOS reports power state 0 for the devices, only the IGA's screen is switched. With
    // no BIOS handle, no device, a failed query or another state, the devices themselves are
    // switched instead.
    if (bios && devices && CBiosGetDisplayDevicePowerState(bios, devices, &state) == CBIOS_SUCCESS &&
        state == 0)
        CBiosSetIgaScreenOnOffState(bios, visible, static_cast<UCHAR>(iga));
    else
        QxgmSetIgaDevicesOnOff(adapter, visible, iga, devices);
}

// The mode mutex is taken only on adapters with the CRT hotplug flag, and `locked` makes sure it
// is released only if it was acquired. The source must already be in range, since it indexes the
// state directly.
ULONG QxgmSetSourceVisibility(QxgmAdapter *adapter, ULONG source, ULONG visible)
{
    const bool locked =
        (adapter->Hw.AdapterFlags & QXGM_AF_CRT_HOTPLUG) && QxgmAcquireModeMutex(adapter, TRUE);
    const QxgmDisplayState &display = adapter->Display;
    const QxgmSourceState &state = display.ModeSet.sources[source];
    QxgmSetDeviceScreenOnOff(adapter, visible, state.primaryIga, display.SourceDevices[source][0]);
    // Only a clone has a second device on the same source; in extended mode the other device
    // belongs to the other source and is switched by that source's own call.
    if (!display.SeparateSources && display.DualView)
        QxgmSetDeviceScreenOnOff(adapter, visible, state.secondIga, display.SourceDevices[source][1]);
    if (locked)
        QxgmReleaseModeMutex(adapter);
    return 1;
}

NTSTATUS APIENTRY DxgkDdiSetVidPnSourceVisibility(const HANDLE hAdapter,
                                                  const DXGKARG_SETVIDPNSOURCEVISIBILITY *args)
{
    auto adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args || args->VidPnSourceId >= QXGM_SOURCE_COUNT)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, 36);
    QxgmSetSourceVisibility(adapter, args->VidPnSourceId, args->Visible ? 1 : 0);
    // The surround's second adapter shows its share while three views or more are active.
    const QxgmModeState &modes = adapter->Display.Modes;
    QxgmAdapter *partner = QxgmFindLinkedAdapter(adapter, 1);
    // The partner is called for hiding as well as showing: with surroundViews at 3 but only 2
    // active, it gets 0 even when the source is made visible.
    if (modes.surroundEnabled && modes.surroundViews > 2 && partner != adapter)
        QxgmSetSourceVisibility(partner, args->VidPnSourceId,
                                args->Visible && modes.surroundActiveViews > 2 ? 1 : 0);
    QxgmPostCode(adapter, 37);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiQueryVidPnHWCapability(const HANDLE hAdapter, DXGKARG_QUERYVIDPNHWCAPABILITY *args)
{
    if (!hAdapter || !args)
        return STATUS_INVALID_PARAMETER;
    // Clears the low six capability bits for whatever path is asked about and keeps the higher
    // ones as passed in: 0x7F becomes 0x40.
    args->VidPnHWCaps &= ~0x3Fu;
    return STATUS_SUCCESS;
}
