// Sparse conditional constant propagation and instruction folding: the
// folder's placement rules on a work record's constant table, and whole
// compiles with the pass on and off, which must compute the same results
// while the pass folds what is known and drops the arms never taken.
#include "compiler/core/tests/test_client.h"
#include "compiler/middle/eval/eval.h"
#include "compiler/middle/sccp/sccp.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

ULONG Fw(float f)
{
    ULONG w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

class Folding : public ::testing::Test
{
  protected:
    void SetUp() override { h.openVertex(); }
    void TearDown() override { h.close(); }
    ScContext *c() { return h.ctx.get(); }
    // A scalar-mode instruction with two sources of the given kinds and words.
    EuInstr *op(ULONG opcode, LONG k0, ULONG r0, LONG k1, ULONG r1)
    {
        const LONG b = h.straight();
        EuInstr *in = h.add(0, b, 0, 0, 0);
        in->opcode = opcode;
        in->src[0].kind = k0;
        in->src[0].reg = r0;
        in->src[1].kind = k1;
        in->src[1].reg = r1;
        return in;
    }
    bool runtimeSlot(ULONG slot) const
    {
        return (h.ctx->work->constRuntimeMask[slot >> 6][(slot >> 5) & 1] >> (slot & 31)) & 1u;
    }
    // Every slot taken; those already only used stay application constants.
    void fillTable()
    {
        for (ULONG s = 0; s < SC_CONST_SEARCH_GROUPS * 64; ++s) {
            const ScConstGroup &g = c()->constTable->groups[s >> 6];
            const bool used = (g.usedMask[(s >> 5) & 1] >> (s & 31)) & 1u;
            scConstSlotReserve(s, c());
            if (!used)
                scConstSlotSetValue(s, c(), 0x1000 + s);
        }
    }
    MiddleHarness h;
};

TEST_F(Folding, AMoveOfAKnownSlotIsItsOperandUnlessTheRampChangesIt)
{
    scConstSlotSetValue(8, c(), Fw(0.75f));
    EuInstr *mov = op(EU_FMOV, EU_KIND_CONST, 8, EU_KIND_IMMEDIATE, 0);
    mov->dst.resultModifier = 2;
    EuSource r{};
    ASSERT_EQ(scFoldInstruction(mov, 0, c(), &r, 1), S_OK);
    EXPECT_EQ(r.kind, EU_KIND_CONST);
    EXPECT_EQ(r.reg, 8u);
    // The ramp rescales the first component: the move is evaluated, not copied.
    mov->dst.resultModifier = 16;
    ASSERT_EQ(scFoldInstruction(mov, 0, c(), &r, 0), S_OK);
    ULONG want[4] = {Fw(0.75f), Fw(0.75f), Fw(0.75f), Fw(0.75f)};
    scApplyResultModifier(want, 16);
    EXPECT_EQ(r.imm[0], want[0]);
    EXPECT_NE(r.imm[0], Fw(0.75f));
}

TEST_F(Folding, ASumGoesToASlotThatASecondFoldReuses)
{
    scConstSlotSetValue(4, c(), Fw(1.5f));
    EuInstr *add = op(EU_FADD, EU_KIND_CONST, 4, EU_KIND_IMMEDIATE, Fw(2.0f));
    EuSource a{}, b{};
    ASSERT_EQ(scFoldInstruction(add, 0, c(), &a, 1), S_OK);
    ASSERT_EQ(a.kind, EU_KIND_CONST);
    EXPECT_EQ(scGetConstSlotValue(a.reg, c()->constTable), Fw(3.5f));
    ASSERT_EQ(scFoldInstruction(add, 0, c(), &b, 1), S_OK);
    EXPECT_EQ(b.kind, EU_KIND_CONST);
    EXPECT_EQ(b.reg, a.reg);
    // Without commit the words come back and the table is not touched.
    EuSource w{};
    const ScConstTable before = *c()->constTable;
    ASSERT_EQ(scFoldInstruction(add, 0, c(), &w, 0), S_OK);
    EXPECT_EQ(w.imm[0], Fw(3.5f));
    EXPECT_EQ(std::memcmp(&before, c()->constTable, sizeof before), 0);
}

TEST_F(Folding, SlotsWithoutACompilerValueAreNotKnown)
{
    // Register 2 holds a folded value in slot 8; slot 9 is only used (an
    // application constant placed beside it): reading it folds nothing.
    scConstSlotReserve(8, c());
    scConstSlotSetValue(8, c(), Fw(1.0f));
    scConstSlotReserve(9, c());
    EuInstr *add = op(EU_FADD, EU_KIND_CONST, 9, EU_KIND_IMMEDIATE, Fw(2.0f));
    EuSource r{};
    EXPECT_EQ(scFoldInstruction(add, 0, c(), &r, 1), S_FALSE);
    // Kind 32 names the literal table, whose values the client patches.
    add->src[0].kind = EU_KIND_PATCH;
    EXPECT_EQ(scFoldInstruction(add, 0, c(), &r, 1), S_FALSE);
}

TEST_F(Folding, AFullTableGivesAnImmediate)
{
    fillTable();
    EuInstr *add = op(EU_FADD, EU_KIND_IMMEDIATE, Fw(2.0f), EU_KIND_IMMEDIATE, Fw(3.0f));
    EuSource r{};
    ASSERT_EQ(scFoldInstruction(add, 0, c(), &r, 1), S_OK);
    EXPECT_EQ(r.kind, EU_KIND_IMMEDIATE);
    EXPECT_EQ(r.reg, Fw(5.0f));
}

TEST_F(Folding, AnApplicationConstantIsRecordedOnlyWithTheBit)
{
    // Slot 12 is an application constant: used, no compiler value.
    scConstSlotReserve(12, c());
    EuInstr *mul = op(EU_FMUL, EU_KIND_CONST, 12, EU_KIND_IMMEDIATE, Fw(2.0f));
    EuSource r{};
    h.options.optH &= ~SC_OPT_H_RUNTIME_EXPRS;
    EXPECT_EQ(scFoldInstruction(mul, 0, c(), &r, 1), S_FALSE);
    EXPECT_EQ(c()->constExprCount, 0u);
    h.options.optH |= SC_OPT_H_RUNTIME_EXPRS;
    EXPECT_EQ(scFoldInstruction(mul, 0, c(), &r, 0), S_OK);
    EXPECT_EQ(c()->constExprCount, 0u) << "without commit nothing is recorded";
    ASSERT_EQ(scFoldInstruction(mul, 0, c(), &r, 1), S_OK);
    ASSERT_EQ(c()->constExprCount, 1u);
    ASSERT_EQ(r.kind, EU_KIND_CONST);
    const ScConstExpr &e = c()->constExprs[0];
    EXPECT_EQ(e.opcode, EU_FMUL);
    EXPECT_EQ(e.resultForm, SC_CE_SLOT);
    EXPECT_EQ(e.resultSlot, r.reg);
    EXPECT_EQ(e.sources[0].form, SC_CE_SLOT);
    EXPECT_EQ(e.sources[0].value, 12u);
    EXPECT_EQ(e.sources[1].form, SC_CE_IMMEDIATE);
    EXPECT_EQ(e.sources[1].value, Fw(2.0f));
    EXPECT_TRUE(runtimeSlot(r.reg));
    // A slot supplied at run time is never reused for a value, even for its zero word.
    EXPECT_NE(scFindConstSlotByValue(c(), 0), static_cast<LONG>(r.reg));
    // A full table gives no room for the result: nothing is recorded.
    fillTable();
    EXPECT_EQ(scFoldInstruction(mul, 0, c(), &r, 1), S_FALSE);
    EXPECT_EQ(c()->constExprCount, 1u);
}

TEST_F(Folding, AScalarDotProductIsRecordedAtItsLastComponent)
{
    h.options.optH |= SC_OPT_H_RUNTIME_EXPRS;
    scConstSlotReserve(16, c());
    scConstSlotReserve(17, c());
    scConstSlotReserve(18, c());
    EuInstr *dp = op(EU_DP3, EU_KIND_CONST, 16, EU_KIND_IMMEDIATE, Fw(4.0f));
    EuSource r{};
    for (ULONG k = 0; k < 2; ++k) {
        dp->src[0].reg = 16 + k;
        EXPECT_EQ(scFoldInstruction(dp, k, c(), &r, 1), S_OK);
        EXPECT_EQ(c()->constExprCount, 0u);
    }
    dp->src[0].reg = 18;
    ASSERT_EQ(scFoldInstruction(dp, 2, c(), &r, 1), S_OK);
    ASSERT_EQ(c()->constExprCount, 1u);
    const ScConstExpr &e = c()->constExprs[0];
    // The slots differ by component; the immediate is one for all three.
    EXPECT_EQ(e.sources[0].form, SC_CE_COMPONENTS);
    for (ULONG k = 0; k < 3; ++k)
        EXPECT_EQ(e.sources[0].entries[k].values[0], 16 + k);
    EXPECT_EQ(e.sources[1].form, SC_CE_IMMEDIATE);
    EXPECT_EQ(e.sources[1].value, Fw(4.0f));
}

TEST(FoldingVector, PlacesDistinctValuesAfterTheLastUsedSlot)
{
    MiddleHarness h;
    h.open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
    ScContext *c = h.ctx.get();
    scConstSlotReserve(0, c);
    const ULONG values[4] = {Fw(1.0f), Fw(2.0f), Fw(1.0f), Fw(3.0f)};
    EuSource r{};
    scPlaceFoldedConst(c, values, &r);
    ASSERT_EQ(r.kind, EU_KIND_CONST);
    EXPECT_EQ(r.reg, 0u);
    const UCHAR want[4] = {1, 2, 1, 3};
    EXPECT_EQ(std::memcmp(r.swizzle, want, 4), 0);
    for (ULONG k = 0; k < 3; ++k)
        EXPECT_EQ(scGetConstSlotValue(1 + k, c->constTable), Fw(1.0f + k));
    // The same values again: the register is found, not filled twice.
    EuSource again{};
    scPlaceFoldedConst(c, values, &again);
    EXPECT_EQ(again.reg, 0u);
    EXPECT_EQ(std::memcmp(again.swizzle, want, 4), 0);
    h.close();
}

TEST(FoldingModifiers, ComposeOuterAfterInner)
{
    const ULONG table[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    for (ULONG outer = 0; outer < 4; ++outer)
        for (ULONG inner = 0; inner < 4; ++inner)
            EXPECT_EQ(scComposeModifiers(outer, inner), table[outer][inner]) << outer << " " << inner;
}

// ---- Whole compiles -------------------------------------------------------

ScOptions sccpOptions()
{
    ScOptions o = passCheckOptions();
    o.featureByte = SC_FEATURE_TRIM_SAMPLES;
    return o;
}

// The pass (or the one given in its place) on and off.
sctest::PassCheckResult sccpCheck(const std::vector<ULONG> &tokens, ScStep after = ScStep::sparseConstProp,
                                  ULONG vertices = 1, bool inline_ = true, HRESULT (*pass)(ScContext *) = nullptr,
                                  sctest::PassCompare mode = sctest::PassCompare::bits)
{
    sctest::PassCheckSetup s;
    s.mode = mode;
    if (pass != nullptr)
        s.table.sparseConstProp = pass;
    s.standIns = {ScStep::sparseConstProp};
    s.snapshotAfter = after;
    s.vertices = vertices;
    TestHeap::get().reset();
    ScOptions o = sccpOptions();
    if (!inline_)
        o.optL &= ~SC_OPT_L_INLINING; // calls stay calls
    sctest::PassCheckResult r = sctest::passCheck(
        tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    EXPECT_TRUE(TestHeap::get().live.empty());
    TestHeap::get().reset();
    return r;
}


ULONG countFlow(const sctest::EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += in.flowRole >= SC_FLOW_IF_BOOL && in.flowRole <= SC_FLOW_ELSE;
    return n;
}

TEST(SparseConstProp, FoldsAKnownArmAwayAndItsConstants)
{
    D3D9Asm a("ps_3_0");
    a("def c0, 1.0, 2.0, 3.0, 0")("def c1, 4.0, 5.0, 6.0, 0")("defb b0, 0")("dcl 0x80000005, v0");
    a("if b0")("mul r0, v0, c0")("else")("add r1, c0, c1")("mul r0, r1, c1")("endif")("mov oC0, r0");
    const sctest::PassCheckResult r = sccpCheck(a.end());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(countFlow(r.on.program), 0u) << "the branch and its dead arm go";
    EXPECT_GT(countFlow(r.off.program), 0u);
    EXPECT_LT(r.on.count, r.off.count);
    // The else arm's arithmetic is all known, the if arm's goes: only the
    // four multiplies of the input's perspective division are left.
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD), 0u);
    EXPECT_EQ(programOpcodeCount(r.off.program, EU_FADD), 4u);
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_FMUL) + 8, programOpcodeCount(r.off.program, EU_FMUL));
}

