// The read-back of a software-route capture: 10,000 captured vertices
// (position, colour, one texture coordinate pair and fog, 44 bytes each)
// converted into the software layout with window positions and clip codes,
// against a memcpy of the captured bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/raster_vertex.h"
#include "hw/streamout/capture.h"

namespace
{

constexpr uint32_t kCaptured = 10000;
constexpr uint32_t kCapturedFloats = 11;

// Holds a context that is zeroed storage, not a constructed object: only the callback table is
// filled in, and other members read as zero. The destructor frees it, so a copy of this struct
// would free the same block twice.
struct CaptureBenchGc {
    static void *WINAPI Allocate(__GlContext *, uint32_t bytes) { return bytes ? std::calloc(1, bytes) : nullptr; }
    static void WINAPI Free(__GlContext *, void *block) { std::free(block); }
    CaptureBenchGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        // The table is assigned whole before two entries are replaced; the other order would
        // overwrite them.
        gc->os = __glOsCallbackTable;
        gc->os.allocate = Allocate;
        gc->os.free = Free;
    }
    ~CaptureBenchGc() { std::free(gc); }
    __GlContext *gc;
};

std::vector<float> CapturedVertices()
{
    std::vector<float> v(size_t(kCaptured) * kCapturedFloats);
    for (uint32_t i = 0; i < kCaptured; i++) {
        float *p = &v[size_t(i) * kCapturedFloats];
        const float t = float(i % 97) / 97.0f;
        // w = 1 + t stays in [1, 2), so dividing by it is always defined, and x, y and z stay
        // within -w to w. Vertex 0 has t = 0 and position (-1, 1, -0.5, 1), exactly on two planes.
        const float at[kCapturedFloats] = {t * 2 - 1, 1 - t * 2, t - 0.5f, 1.0f + t, t, 1 - t, 0.5f, 1, t, t * 2, t};
        std::memcpy(p, at, sizeof at);
    }
    return v;
}

void BM_CaptureBytesCopied(benchmark::State &state)
{
    const std::vector<float> src = CapturedVertices();
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 4);
        benchmark::ClobberMemory();
    }
    // Both benchmarks count vertices, so their rates compare directly.
    state.SetItemsProcessed(state.iterations() * kCaptured);
}
BENCHMARK(BM_CaptureBytesCopied);

void BM_CaptureReadBackConverted(benchmark::State &state)
{
    const std::vector<float> src = CapturedVertices();
    // One entry per captured float, in the order CapturedVertices writes them; change both
    // together.
    const __GlHwCaptureComponent components[kCapturedFloats] = {{0, 0},  {0, 0},  {0, 0}, {0, 0},
                                                                 {10, 0}, {10, 0}, {10, 0}, {10, 0},
                                                                 {5, 0},  {5, 0},  {11, 0}};
    __GlHwCaptureLayout layout;
    __glHwCaptureLayoutOf(components, kCapturedFloats, &layout);
    // Y-inverted, 480 high: vertex 0 lands at window (0, 0), depth 0.25.
    const __GlHwCaptureView view{0, 0, 640, 480, 0, 1, 1, 480};
    CaptureBenchGc b;
    __GlHwCaptureArrays arrays{};
    __GlSwDrawRequest request{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(__glHwConvertCapture(b.gc, layout, reinterpret_cast<const uint8_t *>(src.data()),
                                                      0, kCaptured, view, &arrays, &request));
        benchmark::ClobberMemory();
    }
    // Needs b.gc, so it runs before b is destroyed.
    __glHwFreeCaptureArrays(b.gc, &arrays);
    state.SetItemsProcessed(state.iterations() * kCaptured);
}
BENCHMARK(BM_CaptureReadBackConverted);

} // namespace
