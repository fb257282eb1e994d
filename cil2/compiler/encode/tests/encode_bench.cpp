// Operand legalisation and encoding over whole compiles of generated vs_2_0
// programs of 200, 1,000 and 4,000 instructions (adds and multiplies over
// eight temporaries, the inputs and 32 constants; every sixteenth adds two
// constants, one of which legalisation loads), allocated by the real
// allocators. Only the two steps are timed: microseconds per EU instruction
// of each. Then the same whole compiles with the late clean-up (its rewrites
// before scheduling and its per-block steps after allocation) on and forced
// off: microseconds per source instruction of the whole compile.
#include "compiler/core/compile.h"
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

// Whole compiles of an n-instruction program through the table: seconds
// in all, the EU instructions of the last.
double wholeCompiles(benchmark::State &state, const ScPassTable &table, ULONG n, ULONG *instructions)
{
    const std::vector<ULONG> tokens = program(n);
    const ScOptions o = benchOptions();
    auto ctx = std::make_unique<ScContext>();
    ScShaderOutput out{};
    ScOptions run = o;
    ScCompileArgs a = benchArgs(&run, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    double seconds = 0;
    for (auto _ : state) {
        std::memset(ctx.get(), 0, sizeof(ScContext));
        out = ScShaderOutput{};
        g_times = StepTimes{};
        run = o;
        const auto t0 = Clock::now();
        const HRESULT hr = scCompileWith(&a, ctx.get(), &table);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (hr != S_OK) {
            state.SkipWithError("the compile failed");
            break;
        }
        state.SetIterationTime(t);
        seconds += t;
        *instructions = g_times.instructions;
        freeResults(ctx.get(), &out);
        std::free(ctx->relocs);
        std::free(ctx->encodeTables.nextUse);
    }
    return seconds;
}

// Whole compiles with the late clean-up on (argument 1) or forced off (0).
void BM_WholeCompileLateCleanUp(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ScPassTable table = g_scDefaultPasses;
    if (state.range(1) == 0) {
        table.splitPredicatedMoves = [](ScContext *) -> LONG { return 0; };
        table.splitPackedPredicateWrites = [](ScContext *) -> LONG { return 0; };
        table.moveModifiedOperands = [](ScContext *) -> LONG { return 0; };
        table.copySwizzledMoveSources = [](ScContext *) -> LONG { return 0; };
        table.moveModifiedSources = [](ScContext *) -> LONG { return 0; };
        table.peepholeJumps = [](ScContext *) {};
        table.cleanBlockMovesAndNops = [](ScContext *, ULONG, ULONG) -> HRESULT { return S_OK; };
        table.padSpecialJumps = [](ScContext *, ULONG, ULONG) {};
    }
    table.encodeEuInstr = timedEncode;
    ULONG instructions = 0;
    const double seconds = wholeCompiles(state, table, n, &instructions);
    // Dead code leaves few of the program's instructions: the cost is per
    // instruction of the source program.
    state.counters["eu_instructions"] = instructions;
    state.counters["compile_us_per_source_instr"] = 1e6 * seconds / (static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_WholeCompileLateCleanUp)
    ->ArgsProduct({{200, 1000, 4000}, {1, 0}})
    ->ArgNames({"instructions", "late"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Whole compiles with operand-tree reassociation forced on (argument 1; the
// compile masks its option bit away, a step before its row sets it again)
// or left off (0).
void forceReassociationBit(ScContext *ctx, ULONG regClass)
{
    ctx->options->optL |= SC_OPT_L_LEGALIZE_INPUTS;
    g_scDefaultPasses.releaseDefUse(ctx, regClass);
}
void BM_WholeCompileReassociation(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ScPassTable table = g_scDefaultPasses;
    if (state.range(1) != 0)
        table.releaseDefUse = forceReassociationBit;
    table.encodeEuInstr = timedEncode;
    ULONG instructions = 0;
    const double seconds = wholeCompiles(state, table, n, &instructions);
    state.counters["eu_instructions"] = instructions;
    state.counters["compile_us_per_source_instr"] = 1e6 * seconds / (static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_WholeCompileReassociation)
    ->ArgsProduct({{200, 1000, 4000}, {1, 0}})
    ->ArgNames({"instructions", "reassociation"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
