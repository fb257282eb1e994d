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

// Returns a reference because the same counter is read by LiveModeAcquisitions, moved by
// CountAcquisition and zeroed by ForgetModeAcquisitions.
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

// Takes only the sign of delta: any negative value gives back one, any other lends one. The count
// is unsigned, so a give-back at 0 is booked as unmatched instead of wrapping round to a huge
// number.
void CountAcquisition(int delta)
{
    size_t &count = Acquisitions();
    if (delta < 0 && count == 0) {
        UnmatchedReleaseCount()++;
        return;
    }
    count = delta < 0 ? count - 1 : count + 1;
}

// Called from the ModeSet constructor and destructor, so the registry follows each set's lifetime
// exactly.
void RegisterModeSet(const void *set, bool live)
{
    if (live)
        LiveSets().insert(set);
    else
        LiveSets().erase(set);
}

// Compares the address only and never reads through it, so it can be asked about a handle whose
// set is already gone.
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
AdapterRecord *FromHandle(HANDLE adapter)
{
    for (auto &record : State().adapters)
        if (record.get() == adapter)
            return record.get();
    return nullptr;
}

// The first child with this UID decides; an unknown UID, a disconnected child or a child of
// another type all give false.
bool ConnectedOutput(AdapterRecord &record, ULONG uid)
{
    for (const Child &child : record.children)
        if (child.descriptor.ChildUid == uid)
            return child.connected && child.descriptor.ChildDeviceType == TypeVideoOutput;
    return false;
}

// Checks the connection on every call, so a set that exists is still not reachable while its
// output is disconnected. The set lives behind a unique_ptr in the map entry, which keeps its
// address, and so the handle given to the miniport, stable.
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

// The record belongs to the caller until AddMode takes it or ReleaseModeInfo frees it; it is not
// part of the set's mode list before AddMode succeeds.
NTSTATUS APIENTRY CreateNewModeInfo(D3DKMDT_HMONITORSOURCEMODESET handle, D3DKMDT_MONITOR_SOURCE_MODE **out)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->CreateNew(out) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
// Accepts only a record from CreateNewModeInfo of the same set. On success the set owns it and the
// caller must not release it; on a duplicate the caller still has to.
NTSTATUS APIENTRY AddMode(D3DKMDT_HMONITORSOURCEMODESET handle, const D3DKMDT_MONITOR_SOURCE_MODE *mode)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->Add(mode) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}
// Serves both kinds of record: one created but never added is destroyed, an acquired one only
// leaves the lent list while its mode stays in the set. A pointer in neither list is refused.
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
// With no preferred mode the answer is STATUS_GRAPHICS_NO_PREFERRED_MODE and a null record. That
// code is informational and passes NT_SUCCESS, so a caller has to compare with STATUS_SUCCESS or
// check the pointer.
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
// Does not give back 'current': a walk over three modes lends three records and needs three
// releases. After the last mode the record is null and the status is again an informational one
// that passes NT_SUCCESS.
NTSTATUS APIENTRY AcquireNextModeInfo(D3DKMDT_HMONITORSOURCEMODESET handle,
                                      const D3DKMDT_MONITOR_SOURCE_MODE *current,
                                      const D3DKMDT_MONITOR_SOURCE_MODE **out)
{
    MonitorSourceModeSet *set = Set(handle);
    return set ? set->Next(current, out) : STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET;
}

// Filled by position, so the order must follow the structure's members. AcquirePreferredModeInfo
// and AcquireFirstModeInfo have the same signature, and swapping them would still compile. The
// table is static because miniports keep its address.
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

// Only lowers the count: the set belongs to its MonitorTarget and stays alive with its modes for
// the next acquisition.
NTSTATUS APIENTRY ReleaseMonitorSourceModeSet(HANDLE adapter, D3DKMDT_HMONITORSOURCEMODESET set)
{
    if (!FromHandle(adapter) || !Set(set))
        return STATUS_INVALID_PARAMETER;
    CountAcquisition(-1);
    return STATUS_SUCCESS;
}

