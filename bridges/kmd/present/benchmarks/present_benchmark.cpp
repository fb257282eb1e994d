// Present Blt on the 2D path with 1, 30 and 300 sub-rectangles, a stretched
// present on the 3D blit (one template per sub-rectangle), GDI's ColorFill
// through RenderKm with 1, 30 and 300 rectangles, and the pointer shape of a
// 64 x 64 colour pointer at 0 and 90 degrees. Each figure reports its time
// against a memcpy measured in the same run: for a present of the bytes it
// wrote (ns per sub-rectangle besides), for the 3D blit of the 1464-byte
// template, for RenderKm of the dwords a rectangle writes, for the pointer of
// the 16 KB image.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "command/device.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "present/present.h"
#include "present/render_km.h"
#include "scanout/scanout.h"

namespace
{

// Times the driver's present, render and pointer entry points in user mode, against plain memory
// in place of a board. Each benchmark builds its own Board and its rectangles or pixels before the
// clock starts, then calls one entry point per iteration. After the loop the mean time, taken from
// a separate steady_clock reading, is divided by MemcpyNanoseconds to give a ratio that depends
// less on the machine's speed. A refused call marks the run as an error.
constexpr UINT kDmaSize = 64u << 10;
constexpr UINT kPatchEntries = 2560;

// Holds all that the entry points are handed: adapter, device, context, two surfaces and the
// output buffers. The context points at the device member, so a Board must stay where it was
// built.
struct Board {
    std::unique_ptr<QxgmAdapter> adapter = std::make_unique<QxgmAdapter>();
    QxgmDevice device = {};
    QxgmContext context = {};
    QxgmAllocation source = {}, destination = {};
    std::vector<ULONG> dma = std::vector<ULONG>(kDmaSize / 4);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches = std::vector<D3DDDI_PATCHLOCATIONLIST>(kPatchEntries);
    std::vector<uint8_t> cursorWindow = std::vector<uint8_t>(0x18000);

    Board()
    {
        std::memset(adapter.get(), 0, sizeof(QxgmAdapter));
        device.Adapter = adapter.get();
        context.Device = &device;
        for (QxgmAllocation *a : {&source, &destination}) {
            a->adapter = adapter.get();
            a->formatCode = 80;
            a->bitsPerElement = 32;
            a->width = 1024;
            a->height = 768;
            // 1024 pixels of 4 bytes make a pitch of 4096, and 768 such rows make the size.
            a->pitch = 4096;
            a->size = 4096 * 768;
        }
        adapter->Hw.CursorWindow = cursorWindow.data();
    }
};

// Elapsed nanoseconds of a memcpy of 'bytes', averaged over enough copies.
double MemcpyNanoseconds(size_t bytes)
{
    // Both buffers are written here, before the clock starts, so first-touch page faults stay out
    // of the measurement.
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    constexpr int kCopies = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; i++) {
        std::memcpy(to.data(), from.data(), bytes);
        // These two calls make the compiler treat the copied bytes as used; without them it could
        // drop the memcpy and time an empty loop.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kCopies;
}

// A Blt present of the board's two surfaces over the board's buffers.
DXGKARG_PRESENT BltRequest(Board &b, DXGK_ALLOCATIONLIST *list, RECT src, RECT dst, std::vector<RECT> &rects)
{
    DXGKARG_PRESENT r = {};
    r.pDmaBuffer = b.dma.data();
    r.DmaSize = kDmaSize;
    r.pAllocationList = list;
    // Entry 0 stays empty: a present takes its source from index 1 and its destination from index
    // 2.
    r.AllocationListSize = 3;
    r.pPatchLocationList = b.patches.data();
    r.PatchLocationListSize = kPatchEntries;
    r.SrcRect = src;
    r.DstRect = dst;
    r.SubRectCnt = static_cast<UINT>(rects.size());
    r.pDstSubRects = rects.data();
    r.Flags.Blt = 1;
    return r;
}

double Elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_PresentBlt(benchmark::State &state)
{
    Board b;
    const LONG count = static_cast<LONG>(state.range(0));
    std::vector<RECT> rects;
    // Lays 24 x 12 rectangles on a grid of 32 x 16 cells, 30 to a row, so none touch. Number 31
    // falls in column 1 of row 1 and becomes {32, 16, 56, 28}; 300 of them end at 952 x 156,
    // inside the surface.
    for (LONG i = 0; i < count; i++)
        rects.push_back({(i % 30) * 32, (i / 30) * 16, (i % 30) * 32 + 24, (i / 30) * 16 + 12});
    DXGK_ALLOCATIONLIST list[3] = {};
    list[1].hDeviceSpecificAllocation = &b.source;
    list[2].hDeviceSpecificAllocation = &b.destination;
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The request is built anew each time because the driver moves pDmaBuffer past what it
        // wrote; reusing it would run through the buffer.
        DXGKARG_PRESENT r = BltRequest(b, list, {0, 0, 1024, 768}, {0, 0, 1024, 768}, rects);
        if (DxgkDdiPresent(&b.context, &r) != STATUS_SUCCESS)
            state.SkipWithError("present refused");
        // The distance pDmaBuffer moved is the size of the commands written, which sets the length
        // of the memcpy compared below.
        bytes =
            static_cast<size_t>(static_cast<PUCHAR>(r.pDmaBuffer) - reinterpret_cast<PUCHAR>(b.dma.data()));
        benchmark::DoNotOptimize(b.dma.data());
    }
    const double perCall = Elapsed(start) / static_cast<double>(state.iterations());
    // A call of 3000 ns with 30 rectangles reports 100 ns for each.
    state.counters["ns_per_subrect"] = perCall / static_cast<double>(count);
    state.counters["bytes_emitted"] = static_cast<double>(bytes);
    state.counters["ratio_to_memcpy"] = perCall / MemcpyNanoseconds(bytes);
}

