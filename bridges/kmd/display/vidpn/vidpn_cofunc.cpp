// The cofunctional modality enumeration: for each path of a constraining
// VidPN, the scaling and rotation the hardware offers and the source and
// target mode sets that stay possible with what is already pinned. Source
// modes come from the source lists; target modes are the same sizes with
// GTF signal timings.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/vidpn/vidpn.h"
#include "services/services.h"

namespace
{

// Answers a cofunctional modality request by walking the paths of the constraining VidPN twice.
// The first walk records what each path has pinned; after the source mode lists are refreshed, the
// second publishes scaling and rotation support and has CofuncPath build the target set, then the
// source set. A pin on one side filters the set built for the other, and a pinned side or the
// pivot keeps the set it has. The pins and lists must be in place before a set is built. Paths,
// modes and sets acquired on the way are released again, and a new set is released here if it
// cannot be filled or assigned.
constexpr UINT kScalingIdentity = 0x1, kScalingCentered = 0x2, kScalingStretched = 0x4, kScalingAspect = 0x8;
constexpr UINT kRotationIdentity = 0x1, kRotation90 = 0x2, kRotation180 = 0x4, kRotation270 = 0x8;
constexpr ULONG kPivotSource = 1, kPivotTarget = 2, kNoPivot = 5;

// 1920 x 1080 packs to 0x07800438, so one compare tests both dimensions. The height is masked so
// that it cannot spill into the width.
ULONG Packed(ULONG width, ULONG height)
{
    return width << 16 | (height & 0xFFFF);
}

// One smaller dimension is enough: 1920 x 1080 is narrower than 1600 x 1200 because 1080 < 1200. A
// packed 0, which LargestMode gives for an empty list, is narrower than any real size.
bool Narrower(ULONG packed, ULONG width, ULONG height)
{
    return (packed >> 16) < width || (packed & 0xFFFF) < height;
}

// A vertical sync of no denominator gives no refresh.
ULONG WholeHertz(const D3DDDI_RATIONAL &vsync)
{
    // Truncates: 60000 / 1001 gives 59, which matches a list entry with a refreshRate of 5994
    // after its division by 100.
    return vsync.Denominator ? vsync.Numerator / vsync.Denominator : 0;
}

const QxgmModeList *DeviceModes(QxgmAdapter *adapter, ULONG device)
{
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, device);
    return modes ? &modes->modes : nullptr;
}

// The last (largest) entry of the device's mode list, packed; 0 when empty.
ULONG LargestMode(QxgmAdapter *adapter, ULONG device)
{
    const QxgmModeList *list = DeviceModes(adapter, device);
    if (!list || !list->count || !list->entries)
        return 0;
    const QxgmModeRecord &last = list->entries[list->count - 1];
    return Packed(last.width, last.height);
}

// A null record gives false, so a caller may dereference the record once this returns true.
bool ScalingDevice(const QxgmDeviceRecord *record, ULONG device)
{
    return record && (record->flags & QXGM_DEVFLAG_PANEL_SCALING) && device != QXGM_DEVICE_HDTV;
}

// The state of one enumeration, shared by the helpers below. It holds no reference that needs
// releasing.
struct Walk {
    QxgmAdapter *adapter;
    D3DKMDT_HVIDPN vidpn;
    const DXGK_VIDPN_INTERFACE *itf;
    QxgmPinnedModes table[2];
    ULONG paths;
    // Set once a source has its new mode set; two cloned paths share a source, and the second must
    // not build the set again.
    UCHAR sourceDone[QXGM_SOURCE_COUNT];
};

// Whether the pinned source size occurs in the device's combined list only
// as modes its monitor alone reported.
ULONG MonitorOnly(QxgmAdapter *adapter, ULONG device, const QxgmPinnedModes &pinned)
{
    if (!pinned.sourcePinned)
        return 0;
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, device);
    if (!modes || !modes->combined.entries)
        return 0;
    ULONG only = 0;
    for (ULONG i = 0; i < modes->combined.count; i++) {
        const QxgmModeRecord &m = modes->combined.entries[i];
        if (m.width != pinned.sourceWidth || m.height != pinned.sourceHeight)
            continue;
        // One match with origin 0 or with bit 0 set settles the answer. Matches with origins 2 and
        // 3 give 0; matches with 2 and 2 give 1.
        if (m.origin == 0 || (m.origin & 1))
            return 0;
        only = 1;
    }
    return only;
}

