// The software pixel path on a window context the runtime made current:
// glDrawPixels and glReadPixels through the dispatch table, the software
// device's operations over the drawable's software buffers, locked through
// the back end on the simulated adapter's surfaces.
// Images are checked against references the test works out from GL's
// rules: the pixel-centre rule of the zoomed rectangle, and the packing
// formulas of each read type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "gl_pixels_scene.h"
#include "hw/pixel_formats.h"
#include "pixels/pixel_io.h"
#include "textures/formats.h"
#include "vertex/buffer_objects.h"
#include "software/device.h"

namespace gl_pixel_paths_test
{

// Checks pixel draws, reads, copies and bitmap moves on a 64 x 64 window by comparing what comes
// back with values worked out separately. The fixture builds the window and context once per test;
// its helpers place the raster position, draw, read and lay down a known pattern. A typical test
// fills the window, sets zoom and raster position, runs one command, puts the zoom back to 1 and
// compares the window pixel by pixel. The tests share the context's state, written either directly
// through gc_ or through the dispatch stubs, so a zoom, transfer value or clip box left behind
// would distort the next fill. Two tests skip the read command and run a hand-built span over an
// image in memory instead.
constexpr int kWindow = 64;

// Fixture for the tests below. The window, device context, rendering context and gc_ are members
// of the base class; this class creates them in SetUp and closes them in TearDown, so each test
// starts with a context of its own. The helpers go through the calling thread's dispatch table and
// therefore need the context to be current.
class GlPixelPaths : public GlWindowTest
{
  protected:
    // The order matters: the pixel format is set on the device context before the rendering
    // context is created from it, and gc_ can be fetched only once that context is current. A
    // failed ASSERT leaves SetUp at once, so the later lines can rely on the earlier ones.
    void SetUp() override
    {
        GlWindowTest::SetUp();
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        // A double-buffered 8-8-8-8 format with depth and stencil.
        const uint32_t count = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
        // Zero means no match yet. Format numbers start at 1, so zero cannot be confused with a
        // real one, and the loop condition stops the search at the first match.
        int format = 0;
        for (uint32_t i = 1; i <= count && !format; i++) {
            __GlPixelFormat r = {};
            __glHwDescribePixelFormat(int32_t(i), sizeof r, &r, 1);
            // The sizes are compared for equality because the tests depend on them: 24 depth bits
            // give the scale 16777215, 8 stencil bits turn 300 into 44, and 8-bit colour with
            // alpha lets an RGBA byte image come back unchanged.
            if ((r.pfd.dwFlags & PFD_DOUBLEBUFFER) && (r.pfd.dwFlags & PFD_SUPPORT_OPENGL) && r.pfd.cDepthBits == 24 &&
                r.pfd.cStencilBits == 8 && r.pfd.cRedBits == 8 && r.pfd.cAlphaBits == 8)
                format = int(i);
        }
        ASSERT_GT(format, 0);
        windowClass_ = "PixelPathsWindow";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass_;
        ASSERT_NE(RegisterClassA(&wc), 0);
        // A popup window without a border has a client area as large as the window itself, so the
        // drawable comes out at 64 x 64. The width check further down confirms it; the tests index
        // their images with kWindow as the row length.
        window_ = CreateWindowExA(0, windowClass_, "gl", WS_POPUP | WS_VISIBLE, 0, 0, kWindow, kWindow, nullptr,
                                  nullptr, nullptr, nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(SetPixelFormat(dc_, format, nullptr));
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        gc_ = __glCurrentContext();
        ASSERT_NE(gc_, nullptr);
        ASSERT_NE(gc_->swDevice, nullptr);
        ASSERT_NE(gc_->drawDrawable, nullptr);
        ASSERT_EQ(gc_->drawDrawable->width, uint32_t(kWindow));
        // From here the state is written straight into the context instead of through GL calls.
        // Draws and reads both use the back buffer, so a read sees what a draw has just written,
        // with no buffer swap between them.
        gc_->fragment.drawBuffers[0] = gl::GL_BACK;
        gc_->readBuffer = gl::GL_BACK;
        gc_->renderMode = gl::GL_RENDER;
        gc_->swDirty.word[0] = 1; // the device validates before its first operation
        // Starts from a clean error word, since many tests expect it to be 0 after their commands.
        gc_->error = 0;
    }
    void TearDown() override
    {
        // The context is closed first, while everything the base class set up is still in place.
        CloseWindowContext();
        GlWindowTest::TearDown();
    }

    // The raster position at window (x, y) in GL's bottom-up coordinates.
    void RasterAt(float x, float y)
    {
        // The stored y follows the drawable's row direction, not GL's. On a y-inverted drawable 64
        // high, y = 7 is stored as 57; otherwise it stays 7. The flag is read at the time of the
        // call, so a test that flips yInverted has to call this again afterwards.
        const __GlDrawable *d = gc_->drawDrawable;
        gc_->pixel.raster.window[0] = x;
        gc_->pixel.raster.window[1] = d->yInverted ? float(d->height) - y : y;
        gc_->pixel.raster.valid = 1;
    }
    // glDrawPixels and glReadPixels through the thread's dispatch table.
    template <typename F> static F Stub(uint32_t slot)
    {
        // The slot's entry is turned into a function pointer of type F with no check of the
        // signature. F must match the command's parameters and calling convention exactly, or the
        // arguments arrive wrong.
        return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
    }
    static void Draw(int32_t w, int32_t h, uint32_t format, uint32_t type, const void *pixels)
    {
        // With a buffer bound for unpacking, the last argument is a byte offset into that buffer
        // and not an address; PixelBuffersAreCheckedAgainstTheirSize uses it that way.
        Stub<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(w, h, format,
                                                                                                   type, pixels);
    }
    static void Read(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, uint32_t type, void *pixels)
    {
        // Takes x and y in GL's bottom-up window coordinates. As with Draw, the last argument
        // becomes an offset when a pack buffer is bound.
        Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *)>(kGlSlotReadPixels)(
            x, y, w, h, format, type, pixels);
    }
    std::vector<uint32_t> ReadWindow()
    {
        // Pixel (x, y) lands at index y * 64 + x, with row 0 at the bottom of the window. Each
        // word holds its four bytes in memory order R, G, B, A, so on a little-endian machine
        // 0xFF0000FF is opaque red.
        std::vector<uint32_t> px(kWindow * kWindow);
        Read(0, 0, kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    // Fills the window with a known pattern through the draw path.
    std::vector<uint32_t> Pattern()
    {
        // Returns the client image it drew, not a read-back, so a caller that uses it as the
        // window's content relies on the draw being exact. It needs a zoom of 1 and a clip box
        // that covers the window, and it leaves the raster position at the origin: callers must
        // place theirs afterwards.
        std::vector<uint32_t> p(kWindow * kWindow);
        for (int y = 0; y < kWindow; y++)
            for (int x = 0; x < kWindow; x++) {
                // The channels run at different rates, so a shifted row, a shifted column or
                // swapped channels shows up. Red and green fit a byte (at most 253, at least 66);
                // blue and alpha wrap: at (63, 63) alpha is 756, stored as 244.
                const uint8_t b[4] = {uint8_t(4 * x + 1), uint8_t(255 - 3 * y), uint8_t(x * y), uint8_t(7 * x + 5 * y)};
                std::memcpy(&p[y * kWindow + x], b, 4);
            }
        // Extremes in the first row.
        const uint8_t ends[2][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}};
        // Puts code 0 and code 255 in all four channels of pixels (0, 0) and (1, 0), the two ends
        // of the conversion range.
        std::memcpy(&p[0], ends[0], 4);
        std::memcpy(&p[1], ends[1], 4);
        RasterAt(0, 0);
        Draw(kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, p.data());
        return p;
    }
};

TEST_F(GlPixelPaths, DrawPixelsThenReadPixelsReturnsTheImageAndNothingElseChanges)
{
    // The window is not cleared first. Whatever it holds at the start is kept as the expected
    // value for the pixels outside the drawn rectangle.
    const std::vector<uint32_t> before = ReadWindow();
    constexpr int W = 13, H = 9, X = 5, Y = 7;
    std::vector<uint32_t> image(W * H);
    // The multiplication binds before the exclusive or. Pixel 0 is 0x01020304 ^ 0x80C0E0F0 =
    // 0x81C2E3F4, and the 117 pixels all differ because the largest product still fits 32 bits, so
    // a misplaced pixel cannot pass for its neighbour.
    for (int i = 0; i < W * H; i++)
        image[i] = 0x01020304u * uint32_t(i + 1) ^ 0x80C0E0F0u;
    RasterAt(X, Y);
    Draw(W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
    EXPECT_EQ(gc_->error, 0u);

    // Filled with a marker, so a pixel the read leaves out shows up as a difference instead of as
    // a plausible zero.
    std::vector<uint32_t> back(W * H, 0xDEADBEEF);
    Read(X, Y, W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, image);
    const std::vector<uint32_t> after = ReadWindow();
    for (int y = 0; y < kWindow; y++)
        for (int x = 0; x < kWindow; x++) {
            const bool inside = x >= X && x < X + W && y >= Y && y < Y + H;
            const uint32_t expected = inside ? image[(y - Y) * W + (x - X)] : before[y * kWindow + x];
            ASSERT_EQ(after[y * kWindow + x], expected) << x << "," << y;
        }
    // A read past the window's edges fills only the part inside, at the
    // pack layout's offsets.
    std::vector<uint32_t> edge(8 * 8, 0x11111111u);
    // Reads an 8 x 8 rectangle from (60, 60), of which only 4 x 4 pixels lie in the window. The
    // rows in memory stay 8 pixels long: window pixel (60, 61) goes to index 8, not 4, and the
    // other 48 entries must keep their fill value.
    Read(kWindow - 4, kWindow - 4, 8, 8, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, edge.data());
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const bool inside = x < 4 && y < 4;
            const uint32_t expected =
                inside ? after[(kWindow - 4 + y) * kWindow + kWindow - 4 + x] : 0x11111111u;
            ASSERT_EQ(edge[y * 8 + x], expected) << x << "," << y;
        }
}

// GL's zoomed rectangle: window pixel (x, y) takes source pixel
// (floor((x + 0.5 - rx) / zx), floor((y + 0.5 - ry) / zy)) when that lies
// in the image.
TEST_F(GlPixelPaths, ZoomedDrawsFollowThePixelCentreRule)
{
    constexpr int W = 7, H = 5;
    std::vector<uint32_t> image(W * H);
    // The largest value, at i = 34, is 0xAA6622 + 0x102030 = 0xBA8652. It stays within 24 bits, so
    // alpha remains 0xFF and no image pixel can equal the zero of the cleared window.
    for (int i = 0; i < W * H; i++)
        image[i] = 0xFF000000u | uint32_t(i * 0x050301 + 0x102030);
    // The raster position and zoom of one draw. The cases take in enlarging, shrinking, mirroring
    // on either axis, fractional positions, and images that run over the high or the low edges of
    // the window.
    struct Case {
        float rx, ry, zx, zy;
    } cases[] = {
        {10.0f, 12.0f, 2.0f, 2.0f},  {10.2f, 12.2f, 0.5f, 0.5f}, {30.0f, 12.0f, -1.0f, 1.0f},
        {10.0f, 40.0f, 1.0f, -3.0f}, {3.25f, 8.7f, 3.0f, 1.5f},  {60.0f, 60.0f, 2.0f, 2.0f},
        {-5.0f, -3.0f, 4.0f, 4.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "raster " << c.rx << "," << c.ry << " zoom " << c.zx << "," << c.zy);
        // The clear is itself a draw, so it needs a zoom of 1 and the raster position at the
        // origin to reach the whole window. The case's own zoom and position are set only after
        // it.
        gc_->pixel.transfer.zoomX = 1.0f, gc_->pixel.transfer.zoomY = 1.0f;
        std::vector<uint32_t> clear(kWindow * kWindow, 0u);
        RasterAt(0, 0);
        Draw(kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, clear.data());
        gc_->pixel.transfer.zoomX = c.zx, gc_->pixel.transfer.zoomY = c.zy;
        RasterAt(c.rx, c.ry);
        Draw(W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
        gc_->pixel.transfer.zoomX = 1.0f, gc_->pixel.transfer.zoomY = 1.0f;
        const std::vector<uint32_t> got = ReadWindow();
        int covered = 0;
        for (int y = 0; y < kWindow; y++)
            for (int x = 0; x < kWindow; x++) {
                // At raster x 10 and zoom 2, window column 13 gives (13.5 - 10) / 2 = 1.75, so
                // source column 1. At 10.2 and zoom 0.5, column 10 gives 0.6 and column 11 gives
                // 2.6: source column 1 is skipped. At 30 and zoom -1, column 29 gives 0.5, so the
                // image runs leftwards from there.
                const double i = std::floor((x + 0.5 - c.rx) / c.zx), j = std::floor((y + 0.5 - c.ry) / c.zy);
                const bool in = i >= 0 && i < W && j >= 0 && j < H;
                const uint32_t expected = in ? image[int(j) * W + int(i)] : 0u;
                covered += in;
                ASSERT_EQ(got[y * kWindow + x], expected) << x << "," << y;
            }
        // Without this, a case whose rectangle missed the window altogether would pass by
        // comparing zeros with zeros.
        EXPECT_GT(covered, 0);
    }
}

// For each window pixel along one axis, the source pixel whose zoomed extent
// [min(r + z*i, r + z*(i+1)), max(...)) holds its centre, or -1.
std::vector<int> CentreCover(double r, double z, int n)
{
    // The extent is half open at its numerically higher end whatever the sign of z. With r = 10.5
    // and z = 2, source 0 covers [10.5, 12.5) and gets pixels 10 and 11, while centre 12.5 belongs
    // to source 1. With z = -1 and r = 40.5, source 0 covers [39.5, 40.5) and gets pixel 39. The
    // floor formula of the previous test would pick source 1 there; its negative zooms start from
    // whole positions, where no centre meets an edge.
    std::vector<int> cover(kWindow, -1);
    for (int i = 0; i < n; i++) {
        const double a = r + z * i, b = r + z * (i + 1);
        for (int p = 0; p < kWindow; p++)
            if (std::min(a, b) <= p + 0.5 && p + 0.5 < std::max(a, b))
                cover[size_t(p)] = i;
    }
    return cover;
}

// Zoomed draws and copies from raster positions on a pixel centre, on a
// pixel edge, between, and off the window's low and high edges: every window
// pixel holds the source pixel whose zoomed extent holds its centre.
TEST_F(GlPixelPaths, ZoomedRectanglesCoverThePixelCentresTheyHold)
{
    // Here the zoom is set through the command itself, unlike the previous test, which writes the
    // zoom fields directly.
    auto copy = Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t)>(kGlSlotCopyPixels);
    auto zoom = Stub<void(WINAPI *)(float, float)>(kGlSlotPixelZoom);
    const float zooms[] = {2.0f, 0.5f, 3.0f, -1.0f, -2.0f, 1.5f};
    // Each value has an exact binary form, as have the zooms and bases, so the case of a centre
    // lying exactly on an extent's edge really occurs and is not blurred by rounding.
    const float fractions[] = {0.5f, 0.0f, 0.25f, 0.75f};
    const int sizes[][2] = {{5, 4}, {3, 7}};
    // A raster base per zoom sign: inside the window, and partly outside it.
    auto base = [](float z, int which) { return z > 0 ? (which ? -3.0f : 10.0f) : (which ? 66.0f : 40.0f); };
    // The largest source is 5 wide or 7 high, so the copy reads within columns 2 to 6 and rows 50
    // to 56, all inside the window.
    constexpr int SX = 2, SY = 50; // CopyPixels' source corner
    // Rows stored top down and, the same drawable taken bottom up, rows
    // stored as GL counts them.
    const uint8_t stored = gc_->drawDrawable->yInverted;
    for (const uint8_t inverted : {stored, uint8_t(!stored)})
    for (const auto &size : sizes)
        for (const float zx : zooms)
            for (const float zy : zooms)
                for (int f = 0; f < 4; f++)
                    for (int which = 0; which < 2; which++)
                        for (int op = 0; op < 2; op++) {
                            const int W = size[0], H = size[1];
                            // x takes its base with which and y with 1 - which, so in each case
                            // exactly one axis starts beyond a window edge. The fractions are
                            // paired one step apart, so x and y do not sit at the same place
                            // within a pixel.
                            const float rx = base(zx, which) + fractions[f];
                            const float ry = base(zy, 1 - which) + fractions[(f + 1) % 4];
                            // Has to come before Pattern() and RasterAt(), because both place
                            // their rows by this flag. The pattern is drawn anew in every case and
                            // so always matches the direction in force.
                            gc_->drawDrawable->yInverted = inverted;
                            SCOPED_TRACE(::testing::Message() << (inverted ? "top down " : "bottom up ")
                                                              << (op ? "copy " : "draw ") << W << "x" << H
                                                              << " raster " << rx << "," << ry << " zoom " << zx
                                                              << "," << zy);
                            const std::vector<uint32_t> before = Pattern();
                            std::vector<uint32_t> src(size_t(W * H));
                            // For a copy the expected source comes from the pattern at the source
                            // corner. For a draw the pixels are numbered j * 16 + i + 1; with at
                            // most 5 columns and 7 rows the numbers are distinct and not zero.
                            for (int j = 0; j < H; j++)
                                for (int i = 0; i < W; i++)
                                    src[size_t(j * W + i)] = op ? before[size_t((SY + j) * kWindow + SX + i)]
                                                                : 0xFF000000u | uint32_t(j * 16 + i + 1);
                            zoom(zx, zy);
                            RasterAt(rx, ry);
                            if (op)
                                copy(SX, SY, W, H, gl::GL_COLOR);
                            else
                                Draw(W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, src.data());
                            // Back to 1 before the next case, whose Pattern() would otherwise be
                            // drawn zoomed.
                            zoom(1.0f, 1.0f);
                            ASSERT_EQ(gc_->error, 0u);
                            const std::vector<uint32_t> got = ReadWindow();
                            // The two axes are independent, so one list per axis is enough. A
                            // window pixel takes a source pixel only if both lists name one; if
                            // either says -1 the pattern must still be there.
                            const std::vector<int> cx = CentreCover(rx, zx, W), cy = CentreCover(ry, zy, H);
                            for (int y = 0; y < kWindow; y++)
                                for (int x = 0; x < kWindow; x++) {
                                    const int i = cx[size_t(x)], j = cy[size_t(y)];
                                    const uint32_t want = i >= 0 && j >= 0 ? src[size_t(j * W + i)]
                                                                           : before[size_t(y * kWindow + x)];
                                    ASSERT_EQ(got[size_t(y * kWindow + x)], want) << x << "," << y;
                                }
                        }
    // Puts the drawable's own row direction back, as the loop ends with the opposite one.
    gc_->drawDrawable->yInverted = stored;
}

// A raster position on a pixel centre: the draw reads nothing past the
// caller's image (an image of exactly its size) and writes only its pixels.
TEST_F(GlPixelPaths, DrawsFromAPixelCentreReadOnlyTheImage)
{
    constexpr int W = 3, H = 2;
    const float zooms[][2] = {{1.0f, 2.0f}, {1.0f, 1.0f}, {-1.0f, 2.0f}, {1.0f, -1.0f}};
    for (const auto &z : zooms) {
        SCOPED_TRACE(::testing::Message() << "zoom " << z[0] << "," << z[1]);
        gc_->pixel.transfer.zoomX = 1.0f, gc_->pixel.transfer.zoomY = 1.0f;
        std::vector<uint32_t> clear(kWindow * kWindow, 0u);
        RasterAt(0, 0);
        Draw(kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, clear.data());
        // A separate heap block of exactly six pixels, so any read beyond the image also leaves
        // the allocation and does not land in spare room of a larger buffer.
        std::unique_ptr<uint32_t[]> image(new uint32_t[W * H]);
        for (int i = 0; i < W * H; i++)
            image[i] = 0xFF000000u | uint32_t(i + 1);
        gc_->pixel.transfer.zoomX = z[0], gc_->pixel.transfer.zoomY = z[1];
        // With the raster position at 20.5 the edges of the zoomed extents fall on pixel centres.
        // A source index rounded the wrong way there would be one before or one past the image.
        RasterAt(20.5f, 20.5f);
        Draw(W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.get());
        gc_->pixel.transfer.zoomX = 1.0f, gc_->pixel.transfer.zoomY = 1.0f;
        // The image's pixels are 0xFF000001 to 0xFF000006. Any other value that is not zero did
        // not come from the image.
        for (const uint32_t pixel : ReadWindow())
            ASSERT_TRUE(pixel == 0u || (pixel >= 0xFF000001u && pixel <= 0xFF000000u + W * H)) << std::hex << pixel;
    }
}

// The reference packer: from the 8-bit codes the pattern holds, through the
// read's [0, 1] values, into each type by its formula.
float Unit(uint8_t code)
{
    // The factor 1/255 is rounded to float before the product is formed in long double, and the
    // result is rounded to float again. Code 255 gives about 1.00000006, which rounds to exactly
    // 1.0; the truncating packer Field depends on that to reach its largest value.
    return float((long double)code * (long double)(1.0f / 255.0f));
}
uint64_t Norm(float f, long double scale)
{
    // Rounds to nearest by adding one half and cutting off. Code 128 to 16 bits gives about
    // 32896.002 + 0.5, so 32896. The conversion goes through 64 bits because the scale 4294967295
    // does not fit a signed 32-bit integer.
    return uint64_t(int64_t(std::trunc((long double)f * scale + 0.5L)));
}
int64_t SignedNorm(float f, long double scale)
{
    // Maps [0, 1] onto the non-negative half of the signed range. With scale 255, 1.0 gives (255 -
    // 1) / 2 = 127, code 128 gives about 63.5 and so 63, and 0 gives -0.5, which truncates to 0
    // and not to -1.
    return int64_t(std::trunc(((long double)f * scale - 1.0L) / 2.0L));
}
uint32_t Field(float f, uint32_t bits)
{
    // Cuts off instead of rounding, unlike Norm. Code 128 in 5 bits is about 0.502 * 31 = 15.56
    // and gives 15. The bit count must stay below 32 for the shift to be defined.
    return uint32_t(int64_t(std::trunc((long double)f * (long double)((1u << bits) - 1))));
}

// One format and type pair with its packer. A packer writes exactly the stated number of bytes,
// because the test uses that number as its step from pixel to pixel.
struct ReadCase {
    const char *what;
    uint32_t format, type;
    uint32_t bytes; // per pixel
    // The expected bytes of one pixel from its RGBA codes.
    void (*pack)(const uint8_t c[4], uint8_t *out);
};

// k counts elements of T, not bytes: for a 16-bit value k = 3 means byte 6. T is taken from the
// argument, so callers cast to the exact width they want stored. The copy puts no alignment demand
// on the output pointer.
template <typename T> void Put(uint8_t *out, int k, T v)
{
    std::memcpy(out + k * sizeof(T), &v, sizeof(T));
}

// The lambdas capture nothing and so convert to plain function pointers. Whole-component types go
// through Norm or SignedNorm, floats are stored as Unit gives them, and packed types are built
// from Field.
const ReadCase kReadCases[] = {
    {"RGBA bytes", gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, 4,
     [](const uint8_t c[4], uint8_t *o) {
         for (int k = 0; k < 4; k++)
             o[k] = uint8_t(Norm(Unit(c[k]), 255));
     }},
    {"RGB bytes", gl::GL_RGB, gl::GL_UNSIGNED_BYTE, 3,
     [](const uint8_t c[4], uint8_t *o) {
         for (int k = 0; k < 3; k++)
             o[k] = uint8_t(Norm(Unit(c[k]), 255));
     }},
    {"BGRA bytes", gl::GL_BGRA, gl::GL_UNSIGNED_BYTE, 4,
     [](const uint8_t c[4], uint8_t *o) {
         // Lists, for each output byte, which RGBA code it takes: the first output byte is code 2,
         // blue.
         const int order[4] = {2, 1, 0, 3};
         for (int k = 0; k < 4; k++)
             o[k] = uint8_t(Norm(Unit(c[order[k]]), 255));
     }},
    {"ABGR bytes", gl::GL_ABGR_EXT, gl::GL_UNSIGNED_BYTE, 4,
     [](const uint8_t c[4], uint8_t *o) {
         const int order[4] = {3, 2, 1, 0};
         for (int k = 0; k < 4; k++)
             o[k] = uint8_t(Norm(Unit(c[order[k]]), 255));
     }},
    {"alpha signed bytes", gl::GL_ALPHA, gl::GL_BYTE, 1,
     [](const uint8_t c[4], uint8_t *o) { o[0] = uint8_t(int8_t(SignedNorm(Unit(c[3]), 255))); }},
    {"green unsigned shorts", gl::GL_GREEN, gl::GL_UNSIGNED_SHORT, 2,
     [](const uint8_t c[4], uint8_t *o) { Put(o, 0, uint16_t(Norm(Unit(c[1]), 65535))); }},
    {"RGBA shorts", gl::GL_RGBA, gl::GL_SHORT, 8,
     [](const uint8_t c[4], uint8_t *o) {
         for (int k = 0; k < 4; k++)
             Put(o, k, int16_t(SignedNorm(Unit(c[k]), 65535)));
     }},
    {"RG unsigned ints", gl::GL_RG, gl::GL_UNSIGNED_INT, 8,
     [](const uint8_t c[4], uint8_t *o) {
         for (int k = 0; k < 2; k++)
             Put(o, k, uint32_t(Norm(Unit(c[k]), 4294967295.0L)));
     }},
    {"blue ints", gl::GL_BLUE, gl::GL_INT, 4,
     [](const uint8_t c[4], uint8_t *o) { Put(o, 0, int32_t(SignedNorm(Unit(c[2]), 4294967295.0L))); }},
    {"red floats", gl::GL_RED, gl::GL_FLOAT, 4, [](const uint8_t c[4], uint8_t *o) { Put(o, 0, Unit(c[0])); }},
    {"BGR floats", gl::GL_BGR, gl::GL_FLOAT, 12,
     [](const uint8_t c[4], uint8_t *o) {
         for (int k = 0; k < 3; k++)
             Put(o, k, Unit(c[2 - k]));
     }},
    {"5_6_5", gl::GL_RGB, gl::GL_UNSIGNED_SHORT_5_6_5, 2,
     [](const uint8_t c[4], uint8_t *o) {
         // Red takes the top five bits. Codes (255, 128, 0) give fields 31, 31 and 0, since 0.502
         // * 63 = 31.6 is cut to 31, and so the word 0xFBE0.
         Put(o, 0, uint16_t(Field(Unit(c[0]), 5) << 11 | Field(Unit(c[1]), 6) << 5 | Field(Unit(c[2]), 5)));
     }},
    {"4_4_4_4", gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_4_4_4_4, 2,
     [](const uint8_t c[4], uint8_t *o) {
         uint32_t v = 0;
         // The shift falls from 12 to 0, putting R in bits 15 to 12 and A in bits 3 to 0.
         for (int k = 0; k < 4; k++)
             v |= Field(Unit(c[k]), 4) << (12 - 4 * k);
         Put(o, 0, uint16_t(v));
     }},
    {"5_5_5_1", gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_5_5_5_1, 2,
     [](const uint8_t c[4], uint8_t *o) {
         // Since Field cuts off, the single alpha bit is set only for code 255; 254 gives 0.996
         // and so 0.
         uint32_t v = Field(Unit(c[0]), 5) << 11 | Field(Unit(c[1]), 5) << 6 | Field(Unit(c[2]), 5) << 1 |
                      Field(Unit(c[3]), 1);
         Put(o, 0, uint16_t(v));
     }},
    {"8_8_8_8_REV as BGRA", gl::GL_BGRA, gl::GL_UNSIGNED_INT_8_8_8_8_REV, 4,
     [](const uint8_t c[4], uint8_t *o) {
         // B in the low byte, then G, R, A.
         Put(o, 0, uint32_t(Field(Unit(c[2]), 8) | Field(Unit(c[1]), 8) << 8 | Field(Unit(c[0]), 8) << 16 |
                            Field(Unit(c[3]), 8) << 24));
     }},
    {"10_10_10_2", gl::GL_RGBA, gl::GL_UNSIGNED_INT_10_10_10_2, 4,
     [](const uint8_t c[4], uint8_t *o) {
         Put(o, 0, uint32_t(Field(Unit(c[0]), 10) << 22 | Field(Unit(c[1]), 10) << 12 | Field(Unit(c[2]), 10) << 2 |
                            Field(Unit(c[3]), 2)));
     }},
};

TEST_F(GlPixelPaths, ReadPixelsPairsOfEveryTypeFamilyEqualTheReferencePacker)
{
    // The window is first shown to equal the pattern. The expected bytes below are then packed
    // from the pattern itself, so a failure there belongs to the conversion and not to the draw.
    const std::vector<uint32_t> pattern = Pattern();
    const std::vector<uint32_t> window = ReadWindow();
    for (int i = 0; i < kWindow * kWindow; i++)
        ASSERT_EQ(window[i], pattern[i]) << i % kWindow << "," << i / kWindow;
    // The odd width makes the row padding matter: 23 RGB byte pixels take 69 bytes and are padded
    // to 72, and 23 single bytes to 24.
    constexpr int X = 1, Y = 2, W = 23, H = 6;
    for (const ReadCase &k : kReadCases) {
        SCOPED_TRACE(k.what);
        // Rows padded to the default alignment of 4.
        const uint32_t stride = (k.bytes * W + 3) / 4 * 4;
        // Both buffers start with the same filler and are compared whole. A read that writes into
        // the row padding or into the 16 bytes after the last row therefore fails as well.
        std::vector<uint8_t> got(stride * H + 16, 0xA5), want(got.size(), 0xA5);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint8_t c[4];
                std::memcpy(c, &pattern[(Y + y) * kWindow + X + x], 4);
                k.pack(c, want.data() + y * stride + x * k.bytes);
            }
        Read(X, Y, W, H, k.format, k.type, got.data());
        ASSERT_EQ(got, want);
    }
}

TEST_F(GlPixelPaths, StencilDrawsMaskToTheBufferAndReadBack)
{
    // 300 stores 44 in an 8-bit stencil buffer; 255 and 0 stay.
    const uint16_t values[4] = {300, 255, 0, 7};
    // The values go in as shorts, because 300 does not fit a byte, and come back as bytes. An
    // answer of 255 for the first pixel would mean the value was clamped instead of masked: 300 -
    // 256 = 44.
    RasterAt(20, 30);
    Draw(4, 1, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_SHORT, values);
    uint8_t back[4] = {};
    Read(20, 30, 4, 1, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(back[0], 44);
    EXPECT_EQ(back[1], 255);
    EXPECT_EQ(back[2], 0);
    EXPECT_EQ(back[3], 7);
}

TEST_F(GlPixelPaths, AHugeZoomWritesOnlyInsideTheClipBox)
{
    std::vector<uint32_t> clear(kWindow * kWindow, 0u);
    RasterAt(0, 0);
    Draw(kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, clear.data());
    // A clip box of (8, 20)-(24, 44) (the same rows either way up) and a
    // zoom of 40,000.
    gc_->raster.clipBox[0] = 8, gc_->raster.clipBox[1] = 20;
    gc_->raster.clipBox[2] = 24, gc_->raster.clipBox[3] = 44;
    const uint32_t two[2] = {0xFF0000FFu, 0xFF00FF00u};
    // From raster (4, 4) the first pixel's extent runs to 40004 on each axis. It covers the whole
    // clip box, and the second pixel starts far beyond it, so only the first colour may appear.
    gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 40000.0f;
    RasterAt(4.0f, 4.0f);
    Draw(2, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, two);
    // Stencil values go to the buffer's store with no fragment test behind
    // them: only the writer's bounds keep them inside.
    const uint8_t zero[kWindow * kWindow] = {};
    const uint8_t marks[2] = {0x5A, 0x33};
    gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 1.0f;
    // Keeps the narrow box while the whole window is opened. The stencil buffer has to be cleared
    // everywhere, or the later check of the area outside the box would read stale values.
    const int32_t box[4] = {gc_->raster.clipBox[0], gc_->raster.clipBox[1], gc_->raster.clipBox[2],
                            gc_->raster.clipBox[3]};
    gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
    gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kWindow;
    RasterAt(0, 0);
    Draw(kWindow, kWindow, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_BYTE, zero);
    // The narrow box is in force again for the zoomed stencil draw, the step this part is about.
    std::memcpy(gc_->raster.clipBox, box, sizeof box);
    gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 40000.0f;
    RasterAt(4.0f, 4.0f);
    Draw(2, 1, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_BYTE, marks);
    gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 1.0f;
    // The full box also has to be back because the loop further down starts by clearing the
    // window.
    gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
    gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kWindow;
    const std::vector<uint32_t> got = ReadWindow();
    for (int y = 0; y < kWindow; y++)
        for (int x = 0; x < kWindow; x++) {
            // The box includes its low edges and excludes its high ones, 16 x 24 pixels in all.
            // Rows 20 to 43 map onto themselves when a window 64 high is turned over, so one test
            // serves both row directions.
            const bool inside = x >= 8 && x < 24 && y >= 20 && y < 44;
            ASSERT_EQ(got[y * kWindow + x], inside ? two[0] : 0u) << x << "," << y;
        }
    std::vector<uint8_t> stencil(kWindow * kWindow, 0xEE);
    Read(0, 0, kWindow, kWindow, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_BYTE, stencil.data());
    for (int y = 0; y < kWindow; y++)
        for (int x = 0; x < kWindow; x++) {
            const bool inside = x >= 8 && x < 24 && y >= 20 && y < 44;
            ASSERT_EQ(stencil[y * kWindow + x], inside ? marks[0] : 0) << x << "," << y;
        }
    // Far positions and zooms that no float range holds: nothing outside the
    // clip box is touched, and no conversion overflows.
    const float huge = 3.0e38f, inf = std::numeric_limits<float>::infinity();
    // Each row holds raster x, raster y, zoom x and zoom y. On a y-inverted drawable the huge
    // raster y turns negative in RasterAt, so the far position then lies on the other side.
    const float extremes[][4] = {{-huge, 4.0f, 1.0f, 1.0f}, {4.0f, huge, 1.0f, 1.0f},  {4.0f, 4.0f, huge, -huge},
                                 {4.0f, 4.0f, inf, 1.0f},   {4.0f, 4.0f, 1.0f, std::nanf("")},
                                 {30.0f, 30.0f, -huge, 1.0f}};
    for (const auto &e : extremes) {
        SCOPED_TRACE(::testing::Message() << e[0] << "," << e[1] << " zoom " << e[2] << "," << e[3]);
        // Full box and zoom 1 again for the clear, since the previous case left its own pixels
        // inside the narrow box.
        gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
        gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kWindow;
        gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 1.0f;
        RasterAt(0, 0);
        Draw(kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, clear.data());
        std::memcpy(gc_->raster.clipBox, box, sizeof box);
        gc_->pixel.transfer.zoomX = e[2], gc_->pixel.transfer.zoomY = e[3];
        RasterAt(e[0], e[1]);
        Draw(2, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, two);
        gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 1.0f;
        gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
        gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kWindow;
        const std::vector<uint32_t> window = ReadWindow();
        // Only the area outside the box is checked. What such a position or zoom draws inside the
        // box is left open here.
        for (int y = 0; y < kWindow; y++)
            for (int x = 0; x < kWindow; x++)
                if (!(x >= 8 && x < 24 && y >= 20 && y < 44)) {
                    ASSERT_EQ(window[y * kWindow + x], 0u) << x << "," << y;
                }
    }
}

// Depth pixels are fragments of the raster colour at depth trunc(d * Zmax),
// d clamped to [0, 1] first (1.5 would wrap past the largest depth); read
// back, the 24-bit largest value is 1.0 as a float, and the unsigned-int
// read (the fast reader) is the stored value shifted left by 8.
TEST_F(GlPixelPaths, DepthDrawsCarryTheRasterColourAndReadBackByTheDepthScale)
{
    // With the comparison set to always, every depth pixel passes whatever the buffer held, and
    // the write mask lets it be stored. The dirty word is set again because these fields changed
    // behind the device's back.
    gc_->enables.depthTest = 1;
    gc_->fragment.depthFunc = gl::GL_ALWAYS;
    gc_->fragment.depthWriteMask = 1;
    gc_->swDirty.word[0] = 1;
    const float colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    // A depth image carries no colour, so the fragments take this one; the RGBA read at the end of
    // the test looks for it.
    std::memcpy(gc_->pixel.raster.color, colour, sizeof colour);
    const float depths[6] = {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, -0.5f};
    RasterAt(10, 10);
    Draw(6, 1, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, depths);
    EXPECT_EQ(gc_->error, 0u);
    float back[6] = {};
    uint32_t words[6] = {};
    Read(10, 10, 6, 1, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, back);
    Read(10, 10, 6, 1, gl::GL_DEPTH_COMPONENT, gl::GL_UNSIGNED_INT, words);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(depths[i]);
        const double d = std::min(std::max(double(depths[i]), 0.0), 1.0);
        // Depth 0.25 gives 4194303.75, stored as 4194303 or 0x3FFFFF, and read as an unsigned int
        // it is 0x3FFFFF00. Depth 1.5 is clamped first and must give the same word as 1.0,
        // 0xFFFFFF00.
        const double stored = std::trunc(d * 16777215.0);
        EXPECT_FLOAT_EQ(back[i], float(stored / 16777215.0));
        // The unsigned-int read takes the buffer's words, shifted to the top.
        EXPECT_EQ(words[i], uint32_t(stored) << 8);
    }
    EXPECT_EQ(back[3], 1.0f);
    EXPECT_EQ(words[4], 0xFFFFFF00u);
    uint8_t rgba[6 * 4] = {};
    Read(10, 10, 6, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, rgba);
    // Colours are rounded to nearest while depths are cut off. The four components come out as 51,
    // 102, 153 and 204 in all six pixels.
    for (int i = 0; i < 6; i++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(rgba[4 * i + c], uint8_t(std::floor(colour[c] * 255.0f + 0.5f))) << i << " " << c;
    gc_->enables.depthTest = 0;
    gc_->swDirty.word[0] = 1;
}

// The read-back image readers: each layout converted by its own formula,
// rows taken bottom-up on a y-inverted drawable, and only the rows and
// columns the image holds read (the rest of the command's rectangle reads 0).
TEST_F(GlPixelPaths, ReadBackImagesConvertByTheirLayout)
{
    constexpr int W = 5, H = 3;
    // Describes a read-back image, the form it is read as, and the formula for one pixel. The
    // expect function gets the pixel's raw bytes and fills as many floats as the case reads.
    struct Case {
        const char *what;
        uint32_t format, type, bytes;  // the image's layout and bytes per pixel
        uint32_t dstFormat, floats;    // read as floats of this format
        int32_t heldWidth, heldHeight; // what the image holds
        bool alpha;                    // the read drawable has alpha bits
        void (*expect)(const uint8_t *pixel, float *out);
    } cases[] = {
        {"BGRA bytes", gl::GL_BGRA, gl::GL_UNSIGNED_BYTE, 4, gl::GL_RGBA, 4, W, H, true,
         [](const uint8_t *p, float *o) {
             for (int c = 0; c < 4; c++)
                 o[c] = float(p[c == 3 ? 3 : 2 - c]) / 255.0f;
         }},
        {"BGRA bytes without alpha bits", gl::GL_BGRA, gl::GL_UNSIGNED_BYTE, 4, gl::GL_RGBA, 4, W, H, false,
         [](const uint8_t *p, float *o) {
             for (int c = 0; c < 3; c++)
                 o[c] = float(p[2 - c]) / 255.0f;
             // A drawable without alpha bits reads as opaque, whatever the fourth byte of the
             // image holds.
             o[3] = 1.0f;
         }},
        {"RGBA shorts", gl::GL_RGBA, gl::GL_UNSIGNED_SHORT, 8, gl::GL_RGBA, 4, W, H, true,
         [](const uint8_t *p, float *o) {
             for (int c = 0; c < 4; c++) {
                 uint16_t v;
                 std::memcpy(&v, p + 2 * c, 2);
                 o[c] = float(v) * (1.0f / 65535.0f);
             }
         }},
        {"5_6_5, a smaller image", gl::GL_RGB, gl::GL_UNSIGNED_SHORT_5_6_5, 2, gl::GL_RGBA, 4, 3, 2, true,
         [](const uint8_t *p, float *o) {
             uint16_t v;
             std::memcpy(&v, p, 2);
             o[0] = float(v >> 11) / 31.0f, o[1] = float((v >> 5) & 63) / 63.0f, o[2] = float(v & 31) / 31.0f;
             o[3] = 1.0f;
         }},
        {"24-bit depth words: the largest reads 1.0", gl::GL_DEPTH_COMPONENT, __GL_UNSIGNED_INT_24, 4,
         gl::GL_DEPTH_COMPONENT, 1, W, H, true,
         [](const uint8_t *p, float *o) {
             uint32_t v;
             std::memcpy(&v, p, 4);
             // Only the low 24 bits count. The fill leaves arbitrary values in the top byte of
             // most words, so a reader that fails to mask them gets a different depth.
             o[0] = float(double(v & 0xFFFFFF) / 16777215.0);
         }},
        {"stencil floats of an 8-bit buffer", gl::GL_STENCIL_INDEX, gl::GL_FLOAT, 4, gl::GL_STENCIL_INDEX, 1, W, H,
         true,
         [](const uint8_t *p, float *o) {
             float v;
             std::memcpy(&v, p, 4);
             // The image holds the stencil value divided by 255, so 3 is stored as 3/255 and has
             // to come back as 3.0.
             o[0] = v * 255.0f;
         }},
    };
    // The alpha mask is changed on the live drawable to imitate one without alpha bits, so the
    // original is kept here and put back after each case.
    __GlDrawable *read = gc_->readDrawable;
    const uint32_t alphaMask = read->config.words[kGlSwCfgAlphaMask];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Four spare bytes follow each row. A reader that steps by width times pixel size, and not
        // by the row size it was given, drifts into them: 5 BGRA pixels take 20 bytes, but the
        // next row starts at 24.
        const int32_t rowBytes = int32_t(c.bytes) * c.heldWidth + 4;
        std::vector<uint8_t> image(size_t(rowBytes) * c.heldHeight);
        for (size_t i = 0; i < image.size(); i++)
            image[i] = uint8_t(i * 37 + 11);
        if (c.format == gl::GL_DEPTH_COMPONENT) {
            const uint32_t top = 0x00FFFFFFu;
            std::memcpy(image.data(), &top, 4); // the largest depth in the first pixel
        }
        // The generic byte fill would make meaningless floats, so the pixels are replaced with the
        // stencil values 0 to 6 in turn.
        if (c.format == gl::GL_STENCIL_INDEX)
            for (int i = 0; i < c.heldWidth * c.heldHeight; i++) {
                const float v = float(i % 7) / 255.0f;
                std::memcpy(&image[size_t(i / c.heldWidth) * rowBytes + size_t(i % c.heldWidth) * 4], &v, 4);
            }
        read->config.words[kGlSwCfgAlphaMask] = c.alpha ? alphaMask : 0;
        std::vector<float> got(W * H * c.floats, -7.0f);
        // The span is built by hand in the order the command needs it: reset, the image's layout,
        // the rectangle with the client's format and destination, then both layouts, and only then
        // the spans. The image and got must outlive the last call, as the span works on their
        // memory.
        __GlSpanInfo *span = __glSpanRequest(gc_);
        __glResetSpanRequest(span);
        span->srcStaging = image.data();
        span->srcStagingFormat = c.format, span->srcStagingType = c.type;
        span->srcStagingAlignment = 1, span->srcStagingRowBytes = rowBytes;
        span->srcStagingWidth = c.heldWidth, span->srcStagingHeight = c.heldHeight;
        __glSetupReadPixelsSpan(gc_, span, 0, 0, W, H, c.dstFormat, gl::GL_FLOAT, got.data());
        ASSERT_TRUE(__glComputeUnpackLayout(span));
        __glComputePackLayout(span);
        __glReadPixelsSpans(gc_, span, 2);
        read->config.words[kGlSwCfgAlphaMask] = alphaMask;
        const bool inverted = read->yInverted != 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // Output row y is the image's row H - 1 - y on a y-inverted drawable.
                const int iy = inverted ? H - 1 - y : y;
                // Stays zero for positions the image does not hold. For the 3 x 2 image on a
                // y-inverted drawable, output row 0 is image row 2, which is not held, so that
                // whole row reads 0, alpha included.
                float want[4] = {};
                if (x < c.heldWidth && iy < c.heldHeight)
                    c.expect(&image[size_t(iy) * rowBytes + size_t(x) * c.bytes], want);
                for (uint32_t k = 0; k < c.floats; k++)
                    ASSERT_FLOAT_EQ(got[(y * W + x) * c.floats + k], want[k]) << x << "," << y << " " << k;
            }
        if (c.format == gl::GL_DEPTH_COMPONENT) {
            // The largest depth was put at the start of image row 0, which is output row 2 on a
            // y-inverted drawable. It is compared exactly, with no float tolerance.
            EXPECT_EQ(got[(inverted ? H - 1 : 0) * W], 1.0f);
        }
    }
}