void BM_Present3DBlt(benchmark::State &state)
{
    Board b;
    // The source shrinks to match the 320 x 240 source rectangle. Presented to 640 x 480 it
    // doubles in both directions, which makes this a stretch and not a plain copy.
    b.source.width = 320, b.source.height = 240;
    const LONG count = static_cast<LONG>(state.range(0));
    std::vector<RECT> rects;
    for (LONG i = 0; i < count; i++)
        rects.push_back({i * 10, i * 10, i * 10 + 10, i * 10 + 10});
    DXGK_ALLOCATIONLIST list[3] = {};
    list[1].hDeviceSpecificAllocation = &b.source;
    list[2].hDeviceSpecificAllocation = &b.destination;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DXGKARG_PRESENT r = BltRequest(b, list, {0, 0, 320, 240}, {0, 0, 640, 480}, rects);
        // The size is checked only after a successful present; three sub-rectangles must yield
        // exactly 4392 bytes, or the time per template would mean nothing.
        if (DxgkDdiPresent(&b.context, &r) != STATUS_SUCCESS ||
            static_cast<PUCHAR>(r.pDmaBuffer) - reinterpret_cast<PUCHAR>(b.dma.data()) != 1464 * count)
            state.SkipWithError("not one template per sub-rectangle");
        benchmark::DoNotOptimize(b.dma.data());
    }
    const double perTemplate = Elapsed(start) / static_cast<double>(state.iterations()) / count;
    state.counters["ns_per_template"] = perTemplate;
    state.counters["ratio_to_memcpy_1464"] = perTemplate / MemcpyNanoseconds(1464);
}

