// Tiled addressing per element, the way the CPU copy paths run it: every
// element of a 256 x 256 region of a tiled surface, coordinates to address
// (resTileAddress, fmtElementOffset) and address to coordinates
// (resTileCoords); a linear surface's element offset for comparison. The
// argument is the element size in bits; items are elements.
#include <benchmark/benchmark.h>

#include "resource/record.h"
#include "resource/tile.h"

namespace
{

constexpr uint32_t kSide = 256, kTilesAcross = 8;

void TileAddress(benchmark::State &state)
{
    const uint32_t bits = uint32_t(state.range(0));
    CilResource r{};
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t y = 0; y < kSide; y++)
            for (uint32_t x = 0; x < kSide; x++)
                sum += resTileAddress(y, x, bits, kTilesAcross, &r);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void TileCoords(benchmark::State &state)
{
    const uint32_t bits = uint32_t(state.range(0)), step = bits / 8;
    CilResource r{};
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t a = 0; a < kSide * kSide * step; a += step) {
            uint32_t x, y;
            resTileCoords(a & 0x3FFF, bits, &r, &x, &y);
            sum += x ^ y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void ElementOffset(benchmark::State &state, uint32_t layout)
{
    const uint32_t bits = uint32_t(state.range(0)), pitch = kSide * bits / 8;
    CilResource r{};
    r.layout = layout;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t y = 0; y < kSide; y++)
            for (uint32_t x = 0; x < kSide; x++)
                sum += fmtElementOffset(bits, x, &r, pitch, y, 3, kTilesAcross);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void ElementOffsetTiled(benchmark::State &state)
{
    ElementOffset(state, kResLayoutTiled);
}

void ElementOffsetLinear(benchmark::State &state)
{
    ElementOffset(state, kResLayoutLinear);
}

BENCHMARK(TileAddress)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(TileCoords)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(ElementOffsetTiled)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(ElementOffsetLinear)->Arg(8)->Arg(32)->Arg(128);

} // namespace
