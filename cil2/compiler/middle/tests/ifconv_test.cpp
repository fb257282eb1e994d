// If-conversion through whole compiles, with the count of branches to
// convert forced (nothing in the driver sets it yet): the converted program,
// allocated and run on its guards alone as the encoder reads it, computes
// what the program with its branches computes; and the shapes the rewrite
// leaves: one compare for an IF and its ELSE, a break as a write of the
// loop's predicate, a return as writes of the entry and loop predicates.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/predicates/ifconv.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

ScOptions ifcOptions()
{
    return passCheckOptions();
}

// The pass table with the count forced, as a driver that counts branches
// to convert would leave it.
void forceCount(ScContext *ctx, ULONG arg)
{
    g_scDefaultPasses.peepholeRewrites(ctx, arg);
    ctx->work->ifConvertBranches = 1;
}
ScPassTable forcedTable()
{
    ScPassTable t = g_scDefaultPasses;
    t.peepholeRewrites = forceCount;
    return t;
}

sctest::PassCheckSetup ifcSetup(ScStep snapshot, bool allocated)
{
    sctest::PassCheckSetup s;
    s.table = forcedTable();
    s.standIns = {ScStep::ifConvert};
    s.snapshotAfter = snapshot;
    s.allocated = allocated;
    s.guardOnly = allocated;
    s.chained = checkListsAfterStep;
    return s;
}

