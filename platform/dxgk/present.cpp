// The graphics kernel's present: DxgkDdiPresent into the context's DMA
// buffers, each filled buffer patched and submitted, and a flip's scan-out
// set once its submission completed.
#include <algorithm>
#include <map>

#include "kernel_state.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace simdxgk
{
namespace
{

using namespace detail;

// Patch entries offered to the driver in each pass; RunDmaPasses allocates a new list of this
// length every time.
constexpr UINT kPatchListSize = 2560;

PresentResult Run(int index, const PresentCall &call);

std::map<int, PresentResult> &LastPresents()
{
    static std::map<int, PresentResult> last;
    return last;
}

PresentResult Presented(int index, PresentResult result)
{
    LastPresents()[index] = result;
    return result;
}

} // namespace

// An index that has not presented yet gets a default result inserted. The reference stays valid,
// but the next Present on that index overwrites what it shows.
const PresentResult &LastPresent(int index)
{
    return LastPresents()[index];
}

// Every outcome is remembered for LastPresent, including an early refusal that never reached the
// driver.
PresentResult Present(int index, const PresentCall &call)
{
    PresentResult result = Run(index, call);
    return Presented(index, result);
}

namespace
{
PresentResult Run(int index, const PresentCall &call)
{
    PresentResult result;
    AdapterRecord *record = Find(index);
    auto present = reinterpret_cast<PDXGKDDI_PRESENT>(State().table.DxgkDdiPresent);
    if (!record || !record->started || !present) {
        result.status = STATUS_NOT_SUPPORTED;
        return result;
    }
    // The position is the meaning: entry 0 stays empty, the source is entry 1 and the destination
    // entry 2, the indexes a display driver uses in DxgkDdiPresent.
    std::vector<DXGK_ALLOCATIONLIST> allocations = {DXGK_ALLOCATIONLIST{}, AllocationListEntry(call.source),
                                                    AllocationListEntry(call.destination)};
    DXGK_PRESENTFLAGS flags = {};
    flags.Value = call.flags;
    DXGK_SUBMITCOMMANDFLAGS submit = {};
    submit.Present = 1;
    submit.Flip = flags.Flip;
    DmaPassesPlan plan;
    plan.context = call.context;
    // A size of zero in the call selects the context's own DMA buffer size.
    plan.size = call.dmaBufferSize ? call.dmaBufferSize : ContextDmaBufferSize(call.context);
    plan.noDmaBuffer = call.noDmaBuffer;
    plan.patchCount = kPatchListSize;
    plan.multipassOffset = call.multipassOffset;
    plan.maxPasses = call.maxPasses;
    plan.submit = call.submit;
    plan.patchFlags = 2; // Present
    plan.submitFlags = submit.Value;
    // RunDmaPasses calls the lambda before it returns, so capturing the locals by reference is
    // sound. The lambda only translates between DmaPass and DXGKARG_PRESENT; buffers, patching and
    // submission stay in the loop.
    RunDmaPasses(
        record, plan, allocations,
        [&](DmaPass &pass) {
            std::vector<RECT> subRects(call.subRects);
            DXGKARG_PRESENT args = {};
            args.pDmaBuffer = pass.dma;
            args.DmaSize = pass.size;
            args.pDmaBufferPrivateData = pass.privateData;
            args.DmaBufferPrivateDataSize = pass.privateDataSize;
            args.pAllocationList = allocations.data();
            args.AllocationListSize = static_cast<UINT>(allocations.size());
            args.pPatchLocationList = pass.patches;
            args.PatchLocationListSize = pass.patchCount;
            args.MultipassOffset = pass.multipassOffset;
            args.Color = call.color;
            args.SrcRect = call.srcRect;
            args.DstRect = call.dstRect;
            // With no rectangles given, the caller's subRectCount goes through with a null
            // pointer; otherwise the count follows the array. Two rectangles give 2, whatever
            // subRectCount says.
            args.SubRectCnt = subRects.empty() ? call.subRectCount : static_cast<UINT>(subRects.size());
            args.pDstSubRects = subRects.empty() ? nullptr : subRects.data();
            args.FlipInterval = call.flipInterval;
            args.Flags = flags;
            args.DmaBufferSegmentId = pass.segmentId;
            args.DmaBufferPhysicalAddress.QuadPart = pass.gpu;
            pass.status = present(call.context, &args);
            // The driver reports its output by advancing the pointers in args, so they are copied
            // back for RunDmaPasses to measure.
            pass.dmaEnd = args.pDmaBuffer;
            pass.patchEnd = args.pPatchLocationList;
            pass.multipassOffset = args.MultipassOffset;
        },
        &result);
    // The scan-out address moves only after the submitted work has finished, so the display does
    // not switch to a source still being drawn. Running out of passes leaves an error status and
    // skips the flip.
    if (flags.Flip && NT_SUCCESS(result.status)) {
        WaitAllDone(record);
        DXGKARG_SETVIDPNSOURCEADDRESS args = {};
        args.VidPnSourceId = call.vidPnSource;
        args.PrimarySegment = call.source.segmentId;
        args.PrimaryAddress.QuadPart = static_cast<LONGLONG>(call.source.address);
        args.hAllocation = call.source.driverAllocation;
        // Interval 0 asks for an immediate flip; an interval of 1 or more leaves the flag clear.
        args.Flags.FlipImmediate = call.flipInterval == 0;
        auto set =
            reinterpret_cast<NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_SETVIDPNSOURCEADDRESS *)>(
                State().table.DxgkDdiSetVidPnSourceAddress);
        // Kept apart from result.status, so a present that worked and a flip that was refused can
        // be told apart.
        result.flipStatus = set ? set(record->context, &args) : STATUS_NOT_SUPPORTED;
    }
    return result;
}
} // namespace

} // namespace simdxgk

