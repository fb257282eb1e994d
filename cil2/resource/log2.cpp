// Integer logarithms and the length of a full mip chain.
#include "resource/format.h"
#include "resource/record.h"

uint32_t mathCeilLog2(uint32_t n)
{
    // Subtracting 1 keeps exact powers: 8 gives 3, 9 gives 4. The builtin is undefined for 0, so n
    // <= 1 is answered first.
    return n <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(n - 1));
}

uint32_t mathFloorLog2(uint32_t n)
{
    return n == 0 ? 0 : 31 - static_cast<uint32_t>(__builtin_clz(n));
}

uint32_t resMipCount(uint32_t width, uint32_t height, uint32_t depth, uint32_t kind)
{
    uint32_t m = width > height ? width : height;
    if (kind == kResKindVolume && depth >= m)
        m = depth;
    // 256 x 64 gives 9.
    return m == 0 ? 1 : mathFloorLog2(m) + 1;
}
