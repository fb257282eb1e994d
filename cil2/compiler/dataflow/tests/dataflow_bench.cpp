// The def-use build of all classes on generated programs: straight runs of
// arithmetic cut into IF/ELSE diamonds over 16 temporaries (also as a
// geometry shader, whole registers under random write masks), and one register
// written over and over (each write read by the next), which shows whether
// web formation and use linking grow with the square of one register's
// definitions. Reports microseconds per instruction and the bytes the
// client's allocator handed out.
#include "compiler/core/blocks.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/core/compile.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/dataflow/dataflow.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace
{

// Running total of bytes requested through countingAlloc and countingGrow. Frees never lower it,
// so it measures allocation traffic, not peak use; buildAllClasses zeroes it just before the timed
// call.
ULONGLONG g_bytes = 0;

// A zero size still asks malloc for one byte, so a null result can only mean failure, reported as
// 3. The count takes the requested size, before the result is known.
LONG countingAlloc(ULONG size, ULONG, void **out)
{
    *out = std::malloc(size ? size : 1);
    g_bytes += size;
    return *out != nullptr ? 0 : 3;
}
void countingFree(void *p)
{
    std::free(p);
}
LONG countingGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    // The result goes to a local first: when realloc fails the old array stays valid, and the
    // caller keeps its pointer and capacity unchanged.
    void *next = std::realloc(*array, (*capacity + step) * elementSize);
    if (next == nullptr)
        return 3;
    // Only the added step is counted, since the earlier elements were counted when they were first
    // asked for.
    g_bytes += step * elementSize;
    *array = next;
    *capacity += step;
    return 0;
}

struct Program {
    ScOptions options{};
    ScContext ctx{};
    EuInstr *anchor = nullptr;
    // Blocks 0 and 1 are the entry and the exit that the generators connect with edges, so
    // generated blocks start at 2.
    LONG next = 2;

    explicit Program(ULONG blocks, bool geometry = false)
    {
        options.interfaceLevel = 9;
        options.clientCode = SC_CLIENT_D3D9;
        options.allocate = countingAlloc;
        options.free = countingFree;
        options.grow = countingGrow;
        options.optL = options.optH = 0xFFFFFFFFu;
        options.chipCode = 16;
        benchOpenEuProgram(&ctx, &options, blocks, 1 << 20);
        if (geometry) {
            ctx.version = 0xFFFD0400;
            ctx.shaderFlags |= SC_SF_GEOMETRY;
        }
    }
    ~Program()
    {
        scReleaseWork(&ctx, &options);
        scArenaDestroy(ctx.arena);
    }
    // Nothing checks the index against the block count given to the constructor, so the caller
    // must reserve enough, including the one more block that seal touches.
    LONG block()
    {
        scInitBlock(&ctx.work->functions[0].blocks[next]);
        return next++;
    }
    void add(LONG b, ULONG dst, ULONG s0, ULONG s1, ULONG mask = 15)
    {
        scInsertEuInstr(&anchor, 0, &ctx, nullptr);
        EuInstr *in = anchor;
        in->opcode = EU_FADD;
        in->dst = EuDest{};
        in->dst.reg = dst;
        in->dst.writeMask = mask;
        // Every source selects its own components in order; only the first two read registers, the
        // third being an immediate.
        for (EuSource &src : in->src)
            for (ULONG c = 0; c < 4; ++c)
                src.swizzle[c] = static_cast<UCHAR>(c);
        in->src[0].kind = in->src[1].kind = 0;
        in->src[0].reg = s0;
        in->src[1].reg = s1;
        in->src[2].kind = EU_KIND_IMMEDIATE;
        in->flags = in->flags2 = 0;
        in->function = 0;
        in->block = b;
        ScFunction &f = ctx.work->functions[0];
        ScBlock &blk = f.blocks[b];
        // The block and the function each keep their first instruction once set, while their last
        // moves with every call.
        if (blk.firstEu == nullptr)
            blk.firstEu = in;
        blk.lastEu = in;
        if (f.firstEu == nullptr)
            f.firstEu = in;
        f.lastEu = in;
    }
    void edge(LONG from, LONG to, ULONG slot) { scAddEdge(0, &ctx, from, to, slot); }
    void seal() { ctx.work->functions[0].blocks[next].flags &= ~SC_BLOCK_VALID; }
};

