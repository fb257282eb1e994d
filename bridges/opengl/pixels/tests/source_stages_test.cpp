// The source-side stages of the pixel engine on requests set up through the
// span helpers, against references the tests compute from GL's unpack,
// component and transfer rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "counting_alloc.h"
#include "gl_fixture.h"
#include "pixels/pixel_state.h"
#include "pixels/source_stages.h"
#include "pixels/span.h"

namespace gl_source_stages_test
{

// Values of the GL tokens used below by name. Tokens needed only once or twice, such as 0x8227 for
// GL_RG, stand as literals at their use.
enum : uint32_t {
    kRed = 0x1903, kRGB = 0x1907, kRGBA = 0x1908, kLuminance = 0x1909, kColourIndex = 0x1900,
    kDepth = 0x1902, kStencil = 0x1901, kDepthStencil = 0x84F9, kBitmap = 0x1A00,
    kByte = 0x1400, kUByte = 0x1401, kShort = 0x1402, kUShort = 0x1403, kInt = 0x1404, kUInt = 0x1405,
    kFloat = 0x1406, kHalf = 0x140B,
};

// Gives a float's bit pattern for comparison. Plain == cannot do this job: a NaN differs from
// itself, and -0.0 equals 0.0. The memcpy reads the bits without breaking the aliasing rules.
uint32_t BitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Base fixture: a live window context, one span request taken from it, and a float buffer that
// receives stage output. Request fields keep their values from one Run to the next inside a test,
// so a test must reset whatever an earlier step changed.
class GlSourceStages : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("SourceStagesGlWindow");
        // A fatal failure inside OpenWindowContext returns only from that call, so it has to be
        // checked here before gc_ is dereferenced.
        if (HasFatalFailure())
            return;
        gc_->error = 0;
        span_ = __glSpanRequest(gc_);
        __glResetSpanRequest(span_);
        // -77 is a sentinel that no test expects as a result. The first slot past a stage's output
        // must still hold it, which shows that the stage stopped in time. It proves this only if
        // no earlier Run wrote that slot, so tests refill the buffer before checking a shorter
        // output.
        out_.assign(4096, -77.0f);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the context is closed while the driver set up by the base class
        // is still there.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // A plain source of one row of n pixels, the pass the whole row.
    void Source(uint32_t format, uint32_t type, int32_t n, const void *data, int32_t components = 0)
    {
        ASSERT_TRUE(__glSetPlainSource(span_, format, type, n, 1, data));
        // pixelsPerPass is the pixel count a stage works through in one call, so one Run covers
        // the whole row.
        span_->pixelsPerPass = n;
        // Zero keeps the component count that __glSetPlainSource left. A nonzero value replaces
        // it, as the packed and depth-stencil tests need.
        if (components)
            span_->srcComponents = components;
    }
    // Output goes to the start of out_ each time, over the previous results. The input is passed
    // separately from span_->srcRow, so a test can feed any row or the output of another stage.
    void Run(__GlSpanStage stage, const void *in) { stage(gc_, span_, in, out_.data()); }
    __GlSpanInfo *span_ = nullptr;
    std::vector<float> out_;
};

// ---- Plain types -------------------------------------------------------------------

