// The draw packet emitters: their words for the documented cases, and over
// seeded counts per form (chunk boundaries included) the primitives the
// engine's decoder reads back against the GL's own expansion of the draw,
// with every emitter writing exactly its estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "context/gl_enums.h"
#include "hw/emitters.h"
#include "hw/hw_context.h"
#include "sim/command_engine.h"
#include "sim/engine_3d.h"

namespace gl_emitters_test
{

using Tri = std::array<uint32_t, 3>;

struct EmitterFixture {
    std::unique_ptr<__GlContext> gc{new __GlContext{}};
    std::unique_ptr<__GlHwContext> hw{new __GlHwContext{}};
    std::vector<uint32_t> buffer;
    std::vector<uint32_t> indices32;
    std::vector<uint16_t> indices16;
    std::vector<uint8_t> flags;

    EmitterFixture() { gc->hwProcs.slot[kGlHwContextWord] = reinterpret_cast<__GlHwProc>(hw.get()); }

    // Selects the emitter of (family, mode, group) and runs it over 'count'
    // entries; the words it wrote. A guard after the estimate must stay.
    std::vector<uint32_t> Emit(uint32_t family, uint32_t mode, uint32_t group, uint32_t count,
                               int32_t indexSize = 2, int32_t instances = 1, bool flat = false,
                               bool quadWorkaround = false)
    {
        __glHwInitDrawEmitters(family);
        __GlHwDrawParams &p = hw->drawParams;
        p.drawCount = count;
        p.drawIndexSize = indexSize;
        p.drawInstances = instances;
        p.drawFlatShade = flat;
        p.drawIndices = indexSize == 4 ? static_cast<const void *>(indices32.data())
                                       : static_cast<const void *>(indices16.data());
        p.drawEdgeFlags = flags.data();
        EXPECT_TRUE(__glHwSelectDrawEmitter(gc.get(), mode, group, quadWorkaround));
        const uint32_t estimate = __glHwEstimateDrawSize(gc.get());
        buffer.assign(estimate + 16, 0xDEADBEEF);
        p.cmdStart = p.cmdWrite = buffer.data();
        __glHwDrawEmitterOf(gc.get())(gc.get());
        const uint32_t written = uint32_t(p.cmdWrite - p.cmdStart);
        EXPECT_EQ(written, estimate) << "the estimate is the emitter's own count";
        for (uint32_t k = written; k < buffer.size(); ++k)
            EXPECT_EQ(buffer[k], 0xDEADBEEFu) << "word " << k << " past the reservation";
        return {buffer.begin(), buffer.begin() + std::min<size_t>(written, buffer.size())};
    }
};

// ---------------------------------------------------------------------------
// The documented words.

struct WordCase {
    const char *name;
    uint32_t family, mode, group, count;
    int32_t indexSize, instances;
    bool flat;
    std::vector<uint32_t> indices; // client indices (indexed groups)
    std::vector<uint8_t> flags;    // edge flags (groups 2 and 3)
    std::vector<uint32_t> words;   // expected; empty: check only the prefix below
    std::vector<uint32_t> prefix;
};

class EmitterWords : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(EmitterWords, WritesThePacket)
{
    const WordCase &c = GetParam();
    EmitterFixture f;
    f.indices32 = c.indices;
    f.indices16.assign(c.indices.begin(), c.indices.end());
    f.flags = c.flags;
    f.flags.resize(std::max<size_t>(c.count, f.flags.size()), 1);
    bool quads = c.mode == gl::GL_QUADS || c.mode == gl::GL_QUAD_STRIP;
    const std::vector<uint32_t> w =
        f.Emit(c.family, c.mode, c.group, c.count, c.indexSize, c.instances, c.flat, quads && c.group < 2);
    if (!c.words.empty()) {
        EXPECT_EQ(w, c.words);
    }
    ASSERT_GE(w.size(), c.prefix.size());
    for (size_t k = 0; k < c.prefix.size(); ++k)
        EXPECT_EQ(w[k], c.prefix[k]) << "word " << k;
}

std::vector<uint32_t> Seq(uint32_t n)
{
    std::vector<uint32_t> v(n);
    for (uint32_t k = 0; k < n; ++k)
        v[k] = k;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmitterWords,
    ::testing::Values(
        WordCase{"Points", 13, gl::GL_POINTS, 0, 10, 2, 1, false, {}, {}, {0x8840000C, 0, 10}, {}},
        WordCase{"PointsInstanced", 13, gl::GL_POINTS, 0, 10, 2, 3, false, {}, {}, {0x8840000D, 0, 10, 3}, {}},
        WordCase{"IndexedStripOf4ByteIndices", 13, gl::GL_TRIANGLE_STRIP, 1, 7, 4, 1, false, {}, {}, {0x8B40001A, 0, 7},
                 {}},
        WordCase{"Family12IndexedTrianglesFlat", 12, gl::GL_TRIANGLES, 1, 3, 2, 1, true, {}, {}, {0x89200016, 0, 3}, {}},
        WordCase{"Family12IndexedTrianglesSmooth", 12, gl::GL_TRIANGLES, 1, 3, 2, 1, false, {}, {}, {0x89000016, 0, 3},
                 {}},
        WordCase{"Family13TrianglesIgnoreFlat", 13, gl::GL_TRIANGLES, 1, 3, 2, 1, true, {}, {}, {0x89000014, 0, 3}, {}},
        WordCase{"QuadsConverted", 13, gl::GL_QUADS, 0, 8, 2, 1, false, {}, {},
                 {0x89000186, 0x00010000, 0x00000002, 0x00030002, 0x00050004, 0x00040006, 0x00070006}, {}},
        WordCase{"QuadStripConverted", 13, gl::GL_QUAD_STRIP, 0, 6, 2, 1, false, {}, {},
                 {0x89000186, 0x00010000, 0x00020003, 0x00030000, 0x00030002, 0x00040005, 0x00050002}, {}},
        WordCase{"EdgeTrianglesFamily12", 12, gl::GL_TRIANGLES, 2, 3, 2, 1, false, {}, {1, 0, 1},
                 {0x89200066, 0x80010000, 0x00000002}, {}},
        WordCase{"IndexedEdgeTriangles4Byte", 12, gl::GL_TRIANGLES, 3, 3, 4, 1, false, {10, 11, 12}, {1, 0, 1},
                 {0x8920006A, 10, 0x8000000B, 12}, {}},
        WordCase{"WrappedFan", 13, gl::GL_TRIANGLE_FAN, 0, 5, 2, 1, false, {}, {},
                 {0x25005C08, 0xFFFFFFFF, 0x8B80000E, 0, 5, 0x25005C08, 0}, {}},
        WordCase{"WrappedIndexedFanInstanced", 16, gl::GL_TRIANGLE_FAN, 1, 5, 4, 2, false, {}, {},
                 {0x25005C08, 0xFFFFFFFF, 0x8B80001B, 0, 5, 2, 0x25005C08, 0}, {}},
        WordCase{"EdgeFanIsNotWrapped", 14, gl::GL_TRIANGLE_FAN, 2, 5, 2, 1, false, {}, {}, {0x8B80000E, 0, 5}, {}},
        WordCase{"Family12FanIsNotWrapped", 12, gl::GL_TRIANGLE_FAN, 0, 5, 2, 1, false, {}, {}, {0x8B80000E, 0, 5}, {}},
        WordCase{"StripAdjacencyOf8", 13, gl::GL_TRIANGLE_STRIP_ADJACENCY, 0, 8, 2, 1, false, {}, {},
                 {0x8AC00184, 0x00010000, 0x00060002, 0x00030004, 0x00000004, 0x00050002, 0x00070006}, {}}));

// The long draws: their packet boundaries.
TEST(EmitterCuts, QuadsOf43692VerticesMakeTwoPackets)
{
    EmitterFixture f;
    const std::vector<uint32_t> w = f.Emit(13, gl::GL_QUADS, 0, 43692, 2, 1, false, true);
    ASSERT_EQ(w[0], 0x89000006u | 65532u << 5);
    const uint32_t second = 1 + 65532 / 2;
    ASSERT_EQ(w.size(), second + 1 + 3u);
    EXPECT_EQ(w[second], 0x89000006u | 6u << 5);
    EXPECT_EQ(w[second + 1], 43688u | 43689u << 16);
}

TEST(EmitterCuts, QuadStripOf21856VerticesSharesTheLastEdge)
{
    EmitterFixture f;
    const std::vector<uint32_t> w = f.Emit(13, gl::GL_QUAD_STRIP, 0, 21856, 2, 1, false, true);
    ASSERT_EQ(w[0], 0x89000006u | 65532u << 5);
    const uint32_t second = 1 + 65532 / 2;
    ASSERT_EQ(w.size(), second + 1 + 15u);
    EXPECT_EQ(w[second], 0x89000006u | 30u << 5);
    EXPECT_EQ(w[second + 1], 21844u | 21845u << 16);
}

TEST(EmitterCuts, QuadEstimatesOf43688)
{
    EmitterFixture f;
    f.indices32 = Seq(43688);
    EXPECT_EQ(f.Emit(13, gl::GL_QUADS, 0, 43688, 2, 1, false, true).size(), 1 + 10922 * 3u);
    EXPECT_EQ(f.Emit(13, gl::GL_QUADS, 1, 43688, 4, 1, false, true).size(), 1 + 10922 * 6u);
    // One more quad: a second packet of one quad.
    f.indices32 = Seq(43692);
    EXPECT_EQ(f.Emit(13, gl::GL_QUADS, 1, 43692, 4, 1, false, true).size(), 1 + 10922 * 6u + 1 + 6);
}

// ---------------------------------------------------------------------------
// Properties: the decoded primitives equal the GL's expansion.

// A triangle with its smallest rotation first (the winding kept).
Tri Canonical(Tri t)
{
    Tri best = t;
    for (int r = 1; r < 3; ++r) {
        const Tri s{t[r], t[(r + 1) % 3], t[(r + 2) % 3]};
        if (s < best)
            best = s;
    }
    return best;
}

struct Decoded {
    std::vector<Tri> triangles;                 // vertex numbers
    std::vector<std::array<uint32_t, 6>> adj;   // triangles with adjacency
    std::vector<std::pair<uint32_t, bool>> entries; // every inline entry with its no-edge bit
    uint32_t packets = 0;
    bool ok = true;
};

Decoded Decode(const std::vector<uint32_t> &w)
{
    Decoded d;
    size_t at = 0;
    while (at < w.size()) {
        simhw::FamilyDrawPacket p;
        simhw::PacketInfo info;
        if (!simhw::DecodePacket(w[at], &info) || !simhw::ReadFamilyDraw(&w[at], uint32_t(w.size() - at), &p)) {
            d.ok = false;
            return d;
        }
        ++d.packets;
        EXPECT_LE(p.count, 65535u);
        std::vector<uint32_t> e = p.entries;
        if (e.empty())
            for (uint32_t k = 0; k < p.count; ++k)
                e.push_back(p.start + k);
        for (uint32_t k = 0; k < e.size(); ++k)
            d.entries.push_back({e[k], k < p.noEdge.size() && p.noEdge[k]});
        if (p.topology == 0xB) {
            for (size_t k = 0; k + 6 <= e.size(); k += 6)
                d.adj.push_back({e[k], e[k + 1], e[k + 2], e[k + 3], e[k + 4], e[k + 5]});
        } else {
            for (const Tri &t : simhw::FamilyTriangles(p.topology, p.count))
                d.triangles.push_back(Canonical({e[t[0]], e[t[1]], e[t[2]]}));
        }
        at += info.dwords;
    }
    return d;
}

// The GL's expansion of a draw over its vertex numbers v.
std::vector<Tri> GlTriangles(uint32_t mode, const std::vector<uint32_t> &v)
{
    std::vector<Tri> out;
    const size_t n = v.size();
    switch (mode) {
    case gl::GL_TRIANGLES:
        for (size_t i = 0; i + 3 <= n; i += 3)
            out.push_back(Canonical({v[i], v[i + 1], v[i + 2]}));
        break;
    case gl::GL_QUADS:
        for (size_t i = 0; i + 4 <= n; i += 4) {
            out.push_back(Canonical({v[i], v[i + 1], v[i + 2]}));
            out.push_back(Canonical({v[i], v[i + 2], v[i + 3]}));
        }
        break;
    case gl::GL_QUAD_STRIP:
        // Quad k: 2k, 2k+1, 2k+3, 2k+2 in order.
        for (size_t k = 0; 2 * k + 4 <= n; ++k) {
            const uint32_t a = v[2 * k], b = v[2 * k + 1], c = v[2 * k + 3], d = v[2 * k + 2];
            out.push_back(Canonical({a, b, c}));
            out.push_back(Canonical({a, c, d}));
        }
        break;
    case gl::GL_POLYGON:
        for (size_t i = 1; i + 2 <= n; ++i)
            out.push_back(Canonical({v[0], v[i], v[i + 1]}));
        break;
    default:
        break;
    }
    return out;
}

// The GL's triangles of a strip with adjacency (1-based table of the
// standard), as vertex, adjacent, vertex, adjacent, vertex, adjacent.
std::vector<std::array<uint32_t, 6>> GlStripAdjacency(const std::vector<uint32_t> &v)
{
    std::vector<std::array<uint32_t, 6>> out;
    const int64_t n = int64_t(v.size());
    const int64_t t = n / 2 - 2;
    auto at = [&](int64_t oneBased) { return v[size_t(oneBased - 1)]; };
    for (int64_t i = 0; i < t; ++i) {
        int64_t p[3], a[3];
        if (t == 1) {
            p[0] = 1, p[1] = 3, p[2] = 5, a[0] = 2, a[1] = 6, a[2] = 4;
        } else if (i == 0) {
            p[0] = 1, p[1] = 3, p[2] = 5, a[0] = 2, a[1] = 7, a[2] = 4;
        } else if (i == t - 1) {
            if (i % 2)
                p[0] = 2 * i + 3, p[1] = 2 * i + 1, p[2] = 2 * i + 5, a[0] = 2 * i - 1, a[1] = 2 * i + 4,
                a[2] = 2 * i + 6;
            else
                p[0] = 2 * i + 1, p[1] = 2 * i + 3, p[2] = 2 * i + 5, a[0] = 2 * i - 1, a[1] = 2 * i + 6,
                a[2] = 2 * i + 4;
        } else {
            if (i % 2)
                p[0] = 2 * i + 3, p[1] = 2 * i + 1, p[2] = 2 * i + 5, a[0] = 2 * i - 1, a[1] = 2 * i + 4,
                a[2] = 2 * i + 7;
            else
                p[0] = 2 * i + 1, p[1] = 2 * i + 3, p[2] = 2 * i + 5, a[0] = 2 * i - 1, a[1] = 2 * i + 7,
                a[2] = 2 * i + 4;
        }
        out.push_back({at(p[0]), at(a[0]), at(p[1]), at(a[1]), at(p[2]), at(a[2])});
    }
    return out;
}

struct FormCase {
    const char *name;
    uint32_t mode, group;
    bool quadWorkaround;
    uint32_t unit;                  // counts are multiples of this
    std::vector<uint32_t> boundary; // counts at the cuts
};

class EmitterProperty : public ::testing::TestWithParam<FormCase>
{
};

TEST_P(EmitterProperty, DecodedPrimitivesAreTheGlExpansion)
{
    const FormCase &c = GetParam();
    std::mt19937 rng(0xC0FFEE ^ c.mode << 4 ^ c.group);
    std::vector<uint32_t> counts = c.boundary;
    for (int i = 0; i < 3; ++i)
        counts.push_back((std::uniform_int_distribution<uint32_t>(1, 90000)(rng) / c.unit) * c.unit);
    const bool indexed = c.group & 1, edged = c.group & 2;
    for (const uint32_t rawCount : counts) {
        const uint32_t count = std::max(rawCount, c.mode == gl::GL_TRIANGLE_STRIP_ADJACENCY ? 6u : c.unit);
        for (const int32_t size : indexed ? std::vector<int32_t>{2, 4} : std::vector<int32_t>{2}) {
            SCOPED_TRACE(::testing::Message() << "count " << count << " index size " << size);
            EmitterFixture f;
            std::vector<uint32_t> v(count);
            for (uint32_t k = 0; k < count; ++k)
                v[k] = indexed ? std::uniform_int_distribution<uint32_t>(0, size == 4 ? 200000 : 65535)(rng) : k;
            f.indices32 = v;
            f.indices16.assign(v.begin(), v.end());
            f.flags.resize(count);
            for (auto &b : f.flags)
                b = uint8_t(rng() & 1);
            const Decoded d = Decode(f.Emit(13, c.mode, c.group, count, size, 1, false, c.quadWorkaround));
            ASSERT_TRUE(d.ok) << "every word is part of a family packet";
            if (c.mode == gl::GL_TRIANGLE_STRIP_ADJACENCY) {
                EXPECT_EQ(d.adj, GlStripAdjacency(v));
                continue;
            }
            ASSERT_EQ(d.triangles, GlTriangles(c.mode, v));
            if (edged && c.mode != gl::GL_POLYGON) {
                // One entry per position, its vertex and its no-edge bit.
                ASSERT_EQ(d.entries.size(), count);
                for (uint32_t k = 0; k < count; ++k) {
                    ASSERT_EQ(d.entries[k].first, v[k]) << "entry " << k;
                    ASSERT_EQ(d.entries[k].second, f.flags[k] == 0) << "entry " << k;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EmitterProperty,
    ::testing::Values(FormCase{"Quads", gl::GL_QUADS, 0, true, 4, {4, 43688, 43692, 65536, 65540, 87376, 87380}},
                      FormCase{"IndexedQuads", gl::GL_QUADS, 1, true, 4, {4, 43688, 43692}},
                      FormCase{"QuadStrip", gl::GL_QUAD_STRIP, 0, true, 2, {4, 21846, 21848, 43690, 65536, 65538}},
                      FormCase{"IndexedQuadStrip", gl::GL_QUAD_STRIP, 1, true, 2, {4, 21846, 21848, 43690}},
                      FormCase{"EdgeTriangles", gl::GL_TRIANGLES, 2, false, 3, {3, 32766, 32769, 65535, 65538}},
                      FormCase{"IndexedEdgeTriangles", gl::GL_TRIANGLES, 3, false, 3, {3, 65535, 65538}},
                      FormCase{"EdgeQuads", gl::GL_QUADS, 2, false, 4, {4, 65532, 65536}},
                      FormCase{"IndexedEdgeQuads", gl::GL_QUADS, 3, false, 4, {4, 65532, 65536}},
                      FormCase{"EdgePolygon", gl::GL_POLYGON, 2, false, 1, {3, 65535, 65536, 131068, 131069}},
                      FormCase{"IndexedEdgePolygon", gl::GL_POLYGON, 3, false, 1, {3, 65535, 65536}},
                      FormCase{"StripAdjacency", gl::GL_TRIANGLE_STRIP_ADJACENCY, 0, false, 2,
                               {6, 8, 10, 21848, 21850, 43690}},
                      FormCase{"IndexedStripAdjacency", gl::GL_TRIANGLE_STRIP_ADJACENCY, 1, false, 2, {6, 8, 21850}}),
    [](const ::testing::TestParamInfo<FormCase> &i) { return std::string(i.param.name); });

// 16-bit entries cannot carry vertex 40,000 with its no-edge bit: the
// draw takes 32-bit entries.
TEST(EmitterEdgeFlags, Vertex40000DecodesAsItself)
{
    EmitterFixture f;
    f.indices16 = {7, 40000, 9};
    f.flags = {0, 1, 0};
    const Decoded d = Decode(f.Emit(13, gl::GL_TRIANGLES, 3, 3, 2));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[1].first, 40000u);
    EXPECT_FALSE(d.entries[1].second);
    EXPECT_TRUE(d.entries[0].second);
    EXPECT_TRUE(d.entries[2].second);
}

// A polygon past one packet: fans that restart at its first vertex, only
// the polygon's own edges visible.
TEST(EmitterEdgeFlags, LongPolygonHidesTheJoiningEdges)
{
    EmitterFixture f;
    const uint32_t n = 140000;
    f.flags.assign(n, 1);
    const std::vector<uint32_t> w = f.Emit(13, gl::GL_POLYGON, 2, n, 2);
    const Decoded d = Decode(w);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.packets, 3u);
    // Visible edges, from each packet's entry to the next one (the last to
    // the packet's first), equal the polygon's edges.
    std::vector<std::pair<uint32_t, uint32_t>> visible;
    size_t at = 0;
    while (at < w.size()) {
        simhw::FamilyDrawPacket p;
        simhw::PacketInfo info;
        ASSERT_TRUE(simhw::DecodePacket(w[at], &info));
        ASSERT_TRUE(simhw::ReadFamilyDraw(&w[at], uint32_t(w.size() - at), &p));
        for (uint32_t k = 0; k < p.count; ++k)
            if (!p.noEdge[k])
                visible.push_back({p.entries[k], p.entries[(k + 1) % p.count]});
        at += info.dwords;
    }
    std::sort(visible.begin(), visible.end());
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t k = 0; k < n; ++k)
        expected.push_back({k, (k + 1) % n});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(visible, expected);
}

TEST(EmitterTables, QuadWorkaroundSlotsAndFamilies)
{
    EmitterFixture f;
    __glHwInitDrawEmitters(13);
    EXPECT_EQ(__glHwDrawEmitters, __glHwDrawEmittersFamily13);
    EXPECT_EQ(__glHwQuadEmitters, __glHwQuadEmitterTable);
    // Under the workaround every group's quads are converted to triangles,
    // the edge flags dropped.
    f.indices16.assign(8, 0);
    for (uint32_t g = 0; g < 4; ++g)
        for (const uint32_t mode : {gl::GL_QUADS, gl::GL_QUAD_STRIP}) {
            const std::vector<uint32_t> w = f.Emit(13, mode, g, 8, 2, 1, false, true);
            EXPECT_EQ(__glHwDrawEmitterOf(f.gc.get()), __glHwQuadEmitterTable[2 * g + (mode - 7)].emit);
            EXPECT_EQ(w[0] & 0xFFE0001F, 0x89000006u) << "group " << g << " mode " << mode;
        }
    __glHwInitDrawEmitters(11);
    EXPECT_EQ(__glHwDrawEmitters, nullptr);
    EXPECT_FALSE(__glHwSelectDrawEmitter(f.gc.get(), gl::GL_TRIANGLES, 0, false));
    EXPECT_EQ(__glHwDrawEmitterOf(f.gc.get()), __glHwEmitNothing);
    EXPECT_EQ(__glHwEstimateDrawSize(f.gc.get()), 0u);
    const uint8_t codes[14] = {0x1, 0x2, 0x0, 0xF, 0x4, 0xD, 0xE, 0x7, 0x8, 0xE, 0x9, 0xA, 0xB, 0xB};
    for (uint32_t m = 0; m < 14; ++m)
        EXPECT_EQ(__glHwPrimCodes[m], codes[m]);
    // Every consecutive and index-buffer header carries its mode's code.
    for (const auto *table : {__glHwDrawEmittersFamily12, __glHwDrawEmittersFamily13})
        for (uint32_t m = 0; m < 13; ++m) {
            __glHwInitDrawEmitters(table == __glHwDrawEmittersFamily12 ? 12 : 13);
            const std::vector<uint32_t> w = f.Emit(table == __glHwDrawEmittersFamily12 ? 12 : 13, m, 0, 12);
            const uint32_t header = w[0] == kGlDrawFanWrap ? w[2] : w[0];
            EXPECT_EQ((header >> 22) & 0xF, m == gl::GL_POLYGON ? 0xEu : codes[m]) << "mode " << m;
        }
}

} // namespace gl_emitters_test
