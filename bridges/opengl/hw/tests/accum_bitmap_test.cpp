// Accumulation on the hardware: glAccum's operations drawn through the
// kernel and the board's engine on windows with half and float
// accumulation buffers, read back with glReadPixels and compared with the
// test's own evaluation of GL's accumulation rules at the buffer's
// precision; glClearAccum and the accumulation clear; the errors; the
// application's state, errors and full attribute stack left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/pixels/pixels.h"
#include "hw/surfaces.h"

namespace gl_hw_accum_test
{

using namespace gl;

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
void Accum(uint32_t op, float value)
{
    Stub<void(WINAPI *)(uint32_t, float)>(kGlSlotAccum)(op, value);
}
void Enable(uint32_t cap, bool on)
{
    Stub<void(WINAPI *)(uint32_t)>(on ? kGlSlotEnable : kGlSlotDisable)(cap);
}
bool IsEnabled(uint32_t cap)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsEnabled)(cap) != 0;
}
uint32_t Error()
{
    return Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)();
}

// The value a half holds of a float (round to nearest, ties to even).
float ToHalf(float f)
{
    if (f == 0.0f || !std::isfinite(f))
        return f;
    int e = 0;
    std::frexp(f, &e); // |f| = m * 2^e, m in [0.5, 1)
    // Eleven significant bits; below the normal range the step is 2^-24.
    const int step = std::max(e - 11, -24);
    const double q = std::ldexp(1.0, step);
    return float(std::nearbyint(double(f) / q) * q);
}

class GlHwAccum : public GlWindowTest
{
  protected:
    static constexpr int kW = 24, kH = 16;
    // A window of a pixel format: the driver's formats 50 (accumulation in
    // halves) and 62 (in floats) are double-buffered RGBA with depth and
    // stencil; format 1 has no accumulation buffer.
    void Open(int format)
    {
        windowClass_ = "AccumWindow";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass_;
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, windowClass_, "gl", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr,
                                  nullptr, nullptr);
        dc_ = GetDC(window_);
        SetPixelFormat(dc_, format, nullptr);
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc_)));
        ASSERT_NE(context, nullptr);
        gc_ = context->gc;
        hw_ = __glHwContextOf(gc_);
        ASSERT_NE(hw_, nullptr);
    }
    void TearDown() override
    {
        if (rc_)
            CloseWindowContext();
        GlWindowTest::TearDown();
    }
    static void ClearColour(float r, float g, float b, float a)
    {
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(r, g, b, a);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_COLOR_BUFFER_BIT);
    }
    static void Scissor(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotScissor)(x, y, w, h);
        Enable(GL_SCISSOR_TEST, true);
    }
    // The colour buffer as GL's RGBA bytes, GL's rows.
    std::vector<uint32_t> ReadColour()
    {
        std::vector<uint32_t> got(size_t(kW) * kH, 0);
        Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *)>(kGlSlotReadPixels)(
            0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
        return got;
    }
    static uint32_t Byte(float c)
    {
        return uint32_t(std::lround(std::min(1.0f, std::max(0.0f, c)) * 255.0f));
    }

    __GlHwContext *hw_ = nullptr;
};

// The test's model of the buffers: colour bytes and the accumulation
// buffer's values at its precision, GL's rules per operation.
struct Model {
    int w, h;
    bool halves;
    std::vector<float> accum;      // 4 per pixel
    std::vector<uint32_t> colour;  // RGBA bytes per pixel
    float Store(float v) const { return halves ? ToHalf(v) : v; }
    static float Unit(uint32_t word, int c) { return float(word >> (8 * c) & 0xFF) / 255.0f; }
    void Fill(uint32_t word, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, h); y++)
            for (int x = std::max(x0, 0); x < std::min(x1, w); x++)
                colour[size_t(y) * w + x] = word;
    }
    void ClearAccum(const float v[4])
    {
        for (size_t i = 0; i < accum.size(); i++)
            accum[i] = Store(v[i % 4]);
    }
    void Op(uint32_t op, float value, const bool mask[4])
    {
        for (size_t p = 0; p < colour.size(); p++)
            for (int c = 0; c < 4; c++) {
                float &a = accum[p * 4 + c];
                const float colourValue = Unit(colour[p], c);
                switch (op) {
                case GL_LOAD: a = Store(colourValue * value); break;
                case GL_ACCUM: a = Store(a + colourValue * value); break;
                case GL_MULT: a = Store(a * value); break;
                case GL_ADD: a = Store(a + value); break;
                case GL_RETURN:
                    if (mask[c]) {
                        const uint32_t b = uint32_t(std::lround(std::clamp(a * value, 0.0f, 1.0f) * 255.0f));
                        colour[p] = (colour[p] & ~(0xFFu << (8 * c))) | b << (8 * c);
                    }
                    break;
                default: break;
                }
            }
    }
};

