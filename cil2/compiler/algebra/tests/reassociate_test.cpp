// Operand-tree reassociation on hand-built blocks: each rewrite on its small
// case (the list then computes what it computed, within the rounding the
// rewrite may change), the shapes it must leave alone, and a failure at
// every allocation.
#include "compiler/algebra/reassociate.h"
#include "compiler/core/const_table.h"
#include "compiler/core/passes.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/eu_interpreter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

class Reassociation : public ::testing::Test
{
  public:
    void SetUp() override
    {
        h.openVertex();
        b = h.straight();
    }
    void TearDown() override { h.close(); }

    EuInstr *op(ULONG opcode, ULONG d, ULONG s0, ULONG s1)
    {
        EuInstr *in = h.add(0, b, d, s0, s1);
        in->opcode = opcode;
        return in;
    }
    EuInstr *unary(ULONG opcode, ULONG d, ULONG s0, ULONG modifier = 0)
    {
        EuInstr *in = op(opcode, d, s0, s0);
        in->src[0].modifier = modifier;
        return in;
    }
    // Constant register r (values of every component known) read at component x.
    void constant(EuInstr *in, ULONG k, ULONG reg, float value)
    {
        const ULONG w = std::bit_cast<ULONG>(value);
        const ULONG values[4] = {w, w, w, w};
        scDefineConstReg(h.ctx.get(), values, reg);
        in->src[k].kind = EU_KIND_CONST;
        in->src[k].reg = 4 * reg;
    }
    ULONG a(ULONG c) { return h.in(0, c); }
    ULONG e(ULONG c) { return h.in(1, c); }
    ULONG o(ULONG c) { return h.out(0, c); }
    static ULONG t(ULONG n) { return RaHarness::temp(n); }

    // Seals the block and runs the pass with its bit set.
    HRESULT run()
    {
        h.finish(b);
        h.before = sctest::EuProgram::take(h.ctx.get());
        h.options.optL |= SC_OPT_L_LEGALIZE_INPUTS;
        const HRESULT hr = scLegalizeInputOperands(h.ctx.get());
        h.after = sctest::EuProgram::take(h.ctx.get());
        return hr;
    }
    // The block's instructions, without the final JUMP.
    std::vector<const EuInstr *> body() const
    {
        std::vector<const EuInstr *> v;
        const ScBlock &blk = h.ctx->work->functions[0].blocks[b];
        for (const EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
            if (in->opcode != EU_JUMP)
                v.push_back(in);
            if (in == blk.lastEu)
                break;
        }
        return v;
    }
    ULONG count(ULONG opcode) const
    {
        ULONG n = 0;
        for (const EuInstr *in : body())
            n += in->opcode == opcode;
        return n;
    }
    // The longest chain of dependent instructions of the block.
    ULONG height() const
    {
        std::map<std::pair<LONG, ULONG>, ULONG> depth;
        ULONG best = 0;
        for (const EuInstr *in : body()) {
            ULONG d = 0;
            for (ULONG k = 0; k < 2; ++k)
                if (auto it = depth.find({in->src[k].kind, in->src[k].reg}); it != depth.end())
                    d = std::max(d, it->second);
            depth[{in->dst.kind, in->dst.reg}] = d + 1;
            best = std::max(best, d + 1);
        }
        return best;
    }
    // Both lists on inputs of slots 0 and 1 in [lo, hi): output slot 0 agrees
    // within a relative 2^-20 per operation of the block (bits with exact).
    std::string agrees(float lo, float hi, bool exact = false) const
    {
        const double tolerance = exact ? 0.0 : std::ldexp(1.0, -20) * static_cast<double>(h.before.nodes.size());
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> value(lo, hi);
            sctest::EuInterpreter x(h.before), y(h.after);
            for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
                for (ULONG slot = 0; slot < 2; ++slot) {
                    float v[4];
                    for (float &f : v)
                        f = value(rng);
                    x.setInputSlot(slot, lane, v);
                    y.setInputSlot(slot, lane, v);
                }
            if (!x.run())
                return "before: " + x.error();
            if (!y.run())
                return "after: " + y.error();
            for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
                ULONG p[4] = {}, q[4] = {};
                x.outputSlotWords(0, lane, p);
                y.outputSlotWords(0, lane, q);
                for (ULONG c = 0; c < 4; ++c) {
                    const double u = std::bit_cast<float>(p[c]), w = std::bit_cast<float>(q[c]);
                    const bool same = exact ? p[c] == q[c]
                                            : std::fabs(u - w) <= tolerance * std::max({1.0, std::fabs(u), std::fabs(w)});
                    if (!same)
                        return "seed " + std::to_string(seed) + " lane " + std::to_string(lane) + " component " +
                               std::to_string(c) + ": " + std::to_string(u) + " / " + std::to_string(w);
                }
            }
        }
        return "";
    }

    MiddleHarness h;
    LONG b = -1;
};

