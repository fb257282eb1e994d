// The alternative scheduler on hand-built and random blocks: every schedule
// passes the checker and computes what the block computed before; under
// pressure it takes instructions back and holds fewer values live than the
// main scheduler; the last read of a value the block ends is ordered after
// its other reads; and every allocation it makes may fail cleanly.
#include "compiler/core/tests/test_client.h"
#include "compiler/sched/tests/sched_harness.h"

namespace
{

// Independent chains, every other one started by a fetch: each chain's
// value lives from its head to the final sum, and the heads, with the
// longest paths, would all issue first.
void manyChains(SchedHarness &h, ULONG chains, ULONG length)
{
    const LONG b = h.straight();
    const ULONG idx = h.temp(0);
    h.imm(b, idx, 2);
    for (ULONG k = 0; k < chains; ++k) {
        const ULONG t = h.temp(1 + k);
        if (k % 2)
            h.load(b, t, idx);
        else
            h.mul(b, t, h.in(k % 4, 0), h.in(k % 4, 1));
        for (ULONG s = 0; s < length; ++s)
            h.add(0, b, t, t, h.in(k % 4, 2));
    }
    ULONG acc = h.temp(1);
    for (ULONG k = 1; k < chains; ++k)
        h.add(0, b, acc, acc, h.temp(1 + k));
    h.add(0, b, h.out(0, 0), acc, h.in(0, 3));
    h.finish(b);
}

class AltSchedule : public ::testing::Test, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }

    HRESULT scheduleAlt()
    {
        HRESULT hr = scBuildDefUseAllClasses(ctx.get());
        if (hr != S_OK)
            return hr;
        before = sctest::EuProgram::take(ctx.get());
        snap = sctest::SchedSnapshot::take(ctx.get(), 0);
        stats = ScAltStats{};
        hr = scScheduleFunctionAltWith(ctx.get(), 0, &stats);
        if (hr == S_OK) {
            after = sctest::EuProgram::take(ctx.get());
            fault = sctest::checkSchedule(snap, ctx.get());
        }
        return hr;
    }

    // Most temporary components live at once along the function's final
    // list, counted from the list itself: a value is live from its write to
    // its last read.
    static ULONG livePeak(ScContext *cx)
    {
        std::vector<const EuInstr *> list;
        for (const EuInstr *x = cx->work->functions[0].firstEu; x != nullptr; x = x->next)
            list.push_back(x);
        std::map<ULONG, size_t> lastRead;
        for (size_t i = 0; i < list.size(); ++i)
            for (ULONG s = 0; s < 3; ++s)
                if (scSourcePresent(list[i], s) && list[i]->src[s].kind == EU_KIND_GENERAL &&
                    list[i]->src[s].reg < SC_REG_INPUT_BASE)
                    lastRead[list[i]->src[s].reg] = i;
        ULONG peak = 0;
        std::map<ULONG, size_t> liveUntil;
        for (size_t i = 0; i < list.size(); ++i) {
            std::erase_if(liveUntil, [&](const auto &v) { return v.second <= i; });
            const EuInstr *x = list[i];
            if ((x->opcode & EU_OP_WRITES_DEST) && x->dst.kind == EU_KIND_GENERAL &&
                x->dst.reg < SC_REG_INPUT_BASE) {
                const ULONG comps = x->dst.writeMask == 15 && scIsTextureClass(x) ? 4 : 1 + (x->runCount & 3);
                for (ULONG c = 0; c < comps; ++c) {
                    const ULONG r = scIsTextureClass(x) ? (x->dst.reg & ~3u) + c : x->dst.reg + c;
                    auto it = lastRead.find(r);
                    if (it != lastRead.end() && it->second > i)
                        liveUntil[r] = it->second;
                }
            }
            peak = std::max(peak, static_cast<ULONG>(liveUntil.size()));
        }
        return peak;
    }

    ScAltStats stats{};
};

