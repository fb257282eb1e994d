// The graphics kernel's VidPN objects: a VidPN of paths with a source mode
// set per source and a target mode set per target, and the interfaces the
// miniport reaches them through. Every handle the miniport gets (topology,
// mode sets, path and mode records) is a live acquisition: releasing it
// ends it, a stale or foreign handle is refused, and the acquisitions still
// held are counted for the tests.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

#include "kernel_state.h"
#include "sim/dxgk_sim.h"
#include "sim/mode_set.h"

namespace
{

// A VidPN's mode set: the graphics kernel's mode-set object (which counts
// every record it lends) and the mode the operating system pinned.
struct SourceTraits {
    // Id, Stride, ColorBasis and PixelValueAccessMode are left out, so two modes that differ only
    // in those count as the same.
    static bool Same(const D3DKMDT_VIDPN_SOURCE_MODE &a, const D3DKMDT_VIDPN_SOURCE_MODE &b)
    {
        const D3DKMDT_GRAPHICS_RENDERING_FORMAT &x = a.Format.Graphics, &y = b.Format.Graphics;
        return a.Type == b.Type && x.PrimSurfSize.cx == y.PrimSurfSize.cx &&
               x.PrimSurfSize.cy == y.PrimSurfSize.cy && x.VisibleRegionSize.cx == y.VisibleRegionSize.cx &&
               x.VisibleRegionSize.cy == y.VisibleRegionSize.cy && x.PixelFormat == y.PixelFormat;
    }
    // Source modes carry no preference, so this is constant; it exists to give both traits the
    // same shape for ModeSet.
    static bool Preferred(const D3DKMDT_VIDPN_SOURCE_MODE &) { return false; }
    static void SetId(D3DKMDT_VIDPN_SOURCE_MODE &mode, UINT id) { mode.Id = id; }
};
struct TargetTraits {
    // Id and Preference are not compared. The refresh rate is matched by numerator and
    // denominator, not by value, so 60/1 and 60000/1000 are two different modes.
    static bool Same(const D3DKMDT_VIDPN_TARGET_MODE &a, const D3DKMDT_VIDPN_TARGET_MODE &b)
    {
        const D3DKMDT_VIDEO_SIGNAL_INFO &x = a.VideoSignalInfo, &y = b.VideoSignalInfo;
        return x.VideoStandard == y.VideoStandard && x.ActiveSize.cx == y.ActiveSize.cx &&
               x.ActiveSize.cy == y.ActiveSize.cy && x.TotalSize.cx == y.TotalSize.cx &&
               x.TotalSize.cy == y.TotalSize.cy && x.VSyncFreq.Numerator == y.VSyncFreq.Numerator &&
               x.VSyncFreq.Denominator == y.VSyncFreq.Denominator && x.ScanLineOrdering == y.ScanLineOrdering;
    }
    static bool Preferred(const D3DKMDT_VIDPN_TARGET_MODE &mode) { return mode.Preference == D3DKMDT_MP_PREFERRED; }
    static void SetId(D3DKMDT_VIDPN_TARGET_MODE &mode, UINT id) { mode.Id = id; }
};

// The pin is kept as an ID, not as a pointer to a mode; pinnedId means something only while pinned
// is true.
template <typename Mode, typename Traits> struct VidPnModeSet {
    simdxgk::ModeSet<Mode, Traits> set;
    bool pinned = false;
    UINT pinnedId = 0;
};
using SourceSet = VidPnModeSet<D3DKMDT_VIDPN_SOURCE_MODE, SourceTraits>;
using TargetSet = VidPnModeSet<D3DKMDT_VIDPN_TARGET_MODE, TargetTraits>;

// A set sits in one of the three containers at a time and moves between them by unique_ptr. Its
// address therefore stays the same, which the raw pointers in SetHandle depend on. Retired sets
// are kept until the VidPN goes, because handles and lent records may still refer to them.
template <typename Set> struct SetsOf {
    std::map<UINT, std::unique_ptr<Set>> assigned;
    std::vector<std::unique_ptr<Set>> created; // new sets not yet assigned
    std::vector<std::unique_ptr<Set>> retired; // replaced by an assignment

    // Creates an empty set at the first request for an ID, so merely looking one up adds it to
    // assigned and makes it show up in ReadVidPn.
    Set &Of(UINT id)
    {
        auto &slot = assigned[id];
        if (!slot)
            slot = std::make_unique<Set>();
        return *slot;
    }
    // Counts new and retired sets too, so a mode record the miniport still holds does not drop out
    // of the total when its set is replaced.
    size_t Outstanding() const
    {
        size_t n = 0;
        for (const auto &entry : assigned)
            n += entry.second->set.Outstanding();
        for (const auto &set : created)
            n += set->set.Outstanding();
        for (const auto &set : retired)
            n += set->set.Outstanding();
        return n;
    }
};

// The order of the paths matters: it is the order in which the miniport enumerates them.
struct VidPnObject {
    std::vector<D3DKMDT_VIDPN_PRESENT_PATH> paths;
    SetsOf<SourceSet> sources;
    SetsOf<TargetSet> targets;
};

// A mode set handed to the miniport: which VidPN and which source or target.
struct SetHandle {
    uintptr_t vidpn;
    bool target;
    UINT id;
    // The type is erased here, so the target flag has to be checked before casting back, as SetOf
    // does.
    void *set;    // the SourceSet or TargetSet
    bool created; // a new set: assigning it replaces the source's (target's) set
};

struct VidPnState {
    // VidPNs and mode sets draw from the same counter, shifted left by four. The low bits tell the
    // kinds apart: 0 for a VidPN, bit 0 for its topology, bit 1 for a mode set.
    uintptr_t nextId = 0x1000;
    std::map<uintptr_t, std::unique_ptr<VidPnObject>> vidpns;
    std::map<uintptr_t, SetHandle> sets; // acquired mode sets
    // Holds the address of each copy made by Acquire until Release takes it out; modes are counted
    // by their own sets instead.
    std::set<const void *> records;      // acquired path and mode records
    // Counts handles and records that were turned away; VidPnRefusedHandles reports it.
    size_t refused = 0;
};

VidPnState &S()
{
    static VidPnState state;
    return state;
}

// Looks the handle up by value and never dereferences it, so any stale or made-up number is merely
// counted and answered with null.
VidPnObject *VidPnOf(HANDLE handle)
{
    auto it = S().vidpns.find(reinterpret_cast<uintptr_t>(handle));
    if (it == S().vidpns.end()) {
        S().refused++;
        return nullptr;
    }
    return it->second.get();
}

// The topology handle of a VidPN is the VidPN's own handle with bit 0 set.
VidPnObject *TopologyOf(D3DKMDT_HVIDPNTOPOLOGY handle)
{
    // A plain VidPN handle has bit 0 clear and is refused here, so the two kinds cannot be mixed
    // up. With the bit taken off, VidPnOf does the rest of the check.
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (!(value & 1)) {
        S().refused++;
        return nullptr;
    }
    return VidPnOf(reinterpret_cast<HANDLE>(value & ~uintptr_t(1)));
}

// Hands out a heap copy, so later changes to the VidPN's paths do not show in a record already
// held. The copy lives until it goes back through Release.
template <typename T> const T *Acquire(const T &record)
{
    T *copy = new T(record);
    S().records.insert(copy);
    return copy;
}

// The address must be in the set before anything is deleted: a foreign pointer or a second release
// of the same record is counted and refused without touching the memory.
template <typename T> NTSTATUS Release(const T *record)
{
    if (!record || !S().records.erase(record)) {
        S().refused++;
        return STATUS_INVALID_PARAMETER;
    }
    delete record;
    return STATUS_SUCCESS;
}

// ---- Topology ----

NTSTATUS APIENTRY GetNumPaths(D3DKMDT_HVIDPNTOPOLOGY topology, SIZE_T *count)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !count)
        return STATUS_INVALID_PARAMETER;
    *count = v->paths.size();
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY GetNumPathsFromSource(D3DKMDT_HVIDPNTOPOLOGY topology, UINT source, SIZE_T *count)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !count)
        return STATUS_INVALID_PARAMETER;
    *count = std::count_if(v->paths.begin(), v->paths.end(),
                           [&](const D3DKMDT_VIDPN_PRESENT_PATH &p) { return p.VidPnSourceId == source; });
    // The count is written in either case, so a source without paths yields both 0 and the error
    // status.
    return *count ? STATUS_SUCCESS : STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY;
}

