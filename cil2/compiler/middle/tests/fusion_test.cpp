// The fusions over the EU lists: which words go, and that the program still
// computes the same bit for bit (the pass check with the pass stood in for).
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct FuSeen {
    ULONG sel = 0, icmp = 0;
};

FuSeen &fuSeen()
{
    static FuSeen s;
    return s;
}

// SEL and ICMP words after the compare fusion (or where it would run).
FuSeen fuCount(const std::vector<ULONG> &tokens, bool fuse)
{
    ScPassTable t = g_scDefaultPasses;
    t.fuseCompareMovc = [](ScContext *ctx) {
        g_scDefaultPasses.fuseCompareMovc(ctx);
        fuSeen() = {};
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
            fuSeen().sel += in->opcode == EU_SEL;
            fuSeen().icmp += in->opcode == EU_ICMP;
        }
    };
    if (!fuse)
        t.fuseCompareMovc = [](ScContext *ctx) {
            fuSeen() = {};
            for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
                fuSeen().sel += in->opcode == EU_SEL;
                fuSeen().icmp += in->opcode == EU_ICMP;
            }
        };
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return fuSeen();
}

std::string fuPassCheck(const std::vector<ULONG> &tokens)
{
    TestHeap::get().reset();
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::fuseCompareMovc};
    const sctest::PassCheckResult r = passCheckReleasing(tokens, s, passCheckOptions());
    if (r.on.hr != S_OK || r.off.hr != S_OK)
        return "compile failed";
    return r.fault;
}

