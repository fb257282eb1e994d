// The client-image copy, its packed sizes, the stipple write-back and the
// shared format/type check, on a context the runtime made current. The
// copies are compared with references the tests compute bit by bit from the
// pixel-store rules.
#include <cstring>
#include <random>
#include <vector>

#include "context/context.h"
#include "context/extensions.h"
#include "gl_fixture.h"
#include "pixels/pixel_state.h"
#include "pixels/span.h"

namespace gl_client_image_test
{

// Each test writes a pixel-store layout into the context, calls the copy or check under test and
// compares the result with hand-worked bytes or a slow reference. Copies in from client memory
// follow pixel.unpack, the stipple write-back follows pixel.pack. Output buffers are prefilled
// with a marker value so that a write past the expected end, or outside the stipple's run, shows
// up. The fixture opens a fresh window context around each test and clears the recorded error, so
// a test changes context state directly and need restore only what outlives the context.
constexpr uint32_t kColorIndex = 0x1900, kRgb = 0x1907, kRgba = 0x1908, kBitmap = 0x1A00;
constexpr uint32_t kUnsignedByte = 0x1401, kUnsignedShort = 0x1403, kFloat = 0x1406;

class GlClientImage : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ClientImageGlWindow");
        // A fatal assertion inside OpenWindowContext returns only from that call, so the failure
        // has to be tested here before gc_ is used.
        if (HasFatalFailure())
            return;
        gc_->error = 0;
    }
    void TearDown() override
    {
        if (gc_)
            gc_->executingList = nullptr;
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reading also resets the error, so each check sees only what was raised since the last one.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    void Unpack(const __GlPixelStoreState &s) { gc_->pixel.unpack = s; }
};

// The defaults describe tight rows with no skips; a row length or image height of 0 means the size
// of the copy itself.
__GlPixelStoreState Store(int32_t alignment, int32_t rowLength = 0, int32_t skipRows = 0, int32_t skipPixels = 0,
                          int32_t skipImages = 0, int32_t imageHeight = 0, bool swap = false, bool lsb = false)
{
    // The initialiser is positional and its order differs from the parameters: swap and lsb come
    // second and third. It has to follow the field order of __GlPixelStoreState.
    return {alignment, swap, lsb, rowLength, skipRows, skipPixels, skipImages, imageHeight};
}

