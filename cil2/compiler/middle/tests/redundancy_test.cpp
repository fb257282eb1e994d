// Local common subexpressions, partial redundancy elimination and loop
// strength reduction: small programs compiled with and without one pass, both
// snapshots run against each other on the same inputs, and the snapshot with
// the pass read for the shape it must have.
#include "compiler/core/blocks.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace
{

sctest::PassCheckResult redundancyCheck(const std::vector<ULONG> &tokens, sctest::PassCheckSetup s,
                                        ScOptions o = passCheckOptions())
{
    TestHeap::get().reset();
    return passCheckReleasing(tokens, s, o);
}

std::vector<ULONG> d3d9(const char *version, const std::vector<std::string> &lines)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}


// Moves reading a register of the middle passes' fresh space.
ULONG movesFromFresh(const sctest::EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += in.opcode == EU_FMOV && in.src[0].kind == EU_KIND_GENERAL &&
             scInSpace(kScSecondCounterTemps, p.vector ? in.src[0].reg : in.src[0].reg / 4);
    return n;
}

// ---- Local CSE --------------------------------------------------------------------

struct CseCase {
    const char *name;
    std::vector<std::string> lines;
    ULONG opcode;     // the operation counted
    ULONG on, off;    // its count with and without the pass
    LONG freshMoves;  // moves from fresh registers with the pass (-1: not checked)
    ULONG clearL = 0; // low option bits cleared (0x4: no renaming)
};
void PrintTo(const CseCase &c, std::ostream *os)
{
    *os << c.name;
}

class LocalCse : public ::testing::TestWithParam<CseCase>
{
};

TEST_P(LocalCse, ReplacesOnlyWhatIsAvailable)
{
    const CseCase &c = GetParam();
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::localCse};
    s.snapshotAfter = ScStep::localCse;
    ScOptions o = passCheckOptions();
    o.optL &= ~c.clearL;
    const sctest::PassCheckResult r = redundancyCheck(d3d9("vs_3_0", c.lines), s, o);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(programOpcodeCount(r.on.program, c.opcode), c.on);
    EXPECT_EQ(programOpcodeCount(r.off.program, c.opcode), c.off);
    if (c.freshMoves >= 0) {
        EXPECT_EQ(movesFromFresh(r.on.program), static_cast<ULONG>(c.freshMoves));
    }
}

// Each source of vs_3_0 is four scalar instructions.
const CseCase kCseCases[] = {
    // Three equal sums: the first writes V and a move puts V into its
    // destination, the second and the third become moves of V (no move more).
    {"threeEqualSums",
     {"add r0, v0, c0", "add r1, v0, c0", "add r2, v0, c0", "mul r3, r0, r1", "add o0, r3, r2"},
     EU_FADD,
     8,
     16,
     12},
    // Swapped operands are another expression.
    {"swappedOperands", {"add r0, v0, c0", "add r1, c0, v0", "mul o0, r0, r1"}, EU_FADD, 8, 8, 0},
    // A write of the addend between two equal multiply-adds, to a register
    // written before in the block: the products are shared, the sums stay.
    {"addendWritten",
     {"add r2, v2, c3", "mad r1, v0, c1, r2", "add r2, v3, c3", "mad r3, v0, c1, r2", "add o0, r1, r3"},
     EU_FADD,
     20,
     20,
     8},
    // The same where that write is the first of the register in its block
    // (the addend comes from the block before) and nothing renames: the
    // second sum still reads the new addend.
    {"firstWriteInBlockKills",
     {"add r2, v2, c3", "ifc_gt v0.x, c0.x", "add r2, r2, v0", "endif", "mad r1, v0, c1, r2",
      "add r2, v3, c3", "mad r3, v0, c1, r2", "add o0, r1, r3"},
     EU_FADD,
     24,
     24,
     8,
     SC_OPT_L_RENAME_WEBS},
    // Predicated computations are never replaced nor reused.
    {"predicatedStays",
     {"mov r0, v2", "mov r1, v3", "setp_gt p0, v0, c1", "(p0) add r0, v0, c0", "(p0) add r1, v0, c0",
      "add o0, r0, r1"},
     EU_FADD,
     12,
     12,
     0},
    // An instruction that overwrites its own source is no expression: the
    // sum after it reads the new value.
    {"selfOverwriteNotEntered",
     {"add r0, v0, c0", "add r0, r0, c1", "add r1, r0, c1", "mul o0, r0, r1"},
     EU_FADD,
     12,
     12,
     0,
     SC_OPT_L_RENAME_WEBS},
    // The block is walked again after its copy propagation: the two
    // products read the same register only after the sums were replaced.
    {"revisitFindsTheProducts",
     {"add r0, v0, c0", "add r1, v0, c0", "mul r2, r0, c2", "mul r3, r1, c2", "add o0, r2, r3"},
     EU_FMUL,
     4,
     8,
     -1},
};
INSTANTIATE_TEST_SUITE_P(Cases, LocalCse, ::testing::ValuesIn(kCseCases),
                         [](const ::testing::TestParamInfo<CseCase> &i) { return std::string(i.param.name); });

// The high word of a product written beside its low word: both components
// compute the same partial products, which are shared, but the middle sum
// of each stays, since the add with carry after it takes the carry of its
// own component (a move of the other's sum would leave it stale).
TEST(LocalCseCarry, AddKeepsTheCarryItsReaderTakes)
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 2", "mov r1, l(0, 0, 0, 0)",
                          "umul r1.y, r1.x, v0.x, v0.y", "mov o0, r1"})
        a(l);
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::localCse};
    s.snapshotAfter = ScStep::localCse;
    const sctest::PassCheckResult r = redundancyCheck(a.end(), s, passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_LT(programOpcodeCount(r.on.program, EU_IMULLH), programOpcodeCount(r.off.program, EU_IMULLH));
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_IADDC), programOpcodeCount(r.off.program, EU_IADDC));
}

