// Test-only: hand-built blocks for the scheduler (on the allocator tests'
// harness), the def-use build it runs after, and the run that schedules a
// function, checks the schedule and compares the interpreter before and
// after.
#pragma once

#include "compiler/core/passes.h"
#include "compiler/regalloc/tests/ra_harness.h"
#include "compiler/sched/sched.h"
#include "compiler/testing/sched_checker.h"

class SchedHarness : public RaHarness
{
  public:
    // A fetch of four components into register dst (scalar numbering) from
    // coordinates in register src.
    EuInstr *fetch(LONG b, ULONG d, ULONG s)
    {
        EuInstr *in = emit(0, b, EU_SAMP);
        in->opcode = 0x80131F00u;
        in->dst.kind = 0;
        in->dst.reg = d;
        in->dst.writeMask = 15;
        in->src[0].kind = 0;
        in->src[0].reg = s;
        in->runCount = 0;
        in->texWord = 15u << 25; // writes all four components
        in->flags |= 0x30000u;   // reads x and y of its coordinates
        return in;
    }
    // The interpreter's texture-class load: four words of constant buffer 0
    // at the element that register index holds, into register d.
    EuInstr *load(LONG b, ULONG d, ULONG index)
    {
        EuInstr *in = emit(0, b, EU_ICML);
        in->dst.kind = 0;
        in->dst.reg = d & ~3u;
        in->dst.writeMask = 15;
        in->src[0].kind = EU_KIND_IMMEDIATE;
        in->src[0].reg = 0;
        in->src[1].kind = 0;
        in->src[1].reg = index;
        return in;
    }
    // The address setter: the address is the integer in index plus offset.
    EuInstr *setter(LONG b, ULONG index, ULONG offset = 0)
    {
        EuInstr *s = emit(0, b, EU_SETA);
        s->src[0].kind = EU_KIND_GENERAL;
        s->src[0].reg = index;
        s->src[1].kind = EU_KIND_IMMEDIATE;
        s->src[1].reg = offset;
        return s;
    }
    // A relative reader: constant (address + 0).x plus register s1, into d.
    EuInstr *relative(LONG b, ULONG d, ULONG s1)
    {
        EuInstr *r = add(0, b, d, in(0, 0), s1);
        r->src[0].kind = EU_KIND_INDEXED_CONST;
        r->src[0].reg = 0;
        r->flags |= SC_SCHED_REL_DEST;
        return r;
    }
    // An integer into a register.
    EuInstr *imm(LONG b, ULONG d, ULONG value)
    {
        EuInstr *in = emit(0, b, EU_MOVIMM);
        in->dst.kind = 0;
        in->dst.reg = d;
        in->dst.writeMask = 15;
        in->src[0].kind = EU_KIND_IMMEDIATE;
        in->src[0].reg = value;
        return in;
    }
    // Random blocks of ALU chains and loads whose words index buffer 0 again,
    // some falling through into the next; the outputs read the results.
    struct RandomShape {
        ULONG minLength = 4, lengthRange = 12; // instructions per block
        ULONG kinds = 6;                       // one in kinds is a load, one a multiply
        bool watched = false;                  // half the loads are watched fetches
        bool overwrite = false;                // every fifth ALU instruction overwrites
    };
    void randomBlocks(ULONG seed, const RandomShape &shape)
    {
        std::mt19937 rng(seed);
        auto pick = [&](ULONG n) { return std::uniform_int_distribution<ULONG>(0, n - 1)(rng); };
        LONG b = straight();
        std::vector<ULONG> written;
        for (ULONG k = 0; k < 4; ++k) {
            add(0, b, temp(k), in(k & 1, k), in(1, k));
            written.push_back(temp(k));
        }
        const ULONG idx = temp(20);
        imm(b, idx, 2);
        std::vector<ULONG> loaded; // registers holding loaded integers
        auto src = [&]() { return pick(4) == 0 ? in(pick(2), pick(4)) : written[pick(written.size())]; };
        ULONG alu = 0;
        for (ULONG blocks = 0, nb = 1 + pick(3); blocks < nb; ++blocks) {
            for (ULONG k = 0, n = shape.minLength + pick(shape.lengthRange); k < n; ++k) {
                const ULONG d = temp(pick(12));
                const ULONG what = pick(shape.kinds);
                if (what == 0) {
                    EuInstr *l =
                        load(b, d & ~3u, loaded.empty() || pick(2) ? idx : loaded[pick(loaded.size())]);
                    if (shape.watched && pick(2) == 0)
                        l->flags2 |= SC_SCHED_F2_WATCHED;
                    loaded.push_back(d & ~3u);
                    for (ULONG c = 0; c < 4; ++c)
                        written.push_back((d & ~3u) + c);
                    continue;
                }
                EuInstr *x = what == 1 ? mul(b, d, src(), src()) : add(0, b, d, src(), src());
                if (shape.overwrite && ++alu % 5 == 0)
                    x->flags |= SC_SCHED_TEX_OVERWRITE;
                std::erase(loaded, d & ~3u);
                written.push_back(d);
            }
            if (blocks + 1 < nb) {
                const LONG n = newBlock(0);
                edge(0, b, n);
                b = n;
            }
        }
        for (ULONG o = 0; o < 3; ++o)
            add(0, b, out(o, 0), src(), src());
        finish(b);
    }

