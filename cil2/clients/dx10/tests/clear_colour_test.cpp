// Clear colours: known answers of the conversion rules in one table, and
// properties the test computes on its own (every 8-bit UNORM value, every
// finite half, sRGB against the published formula in double), plus the
// wide-channel helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "device/clear_colour.h"

namespace
{

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<uint8_t> Pack(float r, float g, float b, float a, uint32_t format)
{
    const float c[4] = {r, g, b, a};
    // Sixteen bytes hold the largest texel, and the 0xCD fill makes any byte that was not written
    // recognisable.
    std::vector<uint8_t> out(16, 0xCD);
    PackClearColor(c, format, out.data());
    return out;
}
uint16_t Half16(const std::vector<uint8_t> &v, uint32_t i = 0)
{
    uint16_t h;
    // The copy reads half number i from bytes 2i and 2i + 1 without asking for an aligned address.
    std::memcpy(&h, v.data() + 2 * i, 2);
    return h;
}

// The value of a half, computed from its fields.
float HalfValue(uint16_t h)
{
    // Exponent 0 means zero or a subnormal, mantissa times 2^-24. Otherwise the hidden bit adds
    // 1024: 0x3C00 has exponent 15 and mantissa 0, so 1024 times 2^-10 gives 1. Exponent 31 has no
    // case of its own, so callers must leave out infinities and NaNs.
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    const double magnitude =
        exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
    return float(h & 0x8000 ? -magnitude : magnitude);
}

// One known answer. A row with bytes 0 expects the format to leave the whole buffer alone.
struct Known {
    const char *what;
    float colour[4];
    uint32_t format;
    uint32_t bytes; // bytes compared
    uint8_t want[16];
};

class PackClearColorKnown : public ::testing::TestWithParam<Known>
{
};

TEST_P(PackClearColorKnown, GivesTheRulesAnswer)
{
    const Known &k = GetParam();
    const std::vector<uint8_t> got = Pack(k.colour[0], k.colour[1], k.colour[2], k.colour[3], k.format);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + k.bytes),
              std::vector<uint8_t>(k.want, k.want + k.bytes))
        << k.what;
    // Nothing past the texel is written.
    for (uint32_t i = k.bytes; i < 16; ++i)
        EXPECT_EQ(got[i], 0xCD) << k.what << " byte " << i;
}

