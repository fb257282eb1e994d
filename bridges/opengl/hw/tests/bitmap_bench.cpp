// The bitmap path's CPU work per 8 x 13 glyph against its floor (the glyph's
// bits expanded into a byte mask in a plain loop): the mask expansion, the
// lookup of a glyph in a mask cache of 512 entries (found last and not
// found), and the rows the colour expansion carries.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "hw/pixels/pixels.h"

namespace gl_bitmap_bench
{

constexpr int32_t kW = 8, kH = 13;
const uint8_t kGlyph[kH] = {0x18, 0x3C, 0x66, 0xC3, 0xC3, 0xFF, 0xFF, 0xC3, 0xC3, 0xC3, 0xC3, 0x00, 0x00};

void BM_GlyphMaskFloor(benchmark::State &state)
{
    uint8_t mask[kW * kH];
    for (auto _ : state) {
        for (int32_t r = 0; r < kH; r++)
            for (int32_t c = 0; c < kW; c++)
                mask[r * kW + c] = (kGlyph[r] >> (7 - c) & 1) ? 0xFF : 0;
        benchmark::DoNotOptimize(mask);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlyphMaskFloor);

void BM_GlyphMaskExpansion(benchmark::State &state)
{
    uint8_t mask[kW * kH];
    for (auto _ : state) {
        __glHwExpandBitmap(kGlyph, kW, kH, mask);
        benchmark::DoNotOptimize(mask);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlyphMaskExpansion);

// A cache of 512 glyph masks, all of the glyph's size; the one looked up
// differs from each in its last byte except (argument 1) the oldest entry.
void BM_MaskCacheLookup512(benchmark::State &state)
{
    const bool present = state.range(0) != 0;
    uint8_t want[kW * kH];
    __glHwExpandBitmap(kGlyph, kW, kH, want);
    std::vector<std::vector<uint8_t>> masks(kGlHwMaskCacheEntries, std::vector<uint8_t>(want, want + kW * kH));
    std::vector<__GlHwBitmapMask> entries(kGlHwMaskCacheEntries);
    for (uint32_t i = 0; i < kGlHwMaskCacheEntries; i++) {
        masks[i][kW * kH - 1] = uint8_t(i == kGlHwMaskCacheEntries - 1 && present ? want[kW * kH - 1] : 0x5A);
        entries[i] = {kW, kH, nullptr, masks[i].data(), i + 1 < kGlHwMaskCacheEntries ? &entries[i + 1] : nullptr};
    }
    for (auto _ : state) {
        __GlHwBitmapMask *hit = __glHwFindBitmapMask(entries.data(), kW, kH, want);
        benchmark::DoNotOptimize(hit);
    }
    if ((__glHwFindBitmapMask(entries.data(), kW, kH, want) != nullptr) != present)
        state.SkipWithError("the lookup's answer is not the cache's");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MaskCacheLookup512)->Arg(0)->Arg(1);

} // namespace gl_bitmap_bench