// Formats 50 and 62: clear, accumulate, scale, offset, load and return,
// each read back against the model; the colour mask and the clamp stay as
// the application set them (GL_RETURN honours the mask, the others write
// every channel of the accumulation buffer), and the value is clamped on
// the way back.
TEST_F(GlHwAccum, OperationsAgainstGlRulesAtTheBuffersPrecision)
{
    struct Case {
        int format;
        bool halves;
    } cases[] = {{50, true}, {62, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Open(c.format);
        ASSERT_NE(gc_->config.words[5], 0u) << "the format has an accumulation buffer";
        Model m{kW, kH, c.halves, std::vector<float>(size_t(kW) * kH * 4), std::vector<uint32_t>(size_t(kW) * kH)};
        const bool all[4] = {true, true, true, true};
        const bool noGreen[4] = {true, false, true, true};

        const float clearValue[4] = {0.1f, 0.2f, -0.3f, 0.4f};
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearAccum)(clearValue[0], clearValue[1],
                                                                             clearValue[2], clearValue[3]);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_ACCUM_BUFFER_BIT);
        m.ClearAccum(clearValue);
        // A pattern with a box off the middle, so that rows or columns
        // taken the wrong way round show.
        ClearColour(0.2f, 0.4f, 0.6f, 0.8f);
        m.Fill(Byte(0.2f) | Byte(0.4f) << 8 | Byte(0.6f) << 16 | Byte(0.8f) << 24);
        Scissor(3, 2, 7, 5);
        ClearColour(1.0f, 0.0f, 0.4f, 1.0f);
        m.Fill(Byte(1.0f) | Byte(0.0f) << 8 | Byte(0.4f) << 16 | Byte(1.0f) << 24, 3, 2, 10, 7);
        Enable(GL_SCISSOR_TEST, false);

        // The colours as the framebuffer holds them (the clears' own
        // rounding is not under test here).
        m.colour = ReadColour();
        // The application's mask holds during every operation but the
        // return; its clamp stays set.
        Stub<void(WINAPI *)(uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotColorMask)(1, 0, 1, 1);
        // Every operation but GL_LOAD first copies the accumulation surface.
        const uint32_t copies = hw_->pixelPaths.accumCopies;
        Accum(GL_ACCUM, 0.5f);
        m.Op(GL_ACCUM, 0.5f, all);
        Accum(GL_MULT, 1.5f);
        m.Op(GL_MULT, 1.5f, all);
        Accum(GL_ADD, -0.125f);
        m.Op(GL_ADD, -0.125f, all);
        Accum(GL_RETURN, 1.25f);
        m.Op(GL_RETURN, 1.25f, noGreen);
        EXPECT_EQ(hw_->pixelPaths.accumCopies - copies, 4u);
        EXPECT_EQ(Error(), 0u);
        uint8_t mask[4] = {};
        Stub<void(WINAPI *)(uint32_t, uint8_t *)>(kGlSlotGetBooleanv)(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && mask[3]) << "the colour mask is the application's";
        EXPECT_EQ(gc_->fragment.clampFragment, uint32_t(GL_FIXED_ONLY));
        Stub<void(WINAPI *)(uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotColorMask)(1, 1, 1, 1);

        auto compare = [&](const char *what) {
            SCOPED_TRACE(what);
            const std::vector<uint32_t> got = ReadColour();
            uint32_t wrong = 0;
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    const uint32_t g = got[size_t(y) * kW + x], want = m.colour[size_t(y) * kW + x];
                    bool near = true;
                    for (int k = 0; k < 32; k += 8)
                        near = near && std::abs(int(g >> k & 0xFF) - int(want >> k & 0xFF)) <= 1;
                    if (!near && wrong++ < 6)
                        ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << g << " want " << want;
                }
            EXPECT_EQ(wrong, 0u);
        };
        compare("accumulate, scale, offset, return");

        // A second pattern loaded over what the buffer held, returned
        // doubled: the bright channels are clamped.
        ClearColour(0.3f, 0.9f, 0.05f, 0.5f);
        m.Fill(Byte(0.3f) | Byte(0.9f) << 8 | Byte(0.05f) << 16 | Byte(0.5f) << 24);
        Scissor(12, 9, 6, 4);
        ClearColour(0.7f, 0.1f, 1.0f, 0.25f);
        m.Fill(Byte(0.7f) | Byte(0.1f) << 8 | Byte(1.0f) << 16 | Byte(0.25f) << 24, 12, 9, 18, 13);
        Enable(GL_SCISSOR_TEST, false);
        m.colour = ReadColour();
        const uint32_t beforeLoad = hw_->pixelPaths.accumCopies;
        Accum(GL_LOAD, 0.75f);
        m.Op(GL_LOAD, 0.75f, all);
        EXPECT_EQ(hw_->pixelPaths.accumCopies, beforeLoad) << "GL_LOAD reads nothing of the buffer";
        ClearColour(0.0f, 0.0f, 0.0f, 0.0f);
        m.Fill(0);
        Accum(GL_RETURN, 2.0f);
        m.Op(GL_RETURN, 2.0f, all);
        EXPECT_EQ(Error(), 0u);
        compare("load, return doubled");
        CloseWindowContext();
        rc_ = nullptr;
    }
}