// Some rows worked out: UNORM 0.5 is 127.5 and rounds to 128. 1 + 1/1536 lies two thirds of the
// way to the next half, yet gives 0x3C00, since halves truncate. R10G10B10A2_UINT clamps 2000 to
// 1023 and 9 to 3, which with green 1 packs to 0xC00007FF, stored low byte first.
const Known kKnown[] = {
    {"half UNORM 8 rounds up", {0.5f, 0.5f, 0.5f, 0.5f}, 28, 4, {128, 128, 128, 128}},
    {"UNORM 8 clamps and zeroes NaN", {-1.0f, 2.0f, kNaN, 1.0f}, 28, 4, {0, 255, 0, 255}},
    {"SNORM 8 minimum and its clamp", {-1.0f, -2.0f, kNaN, 0.5f}, 31, 4, {0x81, 0x81, 0, 64}},
    {"R8_SNORM -1", {-1.0f, 0, 0, 0}, 63, 1, {0x81}},
    {"R16_FLOAT saturates finite", {1.0e30f, 0, 0, 0}, 54, 2, {0xFF, 0x7B}},
    {"R16_FLOAT infinity", {kInf, 0, 0, 0}, 54, 2, {0x00, 0x7C}},
    {"R16_FLOAT truncates", {1.0f + 1.0f / 1536, 0, 0, 0}, 54, 2, {0x00, 0x3C}},
    {"R16_UNORM NaN", {kNaN, 0, 0, 0}, 56, 2, {0, 0}},
    {"R32_UINT negative", {-5.0f, 0, 0, 0}, 42, 4, {0, 0, 0, 0}},
    {"R32_UINT infinity", {kInf, 0, 0, 0}, 42, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"R32_SINT infinity", {kInf, 0, 0, 0}, 43, 4, {0xFF, 0xFF, 0xFF, 0x7F}},
    {"R32_SINT NaN and range", {kNaN, 0, 0, 0}, 43, 4, {0, 0, 0, 0x80}},
    {"R8_UINT clamps to the field", {300.0f, 0, 0, 0}, 62, 1, {255}},
    {"R8_SINT clamps to the field", {-300.0f, 0, 0, 0}, 64, 1, {0x80}},
    {"R16_SINT truncates toward zero", {-2.9f, 0, 0, 0}, 59, 2, {0xFE, 0xFF}},
    {"sRGB linear branch", {0.0031308f, 0, 0, 1.0f}, 29, 4, {10, 0, 0, 255}},
    {"sRGB curve, alpha linear", {0.5f, 1.0f, 0.0f, 0.5f}, 29, 4, {188, 255, 0, 128}},
    {"B8G8R8A8 byte order", {1.0f, 0.5f, 0.0f, 0.2f}, 87, 4, {0, 128, 255, 51}},
    {"B5G6R5", {1.0f, 1.0f, 0.0f, 0.0f}, 85, 2, {0xE0, 0xFF}},
    {"B5G5R5A1", {0.0f, 0.0f, 1.0f, 1.0f}, 86, 2, {0x1F, 0x80}},
    {"R10G10B10A2_UNORM", {1.0f, 0.0f, 1.0f, 1.0f}, 24, 4, {0xFF, 0x03, 0xF0, 0xFF}},
    {"R10G10B10A2_UINT clamps", {2000.0f, 1.0f, 0.0f, 9.0f}, 25, 4, {0xFF, 0x07, 0x00, 0xC0}},
    {"R11G11B10 ones", {1.0f, 1.0f, 1.0f, 0}, 26, 4, {0xC0, 0x03, 0x1E, 0x78}},
    {"R11G11B10 negative and infinity", {-1.0f, kInf, 1.0e30f, 0}, 26, 4, {0x00, 0x00, 0xFE, 0xF7}},
    {"A8 takes alpha", {1.0f, 1.0f, 1.0f, 0.0f}, 65, 1, {0}},
    {"denormal input flushed", {1.0e-40f, 0, 0, 0}, 56, 2, {0, 0}},
    {"R32G32B32A32_FLOAT copies bits",
     {1.0f, -2.0f, 0.0f, 0.5f},
     2,
     16,
     {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x3F}},
    {"R32G32B32_UINT three words", {1.0f, 2.5f, 3.0f, 4.0f}, 7, 12, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
    {"D32_FLOAT untouched", {1.0f, 1.0f, 1.0f, 1.0f}, 40, 0, {}},
    {"BC1 untouched", {1.0f, 1.0f, 1.0f, 1.0f}, 71, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Table, PackClearColorKnown, ::testing::ValuesIn(kKnown));

TEST(PackClearColorProperties, EveryUnorm8ValueComesBack)
{
    for (uint32_t v = 0; v < 256; ++v) {
        const float x = float(v) / 255.0f;
        // v / 255 is seldom exact in float, so the conversion must round to the nearest step to
        // return v. Truncation could lose one.
        EXPECT_EQ(Pack(x, x, x, x, 28)[0], v);
        EXPECT_EQ(Pack(x, 0, 0, 0, 61)[0], v);
    }
}

TEST(PackClearColorProperties, EveryFiniteHalfComesBackAndBetweenTruncates)
{
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // The skip leaves out 2048 patterns. Negative zero stays in and must come back as 0x8000.
        if (((h >> 10) & 0x1F) == 0x1F)
            continue; // infinities and NaNs
        const float x = HalfValue(uint16_t(h));
        ASSERT_EQ(Half16(Pack(x, 0, 0, 0, 54)), h) << std::hex << h;
        // Halfway to the next larger magnitude: the lower magnitude.
        if ((h & 0x7FFF) < 0x7BFF) {
            const float next = HalfValue(uint16_t(h + 1));
            const float between = float((double(x) + double(next)) / 2);
            // A midpoint that float cannot tell from one of its neighbours would prove nothing and
            // is passed over.
            if (between != x && between != next) {
                ASSERT_EQ(Half16(Pack(between, 0, 0, 0, 54)), h) << std::hex << h;
            }
        }
    }
}

TEST(PackClearColorProperties, SrgbFollowsThePublishedFormula)
{
    for (uint32_t i = 0; i <= 2000; ++i) {
        const double x = i / 2000.0;
        const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
        // Adding 0.5 before the floor rounds to the nearest step. For x = 0.5 the curve gives
        // about 0.7354, scaled is about 188.02, and the expected byte is 188.
        const double scaled = s * 255 + 0.5;
        if (std::fabs(scaled - std::round(scaled)) < 0.01)
            continue; // too close to a rounding boundary for float arithmetic
        EXPECT_EQ(Pack(float(x), 0, 0, 0, 29)[0], uint32_t(std::floor(scaled))) << x;
    }
}

TEST(WideChannelFormats, SizesAndConversions)
{
    for (uint32_t f = 0; f < 100; ++f) {
        // Formats 1 and 5 are the typeless ones: they have a size of 128 or 96 bits but no number
        // type to convert from, so they do not count as wide.
        const bool wide = f == 2 || f == 3 || f == 4 || f == 6 || f == 7 || f == 8;
        EXPECT_EQ(IsWideChannelFormat(f), wide) << f;
        EXPECT_EQ(FormatBitsPerElement(f), f >= 1 && f <= 4 ? 128u : f >= 5 && f <= 8 ? 96u : 0u) << f;
    }
    // The six words are two elements of three channels. Format 8 is signed, so 0xFFFFFFFF reads as
    // -1, and the absent fourth channel becomes 0. The result 12 is the size of one source element
    // and does not grow with the count of 2.
    const uint32_t words[6] = {1, 0xFFFFFFFF, 7, 2, 3, 0x80000000};
    float out[8];
    EXPECT_EQ(ConvertWideElementsToFloat4(8, words, out, 2), 12u);
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{1, -1, 7, 0, 2, 3, -2147483648.0f, 0}));
    EXPECT_EQ(ConvertWideElementsToFloat4(7, words, out, 1), 12u);
    // The same words read as unsigned: 0xFFFFFFFF has no exact float, and both it and the literal
    // here round to 4294967296.
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 4294967295.0f, 7, 0}));
    const float floats[4] = {0.5f, -1, 2, 3};
    EXPECT_EQ(ConvertWideElementsToFloat4(2, floats, out, 1), 16u);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.5f, -1, 2, 3}));
    // Format 41 is a single 32-bit channel and so not a wide format; the 0 tells the caller that
    // there was nothing to convert.
    EXPECT_EQ(ConvertWideElementsToFloat4(41, floats, out, 1), 0u);
}

} // namespace
