// The per-code bits-per-element table and the sRGB test.
#include "resource/format.h"

namespace
{

// One byte per code, in code order.
constexpr uint8_t kBitsPerElement[kFmtCodeCount] = {
    8,   4,   128, 128, 128, 4,   96,  96,  96,  8,   //   0-9
    64,  64,  64,  64,  64,  8,   64,  64,  64,  32,  //  10-19
    64,  64,  64,  32,  32,  32,  32,  32,  32,  32,  //  20-29
    32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  //  30-39
    32,  32,  32,  32,  32,  32,  32,  32,  8,   16,  //  40-49
    16,  16,  16,  32,  16,  16,  16,  16,  16,  16,  //  50-59
    24,  8,   8,   8,   8,   8,   1,   32,  16,  16,  //  60-69
    4,   4,   8,   8,   8,   8,   4,   4,   8,   8,   //  70-79
    32,  32,  16,  16,  16,  16,  16,  32,  32,  8,   //  80-89
    16,  16,  8,   128, 32,  8,   16,  16,  16,  16,  //  90-99
    32,  32,  64,  32,  32,  32,  32,  32,  64,  32,  // 100-109
    32,  32,  64,  32,  8,   16,  16,  16,  8,   32,  // 110-119
    32,  16,  24,  32,  24,  32,  8,   16,  128, 96,  // 120-129
    64,  64,  8,   64,  32,  32,  16,  16,  8,   4,   // 130-139
    8,   8,   4,   8,   32,  32,  32,  32,  24,  32,  // 140-149
    32,  32,                                         // 150-151
};

} // namespace

uint32_t fmtBitsPerElement(uint32_t code)
{
    return code < kFmtCodeCount ? kBitsPerElement[code] : 0;
}

uint32_t fmtIsSrgb(uint32_t code)
{
    switch (code) {
    case 29:
    case 71:
    case 73:
    case 75:
    case 150:
    case 151:
        return 1;
    default:
        return 0;
    }
}

uint32_t mathCeilLog2(uint32_t n)
{
    return n <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(n - 1));
}
