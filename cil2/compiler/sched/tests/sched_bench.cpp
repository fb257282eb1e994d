// Both schedulers on generated programs: fall-through blocks of about
// twenty ALU instructions and fetches (every fifth), and one long
// straight-line block with a fetch every fourth instruction. Reports
// microseconds per instruction of scScheduleFunction and of
// scScheduleFunctionAlt, and the alternative's largest reachability matrix.
// The program is built and freed outside the timed part.
#include "compiler/core/compile.h"
#include "compiler/core/passes.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/sched/sched.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace
{

// The generated program: fall-through blocks of blockSize instructions (the
// whole program in one block when it is as long), every fifth instruction a
// fetch, every fourth in the straight line.
class Generated : public BenchEuProgram
{
  public:
    Generated(ULONG instructions, ULONG blockSize)
        : BenchEuProgram(instructions / blockSize + 4, benchOptions(), arenaFor(instructions))
    {
        std::mt19937 rng(7);
        const ULONG live = 24;
        auto temp = [&] { return 4 * (rng() % live) + rng() % 4; };
        LONG cur = newBlock();
        scAddEdge(0, context(), 0, cur, 0);
        for (ULONG t = 0; t < live; ++t)
            op(cur, EU_FADD, 4 * t, SC_REG_INPUT_BASE + t % 16, SC_REG_INPUT_BASE + (t + 3) % 16);
        ULONG inBlock = 0, fetchEvery = blockSize < instructions ? 5 : 4;
        while (count() + live + 2 < instructions) {
            if (inBlock == blockSize) {
                const LONG b = newBlock();
                scAddEdge(0, context(), cur, b, 0);
                cur = b;
                inBlock = 0;
            }
            if (++inBlock % fetchEvery == 0) {
                EuInstr *s = op(cur, EU_SAMP, 4 * (rng() % live), temp(), 0);
                s->src[1].kind = EU_KIND_IMMEDIATE;
                s->texWord = 0xFu << 25;
            } else {
                op(cur, rng() % 2 ? EU_FADD : EU_FMUL, temp(), temp(), temp());
            }
        }
        for (ULONG t = 0; t < live; ++t)
            op(cur, EU_FADD, SC_REG_OUTPUT_BASE + t % 4, SC_REG_OUTPUT_BASE + t % 4, 4 * t);
        EuInstr *end = op(cur, EU_JUMP, 0, 0, 0);
        end->dst = EuDest{};
        end->src[0].kind = EU_KIND_IMMEDIATE;
        scAddEdge(0, context(), cur, 1, 0);
        seal();
    }

  private:
    // Room for the program and what scheduling adds: a schedule that had to
    // open (and zero) a further arena chunk would time that chunk, not itself.
    static ULONG arenaFor(ULONG instructions) { return (1u << 22) + instructions * 1024; }
};

template <ULONG BlockSize, bool Alt> void schedule(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONG count = 0;
    ScAltStats stats{};
    for (auto _ : state) {
        state.PauseTiming();
        Generated *g = new Generated(n, BlockSize == 0 ? n : BlockSize);
        count = g->count();
        scBuildDefUseAllClasses(g->context());
        state.ResumeTiming();
        benchmark::DoNotOptimize(Alt ? scScheduleFunctionAltWith(g->context(), 0, &stats)
                                     : scScheduleFunction(g->context(), 0));
        state.PauseTiming();
        delete g;
        state.ResumeTiming();
    }
    state.counters["us_per_instr"] = benchmark::Counter(
        static_cast<double>(count) * state.iterations(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    if (Alt)
        state.counters["reach_bytes"] = static_cast<double>(stats.reachBytes);
}

} // namespace

BENCHMARK(schedule<20, false>)->Name("blocks")->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule<0, false>)->Name("straight_line")->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule<20, true>)->Name("alt_blocks")->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule<0, true>)
    ->Name("alt_straight_line")
    ->Arg(200)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
