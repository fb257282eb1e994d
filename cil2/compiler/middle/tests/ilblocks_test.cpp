// The IL block passes on captured IL: which instructions each rewrites and
// which it leaves, and that the IL after a pass computes what it did before
// (run in the IL reference on the same inputs, within a few ulps).
#include "compiler/core/passes.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/il_reference.h"
#include "compiler/testing/pass_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

struct IlbSeen {
    sctest::IlProgram before, after;
    ScStep step = ScStep::count;
};

IlbSeen &ilbSeen()
{
    static IlbSeen s;
    return s;
}

// Wraps the step: the IL just before and just after it.
template <ScStep S> LONG ilbWrapped(ScContext *ctx)
{
    ilbSeen().before = sctest::IlProgram::take(ctx);
    LONG r = 0;
    if constexpr (S == ScStep::ilFoldDivSqrt)
        r = g_scDefaultPasses.ilFoldDivSqrt(ctx);
    else if constexpr (S == ScStep::ilSwizzlePass)
        r = g_scDefaultPasses.ilSwizzlePass(ctx);
    else
        r = g_scDefaultPasses.ilFactorDotProducts(ctx);
    ilbSeen().after = sctest::IlProgram::take(ctx);
    return r;
}

IlbSeen ilbCapture(const std::vector<ULONG> &tokens, ScStep step)
{
    ScPassTable t = beforeSelectionPasses();
    // Only the pass under test rewrites.
    t.ilFoldDivSqrt = [](ScContext *) -> LONG { return 0; };
    t.ilSwizzlePass = [](ScContext *) -> LONG { return 0; };
    t.ilFactorDotProducts = [](ScContext *) -> LONG { return 0; };
    if (step == ScStep::ilFoldDivSqrt)
        t.ilFoldDivSqrt = ilbWrapped<ScStep::ilFoldDivSqrt>;
    else if (step == ScStep::ilSwizzlePass)
        t.ilSwizzlePass = ilbWrapped<ScStep::ilSwizzlePass>;
    else
        t.ilFactorDotProducts = ilbWrapped<ScStep::ilFactorDotProducts>;
    ilbSeen() = {};
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return ilbSeen();
}

const char *ilbMnemonic(ULONG op)
{
    static const std::map<ULONG, const char *> names = {
        {1, "mov"},     {2, "add"},    {3, "sub"},     {4, "mad"},     {5, "mul"},    {6, "rcp"},
        {7, "rsq"},     {8, "dp3"},    {9, "dp4"},     {25, "call"},   {27, "loop"},  {28, "ret"},
        {29, "endloop"}, {30, "label"}, {36, "nrm"},   {38, "rep"},    {39, "endrep"}, {41, "ifc"},
        {42, "else"},   {43, "endif"}, {128, "add"},   {142, "div"},   {144, "dp3"},  {145, "dp4"},
        {176, "loop"},  {150, "endloop"}, {178, "mad"}, {182, "mov"},  {184, "mul"},  {190, "ret"},
        {196, "rsq"},   {203, "sqrt"}, {147, "emit"},  {148, "emitthencut"}};
    auto it = names.find(op);
    return it == names.end() ? nullptr : it->second;
}

// The program's instructions by mnemonic (declarations and definitions left
// out), one word each.
std::string ilbOps(const sctest::IlProgram &p)
{
    std::string out;
    for (const IlInstr &n : p.instrs) {
        if (n.opcode == IL_OP_DCL || n.opcode == IL_OP_DEF || n.opcode == IL_OP_NOP || n.opcode == 47 ||
            n.opcode == 48 || ilIsSm4Declaration(n.opcode) || n.opcode == IL_OP_SM4_CUSTOMDATA)
            continue;
        const char *m = ilbMnemonic(n.opcode);
        if (!out.empty())
            out += ' ';
        out += m != nullptr ? std::string(m) : "op" + std::to_string(n.opcode);
    }
    return out;
}

