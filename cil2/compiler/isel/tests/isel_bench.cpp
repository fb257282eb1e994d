// Compiles to the end of selection of a realistic ps_2_0 and vs_3_0 (55 to
// 60 instructions each with their macros, from the token builder), and of the same bodies
// repeated four times: the time per IL instruction, and the client
// allocations per compile, which must not grow with the program.
#include "compiler/core/tests/bench_client.h"
#include "compiler/isel/tests/realistic_programs.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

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
    ScPassTable table = g_scDefaultPasses;
    table.emitCode = emitNoCode;
    state.counters["il_instructions"] = static_cast<double>(n);
    benchCompiles(state, tokens, n, table, state.range(2) != 0);
}
BENCHMARK(BM_CompileThroughSelection)
    ->ArgsProduct({{0, 1}, {1, 4}, {1, 0}})
    ->ArgNames({"vertex", "repeats", "zeroing"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
