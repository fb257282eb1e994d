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
#include <vector>

#include "kernel_state.h"
#include "sim/dxgk_sim.h"

namespace
{

template <typename Mode> struct ModeSet {
    std::vector<Mode> modes;
    LONG pinned = -1;
};

struct VidPnObject {
    std::vector<D3DKMDT_VIDPN_PRESENT_PATH> paths;
    std::map<UINT, ModeSet<D3DKMDT_VIDPN_SOURCE_MODE>> sources;
    std::map<UINT, ModeSet<D3DKMDT_VIDPN_TARGET_MODE>> targets;
};

// A mode set handed to the miniport: which VidPN and which source or target.
struct SetHandle {
    uintptr_t vidpn;
    bool target;
    UINT id;
};

struct VidPnState {
    uintptr_t nextId = 0x1000;
    std::map<uintptr_t, std::unique_ptr<VidPnObject>> vidpns;
    std::map<uintptr_t, SetHandle> sets; // acquired mode sets
    std::set<const void *> records;      // acquired path and mode records
    size_t refused = 0;
};

VidPnState &S()
{
    static VidPnState state;
    return state;
}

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
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (!(value & 1)) {
        S().refused++;
        return nullptr;
    }
    return VidPnOf(reinterpret_cast<HANDLE>(value & ~uintptr_t(1)));
}

template <typename T> const T *Acquire(const T &record)
{
    T *copy = new T(record);
    S().records.insert(copy);
    return copy;
}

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
    return *count ? STATUS_SUCCESS : STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY;
}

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
    return any ? STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY : STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY;
}

NTSTATUS APIENTRY GetPathSourceFromTarget(D3DKMDT_HVIDPNTOPOLOGY topology, UINT target, UINT *source)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !source)
        return STATUS_INVALID_PARAMETER;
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
    if (v->paths.empty())
        return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
    *first = Acquire(v->paths.front());
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY AcquireNextPathInfo(D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH *path,
                                      const D3DKMDT_VIDPN_PRESENT_PATH **next)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v || !next || !path || !S().records.count(path))
        return STATUS_INVALID_PARAMETER;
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
    for (D3DKMDT_VIDPN_PRESENT_PATH &p : v->paths)
        if (p.VidPnSourceId == path->VidPnSourceId && p.VidPnTargetId == path->VidPnTargetId) {
            p.ContentTransformation.ScalingSupport = path->ContentTransformation.ScalingSupport;
            p.ContentTransformation.RotationSupport = path->ContentTransformation.RotationSupport;
            return STATUS_SUCCESS;
        }
    return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
}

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
    if (!v || !path || !S().records.count(path))
        return STATUS_INVALID_PARAMETER;
    v->paths.push_back(*path);
    return Release(path); // adding hands the new record back
}

NTSTATUS APIENTRY RemovePath(D3DKMDT_HVIDPNTOPOLOGY topology, UINT source, UINT target)
{
    VidPnObject *v = TopologyOf(topology);
    if (!v)
        return STATUS_INVALID_PARAMETER;
    const size_t before = v->paths.size();
    v->paths.erase(std::remove_if(v->paths.begin(), v->paths.end(),
                                  [&](const D3DKMDT_VIDPN_PRESENT_PATH &p) {
                                      return p.VidPnSourceId == source && p.VidPnTargetId == target;
                                  }),
                   v->paths.end());
    return v->paths.size() < before ? STATUS_SUCCESS : STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
}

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

template <typename Mode> ModeSet<Mode> *SetOf(HANDLE handle, bool target)
{
    auto it = S().sets.find(reinterpret_cast<uintptr_t>(handle));
    if (it == S().sets.end() || it->second.target != target) {
        S().refused++;
        return nullptr;
    }
    auto v = S().vidpns.find(it->second.vidpn);
    if (v == S().vidpns.end())
        return nullptr;
    if constexpr (sizeof(Mode) == sizeof(D3DKMDT_VIDPN_TARGET_MODE))
        return &v->second->targets[it->second.id];
    else
        return &v->second->sources[it->second.id];
}

template <typename Mode> constexpr bool IsTarget()
{
    return sizeof(Mode) == sizeof(D3DKMDT_VIDPN_TARGET_MODE);
}

template <typename Mode> NTSTATUS APIENTRY GetNumModes(HANDLE set, SIZE_T *count)
{
    ModeSet<Mode> *s = SetOf<Mode>(set, IsTarget<Mode>());
    if (!s || !count)
        return STATUS_INVALID_PARAMETER;
    *count = s->modes.size();
    return STATUS_SUCCESS;
}

template <typename Mode> NTSTATUS APIENTRY AcquireFirstMode(HANDLE set, const Mode **first)
{
    ModeSet<Mode> *s = SetOf<Mode>(set, IsTarget<Mode>());
    if (!s || !first)
        return STATUS_INVALID_PARAMETER;
    if (s->modes.empty())
        return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
    *first = Acquire(s->modes.front());
    return STATUS_SUCCESS;
}