TEST(SparseConstProp, AJoinOfEqualArmsIsKnownAndOfUnequalArmsIsNot)
{
    for (bool equal : {true, false}) {
        SCOPED_TRACE(equal ? "1.0 and 1.0" : "1.0 and 2.0");
        D3D9Asm a("ps_3_0");
        a("def c0, 1.0, 2.0, 0, 0")("dcl 0x80000005, v0")("ifc_gt v0.x, c0.z");
        a("mov r0, c0.x")("else")(equal ? "mov r0, c0.x" : "mov r0, c0.y")("endif");
        a("add r1, r0, c0.x")("mov oC0, r1");
        const sctest::PassCheckResult r = sccpCheck(a.end());
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD) == 0, equal);
    }
}

TEST(SparseConstProp, AJoinMeetsOnlyTheEdgesAKnownBranchTakes)
{
    // r0 is 1.0 before an if on a known boolean that sets it to 2.0: either
    // way the join knows r0, as only one edge into it runs.
    for (const char *b0 : {"defb b0, 0", "defb b0, 1"}) {
        SCOPED_TRACE(b0);
        D3D9Asm a("ps_3_0");
        a("def c0, 1.0, 2.0, 0, 0")(b0)("dcl 0x80000005, v0")("mov r0, c0.x")("if b0")("mov r0, c0.y")("endif");
        a("add r1, r0, c0.x")("mul oC0, r1, v0");
        const sctest::PassCheckResult r = sccpCheck(a.end());
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD), 0u);
        EXPECT_GT(programOpcodeCount(r.off.program, EU_FADD), 0u);
    }
}

TEST(SparseConstProp, ACallOnAKnownFalseConditionIsNeverEntered)
{
    // The callee writes 2.0 to r0; the only call is skipped, so the output is the 1.0.
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 2")("mov r0, l(1.0, 1.0, 1.0, 1.0)")("mov r1.x, l(0)");
    a("callc_nz r1.x, label0")("add o0, r0, v0")("ret")("label label0")("mov r0, l(2.0, 2.0, 2.0, 2.0)")("ret");
    const sctest::PassCheckResult r = sccpCheck(a.end(), ScStep::sparseConstProp, 1, false);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_IBL), 0u);
    EXPECT_GT(programOpcodeCount(r.off.program, EU_IBL), 0u);
}

TEST(SparseConstProp, ConstantsFlowIntoAndOutOfACallee)
{
    // r1 = 3 before the call; the callee doubles it; the caller adds 1.
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 2")("mov r1, l(3.0, 3.0, 3.0, 3.0)")("call label0");
    a("add r0, r1, l(1.0, 1.0, 1.0, 1.0)")("mul o0, r0, v0")("ret");
    a("label label0")("add r1, r1, r1")("ret");
    const sctest::PassCheckResult r = sccpCheck(a.end(), ScStep::sparseConstProp, 1, false);
    EXPECT_GT(programOpcodeCount(r.off.program, EU_IBL), 0u);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_LT(programOpcodeCount(r.on.program, EU_FADD), programOpcodeCount(r.off.program, EU_FADD));
}

TEST(SparseConstProp, GeometryShadersFoldWholeRegisters)
{
    Sm4Asm a("gs_4_0");
    a("dcl_input v[3][0].xyzw")("dcl_output o0.xyzw")("dcl_temps 2")("dcl_outputtopology pointlist")(
        "dcl_inputprimitive triangle")("dcl_maxout 1");
    a("mov r0, l(1.0, 2.0, 1.0, 3.0)")("add r1, r0, r0")("mul o0, r1, v[0][0]")("emit")("ret");
    const sctest::PassCheckResult r = sccpCheck(a.end(), ScStep::sparseConstProp, 3);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_LT(programOpcodeCount(r.on.program, EU_FADD), programOpcodeCount(r.off.program, EU_FADD));
}

} // namespace

namespace
{

TEST(SparseConstProp, ADotProductOfConstantsFoldsThroughItsChain)
{
    // (1, 2, 3) . (4, 5, 6) = 32, as the chain computes it: 1 x 4, then 2 x 5 + 4, then 3 x 6 + 14.
    D3D9Asm a("ps_3_0");
    a("def c0, 1.0, 2.0, 3.0, 0")("def c1, 4.0, 5.0, 6.0, 0")("dcl 0x80000005, v0");
    a("dp3 r0, c0, c1")("mul r1, r0, v0")("mov oC0, r1");
    const sctest::PassCheckResult r = sccpCheck(a.end());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    // The readers of the product read 32 from the constant table.
    ULONG reads = 0;
    for (const EuInstr &in : r.on.program.nodes)
        for (ULONG k = 0; k < 2; ++k)
            if (in.opcode == EU_FMUL && in.src[k].kind == EU_KIND_CONST &&
                scGetConstSlotValue(in.src[k].reg, &r.on.program.constants) == Fw(32.0f))
                ++reads;
    EXPECT_GE(reads, 1u);
    // The chain itself became the move of its result.
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_FMAC), 0u);
    EXPECT_GT(programOpcodeCount(r.off.program, EU_FMAC), 0u);
}

TEST(SparseConstProp, AMultiplyByOneTakesTheOtherOperandAndByZeroIsZero)
{
    // v0 x 0 is 0 whatever v0 holds (inputs are finite here), so the add
    // after it folds; v0 x 1 is v0, which is not known.
    for (const char *factor : {"c0.x", "c0.y"}) {
        SCOPED_TRACE(factor);
        D3D9Asm a("ps_3_0");
        a("def c0, 0, 1.0, 2.0, 0")("dcl 0x80000005, v0")(std::string("mul r0, v0, ") + factor);
        a("add r1, r0, c0.z")("mul oC0, r1, v0");
        const sctest::PassCheckResult r = sccpCheck(a.end());
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_EQ(r.fault, "");
        EXPECT_GT(programOpcodeCount(r.off.program, EU_FADD), 0u);
        EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD) == 0, factor[3] == 'x');
    }
}

// Random vertex shaders over DEF, DEFI and DEFB constants: registers start
// from constants or inputs, branches compare registers with constants or
// test a boolean constant, loops repeat by an integer constant, calls are
// plain or on a boolean constant.
class ConstantGenerator : public sctest::StructuredGenerator<D3D9Asm>
{
  public:
    explicit ConstantGenerator(ULONG seed) : StructuredGenerator(seed, "vs_3_0") {}
    std::vector<ULONG> program()
    {
        a_("def c0, 0, 1.0, 2.0, -1.0")("def c1, 0.5, 3.0, 0, 4.0")("defi i0, 2, 0, 1, 0");
        a_(pick(2) ? "defb b0, 1" : "defb b0, 0")(pick(2) ? "defb b1, 1" : "defb b1, 0");
        a_("dcl 0, v0")("dcl 0x50000, v1")("dcl 0, o0")("dcl 0x50000, o1");
        for (int r = 0; r < 6; ++r)
            a_("mov r" + std::to_string(r) + ", " + (r % 3 == 2 ? "v" + std::to_string(r % 2) : "c" + std::to_string(r % 2)));
        statements(0);
        a_("mov o0, " + reg())("mov o1, " + reg())("ret");
        a_("label l0");
        write();
        a_("ret");
        return a_.end();
    }

