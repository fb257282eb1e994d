// Allocations as the graphics kernel handles them for a miniport: private
// data copied into kernel memory around each call, kernel handles for what
// the miniport made, DxgkCbGetHandleData over those handles, and the
// standard allocations it creates on its own.
#include <cstring>
#include <map>
#include <memory>

#include "kernel_state.h"
#include "sim/bus.h"

namespace simdxgk::detail
{
namespace
{

// Tracks the allocations a miniport creates and gives each a kernel handle and a place in a GPU
// segment. CreateAllocations copies the caller's data to pool memory, calls the miniport, then
// registers and places each result; destruction unplaces entries before the miniport frees its own
// objects. One shared table holds the live entries and the occupied ranges per adapter and
// segment, and both must change together. Backing is video memory, aperture-mapped system pages,
// the caller's locked pages or plain host memory. The remaining calls look up an entry and pass
// its driver handle to the miniport.
constexpr ULONG kTag = 0x6B677844; // "Dxgk"

// An entry whose allocation.segmentId is 0 has no place. At most one of hostBacking, aperturePages
// and callerPages is set; an allocation in video memory uses none of them.
struct LiveAllocation {
    int adapter = 0;
    HANDLE process = nullptr; // the process that made it
    Allocation allocation;
    std::unique_ptr<uint8_t[]> hostBacking; // invisible places, and aperture places RAM cannot back
    PMDL aperturePages = nullptr;           // system pages the miniport mapped into the aperture
    PMDL callerPages = nullptr;             // the creator's locked pages, mapped there instead
    uint64_t apertureBase = 0;              // GPU address of the aperture segment
};

// Occupied ranges of one segment of one adapter: start -> end.
using SegmentRanges = std::map<uint64_t, uint64_t>;

// References to entries are held across further calls, including calls into the miniport. That
// works because std::map does not move its elements on insertion.
struct AllocationState {
    std::map<D3DKMT_HANDLE, LiveAllocation> live;
    std::map<std::pair<int, UINT>, SegmentRanges> occupied; // (adapter, segment)
    D3DKMT_HANDLE nextHandle = 0x40000400;
};

AllocationState &Allocations()
{
    static AllocationState state;
    return state;
}

AdapterRecord *StartedAdapter(int index)
{
    // Find also returns adapters that are not running. Public calls that enter the miniport come
    // through here, while cleanup uses Find so it can still reach a stopped adapter.
    AdapterRecord *record = Find(index);
    return record && record->started ? record : nullptr;
}

// Kernel copies of caller data, freed when the call is done.
class KernelCopies
{
  public:
    // Pointers handed to the miniport die with this object, so whatever the miniport wrote through
    // them must be read back before it goes out of scope.
    ~KernelCopies()
    {
        for (void *block : blocks_)
            ExFreePoolWithTag(block, kTag);
    }
    // Null for empty data; *failed when the pool had no room.
    void *Copy(const std::vector<uint8_t> &data, bool *failed)
    {
        if (data.empty())
            return nullptr;
        // *failed is set but never cleared here, so one flag can cover a series of copies and be
        // tested once at the end.
        void *block = ExAllocatePoolWithTag(NonPagedPool, data.size(), kTag);
        if (!block) {
            *failed = true;
            return nullptr;
        }
        std::memcpy(block, data.data(), data.size());
        blocks_.push_back(block);
        return block;
    }

