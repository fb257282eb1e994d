// The pack layout and the pack stages of the pixel engine against
// references the tests compute from GL's pack rules, and round trips
// through the unpack stages.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "pixels/dest_stages.h"
#include "pixels/source_stages.h"
#include "pixels/span.h"
#include "texcodec/blocks.h"

namespace gl_pack_stages_test
{

// Runs the pack stages directly on the context's span request, without going through a GL entry
// point. The fixture opens a window context, takes the request and keeps it in span_. A test then
// sets the fields its stage reads, calls the stage on small arrays and compares the output with
// literal codes or with a reference worked out beside it. Layout fills the destination fields and
// runs the layout step, while Pack runs one stage over a vector of floats. Fields of span_ keep
// their values from one case to the next, so set what a stage depends on before calling it.
enum : uint32_t {
    kRed = 0x1903, kRGB = 0x1907, kRGBA = 0x1908, kColourIndex = 0x1900, kStencil = 0x1901,
    kBitmap = 0x1A00, kByte = 0x1400, kUByte = 0x1401, kShort = 0x1402, kUShort = 0x1403, kInt = 0x1404,
    kUInt = 0x1405, kFloat = 0x1406, kHalf = 0x140B, kDxt1 = 0x1FFFFF, kDxt3 = 0x3FFFFF,
};

class GlPackStages : public GlWindowTest
{
  protected:
    // Calls GlDriverTest::SetUp by name, so a SetUp in GlWindowTest would not run. The window
    // comes from OpenWindowContext under this fixture's own name.
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("PackStagesGlWindow");
        // A fatal assertion inside a helper returns from that helper alone. Without this check
        // SetUp would carry on and use gc_ with no context behind it.
        if (HasFatalFailure())
            return;
        // Starts each test with no GL error pending and a reset request. The request is obtained
        // from the context and not allocated here, which is why TearDown does not free it.
        gc_->error = 0;
        span_ = __glSpanRequest(gc_);
        __glResetSpanRequest(span_);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the window context goes before the driver state beneath it.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // A destination of the given pack fields; the layout runs on it.
    void Layout(uint32_t format, uint32_t type, int32_t rowLength, int32_t alignment, int32_t skipPixels,
                int32_t skipRows, int32_t skipImages = 0, int32_t imageHeight = 4, int32_t swap = 0)
    {
        // buffer_ is the destination base, so a test can read the computed start as dstRow -
        // buffer_. Fields not named here, such as dstLsbFirst and pixelsPerPass, are left for the
        // test to set.
        span_->dstFormat = format, span_->dstType = type, span_->dstData = buffer_;
        span_->dstRowLength = rowLength, span_->dstAlignment = alignment;
        span_->dstSkipPixels = skipPixels, span_->dstSkipRows = skipRows, span_->dstSkipImages = skipImages;
        span_->dstImageHeight = imageHeight, span_->dstSwapBytes = swap;
        __glComputePackLayout(span_);
    }
    // One pass of n pixels of c floats.
    template <typename T> std::vector<T> Pack(__GlSpanStage stage, const std::vector<float> &in, int32_t c)
    {
        // The pixel count is derived from the input, so it must hold whole pixels and c must not
        // be 0: 3 floats with c = 3 are one pixel.
        span_->pixelsPerPass = int32_t(in.size()) / c;
        span_->dstComponents = c;
        // One T per input float is enough room for one element per component. A packed type writes
        // one element per pixel, so the elements behind it keep the 0x5A fill. The minimum of one
        // element keeps data() usable for an empty input.
        std::vector<T> out(in.size() ? in.size() : 1, T(0x5A));
        stage(gc_, span_, in.data(), out.data());
        return out;
    }
    __GlSpanInfo *span_ = nullptr;
    // Serves as an address for the layout arithmetic. The tests hand the stages their own output
    // arrays, so nothing is packed into it.
    uint8_t buffer_[4096] = {};
};

// ---- Layout --------------------------------------------------------------------

TEST_F(GlPackStages, LayoutFollowsThePackFields)
{
    // Strides and start are in bytes. In the second case a pixel is 8 bytes, so a row is 3 x 8 =
    // 24 and already aligned; the start is 2 rows (48) plus 2 images of 3 rows (144) plus 1 pixel
    // (8) = 200. For the block types imageHeight 8 is 2 block rows, hence 2 x 24 = 48. Skips round
    // up to whole blocks: 5 skipped pixels or rows count as 2 in the DXT3 case.
    struct Case {
        uint32_t format, type;
        int32_t rowLength, alignment, skipPixels, skipRows, skipImages, imageHeight, swap;
        int32_t stride, start, bitOffset, pixelStride, imageStride;
        bool plain;
    } const cases[] = {
        // 5 RGB bytes = 15, aligned to 16; start 16 + 2 x 3.
        {kRGB, kUByte, 5, 4, 2, 1, 0, 4, 0, 16, 22, 0, 3, 64, true},
        // Skip images counts whole images of imageHeight rows.
        {kRGBA, kUShort, 3, 8, 1, 2, 2, 3, 0, 24, 24 * 2 + 3 * 24 * 2 + 8, 0, 8, 72, true},
        // A bitmap starts at byte 1, bit 3; skip images is ignored.
        {kColourIndex, kBitmap, 20, 1, 11, 0, 5, 4, 0, 3, 1, 3, 1, 12, false},
        {kColourIndex, kBitmap, 20, 2, 16, 1, 0, 4, 0, 4, 4 + 2, 0, 1, 16, true},
        // Blocks: row length 10 is 3 blocks; skips count blocks.
        {kRGBA, kDxt1, 10, 1, 0, 0, 0, 8, 0, 24, 0, 0, 8, 48, true},
        {kRGBA, kDxt1, 10, 16, 0, 0, 0, 8, 0, 32, 0, 0, 8, 64, true},
        {kRGBA, kDxt3, 10, 4, 5, 5, 0, 8, 0, 48, 48 * 2 + 16 * 2, 0, 16, 96, true},
        // Swapping elements wider than a byte is not plain; bytes are.
        {kRGBA, kFloat, 2, 4, 0, 0, 0, 1, 1, 32, 0, 0, 16, 32, false},
        {kRGBA, kUByte, 2, 4, 0, 0, 0, 1, 1, 8, 0, 0, 4, 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " row " << c.rowLength);
        // Both flags start at the opposite of the values checked below, so the checks prove that
        // the layout wrote them and did not just find them from the case before.
        span_->clampAllowed = 0, span_->rawValues = 1;
        Layout(c.format, c.type, c.rowLength, c.alignment, c.skipPixels, c.skipRows, c.skipImages, c.imageHeight,
               c.swap);
        EXPECT_EQ(span_->dstRowStride, c.stride);
        EXPECT_EQ(span_->dstRow - buffer_, c.start);
        EXPECT_EQ(span_->dstBitOffset, c.bitOffset);
        EXPECT_EQ(span_->dstPixelStride, c.pixelStride);
        EXPECT_EQ(span_->dstImageStride, c.imageStride);
        EXPECT_EQ(span_->dstPlain != 0, c.plain);
        EXPECT_EQ(span_->clampAllowed, 1);
        EXPECT_EQ(span_->rawValues, 0);
    }
}

// ---- Normalised, index and raw packers ---------------------------------------------

TEST_F(GlPackStages, PlainPackersFollowGlRounding)
{
    // expect holds the bit pattern widened with zeros, so -1.0 as a signed byte reads 0x80.
    // Unsigned types round: 0.5 x 255 = 127.5 gives 128. The signed results fit (255c - 1) / 2
    // with the fraction dropped: 0.5 gives 63.25, so 63, and 0.0 gives -0.5, so 0. Half floats
    // clamp a finite 70000 to 0x7BFF, the largest finite half, but keep infinity; 2^-24 is the
    // smallest denormal, and 2^-30 falls to 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The three families treat values out of range differently. Index packers mask: 300 & 0xFF =
    // 44, and 200 & 0x7F = 72 for the signed byte. Raw packers drop the fraction, so -7.9 gives
    // -7; -56 wraps to 200 in a byte, while 1e20 stops at 0x7FFFFFFF in an int. Normalised packers
    // turn NaN into 0 and clamp 1e30 to full scale.
    struct Case {
        __GlSpanStage stage;
        int32_t bytes;
        float in;
        uint32_t expect;
    } const cases[] = {
        {__glPackSpan_UNSIGNED_BYTE, 1, 0.5f, 128},       {__glPackSpan_UNSIGNED_BYTE, 1, 0.0f, 0},
        {__glPackSpan_UNSIGNED_BYTE, 1, 1.0f, 255},       {__glPackSpan_UNSIGNED_BYTE, 1, nan, 0},
        {__glPackSpan_BYTE, 1, 0.5f, 63},                 {__glPackSpan_BYTE, 1, 0.0f, 0},
        {__glPackSpan_BYTE, 1, 1.0f, 127},                {__glPackSpan_BYTE, 1, -1.0f, 0x80},
        {__glPackSpan_UNSIGNED_SHORT, 2, 0.5f, 32768},    {__glPackSpan_SHORT, 2, 1.0f, 0x7FFF},
        {__glPackSpan_SHORT, 2, -1.0f, 0x8000},           {__glPackSpan_UNSIGNED_INT, 4, 1.0f, 0xFFFFFFFFu},
        {__glPackSpan_INT, 4, 1.0f, 0x7FFFFFFF},          {__glPackSpan_INT, 4, -1.0f, 0x80000000u},
        {__glPackSpan_UNSIGNED_INT, 4, nan, 0},           {__glPackSpan_UNSIGNED_INT, 4, 1e30f, 0xFFFFFFFFu},
        {__glPackSpan_HALF_FLOAT, 2, 1.0f, 0x3C00},       {__glPackSpan_HALF_FLOAT, 2, 65504.0f, 0x7BFF},
        {__glPackSpan_HALF_FLOAT, 2, 70000.0f, 0x7BFF},   {__glPackSpan_HALF_FLOAT, 2, -INFINITY, 0xFC00},
        {__glPackSpan_HALF_FLOAT, 2, 0x1p-24f, 0x0001},   {__glPackSpan_HALF_FLOAT, 2, -0.5f, 0xB800},
        {__glPackSpan_HALF_FLOAT, 2, 0x1p-30f, 0x0000},   {__glPackSpan_HALF_FLOAT, 2, 0x1.8p-15f, 0x0300},
        // Stencil and index values keep the low bits; the signed types one bit fewer.
        {__glPackIndexSpan_UNSIGNED_BYTE, 1, 300.0f, 44}, {__glPackIndexSpan_BYTE, 1, 300.0f, 44},
        {__glPackIndexSpan_UNSIGNED_BYTE, 1, 200.0f, 200}, {__glPackIndexSpan_BYTE, 1, 200.0f, 72},
        {__glPackIndexSpan_UNSIGNED_SHORT, 2, 70000.7f, 70000 & 0xFFFF}, {__glPackIndexSpan_SHORT, 2, 40000.0f, 40000 & 0x7FFF},
        {__glPackIndexSpan_UNSIGNED_INT, 4, 4294967296.0f * 2, 0}, {__glPackIndexSpan_INT, 4, -1.0f, 0x7FFFFFFF},
        {__glPackIndexSpan_UNSIGNED_INT, 4, nan, 0},
        {__glPackRawSpan_UNSIGNED_BYTE, 1, 200.0f, 200},  {__glPackRawSpan_UNSIGNED_BYTE, 1, -56.0f, 200},
        {__glPackRawSpan_UNSIGNED_SHORT, 2, -1.0f, 0xFFFF}, {__glPackRawSpan_INT, 4, -7.9f, uint32_t(-7)},
        {__glPackRawSpan_INT, 4, 1e20f, 0x7FFFFFFF},      {__glPackRawSpan_UNSIGNED_INT, 4, 3000000000.0f, 3000000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "in " << c.in << " bytes " << c.bytes);
        // Five copies: the four-wide loop and its tail.
        const std::vector<float> in(5, c.in);
        // Elements are compared one by one, so a failure tells the wide loop (0 to 3) from the
        // tail (4).
        for (int k = 0; k < 5; k++) {
            // The element type must match the width the stage writes, otherwise element k would be
            // read from the wrong offset.
            uint32_t got = 0;
            if (c.bytes == 1)
                got = Pack<uint8_t>(c.stage, in, 1)[k];
            else if (c.bytes == 2)
                got = Pack<uint16_t>(c.stage, in, 1)[k];
            else
                got = Pack<uint32_t>(c.stage, in, 1)[k];
            EXPECT_EQ(got, c.expect) << "element " << k;
        }
    }
}

// Every code of the 8- and 16-bit normalised types comes back unchanged
// through the unpack stage and the packer.
TEST_F(GlPackStages, NormalisedCodesSurviveARoundTrip)
{
    // codes is the number of distinct bit patterns of the type and bytes its size, so the loop
    // below is exhaustive: 256 or 65536 values.
    struct Case {
        uint32_t type;
        __GlSpanStage unpack, pack;
        uint32_t codes, bytes;
    } const cases[] = {
        {kUByte, __glUnpackSpan_UNSIGNED_BYTE, __glPackSpan_UNSIGNED_BYTE, 256, 1},
        {kByte, __glUnpackSpan_BYTE, __glPackSpan_BYTE, 256, 1},
        {kUShort, __glUnpackSpan_UNSIGNED_SHORT, __glPackSpan_UNSIGNED_SHORT, 65536, 2},
        {kShort, __glUnpackSpan_SHORT, __glPackSpan_SHORT, 65536, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        std::vector<uint8_t> codes(c.codes * c.bytes), back(c.codes * c.bytes, 0);
        // Copies the low bytes of i, which come first in memory on a little-endian machine. Code
        // 0x1234 is stored as 34 12.
        for (uint32_t i = 0; i < c.codes; i++)
            std::memcpy(&codes[i * c.bytes], &i, c.bytes);
        std::vector<float> floats(c.codes);
        // The source is one row of a single red component, so one code becomes one float and the
        // index i stays the same in codes, floats and back.
        ASSERT_TRUE(__glSetPlainSource(span_, kRed, c.type, int32_t(c.codes), 1, codes.data()));
        span_->pixelsPerPass = int32_t(c.codes);
        // Pass length and capacity are both set to the full number of codes, so one call to each
        // stage covers the whole range.
        span_->spanCapacity = c.codes;
        c.unpack(gc_, span_, codes.data(), floats.data());
        // Tells the packer that a pixel is one float, matching the single component that was
        // unpacked.
        span_->dstComponents = 1;
        c.pack(gc_, span_, floats.data(), back.data());
        // The comparison is on raw bytes, which suits signed and unsigned types alike. ASSERT
        // stops at the first bad code; EXPECT could print up to 65536 failures.
        for (uint32_t i = 0; i < c.codes; i++)
            ASSERT_EQ(std::memcmp(&codes[i * c.bytes], &back[i * c.bytes], c.bytes), 0) << "code " << i;
    }
}

// ---- Packed types -----------------------------------------------------------------

// The reference: each field trunc(x * (2^bits - 1)) at its place, no rounding.
uint32_t FieldsOf(const float *x, const std::vector<std::pair<int, int>> &fields)
{
    // Each pair is (high bit, low bit), both inclusive, in component order: x[0] goes to
    // fields[0]. For {15, 11} there are 5 bits, so max is 31, and 0.5 gives trunc(15.5) = 15,
    // stored as 15 << 11 = 0x7800. Inputs must lie in 0 to 1, since nothing is clamped here and a
    // larger value would spill into the next field. The product is taken in double, where a float
    // times these small maxima is exact, so rounding cannot push a value over an integer before
    // trunc.
    uint32_t v = 0;
    for (size_t k = 0; k < fields.size(); k++) {
        const int bits = fields[k].first - fields[k].second + 1;
        const double max = std::ldexp(1.0, bits) - 1.0;
        v |= uint32_t(std::trunc(double(x[k]) * max)) << fields[k].second;
    }
    return v;
}

TEST_F(GlPackStages, PackedTypesTruncateIntoTheirFields)
{
    using F = std::vector<std::pair<int, int>>;
    // fields carries the component order of each type: the REV types put the first component in
    // the lowest bits, the others, apart from 4_4, in the highest. The 1_5_5_5_REV packer is left
    // to SingleBitAlphaRulesDiffer, because its alpha bit does not follow the truncation rule.
    struct Case {
        __GlSpanStage stage;
        int32_t bytes, floats;
        F fields;
    } const cases[] = {
        {__glPackSpan_UNSIGNED_BYTE_3_3_2, 1, 3, {{7, 5}, {4, 2}, {1, 0}}},
        {__glPackSpan_UNSIGNED_BYTE_2_3_3_REV, 1, 3, {{2, 0}, {5, 3}, {7, 6}}},
        {__glPackSpan_UNSIGNED_SHORT_5_6_5, 2, 3, {{15, 11}, {10, 5}, {4, 0}}},
        {__glPackSpan_UNSIGNED_SHORT_5_6_5_REV, 2, 3, {{4, 0}, {10, 5}, {15, 11}}},
        {__glPackSpan_UNSIGNED_SHORT_4_4_4_4, 2, 4, {{15, 12}, {11, 8}, {7, 4}, {3, 0}}},
        {__glPackSpan_UNSIGNED_SHORT_4_4_4_4_REV, 2, 4, {{3, 0}, {7, 4}, {11, 8}, {15, 12}}},
        {__glPackSpan_UNSIGNED_SHORT_5_5_5_1, 2, 4, {{15, 11}, {10, 6}, {5, 1}, {0, 0}}},
        {__glPackSpan_UNSIGNED_INT_8_8_8_8, 4, 4, {{31, 24}, {23, 16}, {15, 8}, {7, 0}}},
        {__glPackSpan_UNSIGNED_INT_8_8_8_8_REV, 4, 4, {{7, 0}, {15, 8}, {23, 16}, {31, 24}}},
        {__glPackSpan_UNSIGNED_INT_10_10_10_2, 4, 4, {{31, 22}, {21, 12}, {11, 2}, {1, 0}}},
        {__glPackSpan_UNSIGNED_INT_2_10_10_10_REV, 4, 4, {{9, 0}, {19, 10}, {29, 20}, {31, 30}}},
        {__glPackSpan_UNSIGNED_BYTE_4_4, 1, 2, {{3, 0}, {7, 4}}},
    };
    // The index (p * 5 + k * 7) % 12 mixes the values so that neighbouring components and pixels
    // differ. Pixel 0 takes entries 0, 7, 2, 9, which are 0.0, 0.333, 1.0 and 0.05. A swapped
    // field or a wrong pixel step therefore changes the result.
    const float values[] = {0.0f, 0.999f, 1.0f, 0.5f, 0.25f, 0.126f, 0.7f, 0.333f, 0.9f, 0.05f, 1.0f, 0.61f};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << c.bytes << " fields " << c.floats);
        std::vector<float> in;
        for (int p = 0; p < 6; p++)
            for (int k = 0; k < c.floats; k++)
                in.push_back(values[(p * 5 + k * 7) % 12]);
        std::vector<uint32_t> got(6);
        span_->pixelsPerPass = 6;
        // A byte buffer serves the 1-, 2- and 4-byte types alike, with pixel p at p * bytes.
        std::vector<uint8_t> out(6 * c.bytes);
        c.stage(gc_, span_, in.data(), out.data());
        for (int p = 0; p < 6; p++) {
            // Starts at 0 because the copy fills just the low bytes for the narrower types, and
            // the comparison covers all 32 bits.
            uint32_t v = 0;
            std::memcpy(&v, &out[p * c.bytes], c.bytes);
            EXPECT_EQ(v, FieldsOf(&in[p * c.floats], c.fields)) << "pixel " << p;
        }
    }
    // 0.999 truncates to 30 in a 5-bit field; 1.0 reaches 31.
    const std::vector<float> rgb = {0.999f, 0.0f, 1.0f};
    EXPECT_EQ(Pack<uint16_t>(__glPackSpan_UNSIGNED_SHORT_5_6_5, rgb, 3)[0], uint16_t(30u << 11 | 31u));
}