// Lends a private copy of the timings, so a later SetAdditionalMonitorModes does not change an
// array the miniport is still reading.
NTSTATUS APIENTRY GetAdditionalMonitorModeSet(HANDLE adapter, D3DDDI_VIDEO_PRESENT_TARGET_ID target,
                                              DWORD *count, const DXGK_TARGETMODE_DETAIL_TIMING **timings)
{
    AdapterRecord *record = FromHandle(adapter);
    if (!record || !count || !timings)
        return STATUS_INVALID_PARAMETER;
    *count = 0;
    *timings = nullptr;
    // Checked before the map is indexed, so a query for a wrong target neither creates a monitor
    // entry nor raises the query count.
    if (!ConnectedOutput(*record, target))
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET;
    MonitorTarget &monitor = record->monitors[target];
    // Counted before the forced answer is looked at, so a query that is made to fail still shows
    // in AdditionalModeQueries.
    monitor.additionalQueries++;
    if (!NT_SUCCESS(monitor.additionalAnswer))
        return monitor.additionalAnswer;
    const size_t n = monitor.additional.size();
    // With no timings one element is still allocated: the miniport gets a count of 0 with a real
    // pointer, which it must give back like any other.
    auto copy = std::make_unique<DXGK_TARGETMODE_DETAIL_TIMING[]>(n ? n : 1);
    std::copy(monitor.additional.begin(), monitor.additional.end(), copy.get());
    *count = static_cast<DWORD>(n);
    *timings = copy.get();
    // Moving the unique_ptr leaves the array where it is, so the pointer already stored in
    // *timings stays valid, also when the vector grows.
    record->lentTimings.push_back(std::move(copy));
    CountAcquisition(+1);
    return STATUS_SUCCESS;
}

// The array is recognised by its address and freed on release. A null pointer or a second release
// matches no block, is refused and leaves the count alone.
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

// Filled by position. The null members are functions this kernel does not provide, so a miniport
// must not call them.
const DXGK_MONITOR_INTERFACE kMonitorV1 = {
    sizeof(DXGK_MONITOR_INTERFACE), DXGK_MONITOR_INTERFACE_VERSION_V1, nullptr, nullptr, nullptr,
    AcquireMonitorSourceModeSet,    ReleaseMonitorSourceModeSet,       nullptr, nullptr,
};

// Starts with the same members in the same order as the version 1 record and appends the two
// additional-mode functions, which is what lets QueryMonitorInterface hand it out through a
// version 1 pointer.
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
    // A version 2 request can succeed with the version 1 record, so the caller has to read the
    // record's version before it uses the two additional-mode functions.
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

// One timing of the monitor's set: active and total sizes (lines of the
// whole frame), the pixel clock in Hz and the scan.
struct Timing {
    // For an interlaced timing the vertical sizes cover both fields, as in 1080 active of 1125
    // total lines.
    UINT hActive, vActive, hTotal, vTotal;
    unsigned long long pixelRate;
    bool interlaced;
};

