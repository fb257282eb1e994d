// The list scheduler on hand-built blocks: latencies kept, fetches padded,
// empty cycles merged into one NOP, fall-through boundaries, the live-value
// choice, progress when no rule lets a node issue, and every allocation
// failing in turn.
#include "compiler/sched/tests/sched_harness.h"

namespace
{

class ScheduleTest : public ::testing::Test, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_F(ScheduleTest, ReaderStaysSixSlotsAfterItsProducerInOneMergedNop)
{
    const LONG b = straight();
    EuInstr *p = add(0, b, temp(1), in(0, 0), in(0, 1));
    EuInstr *r = mul(b, temp(2), temp(1), temp(1));
    add(0, b, out(0, 0), temp(2), in(0, 0));
    finish(b);
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(1), "");
    const std::vector<EuInstr *> l = list(b);
    EXPECT_EQ(gap(l, p, r), 6u);
    // One NOP of count 5 fills the wait, not six NOPs.
    ULONG nops = 0;
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i]->opcode == EU_NOP) {
            ++nops;
            if (i > 0 && l[i - 1] == p) {
                EXPECT_EQ(l[i]->src[0].reg, 5u);
            }
        }
    EXPECT_EQ(nops, 2u); // between the producer, its reader and the output write
}

TEST_F(ScheduleTest, IndependentWorkFillsTheWaitInsteadOfNops)
{
    const LONG b = straight();
    EuInstr *p = add(0, b, temp(1), in(0, 0), in(0, 1));
    EuInstr *r = mul(b, temp(2), temp(1), temp(1));
    for (ULONG k = 0; k < 6; ++k)
        add(0, b, temp(10 + k), in(1, k & 3), in(2, k & 3));
    add(0, b, out(0, 0), temp(2), temp(10));
    for (ULONG k = 1; k < 6; ++k)
        add(0, b, out(1 + k, 0), temp(10 + k), in(0, 0));
    finish(b);
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(2), "");
    const std::vector<EuInstr *> l = list(b);
    EXPECT_GE(gap(l, p, r), 6u);
    // Something other than padding sits between the two.
    bool work = false;
    bool between = false;
    for (const EuInstr *x : l) {
        if (x == r)
            break;
        if (between && x->opcode != EU_NOP)
            work = true;
        if (x == p)
            between = true;
    }
    EXPECT_TRUE(work);
}

TEST_F(ScheduleTest, EveryFetchIsFollowedByItsPaddingAndReadersWaitForTheLevel)
{
    const LONG b = straight();
    add(0, b, temp(1), in(0, 0), in(0, 1));
    EuInstr *f1 = fetch(b, temp(4), temp(1));
    EuInstr *f2 = fetch(b, temp(8), temp(4));
    add(0, b, out(0, 0), temp(8), temp(4));
    finish(b);
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(f1->level, 1);
    EXPECT_EQ(f2->level, 2);
    EXPECT_EQ(f1->next->opcode, static_cast<ULONG>(EU_NOP));
    EXPECT_EQ(f1->next->src[0].reg, 5u);
    EXPECT_TRUE(f1->next->flags & SC_SCHED_NOP_CONT);
}

TEST_F(ScheduleTest, FallThroughBlockKeepsSixSlotsBeforeTheNextBlocksReader)
{
    const LONG b1 = straight();
    for (ULONG k = 0; k < 3; ++k)
        add(0, b1, temp(10 + k), in(1, k), in(2, k));
    EuInstr *p = add(0, b1, temp(1), in(0, 0), in(0, 1));
    const LONG b2 = newBlock(0);
    edge(0, b1, b2);
    EuInstr *r = add(0, b2, out(0, 0), temp(1), temp(10));
    add(0, b2, out(1, 0), temp(11), temp(12));
    finish(b2);
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(4), "");
    // The borrowed instruction went back to its own block.
    EXPECT_EQ(ctx->work->functions[0].blocks[b2].firstEu, r);
    EXPECT_EQ(r->flags & SC_SCHED_SLOT_MASK, 0u);
    ULONG s = 0;
    for (const EuInstr *x = p->next; x != r; x = x->next)
        s += x->opcode == EU_NOP ? x->src[0].reg + 1 : 1;
    EXPECT_GE(s, 6u);
}

TEST_F(ScheduleTest, RandomBlocksKeepTheirMeaningAndPassTheChecker)
{
    for (ULONG seed = 1; seed <= 12; ++seed) {
        close();
        openVertex();
        randomBlocks(seed, RandomShape{});
        ASSERT_EQ(schedule(), S_OK) << "seed " << seed;
        EXPECT_EQ(fault, "") << "seed " << seed;
        EXPECT_EQ(same(seed), "") << "seed " << seed << "\n" << listsText(ctx.get());
    }
}

TEST_F(ScheduleTest, EveryAllocationFailureReportsOutOfMemoryAndLeaksNothing)
{
    for (ULONG at = 0;; ++at) {
        close();
        openVertex();
        const LONG b = straight();
        add(0, b, temp(1), in(0, 0), in(0, 1));
        fetch(b, temp(4), temp(1));
        mul(b, temp(2), temp(4), temp(1));
        const LONG b2 = newBlock(0);
        edge(0, b, b2);
        add(0, b2, out(0, 0), temp(2), temp(5));
        finish(b2);
        mainScheduler();
        ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + at);
        const HRESULT hr = scScheduleFunction(ctx.get(), 0);
        const bool failed = TestHeap::get().failAt < static_cast<LONG>(TestHeap::get().allocations);
        TestHeap::get().failAt = -1;
        if (!failed) {
            EXPECT_EQ(hr, S_OK);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
        ScValidation v;
        EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << "allocation " << at << ": " << v.message;
    }
}

} // namespace
