// Blits, raster operations, colour conversion, stretching, regions and DIB
// transfers of the GDI, each against a per-pixel reference the test computes.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <vector>
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

// A top-down DIB section selected into its own memory DC.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the new DC came with; it has to go back in before the DC and our bitmap are
    // deleted.
    HGDIOBJ old = nullptr;
    // Points into the DIB section's own memory, so it is valid as long as bitmap exists.
    uint8_t *bits = nullptr;
    int width = 0, height = 0, bpp = 0;

    Canvas(int w, int h, int bitCount, const std::vector<RGBQUAD> &colours = {}, bool topDown = true)
        : width(w), height(h), bpp(bitCount)
    {
        // BITMAPINFO declares room for a single colour. This layout has space for the 256 entries
        // an 8-bit table can need, and colours must not hold more than that.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[256];
        } info{};
        // A negative height asks for top-down rows, which puts y = 0 first in memory. At32 and At8
        // count on that, so they suit canvases made with topDown left true.
        info.header = {sizeof(BITMAPINFOHEADER), w, topDown ? -h : h, 1, static_cast<WORD>(bitCount), BI_RGB, 0, 0,
                       0, static_cast<DWORD>(colours.size()), 0};
        for (size_t i = 0; i < colours.size(); i++)
            info.colours[i] = colours[i];
        void *p = nullptr;
        bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint8_t *>(p);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Canvas()
    {
        // A bitmap cannot be deleted properly while it is selected into a DC, so the order is
        // deselect, delete the DC, delete the bitmap.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // For 32-bit canvases: their rows are whole multiples of 4 bytes, so no padding enters the
    // index.
    uint32_t &At32(int x, int y) { return reinterpret_cast<uint32_t *>(bits)[y * width + x]; }
    // DIB rows are padded to 4 bytes: a width of 5 gives a stride of 8, a width of 4 stays at 4.
    uint8_t &At8(int x, int y) { return bits[y * ((width + 3) & ~3) + x]; }
};

class Blits : public ::testing::Test
{
  protected:
    void SetUp() override { simdesktop::ResetGdi(); }
    void TearDown() override
    {
        // Canvases are locals of the test body and are gone by now, so a nonzero count is a DC or
        // object the test itself left behind. The reset after the checks keeps a leak from
        // reaching the next test.
        EXPECT_EQ(simdesktop::DcCount(), 0u);
        EXPECT_EQ(simdesktop::GdiObjectCount(), 0u);
        simdesktop::ResetGdi();
    }
    // Distinct values in every byte, the top byte included.
    static uint32_t Source(int x, int y) { return 0x11223344u * static_cast<uint32_t>(x + 1) ^ (0x0F0F00F0u * y); }
    // On a 4 x 4 canvas x * 4 + y runs from 0 to 15, so each pixel differs and no byte carries
    // into the next. Dest(1, 2) multiplies by 6 to 0x060C1830 and gives 0xA3CF8E2E.
    static uint32_t Dest(int x, int y) { return 0xA5C3961Eu ^ (0x01020408u * static_cast<uint32_t>(x * 4 + y)); }
};

