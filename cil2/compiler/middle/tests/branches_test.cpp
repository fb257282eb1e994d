// Branch clean-up, forced on (every compile masks its gate off): a branch
// over a single jump becomes one inverted branch, a branch to the next
// instruction goes, and the block records stay valid after the step (the
// lists check runs after every step); each compile computes what it did.
#include "compiler/core/const_table.h"
#include "compiler/core/passes.h"
#include "compiler/middle/branches/branches.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"

#include <string>
#include <vector>

namespace
{

HRESULT parseWithBranchCleanUp(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_OPTIMIZE_BRANCHES;
    return scParseD3D9Tokens(ctx);
}
HRESULT parseSm4WithBranchCleanUp(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_OPTIMIZE_BRANCHES;
    return scParseSM4Tokens(ctx);
}

sctest::PassCheckSetup forcedSetup()
{
    sctest::PassCheckSetup s;
    s.table = g_scDefaultPasses;
    s.table.parseD3D9 = parseWithBranchCleanUp;
    s.table.parseSm4 = parseSm4WithBranchCleanUp;
    s.standIns = {ScStep::optimizeBranches};
    s.snapshotAfter = ScStep::optimizeBranches;
    s.textures = &passTextures();
    return s;
}

struct BranchCase {
    const char *name;
    std::vector<std::string> lines;
    LONG fewerBranches; // flow instructions the clean-up takes out
};
void PrintTo(const BranchCase &c, std::ostream *os)
{
    *os << c.name;
}

ULONG flowCount(const sctest::EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += (in.opcode & EU_OP_FLOW) != 0 && in.opcode != EU_JUMP;
    return n;
}

class BranchCleanUp : public ::testing::TestWithParam<BranchCase>
{
};

TEST_P(BranchCleanUp, BranchesGoAndTheResultsStay)
{
    const BranchCase &c = GetParam();
    D3D9Asm a("vs_3_0");
    a("dcl 0, v0")("dcl 0x50000, v1")("mov r0, v0");
    for (const std::string &line : c.lines)
        a(line);
    a("mov oPos, r0");
    const sctest::PassCheckResult r = passCheckReleasing(a.end(), forcedSetup(), passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(static_cast<LONG>(flowCount(r.off.program)) - static_cast<LONG>(flowCount(r.on.program)),
              c.fewerBranches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BranchCleanUp,
    ::testing::Values(
        // The IF arm is empty: its branch to the ELSE arm and the jump over
        // it make one inverted branch past the ELSE arm.
        BranchCase{"BranchOverASingleJump", {"ifc_gt v0.x, v1.x", "else", "add r0, r0, v1", "endif"}, 1},
        BranchCase{"BranchToTheNextInstruction", {"ifc_gt v0.x, v1.x", "endif", "add r0, r0, v1"}, 1},
        // Dead-code elimination empties the arm: the branch over the empty
        // block goes, and the block is no longer entered from it.
        BranchCase{"BranchOverAnEmptiedArm", {"mul r2, v0, v1", "ifc_gt r2.x, v1.x", "add r1, v0, v1", "endif",
                                             "add r0, r0, r2"},
                   1},
        BranchCase{"AFullIfElseStays", {"ifc_lt v0.y, v1.y", "mul r0, r0, v1", "else", "add r0, r0, v1", "endif"},
                   0}),
    [](const auto &row) { return std::string(row.param.name); });

// The generators' and the realistic programs' flow, with the clean-up
// forced, to the end of the compile: the same results, and the lists valid
// after every step that follows.
TEST(BranchCleanUpPrograms, ProgramsKeepTheirResults)
{
    std::vector<std::vector<ULONG>> programs = {flowVertexProgram(1), realisticVertexProgram(1),
                                                realisticPixelProgram(1)};
    for (ULONG seed = 1; seed <= 3; ++seed) {
        programs.push_back(sctest::D3D9Generator(seed, true).program());
        programs.push_back(sctest::PixelGenerator(seed, true).program());
        programs.push_back(sctest::Sm4Generator(seed, false).program());
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        sctest::PassCheckSetup s = forcedSetup();
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        const sctest::PassCheckResult r = passCheckReleasing(programs[i], s, passCheckOptions());
        EXPECT_EQ(r.on.hr, S_OK) << i;
        EXPECT_EQ(r.fault, "") << i;
    }
}

// The loop-branch step (whole-register code) and the tail calls, each forced
// on, over the generators: the allocated code computes what it did.
HRESULT parseSm4WithLoopBranches(ScContext *ctx)
{
    ctx->options->optH |= SC_OPT_H_LOOP_BRANCHES;
    return scParseSM4Tokens(ctx);
}
HRESULT parseWithTailCalls(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_TAIL_CALLS;
    return scParseD3D9Tokens(ctx);
}

TEST(ForcedBranchSteps, GeneratorsKeepTheirResults)
{
    for (ULONG seed = 1; seed <= 3; ++seed) {
        sctest::PassCheckSetup s;
        s.table = g_scDefaultPasses;
        s.table.parseSm4 = parseSm4WithLoopBranches;
        s.standIns = {ScStep::optimizeLoopBranches};
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        s.vertices = 3;
        s.textures = &passTextures();
        sctest::PassCheckResult r =
            passCheckReleasing(sctest::GeometryGenerator(seed, true).program(), s, passCheckOptions());
        EXPECT_EQ(r.on.hr, S_OK) << seed;
        EXPECT_EQ(r.fault, "") << seed;
        s.table = g_scDefaultPasses;
        s.table.parseD3D9 = parseWithTailCalls;
        s.standIns = {ScStep::tailCallsToJumps};
        s.snapshotAfter = ScStep::tailCallsToJumps;
        s.vertices = 1;
        r = passCheckReleasing(sctest::D3D9Generator(seed, true).program(), s, passCheckOptions());
        EXPECT_EQ(r.on.hr, S_OK) << seed;
        EXPECT_EQ(r.fault, "") << seed;
    }
}

// Every allocation of a compile with the clean-up forced fails in turn (the
// clean-up's own walk list among them): E_OUTOFMEMORY and nothing left, or
// the clean compile's lists.
TEST(BranchCleanUpSweep, EveryAllocationFailureIsReported)
{
    D3D9Asm a("vs_3_0");
    a("dcl 0, v0")("dcl 0x50000, v1")("mov r0, v0")("ifc_gt v0.x, v1.x")("else")("add r0, r0, v1")("endif");
    a("mov oPos, r0");
    expectFailureSweep(a.end(), passCheckOptions(), forcedSetup());
}

// Loop rotation and jump threading on hand-built whole-register lists (the
// step's gate is masked off by every compile).
class LoopBranches : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
    void openGeometry()
    {
        open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
        // Register 0 holds 3.0 and register 1 holds 1.0 in every component.
        for (ULONG c = 0; c < 4; ++c) {
            scConstSlotReserve(c, ctx.get());
            scConstSlotSetValue(c, ctx.get(), 0x40400000u);
            scConstSlotReserve(4 + c, ctx.get());
            scConstSlotSetValue(4 + c, ctx.get(), 0x3F800000u);
        }
    }
    EuInstr *branch(LONG b, LONG cond, LONG role)
    {
        EuInstr *br = emit(0, b, EU_B);
        br->condCode = cond;
        br->flowRole = role;
        ctx->work->functions[0].blocks[b].kind = role;
        return br;
    }
    static void aim(EuInstr *br, EuInstr *at)
    {
        br->target = at;
        br->targetBlock = at->block;
        ++at->refCount;
    }
};

TEST_F(LoopBranches, ACompareAndBranchHeadClosesItsLoopInverted)
{
    openGeometry();
    const LONG entry = straight();
    mov(entry, 4, in(0, 0));
    const LONG head = newBlock(0), body = newBlock(0), exit = newBlock(0);
    edge(0, entry, head);
    // Head: leave when r4.x > 3.0; body: r4 += 1.0, back to the head.
    EuInstr *h = branch(head, 1, 6);
    h->flags2 |= EU_F2_SM4_LOOP_HEAD;
    h->src[0].kind = EU_KIND_GENERAL;
    h->src[0].reg = 4;
    h->src[1].kind = EU_KIND_CONST;
    h->src[1].reg = 0;
    for (EuSource &src : h->src)
        for (ULONG c = 0; c < 4; ++c)
            src.swizzle[c] = static_cast<UCHAR>(c);
    EuInstr *step = add(0, body, 4, 4, 1);
    step->src[1].kind = EU_KIND_CONST;
    EuInstr *back = branch(body, 7, 7);
    EuInstr *result = mov(exit, out(0, 0), 4);
    aim(h, result);
    aim(back, h);
    edge(0, head, body, 0);
    edge(0, head, exit, 1);
    edge(0, body, head, 0);
    finish(exit);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scOptimizeLoopBranches(ctx.get()), S_OK);
    EXPECT_EQ(back->opcode, EU_B);
    EXPECT_EQ(back->condCode, 6);
    EXPECT_EQ(back->target, step);
    EXPECT_EQ(back->flowRole, 3);
    EXPECT_EQ(h->flags2 & EU_F2_SM4_LOOP_HEAD, 0u);
    EXPECT_EQ(runsAlike(), "");
    EXPECT_EQ(countsExact(), "");
}

// Jumps to jumps are threaded; a cycle of jumps ends the threading.
TEST_F(LoopBranches, JumpChainsThreadAndACycleEnds)
{
    openGeometry();
    const LONG entry = straight();
    mov(entry, 4, in(0, 0));
    EuInstr *s = branch(entry, 7, 5);
    const LONG hop = newBlock(0), exit = newBlock(0), loopA = newBlock(0), loopB = newBlock(0);
    EuInstr *j = branch(hop, 7, 5);
    EuInstr *result = mov(exit, out(0, 0), 4);
    end(exit);
    EuInstr *a = branch(loopA, 7, 5);
    EuInstr *b = branch(loopB, 7, 5);
    aim(s, j);
    aim(j, result);
    aim(a, b);
    aim(b, a);
    edge(0, entry, hop);
    edge(0, hop, exit);
    edge(0, exit, 1);
    edge(0, loopA, loopB);
    edge(0, loopB, loopA);
    seal(0);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scOptimizeLoopBranches(ctx.get()), S_OK);
    EXPECT_EQ(s->target, result);
    EXPECT_TRUE(a->target == a || a->target == b);
    EXPECT_TRUE(b->target == a || b->target == b);
    EXPECT_EQ(runsAlike(), "");
}

