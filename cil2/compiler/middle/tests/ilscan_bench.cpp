// The scan's IL pre-steps (flow simplification, loop unrolling, straight-line
// constant propagation) on SM4 pixel programs of 1,024 and 4,096 source
// instructions with 64 counted loops of eight iterations and IFs nested 32
// deep: reports seconds per source instruction and the ratio of the
// pre-steps' time to the parse of the same tokens in the same compile.
#include "compiler/core/passes.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct PreStepTiming {
    double preSteps = 0;
    double parse = 0;
};
// The pass table's lambdas capture nothing, so they leave their times in this object. The
// benchmark zeroes it before each compile and adds it to its own sums afterwards.
PreStepTiming g_preSteps;

// Adds the elapsed time to *seconds instead of storing it, so several passes can share one total.
// The result is held in r, so run must return a value.
template <typename F> auto ilscanTimed(double *seconds, F run)
{
    const auto start = std::chrono::steady_clock::now();
    auto r = run();
    *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

std::vector<ULONG> ilscanBenchProgram(ULONG n)
{
    Sm4Asm a("ps_4_0");
    for (const char *l : {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 8", "mov r1, v0",
                          "mov r2, l(1.0, 2.0, 3.0, 4.0)", "mul r3, r2, r2.yxzw", "add r4, r3, r2"})
        a(l);
    for (ULONG i = 0; i < 32; ++i)
        a(i % 2 ? "if_nz v0.x" : "if_z v0.y");
    // The subtraction is unsigned, so the test keeps a small n from wrapping. For n = 1024 each
    // loop gets (1024 - 392) / 64 = 9 mads, and for n = 4096 it gets 57.
    const ULONG perLoop = n > 64 * 5 + 72 ? (n - 64 * 5 - 72) / 64 : 1;
    for (ULONG k = 0; k < 64; ++k) {
        a("mov r0.x, l(0)")("loop")("ige r0.y, r0.x, l(8)")("breakc_nz r0.y");
        for (ULONG i = 0; i < perLoop; ++i) {
            char line[] = "mad r1.?, r1.?, v0.?, r4.?";
            // The indexes are the places of the question marks. Positions 7 and 13 name the same
            // component of r1, so each mad depends on the one four before it.
            line[7] = line[13] = "xyzw"[i % 4];
            line[19] = "xyzw"[(i + 1) % 4];
            line[25] = "xyzw"[(i + k) % 4];
            a(line);
        }
        a("iadd r0.x, r0.x, l(1)")("endloop");
    }
    for (ULONG i = 0; i < 32; ++i)
        a("endif");
    a("mov o0, r1")("ret");
    return a.end();
}

void BM_IlPreSteps(benchmark::State &state)
{
    const std::vector<ULONG> tokens = ilscanBenchProgram(static_cast<ULONG>(state.range(0)));
    // A local copy, so the hooks below do not change the default table.
    ScPassTable table = g_scDefaultPasses;
    table.parseSm4 = [](ScContext *ctx) { return ilscanTimed(&g_preSteps.parse, [&] { return scParseSM4Tokens(ctx); }); };
    table.scanIfConditions = [](ScContext *ctx) {
        // The wrapped call's value is not used, so the lambda returns 0 to give ilscanTimed
        // something to hold.
        ilscanTimed(&g_preSteps.preSteps, [&] {
            scScanIfConditions(ctx);
            return 0;
        });
    };
    table.ilUnrollLoops = [](ScContext *ctx) {
        return ilscanTimed(&g_preSteps.preSteps, [&] { return scIlUnrollLoops(ctx); });
    };
    table.ilConstPropagate = [](ScContext *ctx) {
        return ilscanTimed(&g_preSteps.preSteps, [&] { return scIlConstPropagate(ctx); });
    };
    // The compile ends after the scan.
    table.splitFunctions = [](ScContext *) { return static_cast<HRESULT>(E_FAIL); };
    ScOptions o = benchOptions();
    o.clientCode = SC_CLIENT_D3D10;
    auto ctx = std::make_unique<ScContext>();
    ScShaderOutput out{};
    ScCompileArgs args = benchArgs(&o, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    double parse = 0, preSteps = 0;
    for (auto _ : state) {
        // Each compile starts from a zeroed context, an empty output and a reset heap. out is
        // assigned in place because args keeps its address.
        std::memset(ctx.get(), 0, sizeof(ScContext));
        out = ScShaderOutput{};
        BenchHeap::get().reset();
        g_preSteps = PreStepTiming{};
        // E_FAIL from the splitFunctions stub is the expected end; other results mean the compile
        // took a different path.
        if (scCompileWith(&args, ctx.get(), &table) != E_FAIL) {
            state.SkipWithError("the compile did not stop after the scan");
            break;
        }
        parse += g_preSteps.parse;
        preSteps += g_preSteps.preSteps;
        // Only the pre-steps count as iteration time, so clearing the context, parsing and the
        // rest of the scan stay out of it.
        state.SetIterationTime(g_preSteps.preSteps);
    }
    const double n = static_cast<double>(state.range(0));
    state.counters["us_per_instr"] =
        benchmark::Counter(1e6 * preSteps / n / static_cast<double>(state.iterations()));
    // The sum of parse times is still zero if the first compile broke out of the loop, hence the
    // test before dividing.
    state.counters["per_parse"] = benchmark::Counter(parse > 0 ? preSteps / parse : 0);
}
BENCHMARK(BM_IlPreSteps)->Arg(1024)->Arg(4096)->UseManualTime();

} // namespace
