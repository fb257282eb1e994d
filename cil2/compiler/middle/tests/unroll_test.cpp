// EU loop unrolling on hand-built loops: each case checks what became of
// the loop, that every branch count is the number of branches naming the
// instruction, and that the list computes what it computed before. Whole
// compiles pass the pass check with unrolling and removal on and off.
#include "compiler/core/tests/client_results.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/middle/loops/unroll.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"

#include <string>
#include <vector>

namespace
{

// Shader kind in the upper 16 bits, version in the lower 16; this is what start() and open() take
// as the version.
#define SM4_VERTEX ((SC_KIND_VERTEX << 16) | 0x0400u)
// Opcode of the counter step that ends each loop body. It counts toward the body's length, so a
// body of 41 adds is 42 instructions.
constexpr ULONG kIaddi = 0x864B1100u;
constexpr ULONG kCountSlot = 20; // constant register 5

// The two branches that bracket a loop. openLoop() returns it with end still null; only the copy
// closeLoop() returns has both.
struct Loop {
    EuInstr *begin = nullptr, *end = nullptr;
};

// Builds one program at a time, in emission order: start(), setCount(), openLoop(), body(),
// closeLoop(), then next() or finishProgram(), and only then unroll(). Every branch made here
// raises the refCount of its target by hand, because countsExact() compares the two.
class LoopHarness : public MiddleHarness
{
  public:
    static constexpr ULONG kSum = 4; // temp(1): what the bodies add into

    // The first add seeds the sum from two inputs. It does not read kSum, so sums() leaves it out.
    void start(ULONG version)
    {
        open(version, 1, 64, 8000000);
        b = straight();
        add(0, b, temp(kSum), in(0, 0), in(0, 1));
    }
    // Fills three components of the register that holds slot, rounding down to its first: slot 20
    // writes 20, 21 and 22 with count, 0 and 1, the order of a defi.
    void setCount(ULONG slot, ULONG count)
    {
        const ULONG words[3] = {count, 0, 1};
        for (ULONG k = 0; k < 3; ++k)
            scConstSlotSetValue(slot / 4 * 4 + k, ctx.get(), words[k]);
    }
    // A counted loop (kind 8 REP, or kind 6 LOOP reading its count from a
    // temporary a constant move wrote) around adds body instructions.
    Loop openLoop(LONG kind, ULONG depth, bool viaMove = false)
    {
        // One counter per depth, so nested loops do not step each other's. closeLoop() must be
        // given the same depth to step the right one.
        const ULONG counter = temp(20 + depth);
        EuInstr *m = emit(0, b, EU_MOVIMM);
        m->dst.reg = counter;
        m->src[0].reg = 0;
        // The count takes a detour through temp(30), so the begin no longer names a constant and
        // the pass has to look back for this move.
        if (viaMove) {
            EuInstr *c = emit(0, b, EU_FMOV);
            c->dst.reg = temp(30);
            c->src[0].kind = EU_KIND_CONST;
            c->src[0].reg = kCountSlot;
        }
        Loop l;
        l.begin = emit(0, b, EU_IB);
        l.begin->flowRole = kind;
        l.begin->condCode = 3;
        l.begin->src[0].kind = EU_KIND_GENERAL;
        l.begin->src[0].reg = counter;
        l.begin->src[1].kind = viaMove ? EU_KIND_GENERAL : EU_KIND_CONST;
        l.begin->src[1].reg = viaMove ? temp(30) : kCountSlot;
        // Links the nest both ways. A begin records only its first inner loop; later siblings
        // still point out to it but are not named by it.
        if (!stack.empty()) {
            l.begin->outerLoop = stack.back().begin;
            if (stack.back().begin->innerLoop == nullptr)
                stack.back().begin->innerLoop = l.begin;
        }
        // The stack holds a copy, so the end that closeLoop() fills in never reaches the Loop
        // returned here.
        stack.push_back(l);
        return l;
    }
    // Each add reads and writes kSum, so a lost or extra copy of the body changes the result as
    // well as sums(). The second operand alternates: three adds use inputs 2, 3 and 2.
    void body(ULONG adds)
    {
        for (ULONG i = 0; i < adds; ++i)
            add(0, b, temp(kSum), temp(kSum), in(0, 2 + i % 2));
    }
    // Emits the counter step and the branch back to the begin, whose role is the begin's plus one
    // (6 gives 7, 8 gives 9). The begin's own exit stays open until next() supplies an
    // instruction.
    Loop closeLoop(ULONG depth)
    {
        Loop l = stack.back();
        stack.pop_back();
        const ULONG counter = temp(20 + depth);
        EuInstr *inc = emit(0, b, kIaddi);
        inc->dst.reg = counter;
        inc->src[0].kind = EU_KIND_GENERAL;
        inc->src[0].reg = counter;
        inc->src[1].reg = 1;
        l.end = emit(0, b, EU_IB);
        l.end->flowRole = l.begin->flowRole + 1;
        l.end->condCode = 7;
        l.end->target = l.begin;
        ++l.begin->refCount;
        // The instruction after the loop does not exist yet, so the begin waits here, along with
        // any break already queued.
        pendingExits.push_back(l.begin);
        return l;
    }
    // The instruction after a closed loop: its exit.
    EuInstr *next(EuInstr *in)
    {
        // All waiting branches get the same target and each counts once: a loop with a break adds
        // two to the refCount of its exit.
        for (EuInstr *p : pendingExits) {
            p->target = in;
            ++in->refCount;
        }
        pendingExits.clear();
        return in;
    }
    void finishProgram()
    {
        // The add that writes the output doubles as the exit of the last loop closed.
        next(add(0, b, out(0, 0), temp(kSum), in(0, 0)));
        finish(b);
    }