// The 8-bit fast writers (client bytes through the byte tables) give the
// same window as the general chain does for the same values as 16-bit
// components, at every zoom form and with a colour transfer (no value of
// which falls on a rounding tie).
TEST_F(GlPixelPaths, FastWritersEqualTheGeneralChain)
{
    // Each case is drawn twice from the same values, as bytes and as 16-bit components, into a
    // freshly cleared window, and the two windows are compared.
    constexpr int W = 17, H = 11;
    std::vector<uint8_t> bytes(W * H * 4);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 29 + 3);
    auto transfer = Stub<void(WINAPI *)(uint32_t, float)>(kGlSlotPixelTransferf);
    auto zoom = Stub<void(WINAPI *)(float, float)>(kGlSlotPixelZoom);
    // Alignment matters here: an RGB row is 51 bytes or 102 bytes long, and at the default
    // alignment of 4 both would be taken as padded, to 52 and 104.
    auto store = Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei);
    // Rows of both images packed tightly.
    store(gl::GL_UNPACK_ALIGNMENT, 1);
    struct Case {
        uint32_t format;
        uint32_t components;
        float zx, zy;
        bool scaled;
    } cases[] = {
        {gl::GL_RGBA, 4, 1.0f, 1.0f, false}, {gl::GL_RGBA, 4, 0.5f, 0.5f, false}, {gl::GL_RGBA, 4, 2.0f, 3.0f, false},
        {gl::GL_RGBA, 4, -1.0f, 1.0f, false}, {gl::GL_RGB, 3, 1.0f, 1.0f, false}, {gl::GL_RGB, 3, 0.7f, -1.0f, false},
        {gl::GL_RGBA, 4, 1.0f, 1.0f, true},  {gl::GL_RGB, 3, 2.0f, 1.0f, true},
    };
    const std::vector<uint32_t> clear(kWindow * kWindow, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.components << " components, zoom " << c.zx << "," << c.zy
                                          << (c.scaled ? ", transfer" : ""));
        std::vector<uint16_t> shorts(W * H * c.components);
        // Multiplying by 257 keeps the fraction: c * 257 / 65535 equals c / 255 exactly, with 255
        // going to 65535. Both routes therefore start from the same colours.
        for (size_t i = 0; i < shorts.size(); i++)
            shorts[i] = uint16_t(bytes[i] * 257);
        std::vector<uint32_t> windows[2];
        for (int route = 0; route < 2; route++) {
            // The transfer values go back to neutral before the clear, which is a draw too: a blue
            // bias of 0.2 would turn the black window blue.
            transfer(gl::GL_RED_SCALE, 1.0f), transfer(gl::GL_BLUE_BIAS, 0.0f);
            zoom(1.0f, 1.0f);
            RasterAt(0, 0);
            Draw(kWindow, kWindow, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, clear.data());
            if (c.scaled)
                transfer(gl::GL_RED_SCALE, 0.6f), transfer(gl::GL_BLUE_BIAS, 0.2f);
            zoom(c.zx, c.zy);
            RasterAt(30.25f, 20.25f);
            // The pointers are emptied just before the draw, so one that is set afterwards can
            // only come from this draw. That shows which route was taken, and without it the
            // comparison could be of one route with itself.
            for (const float *&t : gc_->pixel.activeByteTables)
                t = nullptr;
            if (route == 0)
                Draw(W, H, c.format, gl::GL_UNSIGNED_BYTE, bytes.data());
            else
                Draw(W, H, c.format, gl::GL_UNSIGNED_SHORT, shorts.data());
            // Only the byte draw takes the tables.
            EXPECT_EQ(gc_->pixel.activeByteTables[0] != nullptr, route == 0);
            // Transfer values apply to reads as well as draws. Left in place, they would be
            // applied a second time by ReadWindow.
            transfer(gl::GL_RED_SCALE, 1.0f), transfer(gl::GL_BLUE_BIAS, 0.0f);
            zoom(1.0f, 1.0f);
            windows[route] = ReadWindow();
        }
        // Two routes that both drew nothing would agree, so the window must differ from the
        // cleared one.
        EXPECT_NE(windows[0], clear);
        for (int i = 0; i < kWindow * kWindow; i++)
            ASSERT_EQ(windows[0][i], windows[1][i]) << i % kWindow << "," << i / kWindow;
    }
    store(gl::GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(gc_->error, 0u);
}