// Operands as text: "r1.xxxx", "-c0.yyyy", fresh temporaries "t<n>" by first
// appearance.
struct IlbText {
    std::map<ULONG, ULONG> fresh;
    std::string reg(ULONG type, ULONG reg)
    {
        if (type == IL_REG_TEMP && reg >= 4096) {
            auto it = fresh.emplace(reg, static_cast<ULONG>(fresh.size())).first;
            return "t" + std::to_string(it->second);
        }
        const char *p = type == IL_REG_TEMP ? "r" : type == IL_REG_INPUT ? "v" : type == IL_REG_CONST ? "c" : "x";
        return p + std::to_string(reg);
    }
    std::string src(const IlSource &s)
    {
        std::string sel = ".";
        for (ULONG c = 0; c < 4; ++c)
            sel += "xyzw"[s.select[c] & 3];
        const std::string body = reg(s.type, s.reg) + sel;
        if (s.modifier == 1)
            return "-" + body;
        if (s.modifier == 11)
            return "|" + body + "|";
        return s.modifier == 0 ? body : body + "_m" + std::to_string(s.modifier);
    }
    std::string dst(const IlDest &d)
    {
        std::string m = ".";
        for (ULONG c = 0; c < 4; ++c)
            if (d.writeMask & (1u << c))
                m += "xyzw"[c];
        return reg(d.type, d.reg) + m;
    }
};

// One arithmetic instruction's text: "mul t0.x, c1.yyyy, c0.xxxx".
std::string ilbLine(const sctest::IlProgram &p, size_t arithmeticIndex)
{
    IlbText t;
    size_t k = 0;
    for (const IlInstr &n : p.instrs) {
        if (!(n.operandFlags & IL_OPF_DEST) || n.opcode == IL_OP_DCL || n.opcode == IL_OP_DEF ||
            ilIsSm4Declaration(n.opcode))
            continue;
        std::string line = std::string(ilbMnemonic(n.opcode) ? ilbMnemonic(n.opcode) : "op") + " " + t.dst(n.dst[0]);
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i)
            if (n.operandFlags & IL_OPF_SRC(i))
                line += ", " + t.src(n.src[i]);
        if (k++ == arithmeticIndex)
            return line;
    }
    return "";
}

// The program before and after on the same random inputs and constants: every
// output register both write agrees within ulps.
std::string ilbSameResults(const IlbSeen &s, ULONG ulps)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int round = 0; round < 4; ++round) {
        sctest::IlReference a(s.before), b(s.after);
        for (ULONG r = 0; r < 8; ++r) {
            float v[4];
            for (float &f : v)
                f = value(rng);
            a.setRegister(IL_REG_INPUT, r, v);
            b.setRegister(IL_REG_INPUT, r, v);
            for (float &f : v)
                f = value(rng);
            a.setRegister(IL_REG_CONST, r, v);
            b.setRegister(IL_REG_CONST, r, v);
        }
        if (!a.run())
            return "before: " + a.error();
        if (!b.run())
            return "after: " + b.error();
        int compared = 0;
        for (ULONG type : {IL_REG_RASTOUT, IL_REG_TEXCRDOUT, IL_REG_COLOROUT, IL_REG_SM4_OUTPUT})
            for (ULONG reg = 0; reg < 8; ++reg) {
                ULONG x[4], y[4];
                const bool hx = a.getWords(type, reg, x), hy = b.getWords(type, reg, y);
                if (hx != hy)
                    return "output " + std::to_string(type) + ":" + std::to_string(reg) + " written by one only";
                if (!hx)
                    continue;
                ++compared;
                for (ULONG c = 0; c < 4; ++c) {
                    float fx, fy;
                    std::memcpy(&fx, &x[c], 4);
                    std::memcpy(&fy, &y[c], 4);
                    if (std::isnan(fx) && std::isnan(fy))
                        continue;
                    auto ord = [](ULONG w) -> long long {
                        return (w & 0x80000000u) ? -static_cast<long long>(w & 0x7FFFFFFFu)
                                                 : static_cast<long long>(w);
                    };
                    if (std::llabs(ord(x[c]) - ord(y[c])) > static_cast<long long>(ulps))
                        return "output " + std::to_string(type) + ":" + std::to_string(reg) + " component " +
                               std::to_string(c) + ": " + std::to_string(fx) + " against " + std::to_string(fy);
                }
            }
        if (compared == 0)
            return "no output compared";
    }
    return "";
}