// A geometry shader: the emission between two equal sums is no expression
// and kills nothing; the sums of whole registers meet.
TEST(LocalCseVector, EqualSumsAcrossAnEmission)
{
    Sm4Asm a("gs_4_0");
    for (const char *l : {"dcl_inputprimitive triangle", "dcl_outputtopology trianglestrip", "dcl_maxout 4",
                          "dcl_input v[3][0].xyzw", "dcl_input v[3][1].xyzw", "dcl_output o0.xyzw",
                          "dcl_temps 4", "add r0, v[0][0], v[1][0]", "mov o0, r0", "emit",
                          "add r1, v[0][0], v[1][0]", "mov o0, r1", "emit", "ret"})
        a(l);
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::localCse};
    s.snapshotAfter = ScStep::localCse;
    s.vertices = 3;
    const sctest::PassCheckResult r = redundancyCheck(a.end(), s);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_EMIT), programOpcodeCount(r.off.program, EU_EMIT));
    EXPECT_LT(programOpcodeCount(r.on.program, EU_FADD), programOpcodeCount(r.off.program, EU_FADD));
}

} // namespace

namespace
{

// ---- Partial redundancy elimination ---------------------------------------------

// Steps per lane of a snapshot on fixed inputs.
ULONG stepsPerLane(const sctest::EuProgram &p)
{
    sctest::EuInterpreter x(p);
    for (ULONG slot = 0; slot < 4; ++slot)
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
            const float v[4] = {0.5f + lane, -1.25f, 2.0f, 0.75f};
            x.setInputSlot(slot, lane, v);
        }
    // Every constant register the program does not define itself.
    for (ULONG c = 0; c < 32; ++c) {
        const ULONG slot = 4 * c, g = slot / 64, bit = slot % 64;
        if ((p.constants.groups[g].valueMask[bit / 32] >> (bit % 32)) & 1u)
            continue;
        const float v[4] = {0.25f * c, 1.5f, -0.5f, 3.0f};
        x.setConstant(c, v);
    }
    EXPECT_TRUE(x.run()) << x.error();
    return x.steps() / sctest::EuInterpreter::kLanes;
}

// Instructions of the block that closes the loop that the test accepts.
template <typename F> ULONG countInLoopWhere(const sctest::EuProgram &p, F accept)
{
    LONG body = -1;
    for (const EuInstr &in : p.nodes)
        if (in.flowRole == SC_FLOW_ENDLOOP)
            body = in.block;
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += in.block == body && in.function == 0 && accept(in);
    return n;
}
ULONG countInLoop(const sctest::EuProgram &p, ULONG opcode)
{
    return countInLoopWhere(p, [&](const EuInstr &in) { return in.opcode == opcode; });
}

sctest::PassCheckResult preCheck(const char *version, const std::vector<std::string> &lines, ULONG clearL = 0)
{
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::partialRedundancyElim};
    s.snapshotAfter = ScStep::eliminateDeadCode;
    ScOptions o = passCheckOptions();
    o.optL &= ~clearL;
    return redundancyCheck(d3d9(version, lines), s, o);
}

const std::vector<std::string> kLoopWithInvariant = {
    "defi i0, 6, 0, 1, 0", "mov r0, c0", "loop aL, i0", "mul r2, v1, c1", "add r0, r0, r2", "endloop",
    "mov o0, r0"};

TEST(PartialRedundancy, LoopInvariantMovesToThePreheader)
{
    // The second loop also reads a constant through the loop register: that
    // read writes its own destination only.
    std::vector<std::string> relative = kLoopWithInvariant;
    relative.insert(relative.begin() + 5, "add r0, r0, c[aL + 3]");
    for (const std::vector<std::string> &lines : {kLoopWithInvariant, relative}) {
        const sctest::PassCheckResult r = preCheck("vs_3_0", lines);
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_EQ(r.fault, "");
        // The product runs once instead of once per iteration.
        EXPECT_EQ(programOpcodeCount(r.on.program, EU_FMUL), programOpcodeCount(r.off.program, EU_FMUL));
        EXPECT_EQ(countInLoop(r.on.program, EU_FMUL), 0u) << lines.size();
        EXPECT_EQ(countInLoop(r.off.program, EU_FMUL), 4u) << lines.size();
        EXPECT_LT(stepsPerLane(r.on.program) + 4 * 4, stepsPerLane(r.off.program)) << lines.size();
    }
}

TEST(PartialRedundancy, NothingWithoutLocalCseOrBelowVersionTwoOrInOneBlock)
{
    // Without local CSE, and in one block: the lists are those without the pass.
    for (const auto &[version, lines, clear] :
         {std::tuple{"vs_3_0", kLoopWithInvariant, ULONG(SC_OPT_L_LOCAL_CSE)},
          std::tuple{"vs_3_0", std::vector<std::string>{"add r0, v0, c0", "mul r1, r0, c1", "add o0, r1, r0"},
                     ULONG(0)},
          std::tuple{"ps_1_1", std::vector<std::string>{"mul r0, v0, c0", "add r0, r0, c1"}, ULONG(0)}}) {
        const sctest::PassCheckResult r = preCheck(version, lines, clear);
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(r.on.count, r.off.count);
        EXPECT_EQ(stepsPerLane(r.on.program), stepsPerLane(r.off.program));
    }
}

