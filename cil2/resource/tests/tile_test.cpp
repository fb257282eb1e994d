// Tiled addressing: the known addresses, and for every pattern an exact
// round trip over every element of a tile in both directions, with every
// byte of the tile covered once; then the tile grid, the geometry table, the
// smallest packed level and the element offset of linear and tiled surfaces.
#include <gtest/gtest.h>
#include <vector>

#include "resource/record.h"
#include "resource/tile.h"

namespace
{

// One row of the parameter table. The width and height are written out by hand rather than read
// from resTileLog2, so the tests have an independent figure to hold it to. Together with the
// element size they must fill a 16-KB tile, for example 64 x 64 elements of 4 bytes.
struct PatternCase {
    const char *name;
    uint32_t bits;
    uint32_t layout, state; // resource words that select a pattern
    uint32_t width, height; // tile in elements
};

// Runs each test body once per table row. SetUp copies the row's two selector words into a zeroed
// resource, so nothing else in the resource can influence which pattern is picked.
class TilePattern : public ::testing::TestWithParam<PatternCase>
{
  protected:
    void SetUp() override
    {
        resource_.layout = GetParam().layout;
        resource_.state = GetParam().state;
    }
    // Element granularity: 1-bit elements are addressed by the byte of 8.
    uint32_t Step() const { return GetParam().bits == 1 ? 8 : 1; }
    // Bytes one address step covers: eight 1-bit elements share a byte, and 24-bit elements occupy
    // 4 bytes because they use the 32-bit pattern.
    uint32_t ElementBytes() const
    {
        const uint32_t b = GetParam().bits;
        return b == 1 ? 1 : b == 24 ? 4 : b / 8;
    }
    CilResource resource_{};
};

TEST_P(TilePattern, CoordinatesToAddressAndBackCoverTheTileOnce)
{
    const PatternCase &c = GetParam();
    std::vector<uint8_t> covered(kTileBytes, 0);
    for (uint32_t y = 0; y < c.height; y++)
        for (uint32_t x = 0; x < c.width; x += Step()) {
            // All coordinates lie in the first tile, so the tile number is 0 and the tiles-across
            // argument of 1 does not affect the result.
            const uint32_t a = resTileAddress(y, x, c.bits, 1, &resource_);
            // Has to come before the counting below: a failed assertion leaves the test, so
            // covered is not indexed past its end.
            ASSERT_LT(a, kTileBytes) << "x " << x << " y " << y;
            ASSERT_EQ(a % ElementBytes(), 0u) << "x " << x << " y " << y;
            // Preset to values no tile coordinate can have, so an inverse that leaves an output
            // unwritten fails the comparison.
            uint32_t bx = ~0u, by = ~0u;
            resTileCoords(a, c.bits, &resource_, &bx, &by);
            ASSERT_EQ(bx, x) << "y " << y;
            ASSERT_EQ(by, y) << "x " << x;
            for (uint32_t i = 0; i < ElementBytes(); i++)
                covered[a + i]++;
        }
    // A count of 0 would be a hole and 2 an overlap. Distinct addresses alone would not show that
    // the elements fill the tile.
    for (uint32_t i = 0; i < kTileBytes; i++)
        ASSERT_EQ(covered[i], 1) << "byte " << i;
}

TEST_P(TilePattern, AddressToCoordinatesAndBack)
{
    const PatternCase &c = GetParam();
    // Steps by whole elements, because the inverse drops the address bits that select a byte
    // inside an element; an offset in between would come back rounded down.
    for (uint32_t a = 0; a < kTileBytes; a += ElementBytes()) {
        uint32_t x, y;
        resTileCoords(a, c.bits, &resource_, &x, &y);
        ASSERT_LT(x, c.width);
        ASSERT_LT(y, c.height);
        ASSERT_EQ(resTileAddress(y, x, c.bits, 1, &resource_), a);
    }
}

TEST_P(TilePattern, TilesFollowRowByRow)
{
    const PatternCase &c = GetParam();
    const uint32_t across = 5;
    for (uint32_t ty = 0; ty < 3; ty++)
        for (uint32_t tx = 0; tx < across; tx++) {
            // Some position away from the tile's origin, so the in-tile part is not zero: x is 56
            // for 1-bit elements and 7 for the others, y is 3.
            const uint32_t x = 7 * Step() % c.width, y = 3 % c.height;
            // Whole tiles are added on top of an unchanged in-tile address. With 5 across, ty = 2
            // and tx = 4 add 14 tiles, or 229,376 bytes.
            EXPECT_EQ(resTileAddress(y + ty * c.height, x + tx * c.width, c.bits, across, &resource_),
                      resTileAddress(y, x, c.bits, across, &resource_) + (ty * across + tx) * kTileBytes);
        }
    // The tile row keeps 15 - log2(height) bits: y wraps at 32,768.
    EXPECT_EQ(resTileAddress(32768 + 5, 0, c.bits, across, &resource_),
              resTileAddress(5, 0, c.bits, across, &resource_));
    CilTileLog2 t;
    ASSERT_EQ(resTileLog2(c.bits, &resource_, &t), 1u);
    EXPECT_EQ(1u << t.width, c.width);
    EXPECT_EQ(1u << t.height, c.height);
}

// There is no row for 4 or 96 bits, since resTileCoords returns zeros for them and the round trip
// could not hold. The names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Patterns, TilePattern,
    ::testing::Values(PatternCase{"Bits1", 1, 0, 0, 512, 256}, PatternCase{"Bits8", 8, 0, 0, 128, 128},
                      PatternCase{"Bits16", 16, 0, 0, 128, 64},
                      PatternCase{"Bits16Transposed", 16, 0, kResStateTransposedTile16, 64, 128},
                      PatternCase{"Bits24", 24, 0, 0, 64, 64}, PatternCase{"Bits32", 32, 0, 0, 64, 64},
                      PatternCase{"Bits64", 64, 0, 0, 64, 32},
                      PatternCase{"Bits64Blocks", 64, kResLayoutBlockCompressed, 0, 64, 32},
                      PatternCase{"Bits128", 128, 0, 0, 32, 32}),
    [](const auto &param) { return std::string(param.param.name); });

