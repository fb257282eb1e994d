// The late clean-up on hand-built lists: each rewrite before scheduling on a
// small case (and the list runs as before it), and the per-block steps after
// allocation on lists that name hardware registers (kind 16), as the
// allocated code does.
#include "compiler/core/pool.h"
#include "compiler/late/late.h"
#include "compiler/core/passes.h"
#include "compiler/core/memory.h"
#include "sim/shader_unit.h"
#include "compiler/middle/tests/middle_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Builds short instruction lists by hand, runs one late step on each and compares what is left of
// the list, and in some tests also what the list computes. The harness helpers append instructions
// to a block; the block is then closed with finish() or seal(), and after that branch and call
// targets are filled in, since they point at instructions that must already exist. A step edits
// the list in place, so a test can keep its EuInstr pointers and inspect the same nodes
// afterwards. shape() turns a block into opcode names and NOP counts, which is what the expected
// results are written in.
constexpr ULONG kNop = EU_NOP;
constexpr ULONG kSample = 0x80131F00u;

class LateHarness : public MiddleHarness
{
  public:
    // Tests that reopen the harness in a loop close it at the end of each pass, so this also runs
    // on a harness already closed. It still matters there when an ASSERT leaves the loop early.
    ~LateHarness() { close(); }
    // dst = op(src0, src1) on general registers.
    EuInstr *op(LONG b, ULONG opcode, ULONG d, ULONG s0, ULONG s1 = 0)
    {
        EuInstr *in = add(0, b, d, s0, s1);
        // add() is used for its register set-up, and the opcode it gave is then replaced. Only two
        // sources are passed, so a three-source form such as SEL needs its src[2] filled in by the
        // caller.
        in->opcode = opcode;
        return in;
    }
    // A NOP of the given count (padding: a chain NOP the scheduler placed).
    EuInstr *nop(ULONG f, LONG b, ULONG count, bool padding = false)
    {
        EuInstr *in = emit(f, b, kNop);
        in->src[0].kind = EU_KIND_IMMEDIATE;
        // A NOP of count n fills n + 1 issue slots, so NOP0 is one slot and NOP4 is five. The
        // merged counts expected below follow from this: one slot joined to NOP4 makes six slots,
        // which is NOP5.
        in->src[0].reg = count;
        if (padding) {
            in->flags |= EU_F_PAD_CHAIN;
            // A negative order index marks a NOP that has no place in the schedule order; the
            // schedule check of the whole compiles leaves such NOPs out of its list of live
            // instructions.
            in->orderIndex = -1;
        }
        return in;
    }
    // An instruction on hardware registers (kind 16).
    EuInstr *hw(ULONG f, LONG b, ULONG opcode, ULONG d, ULONG s0, ULONG s1 = 0)
    {
        EuInstr *in = emit(f, b, opcode);
        in->dst.kind = EU_KIND_INDEXED;
        in->dst.reg = d;
        // One component is written, so a register number here names a single component: number 8
        // is x of register 2 and number 9 is its y.
        in->dst.writeMask = 1;
        in->src[0].kind = in->src[1].kind = EU_KIND_INDEXED;
        in->src[0].reg = s0;
        in->src[1].reg = s1;
        for (EuSource &s : in->src)
            for (ULONG c = 0; c < 4; ++c)
                s.swizzle[c] = static_cast<UCHAR>(c);
        return in;
    }
    // Source and destination are the same component with no modifier, so the move changes nothing
    // but still takes an issue slot. The clean-up has to keep that slot as a NOP.
    EuInstr *selfMove(ULONG f, LONG b, ULONG reg) { return hw(f, b, EU_FMOV, reg, reg); }
    std::vector<const EuInstr *> list(ULONG f, LONG b) const
    {
        std::vector<const EuInstr *> out;
        const ScBlock &blk = ctx->work->functions[f].blocks[b];
        for (const EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
            out.push_back(in);
            // The next pointers run on through the whole function, so the walk has to stop at the
            // block's last instruction or it would collect the following blocks too. A block
            // without a first instruction gives an empty list.
            if (in == blk.lastEu)
                break;
        }
        return out;
    }
    // The opcodes of a block with the NOP counts: "NOP1", "FMOV"...
    std::vector<std::string> shape(ULONG f, LONG b) const
    {
        std::vector<std::string> out;
        for (const EuInstr *in : list(f, b)) {
            const EuMnemonic *m = euFindMnemonic(in->opcode);
            std::string s = m != nullptr ? m->name : std::to_string(in->opcode);
            // The suffix "p" shows that the NOP still carries the padding flag, so a test can tell
            // a NOP that was kept as padding from one that was turned into a plain NOP.
            if (in->opcode == kNop)
                s += std::to_string(in->src[0].reg) + ((in->flags & EU_F_PAD_CHAIN) ? "p" : "");
            out.push_back(s);
        }
        return out;
    }
    ScBlock &block(ULONG f, LONG b) { return ctx->work->functions[f].blocks[b]; }
};

