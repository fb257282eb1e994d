// The encoders on the exact cases of their rules: equal endpoints, endpoint
// order and index remapping, transparency, partial tiles, the value
// configurations and their reserved codes, the single-colour table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "reference.h"
#include "texcodec/blocks.h"

namespace {

// Repeats one texel for 4 rows of `columns` texels with no padding, the packing the encoders are
// given here: a row is `columns` texels long, not 4. The length of the texel list sets the bytes
// per texel.
std::vector<uint8_t> uniformTile(int comps, std::initializer_list<uint8_t> texel, int columns = 4) {
    std::vector<uint8_t> t;
    for (int i = 0; i < 4 * columns; ++i)
        t.insert(t.end(), texel.begin(), texel.end());
    return t;
}

// Endpoint words are stored low byte first, so the value does not depend on the byte order of the
// host.
unsigned word(const uint8_t *b) { return unsigned(b[0]) | (unsigned(b[1]) << 8); }
// One byte per row after the two endpoint words, two bits per texel from the low end. Texel 5 is
// row 1, column 1: byte 5, shifted right by 2.
unsigned colourCode(const uint8_t *b, int t) { return (b[4 + t / 4] >> (2 * (t % 4))) & 3; }
// The 3-bit codes follow the two endpoint bytes without regard to byte borders, hence the read
// through a 64-bit value. Texel 15 starts at bit 61 and ends exactly at the top bit.
unsigned valueCode(const uint8_t *b, int t) {
    const uint64_t bits = texref::le64(b);
    return unsigned((bits >> (16 + 3 * t)) & 7);
}

// Bit replication of a code of B bits.
int replicate(int code, int bits) { return (code << (8 - bits)) | (code >> (2 * bits - 8)); }

// A colour the endpoints can hold exactly must come back without loss, and DXT1 and the colour
// half of DXT5 must write the same bytes for it.
TEST(TexcodecEncodeColour, UniformRepresentableColourGivesTheEqualEndpointForm) {
    // Each channel the replicated value of a code: red 16, green 32, blue 3.
    const uint8_t r = uint8_t(replicate(16, 5)), g = uint8_t(replicate(32, 6)), b = uint8_t(replicate(3, 5));
    // The codes behind the channels: 16 replicates to 128 | 4 = 132, 32 to 128 | 2 = 130 and 3 to
    // 24, so the packed word is 0x8403.
    const unsigned c0 = (16u << 11) | (32u << 5) | 3u;
    const auto rgb = uniformTile(3, {r, g, b});
    const auto rgba = uniformTile(4, {r, g, b, 255});
    uint8_t dxt1[8], dxt5[16];
    __glEncodeDxtColorBlocks_dxt1(rgb.data(), 4, dxt1);
    __glEncodeDxt5Block(rgba.data(), 4, dxt5);
    // The colour half of a DXT5 block starts at byte 8, after the 8 bytes of alpha.
    for (const uint8_t *block : {dxt1, dxt5 + 8}) {
        EXPECT_EQ(word(block), c0);
        // The second word is one above the first, which puts the block in three-colour order. It
        // never shows in the output, because every texel has code 0 and reads the first endpoint.
        EXPECT_EQ(word(block + 2), c0 + 1);
        EXPECT_EQ(texref::le64(block) >> 32, 0u);
    }
    uint8_t out1[48], out5[64];
    __glDecodeDxt1Block(dxt1, out1);
    __glDecodeDxtBlock_dxt5(dxt5, out5);
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(out1[3 * t + 0], __glExpandColour5(16));
        EXPECT_EQ(out1[3 * t + 1], __glExpandColour6(32));
        EXPECT_EQ(out1[3 * t + 2], __glExpandColour5(3));
        // Three bytes per texel on one side and four on the other, so only the colour is compared.
        EXPECT_EQ(0, std::memcmp(out1 + 3 * t, out5 + 4 * t, 3)) << t;
    }
}