// The errors, in their order; what the internal draw does hides behind
// the application's error; a full attribute stack survives the pass.
TEST_F(GlHwAccum, ErrorsAndTheApplicationsStateAndStacks)
{
    Open(50);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(GL_TRIANGLES);
    Accum(GL_ACCUM, 1.0f);
    Stub<void(WINAPI *)()>(kGlSlotEnd)();
    EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_OPERATION)) << "inside glBegin/glEnd";
    Accum(0x0105, 1.0f);
    EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_ENUM));
    Accum(GL_ACCUM - 1, 1.0f);
    EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_ENUM));

    // A framebuffer object bound for drawing has no accumulation buffer.
    uint32_t fbo = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenFramebuffers)(1, &fbo);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindFramebuffer)(gl::GL_FRAMEBUFFER, fbo);
    Accum(GL_LOAD, 1.0f);
    EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_OPERATION)) << "a framebuffer object is bound";
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindFramebuffer)(gl::GL_FRAMEBUFFER, 0);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteFramebuffers)(1, &fbo);
    EXPECT_EQ(Error(), 0u);

    // The application's error stays first and alone.
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(0x1234);
    ASSERT_EQ(gc_->error, uint32_t(gl::GL_INVALID_ENUM));
    Accum(GL_LOAD, 1.0f);
    EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_ENUM));
    EXPECT_EQ(Error(), 0u);

    // A full attribute stack: the pass neither overflows it nor takes the
    // application's top level; the states the pass changes come back.
    Enable(GL_DEPTH_TEST, true);
    Enable(GL_BLEND, true);
    Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(2, 3, 5, 7);
    int32_t depth = 0, limit = 0;
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(GL_MAX_ATTRIB_STACK_DEPTH, &limit);
    ASSERT_GT(limit, 0);
    for (int i = 0; i < limit; i++)
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotPushAttrib)(GL_ENABLE_BIT | GL_VIEWPORT_BIT);
    ASSERT_EQ(Error(), 0u);
    Enable(GL_BLEND, false);
    Accum(GL_LOAD, 0.5f);
    Accum(GL_RETURN, 1.0f);
    EXPECT_EQ(Error(), 0u);
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(GL_ATTRIB_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, limit);
    EXPECT_TRUE(IsEnabled(GL_DEPTH_TEST)) << "the pass's own state went";
    EXPECT_FALSE(IsEnabled(GL_BLEND));
    int32_t viewport[4] = {};
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 2);
    EXPECT_EQ(viewport[3], 7);
    // The application's levels are all its own: the last pop gives back
    // what the first push saw.
    for (int i = 0; i < limit; i++)
        Stub<void(WINAPI *)()>(kGlSlotPopAttrib)();
    EXPECT_EQ(Error(), 0u);
    EXPECT_TRUE(IsEnabled(GL_BLEND)) << "the bottom level kept the application's blend";

    // In selection nothing is drawn or changed.
    uint32_t names[4];
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotSelectBuffer)(4, names);
    Stub<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_SELECT);
    const uint32_t before = hw_->pixelPaths.accumOp;
    hw_->pixelPaths.accumOp = 77;
    Accum(GL_LOAD, 1.0f);
    EXPECT_EQ(hw_->pixelPaths.accumOp, 77u);
    hw_->pixelPaths.accumOp = before;
    Stub<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    EXPECT_EQ(Error(), 0u);
}

