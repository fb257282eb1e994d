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
// already holding a pattern, two overlapping glyphs OR'ed, a row that
// starts mid-byte and a glyph across the corner of four tiles, against
// bits worked out here pixel by pixel. The surfaces are tiled: 16 KB tiles
// of 512 x 256 pixels, 'pitch' / 64 tiles across, the byte of a pixel
// inside its tile spelled out bit by bit below.
TEST_F(Engine2dTest, ComposeCombinesOneBitRectangles)
{
    constexpr uint32_t src = 0x100000, dst = 0x200000, srcPitch = 64, dstPitch = 128;
    constexpr uint32_t srcBytes = 2 * 16384, dstBytes = 4 * 16384; // 1 x 2 and 2 x 2 tiles
    const auto byteOf = [](uint32_t pitch, uint32_t x, uint32_t y) {
        const uint32_t inTile = ((x >> 3) & 1) | (y & 15) << 1 | ((x >> 4) & 1) << 5 | ((y >> 4) & 1) << 6 |
                                ((x >> 5) & 3) << 7 | ((y >> 5) & 1) << 9 | ((x >> 7) & 1) << 10 |
                                ((y >> 6) & 1) << 11 | ((x >> 8) & 1) << 12 | ((y >> 7) & 1) << 13;
        return ((y / 256) * (pitch / 64) + x / 512) * 16384 + inTile;
    };
    const auto bit = [&](const uint8_t *base, uint32_t pitch, uint32_t x, uint32_t y) {
        return (base[byteOf(pitch, x, y)] >> (7 - x % 8)) & 1;
    };
    const auto set = [&](uint8_t *base, uint32_t pitch, uint32_t x, uint32_t y, uint32_t v) {
        uint8_t &b = base[byteOf(pitch, x, y)];
        b = static_cast<uint8_t>((b & ~(1u << (7 - x % 8))) | v << (7 - x % 8));
    };
    for (uint32_t operation = 0; operation < 4; operation++) {
        for (uint32_t i = 0; i < srcBytes; i++)
            Local(src)[i] = static_cast<uint8_t>(i * 37 + 11);
        for (uint32_t i = 0; i < dstBytes; i++)
            Local(dst)[i] = static_cast<uint8_t>(0xA5 ^ i);
        std::vector<uint8_t> want(Local(dst), Local(dst) + dstBytes);
        // Glyph (3, 1) 7 x 5 to (13, 2), then (8, 0) 9 x 4 to (17, 4): they
        // overlap. Then (20, 250) 30 x 10 to (505, 252): from two rows of
        // the source's tiles onto four of the destination's.
        struct Entry {
            uint32_t sx, sy, w, h, dx, dy;
        };
        const Entry entries[] = {{3, 1, 7, 5, 13, 2}, {8, 0, 9, 4, 17, 4}, {20, 250, 30, 10, 505, 252}};
        for (const Entry &e : entries)
            for (uint32_t y = 0; y < e.h; y++)
                for (uint32_t x = 0; x < e.w; x++) {
                    const uint32_t s = bit(Local(src), srcPitch, e.sx + x, e.sy + y);
                    const uint32_t d = bit(want.data(), dstPitch, e.dx + x, e.dy + y);
                    const uint32_t v = operation == 0 ? s : operation == 1 ? (s | d) : operation == 2 ? (s & d) : 1 - s;
                    set(want.data(), dstPitch, e.dx + x, e.dy + y, v);
                }
        std::vector<uint32_t> words = {0x38000000u | operation << 24 | 3u << 16, src, dst, dstPitch << 16 | srcPitch};
        for (const Entry &e : entries)
            words.insert(words.end(), {e.sx | e.sy << 16, e.w | e.h << 16, e.dx | e.dy << 16});
        for (uint32_t k = 0; k < words.size(); k++)
            sim::bus::RegisterAccessWrite(port_ + 4 * k, words[k], 4);
        ASSERT_TRUE(engine_->RunUntilIdle());
        EXPECT_EQ(std::vector<uint8_t>(Local(dst), Local(dst) + dstBytes), want) << "operation " << operation;
    }
}

// Uploads into the surface of the destination registers: host data and
// the staged copy from a linear source, 4- and 2-byte elements, with and
// without clip words, into linear and tiled surfaces. The expected
// surface is built here in linear order; a tiled destination is compared
// with the 2D copy of that linear image into tiles.
struct UploadCase {
    const char *name;
    bool staged, tiled;
    uint32_t unit;
    uint32_t x, y, columns, rows;
    bool clipped;
    uint32_t clipX0, clipY0, clipX1, clipY1; // inclusive
};

class RegisterUploadTest : public Engine2dTest, public ::testing::WithParamInterface<UploadCase>
{
};

