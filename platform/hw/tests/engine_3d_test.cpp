// The 3D engine through the command port: register streams, hand-encoded
// shader words and draw packets; pixels against the tests' reference
// rasteriser (reference_raster.h) and blends against double arithmetic.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "reference_raster.h"
#include "shader_words.h"
#include "sim/tiling.h"

namespace
{

using namespace shader_words;

constexpr uint32_t kW = 16, kH = 16;
constexpr uint32_t kVertexCode = 0x10000, kPixelCode = 0x11000, kConstants = 0x12000;
constexpr uint32_t kVertices = 0x20000, kIndices = 0x28000, kTarget = 0x100000, kLinear = 0x180000,
                   kDepth = 0x200000, kStencil = 0x210000, kHiz = 0x220000;

// A vertex as the tests give it: window position, depth, w, colour.
struct V {
    float x, y, z, w;
    uint32_t argb;
};

using Pixel = reference_raster::Pixel;

// The reference: pixels whose centres a window-space triangle covers.
std::set<Pixel> Covered(const V &a, const V &b, const V &c)
{
    const float xs[3] = {a.x, b.x, c.x}, ys[3] = {a.y, b.y, c.y};
    return reference_raster::Covered(xs, ys, kW, kH);
}

// The control word's selectors of components x, y, z, w taken as they are.
constexpr uint32_t kIdentity = 0u << 2 | 1u << 5 | 2u << 8 | 3u << 11;

class Engine3dTest : public EnginePortTest
{
  protected:
    void SetUp() override
    {
        EnginePortTest::SetUp();
        std::memset(Local(kTarget), 0, 0x10000);
        SetLinearTarget(kTarget, kW, kH);
        // Vertex program: position and colour through.
        Code(kVertexCode, {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3),
                           Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3), End()});
        // Pixel program: colour = input 0 (in temporary register 0) divided
        // by the 1/w it came with.
        Code(kPixelCode, {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                          Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3), End()});
        Regs(10, 82, {kVertexCode});
        Regs(13, 14, {kPixelCode});
        Regs(23, 5, {1 << 16});   // two output registers
        Regs(10, 72, {1u << 20}); // one linkage position
        Regs(10, 74, {1});        // fed by output register 1
        Regs(11, 46, {0x23222120}); // into pixel input 0, component by component
        Regs(8, 1, {kIdentity | 2}); // a perspective position: the program divides
        // Fetch: input 0 FLOAT4 at 0, input 1 D3DCOLOR at 16, stream 0.
        Fetch(80);
        Regs(23, 16, {0, 16});
        Regs(23, 32, {1, 1});
        Stream(0, kVertices, 0x1000, 20);
    }
    void TearDown() override
    {
        EXPECT_TRUE(engine_->Faults().empty())
            << (engine_->Faults().empty() ? "" : engine_->Faults()[0].reason);
        EnginePortTest::TearDown();
    }

    uint8_t *Local(uint32_t offset) { return adapter_->VideoMemory() + offset; }
    void Port(const std::vector<uint32_t> &words)
    {
        for (uint32_t w : words)
            WritePort({w});
    }
    void Regs(uint32_t block, uint32_t index, const std::vector<uint32_t> &values)
    {
        std::vector<uint32_t> p{0x25000000u | static_cast<uint32_t>(values.size() - 1) << 16 | block << 10 |
                                index << 2};
        p.insert(p.end(), values.begin(), values.end());
        Port(p);
    }
    void Code(uint32_t at, const std::vector<uint64_t> &words)
    {
        std::memcpy(Local(at), words.data(), words.size() * 8);
    }
    // Input 0 reads FLOAT4 from stream 0; input 1 the given format and stream.
    void Fetch(uint32_t format, uint32_t input1Stream = 0)
    {
        const uint32_t w0 = 2 | 1 << 11;
        const uint32_t w1 = format | 1 << 11 | (input1Stream & 15) << 12 | (input1Stream >> 4) << 10;
        Regs(23, 8, {w0 | w1 << 16});
    }
    void Stream(uint32_t s, uint32_t base, uint32_t bytes, uint32_t stride)
    {
        Regs(23, 48 + s, {base});
        Regs(23, 88 + s, {base + bytes - 1});
        Regs(23, 64 + s, {0});
        Regs(23, 80 + s / 2, {(stride | 0x8000) << (16 * (s & 1))});
    }
    // Vertices given in window space, written in clip space.
    void Vertices(const std::vector<V> &vs, uint32_t stride = 20)
    {
        for (size_t i = 0; i < vs.size(); ++i) {
            const V &v = vs[i];
            const float clip[4] = {(v.x - kW / 2.0f) / (kW / 2.0f) * v.w,
                                   (kH / 2.0f - v.y) / (kH / 2.0f) * v.w, v.z * v.w, v.w};
            std::memcpy(Local(kVertices + i * stride), clip, 16);
            std::memcpy(Local(kVertices + i * stride + 16), &v.argb, 4);
        }
    }
    void Draw(uint32_t cls, uint32_t count, uint32_t format = 3, uint32_t start = 0, uint32_t instances = 1)
    {
        Port({0x08000001u | cls << 22 | format << 2, start, count, instances});
        ASSERT_TRUE(engine_->RunUntilIdle());
    }
    void BlendOneOne()
    {
        Regs(22, 105, {1 | 80 << 1 | 0xF << 10 | 1 << 16});
        Regs(22, 2, {1 | 1 << 5 | 1 << 13 | 1 << 18});
    }
    uint32_t At(uint32_t base, int x, int y, uint32_t pitch = kW * 4)
    {
        uint32_t v;
        std::memcpy(&v, Local(base + y * pitch + x * 4), 4);
        return v;
    }
    std::set<Pixel> Painted(uint32_t base = kTarget)
    {
        std::set<Pixel> out;
        for (int y = 0; y < static_cast<int>(kH); ++y)
            for (int x = 0; x < static_cast<int>(kW); ++x)
                if (At(base, x, y) != 0)
                    out.insert({x, y});
        return out;
    }
    const simhw::DrawRecord &LastDraw() { return engine_->ThreeD().Draws().back(); }
};

// A square whose edges and both diagonals run through pixel centres, so
// that the top-left rule decides who owns them.
const V A{1.5f, 1.5f, 0.5f, 1, 0x10101010}, B{13.5f, 1.5f, 0.5f, 1, 0x10101010},
    C{13.5f, 13.5f, 0.5f, 1, 0x10101010}, D{1.5f, 13.5f, 0.5f, 1, 0x10101010};

// Lists, strips and fans of the same quad under ONE/ONE blending: every
// pixel the reference covers is painted exactly once. The draw family's
// topologies too (quads and quad strips among them, a vertex past the
// last whole primitive drawing nothing).
struct TopologyCase {
    const char *name;
    uint32_t cls;
    std::vector<V> vertices;
    std::vector<std::vector<V>> reference;
    bool family = false;
};

class TopologyTest : public Engine3dTest, public ::testing::WithParamInterface<TopologyCase>
{
};

TEST_P(TopologyTest, SharedEdgesPaintEachPixelOnce)
{
    const TopologyCase &c = GetParam();
    BlendOneOne();
    Vertices(c.vertices);
    const uint32_t n = static_cast<uint32_t>(c.vertices.size());
    if (c.family) {
        Port({0x88000001u | c.cls << 22 | 3u << 2, 0, n, 1});
        ASSERT_TRUE(engine_->RunUntilIdle());
    } else {
        Draw(c.cls, n);
    }
    EXPECT_EQ(LastDraw().triangles, c.reference.size());
    std::set<Pixel> expected;
    for (const auto &t : c.reference) {
        const std::set<Pixel> one = Covered(t[0], t[1], t[2]);
        for (const Pixel &p : one)
            EXPECT_TRUE(expected.insert(p).second) << "the reference triangles overlap";
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Painted(), expected);
    for (const Pixel &p : expected)
        EXPECT_EQ(At(kTarget, p.first, p.second), 0x10101010u) << p.first << "," << p.second;
    EXPECT_EQ(LastDraw().pixelsWritten, expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopologyTest,
    ::testing::Values(TopologyCase{"List", 4, {A, B, C, A, C, D}, {{A, B, C}, {A, C, D}}},
                      TopologyCase{"Strip", 5, {A, B, D, C}, {{A, B, D}, {B, C, D}}},
                      TopologyCase{"Fan", 6, {A, B, C, D}, {{A, B, C}, {A, C, D}}},
                      TopologyCase{"FamilyQuads", 7, {A, B, C, D, A, B, C}, {{A, B, C}, {A, C, D}}, true},
                      TopologyCase{"FamilyQuadStrip", 8, {A, B, D, C, A}, {{A, B, C}, {A, C, D}}, true},
                      TopologyCase{"FamilyFan", 14, {A, B, C, D}, {{A, B, C}, {A, C, D}}, true},
                      TopologyCase{"FamilyStrip", 13, {A, B, D, C}, {{A, B, D}, {B, C, D}}, true}),
    [](const ::testing::TestParamInfo<TopologyCase> &i) { return std::string(i.param.name); });

// Set-up word 3.160 bit 22 samples pixel (x, y) at (x, y), as Direct3D 9
// does; clear, at (x + .5, y + .5). The square's edges lie on the .5 lines,
// so the two conventions cover it one row and one column apart.
TEST_F(Engine3dTest, TheCentreBitMovesThePixelsSamplePoint)
{
    for (const bool integer : {false, true}) {
        std::memset(Local(kTarget), 0, kW * kH * 4);
        Regs(3, 160, {integer ? 1u << 22 : 0u});
        Vertices({A, B, C, A, C, D});
        Draw(4, 6);
        const int64_t centre = integer ? 0 : 128;
        const float xs[2][3] = {{A.x, B.x, C.x}, {A.x, C.x, D.x}}, ys[2][3] = {{A.y, B.y, C.y}, {A.y, C.y, D.y}};
        std::set<Pixel> expected = reference_raster::Covered(xs[0], ys[0], kW, kH, centre);
        for (const Pixel &p : reference_raster::Covered(xs[1], ys[1], kW, kH, centre))
            expected.insert(p);
        EXPECT_EQ(Painted(), expected) << (integer ? "integer" : ".5") << " centres";
        EXPECT_EQ(expected.count({integer ? 13 : 1, integer ? 13 : 1}), 1u);
        EXPECT_EQ(expected.count({integer ? 1 : 13, integer ? 1 : 13}), 0u);
    }
}

// Set-up word 3.160 bit 23: positions arrive in pixels with 1/w, and the
// usual viewport words leave them where they are; with bit 24 the viewport's
// scale and offset map them (here a mirror, x to 15 - x).
TEST_F(Engine3dTest, PixelPositionsSkipTheViewportUnlessBit24MapsThem)
{
    const V tri[3] = {{2.0f, 3.0f, 0.5f, 0.5f, 0x10101010}, {11.0f, 4.0f, 0.5f, 0.5f, 0x10101010},
                      {5.0f, 12.0f, 0.5f, 0.5f, 0x10101010}};
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    for (const bool mapped : {false, true}) {
        std::memset(Local(kTarget), 0, kW * kH * 4);
        for (uint32_t i = 0; i < 3; ++i) {
            const float pos[4] = {tri[i].x, tri[i].y, tri[i].z, tri[i].w};
            std::memcpy(Local(kVertices + i * 20), pos, 16);
            std::memcpy(Local(kVertices + i * 20 + 16), &tri[i].argb, 4);
        }
        Regs(3, 160, {1u << 22 | 1u << 23 | (mapped ? 1u << 24 : 0)});
        if (mapped) {
            const float map[4] = {-1.0f, kW - 1.0f, 1.0f, 0.0f};
            for (uint32_t k = 0; k < 4; ++k)
                Regs(3, 16 * k, {bits(map[k])});
        }
        Draw(4, 3);
        float xs[3], ys[3];
        for (int i = 0; i < 3; ++i)
            xs[i] = mapped ? kW - 1.0f - tri[i].x : tri[i].x, ys[i] = tri[i].y;
        const std::set<Pixel> expected = reference_raster::Covered(xs, ys, kW, kH, 0);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Painted(), expected) << (mapped ? "mirrored" : "as they are");
    }
    // The clip-declaration count in bits 19-20 leaves clip-space positions
    // under the viewport.
    std::memset(Local(kTarget), 0, kW * kH * 4);
    const float usual[4] = {kW / 2.0f, kW / 2.0f, -(kH / 2.0f), kH / 2.0f};
    for (uint32_t k = 0; k < 4; ++k)
        Regs(3, 16 * k, {bits(usual[k])});
    Regs(3, 160, {3u << 19});
    Vertices({A, B, C});
    Draw(4, 3);
    EXPECT_EQ(Painted(), Covered(A, B, C));
}

