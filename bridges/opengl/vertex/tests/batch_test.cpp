// The immediate-mode batch through a context the runtime created and made
// current: glBegin, glEnd and glFlush through the entry stubs, vertices
// through the per-vertex contract, and each batch seen where it leaves the
// front end (the validate slot of the procs in force). What was drawn is
// expanded into oriented primitives and compared with GL's own expansion of
// the Begin/End sequence, written out here.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "sim/desktop_sim.h"
#include "wgl/wgl_layer.h"

namespace gl_batch_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
void Begin(uint32_t mode)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(mode);
}
void End()
{
    Stub<void(WINAPI *)()>(kGlSlotEnd)();
}
void Flush()
{
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
}

// A primitive: 1, 2 or 3 vertex ids; lines unordered, triangles rotated to
// their smallest id (the winding kept).
struct Prim {
    std::vector<uint32_t> v;
    bool operator==(const Prim &o) const { return v == o.v; }
};
Prim MakePrim(std::vector<uint32_t> v)
{
    if (v.size() == 2 && v[0] > v[1])
        std::swap(v[0], v[1]);
    if (v.size() == 3)
        std::rotate(v.begin(), std::min_element(v.begin(), v.end()), v.end());
    return {v};
}
void PrintTo(const Prim &p, std::ostream *os)
{
    *os << "(";
    for (uint32_t id : p.v)
        *os << id << " ";
    *os << ")";
}

// GL's expansion of one primitive of mode over ids. A quad (a, b, c, d) is
// split along b-d, a quad-strip quad (a, b, d, c) of vertices a, b, c, d
// along a-d; a polygon is a fan around its first vertex.
void Expand(uint32_t mode, const std::vector<uint32_t> &ids, std::vector<Prim> *out)
{
    const size_t n = ids.size();
    auto line = [&](size_t a, size_t b) { out->push_back(MakePrim({ids[a], ids[b]})); };
    auto tri = [&](size_t a, size_t b, size_t c) { out->push_back(MakePrim({ids[a], ids[b], ids[c]})); };
    switch (mode) {
    case 0:
        for (size_t i = 0; i < n; i++)
            out->push_back(MakePrim({ids[i]}));
        break;
    case 1:
        for (size_t i = 0; i + 1 < n; i += 2)
            line(i, i + 1);
        break;
    case 2:
    case 3:
        if (n < 2)
            break;
        for (size_t i = 0; i + 1 < n; i++)
            line(i, i + 1);
        if (mode == 2)
            line(n - 1, 0);
        break;
    case 4:
        for (size_t i = 0; i + 2 < n; i += 3)
            tri(i, i + 1, i + 2);
        break;
    case 5:
        for (size_t i = 0; i + 2 < n; i++)
            if (i % 2)
                tri(i + 1, i, i + 2);
            else
                tri(i, i + 1, i + 2);
        break;
    case 6:
    case 9:
        for (size_t i = 1; i + 1 < n; i++)
            tri(0, i, i + 1);
        break;
    case 7:
        for (size_t q = 0; q + 3 < n; q += 4) {
            tri(q, q + 1, q + 3);
            tri(q + 1, q + 2, q + 3);
        }
        break;
    case 8:
        for (size_t q = 0; q + 3 < n; q += 2) {
            tri(q, q + 1, q + 3);
            tri(q, q + 3, q + 2);
        }
        break;
    default:
        break;
    }
}

struct Draw {
    uint32_t mode, count, stride, slotMask, indexCount;
    std::vector<uint32_t> ids; // vertex i's id (its x)
    std::vector<uint16_t> indices;
    std::vector<float> normalY;                       // each vertex's normal y when the batch carries normals
    std::vector<std::vector<float>> colour, position; // each vertex's, at the stream's width
    uint32_t colourComponents = 0;
};
std::vector<Draw> g_draws;

