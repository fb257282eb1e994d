// Edge cases of the list scheduler and the boundary padding as tables: the
// candidate choice by live-value pressure, the empty cycle after a
// reciprocal-family instruction under the chip bits, and the address
// latency of eleven slots across a fall-through join and a loop edge.
#include "compiler/sched/tests/sched_harness.h"

namespace
{

// ---- Candidate choice by pressure ------------------------------------------

struct PressureCase {
    const char *name;
    ULONG liveValues; // values live through the middle block
    bool killerFirst; // the candidate that ends a value's life issues first
};

void PrintTo(const PressureCase &c, std::ostream *os)
{
    *os << c.name;
}

class PressureChoice : public ::testing::TestWithParam<PressureCase>, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

// The middle block holds two candidates that become due in one cycle, both
// reading one fresh value: one of high priority that makes a new value, and
// one of priority 1 that also reads the last use of a value live into the
// block (so the live count does not grow). Below 40 live values the priority
// decides; from 40 on the smaller live-value delta.
TEST_P(PressureChoice, PriorityBelowFortyLiveValuesTheLiveValueDeltaAbove)
{
    const PressureCase &c = GetParam();
    const LONG a = straight();
    for (ULONG k = 0; k < c.liveValues; ++k)
        add(0, a, temp(40 + k), in(k & 3, k & 3), in(4, k & 3));
    add(0, a, temp(39), in(4, 0), in(4, 1)); // its last use is the killer
    const LONG b = newBlock(0);
    edge(0, a, b);
    add(0, b, temp(31), in(6, 0), in(6, 1)); // taken as the first block's last
    add(0, b, temp(29), in(5, 2), in(5, 3));
    EuInstr *maker = add(0, b, temp(33), temp(29), in(7, 1));
    EuInstr *killer = add(0, b, temp(32), temp(29), temp(39));
    mul(b, temp(34), temp(33), temp(33));
    mul(b, temp(35), temp(34), temp(34));
    const LONG d = newBlock(0);
    edge(0, b, d);
    add(0, d, temp(36), temp(31), temp(32));
    add(0, d, temp(37), temp(36), in(7, 1)); // the maker's input stays live
    ULONG sum = temp(37);
    for (ULONG k = 0; k < c.liveValues; ++k) {
        add(0, d, temp(200 + k), sum, temp(40 + k));
        sum = temp(200 + k);
    }
    add(0, d, out(0, 0), sum, temp(35));
    finish(d);
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(11), "");
    const std::vector<EuInstr *> l = list(b);
    const auto at = [&](const EuInstr *x) { return std::find(l.begin(), l.end(), x) - l.begin(); };
    ASSERT_LT(at(killer), static_cast<ptrdiff_t>(l.size()));
    ASSERT_LT(at(maker), static_cast<ptrdiff_t>(l.size()));
    EXPECT_EQ(at(killer) < at(maker), c.killerFirst) << listsText(ctx.get());
}