// A fast clear marks the target's units (64-byte rows of this linear
// target); a draw into a marked unit first gives it the stored value, and
// the expansion writes only the units still marked: the drawn pixels
// survive it, every other pixel takes the clear value.
TEST_F(Engine3dTest, TheExpansionWritesOnlyTheUnitsADrawLeftMarked)
{
    constexpr uint32_t kClear = 0xFF0000FF, kStale = 0x00ABCDEF;
    for (uint32_t i = 0; i < kW * kH; ++i)
        std::memcpy(Local(kTarget + 4 * i), &kStale, 4);
    const uint32_t control = 1 | 80 << 1 | 0xF << 10 | 1u << 18;
    Regs(22, 105, {control});
    Regs(22, 121, {kH}); // one unit per row
    Regs(22, 73, {kClear, 0, 0, 0});
    Port({0x54005810});
    EXPECT_EQ(engine_->ThreeD().MarkedClearUnits(kTarget, false), kH);

    Vertices({A, B, C});
    Draw(4, 3);
    const std::set<Pixel> drawn = Covered(A, B, C);
    std::set<int> rows;
    for (const Pixel &p : drawn)
        rows.insert(p.second);
    EXPECT_EQ(engine_->ThreeD().MarkedClearUnits(kTarget, false), kH - rows.size());
    // A drawn row already holds the clear value beside the triangle.
    EXPECT_EQ(At(kTarget, 0, *rows.begin()), kClear);
    EXPECT_EQ(At(kTarget, 0, kH - 1), kStale) << "an untouched row waits for the expansion";

    Regs(5, 1, {0});
    Regs(5, 2, {kH << 16 | kW});
    Regs(22, 1, {simhw::Engine3D::kPassExpand});
    Port({0x54401001});
    EXPECT_EQ(engine_->ThreeD().MarkedClearUnits(kTarget, false), 0u);
    for (int y = 0; y < static_cast<int>(kH); ++y)
        for (int x = 0; x < static_cast<int>(kW); ++x)
            EXPECT_EQ(At(kTarget, x, y), drawn.count({x, y}) ? 0x10101010u : kClear) << x << "," << y;
}

// The position comes from the output register the output map names for
// declaration slot 0, wherever the program put it; the linkage takes the
// other register, component by component as the control word selects.
TEST_F(Engine3dTest, ThePositionIsTheRegisterOfSlotZeroAndSelectorsPickComponents)
{
    // Position into register 1, colour into register 0.
    Code(kVertexCode, {Word(kMov).dst(Temp, 8).src0(Temp, 0).repeat(3), Word(kMov).dst(Temp, 0).src0(Temp, 4).repeat(3),
                       Word(kMov).dst(Temp, 4).src0(Temp, 8).repeat(3), End()});
    Regs(23, 120, {3 | 0 << 8}); // register 0: slot 3 (a colour); register 1: slot 0
    Regs(10, 74, {0});           // position 0 fed by register 0
    // x <- blue, y <- green, z <- red, w <- one: the colour's channels swapped.
    Regs(8, 1, {2u << 2 | 1u << 5 | 0u << 8 | 5u << 11 | 2});
    const V a{1.5f, 1.5f, 0.5f, 1, 0x80402010}, b{13.5f, 1.5f, 0.5f, 1, 0x80402010}, c{1.5f, 13.5f, 0.5f, 1, 0x80402010};
    Vertices({a, b, c});
    Draw(4, 3);
    const std::set<Pixel> want = Covered(a, b, c);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(Painted(), want);
    // Red 0x40 and blue 0x10 trade places; alpha reads one.
    for (const Pixel &p : want)
        EXPECT_EQ(At(kTarget, p.first, p.second), 0xFF102040u) << p.first << "," << p.second;
}

// A draw keeps only so many shaded vertices: one with more distinct
// indices starts afresh, and a vertex it shades again comes out the same.
// Triangle A, B, C, then 20,000 triangles of distinct vertices past the
// stream (zeros, clipped), then A, B, C again: under ONE/ONE blending its
// pixels take the colour twice, and nothing else.
TEST_F(Engine3dTest, ADrawWithMoreVerticesThanItKeepsShadesThemAgainAlike)
{
    Vertices({A, B, C});
    BlendOneOne();
    constexpr uint32_t kEmpty = 20000;
    std::vector<uint32_t> indices = {0, 1, 2};
    for (uint32_t k = 0; k < kEmpty; ++k)
        indices.insert(indices.end(), {3 + 3 * k, 4 + 3 * k, 5 + 3 * k});
    indices.insert(indices.end(), {0, 1, 2});
    std::memcpy(Local(kIndices), indices.data(), indices.size() * 4);
    Regs(23, 3, {kIndices});
    Regs(23, 104, {kIndices + static_cast<uint32_t>(indices.size()) * 4 - 1});
    Regs(23, 0, {4});
    Draw(4, static_cast<uint32_t>(indices.size()), 6);
    EXPECT_EQ(LastDraw().triangles, kEmpty + 2);
    const std::set<Pixel> expected = Covered(A, B, C);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Painted(), expected);
    for (const Pixel &p : expected)
        EXPECT_EQ(At(kTarget, p.first, p.second), 0x20202020u) << p.first << "," << p.second;
}

TEST_F(Engine3dTest, IndexedDrawReadsSixteenAndThirtyTwoBitIndices)
{
    Vertices({A, B, C, D});
    BlendOneOne();
    const uint16_t i16[] = {0, 1, 2, 0, 2, 3};
    std::memcpy(Local(kIndices), i16, sizeof i16);
    Regs(23, 3, {kIndices});
    Regs(23, 104, {kIndices + sizeof i16 - 1});
    Regs(23, 0, {2});
    Draw(4, 6, 5);
    std::set<Pixel> expected = Covered(A, B, C);
    for (const Pixel &p : Covered(A, C, D))
        expected.insert(p);
    EXPECT_EQ(Painted(), expected);
    // The same through 32-bit indices, with the second triangle's indices
    // past the last byte: they read 0 and make an empty triangle.
    std::memset(Local(kTarget), 0, kW * kH * 4);
    const uint32_t i32[] = {0, 1, 2, 0, 2, 3};
    std::memcpy(Local(kIndices), i32, sizeof i32);
    Regs(23, 104, {kIndices + 12 - 1});
    Regs(23, 0, {4});
    Draw(4, 6, 6);
    EXPECT_EQ(Painted(), Covered(A, B, C));
    EXPECT_EQ(LastDraw().outOfRangeReads, 3u);
    EXPECT_EQ(LastDraw().culled, 1u) << "indices 0, 0, 0 make an empty triangle";
}

TEST_F(Engine3dTest, IndexSizeThatDisagreesWithTheDrawIsAFault)
{
    Vertices({A, B, C});
    Regs(23, 3, {kIndices});
    Regs(23, 104, {kIndices + 11});
    Regs(23, 0, {4});
    Port({0x08000001u | 4 << 22 | 5 << 2, 0, 3, 1});
    EXPECT_FALSE(engine_->RunUntilIdle());
    ASSERT_EQ(engine_->Faults().size(), 1u);
    EXPECT_NE(engine_->Faults()[0].reason.find("index size"), std::string::npos);
    engine_->ClearFaults();
}

// The depth test under either enable form of the depth-culling block; with
// neither, a bound surface tests nothing and the last quad drawn wins.
TEST_F(Engine3dTest, DepthLessKeepsTheNearest)
{
    const struct {
        const char *form;
        uint32_t reg7_0, reg22_27;
        bool tested;
    } cases[] = {
        {"7.00 bit 20", 1u << 20, 0, true},
        {"22.27 bit 0", 0, 1, true},
        {"no enable", 0, 0, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.form);
        Regs(7, 11, {kDepth >> 14});
        Regs(7, 10, {1 << 1}); // one tile across
        Regs(7, 6, {2});       // 24-bit depth
        Regs(6, 0, {(2 - 1) << 1}); // LESS
        Regs(7, 4, {0x8});          // depth writes
        Regs(7, 0, {k.reg7_0});
        Regs(22, 27, {k.reg22_27});
        std::memset(Local(kDepth), 0xFF, 16384);
        auto quad = [&](float z, uint32_t argb) {
            const V a{0, 0, z, 1, argb}, b{16, 0, z, 1, argb}, c{16, 16, z, 1, argb}, d{0, 16, z, 1, argb};
            Vertices({a, b, c, a, c, d});
            Draw(4, 6);
        };
        quad(0.5f, 0xFFFF0000);
        quad(0.75f, 0xFF0000FF); // behind: nothing when tested
        const V a{4, 4, 0.25f, 1, 0xFF00FF00}, b{12, 4, 0.25f, 1, 0xFF00FF00}, c{8, 12, 0.25f, 1, 0xFF00FF00};
        Vertices({a, b, c});
        Draw(4, 3);
        const std::set<Pixel> near = Covered(a, b, c);
        const uint32_t under = k.tested ? 0xFFFF0000u : 0xFF0000FFu;
        for (int y = 0; y < static_cast<int>(kH); ++y)
            for (int x = 0; x < static_cast<int>(kW); ++x)
                EXPECT_EQ(At(kTarget, x, y), near.count({x, y}) ? 0xFF00FF00u : under) << x << "," << y;
        uint32_t stored;
        std::memcpy(&stored, Local(kDepth), 4);
        EXPECT_EQ(stored & 0xFFFFFF, k.tested ? 0x800000u : 0xFFFFFFu) << "depth 0.5 written only when tested";
    }
}

TEST_F(Engine3dTest, SourceAlphaBlendMatchesDoubleArithmetic)
{
    for (uint32_t i = 0; i < kW * kH; ++i)
        std::memcpy(Local(kTarget + 4 * i), "\x80\x40\x20\xFF", 4); // 0xFF204080
    Regs(22, 105, {1 | 80 << 1 | 0xF << 10 | 1 << 16});
    Regs(22, 2, {4 | 5 << 5 | 4 << 13 | 5 << 18}); // SRCALPHA, INVSRCALPHA, ADD
    const uint32_t src = 0x40C08020;
    const V a{0, 0, 0.5f, 1, src}, b{16, 0, 0.5f, 1, src}, c{0, 16, 0.5f, 1, src};
    Vertices({a, b, c});
    Draw(4, 3);
    const double alpha = 0x40 / 255.0;
    const uint32_t dst = 0xFF204080;
    uint32_t expected = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double s = ((src >> shift) & 0xFF) / 255.0, d = ((dst >> shift) & 0xFF) / 255.0;
        expected |= static_cast<uint32_t>(std::lround((s * alpha + d * (1 - alpha)) * 255.0)) << shift;
    }
    const uint32_t got = At(kTarget, 1, 1);
    for (int shift = 0; shift < 32; shift += 8)
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF), 1)
            << shift;
    EXPECT_EQ(At(kTarget, 15, 15), dst) << "outside the triangle";
}

// BLENDFACTOR / INVBLENDFACTOR take the constant colour from registers 3-6,
// which hold alpha, red, green, blue in that order.
TEST_F(Engine3dTest, BlendFactorRegistersHoldAlphaThenRedGreenBlue)
{
    const uint32_t dst = 0x20406080;
    for (uint32_t i = 0; i < kW * kH; ++i)
        std::memcpy(Local(kTarget + 4 * i), &dst, 4);
    Regs(22, 105, {1 | 80 << 1 | 0xF << 10 | 1 << 16});
    Regs(22, 2, {13 | 14 << 5 | 13 << 13 | 14 << 18}); // BLENDFACTOR, INVBLENDFACTOR, ADD
    // Distinct constants per channel, indexed by the ARGB byte shift.
    const float alpha = 0.1f, red = 0.3f, green = 0.6f, blue = 0.9f;
    const std::pair<int, float> factors[] = {{24, alpha}, {16, red}, {8, green}, {0, blue}};
    std::vector<uint32_t> words;
    for (const auto &f : factors) {
        uint32_t w;
        std::memcpy(&w, &f.second, 4);
        words.push_back(w);
    }
    Regs(22, 3, words);
    const uint32_t src = 0xE0C0A080;
    const V a{0, 0, 0.5f, 1, src}, b{16, 0, 0.5f, 1, src}, c{0, 16, 0.5f, 1, src};
    Vertices({a, b, c});
    Draw(4, 3);
    const uint32_t got = At(kTarget, 1, 1);
    for (const auto &[shift, k] : factors) {
        const double s = ((src >> shift) & 0xFF) / 255.0, d = ((dst >> shift) & 0xFF) / 255.0;
        const long expected = std::lround((s * k + d * (1 - k)) * 255.0);
        EXPECT_NEAR(static_cast<long>((got >> shift) & 0xFF), expected, 1) << "byte at bit " << shift;
    }
}

// Every vertex format of the fetch unit, converted as Direct3D 9 defines
// it, with missing components (0, 0, 0, 1).
struct FormatCase {
    const char *name;
    uint32_t code;
    std::vector<uint8_t> bytes;
    float expected[4];
};

class VertexFormatTest : public Engine3dTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(VertexFormatTest, ConvertsAsDirect3D9)
{
    const FormatCase &c = GetParam();
    const uint32_t stride = 32;
    Stream(0, kVertices, 0x1000, stride);
    Fetch(c.code);
    const V a{0, 0, 0.5f, 1, 0}, b{16, 0, 0.5f, 1, 0}, d{0, 16, 0.5f, 1, 0};
    Vertices({a, b, d}, stride);
    for (uint32_t i = 0; i < 3; ++i)
        std::memcpy(Local(kVertices + i * stride + 16), c.bytes.data(), c.bytes.size());
    Draw(4, 3);
    const uint32_t got = At(kTarget, 1, 1);
    const int order[4] = {16, 8, 0, 24}; // red, green, blue, alpha in A8R8G8B8
    for (int k = 0; k < 4; ++k) {
        const double v = std::fmin(std::fmax(c.expected[k], 0.0f), 1.0f);
        EXPECT_EQ((got >> order[k]) & 0xFF, static_cast<uint32_t>(std::lround(v * 255.0)))
            << "component " << k;
    }
}