using Shape = std::vector<std::string>;

// ---- Rewrites before scheduling -------------------------------------------

class LateRewrites : public ::testing::Test
{
  protected:
    LateHarness h;
};

// The load itself loses its guard and fills a fresh temporary, and only the moves into the real
// destination are guarded. When the guard fails, the destination therefore keeps its old values,
// as it did under the guarded load.
TEST_F(LateRewrites, GuardedConstantLoadWritesATemporaryThenGuardedMovesAscending)
{
    h.openVertex();
    h.options.chipFeatures = SC_CHIP_PREDICATE_SPLITS;
    const LONG b = h.straight();
    EuInstr *load = h.op(b, EU_ICML, RaHarness::temp(1), 0);
    load->src[0].kind = load->src[1].kind = EU_KIND_IMMEDIATE;
    load->dst.writeMask = 0x5; // x and z
    // runCount is the number of steps after the first. Mask 0x5 reaches from x to z, three
    // components, so it is 2; the store in the next test has mask 0x3 and so 1.
    load->runCount = 2;
    load->guard = EuCondSlot{0x10, EU_COND_ACTIVE, 0};
    h.finish(b);
    ASSERT_EQ(scSplitPredicatedMoves(h.ctx.get()), 0);
    const std::vector<const EuInstr *> l = h.list(0, b);
    ASSERT_EQ(l.size(), 4u); // ICML, FMOV x, FMOV z, JUMP
    EXPECT_EQ(l[0]->opcode, EU_ICML);
    EXPECT_FALSE(l[0]->guard.flags & EU_COND_ACTIVE);
    const ULONG t = l[0]->dst.reg;
    EXPECT_NE(t, RaHarness::temp(1));
    for (ULONG k = 0; k < 2; ++k) {
        // The unwritten y gets no move: k = 0 checks component 0 and k = 1 checks component 2, on
        // both the destination and the temporary.
        const ULONG c = 2 * k;
        EXPECT_EQ(l[1 + k]->opcode, EU_FMOV);
        EXPECT_EQ(l[1 + k]->dst.reg, RaHarness::temp(1) + c);
        EXPECT_EQ(l[1 + k]->src[0].reg, t + c);
        EXPECT_TRUE(l[1 + k]->guard.flags & EU_COND_ACTIVE);
        EXPECT_EQ(l[1 + k]->guard.reg, 0x10u);
    }
}

