// The main scheduler on generated programs: fall-through blocks of about
// twenty ALU instructions and fetches (every fifth), and one long
// straight-line block with a fetch every fourth instruction. Reports
// microseconds per instruction of scScheduleFunction.
#include "compiler/core/blocks.h"
#include "compiler/core/compile.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/dataflow/dataflow.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace
{

class Generated
{
  public:
    Generated(ULONG instructions, ULONG blockSize)
    {
        options_ = benchOptions();
        options_.interfaceLevel = 9;
        ctx_.options = &options_;
        ctx_.version = 0xFFFE0300;
        ctx_.arena = scArenaCreate(&options_, 1 << 22);
        scResetContext(&ctx_, &options_);
        const ULONG blocks = instructions / blockSize + 4;
        void *mem = nullptr;
        scAlloc(&mem, sizeof(ScFunction), &ctx_);
        std::memset(mem, 0, sizeof(ScFunction));
        ScWork *w = ctx_.work;
        w->functions = static_cast<ScFunction *>(mem);
        w->functionCapacity = 1;
        ctx_.functionCount = 1;
        ScFunction &f = w->functions[0];
        scAlloc(&mem, (blocks + 4) * sizeof(ScBlock), &ctx_);
        std::memset(mem, 0, (blocks + 4) * sizeof(ScBlock));
        f.blocks = static_cast<ScBlock *>(mem);
        f.blockCapacity = blocks + 4;
        f.callers = f.callees = -1;
        f.df = &f.dfRecords[0];
        scInitBlock(&f.blocks[0]);
        scInitBlock(&f.blocks[1]);
        for (ULONG s = 0; s < 4; ++s)
            for (ScIoComponent &c : ctx_.inputs.slots[s]->c)
                c.flags |= SC_IOC_PRESENT;
        for (ScIoComponent &c : ctx_.outputs.slots[0]->c)
            c.flags |= SC_IOC_PRESENT;
        fill(instructions, blockSize);
    }
    ~Generated()
    {
        scReleaseWork(&ctx_, &options_);
        scArenaDestroy(ctx_.arena);
    }
    ScContext *context() { return &ctx_; }
    ULONG count() const { return count_; }

  private:
    LONG newBlock()
    {
        scInitBlock(&ctx_.work->functions[0].blocks[next_]);
        return next_++;
    }
    EuInstr *op(LONG b, ULONG opcode, ULONG dst, ULONG s0, ULONG s1)
    {
        scInsertEuInstr(&anchor_, 0, &ctx_, nullptr);
        EuInstr *in = anchor_;
        in->opcode = opcode;
        in->dst = EuDest{};
        in->dst.kind = EU_KIND_GENERAL;
        in->dst.reg = dst;
        in->dst.writeMask = 15;
        for (EuSource &s : in->src) {
            s = EuSource{};
            s.kind = EU_KIND_IMMEDIATE;
            for (ULONG c = 0; c < 4; ++c)
                s.swizzle[c] = static_cast<UCHAR>(c);
        }
        in->src[0].kind = in->src[1].kind = EU_KIND_GENERAL;
        in->src[0].reg = s0;
        in->src[1].reg = s1;
        in->flags = in->flags2 = 0;
        in->word11 = -1;
        in->function = 0;
        in->block = b;
        in->targetBlock = -1;
        in->target = nullptr;
        ScFunction &f = ctx_.work->functions[0];
        if (f.blocks[b].firstEu == nullptr)
            f.blocks[b].firstEu = in;
        f.blocks[b].lastEu = in;
        if (f.firstEu == nullptr)
            f.firstEu = in;
        f.lastEu = in;
        ++count_;
        return in;
    }
    void fill(ULONG instructions, ULONG blockSize)
    {
        std::mt19937 rng(7);
        const ULONG live = 24;
        auto temp = [&] { return 4 * (rng() % live) + rng() % 4; };
        LONG cur = newBlock();
        scAddEdge(0, &ctx_, 0, cur, 0);
        for (ULONG t = 0; t < live; ++t)
            op(cur, EU_FADD, 4 * t, SC_REG_INPUT_BASE + t % 16, SC_REG_INPUT_BASE + (t + 3) % 16);
        ULONG inBlock = 0, fetchEvery = blockSize < instructions ? 5 : 4;
        while (count_ + live + 2 < instructions) {
            if (inBlock == blockSize) {
                const LONG b = newBlock();
                scAddEdge(0, &ctx_, cur, b, 0);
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
        scAddEdge(0, &ctx_, cur, 1, 0);
        ctx_.work->functions[0].blocks[next_].flags &= ~SC_BLOCK_VALID;
    }

    ScOptions options_{};
    ScContext ctx_{};
    EuInstr *anchor_ = nullptr;
    LONG next_ = 2;
    ULONG count_ = 0;
};

template <ULONG BlockSize> void schedule(benchmark::State &state)
{
    const ULONG n = static_cast<ULONG>(state.range(0));
    ULONG count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Generated *g = new Generated(n, BlockSize == 0 ? n : BlockSize);
        count = g->count();
        scBuildDefUseAllClasses(g->context());
        state.ResumeTiming();
        benchmark::DoNotOptimize(scScheduleFunction(g->context(), 0));
        state.PauseTiming();
        delete g;
        state.ResumeTiming();
    }
    state.counters["us_per_instr"] = benchmark::Counter(
        static_cast<double>(count) * state.iterations(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

} // namespace

BENCHMARK(schedule<20>)->Name("blocks")->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule<0>)->Name("straight_line")->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
