// Dot-product source modifiers: each pair of modifiers of a DP2 or DP3 ends
// in an arrangement the chip reads, by a swap or a move through a fresh
// temporary, and the program computes what it did.
#include "compiler/core/passes.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/tests/middle_harness.h"

#include <string>
#include <vector>

namespace
{

constexpr ULONG N = 0, NEG = 1, ABS = 2, NABS = 3;

struct DotCase {
    const char *name;
    ULONG opcode;
    ULONG m0, m1;
    // After the pass: the dot product's modifiers, which input each source
    // reads (0 or 1, or 2 for the temporary), and the moves inserted.
    ULONG after0, after1;
    ULONG reads0, reads1;
    ULONG moves;
};

void PrintTo(const DotCase &c, std::ostream *os)
{
    *os << c.name;
}

class DotModifiers : public ::testing::TestWithParam<DotCase>, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_P(DotModifiers, EndInAnArrangementTheChipReads)
{
    const DotCase &c = GetParam();
    open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
    const LONG b = straight();
    // Input 0 and a turned copy of it, with a non-identity swizzle on the
    // first source, so a swap that left a slot word behind would read the
    // wrong components.
    EuInstr *copy = mov(b, 8, in(0, 0));
    copy->dst.writeMask = 15;
    const UCHAR reversed[4] = {3, 2, 1, 0};
    std::memcpy(copy->src[0].swizzle, reversed, 4);
    copy->src[0].swizzleSlot = scGetSwizzleSlot(ctx.get(), copy, 0, 1);
    EuInstr *dp = add(0, b, 4, in(0, 0), 8);
    dp->opcode = c.opcode;
    dp->dst.writeMask = 15;
    dp->src[0].modifier = c.m0;
    dp->src[1].modifier = c.m1;
    const UCHAR turned[4] = {1, 2, 0, 3};
    std::memcpy(dp->src[0].swizzle, turned, 4);
    for (ULONG k = 0; k < 2; ++k)
        dp->src[k].swizzleSlot = scGetSwizzleSlot(ctx.get(), dp, k, 1);
    add(0, b, out(0, 0), 4, 4)->dst.writeMask = 15;
    finish(b);
    const ULONG inputs[2] = {dp->src[0].reg, dp->src[1].reg};
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scLegalizeDotModifiers(ctx.get()), S_OK);
    ULONG moves = 0;
    ULONG temp = ~0u;
    for (const EuInstr *n = ctx->work->functions[0].firstEu; n != nullptr; n = n->next)
        if (n->opcode == EU_FMOV && n != copy) {
            ++moves;
            temp = n->dst.reg;
            EXPECT_EQ(n->next, dp) << "the move stands right before the dot product";
        }
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(dp->src[0].modifier, c.after0);
    EXPECT_EQ(dp->src[1].modifier, c.after1);
    auto reads = [&](ULONG k) { return dp->src[k].reg == temp ? 2u : dp->src[k].reg == inputs[1] ? 1u : 0u; };
    EXPECT_EQ(reads(0), c.reads0);
    EXPECT_EQ(reads(1), c.reads1);
    for (ULONG k = 0; k < 2; ++k) {
        const LONG slot = dp->src[k].swizzleSlot;
        EXPECT_EQ(scGetSwizzleSlot(ctx.get(), dp, k, 0), slot) << "source " << k;
    }
    EXPECT_EQ(runsAlike(), "");
    EXPECT_EQ(countsExact(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DotModifiers,
    ::testing::Values(
        DotCase{"PlainAndAbsSwap", EU_DP3, N, ABS, ABS, N, 1, 0, 0},
        DotCase{"NegateAndAbsSwap", EU_DP3, NEG, ABS, ABS, NEG, 1, 0, 0},
        DotCase{"BothAbsMoveSource1", EU_DP3, ABS, ABS, ABS, N, 0, 2, 1},
        DotCase{"NegAbsAndPlainSwap", EU_DP3, NABS, N, N, NABS, 1, 0, 0},
        DotCase{"NegAbsAndNegateSwap", EU_DP2, NABS, NEG, NEG, NABS, 1, 0, 0},
        DotCase{"BothNegAbsMoveSource0", EU_DP2, NABS, NABS, N, NABS, 2, 1, 1},
        DotCase{"AbsAndPlainStay", EU_DP3, ABS, N, ABS, N, 0, 1, 0},
        DotCase{"AbsAndNegAbsStay", EU_DP3, ABS, NABS, ABS, NABS, 0, 1, 0},
        DotCase{"Dp4Stays", EU_DP4, NABS, NABS, NABS, NABS, 0, 1, 0}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