// The draw-stream descriptor the validation filled: every slot the batch
// carries (the edge flag aside) described once, each within the vertex
// buffer for every vertex drawn.
void CheckDescriptor(const __GlContext *gc, const __GlImmediateDraw &d)
{
    const __GlDrawStreams &ds = gc->draw.streams;
    const uintptr_t buffer = reinterpret_cast<uintptr_t>(gc->batch.vertexBuffer);
    uint32_t described = 0;
    ASSERT_LE(ds.record->streamCount, kGlDrawStreamCount);
    for (uint32_t k = 0; k < ds.record->streamCount; k++) {
        const __GlStream &st = ds.streams[k];
        ASSERT_LE(st.attribCount, int32_t(kGlStreamAttribCount));
        EXPECT_EQ(st.stride, int32_t(d.stride * 4)) << k;
        for (int32_t i = 0; i < st.attribCount; i++) {
            const __GlStreamAttrib &e = st.attribs[i];
            EXPECT_EQ(e.stream, k);
            EXPECT_FALSE(described & (1u << e.attrib)) << "slot " << unsigned(e.attrib) << " described twice";
            described |= 1u << e.attrib;
            const uint32_t bytes = e.type == 0x1401 ? 1 : 4;
            const uintptr_t first = st.base + e.offset;
            const uintptr_t end = first + uintptr_t(d.vertexCount - 1) * uint32_t(st.stride) + e.components * bytes;
            EXPECT_GE(first, buffer) << unsigned(e.attrib);
            EXPECT_LE(end, buffer + kGlBatchVertexBytes) << unsigned(e.attrib);
        }
    }
    EXPECT_EQ(described, d.slotMask & ~(1u << 6));
}

uintptr_t RecordDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    CheckDescriptor(gc, d);
    Draw r{d.mode, d.vertexCount, d.stride, d.slotMask, d.indexCount, {}, {}, {}, {}, {}, 0};
    const __GlStreamDescriptor &p = d.streams[0];
    for (uint32_t i = 0; i < d.vertexCount; i++)
        r.ids.push_back(uint32_t(p.base[i * d.stride]));
    r.indices.assign(d.indices, d.indices + d.indexCount);
    if (d.slotMask & (1u << 2))
        for (uint32_t i = 0; i < d.vertexCount; i++)
            r.normalY.push_back(d.streams[2].base[i * d.stride + 1]);
    for (uint32_t i = 0; i < d.vertexCount; i++)
        r.position.emplace_back(p.base + i * d.stride, p.base + i * d.stride + p.components);
    if (d.slotMask & (1u << 3)) {
        const __GlStreamDescriptor &c = d.streams[3];
        r.colourComponents = c.components;
        for (uint32_t i = 0; i < d.vertexCount; i++)
            r.colour.emplace_back(c.base + i * d.stride, c.base + i * d.stride + c.components);
    }
    // Every stream lies inside the vertex buffer.
    for (uint32_t s = 0; s < 32; s++) {
        if (s == 6 || !(d.slotMask & (1u << s)) || !d.vertexCount)
            continue;
        const __GlStreamDescriptor &st = d.streams[s];
        const uint8_t *end =
            reinterpret_cast<const uint8_t *>(st.base + (d.vertexCount - 1) * d.stride + st.components);
        EXPECT_LE(end - reinterpret_cast<const uint8_t *>(p.base - p.offset), ptrdiff_t(kGlBatchVertexBytes))
            << s;
    }
    g_draws.push_back(r);
    return 1;
}

// What the draws hold: indexed forms 3 and 5 are line and triangle lists.
std::vector<Prim> Drawn()
{
    std::vector<Prim> out;
    for (const Draw &d : g_draws) {
        if (!d.indexCount) {
            Expand(d.mode, d.ids, &out);
            continue;
        }
        const uint32_t per = d.mode == 3 ? 2 : 3;
        EXPECT_TRUE(d.mode == 3 || d.mode == 5) << d.mode;
        EXPECT_EQ(d.indexCount % per, 0u);
        for (uint32_t i = 0; i + per <= d.indexCount; i += per) {
            std::vector<uint32_t> v;
            for (uint32_t k = 0; k < per; k++) {
                EXPECT_LT(d.indices[i + k], d.count);
                v.push_back(d.indices[i + k] < d.count ? d.ids[d.indices[i + k]] : ~0u);
            }
            out.push_back(MakePrim(v));
        }
    }
    return out;
}

