// The geometry-stream words, the immediate buffer's block, SM4 SINCOS at
// its edges and against the library over [-100, 100], the compiler's own
// opcodes (the rows of one EU word, the rows with no translation, 101-104
// against the reference), the smooth step's
// option bit, and compare-and-branch: the loops it selects and those it
// leaves, run against the reference.
#include "compiler/frontend/opcode_table.h"
#include "compiler/isel/tests/differential.h"
#include "compiler/isel/translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

// Shared fixture of these tests. The test heap starts and ends empty around a test, so allocations
// left by one case cannot change the next.
class Internal : public ::testing::Test
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override
    {
        // The hook is reached through a function and outlives the fixture object. Left in place, a
        // rewrite set by one test would still be installed when the next one compiles.
        beforeSelection() = nullptr;
        TestHeap::get().reset();
    }
    // Lists the opcode words in the order of the node array, including the nodes of set-up moves
    // and of the closing jump. Tests that expect an exact list have to strip those first.
    static std::vector<ULONG> words(const Captured &c)
    {
        std::vector<ULONG> v;
        for (const EuInstr &n : c.eu.nodes)
            v.push_back(n.opcode);
        return v;
    }
    // Counts over the whole program, so an expected 0 means that no node at all carries the word.
    static size_t count(const Captured &c, ULONG word)
    {
        const std::vector<ULONG> v = words(c);
        return static_cast<size_t>(std::count(v.begin(), v.end(), word));
    }
};