// Tail calls on hand-built lists: the main program calls function 1, whose
// call of function 2 (which doubles temporary 1) is followed by its return.
class TailCalls : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
    enum Variant { linked, bare, notEligible, workAfterTheCall, mainProgram };
    void build(Variant v)
    {
        openVertex(64, 3);
        const LONG m = straight();
        mov(m, temp(1), in(0, 0));
        EuInstr *mainCall = call(0, m, 1, SC_FLOW_CALL);
        mainCall->opcode = EU_IBL;
        mainCall->flags2 |= 0x40u;
        const LONG mainNext = newBlock(0);
        edge(0, m, mainNext);
        mov(mainNext, out(0, 0), temp(1));
        finish(mainNext);
        const LONG b1 = newBlock(1);
        edge(1, 0, b1);
        if (v != bare) {
            save = emit(1, b1, EU_MOV);
            save->dst.kind = EU_KIND_GENERAL;
            save->dst.reg = temp(9);
            save->src[0].kind = EU_KIND_SPECIAL;
            save->src[0].reg = 7;
        } else {
            add(1, b1, temp(2), temp(1), temp(1));
        }
        const LONG b2 = newBlock(1);
        edge(1, b1, b2);
        tailCall = call(1, b2, 2, SC_FLOW_CALL);
        tailCall->opcode = EU_IBL;
        if (v != notEligible)
            tailCall->flags2 |= 0x40u;
        const LONG b3 = newBlock(1);
        edge(1, b2, b3);
        if (v != bare) {
            EuInstr *restore = emit(1, b3, EU_MOV);
            restore->dst.kind = EU_KIND_SPECIAL;
            restore->dst.reg = 7;
            restore->src[0].kind = EU_KIND_GENERAL;
            restore->src[0].reg = temp(9);
        }
        if (v == workAfterTheCall)
            add(1, b3, temp(1), temp(1), in(0, 1));
        ret = emit(1, b3, EU_BLR);
        ret->condCode = 7;
        edge(1, b3, 1);
        seal(1);
        const LONG b4 = newBlock(2);
        edge(2, 0, b4);
        add(2, b4, temp(1), temp(1), temp(1));
        emit(2, b4, EU_BLR)->condCode = 7;
        edge(2, b4, 1);
        seal(2);
        mainCall->target = ctx->work->functions[1].firstEu;
        tailCall->target = ctx->work->functions[2].firstEu;
        before = sctest::EuProgram::take(ctx.get());
    }
    EuInstr *save = nullptr, *tailCall = nullptr, *ret = nullptr;
};