TEST_F(Reassociation, ConstantsGatherInTheInnerInstructionAndFold)
{
    EuInstr *inner = op(EU_FADD, t(1), a(0), 0);
    constant(inner, 1, 3, 1.5f);
    EuInstr *root = op(EU_FADD, o(0), t(1), 0);
    constant(root, 1, 4, -0.25f);
    ASSERT_EQ(run(), S_OK);
    // a + 1.5 - 0.25: one add of a and the folded constant.
    const std::vector<const EuInstr *> l = body();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]->opcode, EU_FADD);
    const ULONG k = l[0]->src[0].kind == EU_KIND_GENERAL ? 1 : 0;
    EXPECT_EQ(l[0]->src[k ^ 1].reg, a(0));
    ASSERT_TRUE(l[0]->src[k].kind == EU_KIND_CONST || l[0]->src[k].kind == EU_KIND_IMMEDIATE);
    const ULONG word = l[0]->src[k].kind == EU_KIND_CONST ? scGetConstSlotValue(l[0]->src[k].reg, h.ctx->constTable)
                                                          : l[0]->src[k].reg;
    EXPECT_EQ(std::bit_cast<float>(word), 1.25f);
    EXPECT_EQ(agrees(-2, 2), "");
}

TEST_F(Reassociation, ConstantsThatCannotFoldStayApart)
{
    // Values the compiler does not know: two constants in one instruction
    // would only cost the encoding a move.
    EuInstr *inner = op(EU_FMUL, t(1), a(0), 0);
    inner->src[1].kind = EU_KIND_CONST;
    inner->src[1].reg = 4 * 5;
    EuInstr *root = op(EU_FMUL, o(0), t(1), 0);
    root->src[1].kind = EU_KIND_CONST;
    root->src[1].reg = 4 * 6;
    ASSERT_EQ(run(), S_OK);
    ASSERT_EQ(body().size(), 2u);
    EXPECT_EQ(inner->src[0].reg, a(0));
    EXPECT_EQ(inner->src[1].reg, 4u * 5);
    EXPECT_EQ(root->src[1].reg, 4u * 6);
}

TEST_F(Reassociation, LogarithmsOfASumMergeIntoTheLogarithmOfAProduct)
{
    unary(EU_LOG, t(1), a(0), 2);
    unary(EU_LOG, t(2), a(1), 2);
    op(EU_FADD, o(0), t(1), t(2));
    ASSERT_EQ(run(), S_OK);
    const std::vector<const EuInstr *> l = body();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]->opcode, EU_FMUL);
    EXPECT_EQ(l[1]->opcode, EU_LOG);
    EXPECT_EQ(l[1]->src[0].reg, l[0]->dst.reg);
    EXPECT_EQ(l[1]->dst.reg, o(0));
    // Away from where |a.x| * |a.y| overflows or underflows.
    EXPECT_EQ(agrees(0.25f, 2), "");
}

TEST_F(Reassociation, ReciprocalSquareRootsOfAProductMerge)
{
    unary(EU_RSQ, t(1), a(0), 2);
    unary(EU_RSQ, t(2), a(1), 2);
    op(EU_FMUL, o(0), t(1), t(2));
    ASSERT_EQ(run(), S_OK);
    EXPECT_EQ(count(EU_RSQ), 1u);
    EXPECT_EQ(count(EU_FMUL), 1u);
    EXPECT_EQ(agrees(0.25f, 2), "");
}