// The index counts only the paths of this source. With paths 0 to 5, 1 to 6 and 0 to 7, source 0
// at index 1 gives target 7.
NTSTATUS APIENTRY EnumPathTargetsFromSource(D3DKMDT_HVIDPNTOPOLOGY topology, UINT source, SIZE_T index,
                                            UINT *target)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !target)
        return STATUS_INVALID_PARAMETER;
    SIZE_T n = 0;
    bool any = false;
    for (const D3DKMDT_VIDPN_PRESENT_PATH &p : v->paths) {
        if (p.VidPnSourceId != source)
            continue;
        any = true;
        if (n++ == index) {
            *target = p.VidPnTargetId;
            return STATUS_SUCCESS;
        }
    }
    // Separates an index past the source's last path from a source that has no path at all.
    return any ? STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY : STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY;
}

NTSTATUS APIENTRY GetPathSourceFromTarget(D3DKMDT_HVIDPNTOPOLOGY topology, UINT target, UINT *source)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !source)
        return STATUS_INVALID_PARAMETER;
    // Gives the source of the first path that leads to the target.
    for (const D3DKMDT_VIDPN_PRESENT_PATH &p : v->paths)
        if (p.VidPnTargetId == target) {
            *source = p.VidPnSourceId;
            return STATUS_SUCCESS;
        }
    return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
}