TEST_F(Internal, StreamWordsRunInOrder)
{
    // The options go in by pointer and a compile can change them, which is why a test makes its
    // own copy.
    ScOptions o = testOptions();
    const Captured c = compileSm4("gs_4_0",
                                  {"dcl_inputprimitive point", "dcl_outputtopology pointlist", "dcl_maxout 3",
                                   "mov o0, v[0][0]", "emit", "cut", "emit_then_cut"},
                                  &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    sctest::EuInterpreter eu(c.eu);
    const float v[4] = {1, 2, 3, 4};
    eu.setInputSlot(0, 0, v);
    // The other lanes get the same vector as lane 0. The test is about the order of the stream
    // words and not about their data, and it reads back the stream of lane 0 alone.
    for (ULONG lane = 1; lane < 4; ++lane)
        eu.setInputSlot(0, lane, v);
    ASSERT_TRUE(eu.run()) << eu.error();
    // The three stream instructions must give three separate words in program order. The combined
    // emit and cut is expected as one word of its own and not as an emit followed by a cut.
    const std::vector<ULONG> expected = {sctest::EuInterpreter::kEmit, sctest::EuInterpreter::kCut,
                                         sctest::EuInterpreter::kEmitCut};
    EXPECT_EQ(eu.stream(0), expected);
}

TEST_F(Internal, ImmediateBufferBlockDescribesWholeEntries)
{
    ScOptions o = testOptions();
    // 16 data tokens in a block of 18: four entries.
    const Captured c =
        compileSm4("ps_4_0",
                   {"dcl_immediateConstantBuffer 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "
                    "15, 16",
                    "mov o0, icb[3]"},
                   &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // Asserted rather than expected, since the lines below index bank 15 and would read past the
    // end of a shorter list.
    ASSERT_GT(c.banks.size(), 15u);
    EXPECT_EQ(c.banks[15].count, 4u);
    // Masks two bits and wants 0x8 set and 0x1 clear; the other flag bits are left free.
    EXPECT_EQ(c.banks[15].flags & 0x9u, 0x8u);
    // The buffer is counted in single values here, while the bank above counts entries of four: 16
    // values, 4 entries.
    EXPECT_EQ(c.eu.icb.size(), 16u);
    // Another class is refused by the operand check.
    IlInstr n{};
    // The same zeroed instruction serves both calls, so the class is the one field that differs
    // between the refusal (0) and the acceptance (1).
    n.customClass = 1;
    EXPECT_EQ(ilCheckCustomData(nullptr, &n, nullptr), 0);
    n.customClass = IL_CUSTOMDATA_ICB;
    EXPECT_EQ(ilCheckCustomData(nullptr, &n, nullptr), 1);
}

// Works on bit patterns throughout, because a float comparison treats -0 and +0 as equal and would
// pass with the sign lost.
TEST_F(Internal, SineOfNegativeZeroIsNegativeZero)
{
    ScOptions o = testOptions();
    for (const char *version : {"vs_4_0", "gs_4_0"}) {
        SCOPED_TRACE(version);
        // A geometry shader input needs a vertex index as well as a register, so the source
        // operand is spelled differently for that version.
        const bool gs = version[0] == 'g';
        const Captured c = compileSm4(version, {gs ? "sincos o0, o1, v[0][0]" : "sincos o0, o1, v0"}, &o);
        ASSERT_EQ(c.hr, S_OK) << c.lists;
        sctest::EuInterpreter eu(c.eu);
        // The components are -0, +0, 1 and -1. The first two are checked below; the last two put
        // ordinary values beside them in the same vector, so a zero case has to be decided per
        // component.
        const ULONG in[4] = {0x80000000u, 0, 0x3F800000u, 0xBF800000u};
        for (ULONG lane = 0; lane < 4; ++lane)
            eu.setInputSlotWords(0, lane, in);
        ASSERT_TRUE(eu.run()) << eu.error();
        ULONG sine[4], cosine[4];
        ASSERT_TRUE(eu.outputSlotWords(0, 0, sine));
        ASSERT_TRUE(eu.outputSlotWords(1, 0, cosine));
        EXPECT_EQ(sine[0], 0x80000000u);
        EXPECT_EQ(sine[1], 0u);
        // The cosine of either zero is exactly 1, whatever the sign of the input.
        EXPECT_EQ(cosine[0], 0x3F800000u);
        EXPECT_EQ(cosine[1], 0x3F800000u);
    }
}

// With the sine destination null there is no signed zero to preserve, as the cosine of both zeros
// is 1. The compare, the select and the round toward zero must therefore all be absent from the
// code.
TEST_F(Internal, CosineAloneTestsNoZero)
{
    ScOptions o = testOptions();
    const Captured c = compileSm4("vs_4_0", {"sincos null, o1, v0"}, &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(count(c, EU_FCMP), 0u) << c.lists;
    EXPECT_EQ(count(c, EU_SEL), 0u) << c.lists;
    EXPECT_EQ(count(c, 0xC0031325u), 0u) << c.lists; // ROUND_Z
}

// The whole expansion (range reduction and series) against the library's
// sine and cosine: a dense sweep of [-100, 100], the multiples of pi / 2 in
// it (where the reduction changes its quotient) and their neighbours.
TEST_F(Internal, SineAndCosineStayWithinTwoThousandthsUpToAHundred)
{
    // The list ends up with 1601 sweep values, 381 around the multiples of pi / 2 and 4 extras,
    // 1986 in all. Eighths are exact in a float, so the sweep adds no rounding of its own.
    std::vector<float> xs;
    for (int i = -800; i <= 800; ++i)
        xs.push_back(static_cast<float>(i) / 8.0f);
    // 63 * pi / 2 is about 98.96 and 64 * pi / 2 about 100.53, so 63 is the last multiple inside
    // the range.
    for (int k = -63; k <= 63; ++k) {
        const float m = static_cast<float>(k * 1.5707963267948966);
        // The targets 200 and -200 lie outside the range, so the two calls step one float up and
        // one float down for every multiple, negative ones included.
        xs.insert(xs.end(), {m, std::nextafter(m, 200.0f), std::nextafter(m, -200.0f)});
    }
    // Magnitudes close to zero, and values just inside both ends of the range.
    xs.insert(xs.end(), {1e-30f, -1e-30f, 99.99999f, -99.99999f});
    ScOptions o = testOptions();
    for (const char *version : {"vs_4_0", "gs_4_0"}) {
        SCOPED_TRACE(version);
        const bool gs = version[0] == 'g';
        const Captured c = compileSm4(version, {gs ? "sincos o0, o1, v[0][0]" : "sincos o0, o1, v0"}, &o);
        ASSERT_EQ(c.hr, S_OK) << c.lists;
        double worst = 0;
        std::string bad;
        // One run takes 16 values, four lanes of four components, so the list needs 125 runs of
        // the same compiled code. Each run gets a fresh interpreter, so no register state carries
        // over.
        for (size_t at = 0; at < xs.size(); at += 16) {
            sctest::EuInterpreter eu(c.eu);
            for (ULONG lane = 0; lane < 4; ++lane) {
                float v[4];
                // The index is clamped to the last element to fill the final run: 1986 is 124 * 16
                // + 2, so that run holds two new values and repeats the last one. The check below
                // must use the same clamped index, or it would compare a result with the wrong x.
                for (ULONG k = 0; k < 4; ++k)
                    v[k] = xs[std::min(xs.size() - 1, at + lane * 4 + k)];
                eu.setInputSlot(0, lane, v);
            }
            ASSERT_TRUE(eu.run()) << eu.error();
            for (ULONG lane = 0; lane < 4; ++lane) {
                float sine[4], cosine[4];
                ASSERT_TRUE(eu.outputSlot(0, lane, sine));
                ASSERT_TRUE(eu.outputSlot(1, lane, cosine));
                for (ULONG k = 0; k < 4; ++k) {
                    const double x = xs[std::min(xs.size() - 1, at + lane * 4 + k)];
                    // The library is evaluated in double on the exact float input, so the
                    // reference's own error is negligible beside the bound of 0.002. The larger of
                    // the sine and cosine errors counts.
                    const double e = std::max(std::fabs(sine[k] - std::sin(x)), std::fabs(cosine[k] - std::cos(x)));
                    // Written as a negated <= so that an error that is NaN is reported, where e >
                    // 2e-3 would let it pass. The size limit stops the list after a few lines when
                    // the whole sweep fails.
                    if (!(e <= 2e-3) && bad.size() < 400)
                        bad += "x " + std::to_string(x) + ": sin " + std::to_string(sine[k]) + " cos " +
                               std::to_string(cosine[k]) + "\n";
                    worst = std::max(worst, e);
                }
            }
        }
        // Comparing the collected text with an empty string makes the failure message show the
        // offending inputs along with the worst error.
        EXPECT_EQ(bad, "") << "worst error " << worst;
    }
}

struct WordRow {
    const char *name;
    const char *line;
    std::vector<ULONG> words; // the words the row adds to the program, in order
};

// GoogleTest finds this overload by argument type and prints the row's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const WordRow &r, std::ostream *os)
{
    *os << r.name;
}

// Combines the fixture with the parameter interface, so the parameterised tests keep the same
// set-up and clean-up as the plain ones.
class InternalWords : public Internal, public ::testing::WithParamInterface<WordRow>
{
};

TEST_P(InternalWords, PlaceTheNodeIntoTheirWordsOrNothing)
{
    const WordRow &r = GetParam();
    ScOptions o = testOptions();
    // The row's line sits between fixed moves: three that load r0 to r2 and one that reads r0
    // afterwards. What lies between them in the node list is what the row produced.
    const Captured c = compileSm4(
        "gs_4_0", {"mov r0, v[0][0]", "mov r1, v[0][1]", "mov r2, v[0][2]", r.line, "mov o0, r0"}, &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    std::vector<ULONG> w = words(c);
    // The three moves in, the move out and the end JUMP.
    ASSERT_GE(w.size(), 5u);
    // Drops the three leading moves and the two trailing nodes. A row without a translation leaves
    // 5 nodes and so an empty list; the pack row leaves 7 and so two words. The size check above
    // keeps the iterators in range.
    const std::vector<ULONG> added(w.begin() + 3, w.end() - 2);
    EXPECT_EQ(added, r.words) << c.lists;
}

// An empty list means that the opcode must add no node while the compile still succeeds. In the
// none rows the number in the name is the opcode of the line plus 0x80, so op0x21a appears as
// none_0x29a. The generator turns row names into test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, InternalWords,
    ::testing::Values(
        WordRow{"none_0x280", "op0x200 r0, r3, r1", {}}, WordRow{"none_0x281", "op0x201 r0, r1, r2", {}},
        WordRow{"none_0x290", "op0x210 r0, r1", {}}, WordRow{"none_0x298", "op0x218 r0, r1, r2", {}},
        WordRow{"none_0x29a", "op0x21a r0, r1, r2, r1", {}},
        WordRow{"none_0x29e", "op0x21e r0, r1, r2, r1, r2", {}}, WordRow{"none_0x2a0", "op0x220 r0", {}},
        WordRow{"deal", "op0x214 r0, r1, r2", {0x80070900u}},
        WordRow{"shuffle", "op0x215 r0, r1, r2, r1", {0x80070901u}},
        WordRow{"pack", "op0x216 r0, r1, r2, r1", {0x80070902u, 0x80070903u}},
        WordRow{"unpack", "op0x217 r0, r1, r2", {0x82031003u, 0x82031004u}},
        WordRow{"sad", "op0x219 r0, r1, r2, r1", {0x80070908u}},
        WordRow{"ave", "op0x21b r0, r1, r2", {0x80070909u}},
        WordRow{"clamp", "op0x21c r0, r1, r2", {0xC0070806u}},
        WordRow{"iclamp", "op0x21d r0, r1, r2", {0x8287090Cu}},
        WordRow{"isum", "op0x222 r0, r1", {0x82031028u}}),
    [](const ::testing::TestParamInfo<WordRow> &i) { return std::string(i.param.name); });

// The compiler's own Direct3D 9-level opcodes, made from instructions of
// the same operands by a rewrite before selection.
struct D3D9Row {
    const char *name;
    const char *line;
    // IL opcode numbers. The assembler writes the line with the first, and the rewrite turns it
    // into the second before selection, so both must take operands of the same shape.
    ULONG from, to;
    ULONG selectors[4]; // source 0's selector words for 104
};

void PrintTo(const D3D9Row &r, std::ostream *os)
{
    *os << r.name;
}

class InternalD3D9 : public Internal, public ::testing::WithParamInterface<D3D9Row>
{
};

TEST_P(InternalD3D9, ComputeTheReferenceResult)
{
    // The rewrite lambda captures nothing and reaches the row through this static. It is assigned
    // in a separate statement because a static's initializer would run once and keep the first row
    // for all later ones.
    static const D3D9Row *s_row;
    s_row = &GetParam();
    D3D9Asm a("vs_3_0");
    a("def c0, 0, -1, 1, 0");
    a(s_row->line);
    a("mov o0, r0");
    CompareSetup setup;
    setup.constCount = 0;
    setup.tolerance = &kArithmetic;
    // Repeats the four values of the program's def of c0; change the two together.
    setup.constants[0] = {0, -1, 1, 0};
    setup.rewrite = [](IlInstr &n) {
        // Matches on the opcode alone. In the rows made from a mov, the closing mov into o0 has
        // that opcode too and is rewritten with the same selectors.
        if (n.opcode != s_row->from)
            return;
        n.opcode = s_row->to;
        // The other opcodes keep the selectors the assembler gave them; their rows leave this
        // array zero, and copying it would replace a valid swizzle.
        if (s_row->to == 104)
            for (ULONG j = 0; j < 4; ++j)
                n.src[0].select[j] = s_row->selectors[j];
    };
    compareOnRandomInputs(a.end(), {Input{IL_REG_INPUT, 0, 0, 0, -1, 0}, Input{IL_REG_INPUT, 1, 1, 0, -1, 0}},
                          {Output{IL_REG_TEXCRDOUT, 0, 0, -1, 0}}, setup);
}

// The host instruction is chosen for its operand count: frc and mov for the opcodes with one
// source, dp4 for the one with two.
INSTANTIATE_TEST_SUITE_P(
    Rows, InternalD3D9,
    ::testing::Values(D3D9Row{"floor_to_integer", "frc r0, -v0", 19, 101, {}},
                      D3D9Row{"homogeneous_dot", "dp4 r0, v0, v1", 9, 102, {}},
                      D3D9Row{"floor_by_fraction", "frc r0, v0", 19, 103, {}},
                      D3D9Row{"extended_swizzle", "mov r0, v0", 1, 104, {2, 0x11, 4, 0x15}},
                      D3D9Row{"extended_swizzle_ones", "mov r0, v0", 1, 104, {5, 3, 0x13, 4}}),
    [](const ::testing::TestParamInfo<D3D9Row> &i) { return std::string(i.param.name); });

// Whether the program's SM4 loop head compares (a selected compare-and-branch).
bool headCompares(const Captured &c)
{
    // The first node with flow role 6, the loop head, decides: a condition code other than 0 means
    // that the compare was merged into it. A program without a loop gives false, so callers must
    // supply one.
    for (const EuInstr &n : c.eu.nodes)
        if (n.flowRole == 6)
            return n.condCode != 0;
    return false;
}

// The three compiles share one options object and their order is the test. The loop alone selects
// the compare with the bit set, the smooth step clears the bit in the caller's options, and the
// first loop compiled again then gets the plain head.
TEST_F(Internal, SmoothStepClearsTheOptionBitForThisAndLaterCompiles)
{
    ScOptions o = testOptions();
    o.optL |= 0x80000u;
    const std::vector<std::string> loop = {
        "mov r1, v0", "loop",      "ilt r0.y, l(5), r1.x", "breakc_nz r0.y", "iadd r1.x, r1.x, l(1)",
        "endloop",    "mov o0, r1"};
    Captured c = compileSm4("vs_4_0", loop, &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_TRUE(headCompares(c)) << c.lists;
    std::vector<std::string> withSmoothStep = {"op0x209 r2, v0, v1, v2"};
    // The smooth step goes ahead of the loop, and the rest of the program is unchanged, so a
    // different loop head can come only from that one instruction.
    withSmoothStep.insert(withSmoothStep.end(), loop.begin(), loop.end());
    c = compileSm4("vs_4_0", withSmoothStep, &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(o.optL & 0x80000u, 0u);
    EXPECT_FALSE(headCompares(c)) << c.lists;
    c = compileSm4("vs_4_0", loop, &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // Nothing has set the bit again, so the effect reaches beyond the compile that contained the
    // smooth step.
    EXPECT_EQ(o.optL & 0x80000u, 0u);
    EXPECT_FALSE(headCompares(c)) << c.lists;
}

// ---- Compare-and-branch -----------------------------------------------------------

struct BranchCase {
    const char *name;
    std::vector<std::string> lines; // the loop, between "mov r1, v0" and "mov o0, r1"
    // Whether the loop head must carry the compare. A false row must still compute the right
    // result, through the plain loop.
    bool selected;
};

void PrintTo(const BranchCase &c, std::ostream *os)
{
    *os << c.name;
}

class CompareBranch : public Internal, public ::testing::WithParamInterface<BranchCase>
{
};

// Checks both sides of the optimisation: the shape of the code from one captured compile, then the
// results of the same tokens on random inputs. The shape alone would not notice an inverted exit
// condition, and the results alone would not notice that the pattern was missed.
TEST_P(CompareBranch, SelectsOnlyThePatternAndKeepsTheResult)
{
    const BranchCase &k = GetParam();
    std::vector<std::string> lines = {"mov r1, v0", "mov r3, v1"};
    lines.insert(lines.end(), k.lines.begin(), k.lines.end());
    lines.push_back("mov o0, r1");
    Sm4Asm a("vs_4_0");
    for (const std::string &l : lines)
        a(l);
    ScOptions o = testOptions();
    // Without this bit no row would select the pattern, as the smooth-step test shows.
    o.optL |= 0x80000u;
    const Captured c = compileCapture(a.end(), &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // A selected loop head compares; the plain head never branches.
    EXPECT_EQ(headCompares(c), k.selected) << c.lists;
    // Loops that end, inputs in [-2, 2] and steps of 0.5 or 1.
    CompareSetup setup;
    // Sets the same option bit for the runs, so that they execute the kind of loop inspected
    // above.
    setup.optLSet = 0x80000u;
    setup.tolerance = &kArithmetic;
    for (unsigned seed = 1; seed <= 2; ++seed) {
        setup.seed = seed;
        compareOnRandomInputs(a.end(),
                              {Input{IL_REG_INPUT, 0, 0, 0, -1, 0}, Input{IL_REG_INPUT, 1, 1, 0, -1, 0}},
                              {Output{IL_REG_SM4_OUTPUT, 0, 0, -1, 0}}, setup);
    }
}

// In ilt_immediate_first a counter starting at 1 runs to 6, where 5 < 6 leaves the loop. Breaking
// on zero inverts the compare: not (r1 < 5) is r1 >= 5, which holds for integers, but a float
// less-than is also false for NaN, so the lt rows stay plain. Rows that read the result elsewhere
// stay plain because r0 must still be written, and so do the rows that write two components or
// test a component the compare did not write.
INSTANTIATE_TEST_SUITE_P(
    Patterns, CompareBranch,
    ::testing::Values(
        BranchCase{"ilt_immediate_first",
                   {"ftoi r1.x, r1.x", "loop", "ilt r0.y, l(5), r1.x", "breakc_nz r0.y",
                    "iadd r1.x, r1.x, l(1)", "endloop", "itof r1.x, r1.x"},
                   true},
        BranchCase{"ilt_temporary_first",
                   {"ftoi r1.x, r1.x", "loop", "ilt r0.y, r1.x, l(5)", "breakc_nz r0.y",
                    "iadd r1.x, r1.x, l(1)", "endloop", "itof r1.x, r1.x"},
                   false},
        BranchCase{"ilt_temporary_first_breaking_on_zero",
                   {"ftoi r1.x, r1.x", "loop", "ilt r0.y, r1.x, l(5)", "breakc_z r0.y",
                    "iadd r1.x, r1.x, l(1)", "endloop", "itof r1.x, r1.x"},
                   true},
        BranchCase{"ige_temporary_first",
                   {"ftoi r1.x, r1.x", "loop", "ige r0.y, r1.x, l(5)", "breakc_nz r0.y",
                    "iadd r1.x, r1.x, l(1)", "endloop", "itof r1.x, r1.x"},
                   true},
        BranchCase{"ige_breaking_on_zero",
                   {"ftoi r1.x, r1.x", "loop", "ige r0.y, l(4), r1.x", "breakc_z r0.y",
                    "iadd r1.x, r1.x, l(1)", "endloop", "itof r1.x, r1.x"},
                   true},
        BranchCase{"ult_both_temporaries",
                   {"ftou r1.x, |r1.x|", "mov r4.x, l(6)", "loop", "ult r0.x, r4.x, r1.x", "breakc_nz r0.x",
                    "iadd r1.x, r1.x, l(1)", "endloop", "utof r1.x, r1.x"},
                   true},
        BranchCase{"ge_float",
                   {"loop", "ge r0.x, r1.x, l(3.0)", "breakc_nz r0.x", "add r1.x, r1.x, l(0.5)", "endloop"},
                   true},
        BranchCase{"ge_float_negated_source",
                   {"loop", "ge r0.x, -r1.x, l(-3.0)", "breakc_nz r0.x", "add r1.x, r1.x, l(0.5)", "endloop"},
                   false},
        // Selected as an exit on r1 >= NaN, this loop would never end.
        BranchCase{"lt_float_breaking_on_zero_nan_bound",
                   {"mov r4.x, l(0x7FC00000)", "loop", "lt r0.x, r1.x, r4.x", "breakc_z r0.x",
                    "add r1.x, r1.x, l(0.5)", "endloop"},
                   false},
        BranchCase{"lt_float_breaking_on_zero",
                   {"loop", "lt r0.x, r1.x, l(3.0)", "breakc_z r0.x", "add r1.x, r1.x, l(0.5)", "endloop"},
                   false},
        BranchCase{"two_components_written",
                   {"loop", "ge r0.xy, r1.xx, l(3.0, 3.0, 3.0, 3.0)", "breakc_nz r0.x",
                    "add r1.x, r1.x, l(0.5)", "endloop"},
                   false},
        BranchCase{"other_component_tested",
                   {"mov r0.y, l(0)", "loop", "ge r0.x, r1.x, l(3.0)", "breakc_nz r0.y",
                    "add r1.x, r1.x, l(0.5)", "breakc_nz r0.x", "endloop"},
                   false},
        BranchCase{"result_read_after_the_loop",
                   {"loop", "ge r0.x, r1.x, l(3.0)", "breakc_nz r0.x", "add r1.x, r1.x, l(0.5)", "endloop",
                    "and r1.y, r0.x, l(0x3F800000)"},
                   false},
        BranchCase{"result_read_in_the_body",
                   {"mov r5, l(0, 0, 0, 0)", "loop", "ge r0.x, r1.x, l(3.0)", "breakc_nz r0.x",
                    "iadd r5.x, r5.x, r0.x", "add r1.x, r1.x, l(0.5)", "endloop", "itof r1.y, r5.x"},
                   false}),
    [](const ::testing::TestParamInfo<BranchCase> &i) { return std::string(i.param.name); });

TEST_F(Internal, CompareBranchLinksTheLoopAndCountsItsNode)
{
    ScOptions o = testOptions();
    o.optL |= 0x80000u;
    const Captured c = compileSm4("vs_4_0",
                                  {"mov r1, v0", "ftoi r1.x, r1.x", "loop", "ilt r0.y, l(5), r1.x",
                                   "breakc_nz r0.y", "iadd r1.x, r1.x, l(1)", "endloop", "mov o0, r1"},
                                  &o);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // -1 marks a role that was not found; the two assertions after the scan stop the test before
    // it is used as an index.
    LONG head = -1, back = -1;
    for (size_t i = 0; i < c.eu.nodes.size(); ++i) {
        if (c.eu.nodes[i].flowRole == 6)
            head = static_cast<LONG>(i);
        if (c.eu.nodes[i].flowRole == 7)
            back = static_cast<LONG>(i);
    }
    ASSERT_GE(head, 0);
    ASSERT_GE(back, 0);
    const EuInstr &h = c.eu.nodes[static_cast<size_t>(head)];
    EXPECT_EQ(h.opcode, EU_IB);
    EXPECT_NE(h.flags2 & EU_F2_SM4_LOOP_HEAD, 0u);
    EXPECT_EQ(h.condCode, 4);
    // ilt compares signed integers, so the merged branch must keep the signedness.
    EXPECT_NE(h.flags & EU_F_SIGNED, 0u);
    EXPECT_EQ(h.src[0].kind, EU_KIND_IMMEDIATE);
    // For an immediate operand this field holds the value itself, here the 5 of l(5).
    EXPECT_EQ(h.src[0].reg, 5u);
    // The exit is after the back branch, which returns to the head.
    EXPECT_EQ(c.eu.target[static_cast<size_t>(back)], head);
    // The exit is looked up through next and not as back + 1, so it follows the linked order of
    // the nodes and not their position in the array.
    EXPECT_EQ(c.eu.target[static_cast<size_t>(head)], c.eu.next[static_cast<size_t>(back)]);
    // The head also records the back branch as the end of its loop, so the link can be followed
    // from either end.
    EXPECT_EQ(c.eu.links[static_cast<size_t>(head)].loopEnd, back);
}

} // namespace
