#pragma once
// The colour formats the 3D engine reads as textures and writes as
// targets: element bytes and, per channel (red, green, blue, alpha), the
// low bit and the width of its field (width 0: the channel is absent, reads
// 0 for colours and 1 for alpha, and an X field is written as all ones).
// Fields are unsigned-normalised; integer formats are read the same way
// (a point-sampled copy keeps their values), and the 32-bit single-channel
// formats as four bytes.
#include <cmath>
#include <cstdint>

namespace simhw::detail
{

struct ColourFormat {
    uint32_t code;
    uint32_t bytes;
    uint8_t shift[4], bits[4];
    uint8_t padShift, padBits; // an X field
};

inline constexpr ColourFormat kColourFormats[] = {
    {80, 4, {16, 8, 0, 24}, {8, 8, 8, 8}, 0, 0},     // A8R8G8B8
    {81, 4, {16, 8, 0, 0}, {8, 8, 8, 0}, 24, 8},     // X8R8G8B8
    {82, 2, {11, 5, 0, 0}, {5, 6, 5, 0}, 0, 0},      // R5G6B5
    {83, 2, {10, 5, 0, 0}, {5, 5, 5, 0}, 15, 1},     // X1R5G5B5
    {84, 2, {10, 5, 0, 15}, {5, 5, 5, 1}, 0, 0},     // A1R5G5B5
    {85, 2, {8, 4, 0, 12}, {4, 4, 4, 4}, 0, 0},      // A4R4G4B4
    {86, 2, {8, 4, 0, 0}, {4, 4, 4, 0}, 12, 4},      // X4R4G4B4
    {87, 4, {0, 8, 16, 0}, {8, 8, 8, 0}, 24, 8},     // X8B8G8R8
    {88, 4, {20, 10, 0, 30}, {10, 10, 10, 2}, 0, 0}, // A2R10G10B10
    {28, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0},     // R8G8B8A8
    {30, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0},     // R8G8B8A8, integer
    {24, 4, {0, 10, 20, 30}, {10, 10, 10, 2}, 0, 0}, // R10G10B10A2
    {25, 4, {0, 10, 20, 30}, {10, 10, 10, 2}, 0, 0}, // R10G10B10A2, integer
    {35, 4, {0, 16, 0, 0}, {16, 16, 0, 0}, 0, 0},    // R16G16
    {36, 4, {0, 16, 0, 0}, {16, 16, 0, 0}, 0, 0},    // R16G16, integer
    {41, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0},     // 32-bit single channels: their bytes carried
    {42, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0},     {49, 2, {0, 8, 0, 0}, {8, 8, 0, 0}, 0, 0}, // R8G8
    {50, 2, {0, 8, 0, 0}, {8, 8, 0, 0}, 0, 0},  // R8G8, integer
    {56, 2, {0, 0, 0, 0}, {16, 0, 0, 0}, 0, 0}, // R16
    {57, 2, {0, 0, 0, 0}, {16, 0, 0, 0}, 0, 0}, // R16, integer
    {61, 1, {0, 0, 0, 0}, {8, 0, 0, 0}, 0, 0},  // R8
    {62, 1, {0, 0, 0, 0}, {8, 0, 0, 0}, 0, 0},  // R8, integer bytes carried as they are
    {65, 1, {0, 0, 0, 0}, {0, 0, 0, 8}, 0, 0},  // A8
    // Depth content moved by a copy: its bits carried as they are.
    {40, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0}, // D32 float
    {45, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0}, // D24 and S8
    {55, 2, {0, 0, 0, 0}, {16, 0, 0, 0}, 0, 0},  // D16
};

inline const ColourFormat *FindColourFormat(uint32_t code)
{
    for (const ColourFormat &f : kColourFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

inline void UnpackColour(const ColourFormat &f, uint32_t word, float out[4])
{
    for (int c = 0; c < 4; ++c) {
        if (!f.bits[c]) {
            out[c] = c == 3 ? 1.0f : 0.0f;
            continue;
        }
        const uint32_t max = (1u << f.bits[c]) - 1;
        out[c] = static_cast<float>((word >> f.shift[c]) & max) / static_cast<float>(max);
    }
}

inline uint32_t PackColour(const ColourFormat &f, const float in[4])
{
    uint32_t word = 0;
    for (int c = 0; c < 4; ++c) {
        if (!f.bits[c])
            continue;
        const uint32_t max = (1u << f.bits[c]) - 1;
        const float v = std::isnan(in[c]) ? 0.0f : std::fmin(std::fmax(in[c], 0.0f), 1.0f);
        word |= static_cast<uint32_t>(std::lround(static_cast<double>(v) * max)) << f.shift[c];
    }
    if (f.padBits)
        word |= ((1u << f.padBits) - 1) << f.padShift;
    return word;
}

} // namespace simhw::detail