TEST_F(GlPackStages, SingleBitAlphaRulesDiffer)
{
    // In 5_5_5_1 alpha is bit 0 and truncates, so 0.5 leaves it clear and 1.0 sets it. In
    // 1_5_5_5_REV alpha is bit 15, and even 0.001 sets it. Colour is zero here, so the whole word
    // shows the alpha bit alone.
    struct Case {
        float alpha;
        bool set5551, set1555;
    } const cases[] = {{0.0f, false, false}, {0.5f, false, true}, {0.001f, false, true}, {1.0f, true, true}};
    for (const Case &c : cases) {
        const std::vector<float> in = {0.0f, 0.0f, 0.0f, c.alpha};
        EXPECT_EQ(Pack<uint16_t>(__glPackSpan_UNSIGNED_SHORT_5_5_5_1, in, 4)[0], c.set5551 ? 1u : 0u) << c.alpha;
        EXPECT_EQ(Pack<uint16_t>(__glPackSpan_UNSIGNED_SHORT_1_5_5_5_REV, in, 4)[0], c.set1555 ? 0x8000u : 0u)
            << c.alpha;
    }
    // The colour fields of 1_5_5_5_REV still truncate: red 1.0 is 31 in bits 4-0, green 0.5 is
    // trunc(15.5) = 15 in bits 9-5, and alpha 0 leaves bit 15 clear.
    const std::vector<float> colour = {1.0f, 0.5f, 0.0f, 0.0f};
    EXPECT_EQ(Pack<uint16_t>(__glPackSpan_UNSIGNED_SHORT_1_5_5_5_REV, colour, 4)[0], uint16_t(31u | 15u << 5));
}