template <typename Mode> NTSTATUS APIENTRY AcquireNextMode(HANDLE set, const Mode *mode, const Mode **next)
{
    ModeSet<Mode> *s = SetOf<Mode>(set, IsTarget<Mode>());
    if (!s || !next || !mode || !S().records.count(mode))
        return STATUS_INVALID_PARAMETER;
    for (size_t i = 0; i + 1 < s->modes.size(); i++)
        if (s->modes[i].Id == mode->Id) {
            *next = Acquire(s->modes[i + 1]);
            return STATUS_SUCCESS;
        }
    return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
}

template <typename Mode> NTSTATUS APIENTRY AcquirePinnedMode(HANDLE set, const Mode **pinned)
{
    ModeSet<Mode> *s = SetOf<Mode>(set, IsTarget<Mode>());
    if (!s || !pinned)
        return STATUS_INVALID_PARAMETER;
    *pinned = nullptr;
    if (s->pinned < 0)
        return STATUS_GRAPHICS_MODE_NOT_PINNED;
    *pinned = Acquire(s->modes[s->pinned]);
    return STATUS_SUCCESS;
}

template <typename Mode> NTSTATUS APIENTRY ReleaseMode(HANDLE set, const Mode *mode)
{
    if (!SetOf<Mode>(set, IsTarget<Mode>()))
        return STATUS_INVALID_PARAMETER;
    return Release(mode);
}

template <typename Mode> NTSTATUS APIENTRY CreateNewMode(HANDLE set, Mode **mode)
{
    ModeSet<Mode> *s = SetOf<Mode>(set, IsTarget<Mode>());
    if (!s || !mode)
        return STATUS_INVALID_PARAMETER;
    Mode fresh = {};
    UINT id = 0;
    for (const Mode &m : s->modes)
        id = std::max(id, m.Id + 1);
    fresh.Id = id;
    *mode = const_cast<Mode *>(Acquire(fresh));
    return STATUS_SUCCESS;
}

template <typename Mode> NTSTATUS APIENTRY AddMode(HANDLE set, const Mode *mode)
{
    ModeSet<Mode> *s = SetOf<Mode>(set, IsTarget<Mode>());
    if (!s || !mode || !S().records.count(mode))
        return STATUS_INVALID_PARAMETER;
    s->modes.push_back(*mode);
    return Release(mode);
}