std::vector<ULONG> fuPs4(const std::vector<std::string> &body)
{
    Sm4Asm a("ps_4_0");
    for (const char *l : {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_output o1.xyzw", "dcl_temps 4"})
        a(l);
    for (const std::string &l : body)
        a(l);
    a("ret");
    return a.end();
}

struct FuCase {
    const char *name;
    std::vector<ULONG> tokens;
    bool fused;
    ULONG icmps; // the MOVC's
};

void PrintTo(const FuCase &c, std::ostream *os)
{
    *os << c.name;
}

class CompareMovc : public ::testing::TestWithParam<FuCase>
{
};

TEST_P(CompareMovc, FusesOnlyWhereNothingElseReads)
{
    const FuSeen before = fuCount(GetParam().tokens, false), after = fuCount(GetParam().tokens, true);
    ASSERT_GT(before.icmp, 0u);
    // Fused: the comparison's SEL and every ICMP of the MOVC go.
    EXPECT_EQ(after.sel, GetParam().fused ? before.sel - 1 : before.sel);
    EXPECT_EQ(after.icmp, GetParam().fused ? before.icmp - GetParam().icmps : before.icmp);
    EXPECT_EQ(fuPassCheck(GetParam().tokens), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareMovc,
    ::testing::Values(
        // The comparison's SEL and the MOVC's four ICMPs go.
        FuCase{"fused", fuPs4({"lt r0.x, v0.x, v0.y", "movc o0, r0.xxxx, v0, l(1.0, 2.0, 3.0, 4.0)", "mov o1, v0"}), true,
               4},
        FuCase{"readLaterKeeps",
               fuPs4({"lt r0.x, v0.x, v0.y", "movc o0, r0.xxxx, v0, l(1.0, 2.0, 3.0, 4.0)", "mov o1, r0.xxxx"}), false,
               4},
        // Two components compare into two predicates: the MOVC tests one.
        FuCase{"twoComponentsKeep",
               fuPs4({"lt r0.xy, v0.xyxx, v0.zwzz", "movc o0, r0.xyxy, v0, l(1.0, 2.0, 3.0, 4.0)", "mov o1, v0"}), false,
               4},
        // Read earlier in the loop, on the next iteration.
        FuCase{"loopReadKeeps",
               fuPs4({"mov r0.x, l(0)", "mov r1, v0", "mov r2.x, l(0)", "loop", "iadd r2.x, r2.x, l(1)",
                      "uge r3.x, r2.x, l(3)", "breakc_nz r3.x", "movc r1, r0.xxxx, r1, v0.yzwx",
                      "lt r0.x, r1.x, r1.y", "movc o0, r0.xxxx, v0, r1", "endloop", "mov o1, r1"}),
               false, 4}),
    [](const ::testing::TestParamInfo<FuCase> &i) { return std::string(i.param.name); });

// ---- Direct3D 9 IFC on a CMP result --------------------------------------------
// The branch words after the fusion: its condition and whether it still
// reads the selected value (a temporary of the program) or the comparison's
// operands.
struct IfcSeen {
    ULONG condition = 0;
    bool readsResult = true;
};
IfcSeen &ifcSeen()
{
    static IfcSeen s;
    return s;
}

IfcSeen ifcAfter(const std::vector<ULONG> &tokens)
{
    ScPassTable t = g_scDefaultPasses;
    t.fuseCompareMovc = [](ScContext *ctx) {
        g_scDefaultPasses.fuseCompareMovc(ctx);
        ifcSeen() = {};
        for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
            if (n->opcode == 41 && n->firstEu != nullptr) {
                ifcSeen().condition = n->firstEu->condCode;
                // The program's r0.x is register 0.
                ifcSeen().readsResult = n->firstEu->src[0].kind == EU_KIND_GENERAL && n->firstEu->src[0].reg == 0;
            }
    };
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return ifcSeen();
}

std::vector<ULONG> ifcPs3(const char *c1, const char *c2, const char *test, const char *cmp = nullptr)
{
    D3D9Asm a("ps_3_0");
    a(std::string("def c1, ") + c1)(std::string("def c2, ") + c2)("def c3, 0.5, 0.25, 1, 1")(
        "dcl 0x80000005, v0");
    a(cmp != nullptr ? cmp : "cmp r0.x, v0.x, c1.x, c2.x")(test)("mov r1, c3")("else")("mov r1, v0")("endif");
    a("mov oC0, r1");
    return a.end();
}

struct IfcCase {
    const char *name;
    std::vector<ULONG> tokens;
    bool fused;
    ULONG condition; // when fused: the comparison's own (3, greater or equal)
};
void PrintTo(const IfcCase &c, std::ostream *os)
{
    *os << c.name;
}

class IfcOnCmp : public ::testing::TestWithParam<IfcCase>
{
};

TEST_P(IfcOnCmp, BranchesOnTheComparisonWhereTheValuesAreKnown)
{
    const IfcCase &c = GetParam();
    const IfcSeen s = ifcAfter(c.tokens);
    EXPECT_EQ(s.readsResult, !c.fused);
    if (c.fused) {
        EXPECT_EQ(s.condition, c.condition);
    }
    TestHeap::get().reset();
    sctest::PassCheckSetup check;
    check.standIns = {ScStep::fuseCompareMovc};
    check.mode = sctest::PassCompare::bits;
    const sctest::PassCheckResult r = passCheckReleasing(c.tokens, check, passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IfcOnCmp,
    ::testing::Values(
        // The IFC's branch skips the body when r0.x equals -r0.x: with c1.x =
        // 0.0 that is when v0.x >= 0, the comparison itself.
        IfcCase{"zeroSelected", ifcPs3("0.0, 0, 0, 0", "1.0, 1, 1, 1", "ifc_ne r0.x, -r0.x"), true, 3},
        IfcCase{"anyNonZeroSelectedEqualTest", ifcPs3("-4.0, 1, 1, 1", "-0.0, 0, 0, 0", "ifc_eq r0.x, -r0.x"), true,
                3},
        // With c1.x = 1.0 the branch would follow the complement, which is no
        // comparison for a NaN operand: left as it is.
        IfcCase{"oneSelectedKeeps", ifcPs3("1.0, 1, 1, 1", "0.0, 0, 0, 0", "ifc_ne r0.x, -r0.x"), false, 0},
        IfcCase{"twoNonZeroKeep", ifcPs3("1.0, 1, 1, 1", "2.0, 1, 1, 1", "ifc_ne r0.x, -r0.x"), false, 0},
        // A denormal a flushing comparison takes for zero.
        IfcCase{"aDenormalKeeps", ifcPs3("0.0, 0, 0, 0", "0x00000001, 0, 0, 0", "ifc_ne r0.x, -r0.x"), false, 0},
        IfcCase{"aNanKeeps", ifcPs3("0.0, 0, 0, 0", "0x7FC00000, 0, 0, 0", "ifc_ne r0.x, -r0.x"), false, 0},
        // r0.x against itself never differs.
        IfcCase{"sameModifiersKeep", ifcPs3("0.0, 0, 0, 0", "1.0, 1, 1, 1", "ifc_ne r0.x, r0.x"), false, 0},
        IfcCase{"saturatedKeeps", ifcPs3("0.0, 0, 0, 0", "-1.0, 1, 1, 1", "ifc_ne r0.x, -r0.x",
                                         "cmp_sat r0.x, v0.x, c1.x, c2.x"),
                false, 0}),
    [](const ::testing::TestParamInfo<IfcCase> &i) { return std::string(i.param.name); });

// ---- Dot products the IL factoring marked --------------------------------------
// The marked DP4's words after the rearrangement: one FMUL of the chain's
// result by the factor, the multiply's words its chain.
struct DrSeen {
    ULONG dotWords = 0, chainWords = 0;
};
DrSeen &drSeen()
{
    static DrSeen s;
    return s;
}

DrSeen drAfter(const std::vector<ULONG> &tokens)
{
    ScPassTable t = g_scDefaultPasses;
    t.rearrangeDotProducts = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.rearrangeDotProducts(ctx);
        drSeen() = {};
        for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
            if (n->opcode == IL_OP_DP4)
                drSeen().dotWords = n->euCount;
            const EuInstr *in = n->firstEu;
            for (ULONG k = 0; n->opcode == 5 && k < n->euCount && in != nullptr; ++k, in = in->next)
                drSeen().chainWords += in->opcode == EU_FMAC;
        }
        return hr;
    };
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return drSeen();
}

std::vector<ULONG> drVs3(std::vector<std::string> body)
{
    D3D9Asm a("vs_3_0");
    for (const char *l : {"def c1, 0.5, 1.5, 0.25, 2.0", "def c3, 1.25, 0.75, 2.5, 0.125", "dcl 0, v0", "dcl 5, v1",
                          "dcl 0, o0", "dcl 5, o1", "mov r3, v1_abs", "defi i0, 2, 0, 0, 0", "mov r1, c4", "rep i0"})
        a(l);
    for (const std::string &l : body)
        a(l);
    a("endrep")("mov o0, v0")("mov o1, r1");
    return a.end();
}

struct DrCase {
    const char *name;
    std::vector<ULONG> tokens;
    bool rearranged;
};
void PrintTo(const DrCase &c, std::ostream *os)
{
    *os << c.name;
}

class DotRearrange : public ::testing::TestWithParam<DrCase>
{
};

TEST_P(DotRearrange, ChainsTheProductWhereItIsReadOnce)
{
    const DrCase &c = GetParam();
    const DrSeen s = drAfter(c.tokens);
    EXPECT_EQ(s.dotWords, c.rearranged ? 1u : 4u);
    EXPECT_EQ(s.chainWords, c.rearranged ? 3u : 0u);
    // A factor taken out of a sum rounds otherwise: within 8 ulps.
    TestHeap::get().reset();
    sctest::PassCheckSetup check;
    check.standIns = {ScStep::rearrangeDotProducts};
    check.mode = sctest::PassCompare::ulps;
    check.ulps = 8;
    const sctest::PassCheckResult r = passCheckReleasing(c.tokens, check, passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DotRearrange,
    ::testing::Values(
        DrCase{"loopProduct", drVs3({"mul r0, r3, c0.xxxx", "dp4 r2.x, r0, c1", "add r1, r1, r2.xxxx"}), true},
        DrCase{"factorFirst", drVs3({"mul r0, c0.yyyy, r3", "dp4 r2.x, c3, r0", "add r1, r1, r2.xxxx"}), true},
        // The product is read again after the dot product.
        DrCase{"productReadAgainKeeps",
               drVs3({"mul r0, r3, c0.xxxx", "dp4 r2.x, r0, c1", "add r1, r1, r2.xxxx", "add r1, r1, r0"}), false}),
    [](const ::testing::TestParamInfo<DrCase> &i) { return std::string(i.param.name); });

// ---- Multiply into add (the option bit this driver masks off, forced) ----------
struct MaSeen {
    ULONG fmul = 0, fadd = 0, fmad = 0;
};
MaSeen &maSeen()
{
    static MaSeen s;
    return s;
}

ScPassTable maTable()
{
    ScPassTable t = g_scDefaultPasses;
    t.eliminateDeadCode = [](ScContext *ctx) {
        ctx->options->optH |= SC_OPT_H_FUSE_MUL_ADD;
        return g_scDefaultPasses.eliminateDeadCode(ctx);
    };
    // The same bit chains and splits multiply-adds in the second peephole
    // run: the fusion is looked at alone.
    t.peepholeRewrites = [](ScContext *ctx, ULONG mode) {
        if (mode == 0)
            g_scDefaultPasses.peepholeRewrites(ctx, mode);
    };
    return t;
}

MaSeen maAfter(const std::vector<ULONG> &tokens)
{
    ScPassTable t = maTable();
    t.fuseMulAdd = [](ScContext *ctx) {
        g_scDefaultPasses.fuseMulAdd(ctx);
        maSeen() = {};
        for (ULONG f = 0; f < ctx->functionCount; ++f)
            for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next) {
                maSeen().fmul += in->opcode == EU_FMUL;
                maSeen().fadd += in->opcode == EU_FADD;
                maSeen().fmad += in->opcode == EU_FMAD || in->opcode == EU_FMAD_S;
            }
    };
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return maSeen();
}

std::vector<ULONG> maVs3(std::vector<std::string> body)
{
    D3D9Asm a("vs_3_0");
    for (const char *l : {"def c1, 0.5, 1.5, 0.25, 2.0", "def c3, 1.25, 0.75, 2.5, 0.125", "dcl 0, v0", "dcl 5, v1",
                          "dcl 5, v2", "dcl 0, o0", "dcl 5, o1", "dcl 5, o2"})
        a(l);
    for (const std::string &l : body)
        a(l);
    a("mov o0, v0");
    return a.end();
}

struct MaCase {
    const char *name;
    std::vector<ULONG> tokens;
    ULONG fmad; // multiply-adds after the fusion, per component
};
void PrintTo(const MaCase &c, std::ostream *os)
{
    *os << c.name;
}

class MulAdd : public ::testing::TestWithParam<MaCase>
{
};

TEST_P(MulAdd, FusesAProductReadOnlyByTheAdd)
{
    const MaCase &c = GetParam();
    EXPECT_EQ(maAfter(c.tokens).fmad, c.fmad);
    // The interpreter's multiply-add rounds the product as the multiply did.
    TestHeap::get().reset();
    sctest::PassCheckSetup check;
    check.table = maTable();
    check.standIns = {ScStep::fuseMulAdd};
    const sctest::PassCheckResult r = passCheckReleasing(c.tokens, check, passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    if (c.fmad != 0) {
        EXPECT_LT(r.on.count, r.off.count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MulAdd,
    ::testing::Values(MaCase{"fused", maVs3({"mul r0, v1, v2", "add o1, r0, v1"}), 4},
                      MaCase{"negatedProduct", maVs3({"mul r0, v1, -v2", "add o1, -r0, v2.yxwz"}), 4},
                      MaCase{"absoluteProduct", maVs3({"mul r0, -v1, v2", "add o1, r0_abs, -v2"}), 4},
                      // The product is read again: both stay.
                      MaCase{"readTwiceKeeps", maVs3({"mul r0, v1, v2", "add o1, r0, v1", "add o2, r0, v2"}), 0}),
    [](const ::testing::TestParamInfo<MaCase> &i) { return std::string(i.param.name); });

// Two products of constants: the one of the lower constant register goes
// into the add, the other stays a multiply.
TEST(MulAddOrder, TheLowerConstantRegisterFirst)
{
    const MaSeen s = maAfter(maVs3({"mul r0, v1, c3", "mul r1, v2, c1", "add o1, r0, r1"}));
    EXPECT_EQ(s.fmad, 4u);
    EXPECT_EQ(s.fmul, 4u);
}

// ---- Colour patch point (the option bit this driver masks off, forced) ---------
struct CpSeen {
    HRESULT hr = E_FAIL;
    LONG index = -1;       // the patch point's instruction index in the code
    LONG constant = -1;    // register whose y holds 255.0
    ULONG value = 0;       // that y in the client's constant groups
    bool atStart = false;  // the patch point is the program's first instruction
    ULONG output = 0;
};

CpSeen cpCompile(const std::vector<ULONG> &tokens)
{
    ScPassTable t = g_scDefaultPasses;
    t.findColorOutput = [](ScContext *ctx) {
        ctx->options->optL |= SC_OPT_L_COLOR_PATCH;
        g_scDefaultPasses.findColorOutput(ctx);
    };
    ScOptions o = passCheckOptions();
    CpSeen s;
    s.hr = compileAndSee(tokens, &o, t, [&s](const ScContext &ctx) {
        s.index = ctx.colorPatchIndex;
        s.constant = ctx.colorPatchConst;
        s.output = ctx.colorPatchOutput;
        if (s.constant >= 0 && ctx.constTable != nullptr &&
            ULONG(s.constant) / 16 < (ctx.constantsUsed + 15u) / 16)
            s.value = ctx.constTable->groups[s.constant / 16].values[4 * (s.constant % 16) + 1];
    });
    s.atStart = s.index == 0;
    return s;
}

std::vector<ULONG> cpPs2(std::vector<std::string> body)
{
    D3D9Asm a("ps_2_0");
    a("def c0, 0.5, 0.25, 0.125, 1.0")("dcl 0x0, t0")("dcl 0x0, v0");
    for (const std::string &l : body)
        a(l);
    return a.end();
}

TEST(ColorPatchPoint, OneColourOutputGetsItsPointAndTheConstant)
{
    const CpSeen computed = cpCompile(cpPs2({"mul r0, t0, c0", "add r0, r0, v0", "mov oC0, r0"}));
    ASSERT_EQ(computed.hr, S_OK);
    EXPECT_GE(computed.constant, 1) << "c0 is the program's";
    EXPECT_EQ(computed.value, 0x437F0000u);
    EXPECT_GT(computed.index, 0) << "after the colour's last write";
    EXPECT_EQ(computed.output, 0x3F3A03u);
    // The colour is an input passed through unchanged (ps 1.x inputs are
    // not divided), the output coalesced onto it: the point is the start.
    D3D9Asm ps11("ps_1_1");
    ps11("mov r0, v0");
    const CpSeen moved = cpCompile(ps11.end());
    ASSERT_EQ(moved.hr, S_OK);
    EXPECT_TRUE(moved.atStart);
    EXPECT_EQ(moved.value, 0x437F0000u);
}

TEST(ColorPatchPoint, TwoColourOutputsGetNone)
{
    const CpSeen s = cpCompile(cpPs2({"mul r0, t0, c0", "mov oC0, r0", "mov oC1, v0"}));
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.constant, -1);
    EXPECT_EQ(s.index, -1);
}

// Marking changes nothing the program computes.
TEST(ColorPatchPoint, TheProgramComputesTheSame)
{
    const std::vector<ULONG> tokens = cpPs2({"mul r0, t0, c0", "add r0, r0, v0", "mov oC0, r0"});
    sctest::PassCheckSetup check;
    check.table.findColorOutput = [](ScContext *ctx) {
        ctx->options->optL |= SC_OPT_L_COLOR_PATCH;
        g_scDefaultPasses.findColorOutput(ctx);
    };
    check.standIns = {ScStep::markColorPatchPoint};
    check.snapshotAfter = ScStep::allocTempRegs;
    check.allocated = true;
    TestHeap::get().reset();
    const sctest::PassCheckResult r = passCheckReleasing(tokens, check, passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
}

} // namespace

namespace
{

// Every allocation of compiles that fuse an IFC, rearrange a dot product and
// fuse a multiply-add fails in turn: E_OUTOFMEMORY or the clean result.
TEST(FusionFailures, Sweeps)
{
    sctest::PassCheckSetup s;
    expectFailureSweep(ifcPs3("0.0, 0, 0, 0", "1.0, 1, 1, 1", "ifc_ne r0.x, -r0.x"), passCheckOptions(), s);
    expectFailureSweep(drVs3({"mul r0, r3, c0.xxxx", "dp4 r2.x, r0, c1", "add r1, r1, r2.xxxx"}), passCheckOptions(),
                       s);
    s.table = maTable();
    expectFailureSweep(maVs3({"mul r0, v1, v2", "add o1, r0, v1"}), passCheckOptions(), s);
}

} // namespace