class GlBatch : public GlWindowTest
{
  protected:
    uint32_t merge_ = 1;
    void SetUp() override
    {
        GlDriverTest::SetUp();
        if (!merge_)
            SeedOption("QxGDW_OGL_ENABLESWREDUNDANTVERTICESCHECK", 0);
        OpenWindowContext("BatchGlWindow");
        if (HasFatalFailure())
            return;
        // The draws reach the general path's draw-time validation; the
        // drawable counts as usable without the back end's surfaces.
        gc_->hwProcs.slot[kGlHwDraw] = RecordDraw;
        gc_->status &= ~kGlStatusDrawableUnusable;
        g_draws.clear();
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // One glVertex3f with a fresh id; the id is returned.
    uint32_t Vertex()
    {
        const float v[4] = {float(next_), float(next_) * 2.0f, 0.0f, 1.0f};
        __glImmPutVertex(gc_, &gc_->batch, kGlCodePosition3, v);
        return next_++;
    }
    // glBegin, n vertices, glEnd; GL's primitives appended to expected.
    void Primitive(uint32_t mode, uint32_t n, std::vector<Prim> *expected)
    {
        Begin(mode);
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < n; i++)
            ids.push_back(Vertex());
        End();
        if (expected)
            Expand(mode, ids, expected);
    }
    // Random Begin/End sequences, with long strips and fans across full-batch
    // flushes and the polygon modes changing between primitives.
    void RandomSequences(std::vector<Prim> *expected, uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (uint32_t round = 0; round < 300; round++) {
            const uint32_t r = rng() % 100;
            if (r < 4) {
                Flush(); // a state change: the pending batch is drawn first
                gc_->batch.bothFacesFilled = uint8_t(rng() % 2);
                continue;
            }
            const uint32_t mode = rng() % 10;
            const uint32_t n = r < 7 ? 9000 + rng() % 3 : rng() % 41;
            Primitive(mode, n, expected);
            calls_++;
        }
        Flush();
    }

    void Normal(float y)
    {
        const float n[3] = {0.0f, y, 1.0f};
        __glImmPutAttrib(gc_, &gc_->batch, kGlCodeNormal, n, n);
    }
    void Color(float r, float g, float b, float a, uint32_t code)
    {
        const float full[4] = {r, g, b, a};
        __glImmPutAttrib(gc_, &gc_->batch, code, full, full);
    }
    void Vertex4(float w)
    {
        const float v[4] = {float(next_), float(next_) * 2.0f, 0.0f, w};
        __glImmPutVertex(gc_, &gc_->batch, kGlCodePosition4, v);
        next_++;
    }
    // What the vertex processing reads: lighting on reads normals.
    void Lighting(uint8_t on)
    {
        gc_->enables.lighting = on;
        gc_->batch.inputMaskStale = 1;
    }
    uint32_t next_ = 1;
    uint32_t calls_ = 0;
};

class GlBatchNoMerge : public GlBatch
{
  protected:
    GlBatchNoMerge() { merge_ = 0; }
};

TEST_F(GlBatch, RandomSequencesDrawWhatGlExpands)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        g_draws.clear();
        calls_ = 0;
        std::vector<Prim> expected;
        RandomSequences(&expected, seed);
        const std::vector<Prim> drawn = Drawn();
        ASSERT_EQ(drawn.size(), expected.size()) << seed;
        for (size_t i = 0; i < drawn.size(); i++)
            ASSERT_EQ(drawn[i], expected[i]) << "seed " << seed << " primitive " << i;
        EXPECT_EQ(gc_->beginState, kGlIdle);
        EXPECT_EQ(gc_->error, 0u);
    }
    // Merging happened: fewer draws than primitives (of the last seed),
    // though each long primitive draws twice.
    EXPECT_LT(g_draws.size(), calls_);
}

TEST_F(GlBatchNoMerge, RandomSequencesDrawWhatGlExpands)
{
    std::vector<Prim> expected;
    RandomSequences(&expected, 7);
    const std::vector<Prim> drawn = Drawn();
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t i = 0; i < drawn.size(); i++)
        ASSERT_EQ(drawn[i], expected[i]) << "primitive " << i;
    // Without the option every glEnd that leaves vertices draws them.
    EXPECT_EQ(gc_->beginState, kGlIdle);
}

