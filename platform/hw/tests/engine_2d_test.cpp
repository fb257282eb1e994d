// The copy and 2D engines of the simulated adapter through the command port:
// the tiled element order of 16- and 32-bit surfaces, fills with the solid
// colour register, copies with a system-memory side, and the reset pulse
// that ends a hang.
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "sim/debug_bus.h"

namespace
{

using simhw::CommandEngine;

class Engine2dTest : public EnginePortTest
{
  protected:
    void Send(std::initializer_list<uint32_t> words)
    {
        WritePort(words);
        ASSERT_TRUE(engine_->RunUntilIdle());
    }
    uint8_t *Local(uint32_t offset) { return adapter_->VideoMemory() + offset; }
};

struct TiledCase {
    const char *name;
    uint32_t format, bytes, x, y;
    uint32_t offset; // of element (x, y) in the tiled surface
};

class TiledCopyTest : public Engine2dTest, public ::testing::WithParamInterface<TiledCase>
{
};

TEST_P(TiledCopyTest, ElementLandsAtItsTiledOffset)
{
    const TiledCase &c = GetParam();
    const uint32_t pitch = 512; // two tiles across
    const uint32_t linear = 0x100000, tiled = 0x200000;
    // One marked element in an otherwise empty linear surface of 128 rows.
    std::memset(Local(linear), 0, pitch * 128);
    std::memset(Local(tiled), 0xEE, 4 * 16384);
    std::memset(Local(linear + c.y * pitch + c.x * c.bytes), 0x5A, c.bytes);
    const uint32_t columns = pitch / c.bytes;
    Send({0x11CCB100, tiled, (1u << 8 | c.format) << 16 | pitch, linear, c.format << 16 | pitch, 0, 0,
          128u << 13 | columns});
    EXPECT_EQ(Local(tiled + c.offset)[0], 0x5A);
    EXPECT_EQ(Local(tiled + c.offset)[c.bytes - 1], 0x5A);
    int marked = 0;
    for (uint32_t i = 0; i < 4 * 16384; i++)
        marked += Local(tiled)[i] == 0x5A;
    EXPECT_EQ(marked, static_cast<int>(c.bytes)) << "every other element is 0";
}

INSTANTIATE_TEST_SUITE_P(Cases, TiledCopyTest,
                         ::testing::Values(TiledCase{"Bits32OneOne", 80, 4, 1, 1, 20},
                                           TiledCase{"Bits32NextTileAcross", 80, 4, 64, 0, 16384},
                                           TiledCase{"Bits32NextTileDown", 80, 4, 0, 64, 2 * 16384},
                                           TiledCase{"Bits32HighBits", 80, 4, 63, 63, 16383 - 3},
                                           TiledCase{"Bits16OneOne", 82, 2, 1, 1, 18},
                                           TiledCase{"Bits16X8", 82, 2, 8, 0, 128},
                                           TiledCase{"Bits16NextTileAcross", 82, 2, 128, 0, 16384}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Engine2dTest, FillUsesTheSolidColourAndStaysInItsRectangle)
{
    std::memset(Local(0x100000), 0, 3 * 4096);
    // Colour register 0x6810 through a register write, then rows 1-2 of 8 pixels from pixel 2.
    Send({0x25006810, 0x12345678, 0x11F0A780, 0x100000, 80u << 16 | 4096, 1u << 13 | 2, 2u << 13 | 8});
    uint32_t value;
    std::memcpy(&value, Local(0x100000 + 4096 + 8), 4);
    EXPECT_EQ(value, 0x12345678u);
    std::memcpy(&value, Local(0x100000 + 2 * 4096 + 9 * 4), 4);
    EXPECT_EQ(value, 0x12345678u);
    std::memcpy(&value, Local(0x100000 + 2 * 4096 + 10 * 4), 4);
    EXPECT_EQ(value, 0u);
    std::memcpy(&value, Local(0x100000 + 4), 4);
    EXPECT_EQ(value, 0u);
}

// Text composition on 1-bit surfaces: each operation over a destination
// already holding a pattern, two overlapping glyphs OR'ed, and a row that
// starts mid-byte, against bits worked out here pixel by pixel.
TEST_F(Engine2dTest, ComposeCombinesOneBitRectangles)
{
    constexpr uint32_t src = 0x100000, dst = 0x200000, srcPitch = 4, dstPitch = 8;
    const auto bit = [](const uint8_t *base, uint32_t pitch, uint32_t x, uint32_t y) {
        return (base[y * pitch + x / 8] >> (7 - x % 8)) & 1;
    };
    const auto set = [](uint8_t *base, uint32_t pitch, uint32_t x, uint32_t y, uint32_t v) {
        uint8_t &b = base[y * pitch + x / 8];
        b = static_cast<uint8_t>((b & ~(1u << (7 - x % 8))) | v << (7 - x % 8));
    };
    for (uint32_t operation = 0; operation < 4; operation++) {
        for (uint32_t i = 0; i < 16 * srcPitch; i++)
            Local(src)[i] = static_cast<uint8_t>(i * 37 + 11);
        for (uint32_t i = 0; i < 16 * dstPitch; i++)
            Local(dst)[i] = static_cast<uint8_t>(0xA5 ^ i);
        std::vector<uint8_t> want(Local(dst), Local(dst) + 16 * dstPitch);
        // Glyph (3, 1) 7 x 5 to (13, 2), then (8, 0) 9 x 4 to (17, 4): they overlap.
        struct Entry {
            uint32_t sx, sy, w, h, dx, dy;
        };
        const Entry entries[] = {{3, 1, 7, 5, 13, 2}, {8, 0, 9, 4, 17, 4}};
        for (const Entry &e : entries)
            for (uint32_t y = 0; y < e.h; y++)
                for (uint32_t x = 0; x < e.w; x++) {
                    const uint32_t s = bit(Local(src), srcPitch, e.sx + x, e.sy + y);
                    const uint32_t d = bit(want.data(), dstPitch, e.dx + x, e.dy + y);
                    const uint32_t v = operation == 0 ? s : operation == 1 ? (s | d) : operation == 2 ? (s & d) : 1 - s;
                    set(want.data(), dstPitch, e.dx + x, e.dy + y, v);
                }
        std::vector<uint32_t> words = {0x38000000u | operation << 24 | 2u << 16, src, dst, dstPitch << 16 | srcPitch};
        for (const Entry &e : entries)
            words.insert(words.end(), {e.sx | e.sy << 16, e.w | e.h << 16, e.dx | e.dy << 16});
        for (uint32_t k = 0; k < words.size(); k++)
            sim::bus::RegisterAccessWrite(port_ + 4 * k, words[k], 4);
        ASSERT_TRUE(engine_->RunUntilIdle());
        EXPECT_EQ(std::vector<uint8_t>(Local(dst), Local(dst) + 16 * dstPitch), want) << "operation " << operation;
    }
}

TEST_F(Engine2dTest, CopyWithASystemMemorySideUsesThePhysicalAddress)
{
    const uint64_t physical = adapter_->FrameBufferPhysical() + 0x300000; // any backed physical range
    std::memcpy(Local(0x300000), "physical", 8);
    Send({0x30000004 | 8u << 4, 0x80000000u | static_cast<uint32_t>(physical), 0x310000});
    EXPECT_EQ(std::memcmp(Local(0x310000), "physical", 8), 0);
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_F(Engine2dTest, ResetPulseEndsAHangAndForgetsThePort)
{
    engine_->HangAtNextDmaBuffer();
    EXPECT_FALSE(engine_->Hung());
    const unsigned before = engine_->ResetPulses();
    auto &registers = adapter_->Registers();
    registers.Write(simhw::kEngineResetRegister, 0x01008020, 4);
    registers.Write(simhw::kEngineResetRegister, 0x01008000, 4);
    registers.Write(simhw::kEngineResetRegister, 0, 4);
    EXPECT_EQ(engine_->ResetPulses(), before + 1);
    EXPECT_FALSE(engine_->RingRunning());
    EXPECT_EQ(engine_->PortPending(), 0u);
}

TEST_F(Engine2dTest, DebugBusAnswersTheSelectedLine)
{
    simhw::DebugBus &bus = simhw::DebugBus::AttachTo(*adapter_);
    bus.Set(3, 5, 0xCAFE0305);
    auto &registers = adapter_->Registers();
    registers.Write(simhw::kDebugBusSelect, 3 << 3 | 5, 4);
    EXPECT_EQ(registers.Read(simhw::kDebugBusData + 12, 4), 0xCAFE0305u);
    registers.Write(simhw::kDebugBusSelect, 3 << 3 | 4, 4);
    EXPECT_EQ(registers.Read(simhw::kDebugBusData + 12, 4), 0xDB000304u);
}

} // namespace