// Where each coordinate bit lands, per pattern: the address bit of x bit k
// and of y bit k (-1: the bit does not feed the address), written by
// coordinate rather than by address bit.
struct BitPlaces {
    const char *name;
    uint32_t bits, layout, state;
    // Sized for the largest tile, 512 x 256 elements. Only entries below the tile's log2 size are
    // read: a -1 there asserts that the bit adds nothing, while a -1 beyond it is just filler.
    int8_t x[10], y[8];
};

TEST(TileTest, EachCoordinateBitFeedsItsAddressBit)
{
    const BitPlaces places[] = {
        {"1", 1, 0, 0, {-1, -1, -1, 0, 5, 7, 8, 10, 12, -1}, {1, 2, 3, 4, 6, 9, 11, 13}},
        {"4", 4, 0, 0, {-1, -1, 3, 5, 7, 8, 10, 12, -1, -1}, {-1, -1, 4, 6, 9, 11, 13, -1}},
        {"8", 8, 0, 0, {0, 1, 2, 6, 8, 10, 12, -1, -1, -1}, {3, 4, 5, 7, 9, 11, 13, -1}},
        {"16", 16, 0, 0, {1, 2, 3, 7, 8, 10, 12, -1, -1, -1}, {4, 5, 6, 9, 11, 13, -1, -1}},
        {"16T",
         16,
         0,
         kResStateTransposedTile16,
         {4, 5, 6, 9, 11, 13, -1, -1, -1, -1},
         {1, 2, 3, 7, 8, 10, 12, -1}},
        {"32", 32, 0, 0, {2, 3, 6, 8, 10, 12, -1, -1, -1, -1}, {4, 5, 7, 9, 11, 13, -1, -1}},
        {"64", 64, 0, 0, {3, 4, 7, 8, 10, 12, -1, -1, -1, -1}, {5, 6, 9, 11, 13, -1, -1, -1}},
        {"64B",
         64,
         kResLayoutBlockCompressed,
         0,
         {3, 5, 7, 8, 10, 12, -1, -1, -1, -1},
         {4, 6, 9, 11, 13, -1, -1, -1}},
        {"128", 128, 0, 0, {4, 6, 8, 10, 12, -1, -1, -1, -1, -1}, {5, 7, 9, 11, 13, -1, -1, -1}},
    };
    for (const BitPlaces &p : places) {
        CilResource r{};
        r.layout = p.layout;
        r.state = p.state;
        CilTileLog2 t;
        ASSERT_EQ(resTileLog2(p.bits, &r, &t), 1u);
        for (uint32_t k = 0; k < t.width; k++) {
            // With a single coordinate bit set, the address must be exactly one bit or zero. For
            // 32 bits, x = 4 is bit 2, which feeds address bit 6, giving 64.
            const uint32_t expected = p.x[k] < 0 ? 0 : 1u << p.x[k];
            EXPECT_EQ(resTileAddress(0, 1u << k, p.bits, 1, &r), expected) << p.name << " x" << k;
        }
        for (uint32_t k = 0; k < t.height; k++) {
            const uint32_t expected = p.y[k] < 0 ? 0 : 1u << p.y[k];
            EXPECT_EQ(resTileAddress(1u << k, 0, p.bits, 1, &r), expected) << p.name << " y" << k;
        }
    }
}

