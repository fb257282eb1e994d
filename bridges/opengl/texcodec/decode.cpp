// The block decoders: one block in, its 16 texels out as bytes.
#include "texcodec/blocks.h"

namespace {

// Expands a block by building its small palette once and then looking up sixteen packed indices,
// texel 0 in the lowest bits. Colour and value palettes come from separate helpers, which the
// public decoders combine through an output pointer and a stride to interleave channels. The
// formats with a separate alpha part decode colour first, because that pass also fills the alpha
// bytes which the second pass replaces. No state is kept between calls.
struct DecodeColourPalette {
    uint8_t rgba[4][4];
};

// The four entries of a colour block; fourColour forces the four-colour
// reading (DXT3 and DXT5), otherwise color0 <= color1 selects three colours
// with black (alpha 0) as entry 3.
void decodeColourPalette(const uint8_t *block, bool fourColour, DecodeColourPalette *p) {
    const uint32_t c0 = uint32_t(block[kGlColourBlockColor0]) | (uint32_t(block[kGlColourBlockColor0 + 1]) << 8);
    const uint32_t c1 = uint32_t(block[kGlColourBlockColor1]) | (uint32_t(block[kGlColourBlockColor1 + 1]) << 8);
    int32_t e[2][3];
    const uint32_t words[2] = {c0, c1};
    for (int j = 0; j < 2; ++j) {
        e[j][0] = __glExpandColour5(int32_t((words[j] >> kGlColourRedShift) & 0x1F));
        e[j][1] = __glExpandColour6(int32_t((words[j] >> kGlColourGreenShift) & 0x3F));
        e[j][2] = __glExpandColour5(int32_t(words[j] & 0x1F));
    }
    // The packed words are compared, not the expanded colours, and equal words fall to the
    // three-colour reading.
    const bool four = fourColour || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        p->rgba[0][ch] = uint8_t(e[0][ch]);
        p->rgba[1][ch] = uint8_t(e[1][ch]);
        if (four) {
            // Adding 1 before dividing by 3 rounds to nearest: 0 and 255 give 85 and 170. The
            // midpoint below truncates, so the same pair gives 127.
            p->rgba[2][ch] = uint8_t((2 * e[0][ch] + e[1][ch] + 1) / 3);
            p->rgba[3][ch] = uint8_t((e[0][ch] + 2 * e[1][ch] + 1) / 3);
        } else {
            p->rgba[2][ch] = uint8_t((e[0][ch] + e[1][ch]) / 2);
            p->rgba[3][ch] = 0;
        }
    }
    p->rgba[0][3] = p->rgba[1][3] = p->rgba[2][3] = 255;
    p->rgba[3][3] = four ? 255 : 0;
}

// A row of four texels owns one index byte, with its leftmost texel in the low two bits: texel 6
// is byte 1 shifted right by 4.
inline uint32_t colourIndex(const uint8_t *block, int32_t t) {
    return (uint32_t(block[kGlColourBlockIndices + t / 4]) >> (2 * (t % 4))) & 3;
}

// The eight entries of a value block; signed reads the endpoints as
// -128..127 (C++ division truncates toward zero, as the format does).
void decodeValuePalette(const uint8_t *block, bool isSigned, int32_t palette[8]) {
    int32_t a0 = block[kGlValueBlockValue0];
    int32_t a1 = block[kGlValueBlockValue1];
    int32_t lo = 0, hi = 255;
    if (isSigned) {
        a0 = int32_t(int8_t(block[kGlValueBlockValue0]));
        a1 = int32_t(int8_t(block[kGlValueBlockValue1]));
        lo = -128;
        hi = 127;
    }
    palette[0] = a0;
    palette[1] = a1;
    // The comparison comes after the sign conversion, so the same bytes can pick different modes:
    // 200 and 10 give eight levels unsigned, but signed 200 is -56 and the result is six levels
    // plus the two extremes.
    if (a0 > a1) {
        // Entry 2 lies next to a0 and entry 7 next to a1; for 255 and 0 they are (6 x 255 + 3) / 7
        // = 219 and 258 / 7 = 36.
        for (int32_t i = 2; i < 8; ++i)
            palette[i] = ((8 - i) * a0 + (i - 1) * a1 + 3) / 7;
    } else {
        for (int32_t i = 2; i < 6; ++i)
            palette[i] = ((6 - i) * a0 + (i - 1) * a1 + 2) / 5;
        palette[6] = lo;
        palette[7] = hi;
    }
}