    // Counts in the first function only; a negative kind accepts any flow role.
    ULONG countOf(ULONG opcode, LONG kind = -1) const
    {
        ULONG n = 0;
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            n += in->opcode == opcode && (kind < 0 || in->flowRole == kind);
        return n;
    }
    // Counts adds that both read and write kSum, which is the number of body copies times the adds
    // in each, plus any such add a test places outside the loop.
    ULONG sums() const
    {
        ULONG n = 0;
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            n += in->opcode == EU_FADD && in->dst.reg == temp(kSum) && in->src[0].reg == temp(kSum);
        return n;
    }
    HRESULT unroll(ULONG optL)
    {
        options.optL = optL;
        // The snapshot has to precede the pass, which rewrites the list in place; runsAlike()
        // needs the old program to compare with.
        before = sctest::EuProgram::take(ctx.get());
        return scUnrollLoops(ctx.get());
    }

    // Block that every emit goes to; valid only after start().
    LONG b = -1;
    // Loops still open, innermost last.
    std::vector<Loop> stack;
    // Branches waiting for the next instruction after a loop; next() empties it.
    std::vector<EuInstr *> pendingExits;
};

struct UnrollCase {
    const char *name;
    ULONG version;
    ULONG count;
    ULONG adds; // body instructions besides the counter step
    ULONG optL;
    bool breakFirst;
    bool fillSlots; // no constant slot is free
    // Expected: loops left, sums in the list, the loop constant slot's value (0: unchanged).
    ULONG loopsLeft, sums, sliceCount;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const UnrollCase &c, std::ostream *os)
{
    *os << c.name;
}

class Unrolling : public ::testing::TestWithParam<UnrollCase>, public LoopHarness
{
  protected:
    // Runs even when an ASSERT leaves the test body early, so the context is closed on that path
    // too.
    void TearDown() override { close(); }
};

constexpr ULONG FULL = SC_OPT_L_FULL_UNROLL, PART = SC_OPT_L_PARTIAL_UNROLL;

TEST_P(Unrolling, LoopBecomesWhatTheCountAllows)
{
    const UnrollCase &c = GetParam();
    start(c.version);
    setCount(kCountSlot, c.count);
    // Reserves all 1024 slots after the count is set, so a partial unroll finds no place for a
    // reduced count.
    if (c.fillSlots)
        for (ULONG s = 0; s < 16 * 64; ++s)
            scConstSlotReserve(s, ctx.get());
    Loop l = openLoop(SC_FLOW_REP, 0);
    if (c.breakFirst)
        pendingExits.push_back([&] {
            // The break sits directly after the begin, ahead of the body, so no add ever runs
            // whatever the count says. It leaves through the same exit as the begin.
            EuInstr *br = emit(0, b, EU_IB);
            br->flowRole = SC_FLOW_BREAK;
            br->condCode = 7;
            return br;
        }());
    body(c.adds);
    closeLoop(0);
    finishProgram();
    // Checked before the pass as well, so a mismatch afterwards comes from the pass and not from
    // the hand-built list.
    ASSERT_EQ(countsExact(), "");
    ASSERT_EQ(unroll(c.optL), S_OK);
    EXPECT_EQ(countOf(EU_IB, SC_FLOW_REP), c.loopsLeft);
    EXPECT_EQ(sums(), c.sums);
    // The begin is inspected only where a loop is expected to remain. A reduced count must be read
    // from a constant; otherwise the begin still names the original slot.
    if (c.sliceCount != 0 && c.loopsLeft != 0) {
        EXPECT_EQ(l.begin->src[1].kind, EU_KIND_CONST);
        EXPECT_EQ(l.begin->constPos, 1);
        EXPECT_EQ(scGetConstSlotValue(l.begin->src[1].reg, ctx->constTable), c.sliceCount);
    } else if (c.loopsLeft != 0) {
        EXPECT_EQ(l.begin->src[1].reg, kCountSlot);
    }
    EXPECT_EQ(countsExact(), "");
    EXPECT_EQ(runsAlike(), "");
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
}

// Full unrolling is bracketed by 3 x 42 = 126 instructions, which unrolls, and 3 x 43 = 129, which
// does not. In the partial cases the new count is the passes the loop still covers, and the rest
// are copied outside it. Ten20: four copies in the loop cover 8 passes and two follow, so 6 x 19
// sums. Ten40: three copies cover 9 and one follows, 4 x 39. Seven30: four cover 4 and three
// follow, 7 x 29. Eight divides by four, so its count slot stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Loops, Unrolling,
    ::testing::Values(
        UnrollCase{"RepZeroRemoved", RA_VERTEX_30, 0, 2, FULL, false, false, 0, 0, 0},
        UnrollCase{"RepZeroKeptWithoutFullUnrolling", RA_VERTEX_30, 0, 2, PART, false, false, 1, 2, 0},
        UnrollCase{"BreakFirstRemoved", RA_VERTEX_30, 5, 3, FULL, true, false, 0, 0, 0},
        UnrollCase{"Sm4BreakFirstRemoved", SM4_VERTEX, 5, 3, FULL, true, false, 0, 0, 0},
        UnrollCase{"ThreeTimes42Unrolled", RA_VERTEX_30, 3, 41, FULL, false, false, 0, 123, 0},
        UnrollCase{"ThreeTimes43Kept", RA_VERTEX_30, 3, 42, FULL, false, false, 1, 42, 0},
        UnrollCase{"Ten20", RA_VERTEX_30, 10, 19, FULL | PART, false, false, 1, 6 * 19, 8},
        UnrollCase{"Ten40", RA_VERTEX_30, 10, 39, FULL | PART, false, false, 1, 4 * 39, 9},
        UnrollCase{"Seven30", RA_VERTEX_30, 7, 29, FULL | PART, false, false, 1, 7 * 29, 4},
        UnrollCase{"EightNeedsNoRemainder", RA_VERTEX_30, 8, 19, FULL | PART, false, false, 1, 4 * 19, 0},
        UnrollCase{"NoFreeSlotLeavesTheLoop", RA_VERTEX_30, 10, 19, FULL | PART, false, true, 1, 19, 0},
        UnrollCase{"NothingWithTheBitsClear", RA_VERTEX_30, 2, 3, 0, false, false, 1, 3, 0}),
    [](const ::testing::TestParamInfo<UnrollCase> &i) { return std::string(i.param.name); });

