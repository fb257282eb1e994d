// The alternative scheduler on hand-built and random blocks: every schedule
// passes the checker and computes what the block computed before; under
// pressure it takes instructions back and holds fewer values live than the
// main scheduler; the last read of a value the block ends is ordered after
// its other reads; and every allocation it makes may fail cleanly.
#include "compiler/core/tests/test_client.h"
#include "compiler/sched/tests/sched_harness.h"

#include <random>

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

    // A block making twenty values from inputs (temporaries 60-79), and the
    // block after it, which they enter live.
    LONG twentyLiveIns()
    {
        const LONG a = straight();
        for (ULONG k = 0; k < 20; ++k)
            mul(a, temp(60 + k), in(k % 4, 0), in(k % 4, 1 + k % 3));
        end(a);
        const LONG b = newBlock(0);
        edge(0, a, b);
        return b;
    }

    HRESULT scheduleAlt(bool fullSearch = false)
    {
        HRESULT hr = scBuildDefUseAllClasses(ctx.get());
        if (hr != S_OK)
            return hr;
        before = sctest::EuProgram::take(ctx.get());
        snap = sctest::SchedSnapshot::take(ctx.get(), 0);
        stats = ScAltStats{};
        stats.fullSearch = fullSearch ? 1 : 0;
        stats.trace = trace.empty() ? nullptr : trace.data();
        stats.traceCapacity = static_cast<ULONG>(trace.size());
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
    std::vector<ScAltEvent> trace; // room for the cycle loop's steps, empty: none kept
};

// The cycle loop's steps replayed: the issue order, cut at each take-back.
// Every take-back restores the cycle and the live values from before its
// node issued (a cut to the block's first issue: cycle 0 and the block's
// live-ins); an instruction issued again keeps the cycle of its first issue,
// and with strictOrder those issued again after one take-back (its maker
// aside, which now follows the ender) come out in the order of those cycles.
// (Where latencies differ, one issued again may not be due yet when a later
// one is: the later one fills the cycle.)
struct Replay {
    std::string fault;
    ULONG takeBacks = 0, toFirst = 0, reissued = 0;
};

Replay replay(const std::vector<ScAltEvent> &trace, ULONG count, bool strictOrder)
{
    Replay r;
    std::vector<ScAltEvent> order; // the issues standing
    std::map<LONG, ULONG> saved;   // node -> cycle of its first issue
    LONG startLive = 0, maker = -1;
    LONG lastSaved = -1;
    auto fail = [&](size_t i, const std::string &what) {
        if (r.fault.empty())
            r.fault = "step " + std::to_string(i) + ": " + what;
    };
    for (size_t i = 0; i < count && i < trace.size(); ++i) {
        const ScAltEvent &e = trace[i];
        if (e.takeBack == 2) {
            order.clear();
            saved.clear();
            startLive = e.live;
            lastSaved = -1;
            maker = -1;
            continue;
        }
        if (e.takeBack == 0) {
            if (e.savedCycle < 0) {
                saved[e.node] = e.cycle;
            } else {
                ++r.reissued;
                if (!saved.count(e.node) || saved[e.node] != static_cast<ULONG>(e.savedCycle))
                    fail(i, "node " + std::to_string(e.node) + " re-issued with saved cycle " +
                                std::to_string(e.savedCycle));
                if (strictOrder && e.node != maker) {
                    if (e.savedCycle <= lastSaved)
                        fail(i, "node " + std::to_string(e.node) + " (saved " + std::to_string(e.savedCycle) +
                                    ") after one saved at " + std::to_string(lastSaved));
                    lastSaved = e.savedCycle;
                }
            }
            order.push_back(e);
            continue;
        }
        ++r.takeBacks;
        size_t p = 0;
        while (p < order.size() && order[p].node != e.node)
            ++p;
        if (p == order.size()) {
            fail(i, "take-back to node " + std::to_string(e.node) + ", which stands nowhere");
            continue;
        }
        if (e.cycle != order[p].cycle || e.live != order[p].live)
            fail(i, "take-back to place " + std::to_string(p) + " restored cycle " + std::to_string(e.cycle) +
                        " and " + std::to_string(e.live) + " live, issued at " + std::to_string(order[p].cycle) +
                        " with " + std::to_string(order[p].live));
        if (p == 0) {
            ++r.toFirst;
            if (e.cycle != 0 || e.live != startLive)
                fail(i, "take-back to the first issue left cycle " + std::to_string(e.cycle));
        }
        order.resize(p);
        maker = e.node;
        lastSaved = -1;
    }
    return r;
}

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