TEST_F(GlClientImage, ThePartsOwnCases)
{
    // 3 x 2 RGB bytes, alignment 4: source rows 12 bytes apart, 18 bytes out.
    uint8_t src[24];
    for (uint32_t i = 0; i < 24; i++)
        src[i] = uint8_t(i);
    // A row is 3 * 3 = 9 bytes, padded to 12 by alignment 4. The second row therefore starts at
    // source byte 12 but lands at output byte 9, because the packed copy has no padding.
    Unpack(Store(4));
    EXPECT_EQ(__glPackedImageSize(kRgb, kUnsignedByte, 3, 2), 18u);
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    __glUnpackClientImage2D(out, src, gc_, 3, 2, kRgb, kUnsignedByte);
    for (uint32_t i = 0; i < 9; i++) {
        EXPECT_EQ(out[i], i);
        EXPECT_EQ(out[9 + i], 12 + i);
    }
    // Still the fill value: nothing may be written past the 18 packed bytes.
    EXPECT_EQ(out[18], 0xEE);

    // A 10 x 1 bitmap with skip pixels 3: bits 3-10, then 11 and 12 on top.
    const uint8_t bits[2] = {0b10110110, 0b01011011};
    // Source bits from 3 on run 10110, then 010 from the next byte, which makes 10110010; bits 11
    // and 12 are both 1 and fill the top of the second output byte, whose other six bits must be
    // 0.
    Unpack(Store(1, 0, 0, 3));
    EXPECT_EQ(__glPackedImageSize(kColorIndex, kBitmap, 10, 1), 2u);
    std::memset(out, 0xEE, sizeof out);
    __glUnpackClientImage2D(out, bits, gc_, 10, 1, kColorIndex, kBitmap);
    EXPECT_EQ(out[0], 0b10110010);
    EXPECT_EQ(out[1], 0b11000000);
    EXPECT_EQ(out[2], 0xEE);

    // LSB first: 0x01 reads as 0x80.
    const uint8_t one = 0x01;
    Unpack(Store(1, 0, 0, 0, 0, 0, false, true));
    __glUnpackClientImage2D(out, &one, gc_, 8, 1, kColorIndex, kBitmap);
    EXPECT_EQ(out[0], 0x80);

    // Swap bytes: shorts swapped, bytes never.
    const uint8_t shorts[4] = {0x12, 0x34, 0x56, 0x78};
    // Swapping reverses the bytes inside each element and leaves the elements in order, so 12 34
    // 56 78 read as shorts becomes 34 12 78 56.
    Unpack(Store(1, 0, 0, 0, 0, 0, true));
    __glUnpackClientImage2D(out, shorts, gc_, 2, 1, kColorIndex, kUnsignedShort);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    EXPECT_EQ(out[2], 0x78);
    __glUnpackClientImage2D(out, shorts, gc_, 4, 1, kColorIndex, kUnsignedByte);
    EXPECT_EQ(std::memcmp(out, shorts, 4), 0);

    // Image height 8, height 4: the second image starts 8 rows on.
    std::vector<uint8_t> volume(16 * 4);
    for (size_t i = 0; i < volume.size(); i++)
        volume[i] = uint8_t(i);
    // Rows are 4 bytes, so the second image starts at 8 * 4 = 32 in the source. In the output it
    // follows the 4 * 4 bytes of the first, at 16, and the volume's bytes equal their own index.
    Unpack(Store(1, 0, 0, 0, 0, 8));
    __glUnpackClientImage(gc_, 4, 4, 2, kColorIndex, kUnsignedByte, volume.data(), out);
    EXPECT_EQ(out[16], 32);

    // While a list executes: alignment 1 and no skips, whatever the state.
    Unpack(Store(8, 20, 3, 5, 0, 0, false, true));
    // The context pointer serves merely as a non-null list. It is reset straight after the call so
    // that the later copies follow the pixel store again.
    gc_->executingList = gc_;
    const uint8_t plain[2] = {0xA5, 0x3C};
    __glUnpackClientImage2D(out, plain, gc_, 4, 2, kColorIndex, kBitmap);
    gc_->executingList = nullptr;
    // Each 4-pixel row takes one source byte and one output byte. Only the first four bits are
    // kept: 0xA5 gives 0xA0 and 0x3C gives 0x30.
    EXPECT_EQ(out[0], 0xA0);
    EXPECT_EQ(out[1], 0x30);

    // A type without a byte size produces nothing.
    std::memset(out, 0xEE, sizeof out);
    Unpack(Store(1));
    __glUnpackClientImage2D(out, src, gc_, 3, 1, kRgb, 0x140A /* GL_DOUBLE */);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(__glPackedImageSize(kRgb, 0x140A, 3, 1), 0u);
}

TEST_F(GlClientImage, PackedSizesAreNeverWrapped)
{
    // 16 bytes a pixel times 2^32 pixels times 4 images is 2^38, which a 32-bit product would
    // reduce to 0.
    EXPECT_EQ(__glPackedImageSize3D(kRgba, kFloat, 65536, 65536, 4), 16ull * 65536 * 65536 * 4);
    // Bitmap rows are padded to whole bytes: 9 bits take 2 bytes, and 3 rows make 6, not the 4
    // that 27 bits run together would need.
    EXPECT_EQ(__glPackedImageSize(kColorIndex, kBitmap, 9, 3), 6u);
}