// Without an accumulation buffer (format 1) every operation is refused.
TEST_F(GlHwAccum, WithoutTheBufferTheOperationIsRefused)
{
    Open(1);
    ASSERT_EQ(gc_->config.words[5], 0u);
    Accum(GL_ACCUM, 1.0f);
    EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_OPERATION));
    Accum(0x0105, 1.0f);
    EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_OPERATION)) << "the buffer is tested before the operation";
}

// ---- Bitmaps ----------------------------------------------------------------

// Bitmaps on a window with a depth buffer: the mask quad's path, with the
// software table counting what it is handed.
uint32_t gSoftwareBitmaps = 0;
uintptr_t CountSoftwareBitmap(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    gSoftwareBitmaps++;
    return 1;
}

class GlHwBitmap : public GlHwAccum
{
  protected:
    void OpenBitmapWindow()
    {
        Open(1);
        if (!gc_)
            return;
        saved_ = gc_->swProcs.slot[10];
        gc_->swProcs.slot[10] = CountSoftwareBitmap;
        gSoftwareBitmaps = 0;
        // Window coordinates as GL's pixels.
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(GL_PROJECTION);
        Stub<void(WINAPI *)()>(kGlSlotLoadIdentity)();
        Stub<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(0, kW, 0, kH, -1, 1);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(GL_MODELVIEW);
    }
    void TearDown() override
    {
        if (gc_ && saved_)
            gc_->swProcs.slot[10] = saved_;
        GlHwAccum::TearDown();
    }
    static void RasterPos(float x, float y)
    {
        Stub<void(WINAPI *)(float, float)>(kGlSlotRasterPos2f)(x, y);
    }
    static void Colour(float r, float g, float b, float a)
    {
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(r, g, b, a);
    }
    static void Bitmap(int32_t w, int32_t h, float xo, float yo, float xm, float ym, const uint8_t *bits)
    {
        Stub<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const uint8_t *)>(kGlSlotBitmap)(
            w, h, xo, yo, xm, ym, bits);
    }
    static void Store(uint32_t pname, int32_t v)
    {
        Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(pname, v);
    }
    __GlHwProc saved_ = nullptr;
};

// GL's bitmap rules, the test's own: under the unpack state (alignment,
// row length, skips, bit order) bit (i, j) of the image is the pixel at
// (trunc(x - xorig) + i, trunc(y - yorig) + j) and takes the raster colour.
struct BitmapRef {
    int32_t alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
    bool lsbFirst = false;
    bool Bit(const uint8_t *bits, int32_t width, int32_t i, int32_t j) const
    {
        const int32_t rowPixels = rowLength > 0 ? rowLength : width;
        const int32_t rowBytes = ((rowPixels + 7) / 8 + alignment - 1) / alignment * alignment;
        const int32_t bit = skipPixels + i;
        const uint8_t byte = bits[(skipRows + j) * rowBytes + bit / 8];
        return lsbFirst ? (byte >> (bit % 8)) & 1 : (byte >> (7 - bit % 8)) & 1;
    }
    void Draw(std::vector<uint32_t> &frame, int fw, int fh, const uint8_t *bits, int32_t width, int32_t height,
              float x, float y, float xorig, float yorig, uint32_t colour) const
    {
        const int32_t x0 = int32_t(std::trunc(x - xorig)), y0 = int32_t(std::trunc(y - yorig));
        for (int32_t j = 0; j < height; j++)
            for (int32_t i = 0; i < width; i++)
                if (Bit(bits, width, i, j) && x0 + i >= 0 && x0 + i < fw && y0 + j >= 0 && y0 + j < fh)
                    frame[size_t(y0 + j) * fw + x0 + i] = colour;
    }
};