// The guarded store becomes a load of the stored location, guarded moves over the loaded values,
// and a store without a guard. When the guard fails, the store writes back just what was loaded,
// so memory stays the same.
TEST_F(LateRewrites, GuardedStoreLoadsMovesInDescendingOrderAndStoresTheTemporary)
{
    h.openVertex();
    h.options.chipFeatures = SC_CHIP_PREDICATE_SPLITS;
    const LONG b = h.straight();
    // For a store the destination register holds the address and src[0] the data. The load made by
    // the rewrite must therefore read temp(7), with the same immediate offset 3.
    EuInstr *store = h.op(b, EU_ITMS, RaHarness::temp(7), RaHarness::temp(2));
    store->src[1].kind = EU_KIND_IMMEDIATE;
    store->src[1].reg = 3;
    store->dst.writeMask = 0x3;
    store->runCount = 1;
    store->guard = EuCondSlot{0x10, EU_COND_ACTIVE, 1};
    store->refCount = 0;
    h.finish(b);
    ASSERT_EQ(scSplitPredicatedMoves(h.ctx.get()), 0);
    const std::vector<const EuInstr *> l = h.list(0, b);
    ASSERT_EQ(l.size(), 5u); // ITML, FMOV y, FMOV x, ITMS, JUMP
    EXPECT_EQ(h.block(0, b).firstEu->opcode, EU_ITML);
    const ULONG t = l[0]->dst.reg;
    EXPECT_EQ(l[0]->src[0].reg, RaHarness::temp(7));
    EXPECT_EQ(l[0]->src[1].reg, 3u);
    EXPECT_EQ(l[1]->dst.reg, t + 1);
    EXPECT_EQ(l[1]->src[0].reg, RaHarness::temp(2) + 1);
    EXPECT_EQ(l[2]->dst.reg, t);
    // The guarded move may leave the loaded value in place, so it must stay linked to the load as
    // the earlier write of the same temporary.
    EXPECT_EQ(l[1]->link, l[0]);
    EXPECT_TRUE(l[1]->guard.flags & EU_COND_ACTIVE);
    EXPECT_EQ(l[3]->opcode, EU_ITMS);
    EXPECT_EQ(l[3]->src[0].reg, t);
    EXPECT_FALSE(l[3]->guard.flags & EU_COND_ACTIVE);
}

TEST_F(LateRewrites, ChipsWithoutTheSplitFeatureAreLeftAlone)
{
    h.openVertex();
    const LONG b = h.straight();
    EuInstr *load = h.op(b, EU_ICML, RaHarness::temp(1), 0);
    load->guard = EuCondSlot{0x10, EU_COND_ACTIVE, 0};
    EuInstr *packed = h.op(b, EU_FCMP, 0x10, RaHarness::temp(1), RaHarness::temp(2));
    packed->dst.kind = EU_KIND_PREDICATE;
    // A compare that writes a predicate with this flag set is the packed form. Without the chip
    // feature both rewrites must pass over their candidate and still report success.
    packed->flags |= EU_F_INDEXED;
    h.finish(b);
    const Shape before = h.shape(0, b);
    EXPECT_EQ(scSplitPredicatedMoves(h.ctx.get()), 0);
    EXPECT_EQ(scSplitPackedPredicateWrites(h.ctx.get()), 0);
    EXPECT_EQ(h.shape(0, b), before);
    // With the feature the packed write goes through a temporary.
    h.options.chipFeatures = 0x10000u;
    EXPECT_EQ(scSplitPackedPredicateWrites(h.ctx.get()), 0);
    // The compare is redirected in place, so the pointer still names it. Its result now lands in a
    // general register, and the move right after it carries that value to the predicate.
    EXPECT_EQ(packed->dst.kind, EU_KIND_GENERAL);
    ASSERT_EQ(packed->next->opcode, EU_FMOV);
    EXPECT_EQ(packed->next->dst.kind, EU_KIND_PREDICATE);
    EXPECT_EQ(packed->next->src[0].reg, packed->dst.reg);
}

