// The graphics kernel's scheduler: Render, Patch and SubmitCommand for a
// context's command buffer, with fence IDs and DMA buffers handed out the way
// the operating system does; the completions come back through the
// interrupt (callbacks.cpp).
#include <algorithm>
#include <cstring>

#include "kernel_state.h"
#include "sim/clock.h"
#include "sim/nt_sim.h"

namespace simdxgk
{
namespace
{

using namespace detail;

// Used for a context that never had a size recorded with SetContextDmaBufferSize.
constexpr UINT kDefaultDmaBufferSize = 0x5000;
// PatchDmaBuffer and SubmitDmaBuffer report this size for whatever private data pointer they are
// given, so callers must pass a buffer of at least this many bytes.
constexpr UINT kPrivateDataSize = 256;
constexpr uint32_t kDmaAreaSize = 4u << 20; // the DMA buffers' share of segment 1
// Must stay a power of two, since the rounding below masks with this value minus one. It also
// serves as the page size when aperture offsets are turned into page numbers.
constexpr uint32_t kDmaAlignment = 4096;
constexpr uint64_t kWaitStep = 1000;      // 100 us of virtual time
constexpr uint64_t kWaitLimit = 20000000; // 2 s

// Keyed by context handle alone and shared by every adapter; entries stay until ForgetScheduler
// clears them.
std::map<HANDLE, UINT> &ContextDmaSizes()
{
    static std::map<HANDLE, UINT> sizes;
    return sizes;
}

} // namespace

// The DMA-buffer area: the top of the first segment the adapter reported
// (local, CPU-visible memory), or the top half of video memory; in an
// aperture segment its top, at most half of it.
void detail::DmaArea(AdapterRecord *record, UINT segmentId, uint32_t *first, uint32_t *end)
{
    // Both outputs start at zero, so each early return below reports an empty area, which callers
    // recognise by end not being above first.
    const StartQueries &q = record->startQueries;
    *first = *end = 0;
    // The area ends at the lower of the video memory size and the reported end of the segment; a
    // descriptor of size 0 is ignored. With 64 MiB of video memory and a segment of 16 MiB at
    // address 0, the area is 0xC00000 to 0x1000000. When the end is 4 MiB or less, the upper half
    // is taken instead.
    if (segmentId == 1) {
        uint64_t top = record->hardware->VideoMemorySize();
        if (!q.descriptors.empty() && q.descriptors[0].Size != 0)
            top = std::min<uint64_t>(top, static_cast<uint64_t>(q.descriptors[0].BaseAddress.QuadPart) +
                                              q.descriptors[0].Size);
        *end = static_cast<uint32_t>(top) & ~(kDmaAlignment - 1);
        *first = *end > kDmaAreaSize ? *end - kDmaAreaSize : *end / 2;
        return;
    }
    // Segment IDs count from one, so segment n is described by descriptors[n - 1], and 0 names no
    // segment.
    if (segmentId == 0 || segmentId > q.descriptors.size())
        return;
    const DXGK_SEGMENTDESCRIPTOR &segment = q.descriptors[segmentId - 1];
    const uint64_t base = static_cast<uint64_t>(segment.BaseAddress.QuadPart);
    const uint64_t top = base + segment.Size;
    // Other segments must be apertures, and their end must fit the 32-bit outputs; a segment
    // ending exactly at 4 GiB is already turned down.
    if (!(segment.Flags.Value & DXGK_SEGMENT_APERTURE) || top > 0xFFFFFFFFull)
        return;
    // A 6 MiB aperture at 0x10000000 gives up half its size, 3 MiB, so its area runs from
    // 0x10300000 to 0x10600000. From 8 MiB upwards the share stays at 4 MiB.
    const uint64_t share = std::min<uint64_t>(kDmaAreaSize, segment.Size / 2) & ~uint64_t(kDmaAlignment - 1);
    *end = static_cast<uint32_t>(top & ~uint64_t(kDmaAlignment - 1));
    *first = static_cast<uint32_t>(*end - share);
}

namespace
{

// Compares the fence completed on node 0 with the last one submitted; nothing submitted yet counts
// as done.
bool AllDone(AdapterRecord *record)
{
    auto found = record->lastCompleted.find(0);
    const UINT done = found == record->lastCompleted.end() ? 0 : found->second;
    return record->lastSubmitted == 0 || done == record->lastSubmitted;
}

// The aperture segment a context's information named, its DMA-buffer area
// mapped at the first use: system pages in one run (the CPU writes the
// buffer as one block), mapped through the miniport's paging request as the
// operating system maps what it pages in. 0 when there is none or the pages
// cannot be had.
UINT ApertureFor(AdapterRecord *record, HANDLE context)
{
    // Bit n of the set stands for segment n + 1: a value of 6 names segments 2 and 3.
    const UINT set = ContextDmaSegmentSet(record->index, context);
    UINT id = 0;
    uint32_t first = 0, end = 0;
    // Scans from the lowest bit and stops at the first segment that has a usable area. A rejected
    // one leaves id at 0, which keeps the loop going. Because the loop ends right after a hit,
    // first and end still describe the chosen segment when the pages are mapped below.
    for (UINT n = 0; n < 32 && !id; n++)
        if (set >> n & 1) {
            DmaArea(record, n + 1, &first, &end);
            // Segment 1 is passed over because it needs no mapping: its buffers come straight from
            // video memory with a cursor of their own.
            id = n + 1 != 1 && end > first ? n + 1 : 0;
        }
    // Either no candidate was found, or the area is already mapped and can be used as it stands.
    if (id == 0 || record->dmaApertureSegment == id)
        return id;
    // A context naming a different aperture gets 0 here, and TakeDmaBuffer then places its buffer
    // in segment 1.
    if (record->dmaApertureSegment != 0)
        return 0; // one aperture area per adapter
    const uint64_t base =
        static_cast<uint64_t>(record->startQueries.descriptors[id - 1].BaseAddress.QuadPart);
    // The mapping is given in pages from the segment's base: an area at 0x10300000 in a segment at
    // 0x10000000 starts at page 0x300.
    PMDL pages = nullptr;
    uint8_t *cpu =
        MapAperturePages(record->index, nullptr, id, (first - base) / kDmaAlignment, end - first, &pages);
    if (!cpu)
        return 0;
    // The record changes only after the mapping succeeded, so a failed attempt leaves the segment
    // at 0 and the next buffer request tries again.
    record->dmaApertureSegment = id;
    record->dmaAperturePages = pages;
    record->dmaApertureCpu = cpu;
    record->dmaApertureCursor = first;
    return id;
}

// Carves a DMA buffer from a segment's area; null when it cannot hold it.
uint8_t *CarveDmaBuffer(AdapterRecord *record, UINT segmentId, UINT size, uint32_t *gpu)
{
    // Buffers are handed out front to back by moving a cursor; there is no per-buffer free. Space
    // comes back all at once, when the cursor returns to the start of the area.
    uint32_t first = 0, end = 0;
    DmaArea(record, segmentId, &first, &end);
    // Each kind of area keeps its own cursor, held by reference so that the updates below land in
    // the record.
    uint32_t &cursor = segmentId == 1 ? record->dmaCursor : record->dmaApertureCursor;
    // A buffer larger than the whole area could never fit, so it fails here without waiting for
    // the GPU.
    if (size > end - first)
        return nullptr;
    // A cursor outside the area, such as one not yet set for it, restarts at the beginning.
    if (cursor < first || cursor > end)
        cursor = first;
    // Going back to the start overwrites earlier buffers, so every submission has to complete
    // first; if the wait runs out, the caller gets null and the cursor stays put. In a 4 MiB area,
    // 204 buffers of 0x5000 bytes fit with 0x4000 left over, so the 205th request waits and then
    // begins at first.
    if (size > end - cursor) {
        if (!WaitAllDone(record))
            return nullptr;
        cursor = first;
    }
    *gpu = cursor;
    // The step is rounded up to whole 4096-byte units: 0x5000 stays as it is, 0x5001 moves the
    // cursor by 0x6000.
    cursor += (size + kDmaAlignment - 1) & ~(kDmaAlignment - 1);
    // In segment 1 the GPU address is itself the offset into video memory, while the aperture's
    // CPU mapping begins at first, so that has to be subtracted.
    return segmentId == 1 ? record->hardware->VideoMemory() + *gpu : record->dmaApertureCpu + (*gpu - first);
}

// Keeps the order of the submission's allocations, so an index used in a patch entry means the
// same in both lists that Submit builds.
std::vector<DXGK_ALLOCATIONLIST> AllocationList(const Submission &s, bool placed)
{
    std::vector<DXGK_ALLOCATIONLIST> list(s.allocations.size());
    for (size_t i = 0; i < list.size(); i++) {
        list[i] = {};
        list[i].hDeviceSpecificAllocation = s.allocations[i].driverAllocation;
        // Without placement the segment and address stay zero and only the driver's handle is
        // filled in.
        if (placed) {
            list[i].SegmentId = s.allocations[i].segmentId;
            list[i].PhysicalAddress.QuadPart = static_cast<LONGLONG>(s.allocations[i].address);
        }
    }
    return list;
}

template <typename Fn> Fn SchedulerSlot(PVOID slot)
{
    return reinterpret_cast<Fn>(slot);
}

} // namespace

namespace detail
{
// The OS reuses DMA-buffer memory only once the GPU is done with it: wait
// (on the virtual clock) for every submission to complete.
bool WaitAllDone(AdapterRecord *record)
{
    // Each step moves the clock and then runs the deferred calls, so a completion caused by the
    // step is seen by the next test. At most 20000 steps are made, which bounds the wait if the
    // GPU never finishes.
    for (uint64_t waited = 0; !AllDone(record) && waited < kWaitLimit; waited += kWaitStep) {
        sim::ClockAdvance(kWaitStep);
        RunDpcs();
    }
    // Tested again because the loop also ends at the limit; false means work is still outstanding
    // and its buffers must not be reused.
    return AllDone(record);
}

// Tells the driver the final addresses of a rendered buffer. It reads nextFence without advancing
// it, and SubmitDmaBuffer then uses the same number, so no other submission on this record may
// come between the two calls.
NTSTATUS PatchDmaBuffer(AdapterRecord *record, HANDLE context, uint32_t gpu, uint8_t *dma, UINT size,
                        UINT length, const std::vector<DXGK_ALLOCATIONLIST> &allocations,
                        const std::vector<D3DDDI_PATCHLOCATIONLIST> &patches, uint8_t *privateData,
                        UINT flags)
{
    auto patch = SchedulerSlot<PDXGKDDI_PATCH>(State().table.DxgkDdiPatch);
    if (!patch)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_PATCH patchArgs = {};
    patchArgs.hContext = context;
    patchArgs.DmaBufferSegmentId = DmaBufferSegment(record, gpu);
    patchArgs.DmaBufferPhysicalAddress.QuadPart = gpu;
    patchArgs.pDmaBuffer = dma;
    patchArgs.DmaBufferSize = size;
    patchArgs.DmaBufferSubmissionStartOffset = 0;
    patchArgs.DmaBufferSubmissionEndOffset = length;
    patchArgs.pDmaBufferPrivateData = privateData;
    patchArgs.DmaBufferPrivateDataSize = kPrivateDataSize;
    // Empty lists are passed as null with a size of zero, as is done for Render.
    patchArgs.pAllocationList = allocations.empty() ? nullptr : allocations.data();
    patchArgs.AllocationListSize = static_cast<UINT>(allocations.size());
    patchArgs.pPatchLocationList = patches.empty() ? nullptr : patches.data();
    patchArgs.PatchLocationListSize = static_cast<UINT>(patches.size());
    patchArgs.PatchLocationListSubmissionStart = 0;
    patchArgs.PatchLocationListSubmissionLength = static_cast<UINT>(patches.size());
    patchArgs.SubmissionFenceId = record->nextFence;
    patchArgs.Flags.Value = flags;
    // A member's engine is reached through the chain's lead.
    AdapterRecord *lead = ChainLead(record);
    // The DDI is called with the lead's context, so the ordinal is what tells it which member is
    // meant; the lead itself is engine 0.
    patchArgs.EngineOrdinal = lead == record ? 0 : record->engineOrdinal;
    return patch(lead->context, &patchArgs);
}

UINT ContextDmaBufferSize(HANDLE context)
{
    auto found = ContextDmaSizes().find(context);
    return found == ContextDmaSizes().end() ? kDefaultDmaBufferSize : found->second;
}

// Drops the sizes of all contexts, so a handle value that turns up again starts from the default.
void ForgetScheduler()
{
    ContextDmaSizes().clear();
}

// The context's aperture is preferred; without one, segment 1 is used. The buffer stays valid
// until the cursor comes round again, which CarveDmaBuffer allows only after all work is done.
uint8_t *TakeDmaBuffer(AdapterRecord *record, HANDLE context, UINT size, uint32_t *gpu)
{
    const UINT aperture = ApertureFor(record, context);
    return CarveDmaBuffer(record, aperture ? aperture : 1, size, gpu);
}

// Works out the segment from the address alone, so callers need not carry it along with the
// buffer: inside the mapped aperture area it is that segment, anywhere else it is 1.
UINT DmaBufferSegment(const AdapterRecord *record, uint32_t gpu)
{
    if (record->dmaApertureSegment == 0)
        return 1;
    uint32_t first = 0, end = 0;
    // The cast only satisfies DmaArea's signature, which reads the record and does not change it.
    DmaArea(const_cast<AdapterRecord *>(record), record->dmaApertureSegment, &first, &end);
    return gpu >= first && gpu < end ? record->dmaApertureSegment : 1;
}

void ReleaseDmaAperture(AdapterRecord *record)
{
    // The page list marks a live mapping, so a second release does nothing.
    if (!record->dmaAperturePages)
        return;
    // The engine may still fetch from it: its pages go once it is done.
    WaitAllDone(record);
    // The page offset is computed again from the start queries, so the adapter's segment
    // descriptors must still be in place when the aperture is released.
    uint32_t first = 0, end = 0;
    DmaArea(record, record->dmaApertureSegment, &first, &end);
    const uint64_t base = static_cast<uint64_t>(
        record->startQueries.descriptors[record->dmaApertureSegment - 1].BaseAddress.QuadPart);
    UnmapAperturePages(record->index, nullptr, record->dmaApertureSegment, (first - base) / kDmaAlignment,
                       record->dmaAperturePages);
    // Clearing these lets ApertureFor map an area afresh, in whichever segment the next context
    // names.
    record->dmaAperturePages = nullptr;
    record->dmaApertureCpu = nullptr;
    record->dmaApertureSegment = 0;
}

// Returns the fence ID the buffer was given. The number is used up whatever the DDI answers, so
// the outcome has to be read from status and not from the return value.
UINT SubmitDmaBuffer(AdapterRecord *record, HANDLE context, uint32_t gpu, UINT size, UINT length, UINT flags,
                     uint8_t *privateData, NTSTATUS *status)
{
    auto submit = SchedulerSlot<PDXGKDDI_SUBMITCOMMAND>(State().table.DxgkDdiSubmitCommand);
    DXGKARG_SUBMITCOMMAND args = {};
    args.hContext = context;
    args.DmaBufferSegmentId = DmaBufferSegment(record, gpu);
    args.DmaBufferPhysicalAddress.QuadPart = gpu;
    args.DmaBufferSize = size;
    args.DmaBufferSubmissionStartOffset = 0;
    args.DmaBufferSubmissionEndOffset = length;
    args.pDmaBufferPrivateData = privateData;
    args.DmaBufferPrivateDataSize = kPrivateDataSize;
    args.SubmissionFenceId = record->nextFence;
    args.Flags.Value = flags;
    AdapterRecord *lead = ChainLead(record);
    args.EngineOrdinal = lead == record ? 0 : record->engineOrdinal;
    // The timeout watch measures each submission from here.
    record->submitTimes[record->nextFence] = sim::ClockNow();
    *status = submit ? submit(lead->context, &args) : STATUS_NOT_SUPPORTED;
    const UINT fence = record->nextFence;
    record->lastSubmitted = fence;
    record->nextFence++;
    return fence;
}
} // namespace detail

// Replaces any earlier size for the context and applies to submissions that leave dmaBufferSize at
// 0.
void SetContextDmaBufferSize(HANDLE context, UINT bytes)
{
    ContextDmaSizes()[context] = bytes;
}

// Runs one command buffer through Render, Patch and SubmitCommand in that order, stopping at the
// first step that fails. The result is filled in as it goes, so the statuses and the buffer show
// how far it got.
SubmissionResult Submit(int index, const Submission &s)
{
    SubmissionResult result;
    AdapterRecord *device = Find(index);
    // A context of a linked chain runs on the engine of its affinity: its
    // DMA buffer in that member's memory, its fences that member's.
    AdapterRecord *record = device ? ChainMember(device, ContextEngine(index, s.context)) : nullptr;
    // Set before the checks, so the caller learns the engine even if nothing runs; -1 means no
    // adapter or chain member was found.
    result.engineIndex = record ? record->index : -1;
    const DRIVER_INITIALIZATION_DATA &table = State().table;
    auto render = SchedulerSlot<PDXGKDDI_RENDER>(table.DxgkDdiRender);
    auto patch = SchedulerSlot<PDXGKDDI_PATCH>(table.DxgkDdiPatch);
    auto submit = SchedulerSlot<PDXGKDDI_SUBMITCOMMAND>(table.DxgkDdiSubmitCommand);
    // All three entry points are required up front, so no buffer is taken for work that could not
    // be finished.
    if (!record || !record->started || !render || !patch || !submit)
        return result;

    // An explicit size is used as it is. Otherwise the context's size is raised to the command
    // length if needed: 0x6000 bytes of commands with the default of 0x5000 get 0x6000.
    UINT size = s.dmaBufferSize;
    if (size == 0) {
        auto found = ContextDmaSizes().find(s.context);
        size = found == ContextDmaSizes().end() ? kDefaultDmaBufferSize : found->second;
        size = std::max<UINT>(size, static_cast<UINT>(s.command.size()));
    }
    uint32_t gpu = 0;
    uint8_t *dma = TakeDmaBuffer(record, s.context, size, &gpu);
    if (!dma) {
        result.renderStatus = STATUS_NO_MEMORY;
        return result;
    }
    result.dma = dma;
    result.dmaGpu = gpu;
    result.dmaSize = size;

    // With placeAfterRender the driver sees zero segments and addresses at Render and learns the
    // real ones only at Patch.
    std::vector<DXGK_ALLOCATIONLIST> allocations = AllocationList(s, !s.placeAfterRender);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patchIn = s.patches;
    // The OS sizes the out-list like the context's patch-location list.
    std::vector<D3DDDI_PATCHLOCATIONLIST> patchOut(std::max<size_t>(patchIn.size(), 1));
    // One block serves all three DDIs, so what the driver notes in Render is there for Patch and
    // SubmitCommand.
    std::vector<uint8_t> privateData(kPrivateDataSize, 0);

    DXGKARG_RENDER args = {};
    args.pCommand = s.command.empty() ? nullptr : s.command.data();
    args.CommandLength = static_cast<UINT>(s.command.size());
    args.pDmaBuffer = dma;
    args.DmaSize = size;
    args.pDmaBufferPrivateData = privateData.data();
    args.DmaBufferPrivateDataSize = kPrivateDataSize;
    args.pAllocationList = allocations.empty() ? nullptr : allocations.data();
    args.AllocationListSize = static_cast<UINT>(allocations.size());
    args.pPatchLocationListIn = patchIn.empty() ? nullptr : patchIn.data();
    args.PatchLocationListInSize = static_cast<UINT>(patchIn.size());
    args.pPatchLocationListOut = patchOut.data();
    args.PatchLocationListOutSize = static_cast<UINT>(patchOut.size());
    result.renderStatus = render(s.context, &args);
    if (!NT_SUCCESS(result.renderStatus))
        return result;
    // Render reports what it used by advancing the pointers in args: a pDmaBuffer moved on by 64
    // means 64 bytes of commands, and the patch list is measured the same way in entries.
    const UINT length = static_cast<UINT>(static_cast<uint8_t *>(args.pDmaBuffer) - dma);
    const UINT patches = static_cast<UINT>(args.pPatchLocationListOut - patchOut.data());
    result.dmaLength = length;
    // Cut down to the entries the driver wrote, since the list was allocated at its full capacity.
    patchOut.resize(patches);
    result.patchOut = patchOut;

    // Placement: every allocation of the list now has its segment and address.
    allocations = AllocationList(s, true);
    // Patch sees just the low four bits of the submit flags, while SubmitDmaBuffer below gets all
    // of them.
    result.patchStatus = PatchDmaBuffer(record, s.context, gpu, dma, size, length, allocations, patchOut,
                                        privateData.data(), s.submitFlags & 0xF);
    // Copied now so that the caller sees the private data even if patching failed, and again after
    // submission to pick up later changes.
    result.privateData = privateData;
    // A buffer the driver could not patch never runs.
    if (!NT_SUCCESS(result.patchStatus))
        return result;

    result.fenceId = SubmitDmaBuffer(record, s.context, gpu, size, length, s.submitFlags, privateData.data(),
                                     &result.submitStatus);
    result.privateData = privateData;
    return result;
}

// The next buffer on this adapter gets this fence, and numbering goes on from there.
void SetNextFenceId(int index, UINT fence)
{
    if (AdapterRecord *record = Find(index))
        record->nextFence = fence;
}

UINT LastSubmittedFence(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->lastSubmitted : 0;
}

// Fences are kept per node; one that has completed nothing reads as 0, the same as an unknown
// adapter.
UINT LastCompletedFence(int index, UINT node)
{
    AdapterRecord *record = Find(index);
    if (!record)
        return 0;
    auto found = record->lastCompleted.find(node);
    return found == record->lastCompleted.end() ? 0 : found->second;
}

unsigned CompletedCount(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->completed : 0;
}

UINT LastPreemptedFence(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->lastPreempted : 0;
}

// Asks the miniport itself, where LastCompletedFence reads what the kernel side recorded. An
// adapter that is not started or a missing DDI gives 0.
UINT QueryCurrentFence(int index, UINT node)
{
    AdapterRecord *record = Find(index);
    auto query = SchedulerSlot<PDXGKDDI_QUERYCURRENTFENCE>(State().table.DxgkDdiQueryCurrentFence);
    if (!record || !record->started || !query)
        return 0;
    DXGKARG_QUERYCURRENTFENCE args = {};
    args.NodeOrdinal = node;
    query(record->context, &args);
    return args.CurrentFence;
}

// An unknown or stopped adapter and a driver without the DDI all give the same
// STATUS_INVALID_PARAMETER.
NTSTATUS ControlVsync(int index, bool enable)
{
    AdapterRecord *record = Find(index);
    auto control = SchedulerSlot<PDXGKDDI_CONTROLINTERRUPT>(State().table.DxgkDdiControlInterrupt);
    if (!record || !record->started || !control)
        return STATUS_INVALID_PARAMETER;
    return control(record->context, DXGK_INTERRUPT_CRTC_VSYNC, enable ? TRUE : FALSE);
}

NTSTATUS GetScanLine(int index, UINT target, UINT *line, bool *inVerticalBlank)
{
    AdapterRecord *record = Find(index);
    auto get = SchedulerSlot<PDXGKDDI_GETSCANLINE>(State().table.DxgkDdiGetScanLine);
    if (!record || !record->started || !get)
        return STATUS_INVALID_PARAMETER;
    DXGKARG_GETSCANLINE args = {};
    args.VidPnTargetId = target;
    NTSTATUS status = get(record->context, &args);
    // Both outputs are optional, and they are written even when the DDI fails; fields it left
    // alone read as zero and false.
    if (line)
        *line = args.ScanLine;
    if (inVerticalBlank)
        *inVerticalBlank = args.InVerticalBlank != FALSE;
    return status;
}

unsigned VsyncCount(int index, UINT target)
{
    AdapterRecord *record = Find(index);
    if (!record)
        return 0;
    auto found = record->vsyncs.find(target);
    return found == record->vsyncs.end() ? 0 : found->second;
}

} // namespace simdxgk
