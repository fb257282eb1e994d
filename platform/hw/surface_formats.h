#pragma once
// The colour formats the 3D engine reads as textures and writes as
// targets: element bytes and, per channel (red, green, blue, alpha), the
// low bit and the width of its field (width 0: the channel is absent, reads
// 0 for colours and 1 for alpha, and an X field is written as all ones).
// Fields are unsigned-normalised; integer formats are read the same way
// (a point-sampled copy keeps their values), and the 32-bit single-channel
// formats as four bytes. The integer formats wider than 32 bits are raw:
// each channel's bits go into its register as they are and come back out
// of it the same way; signed-normalised fields read as their two's
// complement value over the field's largest positive one (at least -1).
// The bump-map formats mix them: U, V (and W) signed, L and A unsigned.
// Elements are little-endian words; a field never crosses a word.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace simhw::detail
{

struct ColourFormat {
    uint32_t code;
    uint32_t bytes;
    uint8_t shift[4], bits[4];
    uint8_t padShift, padBits; // an X field
    bool raw = false;          // channels carried as their bits
    bool blocks = false;       // 4 x 4 blocks of block-compressed texels (their tile interleave)
    uint8_t snorm = 0;         // channels (bit c) of signed-normalised fields
    bool luminance = false;    // the first field read into red, green and blue alike
    // Packed 4:2:2 YUV: two pixels share one 4-byte group Y0 U Y1 V; a
    // pixel reads as (Y, U, V) of its own luma and the group's chroma.
    // Sampled only by the pixel stage's fixed fetch; as a target the even
    // pixel writes the group's chroma.
    bool yuvPairs = false;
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
    // Signed-normalised.
    {31, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0, false, false, 0xF},         // R8G8B8A8
    {13, 8, {0, 16, 32, 48}, {16, 16, 16, 16}, 0, 0, false, false, 0xF},    // R16G16B16A16
    {37, 4, {0, 16, 0, 0}, {16, 16, 0, 0}, 0, 0, false, false, 0x3},        // R16G16
    {51, 2, {0, 8, 0, 0}, {8, 8, 0, 0}, 0, 0, false, false, 0x3},           // R8G8
    {58, 2, {0, 0, 0, 0}, {16, 0, 0, 0}, 0, 0, false, false, 0x1},          // R16
    {63, 1, {0, 0, 0, 0}, {8, 0, 0, 0}, 0, 0, false, false, 0x1},           // R8
    {106, 4, {0, 10, 20, 30}, {10, 10, 10, 2}, 0, 0, false, false, 0x7},    // A2W10V10U10
    {107, 4, {0, 8, 16, 0}, {8, 8, 8, 0}, 24, 8, false, false, 0x3},        // X8L8V8U8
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
    // Luminance, and luminance with alpha (luminance in the low bits).
    {89, 1, {0, 0, 0, 0}, {8, 0, 0, 0}, 0, 0, false, false, 0, true},   // L8
    {91, 2, {0, 0, 0, 0}, {16, 0, 0, 0}, 0, 0, false, false, 0, true},  // L16
    {92, 1, {0, 0, 0, 4}, {4, 0, 0, 4}, 0, 0, false, false, 0, true},   // A4L4
    {117, 2, {0, 0, 0, 8}, {8, 0, 0, 8}, 0, 0, false, false, 0, true},  // A8L8
    {11, 8, {0, 16, 32, 48}, {16, 16, 16, 16}, 0, 0}, // R16G16B16A16
    {12, 8, {0, 16, 32, 48}, {16, 16, 16, 16}, 0, 0, true}, // R16G16B16A16, integer
    {17, 8, {0, 32, 0, 0}, {32, 32, 0, 0}, 0, 0, true},     // R32G32, integer
    {112, 8, {0, 32, 0, 0}, {32, 32, 0, 0}, 0, 0, true, true}, // one 8-byte block of texels
    {3, 16, {0, 32, 64, 96}, {32, 32, 32, 32}, 0, 0, true}, // R32G32B32A32, integer
    // Depth content moved by a copy: its bits carried as they are.
    {40, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0}, // D32 float
    {45, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0, 0}, // D24 and S8
    {55, 2, {0, 0, 0, 0}, {16, 0, 0, 0}, 0, 0},  // D16
    // YUY2 as (Y, U, V) in red, green and blue.
    {69, 2, {0, 8, 16, 0}, {8, 8, 8, 0}, 0, 0, false, false, 0, false, true},
};

// v limited to [lo, hi], NaN as 0: the library's fmin/fmax are calls on
// this target, and these run for every channel of every pixel.
inline float ClampChannel(float v, float lo, float hi)
{
    if (v != v)
        return 0.0f;
    return v > lo ? (v < hi ? v : hi) : lo;
}

// llround for values well inside 64 bits: the fraction x - trunc(x) is
// exact, so halves round away from zero as the library's does.
inline int64_t RoundHalfAway(double x)
{
    // A 32-bit conversion where it fits (a 64-bit one goes through the x87
    // unit here).
    int64_t r = x > -2147483648.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : static_cast<int64_t>(x);
    const double f = x - static_cast<double>(r);
    if (f >= 0.5)
        r++;
    else if (f <= -0.5)
        r--;
    return r;
}

inline const ColourFormat *FindColourFormat(uint32_t code)
{
    for (const ColourFormat &f : kColourFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

inline uint32_t FieldMax(uint32_t bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

inline uint32_t Field(const ColourFormat &f, const uint32_t words[4], int c)
{
    return (words[f.shift[c] / 32] >> (f.shift[c] % 32)) & FieldMax(f.bits[c]);
}

// An element's channels as normalised values.
inline void UnpackColour(const ColourFormat &f, const uint32_t words[4], float out[4])
{
    for (int c = 0; c < 4; ++c) {
        if (!f.bits[c]) {
            out[c] = c == 3 ? 1.0f : 0.0f;
            continue;
        }
        const uint32_t v = Field(f, words, c), max = FieldMax(f.bits[c]);
        if (f.snorm >> c & 1) {
            const uint32_t half = max >> 1; // the largest positive value
            const int64_t s = v > half ? static_cast<int64_t>(v) - max - 1 : v;
            out[c] = std::fmax(static_cast<float>(s) / static_cast<float>(half), -1.0f);
            continue;
        }
        out[c] = static_cast<float>(v) / static_cast<float>(max);
    }
    if (f.luminance)
        out[1] = out[2] = out[0];
}

// An element's channels as register words: the float of each normalised
// value, or a raw format's bits (an absent alpha reads 1).
inline void UnpackRegisters(const ColourFormat &f, const uint32_t words[4], uint32_t out[4])
{
    if (!f.raw) {
        float v[4];
        UnpackColour(f, words, v);
        for (int c = 0; c < 4; ++c)
            std::memcpy(&out[c], &v[c], 4);
        return;
    }
    for (int c = 0; c < 4; ++c)
        out[c] = f.bits[c] ? Field(f, words, c) : c == 3 ? 1 : 0;
}

// Normalised channels into an element.
inline void PackColour(const ColourFormat &f, const float in[4], uint32_t words[4])
{
    words[0] = words[1] = words[2] = words[3] = 0;
    for (int c = 0; c < 4; ++c) {
        if (!f.bits[c])
            continue;
        const uint32_t max = FieldMax(f.bits[c]);
        if (f.snorm >> c & 1) {
            const float v = ClampChannel(in[c], -1.0f, 1.0f);
            const int64_t q = RoundHalfAway(static_cast<double>(v) * (max >> 1));
            words[f.shift[c] / 32] |= (static_cast<uint32_t>(q) & max) << (f.shift[c] % 32);
            continue;
        }
        const float v = ClampChannel(in[c], 0.0f, 1.0f);
        words[f.shift[c] / 32] |= static_cast<uint32_t>(RoundHalfAway(static_cast<double>(v) * max))
                                  << (f.shift[c] % 32);
    }
    if (f.padBits)
        words[f.padShift / 32] |= FieldMax(f.padBits) << (f.padShift % 32);
}

// A raw format's channels from register words.
inline void PackRegisters(const ColourFormat &f, const uint32_t in[4], uint32_t words[4])
{
    words[0] = words[1] = words[2] = words[3] = 0;
    for (int c = 0; c < 4; ++c)
        if (f.bits[c])
            words[f.shift[c] / 32] |= (in[c] & FieldMax(f.bits[c])) << (f.shift[c] % 32);
}

} // namespace simhw::detail