// Modified sources of the immediate forms and of selects are read through a
// copy; the list computes what it did.
TEST_F(LateRewrites, ModifiedSourcesAreCopiedAndTheResultsStay)
{
    h.openVertex();
    const LONG b = h.straight();
    const ULONG x = h.in(0, 0), y = h.in(0, 1);
    EuInstr *shift = h.op(b, EU_SHLI, h.out(0, 0), x);
    // The select below reads x as well, without a modifier. The modified value must go to a
    // register of its own, since changing x in place would alter what the select tests.
    shift->src[0].modifier = 1;
    shift->src[1].kind = EU_KIND_IMMEDIATE;
    shift->src[1].reg = 2;
    EuInstr *sel = h.op(b, EU_SEL, h.out(0, 1), x, y);
    sel->src[1].modifier = 3;
    sel->src[2].kind = EU_KIND_GENERAL;
    sel->src[2].reg = y;
    // The same immediate form without a modifier must get no copy, which is why the expected shape
    // ends in SHLI and JUMP with no FMOV between the select and that SHLI.
    EuInstr *plain = h.op(b, EU_SHLI, h.out(0, 2), y);
    plain->src[1].kind = EU_KIND_IMMEDIATE;
    plain->src[1].reg = 1;
    h.finish(b);
    h.before = sctest::EuProgram::take(h.ctx.get());
    ASSERT_EQ(scMoveModifiedOperands(h.ctx.get()), 0);
    ASSERT_EQ(scMoveModifiedSources(h.ctx.get()), 0);
    EXPECT_EQ(h.shape(0, b), (Shape{"FMOV", "SHLI", "FMOV", "SEL", "SHLI", "JUMP"}));
    EXPECT_EQ(shift->src[0].modifier, 0u);
    EXPECT_EQ(shift->prev->src[0].modifier, 1u);
    EXPECT_EQ(sel->src[1].modifier, 0u);
    EXPECT_EQ(sel->prev->src[0].modifier, 3u);
    EXPECT_EQ(h.runsAlike(), "");
}

// Block a branches to b, which follows it directly, so that branch can go and a falls through.
// Block b branches over `skipped` to c, so its branch has to stay; it becomes a JUMP, and c is
// marked so that its label is not lost.
TEST_F(LateRewrites, JumpPeepholeDropsTheBranchToTheNextBlockAndMarksAKeptTarget)
{
    h.openVertex();
    const LONG a = h.straight();
    h.op(a, EU_FADD, RaHarness::temp(1), h.in(0, 0), h.in(0, 1));
    EuInstr *toNext = h.emit(0, a, EU_IB);
    toNext->condCode = 7;
    const LONG b = h.newBlock(0);
    h.edge(0, a, b);
    EuInstr *over = h.emit(0, b, EU_IB);
    over->condCode = 7;
    const LONG skipped = h.newBlock(0);
    h.edge(0, b, skipped);
    h.op(skipped, EU_FADD, RaHarness::temp(1), RaHarness::temp(1), h.in(0, 0));
    const LONG c = h.newBlock(0);
    h.edge(0, b, c);
    h.edge(0, skipped, c);
    EuInstr *first = h.op(c, EU_FADD, h.out(0, 0), RaHarness::temp(1), h.in(0, 1));
    h.finish(c);
    toNext->target = h.block(0, b).firstEu;
    toNext->targetBlock = b;
    over->target = first;
    over->targetBlock = c;
    over->target->refCount = 1;
    toNext->target->refCount = 1;
    // The snapshot has to come after the targets are set and before the step, because runsAlike()
    // runs this copy against the rewritten list and both must follow their branches.
    h.before = sctest::EuProgram::take(h.ctx.get());
    scPeepholeJumps(h.ctx.get());
    EXPECT_EQ(h.shape(0, a), (Shape{"FADD"}));
    EXPECT_EQ(over->opcode, EU_JUMP);
    EXPECT_TRUE(over->flags2 & EU_F2_BRANCH_TO_JUMP);
    EXPECT_TRUE(h.block(0, c).flags & SC_BLOCK_KEPT_JUMP_TARGET);
    EXPECT_EQ(h.runsAlike(), "");
}

