// The emulated single-precision addition of the draw validation: the
// smaller operand's bits are cut off when it is aligned, the sum is rounded
// half up, subnormal inputs count as zero and results below the normal
// range flush to zero. It is what the hardware computes, not IEEE addition.
#include <bit>
#include <cstring>

#include "query/query.h"

namespace
{

constexpr uint32_t kQuietNan = 0x7FC00000;
constexpr uint32_t kInfinity = 0x7F800000;

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}
float Float(uint32_t b)
{
    return std::bit_cast<float>(b);
}

} // namespace

void cilSoftFloatUnpack(uint32_t bits, CilSoftFloat *out)
{
    *out = {};
    out->exponent = (bits >> 23) & 0xFF;
    out->sign = bits >> 31;
    const uint32_t fraction = bits & 0x7FFFFF;
    // Exponent 0 leaves the mantissa at 0, and so does 255. Those operands must be handled by
    // their flags before the aligned addition.
    if (out->exponent == 0)
        out->zero = 1; // subnormals count as zero
    else if (out->exponent == 255)
        (fraction ? out->nan : out->infinity) = 1;
    else
        out->mantissa = fraction | 0x800000;
}

void cilSoftFloatAlignAdd(const CilSoftFloat *a, const CilSoftFloat *b, CilSoftFloatSum *sum, uint64_t *wide)
{
    // On equal exponents a is taken as big; the shift is then 0 and the order does not matter.
    const CilSoftFloat *big = a->exponent >= b->exponent ? a : b, *small = big == a ? b : a;
    const uint32_t shift = big->exponent - small->exponent;
    // A shift of 64 or more is undefined in C++, and exponents 254 and 1 differ by 253, hence the
    // guard. The cut happens on the magnitude, before the sign is applied, so it goes toward zero
    // for both signs.
    const int64_t x = int64_t(big->mantissa), y = shift < 64 ? int64_t(small->mantissa >> shift) : 0;
    const int64_t total = (big->sign ? -x : x) + (small->sign ? -y : y);
    *sum = {};
    sum->exponent = big->exponent;
    // Exact cancellation gives +0, because the sign stays cleared.
    if (total == 0) {
        sum->zero = 1;
        *wide = 0;
        return;
    }
    sum->sign = total < 0;
    *wide = uint64_t(total < 0 ? -total : total);
}

uint32_t cilSoftFloatHighBit(uint64_t mantissa)
{
    // Two 24-bit mantissas add up to less than 2^25, so bit 25 is the highest one needed, and that
    // only after a rounding carry. A mantissa of 0 or 1 gives 0.
    for (uint32_t bit = 25; bit > 0; bit--)
        if (mantissa >> bit & 1)
            return bit;
    return 0;
}

uint64_t cilSoftFloatRound(uint64_t mantissa, uint32_t *highBit)
{
    const uint32_t h = *highBit;
    if (h <= 23)
        return mantissa; // nothing is cut off
    const uint32_t cut = h - 23;
    if (mantissa >> (cut - 1) & 1) {
        // Adds one unit of the lowest kept bit; the cut bits stay in place until
        // cilSoftFloatNormalise shifts them out. For example 0x1000001 with high bit 24 becomes
        // 0x1000003, which shifts down to 0x800001. A carry such as 0x1FFFFFF to 0x2000001 raises
        // the high bit to 25.
        mantissa += uint64_t(1) << cut;
        if (mantissa >> (h + 1) & 1)
            *highBit = h + 1;
    }
    return mantissa;
}

void cilSoftFloatNormalise(uint64_t wide, CilSoftFloatSum *sum)
{
    if (sum->zero || wide == 0) {
        sum->zero = 1;
        return;
    }
    uint32_t h = cilSoftFloatHighBit(wide);
    wide = cilSoftFloatRound(wide, &h);
    // Bit 23 is the hidden bit's place, so the exponent moves by the distance from it. With
    // exponent 1, 0xC00000 - 0x800000 = 0x400000 has high bit 22, giving exponent 0 and a flush to
    // zero that keeps the sign.
    const int32_t exponent = int32_t(sum->exponent) + int32_t(h) - 23;
    if (exponent <= 0) {
        sum->zero = 1;
        return;
    }
    if (exponent >= 255) {
        sum->infinity = 1;
        return;
    }
    sum->exponent = uint32_t(exponent);
    sum->mantissa = uint32_t(h >= 23 ? wide >> (h - 23) : wide << (23 - h));
}

uint32_t cilSoftFloatPack(const CilSoftFloatSum *sum)
{
    if (sum->nan)
        return kQuietNan;
    // The flags are tested before the exponent and mantissa, which Normalise leaves unfinished
    // when it sets zero or infinity.
    if (sum->zero)
        return sum->sign << 31;
    if (sum->infinity)
        return sum->sign << 31 | kInfinity;
    return sum->sign << 31 | sum->exponent << 23 | (sum->mantissa & 0x7FFFFF);
}

float cilSoftFloatAdd(float fa, float fb)
{
    const uint32_t bitsA = Bits(fa), bitsB = Bits(fb);
    CilSoftFloat a, b;
    cilSoftFloatUnpack(bitsA, &a);
    cilSoftFloatUnpack(bitsB, &b);
    CilSoftFloatSum sum = {};
    if (a.nan || b.nan || (a.infinity && b.infinity && a.sign != b.sign))
        return Float(kQuietNan);
    if (a.infinity || b.infinity) {
        sum.infinity = 1;
        sum.sign = a.infinity ? a.sign : b.sign;
        return Float(cilSoftFloatPack(&sum));
    }
    if (a.zero && b.zero) {
        sum.zero = 1;
        // The result is -0 only if both operands are negative; two subnormals also end here and
        // give a zero.
        sum.sign = a.sign & b.sign;
        return Float(cilSoftFloatPack(&sum));
    }
    if (a.zero)
        return fb;
    if (b.zero)
        return fa;
    uint64_t wide = 0;
    cilSoftFloatAlignAdd(&a, &b, &sum, &wide);
    cilSoftFloatNormalise(wide, &sum);
    return Float(cilSoftFloatPack(&sum));
}

float cilAdjustBelowSum(float n, float x)
{
    // A NaN compares false and ends the loop; so does reaching zero.
    while ((Bits(n) & 0x7FFFFFFF) != 0 && cilSoftFloatAdd(n, cilSoftFloatAdd(x, -n)) > x)
        n = Float(Bits(n) - 1);
    return n;
}
