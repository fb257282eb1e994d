// Fuzz target of DxgkDdiPresent on a started family-13 board: every path a
// present can take (the 2D copies and fills, the P8 cases, the 3D blit, the
// rotated copies, the flip, hybrid-peer mode) over hostile rectangles,
// sub-rectangles, flags and resume points, each buffer exactly the size the
// input gives, so the sanitizer sees any read or write past one. A call
// that asks for a fresh buffer is called again with its resume point, as
// the graphics kernel would.
//
// Input: 4 bytes the present flags; the source and destination (1 byte
// each: one of the surfaces made at start, or none) and whether each is
// placed (1 byte); the source's rotation (1 byte) and hybrid-peer mode (bit
// 0 of 1 byte); Color, SrcRect, DstRect; 1 byte the sub-rectangle count
// (0-8, 255 none) and their rectangles; 4 bytes MultipassOffset; 2 bytes the
// DMA buffer's size and 2 bytes the patch list's entries.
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
#include "present/present.h"
#include "present/tests/fuzz_surfaces.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace
{

int adapterIndex = -1;
HANDLE context = nullptr;
QxgmAdapter *adapter = nullptr;
std::vector<simdxgk::Allocation> surfaces;

void Boot()
{
    adapterIndex = kmdsim::LoadDriverWithBoard(kmdsim::Family13Board());
    simdxgk::StartAdapter(adapterIndex);
    adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(adapterIndex));
    HANDLE device = simdxgk::CreateDevice(adapterIndex);
    context = simdxgk::CreateContext(adapterIndex, device);
    // Shadows of the 2D, 3D-only and P8 formats, and shared primaries.
    surfaces = MakeFuzzSurfaces(adapterIndex, {{64, 32, D3DDDIFMT_A8R8G8B8, false},
                                               {32, 64, D3DDDIFMT_X8R8G8B8, false},
                                               {33, 17, D3DDDIFMT_R5G6B5, false},
                                               {16, 16, D3DDDIFMT_A16B16G16R16F, false},
                                               {40, 24, D3DDDIFMT_A2R10G10B10, false},
                                               {48, 16, D3DDDIFMT_P8, false},
                                               {128, 64, D3DDDIFMT_A8R8G8B8, true},
                                               {64, 128, D3DDDIFMT_R5G6B5, true},
                                               {64, 32, D3DDDIFMT_P8, true}});
}

RECT TakeRect(FuzzReader &in)
{
    RECT r;
    r.left = static_cast<LONG>(in.Take(4));
    r.top = static_cast<LONG>(in.Take(4));
    r.right = static_cast<LONG>(in.Take(4));
    r.bottom = static_cast<LONG>(in.Take(4));
    return r;
}

VOID Use(DXGK_ALLOCATIONLIST &entry, uint32_t pick, bool placed)
{
    entry = {};
    if (pick < surfaces.size())
        ListFuzzSurface(entry, surfaces[pick], placed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (adapterIndex < 0)
        Boot();
    if (!context || surfaces.empty())
        return 0;
    FuzzReader in{data, size};
    DXGK_PRESENTFLAGS flags = {};
    flags.Value = in.Take(4);
    const uint32_t source = in.Take(1) % (surfaces.size() + 1),
                   destination = in.Take(1) % (surfaces.size() + 1);
    const uint32_t placed = in.Take(1);
    adapter->Display.ModeSet.sources[0].mode.rotation = in.Take(1) % 6;
    adapter->Hw.HybridPeer = in.Take(1) & 1;
    const UINT color = in.Take(4);
    const RECT srcRect = TakeRect(in), dstRect = TakeRect(in);
    const uint32_t subCount = in.Take(1);
    std::vector<RECT> subRects;
    for (uint32_t i = 0; subCount != 255 && i < subCount % 9; i++)
        subRects.push_back(TakeRect(in));
    UINT multipass = in.Take(4);
    const UINT dmaSize = in.Take(2);
    const UINT patchEntries = in.Take(2) % 1024;
    std::unique_ptr<RECT[]> subs(new RECT[subRects.empty() ? 1 : subRects.size()]);
    if (!subRects.empty())
        std::memcpy(subs.get(), subRects.data(), subRects.size() * sizeof(RECT));

    for (int pass = 0; pass < 4; pass++) {
        DXGK_ALLOCATIONLIST list[3];
        list[0] = {};
        Use(list[1], source, placed & 1);
        Use(list[2], destination, placed & 2);
        std::unique_ptr<uint8_t[]> dma(new uint8_t[dmaSize ? dmaSize : 1]);
        std::unique_ptr<D3DDDI_PATCHLOCATIONLIST[]> patches(
            patchEntries ? new D3DDDI_PATCHLOCATIONLIST[patchEntries] : nullptr);
        std::unique_ptr<uint8_t[]> privateData(new uint8_t[sizeof(QxgmDmaPrivateData)]);
        std::memset(privateData.get(), 0, sizeof(QxgmDmaPrivateData));
        DXGKARG_PRESENT r = {};
        r.pDmaBuffer = dmaSize ? dma.get() : nullptr;
        r.DmaSize = dmaSize;
        r.pDmaBufferPrivateData = privateData.get();
        r.DmaBufferPrivateDataSize = sizeof(QxgmDmaPrivateData);
        r.pAllocationList = list;
        r.AllocationListSize = 3;
        r.pPatchLocationList = patches.get();
        r.PatchLocationListSize = patchEntries;
        r.MultipassOffset = multipass;
        r.Color = color;
        r.SrcRect = srcRect;
        r.DstRect = dstRect;
        r.Flags = flags;
        if (subCount != 255) {
            r.pDstSubRects = subs.get();
            r.SubRectCnt = static_cast<UINT>(subRects.size());
        }
        const NTSTATUS status = DxgkDdiPresent(context, &r);
        // What the call says it wrote lies inside what it was given.
        if (dmaSize) {
            const auto written = static_cast<uint8_t *>(r.pDmaBuffer) - dma.get();
            if (written < 0 || static_cast<UINT>(written) > dmaSize)
                __builtin_trap();
        }
        const auto listed = r.pPatchLocationList - patches.get();
        if (listed < 0 || static_cast<UINT>(listed) > patchEntries)
            __builtin_trap();
        if (status != STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER || r.MultipassOffset == multipass)
            break;
        multipass = r.MultipassOffset;
    }
    adapter->Hw.HybridPeer = 0;
    return 0;
}
