// The masked element copy: plain elements with partial masks, the 96-bit
// element that must not touch its thirteenth byte, and both split-alpha
// layouts with guard bytes around the block.
#include <algorithm>

#include "resource_fixture.h"

namespace
{

constexpr uint32_t kAll[4] = {~0u, ~0u, ~0u, ~0u};

class CopyElement : public ResourceFixture
{
  protected:
    static constexpr uint32_t kGuard = 32, kBlock = 256;
    void SetUp() override
    {
        ResourceFixture::SetUp();
        surface_.assign(kGuard + 2 * kBlock + kGuard, 0x5A);
    }
    uint8_t *Block() { return surface_.data() + kGuard; }
    // Bytes that differ from the 0x5A fill.
    std::vector<uint32_t> Changed() const
    {
        std::vector<uint32_t> at;
        for (uint32_t i = 0; i < surface_.size(); i++)
            if (surface_[i] != 0x5A)
                at.push_back(i - kGuard);
        return at;
    }
    std::vector<uint8_t> surface_;
};

TEST_F(CopyElement, PlainElementTakesTheMaskedSourceBits)
{
    const uint8_t src[4] = {0xFF, 0x0F, 0xF0, 0xAA};
    const uint32_t dstMasks[4] = {0x0F, 0xFF, 0xFF, 0x00};
    const uint32_t srcMasks[4] = {0xFF, 0x3C, 0xFF, 0xFF};
    fmtCopyElementMasked(Device(), Block(), 32, 8, dstMasks, 0, src, 0, srcMasks, 0);
    // Red: low nibble from the source (0xF), high nibble kept (0x5).
    EXPECT_EQ(Block()[8], 0x5F);
    EXPECT_EQ(Block()[9], 0x0C) << "source mask";
    EXPECT_EQ(Block()[10], 0xF0);
    EXPECT_EQ(Block()[11], 0x5A) << "alpha masked out";
    EXPECT_EQ(Changed(), (std::vector<uint32_t>{8, 9, 10}));
}

TEST_F(CopyElement, SixtyFourBitChannelsAreSixteenBitsWide)
{
    const uint16_t src[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
    const uint32_t masks[4] = {0xFFFF, 0xFF00, 0x00FF, 0x0000};
    fmtCopyElementMasked(Device(), Block(), 64, 16, masks, 0, reinterpret_cast<const uint8_t *>(src), 0, kAll,
                         0);
    uint16_t dst[4];
    std::memcpy(dst, Block() + 16, 8);
    EXPECT_EQ(dst[0], 0x1234);
    EXPECT_EQ(dst[1], 0x565A);
    EXPECT_EQ(dst[2], 0x5ABC);
    EXPECT_EQ(dst[3], 0x5A5A);
}

TEST_F(CopyElement, NinetySixBitElementTouchesOnlyItsTwelveBytes)
{
    uint8_t src[16];
    for (uint32_t i = 0; i < 16; i++)
        src[i] = uint8_t(i + 1);
    fmtCopyElementMasked(Device(), Block(), 96, 0, kAll, 0, src, 0, kAll, 0);
    EXPECT_TRUE(std::equal(src, src + 12, Block()));
    EXPECT_EQ(Changed().back(), 11u);
}

TEST_F(CopyElement, UnsupportedElementSizesCopyNothing)
{
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (uint32_t bits : {0u, 1u, 4u, 24u, 48u, 256u})
        fmtCopyElementMasked(Device(), Block(), bits, 0, kAll, 0, src, 0, kAll, 0);
    EXPECT_TRUE(Changed().empty());
}

// Element 1 of a 32-bit split block on chip 14: colour bytes 3, 4, 5 and
// alpha byte 1536 / 8 + 1.
TEST_F(CopyElement, Chip14SplitAlphaBlock)
{
    chip_.chipCode = kCilChip14;
    const uint8_t src[4] = {0x11, 0x22, 0x33, 0x44};
    fmtCopyElementMasked(Device(), Block(), 32, kBlock + 4, kAll, 1, src, 0, kAll, 0);
    EXPECT_EQ(Changed(), (std::vector<uint32_t>{kBlock + 3, kBlock + 4, kBlock + 5, kBlock + 193}));
    EXPECT_EQ(Block()[kBlock + 3], 0x11);
    EXPECT_EQ(Block()[kBlock + 5], 0x33);
    EXPECT_EQ(Block()[kBlock + 193], 0x44);
    // And back out into a plain element.
    uint8_t back[8] = {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    fmtCopyElementMasked(Device(), back, 32, 0, kAll, 0, Block(), kBlock + 4, kAll, 1);
    EXPECT_TRUE(std::equal(src, src + 4, back));
    EXPECT_EQ(back[4], 0xEE);
}

TEST_F(CopyElement, Chip14SplitBlockOf128BitElements)
{
    chip_.chipCode = kCilChip14;
    uint32_t src[4] = {0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4};
    fmtCopyElementMasked(Device(), Block(), 128, 32, kAll, 1, reinterpret_cast<uint8_t *>(src), 0, kAll, 0);
    // Element 2: colour words at byte 24, 28, 32; alpha at byte 200.
    uint32_t w[4];
    std::memcpy(&w[0], Block() + 24, 4), std::memcpy(&w[1], Block() + 28, 4),
        std::memcpy(&w[2], Block() + 32, 4);
    std::memcpy(&w[3], Block() + 200, 4);
    EXPECT_TRUE(std::equal(src, src + 4, w));
    EXPECT_EQ(Changed().size(), 16u);
}

// Other chips: 128-byte blocks of two halves, alpha first in the first half
// and last in the second.
TEST_F(CopyElement, HalvesSplitAlphaBlocks)
{
    const uint8_t src[4] = {0x11, 0x22, 0x33, 0x44};
    fmtCopyElementMasked(Device(), Block(), 32, 128 + 4, kAll, 1, src, 0, kAll, 0);
    EXPECT_EQ(Changed(), (std::vector<uint32_t>{128 + 1, 128 + 19, 128 + 20, 128 + 21}));
    EXPECT_EQ(Block()[128 + 1], 0x44);
    EXPECT_EQ(Block()[128 + 19], 0x11);
    surface_.assign(surface_.size(), 0x5A);
    fmtCopyElementMasked(Device(), Block(), 32, 128 + 64 + 4, kAll, 1, src, 0, kAll, 0);
    EXPECT_EQ(Changed(), (std::vector<uint32_t>{128 + 67, 128 + 68, 128 + 69, 128 + 113}));
    EXPECT_EQ(Block()[128 + 113], 0x44);
    // 96-bit elements have no alpha plane.
    surface_.assign(surface_.size(), 0x5A);
    uint8_t wide[16];
    std::fill(wide, wide + 16, 0x77);
    fmtCopyElementMasked(Device(), Block(), 96, 16, kAll, 1, wide, 0, kAll, 0);
    EXPECT_EQ(Changed().size(), 12u);
    EXPECT_EQ(Changed().front(), 16u + 12) << "colour of element 1 at bit 128 + 96";
}

TEST_F(CopyElement, SplitToSplitAcrossLayoutsKeepsTheNeighbours)
{
    // Every element of a 16-bit split block copied to a plain row and back.
    chip_.chipCode = kCilChip13;
    std::vector<uint8_t> original(kBlock);
    for (uint32_t i = 0; i < kBlock; i++)
        original[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> plain(kBlock, 0), back(kBlock, 0);
    for (uint32_t e = 0; e < 128 / 2; e++)
        fmtCopyElementMasked(Device(), plain.data(), 16, 2 * e, kAll, 0, original.data(), 2 * e, kAll, 1);
    for (uint32_t e = 0; e < 128 / 2; e++)
        fmtCopyElementMasked(Device(), back.data(), 16, 2 * e, kAll, 1, plain.data(), 2 * e, kAll, 0);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 128, back.begin()));
}

} // namespace