// The 3-bit index of texel t, masked to its field.
inline uint32_t valueIndex(const uint8_t *block, int32_t t) {
    const uint8_t *g = block + (t < 8 ? kGlValueBlockIndicesLow : kGlValueBlockIndicesHigh);
    // Joining three bytes lets an index cross a byte border, as texel 2 does with bits 6 to 8.
    const uint32_t bits = uint32_t(g[0]) | (uint32_t(g[1]) << 8) | (uint32_t(g[2]) << 16);
    return (bits >> (3 * (t % 8))) & 7;
}

// One value block into every stride-th byte of out.
void decodeValueBlock(const uint8_t *block, bool isSigned, uint8_t *out, int32_t stride) {
    int32_t palette[8];
    decodeValuePalette(block, isSigned, palette);
    for (int32_t t = 0; t < kGlBlockTexels; ++t)
        out[t * stride] = uint8_t(palette[valueIndex(block, t)] & 0xFF);
}

void decodeColourRgba(const uint8_t *block, bool fourColour, uint8_t *out) {
    DecodeColourPalette p;
    decodeColourPalette(block, fourColour, &p);
    for (int32_t t = 0; t < kGlBlockTexels; ++t) {
        const uint8_t *e = p.rgba[colourIndex(block, t)];
        out[4 * t + 0] = e[0];
        out[4 * t + 1] = e[1];
        out[4 * t + 2] = e[2];
        out[4 * t + 3] = e[3];
    }
}

} // namespace

// Drops the palette's alpha, so a transparent entry 3 comes out as plain black in the 48 output
// bytes.
void __glDecodeDxt1Block(const uint8_t *block, uint8_t *out) {
    DecodeColourPalette p;
    decodeColourPalette(block, false, &p);
    for (int32_t t = 0; t < kGlBlockTexels; ++t) {
        const uint8_t *e = p.rgba[colourIndex(block, t)];
        out[3 * t + 0] = e[0];
        out[3 * t + 1] = e[1];
        out[3 * t + 2] = e[2];
    }
}

void __glDecodeDxtBlock_dxt1a(const uint8_t *block, uint8_t *out) { decodeColourRgba(block, false, out); }

void __glDecodeDxtBlock_dxt3(const uint8_t *block, uint8_t *out) {
    decodeColourRgba(block + kGlBlockColourPartOffset, true, out);
    // Nibble n stands for n / 15 of full scale: n x 17, so 15 is opaque.
    for (int32_t t = 0; t < kGlBlockTexels; ++t) {
        const int32_t y = t / 4, x = t % 4;
        // The row's two alpha bytes form a little-endian word whose lowest nibble is the leftmost
        // texel.
        const uint32_t row = uint32_t(block[2 * y]) | (uint32_t(block[2 * y + 1]) << 8);
        out[4 * t + 3] = uint8_t(((row >> (4 * x)) & 0xF) * 17);
    }
}

void __glDecodeDxtBlock_dxt5(const uint8_t *block, uint8_t *out) {
    decodeColourRgba(block + kGlBlockColourPartOffset, true, out);
    decodeValueBlock(block, false, out + 3, 4);
}

void __glDecodeChannelBlock_r(const uint8_t *block, uint8_t *out) { decodeValueBlock(block, false, out, 1); }

void __glDecodeChannelBlock_rSigned(const uint8_t *block, uint8_t *out) { decodeValueBlock(block, true, out, 1); }

// Both halves are complete value blocks with their own endpoints, so one may have eight levels and
// the other six.
void __glDecodeChannelBlock_rg(const uint8_t *block, uint8_t *out) {
    decodeValueBlock(block, false, out, 2);
    decodeValueBlock(block + kGlBlockSecondChannelOffset, false, out + 1, 2);
}

void __glDecodeChannelBlock_rgSigned(const uint8_t *block, uint8_t *out) {
    decodeValueBlock(block, true, out, 2);
    decodeValueBlock(block + kGlBlockSecondChannelOffset, true, out + 1, 2);
}
