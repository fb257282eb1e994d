// The pass check on the middle passes: every program compiles with and
// without each pass to the same results, and the check itself catches a
// stand-in that changes what a program computes.
#include "compiler/core/tests/test_client.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct PassProgram {
    std::string name;
    std::vector<ULONG> tokens;
    ULONG vertices;
};
void PrintTo(const PassProgram &p, std::ostream *os)
{
    *os << p.name;
}

// A hand-encoded stream of the front end's data: the first word of every
// line that is not only a comment.
std::vector<ULONG> dataTokens(const std::string &file)
{
    std::ifstream in(std::string(SC_FRONTEND_DATA) + "/" + file);
    std::vector<ULONG> tokens;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        if (words >> word)
            tokens.push_back(static_cast<ULONG>(std::stoul(word, nullptr, 0)));
    }
    return tokens;
}

std::vector<PassProgram> passPrograms()
{
    std::vector<PassProgram> v = {{"realisticPixel", realisticPixelProgram(1), 1},
                                  {"realisticVertex", realisticVertexProgram(1), 1},
                                  {"flowVertex", flowVertexProgram(1), 1},
                                  {"integerVertex", integerVertexProgram(1), 1}};
    for (const char *name : {"ps_1_4_phase", "ps_2_x_predicated", "vs_3_0_relative_output"})
        v.push_back({name, dataTokens(std::string(name) + ".tokens"), 1});
    for (ULONG seed = 1; seed <= 4; ++seed) {
        const std::string n = std::to_string(seed);
        v.push_back({"vs_seed" + n, sctest::D3D9Generator(seed, true).program(), 1});
        v.push_back({"gs_seed" + n, sctest::GeometryGenerator(seed, true).program(), 3});
        v.push_back({"ps2_seed" + n, sctest::PixelGenerator(seed, false).program(), 1});
        v.push_back({"ps3_seed" + n, sctest::PixelGenerator(seed, true).program(), 1});
        v.push_back({"vs4_seed" + n, sctest::Sm4Generator(seed, false).program(), 1});
        v.push_back({"ps4_seed" + n, sctest::Sm4Generator(seed, true).program(), 1});
    }
    return v;
}

ScOptions passOptions()
{
    ScOptions o = passCheckOptions();
    // As the Direct3D 9 driver compiles: pixel fetches trimmed once more.
    o.featureByte = SC_FEATURE_TRIM_SAMPLES;
    return o;
}

sctest::PassCheckSetup setupFor(const PassProgram &p, std::vector<ScStep> standIns)
{
    sctest::PassCheckSetup s;
    s.textures = &passTextures();
    s.standIns = std::move(standIns);
    s.vertices = p.vertices;
    s.chained = checkListsAfterStep;
    return s;
}