namespace simdxgk::detail
{

DXGK_ALLOCATIONLIST AllocationListEntry(const RenderAllocation &a)
{
    DXGK_ALLOCATIONLIST e = {};
    e.hDeviceSpecificAllocation = a.driverAllocation;
    e.SegmentId = a.segmentId;
    e.PhysicalAddress.QuadPart = static_cast<LONGLONG>(a.address);
    return e;
}

// Shared by Present and RenderKm. Each pass takes a buffer, lets the callback fill it, records the
// output, then patches and submits it. The loop goes on only while the driver asks for more room,
// up to maxPasses; the results of earlier passes remain when a later one fails.
void RunDmaPasses(AdapterRecord *record, const DmaPassesPlan &plan, std::vector<DXGK_ALLOCATIONLIST> &allocations,
                  const std::function<void(DmaPass &)> &call, DmaPassesResult *result)
{
    constexpr UINT kPrivateDataSize = 256;
    UINT multipass = plan.multipassOffset;
    for (unsigned n = 0; n < plan.maxPasses; n++) {
        uint32_t gpu = 0;
        uint8_t *dma = plan.noDmaBuffer ? nullptr : TakeDmaBuffer(record, plan.context, plan.size, &gpu);
        if (!dma && !plan.noDmaBuffer) {
            result->status = STATUS_NO_MEMORY;
            return;
        }
        std::vector<uint8_t> privateData(kPrivateDataSize, 0);
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches(plan.patchCount);
        DmaPass pass;
        pass.dma = dma;
        pass.size = dma ? plan.size : 0;
        pass.segmentId = dma ? DmaBufferSegment(record, gpu) : 1;
        pass.gpu = gpu;
        pass.privateData = privateData.data();
        pass.privateDataSize = kPrivateDataSize;
        pass.patches = patches.data();
        pass.patchCount = plan.patchCount;
        pass.multipassOffset = multipass;
        // Both ends start at the beginning, so a callback that leaves them alone counts as having
        // written nothing.
        pass.dmaEnd = dma;
        pass.patchEnd = patches.data();
        call(pass);
        result->status = pass.status;
        result->passes++;
        result->allocationList = allocations;
        // The length is in bytes, while the recorded copy holds whole 32-bit words: 72 bytes
        // written become 18 words.
        const UINT length = dma ? static_cast<UINT>(static_cast<uint8_t *>(pass.dmaEnd) - dma) : 0;
        const UINT written = static_cast<UINT>(pass.patchEnd - patches.data());
        result->buffers.emplace_back(reinterpret_cast<uint32_t *>(dma),
                                     reinterpret_cast<uint32_t *>(dma) + length / 4);
        // Cut to the entries the driver wrote, so the unused tail is neither recorded nor handed
        // to PatchDmaBuffer.
        patches.resize(written);
        result->patches.push_back(patches);
        result->multipassOffsets.push_back(pass.multipassOffset);
        // This status is an error code, yet it means the pass is usable and another must follow,
        // so it is exempt from the refusal test.
        const bool more = pass.status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        if (!NT_SUCCESS(pass.status) && !more)
            return; // a refusal: nothing runs
        // A partly finished pass is submitted too, since the next one continues after it. Patching
        // comes first because the buffer must hold its final addresses when it runs; a patch
        // failure replaces the driver's status and ends the loop unsubmitted.
        if (length && plan.submit) {
            NTSTATUS status = PatchDmaBuffer(record, plan.context, gpu, dma, plan.size, length, allocations,
                                             patches, privateData.data(), plan.patchFlags);
            if (!NT_SUCCESS(status)) {
                result->status = status;
                return;
            }
            NTSTATUS submitted = STATUS_SUCCESS;
            result->fences.push_back(SubmitDmaBuffer(record, plan.context, gpu, plan.size, length, plan.submitFlags,
                                                     privateData.data(), &submitted));
        }
        if (!more)
            return;
        // Resuming at offset 5 and returning 5 with nothing written would repeat until maxPasses.
        // An empty pass that moved the offset to 6 may continue.
        if (!length && pass.multipassOffset == multipass)
            return; // no progress: the buffer is too small for one part
        multipass = pass.multipassOffset;
    }
}

} // namespace simdxgk::detail