// GL's rule: c / (2^n - 1) unsigned, (2c + 1) / (2^n - 1) signed, formed
// with the single-precision reciprocal for 8 and 16 bits.
TEST_F(GlSourceStages, PlainTypesNormaliseByGlRules)
{
    // Each row mixes both ends of its type's range with values near the middle, where rounding
    // errors would show. All rows have seven entries because the loop below runs a fixed seven
    // pixels.
    const uint8_t ub[] = {0, 1, 127, 128, 254, 255, 3};
    const int8_t sb[] = {0, -128, 127, -1, 1, 64, -64};
    const uint16_t us[] = {0, 1, 65535, 32768, 7, 65534, 300};
    const int16_t ss[] = {0, -32768, 32767, -1, 5, -200, 1000};
    const uint32_t ui[] = {0, 0xFFFFFFFFu, 1, 0x80000000u, 12345, 0xFFFFFFFEu, 7};
    const int32_t si[] = {0, 0x7FFFFFFF, INT32_MIN, -1, 99, -99, 1 << 20};
    // The 8 and 16 bit reciprocals are rounded to float first and only then widened, while the 32
    // bit one stays a double. The products are formed in long double and rounded once to float.
    // The comparisons are exact, so another order of rounding could miss by one last bit.
    const long double k8 = float(1.0 / 255.0), k16 = float(1.0 / 65535.0), k32 = 1.0 / 4294967295.0;
    struct Case {
        uint32_t type;
        __GlSpanStage stage;
        const void *data;
        float (*ref)(const void *, int, long double);
        long double k;
    } cases[] = {
        {kUByte, __glUnpackSpan_UNSIGNED_BYTE, ub, [](const void *d, int i, long double) {
             // i[p] means the same as p[i] in C++. This lambda carries its own reciprocal and
             // ignores the third argument, hence the 0 in the case's k slot.
             return float(i[static_cast<const uint8_t *>(d)] * (long double)float(1.0 / 255.0)); }, 0},
        {kByte, __glUnpackSpan_BYTE, sb, [](const void *d, int i, long double k) {
             return float((2 * (long double)static_cast<const int8_t *>(d)[i] + 1) * k); }, k8},
        {kUShort, __glUnpackSpan_UNSIGNED_SHORT, us, [](const void *d, int i, long double k) {
             return float(static_cast<const uint16_t *>(d)[i] * k); }, k16},
        {kShort, __glUnpackSpan_SHORT, ss, [](const void *d, int i, long double k) {
             return float((2 * (long double)static_cast<const int16_t *>(d)[i] + 1) * k); }, k16},
        {kUInt, __glUnpackSpan_UNSIGNED_INT, ui, [](const void *d, int i, long double k) {
             return float(static_cast<const uint32_t *>(d)[i] * k); }, k32},
        {kInt, __glUnpackSpan_INT, si, [](const void *d, int i, long double k) {
             return float((2 * (long double)static_cast<const int32_t *>(d)[i] + 1) * k); }, k32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Source(kRed, c.type, 7, c.data);
        Run(c.stage, span_->srcRow);
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(out_[i], c.ref(c.data, i, c.k)) << i;
        // Each case writes exactly seven floats, so slot 7 keeps its sentinel through the whole
        // loop without a refill.
        EXPECT_EQ(out_[7], -77.0f);
    }
    // The named extremes.
    Source(kRed, kByte, 7, sb);
    Run(__glUnpackSpan_BYTE, span_->srcRow);
    // The signed rule has no exact zero: input 0 gives (2*0 + 1) / 255. In return both ends land
    // exactly, -128 on -255/255 = -1 and 127 on 255/255 = 1, with no clamp.
    EXPECT_EQ(out_[0], float(1.0 / 255.0));
    EXPECT_EQ(out_[1], -1.0f);
    EXPECT_EQ(out_[2], 1.0f);
    Source(kRed, kUInt, 7, ui);
    Run(__glUnpackSpan_UNSIGNED_INT, span_->srcRow);
    EXPECT_EQ(out_[1], 1.0f);
    Source(kRed, kInt, 7, si);
    Run(__glUnpackSpan_INT, span_->srcRow);
    EXPECT_EQ(out_[1], 1.0f);
    EXPECT_EQ(out_[2], -1.0f);
    // Raw converters keep the integer values.
    Source(kColourIndex, kShort, 7, ss);
    // Index data is not normalised. Every 16 bit integer fits a float's 24 bit significand, so the
    // comparison can be exact.
    Run(__glUnpackRawSpan_SHORT, span_->srcRow);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(out_[i], float(ss[i]));
    Source(kColourIndex, kUInt, 7, ui);
    Run(__glUnpackRawSpan_UNSIGNED_INT, span_->srcRow);
    // The literal itself rounds to 4294967296.0f, the nearest float, so the check asks for the
    // nearest float and not for the exact integer.
    EXPECT_EQ(out_[1], 4294967295.0f);
    Run(__glUnpackRawCountSpan, span_->srcRow);
    EXPECT_EQ(out_[4], 12345.0f);
}

// Row length, skips and alignment place the row; the converter reads it.
TEST_F(GlSourceStages, UnpackLayoutThenConvert)
{
    uint8_t image[4 * 16] = {};
    // The factor 7 is odd, so the 64 bytes all differ modulo 256, and a row read from a wrong
    // offset cannot match by chance.
    for (uint32_t i = 0; i < sizeof image; i++)
        image[i] = uint8_t(i * 7 + 3);
    Source(kRGB, kUByte, 3, image);
    // Five pixels of three bytes make 15, padded to a stride of 16 by the alignment of 8. Two
    // skipped rows and one skipped pixel put the first byte at 2 * 16 + 3 = 35. The two rows read
    // are the last two of the image.
    span_->srcRowLength = 5, span_->srcAlignment = 8, span_->srcSkipPixels = 1, span_->srcSkipRows = 2;
    span_->height = 2;
    // The layout has to be computed after the fields above are set, since srcRow and srcRowStride,
    // used below, are derived from them.
    ASSERT_TRUE(__glComputeUnpackLayout(span_));
    // Set after the layout call, so that the pass is three pixels whatever that call leaves in the
    // field.
    span_->pixelsPerPass = 3;
    // Rows of 15 bytes padded to 16; row 2, pixel 1 first.
    for (int row = 0; row < 2; row++) {
        Run(__glUnpackSpan_UNSIGNED_BYTE, span_->srcRow + row * span_->srcRowStride);
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(out_[i], __glUByteToFloat[image[(2 + row) * 16 + 3 + i]]) << row << " " << i;
    }
}

// ---- Bitmaps, swaps, shrinks ---------------------------------------------------------

TEST_F(GlSourceStages, BitmapRowsInEitherBitOrder)
{
    // Three bytes are needed for the largest offset: 11 pixels from bit 0 end inside byte 1, from
    // bit 5 they end exactly at the end of byte 1, and from bit 6 the last one is the first bit of
    // byte 2.
    const uint8_t bits[] = {0xA5, 0x3C, 0xF0};
    for (int lsb = 0; lsb < 2; lsb++)
        for (int offset : {0, 5, 6}) {
            SCOPED_TRACE(lsb * 10 + offset);
            Source(kColourIndex, kBitmap, 11, bits);
            span_->srcLsbFirst = lsb, span_->srcBitOffset = offset;
            Run(__glUnpackBitmapSpanDirect, bits);
            for (int p = 0; p < 11; p++) {
                // Splits the bit position into byte and bit. With offset 6, pixel 10 is at 16,
                // byte 2, k = 0: in 0xF0 the mask 0x80 finds a set bit when MSB comes first, while
                // the mask 1 finds a clear one when LSB comes first.
                const int at = offset + p, k = at % 8;
                const bool set = bits[at / 8] & (lsb ? 1 << k : 0x80 >> k);
                EXPECT_EQ(out_[p], set ? 1.0f : 0.0f) << p;
            }
            EXPECT_EQ(out_[11], -77.0f);
        }
    // Offset 5, LSB first: pixel 0 is bit 5 of byte 0, pixel 3 bit 0 of byte 1.
    const uint8_t probe[] = {0x20, 0x01};
    Source(kColourIndex, kBitmap, 4, probe);
    span_->srcLsbFirst = 1, span_->srcBitOffset = 5;
    Run(__glUnpackBitmapSpanDirect, probe);
    EXPECT_EQ(out_[0], 1.0f);
    EXPECT_EQ(out_[1], 0.0f);
    EXPECT_EQ(out_[3], 1.0f);
    // Three pixels from bit 6 read one bit of the second byte and no more.
    out_.assign(4096, -77.0f);
    // The two low bits of 0x03 give pixels 0 and 1. Pixel 2 is the top bit of 0x01, which is
    // clear, whereas its low bit is set, so a wrong bit order in the second byte would yield 1
    // instead of 0.
    const uint8_t two[] = {0x03, 0x01, 0xFF};
    Source(kColourIndex, kBitmap, 3, two);
    span_->srcLsbFirst = 0, span_->srcBitOffset = 6;
    Run(__glUnpackBitmapSpanDirect, two);
    EXPECT_EQ(out_[0], 1.0f);
    EXPECT_EQ(out_[1], 1.0f);
    EXPECT_EQ(out_[2], 0.0f);
    EXPECT_EQ(out_[3], -77.0f);
}

TEST_F(GlSourceStages, ZoomedBitmapKeepsThePixelsTheTableNames)
{
    const uint8_t bits[] = {0xB6, 0x5A}; // MSB first: 1011 0110 0101 1010
    Source(kColourIndex, kBitmap, 16, bits);
    span_->srcLsbFirst = 0, span_->srcBitOffset = 0;
    // Each entry is the distance from one kept pixel to the next, and pixel 0 is kept without an
    // entry of its own. The steps add up to 16, the pixels in the pass, so the last one leads just
    // past the row.
    const int32_t steps[] = {2, 3, 1, 4, 2, 4};
    std::memcpy(span_->zoomRunTable, steps, sizeof steps);
    Run(__glUnpackBitmapSpan, bits);
    // Kept source pixels: 0, 2, 5, 6, 10, 12.
    const int kept[] = {0, 2, 5, 6, 10, 12};
    for (int k = 0; k < 6; k++) {
        const int p = kept[k];
        // Traced through the two bytes, the kept pixels read 1, 1, 1, 1, 0, 1.
        EXPECT_EQ(out_[k], (bits[p / 8] & (0x80 >> (p % 8))) ? 1.0f : 0.0f) << k;
    }
    EXPECT_EQ(out_[6], -77.0f);
}

TEST_F(GlSourceStages, SwapsAndShrinks)
{
    const uint16_t shorts[] = {0x1234, 0xABCD, 0x00FF, 0x8001, 0x0102, 0x0304};
    Source(0x8227, kUShort, 3, shorts); // GL_RG
    std::vector<uint16_t> swapped(8, 0);
    // The swap counts elements, not pixels: three pixels of two components make six 16 bit values,
    // so 0x1234 becomes 0x3412 and the seventh slot stays 0.
    __glSwapSpan2(gc_, span_, shorts, swapped.data());
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(swapped[i], uint16_t((shorts[i] >> 8) | (shorts[i] << 8))) << i;
    EXPECT_EQ(swapped[6], 0);

    // Eight-byte depth-stencil pairs: both words swapped, each on its own.
    const uint8_t pairs[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Source(kDepthStencil, 0x8DAD, 2, pairs);
    uint8_t out[20] = {};
    __glSwapSpan4(gc_, span_, pairs, out);
    const uint8_t want[16] = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13};
    EXPECT_EQ(std::memcmp(out, want, 16), 0);
    EXPECT_EQ(out[16], 0);

    // Shrink by the zoom table: kept pixels 0, 2, 3 of five RGB8 pixels.
    uint8_t rgb[15];
    for (int i = 0; i < 15; i++)
        rgb[i] = uint8_t(i);
    Source(kRGB, kUByte, 5, rgb);
    // After pixels 0, 2 and 3 the last step of 2 passes over pixel 4 and ends at the five pixels
    // of the row. Three kept pixels of three bytes make nine output bytes.
    const int32_t steps[] = {2, 1, 2};
    std::memcpy(span_->zoomRunTable, steps, sizeof steps);
    uint8_t kept[12] = {};
    __glShrinkSpan(gc_, span_, rgb, kept);
    const uint8_t wantKept[9] = {0, 1, 2, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(kept, wantKept, 9), 0);
    EXPECT_EQ(kept[9], 0);
    // Swap and shrink of 4-byte elements.
    const uint32_t words[] = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    Source(kRed, kUInt, 4, words);
    // Only the first two table entries are replaced, and the 2 from the shrink above stays in the
    // third. Since 3 + 1 already covers the four pixels, the stage must stop there, which the
    // untouched shrunk[2] confirms.
    const int32_t two[] = {3, 1};
    std::memcpy(span_->zoomRunTable, two, sizeof two);
    uint32_t shrunk[3] = {};
    __glSwapShrinkSpan4(gc_, span_, words, shrunk);
    EXPECT_EQ(shrunk[0], 0x04030201u);
    EXPECT_EQ(shrunk[1], 0x100F0E0Du);
    EXPECT_EQ(shrunk[2], 0u);
}

// ---- Half floats and the small-float types -------------------------------------------

// References as bits: a float passed by value may lose a NaN's pattern.
uint32_t HalfReference(uint16_t h)
{
    // A half has a sign bit, five exponent bits biased by 15 and ten mantissa bits.
    const int e = (h >> 10) & 31, m = h & 1023;
    const long double sign = (h & 0x8000) ? -1.0L : 1.0L;
    // Every NaN is expected as the single pattern 0x7F800001, so the half's sign and payload are
    // dropped. Infinity keeps its sign.
    if (e == 31)
        return m ? 0x7F800001u : BitsOf(float(sign * INFINITY));
    // Exponent 0 covers zero and the subnormals, which have no hidden leading one: the value is m
    // * 2^-24. The sign is multiplied in, so 0x8000 gives -0.0, which the comparison of bits tells
    // from 0.0.
    if (e == 0)
        return BitsOf(float(sign * std::ldexp((long double)m, -24)));
    // Normal numbers: 0xC500 has e = 17 and m = 256, which gives -(1 + 256/1024) * 2^2 = -5.
    return BitsOf(float(sign * std::ldexp(1.0L + m / 1024.0L, e - 15)));
}

TEST_F(GlSourceStages, EveryHalfValue)
{
    std::vector<uint16_t> all(65536);
    for (uint32_t i = 0; i < 65536; i++)
        all[i] = uint16_t(i);
    out_.assign(65536 + 4, -77.0f);
    // All 65536 patterns go through in eight passes of 8192. Each pass writes from the start of
    // out_, so results are indexed by i and the source half by base + i.
    for (uint32_t base = 0; base < 65536; base += 8192) {
        Source(kRed, kHalf, 8192, all.data() + base);
        Run(__glUnpackSpan_HALF_FLOAT, all.data() + base);
        // ASSERT stops at the first mismatch and prints the half in hex, where EXPECT could print
        // thousands of failures.
        for (uint32_t i = 0; i < 8192; i++)
            ASSERT_EQ(BitsOf(out_[i]), HalfReference(uint16_t(base + i))) << std::hex << base + i;
    }
    // Minus infinity, a NaN with its sign bit set, and the smallest subnormal. The second must
    // come out as 0x7F800001, without the sign.
    const uint16_t named[] = {0xFC00, 0xFE00, 0x0001};
    Source(kRed, kHalf, 3, named);
    Run(__glUnpackSpan_HALF_FLOAT, named);
    EXPECT_EQ(out_[0], -INFINITY);
    EXPECT_EQ(BitsOf(out_[1]), 0x7F800001u);
    EXPECT_EQ(out_[2], std::ldexp(1.0f, -24));
}

// Reference for the unsigned 11 and 10 bit floats, which have 6 and 5 mantissa bits under a five
// bit exponent and no sign. Example with 6 bits: 0x3E0 has e = 15 and m = 32, so it is 1 + 32/64 =
// 1.5.
uint32_t SmallFloatReference(uint32_t field, int mantissaBits)
{
    const uint32_t m = field & ((1u << mantissaBits) - 1), e = field >> mantissaBits;
    if (e == 31)
        return m ? 0x7F800001u : 0x7F800000u;
    // Zero and subnormals again lack the hidden one. The scale is 2^-14 for the lowest exponent,
    // divided by 2^mantissaBits.
    if (e == 0)
        return BitsOf(float(std::ldexp((long double)m, -14 - mantissaBits)));
    return BitsOf(float(std::ldexp(1.0L + (long double)m / (1u << mantissaBits), int(e) - 15)));
}

TEST_F(GlSourceStages, SharedExponentAndSmallFloats)
{
    std::vector<uint32_t> words;
    // The multiplier is odd and the product wraps modulo 2^32, so the 257 words are distinct and
    // spread over all three fields. The first one is zero.
    for (uint32_t i = 0; i < 257; i++)
        words.push_back(i * 0x9E3779B1u);
    words.push_back(0xF8000000u | (31u << 17) | (31u << 6) | (31u << 27 >> 5)); // filled below
    // The exponents of the three fields sit in bits 6 to 10, 17 to 21 and 27 to 31. With every
    // mantissa 0, all three components are infinite.
    words.back() = (31u << 27) | (31u << 17) | (31u << 6);                      // every exponent 31, mantissa 0
    const int n = int(words.size());
    Source(kRGB, 0x8C3B, n, words.data(), 3);
    Run(__glUnpackSpan_UNSIGNED_INT_10F_11F_11F_REV, words.data());
    for (int i = 0; i < n; i++) {
        const uint32_t w = words[i];
        // Red is in the low 11 bits, green in the next 11 and blue in the top 10, hence the 5 bit
        // mantissa for blue alone.
        EXPECT_EQ(BitsOf(out_[3 * i]), SmallFloatReference(w & 0x7FF, 6)) << i;
        EXPECT_EQ(BitsOf(out_[3 * i + 1]), SmallFloatReference((w >> 11) & 0x7FF, 6)) << i;
        EXPECT_EQ(BitsOf(out_[3 * i + 2]), SmallFloatReference(w >> 22, 5)) << i;
    }
    EXPECT_EQ(out_[3 * (n - 1)], INFINITY);
    EXPECT_EQ(out_[3 * (n - 1) + 1], INFINITY);
    EXPECT_EQ(out_[3 * (n - 1) + 2], INFINITY);

    Source(kRGB, 0x8C3E, n, words.data(), 3);
    Run(__glUnpackSpan_UNSIGNED_INT_5_9_9_9_REV, words.data());
    for (int i = 0; i < n; i++) {
        const uint32_t w = words[i];
        const int e = int(w >> 27);
        // Shared exponent: each nine bit mantissa is scaled by 2^(e - 15 - 9). There is no hidden
        // one, and exponent 31 is an ordinary value here, not infinity or NaN, so one formula
        // covers all words.
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(out_[3 * i + c], float(std::ldexp((long double)((w >> (9 * c)) & 511), e - 24))) << i;
    }
    // The first word has the highest exponent with zero mantissas and must give 0. The second has
    // e = 17 and a red mantissa of 511, which gives 511 * 2^-7 = 511/128.
    const uint32_t named[] = {31u << 27, (17u << 27) | 511u};
    Source(kRGB, 0x8C3E, 2, named, 3);
    Run(__glUnpackSpan_UNSIGNED_INT_5_9_9_9_REV, named);
    EXPECT_EQ(out_[0], 0.0f);
    EXPECT_EQ(out_[1], 0.0f);
    EXPECT_EQ(out_[2], 0.0f);
    EXPECT_EQ(out_[3], 511.0f / 128.0f);
}

// ---- Packed types --------------------------------------------------------------------

struct PackedCase {
    uint32_t type;
    __GlSpanStage stage;
    // Size of one packed pixel: 1, 2 or 4. It sets both the number of bits walked and how much of
    // a 32 bit value is copied per pixel.
    uint32_t bytes;
    int fields[4][2]; // high, low bit in output order
    // Number of rows of fields in use, which is also the number of floats written per pixel.
    int count;
};

// Runs each packed converter twice. The walking single bit shows which field, and which place in
// it, each bit belongs to. The second pass then takes every field through all its values.
TEST_F(GlSourceStages, PackedTypesWalkingOne)
{
    const PackedCase cases[] = {
        {0x8032, __glUnpackSpan_UNSIGNED_BYTE_3_3_2, 1, {{7, 5}, {4, 2}, {1, 0}}, 3},
        {0x8362, __glUnpackSpan_UNSIGNED_BYTE_2_3_3_REV, 1, {{2, 0}, {5, 3}, {7, 6}}, 3},
        {0x8363, __glUnpackSpan_UNSIGNED_SHORT_5_6_5, 2, {{15, 11}, {10, 5}, {4, 0}}, 3},
        {0x8364, __glUnpackSpan_UNSIGNED_SHORT_5_6_5_REV, 2, {{4, 0}, {10, 5}, {15, 11}}, 3},
        {0x8033, __glUnpackSpan_UNSIGNED_SHORT_4_4_4_4, 2, {{15, 12}, {11, 8}, {7, 4}, {3, 0}}, 4},
        {0x8365, __glUnpackSpan_UNSIGNED_SHORT_4_4_4_4_REV, 2, {{3, 0}, {7, 4}, {11, 8}, {15, 12}}, 4},
        {0x8034, __glUnpackSpan_UNSIGNED_SHORT_5_5_5_1, 2, {{15, 11}, {10, 6}, {5, 1}, {0, 0}}, 4},
        {0x8366, __glUnpackSpan_UNSIGNED_SHORT_1_5_5_5_REV, 2, {{4, 0}, {9, 5}, {14, 10}, {15, 15}}, 4},
        {0x8035, __glUnpackSpan_UNSIGNED_INT_8_8_8_8, 4, {{31, 24}, {23, 16}, {15, 8}, {7, 0}}, 4},
        {0x8367, __glUnpackSpan_UNSIGNED_INT_8_8_8_8_REV, 4, {{7, 0}, {15, 8}, {23, 16}, {31, 24}}, 4},
        {0x8036, __glUnpackSpan_UNSIGNED_INT_10_10_10_2, 4, {{31, 22}, {21, 12}, {11, 2}, {1, 0}}, 4},
        {0x8368, __glUnpackSpan_UNSIGNED_INT_2_10_10_10_REV, 4, {{9, 0}, {19, 10}, {29, 20}, {31, 30}}, 4},
        {0x1FFFF, __glUnpackSpan_UNSIGNED_BYTE_4_4, 1, {{3, 0}, {7, 4}}, 2},
    };
    for (const PackedCase &c : cases) {
        SCOPED_TRACE(c.type);
        // One pixel per bit, each with only that bit set, then all ones.
        const int bits = int(c.bytes * 8), n = bits + 1;
        std::vector<uint8_t> data(size_t(n) * c.bytes, 0);
        for (int b = 0; b < bits; b++) {
            const uint32_t v = 1u << b;
            // Copies the low c.bytes bytes of v, which are its first bytes in memory on a
            // little-endian host. The read back into a zeroed word below relies on the same order.
            std::memcpy(&data[size_t(b) * c.bytes], &v, c.bytes);
        }
        std::memset(&data[size_t(bits) * c.bytes], 0xFF, c.bytes);
        // These cases fill the request by hand instead of calling Source, so type, count and
        // components must all be set before the stage runs.
        span_->srcType = c.type;
        span_->pixelsPerPass = n;
        span_->srcComponents = c.count;
        Run(c.stage, data.data());
        for (int p = 0; p < n; p++) {
            uint32_t v = 0;
            std::memcpy(&v, &data[size_t(p) * c.bytes], c.bytes);
            for (int f = 0; f < c.count; f++) {
                const int hi = c.fields[f][0], lo = c.fields[f][1], width = hi - lo + 1;
                const uint32_t field = (v >> lo) & ((1u << width) - 1u);
                // A field is divided by its largest value. A five bit field with only its top bit
                // set gives 16/31, and a two bit one gives 2/3. Fields are at most ten bits wide,
                // so the shift in the mask stays within range.
                const float want = float((long double)field / (long double)((1u << width) - 1u));
                EXPECT_EQ(out_[size_t(p) * c.count + f], want) << p << " " << f;
            }
        }
        EXPECT_EQ(out_[size_t(n) * c.count], -77.0f);
        // The next pass may write fewer floats, and its sentinel slot would otherwise hold a
        // result of this one.
        out_.assign(4096, -77.0f);

        // Every value of every field, each field holding v's low bits.
        int widest = 0;
        for (int f = 0; f < c.count; f++)
            widest = std::max(widest, c.fields[f][0] - c.fields[f][1] + 1);
        // The widest field sets the number of pixels. Ten bits give 1024 pixels of four
        // components, exactly the 4096 floats of out_, so a wider field would need a larger
        // buffer.
        const int values = 1 << widest;
        std::vector<uint8_t> every(size_t(values) * c.bytes, 0);
        for (int v = 0; v < values; v++) {
            uint32_t e = 0;
            for (int f = 0; f < c.count; f++) {
                const int width = c.fields[f][0] - c.fields[f][1] + 1;
                // Narrow fields repeat while the widest counts up. In 5_6_5, v = 40 puts 40 in the
                // six bit field and 40 & 31 = 8 in the five bit ones.
                e |= (uint32_t(v) & ((1u << width) - 1u)) << c.fields[f][1];
            }
            std::memcpy(&every[size_t(v) * c.bytes], &e, c.bytes);
        }
        span_->pixelsPerPass = values;
        Run(c.stage, every.data());
        for (int v = 0; v < values; v++)
            for (int f = 0; f < c.count; f++) {
                const int width = c.fields[f][0] - c.fields[f][1] + 1;
                const uint32_t field = uint32_t(v) & ((1u << width) - 1u);
                ASSERT_EQ(out_[size_t(v) * c.count + f],
                          float((long double)field / (long double)((1u << width) - 1u)))
                    << v << " " << f;
            }
        out_.assign(4096, -77.0f);
    }
}

TEST_F(GlSourceStages, DepthAndDepthStencilWords)
{
    // The first word has all depth bits set and stencil 0x7B, so that depth must be exactly 1.0
    // while the stencil comes out as the plain number 123, not normalised.
    const uint32_t words[] = {0xFFFFFF00u | 0x7Bu, 0x00000100u, 0x12345678u, 0, 0xFFFFFFFFu};
    const long double k24 = 1.0 / 16777215.0;
    Source(kDepthStencil, 0x84FA, 5, words, 2);
    Run(__glUnpackSpan_UNSIGNED_INT_24_8, words);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(out_[2 * i], float((long double)(words[i] >> 8) * k24)) << i;
        EXPECT_EQ(out_[2 * i + 1], float(words[i] & 0xFF)) << i;
    }
    EXPECT_EQ(out_[0], 1.0f);
    Source(kDepth, 0x2FFFF, 5, words, 1);
    Run(__glUnpackSpan_UNSIGNED_INT_24, words);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(out_[i], float((long double)(words[i] & 0xFFFFFF) * k24)) << i;
    // Same words and same request, but now the depth is in the top 24 bits. 0x00000100 gives
    // 256/16777215 with the converter above and 1/16777215 with this one.
    Run(__glUnpackSpan_UNSIGNED_INT_24_HIGH, words);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(out_[i], float((long double)(words[i] >> 8) * k24)) << i;
    // Pairs of a float depth and a word with the stencil in its low byte. The upper 24 bits must
    // be ignored: 0xABCDEF17 gives 0x17 = 23 and 0x1FF gives 255. The NaN depth must keep its
    // exact bits, so it is compared as an integer.
    const uint32_t pairs[] = {BitsOf(0.25f), 0xABCDEF17u, 0x7FC01234u, 0x000001FFu};
    Source(kDepthStencil, 0x8DAD, 2, pairs, 2);
    Run(__glUnpackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV, pairs);
    EXPECT_EQ(out_[0], 0.25f);
    EXPECT_EQ(out_[1], 23.0f);
    EXPECT_EQ(BitsOf(out_[2]), 0x7FC01234u);
    EXPECT_EQ(out_[3], 255.0f);
}