// The reference: every bit or byte read where the store rules put it.
std::vector<uint8_t> ReferenceBitmap(const __GlPixelStoreState &s, int w, int h, const uint8_t *src)
{
    const size_t rowPixels = s.rowLength > 0 ? size_t(s.rowLength) : size_t(w);
    // Bits are rounded up to bytes first, then bytes to the alignment: a row length of 50 needs 7
    // bytes and takes 8 under alignment 8.
    size_t stride = (rowPixels + 7) / 8;
    stride = (stride + size_t(s.alignment) - 1) / size_t(s.alignment) * size_t(s.alignment);
    const size_t outRow = (size_t(w) + 7) / 8;
    std::vector<uint8_t> out(outRow * size_t(h), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Skipped pixels are counted in bits, so the first pixel can lie in the middle of a
            // byte and a run can cross byte borders.
            const size_t bit = size_t(s.skipPixels + x);
            const uint8_t byte = src[size_t(s.skipRows + y) * stride + bit / 8];
            const int v = s.lsbFirst ? byte >> (bit % 8) & 1 : byte >> (7 - bit % 8) & 1;
            // Output is most significant bit first whatever the source order; padding bits at a
            // row's end keep the 0 they were created with.
            if (v)
                out[size_t(y) * outRow + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return out;
}

// c is the number of components a pixel and s the bytes in each. Elements are appended by image,
// row, pixel and component, which yields the tight order with no padding.
std::vector<uint8_t> ReferenceElements(const __GlPixelStoreState &st, int w, int h, int d, uint32_t c, uint32_t s,
                                       const uint8_t *src)
{
    const size_t rowPixels = st.rowLength > 0 ? size_t(st.rowLength) : size_t(w);
    size_t stride = rowPixels * c * s;
    stride = (stride + size_t(st.alignment) - 1) / size_t(st.alignment) * size_t(st.alignment);
    // The distance between images uses the image height when one is set, otherwise the height of
    // the copy.
    const size_t image = stride * size_t(st.imageHeight > 0 ? st.imageHeight : h);
    std::vector<uint8_t> out;
    for (int z = 0; z < d; z++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (uint32_t k = 0; k < c; k++) {
                    const uint8_t *e = src + size_t(st.skipImages + z) * image + size_t(st.skipRows + y) * stride +
                                       (size_t(st.skipPixels + x) * c + k) * s;
                    // The swap works per component, not per pixel: an RGB pixel of shorts keeps
                    // its component order and has each pair of bytes reversed.
                    for (uint32_t b = 0; b < s; b++)
                        out.push_back(st.swapBytes && s > 1 ? e[s - 1 - b] : e[b]);
                }
    return out;
}

TEST_F(GlClientImage, RandomLayoutsAgreeWithTheReference)
{
    // The fixed seed makes a failing round come back when the same build runs again. Another
    // compiler may draw other layouts, because C++ leaves open the order in which the picks inside
    // the Store call are evaluated.
    std::mt19937 rng(176);
    auto pick = [&](int lo, int hi) { return int(rng() % uint32_t(hi - lo + 1)) + lo; };
    const int alignments[4] = {1, 2, 4, 8};
    // 65536 bytes cover the largest layout drawn: rows of up to 312 bytes, 9 rows an image, and
    // skips in all three directions reach a little over 14000.
    std::vector<uint8_t> src(1 << 16);
    for (uint8_t &b : src)
        b = uint8_t(rng());
    for (int round = 0; round < 400; round++) {
        const bool bitmap = round % 2 == 0;
        const int w = pick(1, 40), h = pick(1, 6), d = bitmap ? 1 : pick(1, 3);
        __GlPixelStoreState st = Store(alignments[pick(0, 3)], pick(0, 1) ? 0 : w + pick(0, 9), pick(0, 3),
                                       pick(0, 11), bitmap ? 0 : pick(0, 2), pick(0, 1) ? 0 : h + pick(0, 3),
                                       pick(0, 1) != 0, pick(0, 1) != 0);
        // A row length that is set must hold the skipped pixels as well as the run: width 40 with
        // skip 11 and row length 45 is raised to 51. A 0 is left alone, so the default row length
        // stays covered.
        if (st.rowLength && st.rowLength < w + st.skipPixels)
            st.rowLength = w + st.skipPixels;
        SCOPED_TRACE(round);
        Unpack(st);
        std::vector<uint8_t> want;
        uint64_t size;
        if (bitmap) {
            want = ReferenceBitmap(st, w, h, src.data());
            size = __glPackedImageSize3D(kColorIndex, kBitmap, w, h, 1);
        } else {
            const uint32_t type = pick(0, 1) ? kUnsignedShort : kUnsignedByte;
            const uint32_t format = pick(0, 1) ? kRgb : kColorIndex;
            const uint32_t c = format == kRgb ? 3 : 1, s = type == kUnsignedShort ? 2 : 1;
            want = ReferenceElements(st, w, h, d, c, s, src.data());
            size = __glPackedImageSize3D(format, type, w, h, d);
            // The extra byte at the end is a marker that must survive the copy.
            std::vector<uint8_t> got(size + 1, 0xEE);
            __glUnpackClientImage(gc_, w, h, d, format, type, src.data(), got.data());
            // Fatal on purpose: memcmp reads size bytes from both vectors and would run past the
            // reference if it were shorter.
            ASSERT_EQ(want.size(), size);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), size), 0);
            EXPECT_EQ(got[size], 0xEE);
            // Element rounds end here; the code below the branch is for bitmaps alone.
            continue;
        }
        std::vector<uint8_t> got(size + 1, 0xEE);
        __glUnpackClientImage(gc_, w, h, 1, kColorIndex, kBitmap, src.data(), got.data());
        ASSERT_EQ(want.size(), size);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), size), 0);
        EXPECT_EQ(got[size], 0xEE);
    }
}

