// Whole compiles (every step, the code left unwritten) of a realistic
// ps_2_0 and vs_3_0 (55 to 60 instructions each with their macros, from the
// token builder), of a vs_3_0 of loops, calls and IFs and of an SM4 vertex
// shader of integer multiplies, divisions and compares (about 50 each), and
// of the same bodies repeated four times: the time per IL instruction of the
// compile and of selection alone, and the client allocations per compile and
// within selection, which must not grow with the program.
#include "compiler/core/tests/bench_client.h"
#include "compiler/isel/tests/realistic_programs.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Selection's own share of the compiles: time and client allocations.
struct SelectionShare {
    double seconds = 0;
    ULONG compiles = 0;
    ULONG allocations = 0; // of the last compile
};
SelectionShare g_share;

HRESULT timedSelection(ScContext *ctx)
{
    const ULONG before = BenchHeap::get().allocations;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = g_scDefaultPasses.iselRun(ctx);
    g_share.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++g_share.compiles;
    g_share.allocations = BenchHeap::get().allocations - before;
    return hr;
}

ScPassTable benchPasses()
{
    ScPassTable table = g_scDefaultPasses;
    table.emitCode = emitNoCode;
    table.iselRun = timedSelection;
    g_share = SelectionShare{};
    return table;
}

void reportSelection(benchmark::State &state, ULONG n)
{
    if (g_share.compiles == 0 || n == 0)
        return;
    state.counters["isel_per_instr_us"] = g_share.seconds * 1e6 / g_share.compiles / n;
    state.counters["isel_allocations"] = static_cast<double>(g_share.allocations);
}

ULONG instructionCount(const std::vector<ULONG> &tokens)
{
    ULONG n = 0;
    for (size_t i = 1; i + 1 < tokens.size(); i += 1 + (tokens[i] >> 24 & 0xF))
        ++n;
    return n;
}

// Arguments: the program (0 pixel, 1 vertex), how many times its body
// repeats, and whether the client heap zeroes what it hands out.
void BM_CompileThroughSelection(benchmark::State &state)
{
    const int repeats = static_cast<int>(state.range(1));
    const std::vector<ULONG> tokens =
        state.range(0) == 0 ? realisticPixelProgram(repeats) : realisticVertexProgram(repeats);
    const ULONG n = instructionCount(tokens);
    const ScPassTable table = benchPasses();
    state.counters["il_instructions"] = static_cast<double>(n);
    benchCompiles(state, tokens, n, table, state.range(2) != 0);
    reportSelection(state, n);
}
BENCHMARK(BM_CompileThroughSelection)
    ->ArgsProduct({{0, 1}, {1, 4}, {1, 0}})
    ->ArgNames({"vertex", "repeats", "zeroing"})
    ->Unit(benchmark::kMicrosecond);

ULONG sm4InstructionCount(const std::vector<ULONG> &tokens)
{
    ULONG n = 0;
    for (size_t i = 2; i < tokens.size(); i += (tokens[i] >> 24) & 0x7F)
        ++n;
    return n;
}

// Arguments: the program (0 the flow vs_3_0, 1 the integer SM4 shader) and
// how many times its body repeats.
void BM_FlowAndIntegerThroughSelection(benchmark::State &state)
{
    const int repeats = static_cast<int>(state.range(1));
    const bool integer = state.range(0) != 0;
    const std::vector<ULONG> tokens = integer ? integerVertexProgram(repeats) : flowVertexProgram(repeats);
    const ULONG n = integer ? sm4InstructionCount(tokens) : instructionCount(tokens);
    const ScPassTable table = benchPasses();
    state.counters["il_instructions"] = static_cast<double>(n);
    // The flow program defines integer and boolean constants: a client that
    // offers none refuses them.
    ScOptions options = benchOptions();
    options.vsIntConstCount = options.psIntConstCount = 16;
    options.vsBoolConstCount = options.psBoolConstCount = 16;
    benchCompiles(state, tokens, n, table, true, &options);
    reportSelection(state, n);
}
BENCHMARK(BM_FlowAndIntegerThroughSelection)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"integer", "repeats"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