// White packs to 0xFFFF, which has no next word for the second endpoint. The form is therefore
// turned round: 0x0000 first, white second, and code 1 for each texel, which makes every index
// byte 0x55 (binary 01 01 01 01).
TEST(TexcodecEncodeColour, UniformWhiteExchangesTheEndpoints) {
    const auto rgb = uniformTile(3, {255, 255, 255});
    const auto rgba = uniformTile(4, {255, 255, 255, 255});
    uint8_t dxt1[8], part[8], dxt1a[8];
    __glEncodeDxtColorBlocks_dxt1(rgb.data(), 4, dxt1);
    __glEncodeDxtColorBlocks_part(rgba.data(), 4, part);
    __glEncodeDxtColorBlocks_dxt1a(rgba.data(), 4, dxt1a);
    const uint8_t expected[8] = {0x00, 0x00, 0xFF, 0xFF, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(0, std::memcmp(dxt1, expected, 8));
    EXPECT_EQ(0, std::memcmp(part, expected, 8));
    EXPECT_EQ(0, std::memcmp(dxt1a, expected, 8));
}

// Pins the alpha threshold from both sides: 127 makes a texel transparent and 128 leaves it
// opaque. One texel is enough to switch the whole block to the three-colour order.
TEST(TexcodecEncodeColour, AlphaBelowHalfIsTransparent) {
    for (uint8_t alpha : {uint8_t(127), uint8_t(128)}) {
        SCOPED_TRACE(int(alpha));
        std::vector<uint8_t> tile;
        for (int t = 0; t < 16; ++t)
            tile.insert(tile.end(), {uint8_t(t * 16), uint8_t(255 - t * 8), uint8_t(40 + t), 255});
        // Texel 5 lies off the first row and column, so a mix-up of rows and columns in the index
        // bits would show.
        tile[5 * 4 + 3] = alpha;
        uint8_t block[8];
        __glEncodeDxtColorBlocks_dxt1a(tile.data(), 4, block);
        uint8_t out[64];
        __glDecodeDxtBlock_dxt1a(block, out);
        if (alpha < 128) {
            // A first word not above the second selects the palette in which code 3 means
            // transparent black. Equal words count as three-colour too, hence LE and not LT.
            EXPECT_LE(word(block), word(block + 2)); // three-colour order
            EXPECT_EQ(colourCode(block, 5), 3u);
            EXPECT_EQ(out[5 * 4 + 3], 0);
            for (int t = 0; t < 16; ++t)
                if (t != 5) {
                    // In this order an opaque texel with code 3 would vanish, so the others may
                    // use only codes 0 to 2.
                    EXPECT_NE(colourCode(block, t), 3u) << t;
                    EXPECT_EQ(out[4 * t + 3], 255) << t;
                }
        } else {
            // With nothing transparent, code 3 is an ordinary interpolated colour, and the order
            // must say so.
            EXPECT_GT(word(block), word(block + 2)); // four-colour order
            for (int t = 0; t < 16; ++t)
                EXPECT_EQ(out[4 * t + 3], 255) << t;
        }
    }
}

// A caller that asks for three levels relies on the fourth code staying free, so the compressor
// may not switch to four levels even where that would fit better. Counts from 1 to 16 are covered,
// with equal and with differing texels.
TEST(TexcodecEncodeColour, ThreeLevelRequestsNeverEndWithFourLevels) {
    std::mt19937 rng(3);
    for (int n = 0; n < 300; ++n) {
        __GlColorBlock block = {};
        block.count = 1 + int(rng() % 16);
        block.weights[0] = 0.309f, block.weights[1] = 0.609f, block.weights[2] = 0.082f;
        block.requestedMode = 3;
        // Every third block holds a single colour. For n = 3 its channels are 111, 202 and 293 %
        // 256 = 37.
        const bool uniform = n % 3 == 0;
        for (int i = 0; i < block.count; ++i)
            for (int c = 0; c < 3; ++c)
                block.colors[i][c] = float(uniform ? (n * 37 + c * 91) % 256 : int(rng() % 256)) * (1.0f / 255.0f);
        __glCompressColorBlock(&block);
        // ASSERT stops at the first bad block, and the printed n is enough to find it again since
        // the generator has a fixed seed.
        ASSERT_EQ(block.chosenMode, 3) << n;
        for (int i = 0; i < block.count; ++i)
            ASSERT_LT(block.indices[i], 3) << n;
    }
}

TEST(TexcodecEncodeColour, ColourPartsNeverCarryThreeLevelPalettes) {
    // A colour part is read in four-colour mode whatever its order: each one
    // the encoder writes must read the same as the DXT1 reading of its words.
    std::mt19937 rng(11);
    for (int n = 0; n < 2000; ++n) {
        std::vector<uint8_t> tile(64);
        // The four kinds take turns, 500 tiles each. Alpha varies along with the colour, so the
        // colour part is also tested beside alpha blocks of many shapes.
        const int kind = n % 4;
        for (int t = 0; t < 16; ++t)
            for (int c = 0; c < 4; ++c) {
                int v;
                if (kind == 0) // uniform, not representable
                    v = (n * 13 + c * 71) % 256;
                else if (kind == 1) // two colours
                    v = (t & 1) ? (n * 7 + c * 50) % 256 : (n * 3 + c * 90 + 40) % 256;
                else if (kind == 2) // a ramp
                    v = (n + t * (c + 1) * 5) % 256;
                else
                    v = int(rng() % 256);
                tile[4 * t + c] = uint8_t(v);
            }
        uint8_t dxt5[16];
        __glEncodeDxt5Block(tile.data(), 4, dxt5);
        uint8_t four[64], dxt1[64];
        __glDecodeDxtBlock_dxt5(dxt5, four);
        // The DXT1 decoder obeys the word order while the DXT5 decoder ignores it. They agree on a
        // block with the first word not above the second only if no texel uses an entry that
        // differs between the palettes: code 2 is a midpoint in one and a third-point in the
        // other, and code 3 is black in one.
        __glDecodeDxtBlock_dxt1a(dxt5 + 8, dxt1);
        for (int t = 0; t < 16; ++t)
            ASSERT_EQ(0, std::memcmp(four + 4 * t, dxt1 + 4 * t, 3)) << "tile " << n << " texel " << t;
    }
}

// Tiles at the right edge of an image may have fewer than four columns. The missing texels have no
// source bytes, so their codes are fixed by rule: 3 for colour, 0 for DXT3 alpha and 0 for DXT5
// alpha.
TEST(TexcodecEncodeColour, AbsentColumnsGetTheirFixedCodes) {
    for (int columns = 1; columns <= 3; ++columns) {
        SCOPED_TRACE(columns);
        std::vector<uint8_t> rgba;
        for (int i = 0; i < 4 * columns; ++i)
            rgba.insert(rgba.end(), {uint8_t(i * 20), uint8_t(200 - i * 10), uint8_t(i * 5), uint8_t(i * 21)});
        std::vector<uint8_t> rgb;
        // The same texels without their alpha byte, so that the DXT1 encoder sees the colours the
        // other two see.
        for (int i = 0; i < 4 * columns; ++i)
            rgb.insert(rgb.end(), rgba.begin() + 4 * i, rgba.begin() + 4 * i + 3);
        uint8_t dxt1[8], dxt3[16], dxt5[16];
        __glEncodeDxtColorBlocks_dxt1(rgb.data(), columns, dxt1);
        __glEncodeDxt3Block(rgba.data(), columns, dxt3);
        __glEncodeDxt5Block(rgba.data(), columns, dxt5);
        // Here t counts positions in the 4x4 block, so t % 4 is the column whatever the width of
        // the source tile.
        for (int t = 0; t < 16; ++t) {
            if (t % 4 < columns)
                continue;
            EXPECT_EQ(colourCode(dxt1, t), 3u) << t;
            EXPECT_EQ(colourCode(dxt3 + 8, t), 3u) << t;
            EXPECT_EQ((texref::le64(dxt3) >> (4 * t)) & 15, 0u) << t;
            EXPECT_EQ(valueCode(dxt5, t), 0u) << t;
        }
        // Only the present texels are fitted: the alpha nibbles of the present ones.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < columns; ++x) {
                // Source and block count texels differently. With three columns, x = 2 and y = 1
                // is source texel 5 but block texel 6; its alpha of 105 gives 105 * 15 / 255 + 0.5
                // = 6.68, so nibble 6.
                const int a = rgba[(y * columns + x) * 4 + 3];
                EXPECT_EQ((texref::le64(dxt3) >> (4 * (4 * y + x))) & 15, unsigned(std::floor(a * 15.0 / 255 + 0.5)));
            }
    }
}

