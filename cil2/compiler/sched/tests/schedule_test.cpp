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

// One value read by every instruction of a long block, most results never
// read: the live-value count looks each value up once, without a walk of
// its uses, and the schedule keeps its meaning.
TEST_F(ScheduleTest, ALongBlockReadingOneValueThroughoutKeepsItsMeaning)
{
    const LONG b = straight();
    add(0, b, temp(1), in(0, 0), in(0, 1));
    ULONG sum = temp(2);
    add(0, b, sum, temp(1), in(1, 0));
    for (ULONG k = 0; k < 300; ++k) {
        add(0, b, temp(40 + k % 64), temp(1), in(k & 3, (k >> 2) & 3));
        if (k % 10 == 9) {
            add(0, b, temp(3), sum, temp(40 + k % 64));
            sum = temp(3);
        }
    }
    add(0, b, out(0, 0), sum, temp(1));
    add(0, b, out(1, 0), temp(40), temp(41));
    finish(b);
    mainScheduler();
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(5), "");
}

// No rule releases this block: with switch B the long operation, lower than
// its only successor, is lifted past the last level, so the level test
// holds it while an overwriting instruction is still to issue, and that
// instruction follows it. After more empty cycles than the largest latency
// the first ready node issues.
TEST_F(ScheduleTest, ANodeNoRuleReleasesIssuesAfterTheLongestLatency)
{
    const LONG b = straight();
    add(0, b, temp(1), in(0, 0), in(0, 1));
    fetch(b, temp(4), temp(1));
    fetch(b, temp(8), temp(4));
    EuInstr *held = emit(0, b, 0x80021FA0u);
    held->src[0].kind = EU_KIND_GENERAL;
    held->src[0].reg = in(1, 0);
    EuInstr *waiting = emit(0, b, 0x80021FB0u);
    waiting->src[0].kind = EU_KIND_GENERAL;
    waiting->src[0].reg = temp(8);
    waiting->flags |= SC_SCHED_TEX_OVERWRITE;
    add(0, b, out(0, 0), temp(8), temp(9));
    finish(b);
    mainScheduler();
    ctx->work->lateSwitches[2] = 1;
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "") << listsText(ctx.get());
    EXPECT_EQ(held->level, 3) << "lifted past the block's two levels";
    // The wait before it: more empty cycles than the latency of six, and
    // no more.
    ASSERT_NE(held->prev, nullptr);
    ASSERT_EQ(held->prev->opcode, static_cast<ULONG>(EU_NOP)) << listsText(ctx.get());
    EXPECT_EQ(scNopSlots(held->prev), SC_SCHED_LATENCY + 2) << listsText(ctx.get());
    EXPECT_EQ(held->next, waiting);
}

// The shapes whose schedules allocate: the graph and its arrays, the fetch
// padding across a join, the level windows' counters and cuts, and the
// address-setter reload's temporary move, waits and setter copy.
enum class FaultShape { FetchAcrossAJoin, LevelWindows, SetterMoved, SetterCopied, LongBlock };

struct FaultCase {
    const char *name;
    FaultShape shape;
};

class AllocationFailure : public SchedTable<FaultCase>
{
  protected:
    void build(FaultShape shape)
    {
        const LONG b = straight();
        switch (shape) {
        case FaultShape::FetchAcrossAJoin: {
            add(0, b, temp(1), in(0, 0), in(0, 1));
            fetch(b, temp(4), temp(1));
            mul(b, temp(2), temp(4), temp(1));
            const LONG b2 = newBlock(0);
            edge(0, b, b2);
            add(0, b2, out(0, 0), temp(2), temp(5));
            finish(b2);
            return;
        }
        case FaultShape::LevelWindows:
            // Three loads on one level past a width of one.
            ctx->work->lateSwitches[4] = 1;
            imm(b, temp(20), 2);
            for (ULONG k = 0; k < 3; ++k)
                load(b, temp(4 * (k + 1)), temp(20));
            add(0, b, temp(30), temp(4), temp(8));
            add(0, b, out(0, 0), temp(30), temp(12));
            break;
        case FaultShape::SetterMoved:
        case FaultShape::SetterCopied: {
            // A load overwrites the setter's source before the last reader.
            imm(b, temp(20), 2);
            imm(b, temp(24), 1);
            setter(b, temp(20));
            const bool copied = shape == FaultShape::SetterCopied;
            if (copied)
                relative(b, temp(1), temp(20));
            load(b, temp(20), temp(24));
            relative(b, temp(2), temp(20));
            add(0, b, out(0, 0), temp(2), copied ? temp(1) : in(0, 1));
            break;
        }
        case FaultShape::LongBlock:
            // More nodes, ready and available nodes than the first storage.
            for (ULONG k = 0; k < 140; ++k)
                add(0, b, temp(40 + k), in(k & 3, k & 3), in(4, k & 3));
            for (ULONG k = 0; k < 4; ++k)
                add(0, b, out(k, 0), temp(40 + k), temp(100 + k));
            break;
        }
        finish(b);
    }
    // Whether the complete schedule took the path the shape is made for.
    bool reached(FaultShape shape) const
    {
        switch (shape) {
        case FaultShape::FetchAcrossAJoin:
            for (const EuInstr *x = ctx->work->functions[0].firstEu; x != nullptr; x = x->next)
                if (scIsTextureClass(x) && x->next != nullptr && x->next->opcode == EU_NOP &&
                    x->next->src[0].reg == 5)
                    return true;
            return false;
        case FaultShape::LevelWindows:
            return ctx->maxLevelFetches == 2; // the third fetch opened a window
        case FaultShape::SetterMoved:
        case FaultShape::SetterCopied:
            for (const EuInstr *x = ctx->work->functions[0].firstEu; x != nullptr; x = x->next)
                if (x->opcode == EU_SETA && x->src[0].reg >= SC_REG_SECOND_COUNTER_BASE)
                    return true;
            return false;
        case FaultShape::LongBlock:
            return ctx->maxBlockNodes > 140;
        }
        return false;
    }
};

TEST_P(AllocationFailure, EveryAllocationFailureReportsOutOfMemoryAndLeaksNothing)
{
    for (ULONG at = 0;; ++at) {
        close();
        openVertex();
        build(GetParam().shape);
        mainScheduler();
        ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + at);
        const HRESULT hr = scScheduleFunction(ctx.get(), 0);
        const bool failed = TestHeap::get().failAt < static_cast<LONG>(TestHeap::get().allocations);
        TestHeap::get().failAt = -1;
        if (!failed) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(reached(GetParam().shape)) << listsText(ctx.get());
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
        ScValidation v;
        EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << "allocation " << at << ": " << v.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, AllocationFailure,
                         ::testing::Values(FaultCase{"FetchAcrossAJoin", FaultShape::FetchAcrossAJoin},
                                           FaultCase{"LevelWindows", FaultShape::LevelWindows},
                                           FaultCase{"SetterMoved", FaultShape::SetterMoved},
                                           FaultCase{"SetterCopied", FaultShape::SetterCopied},
                                           FaultCase{"LongBlock", FaultShape::LongBlock}),
                         AllocationFailure::caseName);

} // namespace
