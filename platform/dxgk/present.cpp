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

constexpr UINT kPrivateDataSize = 256;
constexpr UINT kPatchListSize = 2560;

DXGK_ALLOCATIONLIST Entry(const RenderAllocation &a)
{
    DXGK_ALLOCATIONLIST e = {};
    e.hDeviceSpecificAllocation = a.driverAllocation;
    e.SegmentId = a.segmentId;
    e.PhysicalAddress.QuadPart = static_cast<LONGLONG>(a.address);
    return e;
}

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

const PresentResult &LastPresent(int index)
{
    return LastPresents()[index];
}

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
    std::vector<DXGK_ALLOCATIONLIST> allocations = {DXGK_ALLOCATIONLIST{}, Entry(call.source),
                                                    Entry(call.destination)};
    const UINT size = call.dmaBufferSize ? call.dmaBufferSize : ContextDmaBufferSize(call.context);
    UINT multipass = call.multipassOffset;
    DXGK_PRESENTFLAGS flags = {};
    flags.Value = call.flags;
    for (unsigned pass = 0; pass < call.maxPasses; pass++) {
        uint32_t gpu = 0;
        uint8_t *dma = call.noDmaBuffer ? nullptr : TakeDmaBuffer(record, call.context, size, &gpu);
        if (!dma && !call.noDmaBuffer) {
            result.status = STATUS_NO_MEMORY;
            return result;
        }
        std::vector<uint8_t> privateData(kPrivateDataSize, 0);
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches(kPatchListSize);
        std::vector<RECT> subRects(call.subRects);
        DXGKARG_PRESENT args = {};
        args.pDmaBuffer = dma;
        args.DmaSize = dma ? size : 0;
        args.pDmaBufferPrivateData = privateData.data();
        args.DmaBufferPrivateDataSize = kPrivateDataSize;
        args.pAllocationList = allocations.data();
        args.AllocationListSize = static_cast<UINT>(allocations.size());
        args.pPatchLocationList = patches.data();
        args.PatchLocationListSize = kPatchListSize;
        args.MultipassOffset = multipass;
        args.Color = call.color;
        args.SrcRect = call.srcRect;
        args.DstRect = call.dstRect;
        args.SubRectCnt = subRects.empty() ? call.subRectCount : static_cast<UINT>(subRects.size());
        args.pDstSubRects = subRects.empty() ? nullptr : subRects.data();
        args.FlipInterval = call.flipInterval;
        args.Flags = flags;
        args.DmaBufferSegmentId = dma ? DmaBufferSegment(record, gpu) : 1;
        args.DmaBufferPhysicalAddress.QuadPart = gpu;
        result.status = present(call.context, &args);
        result.passes++;
        result.allocationList = allocations;
        const UINT length = dma ? static_cast<UINT>(static_cast<uint8_t *>(args.pDmaBuffer) - dma) : 0;
        const UINT written = static_cast<UINT>(args.pPatchLocationList - patches.data());
        result.buffers.emplace_back(reinterpret_cast<uint32_t *>(dma),
                                    reinterpret_cast<uint32_t *>(dma) + length / 4);
        patches.resize(written);
        result.patches.push_back(patches);
        result.multipassOffsets.push_back(args.MultipassOffset);
        const bool more = result.status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        if (!NT_SUCCESS(result.status) && !more)
            return result; // a refusal: nothing runs
        if (length && call.submit) {
            allocations = result.allocationList;
            NTSTATUS status = PatchDmaBuffer(record, call.context, gpu, dma, size, length, allocations,
                                             patches, privateData.data(), 2 /* Present */);
            if (!NT_SUCCESS(status)) {
                result.status = status;
                return result;
            }
            DXGK_SUBMITCOMMANDFLAGS submit = {};
            submit.Present = 1;
            submit.Flip = flags.Flip;
            NTSTATUS submitted = STATUS_SUCCESS;
            result.fences.push_back(SubmitDmaBuffer(record, call.context, gpu, size, length, submit.Value,
                                                    privateData.data(), &submitted));
        }
        if (!more)
            break;
        if (!length && args.MultipassOffset == multipass)
            break; // no progress: the buffer is too small for one part
        multipass = args.MultipassOffset;
    }
    if (flags.Flip && NT_SUCCESS(result.status)) {
        WaitAllDone(record);
        DXGKARG_SETVIDPNSOURCEADDRESS args = {};
        args.VidPnSourceId = call.vidPnSource;
        args.PrimarySegment = call.source.segmentId;
        args.PrimaryAddress.QuadPart = static_cast<LONGLONG>(call.source.address);
        args.hAllocation = call.source.driverAllocation;
        args.Flags.FlipImmediate = call.flipInterval == 0;
        auto set =
            reinterpret_cast<NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_SETVIDPNSOURCEADDRESS *)>(
                State().table.DxgkDdiSetVidPnSourceAddress);
        result.flipStatus = set ? set(record->context, &args) : STATUS_NOT_SUPPORTED;
    }
    return result;
}
} // namespace

} // namespace simdxgk
