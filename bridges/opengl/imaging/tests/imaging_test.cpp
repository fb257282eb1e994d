// The imaging subset through the dispatch table on a window context: the
// colour tables, histogram, minmax and convolution filters with their
// argument checks, parameters and read-backs, and glDrawPixels through the
// colour-table, colour-matrix and statistics stages on the software pixel
// path. Expected values come from GL's imaging rules worked out here: the
// unpack and pack formulas, round-half-up table and bin indices, the colour
// matrix in column order.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "context/dispatch.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "gl_imaging_scene.h"
#include "hw/pixel_formats.h"
#include "imaging/tables.h"

namespace gl_imaging_test
{

// Side of the square test window in pixels. Clear() and the full-window reads cover exactly this
// area, so a test may count on black outside what it drew.
constexpr int kWindow = 32;
// Border mode given as a number. Reference() below models it by copying the one-pixel rim of the
// input unfiltered.
constexpr uint32_t kIgnoreBorder = 0x8150;

// Calls an entry point through the stub of its slot. The function pointer type is deduced from the
// arguments as written, so their types have to match the entry's real parameters. That is why
// callers spell out int32_t(8), uint8_t(0) or a cast to const void *: a wrong type would compile
// and then pass the argument wrongly.
template <typename... A> void Gl(uint32_t slot, A... a)
{
    reinterpret_cast<void(WINAPI *)(A...)>(reinterpret_cast<void *>(__glStubOf(slot)))(a...);
}

// Gives each test its own window and current context. Commands go through the dispatch slots,
// while gc_ lets a test set up raster and error state directly and inspect the stored tables,
// filters and counters.
class GlImaging : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        // With a null descriptor the call serves to get the number of formats, which bounds the
        // search below.
        const uint32_t count = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
        int format = 0;
        // Format indices start at 1, which leaves 0 free to mean that nothing has matched yet. The
        // loop ends at the first match.
        for (uint32_t i = 1; i <= count && !format; i++) {
            __GlPixelFormat r = {};
            __glHwDescribePixelFormat(int32_t(i), sizeof r, &r, 1);
            // A double-buffered format is needed because the tests draw to and read from the back
            // buffer. Eight bits of red and alpha let the read-backs be compared with Pack8()
            // values, alpha included.
            if ((r.pfd.dwFlags & PFD_DOUBLEBUFFER) && (r.pfd.dwFlags & PFD_SUPPORT_OPENGL) && r.pfd.cRedBits == 8 &&
                r.pfd.cAlphaBits == 8)
                format = int(i);
        }
        ASSERT_GT(format, 0);
        windowClass_ = "ImagingWindow";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass_;
        ASSERT_NE(RegisterClassA(&wc), 0);
        // A popup window without a frame has a client area of exactly 32 x 32, so window
        // coordinates run from 0 to 31 with no border to allow for.
        window_ = CreateWindowExA(0, windowClass_, "gl", WS_POPUP | WS_VISIBLE, 0, 0, kWindow, kWindow, nullptr,
                                  nullptr, nullptr, nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(SetPixelFormat(dc_, format, nullptr));
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        // This has to follow wglMakeCurrent, since it fetches the context that is current on this
        // thread.
        gc_ = __glCurrentContext();
        ASSERT_NE(gc_, nullptr);
        // The tests expect the software pixel path, so a context without this device ends the
        // set-up here.
        ASSERT_NE(gc_->swDevice, nullptr);
        // Drawing and reading both use the back buffer, so Read() sees what Draw() wrote without a
        // buffer swap.
        gc_->fragment.drawBuffers[0] = gl::GL_BACK;
        gc_->readBuffer = gl::GL_BACK;
        gc_->renderMode = gl::GL_RENDER;
        // The fields above were written directly rather than through entry points, so the dirty
        // word is set by hand as well.
        gc_->swDirty.word[0] = 1;
        // Drops whatever the set-up left behind, so the first TakeError() of a test reports that
        // test's own calls.
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // Returns the recorded error and clears it, straight from the context. A test has to take an
    // expected error before its next check, or the old value would be mistaken for the result of
    // the later call.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // Places the raster position in window coordinates, bypassing the transforms of glRasterPos.
    // Callers count y from the bottom; for an inverted drawable it is flipped, so y = 3 in a
    // 32-pixel window is stored as 29. The valid flag matters because GL ignores glDrawPixels at
    // an invalid raster position.
    void RasterAt(float x, float y)
    {
        const __GlDrawable *d = gc_->drawDrawable;
        gc_->pixel.raster.window[0] = x;
        gc_->pixel.raster.window[1] = d->yInverted ? float(d->height) - y : y;
        gc_->pixel.raster.valid = 1;
    }
    void Draw(int32_t w, int32_t h, uint32_t format, uint32_t type, const void *pixels)
    {
        Gl(kGlSlotDrawPixels, w, h, format, type, pixels);
    }
    // Reads a rectangle as tightly packed RGBA bytes. Four-byte pixels meet the default pack
    // alignment at any width, so the rows have no padding. The read passes through the pixel
    // transfer stages too, so a test normally switches off the stage under test before calling
    // this.
    std::vector<uint8_t> Read(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        Gl(kGlSlotReadPixels, x, y, w, h, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, static_cast<void *>(px.data()));
        return px;
    }
    // Blackens the window by drawing zeros through the same pixel path as the tests. Enabled
    // stages therefore act on it: a histogram counts it and a filter changes it. It also leaves
    // the raster position at (0, 0), so a test sets its own position afterwards.
    void Clear()
    {
        std::vector<uint8_t> zero(kWindow * kWindow * 4, 0);
        RasterAt(0, 0);
        Draw(kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, zero.data());
    }
    int32_t TableParam(uint32_t target, uint32_t pname)
    {
        // The start value of -7 is returned if the query writes nothing, so a refused query cannot
        // pass for a real 0.
        int32_t v = -7;
        Gl(kGlSlotGetColorTableParameteriv, target, pname, &v);
        return v;
    }
    int32_t FilterParam(uint32_t target, uint32_t pname)
    {
        // Same marker as in TableParam(): -7 means that the query left the value unwritten.
        int32_t v = -7;
        Gl(kGlSlotGetConvolutionParameteriv, target, pname, &v);
        return v;
    }
};

// Unpack of an unsigned byte and pack into one, GL's formulas.
float Unit8(uint32_t c)
{
    return float(c) / 255.0f;
}
// Clamps to 0..1 and rounds half up: 0.5 x 255 + 0.5 = 128.0 gives 128, and 1.56 gives 255. The
// input must not be NaN, which passes both comparisons and has no defined conversion to an
// integer.
uint8_t Pack8(float x)
{
    const double v = x < 0 ? 0 : x > 1 ? 1 : x;
    return uint8_t(std::trunc(v * 255.0 + 0.5));
}
// Round half up of c x (w - 1), clamped; NaN to entry 0.
int32_t RefIndex(float c, int32_t w)
{
    // NaN has to be caught first, because it would slip through the clamp below and then be
    // converted to an integer.
    if (std::isnan(c))
        return 0;
    // For w = 4, c = 0.5 gives floor(1.5 + 0.5) = 2, while c = 0.499 gives floor(1.997) = 1.
    const double x = std::floor(double(c) * double(w - 1) + 0.5);
    // The clamp is done on the double, before the conversion, so a huge input such as 1e10 lands
    // on the last entry instead of overflowing int32_t.
    return x < 0 ? 0 : x > w - 1 ? w - 1 : int32_t(x);
}

TEST_F(GlImaging, ColorTableDefinitionsFollowTheArgumentOrderAndSizeRules)
{
    // Room for 16384 RGBA floats, the largest client image that a case below describes.
    std::vector<uint8_t> bytes(16384 * 4 * 4, 0x40);
    const void *p = bytes.data();
    struct Case {
        const char *what;
        uint32_t target, internalFormat;
        int32_t width;
        uint32_t format, type, error;
    } cases[] = {
        {"width not a power of two", gl::GL_COLOR_TABLE, gl::GL_RGB, 3, gl::GL_RGB, gl::GL_UNSIGNED_BYTE,
         gl::GL_INVALID_VALUE},
        {"negative width", gl::GL_COLOR_TABLE, gl::GL_RGB, -4, gl::GL_RGB, gl::GL_UNSIGNED_BYTE, gl::GL_INVALID_VALUE},
        {"bad target", 0x1234, gl::GL_RGB, 4, gl::GL_RGB, gl::GL_UNSIGNED_BYTE, gl::GL_INVALID_ENUM},
        {"bad internal format before the width", gl::GL_COLOR_TABLE, 0x1234, 3, gl::GL_RGB, gl::GL_UNSIGNED_BYTE,
         gl::GL_INVALID_ENUM},
        {"texture target passes the check, then is refused", gl::GL_TEXTURE_2D, gl::GL_RGB, 4, gl::GL_RGB,
         gl::GL_UNSIGNED_BYTE, gl::GL_INVALID_ENUM},
        {"floating-point format", gl::GL_COLOR_TABLE, 0x8814, 4, gl::GL_RGBA, gl::GL_FLOAT, gl::GL_INVALID_ENUM},
        {"packed type refused", gl::GL_COLOR_TABLE, gl::GL_RGB, 4, gl::GL_RGB, gl::GL_UNSIGNED_SHORT_5_6_5,
         gl::GL_INVALID_ENUM},
        {"bad format", gl::GL_COLOR_TABLE, gl::GL_RGB, 4, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT,
         gl::GL_INVALID_ENUM},
        {"client data too large before the format", gl::GL_COLOR_TABLE, gl::GL_RGBA, 16384, 0x1234, gl::GL_FLOAT,
         gl::GL_TABLE_TOO_LARGE},
        {"stored table too large", gl::GL_COLOR_TABLE, gl::GL_RGBA, 16384, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
         gl::GL_TABLE_TOO_LARGE},
    };
    // Cases with two faults pin the order of the checks. A bad internal format with width 3 must
    // report the enum, and 16384 entries with format 0x1234 must report the size.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A valid four-entry table goes in first, so the queries after the refused call can tell
        // an untouched table from an emptied one.
        Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, 4, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, p);
        ASSERT_EQ(TakeError(), 0u);
        Gl(kGlSlotColorTable, c.target, c.internalFormat, c.width, c.format, c.type, p);
        EXPECT_EQ(TakeError(), c.error);
        // Two cases end in GL_TABLE_TOO_LARGE and the format tells them apart. With 0x1234 the
        // call is refused while the client data is checked, and the table keeps its width of 4.
        // With GL_RGBA the call gets as far as the set-up.
        const bool sizeRefusal = c.error == gl::GL_TABLE_TOO_LARGE && c.format == gl::GL_RGBA;
        // A size refusal of the set-up empties the format fields; every
        // other refusal leaves the table as it was.
        EXPECT_EQ(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_WIDTH), sizeRefusal ? 0 : 4);
        EXPECT_EQ(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_FORMAT), sizeRefusal ? 0 : int32_t(gl::GL_RGBA));
        EXPECT_EQ(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_RED_SIZE), sizeRefusal ? 0 : 8);
    }
    // Width 0 is accepted and empties the table.
    Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_LUMINANCE, 0, gl::GL_RGB, gl::GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_WIDTH), 0);
    // The format is recorded even though there are no entries: luminance reports 8 bits and red,
    // which a luminance table lacks, reports 0.
    EXPECT_EQ(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_LUMINANCE_SIZE), 8);
    EXPECT_EQ(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_RED_SIZE), 0);
    // Half floats need their extension.
    Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, 4, gl::GL_RGBA, gl::GL_HALF_FLOAT, p);
    // The expected result depends on whether this build offers the extension, so the test holds in
    // both configurations.
    EXPECT_EQ(TakeError(),
              __glExtensionOffered(__glExtensionRowOf("GL_ARB_half_float_pixel")) ? 0u : gl::GL_INVALID_ENUM);

    // The proxy: no error on a size refusal, its fields report the outcome.
    Gl(kGlSlotColorTable, gl::GL_PROXY_COLOR_TABLE, gl::GL_RGBA, 16384, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(TableParam(gl::GL_PROXY_COLOR_TABLE, gl::GL_COLOR_TABLE_WIDTH), 0);
    EXPECT_EQ(TableParam(gl::GL_PROXY_COLOR_TABLE, gl::GL_COLOR_TABLE_FORMAT), 0);
    // 4096 entries are accepted, which shows that the zeros above came from the size and not from
    // the proxy target itself.
    Gl(kGlSlotColorTable, gl::GL_PROXY_COLOR_TABLE, gl::GL_RGBA, 4096, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(TableParam(gl::GL_PROXY_COLOR_TABLE, gl::GL_COLOR_TABLE_WIDTH), 4096);
    // Slot 3 holds the proxy's state. It records the width and format but must not allocate
    // storage for entries.
    EXPECT_EQ(gc_->pixel.imaging.colorTables[3].entries, nullptr);
    // Scale and bias have no proxy form; the proxy has no read-back.
    int32_t four[4] = {};
    Gl(kGlSlotGetColorTableParameteriv, gl::GL_PROXY_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, four);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    float out[16];
    Gl(kGlSlotGetColorTable, gl::GL_PROXY_COLOR_TABLE, gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(out));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    const float scale[4] = {2, 2, 2, 2};
    Gl(kGlSlotColorTableParameterfv, gl::GL_PROXY_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, scale);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    // A null parameter pointer has to be answered with an error before it is read.
    Gl(kGlSlotColorTableParameterfv, gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, static_cast<const float *>(nullptr));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
}

TEST_F(GlImaging, ColorTableLoadsScaleAndReadBackThroughThePackPath)
{
    uint8_t rgba[8 * 4];
    // The bytes run from 3 to 31 x 7 + 3 = 220 without wrapping, so all 32 differ and a swapped
    // entry or component shows up.
    for (int i = 0; i < 32; i++)
        rgba[i] = uint8_t(i * 7 + 3);
    // Scale and bias are applied while a table is loaded, so both have to be set before the
    // glColorTable call below.
    const float scale[4] = {2.0f, 1.9f, 1.0f, 0.5f}, bias[4] = {0.0f, 0.0f, 0.25f, 0.0f};
    Gl(kGlSlotColorTableParameterfv, gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, scale);
    Gl(kGlSlotColorTableParameterfv, gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_BIAS, bias);
    Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA8, 8, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(rgba));
    ASSERT_EQ(TakeError(), 0u);
    int32_t iv[4] = {};
    Gl(kGlSlotGetColorTableParameteriv, gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, iv);
    EXPECT_EQ(iv[0], 2);
    // An integer query of a float parameter drops the fraction; rounding would have given 2.
    EXPECT_EQ(iv[1], 1); // 1.9 truncated
    EXPECT_EQ(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_FORMAT), int32_t(gl::GL_RGBA8));
    // A later scale leaves the stored entries alone.
    const float one[4] = {1, 1, 1, 1};
    Gl(kGlSlotColorTableParameterfv, gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, one);
    float back[8 * 4];
    Gl(kGlSlotGetColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(back));
    ASSERT_EQ(TakeError(), 0u);
    // Stored entries are not clamped. Component 28 is byte 199 in the red column, so it reads back
    // as 2 x 199 / 255, about 1.56.
    for (int i = 0; i < 32; i++)
        EXPECT_FLOAT_EQ(back[i], bias[i % 4] + scale[i % 4] * Unit8(rgba[i])) << i;
    // Bytes and a BGR read-back: packed with clamping.
    uint8_t bytes[8 * 3];
    Gl(kGlSlotGetColorTable, gl::GL_COLOR_TABLE, gl::GL_BGR, gl::GL_UNSIGNED_BYTE, static_cast<void *>(bytes));
    // BGR output reverses the colour order, so output component c is compared with entry component
    // 2 - c. Values above 1 come back as 255 here, unlike in the float read-back.
    for (int e = 0; e < 8; e++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(bytes[e * 3 + c], Pack8(back[e * 4 + (2 - c)])) << e << "," << c;

    // Sub-ranges: inside the table only.
    const uint8_t sub[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // Start 6 plus 4 entries would end at 10 in a table of 8, so the call is refused. Starting at
    // 4 ends exactly at 8 and is accepted.
    Gl(kGlSlotColorSubTable, gl::GL_COLOR_TABLE, 6, 4, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(sub));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    Gl(kGlSlotColorSubTable, gl::GL_COLOR_TABLE, 4, 4, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(sub));
    EXPECT_EQ(TakeError(), 0u);
    // The same range rule holds when the data comes from the framebuffer.
    Gl(kGlSlotCopyColorSubTable, gl::GL_COLOR_TABLE, 6, 0, 0, 4);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    float after[8 * 4];
    Gl(kGlSlotGetColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(after));
    // The first four entries, 16 floats, must survive both the refused calls and the accepted
    // update of the second half.
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(after[i], back[i]) << i;
    for (int i = 16; i < 32; i++) // the bias still applies, the scale is now 1
        EXPECT_FLOAT_EQ(after[i], bias[i % 4] + Unit8(sub[i - 16])) << i;

    // A luminance table from RGB data keeps red; its read-back as RGBA
    // spreads it with alpha 1.
    const uint8_t rgb[2 * 3] = {51, 102, 153, 204, 0, 255};
    Gl(kGlSlotColorTableParameterfv, gl::GL_POST_CONVOLUTION_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, one);
    Gl(kGlSlotColorTable, gl::GL_POST_CONVOLUTION_COLOR_TABLE, gl::GL_LUMINANCE, 2, gl::GL_RGB, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(rgb));
    ASSERT_EQ(TakeError(), 0u);
    // Slot 1 is the post-convolution table. A luminance table stores one float per entry, so
    // entries[1] is the red of the second pixel and not the green of the first.
    const __GlColorTable &lum = gc_->pixel.imaging.colorTables[1];
    ASSERT_NE(lum.entries, nullptr);
    EXPECT_FLOAT_EQ(lum.entries[0], Unit8(51));
    EXPECT_FLOAT_EQ(lum.entries[1], Unit8(204));
    float spread[2 * 4];
    Gl(kGlSlotGetColorTable, gl::GL_POST_CONVOLUTION_COLOR_TABLE, gl::GL_RGBA, gl::GL_FLOAT,
       static_cast<void *>(spread));
    EXPECT_FLOAT_EQ(spread[0], Unit8(51));
    EXPECT_FLOAT_EQ(spread[3], 1.0f);

    // Luminance-alpha data into a luminance-alpha table: luminance takes
    // the red scale and bias, alpha the alpha ones.
    const float laScale[4] = {2.0f, 3.0f, 3.0f, 0.5f}, laBias[4] = {0.125f, 1.0f, 1.0f, 0.25f};
    Gl(kGlSlotColorTableParameterfv, gl::GL_POST_COLOR_MATRIX_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, laScale);
    Gl(kGlSlotColorTableParameterfv, gl::GL_POST_COLOR_MATRIX_COLOR_TABLE, gl::GL_COLOR_TABLE_BIAS, laBias);
    const uint8_t la[2 * 2] = {51, 102, 153, 204};
    Gl(kGlSlotColorTable, gl::GL_POST_COLOR_MATRIX_COLOR_TABLE, gl::GL_LUMINANCE_ALPHA, 2, gl::GL_LUMINANCE_ALPHA,
       gl::GL_UNSIGNED_BYTE, static_cast<const void *>(la));
    ASSERT_EQ(TakeError(), 0u);
    // Slot 2 is the post-colour-matrix table, with two floats per entry for this format.
    const float *laEntries = gc_->pixel.imaging.colorTables[2].entries;
    // The first entry works out as 0.125 + 2 x 0.2 = 0.525 for luminance and 0.25 + 0.5 x 0.4 =
    // 0.45 for alpha.
    for (int e = 0; e < 2; e++) {
        EXPECT_FLOAT_EQ(laEntries[e * 2], 0.125f + 2.0f * Unit8(la[e * 2])) << e;
        EXPECT_FLOAT_EQ(laEntries[e * 2 + 1], 0.25f + 0.5f * Unit8(la[e * 2 + 1])) << e;
    }
}

TEST_F(GlImaging, CopiesFillTablesAndFiltersFromTheReadFramebuffer)
{
    constexpr int W = 8, H = 3;
    uint8_t image[W * H * 4];
    // The factor 9 is odd, so the 96 bytes are all different modulo 256, and a copy from the wrong
    // pixel or channel cannot match by chance.
    for (int i = 0; i < W * H * 4; i++)
        image[i] = uint8_t(i * 9 + 5);
    // The image covers window columns 4 to 11 and rows 6 to 8. The source coordinates of the
    // copies below are offsets from that corner.
    RasterAt(4, 6);
    Draw(W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image);
    ASSERT_EQ(TakeError(), 0u);

    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    Gl(kGlSlotColorTableParameterfv, gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_SCALE, half);
    // Window row 7 is image row 1, hence the index W + e in the check. The scale of 0.5 set above
    // is applied to copied data just as to client data.
    Gl(kGlSlotCopyColorTable, gl::GL_COLOR_TABLE, gl::GL_RGB, 4, 7, 8);
    ASSERT_EQ(TakeError(), 0u);
    const __GlColorTable &t = gc_->pixel.imaging.colorTables[0];
    ASSERT_EQ(t.width, 8);
    for (int e = 0; e < 8; e++)
        for (int c = 0; c < 3; c++)
            EXPECT_FLOAT_EQ(t.entries[e * 3 + c], 0.5f * Unit8(image[(W + e) * 4 + c])) << e << "," << c;
    // A sub-range copy rewrites two entries in place.
    Gl(kGlSlotCopyColorSubTable, gl::GL_COLOR_TABLE, 2, 4, 6, 2);
    ASSERT_EQ(TakeError(), 0u);
    // Entries 2 and 3 now come from window row 6, which is image row 0, columns 0 and 1. The scale
    // still applies to a partial update.
    for (int e = 2; e < 4; e++)
        EXPECT_FLOAT_EQ(t.entries[e * 3], 0.5f * Unit8(image[(e - 2) * 4])) << e;

    // A 2D filter of the window's 3 x 2 corner, luminance taps from red.
    Gl(kGlSlotCopyConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_LUMINANCE, 5, 6, 3, 2);
    ASSERT_EQ(TakeError(), 0u);
    const __GlConvolutionFilter &f = gc_->pixel.imaging.filters[1];
    ASSERT_EQ(f.width, 3);
    ASSERT_EQ(f.height, 2);
    // The copy starts at window column 5, one to the right of the image's left edge, so tap x
    // comes from image column 1 + x.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_FLOAT_EQ(f.taps[y * 3 + x], Unit8(image[(y * W + 1 + x) * 4])) << x << "," << y;
    // Window row 8 is the last image row, and a GL_ALPHA filter takes the fourth component of each
    // pixel.
    Gl(kGlSlotCopyConvolutionFilter1D, gl::GL_CONVOLUTION_1D, gl::GL_ALPHA, 4, 8, 5);
    ASSERT_EQ(TakeError(), 0u);
    for (int x = 0; x < 5; x++)
        EXPECT_FLOAT_EQ(gc_->pixel.imaging.filters[0].taps[x], Unit8(image[(2 * W + x) * 4 + 3])) << x;

    // An incomplete read framebuffer object refuses every copy.
    uint32_t fbo = 0;
    // The new framebuffer object gets no attachments, and that is what makes it incomplete.
    Gl(kGlSlotGenFramebuffers, int32_t(1), &fbo);
    Gl(kGlSlotBindFramebuffer, gl::GL_READ_FRAMEBUFFER, fbo);
    // Discards whatever the two framebuffer calls may have recorded, so the next check sees the
    // copy's error alone.
    TakeError();
    Gl(kGlSlotCopyColorTable, gl::GL_COLOR_TABLE, gl::GL_RGB, 0, 0, 4);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_FRAMEBUFFER_OPERATION);
    Gl(kGlSlotCopyConvolutionFilter1D, gl::GL_CONVOLUTION_1D, gl::GL_RGB, 0, 0, 4);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_FRAMEBUFFER_OPERATION);
    // The refused copy must leave the earlier table of 8 entries in place.
    EXPECT_EQ(t.width, 8);
    // Makes the window the read framebuffer again, so the empty object does not stay bound for
    // what follows.
    Gl(kGlSlotBindFramebuffer, gl::GL_READ_FRAMEBUFFER, 0u);
}

