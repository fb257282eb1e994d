// Operand legalisation and encoding over whole compiles of generated vs_2_0
// programs of 200, 1,000 and 4,000 instructions (adds and multiplies over
// eight temporaries, the inputs and 32 constants; every sixteenth adds two
// constants, one of which legalisation loads), allocated by the real
// allocators. Only the two steps are timed: microseconds per EU instruction
// of each.
#include "compiler/core/tests/bench_client.h"
#include "compiler/encode/encode.h"
#include "compiler/frontend/tests/d3d9_asm.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <random>

namespace
{

using Clock = std::chrono::steady_clock;

struct StepTimes {
    double legalize = 0, encode = 0; // seconds
    ULONG instructions = 0;          // EU instructions encoded
};
StepTimes g_times;

// One instruction line: the mnemonic, then operands as register file letters
// ("oPos" style names are not needed here) and numbers below 100.
struct Line {
    std::string text;
    explicit Line(const char *mnemonic) : text(mnemonic) { text.push_back(' '); }
    Line &operator()(char file, unsigned n)
    {
        if (text.back() != ' ')
            text.append(", ");
        text.push_back(file);
        if (n >= 10)
            text.push_back(static_cast<char>('0' + n / 10));
        text.push_back(static_cast<char>('0' + n % 10));
        return *this;
    }
};

std::vector<ULONG> program(ULONG n)
{
    std::mt19937 rng(11);
    D3D9Asm a("vs_2_0");
    for (unsigned i = 0; i < 4; ++i)
        a(Line("dcl 0x80000000,")('v', i).text);
    for (unsigned i = 0; i < 8; ++i)
        a(Line("mov")('r', i)('v', i % 4).text);
    auto r = [&] { return static_cast<unsigned>(rng() % 8); };
    auto c = [&] { return static_cast<unsigned>(rng() % 32); };
    for (ULONG i = 12; i + 1 < n; ++i) {
        if (i % 16 == 0) {
            a(Line("add")('r', r())('c', c())('c', c()).text);
            continue;
        }
        switch (rng() % 2) {
        case 0:
            a(Line("add")('r', r())('r', r())('c', c()).text);
            break;
        default:
            a(Line("mul")('r', r())('r', r())('v', static_cast<unsigned>(rng() % 4)).text);
            break;
        }
    }
    a("mov oPos, r0");
    return a.end();
}

HRESULT timedLegalize(ScContext *ctx)
{
    const auto t0 = Clock::now();
    const HRESULT hr = scLegalizeOperands(ctx);
    g_times.legalize += std::chrono::duration<double>(Clock::now() - t0).count();
    return hr;
}

HRESULT timedEncode(ScOptions *o, ScContext *ctx)
{
    const auto t0 = Clock::now();
    const HRESULT hr = scEncodeEuInstr(o, ctx);
    g_times.encode += std::chrono::duration<double>(Clock::now() - t0).count();
    g_times.instructions = ctx->encodeTables.instructionCount;
    return hr;
}

void BM_LegalizeAndEncode(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    const std::vector<ULONG> tokens = program(n);
    ScPassTable table = g_scDefaultPasses;
    table.legalizeOperands = timedLegalize;
    table.encodeEuInstr = timedEncode;
    ScOptions o = benchOptions();
    auto ctx = std::make_unique<ScContext>();
    ScShaderOutput out{};
    ScCompileArgs a = benchArgs(&o, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    StepTimes total;
    for (auto _ : state) {
        std::memset(ctx.get(), 0, sizeof(ScContext));
        out = ScShaderOutput{};
        g_times = StepTimes{};
        const HRESULT hr = scCompileWith(&a, ctx.get(), &table);
        if (hr != S_OK) {
            char what[48];
            std::snprintf(what, sizeof(what), "the compile failed: 0x%08lX", static_cast<unsigned long>(hr));
            state.SkipWithError(what);
            break;
        }
        state.SetIterationTime(g_times.legalize + g_times.encode);
        total.legalize += g_times.legalize;
        total.encode += g_times.encode;
        total.instructions = g_times.instructions;
        freeResults(ctx.get(), &out);
        std::free(ctx->relocs);
        std::free(ctx->encodeTables.nextUse);
    }
    const double perCompile = 1e6 / (static_cast<double>(state.iterations()) * total.instructions);
    state.counters["eu_instructions"] = total.instructions;
    state.counters["legalize_us_per_instr"] = total.legalize * perCompile;
    state.counters["encode_us_per_instr"] = total.encode * perCompile;
}
BENCHMARK(BM_LegalizeAndEncode)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