std::vector<uint8_t> Le(std::initializer_list<uint32_t> values, int bytes)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int k = 0; k < bytes; ++k)
            out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return out;
}

std::vector<uint8_t> Floats(std::initializer_list<float> values)
{
    std::vector<uint8_t> out;
    for (float f : values)
        for (uint8_t b : Le({Bits(f)}, 4))
            out.push_back(b);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VertexFormatTest,
    ::testing::Values(FormatCase{"Float1", 41, Floats({0.5f}), {0.5f, 0, 0, 1}},
                      FormatCase{"Float2", 16, Floats({0.25f, 0.75f}), {0.25f, 0.75f, 0, 1}},
                      FormatCase{"Float3", 6, Floats({1, 0.5f, 0.25f}), {1, 0.5f, 0.25f, 1}},
                      FormatCase{"Float4", 2, Floats({0.1f, 0.2f, 0.3f, 0.4f}), {0.1f, 0.2f, 0.3f, 0.4f}},
                      FormatCase{"D3dColor",
                                 80,
                                 {0x10, 0x20, 0x30, 0x40},
                                 {0x30 / 255.f, 0x20 / 255.f, 0x10 / 255.f, 0x40 / 255.f}},
                      FormatCase{"Ubyte4", 110, {1, 0, 1, 0}, {1, 0, 1, 0}},
                      FormatCase{"Ubyte4N",
                                 28,
                                 {0x10, 0x20, 0x30, 0x40},
                                 {0x10 / 255.f, 0x20 / 255.f, 0x30 / 255.f, 0x40 / 255.f}},
                      FormatCase{"Short2", 109, Le({1, 0}, 2), {1, 0, 0, 1}},
                      FormatCase{"Short4", 108, Le({0, 1, 1, 0}, 2), {0, 1, 1, 0}},
                      FormatCase{"Short2N", 37, Le({16384, 32767}, 2), {16384 / 32767.f, 1, 0, 1}},
                      FormatCase{"Short4N", 13, Le({0x8001, 32767, 8192, 0}, 2), {-1, 1, 8192 / 32767.f, 0}},
                      FormatCase{"Ushort2N", 35, Le({65535, 32768}, 2), {1, 32768 / 65535.f, 0, 1}},
                      FormatCase{"Ushort4N", 11, Le({0, 65535, 13107, 52428}, 2), {0, 1, 0.2f, 0.8f}},
                      FormatCase{"Udec3", 111, Le({1 | 0 << 10 | 1 << 20}, 4), {1, 0, 1, 1}},
                      FormatCase{
                          "Dec3N", 105, Le({511 | 256 << 10 | 0x200u << 20}, 4), {1, 256 / 511.f, -1, 1}},
                      FormatCase{"Float16x2", 34, Le({0x3800, 0x3C00}, 2), {0.5f, 1, 0, 1}},
                      FormatCase{"Float16x4", 10, Le({0x3400, 0, 0x3C00, 0x3800}, 2), {0.25f, 0, 1, 0.5f}}),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

// The DXGI formats of Direct3D 10 layouts, as Direct3D 10 defines them. An
// integer format arrives as the integers themselves: 0x3F800000 is 1.0 in
// the colour, and the missing alpha an integer 1 (nearly 0 as a float).
INSTANTIATE_TEST_SUITE_P(
    Dxgi, VertexFormatTest,
    ::testing::Values(
        FormatCase{"R10G10B10A2Unorm", 24, Le({1023u | 0u << 10 | 511u << 20 | 3u << 30}, 4), {1, 0, 511 / 1023.f, 1}},
        FormatCase{"R11G11B10Float", 26, Le({0x3C0u | 0x380u << 11 | 0x1A0u << 22}, 4), {1, 0.5f, 0.25f, 1}},
        FormatCase{"R8G8B8A8Snorm", 31, {127, 0x81, 64, 0x80}, {1, -1, 64 / 127.f, -1}},
        FormatCase{"R8G8Unorm", 49, {0x40, 0x80}, {0x40 / 255.f, 0x80 / 255.f, 0, 1}},
        FormatCase{"R8G8Snorm", 51, {127, 32}, {1, 32 / 127.f, 0, 1}},
        FormatCase{"B8G8R8A8Unorm", 87, {0x10, 0x20, 0x30, 0x40}, {0x30 / 255.f, 0x20 / 255.f, 0x10 / 255.f, 0x40 / 255.f}},
        FormatCase{"R32G32Uint", 17, Le({0x3F800000u, 0x3F000000u}, 4), {1, 0.5f, 0, 0}},
        FormatCase{"R32G32B32A32Sint", 4, Le({0x3F800000u, 0xBF800000u, 0x3E800000u, 0x3F000000u}, 4),
                   {1, -1, 0.25f, 0.5f}}),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

TEST_F(Engine3dTest, ReadsOutsideAStreamReadZerosAndAreCounted)
{
    const V a{0, 0, 0.5f, 1, 0xFFFFFFFF}, b{16, 0, 0.5f, 1, 0xFFFFFFFF}, c{0, 16, 0.5f, 1, 0xFFFFFFFF};
    Vertices({a, b, c});
    // The stream ends just before the third vertex's colour.
    Stream(0, kVertices, 2 * 20 + 16, 20);
    Draw(4, 3);
    EXPECT_EQ(LastDraw().outOfRangeReads, 1u);
    EXPECT_GT(At(kTarget, 0, 0) & 0xFF, 0xF0u) << "beside the first vertex";
    EXPECT_LT(At(kTarget, 0, 13) & 0xFF, 0x80u) << "beside the third, whose colour read zeros";
    // An unbound stream (31) reads zeros without counting.
    std::memset(Local(kTarget), 0, kW * kH * 4);
    Fetch(80, 31);
    Stream(0, kVertices, 0x1000, 20);
    Draw(4, 3);
    EXPECT_EQ(LastDraw().outOfRangeReads, 0u);
    EXPECT_EQ(At(kTarget, 1, 1), 0u);
    EXPECT_GT(LastDraw().pixelsWritten, 0u);
}

// Both windings under the three cull codes.
struct CullCase {
    const char *name;
    uint32_t code;
    bool clockwise;
    bool drawn;
};

class CullTest : public Engine3dTest, public ::testing::WithParamInterface<CullCase>
{
};

TEST_P(CullTest, CullCodeDecides)
{
    const CullCase &c = GetParam();
    Regs(3, 161, {1 | c.code << 6});
    const V a{2, 2, 0.5f, 1, 0xFFFFFFFF}, b{14, 2, 0.5f, 1, 0xFFFFFFFF}, d{2, 14, 0.5f, 1, 0xFFFFFFFF};
    if (c.clockwise)
        Vertices({a, b, d});
    else
        Vertices({a, d, b});
    Draw(4, 3);
    EXPECT_EQ(!Painted().empty(), c.drawn);
    EXPECT_EQ(LastDraw().culled, c.drawn ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CullTest,
    ::testing::Values(CullCase{"NoneClockwise", 6, true, true}, CullCase{"NoneCounter", 6, false, true},
                      CullCase{"CwClockwise", 5, true, false}, CullCase{"CwCounter", 5, false, true},
                      CullCase{"CcwClockwise", 7, true, true}, CullCase{"CcwCounter", 7, false, false}),
    [](const ::testing::TestParamInfo<CullCase> &i) { return std::string(i.param.name); });

// With bit 8 clear front faces wind counter-clockwise: bit 7 then culls
// the clockwise ones, clear the counter-clockwise ones.
INSTANTIATE_TEST_SUITE_P(
    FrontCounterClockwise, CullTest,
    ::testing::Values(CullCase{"FrontCulledClockwise", 1, true, true},
                      CullCase{"FrontCulledCounter", 1, false, false},
                      CullCase{"BackCulledClockwise", 3, true, false},
                      CullCase{"BackCulledCounter", 3, false, true},
                      CullCase{"OffClockwise", 2, true, true}),
    [](const ::testing::TestParamInfo<CullCase> &i) { return std::string(i.param.name); });

// The fragment-output rows: the stencil plane's test and operations, logic
// operations, the discard and colour-write switches, the depth range's
// order and the polygon offset.
class FragmentOpsTest : public Engine3dTest
{
  protected:
    void Quad(float x0, float y0, float x1, float y1, float z, uint32_t argb)
    {
        const V a{x0, y0, z, 1, argb}, b{x1, y0, z, 1, argb}, c{x1, y1, z, 1, argb}, d{x0, y1, z, 1, argb};
        Vertices({a, b, c, a, c, d});
        Draw(4, 6);
    }
    // The plane, with the depth-culling block's stencil enable in its
    // 22.27 form unless told otherwise.
    void BindStencil(bool enabled = true)
    {
        std::memset(Local(kStencil), 0, 16384);
        Regs(7, 7, {kStencil >> 14});
        Regs(7, 8, {1 << 1});
        Regs(22, 27, {enabled ? 1u << 4 : 0u});
    }
    void BindDepth(uint32_t function)
    {
        Regs(7, 11, {kDepth >> 14});
        Regs(7, 10, {1 << 1});
        Regs(7, 6, {2});
        Regs(6, 0, {(function - 1) << 1});
        Regs(7, 4, {0x8});
        Regs(7, 0, {1u << 20}); // the depth-culling block's enable
        std::memset(Local(kDepth), 0xFF, 16384);
    }
    static uint32_t StencilWord(uint32_t func, uint32_t fail, uint32_t zfail, uint32_t zpass)
    {
        return func | zfail << 3 | zpass << 6 | fail << 9 | 0xFFu << 12 | 0xFFu << 20;
    }
};

TEST_F(FragmentOpsTest, StencilReplaceThenEqualDrawsOnlyTheMarkedPixels)
{
    BindStencil();
    Regs(7, 1, {5 << 1 | 5 << 9});
    Regs(7, 2, {StencilWord(7, 0, 0, 2), StencilWord(7, 0, 0, 2)}); // always, replace on pass
    Regs(6, 0, {1 << 6});
    Quad(0, 0, 8, 16, 0.5f, 0xFF0000FF);
    Regs(7, 2, {StencilWord(2, 0, 0, 0), StencilWord(2, 0, 0, 0)}); // equal, keep
    Regs(6, 0, {0});
    Quad(0, 0, 16, 16, 0.5f, 0xFF00FF00);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(At(kTarget, x, y), x < 8 ? 0xFF00FF00u : 0u) << x << "," << y;
}

// A bound plane is tested and written only under one of the block's
// stencil enables (7.01 bit 17, 22.27 bit 4, 7.04 bits 16-17): without them
// a NEVER test that would replace every value draws everything and leaves
// the plane as it was.
TEST_F(FragmentOpsTest, TheStencilEnableDecidesWhetherABoundPlaneCounts)
{
    const struct {
        const char *name;
        bool blockForm, registerForm;
        uint32_t levelTwo; // 7.04 bits 16-17
        bool tested;
    } cases[] = {
        {"no enable", false, false, 0, false},
        {"22.27 bit 4", true, false, 0, true},
        {"7.01 bit 17", false, true, 0, true},
        {"7.04 bit 16", false, false, 1, true},
        {"7.04 bit 17", false, false, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(Local(kTarget), 0, kW * kH * 4);
        BindStencil(c.blockForm);
        Regs(7, 1, {9u << 1 | 9u << 9 | (c.registerForm ? 1u << 17 : 0u)});
        Regs(7, 4, {c.levelTwo << 16});
        Regs(7, 2, {StencilWord(0, 2, 0, 0), StencilWord(0, 2, 0, 0)}); // never, replace on fail
        Quad(0, 0, 16, 16, 0.5f, 0xFF0000FF);
        uint32_t drawn = 0, marked = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                drawn += At(kTarget, x, y) == 0xFF0000FFu;
        for (uint32_t i = 0; i < 16384; ++i)
            marked += Local(kStencil)[i] == 9;
        EXPECT_EQ(drawn, c.tested ? 0u : 256u);
        EXPECT_EQ(marked, c.tested ? 256u : 0u);
    }
}

TEST_F(FragmentOpsTest, StencilOperationsFollowTheTestsOutcome)
{
    BindStencil();
    Regs(7, 2, {StencilWord(7, 0, 0, 0), StencilWord(7, 0, 0, 0)});
    BindDepth(2); // LESS
    Quad(0, 0, 16, 16, 0.5f, 0xFF000001); // depth 0.5 everywhere
    // Incrementing where depth fails (z 0.75, left half), inverting where it
    // passes (0.25, right half).
    Regs(7, 1, {0});
    Regs(7, 2, {StencilWord(7, 1, 3, 5), StencilWord(7, 1, 3, 5)});
    Quad(0, 0, 8, 16, 0.75f, 0xFF000002);
    Quad(8, 0, 16, 16, 0.25f, 0xFF000003);
    EXPECT_EQ(At(kTarget, 0, 0), 0xFF000001u) << "the depth-fail quad wrote no colour";
    EXPECT_EQ(At(kTarget, 15, 0), 0xFF000003u);
    // Left now holds 1, right 255: an EQUAL test against each, every depth
    // passing.
    Regs(6, 0, {(8 - 1) << 1});
    const auto equalTo = [&](uint32_t ref, uint32_t argb) {
        Regs(7, 1, {ref << 1 | ref << 9});
        Regs(7, 2, {StencilWord(2, 0, 0, 0), StencilWord(2, 0, 0, 0)});
        Quad(0, 0, 16, 16, 0.0f, argb);
    };
    equalTo(1, 0xFF000010);
    EXPECT_EQ(At(kTarget, 0, 0), 0xFF000010u);
    EXPECT_EQ(At(kTarget, 15, 0), 0xFF000003u);
    equalTo(255, 0xFF000020);
    EXPECT_EQ(At(kTarget, 0, 0), 0xFF000010u);
    EXPECT_EQ(At(kTarget, 15, 0), 0xFF000020u);
    // A never test runs the fail operation (zero) and draws nothing.
    Regs(7, 2, {StencilWord(0, 1, 0, 0), StencilWord(0, 1, 0, 0)});
    Quad(0, 0, 16, 16, 0.0f, 0xFF000030);
    EXPECT_EQ(At(kTarget, 0, 0), 0xFF000010u);
    equalTo(0, 0xFF000040);
    EXPECT_EQ(At(kTarget, 0, 0), 0xFF000040u);
    EXPECT_EQ(At(kTarget, 15, 0), 0xFF000040u);
}

TEST_F(FragmentOpsTest, LogicOperationsApplyToThePackedElement)
{
    const struct {
        uint32_t op, stored, drawn, expected;
    } cases[] = {
        {6, 0x00FF00FF, 0xFFFFFFFF, 0xFF00FF00}, // xor
        {1, 0x0F0F0F0F, 0xFF00FF00, 0x0F000F00}, // and
        {12, 0, 0x12345678, 0xEDCBA987},         // copy inverted
        {5, 0x11223344, 0xFFFFFFFF, 0x11223344}, // no-op
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                std::memcpy(Local(kTarget + (y * kW + x) * 4), &c.stored, 4);
        Regs(22, 105, {1 | 80 << 1 | 0xF << 10 | 1 << 14 | 1 << 22 | 1 << 16});
        Regs(22, 2, {c.op << 26 | 1 | 1 << 5 | 1 << 13 | 1 << 18}); // blending on too: the operation wins
        Quad(0, 0, 16, 16, 0.5f, c.drawn);
        EXPECT_EQ(At(kTarget, 3, 3), c.expected);
    }
    // Without both control bits the word's operation is ignored.
    Regs(22, 105, {1 | 80 << 1 | 0xF << 10 | 1 << 14});
    Regs(22, 2, {6u << 26});
    Quad(0, 0, 16, 16, 0.5f, 0xFF123456);
    EXPECT_EQ(At(kTarget, 3, 3), 0xFF123456u);
}

TEST_F(FragmentOpsTest, DiscardAndColourWriteSwitches)
{
    BindDepth(2);
    Regs(6, 0, {(2 - 1) << 1 | 1 << 16});
    Quad(0, 0, 16, 16, 0.5f, 0xFFFFFFFF);
    EXPECT_TRUE(Painted().empty()) << "every fragment discarded";
    uint32_t depth;
    std::memcpy(&depth, Local(kDepth), 4);
    EXPECT_EQ(depth & 0xFFFFFF, 0xFFFFFFu) << "and no depth written";
    Regs(6, 0, {(2 - 1) << 1});
    Regs(7, 0, {1 << 10 | 1 << 20});
    Quad(0, 0, 16, 16, 0.5f, 0xFFFFFFFF);
    EXPECT_TRUE(Painted().empty()) << "colour writes off";
    std::memcpy(&depth, Local(kDepth), 4);
    EXPECT_NE(depth & 0xFFFFFF, 0xFFFFFFu) << "depth still written";
    Regs(7, 0, {1 << 20});
    Quad(0, 0, 16, 16, 0.75f, 0xFFFFFFFF);
    EXPECT_TRUE(Painted().empty()) << "behind the depth the switched-off draw wrote";
}

TEST_F(FragmentOpsTest, AReversedRangeNeedsItsBitAndOffsetsMoveDepth)
{
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    BindDepth(2);
    Regs(3, 64, {bits(1.0f)});
    Regs(3, 80, {bits(0.0f)});
    // Without bit 5 the range is (0, 1): z 0.25 lands at 0.25.
    Quad(0, 0, 16, 16, 0.25f, 0xFF000001);
    uint32_t depth;
    std::memcpy(&depth, Local(kDepth), 4);
    EXPECT_NEAR(double(depth & 0xFFFFFF) / 16777215.0, 0.25, 1e-6);
    std::memset(Local(kDepth), 0xFF, 16384);
    Regs(3, 165, {1 << 5});
    Quad(0, 0, 16, 16, 0.25f, 0xFF000002);
    std::memcpy(&depth, Local(kDepth), 4);
    EXPECT_NEAR(double(depth & 0xFFFFFF) / 16777215.0, 0.75, 1e-6) << "reversed: 1 - z";
    Regs(3, 165, {0});
    Regs(3, 64, {bits(0.0f)});
    Regs(3, 80, {bits(1.0f)});
    // A polygon offset of front faces (the default bit 8: clockwise fronts).
    std::memset(Local(kDepth), 0xFF, 16384);
    Quad(0, 0, 16, 16, 0.5f, 0xFF000003);
    Regs(4, 0, {1u << 20});
    Regs(4, 5, {bits(0.125f), bits(0.0f)});
    Quad(0, 0, 16, 16, 0.45f, 0xFF000004); // 0.575 with the offset: behind
    EXPECT_EQ(At(kTarget, 5, 5), 0xFF000003u);
    Regs(4, 5, {bits(-0.125f), bits(0.0f)});
    Quad(0, 0, 16, 16, 0.55f, 0xFF000005); // 0.425: in front
    EXPECT_EQ(At(kTarget, 5, 5), 0xFF000005u);
    Regs(4, 0, {1u << 19}); // back faces only: the quad is a front face
    Quad(0, 0, 16, 16, 0.5f, 0xFF000006); // 0.5 is behind 0.425
    EXPECT_EQ(At(kTarget, 5, 5), 0xFF000005u);
}

// 3.165 bit 10: the clip volume keeps -w <= z <= w and z/w in [-1, 1] maps
// onto the depth range, n + (z/w + 1) / 2 x (f - n); clear, z/w < 0 is cut
// away and z/w maps as it is. A quad whose z runs from -3 at its left edge
// to 1 at its right is cut where z/w = -1 (or 0) crosses it; every pixel
// kept holds the depth its z gives.
TEST_F(FragmentOpsTest, SymmetricDepthClipsAtMinusWAndMapsOntoTheRange)
{
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    constexpr double n = 0.2, f = 0.6;
    for (const bool symmetric : {false, true}) {
        SCOPED_TRACE(symmetric ? "bit 10 set" : "bit 10 clear");
        std::memset(Local(kTarget), 0, 0x10000);
        BindDepth(8); // always
        Regs(3, 64, {bits(float(n))});
        Regs(3, 80, {bits(float(f))});
        Regs(3, 165, {symmetric ? 1u << 10 : 0u});
        const V a{0, 0, -3, 1, 0xFF0000FF}, b{16, 0, 1, 1, 0xFF0000FF}, c{16, 16, 1, 1, 0xFF0000FF},
            d{0, 16, -3, 1, 0xFF0000FF};
        Vertices({a, b, c, a, c, d});
        Draw(4, 6);
        const double low = symmetric ? -1.0 : 0.0;
        uint32_t checked = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                const double z = -3.0 + 4.0 * (x + 0.5) / 16.0;
                if (std::fabs(z - low) < 0.2)
                    continue; // the cut's own pixel
                const bool kept = z > low;
                EXPECT_EQ(At(kTarget, x, y) != 0, kept) << x << "," << y << " z " << z;
                if (!kept)
                    continue;
                uint32_t depth;
                std::memcpy(&depth, Local(kDepth + simhw::TiledOffset(simhw::kTileRowBytes, 4, x, y)), 4);
                const double want = n + (f - n) * (symmetric ? (z + 1) / 2 : z);
                EXPECT_NEAR(double(depth & 0xFFFFFF) / 16777215.0, want, 1e-5) << x << "," << y;
                checked++;
            }
        EXPECT_GT(checked, 16u);
        EXPECT_GT(LastDraw().clipped, 0u) << "the quad is cut";
    }
}

TEST_F(Engine3dTest, TiledTargetTakesTheTwoDimensionalAddressing)
{
    Regs(22, 113, {0}); // tiled
    Regs(22, 39, {kW}); // width in elements: one 256-byte tile row
    std::memset(Local(kLinear), 0, 0x10000);
    Vertices({A, B, C});
    Draw(4, 3);
    // Read it back through the 2D engine's tiled-to-linear copy.
    Port({0x11CCB100, kLinear, 80u << 16 | kW * 4, kTarget, (1u << 8 | 80) << 16 | 256, 0, 0, kH << 13 | kW});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(Painted(kLinear), Covered(A, B, C));
}

TEST_F(Engine3dTest, ConstantsComeFromTheStagePages)
{
    // Pixel colour = constant 3 of page 0 (a repeat walks its components).
    Code(kPixelCode, {Word(kMov).dst(Temp, 0).src0(Const, 3).constant(1, 0).repeat(3), End()});
    const float page[16][4] = {{0}, {0}, {0}, {1.0f, 0.0f, 0.5f, 1.0f}};
    std::memcpy(Local(kConstants), page, sizeof page);
    Regs(13, 52, {kConstants});
    Vertices({A, B, C});
    Draw(4, 3);
    EXPECT_EQ(At(kTarget, 10, 5), 0xFFFF0080u);
}

TEST_F(Engine3dTest, PerspectiveCorrectInterpolation)
{
    // One edge far (w = 4), the others near (w = 1): the colour of a pixel
    // is the perspective-correct mix, not the screen-space one.
    const V a{0, 0, 0.5f, 1, 0xFF000000}, b{16, 0, 0.5f, 4, 0xFFFF0000}, c{0, 16, 0.5f, 1, 0xFF000000};
    Vertices({a, b, c});
    Draw(4, 3);
    // Pixel (7, 0): its screen-space weights, then the division by w.
    const double px = 7.5, py = 0.5;
    const double sb = px / 16.0, sc = py / 16.0, sa = 1.0 - sb - sc;
    const double red = (sb * 1.0 / 4.0) / (sa * 1.0 + sb / 4.0 + sc * 1.0);
    EXPECT_NEAR(static_cast<int>((At(kTarget, 7, 0) >> 16) & 0xFF), std::lround(red * 255.0), 1);
}

// A position without the perspective bit arrives screen-linear, undivided,
// and a constant one as the first vertex's value: the program reads them
// as they are.
TEST_F(Engine3dTest, PositionsWithoutThePerspectiveBitArriveAsTheyAre)
{
    Code(kPixelCode, {End()}); // the input is the colour as it arrives
    const V a{0, 0, 0.5f, 1, 0xFF000000}, b{16, 0, 0.5f, 4, 0xFFFF0000}, c{0, 16, 0.5f, 2, 0xFF0000FF};
    const double px = 7.5, py = 0.5;
    const double sb = px / 16.0, sc = py / 16.0;
    for (uint32_t constant : {0u, 1u}) {
        const uint32_t control = kIdentity | constant;
        SCOPED_TRACE(constant);
        Regs(8, 1, {control});
        Vertices({a, b, c});
        Draw(4, 3);
        const uint32_t pixel = At(kTarget, 7, 0);
        // Screen-linear: red sb, blue sc; constant: the first vertex's black.
        EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), constant ? 0 : std::lround(sb * 255.0), 1);
        EXPECT_NEAR(static_cast<int>(pixel & 0xFF), constant ? 0 : std::lround(sc * 255.0), 1);
    }
}

// The colour of a written target comes from the temporary register the
// pixel output list names, after the depth and coverage entries that
// 22.00 bits 2 and 0 put first; the inputs arrive where the routing field
// says, in temporaries. A second routed position carries 1/w itself (a
// constant-one position with the perspective bit), for the program's own
// division.
TEST_F(Engine3dTest, InputsArriveInTemporariesAndTheOutputListNamesTheColour)
{
    const V a{0, 0, 0.5f, 1, 0xFF000000}, b{16, 0, 0.5f, 4, 0xFFFF0000}, c{0, 16, 0.5f, 1, 0xFF000000};
    const double px = 7.5, py = 0.5;
    const double sb = px / 16.0, sc = py / 16.0, sa = 1.0 - sb - sc;
    const double red = (sb * 1.0 / 4.0) / (sa * 1.0 + sb / 4.0 + sc * 1.0);
    // The colour position lands in register 3; the divisor position (all
    // ones, perspective) in register 5, counted from 16 (word bit 30).
    Regs(10, 72, {2u << 20});
    Regs(10, 74, {1});
    Regs(11, 46, {0x2F2E2D2C, 0x67262524});
    Regs(8, 2, {5u << 2 | 5u << 5 | 5u << 8 | 5u << 11 | 2});
    struct Case {
        uint32_t control, list, colour;
    } cases[] = {{0, 12, 12}, {4, 7 | 12 << 8, 12}, {5, 7 | 6 << 8 | 20 << 16, 20}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.colour);
        Regs(22, 0, {k.control});
        Regs(13, 6, {k.list});
        // colour = input / (1/w): the reciprocal of register 5, then the
        // multiply of input register 3 into the listed register.
        Code(kPixelCode,
             {Word(kRcp).dst(Temp, 40).src0(Temp, 20).repeat(3),
              Word(kFmul).dst(Temp, 4 * k.colour).src0(Temp, 12).src1(Temp, 40).repeat(3), End()});
        std::memset(Local(kTarget), 0, 0x10000);
        Vertices({a, b, c});
        Draw(4, 3);
        EXPECT_NEAR(static_cast<int>((At(kTarget, 7, 0) >> 16) & 0xFF), std::lround(red * 255.0), 1);
    }
    // A second written target takes the list's next entry: here the input
    // as it arrives, undivided (attribute x 1/w).
    Regs(22, 32, {kLinear});
    Regs(22, 40, {kW * 4 / 64});
    Regs(22, 114, {1u << 29});
    Regs(22, 106, {1 | 80 << 1 | 0xF << 10});
    Regs(22, 0, {0});
    Regs(13, 6, {12 | 20 << 8});
    Code(kPixelCode, {Word(kRcp).dst(Temp, 40).src0(Temp, 20).repeat(3),
                      Word(kFmul).dst(Temp, 48).src0(Temp, 12).src1(Temp, 40).repeat(3),
                      Word(kMov).dst(Temp, 80).src0(Temp, 12).repeat(3), End()});
    std::memset(Local(kTarget), 0, 0x10000);
    std::memset(Local(kLinear), 0, 0x10000);
    Vertices({a, b, c});
    Draw(4, 3);
    EXPECT_NEAR(static_cast<int>((At(kTarget, 7, 0) >> 16) & 0xFF), std::lround(red * 255.0), 1);
    EXPECT_NEAR(static_cast<int>((At(kLinear, 7, 0) >> 16) & 0xFF), std::lround(sb / 4.0 * 255.0), 1);
}

