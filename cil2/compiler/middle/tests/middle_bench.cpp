// The middle passes on hand-built programs of 1,024 and 4,096 instructions:
// run merging over quads of per-component additions (linear in the
// instructions), and full unrolling of counted loops whose unrolled size
// stays within its bound. Reports seconds per instruction.
#include "compiler/core/const_table.h"
#include "compiler/core/passes.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/middle/loops/unroll.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{

constexpr ULONG kBlockSize = 64;

void buildQuads(BenchEuProgram &p, ULONG instructions)
{
    LONG b = p.newBlock();
    for (ULONG i = 0; i < instructions; ++i) {
        if (i != 0 && i % kBlockSize == 0)
            b = p.newBlock();
        const ULONG r = 4 * (i / 4 % 32), c = i % 4;
        p.op(b, EU_FADD, r + c, 4 * 40 + c, 4 * 41 + c);
    }
    p.seal();
}

void BM_MergeComponentRuns(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    for (auto _ : state) {
        BenchEuProgram p(n / kBlockSize + 2);
        buildQuads(p, n);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scMergeComponentRuns(p.context(), 0));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergeComponentRuns)->Arg(1024)->Arg(4096)->UseManualTime();

// Loops of count 3 around 41 additions and the counter step: 126
// instructions each once unrolled, within the bound of 128.
void buildLoops(BenchEuProgram &p, ULONG instructions)
{
    ScContext *ctx = p.context();
    const ULONG words[3] = {3, 0, 1};
    for (ULONG k = 0; k < 3; ++k)
        scConstSlotSetValue(20 + k, ctx, words[k]);
    const LONG b = p.newBlock();
    EuInstr *pendingExit = nullptr;
    EuInstr *prevLoop = nullptr;
    for (ULONG done = 0; done + 45 <= instructions; done += 45) {
        EuInstr *m = p.op(b, EU_MOVIMM, 4 * 50, 0, 0);
        m->src[0].kind = EU_KIND_IMMEDIATE;
        if (pendingExit != nullptr) {
            pendingExit->target = m;
            ++m->refCount;
        }
        EuInstr *l = p.op(b, EU_IB, 0, 4 * 50, 20);
        l->flowRole = SC_FLOW_REP;
        l->condCode = 3;
        l->src[1].kind = EU_KIND_CONST;
        l->prevLoop = prevLoop;
        if (prevLoop != nullptr)
            prevLoop->nextLoop = l;
        prevLoop = l;
        for (ULONG i = 0; i < 41; ++i)
            p.op(b, EU_FADD, 4, 4, 4 * 41 + i % 4);
        EuInstr *step = p.op(b, 0x864B1100u, 4 * 50, 4 * 50, 0);
        step->src[1].kind = EU_KIND_IMMEDIATE;
        step->src[1].reg = 1;
        EuInstr *e = p.op(b, EU_IB, 0, 0, 0);
        e->flowRole = SC_FLOW_ENDREP;
        e->condCode = 7;
        e->target = l;
        ++l->refCount;
        pendingExit = l;
    }
    EuInstr *last = p.op(b, EU_FADD, 4, 4, 4 * 41);
    if (pendingExit != nullptr) {
        pendingExit->target = last;
        ++last->refCount;
    }
    p.seal();
}

void BM_UnrollLoops(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ScOptions options = benchOptions();
    options.optL = SC_OPT_L_FULL_UNROLL;
    ULONG after = 0;
    for (auto _ : state) {
        BenchEuProgram p(4, options);
        buildLoops(p, n);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scUnrollLoops(p.context()));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        after = 0;
        for (const EuInstr *in = p.context()->work->functions[0].firstEu; in != nullptr; in = in->next)
            ++after;
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["instructions_after"] = after;
}
BENCHMARK(BM_UnrollLoops)->Arg(1024)->Arg(4096)->UseManualTime();

} // namespace