sctest::PassCheckRun compileOnce(const std::vector<ULONG> &tokens, const sctest::PassCheckSetup &s)
{
    TestHeap::get().reset();
    ScOptions o = ifcOptions();
    sctest::PassCheckRun r = sctest::passCheckCompile(
        tokens, o, s.table, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks left";
    TestHeap::get().reset();
    return r;
}

// The converted program after allocation, on its guards, against the
// program with its branches.
std::string convertedRunsAlike(const std::vector<ULONG> &tokens)
{
    TestHeap::get().reset();
    ScOptions o = ifcOptions();
    const sctest::PassCheckResult r =
        sctest::passCheck(tokens, o, ifcSetup(ScStep::allocTempRegs, true),
                          [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    EXPECT_TRUE(TestHeap::get().live.empty());
    TestHeap::get().reset();
    if (r.on.hr != S_OK)
        return "the converted compile failed: " + std::to_string(r.on.hr) + " after " +
               scStepName(r.on.lastStep);
    return r.fault;
}

ULONG count(const sctest::EuProgram &p, bool (*pick)(const EuInstr &))
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += pick(in);
    return n;
}
bool isBranch(const EuInstr &in)
{
    return (in.opcode & EU_OP_FLOW) != 0 && in.opcode != EU_NOP && in.opcode != EU_JUMP;
}
bool isPredicateCompare(const EuInstr &in)
{
    return (in.opcode == EU_FCMP || in.opcode == EU_ICMP) && in.dst.kind == EU_KIND_PREDICATE &&
           in.dst.reg >= SC_IFC_PREDICATE_BASE;
}
bool writesIfcPredicate(const EuInstr &in)
{
    return in.opcode == EU_MOVIMM && in.dst.kind == EU_KIND_PREDICATE && in.dst.reg >= SC_IFC_PREDICATE_BASE;
}
const EuInstr *first(const sctest::EuProgram &p, ULONG opcode)
{
    for (const EuInstr &in : p.nodes)
        if (in.opcode == opcode)
            return &in;
    return nullptr;
}

// The program converted: no branch left, that many compares into
// predicates (at least that many unless exact), and it runs as before.
void expectStraightLine(const std::vector<ULONG> &t, ULONG compares, bool exact)
{
    const sctest::PassCheckRun r = compileOnce(t, ifcSetup(ScStep::ifConvert, false));
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(count(r.program, isBranch), 0u);
    if (exact)
        EXPECT_EQ(count(r.program, isPredicateCompare), compares);
    else
        EXPECT_GE(count(r.program, isPredicateCompare), compares);
    EXPECT_EQ(convertedRunsAlike(t), "");
}

// ---- Programs ------------------------------------------------------------------

std::vector<ULONG> ifElseProgram()
{
    D3D9Asm a("vs_3_0");
    a("mov r0, v0")("ifc_gt v0.x, v1.x")("add r0, r0, v1")("else")("mul r0, r0, v1")("endif")("mov o0, r0");
    return a.end();
}

std::vector<ULONG> breakProgram()
{
    D3D9Asm a("vs_3_0");
    a("defi i0, 4, 0, 1, 0")("def c0, 0.5, 0.25, 1.5, 2.0")("mov r0, v0");
    a("rep i0")("mad r0, r0, c0.z, v1")("breakc_gt r0.x, c0.w")("add r0, r0, c0.y")("endrep")("mov o0, r0");
    return a.end();
}

// A subroutine whose loop returns from inside, under a condition, and
// breaks under another; the code after the loop runs only where neither did.
std::vector<ULONG> returnInLoopProgram()
{
    D3D9Asm a("vs_3_0");
    a("defi i0, 5, 0, 1, 0")("def c0, 0.5, 3.0, 1.25, -2.5")("mov r0, v0")("mov r1, v1")("call l0")(
        "add r0, r0, r1")("mov o0, r0")("ret");
    a("label l0")("rep i0")("mul r0, r0, c0.z")("ifc_gt r0.x, c0.y")("ret")("endif")("breakc_lt r0.y, c0.w")(
        "add r0, r0, r1")("endrep")("mov r1, c0")("ret");
    return a.end();
}

std::vector<ULONG> nestedProgram()
{
    D3D9Asm a("vs_3_0");
    a("defi i0, 3, 0, 1, 0")("def c0, 0.5, 0.25, 1.5, -0.5")("mov r0, v0")("mov r1, v1");
    a("ifc_lt v0.y, v1.y")("rep i0")("add r0, r0, c0.x")("ifc_gt r0.x, c0.z")("mul r1, r1, c0.y")("else")(
        "add r1, r1, r0")("breakc_gt r1.z, c0.z")("endif")("mad r0, r0, c0.y, r1")("endrep")("else")("ifc_ge v0.z, c0.w")(
        "mov r1, -r1")("endif")("endif")("mov o0, r0")("mov o1, r1");
    return a.end();
}

// ---- Tests ---------------------------------------------------------------------

// A top-level IF / ELSE: one compare, its condition turned, into the first
// register of a pair; the IF arm is guarded by it, the ELSE arm by it negated.
TEST(IfConversion, IfElseGivesOneCompareAndBothArmsGuarded)
{
    const sctest::PassCheckRun r = compileOnce(ifElseProgram(), ifcSetup(ScStep::ifConvert, false));
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_TRUE(r.taken);
    EXPECT_EQ(count(r.program, isPredicateCompare), 1u);
    EXPECT_EQ(count(r.program, isBranch), 0u);
    const EuInstr *cmp = nullptr;
    for (const EuInstr &in : r.program.nodes)
        if (isPredicateCompare(in))
            cmp = &in;
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->dst.reg % 2, 0u);
    const EuInstr *add = first(r.program, EU_FADD), *mul = first(r.program, EU_FMUL);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(mul, nullptr);
    EXPECT_EQ(add->cond[2].flags & EU_COND_ACTIVE, EU_COND_ACTIVE);
    EXPECT_EQ(add->cond[2].reg, cmp->dst.reg);
    EXPECT_EQ(add->cond[2].negate, 0u);
    EXPECT_EQ(mul->cond[2].reg, cmp->dst.reg);
    EXPECT_EQ(mul->cond[2].negate, 1u);
    EXPECT_EQ(convertedRunsAlike(ifElseProgram()), "");
}

// Compares with a NaN: an ordering is false both ways, so the arm a branch
// falls into runs where the branch's own condition fails, not where the
// turned one holds.
TEST(IfConversion, ANanTakesTheFallThroughArm)
{
    for (const char *head : {"ifc_gt v0.x, c0.x", "ifc_le v0.x, c0.x", "ifc_eq v0.x, c0.x", "ifc_lt c0.x, v0.y"}) {
        SCOPED_TRACE(head);
        D3D9Asm a("vs_3_0");
        a("def c0, 0x7FC00000, 0, 0, 0")("mov r0, v0")(head)("add r0, r0, v1")("else")("mul r0, r0, v1")(
            "endif")("mov o0, r0");
        EXPECT_EQ(convertedRunsAlike(a.end()), "");
    }
}

// A loop with a break: the break writes 0 into the loop's predicate, the
// loop's end branches on it.
TEST(IfConversion, ABreakBecomesAPredicateWrite)
{
    const sctest::PassCheckRun r = compileOnce(breakProgram(), ifcSetup(ScStep::ifConvert, false));
    ASSERT_EQ(r.hr, S_OK);
    const EuInstr *end = first(r.program, EU_IFANY);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->src[0].kind, EU_KIND_PREDICATE);
    bool cleared = false;
    for (const EuInstr &in : r.program.nodes)
        cleared |= writesIfcPredicate(in) && in.dst.reg == end->src[0].reg && in.src[0].reg == 0 &&
                   (in.cond[2].flags & EU_COND_ACTIVE);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(convertedRunsAlike(breakProgram()), "");
}