NTSTATUS APIENTRY AcquirePathInfo(D3DKMDT_HVIDPNTOPOLOGY topology, UINT source, UINT target,
                                  const D3DKMDT_VIDPN_PRESENT_PATH **path)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !path)
        return STATUS_INVALID_PARAMETER;
    // Source and target must both match; what the caller receives is a copy it has to release.
    for (const D3DKMDT_VIDPN_PRESENT_PATH &p : v->paths)
        if (p.VidPnSourceId == source && p.VidPnTargetId == target) {
            *path = Acquire(p);
            return STATUS_SUCCESS;
        }
    return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
}

NTSTATUS APIENTRY AcquireFirstPathInfo(D3DKMDT_HVIDPNTOPOLOGY topology,
                                       const D3DKMDT_VIDPN_PRESENT_PATH **first)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !first)
        return STATUS_INVALID_PARAMETER;
    *first = nullptr;
    // With the output already null, an empty topology ends the enumeration at once, and there is
    // nothing to release.
    if (v->paths.empty())
        return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
    *first = Acquire(v->paths.front());
    return STATUS_SUCCESS;
}

// The given record must still be held, so a caller walking the paths releases it only after asking
// for the next one. This call does not release it.
NTSTATUS APIENTRY AcquireNextPathInfo(D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH *path,
                                      const D3DKMDT_VIDPN_PRESENT_PATH **next)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !next || !path || !S().records.count(path))
        return STATUS_INVALID_PARAMETER;
    *next = nullptr;
    // The record is a copy, so its place in the list is found by its source and target. Testing i
    // + 1 skips the last path, which has no successor, and copes with an empty list. A path
    // removed in the meantime also ends the enumeration.
    for (size_t i = 0; i + 1 < v->paths.size(); i++)
        if (v->paths[i].VidPnSourceId == path->VidPnSourceId &&
            v->paths[i].VidPnTargetId == path->VidPnTargetId) {
            *next = Acquire(v->paths[i + 1]);
            return STATUS_SUCCESS;
        }
    return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
}

NTSTATUS APIENTRY UpdatePathSupportInfo(D3DKMDT_HVIDPNTOPOLOGY topology,
                                        const D3DKMDT_VIDPN_PRESENT_PATH *path)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !path)
        return STATUS_INVALID_PARAMETER;
    // Only the scaling and rotation support flags are taken over; other differences in the
    // caller's record are ignored. The record need not be one acquired here.
    for (D3DKMDT_VIDPN_PRESENT_PATH &p : v->paths)
        if (p.VidPnSourceId == path->VidPnSourceId && p.VidPnTargetId == path->VidPnTargetId) {
            p.ContentTransformation.ScalingSupport = path->ContentTransformation.ScalingSupport;
            p.ContentTransformation.RotationSupport = path->ContentTransformation.RotationSupport;
            return STATUS_SUCCESS;
        }
    return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
}

// The topology handle must be valid, but records are tracked in one common set, so it is not
// checked which VidPN the record came from.
NTSTATUS APIENTRY ReleasePathInfo(D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH *path)
{
    if (!TopologyOf(topology))
        return STATUS_INVALID_PARAMETER;
    return Release(path);
}

NTSTATUS APIENTRY CreateNewPathInfo(D3DKMDT_HVIDPNTOPOLOGY topology, D3DKMDT_VIDPN_PRESENT_PATH **path)
{
    if (!TopologyOf(topology) || !path)
        return STATUS_INVALID_PARAMETER;
    *path = const_cast<D3DKMDT_VIDPN_PRESENT_PATH *>(Acquire(D3DKMDT_VIDPN_PRESENT_PATH{}));
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY AddPath(D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH *path)
{
    VidPnObject *v = TopologyOf(topology);
    // Only a record still held is accepted, which rules out adding the same new record twice.
    if (!v || !path || !S().records.count(path))
        return STATUS_INVALID_PARAMETER;
    // The copy has to be made first, because Release deletes the record.
    v->paths.push_back(*path);
    return Release(path); // adding hands the new record back
}

NTSTATUS APIENTRY RemovePath(D3DKMDT_HVIDPNTOPOLOGY topology, UINT source, UINT target)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v)
        return STATUS_INVALID_PARAMETER;
    const size_t before = v->paths.size();
    // Takes out every path with this pair. Records acquired earlier are separate copies and stay
    // valid until released.
    v->paths.erase(std::remove_if(v->paths.begin(), v->paths.end(),
                                  [&](const D3DKMDT_VIDPN_PRESENT_PATH &p) {
                                      return p.VidPnSourceId == source && p.VidPnTargetId == target;
                                  }),
                   v->paths.end());
    return v->paths.size() < before ? STATUS_SUCCESS : STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
}