// Both arms of an IF and the join compute the same sum: the join's becomes
// a move of the register both arms now write.
TEST(PartialRedundancy, SumOfBothArmsIsReusedAfterTheJoin)
{
    const sctest::PassCheckResult r =
        preCheck("vs_3_0", {"ifc_gt v0.x, c0.x", "add r1, v1, c2", "mul o1, r1, c3", "else", "add r1, v1, c2",
                            "mul o1, r1, c4", "endif", "add r2, v1, c2", "mov o0, r2"});
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD) + 4, programOpcodeCount(r.off.program, EU_FADD));
}

// Computed in the arms of two IFs one after the other: the second is
// only partly redundant, and making it wholly redundant would compute the
// sum where no path needed it, so nothing is deleted and nothing inserted.
TEST(PartialRedundancy, PartialRedundancyWithNothingToDeleteStays)
{
    const sctest::PassCheckResult r =
        preCheck("vs_3_0", {"mov o1, v2", "mov o2, v3", "ifc_gt v0.x, c0.x", "add r1, v1, c2", "mov o1, r1",
                            "endif", "ifc_gt v0.y, c0.y", "add r2, v1, c2", "mov o2, r2", "endif", "mov o0, v0"});
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_FADD), programOpcodeCount(r.off.program, EU_FADD));
}

} // namespace

namespace
{

// ---- Loop strength reduction ------------------------------------------------------

std::vector<ULONG> sm4Loop(const std::vector<std::string> &body, const std::vector<std::string> &before = {})
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r0, l(0, 0, 0, 0)",
                          "mov r3, l(0, 0, 0, 0)"})
        a(l);
    for (const std::string &l : before)
        a(l);
    for (const char *l : {"loop", "ige r1.x, r0.x, l(6)", "breakc_nz r1.x"})
        a(l);
    for (const std::string &l : body)
        a(l);
    for (const char *l : {"endloop", "mov o0, r3"})
        a(l);
    return a.end();
}

sctest::PassCheckResult lsrCheck(const std::vector<ULONG> &tokens)
{
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::strengthReduceLoops};
    s.snapshotAfter = ScStep::eliminateDeadCode;
    // The shift folds would first take the counter's shift into the operand
    // field of the add that reads it: the loop keeps its shift here.
    ScOptions o = passCheckOptions();
    o.optH &= ~0x800000u;
    return redundancyCheck(tokens, s, o);
}

// The counter's shift and sum beside it become a register stepped with it.
TEST(StrengthReduction, ShiftedCounterPlusBaseIsStepped)
{
    const sctest::PassCheckResult r =
        lsrCheck(sm4Loop({"ishl r2.x, r0.x, l(4)", "iadd r2.x, r2.x, v0.x", "iadd r3.x, r3.x, r2.x",
                          "iadd r0.x, r0.x, l(1)"}));
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(countInLoop(r.on.program, EU_SHLI), 0u);
    EXPECT_EQ(countInLoop(r.off.program, EU_SHLI), 1u);
    // The body keeps the sum's move and the two steps.
    EXPECT_EQ(countInLoop(r.on.program, EU_IADDI), 2u);
    EXPECT_LT(stepsPerLane(r.on.program), stepsPerLane(r.off.program));
}

// More induction values in one loop than the records first hold (64):
// every shift of the counter and every sum of one with a constant leaves
// the loop, each stepped beside the counter.
TEST(StrengthReduction, ManyInductionValuesAreAllStepped)
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 80", "mov r3, l(0, 0, 0, 0)",
                          "mov r0.x, l(0)", "loop", "ige r1.x, r0.x, l(6)", "breakc_nz r1.x"})
        a(l);
    constexpr int kShifts = 22, kSums = 2;
    for (int k = 0; k < kShifts; ++k) {
        const std::string shifted = "r" + std::to_string(4 + k * (kSums + 1));
        a("ishl " + shifted + ".x, r0.x, l(" + std::to_string(k + 1) + ")");
        for (int j = 1; j <= kSums; ++j) {
            const std::string sum = "r" + std::to_string(4 + k * (kSums + 1) + j) + ".x";
            a("iadd " + sum + ", " + shifted + ".x, l(" + std::to_string(100 * j + k) + ")");
            a("iadd r3.x, r3.x, " + sum);
        }
    }
    for (const char *l : {"iadd r0.x, r0.x, l(1)", "endloop", "mov o0, r3"})
        a(l);
    const sctest::PassCheckResult r = lsrCheck(a.end());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    // Instructions between a loop's test and its backward jump.
    auto inLoops = [](const sctest::EuProgram &p, auto accept) {
        ULONG n = 0;
        bool inside = false;
        for (const EuInstr &in : p.nodes) {
            if (in.function != 0)
                continue;
            n += inside && accept(in);
            inside = in.flowRole == SC_FLOW_LOOP || (inside && in.flowRole != SC_FLOW_ENDLOOP);
        }
        return n;
    };
    auto shifts = [](const EuInstr &in) { return in.opcode == EU_SHLI; };
    // A constant added to a value other than the destination's own.
    auto sums = [](const EuInstr &in) { return in.opcode == EU_IADDI && in.src[0].reg != in.dst.reg; };
    EXPECT_EQ(inLoops(r.off.program, shifts), ULONG(kShifts));
    EXPECT_EQ(inLoops(r.off.program, sums), ULONG(kShifts * kSums));
    EXPECT_EQ(inLoops(r.on.program, shifts), 0u);
    EXPECT_EQ(inLoops(r.on.program, sums), 0u);
}

// Cases the recognisers leave as they are: the loop keeps its shift.
TEST(StrengthReduction, LeavesWhatIsNoInduction)
{
    const std::vector<std::vector<std::string>> bodies = {
        // A counter written twice in the loop.
        {"ishl r2.x, r0.x, l(4)", "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)", "iadd r0.x, r0.x, l(1)"},
        // A counter stepped by a value the loop computes.
        {"ishl r2.x, r0.x, l(4)", "iadd r3.x, r3.x, r2.x", "imax r1.y, r3.x, l(1)", "iadd r0.x, r0.x, r1.y"},
    };
    for (const auto &body : bodies) {
        const sctest::PassCheckResult r = lsrCheck(sm4Loop(body));
        ASSERT_EQ(r.on.hr, S_OK);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(countInLoop(r.on.program, EU_SHLI), 1u) << body.back();
        EXPECT_EQ(stepsPerLane(r.on.program), stepsPerLane(r.off.program));
    }
}