// Runs through all 256 alphas. One nibble step is 17, so the first change falls between 8 (8 * 15
// / 255 + 0.5 = 0.97, nibble 0) and 9 (1.03, nibble 1).
TEST(TexcodecEncodeColour, Dxt3NibblesRoundToNearest) {
    for (int a = 0; a < 256; ++a) {
        const auto tile = uniformTile(4, {10, 20, 30, uint8_t(a)});
        uint8_t block[16];
        __glEncodeDxt3Block(tile.data(), 4, block);
        const unsigned nibble = unsigned(std::floor(a * 15.0 / 255.0 + 0.5));
        for (int t = 0; t < 16; ++t)
            ASSERT_EQ((texref::le64(block) >> (4 * t)) & 15, nibble) << a;
    }
    // With nibbles read as n x 17, 0 and 255 come back exactly.
    for (uint8_t a : {uint8_t(0), uint8_t(255)}) {
        const auto tile = uniformTile(4, {10, 20, 30, a});
        uint8_t block[16], out[64];
        __glEncodeDxt3Block(tile.data(), 4, block);
        __glDecodeDxtBlock_dxt3(block, out);
        EXPECT_EQ(out[3], a);
    }
}

// The single-colour table, rebuilt over every endpoint pair of each channel.
TEST(TexcodecSingleColour, TableMatchesAnExhaustiveSearch) {
    // Indexed by wanted byte value, then channel, then palette position. Each entry gives the
    // endpoint pair that produces the value there, or is marked not valid if no pair does.
    const __GlSingleColorTable &table = __glSingleColorTable();
    for (int c = 0; c < 3; ++c) {
        // Green has 6-bit codes, red and blue 5-bit ones.
        const int bits = c == 1 ? 6 : 5;
        for (int p = 0; p < 3; ++p) {
            bool valid[256] = {};
            int ea[256] = {}, eb[256] = {};
            // Both loops run downwards and a pair is replaced only by a closer one, so of equally
            // close pairs the one with the highest a stays, then the one with the highest b.
            // Running them upwards would pick other pairs and break the match with the table.
            for (int a = (1 << bits) - 1; a >= 0; --a)
                for (int b = (1 << bits) - 1; b >= 0; --b) {
                    const int A = replicate(a, bits), B = replicate(b, bits);
                    // Position 0 is the first endpoint itself, 1 the midpoint rounded down, and 2
                    // the point two thirds of the way to the second endpoint. The integer rounding
                    // is part of the rule: it decides which values can be reached.
                    const int t = p == 0 ? A : (p == 1 ? (A + B) / 2 : (A + 2 * B + 1) / 3);
                    // The table holds codes moved to the top of the byte with zeros below, not
                    // replicated values: code 16 is stored as 128, though it expands to 132.
                    const int top0 = a << (8 - bits), top1 = b << (8 - bits);
                    // The kept pair is measured by its stored codes, the new one by its expanded
                    // values. Codes 31 and 0 are 255 apart as a candidate but 248 once stored, so
                    // the tie-breaking depends on this exact comparison.
                    if (!valid[t] || std::abs(eb[t] - ea[t]) > std::abs(B - A)) {
                        valid[t] = true;
                        ea[t] = top0;
                        eb[t] = top1;
                    }
                }
            for (int t = 0; t < 256; ++t) {
                SCOPED_TRACE(testing::Message() << "channel " << c << " position " << p << " value " << t);
                ASSERT_EQ(bool(table[t][c][p].valid), valid[t]);
                if (valid[t]) {
                    ASSERT_EQ(table[t][c][p].a, ea[t]);
                    ASSERT_EQ(table[t][c][p].b, eb[t]);
                }
            }
            // Equal endpoints at either extreme reach 0 and 255 in each position, e.g. (255 + 2 *
            // 255 + 1) / 3 = 255, so black and white have an entry everywhere.
            EXPECT_TRUE(valid[0] && valid[255]);
        }
    }
}