// Creates, fills and assigns a source's mode set. Until the assignment succeeds the set belongs to
// this function, so each failure after its creation releases it.
NTSTATUS BuildSourceModeSet(Walk &w, ULONG source, const QxgmPinnedModes &pinned, const QxgmModeRecord *list,
                            ULONG count)
{
    if (pinned.sourcePinned || w.sourceDone[source])
        return STATUS_SUCCESS;
    D3DKMDT_HVIDPNSOURCEMODESET set = nullptr;
    const DXGK_VIDPNSOURCEMODESET_INTERFACE *setItf = nullptr;
    NTSTATUS status = w.itf->pfnCreateNewSourceModeSet(w.vidpn, source, &set, &setItf);
    // A success that hands back no interface is turned into an error, so the caller never takes it
    // for a finished set.
    if (!NT_SUCCESS(status) || !setItf)
        return NT_SUCCESS(status) ? STATUS_GRAPHICS_INVALID_VIDPN : status;
    const ULONG pinnedRefresh = WholeHertz({pinned.vsyncNumerator, pinned.vsyncDenominator});
    ULONG previous = 0;
    for (ULONG i = 0; i < count; i++) {
        const QxgmModeRecord &entry = list[i];
        // A pinned target admits just the entries of its own size and whole-hertz refresh, since
        // the source mode set carries no refresh of its own.
        if (pinned.targetPinned && (entry.width != pinned.targetWidth || entry.height != pinned.targetHeight ||
                                    entry.refreshRate / 100 != pinnedRefresh))
            continue;
        const ULONG size = Packed(entry.width, entry.height);
        // Source modes have no refresh rate, so 1024 x 768 at 60 and 75 Hz must be added once.
        // Only neighbours are compared, which relies on equal sizes standing together in the list;
        // the first admitted entry of a size supplies the format mask.
        if (size == previous)
            continue;
        previous = size;
        // Each format bit in the mask becomes a source mode of its own; a bit that
        // QxgmFillSourceModeFormat refuses is passed over without failing the set.
        for (ULONG bit = 1; bit <= 0x80; bit <<= 1) {
            if (!(entry.formatMask & bit))
                continue;
            D3DKMDT_GRAPHICS_RENDERING_FORMAT format = {};
            if (!QxgmFillSourceModeFormat(entry.width, entry.height, bit, &format))
                continue;
            status = QxgmAddSourceMode(set, setItf, &format, nullptr);
            if (!NT_SUCCESS(status)) {
                w.itf->pfnReleaseSourceModeSet(w.vidpn, set);
                return status;
            }
        }
    }
    status = w.itf->pfnAssignSourceModeSet(w.vidpn, source, set);
    if (!NT_SUCCESS(status)) {
        w.itf->pfnReleaseSourceModeSet(w.vidpn, set);
        return status;
    }
    // Marked only after the assignment, so a failed attempt does not count as done.
    w.sourceDone[source] = 1;
    return STATUS_SUCCESS;
}

// The target's new set, created on its first mode.
struct TargetSet {
    D3DKMDT_HVIDPNTARGETMODESET handle = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE *itf = nullptr;
    // Counts signals and not sizes: an entry offered both progressive and interlaced adds two.
    ULONG added = 0;
};

// Creating the set on demand means that a target with no usable mode never gets an empty set
// assigned.
NTSTATUS AddTarget(Walk &w, ULONG target, TargetSet &set, const D3DKMDT_VIDEO_SIGNAL_INFO &signal)
{
    if (!set.handle) {
        const NTSTATUS status = w.itf->pfnCreateNewTargetModeSet(w.vidpn, target, &set.handle, &set.itf);
        if (!NT_SUCCESS(status) || !set.itf)
            return NT_SUCCESS(status) ? STATUS_GRAPHICS_INVALID_VIDPN : status;
    }
    const NTSTATUS status = QxgmAddTargetMode(set.handle, set.itf, &signal, nullptr, D3DKMDT_MP_NOTPREFERRED);
    // A size offered twice (a custom mode at its base size) is there already.
    if (status == STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET)
        return STATUS_SUCCESS;
    if (NT_SUCCESS(status))
        set.added++;
    return status;
}

