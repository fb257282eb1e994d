// IEEE half precision for the 64-bit colour buffers: the store truncates
// the mantissa and saturates at the largest finite half; the read gives
// every half NaN as one float NaN pattern.
#include <cstring>

#include "software/device.h"

uint16_t __glSwFloatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint16_t sign = uint16_t(bits >> 16 & 0x8000);
    const uint32_t exponent = bits >> 23 & 0xFF;
    const uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        if (mantissa == 0)
            return uint16_t(sign | 0x7C00);
        const uint32_t m = mantissa >> 13;
        return uint16_t(sign | 0x7C00 | (m ? m : 1));
    }
    const float magnitude = f < 0.0f ? -f : f;
    if (magnitude > 65504.0f)
        return uint16_t(sign | 0x7BFF);
    if (exponent < 113) {
        // Below 2^-14: a denormal half (or zero).
        const uint32_t shift = 113 - exponent;
        if (shift >= 24)
            return sign;
        return uint16_t(sign | (((mantissa | 0x800000) >> shift) >> 13));
    }
    return uint16_t(sign | (exponent - 112) << 10 | mantissa >> 13);
}

namespace
{

uint32_t SwHalfToFloatBits(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = h >> 10 & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    if (exponent == 31)
        return mantissa ? 0x7F800001u : (sign | 0x7F800000u);
    float value;
    if (exponent == 0)
        value = float(mantissa) * (1.0f / 16777216.0f); // m * 2^-24
    else
        value = (1.0f + float(mantissa) / 1024.0f) * float(1u << exponent) / 32768.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits | sign;
}

} // namespace

float __glSwHalfToFloat(uint16_t h)
{
    const uint32_t bits = SwHalfToFloatBits(h);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Writes the float's bits through memory so that the NaN pattern survives.
void __glSwHalfToFloatInto(uint16_t h, float *out)
{
    const uint32_t bits = SwHalfToFloatBits(h);
    std::memcpy(out, &bits, sizeof bits);
}
