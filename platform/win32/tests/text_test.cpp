// Fonts and text against the face file itself: the test opens DejaVu Sans
// with its own FreeType handle and works out the metrics, the advances and
// each glyph's pixels on the baseline.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

const std::string kFontDir = QX_FONT_DIR;

// The test's own view of a face file at one size.
class Face
{
  public:
    // The em sizes are in pixels. FreeType wants 1/64 points, and at 72 dpi a point is a pixel, so
    // 16 pixels are passed as 1024. The two directions are separate because a font can be given
    // its own width.
    Face(const char *file, double emX, double emY)
    {
        FT_Init_FreeType(&library_);
        ok_ = FT_New_Face(library_, (kFontDir + "/" + file).c_str(), 0, &face_) == 0;
        if (ok_)
            ok_ = FT_Set_Char_Size(face_, std::lround(emX * 64), std::lround(emY * 64), 72, 72) == 0;
    }
    ~Face()
    {
        // The face goes before the library that owns it; it is still null if the file couldn't be
        // opened.
        if (face_)
            FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    bool ok() const { return ok_; }
    // Needs a face that opened, so check ok() first. The table belongs to FreeType and lives as
    // long as the face.
    const TT_OS2 &Os2() const { return *static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)); }
    double Units() const { return face_->units_per_EM; }

    long Advance(char c)
    {
        FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        // The unhinted advance is in 16.16 fixed point and is rounded to whole pixels per
        // character. Width adds up these rounded values, which can differ from rounding the sum
        // once.
        return std::lround(face_->glyph->linearHoriAdvance / 65536.0);
    }
    long Width(const char *text)
    {
        long sum = 0;
        for (const char *p = text; *p; p++)
            sum += Advance(*p);
        return sum;
    }

    // A glyph's coverage in 0..255 and its place from the pen on the baseline.
    struct Glyph {
        // The left value runs from the pen to the first column, and top counts upwards from the
        // baseline to the first row.
        int left, top, width, rows;
        std::vector<int> coverage;
    };
    Glyph Render(char c, bool grey, bool slanted)
    {
        // The slant moves a point right by 0x366A / 0x10000, about 0.21, of its height: 10 pixels
        // above the baseline shift by about 2. It must be set before the load, which applies it to
        // the outline.
        FT_Matrix slant{0x10000, slanted ? 0x0366A : 0, 0, 0x10000};
        FT_Set_Transform(face_, &slant, nullptr);
        FT_Load_Char(face_, static_cast<unsigned char>(c),
                     FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | (grey ? 0 : FT_LOAD_TARGET_MONO));
        FT_Render_Glyph(face_->glyph, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
        const FT_Bitmap &b = face_->glyph->bitmap;
        Glyph g{face_->glyph->bitmap_left, face_->glyph->bitmap_top, int(b.width), int(b.rows), {}};
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.width; x++) {
                const unsigned char *row = b.buffer + y * b.pitch;
                // A mono row packs 8 pixels into a byte, leftmost in the highest bit: x = 10 is
                // bit 5 of byte 1. A set bit becomes 255, so both modes share one scale. The
                // values are copied because the next load reuses the glyph slot.
                g.coverage.push_back(grey ? row[x] : ((row[x / 8] >> (7 - x % 8)) & 1) * 255);
            }
        // The transform stays on the face until it is replaced, so it is cleared for later loads.
        FT_Set_Transform(face_, nullptr, nullptr);
        return g;
    }

  private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

class Text : public ::testing::Test
{
  protected:
    static constexpr int kWidth = 64, kHeight = 40;

    void SetUp() override
    {
        simdesktop::ResetGdi();
        BITMAPINFO info{};
        // The negative height puts row 0 at the top of memory, which At and the pixel loops count
        // on. At 32 bits a row has no padding.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void **>(&bits_), nullptr, 0);
        ASSERT_NE(bitmap_, nullptr);
        SelectObject(dc_, bitmap_);
    }
    void TearDown() override
    {
        // One test switches to code page 932, and the setting would otherwise carry over into
        // later tests.
        simwin32::SetCodePage(1252);
        simdesktop::ResetGdi();
    }

    // Makes a font and selects it, then deletes the one it replaces. The returned handle is
    // therefore good only until the next call.
    HFONT Select(LONG height, LONG weight = FW_NORMAL, BYTE quality = 0, BYTE italic = 0, LONG width = 0,
                 const char *face = "Tahoma")
    {
        LOGFONTA lf{};
        lf.lfHeight = height;
        lf.lfWidth = width;
        lf.lfWeight = weight;
        lf.lfItalic = italic;
        lf.lfQuality = quality;
        std::strcpy(lf.lfFaceName, face);
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(dc_, font);
        // Deleting comes after the selection, since the old font is in use until then. The stock
        // font isn't the test's to delete.
        if (old && old != GetStockObject(SYSTEM_FONT))
            DeleteObject(old);
        return font;
    }
    void Fill(uint32_t colour)
    {
        for (int i = 0; i < kWidth * kHeight; i++)
            bits_[i] = colour;
    }
    uint32_t At(int x, int y) const { return bits_[y * kWidth + x]; }

    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    uint32_t *bits_ = nullptr;
};

