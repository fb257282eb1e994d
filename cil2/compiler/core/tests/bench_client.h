// The client of the compiler benchmarks: heap callbacks over malloc that count
// the bytes and calls they hand out and, like the common layer's heap, zero
// what they hand out unless told not to; the results a compile leaves the
// client, freed; and the code a compile would emit, so that the output stage
// runs as it will once the back end encodes.
#pragma once

#include "compiler/entry/compiler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

struct BenchHeap {
    ULONGLONG bytes = 0;   // handed out since the last reset
    ULONG allocations = 0; // allocate and grow calls since the last reset
    bool zeroing = true;

    static BenchHeap &get()
    {
        static BenchHeap heap;
        return heap;
    }
    void reset()
    {
        bytes = 0;
        allocations = 0;
    }
};

inline LONG benchAlloc(ULONG size, ULONG, void **out)
{
    BenchHeap &h = BenchHeap::get();
    *out = std::malloc(size ? size : 1);
    if (*out == nullptr)
        return 1;
    if (h.zeroing)
        std::memset(*out, 0, size);
    h.bytes += size;
    ++h.allocations;
    return 0;
}
inline void benchFree(void *p)
{
    std::free(p);
}
inline LONG benchGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    BenchHeap &h = BenchHeap::get();
    void *p = std::realloc(*array, (*capacity + step) * elementSize);
    if (p == nullptr)
        return 1;
    if (h.zeroing)
        std::memset(static_cast<char *>(p) + *capacity * elementSize, 0, step * elementSize);
    h.bytes += step * elementSize;
    ++h.allocations;
    *array = p;
    *capacity += step;
    return 0;
}

inline ScOptions benchOptions()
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

inline void freeResults(ScContext *ctx, ScShaderOutput *out)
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

inline HRESULT emitNoCode(ScContext *ctx)
{
    void *code = nullptr;
    if (ctx->options->allocate(8, SC_ALLOC_TAG, &code) != 0)
        return E_OUTOFMEMORY;
    ctx->output->code = static_cast<ULONG *>(code);
    ctx->output->codeSize = 0;
    return S_OK;
}

// Compile arguments over a token stream and an output record.
inline ScCompileArgs benchArgs(ScOptions *options, const ULONG *tokens, ULONG count, ScShaderOutput *out)
{
    ScCompileArgs a{};
    a.options = options;
    a.tokens = tokens;
    a.tokenCount = count;
    a.output = out;
    return a;
}

// Compiles the program of n IL instructions through the table once per
// iteration, with or without a zeroing heap; reports the time per
// instruction and the client bytes and allocations of one compile. The
// client's options are benchOptions() unless the caller gives its own.
inline void benchCompiles(benchmark::State &state, const std::vector<ULONG> &tokens, ULONG n,
                          const ScPassTable &table, bool zeroing, const ScOptions *options = nullptr)
{
    BenchHeap &heap = BenchHeap::get();
    heap.zeroing = zeroing;
    ScOptions o = options != nullptr ? *options : benchOptions();
    auto ctx = std::make_unique<ScContext>();
    std::memset(ctx.get(), 0, sizeof(ScContext));
    ScShaderOutput out{};
    ScCompileArgs a = benchArgs(&o, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    ULONGLONG bytes = 0;
    ULONG allocations = 0;
    for (auto _ : state) {
        out = ScShaderOutput{};
        heap.reset();
        if (scCompileWith(&a, ctx.get(), &table) != S_OK) {
            state.SkipWithError("the compile failed");
            break;
        }
        bytes = heap.bytes;
        allocations = heap.allocations;
        freeResults(ctx.get(), &out);
    }
    heap.zeroing = true;
    state.counters["time_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["client_bytes"] = static_cast<double>(bytes);
    state.counters["client_allocations"] = static_cast<double>(allocations);
}