// The VESA timings the system knows by size and nominal rate: those of the
// established timings and the usual standard timings.
struct KnownTiming {
    // The rate is only a lookup key; the real refresh follows from clock and totals. The 640x480
    // row at 60 gives 25175000 / (800 * 525), about 59.94 Hz.
    UINT width, height, rate, hTotal, vTotal, clockKhz;
    bool interlaced;
};
// Size and rate together identify a row. Each entry of kEstablishedBits needs its row here, since
// a timing that is not found is dropped without a message.
const KnownTiming kKnownTimings[] = {
    {720, 400, 70, 900, 449, 28322, false},     {720, 400, 88, 900, 449, 35500, false},
    {640, 480, 60, 800, 525, 25175, false},     {640, 480, 67, 864, 525, 30240, false},
    {640, 480, 72, 832, 520, 31500, false},     {640, 480, 75, 840, 500, 31500, false},
    {640, 480, 85, 832, 509, 36000, false},     {800, 600, 56, 1024, 625, 36000, false},
    {800, 600, 60, 1056, 628, 40000, false},    {800, 600, 72, 1040, 666, 50000, false},
    {800, 600, 75, 1056, 625, 49500, false},    {800, 600, 85, 1048, 631, 56250, false},
    {832, 624, 75, 1152, 667, 57284, false},    {1024, 768, 87, 1264, 817, 44900, true},
    {1024, 768, 60, 1344, 806, 65000, false},   {1024, 768, 70, 1328, 806, 75000, false},
    {1024, 768, 75, 1312, 800, 78750, false},   {1024, 768, 85, 1376, 808, 94500, false},
    {1152, 864, 75, 1600, 900, 108000, false},  {1152, 870, 75, 1456, 915, 100000, false},
    {1280, 720, 60, 1650, 750, 74250, false},   {1280, 800, 60, 1680, 831, 83500, false},
    {1280, 960, 60, 1800, 1000, 108000, false}, {1280, 960, 85, 1728, 1011, 148500, false},
    {1280, 1024, 60, 1688, 1066, 108000, false}, {1280, 1024, 75, 1688, 1066, 135000, false},
    {1280, 1024, 85, 1728, 1072, 157500, false}, {1360, 768, 60, 1792, 795, 85500, false},
    {1400, 1050, 60, 1864, 1089, 121750, false}, {1440, 900, 60, 1904, 934, 106500, false},
    {1600, 1200, 60, 2160, 1250, 162000, false}, {1680, 1050, 60, 2240, 1089, 146250, false},
    {1920, 1080, 60, 2200, 1125, 148500, false}, {1920, 1200, 60, 2080, 1235, 154000, false},
};

// An exact match on all three values; null means the system does not know the timing and the
// callers skip it.
const KnownTiming *FindKnown(UINT width, UINT height, UINT rate)
{
    for (const KnownTiming &t : kKnownTimings)
        if (t.width == width && t.height == height && t.rate == rate)
            return &t;
    return nullptr;
}

// The ull factor makes the product 64 bits wide: 148500 kHz becomes 148500000 Hz, the unit
// FromDetailed also produces, so equal timings from both sources compare equal.
Timing FromKnown(const KnownTiming &t)
{
    return {t.width, t.height, t.hTotal, t.vTotal, t.clockKhz * 1000ull, t.interlaced};
}

// The established timings' bits (bytes 35-37), by size and nominal rate.
struct EstablishedBit {
    // The byte is an offset into the EDID's base block, the bit counts from 0 as the lowest.
    uint8_t byte, bit;
    UINT width, height, rate;
};
const EstablishedBit kEstablishedBits[] = {
    {35, 7, 720, 400, 70},   {35, 6, 720, 400, 88},   {35, 5, 640, 480, 60},   {35, 4, 640, 480, 67},
    {35, 3, 640, 480, 72},   {35, 2, 640, 480, 75},   {35, 1, 800, 600, 56},   {35, 0, 800, 600, 60},
    {36, 7, 800, 600, 72},   {36, 6, 800, 600, 75},   {36, 5, 832, 624, 75},   {36, 4, 1024, 768, 87},
    {36, 3, 1024, 768, 60},  {36, 2, 1024, 768, 70},  {36, 1, 1024, 768, 75},  {36, 0, 1280, 1024, 75},
    {37, 7, 1152, 870, 75},
};