TEST_F(GlPackStages, SmallFloatAndSharedExponentEncodings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The small floats have no sign, so -1.0 and -INFINITY become 0, while +INFINITY and NaN keep
    // their own codes (0x3E0 and 0x3E1 in 10 bits). A finite 70000 clamps to the largest finite
    // code, 0x7BF or 0x3DF. With the shared exponent a component is m x 2^(e - 24): 1.0 is 256 x
    // 2^-8 with e = 16. The largest component fixes e for all three, so beside 1e9 a green of 0.5
    // shrinks to 0, and NaN counts as 0.
    struct Case {
        __GlSpanStage stage;
        float r, g, b;
        uint32_t expect;
    } const cases[] = {
        // Red bits 10-0, green 21-11, blue 31-22.
        {__glPackSpan_UNSIGNED_INT_10F_11F_11F_REV, -1.0f, 1.0f, INFINITY, 0x3E0u << 22 | 0x3C0u << 11},
        {__glPackSpan_UNSIGNED_INT_10F_11F_11F_REV, nan, -INFINITY, nan, 0x3E1u << 22 | 0x7C1u},
        {__glPackSpan_UNSIGNED_INT_10F_11F_11F_REV, 70000.0f, -0.0f, 70000.0f, 0x3DFu << 22 | 0x7BFu},
        // 0.5: exponent 14; 2^-20: a small value shifted into place; 1e-30 gives 0.
        {__glPackSpan_UNSIGNED_INT_10F_11F_11F_REV, 0.5f, 0x1p-20f, 1e-30f, 0x380u | 0x1u << 11},
        {__glPackSpan_UNSIGNED_INT_5_9_9_9_REV, 1.0f, 0.0f, 0.0f, 16u << 27 | 256u},
        {__glPackSpan_UNSIGNED_INT_5_9_9_9_REV, 1e-8f, 0.0f, 0.0f, 0},
        // 65408 and beyond: e 31, mantissa 511.
        {__glPackSpan_UNSIGNED_INT_5_9_9_9_REV, 1e9f, 0.5f, nan, 31u << 27 | 0u << 18 | 0u << 9 | 511u},
        // 0.9999 rounds up to 512 and moves the exponent: e 16, mantissa 256.
        {__glPackSpan_UNSIGNED_INT_5_9_9_9_REV, 0.0f, 0.9999f, 0.25f, 16u << 27 | 64u << 18 | 256u << 9},
    };
    for (const Case &c : cases) {
        const std::vector<float> in = {c.r, c.g, c.b};
        EXPECT_EQ(Pack<uint32_t>(c.stage, in, 3)[0], c.expect) << c.r << " " << c.g << " " << c.b;
    }
}