sctest::PassCheckResult check(const PassProgram &p, const sctest::PassCheckSetup &s)
{
    TestHeap::get().reset();
    ScOptions o = passOptions();
    sctest::PassCheckResult r = sctest::passCheck(
        p.tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks left";
    TestHeap::get().reset();
    return r;
}

// The middle passes this check covers, each on and off alone.
const std::vector<std::vector<ScStep>> kPasses = {
    {ScStep::sparseConstProp},
    {ScStep::globalCopyProp},
    {ScStep::coalesceOutputMoves},
    {ScStep::renameWebs},
    {ScStep::localCse},
    {ScStep::partialRedundancyElim},
    {ScStep::strengthReduceLoops},
    {ScStep::eliminateDeadCode, ScStep::trimUnusedLoadComponents, ScStep::trimSampleComponents},
};

class PassCheckPrograms : public ::testing::TestWithParam<PassProgram>
{
};

TEST_P(PassCheckPrograms, EachPassLeavesTheResultsBitForBit)
{
    for (const auto &pass : kPasses) {
        SCOPED_TRACE(scStepName(pass[0]));
        const sctest::PassCheckResult r = check(GetParam(), setupFor(GetParam(), pass));
        EXPECT_EQ(r.fault, "");
        // A replacement keeps a move into the first computation's
        // destination, which a reader in another block may still need.
        if (pass[0] != ScStep::localCse && pass[0] != ScStep::partialRedundancyElim &&
            pass[0] != ScStep::strengthReduceLoops) {
            EXPECT_LE(r.on.count, r.off.count);
        }
    }
}

// After allocation the inputs are fed by their hardware numbers: the input
// declarations dead-code elimination drops must be those nothing reads, and
// an output coalescing maps onto an input must end holding it.
TEST_P(PassCheckPrograms, EachPassLeavesTheAllocatedResultsBitForBit)
{
    for (const auto &pass : kPasses) {
        SCOPED_TRACE(scStepName(pass[0]));
        sctest::PassCheckSetup s = setupFor(GetParam(), pass);
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        const sctest::PassCheckResult r = check(GetParam(), s);
        EXPECT_EQ(r.fault, "");
    }
}

// The IL block passes trade one rounding for another by design (x * rsq(y)
// for x / sqrt(y), a factor taken out of a sum): within 8 ulps.
const std::vector<std::vector<ScStep>> kIlBlockPasses = {
    {ScStep::ilFoldDivSqrt},
    {ScStep::ilSwizzlePass},
    {ScStep::ilFactorDotProducts},
};

TEST_P(PassCheckPrograms, EachIlBlockPassStaysWithinItsUlps)
{
    for (const auto &pass : kIlBlockPasses) {
        SCOPED_TRACE(scStepName(pass[0]));
        sctest::PassCheckSetup s = setupFor(GetParam(), pass);
        s.mode = sctest::PassCompare::ulps;
        s.ulps = 8;
        EXPECT_EQ(check(GetParam(), s).fault, "");
    }
}

// The peephole rewrites keep every value (a multiply-add by a known zero
// may give +0 where it gave -0: values compare with the two zeros alike).
TEST_P(PassCheckPrograms, PeepholeRewritesLeaveTheValues)
{
    sctest::PassCheckSetup s = setupFor(GetParam(), {ScStep::peepholeRewrites});
    s.mode = sctest::PassCompare::value;
    const sctest::PassCheckResult r = check(GetParam(), s);
    EXPECT_EQ(r.fault, "");
}

// With the multiply-add fusion and chaining bit forced (every compile masks
// it off), the chains and splits of the second run keep every result.
TEST_P(PassCheckPrograms, ChainedMultiplyAddsLeaveTheResults)
{
    sctest::PassCheckSetup s = setupFor(GetParam(), {ScStep::peepholeRewrites});
    s.table.eliminateDeadCode = [](ScContext *ctx) {
        ctx->options->optH |= 0x10000u;
        return g_scDefaultPasses.eliminateDeadCode(ctx);
    };
    const sctest::PassCheckResult r = check(GetParam(), s);
    EXPECT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, PassCheckPrograms, ::testing::ValuesIn(passPrograms()),
                         [](const ::testing::TestParamInfo<PassProgram> &i) { return i.param.name; });

// A step that changes what the program computes is caught: the first
// register source of the main function is negated after the legalisation.
HRESULT negateFirstSource(ScContext *ctx)
{
    HRESULT hr = g_scDefaultPasses.legalizeOperands(ctx);
    for (EuInstr *in = ctx->work->functions[0].firstEu; hr == S_OK && in != nullptr; in = in->next)
        if (in->opcode != EU_NOP && in->src[0].kind == EU_KIND_GENERAL) {
            in->src[0].modifier ^= 1;
            break;
        }
    return hr;
}

TEST(PassCheck, CatchesAStepThatChangesTheResults)
{
    const PassProgram p{"realisticVertex", realisticVertexProgram(1), 1};
    sctest::PassCheckSetup s = setupFor(p, {ScStep::legalizeOperands});
    s.table.legalizeOperands = negateFirstSource;
    const sctest::PassCheckResult r = check(p, s);
    EXPECT_NE(r.fault, "");
}

TEST(PassCheck, ComparesByValueAndByUlps)
{
    const PassProgram p{"realisticPixel", realisticPixelProgram(1), 1};
    sctest::PassCheckSetup s = setupFor(p, {ScStep::globalCopyProp});
    s.mode = sctest::PassCompare::value;
    EXPECT_EQ(check(p, s).fault, "");
    s.mode = sctest::PassCompare::ulps;
    s.ulps = 2;
    EXPECT_EQ(check(p, s).fault, "");
}

// The failure sweep: each allocation of a compile fails in turn; the compile
// answers E_OUTOFMEMORY or gives the clean output, and leaves nothing behind.
void failureSweep(const PassProgram &p)
{
    ScOptions o = passOptions();
    TestHeap::get().reset();
    const sctest::PassCheckSetup s = setupFor(p, {});
    auto release = [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); };
    const sctest::PassCheckRun clean = sctest::passCheckCompile(p.tokens, o, s.table, s, release);
    ASSERT_EQ(clean.hr, S_OK);
    const ULONG total = TestHeap::get().allocations;
    TestHeap::get().reset();
    for (ULONG n = 0; n < total; ++n) {
        TestHeap::get().reset();
        TestHeap::get().failAt = static_cast<LONG>(n);
        const sctest::PassCheckRun r = sctest::passCheckCompile(p.tokens, o, s.table, s, release);
        ASSERT_TRUE(r.hr == E_OUTOFMEMORY || r.hr == S_OK) << "allocation " << n << ": " << r.hr;
        if (r.hr == S_OK) {
            ASSERT_EQ(sctest::passCompare(clean.program, r.program, 1, s), "") << "allocation " << n;
        }
        ASSERT_TRUE(TestHeap::get().live.empty()) << "allocation " << n;
    }
    TestHeap::get().reset();
}

