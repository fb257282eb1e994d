// The pixel rectangles on the hardware: the read-back layouts against a copy
// transcribed here, the table each operation runs on and what the close of
// an operation restores, and glReadPixels of the window through the
// kernel and the board's engine after a clear and after the first
// triangles, against the test's own packing and rasterisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "context/dispatch.h"
#include "gl_fixture.h"
#include "hw/buffer_resources.h"
#include "hw/driver.h"
#include "hw/pixels/pixels.h"
#include "hw/tests/first_triangles_scene.h"
#include "pixels/pixel_io.h"
#include "software/device.h"
#include "textures/formats.h"
#include "vertex/buffer_objects.h"

// The board of a kernel device index (the kernel stand-in's).
namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_hw_pixels_test
{

using gl::GL_FRONT; using gl::GL_RGBA; using gl::GL_BGRA; using gl::GL_RG; using gl::GL_RED; using gl::GL_RGB; using gl::GL_DEPTH_STENCIL; using gl::GL_DEPTH_COMPONENT; using gl::GL_STENCIL_INDEX; using gl::GL_UNSIGNED_BYTE; using gl::GL_UNSIGNED_SHORT; using gl::GL_FLOAT; using gl::GL_COLOR; using gl::GL_COLOR_BUFFER_BIT; using gl::GL_SCISSOR_TEST; using gl::GL_FLOAT_32_UNSIGNED_INT_24_8_REV; using gl::GL_UNSIGNED_INT_2_10_10_10_REV; using gl::GL_UNSIGNED_SHORT_5_6_5; using gl::GL_UNSIGNED_SHORT_1_5_5_5_REV; using gl::GL_UNSIGNED_SHORT_4_4_4_4_REV; using gl::GL_UNSIGNED_INT_24_8;

TEST(GlHwPixelTables, ReadbackLayoutsAsTranscribed)
{
    struct Row {
        uint32_t code, bytes, format, type, staging;
    };
    const Row rows[] = {
        {11, 8, GL_RGBA, GL_UNSIGNED_SHORT, 11},
        {20, 8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 20},
        {24, 4, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 24},
        {28, 4, GL_BGRA, GL_UNSIGNED_BYTE, 80},
        {29, 4, GL_RGBA, GL_UNSIGNED_BYTE, 29},
        {35, 4, GL_RG, GL_UNSIGNED_SHORT, 35},
        {40, 4, GL_DEPTH_COMPONENT, GL_FLOAT, 40},
        {45, 4, GL_DEPTH_COMPONENT, 0x2FFFF, 45},
        {49, 2, GL_RG, GL_UNSIGNED_BYTE, 49},
        {55, 2, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 55},
        {56, 2, GL_RED, GL_UNSIGNED_SHORT, 56},
        {61, 1, GL_RED, GL_UNSIGNED_BYTE, 61},
        {80, 4, GL_BGRA, GL_UNSIGNED_BYTE, 80},
        {82, 2, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 82},
        {84, 2, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 84},
        {85, 2, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 85},
        {132, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 132},
        {149, 4, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 149},
    };
    uint32_t count = 0;
    __glHwReadbackTable(&count);
    EXPECT_EQ(count, sizeof rows / sizeof rows[0]);
    for (uint32_t code = 0; code < 256; code++) {
        SCOPED_TRACE(code);
        const Row *want = nullptr;
        for (const Row &r : rows)
            if (r.code == code)
                want = &r;
        const __GlHwReadbackLayout *got = __glHwReadbackFormat(code);
        ASSERT_EQ(got != nullptr, want != nullptr);
        if (!want)
            continue;
        EXPECT_EQ(got->bytes, want->bytes);
        EXPECT_EQ(got->format, want->format);
        EXPECT_EQ(got->type, want->type);
        EXPECT_EQ(got->stagingCode, want->staging);
    }
}

// The buffer paths' layouts: every plain and packed pair as transcribed
// here, every other pair refused with the code 0.
TEST(GlHwPixelTables, ClientLayoutsAsTranscribedAndTheRestRefused)
{
    const uint32_t formats[] = {0x1903, 0x1904, 0x1905, 0x1906, 0x1907, 0x1908, 0x1909, 0x190A, 0x80E0, 0x80E1};
    // "mode/code" per type row, formats in the order above.
    const char *plain[7] = {
        "0/63 3/63 4/63 5/63 1/63 0/31 6/63 7/51 2/63 10/31",
        "0/61 3/61 4/61 0/65 1/61 0/28 0/89 0/117 2/61 0/80",
        "0/58 3/58 4/58 5/58 1/58 0/13 6/58 7/37 2/58 10/13",
        "0/56 3/56 4/56 0/121 1/56 0/11 0/91 0/120 2/56 10/11",
        "0/43 3/43 4/43 5/43 0/8 0/4 6/43 7/18 10/8 10/4",
        "0/42 3/42 4/42 5/42 0/7 0/3 6/42 7/17 10/7 10/3",
        "0/41 3/41 4/41 0/123 0/6 0/2 0/125 7/16 10/6 10/2",
    };
    struct Want {
        uint32_t format, type, mode, code;
    };
    std::vector<Want> wants;
    for (uint32_t t = 0; t < 7; t++) {
        const char *p = plain[t];
        for (uint32_t f : formats) {
            unsigned m = 0, c = 0;
            int used = 0;
            ASSERT_EQ(std::sscanf(p, "%u/%u%n", &m, &c, &used), 2);
            p += used;
            wants.push_back({f, 0x1400 + t, m, c});
        }
    }
    // Packed: RGB, BGR, RGBA, BGRA; 0/0 refused.
    const struct {
        uint32_t type;
        uint32_t cells[4][2];
    } packed[] = {
        {0x8363, {{0, 82}, {9, 82}, {0, 0}, {0, 0}}},   {0x8364, {{9, 82}, {0, 82}, {0, 0}, {0, 0}}},
        {0x8033, {{0, 0}, {0, 0}, {11, 85}, {9, 85}}},  {0x8365, {{0, 0}, {0, 0}, {10, 85}, {0, 85}}},
        {0x8034, {{0, 0}, {0, 0}, {0, 84}, {10, 84}}},  {0x8366, {{0, 0}, {0, 0}, {10, 84}, {0, 84}}},
        {0x8035, {{0, 0}, {0, 0}, {8, 28}, {9, 80}}},   {0x8367, {{0, 0}, {0, 0}, {0, 28}, {0, 80}}},
        {0x8036, {{0, 0}, {0, 0}, {11, 25}, {0, 25}}},  {0x8368, {{0, 0}, {0, 0}, {0, 24}, {0, 88}}},
    };
    const uint32_t packedFormats[4] = {0x1907, 0x80E0, 0x1908, 0x80E1};
    for (const auto &row : packed)
        for (int i = 0; i < 4; i++)
            wants.push_back({packedFormats[i], row.type, row.cells[i][0], row.cells[i][1]});
    // Every format and type the front end knows of, the pairs above among them.
    std::vector<uint32_t> allFormats(std::begin(formats), std::end(formats));
    for (uint32_t f : {0x1900u, 0x1901u, 0x1902u, 0x84F9u, 0x8227u, 0x8D94u, 0x8D99u})
        allFormats.push_back(f);
    std::vector<uint32_t> allTypes = {0x1A00, 0x140B, 0x8032, 0x8362, 0x8C3B, 0x8C3E, 0x84FA, 0x8DAD};
    for (uint32_t t = 0x1400; t <= 0x1406; t++)
        allTypes.push_back(t);
    for (const auto &row : packed)
        allTypes.push_back(row.type);
    uint32_t accepted = 0;
    for (uint32_t f : allFormats)
        for (uint32_t t : allTypes) {
            SCOPED_TRACE(testing::Message() << std::hex << f << " " << t);
            const Want *w = nullptr;
            for (const Want &x : wants)
                if (x.format == f && x.type == t && x.code)
                    w = &x;
            uint32_t mode = 99, code = 99;
            const bool got = __glHwLookupPixelFormat(nullptr, f, t, &mode, &code);
            ASSERT_EQ(got, w != nullptr);
            if (!w) {
                EXPECT_EQ(code, 0u);
                continue;
            }
            accepted++;
            EXPECT_EQ(mode, w->mode);
            EXPECT_EQ(code, w->code);
        }
    EXPECT_EQ(accepted, 70u + 20u);
    // The raw channels of the single-channel codes.
    for (uint32_t code = 0; code < 256; code++) {
        uint32_t want = code;
        if (code == 89 || code == 126)
            want = 61;
        else if (code == 91 || code == 121 || code == 127)
            want = 56;
        else if (code == 123 || code == 125)
            want = 42;
        EXPECT_EQ(__glHwRawChannelFormat(code), want) << code;
    }
}

// Each constant routine writes only its words, with the values worked out
// here, and returns the view's row width.
TEST(GlHwPixelTables, ConstantRoutinesPatchOnlyTheirWords)
{
    auto bits = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    };
    constexpr uint32_t kWords = 106;
    auto stored = [](uint32_t i) { return 0xA5000000u | i * 0x10101u; };
    const int32_t rect[4] = {-3, 5, 17, 12}; // x0, y0, x1, y1
    struct Case {
        const char *what;
        uint32_t routine;
        uint32_t width;
        std::vector<std::pair<uint32_t, uint32_t>> words;
    };
    const uint32_t field = 0xFFFFu << 10;
    auto withField = [&](uint32_t word, uint32_t v) { return (stored(word) & ~field) | (v & 0xFFFFu) << 10; };
    const Case cases[] = {
        {"A", kGlHwConstsA, 8192, {{0, bits(3.0f)}, {2, bits(-5.0f)}, {4, bits(20.0f)}, {6, bits(4000.0f)}}},
        {"B", kGlHwConstsB, 7680, {{0, bits(0.17f + 3.0f)}, {2, bits(-5.0f)}, {4, bits(20.0f)}, {6, bits(4000.0f)}}},
        {"C", kGlHwConstsC, 8192, {{0, bits(3.0f)}, {2, bits(11.0f)}, {4, bits(20.0f)}, {6, bits(4000.0f)}}},
        {"D", kGlHwConstsD, 7680, {{0, bits(0.17f + 3.0f)}, {2, bits(11.0f)}, {4, bits(20.0f)}, {6, bits(4000.0f)}}},
        {"E", kGlHwConstsE, 8192,
         {{2, bits(140.0f)}, {4, bits(1.0f / 20.0f)}, {10, bits(20.0f)}, {52, withField(52, uint32_t(-3))},
          {48, withField(48, 32 - 5 - 1)}}},
        {"F", kGlHwConstsF, 8192,
         {{2, bits(140.0f)}, {4, bits(1.0f / 20.0f)}, {10, bits(20.0f)}, {74, withField(74, uint32_t(-3))},
          {70, withField(70, 32 - 5 - 1)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> image(kWords);
        for (uint32_t i = 0; i < kWords; i++)
            image[i] = stored(i);
        const bool read = c.routine >= kGlHwConstsE;
        const uint32_t w = read ? __glHwReadPixelsConsts(c.routine, image.data(), kWords * 4, rect, 140, 32)
                                : __glHwDrawPixelsConsts(c.routine, image.data(), kWords * 4, rect, 4000);
        EXPECT_EQ(w, c.width);
        for (uint32_t i = 0; i < kWords; i++) {
            uint32_t want = stored(i);
            for (const auto &p : c.words)
                if (p.first == i)
                    want = p.second;
            EXPECT_EQ(image[i], want) << "word " << i;
        }
        // A routine of the other kind, or an image too short, writes nothing.
        std::vector<uint32_t> untouched(image);
        EXPECT_EQ(read ? __glHwDrawPixelsConsts(c.routine, image.data(), kWords * 4, rect, 1)
                       : __glHwReadPixelsConsts(c.routine, image.data(), kWords * 4, rect, 1, 1),
                  0u);
        EXPECT_EQ(read ? __glHwReadPixelsConsts(c.routine, image.data(), 4 * 20, rect, 1, 1)
                       : __glHwDrawPixelsConsts(c.routine, image.data(), 4 * 6, rect, 1),
                  0u);
        EXPECT_EQ(image, untouched);
    }
    // The programs: each path's mode names its routine and size.
    EXPECT_EQ(__glHwPixelProgram(kGlHwProgramDrawDown, 1)->routine, kGlHwConstsB);
    EXPECT_EQ(__glHwPixelProgram(kGlHwProgramDrawUp, 2)->routine, kGlHwConstsD);
    EXPECT_EQ(__glHwPixelProgram(kGlHwProgramRead, 7)->bytes, 352u);
    EXPECT_EQ(__glHwPixelProgram(kGlHwProgramRead, 12), nullptr);
}

// Counts the software table's pixel operations in place of the device's.
uint32_t gSoftwareCalls[11];
template <uint32_t Slot> uintptr_t CountSoftware(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    gSoftwareCalls[Slot]++;
    return 1;
}

class GlHwPixels : public GlWindowTest
{
  protected:
    static constexpr int kW = 40, kH = 24;
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("PixelsWindow", kW, kH);
        hw_ = __glHwContextOf(gc_);
        ASSERT_NE(hw_, nullptr);
        ASSERT_NE(hw_->state.targets.readColour, nullptr) << "the window's back buffer is the read surface";
        std::memset(gSoftwareCalls, 0, sizeof gSoftwareCalls);
    }
    void TearDown() override
    {
        RestoreSoftware();
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    template <typename F> static F Stub(uint32_t slot)
    {
        return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
    }
    // The software table's pixel slots count instead of drawing.
    void CountSoftwareCalls()
    {
        for (uint32_t s = 7; s <= 10; s++)
            saved_[s - 7] = gc_->swProcs.slot[s];
        gc_->swProcs.slot[7] = CountSoftware<7>;
        gc_->swProcs.slot[8] = CountSoftware<8>;
        gc_->swProcs.slot[9] = CountSoftware<9>;
        gc_->swProcs.slot[10] = CountSoftware<10>;
        counting_ = true;
    }
    void RestoreSoftware()
    {
        if (counting_)
            for (uint32_t s = 7; s <= 10; s++)
                gc_->swProcs.slot[s] = saved_[s - 7];
        counting_ = false;
    }
    static void Read(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, uint32_t type, void *pixels)
    {
        Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *)>(kGlSlotReadPixels)(
            x, y, w, h, format, type, pixels);
    }
    static void Clear(float r, float g, float b, float a)
    {
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(r, g, b, a);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_COLOR_BUFFER_BIT);
    }
    static void Scissor(bool on, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0)
    {
        if (on)
            Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotScissor)(x, y, w, h);
        Stub<void(WINAPI *)(uint32_t)>(on ? kGlSlotEnable : kGlSlotDisable)(GL_SCISSOR_TEST);
    }
    static uint32_t Byte(float c)
    {
        return uint32_t(std::lround(std::min(1.0f, std::max(0.0f, c)) * 255.0f));
    }
    // GL's RGBA / unsigned-byte packing of a colour as one little-endian word.
    static uint32_t Rgba(float r, float g, float b, float a)
    {
        return Byte(r) | Byte(g) << 8 | Byte(b) << 16 | Byte(a) << 24;
    }

    __GlHwContext *hw_ = nullptr;
    __GlHwProc saved_[4] = {};
    bool counting_ = false;
};