// Adds one signal for each scan type in the entry's mask. The width and height are passed apart
// from the entry because a custom mode may be sent at its base size.
NTSTATUS AddEntrySignals(Walk &w, ULONG target, TargetSet &set, const QxgmDeviceRecord *record,
                         const QxgmModeRecord &entry, ULONG width, ULONG height)
{
    for (ULONG scan = QXGM_SCAN_PROGRESSIVE; scan <= QXGM_SCAN_INTERLACED; scan <<= 1) {
        if (!(entry.scanMask & scan))
            continue;
        D3DKMDT_VIDEO_SIGNAL_INFO signal;
        if (!QxgmModeSignal(w.adapter, record, &entry, width, height, scan == QXGM_SCAN_INTERLACED, &signal))
            continue; // no GTF timing: never offered
        const NTSTATUS status = AddTarget(w, target, set, signal);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Filters the list by the pinned source, adds the NTSC mode where it applies and assigns the set.
// Without a pinned source each entry is tried. With one, the rule depends on the OS version and on
// rotationVariant.
NTSTATUS BuildTargetModeSet(Walk &w, ULONG target, const QxgmPinnedModes &pinned, const QxgmModeRecord *list,
                            ULONG count, ULONG monitorOnly, bool rotationVariant)
{
    if (pinned.targetPinned)
        return STATUS_SUCCESS;
    QxgmAdapter *adapter = w.adapter;
    const ULONG device = QxgmChildUidToDeviceBit(adapter, target);
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, device);
    const ULONG largest = LargestMode(adapter, device);
    const bool win7 = adapter->OsVersion == 0x601;
    const ULONG pinnedSize = Packed(pinned.sourceWidth, pinned.sourceHeight);

    // sizeT is the size accepted at its own dimensions and anyT tells whether that rule applies.
    // As they start, they accept the pinned size itself.
    ULONG sizeT = pinnedSize;
    bool anyT = true;
    // On a scaling device the panel can be driven at a larger size than the source, so the choice
    // of sizeT is reopened. A monitor-only size is left out, matching the identity-only scaling it
    // gets from QxgmScalingSupport.
    if (!rotationVariant && win7 && pinned.sourcePinned && ScalingDevice(record, device) && !monitorOnly) {
        bool customPinned = false;
        if (record->customModesOn)
            if (const QxgmModeList *modes = DeviceModes(adapter, device))
                for (ULONG i = 0; i < modes->count && !customPinned; i++)
                    customPinned = (modes->entries[i].flags & QXGM_MODE_CUSTOM) &&
                                   Packed(modes->entries[i].width, modes->entries[i].height) == pinnedSize;
        // A pinned custom size turns the sizeT rule off, so its entries reach the base-size step
        // in the loop. Otherwise the largest mode is taken if it covers the source: with 1024 x
        // 768 pinned and 1920 x 1080 the largest, entries of both sizes are offered.
        if (customPinned)
            anyT = false;
        else if (!Narrower(largest, pinned.sourceWidth, pinned.sourceHeight))
            sizeT = largest;
    }

    TargetSet set;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count && NT_SUCCESS(status); i++) {
        const QxgmModeRecord &entry = list[i];
        const ULONG size = Packed(entry.width, entry.height);
        ULONG width = entry.width, height = entry.height;
        if (pinned.sourcePinned) {
            if (!win7) {
                if (size != pinnedSize)
                    continue;
            } else if (rotationVariant) {
                // The largest size serves as a substitute only while the set is empty; once a
                // signal has been added, just the pinned size passes.
                if (size != pinnedSize && !(set.added == 0 && size == largest))
                    continue;
            } else if (!(anyT && size == sizeT)) {
                if (size != pinnedSize)
                    continue;
                if (entry.flags & QXGM_MODE_CUSTOM) {
                    // baseSize is packed like Packed's result: 0x05560300 unpacks to 1366 x 768.
                    width = entry.baseSize >> 16;
                    height = entry.baseSize & 0xFFFF;
                }
            }
        }
        status = AddEntrySignals(w, target, set, record, entry, width, height);
    }
    // The TV signal is offered to an unpinned path, or to one whose pinned source is exactly 720 x
    // 525 in A8R8G8B8.
    if (NT_SUCCESS(status) &&
        (!pinned.sourcePinned || (pinnedSize == Packed(720, 525) && pinned.sourceFormat == D3DDDIFMT_A8R8G8B8))) {
        D3DKMDT_VIDEO_SIGNAL_INFO ntsc = {};
        ntsc.VideoStandard = static_cast<D3DKMDT_VIDEO_SIGNAL_STANDARD>(6); // NTSC-M
        ntsc.TotalSize = {720, 525};
        ntsc.ActiveSize = {720, 525};
        // 60000 / 1001 is the field rate, about 59.94 Hz. Two interlaced fields make a frame, so
        // 525 lines at half that rate give the line rate of about 15,734 Hz below.
        ntsc.VSyncFreq = {60000, 1001};
        ntsc.HSyncFreq = {15734270, 1000};
        ntsc.PixelRate = 3579545;
        ntsc.ScanLineOrdering = D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST;
        status = AddTarget(w, target, set, ntsc);
    }
    // No handle means no set was created: there is nothing to assign or release, and the target's
    // present set stays. The status still carries a failed creation.
    if (!set.handle)
        return status;
    if (!NT_SUCCESS(status)) {
        w.itf->pfnReleaseTargetModeSet(w.vidpn, set.handle);
        return status;
    }
    status = w.itf->pfnAssignTargetModeSet(w.vidpn, target, set.handle);
    if (!NT_SUCCESS(status))
        w.itf->pfnReleaseTargetModeSet(w.vidpn, set.handle);
    return status;
}