TEST_F(GlBatch, MergesConvertsAndTrimsAsTheEdgeCasesSay)
{
    // Two triangle pairs: one draw of 6, the batch left open between.
    Primitive(4, 3, nullptr);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    Primitive(4, 3, nullptr);
    EXPECT_TRUE(g_draws.empty());
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].mode, 4u);
    EXPECT_EQ(g_draws[0].count, 6u);
    EXPECT_EQ(g_draws[0].indexCount, 0u);
    EXPECT_EQ(gc_->beginState, kGlIdle);

    // A line strip of 3 then lines of 2: one indexed draw of 3 segments.
    g_draws.clear();
    Primitive(3, 3, nullptr);
    Primitive(1, 2, nullptr);
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].mode, 3u);
    EXPECT_EQ(g_draws[0].indices, (std::vector<uint16_t>{0, 1, 1, 2, 3, 4}));

    // A strip with a face not filled is drawn at glEnd, unconverted.
    g_draws.clear();
    gc_->batch.bothFacesFilled = 0;
    Primitive(5, 5, nullptr);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].mode, 5u);
    EXPECT_EQ(g_draws[0].count, 5u);
    EXPECT_EQ(g_draws[0].indexCount, 0u);
    EXPECT_EQ(gc_->beginState, kGlIdle);
    gc_->batch.bothFacesFilled = 1;

    // Seven triangle vertices keep six; two keep none.
    g_draws.clear();
    Primitive(4, 7, nullptr);
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].count, 6u);
    g_draws.clear();
    Primitive(4, 2, nullptr);
    EXPECT_EQ(gc_->beginState, kGlIdle);
    Flush();
    EXPECT_TRUE(g_draws.empty());
    EXPECT_EQ(gc_->error, 0u);
}

TEST_F(GlBatch, ErroneousCallsLeaveBatchAndStateAlone)
{
    Begin(4);
    Vertex();
    Begin(14); // the enum test comes first, even inside
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_ENUM));
    EXPECT_EQ(gc_->beginState, kGlInBegin);
    gc_->error = 0;
    Begin(4);
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(gc_->beginState, kGlInBegin);
    EXPECT_EQ(gc_->batch.streams[0].count, 1u);
    Vertex();
    Vertex();
    End();
    gc_->error = 0;
    End(); // outside
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    EXPECT_EQ(gc_->batch.streams[0].count, 3u);
    // An error pending: a bad mode keeps the first error.
    Begin(20);
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    Flush();
    EXPECT_EQ(g_draws.size(), 1u);
}

TEST_F(GlBatch, APendingNormalDrawsTheBatchOnlyWhenItDiffers)
{
    // The normal member holds a normal given between primitives as pending
    // while the vertex processing reads normals.
    struct Case {
        float normal[3];
        size_t drawsAtBegin;
    } cases[] = {{{0, 0, 1}, 0}, {{0, 1, 0}, 1}};
    Lighting(1);
    for (const Case &c : cases) {
        g_draws.clear();
        Primitive(4, 3, nullptr);
        std::memcpy(gc_->batch.pendingNormal, c.normal, sizeof c.normal);
        gc_->batch.pendingNormal[3] = 1;
        gc_->pendingFlags |= kGlPendingNormal;
        Begin(4);
        EXPECT_EQ(g_draws.size(), c.drawsAtBegin);
        EXPECT_EQ(gc_->pendingFlags & kGlPendingNormal, 0);
        EXPECT_EQ(gc_->batch.current[2][1], c.normal[1]);
        Vertex();
        Vertex();
        Vertex();
        End();
        Flush();
        ASSERT_FALSE(g_draws.empty());
        EXPECT_EQ(g_draws.back().count, c.drawsAtBegin ? 3u : 6u);
    }
}

