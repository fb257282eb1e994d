// The encoders over the committed 64 x 64 fixture: determinism, round-trip
// error beside the peer's cluster fit, partial tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "reference.h"
#include "strips.h"
#include "texcodec/blocks.h"

#ifdef QX_HAVE_SQUISH
#include <squish.h>
#endif

// Loads a raw 64 x 64 RGBA image and pushes its 256 tiles through the encoders, then judges the
// blocks by repeatability, by decoded error and by hash. A failed or short read gives an empty
// vector, so a test has to assert the size before it indexes the image. Encoded blocks are mostly
// read back through the decoders in reference.h, which keeps an encoder error from being hidden by
// a matching decoder error. The comparison with squish is built only with QX_HAVE_SQUISH and uses
// the codec's own decoders for the peer's blocks.
std::vector<uint8_t> texref::fixture() {
    std::vector<uint8_t> image(64 * 64 * 4);
    FILE *f = std::fopen(QX_TEXCODEC_FIXTURE, "rb");
    if (!f)
        return {};
    const size_t got = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    // A short file is refused because the unread tail would stay zero and pass for black,
    // transparent texels.
    if (got != image.size())
        return {};
    return image;
}

namespace {

constexpr int kSize = 64;

enum Format { kDxt1, kDxt5, kOne, kTwo };

// Encodes every tile of the fixture in one format and decodes it again;
// returns the decoded image (RGBA, channels the format lacks copied through)
// and the bytes of the blocks.
std::vector<uint8_t> roundTrip(const std::vector<uint8_t> &image, Format format, std::vector<uint8_t> *blocks) {
    // Starting from a copy means that a channel no case writes keeps its source value and adds
    // nothing to an error measured against the source.
    std::vector<uint8_t> out = image;
    blocks->clear();
    for (int by = 0; by < kSize / 4; ++by)
        for (int bx = 0; bx < kSize / 4; ++bx) {
            // The tile comes as 64 packed bytes, row after row, so texel t starts at byte 4 * t
            // whatever the image width is.
            const auto rgba = texref::tile(image.data(), kSize, 4, bx, by, 4);
            uint8_t block[16], texels[64];
            int size = 16;
            std::vector<uint8_t> in;
            switch (format) {
            case kDxt1:
                // Alpha is dropped here because this encoder is given three bytes per texel, 48 in
                // all.
                for (int i = 0; i < 16; ++i)
                    in.insert(in.end(), rgba.begin() + 4 * i, rgba.begin() + 4 * i + 3);
                __glEncodeDxtColorBlocks_dxt1(in.data(), 4, block);
                size = 8;
                break;
            case kDxt5:
                __glEncodeDxt5Block(rgba.data(), 4, block);
                break;
            case kOne:
                for (int i = 0; i < 16; ++i)
                    in.push_back(rgba[4 * i]);
                __glEncodeDxtAlphaBlocks_r(in.data(), 4, block);
                size = 8;
                break;
            case kTwo:
                for (int i = 0; i < 16; ++i)
                    in.insert(in.end(), {rgba[4 * i], rgba[4 * i + 1]});
                __glEncodeDxtAlphaBlocks_rg(in.data(), 4, block);
                break;
            }
            // Only size bytes are appended: 8 for DXT1 and one channel, 16 for the others. The
            // rest of the buffer is never written for the short formats and would make the block
            // comparison meaningless.
            blocks->insert(blocks->end(), block, block + size);
            // Decode with the tests' own reading of the layout.
            uint8_t ref[16][4];
            // v1 is filled and read for two channels only; with one channel it stays
            // uninitialised, so the format test at its use has to remain.
            int v0[16], v1[16];
            switch (format) {
            case kDxt1:
                texref::dxt1(block, ref);
                break;
            case kDxt5:
                texref::dxt5(block, ref);
                break;
            case kOne:
            case kTwo:
                texref::values(block, false, v0);
                if (format == kTwo)
                    texref::values(block + 8, false, v1);
                // Channels outside the format are refilled from the source tile, so all four bytes
                // can be copied out below without disturbing them.
                for (int t = 0; t < 16; ++t) {
                    ref[t][0] = uint8_t(v0[t]);
                    ref[t][1] = format == kTwo ? uint8_t(v1[t]) : rgba[4 * t + 1];
                    ref[t][2] = rgba[4 * t + 2];
                    ref[t][3] = rgba[4 * t + 3];
                }
                break;
            }
            std::memcpy(texels, ref, 64);
            for (int t = 0; t < 16; ++t) {
                // Texel t of a tile goes back to its place in the image. With bx = 2, by = 1 and t
                // = 6, the row is 4 + 1 = 5 and the column 8 + 2 = 10, so the byte offset is (5 *
                // 64 + 10) * 4 = 1320.
                uint8_t *d = &out[((by * 4 + t / 4) * kSize + bx * 4 + t % 4) * 4];
                // The DXT1 reading sets an alpha of its own, 255 or 0, so three bytes are copied
                // and the fixture's alpha survives.
                const int channels = format == kDxt1 ? 3 : 4;
                std::memcpy(d, texels + 4 * t, channels);
            }
        }
    return out;
}

// Root mean square over a run of channels, in byte units. The divisor counts channel samples, not
// texels: three channels of the fixture give 4096 * 3 = 12288. The images must be the same size
// and not empty, since b is indexed by a's length and n would otherwise be 0.
double rms(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int first, int count) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int c = first; c < first + count; ++c, ++n)
            sum += (double(a[i + c]) - b[i + c]) * (double(a[i + c]) - b[i + c]);
    return std::sqrt(sum / n);
}

