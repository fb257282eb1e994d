// Context reset and an empty compile through the whole pipeline.
#include "compiler/core/compile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

LONG benchAlloc(ULONG size, ULONG, void **out)
{
    *out = std::malloc(size ? size : 1);
    return *out != nullptr ? 0 : 1;
}
void benchFree(void *p)
{
    std::free(p);
}
LONG benchGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    void *p = std::realloc(*array, (*capacity + step) * elementSize);
    if (p == nullptr)
        return 1;
    *array = p;
    *capacity += step;
    return 0;
}

ScOptions benchOptions()
{
    ScOptions o{};
    o.clientCode = SC_CLIENT_D3D9;
    o.allocate = benchAlloc;
    o.free = benchFree;
    o.grow = benchGrow;
    o.optL = o.optH = 0xFFFFFFFFu;
    o.chipCode = 16;
    return o;
}

void freeResults(ScContext *ctx, ScShaderOutput *out)
{
    std::free(ctx->texFetch);
    std::free(ctx->constTable);
    std::free(ctx->samplerFlagsCopy);
    std::free(ctx->constBanks);
    std::free(ctx->swizzlePatterns);
    for (ScIoSlot *s : ctx->inputs.slots)
        std::free(s);
    for (ScIoSlot *s : ctx->outputs.slots)
        std::free(s);
    std::free(out->code);
}

void BM_ResetContext(benchmark::State &state)
{
    ScOptions o = benchOptions();
    auto ctx = std::make_unique<ScContext>();
    std::memset(ctx.get(), 0, sizeof(ScContext));
    ctx->options = &o;
    ctx->version = 0xFFFF0300;
    ScSizeCounts none{};
    ctx->arena = scArenaCreate(&o, scArenaSizeFor(&none));
    const ULONG base = ctx->arena->first->used;
    for (auto _ : state) {
        // Each compile resets into a fresh arena; rewind it instead of recreating.
        for (ScArenaBlock *b = ctx->arena->first; b != nullptr; b = b->next)
            b->used = b == ctx->arena->first ? base : 0;
        ctx->arena->current = ctx->arena->first;
        ctx->arena->lastAlloc = nullptr;
        benchmark::DoNotOptimize(scResetContext(ctx.get(), &o));
        std::free(ctx->constBanks);
        std::free(ctx->work->arrays.data);
        std::free(ctx->work->indexChains.data);
        std::free(ctx->work->indexMatches.data);
    }
    scArenaDestroy(ctx->arena);
}
BENCHMARK(BM_ResetContext);

void BM_EmptyCompile(benchmark::State &state)
{
    ScOptions o = benchOptions();
    auto ctx = std::make_unique<ScContext>();
    std::memset(ctx.get(), 0, sizeof(ScContext));
    const ULONG tokens[] = {state.range(0) ? 0x00000040u : 0xFFFF0300u, state.range(0) ? 3u : 0x0000FFFFu,
                            0x0100003E};
    ScShaderOutput out{};
    ScCompileArgs a{};
    a.options = &o;
    a.tokens = tokens;
    a.tokenCount = 3;
    a.output = &out;
    for (auto _ : state) {
        out = ScShaderOutput{};
        benchmark::DoNotOptimize(scCompile(&a, ctx.get()));
        freeResults(ctx.get(), &out);
    }
}
BENCHMARK(BM_EmptyCompile)->Arg(0)->Arg(1);

} // namespace