  private:
    std::string source()
    {
        static const char *constants[] = {"c0", "c0.y", "c1", "c1.z", "c0.w"};
        const int k = pick(6);
        return k == 0 ? "v" + std::to_string(pick(2)) : k == 1 ? constants[pick(5)] : reg();
    }
    void write()
    {
        static const char *masks[] = {"", ".x", ".xy", ".yzw"};
        static const char *ops[] = {"add", "mul", "max", "mad", "dp3"};
        const int op = pick(5);
        a_(std::string(ops[op]) + " " + reg() + masks[pick(4)] + ", " + source() + ", " + source() +
           (op == 3 ? ", " + source() : ""));
    }
    int choices() const override { return 6; }
    std::string ifHead() override { return pick(3) == 0 ? (pick(2) ? "if b0" : "if b1") : "ifc_gt " + reg() + ".x, c0.y"; }
    void form(int what, int depth) override
    {
        if (what == 2) {
            a_("rep i0");
            statements(depth + 1);
            a_("endrep");
        } else if (what == 3) {
            a_("call l0");
        } else if (what == 4) {
            a_(pick(2) ? "callnz l0, b0" : "callnz l0, b1");
        } else {
            write();
        }
    }
};

TEST(SparseConstProp, RandomProgramsOverConstantsRunAlike)
{
    ULONG smaller = 0;
    for (ULONG seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        for (bool inline_ : {true, false}) {
            // By value: x x 0 folds to +0 whatever the sign of x, the
            // Direct3D 9 rule, where the multiply gives -0 for a negative x.
            const sctest::PassCheckResult r = sccpCheck(ConstantGenerator(seed).program(), ScStep::sparseConstProp,
                                                        1, inline_, nullptr, sctest::PassCompare::value);
            ASSERT_EQ(r.on.hr, S_OK);
            ASSERT_EQ(r.off.hr, S_OK);
            EXPECT_EQ(r.fault, "");
            smaller += r.on.count < r.off.count || countFlow(r.on.program) < countFlow(r.off.program);
        }
    }
    EXPECT_GE(smaller, 12u) << "most programs lose instructions or branches";
}

TEST(SparseConstProp, AReturnBringsTheCalleesValuesOnlyToCallsThatEnteredIt)
{
    // The callee sets r0 to 2.0; the conditional call on a false boolean
    // skips it, so after it r0 is still 1.0 although the later call enters
    // the callee and its exit runs.
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 3")("mov r0, l(1.0, 1.0, 1.0, 1.0)")("mov r2.x, l(0)");
    a("callc_nz r2.x, label0")("add r1, r0, l(1.0, 1.0, 1.0, 1.0)")("call label0")("mul r1, r1, v0");
    a("mad o0, r0, v0, r1")("ret")("label label0")("mov r0, l(2.0, 2.0, 2.0, 2.0)")("ret");
    const sctest::PassCheckResult r = sccpCheck(a.end(), ScStep::sparseConstProp, 1, false);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    // The add of 1.0 is known; the output's multiply-add keeps its own.
    EXPECT_LT(programOpcodeCount(r.on.program, EU_FADD), programOpcodeCount(r.off.program, EU_FADD))
        << "r0 + 1.0 is known after the skipped call";
}

TEST(SparseConstProp, ACallOnAKnownTrueConditionBecomesUnconditional)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 2")("mov r0, v0")("mov r1.x, l(1)");
    a("callc_nz r1.x, label0")("mov o0, r0")("ret")("label label0")("add r0, r0, r0")("ret");
    const sctest::PassCheckResult r = sccpCheck(a.end(), ScStep::sparseConstProp, 1, false);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    ULONG calls = 0;
    for (const EuInstr &in : r.on.program.nodes)
        if (in.opcode == EU_IBL) {
            ++calls;
            EXPECT_EQ(in.condCode, 7);
            EXPECT_EQ(in.flowRole, SC_FLOW_CALL);
        }
    EXPECT_EQ(calls, 1u);
}

// Empty blocks after block `from`, n of them in diamonds nested so that
// the dominator tree stays shallow; the last block.
LONG nestedDiamonds(MiddleHarness &h, LONG from, ULONG n)
{
    if (n <= 3) {
        for (ULONG k = 0; k < n; ++k) {
            const LONG next = h.newBlock(0);
            h.edge(0, from, next);
            from = next;
        }
        return from;
    }
    const LONG split = h.newBlock(0);
    h.edge(0, from, split);
    const ULONG half = (n - 2) / 2;
    const LONG left = nestedDiamonds(h, split, half);
    const LONG right = nestedDiamonds(h, split, n - 2 - half);
    const LONG merge = h.newBlock(0);
    h.edge(0, left, merge);
    h.edge(0, right, merge);
    return merge;
}

// A split, an arm holding the next level and an empty arm, and their join:
// levels regions each nested in the one before. 3 x levels + 1 blocks.
LONG nestedArms(MiddleHarness &h, LONG from, ULONG levels)
{
    const LONG split = h.newBlock(0);
    h.edge(0, from, split);
    if (levels == 0)
        return split;
    const LONG inner = nestedArms(h, split, levels - 1);
    const LONG other = h.newBlock(0);
    h.edge(0, split, other);
    const LONG merge = h.newBlock(0);
    h.edge(0, inner, merge);
    h.edge(0, other, merge);
    return merge;
}

enum class SccpShape {
    shallow, // nested diamonds, balanced
    chain,   // blocks in sequence
    joins,   // if/else diamonds in sequence
    deep,    // regions nested in one arm each
};

// A register set to 1.0 in block 2 and read in the last of the blocks of the
// given shape that follow it (blocks in all): whether the read was folded.
bool foldsAcross(ULONG blocks, SccpShape shape)
{
    MiddleHarness h;
    h.open(RA_VERTEX_30, 1, blocks + 4);
    LONG b = h.newBlock(0);
    h.edge(0, 0, b);
    EuInstr *one = h.emit(0, b, EU_MOVIMM);
    one->dst.kind = EU_KIND_GENERAL;
    one->dst.reg = 0;
    one->src[0].reg = Fw(1.0f);
    ULONG left = blocks - 1;
    if (shape == SccpShape::shallow) {
        b = nestedDiamonds(h, b, left);
        left = 0;
    }
    for (; shape == SccpShape::joins && left >= 4; left -= 4)
        b = nestedDiamonds(h, b, 4);
    if (shape == SccpShape::deep) {
        b = nestedArms(h, b, (left - 1) / 3);
        left -= 3 * ((left - 1) / 3) + 1;
    }
    for (; left != 0; --left) {
        const LONG next = h.newBlock(0);
        h.edge(0, b, next);
        b = next;
    }
    EuInstr *add = h.add(0, b, h.out(0, 0), 0, 0);
    h.finish(b);
    EXPECT_EQ(h.ctx->work->functions[0].blockCount, blocks);
    EXPECT_EQ(scSparseConstProp(h.ctx.get()), S_OK);
    const bool folded = add->opcode != EU_FADD;
    h.close();
    return folded;
}

// ---- The value graph -------------------------------------------------------

EuInstr *moveImmediate(MiddleHarness &h, ULONG f, LONG b, ULONG reg, float value)
{
    EuInstr *in = h.emit(f, b, EU_MOVIMM);
    in->dst.kind = EU_KIND_GENERAL;
    in->dst.reg = reg;
    in->src[0].reg = Fw(value);
    return in;
}

std::vector<ScScpPhiView> phisOf(ScContext *ctx)
{
    std::vector<ScScpPhiView> v(64);
    ULONG n = 0;
    EXPECT_EQ(scScpViewValueGraph(ctx, v.data(), static_cast<ULONG>(v.size()), &n), S_OK);
    v.resize(n < v.size() ? n : v.size());
    return v;
}

std::vector<ULONG> sortedKeys(const ScScpPhiView &p)
{
    std::vector<ULONG> k(p.keys, p.keys + (p.args < 4 ? p.args : 4));
    std::sort(k.begin(), k.end());
    return k;
}

// Block 2 leads to blocks 3 and 4, both to block 5, which reads r0 into an
// output. r0 is written where the case says; whether the read was folded and
// the phis of the graph.
struct DiamondCase {
    const char *name;
    bool before;      // 1.0 in block 2
    float arms[2];    // values written in blocks 3 and 4 (0: not written)
    ULONG phis;       // phis of the value graph
    bool folded;
    bool after = false; // 1.0 written in block 5 after the read
    ULONG filled = 2;   // operands of the phi a definition reached
};

TEST(ScpValueGraph, ADiamondGetsAPhiWhereTwoDefinitionsMeet)
{
    const DiamondCase cases[] = {
        {"one defining block", true, {0, 0}, 0, true},
        {"both arms 1.0", false, {1.0f, 1.0f}, 1, true},
        {"arms 1.0 and 2.0", false, {1.0f, 2.0f}, 1, false},
        {"1.0 before, 1.0 in one arm", true, {1.0f, 0}, 1, true},
        {"1.0 before, 2.0 in one arm", true, {0, 2.0f}, 1, false},
        // The edge from block 4 brings no definition: nothing is known.
        {"1.0 in one arm and after the read", false, {1.0f, 0}, 1, false, true, 1},
    };
    for (const DiamondCase &c : cases) {
        SCOPED_TRACE(c.name);
        MiddleHarness h;
        h.open(RA_VERTEX_30, 1, 8);
        const LONG top = h.newBlock(0), left = h.newBlock(0), right = h.newBlock(0), join = h.newBlock(0);
        h.edge(0, 0, top);
        h.edge(0, top, left);
        h.edge(0, top, right);
        h.edge(0, left, join);
        h.edge(0, right, join);
        if (c.before)
            moveImmediate(h, 0, top, 0, 1.0f);
        if (c.arms[0] != 0)
            moveImmediate(h, 0, left, 0, c.arms[0]);
        if (c.arms[1] != 0)
            moveImmediate(h, 0, right, 0, c.arms[1]);
        EuInstr *add = h.add(0, join, h.out(0, 0), 0, 0);
        if (c.after)
            moveImmediate(h, 0, join, 0, 1.0f);
        h.finish(join);
        const std::vector<ScScpPhiView> phis = phisOf(h.ctx.get());
        ASSERT_EQ(phis.size(), c.phis);
        if (c.phis == 1) {
            EXPECT_EQ(phis[0].block, join);
            EXPECT_EQ(phis[0].reg, 0u);
            EXPECT_EQ(phis[0].args, 2u);
            EXPECT_EQ(phis[0].filled, c.filled);
        }
        if (c.phis == 1 && c.filled == 2) {
            // Each incoming edge brings the definition of its arm, or the
            // one before the branch.
            std::vector<ULONG> want = {static_cast<ULONG>(c.arms[0] != 0 ? left : top),
                                       static_cast<ULONG>(c.arms[1] != 0 ? right : top)};
            std::sort(want.begin(), want.end());
            EXPECT_EQ(sortedKeys(phis[0]), want);
        }
        EXPECT_EQ(scSparseConstProp(h.ctx.get()), S_OK);
        EXPECT_EQ(add->opcode != EU_FADD, c.folded);
        h.close();
    }
}

