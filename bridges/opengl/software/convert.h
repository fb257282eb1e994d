#pragma once
// The software rasterizer's integer conversions: float to int32 as the SSE
// truncating conversion does it (0x80000000 for NaN and for values outside
// the int32 range), shifts that are defined for every count, and sums that
// wrap instead of overflowing.
#include <cstdint>

inline int32_t __glSwFloatToInt(float f)
{
    if (!(f > -2147483904.0f && f < 2147483648.0f))
        return INT32_MIN;
    return int32_t(f);
}

// Unsigned shifts: a count of 32 or more gives 0.
inline uint32_t __glSwShiftRight(uint32_t v, uint32_t count)
{
    return count >= 32 ? 0 : v >> count;
}
inline uint32_t __glSwShiftLeft(uint32_t v, uint32_t count)
{
    return count >= 32 ? 0 : v << count;
}

// Sums and differences modulo 2^32.
inline uint32_t __glSwWrapAdd(uint32_t a, uint32_t b)
{
    return uint32_t(uint64_t(a) + b);
}
inline int32_t __glSwWrapAddSigned(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline uint32_t __glSwWrapSub(uint32_t a, uint32_t b)
{
    return uint32_t(a - b);
}

// A float channel truncated toward zero and clamped to [0, max] (NaN gives
// 0): clamping the float first gives the same integer for an integral max.
inline uint32_t __glSwClampChannel(float f, uint32_t max)
{
    const float limit = float(max);
    f = f > 0.0f ? f : 0.0f;
    f = f < limit ? f : limit;
    return uint32_t(int32_t(f));
}