TEST_F(GlClientImage, TheStippleMergeKeepsTheBitsOutsideItsRun)
{
    uint8_t pattern[128];
    // 29 is odd, so the 128 pattern bytes all differ and a row or byte put in the wrong place is
    // noticed.
    for (uint32_t i = 0; i < 128; i++)
        pattern[i] = uint8_t(i * 29 + 7);
    struct Case {
        const char *what;
        __GlPixelStoreState pack;
    } cases[] = {
        {"plain", Store(1)},
        {"skip pixels 4", Store(1, 0, 0, 4)},
        {"skip pixels 11, rows 2, alignment 8, row length 50", Store(8, 50, 2, 11)},
        {"LSB first, skip pixels 3", Store(4, 0, 1, 3, 0, 0, false, true)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        gc_->pixel.pack = k.pack;
        const __GlPixelStoreState &s = k.pack;
        // Without a row length the destination row is the stipple's own 32 pixels, 4 bytes before
        // alignment.
        const size_t rowPixels = s.rowLength > 0 ? size_t(s.rowLength) : 32;
        size_t stride = (rowPixels + 7) / 8;
        stride = (stride + size_t(s.alignment) - 1) / size_t(s.alignment) * size_t(s.alignment);
        // One row more than the 32 of the stipple, because a run can spill over: with skip pixels
        // 4 and 4-byte rows, bits 32 to 35 of the last row fall into the row after it. Both
        // buffers start from the same 0x5A fill, so untouched bits compare equal.
        std::vector<uint8_t> got(stride * size_t(s.skipRows + 33), 0x5A), want = got;
        // The reference: each pattern bit into its own destination bit.
        for (int r = 0; r < 32; r++)
            for (int i = 0; i < 32; i++) {
                const size_t bit = size_t(s.skipPixels + i);
                uint8_t &byte = want[size_t(s.skipRows + r) * stride + bit / 8];
                const int v = pattern[r * 4 + i / 8] >> (7 - i % 8) & 1;
                // Bit order applies to the destination only; the pattern itself is read most
                // significant bit first in every case.
                const uint8_t m = s.lsbFirst ? uint8_t(1u << (bit % 8)) : uint8_t(0x80u >> (bit % 8));
                // Zeros are written as well as ones, so the bit is cleared where the pattern has 0
                // instead of keeping the fill.
                byte = v ? byte | m : byte & uint8_t(~m);
            }
        __glUnpackPolygonStipple(gc_, pattern, got.data());
        EXPECT_EQ(got, want);
    }
    // Skip pixels 4 (rows of 40 pixels, five bytes): the first byte of each
    // row keeps its top four bits, the last its low four.
    gc_->pixel.pack = Store(1, 40, 0, 4);
    std::vector<uint8_t> dst(5 * 32, 0xF0);
    // An all-zero pattern clears bits 4 to 35 of each row. Byte 0 keeps its upper 0xF; byte 4
    // loses its upper 0xF, and the low half it keeps was already 0.
    std::vector<uint8_t> zero(128, 0);
    __glUnpackPolygonStipple(gc_, zero.data(), dst.data());
    EXPECT_EQ(dst[0], 0xF0);
    EXPECT_EQ(dst[4], 0x00);
    EXPECT_EQ(dst[5], 0xF0);
    EXPECT_EQ(dst[9], 0x00);
}

TEST_F(GlClientImage, FormatAndTypeCheck)
{
    const uint32_t abgr = __glExtensionRowOf("GL_EXT_abgr"), integer = __glExtensionRowOf("GL_EXT_texture_integer"),
                   pds = __glExtensionRowOf("GL_EXT_packed_depth_stencil"),
                   dbf = __glExtensionRowOf("GL_ARB_depth_buffer_float"),
                   half = __glExtensionRowOf("GL_ARB_half_float_pixel"),
                   pf = __glExtensionRowOf("GL_EXT_packed_float"),
                   se = __glExtensionRowOf("GL_EXT_texture_shared_exponent");
    // The loop below switches all seven together, so a case tells only whether extensions matter
    // to its pair, not which one does.
    const uint32_t rows[] = {abgr, integer, pds, dbf, half, pf, se};
    bool saved[7];
    // The flags are set without a context argument, so closing the context is not relied on to
    // undo them; they are put back at the end of the test.
    for (int i = 0; i < 7; i++)
        saved[i] = __glExtensionOffered(rows[i]);
    // The expected error matters as much as the refusal: 0x8363 is accepted with kRgb but gives
    // GL_INVALID_OPERATION with kRgba, while the unknown format 0x1234 gives GL_INVALID_ENUM.
    struct Case {
        uint32_t format, type;
        bool extensions;
        uint32_t error; // 0: accepted
    } cases[] = {
        {kRgba, kUnsignedByte, false, 0},
        {kColorIndex, kBitmap, false, 0},
        {0x1901, kBitmap, false, 0},
        {kRgb, kBitmap, false, GL_INVALID_ENUM},
        {0x8000, kUnsignedByte, false, GL_INVALID_ENUM},
        {0x8000, kUnsignedByte, true, 0},
        {0x8D99, kUnsignedByte, false, GL_INVALID_ENUM},
        {0x8D99, kUnsignedByte, true, 0},
        {0x8D99, kFloat, true, GL_INVALID_ENUM},
        {0x84F9, 0x84FA, false, GL_INVALID_OPERATION},
        {0x84F9, 0x84FA, true, 0},
        {0x84F9, kUnsignedByte, true, GL_INVALID_ENUM},
        {kRgba, 0x140B, false, GL_INVALID_ENUM},
        {kRgba, 0x140B, true, 0},
        {kRgb, 0x8363, false, 0},
        {kRgba, 0x8363, false, GL_INVALID_OPERATION},
        {0x80E1, 0x8367, false, 0},
        {kRgb, 0x8367, false, GL_INVALID_OPERATION},
        {kRgb, 0x8C3B, false, GL_INVALID_ENUM},
        {kRgb, 0x8C3B, true, 0},
        {kRgba, 0x8C3B, true, GL_INVALID_OPERATION},
        {kRgb, 0x8C3E, true, 0},
        {kRgba, 0x8C3E, true, GL_INVALID_ENUM},
        {kRgba, 0x84FA, true, GL_INVALID_OPERATION},
        {kRgba, 0x140A, false, GL_INVALID_ENUM},
        {kRgba, 0x1407, false, GL_INVALID_ENUM},
        {0x1234, kUnsignedByte, false, GL_INVALID_ENUM},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.format << " " << k.type << " " << k.extensions);
        for (uint32_t r : rows)
            __glSetExtensionOffered(r, k.extensions);
        gc_->error = 0;
        // Checked with EXPECT, not ASSERT, so a failing case does not leave the test before the
        // extension flags are restored.
        EXPECT_EQ(__glCheckFormatAndType(gc_, k.format, k.type), k.error == 0);
        EXPECT_EQ(TakeError(), k.error);
    }
    // A colour-index configuration: only index, depth and stencil formats.
    const uint32_t rgba = gc_->config.words[0];
    // A first config word of 0 is what the check takes for colour index. kRgba is then refused as
    // an invalid operation, not an invalid enum, and the old word is put back before the test
    // ends.
    gc_->config.words[0] = 0;
    EXPECT_FALSE(__glCheckFormatAndType(gc_, kRgba, kUnsignedByte));
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_TRUE(__glCheckFormatAndType(gc_, kColorIndex, kUnsignedByte));
    gc_->config.words[0] = rgba;
    for (int i = 0; i < 7; i++)
        __glSetExtensionOffered(rows[i], saved[i]);
}

} // namespace gl_client_image_test