// Which table each operation runs on, and what the close gives back: the
// hardware table in force, slots 7 and 8 at their defaults, no image left.
TEST_F(GlHwPixels, EachOperationRunsOnItsTableAndTheCloseRestoresTheDefaults)
{
    __GlHwProc *s = gc_->hwProcs.slot;
    const __GlHwProc drawDefault = s[kGlHwDrawPixels], readDefault = s[kGlHwReadPixels];
    EXPECT_EQ(readDefault, __glHwReadPixelsReadback);
    const uint32_t savedMode = gc_->renderMode;
    const uint32_t savedPack = gc_->buffers.boundNames[kGlBindPixelPack];
    const uint32_t savedUnpack = gc_->buffers.boundNames[kGlBindPixelUnpack];
    struct Case {
        const char *what;
        uint32_t kind, renderMode;
        bool pack, unpack;
        bool hardware;
        bool readbackInSlot8;
    } cases[] = {
        {"DrawPixels from memory", kGlPixelOpDraw, gl::GL_RENDER, false, false, false, true},
        {"DrawPixels from an unpack buffer", kGlPixelOpDraw, gl::GL_RENDER, false, true, true, true},
        {"ReadPixels into memory", kGlPixelOpRead, gl::GL_RENDER, false, false, true, true},
        {"ReadPixels into a pack buffer", kGlPixelOpRead, gl::GL_RENDER, true, false, true, false},
        {"CopyPixels", kGlPixelOpCopy, gl::GL_RENDER, false, false, false, true},
        {"Bitmap when rendering", kGlPixelOpBitmap, gl::GL_RENDER, false, false, true, true},
        {"Bitmap in selection", kGlPixelOpBitmap, gl::GL_SELECT, false, false, false, true},
        {"Bitmap in feedback", kGlPixelOpBitmap, gl::GL_FEEDBACK, false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gc_->renderMode = c.renderMode;
        gc_->buffers.boundNames[kGlBindPixelPack] = c.pack ? 7 : 0;
        gc_->buffers.boundNames[kGlBindPixelUnpack] = c.unpack ? 9 : 0;
        gc_->procsInForce = &gc_->hwProcs;
        s[kGlHwBeginPixelOp](gc_, c.kind, 0, 0);
        EXPECT_EQ(gc_->procsInForce, c.hardware ? &gc_->hwProcs : &gc_->swProcs);
        EXPECT_EQ(s[kGlHwReadPixels] == __glHwReadPixelsReadback, c.readbackInSlot8);
        // The buffer entries hold slots 7 and 8 for the operation.
        EXPECT_EQ(s[kGlHwDrawPixels] == __glHwDrawPixelsPbo, c.kind == kGlPixelOpDraw && c.unpack);
        EXPECT_EQ(s[kGlHwReadPixels] == __glHwReadPixelsPbo, c.kind == kGlPixelOpRead && c.pack);
        // An image left by the operation goes with the close.
        gc_->pixel.readback[0].image = gc_->os.allocate(gc_, 16);
        gc_->pixel.readback[1].image = gc_->os.allocate(gc_, 16);
        s[kGlHwEndPixelOp](gc_, c.kind, 0, 0);
        EXPECT_EQ(gc_->procsInForce, &gc_->hwProcs);
        EXPECT_EQ(s[kGlHwDrawPixels], drawDefault);
        EXPECT_EQ(s[kGlHwReadPixels], readDefault);
        EXPECT_EQ(gc_->pixel.readback[0].image, nullptr);
        EXPECT_EQ(gc_->pixel.readback[1].image, nullptr);
    }
    gc_->renderMode = savedMode;
    gc_->buffers.boundNames[kGlBindPixelPack] = savedPack;
    gc_->buffers.boundNames[kGlBindPixelUnpack] = savedUnpack;
}

// Through the entry points: CopyPixels and DrawPixels from memory go to the
// software table, ReadPixels of the window does not.
TEST_F(GlHwPixels, CopyAndDrawGoToSoftwareAndReadStaysOnTheHardware)
{
    CountSoftwareCalls();
    uint32_t pixel = 0x11223344u, back = 0;
    Stub<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(
        1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t)>(kGlSlotCopyPixels)(0, 0, 2, 2, GL_COLOR);
    Read(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &back);
    EXPECT_EQ(gSoftwareCalls[7], 1u);
    EXPECT_EQ(gSoftwareCalls[9], 1u);
    EXPECT_EQ(gSoftwareCalls[8], 0u) << "the read-back did the read";
    EXPECT_EQ(gc_->procsInForce, &gc_->hwProcs);
    EXPECT_EQ(gc_->pixel.readback[0].image, nullptr) << "the image went with the close";
}

// glClear then glReadPixels: the cleared colour and a scissored box come
// back through the engine at GL's rows (the window's rows run top down),
// in RGBA and BGRA packing; a rectangle larger than the window and one at
// a negative origin fill only the part inside, at the pack offsets.
TEST_F(GlHwPixels, ReadPixelsReturnsTheClearedWindowThroughTheEngine)
{
    CountSoftwareCalls();
    Clear(0.2f, 0.4f, 0.6f, 1.0f);
    Scissor(true, 4, 2, 10, 6);
    Clear(1.0f, 0.0f, 0.8f, 0.4f);
    Scissor(false);
    const uint32_t outside = Rgba(0.2f, 0.4f, 0.6f, 1.0f), inside = Rgba(1.0f, 0.0f, 0.8f, 0.4f);
    auto want = [&](int x, int y) {
        return x >= 4 && x < 14 && y >= 2 && y < 8 ? inside : outside;
    };
    auto bgra = [](uint32_t w) { return (w & 0xFF00FF00u) | (w & 0xFF) << 16 | (w >> 16 & 0xFF); };
    const uint32_t kFill = 0x5A5A5A5Au;
    struct Case {
        const char *what;
        int32_t x, y, w, h;
        uint32_t format;
    } cases[] = {
        {"the whole window", 0, 0, kW, kH, GL_RGBA},
        {"as BGRA", 0, 0, kW, kH, GL_BGRA},
        {"a box across the scissored one", 3, 1, 7, 9, GL_RGBA},
        {"larger than the window", 0, 0, kW + 9, kH + 5, GL_RGBA},
        {"at a negative origin", -5, -3, 12, 10, GL_RGBA},
        {"past the top right", kW - 4, kH - 3, 10, 8, GL_BGRA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> got(size_t(c.w) * c.h, kFill);
        Read(c.x, c.y, c.w, c.h, c.format, GL_UNSIGNED_BYTE, got.data());
        EXPECT_EQ(gc_->error, 0u);
        uint32_t wrong = 0;
        for (int j = 0; j < c.h; j++)
            for (int i = 0; i < c.w; i++) {
                const int x = c.x + i, y = c.y + j;
                const bool in = x >= 0 && y >= 0 && x < kW && y < kH;
                uint32_t expected = in ? want(x, y) : kFill;
                if (in && c.format == GL_BGRA)
                    expected = bgra(expected);
                if (got[size_t(j) * c.w + i] != expected && wrong++ < 4)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got[size_t(j) * c.w + i]
                                  << " want " << expected;
            }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(gSoftwareCalls[8], 0u) << "every read went through the read-back";
}

// glClearDepth, then the depth surface's staging copy into system memory:
// the expanded fast clear comes back through the engine in every element,
// within the depth format's step.
// An application's glRasterPos then glDrawPixels: each rectangle lands with
// its first pixel where GL puts it (the pixel whose centre is the first at
// or right of and above the raster position, under an orthographic
// projection over the window's pixels), read back through the engine; a
// clipped raster position draws nothing.
TEST_F(GlHwPixels, DrawPixelsLandsAtTheRasterPosition)
{
    Clear(0.0f, 0.0f, 0.0f, 1.0f);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(0x1701); // GL_PROJECTION
    Stub<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Stub<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(0, kW, 0, kH, -1, 1);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(0x1700);
    const uint32_t image[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu, 0xFFFF00FFu, 0xFFFFFF00u};
    auto draw = [&](float x, float y) {
        Stub<void(WINAPI *)(float, float)>(kGlSlotRasterPos2f)(x, y);
        Stub<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(
            3, 2, GL_RGBA, GL_UNSIGNED_BYTE, image);
    };
    struct Place {
        float x, y;
        int firstX, firstY;
    } places[] = {{5.0f, 3.0f, 5, 3}, {20.3f, 10.7f, 20, 11}};
    for (const Place &p : places)
        draw(p.x, p.y);
    draw(-30.0f, 4.0f); // outside the clip volume: nothing drawn
    EXPECT_EQ(gc_->error, 0u);
    std::vector<uint32_t> got(size_t(kW) * kH, 0);
    Read(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    uint32_t wrong = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint32_t want = 0xFF000000u;
            for (const Place &p : places)
                if (x >= p.firstX && x < p.firstX + 3 && y >= p.firstY && y < p.firstY + 2)
                    want = image[(y - p.firstY) * 3 + (x - p.firstX)];
            if (got[size_t(y) * kW + x] != want && wrong++ < 4)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got[size_t(y) * kW + x] << " not "
                              << want;
        }
    EXPECT_EQ(wrong, 0u);
}

// With lighting on, glRasterPos takes the hardware's vertex stage: the
// position comes back transformed (a translation in the modelview, the
// window mapping GL gives) and the raster colour is the lit colour, here
// with no light on: the scene's ambient times the material's ambient, the
// diffuse alpha (1 by default). A position outside the clip volume makes it invalid.
TEST_F(GlHwPixels, LitRasterPositionsRunThroughTheHardwareVertexStage)
{
    using Fn4 = void(WINAPI *)(float, float, float, float);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(0x1701); // GL_PROJECTION
    Stub<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Stub<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(0, kW, 0, kH, -1, 1);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(0x1700);
    Stub<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Stub<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(3.0f, 2.0f, 0.0f);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(0x0B50); // GL_LIGHTING
    Stub<Fn4>(kGlSlotRasterPos4f)(10.0f, 5.0f, 0.0f, 1.0f);
    float pos[4] = {}, colour[4] = {}, valid = 0;
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(0x0B07, pos);    // GL_CURRENT_RASTER_POSITION
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(0x0B04, colour); // GL_CURRENT_RASTER_COLOR
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(0x0B08, &valid);
    EXPECT_EQ(gc_->error, 0u);
    EXPECT_EQ(valid, 1.0f);
    EXPECT_NEAR(pos[0], 13.0f, 1e-3);
    EXPECT_NEAR(pos[1], 7.0f, 1e-3);
    EXPECT_NEAR(pos[2], 0.5f, 1e-4);
    const float lit[4] = {0.2f * 0.2f, 0.2f * 0.2f, 0.2f * 0.2f, 1.0f};
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(colour[k], lit[k], 1.0 / 255) << k;
    EXPECT_EQ(gc_->procsInForce, &gc_->hwProcs);
    Stub<Fn4>(kGlSlotRasterPos4f)(-100.0f, 5.0f, 0.0f, 1.0f);
    Stub<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(0x0B08, &valid);
    EXPECT_EQ(valid, 0.0f);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(0x0B50);
}

TEST_F(GlHwPixels, ADepthClearCopiesIntoSystemMemoryThroughTheEngine)
{
    ASSERT_NE(hw_->state.targets.readDepth, nullptr) << "the window has a depth buffer";
    CilResource *surface = hw_->state.targets.readDepth->resource;
    ASSERT_NE(surface, nullptr);
    const __GlHwReadbackLayout *layout = __glHwReadbackFormat(surface->format);
    ASSERT_NE(layout, nullptr);
    Stub<void(WINAPI *)(double)>(kGlSlotClearDepth)(0.25);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_DEPTH_BUFFER_BIT);
    const uint32_t want = uint32_t(std::lround(0.25 * double((1u << 24) - 1)));
    struct Case {
        const char *what;
        int32_t x, y, w, h;
    } cases[] = {
        {"the whole window", 0, 0, kW, kH},
        {"a box inside", 5, 3, 9, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words(size_t(c.w) * c.h, 0xA5A5A5A5u);
        ASSERT_TRUE(__glHwCopyToStaging(hw_, surface, hw_->state.targets.readDepth->firstSubresource, c.x, c.y, c.w,
                                        c.h, layout->stagingCode, uint32_t(c.w * 4), uint32_t(words.size() * 4),
                                        words.data()));
        uint32_t wrong = 0;
        for (size_t i = 0; i < words.size(); i++) {
            const uint32_t d = words[i] & 0xFFFFFF;
            if ((d > want ? d - want : want - d) > 1 && wrong++ < 4)
                ADD_FAILURE() << "depth at " << i % c.w << ", " << i / c.w << ": " << std::hex << words[i];
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The close on a front-buffer drawable: the front marked drawn; with
// "QxGDW_OGL_FORCESYNCTOFRONTPERDRAW" the work is submitted and the mark
// taken back.
TEST_F(GlHwPixels, TheForcedFrontSyncSubmitsAtTheClose)
{
    const uint32_t savedOption = glDriverOptions.forceSyncToFrontPerDraw;
    const uint32_t savedBuffer = gc_->fragment.drawBuffers[0];
    gc_->fragment.drawBuffers[0] = GL_FRONT;
    for (uint32_t option : {0u, 1u}) {
        SCOPED_TRACE(option);
        glDriverOptions.forceSyncToFrontPerDraw = 0;
        Clear(0.5f, 0.5f, 0.5f, 1.0f); // work waiting in the command buffer
        glDriverOptions.forceSyncToFrontPerDraw = option;
        hw_->draw.frontDirty = 0;
        const size_t sent = simd3dkmt::Submissions().size();
        gc_->hwProcs.slot[kGlHwBeginPixelOp](gc_, kGlPixelOpCopy, 0, 0);
        gc_->hwProcs.slot[kGlHwEndPixelOp](gc_, kGlPixelOpCopy, 0, 0);
        EXPECT_EQ(hw_->draw.frontDirty, option ? 0 : 1);
        EXPECT_EQ(simd3dkmt::Submissions().size() > sent, option != 0);
    }
    glDriverOptions.forceSyncToFrontPerDraw = savedOption;
    gc_->fragment.drawBuffers[0] = savedBuffer;
}

// A copy that fails leaves no image and hands the read to the software
// table.
TEST_F(GlHwPixels, AFailedCopyLeavesTheReadToSoftware)
{
    CountSoftwareCalls();
    Clear(0.0f, 1.0f, 0.0f, 1.0f);
    uint32_t back = 0;
    __glHwStagingFailAt = 1;
    Read(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &back);
    __glHwStagingFailAt = 0;
    EXPECT_EQ(gSoftwareCalls[8], 1u);
    EXPECT_EQ(back, 0u) << "the counting software table wrote nothing";
    EXPECT_EQ(gc_->pixel.readback[0].image, nullptr);
    Read(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &back);
    EXPECT_EQ(gSoftwareCalls[8], 1u);
    EXPECT_EQ(back, Rgba(0, 1, 0, 1));
}

// The first triangles drawn on the hardware and read back with glReadPixels
// equal the test's own rasterisation in GL's rows, within one step.
TEST_F(GlHwPixels, TrianglesReadBackEqualTheirReference)
{
    using namespace gl_first_triangles;
    const std::vector<Triangle> frame = {kTriangles[0], kTriangles[1]};
    const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, frame);
    ASSERT_TRUE(pic.drawn);
    CountSoftwareCalls();
    std::vector<uint32_t> got(size_t(kW) * kH, 0);
    Read(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE, got.data());
    EXPECT_EQ(gSoftwareCalls[8], 0u);
    // The reference in the target's rows, as the draw orients them; GL's
    // row y is the target's row kH - 1 - y when the window's rows run top
    // down.
    const std::vector<uint32_t> rows = gl_first_triangles::Reference(kW, kH, hw_->state.yFlip != 0, frame);
    const bool topDown = gc_->readDrawable->yInverted != 0;
    std::vector<uint32_t> want(rows.size());
    for (int y = 0; y < kH; y++)
        std::memcpy(&want[size_t(y) * kW], &rows[size_t(topDown ? kH - 1 - y : y) * kW], kW * 4);
    uint32_t wrong = 0, covered = 0;
    for (size_t i = 0; i < want.size(); i++) {
        covered += want[i] != 0;
        // The clear leaves alpha 0; the reference's background is 0.
        const uint32_t g = want[i] ? got[i] : got[i] & 0x00FFFFFFu;
        bool near = true;
        for (int k = 0; k < 32; k += 8)
            near = near && std::abs(int(g >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "(" << i % kW << ", " << i / kW << "): " << std::hex << got[i] << " want " << want[i];
    }
    EXPECT_GT(covered, uint32_t(kW * kH / 8));
    EXPECT_EQ(wrong, 0u);
}

// Pixel rectangles through pixel buffers: a fixture buffer with a fill
// pattern, the window's orthographic projection over its pixels, and the
// test's own packing of what the window holds.
class GlHwPixelBuffers : public GlHwPixels
{
  protected:
    static constexpr uint8_t kFill = 0xA5;
    void SetUp() override
    {
        GlHwPixels::SetUp();
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(0x1701); // GL_PROJECTION
        Stub<void(WINAPI *)()>(kGlSlotLoadIdentity)();
        Stub<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(0, kW, 0, kH, -1, 1);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(0x1700);
    }
    void TearDown() override
    {
        Bind(gl::GL_PIXEL_PACK_BUFFER, 0);
        Bind(gl::GL_PIXEL_UNPACK_BUFFER, 0);
        if (name_)
            Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &name_);
        Store(gl::GL_PACK_ALIGNMENT, 4);
        Store(gl::GL_UNPACK_ALIGNMENT, 4);
        GlHwPixels::TearDown();
    }
    static void Bind(uint32_t target, uint32_t name)
    {
        Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(target, name);
    }
    static void Store(uint32_t pname, int32_t v) { Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(pname, v); }
    static uint32_t Error() { return Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)(); }
    // A buffer of 'bytes' at a target: the fill pattern, or the given bytes.
    void MakeBuffer(uint32_t target, size_t bytes, const void *data = nullptr)
    {
        if (!name_)
            Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &name_);
        Bind(target, name_);
        std::vector<uint8_t> fill(bytes, kFill);
        Stub<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(
            target, intptr_t(bytes), data ? data : fill.data(), gl::GL_STREAM_READ);
    }
    // The buffer's bytes as a map for reading gives them.
    std::vector<uint8_t> Contents(uint32_t target, size_t bytes)
    {
        std::vector<uint8_t> out(bytes, 0);
        const auto *p = static_cast<const uint8_t *>(
            Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(target, gl::GL_READ_ONLY));
        EXPECT_NE(p, nullptr);
        if (p)
            std::memcpy(out.data(), p, bytes);
        Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(target);
        return out;
    }
    static void DrawPixels(int32_t w, int32_t h, uint32_t format, uint32_t type, const void *pixels)
    {
        Stub<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(w, h, format, type,
                                                                                                   pixels);
    }
    static void RasterPos(float x, float y) { Stub<void(WINAPI *)(float, float)>(kGlSlotRasterPos2f)(x, y); }
    // The window in GL's RGBA / unsigned-byte packing, rows bottom first.
    std::vector<uint32_t> Window()
    {
        std::vector<uint32_t> got(size_t(kW) * kH, 0);
        Read(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
        return got;
    }
    uint32_t name_ = 0;
};

// The two colours of a cleared window with a scissored box, as floats.
struct TwoBoxes {
    float outside[4], inside[4];
    int x0, y0, x1, y1;
    const float *At(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1 ? inside : outside; }
};
constexpr TwoBoxes kBoxes = {{0.2f, 0.4f, 0.6f, 1.0f}, {1.0f, 0.0f, 0.8f, 0.4f}, 4, 2, 14, 8};

// GL's packing of one pixel of RGBA floats into a format and type.
void PackPixel(const float c[4], uint32_t format, uint32_t type, std::vector<uint8_t> &out)
{
    auto ub = [](float v) { return uint8_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f)); };
    const float r = c[0], g = c[1], b = c[2], a = c[3];
    std::vector<float> comps;
    if (format == GL_RGBA)
        comps = {r, g, b, a};
    else if (format == GL_BGRA)
        comps = {b, g, r, a};
    else if (format == GL_RGB)
        comps = {r, g, b};
    else if (format == GL_RED)
        comps = {r};
    for (float v : comps) {
        if (type == GL_UNSIGNED_BYTE) {
            out.push_back(ub(v));
        } else if (type == GL_UNSIGNED_SHORT) {
            const auto w = uint16_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 65535.0f));
            out.push_back(uint8_t(w)), out.push_back(uint8_t(w >> 8));
        } else {
            // The window's bytes as floats: the byte over 255.
            const float f = float(ub(v)) / 255.0f;
            uint8_t bytes[4];
            std::memcpy(bytes, &f, 4);
            out.insert(out.end(), bytes, bytes + 4);
        }
    }
}

// glReadPixels into a pack buffer at an offset, through the hardware's
// read-back: the buffer's bytes from the offset are the test's own packing
// of the window's rectangle (rows padded to the pack alignment), every byte
// before and after, and every pixel outside the window, keeps the buffer's
// data, and the application may map the buffer at once.
TEST_F(GlHwPixelBuffers, ReadPixelsIntoAPackBufferEqualTheTestsPacking)
{
    CountSoftwareCalls();
    Clear(kBoxes.outside[0], kBoxes.outside[1], kBoxes.outside[2], kBoxes.outside[3]);
    Scissor(true, kBoxes.x0, kBoxes.y0, kBoxes.x1 - kBoxes.x0, kBoxes.y1 - kBoxes.y0);
    Clear(kBoxes.inside[0], kBoxes.inside[1], kBoxes.inside[2], kBoxes.inside[3]);
    Scissor(false);
    struct Case {
        const char *what;
        int32_t x, y, w, h;
        uint32_t format, type;
        int32_t alignment;
        uint32_t offset;
        int32_t rowLength = 0, skipPixels = 0, skipRows = 0;
    } cases[] = {
        {"the whole window as RGBA bytes", 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0},
        {"a box as BGRA bytes at an offset", 3, 1, 7, 9, GL_BGRA, GL_UNSIGNED_BYTE, 4, 64},
        {"RGB bytes, rows padded to four", 2, 3, 5, 4, GL_RGB, GL_UNSIGNED_BYTE, 4, 12},
        {"RGB bytes at an odd offset, no padding", 1, 0, 9, 3, GL_RGB, GL_UNSIGNED_BYTE, 1, 7},
        {"red as unsigned shorts", 0, 0, 17, 5, GL_RED, GL_UNSIGNED_SHORT, 2, 100},
        {"RGBA floats", 10, 4, 6, 5, GL_RGBA, GL_FLOAT, 4, 32},
        {"rows of a longer image, skipped pixels and rows", 2, 1, 6, 4, GL_RGBA, GL_UNSIGNED_BYTE, 4, 8, 11, 3, 2},
        {"past the window's top right", kW - 4, kH - 3, 10, 8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 20},
        {"at a negative origin", -5, -3, 12, 10, GL_RGBA, GL_UNSIGNED_BYTE, 4, 4},
    };
    constexpr size_t kBytes = 8192;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MakeBuffer(gl::GL_PIXEL_PACK_BUFFER, kBytes);
        Store(gl::GL_PACK_ALIGNMENT, c.alignment);
        Store(gl::GL_PACK_ROW_LENGTH, c.rowLength);
        Store(gl::GL_PACK_SKIP_PIXELS, c.skipPixels);
        Store(gl::GL_PACK_SKIP_ROWS, c.skipRows);
        Read(c.x, c.y, c.w, c.h, c.format, c.type, reinterpret_cast<void *>(uintptr_t(c.offset)));
        Store(gl::GL_PACK_ROW_LENGTH, 0);
        Store(gl::GL_PACK_SKIP_PIXELS, 0);
        Store(gl::GL_PACK_SKIP_ROWS, 0);
        EXPECT_EQ(Error(), 0u);
        // GL's layout: rows of the row length padded to the alignment, the
        // skipped rows and pixels first; the bytes between keep the fill.
        std::vector<uint8_t> one;
        PackPixel(kBoxes.outside, c.format, c.type, one);
        const size_t pixel = one.size();
        const size_t length = size_t(c.rowLength > 0 ? c.rowLength : c.w) * pixel;
        const size_t stride = (length + c.alignment - 1) / c.alignment * c.alignment;
        std::vector<uint8_t> want(kBytes, kFill);
        for (int j = 0; j < c.h; j++)
            for (int i = 0; i < c.w; i++) {
                // Pixels outside the window leave their bytes alone.
                if (c.x + i < 0 || c.y + j < 0 || c.x + i >= kW || c.y + j >= kH)
                    continue;
                std::vector<uint8_t> bytes;
                PackPixel(kBoxes.At(c.x + i, c.y + j), c.format, c.type, bytes);
                const size_t at = c.offset + size_t(c.skipRows + j) * stride + size_t(c.skipPixels + i) * pixel;
                std::memcpy(&want[at], bytes.data(), pixel);
            }
        const std::vector<uint8_t> got = Contents(gl::GL_PIXEL_PACK_BUFFER, kBytes);
        uint32_t wrong = 0;
        // Floats within a step of the last place (the byte over 255 may
        // be a product with its reciprocal); every other byte exactly.
        const size_t step = c.type == GL_FLOAT ? 4 : 1;
        for (size_t i = 0; i + step <= kBytes; i += step) {
            if (std::memcmp(&got[i], &want[i], step) == 0)
                continue;
            if (step == 4) {
                float g, w;
                std::memcpy(&g, &got[i], 4), std::memcpy(&w, &want[i], 4);
                if (std::fabs(g - w) <= 1e-6f)
                    continue;
            }
            if (wrong++ < 6)
                ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << " want " << int(want[i]);
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(gc_->buffers.bound[kGlBindPixelPack]->mapped, 0u);
        EXPECT_EQ(gc_->pixel.readback[0].image, nullptr) << "the image went with the close";
    }
    EXPECT_EQ(gSoftwareCalls[8], 0u) << "every read went through the read-back";
}

// glDrawPixels from an unpack buffer at an offset gives the window what the
// same image from client memory gives and what the test's own unpacking
// puts at the raster position; RGB bytes with an odd width under both
// alignments, and rows of a longer image with skipped pixels and rows.
TEST_F(GlHwPixelBuffers, DrawPixelsFromAnUnpackBufferEqualsClientMemory)
{
    struct Case {
        const char *what;
        int32_t w, h;
        uint32_t format;
        int32_t alignment;
        uint32_t offset;
        int32_t rowLength = 0, skipPixels = 0, skipRows = 0;
    } cases[] = {
        {"RGBA bytes", 5, 3, GL_RGBA, 4, 16},
        {"RGB bytes, rows padded to four", 5, 3, GL_RGB, 4, 8},
        {"RGB bytes at an odd offset", 7, 2, GL_RGB, 1, 3},
        {"BGRA bytes", 4, 4, GL_BGRA, 4, 0},
        {"rows of a longer image, skipped pixels and rows", 4, 3, GL_RGB, 4, 4, 9, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Clear(0.0f, 0.0f, 0.0f, 1.0f);
        Store(gl::GL_UNPACK_ALIGNMENT, c.alignment);
        Store(gl::GL_UNPACK_ROW_LENGTH, c.rowLength);
        Store(gl::GL_UNPACK_SKIP_PIXELS, c.skipPixels);
        Store(gl::GL_UNPACK_SKIP_ROWS, c.skipRows);
        const int comps = c.format == GL_RGB ? 3 : 4;
        const size_t length = size_t(c.rowLength > 0 ? c.rowLength : c.w) * comps;
        const size_t row = (length + c.alignment - 1) / c.alignment * c.alignment;
        std::vector<uint8_t> image(row * (c.skipRows + c.h - 1) + size_t(c.skipPixels + c.w) * comps);
        for (size_t i = 0; i < image.size(); i++)
            image[i] = uint8_t(17 + i * 29);
        // The pixel (i, j) the test unpacks itself: RGBA bytes.
        auto texel = [&](int i, int j) {
            const uint8_t *p = &image[size_t(c.skipRows + j) * row + size_t(c.skipPixels + i) * comps];
            const uint32_t r = c.format == GL_BGRA ? p[2] : p[0], g = p[1], b = c.format == GL_BGRA ? p[0] : p[2];
            const uint32_t a = comps == 4 ? p[3] : 255;
            return r | g << 8 | b << 16 | a << 24;
        };
        std::vector<uint8_t> bytes(c.offset + image.size() + 5, 0x3C);
        std::memcpy(bytes.data() + c.offset, image.data(), image.size());
        MakeBuffer(gl::GL_PIXEL_UNPACK_BUFFER, bytes.size(), bytes.data());
        RasterPos(3.0f, 2.0f);
        DrawPixels(c.w, c.h, c.format, GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(uintptr_t(c.offset)));
        EXPECT_EQ(Error(), 0u);
        Bind(gl::GL_PIXEL_UNPACK_BUFFER, 0);
        RasterPos(20.0f, 12.0f);
        DrawPixels(c.w, c.h, c.format, GL_UNSIGNED_BYTE, image.data());
        EXPECT_EQ(Error(), 0u);
        Store(gl::GL_UNPACK_ROW_LENGTH, 0);
        Store(gl::GL_UNPACK_SKIP_PIXELS, 0);
        Store(gl::GL_UNPACK_SKIP_ROWS, 0);
        const std::vector<uint32_t> got = Window();
        uint32_t wrong = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                uint32_t want = 0xFF000000u;
                if (x >= 3 && x < 3 + c.w && y >= 2 && y < 2 + c.h)
                    want = texel(x - 3, y - 2);
                if (x >= 20 && x < 20 + c.w && y >= 12 && y < 12 + c.h)
                    want = texel(x - 20, y - 12);
                if (got[size_t(y) * kW + x] != want && wrong++ < 4)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got[size_t(y) * kW + x]
                                  << " want " << want;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// Pixel operations the back end began.
uint32_t gBegunPixelOps = 0;
__GlHwProc gBeginPixelOp = nullptr;
uintptr_t CountBegin(__GlContext *gc, uintptr_t kind, uintptr_t b, uintptr_t c)
{
    gBegunPixelOps++;
    return gBeginPixelOp(gc, kind, b, c);
}

// An image that reaches past the buffer's end, and a buffer the application
// holds mapped, are refused with GL_INVALID_OPERATION before the back end
// sees the operation: the window and the buffer keep their contents.
TEST_F(GlHwPixelBuffers, ABufferTooShortOrMappedIsRefusedAndTouchesNothing)
{
    Clear(0.0f, 0.5f, 1.0f, 1.0f);
    const std::vector<uint32_t> before = Window();
    gBeginPixelOp = gc_->hwProcs.slot[kGlHwBeginPixelOp];
    gc_->hwProcs.slot[kGlHwBeginPixelOp] = CountBegin;
    constexpr size_t kBytes = 256;
    struct Case {
        const char *what;
        bool read, map;
        int32_t w, h;
        uint32_t offset;
    } cases[] = {
        {"a read one byte past the end", true, false, 8, 8, 1},
        {"a read whose offset is past the end", true, false, 1, 1, 300},
        {"a read into a mapped buffer", true, true, 2, 2, 0},
        {"a draw one byte past the end", false, false, 8, 8, 1},
        {"a draw whose offset is past the end", false, false, 1, 1, 257},
        {"a draw from a mapped buffer", false, true, 2, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t target = c.read ? gl::GL_PIXEL_PACK_BUFFER : gl::GL_PIXEL_UNPACK_BUFFER;
        MakeBuffer(target, kBytes);
        if (c.map) {
            ASSERT_NE(Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(target, gl::GL_READ_WRITE), nullptr);
        }
        RasterPos(1.0f, 1.0f);
        if (c.read)
            Read(0, 0, c.w, c.h, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void *>(uintptr_t(c.offset)));
        else
            DrawPixels(c.w, c.h, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(uintptr_t(c.offset)));
        EXPECT_EQ(Error(), uint32_t(gl::GL_INVALID_OPERATION));
        EXPECT_EQ(gBegunPixelOps, 0u) << "refused before the back end";
        if (c.map)
            Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(target);
        const std::vector<uint8_t> bytes = Contents(target, kBytes);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kFill), std::ptrdiff_t(kBytes)) << "the buffer kept its bytes";
        Bind(target, 0);
        gc_->hwProcs.slot[kGlHwBeginPixelOp] = gBeginPixelOp;
        EXPECT_EQ(Window(), before) << "the window kept its pixels";
        gc_->hwProcs.slot[kGlHwBeginPixelOp] = CountBegin;
        gBegunPixelOps = 0;
    }
    gc_->hwProcs.slot[kGlHwBeginPixelOp] = gBeginPixelOp;
}

// The hardware entries of the buffer paths: a pair the view tables refuse,
// GL_STENCIL_INDEX and a name without an object leave the operation to the
// software path; a read into a buffer without storage is done at once.
TEST_F(GlHwPixelBuffers, TheBufferEntriesDeclineWhatTheyDoNotTake)
{
    MakeBuffer(gl::GL_PIXEL_PACK_BUFFER, 1024);
    __GlBufferObject *b = gc_->buffers.bound[kGlBindPixelPack];
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->hw, nullptr);
    ASSERT_NE(b->hw->resource, nullptr);
    auto read = [&](uint32_t format, uint32_t type) {
        const __GlPixelOpArgs a = {0, 0, 2, 2, format, type, nullptr, nullptr};
        return __glHwReadPixelsPbo(gc_, reinterpret_cast<uintptr_t>(&a), 0, 0);
    };
    EXPECT_EQ(read(GL_STENCIL_INDEX, GL_UNSIGNED_BYTE), 0u);
    EXPECT_EQ(read(GL_RGBA, gl::GL_HALF_FLOAT), 0u);
    EXPECT_EQ(read(GL_RGB, gl::GL_UNSIGNED_BYTE_3_3_2), 0u);
    b->shadowValid = 1;
    void *storage = b->hw->resource;
    b->hw->resource = nullptr;
    EXPECT_EQ(read(GL_RGBA, GL_UNSIGNED_BYTE), 1u) << "nothing to write into: done";
    EXPECT_EQ(b->shadowValid, 1u) << "nothing was written";
    b->hw->resource = storage;
    const uint32_t name = gc_->buffers.boundNames[kGlBindPixelPack];
    gc_->buffers.boundNames[kGlBindPixelPack] = name + 1000;
    EXPECT_EQ(read(GL_RGBA, GL_UNSIGNED_BYTE), 0u) << "a name without an object";
    gc_->buffers.boundNames[kGlBindPixelPack] = name;

    MakeBuffer(gl::GL_PIXEL_UNPACK_BUFFER, 1024);
    auto draw = [&](uint32_t format, uint32_t type) {
        const __GlPixelOpArgs a = {0, 0, 2, 2, format, type, nullptr, nullptr};
        return __glHwDrawPixelsPbo(gc_, reinterpret_cast<uintptr_t>(&a), 0, 0);
    };
    EXPECT_EQ(draw(GL_STENCIL_INDEX, GL_UNSIGNED_BYTE), 0u);
    EXPECT_EQ(draw(GL_DEPTH_COMPONENT, GL_FLOAT), 0u);
    EXPECT_EQ(draw(GL_RGBA, gl::GL_HALF_FLOAT), 0u);
}

// The rectangle a buffer draw covers: the raster position truncated toward
// zero, rows upward on a window stored top first.
TEST_F(GlHwPixelBuffers, TheDrawRectangleTruncatesTowardZero)
{
    __GlPixelRaster &raster = gc_->pixel.raster;
    const float saved[2] = {raster.window[0], raster.window[1]};
    const bool upward = gc_->drawDrawable->yInverted != 0;
    struct Case {
        float x, y;
        int32_t w, h;
        int32_t want[4];
    } cases[] = {
        {3.7f, 2.2f, 5, 4, {3, 2, 8, upward ? -1 : 6}},
        {-1.5f, 10.9f, 2, 3, {-1, 10, 0, upward ? 7 : 13}},
    };
    for (const Case &c : cases) {
        raster.window[0] = c.x, raster.window[1] = c.y;
        int32_t r[4] = {};
        ASSERT_TRUE(__glHwPboDrawRect(gc_, c.w, c.h, r));
        EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.want, c.want + 4)) << c.x << ", " << c.y;
    }
    int32_t r[4];
    EXPECT_FALSE(__glHwPboDrawRect(gc_, 0, 4, r));
    raster.window[0] = saved[0], raster.window[1] = saved[1];
}

} // namespace gl_hw_pixels_test