// A long straight line over many temporaries, every fourth instruction a
// load: the live values stay above the limit for long stretches.
void randomLine(SchedHarness &h, ULONG seed, ULONG live, ULONG count)
{
    std::mt19937 rng(seed);
    const LONG b = h.straight();
    const ULONG idx = h.temp(0);
    h.imm(b, idx, 2);
    for (ULONG t = 1; t <= live; ++t)
        h.mul(b, h.temp(t), h.in(t % 4, 0), h.in(t % 4, 1));
    auto any = [&] { return h.temp(1 + rng() % live); };
    for (ULONG k = 0; k < count; ++k) {
        const ULONG d = any();
        if (k % 4 == 3)
            h.load(b, d, idx);
        else
            h.add(0, b, d, any(), any());
    }
    const ULONG acc = h.temp(1);
    for (ULONG t = 2; t <= live; ++t)
        h.add(0, b, acc, acc, h.temp(t));
    h.add(0, b, h.out(0, 0), acc, h.in(0, 3));
    h.finish(b);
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
    const LONG b = twentyLiveIns();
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

// Makers and enders of equal priority: twenty-four values made from inputs
// first in the block, then ten instructions that each end two of the
// twenty values live in, every result read once into an output. A pair
// whose maker's path is as long as its ender's does not lengthen the
// critical path, so the relief takes makers back below the hard limit.
TEST_F(AltSchedule, AMakerAsUrgentAsItsEnderIsTakenBackBelowTheHardLimit)
{
    const LONG b = twentyLiveIns();
    for (ULONG k = 0; k < 24; ++k)
        add(0, b, temp(1 + k), in(k % 4, 0), in((k + 1) % 4, 1));
    for (ULONG j = 0; j < 10; ++j)
        add(0, b, temp(30 + j), temp(60 + 2 * j), temp(60 + 2 * j + 1));
    ULONG slot = 0;
    for (ULONG j = 0; j < 10; ++j, ++slot)
        add(0, b, out(slot / 4, slot % 4), temp(30 + j), in(0, 2));
    for (ULONG k = 0; k < 24; ++k, ++slot)
        add(0, b, out(slot / 4, slot % 4), temp(1 + k), in(1, 2));
    finish(b);
    ASSERT_EQ(scheduleAlt(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(4), "");
    EXPECT_GT(stats.takeBacks, 0u);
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

// The join block's first instruction is short work that the load behind it
// overtakes: the branch into the join reaches the reordered block's new
// first instruction, which takes over its branch count.
TEST_F(AltSchedule, ABranchReachesItsReorderedTargetsNewFirstInstruction)
{
    const ULONG in0 = SC_REG_INPUT_BASE;
    const LONG a = straight();
    const ULONG idx = temp(20);
    imm(a, idx, 1);
    add(0, a, temp(1), in0, in0 + 1);
    add(0, a, temp(5), in0 + 2, in0);
    EuInstr *branch = emit(0, a, EU_IB);
    branch->condCode = 1;
    branch->dst.writeMask = 0;
    branch->src[0].kind = branch->src[1].kind = EU_KIND_GENERAL;
    branch->src[0].reg = temp(1);
    branch->src[1].reg = in0 + 2;
    const LONG other = newBlock(0);
    edge(0, a, other);
    add(0, other, temp(5), in0 + 3, in0);
    const LONG join = newBlock(0);
    edge(0, a, join);
    edge(0, other, join);
    EuInstr *oldFirst = add(0, join, temp(6), in0 + 1, in0 + 2);
    load(join, temp(8), idx);
    add(0, join, temp(7), temp(8), temp(6));
    add(0, join, out(0, 0), temp(7), temp(5));
    finish(join);
    branch->targetBlock = join;
    branch->target = oldFirst;
    ++oldFirst->refCount;
    ASSERT_EQ(scheduleAlt(), S_OK);
    const ScBlock &j = ctx->work->functions[0].blocks[join];
    ASSERT_NE(j.firstEu, oldFirst) << "the load is meant to come first";
    EXPECT_EQ(branch->target, j.firstEu);
    EXPECT_EQ(j.firstEu->refCount, 1);
    EXPECT_EQ(oldFirst->refCount, 0);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(3), "") << listsText(ctx.get());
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

namespace
{

// A block whose only fetch issues first and makes one value, then twenty
// four-value runs: when too many are live, the cheapest pair orders an
// instruction that ends values before the fetch, so the take-back cuts the
// whole list and restarts at cycle 0 with the block's live-ins.
void fetchFirstThenRuns(SchedHarness &h)
{
    const LONG a = h.straight();
    const ULONG idx = h.temp(0);
    h.imm(a, idx, 2);
    for (ULONG k = 0; k < 16; ++k)
        h.mul(a, h.temp(60 + k), h.in(k % 4, 0), h.in(k % 4, 1 + k % 3));
    h.end(a);
    const LONG b = h.newBlock(0);
    h.edge(0, a, b);
    h.load(b, h.temp(1), idx)->dst.writeMask = 1;
    h.add(0, b, h.out(0, 0), h.temp(1), h.in(0, 3));
    // The enders: each ends two live-ins, then a chain long enough that the
    // pair does not lengthen the critical path.
    for (ULONG k = 0; k + 1 < 16; k += 2) {
        const ULONG u = h.temp(80 + k);
        h.add(0, b, u, h.temp(60 + k), h.temp(61 + k));
        for (ULONG s = 0; s < 20; ++s)
            h.add(0, b, u, u, h.in(2, s % 4));
        h.add(0, b, h.out(2 + k / 2, 0), u, h.in(3, 0));
    }
    for (ULONG k = 0; k < 20; ++k)
        h.mul(b, h.temp(2 + k), h.in(0, 0), h.in(1, 0))->runCount = 3;
    const ULONG acc = h.temp(40);
    h.add(0, b, acc, h.temp(2), h.temp(2) + 1);
    for (ULONG k = 0; k < 20; ++k)
        for (ULONG c = k == 0 ? 2 : 0; c < 4; ++c)
            h.add(0, b, acc, acc, h.temp(2 + k) + c);
    h.add(0, b, h.out(1, 0), acc, h.in(1, 0));
    h.finish(b);
}

struct TakeBackCase {
    const char *name;
    void (*build)(SchedHarness &);
    bool toFirst;     // a take-back cuts the block's whole list
    bool strictOrder; // equal latencies: re-issues keep their saved order
};

void PrintTo(const TakeBackCase &c, std::ostream *os)
{
    *os << c.name;
}

class AltTakeBack : public AltSchedule, public ::testing::WithParamInterface<TakeBackCase>
{
};

TEST_P(AltTakeBack, RestoresTheCountsAndReissuesInSavedOrder)
{
    const TakeBackCase &c = GetParam();
    c.build(*this);
    trace.assign(20000, ScAltEvent{});
    ASSERT_EQ(scheduleAlt(), S_OK);
    ASSERT_LE(stats.traceCount, trace.size());
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(7), "");
    const Replay r = replay(trace, stats.traceCount, c.strictOrder);
    EXPECT_EQ(r.fault, "");
    EXPECT_GT(r.takeBacks, 0u);
    EXPECT_GT(r.reissued, 0u);
    EXPECT_EQ(r.toFirst > 0, c.toFirst);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AltTakeBack,
    ::testing::Values(TakeBackCase{"fetchFirstThenRuns", fetchFirstThenRuns, true, false},
                      TakeBackCase{"fortyChains", [](SchedHarness &h) { manyChains(h, 40, 2); }, false, true},
                      TakeBackCase{"twentyFourChains", [](SchedHarness &h) { manyChains(h, 24, 1); }, false, true}),
    [](const ::testing::TestParamInfo<TakeBackCase> &i) { return std::string(i.param.name); });

// Between take-backs the search drops for good the enders issued or paired
// since, and it stops at once while every maker is more urgent than the
// enders it last saw; a take-back brings them all back. The schedules are
// those of a search that scans every ender afresh each time.
TEST_F(AltSchedule, KeptEnderListsScheduleAsAFullScanDoes)
{
    const std::pair<const char *, std::function<void(SchedHarness &)>> programs[] = {
        {"fetchFirstThenRuns", fetchFirstThenRuns},
        {"fortyChains", [](SchedHarness &h) { manyChains(h, 40, 6); }},
        {"line 90", [](SchedHarness &h) { randomLine(h, 3, 90, 400); }},
        {"line 130", [](SchedHarness &h) { randomLine(h, 4, 130, 500); }},
    };
    ULONG takeBacks = 0, hardPairs = 0;
    for (const auto &[name, build] : programs) {
        std::string lists[2];
        for (int full = 0; full < 2; ++full) {
            close();
            openVertex();
            build(*this);
            ASSERT_EQ(scheduleAlt(full != 0), S_OK) << name;
            EXPECT_EQ(fault, "") << name;
            lists[full] = listsText(ctx.get());
            takeBacks += full ? stats.takeBacks : 0;
            hardPairs += full ? stats.hardPairs : 0;
        }
        EXPECT_EQ(lists[0], lists[1]) << name;
    }
    EXPECT_GT(takeBacks, 0u);
    EXPECT_GT(hardPairs, 0u);
}

} // namespace