class UnrollShapes : public ::testing::Test, public LoopHarness
{
  protected:
    void TearDown() override { close(); }
};

// Only the first innermost loop of a nest is tried.
TEST_F(UnrollShapes, NestedLoopsUnrollTheInnermost)
{
    start(RA_VERTEX_30);
    setCount(kCountSlot, 2);
    Loop outer = openLoop(SC_FLOW_REP, 0);
    body(1);
    openLoop(SC_FLOW_REP, 1);
    body(2);
    closeLoop(1);
    // The inner loop needs its exit here, before the outer one closes; left pending, its begin
    // would jump past the outer counter step and end.
    next(add(0, b, temp(kSum), temp(kSum), in(0, 1)));
    closeLoop(0);
    finishProgram();
    ASSERT_EQ(unroll(FULL), S_OK);
    EXPECT_EQ(countOf(EU_IB, SC_FLOW_REP), 1u);
    EXPECT_EQ(outer.begin->innerLoop, nullptr);
    // One add before the inner loop, its two adds copied for two passes, and the one after it: 6.
    // The outer loop also runs twice but stays a loop.
    EXPECT_EQ(sums(), 1u + 2u * 2u + 1u);
    EXPECT_EQ(countsExact(), "");
    EXPECT_EQ(runsAlike(), "");
}