TEST_F(Blits, EachRasterCodeMatchesItsFormulaOnEveryPixel)
{
    // RGB() keeps red in the low byte, while a 32-bit pixel keeps it in bits 16 to 23. RGB(0x33,
    // 0x66, 0x99) is therefore 0x336699 here, with a zero top byte.
    const uint32_t pattern = 0x00336699; // the brush, as a 32-bit device value
    struct Case {
        const char *name;
        DWORD rop;
        std::function<uint32_t(uint32_t, uint32_t, uint32_t)> f; // (pattern, source, destination)
    };
    // The formulas work on all 32 bits, so the top byte is checked as well. For SRCERASE at (0,
    // 0), 0x11223344 & ~0xA5C3961E is 0x10202140.
    const Case cases[] = {
        {"SRCCOPY", SRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return s; }},
        {"SRCPAINT", SRCPAINT, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
        {"SRCAND", SRCAND, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
        {"SRCINVERT", SRCINVERT, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
        {"SRCERASE", SRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
        {"NOTSRCCOPY", NOTSRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
        {"NOTSRCERASE", NOTSRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return ~(s | d); }},
        {"MERGECOPY", MERGECOPY, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
        {"MERGEPAINT", MERGEPAINT, [](uint32_t, uint32_t s, uint32_t d) { return ~s | d; }},
        {"PATCOPY", PATCOPY, [](uint32_t p, uint32_t, uint32_t) { return p; }},
        {"PATPAINT", PATPAINT, [](uint32_t p, uint32_t s, uint32_t d) { return p | ~s | d; }},
        {"PATINVERT", PATINVERT, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
        {"DSTINVERT", DSTINVERT, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
        {"BLACKNESS", BLACKNESS, [](uint32_t, uint32_t, uint32_t) { return 0u; }},
        {"WHITENESS", WHITENESS, [](uint32_t, uint32_t, uint32_t) { return ~0u; }},
    };
    Canvas src(4, 4, 32), dst(4, 4, 32);
    HBRUSH brush = CreateSolidBrush(RGB(0x33, 0x66, 0x99));
    // The pattern operand comes from the brush in the destination DC, not the source DC.
    HGDIOBJ oldBrush = SelectObject(dst.dc, brush);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both surfaces are refilled for each case, because the previous blit overwrote the
        // destination.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                src.At32(x, y) = Source(x, y), dst.At32(x, y) = Dest(x, y);
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, c.rop));
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                EXPECT_EQ(dst.At32(x, y), c.f(pattern, Source(x, y), Dest(x, y))) << x << "," << y;
    }
    // The brush must leave the DC before it can be deleted, or TearDown would count it.
    SelectObject(dst.dc, oldBrush);
    DeleteObject(brush);
}

TEST_F(Blits, BlitsAreClippedToBothSurfacesAndToTheClipRegion)
{
    Canvas src(3, 3, 32), dst(4, 4, 32);
    // Values start at 0x100, so a copied pixel cannot be mistaken for an untouched zero.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            src.At32(x, y) = 0x100 * (y * 3 + x + 1);
    // Destination at (2, -1), source from (-1, 0): 5 x 5 asked, only the
    // overlap of both surfaces lands.
    ASSERT_TRUE(BitBlt(dst.dc, 2, -1, 5, 5, src.dc, -1, 0, SRCCOPY));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // Undoes both offsets: source x is x - 2 + (-1), source y is y - (-1) + 0. Just two
            // pixels land: (3, 0) takes source (0, 1), which is 0x400, and (3, 1) takes source (0,
            // 2), which is 0x700.
            const int sx = x - 2 - 1, sy = y + 1;
            const bool inside = sx >= 0 && sx < 3 && sy >= 0 && sy < 3;
            EXPECT_EQ(dst.At32(x, y), inside ? src.At32(sx, sy) : 0u) << x << "," << y;
        }
    // A clip region of two rectangles: only their pixels change.
    std::memset(dst.bits, 0, 64);
    // Right and bottom are exclusive, so these are a 2 x 2 block and the single pixel (3, 3). They
    // do not touch, which is why the union is a COMPLEXREGION.
    HRGN a = CreateRectRgn(0, 0, 2, 2), b = CreateRectRgn(3, 3, 4, 4);
    CombineRgn(a, a, b, RGN_OR);
    EXPECT_EQ(SelectClipRgn(dst.dc, a), COMPLEXREGION);
    ASSERT_TRUE(PatBlt(dst.dc, 0, 0, 4, 4, WHITENESS));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(dst.At32(x, y), (x < 2 && y < 2) || (x == 3 && y == 3) ? 0xFFFFFFFFu : 0u) << x << "," << y;
    // A null region lifts the clipping. The DC worked with a copy, so both handles still belong to
    // the test and are deleted here.
    SelectClipRgn(dst.dc, nullptr);
    DeleteObject(a);
    DeleteObject(b);
}

TEST_F(Blits, MonochromeAndColourConvertThroughTheDcColours)
{
    // A monochrome device bitmap: rows of 2 bytes, bit 7 first.
    const uint8_t rows[4 * 2] = {0xA0, 0, 0x50, 0, 0xF0, 0, 0x00, 0};
    // Rows of a device bitmap are padded to 2 bytes, though 4 pixels need half of one. 0xA0 sets
    // pixels 0 and 2, 0x50 sets 1 and 3, 0xF0 sets all four and 0x00 none.
    HBITMAP mono = CreateBitmap(4, 4, 1, 1, rows);
    HDC monoDc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(monoDc, mono);
    Canvas colour(4, 4, 32);
    SetTextColor(colour.dc, RGB(10, 20, 30)); // 0 bits
    SetBkColor(colour.dc, RGB(200, 100, 50)); // 1 bits
    ASSERT_TRUE(BitBlt(colour.dc, 0, 0, 4, 4, monoDc, 0, 0, SRCCOPY));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // Bit 7 is the leftmost pixel, so x = 0 shifts by 7. The expected values are the DC
            // colours in pixel order: 200, 100, 50 is 0xC86432 and 10, 20, 30 is 0x0A141E.
            const bool set = (rows[y * 2] >> (7 - x)) & 1;
            EXPECT_EQ(colour.At32(x, y), set ? 0xC86432u : 0x0A141Eu) << x << "," << y;
        }
    // Back: pixels of the source DC's background colour become 1.
    SetBkColor(colour.dc, RGB(200, 100, 50));
    // One exact match and one pixel that is off by 1 in blue: the match must be exact, so the
    // second becomes 0.
    colour.At32(0, 0) = 0xC86432;
    colour.At32(1, 0) = 0xC86433;
    ASSERT_TRUE(BitBlt(monoDc, 0, 0, 4, 4, colour.dc, 0, 0, SRCCOPY));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(GetPixel(monoDc, x, y), colour.At32(x, y) == 0xC86432u ? 0xFFFFFFu : 0u) << x << "," << y;
    // The transparent-image idiom: AND with the mask, then OR the image.
    SelectObject(monoDc, old);
    DeleteDC(monoDc);
    DeleteObject(mono);
}

TEST_F(Blits, ColourOnColourStretchSamplesUnderEachPixelCentre)
{
    Canvas src(4, 4, 32);
    // Each source pixel gets its own nonzero value, so a wrong sample position shows up as a
    // mismatch.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            src.At32(x, y) = static_cast<uint32_t>(0x10 * (y * 4 + x) + 1);
    struct Case {
        int w, h; // destination extents; negative mirrors
    };
    // Covers enlarging, shrinking, ratios that do not divide evenly, a mirror on each axis and a
    // collapse to one row.
    for (const Case c : {Case{8, 8}, Case{2, 2}, Case{3, 5}, Case{-4, 4}, Case{4, -3}, Case{7, 1}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const int w = std::abs(c.w), h = std::abs(c.h);
        Canvas dst(w, h, 32);
        SetStretchBltMode(dst.dc, COLORONCOLOR);
        // A negative extent runs back from its origin, so the origin moves to the far edge and the
        // mirrored image still fills the canvas.
        ASSERT_TRUE(StretchBlt(dst.dc, c.w < 0 ? w : 0, c.h < 0 ? h : 0, c.w, c.h, src.dc, 0, 0, 4, 4, SRCCOPY));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Mirroring is undone first, so the sampling formula works with plain
                // left-to-right and top-to-bottom indexes.
                const int i = c.w < 0 ? w - 1 - x : x, j = c.h < 0 ? h - 1 - y : y;
                // The pixel centre (i + 0.5) * 4 / w, doubled to stay in integers. For w = 3 the
                // columns are 4/6 = 0, 12/6 = 2 and 20/6 = 3; for w = 2 they are 1 and 3.
                const int sx = (2 * i + 1) * 4 / (2 * w), sy = (2 * j + 1) * 4 / (2 * h);
                EXPECT_EQ(dst.At32(x, y), src.At32(sx, sy)) << x << "," << y;
            }
    }
}

TEST_F(Blits, HalftoneAveragesAndShrinkModesCombine)
{
    Canvas src(4, 2, 32);
    const uint32_t values[8] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x102030, 0x302010, 0x808080, 0x7F7F7F};
    // Fills row by row, so the left 2 x 2 block holds values 0, 1, 4 and 5 and the right one 2, 3,
    // 6 and 7.
    for (int i = 0; i < 8; i++)
        src.At32(i % 4, i / 4) = values[i];
    Canvas dst(2, 1, 32);
    SetStretchBltMode(dst.dc, HALFTONE);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 2, SRCCOPY));
    // Averages a 2 x 2 block channel by channel, with + 2 rounding to nearest. Blue on the left is
    // 0 + 255 + 48 + 16 = 319, and 321 / 4 is 80; the whole pixel is 0x101050. The right block
    // gives 0x808040.
    auto average = [&](int x0) {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t sum = 0;
            for (int y = 0; y < 2; y++)
                for (int x = x0; x < x0 + 2; x++)
                    sum += (src.At32(x, y) >> shift) & 0xFF;
            out |= ((sum + 2) / 4) << shift;
        }
        return out;
    };
    EXPECT_EQ(dst.At32(0, 0), average(0));
    EXPECT_EQ(dst.At32(1, 0), average(2));
    // BLACKONWHITE keeps what every dropped pixel has (AND), WHITEONBLACK what any has (OR).
    SetStretchBltMode(dst.dc, BLACKONWHITE);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 2, SRCCOPY));
    // The left block contains a black pixel, so its AND is 0. On the right 0x00FF00 and 0xFF0000
    // share no bits, so that AND is 0 too.
    EXPECT_EQ(dst.At32(0, 0), 0x000000u);
    EXPECT_EQ(dst.At32(1, 0), values[2] & values[3] & values[6] & values[7]);
    SetStretchBltMode(dst.dc, WHITEONBLACK);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 2, SRCCOPY));
    // The OR on the right sets every colour bit and comes to 0xFFFFFF.
    EXPECT_EQ(dst.At32(1, 0), values[2] | values[3] | values[6] | values[7]);
}

