// The monitors of the simulated graphics kernel: each connected video
// output's source mode set, the monitor interface that reaches it and the
// operating system's additional modes, and DxgkDdiRecommendMonitorModes.
#include <algorithm>
#include <cstring>
#include <set>

#include "kernel_state.h"
#include "sim/nt_sim.h"

namespace simdxgk
{
namespace
{

size_t &Acquisitions()
{
    static size_t count = 0;
    return count;
}

size_t &UnmatchedReleaseCount()
{
    static size_t count = 0;
    return count;
}

// Never destroyed: the kernel state's mode sets unregister themselves as
// they go at process exit, after function-local statics may be gone.
std::set<const void *> &LiveSets()
{
    static auto *sets = new std::set<const void *>;
    return *sets;
}

} // namespace

size_t LiveModeAcquisitions()
{
    return Acquisitions();
}

size_t UnmatchedReleases()
{
    return UnmatchedReleaseCount();
}

void CountAcquisition(int delta)
{
    size_t &count = Acquisitions();
    if (delta < 0 && count == 0) {
        UnmatchedReleaseCount()++;
        return;
    }
    count = delta < 0 ? count - 1 : count + 1;
}

void RegisterModeSet(const void *set, bool live)
{
    if (live)
        LiveSets().insert(set);
    else
        LiveSets().erase(set);
}

bool ModeSetLive(const void *set)
{
    return LiveSets().count(set) != 0;
}

} // namespace simdxgk

