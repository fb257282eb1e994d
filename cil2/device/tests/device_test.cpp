// Chip codes of device IDs at every range edge, and the surface limits each
// chip gets, including the words a refill must leave alone.
#include <cstdio>
#include <gtest/gtest.h>

#include "device/device.h"

namespace
{

struct ChipCase {
    uint16_t deviceId;
    uint32_t code;
};

class ChipCodeTest : public ::testing::TestWithParam<ChipCase>
{
};

TEST_P(ChipCodeTest, FirstMatchingRangeDecides)
{
    EXPECT_EQ(cilChipCodeFromDeviceId(GetParam().deviceId), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ChipCodeTest,
                         ::testing::Values(ChipCase{0x6100, 14}, ChipCase{0x61FF, 14}, ChipCase{0x6180, 14},
                                           ChipCase{0x60FF, 13}, ChipCase{0x6200, 2}, ChipCase{0x0080, 13},
                                           ChipCase{0x00F5, 13}, ChipCase{0x0008, 2}, ChipCase{0x0000, 2},
                                           ChipCase{0x0065, 16}, ChipCase{0x0075, 16}, ChipCase{0x1F7F, 16},
                                           ChipCase{0x0025, 13}, ChipCase{0x0055, 13}, ChipCase{0xFFFF, 13}),
                         [](const auto &param) {
                             char name[16];
                             snprintf(name, sizeof(name), "Id%04X", unsigned(param.param.deviceId));
                             return std::string(name);
                         });

class SurfaceLimits : public ::testing::Test
{
  protected:
    __CilChipSurfaceLimits Fill(uint32_t code, uint32_t seed)
    {
        chip_.chipCode = code;
        device_.chip = &chip_;
        __CilChipSurfaceLimits block;
        for (uint32_t &w : block.words)
            w = seed;
        cilInitChipSurfaceLimits(&block, &device_);
        return block;
    }
    __CilChip chip_{};
    __CilDevice device_{};
};

constexpr uint32_t kFixed[22] = {8,  16, 4,   4,  8,  320, 256, 16,      16,      128,  224,
                                 16, 16, 256, 40, 16, 6,   16,  0x20000, 0x20000, 8192, 8192};

TEST_F(SurfaceLimits, EachChipGetsTheSharedWordsAndItsOwnTail)
{
    struct Tail {
        uint32_t code, flags, word24, value0, value1;
    };
    // Seeded with all ones, so every cleared bit and every kept word shows.
    for (const Tail t : {Tail{13, 0xFFFFFFC8u, 16, 48, 0}, Tail{16, 0xFFFFFFC8u, 16, 47, 0},
                         Tail{14, 0xFFFFFFF7u, 0, 32, 4}}) {
        const __CilChipSurfaceLimits b = Fill(t.code, 0xFFFFFFFFu);
        for (uint32_t i = 0; i < 22; i++)
            EXPECT_EQ(b.words[i], kFixed[i]) << "chip " << t.code << " word " << i;
        EXPECT_EQ(b.words[kCilLimitKept], 0xFFFFFFFFu) << "chip " << t.code;
        EXPECT_EQ(b.words[kCilLimitFlags], t.flags) << "chip " << t.code;
        EXPECT_EQ(b.words[24], t.word24) << "chip " << t.code;
        EXPECT_EQ(b.words[25], 2u) << "chip " << t.code;
        EXPECT_EQ(b.words[26], t.value0) << "chip " << t.code;
        EXPECT_EQ(b.words[27], t.value1) << "chip " << t.code;
    }
}

TEST_F(SurfaceLimits, FlagsKeepTheChipsOwnBitsFromZero)
{
    EXPECT_EQ(Fill(13, 0).words[kCilLimitFlags], 0x8u);
    EXPECT_EQ(Fill(14, 0).words[kCilLimitFlags], 0x37u);
    // XRGB packing (flag bit 0) is a capability of code 14 only.
    EXPECT_EQ(Fill(16, 0x40).words[kCilLimitFlags], 0x48u);
}

TEST_F(SurfaceLimits, NoChipRecordLeavesTheBlockAlone)
{
    __CilChipSurfaceLimits block;
    for (uint32_t &w : block.words)
        w = 0x5A5A5A5A;
    cilInitChipSurfaceLimits(&block, &device_);
    for (uint32_t w : block.words)
        EXPECT_EQ(w, 0x5A5A5A5Au);
    EXPECT_EQ(Fill(kCilChipNone, 7).words[0], 7u);
}

} // namespace
