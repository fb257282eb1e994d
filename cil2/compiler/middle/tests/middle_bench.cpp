// The middle passes on hand-built programs of 1,024 and 4,096 instructions:
// run merging over quads of per-component additions, guard merging of
// additions under two and three conditions (twelve combinations in turn,
// so the eight-entry cache both hits and misses; a row of 16,384 as well:
// from 4,096 on the logic it inserts outgrows the EU pool's first chunk, whose
// fresh pages the run then touches), and loop-entry padding
// of SM4 loops (both linear in the instructions), and full unrolling of
// counted loops whose unrolled size stays within its bound; reports seconds
// per instruction. If-conversion's analyses over chains of IF / ELSE
// diamonds of 64 and 512 blocks report seconds per block (the post-dominator
// sets hold every block after their own, so they grow with the square); the
// whole if-conversion, forced in compiles of chains of IF / ELSE of about as
// many blocks, the same. Copy propagation over one block of copies of one
// register (1,024 to 10,000, a read of each copy, then a write that kills them
// all) and over a mixed block of 4,096 instructions, and dead-code elimination
// over blocks of which half is dead, report seconds per instruction: all linear.
// Sparse constant propagation over chains of 64, 512 and 2,500 blocks of four
// instructions, each block writing two of 32 registers (the states stay
// linear in blocks) or two registers of its own (they grow with blocks
// times registers, and the largest row passes the bound and is skipped),
// reports seconds per instruction and the bytes the pass takes; over chains
// of if/else joins that it threads, seconds per instruction inside a compile.
// Local CSE over one block of repeated sums and products, partial redundancy
// elimination over chains of IF / ELSE whose arms and join add one sum, and
// loop strength reduction over 16 nested loops, each timed inside a compile,
// report seconds per instruction of the lists they ran over. The IL block
// passes over one block of scaled products report seconds per IL instruction;
// the multiply-add and compare fusions over one block of their candidates,
// seconds per EU instruction.
#include "compiler/core/blocks.h"
#include "compiler/core/const_table.h"
#include "compiler/core/passes.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/core/work_tables.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/copyprop/copyprop.h"
#include "compiler/middle/loops/unroll.h"
#include "compiler/middle/predicates/guards.h"
#include "compiler/middle/predicates/ifconv.h"
#include "compiler/middle/sccp/sccp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr ULONG kBlockSize = 64;

void buildQuads(BenchEuProgram &p, ULONG instructions)
{
    LONG b = p.newBlock();
    for (ULONG i = 0; i < instructions; ++i) {
        if (i != 0 && i % kBlockSize == 0)
            b = p.newBlock();
        const ULONG r = 4 * (i / 4 % 32), c = i % 4;
        p.op(b, EU_FADD, r + c, 4 * 40 + c, 4 * 41 + c);
    }
    p.seal();
}

void BM_MergeComponentRuns(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    for (auto _ : state) {
        BenchEuProgram p(n / kBlockSize + 2);
        buildQuads(p, n);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scMergeComponentRuns(p.context(), 0));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergeComponentRuns)->Arg(1024)->Arg(4096)->UseManualTime();

void buildGuarded(BenchEuProgram &p, ULONG instructions)
{
    LONG b = p.newBlock();
    for (ULONG i = 0; i < instructions; ++i) {
        if (i != 0 && i % kBlockSize == 0)
            b = p.newBlock();
        EuInstr *x = p.op(b, EU_FADD, 4 * (i % 32), 4 * 40, 4 * 41);
        const ULONG k = i % 12;
        x->cond[0] = EuCondSlot{0x100 + k % 3, EU_COND_ACTIVE, k % 2};
        x->cond[1] = EuCondSlot{0x4010 + k / 3 % 2, EU_COND_ACTIVE, k / 6};
        if (k % 4 == 3)
            x->cond[2] = EuCondSlot{0x5000, EU_COND_ACTIVE, 0};
    }
    p.seal();
}