// Builds n equal texels in the weighted space of the fit, where each channel is scaled by its
// weight and the colour cube becomes a box with the weights as its sides.
__GlColorFit uniformFit(int n, double r, double g, double b) {
    __GlColorFit fit = {};
    fit.count = n;
    fit.weights[0] = double(0.309f), fit.weights[1] = double(0.609f), fit.weights[2] = double(0.082f);
    for (int i = 0; i < n; ++i) {
        // The trip through float rounds the channel to single precision before it is widened and
        // weighted. Expected errors are therefore tiny but not zero, which is why the tests
        // compare against small bounds.
        fit.texels[i][0] = double(float(r / 255.0)) * fit.weights[0];
        fit.texels[i][1] = double(float(g / 255.0)) * fit.weights[1];
        fit.texels[i][2] = double(float(b / 255.0)) * fit.weights[2];
    }
    return fit;
}

TEST(TexcodecSingleColour, ModesAndPositions) {
    // Representable: position 0 with no error, equal endpoints, mode kept.
    {
        __GlColorFit fit = uniformFit(16, 255, 255, 255);
        int32_t mode = 4, codes[6], idx[16];
        const double err = __glEncodeSingleColor(&fit, &mode, codes, idx);
        EXPECT_LT(err, 1e-6);
        EXPECT_EQ(mode, 4);
        // Six codes: red, green and blue of the first endpoint, then of the second. White is the
        // top code in each channel, 31 or 63.
        const int32_t white[6] = {31, 63, 31, 31, 63, 31};
        EXPECT_EQ(0, std::memcmp(codes, white, sizeof white));
    }
    // Every byte value of every channel: mode 3 stays 3, and the chosen
    // palette value is as near as the table allows.
    for (int v = 0; v < 256; ++v) {
        __GlColorFit fit = uniformFit(5, v, v, v);
        int32_t mode = 3, codes[6], idx[16];
        __glEncodeSingleColor(&fit, &mode, codes, idx);
        ASSERT_EQ(mode, 3) << v;
        // Output indices are palette codes, where 1 is the second endpoint and 2 the midpoint of a
        // three-level palette.
        ASSERT_TRUE(idx[0] == 1 || idx[0] == 2) << v;
        int32_t mode4 = 4, codes4[6], idx4[16];
        // The last argument restricts the search to what a four-level palette offers. A midpoint
        // exists only with three levels, so using it would force the mode to 3.
        __glEncodeSingleColor(&fit, &mode4, codes4, idx4, true);
        ASSERT_EQ(idx4[0] == 2, false) << v; // the midpoint is not tried
        ASSERT_TRUE(mode4 == 4) << v;
    }
}

TEST(TexcodecScore, EndpointCandidatesAndTies) {
    __GlColorFit fit = uniformFit(2, 0, 0, 0);
    // A channel at full scale equals its weight in this space.
    fit.texels[1][0] = fit.weights[0]; // red 255 in the second texel
    // First endpoint below the cube, second above it: candidates 0 and the
    // next code, and the top code for both.
    const double e[2][3] = {{-0.05, 0.0, 0.0}, {fit.weights[0] * 1.2, 0.0, 0.0}};
    // Positions go in as levels counted along the line, 0 to 3, and come back as palette codes.
    // The second texel enters as level 3 and leaves as code 1, the second endpoint.
    int32_t positions[16] = {0, 3};
    int32_t codes[6];
    const double err = __glScoreColorIndices(&fit, e, 4, positions, codes);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[3], 31);
    EXPECT_EQ(positions[0], 0);
    EXPECT_EQ(positions[1], 1);
    EXPECT_LT(err, 1e-12);
    // Entries at equal distance: the lower code. Both endpoints above the
    // cube give one red value for every entry, green and blue stay 0.
    __GlColorFit one = uniformFit(1, 100, 0, 0);
    const double above[2][3] = {{fit.weights[0] * 1.2, 0.0, 0.0}, {fit.weights[0] * 1.3, 0.0, 0.0}};
    for (int mode : {3, 4})
        for (int start = 0; start < mode; ++start) {
            // The result may not depend on the starting position, so each level is tried as a
            // start. With every entry at the same distance from the texel, code 0 has to win each
            // time.
            int32_t p[16] = {start};
            int32_t c[6];
            __glScoreColorIndices(&one, above, mode, p, c);
            EXPECT_EQ(p[0], 0) << mode << " " << start;
            EXPECT_EQ(c[0], 31);
            EXPECT_EQ(c[3], 31);
        }
}