// ---- Block rows -----------------------------------------------------------------------

// A one-channel block whose sixteen texels all take value0 (index 0).
void FlatChannelBlock(uint8_t *block, uint8_t value)
{
    // Bytes 0 and 1 are the two end values. Bytes 2 to 4 index texels 0 to 7 and bytes 5 to 7
    // texels 8 to 15, three bits each, so zeroed indices make all texels take byte 0.
    std::memset(block, 0, 8);
    block[0] = value;
    // The exclusive or with a nonzero constant makes the second end value differ from the first
    // for any input, so a texel that picks the wrong index is noticed. For 10 it is 95.
    block[1] = uint8_t(value ^ 0x55);
}

TEST_F(GlSourceStages, BlockRowOfWidthFiveCopiesTheFirstColumnOfTheLastBlock)
{
    uint8_t blocks[16];
    FlatChannelBlock(blocks, 10);
    FlatChannelBlock(blocks + 8, 200);
    // Texel (1, 2) of the first block, texel 9 of the second index group,
    // takes index 1: value1.
    blocks[5] = uint8_t(1u << 3);
    // The 0xEE filler is the byte counterpart of the float sentinel.
    std::vector<uint8_t> rows(64, 0xEE);
    Source(kLuminance, 0x5FFFFF, 5, blocks);
    // Five pixels reach into a second block, of which only column 0 lies inside the image.
    span_->width = 5;
    __glDecodeBlockRow_ONE_CHANNEL(gc_, span_, blocks, rows.data());
    for (int r = 0; r < 4; r++)
        for (int x = 0; x < 5; x++) {
            // Rows are packed five bytes apart. Column 4 comes from the second block, and the one
            // texel with index 1 lies at row 2, column 1.
            const uint8_t want = x == 4 ? 200 : (r == 2 && x == 1) ? uint8_t(10 ^ 0x55) : 10;
            EXPECT_EQ(rows[r * 5 + x], want) << r << " " << x;
        }
    EXPECT_EQ(rows[20], 0xEE);
    // The decoded bytes now become the input of the float stage: four rows of five make one pass
    // of 20 one-component pixels.
    span_->pixelsPerPass = 20;
    span_->srcComponents = 1;
    Run(__glBlockBytesToFloatSpan, rows.data());
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(out_[i], __glUByteToFloat[rows[i]]) << i;
    EXPECT_EQ(out_[20], -77.0f);
}

