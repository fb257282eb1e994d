// Both schedulers on generated programs: fall-through blocks of about
// twenty ALU instructions and fetches (every fifth), and one long
// straight-line block with a fetch every fourth instruction. The
// alternative scheduler gets the straight line as a compile hands it over:
// cut by the block builder's long-block split, which the compile asks for
// exactly when the alternative scheduler runs; "alt_unsplit" schedules the
// whole line as one block. Every sample schedules a program of its own (the
// generator's seed moves on), as every compile schedules its own: one small
// program scheduled thousands of times over is learnt by the processor's
// branch predictors, and its time per instruction flatters the small size
// against the large (--same_program schedules one program throughout). The
// program is built and freed outside the timed part; each schedule is timed
// alone in the thread's own CPU time, so other work on the machine counts
// only through the caches. Reports the median and tenth percentile of the
// microseconds per instruction, the spread of the samples, the growth from
// 200 to 4,000 instructions and the ratio to the main scheduler.
#include "compiler/core/compile.h"
#include "compiler/core/passes.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/sched/sched.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <time.h>
#include <vector>

namespace
{

// The generated program of a seed: fall-through blocks of blockSize
// instructions (the whole program in one block when it is as long), every
// fifth instruction a fetch, every fourth in the straight line.
class Generated : public BenchEuProgram
{
  public:
    Generated(ULONG instructions, ULONG blockSize, unsigned seed)
        : BenchEuProgram(instructions / blockSize + 4, benchOptions(), arenaFor(instructions))
    {
        std::mt19937 rng(seed);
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

    // The blocks a compile builds for the alternative scheduler: every
    // selected instruction carries the mark a fresh instruction gets, where
    // the long-block split may cut.
    HRESULT splitAsCompiled()
    {
        ScFunction &f = context()->work->functions[0];
        for (EuInstr *in = f.firstEu; in != nullptr; in = in->next)
            in->flags2 |= kSplitMark;
        if (HRESULT hr = scSplitEuBlocks(context(), 0, 1); hr != S_OK)
            return hr;
        return scOrderBlocks(context(), 0);
    }

  private:
    static constexpr ULONG kSplitMark = 0x80000u;
    // Room for the program and what scheduling adds: a schedule that had to
    // open (and zero) a further arena chunk would time that chunk, not itself.
    static ULONG arenaFor(ULONG instructions) { return (1u << 22) + instructions * 1024; }
};

enum class Shape { Blocks, StraightLine, Unsplit };
struct Key {
    Shape shape;
    bool alt;
    ULONG size;
    bool operator<(const Key &o) const
    {
        return std::tie(shape, alt, size) < std::tie(o.shape, o.alt, o.size);
    }
};
struct Samples {
    std::vector<double> usPerInstr;
    ULONG reachBytes = 0, largestBlock = 0;
};
std::map<Key, Samples> g_samples;
bool g_sameProgram = false; // --same_program: seed 7 for every sample

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <Shape S, bool Alt> void schedule(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    Samples &samples = g_samples[Key{S, Alt, n}];
    ScAltStats stats{};
    for (auto _ : state) {
        const unsigned seed = g_sameProgram ? 7u : 7u + static_cast<unsigned>(samples.usPerInstr.size());
        Generated g(n, S == Shape::Blocks ? 20 : n, seed);
        if (S == Shape::StraightLine && Alt && g.splitAsCompiled() != S_OK) {
            state.SkipWithError("the block builder failed");
            break;
        }
        scBuildDefUseAllClasses(g.context());
        const double start = threadSeconds();
        const HRESULT hr =
            Alt ? scScheduleFunctionAltWith(g.context(), 0, &stats) : scScheduleFunction(g.context(), 0);
        const double spent = threadSeconds() - start;
        if (hr != S_OK) {
            state.SkipWithError("the schedule failed");
            break;
        }
        state.SetIterationTime(spent);
        samples.usPerInstr.push_back(spent * 1e6 / g.count());
        samples.largestBlock = g.context()->maxBlockNodes;
    }
    samples.reachBytes = stats.reachBytes;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
double median(const std::vector<double> &v)
{
    return quantile(v, 0.5);
}
// The interquartile range as a share of the median.
double spread(const std::vector<double> &v)
{
    const double m = median(v);
    return m > 0 ? (quantile(v, 0.75) - quantile(v, 0.25)) / m : 0;
}

// Per program and size: the median and the tenth percentile (the machine at
// its least disturbed) of the microseconds per instruction; then the growth
// from 200 to 4,000 instructions and the ratio to the main scheduler (whose
// straight line is the unsplit one, as a compile hands it over), by both.
void printSummary()
{
    static const char *const kShapes[] = {"blocks of 20", "straight line", "unsplit line"};
    std::printf("\n%-14s %-5s %6s %9s %9s %7s %7s %8s %10s\n", "program", "sched", "instrs", "median", "tenth",
                "spread", "samples", "largest", "reach B");
    for (const auto &[k, s] : g_samples)
        std::printf("%-14s %-5s %6lu %9.3f %9.3f %6.1f%% %7zu %8lu %10lu\n", kShapes[static_cast<int>(k.shape)],
                    k.alt ? "alt" : "main", static_cast<unsigned long>(k.size), median(s.usPerInstr),
                    quantile(s.usPerInstr, 0.1), 100 * spread(s.usPerInstr), s.usPerInstr.size(),
                    static_cast<unsigned long>(s.largestBlock), static_cast<unsigned long>(s.reachBytes));
    auto us = [](Shape sh, bool alt, ULONG n, double q) {
        const auto it = g_samples.find(Key{sh, alt, n});
        return it == g_samples.end() ? 0.0 : quantile(it->second.usPerInstr, q);
    };
    std::printf("\n%-14s %-5s %16s %16s\n", "program", "sched", "4000:200 med/10%", "alt:main@4000");
    for (Shape sh : {Shape::Blocks, Shape::StraightLine, Shape::Unsplit})
        for (bool alt : {false, true}) {
            const Shape mainShape = sh == Shape::Blocks ? Shape::Blocks : Shape::StraightLine;
            double growth[2] = {}, versus[2] = {};
            for (int i = 0; i < 2; ++i) {
                const double q = i == 0 ? 0.5 : 0.1;
                const double small = us(sh, alt, 200, q), large = us(sh, alt, 4000, q);
                const double main = us(mainShape, false, 4000, q);
                growth[i] = small > 0 ? large / small : 0;
                versus[i] = alt && main > 0 ? large / main : 0;
            }
            if (growth[0] == 0)
                continue;
            std::printf("%-14s %-5s %7.2f / %6.2f %7.2f / %6.2f\n", kShapes[static_cast<int>(sh)],
                        alt ? "alt" : "main", growth[0], growth[1], versus[0], versus[1]);
        }
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(200)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(schedule<Shape::Blocks, false>)->Name("blocks")->Apply(sizes);
BENCHMARK(schedule<Shape::StraightLine, false>)->Name("straight_line")->Apply(sizes);
BENCHMARK(schedule<Shape::Blocks, true>)->Name("alt_blocks")->Apply(sizes);
BENCHMARK(schedule<Shape::StraightLine, true>)->Name("alt_straight_line")->Apply(sizes);
BENCHMARK(schedule<Shape::Unsplit, true>)->Name("alt_unsplit")->Apply(sizes);

int main(int argc, char **argv)
{
    // The programs' arenas come from the heap again and again instead of fresh
    // mappings: no page faults or unmapping around the timed schedules.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // Short repetitions of every size in random order, so that the load of the
    // machine falls alike on the sizes that are compared; the arguments given
    // come after these and win.
    std::vector<char *> args{argv[0]};
    std::vector<char *> given;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--same_program") == 0)
            g_sameProgram = true;
        else
            given.push_back(argv[i]);
    char reps[] = "--benchmark_repetitions=12", mix[] = "--benchmark_enable_random_interleaving=true",
         least[] = "--benchmark_min_time=0.25", brief[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {reps, mix, least, brief});
    args.insert(args.end(), given.begin(), given.end());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%s\n", g_sameProgram ? "one program throughout" : "a program of its own per sample");
    printSummary();
    return 0;
}