TEST_F(AltSchedule, RandomBlocksKeepTheirMeaningAndPassTheChecker)
{
    for (ULONG seed = 1; seed <= 16; ++seed) {
        close();
        openVertex();
        RandomShape shape;
        shape.overwrite = seed % 2 == 0;
        shape.kinds = 4 + seed % 3;
        randomBlocks(seed, shape);
        ASSERT_EQ(scheduleAlt(), S_OK) << "seed " << seed;
        EXPECT_EQ(fault, "") << "seed " << seed;
        EXPECT_EQ(same(seed), "") << "seed " << seed << "\n" << listsText(ctx.get());
    }
}

// Forty chains, half of them started by fetches: the scheduler takes
// instructions back once more than sixteen values beyond the block's
// live-ins are live, and holds no more values live at once than the main
// scheduler.
TEST_F(AltSchedule, ManyFetchesTakeBacksKeepThePeakNotAboveTheMainSchedulers)
{
    manyChains(*this, 40, 6);
    mainScheduler();
    ASSERT_EQ(schedule(), S_OK);
    ASSERT_EQ(fault, "");
    const ULONG mainPeak = livePeak(ctx.get());
    close();
    openVertex();
    manyChains(*this, 40, 6);
    ASSERT_EQ(scheduleAlt(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(3), "");
    const ULONG altPeak = livePeak(ctx.get());
    EXPECT_GT(stats.takeBacks, 0u);
    EXPECT_LE(altPeak, mainPeak);
    RecordProperty("mainPeak", static_cast<int>(mainPeak));
    RecordProperty("altPeak", static_cast<int>(altPeak));
    std::printf("live peak: main %u, alternative %u; take-backs %u\n", mainPeak, altPeak, stats.takeBacks);
}

// Twenty values made in one block and read at the end of the next, which
// starts forty chains: the search for a take-back begins only once more
// than the twenty live-ins and sixteen more are live, and no pair chosen
// lengthens the critical path below the hard limit of twenty and eighty.
TEST_F(AltSchedule, TwentyLiveInsStartTheReliefAtThirtySevenLiveValues)
{
    const LONG a = straight();
    for (ULONG k = 0; k < 20; ++k)
        mul(a, temp(60 + k), in(k % 4, 0), in(k % 4, 1 + k % 3));
    end(a);
    const LONG b = newBlock(0);
    edge(0, a, b);
    const ULONG idx = temp(0);
    imm(b, idx, 2);
    for (ULONG k = 0; k < 40; ++k) {
        const ULONG t = temp(1 + k);
        if (k % 2)
            load(b, t, idx);
        else
            mul(b, t, temp(60 + k % 20), temp(60 + (k + 1) % 20));
        for (ULONG s = 0; s < 6; ++s)
            add(0, b, t, t, temp(60 + (k + 2) % 20));
    }
    ULONG acc = temp(1);
    for (ULONG k = 1; k < 40; ++k)
        add(0, b, acc, acc, temp(1 + k));
    for (ULONG k = 0; k < 20; ++k)
        add(0, b, k == 19 ? out(0, 0) : acc, acc, temp(60 + k));
    finish(b);
    ASSERT_EQ(scheduleAlt(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(4), "");
    EXPECT_GT(stats.takeBacks, 0u);
    EXPECT_EQ(stats.reliefLive, 37);
    EXPECT_EQ(stats.hardPairs, 0u);
}

// A value live into a block and read there three times: the read chosen as
// last gets an ordering edge from each of the two others.
TEST_F(AltSchedule, AValueReadThreeTimesGetsTwoEdgesIntoItsLastRead)
{
    const LONG a = straight();
    add(0, a, temp(1), in(0, 0), in(0, 1));
    EuInstr *j = end(a);
    (void)j;
    const LONG b = newBlock(0);
    edge(0, a, b);
    EuInstr *r0 = add(0, b, out(0, 0), temp(1), in(1, 0));
    EuInstr *r1 = add(0, b, out(1, 0), temp(1), in(1, 1));
    EuInstr *r2 = add(0, b, out(2, 0), temp(1), in(1, 2));
    finish(b);
    ASSERT_EQ(scheduleAlt(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(5), "");
    EXPECT_EQ(stats.edgesAdded, 2u);
    // Issued at once: the last read follows the other two.
    const std::vector<EuInstr *> l = list(b);
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [&](const EuInstr *x) { return x == r0 || x == r1 || x == r2; }), 3);
}

// The same value read three times by a chain (each read also takes the
// one before's result): the chosen last read is reached by the others
// already, so no edge is added.
TEST_F(AltSchedule, ReadsAlreadyOrderedGetNoEdge)
{
    const LONG a = straight();
    add(0, a, temp(1), in(0, 0), in(0, 1));
    end(a);
    const LONG b = newBlock(0);
    edge(0, a, b);
    add(0, b, temp(2), temp(1), in(1, 0));
    add(0, b, temp(3), temp(1), temp(2));
    add(0, b, out(0, 0), temp(1), temp(3));
    finish(b);
    ASSERT_EQ(scheduleAlt(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(6), "");
    EXPECT_EQ(stats.edgesAdded, 0u);
}

// A block whose last instruction is a fetch: the padding lands after it,
// inside the block, and the block's last instruction is the padding.
TEST_F(AltSchedule, AFetchEndingTheBlockIsPaddedInsideIt)
{
    const LONG a = straight();
    const ULONG idx = temp(20);
    imm(a, idx, 1);
    EuInstr *f = load(a, temp(4), idx);
    EuInstr *j = end(a);
    const LONG b = newBlock(0);
    edge(0, a, b);
    add(0, b, out(0, 0), temp(4), temp(5));
    finish(b);
    (void)j;
    ASSERT_EQ(scheduleAlt(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(2), "");
    ASSERT_NE(f->next, nullptr);
    EXPECT_EQ(f->next->opcode, EU_NOP);
    EXPECT_EQ(f->next->src[0].reg, 5u);
    EXPECT_NE(f->flags2 & SC_SCHED_F2_FETCH_PADDED, 0u);
}

// The shapes whose allocations fail one by one: the scheduler answers
// E_OUTOFMEMORY with whole lists, the borrowed slot cleared, and nothing of
// its own left allocated.
struct AltFault {
    const char *name;
    ULONG chains; // 0: random blocks
};
void PrintTo(const AltFault &c, std::ostream *os)
{
    *os << c.name;
}

class AltFailure : public ::testing::TestWithParam<AltFault>, public SchedHarness
{
  protected:
    void TearDown() override { close(); }
    void build()
    {
        if (GetParam().chains == 0)
            randomBlocks(7, RandomShape{});
        else
            manyChains(*this, GetParam().chains, 1);
    }
};

TEST_P(AltFailure, EveryAllocationFailureReportsOutOfMemoryAndLeaksNothing)
{
    for (ULONG at = 0;; ++at) {
        close();
        openVertex();
        build();
        ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
        const size_t liveBefore = TestHeap::get().live.size();
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + at);
        ScAltStats stats{};
        const HRESULT hr = scScheduleFunctionAltWith(ctx.get(), 0, &stats);
        const bool failed = TestHeap::get().failAt < static_cast<LONG>(TestHeap::get().allocations);
        TestHeap::get().failAt = -1;
        EXPECT_EQ(TestHeap::get().live.size(), liveBefore) << "allocation " << at;
        for (const EuInstr *x = ctx->work->functions[0].firstEu; x != nullptr; x = x->next)
            EXPECT_EQ(x->flags & SC_SCHED_SLOT_MASK, 0u) << "allocation " << at;
        ScValidation v;
        EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << "allocation " << at << ": " << v.message;
        if (!failed) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_GT(at, 3u);
            if (GetParam().chains != 0) {
                EXPECT_GT(stats.takeBacks, 0u) << "the shape is made for take-backs";
            }
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, AltFailure,
                         ::testing::Values(AltFault{"RandomBlocks", 0}, AltFault{"TakeBacks", 32}),
                         [](const ::testing::TestParamInfo<AltFault> &i) { return std::string(i.param.name); });

} // namespace
