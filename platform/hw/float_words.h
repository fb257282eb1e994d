#pragma once
// A 32-bit word read as a float and back, bit for bit (the shader unit and
// the 3D engine move floats through registers and memory as words).
#include <cstdint>
#include <cstring>

namespace simhw::detail
{

inline float AsFloat(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

inline uint32_t AsWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

} // namespace simhw::detail
