// The composite's computed constant blocks against the test's own
// double-precision evaluation of their formulas, the background colour of
// AYUV samples and the triangle of each rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "d3d9_triangles.h"
#include "driver_fixture.h"
#include "hw/resource.h"
#include "resource/record.h"
#include "video/composite/composite.h"

namespace
{

// Five decimals of pi, used for the constant blocks. At 180 degrees it is about 2.7e-6 radian
// short, which stays below the 1e-5 tolerance of those tests; the pixel tests further down carry
// more digits.
constexpr double kTestPi = 3.14159;

// A block's row applied as the programs apply it: the dot product of the
// row with the input (minus the offsets when given), plus the row's fourth.
double Apply(const float row[4], const double in[3], const float *offset = nullptr)
{
    // Summing in double leaves the block's own float elements as the main source of error. The
    // caller orders the input to match the columns: (Cb, Y, Cr) for YUV rows and (R, G, B) for RGB
    // rows.
    double sum = row[3];
    for (int i = 0; i < 3; ++i)
        sum += double(row[i]) * (in[i] - (offset ? double(offset[i]) : 0.0));
    return sum;
}

// Row 0 of the block holds the offsets to subtract from the input, and rows 1 to 3 give Cb, Y and
// Cr. The test applies those rows to sample colours and compares the results with the adjustment
// written out directly, so a swapped row or a wrong hue sign shows up as a numeric difference.
TEST(CompositeBlocks, ProcAmpFollowsItsFormulasAndIsTheIdentityAtDefaults)
{
    const struct {
        float b, c, h, s;
    } rows[] = {{0, 1, 0, 1}, {20, 1.2f, 30, 0.8f}, {-100, 0.5f, -90, 1.7f}, {200, 2, 180, 0}, {0, 0, 45, 2}};
    // In (Cb, Y, Cr) order. The first sample is neutral black, where the subtraction leaves zero
    // in the three components, so it checks the fourth column of the rows alone.
    const double samples[][3] = {{0.5, 0.0625, 0.5}, {0.2, 0.9, 0.7}, {1, 0.5, 0}, {0, 1, 1}};
    for (const auto &p : rows) {
        SCOPED_TRACE(testing::Message() << p.b << " " << p.c << " " << p.h << " " << p.s);
        const float values[4] = {p.b, p.c, p.h, p.s};
        CompositeConstants k;
        ASSERT_TRUE(BuildProcAmpBlock(values, &k));
        EXPECT_EQ(k.bytes, 64u);
        const double h = p.h * kTestPi / 180;
        for (const auto &in : samples) {
            const double cb = in[0], y = in[1], cr = in[2];
            // Brightness counts in steps of 1/256 and is added after the contrast has scaled luma
            // about black. With brightness 20, black goes from 0.0625 to (20 + 16) / 256 =
            // 0.140625 whatever the contrast is.
            const double wantY = p.c * (y - 0.0625) + (p.b + 16) / 256.0;
            // Hue turns the centred (Cb, Cr) pair, and contrast times saturation scales it. The
            // sine has opposite signs in the two lines; with equal signs the pair would not be
            // rotated. A saturation or contrast of 0 leaves the neutral 0.5.
            const double wantCb = p.c * p.s * (std::cos(h) * (cb - 0.5) + std::sin(h) * (cr - 0.5)) + 0.5;
            const double wantCr = p.c * p.s * (std::cos(h) * (cr - 0.5) - std::sin(h) * (cb - 0.5)) + 0.5;
            EXPECT_NEAR(Apply(k.f[1], in, k.f[0]), wantCb, 1e-5);
            EXPECT_NEAR(Apply(k.f[2], in, k.f[0]), wantY, 1e-5);
            EXPECT_NEAR(Apply(k.f[3], in, k.f[0]), wantCr, 1e-5);
        }
    }
    // At brightness 0, contrast 1, hue 0 and saturation 1 the rows reduce to the unit matrix, and
    // the fourth column adds back exactly what row 0 subtracts: 0.5, 0.0625 and 0.5.
    const float defaults[4] = {0, 1, 0, 1};
    CompositeConstants k;
    ASSERT_TRUE(BuildProcAmpBlock(defaults, &k));
    const float identity[3][4] = {{1, 0, 0, 0.5f}, {0, 1, 0, 0.0625f}, {0, 0, 1, 0.5f}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(k.f[r + 1][c], identity[r][c]) << r << "," << c;
    // A request without ProcAmp values has no block; SelectCompositeVariant passes this false on
    // to its caller.
    EXPECT_FALSE(BuildProcAmpBlock(nullptr, &k));
}

// The low byte less 30 gives black and the next byte plus 31 gives the distance of white below
// 255, both wrapped to signed bytes. For 0x001ee128, 0x28 - 30 = 10 puts black at 10/255, while
// 0xe1 + 31 = 256 wraps to 0 and leaves white at 1. For 0x001ed71e, 0xd7 + 31 = 246 reads as -10,
// so white is at 265/255.
TEST(CompositeBlocks, TonalStretchMapsItsBlackAndWhiteToTheEnds)
{
    const struct {
        uint32_t word;
        double black, white;
    } rows[] = {
        {0x001ee11e, 0, 1},
        {0x001ee128, 10 / 255.0, 1},
        {0x001ed71e, 0, 265 / 255.0},
        {0x00000000, -30 / 255.0, (255 - 31) / 255.0},
        {0x0000ffa0, (0xa0 - 30 - 256) / 255.0, (255 - 30) / 255.0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.word);
        // Both forms share rows 0 and 1. The long form puts six conversion rows between them and
        // the last row, which moves from row 2 to row 8: 9 x 16 = 144 bytes against 3 x 16 = 48.
        for (const bool longForm : {false, true}) {
            CompositeConstants k;
            BuildTonalBlock(row.word, longForm, &k);
            EXPECT_EQ(k.bytes, longForm ? 144u : 48u);
            EXPECT_NEAR(k.f[0][0], row.black, 1e-6);
            EXPECT_NEAR(k.f[0][1], row.white, 1e-6);
            // The stretch (x - black) / (white - black) at both ends.
            EXPECT_NEAR((row.black - k.f[0][0]) * k.f[0][2], 0, 1e-5);
            // Together with the check at black this fixes the third element as 1 / (white -
            // black): for black at 10/255 and white at 1 it is 255/245, about 1.0408.
            EXPECT_NEAR((row.white - k.f[0][0]) * k.f[0][2], 1, 1e-5);
            EXPECT_EQ(k.f[1][0], 1.0f);
            // Compared as raw 32-bit words through the integer view of the block, so the bits have
            // to match exactly and no float tolerance applies.
            const uint32_t raw[4] = {0x4e780000, 0x4e808000, 0, 0x4e788be6};
            EXPECT_EQ(std::memcmp(k.u[longForm ? 8 : 2], raw, 16), 0);
            if (longForm) {
                EXPECT_FLOAT_EQ(k.f[2][0], 0.257f) << "RGB to Y first";
                EXPECT_FLOAT_EQ(k.f[5][3], -0.8708f) << "then YUV to RGB, Y first";
                EXPECT_FLOAT_EQ(k.f[7][1], 2.018f);
            }
        }
    }
}

// The block needs rectangles with a positive width and height, because it divides by the source's
// size and by both aspect ratios. Zero extents and reversed edges are refused alike, on either
// rectangle.
TEST(CompositeBlocks, AspectRefusesEmptyRectanglesAndCarriesTheRatio)
{
    const struct {
        int32_t src[4], dst[4];
        bool made;
    } rows[] = {
        {{0, 0, 720, 480}, {0, 0, 1280, 720}, true},  {{8, 4, 328, 244}, {0, 0, 100, 100}, true},
        {{0, 0, 0, 480}, {0, 0, 1280, 720}, false},   {{0, 0, 720, 480}, {0, 10, 1280, 10}, false},
        {{10, 0, 5, 480}, {0, 0, 1280, 720}, false},  {{0, 0, 720, 480}, {0, 720, 1280, 0}, false},
    };
    for (const auto &row : rows) {
        // Zeroed before the call; on a refusal the loop moves on without reading the block.
        CompositeConstants k = {};
        const bool made = BuildAspectBlock(row.src, row.dst, &k);
        EXPECT_EQ(made, row.made);
        if (!made)
            continue;
        const double sw = row.src[2] - row.src[0], sh = row.src[3] - row.src[1];
        // The target's aspect ratio over the source's. For 720 x 480 into 1280 x 720 it is 1.7778
        // / 1.5 = 1.1852, so the second row ends in -0.1852 and 1.1852; for 320 x 240 into a
        // square it is 0.75, which gives 0.25 and 0.75.
        const double q = (double(row.dst[2] - row.dst[0]) / (row.dst[3] - row.dst[1])) / (sw / sh);
        EXPECT_EQ(k.bytes, 48u);
        EXPECT_FLOAT_EQ(k.f[0][2], 0.5f);
        EXPECT_NEAR(k.f[1][0], 1 / sw, 1e-7);
        EXPECT_NEAR(k.f[1][1], 1 / sh, 1e-7);
        EXPECT_NEAR(k.f[1][2], 1 - q, 1e-5);
        EXPECT_NEAR(k.f[1][3], q, 1e-5);
        // A division by a zero extent would surface here as an infinity or a NaN.
        EXPECT_TRUE(std::isfinite(k.f[1][2]));
    }
}

// The colour word is unpacked by the source's format and scaled to 0..1 per channel. The rows
// cover two 32-bit layouts, a 5-6-5 layout, a single channel, and a packed YUV format that has no
// fill block.
TEST(CompositeBlocks, FillTakesTheColourInTheSourceFormatsLayout)
{
    const struct {
        uint32_t format, colour;
        double r, g, b, fourth;
        // In format 82 the word 0x0C22 splits into 00001, 100001 and 00010, that is 1 of 31 red,
        // 33 of 63 green and 2 of 31 blue. In the first row the top byte 0x12 does not reach the
        // three colour channels.
        bool made;
    } rows[] = {
        {80, 0x12FF8040, 1, 128 / 255.0, 64 / 255.0, 0.00146484375, true},
        {81, 0x00000000, 0, 0, 0, 0.00146484375, true},
        {82, 0xF81F, 1, 0, 1, 0.005859375, true},
        {82, 0x07E0, 0, 1, 0, 0.005859375, true},
        {82, 0x0C22, 1 / 31.0, 33 / 63.0, 2 / 31.0, 0.005859375, true},
        {61, 0x33, 0x33 / 255.0, 0, 0, 0.00048828125, true},
        {69, 0x80108010, 0, 0, 0, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.format);
        // Left uninitialised, so it may be read only after the builder has returned true.
        CompositeConstants k;
        ASSERT_EQ(BuildFillBlock(row.format, row.colour, &k), row.made);
        if (!row.made)
            continue;
        EXPECT_EQ(k.bytes, 64u);
        EXPECT_NEAR(k.f[0][0], row.r, 1e-6);
        EXPECT_NEAR(k.f[0][1], row.g, 1e-6);
        EXPECT_NEAR(k.f[0][2], row.b, 1e-6);
        // Exact equality works because the listed values, such as 0.00146484375 = 3/2048, are sums
        // of powers of two that a float holds without rounding.
        EXPECT_EQ(k.f[1][3], float(row.fourth));
        EXPECT_EQ(k.f[2][0], 1.0f);
        EXPECT_FLOAT_EQ(k.f[3][3], 0.159155f);
    }
}

// The enhancement's adjusted matrix and the studio-range conversion, in
// double precision from their formulas.
struct TestEnhance {
    // Rows are R, G and B; columns are Y, Cb, Cr and the constant. Note that the driver's blocks
    // put Cb before Y, so inputs have to be reordered when the two are compared.
    double a[3][4];
    double k, beta;
    // Takes contrast from the top byte, brightness from the next, then saturation, and hue from
    // the lowest. The neutral 0x80808080 gives saturation 1, hue 0 and k = 1.1479821, and beta =
    // (200 - 200 - 14 x 1.1479821 + 0.5) / 256, about -0.0608.
    explicit TestEnhance(uint32_t color)
    {
        const double s = ((color >> 8) & 0xFF) / 128.0;
        k = (color >> 24) / 128.0 * 1.1479821;
        // Hue byte 0x80 means no turn, and one step is 180/128 = 1.40625 degrees, so 0x60 is -45
        // degrees and 0 is -180.
        const double h = ((color & 0xFF) * 180 / 128.0 - 180) * kTestPi / 180;
        beta = (((color >> 16) & 0xFF) * 200 / 128.0 - 200 - 14 * k + 0.5) / 256;
        // The chroma gains after the hue turn, as (Cb, Cr) columns. At hue 0 the sines vanish: red
        // depends on Cr alone, blue on Cb alone, and green keeps both with the weights 0.336 and
        // 0.698.
        const double cbcr[3][2] = {
            {-1.5738835 * s * std::sin(h), 1.5738835 * s * std::cos(h)},
            {1.1479821 * s * (0.698 * std::sin(h) - 0.336 * std::cos(h)),
             -1.1479821 * s * (0.336 * std::sin(h) + 0.698 * std::cos(h))},
            {1.988305 * s * std::cos(h), 1.988305 * s * std::sin(h)},
        };
        for (int r = 0; r < 3; ++r) {
            // Luma has the same gain k in the three rows, so neutral input stays neutral. The
            // chroma centre of 0.5 is folded into the constant, which lets ToRgb take chroma as
            // stored.
            a[r][0] = k, a[r][1] = cbcr[r][0], a[r][2] = cbcr[r][1];
            a[r][3] = beta - 0.5 * (cbcr[r][0] + cbcr[r][1]);
        }
    }
    // (Y, Cb, Cr) to RGB.
    void ToRgb(const double ycc[3], double rgb[3]) const
    {
        for (int r = 0; r < 3; ++r)
            rgb[r] = a[r][0] * ycc[0] + a[r][1] * ycc[1] + a[r][2] * ycc[2] + a[r][3];
    }
    // RGB to (Y, Cb, Cr), BT.601 studio range.
    static void ToYcc(const double rgb[3], double ycc[3])
    {
        // Returns Y first, unlike the driver's conversion rows. The constants put black at
        // (0.0625, 0.5, 0.5), the point that the enhancement block must preserve through its
        // conversions.
        ycc[0] = 0.257 * rgb[0] + 0.504 * rgb[1] + 0.098 * rgb[2] + 0.0625;
        ycc[1] = -0.148 * rgb[0] - 0.291 * rgb[1] + 0.439 * rgb[2] + 0.5;
        ycc[2] = 0.439 * rgb[0] - 0.368 * rgb[1] - 0.071 * rgb[2] + 0.5;
    }
};

// The three forms differ in what surrounds the adjusted YUV to RGB step: RGB input adds a studio
// conversion before it, and YUV output adds one after it. The test runs those steps one by one in
// double precision and expects the single matrix to give the same result within 1e-4.
TEST(CompositeBlocks, EnhancementMatricesComposeTheAdjustmentWithTheConversions)
{
    const uint32_t colours[] = {0x80808080, 0x9070A060, 0x40C02010, 0xFFFFFFFF, 0x01010101};
    // The same triples serve as (R, G, B) for the Rgb and RgbToYuv forms and as (Cb, Y, Cr) for
    // the Yuv form. Some lie outside the range of real video, which is harmless for a linear map
    // without clamping.
    const double inputs[][3] = {{0.2, 0.5, 0.8}, {1, 1, 1}, {0, 0, 0}, {0.9, 0.1, 0.4}};
    for (const uint32_t colour : colours) {
        SCOPED_TRACE(testing::Message() << std::hex << colour);
        const TestEnhance e(colour);
        float rgb[3][4], yuv[3][4], rgbToYuv[3][4];
        EnhancementBlock(colour, EnhanceForm::Rgb, rgb);
        EnhancementBlock(colour, EnhanceForm::Yuv, yuv);
        EnhancementBlock(colour, EnhanceForm::RgbToYuv, rgbToYuv);
        for (const auto &in : inputs) {
            // RGB in, RGB out.
            double ycc[3], want[3];
            // TestEnhance works on YUV, so an RGB input first goes through the studio conversion.
            // The Rgb form has to contain this step as well as the adjustment.
            TestEnhance::ToYcc(in, ycc);
            e.ToRgb(ycc, want);
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(Apply(rgb[r], in), want[r], 1e-4) << "rgb row " << r;
            // (Cb, Y, Cr) in and out.
            const double yIn[3] = {in[1], in[0], in[2]};
            double mid[3], out[3];
            e.ToRgb(yIn, mid);
            TestEnhance::ToYcc(mid, out);
            // Back from the helper's (Y, Cb, Cr) to the block's row order (Cb, Y, Cr). Without the
            // exchange here and in yIn, the rows would be compared against the wrong channel.
            const double wantYuv[3] = {out[1], out[0], out[2]};
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(Apply(yuv[r], in), wantYuv[r], 1e-4) << "yuv row " << r;
            // RGB in, (Cb, Y, Cr) out.
            double ycc2[3], rgb2[3], out2[3];
            // The RGB chain above with one more conversion at the end. It is recomputed into its
            // own arrays and does not depend on the two checks before it.
            TestEnhance::ToYcc(in, ycc2);
            e.ToRgb(ycc2, rgb2);
            TestEnhance::ToYcc(rgb2, out2);
            const double wantMixed[3] = {out2[1], out2[0], out2[2]};
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(Apply(rgbToYuv[r], in), wantMixed[r], 1e-4) << "mixed row " << r;
        }
        // The mixed form's fourth column as the adjustment gives it.
        EXPECT_NEAR(rgbToYuv[0][3], 0.5, 1e-5);
        // Black RGB input becomes a grey after the adjustment, and the weights of both chroma rows
        // sum to zero (0.439 - 0.368 - 0.071), so whatever brightness or contrast adds cancels and
        // the centre 0.5 remains.
        EXPECT_NEAR(rgbToYuv[2][3], 0.5, 1e-5);
        // For the luma row the same grey, beta + 0.0625 k, is weighted by 0.257 + 0.504 + 0.098 =
        // 0.859 before the black offset 0.0625 is added.
        EXPECT_NEAR(rgbToYuv[1][3], 0.859 * (e.beta + 0.0625 * e.k) + 0.0625, 1e-5);
    }
}

// Black, white and a grid of coloured samples go through the conversion. Black is tried with five
// selector values, while the coloured samples use 1, 2 and 3, which have coefficient rows of their
// own here.
TEST(CompositeBlocks, AyuvBackgroundsConvertByTheirTransferMatrix)
{
    // Cr sits in the lowest byte, then Cb, then Y, then alpha. The alpha is 0xAA so that a leak of
    // it into the result's top byte would be noticed.
    const auto sample = [](uint32_t cr, uint32_t cb, uint32_t y) { return cr | cb << 8 | y << 16 | 0xAAu << 24; };
    for (const uint32_t m : {0u, 1u, 2u, 3u, 7u})
        EXPECT_EQ(ConvertAyuvToXrgb(sample(128, 128, 16), m), 0u) << m;
    // 1.164 x (235 - 16) = 254.9, which truncates to 254 or 0xFE, so nominal white falls just
    // short of 0xFF.
    EXPECT_EQ(ConvertAyuvToXrgb(sample(128, 128, 235), 1), 0x00FEFEFEu);
    // With a luma gain of 1 the same sample gives 235 - 16 = 219 or 0xDB: black is removed but the
    // range is not stretched.
    EXPECT_EQ(ConvertAyuvToXrgb(sample(128, 128, 235), 2), 0x00DBDBDBu);
    // Coloured samples against the formulas, clamped and truncated.
    const double coefficients[3][5] = {
        // Y, Cr to R, Cb to G, Cr to G, Cb to B
        {1.164, 1.793, -0.213, -0.534, 2.115},
        {1, 1.402, -0.344136, -0.714136, 1.772},
        {1, 1.40199, -0.34414, -0.71414, 1.77199},
    };
    // Pairs the coefficient rows above with selector values, by position: the second row belongs
    // to 3 and the third to 2. Reordering one list means reordering the other.
    const uint32_t matrices[3] = {1, 3, 2};
    for (int m = 0; m < 3; ++m)
        for (uint32_t cr = 0; cr < 256; cr += 51)
            for (uint32_t cb = 0; cb < 256; cb += 51)
                for (uint32_t y = 0; y < 256; y += 85) {
                    const double *c = coefficients[m];
                    const double yp = double(y) - 16, cbp = double(cb) - 128, crp = double(cr) - 128;
                    const double want[3] = {c[0] * yp + c[1] * crp, c[0] * yp + c[2] * cbp + c[3] * crp,
                                            c[0] * yp + c[4] * cbp};
                    const uint32_t got = ConvertAyuvToXrgb(sample(cr, cb, y), matrices[m]);
                    EXPECT_EQ(got >> 24, 0u);
                    for (int ch = 0; ch < 3; ++ch) {
                        // Clamped to 0..255 and then truncated, not rounded. The tolerance of one
                        // level in the comparison absorbs a truncation that falls the other way
                        // when a value lies close to a whole number.
                        const double v = want[ch] < 0 ? 0 : want[ch] > 255 ? 255 : std::trunc(want[ch]);
                        // Channel 0 is red in bits 16 to 23, then green and blue, in the order of
                        // want[].
                        const double g = double((got >> (16 - 8 * ch)) & 0xFF);
                        EXPECT_NEAR(g, v, 1.0) << matrices[m] << " " << cr << " " << cb << " " << y << " ch " << ch;
                    }
                }
}

class CompositeGeometryTest : public testing::Test
{
  protected:
    // Sets up a source with two levels, 320 x 240 and 160 x 120, and a single-level 640 x 480
    // target. The second source is level 1 of the same resource, so a mix-up between the levels
    // changes the normalised coordinates.
    void SetUp() override
    {
        std::memset(levels_, 0, sizeof levels_);
        levels_[0].width = 320, levels_[0].height = 240;
        levels_[1].width = 160, levels_[1].height = 120;
        std::memset(&source_, 0, sizeof source_);
        source_.subresources = levels_;
        source_.subresourceCount = 2;
        std::memset(&target_, 0, sizeof target_);
        targetLevel_ = {};
        targetLevel_.width = 640, targetLevel_.height = 480;
        // The records point into the fixture's own arrays, so a test that alters levels_ or
        // targetLevel_ changes what the geometry code sees without rebuilding args_.
        target_.subresources = &targetLevel_;
        target_.subresourceCount = 1;
        args_ = {};
        args_.source = &source_, args_.target = &target_, args_.second = &source_;
        args_.secondIndex = 1;
        // The source rectangle is 160 x 120 and the target 320 x 240, a plain enlargement by two
        // with neither at the origin, so a forgotten offset shows up.
        const int32_t src[4] = {16, 8, 176, 128}, dst[4] = {100, 50, 420, 290}, second[4] = {0, 0, 80, 60};
        std::memcpy(args_.srcRect, src, sizeof src);
        std::memcpy(args_.dstRect, dst, sizeof dst);
        std::memcpy(args_.secondRect, second, sizeof second);
    }
    CilSubresource levels_[2];
    CilSubresource targetLevel_;
    CilResource source_, target_;
    VideoCompositeArgs args_;
};

// The pass draws one oversized triangle instead of a rectangle. The source coordinates at the
// three vertices stay the same for every code, and the turn comes from where the vertices are
// placed.
TEST_F(CompositeGeometryTest, EachRotationPlacesTheTriangleAndKeepsTheSourceOrder)
{
    const float l = 100, t = 50, r = 420, b = 290;
    // The legs are twice the rectangle's sides, which puts the rectangle's far corner on the
    // middle of the long edge. For code 0 the vertices are (100, 50), (2 x 420 - 100, 50) = (740,
    // 50) and (100, 530). Codes 0 and 1 share an arrangement; code 2 starts at the lower left
    // corner, 3 at the lower right and 4 at the upper right.
    const struct {
        uint32_t code;
        float xy[3][2];
    } rows[] = {
        {0, {{l, t}, {2 * r - l, t}, {l, 2 * b - t}}}, {1, {{l, t}, {2 * r - l, t}, {l, 2 * b - t}}},
        {2, {{l, b}, {l, 2 * t - b}, {2 * r - l, b}}}, {3, {{r, b}, {2 * l - r, b}, {r, 2 * t - b}}},
        {4, {{r, t}, {r, 2 * b - t}, {2 * l - r, t}}},
    };
    // Normalised by the 320 x 240 level. The second u is (352 - 16) / 320 = 1.05, beyond the
    // texture, because it belongs to the vertex outside the rectangle; at the rectangle's right
    // edge, halfway along, u is 176/320.
    const float uv[3][2] = {{16 / 320.f, 8 / 240.f}, {(2 * 176 - 16) / 320.f, 8 / 240.f}, {16 / 320.f, (2 * 128 - 8) / 240.f}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        CompositeGeometry g;
        ASSERT_TRUE(BuildCompositeGeometry(&args_, 1, row.code, &g));
        // Position x, y, 0, 1 followed by u, v, 0 for one texture makes seven floats; three
        // vertices of 28 bytes make 84.
        EXPECT_EQ(g.floatsPerVertex, 7u);
        EXPECT_EQ(g.bytes, 84u);
        EXPECT_EQ(g.textureCount, 1u);
        for (int v = 0; v < 3; ++v) {
            const float *p = &g.vertices[v * 7];
            // Compared exactly: the corners and their doubled distances are small whole numbers,
            // which floats hold without rounding.
            EXPECT_EQ(p[0], row.xy[v][0]) << v;
            EXPECT_EQ(p[1], row.xy[v][1]) << v;
            EXPECT_EQ(p[2], 0.0f);
            EXPECT_EQ(p[3], 1.0f);
            EXPECT_FLOAT_EQ(p[4], uv[v][0]) << v;
            EXPECT_FLOAT_EQ(p[5], uv[v][1]) << v;
            EXPECT_EQ(p[6], 0.0f);
        }
        // The rectangle's centre lies inside the triangle (the scissor cuts the rest).
        const double cx = (l + r) / 2, cy = (t + b) / 2;
        const float *p0 = &g.vertices[0], *p1 = &g.vertices[7], *p2 = &g.vertices[14];
        // The sign of the cross product tells on which side of an edge the centre lies. Three
        // equal signs mean strictly inside, and the check accepts either winding.
        const auto side = [&](const float *a, const float *c) {
            return (c[0] - a[0]) * (cy - a[1]) - (c[1] - a[1]) * (cx - a[0]);
        };
        const double s0 = side(p0, p1), s1 = side(p1, p2), s2 = side(p2, p0);
        EXPECT_TRUE((s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0));
    }
    CompositeGeometry g;
    // The codes run from 0 to 4; one past the end is refused, not treated as upright.
    EXPECT_FALSE(BuildCompositeGeometry(&args_, 1, 5, &g));
}

// Quarter turns exchange the target's width and height in the extent words, unless the target
// carries the flag 0x1000. The scissor keeps the rectangle as requested in the listed cases.
TEST_F(CompositeGeometryTest, TargetExtentExchangesForQuarterTurnsAndScissorsTheRectangle)
{
    const struct {
        uint32_t rotation, miscFlags, w, h;
    } rows[] = {{0, 0, 640, 480}, {1, 0, 640, 480}, {2, 0, 480, 640}, {3, 0, 640, 480},
                {4, 0, 480, 640}, {2, 0x1000, 640, 480}, {4, 0x1000, 640, 480}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.rotation << " " << row.miscFlags);
        target_.miscFlags = row.miscFlags;
        CompositeTargetWords words;
        ASSERT_TRUE(CompositeTargetRegisters(&args_, row.rotation, &words));
        // Extents are stored as the last index, size less one, in the upper half of a word. The
        // combined word holds width less one below and height less one above; the shift binds
        // tighter than the bitwise or, so no further brackets are needed.
        EXPECT_EQ(words.extentX, (row.w - 1) << 16);
        EXPECT_EQ(words.extentY, (row.h - 1) << 16);
        EXPECT_EQ(words.extent, (row.w - 1) | (row.h - 1) << 16);
        // The scissor is inclusive: the rectangle 100 to 420 covers columns 100 to 419, and rows
        // 50 to 290 end at 289.
        EXPECT_EQ(words.scissorX, 100u | 419u << 16);
        EXPECT_EQ(words.scissorY, 50u | 289u << 16);
    }
    CompositeTargetWords words;
    // Zero width: with inclusive bounds an empty rectangle would have its last column before its
    // first, so it has to be refused.
    args_.dstRect[2] = args_.dstRect[0];
    EXPECT_FALSE(CompositeTargetRegisters(&args_, 0, &words)) << "an empty rectangle";
    // Restored first, so that the refusal below can come from the sub-resource index alone. The
    // target has one sub-resource, which makes index 1 the first invalid one.
    args_.dstRect[2] = 420;
    args_.targetIndex = 1;
    EXPECT_FALSE(CompositeTargetRegisters(&args_, 0, &words)) << "a sub-resource the target lacks";
}

// The pass kind decides what the second texture is: none, the target itself for the blending kinds
// 2 and 4, the request's second source for 5, or the source again for 12. Kinds 7, 9 and 15 are
// refused by this builder.
TEST_F(CompositeGeometryTest, SecondTextureByPassKind)
{
    const struct {
        uint32_t kind;
        uint32_t textures;
        const CilResource *second;
        // These identify the rectangle in use. Kinds 2 and 4 sample the target at its own
        // rectangle, 100/640 and 50/480; kind 12 repeats the source's 16/320 and 8/240; kind 5
        // starts at the origin of secondRect.
        float u1, v1; // the second texture's first coordinates
        bool made;
    } rows[] = {
        {0, 1, nullptr, 0, 0, true},         {6, 1, nullptr, 0, 0, true},
        {2, 2, &target_, 100 / 640.f, 50 / 480.f, true}, {4, 2, &target_, 100 / 640.f, 50 / 480.f, true},
        {5, 2, &source_, 0, 0, true},        {12, 2, &source_, 16 / 320.f, 8 / 240.f, true},
        {7, 0, nullptr, 0, 0, false},        {9, 0, nullptr, 0, 0, false},
        {15, 0, nullptr, 0, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        CompositeGeometry g;
        ASSERT_EQ(BuildCompositeGeometry(&args_, row.kind, 0, &g), row.made);
        if (!row.made)
            continue;
        EXPECT_EQ(g.textureCount, row.textures);
        EXPECT_EQ(g.floatsPerVertex, row.textures == 2 ? 10u : 7u);
        // Three vertices of four-byte floats: 12 x 10 = 120 bytes with two textures and 84 with
        // one.
        EXPECT_EQ(g.bytes, g.floatsPerVertex * 12);
        if (row.textures == 2) {
            EXPECT_EQ(g.textures[1].resource, row.second);
            // The second texture's coordinates follow the first texture's three floats, at 7 and 8
            // of the vertex. With two textures the stride is 10, so the second vertex starts at
            // 10.
            EXPECT_FLOAT_EQ(g.vertices[7], row.u1);
            EXPECT_FLOAT_EQ(g.vertices[8], row.v1);
            if (row.kind == 5) {
                // Level 1 is 160 wide and the rectangle 0 to 80, so the second vertex has u = (2 x
                // 80 - 0) / 160 = 1. Dividing by level 0's width would give 0.5.
                EXPECT_FLOAT_EQ(g.vertices[10 + 7], 1.0f) << "the second rectangle over its own size";
            }
        }
    }
}

TEST_F(CompositeGeometryTest, MissingOrEmptyTexturesAreRefused)
{
    CompositeGeometry g;
    // The source has two sub-resources, 0 and 1, so 2 is the smallest index that must be refused.
    args_.sourceIndex = 2;
    EXPECT_FALSE(BuildCompositeGeometry(&args_, 0, 0, &g)) << "an index beyond the count";
    // Valid again, so that the next refusal comes from secondIndex. Kind 5 is used because it
    // reads the second source.
    args_.sourceIndex = 0;
    args_.secondIndex = 7;
    EXPECT_FALSE(BuildCompositeGeometry(&args_, 5, 0, &g));
    args_.secondIndex = 1;
    // Kind 3 is refused without a target, although the source and its index are valid.
    args_.target = nullptr;
    EXPECT_FALSE(BuildCompositeGeometry(&args_, 3, 0, &g));
    levels_[0].width = 0;
    EXPECT_FALSE(BuildCompositeGeometry(&args_, 0, 0, &g)) << "an empty source";
}

// Runs CompositeSamplingFor over its decisions in order: equal extents or a fill, then the
// reduction of the whole surfaces, then the enhancement's mode and level. The expected values come
// in pairs, since a filter table is named exactly when the filter is Table.
TEST(CompositeSamplingTest, FilterFollowsScalingReductionAndTheEnhancementMode)
{
    using F = CompositeFilter;
    using T = CompositeFilterTable;
    struct Case {
        const char *name;
        uint32_t srcSize[2], dstSize[2];
        int32_t srcRect[4], dstRect[4];
        uint16_t operation;
        uint32_t mode, level, texture;
        F filter;
        T table;
    };
    // Several rows sit on a boundary. A source of 1,280 still uses the table and one of 1,281 does
    // not; a target that is narrower but not lower does not count as a reduction; and a moved
    // rectangle of unchanged size, 100 x 50 at both ends, remains point sampled. Mode 0x400 alone
    // is masked to 0, so the enhancement then changes nothing.
    const Case cases[] = {
        {"same size", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, 0, 0, 0, 0, F::Point, T::None},
        {"moved, not scaled", {720, 480}, {1920, 1080}, {10, 10, 110, 60}, {300, 200, 400, 250}, 0, 0, 0, 0, F::Point, T::None},
        {"scaled up", {720, 480}, {1920, 1080}, {0, 0, 720, 480}, {0, 0, 1440, 960}, 0, 0, 0, 0, F::Bilinear, T::None},
        {"one axis scaled", {720, 480}, {1920, 1080}, {0, 0, 720, 480}, {0, 0, 720, 960}, 0, 0, 0, 0, F::Bilinear, T::None},
        {"fill", {720, 480}, {1920, 1080}, {0, 0, 720, 480}, {0, 0, 1440, 960}, kCompositeFill, 0, 0, 0, F::Point, T::None},
        {"reduced, 1280 x 720", {1280, 720}, {640, 360}, {0, 0, 1280, 720}, {0, 0, 640, 360}, 0, 0, 0, 0, F::Table, T::B},
        {"reduced, larger source", {1281, 720}, {640, 360}, {0, 0, 1281, 720}, {0, 0, 640, 360}, 0, 0, 0, 0, F::Bilinear, T::None},
        {"narrower only", {720, 480}, {360, 480}, {0, 0, 720, 480}, {0, 0, 360, 480}, 0, 0, 0, 0, F::Bilinear, T::None},
        {"enhancement, mode 0x400 only", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 0x400, 3, 0, F::Point, T::None},
        {"enhancement, bit 1, level 0", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 1, 0, 0, F::Bilinear, T::None},
        {"enhancement, bit 1, level 1", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 1, 1, 0, F::Table, T::A},
        {"enhancement, bit 8, level 2", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 0x408, 2, 0, F::Table, T::B},
        {"enhancement, bit 0x10, level 0", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 0x10, 0, 0, F::Table, T::A},
        {"enhancement, bit 0x10, level 4", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 0x10, 4, 0, F::Table, T::B},
        {"enhancement, bit 0x20, first", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 0x20, 4, 0, F::Bilinear, T::None},
        {"enhancement, bit 0x20, second", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, kCompositeEnhance, 0x20, 4, 1, F::Point, T::None},
        {"mode without the operation", {720, 480}, {720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, 0, 1, 1, 0, F::Point, T::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CilResource source = {}, target = {};
        // The surface sizes are set apart from the rectangles because the reduction test looks at
        // the surfaces, while the point or bilinear choice looks at the rectangles.
        source.width = c.srcSize[0], source.height = c.srcSize[1];
        target.width = c.dstSize[0], target.height = c.dstSize[1];
        VideoCompositeArgs args = {};
        args.source = &source, args.target = &target, args.operation = c.operation;
        std::memcpy(args.srcRect, c.srcRect, sizeof c.srcRect);
        std::memcpy(args.dstRect, c.dstRect, sizeof c.dstRect);
        // In the order mode, level, colour, tonal word. The colour is neutral here and the
        // sampling function does not read it, so the mode and level alone drive the rows.
        const CompositeOptions options = {c.mode, c.level, 0x80808080, 0x001ee11e};
        const CompositeSampling got = CompositeSamplingFor(&args, options, c.texture);
        EXPECT_EQ(got.filter, c.filter);
        EXPECT_EQ(got.table, c.table);
    }
}

// ---- Variant selection -----------------------------------------------------------------

class CompositeSelection : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The layout bits, not the format number, make CompositeSurfaceIsYuv true; the last three
        // have neither bit and count as RGB. The accessors below refer to these entries by
        // position, so the order matters.
        const struct {
            uint32_t format, layout;
        } kinds[] = {{69, kResLayoutPacked}, {95, kResLayoutVideoFormat}, {119, kResLayoutVideoFormat},
                     {81, 0},                {80, 0},                    {82, 0}};
        for (size_t i = 0; i < std::size(kinds); ++i) {
            std::memset(&surfaces_[i], 0, sizeof surfaces_[i]);
            surfaces_[i].format = kinds[i].format;
            surfaces_[i].layout = kinds[i].layout;
        }
    }
    CilResource *Yuy2() { return &surfaces_[0]; }
    CilResource *Nv12() { return &surfaces_[1]; }
    CilResource *Y408() { return &surfaces_[2]; }
    CilResource *Xrgb() { return &surfaces_[3]; }
    CilResource surfaces_[6];
};

// Many rows set a second, lower-ranking condition next to the one under test, which is how the
// precedence is checked: the sub-stream row also asks for ProcAmp, the two-source row has an alpha
// of 0.5, and the first-field row carries the fill bit. A rule moved out of order makes such a row
// report another number.
TEST_F(CompositeSelection, FirstRuleThatAppliesGivesKindSamplerAndConstants)
{
    static const float kDefaults[4] = {0, 1, 0, 1};
    // Active and with bit 1: the colour differs from the neutral one and 0x400 is set. The
    // enhancement row thus expects three matrix rows and three splats, 96 bytes, and kind 9.
    const CompositeOptions enhance = {0x401, 3, 0x90808080, 0x001ee11e};
    struct Case {
        const char *name;
        CilResource *source, *target;
        uint16_t operation, fieldFlags;
        float alpha;
        bool intermediate;
        uint32_t rule, kind, sampler, bytes;
        CompositeProgram program;
    };
    // The byte counts are 16 per row, so they reveal a missing or extra row: 64 is the row of ones
    // and a 3-row matrix, and 80 adds one more row. The short tonal form needs a YUY2 target as
    // well as a YUY2 or NV12 source, so NV12 into NV12 takes the long one.
    const Case cases[] = {
        {"intermediate pass", Nv12(), Xrgb(), kCompositeProcAmp, 0, 0, true, 0, 1, 1, 64, CompositeProgram::IntermediateToRgb},
        {"range, RGB source", Xrgb(), Xrgb(), kCompositeRange, 0, 0, false, 1, 0, 0, 80, CompositeProgram::Range},
        {"range, YUY2 to RGB", Yuy2(), Xrgb(), kCompositeRange, 0, 0, false, 2, 1, 1, 80, CompositeProgram::RangeToRgb},
        {"range, NV12 to YUV", Nv12(), Yuy2(), kCompositeRange, 0, 0, false, 3, 0, 0, 80, CompositeProgram::Range},
        {"range, Y408 to YUV", Y408(), Yuy2(), kCompositeRange, 0, 0, false, 4, 0, 1, 80, CompositeProgram::RangeY408},
        {"range, Y408 to RGB", Y408(), Xrgb(), kCompositeRange, 0, 0, false, 5, 1, 1, 80, CompositeProgram::RangeY408ToRgb},
        {"sub-stream", Yuy2(), Xrgb(), kCompositeSubStream | kCompositeProcAmp, 0, 0, false, 6, 2, 2, 16, CompositeProgram::SubStream},
        {"bit 15", Yuy2(), Xrgb(), kCompositeBit15 | kCompositeBit14, 0, 0, false, 7, 3, 2, 64, CompositeProgram::Blend3},
        {"bit 14, RGB target", Yuy2(), Xrgb(), kCompositeBit14, 0, 0, false, 8, 4, 2, 16, CompositeProgram::Blend4},
        {"bit 14, YUV target", Xrgb(), Yuy2(), kCompositeBit14, 0, 0, false, 9, 3, 2, 64, CompositeProgram::BlendToYuv},
        {"two sources", Nv12(), Xrgb(), kCompositeTwoSource, 0, 0.5f, false, 10, 5, 2, 64, CompositeProgram::TwoSource},
        {"alpha, YUV to RGB", Nv12(), Xrgb(), 0, 0, 0.5f, false, 11, 3, 0, 80, CompositeProgram::AlphaToRgb},
        {"alpha, RGB", Xrgb(), Xrgb(), 0, 0, 0.5f, false, 12, 4, 0, 80, CompositeProgram::Alpha},
        {"YUV to RGB before ProcAmp", Nv12(), Xrgb(), kCompositeProcAmp, 0, 0, false, 13, 1, 1, 64, CompositeProgram::YuvToRgb},
        {"Y408 to RGB", Y408(), Xrgb(), 0, 0, 0, false, 13, 1, 1, 64, CompositeProgram::Y408ToRgb},
        {"RGB to YUV", Xrgb(), Yuy2(), kCompositeTonal, 0, 0, false, 14, 1, 1, 64, CompositeProgram::RgbToYuv},
        {"ProcAmp", Yuy2(), Yuy2(), kCompositeProcAmp | kCompositeEnhance, 0, 0, false, 15, 6, 0, 64, CompositeProgram::ProcAmp},
        {"enhancement", Xrgb(), Xrgb(), kCompositeEnhance | kCompositeAspect, 0, 0, false, 16, 9, 0, 96, CompositeProgram::Enhance9},
        {"aspect", Xrgb(), Xrgb(), kCompositeAspect | kCompositeTonal, 0, 0, false, 17, 14, 0, 48, CompositeProgram::Aspect},
        {"tonal, short", Nv12(), Yuy2(), kCompositeTonal, 1, 0, false, 18, 13, 0, 48, CompositeProgram::TonalShort},
        {"tonal, long", Xrgb(), Xrgb(), kCompositeTonal, 0, 0, false, 19, 13, 0, 144, CompositeProgram::TonalLong},
        {"tonal, long between NV12", Nv12(), Nv12(), kCompositeTonal, 0, 0, false, 19, 13, 0, 144, CompositeProgram::TonalLong},
        {"first field", Yuy2(), Yuy2(), kCompositeFill, 1, 0, false, 20, 7, 0, 48, CompositeProgram::FirstField},
        {"second field", Yuy2(), Yuy2(), 0, 2, 0, false, 21, 8, 0, 48, CompositeProgram::SecondField},
        {"fill", Xrgb(), Xrgb(), kCompositeFill, 0, 0, false, 22, 0, 0, 64, CompositeProgram::Fill},
        {"nothing else", Yuy2(), Yuy2(), kCompositeBt709, 0, 0, false, 23, 0, 0, 0, CompositeProgram::ResidentCopy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VideoCompositeArgs args = {};
        args.source = c.source, args.target = c.target;
        args.operation = c.operation, args.fieldFlags = c.fieldFlags, args.alpha = c.alpha;
        args.procAmp = kDefaults;
        // Both rectangles are valid for the aspect rule, and the target's top is 10, not 0, so
        // that the field constant can tell a height from a bottom edge.
        const int32_t src[4] = {0, 0, 720, 480}, dst[4] = {0, 10, 640, 370};
        std::memcpy(args.srcRect, src, sizeof src);
        std::memcpy(args.dstRect, dst, sizeof dst);
        // A fresh copy per row, since the selection both reads this flag and may set it.
        bool intermediate = c.intermediate;
        CompositeVariant v;
        ASSERT_TRUE(SelectCompositeVariant(&args, enhance, &intermediate, &v));
        EXPECT_EQ(v.rule, c.rule);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.samplerMode, c.sampler);
        EXPECT_EQ(v.constants.bytes, c.bytes);
        EXPECT_EQ(v.program, c.program);
        // The resident copy program has an offset of its own; the other rules keep the offset that
        // is preset before the first test.
        EXPECT_EQ(v.programOffset, c.rule == 23 ? 512u : 5120u);
        // The aspect rule raises the flag, which makes a following selection take rule 0. For the
        // other rules it must come back as it went in.
        EXPECT_EQ(intermediate, c.intermediate || c.rule == 17);
        if (c.rule == 20) {
            // The rectangle runs from 10 to 370, so the value is 370 - 10 - 1 = 359.
            EXPECT_EQ(v.constants.f[1][0], 359.0f) << "the target rectangle's height - 1";
        }
    }
}

// Checks two rules in which the bit chooses between matrices: the plain YUV to RGB conversion and
// the range pass. In both the compared elements lie in the red row, whose columns are Cb, Y, Cr
// and the constant.
TEST_F(CompositeSelection, Bt709BitPicksTheBt709Rows)
{
    for (const bool bt709 : {false, true}) {
        VideoCompositeArgs args = {};
        args.source = Nv12(), args.target = Xrgb();
        args.operation = bt709 ? kCompositeBt709 : 0;
        bool intermediate = false;
        CompositeVariant v;
        ASSERT_TRUE(SelectCompositeVariant(&args, {}, &intermediate, &v));
        EXPECT_EQ(v.constants.f[0][0], 1.0f) << "a first row of ones";
        // Row 1 is the first matrix row, after the row of ones; column 1 is the luma gain, which
        // tells BT.709 from the full-range BT.601 set.
        EXPECT_FLOAT_EQ(v.constants.f[1][1], bt709 ? 1.164f : 1.0f);
        EXPECT_FLOAT_EQ(v.constants.f[1][2], bt709 ? 1.793f : 1.402f);
        // Added to the BT.709 bit, not put in its place. The source changes to YUY2, one of the
        // three formats for which the range pass honours the bit. The matrix now starts at row 2,
        // behind the two range rows.
        args.operation |= kCompositeRange;
        args.source = Yuy2();
        ASSERT_TRUE(SelectCompositeVariant(&args, {}, &intermediate, &v));
        EXPECT_FLOAT_EQ(v.constants.f[2][2], bt709 ? 1.793f : 1.40199f);
    }
}

// Goes through the enhancement with a neutral and a tinted colour, with and without 0x400, to show
// that both are needed for the active programs. Source and target are of one family in each row;
// otherwise a conversion rule would be chosen before the enhancement is reached.
TEST_F(CompositeSelection, EnhancementFollowsTheModeAndWhetherItIsActive)
{
    struct Case {
        const char *name;
        uint32_t mode, colour;
        bool yuv;
        uint32_t kind, sampler, bytes, stateWord;
        CompositeProgram program;
    };
    const uint32_t kTint = 0x907088A0;
    // Bytes again count rows: active bit 8 on YUV is 3 matrix rows, 2 splats and 3 conversion
    // rows, 128 bytes, and the inactive form reaches the same size with 2 splats and two
    // conversions. Mode 0x30 shows that 0x10 is tested before 0x20 when inactive. The last row has
    // no usable bit and ends in the resident copy, still under rule 16.
    const Case cases[] = {
        {"active, bit 1", 0x401, kTint, false, 9, 0, 96, 0x1011, CompositeProgram::Enhance9},
        {"active, bit 8, RGB", 0x408, kTint, false, 10, 0, 80, 0x1054, CompositeProgram::Enhance10Rgb},
        {"active, bit 8, YUV", 0x408, kTint, true, 10, 0, 128, 0, CompositeProgram::Enhance10Yuv},
        {"active, other", 0x400, kTint, false, 11, 1, 64, 0, CompositeProgram::Enhance11},
        {"active, bit 0x20", 0x420, kTint, true, 12, 0, 96, 0, CompositeProgram::Enhance12},
        {"neutral colour, bit 1", 0x401, 0x80808080, false, 9, 0, 48, 0x1011, CompositeProgram::Plain9},
        {"no 0x400, bit 1", 0x1, kTint, false, 9, 0, 48, 0x1011, CompositeProgram::Plain9},
        {"inactive, bit 8, RGB", 0x8, kTint, false, 10, 0, 32, 0x1054, CompositeProgram::Plain10Rgb},
        {"inactive, bit 8, YUV", 0x8, kTint, true, 10, 0, 128, 0, CompositeProgram::Plain10Yuv},
        {"inactive, bit 0x10", 0x30, kTint, false, 11, 0, 0, 0, CompositeProgram::Plain11},
        {"inactive, bit 0x20", 0x20, kTint, false, 12, 2, 32, 0, CompositeProgram::Plain12},
        {"no variant of the mode", 0x400, 0x80808080, false, 0, 0, 0, 0, CompositeProgram::ResidentCopy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VideoCompositeArgs args = {};
        args.source = c.yuv ? Yuy2() : Xrgb();
        args.target = c.yuv ? Nv12() : Xrgb();
        args.operation = kCompositeEnhance;
        // Level 4 stands for a factor of 5, because the level is raised by one before it is
        // scaled.
        const CompositeOptions options = {c.mode, 4, c.colour, 0x001ee11e};
        bool intermediate = false;
        CompositeVariant v;
        ASSERT_TRUE(SelectCompositeVariant(&args, options, &intermediate, &v));
        EXPECT_EQ(v.rule, 16u);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.samplerMode, c.sampler);
        EXPECT_EQ(v.constants.bytes, c.bytes);
        EXPECT_EQ(v.stateWord, c.stateWord);
        EXPECT_EQ(v.program, c.program);
        EXPECT_EQ(v.programOffset, c.program == CompositeProgram::ResidentCopy ? 512u : 5120u);
        // Repeats the condition of the selection itself, so that the matrix is looked for only
        // where it was appended.
        const bool active = c.colour != 0x80808080 && (c.mode & 0x400);
        if (active) {
            // The matrix first, in the surfaces' form (RGB in, YUV out with bit 8).
            float m[3][4];
            const EnhanceForm form = !c.yuv ? EnhanceForm::Rgb : (c.mode & 8) ? EnhanceForm::RgbToYuv : EnhanceForm::Yuv;
            EnhancementBlock(c.colour, form, m);
            // Byte equality is right here because the same function produces both matrices from
            // the same colour and form; the values themselves are checked in the matrix test
            // above.
            EXPECT_EQ(std::memcmp(v.constants.f, m, sizeof m), 0);
        }
        if (c.kind == 12) {
            const float level = 5 * 64 / 31.0f;
            // The two level splats follow the matrix when there is one, in rows 3 and 4, and
            // otherwise open the block: 5 x 64 / 31 = 10.32, then 11.32.
            EXPECT_FLOAT_EQ(v.constants.f[active ? 3 : 0][0], level);
            EXPECT_FLOAT_EQ(v.constants.f[active ? 4 : 1][0], level + 1);
        }
    }
}

// The three rules that depend on a builder report its refusal. The same arguments are reused, and
// the operation is assigned, not added to, so that one rule at a time is reached.
TEST_F(CompositeSelection, BlocksWithoutAValueGiveNoVariant)
{
    VideoCompositeArgs args = {};
    args.source = Yuy2(), args.target = Yuy2();
    bool intermediate = false;
    CompositeVariant v;
    // The zeroed arguments leave procAmp null, which is the missing value here.
    args.operation = kCompositeProcAmp;
    EXPECT_FALSE(SelectCompositeVariant(&args, {}, &intermediate, &v)) << "no ProcAmp values";
    args.operation = kCompositeAspect;
    // The target's left and right edges are both 5, so its width is 0 although its height is 95.
    const int32_t src[4] = {0, 0, 720, 480}, empty[4] = {5, 5, 5, 100};
    std::memcpy(args.srcRect, src, sizeof src);
    std::memcpy(args.dstRect, empty, sizeof empty);
    EXPECT_FALSE(SelectCompositeVariant(&args, {}, &intermediate, &v)) << "an empty rectangle";
    // A refused aspect pass must not leave the flag set, or the next selection would take the
    // intermediate rule.
    EXPECT_FALSE(intermediate);
    args.operation = kCompositeFill;
    EXPECT_FALSE(SelectCompositeVariant(&args, {}, &intermediate, &v)) << "no fill layout for YUY2";
}

// ---- The dispatch through the board ----------------------------------------------------

// On a family-16 board: chip 14 has a composite of its own.
class CompositeDispatch : public DriverTest
{
  protected:
    // Brings up the driver on the chosen board and keeps its device for the composite calls.
    // Derived fixtures must set chip14_ before calling this, because the device id has to be in
    // place before the base fixture starts the board.
    void SetUp() override
    {
        if (!chip14_) {
            deviceId_ = 0x9060;
            gartFormat_ = simhw::GartFormat::B;
        }
        DriverTest::SetUp();
        // An ASSERT in the base set-up returns from that function alone, so the failure has to be
        // checked here before the device is used.
        if (HasFatalFailure())
            return;
        PutAppDatabase("QxDApp.cfg");
        ASSERT_EQ(OpenAndCreate(), S_OK);
        cil_ = Device()->hw->cil;
    }
    // The surfaces are destroyed while the runtime and the driver's device still exist, that is
    // before the base tear-down.
    void TearDown() override
    {
        for (HANDLE h : made_)
            runtime_->Funcs().pfnDestroyResource(runtime_->DriverDevice(), h);
        DriverTest::TearDown();
    }
    // A lockable X8R8G8B8 surface filled with 'fill' plus (x, y) in its low bytes.
    CilResource *Surface(uint32_t width, uint32_t height, uint32_t fill, bool pattern)
    {
        // The creation arguments point at the vector's last element. A later push_back may move
        // the elements, so the pointer is used for the call just below and not kept.
        surfaces_.push_back({width, height, 1, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE c =
            d3d9_triangles::OneSurface(&surfaces_.back(), 22, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
        // Returns null on failure, because a function with a result cannot use ASSERT; the callers
        // check the pointer where they need it.
        if (FAILED(runtime_->Funcs().pfnCreateResource(runtime_->DriverDevice(), &c)))
            return nullptr;
        made_.push_back(c.hResource);
        // The record lives inside the driver's resource object, so the pointer is good until
        // TearDown destroys the handle.
        auto *r = &static_cast<HwResource *>(c.hResource)->record;
        ForEach(c.hResource, false, [&](uint32_t x, uint32_t y, uint32_t &w) {
            // Green takes y and blue takes x, so a wrong pixel tells where it came from. The parts
            // are joined by a bitwise or: the fill's bits must not overlap the coordinates, as
            // with 0x00905000 and rows below 16.
            w = pattern ? (fill | y << 8 | x) : fill;
        });
        return r;
    }
    // Visits every element of a surface's sub-resource 0 under a lock.
    template <typename Visit>
    void ForEach(HANDLE h, bool readOnly, Visit visit)
    {
        // Queued work is submitted and waited for before the lock, so the CPU sees finished
        // pixels. A failed ASSERT leaves this helper only, not the calling test.
        ASSERT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
        ASSERT_TRUE(WaitIdle());
        D3DDDIARG_LOCK lock = {};
        lock.hResource = h;
        lock.Flags = readOnly ? uint32_t(D3DDDILF_READONLY) : 0u;
        ASSERT_EQ(runtime_->Funcs().pfnLock(runtime_->DriverDevice(), &lock), S_OK);
        const auto &r = static_cast<HwResource *>(h)->record;
        // Rows are located by the lock's pitch, which may exceed four times the width; the last
        // factor 4 is the size of one X8R8G8B8 pixel. The visitor gets a reference and may write
        // through it.
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x)
                visit(x, y, *reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lock.pSurfData) + y * lock.Pitch + 4 * x));
        const D3DDDIARG_UNLOCK unlock = {h, 0, 0};
        ASSERT_EQ(runtime_->Funcs().pfnUnlock(runtime_->DriverDevice(), &unlock), S_OK);
    }
    // Read once, in SetUp; a later change has no effect on the board.
    bool chip14_ = false;
    __CilDevice *cil_ = nullptr;
    std::vector<D3DDDI_SURFACEINFO> surfaces_;
    // In creation order. The tests make the source first, so made_[1] or made_.back() is the
    // target that they read back.
    std::vector<HANDLE> made_;
};

// A source rectangle that overhangs its surface must shorten the target rectangle by the same
// columns, without shifting or scaling what remains.
TEST_F(CompositeDispatch, CopyOperationCopiesTheClippedRectangleOnly)
{
    CilResource *src = Surface(32, 16, 0x00AA0000, true);
    CilResource *dst = Surface(24, 24, 0x00111111, false);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    VideoCompositeArgs args = {};
    args.operation = kCompositeCopy;
    args.source = src, args.target = dst;
    // Source from (20, 4), 16 wide: 12 columns fall outside the source and
    // are clipped with their target columns.
    const int32_t sr[4] = {20, 4, 36, 10}, dr[4] = {2, 3, 18, 9};
    std::memcpy(args.srcRect, sr, sizeof sr);
    std::memcpy(args.dstRect, dr, sizeof dr);
    // Kept to show that clipping works on a copy: the caller's rectangles come back as they were
    // passed.
    const VideoCompositeArgs before = args;
    ASSERT_EQ(BuildVideoComposite(cil_, &args), S_OK);
    EXPECT_EQ(std::memcmp(&before, &args, sizeof args), 0) << "the request is not changed";
    ForEach(made_[1], true, [&](uint32_t x, uint32_t y, uint32_t &w) {
        // The source is 32 wide, so columns 20 to 31 remain, twelve in all, and the target keeps
        // columns 2 to 13. A target pixel (x, y) takes the source pixel (x + 18, y + 1), from 20 -
        // 2 and 4 - 3. Everything else keeps the fill.
        const bool inside = x >= 2 && x < 14 && y >= 3 && y < 9;
        const uint32_t want = inside ? (0x00AA0000 | (y + 1) << 8 | (x + 18)) : 0x00111111;
        EXPECT_EQ(w & 0xFFFFFF, want) << x << "," << y;
    });
}

// The refusals concern missing surfaces and sub-resource indices. The last row is different: an
// empty target rectangle is a success that draws nothing. One look at the target after the loop
// covers them together.
TEST_F(CompositeDispatch, BadRequestsAreRefusedBeforeAnythingIsWritten)
{
    CilResource *src = Surface(16, 16, 0x00AA0000, true);
    CilResource *dst = Surface(16, 16, 0x00111111, false);
    ASSERT_NE(dst, nullptr);
    const struct {
        const char *name;
        CilResource *source, *target;
        uint32_t sourceIndex, targetIndex;
        uint16_t operation;
        HRESULT result;
    } rows[] = {
        {"no source", nullptr, dst, 0, 0, kCompositeCopy, E_INVALIDARG},
        {"no target", src, nullptr, 0, 0, kCompositeCopy, E_INVALIDARG},
        {"source index beyond the count", src, dst, 1, 0, kCompositeCopy, E_INVALIDARG},
        {"target index beyond the count", src, dst, 0, 1, 0, E_INVALIDARG},
        {"two sources without the second", src, dst, 0, 0, kCompositeTwoSource, E_INVALIDARG},
        {"copy of empty rectangles", src, dst, 0, 0, kCompositeCopy, S_OK},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        VideoCompositeArgs args = {};
        args.source = row.source, args.target = row.target;
        args.sourceIndex = row.sourceIndex, args.targetIndex = row.targetIndex;
        args.operation = row.operation;
        const int32_t sr[4] = {0, 0, 8, 8}, dr[4] = {4, 4, 4, 12};
        std::memcpy(args.srcRect, sr, sizeof sr);
        // Rows that expect an error get two equal, valid rectangles, so their error must come from
        // the surfaces or the indices. The row that expects success gets the zero-width target.
        std::memcpy(args.dstRect, row.result == S_OK ? dr : sr, sizeof sr);
        EXPECT_EQ(BuildVideoComposite(cil_, &args), row.result);
    }
    ForEach(made_[1], true, [&](uint32_t x, uint32_t y, uint32_t &w) { EXPECT_EQ(w & 0xFFFFFF, 0x111111u) << x << "," << y; });
}

class CompositeDispatchChip14 : public CompositeDispatch
{
  protected:
    void SetUp() override
    {
        // Must precede the base call, which picks the board from this flag.
        chip14_ = true;
        CompositeDispatch::SetUp();
    }
};

// ---- The pass's pixels ----------------------------------------------------------------

// The source point a target pixel's centre samples: the affine map that
// takes the three vertices of the rotation's arrangement to the source
// coordinates (sl, st), (2 sr - sl, st), (sl, 2 sb - st).
struct PassMap {
    // Vertices in target pixels (x, y) and the source pixels (u, v) that belong to them.
    double x[3], y[3], u[3], v[3];
    void At(double px, double py, double *u0, double *v0) const
    {
        // Twice the signed area of the triangle. It is zero only for an empty target rectangle,
        // which the rows that use the map do not have.
        const double d = (y[1] - y[2]) * (x[0] - x[2]) + (x[2] - x[1]) * (y[0] - y[2]);
        // The weights of the first two vertices at the point; the third is what remains to 1. With
        // these weights u and v vary linearly over the triangle, as interpolated vertex values do
        // when the fourth position component is 1.
        const double a = ((y[1] - y[2]) * (px - x[2]) + (x[2] - x[1]) * (py - y[2])) / d;
        const double b = ((y[2] - y[0]) * (px - x[2]) + (x[0] - x[2]) * (py - y[2])) / d;
        const double c = 1 - a - b;
        *u0 = a * u[0] + b * u[1] + c * u[2];
        *v0 = a * v[0] + b * v[1] + c * v[2];
    }
};

// Builds the map from the unclipped rectangles. For a quarter turn (code 2) of 0..8 into 3..11,
// the source's first corner sits at the lower left: the centre of target pixel (3, 10) maps to
// (0.5, 0.5), and moving up the target moves right in the source.
PassMap MapOf(uint32_t rotation, const int32_t s[4], const int32_t t[4])
{
    const double l = t[0], top = t[1], r = t[2], b = t[3];
    PassMap m = {};
    const double xy[5][3][2] = {
        {{l, top}, {2 * r - l, top}, {l, 2 * b - top}},
        {{l, top}, {2 * r - l, top}, {l, 2 * b - top}},
        {{l, b}, {l, 2 * top - b}, {2 * r - l, b}},
        {{r, b}, {2 * l - r, b}, {r, 2 * top - b}},
        {{r, top}, {r, 2 * b - top}, {2 * l - r, top}},
    };
    // In source pixels, not normalised, so that Filtered can turn them into texel indices
    // directly. The far vertices lie at twice the distance, like the target positions they are
    // paired with.
    const double uv[3][2] = {{double(s[0]), double(s[1])}, {2.0 * s[2] - s[0], double(s[1])}, {double(s[0]), 2.0 * s[3] - s[1]}};
    for (int i = 0; i < 3; ++i)
        m.x[i] = xy[rotation][i][0], m.y[i] = xy[rotation][i][1], m.u[i] = uv[i][0], m.v[i] = uv[i][1];
    return m;
}

// A filtered source value at (u, v) in source pixels: the nearest texel,
// or the four around (u - 0.5, v - 0.5) weighed, edges clamped.
template <typename Texel>
void Filtered(Texel texel, int32_t w, int32_t h, bool bilinear, double u, double v, double out[3])
{
    // Takes a 64-bit index and brings it to the nearest valid texel, which repeats the edge as
    // clamped texture addressing does.
    auto clampTo = [](int64_t i, int32_t n) { return int32_t(i < 0 ? 0 : i >= n ? n - 1 : i); };
    if (!bilinear) {
        texel(clampTo(int64_t(std::floor(u)), w), clampTo(int64_t(std::floor(v)), h), out);
        return;
    }
    // Texel centres lie at half positions, so half a pixel is taken off before the split into
    // index and weight. In a 2:1 reduction the first target pixel has u = 1.0: fu is 0.5, and
    // texels 0 and 1 are averaged.
    const double fu = u - 0.5, fv = v - 0.5;
    const int64_t x0 = int64_t(std::floor(fu)), y0 = int64_t(std::floor(fv));
    // The fraction stays in 0..1 also below zero, because floor rounds down: u = 0.25 gives index
    // -1 and weight 0.75, and both neighbours clamp to texel 0.
    const double ax = fu - double(x0), ay = fv - double(y0);
    double t[4][3];
    texel(clampTo(x0, w), clampTo(y0, h), t[0]);
    texel(clampTo(x0 + 1, w), clampTo(y0, h), t[1]);
    texel(clampTo(x0, w), clampTo(y0 + 1, h), t[2]);
    texel(clampTo(x0 + 1, w), clampTo(y0 + 1, h), t[3]);
    for (int c = 0; c < 3; ++c)
        out[c] = (t[0][c] * (1 - ax) + t[1][c] * ax) * (1 - ay) + (t[2][c] * (1 - ax) + t[3][c] * ax) * ay;
}

uint32_t Channel(double v)
{
    // Clamped before the scaling, so out-of-gamut results end at 0 or 255. The rounding is to the
    // nearest level: 0.5 x 255 = 127.5 becomes 128.
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return uint32_t(std::lround(v * 255));
}

int Distance(uint32_t a, uint32_t b)
{
    // The largest difference over the three low bytes. The top byte is left out, as it carries no
    // colour in X8R8G8B8.
    int most = 0;
    for (int s = 0; s < 24; s += 8)
        most = std::max(most, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return most;
}

class CompositePass : public CompositeDispatch
{
  protected:
    // A linear YUY2 texture whose pixel (x, y) has luma Luma(x, y) and whose pair
    // of pixels shares the chroma of its even pixel.
    // With 'fill', every group holds those four bytes instead.
    CilResource *Yuy2(uint32_t width, uint32_t height, const uint8_t *fill = nullptr)
    {
        // Same pattern as Surface: the entry is used for the creation call and the handle is
        // recorded for TearDown. The width must be even, because the loop below writes whole
        // pairs.
        surfaces_.push_back({width, height, 1, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE c = d3d9_triangles::OneSurface(
            &surfaces_.back(), kFourCcYuy2, D3DDDIPOOL_LOCALVIDMEM,
            D3DDDIRF_DYNAMIC | D3DDDIRF_TEXTURE);
        if (FAILED(runtime_->Funcs().pfnCreateResource(runtime_->DriverDevice(), &c)))
            return nullptr;
        made_.push_back(c.hResource);
        auto *r = &static_cast<HwResource *>(c.hResource)->record;
        // Confirms that the runtime's four-character code has become the format number on which
        // the selection rules branch.
        EXPECT_EQ(r->format, 69u);
        // EXPECT here and below, since this function returns a pointer and ASSERT needs a void
        // one.
        EXPECT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
        EXPECT_TRUE(WaitIdle());
        D3DDDIARG_LOCK lock = {};
        lock.hResource = c.hResource;
        EXPECT_EQ(runtime_->Funcs().pfnLock(runtime_->DriverDevice(), &lock), S_OK);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; x += 2) {
                // A pair of pixels takes four bytes, so the even pixel x starts at byte 2x of its
                // row.
                uint8_t *p = static_cast<uint8_t *>(lock.pSurfData) + y * lock.Pitch + 2 * x;
                // Byte order Y, Cb, Y, Cr: two lumas around one shared chroma sample, which is
                // computed at the even pixel.
                p[0] = Luma(x, y), p[1] = Cb(x, y), p[2] = Luma(x + 1, y), p[3] = Cr(x, y);
                if (fill)
                    std::memcpy(p, fill, 4);
            }
        const D3DDDIARG_UNLOCK unlock = {c.hResource, 0, 0};
        EXPECT_EQ(runtime_->Funcs().pfnUnlock(runtime_->DriverDevice(), &unlock), S_OK);
        return r;
    }
    // The bytes of a YUY2 surface's rows, read under a lock.
    std::vector<std::vector<uint8_t>> Yuy2Bytes(HANDLE h)
    {
        std::vector<std::vector<uint8_t>> rows;
        EXPECT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
        EXPECT_TRUE(WaitIdle());
        D3DDDIARG_LOCK lock = {};
        lock.hResource = h;
        lock.Flags = D3DDDILF_READONLY;
        EXPECT_EQ(runtime_->Funcs().pfnLock(runtime_->DriverDevice(), &lock), S_OK);
        const auto &r = static_cast<HwResource *>(h)->record;
        for (uint32_t y = 0; y < r.height; ++y) {
            const uint8_t *p = static_cast<const uint8_t *>(lock.pSurfData) + y * lock.Pitch;
            // Copies the two bytes per pixel that belong to the picture and leaves out any padding
            // up to the pitch, so the result can be used after the unlock.
            rows.emplace_back(p, p + 2 * r.width);
        }
        const D3DDDIARG_UNLOCK unlock = {h, 0, 0};
        EXPECT_EQ(runtime_->Funcs().pfnUnlock(runtime_->DriverDevice(), &unlock), S_OK);
        return rows;
    }
    // Bars of luma across, chroma changing with both coordinates.
    static uint8_t Luma(uint32_t x, uint32_t y) { return uint8_t(16 + (x * 37 + y * 11) % 220); }
    // Ranges from 40 to 219. Halving x first gives both pixels of a pair the same value, which
    // matches the sharing of chroma in the format.
    static uint8_t Cb(uint32_t x, uint32_t y) { return uint8_t(40 + ((x / 2) * 53 + y * 7) % 180); }
    static uint8_t Cr(uint32_t x, uint32_t y) { return uint8_t(30 + ((x / 2) * 29 + y * 19) % 200); }
    // The bytes 'Y', 'U', 'Y', '2' with the first one lowest, as Direct3D forms four-character
    // codes.
    static constexpr uint32_t kFourCcYuy2 = 0x32595559;
};

// Draws a coordinate pattern and predicts each target pixel on the CPU: MapOf finds the source
// point, Filtered samples it, and the enhancement is applied if the row asks for it. Inside the
// rectangle two levels of difference are allowed; outside it the fill must be untouched.
TEST_F(CompositePass, RgbSourcesAreScaledAndTurnedInsideTheClippedRectangle)
{
    // No source here exceeds the 24 x 24 target in both directions, so by CompositeSamplingFor's
    // rule no filter table is involved and the point and bilinear forms of Filtered are enough.
    const struct {
        const char *name;
        uint32_t sw, sh;
        int32_t src[4], dst[4];
        uint32_t rotation;
        uint32_t enhance = 0; // the device's enhancement colour, 0 none
    } rows[] = {
        {"unscaled", 16, 16, {0, 0, 16, 16}, {4, 2, 20, 18}, 0},
        {"halved (2:1)", 32, 16, {0, 0, 32, 16}, {2, 3, 18, 11}, 0},
        {"doubled (1:2)", 8, 8, {1, 1, 7, 7}, {0, 0, 12, 12}, 0},
        {"a quarter turn", 8, 8, {0, 0, 8, 8}, {3, 3, 11, 11}, 2},
        {"a half turn", 8, 8, {0, 0, 8, 8}, {3, 3, 11, 11}, 3},
        {"three quarters", 8, 8, {0, 0, 8, 8}, {3, 3, 11, 11}, 4},
        {"code 1 upright, scaled", 12, 10, {0, 0, 12, 10}, {1, 2, 19, 17}, 1},
        {"enhanced", 16, 16, {0, 0, 16, 16}, {4, 2, 20, 18}, 0, 0x9070A060},
        {"enhanced, halved and turned", 16, 16, {0, 0, 16, 16}, {2, 2, 10, 10}, 2, 0x60A07090},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CilResource *src = Surface(row.sw, row.sh, 0x00400000, true);
        CilResource *dst = Surface(24, 24, 0x00111111, false);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
        VideoCompositeArgs args = {};
        args.source = src, args.target = dst;
        // The rotation code goes into the operation word from bit 10 up. Code 1 is requested by
        // its own flag instead.
        args.operation = uint16_t(row.rotation == 1 ? uint32_t(kCompositeRotateOdd) : row.rotation << 10);
        if (row.enhance)
            args.operation |= kCompositeEnhance;
        // Set for every row, also to the neutral values, because the device outlives the row and
        // would otherwise carry the last enhancement into the next one. Mode 0x400 with a tinted
        // colour is the active form without further bits.
        cil_->options.QxGDW_TintoraMode = row.enhance ? 0x400 : 0;
        cil_->options.QxGDW_TintoraColor = row.enhance ? row.enhance : 0x80808080;
        std::memcpy(args.srcRect, row.src, sizeof row.src);
        std::memcpy(args.dstRect, row.dst, sizeof row.dst);
        ASSERT_EQ(BuildVideoComposite(cil_, &args), S_OK);
        const PassMap map = MapOf(row.rotation, row.src, row.dst);
        // The same comparison as in CompositeSamplingFor: width with width and height with height,
        // whatever the turn. The turned rows of equal size are squares, so they stay point
        // sampled.
        const bool bilinear = row.src[2] - row.src[0] != row.dst[2] - row.dst[0] ||
                              row.src[3] - row.src[1] != row.dst[3] - row.dst[1];
        auto texel = [&](int32_t x, int32_t y, double out[3]) {
            // The pattern that Surface wrote, scaled to 0..1: constant red 0x40, green the row and
            // blue the column.
            out[0] = 0x40 / 255.0, out[1] = y / 255.0, out[2] = x / 255.0;
        };
        int worst = 0;
        ForEach(made_.back(), true, [&](uint32_t x, uint32_t y, uint32_t &w) {
            const bool inside = int32_t(x) >= row.dst[0] && int32_t(x) < row.dst[2] && int32_t(y) >= row.dst[1] &&
                                int32_t(y) < row.dst[3];
            uint32_t want = 0x111111;
            if (inside) {
                double u, v, c[3];
                // Sampled at the pixel's centre; at its corner an unscaled copy would fall on the
                // border between two texels.
                map.At(x + 0.5, y + 0.5, &u, &v);
                Filtered(texel, int32_t(row.sw), int32_t(row.sh), bilinear, u, v, c);
                if (row.enhance) {
                    // By the studio rows to YUV, then the adjusted conversion back.
                    const TestEnhance e(row.enhance);
                    // The conversion comes after the filtering, and goes through a separate array
                    // because the final step writes back into c.
                    double ycc[3];
                    TestEnhance::ToYcc(c, ycc);
                    e.ToRgb(ycc, c);
                }
                want = Channel(c[0]) << 16 | Channel(c[1]) << 8 | Channel(c[2]);
            }
            const int d = Distance(w & 0xFFFFFF, want);
            worst = std::max(worst, d);
            // Zero tolerance outside the rectangle: the triangle reaches far beyond it, so a
            // missing scissor would show up here.
            EXPECT_LE(d, inside ? 2 : 0) << x << "," << y << std::hex << " got " << w << " want " << want;
        });
        EXPECT_LE(worst, 2);
    }
}

// Both matrices are restated in double precision, not taken from the driver's tables. The rows
// combine them with scaling and turning, to show that the transfer bit changes the colours and not
// the geometry.
TEST_F(CompositePass, Yuy2IntoRgbFollowsTheMatrixOfTheTransferBit)
{
    // R, G, B of (Cb, Y, Cr) normalised, as the conversion rows give them.
    const double full601[3][4] = {
        {0, 1, 1.402, -0.703749}, {-0.34414, 1, -0.71414, 0.531215}, {1.772, 1, 0, -0.889475}};
    const double bt709[3][4] = {{0, 1.164, 1.793, -0.973}, {-0.213, 1.164, -0.534, 0.3019}, {2.115, 1.164, 0, -1.1346}};
    const struct {
        const char *name;
        bool bt709;
        uint32_t sw, sh;
        int32_t src[4], dst[4];
        uint32_t rotation;
    } rows[] = {
        {"BT.601 unscaled", false, 16, 8, {0, 0, 16, 8}, {2, 2, 18, 10}, 0},
        {"BT.709 unscaled", true, 16, 8, {0, 0, 16, 8}, {2, 2, 18, 10}, 0},
        {"BT.601 halved", false, 32, 16, {0, 0, 32, 16}, {0, 0, 16, 8}, 0},
        {"BT.709 enlarged", true, 8, 8, {0, 0, 6, 6}, {4, 4, 20, 20}, 0},
        {"BT.601 a quarter turn", false, 8, 8, {0, 0, 8, 8}, {0, 0, 8, 8}, 2},
        {"BT.709 three quarters, enlarged", true, 8, 8, {1, 1, 7, 7}, {2, 2, 18, 18}, 4},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CilResource *src = Yuy2(row.sw, row.sh);
        CilResource *dst = Surface(24, 24, 0x00111111, false);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
        VideoCompositeArgs args = {};
        args.source = src, args.target = dst;
        // Neither ProcAmp nor enhancement is asked for and alpha is 0, so the request comes down
        // to rule 13, the plain YUV to RGB conversion.
        args.operation = uint16_t((row.bt709 ? kCompositeBt709 : 0) | row.rotation << 10);
        std::memcpy(args.srcRect, row.src, sizeof row.src);
        std::memcpy(args.dstRect, row.dst, sizeof row.dst);
        ASSERT_EQ(BuildVideoComposite(cil_, &args), S_OK);
        const PassMap map = MapOf(row.rotation, row.src, row.dst);
        const bool bilinear = row.src[2] - row.src[0] != row.dst[2] - row.dst[0] ||
                              row.src[3] - row.src[1] != row.dst[3] - row.dst[1];
        // Each pixel's (Cb, Y, Cr), its pair's chroma, filtered before the conversion.
        auto texel = [&](int32_t x, int32_t y, double out[3]) {
            // Pixels 4 and 5 share the chroma stored with pixel 4. It is repeated for both, so the
            // filter treats chroma as full-width texels and does not interpolate between pair
            // centres.
            const uint32_t even = uint32_t(x) & ~1u;
            out[0] = Cb(even, y) / 255.0, out[1] = Luma(x, y) / 255.0, out[2] = Cr(even, y) / 255.0;
        };
        // Studio black (Y 16, chroma 128) tells the two apart: BT.709 gives 0.0730 + 0.9000 -
        // 0.973 = 0 for red, while the full-range BT.601 rows leave the level at 16.
        const auto &m = row.bt709 ? bt709 : full601;
        ForEach(made_.back(), true, [&](uint32_t x, uint32_t y, uint32_t &w) {
            const bool inside = int32_t(x) >= row.dst[0] && int32_t(x) < row.dst[2] && int32_t(y) >= row.dst[1] &&
                                int32_t(y) < row.dst[3];
            uint32_t want = 0x111111;
            if (inside) {
                double u, v, c[3];
                map.At(x + 0.5, y + 0.5, &u, &v);
                Filtered(texel, int32_t(row.sw), int32_t(row.sh), bilinear, u, v, c);
                uint32_t rgb[3];
                for (int k = 0; k < 3; ++k)
                    rgb[k] = Channel(m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2] + m[k][3]);
                want = rgb[0] << 16 | rgb[1] << 8 | rgb[2];
            }
            EXPECT_LE(Distance(w & 0xFFFFFF, want), inside ? 2 : 0)
                << x << "," << y << std::hex << " got " << w << " want " << want;
        });
    }
}

// A target pair has two lumas and one chroma sample, so the test predicts bytes and not pixels. It
// covers unscaled, scaled and turned passes, and rectangles whose edges split a pair.
TEST_F(CompositePass, IntoYuy2EachPixelIsConvertedAndTheEvenOneWritesThePairsChroma)
{
    // A row adjusts a YUY2 source by ProcAmp, the device's colour
    // enhancement or its tonal stretch, or converts an RGB source (red
    // 0x90, green 0x50 + y, blue x) by the BT.601 studio-range rows.
    enum Kind { ProcAmp, RgbToYuv, Enhance, Tonal };
    const struct {
        const char *name;
        Kind kind;
        float procAmp[4]; // brightness, contrast, hue (degrees), saturation; enhancement colour, tonal word
        uint32_t sw, sh;
        int32_t src[4], dst[4];
        uint32_t rotation;
    } rows[] = {
        {"ProcAmp at defaults is the identity", ProcAmp, {0, 1, 0, 1}, 16, 8, {0, 0, 16, 8}, {0, 0, 16, 8}, 0},
        {"ProcAmp brightness and contrast", ProcAmp, {20, 0.8f, 0, 1}, 16, 8, {0, 0, 16, 8}, {2, 1, 18, 9}, 0},
        {"ProcAmp hue and saturation", ProcAmp, {0, 1, 30, 1.5f}, 16, 8, {0, 0, 16, 8}, {0, 0, 16, 8}, 0},
        {"ProcAmp, an odd left edge keeps its pair's chroma", ProcAmp, {-10, 1.2f, -45, 0.5f}, 12, 8, {0, 0, 10, 6},
         {3, 1, 13, 7}, 0},
        {"ProcAmp halved", ProcAmp, {10, 1.1f, 90, 1}, 32, 16, {0, 0, 32, 16}, {0, 0, 16, 8}, 0},
        {"ProcAmp enlarged", ProcAmp, {0, 1, 180, 0.7f}, 8, 8, {0, 0, 6, 6}, {2, 0, 18, 16}, 0},
        {"ProcAmp a quarter turn", ProcAmp, {5, 0.9f, 10, 1.2f}, 8, 8, {0, 0, 8, 8}, {0, 0, 8, 8}, 2},
        {"ProcAmp three quarters", ProcAmp, {0, 1, 0, 1}, 8, 8, {0, 0, 8, 8}, {4, 2, 12, 10}, 4},
        {"RGB to YUY2 unscaled", RgbToYuv, {}, 16, 8, {0, 0, 16, 8}, {1, 2, 17, 10}, 0},
        {"RGB to YUY2 halved", RgbToYuv, {}, 32, 16, {0, 0, 32, 16}, {2, 0, 18, 8}, 0},
        {"RGB to YUY2 enlarged, a half turn", RgbToYuv, {}, 8, 8, {1, 1, 7, 7}, {0, 0, 12, 12}, 3},
        {"enhancement", Enhance, {float(0x9070A060u)}, 16, 8, {0, 0, 16, 8}, {2, 2, 18, 10}, 0},
        {"enhancement halved", Enhance, {float(0x7088C090u)}, 32, 16, {0, 0, 32, 16}, {0, 0, 16, 8}, 0},
        {"tonal at its default is the identity", Tonal, {float(0x1EE11Eu)}, 16, 8, {0, 0, 16, 8}, {0, 0, 16, 8}, 0},
        {"tonal stretch", Tonal, {float(0xF028u)}, 16, 8, {0, 0, 16, 8}, {4, 4, 20, 12}, 0},
    };
    // Four different values, so that a byte left alone can be told from one that was written, and
    // from its neighbours.
    const uint8_t fill[4] = {0x20, 0x70, 0x30, 0x90};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const bool rgbSource = row.kind == RgbToYuv;
        CilResource *src = rgbSource ? Surface(row.sw, row.sh, 0x00905000, true) : Yuy2(row.sw, row.sh);
        CilResource *dst = Yuy2(20, 18, fill);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
        VideoCompositeArgs args = {};
        args.source = src, args.target = dst;
        // Indexed by Kind, so the order must follow the enum. The RGB to YUV row has no bit of its
        // own: the two surfaces' layouts select that conversion.
        const uint16_t ops[] = {kCompositeProcAmp, 0, kCompositeEnhance, kCompositeTonal};
        args.operation = uint16_t(ops[row.kind] | row.rotation << 10);
        args.procAmp = row.kind == ProcAmp ? row.procAmp : nullptr;
        // The first float of the row carries the colour or the tonal word. The driver's options
        // and the expected values below both use this converted word, so they work from the same
        // number.
        const uint32_t word = uint32_t(row.procAmp[0]);
        // Reset for every row, so a ProcAmp row does not inherit the enhancement or the tonal word
        // of a row before it.
        cil_->options.QxGDW_TintoraMode = row.kind == Enhance ? 0x400 : 0;
        cil_->options.QxGDW_TintoraColor = row.kind == Enhance ? word : 0x80808080;
        cil_->options.QxGDW_TonalAdjustment = row.kind == Tonal ? word : 0x1EE11E;
        std::memcpy(args.srcRect, row.src, sizeof row.src);
        std::memcpy(args.dstRect, row.dst, sizeof row.dst);
        ASSERT_EQ(BuildVideoComposite(cil_, &args), S_OK);
        const PassMap map = MapOf(row.rotation, row.src, row.dst);
        const bool bilinear = row.src[2] - row.src[0] != row.dst[2] - row.dst[0] ||
                              row.src[3] - row.src[1] != row.dst[3] - row.dst[1];
        // Source texels in 8-bit levels: (Cb, Y, Cr) of a YUY2 pixel with its
        // pair's chroma, or (R, G, B).
        auto texel = [&](int32_t x, int32_t y, double out[3]) {
            if (rgbSource) {
                out[0] = 0x90, out[1] = 0x50 + y, out[2] = x;
                return;
            }
            const uint32_t even = uint32_t(x) & ~1u;
            out[0] = Cb(even, y), out[1] = Luma(x, y), out[2] = Cr(even, y);
        };
        // ProcAmp in 8-bit levels: luma about black (16), chroma about its
        // centre (128) turned by the hue and scaled.
        const double b = row.procAmp[0], c = row.procAmp[1], s = row.procAmp[3];
        const double h = row.procAmp[2] * 3.14159265358979 / 180.0;
        // Samples in (Cb, Y, Cr) order, or (R, G, B), and returns (Y, Cb, Cr) in 8-bit levels
        // without clamping. The branches before the last return early; what remains at the end is
        // ProcAmp.
        auto expected = [&](uint32_t x, uint32_t y, double out[3]) {
            double u, v, in[3];
            map.At(x + 0.5, y + 0.5, &u, &v);
            Filtered(texel, int32_t(row.sw), int32_t(row.sh), bilinear, u, v, in);
            if (row.kind == Enhance) {
                // The adjusted conversion to RGB, and back by the studio rows.
                const TestEnhance e(word);
                // Scaled to 0..1 and put into the (Y, Cb, Cr) order that TestEnhance expects; the
                // result is scaled back below.
                const double ycc[3] = {in[1] / 255, in[0] / 255, in[2] / 255};
                double rgb[3], back[3];
                e.ToRgb(ycc, rgb);
                TestEnhance::ToYcc(rgb, back);
                for (int k = 0; k < 3; ++k)
                    out[k] = back[k] * 255;
                return;
            }
            if (row.kind == Tonal) {
                // Signed bytes: black from byte 0 - 30, white from byte 1 + 31.
                const double black = int8_t(uint8_t((word & 0xFF) - 30)) / 255.0;
                // For the word 0xF028 black is 40 - 30 = 10 and 0xF0 + 31 wraps to 15, so white is
                // 240. A luma of 125 becomes (125 - 10) / 230 x 255 = 127.5. The default 0x1EE11E
                // gives 0 and 255, which changes nothing.
                const double white = (255 - int8_t(uint8_t(((word >> 8) & 0xFF) + 31))) / 255.0;
                out[0] = (in[1] / 255 - black) / (white - black) * 255, out[1] = in[0], out[2] = in[2];
                return;
            }
            if (rgbSource) {
                // The studio rows in 8-bit levels: black RGB gives luma 16, and the chroma weights
                // sum to zero, so a grey gives 128.
                out[0] = 0.257 * in[0] + 0.504 * in[1] + 0.098 * in[2] + 16;
                out[1] = -0.148 * in[0] - 0.291 * in[1] + 0.439 * in[2] + 128;
                out[2] = 0.439 * in[0] - 0.368 * in[1] - 0.071 * in[2] + 128;
                return;
            }
            const double cb = in[0] - 128, cr = in[2] - 128;
            // Contrast scales the distance from black and brightness is added in levels
            // afterwards, so black itself moves by the brightness alone.
            out[0] = (in[1] - 16) * c + 16 + b;
            out[1] = (cb * std::cos(h) + cr * std::sin(h)) * c * s + 128;
            out[2] = (cr * std::cos(h) - cb * std::sin(h)) * c * s + 128;
        };
        auto level = [](double v) { return int(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); };
        auto inside = [&](uint32_t x, uint32_t y) {
            return int32_t(x) >= row.dst[0] && int32_t(x) < row.dst[2] && int32_t(y) >= row.dst[1] &&
                   int32_t(y) < row.dst[3];
        };
        const auto bytes = Yuy2Bytes(made_.back());
        ASSERT_EQ(bytes.size(), 18u);
        for (uint32_t y = 0; y < 18; ++y)
            for (uint32_t x = 0; x < 20; x += 2) {
                int want[4] = {fill[0], fill[1], fill[2], fill[3]};
                double yuv[3];
                // The even pixel supplies its luma and the chroma of the pair. When only the odd
                // pixel is inside, as at a left edge of 3, the pair 2 and 3 keeps its first luma
                // and both chroma bytes from the fill.
                if (inside(x, y)) {
                    expected(x, y, yuv);
                    want[0] = level(yuv[0]), want[1] = level(yuv[1]), want[3] = level(yuv[2]);
                }
                // The odd pixel changes its own luma and nothing else. With a right edge of 13 the
                // pair 12 and 13 gets a new first luma and chroma, while this byte keeps the fill.
                if (inside(x + 1, y)) {
                    expected(x + 1, y, yuv);
                    want[2] = level(yuv[0]);
                }
                for (int k = 0; k < 4; ++k)
                    EXPECT_LE(std::abs(int(bytes[y][2 * x + k]) - want[k]), inside(x, y) || inside(x + 1, y) ? 2 : 0)
                        << "pair " << x << "," << y << " byte " << k << " got " << int(bytes[y][2 * x + k])
                        << " want " << want[k];
            }
    }
}

// A fill takes its size and place from the target rectangle. The source supplies only the format
// in which the colour is read, so its pattern must not appear anywhere, scaled or turned.
TEST_F(CompositePass, FillsSetTheirRectangleToTheColourInTheSourcesLayout)
{
    const struct {
        const char *name;
        uint32_t fillColor;
        int32_t src[4], dst[4];
        uint32_t rotation;
    } rows[] = {
        {"unscaled", 0x00336699, {0, 0, 8, 8}, {2, 3, 10, 11}, 0},
        {"scaled", 0x00FF0080, {0, 0, 8, 8}, {0, 0, 16, 12}, 0},
        {"a quarter turn", 0x0012EDCB, {0, 0, 8, 8}, {5, 5, 13, 13}, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CilResource *src = Surface(8, 8, 0x00400000, true);
        CilResource *dst = Surface(16, 16, 0x00111111, false);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
        VideoCompositeArgs args = {};
        args.source = src, args.target = dst;
        // Fill ranks last among the selection rules, so no other operation bit is set; the
        // rotation bits do not affect the choice.
        args.operation = uint16_t(kCompositeFill | row.rotation << 10);
        args.fillColor = row.fillColor;
        std::memcpy(args.srcRect, row.src, sizeof row.src);
        std::memcpy(args.dstRect, row.dst, sizeof row.dst);
        ASSERT_EQ(BuildVideoComposite(cil_, &args), S_OK);
        ForEach(made_.back(), true, [&](uint32_t x, uint32_t y, uint32_t &w) {
            const bool inside = int32_t(x) >= row.dst[0] && int32_t(x) < row.dst[2] && int32_t(y) >= row.dst[1] &&
                                int32_t(y) < row.dst[3];
            const uint32_t want = inside ? row.fillColor : 0x111111u;
            // One level of tolerance covers the way through 0..1 floats and back to bytes; outside
            // the rectangle nothing may change.
            EXPECT_LE(Distance(w & 0xFFFFFF, want), inside ? 1 : 0)
                << x << "," << y << std::hex << " got " << w << " want " << want;
        });
    }
}

// Two different outcomes leave the target untouched: S_OK when clipping leaves nothing to draw,
// and E_NOTIMPL when the request is valid but its program cannot be run.
TEST_F(CompositePass, RectanglesLeftEmptyDrawNothingAndUnbuiltVariantsSayNotImplemented)
{
    CilResource *src = Surface(16, 16, 0x00AA0000, true);
    CilResource *dst = Surface(16, 16, 0x00111111, false);
    VideoCompositeArgs args = {};
    args.source = src, args.target = dst;
    // Begins at column 16 of a surface 16 wide, so clipping removes the whole rectangle although
    // it is not empty in itself.
    const int32_t r[4] = {0, 0, 16, 16}, outside[4] = {16, 0, 40, 16};
    std::memcpy(args.dstRect, outside, sizeof outside);
    std::memcpy(args.srcRect, r, sizeof r);
    EXPECT_EQ(BuildVideoComposite(cil_, &args), S_OK) << "a target rectangle outside the target";
    // The rectangles change places: the target's is valid now and the source's lies outside, so
    // clipping is tried from both ends.
    std::memcpy(args.dstRect, r, sizeof r);
    std::memcpy(args.srcRect, outside, sizeof outside);
    EXPECT_EQ(BuildVideoComposite(cil_, &args), S_OK) << "a source rectangle outside the source";
    ForEach(made_[1], true, [&](uint32_t x, uint32_t y, uint32_t &w) { EXPECT_EQ(w & 0xFFFFFF, 0x111111u) << x << "," << y; });
    // ProcAmp between RGB surfaces has no program here yet.
    const float procAmp[4] = {10, 1, 0, 1};
    // Both rectangles are valid again. Otherwise the early success for an empty pass could hide
    // the result under test.
    std::memcpy(args.srcRect, r, sizeof r);
    args.operation = kCompositeProcAmp;
    args.procAmp = procAmp;
    EXPECT_EQ(BuildVideoComposite(cil_, &args), E_NOTIMPL);
    // The error must come before any drawing, so the fill is still complete.
    ForEach(made_[1], true, [&](uint32_t x, uint32_t y, uint32_t &w) { EXPECT_EQ(w & 0xFFFFFF, 0x111111u) << x << "," << y; });
}

// The same copy request as on the other board, with an order check first: a bad sub-resource index
// is refused on this chip too, and the correct request then succeeds.
TEST_F(CompositeDispatchChip14, EvenACopyGoesToChip14sComposite)
{
    // Makes sure the fixture really runs on chip 14; on the other board the rest would pass
    // without showing anything about this chip.
    ASSERT_EQ(cilDeviceChipCode(cil_), 14u);
    CilResource *src = Surface(16, 16, 0x00AA0000, true);
    CilResource *dst = Surface(16, 16, 0x00111111, false);
    VideoCompositeArgs args = {};
    args.source = src, args.target = dst;
    args.operation = kCompositeCopy;
    const int32_t r[4] = {0, 0, 16, 16};
    std::memcpy(args.srcRect, r, sizeof r);
    std::memcpy(args.dstRect, r, sizeof r);
    args.targetIndex = 1;
    EXPECT_EQ(BuildVideoComposite(cil_, &args), E_INVALIDARG) << "checked first";
    ForEach(made_[1], true, [&](uint32_t x, uint32_t y, uint32_t &w) { EXPECT_EQ(w & 0xFFFFFF, 0x111111u) << x << "," << y; });
    // Chip 14's plain pass draws the copy itself.
    args.targetIndex = 0;
    EXPECT_EQ(BuildVideoComposite(cil_, &args), S_OK);
    ForEach(made_[1], true, [&](uint32_t x, uint32_t y, uint32_t &w) {
        // Equal rectangles at the origin, so a target pixel (x, y) must hold the source's pattern
        // for the same coordinates.
        EXPECT_EQ(w & 0xFFFFFF, 0xAA0000u | y << 8 | x) << x << "," << y;
    });
}

class CompositePassChip14 : public CompositePass
{
  protected:
    void SetUp() override
    {
        // Set before the base call, as in the dispatch fixture, because the board is chosen there.
        chip14_ = true;
        CompositePass::SetUp();
    }
};

// Covers the conversions, ProcAmp from two origins, a plain copy and a request that draws nothing.
// Since the pass works on whole pairs, the expected picture is computed from widened rectangles
// and not from the requested ones.
TEST_F(CompositePassChip14, KindsFollowTheFlagWordsAndPairsAreWidened)
{
    ASSERT_EQ(cilDeviceChipCode(cil_), 14u);
    // Each row: YUY2 source (Luma/Cb/Cr) into a YUY2 or X8R8G8B8 target,
    // unscaled; the rectangles as the pass widens them to whole pairs.
    enum Kind { Convert601, Convert709, ProcAmpRequest, ProcAmpOption, PlainCopy, Nothing };
    // In the widened row the source 1 to 11 becomes 0 to 12 and the target 3 to 13 becomes 2 to
    // 14. Left edges go down to an even column and right edges up; the widths stay equal, so the
    // pass is still unscaled.
    const struct {
        const char *name;
        Kind kind;
        uint32_t colour; // the enhancement colour of the option's ProcAmp
        int32_t src[4], dst[4];  // as requested
        int32_t wsrc[4], wdst[4]; // as drawn
    } rows[] = {
        {"YUY2 to RGB, BT.601", Convert601, 0, {0, 0, 16, 8}, {2, 2, 18, 10}, {0, 0, 16, 8}, {2, 2, 18, 10}},
        {"YUY2 to RGB, BT.709", Convert709, 0, {0, 0, 16, 8}, {2, 2, 18, 10}, {0, 0, 16, 8}, {2, 2, 18, 10}},
        {"ProcAmp of the request", ProcAmpRequest, 0, {0, 0, 16, 8}, {2, 1, 18, 9}, {0, 0, 16, 8}, {2, 1, 18, 9}},
        {"ProcAmp of the enhancement colour", ProcAmpOption, 0x9070A060, {0, 0, 16, 8}, {0, 0, 16, 8},
         {0, 0, 16, 8}, {0, 0, 16, 8}},
        {"odd edges widened to pairs", ProcAmpRequest, 0, {1, 0, 11, 6}, {3, 1, 13, 7}, {0, 0, 12, 6},
         {2, 1, 14, 7}},
        {"plain copy between packed pairs", PlainCopy, 0, {0, 0, 16, 8}, {2, 3, 18, 11}, {0, 0, 16, 8},
         {2, 3, 18, 11}},
        {"RGB into packed pairs draws nothing", Nothing, 0, {0, 0, 8, 8}, {0, 0, 8, 8}, {}, {}},
    };
    const uint8_t fill[4] = {0x20, 0x70, 0x30, 0x90};
    const float procAmp[4] = {12, 0.9f, 25, 1.3f};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const bool rgbTarget = row.kind == Convert601 || row.kind == Convert709;
        CilResource *src = row.kind == Nothing ? Surface(8, 8, 0x00400000, true) : Yuy2(16, 8);
        CilResource *dst = rgbTarget ? Surface(20, 18, 0x00111111, false) : Yuy2(20, 18, fill);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
        VideoCompositeArgs args = {};
        args.source = src, args.target = dst;
        // The plain copy is requested by an empty operation word and not by the copy bit.
        args.operation = row.kind == Convert709       ? kCompositeBt709
                         : row.kind == ProcAmpRequest ? kCompositeProcAmp
                         : row.kind == ProcAmpOption  ? kCompositeEnhance
                                                      : 0;
        // Present in every row, but the ProcAmp bit is set for one kind only. The other rows also
        // show that the values are ignored without it.
        args.procAmp = procAmp;
        cil_->options.QxGDW_TintoraColor = row.colour ? row.colour : 0x80808080;
        std::memcpy(args.srcRect, row.src, sizeof row.src);
        std::memcpy(args.dstRect, row.dst, sizeof row.dst);
        const VideoCompositeArgs before = args;
        ASSERT_EQ(BuildVideoComposite(cil_, &args), S_OK);
        EXPECT_EQ(std::memcmp(&before, &args, sizeof args), 0) << "the request is left as it was";
        // The ProcAmp values: the request's, or the colour's bytes (hue,
        // saturation, brightness, contrast).
        double pa[4] = {procAmp[0], procAmp[1], procAmp[2], procAmp[3]};
        if (row.kind == ProcAmpOption) {
            const uint32_t c = row.colour;
            // For 0x9070A060 brightness is (112 - 68) x 400 / 120 - 200 = -53.3 and contrast 144 /
            // 128 = 1.125; the lines below give a hue of 96 x 180 / 128 - 180 = -45 degrees and a
            // saturation of 1.25.
            pa[0] = (((c >> 16) & 0xFF) - 68.0) * 400 / 120 - 200, pa[1] = (c >> 24) / 128.0;
            pa[2] = (c & 0xFF) * 180 / 128.0 - 180, pa[3] = ((c >> 8) & 0xFF) / 128.0;
        }
        const bool procAmpKind = row.kind == ProcAmpRequest || row.kind == ProcAmpOption;
        const double h = pa[2] * 3.14159265358979 / 180.0;
        // Built from the rectangles as drawn. With the requested ones an odd left edge would give
        // the same offset between source and target, but the inside test below would miss the
        // added columns.
        const PassMap map = MapOf(0, row.wsrc, row.wdst);
        auto inside = [&](uint32_t x, uint32_t y) {
            // The kind is checked first, because the row that draws nothing has no drawn
            // rectangles.
            return row.kind != Nothing && int32_t(x) >= row.wdst[0] && int32_t(x) < row.wdst[2] &&
                   int32_t(y) >= row.wdst[1] && int32_t(y) < row.wdst[3];
        };
        // (Y, Cb, Cr) in 8-bit levels at a target pixel, ProcAmp applied.
        auto yuvAt = [&](uint32_t x, uint32_t y, double out[3]) {
            double u, v;
            map.At(x + 0.5, y + 0.5, &u, &v);
            // Point sampling suffices, as no row scales: the centre of a target pixel falls on the
            // centre of a texel.
            const uint32_t sx = uint32_t(std::floor(u)), sy = uint32_t(std::floor(v)), even = sx & ~1u;
            const double luma = Luma(sx, sy), cb = Cb(even, sy) - 128.0, cr = Cr(even, sy) - 128.0;
            if (!procAmpKind) {
                out[0] = luma, out[1] = cb + 128, out[2] = cr + 128;
                return;
            }
            // The same adjustment as in the YUY2 test above, on luma about 16 and chroma about
            // 128, with pa in place of the row's values.
            out[0] = (luma - 16) * pa[1] + 16 + pa[0];
            out[1] = (cb * std::cos(h) + cr * std::sin(h)) * pa[1] * pa[3] + 128;
            out[2] = (cr * std::cos(h) - cb * std::sin(h)) * pa[1] * pa[3] + 128;
        };
        if (rgbTarget) {
            const double full601[3][3] = {{1, 0, 1.402}, {1, -0.34414, -0.71414}, {1, 1.772, 0}};
            const double bt709[3][3] = {{1.164, 0, 1.793}, {1.164, -0.213, -0.534}, {1.164, 2.115, 0}};
            const auto &m = row.kind == Convert709 ? bt709 : full601;
            // These matrices have no constant column, so the offsets are subtracted first. BT.709
            // removes black and stretches: luma 235 gives 1.164 x 219 = 254.9, or 255. The
            // full-range BT.601 rows leave 235 as it is.
            const double black = row.kind == Convert709 ? 16 : 0;
            ForEach(made_.back(), true, [&](uint32_t x, uint32_t y, uint32_t &w) {
                uint32_t want = 0x111111;
                if (inside(x, y)) {
                    double yuv[3];
                    yuvAt(x, y, yuv);
                    uint32_t rgb[3];
                    for (int k = 0; k < 3; ++k)
                        rgb[k] = Channel((m[k][0] * (yuv[0] - black) + m[k][1] * (yuv[1] - 128) +
                                          m[k][2] * (yuv[2] - 128)) / 255);
                    want = rgb[0] << 16 | rgb[1] << 8 | rgb[2];
                }
                EXPECT_LE(Distance(w & 0xFFFFFF, want), inside(x, y) ? 2 : 0)
                    << x << "," << y << std::hex << " got " << w << " want " << want;
            });
            // The RGB target is finished here; what follows reads the target as YUY2 bytes.
            continue;
        }
        auto level = [](double v) { return int(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); };
        const auto bytes = Yuy2Bytes(made_.back());
        ASSERT_EQ(bytes.size(), 18u);
        for (uint32_t y = 0; y < 18; ++y)
            for (uint32_t x = 0; x < 20; x += 2) {
                int want[4] = {fill[0], fill[1], fill[2], fill[3]};
                double yuv[3];
                // Testing the even pixel is enough, since the drawn rectangles start and end on
                // even columns: both pixels of a pair are inside or neither is.
                if (inside(x, y)) {
                    yuvAt(x, y, yuv);
                    want[0] = level(yuv[0]), want[1] = level(yuv[1]), want[3] = level(yuv[2]);
                    // The same array is reused for the odd pixel after its chroma has been stored;
                    // from this call only the luma is taken.
                    yuvAt(x + 1, y, yuv);
                    want[2] = level(yuv[0]);
                }
                // Pairs outside must match the fill exactly. For the RGB source into packed pairs
                // that is the whole target, although the call has returned S_OK.
                for (int k = 0; k < 4; ++k)
                    EXPECT_LE(std::abs(int(bytes[y][2 * x + k]) - want[k]), inside(x, y) ? 2 : 0)
                        << "pair " << x << "," << y << " byte " << k << " got " << int(bytes[y][2 * x + k])
                        << " want " << want[k];
            }
    }
}

} // namespace