// The entries are matched to the interface by position, so their order must follow the structure's
// declaration.
const DXGK_VIDPNTOPOLOGY_INTERFACE kTopology = {
    GetNumPaths,
    GetNumPathsFromSource,
    EnumPathTargetsFromSource,
    GetPathSourceFromTarget,
    AcquirePathInfo,
    AcquireFirstPathInfo,
    AcquireNextPathInfo,
    UpdatePathSupportInfo,
    ReleasePathInfo,
    CreateNewPathInfo,
    AddPath,
    RemovePath,
};

// ---- Mode sets ----

template <typename Mode> constexpr bool IsTarget()
{
    return std::is_same_v<Mode, D3DKMDT_VIDPN_TARGET_MODE>;
}
// Picks the set type that goes with a mode type, so the mode functions can be written once for
// sources and targets.
template <typename Mode>
using SetFor = std::conditional_t<std::is_same_v<Mode, D3DKMDT_VIDPN_TARGET_MODE>, TargetSet, SourceSet>;

// Turns a mode-set handle into its set. The target flag is tested before the cast from void, so a
// source set handle passed to a target function is refused and not read as the wrong type.
template <typename Mode> SetFor<Mode> *SetOf(HANDLE handle)
{
    auto it = S().sets.find(reinterpret_cast<uintptr_t>(handle));
    if (it == S().sets.end() || it->second.target != IsTarget<Mode>()) {
        S().refused++;
        return nullptr;
    }
    return static_cast<SetFor<Mode> *>(it->second.set);
}

template <typename Mode> NTSTATUS APIENTRY GetNumModes(HANDLE set, SIZE_T *count)
{
    auto *s = SetOf<Mode>(set);
    return s ? s->set.Count(count) : STATUS_INVALID_PARAMETER;
}

template <typename Mode> NTSTATUS APIENTRY AcquireFirstMode(HANDLE set, const Mode **first)
{
    auto *s = SetOf<Mode>(set);
    return s ? s->set.First(first) : STATUS_INVALID_PARAMETER;
}

template <typename Mode> NTSTATUS APIENTRY AcquireNextMode(HANDLE set, const Mode *mode, const Mode **next)
{
    auto *s = SetOf<Mode>(set);
    return s ? s->set.Next(mode, next) : STATUS_INVALID_PARAMETER;
}

template <typename Mode> NTSTATUS APIENTRY AcquirePinnedMode(HANDLE set, const Mode **pinned)
{
    auto *s = SetOf<Mode>(set);
    if (!s || !pinned)
        return STATUS_INVALID_PARAMETER;
    *pinned = nullptr;
    if (!s->pinned)
        return STATUS_GRAPHICS_MODE_NOT_PINNED;
    // The ID is resolved to a mode at each call, and the set lends out the record like any other,
    // so it must be released as well.
    const UINT id = s->pinnedId;
    return s->set.FindIf([id](const Mode &m) { return m.Id == id; }, pinned);
}

template <typename Mode> NTSTATUS APIENTRY ReleaseMode(HANDLE set, const Mode *mode)
{
    auto *s = SetOf<Mode>(set);
    if (!s)
        return STATUS_INVALID_PARAMETER;
    // The set itself decides whether the record is one of its own; its refusal is added to the
    // common count here. A bad set handle was already counted by SetOf.
    const NTSTATUS status = s->set.Release(mode);
    if (!NT_SUCCESS(status))
        S().refused++;
    return status;
}

template <typename Mode> NTSTATUS APIENTRY CreateNewMode(HANDLE set, Mode **mode)
{
    auto *s = SetOf<Mode>(set);
    return s ? s->set.CreateNew(mode) : STATUS_INVALID_PARAMETER;
}

template <typename Mode> NTSTATUS APIENTRY AddMode(HANDLE set, const Mode *mode)
{
    auto *s = SetOf<Mode>(set);
    return s ? s->set.Add(mode) : STATUS_INVALID_PARAMETER;
}

// Only a mode present in the set can be pinned. An unknown ID leaves an earlier pin as it was, and
// a valid one replaces it.
template <typename Mode> NTSTATUS APIENTRY PinMode(HANDLE set, UINT id)
{
    auto *s = SetOf<Mode>(set);
    if (!s)
        return STATUS_INVALID_PARAMETER;
    for (const Mode &m : s->set.Modes())
        if (m.Id == id) {
            s->pinned = true;
            s->pinnedId = id;
            return STATUS_SUCCESS;
        }
    return STATUS_INVALID_PARAMETER;
}