TEST_F(GlSourceStages, SignedBlockBytes)
{
    // Block bytes follow c / 127 with a clamp, unlike the plain signed type: 0 stays exactly 0,
    // and both -127 and -128 give -1.
    const int8_t bytes[] = {-128, -127, 127, 0, 1, -1, 64};
    span_->pixelsPerPass = 7;
    span_->srcComponents = 1;
    Run(__glSignedBlockBytesToFloatSpan, bytes);
    EXPECT_EQ(out_[0], -1.0f);
    EXPECT_EQ(out_[1], -1.0f);
    EXPECT_EQ(out_[2], 1.0f);
    for (int i = 3; i < 7; i++)
        EXPECT_EQ(out_[i], float((long double)bytes[i] / 127.0L)) << i;
    EXPECT_EQ(out_[7], -77.0f);
    // Two-channel signed: the block's first byte of each channel, index 0.
    uint8_t block[16] = {};
    // Each channel has its own eight byte half, so bytes 0 and 8 are the first end values of the
    // two channels, -128 and 127. All indices are 0, so every texel takes them.
    block[0] = 0x80, block[8] = 0x7F;
    std::vector<uint8_t> rows(64, 0);
    span_->width = 4;
    __glDecodeBlockRow_SIGNED_TWO_CHANNELS(gc_, span_, block, rows.data());
    // One 4x4 block of two channels gives 32 floats. Slot 31 is the second channel of the last
    // texel, which shows that the whole block was written.
    span_->pixelsPerPass = 16, span_->srcComponents = 2;
    Run(__glSignedBlockBytesToFloatSpan, rows.data());
    EXPECT_EQ(out_[0], -1.0f);
    EXPECT_EQ(out_[1], 1.0f);
    EXPECT_EQ(out_[31], 1.0f);
}