// A branch from after the loop back to its begin follows the begin when the
// loop is unrolled or removed: it lands on the first copy of the body, or
// after the loop, and never names the begin that went.
TEST_F(UnrollShapes, ABranchFromAfterTheLoopFollowsItsBegin)
{
    // A count of 2 unrolls the loop, a count of 0 removes it.
    for (ULONG count : {2u, 0u}) {
        SCOPED_TRACE(count);
        start(RA_VERTEX_30);
        setCount(kCountSlot, count);
        Loop l = openLoop(SC_FLOW_REP, 0);
        body(2);
        closeLoop(0);
        EuInstr *exit = next(add(0, b, temp(kSum), temp(kSum), in(0, 1)));
        // Taken before the pass, while the begin is still in the list to lead to it.
        EuInstr *firstBody = l.begin->next;
        EuInstr *back = emit(0, b, EU_IB);
        back->condCode = 1;
        back->src[0].kind = back->src[1].kind = EU_KIND_GENERAL;
        back->src[0].reg = in(0, 0);
        back->src[1].reg = in(0, 1);
        back->target = l.begin;
        ++l.begin->refCount;
        add(0, b, out(0, 0), temp(kSum), in(0, 0));
        finish(b);
        ASSERT_EQ(unroll(FULL), S_OK);
        EXPECT_EQ(countOf(EU_IB, SC_FLOW_REP), 0u);
        // The original first body instruction survives as the start of the first copy, so the
        // pointer saved earlier can be compared directly.
        EXPECT_EQ(back->target, count != 0 ? firstBody : exit);
        EXPECT_EQ(countsExact(), "");
        close();
    }
}

// A branch from outside into the body (or onto the end) keeps its loop:
// unrolled or removed, the loop would leave it naming nothing.
TEST_F(UnrollShapes, ABranchIntoTheBodyKeepsTheLoop)
{
    for (ULONG count : {2u, 0u})
        for (bool ontoEnd : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (ontoEnd ? " onto the end" : " into the body"));
            start(RA_VERTEX_30);
            setCount(kCountSlot, count);
            Loop l = openLoop(SC_FLOW_REP, 0);
            body(2);
            // Takes closeLoop()'s result because the Loop from openLoop() has no end to branch to.
            l = closeLoop(0);
            next(add(0, b, temp(kSum), temp(kSum), in(0, 1)));
            EuInstr *named = ontoEnd ? l.end : l.begin->next;
            EuInstr *back = emit(0, b, EU_IB);
            back->condCode = 1;
            back->src[0].kind = back->src[1].kind = EU_KIND_GENERAL;
            back->src[0].reg = in(0, 0);
            back->src[1].reg = in(0, 1);
            back->target = named;
            ++named->refCount;
            add(0, b, out(0, 0), temp(kSum), in(0, 0));
            finish(b);
            // Both kinds of unrolling are allowed, so the loop stays because of the branch and not
            // because an option is clear.
            ASSERT_EQ(unroll(FULL | PART), S_OK);
            EXPECT_EQ(countOf(EU_IB, SC_FLOW_REP), 1u);
            EXPECT_EQ(back->target, named);
            EXPECT_EQ(countsExact(), "");
            close();
        }
}

// A LOOP reads its count from a temporary: the constant move before it is
// found, unless a branch target lies between (the end of an IF).
TEST_F(UnrollShapes, TheLookBackStopsAtAnEndif)
{
    for (bool endif : {false, true}) {
        SCOPED_TRACE(endif ? "behind an endif" : "straight");
        start(RA_VERTEX_30);
        setCount(kCountSlot, 2);
        // The move both variants share. The straight one gets a second, identical move from
        // openLoop(), next to the loop.
        EuInstr *c = emit(0, b, EU_FMOV);
        c->dst.reg = temp(30);
        c->src[0].kind = EU_KIND_CONST;
        c->src[0].reg = kCountSlot;
        // Built by hand because the counter's move must itself be the IF's target. Looking back
        // from the loop, the pass meets that target before it reaches the count's move, and gives
        // up although the arm writes only temp(31).
        if (endif) {
            EuInstr *iff = emit(0, b, EU_IB);
            iff->flowRole = SC_FLOW_IF_REG;
            iff->condCode = 1;
            iff->src[0].kind = iff->src[1].kind = EU_KIND_GENERAL;
            iff->src[0].reg = in(0, 0);
            iff->src[1].reg = in(0, 1);
            EuInstr *arm = add(0, b, temp(31), in(0, 2), in(0, 3));
            (void)arm;
            EuInstr *m = emit(0, b, EU_MOVIMM);
            m->dst.reg = temp(20);
            iff->target = m;
            ++m->refCount;
            Loop l;
            l.begin = emit(0, b, EU_IB);
            l.begin->flowRole = SC_FLOW_LOOP;
            l.begin->condCode = 3;
            l.begin->src[0].kind = l.begin->src[1].kind = EU_KIND_GENERAL;
            l.begin->src[0].reg = temp(20);
            l.begin->src[1].reg = temp(30);
            // Pushed so that closeLoop() can finish this loop like any other.
            stack.push_back(l);
        } else {
            openLoop(SC_FLOW_LOOP, 0, true);
        }
        body(3);
        closeLoop(0);
        finishProgram();
        ASSERT_EQ(unroll(FULL), S_OK);
        EXPECT_EQ(countOf(EU_IB, SC_FLOW_LOOP), endif ? 1u : 0u);
        // Unrolled, three adds for two passes make 6; kept, the body's 3 remain.
        EXPECT_EQ(sums(), endif ? 3u : 6u);
        EXPECT_EQ(countsExact(), "");
        EXPECT_EQ(runsAlike(), "");
        close();
        stack.clear();
    }
}

} // namespace