// The ReadPixels fast readers of a BGRA8 read-back image write the client
// bytes directly; alpha is 255 when the read drawable has no alpha bits.
TEST_F(GlPixelPaths, FastReadersOfAReadBackImage)
{
    // Works like the layout test above, with a hand-built span over an image in memory, but
    // compares the client's bytes exactly and includes an 8-byte tail that must stay untouched.
    constexpr int W = 6, H = 2;
    std::vector<uint8_t> image(W * H * 4);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(i * 41 + 7);
    struct Case {
        uint32_t format, type, bytes;
        bool alpha;
        void (*expect)(const uint8_t *bgra, bool alpha, uint8_t *out);
    } cases[] = {
        {gl::GL_RGB, gl::GL_UNSIGNED_BYTE, 3, true,
         [](const uint8_t *p, bool, uint8_t *o) { o[0] = p[2], o[1] = p[1], o[2] = p[0]; }},
        {gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, 4, true,
         [](const uint8_t *p, bool, uint8_t *o) { o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3]; }},
        {gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, 4, false,
         [](const uint8_t *p, bool, uint8_t *o) { o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255; }},
        {gl::GL_BGRA, gl::GL_UNSIGNED_INT_8_8_8_8_REV, 4, false,
         [](const uint8_t *p, bool, uint8_t *o) { o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255; }},
    };
    __GlDrawable *read = gc_->readDrawable;
    const uint32_t alphaMask = read->config.words[kGlSwCfgAlphaMask];
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.format << " " << c.type << " alpha " << c.alpha);
        read->config.words[kGlSwCfgAlphaMask] = c.alpha ? alphaMask : 0;
        std::vector<uint8_t> got(W * H * c.bytes + 8, 0xCC), want(got.size(), 0xCC);
        __GlSpanInfo *span = __glSpanRequest(gc_);
        __glResetSpanRequest(span);
        span->srcStaging = image.data();
        span->srcStagingFormat = gl::GL_BGRA, span->srcStagingType = gl::GL_UNSIGNED_BYTE;
        span->srcStagingAlignment = 4, span->srcStagingRowBytes = W * 4;
        span->srcStagingWidth = W, span->srcStagingHeight = H;
        // At alignment 1 the RGB rows are 18 bytes long instead of being padded to 20, matching
        // the unpadded index used for want below. The value 4 is put back after the read.
        gc_->pixel.pack.alignment = 1;
        __glSetupReadPixelsSpan(gc_, span, 0, 0, W, H, c.format, c.type, got.data());
        ASSERT_TRUE(__glComputeUnpackLayout(span));
        __glComputePackLayout(span);
        __glReadPixelsSpans(gc_, span, 2);
        gc_->pixel.pack.alignment = 4;
        read->config.words[kGlSwCfgAlphaMask] = alphaMask;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int iy = read->yInverted ? H - 1 - y : y;
                c.expect(&image[(iy * W + x) * 4], c.alpha, &want[(y * W + x) * c.bytes]);
            }
        EXPECT_EQ(got, want);
    }
}