TEST_F(GlSourceStages, GatherAndCopy)
{
    uint8_t image[6 * 8];
    for (int i = 0; i < 48; i++)
        image[i] = uint8_t(i);
    Source(kRGBA, kUByte, 8, image);
    // Overrides the row that Source described: one pixel of four bytes is taken from each of four
    // rows 12 bytes apart. Starting at byte 4, the last one read is 4 + 36 + 3 = 43, inside the 48
    // byte image.
    span_->width = 1, span_->srcRowStride = 12, span_->srcPixelStride = 4;
    uint8_t out[20] = {};
    __glGatherBlockRows(gc_, span_, image + 4, out);
    // The four pixels must end up packed together, four bytes per row and without the source
    // stride.
    for (int r = 0; r < 4; r++)
        for (int b = 0; b < 4; b++)
            EXPECT_EQ(out[r * 4 + b], image[4 + r * 12 + b]);
    EXPECT_EQ(out[16], 0);
    // The copy length is the product of the three fields, 3 * 4 * 1 = 12 bytes.
    span_->pixelsPerPass = 3, span_->srcComponents = 4, span_->srcElementSize = 1;
    uint8_t copy[16] = {};
    __glCopySpan(gc_, span_, image, copy);
    EXPECT_EQ(std::memcmp(copy, image, 12), 0);
    EXPECT_EQ(copy[12], 0);
}

// ---- Components -----------------------------------------------------------------------