TEST_P(RegisterUploadTest, WritesTheRectangleUnderItsClip)
{
    const UploadCase &c = GetParam();
    constexpr uint32_t kPitch = 512, kRows = 64, kSurface = kPitch * kRows;
    constexpr uint32_t dst = 0x100000, reference = 0x140000, expected = 0x180000, src = 0x1C0000;
    constexpr uint32_t kSourcePitch = 512;
    const uint32_t format = c.unit == 4 ? 80 : 82;
    const auto value = [](uint32_t column, uint32_t row, uint32_t b) {
        return static_cast<uint8_t>(column * 11 + row * 29 + b * 3 + 1);
    };
    std::memset(Local(dst), 0xEE, kSurface);
    std::vector<uint8_t> want(kSurface, 0xEE);
    for (uint32_t row = 0; row < c.rows; row++)
        for (uint32_t column = 0; column < c.columns; column++) {
            const uint32_t x = c.x + column, y = c.y + row;
            if (c.clipped && (x < c.clipX0 || x > c.clipX1 || y < c.clipY0 || y > c.clipY1))
                continue;
            for (uint32_t b = 0; b < c.unit; b++)
                want[y * kPitch + x * c.unit + b] = value(column, row, b);
        }
    const uint32_t surfaceWord = (c.tiled ? 1u << 8 : 0u) << 16 | format << 16 | kPitch;
    std::vector<uint32_t> words = {0x25016830, dst, surfaceWord, 0x25006804, 0xFFFFFFFF};
    const uint32_t s = c.staged ? (c.unit == 4 ? 28 : 27) : (c.unit == 4 ? 12 : 11);
    words.push_back(0x11CC0000u | (s | 0x40) << 7 | (c.clipped ? 0x60u : 0u));
    if (c.clipped)
        words.insert(words.end(), {c.clipX0 | c.clipY0 << 16, c.clipX1 | c.clipY1 << 16});
    words.insert(words.end(), {c.y << 13 | c.x, c.rows << 13 | c.columns});
    const uint32_t rowBytes = c.columns * c.unit;
    std::vector<uint8_t> rows(c.rows * rowBytes);
    for (uint32_t row = 0; row < c.rows; row++)
        for (uint32_t i = 0; i < rowBytes; i++)
            rows[row * rowBytes + i] = value(i / c.unit, row, i % c.unit);
    if (c.staged) {
        for (uint32_t row = 0; row < c.rows; row++)
            std::memcpy(Local(src + row * kSourcePitch), &rows[row * rowBytes], rowBytes);
        words.insert(words.end(), {c.rows | 0x80000000u, src, kSourcePitch << 16 | rowBytes});
    } else {
        const uint32_t count = (c.rows * rowBytes + 3) / 4;
        rows.resize(count * 4);
        words.push_back(0x14000000u | count);
        for (uint32_t k = 0; k < count; k++) {
            uint32_t word;
            std::memcpy(&word, &rows[k * 4], 4);
            words.push_back(word);
        }
    }
    for (uint32_t k = 0; k < words.size(); k++)
        sim::bus::RegisterAccessWrite(port_ + 4 * k, words[k], 4);
    ASSERT_TRUE(engine_->RunUntilIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults().front().reason;
    if (!c.tiled) {
        EXPECT_EQ(std::vector<uint8_t>(Local(dst), Local(dst) + kSurface), want);
        return;
    }
    std::memcpy(Local(expected), want.data(), kSurface);
    std::memset(Local(reference), 0, kSurface);
    Send({0x11CCB100, reference, (1u << 8 | format) << 16 | kPitch, expected, format << 16 | kPitch, 0, 0,
          kRows << 13 | kPitch / c.unit});
    EXPECT_EQ(std::vector<uint8_t>(Local(dst), Local(dst) + kSurface),
              std::vector<uint8_t>(Local(reference), Local(reference) + kSurface));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterUploadTest,
    ::testing::Values(UploadCase{"HostData32", false, false, 4, 3, 2, 5, 4, false, 0, 0, 0, 0},
                      UploadCase{"HostData16PaddedAndClipped", false, false, 2, 7, 1, 6, 3, true, 7, 1, 11, 3},
                      UploadCase{"HostData32IntoTiles", false, true, 4, 60, 5, 9, 3, false, 0, 0, 0, 0},
                      UploadCase{"Staged32", true, false, 4, 1, 9, 20, 7, false, 0, 0, 0, 0},
                      UploadCase{"Staged16WidenedLeftIntoTiles", true, true, 2, 124, 30, 10, 5, true, 125, 31, 133, 34},
                      UploadCase{"Staged32ClippedToOneRow", true, true, 4, 0, 62, 70, 2, true, 0, 63, 127, 63}),
    [](const auto &param) { return std::string(param.param.name); });

// Words the engine cannot carry out stop it, as a hung engine would.
TEST_F(Engine2dTest, UploadsItCannotCarryOutAreFaults)
{
    const struct {
        const char *name;
        std::vector<uint32_t> words;
    } cases[] = {
        {"2-byte command on a 4-byte surface", {0x25016830, 0x100000, 80u << 16 | 256, 0x11CC2580, 0, 1u << 13 | 2, 0x14000001, 0}},
        {"host data shorter than its rectangle", {0x25016830, 0x100000, 80u << 16 | 256, 0x11CC2600, 0, 1u << 13 | 2, 0x14000001, 0}},
        {"staged rows that are not the size's", {0x25016830, 0x100000, 80u << 16 | 256, 0x11CC2E00, 0, 2u << 13 | 2, 0x80000001, 0x110000, 64u << 16 | 8}},
        {"staged rows shorter than the rectangle", {0x25016830, 0x100000, 80u << 16 | 256, 0x11CC2E00, 0, 2u << 13 | 2, 0x80000002, 0x110000, 64u << 16 | 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp(); // a fresh adapter: the fault stopped the last one
        for (uint32_t k = 0; k < c.words.size(); k++)
            sim::bus::RegisterAccessWrite(port_ + 4 * k, c.words[k], 4);
        engine_->RunUntilIdle();
        EXPECT_EQ(engine_->Faults().size(), 1u);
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
