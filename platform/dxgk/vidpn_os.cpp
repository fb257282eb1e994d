// The operating system's way through a VidPN: a recommended topology or a
// functional VidPN the miniport filled is enumerated without a pivot, each
// path's source mode pinned (the monitor's preferred size when offered: the
// preferred mode of its source mode set, else the preferred timing of the
// EDID the system read; else the largest) and enumerated with the source as pivot, the matching target
// mode pinned and enumerated with the target as pivot, checked, committed
// and made visible. The committed VidPN stays with the adapter, readable
// until the next commit replaces it.
#include <algorithm>

#include "kernel_state.h"
#include "sim/dxgk_sim.h"
#include "sim/monitor_modes.h"
#include "sim/nt_sim.h"

namespace simdxgk
{
namespace
{

using RecommendTopologyDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *);
using RecommendFunctionalDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_RECOMMENDFUNCTIONALVIDPN *);
using CofuncDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_ENUMVIDPNCOFUNCMODALITY *);
using SupportedDdi = NTSTATUS(APIENTRY *)(const HANDLE, DXGKARG_ISSUPPORTEDVIDPN *);
using CommitDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_COMMITVIDPN *);
using VisibilityDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_SETVIDPNSOURCEVISIBILITY *);

// Runs one pass of the driver's cofunctional enumeration over the VidPN, in which the driver
// refits its mode sets around the pins made so far. For a source or target pivot only the matching
// id counts, so callers leave the other at 0. A driver without the entry point gives
// STATUS_NOT_SUPPORTED, which ends CarryOut like any other failure.
NTSTATUS Cofunc(detail::AdapterRecord &record, D3DKMDT_HVIDPN vidpn,
                D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE type, UINT source = 0, UINT target = 0)
{
    auto ddi = reinterpret_cast<CofuncDdi>(detail::State().table.DxgkDdiEnumVidPnCofuncModality);
    if (!ddi)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_ENUMVIDPNCOFUNCMODALITY args = {vidpn, type, {source, target}};
    return ddi(record.context, &args);
}

UINT Area(const D3DKMDT_VIDPN_SOURCE_MODE &m)
{
    // The product is 32-bit: 1920 x 1080 gives 2073600 and 7680 x 4320 gives 33177600, both far
    // below the wrap at 2^32.
    return m.Format.Graphics.PrimSurfSize.cx * m.Format.Graphics.PrimSurfSize.cy;
}

// A 32-bit source mode of the size; 0 when the set has none.
UINT SizedMode(const std::vector<D3DKMDT_VIDPN_SOURCE_MODE> &modes, UINT width, UINT height)
{
    // The first match wins, so of two modes with the same size the earlier in the set is taken.
    // Callers test the returned id as a condition, which makes 0 mean "no mode".
    for (const auto &m : modes)
        if (m.Format.Graphics.PixelFormat == D3DDDIFMT_A8R8G8B8 &&
            m.Format.Graphics.PrimSurfSize.cx == width && m.Format.Graphics.PrimSurfSize.cy == height)
            return m.Id;
    return 0;
}

// The size of the first detailed timing of an EDID base block (the
// monitor's preferred timing; an interlaced one gives the lines of one
// field, the frame has twice as many); false when there is none.
bool EdidPreferredSize(const std::vector<uint8_t> &edid, UINT *width, UINT *height)
{
    constexpr size_t kBlock = 128, kDetailed = 54;
    // The length test must come first: the reads below reach byte 71 (54 + 17), which a shorter
    // block may not have. A pixel clock of zero marks the 18 bytes as some other descriptor and
    // not a timing.
    if (edid.size() < kBlock || (edid[kDetailed] == 0 && edid[kDetailed + 1] == 0))
        return false;
    // Each active size is split, the low eight bits in a byte of its own and the high four in the
    // upper half of a shared byte. A width of 1920 is 0x780: 0x80 in the first byte and 7 in the
    // upper nibble. With the interlaced bit set, 540 stored lines become a height of 1080.
    const bool interlaced = (edid[kDetailed + 17] & 0x80) != 0;
    *width = edid[kDetailed + 2] | (edid[kDetailed + 4] >> 4) << 8;
    *height = (edid[kDetailed + 5] | (edid[kDetailed + 7] >> 4) << 8) * (interlaced ? 2u : 1u);
    return *width && *height;
}