TEST_F(GlImaging, HistogramAndMinmaxStateAndReadBack)
{
    struct Case {
        const char *what;
        uint32_t target;
        int32_t width;
        uint32_t internalFormat, error;
        int32_t widthAfter;
    } cases[] = {
        {"width 3", gl::GL_HISTOGRAM, 3, gl::GL_RGB, gl::GL_INVALID_VALUE, 8},
        {"intensity", gl::GL_HISTOGRAM, 8, gl::GL_INTENSITY, gl::GL_INVALID_ENUM, 8},
        {"bad target", gl::GL_MINMAX, 8, gl::GL_RGB, gl::GL_INVALID_ENUM, 8},
        {"too large", gl::GL_HISTOGRAM, 16384, gl::GL_RGBA, gl::GL_TABLE_TOO_LARGE, 0},
        {"width 0", gl::GL_HISTOGRAM, 0, gl::GL_RGBA, 0, 0},
    };
    // Each round first defines 8 bins, so widthAfter separates a refusal that leaves the histogram
    // alone (8) from a call that empties it (0).
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gl(kGlSlotHistogram, gl::GL_HISTOGRAM, int32_t(8), gl::GL_RGBA, uint8_t(0));
        ASSERT_EQ(TakeError(), 0u);
        Gl(kGlSlotHistogram, c.target, c.width, c.internalFormat, uint8_t(0));
        EXPECT_EQ(TakeError(), c.error);
        int32_t w = -1;
        Gl(kGlSlotGetHistogramParameteriv, gl::GL_HISTOGRAM, gl::GL_HISTOGRAM_WIDTH, &w);
        EXPECT_EQ(w, c.widthAfter);
    }
    // As with the colour table's proxy, a size that does not fit raises no error and is reported
    // as width 0.
    Gl(kGlSlotHistogram, gl::GL_PROXY_HISTOGRAM, int32_t(16384), gl::GL_RGBA, uint8_t(0));
    EXPECT_EQ(TakeError(), 0u);
    int32_t v = -1;
    Gl(kGlSlotGetHistogramParameteriv, gl::GL_PROXY_HISTOGRAM, gl::GL_HISTOGRAM_WIDTH, &v);
    EXPECT_EQ(v, 0);
    Gl(kGlSlotGetHistogramParameteriv, gl::GL_HISTOGRAM, 0x1234u, &v);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    // The refused query must not write its output, so v still holds the 0 from the proxy query.
    EXPECT_EQ(v, 0);
    // Redefinition releases the old counters (ASan watches).
    Gl(kGlSlotHistogram, gl::GL_HISTOGRAM, int32_t(4), gl::GL_LUMINANCE_ALPHA, uint8_t(1));
    Gl(kGlSlotHistogram, gl::GL_HISTOGRAM, int32_t(2), gl::GL_LUMINANCE_ALPHA, uint8_t(1));
    Gl(kGlSlotGetHistogramParameteriv, gl::GL_HISTOGRAM, gl::GL_HISTOGRAM_SINK, &v);
    EXPECT_EQ(v, 1);
    Gl(kGlSlotGetHistogramParameteriv, gl::GL_HISTOGRAM, gl::GL_HISTOGRAM_LUMINANCE_SIZE, &v);
    // Counter size in bits. The 70000 stored further down would not fit in 16.
    EXPECT_EQ(v, 32);
    EXPECT_EQ(TakeError(), 0u);
    uint16_t packed[4];
    // GL_UNSIGNED_SHORT_5_6_5 packs three components and so cannot be combined with the four of
    // GL_RGBA.
    Gl(kGlSlotGetHistogram, gl::GL_HISTOGRAM, uint8_t(0), gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_5_6_5,
       static_cast<void *>(packed));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    // Counts read back unconverted.
    gc_->pixel.imaging.histogram[0].counts[0] = 70000;
    gc_->pixel.imaging.histogram[0].counts[3] = 9;
    uint32_t counts[4] = {};
    // The second argument asks for a reset, so the counters are zero once this read-back has
    // returned.
    Gl(kGlSlotGetHistogram, gl::GL_HISTOGRAM, uint8_t(1), gl::GL_LUMINANCE_ALPHA, gl::GL_UNSIGNED_INT,
       static_cast<void *>(counts));
    ASSERT_EQ(TakeError(), 0u);
    EXPECT_EQ(counts[0], 70000u);
    EXPECT_EQ(counts[3], 9u);
    uint8_t small[4] = {};
    // Planted again because the previous read-back cleared it. The byte read-back must return the
    // 9 itself, not a value scaled to the byte range.
    gc_->pixel.imaging.histogram[0].counts[3] = 9;
    Gl(kGlSlotGetHistogram, gl::GL_HISTOGRAM, uint8_t(0), gl::GL_LUMINANCE_ALPHA, gl::GL_UNSIGNED_BYTE,
       static_cast<void *>(small));
    EXPECT_EQ(small[3], 9);
    EXPECT_EQ(gc_->pixel.imaging.histogram[0].counts[0], 0u); // the reset

    Gl(kGlSlotMinmax, gl::GL_MINMAX, gl::GL_LUMINANCE_ALPHA, uint8_t(0));
    const __GlMinmax &m = gc_->pixel.imaging.minmax;
    uint32_t bits[4];
    // Compares bit patterns. A new minmax starts with its two minima at the largest finite float
    // and its two maxima at the most negative one, so the first pixel drawn replaces both.
    std::memcpy(bits, m.values, 16);
    EXPECT_EQ(bits[0], 0x7F7FFFFFu);
    EXPECT_EQ(bits[1], 0x7F7FFFFFu);
    EXPECT_EQ(bits[2], 0xFF7FFFFFu);
    EXPECT_EQ(bits[3], 0xFF7FFFFFu);
    Gl(kGlSlotMinmax, gl::GL_MINMAX, gl::GL_INTENSITY, uint8_t(0));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    // The refused GL_INTENSITY definition must leave the earlier format in place.
    Gl(kGlSlotGetMinmaxParameteriv, gl::GL_MINMAX, gl::GL_MINMAX_FORMAT, &v);
    EXPECT_EQ(v, int32_t(gl::GL_LUMINANCE_ALPHA));
}

