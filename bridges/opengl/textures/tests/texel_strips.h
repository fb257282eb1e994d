#pragma once
// One 64 x 8 RGBA pattern stored in eight texel layouts and fetched back
// through each layout's fetch [0], strip by strip, and the same strips
// decoded here independently from the layouts' rules (single-precision
// scales with exact products, truncation, the float DXT1 palette, the
// standard sRGB decoding floored). The tests require the two to be equal;
// the demonstration writes the fetched strips as a picture.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "textures/formats.h"
#include "textures/objects.h"

namespace gl_texel_strips
{

inline constexpr int kWidth = 64, kHeight = 8, kStrips = 8;
// RGBA8, BGRA8, RGB565, BGRA4444, BGRA5551, L8, sRGB RGBA8, DXT1 RGB.
inline constexpr int kLayouts[kStrips] = {69, 47, 44, 45, 46, 11, 81, 55};

struct Rgba {
    uint8_t r, g, b, a;
};

inline Rgba Pattern(int x, int y)
{
    return {uint8_t(x * 4 + y), uint8_t(255 - x * 3), uint8_t((x ^ (y * 9)) * 4), uint8_t(128 + y * 16)};
}

inline uint16_t To565(Rgba c)
{
    return uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
}

// The pattern in the layout's texels (DXT1: each block's darkest and
// brightest texel as endpoints, each texel the nearer of the two).
inline std::vector<uint8_t> Store(int id)
{
    std::vector<uint8_t> bytes;
    const auto put16 = [&](uint32_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    if (id == 55) {
        for (int by = 0; by < kHeight; by += 4)
            for (int bx = 0; bx < kWidth; bx += 4) {
                uint16_t hi = 0, lo = 0xFFFF;
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++) {
                        const uint16_t c = To565(Pattern(bx + x, by + y));
                        hi = c > hi ? c : hi;
                        lo = c < lo ? c : lo;
                    }
                put16(hi);
                put16(lo);
                for (int y = 0; y < 4; y++) {
                    uint8_t row = 0;
                    for (int x = 0; x < 4; x++) {
                        const uint16_t c = To565(Pattern(bx + x, by + y));
                        row |= uint8_t((hi - c <= c - lo ? 0 : 1) << (2 * x));
                    }
                    bytes.push_back(row);
                }
            }
        return bytes;
    }
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const Rgba c = Pattern(x, y);
            switch (id) {
            case 69:
            case 81:
                bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
                break;
            case 47:
                bytes.insert(bytes.end(), {c.b, c.g, c.r, c.a});
                break;
            case 44:
                put16(To565(c));
                break;
            case 45:
                put16(uint32_t(c.a >> 4) << 12 | uint32_t(c.r >> 4) << 8 | uint32_t(c.g >> 4) << 4 |
                      (c.b >> 4));
                break;
            case 46:
                put16(uint32_t(c.a >> 7) << 15 | uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 |
                      (c.b >> 3));
                break;
            case 11:
                bytes.push_back(c.r);
                break;
            }
        }
    return bytes;
}

// Every texel fetched through the layout's fetch [0], over a fill of opaque
// black (the bytes a layout leaves alone stay so).
inline std::vector<Rgba> Fetch(int id, const std::vector<uint8_t> &bytes)
{
    __GlTexLevel level{};
    level.data = const_cast<uint8_t *>(bytes.data());
    level.width = level.widthNoBorder = kWidth;
    level.height = level.heightNoBorder = kHeight;
    level.depth = level.depthNoBorder = 1;
    level.imageTexels = kWidth * kHeight;
    level.widthLog2 = 6;
    level.heightLog2 = 3;
    __GlTextureObject object{};
    object.targetKind = kGlTex2D;
    std::vector<Rgba> out(kWidth * kHeight, Rgba{0, 0, 0, 255});
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            __glTexFormatTable[id].fetch[0](&level, &object, 0, y, x, &out[y * kWidth + x].r);
    return out;
}

// The same texels decoded here from the layouts' rules.
inline uint8_t Scale(uint32_t code, float k)
{
    return uint8_t(int(double(code) * double(k)));
}
inline uint8_t Srgb(uint8_t v)
{
    const double c = v / 255.0;
    return uint8_t(std::floor(255.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4))));
}
inline std::vector<Rgba> Reference(int id, const std::vector<uint8_t> &bytes)
{
    const float k5 = 8.2258062f, k6 = 4.0476189f;
    std::vector<Rgba> out(kWidth * kHeight, Rgba{0, 0, 0, 255});
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            Rgba &o = out[y * kWidth + x];
            const int n = y * kWidth + x;
            const uint8_t *p4 = &bytes[size_t(n) * 4];
            const uint32_t t16 =
                id == 44 || id == 45 || id == 46 ? uint32_t(bytes[n * 2] | bytes[n * 2 + 1] << 8) : 0;
            switch (id) {
            case 69:
                o = {p4[0], p4[1], p4[2], p4[3]};
                break;
            case 81:
                o = {Srgb(p4[0]), Srgb(p4[1]), Srgb(p4[2]), p4[3]};
                break;
            case 47:
                o = {p4[2], p4[1], p4[0], p4[3]};
                break;
            case 44:
                o = {Scale(t16 >> 11, k5), Scale((t16 >> 5) & 63, k6), Scale(t16 & 31, k5), 255};
                break;
            case 45:
                o = {uint8_t(((t16 >> 8) & 15) * 17), uint8_t(((t16 >> 4) & 15) * 17),
                     uint8_t((t16 & 15) * 17), uint8_t((t16 >> 12) * 17)};
                break;
            case 46:
                o = {Scale((t16 >> 10) & 31, k5), Scale((t16 >> 5) & 31, k5), Scale(t16 & 31, k5),
                     uint8_t((t16 >> 15) * 255)};
                break;
            case 11:
                o = {bytes[n], bytes[n], bytes[n], 255};
                break;
            case 55: {
                const uint8_t *b = &bytes[size_t((y / 4) * (kWidth / 4) + x / 4) * 8];
                const uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
                const float e[2][3] = {
                    {float(c0 >> 11) * k5, float((c0 >> 5) & 63) * k6, float(c0 & 31) * k5},
                    {float(c1 >> 11) * k5, float((c1 >> 5) & 63) * k6, float(c1 & 31) * k5}};
                const int i = (b[4 + y % 4] >> (2 * (x % 4))) & 3;
                float v[3];
                for (int c = 0; c < 3; c++) {
                    if (i < 2)
                        v[c] = e[i][c];
                    else if (c0 > c1)
                        v[c] = i == 2 ? (2.0f * e[0][c] + e[1][c]) / 3.0f : (e[0][c] + 2.0f * e[1][c]) / 3.0f;
                    else
                        v[c] = i == 2 ? (e[0][c] + e[1][c]) * 0.5f : 0.0f;
                }
                o = {uint8_t(int(v[0])), uint8_t(int(v[1])), uint8_t(int(v[2])), 255};
                break;
            }
            }
        }
    return out;
}

} // namespace gl_texel_strips