// Picks the list for each side and builds the sets that the pivot leaves open, the target's first.
NTSTATUS CofuncPath(Walk &w, const D3DKMDT_VIDPN_PRESENT_PATH &path, const QxgmPinnedModes &pinned, ULONG pivot,
                    ULONG monitorOnly)
{
    QxgmAdapter *adapter = w.adapter;
    const ULONG source = path.VidPnSourceId;
    // Guards both the source list array and sourceDone, which are indexed by this value.
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE;
    const QxgmModeList &sourceList = adapter->Display.Modes.sources[source];
    // Without source modes the path's sets are left as they are, and the call succeeds. A
    // LegacyVga adapter goes on with an empty list.
    if (!adapter->Hw.LegacyVga && (!sourceList.count || !sourceList.entries))
        return STATUS_SUCCESS;
    if (pivot != kPivotTarget) {
        const ULONG device = QxgmChildUidToDeviceBit(adapter, path.VidPnTargetId);
        const QxgmModeRecord *list = sourceList.entries;
        ULONG count = sourceList.count;
        // Windows 7 with a scaling device takes target modes from the device's own combined list,
        // since the target may run at a size that differs from the source. A missing list becomes
        // a count of 0, so the loop never touches a null pointer.
        if (adapter->OsVersion == 0x601 && ScalingDevice(QxgmGetDeviceRecord(adapter, device), device)) {
            const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, device);
            list = modes ? modes->combined.entries : nullptr;
            count = list ? modes->combined.count : 0;
        }
        const NTSTATUS status =
            BuildTargetModeSet(w, path.VidPnTargetId, pinned, list, count, monitorOnly,
                               (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) != 0);
        if (!NT_SUCCESS(status))
            return status;
    }
    // The source set comes from the source list even when the target used the combined one.
    if (pivot != kPivotSource)
        return BuildSourceModeSet(w, source, pinned, sourceList.entries, sourceList.entries ? sourceList.count : 0);
    return STATUS_SUCCESS;
}

} // namespace