// An 18-byte detailed timing descriptor; false for a display descriptor.
bool FromDetailed(const uint8_t *d, Timing *out)
{
    // The clock is little-endian in 10 kHz units: bytes 02 3A give 0x3A02 = 14850, or 148.5 MHz. A
    // display descriptor starts with two zero bytes and so is caught by the zero check below.
    const unsigned long long clock = d[0] | d[1] << 8;
    // Each size has its low 8 bits in a byte of its own and its high 4 bits in a shared one. With
    // d[2] = 0x80, d[3] = 0x18 and d[4] = 0x71, the active width is 0x780 = 1920 and the blanking
    // 0x118 = 280.
    const UINT hActive = d[2] | (d[4] & 0xF0) << 4, hBlank = d[3] | (d[4] & 0x0F) << 8;
    const UINT vActive = d[5] | (d[7] & 0xF0) << 4, vBlank = d[6] | (d[7] & 0x0F) << 8;
    // Refusing zero sizes also keeps the totals above zero, and AddTiming uses those as the
    // denominators of its frequencies.
    if (!clock || !hActive || !vActive)
        return false;
    // An interlaced timing gives one field: the frame has two and the half
    // line between them.
    const bool interlaced = (d[17] & 0x80) != 0;
    *out = {hActive, interlaced ? vActive * 2 : vActive, hActive + hBlank,
            interlaced ? (vActive + vBlank) * 2 + 1 : vActive + vBlank, clock * 10000, interlaced};
    return true;
}

// Goes the same way as a miniport: create a record, fill it, add it. A creation that fails, as
// FailCreations can arrange, just leaves this timing out.
void AddTiming(const Timing &t, bool preferred, MonitorSourceModeSet &set)
{
    D3DKMDT_MONITOR_SOURCE_MODE *mode = nullptr;
    if (!NT_SUCCESS(set.CreateNew(&mode)) || !mode)
        return;
    D3DKMDT_VIDEO_SIGNAL_INFO &v = mode->VideoSignalInfo;
    v.VideoStandard = D3DKMDT_VSS_OTHER;
    v.TotalSize = {t.hTotal, t.vTotal};
    v.ActiveSize = {t.hActive, t.vActive};
    // The vertical rate counts fields, hence the factor 2 for interlaced timings: 1024x768 at 87
    // gives 2 * 44900000 / (1264 * 817), about 86.96 Hz. The largest detailed clock, 655.35 MHz,
    // still fits a UINT when doubled.
    v.VSyncFreq = {static_cast<UINT>(t.pixelRate * (t.interlaced ? 2 : 1)), t.hTotal * t.vTotal};
    v.HSyncFreq = {static_cast<UINT>(t.pixelRate), t.hTotal};
    v.PixelRate = static_cast<SIZE_T>(t.pixelRate);
    v.ScanLineOrdering = t.interlaced ? D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST : D3DDDI_VSSLO_PROGRESSIVE;
    mode->ColorBasis = D3DKMDT_CB_SRGB;
    mode->ColorCoeffDynamicRanges = {8, 8, 8, 0};
    mode->Origin = D3DKMDT_MCO_MONITORDESCRIPTOR;
    mode->Preference = preferred ? D3DKMDT_MP_PREFERRED : D3DKMDT_MP_NOTPREFERRED;
    // A refused record stays with its creator, so without the Release it would remain counted as
    // outstanding.
    if (!NT_SUCCESS(set.Add(mode))) // a timing the EDID lists twice is one mode
        set.Release(mode);
}

// The standard timings (bytes 38-53) the system knows; 01 01 and 00 00
// mark unused slots. Aspect code 0 is 16:10 from EDID 1.3, 1:1 before.
void AddStandardTimings(const std::vector<uint8_t> &edid, MonitorSourceModeSet &set)
{
    for (size_t at = 38; at < 54; at += 2) {
        const uint8_t a = edid[at], b = edid[at + 1];
        if (a <= 0x01)
            continue;
        // Example: bytes D1 C0 give (209 + 31) * 8 = 1920, aspect code 3 and so 1080 lines, and 0
        // + 60 = 60 Hz.
        const UINT width = (a + 31u) * 8;
        const UINT aspect = b >> 6;
        // The revision byte matters for code 0: bytes B3 00 mean 1680x1050 from revision 3 on, but
        // 1680x1680 before, which the table does not know and which is therefore dropped.
        const UINT height = aspect == 0   ? (edid[19] >= 3 ? width * 10 / 16 : width)
                            : aspect == 1 ? width * 3 / 4
                            : aspect == 2 ? width * 4 / 5
                                          : width * 9 / 16;
        if (const KnownTiming *t = FindKnown(width, height, (b & 0x3Fu) + 60))
            AddTiming(FromKnown(*t), false, set);
    }
}