  private:
    std::vector<void *> blocks_;
};

// The unit for placement, alignment and page counts: sizes round up to it and aperture offsets are
// counted in it.
constexpr uint64_t kPage = 4096;

// First fit in [base, base + size) of a segment, outside its occupied ranges
// and outside [holeFirst, holeEnd). True with *at set when the bytes fit.
bool FirstFit(const SegmentRanges &occupied, uint64_t base, uint64_t size, uint64_t holeFirst,
              uint64_t holeEnd, uint64_t bytes, uint64_t alignment, uint64_t *at)
{
    // With base 0x1000, 0x1000-0x3000 occupied, no hole, and 0x2000 bytes wanted at 0x1000
    // alignment, the first candidate 0x1000 is covered, the search jumps to 0x3000 and that fits.
    uint64_t candidate = base;
    // Rounds up by division, so the alignment need not be a power of two, but it must not be zero.
    auto align = [&](uint64_t v) { return (v + alignment - 1) / alignment * alignment; };
    for (;;) {
        candidate = align(candidate);
        // The first test catches an alignment step that wrapped past the top of the address range.
        // Testing bytes > size before the subtraction keeps base + size - bytes from dropping
        // below base.
        if (candidate < base || bytes > size || candidate > base + size - bytes)
            return false;
        const uint64_t end = candidate + bytes;
        // Ranges are half open, so one that ends exactly at holeFirst is fine. An empty hole of 0,
        // 0 never matches because no candidate is below 0.
        if (candidate < holeEnd && end > holeFirst) {
            candidate = holeEnd;
            continue;
        }
        // The first occupied range ending after the candidate.
        auto next = occupied.upper_bound(candidate);
        // upper_bound gives the first range that starts after the candidate. Ranges do not
        // overlap, so only the one just before it can cover the candidate.
        if (next != occupied.begin()) {
            auto previous = std::prev(next);
            if (previous->second > candidate) {
                candidate = previous->second;
                continue;
            }
        }
        // The gap before the next range is too short, so the search resumes at that range's end.
        // Each retry moves the candidate forward, which is why the loop ends.
        if (next != occupied.end() && next->first < end) {
            candidate = next->second;
            continue;
        }
        *at = candidate;
        return true;
    }
}

NTSTATUS MapPages(int index, HANDLE allocation, UINT segmentId, uint64_t firstPage, ULONG count, PMDL pages)
{
    // The offset counts pages from the start of the segment, not from GPU address 0, so callers
    // subtract the segment base first.
    DXGKARG_BUILDPAGINGBUFFER map = {};
    map.Operation = DXGK_OPERATION_MAP_APERTURE_SEGMENT;
    map.MapApertureSegment.hAllocation = allocation;
    map.MapApertureSegment.SegmentId = segmentId;
    map.MapApertureSegment.OffsetInPages = static_cast<SIZE_T>(firstPage);
    map.MapApertureSegment.NumberOfPages = count;
    map.MapApertureSegment.pMdl = pages;
    map.MapApertureSegment.Flags.CacheCoherent = 1;
    return BuildPaging(index, map, 0, 1).status;
}

void UnmapPages(int index, HANDLE allocation, UINT segmentId, uint64_t firstPage, ULONG count)
{
    DXGKARG_BUILDPAGINGBUFFER unmap = {};
    unmap.Operation = DXGK_OPERATION_UNMAP_APERTURE_SEGMENT;
    unmap.UnmapApertureSegment.hAllocation = allocation;
    unmap.UnmapApertureSegment.SegmentId = segmentId;
    unmap.UnmapApertureSegment.OffsetInPages = static_cast<SIZE_T>(firstPage);
    unmap.UnmapApertureSegment.NumberOfPages = count;
    // The status is dropped because callers go on to release the pages either way.
    BuildPaging(index, unmap, 0, 1); // nothing to do for an adapter already stopped
}

} // namespace

uint8_t *MapAperturePages(int index, HANDLE allocation, UINT segmentId, uint64_t firstPage, uint64_t bytes,
                          PMDL *pagesOut)
{
    // Returns one CPU pointer for the whole block, so the pages must be physically contiguous as
    // well as below 4 GiB. On success the caller owns the MDL and gives it back through
    // UnmapAperturePages; on failure nothing is kept.
    PHYSICAL_ADDRESS low, high, skip;
    low.QuadPart = 0;
    high.QuadPart = 0xFFFFFFFF;
    skip.QuadPart = 0;
    PMDL pages = MmAllocatePagesForMdl(low, high, skip, static_cast<SIZE_T>(bytes));
    if (!pages)
        return nullptr;
    const ULONG count = static_cast<ULONG>(bytes / kPage);
    const PPFN_NUMBER frames = MmGetMdlPfnArray(pages);
    // MmAllocatePagesForMdl may deliver fewer pages than asked, so the byte count is checked
    // before the frames. Frames 0x100, 0x101, 0x102 form a run; 0x100, 0x101, 0x103 do not.
    bool run = pages->ByteCount == bytes;
    for (ULONG n = 1; run && n < count; n++)
        run = frames[n] == frames[0] + n;
    uint8_t *cpu = run ? sim::bus::HostFromPhysical(uint64_t(frames[0]) * kPage, uint32_t(bytes)) : nullptr;
    if (!cpu || !NT_SUCCESS(MapPages(index, allocation, segmentId, firstPage, count, pages))) {
        // MmFreePagesFromMdl releases only the pages; the MDL itself is a separate pool block and
        // needs ExFreePool.
        MmFreePagesFromMdl(pages);
        ExFreePool(pages);
        return nullptr;
    }
    *pagesOut = pages;
    return cpu;
}

void UnmapAperturePages(int index, HANDLE allocation, UINT segmentId, uint64_t firstPage, PMDL pages)
{
    // The mapping goes first, otherwise the aperture would still refer to pages already returned
    // to the system.
    UnmapPages(index, allocation, segmentId, firstPage, pages->ByteCount / kPage);
    MmFreePagesFromMdl(pages);
    ExFreePool(pages);
}

namespace
{

// An aperture place backed by system pages the engine reaches through the
// GART; false (and nothing kept) when they cannot be had.
bool MapApertureBacking(int index, LiveAllocation &entry, UINT segmentId, uint64_t base, uint64_t at,
                        uint64_t bytes)
{
    // Uses driverAllocation, so the entry must be filled in before it is placed. An address of
    // base + 0x3000 maps from page 3.
    PMDL pages = nullptr;
    uint8_t *cpu = MapAperturePages(index, entry.allocation.driverAllocation, segmentId, (at - base) / kPage,
                                    bytes, &pages);
    if (!cpu)
        return false;
    entry.aperturePages = pages;
    entry.apertureBase = base;
    entry.allocation.cpu = cpu;
    return true;
}

void UnmapApertureBacking(LiveAllocation &entry)
{
    // Works from the recorded address and apertureBase. Entries in video memory or host memory
    // have neither MDL and pass through unchanged.
    const uint64_t firstPage = (entry.allocation.address - entry.apertureBase) / kPage;
    if (entry.aperturePages) {
        UnmapAperturePages(entry.adapter, entry.allocation.driverAllocation, entry.allocation.segmentId,
                           firstPage, entry.aperturePages);
        entry.aperturePages = nullptr;
    }
    if (entry.callerPages) {
        UnmapPages(entry.adapter, entry.allocation.driverAllocation, entry.allocation.segmentId, firstPage,
                   ADDRESS_AND_SIZE_TO_SPAN_PAGES(0, MmGetMdlByteCount(entry.callerPages)));
        // These pages belong to the creator: they are unlocked and the MDL is freed, but the
        // memory itself is left alone.
        MmUnlockPages(entry.callerPages);
        IoFreeMdl(entry.callerPages);
        entry.callerPages = nullptr;
    }
}

// The segments of its sets an allocation may be placed in, as a mask.
UINT AllowedSegments(const DXGK_ALLOCATIONINFO &info)
{
    // An empty write set means the read set decides alone. Read 0b011 with write 0b010 allows only
    // segment 2; read 0b011 with write 0 allows segments 1 and 2.
    return info.SupportedWriteSegmentSet ? info.SupportedReadSegmentSet & info.SupportedWriteSegmentSet
                                         : info.SupportedReadSegmentSet;
}

// The aperture segments among a mask of segments.
UINT ApertureSegments(const AdapterRecord &record, UINT mask)
{
    const std::vector<DXGK_SEGMENTDESCRIPTOR> &segments = record.startQueries.descriptors;
    UINT apertures = 0;
    // Bit n stands for segment id n + 1. The limit of 32 keeps the shift within the width of the
    // mask.
    for (UINT n = 0; n < segments.size() && n < 32; n++)
        if ((mask & (1u << n)) && (segments[n].Flags.Value & DXGK_SEGMENT_APERTURE))
            apertures |= 1u << n;
    return apertures;
}

// The first free place of `bytes` in a segment, outside its DMA area. GPU
// address 0 is the engines' "no surface": nothing is placed there.
bool FreePlace(int index, AdapterRecord *record, UINT id, uint64_t bytes, uint64_t alignment, uint64_t *at)
{
    // Ids start at 1 and must name an existing segment, because the index is not checked here.
    const DXGK_SEGMENTDESCRIPTOR &segment = record->startQueries.descriptors[id - 1];
    const uint64_t base = static_cast<uint64_t>(segment.BaseAddress.QuadPart);
    uint32_t holeFirst = 0, holeEnd = 0;
    DmaArea(record, id, &holeFirst, &holeEnd);
    // A segment at base 0 with size 0x100000 is searched from 0x1000 over 0xFF000 bytes, so its
    // end stays where it was.
    const uint64_t reserved = base == 0 && segment.Size > kPage ? kPage : 0;
    return FirstFit(Allocations().occupied[{index, id}], base + reserved, segment.Size - reserved, holeFirst,
                    holeEnd, bytes, alignment, at);
}

// Places an allocation once: the lowest-numbered segment its sets allow.
void Place(int index, LiveAllocation &entry)
{
    // Failure is silent: with no adapter record, a size of zero or no room, the entry keeps
    // segmentId 0 and its handle stays valid.
    AdapterRecord *record = Find(index);
    if (!record)
        return;
    const DXGK_ALLOCATIONINFO &info = entry.allocation.info;
    const UINT allowed = AllowedSegments(info);
    // A size of 5000 takes 8192 bytes. Because lengths and alignments are at least a page,
    // aperture offsets come out as whole pages when the segment base is page aligned.
    const uint64_t bytes = (static_cast<uint64_t>(info.Size) + kPage - 1) / kPage * kPage;
    const uint64_t alignment = info.Alignment > kPage ? info.Alignment : kPage;
    const std::vector<DXGK_SEGMENTDESCRIPTOR> &segments = record->startQueries.descriptors;
    if (bytes == 0)
        return;
    for (UINT n = 0; n < segments.size() && n < 32; n++) {
        if (!(allowed & (1u << n)))
            continue;
        const UINT id = n + 1;
        const uint64_t base = static_cast<uint64_t>(segments[n].BaseAddress.QuadPart);
        uint64_t at = 0;
        // A full segment passes the allocation on to the next one its sets allow.
        if (!FreePlace(index, record, id, bytes, alignment, &at))
            continue;
        SegmentRanges &occupied = Allocations().occupied[{index, id}];
        uint8_t *cpu = nullptr;
        // Segment 1 addresses index straight into the simulated video memory, so the CPU pointer
        // and the engine see the same bytes. A place reaching past that memory falls through to
        // the other kinds of backing.
        if (id == 1 && at + bytes <= record->hardware->VideoMemorySize()) {
            cpu = record->hardware->VideoMemory() + at;
        } else if ((segments[n].Flags.Value & DXGK_SEGMENT_APERTURE) &&
                   MapApertureBacking(index, entry, id, base, at, bytes)) {
            cpu = entry.allocation.cpu;
        } else {
            // Host memory starts zeroed. It also serves when aperture mapping fails, so such a
            // place is usable by the CPU though no aperture pages back it.
            entry.hostBacking.reset(new (std::nothrow) uint8_t[bytes]());
            if (!entry.hostBacking)
                return;
            cpu = entry.hostBacking.get();
        }
        // The range is recorded only once backing exists, so a return on failed memory leaves
        // nothing occupied.
        occupied[at] = at + bytes;
        entry.allocation.segmentId = id;
        entry.allocation.address = at;
        entry.allocation.cpu = cpu;
        return;
    }
}

// Places an allocation over the caller's pages: they are locked and the
// miniport maps them into the first aperture segment with room.
NTSTATUS PlaceOverCallerPages(int index, LiveAllocation &entry, const void *pages)
{
    AdapterRecord *record = Find(index);
    const DXGK_ALLOCATIONINFO &info = entry.allocation.info;
    // A missing adapter record yields an empty mask, and the test below then returns before record
    // is dereferenced.
    const UINT apertures = record ? ApertureSegments(*record, AllowedSegments(info)) : 0;
    const uint64_t bytes = (static_cast<uint64_t>(info.Size) + kPage - 1) / kPage * kPage;
    // The upper bound keeps the size within the ULONG length that IoAllocateMdl takes.
    if (!apertures || bytes == 0 || bytes > 0x7FFFF000u)
        return STATUS_INVALID_PARAMETER;
    PMDL mdl = IoAllocateMdl(const_cast<void *>(pages), static_cast<ULONG>(bytes), FALSE, FALSE, nullptr);
    if (!mdl)
        return STATUS_NO_MEMORY;
    MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
    // MmProbeAndLockPages reports bad pages by raising an exception, not by a return value, so it
    // is collected right after the call. The pages are not locked in that case and only the MDL is
    // freed.
    const NTSTATUS probed = SimTakeException();
    if (!NT_SUCCESS(probed)) {
        IoFreeMdl(mdl);
        return probed;
    }
    const uint64_t alignment = info.Alignment > kPage ? info.Alignment : kPage;
    const std::vector<DXGK_SEGMENTDESCRIPTOR> &segments = record->startQueries.descriptors;
    for (UINT n = 0; n < segments.size() && n < 32; n++) {
        if (!(apertures & (1u << n)))
            continue;
        const UINT id = n + 1;
        const uint64_t base = static_cast<uint64_t>(segments[n].BaseAddress.QuadPart);
        SegmentRanges &occupied = Allocations().occupied[{index, id}];
        uint64_t at = 0;
        // A refused mapping is treated like a full segment: nothing has been recorded for it and
        // the next aperture is tried with the same MDL.
        if (!FreePlace(index, record, id, bytes, alignment, &at) ||
            !NT_SUCCESS(
                MapPages(index, info.hAllocation, id, (at - base) / kPage, ULONG(bytes / kPage), mdl)))
            continue;
        occupied[at] = at + bytes;
        // From here the entry owns the locked MDL, and UnmapApertureBacking releases it.
        entry.callerPages = mdl;
        entry.apertureBase = base;
        entry.allocation.segmentId = id;
        entry.allocation.address = at;
        entry.allocation.cpu = static_cast<uint8_t *>(const_cast<void *>(pages));
        entry.allocation.callerPages = true;
        return STATUS_SUCCESS;
    }
    // No segment took the pages, so the lock is undone before the MDL that describes it is freed.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return STATUS_NO_MEMORY;
}

void Unplace(LiveAllocation &entry)
{
    // Segment 0 marks an entry that was never placed, which has no mapping or range to release.
    if (entry.allocation.segmentId == 0)
        return;
    // The miniport gets driverAllocation in the unmap request, so this must run before
    // CallDestroy. The address and segmentId stay set, and each caller erases the entry right
    // after.
    UnmapApertureBacking(entry);
    auto found = Allocations().occupied.find({entry.adapter, entry.allocation.segmentId});
    if (found != Allocations().occupied.end())
        found->second.erase(entry.allocation.address);
}

// Forgets a live allocation and its place.
void Erase(std::map<D3DKMT_HANDLE, LiveAllocation>::iterator it)
{
    Unplace(it->second);
    Allocations().live.erase(it);
}

// Records what the miniport made and places it; 0 (nothing recorded) when
// it cannot be placed over the caller's pages.
D3DKMT_HANDLE Register(int index, const DXGK_ALLOCATIONINFO &info, HANDLE resource,
                       std::vector<uint8_t> privateData, const void *callerPages = nullptr,
                       NTSTATUS *status = nullptr)
{
    AllocationState &state = Allocations();
    D3DKMT_HANDLE handle = state.nextHandle;
    // Handles go 0x40000400, 0x40000404 and so on; a failed registration still uses one up.
    state.nextHandle += 4;
    LiveAllocation &entry = state.live[handle];
    entry.adapter = index;
    entry.process = PsGetCurrentProcessId();
    entry.allocation.handle = handle;
    entry.allocation.driverAllocation = info.hAllocation;
    entry.allocation.resource = resource;
    entry.allocation.info = info;
    // The pointer refers to a pool copy that is freed when the create call returns. The bytes live
    // on in privateData.
    entry.allocation.info.pPrivateDriverData = nullptr;
    entry.allocation.privateData = std::move(privateData);
    // Without caller pages the handle is returned even if no place was found; with them, failing
    // to place is an error.
    if (!callerPages) {
        Place(index, entry);
        return handle;
    }
    const NTSTATUS placed = PlaceOverCallerPages(index, entry, callerPages);
    if (NT_SUCCESS(placed))
        return handle;
    // PlaceOverCallerPages has already released everything it took, so the entry is erased without
    // Unplace.
    state.live.erase(handle);
    if (status)
        *status = placed;
    return 0;
}

NTSTATUS CallDestroy(int index, const std::vector<HANDLE> &driverHandles, HANDLE resource,
                     bool destroyResource)
{
    auto destroy = reinterpret_cast<PDXGKDDI_DESTROYALLOCATION>(State().table.DxgkDdiDestroyAllocation);
    AdapterRecord *record = Find(index);
    // Accepts an adapter that is not started; callers that need a running one check that
    // themselves.
    if (!destroy || !record)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_DESTROYALLOCATION args = {};
    args.NumAllocations = UINT(driverHandles.size());
    args.pAllocationList = driverHandles.empty() ? nullptr : driverHandles.data();
    args.hResource = resource;
    args.Flags.DestroyResource = destroyResource ? 1 : 0;
    return destroy(record->context, &args);
}

// The live allocation of the adapter with that handle, or null.
const LiveAllocation *AdapterAllocation(int index, D3DKMT_HANDLE handle)
{
    auto &live = Allocations().live;
    auto found = live.find(handle);
    // A handle that belongs to another adapter counts as unknown.
    if (found == live.end() || found->second.adapter != index)
        return nullptr;
    return &found->second;
}

} // namespace

PVOID NTAPI GetHandleData(const DXGKARGCB_GETHANDLEDATA *data)
{
    if (!data || data->Type != DXGK_HANDLE_ALLOCATION)
        return nullptr;
    // Searches the allocations of all adapters, since the request is looked up by handle alone. An
    // unknown handle gives null.
    auto &live = Allocations().live;
    auto found = live.find(data->hObject);
    return found == live.end() ? nullptr : found->second.allocation.driverAllocation;
}

void DestroyAdapterAllocations(int index)
{
    auto &live = Allocations().live;
    // Driver handles are gathered while the entries still exist, then passed in a single destroy
    // call without a resource. An adapter with no allocations causes no call.
    std::vector<HANDLE> handles;
    for (auto it = live.begin(); it != live.end();) {
        if (it->second.adapter == index) {
            handles.push_back(it->second.allocation.driverAllocation);
            Unplace(it->second);
            it = live.erase(it);
        } else {
            ++it;
        }
    }
    if (!handles.empty())
        CallDestroy(index, handles, nullptr, false);
}

void DestroyProcessAllocations(HANDLE process)
{
    // One destroy call per adapter and resource, as the process's own
    // destroy would have made them.
    std::map<std::pair<int, HANDLE>, std::vector<HANDLE>> groups;
    auto &live = Allocations().live;
    for (auto it = live.begin(); it != live.end();) {
        if (it->second.process != process) {
            ++it;
            continue;
        }
        groups[{it->second.adapter, it->second.allocation.resource}].push_back(
            it->second.allocation.driverAllocation);
        // The iterator steps on before the erase, which invalidates only the erased element.
        auto gone = it++;
        Erase(gone);
    }
    // Entries on a stopped adapter are forgotten too, but its miniport is not called.
    for (const auto &[key, handles] : groups)
        if (StartedAdapter(key.first))
            CallDestroy(key.first, handles, key.second, false);
}

void ForgetAllocations()
{
    // Drops the whole table without calling the miniport, and handles start again from 0x40000400.
    Allocations() = AllocationState{};
}

} // namespace simdxgk::detail

