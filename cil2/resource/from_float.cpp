// Single precision to normalised integers, 32-bit integers, half floats and
// fixed point. Every rounding is done on the exact product in integers, so
// the result never depends on float arithmetic.
#include "resource/convert.h"

namespace
{

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kOne = 0x3F800000u;

uint32_t Exponent(uint32_t bits)
{
    return (bits >> 23) & 0xFF;
}

bool IsNan(uint32_t bits)
{
    return (bits & 0x7FFFFFFF) > 0x7F800000u;
}

// floor(x * scale + 1/2) for a non-negative x below 1.0 (exponent <= 126).
uint64_t ScaleRound(uint32_t bits, uint64_t scale)
{
    const uint32_t exponent = Exponent(bits);
    const uint64_t significand = exponent ? (bits & 0x7FFFFF) | 0x800000 : bits & 0x7FFFFF;
    // x = significand * 2^-(150 - exponent); subnormals share exponent 1.
    const uint32_t shift = 150 - (exponent ? exponent : 1);
    // A shift of 64 or more would be undefined, and a value that small rounds to 0 with the scales
    // used here. Scales below 2^40 keep the product with a 24-bit significand inside 64 bits.
    if (shift >= 64 || scale >= (uint64_t(1) << 40))
        return 0;
    const uint64_t product = significand * scale;
    // Adding half a unit before the shift rounds ties up: 0.5 with scale 255 has shift 24 and
    // gives 128.
    return (product + (uint64_t(1) << (shift - 1))) >> shift;
}

uint64_t Mask64(uint32_t bits)
{
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

} // namespace

// With extraBits the low 8 bits of the scale are clear, so 1.0 in 16 unsigned bits gives 0xFF00,
// not 0xFFFF; this needs n above 8, or above 9 when signed. Unsupported widths and NaN give 0.
uint32_t fmtFloatToNorm(uint32_t floatBits, uint32_t n, uint32_t isUnsigned, uint32_t extraBits)
{
    if (n > 32 || n < (isUnsigned ? 1u : 2u) || (extraBits && n <= (isUnsigned ? 8u : 9u)))
        return 0;
    if (IsNan(floatBits))
        return 0;
    if (isUnsigned) {
        if (floatBits & kSign)
            return 0;
        const uint64_t scale = extraBits ? Mask64(n - 8) << 8 : Mask64(n);
        // Non-negative float bits order like their values, so this clamps infinity too and keeps
        // ScaleRound within its exponent limit.
        if (floatBits >= kOne)
            return uint32_t(scale);
        return uint32_t(ScaleRound(floatBits, scale));
    }
    const uint64_t scale = extraBits ? Mask64(n - 9) << 8 : Mask64(n - 1);
    const uint32_t magnitudeBits = floatBits & ~kSign;
    const uint64_t magnitude = magnitudeBits >= kOne ? scale : ScaleRound(magnitudeBits, scale);
    if ((floatBits & kSign) == 0 || magnitude == 0)
        return uint32_t(magnitude);
    // Two's complement in n bits: -1.0 with n = 8 gives 256 - 127 = 0x81, so 0x80 is never
    // produced.
    return uint32_t((Mask64(n) + 1 - magnitude) & Mask64(n));
}

// The range checks come before the casts because converting an out-of-range float to an integer is
// undefined. Fractions are cut toward zero.
uint32_t fmtFloatToInt(float value, uint32_t isUnsigned)
{
    if (value != value)
        return 0;
    if (isUnsigned) {
        if (value <= 0.0f)
            return 0;
        if (value >= 4294967296.0f)
            return 0xFFFFFFFFu;
        return static_cast<uint32_t>(value);
    }
    if (value <= -2147483648.0f)
        return 0x80000000u;
    if (value >= 2147483648.0f)
        return 0x7FFFFFFFu;
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

uint32_t fmtFloatToHalf(uint32_t floatBits)
{
    const uint32_t sign = (floatBits >> 16) & 0x8000;
    const uint32_t exponent = Exponent(floatBits);
    const uint32_t mantissa = floatBits & 0x7FFFFF;
    if (IsNan(floatBits))
        return sign | 0x7C01;
    if (exponent > 142)
        return sign | 0x7C00;
    // The low 13 mantissa bits are dropped without rounding, so 65535.0 becomes 0x7BFF; rebasing
    // the exponent by 112 turns 1.0 into 0x3C00.
    if (exponent >= 113)
        return sign | (exponent - 112) << 10 | mantissa >> 13;
    // Below 2^-14 the half is subnormal: trunc(|x| * 2^24) units of 2^-24.
    if (exponent < 103)
        return 0;
    // Exponents 103 to 112 shift by 23 to 14, giving 1 to 1023 units.
    const uint32_t units = (mantissa | 0x800000) >> (126 - exponent);
    return units ? sign | units : 0;
}

int32_t cilFloatToFixed6(uint32_t floatBits)
{
    if (IsNan(floatBits))
        return 0;
    const uint32_t magnitude = floatBits & ~kSign;
    const bool negative = floatBits & kSign;
    // The next pattern, 0x42FFF800, is exactly 8191/64, the largest result.
    if (!negative && floatBits > 0x42FFF7FFu)
        return 8191;
    if (negative && magnitude > 0x42FFFFFFu)
        return -8192;
    const uint32_t exponent = Exponent(magnitude);
    if (exponent < 120)
        return 0;
    // x * 64 = significand * 2^(exponent - 144), with exponent 120 to 133.
    const uint32_t significand = (magnitude & 0x7FFFFF) | 0x800000;
    const uint32_t shift = 144 - exponent;
    uint32_t scaled = significand >> shift;
    const uint32_t rest = significand & ((1u << shift) - 1);
    const uint32_t half = 1u << (shift - 1);
    // Ties go to the even neighbour: 1.5/64 and 2.5/64 both give 2.
    if (rest > half || (rest == half && (scaled & 1)))
        scaled++;
    return negative ? -int32_t(scaled) : int32_t(scaled);
}

namespace
{

// Depth clear values: no sign, all ones from 1.0 on (positive NaN included).
uint32_t FloatToDepth(uint32_t floatBits, uint32_t ones)
{
    if (floatBits & kSign)
        return 0;
    // Must precede ScaleRound, which needs an exponent of at most 126.
    if (Exponent(floatBits) >= 127)
        return ones;
    return uint32_t(ScaleRound(floatBits, ones));
}

} // namespace

uint32_t fmtFloatToUnorm24(uint32_t floatBits)
{
    return FloatToDepth(floatBits, 0xFFFFFF);
}

uint32_t fmtFloatToUnorm16(uint32_t floatBits)
{
    return FloatToDepth(floatBits, 0xFFFF);
}