// IF/ELSE diamonds of eight instructions per arm over 16 temporaries; in
// geometry shaders whole registers under random write masks.
void diamondsOf(Program &p, ULONG instructions, bool geometry)
{
    // The fixed seed gives every iteration the same program. Scalar shaders number registers by
    // component, so temporary 3 is register 12; geometry shaders number whole registers, and their
    // masks run from 1 to 15, never empty.
    std::mt19937 rng(7);
    auto temp = [&] { return geometry ? rng() % 16 : 4 * (rng() % 16); };
    auto mask = [&] { return geometry ? 1 + rng() % 15 : 15; };
    LONG cur = p.block();
    p.edge(0, cur, 0);
    // Every temporary is written before the first branch, so no later read is undefined.
    for (ULONG t = 0; t < 16; ++t)
        p.add(cur, geometry ? t : 4 * t, SC_REG_INPUT_BASE, SC_REG_INPUT_BASE + 1);
    // Each round adds three blocks and 24 instructions. For 200 it runs seven times, giving 16 + 7
    // * 24 + 1 = 185 instructions in 22 blocks.
    for (ULONG n = 16; n + 24 <= instructions;) {
        LONG a = p.block(), b = p.block(), join = p.block();
        p.edge(cur, a, 0);
        p.edge(cur, b, 1);
        for (int i = 0; i < 8; ++i, n += 3) {
            p.add(a, temp(), temp(), temp(), mask());
            p.add(b, temp(), temp(), temp(), mask());
            p.add(join, temp(), temp(), temp(), mask());
        }
        p.edge(a, join, 0);
        p.edge(b, join, 0);
        cur = join;
    }
    p.add(cur, SC_REG_OUTPUT_BASE, temp(), temp());
    p.edge(cur, 1, 0);
    p.seal();
}
void diamonds(Program &p, ULONG instructions)
{
    diamondsOf(p, instructions, false);
}
void geometryDiamonds(Program &p, ULONG instructions)
{
    diamondsOf(p, instructions, true);
}

// One register defined instructions times, each write reading the last.
void oneRegister(Program &p, ULONG instructions)
{
    LONG cur = p.block();
    p.edge(0, cur, 0);
    p.add(cur, 0, SC_REG_INPUT_BASE, SC_REG_INPUT_BASE);
    // With the first write and the final output this makes exactly the requested count: 1 + 998 +
    // 1 for 1000.
    for (ULONG n = 1; n + 1 < instructions; ++n)
        p.add(cur, 0, 0, SC_REG_INPUT_BASE);
    p.add(cur, SC_REG_OUTPUT_BASE, 0, 0);
    p.edge(cur, 1, 0);
    p.seal();
}

// Geometry must be true for geometryDiamonds, whose register numbers and masks assume whole
// registers.
template <void (*Make)(Program &, ULONG), bool Geometry = false> void buildAllClasses(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONGLONG bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh program per iteration keeps one build's tables out of the next. n / 8 + 8 blocks
        // cover three per 24 instructions plus entry, exit, first block and the one seal touches.
        Program *p = new Program(n / 8 + 8, Geometry);
        Make(*p, n);
        // Reset after generation, so that only the build's own requests are counted.
        g_bytes = 0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(scBuildDefUseAllClasses(&p->ctx));
        state.PauseTiming();
        bytes = g_bytes;
        delete p;
        state.ResumeTiming();
    }
    // The rate is instructions per second, and inverting it gives time per instruction: 500000 per
    // second becomes 2 microseconds.
    state.counters["us_per_instr"] = benchmark::Counter(
        static_cast<double>(n) * state.iterations(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    state.counters["client_bytes"] = static_cast<double>(bytes);
}

} // namespace

BENCHMARK(buildAllClasses<diamonds>)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(buildAllClasses<geometryDiamonds, true>)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond);
// Linear work keeps the time per instruction about level between the two sizes; quadratic work
// would raise it about tenfold.
BENCHMARK(buildAllClasses<oneRegister>)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