TEST_F(TailCalls, ACallBeforeTheReturnBecomesAJump)
{
    for (const Variant v : {linked, bare}) {
        build(v);
        scTailCallsToJumps(ctx.get());
        EXPECT_EQ(ret->opcode, EU_B) << v;
        EXPECT_EQ(ret->target, ctx->work->functions[2].firstEu) << v;
        for (const EuInstr *in = ctx->work->functions[1].firstEu; in != nullptr; in = in->next)
            EXPECT_NE(in->opcode, EU_IBL) << v;
        // Without a link register the call's return address replaces the
        // function's own: only the linked list runs before the rewrite.
        if (v == linked) {
            EXPECT_EQ(runsAlike(), "");
        }
        close();
    }
}

// Not eligible, other work between the call and the return, or a call of
// the main program: each call stays.
TEST_F(TailCalls, OtherCallsStay)
{
    for (const Variant v : {notEligible, workAfterTheCall}) {
        build(v);
        scTailCallsToJumps(ctx.get());
        EXPECT_EQ(ret->opcode, EU_BLR) << v;
        EXPECT_EQ(tailCall->opcode, EU_IBL) << v;
        EXPECT_EQ(runsAlike(), "") << v;
        close();
    }
    build(linked);
    EuInstr *mainCall = ctx->work->functions[0].blocks[2].lastEu;
    scTailCallsToJumps(ctx.get());
    EXPECT_EQ(mainCall->opcode, EU_IBL);
}

} // namespace