// A return inside a loop of a subroutine clears the subroutine's entry
// predicate and the loop's predicate; what follows runs under them.
TEST(IfConversion, AReturnInALoopOfASubroutineClearsItsPredicates)
{
    const sctest::PassCheckRun r = compileOnce(returnInLoopProgram(), ifcSetup(ScStep::ifConvert, false));
    ASSERT_EQ(r.hr, S_OK);
    ULONG guardedClears = 0;
    for (const EuInstr &in : r.program.nodes)
        guardedClears += writesIfcPredicate(in) && in.src[0].reg == 0 && (in.cond[2].flags & EU_COND_ACTIVE);
    // The return's two and the break's one.
    EXPECT_EQ(guardedClears, 3u);
    EXPECT_EQ(convertedRunsAlike(returnInLoopProgram()), "");
}

// An IF with nothing in it: its branch has no dependants and goes.
TEST(IfConversion, ABranchWithoutDependantsIsRemoved)
{
    D3D9Asm a("vs_3_0");
    a("mov r0, v0")("ifc_gt v0.x, v1.x")("endif")("mov o0, r0");
    expectStraightLine(a.end(), 0, true);
}

// Loops inside IF arms, an IF inside the loop whose ELSE arm breaks, and a
// join after it that runs from either arm (two dependences).
TEST(IfConversion, NestedFlowRunsAlike)
{
    EXPECT_EQ(convertedRunsAlike(nestedProgram()), "");
}

// Breaks on a predicate and on its negation: the blocks after each take a
// copy of the predicate or its NOT.
TEST(IfConversion, PredicatedBreaksOfBothPolarities)
{
    for (const char *brk : {"(p0.y) break", "(!p0.y) break"}) {
        SCOPED_TRACE(brk);
        D3D9Asm a("vs_3_0");
        a("defi i0, 40, 0, 1, 0")("def c0, 0.5, 0.25, 1.5, 0.75")("mov r0, v0")("rep i0")(
            "mad r0, r0, c0.z, c0.y")("setp_gt p0, r0, v1")(brk)("add r0, r0, c0.x")("endrep")("mov o0, r0");
        EXPECT_EQ(convertedRunsAlike(a.end()), "");
    }
}

// The same guard combination before a loop and inside it, with one of its
// predicates written later in the loop: the combination made before the
// loop does not serve the next round (a branch target empties the merge's
// cache), and a combination in front of a branch target is reached by the
// branch.
TEST(IfConversion, GuardsAreCombinedAgainWhereBranchesLand)
{
    D3D9Asm a("vs_3_0");
    a("defi i0, 30, 0, 1, 0")("def c0, 0.5, 0.25, 1.5, 0.75")("mov r0, v0")("setp_gt p0, v0, v1")(
        "ifc_gt v0.x, v1.x")("(p0.x) add r0, r0, v1")("rep i0")("(p0.x) mul r0, r0, c0.z")(
        "setp_lt p0, r0, c0.w")("endrep")("endif")("mov o0, r0");
    EXPECT_EQ(convertedRunsAlike(a.end()), "");
}

// SM4 tests on integer and float registers, nested, converted whole.
TEST(IfConversion, Sm4IfElseRunsAlike)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_input v1")("dcl_output o0")("dcl_temps 3")("mov r0, v0")("lt r1.x, v0.x, v1.x")(
        "if_nz r1.x")("add r0, r0, v1")("ge r2.x, v0.y, v1.y")("if_z r2.x")("mul r0, r0, v1")("endif")("else")(
        "mul r0, r0, v0")("endif")("mov o0, r0")("ret");
    expectStraightLine(a.end(), 2, false);
}

