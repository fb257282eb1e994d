// The list scheduler on hand-built blocks: latencies kept, fetches padded,
// empty cycles merged into one NOP, fall-through boundaries, the live-value
// choice, progress when no rule lets a node issue, every allocation failing
// in turn, and each kind of instruction the schedule takes from a full pool.
#include "compiler/sched/tests/sched_harness.h"

#include "compiler/dataflow/reg_index.h"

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

// While a schedule runs the operand searches answer from the uses by reader:
// a diamond whose join reads a value of both arms, an undefined read and
// random blocks give the same definitions and uses, in the same order, as
// the walk along each register's definitions.
TEST_F(ScheduleTest, OperandSearchesFromTheUsesByReaderMatchTheWalk)
{
    const ULONG in0 = SC_REG_INPUT_BASE;
    const LONG a = straight();
    add(0, a, temp(5), in0, in0 + 1);
    add(0, a, temp(1), in0 + 1, in0 + 2);
    EuInstr *branch = emit(0, a, EU_IB);
    const ULONG compared[2] = {temp(1), in0 + 2};
    for (ULONG k = 0; k < 2; ++k) {
        branch->src[k].kind = EU_KIND_GENERAL;
        branch->src[k].reg = compared[k];
    }
    branch->condCode = 1;
    branch->dst.writeMask = 0;
    const LONG other = newBlock(0);
    const LONG join = newBlock(0);
    branch->targetBlock = join;
    edge(0, a, other);
    edge(0, a, join);
    edge(0, other, join);
    add(0, other, temp(5), in0 + 3, in0);
    EuInstr *first = add(0, join, temp(6), temp(5), temp(9)); // temp(9) is never written
    branch->target = first;
    ++first->refCount;
    add(0, join, temp(7), temp(6), temp(5));
    add(0, join, out(0, 0), temp(7), temp(1));
    finish(join);
    // Each read: what the search finds per slot, then every definition with
    // its use in turn.
    auto reads = [&] {
        std::vector<LONG> r;
        const ScFunction &f = ctx->work->functions[0];
        for (EuInstr *in = f.firstEu; in != nullptr; in = in->next) {
            for (ULONG slot = 0; slot < 3; ++slot) {
                const EuSource &src = in->src[slot];
                if (!scSourcePresent(in, slot) || src.kind != EU_KIND_GENERAL)
                    continue;
                r.push_back(scGetSourceDef(ctx.get(), in, slot));
                LONG d = -1, u = -1;
                ULONG steps = 0;
                for (bool found = scFindOperandDef(ctx.get(), -1, in, 0, src.reg, &d, &u);
                     found && steps++ < 16; found = scNextDefWithUse(ctx.get(), src.reg, in, &d, &u)) {
                    r.push_back(d);
                    r.push_back(u);
                }
                r.push_back(-9);
            }
            if (in == f.lastEu)
                break;
        }
        return r;
    };
    for (ULONG seed = 0; seed <= 4; ++seed) {
        if (seed > 0) {
            close();
            openVertex();
            randomBlocks(seed, RandomShape{});
        }
        ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
        ScDfIndexScope index(ctx.get());
        ASSERT_EQ(index.result(), S_OK);
        const std::vector<LONG> walked = reads();
        void *mem = nullptr;
        ASSERT_EQ(scOpenUseReaders(ctx.get(), &mem), S_OK);
        ASSERT_NE(mem, nullptr);
        const std::vector<LONG> indexed = reads();
        scCloseUseReaders(ctx.get(), &mem);
        EXPECT_EQ(indexed, walked) << "seed " << seed;
        if (seed == 0) {
            // The join's first read is reached by both arms, its second by none.
            LONG d = -1, u = -1;
            ASSERT_TRUE(scFindOperandDef(ctx.get(), -1, first, 0, temp(5), &d, &u));
            EXPECT_TRUE(scNextDefWithUse(ctx.get(), temp(5), first, &d, &u));
            EXPECT_FALSE(scFindOperandDef(ctx.get(), -1, first, 0, temp(9), &d, &u));
        }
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

// The edge pool starts with a chunk of a thousand edges, and the blocks of a
// function take their edges from it again one after the other.
TEST_F(ScheduleTest, TheEdgePoolStartsSmallAndServesEveryBlockAgain)
{
    std::vector<LONG> blocks{straight()};
    for (ULONG k = 1; k < 4; ++k) {
        blocks.push_back(newBlock(0));
        edge(0, blocks[k - 1], blocks[k]);
    }
    for (LONG b : blocks) {
        add(0, b, temp(1), in(0, 0), in(0, 1));
        add(0, b, temp(2), in(0, 2), temp(1));
        for (ULONG k = 3; k < 200; ++k)
            add(0, b, temp(k), temp(k - 1), temp(k - 2));
        add(0, b, out(0, 0), temp(199), in(0, 3));
    }
    finish(blocks.back());
    Graph g;
    ULONG total = 0;
    for (LONG b : blocks) {
        if (b == blocks.front()) {
            ASSERT_EQ(buildGraph(g, b), S_OK);
        } else {
            ASSERT_EQ(scBuildDependenceGraph(&ctx->work->functions[0].blocks[b], 0, &g.st, &g.sw), S_OK);
        }
        scSchedFreeLevels(&g.st);
        EXPECT_LT(g.st.edgeCount, 1024u);
        total += g.st.edgeCount;
    }
    EXPECT_GT(total, 1024u) << "more edges than the first chunk holds";
    ASSERT_NE(g.st.edgePool.chunks, nullptr);
    EXPECT_EQ(*static_cast<void **>(g.st.edgePool.chunks), nullptr) << "one chunk";
    EXPECT_EQ(TestHeap::get().live.at(g.st.edgePool.chunks), 1024 * sizeof(ScSchedEdge) + 8);
}

// Past the first chunk each next one holds twice as many edges, up to the
// full chunk of the pool's size.
TEST_F(ScheduleTest, TheEdgePoolsChunksDoubleUpToTheFullChunk)
{
    Graph g;
    ASSERT_EQ(scSchedAllocState(ctx.get(), &g.st), S_OK);
    g.allocated = true;
    ScFreeList &pool = g.st.edgePool;
    std::vector<ULONG> sizes;
    for (ULONG k = 0; sizes.size() < 7; ++k) {
        const void *chunks = pool.chunks;
        ASSERT_NE(scFreeListAlloc(ctx.get(), &pool), nullptr) << k;
        if (pool.chunks != chunks)
            sizes.push_back((TestHeap::get().live.at(pool.chunks) - 8) / sizeof(ScSchedEdge));
    }
    const ULONG full = pool.perChunk;
    EXPECT_EQ(sizes, (std::vector<ULONG>{1024, 2048, 4096, 8192, full, full, full}));
    EXPECT_GT(full, 8192u);
    EXPECT_LT(full, 16384u);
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

// A subroutine whose schedule starts with another instruction: the main
// program's call reaches the new first one, not the one that started the
// list before, under either scheduler (true: the alternative).
class ScheduleCalls : public ::testing::TestWithParam<bool>
{
};
TEST_P(ScheduleCalls, TheCallReachesTheSubroutinesNewFirstInstruction)
{
    SchedHarness h;
    h.openVertex(64, 2);
    const LONG body = h.callee();
    EuInstr *first = h.add(1, body, h.out(1, 0), h.in(0, 0), h.in(0, 1)); // read by nothing
    h.add(1, body, SchedHarness::temp(1), h.in(1, 0), h.in(1, 1));
    h.add(1, body, SchedHarness::temp(2), SchedHarness::temp(1), SchedHarness::temp(1))->opcode = EU_FMUL;
    h.add(1, body, h.out(0, 0), SchedHarness::temp(2), h.in(0, 0));
    h.finishCallee(body);
    ASSERT_EQ(scBuildDefUseAllClasses(h.ctx.get()), S_OK);
    ASSERT_EQ(GetParam() ? scScheduleFunctionAlt(h.ctx.get(), 1) : scScheduleFunction(h.ctx.get(), 1), S_OK);
    const EuInstr *entry = h.ctx->work->functions[1].firstEu;
    ASSERT_NE(entry, first) << "the chain's head is scheduled first";
    EXPECT_EQ(h.ctx->work->functions[1].blocks[body].firstEu, entry);
    EXPECT_EQ(h.callSite->target, entry);
    h.close();
}
INSTANTIATE_TEST_SUITE_P(BothSchedulers, ScheduleCalls, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "alt" : "main"; });

// The shapes whose schedules allocate: the graph and its arrays, the fetch
// padding across a join, the level windows' counters and cuts, the
// address-setter reload's temporary move, waits and setter copy, the empty
// cycles of a chain, and the padding of a fall-through join and of a loop
// edge before a relative reader.
enum class FaultShape {
    FetchAcrossAJoin,
    LevelWindows,
    SetterMoved,
    SetterCopied,
    LongBlock,
    Chain,
    SetterBeforeAJoin,
    SetterBeforeTheLoopBranch
};

void buildShape(SchedHarness &h, FaultShape shape)
{
    const LONG b = h.straight();
    switch (shape) {
    case FaultShape::FetchAcrossAJoin: {
        h.add(0, b, h.temp(1), h.in(0, 0), h.in(0, 1));
        h.fetch(b, h.temp(4), h.temp(1));
        h.mul(b, h.temp(2), h.temp(4), h.temp(1));
        const LONG b2 = h.newBlock(0);
        h.edge(0, b, b2);
        h.add(0, b2, h.out(0, 0), h.temp(2), h.temp(5));
        h.finish(b2);
        return;
    }
    case FaultShape::LevelWindows:
        // Three loads on one level past a width of one.
        h.ctx->work->lateSwitches[4] = 1;
        h.imm(b, h.temp(20), 2);
        for (ULONG k = 0; k < 3; ++k)
            h.load(b, h.temp(4 * (k + 1)), h.temp(20));
        h.add(0, b, h.temp(30), h.temp(4), h.temp(8));
        h.add(0, b, h.out(0, 0), h.temp(30), h.temp(12));
        break;
    case FaultShape::SetterMoved:
    case FaultShape::SetterCopied: {
        // A load overwrites the setter's source before the last reader.
        h.imm(b, h.temp(20), 2);
        h.imm(b, h.temp(24), 1);
        h.setter(b, h.temp(20));
        const bool copied = shape == FaultShape::SetterCopied;
        if (copied)
            h.relative(b, h.temp(1), h.temp(20));
        h.load(b, h.temp(20), h.temp(24));
        h.relative(b, h.temp(2), h.temp(20));
        h.add(0, b, h.out(0, 0), h.temp(2), copied ? h.temp(1) : h.in(0, 1));
        break;
    }
    case FaultShape::LongBlock:
        // More nodes, ready and available nodes than the first storage.
        for (ULONG k = 0; k < 140; ++k)
            h.add(0, b, h.temp(40 + k), h.in(k & 3, k & 3), h.in(4, k & 3));
        for (ULONG k = 0; k < 4; ++k)
            h.add(0, b, h.out(k, 0), h.temp(40 + k), h.temp(100 + k));
        break;
    case FaultShape::Chain:
        // Each reader waits for the value before it.
        h.add(0, b, h.temp(1), h.in(0, 0), h.in(0, 1));
        h.mul(b, h.temp(2), h.temp(1), h.in(0, 2));
        h.add(0, b, h.out(0, 0), h.temp(2), h.in(0, 3));
        break;
    case FaultShape::SetterBeforeAJoin: {
        // The setter ends its block; the relative reader in the next block
        // waits behind the borrowed instruction.
        h.imm(b, h.temp(20), 2);
        h.setter(b, h.temp(20));
        const LONG b2 = h.newBlock(0);
        h.edge(0, b, b2);
        h.add(0, b2, h.temp(1), h.in(1, 0), h.in(1, 1));
        h.relative(b2, h.temp(2), h.in(0, 1));
        h.add(0, b2, h.out(0, 0), h.temp(1), h.temp(2));
        h.finish(b2);
        return;
    }
    case FaultShape::SetterBeforeTheLoopBranch: {
        // The loop head reads the address the end of the loop sets.
        const LONG head = h.newBlock(0);
        h.edge(0, b, head);
        h.relative(head, h.temp(1), h.in(0, 1));
        const LONG end = h.newBlock(0);
        h.edge(0, head, end);
        h.imm(end, h.temp(20), 2);
        h.setter(end, h.temp(20));
        EuInstr *back = h.emit(0, end, EU_JUMP);
        back->src[0].kind = EU_KIND_IMMEDIATE;
        back->flags2 |= SC_SCHED_F2_LOOP_BRANCH;
        back->targetBlock = head;
        h.edge(0, end, head);
        h.ctx->work->functions[0].blocks[head].flags |= SC_BLOCK_KEPT_JUMP_TARGET;
        const LONG exit = h.newBlock(0);
        h.edge(0, end, exit);
        h.add(0, exit, h.out(0, 0), h.temp(1), h.in(0, 2));
        h.finish(exit);
        return;
    }
    }
    h.finish(b);
}

struct FaultCase {
    const char *name;
    FaultShape shape;
};

class AllocationFailure : public SchedTable<FaultCase>
{
  protected:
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
        default:
            return false;
        }
    }
};