// What the system itself puts in a new monitor's set before the miniport
// adds to it: the base block's detailed timings (the first, the monitor's
// preferred timing, marked preferred), its established and standard timings,
// and the detailed timings of its CEA extension blocks. The EDID is outside
// input: only whole blocks are read, and a CEA block's timings only inside it.
void AddEdidTimings(const std::vector<uint8_t> &edid, MonitorSourceModeSet &set)
{
    // Four descriptors start at 54, 72, 90 and 108; the last ends right before byte 126, the
    // number of extension blocks.
    constexpr size_t kBlock = 128, kFirst = 54, kBytes = 18, kEnd = 126;
    if (edid.size() < kBlock)
        return;
    Timing t{};
    // The detailed timings go in first because the first of two equal modes is kept. If a 1280x720
    // preferred timing equals the known one that a standard timing names later, the later one is
    // refused and the preferred mark survives. A display descriptor in the first place leaves no
    // mode marked.
    for (size_t at = kFirst; at + kBytes <= kEnd; at += kBytes)
        if (FromDetailed(edid.data() + at, &t))
            AddTiming(t, at == kFirst, set);
    for (const EstablishedBit &e : kEstablishedBits)
        if (edid[e.byte] & (1u << e.bit))
            if (const KnownTiming *known = FindKnown(e.width, e.height, e.rate))
                AddTiming(FromKnown(*known), false, set);
    AddStandardTimings(edid, set);
    // The smaller of the announced and the present extension blocks: 256 bytes announcing 3
    // extensions give min(3, 1) = 1. The size check at the top keeps the subtraction from going
    // below zero.
    const size_t blocks = std::min<size_t>(edid[126], edid.size() / kBlock - 1);
    for (size_t n = 1; n <= blocks; n++) {
        const uint8_t *block = edid.data() + n * kBlock;
        // Only CEA blocks, tag 0x02, are read. Byte 2 is the offset of the first detailed timing,
        // and a value below 4 would point into the block's own header.
        if (block[0] != 0x02 || block[2] < 4)
            continue;
        // The bound leaves out the checksum in byte 127. An offset too large for a whole timing,
        // such as 120, ends the loop before anything is read.
        for (size_t at = block[2]; at + kBytes <= kBlock - 1; at += kBytes)
            if (!FromDetailed(block + at, &t))
                break; // the padding after the last timing
            else
                AddTiming(t, false, set);
    }
}

} // namespace

// Fills a still empty set from the EDID, then lets the miniport add its modes. Without the DDI, a
// connected output or a started adapter it answers STATUS_NOT_SUPPORTED and leaves the call count
// and last status as they were.
NTSTATUS RecommendMonitorModesFor(AdapterRecord &record, ULONG childUid)
{
    auto ddi = reinterpret_cast<PDXGKDDI_RECOMMENDMONITORMODES>(State().table.DxgkDdiRecommendMonitorModes);
    MonitorSourceModeSet *set = SetOf(record, childUid);
    if (!ddi || !set || !record.started)
        return STATUS_NOT_SUPPORTED;
    // Only an empty set is filled, so a repeated recommendation keeps the modes the miniport added
    // earlier. A mode put in by Seed before the first call likewise keeps the EDID timings out.
    SIZE_T held = 0;
    if (NT_SUCCESS(set->Count(&held)) && held == 0)
        for (const Child &child : record.children)
            if (child.descriptor.ChildUid == childUid)
                AddEdidTimings(child.edid, *set);
    detail::PassiveScope passive;
    DXGKARG_RECOMMENDMONITORMODES args = {};
    args.VideoPresentTargetId = childUid;
    args.hMonitorSourceModeSetToAdd = set->Handle();
    args.pMonitorSourceModeSetInterface = &kSetInterface;
    // The reference stays good across the DDI call: map entries do not move, and MonitorDeparted
    // resets the set inside the entry without erasing it.
    MonitorTarget &target = record.monitors[childUid];
    target.recommendations++;
    target.lastRecommend = ddi(record.context, &args);
    return target.lastRecommend;
}

