// The block decoders against the format's own definition: the edge cases as
// one table, random blocks against the tests' own reading and the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "reference.h"
#include "texcodec/blocks.h"

#ifdef QX_HAVE_SQUISH
#include <squish.h>
#endif

namespace {

// Checks the decoders in three ways: hand-computed tables for palettes, rounding and mode
// selection; seeded random blocks against the texref reading; and, when QX_HAVE_SQUISH is defined,
// squish within small tolerances. The palette tables fill a block with one repeated index, so a
// case must show the same palette entry at each of the sixteen texels. Signed output arrives as
// bytes and is cast through int8_t before it meets negative expectations.
std::vector<uint8_t> colourBlock(unsigned c0, unsigned c1, uint32_t indices) {
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), uint8_t(indices), uint8_t(indices >> 8),
            uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

// All 16 texels at index i.
uint32_t allIndex(unsigned i) {
    // Index 2 gives 0xAAAAAAAA; i must fit two bits or it spills into the next texel.
    uint32_t v = 0;
    for (int t = 0; t < 16; ++t)
        v |= i << (2 * t);
    return v;
}

TEST(TexcodecDecode, EndpointExpansion) {
    // Codes 3, 28 and 11 separate rounded scaling from bit replication: 3 x 255 / 31 is 24.7, so
    // 25, where replication gives 24; 28 gives 230 against 231, and 11 of 6 bits gives 45 against
    // 44.
    const struct {
        int code, bits, expected;
    } cases[] = {{0, 5, 0},   {1, 5, 8},   {3, 5, 25},  {16, 5, 132}, {28, 5, 230}, {31, 5, 255},
                 {1, 6, 4},   {11, 6, 45}, {32, 6, 130}, {63, 6, 255}};
    for (const auto &c : cases) {
        const int got = c.bits == 5 ? __glExpandColour5(c.code) : __glExpandColour6(c.code);
        EXPECT_EQ(got, c.expected) << c.code << " of " << c.bits << " bits";
    }
    // Every code against the rounded-scaling formula; each red code also decoded through a block.
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(__glExpandColour6(c), texref::expand(c, 6));
        if (c < 32) {
            EXPECT_EQ(__glExpandColour5(c), texref::expand(c, 5));
            uint8_t out[48];
            // With c in the red field and the indices 0 the texel shows color0. That entry is the
            // same in both palette modes, so c = 0, where the words are equal, needs no special
            // case.
            const auto b = colourBlock(unsigned(c) << 11, 0, 0);
            __glDecodeDxt1Block(b.data(), out);
            EXPECT_EQ(out[0], texref::expand(c, 5));
        }
    }
}