TEST_F(GlBatch, AFullBatchDrawsWhatIsCompleteAndCarriesWhatContinues)
{
    // 8192 triangle vertices: the flush at the 8191st draws 2730 triangles
    // and carries the one that starts the next; the last two are dropped
    // at glEnd. The 8190th vertex does not flush.
    Begin(4);
    for (uint32_t i = 0; i < 8190; i++)
        Vertex();
    EXPECT_TRUE(g_draws.empty());
    Vertex();
    ASSERT_EQ(g_draws.size(), 1u);
    Vertex();
    EXPECT_EQ(g_draws[0].count, 8190u);
    EXPECT_EQ(gc_->batch.carriedCount, 1u);
    EXPECT_EQ(gc_->batch.streams[0].count, 2u);
    End();
    EXPECT_EQ(gc_->beginState, kGlIdle);
    Flush();
    EXPECT_EQ(g_draws.size(), 1u);

    // Strips carry 2, or 3 when the drawn part would end on an odd count;
    // fans carry their centre and last vertex.
    struct Case {
        uint32_t prefix, mode, carried;
    } cases[] = {{0, 5, 3}, {3, 5, 2}, {0, 6, 2}, {0, 8, 3}, {3, 8, 2}, {0, 3, 1}, {0, 2, 2}};
    for (const Case &c : cases) {
        g_draws.clear();
        if (c.prefix)
            Primitive(5, c.prefix, nullptr);
        Begin(c.mode);
        const uint32_t first = Vertex();
        for (uint32_t i = 1 + c.prefix; i < 8191; i++)
            Vertex();
        EXPECT_EQ(gc_->batch.carriedCount, c.carried) << c.mode;
        EXPECT_EQ(gc_->batch.primitiveFirst, 0u);
        EXPECT_EQ(gc_->beginState, kGlInBegin);
        if (c.mode == 6) {
            EXPECT_EQ(uint32_t(gc_->batch.vertexBuffer[0]), first);
        }
        End();
        Flush();
    }
}

TEST_F(GlBatch, AFirstVertexWithANewAttributeStartsABatchAndLaterVerticesAreCompleted)
{
    Lighting(1);
    Primitive(4, 3, nullptr);
    Begin(4);
    Normal(0.5f);
    Vertex();
    // The batch so far is drawn; the new one is laid out normal, position.
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].count, 3u);
    EXPECT_EQ(g_draws[0].slotMask, 1u);
    EXPECT_EQ(gc_->batch.stride, 6u);
    Vertex(); // no normal: the previous vertex's
    Normal(0.25f);
    Vertex();
    Vertex(); // again the previous vertex's (0.25)
    Normal(0.75f);
    Normal(0.125f); // given twice: the last one holds
    Vertex();
    Vertex();
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[1].count, 6u);
    EXPECT_EQ(g_draws[1].stride, 6u);
    EXPECT_EQ(g_draws[1].slotMask, 0x5u);
    EXPECT_EQ(g_draws[1].normalY, (std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f, 0.125f, 0.125f}));
    EXPECT_EQ(g_draws[1].ids, (std::vector<uint32_t>{4, 5, 6, 7, 8, 9}));
    // The last vertex's normal is current after the draw.
    EXPECT_EQ(gc_->batch.current[2][1], 0.125f);
    // A primitive whose first vertex has no normal joins with the normal
    // completed from the previous vertex.
    g_draws.clear();
    Begin(4);
    Normal(1.0f);
    Vertex();
    Vertex();
    Vertex();
    End();
    Begin(4);
    Vertex();
    Vertex();
    Vertex();
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].normalY, (std::vector<float>(6, 1.0f)));
}