// A product of the counter and a constant or an invariant register leaves
// the loop: the low word of the multiply (every partial product with it),
// whatever values the counter takes, stepped by a constant or by a step set
// before the loop; where the high word is read too (its add takes the low
// word's carry), only the low partial product goes, and only where every
// value the counter takes there is its own low half. A multiplier the loop
// writes keeps the product.
TEST(StrengthReduction, ProductOfTheCounterIsStepped)
{
    enum Left { kAll, kCrossProducts, kNone }; // partial products left in the loop
    struct Case {
        const char *name;
        std::vector<std::string> body;
        Left left;
        std::vector<std::string> before = {};
    };
    const Case cases[] = {
        {"i x 16", {"imul null, r2.x, r0.x, l(16)", "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)"}, kNone},
        {"i x -3, unsigned",
         {"iadd r0.x, r0.x, l(1)", "umul null, r2.x, r0.x, l(-3)", "iadd r3.x, r3.x, r2.x"},
         kNone},
        {"i leaves 16 bits",
         {"iadd r0.x, r0.x, l(65536)", "imul null, r2.x, r0.x, l(16)", "iadd r3.x, r3.x, r2.x"},
         kNone},
        {"x an input",
         {"imul null, r2.x, r0.x, v0.x", "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)"},
         kNone},
        {"x an input, unsigned, i stepped by 3",
         {"iadd r0.x, r0.x, l(3)", "umul null, r2.x, r0.x, v0.y", "iadd r3.x, r3.x, r2.x"},
         kNone},
        {"x an input, i from below -2^15",
         {"imul null, r2.x, r0.x, v0.x", "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(8192)"},
         kNone,
         {"mov r0.x, l(-32770)"}},
        {"x written in the loop",
         {"iadd r3.y, r3.y, v0.z", "imul null, r2.x, r0.x, r3.y", "iadd r3.x, r3.x, r2.x",
          "iadd r0.x, r0.x, l(1)"},
         kAll},
        {"high word too, i x 16",
         {"umul r3.y, r2.x, r0.x, l(16)", "iadd r3.x, r3.x, r2.x", "iadd r3.z, r3.z, r3.y",
          "iadd r0.x, r0.x, l(1)"},
         kCrossProducts},
        {"high word too, i leaves 16 bits",
         {"iadd r0.x, r0.x, l(65536)", "umul r3.y, r2.x, r0.x, l(16)", "iadd r3.x, r3.x, r2.x",
          "iadd r3.z, r3.z, r3.y"},
         kAll},
    };
    for (const Case &c : cases) {
        const sctest::PassCheckResult r = lsrCheck(sm4Loop(c.body, c.before));
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        EXPECT_GT(countInLoop(r.off.program, EU_IMULLL), 0u) << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_IMULLL) != 0, c.left == kAll) << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_IMULLH) + countInLoop(r.on.program, EU_IMULHL) != 0,
                  c.left != kNone)
            << c.name;
    }
}

// With the shift folds on, a shift goes into the operand field of the add
// that reads it: a sum of a stepped value shifted that way is no sum of it
// (its product leaves the loop, the sum stays), and the low word of a
// product adds its middle sum shifted in the field.
TEST(StrengthReduction, ShiftsFoldedIntoAddsAreRead)
{
    struct Case {
        const char *name;
        std::vector<std::string> body;
        bool productLeaves; // no partial product left in the loop
    };
    const Case cases[] = {
        {"v + (3 i << 2)",
         {"imul null, r2.x, r0.x, l(3)", "ishl r2.y, r2.x, l(2)", "iadd r2.z, v0.x, r2.y",
          "iadd r3.x, r3.x, r2.z", "iadd r0.x, r0.x, l(1)"},
         true},
        {"i x an input",
         {"imul null, r2.x, r0.x, v0.x", "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)"},
         true},
    };
    for (const Case &c : cases) {
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::strengthReduceLoops};
        s.snapshotAfter = ScStep::eliminateDeadCode;
        const sctest::PassCheckResult r = redundancyCheck(sm4Loop(c.body), s, passCheckOptions());
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        EXPECT_EQ(countInLoop(r.off.program, EU_SHLI), 0u) << c.name; // folded
        const ULONG partial = countInLoop(r.on.program, EU_IMULLL) + countInLoop(r.on.program, EU_IMULLH) +
                              countInLoop(r.on.program, EU_IMULHL);
        EXPECT_EQ(partial == 0, c.productLeaves) << c.name;
    }
}