TEST_F(GlSourceStages, ExpansionsReductionsSelections)
{
    // Twenty different values, none of them 0 or 1, so a swapped component or a misplaced constant
    // cannot pass unnoticed.
    const float in[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.1f, 1.2f, 1.3f,
                        1.4f, 1.5f, 1.6f, 1.7f, 1.8f, 1.9f, 2.0f, 2.1f};
    const float K = -5.0f; // marks a constant slot
    // Per stage: input floats per pixel, output floats per pixel, and for
    // each output slot the input slot it takes (or a constant 0 / 1).
    struct Case {
        const char *name;
        __GlSpanStage stage;
        int inPer, outPer;
        float map[4]; // >= 0: input slot, -1: 0.0, -2: 1.0
    } cases[] = {
        {"red", __glExpandSpan_RED, 1, 4, {0, -1, -1, -2}},
        {"green", __glExpandSpan_GREEN, 1, 4, {-1, 0, -1, -2}},
        {"blue", __glExpandSpan_BLUE, 1, 4, {-1, -1, 0, -2}},
        {"alpha", __glExpandSpan_ALPHA, 1, 4, {-1, -1, -1, 0}},
        {"rg", __glExpandSpan_RG, 2, 4, {0, 1, -1, -2}},
        {"rgb", __glExpandSpan_RGB, 3, 4, {0, 1, 2, -2}},
        {"bgr", __glExpandSpan_BGR, 3, 4, {2, 1, 0, -2}},
        {"bgra", __glSelectSpan_BGRA, 4, 4, {2, 1, 0, 3}},
        {"abgr", __glSelectSpan_ABGR, 4, 4, {3, 2, 1, 0}},
        {"luminance", __glExpandSpan_LUMINANCE, 1, 4, {0, 0, 0, -2}},
        {"luminance alpha", __glExpandSpan_LUMINANCE_ALPHA, 2, 4, {0, 0, 0, 1}},
        {"intensity", __glExpandSpan_INTENSITY, 1, 4, {0, 0, 0, 0}},
        {"red only", __glRedOnlySpan, 4, 4, {0, -1, -1, -2}},
        {"red alpha only", __glRedAlphaOnlySpan, 4, 4, {0, -1, -1, 3}},
        {"reduce rgb", __glReduceSpan_RGB, 4, 4, {0, 1, 2, -2}},
        {"reduce alpha", __glReduceSpan_ALPHA, 4, 4, {-1, -1, -1, 3}},
        {"reduce luminance", __glReduceSpan_LUMINANCE, 4, 4, {0, 0, 0, -2}},
        {"reduce luminance alpha", __glReduceSpan_LUMINANCE_ALPHA, 4, 4, {0, 0, 0, 3}},
        {"reduce intensity", __glReduceSpan_INTENSITY, 4, 4, {0, 0, 0, 0}},
        {"select red", __glSelectSpan_RED, 4, 1, {0}},
        {"select green", __glSelectSpan_GREEN, 4, 1, {1}},
        {"select blue", __glSelectSpan_BLUE, 4, 1, {2}},
        {"select alpha", __glSelectSpan_ALPHA, 4, 1, {3}},
        {"select rg", __glSelectSpan_RG, 4, 2, {0, 1}},
        {"select rgb", __glSelectSpan_RGB, 4, 3, {0, 1, 2}},
        {"select bgr", __glSelectSpan_BGR, 4, 3, {2, 1, 0}},
        {"select luminance", __glSelectSpan_LUMINANCE, 4, 1, {0}},
        {"select luminance alpha", __glSelectSpan_LUMINANCE_ALPHA, 4, 2, {0, 3}},
    };
    (void)K;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Works out at five pixels for every input width in the table. At four floats per pixel
        // that uses all 20 inputs, so a wider input needs more data or a lower count.
        const int n = 20 / c.inPer > 5 ? 5 : 20 / c.inPer;
        span_->pixelsPerPass = n;
        out_.assign(4096, -77.0f);
        Run(c.stage, in);
        for (int p = 0; p < n; p++)
            for (int k = 0; k < c.outPer; k++) {
                const float m = c.map[k];
                // The slot numbers are small integers, exact as floats, so == is reliable.
                // Example: for "bgr", pixel 1, output 0 takes input slot 2, which is in[3 + 2] =
                // 0.6.
                const float want = m == -1 ? 0.0f : m == -2 ? 1.0f : in[p * c.inPer + int(m)];
                EXPECT_EQ(out_[p * c.outPer + k], want) << p << " " << k;
            }
        EXPECT_EQ(out_[n * c.outPer], -77.0f);
    }
}

TEST_F(GlSourceStages, LuminanceOfAReadAndOfATextureLevel)
{
    // A luminance level read back as RGBA: (l, 0, 0, 1).
    const float level[] = {0.25f, 0.5f};
    span_->pixelsPerPass = 2;
    std::vector<float> rgba(8);
    // Expansion gives (l, l, l, 1), and the red-only stage then clears green and blue. The
    // intermediate needs its own buffer because Run writes to out_.
    __glExpandSpan_LUMINANCE(gc_, span_, level, rgba.data());
    Run(__glRedOnlySpan, rgba.data());
    const float want[] = {0.25f, 0, 0, 1, 0.5f, 0, 0, 1};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out_[i], want[i]) << i;
    // ReadPixels averages green + red + blue in extended precision.
    const float pixel[] = {0.3f, 0.6f, 0.9f, 1.0f, 1e-8f, 1.0f, 3e-8f, 0.5f};
    Run(__glSelectSpan_LUMINANCE_READ, pixel);
    EXPECT_NEAR(out_[0], 0.6f, 1e-7f);
    for (int p = 0; p < 2; p++) {
        const float *q = pixel + 4 * p;
        // The reference adds green, red and blue in that order and rounds once at the end. The
        // comparison is exact, so the order of the sum matters.
        EXPECT_EQ(out_[p], float(((long double)q[1] + q[0] + q[2]) / 3.0L)) << p;
    }
    // Two floats per pixel now: slots 1 and 3 are the alphas, which are passed on and not
    // averaged.
    Run(__glSelectSpan_LUMINANCE_ALPHA_READ, pixel);
    EXPECT_EQ(out_[1], 1.0f);
    EXPECT_EQ(out_[3], 0.5f);
    // glGetTexImage takes red.
    Run(__glSelectSpan_LUMINANCE, pixel);
    EXPECT_EQ(out_[0], 0.3f);
    // An intensity store keeps red in every component.
    const float store[] = {0.1f, 0.2f, 0.3f, 0.4f};
    span_->pixelsPerPass = 1;
    Run(__glReduceSpan_INTENSITY, store);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out_[i], 0.1f);
}

TEST_F(GlSourceStages, ClampsLeaveNaNAlone)
{
    const float nan = std::nanf("");
    const float in[] = {-3.0f, 3.0f, 0.5f, -0.5f, nan, 1.0f, -1.0f, 0.0f};
    // The clamps take their width from dstComponents, not srcComponents: 2 * 4 covers all eight
    // inputs.
    span_->pixelsPerPass = 2, span_->dstComponents = 4;
    Run(__glClampSpan, in);
    const float unsignedWant[] = {0.0f, 1.0f, 0.5f, 0.0f, nan, 1.0f, 0.0f, 0.0f};
    Run(__glClampSpan, in);
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(out_[i] == unsignedWant[i] || (std::isnan(out_[i]) && std::isnan(unsignedWant[i]))) << i;
    Run(__glClampSignedSpan, in);
    const float signedWant[] = {-1.0f, 1.0f, 0.5f, -0.5f, nan, 1.0f, -1.0f, 0.0f};
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(out_[i] == signedWant[i] || (std::isnan(out_[i]) && std::isnan(signedWant[i]))) << i;
    // In front of a pack stage: pixelsPerPass x dstComponents floats only.
    span_->dstComponents = 3;
    // Six floats are expected now, and slots 6 and 7 still hold results of the eight-float run, so
    // the sentinel has to be put back.
    out_.assign(4096, -77.0f);
    Run(__glClampSpan, in);
    EXPECT_EQ(out_[5], 1.0f);
    EXPECT_EQ(out_[6], -77.0f);
}

// ---- Pixel transfer --------------------------------------------------------------------