using namespace simdxgk::detail;

namespace simdxgk
{

NTSTATUS CreateAllocations(int index, const CreateAllocationsCall &call, std::vector<Allocation> *made,
                           HANDLE *resource)
{
    // Cleared before the first check, so an early failure does not leave results from a previous
    // call.
    if (made)
        made->clear();
    AdapterRecord *record = StartedAdapter(index);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    auto create = reinterpret_cast<PDXGKDDI_CREATEALLOCATION>(State().table.DxgkDdiCreateAllocation);
    if (!create)
        return STATUS_NOT_SUPPORTED;
    // The caller's pages start on a page.
    auto pagesOf = [&call](size_t n) {
        // systemMemory may be shorter than privateData. An allocation without an entry gets null,
        // which lets Place choose its backing.
        return n < call.systemMemory.size() ? call.systemMemory[n] : nullptr;
    };
    // All addresses are checked before the miniport is called, so a misaligned one needs no
    // undoing. Null passes, as 0 % 4096 is 0.
    for (size_t n = 0; n < call.privateData.size(); n++)
        if (reinterpret_cast<uintptr_t>(pagesOf(n)) % kPage)
            return STATUS_INVALID_PARAMETER;
    KernelCopies copies;
    bool failed = false;
    std::vector<DXGK_ALLOCATIONINFO> infos(call.privateData.size());
    for (size_t n = 0; n < infos.size(); n++) {
        infos[n].pPrivateDriverData = copies.Copy(call.privateData[n], &failed);
        infos[n].PrivateDriverDataSize = UINT(call.privateData[n].size());
    }
    DXGKARG_CREATEALLOCATION args = {};
    args.pPrivateDriverData = copies.Copy(call.callData, &failed);
    args.PrivateDriverDataSize = UINT(call.callData.size());
    // One test covers the copies for each allocation and for the call data; those already made are
    // freed by the destructor of copies.
    if (failed)
        return STATUS_NO_MEMORY;
    args.NumAllocations = UINT(infos.size());
    args.pAllocationInfo = infos.empty() ? nullptr : infos.data();
    args.hResource = call.existingResource;
    args.Flags.Resource = call.resource ? 1 : 0;
    NTSTATUS status = create(record->context, &args);
    // Handed out before the status is examined, so the caller sees the miniport's hResource even
    // when creation failed.
    if (resource)
        *resource = args.hResource;
    if (!NT_SUCCESS(status))
        return status;
    std::vector<D3DKMT_HANDLE> handles;
    for (size_t n = 0; n < infos.size(); n++) {
        // The miniport may have changed the private data in its kernel copy, so the bytes are read
        // back from there and not from the caller's vector.
        std::vector<uint8_t> after(call.privateData[n].size());
        if (!after.empty())
            std::memcpy(after.data(), infos[n].pPrivateDriverData, after.size());
        const D3DKMT_HANDLE handle =
            Register(index, infos[n], args.hResource, std::move(after), pagesOf(n), &status);
        if (!handle) {
            // Nothing of the call stays: the miniport destroys all it made.
            std::vector<HANDLE> driverHandles;
            // Covers every allocation the miniport made, also those after the failing one that
            // were never registered.
            for (const DXGK_ALLOCATIONINFO &info : infos)
                driverHandles.push_back(info.hAllocation);
            // Only earlier successes are erased here, as Register has removed the failing entry
            // itself. Erasing comes before CallDestroy so unmapping still names a live driver
            // allocation.
            for (D3DKMT_HANDLE done : handles)
                Erase(Allocations().live.find(done));
            CallDestroy(index, driverHandles, args.hResource, false);
            if (made)
                made->clear();
            if (resource)
                *resource = nullptr;
            return status;
        }
        handles.push_back(handle);
        // The caller gets a copy of the entry as it stands after placement.
        if (made)
            made->push_back(Allocations().live[handle].allocation);
    }
    return status;
}

NTSTATUS QueryStandardAllocationSizes(int index, D3DKMDT_STANDARDALLOCATION_TYPE type, void *data,
                                      UINT *allocationSize, UINT *resourceSize)
{
    AdapterRecord *record = StartedAdapter(index);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    auto describe = reinterpret_cast<PDXGKDDI_GETSTANDARDALLOCATIONDRIVERDATA>(
        State().table.DxgkDdiGetStandardAllocationDriverData);
    if (!describe)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA args = {};
    args.StandardAllocationType = type;
    // The pointers for the different standard types share one union in this structure, so setting
    // this member serves whichever type was asked for.
    args.pCreateSharedPrimarySurfaceData = static_cast<D3DKMDT_SHAREDPRIMARYSURFACEDATA *>(data);
    // Both data pointers are null, which asks the miniport for sizes only. They are passed on
    // whatever status it returns.
    NTSTATUS status = describe(record->context, &args);
    if (allocationSize)
        *allocationSize = args.AllocationPrivateDriverDataSize;
    if (resourceSize)
        *resourceSize = args.ResourcePrivateDriverDataSize;
    return status;
}

NTSTATUS CreateStandardAllocation(int index, D3DKMDT_STANDARDALLOCATION_TYPE type, void *data,
                                  Allocation *made)
{
    // Runs in two passes: the first learns the buffer sizes, the second has the miniport fill
    // buffers of exactly those sizes.
    UINT allocationSize = 0, resourceSize = 0;
    NTSTATUS status = QueryStandardAllocationSizes(index, type, data, &allocationSize, &resourceSize);
    if (!NT_SUCCESS(status))
        return status;
    auto describe = reinterpret_cast<PDXGKDDI_GETSTANDARDALLOCATIONDRIVERDATA>(
        State().table.DxgkDdiGetStandardAllocationDriverData);
    std::vector<uint8_t> allocationData(allocationSize), resourceData(resourceSize);
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA args = {};
    args.StandardAllocationType = type;
    args.pCreateSharedPrimarySurfaceData = static_cast<D3DKMDT_SHAREDPRIMARYSURFACEDATA *>(data);
    args.pAllocationPrivateDriverData = allocationData.empty() ? nullptr : allocationData.data();
    args.AllocationPrivateDriverDataSize = allocationSize;
    args.pResourcePrivateDriverData = resourceData.empty() ? nullptr : resourceData.data();
    args.ResourcePrivateDriverDataSize = resourceSize;
    // The size query succeeded, so the adapter record and the describe entry point are known to
    // exist.
    status = describe(Find(index)->context, &args);
    if (!NT_SUCCESS(status))
        return status;
    // The kernel creates the allocation with the driver's description and
    // no call-level data.
    CreateAllocationsCall call;
    call.privateData.push_back(allocationData);
    // The resource data goes along as the data of the whole call. If the miniport asked for zero
    // bytes, it reaches the create call as a null pointer.
    call.callData = resourceData;
    std::vector<Allocation> allocations;
    status = CreateAllocations(index, call, &allocations);
    if (NT_SUCCESS(status) && made && !allocations.empty())
        *made = allocations[0];
    return status;
}

NTSTATUS DescribeAllocation(int index, D3DKMT_HANDLE handle, DXGKARG_DESCRIBEALLOCATION *out)
{
    AdapterRecord *record = StartedAdapter(index);
    const LiveAllocation *allocation = AdapterAllocation(index, handle);
    if (!record || !out || !allocation)
        return STATUS_INVALID_PARAMETER;
    auto describe = reinterpret_cast<PDXGKDDI_DESCRIBEALLOCATION>(State().table.DxgkDdiDescribeAllocation);
    if (!describe)
        return STATUS_NOT_SUPPORTED;
    *out = DXGKARG_DESCRIBEALLOCATION{};
    // The structure is reset just before, so the miniport sees only the allocation handle and none
    // of the caller's old contents.
    out->hAllocation = allocation->allocation.driverAllocation;
    return describe(record->context, out);
}

NTSTATUS AcquireSwizzlingRange(int index, D3DKMT_HANDLE handle, UINT rangeId, UINT segmentId,
                               ULONGLONG cpuAddress, UINT privateWord)
{
    AdapterRecord *record = StartedAdapter(index);
    const LiveAllocation *allocation = AdapterAllocation(index, handle);
    if (!record || !allocation)
        return STATUS_INVALID_PARAMETER;
    auto acquire =
        reinterpret_cast<PDXGKDDI_ACQUIRESWIZZLINGRANGE>(State().table.DxgkDdiAcquireSwizzlingRange);
    if (!acquire)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_ACQUIRESWIZZLINGRANGE args{};
    args.hAllocation = allocation->allocation.driverAllocation;
    args.PrivateDriverData = privateWord;
    args.RangeId = rangeId;
    args.SegmentId = segmentId;
    // The range covers the allocation's full size as the miniport reported it, not the
    // page-rounded size it occupies.
    args.RangeSize = allocation->allocation.info.Size;
    args.CPUTranslatedAddress.QuadPart = LONGLONG(cpuAddress);
    return acquire(record->context, &args);
}

NTSTATUS ReleaseSwizzlingRange(int index, D3DKMT_HANDLE handle, UINT rangeId, UINT privateWord)
{
    // No list of acquired ranges is kept, so the caller must pass the same rangeId it acquired.
    AdapterRecord *record = StartedAdapter(index);
    const LiveAllocation *allocation = AdapterAllocation(index, handle);
    if (!record || !allocation)
        return STATUS_INVALID_PARAMETER;
    auto release =
        reinterpret_cast<PDXGKDDI_RELEASESWIZZLINGRANGE>(State().table.DxgkDdiReleaseSwizzlingRange);
    if (!release)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_RELEASESWIZZLINGRANGE args{};
    args.hAllocation = allocation->allocation.driverAllocation;
    args.PrivateDriverData = privateWord;
    args.RangeId = rangeId;
    args.RangeSize = allocation->allocation.info.Size;
    return release(record->context, &args);
}

NTSTATUS OpenAllocations(int index, HANDLE device, const std::vector<D3DKMT_HANDLE> &handles, bool create,
                         std::vector<HANDLE> *deviceSpecific)
{
    if (deviceSpecific)
        deviceSpecific->clear();
    AdapterRecord *record = StartedAdapter(index);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    auto open = reinterpret_cast<PDXGKDDI_OPENALLOCATIONINFO>(State().table.DxgkDdiOpenAllocation);
    if (!open)
        return STATUS_NOT_SUPPORTED;
    std::vector<DXGK_OPENALLOCATIONINFO> entries(handles.size());
    // These are kernel handles, not driver pointers; the miniport can turn them into its own
    // through DxgkCbGetHandleData.
    for (size_t n = 0; n < handles.size(); n++)
        entries[n].hAllocation = handles[n];
    DXGKARG_OPENALLOCATION args = {};
    args.NumAllocations = UINT(entries.size());
    args.pOpenAllocation = entries.empty() ? nullptr : entries.data();
    args.Flags.Create = create ? 1 : 0;
    NTSTATUS status = open(device, &args);
    // Filled in the order of handles and also after a failure, so the status must be checked
    // before using the results.
    if (deviceSpecific) {
        for (const DXGK_OPENALLOCATIONINFO &entry : entries)
            deviceSpecific->push_back(entry.hDeviceSpecificAllocation);
    }
    return status;
}

NTSTATUS DestroyAllocations(int index, const std::vector<D3DKMT_HANDLE> &handles, HANDLE resource,
                            bool destroyResource)
{
    if (!StartedAdapter(index))
        return STATUS_INVALID_PARAMETER;
    auto &live = Allocations().live;
    std::vector<HANDLE> driverHandles;
    // On this path handles is ignored and the driver list stays empty; the miniport is told
    // through hResource and the DestroyResource flag.
    if (destroyResource) {
        // Everything of the resource goes with it.
        for (auto it = live.begin(); it != live.end();) {
            if (it->second.adapter == index && it->second.allocation.resource == resource) {
                Unplace(it->second);
                it = live.erase(it);
            } else
                ++it;
        }
    } else {
        // All handles are checked before the first is erased, so one bad handle leaves the whole
        // set untouched.
        for (D3DKMT_HANDLE handle : handles) {
            if (!AdapterAllocation(index, handle))
                return STATUS_INVALID_PARAMETER;
        }
        for (D3DKMT_HANDLE handle : handles) {
            auto found = live.find(handle);
            if (found == live.end())
                continue; // listed twice
            // Saved before Erase, which destroys the entry it is read from.
            driverHandles.push_back(found->second.allocation.driverAllocation);
            Erase(found);
        }
    }
    return CallDestroy(index, driverHandles, resource, destroyResource);
}

const Allocation *FindAllocation(D3DKMT_HANDLE handle)
{
    auto &live = Allocations().live;
    // Finds allocations of any adapter. The pointer stays valid until that allocation is
    // destroyed, even as others come and go.
    auto found = live.find(handle);
    return found == live.end() ? nullptr : &found->second.allocation;
}

size_t LiveAllocationCount(int index)
{
    size_t count = 0;
    for (const auto &entry : Allocations().live)
        count += entry.second.adapter == index;
    return count;
}

uint64_t SegmentFreeBytes(int index, UINT segmentId)
{
    AdapterRecord *record = Find(index);
    if (!record || segmentId == 0 || segmentId > record->startQueries.descriptors.size())
        return 0;
    const DXGK_SEGMENTDESCRIPTOR &segment = record->startQueries.descriptors[segmentId - 1];
    uint32_t holeFirst = 0, holeEnd = 0;
    DmaArea(record, segmentId, &holeFirst, &holeEnd);
    const uint64_t base = static_cast<uint64_t>(segment.BaseAddress.QuadPart);
    const uint64_t reserved = base == 0 && segment.Size > kPage ? kPage : 0;
    // Uses the same reserved page and DMA area as FreePlace. Size 0x100000 at base 0 with a
    // 0x10000 area and one 0x2000 allocation leaves 0xED000. This is a total over all gaps, so a
    // single allocation of that size may still not fit.
    uint64_t free = segment.Size - reserved - (holeEnd > holeFirst ? holeEnd - holeFirst : 0);
    // Looks up with find because operator[] would add an empty range map for a segment that was
    // merely queried.
    auto found = Allocations().occupied.find({index, segmentId});
    if (found != Allocations().occupied.end())
        for (const auto &[first, end] : found->second)
            free -= end - first;
    return free;
}

} // namespace simdxgk