TEST(ScpValueGraph, ASubroutineCalledFromTwoFunctionsMergesBothCallers)
{
    // Main sets r0 and calls function 2, then function 1; function 1 sets r0
    // and calls function 2; function 2 doubles r0 into r1, which main adds to
    // its output after both calls.
    for (float second : {1.0f, 2.0f}) {
        SCOPED_TRACE(second);
        MiddleHarness h;
        h.open(RA_VERTEX_30, 3, 8);
        const LONG m = h.newBlock(0);
        h.edge(0, 0, m);
        moveImmediate(h, 0, m, 0, 1.0f);
        h.call(0, m, 2, SC_FLOW_CALL);
        const LONG m2 = h.newBlock(0);
        h.edge(0, m, m2);
        h.call(0, m2, 1, SC_FLOW_CALL);
        const LONG m3 = h.newBlock(0);
        h.edge(0, m2, m3);
        EuInstr *use = h.add(0, m3, h.out(0, 0), 4, 4);
        h.finish(m3);
        const LONG a = h.newBlock(1);
        h.edge(1, 0, a);
        moveImmediate(h, 1, a, 0, second);
        h.call(1, a, 2, SC_FLOW_CALL);
        const LONG a2 = h.newBlock(1);
        h.edge(1, a, a2);
        h.emit(1, a2, EU_BLR)->condCode = 7;
        h.edge(1, a2, 1);
        h.seal(1);
        const LONG b = h.newBlock(2);
        h.edge(2, 0, b);
        EuInstr *twice = h.add(2, b, 4, 0, 0);
        h.emit(2, b, EU_BLR)->condCode = 7;
        h.edge(2, b, 1);
        h.seal(2);
        ULONG entry = 0;
        for (const ScScpPhiView &p : phisOf(h.ctx.get())) {
            if (p.function != 2 || p.block != 0)
                continue;
            ++entry;
            EXPECT_EQ(p.args, 2u) << "one operand per call";
            if (p.reg == 0) {
                EXPECT_EQ(p.filled, 2u);
                EXPECT_EQ(sortedKeys(p), (std::vector<ULONG>{static_cast<ULONG>(m), static_cast<ULONG>(a) | 1u << 16}));
            } else {
                // r1 and the output are not written before main's call;
                // function 1's call passes its own entry phis on.
                EXPECT_EQ(p.filled, 1u);
                EXPECT_EQ(sortedKeys(p), (std::vector<ULONG>{1u << 16, 0xFFFFFFFFu}));
            }
        }
        EXPECT_EQ(entry, 3u) << "one entry phi per variable";
        EXPECT_EQ(scSparseConstProp(h.ctx.get()), S_OK);
        EXPECT_EQ(twice->opcode != EU_FADD, second == 1.0f);
        EXPECT_EQ(use->opcode != EU_FADD, second == 1.0f);
        h.close();
    }
}

TEST(ScpValueGraph, PoolsAreSizedByBlocksAndFunctions)
{
    const ULONG small[] = {16, 32, 32, 32, 64}, large[] = {1600, 3200, 320, 3200, 640};
    for (ULONG pool = 1; pool <= 5; ++pool) {
        SCOPED_TRACE(pool);
        EXPECT_EQ(scScpPoolRecords(pool, 300, 9), small[pool - 1]);
        EXPECT_EQ(scScpPoolRecords(pool, 299, 10), small[pool - 1]);
        EXPECT_EQ(scScpPoolRecords(pool, 300, 10), large[pool - 1]);
    }
}

TEST(SparseConstProp, MoreThan2500BlocksAreLeftAlone)
{
    EXPECT_TRUE(foldsAcross(2500, SccpShape::shallow));
    EXPECT_FALSE(foldsAcross(2501, SccpShape::shallow));
}

// Renaming declines past 64 nested regions or callees; blocks and joins in
// sequence do not count, however many.
TEST(SparseConstProp, RenamingDeeperThan64NestedRegionsIsLeftAlone)
{
    const struct {
        ULONG blocks;
        SccpShape shape;
        bool folds;
    } cases[] = {
        {70, SccpShape::chain, true},
        {2500, SccpShape::chain, true},
        {2498, SccpShape::joins, true}, // 624 if/else in a row
        {3 * 63 + 2, SccpShape::deep, true},
        {3 * 64 + 2, SccpShape::deep, true},
        {3 * 65 + 2, SccpShape::deep, false},
        {3 * 70 + 2, SccpShape::deep, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.blocks << " blocks, shape " << static_cast<int>(c.shape));
        EXPECT_EQ(foldsAcross(c.blocks, c.shape), c.folds);
    }
}

} // namespace

namespace
{

// Whole-register code, table full: (1, 2, 1, 2) becomes two move-immediates,
// one writing x and z, one y and w; the program computes what it did.
TEST(SparseConstPropVector, AFullTableGivesOneMoveImmediatePerValue)
{
    MiddleHarness h;
    h.open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
    ScContext *c = h.ctx.get();
    for (ULONG s = 0; s < SC_CONST_SEARCH_GROUPS * 64; ++s) {
        scConstSlotReserve(s, c);
        scConstSlotSetValue(s, c, 0x1000 + s);
    }
    const LONG b = h.straight();
    EuInstr *add = h.add(0, b, 4, 0, 0);
    for (ULONG k = 0; k < 2; ++k) {
        add->src[k].kind = EU_KIND_IMMEDIATE_VECTOR;
        const ULONG half[4] = {Fw(0.5f), Fw(1.0f), Fw(0.5f), Fw(1.0f)};
        std::memcpy(add->src[k].imm, half, sizeof half);
    }
    h.add(0, b, h.out(0, 0), 4, 4)->dst.writeMask = 15;
    h.finish(b);
    h.before = sctest::EuProgram::take(c);
    ASSERT_EQ(scSparseConstProp(c), S_OK);
    std::vector<std::pair<ULONG, ULONG>> moves;
    for (EuInstr *in = h.ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
        if (in->opcode == EU_MOVIMM && in->dst.reg == 4)
            moves.push_back({in->dst.writeMask, in->src[0].reg});
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], (std::pair<ULONG, ULONG>{5u, Fw(1.0f)}));
    EXPECT_EQ(moves[1], (std::pair<ULONG, ULONG>{10u, Fw(2.0f)}));
    EXPECT_EQ(h.countsExact(), "");
    h.close();
}

} // namespace

namespace
{

// The run-time expression bit is masked off by every compile: this stand-in
// forces it for the propagation and counts the records it leaves.
ULONG g_recordsAfterPropagation = 0;
HRESULT propagateWithRuntimeExpressions(ScContext *ctx)
{
    ctx->options->optH |= SC_OPT_H_RUNTIME_EXPRS;
    const HRESULT hr = scSparseConstProp(ctx);
    ctx->options->optH &= ~SC_OPT_H_RUNTIME_EXPRS;
    g_recordsAfterPropagation = ctx->constExprCount;
    return hr;
}

TEST(SparseConstPropRuntime, AnApplicationConstantTimesTwoIsRecordedOnce)
{
    D3D9Asm a("vs_2_0");
    a("def c0, 2.0, 2.0, 2.0, 2.0")("dcl 0, v0");
    a("mul r0.x, c5.x, c0.x")("add r1, v0, r0.x")("mov oPos, r1");
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::sparseConstProp};
    s.snapshotAfter = ScStep::sparseConstProp;
    s.table.sparseConstProp = propagateWithRuntimeExpressions;
    TestHeap::get().reset();
    ScOptions o = sccpOptions();
    g_recordsAfterPropagation = 0;
    const sctest::PassCheckResult r = sctest::passCheck(
        a.end(), o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    TestHeap::get().reset();
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(g_recordsAfterPropagation, 1u);
}

} // namespace