// Reg 11.4E's bit 15 has the engine fill the primitive's number (an integer,
// counted from 0 in the draw) into the pixel input component its bits 8-14
// name, as 4 x position + component, where that component's routing field
// lands. Three separate triangles of one list; the program makes red
// 0.25 x the number.
TEST_F(Engine3dTest, TheSpecialInputTakesThePrimitivesNumber)
{
    struct Case {
        const char *what;
        uint32_t special, fields; // reg 11.4E, position 1's routing fields
        bool filled;
    } cases[] = {
        {"position 1 component x", 1u << 15 | 4u << 8, 0x24, true},
        {"position 1 component z", 1u << 15 | 6u << 8, 0x24u << 16, true},
        {"the component another field names", 1u << 15 | 5u << 8, 0x24, false},
        {"bit 15 clear", 4u << 8, 0x24, false},
    };
    // temp 0.x = float(temp 1.x) x c0.x, temp 0.yzw = c0.yzw
    Code(kPixelCode, {Word(0xC2031328u).dst(Temp, 0).src0(Temp, 4),
                      Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Const, 0).constant(2, 0),
                      Word(kMov).dst(Temp, 1).src0(Const, 0).constant(1, 1).repeat(2), End()});
    const float page[4] = {0.25f, 0.0f, 0.0f, 1.0f};
    std::memcpy(Local(kConstants), page, sizeof page);
    Regs(13, 52, {kConstants});
    Regs(10, 72, {2u << 20});
    Regs(8, 2, {4u << 2 | 4u << 5 | 4u << 8 | 4u << 11 | 1}); // zeros, constant over the primitive
    const V ts[3][3] = {{{1, 1, 0.5f, 1, 0}, {7, 1, 0.5f, 1, 0}, {1, 7, 0.5f, 1, 0}},
                        {{9, 1, 0.5f, 1, 0}, {15, 1, 0.5f, 1, 0}, {9, 7, 0.5f, 1, 0}},
                        {{1, 9, 0.5f, 1, 0}, {7, 9, 0.5f, 1, 0}, {1, 15, 0.5f, 1, 0}}};
    Vertices({ts[0][0], ts[0][1], ts[0][2], ts[1][0], ts[1][1], ts[1][2], ts[2][0], ts[2][1], ts[2][2]});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Regs(11, 46 + 1, {k.fields});
        Regs(11, 78, {k.special});
        std::memset(Local(kTarget), 0, 0x10000);
        Draw(4, 9);
        for (uint32_t t = 0; t < 3; t++)
            for (const Pixel &p : Covered(ts[t][0], ts[t][1], ts[t][2])) {
                const uint32_t red = k.filled ? uint32_t(std::lround(0.25 * t * 255.0)) : 0;
                ASSERT_EQ(At(kTarget, p.first, p.second), 0xFF000000u | red << 16)
                    << "triangle " << t << " at " << p.first << "," << p.second;
            }
    }
    Regs(11, 78, {0});
}