// ---- The per-block steps after allocation ----------------------------------

class LateBlockClean : public ::testing::Test
{
  protected:
    LateHarness h;
};

// Each self-move turns into a NOP of the same number of slots and joins a neighbouring NOP while
// the sum stays within the cap. A run of 2 takes three slots, NOP2; with NOP4 that is eight slots,
// or NOP7. This is over the usual cap of 5, so both stay apart, but within the cap of 10 that
// holds after a SETA, even with an FADD in between.
TEST_F(LateBlockClean, SelfMovesBecomeNopsWithinTheCaps)
{
    struct Case {
        const char *name;
        std::vector<ULONG> before; // 0: ALU, 1: self-move, 2: saturating self-move, 3: partial precision,
                                   // 4: NOP 4, 5: SETA, 6: self-move of a run of 2
        Shape after;
    } cases[] = {
        {"two in a row", {0, 1, 1, 0}, {"FADD", "NOP1", "FADD"}},
        {"saturating stays", {0, 2, 0}, {"FADD", "FMOV", "FADD"}},
        {"partial precision goes", {0, 3, 0}, {"FADD", "NOP0", "FADD"}},
        {"merged into the NOP after", {0, 1, 4, 0}, {"FADD", "NOP5", "FADD"}},
        {"no merge beyond 5", {0, 6, 4, 0}, {"FADD", "NOP2", "NOP4", "FADD"}},
        {"after a SETA up to 10", {5, 0, 6, 4, 0}, {"SETA", "FADD", "NOP7", "FADD"}},
    };
    for (const Case &c : cases) {
        h.openVertex();
        const LONG b = h.straight();
        for (ULONG k : c.before) {
            if (k == 0)
                h.hw(0, b, EU_FADD, 1, 2, 3);
            else if (k == 4)
                h.nop(0, b, 4);
            else if (k == 5)
                h.hw(0, b, EU_SETA, 4, 2);
            else {
                EuInstr *m = h.selfMove(0, b, 9);
                // Kind 2 gets result modifier 1, saturation, which can change the value, so that
                // move is real work and must stay. Kind 3 gets modifier 2, partial precision, and
                // is still removed.
                m->dst.resultModifier = k == 2 ? 1 : k == 3 ? 2 : 0;
                m->runCount = k == 6 ? 2 : 0;
            }
        }
        h.seal(0);
        ASSERT_EQ(scCleanBlockMovesAndNops(h.ctx.get(), 0, b), S_OK);
        EXPECT_EQ(h.shape(0, b), c.after) << c.name;
        h.close();
    }
}