// A float counter beside the bounded integer one: its products and sums
// with constants are stepped where every value the loop computes comes out
// the same (integral values well below 2^24); where stepping would round
// otherwise (a counter reaching 2^24, where adding 1.0 rounds, or a step
// of 0.1), and for a product by zero, the loop keeps its product.
TEST(StrengthReduction, FloatCounterIsSteppedWhereExact)
{
    struct Case {
        const char *name;
        const char *start, *step;
        std::vector<std::string> body;
        bool stepped;
    };
    const char *three = "mov r3.y, l(3.0)", *byOne = "add r3.y, r3.y, l(1.0)";
    const Case cases[] = {
        {"i x 4.0", three, byOne, {"mul r3.z, r3.y, l(4.0)"}, true},
        {"4.0 x i + 0.5", three, byOne, {"mul r2.y, l(4.0), r3.y", "add r3.z, r2.y, l(0.5)"}, true},
        {"i from 2^24 - 2", "mov r3.y, l(16777214.0)", byOne, {"mul r3.z, r3.y, l(3.0)"}, false},
        {"i stepped by 0.1", three, "add r3.y, r3.y, l(0.1)", {"mul r3.z, r3.y, l(3.0)"}, false},
        {"i x -0", three, byOne, {"mul r3.z, r3.y, l(-0.0)"}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> body = {c.step};
        body.insert(body.end(), c.body.begin(), c.body.end());
        body.insert(body.end(), {"ishl r2.x, r0.x, l(4)", "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)"});
        const sctest::PassCheckResult r = lsrCheck(sm4Loop(body, {c.start}));
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_SHLI), 0u) << c.name;
        EXPECT_GT(countInLoop(r.off.program, EU_FMUL), 0u) << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_FMUL) == 0, c.stepped) << c.name;
    }
}

// The same with multiply-adds (kept whole for the OpenGL client): a float
// counter's multiply-add with constants, and a counter stepped by one, are
// stepped where every value comes out the same; 0.1 i + 0.5 rounds
// otherwise.
TEST(StrengthReduction, MultiplyAddOfAFloatCounterIsSteppedWhereExact)
{
    struct Case {
        const char *name;
        const char *step;
        const char *value;
        bool stepped;
    };
    const Case cases[] = {
        {"4.0 i + 0.5", "add r3.y, r3.y, l(1.0)", "mad r3.z, r3.y, l(4.0), l(0.5)", true},
        {"2.0 x 0.5 + i", "add r3.y, r3.y, l(1.0)", "mad r3.z, l(2.0), l(0.5), r3.y", true},
        {"4.0 i, i stepped by a multiply-add", "mad r3.y, l(2.0), l(0.5), r3.y", "mul r3.z, r3.y, l(4.0)",
         true},
        {"0.1 i + 0.5", "add r3.y, r3.y, l(1.0)", "mad r3.z, r3.y, l(0.1), l(0.5)", false},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> body = {c.step, c.value, "ishl r2.x, r0.x, l(4)",
                                               "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)"};
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::strengthReduceLoops};
        s.snapshotAfter = ScStep::eliminateDeadCode;
        ScOptions o = passCheckOptions();
        o.optH &= ~(0x800000u | SC_OPT_H_OPENGL_OFF);
        const sctest::PassCheckResult r = redundancyCheck(sm4Loop(body, {"mov r3.y, l(3.0)"}), s, o);
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        EXPECT_GT(countInLoop(r.off.program, EU_FMAD), 0u) << c.name;
        const ULONG left =
            countInLoop(r.on.program, EU_FMUL) + countInLoopWhere(r.on.program, [](const EuInstr &in) {
                return in.opcode == EU_FMAD && in.dst.reg != in.src[2].reg;
            });
        EXPECT_EQ(left == 0, c.stepped) << c.name;
    }
}

// The loop's exit test (the header's conditional branch): its comparison
// and the immediate it compares with.
std::pair<LONG, ULONG> loopTest(const sctest::EuProgram &p)
{
    for (const EuInstr &in : p.nodes)
        if (in.function == 0 && in.opcode == EU_IB && in.condCode >= 1 && in.condCode <= 6 &&
            in.src[1].kind == EU_KIND_IMMEDIATE)
            return {in.condCode, in.src[1].reg};
    return {-1, 0};
}

// Steps by 1 of a register in the block that closes the loop.
ULONG counterSteps(const sctest::EuProgram &p)
{
    return countInLoopWhere(p, [](const EuInstr &in) {
        return in.opcode == EU_IADDI && in.src[1].reg == 1 && in.src[0].reg == in.dst.reg;
    });
}

// The test i >= 6 of the counter becomes one of the value n = m x i + a
// stepped beside it, against m x 6 + a, and the counter's step goes; with a
// negative m the comparison turns round. Where m x i + a could wrap, or a is
// not known, or the option is clear, the test stays.
TEST(StrengthReduction, LoopTestComparesTheSteppedValue)
{
    struct Case {
        const char *name;
        std::vector<std::string> body;
        std::pair<LONG, ULONG> test; // with the pass
        ULONG counterSteps;          // the counter's steps left in the loop
        ULONG clearH = 0;
    };
    const std::string tail[] = {"iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)"};
    const Case cases[] = {
        {"16 i + 100", {"ishl r2.x, r0.x, l(4)", "iadd r2.x, r2.x, l(100)"}, {3, 196}, 0},
        {"100 - 16 i", {"ishl r2.x, r0.x, l(4)", "iadd r2.x, l(100), -r2.x"}, {6, 4}, 0},
        {"2^29 i wraps", {"ishl r2.x, r0.x, l(29)", "iadd r2.x, r2.x, l(100)"}, {3, 6}, 1},
        {"16 i + an input", {"ishl r2.x, r0.x, l(4)", "iadd r2.x, r2.x, v0.x"}, {3, 6}, 1},
        {"option clear", {"ishl r2.x, r0.x, l(4)", "iadd r2.x, r2.x, l(100)"}, {3, 6}, 1, SC_OPT_H_LOOP_TESTS},
    };
    for (const Case &c : cases) {
        std::vector<std::string> body = c.body;
        body.insert(body.end(), std::begin(tail), std::end(tail));
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::strengthReduceLoops};
        s.snapshotAfter = ScStep::eliminateDeadCode;
        // The shift folds off, as in lsrCheck: the loop keeps its shift.
        ScOptions o = passCheckOptions();
        o.optH &= ~(c.clearH | 0x800000u);
        const sctest::PassCheckResult r = redundancyCheck(sm4Loop(body), s, o);
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_SHLI), 0u) << c.name;
        EXPECT_EQ(loopTest(r.on.program), c.test) << c.name;
        EXPECT_EQ(counterSteps(r.on.program), c.counterSteps) << c.name;
        EXPECT_EQ(loopTest(r.off.program), (std::pair<LONG, ULONG>{3, 6})) << c.name;
    }
}