namespace
{

// Loops and breaks on known conditions, nested branches on known booleans,
// counted loops: the programs compute what they computed.
TEST(SparseConstProp, LoopsAndBreaksOnKnownConditionsRunAlike)
{
    std::vector<std::vector<ULONG>> programs;
    {
        Sm4Asm a("vs_4_0");
        a("dcl_input v0")("dcl_output o0")("dcl_temps 2")("mov r0, v0")("mov r1.x, l(1)")("loop")(
            "add r0, r0, v0")("breakc_nz r1.x")("endloop")("mov o0, r0")("ret");
        programs.push_back(a.end());
    }
    {
        Sm4Asm a("vs_4_0");
        a("dcl_input v0")("dcl_output o0")("dcl_temps 2")("mov r0, v0")("mov r1.x, l(0)")("loop")(
            "iadd r1.x, r1.x, l(1)")("ige r1.y, r1.x, l(3)")("breakc_nz r1.y")("add r0, r0, v0")("endloop")(
            "mov o0, r0")("ret");
        programs.push_back(a.end());
    }
    {
        D3D9Asm a("vs_3_0");
        a("defi i0, 3, 0, 1, 0")("defb b0, 1")("def c0, 0.5, 2.0, 0, 0")("dcl 0, v0");
        a("mov r0, v0")("rep i0")("if b0")("mad r0, r0, c0.x, c0.y")("else")("add r0, r0, v0")("endif")("endrep");
        a("mov oPos, r0");
        programs.push_back(a.end());
    }
    {
        D3D9Asm a("vs_2_0");
        a("defb b0, 0")("defb b1, 1")("def c0, 1.0, 2.0, 0, 0")("dcl 0, v0")("mov r0, v0")("if b1")("if b0")(
            "add r0, r0, c0.x")("else")("mul r0, r0, c0.y")("endif")("endif")("mov oPos, r0");
        programs.push_back(a.end());
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(i);
        const sctest::PassCheckResult r = sccpCheck(programs[i], ScStep::legalizeOperands);
        ASSERT_EQ(r.on.hr, S_OK) << scStepName(r.on.lastStep);
        EXPECT_EQ(r.fault, "");
        EXPECT_LE(r.on.count, r.off.count);
    }
}

} // namespace

namespace
{

HRESULT propagateWithoutThreading(ScContext *ctx)
{
    const ULONG saved = ctx->options->optH;
    ctx->options->optH &= ~SC_OPT_H_THREAD_BRANCHES;
    const HRESULT hr = scSparseConstProp(ctx);
    ctx->options->optH = saved;
    return hr;
}

// An if/else whose arms set p = 0 and p = 1 feeds a join that branches on p:
// each arm takes the join's arm it decides, and no branch on p is left.
// The join's arms are straight-line code; a nested branch keeps the join.
TEST(SparseConstPropThreading, AJoinDecidedByEachArmIsThreaded)
{
    struct Case {
        const char *name;
        const char *inner; // the join's branch
        bool withElse, nested, threads;
        ULONG units;                  // joins in a row, threaded in one solve
        const char *arms[2] = {"mov r0, c0.x", "mov r0, c0.y"}; // p in the outer if's arms
        bool copies = threads;        // the join's leading add copied
        const char *outer = nullptr;  // the outer if, when not the default pair
    };
    const Case cases[] = {
        {"if/else on p", "ifc_ne r0.x, c0.x", true, false, true, 1},
        {"if on p", "ifc_eq r0.x, c0.y", false, false, true, 1},
        {"three joins in a row", "ifc_ne r0.x, c0.x", true, false, true, 3},
        {"nested branch in the join's arm", "ifc_ne r0.x, c0.x", true, true, false, 1},
        // Only the arm that jumps to the join decides: it jumps past the
        // join's branch with copies, the other arm keeps the join.
        {"only the jumping arm decides", "ifc_ne r0.x, c0.x", true, false, false, 1, {"mov r0, c0.x", "mov r0, v0.z"},
         true},
        // Only the arm that falls into the join decides: the outer arms
        // trade places under the complement of their condition first.
        {"only the falling arm decides", "ifc_ne r0.x, c0.x", true, false, false, 1, {"mov r0, v0.z", "mov r0, c0.y"},
         true, "ifc_ne r4.x, c0.x"},
        {"only the falling arm decides, on equal", "ifc_ne r0.x, c0.x", false, false, false, 2,
         {"mov r0, v0.z", "mov r0, c0.x"}, true, "ifc_eq r4.x, c0.y"},
        // An ordered float compare has no exact complement (a NaN fails
        // both): the arms stay, and so does the join.
        {"only the falling arm decides, on greater", "ifc_ne r0.x, c0.x", true, false, false, 1,
         {"mov r0, v0.z", "mov r0, c0.y"}, false},
        {"neither arm decides", "ifc_ne r0.x, c0.x", true, false, false, 1, {"mov r0, v0.z", "mov r0, v0.w"}, false,
         "ifc_ne r4.x, c0.x"},
        {"only the falling arm decides, nested branch in the join's arm", "ifc_ne r0.x, c0.x", true, true, false, 1,
         {"mov r0, v0.z", "mov r0, c0.y"}, false, "ifc_ne r4.x, c0.x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        D3D9Asm a("ps_3_0");
        // r4.x: 0 or 1 by the sign of v0.x, for outer ifs on equality.
        a("def c0, 0, 1.0, 2.0, 3.0")("dcl 0x80000005, v0")("mov r1, v0")("cmp r4, v0.x, c0.y, c0.x");
        for (ULONG u = 0; u < c.units; ++u) {
            a(c.outer != nullptr ? c.outer : u % 2 ? "ifc_gt v0.x, r1.y" : "ifc_gt v0.x, c0.x")(c.arms[0])("else")(
                c.arms[1])("endif")(
                "add r2, r0, r1")(c.inner)("add r1, v0, r2");
            if (c.nested)
                a("ifc_gt v0.y, c0.x")("mul r1, r1, c0.z")("endif");
            if (c.withElse)
                a("else")("mul r1, r1, c0.w");
            a("endif");
        }
        a("mov oC0, r1");
        const std::vector<ULONG> tokens = a.end();
        const sctest::PassCheckResult r = sccpCheck(tokens);
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_EQ(r.fault, "");
        const sctest::PassCheckResult late = sccpCheck(tokens, ScStep::legalizeOperands);
        ASSERT_EQ(late.on.hr, S_OK) << scStepName(late.on.lastStep);
        EXPECT_EQ(late.fault, "");
        // The outer branch and its else stay; threading leaves nothing of the join's.
        const ULONG before = countFlow(r.off.program);
        EXPECT_EQ(countFlow(r.on.program), c.threads ? 2 * c.units : before);
        EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD) > programOpcodeCount(r.off.program, EU_FADD),
                  c.copies)
            << "the join's leading add is copied into the arms that decide";
        // Without threading the join stays, whatever else folds.
        const sctest::PassCheckResult plain =
            sccpCheck(tokens, ScStep::sparseConstProp, 1, true, propagateWithoutThreading);
        ASSERT_EQ(plain.on.hr, S_OK);
        EXPECT_EQ(plain.fault, "");
        EXPECT_EQ(countFlow(plain.on.program), before);
    }
}

// Checks the program with the pass on and off, snapshotted after operand
// legalisation and after the pass; the latter is returned.
sctest::PassCheckResult checkedAfterLegalising(const std::vector<ULONG> &tokens)
{
    const sctest::PassCheckResult late = sccpCheck(tokens, ScStep::legalizeOperands);
    EXPECT_EQ(late.on.hr, S_OK) << scStepName(late.on.lastStep);
    EXPECT_EQ(late.fault, "");
    const sctest::PassCheckResult r = sccpCheck(tokens);
    EXPECT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    return r;
}

// Joins in a row in a vertex shader, each arm's flag read back as a constant.
TEST(SparseConstPropThreading, AVertexShaderChainOfJoinsIsThreaded)
{
    D3D9Asm a("vs_3_0");
    a("def c0, 0, 1.0, 2.0, 0")("dcl 0, v0")("dcl 0x50000, v1")("dcl 0, o0")("mov r0, v0");
    for (ULONG k = 0; k < 3; ++k)
        a("ifc_gt r0.x, v1.x")("mov r3, c0.x")("else")("mov r3, c0.y")("endif")("ifc_ne r3.x, c0.x")(
            "add r0, r0, v1")("else")("mul r0, r0, c0.z")("endif");
    a("mov o0, r0");
    const sctest::PassCheckResult r = checkedAfterLegalising(a.end());
    EXPECT_EQ(countFlow(r.on.program), 6u);
}

// The join's leading address load, read after the join by a relative
// constant read, is copied into both arms with the join.
TEST(SparseConstPropThreading, AJoinLoadingTheAddressRegisterIsThreaded)
{
    D3D9Asm a("vs_3_0");
    a("def c0, 0, 1.0, 2.0, 0")("dcl 0, v0")("dcl 0x50000, v1")("dcl 0, o0")("mov r0, v0");
    a("ifc_gt r0.x, v1.x")("mov r3, c0.x")("else")("mov r3, c0.y")("endif")("mova a0.x, r3.x")(
        "ifc_ne r3.x, c0.x")("add r0, r0, v1")("else")("mul r0, r0, c0.z")("endif")("add r0, r0, c[a0.x + 4]")(
        "mov o0, r0");
    const std::vector<ULONG> tokens = a.end();
    const sctest::PassCheckResult at = checkedAfterLegalising(tokens);
    EXPECT_EQ(countFlow(at.on.program) + 2, countFlow(at.off.program));
}

// The same inside a loop of a Direct3D 10 shader, on an integer flag.
TEST(SparseConstPropThreading, AnIntegerFlagInALoopIsThreaded)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 4")("mov r1, v0")("mov r3.x, l(0)")("loop")(
        "ige r3.y, r3.x, l(3)")("breakc_nz r3.y")("lt r2.x, v0.x, l(0.5)")("if_nz r2.x")("mov r0.x, l(0)")(
        "else")("mov r0.x, l(1)")("endif")("if_nz r0.x")("add r1, r1, v0")("else")("mul r1, r1, l(0.5, 0.5, 0.5, 0.5)")(
        "endif")("iadd r3.x, r3.x, l(1)")("endloop")("mov o0, r1")("ret");
    const sctest::PassCheckResult r = checkedAfterLegalising(a.end());
    EXPECT_EQ(countFlow(r.on.program) + 2, countFlow(r.off.program)) << "the join's branch and else go";
}