// Colour palettes: (block kind, words, index of every texel) -> texel.
TEST(TexcodecDecode, ColourPalettes) {
    enum Kind { kDxt1, kDxt1a, kDxt3, kDxt5 };
    // 0x07E0 is pure green, 0x001F pure blue, and 0x1863 has 3 in each channel, which expands to
    // 25, 12, 25. Green first selects four colours in DXT1, while blue first and the equal pair
    // select three; DXT3 and DXT5 read four in either order. That is why blue before green gives
    // 127, 127 at index 2 for DXT1 but 85, 170 for DXT5. The a of the kDxt1 rows is not compared.
    const struct {
        Kind kind;
        unsigned c0, c1, index;
        uint8_t r, g, b, a;
    } cases[] = {
        {kDxt1, 0x07E0, 0x001F, 0, 0, 255, 0, 255},   {kDxt1, 0x07E0, 0x001F, 1, 0, 0, 255, 255},
        {kDxt1, 0x07E0, 0x001F, 2, 0, 170, 85, 255},  {kDxt1, 0x07E0, 0x001F, 3, 0, 85, 170, 255},
        {kDxt1a, 0x07E0, 0x001F, 3, 0, 85, 170, 255}, {kDxt1, 0x1863, 0x1863, 2, 25, 12, 25, 255},
        {kDxt1, 0x1863, 0x1863, 3, 0, 0, 0, 255},     {kDxt1a, 0x1863, 0x1863, 3, 0, 0, 0, 0},
        {kDxt1a, 0x1863, 0x1863, 2, 25, 12, 25, 255}, {kDxt3, 0x1863, 0x1863, 3, 25, 12, 25, 255},
        {kDxt5, 0x1863, 0x1863, 3, 25, 12, 25, 255},  {kDxt3, 0x001F, 0x07E0, 3, 0, 170, 85, 255},
        {kDxt5, 0x001F, 0x07E0, 2, 0, 85, 170, 255},  {kDxt1, 0x001F, 0x07E0, 2, 0, 127, 127, 255},
        {kDxt1, 0x001F, 0x07E0, 3, 0, 0, 0, 255},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> block = colourBlock(c.c0, c.c1, allIndex(c.index));
        uint8_t out[64];
        int stride = 4;
        switch (c.kind) {
        case kDxt1:
            __glDecodeDxt1Block(block.data(), out);
            stride = 3;
            break;
        case kDxt1a:
            __glDecodeDxtBlock_dxt1a(block.data(), out);
            break;
        case kDxt3:
        case kDxt5: {
            // The 16-byte formats need an alpha half in front of the colour words. Both versions
            // decode to 255: full nibbles for DXT3, and two endpoints of 255 with index 0 for
            // DXT5.
            std::vector<uint8_t> full(8, 0);
            if (c.kind == kDxt3)
                full.assign(8, 0xFF);
            else
                full = {255, 255, 0, 0, 0, 0, 0, 0};
            full.insert(full.end(), block.begin(), block.end());
            block = full;
            (c.kind == kDxt3 ? __glDecodeDxtBlock_dxt3 : __glDecodeDxtBlock_dxt5)(block.data(), out);
            break;
        }
        }
        for (int t = 0; t < 16; ++t) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " words " << std::hex << c.c0 << " " << c.c1
                                            << " index " << c.index << " texel " << std::dec << t);
            EXPECT_EQ(out[t * stride + 0], c.r);
            EXPECT_EQ(out[t * stride + 1], c.g);
            EXPECT_EQ(out[t * stride + 2], c.b);
            if (stride == 4) {
                EXPECT_EQ(out[t * stride + 3], c.a);
            }
        }
    }
}

TEST(TexcodecDecode, Dxt3NibblesScaleToFullRange) {
    // Row 0: nibbles 0, 1, 15, 8; the other rows 15.
    uint8_t block[16] = {0x10, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t out[64];
    // The low nibble comes first, so 0x10 holds 0 then 1 and 0x8F holds 15 then 8; the 8 becomes 8
    // x 17 = 136.
    __glDecodeDxtBlock_dxt3(block, out);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 17);
    EXPECT_EQ(out[11], 255);
    EXPECT_EQ(out[15], 136);
    for (int t = 4; t < 16; ++t)
        EXPECT_EQ(out[4 * t + 3], 255) << t;
}

