#pragma once
// The tests' own reading of the block layouts: endpoint expansion by rounded
// scaling in double precision, palettes from the format's definition, the
// index fields read as one little-endian bit string.
#include <cmath>
#include <cstdint>
#include <vector>

namespace texref {

inline uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline int expand(int c, int bits) {
    const double top = double((1 << bits) - 1);
    return int(c * 255.0 / top + 0.5);
}

// Colour block to RGBA texels; fourColour: the DXT3/DXT5 reading.
inline void colour(const uint8_t *b, bool fourColour, uint8_t out[16][4]) {
    const uint64_t bits = le64(b);
    const unsigned w0 = unsigned(bits & 0xFFFF), w1 = unsigned((bits >> 16) & 0xFFFF);
    const int e0[3] = {expand(int(w0 >> 11), 5), expand(int((w0 >> 5) & 63), 6), expand(int(w0 & 31), 5)};
    const int e1[3] = {expand(int(w1 >> 11), 5), expand(int((w1 >> 5) & 63), 6), expand(int(w1 & 31), 5)};
    const bool four = fourColour || w0 > w1;
    for (int t = 0; t < 16; ++t) {
        const int idx = int((bits >> (32 + 2 * t)) & 3);
        for (int c = 0; c < 3; ++c) {
            int v;
            switch (idx) {
            case 0: v = e0[c]; break;
            case 1: v = e1[c]; break;
            case 2: v = four ? (2 * e0[c] + e1[c] + 1) / 3 : (e0[c] + e1[c]) / 2; break;
            default: v = four ? (e0[c] + 2 * e1[c] + 1) / 3 : 0; break;
            }
            out[t][c] = uint8_t(v);
        }
        out[t][3] = (!four && idx == 3) ? 0 : 255;
    }
}

// Value block to 16 values (signed: -128..127).
inline void values(const uint8_t *b, bool isSigned, int out[16]) {
    const uint64_t bits = le64(b);
    int a0 = int(bits & 0xFF), a1 = int((bits >> 8) & 0xFF);
    if (isSigned) {
        a0 = a0 >= 128 ? a0 - 256 : a0;
        a1 = a1 >= 128 ? a1 - 256 : a1;
    }
    int pal[8] = {a0, a1};
    for (int i = 2; i < 8; ++i) {
        if (a0 > a1) {
            pal[i] = int(std::trunc(double((8 - i) * a0 + (i - 1) * a1 + 3) / 7.0));
        } else if (i < 6) {
            pal[i] = int(std::trunc(double((6 - i) * a0 + (i - 1) * a1 + 2) / 5.0));
        } else {
            pal[i] = i == 6 ? (isSigned ? -128 : 0) : (isSigned ? 127 : 255);
        }
    }
    for (int t = 0; t < 16; ++t)
        out[t] = pal[(bits >> (16 + 3 * t)) & 7];
}

inline void dxt1(const uint8_t *b, uint8_t out[16][4]) { colour(b, false, out); }
inline void dxt3(const uint8_t *b, uint8_t out[16][4]) {
    colour(b + 8, true, out);
    const uint64_t a = le64(b);
    for (int t = 0; t < 16; ++t)
        out[t][3] = uint8_t(((a >> (4 * t)) & 15) * 255 / 15);
}
inline void dxt5(const uint8_t *b, uint8_t out[16][4]) {
    colour(b + 8, true, out);
    int v[16];
    values(b, false, v);
    for (int t = 0; t < 16; ++t)
        out[t][3] = uint8_t(v[t]);
}

// The fixture: 64 x 64 RGBA8.
std::vector<uint8_t> fixture();

// The present columns of the tile at (bx, by) of an image of width w with
// comps bytes per texel, packed row after row.
inline std::vector<uint8_t> tile(const uint8_t *image, int w, int comps, int bx, int by, int columns) {
    std::vector<uint8_t> t;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < comps; ++c)
                t.push_back(image[((by * 4 + y) * w + bx * 4 + x) * comps + c]);
    return t;
}

} // namespace texref