// The draw family 0x88: each form against its 0x08 twin on the same state,
// pixel for pixel.
struct FamilyCase {
    const char *name;
    uint32_t topology; // 4 list, 5 strip
    uint32_t kind;     // 3 none, 5 and 6 fetched, 1 and 2 inline
    std::vector<uint32_t> indices;
};

class DrawFamilyTest : public Engine3dTest, public ::testing::WithParamInterface<FamilyCase>
{
  protected:
    std::vector<uint8_t> Frame() { return {Local(kTarget), Local(kTarget) + kW * kH * 4}; }
};

TEST_P(DrawFamilyTest, DrawsThePixelsOfItsTwin)
{
    const FamilyCase &c = GetParam();
    // Distinct colours per vertex, so a wrong index shows.
    Vertices({{1.5f, 1.5f, 0.5f, 1, 0xFF2040C0}, {13.5f, 1.5f, 0.5f, 1, 0xFF40C020},
              {13.5f, 13.5f, 0.5f, 1, 0xFFC02040}, {1.5f, 13.5f, 0.5f, 1, 0xFF808080}});
    const uint32_t n = static_cast<uint32_t>(c.kind == 3 ? (c.topology == 4 ? 3 : 4) : c.indices.size());
    const uint32_t size = c.kind == 1 || c.kind == 5 ? 2 : 4;
    // The twin: the 0x08 form with the indices in the index buffer.
    for (uint32_t k = 0; k < c.indices.size(); ++k)
        std::memcpy(Local(kIndices + 64 + k * size), &c.indices[k], size);
    Regs(23, 3, {kIndices});
    Regs(23, 104, {kIndices + 64 + n * size - 1});
    const uint32_t twinFormat = c.kind == 3 ? 3 : size == 2 ? 5 : 6;
    Regs(23, 0, {size});
    Draw(c.topology, n, twinFormat, twinFormat == 3 ? 0 : 64 / size);
    const std::vector<uint8_t> twin = Frame();
    ASSERT_GT(LastDraw().pixelsWritten, 0u);
    std::memset(Local(kTarget), 0, kW * kH * 4);
    // The family: fetched indices start at the byte offset in 23:0.
    Regs(23, 0, {64});
    if (c.kind == 1 || c.kind == 2) {
        std::vector<uint32_t> p{0x88000000u | c.topology << 22 | n << 5 | c.kind << 2};
        if (c.kind == 2)
            p.insert(p.end(), c.indices.begin(), c.indices.end());
        else
            for (uint32_t k = 0; k < n; k += 2)
                p.push_back(c.indices[k] | (k + 1 < n ? c.indices[k + 1] << 16 : 0xBEEFu << 16));
        Port(p);
    } else {
        Port({0x88000001u | c.topology << 22 | c.kind << 2, 0, n, 1});
    }
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_TRUE(LastDraw().family);
    EXPECT_EQ(LastDraw().count, n);
    EXPECT_EQ(LastDraw().outOfRangeReads, 0u);
    EXPECT_EQ(Frame(), twin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawFamilyTest,
    ::testing::Values(FamilyCase{"ListNoIndices", 4, 3, {}}, FamilyCase{"StripNoIndices", 5, 3, {}},
                      FamilyCase{"List16Fetched", 4, 5, {2, 3, 0}}, FamilyCase{"List32Fetched", 4, 6, {0, 1, 2, 0, 2, 3}},
                      FamilyCase{"Strip16Fetched", 5, 5, {1, 2, 0, 3}},
                      FamilyCase{"List16InlineOdd", 4, 1, {2, 3, 0}},
                      FamilyCase{"List16InlineEven", 4, 1, {0, 1, 2, 0, 2, 3}},
                      FamilyCase{"Strip32Inline", 5, 2, {1, 2, 0, 3}}),
    [](const ::testing::TestParamInfo<FamilyCase> &i) { return std::string(i.param.name); });

TEST_F(Engine3dTest, TheFamilysStartInstanceComesBeforeTheStepRate)
{
    // Input 1 instanced from stream 1 at step rate 2: instance i reads
    // colour element (start + i) / 2.
    Vertices({A, B, C});
    const uint32_t colours[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    std::memcpy(Local(kVertices + 0x800), colours, sizeof colours);
    const uint32_t w0 = 2u | 1u << 11, w1 = 80u | 1u << 8 | 1u << 11 | 1u << 12;
    Regs(23, 8, {w0 | w1 << 16});
    Regs(23, 16, {0, 0});
    Regs(23, 32, {1, 2});
    Regs(23, 49, {kVertices + 0x800});
    Regs(23, 89, {kVertices + 0x800 + sizeof colours - 1});
    Regs(23, 65, {0});
    Regs(23, 80, {(20u | 0x8000u) | (4u | 0x8000u) << 16});
    for (uint32_t start : {0u, 5u}) {
        std::memset(Local(kTarget), 0, kW * kH * 4);
        Regs(23, 1, {start});
        Port({0x88000001u | 4 << 22 | 3 << 2, 0, 3, 1});
        ASSERT_TRUE(engine_->RunUntilIdle());
        EXPECT_EQ(LastDraw().startInstance, start);
        EXPECT_EQ(At(kTarget, 10, 3), colours[start / 2]) << "start instance " << start;
    }
    // The 0x08 form has no start instance: 23:1 stays without effect.
    std::memset(Local(kTarget), 0, kW * kH * 4);
    Draw(4, 3);
    EXPECT_EQ(At(kTarget, 10, 3), colours[0]);
}

TEST_F(Engine3dTest, TheFamilysAdjacencyTopologiesAreRecordedNotDrawn)
{
    Vertices({A, B, C, D, A, C});
    for (uint32_t topology : {9u, 10u, 11u, 12u})
        Port({0x88000001u | topology << 22 | 3 << 2, 0, 6, 1});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_TRUE(Painted().empty());
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 4u);
    EXPECT_EQ(LastDraw().primitiveClass, 12u);
    EXPECT_FALSE(LastDraw().drawn);
}

TEST_F(Engine3dTest, FamilyIndexReadsStayInsideTheIndexBuffer)
{
    Vertices({A, B, C, D});
    const uint16_t i16[] = {0, 1, 2, 0, 2, 3};
    std::memcpy(Local(kIndices + 8), i16, sizeof i16);
    Regs(23, 3, {kIndices});
    Regs(23, 104, {kIndices + 8 + 6 - 1}); // the first triangle's indices only
    Regs(23, 0, {8});
    Port({0x88000001u | 4 << 22 | 5 << 2, 0, 6, 1});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(LastDraw().outOfRangeReads, 3u);
    EXPECT_EQ(Painted(), Covered(A, B, C));
}

TEST_F(Engine3dTest, PointsAndLinesAreRecordedNotDrawn)
{
    Vertices({A, B, C});
    Draw(1, 3);
    Draw(2, 2);
    EXPECT_TRUE(Painted().empty());
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    EXPECT_FALSE(LastDraw().drawn);
    EXPECT_EQ(LastDraw().primitiveClass, 2u);
}

// The fetch record of a family draw looks at its first vertices only: a
// huge count whose indices all lie outside the index range ends at once.
TEST_F(Engine3dTest, FetchRecordOfAHugeDrawLooksAtItsFirstVerticesOnly)
{
    Vertices({A, B, C});
    Regs(23, 3, {0});
    Regs(23, 104, {0});
    Regs(23, 0, {0});
    Port({0x88000001u | 1u << 22 | 5u << 2, 0, 0xFFFFFFF0u, 1}); // points: recorded, not drawn
    engine_->RunUntilIdle();
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_EQ(LastDraw().count, 0xFFFFFFF0u);
    EXPECT_TRUE(LastDraw().fetched.empty());
    engine_->ClearFaults();
}

TEST_F(Engine3dTest, ShaderFaultStopsTheEngine)
{
    Code(kPixelCode, {Word(kB).condition(7).offset(-1)}); // a branch before the code
    Vertices({A, B, C});
    Port({0x08000001u | 4 << 22 | 3 << 2, 0, 3, 1});
    EXPECT_FALSE(engine_->RunUntilIdle());
    ASSERT_EQ(engine_->Faults().size(), 1u);
    EXPECT_NE(engine_->Faults()[0].reason.find("pixel program: program counter outside the code"),
              std::string::npos);
    engine_->ClearFaults();
}

// The clear draw fills its rectangle with the clear value only when the
// clear-value source is selected; without it the word is a pass draw of the
// pass program and nothing is written.
TEST_F(Engine3dTest, TheClearDrawFillsItsRectangleOnlyFromTheClearValues)
{
    Regs(5, 1, {2u << 16 | 3});  // top 2, left 3
    Regs(5, 2, {4u << 16 | 5});  // 4 rows of 5
    Regs(22, 73, {0xFF112233, 0, 0, 0});
    Regs(7, 0, {0x8000});
    Port({0xD4401001});
    EXPECT_TRUE(Painted().empty());
    ASSERT_EQ(engine_->ThreeD().ClearDrawRecords().size(), 1u);
    EXPECT_TRUE(engine_->ThreeD().ClearDrawRecords().back().pass);

    Regs(7, 0, {0xC2000 | 0x8000});
    Port({0xD4401001});
    std::set<Pixel> want;
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 8; ++x)
            want.insert({x, y});
    EXPECT_EQ(Painted(), want);
    for (const Pixel &p : want)
        EXPECT_EQ(At(kTarget, p.first, p.second), 0xFF112233u) << p.first << "," << p.second;
    EXPECT_EQ(engine_->ThreeD().ClearDrawRecords().back().pixelsWritten, want.size());
}

