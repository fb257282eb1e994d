// The conversions against an exact reference: every result is checked with
// integer comparisons of rationals, never with float arithmetic. Integer to
// float runs over every value of the 8-, 10- and 16-bit forms; float to
// integer over the floats around every rounding boundary; half to float over
// every half and float to half around every half.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "resource/convert.h"

namespace
{

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float Float(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// A non-negative finite float as m * 2^e.
struct Dyadic {
    uint64_t m;
    int32_t e;
};

// The sign bit is ignored. Subnormals share the exponent -149 and have no hidden bit; 1.0 gives
// 0x800000 * 2^-23. Exponent 255 is decoded like any other, so the pattern after the largest
// finite float reads as 2^128, which gives that float an upper neighbour to take a midpoint with.
Dyadic Decode(uint32_t bits)
{
    const uint32_t exponent = (bits >> 23) & 0xFF, mantissa = bits & 0x7FFFFF;
    if (exponent == 0)
        return {mantissa, -149};
    return {mantissa | 0x800000u, int32_t(exponent) - 150};
}

// Sign of num/den - a * 2^b, exactly (num < 2^41, den < 2^34, a < 2^27).
int Compare(uint64_t num, uint64_t den, uint64_t a, int32_t b)
{
    const uint64_t ad = a * den; // below 2^61
    if (b >= 0) {
        // A right side that would not fit 64 bits is larger than any num, so the answer is known
        // without shifting. Shifting anyway would drop high bits and could turn the comparison
        // round.
        if (b >= 63 || ad > (~uint64_t(0) >> b))
            return num == 0 && ad == 0 ? 0 : -1;
        const uint64_t rhs = ad << b;
        return num < rhs ? -1 : num > rhs ? 1 : 0;
    }
    const int32_t s = -b;
    // The mirrored case: a nonzero num that would leave 64 bits when shifted exceeds ad, which
    // stays below 2^61. A zero num stays zero under any shift, so only ad decides.
    if (s >= 64 || (num && num > (~uint64_t(0) >> s)))
        return num ? 1 : (ad ? -1 : 0);
    const uint64_t lhs = num << s;
    return lhs < ad ? -1 : lhs > ad ? 1 : 0;
}

// The midpoint of two adjacent non-negative floats as a * 2^b.
void Midpoint(uint32_t lo, uint32_t hi, uint64_t *a, int32_t *b)
{
    // Both mantissas are brought to the smaller exponent and added; halving the sum is done by
    // lowering the exponent, so nothing is rounded. For 1.0 and the next float the sum is
    // 0x1000001 and the exponent -24. Adjacent floats differ by at most one in exponent, which
    // keeps the sum within the range Compare accepts.
    const Dyadic x = Decode(lo), y = Decode(hi);
    const int32_t e = x.e < y.e ? x.e : y.e;
    *a = (x.m << (x.e - e)) + (y.m << (y.e - e));
    *b = e - 1;
}

// Is 'result' the float nearest to num/den, ties to even?
::testing::AssertionResult NearestFloat(uint32_t result, uint64_t num, uint64_t den, bool negative)
{
    // A zero value must come back as +0 even when the caller passes negative, and a nonzero
    // negative value must carry the sign bit. The rest of the check works on the magnitude.
    if (((result >> 31) != 0) != (negative && num != 0))
        return ::testing::AssertionFailure() << "sign of " << std::hex << result;
    const uint32_t r = result & 0x7FFFFFFF;
    if (r >= 0x7F800000)
        return ::testing::AssertionFailure() << "not finite";
    uint64_t a;
    int32_t b;
    const bool even = (r & 1) == 0;
    // The result is nearest when the value lies between the midpoints to its two neighbours.
    // Landing exactly on a midpoint is accepted only for an even mantissa, which is the tie rule.
    // Zero has no lower neighbour, so this side is skipped for it.
    if (r > 0) {
        Midpoint(r - 1, r, &a, &b);
        const int c = Compare(num, den, a, b);
        if (c < 0 || (c == 0 && !even))
            return ::testing::AssertionFailure()
                   << std::hex << result << " too large for " << std::dec << num << "/" << den;
    }
    Midpoint(r, r + 1, &a, &b);
    const int c = Compare(num, den, a, b);
    if (c > 0 || (c == 0 && !even))
        return ::testing::AssertionFailure()
               << std::hex << result << " too small for " << std::dec << num << "/" << den;
    return ::testing::AssertionSuccess();
}

// ---- Integers to float -----------------------------------------------------------

struct NormForm {
    uint32_t n, f;
};

// The name becomes part of a test name, where only letters, digits and underscores are allowed;
// {16, 8} gives N16F8.
std::string FormName(const NormForm &form)
{
    char name[16];
    snprintf(name, sizeof(name), "N%uF%u", form.n, form.f);
    return name;
}

class UnormToFloat : public ::testing::TestWithParam<NormForm>
{
};

TEST_P(UnormToFloat, EveryValueIsTheNearestFloat)
{
    const auto [n, f] = GetParam();
    // The value 1.0 is the n-bit maximum followed by f zero bits. For 8 + 8 bits that is 0xFF00,
    // so 0xFF01 to 0xFFFF stand for values slightly above 1.0.
    const uint64_t den = ((uint64_t(1) << n) - 1) << f;
    // Every value for up to 18 bits; for 16 + 8 bits every 16-bit value with
    // the fraction bytes at their edges and middle.
    const bool all = n + f <= 18;
    // When every value is covered, high already holds the fraction bits and the inner loop leaves
    // after one pass. Otherwise high is the 16-bit part and each of the five fraction bytes is
    // appended, which gives 327680 values instead of 16 million.
    for (uint64_t high = 0; high < (uint64_t(1) << (all ? n + f : n)); high++)
        for (uint32_t fraction : {0u, 1u, 0x7Fu, 0x80u, 0xFFu}) {
            const uint64_t v = all ? high : high << f | fraction;
            ASSERT_TRUE(NearestFloat(fmtUnormToFloat(uint32_t(v), n, f), v, den, false)) << "v " << v;
            if (all)
                break;
        }
}

INSTANTIATE_TEST_SUITE_P(Forms, UnormToFloat,
                         ::testing::Values(NormForm{8, 0}, NormForm{10, 0}, NormForm{16, 0}, NormForm{8, 8},
                                           NormForm{10, 8}, NormForm{16, 8}),
                         [](const auto &param) { return FormName(param.param); });

class SnormToFloat : public ::testing::TestWithParam<NormForm>
{
};

TEST_P(SnormToFloat, EveryValueIsTheNearestFloat)
{
    const auto [n, f] = GetParam();
    const uint32_t bits = n + f;
    // The sign takes one of the n bits, so 1.0 is 0x7F00 for 8 + 8 bits, and signBit is the top
    // bit of the whole n + f bit value, 0x8000.
    const uint64_t den = ((uint64_t(1) << (n - 1)) - 1) << f, signBit = uint64_t(1) << (bits - 1);
    const bool all = bits <= 18;
    for (uint64_t high = 0; high < (uint64_t(1) << (all ? bits : n)); high++)
        for (uint32_t fraction : {0u, 1u, 0x7Fu, 0x80u, 0xFFu}) {
            const uint64_t v = all ? high : high << f | fraction;
            // The argument order differs from fmtUnormToFloat: the fraction count comes first,
            // then the value, then n.
            const uint32_t r = fmtSnormToFloat(f, uint32_t(v), n);
            // The lone sign bit must give exactly -1.0, although its magnitude is above den (128 /
            // 127 for 8 bits). Other negative patterns are expected as their plain quotient: with
            // 8 + 8 bits 0x8001 has the magnitude 0x7FFF / 0x7F00, slightly more than 1, and is
            // not clamped. The magnitude is 2^bits - v, the two's complement negation.
            if (v == signBit)
                ASSERT_EQ(r, 0xBF800000u);
            else if (v & signBit)
                ASSERT_TRUE(NearestFloat(r, (signBit << 1) - v, den, true)) << "v " << v;
            else
                ASSERT_TRUE(NearestFloat(r, v, den, false)) << "v " << v;
            if (all)
                break;
        }
}

INSTANTIATE_TEST_SUITE_P(Forms, SnormToFloat,
                         ::testing::Values(NormForm{8, 0}, NormForm{10, 0}, NormForm{16, 0}, NormForm{8, 8},
                                           NormForm{10, 8}, NormForm{16, 8}),
                         [](const auto &param) { return FormName(param.param); });

TEST(ConvertTest, NormToFloatEdges)
{
    EXPECT_EQ(fmtUnormToFloat(0xFF00, 8, 8), 0x3F800000u);
    EXPECT_EQ(Float(fmtUnormToFloat(0x8000, 8, 8)), 32768.0f / 65280.0f);
    // 65535 / 65280 is exactly 257 / 256: fraction bits above the maximum go past 1.0 and are not
    // clamped.
    EXPECT_EQ(fmtUnormToFloat(0xFFFF, 8, 8), Bits(1.00390625f));
    EXPECT_EQ(fmtUnormToFloat(0, 8, 8), 0u);
    EXPECT_EQ(fmtUnormToFloat(0x1FF, 8, 0), 0x3F800000u) << "masked to n + f bits";
    EXPECT_EQ(fmtSnormToFloat(8, 0x800000, 16), 0xBF800000u);
    EXPECT_EQ(fmtSnormToFloat(0, 0x7F, 8), 0x3F800000u);
    EXPECT_EQ(fmtSnormToFloat(0, 0x81, 8), 0xBF800000u);
    EXPECT_EQ(fmtSnormToFloat(0, 0, 8), 0u);
}

TEST(ConvertTest, Kind31IsTheDistanceFromTheMidValue)
{
    for (uint32_t v = 0; v < (1u << 19); v++) {
        // The side of the mid value is lost: 0x10000 - d and 0x10000 + d both give d / 65280.
        // There is no clamp either; the largest input, 0x7FFFF, gives about 7.03.
        const uint64_t u = v >= 0x10000 ? v - 0x10000 : 0x10000 - v;
        ASSERT_TRUE(NearestFloat(fmtKind31ToFloat(v), u, 65280, false)) << "v " << v;
    }
    EXPECT_EQ(fmtKind31ToFloat(0x10000), 0u);
    EXPECT_EQ(fmtKind31ToFloat(0x80000 | 0x10000), 0u) << "only the low 19 bits count";
    // 65280 is 0xFF00, so a distance of that many steps is 1.0.
    EXPECT_EQ(fmtKind31ToFloat(0x10000 - 65280), 0x3F800000u);
}

// ---- Half floats ---------------------------------------------------------------

// The value of a half as m * 2^e; exponent 31 is an ordinary exponent here.
Dyadic HalfValue(uint32_t h)
{
    // The two branches meet without a gap: 0x3FF is 1023 * 2^-24 and 0x400 is 1024 * 2^-24. 0x3C00
    // gives 1024 * 2^-10, which is 1.0.
    const uint32_t e = (h >> 10) & 31, m = h & 0x3FF;
    if (e == 0)
        return {m, -24};
    return {m | 0x400u, int32_t(e) - 25};
}

bool SameValue(Dyadic a, Dyadic b)
{
    // Zero has to be settled first, because the loops below strip trailing zero bits and would
    // never end on a zero mantissa. After stripping, each value has one form with an odd mantissa,
    // so comparing the fields compares the values.
    if (a.m == 0 || b.m == 0)
        return a.m == b.m;
    while (!(a.m & 1))
        a.m >>= 1, a.e++;
    while (!(b.m & 1))
        b.m >>= 1, b.e++;
    return a.m == b.m && a.e == b.e;
}

TEST(HalfTest, EveryHalfDecodesExactly)
{
    for (uint32_t h = 0; h < 0x10000; h++) {
        const uint32_t f = fmtHalfToFloat(h);
        ASSERT_EQ(f >> 31, h >> 15) << "half " << std::hex << h;
        ASSERT_TRUE(SameValue(Decode(f & 0x7FFFFFFF), HalfValue(h & 0x7FFF))) << "half " << std::hex << h;
    }
    EXPECT_EQ(fmtHalfToFloat(0x8000), 0x80000000u) << "-0";
    EXPECT_EQ(fmtHalfToFloat(0x0001), Bits(std::ldexp(1.0f, -24)));
    EXPECT_EQ(fmtHalfToFloat(0x3C00), 0x3F800000u);
    EXPECT_EQ(fmtHalfToFloat(0x7C00), Bits(65536.0f)) << "exponent 31 is not special";
}

// Is h the half truncation of the non-negative float x: value(h) <= x < value(h + 1)?
bool TruncatesTo(uint32_t x, uint32_t h)
{
    // Adding 1 to the bit pattern gives the next larger half even where the mantissa overflows
    // into the exponent: 0x3FF is followed by 0x400, and 0x7BFF by 0x7C00, read as 65536.
    const Dyadic v = Decode(x), lo = HalfValue(h), hi = HalfValue(h + 1);
    // Compare x with lo and hi exactly: x = v.m * 2^v.e.
    auto below = [&](Dyadic a, Dyadic b) { // a < b
        // Both sides are aligned to the smaller exponent. The shift stays small because the
        // samples lie close to h; a float far from it could push mantissa bits out of the 64.
        const int32_t e = a.e < b.e ? a.e : b.e;
        return (a.m << (a.e - e)) < (b.m << (b.e - e));
    };
    return !below(v, lo) && below(v, hi);
}

TEST(HalfTest, FloatsAroundEveryHalfTruncateToIt)
{
    // Zero is left out because a result of zero keeps no sign, so the negated check below would
    // not hold for it. The last h is 0x7BFF, the largest below exponent 31.
    for (uint32_t h = 1; h < 0x7C00; h++) {
        const Dyadic lo = HalfValue(h);
        const uint32_t at = Bits(std::ldexp(float(lo.m), lo.e));
        const uint32_t next = Bits(std::ldexp(float(HalfValue(h + 1).m), HalfValue(h + 1).e));
        // The samples are the half itself, the float just above it, one about midway and the last
        // float before the next half. They all must give h; a converter that rounds to nearest
        // would fail on the last one.
        for (uint32_t x : {at, at + 1, (at + next) / 2, next - 1}) {
            // This checks the sample itself, so a wrong reference is reported apart from a wrong
            // conversion.
            ASSERT_TRUE(TruncatesTo(x, h)) << "reference " << std::hex << x;
            ASSERT_EQ(fmtFloatToHalf(x), h) << "float " << std::hex << x;
            ASSERT_EQ(fmtFloatToHalf(x | 0x80000000u), h | 0x8000) << "float " << std::hex << x;
        }
    }
}

TEST(HalfTest, FloatToHalfEdges)
{
    EXPECT_EQ(fmtFloatToHalf(Bits(1.0f)), 0x3C00u);
    EXPECT_EQ(fmtFloatToHalf(Bits(65536.0f)), 0x7C00u);
    EXPECT_EQ(fmtFloatToHalf(Bits(-65536.0f)), 0xFC00u);
    EXPECT_EQ(fmtFloatToHalf(Bits(65535.0f)), 0x7BFFu) << "truncated, not rounded up";
    // Infinity gives the same pattern as 65536, and a NaN gives that pattern plus one, with its
    // sign kept.
    EXPECT_EQ(fmtFloatToHalf(0x7F800000u), 0x7C00u);
    EXPECT_EQ(fmtFloatToHalf(0x7FC00000u), 0x7C01u);
    EXPECT_EQ(fmtFloatToHalf(0xFFC00000u), 0xFC01u);
    EXPECT_EQ(fmtFloatToHalf(0), 0u);
    EXPECT_EQ(fmtFloatToHalf(0x80000000u), 0u) << "zero keeps no sign";
    EXPECT_EQ(fmtFloatToHalf(Bits(std::ldexp(1.0f, -15))), 0x0200u) << "subnormal half";
    EXPECT_EQ(fmtFloatToHalf(Bits(std::ldexp(1.0f, -24))), 0x0001u);
    // Half of the smallest half truncates to zero, and the negative one loses its sign with it.
    EXPECT_EQ(fmtFloatToHalf(Bits(std::ldexp(1.0f, -25))), 0u);
    EXPECT_EQ(fmtFloatToHalf(Bits(-std::ldexp(1.0f, -25))), 0u);
}

// ---- Float to integers ---------------------------------------------------------

// Is k = floor(x * scale + 1/2) for 0 <= x < 1, i.e. 2k - 1 <= 2 x scale < 2k + 1?
bool RoundsTo(uint32_t x, uint64_t scale, uint64_t k)
{
    // The doubled form keeps the test in integers. For x = 0.5 and scale 255, 2 x scale is 255,
    // and k = 128 fits because 255 <= 255 < 257: a value on the boundary goes up.
    const Dyadic v = Decode(x); // x = m * 2^e, e < 0
    const uint64_t twice = 2 * v.m * scale;
    // 2 x scale = twice * 2^e against an odd integer c: twice vs c << -e.
    auto lessThan = [&](uint64_t c) { // 2 x scale < c
        const int32_t s = -v.e;
        // If c shifted by s does not fit 64 bits it is larger than twice, which stays below 2^41
        // for the scales used here, so the answer is true.
        if (s >= 64 || c > (~uint64_t(0) >> s))
            return true;
        return twice < (c << s);
    };
    // For k = 0 there is no lower bound to check, and 2 * k - 1 would wrap to the largest 64-bit
    // value.
    return (k == 0 || !lessThan(2 * k - 1)) && lessThan(2 * k + 1);
}

struct ToNormCase {
    uint32_t n;
    bool isUnsigned, extraBits;
};

class FloatToNorm : public ::testing::TestWithParam<ToNormCase>
{
};

TEST_P(FloatToNorm, FloatsAroundEveryBoundaryRoundExactly)
{
    const auto [n, isUnsigned, extraBits] = GetParam();
    // The scale is the integer that 1.0 converts to. With extraBits the low 8 of the n bits are
    // zero in it: for n = 16 it is 0xFF00 unsigned and 0x7F00 signed, against 0xFFFF and 0x7FFF
    // without.
    const uint64_t scale =
        isUnsigned ? (extraBits ? ((uint64_t(1) << (n - 8)) - 1) << 8 : (uint64_t(1) << n) - 1)
                   : (extraBits ? ((uint64_t(1) << (n - 9)) - 1) << 8 : (uint64_t(1) << (n - 1)) - 1);
    const uint64_t mask = (uint64_t(1) << n) - 1;
    for (uint64_t k = 0; k < scale; k++) {
        // Floats on both sides of the boundary (k + 1/2) / scale.
        const uint32_t near = Bits(float((double(k) + 0.5) / double(scale)));
        // Computing near rounds to a float, so it may fall on either side of the true boundary.
        // Two floats each way put samples on both sides of it.
        for (uint32_t x = near - 2; x <= near + 2; x++) {
            // RoundsTo is valid only below 1.0; saturation from there on is checked after the
            // loop.
            if (x >= 0x3F800000u)
                continue;
            const uint32_t r = fmtFloatToNorm(x, n, isUnsigned, extraBits);
            // A sample this close to the boundary must belong to k or k + 1. The all-ones marker
            // means the reference accepted neither, and the next assertion reports that separately
            // from a wrong conversion.
            const uint64_t expected = RoundsTo(x, scale, k) ? k : RoundsTo(x, scale, k + 1) ? k + 1 : ~0ull;
            ASSERT_NE(expected, ~0ull) << "reference: x " << std::hex << x;
            ASSERT_EQ(r, expected) << "x " << std::hex << x;
            if (!isUnsigned) {
                // A negative input is expected to be the rounded magnitude negated in n bits, so
                // ties move away from zero: -0.5 in 8 bits is 63.5, rounds to 64 and gives 0xC0.
                // The mask turns the 2^n that a zero magnitude produces back into 0.
                ASSERT_EQ(fmtFloatToNorm(x | 0x80000000u, n, 0, extraBits), ((mask + 1) - expected) & mask)
                    << "x -" << std::hex << x;
            }
        }
    }
    // Saturation, NaN and the sign.
    const uint64_t top = scale;
    EXPECT_EQ(fmtFloatToNorm(0x3F800000u, n, isUnsigned, extraBits), top);
    EXPECT_EQ(fmtFloatToNorm(Bits(7.0f), n, isUnsigned, extraBits), top);
    EXPECT_EQ(fmtFloatToNorm(0x7FC00000u, n, isUnsigned, extraBits), 0u);
    // Unsigned forms clamp negatives to 0. Signed forms stop at -scale, so 8 bits give 0x81 and
    // not 0x80.
    if (isUnsigned)
        EXPECT_EQ(fmtFloatToNorm(Bits(-0.5f), n, 1, extraBits), 0u);
    else
        EXPECT_EQ(fmtFloatToNorm(Bits(-3.0f), n, 0, extraBits), ((mask + 1) - scale) & mask);
}

INSTANTIATE_TEST_SUITE_P(Forms, FloatToNorm,
                         ::testing::Values(ToNormCase{8, true, false}, ToNormCase{10, true, false},
                                           ToNormCase{16, true, false}, ToNormCase{8, false, false},
                                           ToNormCase{10, false, false}, ToNormCase{16, false, false},
                                           ToNormCase{16, true, true}, ToNormCase{16, false, true}),
                         [](const auto &param) {
                             char name[32];
                             snprintf(name, sizeof(name), "%s%u%s",
                                      param.param.isUnsigned ? "Unorm" : "Snorm", param.param.n,
                                      param.param.extraBits ? "Fraction8" : "");
                             return std::string(name);
                         });

TEST(ConvertTest, FloatToNormEdges)
{
    // 0.5 * 255 is 127.5, a tie that goes up to 128.
    EXPECT_EQ(fmtFloatToNorm(Bits(0.5f), 8, 1, 0), 128u);
    EXPECT_EQ(fmtFloatToNorm(Bits(-0.5f), 8, 0, 0), 0xC0u);
    // 0.7f is 0.699999988..., whose product with 255 lies just below 178.5.
    EXPECT_EQ(fmtFloatToNorm(Bits(0.7f), 8, 1, 0), 178u);
    // The next float after 0.7f is about 0.70000005, whose product with 255 lies above 178.5. One
    // step in the input changes the result, which a product rounded to float could miss.
    EXPECT_EQ(fmtFloatToNorm(Bits(0.7f) + 1, 8, 1, 0), 179u);
    EXPECT_EQ(fmtFloatToNorm(Bits(-1.0f), 8, 0, 0), 0x81u);
    EXPECT_EQ(fmtFloatToNorm(Bits(-1.0f), 16, 0, 1), 0x8100u);
    EXPECT_EQ(fmtFloatToNorm(Bits(1.0f), 16, 0, 1), 0x7F00u);
    EXPECT_EQ(fmtFloatToNorm(Bits(1e-30f), 8, 1, 0), 0u);
    EXPECT_EQ(fmtFloatToNorm(1, 24, 1, 0), 0u) << "subnormal";
    EXPECT_EQ(fmtFloatToNorm(Bits(-0.0f), 8, 0, 0), 0u);
}

TEST(ConvertTest, DepthClearValues)
{
    // 0.5 * 0xFFFFFF is 8388607.5 and rounds up to 0x800000.
    EXPECT_EQ(fmtFloatToUnorm24(Bits(0.5f)), 0x800000u);
    EXPECT_EQ(fmtFloatToUnorm24(Bits(-0.0f)), 0u);
    EXPECT_EQ(fmtFloatToUnorm24(Bits(1.0f)), 0xFFFFFFu);
    EXPECT_EQ(fmtFloatToUnorm24(0x7FC00000u), 0xFFFFFFu) << "positive NaN has the exponent of infinity";
    EXPECT_EQ(fmtFloatToUnorm24(0xFFC00000u), 0u);
    EXPECT_EQ(fmtFloatToUnorm16(Bits(0.5f)), 0x8000u);
    EXPECT_EQ(fmtFloatToUnorm16(Bits(2.0f)), 0xFFFFu);
    EXPECT_EQ(fmtFloatToUnorm16(Bits(-0.25f)), 0u);
    // Both agree with the general conversion below 1.0.
    for (uint32_t x = 0; x < 0x3F800000u; x += 0x1357B)
        ASSERT_EQ(fmtFloatToUnorm24(x), fmtFloatToNorm(x, 24, 1, 0)) << std::hex << x;
    // Here the result itself is given to RoundsTo as k, so the check needs no separately computed
    // expected value. Each x sits near a rounding boundary between k and k + 1.
    for (uint32_t k = 0; k < 0xFFFF; k++) {
        const uint32_t x = Bits(float((k + 0.5) / 65535.0));
        ASSERT_TRUE(RoundsTo(x, 0xFFFF, fmtFloatToUnorm16(x))) << std::hex << x;
    }
}

TEST(ConvertTest, FloatToInt)
{
    // The second argument selects the unsigned range. Values outside the range go to its nearest
    // end, fractions are cut toward zero and NaN becomes 0. 3e9 is exact as a float, so the
    // unsigned result has no rounding in it.
    EXPECT_EQ(fmtFloatToInt(3e9f, 0), 0x7FFFFFFFu);
    EXPECT_EQ(fmtFloatToInt(3e9f, 1), 3000000000u);
    EXPECT_EQ(fmtFloatToInt(-3e9f, 0), 0x80000000u);
    EXPECT_EQ(fmtFloatToInt(-2147483648.0f, 0), 0x80000000u);
    EXPECT_EQ(fmtFloatToInt(-3.9f, 0), uint32_t(-3));
    EXPECT_EQ(fmtFloatToInt(3.9f, 1), 3u);
    EXPECT_EQ(fmtFloatToInt(-0.5f, 1), 0u);
    EXPECT_EQ(fmtFloatToInt(4294967296.0f, 1), 0xFFFFFFFFu);
    EXPECT_EQ(fmtFloatToInt(NAN, 0), 0u);
    EXPECT_EQ(fmtFloatToInt(NAN, 1), 0u);
}

TEST(ConvertTest, FixedSixFractionBits)
{
    // The result is the value times 64, limited to -8192..8191, which is -128 to 127.984375.
    EXPECT_EQ(cilFloatToFixed6(Bits(1.5f)), 96);
    EXPECT_EQ(cilFloatToFixed6(Bits(200.0f)), 8191);
    EXPECT_EQ(cilFloatToFixed6(Bits(-200.0f)), -8192);
    EXPECT_EQ(cilFloatToFixed6(0x42FFF800u), 8191) << "127.984375";
    EXPECT_EQ(cilFloatToFixed6(0x42FFF7FFu), 8191) << "rounds up to the top";
    // The value is just above -128; times 64 it is about -8191.9995 and rounds to the lower limit
    // without being clamped.
    EXPECT_EQ(cilFloatToFixed6(0xC2FFFFFFu), -8192);
    EXPECT_EQ(cilFloatToFixed6(Bits(-1.0f)), -64);
    EXPECT_EQ(cilFloatToFixed6(Bits(1.0f / 128)), 0) << "exponent below 120";
    EXPECT_EQ(cilFloatToFixed6(Bits(3.0f / 128)), 2) << "1.5 rounds to even";
    EXPECT_EQ(cilFloatToFixed6(Bits(5.0f / 128)), 2) << "2.5 rounds to even";
    EXPECT_EQ(cilFloatToFixed6(Bits(-5.0f / 128)), -2);
    EXPECT_EQ(cilFloatToFixed6(0x7FC00000u), 0);
    EXPECT_EQ(cilFloatToFixed6(0x7F800000u), 8191);
}

// ---- Colours -------------------------------------------------------------------

TEST(ColorTest, EachSlotEncodesInItsFormat)
{
    const float nan = NAN;
    // Row s feeds slot s, and the same row of expected holds its results. Rows mix ordinary values
    // with out-of-range ones, NaN and -0.0, so that each format's clamping shows.
    const float in[kFmtColorSlots][4] = {
        {3.7f, -1.0f, 5e9f, nan},     {-3.7f, 3e9f, -3e9f, nan},  {0.5f, 1.5f, -0.1f, 0.2f},
        {0.5f, 1.0f, 0.25f, nan},     {0.5f, 1.0f, 0.0f, -1.0f},  {0.5f, 0.25f, 2.0f, -0.0f},
        {0.5f, 1.0f, 0.0f, 0.25f},    {-0.5f, 1.0f, -1.0f, 0.5f}, {-1.0f, 0.5f, -0.25f, nan},
        {-0.5f, 1.0f, 0.25f, -2.0f},  {-1.0f, 0.5f, 0.0f, -0.5f}, {-1.0f, 0.5f, 1.0f, -0.5f},
        {1.0f, -2.0f, 65536.0f, nan}, {1.5f, -0.0f, nan, 1e-40f}, {0.5f, -1.0f, 2.0f, nan},
    };
    // In slots 6 and 11 the value is rounded at 8 bits and then shifted up by 8: 0.5 gives 128,
    // stored as 0x8000, where rounding against 0xFF00 would give 0x7F80. Slot 13 passes the float
    // bits through, so -0.0, NaN and the subnormal survive. Slot 14 limits the value to 0..1
    // before making a half, so 2.0 gives 0x3C00.
    const uint32_t expected[kFmtColorSlots][4] = {
        {3, 0, 0xFFFFFFFF, 0},
        {0xFFFFFFFD, 0x7FFFFFFF, 0x80000000, 0},
        {128, 255, 0, 51},
        {512, 1023, 256, 0},
        {32768, 65535, 0, 0},
        {0x800000, 0x400000, 0xFFFFFF, 0},
        {0x8000, 0xFF00, 0, 0x4000},
        {0xC0, 0x7F, 0x81, 0x40},
        {0x201, 0x100, 0x380, 0},
        {0xC000, 0x7FFF, 0x2000, 0x8001},
        {0x800001, 0x400000, 0, 0xC00000},
        {0x8100, 0x4000, 0x7F00, 0xC000},
        {0x3C00, 0xC000, 0x7C00, 0x7C01},
        {0x3FC00000, 0x80000000, Bits(nan), Bits(1e-40f)},
        {0x3800, 0, 0x3C00, 0},
    };
    uint32_t out[kFmtColorSlots][4];
    // The fill makes a component the encoder did not write show up as 0xA5A5A5A5 instead of a
    // chance match with an expected zero.
    std::memset(out, 0xA5, sizeof(out));
    fmtEncodeColor(out, in);
    for (uint32_t s = 0; s < kFmtColorSlots; s++)
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(out[s][c], expected[s][c]) << "slot " << s << " component " << c;
}

struct UnpackCase {
    const char *name;
    uint32_t kind, alphaDefaultZero;
    uint32_t packed[4];
    uint32_t expected[4];
};

constexpr uint32_t kOne = 0x3F800000u, kHalfUnorm16 = 0x3F000080u; // 0x8000 / 65535

class UnpackColor : public ::testing::TestWithParam<UnpackCase>
{
};

TEST_P(UnpackColor, FillsTheFourChannels)
{
    const UnpackCase &c = GetParam();
    // The marker value lets the unknown-kind case prove that the output was left as it was.
    uint32_t out[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    fmtUnpackColor(c.packed, out, c.kind, c.alphaDefaultZero);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(out[i], c.expected[i]) << "channel " << i;
}

// Normalized inputs carry 8 fraction bits, so 0xFFFF00 is 1.0 for 16 bits and 0x3FF00 for 10 bits.
// Packed pairs are read low half first: 0xC0003C00 gives 1.0, then -2.0. For kind 12 the flag
// changes blue from 1.0 to 0 and leaves alpha at 1.0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnpackColor,
    ::testing::Values(
        // Four 16-bit values in two words: 0x8001, 0x0002, 0xFFFF, 0x7FFF.
        UnpackCase{"Unsigned16", 0, 0, {0x00028001, 0x7FFFFFFF}, {0x8001, 2, 0xFFFF, 0x7FFF}},
        UnpackCase{"Signed16", 1, 0, {0x00028001, 0x7FFFFFFF}, {0xFFFF8001, 2, 0xFFFFFFFF, 0x7FFF}},
        UnpackCase{"TwoIntegers", 2, 0, {7, 9, 5, 5}, {7, 9, 0, 1}},
        UnpackCase{"Words", 8, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
        UnpackCase{"Halves", 6, 0, {0xC0003C00, 0x80000001}, {kOne, 0xC0000000, 0x33800000, 0x80000000}},
        UnpackCase{"TwoWordsAlphaDefault", 7, 1, {5, 6, 7, 8}, {5, 6, 0, kOne}},
        UnpackCase{"Unorm10", 11, 0, {0x3FF00, 0, 0x1FF80, 0x3FFFF}, {kOne, 0, 0x3F000000, 0x3F801FE8}},
        UnpackCase{"Unorm16BlueFromAlphaDefault",
                   12,
                   0,
                   {0xFFFF00, 0x800000, 9, 9},
                   {kOne, kHalfUnorm16, kOne, kOne}},
        UnpackCase{"Unorm16BlueZero", 12, 1, {0xFFFF00, 0x800000, 9, 9}, {kOne, kHalfUnorm16, 0, kOne}},
        UnpackCase{"Snorm16", 14, 0, {0x800000, 0x7FFF00, 1, 1}, {0xBF800000, kOne, kOne, kOne}},
        UnpackCase{"Unorm24RedOnly", 16, 0, {0xFFFFFF00, 5, 5, 5}, {kOne, 0, 0, kOne}},
        UnpackCase{"Unorm24Replicated", 18, 0, {0xFFFFFF00, 5, 5, 5}, {kOne, kOne, kOne, kOne}},
        UnpackCase{"Unorm24Grey", 19, 0, {0xFFFFFF00, 0, 5, 5}, {kOne, kOne, kOne, kOne}},
        UnpackCase{
            "Unorm24RedAlpha", 20, 0, {0xFFFFFF00, 0xFFFFFF00, 0xFFFFFF00, 0xFFFFFF00}, {kOne, 0, 0, kOne}},
        UnpackCase{"Snorm10", 17, 0, {0x20000, 0x1FF00, 0, 0}, {0xBF800000, kOne, 0, 0}},
        UnpackCase{"RedWord", 21, 0, {0x1234, 1, 1, 1}, {0x1234, 0, 0, 0}},
        UnpackCase{"RedWordOpaque", 24, 0, {0x1234, 1, 1, 1}, {0x1234, 0, 0, kOne}},
        UnpackCase{"AlphaWord", 23, 0, {0x1234, 1, 1, 1}, {0, 0, 0, 0x1234}},
        UnpackCase{
            "Kind31", 31, 0, {0x10000 - 65280, 0x10000, 0x10000 + 65280, 0x3FF00}, {kOne, 0, kOne, kOne}},
        UnpackCase{"UnknownKindLeavesTheOutput", 9, 0, {1, 2, 3, 4}, {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ColorTest, NullColourUnpacksToZeros)
{
    // The nonzero start values make the clearing visible. Without a colour, alpha is cleared too
    // and gets no default of one.
    uint32_t out[4] = {1, 2, 3, 4};
    fmtUnpackColor(nullptr, out, 8, 0);
    for (uint32_t v : out)
        EXPECT_EQ(v, 0u);
}

} // namespace