class GlTransferStages : public GlSourceStages
{
  protected:
    void SetUp() override
    {
        GlSourceStages::SetUp();
        if (HasFatalFailure())
            return;
        // The tests write straight into the context's transfer state and map table, so both are
        // saved whole. For the maps this copies sizes and pointers, not the tables behind them.
        saved_ = gc_->pixel.transfer;
        std::memcpy(savedMaps_, gc_->pixel.maps, sizeof savedMaps_);
        ASSERT_NE(gc_->drawDrawable, nullptr);
        // The index and stencil stages depend on these two words: the tests set them to 8 and then
        // find shifts limited to 8 places.
        savedColourBits_ = gc_->drawDrawable->config.words[19];
        savedStencilBits_ = gc_->drawDrawable->config.words[26];
    }
    void TearDown() override
    {
        // Everything goes back before the base TearDown closes the context, so the context never
        // sees tables that lived on a test's stack.
        if (gc_) {
            gc_->pixel.transfer = saved_;
            std::memcpy(gc_->pixel.maps, savedMaps_, sizeof savedMaps_);
            if (gc_->drawDrawable) {
                gc_->drawDrawable->config.words[19] = savedColourBits_;
                gc_->drawDrawable->config.words[26] = savedStencilBits_;
            }
            // The derived flags have to be brought back in line with the restored state.
            __glUpdatePixelTransferFlags(gc_);
        }
        GlSourceStages::TearDown();
    }
    // A map the test owns (restored before the context frees its own).
    void Map(uint32_t index, int32_t size, void *table) { gc_->pixel.maps[index] = {size, table}; }
    // Returns a reference, so T() = saved_ resets the whole transfer state in one assignment.
    __GlPixelTransferState &T() { return gc_->pixel.transfer; }
    __GlPixelTransferState saved_{};
    __GlPixelMap savedMaps_[kGlPixelMaps]{};
    uint32_t savedColourBits_ = 0, savedStencilBits_ = 0;
};

TEST_F(GlTransferStages, ColourScaleBiasAndMaps)
{
    T().scale[0] = 2.0f;
    // The colour stages are run after this call, which brings the derived flags up to date with
    // the scale, bias and map switch just written.
    __glUpdatePixelTransferFlags(gc_);
    const float red[] = {0.75f};
    span_->pixelsPerPass = 1;
    Run(__glTransferStageRed, red);
    EXPECT_EQ(out_[0], 1.5f); // not clamped
    EXPECT_EQ(out_[1], 0.0f);
    EXPECT_EQ(out_[3], 1.0f);

    // A two-entry R_TO_R map, ties to even.
    T().scale[0] = 1.0f;
    T().mapColor = 1;
    float two[] = {10.0f, 20.0f};
    float ones[] = {1.0f};
    // A map of one entry gives that entry for any input, so the other three channels are fixed at
    // 1 and only red varies. The loop relies on their map numbers following red's directly.
    Map(kGlPixelMapRtoR, 2, two);
    for (uint32_t c = 1; c < 4; c++)
        Map(kGlPixelMapRtoR + c, 1, ones);
    __glUpdatePixelTransferFlags(gc_);
    // With two entries the position is the value times 1, rounded: 0.49 picks entry 0, the tie at
    // 0.5 goes to the even entry 0, and 0.51 picks entry 1. -3 and 7 are clamped to the ends, and
    // NaN picks entry 0.
    const float reds[] = {0.49f, 0.5f, 0.51f, -3.0f, 7.0f, std::nanf("")};
    const float want[] = {10, 10, 20, 10, 10 + 10 * 1, 10};
    span_->pixelsPerPass = 6;
    Run(__glTransferStageRed, reds);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(out_[4 * i], i == 4 ? 20.0f : want[i]) << i;
    // A map left empty by a failed allocation reads 0.
    Map(kGlPixelMapRtoR, 0, nullptr);
    Run(__glTransferStageRed, reds);
    EXPECT_EQ(out_[0], 0.0f);
    EXPECT_EQ(out_[8], 0.0f);
    // Takes the maps out again, so that the following checks see scale and bias alone.
    T().mapColor = 0;
    std::memcpy(gc_->pixel.maps, savedMaps_, sizeof savedMaps_);

    // The alpha source's missing red is the transferred constant.
    T().bias[0] = 0.25f;
    T().scale[3] = 0.5f;
    __glUpdatePixelTransferFlags(gc_);
    const float alpha[] = {0.8f};
    span_->pixelsPerPass = 1;
    Run(__glTransferStageAlpha, alpha);
    // The source has no red, so red starts as 0 and ends as 0 * scale + 0.25, the bias itself.
    EXPECT_EQ(out_[0], 0.25f);
    EXPECT_EQ(out_[1], 0.0f);
    EXPECT_EQ(out_[3], float(0.0L + 0.5L * (long double)0.8f));

    // Luminance takes the red, green and blue scales and biases.
    T() = saved_;
    const float scales[] = {2.0f, 3.0f, 4.0f}, biases[] = {0.1f, 0.2f, 0.3f};
    for (int c = 0; c < 3; c++)
        T().scale[c] = scales[c], T().bias[c] = biases[c];
    __glUpdatePixelTransferFlags(gc_);
    const float l[] = {0.5f, 0.25f, 0.125f, 1.0f, 0.0f};
    span_->pixelsPerPass = 5;
    Run(__glTransferStageLuminance, l);
    for (int p = 0; p < 5; p++) {
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(out_[4 * p + c], float((long double)biases[c] + (long double)scales[c] * l[p])) << p;
        EXPECT_EQ(out_[4 * p + 3], 1.0f);
    }
    // The four-component layouts swizzle into RGBA.
    const float bgra[] = {0.1f, 0.2f, 0.3f, 0.4f};
    span_->pixelsPerPass = 1;
    // Red is input slot 2 and must meet red's scale and bias: 0.1 + 2 * 0.3. Blue is slot 0 and
    // gives 0.3 + 4 * 0.1. Scaling before the swizzle would pair them wrongly.
    Run(__glTransferStageBGRA, bgra);
    EXPECT_EQ(out_[0], float(0.1L + 2.0L * (long double)0.3f));
    EXPECT_EQ(out_[2], float((long double)0.3f + 4.0L * (long double)0.1f));
    EXPECT_EQ(out_[3], 0.4f);
}

TEST_F(GlTransferStages, IndexShiftOffsetAndMaps)
{
    // Colour depth of 8 bits, which caps a left shift at 8 places: shifts of 40 and 20 both turn 1
    // into 256.
    gc_->drawDrawable->config.words[19] = 8;
    span_->dstFormat = kColourIndex;
    struct Case {
        int32_t shift, offset;
        float in, want;
    } cases[] = {
        {3, 1, 2.0f, 17.0f},   {-1, 0, 5.0f, 2.0f},   {-1, 0, -5.0f, -3.0f},
        {40, 0, 1.0f, 256.0f}, {20, 0, 1.0f, 256.0f}, {0, 0, 2.5f, 2.0f},
        {0, 0, 3.5f, 4.0f},    {1, 0, -3.0f, -6.0f},  {0, -10, 1e20f, float(INT32_MAX - 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shift * 1000 + c.offset);
        T().indexShift = c.shift, T().indexOffset = c.offset;
        span_->pixelsPerPass = 1;
        // The input is rounded to an integer first, ties to even, so 2.5 gives 2 and 3.5 gives 4.
        // The shift is then an arithmetic integer one: 5 gives 2 and -5 gives -3. Values too large
        // for an integer saturate before the offset is added, as 1e20 shows.
        Run(__glIndexTransferStage, &c.in);
        EXPECT_EQ(out_[0], c.want);
    }
    // Through I_TO_I when GL_MAP_COLOR is on; through I_TO_x to RGBA otherwise.
    T().indexShift = 0, T().indexOffset = 0, T().mapColor = 1;
    // This map holds integers, and its size is a power of two, so the index is masked with size -
    // 1: 5 & 3 = 1 picks 8, and -1 & 3 = 3 picks 10.
    int32_t itoi[4] = {7, 8, 9, 10};
    Map(0, 4, itoi);
    const float idx[] = {5.0f, -1.0f, std::nanf("")};
    span_->pixelsPerPass = 3;
    Run(__glIndexTransferStage, idx);
    EXPECT_EQ(out_[0], 8.0f);
    EXPECT_EQ(out_[1], 10.0f);
    EXPECT_EQ(out_[2], 7.0f); // NaN selects entry 0
    // mapColor is still 1. What selects the other path is the destination format: for RGBA, each
    // index is looked up in four separate float maps.
    span_->dstFormat = kRGBA;
    float r[2] = {0.5f, 0.75f}, g[1] = {0.125f};
    Map(2, 2, r);
    Map(3, 1, g);
    Map(4, 0, nullptr); // empty: reads 0
    float a[4] = {1, 0.5f, 0.25f, 0};
    Map(5, 4, a);
    // Each map masks with its own size. Index 5 picks r[1], g[0], 0 from the empty map and a[1].
    // Index -1 picks r[1], g[0], 0 and a[3].
    Run(__glIndexTransferStage, idx);
    const float want[] = {0.75f, 0.125f, 0.0f, 0.5f, 0.75f, 0.125f, 0.0f, 0.0f};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out_[i], want[i]) << i;
}