const DXGK_VIDPNSOURCEMODESET_INTERFACE kSourceModeSet = {
    GetNumModes<D3DKMDT_VIDPN_SOURCE_MODE>,     AcquireFirstMode<D3DKMDT_VIDPN_SOURCE_MODE>,
    AcquireNextMode<D3DKMDT_VIDPN_SOURCE_MODE>, AcquirePinnedMode<D3DKMDT_VIDPN_SOURCE_MODE>,
    ReleaseMode<D3DKMDT_VIDPN_SOURCE_MODE>,     CreateNewMode<D3DKMDT_VIDPN_SOURCE_MODE>,
    AddMode<D3DKMDT_VIDPN_SOURCE_MODE>,         PinMode<D3DKMDT_VIDPN_SOURCE_MODE>,
};
const DXGK_VIDPNTARGETMODESET_INTERFACE kTargetModeSet = {
    GetNumModes<D3DKMDT_VIDPN_TARGET_MODE>,     AcquireFirstMode<D3DKMDT_VIDPN_TARGET_MODE>,
    AcquireNextMode<D3DKMDT_VIDPN_TARGET_MODE>, AcquirePinnedMode<D3DKMDT_VIDPN_TARGET_MODE>,
    ReleaseMode<D3DKMDT_VIDPN_TARGET_MODE>,     CreateNewMode<D3DKMDT_VIDPN_TARGET_MODE>,
    AddMode<D3DKMDT_VIDPN_TARGET_MODE>,         PinMode<D3DKMDT_VIDPN_TARGET_MODE>,
};

HANDLE NewSetHandle(HANDLE vidpn, bool target, UINT id, void *set, bool created)
{
    // The shift binds before the or: counter value 0x1001 becomes handle 0x10012. Values are not
    // reused while this state lives, so a released handle does not come back as another set.
    const uintptr_t handle = (S().nextId++) << 4 | 2;
    S().sets[handle] = {reinterpret_cast<uintptr_t>(vidpn), target, id, set, created};
    return reinterpret_cast<HANDLE>(handle);
}

// Ends a set handle of this VidPN; a new set released unassigned is gone.
template <typename Set> NTSTATUS ReleaseSet(HANDLE vidpn, HANDLE set, SetsOf<Set> &(*sets)(VidPnObject &))
{
    // The caller's Set type settles which kind of handle is accepted; the handle must also belong
    // to this very VidPN.
    constexpr bool target = std::is_same_v<Set, TargetSet>;
    auto it = S().sets.find(reinterpret_cast<uintptr_t>(set));
    VidPnObject *v = VidPnOf(vidpn);
    if (!v || it == S().sets.end() || it->second.target != target ||
        it->second.vidpn != reinterpret_cast<uintptr_t>(vidpn)) {
        S().refused++;
        return STATUS_INVALID_PARAMETER;
    }
    // An unassigned new set moves to retired and is not destroyed, so records lent from it are
    // still counted. It can no longer be assigned, as its handle is about to end. For an acquired
    // set only the handle goes; the set stays assigned.
    if (it->second.created) {
        auto &created = sets(*v).created;
        for (auto c = created.begin(); c != created.end(); ++c)
            if (c->get() == it->second.set) {
                sets(*v).retired.push_back(std::move(*c));
                created.erase(c);
                // Erasing invalidates the iterator, so the loop has to stop here.
                break;
            }
    }
    S().sets.erase(it);
    return STATUS_SUCCESS;
}

// Makes a new set the source's (target's) mode set; the handle ends.
template <typename Set>
NTSTATUS AssignSet(HANDLE vidpn, UINT id, HANDLE set, SetsOf<Set> &(*sets)(VidPnObject &))
{
    constexpr bool target = std::is_same_v<Set, TargetSet>;
    auto it = S().sets.find(reinterpret_cast<uintptr_t>(set));
    VidPnObject *v = VidPnOf(vidpn);
    // Only a set made by a create call can be assigned, and only to the source or target ID it was
    // created for; a handle acquired to the current set is refused.
    if (!v || it == S().sets.end() || it->second.target != target || !it->second.created ||
        it->second.vidpn != reinterpret_cast<uintptr_t>(vidpn) || it->second.id != id) {
        S().refused++;
        return STATUS_INVALID_PARAMETER;
    }
    SetsOf<Set> &all = sets(*v);
    for (auto c = all.created.begin(); c != all.created.end(); ++c)
        if (c->get() == it->second.set) {
            // The subscript adds an empty slot for an ID that had no set yet. A set already there
            // is retired first, because other handles may still point to it; then the new one
            // moves in and carries its pin along.
            auto &slot = all.assigned[id];
            if (slot)
                all.retired.push_back(std::move(slot));
            slot = std::move(*c);
            all.created.erase(c);
            break;
        }
    // The set stays reachable through the VidPN, but the miniport needs a fresh acquisition to
    // touch it again.
    S().sets.erase(it);
    return STATUS_SUCCESS;
}

// SourcesOf and TargetsOf are passed to OpenSet, ReleaseSet and AssignSet as function pointers;
// they select the member and let the compiler deduce the Set type.
SetsOf<SourceSet> &SourcesOf(VidPnObject &v)
{
    return v.sources;
}
SetsOf<TargetSet> &TargetsOf(VidPnObject &v)
{
    return v.targets;
}