INSTANTIATE_TEST_SUITE_P(Levels, PressureChoice,
                         ::testing::Values(PressureCase{"LevelZeroTakesThePriority", 20, false},
                                           PressureCase{"LevelOneTakesTheSmallerDelta", 40, true},
                                           PressureCase{"LevelTwoTakesTheSmallerDelta", 47, true}),
                         [](const ::testing::TestParamInfo<PressureCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- Live-value deltas ------------------------------------------------------

// One instruction (the probe) of a block; every value it makes is read after
// it, and every register it reads is read again, unless the case says so.
enum class Probe {
    RunOfTwo,          // an add covering two components
    RunOfTwoOneRead,   // the same, only its first component read
    FetchNamingTwo,    // a fetch over four components whose resource word names two
    LoadMaskOfTwo,     // a constant load over four components writing two
    GroupReadByNext,   // a group head whose value only the next member reads
    GroupReadLater,    // a group head whose value is read after the group too
    LastReadOfInput,   // the last read of an input value
    RelativeInputRead, // a relative input read, the last reader of a marked input
    EmitReadsOutputs,  // an emit, the last reader of the output written before it
};

struct DeltaCase {
    const char *name;
    Probe probe;
    LONG delta;
};

class LiveDelta : public SchedTable<DeltaCase>
{
  protected:
    EuInstr *build(Probe probe)
    {
        const LONG b = straight();
        EuInstr *x = nullptr;
        ULONG later = in(0, 2); // read after the probe with what it makes
        switch (probe) {
        case Probe::RunOfTwo:
            x = add(0, b, temp(1), in(0, 0), in(0, 1));
            x->runCount = 1;
            add(0, b, out(1, 0), temp(1) + 1, in(0, 2));
            later = temp(1);
            break;
        case Probe::RunOfTwoOneRead:
            x = add(0, b, temp(1), in(0, 0), in(0, 1));
            x->runCount = 1;
            add(0, b, out(1, 0), in(0, 1), in(0, 2));
            later = temp(1);
            break;
        case Probe::FetchNamingTwo:
            add(0, b, temp(1), in(0, 0), in(0, 1));
            x = fetch(b, temp(4), temp(1));
            x->runCount = 3;
            x->texWord = 3u << 25; // x and y
            add(0, b, out(1, 0), temp(4) + 1, temp(1));
            later = temp(4);
            break;
        case Probe::LoadMaskOfTwo:
            imm(b, temp(20), 2);
            x = load(b, temp(8), temp(20));
            x->runCount = 3;
            x->dst.writeMask = 5; // x and z
            add(0, b, out(1, 0), temp(8) + 2, temp(20));
            later = temp(8);
            break;
        case Probe::GroupReadByNext:
        case Probe::GroupReadLater: {
            x = add(0, b, temp(1), in(0, 0), in(0, 1));
            x->flags |= SC_SCHED_GROUP;
            x->chainCount = 1;
            EuInstr *m = add(0, b, temp(2), temp(1), in(0, 1));
            m->flags |= SC_SCHED_GROUP;
            add(0, b, out(1, 0), temp(2), in(0, 0));
            later = probe == Probe::GroupReadLater ? temp(1) : in(0, 2);
            break;
        }
        case Probe::LastReadOfInput:
            add(0, b, temp(3), in(0, 0), in(0, 1));
            x = add(0, b, temp(1), in(0, 0), in(2, 0));
            later = temp(1);
            add(0, b, out(1, 0), temp(3), in(0, 1));
            break;
        case Probe::RelativeInputRead:
            // Input 3 is marked, and only the relative read may read it.
            ctx->shaderFlags |= 0x40;
            for (ScIoComponent &c : ctx->work->inputs[3].c)
                c.mark = 1;
            in(3, 1);
            x = add(0, b, temp(1), in(0, 0), in(0, 1));
            x->src[0].kind = EU_KIND_INDEXED;
            x->src[0].reg = 0;
            x->flags |= SC_SCHED_REL_DEST | SC_SCHED_REL_INPUT;
            x->flags2 |= EU_F2_RELATIVE_IO;
            add(0, b, out(1, 0), temp(1), in(0, 1));
            later = temp(1);
            break;
        case Probe::EmitReadsOutputs:
            // The output written after it is another value.
            add(0, b, out(0, 0), in(0, 0), in(0, 1));
            x = emit(0, b, 0x80001000u);
            break;
        }
        add(0, b, out(0, 0), later, in(0, 0));
        finish(b);
        return x;
    }
};

TEST_P(LiveDelta, TheProbeChangesTheLiveCountBy)
{
    const DeltaCase &c = GetParam();
    EuInstr *x = build(c.probe);
    Graph g;
    ASSERT_EQ(buildGraph(g, 2), S_OK);
    ScBlock *b = &ctx->work->functions[0].blocks[2];
    ASSERT_EQ(scSeedLiveCounts(&g.st, &g.sw, 0, b), S_OK);
    const LONG n = scSchedNodeOf(&g.st, x);
    ASSERT_GE(n, 0);
    EXPECT_EQ(scRegisterDelta(&g.st, &g.sw, 0, b, n, 0), c.delta) << listsText(ctx.get());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LiveDelta,
    ::testing::Values(DeltaCase{"ARunOfTwoMakesTwo", Probe::RunOfTwo, 2},
                      DeltaCase{"ARunOfTwoReadInOneComponentMakesOne", Probe::RunOfTwoOneRead, 1},
                      DeltaCase{"AFetchMakesTheComponentsItsResourceWordNames", Probe::FetchNamingTwo, 2},
                      DeltaCase{"ALoadMakesTheComponentsOfItsMask", Probe::LoadMaskOfTwo, 2},
                      DeltaCase{"AGroupValueOnlyTheNextMemberReadsTakesNoRegister", Probe::GroupReadByNext,
                                0},
                      DeltaCase{"AGroupValueReadLaterTakesOne", Probe::GroupReadLater, 1},
                      DeltaCase{"TheLastReadOfAnInputFreesIt", Probe::LastReadOfInput, 0},
                      DeltaCase{"ARelativeInputReadConsumesTheMarkedInputs", Probe::RelativeInputRead, 0},
                      DeltaCase{"AnEmitConsumesTheOutputs", Probe::EmitReadsOutputs, -1}),
    LiveDelta::caseName);

// ---- Live-value deltas where the data flow misses a writer -------------------

// W writes t1, P (in some cases) reads it, then V, inserted after the def-use
// build, writes t1 again; R reads V's t1 and P's t2. The data flow still
// takes R's read for a read of W's value; the graph knows V wrote it.
enum class Missed { Overwritten, EarlierReader, MissedWriter, LaterReader };

struct MissedCase {
    const char *name;
    bool earlierReader; // P is there
    Missed probe;
    LONG delta;
};

void PrintTo(const MissedCase &c, std::ostream *os)
{
    *os << c.name;
}

class MissedWriterDelta : public SchedTable<MissedCase>
{
};

TEST_P(MissedWriterDelta, TheGraphsWriterHoldsTheValue)
{
    const MissedCase &c = GetParam();
    const LONG b = straight();
    EuInstr *w = add(0, b, temp(1), in(0, 0), in(0, 1));
    EuInstr *p = c.earlierReader ? add(0, b, temp(2), temp(1), in(0, 0)) : nullptr;
    EuInstr *r = add(0, b, temp(3), temp(1), c.earlierReader ? temp(2) : in(0, 1));
    add(0, b, out(0, 0), temp(3), in(0, 0));
    finish(b);
    mainScheduler();
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    EuInstr *v = c.earlierReader ? p : w;
    ASSERT_EQ(scInsertEuInstrInBlock(ctx.get(), &v, 0), S_OK);
    v->opcode = EU_FADD;
    v->dst.kind = 0;
    v->dst.reg = temp(1);
    v->dst.writeMask = 15;
    v->src[0].kind = v->src[1].kind = 0;
    v->src[0].reg = in(1, 0);
    v->src[1].reg = in(1, 1);
    Graph g;
    g.allocated = scSchedAllocState(ctx.get(), &g.st) == S_OK;
    ASSERT_TRUE(g.allocated);
    ScBlock *blk = &ctx->work->functions[0].blocks[b];
    ASSERT_EQ(scBuildDependenceGraph(blk, 0, &g.st, &g.sw), S_OK);
    ASSERT_EQ(scSeedLiveCounts(&g.st, &g.sw, 0, blk), S_OK);
    const EuInstr *probe = c.probe == Missed::Overwritten     ? w
                           : c.probe == Missed::EarlierReader ? p
                           : c.probe == Missed::MissedWriter  ? v
                                                              : r;
    const LONG n = scSchedNodeOf(&g.st, probe);
    ASSERT_GE(n, 0);
    EXPECT_EQ(scRegisterDelta(&g.st, &g.sw, 0, blk, n, 0), c.delta) << listsText(ctx.get());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MissedWriterDelta,
    ::testing::Values(MissedCase{"AValueOverwrittenBeforeAnyReadTakesNoRegister", false, Missed::Overwritten,
                                 0},
                      MissedCase{"ItsLastRealReadFreesIt", true, Missed::EarlierReader, 0},
                      MissedCase{"TheMissedWritersValueTakesOne", true, Missed::MissedWriter, 1},
                      MissedCase{"TheReadOfTheMissedWritersValueFreesIt", true, Missed::LaterReader, -1}),
    MissedWriterDelta::caseName);

// ---- The empty cycle after a reciprocal-family instruction --------------------

struct FamilyCase {
    const char *name;
    ULONG chipFeatures;
    bool emptyAfter;
};

void PrintTo(const FamilyCase &c, std::ostream *os)
{
    *os << c.name;
}

class FamilyCycle : public ::testing::TestWithParam<FamilyCase>, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_P(FamilyCycle, TheCycleAfterItStaysEmptyAndTakesNoMergedPadding)
{
    const FamilyCase &c = GetParam();
    options.chipFeatures = c.chipFeatures;
    const LONG b = straight();
    EuInstr *r = add(0, b, temp(1), in(0, 0), in(0, 0));
    r->opcode = EU_RCP;
    EuInstr *reader = add(0, b, temp(2), temp(1), in(0, 1));
    for (ULONG k = 0; k < 3; ++k)
        add(0, b, out(1 + k, 0), in(1, k), in(2, k));
    add(0, b, out(0, 0), temp(2), in(0, 2));
    finish(b);
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(12), "");
    ASSERT_NE(r->next, nullptr);
    const bool nop = r->next->opcode == EU_NOP;
    EXPECT_EQ(nop, c.emptyAfter) << listsText(ctx.get());
    if (c.emptyAfter) {
        EXPECT_EQ(r->next->src[0].reg, 0u) << "no later empty cycle grows this NOP";
    }
    EXPECT_GE(gap(list(b), r, reader), SC_SCHED_LATENCY);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FamilyCycle,
    ::testing::Values(FamilyCase{"WithoutTheChipBits", 0, false}, FamilyCase{"Bit8", 0x100u, true},
                      FamilyCase{"Bit16", 0x10000u, true}, FamilyCase{"Bit25", 0x2000000u, true},
                      FamilyCase{"OtherBitsDoNot", 0x80u, false}),
    [](const ::testing::TestParamInfo<FamilyCase> &i) { return std::string(i.param.name); });

// ---- The address latency across block boundaries -----------------------------

class AddressAcross : public ::testing::Test, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }

    using SchedHarness::relative;
    EuInstr *relative(LONG b, ULONG d) { return relative(b, d, in(0, 1)); }
};