TEST(TexcodecEncodeColour, TwoColoursKeepTheirEndpoints) {
    // Two representable colours, eight texels each: both ends used, nothing
    // between; DXT1 decodes both exactly (and so does the colour part).
    const uint8_t a[3] = {uint8_t(replicate(20, 5)), uint8_t(replicate(50, 6)), uint8_t(replicate(4, 5))};
    const uint8_t b[3] = {uint8_t(replicate(3, 5)), uint8_t(replicate(9, 6)), uint8_t(replicate(28, 5))};
    std::vector<uint8_t> rgb, rgba;
    for (int t = 0; t < 16; ++t) {
        // The condition groups as (multiple of 3, or odd) ? a : b. Texels 0, 6, 12 and the odd
        // ones get a; 2, 4, 8, 10 and 14 get b.
        const uint8_t *c = (t * 7) % 3 == 0 || t % 2 ? a : b;
        rgb.insert(rgb.end(), c, c + 3);
        rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    }
    uint8_t dxt1[8], dxt5[16];
    __glEncodeDxtColorBlocks_dxt1(rgb.data(), 4, dxt1);
    __glEncodeDxt5Block(rgba.data(), 4, dxt5);
    EXPECT_GT(word(dxt1), word(dxt1 + 2));
    // These are 42564 and 6460. The larger word has to come first for the four-colour order, which
    // makes a code 0 and b code 1.
    const unsigned wa = (20u << 11) | (50u << 5) | 4u, wb = (3u << 11) | (9u << 5) | 28u;
    EXPECT_EQ(word(dxt1), wa);
    EXPECT_EQ(word(dxt1 + 2), wb);
    uint8_t out[48], out5[64];
    __glDecodeDxt1Block(dxt1, out);
    __glDecodeDxtBlock_dxt5(dxt5, out5);
    for (int t = 0; t < 16; ++t) {
        // Red alone tells the two colours apart: 165 for a, 24 for b.
        const bool isA = rgb[3 * t] == a[0];
        EXPECT_EQ(colourCode(dxt1, t), isA ? 0u : 1u) << t;
        EXPECT_EQ(out[3 * t], __glExpandColour5(isA ? 20 : 3)) << t;
        EXPECT_EQ(out[3 * t + 1], __glExpandColour6(isA ? 50 : 9)) << t;
        EXPECT_EQ(out[3 * t + 2], __glExpandColour5(isA ? 4 : 28)) << t;
        EXPECT_EQ(0, std::memcmp(out + 3 * t, out5 + 4 * t, 3)) << t;
    }
}

TEST(TexcodecColourFit, AxisOfLargestSpread) {
    // Texels along (1, 2, -3) with a little spread across it: the axis is
    // that direction, signed so that the component of the largest diagonal
    // entry (blue) is positive.
    double y[16][3];
    for (int i = 0; i < 16; ++i) {
        // s runs from -0.75 to 0.75 and averages zero. The alternating q adds a slight spread off
        // the line, so the points are not perfectly collinear.
        const double s = (i - 7.5) / 10.0, q = (i % 2 ? 1 : -1) * 1e-3;
        y[i][0] = s + q;
        y[i][1] = 2 * s - q;
        y[i][2] = -3 * s + q;
    }
    double axis[3];
    __glFitColorAxis(16, y, axis);
    const double r14 = std::sqrt(14.0);
    // An axis and its negative describe the same line, so only the sign rule makes these values
    // definite: blue positive turns (1, 2, -3) into (-1, -2, 3), divided by its length, the square
    // root of 14.
    EXPECT_NEAR(axis[0], -1.0 / r14, 1e-3);
    EXPECT_NEAR(axis[1], -2.0 / r14, 1e-3);
    EXPECT_NEAR(axis[2], 3.0 / r14, 1e-3);
    EXPECT_NEAR(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2], 1.0, 1e-12);
    // Against power iteration on the same covariance.
    std::mt19937 rng(9);
    // The channels are scaled by 1, 2 and 3, so one direction dominates and the power iteration
    // settles on it. No mean is subtracted from y, which holds the fit to using its input as
    // given.
    for (int n = 0; n < 50; ++n) {
        double c[3][3] = {};
        for (int i = 0; i < 16; ++i) {
            for (int k = 0; k < 3; ++k)
                y[i][k] = double(int(rng() % 1000) - 500) / 1000.0 * (k + 1);
        }
        for (int i = 0; i < 16; ++i)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    c[a][b] += y[i][a] * y[i][b];
        double v[3] = {1, 1, 1};
        for (int it = 0; it < 2000; ++it) {
            double w[3] = {};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    w[a] += c[a][b] * v[b];
            // Scaling back to length 1 in every round keeps the vector from growing or shrinking
            // out of range.
            const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            for (int a = 0; a < 3; ++a)
                v[a] = w[a] / len;
        }
        __glFitColorAxis(16, y, axis);
        // The sign of the iterated vector depends on its start, so only the size of the dot
        // product counts: 1 means the same line.
        const double dot = std::fabs(axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2]);
        EXPECT_NEAR(dot, 1.0, 1e-6) << n;
    }
}