// ---- Whole compiles ---------------------------------------------------------------

namespace
{

struct UnrollProgram {
    const char *name;
    std::vector<std::string> lines;
};

void PrintTo(const UnrollProgram &p, std::ostream *os)
{
    *os << p.name;
}

class UnrollPassCheck : public ::testing::TestWithParam<UnrollProgram>
{
};

// The driver masks partial unrolling and loop-construct removal off: both
// are forced on once selection is done.
void forceLoopBits(ScContext *ctx)
{
    // The default selection runs first; set before it, the bits would be masked off again.
    g_scDefaultPasses.selectLateOptions(ctx);
    ctx->options->optL |= SC_OPT_L_PARTIAL_UNROLL | SC_OPT_L_FULL_UNROLL | SC_OPT_L_REMOVE_LOOPS;
}

// The allocated compile with and without unrolling, and with and without
// loop-construct removal, computes alike.
TEST_P(UnrollPassCheck, OnAndOffComputeAlike)
{
    D3D9Asm a("vs_3_0");
    for (const std::string &l : GetParam().lines)
        a(l);
    const std::vector<ULONG> tokens = a.end();
    for (ScStep step : {ScStep::unrollLoops, ScStep::removeLoopConstructs}) {
        SCOPED_TRACE(scStepName(step));
        // Each step starts from a fresh heap and resets it again at the end, so one compile's
        // allocations do not carry into the next.
        TestHeap::get().reset();
        ScOptions o = passCheckOptions();
        sctest::PassCheckSetup s;
        s.table.selectLateOptions = forceLoopBits;
        s.standIns = {step};
        // The comparison is made on the list as it stands after register allocation, well past the
        // step under test.
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        const sctest::PassCheckResult r = sctest::passCheck(
            tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
        EXPECT_EQ(r.fault, "");
        // (Removal finds a loop only where unrolling left one.)
        if (step == ScStep::unrollLoops) {
            // Differing instruction counts show that unrolling really changed the program; without
            // this, two identical lists would pass as computing alike.
            EXPECT_NE(r.on.count, r.off.count);
        }
        TestHeap::get().reset();
    }
}

// Covers a short REP, a LOOP of eight passes, a count of zero, and a nest that follows an IF, so a
// branch target lies ahead of the outer loop.
INSTANTIATE_TEST_SUITE_P(
    Programs, UnrollPassCheck,
    ::testing::Values(UnrollProgram{"RepOfThree",
                                    {"defi i0, 3, 0, 0, 0", "mov r0, v1", "rep i0", "add r0, r0, v0",
                                     "mul r0, r0, v1", "endrep", "mov o0, r0"}},
                      UnrollProgram{"LoopOfEight",
                                    {"defi i0, 8, 0, 1, 0", "mov r0, v1", "loop aL, i0", "add r0, r0, v0",
                                     "mul r0, r0, v1", "add r0, r0, v1", "endloop", "mov o0, r0"}},
                      UnrollProgram{"RepOfZero",
                                    {"defi i0, 0, 0, 0, 0", "mov r0, v1", "rep i0", "add r0, r0, v0",
                                     "endrep", "mov o0, r0"}},
                      UnrollProgram{"NestedAfterAnIf",
                                    {"defi i0, 2, 0, 1, 0", "defi i1, 3, 0, 0, 0", "mov r0, v1",
                                     "ifc_gt v0.x, v1.x", "add r0, r0, v1", "endif", "loop aL, i0", "rep i1",
                                     "add r0, r0, v0", "endrep", "mul r0, r0, v1", "endloop", "mov o0, r0"}}),
    [](const ::testing::TestParamInfo<UnrollProgram> &i) { return std::string(i.param.name); });

} // namespace