// The table needs room for two entries. The count is written on full success and stays 0 after a
// failure, whatever the table holds by then.
NTSTATUS QxgmReadPinnedModes(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn, QxgmPinnedModes *table, PULONG count)
{
    *count = 0;
    const DXGK_VIDPN_INTERFACE *itf = QxgmVidPnInterface(adapter, vidpn);
    D3DKMDT_HVIDPNTOPOLOGY topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *topologyItf = nullptr;
    if (!itf)
        return STATUS_GRAPHICS_INVALID_VIDPN;
    NTSTATUS status = itf->pfnGetTopology(vidpn, &topology, &topologyItf);
    if (!NT_SUCCESS(status) || !topologyItf)
        return NT_SUCCESS(status) ? STATUS_GRAPHICS_INVALID_VIDPN : status;
    SIZE_T paths = 0;
    status = topologyItf->pfnGetNumPaths(topology, &paths);
    if (!NT_SUCCESS(status))
        return status;
    // Refuses a topology that would not fit the two-entry table, instead of cutting it short.
    if (paths > 2)
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    const D3DKMDT_VIDPN_PRESENT_PATH *path = nullptr;
    status = topologyItf->pfnAcquireFirstPathInfo(topology, &path);
    ULONG n = 0;
    while (NT_SUCCESS(status) && path && n < 2) {
        QxgmPinnedModes &entry = table[n++];
        // Clears leftovers so that an unpinned side reads as size 0 and flag 0; the builders and
        // the scaling check test these flags.
        std::memset(&entry, 0, sizeof entry);
        entry.source = path->VidPnSourceId;
        entry.target = path->VidPnTargetId;
        D3DKMDT_HVIDPNSOURCEMODESET sourceSet = nullptr;
        const DXGK_VIDPNSOURCEMODESET_INTERFACE *sourceItf = nullptr;
        status = itf->pfnAcquireSourceModeSet(vidpn, entry.source, &sourceSet, &sourceItf);
        if (NT_SUCCESS(status) && sourceItf) {
            const D3DKMDT_VIDPN_SOURCE_MODE *mode = nullptr;
            status = sourceItf->pfnAcquirePinnedModeInfo(sourceSet, &mode);
            // Success with a null mode means that nothing is pinned, which is a normal result. The
            // wanted fields are copied because the mode is released at once.
            if (NT_SUCCESS(status) && mode) {
                entry.sourcePinned = 1;
                entry.sourceWidth = mode->Format.Graphics.PrimSurfSize.cx;
                entry.sourceHeight = mode->Format.Graphics.PrimSurfSize.cy;
                entry.sourceStride = static_cast<ULONG>(mode->Format.Graphics.Stride);
                entry.sourceFormat = mode->Format.Graphics.PixelFormat;
                sourceItf->pfnReleaseModeInfo(sourceSet, mode);
            }
            itf->pfnReleaseSourceModeSet(vidpn, sourceSet);
        }
        // The target side is read only if the source side succeeded; after a failure, control
        // falls to the path release below.
        if (NT_SUCCESS(status)) {
            D3DKMDT_HVIDPNTARGETMODESET targetSet = nullptr;
            const DXGK_VIDPNTARGETMODESET_INTERFACE *targetItf = nullptr;
            status = itf->pfnAcquireTargetModeSet(vidpn, entry.target, &targetSet, &targetItf);
            if (NT_SUCCESS(status) && targetItf) {
                const D3DKMDT_VIDPN_TARGET_MODE *mode = nullptr;
                status = targetItf->pfnAcquirePinnedModeInfo(targetSet, &mode);
                if (NT_SUCCESS(status) && mode) {
                    entry.targetPinned = 1;
                    entry.targetWidth = mode->VideoSignalInfo.ActiveSize.cx;
                    entry.targetHeight = mode->VideoSignalInfo.ActiveSize.cy;
                    entry.vsyncNumerator = mode->VideoSignalInfo.VSyncFreq.Numerator;
                    entry.vsyncDenominator = mode->VideoSignalInfo.VSyncFreq.Denominator;
                    targetItf->pfnReleaseModeInfo(targetSet, mode);
                }
                itf->pfnReleaseTargetModeSet(vidpn, targetSet);
            }
        }
        const D3DKMDT_VIDPN_PRESENT_PATH *next = nullptr;
        // The next path is looked up from the current one, so it must be fetched before the
        // current one is released. At the end of the list next stays null and stops the loop.
        const NTSTATUS nextStatus =
            NT_SUCCESS(status) ? topologyItf->pfnAcquireNextPathInfo(topology, path, &next) : status;
        topologyItf->pfnReleasePathInfo(topology, path);
        path = NT_SUCCESS(nextStatus) ? next : nullptr;
        if (!NT_SUCCESS(status))
            return status;
    }
    *count = n;
    return STATUS_SUCCESS;
}