TEST_F(Text, MetricsAndAdvancesComeFromTheFaceFileWhateverTheFaceName)
{
    struct Case {
        LONG height, width, weight;
        const char *face;
    };
    // A negative height gives the em size, a positive one the whole cell height. The weights 599
    // and 600 sit on either side of the switch to the bold file, and the face names vary to show
    // that they don't matter.
    const Case cases[] = {
        {-16, 0, FW_NORMAL, "Tahoma"},    {-16, 0, FW_NORMAL, "Courier New"}, {19, 0, FW_NORMAL, "Arial"},
        {-11, 0, 599, "MS Shell Dlg"},    {-11, 0, 600, "MS Shell Dlg"},      {-13, 0, FW_BOLD, "Verdana"},
        {-16, 12, FW_NORMAL, "Tahoma"},   {-16, 5, FW_BOLD, "Tahoma"},
    };
    const char *sample = "Hello, World!";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.width) + " " + std::to_string(c.weight));
        const char *file = c.weight >= 600 ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf";
        // The size 10 is arbitrary: this face is only asked for design-unit values, which don't
        // depend on size.
        Face probe(file, 10, 10);
        ASSERT_TRUE(probe.ok()) << "fonts-dejavu-core is missing";
        const double units = probe.Units(), ascent = probe.Os2().usWinAscent, descent = probe.Os2().usWinDescent;
        const double average = probe.Os2().xAvgCharWidth;
        // A cell height is turned into an em by the file's ascent plus descent, and the em may be
        // fractional. For -16 the em is exactly 16 and the cell height is worked out from it.
        const double em = c.height < 0 ? -c.height : c.height * units / (ascent + descent);
        const long height = c.height < 0 ? std::lround(em * (ascent + descent) / units) : c.height;
        // A given width is the average character width in pixels, so it scales the horizontal em
        // alone.
        const double emX = c.width ? c.width * units / average : em;
        Face face(file, emX, em);

        Select(c.height, c.weight, 0, 0, c.width, c.face);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
        EXPECT_EQ(tm.tmHeight, height);
        EXPECT_EQ(tm.tmAscent, std::lround(em * ascent / units));
        // Only the ascent is rounded from the file. The descent is the rest of the height, so the
        // two add up exactly.
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
        EXPECT_EQ(tm.tmInternalLeading, height - std::lround(em));
        EXPECT_EQ(tm.tmAveCharWidth, c.width ? c.width : std::lround(em * average / units));
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32A(dc_, sample, int(std::strlen(sample)), &size));
        EXPECT_EQ(size.cx, face.Width(sample));
        EXPECT_EQ(size.cy, height);
        // A slant leaves every advance.
        Select(c.height, c.weight, 0, 1, c.width, c.face);
        SIZE slanted{};
        GetTextExtentPoint32A(dc_, sample, int(std::strlen(sample)), &slanted);
        EXPECT_EQ(slanted.cx, size.cx);
    }
}