TEST_F(GlTransferStages, StencilDepthAndPairs)
{
    // Eight stencil bits cap the shift of 20 at 8 places: 1 gives 256 - 1 = 255 and 3 gives 768 -
    // 1 = 767. The second result shows that the value is not masked to eight bits.
    gc_->drawDrawable->config.words[26] = 8;
    T().indexShift = 20, T().indexOffset = -1;
    const float st[] = {1.0f, 3.0f};
    span_->pixelsPerPass = 2;
    Run(__glStencilTransferStage, st);
    EXPECT_EQ(out_[0], 255.0f);
    EXPECT_EQ(out_[1], 767.0f);
    T().mapStencil = 1;
    int32_t stos[2] = {40, 41};
    Map(kGlPixelMapStoS, 2, stos);
    // The shift and offset still apply before the map: 255 and 767 are both odd, so both select
    // entry 1 of the two.
    Run(__glStencilTransferStage, st);
    EXPECT_EQ(out_[0], 41.0f);
    EXPECT_EQ(out_[1], 41.0f);

    T() = saved_;
    T().depthScale = 2.0f;
    // Scaled by 2 and clamped to 0..1: 0.75 gives 1.5 and then 1, -1 gives 0, and NaN passes
    // through the clamp.
    const float depth[] = {0.75f, 0.25f, -1.0f, std::nanf(""), 0.1f};
    span_->pixelsPerPass = 5;
    Run(__glDepthTransferStage, depth);
    EXPECT_EQ(out_[0], 1.0f);
    EXPECT_EQ(out_[1], 0.5f);
    EXPECT_EQ(out_[2], 0.0f);
    EXPECT_TRUE(std::isnan(out_[3]));
    EXPECT_EQ(out_[4], float(2.0L * (long double)0.1f));

    // Only GL_MAP_STENCIL: the depth bits pass untouched.
    T() = saved_;
    T().mapStencil = 1;
    Map(kGlPixelMapStoS, 2, stos);
    // The stage input is raw words: float depth bits followed by a stencil value held as a float.
    // The first depth is a signalling NaN, whose bits could change if it were handled as a float,
    // so the stencil-only stage has to leave its bits alone.
    uint32_t pairs[] = {0x7F812345u, BitsOf(1.0f), BitsOf(0.5f), BitsOf(2.0f)};
    span_->pixelsPerPass = 2;
    Run(__glDepthStencilStencilTransferStage, pairs);
    EXPECT_EQ(BitsOf(out_[0]), 0x7F812345u);
    EXPECT_EQ(out_[1], 41.0f);
    EXPECT_EQ(out_[2], 0.5f);
    EXPECT_EQ(out_[3], 40.0f);
    T().depthScale = 4.0f;
    // Now both halves change: depth 0.5 * 4 is clamped to 1, and stencil 2 & 1 = 0 selects 40.
    Run(__glDepthStencilTransferStage, pairs);
    EXPECT_EQ(out_[2], 1.0f);
    EXPECT_EQ(out_[3], 40.0f);
    // The depth-only stage leaves stencil at 2 although mapStencil is still on, so the choice
    // between the stages has to respect that flag.
    Run(__glDepthStencilDepthTransferStage, pairs);
    EXPECT_EQ(out_[2], 1.0f);
    EXPECT_EQ(out_[3], 2.0f);
}

TEST_F(GlTransferStages, ByteTableSets)
{
    __GlByteTableSet &colour = gc_->pixel.byteTables[0];
    __GlPixelTransferSummary &summary = *__glTransferSummary(gc_);
    // A failed allocation writes nothing and leaves the set invalid.
    const __GlOsCallbacks os = gc_->os;
    gc_->os.allocate = GlCountingAlloc::Allocate;
    gc_->os.free = GlCountingAlloc::Free;
    // Drops any tables already there, so that the build below has to allocate and the live count
    // can start from zero.
    __glFreeByteTables(gc_);
    GlCountingAlloc::live = 0;
    GlCountingAlloc::failIn = 2;
    summary.colorTablesValid = 0;
    EXPECT_FALSE(__glBuildByteTransferTables(gc_, &colour));
    EXPECT_EQ(summary.colorTablesValid, 0);
    EXPECT_EQ(colour.table[2], nullptr);
    // The identity: entry i is i.
    ASSERT_TRUE(__glBuildByteTransferTables(gc_, &colour));
    EXPECT_EQ(summary.colorTablesValid, 1);
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(colour.table[c][i], float(i)) << c << " " << i;
    // Scale, bias and the clamp.
    T().scale[1] = 2.0f, T().bias[1] = -0.25f;
    ASSERT_TRUE(__glBuildByteTransferTables(gc_, &colour));
    for (int i = 0; i < 256; i++) {
        // The byte is normalised, transferred and clamped in float, then scaled back without
        // rounding to an integer. Example: i = 100 gives 2 * 100/255 - 0.25, about 0.534, and an
        // entry of about 136.25.
        float x = -0.25f + float(i / 255.0) * 2.0f;
        x = x < 0 ? 0 : x > 1 ? 1 : x;
        EXPECT_EQ(colour.table[1][i], float(double(x) * 255.0)) << i;
    }
    // The index set: shift, offset and the maps, unscaled.
    T() = saved_;
    T().indexShift = -1, T().indexOffset = 2;
    float r[4] = {0.0f, 0.25f, 0.5f, 0.75f};
    Map(2, 4, r);
    Map(3, 0, nullptr);
    __GlByteTableSet &index = gc_->pixel.byteTables[1];
    ASSERT_TRUE(__glBuildIndexByteTables(gc_, &index));
    EXPECT_EQ(summary.indexTablesValid, 1);
    for (int i = 0; i < 256; i++) {
        // For the byte table the shift of -1 is a multiplication by 0.5 and the fraction survives
        // until the final rounding, unlike the integer shift of the span stage. Index 5 gives 4.5
        // here.
        const float position = float(i) * 0.5f + 2.0f;
        const double f = std::floor(position);
        int n = int(f);
        // Rounds to nearest with ties to even: 4.5 stays 4 and 3.5 becomes 4.
        if (position - f > 0.5 || (position - f == 0.5 && n % 2 != 0))
            n++;
        // The map has four entries, so the rounded index wraps with & 3. The entry is the map
        // value itself, not multiplied by 255 as in the colour set.
        EXPECT_EQ(index.table[0][i], r[n & 3]) << i;
        EXPECT_EQ(index.table[1][i], 0.0f);
    }
    // The tables must be freed while the counting callbacks are still installed, because the
    // counting allocator made them. A live count of 0 also shows that the repeated builds leaked
    // nothing.
    __glFreeByteTables(gc_);
    EXPECT_EQ(GlCountingAlloc::live, 0);
    gc_->os = os;
}

} // namespace gl_source_stages_test