TEST(TexcodecColourFit, BoxSearchKeepsEndpointsInsideTheCube) {
    // Colours near one face of the cube: the unconstrained endpoints leave
    // it, the constrained search keeps them inside.
    std::mt19937 rng(21);
    int outside = 0;
    for (int n = 0; n < 200; ++n) {
        const double w[3] = {0.309, 0.609, 0.082};
        double x[16][3], mean[3] = {0, 0, 0};
        for (int i = 0; i < 16; ++i) {
            // Red bends toward the red face as green rises.
            const double v = double(rng() % 1000) / 1000.0;
            // Red falls from 1.0 at v = 0 to 0.4 at v = 1, slowly at first. A straight line
            // through such a bend tends to run past the red face of the cube.
            x[i][0] = (1.0 - v * v * v * 0.6) * w[0];
            x[i][1] = (0.2 + 0.8 * v) * w[1];
            x[i][2] = double(rng() % 64) / 255.0 * w[2];
            for (int c = 0; c < 3; ++c)
                mean[c] += x[i][c] / 16;
        }
        double y[16][3], lohi[2][3];
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                y[i][c] = x[i][c] - mean[c];
        // The fit works on offsets from the mean, so the box moves with them: its lower corner
        // becomes -mean and its upper corner weight - mean.
        for (int c = 0; c < 3; ++c)
            lohi[0][c] = -mean[c], lohi[1][c] = w[c] - mean[c];
        double axis[3], e[2][3] = {};
        int32_t levels[16];
        __glFitColorAxis(16, y, axis);
        // L is both input and output: it asks for three levels and is changed by the call, so it
        // must be set again before the second one.
        int32_t L = 3;
        // A null box leaves the endpoints free, which shows whether this block needs the
        // constraint at all.
        __glRefineColorEndpoints(&L, 16, y, levels, e, axis, nullptr);
        bool out = false;
        for (int j = 0; j < 2; ++j)
            for (int c = 0; c < 3; ++c)
                out = out || e[j][c] < lohi[0][c] - 1e-6 || e[j][c] > lohi[1][c] + 1e-6;
        // Blocks whose free fit already stays inside prove nothing about the box and are passed
        // over.
        if (!out)
            continue;
        ++outside;
        L = 3;
        __glRefineColorEndpoints(&L, 16, y, levels, e, axis, lohi);
        // With L at 0 there are no endpoints to check.
        if (L == 0)
            continue;
        for (int j = 0; j < 2; ++j)
            for (int c = 0; c < 3; ++c) {
                // The bound is much tighter than the 1e-6 used to detect an excursion: constrained
                // endpoints may miss the box by rounding only.
                EXPECT_GE(e[j][c], lohi[0][c] - 1e-12) << n;
                EXPECT_LE(e[j][c], lohi[1][c] + 1e-12) << n;
            }
    }
    // Guards the test itself. If the generated colours rarely left the cube, the checks above
    // would hardly run and the test would pass without saying much.
    EXPECT_GT(outside, 100);
}

TEST(TexcodecScore, ThreeLevelFitsWinTiesWithTheirExtensions) {
    // Red 0 and 132 at the ends of a three-level fit: both four-level
    // extensions reproduce them exactly too, and only equal is not better.
    __GlColorFit fit = uniformFit(8, 0, 0, 0);
    for (int i = 4; i < 8; ++i)
        fit.texels[i][0] = double(float(132 / 255.0)) * fit.weights[0];
    const double e[2][3] = {{0.0, 0.0, 0.0}, {fit.texels[4][0], 0.0, 0.0}};
    // Levels of a three-level line: 0 and 2 are its ends and 1, the middle, is unused.
    const int32_t positions[8] = {0, 0, 0, 0, 2, 2, 2, 2};
    for (bool strict : {false, true}) {
        int32_t mode = 3, codes[6], idx[16];
        // The positions are working storage for the call, so they are restored before each run.
        std::memcpy(idx, positions, sizeof positions);
        const double err = __glChooseColorLevels(&fit, &mode, 4, e, codes, idx, strict);
        EXPECT_LT(err, 1e-9);
        // The fits tie, so the flag decides: without it the three-level fit stays, with it the
        // result must be a four-level one.
        EXPECT_EQ(mode, strict ? 4 : 3) << strict;
        if (!strict) {
            EXPECT_EQ(codes[0], 0);
            // Red 132 is exactly what the 5-bit code 16 expands to.
            EXPECT_EQ(codes[3], 16);
        }
    }
    // A three-level request has no extensions.
    int32_t mode = 3, codes[6], idx[16];
    std::memcpy(idx, positions, sizeof positions);
    __glChooseColorLevels(&fit, &mode, 3, e, codes, idx, true);
    EXPECT_EQ(mode, 3);
}

