// Both register allocators on generated structured programs: counted loops
// (nested two deep), IF/ELSE diamonds, texture fetches and predicated
// instructions over a pool of live temporaries; the "spilling" programs keep
// more values live than the chip has registers. Reports microseconds per
// instruction and the peak bytes the client's allocator held.
#include "compiler/core/blocks.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/core/compile.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/regalloc/regalloc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

namespace
{

std::map<void *, ULONG> g_blocks;
ULONGLONG g_live = 0, g_peak = 0;

void note(void *p, ULONG size)
{
    g_blocks[p] = size;
    g_live += size;
    if (g_live > g_peak)
        g_peak = g_live;
}
LONG peakAlloc(ULONG size, ULONG, void **out)
{
    *out = std::malloc(size ? size : 1);
    if (*out == nullptr)
        return 3;
    note(*out, size);
    return 0;
}
void peakFree(void *p)
{
    auto it = g_blocks.find(p);
    if (it != g_blocks.end()) {
        g_live -= it->second;
        g_blocks.erase(it);
    }
    std::free(p);
}
LONG peakGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    auto it = g_blocks.find(*array);
    const ULONG old = it != g_blocks.end() ? it->second : 0;
    void *next = std::realloc(*array, (*capacity + step) * elementSize);
    if (next == nullptr)
        return 3;
    if (it != g_blocks.end()) {
        g_live -= old;
        g_blocks.erase(it);
    }
    note(next, (*capacity + step) * elementSize);
    *array = next;
    *capacity += step;
    return 0;
}

struct Program {
    ScOptions options{};
    ScContext ctx{};
    EuInstr *anchor = nullptr;
    LONG next = 2;
    ULONG count = 0;

    explicit Program(ULONG blocks)
    {
        options = benchOptions();
        options.interfaceLevel = 9;
        options.allocate = peakAlloc;
        options.free = peakFree;
        options.grow = peakGrow;
        benchOpenEuProgram(&ctx, &options, blocks, 1 << 22);
        for (ULONG s = 0; s < 4; ++s)
            for (ScIoComponent &c : ctx.inputs.slots[s]->c)
                c.flags |= SC_IOC_PRESENT;
        for (ScIoComponent &c : ctx.outputs.slots[0]->c)
            c.flags |= SC_IOC_PRESENT;
    }
    ~Program()
    {
        scReleaseWork(&ctx, &options);
        scArenaDestroy(ctx.arena);
    }
    LONG block(ULONG depth)
    {
        ScBlock &b = ctx.work->functions[0].blocks[next];
        scInitBlock(&b);
        b.loopDepth = depth;
        return next++;
    }
    EuInstr *emit(LONG b, ULONG opcode)
    {
        scInsertEuInstr(&anchor, 0, &ctx, nullptr);
        EuInstr *in = anchor;
        in->opcode = opcode;
        in->dst = EuDest{};
        for (EuSource &s : in->src) {
            s = EuSource{};
            s.kind = EU_KIND_IMMEDIATE;
            for (ULONG c = 0; c < 4; ++c)
                s.swizzle[c] = static_cast<UCHAR>(c);
        }
        in->flags = in->flags2 = 0;
        in->function = 0;
        in->block = b;
        in->targetBlock = -1;
        in->target = nullptr;
        ScFunction &f = ctx.work->functions[0];
        ScBlock &blk = f.blocks[b];
        if (blk.firstEu == nullptr)
            blk.firstEu = in;
        blk.lastEu = in;
        if (f.firstEu == nullptr)
            f.firstEu = in;
        f.lastEu = in;
        ++count;
        return in;
    }
    EuInstr *op(LONG b, ULONG opcode, ULONG dst, ULONG s0, ULONG s1)
    {
        EuInstr *in = emit(b, opcode);
        in->dst.kind = EU_KIND_GENERAL;
        in->dst.reg = dst;
        in->dst.writeMask = 15;
        in->src[0].kind = in->src[1].kind = EU_KIND_GENERAL;
        in->src[0].reg = s0;
        in->src[1].reg = s1;
        return in;
    }
    void edge(LONG from, LONG to, ULONG slot) { scAddEdge(0, &ctx, from, to, slot); }
};

