// The SM4 integer, bitwise, conversion and comparison instructions, the
// integer multiply and divide expansions, DIV, SQRT, DP2 and MOVC: each row
// a small program compiled through selection in per-component (vs_4_0) and
// whole-register (gs_4_0) form and run in the EU interpreter against the
// reference evaluator, bit for bit, over edge values (0, 1, -1, INT_MIN,
// INT_MAX, powers of two and their neighbours, shift counts past 31) in
// every pairing and a random sample; the lists of the emitted expansions
// where the form matters.
#include "compiler/isel/tests/harness.h"

#include "compiler/core/pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

namespace
{

ULONG bits(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Besides the sign limits, the list straddles the 16-bit halves (0xFFFF, 0x10000, 0x10001), where
// carries between partial products show, and 2^24 (0x00FFFFFF, 0x01000000), beyond which a float
// no longer holds every integer. The test pairs each value with each, so its cost grows with the
// square of the length: 26 values make 676 pairs.
const std::vector<ULONG> &integerEdges()
{
    static const std::vector<ULONG> v = {
        0,           1,           0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 2,           3,
        5,           7,           31,          32,          33,          0x7FFF,      0x8000,
        0xFFFF,      0x10000,     0x10001,     0x80000001u, 0xFFFFFFFEu, 0x40000000u, 0x3FFFFFFFu,
        0x00FFFFFFu, 0x01000000u, 0xFFFFFF00u, 0x12345678u, 0xFFFF8000u};
    return v;
}

// Floats at the edges of the conversions and comparisons (quiet NaNs only:
// the values pass through x87 registers on this target).
const std::vector<ULONG> &floatEdges()
{
    // 2147483520 and 4294967040 are the largest floats below 2^31 and 2^32, so each conversion
    // limit is approached from below and met exactly. 3.0e-39f is a denormal, and 16777217.0f is
    // not representable and rounds to 16777216.
    static const std::vector<ULONG> v = {
        bits(0.0f),          bits(-0.0f),         bits(1.0f),           bits(-1.0f),
        bits(0.5f),          bits(-0.5f),         bits(1.5f),           bits(-2.5f),
        bits(2147483520.0f), bits(2147483648.0f), bits(-2147483648.0f), bits(4294967040.0f),
        bits(4294967296.0f), bits(1e10f),         bits(-1e10f),         0x7F800000u,
        0xFF800000u,         0x7FC00000u,         bits(3.0e-39f),       bits(123456.75f),
        bits(7.0f),          bits(0.25f),         bits(-3.75f),         bits(16777217.0f)};
    return v;
}

// The rows of kIntCases fill this by position, so inserting or reordering a field silently changes
// the meaning of existing rows; a new field belongs at the end with a default.
struct IntCase {
    const char *name;
    std::vector<std::string> lines; // $0 $1 $2 the inputs, %0 %1 the outputs
    bool floats = false;            // inputs from the float edges
    // The allowed difference is tolerance * (1 + |reference|): with 0x1p-20 and a reference of 4
    // that is about 4.8e-6. The 1 keeps the bound useful near zero.
    double tolerance = -1;          // < 0: bit for bit, else relative plus absolute
    bool positive = false;          // float inputs made non-negative (SQRT)
    // Setting it drops the edge pairs altogether and runs sixteen random batches, 256 samples for
    // each source.
    float scale = 0;                // > 0: random floats in [-scale, scale] only, no edges
    // Every IL instruction of the program, before selection and in the reference's copy.
    void (*rewrite)(IlInstr &) = nullptr;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of a byte
// dump of the struct.
void PrintTo(const IntCase &c, std::ostream *os)
{
    *os << c.name;
}

// With gs set, "$0.yxwz" becomes "v[0][0].yxwz", an input of vertex 0; otherwise it becomes
// "v0.yxwz". "%1" becomes "o1" in both forms.
std::string substitute(const std::string &line, bool gs)
{
    static const char *in[2][3] = {{"v0", "v1", "v2"}, {"v[0][0]", "v[0][1]", "v[0][2]"}};
    std::string out;
    out.reserve(line.size() + 16);
    for (size_t i = 0; i < line.size(); ++i) {
        if ((line[i] == '$' || line[i] == '%') && i + 1 < line.size()) {
            // Exactly one digit is read, and after '$' it indexes a row of three names, so a case
            // may only use $0 to $2.
            const size_t k = static_cast<size_t>(line[i + 1] - '0');
            if (line[i] == '$')
                out += in[gs ? 1 : 0][k];
            else
                out += "o" + std::to_string(k);
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

class Integer : public ::testing::TestWithParam<std::tuple<IntCase, const char *>>
{
  protected:
    // Resetting on both sides means that a test left early by a failed ASSERT still hands a reset
    // heap to the next one.
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }
};

// Runs the compiled program on inputs v0-v2 given per lane (four words each)
// and compares o0 and o1 with the reference; the mismatches, described.
std::string runOnce(const Captured &c, const std::vector<std::array<ULONG, 4>> (&in)[4], double tolerance)
{
    // One interpreter run covers all four lanes, while the reference evaluates a single lane and
    // is run once for each.
    sctest::EuInterpreter eu(c.eu);
    for (ULONG lane = 0; lane < 4; ++lane)
        for (ULONG i = 0; i < 3; ++i)
            eu.setInputSlotWords(i, lane, in[lane][i].data());
    if (!eu.run())
        return "interpreter: " + eu.error();
    std::ostringstream out;
    for (ULONG lane = 0; lane < 4; ++lane) {
        // Built anew for each lane, so no register written for one lane can reach the next.
        sctest::IlReference ref(c.il);
        for (ULONG i = 0; i < 3; ++i)
            ref.setRegisterWords(IL_REG_INPUT, i, in[lane][i].data());
        if (!ref.run())
            return "reference: " + ref.error();
        for (ULONG o = 0; o < 2; ++o) {
            ULONG want[4], got[4];
            const bool written = ref.getWords(IL_REG_SM4_OUTPUT, o, want);
            const bool ran = eu.outputSlotWords(o, lane, got);
            // Both sides must agree on whether the output was written at all. "imul null, %1, ..."
            // leaves o0 unwritten, and a write to it by the compiled code is an error even if the
            // value looks plausible. With the flags unequal there is nothing to compare, so the
            // words are skipped.
            if (written != ran) {
                out << "output " << o << (written ? " not written" : " written unasked") << "\n";
                continue;
            }
            // All four components are compared even when the instruction has a narrower write
            // mask, so the two sides must also agree on the components left alone.
            for (ULONG k = 0; k < 4; ++k) {
                bool same = want[k] == got[k];
                // Reached only when the words differ. Equal infinities have already passed by
                // then, which matters because their difference is NaN and would fail the bound.
                // Two NaNs match whatever their payloads.
                if (!same && tolerance >= 0) {
                    float fw, fg;
                    std::memcpy(&fw, &want[k], 4);
                    std::memcpy(&fg, &got[k], 4);
                    same = (std::isnan(fw) && std::isnan(fg)) ||
                           std::fabs(static_cast<double>(fw) - fg) <= tolerance * (1 + std::fabs(fw));
                }
                if (!same)
                    out << std::hex << "lane " << lane << " o" << o << "."
                        << "xyzw"[k] << ": inputs " << in[lane][0][k] << " " << in[lane][1][k] << " "
                        << in[lane][2][k] << ": reference " << want[k] << ", interpreter " << got[k] << "\n";
            }
        }
    }
    return out.str();
}

// Compiles the row's program once, then runs the result on batch after batch of inputs and gathers
// the mismatches into one string that has to be empty.
TEST_P(Integer, MatchesTheReferenceBitForBit)
{
    const IntCase &k = std::get<0>(GetParam());
    const std::string version = std::get<1>(GetParam());
    const bool gs = version == "gs_4_0";
    Sm4Asm a(version);
    for (const std::string &l : k.lines)
        a(substitute(l, gs));
    ScOptions options = testOptions();
    // The static lets the hook below reach the current row without capturing it; it is set afresh
    // for each test.
    static const IntCase *s_case;
    s_case = &k;
    if (k.rewrite != nullptr)
        beforeSelection() = [](ScContext *ctx) {
            for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
                s_case->rewrite(*n);
        };
    Captured c = compileCapture(a.end(), &options);
    // Cleared before the assertion, which may leave the test, so that the rewrite cannot reach the
    // compile of a later row.
    beforeSelection() = nullptr;
    ASSERT_EQ(c.hr, S_OK) << std::hex << c.iselHr << "\n" << c.lists;
    // The captured IL dates from before the hook, so the reference needs the same rewrite to
    // evaluate the program that was compiled.
    if (k.rewrite != nullptr)
        for (IlInstr &n : c.il.instrs)
            k.rewrite(n);
    std::vector<ULONG> values = k.floats ? floatEdges() : integerEdges();
    // Clearing the sign bit maps the values in place and leaves their number unchanged; it
    // produces some duplicates, such as -1 turning into 1.
    if (k.positive)
        for (ULONG &v : values)
            v &= 0x7FFFFFFFu;
    const size_t n = values.size();
    // Every pairing of edge values in sources 0 and 1 (source 2 walks
    // along), sixteen per run (four lanes of four components), then a
    // random sample.
    std::mt19937 rng(7);
    // The pairs are rounded up to whole batches before the random ones are added. The 26 integer
    // edges give 676 pairs, so 43 batches plus 4, and the last 12 places of the 43rd are already
    // random. The 24 float edges give 576 pairs, exactly 36 batches plus 4.
    const size_t pairs = k.scale > 0 ? 0 : n * n;
    const size_t runs = (pairs + 15) / 16 + (k.scale > 0 ? 16 : 4);
    std::string mismatches;
    // Stops once about 2000 characters of mismatches have gathered, so a broken expansion does not
    // flood the log.
    for (size_t run = 0; run < runs && mismatches.size() < 2000; ++run) {
        std::vector<std::array<ULONG, 4>> in[4];
        for (ULONG lane = 0; lane < 4; ++lane) {
            in[lane].resize(3);
            for (ULONG comp = 0; comp < 4; ++comp) {
                // Numbers every component of every lane in every run consecutively, so each p
                // below pairs stands for one distinct pair of edge values.
                const size_t p = run * 16 + lane * 4 + comp;
                for (ULONG i = 0; i < 3; ++i) {
                    // As an edge pair, p = 53 with 26 values takes entries 2, 1 and 10:
                    // 0xFFFFFFFF, 1 and 32. Past the pairs, scaled rows draw from [-scale, scale],
                    // other float rows draw from [-1, 1] times a power of two between 2^-8 and
                    // 2^31, and integer rows take any 32-bit word. The generator's seed is fixed,
                    // so a failure repeats on the next run.
                    ULONG v;
                    if (p < pairs)
                        v = values[i == 0 ? p / n : i == 1 ? p % n : (p * 7 + 3) % n];
                    else if (k.scale > 0)
                        v = bits(k.scale * (static_cast<float>(rng() % 20001) / 10000.0f - 1.0f));
                    else if (k.floats)
                        v = bits(std::ldexp(static_cast<float>(rng() % 20001) / 10000.0f - 1.0f,
                                            static_cast<int>(rng() % 40) - 8));
                    else
                        v = static_cast<ULONG>(rng());
                    // Needed here as well as on the table, because the random draws are signed.
                    if (k.positive)
                        v &= 0x7FFFFFFFu;
                    in[lane][i][comp] = v;
                }
            }
        }
        mismatches += runOnce(c, in, k.tolerance);
    }
    EXPECT_EQ(mismatches, "") << c.lists;
}

// Rows with more results than the two outputs fold them together with xor. A comparison yields 0
// or 0xFFFFFFFF; doubling r2 turns the latter into 0xFFFFFFFE, so r2 and r3 combine into four
// distinct words (0, 0xFFFFFFFF, 0xFFFFFFFE, 1) and an error in either one shows. An operand
// written as null checks that an expansion works with one of its results unwanted.
const IntCase kIntCases[] = {
    {"iadd", {"iadd %0, $0, $1"}},
    {"iadd_negated_source", {"iadd %0, $0, -$1"}},
    {"iadd_absolute_sources", {"iadd %0, |$0|, -|$1|"}},
    {"iadd_folded_immediate", {"iadd %0.xz, $0.yxwz, l(-3, 5, -3, 5)"}},
    {"iadd_wide_immediate", {"iadd %0, $0, l(0x12345, 0x12345, 0x12345, 0x12345)"}},
    {"iadd_swapped_immediate", {"iadd %0, l(7, 7, 7, 7), $0"}},
    {"imax_imin", {"imax %0, $0, $1", "imin %1, $0, l(-7, -7, -7, -7)"}},
    {"umax_umin", {"umax %0, $0, l(65535, 65535, 65535, 65535)", "umin %1, l(9, 9, 9, 9), $0"}},
    {"umin_umax_registers", {"umin %0, $0, $1", "umax %1, $1, $0"}},
    {"shifts_by_register", {"ishl %0, $0, $1", "ishr %1, $0, $1"}},
    {"shifts_by_large_counts", {"ishl %0, $0, l(33, 33, 33, 33)", "ishr %1.xy, $0, l(35, 63, 35, 63)"}},
    {"ushr", {"ushr %0, $0, $1", "ushr %1, $0, l(31, 31, 31, 31)"}},
    {"xor_not", {"xor %0, $0, $1", "not %1, $0"}},
    {"ineg", {"ineg %0, $0", "ineg %1, -$1"}},
    {"signed_compares",
     {"ieq r0, $0, $1", "ige r1, $0, $1", "ilt r2, $0, $1", "ine r3, $0, $1", "xor %0, r0, r1",
      "iadd r2, r2, r2", "xor %1, r2, r3"}},
    {"unsigned_compares", {"ult %0, $0, $1", "uge %1, $0, $1"}},
    {"compare_equal_inputs", {"ieq %0, $0, $0", "ult %1.yw, $1, $1"}},
    {"movc", {"movc %0, $0, $1, $2", "movc %1.xz, $1.yxwz, $0, $2"}},
    {"imul_both_halves", {"imul %0, %1, $0, $1"}},
    {"imul_low_only", {"imul null, %1, $0, $1"}},
    {"imul_high_only", {"imul %0, null, $0, $1"}},
    {"umul_both_halves", {"umul %0, %1, $0, $1"}},
    {"umul_split_masks", {"umul %0.xy, %1.zw, $0, $1"}},
    {"umul_high_only", {"umul %0.yzw, null, $0, $1"}},
    {"imad", {"imad %0, $0, $1, $2", "imad %1, -$0, $1, $2"}},
    {"umad", {"umad %0, $0, $1, $2"}},
    {"udiv_both", {"udiv %0, %1, $0, $1"}},
    {"udiv_quotient_only", {"udiv %0.xzw, null, $0, $1"}},
    {"udiv_remainder_only", {"udiv null, %1, $0, $1"}},
    {"itof_utof", {"itof %0, $0", "utof %1, $0"}},
    {"ftoi_ftou", {"ftoi %0, $0", "ftou %1, $0"}, true},
    {"float_compares",
     {"eq r0, $0, $1", "ge r1, $0, $1", "lt r2, $0, $1", "ne r3, $0, $1", "xor %0, r0, r1", "iadd r2, r2, r2",
      "xor %1, r2, r3"},
     true},
    {"rounding",
     {"round_ne %0.xy, $0", "round_ni %0.zw, $0", "round_pi %1.xy, $0", "round_z %1.zw, $0"},
     true},
    {"div", {"div %0, $0, $1"}, true, 0x1p-20},
    {"sqrt_saturated", {"sqrt %0, $0", "sqrt_sat %1, $1"}, true, 0x1p-20, true},
    {"dp2", {"dp2 %0, $0, $1", "dp2 %1.yz, $1, $0.yxwz"}, true, 0x1p-20},
    // The compiler's own opcodes from 0x280 (token opcodes from 0x200).
    {"exp_e", {"op0x203 %0, $0"}, true, 0x1p-20, false, 4},
    {"log_e", {"op0x204 %0, $0"}, true, 0x1p-20, true, 8},
    {"sign_of", {"op0x205 %0, $0", "op0x205 %1.xw, -$1"}, true},
    {"floored_mod", {"op0x206 %0, $0, $1"}, true, 0x1p-19, false, 8},
    {"lerp", {"op0x207 %0, $0, $1, $2"}, true, 0x1p-20, false, 4},
    {"step", {"op0x208 %0, $0, $1", "op0x208 %1, $0, $0"}, true},
    {"smooth_step", {"op0x209 %0, $0, $1, $2"}, true, 0x1p-18, false, 2},
    {"normalise_2_3", {"op0x20b %0, $0", "op0x20c %1, $1"}, true, 0x1p-20, false, 3},
    {"normalise_4", {"op0x20d %0, $0", "op0x20d %1.yw, $1"}, true, 0x1p-20, false, 3},
    {"any_all", {"op0x20e %0, $0", "op0x20f %1, $1.yxzw"}},
    {"sign_magnitude_divide",
     {"op0x223 %0, $0, $1, $2, $2"},
     false,
     -1,
     false,
     0,
     [](IlInstr &n) {
         // The hook visits every instruction of the program, so the others must pass through
         // untouched. Token opcode 0x223 arrives as IL opcode 0x2A3, following the offset from
         // 0x200 to 0x280.
         if (n.opcode != 0x2A3)
             return;
         // The program text names one destination only. The second is made from a copy of the
         // first, keeping its register file and write mask, and then moved to register 1, so the
         // result can be read from o1.
         n.dst[1] = n.dst[0];
         n.dst[1].reg = 1;
     }},
    {"sincos_both", {"sincos %0, %1, $0"}, true, 2e-3, false, 100},
    {"sincos_sine_only", {"sincos %0.xzw, null, $0"}, true, 2e-3, false, 100},
    {"sincos_cosine_only", {"sincos null, %1, $0"}, true, 2e-3, false, 3},
};

// Every row runs once for each version. GoogleTest wants unique names made of letters, digits and
// underscores, which the row names have to respect; the "iadd" row becomes "iadd_vs" and
// "iadd_gs".
INSTANTIATE_TEST_SUITE_P(Rows, Integer,
                         ::testing::Combine(::testing::ValuesIn(kIntCases),
                                            ::testing::Values("vs_4_0", "gs_4_0")),
                         [](const ::testing::TestParamInfo<std::tuple<IntCase, const char *>> &i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    (std::string(std::get<1>(i.param)) == "gs_4_0" ? "gs" : "vs");
                         });

// ---- The emitted lists ----------------------------------------------------------

class IntegerLists : public ::testing::Test
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }

    // These tests never execute the program; they look only at the nodes selection emitted.
    static Captured compile(const char *version, const std::vector<std::string> &lines)
    {
        ScOptions options = testOptions();
        return compileSm4(version, lines, &options);
    }
    // Compares the whole opcode word and keeps list order, which the tests below use when they
    // index the result. The pointers lead into c.eu.nodes, so the Captured must outlive the
    // returned vector.
    static std::vector<const EuInstr *> withWord(const Captured &c, ULONG word)
    {
        std::vector<const EuInstr *> v;
        for (const EuInstr &n : c.eu.nodes)
            if (n.opcode == word)
                v.push_back(&n);
        return v;
    }
};

TEST_F(IntegerLists, ShiftCountsAreMaskedToFiveBitsAndFolded)
{
    const Captured c = compile("gs_4_0", {"ishl o0, v[0][0], l(33, 33, 33, 33)"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const auto shifts = withWord(c, 0x82431029u); // SHLI
    ASSERT_EQ(shifts.size(), 1u) << c.lists;
    EXPECT_EQ(shifts[0]->src[1].kind, EU_KIND_IMMEDIATE);
    // The immediate's value is held in reg: 33 & 31 = 1.
    EXPECT_EQ(shifts[0]->src[1].reg, 1u);
    // The count has to be folded into the shift itself, not loaded into a register first.
    EXPECT_TRUE(withWord(c, EU_MOVIMM).empty()) << c.lists;
}

TEST_F(IntegerLists, SignedWordsCarryTheMarkerAndUnsignedOnesDoNot)
{
    const Captured c = compile("vs_4_0", {"imax o0.x, v0.x, v1.x", "umax o1.x, v0.x, v1.x"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // Both instructions select the same opcode word, so only the flag tells them apart. The first
    // node belongs to the imax because the list follows program order.
    const auto words = withWord(c, 0x8287090Du); // IMAX
    ASSERT_EQ(words.size(), 2u) << c.lists;
    EXPECT_NE(words[0]->flags & EU_F_SIGNED, 0u);
    EXPECT_EQ(words[1]->flags & EU_F_SIGNED, 0u);
}

TEST_F(IntegerLists, ComparisonOfTwoComponentsTestsTwoPredicates)
{
    const Captured c = compile("ps_4_0", {"ilt o0.xz, v0, v1"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const auto compares = withWord(c, EU_ICMP);
    const auto selects = withWord(c, EU_SEL);
    ASSERT_EQ(compares.size(), 2u) << c.lists;
    ASSERT_EQ(selects.size(), 2u) << c.lists;
    // The x and z results differ in general. With a shared predicate register, a select could read
    // the outcome of the other component.
    EXPECT_NE(compares[0]->dst.reg, compares[1]->dst.reg);
    EXPECT_EQ(selects[0]->src[2].reg, compares[0]->dst.reg);
    EXPECT_EQ(selects[1]->src[2].reg, compares[1]->dst.reg);
}

TEST_F(IntegerLists, SqrtSaturatesTheReciprocalOnly)
{
    const Captured c = compile("gs_4_0", {"sqrt_sat o0, v[0][0]"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const auto rsq = withWord(c, 0xC0031301u), rcp = withWord(c, EU_RCP);
    ASSERT_EQ(rsq.size(), 1u);
    ASSERT_EQ(rcp.size(), 1u);
    // The root is formed as the reciprocal of the reciprocal root, and clamping the first step
    // would spoil it. For 0.25 the reciprocal root is 2; clamped to 1 it would give a root of 1
    // instead of 0.5.
    EXPECT_EQ(rsq[0]->dst.resultModifier & 1, 0u);
    EXPECT_EQ(rcp[0]->dst.resultModifier & 1, 1u);
}

TEST_F(IntegerLists, Dp2IntoItsOwnSourceGoesThroughATemporaryToEveryComponent)
{
    const Captured c = compile("vs_4_0", {"mov r0, v0", "dp2 r0.xyz, v1, r0", "mov o0, r0"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // Four moves of v0 into r0, the product and its multiply-add into a
    // temporary, three broadcasts (the first component's too), four moves
    // of r0 into o0.
    EXPECT_EQ(withWord(c, EU_FMUL).size(), 1u) << c.lists;
    // 4 + 3 + 4 = 11. Writing the first component straight into r0 would need one broadcast fewer
    // and give 10.
    EXPECT_EQ(withWord(c, EU_FMOV).size(), 11u) << c.lists;
}

// The low 32 bits of a product are the same for signed and unsigned factors: 0xFFFFFFFF * 3 ends
// in 0xFFFFFFFD, which is also -3. Correcting for the sign therefore concerns only the high word,
// which this program discards.
TEST_F(IntegerLists, ProductWithoutHighWordStillExpandsWholeAndWritesTheLowWord)
{
    const Captured c = compile("vs_4_0", {"imul null, o1.x, v0.x, v1.x"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(withWord(c, 0x92070907u).size(), 1u) << c.lists; // IMULHH
    EXPECT_EQ(withWord(c, 0x8E8F0A40u).size(), 1u) << c.lists; // IADDC of the middle carry only
    EXPECT_TRUE(withWord(c, EU_ICMPI).empty()) << c.lists;     // no sign correction
}

// The arena's plan for the multiply-add and divide expansions covers the
// nodes selection emits for one instruction writing a whole register (the
// program's return is the one node beside it).
struct PlannedCase {
    const char *name;
    const char *line;
    // Has to be the opcode that line parses to. It serves only to look up the estimate, so a wrong
    // number would measure the nodes against another instruction's plan.
    ULONG opcode; // IL
};
class PlannedNodes : public ::testing::TestWithParam<PlannedCase>
{
};
TEST_P(PlannedNodes, CoverAWholeRegisterInstruction)
{
    TestHeap::get().reset();
    ScOptions options = testOptions();
    const Captured c = compileSm4("vs_4_0", {GetParam().line, "ret"}, &options);
    // Done before the assertions so that a failing one cannot skip it; from here on the test reads
    // only what Captured holds.
    TestHeap::get().reset();
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    const ScSizeEstimate *row = scSizeEstimateRow(GetParam().opcode);
    ASSERT_NE(row, nullptr);
    // The estimate must be one that grows with the number of components written, or the factor of
    // four below would not apply.
    EXPECT_EQ(row->scaleByMask, 1u);
    // An upper bound, not an exact count: an estimate of 10 per component would allow up to 40
    // nodes beside the return. An expansion that grows past its row fails here, and the row must
    // be raised with it.
    EXPECT_LE(c.eu.nodes.size() - 1, 4 * row->euPerComponent) << c.lists;
}
// Every line writes all four components, the largest case for its opcode, and the udiv asks for
// quotient and remainder together.
INSTANTIATE_TEST_SUITE_P(Rows, PlannedNodes,
                         ::testing::Values(PlannedCase{"Umad", "umad o0, v0, v1, v2", 210},
                                           PlannedCase{"Imad", "imad o0, v0, v1, v2", 163},
                                           PlannedCase{"Div", "div o0, v0, v1", 142},
                                           PlannedCase{"Udiv", "udiv o0, o1, v0, v1", 206}),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