// ---- Value blocks ----------------------------------------------------------

__GlAlphaBlock alphaBlock(std::initializer_list<float> values) {
    // The zeroed count matters: the loop uses it as the next write position.
    __GlAlphaBlock b = {};
    for (float v : values)
        b.values[b.count++] = v;
    return b;
}

TEST(TexcodecEncodeValues, ConfigurationsAndTheirTies) {
    {
        __GlAlphaBlock b = {};
        b.count = 16;
        for (float &v : b.values)
            v = 0.5f;
        __glEncodeAlphaBlock(&b);
        EXPECT_EQ(b.levelCount, 8);
        // 0.5 * 255 = 127.5, and halves round up.
        EXPECT_EQ(b.endpoint0, 128);
        EXPECT_EQ(b.endpoint1, 128);
        double ends = 0;
        int32_t e[2], codes[16];
        double vals[16];
        for (double &v : vals)
            v = 0.5;
        ends = __glCompressAlphaBlock(8, 16, vals, e, codes);
        // For equal values the returned figure is the sum of their squares, 16 * 0.25 = 4, not a
        // distance of zero.
        EXPECT_DOUBLE_EQ(ends, 16 * 0.25);
    }
    {
        __GlAlphaBlock b = alphaBlock({0, 1, 1, 0, 0, 1, 0, 1});
        __glEncodeAlphaBlock(&b);
        EXPECT_EQ(b.levelCount, 8);
        EXPECT_EQ(b.endpoint0, 0);
        EXPECT_EQ(b.endpoint1, 255);
        for (int i = 0; i < b.count; ++i)
            EXPECT_EQ(b.indices[i], b.values[i] == 0.0f ? 0 : 1) << i;
    }
    {
        __GlAlphaBlock b = {};
        b.count = 16;
        for (float &v : b.values)
            v = 0.5f;
        b.values[3] = 0.0f;
        b.values[9] = 1.0f;
        __glEncodeAlphaBlock(&b);
        // Six levels win here because that palette has 0 and 1 built in as codes 6 and 7. The
        // endpoints need not stretch to the two outliers, and the fourteen middle values are met
        // by the first endpoint.
        EXPECT_EQ(b.levelCount, 6);
        EXPECT_EQ(b.endpoint0, 128);
        EXPECT_EQ(b.endpoint1, 255);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(b.indices[i], i == 3 ? 6 : (i == 9 ? 1 : 0)) << i;
    }
    {
        int32_t e[2] = {-1, -1}, codes[1] = {-1};
        const double v = 0.3;
        __glCompressAlphaBlock(8, 1, &v, e, codes);
        // 0.3 * 255 = 76.5 rounds up to 77, and a single value fills both endpoints.
        EXPECT_EQ(e[0], 77);
        EXPECT_EQ(e[1], 77);
        // An empty block costs nothing.
        EXPECT_EQ(__glCompressAlphaBlock(8, 0, &v, e, codes), 0.0);
    }
    {
        // Signed -1, 0 and 1 map to 0, 0.5 and 1 before fitting.
        __GlAlphaBlock b = alphaBlock({-1.0f, 1.0f, -1.0f, 1.0f});
        __glEncodeSignedAlphaBlock(&b);
        // The signed codes agree with round(x * 255) - 128 on the mapped value: 0 gives -128, 1
        // gives 127 and 0.5 gives 128 - 128 = 0.
        EXPECT_EQ(b.endpoint0, -128);
        EXPECT_EQ(b.endpoint1, 127);
        __GlAlphaBlock z = alphaBlock({0.0f, 0.0f});
        __glEncodeSignedAlphaBlock(&z);
        EXPECT_EQ(z.endpoint0, 0);
        EXPECT_EQ(z.endpoint1, 0);
    }
}