// glBitmap moves the raster position by its move, the rows the other way on
// a y-inverted window drawable; an invalid raster position stays put, and a
// negative size is refused.
TEST_F(GlPixelPaths, BitmapMovesTheRasterPosition)
{
    // The bitmap has no width, no height and no image in the calls that succeed. The move is then
    // the whole effect of the command.
    auto bitmap = Stub<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const uint8_t *)>(kGlSlotBitmap);
    __GlPixelRaster &raster = gc_->pixel.raster;
    // Window position (10, 20), white, and valid set to 1. raster is a reference into the context,
    // so later reads of it see what the command changed.
    raster = {{10.0f, 20.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 1};
    bitmap(0, 0, 0.0f, 0.0f, 5.0f, 7.0f, nullptr);
    EXPECT_EQ(gc_->error, 0u);
    EXPECT_EQ(raster.window[0], 15.0f);
    // A move of 7 upwards gives 20 + 7 = 27 where rows count up, and 20 - 7 = 13 where the
    // drawable stores them top down.
    EXPECT_EQ(raster.window[1], gc_->drawDrawable->yInverted ? 13.0f : 27.0f);
    raster.valid = 0;
    bitmap(0, 0, 0.0f, 0.0f, 5.0f, 7.0f, nullptr);
    EXPECT_EQ(raster.window[0], 15.0f);
    raster.valid = 1;
    // The raster position is valid again, so the refusal can only be due to the width. The
    // position must not move when the command fails.
    bitmap(-1, 0, 0.0f, 0.0f, 5.0f, 7.0f, nullptr);
    EXPECT_EQ(gc_->error, uint32_t(gl::GL_INVALID_VALUE));
    EXPECT_EQ(raster.window[0], 15.0f);
    gc_->error = 0;
}

