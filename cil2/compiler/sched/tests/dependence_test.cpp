// The pairwise dependence test and the latency of an edge, as tables.
#include "compiler/sched/tests/sched_harness.h"

namespace
{

// One row: instruction A stands directly before B, and the row gives what differs between them.
// Both tests read the same row, so a changed expectation must hold for the dependence test and for
// the checker.
struct PairCase {
    const char *name;
    ULONG opA, opB;
    LONG dstKindA;
    ULONG dstA, srcB0, dstB;
    ULONG flagsA, flagsB;
    LONG expected; // kind, -1 independent
    // Zero still allows a dependence: the order is then binding, but no slots are needed between
    // the two.
    ULONG latency;
};

class PairTest : public ::testing::TestWithParam<PairCase>, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_P(PairTest, KindAndLatency)
{
    const PairCase &c = GetParam();
    const LONG b = straight();
    // Sources of A are fixed, and B's second source is a component A doesn't read, so any register
    // overlap comes from dstA, srcB0 and dstB.
    EuInstr *a = add(0, b, c.dstA, in(0, 0), in(0, 1));
    a->opcode = c.opA;
    a->dst.kind = c.dstKindA;
    a->flags = c.flagsA;
    // Four bits from bit 25 up name all four components, so a fetch as A isn't narrowed by its
    // resource word.
    a->texWord = 15u << 25;
    EuInstr *x = add(0, b, c.dstB, c.srcB0, in(0, 2));
    x->opcode = c.opB;
    x->flags = c.flagsB;
    LONG kind = -1;
    const LONG dep = scInstrDependence(ctx.get(), a, x, &kind);
    // The kind counts only when a dependence is returned; otherwise the result is folded to -1,
    // the table's mark for independence.
    EXPECT_EQ(dep != 0 ? kind : -1, c.expected);
    if (dep) {
        EXPECT_EQ(scDependenceLatency(kind, x, a), c.latency);
    }
}

// The schedule checker reads the same pairs with rules of its own: left
// adjacent, a pair that needs slots is reported short of them (and only
// such a pair); put the other way round, a dependent pair is reported out
// of order.
TEST_P(PairTest, TheCheckerFindsWhatThePairNeeds)
{
    const PairCase &c = GetParam();
    const LONG b = straight();
    EuInstr *a = add(0, b, c.dstA, in(0, 0), in(0, 1));
    a->opcode = c.opA;
    a->dst.kind = c.dstKindA;
    a->flags = c.flagsA;
    a->texWord = 15u << 25;
    EuInstr *x = add(0, b, c.dstB, c.srcB0, in(0, 2));
    x->opcode = c.opB;
    x->flags = c.flagsB;
    // Taken before the swap, because both checks compare against this original order.
    const sctest::SchedSnapshot recorded = sctest::SchedSnapshot::take(ctx.get(), 0);
    const std::string adjacent = sctest::checkSchedule(recorded, ctx.get());
    const std::string shortOf = "needs " + std::to_string(c.latency);
    EXPECT_EQ(adjacent.find(shortOf) != std::string::npos, c.expected >= 0 && c.latency > 0) << adjacent;
    // The first "needs" must be the expected one, so a different count reported earlier fails;
    // with latency 0 the word must not appear at all.
    EXPECT_EQ(adjacent.find("needs"), c.latency > 0 ? adjacent.find(shortOf) : std::string::npos) << adjacent;
    // x before a.
    ScFunction &f = ctx->work->functions[0];
    ScBlock &blk = f.blocks[b];
    // Both outer neighbours are saved first, since the relinking below overwrites these pointers.
    // The list goes from prior, a, x, following to prior, x, a, following.
    EuInstr *prior = a->prev, *following = x->next;
    x->prev = prior;
    if (prior != nullptr)
        prior->next = x;
    x->next = a;
    a->prev = x;
    a->next = following;
    if (following != nullptr)
        following->prev = a;
    if (blk.firstEu == a)
        blk.firstEu = x;
    if (blk.lastEu == x)
        blk.lastEu = a;
    if (f.firstEu == a)
        f.firstEu = x;
    if (f.lastEu == x)
        f.lastEu = a;
    const std::string swapped = sctest::checkSchedule(recorded, ctx.get());
    // Even a latency of 0 must be reported here, as with WriteAfterWrite.
    EXPECT_EQ(swapped.find("moved before") != std::string::npos, c.expected >= 0) << swapped;
}

// Spaced four apart, so a four-component value at T1 covers 4 to 7 and stops short of T2.
const ULONG T1 = 4, T2 = 8, T3 = 12;
// Rows using T1, T2, T3 share no register: OnlyReadsAreIndependent shows that this alone gives no
// edge, so in the others the edge comes from opcodes and flags. Names become test names and must
// stay unique.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PairTest,
    ::testing::Values(
        PairCase{"ReadAfterWrite", EU_FADD, EU_FADD, 0, T1, T1, T2, 0, 0, SC_EDGE_TRUE, 6},
        PairCase{"WriteAfterWrite", EU_FADD, EU_FADD, 0, T1, T2, T1, 0, 0, SC_EDGE_ORDER, 0},
        PairCase{"WriteAfterRead", EU_FADD, EU_FADD, 0, T1, T2, SC_REG_INPUT_BASE, 0, 0, SC_EDGE_ANTI, 0},
        PairCase{"OnlyReadsAreIndependent", EU_FADD, EU_FADD, 0, T1, T2, T3, 0, 0, -1, 0},
        PairCase{"FetchResultNeedsNoSlots", 0x80131F00u, EU_FADD, 0, T1, T1, T2, 0, 0, SC_EDGE_TRUE, 0},
        PairCase{"AddressIntoRelativeReaderNeedsEleven", EU_SETA, 0xC0070800u, 0, T1, T2, T3, 0,
                 SC_SCHED_REL_DEST | SC_SCHED_REL_INPUT, SC_EDGE_TRUE, 11},
        PairCase{"AddressLoadsStayApart", EU_SETA, EU_SETA, 0, T1, T2, T3, 0, 0, SC_EDGE_TRUE, 6},
        PairCase{"UnitOrder", 0xC0031300u, 0xC0031301u, 0, T1, T2, T3, 0, 0, SC_EDGE_UNIT, 0},
        PairCase{"JumpOrdersEverything", EU_FADD, EU_JUMP, 0, T1, T2, T3, 0, 0, SC_EDGE_ORDER, 0},
        PairCase{"ScratchStoreThenLoad", EU_ITMS, EU_ITML, 0, T1, T2, T3, 0, 0, SC_EDGE_TRUE, 0},
        PairCase{"ScratchLoadThenStore", EU_ITML, EU_ITMS, 0, T1, T2, T3, 0, 0, SC_EDGE_ANTI, 0}),
    [](const ::testing::TestParamInfo<PairCase> &i) { return std::string(i.param.name); });

} // namespace