TEST_F(GlImaging, ConvolutionFilterDefinitionsParametersAndReadBack)
{
    // The taps climb from -1.0 in steps of 0.125, going below 0 and well above 1, so a clamp
    // anywhere on the float path would show.
    std::vector<float> taps(32 * 4);
    for (size_t i = 0; i < taps.size(); i++)
        taps[i] = float(i) * 0.125f - 1.0f;
    const void *p = taps.data();
    struct Case {
        const char *what;
        uint32_t slot, target, internalFormat;
        int32_t width, height;
        uint32_t format, type, error;
    } cases[] = {
        {"1D one past the width limit", kGlSlotConvolutionFilter1D, gl::GL_CONVOLUTION_1D, gl::GL_RGBA,
         kGlMaxConvolutionWidth + 1, 1, gl::GL_RGBA, gl::GL_FLOAT, gl::GL_INVALID_VALUE},
        {"2D of 17 rows", kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_RGBA, 3, 17, gl::GL_RGBA,
         gl::GL_FLOAT, gl::GL_INVALID_VALUE},
        {"wrong target", kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_1D, gl::GL_RGBA, 3, 3, gl::GL_RGBA,
         gl::GL_FLOAT, gl::GL_INVALID_ENUM},
        {"packed type with the wrong format", kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_RGBA, 3, 3,
         gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_5_6_5, gl::GL_INVALID_OPERATION},
        {"bad internal format", kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, 0x1234, 3, 3, gl::GL_RGBA,
         gl::GL_FLOAT, gl::GL_INVALID_ENUM},
    };
    // This 2 x 2 filter is the witness: the refused definitions below must leave its width at 2.
    Gl(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_RGBA, int32_t(2), int32_t(2), gl::GL_RGBA,
       gl::GL_FLOAT, p);
    ASSERT_EQ(TakeError(), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 1D entry takes no height. Gl() builds the signature from its arguments, so the two
        // entry points need separate calls.
        if (c.slot == kGlSlotConvolutionFilter1D)
            Gl(c.slot, c.target, c.internalFormat, c.width, c.format, c.type, p);
        else
            Gl(c.slot, c.target, c.internalFormat, c.width, c.height, c.format, c.type, p);
        EXPECT_EQ(TakeError(), c.error);
        EXPECT_EQ(FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_WIDTH), 2);
    }
    Gl(kGlSlotConvolutionFilter1D, gl::GL_CONVOLUTION_1D, gl::GL_RGBA, int32_t(0), gl::GL_RGBA, gl::GL_FLOAT, p);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(FilterParam(gl::GL_CONVOLUTION_1D, gl::GL_CONVOLUTION_WIDTH), 0);
    // A 1D filter has no rows, so its height limit is reported as 0.
    EXPECT_EQ(FilterParam(gl::GL_CONVOLUTION_1D, gl::GL_MAX_CONVOLUTION_HEIGHT), 0);
    EXPECT_EQ(FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_MAX_CONVOLUTION_HEIGHT), kGlMaxConvolutionHeight);
    EXPECT_EQ(FilterParam(gl::GL_SEPARABLE_2D, gl::GL_MAX_CONVOLUTION_WIDTH), kGlMaxConvolutionWidth);

    // An intensity filter from luminance data: nine one-float taps.
    Gl(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_INTENSITY, int32_t(3), int32_t(3), gl::GL_LUMINANCE,
       gl::GL_FLOAT, p);
    ASSERT_EQ(TakeError(), 0u);
    // Intensity needs one float per tap, so the nine luminance values are stored one after
    // another.
    EXPECT_EQ(gc_->pixel.imaging.filters[1].tapFormat, gl::GL_INTENSITY);
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(gc_->pixel.imaging.filters[1].taps[i], taps[i]);

    // Halved taps under scale 0.5, read back halved.
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    Gl(kGlSlotConvolutionParameterfv, gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_FILTER_SCALE, half);
    Gl(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_RGB8, int32_t(3), int32_t(2), gl::GL_RGBA,
       gl::GL_FLOAT, p);
    ASSERT_EQ(TakeError(), 0u);
    EXPECT_EQ(FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_FORMAT), int32_t(gl::GL_RGB8));
    float back[6 * 4];
    Gl(kGlSlotGetConvolutionFilter, gl::GL_CONVOLUTION_2D, gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(back));
    ASSERT_EQ(TakeError(), 0u);
    // The source is RGBA but the filter keeps only RGB. The source alpha is dropped, and the
    // read-back fills the missing component with 1, unaffected by the scale.
    for (int t = 0; t < 6; t++) {
        for (int c = 0; c < 3; c++)
            EXPECT_FLOAT_EQ(back[t * 4 + c], 0.5f * taps[t * 4 + c]) << t << "," << c;
        EXPECT_FLOAT_EQ(back[t * 4 + 3], 1.0f);
    }
    // Separable filters have a read-back entry of their own, glGetSeparableFilter, so this one
    // refuses the target.
    Gl(kGlSlotGetConvolutionFilter, gl::GL_SEPARABLE_2D, gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(back));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    Gl(kGlSlotGetConvolutionFilter, gl::GL_CONVOLUTION_2D, gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_5_6_5,
       static_cast<void *>(back));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);

    // Border modes and the integer border colour.
    Gl(kGlSlotConvolutionParameteri, gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_BORDER_MODE,
       int32_t(gl::GL_CONSTANT_BORDER));
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_BORDER_MODE), int32_t(gl::GL_CONSTANT_BORDER));
    Gl(kGlSlotConvolutionParameteri, gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_BORDER_MODE,
       int32_t(gl::GL_CLAMP_TO_EDGE));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    // The float must be truncated: 33104.7 becomes 33104, which is 0x8150. Rounding would give
    // 33105, a different value.
    Gl(kGlSlotConvolutionParameterf, gl::GL_CONVOLUTION_1D, gl::GL_CONVOLUTION_BORDER_MODE, float(kIgnoreBorder) + 0.7f);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(FilterParam(gl::GL_CONVOLUTION_1D, gl::GL_CONVOLUTION_BORDER_MODE), int32_t(kIgnoreBorder));
    // The filter scale has four components, so the single-value entry refuses it.
    Gl(kGlSlotConvolutionParameteri, gl::GL_CONVOLUTION_1D, gl::GL_CONVOLUTION_FILTER_SCALE, int32_t(1));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    // Both ends of the integer range, zero, and about half the maximum. The minimum is written as
    // a subtraction because 2147483648 does not fit in an int literal.
    const int32_t colour[4] = {2147483647, -2147483647 - 1, 0, 1073741823};
    Gl(kGlSlotConvolutionParameteriv, gl::GL_CONVOLUTION_1D, gl::GL_CONVOLUTION_BORDER_COLOR, colour);
    float got[4];
    Gl(kGlSlotGetConvolutionParameterfv, gl::GL_CONVOLUTION_1D, gl::GL_CONVOLUTION_BORDER_COLOR, got);
    // GL maps a signed integer c to (2c + 1) / (2^32 - 1), so the largest value gives 1, the
    // smallest -1 and 1073741823 about 0.5. The 2.0 makes the sum a double; in int, doubling would
    // overflow.
    for (int c = 0; c < 4; c++)
        EXPECT_FLOAT_EQ(got[c], float((2.0 * colour[c] + 1.0) / 4294967295.0)) << c;
    EXPECT_EQ(got[0], 1.0f);
}