// Equal endpoints are written as neighbouring bytes in ascending order, which marks a six-level
// block. The second byte is normally one higher; at the top of the range the first is one lower
// instead, so 255 becomes 254, 255 and signed 127 becomes 126, 127.
TEST(TexcodecEncodeValues, EqualEndpointsAndReservedCodes) {
    const struct {
        std::vector<uint8_t> texels;
        uint8_t byte0, byte1;
        bool isSigned;
        uint8_t decoded;
    } cases[] = {
        {std::vector<uint8_t>(16, 128), 128, 129, false, 128},
        {std::vector<uint8_t>(16, 255), 254, 255, false, 255},
        {std::vector<uint8_t>(16, 127), 126, 127, true, 127},
        {std::vector<uint8_t>(16, 0x81), 0x80, 0x81, true, 0x80}, // -127 and -128 both stand for -1
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.texels[0]));
        uint8_t block[8], out[16];
        (c.isSigned ? __glEncodeDxtAlphaBlocks_rSigned : __glEncodeDxtAlphaBlocks_r)(c.texels.data(), 4, block);
        EXPECT_EQ(block[0], c.byte0);
        EXPECT_EQ(block[1], c.byte1);
        (c.isSigned ? __glDecodeChannelBlock_rSigned : __glDecodeChannelBlock_r)(block, out);
        for (int t = 0; t < 16; ++t)
            EXPECT_EQ(out[t], c.decoded) << t;
    }
    // 0, 255 and fourteen 128s: six levels, 128 and 255, the 0 at code 6.
    std::vector<uint8_t> tile(16, 128);
    tile[0] = 0;
    tile[15] = 255;
    uint8_t block[8], out[16];
    __glEncodeDxtAlphaBlocks_r(tile.data(), 4, block);
    EXPECT_EQ(block[0], 128);
    EXPECT_EQ(block[1], 255);
    EXPECT_EQ(valueCode(block, 0), 6u);
    EXPECT_EQ(valueCode(block, 15), 1u);
    __glDecodeChannelBlock_r(block, out);
    // Each of the three values has an exact palette entry, so the tile survives unchanged.
    EXPECT_EQ(0, std::memcmp(out, tile.data(), 16));
}

// Eight levels are signalled by a first byte above the second, but the fit returns its endpoints
// in ascending order. The block encoder has to exchange them and rename every code so that each
// texel keeps its value.
TEST(TexcodecEncodeValues, EightLevelExchangeRemapsTheCodes) {
    std::vector<uint8_t> tile;
    for (int t = 0; t < 16; ++t)
        tile.push_back(uint8_t(20 + t * 12));
    // The same texels scaled to 0..1 go through the fit directly, to obtain the codes as they are
    // before the exchange.
    __GlAlphaBlock record = {};
    record.count = 16;
    for (int t = 0; t < 16; ++t)
        record.values[t] = float(tile[t]) / 255.0f;
    __glEncodeAlphaBlock(&record);
    ASSERT_EQ(record.levelCount, 8);
    ASSERT_LT(record.endpoint0, record.endpoint1);
    uint8_t block[8];
    __glEncodeDxtAlphaBlocks_r(tile.data(), 4, block);
    EXPECT_EQ(block[0], record.endpoint1);
    EXPECT_EQ(block[1], record.endpoint0);
    // Codes 0 and 1 name the endpoints and trade places. Codes 2 to 7 step from the first endpoint
    // to the second, so reversing the line turns k into 9 - k.
    const unsigned remap[8] = {1, 0, 7, 6, 5, 4, 3, 2};
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(valueCode(block, t), remap[record.indices[t]]) << t;
    uint8_t out[16];
    __glDecodeChannelBlock_r(block, out);
    for (int t = 0; t < 16; ++t)
        EXPECT_LE(std::abs(int(out[t]) - int(tile[t])), 10) << t;
}

// Red climbs by 15 per texel and green falls by 3, so exchanged channels or a wrong source row
// would miss the bounds.
TEST(TexcodecEncodeValues, TwoChannelsAndPartialTiles) {
    for (int columns = 1; columns <= 4; ++columns) {
        std::vector<uint8_t> rg;
        for (int i = 0; i < 4 * columns; ++i)
            rg.insert(rg.end(), {uint8_t(i * 15), uint8_t(250 - i * 3)});
        uint8_t block[16], out[32];
        __glEncodeDxtAlphaBlocks_rg(rg.data(), columns, block);
        __glDecodeChannelBlock_rg(block, out);
        uint8_t sblock[16];
        __glEncodeDxtAlphaBlocks_rgSigned(rg.data(), columns, sblock);
        for (int t = 0; t < 16; ++t) {
            const int x = t % 4, y = t / 4;
            if (x >= columns) {
                EXPECT_EQ(valueCode(block, t), 0u);
                // Red fills the first 8 bytes and green the next 8, each a value block of its own.
                EXPECT_EQ(valueCode(block + 8, t), 0u);
                EXPECT_EQ(valueCode(sblock, t), 0u);
                continue;
            }
            const int i = y * columns + x;
            // Within half a palette step of each channel's range.
            const int half0 = (15 * (4 * columns - 1)) / 14 + 1, half1 = (3 * (4 * columns - 1)) / 14 + 1;
            // Seven steps span the range, so half a step is range / 14, plus 1 for rounding. With
            // four columns red spans 225, giving 16 + 1 = 17, and green spans 45, giving 3 + 1 =
            // 4.
            EXPECT_LE(std::abs(int(out[2 * t]) - int(rg[2 * i])), half0) << columns << " " << t;
            EXPECT_LE(std::abs(int(out[2 * t + 1]) - int(rg[2 * i + 1])), half1) << columns << " " << t;
        }
    }
}

} // namespace