// A line of glyphs: each lands at its raster position under GL's rules,
// the raster position advancing by the moves; bitmaps under other unpack
// states (an alignment of 1 with a width of 13, the least significant bit
// first, skipped pixels and rows over a longer row) too. Without
// per-fragment work the 2D engine's colour expansion draws them, with an
// alpha test (passing all) the mask quads; the software table is never
// handed one; the application's bytes stay as they were.
TEST_F(GlHwBitmap, GlyphsLandUnderGlsRulesByBothPaths)
{
    OpenBitmapWindow();
    const __GlHwPixelPaths &p = hw_->pixelPaths;
    struct Case {
        const char *what;
        bool alphaTest;
    } cases[] = {{"colour expansion", false}, {"mask quads", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t expansions = p.colourExpansions, lookups = p.maskHits + p.maskMisses;
        Enable(GL_ALPHA_TEST, c.alphaTest);
        ClearColour(0.0f, 0.0f, 0.0f, 1.0f);
        std::vector<uint32_t> frame(size_t(kW) * kH, 0xFF000000u);
        // An 8 x 13 glyph, not symmetric in either direction.
        const uint8_t glyph[13] = {0xFF, 0x81, 0x81, 0xC1, 0xA1, 0x91, 0x89, 0x85, 0x83, 0x81, 0x81, 0x80, 0xF0};
        Store(GL_UNPACK_ALIGNMENT, 1);
        Colour(1.0f, 0.2f, 0.0f, 1.0f);
        RasterPos(1.5f, 2.0f);
        BitmapRef plain;
        plain.alignment = 1;
        float x = 1.5f, y = 2.0f;
        const uint32_t red = 0xFF0033FFu;
        for (int k = 0; k < 2; k++) {
            Bitmap(8, 13, 0.0f, 1.0f, 9.0f, 0.5f, glyph);
            plain.Draw(frame, kW, kH, glyph, 8, 13, x, y, 0.0f, 1.0f, red);
            x += 9.0f, y += 0.5f;
        }
        // Width 13 at alignment 1: rows of two bytes; the spare low bits of
        // each row's second byte are set in the application's copy and never
        // drawn.
        uint8_t wide[2 * 5] = {0xFF, 0xFF, 0x80, 0x0F, 0xAA, 0xAD, 0x01, 0x17, 0xF0, 0xFF};
        const std::vector<uint8_t> before(wide, wide + sizeof wide);
        Colour(0.0f, 1.0f, 0.4f, 1.0f);
        RasterPos(5.0f, 9.0f);
        Bitmap(13, 5, 2.0f, 0.0f, 0.0f, 0.0f, wide);
        BitmapRef packed;
        packed.alignment = 1;
        packed.Draw(frame, kW, kH, wide, 13, 5, 5.0f, 9.0f, 2.0f, 0.0f, 0xFF66FF00u);
        // A glyph reaching above the window's top.
        Colour(1.0f, 1.0f, 1.0f, 1.0f);
        RasterPos(19.0f, 6.0f);
        Bitmap(8, 13, 0.0f, 0.0f, 0.0f, 0.0f, glyph);
        plain.Draw(frame, kW, kH, glyph, 8, 13, 19.0f, 6.0f, 0.0f, 0.0f, 0xFFFFFFFFu);
        EXPECT_EQ(std::vector<uint8_t>(wide, wide + sizeof wide), before) << "the application's bitmap is untouched";
        // Least significant bit first, two pixels and one row skipped of
        // rows 16 pixels long.
        const uint8_t rows[2 * 4] = {0x0F, 0xF0, 0x35, 0x81, 0xC3, 0x3C, 0x7E, 0x18};
        Store(GL_UNPACK_LSB_FIRST, 1);
        Store(GL_UNPACK_SKIP_PIXELS, 2);
        Store(GL_UNPACK_SKIP_ROWS, 1);
        Store(GL_UNPACK_ROW_LENGTH, 16);
        Colour(0.2f, 0.4f, 1.0f, 1.0f);
        RasterPos(14.0f, 9.0f);
        Bitmap(11, 3, 0.0f, 0.0f, 0.0f, 0.0f, rows);
        BitmapRef lsb;
        lsb.alignment = 1, lsb.lsbFirst = true, lsb.skipPixels = 2, lsb.skipRows = 1, lsb.rowLength = 16;
        lsb.Draw(frame, kW, kH, rows, 11, 3, 14.0f, 9.0f, 0.0f, 0.0f, 0xFFFF6633u);
        Store(GL_UNPACK_LSB_FIRST, 0);
        Store(GL_UNPACK_SKIP_PIXELS, 0);
        Store(GL_UNPACK_SKIP_ROWS, 0);
        Store(GL_UNPACK_ROW_LENGTH, 0);
        Store(GL_UNPACK_ALIGNMENT, 4);
        Enable(GL_ALPHA_TEST, false);
        EXPECT_EQ(Error(), 0u);
        EXPECT_EQ(gSoftwareBitmaps, 0u);
        // The glyph reaching above the window's top takes the mask quad on
        // either path.
        EXPECT_EQ(p.colourExpansions - expansions, c.alphaTest ? 0u : 4u);
        EXPECT_EQ(p.maskHits + p.maskMisses - lookups, c.alphaTest ? 5u : 1u);

        const std::vector<uint32_t> got = ReadColour();
        uint32_t wrong = 0;
        for (int j = 0; j < kH; j++)
            for (int i = 0; i < kW; i++)
                if (got[size_t(j) * kW + i] != frame[size_t(j) * kW + i] && wrong++ < 8)
                    ADD_FAILURE() << "(" << i << ", " << j << "): " << std::hex << got[size_t(j) * kW + i]
                                  << " want " << frame[size_t(j) * kW + i];
        EXPECT_EQ(wrong, 0u);
        float pos[4] = {};
        Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(GL_CURRENT_RASTER_POSITION, pos);
        EXPECT_FLOAT_EQ(pos[0], 14.0f);
    }
}

// The mask cache: a zero-sized bitmap only moves the raster position; the
// same small bitmap twice, here with fog on, is drawn from one texture; a
// 128-pixel-wide one is looked up but never kept.
TEST_F(GlHwBitmap, SmallMasksAreKeptAndLargeOnesAreNot)
{
    OpenBitmapWindow();
    __GlHwPixelPaths &p = hw_->pixelPaths;
    RasterPos(2.0f, 2.0f);
    Bitmap(0, 0, 0.0f, 0.0f, 5.0f, 7.0f, nullptr);
    EXPECT_EQ(p.maskHits + p.maskMisses, 0u) << "nothing looked up";
    float pos[4] = {};
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(GL_CURRENT_RASTER_POSITION, pos);
    EXPECT_FLOAT_EQ(pos[0], 7.0f);

    Store(GL_UNPACK_ALIGNMENT, 1);
    Enable(GL_FOG, true);
    const uint8_t glyph[13] = {0x18, 0x3C, 0x66, 0xC3, 0xC3, 0xFF, 0xFF, 0xC3, 0xC3, 0xC3, 0xC3, 0x00, 0x00};
    Bitmap(8, 13, 0.0f, 0.0f, 8.0f, 0.0f, glyph);
    EXPECT_EQ(p.maskMisses, 1u);
    EXPECT_EQ(p.maskCount, 1u);
    Bitmap(8, 13, 0.0f, 0.0f, 8.0f, 0.0f, glyph);
    EXPECT_EQ(p.maskHits, 1u) << "the second draw found the first's mask";
    EXPECT_EQ(p.maskCount, 1u);
    uint8_t other[13];
    std::memcpy(other, glyph, sizeof other);
    other[12] = 0x01;
    Bitmap(8, 13, 0.0f, 0.0f, 8.0f, 0.0f, other);
    EXPECT_EQ(p.maskMisses, 2u) << "one byte differs";
    EXPECT_EQ(p.maskCount, 2u);

    std::vector<uint8_t> wide(16 * 2, 0xA5);
    Bitmap(128, 2, 0.0f, 0.0f, 0.0f, 0.0f, wide.data());
    Bitmap(128, 2, 0.0f, 0.0f, 0.0f, 0.0f, wide.data());
    EXPECT_EQ(p.maskMisses, 4u) << "looked up both times";
    EXPECT_EQ(p.maskCount, 2u) << "never kept";
    Bitmap(127, 2, 0.0f, 0.0f, 0.0f, 0.0f, wide.data());
    EXPECT_EQ(p.maskCount, 3u);
    Enable(GL_FOG, false);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(gSoftwareBitmaps, 0u);
}

// The application's matrix and attribute stacks at their limits survive
// the internal draw: depths, tops and levels as they were, no error.
TEST_F(GlHwBitmap, TheApplicationsStacksSurvive)
{
    OpenBitmapWindow();
    int32_t limit = 0, projectionLimit = 0;
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(GL_MAX_ATTRIB_STACK_DEPTH, &limit);
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(GL_MAX_PROJECTION_STACK_DEPTH, &projectionLimit);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(GL_PROJECTION);
    for (int i = 1; i < projectionLimit; i++)
        Stub<void(WINAPI *)()>(kGlSlotPushMatrix)();
    Stub<void(WINAPI *)(float, float, float)>(kGlSlotScalef)(1.0f, 1.0f, 0.5f);
    float top[16] = {};
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(GL_PROJECTION_MATRIX, top);
    Enable(GL_CULL_FACE, true);
    for (int i = 0; i < limit; i++)
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotPushAttrib)(GL_ENABLE_BIT);
    ASSERT_EQ(Error(), 0u);
    Enable(GL_CULL_FACE, false);
    RasterPos(3.0f, 3.0f);
    Store(GL_UNPACK_ALIGNMENT, 1);
    const uint8_t glyph[4] = {0xF0, 0x90, 0x90, 0xF0};
    Bitmap(4, 4, 0.0f, 0.0f, 4.0f, 0.0f, glyph);
    EXPECT_EQ(Error(), 0u);
    int32_t depth = 0, projectionDepth = 0;
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(GL_ATTRIB_STACK_DEPTH, &depth);
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(GL_PROJECTION_STACK_DEPTH, &projectionDepth);
    EXPECT_EQ(depth, limit);
    EXPECT_EQ(projectionDepth, projectionLimit);
    float after[16] = {};
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(GL_PROJECTION_MATRIX, after);
    EXPECT_EQ(std::memcmp(top, after, sizeof top), 0) << "the projection's top is the application's";
    EXPECT_FALSE(IsEnabled(GL_CULL_FACE));
    for (int i = 0; i < limit; i++)
        Stub<void(WINAPI *)()>(kGlSlotPopAttrib)();
    EXPECT_TRUE(IsEnabled(GL_CULL_FACE)) << "the bottom level is the application's";
    EXPECT_EQ(Error(), 0u);
    // The glyph landed.
    const std::vector<uint32_t> got = ReadColour();
    EXPECT_EQ(got[size_t(3) * kW + 3], 0xFFFFFFFFu) << "a set bit in the current colour";
    EXPECT_EQ(got[size_t(4) * kW + 4], got[0]) << "a clear bit leaves the pixel";
}

} // namespace gl_hw_accum_test