// The monitor's preferred size when the set offers it, else the largest
// 32-bit mode (the largest of any format when there is none).
UINT ChooseSourceMode(int index, const std::vector<D3DKMDT_VIDPN_SOURCE_MODE> &modes, UINT target)
{
    // The monitor's own mode set is asked first. A preferred mode whose size the source set lacks
    // doesn't end the search; the loop goes on, and then the EDID gets its turn.
    for (const auto &monitor : MonitorSourceModes(index, target))
        if (monitor.Preference == D3DKMDT_MP_PREFERRED)
            if (const UINT id = SizedMode(modes, monitor.VideoSignalInfo.ActiveSize.cx,
                                          monitor.VideoSignalInfo.ActiveSize.cy))
                return id;
    for (const Child &child : Children(index)) {
        UINT width = 0, height = 0;
        // The descriptor is matched by child id and must be connected, so the EDID of a monitor on
        // another target can't decide the size here.
        if (child.descriptor.ChildUid == target && child.connected &&
            EdidPreferredSize(child.edid, &width, &height))
            if (const UINT id = SizedMode(modes, width, height))
                return id;
    }
    const D3DKMDT_VIDPN_SOURCE_MODE *best = nullptr;
    for (const auto &m : modes) {
        const bool wide = m.Format.Graphics.PixelFormat == D3DDDIFMT_A8R8G8B8;
        const bool bestWide = best && best->Format.Graphics.PixelFormat == D3DDDIFMT_A8R8G8B8;
        // Format ranks before area: an 800x600 A8R8G8B8 mode beats a 1920x1080 mode of another
        // format. Area decides only between modes of the same rank, and the strict comparison
        // keeps the earlier one on a tie.
        if (!best || (wide && !bestWide) || (wide == bestWide && Area(m) > Area(*best)))
            best = &m;
    }
    // An empty set gives 0, which CarryOut passes on to the pin.
    return best ? best->Id : 0;
}

// The refresh of the preferred timing of the monitor on a target, in
// millihertz (the field rate of an interlaced one); 0 when it gives none.
unsigned long long PreferredRefresh(int index, UINT target)
{
    constexpr size_t kDetailed = 54;
    for (const Child &child : Children(index)) {
        // The size test guards the raw reads from the descriptor at byte 54 that follow.
        if (child.descriptor.ChildUid != target || !child.connected || child.edid.size() < 128)
            continue;
        const uint8_t *d = child.edid.data() + kDetailed;
        const unsigned long long clock = d[0] | d[1] << 8;
        // Totals are active plus blanking, each 12 bits wide. The upper nibble of the shared byte
        // belongs to the active part and the lower nibble to the blanking.
        const unsigned long long hTotal = (d[2] | (d[4] & 0xF0) << 4) + (d[3] | (d[4] & 0x0F) << 8);
        const unsigned long long vField = (d[5] | (d[7] & 0xF0) << 4) + (d[6] | (d[7] & 0x0F) << 8);
        const bool interlaced = (d[17] & 0x80) != 0;
        // An interlaced frame is two fields plus one line, as each field is half a line longer
        // than stored. For 1080i the field is 540 + 22 = 562 lines, so the frame has 1125. The
        // zero test below keeps a blank descriptor from dividing by zero.
        const unsigned long long frame = hTotal * (interlaced ? vField * 2 + 1 : vField);
        // The clock is stored in units of 10 kHz, hence the factor 10000, and the 1000 turns hertz
        // into millihertz. For 1080p, 14850 with 2200 x 1125 gives 60000; for 1080i, 7425 doubled
        // for the two fields over the same frame gives 60000 too. The 64-bit type is needed, as
        // the product is far beyond 32 bits.
        if (clock && frame)
            return clock * 10000 * 1000 * (interlaced ? 2 : 1) / frame;
    }
    return 0;
}

