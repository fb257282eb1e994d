// The capability records as whole blobs against the values the capability
// queries promise, transcribed here word by word, and the pool mapping.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "ddi/caps_records.h"

namespace
{

constexpr uint32_t F(float f)
{
    return std::bit_cast<uint32_t>(f);
}

template <typename T> std::vector<uint32_t> Words(const T &record)
{
    static_assert(sizeof(T) % 4 == 0);
    std::vector<uint32_t> words(sizeof(T) / 4);
    std::memcpy(words.data(), &record, sizeof(T));
    return words;
}

void ExpectWords(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(got[i], want[i]) << what << " word " << i << std::hex << " got 0x" << got[i] << " want 0x"
                                   << want[i];
}

std::vector<uint32_t> Caps9(uint32_t caps3)
{
    return {1,          0,          0x94D27B41, 0xE04ABE78, caps3,      0,          1,          0x0E1BBEF1,
            0x2FEEF2,   0x0FF331B1, 0xFF,       0x3FFF,     0x3FFF,     0xFF,       0xC528A,    0x1FC4D,
            0x0707073F, 0x0307033F, 0x0307033F, 0x3F,       0x3F,       0x3F,       8192,       8192,
            2048,       8192,       8192,       16,         F(1e10f),   F(-32768),  F(-32768),  F(32767),
            F(32767),   0,          0x1FF,      0x100008,   0x3FFFFFF,  8,          8,          0x37F,
            8,          6,          4,          0,          F(8192),    0x1FFFFF,   0xFFFFFF,   16,
            2048,       0xFFFE0300, 256,        0xFFFF0300, F(3.4e38f), 0x51,       0,          0,
            0,          0,          2,          0x3FF,      4,          0x03000300, 1,          24,
            32,         4,          0x1F,       24,         32,         4,          512,        0x0707073F,
            0xFFFFFFFF, 0xFFFFFFFF, 32768,      32768};
}

TEST(CapsRecordsTest, EachRecordIsTheBlobTheQueriesPromise)
{
    D3D9CapsRecords r;
    std::memset(&r, 0xA5, sizeof r);
    BuildCaps9(&r, 0x601);
    ExpectWords(Words(r.caps9), Caps9(0x420), "D3DCAPS9");

    std::vector<uint32_t> caps8 = Caps9(0x420);
    caps8.resize(53);
    const std::pair<uint32_t, uint32_t> deltas[] = {
        {7, 0x061BBEF1},  {8, 0x000AEEF2},  {9, 0x07F371B1},  {16, 0x07070700}, {17, 0x03070300}, {18, 0x03070300},
        {21, 0x1F},       {39, 0x7F},       {49, 0xFFFE0101}, {50, 256},        {51, 0xFFFF0104}, {52, F(8.0f)},
    };
    for (const auto &[word, value] : deltas)
        caps8[word] = value;
    ExpectWords(Words(r.caps8), caps8, "D3DCAPS8");

    const std::vector<uint32_t> prim = {56,      0x272,      0x3331B1, 0xFF, 0x1FFF, 0x1FFF, 0xFF,
                                        0xC528A, 0x1C4D,     0x0707073F, 0xCF, 0x1F,   0,      0};
    std::vector<uint32_t> global = {192, 172, 0x7FF, 2, 0x021BBEF1, 8, 1, 1, 16, 7, 1, 8};
    global.insert(global.end(), prim.begin(), prim.end());
    global.insert(global.end(), prim.begin(), prim.end());
    global.insert(global.end(), {0x500, 0x500, 0xFFFF, 0xFFDE, 0, 0, 14});
    global.push_back(uint32_t(reinterpret_cast<uintptr_t>(&r.legacyFormats[0])));
    ExpectWords(Words(r.globalData), global, "D3DHAL_GLOBALDRIVERDATA");

    const std::vector<uint32_t> extended = {116,       1,         1,         8192,      8192,      0,
                                            0,         0,         0,         8192,      8192,      16,
                                            F(-32768), F(-32768), F(32767),  F(32767),  0,         0x1FF,
                                            0x100008,  0x3FFFFFF, 8 | 8 << 16, 8,       F(1e10f),  6 | 4 << 16,
                                            0x13F,     0,         0,         0,         0};
    ExpectWords(Words(r.extendedCaps), extended, "D3DHAL_D3DEXTENDEDCAPS");

    // Pixel formats: flags, FOURCC, bit count, red, green, blue, alpha.
    const uint32_t dxt = 0x31545844; // "DXT1"
    const std::vector<std::vector<uint32_t>> formats = {
        {0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
        {0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
        {0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000},
        {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {4, dxt, 0, 0, 0, 0, 0},
        {4, dxt + (1 << 24), 0, 0, 0, 0, 0},
        {4, dxt + (2 << 24), 0, 0, 0, 0, 0},
        {4, dxt + (3 << 24), 0, 0, 0, 0, 0},
        {4, dxt + (4 << 24), 0, 0, 0, 0, 0},
        {0x80000, 0, 16, 0xFF, 0xFF00, 0, 0},
        {0x240000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0},
        {0xC0000, 0, 16, 0x1F, 0x3E0, 0xFC00, 0},
        {0x40000, 0, 8, 0xFF, 0, 0, 0},
    };
    ASSERT_EQ(formats.size(), kLegacyTextureFormats);
    for (size_t i = 0; i < formats.size(); i++) {
        std::vector<uint32_t> want(27, 0);
        want[0] = 108;
        want[1] = 0x1001;
        want[18] = 32;
        std::copy(formats[i].begin(), formats[i].end(), want.begin() + 19);
        want[26] = 0x1000;
        ExpectWords(Words(r.legacyFormats[i]), want, "legacy texture format");
    }

    const uint32_t priv[kPrivateCapsWords] = {0, 127, 55, 79, 1, 15, 9999, 7, 24, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.privateCaps, priv, sizeof priv), 0);

    BuildCaps9(&r, 0x600);
    EXPECT_EQ(r.caps9.Caps3, 0x20u) << "the first system version";
    EXPECT_EQ(r.caps8.Caps3, 0x20u);
}

TEST(CapsRecordsTest, TheProcessBuildsThemOnce)
{
    const D3D9CapsRecords *first = d3d9CapsRecords(0x601);
    const uint32_t caps3 = first->caps9.Caps3;
    const D3D9CapsRecords *later = d3d9CapsRecords(caps3 == 0x420 ? 0x600 : 0x601);
    EXPECT_EQ(later, first);
    EXPECT_EQ(later->caps9.Caps3, caps3) << "a later system version changes nothing";
    EXPECT_EQ(later->caps9.MaxTextureWidth, 8192u);
}

TEST(CapsRecordsTest, PoolsMapToPlacements)
{
    const uint32_t want[][2] = {{0, 2}, {1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 2}, {0xFFFFFFFF, 2}};
    for (const auto &[pool, placement] : want)
        EXPECT_EQ(MapPoolToPlacement(pool), placement) << "pool " << pool;
}

} // namespace