namespace gl_hw_accum_test
{

// A bitmap from a pixel-unpack buffer at an offset: drawn on the hardware
// from the buffer's bytes, the raster position moved.
TEST_F(GlHwBitmap, ABitmapFromAnUnpackBufferAtAnOffset)
{
    OpenBitmapWindow();
    ClearColour(0.0f, 0.0f, 0.0f, 1.0f);
    const uint8_t bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xC0, 0xF0, 0x90, 0x30};
    uint32_t name = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &name);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, name);
    Stub<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(
        gl::GL_PIXEL_UNPACK_BUFFER, sizeof bytes, bytes, gl::GL_STATIC_DRAW);
    Store(GL_UNPACK_ALIGNMENT, 1);
    Colour(1.0f, 1.0f, 1.0f, 1.0f);
    RasterPos(4.0f, 5.0f);
    Bitmap(4, 4, 0.0f, 0.0f, 3.0f, 0.0f, reinterpret_cast<const uint8_t *>(uintptr_t(4)));
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, 0);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &name);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(gSoftwareBitmaps, 0u);
    const std::vector<uint32_t> got = ReadColour();
    uint32_t wrong = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            const bool set = (bytes[4 + j] >> (7 - i)) & 1;
            const uint32_t want = set ? 0xFFFFFFFFu : got[0];
            if (got[size_t(5 + j) * kW + 4 + i] != want && wrong++ < 4)
                ADD_FAILURE() << "(" << i << ", " << j << "): " << std::hex << got[size_t(5 + j) * kW + 4 + i];
        }
    EXPECT_EQ(wrong, 0u);
    float pos[4] = {};
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(GL_CURRENT_RASTER_POSITION, pos);
    EXPECT_FLOAT_EQ(pos[0], 7.0f);
}

} // namespace gl_hw_accum_test