// When a block's only instruction goes, its slot moves into the NOP that starts the following
// block, and whatever pointed at the block has to be sent there. Both kinds of reference are
// covered: a branch within the function and a call from another function.
TEST_F(LateBlockClean, AnEmptiedBlockSendsItsBranchesAndCallsOn)
{
    h.openVertex(64, 2);
    // Main: a branch over to block `moved`, which holds only a self-move and
    // falls through to `next`; then a call of function 1.
    const LONG a = h.straight();
    h.hw(0, a, EU_FADD, 1, 2, 3);
    EuInstr *branch = h.emit(0, a, EU_IB);
    branch->condCode = 1;
    const LONG other = h.newBlock(0);
    h.edge(0, a, other);
    h.hw(0, other, EU_FADD, 2, 2, 3);
    const LONG moved = h.newBlock(0);
    h.edge(0, a, moved);
    h.edge(0, other, moved);
    h.selfMove(0, moved, 9);
    const LONG next = h.newBlock(0);
    h.edge(0, moved, next);
    EuInstr *landing = h.nop(0, next, 1);
    EuInstr *call = h.emit(0, next, EU_IBL);
    call->flowRole = SC_FLOW_CALL;
    // For a call this holds the number of the called function, while for the branch above it holds
    // a block index in the same function.
    call->targetBlock = 1;
    call->condCode = 7;
    h.end(next);
    h.edge(0, next, 1);
    h.seal(0);
    branch->target = h.block(0, moved).firstEu;
    branch->targetBlock = moved;
    branch->target->refCount = 1;
    // Function 1 begins with a block of one self-move.
    const LONG head = h.newBlock(1);
    h.edge(1, 0, head);
    EuInstr *calleeFirst = h.selfMove(1, head, 5);
    const LONG tail = h.newBlock(1);
    h.edge(1, head, tail);
    EuInstr *calleeNop = h.nop(1, tail, 0);
    h.emit(1, tail, EU_BLR)->condCode = 7;
    h.edge(1, tail, 1);
    h.seal(1);
    call->target = calleeFirst;
    calleeFirst->refCount = 1;

    ASSERT_EQ(scCleanBlockMovesAndNops(h.ctx.get(), 0, moved), S_OK);
    EXPECT_TRUE(h.block(0, moved).flags & SC_BLOCK_REMOVED);
    EXPECT_EQ(branch->target, landing);
    EXPECT_EQ(branch->targetBlock, next);
    // The removed self-move was one slot and the landing NOP1 two, so the three slots together are
    // NOP2.
    EXPECT_EQ(landing->src[0].reg, 2u);
    ASSERT_EQ(scCleanBlockMovesAndNops(h.ctx.get(), 1, head), S_OK);
    EXPECT_TRUE(h.block(1, head).flags & SC_BLOCK_REMOVED);
    EXPECT_EQ(call->target, calleeNop);
    // The removed block was the start of the function's list, so the function's own first pointer
    // has to move along with the call target, or it would still name the removed instruction.
    EXPECT_EQ(h.ctx->work->functions[1].firstEu, calleeNop);
    EXPECT_EQ(h.countsExact(), "");
}

// With the chip features set, the first slot after the RSQ is split off as a NOP of its own. NOP3
// is four slots and becomes NOP0 and NOP2, one slot plus three, so the total wait is unchanged.
TEST_F(LateBlockClean, ANopAfterATranscendentalKeepsASlotOfItsOwn)
{
    for (const ULONG chip : {0x3030300u, 0u}) {
        h.openVertex();
        h.options.chipFeatures = chip;
        const LONG b = h.straight();
        h.hw(0, b, EU_RSQ, 1, 2);
        h.nop(0, b, 3);
        h.hw(0, b, EU_FADD, 3, 1, 1);
        h.seal(0);
        ASSERT_EQ(scCleanBlockMovesAndNops(h.ctx.get(), 0, b), S_OK);
        EXPECT_EQ(h.shape(0, b), chip ? (Shape{"RSQ", "NOP0", "NOP2", "FADD"}) : (Shape{"RSQ", "NOP3", "FADD"}));
        h.close();
    }
}

