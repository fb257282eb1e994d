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

LRESULT CALLBACK BatchWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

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
    std::vector<float> normalY; // each vertex's normal y when the batch carries normals
};
std::vector<Draw> g_draws;

uintptr_t RecordDraw(__GlContext *, uintptr_t a, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw &d = *reinterpret_cast<const __GlImmediateDraw *>(a);
    Draw r{d.mode, d.vertexCount, d.stride, d.slotMask, d.indexCount, {}, {}, {}};
    const __GlStreamDescriptor &p = d.streams[0];
    for (uint32_t i = 0; i < d.vertexCount; i++)
        r.ids.push_back(uint32_t(p.base[i * d.stride]));
    r.indices.assign(d.indices, d.indices + d.indexCount);
    if (d.slotMask & (1u << 2))
        for (uint32_t i = 0; i < d.vertexCount; i++)
            r.normalY.push_back(d.streams[2].base[i * d.stride + 1]);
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

class GlBatch : public GlDriverTest
{
  protected:
    uint32_t merge_ = 1;
    void SetUp() override
    {
        GlDriverTest::SetUp();
        if (!merge_)
            SeedOption("QxGDW_OGL_ENABLESWREDUNDANTVERTICESCHECK", 0);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = BatchWindowProc;
        wc.lpszClassName = "BatchGlWindow";
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, "BatchGlWindow", "gl", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                                  nullptr, nullptr, nullptr);
        dc_ = GetDC(window_);
        SetPixelFormat(dc_, 1, nullptr);
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc_)));
        ASSERT_NE(context, nullptr);
        gc_ = context->gc;
        ASSERT_EQ(gc_, __glCurrentContext());
        gc_->procsInForce->slot[19] = RecordDraw;
        g_draws.clear();
        gc_->error = 0;
    }
    void TearDown() override
    {
        wglMakeCurrent(nullptr, nullptr);
        if (rc_)
            wglDeleteContext(rc_);
        runtime_.Unload();
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
        UnregisterClassA("BatchGlWindow", nullptr);
        simdesktop::Reset();
        GlDriverTest::TearDown();
    }
    // One glVertex3f with a fresh id; the id is returned.
    uint32_t Vertex()
    {
        const float v[3] = {float(next_), float(next_) * 2.0f, 0.0f};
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
        __glImmPutAttrib(gc_, &gc_->batch, kGlCodeNormal, n);
    }
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC rc_ = nullptr;
    __GlContext *gc_ = nullptr;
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
    // 8192 triangle vertices: 2730 triangles drawn, nothing carried, the
    // last two dropped at glEnd.
    Begin(4);
    for (uint32_t i = 0; i < 8192; i++)
        Vertex();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].count, 8190u);
    EXPECT_EQ(gc_->batch.carriedCount, 0u);
    EXPECT_EQ(gc_->batch.streams[0].count, 2u);
    End();
    EXPECT_EQ(gc_->beginState, kGlIdle);
    Flush();
    EXPECT_EQ(g_draws.size(), 1u);

    // Strips carry 2, or 3 when the drawn part would end on an odd count;
    // fans carry their centre and last vertex.
    struct Case {
        uint32_t prefix, mode, carried;
    } cases[] = {{0, 5, 2}, {3, 5, 3}, {0, 6, 2}, {0, 8, 2}, {3, 8, 3}, {0, 3, 1}, {0, 2, 2}};
    for (const Case &c : cases) {
        g_draws.clear();
        if (c.prefix)
            Primitive(5, c.prefix, nullptr);
        Begin(c.mode);
        const uint32_t first = Vertex();
        for (uint32_t i = 1 + c.prefix; i < 8190; i++)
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

} // namespace gl_batch_test