// Loops two deep around diamonds; every fourth statement a fetch, every
// eighth a compare into one of four predicates that guards the next one
// (or, with a lag, into one of more predicates, the next statement guarded
// by the one written lag compares before: about lag predicates are live).
void structured(Program &p, ULONG instructions, ULONG live, ULONG predicates = 4, ULONG lag = 0)
{
    std::mt19937 rng(11);
    auto temp = [&] { return 4 * (rng() % live) + rng() % 4; };
    auto input = [&] { return SC_REG_INPUT_BASE + rng() % 16; };
    LONG cur = p.block(0);
    p.edge(0, cur, 0);
    for (ULONG t = 0; t < live; ++t)
        for (ULONG c = 0; c < 4; ++c)
            p.op(cur, EU_FADD, 4 * t + c, input(), input());
    ULONG stmt = 0;
    auto statement = [&](LONG b) {
        ++stmt;
        if (stmt % 8 == 0) {
            EuInstr *cmp = p.op(b, EU_FCMP, 0x5000 + stmt / 8 % predicates, temp(), temp());
            cmp->dst.kind = EU_KIND_PREDICATE;
            cmp->condCode = 1 + stmt % 6;
            return;
        }
        if (stmt % 4 == 0) {
            EuInstr *s = p.op(b, EU_SAMP, 4 * (rng() % live), temp(), 0);
            s->src[1].kind = EU_KIND_IMMEDIATE;
            s->texWord = 0xFu << 25;
            return;
        }
        EuInstr *x = p.op(b, rng() % 2 ? EU_FADD : EU_FMUL, temp(), temp(), temp());
        if (stmt % 8 == 1 && stmt > 8 * (lag + 1)) {
            x->cond[2].flags = EU_COND_ACTIVE;
            x->cond[2].reg = 0x5000 + ((stmt - 1) / 8 + predicates - lag) % predicates;
        }
    };
    // A less-than branch from the end of a block back to a loop's head.
    auto backEdge = [&](LONG from, LONG loop, EuInstr *head) {
        EuInstr *back = p.op(from, EU_B, 0, temp(), temp());
        back->dst = EuDest{};
        back->condCode = 4;
        back->target = head;
        back->targetBlock = loop;
        p.edge(from, loop, 1);
    };
    while (p.count + 40 < instructions) {
        // An outer loop around an inner loop and a diamond.
        LONG outer = p.block(1);
        p.edge(cur, outer, 0);
        for (int i = 0; i < 4; ++i)
            statement(outer);
        LONG inner = p.block(2);
        p.edge(outer, inner, 0);
        EuInstr *head = nullptr;
        for (int i = 0; i < 8; ++i) {
            statement(inner);
            if (head == nullptr)
                head = p.anchor;
        }
        backEdge(inner, inner, head);
        LONG a = p.block(1), b = p.block(1), join = p.block(1);
        p.edge(inner, a, 0);
        p.edge(a, b, 1);
        p.edge(a, join, 0);
        // Each block's statements together: a block is one run of the list.
        for (LONG blk : {a, b, join})
            for (int i = 0; i < 6; ++i)
                statement(blk);
        p.edge(b, join, 0);
        backEdge(join, outer, p.ctx.work->functions[0].blocks[outer].firstEu);
        cur = p.block(0);
        p.edge(join, cur, 0);
    }
    // Every temporary read at the end keeps the pool live.
    p.op(cur, EU_FADD, SC_REG_OUTPUT_BASE, 0, 4);
    for (ULONG t = 0; t < live; ++t)
        for (ULONG c = 0; c < 4; ++c)
            p.op(cur, EU_FADD, SC_REG_OUTPUT_BASE + c, SC_REG_OUTPUT_BASE + c, 4 * t + c);
    EuInstr *end = p.emit(cur, EU_JUMP);
    end->src[0].reg = 0;
    p.edge(cur, 1, 0);
    p.ctx.work->functions[0].blocks[p.next].flags &= ~SC_BLOCK_VALID;
}

// Times the predicate allocator, or the temporary allocator after it.
template <ULONG Live, bool Temporaries, ULONG Predicates = 4, ULONG Lag = 0>
void allocate(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONGLONG peak = 0;
    ULONG slots = 0, count = 0, packs = 0;
    HRESULT hr = S_OK;
    for (auto _ : state) {
        state.PauseTiming();
        Program *p = new Program(n / 4 + 16);
        structured(*p, n, Live, Predicates, Lag);
        count = p->count;
        scBuildDefUseAllClasses(&p->ctx);
        ULONGLONG base = g_live;
        g_peak = g_live;
        if (Temporaries) {
            scAllocPredicateRegs(&p->ctx);
            base = g_live;
            g_peak = g_live;
            state.ResumeTiming();
            benchmark::DoNotOptimize(scAllocTempRegs(&p->ctx));
        } else {
            state.ResumeTiming();
            hr = scAllocPredicateRegs(&p->ctx);
        }
        state.PauseTiming();
        peak = g_peak - base;
        slots = p->ctx.spillSlots;
        packs = 0;
        for (const EuInstr *in = p->ctx.work->functions[0].firstEu; in != nullptr; in = in->next)
            packs += in->opcode == SC_PRED_OR;
        delete p;
        state.ResumeTiming();
    }
    state.counters["us_per_instr"] = benchmark::Counter(
        static_cast<double>(count) * state.iterations(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["spill_slots"] = static_cast<double>(slots);
    state.counters["packed_defs"] = static_cast<double>(packs);
    if (hr != S_OK)
        state.SkipWithError("the predicate allocator failed");
}

} // namespace

BENCHMARK(allocate<12, false>)
    ->Name("predicates")
    ->Arg(200)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond);
// About twenty-eight predicates live: from 1,000 instructions on the predicate
// allocator spills in pack mode (packed_defs counts the packed definitions).
BENCHMARK(allocate<12, false, 32, 28>)
    ->Name("predicateSpills")
    ->Arg(200)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(allocate<12, true>)->Name("fits")->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(allocate<72, true>)->Name("spills")->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