// The slots the vertex processing reads, one case per fixed-function
// input, seen at the next glBegin; and the plain Vertex3fv members put back
// while normals are not read.
TEST_F(GlBatch, TheInputMaskFollowsWhatTheVertexProcessingReads)
{
    struct Case {
        const char *name;
        void (*set)(__GlContext *gc);
        uint32_t mask;
    };
    const Case cases[] = {
        {"nothing enabled", [](__GlContext *) {}, 0x9},
        {"lighting", [](__GlContext *gc) { gc->enables.lighting = 1; }, 0x5},
        {"lighting, colour material",
         [](__GlContext *gc) {
             gc->enables.lighting = 1;
             gc->enables.colorMaterial = 1;
         },
         0xD},
        {"colour sum", [](__GlContext *gc) { gc->enables.colorSum = 1; }, 0x19},
        {"colour sum under lighting",
         [](__GlContext *gc) {
             gc->enables.colorSum = 1;
             gc->enables.lighting = 1;
         },
         0x5},
        {"fog from the fog coordinate",
         [](__GlContext *gc) {
             gc->enables.fog = 1;
             gc->fog.coordinateSource = 0x8451;
         },
         0x29},
        {"fog from the depth", [](__GlContext *gc) { gc->enables.fog = 1; }, 0x9},
        {"texture units 0 and 2", [](__GlContext *gc) { gc->enables.enabledTextureUnits = 5; }, 0x509},
        {"sphere map on s",
         [](__GlContext *gc) {
             gc->enables.enabledTextureUnits = 1;
             gc->enables.texGenEnable[0][0] = 1;
             gc->batch.inputs.texGenMode[0][0] = 0x2402;
         },
         0x10D},
        {"sphere map on r needs no normal",
         [](__GlContext *gc) {
             gc->enables.enabledTextureUnits = 1;
             gc->enables.texGenEnable[0][2] = 1;
             gc->batch.inputs.texGenMode[0][2] = 0x2402;
         },
         0x109},
        {"reflection map on r of unit 3",
         [](__GlContext *gc) {
             gc->enables.enabledTextureUnits = 8;
             gc->enables.texGenEnable[3][2] = 1;
             gc->batch.inputs.texGenMode[3][2] = 0x8512;
         },
         0x80D},
        {"normal map on a disabled unit",
         [](__GlContext *gc) {
             gc->enables.texGenEnable[1][0] = 1;
             gc->batch.inputs.texGenMode[1][0] = 0x8511;
         },
         0x9},
        {"a polygon mode not GL_FILL", [](__GlContext *gc) { gc->batch.bothFacesFilled = 0; }, 0x49},
        {"feedback of colours",
         [](__GlContext *gc) {
             gc->renderMode = 0x1C01;
             gc->batch.inputs.feedbackType = 0x0602;
         },
         0x109},
        {"feedback of positions",
         [](__GlContext *gc) {
             gc->renderMode = 0x1C01;
             gc->batch.inputs.feedbackType = 0x0601;
         },
         0x9},
        {"an ARB vertex program with a polygon mode",
         [](__GlContext *gc) {
             gc->enables.vertexProgram = 1;
             gc->batch.inputs.arbVertexInputMask = 0x10001;
             gc->batch.bothFacesFilled = 0;
             gc->enables.enabledTextureUnits = 1; // a program's mask takes no unit bits
         },
         0x10041},
        {"a GLSL vertex stage before the ARB program",
         [](__GlContext *gc) {
             gc->enables.vertexProgram = 1;
             gc->batch.inputs.glslInUse = gc->batch.inputs.glslVertexStage = 1;
             gc->batch.inputs.glslInputMask = 0x30001;
         },
         0x30001},
        {"a GLSL fragment stage only: its coordinates",
         [](__GlContext *gc) {
             gc->batch.inputs.glslInUse = 1;
             gc->batch.inputs.glslTexCoordMask = 2;
             gc->enables.enabledTextureUnits = 1;
         },
         0x209},
        {"an ARB fragment program's coordinates",
         [](__GlContext *gc) {
             gc->enables.fragmentProgram = 1;
             gc->batch.inputs.fragmentProgramTexCoordMask = 6;
             gc->enables.enabledTextureUnits = 1;
         },
         0x609},
        {"the fixed override",
         [](__GlContext *gc) {
             gc->batch.inputs.overrideWord = 1;
             gc->batch.inputs.overrideMask = 0x12345;
         },
         0x12345},
    };
    const __GlEnableState enables = gc_->enables;
    const __GlVertexInputSources inputs = gc_->batch.inputs;
    const uint32_t source = gc_->fog.coordinateSource, renderMode = gc_->renderMode;
    const __GlProc build = __glImmSetEntry(kGlImmSetBuild, kGlSlotVertex3fv);
    for (const Case &c : cases) {
        gc_->enables = enables;
        gc_->batch.inputs = inputs;
        gc_->fog.coordinateSource = source;
        gc_->renderMode = renderMode;
        gc_->batch.bothFacesFilled = 1;
        c.set(gc_);
        gc_->batch.inputMaskStale = 1;
        gc_->tableB.entries[kGlSlotVertex3fv] = nullptr;
        Begin(0);
        End();
        EXPECT_EQ(gc_->batch.inputMask, c.mask) << c.name;
        EXPECT_EQ(gc_->batch.modeInputMask, c.mask & ~0x40u) << c.name; // points keep no edge flags
        EXPECT_EQ(gc_->tableB.entries[kGlSlotVertex3fv] == build, !(c.mask & 4)) << c.name;
        if (c.mask & 4)
            gc_->tableB.entries[kGlSlotVertex3fv] = build;
    }
    // Any other override word keeps the stored mask; a joined primitive
    // does not recompute it.
    gc_->enables = enables;
    gc_->batch.inputs = inputs;
    gc_->renderMode = renderMode;
    gc_->batch.inputs.overrideWord = 2;
    gc_->enables.lighting = 1;
    gc_->batch.inputMaskStale = 1;
    Begin(0);
    End();
    EXPECT_EQ(gc_->batch.inputMask, 0x12345u);
    gc_->batch.inputs.overrideWord = 0;
    EXPECT_EQ(__glQueryVertexInputMask(gc_), 0x5u);
    // glEnable of what the mask reads marks it stale.
    gc_->batch.inputMaskStale = 0;
    gc_->enables = enables;
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(0x0B50);
    EXPECT_NE(gc_->batch.inputMaskStale, 0u);
}