TEST(TileTest, KnownAddresses)
{
    CilResource r{};
    // The order is y, then x. Here x0 feeds address bit 2 and y0 feeds bit 4, so 4 + 16 = 20.
    EXPECT_EQ(resTileAddress(1, 1, 32, 4, &r), 20u);
    EXPECT_EQ(resTileAddress(0, 64, 32, 4, &r), 16384u);
    // One tile down skips a full row of 4 tiles.
    EXPECT_EQ(resTileAddress(64, 0, 32, 4, &r), 4u * 16384);
    // The two 64-bit patterns differ in where x1 and y0 go.
    EXPECT_EQ(resTileAddress(0, 2, 64, 1, &r), 16u);
    EXPECT_EQ(resTileAddress(1, 0, 64, 1, &r), 32u);
    r.layout = kResLayoutBlockCompressed;
    EXPECT_EQ(resTileAddress(0, 2, 64, 1, &r), 32u);
    EXPECT_EQ(resTileAddress(1, 0, 64, 1, &r), 16u);
    // Null resource: the standard patterns.
    EXPECT_EQ(resTileAddress(1, 1, 16, 1, nullptr), 2u + 16);
    // 24 bits address like 32, 96 like 128.
    EXPECT_EQ(resTileAddress(3, 5, 24, 2, nullptr), resTileAddress(3, 5, 32, 2, nullptr));
    EXPECT_EQ(resTileAddress(3, 5, 96, 2, nullptr), resTileAddress(3, 5, 128, 2, nullptr));
    EXPECT_EQ(resTileAddress(3, 5, 2, 2, nullptr), 0u) << "no pattern";
}