// A loop leaving when i (from 0, by 2) reaches j (from 10, by 1): where
// both have a value m x i + a and m x j + a stepped beside them, with the
// same m and a, the test compares those two and both counters' steps go.
// Where the transformed values wrap, the two values differ in m, or the
// option is clear, the test stays.
TEST(StrengthReduction, TestOfTwoCountersComparesTheirSteppedValues)
{
    struct Case {
        const char *name;
        const char *shift[2]; // i's and j's shift
        bool fromConstant;    // the sum is l(100) - value
        bool replaced;
        ULONG clearH = 0;
    };
    const Case cases[] = {
        {"16 i + 100 and 16 j + 100", {"l(4)", "l(4)"}, false, true},
        {"100 - 16 i and 100 - 16 j", {"l(4)", "l(4)"}, true, true},
        {"2^29 i wraps", {"l(29)", "l(29)"}, false, false},
        {"16 i and 8 j", {"l(4)", "l(3)"}, false, false},
        {"option clear", {"l(4)", "l(4)"}, false, false, SC_OPT_H_LOOP_TESTS},
    };
    for (const Case &c : cases) {
        Sm4Asm a("vs_4_0");
        // i in r0.x, j in r4.x, their values in r2.x and r5.x.
        for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 6",
                              "mov r0, l(0, 0, 0, 0)", "mov r4, l(10, 0, 0, 0)", "mov r3, l(0, 0, 0, 0)",
                              "loop", "ige r1.x, r0.x, r4.x", "breakc_nz r1.x"})
            a(l);
        for (ULONG k = 0; k < 2; ++k) {
            const std::string v = k == 0 ? "r2.x" : "r5.x", b = k == 0 ? "r0.x" : "r4.x";
            const std::string sum = k == 0 ? "r3.x" : "r3.y";
            a("ishl " + v + ", " + b + ", " + c.shift[k]);
            a(c.fromConstant ? "iadd " + v + ", l(100), -" + v : "iadd " + v + ", " + v + ", l(100)");
            a("iadd " + sum + ", " + sum + ", " + v);
        }
        for (const char *l : {"iadd r0.x, r0.x, l(2)", "iadd r4.x, r4.x, l(1)", "endloop", "mov o0, r3"})
            a(l);
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::strengthReduceLoops};
        s.snapshotAfter = ScStep::eliminateDeadCode;
        ScOptions o = passCheckOptions();
        o.optH &= ~(c.clearH | 0x800000u);
        const sctest::PassCheckResult r = redundancyCheck(a.end(), s, o);
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        // The counters' own steps (by 1 and 2) left in the loop.
        const ULONG steps = countInLoopWhere(r.on.program, [](const EuInstr &in) {
            return in.opcode == EU_IADDI && in.src[1].reg <= 2 && in.src[0].reg == in.dst.reg;
        });
        EXPECT_EQ(steps, c.replaced ? 0u : 2u) << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_SHLI), 0u) << c.name;
    }
}

// The loop is a subroutine's, and the caller reads the shifted counter
// after the call: its computation in the loop stays (as the move from the
// stepped register).
TEST(StrengthReduction, ValueReadAfterTheCallStays)
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r3, l(0, 0, 0, 0)",
                          "call label0", "mov r3.y, r2.x", "mov o0, r3", "ret", "label label0",
                          "mov r0, l(0, 0, 0, 0)", "loop", "ige r1.x, r0.x, l(6)", "breakc_nz r1.x", "ishl r2.x, r0.x, l(4)",
                          "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)", "endloop", "ret"})
        a(l);
    ScOptions o = passCheckOptions();
    o.optL &= ~SC_OPT_L_INLINING;
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::strengthReduceLoops};
    s.snapshotAfter = ScStep::eliminateDeadCode;
    const sctest::PassCheckResult r = redundancyCheck(a.end(), s, o);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_SHLI), 1u); // the preheader's
}

// A geometry shader's loop over whole registers: the counter r0.xy steps
// each component by its own constant, r0.x drives the exit test (r4.x
// starts at 10).
std::vector<ULONG> gsLoop(const std::vector<std::string> &body, const std::string &test = "ige r1.x, r0.x, l(6)")
{
    Sm4Asm a("gs_4_0");
    for (const char *l : {"dcl_inputprimitive triangle", "dcl_outputtopology trianglestrip", "dcl_maxout 2",
                          "dcl_input v[3][0].xyzw", "dcl_output o0.xyzw", "dcl_temps 6", "mov r0, l(0, 0, 0, 0)",
                          "mov r4, l(10, 0, 0, 0)", "mov r3, v[1][0]", "loop"})
        a(l);
    a(test);
    a("breakc_nz r1.x");
    for (const std::string &l : body)
        a(l);
    for (const char *l : {"endloop", "mov o0, r3", "emit", "mov o0, r0", "emit", "ret"})
        a(l);
    return a.end();
}

// The pass check of a geometry shader with and without strength reduction
// (unless folds, the shift folds off, so the loop keeps its shifts).
sctest::PassCheckResult gsCheck(const std::vector<ULONG> &tokens, ULONG clearH = 0, bool folds = false)
{
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::strengthReduceLoops};
    s.snapshotAfter = ScStep::eliminateDeadCode;
    s.vertices = 3;
    ScOptions o = passCheckOptions();
    o.optH &= ~(clearH | (folds ? 0u : 0x800000u));
    return redundancyCheck(tokens, s, o);
}