// A packed 4:2:2 target (YUY2) clears by pairs: each pixel of the rectangle
// writes its luma, an even one also its pair's chroma; the pixels beside the
// rectangle keep theirs, even inside a pair the rectangle cuts.
TEST_F(Engine3dTest, TheClearDrawOfAPackedYuvTargetWritesLumaPerPixelAndChromaPerPair)
{
    std::memset(Local(kTarget), 0xAA, 2 * 64 * 4);
    Regs(22, 105, {1 | 69 << 1 | 0xF << 10});
    Regs(22, 39, {1}); // 64 bytes a row
    Regs(5, 1, {1u << 16 | 3}); // top 1, left 3
    Regs(5, 2, {2u << 16 | 4}); // 2 rows of 4
    Regs(22, 73, {0x44332211, 0, 0, 0}); // Y0 U Y1 V
    Regs(7, 0, {0xC2000 | 0x8000});
    Port({0xD4401001});
    ASSERT_TRUE(engine_->RunUntilIdle());
    for (uint32_t y = 0; y < 4; ++y) {
        const uint8_t *row = Local(kTarget + y * 64);
        const bool inside = y == 1 || y == 2;
        // Pixels 2-7: the pair of 2 and 3, of 4 and 5, of 6 and 7.
        const uint8_t want[12] = {0xAA, 0xAA, uint8_t(inside ? 0x33 : 0xAA), 0xAA,
                                  uint8_t(inside ? 0x11 : 0xAA), uint8_t(inside ? 0x22 : 0xAA),
                                  uint8_t(inside ? 0x33 : 0xAA), uint8_t(inside ? 0x44 : 0xAA),
                                  uint8_t(inside ? 0x11 : 0xAA), uint8_t(inside ? 0x22 : 0xAA), 0xAA,
                                  uint8_t(inside ? 0x44 : 0xAA)};
        for (uint32_t b = 0; b < 12; ++b)
            EXPECT_EQ(row[4 + b], want[b]) << "row " << y << ", byte " << 4 + b;
        EXPECT_EQ(row[0], 0xAA);
        EXPECT_EQ(row[16], 0xAA);
    }
    EXPECT_EQ(engine_->ThreeD().ClearDrawRecords().back().pixelsWritten, 8u);
}

} // namespace

namespace
{

// The depth expansion runs once, at the first depth-block flush after the
// control register took its expansion form, over the pass rectangle only:
// depth into bits 0-23 of the depth surface's elements (bits 24-31 kept),
// stencil into the stencil plane's bytes. A flush without the form, a
// rewrite of the register in another form, a masked write of other bits and
// the stencil-only form write nothing.
TEST_F(Engine3dTest, TheDepthExpansionRunsOnceWhereItWasArmed)
{
    Regs(7, 11, {kDepth >> 14});
    Regs(7, 10, {1 << 1});
    Regs(7, 6, {2});
    Regs(7, 5, {0x123456});
    Regs(7, 7, {kStencil >> 14});
    Regs(7, 8, {1 << 1});
    Regs(5, 1, {2u << 16 | 3}); // top 2, left 3
    Regs(5, 2, {4u << 16 | 5}); // 4 rows of 5
    Regs(6, 0, {1u << 19 | 0x1E});
    std::memset(Local(kDepth), 0xA5, 16384);
    std::memset(Local(kStencil), 0x3B, 16384);
    const std::vector<uint8_t> start(Local(kDepth), Local(kDepth) + 16384);
    // Elements changed and those changed to another value than the
    // expansion's: depth words, then stencil bytes (one per 1-byte element;
    // the plane's first 8 x 8 elements lie in its first 64 bytes, x in bits
    // 0-2 and y in bits 3-5).
    auto changed = [&] {
        uint32_t n = 0, wrong = 0;
        for (uint32_t i = 0; i < 16384; i += 4) {
            uint32_t word;
            std::memcpy(&word, Local(kDepth) + i, 4);
            if (std::memcmp(Local(kDepth) + i, start.data() + i, 4) != 0 && (++n, word != 0xA5123456u))
                wrong++;
        }
        uint32_t planeN = 0, planeWrong = 0;
        for (uint32_t i = 0; i < 16384; ++i) {
            const uint8_t b = Local(kStencil)[i];
            const uint32_t x = i & 7, y = (i >> 3) & 7;
            const bool inside = i < 64 && x >= 3 && x < 8 && y >= 2 && y < 6;
            if (b != 0x3B && (++planeN, b != 0x7C || !inside))
                planeWrong++;
        }
        return std::make_tuple(n, wrong, planeN, planeWrong);
    };
    const auto &records = engine_->ThreeD().DepthExpansionRecords();
    Port({0x54001C03});
    Regs(7, 4, {0x7C << 8 | 0xB0020});
    Regs(7, 4, {0x8}); // another form (depth writes) disarms
    Port({0x54001C03});
    EXPECT_EQ(changed(), std::make_tuple(0u, 0u, 0u, 0u));
    EXPECT_TRUE(records.empty());

    Regs(7, 4, {0x7C << 8 | 0xB0020});
    Regs(6, 0, {1u << 19 | 0x1E}); // a write elsewhere keeps it armed
    Port({0x54001C03});
    Port({0x54001C03});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].depth && records[0].stencil);
    EXPECT_EQ(records[0].elementsWritten, 20u);
    EXPECT_EQ(changed(), std::make_tuple(20u, 0u, 20u, 0u)) << "20 elements, depth and stencil";
    Port({0x25001C11, 0x10, 0x30}); // a masked write of other bits keeps the form in the register
    Port({0x54001C03});
    EXPECT_EQ(records.size(), 1u) << "not run again";

    Regs(7, 4, {0x4001E});
    Port({0x54001C03});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].skipped);
    EXPECT_EQ(changed(), std::make_tuple(20u, 0u, 20u, 0u));
}

// The clear draw's hierarchical depth part: every 16-byte element whose
// 8 x 8 pixels the rectangle touches takes the value in its four words, here
// across the edge of the first tile (32 elements wide); nothing else moves.
TEST_F(Engine3dTest, TheClearDrawWritesTheHierarchicalDepthElementsItTouches)
{
    Regs(6, 7, {kHiz >> 14});
    Regs(6, 8, {1 | 5u << 1}); // 40 elements wide: two tiles across
    Regs(6, 10, {0x3E800000}); // 0.25
    Regs(6, 0, {1u << 21 | 0xE});
    Regs(7, 0, {0xC2000});
    Regs(5, 1, {9u << 16 | 250}); // top 9, left 250
    Regs(5, 2, {10u << 16 | 20}); // 10 rows of 20
    std::memset(Local(kHiz), 0x6D, 2 * 16384);
    // Element (x, y): x0 at address bit 4, then y0, x1, y1, ... y4 at 13.
    auto place = [](uint32_t x, uint32_t y) {
        uint32_t at = 0;
        for (uint32_t k = 0; k < 5; ++k)
            at |= ((x >> k) & 1) << (4 + 2 * k) | ((y >> k) & 1) << (5 + 2 * k);
        return at + ((y >> 5) * 2 + (x >> 5)) * 16384;
    };
    std::vector<uint8_t> want(Local(kHiz), Local(kHiz) + 2 * 16384);
    const uint32_t value = 0x3E800000;
    for (uint32_t y = 1; y <= 2; ++y)
        for (uint32_t x = 31; x <= 33; ++x)
            for (uint32_t k = 0; k < 4; ++k)
                std::memcpy(&want[place(x, y) + 4 * k], &value, 4);
    Port({0xD4401001});
    ASSERT_EQ(engine_->ThreeD().ClearDrawRecords().size(), 1u);
    EXPECT_EQ(engine_->ThreeD().ClearDrawRecords()[0].hizElements, 6u);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), Local(kHiz)));

    Regs(6, 8, {0}); // none bound: nothing written
    std::memset(Local(kHiz), 0x6D, 2 * 16384);
    Port({0xD4401001});
    EXPECT_EQ(engine_->ThreeD().ClearDrawRecords().back().hizElements, 0u);
    EXPECT_EQ(Local(kHiz)[place(31, 1)], 0x6D);
}

// The vertex stage's texture operations: the descriptor from the stage's
// first descriptor window (block 10 register 0x78 holds its address), the
// vertex sampler's words in block 14, the level an explicit-level sample
// (SAMP_L) carries in its source's fourth component (on the device IDs
// 0x6100-0x61FF: the component after its two coordinates). The texture
// is a linear 4 x 4 of three levels, each level's rows 64 bytes apart and
// the levels one after the other; the triangle's vertices all sample one
// place, so every pixel takes that texel (or the blend of two levels).
class VertexTextureTest : public Engine3dTest
{
  protected:
    static constexpr uint32_t kTexture = 0x40000, kDescriptors = 0x30000;
    static constexpr uint32_t kSampleAtLevel = 0x80131F20;
    // Level l's texel (x, y), distinct across levels and places.
    static uint32_t Texel(uint32_t l, uint32_t x, uint32_t y)
    {
        return 0xFF000000u | (40 + 60 * l) << 16 | (10 + 50 * x) << 8 | (20 + 70 * y);
    }
    void RunCases();
    void SetUp() override
    {
        Engine3dTest::SetUp();
        // Level l: (4 >> l) rows of 64 bytes after the levels before it.
        uint32_t offset = 0;
        for (uint32_t l = 0; l < 3; ++l) {
            const uint32_t n = 4 >> l;
            for (uint32_t y = 0; y < n; ++y)
                for (uint32_t x = 0; x < n; ++x) {
                    const uint32_t t = Texel(l, x, y);
                    std::memcpy(Local(kTexture + offset + y * 64 + x * 4), &t, 4);
                }
            offset += n * 64;
        }
        // Linear, format 80, two-dimensional, 4 x 4, three levels, pitch 64.
        const uint32_t descriptor[4] = {kTexture >> 14 | 80u << 20 | 2u << 27 | 1u << 30 | 1u << 31, 4 | 4u << 16,
                                        2u << 26 | 1u << 14 | 1, 1};
        std::memcpy(Local(kDescriptors), descriptor, sizeof descriptor);
        Regs(10, 0x78, {kDescriptors});
        // The vertex program: the texel at input 1's (u, v, level) into
        // output register 1; input 1 is FLOAT4 at 16.
        Word sample(kSampleAtLevel);
        sample.src0(Temp, 4);
        sample.w |= uint64_t(8) << 39 | 3ull << 47 | 3ull << 61; // temporary 8, all four components
        Code(kVertexCode, {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3), sample.w,
                           Word(kMov).dst(Temp, 4).src0(Temp, 8).repeat(3), End()});
        Fetch(2);
        Stream(0, kVertices, 0x1000, 32);
    }
    // One triangle whose vertices sample (u, v) at 'level', the level in
    // the component the adapter reads it from (the other one 0).
    void DrawSampling(float u, float v, float level)
    {
        const uint16_t device = adapter_->Config().deviceId;
        const bool third = device >= 0x6100 && device <= 0x61FF;
        const float window[3][2] = {{1.5f, 1.5f}, {13.5f, 1.5f}, {1.5f, 13.5f}};
        for (uint32_t i = 0; i < 3; ++i) {
            const float at[8] = {(window[i][0] - kW / 2.0f) / (kW / 2.0f), (kH / 2.0f - window[i][1]) / (kH / 2.0f),
                                 0.5f, 1, u, v, third ? level : 0, third ? 0 : level};
            std::memcpy(Local(kVertices + i * 32), at, sizeof at);
        }
        Draw(4, 3);
    }
};

TEST_F(VertexTextureTest, AnExplicitLevelSampleReadsThatLevel)
{
    RunCases();
}

// The same on an adapter of the family that reads the level after the
// coordinates.
class TabledVertexTextureTest : public VertexTextureTest
{
  protected:
    void SetUp() override
    {
        config_.deviceId = 0x6122;
        VertexTextureTest::SetUp();
    }
};

TEST_F(TabledVertexTextureTest, AnExplicitLevelSampleReadsThatLevel)
{
    RunCases();
}

// The same texture kept in the split-alpha layout (descriptor word 3 bit
// 15): inside each block the low three bytes of all its elements come
// first, three by three, and their top bytes after them. The device IDs
// 0x6100-0x61FF take 256-byte blocks (the top bytes from byte 192); the
// others 128-byte blocks of two halves, the first with the top bytes at
// 0-15 and the low ones from 16, the second with the low ones from 64 and
// the top ones from 112.
class SplitVertexTextureTest : public VertexTextureTest
{
  protected:
    void SetUp() override
    {
        VertexTextureTest::SetUp();
        const bool big = adapter_->Config().deviceId >= 0x6100 && adapter_->Config().deviceId <= 0x61FF;
        std::vector<uint8_t> plain(512);
        std::memcpy(plain.data(), Local(kTexture), plain.size());
        uint8_t *split = static_cast<uint8_t *>(Local(kTexture));
        std::memset(split, 0, plain.size());
        for (uint32_t a = 0; a < plain.size(); a += 4) {
            uint32_t block, low, top;
            if (big) {
                block = a & ~255u, low = 3 * ((a & 255) / 4), top = 192 + (a & 255) / 4;
            } else {
                const uint32_t e = (a & 63) / 4;
                block = a & ~127u;
                low = (a & 64 ? 64 : 16) + 3 * e, top = (a & 64 ? 112 : 0) + e;
            }
            for (uint32_t b = 0; b < 3; ++b)
                split[block + low + b] = plain[a + b];
            split[block + top] = plain[a + 3];
        }
        uint32_t word3;
        std::memcpy(&word3, Local(kDescriptors + 12), 4);
        word3 |= 1u << 15;
        std::memcpy(Local(kDescriptors + 12), &word3, 4);
    }
};