// What the next block starts with: its first instruction is borrowed as the
// setter's block's last and issues there, the relative reader follows.
enum class Borrowed { Reader, Plain, Fetch, GroupBehind };

struct JoinCase {
    const char *name;
    Borrowed borrowed;
};

void PrintTo(const JoinCase &c, std::ostream *os)
{
    *os << c.name;
}

class JoinAddress : public AddressAcross, public ::testing::WithParamInterface<JoinCase>
{
};

// The reader is no root of the next block's graph unless it is borrowed: it
// waits behind the borrowed instruction, and the tail is padded to the
// pair's latency of eleven slots, not six.
TEST_P(JoinAddress, AReaderInTheNextBlockWaitsElevenSlotsAfterTheSetter)
{
    const JoinCase &c = GetParam();
    const LONG a = straight();
    imm(a, temp(20), 2);
    EuInstr *s = setter(a, temp(20));
    const LONG b = newBlock(0);
    edge(0, a, b);
    ULONG first = temp(1);
    switch (c.borrowed) {
    case Borrowed::Reader:
        relative(b, temp(1));
        break;
    case Borrowed::Plain:
        add(0, b, temp(1), in(1, 0), in(1, 1));
        break;
    case Borrowed::Fetch:
        load(b, temp(4), temp(20));
        first = temp(4);
        break;
    case Borrowed::GroupBehind:
        add(0, b, temp(1), in(1, 0), in(1, 1));
        break;
    }
    EuInstr *head = nullptr;
    if (c.borrowed == Borrowed::GroupBehind) {
        // The reader is the member of a group whose head waits for the
        // borrowed instruction.
        head = add(0, b, temp(5), in(2, 0), in(2, 1));
        head->flags |= SC_SCHED_GROUP;
        head->chainCount = 1;
    }
    EuInstr *r = relative(b, temp(2));
    if (head != nullptr)
        r->flags |= SC_SCHED_GROUP;
    add(0, b, out(0, 0), first, temp(2));
    if (head != nullptr)
        add(0, b, out(1, 0), temp(5), in(2, 2));
    finish(b);
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "") << listsText(ctx.get());
    EXPECT_EQ(same(13), "");
    EXPECT_GE(slots(s, r), SC_SCHED_ADDR_LATENCY) << listsText(ctx.get());
}

