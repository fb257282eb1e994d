// The graphics kernel's GDI rendering and overlay calls. GDI rendering: a stream of DXGK_RENDERKM_COMMAND
// records through DxgkDdiRenderKm into the context's DMA buffers; each
// filled buffer is patched and submitted, and a call that asks for more
// room gets a fresh buffer and goes on where MultipassOffset points.
#include "kernel_state.h"
#include "sim/dxgk_sim.h"

namespace simdxgk
{
using namespace detail;

// Prepares the plan and the allocation list, then leaves the passes to RunDmaPasses. The plan's
// submit, patchFlags and submitFlags are not set here and keep their defaults, unlike in Present.
RenderKmResult RenderKm(int index, const RenderKmCall &call)
{
    RenderKmResult result;
    AdapterRecord *record = Find(index);
    auto renderKm = reinterpret_cast<PDXGKDDI_RENDERKM>(State().table.DxgkDdiRenderKm);
    if (!record || !record->started || !renderKm) {
        result.status = STATUS_NOT_SUPPORTED;
        return result;
    }
    // The order of call.allocations is kept, because commands and patch entries refer to
    // allocations by their index in this list.
    std::vector<DXGK_ALLOCATIONLIST> allocations;
    for (const RenderAllocation &a : call.allocations)
        allocations.push_back(AllocationListEntry(a));
    DmaPassesPlan plan;
    plan.context = call.context;
    plan.size = call.dmaBufferSize ? call.dmaBufferSize : ContextDmaBufferSize(call.context);
    plan.noDmaBuffer = call.noDmaBuffer;
    plan.patchCount = call.patchListSize;
    plan.multipassOffset = call.multipassOffset;
    plan.maxPasses = call.maxPasses;
    RunDmaPasses(
        record, plan, allocations,
        [&](DmaPass &pass) {
            DXGKARG_RENDER args = {};
            args.pCommand = call.command.empty() ? nullptr : call.command.data();
            // A nonzero commandLength overrides the real size, so the driver can be told a length
            // that differs from the data. With 64 elements in command, 0 passes 64 and 16 passes
            // 16.
            args.CommandLength = call.commandLength ? call.commandLength : static_cast<UINT>(call.command.size());
            args.pDmaBuffer = pass.dma;
            args.DmaSize = pass.size;
            args.pDmaBufferPrivateData = pass.privateData;
            args.DmaBufferPrivateDataSize = pass.privateDataSize;
            args.pAllocationList = allocations.data();
            args.AllocationListSize = static_cast<UINT>(allocations.size());
            args.pPatchLocationListOut = pass.patches;
            args.PatchLocationListOutSize = pass.patchCount;
            args.MultipassOffset = pass.multipassOffset;
            args.DmaBufferSegmentId = pass.segmentId;
            args.DmaBufferPhysicalAddress.QuadPart = pass.gpu;
            pass.status = renderKm(call.context, &args);
            // The advanced output pointers tell RunDmaPasses how much was written, and the new
            // MultipassOffset is where the next pass resumes.
            pass.dmaEnd = args.pDmaBuffer;
            pass.patchEnd = args.pPatchLocationListOut;
            pass.multipassOffset = args.MultipassOffset;
        },
        &result);
    return result;
}

namespace
{

// The result points into the caller's vector without copying it, so the vector must outlive the
// driver call and must not be resized during it. A null or empty vector leaves the pointer null
// and the size zero.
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
    // A failed create stores null, so no handle from a refused call is passed on. The early return
    // above leaves the caller's variable untouched.
    if (overlay)
        *overlay = NT_SUCCESS(status) ? args.hOverlay : nullptr;
    return status;
}

// The driver receives the handle that CreateOverlay returned, not the adapter context; index
// serves only to check that the adapter is started.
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
    // The handle goes to the driver as given and nothing is tracked here, so the caller must not
    // use it again after a successful destroy.
    return destroy(overlay);
}

} // namespace simdxgk
