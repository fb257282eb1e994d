/*
 * Checks the PNG writer and reader against each other through files in the test's temporary
 * folder. One test writes a small padded image in both byte orders and compares the pixels read
 * back; the other passes bad arguments and damaged files and expects refusal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/png.h"

namespace
{

std::string TempFile(const char *name)
{
    return testing::TempDir() + name;
}

// A 3 x 2 image of distinct pixels in little-endian 0xAARRGGBB words, its
// rows padded to 16 bytes.
constexpr uint32_t kWidth = 3, kHeight = 2, kStrideWords = 4;
// In memory the first pixel is the bytes 00 00 FF 80: blue, green, red, alpha. The last word of
// each row is padding and would show up as a pixel if the stride were ignored.
const uint32_t kPixels[kHeight * kStrideWords] = {0x80FF0000, 0x4000FF00, 0x200000FF, 0xDEADBEEF,
                                                  0xFF123456, 0x00ABCDEF, 0x7F010203, 0xDEADBEEF};

TEST(Png, RowsReadBackAsWrittenInBothByteOrders)
{
    const std::string path = TempFile("rows.png");
    for (bool keepAlpha : {false, true}) {
        SCOPED_TRACE(keepAlpha ? "RGBA" : "RGB");
        ASSERT_TRUE(sim::WritePng(path.c_str(), kWidth, kHeight, kPixels, kStrideWords * 4,
                                  {sim::PixelOrder::BGRA, keepAlpha}));
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(sim::ReadPng(path.c_str(), w, h, rgba));
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        for (uint32_t y = 0; y < kHeight; y++)
            for (uint32_t x = 0; x < kWidth; x++) {
                // The source advances 4 words a row but the result only 3 pixels, as ReadPng
                // returns rows without padding.
                const uint32_t p = kPixels[y * kStrideWords + x];
                const uint8_t *got = &rgba[(y * kWidth + x) * 4];
                EXPECT_EQ(got[0], (p >> 16) & 0xFF) << x << "," << y;
                EXPECT_EQ(got[1], (p >> 8) & 0xFF);
                EXPECT_EQ(got[2], p & 0xFF);
                // Without keepAlpha the file holds no alpha, and the reader fills in 0xFF.
                EXPECT_EQ(got[3], keepAlpha ? p >> 24 : 0xFFu);
            }
    }
    // The same bytes taken as RGBA swap the first and third.
    ASSERT_TRUE(
        sim::WritePng(path.c_str(), kWidth, kHeight, kPixels, kStrideWords * 4, {sim::PixelOrder::RGBA}));
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(sim::ReadPng(path.c_str(), w, h, rgba));
    EXPECT_EQ(rgba[0], 0x00);
    EXPECT_EQ(rgba[2], 0xFF);
}

TEST(Png, BadArgumentsAndDamagedFilesAreRefused)
{
    const std::string path = TempFile("bad.png");
    EXPECT_FALSE(sim::WritePng(path.c_str(), 0, 1, kPixels, 16));
    // A row needs 3 x 4 = 12 bytes, so a stride of 11 is just too short.
    EXPECT_FALSE(sim::WritePng(path.c_str(), kWidth, kHeight, kPixels, kWidth * 4 - 1));
    EXPECT_FALSE(sim::WritePng(nullptr, kWidth, kHeight, kPixels, 16));

    ASSERT_TRUE(sim::WritePng(path.c_str(), kWidth, kHeight, kPixels, kStrideWords * 4));
    std::vector<uint8_t> bytes;
    {
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    // Cut short inside the image data, then with the header's CRC broken.
    for (size_t keep : {bytes.size() - 20, bytes.size()}) {
        // The closing IEND chunk takes 12 bytes, so dropping 20 also removes the CRC of the image
        // data and its last 4 bytes.
        std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<long>(keep));
        // The signature takes 8 bytes, the header chunk's length and type 8 more and its data 13,
        // which puts the CRC at offset 29.
        if (keep == bytes.size())
            damaged[29] ^= 0xFF;
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(damaged.data(), 1, damaged.size(), f);
        std::fclose(f);
        // Recognisable starting values, to show that a failed read leaves its outputs alone.
        uint32_t w = 7, h = 7;
        std::vector<uint8_t> rgba(5, 1);
        EXPECT_FALSE(sim::ReadPng(path.c_str(), w, h, rgba)) << keep;
        EXPECT_EQ(w, 7u);
        EXPECT_EQ(rgba.size(), 5u);
    }
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    EXPECT_FALSE(sim::ReadPng(TempFile("missing.png").c_str(), w, h, rgba));
}

} // namespace
