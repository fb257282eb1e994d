#pragma once
// The driver's conversions of GL source types to the floats a vertex
// carries (the immediate-mode entries, the display-list compiler and the
// array loops share them). Signed normalised integers give (2c + 1) k,
// unsigned c k, with k the single-precision 1/255 and 1/65535 held as
// doubles and the double nearest 1/4294967295; the product is formed in
// double and rounded once. Doubles are rounded to single precision; floats
// move as their bits (a copy through the floating-point unit may alter a
// NaN). Colour bytes go through __glUByteToFloat.
#include <cstdint>
#include <cstring>
#include <type_traits>

extern float __glUByteToFloat[256];

namespace glconv
{

inline constexpr double kK8 = double(1.0f / 255.0f);
inline constexpr double kK16 = double(1.0f / 65535.0f);
inline constexpr double kK32 = 1.0 / 4294967295.0;

// A float moved as its 32 bits.
inline float Bits(const float &c)
{
    uint32_t w;
    std::memcpy(&w, &c, sizeof w);
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}
inline void CopyWords(float *to, const float *from, uint32_t n)
{
    std::memcpy(to, from, n * sizeof(float));
}

// Normals and colours: the normalised forms.
struct Normalised {
    static float Of(float c) { return Bits(c); }
    static float Of(double c) { return float(c); }
    static float Of(int8_t c) { return float((2.0 * c + 1.0) * kK8); }
    static float Of(int16_t c) { return float((2.0 * c + 1.0) * kK16); }
    static float Of(int32_t c) { return float((2.0 * c + 1.0) * kK32); }
    static float Of(uint8_t c) { return __glUByteToFloat[c]; }
    static float Of(uint16_t c) { return float(c * kK16); }
    static float Of(uint32_t c) { return float(c * kK32); }
};

// Positions and plain integer values: the nearest single-precision value.
struct Nearest {
    static float Of(float c) { return Bits(c); }
    static float Of(double c) { return float(c); }
    static float Of(int8_t c) { return float(c); }
    static float Of(uint8_t c) { return float(c); }
    static float Of(int16_t c) { return float(c); }
    static float Of(uint16_t c) { return float(c); }
    static float Of(int32_t c) { return float(c); }
    static float Of(uint32_t c) { return float(c); }
};

// n components through a policy; floats as their bits.
template <typename Policy, typename T> inline void Convert(const T *c, float *out, uint32_t n)
{
    if constexpr (std::is_same_v<T, float>)
        CopyWords(out, c, n);
    else
        for (uint32_t i = 0; i < n; i++)
            out[i] = Policy::Of(c[i]);
}

// Colour bytes of the packed form: an unsigned byte as it is, a signed one
// as 2c + 1, clamped to 0 below zero (the packed form has no byte below
// 0.0).
inline uint8_t ColourByte(uint8_t c)
{
    return c;
}
inline uint8_t ColourByte(int8_t c)
{
    const int32_t v = 2 * int32_t(c) + 1;
    return v < 0 ? 0 : uint8_t(v);
}

} // namespace glconv