// A target mode of the source's size as the system picks it: the
// monitor's preferred refresh (within half a hertz), else the one nearest
// 60 Hz; else the first offered.
UINT ChooseTargetMode(int index, UINT target, const std::vector<D3DKMDT_VIDPN_TARGET_MODE> &modes, UINT width,
                      UINT height, UINT wishedHertz = 0)
{
    // A wished rate replaces the monitor's preferred one, and 0 means no wish. It is a preference
    // and not a condition: when no mode comes close, the choice still falls to the mode nearest 60
    // Hz.
    const unsigned long long preferred =
        wishedHertz ? wishedHertz * 1000ull : PreferredRefresh(index, target);
    const D3DKMDT_VIDPN_TARGET_MODE *best = nullptr;
    unsigned long long bestDistance = 0;
    bool bestPreferred = false;
    for (const auto &m : modes) {
        const D3DKMDT_VIDEO_SIGNAL_INFO &s = m.VideoSignalInfo;
        // The zero denominator is skipped before the division below.
        if (s.ActiveSize.cx != width || s.ActiveSize.cy != height || !s.VSyncFreq.Denominator)
            continue;
        const unsigned long long milli = 1000ull * s.VSyncFreq.Numerator / s.VSyncFreq.Denominator;
        // The values are unsigned, so the smaller is taken from the larger. With no preferred rate
        // this is the whole rate, and the test of preferred on the next line keeps it from
        // counting as a match.
        const unsigned long long off = milli > preferred ? milli - preferred : preferred - milli;
        const bool isPreferred = preferred && off < 500;
        // The distance has two meanings, from the preferred rate for a match and from 60 Hz
        // otherwise. They are compared only between modes of the same kind, which the condition
        // below ensures. With a preferred rate of 60000, a 60000/1001 mode gives 59940, is 60 off
        // and counts as a match; a mode at 59000 doesn't.
        const unsigned long long distance = isPreferred ? off : milli > 60000 ? milli - 60000 : 60000 - milli;
        if (!best || (isPreferred && !bestPreferred) || (isPreferred == bestPreferred && distance < bestDistance)) {
            best = &m;
            bestDistance = distance;
            bestPreferred = isPreferred;
        }
    }
    if (best)
        return best->Id;
    // Reached when no mode has the source's size; the first one is then returned whatever its
    // size, and 0 for an empty set.
    return modes.empty() ? 0 : modes.front().Id;
}

