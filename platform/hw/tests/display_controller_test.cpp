#include <gtest/gtest.h>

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
        config.videoMemorySize = config.frameBufferBarSize = 16u << 20;
        hw_ = simhw::Adapter::Create(config);
        ASSERT_TRUE(hw_);
        display_ = &DisplayController::AttachTo(*hw_);
    }
    void Write(uint32_t offset, uint32_t value, int width = 4)
    {
        sim::bus::RegisterAccessWrite(hw_->RegisterHost() + offset, value, width);
    }
    // A mode of w x h at the given CR67 colour-mode byte on an IGA.
    void SetMode(uint32_t iga, uint32_t w, uint32_t h, uint8_t colourMode)
    {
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
    Write(simhw::kScanoutAddressRegister[0], 0x1000 / 4 | simhw::kScanoutLatchPending);
    EXPECT_TRUE(display_->LatchPending(0));
    EXPECT_EQ(display_->Scanout(0).address, 0u) << "a vertical-sync flip waits for the blank";
    auto &blank = simhw::VerticalBlank::AttachTo(*hw_);
    blank.Enable(60, true, false);
    sim::ClockAdvance(blank.Period());
    sim::bus::RegisterAccessRead(hw_->RegisterHost() + 0x8000, 4); // the clock steps the blocks
    EXPECT_FALSE(display_->LatchPending(0));
    EXPECT_EQ(hw_->Registers().Peek(simhw::kScanoutAddressRegister[0]), 0x1000u / 4);
    EXPECT_EQ(display_->Scanout(0).address, 0x1000u);
    EXPECT_EQ(display_->LatchCount(0), 1u);

    // IGA2's flip is not latched by IGA1's blank; an immediate one is.
    Write(simhw::kScanoutAddressRegister[1], 0x2000 / 4 | simhw::kScanoutLatchPending);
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
    Put32(0x10000 + 64 + 3 * 4, 0xFF123456);
    simhw::Frame f = display_->Capture(0);
    ASSERT_EQ(f.width, 4u);
    ASSERT_EQ(f.height, 2u);
    EXPECT_EQ(f.At(3, 1), 0x123456u);
    EXPECT_EQ(f.At(0, 0), 0u);

    // 16 bits R5G6B5.
    SetMode(0, 4, 2, 0x50);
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
    hw_->PokeGroup(simhw::kGroupSequencer, 0x47, 0x02);
    Write(simhw::kVgaRegisterOffset + 8, 7, 1);
    for (uint8_t v : {0x3F, 0x00, 0x20})
        Write(simhw::kVgaRegisterOffset + 9, v, 1);
    hw_->PokeGroup(simhw::kGroupSequencer, 0x47, 0x01);
    Write(simhw::kVgaRegisterOffset + 8, 7, 1);
    for (uint8_t v : {0x01, 0x02, 0x03})
        Write(simhw::kVgaRegisterOffset + 9, v, 1);
    EXPECT_EQ(hw_->DacEntry(1, 7), 0x3F0020u);
    EXPECT_EQ(hw_->DacEntry(0, 7), 0x010203u);
    EXPECT_EQ(display_->Capture(1).At(2, 0), 0xFF0082u);

    // A tiled 32-bit surface through the chip's tile addressing.
    SetMode(0, 70, 2, 0xD0);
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
    const uint32_t image = 0x100000;
    auto cursor = [&](uint8_t control, uint32_t x, uint32_t y, uint8_t offX, uint8_t offY) {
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
    Put32(image + (64 + 2) * 4, 0xFFFF0000);
    Put32(image + (64 + 3) * 4, 0x80FFFFFF);
    cursor(0x9, 10, 20, 0, 0);
    simhw::Frame f = display_->Capture(0);
    EXPECT_EQ(f.At(12, 21), 0xFF0000u);
    EXPECT_EQ(f.At(13, 21), 0xA0A0A0u);
    EXPECT_EQ(f.At(10, 20), 0x404040u);
    // A start offset moves the image left; disabled: nothing.
    cursor(0x9, 0, 20, 2, 0);
    EXPECT_EQ(display_->Capture(0).At(0, 21), 0xFF0000u);
    cursor(0x8, 10, 20, 0, 0);
    EXPECT_EQ(display_->Capture(0).At(12, 21), 0x404040u);

    // Masked colour: opaque, XOR and transparent.
    Put32(image + (64 + 2) * 4, 0x00112233);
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
    for (uint32_t i = 0; i < w * h; i++)
        ASSERT_EQ(static_cast<uint32_t>(rgba[i * 4]) << 16 | rgba[i * 4 + 1] << 8 | rgba[i * 4 + 2],
                  f.pixels[i])
            << i;
}

} // namespace