TEST_F(GlPackStages, DepthWords)
{
    // Each pixel is a depth and a stencil float. Depth truncates: 0.5 x 16777215 = 8388607.5 gives
    // 8388607. Stencil keeps its low 8 bits: 300 & 255 = 44.
    const std::vector<float> pair = {1.0f, 300.0f, 0.5f, 7.0f};
    span_->pixelsPerPass = 2, span_->dstComponents = 2;
    uint32_t w[4] = {};
    __glPackSpan_UNSIGNED_INT_24_8(gc_, span_, pair.data(), w);
    EXPECT_EQ(w[0], 0xFFFFFF00u | 44u);
    EXPECT_EQ(w[1], uint32_t(8388607u << 8 | 7u));
    // This form puts depth in the low 24 bits and drops the stencil, though the input still steps
    // two floats per pixel.
    __glPackSpan_UNSIGNED_INT_24(gc_, span_, pair.data(), w);
    EXPECT_EQ(w[0], 0xFFFFFFu);
    EXPECT_EQ(w[1], 8388607u);
    // Two words per pixel: the depth float, then the stencil. That is why w has four entries, with
    // pixel 1 in w[2] and w[3].
    __glPackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV(gc_, span_, pair.data(), w);
    float d;
    std::memcpy(&d, &w[2], 4);
    EXPECT_EQ(d, 0.5f);
    EXPECT_EQ(w[1], 44u);
    EXPECT_EQ(w[3], 7u);
    // Depth only: stencil byte 0.
    const std::vector<float> depth = {1.0f, 0.25f};
    // With one component the input step falls to one float per pixel. Left at 2, the stage would
    // take 0.25 as the stencil of pixel 0.
    span_->dstComponents = 1;
    __glPackSpan_UNSIGNED_INT_24_8(gc_, span_, depth.data(), w);
    EXPECT_EQ(w[0], 0xFFFFFF00u);
    EXPECT_EQ(w[1], uint32_t(std::trunc(0.25 * 16777215.0)) << 8);
    // Depth goes to the high 24 bits, unlike the low placement checked above.
    __glPackSpan_UNSIGNED_INT_24_HIGH(gc_, span_, depth.data(), w);
    EXPECT_EQ(w[0], 0xFFFFFF00u);
}

