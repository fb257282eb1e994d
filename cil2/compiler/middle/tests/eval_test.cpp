// Constant evaluation of EU operations: the scalar folders against the host's
// own routines, the modifiers and the evaluator's rules on their edge values,
// and every word the shader unit also computes against it on random operands.
#include "compiler/core/tests/test_client.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/eval/eval.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/compile_capture.h"
#include "compiler/testing/pass_check.h"
#include "sim/shader_unit.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

ULONG W(float f)
{
    ULONG w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

float F(ULONG w)
{
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

constexpr ULONG kNaN = 0x7FC00000u, kInf = 0x7F800000u, kNegInf = 0xFF800000u;

// Operands that reach the rules' edges, mixed with random words.
ULONG EvalOperand(std::mt19937 &rng)
{
    static const ULONG kEdges[] = {0,          0x80000000u, kNaN,        0xFFC00001u, kInf,       kNegInf,
                                   W(1.0f),    W(-1.0f),    W(0.5f),     W(2.5f),     W(-2.5f),   W(3.0e9f),
                                   W(-3.0e9f), 0x00000001u, 0x807FFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 31,
                                   32,         33,          W(8388608.0f), W(-0.25f), 5,          0xFFFFFFFBu};
    const ULONG pick = rng() % 4;
    if (pick == 0)
        return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
    if (pick == 1) // small integers
        return static_cast<ULONG>(static_cast<int>(rng() % 64) - 32);
    if (pick == 2) // floats of moderate size
        return W(std::ldexp(static_cast<float>(rng() % 20001) / 10000.0f - 1.0f, static_cast<int>(rng() % 40) - 20));
    return static_cast<ULONG>(rng());
}

bool Eval(ULONG op, ULONG out[4], const ULONG s0[4], const ULONG s1[4], const ULONG s2[4], bool sign = false,
          LONG cond = 0, LONG aux1 = 0)
{
    ULONG src[3][4];
    std::memcpy(src[0], s0, 16);
    std::memcpy(src[1], s1, 16);
    std::memcpy(src[2], s2, 16);
    return scEvalConstInstr(aux1, op, out, sign, cond, src);
}

TEST(EvalScalar, RoundingExpLogAndConversions)
{
    struct Case {
        ULONG (*fn)(ULONG);
        ULONG in, out;
    };
    const Case cases[] = {
        {scFoldRoundNe, W(2.5f), W(2.0f)},    {scFoldRoundNe, W(-2.5f), W(-2.0f)},
        {scFoldRoundNe, W(3.5f), W(4.0f)},    {scFoldRoundNe, W(-0.5f), W(-0.0f)},
        {scFoldRoundZ, W(-1.7f), W(-1.0f)},   {scFoldRoundPi, W(1.1f), W(2.0f)},
        {scFoldRoundPi, W(-0.5f), W(-0.0f)},  {scFoldRoundNi, W(-1.1f), W(-2.0f)},
        {scFoldRoundNe, W(3.0e9f), W(3.0e9f)}, {scFoldRoundZ, W(3.0e9f), W(3.0e9f)},
        {scFoldRoundPi, W(3.0e9f), W(3.0e9f)}, {scFoldRoundNi, W(3.0e9f), W(3.0e9f)},
        {scFoldRoundNe, kInf, kInf},           {scFoldRoundZ, kNegInf, kNegInf},
        {scFoldRoundPi, 0xFFC00001u, 0xFFC00001u}, {scFoldRoundNi, kNaN, kNaN},
        {scFoldExp2, kNegInf, 0},              {scFoldExp2, W(3.0f), W(8.0f)},
        {scFoldExp2, kInf, kInf},              {scFoldExp2, kNaN, kNaN},
        {scFoldLog2, 0, kNegInf},              {scFoldLog2, W(8.0f), W(3.0f)},
        {scFoldFtoi, kNaN, 0},                 {scFoldFtoi, W(3.0e9f), 0x7FFFFFFFu},
        {scFoldFtoi, W(-3.0e9f), 0x80000000u}, {scFoldFtoi, W(-2.9f), 0xFFFFFFFEu},
        {scFoldFtou, W(-1.0f), 0},             {scFoldFtou, W(5.0e9f), 0xFFFFFFFFu},
        {scFoldFtou, kNaN, 0},                 {scFoldFtou, W(4.0e9f), 4000000000u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << std::hex << c.in;
    EXPECT_TRUE(std::isnan(F(scFoldSqrt(W(-1.0f)))));
    EXPECT_TRUE(std::isnan(F(scFoldLog2(W(-1.0f)))));
}

// The four roundings equal the host's under each rounding mode, and the
// square root and logarithm equal the host's, on random floats.
TEST(EvalScalar, AgreesWithHostRoutines)
{
    std::mt19937 rng(71);
    struct Mode {
        int fe;
        ULONG (*fn)(ULONG);
    };
    const Mode modes[] = {{FE_TONEAREST, scFoldRoundNe},
                          {FE_TOWARDZERO, scFoldRoundZ},
                          {FE_UPWARD, scFoldRoundPi},
                          {FE_DOWNWARD, scFoldRoundNi}};
    std::vector<ULONG> values(4000);
    for (ULONG &v : values)
        v = EvalOperand(rng);
    for (const Mode &m : modes) {
        std::vector<ULONG> host(values.size());
        const int saved = std::fegetround();
        std::fesetround(m.fe);
        for (size_t i = 0; i < values.size(); ++i)
            host[i] = W(std::nearbyint(F(values[i])));
        std::fesetround(saved);
        for (size_t i = 0; i < values.size(); ++i) {
            if (std::isnan(F(values[i])))
                EXPECT_EQ(m.fn(values[i]), values[i]);
            else
                EXPECT_EQ(m.fn(values[i]), host[i]) << std::hex << values[i] << " mode " << m.fe;
        }
    }
    for (ULONG v : values) {
        if (std::isnan(F(v)))
            continue;
        EXPECT_EQ(scFoldSqrt(v), W(std::sqrt(F(v)))) << std::hex << v;
        const float l = std::log2(F(v)), mine = F(scFoldLog2(v));
        if (std::isnan(l))
            EXPECT_TRUE(std::isnan(mine));
        else if (std::isinf(l))
            EXPECT_EQ(mine, l) << std::hex << v;
        else // the float routine against the correctly rounded one
            EXPECT_LE(std::fabs(mine - l), std::fabs(std::nextafter(l, 1e30f) - l)) << std::hex << v;
    }
}

TEST(EvalModifiers, SourceShiftAndResultModifiers)
{
    struct Case {
        bool integer;
        ULONG modifier, in, out;
    };
    const Case cases[] = {
        {false, 2, 0, 0x80000000u},          {false, 2, 0x80000000u, 0},
        {false, 2, W(-3.0f), W(3.0f)},       {false, 2, kNaN, 0xFFC00000u},
        {false, 3, 0x80000000u, 0},          {false, 3, W(2.0f), W(-2.0f)},
        {false, 1, W(1.5f), W(-1.5f)},       {false, 7, W(1.5f), W(1.5f)},
        {true, 2, 0x80000000u, 0x80000000u}, {true, 2, 0xFFFFFFFBu, 5},
        {true, 1, 5, 0xFFFFFFFBu},           {true, 3, 5, 0xFFFFFFFBu},
        {true, 3, 0xFFFFFFFBu, 0xFFFFFFFBu}, {true, 2, 0, 0},
    };
    for (const Case &c : cases) {
        ULONG v[4] = {c.in, c.in, c.in, c.in};
        scApplyConstModifier(v, c.integer, c.modifier);
        for (ULONG w : v)
            EXPECT_EQ(w, c.out) << std::hex << c.in << " modifier " << c.modifier;
    }
    ULONG v[4] = {W(1.0f), W(-2.0f), W(3.0f), W(0.5f)};
    scApplyResultShift(v, 13);
    EXPECT_EQ(v[1], W(-0.25f));
    scApplyResultShift(v, 4);
    EXPECT_EQ(v[2], W(0.375f));
    ULONG s[4] = {W(1.5f), kNaN, W(-0.5f), W(0.25f)};
    scApplyResultModifier(s, 1);
    EXPECT_EQ(s[0], W(1.0f));
    EXPECT_EQ(s[1], W(0.0f));
    EXPECT_EQ(s[2], W(0.0f));
    EXPECT_EQ(s[3], W(0.25f));
    ULONG r[4] = {W(0.75f), 1, 2, 3};
    scApplyResultModifier(r, 16);
    EXPECT_EQ(r[0], W(-3.0f));
    EXPECT_EQ(r[1], 1u);
}

// The evaluator's rules on their edge values, one row per rule.
TEST(EvalInstr, RuleVectors)
{
    struct Case {
        const char *name;
        ULONG op, a, b, c;
        bool sign;
        LONG cond, aux1;
        ULONG out;
    };
    const Case cases[] = {
        {"FRC -0.25", 0xC0031320u, W(-0.25f), 0, 0, false, 0, 0, W(0.75f)},
        {"FTOI 3e9", 0xC0031329u, W(3.0e9f), 0, 0, true, 0, 0, 0x80000000u},
        {"FTOI NaN", 0xC0031329u, kNaN, 0, 0, true, 0, 0, 0x80000000u},
        {"FTOI -7.9", 0xC0031329u, W(-7.9f), 0, 0, true, 0, 0, 0xFFFFFFF9u},
        {"FTOU 3e9", 0xC0031329u, W(3.0e9f), 0, 0, false, 0, 0, 3000000000u},
        {"FTOU -0.5", 0xC0031329u, W(-0.5f), 0, 0, false, 0, 0, 0},
        {"FTOU -1", 0xC0031329u, W(-1.0f), 0, 0, false, 0, 0, 0x80000000u},
        {"FTOU 5e9", 0xC0031329u, W(5.0e9f), 0, 0, false, 0, 0, 0x80000000u},
        {"FTOU NaN", 0xC0031329u, kNaN, 0, 0, false, 0, 0, 0x80000000u},
        {"ITOF -3", 0xC2031328u, 0xFFFFFFFDu, 0, 0, true, 0, 0, W(-3.0f)},
        {"UTOF high", 0xC2031328u, 0xFFFFFF00u, 0, 0, false, 0, 0, W(4294967040.0f)},
        {"ADD denormal", 0xC0070800u, 0x80000001u, 0, 0, false, 0, 0, 0},
        {"IADD denormal bits", 0x868F0A00u, 0x00000001u, 1, 0, false, 0, 0, 2},
        {"MOV denormal", 0x8003102Fu, 0x00000001u, 0, 0, false, 0, 0, 1},
        {"FMOV denormal", 0xD003132Au, 0x807FFFFFu, 0, 0, false, 0, 0, 0x807FFFFFu},
        {"MAX NaN,1", 0xC0070807u, kNaN, W(1.0f), 0, false, 0, 0, W(1.0f)},
        {"MAX 1,NaN", 0xC0070807u, W(1.0f), kNaN, 0, false, 0, 0, kNaN},
        {"MIN NaN,1", 0xC0070808u, kNaN, W(1.0f), 0, false, 0, 0, W(1.0f)},
        {"MIN 1,NaN", 0xC0070808u, W(1.0f), kNaN, 0, false, 0, 0, kNaN},
        {"CLAMP NaN", 0xC0070806u, kNaN, W(2.0f), 0, false, 0, 0, 0},
        {"CLAMP 3 into 2", 0xC0070806u, W(3.0f), W(2.0f), 0, false, 0, 0, W(2.0f)},
        {"FCMP NE NaN", 0xC0070818u, kNaN, W(1.0f), 0, false, 5, 0, 1},
        {"FCMP EQ NaN", 0xC0070818u, kNaN, kNaN, 0, false, 2, 0, 0},
        {"FCMP GE", 0x81061800u, W(2.0f), W(2.0f), 0, false, 3, 0, 1},
        {"ICMP signed LT", 0x82870920u, 0xFFFFFFFFu, 1, 0, true, 4, 0, 1},
        {"ICMP unsigned LT", 0x82870920u, 0xFFFFFFFFu, 1, 0, false, 4, 0, 0},
        {"ICMP LE equal", 0x83061B00u, 7, 7, 0, false, 6, 0, 1},
        {"IMAD wraps", 0x82078000u, 0x10000u, 0x10000u, 5, false, 0, 0, 5},
        {"IMUL16 signed low", 0x92870904u, 0xFFFF, 0x0002, 0, true, 0, 0, 0xFFFFFFFEu},
        {"IMUL16 unsigned low", 0x82431005u, 0x1FFFF, 0x0002, 0, false, 0, 0, 0x1FFFEu},
        {"IMUL16 high low", 0x82431006u, 0x00030000u, 0x10005u, 0, false, 0, 0, 15},
        {"IMUL16 low high", 0x92070905u, 0x8000, 0x80000000u, 0, true, 0, 0, 0x40000000u},
        {"IMUL16 high high", 0x92070907u, 0x00020000u, 0x00030000u, 0, false, 0, 0, 6},
        {"ISHL by 33", 0x8287090Au, 1, 33, 0, false, 0, 0, 2},
        {"USHR logical", 0x8243102Au, 0x80000000u, 31, 0, false, 0, 0, 1},
        {"ISHR arithmetic", 0x8287090Bu, 0x80000000u, 31, 0, true, 0, 0, 0xFFFFFFFFu},
        {"IMAX signed", 0x8287090Du, 0xFFFFFFFFu, 1, 0, true, 0, 0, 1},
        {"UMAX", 0x8287090Du, 0xFFFFFFFFu, 1, 0, false, 0, 0, 0xFFFFFFFFu},
        {"IMIN signed", 0x82431033u, 0xFFFFFFFFu, 1, 0, true, 0, 0, 0xFFFFFFFFu},
        {"ICLAMP -5,10", 0x8243102Bu, 0xFFFFFFFBu, 10, 0, true, 0, 0, 0},
        {"ICLAMP 12,10", 0x8287090Cu, 12, 10, 0, true, 0, 0, 10},
        {"UCLAMP", 0x8287090Cu, 0xFFFFFFFBu, 10, 0, false, 0, 0, 10},
        {"AND aux -4", 0x824B1240u, 0xFFFFFFFFu, 0x80000000u, 0, false, 0, -4, 0x08000000u},
        {"IADD aux -4", 0x868F0A00u, 0, 0x80000000u, 0, false, 0, -4, 0xF8000000u},
        {"ISUB aux 33", 0x868F0A80u, 10, 1, 0, false, 0, 33, 8},
        {"OR aux min", 0x824B1280u, 0, 0x80000000u, 0, false, 0, static_cast<LONG>(0x80000000u), 0x80000000u},
        {"NOR", 0x828F0B00u, 0xF0F0F0F0u, 0x0F0F0000u, 0, false, 0, 0, 0x00000F0Fu},
        {"XOR aux 4", 0x828F0BC0u, 0xFFu, 0x0Fu, 0, false, 0, 4, 0x0Fu},
        {"MOVC takes c.x", 0x82070300u, 1, 2, 0, false, 0, 0, 2},
        {"address move", 0x8242103Cu, 0xFFFu, 2, 0, false, 0, 0, 1},
        {"MAD saturated", 0x80070100u, W(0.75f), W(2.0f), 0, false, 0, 0, W(1.0f)},
        {"MAD", 0x80070000u, W(0.75f), W(2.0f), W(-3.0f), false, 0, 0, W(-1.5f)},
        {"RCP 0", 0xC0031300u, 0x80000000u, 0, 0, false, 0, 0, kNegInf},
        {"RSQ 4", 0xC0031301u, W(4.0f), 0, 0, false, 0, 0, W(0.5f)},
        {"FRC inf", 0xC0031320u, kInf, 0, 0, false, 0, 0, kNaN},
        {"EXP -inf", 0xC0031303u, kNegInf, 0, 0, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const ULONG s0[4] = {c.a, c.a, c.a, c.a}, s1[4] = {c.b, c.b, c.b, c.b};
        // MOVC reads c.x alone: the other components of source 2 are set.
        const ULONG rest = c.op == 0x82070300u ? 1 : c.c;
        const ULONG s2[4] = {c.c, rest, rest, rest};
        ULONG out[4] = {};
        ASSERT_TRUE(Eval(c.op, out, s0, s1, s2, c.sign, c.cond, c.aux1)) << c.name;
        for (ULONG w : out) {
            if (std::isnan(F(c.out)))
                EXPECT_TRUE(std::isnan(F(w))) << c.name;
            else
                EXPECT_EQ(w, c.out) << c.name << std::hex << " got " << w;
        }
    }
}

TEST(EvalInstr, VectorFormsAndUnhandledWords)
{
    const ULONG a[4] = {W(1.0f), W(2.0f), W(3.0f), W(4.0f)}, b[4] = {W(5.0f), W(6.0f), W(7.0f), W(8.0f)};
    const ULONG zero[4] = {};
    ULONG out[4] = {};
    const struct {
        ULONG op;
        float dot;
    } dots[] = {{0xC0070803u, 17.0f}, {0xC0070804u, 38.0f}, {0xC0070805u, 70.0f}};
    for (const auto &d : dots) {
        ASSERT_TRUE(Eval(d.op, out, a, b, zero));
        for (ULONG w : out)
            EXPECT_EQ(w, W(d.dot)) << std::hex << d.op;
    }
    // Swizzling move: z, w, x, y.
    const ULONG sw[4] = {0x4E, 0, 0, 0};
    ASSERT_TRUE(Eval(0x82431035u, out, a, sw, zero));
    EXPECT_EQ(out[0], a[2]);
    EXPECT_EQ(out[1], a[3]);
    EXPECT_EQ(out[2], a[0]);
    EXPECT_EQ(out[3], a[1]);
    // Select: c = (0, 1, 1, 1) gives b everywhere.
    const ULONG c[4] = {0, 1, 1, 1};
    ASSERT_TRUE(Eval(0x82070300u, out, a, b, c));
    EXPECT_EQ(std::vector<ULONG>(out, out + 4), std::vector<ULONG>(b, b + 4));
    // Words left alone keep the result as it was: the unevaluated move, an
    // unknown word, a comparison with a code outside 1-6.
    const struct {
        ULONG op;
        LONG cond;
    } left[] = {{0x8043102Cu, 0}, {0x12345678u, 0}, {0xC0070818u, 7}, {0x82870920u, 0}};
    for (const auto &l : left) {
        ULONG keep[4] = {11, 12, 13, 14};
        EXPECT_FALSE(Eval(l.op, keep, a, b, zero, false, l.cond)) << std::hex << l.op;
        EXPECT_EQ(keep[0], 11u);
        EXPECT_EQ(keep[3], 14u);
    }
}

// Every word the shader unit also computes, on random operands and random
// operand shifts, bit for bit: the unit reads the sources as given and
// applies its own denormal rule.
struct EvalWord {
    ULONG op;
    bool sign;
};

const EvalWord kEvalWords[] = {
        {0x8003102Fu, false}, {0x80211F80u, false}, {0xC003132Bu, false}, {0xD003132Au, false},
        {0xC0070800u, false}, {0xD0070801u, false}, {0x80070000u, false}, {0x80070100u, false},
        {0xC0070806u, false}, {0xC0070807u, false}, {0xC0070808u, false}, {0xC0031300u, false},
        {0xC0031301u, false}, {0xC0031302u, false}, {0xC0031303u, false}, {0xC0031320u, false},
        {0xC0031324u, false}, {0xC0031325u, false}, {0xC0031326u, false}, {0xC0031327u, false},
        {0xC0031329u, true},  {0xC0031329u, false}, {0xC2031328u, true},  {0xC2031328u, false},
        {0x82070300u, false}, {0x92870904u, false}, {0x92870904u, true},  {0x92070905u, true},
        {0x92870906u, false}, {0x92070907u, true},  {0x82431005u, false}, {0x82431005u, true},
        {0x82431006u, true},  {0x8287090Au, false}, {0x82431029u, false}, {0x8287090Bu, false},
        {0x8287090Bu, true},  {0x8243102Au, false}, {0x8243102Au, true},  {0x8287090Du, true},
        {0x8287090Du, false}, {0x82431033u, true},  {0x8287090Eu, false}, {0x8287090Cu, true},
        {0x8287090Cu, false}, {0x8243102Bu, true},  {0x868F0A00u, false}, {0x864B1180u, false},
        {0x828F0B00u, false}, {0x824B1240u, false}, {0x828F0B80u, false}, {0x824B12C0u, false},
        {0x82870920u, true},  {0x82870920u, false}, {0x82431020u, false}, {0xC0070818u, false},
    };

class EvalAgainstUnit : public ::testing::TestWithParam<EvalWord>
{
};

TEST_P(EvalAgainstUnit, RandomOperands)
{
    const EvalWord &w = GetParam();
    std::mt19937 rng(251 + w.op + (w.sign ? 1 : 0));
    for (int i = 0; i < 10000; ++i) {
        ULONG src[3][4];
        for (auto &v : src)
            for (ULONG &x : v)
                x = EvalOperand(rng);
        const LONG cond = static_cast<LONG>(1 + rng() % 6);
        // The operand shift as the word's 6-bit signed field holds it.
        const LONG aux1 = static_cast<LONG>(rng() % 64) - 32;
        ULONG in[3][4];
        std::memcpy(in, src, sizeof in);
        ULONG out[4] = {};
        ASSERT_TRUE(scEvalConstInstr(aux1, w.op, out, w.sign, cond, src)) << std::hex << w.op;
        for (ULONG c = 0; c < 4; ++c) {
            simhw::AluOperands ops;
            ops.opcode = w.op;
            for (ULONG k = 0; k < 3; ++k)
                ops.src[k] = in[k][c];
            // Select reads the first component of source 2 for all four.
            if (w.op == 0x82070300u)
                ops.src[2] = in[2][0];
            ops.condition = static_cast<uint32_t>(cond);
            ops.sign = w.sign;
            ops.sourceShift = static_cast<uint32_t>(aux1) & 63u;
            simhw::AluResult r;
            ASSERT_TRUE(simhw::ShaderAlu(ops, &r));
            // The saturating multiply-add saturates as a result modifier.
            const ULONG expect =
                w.op == 0x80070100u ? simhw::ShaderResultModifiers(r.value, 0, true) : r.value;
            // Which NaN an arithmetic operation passes on is the host's: any
            // NaN stands for any other.
            if (simhw::ShaderAluFloatResult(w.op) && std::isnan(F(expect)) && std::isnan(F(out[c])) &&
                w.op != 0xD003132Au && w.op != 0xC003132Bu)
                continue;
            ASSERT_EQ(out[c], expect) << std::hex << "word " << w.op << " sources " << in[0][c] << " "
                                      << in[1][c] << " " << in[2][c] << " code " << cond << " shift "
                                      << std::dec << aux1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Words, EvalAgainstUnit, ::testing::ValuesIn(kEvalWords),
                         [](const ::testing::TestParamInfo<EvalWord> &param) {
                             char name[32];
                             std::snprintf(name, sizeof name, "w%08lX%s", static_cast<unsigned long>(param.param.op),
                                           param.param.sign ? "s" : "");
                             return std::string(name);
                         });

// Folding equals running: an instruction on operands the compiler knows,
// compiled with constant propagation (which folds it) and without (the
// shader unit runs it), must write the same words. The operands sit on the
// edges the words treat specially: denormals, NaN, signed zeros,
// conversions out of range, shifts past 31, a zero divisor.
struct FoldCase {
    const char *instr;
    ULONG word; // an EU word the unfolded code runs and the folded one does not
    ULONG a[4], b[4], c[4];
};

constexpr ULONG kQNaN = 0x7FC00000u, kDen = 0x00000001u, kNegDen = 0x807FFFFFu, kNegZero = 0x80000000u;

const FoldCase kFoldCases[] = {
    {"add r3, r0, r1", 0xC0070800u, {kDen, kNegDen, W(1.5f), kInf}, {0, kNegZero, 0x00000003u, W(2.0f)}, {}},
    {"mul r3, r0, r1", 0xD0070801u, {0x00000003u, W(1.0e30f), kNegZero, W(2.0f)}, {W(1.0e30f), kDen, W(5.0f), W(3.0f)}, {}},
    {"mad r3, r0, r1, r2", 0xD0070801u, {W(0.75f), kDen, W(3.0f), kNegZero}, {W(2.0f), W(4.0f), kNegDen, W(1.0f)},
     {W(-1.5f), W(1.0f), W(0.5f), kNegZero}},
    {"dp3 r3, r0, r1", 0xD0070801u, {W(1.0f), W(2.0f), W(3.0f), 0}, {W(4.0f), kDen, W(6.0f), 0}, {}},
    {"max r3, r0, r1", 0xC0070807u, {kQNaN, W(1.0f), kNegZero, 0}, {W(1.0f), kQNaN, 0, kNegZero}, {}},
    {"min r3, r0, r1", 0xC0070808u, {kQNaN, W(1.0f), kNegZero, kDen}, {W(1.0f), kQNaN, 0, kNegZero}, {}},
    {"add_sat r3, r0, r1", 0xC0070800u, {kNegZero, kQNaN, W(0.5f), W(3.0f)}, {kNegZero, 0, W(0.25f), 0}, {}},
    {"ftoi r3, r0", 0xC0031329u, {W(3.0e9f), W(-3.0e9f), kQNaN, W(-7.9f)}, {}, {}},
    {"ftou r3, r0", 0xC0031329u, {W(3.0e9f), W(-0.5f), W(-1.0f), W(5.0e9f)}, {}, {}},
    {"itof r3, r0", 0xC2031328u, {0xFFFFFF00u, 0x80000000u, 7, 0x7FFFFFFFu}, {}, {}},
    {"utof r3, r0", 0xC2031328u, {0xFFFFFF00u, 0x80000000u, 7, 0x7FFFFFFFu}, {}, {}},
    {"ishr r3, r0, r1", 0x8287090Bu, {0x80000000u, 0xFFFFFFF0u, 5, 0xF0000000u}, {31, 2, 33, 4}, {}},
    {"ushr r3, r0, r1", 0x8287090Bu, {0x80000000u, 0xFFFFFFF0u, 5, 0xF0000000u}, {31, 2, 33, 4}, {}},
    {"ishl r3, r0, r1", 0x8287090Au, {1, 0xFFFFFFFFu, 3, 0x80000001u}, {33, 0, 31, 1}, {}},
    {"imax r3, r0, r1", 0x8287090Du, {0xFFFFFFFFu, 1, 0x80000000u, 5}, {1, 0xFFFFFFFFu, 0x7FFFFFFFu, 5}, {}},
    {"umin r3, r0, r1", 0x8287090Eu, {0xFFFFFFFFu, 1, 0x80000000u, 5}, {1, 0xFFFFFFFFu, 0x7FFFFFFFu, 5}, {}},
    {"div r3, r0, r1", 0xC0031300u, {W(1.0f), W(1.0f), W(3.0f), W(-2.0f)}, {kDen, kNegZero, W(3.0f), kInf}, {}},
    {"rsq r3, r0", 0xC0031301u, {W(2.0f), kNegDen, W(3.0f), W(-4.0f)}, {}, {}},
    {"log r3, r0", 0xC0031302u, {W(2.0f), kDen, W(10.0f), W(-1.0f)}, {}, {}},
    {"exp r3, r0", 0xC0031303u, {W(0.5f), kNegInf, W(-3.3f), kNegDen}, {}, {}},
    {"frc r3, r0", 0xC0031320u, {W(-0.25f), kInf, W(2.75f), kNegDen}, {}, {}},
    {"round_ne r3, r0", 0xC0031324u, {W(2.5f), W(-2.5f), W(3.0e9f), kNegDen}, {}, {}},
    {"round_pi r3, r0", 0xC0031326u, {W(1.1f), W(-0.5f), W(-1.1f), kDen}, {}, {}},
    {"udiv r3, null, r0, r1", 0xC0031300u, {0xFFFFFFFFu, 100, 7, 0x80000000u}, {1, 7, 0, 3}, {}},
    {"umul null, r3, r0, r1", 0x92870904u, {0xFFFFFFFFu, 0x12345678u, 0x10000u, 3}, {0xFFFFFFFFu, 0x9ABCDEF0u, 0x10000u, 5}, {}},
};

std::string FoldLiteral(const char *prefix, const ULONG v[4])
{
    char text[80];
    std::snprintf(text, sizeof text, "%s0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx%s", prefix,
                  static_cast<unsigned long>(v[0]), static_cast<unsigned long>(v[1]),
                  static_cast<unsigned long>(v[2]), static_cast<unsigned long>(v[3]), *prefix == 'l' ? ")" : "");
    return text;
}

// Both compiles of the tokens agree bit for bit; the word runs only in the
// unfolded one.
void ExpectFoldedAsRun(const std::vector<ULONG> &tokens, ULONG word, ULONG client)
{
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::sparseConstProp};
    TestHeap::get().reset();
    ScOptions o = passCheckOptions();
    o.clientCode = client;
    const sctest::PassCheckResult r = sctest::passCheck(
        tokens, o, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    TestHeap::get().reset();
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(programOpcodeCount(r.on.program, word), 0u);
    EXPECT_GT(programOpcodeCount(r.off.program, word), 0u);
}

TEST(EvalFoldsAsTheUnitRuns, KnownOperandsFoldToWhatTheUnitComputes)
{
    for (const FoldCase &f : kFoldCases) {
        SCOPED_TRACE(f.instr);
        Sm4Asm a("vs_4_0");
        a("dcl_input v0")("dcl_output o0")("dcl_temps 4");
        a(FoldLiteral("mov r0, l(", f.a))(FoldLiteral("mov r1, l(", f.b))(FoldLiteral("mov r2, l(", f.c));
        a(f.instr)("mov o0, r3")("ret");
        ExpectFoldedAsRun(a.end(), f.word, SC_CLIENT_D3D10);
    }
}

// A branch on known operands is taken or not as the unit decides it: float
// compares with NaN and denormal operands, one component per compile.
TEST(EvalFoldsAsTheUnitRuns, KnownBranchesGoWhereTheUnitGoes)
{
    const ULONG a[] = {kQNaN, W(1.0f), kDen, kNegDen, W(2.0f), kNegZero};
    const ULONG b[] = {W(1.0f), kQNaN, 0, kNegZero, W(2.0f), 0};
    for (const char *code : {"gt", "eq", "ge", "lt", "ne", "le"})
        for (size_t i = 0; i < sizeof a / sizeof a[0]; ++i) {
            SCOPED_TRACE(testing::Message() << code << " " << std::hex << a[i] << " " << b[i]);
            const ULONG va[4] = {a[i], 0, 0, 0}, vb[4] = {b[i], 0, 0, 0};
            D3D9Asm d("vs_3_0");
            d(FoldLiteral("def c0, ", va))(FoldLiteral("def c1, ", vb))("def c2, 1.0, 2.0, 3.0, 4.0")("dcl 0, v0");
            d(std::string("ifc_") + code + " c0.x, c1.x")("mov r0, c2")("else")("mov r0, c2.wzyx")("endif");
            d("mov oPos, r0");
            ExpectFoldedAsRun(d.end(), 0x81061800u, SC_CLIENT_D3D9);
        }
}

// Compares folded and run on the shader unit. The same program twice: its
// compare operands known (literals, defined constants, a temporary holding
// a literal) and read at run time (inputs, constants the client sets) with
// the same values. The results go on as masks (AND with a float, MOVC),
// as whole words (shifted, added as integers), as 1.0 or 0.0 factors
// (Direct3D 9 SLT and SGE) and as branch and break conditions. The whole
// compile's machine words of both must write the same output words on
// chips 13, 14 and 16, with the options of the test client (the scan's
// constant propagation off, so the compare reaches the EU folder) and as a
// client sets them (every gate on).
struct CompareIo {
    ULONG usage, index;
};
using CompareWords = std::array<ULONG, 4>;

const ScIoSlot *CompareSlot(const ScIoSlot *slots, ULONG count, const CompareIo &io)
{
    for (ULONG s = 0; s < count; ++s)
        for (const ScIoComponent &c : slots[s].c)
            if ((c.flags & SC_IOC_PRESENT) && c.usage == io.usage &&
                (c.flags >> SC_IOC_USAGE_INDEX_SHIFT) == io.index)
                return &slots[s];
    return nullptr;
}

// Compiles the tokens and runs their words on every lane with the given
// inputs and client constants; the output words, per output in order.
void RunCompareProgram(const std::vector<ULONG> &tokens, ScOptions o,
                       const std::vector<std::pair<CompareIo, CompareWords>> &inputs,
                       const std::vector<CompareWords> &constants, const std::vector<CompareIo> &outputs,
                       std::vector<CompareWords> *out)
{
    sctest::lastCompile() = {};
    TestHeap::get().reset();
    const ScPassTable table = sctest::capturingPasses();
    ASSERT_EQ(compileExactCopy(tokens, &o, table), S_OK);
    const sctest::CompileCapture &seen = sctest::lastCompile();
    ASSERT_FALSE(seen.words.empty());
    const sctest::EuProgram &eu = seen.allocated;
    simhw::ShaderUnit::Lane lane[simhw::ShaderUnit::kLanes];
    for (const auto &in : inputs) {
        const ScIoSlot *slot = CompareSlot(eu.inputs, SC_INPUT_SLOTS, in.first);
        if (slot == nullptr)
            continue; // an input the program no longer reads
        for (auto &l : lane)
            for (ULONG c = 0; c < 4; ++c)
                if (slot->c[c].hwNumber >= 0 && slot->c[c].hwNumber < LONG(simhw::ShaderUnit::kComponents))
                    l.temp[slot->c[c].hwNumber] = in.second[c];
    }
    simhw::ShaderUnit unit(
        [&seen](uint32_t at, uint64_t *w) {
            if (at >= seen.words.size())
                return false;
            *w = seen.words[at];
            return true;
        },
        [&](uint32_t reg, uint32_t c, uint32_t *w) {
            // What the compile defined is loaded over what the client set.
            if (reg < SC_CONST_GROUPS * 16u) {
                const ScConstGroup &g = eu.constants.groups[reg >> 4];
                const ULONG pos = 4 * (reg & 15) + (c & 3);
                if (g.valueMask[pos >> 5] & (1u << (pos & 31))) {
                    *w = g.values[pos];
                    return true;
                }
            }
            if (reg < constants.size()) {
                *w = constants[reg][c & 3];
                return true;
            }
            return false;
        });
    unit.SetStepBudget(1u << 18);
    ASSERT_TRUE(unit.Run(lane, simhw::ShaderUnit::kLanes)) << unit.Error();
    out->clear();
    for (const CompareIo &io : outputs) {
        const ScIoSlot *slot = CompareSlot(eu.outputs, SC_OUTPUT_SLOTS, io);
        ASSERT_NE(slot, nullptr) << "output " << io.usage << " " << io.index;
        for (const auto &l : lane) {
            CompareWords w{};
            for (ULONG c = 0; c < 4; ++c) {
                ASSERT_GE(slot->c[c].hwNumber, 0);
                w[c] = l.temp[slot->c[c].hwNumber];
            }
            out->push_back(w);
        }
    }
    TestHeap::get().reset();
}

// Both forms of a program on every chip and both option sets: the same words.
void ExpectFoldedComparesAsRun(const std::vector<ULONG> &known, const std::vector<ULONG> &runTime, bool sm4,
                               const std::vector<std::pair<CompareIo, CompareWords>> &inputs,
                               const std::vector<CompareWords> &constants, const std::vector<CompareIo> &outputs)
{
    for (ULONG chip : {13u, 14u, 16u})
        for (bool client : {false, true}) {
            SCOPED_TRACE(testing::Message() << "chip " << chip << (client ? ", the client's options" : ""));
            ScOptions o = testOptions(chip);
            if (client) {
                o.optL = o.optH = 0xFFFFFFFFu;
                scMaskOptionWords(&o);
            }
            o.vsFloatConstCount = 256;
            o.psFloatConstCount = 224;
            o.vsIntConstCount = o.psIntConstCount = 16;
            if (sm4) {
                o.clientCode = SC_CLIENT_D3D10;
                o.interfaceLevel = 10;
            }
            std::vector<CompareWords> folded, run;
            RunCompareProgram(known, o, inputs, constants, outputs, &folded);
            if (testing::Test::HasFatalFailure())
                return;
            RunCompareProgram(runTime, o, inputs, constants, outputs, &run);
            if (testing::Test::HasFatalFailure())
                return;
            ASSERT_EQ(folded.size(), run.size());
            // The first word that differs.
            for (size_t i = 0; i < run.size(); ++i)
                for (ULONG c = 0; c < 4; ++c)
                    ASSERT_EQ(folded[i][c], run[i][c])
                        << std::hex << "output " << i / simhw::ShaderUnit::kLanes << " lane "
                        << i % simhw::ShaderUnit::kLanes << " ." << "xyzw"[c];
        }
}

std::string CompareLiteral(const CompareWords &v)
{
    return FoldLiteral("l(", v.data());
}

// Operand pairs per compare family: below, equal and above in each vector,
// and the edges (NaN, denormals, signed zeros, the sign bit of integers).
struct CompareOperands {
    CompareWords a, b;
};

const CompareOperands kFloatOperands[] = {
    {{W(1.0f), W(2.0f), W(3.0f), W(-0.5f)}, {W(2.0f), W(2.0f), W(1.0f), W(-0.5f)}},
    {{kQNaN, W(1.0f), kDen, kNegZero}, {W(1.0f), kQNaN, 0, 0}},
    {{kNegDen, W(-2.0f), kInf, kQNaN}, {kDen, W(-3.0f), kInf, kQNaN}},
};
const CompareOperands kIntOperands[] = {
    {{1, 2, 3, 0xFFFFFFFFu}, {2, 2, 1, 1}},
    {{0x80000000u, 0x7FFFFFFFu, 0, 0xFFFFFFFEu}, {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu}},
};

// SM4: r0 = a OP b, from literals, from a temporary holding a literal, or
// from the inputs v0 and v1; o0 its mask on floats, o1 a MOVC on it, o2 the
// words shifted and added, o3 what branches and breaks on its components did.
std::vector<ULONG> Sm4CompareProgram(const char *op, const CompareOperands &v, int way)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0.xyzw")("dcl_input v1.xyzw")("dcl_output o0.xyzw")("dcl_output o1.xyzw");
    a("dcl_output o2.xyzw")("dcl_output o3.xyzw")("dcl_temps 6");
    if (way == 0)
        a(std::string(op) + " r0.xyzw, " + CompareLiteral(v.a) + ", " + CompareLiteral(v.b));
    else if (way == 1)
        a("mov r0.xyzw, " + CompareLiteral(v.a))(std::string(op) + " r0.xyzw, r0.xyzw, " + CompareLiteral(v.b));
    else
        a(std::string(op) + " r0.xyzw, v0.xyzw, v1.xyzw");
    a("and r1.xyzw, r0.xyzw, l(0x3f800000, 0x40000000, 0x40400000, 0x40800000)");
    a("movc r2.xyzw, r0.xyzw, l(5.0, 6.0, 7.0, 8.0), l(-1.0, -2.0, -3.0, -4.0)");
    a("ushr r3.xyzw, r0.xyzw, l(31, 30, 29, 1)")("iadd r3.xyzw, r3.xyzw, r0.xyzw");
    a("mov r4.xyzw, l(0, 0, 0, 0)");
    a("if_nz r0.x")("iadd r4.x, r4.x, l(1)")("endif");
    a("if_z r0.y")("iadd r4.y, r4.y, l(2)")("endif");
    a("if_nz r0.z")("iadd r4.z, r4.z, l(4)")("else")("iadd r4.z, r4.z, l(8)")("endif");
    // Once when the compare holds, else three times.
    a("loop")("iadd r4.w, r4.w, l(1)")("breakc_nz r0.w")("uge r5.x, r4.w, l(3)")("breakc_nz r5.x")("endloop");
    a("mov o0.xyzw, r1.xyzw")("mov o1.xyzw, r2.xyzw")("mov o2.xyzw, r3.xyzw")("mov o3.xyzw, r4.xyzw")("ret");
    return a.end();
}

TEST(EvalFoldedComparesOnTheUnit, Sm4ComparesAsMasksWordsAndConditions)
{
    constexpr ULONG kGeneric = 27;
    const std::vector<CompareIo> outputs = {{kGeneric, 0}, {kGeneric, 1}, {kGeneric, 2}, {kGeneric, 3}};
    for (const char *op : {"lt", "ge", "eq", "ne", "ilt", "ige", "ieq", "ine", "ult", "uge"}) {
        const bool floats = op[0] != 'i' && op[0] != 'u';
        for (const CompareOperands &v : floats ? std::vector<CompareOperands>(std::begin(kFloatOperands), std::end(kFloatOperands))
                                               : std::vector<CompareOperands>(std::begin(kIntOperands), std::end(kIntOperands))) {
            const std::vector<std::pair<CompareIo, CompareWords>> inputs = {{{kGeneric, 0}, v.a}, {{kGeneric, 1}, v.b}};
            for (int way : {0, 1}) {
                SCOPED_TRACE(testing::Message() << op << " " << CompareLiteral(v.a) << " " << CompareLiteral(v.b)
                                                << (way ? " through a temporary" : ""));
                ExpectFoldedComparesAsRun(Sm4CompareProgram(op, v, way), Sm4CompareProgram(op, v, 2), true, inputs,
                                          {}, outputs);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Direct3D 9: a and b in c0 and c1, defined (known) or set by the client
// (read at run time); SLT and SGE scale values, SETP guards an add and
// steers an IF, IFC on two components, a BREAKC ends a loop.
std::vector<ULONG> D3D9CompareProgram(const CompareOperands &v, bool known)
{
    D3D9Asm d("vs_3_0");
    if (known)
        d(FoldLiteral("def c0, ", v.a.data()))(FoldLiteral("def c1, ", v.b.data()));
    d("def c2, 3.0, 5.0, 7.0, 9.0")("def c3, 0.5, 0.25, 0.125, 2.0")("defi i0, 3, 0, 1, 0");
    d("dcl 0x80000000, v0")("dcl 0x80000000, o0")("dcl 0x80010000, o1")("dcl 0x80020000, o2");
    d("slt r0, c0, c1")("sge r1, c0, c1")("mul r2, r0, c2")("mad r2, r1, c3, r2");
    d("setp_lt p0, c0, c1")("(p0) add r2, r2, c3")("mov r3, c3");
    d("if p0.y")("add r3, r3, c2")("endif");
    d("ifc_lt c0.x, c1.x")("mul r3.x, r3.x, c2.y")("endif");
    d("ifc_ge c0.z, c1.z")("mul r3.z, r3.z, c2.w")("else")("add r3.z, r3.z, c2.x")("endif");
    d("mov r4, c3.x")("loop aL, i0")("add r4, r4, c2")("breakc_lt c0.w, c1.w")("endloop");
    d("mov o0, r2")("mov o1, r3")("mov o2, r4");
    return d.end();
}

TEST(EvalFoldedComparesOnTheUnit, D3D9SetsPredicatesAndBranchesOnDefinedConstants)
{
    const std::vector<CompareIo> outputs = {{SC_USAGE_POSITION, 0}, {SC_USAGE_POSITION, 1}, {SC_USAGE_POSITION, 2}};
    for (const CompareOperands &v : kFloatOperands) {
        SCOPED_TRACE(testing::Message() << CompareLiteral(v.a) << " " << CompareLiteral(v.b));
        ExpectFoldedComparesAsRun(D3D9CompareProgram(v, true), D3D9CompareProgram(v, false), false,
                                  {{{SC_USAGE_POSITION, 0}, {}}}, {v.a, v.b}, outputs);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