// An attribute or position form first given inside an open primitive:
// the primitive is re-laid out, the finished primitives drawn first.
TEST_F(GlBatch, AColourAddedToAnOpenPrimitiveFillsItsEarlierVerticesFromTheCurrentColour)
{
    struct Case {
        float alpha;
        uint32_t components;
    } cases[] = {{1.0f, 3}, {0.5f, 4}};
    for (const Case &c : cases) {
        g_draws.clear();
        const float current[4] = {0.25f, 0.5f, 0.75f, c.alpha};
        __glImmSetCurrentColor(gc_, current);
        Primitive(4, 3, nullptr);
        const uint32_t first = next_;
        Begin(4);
        Vertex();
        Vertex();
        Color(1.0f, 0.0f, 0.0f, 1.0f, kGlCodeColor3);
        Vertex();
        Vertex(); // completed from the previous vertex
        Vertex();
        Vertex();
        End();
        Flush();
        ASSERT_EQ(g_draws.size(), 2u);
        EXPECT_EQ(g_draws[0].count, 3u);
        EXPECT_EQ(g_draws[0].slotMask, 1u);
        const Draw &d = g_draws[1];
        EXPECT_EQ(d.count, 6u);
        EXPECT_EQ(d.stride, 3 + c.components);
        EXPECT_EQ(d.ids,
                  (std::vector<uint32_t>{first, first + 1, first + 2, first + 3, first + 4, first + 5}));
        ASSERT_EQ(d.colourComponents, c.components);
        std::vector<float> was(current, current + c.components), red = {1.0f, 0.0f, 0.0f, 1.0f};
        red.resize(c.components);
        EXPECT_EQ(d.colour, (std::vector<std::vector<float>>{was, was, red, red, red, red}));
        EXPECT_EQ(gc_->currentColor[0], 1.0f);
        EXPECT_EQ(gc_->error, 0u);
    }
}