// Encodes the fixture twice in one process and compares the raw blocks, so a result that depends
// on state left by the first run can show up even when both decode well.
TEST(TexcodecQuality, FixtureEncodesDeterministically) {
    const auto image = texref::fixture();
    ASSERT_EQ(image.size(), size_t(kSize * kSize * 4));
    for (Format f : {kDxt1, kDxt5, kOne, kTwo}) {
        std::vector<uint8_t> first, second;
        roundTrip(image, f, &first);
        roundTrip(image, f, &second);
        EXPECT_EQ(first, second) << f;
    }
}

TEST(TexcodecQuality, RoundTripErrorIsBounded) {
    const auto image = texref::fixture();
    ASSERT_EQ(image.size(), size_t(kSize * kSize * 4));
    std::vector<uint8_t> blocks;
    const double dxt1 = rms(image, roundTrip(image, kDxt1, &blocks), 0, 3);
    const double dxt5c = rms(image, roundTrip(image, kDxt5, &blocks), 0, 3);
    // The DXT5 trip is repeated with other channels selected, because alpha has its own value
    // block and a much tighter bound than colour.
    const double dxt5a = rms(image, roundTrip(image, kDxt5, &blocks), 3, 1);
    const double one = rms(image, roundTrip(image, kOne, &blocks), 0, 1);
    const double two = rms(image, roundTrip(image, kTwo, &blocks), 0, 2);
    std::printf("fixture RMS: dxt1 %.3f dxt5 colour %.3f alpha %.3f one channel %.3f two channels %.3f\n", dxt1,
                dxt5c, dxt5a, one, two);
    // Loose absolute bounds that a broken fit exceeds by far.
    EXPECT_LT(dxt1, 32.0); // a quarter of the colour is noise
    EXPECT_LT(dxt5c, 32.0);
    EXPECT_LT(dxt5a, 6.0);
    EXPECT_LT(one, 6.0);
    EXPECT_LT(two, 6.0);
#ifdef QX_HAVE_SQUISH
    // The peer's cluster fit on the same tiles, decoded by this decoder.
    const struct {
        // Each row pairs the peer's flags with the channels to compare and the error already
        // measured above for the same channels.
        int flags;
        Format format;
        int first, count;
        double ours;
    } peers[] = {
        {squish::kDxt1 | squish::kColourClusterFit, kDxt1, 0, 3, dxt1},
        {squish::kDxt5 | squish::kColourClusterFit, kDxt5, 0, 3, dxt5c},
        {squish::kDxt5 | squish::kColourClusterFit, kDxt5, 3, 1, dxt5a},
        {squish::kBc4, kOne, 0, 1, one},
        {squish::kBc5, kTwo, 0, 2, two},
    };
    for (const auto &p : peers) {
        std::vector<uint8_t> decoded = image;
        for (int by = 0; by < kSize / 4; ++by)
            for (int bx = 0; bx < kSize / 4; ++bx) {
                auto rgba = texref::tile(image.data(), kSize, 4, bx, by, 4);
                if (p.format == kDxt1) // opaque: the peer would make low alpha transparent
                    for (int t = 0; t < 16; ++t)
                        rgba[4 * t + 3] = 255;
                // The formats with 8-byte blocks fill only the first half of this buffer. Texel
                // bytes outside the compared channels may stay unset, and the copy below does not
                // read them.
                uint8_t block[16] = {}, texels[64];
                squish::Compress(rgba.data(), block, p.flags);
                switch (p.format) {
                case kDxt1:
                    __glDecodeDxtBlock_dxt1a(block, texels);
                    break;
                case kDxt5:
                    __glDecodeDxtBlock_dxt5(block, texels);
                    break;
                case kOne:
                    // The decoder yields all 16 values on each call, and one is taken per turn.
                    // They are spread to every fourth byte so that the copy below can treat every
                    // format as RGBA.
                    for (int t = 0; t < 16; ++t) {
                        uint8_t v[16];
                        __glDecodeChannelBlock_r(block, v);
                        texels[4 * t] = v[t];
                    }
                    break;
                case kTwo:
                    // Here the decoded values are interleaved, red at 2 * t and green at 2 * t +
                    // 1.
                    for (int t = 0; t < 16; ++t) {
                        uint8_t v[32];
                        __glDecodeChannelBlock_rg(block, v);
                        texels[4 * t] = v[2 * t];
                        texels[4 * t + 1] = v[2 * t + 1];
                    }
                    break;
                }
                for (int t = 0; t < 16; ++t)
                    for (int c = p.first; c < p.first + p.count; ++c)
                        decoded[((by * 4 + t / 4) * kSize + bx * 4 + t % 4) * 4 + c] = texels[4 * t + c];
            }
        const double peer = rms(image, decoded, p.first, p.count);
        std::printf("format %d channels %d-%d: ours %.3f, peer %.3f\n", p.format, p.first, p.first + p.count - 1,
                    p.ours, peer);
        // The limit is relative: a peer error of 10.0 allows up to 11.0, and a peer error of 0
        // allows nothing but 0.
        EXPECT_LE(p.ours, 1.1 * peer) << "format " << p.format << " channel " << p.first;
    }
#endif
}

} // namespace