// Small programs and the shape copy propagation and dead-code elimination
// leave them in: instructions left after dead-code elimination with both,
// with neither (0: fewer with both); the end-of-function JUMP counts.
struct ShapeCase {
    const char *name;
    std::vector<std::string> lines;
    ULONG withBoth, withNeither;
};
void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class PassShapes : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(PassShapes, LeaveTheExpectedInstructions)
{
    const ShapeCase &c = GetParam();
    D3D9Asm a("ps_2_0");
    for (const std::string &l : c.lines)
        a(l);
    const PassProgram p{c.name, a.end(), 1};
    sctest::PassCheckSetup s = setupFor(p, {ScStep::globalCopyProp, ScStep::eliminateDeadCode});
    s.snapshotAfter = ScStep::eliminateDeadCode;
    const sctest::PassCheckResult r = check(p, s);
    EXPECT_EQ(r.fault, "");
    if (c.withBoth != 0) {
        EXPECT_EQ(r.on.count, c.withBoth);
        EXPECT_EQ(r.off.count, c.withNeither);
    } else {
        EXPECT_LT(r.on.count, r.off.count);
    }
}

const ShapeCase kShapes[] = {
    // Three moves in a chain and a computation nobody reads: the output
    // takes the input straight away.
    {"copyChainAndDeadSum",
     {"mov r0, t0", "mov r1, r0", "mov r2, r1", "add r3, t1, t1", "mov oC0, r2"},
     0,
     0},
    // Of two writes of the output only the second reaches the end.
    {"secondOutputWriteSurvives", {"mov oC0, t0", "mov oC0, t1"}, 5, 9},
    // A temporary read twice keeps its computation, the moves go.
    {"temporaryWithTwoReaders", {"add r0, t0, t1", "mov r1, r0", "mul r2, r1, r0", "mov oC0, r2"}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, PassShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(PassCheckFailureSweep, RealisticPixelProgram)
{
    failureSweep({"realisticPixel", realisticPixelProgram(1), 1});
}

// Constant propagation's allocations and rewrites: a branch on a known
// condition loses its dead arm, a dot product of known values folds.
TEST(PassCheckFailureSweep, KnownBranchAndDotProduct)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 3")("mov r0, v0")("mov r1.x, l(0)")(
        "mov r2, l(1.0, 2.0, 3.0, 0.0)")("dp3 r2.y, r2, r2")("if_nz r1.x")("add r0, r0, r2.yyyy")("else")(
        "mul r0, r0, r2.yyyy")("endif")("mov o0, r0")("ret");
    failureSweep({"knownBranch", a.end(), 1});
}

// A generated ps_3_0 of loops, calls, predicated writes and fetches.
TEST(PassCheckFailureSweep, PixelModel3Program)
{
    failureSweep({"ps3", sctest::PixelGenerator(2, true).program(), 1});
}

// A vertex shader of SM4 whose SWITCH picks one of three computations, each
// moved into the output through temporaries.
TEST(PassCheckFailureSweep, Sm4ProgramWithASwitch)
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw",
                          "dcl_input v1.xyzw",
                          "dcl_output o0.xyzw",
                          "dcl_temps 4",
                          "mov r0, v0",
                          "ftoi r1.x, v1.x",
                          "switch r1.x",
                          "case l(0)",
                          "add r2, r0, v1",
                          "mov r0, r2",
                          "break",
                          "case l(1)",
                          "mul r0, r0, v1.yzwx",
                          "break",
                          "default",
                          "mov r3, v1",
                          "mov r0, r3",
                          "break",
                          "endswitch",
                          "mov r2, r0",
                          "mov o0, r2"})
        a(l);
    failureSweep({"sm4Switch", a.end(), 1});
}

} // namespace

// The IL rewrite before selection (an absolute addend through r32, the
// texture-coordinate capture and a fetch of moved texture coordinates read
// directly) leaves every pixel result as it was.
TEST(PassCheckPreselection, TheRewriteLeavesThePixelResultsBitForBit)
{
    std::vector<PassProgram> programs;
    for (const PassProgram &p : passPrograms())
        if ((p.tokens[0] >> 16) == SC_KIND_PIXEL)
            programs.push_back(p);
    D3D9Asm a("ps_2_0");
    a("def c0, 0.5, 2, -1, 3")("def c1, 1, 0.25, 4, -2")("def c2, -0.5, 0.75, 1, 2")("dcl 0x0, t0")(
        "dcl 0x0, t1")("dcl 0x0, v0")("dcl 0x10000000, s0")("dcl 0x10000000, s1");
    a("mad r1, t0, c0, -c1")("texld r2, r1, s0")("mov r3.x, t1.y")("mov r3.y, t1.z")("texld r4, r3.yxzw, s1");
    a("mad r5, v0, c2, c1_abs")("mad r6, r2, r4, r5")("mov oC0, r6");
    programs.push_back({"captured", a.end(), 1});
    ASSERT_GT(programs.size(), 5u);
    for (const PassProgram &p : programs) {
        SCOPED_TRACE(p.name);
        sctest::PassCheckSetup s = setupFor(p, {ScStep::prepPixelShaderInputs});
        TestHeap::get().reset();
        ScOptions o = passOptions();
        o.psInputLimit = 12;
        const sctest::PassCheckResult r = sctest::passCheck(
            p.tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
        EXPECT_EQ(r.fault, "");
        EXPECT_TRUE(TestHeap::get().live.empty());
        TestHeap::get().reset();
    }
}