TEST_F(Blits, PalettedAndSixteenBitTargetsTakeTheNearestValue)
{
    // RGBQUAD lists blue, green, red, so entry 1 is red, entry 2 green and entry 3 blue. The
    // expected indexes below follow this order.
    const std::vector<RGBQUAD> table = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    Canvas indexed(4, 1, 8, table);
    Canvas src(4, 1, 32);
    src.At32(0, 0) = 0xF01010; // nearest red
    src.At32(1, 0) = 0x10E010; // green
    src.At32(2, 0) = 0x2020D0; // blue
    src.At32(3, 0) = 0x101010; // black
    ASSERT_TRUE(BitBlt(indexed.dc, 0, 0, 4, 1, src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(indexed.At8(0, 0), 1);
    EXPECT_EQ(indexed.At8(1, 0), 2);
    EXPECT_EQ(indexed.At8(2, 0), 3);
    EXPECT_EQ(indexed.At8(3, 0), 0);
    // 5-5-5: channels keep their top five bits and widen back by repeating them.
    Canvas wide(1, 1, 16);
    src.At32(0, 0) = 0xFF8040;
    ASSERT_TRUE(BitBlt(wide.dc, 0, 0, 1, 1, src.dc, 0, 0, SRCCOPY));
    const uint16_t v = *reinterpret_cast<uint16_t *>(wide.bits);
    // Each channel is shifted right by 3: 0xFF gives 31, 0x80 gives 16 and 0x40 gives 8.
    EXPECT_EQ(v, (31 << 10) | (16 << 5) | 8);
    // Widening a 5-bit value v computes (v << 3) | (v >> 2): 16 becomes 128 + 4 = 0x84, 8 becomes
    // 64 + 2 = 0x42, and 31 returns to 255.
    EXPECT_EQ(GetPixel(wide.dc, 0, 0), RGB(255, 0x84, 0x42));
}

TEST_F(Blits, PatternBrushesRepeatFromTheBrushOrigin)
{
    const uint8_t rows[2 * 2] = {0x80, 0, 0x40, 0}; // a 2 x 2 checker: (0,0) and (1,1) set
    HBITMAP mono = CreateBitmap(2, 2, 1, 1, rows);
    HBRUSH brush = CreatePatternBrush(mono);
    DeleteObject(mono); // the brush keeps its own copy
    Canvas dst(4, 3, 32);
    // Clear bits of a monochrome pattern take the text colour and set bits the background colour.
    // These COLORREFs are red 1 and red 2, which a 32-bit pixel stores as 0x010000 and 0x020000.
    SetTextColor(dst.dc, 0x000001);
    SetBkColor(dst.dc, 0x000002);
    // Moves the pattern one pixel right, so brush pixel (0, 0) falls on canvas pixel (1, 0).
    SetBrushOrgEx(dst.dc, 1, 0, nullptr);
    HGDIOBJ old = SelectObject(dst.dc, brush);
    ASSERT_TRUE(PatBlt(dst.dc, 0, 0, 4, 3, PATCOPY));
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            // C++ gives (0 - 1) % 2 as -1, so 2 is added before the second remainder. At x = 0
            // that makes px 1, and (0, 0) shows the text colour.
            const int px = ((x - 1) % 2 + 2) % 2, py = y % 2;
            EXPECT_EQ(dst.At32(x, y), px == py ? 0x020000u : 0x010000u) << x << "," << y; // red 2 : red 1
        }
    SelectObject(dst.dc, old);
    DeleteObject(brush);
}

TEST_F(Blits, EveryCombineModeGivesItsSetOfPixels)
{
    struct Case {
        int mode;
        std::function<bool(bool, bool)> in;
        int complexity;
    };
    // For the squares 0 to 4 and 2 to 6, the AND is the single square 2 to 4 and the copy is a
    // itself. The other three results are not rectangles, hence COMPLEXREGION.
    const Case cases[] = {
        {RGN_AND, [](bool a, bool b) { return a && b; }, SIMPLEREGION},
        {RGN_OR, [](bool a, bool b) { return a || b; }, COMPLEXREGION},
        {RGN_XOR, [](bool a, bool b) { return a != b; }, COMPLEXREGION},
        {RGN_DIFF, [](bool a, bool b) { return a && !b; }, COMPLEXREGION},
        {RGN_COPY, [](bool a, bool) { return a; }, SIMPLEREGION},
    };
    // CombineRgn writes into an existing region, so out is created empty first and reused by each
    // case.
    HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), out = CreateRectRgn(0, 0, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // RGN_COPY uses its first source alone, so the second can be null.
        EXPECT_EQ(CombineRgn(out, a, c.mode == RGN_COPY ? nullptr : b, c.mode), c.complexity);
        // Scans one pixel beyond both squares, so a result that spills over is noticed.
        for (int y = -1; y < 7; y++)
            for (int x = -1; x < 7; x++) {
                const bool inA = x >= 0 && x < 4 && y >= 0 && y < 4, inB = x >= 2 && x < 6 && y >= 2 && y < 6;
                EXPECT_EQ(PtInRegion(out, x, y) != FALSE, c.in(inA, inB)) << x << "," << y;
            }
    }
    // Two ways to the same set compare equal; a disjoint AND is empty.
    HRGN left = CreateRectRgn(0, 0, 2, 4), right = CreateRectRgn(2, 0, 4, 4), joined = CreateRectRgn(0, 0, 0, 0);
    // The halves meet at x = 2 without overlapping and must merge into the same 4 x 4 square as a.
    CombineRgn(joined, left, right, RGN_OR);
    EXPECT_TRUE(EqualRgn(joined, a));
    HRGN far = CreateRectRgn(9, 9, 10, 10);
    EXPECT_EQ(CombineRgn(out, left, far, RGN_AND), NULLREGION);
    RECT box;
    // Asking the region itself shows that the empty result replaced what out held before.
    EXPECT_EQ(GetRgnBox(out, &box), NULLREGION);
    // Neither an unknown mode nor a handle that is no region may pass; both are reported as ERROR.
    EXPECT_EQ(CombineRgn(out, a, b, 9), ERROR);
    EXPECT_EQ(CombineRgn(out, a, reinterpret_cast<HRGN>(0x1234), RGN_OR), ERROR);
    // TearDown expects zero objects, so all seven regions are deleted, the empty one included.
    for (HRGN r : {a, b, out, left, right, joined, far})
        EXPECT_TRUE(DeleteObject(r));
}