    // This scheduler runs where the alternative one's work flag is clear;
    // with it set, the def-use build for allocation drops the overwrite
    // marks the tests set by hand.
    void mainScheduler() { ctx->work->workFlags &= ~SC_WF_ALT_SCHEDULER; }
    // Schedules function 0 after the def-use build; the step's result.
    HRESULT schedule()
    {
        HRESULT hr = scBuildDefUseAllClasses(ctx.get());
        if (hr != S_OK)
            return hr;
        before = sctest::EuProgram::take(ctx.get());
        snap = sctest::SchedSnapshot::take(ctx.get(), 0);
        hr = scScheduleFunction(ctx.get(), 0);
        if (hr == S_OK) {
            after = sctest::EuProgram::take(ctx.get());
            fault = sctest::checkSchedule(snap, ctx.get());
        }
        return hr;
    }
    // Both programs on the same inputs (virtual registers); empty when the
    // outputs agree.
    std::string same(ULONG seed) { return sameResults(before, after, seed); }
    static std::string sameResults(const sctest::EuProgram &before, const sctest::EuProgram &after,
                                   ULONG seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        sctest::EuInterpreter a(before), b(after);
        // Buffer 0: small integers, so that a loaded word indexes it again.
        std::vector<ULONG> words(64);
        for (ULONG i = 0; i < words.size(); ++i)
            words[i] = (i * 7 + 3) % 12;
        a.setBuffer(0, words);
        b.setBuffer(0, words);
        // Constant registers the constant table does not define.
        for (ULONG reg = 0; reg < 1024; ++reg) {
            const float v[4] = {value(rng), value(rng), value(rng), value(rng)};
            a.setConstant(reg, v);
            b.setConstant(reg, v);
        }
        for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
            for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
                float v[4];
                for (float &x : v)
                    x = value(rng);
                a.setInputSlot(s, lane, v);
                b.setInputSlot(s, lane, v);
            }
        if (!a.run())
            return "before: " + a.error();
        if (!b.run())
            return "after: " + b.error();
        for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
            for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
                float x[4] = {}, y[4] = {};
                const bool hx = a.outputSlot(s, lane, x), hy = b.outputSlot(s, lane, y);
                if (hx != hy || std::memcmp(x, y, sizeof x) != 0)
                    return "output " + std::to_string(s) + " differs";
            }
        return "";
    }
    // The block's list as opcodes with NOP counts, for exact expectations.
    std::vector<EuInstr *> list(LONG b) const
    {
        std::vector<EuInstr *> out;
        const ScBlock &blk = ctx->work->functions[0].blocks[b];
        for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
            out.push_back(in);
            if (in == blk.lastEu)
                break;
        }
        return out;
    }
    // Slots between two instructions of one list (exclusive).
    static ULONG gap(const std::vector<EuInstr *> &l, const EuInstr *a, const EuInstr *b)
    {
        ULONG s = 0;
        bool in = false;
        for (const EuInstr *x : l) {
            if (x == b)
                return s;
            if (in)
                s += x->opcode == EU_NOP ? x->src[0].reg + 1 : 1 + x->runCount;
            if (x == a)
                in = true;
        }
        return ~0u;
    }

    // The graph of one block as the scheduler builds it, after the def-use
    // build; released with the record.
    struct Graph {
        ScSchedState st{};
        ScSchedWork sw{};
        bool allocated = false;
        Graph() { sw.levelWidthLimit = 28; }
        Graph(const Graph &) = delete;
        Graph &operator=(const Graph &) = delete;
        ~Graph()
        {
            if (allocated) {
                scSchedFreeLevels(&st);
                scSchedReleaseState(&st);
            }
        }
    };
    HRESULT buildGraph(Graph &g, LONG b)
    {
        mainScheduler();
        HRESULT hr = scBuildDefUseAllClasses(ctx.get());
        if (hr == S_OK)
            hr = scSchedAllocState(ctx.get(), &g.st);
        g.allocated = hr == S_OK;
        return hr == S_OK ? scBuildDependenceGraph(&ctx->work->functions[0].blocks[b], 0, &g.st, &g.sw) : hr;
    }

    // Slots between a and b along the function's list (exclusive).
    static ULONG slots(const EuInstr *a, const EuInstr *b)
    {
        ULONG s = 0;
        for (const EuInstr *x = a->next; x != nullptr && x != b; x = x->next)
            s += x->opcode == EU_NOP ? x->src[0].reg + 1 : 1 + x->runCount;
        return s;
    }

    sctest::SchedSnapshot snap;
    std::string fault;
};

// A table of cases on the harness, each case naming itself (a name field).
template <typename Case> class SchedTable : public ::testing::TestWithParam<Case>, public SchedHarness
{
  public:
    static std::string caseName(const ::testing::TestParamInfo<Case> &i) { return i.param.name; }

  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};
