// CPU conversions of vertex attributes the chip cannot fetch, the index
// range of a draw and the widening of unsigned-byte indices.
#include <array>
#include <cstring>

#include "hw/vertex_formats.h"

namespace
{

// The quotient is formed in double and rounded once to float, so entry 255 is exactly 1.0 and
// entry 51 is the float nearest 0.2.
constexpr std::array<float, 256> VcUByteTable()
{
    std::array<float, 256> t{};
    for (uint32_t c = 0; c < 256; c++)
        t[c] = float(double(c) / 255.0);
    return t;
}

// Copies the bytes instead of dereferencing a T pointer, since an attribute's offset and stride
// need not leave it aligned for T.
template <typename T> T VcLoad(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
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

// The header's extern declaration gives this constant external linkage; a constexpr variable
// without one would be local to this translation unit.
constexpr std::array<float, 256> kGlHwUByteNorm = VcUByteTable();

// Works on the bit fields, so signed zeros, subnormals, infinities and NaN payloads all carry
// over.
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
        // Moves the exponent from bias 15 to bias 127, a difference of 112: 0x3C00 has e = 15,
        // giving 127 << 23 = 0x3F800000, which is 1.0.
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

namespace
{

// One loop per source type: the conversion is chosen once per array.
template <typename T, typename F>
void VcLoop(float *d, const uint8_t *src, uint32_t stride, uint32_t count, int32_t size, F convert)
{
    const uint32_t n = uint32_t(size);
    // Tightly packed input, such as three floats at stride 12, runs as one flat loop. Any other
    // stride steps vertex by vertex; stride 0 therefore repeats the first element instead of
    // meaning packed.
    if (stride == n * sizeof(T)) {
        const uint32_t total = count * n;
        for (uint32_t i = 0; i < total; i++)
            d[i] = convert(VcLoad<T>(src + i * sizeof(T)));
        return;
    }
    for (uint32_t v = 0; v < count; v++, src += stride, d += n)
        for (uint32_t c = 0; c < n; c++)
            d[c] = convert(VcLoad<T>(src + c * sizeof(T)));
}

} // namespace

// Writes count * size floats without gaps, whatever the source stride, so the destination needs
// room for that many. A count of 0 writes nothing.
void __glHwConvertVertexFloat(float *destination, const void *source, uint32_t stride, uint32_t count,
                              uint32_t type, int32_t size, bool normalized)
{
    const auto *src = static_cast<const uint8_t *>(source);
    float *d = destination;
    switch (type) {
    case 0x1400:
        // Signed normalisation is (2c + 1) / 255: -128 gives -1 and 127 gives 1, but 0 gives
        // 1/255, not 0.
        if (normalized)
            VcLoop<int8_t>(d, src, stride, count, size, [](int8_t c) { return float(2 * c + 1) / 255.0f; });
        else
            VcLoop<int8_t>(d, src, stride, count, size, [](int8_t c) { return float(c); });
        break;
    case 0x1401:
        if (normalized)
            VcLoop<uint8_t>(d, src, stride, count, size, [](uint8_t c) { return kGlHwUByteNorm[c]; });
        else
            VcLoop<uint8_t>(d, src, stride, count, size, [](uint8_t c) { return float(c); });
        break;
    case 0x1402:
        if (normalized)
            VcLoop<int16_t>(d, src, stride, count, size,
                            [](int16_t c) { return float((2.0 * c + 1) / 65535.0); });
        else
            VcLoop<int16_t>(d, src, stride, count, size, [](int16_t c) { return float(c); });
        break;
    case 0x1403:
        if (normalized)
            VcLoop<uint16_t>(d, src, stride, count, size, [](uint16_t c) { return float(c / 65535.0); });
        else
            VcLoop<uint16_t>(d, src, stride, count, size, [](uint16_t c) { return float(c); });
        break;
    case 0x1404:
        // 2.0 * c keeps the sum in double: in int32_t it would overflow for large c, and float
        // could not hold it exactly. -2147483648 gives exactly -1.
        if (normalized)
            VcLoop<int32_t>(d, src, stride, count, size,
                            [](int32_t c) { return float((2.0 * c + 1) / 4294967295.0); });
        else
            VcLoop<int32_t>(d, src, stride, count, size, [](int32_t c) { return float(c); });
        break;
    case 0x1405:
        if (normalized)
            VcLoop<uint32_t>(d, src, stride, count, size, [](uint32_t c) { return float(c / 4294967295.0); });
        else
            VcLoop<uint32_t>(d, src, stride, count, size, [](uint32_t c) { return float(c); });
        break;
    case 0x1406:
        VcLoop<float>(d, src, stride, count, size, [](float c) { return c; });
        break;
    case 0x140A:
        VcLoop<double>(d, src, stride, count, size, [](double c) { return float(c); });
        break;
    case 0x140B:
        VcLoop<uint16_t>(d, src, stride, count, size, [](uint16_t h) { return __glHwHalfToFloat(h); });
        break;
    case 0x140C:
        // 16.16 fixed point: 0x00018000 is 98304, and 98304 / 65536 = 1.5.
        VcLoop<int32_t>(d, src, stride, count, size, [](int32_t c) { return float(double(c) / 65536.0); });
        break;
    default:
        // An unknown type leaves the source unread but still fills the whole output, so no
        // uninitialised floats remain.
        for (uint32_t i = 0; i < count * uint32_t(size); i++)
            d[i] = 0.0f;
        break;
    }
}

// Keeps values as integers: narrow types are sign- or zero-extended to 32 bits, and the output has
// no gaps between elements.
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
            // Four-byte types are copied bit for bit, so a float 1.0 arrives as 0x3F800000 and is
            // not converted to the integer 1.
            default:
                *destination++ = VcLoad<int32_t>(p);
                break;
            }
        }
}

// Indices 5, 2, 9 give minimum 2 and end 10. A largest index of 0xFFFFFFFF leaves end at that
// value, because adding 1 would wrap to 0.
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
        // Both outputs stay untouched here, so the caller must check the type first or initialise
        // them.
        return;
    }
    // With nothing scanned, lo and hi still hold their seeds, which would give minimum 0xFFFFFFFF
    // and end 1; an empty draw reports 0 and 0 instead.
    if (count == 0) {
        *minimum = *end = 0;
        return;
    }
    *minimum = lo;
    *end = hi == 0xFFFFFFFFu ? hi : hi + 1;
}

// Zero-extends, so 255 stays 255. The destination takes 2 * count bytes and must not overlap the
// source.
void __glHwWidenByteIndices(uint16_t *destination, const uint8_t *source, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        destination[i] = source[i];
}