// ---- Bitmap and swaps ----------------------------------------------------------------

TEST_F(GlPackStages, BitmapPackerTouchesOnlyItsRun)
{
    // offset is the first bit of the run within out[0], counted from the low bit if lsb is set and
    // from the high bit otherwise. In the second case pixels 0, 2 and 4 land on positions 3, 5 and
    // 7 of byte 0, giving 0x10 + 0x04 + 0x01 = 0x15, and pixel 6 on position 1 of byte 1, giving
    // 0x40.
    struct Case {
        int32_t offset, pixels, lsb;
        uint8_t before, expect[3];
    } const cases[] = {
        // Three set pixels LSB-first from bit 0 keep bits 3-7.
        {0, 3, 1, 0xA0, {0xA7, 0xA0, 0xA0}},
        // Pixels 1, 0, 1 ...: from bit 3, over the byte edge, MSB-first.
        {3, 8, 0, 0x00, {0x15, 0x40, 0x00}},
        {5, 2, 1, 0xFF, {0xBF, 0xFF, 0xFF}},
        // Whole middle byte written, both edges merged.
        {6, 12, 1, 0x0F, {0x4F, 0x55, 0x0D}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " pixels " << c.pixels);
        std::vector<float> in(c.pixels);
        // Alternating pixels make the packer clear bits as well as set them: in the third case bit
        // 6 of 0xFF has to drop, giving 0xBF.
        for (int32_t k = 0; k < c.pixels; k++)
            in[k] = (k % 2 == 0) ? 1.0f : 0.0f;
        if (c.offset == 0)
            in.assign(c.pixels, 1.0f);
        // The bytes start with a known pattern so that changes outside the run show up. The fourth
        // byte is a guard that no case reaches.
        uint8_t out[4] = {c.before, c.before, c.before, 0xEE};
        span_->pixelsPerPass = c.pixels, span_->dstBitOffset = c.offset, span_->dstLsbFirst = c.lsb;
        __glPackBitmapSpan(gc_, span_, in.data(), out);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(out[k], c.expect[k]) << "byte " << k;
        EXPECT_EQ(out[3], 0xEE);
    }
}