void BM_RenderKmColorFill(benchmark::State &state)
{
    Board b;
    const UINT count = static_cast<UINT>(state.range(0));
    // One ColorFill record with its sub-rectangles after its arguments.
    const UINT header = static_cast<UINT>(offsetof(DXGK_RENDERKM_COMMAND, Command));
    // The record is the header, the ColorFill arguments and 16 bytes per rectangle, so 30
    // rectangles add 480 bytes. The buffer is rounded up to whole dwords, while the command length
    // stays exact.
    const UINT bytes = header + sizeof(DXGK_GDIARG_COLORFILL) + count * sizeof(RECT);
    std::vector<ULONG> stream((bytes + 3) / 4);
    auto *c = reinterpret_cast<DXGK_RENDERKM_COMMAND *>(stream.data());
    c->OpCode = DXGK_GDIOP_COLORFILL;
    c->CommandSize = bytes;
    DXGK_GDIARG_COLORFILL &fill = c->Command.ColorFill;
    fill.DstRect = {0, 0, 1024, 768};
    fill.DstAllocationIndex = 1, fill.Color = 0x00336699, fill.Rop = 1, fill.NumSubRects = count;
    auto *rects = reinterpret_cast<RECT *>(reinterpret_cast<PUCHAR>(stream.data()) + header + sizeof fill);
    for (UINT i = 0; i < count; i++)
        rects[i] = {LONG(i % 30) * 32, LONG(i / 30) * 16, LONG(i % 30) * 32 + 24, LONG(i / 30) * 16 + 12};
    // The pointer leads back into the stream itself, so the vector must not be resized from here
    // on.
    fill.pSubRects = rects;
    DXGK_ALLOCATIONLIST list[2] = {};
    list[0].hDeviceSpecificAllocation = &b.source;
    list[1].hDeviceSpecificAllocation = &b.destination;
    size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // As with the present, a fresh argument block starts each call at the head of the DMA
        // buffer.
        DXGKARG_RENDER r = {};
        r.pCommand = stream.data();
        r.CommandLength = bytes;
        r.pDmaBuffer = b.dma.data();
        r.DmaSize = kDmaSize;
        r.pAllocationList = list;
        r.AllocationListSize = 2;
        r.pPatchLocationListOut = b.patches.data();
        r.PatchLocationListOutSize = kPatchEntries;
        if (DxgkDdiRenderKm(&b.context, &r) != STATUS_SUCCESS)
            state.SkipWithError("render refused");
        written = static_cast<size_t>(static_cast<PUCHAR>(r.pDmaBuffer) - reinterpret_cast<PUCHAR>(b.dma.data()));
        benchmark::DoNotOptimize(b.dma.data());
    }
    const double perRectangle = Elapsed(start) / static_cast<double>(state.iterations()) / count;
    state.counters["ns_per_rect"] = perRectangle;
    // Time and size are both taken per rectangle, so any fixed part of the output is spread over
    // the count.
    state.counters["ratio_to_memcpy"] = perRectangle / MemcpyNanoseconds(written / count);
}

void BM_PointerShape(benchmark::State &state)
{
    Board b;
    // Only source 0 is rotated, which is the one the zero-initialised shape request names.
    b.adapter->Display.ModeSet.sources[0].mode.rotation = static_cast<ULONG>(state.range(0));
    std::vector<uint32_t> pixels(64 * 64, 0xFF336699);
    DXGKARG_SETPOINTERSHAPE shape = {};
    shape.Flags.Color = 1;
    shape.Width = shape.Height = 64;
    // 64 rows of 256 bytes make the 16384 bytes that the ratio below is measured against.
    shape.Pitch = 64 * 4;
    shape.pPixels = pixels.data();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (DxgkDdiSetPointerShape(b.adapter.get(), &shape) != STATUS_SUCCESS)
            state.SkipWithError("shape refused");
        benchmark::DoNotOptimize(b.cursorWindow.data());
    }
    const double perCall = Elapsed(start) / static_cast<double>(state.iterations());
    state.counters["ratio_to_memcpy_16KB"] = perCall / MemcpyNanoseconds(16384);
}

} // namespace

// One rectangle shows the fixed cost of a call, 30 fill one row of the grid and 300 fill ten.
BENCHMARK(BM_PresentBlt)->Arg(1)->Arg(30)->Arg(300);
BENCHMARK(BM_Present3DBlt)->Arg(1)->Arg(3);
BENCHMARK(BM_RenderKmColorFill)->Arg(1)->Arg(30)->Arg(300);
// The arguments are rotation values, not counts: 1 is the unrotated mode and 2 is 90 degrees.
BENCHMARK(BM_PointerShape)->Arg(1)->Arg(2);