// Padding after a sample in a one-function, one-block program: the NOP right
// after the sample stays whole; a further chain NOP goes unless an
// instruction soon after it reads what was written shortly before it, or an
// instruction overwrites the sample's coordinates while it is still owed.
TEST_F(LateBlockClean, PaddingChainsKeepWhatTheFetchIsStillOwed)
{
    struct Case {
        const char *name;
        bool writerBefore; // an ALU writing hardware register 20 right before N
        std::vector<ULONG> after; // 0: ALU of its own, 1: reads register 20, 2: overwrites the coordinates, 3: plain NOP 1
        // In the last case the padding NOP3 is four slots and the plain NOP1 already supplies two
        // of them. The padding shrinks to the other two, NOP1, and the plain NOP is marked as
        // padding, because the wait now depends on it too.
        Shape shape;
    } cases[] = {
        {"nothing owed", false, {0, 0}, {"SAMP", "NOP5p", "FADD", "FADD", "JUMP"}},
        {"nothing read of what was written", true, {0, 0}, {"SAMP", "NOP5p", "FADD", "FADD", "FADD", "JUMP"}},
        {"a read of a value just written", true, {1, 0}, {"SAMP", "NOP5p", "FADD", "NOP3", "FADD", "FADD", "JUMP"}},
        {"coordinates overwritten", false, {2, 0}, {"SAMP", "NOP5p", "NOP3p", "FADD", "FADD", "JUMP"}},
        {"a plain NOP gives part", false, {3, 2, 0}, {"SAMP", "NOP5p", "NOP1p", "NOP1p", "FADD", "FADD", "JUMP"}},
    };
    for (const Case &c : cases) {
        h.openVertex();
        const LONG b = h.straight();
        EuInstr *s = h.hw(0, b, kSample, 30, 10);
        s->flags |= 0x30000u; // reads x and y
        s->texWord = 0xFu << 25;
        // These two lines replace the register numbers passed to hw(). The sample now reads
        // numbers 8 and 9, so an ALU writing 9 overwrites its y coordinate.
        s->src[0].reg = 8; // the coordinate register's x (hardware index 4 x 2)
        s->dst.reg = 12;
        EuInstr *first = h.nop(0, b, 5, true);
        if (c.writerBefore)
            h.hw(0, b, EU_FADD, 20, 21, 22);
        EuInstr *n = h.nop(0, b, 3, true);
        for (ULONG k : c.after) {
            if (k == 3)
                h.nop(0, b, 1);
            else
                h.hw(0, b, EU_FADD, k == 2 ? 9 : 40, k == 1 ? 20 : 41, 42);
        }
        h.end(b);
        h.edge(0, b, 1);
        h.seal(0);
        EuInstr *resume = nullptr;
        ASSERT_EQ(scTrimLatencyNops(h.ctx.get(), 0, b, first, &resume), S_OK) << c.name;
        // The NOPs are handed over in list order, the one right after the sample first. Only the
        // second may shrink or go; when it is kept for a read of register 20 it loses its padding
        // flag and shows as NOP3 without the suffix.
        ASSERT_EQ(scTrimLatencyNops(h.ctx.get(), 0, b, n, &resume), S_OK) << c.name;
        EXPECT_EQ(h.shape(0, b), c.shape) << c.name;
        h.close();
    }
}

TEST_F(LateBlockClean, IfAllIsPaddedOnlyWhenTheClientAsks)
{
    for (const ULONG word : {1u, 0u}) {
        h.openVertex();
        h.ctx->clientWords[5] = word;
        const LONG b = h.straight();
        h.hw(0, b, EU_FADD, 1, 2, 3);
        EuInstr *ifAll = h.emit(0, b, EU_IFALL);
        h.hw(0, b, EU_FADD, 4, 2, 3);
        h.seal(0);
        scPadSpecialJumps(h.ctx.get(), 0, b);
        if (word == 0) {
            EXPECT_EQ(h.shape(0, b), (Shape{"FADD", "IFALL", "FADD"}));
        } else {
            // The padding goes directly before the IFALL, and the move and the IFALL are tied into
            // one chain. Both carry the chain flag, and chainCount counts the members still to
            // come: 1 on the move, 0 on the IFALL.
            EXPECT_EQ(h.shape(0, b), (Shape{"FADD", "NOP5", "FMOV", "IFALL", "FADD"}));
            const EuInstr *mv = ifAll->prev;
            EXPECT_EQ(mv->dst.kind, EU_KIND_INDEXED);
            EXPECT_EQ(mv->src[0].kind, EU_KIND_INDEXED);
            EXPECT_EQ(mv->chainCount, 1);
            EXPECT_TRUE(mv->flags & EU_F_CHAIN_HEAD);
            EXPECT_TRUE(ifAll->flags & EU_F_CHAIN_HEAD);
            EXPECT_EQ(ifAll->chainCount, 0);
        }
        EXPECT_EQ(h.ctx->work->buildFault, S_OK);
        h.close();
    }
}