INSTANTIATE_TEST_SUITE_P(Shapes, JoinAddress,
                         ::testing::Values(JoinCase{"TheReaderIsBorrowed", Borrowed::Reader},
                                           JoinCase{"APlainInstructionIsBorrowed", Borrowed::Plain},
                                           JoinCase{"AFetchIsBorrowed", Borrowed::Fetch},
                                           JoinCase{"TheReaderIsAGroupMember", Borrowed::GroupBehind}),
                         [](const ::testing::TestParamInfo<JoinCase> &i) {
                             return std::string(i.param.name);
                         });

// The tail of a fall-through block against the next block's graph, with a
// plain producer and reader: the pad brings the reader six slots behind.
struct JoinPadCase {
    const char *name;
    ULONG after;    // unrelated instructions between the producer and the end
    ULONG nopAfter; // count of a NOP ending the block, ~0 none
    ULONG nopCount; // of the NOP that ends the block after padding, ~0 none
};

class JoinPadding : public SchedTable<JoinPadCase>
{
};

TEST_P(JoinPadding, TheTailKeepsSixSlotsBeforeTheNextBlocksReader)
{
    const JoinPadCase &c = GetParam();
    const LONG a = straight();
    EuInstr *p = add(0, a, temp(1), in(0, 0), in(0, 1));
    for (ULONG k = 0; k < c.after; ++k)
        add(0, a, temp(40 + k), in(1, k & 3), in(2, k & 3));
    if (c.nopAfter != ~0u) {
        EuInstr *nop = emit(0, a, EU_NOP);
        nop->src[0].kind = EU_KIND_IMMEDIATE;
        nop->src[0].reg = c.nopAfter;
    }
    const LONG b = newBlock(0);
    edge(0, a, b);
    EuInstr *r = add(0, b, out(0, 0), temp(1), in(0, 2));
    add(0, b, out(1, 0), in(1, 0), in(1, 1));
    finish(b);
    ScFunction &f = ctx->work->functions[0];
    const EuInstr *oldLast = f.blocks[a].lastEu;
    {
        Graph g;
        ASSERT_EQ(buildGraph(g, b), S_OK);
        ASSERT_EQ(scPadJoinLatency(ctx.get(), &f.blocks[a], &g.st), S_OK);
    }
    const EuInstr *last = f.blocks[a].lastEu;
    if (c.nopCount == ~0u) {
        EXPECT_EQ(last, oldLast) << listsText(ctx.get());
    } else {
        ASSERT_EQ(last->opcode, static_cast<ULONG>(EU_NOP)) << listsText(ctx.get());
        EXPECT_EQ(last->src[0].reg, c.nopCount) << listsText(ctx.get());
        EXPECT_EQ(last->next, r);
    }
    EXPECT_GE(slots(p, r), SC_SCHED_LATENCY) << listsText(ctx.get());
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinPadding,
                         ::testing::Values(JoinPadCase{"TheProducerLastGetsANopOfFive", 0, ~0u, 5},
                                           JoinPadCase{"ANopOfTwoAfterTheProducerGrowsToFive", 0, 2, 5},
                                           JoinPadCase{"TwoInstructionsBetweenNeedANopOfThree", 2, ~0u, 3},
                                           JoinPadCase{"FiveBetweenNeedANopOfZero", 5, ~0u, 0},
                                           JoinPadCase{"AProducerSixSlotsBackNeedsNone", 6, ~0u, ~0u}),
                         JoinPadding::caseName);

