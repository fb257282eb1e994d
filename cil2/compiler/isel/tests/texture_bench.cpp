// Whole compiles of textured pixel shaders (a ps_2_0 and an SM4 ps, one
// sample in four instructions) at 64, 256 and 1,024 IL instructions, and of
// arithmetic programs of equal length: the time per IL instruction, the
// client allocations per compile (which must not grow with the program), and
// in one benchmark the 1,024 : 64 ratio of the time per instruction and the
// ratio of the textured to the arithmetic program at 1,024.
#include "compiler/core/tests/bench_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <chrono>
#include <string>
#include <vector>

namespace
{

// A program of about n IL instructions: groups of four, the first a sample
// (or, arithmetic, an add) of a coordinate, the others folding the result
// into an accumulator.
std::vector<ULONG> texturedProgram(bool sm4, bool textured, ULONG n)
{
    const ULONG groups = n / 4;
    if (sm4) {
        Sm4Asm a("ps_4_0");
        a("dcl_resource_texture2d (float,float,float,float) t0")("dcl_sampler s0, mode_default");
        a("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")("dcl_temps 3")("mov r1, v1");
        for (ULONG g = 0; g + 1 < groups; ++g) {
            a(textured ? "sample r0, r1.xyxx, t0.xyzw, s0" : "add r0, r1, v1");
            a("add r2, r0, v1")("mul r1, r2, v1")("add r1, r1, r0");
        }
        a("mov o0, r1")("ret");
        return a.end();
    }
    D3D9Asm a("ps_2_0");
    a("dcl 0x0, t0")("dcl 0x0, t1")("dcl 0x10000000, s0")("mov r1, t0");
    for (ULONG g = 0; g + 1 < groups; ++g) {
        a(textured ? "texld r0, r1, s0" : "add r0, r1, t1");
        a("add r2, r0, t1")("mul r1, r2, t1")("add r1, r1, r0");
    }
    a("mov oC0, r1");
    return a.end();
}

ScPassTable wholeCompile()
{
    ScPassTable t = g_scDefaultPasses;
    t.emitCode = emitNoCode;
    return t;
}

ScOptions textureOptions()
{
    ScOptions o = benchOptions();
    o.psFloatConstCount = 224;
    return o;
}

// Arguments: SM4, textured, IL instructions.
void BM_TexturedCompile(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(2));
    const std::vector<ULONG> tokens = texturedProgram(state.range(0) != 0, state.range(1) != 0, n);
    const ScPassTable table = wholeCompile();
    const ScOptions o = textureOptions();
    state.counters["il_instructions"] = static_cast<double>(n);
    benchCompiles(state, tokens, n, table, true, &o);
}
BENCHMARK(BM_TexturedCompile)
    ->ArgsProduct({{0, 1}, {1, 0}, {64, 256, 1024}})
    ->ArgNames({"sm4", "textured", "il"})
    ->Unit(benchmark::kMicrosecond);

// Seconds of one whole compile.
double compileSeconds(const std::vector<ULONG> &tokens, const ScPassTable &table, bool *ok)
{
    ScOptions o = textureOptions();
    auto ctx = std::make_unique<ScContext>();
    std::memset(ctx.get(), 0, sizeof(ScContext));
    ScShaderOutput out{};
    ScCompileArgs a = benchArgs(&o, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    const auto start = std::chrono::steady_clock::now();
    *ok = scCompileWith(&a, ctx.get(), &table) == S_OK;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (*ok)
        freeResults(ctx.get(), &out);
    return s;
}

// Argument: SM4. Each iteration compiles the textured program at 64 and at
// 1,024 instructions and the arithmetic one at 1,024.
void BM_TexturedScaling(benchmark::State &state)
{
    const bool sm4 = state.range(0) != 0;
    const std::vector<ULONG> small = texturedProgram(sm4, true, 64), large = texturedProgram(sm4, true, 1024),
                             plain = texturedProgram(sm4, false, 1024);
    const ScPassTable table = wholeCompile();
    double tSmall = 0, tLarge = 0, tPlain = 0;
    for (auto _ : state) {
        bool a = false, b = false, c = false;
        tSmall += compileSeconds(small, table, &a);
        tLarge += compileSeconds(large, table, &b);
        tPlain += compileSeconds(plain, table, &c);
        if (!a || !b || !c) {
            state.SkipWithError("a compile failed");
            break;
        }
    }
    if (tSmall > 0 && tPlain > 0) {
        state.counters["ratio_1024_to_64"] = (tLarge / 1024) / (tSmall / 64);
        state.counters["ratio_to_arithmetic"] = tLarge / tPlain;
    }
}
BENCHMARK(BM_TexturedScaling)->Arg(0)->Arg(1)->ArgName("sm4")->Unit(benchmark::kMillisecond);

} // namespace
