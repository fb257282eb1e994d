// Fuzz target of DxgkDdiRender and DxgkDdiPatch on a started family-13
// board: the input is a command buffer with its allocation and patch lists,
// every buffer exactly the size the input gives (so the sanitizer sees any
// read or write past one). A buffer Render takes is patched as the graphics
// kernel would, once the allocations are placed.
//
// Input: byte 0 the number of allocations (0-3), then per allocation its
// size (4 bytes) and segment (1 byte); two bytes the patch count, then per
// patch {allocation index, kind, allocation offset, patch offset} (4 bytes
// each); two bytes the DMA buffer's bytes beyond the command; the rest is the
// command buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "command/render.h"
#include "command/tests/fuzz_reader.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "core/tests/sim_board.h"
#include "memory/allocation.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace
{

int adapterIndex = -1;
HANDLE context = nullptr;

void Boot()
{
    adapterIndex = kmdsim::LoadDriverWithBoard(kmdsim::Family13Board());
    simdxgk::StartAdapter(adapterIndex);
    HANDLE device = simdxgk::CreateDevice(adapterIndex);
    context = simdxgk::CreateContext(adapterIndex, device);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (adapterIndex < 0)
        Boot();
    if (!context)
        return 0;
    FuzzReader in{data, size};
    const uint32_t allocationCount = in.Take(1) % 4;
    std::vector<QxgmAllocation> records(allocationCount);
    std::unique_ptr<DXGK_ALLOCATIONLIST[]> allocations(
        allocationCount ? new DXGK_ALLOCATIONLIST[allocationCount] : nullptr);
    for (uint32_t i = 0; i < allocationCount; i++) {
        records[i] = {};
        records[i].size = in.Take(4);
        allocations[i] = {};
        allocations[i].hDeviceSpecificAllocation = &records[i];
        allocations[i].SegmentId = in.Take(1) % 4;
        allocations[i].PhysicalAddress.QuadPart = 0x00100000 + i * 0x00100000;
    }
    const uint32_t patchCount = in.Take(2) % 512;
    std::unique_ptr<D3DDDI_PATCHLOCATIONLIST[]> patches(patchCount ? new D3DDDI_PATCHLOCATIONLIST[patchCount]
                                                                   : nullptr);
    for (uint32_t i = 0; i < patchCount; i++) {
        patches[i] = {};
        patches[i].AllocationIndex = in.Take(4);
        patches[i].DriverId = in.Take(4);
        patches[i].AllocationOffset = in.Take(4);
        patches[i].PatchOffset = in.Take(4);
    }
    const uint32_t extra = in.Take(2);
    std::unique_ptr<uint8_t[]> command(new uint8_t[in.size ? in.size : 1]);
    std::memcpy(command.get(), in.data, in.size);
    const UINT length = static_cast<UINT>(in.size);
    const UINT dmaSize = length + extra;
    std::unique_ptr<uint8_t[]> dma(new uint8_t[dmaSize ? dmaSize : 1]);
    std::unique_ptr<D3DDDI_PATCHLOCATIONLIST[]> out(patchCount ? new D3DDDI_PATCHLOCATIONLIST[patchCount]
                                                               : nullptr);
    std::unique_ptr<uint8_t[]> privateData(new uint8_t[sizeof(QxgmDmaPrivateData)]);
    std::memset(privateData.get(), 0, sizeof(QxgmDmaPrivateData));

    DXGKARG_RENDER r = {};
    r.pCommand = command.get();
    r.CommandLength = length;
    r.pDmaBuffer = dma.get();
    r.DmaSize = dmaSize;
    r.pDmaBufferPrivateData = privateData.get();
    r.DmaBufferPrivateDataSize = sizeof(QxgmDmaPrivateData);
    r.pAllocationList = allocations.get();
    r.AllocationListSize = allocationCount;
    r.pPatchLocationListIn = patches.get();
    r.PatchLocationListInSize = patchCount;
    r.pPatchLocationListOut = out.get();
    r.PatchLocationListOutSize = patchCount;
    if (DxgkDdiRender(context, &r) != STATUS_SUCCESS)
        return 0;

    for (uint32_t i = 0; i < allocationCount; i++)
        allocations[i].SegmentId = allocations[i].SegmentId ? allocations[i].SegmentId : 1;
    DXGKARG_PATCH p = {};
    p.hContext = context;
    p.pDmaBuffer = dma.get();
    p.DmaBufferSize = dmaSize;
    p.DmaBufferSubmissionEndOffset = length;
    p.pDmaBufferPrivateData = privateData.get();
    p.DmaBufferPrivateDataSize = sizeof(QxgmDmaPrivateData);
    p.pAllocationList = allocations.get();
    p.AllocationListSize = allocationCount;
    p.pPatchLocationList = out.get();
    p.PatchLocationListSize = patchCount;
    p.PatchLocationListSubmissionLength = patchCount;
    DxgkDdiPatch(simdxgk::MiniportContext(adapterIndex), &p);
    return 0;
}
