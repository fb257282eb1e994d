// The CPU conversions of vertex attributes against plain conversion loops
// over the same 10,000 vertices: doubles to floats, normalised bytes to
// floats, and unsigned-byte indices widened to 16 bits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hw/vertex_formats.h"

namespace
{

constexpr uint32_t kVertices = 10000;

void BM_DoublesPlainLoop(benchmark::State &state)
{
    std::vector<double> src(kVertices * 3, 1.25);
    std::vector<float> dst(kVertices * 3);
    for (auto _ : state) {
        const double *s = src.data();
        float *d = dst.data();
        benchmark::DoNotOptimize(s);
        for (uint32_t i = 0; i < kVertices * 3; i++)
            d[i] = float(s[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_DoublesPlainLoop);

void BM_DoublesConverted(benchmark::State &state)
{
    std::vector<double> src(kVertices * 3, 1.25);
    std::vector<float> dst(kVertices * 3);
    for (auto _ : state) {
        __glHwConvertVertexFloat(dst.data(), src.data(), 24, kVertices, 0x140A, 3, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_DoublesConverted);

void BM_NormBytesPlainLoop(benchmark::State &state)
{
    std::vector<int8_t> src(kVertices * 4, -3);
    std::vector<float> dst(kVertices * 4);
    for (auto _ : state) {
        const int8_t *s = src.data();
        float *d = dst.data();
        benchmark::DoNotOptimize(s);
        for (uint32_t i = 0; i < kVertices * 4; i++)
            d[i] = (2.0f * s[i] + 1.0f) * (1.0f / 255.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_NormBytesPlainLoop);

void BM_NormBytesConverted(benchmark::State &state)
{
    std::vector<int8_t> src(kVertices * 4, -3);
    std::vector<float> dst(kVertices * 4);
    for (auto _ : state) {
        __glHwConvertVertexFloat(dst.data(), src.data(), 4, kVertices, 0x1400, 4, true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_NormBytesConverted);

void BM_WidenPlainLoop(benchmark::State &state)
{
    std::vector<uint8_t> src(kVertices, 7);
    std::vector<uint16_t> dst(kVertices);
    for (auto _ : state) {
        const uint8_t *s = src.data();
        uint16_t *d = dst.data();
        benchmark::DoNotOptimize(s);
        for (uint32_t i = 0; i < kVertices; i++)
            d[i] = s[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_WidenPlainLoop);

void BM_WidenIndices(benchmark::State &state)
{
    std::vector<uint8_t> src(kVertices, 7);
    std::vector<uint16_t> dst(kVertices);
    for (auto _ : state) {
        __glHwWidenByteIndices(dst.data(), src.data(), kVertices);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_WidenIndices);

} // namespace
