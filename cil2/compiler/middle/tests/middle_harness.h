// Test-only: hand-built lists for the middle passes, with the checks every
// case of this area makes: each branch count is the number of branches that
// name the instruction, and the list computes what it computed before.
#pragma once

#include "compiler/regalloc/tests/ra_harness.h"
#include "compiler/testing/texture_unit.h"
#include "compiler/testing/pass_check.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// Compiles through the table, hands the context as the compile leaves it to
// `seen`, gives the client's results back and checks that no block is left.
inline HRESULT compileAndSee(const std::vector<ULONG> &tokens, ScOptions *o, const ScPassTable &table,
                             const std::function<void(const ScContext &)> &seen)
{
    TestHeap::get().reset();
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = o;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = &out;
    ScContext ctx{};
    const HRESULT hr = scCompileWith(&args, &ctx, &table);
    seen(ctx);
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, o);
    EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks left";
    return hr;
}

// Every branch count of every function against the branches that name the
// instruction, and every branch naming an instruction of the lists; empty
// when all hold.
inline std::string exactBranchCounts(const ScContext *ctx)
{
    std::vector<const EuInstr *> list;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
            list.push_back(in);
    for (const EuInstr *t : list) {
        LONG n = 0;
        for (const EuInstr *in : list)
            n += in->target == t;
        if (n != t->refCount)
            return "instruction " + std::to_string(t->id) + " counts " + std::to_string(t->refCount) +
                   " for " + std::to_string(n) + " branches";
        if (t->target != nullptr && reinterpret_cast<ULONG_PTR>(t->target) < 0xFFFFFFFDu &&
            std::find(list.begin(), list.end(), t->target) == list.end())
            return "instruction " + std::to_string(t->id) + " names one no longer in the list";
    }
    return "";
}

// The first live block of the kind whose loop id is the given loop head's
// block; null when there is none.
inline const ScBlock *testLoopBlock(const ScFunction &fn, LONG head, LONG kind)
{
    for (ULONG b = 2; fn.blocks != nullptr && b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID); ++b)
        if (fn.blocks[b].kind == kind && fn.blocks[b].loopId == head && fn.blocks[b].lastEu != nullptr &&
            (fn.blocks[b].flags & SC_BLOCK_REMOVED) == 0)
            return &fn.blocks[b];
    return nullptr;
}

// Instructions of a snapshot with the opcode.
inline ULONG programOpcodeCount(const sctest::EuProgram &p, ULONG opcode)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += in.opcode == opcode;
    return n;
}

// Options with room for every constant the generated programs read.
inline ScOptions passCheckOptions()
{
    ScOptions o = testOptions();
    o.vsFloatConstCount = 256;
    o.psFloatConstCount = 224;
    o.vsIntConstCount = o.psIntConstCount = 16;
    o.vsBoolConstCount = o.psBoolConstCount = 16;
    return o;
}

// 2D textures of 8 x 8 texels on the first four resources and samplers.
inline const sctest::TextureUnit &passTextures()
{
    static const sctest::TextureUnit unit = [] {
        sctest::TextureUnit u;
        for (ULONG k = 0; k < 4; ++k) {
            qxsim::TexDesc d;
            d.dim = qxsim::TexDim::tex2d;
            d.width = d.height = 8;
            d.seed = 1 + k;
            u.bind(k, d);
            u.setSampler(k, qxsim::SamplerDesc{k % 2 == 0, 0});
        }
        return u;
    }();
    return unit;
}

// The pass check of the tokens with the lists checked after every step, the
// client's results released after each compile and the heap found empty.
inline sctest::PassCheckResult passCheckReleasing(const std::vector<ULONG> &tokens, sctest::PassCheckSetup s,
                                                  ScOptions o)
{
    s.chained = checkListsAfterStep;
    sctest::PassCheckResult r = sctest::passCheck(
        tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks left";
    TestHeap::get().reset();
    return r;
}

// Every allocation of the compile fails in turn: it ends with E_OUTOFMEMORY
// or the clean result, and leaves nothing behind.
inline void expectFailureSweep(const std::vector<ULONG> &t, ScOptions o, const sctest::PassCheckSetup &s)
{
    auto release = [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); };
    TestHeap::get().reset();
    const sctest::PassCheckRun clean = sctest::passCheckCompile(t, o, s.table, s, release);
    ASSERT_EQ(clean.hr, S_OK);
    const ULONG total = TestHeap::get().allocations;
    for (ULONG n = 0; n < total; ++n) {
        TestHeap::get().reset();
        TestHeap::get().failAt = static_cast<LONG>(n);
        const sctest::PassCheckRun r = sctest::passCheckCompile(t, o, s.table, s, release);
        ASSERT_TRUE(r.hr == E_OUTOFMEMORY || r.hr == S_OK) << "allocation " << n << ": " << r.hr;
        if (r.hr == S_OK) {
            ASSERT_EQ(sctest::passCompare(clean.program, r.program, 1, s), "") << "allocation " << n;
        }
        ASSERT_TRUE(TestHeap::get().live.empty()) << "allocation " << n;
    }
    TestHeap::get().reset();
}

class MiddleHarness : public RaHarness
{
  public:
    std::string countsExact() const { return exactBranchCounts(ctx.get()); }
    // The list now against `before`, on the same inputs of slot 0: every
    // component of output slot 0 agrees. guardOnly runs the list now on its
    // guards alone, as the encoder reads it.
    std::string runsAlike(bool guardOnly = false)
    {
        after = sctest::EuProgram::take(ctx.get());
        for (ULONG seed = 1; seed <= 2; ++seed) {
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> value(-2.0f, 2.0f);
            sctest::EuInterpreter x(before), y(after);
            y.setGuardOnly(guardOnly);
            for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
                float v[4];
                for (float &f : v)
                    f = value(rng);
                x.setInputSlot(0, lane, v);
                y.setInputSlot(0, lane, v);
            }
            if (!x.run())
                return "before: " + x.error();
            if (!y.run())
                return "after: " + y.error();
            for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
                ULONG p[4] = {}, q[4] = {};
                x.outputSlotWords(0, lane, p);
                y.outputSlotWords(0, lane, q);
                for (ULONG c = 0; c < 4; ++c)
                    if (p[c] != q[c])
                        return "lane " + std::to_string(lane) + " component " + std::to_string(c) +
                               " differs";
            }
        }
        return "";
    }
};