// Integer flags inside a loop, the if/else nested in another if: an arm
// that decides alone takes a copy of the join's arm it decides (an add or a
// multiply), an arm that falls into the join trading places with the other
// first; where both decide the join's branch goes.
TEST(SparseConstPropThreading, IntegerJoinsInALoopThreadByTheArmThatDecides)
{
    struct Case {
        const char *name;
        const char *arms[2]; // the flag in the outer if's then and else arms
        bool addCopied, mulCopied, branchGoes;
    };
    const Case cases[] = {
        {"both decide", {"mov r0.x, l(0)", "mov r0.x, l(1)"}, false, false, true}, // moved, not copied
        {"only the falling arm decides", {"mov r0.x, r2.z", "mov r0.x, l(0)"}, false, true, false},
        {"only the jumping arm decides", {"mov r0.x, l(1)", "mov r0.x, r2.z"}, true, false, false},
        {"neither decides", {"mov r0.x, r2.z", "mov r0.x, r2.w"}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sm4Asm a("vs_4_0");
        a("dcl_input v0")("dcl_output o0")("dcl_temps 4")("mov r1, v0")("mov r3.x, l(0)")("loop")(
            "ige r3.y, r3.x, l(3)")("breakc_nz r3.y")("lt r2.x, v0.x, l(0.5)")("lt r2.y, v0.y, l(1.5)")(
            "ftoi r2.zw, v0.zzzw")("if_nz r2.y")("if_nz r2.x")(c.arms[0])("else")(c.arms[1])("endif")("if_nz r0.x")(
            "add r1, r1, v0")("else")("mul r1, r1, l(0.5, 0.5, 0.5, 0.5)")("endif")("endif")(
            "iadd r3.x, r3.x, l(1)")("endloop")("mov o0, r1")("ret");
        const sctest::PassCheckResult r = checkedAfterLegalising(a.end());
        EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD) > programOpcodeCount(r.off.program, EU_FADD),
                  c.addCopied);
        EXPECT_EQ(programOpcodeCount(r.on.program, EU_FMUL) > programOpcodeCount(r.off.program, EU_FMUL),
                  c.mulCopied);
        EXPECT_EQ(countFlow(r.on.program) + (c.branchGoes ? 2 : 0), countFlow(r.off.program));
    }
}

// Every allocation of the pass failing in turn, on a shader it threads and
// folds: the compile fails with E_OUTOFMEMORY and leaks nothing, and once
// the pass has all it asks for, the program computes what it computed.
LONG g_failIn = -1;
HRESULT g_passResult = S_OK;

HRESULT propagateFailing(ScContext *ctx)
{
    TestHeap &heap = TestHeap::get();
    heap.failAt = static_cast<LONG>(heap.allocations) + g_failIn;
    g_passResult = scSparseConstProp(ctx);
    heap.failAt = -1;
    return g_passResult;
}

ULONG relativeConstReads(const sctest::EuProgram &p);

TEST(SparseConstPropFailures, EveryAllocationFailingFailsTheCompileCleanly)
{
    D3D9Asm a("ps_3_0");
    a("def c0, 0, 1.0, 2.0, 3.0")("defb b0, 0")("dcl 0x80000005, v0")("ifc_gt v0.x, c0.x")("mov r0, c0.x")(
        "else")("mov r0, c0.y")("endif")("ifc_ne r0.x, c0.x")("add r1, v0, c0.z")("else")("mul r1, v0, c0.w")(
        "endif")("if b0")("mul r1, r1, v0")("endif");
    // A join only the else arm decides: the arms trade places first.
    a("cmp r4, v0.y, c0.y, c0.x")("ifc_ne r4.x, c0.x")("mov r3, v0.z")("else")("mov r3, c0.x")("endif")(
        "ifc_ne r3.x, c0.x")("add r1, r1, c0.z")("else")("mul r1, r1, c0.w")("endif");
    a("add r2, c0.y, c0.z")("mul oC0, r1, r2.x");
    // A geometry shader's buffer read past the buffer takes a register of
    // 0s and a selector slot (the run without the pass reads nothing there).
    Sm4Asm g("gs_4_0");
    g("dcl_constantbuffer cb0[4], dynamicIndexed")("dcl_temps 2")("dcl_input v[3][0].xyzw");
    g("dcl_inputprimitive triangle")("dcl_outputtopology pointlist")("dcl_output o0.xyzw")("dcl_maxout 1");
    g("mov r1.x, l(4)")("add o0, v[0][0], cb0[r1.x + 0].yxwz")("emit")("ret");
    const struct {
        std::vector<ULONG> tokens;
        ULONG vertices;
        bool runsAlike;
    } programs[] = {{a.end(), 1, true}, {g.end(), 3, false}};
    for (const auto &p : programs) {
        for (g_failIn = 0;; ++g_failIn) {
            SCOPED_TRACE(g_failIn);
            const sctest::PassCheckResult r =
                sccpCheck(p.tokens, ScStep::sparseConstProp, p.vertices, true, propagateFailing);
            if (g_passResult == S_OK) {
                ASSERT_EQ(r.on.hr, S_OK);
                if (p.runsAlike) {
                    EXPECT_EQ(r.fault, "");
                    EXPECT_LT(r.on.count, r.off.count);
                } else {
                    EXPECT_EQ(relativeConstReads(r.on.program), 0u);
                }
                break;
            }
            ASSERT_EQ(g_passResult, E_OUTOFMEMORY);
            EXPECT_EQ(r.on.hr, E_OUTOFMEMORY);
            ASSERT_LT(g_failIn, 200);
        }
        EXPECT_GT(g_failIn, 3);
    }
}

} // namespace
namespace
{

ULONG relativeConstReads(const sctest::EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        for (const EuSource &s : in.src)
            n += s.kind == EU_KIND_INDEXED_CONST;
    return n;
}

// A constant read through the address register reads a fixed register once
// the address is known and lands in the constant file; otherwise it stays
// relative. The rewritten programs run alike with the pass on and off.
TEST(SparseConstProp, RelativeConstantReadsWithAKnownIndexBecomeDirect)
{
    const struct {
        const char *name;
        const char *def;  // c0.x: the address
        const char *read; // the relative read
        bool direct;
    } cases[] = {
        {"address 2", "def c0, 2.0, 0, 0, 0", "add o0, v0, c[a0.x]", true},
        {"address 2 in a loop", "def c0, 2.0, 0, 0, 0", "loop aL, i0\nadd r0, r0, c[aL]\nendloop", true},
        {"address 1 and an offset of 1", "def c0, 1.0, 0, 0, 0", "add o0, v0, c[a0.x + 1]", true},
        {"address 0 and an offset of 255", "def c0, 0.0, 0, 0, 0", "add o0, v0, c[a0.x + 255]", true},
        {"address 1 and an offset of 255, past the file", "def c0, 1.0, 0, 0, 0", "add o0, v0, c[a0.x + 255]",
         false},
        {"address 255, the last register", "def c0, 255.0, 0, 0, 0", "add o0, v0, c[a0.x]", true},
        {"address 256, past the file", "def c0, 256.0, 0, 0, 0", "add o0, v0, c[a0.x]", false},
        {"address -1", "def c0, -1.0, 0, 0, 0", "add o0, v0, c[a0.x]", false},
        {"address from an application constant", "def c1, 2.0, 0, 0, 0", "add o0, v0, c[a0.x]", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        D3D9Asm a("vs_3_0");
        a(c.def)("def c2, 7.0, 8.0, 9.0, 1.0")("def c255, 3.0, 4.0, 5.0, 6.0")("defi i0, 1, 0, 1, 0");
        a("dcl 0, v0")("dcl 0, o0")("mova a0.x, c0.x")("mov r0, v0");
        std::string read = c.read;
        for (size_t at = 0, nl; at < read.size(); at = nl + 1) {
            nl = read.find('\n', at);
            if (nl == std::string::npos)
                nl = read.size();
            a(read.substr(at, nl - at).c_str());
        }
        if (read.find("o0") == std::string::npos)
            a("mov o0, r0");
        const sctest::PassCheckResult r = sccpCheck(a.end());
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_GT(relativeConstReads(r.off.program), 0u);
        if (c.direct) {
            EXPECT_EQ(r.fault, "");
            EXPECT_EQ(relativeConstReads(r.on.program), 0u);
        } else {
            // Outside the file the read stays as it was (and runs nowhere
            // here: the interpreter has no register there).
            EXPECT_EQ(relativeConstReads(r.on.program), relativeConstReads(r.off.program));
        }
    }
}

} // namespace
namespace
{

// The output slot 0 of every lane (geometry shaders: the one vertex each
// lane emits) equals input slot 0 (of vertex 0) plus (x, y, z, w): the
// program run on its own, the interpreter seeded here.
std::string addsToInput(const sctest::EuProgram &p, const float add[4])
{
    sctest::EuInterpreter eu(p);
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        const float v[4] = {0.5f + lane, -1.25f, 3.0f, 7.5f * lane};
        for (ULONG vertex = 0; vertex < (p.vector ? 3u : 1u); ++vertex)
            eu.setInputSlot(0, lane, v, vertex);
    }
    if (!eu.run())
        return eu.error();
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        float out[4];
        if (p.vector) {
            const std::vector<ULONG> &e = eu.emitted(lane);
            if (e.size() != 4)
                return "emitted " + std::to_string(e.size()) + " words";
            std::memcpy(out, e.data(), sizeof out);
        } else if (!eu.outputSlot(0, lane, out)) {
            return "no output";
        }
        const float v[4] = {0.5f + lane, -1.25f, 3.0f, 7.5f * lane};
        for (ULONG c = 0; c < 4; ++c)
            if (out[c] != v[c] + add[c])
                return "lane " + std::to_string(lane) + " component " + std::to_string(c) + ": " +
                       std::to_string(out[c]);
    }
    return "";
}