TEST_F(Text, GlyphsCoverTheTextColourOnTheBaselineGreyOnlyWhenTheQualityAsks)
{
    // The DIB holds 0x00RRGGBB while a COLORREF has red in its low byte, so RGB(255, 0, 0) arrives
    // as 0xFF0000.
    const uint32_t blue = 0x0000FF, red = 0xFF0000; // as the DIB holds them
    struct Case {
        BYTE quality;
        bool grey;
        BYTE italic;
        LONG weight;
    };
    // The ClearType qualities are expected to give plain grey coverage, the same for all channels,
    // not separate subpixel values.
    const Case cases[] = {
        {DEFAULT_QUALITY, false, 0, FW_NORMAL},     {NONANTIALIASED_QUALITY, false, 0, FW_NORMAL},
        {ANTIALIASED_QUALITY, true, 0, FW_NORMAL},  {CLEARTYPE_QUALITY, true, 0, FW_NORMAL},
        {ANTIALIASED_QUALITY, true, 1, FW_NORMAL},  {NONANTIALIASED_QUALITY, false, 1, FW_BOLD},
        {CLEARTYPE_NATURAL_QUALITY, true, 0, FW_BOLD},
    };
    const char *text = "Ag/";
    const int x0 = 3, y0 = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + " italic " + std::to_string(c.italic) + " weight " +
                     std::to_string(c.weight));
        Fill(blue);
        Select(-20, c.weight, c.quality, c.italic);
        SetTextColor(dc_, RGB(255, 0, 0));
        SetBkMode(dc_, TRANSPARENT);
        ASSERT_TRUE(TextOutA(dc_, x0, y0, text, 3));
        TEXTMETRICA tm{};
        GetTextMetricsA(dc_, &tm);

        // The reference: each glyph at its pen, red over blue by coverage.
        Face face(c.weight >= 600 ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf", 20, 20);
        std::vector<uint32_t> expected(kWidth * kHeight, blue);
        long pen = x0;
        for (const char *p = text; *p; p++) {
            const Face::Glyph g = face.Render(*p, c.grey, c.italic != 0);
            for (int y = 0; y < g.rows; y++)
                for (int x = 0; x < g.width; x++) {
                    // The pen starts at the text's x, and the baseline lies tmAscent rows below
                    // its y; a glyph's first row is top rows above that.
                    const int px = pen + g.left + x, py = y0 + tm.tmAscent - g.top + y;
                    const int a = g.coverage[y * g.width + x];
                    // Empty pixels are skipped so that one glyph's box can't wipe out the edge of
                    // its neighbour.
                    if (px < 0 || py < 0 || px >= kWidth || py >= kHeight || a == 0)
                        continue;
                    // Blends red over blue with rounding: coverage 128 gives red 128 and blue 127.
                    const uint32_t r = (255 * a + 127) / 255, b = (255 * (255 - a) + 127) / 255;
                    expected[py * kWidth + px] = (r << 16) | b;
                }
            pen += face.Advance(*p);
        }
        int greys = 0, differing = 0;
        for (int i = 0; i < kWidth * kHeight; i++) {
            const uint32_t got = bits_[i];
            greys += got != blue && got != red;
            const int dr = int(got >> 16) - int(expected[i] >> 16), db = int(got & 0xFF) - int(expected[i] & 0xFF);
            // Red and blue may be off by one from rounding, but green must be exactly 0, as
            // neither colour has any.
            differing += std::abs(dr) > 1 || std::abs(db) > 1 || (got & 0xFF00) != 0;
        }
        EXPECT_EQ(differing, 0);
        // In-between colours must appear when smoothing is asked for and be absent otherwise.
        EXPECT_EQ(greys > 0, c.grey);
    }
}

TEST_F(Text, ClippingOpaqueBoxesAndDoubleByteCharacters)
{
    const uint32_t white = 0xFFFFFF;
    Select(-20, FW_BOLD);
    // Clipped to a rectangle that cuts the text: nothing outside, the
    // opaque box in the background colour inside.
    Fill(white);
    SetTextColor(dc_, RGB(0, 0, 0));
    SetBkColor(dc_, RGB(0, 255, 0));
    SetBkMode(dc_, TRANSPARENT);
    const RECT clip{10, 8, 30, 26};
    // The background mode is transparent, so the filled box comes from ETO_OPAQUE alone. Right and
    // bottom are exclusive: columns 10 to 29 and rows 8 to 25 may change.
    ASSERT_TRUE(ExtTextOutA(dc_, 2, 2, ETO_CLIPPED | ETO_OPAQUE, &clip, "WWWW", 4, nullptr));
    int black = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
            if (!inside)
                EXPECT_EQ(At(x, y), white) << x << "," << y;
            else
                black += At(x, y) == 0;
        }
    // Shows that some text was drawn inside the clip; otherwise a plain filled box would pass.
    EXPECT_GT(black, 0);
    EXPECT_EQ(At(clip.right - 1, clip.bottom - 1), 0x00FF00u);

    // Under code page 932 a double-byte character is a box one em wide: its
    // outline from the internal leading to the baseline, hollow inside.
    simwin32::SetCodePage(932);
    // Back to normal weight at an em of 20 pixels, so the character's advance below must be 20.
    Select(-20);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc_, &tm);
    const char kanji[] = "\x88\x9f";
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc_, kanji, 2, &size));
    EXPECT_EQ(size.cx, 20);
    Fill(white);
    ASSERT_TRUE(TextOutA(dc_, 4, 2, kanji, 2));
    // These are the first and last rows of the outline; the last one is the row just above the
    // baseline.
    const int top = 2 + tm.tmInternalLeading, bottom = 2 + tm.tmAscent - 1;
    // Drawn at x = 4, the cell spans columns 4 to 23. The outline is inset by one pixel on each
    // side, so it runs from 5 to 22, and columns 4 and 23 stay white.
    EXPECT_EQ(At(5, top), 0u);
    EXPECT_EQ(At(4 + 20 - 2, bottom), 0u);
    EXPECT_EQ(At(12, top), 0u);
    EXPECT_EQ(At(12, bottom), 0u);
    EXPECT_EQ(At(12, (top + bottom) / 2), white);
    EXPECT_EQ(At(4, top), white);
    EXPECT_EQ(At(4 + 20 - 1, top), white);
}

} // namespace