TEST_F(GlBatch, AWiderPositionInsideAPrimitiveWidensEveryVertex)
{
    const float current[4] = {0.5f, 0.25f, 0.125f, 0.75f};
    __glImmSetCurrentColor(gc_, current);
    Begin(4);
    Vertex();
    Vertex();
    Vertex4(2.0f);
    Vertex(); // the primitive stays widened: w = 1.0
    Vertex4(3.0f);
    Vertex();
    End();
    ASSERT_EQ(g_draws.size(), 1u); // a widened batch is drawn at glEnd
    const Draw &d = g_draws[0];
    EXPECT_EQ(d.count, 6u);
    EXPECT_EQ(d.slotMask, 0x9u);
    EXPECT_EQ(d.stride, 8u);
    EXPECT_EQ(d.position[0], (std::vector<float>{1, 2, 0, 1}));
    EXPECT_EQ(d.position[1], (std::vector<float>{2, 4, 0, 1}));
    EXPECT_EQ(d.position[2], (std::vector<float>{3, 6, 0, 2}));
    EXPECT_EQ(d.position[3], (std::vector<float>{4, 8, 0, 1}));
    EXPECT_EQ(d.position[4], (std::vector<float>{5, 10, 0, 3}));
    // The colour the mask reads, from the current colour.
    ASSERT_EQ(d.colour.size(), 6u);
    for (const auto &c : d.colour)
        EXPECT_EQ(c, (std::vector<float>(current, current + 4)));
    EXPECT_EQ(gc_->beginState, kGlIdle);
    EXPECT_EQ(gc_->batch.widened, 0u);

    // Two colours before one widened vertex: the second holds.
    g_draws.clear();
    Begin(4);
    Vertex();
    Vertex4(1.0f);
    Color(0.0f, 1.0f, 0.0f, 1.0f, kGlCodeColor4);
    Color(0.0f, 0.0f, 1.0f, 1.0f, kGlCodeColor4);
    Vertex();
    End();
    ASSERT_EQ(g_draws.size(), 1u);
    ASSERT_EQ(g_draws[0].colour.size(), 3u);
    EXPECT_EQ(g_draws[0].colour[2], (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(g_draws[0].colour[0], (std::vector<float>(current, current + 4)));
}

// A long strip widened near the batch's end flushes first, and every
// slot read (all 32) widened stays inside the vertex buffer across
// flushes at the write limit; what is drawn is what GL expands.
TEST_F(GlBatch, AWidenedBatchStaysInsideItsBufferAndKeepsThePrimitives)
{
    gc_->batch.inputs.overrideWord = 1;
    gc_->batch.inputs.overrideMask = 0xFFFFFFFF;
    gc_->batch.inputMaskStale = 1;
    for (uint32_t mode : {0u, 5u, 6u}) {
        g_draws.clear();
        std::vector<uint32_t> ids;
        Begin(mode);
        for (uint32_t i = 0; i < 8000; i++)
            ids.push_back(Vertex());
        ids.push_back(next_);
        Vertex4(1.0f);
        for (uint32_t i = 0; i < 6000; i++)
            ids.push_back(Vertex());
        End();
        Flush();
        std::vector<Prim> expected;
        Expand(mode, ids, &expected);
        const std::vector<Prim> drawn = Drawn();
        ASSERT_EQ(drawn.size(), expected.size()) << mode;
        for (size_t i = 0; i < drawn.size(); i++)
            ASSERT_EQ(drawn[i], expected[i]) << "mode " << mode << " primitive " << i;
        // Widened vertices hold 29 slots (1 and 7 have no code, 6 none).
        bool widened = false;
        for (const Draw &d : g_draws) {
            widened |= d.stride == 111;
            EXPECT_LE(d.count * d.stride * sizeof(float), size_t(kGlBatchVertexBytes));
        }
        EXPECT_TRUE(widened) << mode;
        EXPECT_GE(g_draws.size(), 4u) << mode; // the flush before widening, then the write limit
    }
    EXPECT_EQ(gc_->error, 0u);
}

namespace
{
void *WINAPI NoBlock(__GlContext *, uint32_t)
{
    return nullptr;
}
} // namespace

TEST_F(GlBatch, ARelayoutWithoutMemoryDrawsWhatIsCompleteAndDropsTheOpenPrimitive)
{
    Primitive(4, 3, nullptr);
    Begin(4);
    Vertex();
    Vertex();
    auto *allocate = gc_->os.allocate;
    gc_->os.allocate = NoBlock;
    Color(1.0f, 0.0f, 0.0f, 1.0f, kGlCodeColor3);
    gc_->os.allocate = allocate;
    EXPECT_EQ(gc_->error, uint32_t(GL_OUT_OF_MEMORY));
    EXPECT_EQ(gc_->beginState, kGlInBegin);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].ids, (std::vector<uint32_t>{1, 2, 3}));
    // The primitive goes on with what comes after.
    Vertex();
    Vertex();
    Vertex();
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[1].ids, (std::vector<uint32_t>{6, 7, 8}));
}

} // namespace gl_batch_test