// Per component: a shift or a product of the counter's components (read
// through any selectors) by constants or an invariant, and sums and
// differences of those with constants, get a register stepped beside the
// counter by a constant vector (for an invariant, a step computed before the
// loop); the exit test then compares the stepped component that derives
// from r0.x, where its multiplier is known. A
// product with a zero component or whose high word is read, a component the
// counter does not step, a counter written a second time and a transformed
// test that wraps are left.
TEST(StrengthReduction, WholeRegisterLoopsAreSteppedPerComponent)
{
    const std::string sum = "iadd r3.xy, r3.xyyy, r2.xyyy", step = "iadd r0.xy, r0.xyyy, l(1, 2, 0, 0)";
    struct Case {
        const char *name;
        std::vector<std::string> body;
        ULONG opcode;                // the operation that leaves the loop, or stays
        bool stepped;                // it left
        std::pair<LONG, ULONG> test; // the loop's test with the pass
        ULONG clearH = 0;
        bool folds = false; // the product's shift folded into its low add
    };
    const std::pair<LONG, ULONG> kept{3, 6};
    const Case cases[] = {
        {"shifts by 4 and 3", {"ishl r2.xy, r0.xyyy, l(4, 3, 0, 0)", sum, step}, EU_SHL, true, {3, 96}},
        {"product by 16 and -5",
         {"imul null, r2.xy, r0.xyyy, l(16, -5, 0, 0)", sum, step},
         EU_IMULLL,
         true,
         {3, 96}},
        {"product by 16 and -5, its shift folded",
         {"imul null, r2.xy, r0.xyyy, l(16, -5, 0, 0)", sum, step},
         EU_IMULLL,
         true,
         {3, 96},
         0,
         true},
        {"swizzled product, 100 - 16 i, 7 + 5 j",
         {"imul null, r2.xy, r0.yxxx, l(-5, 16, 0, 0)", "iadd r2.xy, l(7, 100, 0, 0), -r2.xyyy", sum, step},
         EU_IMULLL,
         true,
         {6, 4}},
        {"y stepped alone",
         {"ishl r2.xy, r0.yyyy, l(4, 3, 0, 0)", sum, "iadd r0.y, r0.y, l(3)", "iadd r0.x, r0.x, l(1)"},
         EU_SHL,
         true,
         kept},
        {"product by an input (its step set before the loop) plus 7",
         {"imul null, r2.xy, r0.xyyy, v[0][0].xyyy", "iadd r2.xy, r2.xyyy, l(7, 9, 0, 0)", sum, step},
         EU_IMULLL,
         true,
         kept},
        {"7 less a product by an input",
         {"imul null, r2.xy, r0.xyyy, v[0][0].xyyy", "iadd r2.xy, l(7, 9, 0, 0), -r2.xyyy", sum, step},
         EU_IMULLL,
         true,
         kept},
        {"product by a register the loop writes",
         {"imul null, r2.xy, r0.xyyy, r3.xyyy", sum, step},
         EU_IMULLL,
         false,
         kept},
        {"high words read too (they take the low add's carry)",
         {"umul r5.xy, r2.xy, r0.xyyy, l(16, 5, 0, 0)", sum, "iadd r3.zw, r3.zzzw, r5.xxxy", step},
         EU_IMULLL,
         false,
         kept},
        {"a zero component",
         {"imul null, r2.xy, r0.xyyy, l(16, 0, 0, 0)", sum, step},
         EU_IMULLL,
         false,
         kept},
        {"a component not stepped",
         {"ishl r2.xy, r0.xyyy, l(4, 3, 0, 0)", sum, "iadd r0.x, r0.x, l(1)"},
         EU_SHL,
         false,
         kept},
        {"counter written again in an IF",
         {"if_nz v[0][0].x", "iadd r0.x, r0.xxxx, l(1, 0, 0, 0)", "endif",
          "ishl r2.xy, r0.xyyy, l(4, 3, 0, 0)", sum, step},
         EU_SHL,
         false,
         kept},
        {"2^29 i wraps", {"ishl r2.xy, r0.xyyy, l(29, 3, 0, 0)", sum, step}, EU_SHL, true, kept},
        {"option clear",
         {"ishl r2.xy, r0.xyyy, l(4, 3, 0, 0)", sum, step},
         EU_SHL,
         true,
         kept,
         SC_OPT_H_LOOP_TESTS},
    };
    for (const Case &c : cases) {
        const sctest::PassCheckResult r = gsCheck(gsLoop(c.body), c.clearH, c.folds);
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        ASSERT_TRUE(r.on.program.vector) << c.name;
        EXPECT_GT(countInLoop(r.off.program, c.opcode), 0u) << c.name;
        EXPECT_EQ(countInLoop(r.on.program, c.opcode) == 0, c.stepped) << c.name;
        EXPECT_EQ(loopTest(r.on.program), c.test) << c.name;
        EXPECT_EQ(loopTest(r.off.program), kept) << c.name;
    }
}