template <typename Mode> NTSTATUS APIENTRY PinMode(HANDLE set, UINT id)
{
    ModeSet<Mode> *s = SetOf<Mode>(set, IsTarget<Mode>());
    if (!s)
        return STATUS_INVALID_PARAMETER;
    for (size_t i = 0; i < s->modes.size(); i++)
        if (s->modes[i].Id == id) {
            s->pinned = static_cast<LONG>(i);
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

HANDLE NewSetHandle(HANDLE vidpn, bool target, UINT id)
{
    const uintptr_t handle = (S().nextId++) << 4 | 2;
    S().sets[handle] = {reinterpret_cast<uintptr_t>(vidpn), target, id};
    return reinterpret_cast<HANDLE>(handle);
}

NTSTATUS ReleaseSet(HANDLE vidpn, HANDLE set, bool target)
{
    auto it = S().sets.find(reinterpret_cast<uintptr_t>(set));
    if (!VidPnOf(vidpn) || it == S().sets.end() || it->second.target != target ||
        it->second.vidpn != reinterpret_cast<uintptr_t>(vidpn)) {
        S().refused++;
        return STATUS_INVALID_PARAMETER;
    }
    S().sets.erase(it);
    return STATUS_SUCCESS;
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

NTSTATUS APIENTRY AcquireSourceModeSet(D3DKMDT_HVIDPN vidpn, UINT source, D3DKMDT_HVIDPNSOURCEMODESET *set,
                                       const DXGK_VIDPNSOURCEMODESET_INTERFACE **itf)
{
    if (!VidPnOf(vidpn) || !set || !itf)
        return STATUS_INVALID_PARAMETER;
    if (source > 1)
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE;
    *set = NewSetHandle(vidpn, false, source);
    *itf = &kSourceModeSet;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY ReleaseSourceModeSet(D3DKMDT_HVIDPN vidpn, D3DKMDT_HVIDPNSOURCEMODESET set)
{
    return ReleaseSet(vidpn, set, false);
}

NTSTATUS APIENTRY AcquireTargetModeSet(D3DKMDT_HVIDPN vidpn, UINT target, D3DKMDT_HVIDPNTARGETMODESET *set,
                                       const DXGK_VIDPNTARGETMODESET_INTERFACE **itf)
{
    if (!VidPnOf(vidpn) || !set || !itf)
        return STATUS_INVALID_PARAMETER;
    *set = NewSetHandle(vidpn, true, target);
    *itf = &kTargetModeSet;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY ReleaseTargetModeSet(D3DKMDT_HVIDPN vidpn, D3DKMDT_HVIDPNTARGETMODESET set)
{
    return ReleaseSet(vidpn, set, true);
}

NTSTATUS APIENTRY CreateNewSourceModeSet(D3DKMDT_HVIDPN vidpn, UINT source, D3DKMDT_HVIDPNSOURCEMODESET *set,
                                         const DXGK_VIDPNSOURCEMODESET_INTERFACE **itf)
{
    return AcquireSourceModeSet(vidpn, source, set, itf);
}
NTSTATUS APIENTRY AssignSourceModeSet(D3DKMDT_HVIDPN vidpn, UINT, D3DKMDT_HVIDPNSOURCEMODESET set)
{
    return ReleaseSet(vidpn, set, false);
}
NTSTATUS APIENTRY AssignMultisamplingMethodSet(D3DKMDT_HVIDPN vidpn, UINT, SIZE_T, const VOID *)
{
    return VidPnOf(vidpn) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
NTSTATUS APIENTRY CreateNewTargetModeSet(D3DKMDT_HVIDPN vidpn, UINT target, D3DKMDT_HVIDPNTARGETMODESET *set,
                                         const DXGK_VIDPNTARGETMODESET_INTERFACE **itf)
{
    return AcquireTargetModeSet(vidpn, target, set, itf);
}
NTSTATUS APIENTRY AssignTargetModeSet(D3DKMDT_HVIDPN vidpn, UINT, D3DKMDT_HVIDPNTARGETMODESET set)
{
    return ReleaseSet(vidpn, set, true);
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
    if (!itf || !VidPnOf(vidpn))
        return STATUS_INVALID_PARAMETER;
    if (version != D3DKMDT_VIDPN_INTERFACE_VERSION_V1)
        return STATUS_NOT_SUPPORTED;
    *itf = &kVidPn;
    return STATUS_SUCCESS;
}

D3DKMDT_HVIDPN CreateVidPn()
{
    const uintptr_t handle = (S().nextId++) << 4;
    S().vidpns[handle] = std::make_unique<VidPnObject>();
    return reinterpret_cast<HANDLE>(handle);
}

void DestroyVidPn(D3DKMDT_HVIDPN vidpn)
{
    S().vidpns.erase(reinterpret_cast<uintptr_t>(vidpn));
}

void AddVidPnPath(D3DKMDT_HVIDPN vidpn, const VidPnPath &path)
{
    if (VidPnObject *v = VidPnOf(vidpn)) {
        D3DKMDT_VIDPN_PRESENT_PATH p = {};
        p.VidPnSourceId = path.source;
        p.VidPnTargetId = path.target;
        p.ImportanceOrdinal = static_cast<UINT>(v->paths.size() + 1);
        p.ContentTransformation.Scaling = path.scaling;
        p.ContentTransformation.Rotation = path.rotation;
        v->paths.push_back(p);
    }
}

UINT AddVidPnSourceMode(D3DKMDT_HVIDPN vidpn, UINT source, UINT width, UINT height, UINT format, bool pin)
{
    VidPnObject *v = VidPnOf(vidpn);
    if (!v)
        return 0;
    auto &set = v->sources[source];
    D3DKMDT_VIDPN_SOURCE_MODE mode = {};
    mode.Id = static_cast<UINT>(set.modes.size());
    mode.Type = 1;
    mode.Format.Graphics.PrimSurfSize = {width, height};
    mode.Format.Graphics.VisibleRegionSize = {width, height};
    mode.Format.Graphics.Stride = width * 4;
    mode.Format.Graphics.PixelFormat = format;
    mode.Format.Graphics.ColorBasis = 2;
    mode.Format.Graphics.PixelValueAccessMode = 1;
    set.modes.push_back(mode);
    if (pin)
        set.pinned = static_cast<LONG>(set.modes.size() - 1);
    return mode.Id;
}

UINT AddVidPnTargetMode(D3DKMDT_HVIDPN vidpn, UINT target, const TargetMode &m, bool pin)
{
    VidPnObject *v = VidPnOf(vidpn);
    if (!v)
        return 0;
    auto &set = v->targets[target];
    D3DKMDT_VIDPN_TARGET_MODE mode = {};
    mode.Id = static_cast<UINT>(set.modes.size());
    mode.VideoSignalInfo.VideoStandard = D3DKMDT_VSS_OTHER;
    mode.VideoSignalInfo.ActiveSize = {m.width, m.height};
    mode.VideoSignalInfo.TotalSize = {m.width, m.height};
    mode.VideoSignalInfo.VSyncFreq = {m.vsyncNumerator, m.vsyncDenominator};
    mode.VideoSignalInfo.ScanLineOrdering = m.scanLineOrdering;
    mode.Preference = D3DKMDT_MP_NOTPREFERRED;
    set.modes.push_back(mode);
    if (pin)
        set.pinned = static_cast<LONG>(set.modes.size() - 1);
    return mode.Id;
}

size_t VidPnAcquisitions()
{
    return S().sets.size() + S().records.size();
}

size_t VidPnRefusedHandles()
{
    return S().refused;
}

void ForgetVidPns()
{
    for (const void *record : S().records)
        ::operator delete(const_cast<void *>(record));
    S() = VidPnState{};
}

} // namespace simdxgk
