// Context reset, an empty compile through the whole pipeline, and compiles
// of growing programs through a client heap that zeroes what it hands out,
// as the common layer's heap does.
#include "compiler/core/tests/bench_client.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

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
    ScCompileArgs a = benchArgs(&o, tokens, 3, &out);
    for (auto _ : state) {
        out = ScShaderOutput{};
        benchmark::DoNotOptimize(scCompile(&a, ctx.get()));
        freeResults(ctx.get(), &out);
    }
}
BENCHMARK(BM_EmptyCompile)->Arg(0)->Arg(1);

// A vs_3_0 program of n four-component multiply-adds.
std::vector<ULONG> growingProgram(ULONG n)
{
    std::vector<ULONG> t{0xFFFE0300u};
    for (ULONG i = 0; i < n; ++i)
        t.insert(t.end(), {0x04000004u, 0x800F0000u | (i & 7), 0x90E40000u, 0xA0E40000u | (i & 63),
                           0x80E40000u | ((i + 1) & 7)});
    t.push_back(0x0000FFFFu);
    return t;
}

// Selection stood in for: the steps around it are measured here (selection
// has its own benchmark).
HRESULT noSelection(ScContext *)
{
    return S_OK;
}

// Arguments: the number of instructions, and whether the heap zeroes.
void BM_GrowingCompile(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ScPassTable table = g_scDefaultPasses;
    table.emitCode = emitNoCode;
    table.iselRun = noSelection;
    benchCompiles(state, growingProgram(n), n, table, state.range(1) != 0);
}
BENCHMARK(BM_GrowingCompile)
    ->ArgsProduct({{64, 256, 1024, 4096}, {1, 0}})
    ->ArgNames({"instructions", "zeroing"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
