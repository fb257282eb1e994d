// CPU conversions of vertex attributes the chip cannot fetch, the index
// range of a draw and the widening of unsigned-byte indices.
#include <array>
#include <cstring>

#include "hw/vertex_formats.h"

namespace
{

constexpr std::array<float, 256> VcUByteTable()
{
    std::array<float, 256> t{};
    for (uint32_t c = 0; c < 256; c++)
        t[c] = float(double(c) / 255.0);
    return t;
}

template <typename T> T VcLoad(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One component as float under GL's conversion rules.
float VcComponent(const uint8_t *p, uint32_t type, bool normalized)
{
    switch (type) {
    case 0x1400: { // GL_BYTE
        const double c = double(VcLoad<int8_t>(p));
        return normalized ? float((2 * c + 1) / 255.0) : float(c);
    }
    case 0x1401: {
        const uint8_t c = *p;
        return normalized ? kGlHwUByteNorm[c] : float(c);
    }
    case 0x1402: {
        const double c = double(VcLoad<int16_t>(p));
        return normalized ? float((2 * c + 1) / 65535.0) : float(c);
    }
    case 0x1403: {
        const double c = double(VcLoad<uint16_t>(p));
        return normalized ? float(c / 65535.0) : float(c);
    }
    case 0x1404: {
        const double c = double(VcLoad<int32_t>(p));
        return normalized ? float((2 * c + 1) / 4294967295.0) : float(c);
    }
    case 0x1405: {
        const double c = double(VcLoad<uint32_t>(p));
        return normalized ? float(c / 4294967295.0) : float(c);
    }
    case 0x1406:
        return VcLoad<float>(p);
    case 0x140A:
        return float(VcLoad<double>(p));
    case 0x140B:
        return __glHwHalfToFloat(VcLoad<uint16_t>(p));
    case 0x140C:
        return float(double(VcLoad<int32_t>(p)) / 65536.0);
    default:
        return 0.0f;
    }
}

uint32_t VcTypeBytes(uint32_t type)
{
    switch (type) {
    case 0x1400:
    case 0x1401:
        return 1;
    case 0x1402:
    case 0x1403:
    case 0x140B:
        return 2;
    case 0x140A:
        return 8;
    default:
        return 4;
    }
}

} // namespace

constexpr std::array<float, 256> kGlHwUByteNorm = VcUByteTable();

float __glHwHalfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half >> 15) << 31;
    const uint32_t e = (half >> 10) & 0x1F, m = half & 0x3FF;
    uint32_t bits;
    if (e == 0) {
        if (m == 0)
            bits = sign;
        else {
            // m x 2^-24, exact in single precision.
            const float v = float(m) * (1.0f / 16777216.0f);
            std::memcpy(&bits, &v, sizeof bits);
            bits |= sign;
        }
    } else if (e == 31) {
        bits = sign | 0x7F800000u | (m << 13); // infinity, or NaN with its payload
    } else {
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void __glHwConvertVertexFloat(float *destination, const void *source, uint32_t stride, uint32_t count,
                              uint32_t type, int32_t size, bool normalized)
{
    const auto *src = static_cast<const uint8_t *>(source);
    const uint32_t bytes = VcTypeBytes(type);
    for (uint32_t v = 0; v < count; v++, src += stride)
        for (int32_t c = 0; c < size; c++)
            *destination++ = VcComponent(src + uint32_t(c) * bytes, type, normalized);
}

void __glHwConvertVertexPacked(int32_t *destination, const void *source, uint32_t stride, uint32_t count,
                               uint32_t type, int32_t size)
{
    const auto *src = static_cast<const uint8_t *>(source);
    const uint32_t bytes = VcTypeBytes(type);
    for (uint32_t v = 0; v < count; v++, src += stride)
        for (int32_t c = 0; c < size; c++) {
            const uint8_t *p = src + uint32_t(c) * bytes;
            switch (type) {
            case 0x1400:
                *destination++ = VcLoad<int8_t>(p);
                break;
            case 0x1401:
                *destination++ = *p;
                break;
            case 0x1402:
                *destination++ = VcLoad<int16_t>(p);
                break;
            case 0x1403:
                *destination++ = VcLoad<uint16_t>(p);
                break;
            default:
                *destination++ = VcLoad<int32_t>(p);
                break;
            }
        }
}

void __glHwIndexRange(uint32_t type, uint32_t count, const void *indices, uint32_t *minimum, uint32_t *end)
{
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    auto scan = [&](auto *p) {
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t v = p[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    };
    switch (type) {
    case 0x1401:
        scan(static_cast<const uint8_t *>(indices));
        break;
    case 0x1403:
        scan(static_cast<const uint16_t *>(indices));
        break;
    case 0x1405:
        scan(static_cast<const uint32_t *>(indices));
        break;
    default:
        return;
    }
    if (count == 0) {
        *minimum = *end = 0;
        return;
    }
    *minimum = lo;
    *end = hi == 0xFFFFFFFFu ? hi : hi + 1;
}

void __glHwWidenByteIndices(uint16_t *destination, const uint8_t *source, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        destination[i] = source[i];
}