TEST_F(SplitVertexTextureTest, AnExplicitLevelSampleReadsThatLevel)
{
    RunCases();
}

class TabledSplitVertexTextureTest : public SplitVertexTextureTest
{
  protected:
    void SetUp() override
    {
        config_.deviceId = 0x6122;
        SplitVertexTextureTest::SetUp();
    }
};

TEST_F(TabledSplitVertexTextureTest, AnExplicitLevelSampleReadsThatLevel)
{
    RunCases();
}

// A pixel quad's texture operation over the texture above as pixel texture
// unit 0: each lane samples its own texel (u = (l + 0.5) / 4, level 0) into
// temporaries 8-11, which start as a marker. Lanes whose guard fails, or that
// branched past the operation, keep the marker; the others take what a quad
// where every lane samples takes.
class QuadTextureTest : public VertexTextureTest
{
  protected:
    static constexpr uint32_t kMarker = 0x12345678, kSampleBias = 0x80131F10;
    void SetUp() override
    {
        VertexTextureTest::SetUp();
        const uint32_t descriptor[4] = {kTexture >> 14 | 80u << 20 | 2u << 27 | 1u << 30 | 1u << 31, 4 | 4u << 16,
                                        2u << 26 | 1u << 14 | 1, 1};
        Regs(17, 20, {descriptor[0], descriptor[1], descriptor[2], descriptor[3]});
        // Point filters, the nearest level, clamped; levels 0 to 15.
        Regs(17, 84, {1u << 9 | 2u << 11 | 2u << 14, 0, 0xFFC00, 0});
        ASSERT_TRUE(engine_->RunUntilIdle());
    }
    // Runs 'code' over a quad whose lanes' predicate 1 is 'on'.
    void RunQuad(const std::vector<uint64_t> &code, const bool on[4], simhw::ShaderUnit::Lane *lanes,
                 const float (*uv)[2] = nullptr)
    {
        for (uint32_t l = 0; l < 4; ++l) {
            lanes[l] = {};
            lanes[l].temp[4] = std::bit_cast<uint32_t>(uv ? uv[l][0] : (l + 0.5f) / 4);
            lanes[l].temp[5] = std::bit_cast<uint32_t>(uv ? uv[l][1] : 0.3f);
            for (uint32_t c = 0; c < 4; ++c)
                lanes[l].temp[8 + c] = kMarker;
            lanes[l].predicate[1] = on[l];
        }
        simhw::ShaderUnit unit(
            [&code](uint32_t p, uint64_t *w) {
                if (p >= code.size())
                    return false;
                *w = code[p];
                return true;
            },
            [](uint32_t, uint32_t, uint32_t *w) {
                *w = 0;
                return true;
            });
        simhw::Engine3D &e = engine_->ThreeD();
        unit.SetSampler([&e](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *ls, uint32_t n, std::string *why) {
            return e.TextureOperation(false, w, ls, n, why);
        });
        ASSERT_TRUE(unit.Run(lanes, 4)) << unit.Error();
    }
    static uint64_t Sample(uint32_t opcode = kSampleAtLevel)
    {
        Word sample(opcode);
        sample.src0(Temp, 4);
        sample.w |= uint64_t(8) << 39 | 3ull << 47 | 3ull << 61; // temporary 8, all four components
        return sample.w;
    }
};

TEST_F(QuadTextureTest, LanesThatDoNotExecuteTheSampleKeepTheirRegisters)
{
    const bool all[4] = {true, true, true, true};
    simhw::ShaderUnit::Lane reference[4];
    RunQuad({Sample(), End()}, all, reference);
    for (uint32_t l = 0; l < 4; ++l)
        ASSERT_NE(reference[l].temp[8], kMarker) << "lane " << l << " sampled";
    ASSERT_FALSE(std::equal(reference[0].temp + 8, reference[0].temp + 12, reference[1].temp + 8))
        << "neighbouring lanes sample different texels";

    Word guarded(kSampleAtLevel);
    guarded.w = Sample();
    guarded.guard(1, false);
    const uint64_t skip = Word(kB).condition(7).guard(1, true).offset(2).w; // past the sample unless p1
    const struct {
        const char *name;
        std::vector<uint64_t> code;
    } programs[] = {{"guard", {guarded.w, End()}}, {"branch", {skip, Sample(), End()}}};
    const bool halves[][4] = {{true, false, true, false}, {false, true, false, true}, {true, true, false, false}};
    for (const auto &program : programs)
        for (const bool *on : halves) {
            SCOPED_TRACE(std::string(program.name) + " with lanes " + std::to_string(on[0]) +
                         std::to_string(on[1]) + std::to_string(on[2]) + std::to_string(on[3]));
            simhw::ShaderUnit::Lane lanes[4];
            RunQuad(program.code, on, lanes);
            for (uint32_t l = 0; l < 4; ++l)
                for (uint32_t c = 0; c < 4; ++c)
                    EXPECT_EQ(lanes[l].temp[8 + c], on[l] ? reference[l].temp[8 + c] : kMarker)
                        << "lane " << l << " component " << c;
        }
}

// A lane whose guard fails still stands at the operation and gives its
// coordinates to the quad's differences: with the right-hand column off,
// the columns' difference (two texels, level 1) still picks the level the
// executing lanes read.
TEST_F(QuadTextureTest, LanesWhoseGuardFailsStillGiveTheQuadsDifferences)
{
    const float uv[4][2] = {{0.3f, 0.3f}, {0.8f, 0.3f}, {0.3f, 0.3f}, {0.8f, 0.3f}};
    Word implicit(kSampleBias); // the bias operand (temporary 6 or 7) is 0
    implicit.w = Sample(kSampleBias);
    const bool all[4] = {true, true, true, true}, left[4] = {true, false, true, false};
    simhw::ShaderUnit::Lane reference[4], lanes[4];
    RunQuad({implicit.w, End()}, all, reference, uv);
    implicit.guard(1, false);
    RunQuad({implicit.w, End()}, left, lanes, uv);
    // Level 1's texel (0, 0) as the register holds its blue channel.
    EXPECT_EQ(std::bit_cast<float>(reference[0].temp[8 + 2]) * 255.0f, float(Texel(1, 0, 0) & 0xFF));
    for (uint32_t l : {0u, 2u})
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(lanes[l].temp[8 + c], reference[l].temp[8 + c]) << "lane " << l << " component " << c;
    for (uint32_t l : {1u, 3u})
        EXPECT_EQ(lanes[l].temp[8], kMarker) << "lane " << l;
}

void VertexTextureTest::RunCases()
{
    struct Case {
        float u, v, level;
        uint32_t mip; // sampler word 0 bits 9-10
        uint32_t expected;
    };
    const uint32_t blend = [] {
        // Level 0.5 between levels 0 and 1 at (0.6, 0.3): texels (2, 1) and (1, 0).
        uint32_t out = 0;
        for (uint32_t shift : {0u, 8u, 16u, 24u}) {
            const double a = Texel(0, 2, 1) >> shift & 0xFF, b = Texel(1, 1, 0) >> shift & 0xFF;
            out |= uint32_t(std::lround((a + b) / 2)) << shift;
        }
        return out;
    }();
    const Case cases[] = {{0.6f, 0.3f, 0, 1u << 9, Texel(0, 2, 1)},
                          {0.6f, 0.3f, 1, 1u << 9, Texel(1, 1, 0)},
                          {0.6f, 0.3f, 2, 1u << 9, Texel(2, 0, 0)},
                          {0.6f, 0.3f, 7, 1u << 9, Texel(2, 0, 0)}, // past the last level
                          {0.6f, 0.3f, 0.5f, 1u << 10, blend}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        // Point filters, the case's mip filter, clamped; levels 0 to 15.
        Regs(14, 0, {c.mip | 2u << 11 | 2u << 14, 0, 0xFFC00, 0});
        std::memset(Local(kTarget), 0, kW * kH * 4);
        DrawSampling(c.u, c.v, c.level);
        const std::set<Pixel> covered = Covered({1.5f, 1.5f, 0.5f, 1, 0}, {13.5f, 1.5f, 0.5f, 1, 0},
                                                {1.5f, 13.5f, 0.5f, 1, 0});
        ASSERT_FALSE(covered.empty());
        for (const Pixel &p : covered) {
            const uint32_t got = At(kTarget, p.first, p.second);
            for (uint32_t shift : {0u, 8u, 16u, 24u})
                ASSERT_LE(std::abs(int(got >> shift & 0xFF) - int(c.expected >> shift & 0xFF)), 1)
                    << std::hex << got << " for " << c.expected << " at " << std::dec << p.first << "," << p.second;
        }
    }
}

} // namespace