TEST_F(GlPackStages, SwappedFloatReadBackReversesEveryComponent)
{
    // Swap is on and the format gives four components, so 2 pixels are the 8 floats of in and 32
    // bytes of output.
    Layout(kRGBA, kFloat, 2, 4, 0, 0, 0, 1, 1);
    span_->pixelsPerPass = 2;
    const float in[8] = {1.0f, -2.0f, 0.5f, 3.25f, 7.0f, 0.0f, -0.125f, 100.0f};
    uint8_t out[32];
    __glSwapPackSpan4(gc_, span_, in, out);
    for (int k = 0; k < 8; k++) {
        uint8_t b[4];
        std::memcpy(b, &in[k], 4);
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(out[k * 4 + j], b[3 - j]) << k;
    }
    // pixelsPerPass is not set again: the 2 from above with RGB makes the 6 shorts.
    Layout(kRGB, kUShort, 2, 2, 0, 0, 0, 1, 1);
    const uint16_t shorts[6] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C};
    uint16_t swapped[6];
    __glSwapPackSpan2(gc_, span_, shorts, swapped);
    // The cast removes the bits that the shift leaves above 16: 0x0102 gives 0x010201 as an int
    // and 0x0201 as a short.
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(swapped[k], uint16_t(shorts[k] << 8 | shorts[k] >> 8));
}