namespace simdxgk::detail
{
namespace
{

// Runs a DDI at passive level, as the system's worker thread does.
struct Passive {
    Passive() : old(KeGetCurrentIrql()) { simnt::SetIrql(PASSIVE_LEVEL); }
    ~Passive() { simnt::SetIrql(old); }
    KIRQL old;
};

AdapterRecord *FromHandle(HANDLE adapter)
{
    for (auto &record : State().adapters)
        if (record.get() == adapter)
            return record.get();
    return nullptr;
}

bool ConnectedOutput(AdapterRecord &record, ULONG uid)
{
    for (const Child &child : record.children)
        if (child.descriptor.ChildUid == uid)
            return child.connected && child.descriptor.ChildDeviceType == TypeVideoOutput;
    return false;
}

MonitorSourceModeSet *SetOf(AdapterRecord &record, ULONG uid)
{
    if (!ConnectedOutput(record, uid))
        return nullptr;
    MonitorTarget &target = record.monitors[uid];
    if (!target.set)
        target.set = std::make_unique<MonitorSourceModeSet>();
    return target.set.get();
}

// The set's interface.
MonitorSourceModeSet *Set(D3DKMDT_HMONITORSOURCEMODESET handle)
{
    return MonitorSourceModeSet::FromHandle(handle);
}

NTSTATUS APIENTRY CreateNewModeInfo(D3DKMDT_HMONITORSOURCEMODESET handle, D3DKMDT_MONITOR_SOURCE_MODE **out)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->CreateNew(out) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
NTSTATUS APIENTRY AddMode(D3DKMDT_HMONITORSOURCEMODESET handle, const D3DKMDT_MONITOR_SOURCE_MODE *mode)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->Add(mode) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
NTSTATUS APIENTRY ReleaseModeInfo(D3DKMDT_HMONITORSOURCEMODESET handle,
                                  const D3DKMDT_MONITOR_SOURCE_MODE *mode)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->Release(mode) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
NTSTATUS APIENTRY GetNumModes(D3DKMDT_HMONITORSOURCEMODESET handle, SIZE_T *count)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->Count(count) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
NTSTATUS APIENTRY AcquirePreferredModeInfo(D3DKMDT_HMONITORSOURCEMODESET handle,
                                           const D3DKMDT_MONITOR_SOURCE_MODE **out)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->Preferred(out) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
NTSTATUS APIENTRY AcquireFirstModeInfo(D3DKMDT_HMONITORSOURCEMODESET handle,
                                       const D3DKMDT_MONITOR_SOURCE_MODE **out)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->First(out) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
NTSTATUS APIENTRY AcquireNextModeInfo(D3DKMDT_HMONITORSOURCEMODESET handle,
                                      const D3DKMDT_MONITOR_SOURCE_MODE *current,
                                      const D3DKMDT_MONITOR_SOURCE_MODE **out)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->Next(current, out) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}

const DXGK_MONITORSOURCEMODESET_INTERFACE kSetInterface = {
    CreateNewModeInfo,        AddMode,
    ReleaseModeInfo,          GetNumModes,
    AcquirePreferredModeInfo, AcquireFirstModeInfo,
    AcquireNextModeInfo,
};

// The monitor interface.
NTSTATUS APIENTRY AcquireMonitorSourceModeSet(HANDLE adapter, D3DDDI_VIDEO_PRESENT_TARGET_ID target,
                                              D3DKMDT_HMONITORSOURCEMODESET *set,
                                              const DXGK_MONITORSOURCEMODESET_INTERFACE **setInterface)
{
    AdapterRecord *record = FromHandle(adapter);
    if (!record || !set || !setInterface)
        return STATUS_INVALID_PARAMETER;
    MonitorSourceModeSet *modes = SetOf(*record, target);
    if (!modes)
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET;
    *set = modes->Handle();
    *setInterface = &kSetInterface;
    CountAcquisition(+1);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY ReleaseMonitorSourceModeSet(HANDLE adapter, D3DKMDT_HMONITORSOURCEMODESET set)
{
    if (!FromHandle(adapter) || !Set(set))
        return STATUS_INVALID_PARAMETER;
    CountAcquisition(-1);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY GetAdditionalMonitorModeSet(HANDLE adapter, D3DDDI_VIDEO_PRESENT_TARGET_ID target,
                                              DWORD *count, const DXGK_TARGETMODE_DETAIL_TIMING **timings)
{
    AdapterRecord *record = FromHandle(adapter);
    if (!record || !count || !timings)
        return STATUS_INVALID_PARAMETER;
    *count = 0;
    *timings = nullptr;
    if (!ConnectedOutput(*record, target))
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET;
    MonitorTarget &monitor = record->monitors[target];
    monitor.additionalQueries++;
    if (!NT_SUCCESS(monitor.additionalAnswer))
        return monitor.additionalAnswer;
    const size_t n = monitor.additional.size();
    auto copy = std::make_unique<DXGK_TARGETMODE_DETAIL_TIMING[]>(n ? n : 1);
    std::copy(monitor.additional.begin(), monitor.additional.end(), copy.get());
    *count = static_cast<DWORD>(n);
    *timings = copy.get();
    record->lentTimings.push_back(std::move(copy));
    CountAcquisition(+1);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY ReleaseAdditionalMonitorModeSet(HANDLE adapter,
                                                  const DXGK_TARGETMODE_DETAIL_TIMING *timings)
{
    AdapterRecord *record = FromHandle(adapter);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    auto &lent = record->lentTimings;
    auto it =
        std::find_if(lent.begin(), lent.end(), [&](const auto &block) { return block.get() == timings; });
    if (it == lent.end())
        return STATUS_INVALID_PARAMETER;
    lent.erase(it);
    CountAcquisition(-1);
    return STATUS_SUCCESS;
}

const DXGK_MONITOR_INTERFACE kMonitorV1 = {
    sizeof(DXGK_MONITOR_INTERFACE), DXGK_MONITOR_INTERFACE_VERSION_V1, nullptr, nullptr, nullptr,
    AcquireMonitorSourceModeSet,    ReleaseMonitorSourceModeSet,       nullptr, nullptr,
};

const DXGK_MONITOR_INTERFACE_V2 kMonitorV2 = {
    sizeof(DXGK_MONITOR_INTERFACE_V2),
    DXGK_MONITOR_INTERFACE_VERSION_V2,
    nullptr,
    nullptr,
    nullptr,
    AcquireMonitorSourceModeSet,
    ReleaseMonitorSourceModeSet,
    nullptr,
    nullptr,
    GetAdditionalMonitorModeSet,
    ReleaseAdditionalMonitorModeSet,
};

} // namespace

NTSTATUS APIENTRY QueryMonitorInterface(HANDLE adapter, DXGK_MONITOR_INTERFACE_VERSION version,
                                        const DXGK_MONITOR_INTERFACE **out)
{
    AdapterRecord *record = FromHandle(adapter);
    if (!record || !out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    if (version == DXGK_MONITOR_INTERFACE_VERSION_V1 ||
        (version == DXGK_MONITOR_INTERFACE_VERSION_V2 && record->monitorInterfaceVersion < 2)) {
        *out = &kMonitorV1;
        return STATUS_SUCCESS;
    }
    if (version == DXGK_MONITOR_INTERFACE_VERSION_V2) {
        *out = reinterpret_cast<const DXGK_MONITOR_INTERFACE *>(&kMonitorV2);
        return STATUS_SUCCESS;
    }
    return STATUS_NOT_SUPPORTED;
}

namespace
{

// What the system itself puts in a new monitor's set before the miniport
// adds to it: the detailed timings of the EDID's base block, the first (the
// monitor's preferred timing) marked preferred.
void AddEdidTimings(const std::vector<uint8_t> &edid, MonitorSourceModeSet &set)
{
    constexpr size_t kBlock = 128, kFirst = 54, kBytes = 18, kEnd = 126;
    if (edid.size() < kBlock)
        return;
    for (size_t at = kFirst; at + kBytes <= kEnd; at += kBytes) {
        const uint8_t *d = edid.data() + at;
        const unsigned long long clock = d[0] | d[1] << 8;
        const UINT hActive = d[2] | (d[4] & 0xF0) << 4, hBlank = d[3] | (d[4] & 0x0F) << 8;
        const UINT vActive = d[5] | (d[7] & 0xF0) << 4, vBlank = d[6] | (d[7] & 0x0F) << 8;
        if (!clock || !hActive || !vActive)
            continue;
        // An interlaced timing gives one field: the frame has two and the
        // half line between them.
        const bool interlaced = (d[17] & 0x80) != 0;
        const UINT hTotal = hActive + hBlank;
        const UINT vTotal = interlaced ? (vActive + vBlank) * 2 + 1 : vActive + vBlank;
        const unsigned long long pixelRate = clock * 10000;
        D3DKMDT_MONITOR_SOURCE_MODE *mode = nullptr;
        if (!NT_SUCCESS(set.CreateNew(&mode)) || !mode)
            return;
        D3DKMDT_VIDEO_SIGNAL_INFO &v = mode->VideoSignalInfo;
        v.VideoStandard = D3DKMDT_VSS_OTHER;
        v.TotalSize = {hTotal, vTotal};
        v.ActiveSize = {hActive, interlaced ? vActive * 2 : vActive};
        v.VSyncFreq = {static_cast<UINT>(pixelRate * (interlaced ? 2 : 1)), hTotal * vTotal};
        v.HSyncFreq = {static_cast<UINT>(pixelRate), hTotal};
        v.PixelRate = static_cast<SIZE_T>(pixelRate);
        v.ScanLineOrdering = interlaced ? D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST : D3DDDI_VSSLO_PROGRESSIVE;
        mode->ColorBasis = D3DKMDT_CB_SRGB;
        mode->ColorCoeffDynamicRanges = {8, 8, 8, 0};
        mode->Origin = D3DKMDT_MCO_MONITORDESCRIPTOR;
        mode->Preference = at == kFirst ? D3DKMDT_MP_PREFERRED : D3DKMDT_MP_NOTPREFERRED;
        if (!NT_SUCCESS(set.Add(mode)))
            set.Release(mode);
    }
}

} // namespace

NTSTATUS RecommendMonitorModesFor(AdapterRecord &record, ULONG childUid)
{
    auto ddi = reinterpret_cast<PDXGKDDI_RECOMMENDMONITORMODES>(State().table.DxgkDdiRecommendMonitorModes);
    MonitorSourceModeSet *set = SetOf(record, childUid);
    if (!ddi || !set || !record.started)
        return STATUS_NOT_SUPPORTED;
    SIZE_T held = 0;
    if (NT_SUCCESS(set->Count(&held)) && held == 0)
        for (const Child &child : record.children)
            if (child.descriptor.ChildUid == childUid)
                AddEdidTimings(child.edid, *set);
    Passive passive;
    DXGKARG_RECOMMENDMONITORMODES args = {};
    args.VideoPresentTargetId = childUid;
    args.hMonitorSourceModeSetToAdd = set->Handle();
    args.pMonitorSourceModeSetInterface = &kSetInterface;
    MonitorTarget &target = record.monitors[childUid];
    target.recommendations++;
    target.lastRecommend = ddi(record.context, &args);
    return target.lastRecommend;
}

void MonitorDeparted(AdapterRecord &record, ULONG childUid)
{
    auto it = record.monitors.find(childUid);
    if (it != record.monitors.end())
        it->second.set.reset();
}

void ForgetModeAcquisitions()
{
    Acquisitions() = 0;
    UnmatchedReleaseCount() = 0;
}

} // namespace simdxgk::detail

namespace simdxgk
{

using namespace detail;

MonitorSourceModeSet *MonitorModes(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    return record ? SetOf(*record, childUid) : nullptr;
}

std::vector<D3DKMDT_MONITOR_SOURCE_MODE> MonitorSourceModes(int index, ULONG childUid)
{
    MonitorSourceModeSet *set = MonitorModes(index, childUid);
    return set ? set->Modes() : std::vector<D3DKMDT_MONITOR_SOURCE_MODE>{};
}

void SetAdditionalMonitorModes(int index, ULONG childUid,
                               const std::vector<DXGK_TARGETMODE_DETAIL_TIMING> &timings, NTSTATUS answer)
{
    if (AdapterRecord *record = Find(index)) {
        MonitorTarget &target = record->monitors[childUid];
        target.additional = timings;
        target.additionalAnswer = answer;
    }
}

unsigned AdditionalModeQueries(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    if (!record)
        return 0;
    auto it = record->monitors.find(childUid);
    return it == record->monitors.end() ? 0 : it->second.additionalQueries;
}

void SetMonitorInterfaceVersion(int index, USHORT version)
{
    if (AdapterRecord *record = Find(index))
        record->monitorInterfaceVersion = version;
}

NTSTATUS RecommendMonitorModes(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    return record ? RecommendMonitorModesFor(*record, childUid) : STATUS_INVALID_PARAMETER;
}

NTSTATUS LastRecommendStatus(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    auto it = record->monitors.find(childUid);
    return it == record->monitors.end() ? STATUS_NOT_SUPPORTED : it->second.lastRecommend;
}

unsigned RecommendCount(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    if (!record)
        return 0;
    auto it = record->monitors.find(childUid);
    return it == record->monitors.end() ? 0 : it->second.recommendations;
}

DXGK_TARGETMODE_DETAIL_TIMING DetailTiming(USHORT hActive, USHORT hBlank, USHORT vActive, USHORT vBlank,
                                           ULONG clock10kHz, bool interlaced)
{
    DXGK_TARGETMODE_DETAIL_TIMING timing = {};
    timing.VideoStandard = D3DKMDT_VSS_OTHER;
    timing.DetailTiming.PixelClock = clock10kHz & 0xFFFFFF;
    timing.DetailTiming.ScanningType = interlaced ? 1 : 0;
    timing.DetailTiming.HorizontalActivePixels = hActive;
    timing.DetailTiming.HorizontalBlankPixels = hBlank;
    timing.DetailTiming.VerticalActiveLines = vActive;
    timing.DetailTiming.VerticalBlankLines = vBlank;
    return timing;
}

} // namespace simdxgk
