// The graphics kernel's GDI rendering and overlay calls. GDI rendering: a stream of DXGK_RENDERKM_COMMAND
// records through DxgkDdiRenderKm into the context's DMA buffers; each
// filled buffer is patched and submitted, and a call that asks for more
// room gets a fresh buffer and goes on where MultipassOffset points.
#include "kernel_state.h"
#include "sim/dxgk_sim.h"

namespace simdxgk
{
namespace
{

using namespace detail;

constexpr UINT kRenderKmPrivateDataSize = 256;

DXGK_ALLOCATIONLIST RenderKmEntry(const RenderAllocation &a)
{
    DXGK_ALLOCATIONLIST e = {};
    e.hDeviceSpecificAllocation = a.driverAllocation;
    e.SegmentId = a.segmentId;
    e.PhysicalAddress.QuadPart = static_cast<LONGLONG>(a.address);
    return e;
}

} // namespace

RenderKmResult RenderKm(int index, const RenderKmCall &call)
{
    RenderKmResult result;
    AdapterRecord *record = Find(index);
    auto renderKm = reinterpret_cast<PDXGKDDI_RENDERKM>(State().table.DxgkDdiRenderKm);
    if (!record || !record->started || !renderKm) {
        result.status = STATUS_NOT_SUPPORTED;
        return result;
    }
    std::vector<DXGK_ALLOCATIONLIST> allocations;
    for (const RenderAllocation &a : call.allocations)
        allocations.push_back(RenderKmEntry(a));
    const UINT size = call.dmaBufferSize ? call.dmaBufferSize : ContextDmaBufferSize(call.context);
    UINT multipass = call.multipassOffset;
    for (unsigned pass = 0; pass < call.maxPasses; pass++) {
        uint32_t gpu = 0;
        uint8_t *dma = call.noDmaBuffer ? nullptr : TakeDmaBuffer(record, call.context, size, &gpu);
        if (!dma && !call.noDmaBuffer) {
            result.status = STATUS_NO_MEMORY;
            return result;
        }
        std::vector<uint8_t> privateData(kRenderKmPrivateDataSize, 0);
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches(call.patchListSize);
        DXGKARG_RENDER args = {};
        args.pCommand = call.command.empty() ? nullptr : call.command.data();
        args.CommandLength = call.commandLength ? call.commandLength : static_cast<UINT>(call.command.size());
        args.pDmaBuffer = dma;
        args.DmaSize = dma ? size : 0;
        args.pDmaBufferPrivateData = privateData.data();
        args.DmaBufferPrivateDataSize = kRenderKmPrivateDataSize;
        args.pAllocationList = allocations.data();
        args.AllocationListSize = static_cast<UINT>(allocations.size());
        args.pPatchLocationListOut = patches.data();
        args.PatchLocationListOutSize = call.patchListSize;
        args.MultipassOffset = multipass;
        args.DmaBufferSegmentId = dma ? DmaBufferSegment(record, gpu) : 1;
        args.DmaBufferPhysicalAddress.QuadPart = gpu;
        result.status = renderKm(call.context, &args);
        result.passes++;
        const UINT length = dma ? static_cast<UINT>(static_cast<uint8_t *>(args.pDmaBuffer) - dma) : 0;
        const UINT written = static_cast<UINT>(args.pPatchLocationListOut - patches.data());
        result.buffers.emplace_back(reinterpret_cast<uint32_t *>(dma),
                                    reinterpret_cast<uint32_t *>(dma) + length / 4);
        patches.resize(written);
        result.patches.push_back(patches);
        result.multipassOffsets.push_back(args.MultipassOffset);
        result.allocationList = allocations;
        const bool more = result.status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        if (!NT_SUCCESS(result.status) && !more)
            return result; // a refusal: nothing runs
        if (length) {
            NTSTATUS status = PatchDmaBuffer(record, call.context, gpu, dma, size, length, allocations, patches,
                                             privateData.data(), 0);
            if (!NT_SUCCESS(status)) {
                result.status = status;
                return result;
            }
            NTSTATUS submitted = STATUS_SUCCESS;
            result.fences.push_back(
                SubmitDmaBuffer(record, call.context, gpu, size, length, 0, privateData.data(), &submitted));
        }
        if (!more)
            break;
        if (!length && args.MultipassOffset == multipass)
            break; // no progress: the buffer is too small for one rectangle
        multipass = args.MultipassOffset;
    }
    return result;
}

namespace
{

DXGK_OVERLAYINFO OverlayInfo(std::vector<uint8_t> *privateData)
{
    DXGK_OVERLAYINFO info = {};
    if (privateData && !privateData->empty()) {
        info.pPrivateDriverData = privateData->data();
        info.PrivateDriverDataSize = static_cast<UINT>(privateData->size());
    }
    return info;
}

} // namespace

NTSTATUS CreateOverlay(int index, UINT source, std::vector<uint8_t> *privateData, HANDLE *overlay)
{
    AdapterRecord *record = Find(index);
    auto create = reinterpret_cast<PDXGKDDI_CREATEOVERLAY>(State().table.DxgkDdiCreateOverlay);
    if (!record || !record->started || !create)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_CREATEOVERLAY args = {};
    args.VidPnSourceId = source;
    args.OverlayInfo = OverlayInfo(privateData);
    const NTSTATUS status = create(record->context, &args);
    if (overlay)
        *overlay = NT_SUCCESS(status) ? args.hOverlay : nullptr;
    return status;
}

NTSTATUS UpdateOverlay(int index, HANDLE overlay, std::vector<uint8_t> *privateData)
{
    AdapterRecord *record = Find(index);
    auto update = reinterpret_cast<PDXGKDDI_UPDATEOVERLAY>(State().table.DxgkDdiUpdateOverlay);
    if (!record || !record->started || !update)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_UPDATEOVERLAY args = {};
    args.OverlayInfo = OverlayInfo(privateData);
    return update(overlay, &args);
}

NTSTATUS DestroyOverlay(int index, HANDLE overlay)
{
    AdapterRecord *record = Find(index);
    auto destroy = reinterpret_cast<PDXGKDDI_DESTROYOVERLAY>(State().table.DxgkDdiDestroyOverlay);
    if (!record || !record->started || !destroy)
        return STATUS_NOT_SUPPORTED;
    return destroy(overlay);
}

} // namespace simdxgk