// Returns the scaling bits for one path. The results differ from plain identity only on OS version
// 0x601, and monitorOnly is also passed on to BuildTargetModeSet.
UINT QxgmScalingSupport(QxgmAdapter *adapter, const D3DKMDT_VIDPN_PRESENT_PATH &path,
                        const QxgmPinnedModes &pinned, PULONG monitorOnly)
{
    *monitorOnly = 0;
    if (adapter->OsVersion != 0x601)
        return kScalingIdentity;
    const ULONG device = QxgmChildUidToDeviceBit(adapter, path.VidPnTargetId);
    *monitorOnly = MonitorOnly(adapter, device, pinned);
    if (*monitorOnly)
        return kScalingIdentity;
    UINT support = 0;
    // This flag offers stretching even on a device without panel scaling; the large-source limit
    // at the end can still take it away.
    if (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION)
        support |= kScalingStretched;
    if (!ScalingDevice(QxgmGetDeviceRecord(adapter, device), device) ||
        (!pinned.sourcePinned && !pinned.targetPinned))
        return support | kScalingIdentity;
    if (!pinned.sourcePinned)
        return support;
    // The source is measured against the size the target will run at: the pinned one, or else the
    // largest mode of the device.
    const ULONG compare =
        pinned.targetPinned ? Packed(pinned.targetWidth, pinned.targetHeight) : LargestMode(adapter, device);
    const bool same = pinned.targetPinned && pinned.sourceWidth == pinned.targetWidth &&
                      pinned.sourceHeight == pinned.targetHeight;
    // Nothing is left to scale when the sizes agree, and a target smaller in either direction
    // cannot hold the source: 1920 x 1200 against 1920 x 1080 gives identity.
    if (same || Narrower(compare, pinned.sourceWidth, pinned.sourceHeight))
        return support | kScalingIdentity;
    support |= kScalingCentered | kScalingStretched | kScalingAspect;
    // A 1024 x 768 source under a 1920 x 1080 target gets all three modes (0xE). A 1680 x 1050
    // source under 1920 x 1200 exceeds 1600 and keeps just centered (0x2).
    if (pinned.sourceWidth > 1600 || pinned.sourceHeight > 1200)
        support &= ~(kScalingStretched | kScalingAspect);
    return support;
}

UINT QxgmRotationSupport(QxgmAdapter *adapter, const QxgmPinnedModes &pinned)
{
    // A pinned palettized source is offered no rotation, whatever the options say.
    if (pinned.sourcePinned && pinned.sourceFormat == D3DDDIFMT_P8)
        return kRotationIdentity;
    const ULONG options = adapter->Display.ModeSet.rotationOptions;
    UINT support = kRotationIdentity;
    // The 90-degree option offers the 270-degree path rotation and the
    // 270-degree option the 90-degree one.
    if (options & 0x4)
        support |= kRotation90;
    if (options & 0x1)
        support |= kRotation180;
    if (options & 0x2)
        support |= kRotation270;
    return support;
}