// Shapes the pass must leave as they are.
TEST_F(Reassociation, ShapesLeftAlone)
{
    struct Case {
        const char *name;
        void (*build)(Reassociation &);
    };
    const Case cases[] = {
        {"exponentials of a sum",
         [](Reassociation &r) {
             r.unary(EU_EXP, t(1), r.a(0));
             r.unary(EU_EXP, t(2), r.a(1));
             r.op(EU_FADD, r.o(0), t(1), t(2));
         }},
        {"reciprocals of a product",
         [](Reassociation &r) {
             r.unary(EU_RCP, t(1), r.a(0));
             r.unary(EU_RCP, t(2), r.a(1));
             r.op(EU_FMUL, r.o(0), t(1), t(2));
         }},
        {"inputs only", [](Reassociation &r) { r.op(EU_FADD, r.o(0), r.a(0), r.a(1)); }},
        // The halves of a product are taken again at every step: no two
        // orders agree.
        {"half-word products",
         [](Reassociation &r) {
             r.op(EU_IMULLL, t(1), r.a(0), r.a(1));
             r.op(EU_IMULLL, t(2), t(1), r.a(2));
             r.op(EU_IMULLL, t(3), t(2), r.a(3));
             r.op(EU_IMULLL, r.o(0), t(3), r.e(0));
         }},
        // A saturated sum is no part of a longer one.
        {"saturated inner sum",
         [](Reassociation &r) {
             r.op(EU_FADD, t(1), r.a(0), r.a(1))->dst.resultModifier = 1;
             r.op(EU_FADD, t(2), t(1), r.a(2));
             r.op(EU_FADD, r.o(0), t(2), r.a(3));
         }},
    };
    for (const Case &c : cases) {
        h.close();
        SetUp();
        c.build(*this);
        ASSERT_EQ(run(), S_OK) << c.name;
        ASSERT_EQ(h.after.nodes.size(), h.before.nodes.size()) << c.name;
        for (size_t i = 0; i < h.after.nodes.size(); ++i) {
            const EuInstr &x = h.before.nodes[i], &y = h.after.nodes[i];
            EXPECT_EQ(x.opcode, y.opcode) << c.name << " instruction " << i;
            for (ULONG k = 0; k < 2; ++k)
                EXPECT_EQ(x.src[k].reg, y.src[k].reg) << c.name << " instruction " << i << " source " << k;
        }
    }
}

TEST_F(Reassociation, ALeftDeepChainIsRebalanced)
{
    // Eight products summed one after the other (no instruction may end up
    // reading two inputs, so the leaves are computed values).
    ULONG leaf[8];
    for (ULONG i = 0; i < 8; ++i) {
        leaf[i] = t(20 + i);
        op(EU_FMUL, leaf[i], a(i % 4), e(i / 2));
    }
    ULONG sum = leaf[0];
    for (ULONG i = 1; i < 8; ++i) {
        op(EU_FADD, i == 7 ? o(0) : t(i), sum, leaf[i]);
        sum = t(i);
    }
    h.finish(b);
    const ULONG before = height();
    h.before = sctest::EuProgram::take(h.ctx.get());
    h.options.optL |= SC_OPT_L_LEGALIZE_INPUTS;
    ASSERT_EQ(scLegalizeInputOperands(h.ctx.get()), S_OK);
    h.after = sctest::EuProgram::take(h.ctx.get());
    EXPECT_EQ(before, 8u);
    EXPECT_LE(height(), 5u);
    EXPECT_EQ(count(EU_FADD), 7u);
    EXPECT_EQ(agrees(-2, 2), "");
}

TEST_F(Reassociation, AnOperandNeverMovesAboveItsDefinition)
{
    // Balancing would take t8 into the chain above the product defining it.
    op(EU_FADD, t(1), a(0), a(1));
    op(EU_FADD, t(2), t(1), a(2));
    op(EU_FADD, t(3), t(2), a(3));
    op(EU_FMUL, t(8), e(0), e(1));
    EuInstr *root = op(EU_FADD, o(0), t(3), t(8));
    ASSERT_EQ(run(), S_OK);
    EXPECT_TRUE(root->src[0].reg == t(8) || root->src[1].reg == t(8));
    EXPECT_EQ(agrees(-2, 2), "");
}

TEST_F(Reassociation, AWriteInTheWayIsRenamed)
{
    // t7 is written again between the two constants' instructions: gathering
    // them carries its first value past the second write, which takes a
    // fresh register with its use.
    op(EU_FMUL, t(7), a(0), a(1));
    EuInstr *deep = op(EU_FADD, t(2), t(7), 0);
    constant(deep, 1, 3, 1.5f);
    EuInstr *again = op(EU_FMUL, t(7), a(2), a(3));
    op(EU_FADD, t(4), t(2), t(7));
    EuInstr *root = op(EU_FADD, o(0), t(4), 0);
    constant(root, 1, 4, 0.25f);
    ASSERT_EQ(run(), S_OK);
    EXPECT_EQ(count(EU_FADD), 2u);
    EXPECT_NE(again->dst.reg, t(7));
    EXPECT_EQ(agrees(-2, 2), "");
}