namespace {

// The demonstration's picture, recomputed from its blocks with the tests'
// reading of the layout.
TEST(TexcodecQuality, PictureStripsDecodeFromTheirBlocks) {
    const auto image = texref::fixture();
    ASSERT_EQ(image.size(), size_t(kSize * kSize * 4));
    const TexcodecStrips s = MakeTexcodecStrips(image);
    // The sizes are checked first because the loop below indexes the blocks by tile without a
    // bounds check: 256 tiles at 8 or 16 bytes each.
    ASSERT_EQ(s.blocks[0].size(), size_t(256 * 8));
    ASSERT_EQ(s.blocks[1].size(), size_t(256 * 16));
    ASSERT_EQ(s.blocks[2].size(), size_t(256 * 16));
    for (int tile = 0; tile < 256; ++tile) {
        // Tiles are stored in row order, 16 to a row, so tile 37 is at bx = 5, by = 2.
        const int bx = tile % 16, by = tile / 16;
        uint8_t d1[16][4], d5[16][4];
        int r[16], g[16];
        texref::dxt1(&s.blocks[0][tile * 8], d1);
        texref::dxt5(&s.blocks[1][tile * 16], d5);
        texref::values(&s.blocks[2][tile * 16], false, r);
        texref::values(&s.blocks[2][tile * 16 + 8], false, g);
        for (int t = 0; t < 16; ++t) {
            const int x = bx * 4 + t % 4, y = by * 4 + t / 4;
            // The picture is four strips wide, so a row holds 256 texels. For strip 2, x = 10 and
            // y = 5 the texel is 5 * 256 + 128 + 10 = 1418, at byte 5672.
            auto at = [&](int strip) { return &s.pixels[(size_t(y) * 256 + strip * 64 + x) * 4]; };
            ASSERT_EQ(0, std::memcmp(at(0), &image[(y * 64 + x) * 4], 4));
            // Alpha is fixed at 255 because the picture stores this strip as opaque, even where
            // the block reading gives 0.
            const uint8_t e1[4] = {d1[t][0], d1[t][1], d1[t][2], 255};
            const uint8_t e2[4] = {uint8_t(r[t]), uint8_t(g[t]), 0, 255};
            ASSERT_EQ(0, std::memcmp(at(1), e1, 4)) << "dxt1 " << x << "," << y;
            ASSERT_EQ(0, std::memcmp(at(2), d5[t], 4)) << "dxt5 " << x << "," << y;
            ASSERT_EQ(0, std::memcmp(at(3), e2, 4)) << "two channels " << x << "," << y;
        }
    }
    // Each strip's blocks are what the encoders give for its tiles.
    for (int tile = 0; tile < 256; tile += 37) {
        // Stepping by 37 samples seven tiles, 0 to 222, each in a different column, and checks the
        // DXT5 strip alone.
        const auto rgba = texref::tile(image.data(), 64, 4, tile % 16, tile / 16, 4);
        uint8_t b5[16];
        __glEncodeDxt5Block(rgba.data(), 4, b5);
        EXPECT_EQ(0, std::memcmp(b5, &s.blocks[1][tile * 16], 16)) << tile;
    }
}

} // namespace