TEST_F(GlImaging, SeparableFiltersHoldRowAndColumnTaps)
{
    const float row[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    // Sixteen values serve both definitions: the first filter uses three of them, the later one of
    // height 16 uses the whole array.
    const float column[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Gl(kGlSlotSeparableFilter2D, gl::GL_SEPARABLE_2D, gl::GL_LUMINANCE, int32_t(5), int32_t(3), gl::GL_LUMINANCE,
       gl::GL_FLOAT, static_cast<const void *>(row), static_cast<const void *>(column));
    ASSERT_EQ(TakeError(), 0u);
    float r[5] = {}, c[3] = {};
    // Luminance taps are read back through the red channel, one float per tap. The last argument
    // is the span pointer, which GL leaves unused.
    Gl(kGlSlotGetSeparableFilter, gl::GL_SEPARABLE_2D, gl::GL_RED, gl::GL_FLOAT, static_cast<void *>(r),
       static_cast<void *>(c), static_cast<void *>(nullptr));
    ASSERT_EQ(TakeError(), 0u);
    for (int i = 0; i < 5; i++)
        EXPECT_FLOAT_EQ(r[i], row[i]);
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(c[i], column[i]);
    // One tap wide and sixteen high, and zero wide: the block holds the taps.
    Gl(kGlSlotSeparableFilter2D, gl::GL_SEPARABLE_2D, gl::GL_RGBA, int32_t(1), int32_t(16), gl::GL_LUMINANCE,
       gl::GL_FLOAT, static_cast<const void *>(row), static_cast<const void *>(column));
    ASSERT_EQ(TakeError(), 0u);
    float r4[4] = {}, c4[16 * 4] = {};
    Gl(kGlSlotGetSeparableFilter, gl::GL_SEPARABLE_2D, gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(r4),
       static_cast<void *>(c4), static_cast<void *>(nullptr));
    EXPECT_FLOAT_EQ(r4[0], row[0]);
    // Luminance data loaded into an RGBA filter spreads to red, green and blue, so the blue
    // component at index 2 must equal the column value.
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(c4[i * 4 + 2], column[i]) << i;
    Gl(kGlSlotSeparableFilter2D, gl::GL_SEPARABLE_2D, gl::GL_RGBA, int32_t(0), int32_t(4), gl::GL_LUMINANCE,
       gl::GL_FLOAT, static_cast<const void *>(row), static_cast<const void *>(column));
    EXPECT_EQ(TakeError(), 0u);
    // A width of 0 is accepted, and the height of 4 is still recorded even though the filter has
    // no row taps.
    EXPECT_EQ(FilterParam(gl::GL_SEPARABLE_2D, gl::GL_CONVOLUTION_HEIGHT), 4);
}

// glDrawPixels of float pixels through a colour table of width 4: each
// component selects its own entry by round half up, NaN entry 0.
TEST_F(GlImaging, DrawPixelsLooksComponentsUpInTheColourTable)
{
    // The sixteen bytes all differ, so picking the wrong entry or the wrong channel changes the
    // result.
    const uint8_t entries[4 * 4] = {10, 20, 30, 40, 60, 70, 80, 90, 110, 120, 130, 140, 200, 210, 220, 230};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float image[] = {
        1.0f, 0.5f, 0.499f, 0.0f,   // last, 2, 1, 0
        -0.2f, 3.0f, nan, 1e10f,    // 0, last, 0, last
        0.1666f, 0.1667f, 0.8333f, 0.8334f, // 0, 1, 2, 3 (x = c x 3 + 0.5)
    };
    constexpr int N = 3;
    Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, int32_t(4), gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(entries));
    ASSERT_EQ(TakeError(), 0u);
    // Done before the table is enabled, because the zeros would otherwise be looked up and turned
    // into the values of entry 0.
    Clear();
    Gl(kGlSlotEnable, gl::GL_COLOR_TABLE);
    RasterAt(2, 3);
    Draw(N, 1, gl::GL_RGBA, gl::GL_FLOAT, image);
    ASSERT_EQ(TakeError(), 0u);
    // Switched off before the read, since the read-back would send the stored bytes through the
    // table a second time.
    Gl(kGlSlotDisable, gl::GL_COLOR_TABLE);
    const std::vector<uint8_t> got = Read(2, 3, N, 1);
    for (int p = 0; p < N; p++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(got[p * 4 + c], entries[RefIndex(image[p * 4 + c], 4) * 4 + c]) << p << "," << c;

    // Luminance and alpha tables replace only their components.
    const uint8_t lum[2] = {0, 255};
    Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_LUMINANCE, int32_t(2), gl::GL_LUMINANCE, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(lum));
    const float pixel[4] = {0.0f, 0.5f, 1.0f, 0.3f};
    // The table stays enabled for the reads that follow, and the expected values are stable under
    // a second lookup. Luminance 0 and 255 map to themselves, and alpha 99 gives 99 / 255 x 3 +
    // 0.5 = 1.66, which selects entry 1 and so 99 again.
    Gl(kGlSlotEnable, gl::GL_COLOR_TABLE);
    RasterAt(0, 0);
    Draw(1, 1, gl::GL_RGBA, gl::GL_FLOAT, pixel);
    std::vector<uint8_t> one = Read(0, 0, 1, 1);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(one[1], 255); // 0.5 x 1 + 0.5 rounds up to the last entry
    EXPECT_EQ(one[2], 255);
    EXPECT_EQ(one[3], Pack8(0.3f));
    const uint8_t alpha[4] = {9, 99, 199, 249};
    Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_ALPHA, int32_t(4), gl::GL_ALPHA, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(alpha));
    // glDrawPixels does not move the raster position, so this draw replaces the same pixel at (0,
    // 0).
    Draw(1, 1, gl::GL_RGBA, gl::GL_FLOAT, pixel);
    one = Read(0, 0, 1, 1);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(one[1], Pack8(0.5f));
    EXPECT_EQ(one[2], 255);
    // 0.3 x 3 + 0.5 = 1.4 selects entry 1, so alpha becomes 99 while the three colours pass
    // through.
    EXPECT_EQ(one[3], alpha[RefIndex(0.3f, 4)]);
    // An empty table adds nothing.
    Gl(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_ALPHA, int32_t(0), gl::GL_ALPHA, gl::GL_UNSIGNED_BYTE,
       static_cast<const void *>(alpha));
    // The stage is still enabled, but with width 0 there is nothing to index, so alpha has to
    // arrive unchanged.
    Draw(1, 1, gl::GL_RGBA, gl::GL_FLOAT, pixel);
    one = Read(0, 0, 1, 1);
    EXPECT_EQ(one[3], Pack8(0.3f));
    Gl(kGlSlotDisable, gl::GL_COLOR_TABLE);
}

