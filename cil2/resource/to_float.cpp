// Integer and half-float values to single precision, exactly: each result is
// the float nearest to the rational the format defines, ties to even,
// computed with integer division and a sticky bit.
#include "resource/convert.h"

namespace
{

uint32_t BitLength(uint64_t v)
{
    return v == 0 ? 0 : 64 - static_cast<uint32_t>(__builtin_clzll(v));
}

// The float nearest to num / den, for 0 < num < 2^40 and 0 < den < 2^33 whose
// quotient lies in the normal range (every caller's does).
uint32_t RatioToFloat(uint64_t num, uint64_t den)
{
    if (num == 0 || den == 0)
        return 0;
    // Scale so that the quotient has 26 or 27 bits: 24 kept, then round and
    // sticky bits.
    const int32_t s = 26 + int32_t(BitLength(den)) - int32_t(BitLength(num));
    uint64_t n = num, d = den;
    if (s >= 0)
        n <<= s;
    else
        d <<= -s;
    const uint64_t q = n / d;
    const bool remainder = n % d != 0;
    const uint32_t extra = BitLength(q) - 24;
    uint32_t mantissa = uint32_t(q >> extra);
    const bool round = (q >> (extra - 1)) & 1;
    const bool sticky = remainder || (q & ((uint64_t(1) << (extra - 1)) - 1)) != 0;
    int32_t exponent = 127 + 23 + int32_t(extra) - s;
    if (round && (sticky || (mantissa & 1))) {
        if (++mantissa == (1u << 24)) {
            mantissa >>= 1;
            exponent++;
        }
    }
    if (exponent <= 0)
        return 0;
    return uint32_t(exponent) << 23 | (mantissa & 0x7FFFFF);
}

uint32_t Mask(uint32_t bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

} // namespace

uint32_t fmtHalfToFloat(uint32_t half)
{
    const uint32_t sign = (half & 0x8000) << 16;
    if ((half & 0x7C00) != 0)
        return (sign | (half & 0x7FFF) << 13) + 0x38000000;
    const uint32_t m = half & 0x3FF;
    if (m == 0)
        return sign;
    // A subnormal is m * 2^-24: normalise its leading bit into the hidden one.
    const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(m));
    return sign | (top + 103) << 23 | ((m << (23 - top)) & 0x7FFFFF);
}

uint32_t fmtUnormToFloat(uint32_t value, uint32_t n, uint32_t f)
{
    if (n == 0 || n + f > 32)
        return 0;
    return RatioToFloat(value & Mask(n + f), uint64_t(Mask(n)) << f);
}

uint32_t fmtSnormToFloat(uint32_t f, uint32_t value, uint32_t n)
{
    const uint32_t bits = n + f;
    if (n < 2 || bits > 32)
        return 0;
    const uint32_t v = value & Mask(bits);
    const uint32_t signBit = 1u << (bits - 1);
    if (v == signBit)
        return 0xBF800000u;
    if ((v & signBit) == 0)
        return RatioToFloat(v, uint64_t(Mask(n - 1)) << f);
    const uint32_t magnitude = (~v + 1) & Mask(bits);
    return 0x80000000u | RatioToFloat(magnitude, uint64_t(Mask(n - 1)) << f);
}

uint32_t fmtKind31ToFloat(uint32_t value)
{
    const uint32_t v = value & 0x7FFFF;
    const uint32_t sum = (v + 0xF0000) & 0xFFFFF;
    const uint32_t u = (sum & 0x80000) ? ~(v + 0xEFFFF) & 0xFFFFF : sum;
    return RatioToFloat(u, 65280);
}
