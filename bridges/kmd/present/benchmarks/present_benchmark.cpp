// Present Blt on the 2D path with 1, 30 and 300 sub-rectangles, and the
// pointer shape of a 64 x 64 colour pointer at 0 and 90 degrees. Each figure
// reports its time against a memcpy measured in the same run: for a present
// of the bytes it wrote (ns per sub-rectangle besides), for the pointer of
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
#include "scanout/scanout.h"

namespace
{

constexpr UINT kDmaSize = 64u << 10;
constexpr UINT kPatchEntries = 2560;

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
            a->pitch = 4096;
            a->size = 4096 * 768;
        }
        adapter->Hw.CursorWindow = cursorWindow.data();
    }
};

// Elapsed nanoseconds of a memcpy of 'bytes', averaged over enough copies.
double MemcpyNanoseconds(size_t bytes)
{
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    constexpr int kCopies = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; i++) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kCopies;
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
    for (LONG i = 0; i < count; i++)
        rects.push_back({(i % 30) * 32, (i / 30) * 16, (i % 30) * 32 + 24, (i / 30) * 16 + 12});
    DXGK_ALLOCATIONLIST list[3] = {};
    list[1].hDeviceSpecificAllocation = &b.source;
    list[2].hDeviceSpecificAllocation = &b.destination;
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DXGKARG_PRESENT r = {};
        r.pDmaBuffer = b.dma.data();
        r.DmaSize = kDmaSize;
        r.pAllocationList = list;
        r.AllocationListSize = 3;
        r.pPatchLocationList = b.patches.data();
        r.PatchLocationListSize = kPatchEntries;
        r.SrcRect = r.DstRect = {0, 0, 1024, 768};
        r.SubRectCnt = static_cast<UINT>(count);
        r.pDstSubRects = rects.data();
        r.Flags.Blt = 1;
        if (DxgkDdiPresent(&b.context, &r) != STATUS_SUCCESS)
            state.SkipWithError("present refused");
        bytes =
            static_cast<size_t>(static_cast<PUCHAR>(r.pDmaBuffer) - reinterpret_cast<PUCHAR>(b.dma.data()));
        benchmark::DoNotOptimize(b.dma.data());
    }
    const double perCall = Elapsed(start) / static_cast<double>(state.iterations());
    state.counters["ns_per_subrect"] = perCall / static_cast<double>(count);
    state.counters["bytes_emitted"] = static_cast<double>(bytes);
    state.counters["ratio_to_memcpy"] = perCall / MemcpyNanoseconds(bytes);
}

void BM_PointerShape(benchmark::State &state)
{
    Board b;
    b.adapter->Display.ModeSet.sources[0].mode.rotation = static_cast<ULONG>(state.range(0));
    std::vector<uint32_t> pixels(64 * 64, 0xFF336699);
    DXGKARG_SETPOINTERSHAPE shape = {};
    shape.Flags.Color = 1;
    shape.Width = shape.Height = 64;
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

BENCHMARK(BM_PresentBlt)->Arg(1)->Arg(30)->Arg(300);
BENCHMARK(BM_PointerShape)->Arg(1)->Arg(2);