// Value palettes: endpoints and the eight entries.
TEST(TexcodecDecode, ValuePalettes) {
    // The rows cover eight levels, six levels, and equal endpoints, which count as six. The
    // negative rows pin truncation toward zero: for -120 and -100 entry 2 is (4 x -120 - 100 + 2)
    // / 5 = -115.6, expected as -115, where flooring would give -116. An endpoint of -128 stays
    // -128.
    const struct {
        bool isSigned;
        int a0, a1;
        int entries[8];
    } cases[] = {
        {false, 255, 0, {255, 0, 219, 182, 146, 109, 73, 36}},
        {false, 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {false, 90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
        {true, 127, -128, {127, -128, 91, 54, 18, -18, -54, -91}},
        {true, -100, -120, {-100, -120, -102, -105, -108, -111, -113, -116}},
        {true, -120, -100, {-120, -100, -115, -111, -107, -103, -128, 127}},
        {true, 40, 40, {40, 40, 40, 40, 40, 40, -128, 127}},
    };
    for (const auto &c : cases) {
        for (int index = 0; index < 8; ++index) {
            SCOPED_TRACE(testing::Message() << (c.isSigned ? "signed " : "unsigned ") << c.a0 << " " << c.a1
                                            << " index " << index);
            uint8_t block[8] = {uint8_t(c.a0), uint8_t(c.a1)};
            // Sixteen 3-bit indices take 48 bits, hence the 64-bit accumulator and the six bytes
            // after the endpoints.
            uint64_t bits = 0;
            for (int t = 0; t < 16; ++t)
                bits |= uint64_t(index) << (3 * t);
            for (int k = 0; k < 6; ++k)
                block[2 + k] = uint8_t(bits >> (8 * k));
            uint8_t out[16];
            (c.isSigned ? __glDecodeChannelBlock_rSigned : __glDecodeChannelBlock_r)(block, out);
            for (int t = 0; t < 16; ++t) {
                const int got = c.isSigned ? int(int8_t(out[t])) : int(out[t]);
                EXPECT_EQ(got, c.entries[index]) << t;
            }
        }
    }
}

TEST(TexcodecDecode, HighIndexBitsSelectSeven) {
    for (bool isSigned : {false, true}) {
        // The first three index bytes are all ones and the rest zero, so a lookup without the
        // 3-bit mask would give texel 0 an index far beyond the palette.
        const uint8_t block[8] = {200, 10, 0xFF, 0xFF, 0xFF, 0, 0, 0};
        uint8_t out[16];
        (isSigned ? __glDecodeChannelBlock_rSigned : __glDecodeChannelBlock_r)(block, out);
        int expected[16];
        texref::values(block, isSigned, expected);
        for (int t = 0; t < 16; ++t)
            EXPECT_EQ(isSigned ? int(int8_t(out[t])) : int(out[t]), expected[t]) << t;
        // Index 7 of the palette for texels 0-7, index 0 for the rest.
        // Signed, 200 reads as -56 <= 10: six levels, entry 7 the maximum.
        const int e7 = isSigned ? 127 : (200 + 60 + 3) / 7;
        // Unsigned, e7 is 263 / 7 = 37. Texels 7 and 8 sit on either side of the border between
        // the index groups.
        EXPECT_EQ(isSigned ? int(int8_t(out[0])) : int(out[0]), e7);
        EXPECT_EQ(isSigned ? int(int8_t(out[7])) : int(out[7]), e7);
        EXPECT_EQ(isSigned ? int(int8_t(out[8])) : int(out[8]), isSigned ? -56 : 200);
    }
}

TEST(TexcodecDecode, TwoChannelHalvesChooseTheirOwnMode) {
    // First half eight-level (200 > 100), second six-level (100 <= 200); all indices 6.
    uint8_t block[16] = {200, 100, 0, 0, 0, 0, 0, 0, 100, 200, 0, 0, 0, 0, 0, 0};
    uint64_t bits = 0;
    for (int t = 0; t < 16; ++t)
        bits |= uint64_t(6) << (3 * t);
    // Both halves get the same index bytes, so different results can come only from their
    // endpoints.
    for (int k = 0; k < 6; ++k)
        block[2 + k] = block[10 + k] = uint8_t(bits >> (8 * k));
    uint8_t out[32];
    __glDecodeChannelBlock_rg(block, out);
    for (int t = 0; t < 16; ++t) {
        // Entry 6 is the blend 903 / 7 = 129 in the first half, but the fixed minimum 0 in the
        // second.
        EXPECT_EQ(out[2 * t], (2 * 200 + 5 * 100 + 3) / 7) << t;
        EXPECT_EQ(out[2 * t + 1], 0) << t;
    }
    uint8_t sout[32];
    __glDecodeChannelBlock_rgSigned(block, sout);
    // Signed: 200 is -56, so the first half is six-level (-56 <= 100) and the second eight-level.
    for (int t = 0; t < 16; ++t) {
        // The signed reading swaps the roles: the first half gives the minimum -128 and the second
        // (200 - 280 + 3) / 7 = -11.
        EXPECT_EQ(int(int8_t(sout[2 * t])), -128) << t;
        EXPECT_EQ(int(int8_t(sout[2 * t + 1])), (2 * 100 + 5 * -56 + 3) / 7) << t;
    }
}

// Random blocks of every kind against the tests' reading of the layout.
TEST(TexcodecDecode, RandomBlocksMatchTheLayout) {
    // mt19937 yields a fixed sequence for a given seed, so the block number in a failure message
    // can be reproduced.
    std::mt19937 rng(174);
    for (int n = 0; n < 4000; ++n) {
        uint8_t block[16];
        for (auto &b : block)
            b = uint8_t(rng());
        if (n % 4 == 0) // equal endpoints now and then
            block[2] = block[0], block[3] = block[1], block[10] = block[8], block[11] = block[9], block[1] = block[0];
        uint8_t ref[16][4];
        uint8_t out[64];
        // One reference serves both DXT1 decoders: the first is compared on RGB alone, the second
        // on the alpha of entry 3 as well.
        texref::dxt1(block, ref);
        __glDecodeDxt1Block(block, out);
        for (int t = 0; t < 16; ++t)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[3 * t + c], ref[t][c]) << "dxt1 block " << n << " texel " << t;
        __glDecodeDxtBlock_dxt1a(block, out);
        ASSERT_EQ(0, std::memcmp(out, ref, 64)) << "dxt1a block " << n;
        texref::dxt3(block, ref);
        __glDecodeDxtBlock_dxt3(block, out);
        ASSERT_EQ(0, std::memcmp(out, ref, 64)) << "dxt3 block " << n;
        texref::dxt5(block, ref);
        __glDecodeDxtBlock_dxt5(block, out);
        ASSERT_EQ(0, std::memcmp(out, ref, 64)) << "dxt5 block " << n;
        for (bool isSigned : {false, true}) {
            int v0[16], v1[16];
            texref::values(block, isSigned, v0);
            texref::values(block + 8, isSigned, v1);
            // The one-channel decoder sees just the first half, so its result must equal the even
            // bytes of the two-channel output.
            uint8_t two[32];
            (isSigned ? __glDecodeChannelBlock_rgSigned : __glDecodeChannelBlock_rg)(block, two);
            uint8_t one[16];
            (isSigned ? __glDecodeChannelBlock_rSigned : __glDecodeChannelBlock_r)(block, one);
            for (int t = 0; t < 16; ++t) {
                ASSERT_EQ(one[t], uint8_t(v0[t])) << "one channel block " << n << " texel " << t;
                ASSERT_EQ(two[2 * t], uint8_t(v0[t])) << "two channels block " << n << " texel " << t;
                ASSERT_EQ(two[2 * t + 1], uint8_t(v1[t])) << "two channels block " << n << " texel " << t;
            }
        }
    }
}

#ifdef QX_HAVE_SQUISH
// The peer expands endpoints by bit replication: decoded bytes agree closely.
TEST(TexcodecDecode, RandomBlocksAgreeWithThePeer) {
    std::mt19937 rng(1741);
    // DXT1 goes through the decoder with alpha because the peer's output is 64 bytes of RGBA.
    const struct {
        int flags;
        void (*decode)(const uint8_t *, uint8_t *);
        int size;
    } kinds[] = {{squish::kDxt1, __glDecodeDxtBlock_dxt1a, 8},
                 {squish::kDxt3, __glDecodeDxtBlock_dxt3, 16},
                 {squish::kDxt5, __glDecodeDxtBlock_dxt5, 16}};
    for (const auto &k : kinds) {
        for (int n = 0; n < 2000; ++n) {
            uint8_t block[16];
            for (auto &b : block)
                b = uint8_t(rng());
            uint8_t ours[64], peer[64];
            k.decode(block, ours);
            squish::Decompress(peer, block, k.flags);
            // Endpoint entries differ by at most 1; the peer's thirds also
            // truncate where this decoder rounds, so interpolated ones by 2.
            const uint8_t *colour = block + (k.size == 16 ? 8 : 0);
            for (int i = 0; i < 64; ++i) {
                const int t = i / 4;
                // The tolerance depends on which palette entry the texel uses, so its index is
                // read from the colour part, where the index bytes start at offset 4, one per row.
                const int index = (colour[4 + t / 4] >> (2 * (t % 4))) & 3;
                const int limit = (i % 4 == 3 || index < 2) ? 1 : 2;
                ASSERT_LE(std::abs(int(ours[i]) - int(peer[i])), limit)
                    << "flags " << k.flags << " block " << n << " byte " << i;
            }
        }
    }
}
#endif

} // namespace