// ---- The VidPN ----

NTSTATUS APIENTRY GetTopology(D3DKMDT_HVIDPN vidpn, D3DKMDT_HVIDPNTOPOLOGY *topology,
                              const DXGK_VIDPNTOPOLOGY_INTERFACE **itf)
{
    if (!VidPnOf(vidpn) || !topology || !itf)
        return STATUS_INVALID_PARAMETER;
    *topology = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(vidpn) | 1);
    *itf = &kTopology;
    return STATUS_SUCCESS;
}

// A target is a child the graphics kernel learnt from an adapter; before
// any adapter reported children every id is taken.
bool KnownTarget(UINT target)
{
    // Looks through the children of all adapters, not only those of the adapter this VidPN is
    // meant for.
    bool anyChildren = false;
    for (const auto &record : simdxgk::detail::State().adapters) {
        for (const simdxgk::Child &child : record->children) {
            anyChildren = true;
            if (child.descriptor.ChildUid == target)
                return true;
        }
    }
    return !anyChildren;
}

// A handle to the source's (target's) mode set of the VidPN, or with
// `create` to a new empty set that is assigned later.
template <typename Set, typename Interface>
NTSTATUS OpenSet(HANDLE vidpn, UINT id, bool create, HANDLE *set, const Interface **itf, const Interface &table,
                 SetsOf<Set> &(*sets)(VidPnObject &))
{
    // Shared by the acquire and create calls of both kinds. Nothing is created until the checks
    // have passed, so a refused call leaves the VidPN unchanged.
    constexpr bool target = std::is_same_v<Set, TargetSet>;
    VidPnObject *v = VidPnOf(vidpn);
    if (!v || !set || !itf)
        return STATUS_INVALID_PARAMETER;
    // There are two sources, 0 and 1, the same limit SourcePrimary applies.
    if (!target && id > 1)
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE;
    // Only acquiring checks the target; a new set can be created for an ID no adapter has
    // reported.
    if (target && !create && !KnownTarget(id))
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET;
    SetsOf<Set> &all = sets(*v);
    Set *chosen = nullptr;
    if (create) {
        all.created.push_back(std::make_unique<Set>());
        // The vector may move its pointers when it grows, but the set itself stays where it is, so
        // the raw pointer remains good.
        chosen = all.created.back().get();
    } else {
        // Acquiring twice gives two handles to the same set, and each has to be released.
        chosen = &all.Of(id);
    }
    *set = NewSetHandle(vidpn, target, id, chosen, create);
    *itf = &table;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY AcquireSourceModeSet(D3DKMDT_HVIDPN vidpn, UINT source, D3DKMDT_HVIDPNSOURCEMODESET *set,
                                       const DXGK_VIDPNSOURCEMODESET_INTERFACE **itf)
{
    return OpenSet(vidpn, source, false, set, itf, kSourceModeSet, SourcesOf);
}

NTSTATUS APIENTRY ReleaseSourceModeSet(D3DKMDT_HVIDPN vidpn, D3DKMDT_HVIDPNSOURCEMODESET set)
{
    return ReleaseSet(vidpn, set, SourcesOf);
}

NTSTATUS APIENTRY AcquireTargetModeSet(D3DKMDT_HVIDPN vidpn, UINT target, D3DKMDT_HVIDPNTARGETMODESET *set,
                                       const DXGK_VIDPNTARGETMODESET_INTERFACE **itf)
{
    return OpenSet(vidpn, target, false, set, itf, kTargetModeSet, TargetsOf);
}

NTSTATUS APIENTRY ReleaseTargetModeSet(D3DKMDT_HVIDPN vidpn, D3DKMDT_HVIDPNTARGETMODESET set)
{
    return ReleaseSet(vidpn, set, TargetsOf);
}

NTSTATUS APIENTRY CreateNewSourceModeSet(D3DKMDT_HVIDPN vidpn, UINT source, D3DKMDT_HVIDPNSOURCEMODESET *set,
                                         const DXGK_VIDPNSOURCEMODESET_INTERFACE **itf)
{
    return OpenSet(vidpn, source, true, set, itf, kSourceModeSet, SourcesOf);
}
NTSTATUS APIENTRY AssignSourceModeSet(D3DKMDT_HVIDPN vidpn, UINT source, D3DKMDT_HVIDPNSOURCEMODESET set)
{
    return AssignSet(vidpn, source, set, SourcesOf);
}
// Checks the VidPN handle and stores nothing of the methods passed in.
NTSTATUS APIENTRY AssignMultisamplingMethodSet(D3DKMDT_HVIDPN vidpn, UINT, SIZE_T, const VOID *)
{
    return VidPnOf(vidpn) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
NTSTATUS APIENTRY CreateNewTargetModeSet(D3DKMDT_HVIDPN vidpn, UINT target, D3DKMDT_HVIDPNTARGETMODESET *set,
                                         const DXGK_VIDPNTARGETMODESET_INTERFACE **itf)
{
    return OpenSet(vidpn, target, true, set, itf, kTargetModeSet, TargetsOf);
}
NTSTATUS APIENTRY AssignTargetModeSet(D3DKMDT_HVIDPN vidpn, UINT target, D3DKMDT_HVIDPNTARGETMODESET set)
{
    return AssignSet(vidpn, target, set, TargetsOf);
}

const DXGK_VIDPN_INTERFACE kVidPn = {
    D3DKMDT_VIDPN_INTERFACE_VERSION_V1,
    GetTopology,
    AcquireSourceModeSet,
    ReleaseSourceModeSet,
    CreateNewSourceModeSet,
    AssignSourceModeSet,
    AssignMultisamplingMethodSet,
    AcquireTargetModeSet,
    ReleaseTargetModeSet,
    CreateNewTargetModeSet,
    AssignTargetModeSet,
};

} // namespace

namespace simdxgk
{

NTSTATUS APIENTRY QueryVidPnInterface(D3DKMDT_HVIDPN vidpn, UINT version, const DXGK_VIDPN_INTERFACE **itf)
{
    // The output pointer is tested first, so a call without one does not add to the refused count.
    if (!itf || !VidPnOf(vidpn))
        return STATUS_INVALID_PARAMETER;
    if (version != D3DKMDT_VIDPN_INTERFACE_VERSION_V1)
        return STATUS_NOT_SUPPORTED;
    *itf = &kVidPn;
    return STATUS_SUCCESS;
}

D3DKMDT_HVIDPN CreateVidPn()
{
    // The shift leaves the low four bits clear, which keeps bit 0 free to mark the topology
    // handle.
    const uintptr_t handle = (S().nextId++) << 4;
    S().vidpns[handle] = std::make_unique<VidPnObject>();
    return reinterpret_cast<HANDLE>(handle);
}

void DestroyVidPn(D3DKMDT_HVIDPN vidpn)
{
    // Frees the VidPN with its paths and all its sets, retired ones included. An unknown handle is
    // ignored and not counted as refused.
    S().vidpns.erase(reinterpret_cast<uintptr_t>(vidpn));
}

// Sends the ramp to the miniport once for each path that starts at the source, using the committed
// VidPN's own path records.
NTSTATUS SetCommittedGamma(int index, UINT source, UINT type, PVOID data, SIZE_T size)
{
    VidPnObject *v = VidPnOf(CommittedVidPn(index));
    if (!v)
        return STATUS_INVALID_PARAMETER;
    // Remains the result when no path starts at this source.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    bool first = true;
    for (D3DKMDT_VIDPN_PRESENT_PATH &p : v->paths) {
        if (p.VidPnSourceId != source)
            continue;
        p.GammaRamp.Type = static_cast<D3DDDI_GAMMARAMP_TYPE>(type);
        p.GammaRamp.DataSize = size;
        p.GammaRamp.Data.pRaw = data;
        const NTSTATUS s = UpdateActivePath(index, p);
        // The first call sets the status, and after that only the first failure can replace it:
        // success, failure, success reports the failure.
        if (first || (NT_SUCCESS(status) && !NT_SUCCESS(s)))
            status = s;
        first = false;
        // The data belongs to the caller and need not outlive this call, so the stored path must
        // not keep the pointer; ramp type and size do stay in the path.
        p.GammaRamp.Data.pRaw = nullptr;
    }
    return status;
}

void AddVidPnPath(D3DKMDT_HVIDPN vidpn, const VidPnPath &path)
{
    if (VidPnObject *v = VidPnOf(vidpn)) {
        D3DKMDT_VIDPN_PRESENT_PATH p = {};
        p.VidPnSourceId = path.source;
        p.VidPnTargetId = path.target;
        // Importance counts from one in the order of adding: the first path gets 1, the second 2.
        p.ImportanceOrdinal = static_cast<UINT>(v->paths.size() + 1);
        p.ContentTransformation.Scaling = path.scaling;
        p.ContentTransformation.Rotation = path.rotation;
        v->paths.push_back(p);
    }
}

namespace
{

// Adds a mode to the set as the operating system would, pinned when asked; its id.
template <typename Set, typename Mode> UINT SeedMode(Set &set, const Mode &mode, bool pin)
{
    // Relies on Seed putting the mode at the end of the list, from where its ID is read back.
    // Without pin an earlier pin stays in force.
    set.set.Seed(mode);
    const UINT id = set.set.Modes().back().Id;
    if (pin) {
        set.pinned = true;
        set.pinnedId = id;
    }
    return id;
}

} // namespace

UINT AddVidPnSourceMode(D3DKMDT_HVIDPN vidpn, UINT source, UINT width, UINT height, UINT format, bool pin)
{
    VidPnObject *v = VidPnOf(vidpn);
    if (!v)
        return 0;
    // The set is created here if the source has none yet. A return value of 0 from this function
    // stands for an unknown VidPN.
    SourceSet &set = v->sources.Of(source);
    D3DKMDT_VIDPN_SOURCE_MODE mode = {};
    mode.Type = 1;
    mode.Format.Graphics.PrimSurfSize = {width, height};
    mode.Format.Graphics.VisibleRegionSize = {width, height};
    // Four bytes per pixel whatever the format says: a width of 1024 gives a stride of 4096.
    mode.Format.Graphics.Stride = width * 4;
    mode.Format.Graphics.PixelFormat = format;
    mode.Format.Graphics.ColorBasis = 2;
    mode.Format.Graphics.PixelValueAccessMode = 1;
    return SeedMode(set, mode, pin);
}

UINT AddVidPnTargetMode(D3DKMDT_HVIDPN vidpn, UINT target, const TargetMode &m, bool pin)
{
    VidPnObject *v = VidPnOf(vidpn);
    if (!v)
        return 0;
    TargetSet &set = v->targets.Of(target);
    D3DKMDT_VIDPN_TARGET_MODE mode = {};
    mode.VideoSignalInfo.VideoStandard = D3DKMDT_VSS_OTHER;
    mode.VideoSignalInfo.ActiveSize = {m.width, m.height};
    // The total size equals the active size, so these modes have no blanking area.
    mode.VideoSignalInfo.TotalSize = {m.width, m.height};
    mode.VideoSignalInfo.VSyncFreq = {m.vsyncNumerator, m.vsyncDenominator};
    mode.VideoSignalInfo.ScanLineOrdering = m.scanLineOrdering;
    mode.Preference = D3DKMDT_MP_NOTPREFERRED;
    return SeedMode(set, mode, pin);
}

// Does for the kernel side what PinMode does for the miniport, but reaches the set by ID instead
// of a handle. An ID without a set gets an empty one, in which no mode can match, so the answer is
// false.
template <typename Set> bool PinIn(SetsOf<Set> &sets, UINT id, UINT mode)
{
    Set &set = sets.Of(id);
    for (const auto &m : set.set.Modes())
        if (m.Id == mode) {
            set.pinned = true;
            set.pinnedId = mode;
            return true;
        }
    return false;
}

bool PinVidPnSourceMode(D3DKMDT_HVIDPN vidpn, UINT source, UINT id)
{
    VidPnObject *v = VidPnOf(vidpn);
    return v && PinIn(v->sources, source, id);
}

bool PinVidPnTargetMode(D3DKMDT_HVIDPN vidpn, UINT target, UINT id)
{
    VidPnObject *v = VidPnOf(vidpn);
    return v && PinIn(v->targets, target, id);
}

VidPnView ReadVidPn(D3DKMDT_HVIDPN vidpn)
{
    VidPnView view;
    // Searches the map directly instead of through VidPnOf, so reading an unknown handle gives an
    // empty view and leaves the refused count alone.
    auto it = S().vidpns.find(reinterpret_cast<uintptr_t>(vidpn));
    if (it == S().vidpns.end())
        return view;
    VidPnObject &v = *it->second;
    view.paths = v.paths;
    // Only assigned sets are shown; a set the miniport created but has not assigned does not
    // appear.
    for (auto &entry : v.sources.assigned) {
        VidPnView::Sources &out = view.sources[entry.first];
        out.modes = entry.second->set.Modes();
        out.pinned = entry.second->pinned;
        out.pinnedId = entry.second->pinnedId;
    }
    for (auto &entry : v.targets.assigned) {
        VidPnView::Targets &out = view.targets[entry.first];
        out.modes = entry.second->set.Modes();
        out.pinned = entry.second->pinned;
        out.pinnedId = entry.second->pinnedId;
    }
    return view;
}

size_t VidPnAcquisitions()
{
    // Adds up open set handles, path records and the mode records lent by every set of every
    // VidPN. A miniport that releases all it acquires brings this back to where it was before the
    // call.
    size_t n = S().sets.size() + S().records.size();
    for (const auto &entry : S().vidpns)
        n += entry.second->sources.Outstanding() + entry.second->targets.Outstanding();
    return n;
}

size_t VidPnRefusedHandles()
{
    return S().refused;
}

void ForgetVidPns()
{
    // The set holds untyped addresses, so the memory is freed without running a destructor. That
    // works because Acquire is used only for path records, which are plain structures.
    for (const void *record : S().records)
        ::operator delete(const_cast<void *>(record));
    // Drops all VidPNs and set handles, clears the refused count and starts the handle numbering
    // at 0x1000 again. The records had to be freed before this, as their addresses are lost here.
    S() = VidPnState{};
}

} // namespace simdxgk