// Carries a filled VidPN through to a commit; the adapter keeps it when it
// was committed, else it is destroyed.
// After a commit, as the operating system does: a shared primary of each
// committed source's pinned mode, set as its scan-out with ModeChange. The
// primaries of the commit before go.
void ScanOutPrimaries(detail::AdapterRecord &record, D3DKMDT_HVIDPN vidpn,
                      const std::vector<D3DKMDT_VIDPN_PRESENT_PATH> &paths)
{
    const VidPnView view = ReadVidPn(vidpn);
    // Both sources are visited, not just those with a path, so that a source dropped by this
    // commit also loses its old primary.
    for (UINT source = 0; source < 2; source++) {
        if (record.primaries[source]) {
            DestroyAllocations(record.index, {record.primaries[source]});
            // Cleared at once, so that a source that gets no new primary below doesn't keep a
            // handle to a destroyed allocation.
            record.primaries[source] = 0;
        }
        bool committed = false;
        for (const auto &path : paths)
            committed |= path.VidPnSourceId == source;
        auto found = view.sources.find(source);
        if (!committed || found == view.sources.end() || !found->second.pinned)
            continue;
        for (const auto &mode : found->second.modes) {
            if (mode.Id != found->second.pinnedId)
                continue;
            D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {};
            data.Width = mode.Format.Graphics.PrimSurfSize.cx;
            data.Height = mode.Format.Graphics.PrimSurfSize.cy;
            data.Format = static_cast<D3DDDIFORMAT>(mode.Format.Graphics.PixelFormat);
            data.RefreshRate = {60, 1};
            data.VidPnSourceId = source;
            Allocation primary;
            // A failed creation leaves the source without a primary and without a scan-out
            // address. It isn't reported, as the commit has already been made.
            if (!NT_SUCCESS(CreateStandardAllocation(
                    record.index, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data, &primary)))
                break;
            record.primaries[source] = primary.handle;
            record.primarySizes[source] = {LONG(data.Width), LONG(data.Height)};
            DXGK_SETVIDPNSOURCEADDRESS_FLAGS flags = {};
            flags.ModeChange = 1;
            SetVidPnSourceAddress(record.index, source, primary, flags.Value);
            break;
        }
    }
}

// A source mode of the set with the size and format; 0 when it has none.
UINT WishedSourceMode(const std::vector<D3DKMDT_VIDPN_SOURCE_MODE> &modes, const SourceModeRequest &wish)
{
    for (const auto &m : modes)
        if (m.Format.Graphics.PixelFormat == wish.format && m.Format.Graphics.PrimSurfSize.cx == wish.width &&
            m.Format.Graphics.PrimSurfSize.cy == wish.height)
            return m.Id;
    return 0;
}