// An SM4 buffer read through a known index reads the register where the
// buffer was placed; past the buffer it reads 0; an index not known at
// compile time keeps the relative form. In-range rows run alike with the
// pass on and off; geometry shaders read whole registers.
TEST(SparseConstProp, BufferReadsWithAKnownIndexReadTheirPlacedRegister)
{
    enum Expect { direct, zero, relative };
    const struct {
        const char *name;
        const char *index; // sets r1.x
        const char *read;
        Expect expect;
        bool geometry = false;
    } cases[] = {
        {"element 0", "mov r1.x, l(0)", "cb0[r1.x + 0]", direct},
        {"index 2 and an offset of 1, the last element", "mov r1.x, l(2)", "cb0[r1.x + 1]", direct},
        {"index -1 and an offset of 1", "mov r1.x, l(-1)", "cb0[r1.x + 1]", direct},
        {"index 3 and an offset of 1, past the buffer", "mov r1.x, l(3)", "cb0[r1.x + 1]", zero},
        {"index -1, past the buffer", "mov r1.x, l(-1)", "cb0[r1.x + 0]", zero},
        {"index 4096, the next buffer's number", "mov r1.x, l(4096)", "cb0[r1.x + 0]", zero},
        {"an index from an input", "ftoi r1.x, v0.w", "cb0[r1.x + 0]", relative},
        {"immediate buffer, its last element", "mov r1.x, l(1)", "icb[r1.x + 0]", direct},
        {"immediate buffer, past it", "mov r1.x, l(2)", "icb[r1.x + 0]", zero},
        {"geometry, index 2 and an offset of 1", "mov r1.x, l(2)", "cb0[r1.x + 1].yxwz", direct, true},
        {"geometry, past the buffer", "mov r1.x, l(4)", "cb0[r1.x + 0].yxwz", zero, true},
        {"geometry, an index from an input", "ftoi r1.x, v[0][0].w", "cb0[r1.x + 0]", relative, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sm4Asm a(c.geometry ? "gs_4_0" : "vs_4_0");
        a("dcl_constantbuffer cb0[4], dynamicIndexed")("dcl_constantbuffer cb1[4], dynamicIndexed");
        a("dcl_immediateConstantBuffer 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0")("dcl_temps 2");
        if (c.geometry) {
            a("dcl_input v[3][0].xyzw")("dcl_inputprimitive triangle")("dcl_outputtopology pointlist");
            a("dcl_output o0.xyzw")("dcl_maxout 1")(c.index)(std::string("add o0, v[0][0], ") + c.read)("emit");
        } else {
            a("dcl_input v0")("dcl_output o0")(c.index)(std::string("add o0, v0, ") + c.read);
        }
        a("ret");
        const sctest::PassCheckResult r =
            sccpCheck(a.end(), ScStep::sparseConstProp, c.geometry ? 3 : 1, false);
        ASSERT_EQ(r.on.hr, S_OK);
        ASSERT_GT(relativeConstReads(r.off.program), 0u);
        switch (c.expect) {
        case direct:
            EXPECT_EQ(r.fault, "");
            EXPECT_EQ(relativeConstReads(r.on.program), 0u);
            break;
        case zero: {
            // The relative read finds no register there (the interpreter
            // fails it); the rewritten one reads 0.
            EXPECT_EQ(relativeConstReads(r.on.program), 0u);
            const float none[4] = {0, 0, 0, 0};
            EXPECT_EQ(addsToInput(r.on.program, none), "");
            break;
        }
        case relative:
            EXPECT_EQ(r.fault, "");
            EXPECT_EQ(relativeConstReads(r.on.program), relativeConstReads(r.off.program));
            break;
        }
    }
}

} // namespace
namespace
{

ULONG relativeIoOperands(const sctest::EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes) {
        n += (in.opcode & EU_OP_WRITES_DEST) && in.dst.kind == EU_KIND_INDEXED;
        n += euSourcePresent(&in, 0) && in.src[0].kind == EU_KIND_INDEXED;
    }
    return n;
}

// Runs p with input slot s holding (s, s + 0.25, s + 0.5, s + 0.75) + 10 x
// lane (and, when given, c1 = (index, 0, 0, 0)); empty when output slot o
// holds input slot i's words in every lane.
std::string outputIsInput(const sctest::EuProgram &p, ULONG o, ULONG i, bool allocated = false,
                          const float *index = nullptr)
{
    sctest::EuInterpreter eu(p);
    eu.setAllocated(allocated);
    if (index != nullptr) {
        const float c1[4] = {*index, 0, 0, 0};
        eu.setConstant(1, c1);
    }
    auto value = [](ULONG slot, ULONG lane, ULONG c) { return slot + 0.25f * c + 10.0f * lane; };
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
        for (ULONG slot = 0; slot < 8; ++slot) {
            const float v[4] = {value(slot, lane, 0), value(slot, lane, 1), value(slot, lane, 2),
                                value(slot, lane, 3)};
            eu.setInputSlot(slot, lane, v);
        }
    if (!eu.run())
        return eu.error();
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        float out[4];
        if (!eu.outputSlot(o, lane, out))
            return "output " + std::to_string(o) + " unwritten";
        for (ULONG c = 0; c < 4; ++c)
            if (out[c] != value(i, lane, c))
                return "output " + std::to_string(o) + " lane " + std::to_string(lane) + ": " +
                       std::to_string(out[c]);
    }
    return "";
}