// Runs the whole enumeration for one adapter; args must not be null, which the DDI entry checks.
NTSTATUS QxgmEnumCofuncModality(QxgmAdapter *adapter, const DXGKARG_ENUMVIDPNCOFUNCMODALITY *args)
{
    const D3DKMDT_HVIDPN vidpn = args->hConstrainingVidPn;
    ULONG extended = 0, twoPaths = 0, singleOnSource1 = 0, primary = 0, all = 0;
    QxgmAnalyzeTopology(adapter, vidpn, &extended, &twoPaths, &singleOnSource1, &primary, &all);

    // With nothing connected here and a LegacyVga adapter in the chain, the VidPN is left
    // untouched and success returned.
    if (!adapter->Hw.LegacyVga && !adapter->Display.Masks.ConnectStatus)
        for (QxgmAdapter *other = adapter->ChainFirst; other; other = other->ChainNext)
            if (other->Hw.LegacyVga)
                return STATUS_SUCCESS;

    Walk w = {};
    w.adapter = adapter;
    w.vidpn = vidpn;
    w.itf = QxgmVidPnInterface(adapter, vidpn);
    if (!w.itf)
        return STATUS_GRAPHICS_INVALID_VIDPN;
    NTSTATUS status = QxgmReadPinnedModes(adapter, vidpn, w.table, &w.paths);
    if (!NT_SUCCESS(status))
        return status;

    // Refreshes the lists that CofuncPath reads, so it has to precede the path walk. A lone path
    // on source 1 needs that list alone; otherwise source 0's list is required, and an extended
    // topology adds source 1's.
    if (singleOnSource1) {
        QxgmUpdateSourceModeList(adapter, extended, twoPaths, 1, primary, all, 0);
    } else {
        if (!QxgmUpdateSourceModeList(adapter, extended, twoPaths, 0, primary, all, 0))
            return STATUS_GRAPHICS_VIDPN_TOPOLOGY_NOT_SUPPORTED;
        if (extended)
            QxgmUpdateSourceModeList(adapter, extended, twoPaths, 1, primary, all, 0);
    }

    D3DKMDT_HVIDPNTOPOLOGY topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *topologyItf = nullptr;
    status = w.itf->pfnGetTopology(vidpn, &topology, &topologyItf);
    if (!NT_SUCCESS(status) || !topologyItf)
        return NT_SUCCESS(status) ? STATUS_GRAPHICS_INVALID_VIDPN : status;
    const D3DKMDT_VIDPN_PRESENT_PATH *path = nullptr;
    status = topologyItf->pfnAcquireFirstPathInfo(topology, &path);
    if (!NT_SUCCESS(status) || !path)
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    // Entry p of the table belongs to this path because both walks start at the first path and
    // follow the same order.
    for (ULONG p = 0; path && p < w.paths; p++) {
        const QxgmPinnedModes &pinned = w.table[p];
        // The acquired path is const, so the support bits are set in a copy, which is then handed
        // to the topology.
        D3DKMDT_VIDPN_PRESENT_PATH copy = *path;
        bool changed = false;
        ULONG monitorOnly = 0;
        // Support is reported only for a transformation still open; one already pinned keeps its
        // bits. With scaling pinned, monitorOnly stays 0.
        if (copy.ContentTransformation.Scaling == D3DKMDT_VPPS_UNPINNED) {
            copy.ContentTransformation.ScalingSupport = QxgmScalingSupport(adapter, copy, pinned, &monitorOnly);
            changed = true;
        }
        if (copy.ContentTransformation.Rotation == D3DKMDT_VPPR_UNPINNED) {
            copy.ContentTransformation.RotationSupport = QxgmRotationSupport(adapter, pinned);
            changed = true;
        }
        if (changed)
            status = topologyItf->pfnUpdatePathSupportInfo(topology, &copy);
        // This value equals neither pivot, so both sets are built unless the path is the pivot
        // itself. With source 0 as the pivot, a path from source 0 builds just its target set,
        // while a path from source 1 builds both.
        ULONG pivot = kNoPivot;
        if (NT_SUCCESS(status)) {
            const ULONG type = args->EnumPivotType;
            // A bad pivot type sets the status instead of returning, because the path is still
            // held and must be released below.
            if (type < D3DKMDT_EPT_VIDPNSOURCE || type > D3DKMDT_EPT_NOPIVOT)
                status = STATUS_INVALID_PARAMETER;
            else if (type == D3DKMDT_EPT_VIDPNSOURCE && copy.VidPnSourceId == args->EnumPivot.VidPnSourceId)
                pivot = kPivotSource;
            else if (type == D3DKMDT_EPT_VIDPNTARGET && copy.VidPnTargetId == args->EnumPivot.VidPnTargetId)
                pivot = kPivotTarget;
        }
        if (NT_SUCCESS(status))
            status = CofuncPath(w, copy, pinned, pivot, monitorOnly);
        const D3DKMDT_VIDPN_PRESENT_PATH *next = nullptr;
        // A failed lookup ends the walk like the end of the list does.
        if (NT_SUCCESS(status) && !NT_SUCCESS(topologyItf->pfnAcquireNextPathInfo(topology, path, &next)))
            next = nullptr;
        topologyItf->pfnReleasePathInfo(topology, path);
        path = next;
        if (!NT_SUCCESS(status)) {
            if (path)
                topologyItf->pfnReleasePathInfo(topology, path);
            return status;
        }
    }
    // Releases a path fetched beyond the recorded count, which the loop never reached.
    if (path)
        topologyItf->pfnReleasePathInfo(topology, path);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiEnumVidPnCofuncModality(const HANDLE hAdapter,
                                                 const DXGKARG_ENUMVIDPNCOFUNCMODALITY *args)
{
    auto adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, 40);
    const NTSTATUS status = QxgmEnumCofuncModality(adapter, args);
    // The closing post code is written on success alone, so a failed enumeration leaves 40 as the
    // last code from this function.
    if (NT_SUCCESS(status))
        QxgmPostCode(adapter, 41);
    return status;
}