// An SM4 loop head carries its own test: refused with nothing changed.
// One 2D texture of 8 x 8 texels on resource and sampler 0.
const sctest::TextureUnit *ifcTextures()
{
    static const sctest::TextureUnit unit = [] {
        sctest::TextureUnit u;
        qxsim::TexDesc d;
        d.dim = qxsim::TexDim::tex2d;
        d.width = d.height = 8;
        d.seed = 5;
        u.bind(0, d);
        u.setSampler(0, qxsim::SamplerDesc{true, 0});
        return u;
    }();
    return &unit;
}

// The count forced, with branch-around, and with its texture batches too.
void forceCountAndBranches(ScContext *ctx, ULONG arg)
{
    forceCount(ctx, arg);
    ctx->options->optL |= SC_OPT_L_BRANCH_AROUND;
}
void forceCountAndBatches(ScContext *ctx, ULONG arg)
{
    forceCountAndBranches(ctx, arg);
    ctx->options->optL |= SC_OPT_L_TEXTURE_BATCHES;
}

// Fetches before, inside and after long converted arms. The IF arm's
// branch (the ELSE arm's is too short to keep) first moves after the arm's
// fetch, then goes: its whole region lies inside the batch of the first
// three fetches, all of one depth. Without the bit the branch stays. Either
// way the program computes what it computed with its branches.
TEST(IfConversion, BranchesAroundArmsWithFetchesRunAlike)
{
    D3D9Asm a("ps_3_0");
    a("def c0, 0.25, 0.5, 0, 1")("dcl 0x80000005, v0")("dcl 0x90000000, s0")("texld r1, v0, s0");
    a("ifc_gt v0.x, c0.x")("texld r2, v0.yxzw, s0");
    for (int i = 0; i < 5; ++i)
        a("add r1, r1, r2")("mul r1, r1, c0.y");
    a("else")("texld r2, v0.zwxy, s0");
    for (int i = 0; i < 5; ++i)
        a("mad r1, r1, c0.y, r2");
    a("endif")("texld r3, r1, s0")("add r0, r3, r1")("mov oC0, r0");
    const std::vector<ULONG> tokens = a.end();
    for (bool batches : {true, false}) {
        SCOPED_TRACE(batches ? "texture batches" : "no texture batches");
        sctest::PassCheckSetup s = ifcSetup(ScStep::allocTempRegs, true);
        s.table.peepholeRewrites = batches ? forceCountAndBatches : forceCountAndBranches;
        s.textures = ifcTextures();
        TestHeap::get().reset();
        ScOptions o = ifcOptions();
        const sctest::PassCheckResult r = sctest::passCheck(
            tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
        TestHeap::get().reset();
        ASSERT_EQ(r.on.hr, S_OK) << scStepName(r.on.lastStep);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(first(r.on.program, EU_IFALL) == nullptr, batches);
    }
}

TEST(IfConversion, RefusesWhatItDoesNotConvert)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 2")("mov r0, v0")("mov r1.x, l(0)")("loop")(
        "ige r1.y, r1.x, l(3)")("breakc_nz r1.y")("add r0, r0, v0")("iadd r1.x, r1.x, l(1)")("endloop")(
        "mov o0, r0")("ret");
    const sctest::PassCheckRun r = compileOnce(a.end(), ifcSetup(ScStep::ifConvert, false));
    EXPECT_EQ(r.hr, E_NOTIMPL);
}

// Random structured programs (IF-ELSE, REP and LOOP with conditional and
// predicated breaks, calls, predicated writes) converted whole.
class IfConversionGenerated : public ::testing::TestWithParam<ULONG>
{
};
TEST_P(IfConversionGenerated, RunAlike)
{
    EXPECT_EQ(convertedRunsAlike(sctest::D3D9Generator(GetParam(), true).program()), "");
}
INSTANTIATE_TEST_SUITE_P(Seeds, IfConversionGenerated, ::testing::Range<ULONG>(1, 13));

// Every allocation of a converted compile fails in turn: the compile ends
// with E_OUTOFMEMORY or the clean result, and leaves nothing behind.
TEST(IfConversion, FailureSweep)
{
    const std::vector<ULONG> t = returnInLoopProgram();
    const sctest::PassCheckSetup s = ifcSetup(ScStep::allocTempRegs, true);
    ScOptions o = ifcOptions();
    expectFailureSweep(t, o, s);
}

} // namespace