TEST(TileTest, BlockCompressedTexelsAddressTheirBlock)
{
    // 4 bits per texel: the texel inside its 4x4 block does not count; the
    // blocks follow the second 64-bit pattern in block coordinates.
    CilResource blocks{};
    blocks.layout = kResLayoutBlockCompressed;
    // Covers one whole 4-bit tile, 256 x 128 texels, which is 64 x 32 blocks of 8 bytes.
    for (uint32_t y = 0; y < 128; y++)
        for (uint32_t x = 0; x < 256; x++)
            ASSERT_EQ(resTileAddress(y, x, 4, 1, nullptr), resTileAddress(y / 4, x / 4, 64, 1, &blocks))
                << "x " << x << " y " << y;
    // Nonzero presets show that the unsupported size writes zeros rather than leaving the outputs
    // alone.
    uint32_t x = 9, y = 9;
    resTileCoords(100, 4, nullptr, &x, &y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    resTileCoords(100, 96, nullptr, &x, &y);
    EXPECT_EQ(x + y, 0u);
}

TEST(TileTest, GeometryAndSmallestPackedLevel)
{
    // Log2 sizes. The micro columns come from the coordinate bits that feed address bits 0 to 6,
    // so each unit holds 128 bytes: 8 bits gives 16 x 8 elements.
    const struct {
        uint32_t bits, w, h, microW, microH;
    } table[] = {{1, 9, 8, 5, 5},  {4, 8, 7, 4, 4},  {8, 7, 7, 4, 3},  {16, 7, 6, 3, 3},
                 {32, 6, 6, 3, 2}, {64, 6, 5, 2, 2}, {128, 5, 5, 2, 1}};
    for (const auto &row : table) {
        CilTileLog2 t;
        ASSERT_EQ(resTileLog2(row.bits, nullptr, &t), 1u);
        EXPECT_EQ(t.width, row.w) << row.bits;
        EXPECT_EQ(t.height, row.h) << row.bits;
        EXPECT_EQ(t.microWidth, row.microW) << row.bits;
        EXPECT_EQ(t.microHeight, row.microH) << row.bits;
    }
    // Starts at ones so that the zeros after the failed call must have been written by it.
    CilTileLog2 t{1, 1, 1, 1};
    EXPECT_EQ(resTileLog2(12, nullptr, &t), 0u);
    EXPECT_EQ(t.width + t.height, 0);

    uint32_t w = 1, h = 1;
    EXPECT_EQ(resTileMinLevel(32, &h, &w), 1u);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 4u);
    // The 128-bit minimum is 4 x 2, so a height of 2 meets it exactly and nothing changes.
    w = 64, h = 2;
    EXPECT_EQ(resTileMinLevel(128, &h, &w), 0u);
    EXPECT_EQ(w, 64u);
    // Each dimension is raised on its own: the 8-bit minimum is 16 x 8, so only the width moves.
    w = 2, h = 100;
    EXPECT_EQ(resTileMinLevel(8, &h, &w), 1u);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 100u);
    EXPECT_EQ(resTileMinLevel(7, &h, &w), 0u);
}

TEST(TileTest, ElementOffsetOfLinearAndTiledSurfaces)
{
    CilResource r{};
    EXPECT_EQ(fmtElementOffset(32, 3, &r, 256, 2, 7, 1), 2u * 256 + 12) << "y offset only for tiles";
    EXPECT_EQ(fmtElementOffset(8, 5, &r, 64, 1, 0, 1), 69u);
    r.layout = kResLayoutPacked;
    EXPECT_EQ(fmtElementOffset(16, 5, &r, 64, 1, 0, 1), 64u + 8) << "the pair's even element";
    r.layout = kResLayoutTiled;
    // A pitch of 0 shows that the tiled path ignores it. The y offset is added first, 1 + 64 = 65,
    // which lands in the second tile row.
    EXPECT_EQ(fmtElementOffset(32, 70, &r, 0, 1, 64, 3), resTileAddress(65, 70, 32, 3, &r));
    r.layout = kResLayoutTiled | kResLayoutPacked;
    // The pair rounding happens before the tiled look-up, so x = 3 becomes 2 here as well.
    EXPECT_EQ(fmtElementOffset(16, 3, &r, 0, 0, 0, 1), resTileAddress(0, 2, 16, 1, &r));
}

} // namespace