void BM_MergeGuardPredicates(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    for (auto _ : state) {
        BenchEuProgram p(n / kBlockSize + 2);
        buildGuarded(p, n);
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = scMergeGuardPredicates(0, p.context());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (hr != S_OK)
            state.SkipWithError("guard merging failed");
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergeGuardPredicates)->Arg(1024)->Arg(4096)->Arg(16384)->UseManualTime();

// Loops of count 3 around 41 additions and the counter step: 126
// instructions each once unrolled, within the bound of 128.
void buildLoops(BenchEuProgram &p, ULONG instructions)
{
    ScContext *ctx = p.context();
    const ULONG words[3] = {3, 0, 1};
    for (ULONG k = 0; k < 3; ++k)
        scConstSlotSetValue(20 + k, ctx, words[k]);
    const LONG b = p.newBlock();
    EuInstr *pendingExit = nullptr;
    EuInstr *prevLoop = nullptr;
    for (ULONG done = 0; done + 45 <= instructions; done += 45) {
        EuInstr *m = p.op(b, EU_MOVIMM, 4 * 50, 0, 0);
        m->src[0].kind = EU_KIND_IMMEDIATE;
        if (pendingExit != nullptr) {
            pendingExit->target = m;
            ++m->refCount;
        }
        EuInstr *l = p.op(b, EU_IB, 0, 4 * 50, 20);
        l->flowRole = SC_FLOW_REP;
        l->condCode = 3;
        l->src[1].kind = EU_KIND_CONST;
        l->prevLoop = prevLoop;
        if (prevLoop != nullptr)
            prevLoop->nextLoop = l;
        prevLoop = l;
        for (ULONG i = 0; i < 41; ++i)
            p.op(b, EU_FADD, 4, 4, 4 * 41 + i % 4);
        EuInstr *step = p.op(b, 0x864B1100u, 4 * 50, 4 * 50, 0);
        step->src[1].kind = EU_KIND_IMMEDIATE;
        step->src[1].reg = 1;
        EuInstr *e = p.op(b, EU_IB, 0, 0, 0);
        e->flowRole = SC_FLOW_ENDREP;
        e->condCode = 7;
        e->target = l;
        ++l->refCount;
        pendingExit = l;
    }
    EuInstr *last = p.op(b, EU_FADD, 4, 4, 4 * 41);
    if (pendingExit != nullptr) {
        pendingExit->target = last;
        ++last->refCount;
    }
    p.seal();
}

void BM_UnrollLoops(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ScOptions options = benchOptions();
    options.optL = SC_OPT_L_FULL_UNROLL;
    ULONG after = 0;
    for (auto _ : state) {
        BenchEuProgram p(4, options);
        buildLoops(p, n);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scUnrollLoops(p.context()));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        after = 0;
        for (const EuInstr *in = p.context()->work->functions[0].firstEu; in != nullptr; in = in->next)
            ++after;
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["instructions_after"] = after;
}
BENCHMARK(BM_UnrollLoops)->Arg(1024)->Arg(4096)->Arg(16384)->UseManualTime();

// SM4 loops of 60 instructions: a write, the loop's placeholder (which
// leaves a NOP, as the first body instruction reads that write), the body
// and the closing jump.
void buildSm4Loops(BenchEuProgram &p, ULONG instructions)
{
    p.context()->version = (SC_KIND_VERTEX << 16) | 0x0400u;
    for (ULONG done = 0; done + 60 <= instructions; done += 60) {
        const LONG pre = p.newBlock();
        p.op(pre, EU_FADD, 4, 4 * 40, 4 * 41);
        const LONG head = p.newBlock();
        EuInstr *loop = p.op(head, EU_IB, 0, 0, 0);
        loop->flowRole = SC_FLOW_LOOP;
        loop->flags = EU_F_LOOP_OR_END | EU_F_LOOP_PLACEHOLDER;
        p.context()->work->functions[0].blocks[head].flags |= SC_BLOCK_LOOP_PLACEHOLDER;
        const LONG body = p.newBlock();
        for (ULONG i = 0; i < 57; ++i)
            p.op(body, EU_FADD, 8 + 4 * (i % 8), 4, 4 * 41);
        EuInstr *end = p.op(body, EU_IB, 0, 0, 0);
        end->flowRole = SC_FLOW_ENDLOOP;
        end->condCode = 7;
        end->target = loop;
        end->targetBlock = head;
        ++loop->refCount;
        loop->loopEnd = end;
    }
    p.seal();
}

void BM_PadLatencyNops(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONG nops = 0;
    for (auto _ : state) {
        BenchEuProgram p(n / 60 * 3 + 2);
        buildSm4Loops(p, n);
        const auto start = std::chrono::steady_clock::now();
        scPadLatencyNops(p.context(), 0);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        nops = 0;
        for (const EuInstr *in = p.context()->work->functions[0].firstEu; in != nullptr; in = in->next)
            nops += in->opcode == EU_NOP;
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["nops"] = nops;
}
BENCHMARK(BM_PadLatencyNops)->Arg(1024)->Arg(4096)->UseManualTime();

// Post-dominators, control dependence and predicates over a chain of
// IF / ELSE diamonds (head, two arms) ending at the exit.
void BM_IfConversionAnalyses(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONG nodes = 0;
    for (auto _ : state) {
        BenchEuProgram p(n + 2);
        ScContext *ctx = p.context();
        std::vector<LONG> heads;
        for (ULONG b = 0; b + 3 <= n; b += 3) {
            const LONG head = p.newBlock();
            p.op(head, EU_FADD, 4, 4, 4 * 41);
            ctx->work->functions[0].blocks[head].kind = SC_FLOW_IF_REG;
            p.op(p.newBlock(), EU_FADD, 8, 4, 4 * 41);
            p.op(p.newBlock(), EU_FADD, 8, 4, 4 * 42);
            heads.push_back(head);
        }
        p.seal();
        scAddEdge(0, ctx, 0, 2, 0);
        for (size_t i = 0; i < heads.size(); ++i) {
            const LONG h = heads[i], next = i + 1 < heads.size() ? heads[i + 1] : 1;
            scAddEdge(0, ctx, h, h + 1, 0);
            scAddEdge(0, ctx, h, h + 2, 1);
            scAddEdge(0, ctx, h + 1, next, 0);
            scAddEdge(0, ctx, h + 2, next, 0);
        }
        std::vector<ScIfcBlock> records(ctx->work->functions[0].blockCapacity);
        scInitIfcBlocks(records.data(), static_cast<ULONG>(records.size()));
        ScIntSetPool pool{nullptr, 0, 0};
        ULONG counter = 0;
        const auto start = std::chrono::steady_clock::now();
        HRESULT hr = scPostDominators(ctx, 0, &pool, records.data());
        if (hr == S_OK)
            hr = scControlDependence(ctx, 0, &pool, records.data());
        if (hr == S_OK)
            hr = scAssignPredicates(ctx, 0, &pool, records.data(), &counter);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (hr != S_OK)
            state.SkipWithError("the analyses failed");
        nodes = pool.count;
        scFreeIntSetPool(ctx, &pool);
    }
    state.counters["s_per_block"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["set_nodes"] = nodes;
}
BENCHMARK(BM_IfConversionAnalyses)->Arg(64)->Arg(512)->UseManualTime();

// Compiles the tokens once an iteration with the table, the timing record
// cleared before each compile; the iteration's time is what the record sums.
template <typename Timing>
void compileRepeatedly(benchmark::State &state, ScOptions &o, const std::vector<ULONG> &tokens,
                       const ScPassTable &table, Timing &timing)
{
    auto ctx = std::make_unique<ScContext>();
    ScShaderOutput out{};
    ScCompileArgs args = benchArgs(&o, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    for (auto _ : state) {
        std::memset(ctx.get(), 0, sizeof(ScContext));
        out = ScShaderOutput{};
        BenchHeap::get().reset();
        timing = Timing{};
        if (scCompileWith(&args, ctx.get(), &table) != S_OK) {
            state.SkipWithError("the compile failed");
            break;
        }
        freeResults(ctx.get(), &out);
        state.SetIterationTime(timing.seconds);
    }
}

// The whole pass in compiles of chains of IF / ELSE (three blocks each),
// with the count of branches to convert forced; only the pass is timed.
struct IfcTiming {
    double seconds = 0;
    ULONG blocks = 0;
};
IfcTiming g_ifcTiming;

void forceIfcCount(ScContext *ctx, ULONG arg)
{
    g_scDefaultPasses.peepholeRewrites(ctx, arg);
    ctx->work->ifConvertBranches = 1;
}

// Times one step of a compile with the count of blocks it ran over.
template <HRESULT (*Step)(ScContext *), IfcTiming *Timing> HRESULT timedPerBlock(ScContext *ctx)
{
    ULONG blocks = 0;
    for (LONG b = 2; scValidBlock(&ctx->work->functions[0], b) != nullptr; ++b)
        ++blocks;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = Step(ctx);
    Timing->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Timing->blocks = blocks;
    return hr;
}

// A vs_3_0 of IF / ELSE diamonds, three blocks each, of about n blocks.
std::vector<ULONG> ifElseChain(ULONG n)
{
    D3D9Asm a("vs_3_0");
    a("mov r0, v0");
    for (ULONG k = 0; 3 * k + 3 <= n; ++k)
        a("ifc_gt r0.x, v1.x")("add r0, r0, v1")("else")("mul r0, r0, c0")("endif");
    a("mov o0, r0");
    return a.end();
}

// Compiles the chain of about the row's blocks through the table; the
// step the table times reports seconds per block.
void compilePerBlock(benchmark::State &state, const ScPassTable &table, IfcTiming &timing)
{
    const std::vector<ULONG> tokens = ifElseChain(static_cast<ULONG>(state.range(0)));
    ScOptions o = benchOptions();
    compileRepeatedly(state, o, tokens, table, timing);
    state.counters["blocks"] = timing.blocks;
    state.counters["s_per_block"] =
        benchmark::Counter(static_cast<double>(timing.blocks),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_IfConvert(benchmark::State &state)
{
    ScPassTable table = g_scDefaultPasses;
    table.peepholeRewrites = forceIfcCount;
    table.ifConvert = timedPerBlock<scIfConvert, &g_ifcTiming>;
    compilePerBlock(state, table, g_ifcTiming);
}
BENCHMARK(BM_IfConvert)->Arg(64)->Arg(512)->UseManualTime();

// n copies of register 0 into registers of their own, a read of each copy,
// and a write of register 0 (which kills every copy).
void buildCopiesOfOne(BenchEuProgram &p, ULONG n)
{
    const LONG b = p.newBlock();
    p.op(b, EU_FADD, 0, SC_REG_INPUT_BASE, SC_REG_INPUT_BASE + 1);
    for (ULONG i = 1; i <= n; ++i)
        p.op(b, EU_MOV, 4 * i, 0, 0);
    for (ULONG i = 1; i <= n; ++i)
        p.op(b, EU_FADD, 4 * (n + i), 4 * i, SC_REG_INPUT_BASE);
    p.op(b, EU_FADD, 0, SC_REG_INPUT_BASE + 2, SC_REG_INPUT_BASE + 3);
    p.seal();
}

// Moves and additions over 64 registers, one block.
void buildMixedBlock(BenchEuProgram &p, ULONG n)
{
    const LONG b = p.newBlock();
    for (ULONG i = 0; i < n; ++i) {
        const ULONG d = 4 * (i * 7 % 64), s = 4 * (i * 13 % 64);
        if (i % 3 == 0)
            p.op(b, EU_MOV, d, s, s);
        else
            p.op(b, EU_FADD, d, s, SC_REG_INPUT_BASE + i % 4);
    }
    p.seal();
}

template <void (*Build)(BenchEuProgram &, ULONG)> void copyPropBench(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONG count = 0;
    for (auto _ : state) {
        BenchEuProgram p(4);
        Build(p, n);
        count = p.count();
        bool changed = false;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = scGlobalCopyProp(p.context(), &changed);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (hr != S_OK || !changed)
            state.SkipWithError("copy propagation failed or changed nothing");
        scFreeCopyTable(p.context());
    }
    state.counters["s_per_instr"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_CopyPropCopiesOfOneRegister(benchmark::State &state)
{
    copyPropBench<buildCopiesOfOne>(state);
}
BENCHMARK(BM_CopyPropCopiesOfOneRegister)->Arg(1024)->Arg(4096)->Arg(10000)->UseManualTime();
void BM_CopyPropMixedBlock(benchmark::State &state)
{
    copyPropBench<buildMixedBlock>(state);
}
BENCHMARK(BM_CopyPropMixedBlock)->Arg(1024)->Arg(4096)->UseManualTime();

// Blocks of 64: chains of additions of which every other one feeds the
// output at the end and the rest feed nothing.
void buildHalfDead(BenchEuProgram &p, ULONG n)
{
    LONG b = p.newBlock();
    for (ULONG i = 0; i < n; ++i) {
        if (i != 0 && i % kBlockSize == 0)
            b = p.newBlock();
        const ULONG live = 4 * (i % 8), dead = 4 * (8 + i % 8);
        if (i % 2 == 0)
            p.op(b, EU_FADD, live, live, SC_REG_INPUT_BASE + i % 4);
        else
            p.op(b, EU_FADD, dead, live, SC_REG_INPUT_BASE + i % 4);
    }
    for (ULONG c = 0; c < 4; ++c)
        p.op(b, EU_FADD, SC_REG_OUTPUT_BASE + c, 4 * c, 4 * (4 + c));
    p.seal();
}

void BM_EliminateDeadCode(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONG before = 0, after = 0;
    for (auto _ : state) {
        BenchEuProgram p(n / kBlockSize + 2);
        buildHalfDead(p, n);
        ScContext *ctx = p.context();
        scAddEdge(0, ctx, 0, 2, 0);
        for (ULONG b = 2; ctx->work->functions[0].blocks[b].flags & SC_BLOCK_VALID; ++b)
            scAddEdge(
                0, ctx, static_cast<LONG>(b),
                (ctx->work->functions[0].blocks[b + 1].flags & SC_BLOCK_VALID) ? static_cast<LONG>(b + 1) : 1,
                0);
        before = p.count();
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = scEliminateDeadCode(ctx);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        after = 0;
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            ++after;
        if (hr != S_OK || after >= before)
            state.SkipWithError("dead-code elimination failed or removed nothing");
    }
    state.counters["s_per_instr"] =
        benchmark::Counter(static_cast<double>(before),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["left"] = after;
}
BENCHMARK(BM_EliminateDeadCode)->Arg(1024)->Arg(4096)->UseManualTime();

// A hand-built program of several functions for the propagation: main
// (function 0) calls every other function in turn, each in a block of its
// own; every function holds its share of the blocks as diamonds nested so
// that its dominator tree stays shallow, and every block a constant, a sum,
// a product and an output write on registers shared by 16 blocks, or on
// registers of its own.
class BenchCallProgram
{
  public:
    BenchCallProgram(ULONG blocks, ULONG functions, bool own) : options_(benchOptions()), own_(own)
    {
        options_.interfaceLevel = 9;
        benchOpenEuProgram(&ctx_, &options_, 4, 1 << 22);
        ScWork *w = ctx_.work;
        scFreeTyped(&w->functions[0].blocks, &options_);
        scFreeTyped(&w->functions, &options_);
        void *mem = nullptr;
        scAlloc(&mem, functions * sizeof(ScFunction), &ctx_);
        std::memset(mem, 0, functions * sizeof(ScFunction));
        w->functions = static_cast<ScFunction *>(mem);
        w->functionCapacity = ctx_.functionCount = functions;
        const ULONG share = blocks / functions;
        anchors_.assign(functions, nullptr);
        next_.assign(functions, 2);
        for (ULONG f = 0; f < functions; ++f) {
            ScFunction &fn = w->functions[f];
            const ULONG room = (f == 0 ? share + 2 * functions : share) + 8;
            scAlloc(&mem, room * sizeof(ScBlock), &ctx_);
            std::memset(mem, 0, room * sizeof(ScBlock));
            fn.blocks = static_cast<ScBlock *>(mem);
            fn.blockCapacity = room;
            fn.callers = fn.callees = -1;
            fn.df = &fn.dfRecords[0];
            scInitBlock(&fn.blocks[0]);
            scInitBlock(&fn.blocks[1]);
        }
        for (ULONG s = 0; s < 4; ++s)
            for (ScIoComponent &c : ctx_.inputs.slots[s]->c)
                c.flags |= SC_IOC_PRESENT;
        for (ScIoComponent &c : ctx_.outputs.slots[0]->c)
            c.flags |= SC_IOC_PRESENT;
        // Main: its share, then one call block per function.
        LONG last = diamonds(0, 0, share > 2 * functions ? share - 2 * functions : 1);
        for (ULONG g = 1; g < functions; ++g) {
            const LONG site = newBlock(0);
            scAddEdge(0, &ctx_, last, site, 0);
            EuInstr *call = op(0, site, EU_BL, 0, 0, 0);
            call->dst.kind = EU_KIND_IMMEDIATE;
            call->targetBlock = static_cast<LONG>(g);
            call->condCode = 7;
            w->functions[0].blocks[site].kind = SC_FLOW_CALL;
            scAddCallEdge(&ctx_, 0, static_cast<LONG>(g), site, 0);
            last = site;
        }
        const LONG tail = newBlock(0);
        scAddEdge(0, &ctx_, last, tail, 0);
        op(0, tail, EU_FADD, SC_REG_OUTPUT_BASE, 0, SC_REG_INPUT_BASE);
        scAddEdge(0, &ctx_, tail, 1, 0);
        seal(0);
        for (ULONG g = 1; g < functions; ++g) {
            const LONG end = diamonds(g, 0, share);
            EuInstr *ret = op(g, end, EU_BLR, 0, 0, 0);
            ret->dst.kind = EU_KIND_IMMEDIATE;
            ret->condCode = 7;
            scAddEdge(g, &ctx_, end, 1, 0);
            seal(g);
        }
        for (ULONG f = 0; f < functions; ++f)
            w->functions[f].blockCount = static_cast<ULONG>(next_[f] - 2);
    }
    BenchCallProgram(const BenchCallProgram &) = delete;
    BenchCallProgram &operator=(const BenchCallProgram &) = delete;
    ~BenchCallProgram()
    {
        scReleaseWork(&ctx_, &options_);
        scArenaDestroy(ctx_.arena);
    }
    ScContext *context() { return &ctx_; }
    ULONG count() const { return count_; }

  private:
    LONG newBlock(ULONG f)
    {
        scInitBlock(&ctx_.work->functions[f].blocks[next_[f]]);
        return next_[f]++;
    }
    void seal(ULONG f) { ctx_.work->functions[f].blocks[next_[f]].flags &= ~SC_BLOCK_VALID; }
    EuInstr *op(ULONG f, LONG b, ULONG opcode, ULONG dst, ULONG s0, ULONG s1)
    {
        ++count_;
        return benchAppendOp(&ctx_, &anchors_[f], f, b, opcode, dst, s0, s1);
    }
    // A block of f after block from: a constant, a sum, a product, an output.
    LONG body(ULONG f, LONG from)
    {
        const LONG b = newBlock(f);
        scAddEdge(f, &ctx_, from, b, 0);
        const ULONG k = serial_++;
        const ULONG r = own_ ? 8 * k : 8 * (k % 16);
        EuInstr *one = op(f, b, EU_MOVIMM, r, 0, 0);
        one->src[0].kind = EU_KIND_IMMEDIATE;
        one->src[0].reg = 0x3F800000u + k;
        op(f, b, EU_FADD, r + 4, r, SC_REG_INPUT_BASE);
        op(f, b, EU_FMUL, r + 4, r + 4, r);
        op(f, b, EU_FADD, SC_REG_OUTPUT_BASE, r + 4, SC_REG_INPUT_BASE + 1);
        return b;
    }
    // n blocks after block from; the last.
    LONG diamonds(ULONG f, LONG from, ULONG n)
    {
        if (n <= 3) {
            for (ULONG k = 0; k < n; ++k)
                from = body(f, from);
            return from;
        }
        const LONG split = body(f, from);
        const ULONG half = (n - 2) / 2;
        const LONG left = diamonds(f, split, half);
        const LONG right = diamonds(f, split, n - 2 - half);
        const LONG merge = newBlock(f);
        scAddEdge(f, &ctx_, left, merge, 0);
        scAddEdge(f, &ctx_, right, merge, 0);
        return merge;
    }

    ScOptions options_;
    ScContext ctx_{};
    bool own_;
    std::vector<EuInstr *> anchors_;
    std::vector<LONG> next_;
    ULONG count_ = 0, serial_ = 0;
};

// Arguments: blocks, functions, and whether every block has registers of
// its own. The propagation alone is timed; bytes are those handed out.
void BM_SparseConstProp(benchmark::State &state)
{
    const ULONG blocks = static_cast<ULONG>(state.range(0));
    const ULONG functions = static_cast<ULONG>(state.range(1));
    const bool own = state.range(2) != 0;
    ULONGLONG bytes = 0;
    ULONG count = 0;
    for (auto _ : state) {
        BenchCallProgram p(blocks, functions, own);
        ScContext *ctx = p.context();
        count = p.count();
        BenchHeap::get().reset();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scSparseConstProp(ctx));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = BenchHeap::get().bytes;
        // Every block's sum reads its constant from the table: a declined
        // graph would leave them all.
        ULONG constReads = 0;
        for (ULONG f = 0; f < ctx->functionCount; ++f)
            for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
                constReads += in->src[0].kind == EU_KIND_CONST || in->src[1].kind == EU_KIND_CONST;
        if (constReads == 0)
            state.SkipWithError("nothing was folded");
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_instr"] = static_cast<double>(bytes) / (count != 0 ? count : 1);
}
BENCHMARK(BM_SparseConstProp)
    ->Args({64, 1, 0})
    ->Args({512, 1, 0})
    ->Args({2500, 1, 0})
    ->Args({64, 32, 0})
    ->Args({512, 32, 0})
    ->Args({2500, 32, 0})
    ->Args({512, 1, 1})
    ->Args({2500, 1, 1})
    ->UseManualTime();

} // namespace

namespace
{

// A line of assembly from a format (std::string sums trip GCC 12's -Wrestrict
// in release builds).
std::string printed(const char *format, ...)
{
    char line[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// One step of a compile timed: its seconds and the instructions it found.
struct StepTiming {
    double seconds = 0;
    ULONG instructions = 0;
};
StepTiming g_stepTiming;

ULONG listInstructions(const ScContext *ctx)
{
    ULONG n = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
            ++n;
    return n;
}

template <typename F> HRESULT timed(ScContext *ctx, F run)
{
    g_stepTiming.instructions = listInstructions(ctx);
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = run();
    g_stepTiming.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return hr;
}

void compileTimed(benchmark::State &state, const std::vector<ULONG> &tokens, const ScPassTable &table)
{
    ScOptions o = benchOptions();
    o.vsIntConstCount = 16;
    compileRepeatedly(state, o, tokens, table, g_stepTiming);
    state.counters["instructions"] = g_stepTiming.instructions;
    state.counters["s_per_instr"] =
        benchmark::Counter(static_cast<double>(g_stepTiming.instructions),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A block of n / 4 vertex-shader lines: sums and products of a few operand
// pairs, each pair recomputed every eight lines, and a register rewritten now
// and then so that some expressions die.
void BM_LocalCseOneBlock(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    D3D9Asm a("vs_3_0");
    for (ULONG i = 0; 4 * i < n; ++i) {
        const unsigned u = static_cast<unsigned>(i);
        a(u % 16 == 15 ? printed("mov r0, v%u", u % 3) : printed("%s r%u, v0, c%u", u % 2 ? "add" : "mul", u % 12, u % 8));
    }
    a("add o0, r0, r1");
    ScPassTable table = g_scDefaultPasses;
    table.localCse = [](ScContext *ctx, ULONG f) { return timed(ctx, [&] { return scLocalCse(ctx, f); }); };
    compileTimed(state, a.end(), table);
}
BENCHMARK(BM_LocalCseOneBlock)->Arg(256)->Arg(1024)->Arg(4096)->UseManualTime();

void BM_PartialRedundancy(benchmark::State &state)
{
    const ULONG blocks = static_cast<ULONG>(state.range(0));
    D3D9Asm a("vs_3_0");
    a("mov r0, v0");
    for (ULONG k = 0; 3 * k + 3 <= blocks; ++k) {
        const unsigned c = static_cast<unsigned>(k % 8);
        a("ifc_gt r0.x, v1.x")(printed("add r1, v1, c%u", c))("mul r0, r0, r1")("else")(
            printed("add r1, v1, c%u", c))("add r0, r0, r1")("endif")(printed("add r2, v1, c%u", c))("add r0, r0, r2");
    }
    a("mov o0, r0");
    ScPassTable table = g_scDefaultPasses;
    table.partialRedundancyElim = [](ScContext *ctx) { return timed(ctx, [&] { return scPartialRedundancyElim(ctx); }); };
    compileTimed(state, a.end(), table);
}
BENCHMARK(BM_PartialRedundancy)->Arg(64)->Arg(512)->UseManualTime();

// Chains of if/else whose arms set r3.x to 0 and 1 before a join that
// branches on it: every join is threaded into its arms (second argument 1)
// or, with threading off, only the constants fold. Third argument 1: only
// the else arm sets r3.x (to 0), under an outer if on equality, so that the
// arms trade places before the else arm is threaded.
bool g_threadJoins = true;

void BM_SparseConstPropThreading(benchmark::State &state)
{
    const ULONG blocks = static_cast<ULONG>(state.range(0));
    g_threadJoins = state.range(1) != 0;
    D3D9Asm a("vs_3_0");
    a("def c0, 0, 1.0, 2.0, 0")("dcl 0, v0")("dcl 0x50000, v1")("dcl 0, o0")("mov r0, v0");
    const bool elseAlone = state.range(2) != 0;
    for (ULONG k = 0; 6 * k + 6 <= blocks; ++k) {
        if (elseAlone)
            a("slt r4, r0.x, v1.x")("ifc_ne r4.x, c0.x")("mov r3, v1.y")("else")("mov r3, c0.x")("endif");
        else
            a("ifc_gt r0.x, v1.x")("mov r3, c0.x")("else")("mov r3, c0.y")("endif");
        a("ifc_ne r3.x, c0.x")("add r0, r0, v1")("else")("mul r0, r0, c0.z")("endif");
    }
    a("mov o0, r0");
    ScPassTable table = g_scDefaultPasses;
    table.sparseConstProp = [](ScContext *ctx) {
        if (!g_threadJoins)
            ctx->options->optH &= ~SC_OPT_H_THREAD_BRANCHES;
        return timed(ctx, [&] { return scSparseConstProp(ctx); });
    };
    ScOptions o = benchOptions();
    o.vsFloatConstCount = 256; // the DEF constant is in range
    compileRepeatedly(state, o, a.end(), table, g_stepTiming);
    state.counters["instructions"] = g_stepTiming.instructions;
    state.counters["s_per_instr"] =
        benchmark::Counter(static_cast<double>(g_stepTiming.instructions),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SparseConstPropThreading)
    ->Args({64, 0, 0})
    ->Args({64, 1, 0})
    ->Args({512, 0, 0})
    ->Args({512, 1, 0})
    ->Args({2400, 0, 0})
    ->Args({2400, 1, 0})
    ->Args({64, 0, 1})
    ->Args({64, 1, 1})
    ->Args({512, 0, 1})
    ->Args({512, 1, 1})
    ->Args({2400, 0, 1})
    ->Args({2400, 1, 1})
    ->UseManualTime();

// 16 nested loops, each with its counter, a shifted counter plus an input
// summed, and n instructions in all.
void BM_StrengthReduceNestedLoops(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 40", "mov r0, l(0, 0, 0, 0)"})
        a(l);
    const ULONG perLoop = n / 16 / 8 + 1;
    for (ULONG k = 0; k < 16; ++k) {
        const unsigned c = static_cast<unsigned>(k + 1);
        a(printed("mov r%u.x, l(0)", c))("loop")(printed("ige r20.x, r%u.x, l(2)", c))("breakc_nz r20.x");
        for (ULONG i = 0; i < perLoop; ++i)
            a(printed("ishl r21.x, r%u.x, l(4)", c))("iadd r21.x, r21.x, v0.x")("iadd r0.x, r0.x, r21.x");
        a(printed("iadd r%u.x, r%u.x, l(1)", c, c));
    }
    for (ULONG k = 0; k < 16; ++k)
        a("endloop");
    a("mov o0, r0");
    ScPassTable table = g_scDefaultPasses;
    table.strengthReduceLoops = [](ScContext *ctx) { return timed(ctx, [&] { return scStrengthReduceLoops(ctx); }); };
    compileTimed(state, a.end(), table);
}
BENCHMARK(BM_StrengthReduceNestedLoops)->Arg(256)->Arg(1024)->Arg(4096)->UseManualTime();

// The IL block passes (regrouping, then dot-product factoring) over one
// block of n instructions of a ps_3_0: scaled multiply pairs and dot products
// of scaled operands, the registers cycling so that values die; reports
// seconds per IL instruction (the searches are bounded: linear).
ULONG ilInstructions(const ScContext *ctx)
{
    ULONG n = 0;
    for (const IlInstr *in = ctx->ilHead; in != nullptr; in = in->next)
        ++n;
    return n;
}

template <typename F> LONG timedIl(ScContext *ctx, F run)
{
    g_stepTiming.instructions = ilInstructions(ctx);
    const auto start = std::chrono::steady_clock::now();
    const LONG r = run();
    g_stepTiming.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

void BM_IlBlockPasses(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    D3D9Asm a("ps_3_0");
    a("dcl 0x80000005, v0")("dcl 0x80010005, v1")("mov r30, v0")("mov r31, v1");
    for (ULONG i = 0; 4 * i + 6 < n; ++i) {
        const unsigned r = static_cast<unsigned>(4 * (i % 7)), c = static_cast<unsigned>(i % 8);
        a(printed("mul r%u, v0, c%u.x", r, c))(printed("mul r%u, r%u, c%u.y", r + 1, r, c + 1))(
            printed("mul r%u, v1, c%u.z", r + 2, c))(printed("dp4 r%u.x, r%u, c%u", r + 3, r + 2, c + 2));
        a(i % 2 ? printed("mad r30, r%u, r%u.x, r30", r + 1, r + 3) : printed("add r31, r31, r%u", r + 1));
    }
    a("add oC0, r30, r31");
    ScPassTable table = g_scDefaultPasses;
    table.ilSwizzlePass = [](ScContext *ctx) { return timedIl(ctx, [&] { return scIlSwizzlePass(ctx); }); };
    table.ilFactorDotProducts = [](ScContext *ctx) {
        return timedIl(ctx, [&] { return scIlFactorDotProducts(ctx); });
    };
    compileTimed(state, a.end(), table);
}
BENCHMARK(BM_IlBlockPasses)->Arg(1024)->Arg(4096)->UseManualTime();

} // namespace


// The fusions over the selected words of one block of n IL instructions:
// the multiply-add fusion (its option bit forced) over a ps_3_0 of products
// each read by one add, and the compare fusion over a ps_4_0 of comparisons
// each read by the MOVC after it; seconds per EU instruction.
void BM_FuseMulAdd(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    D3D9Asm a("ps_3_0");
    a("dcl 0x80000005, v0")("dcl 0x80010005, v1")("mov r30, v0");
    // Every product distinct (else common subexpressions merge them first).
    for (ULONG i = 0; 2 * i + 4 < n; ++i) {
        const unsigned r = static_cast<unsigned>(i % 24), c = static_cast<unsigned>(i % 200);
        a(printed("mul r%u, v%u.%c, c%u", r, static_cast<unsigned>(i / 200 % 2), "xyzw"[i / 400 % 4], c))(
            printed("add r30, r%u, r30", r));
    }
    a("mov oC0, r30");
    ScPassTable table = g_scDefaultPasses;
    table.eliminateDeadCode = [](ScContext *ctx) {
        ctx->options->optH |= SC_OPT_H_FUSE_MUL_ADD;
        return g_scDefaultPasses.eliminateDeadCode(ctx);
    };
    table.fuseMulAdd = [](ScContext *ctx) {
        timed(ctx, [&] {
            scFuseMulAdd(ctx);
            return S_OK;
        });
    };
    compileTimed(state, a.end(), table);
}
BENCHMARK(BM_FuseMulAdd)->Arg(1024)->Arg(4096)->UseManualTime();

void BM_FuseCompareMovc(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    Sm4Asm a("ps_4_0");
    for (const char *l : {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 24", "mov r20, v0"})
        a(l);
    for (ULONG i = 0; 2 * i + 4 < n; ++i) {
        const unsigned r = static_cast<unsigned>(i % 16);
        a(printed("lt r%u.x, v0.x, v0.%c", r, "yzw"[i % 3]))(printed("movc r20, r%u.xxxx, v0, r20", r));
    }
    a("mov o0, r20")("ret");
    ScPassTable table = g_scDefaultPasses;
    table.fuseCompareMovc = [](ScContext *ctx) {
        timed(ctx, [&] {
            scFuseCompareMovc(ctx);
            return S_OK;
        });
    };
    compileTimed(state, a.end(), table);
}
// 4,096 lines of comparisons run selection out of fresh temporaries
// (E_NOTIMPL): the rows stop at 2,048.
BENCHMARK(BM_FuseCompareMovc)->Arg(1024)->Arg(2048)->UseManualTime();

namespace
{

// The shift and immediate folds of the first peephole run over one block of
// n instructions: a quarter of them move-immediates and a quarter shifts,
// each into a register of its own that the add after it reads and nothing
// writes again; seconds per instruction.
void BM_FoldShiftsAndImmediates(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ScOptions o = benchOptions();
    o.optL |= 0x80000u;
    o.optH = (o.optH | 0x800000u) & ~0x400000u;
    for (auto _ : state) {
        BenchEuProgram p(4, o);
        const LONG b = p.newBlock();
        for (ULONG i = 0; i + 4 <= n; i += 4) {
            const ULONG r = 4 * (64 + i / 2);
            EuInstr *m = p.op(b, EU_MOVIMM, r, 0, 0);
            m->src[0].kind = EU_KIND_IMMEDIATE;
            m->src[0].reg = i % 1000;
            p.op(b, EU_IADD, 4 * 40, 4 * 40, r);
            EuInstr *s = p.op(b, EU_SHLI, r + 4, 4 * 41, 0);
            s->src[1].kind = EU_KIND_IMMEDIATE;
            s->src[1].reg = 2;
            p.op(b, EU_IADD, 4 * 42, 4 * 42, r + 4);
        }
        p.seal();
        const auto start = std::chrono::steady_clock::now();
        scPeepholeRewrites(p.context(), 0);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["s_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FoldShiftsAndImmediates)->Arg(256)->Arg(1024)->Arg(4096)->UseManualTime();

// Branch clean-up (its gate forced) in compiles of chains of IF / ELSE,
// three blocks each, of 64 and 512 blocks; only the step is timed, seconds
// per block.
IfcTiming g_branchTiming;

HRESULT parseWithBranchGate(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_OPTIMIZE_BRANCHES;
    return scParseD3D9Tokens(ctx);
}

void BM_OptimizeBranches(benchmark::State &state)
{
    ScPassTable table = g_scDefaultPasses;
    table.parseD3D9 = parseWithBranchGate;
    table.optimizeBranches = timedPerBlock<scOptimizeBranches, &g_branchTiming>;
    compilePerBlock(state, table, g_branchTiming);
}
// The step takes microseconds of a compile of milliseconds: a fixed count of
// compiles.
BENCHMARK(BM_OptimizeBranches)->Arg(64)->Arg(512)->Iterations(40)->UseManualTime();

} // namespace