TEST_F(Blits, DibTransfersKeepRowOrderAndPartialScans)
{
    HDC dc = CreateCompatibleDC(nullptr);
    Canvas colour(3, 4, 32);
    // Made compatible with the 32-bit canvas, so the 24-bit transfers below convert on the way in
    // and on the way out.
    HBITMAP ddb = CreateCompatibleBitmap(colour.dc, 3, 4);
    // A bottom-up 24-bit DIB: scan 0 is the bottom row.
    BITMAPINFO info{};
    // A positive height makes the rows run from the bottom up.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // Three pixels of 3 bytes take 9 bytes, padded to a 12-byte row. The 0xEE fill differs from a
    // zeroed buffer, so rows that were not written stand out.
    std::vector<uint8_t> in(12 * 4), out(12 * 4, 0xEE);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int scan = 0; scan < 4; scan++)
        in[scan * 12 + 9] = in[scan * 12 + 10] = in[scan * 12 + 11] = 0; // row padding
    // ddb is not selected into a DC during the transfers, as SetDIBits and GetDIBits require.
    EXPECT_EQ(SetDIBits(dc, ddb, 0, 4, in.data(), &info, DIB_RGB_COLORS), 4);
    EXPECT_EQ(GetDIBits(dc, ddb, 0, 4, out.data(), &info, DIB_RGB_COLORS), 4);
    // Compares the 9 pixel bytes of each row and leaves the padding out.
    for (int scan = 0; scan < 4; scan++)
        for (int b = 0; b < 9; b++)
            EXPECT_EQ(out[scan * 12 + b], in[scan * 12 + b]) << scan << "," << b;
    // Scans 1 and 2 only, into a two-line buffer.
    std::vector<uint8_t> part(24, 0);
    // Scan 1 starts at in[12] and scan 2 at in[24]; they must arrive at the start of part, not at
    // their own offsets.
    EXPECT_EQ(GetDIBits(dc, ddb, 1, 2, part.data(), &info, DIB_RGB_COLORS), 2);
    for (int b = 0; b < 9; b++) {
        EXPECT_EQ(part[b], in[12 + b]);
        EXPECT_EQ(part[12 + b], in[24 + b]);
    }
    // The top row of the bitmap is the last scan of the bottom-up DIB.
    HGDIOBJ old = SelectObject(dc, ddb);
    // Scan 3 starts at byte 36, and its bytes run blue, green, red, so red is in[38].
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(in[38], in[37], in[36]));
    SelectObject(dc, old);
    // Asking for the description fills the header.
    BITMAPINFO described{};
    // With just biSize set and no buffer, the call describes the bitmap instead of copying rows.
    // The result is then 1, not a row count.
    described.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(GetDIBits(dc, ddb, 0, 4, nullptr, &described, DIB_RGB_COLORS), 1);
    // The depth is that of ddb, not the 24 bits used for the transfers.
    EXPECT_EQ(described.bmiHeader.biBitCount, 32);
    EXPECT_EQ(described.bmiHeader.biHeight, 4);
    // A handle that is no bitmap copies no rows.
    EXPECT_EQ(GetDIBits(dc, reinterpret_cast<HBITMAP>(0x99), 0, 4, out.data(), &info, DIB_RGB_COLORS), 0);
    DeleteObject(ddb);
    DeleteDC(dc);
}