// ---- Block destinations -------------------------------------------------------------

TEST_F(GlPackStages, BlockQuantisersCountTheEncoderBytes)
{
    // bytes is what the encoder takes per pixel: 3 for DXT1 colour, 4 with alpha, 1 or 2 for the
    // channel formats. The stage has to find it from dstType, since the test sets no component
    // count.
    struct Case {
        uint32_t type;
        __GlSpanStage stage;
        uint32_t bytes;
        float in;
        uint8_t expect;
    } const cases[] = {
        {0x1FFFFF, __glQuantizeBlockBytes_UNSIGNED, 3, 0.5f, 128}, {0x4FFFFF, __glQuantizeBlockBytes_UNSIGNED, 4, 1.0f, 255},
        {0x9FFFFF, __glQuantizeBlockBytes_UNSIGNED, 1, 0.2f, 51},  {0xBFFFFF, __glQuantizeBlockBytes_UNSIGNED, 2, 0.0f, 0},
        {0x6FFFFF, __glQuantizeBlockBytes_SIGNED, 1, 0.5f, 63},    {0xAFFFFF, __glQuantizeBlockBytes_SIGNED, 1, -1.0f, 0x80},
        {0x8FFFFF, __glQuantizeBlockBytes_SIGNED, 2, 1.0f, 127},   {0xCFFFFF, __glQuantizeBlockBytes_SIGNED, 2, 0.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        span_->dstType = c.type, span_->pixelsPerPass = 3;
        // 16 floats cover the largest case, 3 pixels x 4 bytes = 12. The output past 3 x bytes
        // must keep its 0x5A fill.
        const std::vector<float> in(16, c.in);
        uint8_t out[16];
        std::memset(out, 0x5A, sizeof out);
        c.stage(gc_, span_, in.data(), out);
        for (uint32_t k = 0; k < 16; k++)
            EXPECT_EQ(out[k], k < 3 * c.bytes ? c.expect : 0x5A) << k;
    }
}

// Each tile goes to the encoder as its present columns row after row; the
// last tile of a width that is not a multiple of 4 passes its own count.
TEST_F(GlPackStages, BlockRowEncodersHandEachTileToTheCodec)
{
    // 8 is two full tiles, 6 a full one and one of two columns, 3 a single partial one.
    for (int32_t width : {8, 6, 3}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        std::vector<uint8_t> rgb(size_t(4 * width * 3));
        // 37 is odd, so the bytes do not repeat within 256 steps. The largest image has 96 bytes,
        // so a tile gathered from the wrong place gets different data.
        for (size_t i = 0; i < rgb.size(); i++)
            rgb[i] = uint8_t(i * 37 + 11);
        span_->width = width;
        const int32_t blocks = (width + 3) / 4;
        // Both vectors have one byte beyond the last 8-byte block. Comparing them whole also
        // catches a write past the end.
        std::vector<uint8_t> out(size_t(blocks * 8 + 1), 0xEE), expect(size_t(blocks * 8 + 1), 0xEE);
        __glEncodeBlockRow_DXT1(gc_, span_, rgb.data(), out.data());
        for (int32_t b = 0; b < blocks; b++) {
            const int32_t columns = std::min(4, width - 4 * b);
            // The tile is packed tightly at columns x 3 bytes per row. For width 6 the second tile
            // starts at byte 12 of each 18-byte row and has 2 columns, 24 bytes in all.
            std::vector<uint8_t> tile;
            for (int32_t r = 0; r < 4; r++)
                for (int32_t x = 0; x < columns * 3; x++)
                    tile.push_back(rgb[size_t(r * width * 3 + 4 * b * 3 + x)]);
            __glEncodeDxtColorBlocks_dxt1(tile.data(), columns, &expect[size_t(b * 8)]);
        }
        EXPECT_EQ(out, expect);
    }
    // A one-channel row of two flat tiles decodes to its own values.
    span_->width = 5;
    // Width 5 gives one full tile of 10 and a second with a single column of 200. Flat tiles let a
    // lossy codec return the exact value.
    uint8_t values[20];
    for (int r = 0; r < 4; r++)
        for (int x = 0; x < 5; x++)
            values[r * 5 + x] = x < 4 ? 10 : 200;
    uint8_t blocks[16], decoded[16];
    __glEncodeBlockRow_ONE_CHANNEL(gc_, span_, values, blocks);
    __glDecodeChannelBlock_r(blocks, decoded);
    EXPECT_EQ(decoded[5], 10);
    // Entries 0 and 12 are column 0 of the first and last rows, the column that exists in the
    // second tile.
    __glDecodeChannelBlock_r(blocks + 8, decoded);
    EXPECT_EQ(decoded[0], 200);
    EXPECT_EQ(decoded[12], 200);
    EXPECT_EQ(__glBlockRowEncoder(0xAFFFFF), __glEncodeBlockRow_SIGNED_ONE_CHANNEL);
    EXPECT_EQ(__glBlockRowEncoder(0xBFFFFF), __glEncodeBlockRow_TWO_CHANNELS);
    // A type that is not a block format has no row encoder, and the lookup reports that as null.
    EXPECT_EQ(__glBlockRowEncoder(kUByte), nullptr);
}

TEST_F(GlPackStages, ScatterPutsEachDecodedRowAtItsStride)
{
    // The source rows are tight at 3 x 2 = 6 bytes, while the destination rows start 10 bytes
    // apart. Source values begin at 1, so a zero in out marks a byte that was not written, and the
    // last 4 bytes of each row must stay zero.
    span_->width = 3, span_->dstPixelStride = 2, span_->dstRowStride = 10;
    uint8_t rows[24], out[40];
    for (int i = 0; i < 24; i++)
        rows[i] = uint8_t(i + 1);
    std::memset(out, 0, sizeof out);
    __glScatterBlockRows(gc_, span_, rows, out);
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 10; k++)
            EXPECT_EQ(out[r * 10 + k], k < 6 ? rows[r * 6 + k] : 0) << r << " " << k;
}

} // namespace gl_pack_stages_test