// Inputs read and outputs written through a known register number read
// and write that slot when it is declared (0, 1, 2 and 4 here); an
// undeclared slot, one past the last and a negative number keep the
// relative form. The direct forms' outputs are checked against the inputs
// they name, before and after allocation.
TEST(SparseConstProp, InputsAndOutputsThroughAKnownIndexUseTheirDeclaredSlot)
{
    const struct {
        const char *name;
        const char *def; // c0.x: the index
        const char *op;
        LONG output, input; // what the direct form writes and reads; -1: stays relative
    } cases[] = {
        {"input 1", "def c0, 1.0, 0, 0, 0", "mov o1, v[a0.x]", 1, 1},
        {"input 1 and an offset of 1", "def c0, 1.0, 0, 0, 0", "mov o1, v[a0.x + 1]", 1, 2},
        {"input 4, the last declared", "def c0, 4.0, 0, 0, 0", "mov o1, v[a0.x]", 1, 4},
        // Each operand through its own address load: input 1 plus c2 (0).
        {"input 1 and a constant, two address loads", "def c0, 1.0, 0, 0, 0", "add o1, v[a0.x], c[a0.x + 1]", 1, 1},
        {"a constant and input 1, two address loads", "def c0, 1.0, 0, 0, 0", "add o1, c[a0.x + 1], v[a0.x]", 1, 1},
        {"input 3, not declared", "def c0, 3.0, 0, 0, 0", "mov o1, v[a0.x]", -1, -1},
        {"input 5, past the last", "def c0, 4.0, 0, 0, 0", "mov o1, v[a0.x + 1]", -1, -1},
        {"input -1", "def c0, -1.0, 0, 0, 0", "mov o1, v[a0.x]", -1, -1},
        {"output 2", "def c0, 2.0, 0, 0, 0", "mov o[a0.x], v1", 2, 1},
        {"output 3 and an offset of 1", "def c0, 3.0, 0, 0, 0", "mov o[a0.x + 1], v1", 4, 1},
        {"output 3, not declared", "def c0, 3.0, 0, 0, 0", "mov o[a0.x], v1", -1, -1},
        {"output 5, past the last", "def c0, 4.0, 0, 0, 0", "mov o[a0.x + 1], v1", -1, -1},
        {"an index from an application constant", "def c1, 1.0, 0, 0, 0", "mov o1, v[a0.x]", -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        D3D9Asm a("vs_3_0");
        a(c.def)("def c2, 0.0, 0.0, 0.0, 0.0")("dcl 0, v0")("dcl 5, v1")("dcl 0x10005, v2")("dcl 0x20005, v4");
        a("dcl 0, o0")("dcl 5, o1")("dcl 0x10005, o2")("dcl 0x20005, o4");
        a("mova a0.x, c0.x")("mov o0, v0")(c.op);
        const std::vector<ULONG> tokens = a.end();
        const sctest::PassCheckResult r = sccpCheck(tokens);
        ASSERT_EQ(r.on.hr, S_OK);
        ASSERT_GT(relativeIoOperands(r.off.program), 0u);
        if (c.output < 0) {
            EXPECT_EQ(relativeIoOperands(r.on.program), relativeIoOperands(r.off.program));
            continue;
        }
        EXPECT_EQ(relativeIoOperands(r.on.program), 0u);
        EXPECT_EQ(outputIsInput(r.on.program, static_cast<ULONG>(c.output), static_cast<ULONG>(c.input)), "");
        EXPECT_EQ(outputIsInput(r.on.program, 0, 0), "");
        // Allocation numbers the slots the direct forms name.
        sctest::PassCheckSetup setup;
        setup.snapshotAfter = ScStep::allocTempRegs;
        setup.allocated = true;
        TestHeap::get().reset();
        ScOptions o = sccpOptions();
        const sctest::PassCheckRun run = sctest::passCheckCompile(
            tokens, o, g_scDefaultPasses, setup,
            [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
        TestHeap::get().reset();
        ASSERT_EQ(run.hr, S_OK);
        EXPECT_EQ(outputIsInput(run.program, static_cast<ULONG>(c.output), static_cast<ULONG>(c.input), true), "");
    }
}

} // namespace
namespace
{

// Inputs read and outputs written through an address register the program
// computes reach the slots the address names, through the whole compile
// (with and without constant propagation): before allocation, and after it
// on the hardware registers the slots were given. The declared slots need
// not start at 0, and slots between declared ones count. In a loop every
// output the counter names is written, and no temporary takes an output's
// register meanwhile.
TEST(RelativeInputsAndOutputs, ReachTheSlotsTheAddressNames)
{
    const std::vector<const char *> fromV0 = {"dcl 0, v0", "dcl 5, v1", "dcl 0x10005, v2", "dcl 0x20005, v4",
                                              "dcl 0, o0", "dcl 5, o1", "dcl 0x10005, o2", "dcl 0x20005, o4"};
    const std::vector<const char *> fromV2 = {"dcl 0, v2", "dcl 5, v3", "dcl 0x10005, v4", "dcl 0, o0",
                                              "dcl 5, o3", "dcl 0x10005, o4", "dcl 0x20005, o5"};
    const std::vector<const char *> loopDecls = {"defi i0, 2, 0, 1, 0", "dcl 0, v0",
                                                 "dcl 5, v1", "dcl 0x10005, v2", "dcl 0x20005, v3", "dcl 0, o0",
                                                 "dcl 5, o1", "dcl 0x10005, o2", "dcl 0x20005, o3", "dcl 0x30005, o4"};
    const struct {
        const char *name;
        const std::vector<const char *> &decls;
        std::vector<const char *> body;
        float index; // c1.x
        std::vector<std::pair<ULONG, ULONG>> outputIsInput;
    } cases[] = {
        {"o[a + 1] from v[a], a = 1", fromV0, {"mova a0.x, c1.x", "mov o0, v0", "mov o[a0.x + 1], v[a0.x]"}, 1,
         {{2, 1}, {0, 0}}},
        {"o[a + 1] from v[a], a = 3 (an undeclared slot between)", fromV0,
         {"mova a0.x, c1.x", "mov o0, v0", "mov o[a0.x + 1], v[a0.x + 1]"}, 3, {{4, 4}, {0, 0}}},
        {"slots from 2 and 3, a = 1", fromV2, {"mova a0.x, c1.x", "mov o0, v2", "mov o[a0.x + 3], v[a0.x + 2]"}, 1,
         {{4, 3}, {0, 2}}},
        {"slots from 2 and 3, a = 2, direct input", fromV2, {"mova a0.x, c1.x", "mov o0, v2", "mov o[a0.x + 3], v4"},
         2, {{5, 4}, {0, 2}}},
        {"loop aL = 0, 1: o[aL + 1] from v1", loopDecls, {"mov o0, v0", "loop aL, i0", "mov o[aL + 1], v1", "endloop"},
         0, {{1, 1}, {2, 1}, {0, 0}}},
        {"loop aL = 0, 1: o[aL + 2] from v[aL + 1]", loopDecls,
         {"mov o0, v0", "mov o1, v0", "loop aL, i0", "mov o[aL + 2], v[aL + 1]", "endloop"}, 0,
         {{2, 1}, {3, 2}, {1, 0}, {0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        D3D9Asm a("vs_3_0");
        for (const char *d : c.decls)
            a(d);
        for (const char *line : c.body)
            a(line);
        const std::vector<ULONG> tokens = a.end();
        for (const bool sccp : {true, false})
            for (const ScStep after : {ScStep::legalizeOperands, ScStep::finishAllocatedCode}) {
                SCOPED_TRACE(std::string(sccp ? "propagation on, " : "propagation off, ") + scStepName(after));
                sctest::PassCheckSetup setup;
                setup.snapshotAfter = after;
                setup.allocated = after == ScStep::finishAllocatedCode;
                TestHeap::get().reset();
                ScOptions o = sccpOptions();
                if (!sccp)
                    o.optH &= ~0x200u;
                const sctest::PassCheckRun run = sctest::passCheckCompile(
                    tokens, o, g_scDefaultPasses, setup,
                    [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
                TestHeap::get().reset();
                ASSERT_EQ(run.hr, S_OK);
                ASSERT_GT(relativeIoOperands(run.program), 0u);
                for (const auto &[output, input] : c.outputIsInput)
                    EXPECT_EQ(outputIsInput(run.program, output, input, setup.allocated, &c.index), "")
                        << "output " << output;
            }
    }
}

} // namespace
namespace
{

// Geometry input slot s of vertex v in lane l holds (s, s + 0.25, s + 0.5,
// s + 0.75) + 10 v + 100 l; slot 5's x carries the lane's register index.
float geometryInput(ULONG slot, ULONG vertex, ULONG lane, ULONG c)
{
    return slot == 5 && c == 0 ? static_cast<float>(lane % 2)
                               : static_cast<float>(slot) + 0.25f * c + 10.0f * vertex + 100.0f * lane;
}

// Runs p over a triangle's inputs; empty when every lane emits the words
// want(lane) gives (o0 then o1 at each emit).
std::string geometryEmits(const sctest::EuProgram &p, bool allocated,
                          const std::function<std::vector<float>(ULONG)> &want)
{
    sctest::EuInterpreter eu(p);
    eu.setAllocated(allocated);
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
        for (ULONG vertex = 0; vertex < 3; ++vertex)
            for (ULONG slot = 0; slot < 6; ++slot) {
                const float v[4] = {geometryInput(slot, vertex, lane, 0), geometryInput(slot, vertex, lane, 1),
                                    geometryInput(slot, vertex, lane, 2), geometryInput(slot, vertex, lane, 3)};
                eu.setInputSlot(slot, lane, v, vertex);
            }
    if (!eu.run())
        return eu.error();
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        const std::vector<float> w = want(lane);
        const std::vector<ULONG> &got = eu.emitted(lane);
        if (got.size() != w.size())
            return "lane " + std::to_string(lane) + ": " + std::to_string(got.size()) + " words emitted";
        for (size_t k = 0; k < w.size(); ++k) {
            float f = 0;
            std::memcpy(&f, &got[k], 4);
            if (f != w[k])
                return "lane " + std::to_string(lane) + " word " + std::to_string(k) + ": " + std::to_string(f) +
                       ", not " + std::to_string(w[k]);
        }
    }
    return "";
}

// A geometry shader reading its inputs through an index on the register
// (and on the vertex) reads the registers the index names, in straight-line
// code and under flow control, after allocation, on both chips. Slot 0 is
// not declared (the range from slot 1 is numbered from 0), but in one row,
// where it is declared and never read.
TEST(RelativeInputsAndOutputs, GeometryInputsThroughARegisterIndex)
{
    using Words = std::vector<float>;
    auto in = [](ULONG slot, ULONG vertex, ULONG lane, const std::vector<ULONG> &sel) {
        Words w;
        for (ULONG c : sel)
            w.push_back(geometryInput(slot, vertex, lane, c));
        return w;
    };
    auto join = [](Words a, const Words &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<ULONG> xyzw = {0, 1, 2, 3};
    const struct {
        const char *name;
        std::vector<const char *> body;
        std::function<Words(ULONG)> want;
        bool flow = false;       // branches are left in the compiled code
        bool unreadSlot = false; // slot 0 is declared and nothing reads it
    } cases[] = {
        {"straight line",
         {"mov o0, v[0][r0.x + 1]", "mov o1, v[0][r0.x + 2].yzwx", "emit"},
         [&](ULONG l) { return join(in(l % 2 + 1, 0, l, xyzw), in(l % 2 + 2, 0, l, {1, 2, 3, 0})); }},
        {"an if on the index",
         {"ilt r1.x, r0.x, l(1)", "if_nz r1.x", "mov o0, v[0][r0.x + 3]", "else", "mov o0, v[0][r0.x + 1].wzyx",
          "endif", "add o1, v[0][r0.x + 2], v[1][1]", "emit"},
         [&](ULONG l) {
             Words o1 = in(l % 2 + 2, 0, l, xyzw);
             for (ULONG c = 0; c < 4; ++c)
                 o1[c] += geometryInput(1, 1, l, c);
             return join(l % 2 == 0 ? in(3, 0, l, xyzw) : in(2, 0, l, {3, 2, 1, 0}), o1);
         },
         true},
        {"a loop over the vertices, 3 - index times",
         {"ineg r0.y, r0.x", "iadd r0.y, r0.y, l(3)", "mov r1.x, l(0)", "loop", "ige r1.y, r1.x, r0.y",
          "breakc_nz r1.y", "iadd r2.x, r0.x, r1.x",
          "mov o0, v[0][r2.x + 1]", "mov o1, v[r1.x + 0][4].zxyw", "emit", "iadd r1.x, r1.x, l(1)", "endloop"},
         [&](ULONG l) {
             Words w;
             for (ULONG k = 0; k < 3 - l % 2; ++k)
                 w = join(join(w, in(l % 2 + k + 1, 0, l, xyzw)), in(4, k, l, {2, 0, 1, 3}));
             return w;
         },
         true},
        {"vertices 1 and 2 through a register index",
         {"mov o0, v[1][r0.x + 1]", "mov o1, v[2][r0.x + 2].yzwx", "emit"},
         [&](ULONG l) { return join(in(l % 2 + 1, 1, l, xyzw), in(l % 2 + 2, 2, l, {1, 2, 3, 0})); }},
        {"the vertex index only",
         {"mov o0, v[r0.x + 0][2]", "mov o1, v[r0.x + 1][4]", "emit"},
         [&](ULONG l) { return join(in(2, l % 2, l, xyzw), in(4, l % 2 + 1, l, xyzw)); }},
        {"after a declared slot nothing reads",
         {"mov o0, v[r0.x + 0][2]", "mov o1, v[2][r0.x + 1].wxyz", "emit"},
         [&](ULONG l) { return join(in(2, l % 2, l, xyzw), in(l % 2 + 1, 2, l, {3, 0, 1, 2})); },
         false,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sm4Asm a("gs_4_0");
        for (ULONG s = c.unreadSlot ? 0 : 1; s < 6; ++s)
            a("dcl_input v[3][" + std::to_string(s) + "].xyzw");
        a("dcl_indexrange v[3][1].xyzw, 4")("dcl_inputprimitive triangle")("dcl_outputtopology pointlist");
        a("dcl_output o0.xyzw")("dcl_output o1.xyzw")("dcl_maxout 3")("dcl_temps 3")("ftoi r0.x, v[0][5].x");
        for (const char *line : c.body)
            a(line);
        a("ret");
        const std::vector<ULONG> tokens = a.end();
        for (const ULONG chip : {14u, 16u}) {
            SCOPED_TRACE("chip " + std::to_string(chip));
            sctest::PassCheckSetup setup;
            setup.snapshotAfter = ScStep::finishAllocatedCode;
            setup.allocated = true;
            TestHeap::get().reset();
            ScOptions o = sccpOptions();
            o.chipCode = chip;
            const sctest::PassCheckRun run = sctest::passCheckCompile(
                tokens, o, g_scDefaultPasses, setup,
                [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
            TestHeap::get().reset();
            ASSERT_EQ(run.hr, S_OK);
            EXPECT_EQ(geometryEmits(run.program, setup.allocated, c.want), "");
            EXPECT_EQ(std::count_if(run.program.target.begin(), run.program.target.end(),
                                    [](LONG t) { return t >= 0; }) != 0,
                      c.flow);
        }
    }
}

} // namespace