TEST_F(Blits, RectanglesAndLinesDrawWithThePenAndBrush)
{
    Canvas dst(6, 5, 32);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    HGDIOBJ oldPen = SelectObject(dst.dc, pen), oldBrush = SelectObject(dst.dc, brush);
    // The right and bottom edges are exclusive: the figure covers 1 to 4 on both axes, with the
    // pen on 1 and 4 and the brush filling 2 and 3.
    ASSERT_TRUE(Rectangle(dst.dc, 1, 1, 5, 5));
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
            const bool edge = inside && (x == 1 || x == 4 || y == 1 || y == 4);
            EXPECT_EQ(dst.At32(x, y), edge ? 0x0000FFu : inside ? 0x00FF00u : 0u) << x << "," << y;
        }
    std::memset(dst.bits, 0, 6 * 5 * 4);
    MoveToEx(dst.dc, 0, 0, nullptr);
    ASSERT_TRUE(LineTo(dst.dc, 4, 2)); // the end point is not drawn
    // Counts pixels instead of fixing each position, so the test does not depend on how the line
    // rounds y between its ends.
    int drawn = 0;
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            drawn += dst.At32(x, y) == 0x0000FF;
    // The line advances one column per pixel, x = 0 to 3, with the end at x = 4 left out.
    EXPECT_EQ(drawn, 4);
    EXPECT_EQ(dst.At32(0, 0), 0x0000FFu);
    EXPECT_EQ(dst.At32(4, 2), 0u);
    SelectObject(dst.dc, oldPen);
    SelectObject(dst.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST_F(Blits, DisplayDcsKeepTheirRecordsHandleAndDrawOnTheScreen)
{
    // A small screen puts its bottom right corner within reach of the fill below.
    simdesktop::SetScreenSize(64, 48);
    HDC record = reinterpret_cast<HDC>(0x1000);
    simwin32::SetDisplayDevices({{"\\\\.\\DISPLAY1", "Adapter", DISPLAY_DEVICE_PRIMARY_DEVICE | DISPLAY_DEVICE_ATTACHED_TO_DESKTOP,
                                  "PCI\\VEN_1", "key", record}});
    // Opening the display gives back the handle stored in the device record. The open by name that
    // follows returns the same handle and counts as a second open.
    HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_EQ(display, record) << "the adapter is opened from this handle";
    EXPECT_EQ(CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr), record);
    EXPECT_EQ(GetDeviceCaps(display, HORZRES), 64);
    EXPECT_EQ(GetDeviceCaps(display, BITSPIXEL), 32);
    EXPECT_EQ(GetObjectType(display), static_cast<DWORD>(OBJ_DC));
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HGDIOBJ old = SelectObject(display, brush);
    // The 10 x 10 fill runs past the corner, so just columns 60 to 63 and rows 40 to 47 are
    // painted.
    ASSERT_TRUE(PatBlt(display, 60, 40, 10, 10, PATCOPY));
    SelectObject(display, old);
    DeleteObject(brush);
    // The last pixel of the screen is painted, and the one just left of the fill is not.
    EXPECT_EQ(simdesktop::ScreenPixel(63, 47), 0x010203u);
    EXPECT_EQ(simdesktop::ScreenPixel(59, 47), 0u);
    // The screen's DC of the window manager sees the same pixels.
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetPixel(screen, 62, 41), RGB(1, 2, 3));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 64);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    // Two opens need two closes: the first DeleteDC leaves the handle working, the second closes
    // it so that its caps read 0, and a third fails.
    EXPECT_TRUE(DeleteDC(display));
    EXPECT_EQ(GetDeviceCaps(display, HORZRES), 64) << "still open once";
    EXPECT_TRUE(DeleteDC(display));
    EXPECT_EQ(GetDeviceCaps(display, HORZRES), 0);
    EXPECT_FALSE(DeleteDC(display));
    // The device list and the screen size were changed by this test, so it puts both back itself.
    simwin32::SetDisplayDevices({});
    simdesktop::SetScreenSize(1024, 768);
}

} // namespace
