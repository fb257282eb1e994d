// The fixed-function fragment stage's validation and builder against their
// floors: an unchanged state against a 76-byte compare, 64 states in turn
// (hash and bucket walk) against an 80-byte XOR and compare, and a
// two-unit combine shader with fog against writing as many tokens.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"

namespace
{

// Zeroed memory from the C heap. The context argument is ignored, which lets the bench create its
// state with a null context.
void *WINAPI PsBenchAllocate(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI PsBenchFree(__GlContext *, void *block)
{
    std::free(block);
}

struct PsBenchHw {
    // Both callbacks are in place before the state is created, so what creation allocates through
    // them can go back through the matching free in the destructor.
    PsBenchHw()
    {
        hw = std::make_unique<__GlHwContext>();
        hw->os.allocateArray = PsBenchAllocate;
        hw->os.free = PsBenchFree;
        __glHwCreateFragmentState(nullptr, hw.get());
    }
    // The body runs before the member hw is destroyed, so the context still exists while its
    // fragment state is torn down.
    ~PsBenchHw() { __glHwDestroyFragmentState(hw.get()); }
    __GlHwFragmentState &fs() { return hw->fragmentState; }
    std::unique_ptr<__GlHwContext> hw;
};

// Gives a different key for each i: i = 5 sets fog mode 1 and texCoordSizes 0x12 + 0x140 = 0x152.
// The fog field alone repeats every four keys; the sizes keep them apart.
__GlFfFragmentKey StateKey(uint32_t i)
{
    __GlFfFragmentKey k = {};
    k.stageControl = 2 | 2 << 3 | (i & 3) << kFfPsFogShift;
    k.texCoordSizes = 0x12 + (i << 6);
    k.units[0].colorCombiner = FfColourCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    k.units[0].alphaCombiner = FfAlphaCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    k.units[1].colorCombiner =
        FfColourCombiner(kFfFuncInterpolate, kFfSrcTexture, kFfSrcPrevious, uint32_t(kFfSrcConstant) | kFfArgAlpha, 2, 1);
    k.units[1].alphaCombiner = FfAlphaCombiner(kFfFuncAddSigned, kFfSrcTexture, kFfSrcPrevious, 0);
    return k;
}

// Entries for keys without shaders: validation of a cached key never compiles.
void Prefill(PsBenchHw &b, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        b.fs().key = StateKey(i);
        __GlFfFragmentCacheEntry *e = nullptr;
        // The lookup works on the key just placed in the state. The entry it returns is dropped,
        // since only its presence in the cache matters.
        __glHwLookupFragmentShader(b.hw.get(), &b.fs(), &e);
    }
}

void BM_FfPsUnchangedFloor(benchmark::State &state)
{
    // Two equal keys, so the compare cannot stop early at a difference.
    const __GlFfFragmentKey a = StateKey(1), c = StateKey(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(&a, &c, 76));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FfPsUnchangedFloor);

void BM_FfPsUnchangedValidation(benchmark::State &state)
{
    PsBenchHw b;
    Prefill(b, 1);
    b.fs().key = StateKey(0);
    // One validation outside the timed loop makes this key the current one, so the loop measures
    // the unchanged case only.
    __glHwValidateFragmentShader(b.hw.get());
    for (auto _ : state) {
        benchmark::DoNotOptimize(__glHwValidateFragmentShader(b.hw.get()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FfPsUnchangedValidation);

void BM_FfPsCyclingFloor(benchmark::State &state)
{
    std::vector<__GlFfFragmentKey> keys;
    for (uint32_t i = 0; i < 64; i++)
        keys.push_back(StateKey(i));
    uint32_t i = 0;
    for (auto _ : state) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&keys[i & 63]);
        uint32_t h = 0;
        for (uint32_t j = 0; j < 80; j++)
            h ^= p[j];
        benchmark::DoNotOptimize(h);
        // The second index depends on h, so the compare has to wait for the hash, as a bucket
        // lookup would. The mask keeps it within the 64 keys.
        benchmark::DoNotOptimize(std::memcmp(&keys[i & 63], &keys[(i + h) & 63], 80));
        i++;
    }
}
BENCHMARK(BM_FfPsCyclingFloor);

void BM_FfPsCyclingValidation(benchmark::State &state)
{
    PsBenchHw b;
    Prefill(b, 64);
    std::vector<__GlFfFragmentKey> keys;
    for (uint32_t i = 0; i < 64; i++)
        keys.push_back(StateKey(i));
    uint32_t i = 0;
    for (auto _ : state) {
        // Neighbouring keys differ, also where 63 wraps to 0, so no iteration repeats the state of
        // the one before.
        b.fs().key = keys[i++ & 63];
        benchmark::DoNotOptimize(__glHwValidateFragmentShader(b.hw.get()));
    }
}
BENCHMARK(BM_FfPsCyclingValidation);

uint32_t BuiltTokens(PsBenchHw &b)
{
    uint32_t *first = nullptr, count = 0;
    __glHwWriteFragmentShader(b.hw.get(), &first, &count);
    return count;
}

void BM_FfPsBuildFloor(benchmark::State &state)
{
    PsBenchHw b;
    b.fs().key = StateKey(1);
    // The real builder is run once to learn the token count. BM_FfPsBuild uses the same key, so
    // both report items per second for the same stream length.
    const uint32_t tokens = BuiltTokens(b);
    uint32_t *buffer = b.fs().codeBuffer;
    for (auto _ : state) {
        uint32_t *at = buffer;
        // Lets the pointer escape; together with ClobberMemory this keeps the compiler from
        // dropping the stores.
        benchmark::DoNotOptimize(at);
        for (uint32_t t = 0; t < tokens; t++)
            *at++ = 0x80000000u | t;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_FfPsBuildFloor);

void BM_FfPsBuild(benchmark::State &state)
{
    PsBenchHw b;
    b.fs().key = StateKey(1);
    // The key stays the same in the loop, so this one count holds for each iteration.
    const uint32_t tokens = BuiltTokens(b);
    for (auto _ : state) {
        uint32_t *first = nullptr, count = 0;
        benchmark::DoNotOptimize(__glHwWriteFragmentShader(b.hw.get(), &first, &count));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_FfPsBuild);

} // namespace