// The padding step returns nothing, so running out of memory can only be seen in the work area's
// buildFault. The list must be left as it was, with no NOP or move half inserted.
TEST_F(LateBlockClean, IfAllPaddingWithoutNodesFailsTheFinish)
{
    h.openVertex();
    h.ctx->clientWords[5] = 1;
    const LONG b = h.straight();
    h.emit(0, b, EU_IFALL);
    h.seal(0);
    // Every node of the pool handed out, and the arena cannot grow.
    TestHeap &heap = TestHeap::get();
    ULONG index = 0;
    // Setting failAt to the number of allocations so far makes the next heap request fail. It is
    // set again after each node taken and once more after the loop, because the failed request
    // that ends the loop may have moved the count on; -1 turns the failure off.
    heap.failAt = static_cast<LONG>(heap.allocations);
    while (scPoolAlloc(&h.ctx->euPool, h.ctx.get(), &index) != nullptr)
        heap.failAt = static_cast<LONG>(heap.allocations);
    heap.failAt = static_cast<LONG>(heap.allocations);
    scPadSpecialJumps(h.ctx.get(), 0, b);
    heap.failAt = -1;
    EXPECT_EQ(h.shape(0, b), (Shape{"IFALL"}));
    EXPECT_EQ(h.ctx->work->buildFault, E_OUTOFMEMORY);
}

// The encoder meets only forms it can encode: an immediate form's word has
// no room for a source modifier, so without the copy the words read the
// source unmodified; with it the copy's word carries the modifier.
TEST_F(LateRewrites, AnImmediateFormsModifierReachesTheWordsOnlyThroughTheCopy)
{
    for (const bool step : {false, true}) {
        // Each pass needs a list and encoder tables of its own, so it uses a local harness instead
        // of the fixture's.
        LateHarness g;
        g.openVertex();
        const LONG b = g.straight();
        EuInstr *shift = g.hw(0, b, EU_SHLI, 8, 4);
        shift->src[0].modifier = 1;
        shift->src[1].kind = EU_KIND_IMMEDIATE;
        shift->src[1].reg = 2;
        g.finish(b);
        if (step) {
            ASSERT_EQ(scMoveModifiedOperands(g.ctx.get()), 0);
            // The copy's fresh temporary, as the allocator would place it.
            EuInstr *copy = shift->prev;
            ASSERT_EQ(copy->opcode, EU_FMOV);
            ASSERT_EQ(shift->src[0].reg, copy->dst.reg);
            copy->dst.kind = shift->src[0].kind = EU_KIND_INDEXED;
            copy->dst.reg = shift->src[0].reg = 20;
            copy->dst.writeMask = 1;
        }
        ASSERT_EQ(scEncodeEuInstr(&g.options, g.ctx.get()), S_OK);
        ULONG modified = 0;
        for (const EuInstr *in = g.ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
            const simhw::ShaderWord w = simhw::DecodeShaderWord(in->code, false);
            if (w.opcode == EU_SHLI) {
                EXPECT_EQ(w.src0Mod, 0u) << "the immediate form reads its source as it stands";
            }
            // Only a move that reads register number 4, the shift's first source, with modifier 1
            // is counted. This shows that the modifier moved to the copy along with the source,
            // and was not merely dropped from the shift.
            modified += w.src0Mod == 1 && w.opcode == EU_FMOV && w.src0Index == 4;
        }
        EXPECT_EQ(modified, step ? 1u : 0u) << (step ? "with" : "without") << " the copy";
        // The encoder call filled these tables, and they are released by hand before the harness
        // goes out of scope at the end of the pass.
        scFreeTyped(&g.ctx->relocs, &g.options);
        scFreeTyped(&g.ctx->encodeTables.nextUse, &g.options);
    }
}

} // namespace