// Takes over the VidPN: it is destroyed on each failure and kept in the record on success, so
// callers must not destroy it afterwards. Modes already pinned, as in a functional VidPN, are left
// alone and just the unpinned ones are chosen. With wishes, the source mode must have the wished
// size and format. The callers hold a PassiveScope around it, as it opens none itself.
NTSTATUS CarryOut(detail::AdapterRecord &record, D3DKMDT_HVIDPN vidpn,
                  const std::map<UINT, SourceModeRequest> *wishes = nullptr)
{
    const auto &table = detail::State().table;
    // Taken before any pin, so the loop below walks a fixed list while the mode sets change under
    // it.
    const std::vector<D3DKMDT_VIDPN_PRESENT_PATH> paths = ReadVidPn(vidpn).paths;
    NTSTATUS status =
        paths.empty() ? STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY : Cofunc(record, vidpn, D3DKMDT_EPT_NOPIVOT);
    for (const auto &path : paths) {
        if (!NT_SUCCESS(status))
            break;
        // Read afresh for each path, since the enumerations for the path before may have changed
        // the sets. A second path from the same source finds it pinned, skips the source step and
        // chooses its target mode by the size already pinned.
        VidPnView view = ReadVidPn(vidpn);
        const auto &source = view.sources[path.VidPnSourceId];
        const SourceModeRequest *wish = nullptr;
        if (wishes && wishes->count(path.VidPnSourceId))
            wish = &wishes->at(path.VidPnSourceId);
        if (!source.pinned) {
            const UINT id = wish ? WishedSourceMode(source.modes, *wish)
                                 : ChooseSourceMode(record.index, source.modes, path.VidPnTargetId);
            // A wish that the set doesn't offer arrives here as id 0. A refused pin ends the whole
            // attempt with STATUS_GRAPHICS_INVALID_VIDPN, before anything is committed.
            if (!PinVidPnSourceMode(vidpn, path.VidPnSourceId, id)) {
                status = STATUS_GRAPHICS_INVALID_VIDPN;
                break;
            }
            status = Cofunc(record, vidpn, D3DKMDT_EPT_VIDPNSOURCE, path.VidPnSourceId);
            if (!NT_SUCCESS(status))
                break;
            // The source pivot may have narrowed the target modes, so the view must be renewed
            // before one is chosen. This replaces what the reference named source was bound to,
            // which is why the pinned source is looked up again below.
            view = ReadVidPn(vidpn);
        }
        const auto &pinnedSource = view.sources[path.VidPnSourceId];
        UINT width = 0, height = 0;
        for (const auto &m : pinnedSource.modes)
            if (m.Id == pinnedSource.pinnedId) {
                width = m.Format.Graphics.PrimSurfSize.cx;
                height = m.Format.Graphics.PrimSurfSize.cy;
            }
        const auto &target = view.targets[path.VidPnTargetId];
        if (!target.pinned) {
            if (!PinVidPnTargetMode(vidpn, path.VidPnTargetId,
                                    ChooseTargetMode(record.index, path.VidPnTargetId, target.modes, width,
                                                     height, wish ? wish->refresh : 0))) {
                status = STATUS_GRAPHICS_INVALID_VIDPN;
                break;
            }
            // A failure here is caught at the top of the next round or, for the last path, by the
            // test after the loop.
            status = Cofunc(record, vidpn, D3DKMDT_EPT_VIDPNTARGET, 0, path.VidPnTargetId);
        }
    }
    if (NT_SUCCESS(status)) {
        // The answer starts as FALSE, so a driver that returns success without filling it in
        // counts as not supporting the VidPN.
        DXGKARG_ISSUPPORTEDVIDPN check = {vidpn, FALSE};
        auto supported = reinterpret_cast<SupportedDdi>(table.DxgkDdiIsSupportedVidPn);
        status = supported ? supported(record.context, &check) : STATUS_NOT_SUPPORTED;
        if (NT_SUCCESS(status) && !check.IsVidPnSupported)
            status = STATUS_GRAPHICS_INVALID_VIDPN;
    }
    if (NT_SUCCESS(status)) {
        // The commit covers all sources at once and names no primary allocation; the primaries are
        // made by ScanOutPrimaries once the commit has succeeded.
        DXGKARG_COMMITVIDPN commit = {vidpn, D3DDDI_ID_ALL, D3DKMDT_MCC_ENFORCE, nullptr, 0};
        auto ddi = reinterpret_cast<CommitDdi>(table.DxgkDdiCommitVidPn);
        status = ddi ? ddi(record.context, &commit) : STATUS_NOT_SUPPORTED;
    }
    // The previously committed VidPN is still in the record at this point and stays there, so a
    // failed attempt leaves it readable.
    if (!NT_SUCCESS(status)) {
        DestroyVidPn(vidpn);
        return status;
    }
    // The old VidPN goes only after the new one was accepted. The comparison keeps the VidPN just
    // committed from being destroyed if it is the same handle.
    if (record.committedVidPn && record.committedVidPn != vidpn)
        DestroyVidPn(record.committedVidPn);
    record.committedVidPn = vidpn;
    ScanOutPrimaries(record, vidpn, paths);
    auto visible = reinterpret_cast<VisibilityDdi>(table.DxgkDdiSetVidPnSourceVisibility);
    // A source that feeds two targets appears in two paths but is shown once. This comes after
    // ScanOutPrimaries, so the scan-out address is set before the source is made visible, and the
    // result of the call doesn't change the outcome.
    bool shown[2] = {false, false};
    for (const auto &path : paths)
        if (visible && path.VidPnSourceId < 2 && !shown[path.VidPnSourceId]) {
            shown[path.VidPnSourceId] = true;
            DXGKARG_SETVIDPNSOURCEVISIBILITY args = {path.VidPnSourceId, TRUE};
            visible(record.context, &args);
        }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS BootVidPn(int index, UINT source, UINT reason)
{
    detail::AdapterRecord *record = detail::StartedRecord(index);
    auto ddi = reinterpret_cast<RecommendTopologyDdi>(detail::State().table.DxgkDdiRecommendVidPnTopology);
    if (!record || !ddi)
        return STATUS_INVALID_PARAMETER;
    detail::PassiveScope passive;
    // The driver fills this new VidPN with a topology. It is destroyed here if the driver
    // declines; after that CarryOut owns it.
    const D3DKMDT_HVIDPN vidpn = CreateVidPn();
    DXGKARG_RECOMMENDVIDPNTOPOLOGY args = {vidpn, source, reason};
    const NTSTATUS status = ddi(record->context, &args);
    if (!NT_SUCCESS(status)) {
        DestroyVidPn(vidpn);
        return status;
    }
    return CarryOut(*record, vidpn);
}

NTSTATUS RecommendAndCommitFunctionalVidPn(int index, D3DKMDT_RECOMMENDFUNCTIONALVIDPN_REASON reason,
                                           PVOID data, UINT size)
{
    detail::AdapterRecord *record = detail::StartedRecord(index);
    auto ddi =
        reinterpret_cast<RecommendFunctionalDdi>(detail::State().table.DxgkDdiRecommendFunctionalVidPn);
    if (!record || !ddi)
        return STATUS_INVALID_PARAMETER;
    detail::PassiveScope passive;
    const D3DKMDT_HVIDPN vidpn = CreateVidPn();
    DXGKARG_RECOMMENDFUNCTIONALVIDPN args = {};
    args.RecommendationReason = reason;
    args.PrivateDriverDataSize = size;
    args.pPrivateDriverData = data;
    // The driver writes its recommendation into this VidPN. CarryOut then respects the modes it
    // pinned and chooses any it left open.
    args.hRecommendedFunctionalVidPn = vidpn;
    const NTSTATUS status = ddi(record->context, &args);
    if (!NT_SUCCESS(status)) {
        DestroyVidPn(vidpn);
        return status;
    }
    return CarryOut(*record, vidpn);
}

namespace
{

// A VidPN holding the committed paths (of one source, or all).
D3DKMDT_HVIDPN CopyCommittedPaths(detail::AdapterRecord &record, const UINT *onlySource = nullptr)
{
    // Copies just the ids, scaling and rotation of each path, not the pinned modes, so the mode
    // choice can start anew. The caller must have checked that there is a committed VidPN, and it
    // owns the copy.
    const D3DKMDT_HVIDPN vidpn = CreateVidPn();
    for (const auto &p : ReadVidPn(record.committedVidPn).paths)
        if (!onlySource || p.VidPnSourceId == *onlySource)
            AddVidPnPath(vidpn, {p.VidPnSourceId, p.VidPnTargetId, p.ContentTransformation.Scaling,
                                 p.ContentTransformation.Rotation});
    return vidpn;
}

} // namespace

// Lists what the source could be set to without touching the committed VidPN: a first copy yields
// the source modes, then each is tried in a further copy to learn its refresh rates. The rates are
// those of the source's first path, even when it feeds several targets.
std::vector<SourceModeChoice> SourceModeChoices(int index, UINT source)
{
    std::vector<SourceModeChoice> out;
    detail::AdapterRecord *record = detail::StartedRecord(index);
    if (!record || !record->committedVidPn)
        return out;
    detail::PassiveScope passive;
    const D3DKMDT_HVIDPN vidpn = CopyCommittedPaths(*record, &source);
    const VidPnView first = ReadVidPn(vidpn);
    if (first.paths.empty() || !NT_SUCCESS(Cofunc(*record, vidpn, D3DKMDT_EPT_NOPIVOT))) {
        DestroyVidPn(vidpn);
        return out;
    }
    const UINT target = first.paths.front().VidPnTargetId;
    // Copied out before the VidPN is destroyed, as the loop below runs after that.
    const std::vector<D3DKMDT_VIDPN_SOURCE_MODE> modes = ReadVidPn(vidpn).sources[source].modes;
    DestroyVidPn(vidpn);
    for (const auto &m : modes) {
        SourceModeChoice choice;
        choice.width = m.Format.Graphics.PrimSurfSize.cx;
        choice.height = m.Format.Graphics.PrimSurfSize.cy;
        choice.format = m.Format.Graphics.PixelFormat;
        // Pinned in a VidPN of its own, as the system does before a commit.
        const D3DKMDT_HVIDPN probe = CopyCommittedPaths(*record, &source);
        if (NT_SUCCESS(Cofunc(*record, probe, D3DKMDT_EPT_NOPIVOT))) {
            // The mode is looked up again by size and format because this is another VidPN, whose
            // ids needn't be those of the first.
            const UINT id = WishedSourceMode(ReadVidPn(probe).sources[source].modes,
                                             {choice.width, choice.height, choice.format, 0});
            if (PinVidPnSourceMode(probe, source, id) &&
                NT_SUCCESS(Cofunc(*record, probe, D3DKMDT_EPT_VIDPNSOURCE, source))) {
                VidPnView pinned = ReadVidPn(probe);
                for (const auto &t : pinned.targets[target].modes) {
                    const D3DKMDT_VIDEO_SIGNAL_INFO &signal = t.VideoSignalInfo;
                    if (signal.ActiveSize.cx != choice.width || signal.ActiveSize.cy != choice.height ||
                        !signal.VSyncFreq.Denominator)
                        continue;
                    // Rounded to the nearest hertz: 60000/1001 becomes (60000 + 500) / 1001 = 60.
                    // Passed back as a wish, 60 finds that mode again, since ChooseTargetMode
                    // accepts anything less than half a hertz away. The 64-bit constant keeps the
                    // sum from wrapping.
                    const UINT hertz =
                        UINT((signal.VSyncFreq.Numerator + signal.VSyncFreq.Denominator / 2ull) /
                             signal.VSyncFreq.Denominator);
                    if (std::find(choice.refreshRates.begin(), choice.refreshRates.end(), hertz) ==
                        choice.refreshRates.end())
                        choice.refreshRates.push_back(hertz);
                }
            }
        }
        DestroyVidPn(probe);
        // The choice is listed even when the probe failed; its list of refresh rates is then
        // empty.
        out.push_back(choice);
    }
    return out;
}

// Commits the present paths again with new source modes. A wish for a source without a committed
// path has no effect, as CarryOut looks wishes up by path.
NTSTATUS CommitSourceModes(int index, const std::map<UINT, SourceModeRequest> &modes)
{
    detail::AdapterRecord *record = detail::StartedRecord(index);
    if (!record || !record->committedVidPn)
        return STATUS_INVALID_PARAMETER;
    // The sources not asked for keep their committed modes.
    std::map<UINT, SourceModeRequest> wishes = modes;
    // Asked-for sources are left as they are by the count test below. The others become wishes
    // with refresh 0, so their size and format are fixed while the target rate is chosen by the
    // monitor's preference.
    const VidPnView committed = ReadVidPn(record->committedVidPn);
    for (const auto &[source, set] : committed.sources)
        if (!wishes.count(source) && set.pinned)
            for (const auto &m : set.modes)
                if (m.Id == set.pinnedId)
                    wishes[source] = {UINT(m.Format.Graphics.PrimSurfSize.cx),
                                      UINT(m.Format.Graphics.PrimSurfSize.cy),
                                      UINT(m.Format.Graphics.PixelFormat), 0};
    detail::PassiveScope passive;
    return CarryOut(*record, CopyCommittedPaths(*record), &wishes);
}

// The adapter still owns the handle, and the next successful commit destroys it, so callers should
// read it and not keep or destroy it. An index without a record gives null.
D3DKMDT_HVIDPN CommittedVidPn(int index)
{
    detail::AdapterRecord *record = detail::Find(index);
    return record ? record->committedVidPn : nullptr;
}

} // namespace simdxgk