struct LoopCase {
    const char *name;
    ULONG between;     // instructions between the setter and the loop branch
    bool jumpOnlyHead; // the head holds only a jump on to the real head
    ULONG nopCount;    // of the padding before the branch, ~0 none
};

void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoopPadding : public AddressAcross, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(LoopPadding, TheLoopBranchIsPrecededByWhatTheHeadsReaderStillNeeds)
{
    const LoopCase &c = GetParam();
    const LONG entry = straight();
    LONG head = newBlock(0);
    edge(0, entry, head);
    const LONG real = c.jumpOnlyHead ? newBlock(0) : head;
    if (c.jumpOnlyHead) {
        EuInstr *j = emit(0, head, EU_JUMP);
        j->src[0].kind = EU_KIND_IMMEDIATE;
        edge(0, head, real);
    }
    relative(real, temp(1));
    const LONG tailBlock = newBlock(0);
    edge(0, real, tailBlock);
    imm(tailBlock, temp(20), 2);
    EuInstr *s = setter(tailBlock, temp(20));
    for (ULONG k = 0; k < c.between; ++k)
        add(0, tailBlock, temp(40 + k), in(1, k & 3), in(2, k & 3));
    EuInstr *back = emit(0, tailBlock, EU_JUMP);
    back->src[0].kind = EU_KIND_IMMEDIATE;
    back->flags2 |= SC_SCHED_F2_LOOP_BRANCH;
    back->targetBlock = head;
    edge(0, tailBlock, head);
    ScFunction &f = ctx->work->functions[0];
    f.blocks[head].flags |= SC_BLOCK_KEPT_JUMP_TARGET;
    ASSERT_EQ(scPadLoopLatency(ctx.get(), 0, tailBlock, head), S_OK);
    const EuInstr *prior = back->prev;
    if (c.nopCount == ~0u) {
        EXPECT_NE(prior->opcode, static_cast<ULONG>(EU_NOP));
    } else {
        ASSERT_EQ(prior->opcode, static_cast<ULONG>(EU_NOP));
        EXPECT_EQ(prior->src[0].reg, c.nopCount);
    }
    // The branch is one slot; the reader is the head's first instruction.
    EXPECT_GE(slots(s, back) + 1, SC_SCHED_ADDR_LATENCY);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopPadding,
                         ::testing::Values(LoopCase{"SetterRightBeforeTheBranch", 0, false, 9},
                                           LoopCase{"FourInstructionsBetween", 4, false, 5},
                                           LoopCase{"TenInstructionsBetween", 10, false, ~0u},
                                           LoopCase{"AJumpOnlyHeadPassesTheTestOn", 0, true, 9}),
                         [](const ::testing::TestParamInfo<LoopCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- Pair states of the values an overwriting instruction reads ----------------

struct EdgePairCase {
    const char *name;
    LONG countMode;
    LONG settled; // pair state of a value read at its own level
};

void PrintTo(const EdgePairCase &c, std::ostream *os)
{
    *os << c.name;
}

class PairStates : public SchedTable<EdgePairCase>
{
};

// Fetch F (level 1) is read by the overwriting X at level 1; fetch G
// (level 1) by fetch H (level 2), which the def-use build marks as
// overwriting; H and G by the overwriting Y at level 2. Each value keeps its
// pair state, settled once by the overwriting reader that marked it: a later
// overwriting reader at a higher level leaves F and G as they are.
TEST_P(PairStates, EachValueIsSettledByTheOverwritingReaderThatMarkedIt)
{
    const EdgePairCase &c = GetParam();
    const LONG b = straight();
    EuInstr *f = fetch(b, temp(1), in(0, 0));
    EuInstr *x = add(0, b, temp(5), temp(1), in(0, 1));
    x->flags |= SC_SCHED_TEX_OVERWRITE;
    EuInstr *g = fetch(b, temp(2), in(0, 2));
    EuInstr *h = fetch(b, temp(3), temp(2));
    EuInstr *y = add(0, b, temp(6), temp(2) + 2, temp(3));
    y->flags |= SC_SCHED_TEX_OVERWRITE;
    add(0, b, out(0, 0), temp(5), temp(6));
    finish(b);
    Graph gr;
    gr.sw.countMode = c.countMode;
    ASSERT_EQ(buildGraph(gr, b), S_OK);
    ASSERT_NE(h->flags & SC_SCHED_TEX_OVERWRITE, 0u) << listsText(ctx.get());
    EXPECT_EQ(x->level, 1);
    EXPECT_EQ(h->level, 2);
    EXPECT_EQ(y->level, 2);
    EXPECT_EQ(f->pairState, c.settled);
    EXPECT_EQ(g->pairState, c.settled);
    EXPECT_EQ(h->pairState, c.settled);
}

INSTANTIATE_TEST_SUITE_P(Cases, PairStates,
                         ::testing::Values(EdgePairCase{"PlainCounting", 0, 3}, EdgePairCase{"UnderCountModeThree", 3, 1}),
                         PairStates::caseName);

} // namespace