namespace {

// 32-bit FNV-1a. The product relies on unsigned wrap-around, and the order of the bytes matters,
// so swapped blocks change the hash.
uint32_t Fnv1a(const std::vector<uint8_t> &bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes)
        h = (h ^ b) * 16777619u;
    return h;
}

// The working arithmetic is double precision on SSE2 in every build: the
// blocks of the fixture are the same bytes in the test and release builds.
TEST(TexcodecQuality, FixtureBlocksAreTheSameInEveryBuild) {
    const auto image = texref::fixture();
    ASSERT_EQ(image.size(), size_t(kSize * kSize * 4));
    const TexcodecStrips s = MakeTexcodecStrips(image);
    std::vector<uint8_t> dxt3, signedTwo;
    for (int tile = 0; tile < 256; ++tile) {
        const auto rgba = texref::tile(image.data(), kSize, 4, tile % 16, tile / 16, 4);
        // Both encoders below write into this one buffer, so each result has to be appended before
        // the next call.
        uint8_t b[16];
        __glEncodeDxt3Block(rgba.data(), 4, b);
        dxt3.insert(dxt3.end(), b, b + 16);
        // The signed encoder is fed green and blue, not the red and green of the picture's strip.
        std::vector<uint8_t> rg;
        for (int t = 0; t < 16; ++t)
            rg.insert(rg.end(), {rgba[4 * t + 1], rgba[4 * t + 2]});
        __glEncodeDxtAlphaBlocks_rgSigned(rg.data(), 4, b);
        signedTwo.insert(signedTwo.end(), b, b + 16);
    }
    const uint32_t got[5] = {Fnv1a(s.blocks[0]), Fnv1a(s.blocks[1]), Fnv1a(s.blocks[2]), Fnv1a(dxt3),
                             Fnv1a(signedTwo)};
    // These hashes follow the order of got. One changed bit in any block alters its hash, so an
    // intended change of encoder output needs new values here, which the failure message prints in
    // hex.
    const uint32_t expected[5] = {0x8ea03e5du, 0x636039c1u, 0x6079779fu, 0x691d22b8u, 0xa680a1feu};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(got[i], expected[i]) << "format " << i << std::hex << " 0x" << got[i];
}

} // namespace