namespace
{

// One input's fetch under its modifier: the format, the modifier field
// (23/(32 + i) bits 16-31), the bytes of vertices 0 and 1, what they read
// as (register words) by the rules the register table states, and the bytes
// each element reads (the trailing components the modifier supplies are not
// read).
struct ModifierCase {
    const char *name;
    uint32_t code, modifier;
    std::vector<uint8_t> v0, v1;
    std::array<uint32_t, 4> want0, want1;
    uint32_t reads;
};

uint32_t F(double v)
{
    const float f = static_cast<float>(v);
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
template <typename T> std::vector<uint8_t> Bytes(std::initializer_list<T> values)
{
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}
constexpr double kU32 = 4294967295.0;

TEST_F(Engine3dTest, TheFetchModifierReadsAndSuppliesComponents)
{
    const ModifierCase cases[] = {
        {"signed bytes, three given", 110, 0x4004, Bytes<int8_t>({-128, 127, -1, 0x55}), Bytes<int8_t>({1, 2, 3, 4}),
         {F(-128), F(127), F(-1), F(1)}, {F(1), F(2), F(3), F(1)}, 3},
        {"unsigned bytes, one given", 110, 0xC000, Bytes<uint8_t>({200, 9, 9, 9}), Bytes<uint8_t>({7, 9, 9, 9}),
         {F(200), 0, 0, F(1)}, {F(7), 0, 0, F(1)}, 1},
        {"unsigned shorts", 108, 0x0008, Bytes<uint16_t>({65535, 1, 32768, 2}), Bytes<uint16_t>({0, 3, 4, 5}),
         {F(65535), F(1), F(32768), F(2)}, {F(0), F(3), F(4), F(5)}, 8},
        {"unsigned shorts, two given", 109, 0x0008, Bytes<uint16_t>({40000, 2}), Bytes<uint16_t>({1, 65535}),
         {F(40000), F(2), 0, F(1)}, {F(1), F(65535), 0, F(1)}, 4},
        {"signed shorts", 109, 0, Bytes<int16_t>({-2, 3}), Bytes<int16_t>({-32768, 32767}),
         {F(-2), F(3), 0, F(1)}, {F(-32768), F(32767), 0, F(1)}, 4},
        {"32-bit integers as floats", 43, 0x1, Bytes<int32_t>({-7}), Bytes<int32_t>({16777217}),
         {F(-7), 0, 0, F(1)}, {F(16777217.0), 0, 0, F(1)}, 4},
        {"normalised 32-bit integers", 4, 0x11, Bytes<int32_t>({INT32_MIN, INT32_MAX, 0, -1}),
         Bytes<int32_t>({5, -5, 1000, 1}),
         {F((2.0 * INT32_MIN + 1) / kU32), F((2.0 * INT32_MAX + 1) / kU32), F(1 / kU32), F(-1 / kU32)},
         {F(11 / kU32), F(-9 / kU32), F(2001 / kU32), F(3 / kU32)}, 16},
        {"normalised unsigned 32-bit integers", 3, 0x22, Bytes<uint32_t>({0xFFFFFFFFu, 0, 0x80000000u, 5}),
         Bytes<uint32_t>({1, 2, 3, 4}),
         {F(1.0), F(0), F(2147483648.0 / kU32), F(5 / kU32)}, {F(1 / kU32), F(2 / kU32), F(3 / kU32), F(4 / kU32)},
         16},
        {"unsigned 32-bit integers as floats", 17, 0x2, Bytes<uint32_t>({0xFFFFFFFFu, 3}), Bytes<uint32_t>({8, 9}),
         {F(4294967295.0), F(3), 0, F(1)}, {F(8), F(9), 0, F(1)}, 8},
        {"16.16 fixed point, three given", 8, 0x4040, Bytes<int32_t>({0x10000, -0x8000, 0x28000}),
         Bytes<int32_t>({1, -1, 0x7FFFFFFF}),
         {F(1), F(-0.5), F(2.5), F(1)}, {F(1 / 65536.0), F(-1 / 65536.0), F(0x7FFFFFFF / 65536.0), F(1)}, 12},
        {"16.16 fixed point, two given", 18, 0x8040, Bytes<int32_t>({0x30000, -0x10000}), Bytes<int32_t>({0, 0x4000}),
         {F(3), F(-1), 0, F(1)}, {F(0), F(0.25), 0, F(1)}, 8},
        {"integer bytes, three given", 32, 0x6000, Bytes<int8_t>({-1, 2, 3, 0x77}), Bytes<int8_t>({4, -5, 6, 0x77}),
         {0xFFFFFFFFu, 2, 3, 1}, {4, 0xFFFFFFFBu, 6, 1}, 3},
        {"normalised bytes, three given", 28, 0x4000, Bytes<uint8_t>({255, 0, 51, 7}), Bytes<uint8_t>({102, 1, 2, 3}),
         {F(1), F(0), F(51 / 255.0f), F(1)}, {F(102 / 255.0f), F(1 / 255.0f), F(2 / 255.0f), F(1)}, 3},
        {"R8_UNORM", 61, 0, Bytes<uint8_t>({51}), Bytes<uint8_t>({255}), {F(51 / 255.0f), 0, 0, F(1)},
         {F(1), 0, 0, F(1)}, 1},
        {"R8_SNORM", 63, 0, Bytes<int8_t>({-128}), Bytes<int8_t>({127}), {F(-1), 0, 0, F(1)}, {F(1), 0, 0, F(1)}, 1},
        {"R8_UINT", 62, 0, Bytes<uint8_t>({200}), Bytes<uint8_t>({1}), {200, 0, 0, 1}, {1, 0, 0, 1}, 1},
        {"R8_SINT", 64, 0, Bytes<int8_t>({-3}), Bytes<int8_t>({3}), {0xFFFFFFFDu, 0, 0, 1}, {3, 0, 0, 1}, 1},
        {"R16_FLOAT", 54, 0, Bytes<uint16_t>({0x3C00}), Bytes<uint16_t>({0xC000}), {F(1), 0, 0, F(1)},
         {F(-2), 0, 0, F(1)}, 2},
        {"R16_UNORM", 56, 0, Bytes<uint16_t>({65535}), Bytes<uint16_t>({0}), {F(1), 0, 0, F(1)}, {F(0), 0, 0, F(1)},
         2},
        {"R16_SNORM", 58, 0, Bytes<int16_t>({-32768}), Bytes<int16_t>({16384}), {F(-1), 0, 0, F(1)},
         {F(16384 / 32767.0f), 0, 0, F(1)}, 2},
        {"R16_UINT", 57, 0, Bytes<uint16_t>({65535}), Bytes<uint16_t>({2}), {65535, 0, 0, 1}, {2, 0, 0, 1}, 2},
        {"R16_SINT", 59, 0, Bytes<int16_t>({-3}), Bytes<int16_t>({300}), {0xFFFFFFFDu, 0, 0, 1}, {300, 0, 0, 1}, 2},
    };
    Vertices({A, B, C});
    constexpr uint32_t kData = kVertices + 0x800, kStride = 16;
    for (const ModifierCase &c : cases) {
        std::memset(Local(kData), 0xEE, 3 * kStride);
        std::memcpy(Local(kData), c.v0.data(), c.v0.size());
        std::memcpy(Local(kData + kStride), c.v1.data(), c.v1.size());
        std::memcpy(Local(kData + 2 * kStride), c.v1.data(), c.v1.size());
        // Input 1 from stream 1, whose range ends with the last vertex's
        // read bytes: any byte more is a read outside it.
        const uint32_t w0 = 2u | 1u << 11, w1 = c.code | 1u << 11 | 1u << 12;
        Regs(23, 8, {w0 | w1 << 16});
        Regs(23, 16, {0, 0});
        Regs(23, 32, {1, 1u | c.modifier << 16});
        Regs(23, 49, {kData});
        Regs(23, 89, {kData + 2 * kStride + c.reads - 1});
        Regs(23, 65, {0});
        Regs(23, 80, {(20u | 0x8000u) | (kStride | 0x8000u) << 16});
        Port({0x88000001u | 4 << 22 | 3 << 2, 0, 3, 1});
        ASSERT_TRUE(engine_->RunUntilIdle()) << c.name;
        const simhw::DrawRecord &d = LastDraw();
        EXPECT_EQ(d.outOfRangeReads, 0u) << c.name;
        std::array<uint32_t, 4> got[2] = {};
        uint32_t seen = 0;
        for (const simhw::DrawRecord::Fetched &f : d.fetched)
            if (f.input == 1 && f.vertex < 2) {
                std::memcpy(got[f.vertex].data(), f.words, 16);
                seen |= 1u << f.vertex;
            }
        EXPECT_EQ(seen, 3u) << c.name;
        EXPECT_EQ(got[0], c.want0) << c.name;
        EXPECT_EQ(got[1], c.want1) << c.name;
    }
    // An instanced input's word is all step rate: no modifier.
    Regs(23, 8, {(2u | 1u << 11) | (110u | 1u << 8 | 1u << 11 | 1u << 12) << 16});
    Regs(23, 32, {1, 0x40040001u});
    Regs(23, 89, {kData + 0xFF});
    std::memcpy(Local(kData), Bytes<uint8_t>({200, 1, 2, 3}).data(), 4);
    Port({0x88000001u | 4 << 22 | 3 << 2, 0, 3, 1});
    ASSERT_TRUE(engine_->RunUntilIdle());
    for (const simhw::DrawRecord::Fetched &f : LastDraw().fetched) {
        if (f.input == 1 && f.vertex == 0) {
            EXPECT_EQ((std::array<uint32_t, 4>{f.words[0], f.words[1], f.words[2], f.words[3]}),
                      (std::array<uint32_t, 4>{F(200), F(1), F(2), F(3)}));
        }
    }
}

// The declared stream-output form: each entry's components of its output
// register go packed to its target, the filled sizes count the bytes, a
// triangle that does not fit is not written (nor anything after it), and
// the rasterizer discard keeps every pixel away while the capture runs.
TEST_F(Engine3dTest, DeclaredStreamOutputPacksEntriesPerTargetAndDiscardDrawsNothing)
{
    constexpr uint32_t kSo0 = 0x30000, kSo1 = 0x34000;
    // Input 1 as FLOAT4 at offset 16: the outputs are the vertex's floats.
    Fetch(2);
    Stream(0, kVertices, 0x1000, 32);
    // Two large triangles (clip positions), then outputs 10 i + c.
    const float corner[3][2] = {{-0.9f, -0.9f}, {0.9f, -0.9f}, {-0.9f, 0.9f}};
    float data[6][8];
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 8; ++c)
            data[i][c] = c < 2 ? corner[i % 3][c] : c == 2 ? 0.5f : c == 3 ? 1.0f : float(10 * i + c);
    std::memcpy(Local(kVertices), data, sizeof data);
    std::memset(Local(kSo0), 0xEE, 0x1000);
    std::memset(Local(kSo1), 0xEE, 0x1000);
    // Entries: register 0 xyzw and register 1 x, z to target 0 (24 bytes a
    // vertex); register 1 w to target 1 (4 bytes). Target 0 holds one
    // triangle and a half.
    const uint32_t stride0 = 24, stride1 = 4;
    Regs(11, 1, {kSo0, kSo1, 0, 0});
    Regs(11, 5, {kSo0 + stride0 * 3 + stride0 * 3 / 2, kSo1 + 0x100, 0, 0});
    Regs(11, 208, {0 | 0 << 2 | 0xF << 8, 0 | 1 << 2 | 0x5 << 8, 1 | 1 << 2 | 0x8 << 8});
    Regs(11, 207, {1u << 31 | 3});
    Regs(11, 206, {1});
    Draw(4, 6);
    EXPECT_TRUE(Painted().empty()) << "the discard rasterises nothing";
    std::vector<float> want0, want1;
    for (int i = 0; i < 3; ++i) {
        for (int c : {0, 1, 2, 3, 4, 6})
            want0.push_back(data[i][c]);
        want1.push_back(data[i][7]);
    }
    std::vector<float> got0(want0.size()), got1(want1.size());
    std::memcpy(got0.data(), Local(kSo0), got0.size() * 4);
    std::memcpy(got1.data(), Local(kSo1), got1.size() * 4);
    EXPECT_EQ(got0, want0);
    EXPECT_EQ(got1, want1);
    // The second triangle did not fit target 0: neither target took it.
    EXPECT_EQ(*Local(kSo0 + stride0 * 3), 0xEE);
    EXPECT_EQ(*Local(kSo1 + stride1 * 3), 0xEE);
    EXPECT_EQ(engine_->ThreeD().StreamOutFilled(0), stride0 * 3);
    EXPECT_EQ(engine_->ThreeD().StreamOutFilled(1), stride1 * 3);
    EXPECT_EQ(engine_->ThreeD().StreamOutOverflows(0), 1u);
    EXPECT_TRUE(LastDraw().streamOutOverflow);
    // Without the discard the same draw paints.
    Regs(11, 206, {0});
    Regs(11, 207, {0});
    Vertices({A, B, C});
    Fetch(80);
    Stream(0, kVertices, 0x1000, 20);
    Draw(4, 3);
    EXPECT_FALSE(Painted().empty());
}

// A point list under the declared form: every vertex is shaded once and
// written as its own primitive, in vertex order, up to the target's end;
// without the form the point list is only recorded.
TEST_F(Engine3dTest, DeclaredStreamOutputWritesAPointListVertexByVertex)
{
    constexpr uint32_t kSo = 0x30000;
    Fetch(2);
    Stream(0, kVertices, 0x1000, 32);
    float data[5][8];
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 8; ++c)
            data[i][c] = c == 3 ? 1.0f : float(10 * i + c) / 64;
    std::memcpy(Local(kVertices), data, sizeof data);
    std::memset(Local(kSo), 0xEE, 0x400);
    // Register 0 xyzw and register 1 y: 20 bytes a vertex; room for four.
    Regs(11, 1, {kSo, 0, 0, 0});
    Regs(11, 5, {kSo + 4 * 20, 0, 0, 0});
    Regs(11, 208, {0 | 0 << 2 | 0xF << 8, 0 | 1 << 2 | 0x2 << 8});
    Regs(11, 207, {1u << 31 | 2});
    Regs(11, 206, {1});
    const uint64_t before = engine_->ThreeD().StreamOutFilled(0);
    Port({0x8840000Cu, 0, 5});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(engine_->ThreeD().StreamOutFilled(0) - before, 4u * 20);
    std::vector<float> want, got(4 * 5);
    for (int i = 0; i < 4; ++i)
        for (int c : {0, 1, 2, 3, 5})
            want.push_back(data[i][c]);
    std::memcpy(got.data(), Local(kSo), got.size() * 4);
    EXPECT_EQ(got, want);
    EXPECT_EQ(*Local(kSo + 4 * 20), 0xEE) << "the fifth vertex does not fit";
    EXPECT_TRUE(LastDraw().streamOutOverflow);
    EXPECT_EQ(LastDraw().streamOutVertices, 4u);
    EXPECT_TRUE(Painted().empty());
    // The form off: the point list is recorded and writes nothing.
    Regs(11, 207, {0});
    std::memset(Local(kSo), 0xEE, 0x400);
    Port({0x8840000Cu, 0, 5});
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(*Local(kSo), 0xEE);
    EXPECT_EQ(LastDraw().streamOutVertices, 0u);
}

// Lines under the declared form: a list's pairs, a strip's consecutive
// pairs and a loop's closing pair, each segment's two vertices written in
// order (register 0 x only: 4 bytes a vertex).
TEST_F(Engine3dTest, DeclaredStreamOutputWritesLineSegments)
{
    constexpr uint32_t kSo = 0x30000;
    Fetch(2);
    Stream(0, kVertices, 0x1000, 32);
    float data[5][8] = {};
    for (int i = 0; i < 5; ++i) {
        data[i][0] = float(i + 1) / 8;
        data[i][3] = 1.0f;
    }
    std::memcpy(Local(kVertices), data, sizeof data);
    Regs(11, 208, {0 | 0 << 2 | 0x1 << 8});
    Regs(11, 207, {1u << 31 | 1});
    Regs(11, 206, {1});
    struct Case {
        const char *name;
        uint32_t header, count;
        std::vector<int> order;
    } const cases[] = {
        {"list", 0x8880000Cu, 5, {0, 1, 2, 3}},
        {"strip", 0x8BC0000Cu, 4, {0, 1, 1, 2, 2, 3}},
        {"loop", 0x8800000Cu, 3, {0, 1, 1, 2, 2, 0}},
    };
    for (const Case &c : cases) {
        std::memset(Local(kSo), 0xEE, 0x100);
        const uint32_t filled = engine_->ThreeD().StreamOutFilled(0);
        Regs(11, 1, {kSo - filled, 0, 0, 0}); // this case's vertices from kSo on
        Regs(11, 5, {kSo + 0x100, 0, 0, 0});
        Port({c.header, 0, c.count});
        ASSERT_TRUE(engine_->RunUntilIdle()) << c.name;
        std::vector<float> want, got(c.order.size());
        for (int i : c.order)
            want.push_back(data[i][0]);
        std::memcpy(got.data(), Local(kSo), got.size() * 4);
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(*Local(kSo + uint32_t(4 * c.order.size())), 0xEE) << c.name;
        EXPECT_EQ(LastDraw().streamOutVertices, c.order.size()) << c.name;
    }
}

} // namespace