// glCopyPixels onto rows and columns of its own source, over offsets of 1
// and 5 either way and y zooms of 0.5, 1 and 2 either way, equals a copy
// through a temporary: the source read out first, then drawn at the raster
// position with the same zoom.
TEST_F(GlPixelPaths, OverlappingCopiesEqualACopyThroughATemporary)
{
    // The two ways start from the same pattern. At offset (1, 0) the target columns 21 to 33 lie
    // over source columns 20 to 32, so a plain left-to-right copy would read columns it had just
    // overwritten.
    auto copy = Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t)>(kGlSlotCopyPixels);
    auto zoom = Stub<void(WINAPI *)(float, float)>(kGlSlotPixelZoom);
    constexpr int X = 20, Y = 22, W = 13, H = 11;
    const int offsets[][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {5, 5}, {-5, 5}, {5, -5}, {-5, -5}};
    const float zooms[][2] = {{1.0f, 1.0f}, {1.0f, 2.0f}, {1.0f, -2.0f}, {1.0f, 0.5f}, {1.0f, -0.5f}, {2.0f, 2.0f},
                              {-1.0f, 1.0f}, {0.5f, -2.0f}};
    int differing = 0;
    for (const auto &o : offsets)
        for (const auto &z : zooms) {
            SCOPED_TRACE(::testing::Message() << "offset " << o[0] << "," << o[1] << " zoom " << z[0] << "," << z[1]);
            // The expected window comes from a read into client memory followed by a zoomed draw.
            // The source is complete before the first pixel is written, so overlap cannot affect
            // it.
            std::vector<uint32_t> held(W * H);
            Pattern();
            Read(X, Y, W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, held.data());
            zoom(z[0], z[1]);
            RasterAt(float(X + o[0]), float(Y + o[1]));
            Draw(W, H, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, held.data());
            zoom(1.0f, 1.0f);
            const std::vector<uint32_t> want = ReadWindow();
            // The reference draw has changed the window, so the pattern is laid down again before
            // the copy under test.
            const std::vector<uint32_t> before = Pattern();
            zoom(z[0], z[1]);
            RasterAt(float(X + o[0]), float(Y + o[1]));
            copy(X, Y, W, H, gl::GL_COLOR);
            zoom(1.0f, 1.0f);
            ASSERT_EQ(gc_->error, 0u);
            const std::vector<uint32_t> got = ReadWindow();
            // Counts the combinations in which the copy altered the window. There are 8 * 8 = 64
            // of them, and at least 61 must do so.
            differing += got != before;
            for (int i = 0; i < kWindow * kWindow; i++)
                ASSERT_EQ(got[i], want[i]) << i % kWindow << "," << i / kWindow;
        }
    EXPECT_GT(differing, 60) << "the copies change the window";
}