TEST_P(AllocationFailure, EveryAllocationFailureReportsOutOfMemoryAndLeaksNothing)
{
    for (ULONG at = 0;; ++at) {
        close();
        openVertex();
        buildShape(*this, GetParam().shape);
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

// ---- Instructions from a full pool ---------------------------------------------

// What the schedule takes from the instruction pool, told by what it is in
// the scheduled lists (made is the pool's count before the schedule).
enum class Taken {
    FetchPadding,
    EmptyCycle,
    ReloadMove,
    ReloadWait,
    SetterCopy,
    AddressWait,
    JoinPad,
    LoopPad
};

struct PoolCase {
    const char *name;
    FaultShape shape;
    Taken taken;
};

void PrintTo(const PoolCase &c, std::ostream *os)
{
    *os << c.name;
}

class PoolFailure : public SchedTable<PoolCase>
{
  protected:
    // The first instruction of its kind the schedule made, or null.
    const EuInstr *taken(Taken kind, ULONG made) const
    {
        const ScFunction &f = ctx->work->functions[0];
        for (const EuInstr *x = f.firstEu; x != nullptr; x = x->next) {
            if (x->id < made)
                continue;
            const EuInstr *p = x->prev;
            const bool nop = x->opcode == EU_NOP;
            const bool found = [&] {
                switch (kind) {
                case Taken::FetchPadding:
                    return nop && (x->flags & SC_SCHED_NOP_CONT) && p != nullptr && scIsTextureClass(p);
                case Taken::EmptyCycle:
                    return nop && !(x->flags & SC_SCHED_NOP_CONT);
                case Taken::ReloadMove:
                    return x->opcode == EU_MOV;
                case Taken::ReloadWait:
                    return nop && p != nullptr && p->opcode == EU_MOV;
                case Taken::SetterCopy:
                    return x->opcode == EU_SETA;
                case Taken::AddressWait:
                    return nop && p != nullptr && p->opcode == EU_SETA &&
                           scNopSlots(x) == SC_SCHED_ADDR_LATENCY;
                case Taken::JoinPad:
                    return nop && p != nullptr && p->opcode == EU_SETA && x == f.blocks[2].lastEu;
                case Taken::LoopPad:
                    return nop && x->next != nullptr && (x->next->flags2 & SC_SCHED_F2_LOOP_BRANCH);
                }
                return false;
            }();
            if (found)
                return x;
        }
        return nullptr;
    }
    // Takes instructions until the pool's last chunk has room for free more.
    void leaveRoom(ULONG free)
    {
        for (ULONG guard = 0; guard < 1000; ++guard) {
            const ScPool *last = &ctx->euPool;
            while (last->next != nullptr)
                last = last->next;
            if (last->capacity - last->used == free)
                return;
            ASSERT_NE(scMakeNop(ctx.get(), 0, -1, -1), nullptr);
        }
        FAIL() << "the pool never had room for " << free;
    }
    // Uses up the arena, so that a new chunk takes a new block from the heap.
    void fillArena()
    {
        ScArena *a = ctx->arena;
        for (;;) {
            ULONG room = 0;
            for (const ScArenaBlock *p = a->first; p != nullptr; p = p->next)
                room = p->size - p->used > room ? p->size - p->used : room;
            if (room < 64)
                return;
            void *mem = nullptr;
            ASSERT_EQ(scArenaAlloc(a, (room - 32) & ~15u, &mem), 0);
        }
    }
    void build()
    {
        // A small arena: the runs open many contexts, and the emulator's
        // address space has room for only so many large ones.
        close();
        open(RA_VERTEX_30, 1, 64, 256 * 1024);
        buildShape(*this, GetParam().shape);
        mainScheduler();
        ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    }
};

// The instruction of the row's kind is the one that finds the pool full and
// the arena used up: every allocation of the schedule failing in turn, that
// one included, gives E_OUTOFMEMORY and whole lists.
TEST_P(PoolFailure, AnInstructionFromAFullPoolFailsCleanly)
{
    const PoolCase &c = GetParam();
    build();
    ULONG made = scPoolUsed(&ctx->euPool);
    ASSERT_EQ(scScheduleFunction(ctx.get(), 0), S_OK);
    const EuInstr *first = taken(c.taken, made);
    ASSERT_NE(first, nullptr) << listsText(ctx.get());
    const ULONG ordinal = first->id - made; // instructions the schedule took before it
    const ULONG chunk = ctx->euPool.capacity;
    for (ULONG at = 0;; ++at) {
        build();
        leaveRoom(ordinal % chunk);
        fillArena();
        made = scPoolUsed(&ctx->euPool);
        const ULONG blocks = ctx->arena->blockCount;
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + at);
        const HRESULT hr = scScheduleFunction(ctx.get(), 0);
        const bool failed = TestHeap::get().failAt < static_cast<LONG>(TestHeap::get().allocations);
        TestHeap::get().failAt = -1;
        ScValidation v;
        EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << "allocation " << at << ": " << v.message;
        if (!failed) {
            EXPECT_EQ(hr, S_OK);
            const EuInstr *x = taken(c.taken, made);
            ASSERT_NE(x, nullptr) << listsText(ctx.get());
            EXPECT_EQ(x->id % chunk, 0u) << "it opened a chunk";
            EXPECT_GT(ctx->arena->blockCount, blocks) << "from a new arena block";
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PoolFailure,
    ::testing::Values(PoolCase{"TheFetchPadding", FaultShape::FetchAcrossAJoin, Taken::FetchPadding},
                      PoolCase{"AnEmptyCycle", FaultShape::Chain, Taken::EmptyCycle},
                      PoolCase{"TheReloadMove", FaultShape::SetterMoved, Taken::ReloadMove},
                      PoolCase{"TheWaitAfterTheReloadMove", FaultShape::SetterMoved, Taken::ReloadWait},
                      PoolCase{"TheSetterCopy", FaultShape::SetterCopied, Taken::SetterCopy},
                      PoolCase{"TheWaitAfterTheMovedSetter", FaultShape::SetterMoved, Taken::AddressWait},
                      PoolCase{"TheWaitAfterTheSetterCopy", FaultShape::SetterCopied, Taken::AddressWait},
                      PoolCase{"TheJoinPadding", FaultShape::SetterBeforeAJoin, Taken::JoinPad},
                      PoolCase{"TheLoopPadding", FaultShape::SetterBeforeTheLoopBranch, Taken::LoopPad}),
    PoolFailure::caseName);

} // namespace
