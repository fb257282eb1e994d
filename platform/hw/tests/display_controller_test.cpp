/*
 * Programs scan-out, cursor and overlay registers, paints pixels straight into video memory, and
 * compares the frame that Capture composes with colours the tests work out themselves. Flips
 * marked as pending and overlay settings take effect only at the blank of their IGA, so tests call
 * VerticalBlank or advance the clock between programming and checking. The overlay fixture builds
 * on the basic one by giving both IGAs the same desktop, which makes an overlay on the wrong IGA
 * visible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/display_controller.h"
#include "sim/png.h"
#include "sim/vertical_blank.h"
#include "sim/tiling.h"

namespace
{

using simhw::DisplayController;

class DisplayControllerTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        simhw::AdapterConfig config;
        // The BAR covers all of the 16 MiB, so the end of memory is also the end of what the CPU
        // can reach.
        config.videoMemorySize = config.frameBufferBarSize = 16u << 20;
        hw_ = simhw::Adapter::Create(config);
        ASSERT_TRUE(hw_);
        display_ = &DisplayController::AttachTo(*hw_);
    }
    // Goes over the bus like a driver's access; the mode and cursor bytes are poked into their
    // groups instead.
    void Write(uint32_t offset, uint32_t value, int width = 4)
    {
        sim::bus::RegisterAccessWrite(hw_->RegisterHost() + offset, value, width);
    }
    // A mode of w x h at the given CR67 colour-mode byte on an IGA.
    void SetMode(uint32_t iga, uint32_t w, uint32_t h, uint8_t colourMode)
    {
        // The iga argument counts from 0, so 0 is IGA1. Sizes are split into a low and a high byte
        // and must therefore stay below 65536.
        const uint8_t g = iga ? simhw::kGroupCrtc2 : simhw::kGroupCrtc1;
        hw_->PokeGroup(g, simhw::kDisplayWidthLow, w & 0xFF);
        hw_->PokeGroup(g, simhw::kDisplayWidthHigh, w >> 8);
        hw_->PokeGroup(g, simhw::kDisplayLinesLow, h & 0xFF);
        hw_->PokeGroup(g, simhw::kDisplayLinesHigh, h >> 8);
        hw_->PokeGroup(g, simhw::kColourModeIndex, colourMode);
    }
    void Put32(uint32_t offset, uint32_t v) { std::memcpy(hw_->VideoMemory() + offset, &v, 4); }
    void Put16(uint32_t offset, uint16_t v) { std::memcpy(hw_->VideoMemory() + offset, &v, 2); }
    std::unique_ptr<simhw::Adapter> hw_;
    DisplayController *display_ = nullptr;
};

TEST_F(DisplayControllerTest, FlipsLatchAtTheBlankImmediateWritesAtOnce)
{
    // The register takes the address in 4-byte units, so 0x1000 is written as 0x400 with the
    // pending flag beside it.
    Write(simhw::kScanoutAddressRegister[0], 0x1000 / 4 | simhw::kScanoutLatchPending);
    EXPECT_TRUE(display_->LatchPending(0));
    EXPECT_EQ(display_->Scanout(0).address, 0u) << "a vertical-sync flip waits for the blank";
    auto &blank = simhw::VerticalBlank::AttachTo(*hw_);
    blank.Enable(60, true, false);
    // Advancing by one period makes a blank due; the register read after it is what lets the
    // blocks act on it.
    sim::ClockAdvance(blank.Period());
    sim::bus::RegisterAccessRead(hw_->RegisterHost() + 0x8000, 4); // the clock steps the blocks
    EXPECT_FALSE(display_->LatchPending(0));
    // Latching also removes the pending flag from the register, leaving the plain address word.
    EXPECT_EQ(hw_->Registers().Peek(simhw::kScanoutAddressRegister[0]), 0x1000u / 4);
    EXPECT_EQ(display_->Scanout(0).address, 0x1000u);
    EXPECT_EQ(display_->LatchCount(0), 1u);

    // IGA2's flip is not latched by IGA1's blank; an immediate one is.
    Write(simhw::kScanoutAddressRegister[1], 0x2000 / 4 | simhw::kScanoutLatchPending);
    // VerticalBlank numbers the IGAs from 1, while Scanout, LatchPending and Capture number them
    // from 0. This is IGA1's blank, and the flip waiting at index 1 belongs to IGA2.
    display_->VerticalBlank(1);
    EXPECT_TRUE(display_->LatchPending(1));
    Write(simhw::kScanoutAddressRegister[1], 0x3000 / 4);
    EXPECT_EQ(display_->Scanout(1).address, 0x3000u);
    blank.Disable();
}

TEST_F(DisplayControllerTest, StrideWordsDecodeLinearAndTiledSurfaces)
{
    Write(simhw::kScanoutStrideRegister[0], 1280 * 4 | 2); // bit 1 is a format flag
    EXPECT_EQ(display_->Scanout(0).pitch, 5120u);
    EXPECT_FALSE(display_->Scanout(0).tiled);
    // The shift drops the high bits that leave 32 bits, so the word is 0xC0000280. The tile count
    // 20 sits from bit 5 up, and at 256 bytes a tile row the pitch is 5120.
    Write(simhw::kScanoutStrideRegister[0], ((20u | 0xFC000000u) << 5) + 0x40000000u);
    EXPECT_TRUE(display_->Scanout(0).tiled);
    EXPECT_EQ(display_->Scanout(0).pitch, 20u * 256);
}

TEST_F(DisplayControllerTest, CaptureReadsEachDepthAndThePaletteOfItsIga)
{
    // 32 bits, linear, IGA1 at 0x10000.
    SetMode(0, 4, 2, 0xD0);
    Write(simhw::kScanoutAddressRegister[0], 0x10000 / 4);
    Write(simhw::kScanoutStrideRegister[0], 64);
    // Row 1, pixel 3: 64 + 12 = 76 bytes in. The top byte 0xFF must not appear in the captured
    // colour.
    Put32(0x10000 + 64 + 3 * 4, 0xFF123456);
    simhw::Frame f = display_->Capture(0);
    ASSERT_EQ(f.width, 4u);
    ASSERT_EQ(f.height, 2u);
    EXPECT_EQ(f.At(3, 1), 0x123456u);
    EXPECT_EQ(f.At(0, 0), 0u);

    // 16 bits R5G6B5.
    SetMode(0, 4, 2, 0x50);
    // Address and stride are still those of the 32-bit case; at 2 bytes a pixel, offsets 2 and 4
    // are pixels 1 and 2. A full 5- or 6-bit component must widen to 0xFF.
    Put16(0x10000 + 2, 0xF800);
    Put16(0x10000 + 4, 0x07E0);
    f = display_->Capture(0);
    EXPECT_EQ(f.At(1, 0), 0xFF0000u);
    EXPECT_EQ(f.At(2, 0), 0x00FF00u);

    // 8 bits through the palette the sequencer's 0x47 selects, 6-bit
    // components widened to 8.
    SetMode(1, 4, 2, 0x00);
    Write(simhw::kScanoutAddressRegister[1], 0x20000 / 4);
    Write(simhw::kScanoutStrideRegister[1], 64);
    hw_->VideoMemory()[0x20000 + 2] = 7;
    // Value 0x02 directs the palette writes to the second palette and 0x01 to the first. The same
    // entry gets different colours in each, so a capture using the wrong palette would show.
    hw_->PokeGroup(simhw::kGroupSequencer, 0x47, 0x02);
    // Selects entry 7; the three data writes that follow are its red, green and blue.
    Write(simhw::kVgaRegisterOffset + 8, 7, 1);
    for (uint8_t v : {0x3F, 0x00, 0x20})
        Write(simhw::kVgaRegisterOffset + 9, v, 1);
    hw_->PokeGroup(simhw::kGroupSequencer, 0x47, 0x01);
    Write(simhw::kVgaRegisterOffset + 8, 7, 1);
    for (uint8_t v : {0x01, 0x02, 0x03})
        Write(simhw::kVgaRegisterOffset + 9, v, 1);
    EXPECT_EQ(hw_->DacEntry(1, 7), 0x3F0020u);
    EXPECT_EQ(hw_->DacEntry(0, 7), 0x010203u);
    // Widening repeats the top bits at the bottom: 0x20 becomes 0x80 | 0x02 = 0x82, and 0x3F
    // becomes 0xFF. IGA2 uses its own palette although the other was loaded last.
    EXPECT_EQ(display_->Capture(1).At(2, 0), 0xFF0082u);

    // A tiled 32-bit surface through the chip's tile addressing.
    SetMode(0, 70, 2, 0xD0);
    // Two tiles across make a 512-byte pitch. A tile row holds 64 pixels of 4 bytes, so x = 65
    // lies in the second tile and a linear reading would miss it.
    Write(simhw::kScanoutStrideRegister[0], ((2u | 0xFC000000u) << 5) + 0x40000000u);
    Put32(0x10000 + simhw::TiledOffset(512, 4, 65, 1), 0xABCDEF);
    EXPECT_EQ(display_->Capture(0).At(65, 1), 0xABCDEFu);

    // Outside video memory: black, no fault.
    Write(simhw::kScanoutAddressRegister[0], (16u << 20) / 4);
    EXPECT_EQ(display_->Capture(0).At(0, 0), 0u);
}

TEST_F(DisplayControllerTest, TheCursorIsCompositedInEachFormat)
{
    SetMode(0, 128, 96, 0xD0);
    Write(simhw::kScanoutAddressRegister[0], 0);
    Write(simhw::kScanoutStrideRegister[0], 512);
    for (uint32_t y = 0; y < 96; y++)
        for (uint32_t x = 0; x < 128; x++)
            Put32(y * 512 + x * 4, 0x404040);
    // Well past the desktop, which ends at 96 * 512 = 0xC000.
    const uint32_t image = 0x100000;
    auto cursor = [&](uint8_t control, uint32_t x, uint32_t y, uint8_t offX, uint8_t offY) {
        // The image address is given in 32-byte units, spread over four registers: 0x100000
        // becomes 0x8000, so 0x4C gets 0x80 and the other three get 0.
        const uint32_t a = image / 32;
        const uint8_t regs[][2] = {{0x4C, uint8_t(a >> 8)},
                                   {0x4D, uint8_t(a)},
                                   {0x54, uint8_t(a >> 16)},
                                   {0x57, uint8_t(a >> 24)},
                                   {0x46, uint8_t(x >> 8)},
                                   {0x47, uint8_t(x)},
                                   {0x48, uint8_t(y >> 8)},
                                   {0x49, uint8_t(y)},
                                   {0x4E, offX},
                                   {0x4F, offY},
                                   {0x45, control}};
        for (auto &r : regs)
            hw_->PokeGroup(simhw::kGroupCrtc1, r[0], r[1]);
    };
    // Colour: image pixel (2, 1) opaque red, (3, 1) half-transparent white.
    for (uint32_t i = 0; i < 64 * 64; i++)
        Put32(image + i * 4, 0);
    // The image is 64 pixels wide, so index 64 + 2 is row 1, pixel 2; with the cursor at (10, 20)
    // it appears at (12, 21).
    Put32(image + (64 + 2) * 4, 0xFFFF0000);
    Put32(image + (64 + 3) * 4, 0x80FFFFFF);
    cursor(0x9, 10, 20, 0, 0);
    simhw::Frame f = display_->Capture(0);
    EXPECT_EQ(f.At(12, 21), 0xFF0000u);
    // Alpha 0x80 blends white over 0x40: (255 * 128 + 64 * 127) / 255 is about 160, or 0xA0. The
    // pixel (0, 0) checked next has alpha 0 and keeps the desktop.
    EXPECT_EQ(f.At(13, 21), 0xA0A0A0u);
    EXPECT_EQ(f.At(10, 20), 0x404040u);
    // A start offset moves the image left; disabled: nothing.
    cursor(0x9, 0, 20, 2, 0);
    // With an offset of 2, image pixel 2 lands on the cursor's own x, here 0.
    EXPECT_EQ(display_->Capture(0).At(0, 21), 0xFF0000u);
    // Bit 0 of the control byte is the enable; the other bits keep the colour format.
    cursor(0x8, 10, 20, 0, 0);
    EXPECT_EQ(display_->Capture(0).At(12, 21), 0x404040u);

    // Masked colour: opaque, XOR and transparent.
    Put32(image + (64 + 2) * 4, 0x00112233);
    // The low 24 bits are XORed with the desktop: 0x40 ^ 0xFF = 0xBF.
    Put32(image + (64 + 3) * 4, 0x03FFFFFF);
    Put32(image + (64 + 4) * 4, 0x02000000);
    cursor(0x5, 10, 20, 0, 0);
    f = display_->Capture(0);
    EXPECT_EQ(f.At(12, 21), 0x112233u);
    EXPECT_EQ(f.At(13, 21), 0xBFBFBFu);
    EXPECT_EQ(f.At(14, 21), 0x404040u);

    // AND/XOR mask: row 0, pixels 0 (black: AND 0 XOR 0), 1 (white: AND 0
    // XOR 1), 8 (invert: AND 1 XOR 1); the rest transparent.
    for (uint32_t row = 0; row < 64; row++)
        for (uint32_t pair = 0; pair < 4; pair++)
            Put32(image + row * 16 + pair * 4, 0x0000FFFF);
    // Each group of 16 pixels is two AND bytes followed by two XOR bytes, the leftmost pixel in
    // the top bit. 0x3F clears AND for pixels 0 and 1, 0x40 sets XOR for pixel 1, and 0x80 in the
    // second XOR byte sets it for pixel 8.
    const uint8_t row0[4] = {0x3F, 0xFF, 0x40, 0x80};
    std::memcpy(hw_->VideoMemory() + image, row0, 4);
    cursor(0x1, 10, 20, 0, 0);
    f = display_->Capture(0);
    EXPECT_EQ(f.At(10, 20), 0x000000u);
    EXPECT_EQ(f.At(11, 20), 0xFFFFFFu);
    EXPECT_EQ(f.At(18, 20), 0xBFBFBFu);
    EXPECT_EQ(f.At(12, 20), 0x404040u);
}

TEST_F(DisplayControllerTest, APngOfTheCaptureReadsBackAsTheCapture)
{
    SetMode(0, 40, 30, 0x50);
    Write(simhw::kScanoutAddressRegister[0], 0);
    // A row of pixels takes 80 bytes, so the 128-byte pitch leaves a gap that would show if the
    // capture mixed up pitch and width.
    Write(simhw::kScanoutStrideRegister[0], 128);
    for (uint32_t y = 0; y < 30; y++)
        for (uint32_t x = 0; x < 40; x++)
            Put16(y * 128 + x * 2, static_cast<uint16_t>(x * 1637 + y * 31));
    const simhw::Frame f = display_->Capture(0);
    const std::string path = testing::TempDir() + "capture.png";
    ASSERT_TRUE(sim::WritePng(path.c_str(), f.width, f.height, f.pixels.data(), f.width * 4));
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(sim::ReadPng(path.c_str(), w, h, rgba));
    ASSERT_EQ(w, f.width);
    ASSERT_EQ(h, f.height);
    // The file is read back as R, G, B, A bytes; they are packed into the frame's 0xRRGGBB form
    // and alpha is left out.
    for (uint32_t i = 0; i < w * h; i++)
        ASSERT_EQ(static_cast<uint32_t>(rgba[i * 4]) << 16 | rgba[i * 4 + 1] << 8 | rgba[i * 4 + 2],
                  f.pixels[i])
            << i;
}

} // namespace

namespace
{

// The overlay engines: a YUY2 picture in the 16-bit tiled layout and a
// linear 32-bit one over a 32-bit desktop, with their keys, latched at the
// blank of their IGA.
class OverlayEngineTest : public DisplayControllerTest
{
  protected:
    // The desktop takes 64 * 48 * 4 = 0x3000 bytes, so it ends at 0x13000, far below the picture.
    static constexpr uint32_t kDesktop = 0x10000, kPicture = 0x100000;
    static constexpr uint32_t kW = 64, kH = 48;
    void SetUp() override
    {
        DisplayControllerTest::SetUp();
        SetMode(0, kW, kH, 0xD0);
        SetMode(1, kW, kH, 0xD0);
        Write(simhw::kScanoutAddressRegister[0], kDesktop / 4);
        Write(simhw::kScanoutStrideRegister[0], kW * 4);
        Write(simhw::kScanoutAddressRegister[1], kDesktop / 4);
        Write(simhw::kScanoutStrideRegister[1], kW * 4);
        // A desktop of stripes, a magenta block (the key) in its middle.
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                Put32(kDesktop + (y * kW + x) * 4, Desktop(x, y));
    }
    static uint32_t Desktop(uint32_t x, uint32_t y)
    {
        // The key block is 24 by 18 pixels. Elsewhere green stays 0x30, since x * 3 is at most 189
        // and does not carry out of the blue byte, so no stripe can equal the key by accident.
        return x >= 16 && x < 40 && y >= 12 && y < 30 ? 0xFF00FF : 0x203040 + x * 3 + (y << 16);
    }
    void Reg(uint8_t index, uint32_t value) { Write(simhw::kDisplayRegisterBase + index * 4u, value); }
    // A 64 x 32 YUY2 picture, one tile across (256 bytes a row of the tile).
    static uint8_t Y(uint32_t x, uint32_t y) { return uint8_t(16 + (x * 7 + y * 5) % 220); }
    // Chroma depends on x / 2 because two neighbouring YUY2 pixels share one U and one V.
    static uint8_t U(uint32_t x, uint32_t y) { return uint8_t(40 + (x / 2 * 11 + y * 3) % 180); }
    static uint8_t V(uint32_t x, uint32_t y) { return uint8_t(200 - (x / 2 * 5 + y * 7) % 170); }
    void PutYuy2Picture()
    {
        const simhw::TileInterleave *t = simhw::FindTileInterleave(2);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const uint32_t at = kPicture + simhw::InterleavedOffset(*t, 1, x, y);
                // Each 16-bit element has Y in its low byte; the high byte is U on even pixels and
                // V on odd ones, giving the byte order Y, U, Y, V.
                Put16(at, uint16_t(Y(x, y) | (x & 1 ? V(x, y) : U(x, y)) << 8));
            }
    }
    // BT.601 studio range, by the test.
    static uint32_t Rgb(int y, int u, int v)
    {
        // Clamps before rounding, as the conversion can leave 0..255 for strong chroma.
        const auto c = [](double x) { return uint32_t(x <= 0 ? 0 : x >= 255 ? 255 : std::lround(x)); };
        // Stretches studio luma to full range: Y 16 gives 0 and Y 235 gives about 255.
        const double l = 1.164 * (y - 16);
        return c(l + 1.596 * (v - 128)) << 16 | c(l - 0.391 * (u - 128) - 0.813 * (v - 128)) << 8 |
               c(l + 2.018 * (u - 128));
    }
    // Engine 1: YUY2 (format 1), tiled, the first pixel at (sx, sy) inside
    // the tile; shown at (x, y), w x h; the key words as given.
    void ProgramYuy2(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t sx, uint32_t sy, uint32_t keyLow,
                     uint32_t keyHigh, uint32_t mode)
    {
        Reg(0x64, 1u << 8);
        Reg(0x61, keyLow);
        // The upper key uses 24 bits; the key mode shares the word in its top byte.
        Reg(0x65, (keyHigh & 0xFFFFFF) | mode << 24);
        // The start address is in 32-byte units, placed from bit 3: 0x100000 becomes 0x8000, then
        // 0x40000.
        Reg(0x74, (kPicture >> 5) << 3);
        Reg(0x7E, 0x10000000 | x << 16 | y);
        Reg(0x6A, h);
        Reg(0x77, 0x8000 | w);
        // The pitch is in 32-byte units from bit 5. The start column is split into a 16-pixel step
        // and a remainder: sx = 20 is stored as 1 at bit 22 and 4 at bit 16. So sx and sy must
        // both stay below 128.
        Reg(0x76, (256 / 32) << 5 | sy << 25 | (sx >> 4 & 7) << 22 | (sx & 15) << 16);
    }
};

TEST_F(OverlayEngineTest, AYuy2PictureWithADestinationKeyReplacesOnlyTheKeyedDesktop)
{
    PutYuy2Picture();
    // Shows columns 10..49 and rows 8..33, starting at picture pixel (20, 3). The last pixel used
    // is (59, 28), still inside the 64 x 32 picture.
    ProgramYuy2(10, 8, 40, 26, 20, 3, 0xFF00FF, 0xFF00FF, 2);
    simhw::Frame before = display_->Capture(0);
    EXPECT_EQ(before.At(20, 15), 0xFF00FFu) << "the engine waits for its blank";
    display_->VerticalBlank(2);
    EXPECT_EQ(display_->Capture(0).At(20, 15), 0xFF00FFu) << "IGA2's blank is not engine 1's";
    display_->VerticalBlank(1);
    const simhw::Frame f = display_->Capture(0);
    uint32_t shown = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint32_t expect = Desktop(x, y);
            const bool inside = x >= 10 && x < 50 && y >= 8 && y < 34;
            if (inside && expect == 0xFF00FF) {
                // Screen to picture: (20, 15) shows picture pixel (30, 10).
                const uint32_t px = 20 + x - 10, py = 3 + y - 8;
                expect = Rgb(Y(px, py), U(px, py), V(px, py));
                ++shown;
            }
            ASSERT_EQ(f.At(x, y), expect) << x << ", " << y;
        }
    // The key block lies wholly inside the rectangle, so all 432 of its pixels must have been
    // replaced; the count also proves the keyed branch ran.
    EXPECT_EQ(shown, 24u * 18);
    EXPECT_EQ(display_->Capture(1).At(20, 15), 0xFF00FFu) << "engine 1 is not on IGA2";
}

TEST_F(OverlayEngineTest, ASourceKeyLetsTheDesktopThroughAndNoKeyCoversTheRectangle)
{
    PutYuy2Picture();
    // The key on Y alone (the widened form of a YUY2 source key).
    const uint32_t key = Y(24, 4);
    // The key is 16 + 188 = 204, or 0xCC. Y sits in bits 16-23 of both bounds while the two lower
    // bytes run from 00 to FF, so chroma of any value matches.
    ProgramYuy2(0, 0, 32, 16, 0, 0, (key | 0xFFFFFF00u) << 16, key << 16 | 0xFF00FFFF, 7);
    display_->VerticalBlank(1);
    simhw::Frame f = display_->Capture(0);
    uint32_t through = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const bool keyed = Y(x, y) == key;
            through += keyed;
            ASSERT_EQ(f.At(x, y), keyed ? Desktop(x, y) : Rgb(Y(x, y), U(x, y), V(x, y))) << x << ", " << y;
        }
    // Makes sure the loop met keyed pixels at all, or the test could pass without trying the key.
    EXPECT_GT(through, 0u);
    // Mode 0: the whole rectangle; the position word's enable bit off: none.
    ProgramYuy2(0, 0, 32, 16, 0, 0, 0, 0, 0);
    display_->VerticalBlank(1);
    f = display_->Capture(0);
    // This pixel was keyed out a moment ago, so it shows that the key is gone.
    EXPECT_EQ(f.At(24, 4), Rgb(Y(24, 4), U(24, 4), V(24, 4)));
    EXPECT_EQ(f.At(32, 4), Desktop(32, 4));
    // Clearing the enable also waits for the next blank.
    Reg(0x7E, 0);
    display_->VerticalBlank(1);
    EXPECT_EQ(display_->Capture(0).At(24, 4), Desktop(24, 4));
}

TEST_F(OverlayEngineTest, EngineTwoScansALinearRgbPictureOverIgaTwo)
{
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            Put32(kPicture + y * 128 + x * 4, 0x00010203u * (x + 1) + (y << 20));
    // Format 7 in the high half of the control word, the width in the high
    // half of 0x77 without the tiled bit; the start in bits 3-27.
    Reg(0x64, 7u << 24);
    // Both key words are zero, and the whole rectangle is expected to show the picture.
    Reg(0x62, 0);
    Reg(0x63, 0);
    Reg(0x6F, (kPicture >> 5) << 3);
    Reg(0x83, 0x10000000 | 30u << 16 | 20);
    Reg(0x6B, 8);
    // Both engines keep their widths in this register, so writing the whole word also zeroes
    // engine 1's half.
    Reg(0x77, 16u << 16);
    // The pitch is 128 bytes, 4 units of 32, twice what a 16-pixel row needs.
    Reg(0x73, (128 / 32) << 5);
    display_->VerticalBlank(2);
    const simhw::Frame f = display_->Capture(1);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(f.At(30 + x, 20 + y), 0x00010203u * (x + 1) + (y << 20)) << x << ", " << y;
    // The picture covers columns 30..45; these checks take the first pixel on either side.
    EXPECT_EQ(f.At(29, 20), Desktop(29, 20));
    EXPECT_EQ(f.At(46, 20), Desktop(46, 20));
    EXPECT_EQ(display_->Capture(0).At(30, 20), Desktop(30, 20)) << "IGA1 has no overlay";
    // Start-address bits above bit 27 of engine 2 are not part of it.
    Reg(0x6F, (kPicture >> 5) << 3 | 0x10000000);
    display_->VerticalBlank(2);
    // Overlay counts engines from 0, so index 1 is engine 2.
    EXPECT_EQ(display_->Overlay(1).address, kPicture);
}

} // namespace
