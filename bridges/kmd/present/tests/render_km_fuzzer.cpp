// Fuzz target of DxgkDdiRenderKm on a GDI context of a started family-13
// board: the input is a GDI command stream with its allocation list, DMA
// buffer and patch list sizes and resume point; every buffer is exactly the
// size the input gives, so the sanitizer sees any read or write past one. A
// call that asks for a fresh buffer is called again with its resume point,
// as the graphics kernel would.
//
// Input: byte 0 the number of allocation-list entries (0-7), then per entry
// the surface (1 byte: one of the surfaces made at start, a surface of no
// adapter, or none) and whether it is placed (1 byte); 4 bytes
// MultipassOffset; 2 bytes the DMA buffer's size; 2 bytes the patch list's
// entries; the rest is the stream. A record's sub-rectangle pointer is read
// as a byte offset from the record's start, so inputs can reach the lists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "command/render.h"
#include "command/tests/fuzz_reader.h"
#include "core/adapter.h"
#include "core/tests/sim_board.h"
#include "memory/allocation.h"
#include "present/render_km.h"
#include "present/tests/fuzz_surfaces.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace
{

int adapterIndex = -1;
HANDLE gdi = nullptr;
std::vector<simdxgk::Allocation> surfaces;
QxgmAllocation foreign;

void Boot()
{
    adapterIndex = kmdsim::LoadDriverWithBoard(kmdsim::Family13Board());
    simdxgk::StartAdapter(adapterIndex);
    HANDLE device = simdxgk::CreateDevice(adapterIndex);
    simdxgk::ContextSetup setup;
    setup.flags = 2; // a GDI context
    gdi = simdxgk::CreateContext(adapterIndex, device, setup);
    // 32-, 16- and 64-bit shadows, an alpha surface and a shared primary.
    surfaces = MakeFuzzSurfaces(adapterIndex, {{64, 32, D3DDDIFMT_A8R8G8B8, false},
                                               {40, 24, D3DDDIFMT_X8R8G8B8, false},
                                               {33, 17, D3DDDIFMT_R5G6B5, false},
                                               {16, 16, D3DDDIFMT_A16B16G16R16F, false},
                                               {64, 48, D3DDDIFMT_A8, false},
                                               {256, 128, D3DDDIFMT_A8R8G8B8, true}});
    if (!surfaces.empty()) {
        std::memcpy(&foreign, surfaces[0].driverAllocation, sizeof foreign);
        foreign.adapter = nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (adapterIndex < 0)
        Boot();
    if (!gdi || surfaces.empty())
        return 0;
    FuzzReader in{data, size};
    const uint32_t entries = in.Take(1) % 8;
    std::unique_ptr<DXGK_ALLOCATIONLIST[]> list(entries ? new DXGK_ALLOCATIONLIST[entries] : nullptr);
    for (uint32_t i = 0; i < entries; i++) {
        list[i] = {};
        const uint32_t pick = in.Take(1) % (surfaces.size() + 2);
        const bool placed = in.Take(1) & 1;
        if (pick < surfaces.size()) {
            ListFuzzSurface(list[i], surfaces[pick], placed);
        } else if (pick == surfaces.size()) {
            list[i].hDeviceSpecificAllocation = &foreign;
        }
    }
    UINT multipass = in.Take(4);
    const UINT dmaSize = in.Take(2);
    const UINT patchEntries = in.Take(2) % 1024;
    std::unique_ptr<uint8_t[]> stream(new uint8_t[in.size ? in.size : 1]);
    std::memcpy(stream.get(), in.data, in.size);
    PlaceSubRects(stream.get(), in.size);

    for (int pass = 0; pass < 4; pass++) {
        std::unique_ptr<uint8_t[]> dma(new uint8_t[dmaSize ? dmaSize : 1]);
        std::unique_ptr<D3DDDI_PATCHLOCATIONLIST[]> patches(
            patchEntries ? new D3DDDI_PATCHLOCATIONLIST[patchEntries] : nullptr);
        std::unique_ptr<uint8_t[]> privateData(new uint8_t[sizeof(QxgmDmaPrivateData)]);
        std::memset(privateData.get(), 0, sizeof(QxgmDmaPrivateData));
        DXGKARG_RENDER r = {};
        r.pCommand = stream.get();
        r.CommandLength = static_cast<UINT>(in.size);
        r.pDmaBuffer = dma.get();
        r.DmaSize = dmaSize;
        r.pDmaBufferPrivateData = privateData.get();
        r.DmaBufferPrivateDataSize = sizeof(QxgmDmaPrivateData);
        r.pAllocationList = list.get();
        r.AllocationListSize = entries;
        r.pPatchLocationListOut = patches.get();
        r.PatchLocationListOutSize = patchEntries;
        r.MultipassOffset = multipass;
        const NTSTATUS status = DxgkDdiRenderKm(gdi, &r);
        // What the call says it wrote lies inside what it was given.
        const auto written = static_cast<uint8_t *>(r.pDmaBuffer) - dma.get();
        const auto listed = r.pPatchLocationListOut - patches.get();
        if (written < 0 || static_cast<UINT>(written) > dmaSize || listed < 0 ||
            static_cast<UINT>(listed) > patchEntries)
            __builtin_trap();
        if (status != STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER || r.MultipassOffset == multipass)
            break;
        multipass = r.MultipassOffset;
    }
    return 0;
}