std::vector<ULONG> ilbD3D9(const char *version, const std::vector<std::string> &lines)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

std::vector<ULONG> ilbSm4(const char *version, const std::vector<std::string> &lines)
{
    Sm4Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

// The whole compile with the pass and with it stood in for, run in the EU
// interpreter: the outputs agree within 8 ulps. (A sum whose terms cancel
// has no such bound: the programs' products are of like sign.)
std::string ilbPassCheck(const std::vector<ULONG> &tokens, ScStep step, ScOptions o = passCheckOptions())
{
    TestHeap::get().reset();
    sctest::PassCheckSetup s;
    s.standIns = {step};
    s.mode = sctest::PassCompare::ulps;
    s.ulps = 8;
    const sctest::PassCheckResult r = passCheckReleasing(tokens, s, o);
    if (r.on.hr != S_OK || r.off.hr != S_OK)
        return "compile failed: " + std::to_string(r.on.hr) + " / " + std::to_string(r.off.hr);
    return r.fault;
}

struct IlbCase {
    const char *name;
    ScStep step;
    std::vector<ULONG> tokens;
    const char *opsAfter; // the instructions after the pass
};

void PrintTo(const IlbCase &c, std::ostream *os)
{
    *os << c.name;
}

class IlBlockPasses : public ::testing::TestWithParam<IlbCase>
{
};

// What the pass makes of the program, and that it still computes the same.
TEST_P(IlBlockPasses, RewritesAsExpectedAndKeepsTheResults)
{
    const IlbCase &c = GetParam();
    const IlbSeen s = ilbCapture(c.tokens, c.step);
    EXPECT_EQ(ilbOps(s.after), c.opsAfter) << "before: " << ilbOps(s.before);
    EXPECT_EQ(ilbSameResults(s, 4), "");
    // And compiled whole, with and without the pass, in the interpreter.
    EXPECT_EQ(ilbPassCheck(c.tokens, c.step), "");
}

const std::vector<std::string> kSm4Head = {"dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_output_siv o0.xyzw, position",
                                           "dcl_output o1.xyzw", "dcl_temps 4"};

std::vector<ULONG> ilbVs4(std::vector<std::string> body)
{
    std::vector<std::string> p = kSm4Head;
    p.insert(p.end(), body.begin(), body.end());
    p.push_back("ret");
    return ilbSm4("vs_4_0", p);
}

std::vector<ULONG> ilbVs3(std::vector<std::string> body)
{
    std::vector<std::string> p = {"def c1, 0.5, 1.5, 0.25, 2.0", "def c3, 1.25, 0.75, 2.5, 0.125", "dcl 0, v0",
                                  "dcl 5, v1", "dcl 0, o0", "dcl 5, o1", "mov r3, v1_abs"};
    p.insert(p.end(), body.begin(), body.end());
    return ilbD3D9("vs_3_0", p);
}

INSTANTIATE_TEST_SUITE_P(
    DivSqrt, IlBlockPasses,
    ::testing::Values(
        IlbCase{"sqrtThenDiv", ScStep::ilFoldDivSqrt,
                ilbVs4({"sqrt r0.x, |v0.x|", "div r1, v1, r0.xxxx", "mov o0, r1", "mov o1, v0"}),
                "rsq mul mov mov ret"},
        IlbCase{"laterReadKeeps", ScStep::ilFoldDivSqrt,
                ilbVs4({"sqrt r0.x, |v0.x|", "div r1, v1, r0.xxxx", "add o0, r1, r0.xxxx", "mov o1, v0"}),
                "sqrt div add mov ret"},
        IlbCase{"sameRegisterBothSides", ScStep::ilFoldDivSqrt,
                ilbVs4({"sqrt r0.x, |v0.x|", "div r2, r0.xxxx, r0.xxxx", "mov o0, r2", "mov o1, v0"}),
                "sqrt div mov mov ret"},
        IlbCase{"readBetweenStops", ScStep::ilFoldDivSqrt,
                ilbVs4({"sqrt r0.x, |v0.x|", "mov o1, r0.xxxx", "div r1, v1, r0.xxxx", "mov o0, r1"}),
                "sqrt mov div mov ret"}),
    [](const ::testing::TestParamInfo<IlbCase> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    DotProducts, IlBlockPasses,
    ::testing::Values(
        // The Direct3D 9 uniform factor: DP4 of mul(a, c0.xxxx) with b.
        IlbCase{"scaledOperand", ScStep::ilFactorDotProducts,
                ilbVs3({"mul r0, r3, c0.xxxx", "dp4 r1.x, r0, c1", "mov o0, v0", "mov o1, r1.xxxx"}),
                "mov dp4 mul mov mov"},
        IlbCase{"scaledOperandSecond", ScStep::ilFactorDotProducts,
                ilbVs3({"mul r0.xyz, c0.yyyy, r3", "dp3 r1.y, c2, r0", "mov o0, v0", "mov o1, r1.yyyy"}),
                "mov dp3 mul mov mov"},
        // A uniform dot-product operand: u * DP(a, b).
        IlbCase{"uniformOtherSource", ScStep::ilFactorDotProducts,
                ilbVs3({"mul r0, r3, c3", "dp4 r1.x, c0.zzzz, r0", "mov o0, v0", "mov o1, r1.xxxx"}),
                "mov dp4 mul mov mov"},
        // Selectors that repeat a component: the factors are composed (the
        // product, wider than what is read, split first).
        IlbCase{"repeatedSelectors", ScStep::ilFactorDotProducts,
                ilbVs3({"mul r0, r3, c3", "dp3 r1.x, c0.zzzz, r0.xxyw", "mov o0, v0", "mov o1, r1.xxxx"}),
                "mov mul dp3 mul mov mov"},
        IlbCase{"productReadLaterKeeps", ScStep::ilFactorDotProducts,
                ilbVs3({"mul r0, r3, c0.xxxx", "dp4 r1.x, r0, c1", "mov o0, v0", "add o1, r1.xxxx, r0"}),
                "mov mul dp4 mov add"},
        IlbCase{"productReadBetweenKeeps", ScStep::ilFactorDotProducts,
                ilbVs3({"mul r0, r3, c0.xxxx", "mov o1, r0", "dp4 r1.x, r0, c1", "mov o0, r1.xxxx"}),
                "mov mul mov dp4 mov"},
        // The product is wider than what the dot product reads: split first.
        IlbCase{"wideProductSplit", ScStep::ilFactorDotProducts,
                ilbVs3({"mul r0, r3, c0.xxxx", "dp3 r1.x, r0, c1", "mov o0, v0", "mov o1, r0.wwww"}),
                "mov mul dp3 mul mov mov"},
        // Inside a loop the product's liveness is not known: only marked.
        IlbCase{"loopMarksOnly", ScStep::ilFactorDotProducts,
                ilbVs3({"defi i0, 2, 0, 0, 0", "mov r1, c4", "rep i0", "mul r0, r3, c0.xxxx", "dp4 r2.x, r0, c1",
                        "add r1, r1, r2.xxxx", "endrep", "mov o0, v0", "mov o1, r1"}),
                "mov mov rep mul dp4 add endrep mov mov"}),
    [](const ::testing::TestParamInfo<IlbCase> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Regrouping, IlBlockPasses,
    ::testing::Values(
        // The two narrow operands meet in the first multiply.
        IlbCase{"twoMuls", ScStep::ilSwizzlePass,
                ilbVs3({"mul r1, r3, c0.xxxx", "mul r2, r1, c1.yyyy", "mov o0, v0", "mov o1, r2"}),
                "mov mul mul mov mov"},
        IlbCase{"twoMulsReadLaterKeeps", ScStep::ilSwizzlePass,
                ilbVs3({"mul r1, r3, c0.xxxx", "mul r2, r1, c1.yyyy", "mov o0, r1", "mov o1, r2"}),
                "mov mul mul mov mov"},
        IlbCase{"negatedAddProducer", ScStep::ilSwizzlePass,
                ilbVs3({"add r1, r3, c0.xxxx", "add r2, -r1, c1.yyyy", "mov o0, v0", "mov o1, r2"}),
                "mov add add mov mov"},
        IlbCase{"absoluteStops", ScStep::ilSwizzlePass,
                ilbVs3({"add r1, r3, c0.xxxx", "add r2, r1_abs, c1.yyyy", "mov o0, v0", "mov o1, r2"}),
                "mov add add mov mov"},
        // A MAD is no root here: its addend and multiplicand share r1.
        IlbCase{"madNoRoot", ScStep::ilSwizzlePass,
                ilbVs3({"mul r1, r3, c0.xxxx", "mad r2, r1, c1.yyyy, r1", "mov o0, v0", "mov o1, r2"}),
                "mov mul mad mov mov"},
        // Direct3D 9: SUB is ADD of the negated operand, NRM three steps.
        IlbCase{"subAndNrm", ScStep::ilSwizzlePass,
                ilbVs3({"sub r1, r3, c1", "nrm r2, r1", "mov o0, v0", "mov o1, r2"}),
                "mov add dp3 rsq mul mov mov"},
        IlbCase{"selectorsCarried", ScStep::ilSwizzlePass,
                ilbVs3({"mul r1, r3.yzwx, c0.xxxx", "mul r2.xyz, r1.zxyw, c1.xyxx", "mov o0, v0", "mov o1, r2.xyzz"}),
                "mov mul mul mul mov mov"}),
    [](const ::testing::TestParamInfo<IlbCase> &i) { return std::string(i.param.name); });

// The Part of the regrouping that shows in the operands.
TEST(IlRegrouping, NarrowOperandsMeetFirst)
{
    const IlbSeen s = ilbCapture(ilbVs3({"mul r1, r3, c0.xxxx", "mul r2, r1, c1.yyyy", "mov o0, v0", "mov o1, r2"}),
                                 ScStep::ilSwizzlePass);
    EXPECT_EQ(ilbLine(s.after, 1), "mul r1.xyzw, c1.yyyy, c0.xxxx");
    EXPECT_EQ(ilbLine(s.after, 2), "mul r2.xyzw, r1.xyzw, r3.xyzw");
    const IlbSeen later = ilbCapture(
        ilbVs3({"mul r1, r3, c0.xxxx", "mul r2, r1, c1.yyyy", "mov o0, r1", "mov o1, r2"}), ScStep::ilSwizzlePass);
    EXPECT_EQ(ilbLine(later.after, 2), "mul r2.xyzw, r1.xyzw, c1.yyyy");
    const IlbSeen neg = ilbCapture(
        ilbVs3({"add r1, r3, c0.xxxx", "add r2, -r1, c1.yyyy", "mov o0, v0", "mov o1, r2"}), ScStep::ilSwizzlePass);
    EXPECT_EQ(ilbLine(neg.after, 1), "add r1.xyzw, c1.yyyy, -c0.xxxx");
    EXPECT_EQ(ilbLine(neg.after, 2), "add r2.xyzw, r1.xyzw, -r3.xyzw");
    // R's component c read the product's sel(c); the operands carry that.
    const IlbSeen sel = ilbCapture(ilbVs3({"mul r1, r3.yzwx, c0.xxxx", "mul r2.xyz, r1.zxyw, c1.xyxx", "mov o0, v0",
                                           "mov o1, r2.xyzz"}),
                                   ScStep::ilSwizzlePass);
    EXPECT_EQ(ilbLine(sel.after, 1), "mul r1.w, r3.yzwx, c0.xxxx"); // the split-off rest
    EXPECT_EQ(ilbLine(sel.after, 2), "mul r1.xyz, c1.yxxy, c0.xxxx");
    EXPECT_EQ(ilbLine(sel.after, 3), "mul r2.xyz, r1.zxyw, r3.wyzx");
}

// Every allocation of a compile that regroups, expands an NRM and factors a
// dot product fails in turn: E_OUTOFMEMORY or the clean result.
TEST(IlBlockPassesFailures, Sweep)
{
    sctest::PassCheckSetup s;
    expectFailureSweep(ilbVs3({"mul r1, r3, c0.xxxx", "mul r2, r1, c1.yyyy", "nrm r0, r2", "mul r4, r3, c0.yyyy",
                               "dp4 r5.x, r4, c1", "add o1, r0, r5.xxxx", "mov o0, v0"}),
                       passCheckOptions(), s);
}

// The loop's dot product carries the marks for the rearrangement after
// selection: factored, fed by source 0, the factor the MUL's second source.
TEST(IlDotProductMarks, LoopProductIsMarked)
{
    const IlbSeen s = ilbCapture(ilbVs3({"defi i0, 2, 0, 0, 0", "mov r1, c4", "rep i0", "mul r0, r3, c0.xxxx",
                                         "dp4 r2.x, r0, c1", "add r1, r1, r2.xxxx", "endrep", "mov o0, v0",
                                         "mov o1, r1"}),
                                 ScStep::ilFactorDotProducts);
    bool seen = false;
    for (const IlInstr &n : s.after.instrs)
        if (n.opcode == IL_OP_DP4) {
            EXPECT_EQ(n.nodeFlags & 0x3E0u, 0x20u | 0x40u | 0x100u);
            seen = true;
        }
    EXPECT_TRUE(seen);
}

TEST(IlDotProductMarks, FactorsMoveAsWritten)
{
    const IlbSeen s = ilbCapture(ilbVs3({"mul r0, r3, c0.xxxx", "dp4 r1.x, r0, c1", "mov o0, v0", "mov o1, r1.xxxx"}),
                                 ScStep::ilFactorDotProducts);
    EXPECT_EQ(ilbLine(s.after, 1), "dp4 r0.x, r3.xyzw, c1.xyzw");
    EXPECT_EQ(ilbLine(s.after, 2), "mul r1.x, r0.xxxx, c0.xxxx");
}

// The drivers themselves leave geometry shaders alone (the pipeline does not
// run them there either): called directly at a later step.
TEST(IlDivSqrt, GeometryShadersAreNotTouched)
{
    ScPassTable t = beforeSelectionPasses();
    t.scanConstantBufferUse = [](ScContext *ctx) {
        ilbSeen().before = sctest::IlProgram::take(ctx);
        EXPECT_EQ(scIlFoldDivSqrt(ctx), 0);
        EXPECT_EQ(scIlFactorDotProducts(ctx), 0);
        ilbSeen().after = sctest::IlProgram::take(ctx);
        return g_scDefaultPasses.scanConstantBufferUse(ctx);
    };
    ilbSeen() = {};
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(ilbSm4("gs_4_0", {"dcl_input v[3][0].xyzw", "dcl_input v[3][1].xyzw", "dcl_temps 2",
                                                 "dcl_output_siv o0.xyzw, position", "sqrt r0.x, |v[0][0].x|",
                                                 "div r1, v[0][0], r0.xxxx", "mul r0, v[0][1], l(2, 2, 2, 2)",
                                                 "dp4 r1.x, r0, v[1][1]", "mov o0, r1", "emit", "ret"}),
                               &o, t),
              S_OK);
    EXPECT_NE(ilbOps(ilbSeen().before), "");
    EXPECT_EQ(ilbOps(ilbSeen().after), ilbOps(ilbSeen().before));
}

} // namespace

namespace
{

// Fetch levels, with their option bit forced (this driver masks it off) and
// a stand-in that counts a fetch whose coordinates are no temporary as
// direct.
sctest::IlProgram flCapture(const std::vector<ULONG> &tokens)
{
    ScPassTable t = beforeSelectionPasses();
    t.ilFetchIsDirect = [](const IlInstr *n) -> LONG { return n->src[0].type != IL_REG_TEMP; };
    t.ilFoldDivSqrt = [](ScContext *ctx) -> LONG {
        EXPECT_EQ(scIlComputeLastUses(ctx), S_OK);
        ilbSeen().after = sctest::IlProgram::take(ctx);
        return 0;
    };
    ilbSeen() = {};
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return ilbSeen().after;
}

// "level" or "level*" (marked) of each fetch, in order.
std::string flFetches(const sctest::IlProgram &p)
{
    std::string out;
    for (const IlInstr &n : p.instrs)
        if (scIlIsTextureFetch(n.opcode)) {
            if (!out.empty())
                out += ' ';
            out += std::to_string(n.fetchLevel) + ((n.nodeFlags & 0x10u) ? "*" : "");
        }
    return out;
}

std::vector<ULONG> flPs2(const std::vector<std::string> &body)
{
    std::vector<std::string> p = {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x0, t2", "dcl 0x10000000, s0",
                                  "dcl 0x10000000, s1", "dcl 0x10000000, s2"};
    p.insert(p.end(), body.begin(), body.end());
    return ilbD3D9("ps_2_0", p);
}

struct FlCase {
    const char *name;
    std::vector<ULONG> tokens;
    const char *fetches;
};

void PrintTo(const FlCase &c, std::ostream *os)
{
    *os << c.name;
}

class FetchLevels : public ::testing::TestWithParam<FlCase>
{
};

TEST_P(FetchLevels, LevelsAndMarks)
{
    EXPECT_EQ(flFetches(flCapture(GetParam().tokens)), GetParam().fetches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchLevels,
    ::testing::Values(
        // A direct fetch feeding a dependent one: levels 2 and 1, the bound 1.
        FlCase{"dependentChain", flPs2({"texld r0, t0, s0", "texld r1, r0, s1", "mov oC0, r1"}), "2 1"},
        // A direct fetch feeding arithmetic is marked when another chain
        // reaches its level, not when everything else stays at 0.
        FlCase{"markedBesideAChain",
               flPs2({"texld r0, t0, s0", "mov r3, t1", "texld r4, r3, s1", "mad r5, r0, c0, r4", "mov oC0, r5"}),
               "1* 1"},
        FlCase{"unmarkedAlone", flPs2({"texld r0, t0, s0", "mul r5, r0, c0", "mov oC0, r5"}), "1"},
        // TEXKILL ends a segment: the later fetch is measured on its own.
        FlCase{"killSplits",
               flPs2({"mov r3, t1", "texld r4, r3, s1", "texkill r4", "texld r0, t0, s0", "mul r5, r0, c0",
                      "mov oC0, r5"}),
               "1 1"},
        FlCase{"killJoinedWouldMark",
               flPs2({"mov r3, t1", "texld r4, r3, s1", "texld r0, t0, s0", "mad r5, r0, c0, r4", "mov oC0, r5"}),
               "1 1*"},
        // No temporaries declared: nothing is measured.
        FlCase{"noTemporaries",
               ilbSm4("ps_4_0", {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
                                 "dcl_input_ps linear v0.xy", "dcl_output o0.xyzw", "sample o0, v0.xyxx, t0, s0",
                                 "ret"}),
               "0"}),
    [](const ::testing::TestParamInfo<FlCase> &i) { return std::string(i.param.name); });

} // namespace