// Destroying the set also unregisters its handle, so a miniport still using it is refused. The
// entry itself stays, and with it the additional timings, the counters and the last status; a
// monitor arriving later gets a new, empty set.
void MonitorDeparted(AdapterRecord &record, ULONG childUid)
{
    auto it = record.monitors.find(childUid);
    if (it != record.monitors.end())
        it->second.set.reset();
}

// Clears the counters only, not the sets or what they have lent. A record released after this,
// having been lent before it, would count as an unmatched release.
void ForgetModeAcquisitions()
{
    Acquisitions() = 0;
    UnmatchedReleaseCount() = 0;
}

} // namespace simdxgk::detail

namespace simdxgk
{

using namespace detail;

// Creates the set if needed but does not read the EDID; that happens in RecommendMonitorModesFor,
// so before the first recommendation the set can be empty.
MonitorSourceModeSet *MonitorModes(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    return record ? SetOf(*record, childUid) : nullptr;
}

// Returns copies, which add nothing to the acquisition count and outlive the set. No adapter or no
// connected output gives an empty list, just like an empty set.
std::vector<D3DKMDT_MONITOR_SOURCE_MODE> MonitorSourceModes(int index, ULONG childUid)
{
    MonitorSourceModeSet *set = MonitorModes(index, childUid);
    return set ? set->Modes() : std::vector<D3DKMDT_MONITOR_SOURCE_MODE>{};
}

// Needs no connected output: the entry is made here, so a test can prepare a monitor before it
// arrives. Each call replaces both the timings and the answer.
void SetAdditionalMonitorModes(int index, ULONG childUid,
                               const std::vector<DXGK_TARGETMODE_DETAIL_TIMING> &timings, NTSTATUS answer)
{
    if (AdapterRecord *record = Find(index)) {
        MonitorTarget &target = record->monitors[childUid];
        target.additional = timings;
        target.additionalAnswer = answer;
    }
}

// Looks the entry up with find, since indexing the map would create one for any UID asked about.
unsigned AdditionalModeQueries(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    if (!record)
        return 0;
    auto it = record->monitors.find(childUid);
    return it == record->monitors.end() ? 0 : it->second.additionalQueries;
}

// Takes effect at the next QueryMonitorInterface; a record the miniport already holds stays
// usable.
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

// STATUS_INVALID_PARAMETER means no such adapter. STATUS_NOT_SUPPORTED can mean that the DDI was
// never called for this child, or that the miniport answered so; RecommendCount tells the two
// apart.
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
    // Keeps the low 24 bits of the clock. 148.5 MHz is passed as 14850.
    timing.DetailTiming.PixelClock = clock10kHz & 0xFFFFFF;
    timing.DetailTiming.ScanningType = interlaced ? 1 : 0;
    timing.DetailTiming.HorizontalActivePixels = hActive;
    timing.DetailTiming.HorizontalBlankPixels = hBlank;
    timing.DetailTiming.VerticalActiveLines = vActive;
    timing.DetailTiming.VerticalBlankLines = vBlank;
    return timing;
}

} // namespace simdxgk