TEST_F(GlImaging, ColourMatrixAndPostMatrixScaleActOnDrawnPixels)
{
    // The reads go through the same stages: each runs with the identity
    // and no post-matrix scale or bias.
    const float swap[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    // Loads the given matrix, or the identity for null, into the colour matrix stack. It returns
    // to GL_MODELVIEW so that later matrix calls do not hit the colour matrix by accident.
    auto colourMatrix = [](const float *m) {
        Gl(kGlSlotMatrixMode, gl::GL_COLOR);
        if (m)
            Gl(kGlSlotLoadMatrixf, m);
        else
            Gl(kGlSlotLoadIdentity);
        Gl(kGlSlotMatrixMode, gl::GL_MODELVIEW);
    };
    auto postScaleBias = [](float greenScale, float alphaBias) {
        Gl(kGlSlotPixelTransferf, gl::GL_POST_COLOR_MATRIX_GREEN_SCALE, greenScale);
        Gl(kGlSlotPixelTransferf, gl::GL_POST_COLOR_MATRIX_ALPHA_BIAS, alphaBias);
    };
    const float pixels[2 * 4] = {1.0f, 0.0f, 0.0f, 1.0f, 0.2f, 0.4f, 0.6f, 0.8f};
    Clear();
    RasterAt(1, 1);
    colourMatrix(swap);
    ASSERT_EQ(TakeError(), 0u);
    Draw(2, 1, gl::GL_RGBA, gl::GL_FLOAT, pixels);
    // The identity goes back in before the read. This matrix swaps red and blue, so a read under
    // it would swap them again and hide the effect of the draw.
    colourMatrix(nullptr);
    std::vector<uint8_t> got = Read(1, 1, 2, 1);
    const uint8_t expected[8] = {0, 0, 255, 255, Pack8(0.6f), Pack8(0.4f), Pack8(0.2f), Pack8(0.8f)};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(got[i], expected[i]) << i;

    // Column order: m1 is row 1 of column 0, so green gains half of red.
    const float shear[16] = {1, 0.5f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Green must come out as 0.5 x 0.4 + 0.2 = 0.4. A matrix taken in row order would change red
    // instead.
    const float sheared[4] = {0.4f, 0.2f, 0.0f, 1.0f};
    colourMatrix(shear);
    Draw(1, 1, gl::GL_RGBA, gl::GL_FLOAT, sheared);
    colourMatrix(nullptr);
    got = Read(1, 1, 1, 1);
    EXPECT_EQ(got[0], Pack8(0.4f));
    EXPECT_EQ(got[1], Pack8(0.5f * 0.4f + 0.2f));

    colourMatrix(swap);
    // Scale and bias act after the matrix: the second pixel becomes (0.6, 0.4, 0.2, 0.8) first,
    // then green doubles to 0.8 and alpha drops to 0.55.
    postScaleBias(2.0f, -0.25f);
    Draw(2, 1, gl::GL_RGBA, gl::GL_FLOAT, pixels);
    colourMatrix(nullptr);
    // Back to neutral values before the read, for the same reason as the identity matrix.
    postScaleBias(1.0f, 0.0f);
    got = Read(1, 1, 2, 1);
    EXPECT_EQ(got[4], Pack8(0.6f));
    EXPECT_EQ(got[5], Pack8(0.8f));
    EXPECT_EQ(got[6], Pack8(0.2f));
    EXPECT_EQ(got[7], Pack8(0.8f - 0.25f));
    // With the identity only the scale and bias act.
    postScaleBias(2.0f, -0.25f);
    Draw(2, 1, gl::GL_RGBA, gl::GL_FLOAT, pixels);
    postScaleBias(1.0f, 0.0f);
    got = Read(1, 1, 2, 1);
    EXPECT_EQ(got[4], Pack8(0.2f));
    EXPECT_EQ(got[5], Pack8(0.8f));
    EXPECT_EQ(got[7], Pack8(0.55f));
    // The read-back applies them as well: a post-matrix green scale of 0.5
    // halves what glReadPixels returns.
    postScaleBias(0.5f, 0.0f);
    // The window still holds a green of 0.8 from the last draw, so reading it with a scale of 0.5
    // gives 0.4.
    got = Read(1, 1, 2, 1);
    postScaleBias(1.0f, 0.0f);
    EXPECT_EQ(got[5], Pack8(0.4f));
}

// The histogram counts what glDrawPixels draws; as a sink nothing is drawn.
TEST_F(GlImaging, HistogramAndMinmaxCountDrawnPixels)
{
    constexpr int W = 5, H = 4, kBins = 8;
    std::vector<float> image(W * H * 4);
    // The values run from -0.1 to just under 1.2, so some fall below 0 and some above 1 and have
    // to be counted in the first and last bins.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = float(std::fmod(double(i) * 0.137 + 0.01, 1.3) - 0.1);
    // Not-a-number components last: they must leave minimum and maximum as they are.
    image[(W * H - 1) * 4] = image[(W * H - 1) * 4 + 2] = std::numeric_limits<float>::quiet_NaN();
    // The histogram covers RGB while minmax covers RGBA, so alpha shows up in the minimum and
    // maximum but in no bin.
    Gl(kGlSlotHistogram, gl::GL_HISTOGRAM, int32_t(kBins), gl::GL_RGB, uint8_t(0));
    Gl(kGlSlotMinmax, gl::GL_MINMAX, gl::GL_RGBA, uint8_t(0));
    Gl(kGlSlotEnable, gl::GL_HISTOGRAM);
    Gl(kGlSlotEnable, gl::GL_MINMAX);
    ASSERT_EQ(TakeError(), 0u);
    Clear(); // a draw of its own: counted, so start over
    Gl(kGlSlotResetHistogram, gl::GL_HISTOGRAM);
    Gl(kGlSlotResetMinmax, gl::GL_MINMAX);
    RasterAt(3, 3);
    Draw(W, H, gl::GL_RGBA, gl::GL_FLOAT, image.data());
    ASSERT_EQ(TakeError(), 0u);

    // Three counters per bin. The two NaN components of the last pixel are counted too, in bin 0,
    // as RefIndex() maps them there.
    std::vector<uint32_t> want(kBins * 3, 0);
    float lo[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, hi[4] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int p = 0; p < W * H; p++)
        for (int c = 0; c < 4; c++) {
            // Comparisons with NaN are false, so such a component changes neither lo nor hi, which
            // is the behaviour expected of the minmax stage.
            const float v = image[p * 4 + c];
            if (c < 3)
                want[RefIndex(v, kBins) * 3 + c]++;
            if (v < lo[c])
                lo[c] = v;
            if (v > hi[c])
                hi[c] = v;
        }
    // Filled with a value that no count here can reach, so a counter that the read-back skips
    // makes the comparison fail.
    std::vector<uint32_t> counts(kBins * 3, 0xFFFFFFFFu);
    Gl(kGlSlotGetHistogram, gl::GL_HISTOGRAM, uint8_t(0), gl::GL_RGB, gl::GL_UNSIGNED_INT,
       static_cast<void *>(counts.data()));
    EXPECT_EQ(counts, want);
    float mm[8] = {};
    // The reset flag is set here, which is what the check of values[0] below relies on.
    Gl(kGlSlotGetMinmax, gl::GL_MINMAX, uint8_t(1), gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(mm));
    ASSERT_EQ(TakeError(), 0u);
    // The read-back holds the four minima first and the four maxima after them.
    for (int c = 0; c < 4; c++) {
        EXPECT_FLOAT_EQ(mm[c], lo[c]) << c;
        EXPECT_FLOAT_EQ(mm[4 + c], hi[c]) << c;
    }
    EXPECT_EQ(gc_->pixel.imaging.minmax.values[0], FLT_MAX); // reset by the read-back

    // A sink: the window keeps its pixels, the counts still grow.
    // (The reads run with the histogram off: they would feed it too.)
    Gl(kGlSlotHistogram, gl::GL_HISTOGRAM, int32_t(kBins), gl::GL_LUMINANCE, uint8_t(1));
    Gl(kGlSlotDisable, gl::GL_HISTOGRAM);
    const std::vector<uint8_t> before = Read(0, 0, kWindow, kWindow);
    Gl(kGlSlotEnable, gl::GL_HISTOGRAM);
    // Drawn at the same raster position as before, so if the sink let pixels through they would
    // land on the earlier image.
    Draw(W, H, gl::GL_RGBA, gl::GL_FLOAT, image.data());
    Gl(kGlSlotDisable, gl::GL_HISTOGRAM);
    const std::vector<uint8_t> after = Read(0, 0, kWindow, kWindow);
    EXPECT_EQ(after, before);
    // The first pixel's alpha is about 0.32, so it is not 0 in the window. Without this check,
    // before and after could also be equal because both are blank.
    EXPECT_NE(before[(3 * kWindow + 3) * 4 + 3], 0); // the first draw is there to be kept
    uint32_t lum[kBins] = {};
    Gl(kGlSlotGetHistogram, gl::GL_HISTOGRAM, uint8_t(0), gl::GL_LUMINANCE, gl::GL_UNSIGNED_INT,
       static_cast<void *>(lum));
    std::vector<uint32_t> wantLum(kBins, 0);
    // A luminance histogram counts the red component alone. The redefinition started the counters
    // at zero and the reads ran with the stage off, so a single draw is counted.
    for (int p = 0; p < W * H; p++)
        wantLum[RefIndex(image[p * 4], kBins)]++;
    EXPECT_EQ(std::vector<uint32_t>(lum, lum + kBins), wantLum);
    // The histogram sink stops the pipeline before minmax (the reads above
    // fed minmax: start it over first).
    Gl(kGlSlotResetMinmax, gl::GL_MINMAX);
    Gl(kGlSlotEnable, gl::GL_HISTOGRAM);
    Draw(W, H, gl::GL_RGBA, gl::GL_FLOAT, image.data());
    // Minmax is still enabled, and its first minimum stays at the start value, so the draw never
    // reached that stage.
    EXPECT_EQ(gc_->pixel.imaging.minmax.values[0], FLT_MAX);
    Gl(kGlSlotDisable, gl::GL_HISTOGRAM);
    Gl(kGlSlotDisable, gl::GL_MINMAX);
}

// Display lists replay the definitions into the imaging entries.
TEST_F(GlImaging, DisplayListsReplayTheDefinitions)
{
    const uint8_t entries[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // GL_COMPILE records the commands without running them, which is why the table width is still
    // 0 after the list has ended.
    Gl(kGlSlotNewList, 5u, gl::GL_COMPILE);
    Gl(kGlSlotColorTable, gl::GL_POST_COLOR_MATRIX_COLOR_TABLE, gl::GL_RGB, int32_t(4), gl::GL_RGB,
       gl::GL_UNSIGNED_BYTE, static_cast<const void *>(entries));
    Gl(kGlSlotHistogram, gl::GL_HISTOGRAM, int32_t(16), gl::GL_ALPHA, uint8_t(0));
    Gl(kGlSlotEndList);
    ASSERT_EQ(TakeError(), 0u);
    EXPECT_EQ(gc_->pixel.imaging.colorTables[2].width, 0);
    Gl(kGlSlotCallList, 5u);
    ASSERT_EQ(TakeError(), 0u);
    const __GlColorTable &t = gc_->pixel.imaging.colorTables[2];
    ASSERT_EQ(t.width, 4);
    // After glCallList the table must hold the same values that a direct definition would have
    // stored, at three floats per entry.
    for (int i = 0; i < 12; i++)
        EXPECT_FLOAT_EQ(t.entries[i], Unit8(entries[i])) << i;
    EXPECT_EQ(gc_->pixel.imaging.histogram[0].width, 16);
}

} // namespace gl_imaging_test

namespace gl_imaging_test
{

// GL's convolution of a w x h RGBA image by a 3 x 3 filter, worked out
// directly: taps F[a][j] weigh input (i + j - cx, o + a - cy); components the
// filter's format lacks come from input row min(o + lead, h - 1).
struct Filter3 {
    float taps[3][3][4]; // [row][column][component]; unused components 0
    // False where the filter's format lacks the component. Reference() then passes it through
    // instead of summing with the zero taps.
    bool convolves[4];
};
// Computes the expected output one component at a time in double precision. The output size goes
// to ow and oh and the result is packed at that width, so callers must index it with ow and not
// with w.
std::vector<double> Reference(const std::vector<float> &in, int w, int h, const Filter3 &f, uint32_t mode,
                              const float border[4], int *ow, int *oh)
{
    // Reduce mode keeps the positions where the whole footprint lies inside the image: 10 x 8
    // becomes 8 x 6. The other modes keep the input size.
    const bool reduce = mode == gl::GL_REDUCE;
    *ow = reduce ? w - 2 : w;
    *oh = reduce ? h - 2 : h;
    // In reduce mode tap 0 sits on the output pixel's own index; otherwise the footprint is
    // centred, one pixel back. The lead is the distance from the output row to the last input row
    // of the footprint: 2 or 1.
    const int c0 = reduce ? 0 : 1, lead = reduce ? 2 : 1;
    std::vector<double> out(size_t(*ow) * *oh * 4);
    for (int o = 0; o < *oh; o++)
        for (int i = 0; i < *ow; i++) {
            // The limit matters on the bottom rows: with h = 8 and a lead of 1, output row 7 would
            // otherwise take its pass-through components from row 8.
            const int passRow = std::min(o + lead, h - 1);
            for (int c = 0; c < 4; c++) {
                double &d = out[(size_t(o) * *ow + i) * 4 + c];
                // This test comes first so that rim pixels are copied from their own row, even for
                // components that would otherwise come from passRow.
                if (mode == kIgnoreBorder && (i < 1 || i > w - 2 || o < 1 || o > h - 2)) {
                    d = in[(size_t(o) * w + i) * 4 + c];
                    continue;
                }
                if (!f.convolves[c]) {
                    // Only the row is shifted. The column stays i, in reduce mode as well.
                    d = in[(size_t(passRow) * w + i) * 4 + c];
                    continue;
                }
                double sum = 0;
                for (int a = 0; a < 3; a++)
                    for (int j = 0; j < 3; j++) {
                        // In the centred modes output (0, 0) reaches input (-1, -1). In reduce
                        // mode the coordinates never leave the image.
                        int x = i + j - c0, y = o + a - c0;
                        double v;
                        // Outside the image, replicate mode uses the nearest edge pixel and
                        // constant mode the border colour. Reduce mode stays inside, and the rim
                        // of the remaining mode was handled above.
                        if (x >= 0 && x < w && y >= 0 && y < h)
                            v = in[(size_t(y) * w + x) * 4 + c];
                        else if (mode == gl::GL_REPLICATE_BORDER)
                            v = in[(size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4 + c];
                        else
                            v = border[c];
                        sum += double(f.taps[a][j][c]) * v;
                    }
                d = sum;
            }
        }
    return out;
}

TEST_F(GlImaging, DrawPixelsConvolvesInEachBorderMode)
{
    constexpr int W = 10, H = 8;
    // The values step through multiples of 0.01 between 0 and 1 in a scattered order, so
    // neighbouring pixels differ and a shift by one position is visible.
    std::vector<float> image(W * H * 4);
    for (int i = 0; i < W * H * 4; i++)
        image[i] = float((i * 37) % 101) / 100.0f;
    // A general RGBA filter and a separable luminance one.
    Filter3 general = {}, separable = {};
    float generalTaps[9 * 4];
    const float row[3] = {0.25f, 0.5f, 0.25f}, column[3] = {0.1f, 0.6f, 0.3f};
    for (int a = 0; a < 3; a++)
        for (int j = 0; j < 3; j++)
            for (int c = 0; c < 4; c++) {
                // The weights differ by row, column and component, so a flipped or transposed
                // kernel gives another result. Alpha's weights add up to 72 / 64, so some sums may
                // exceed 1 and get clamped when packed.
                general.taps[a][j][c] = generalTaps[(a * 3 + j) * 4 + c] = float(1 + a * 3 + j + c) / 64.0f;
                // A separable filter acts like the product of its row and column taps. The column
                // is asymmetric, so a vertical flip would show.
                separable.taps[a][j][c] = c < 3 ? row[j] * column[a] : 0.0f;
            }
    // Luminance covers red, green and blue, so the separable filter leaves alpha to the
    // pass-through rule.
    for (int c = 0; c < 4; c++)
        general.convolves[c] = true, separable.convolves[c] = c < 3;
    Gl(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_RGBA, int32_t(3), int32_t(3), gl::GL_RGBA,
       gl::GL_FLOAT, static_cast<const void *>(generalTaps));
    Gl(kGlSlotSeparableFilter2D, gl::GL_SEPARABLE_2D, gl::GL_LUMINANCE, int32_t(3), int32_t(3), gl::GL_LUMINANCE,
       gl::GL_FLOAT, static_cast<const void *>(row), static_cast<const void *>(column));
    ASSERT_EQ(TakeError(), 0u);
    const float border[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const uint32_t modes[] = {gl::GL_REDUCE, gl::GL_CONSTANT_BORDER, gl::GL_REPLICATE_BORDER, kIgnoreBorder};
    for (const uint32_t target : {gl::GL_CONVOLUTION_2D, gl::GL_SEPARABLE_2D})
        for (const uint32_t mode : modes) {
            SCOPED_TRACE(::testing::Message() << "target 0x" << std::hex << target << " mode 0x" << mode);
            // Mode and border colour belong to the target, so they are set for both filters in
            // turn.
            Gl(kGlSlotConvolutionParameteri, target, gl::GL_CONVOLUTION_BORDER_MODE, int32_t(mode));
            Gl(kGlSlotConvolutionParameterfv, target, gl::GL_CONVOLUTION_BORDER_COLOR, border);
            // Runs while the filter is off. In reduce mode a filtered 32 x 32 clear would cover
            // only 30 x 30 pixels and leave remains of the previous round.
            Clear();
            Gl(kGlSlotEnable, target);
            RasterAt(4, 5);
            Draw(W, H, gl::GL_RGBA, gl::GL_FLOAT, image.data());
            // The read has to return the stored pixels, so the filter is switched off first.
            Gl(kGlSlotDisable, target);
            ASSERT_EQ(TakeError(), 0u);
            int ow = 0, oh = 0;
            const std::vector<double> want = Reference(image, W, H, target == gl::GL_CONVOLUTION_2D ? general : separable,
                                                       mode, border, &ow, &oh);
            // Reads the whole window rather than the image area, so that pixels written outside
            // the expected rectangle are caught too.
            const std::vector<uint8_t> got = Read(0, 0, kWindow, kWindow);
            for (int y = 0; y < kWindow; y++)
                for (int x = 0; x < kWindow; x++) {
                    // Converts window coordinates to output coordinates by taking off the raster
                    // position (4, 5).
                    const int i = x - 4, o = y - 5;
                    // The bounds are those of the output. In reduce mode window columns 12 and 13,
                    // which the full-size image would have covered, must stay black.
                    const bool in = i >= 0 && i < ow && o >= 0 && o < oh;
                    for (int c = 0; c < 4; c++) {
                        const int g = got[(size_t(y) * kWindow + x) * 4 + c];
                        const int e = in ? Pack8(float(want[(size_t(o) * ow + i) * 4 + c])) : 0;
                        ASSERT_NEAR(g, e, 1) << x << "," << y << " component " << c;
                    }
                }
        }
    // A filter of height 0 convolves nothing.
    Gl(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_RGBA, int32_t(3), int32_t(0), gl::GL_RGBA,
       gl::GL_FLOAT, static_cast<const void *>(generalTaps));
    // Again before enabling, so the clear does not depend on how the empty filter behaves.
    Clear();
    Gl(kGlSlotEnable, gl::GL_CONVOLUTION_2D);
    RasterAt(0, 0);
    Draw(W, H, gl::GL_RGBA, gl::GL_FLOAT, image.data());
    Gl(kGlSlotDisable, gl::GL_CONVOLUTION_2D);
    const std::vector<uint8_t> plain = Read(0, 0, W, H);
    for (int i = 0; i < W * H * 4; i++)
        ASSERT_NEAR(plain[i], Pack8(image[i]), 1) << i; // the writer's own rounding
}

// glReadPixels and glCopyPixels go through the filter too.
TEST_F(GlImaging, ReadAndCopyPixelsConvolve)
{
    constexpr int W = 6, H = 5;
    std::vector<uint8_t> image(W * H * 4);
    // 53 steps through the residues of the prime 251, so the 120 bytes are all different.
    for (int i = 0; i < W * H * 4; i++)
        image[i] = uint8_t((i * 53) % 251);
    Clear();
    RasterAt(2, 2);
    Draw(W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
    // A box filter of ones over a third: reduce 6 x 5 to 4 x 3.
    float taps[9];
    for (float &t : taps)
        t = 1.0f / 9.0f;
    Gl(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_INTENSITY, int32_t(3), int32_t(3), gl::GL_LUMINANCE,
       gl::GL_FLOAT, static_cast<const void *>(taps));
    ASSERT_EQ(TakeError(), 0u);
    // The filter reads back what the window stored, so the reference starts from the 8-bit values
    // converted to floats.
    std::vector<float> window(W * H * 4);
    for (int i = 0; i < W * H * 4; i++)
        window[i] = Unit8(image[i]);
    Filter3 box = {};
    for (int a = 0; a < 3; a++)
        for (int j = 0; j < 3; j++)
            for (int c = 0; c < 4; c++)
                box.taps[a][j][c] = 1.0f / 9.0f;
    // An intensity filter applies its single tap to all four components, so no component passes
    // through here.
    for (bool &c : box.convolves)
        c = true;
    int ow = 0, oh = 0;
    // Reference() needs a border argument, but its reduce mode does not look at it.
    const float none[4] = {};
    const std::vector<double> want = Reference(window, W, H, box, gl::GL_REDUCE, none, &ow, &oh);
    ASSERT_EQ(ow, 4);
    ASSERT_EQ(oh, 3);
    Gl(kGlSlotEnable, gl::GL_CONVOLUTION_2D);
    // -1 cannot come from averaging values between 0 and 1, so it marks the floats that the read
    // did not write.
    std::vector<float> read(W * H * 4, -1.0f);
    Gl(kGlSlotReadPixels, int32_t(2), int32_t(2), int32_t(W), int32_t(H), gl::GL_RGBA, gl::GL_FLOAT,
       static_cast<void *>(read.data()));
    ASSERT_EQ(TakeError(), 0u);
    // The reduced rows land at the start of each row of the pack layout.
    for (int o = 0; o < oh; o++)
        for (int i = 0; i < ow; i++)
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(read[(size_t(o) * W + i) * 4 + c], want[(size_t(o) * ow + i) * 4 + c], 1e-5)
                    << i << "," << o << "," << c;
    EXPECT_EQ(read[(size_t(oh) * W) * 4], -1.0f); // nothing past the reduced rows

    // The destination lies clear of the source columns 2 to 7 and rows 2 to 6, so the copy does
    // not overwrite its own input.
    RasterAt(16, 16);
    Gl(kGlSlotCopyPixels, int32_t(2), int32_t(2), int32_t(W), int32_t(H), gl::GL_COLOR);
    // Off before the read, or the copied pixels would be filtered a second time and shrink again.
    Gl(kGlSlotDisable, gl::GL_CONVOLUTION_2D);
    ASSERT_EQ(TakeError(), 0u);
    // The copy produces just the reduced 4 x 3 block, so reading that size lets the reference be
    // compared index by index.
    const std::vector<uint8_t> copied = Read(16, 16, ow, oh);
    // One step of tolerance, since the result is rounded to 8 bits from single precision and the
    // reference from double.
    for (int i = 0; i < ow * oh * 4; i++)
        EXPECT_NEAR(copied[i], Pack8(float(want[i])), 1) << i;
}

} // namespace gl_imaging_test

namespace gl_imaging_test
{

// The demo's scene: the picture and the bins against the scene's reference.
TEST_F(GlImaging, TheDemoSceneGivesGlsPictureAndBins)
{
    // The scene draws into this test's context and returns its pixels and bins. Its drawn flag is
    // checked first, because the comparisons below mean nothing without a picture.
    const gl_imaging_scene::Result r = gl_imaging_scene::Draw(gc_);
    ASSERT_TRUE(r.drawn);
    EXPECT_EQ(TakeError(), 0u);
    const gl_imaging_scene::Reference want = gl_imaging_scene::Expected();
    // Bins are whole counts and must match exactly, while the pixels below may differ by one step
    // of 8-bit rounding.
    EXPECT_EQ(r.bins, want.bins);
    for (int i = 0; i < gl_imaging_scene::kSize * gl_imaging_scene::kSize * 4; i++)
        ASSERT_NEAR(r.pixels[i], Pack8(float(want.pixels[i])), 1) << i / 4 << " component " << i % 4;
}

} // namespace gl_imaging_test