// The scene of a zoomed draw, an overlapping copy and the
// read-back equal GL's picture.
TEST_F(GlPixelPaths, AZoomedDrawAndAnOverlappingCopyGiveGlsPicture)
{
    // The scene draws on this fixture's context. The reference is obtained from a static function
    // that is given no context, and the drawn flag is checked before the pixels are used.
    const gl_pixels_scene::Result r = gl_pixels_scene::Scene(gc_).Draw();
    ASSERT_TRUE(r.drawn);
    const std::vector<uint32_t> reference = gl_pixels_scene::Scene::Reference();
    for (int i = 0; i < gl_pixels_scene::kSize * gl_pixels_scene::kSize; i++)
        ASSERT_EQ(r.pixels[i], reference[i]) << i % gl_pixels_scene::kSize << "," << i / gl_pixels_scene::kSize;
    EXPECT_EQ(gc_->error, 0u);
}

// The commands' checks in their order: each case from a clean error word,
// with what it leaves in the window.
TEST_F(GlPixelPaths, CheckOrderCases)
{
    const std::vector<uint32_t> pattern = Pattern();
    // 16 bytes: depth 1.0 four times, or any 2 x 2 image of the cases.
    const float depths[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<uint8_t> sink(64, 0xA5);
    // setUp may be null when a case needs no special state. Both images are passed as plain
    // pointers, and each command uses the one it needs.
    struct Case {
        const char *what;
        void (*setUp)(__GlContext *gc);
        void (*command)(const void *image, void *sink);
        uint32_t error;
    } cases[] = {
        {"draw: a negative width before the invalid raster position",
         [](__GlContext *gc) { gc->pixel.raster.valid = 0; },
         [](const void *i, void *) { Draw(-1, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, i); }, gl::GL_INVALID_VALUE},
        {"draw: the invalid raster position draws nothing", [](__GlContext *gc) { gc->pixel.raster.valid = 0; },
         [](const void *i, void *) { Draw(2, 2, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, i); }, 0},
        {"draw: depth with the depth mask off", [](__GlContext *gc) { gc->fragment.depthWriteMask = 0; },
         [](const void *i, void *) { Draw(2, 2, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, i); }, 0},
        {"draw: stencil with a zero write mask", [](__GlContext *gc) { gc->fragment.stencil.front.writeMask = 0; },
         [](const void *i, void *) { Draw(2, 2, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_BYTE, i); }, 0},
        {"draw: RGBA as 5_6_5", nullptr,
         [](const void *i, void *) { Draw(2, 2, gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_5_6_5, i); },
         gl::GL_INVALID_OPERATION},
        {"draw: integer red as floats", nullptr,
         [](const void *i, void *) { Draw(2, 2, gl::GL_RED_INTEGER, gl::GL_FLOAT, i); }, gl::GL_INVALID_ENUM},
        {"draw: inside glBegin", [](__GlContext *gc) { gc->beginState = 1; },
         [](const void *i, void *) { Draw(2, 2, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, i); }, gl::GL_INVALID_OPERATION},
        {"read: colour index is refused in every configuration", nullptr,
         [](const void *, void *o) { Read(0, 0, 2, 2, gl::GL_COLOR_INDEX, gl::GL_UNSIGNED_BYTE, o); },
         gl::GL_INVALID_OPERATION},
        {"read: x at the drawable's width", nullptr,
         [](const void *, void *o) { Read(kWindow, 0, 2, 2, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, o); }, 0},
        {"read: width 0", nullptr,
         [](const void *, void *o) { Read(0, 0, 0, 2, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, o); }, 0},
        {"read: a negative height", nullptr,
         [](const void *, void *o) { Read(0, 0, 2, -2, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, o); },
         gl::GL_INVALID_VALUE},
        {"read: a depth-stencil type for colour", nullptr,
         [](const void *, void *o) { Read(0, 0, 2, 2, gl::GL_RGBA, gl::GL_UNSIGNED_INT_24_8, o); },
         gl::GL_INVALID_ENUM},
        {"read: a bitmap of colours", nullptr,
         [](const void *, void *o) { Read(0, 0, 2, 2, gl::GL_RGBA, gl::GL_BITMAP, o); }, gl::GL_INVALID_OPERATION},
        {"read: depth-stencil as bytes", nullptr,
         [](const void *, void *o) { Read(0, 0, 2, 2, gl::GL_DEPTH_STENCIL, gl::GL_UNSIGNED_BYTE, o); },
         gl::GL_INVALID_ENUM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Some cases change the depth or stencil write mask, so the whole fragment state is saved
        // and put back. RasterAt makes the raster position valid again after a case that cleared
        // it.
        const __GlFragmentState fragment = gc_->fragment;
        RasterAt(3, 3);
        if (c.setUp)
            c.setUp(gc_);
        gc_->error = 0;
        std::fill(sink.begin(), sink.end(), 0xA5);
        c.command(depths, sink.data());
        EXPECT_EQ(gc_->error, c.error);
        // Must happen before ReadWindow, because pixel commands are refused between begin and end.
        gc_->beginState = 0;
        gc_->fragment = fragment;
        gc_->error = 0;
        // Nothing drawn, nothing read.
        EXPECT_EQ(sink, std::vector<uint8_t>(64, 0xA5));
        // The pattern is drawn once, before the loop, so a case that does write something also
        // makes the cases after it fail.
        const std::vector<uint32_t> window = ReadWindow();
        for (int i = 0; i < kWindow * kWindow; i++)
            ASSERT_EQ(window[i], pattern[i]) << i % kWindow << "," << i / kWindow;
    }
}

// A bound unpack or pack buffer: the offset and the image's extent must lie
// inside it, and a mapped buffer is refused; nothing is read or written.
TEST_F(GlPixelPaths, PixelBuffersAreCheckedAgainstTheirSize)
{
    // The same buffer object serves both targets in turn, first as the source of a draw and then
    // as the destination of a read.
    uint32_t name = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &name);
    ASSERT_NE(name, 0u);
    auto bind = Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer);
    auto data = Stub<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData);
    const uint32_t kStreamDraw = 0x88E0;
    for (uint32_t target : {gl::GL_PIXEL_UNPACK_BUFFER, gl::GL_PIXEL_PACK_BUFFER}) {
        SCOPED_TRACE(target);
        gc_->error = 0;
        bind(target, name);
        // A store of 64 bytes with no initial content, exactly the size of the 4 x 4 image used
        // below.
        data(target, 64, nullptr, kStreamDraw);
        ASSERT_EQ(gc_->error, 0u);
        const bool unpack = target == gl::GL_PIXEL_UNPACK_BUFFER;
        // Issues the command with a byte offset in place of the pointer and returns the error it
        // left. The error word is cleared first, so one call's result does not carry over to the
        // next.
        auto run = [&](uintptr_t offset) {
            gc_->error = 0;
            if (unpack)
                Draw(4, 4, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(offset));
            else
                Read(0, 0, 4, 4, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, reinterpret_cast<void *>(offset));
            return gc_->error;
        };
        // 4 x 4 pixels of 4 bytes fill the 64 bytes from offset 0 exactly.
        EXPECT_EQ(run(0), 0u);
        // Offset 4 plus 64 bytes ends at 68, four bytes past the store.
        EXPECT_EQ(run(4), uint32_t(gl::GL_INVALID_OPERATION));
        // In 32 bits, 0xFFFFFFF0 + 64 wraps to 48, which would look as if it lay inside the 64
        // bytes. The check has to hold up against that.
        EXPECT_EQ(run(uintptr_t(0xFFFFFFF0u)), uint32_t(gl::GL_INVALID_OPERATION));
        // A row length of 8 makes the image reach 3 * 32 + 16 bytes.
        __GlPixelStoreState &st = unpack ? gc_->pixel.unpack : gc_->pixel.pack;
        // The extent is three full rows of 32 bytes plus 16 for the last, 112 in all. The offset
        // is 0 again, so only the longer rows can cause the refusal.
        st.rowLength = 8;
        EXPECT_EQ(run(0), uint32_t(gl::GL_INVALID_OPERATION));
        st.rowLength = 0;
        // Marks the buffer as mapped directly in its object. The flag is cleared before the buffer
        // is unbound, since the second target reuses the same object.
        gc_->buffers.bound[unpack ? kGlBindPixelUnpack : kGlBindPixelPack]->mapped = 1;
        EXPECT_EQ(run(0), uint32_t(gl::GL_INVALID_OPERATION));
        gc_->buffers.bound[unpack ? kGlBindPixelUnpack : kGlBindPixelPack]->mapped = 0;
        // While a buffer stays bound, the pointers passed to Draw or Read count as offsets, so the
        // target is released before the next round.
        bind(target, 0);
    }
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &name);
    gc_->error = 0;
}

} // namespace gl_pixel_paths_test