TEST_F(Reassociation, AValueAnotherBlockReadsIsNeverExpanded)
{
    // t1 is read again in the next block: folding it into t2's constants
    // would lose it.
    EuInstr *kept = op(EU_FADD, t(1), a(0), 0);
    constant(kept, 1, 3, 1.5f);
    EuInstr *sum = op(EU_FADD, t(2), t(1), 0);
    constant(sum, 1, 4, 0.5f);
    const LONG next = h.newBlock(0);
    h.edge(0, b, next);
    b = next;
    op(EU_FMUL, o(0), t(1), t(2));
    ASSERT_EQ(run(), S_OK);
    EXPECT_EQ(kept->src[0].reg, a(0));
    EXPECT_EQ(std::bit_cast<float>(scGetConstSlotValue(kept->src[1].reg, h.ctx->constTable)), 1.5f);
    EXPECT_EQ(agrees(-2, 2), "");
}

TEST_F(Reassociation, AValueReadAgainLaterIsNeverExpanded)
{
    // t1 is read by the last instruction too: the chain above it stops there.
    EuInstr *shared = op(EU_FADD, t(1), a(0), a(1));
    op(EU_FADD, t(2), t(1), a(2));
    op(EU_FADD, t(3), t(2), a(3));
    op(EU_FADD, o(0), t(3), e(0));
    op(EU_FMUL, o(1), t(1), e(1));
    ASSERT_EQ(run(), S_OK);
    EXPECT_EQ(shared->src[0].reg, a(0));
    EXPECT_EQ(shared->src[1].reg, a(1));
    EXPECT_EQ(shared->dst.reg, t(1));
    EXPECT_EQ(agrees(-2, 2), "");
}

TEST_F(Reassociation, EqualPredicatesOfAnAndTreeMerge)
{
    // (p AND q) AND (p AND r) becomes p AND (q AND r).
    op(EU_AND, t(1), a(0), a(1));
    op(EU_AND, t(2), a(0), a(2));
    op(EU_AND, o(0), t(1), t(2));
    ASSERT_EQ(run(), S_OK);
    const std::vector<const EuInstr *> l = body();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1]->dst.reg, o(0));
    const EuInstr *root = l[1], *inner = l[0];
    const ULONG k = root->src[0].reg == a(0) ? 0 : 1;
    EXPECT_EQ(root->src[k].reg, a(0));
    EXPECT_EQ(root->src[k ^ 1].reg, inner->dst.reg);
    EXPECT_EQ(inner->src[0].reg + inner->src[1].reg, a(1) + a(2));
    EXPECT_EQ(agrees(-2, 2, true), "");
}

TEST_F(Reassociation, ASumOverASignFlipKeepsItsValue)
{
    // o = (a - (b + c)) + d: the negated inner sum is taken in negated.
    op(EU_FADD, t(1), a(1), a(2));
    EuInstr *mid = op(EU_FADD, t(2), a(0), t(1));
    mid->src[1].modifier = 1;
    EuInstr *top = op(EU_FADD, t(3), t(2), a(3));
    constant(top, 1, 7, 2.0f);
    EuInstr *root = op(EU_FADD, o(0), t(3), e(0));
    constant(root, 1, 8, 0.5f);
    ASSERT_EQ(run(), S_OK);
    // The two constants fold into one.
    EXPECT_EQ(count(EU_FADD), 3u);
    EXPECT_EQ(agrees(-2, 2), "");
}

// Every allocation of the pass fails in turn: E_OUTOFMEMORY, nothing left
// allocated, and the list still computes what it did.
TEST_F(Reassociation, AFailureAtEveryAllocationReportsOutOfMemory)
{
    for (LONG n = 0;; ++n) {
        h.close();
        SetUp();
        // A chain longer than the first arrays hold, and constants to fold.
        ULONG prev = a(0);
        for (ULONG i = 1; i <= 40; ++i) {
            EuInstr *in = op(EU_FADD, t(i), prev, a(i % 4));
            if (i % 5 == 0)
                constant(in, 1, 10 + i, static_cast<float>(i));
            prev = t(i);
        }
        op(EU_FADD, o(0), prev, e(0));
        h.finish(b);
        h.before = sctest::EuProgram::take(h.ctx.get());
        h.options.optL |= SC_OPT_L_LEGALIZE_INPUTS;
        const ULONG taken = TestHeap::get().allocations;
        const size_t live = TestHeap::get().live.size();
        TestHeap::get().failAt = static_cast<LONG>(taken + n);
        const HRESULT hr = scLegalizeInputOperands(h.ctx.get());
        TestHeap::get().failAt = -1;
        h.after = sctest::EuProgram::take(h.ctx.get());
        EXPECT_EQ(TestHeap::get().live.size(), live) << "allocation " << n;
        EXPECT_EQ(agrees(-2, 2), "") << "allocation " << n;
        if (hr == S_OK)
            break;
        ASSERT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
        ASSERT_LT(n, 50);
    }
}

} // namespace