// A loop leaving when r0.x (by 2) reaches r4.x (from 10, by 1): where both
// have a value stepped beside them with the same m and a in the components
// derived from the two, the test compares those; not where the values wrap
// or differ in m.
TEST(StrengthReduction, WholeRegisterTestOfTwoCounters)
{
    struct Case {
        const char *name;
        const char *shift[2]; // r0.x's and r4.x's
        bool replaced;
    };
    const Case cases[] = {
        {"16 i and 16 j", {"4", "4"}, true},
        {"2^29 i and 2^29 j wrap", {"29", "29"}, false},
        {"16 i and 8 j", {"4", "3"}, false},
    };
    for (const Case &c : cases) {
        const std::vector<ULONG> tokens =
            gsLoop({std::string("ishl r2.x, r0.xxxx, l(") + c.shift[0] + ")",
                    std::string("ishl r2.y, r4.xxxx, l(") + c.shift[1] + ")", "iadd r3.xy, r3.xyyy, r2.xyyy",
                    "iadd r0.x, r0.xxxx, l(2, 0, 0, 0)",
                    "iadd r4.x, r4.xxxx, l(1, 0, 0, 0)"},
                   "ige r1.x, r0.x, r4.x");
        const sctest::PassCheckResult r = gsCheck(tokens);
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_SHL), 0u) << c.name;
        // The test reads two registers of the middle passes.
        ULONG fresh = 0;
        for (const EuInstr &in : r.on.program.nodes)
            if (in.function == 0 && in.opcode == EU_IB && in.condCode >= 1 && in.condCode <= 6)
                for (ULONG k = 0; k < 2; ++k)
                    fresh += in.src[k].kind == EU_KIND_GENERAL && scInSpace(kScSecondCounterTemps, in.src[k].reg);
        EXPECT_EQ(fresh, c.replaced ? 2u : 0u) << c.name;
    }
}

// Every allocation of a compile with a loop and both passes at work fails
// in turn: E_OUTOFMEMORY or the clean output, nothing left behind.
TEST(StrengthReduction, FailureSweepOfALoopProgram)
{
    const std::vector<ULONG> tokens =
        sm4Loop({"ishl r2.x, r0.x, l(4)", "iadd r2.x, r2.x, v0.x", "mul r1.yz, v0.yyzy, v0.zzwz",
                 "add r3.yz, r3.yyzy, r1.yyzy", "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)"});
    ScOptions o = passCheckOptions();
    sctest::PassCheckSetup s;
    s.chained = checkListsAfterStep;
    expectFailureSweep(tokens, o, s);
    s.vertices = 3;
    expectFailureSweep(
        gsLoop({"imul null, r2.xy, r0.yxxx, l(-5, 16, 0, 0)", "iadd r2.xy, l(7, 100, 0, 0), -r2.xyyy",
                "iadd r3.xy, r3.xyyy, r2.xyyy", "iadd r0.xy, r0.xyyy, l(1, 2, 0, 0)"}),
        o, s);
}

} // namespace

namespace
{

// A loop entered from two cases of a switch holds an invariant: its pre-header
// has only the landing blocks of the two edges before it, and the value is
// computed where each of those edges leaves.
TEST(PartialRedundancy, InvariantOfALoopEnteredFromTwoCases)
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_input v2.xyzw", "dcl_output o0.xyzw",
                          "dcl_temps 5", "mov r0, v0", "mov r1, v1", "mov r3, l(0, 0, 0, 0)", "ftoi r2.x, v0.y",
                          "switch r2.x", "case l(0)", "case l(1)", "loop", "iadd r3.x, r3.x, l(1)", "add r0, r0, r1",
                          "ige r4.x, r3.x, l(3)", "if_nz r4.x", "break", "endif", "endloop", "mul r0, r0, v2",
                          "break", "default", "add r0, r0, v2", "break", "endswitch", "mov o0, r0"})
        a(l);
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::partialRedundancyElim};
    const sctest::PassCheckResult r = redundancyCheck(a.end(), s);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
}

// Blocks holding a square of a constant register.
ULONG blocksWithConstProduct(const sctest::EuProgram &p)
{
    std::vector<std::pair<LONG, LONG>> seen;
    for (const EuInstr &in : p.nodes)
        if (in.opcode == EU_FMUL && in.src[0].kind == EU_KIND_CONST && in.src[1].kind == EU_KIND_CONST &&
            std::find(seen.begin(), seen.end(), std::pair{in.function, in.block}) == seen.end())
            seen.emplace_back(in.function, in.block);
    return static_cast<ULONG>(seen.size());
}

// A square of a constant read in other blocks is computed again in each
// block that reads it; the first one goes when nothing else reads it (its
// block left empty), and stays for a reader in its own block or in a loop.
TEST(PartialRedundancy, ConstantComputationsAreRecreatedWhereRead)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        ULONG on, off; // blocks computing the product with and without the pass
    };
    const Case cases[] = {
        {"read in both arms",
         {"mul r5, c1, c1", "ifc_gt v0.x, c0.x", "add o1, r5, v1", "else", "add o1, r5, v2", "endif", "mov o0, v0"},
         2, 1},
        {"read beside it and in one arm",
         {"mul r5, c1, c1", "add o2, r5, v3", "ifc_gt v0.x, c0.x", "add o1, r5, v1", "else", "mov o1, v2", "endif",
          "mov o0, v0"},
         2, 1},
        {"the only instruction of an ELSE arm",
         {"ifc_gt v0.x, c0.x", "mov o1, v1", "else", "mul r5.x, c1.x, c1.x", "endif", "ifc_gt v0.x, c0.x", "else",
          "add o1, r5.x, v1", "endif", "mov o0, v0"},
         1, 1},
        {"read in a loop",
         {"defi i0, 6, 0, 1, 0", "mul r5, c1, c1", "mov r0, v0", "loop aL, i0", "add r0, r0, r5", "endloop",
          "mov o0, r0"},
         1, 1},
    };
    for (const Case &c : cases) {
        const sctest::PassCheckResult r = preCheck("vs_3_0", c.lines);
        ASSERT_EQ(r.on.hr, S_OK) << c.name;
        EXPECT_EQ(r.fault, "") << c.name;
        EXPECT_EQ(blocksWithConstProduct(r.on.program), c.on) << c.name;
        EXPECT_EQ(blocksWithConstProduct(r.off.program), c.off) << c.name;
        EXPECT_EQ(countInLoop(r.on.program, EU_FMUL), 0u) << c.name;
    }
}

} // namespace
