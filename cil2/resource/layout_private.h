#pragma once
// Integer helpers of the level layout, all in 64 bits, and the one record
// operation two layouts share. Private to the resource area.
#include <cstdint>

struct CilResource;

namespace reslayout
{

// Size of mip level i of a dimension: halved per level, at least 1.
inline uint64_t Level(uint64_t size, uint32_t i)
{
    const uint64_t v = i < 64 ? size >> i : 0;
    return v ? v : 1;
}
inline uint64_t CeilDiv(uint64_t v, uint64_t d)
{
    return (v + d - 1) / d;
}
inline uint64_t RoundUp(uint64_t v, uint64_t multiple)
{
    return CeilDiv(v, multiple) * multiple;
}
inline bool IsPow2(uint64_t v)
{
    return v && !(v & (v - 1));
}
inline uint64_t NextPow2(uint64_t v)
{
    uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}
// a * b, or all ones when the product does not fit 64 bits (which no 32-bit
// field then takes).
inline uint64_t Mul(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? ~uint64_t(0) : product;
}
// A value the record's 32-bit words can hold.
inline bool Fits(uint64_t v)
{
    return v <= 0xFFFFFFFFull;
}

// Separate surfaces: every sub-resource takes the first one's numbers (with
// its own allocation index) and first slice entry, each living alone at the
// start of its own allocation.
void CopyFirstSurface(CilResource *r);

} // namespace reslayout
