// Generating fixed-function vertex shader streams (the worst key and a
// one-light key) against a loop writing as many tokens into the same
// buffer; items are tokens.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "hw/hw_context.h"
#include "hw/shaders/ffvs.h"

namespace
{

// Times the fixed-function generator against a floor of plain stores, so the gap between the two
// runs of a key is the cost of deciding what to write. Each benchmark builds its own BenchHw,
// whose context gets calloc and free as callbacks and then the generator's state. Tokens() stores
// the key in that state and runs the generator once to learn the stream's length; Generate relies
// on that stored key in its timed loop, so Tokens() has to run first.
void *WINAPI BenchAllocate(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI BenchFree(__GlContext *, void *block)
{
    std::free(block);
}

__GlFfVsKey BenchWorstKey()
{
    // Two 3-bit fields of 3 each, 3 + 24 = 27. The pattern is placed eight times: once in key1,
    // three times each in key3 and key4, 11 bits apart, and once in key5.
    const uint32_t sphere = 3 | 3 << 3;
    __GlFfVsKey k = {};
    k.key0 = 0xF7000000u | 2u << 18 | 3u << 21 | 0x3FFFFu;
    k.key1 = 0xF8000000u | sphere << 16;
    // The 2 at bit 14 is the high half of group 7's light count; key1 leaves the low half 0,
    // giving 2 * 4 + 0 = 8 lights.
    k.key2 = 2u << 14 | 0x3F0000u | 0x7C000000u | kFfKey2Normalize | kFfKey2Secondary;
    k.key3 = sphere | sphere << 11 | sphere << 22;
    k.key4 = k.key3;
    k.key5 = sphere | 0xFFu << 13 | kFfKey5EyePosition;
    k.key6 = kFfKey6DepthOffset;
    return k;
}
__GlFfVsKey BenchOneLightKey()
{
    __GlFfVsKey k = {};
    k.key0 = 0x81000000u;
    k.key1 = 1;
    return k;
}

struct BenchHw {
    BenchHw()
    {
        hw = std::make_unique<__GlHwContext>();
        // The callbacks go in before the init call, as the context has no other allocator to offer
        // it.
        hw->os.allocateArray = BenchAllocate;
        hw->os.free = BenchFree;
        __glHwInitFfVertexState(hw.get());
    }
    ~BenchHw() { __glHwTermFfVertexState(hw.get()); }
    uint32_t Tokens(const __GlFfVsKey &key)
    {
        hw->shaderState.ffVs.key = key;
        __GlFfVsCacheEntry entry = {};
        uint32_t bytes = 0;
        __glHwWriteFixedFunctionVs(hw.get(), &entry, &bytes);
        return bytes / 4;
    }
    std::unique_ptr<__GlHwContext> hw;
};

void Generate(benchmark::State &state, const __GlFfVsKey &key)
{
    BenchHw b;
    const uint32_t tokens = b.Tokens(key);
    for (auto _ : state) {
        // A fresh entry each time, so no iteration starts from what the previous one filled in.
        __GlFfVsCacheEntry entry = {};
        uint32_t bytes = 0;
        benchmark::DoNotOptimize(__glHwWriteFixedFunctionVs(b.hw.get(), &entry, &bytes));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tokens);
}

// The floor: as many tokens written one at a time into the same buffer.
void Floor(benchmark::State &state, const __GlFfVsKey &key)
{
    BenchHw b;
    const uint32_t tokens = b.Tokens(key);
    uint32_t *buffer = b.hw->shaderState.ffVs.tokenBuffer;
    for (auto _ : state) {
        uint32_t *at = buffer;
        benchmark::DoNotOptimize(at);
        // Each value differs, so the loop cannot be reduced to filling the buffer with one
        // constant.
        for (uint32_t i = 0; i < tokens; i++)
            *at++ = 0x80000000u | i;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tokens);
}

void BM_FfVsWorstKeyFloor(benchmark::State &state)
{
    Floor(state, BenchWorstKey());
}
BENCHMARK(BM_FfVsWorstKeyFloor);
void BM_FfVsWorstKeyGenerated(benchmark::State &state)
{
    Generate(state, BenchWorstKey());
}
BENCHMARK(BM_FfVsWorstKeyGenerated);
void BM_FfVsOneLightFloor(benchmark::State &state)
{
    Floor(state, BenchOneLightKey());
}
BENCHMARK(BM_FfVsOneLightFloor);
void BM_FfVsOneLightGenerated(benchmark::State &state)
{
    Generate(state, BenchOneLightKey());
}
BENCHMARK(BM_FfVsOneLightGenerated);

} // namespace
