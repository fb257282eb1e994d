// The vertex cache through a window context made with caching on (an
// adapter with 256 MiB): immediate-mode frames issued through the entry
// stubs and ended by SwapBuffers, every draw seen where it leaves the front
// end (the draw slot) and read through the stream descriptor the draw path
// reads. Each frame's primitives are compared with GL's expansion of the
// calls the frame issued, computed here.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "hw/driver.h"
#include "wgl/wgl_layer.h"

namespace gl_vertex_cache_test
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
void Color3f(float r, float g, float b)
{
    Stub<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(r, g, b);
}
void Normal3f(float x, float y, float z)
{
    Stub<void(WINAPI *)(float, float, float)>(kGlSlotNormal3f)(x, y, z);
}
void Vertex3f(float x, float y, float z)
{
    Stub<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(x, y, z);
}
void Vertex3fv(const float *v)
{
    Stub<void(WINAPI *)(const float *)>(kGlSlotVertex3fv)(v);
}
void EdgeFlag(uint8_t flag)
{
    Stub<void(WINAPI *)(uint8_t)>(kGlSlotEdgeFlag)(flag);
}
void Flush()
{
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
}

// One vertex as drawn: position (x, y, z) and colour (r, g, b, a).
using Vtx = std::vector<float>;
// A triangle, rotated to start at its smallest vertex (winding kept).
using Tri = std::vector<Vtx>;

Tri MakeTri(Vtx a, Vtx b, Vtx c)
{
    Tri t = {a, b, c};
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    return t;
}

// GL's triangles of one primitive of the polygon modes (4-9). A quad
// (a, b, c, d) splits along b-d, a quad-strip quad (a, b, d, c) along a-d.
void Expand(uint32_t mode, const std::vector<Vtx> &v, std::vector<Tri> *out)
{
    const size_t n = v.size();
    switch (mode) {
    case 4:
        for (size_t i = 0; i + 2 < n; i += 3)
            out->push_back(MakeTri(v[i], v[i + 1], v[i + 2]));
        break;
    case 5:
        for (size_t i = 0; i + 2 < n; i++)
            out->push_back(i % 2 ? MakeTri(v[i + 1], v[i], v[i + 2]) : MakeTri(v[i], v[i + 1], v[i + 2]));
        break;
    case 6:
    case 9:
        for (size_t i = 1; i + 1 < n; i++)
            out->push_back(MakeTri(v[0], v[i], v[i + 1]));
        break;
    case 7:
        for (size_t q = 0; q + 3 < n; q += 4) {
            out->push_back(MakeTri(v[q], v[q + 1], v[q + 3]));
            out->push_back(MakeTri(v[q + 1], v[q + 2], v[q + 3]));
        }
        break;
    case 8:
        for (size_t q = 0; q + 3 < n; q += 2) {
            out->push_back(MakeTri(v[q], v[q + 1], v[q + 3]));
            out->push_back(MakeTri(v[q], v[q + 3], v[q + 2]));
        }
        break;
    default:
        break;
    }
}

// What the draws of a frame held, and where their vertices were read.
struct Seen {
    std::vector<Tri> tris;
    uint32_t draws = 0;
    std::vector<uintptr_t> sources;
};
Seen g_seen;

// One attribute of vertex i from the descriptor (floats or packed bytes).
Vtx ReadAttrib(const __GlDrawStreams &ds, uint32_t slot, uint32_t i, uint32_t width, const float *current)
{
    for (uint32_t k = 0; k < ds.record->streamCount; k++) {
        const __GlStream &st = ds.streams[k];
        for (int32_t a = 0; a < st.attribCount; a++) {
            const __GlStreamAttrib &e = st.attribs[a];
            if (e.attrib != slot)
                continue;
            const uint8_t *p = reinterpret_cast<const uint8_t *>(st.base) + e.offset + size_t(i) * uint32_t(st.stride);
            Vtx out(width, 0.0f);
            if (width == 4)
                out[3] = 1.0f;
            for (uint32_t c = 0; c < e.components && c < width; c++) {
                if (e.type == 0x1401)
                    out[c] = float(p[c]) / 255.0f;
                else
                    std::memcpy(&out[c], p + 4 * c, 4);
            }
            return out;
        }
    }
    return Vtx(current, current + width);
}

uintptr_t RecordDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    const __GlDrawStreams &ds = gc->draw.streams;
    std::vector<Vtx> v;
    for (uint32_t i = 0; i < d.vertexCount; i++) {
        Vtx p = ReadAttrib(ds, 0, i, 3, gc->batch.current[0]);
        const Vtx c = ReadAttrib(ds, 3, i, 4, gc->currentColor);
        p.insert(p.end(), c.begin(), c.end());
        v.push_back(p);
    }
    g_seen.draws++;
    g_seen.sources.push_back(ds.streams[0].base);
    if (d.indexCount) {
        EXPECT_EQ(d.mode, 5u) << "an indexed polygon batch is a triangle list";
        for (uint32_t i = 0; i + 3 <= d.indexCount; i += 3) {
            const uint16_t *x = d.indices + i;
            if (x[0] >= v.size() || x[1] >= v.size() || x[2] >= v.size()) {
                ADD_FAILURE() << "index past the vertices";
                continue;
            }
            g_seen.tris.push_back(MakeTri(v[x[0]], v[x[1]], v[x[2]]));
        }
    } else {
        Expand(d.mode, v, &g_seen.tris);
    }
    return 1;
}

// A frame's calls, and GL's triangles of them.
struct Frame {
    std::function<void()> issue;
    std::vector<Tri> expected;
};

// A primitive builder that issues the calls and keeps GL's model.
struct Issuer {
    std::vector<Tri> *expected = nullptr;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t mode = 0;
    std::vector<Vtx> prim;
    void begin(uint32_t m)
    {
        mode = m;
        prim.clear();
        Begin(m);
    }
    void color(float r, float g, float b)
    {
        colour[0] = r;
        colour[1] = g;
        colour[2] = b;
        colour[3] = 1.0f;
        Color3f(r, g, b);
    }
    void vertex(float x, float y, float z, bool vector = false)
    {
        prim.push_back({x, y, z, colour[0], colour[1], colour[2], colour[3]});
        const float v[3] = {x, y, z};
        if (vector)
            Vertex3fv(v);
        else
            Vertex3f(x, y, z);
    }
    void end()
    {
        End();
        Expand(mode, prim, expected);
    }
};

// A strip of n vertices whose values follow (seed, i); `change` alters the
// colour of vertex k when k < n.
void Strip(Issuer &s, uint32_t mode, uint32_t n, float seed, uint32_t k = ~0u)
{
    s.begin(mode);
    for (uint32_t i = 0; i < n; i++) {
        const float f = seed + float(i);
        s.color(f / 1000.0f, (i == k) ? 0.75f : 0.25f, 0.5f);
        s.vertex(f, float(i % 2), seed, i % 3 == 0);
    }
    s.end();
}

class GlVertexCache : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        const char *windowClass = "VertexCacheGlWindow";
        windowClass_ = windowClass;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass;
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, windowClass, "gl", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        // The first double-buffered window format.
        PIXELFORMATDESCRIPTOR pfd = {};
        const int32_t formats = DrvDescribePixelFormat(dc_, 1, sizeof pfd, &pfd);
        int32_t format = 0;
        for (int32_t i = 1; i <= formats && !format; i++)
            if (DrvDescribePixelFormat(dc_, i, sizeof pfd, &pfd) && (pfd.dwFlags & PFD_DOUBLEBUFFER) &&
                (pfd.dwFlags & PFD_DRAW_TO_WINDOW) && (pfd.dwFlags & PFD_SUPPORT_OPENGL))
                format = i;
        ASSERT_NE(format, 0);
        ASSERT_TRUE(SetPixelFormat(dc_, format, &pfd));
        savedMemory_ = glDriver.videoMemoryBytes;
        glDriver.videoMemoryBytes = 0x10000000;
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc_)));
        ASSERT_NE(context, nullptr);
        gc_ = context->gc;
        ASSERT_EQ(gc_->vertexCaching, 1) << "a double-buffered window context on a large adapter caches";
        gc_->hwProcs.slot[kGlHwDraw] = RecordDraw;
        gc_->status &= ~kGlStatusDrawableUnusable;
        gc_->error = 0;
        g_seen = {};
    }
    void TearDown() override
    {
        CloseWindowContext();
        glDriver.videoMemoryBytes = savedMemory_;
        GlDriverTest::TearDown();
    }
    // One frame: its calls, a flush of what is open, the swap.
    Seen RunFrame(const std::function<void(Issuer &)> &calls, std::vector<Tri> *expected = nullptr)
    {
        std::vector<Tri> want;
        Issuer s;
        s.expected = &want;
        g_seen = {};
        calls(s);
        Flush();
        const uint32_t frame = gc_->batch.frameNumber;
        EXPECT_TRUE(SwapBuffers(dc_));
        const uint32_t next = frame + 1 == 0xFFFFFFFFu ? 1 : frame + 1;
        EXPECT_EQ(gc_->batch.frameNumber, gc_->vertexCaching ? next : frame) << "the swap ends the frame";
        std::sort(want.begin(), want.end());
        Seen seen = g_seen;
        std::sort(seen.tris.begin(), seen.tris.end());
        EXPECT_EQ(seen.tris, want) << "the frame draws GL's triangles of its calls";
        if (expected)
            *expected = want;
        EXPECT_EQ(gc_->error, 0u);
        return seen;
    }
    const __GlCachedBatch &Batch(uint32_t i) const { return gc_->batch.cache.firstBlock->batches[i]; }
    bool FromCopy(const Seen &s, uint32_t draw, uint32_t batch) const
    {
        const __GlCachedBatch &r = Batch(batch);
        const uintptr_t from = s.sources[draw];
        const uintptr_t copy = reinterpret_cast<uintptr_t>(r.values);
        return from >= copy && from < copy + r.valueBytes;
    }
    uint32_t savedMemory_ = 0;
};

TEST_F(GlVertexCache, ABatchRepeatedEveryFrameIsSeenCachedAndThenDrawnFromItsCopy)
{
    auto frame = [](Issuer &s) { Strip(s, kGlModeTriangles, 99, 10.0f); };
    const struct {
        uint32_t state, hits;
        bool fromCopy;
    } rows[] = {{kGlCacheSeen, 0, false}, {kGlCacheCached, 0, false}, {kGlCacheCached, 1, true},
                {kGlCacheCached, 2, true}};
    for (uint32_t f = 0; f < 4; f++) {
        const Seen s = RunFrame(frame);
        ASSERT_EQ(s.draws, 1u) << "frame " << f;
        EXPECT_EQ(Batch(0).state, rows[f].state) << "frame " << f;
        EXPECT_EQ(gc_->batch.cache.hits, rows[f].hits) << "frame " << f;
        EXPECT_EQ(FromCopy(s, 0, 0), rows[f].fromCopy) << "frame " << f;
    }
    EXPECT_EQ(Batch(1).state, kGlCacheEmpty);
    EXPECT_GT(gc_->batch.cache.bytesHeld, 0u);
}

TEST_F(GlVertexCache, OnlyBatchesOfThirtyVerticesOrMoreAreCached)
{
    for (uint32_t f = 0; f < 3; f++)
        RunFrame([](Issuer &s) { Strip(s, kGlModeTriangleStrip, 30, 3.0f); });
    EXPECT_EQ(gc_->batch.cache.hits, 1u);
    EXPECT_EQ(Batch(0).state, kGlCacheCached);
    // 29 vertices leave the batch at their position alone.
    for (uint32_t f = 0; f < 3; f++)
        RunFrame([](Issuer &s) { Strip(s, kGlModeTriangleStrip, 29, 3.0f); });
    EXPECT_EQ(gc_->batch.cache.hits, 1u);
    EXPECT_EQ(Batch(0).vertexCount, 30u);
    EXPECT_EQ(gc_->vertexCaching, 1);
}

// The replayed frame differs from the recorded one: the calls matched so
// far are built again and the batch drawn is the fresh build's.
TEST_F(GlVertexCache, AChangedCallLeavesTheReplayAndTheBatchDrawnIsTheFreshBuild)
{
    struct Case {
        const char *name;
        std::function<void(Issuer &)> changed;
        uint32_t hits = 0; // copies drawn in the changed frame
    };
    auto two = [](Issuer &s) {
        Strip(s, kGlModeTriangles, 60, 1.0f);
        Strip(s, kGlModeQuads, 40, 2.0f);
    };
    const Case cases[] = {
        {"the 50th colour", [](Issuer &s) {
             Strip(s, kGlModeTriangles, 60, 1.0f, 49);
             Strip(s, kGlModeQuads, 40, 2.0f);
         }},
        {"a colour of the second primitive", [](Issuer &s) {
             Strip(s, kGlModeTriangles, 60, 1.0f);
             Strip(s, kGlModeQuads, 40, 2.0f, 7);
         }},
        {"a vertex more", [](Issuer &s) {
             Strip(s, kGlModeTriangles, 63, 1.0f);
             Strip(s, kGlModeQuads, 40, 2.0f);
         }},
        {"a vertex less", [](Issuer &s) {
             Strip(s, kGlModeTriangles, 57, 1.0f);
             Strip(s, kGlModeQuads, 40, 2.0f);
         }},
        {"another mode", [](Issuer &s) {
             Strip(s, kGlModeTriangles, 60, 1.0f);
             Strip(s, kGlModeQuadStrip, 40, 2.0f);
         }},
        {"a flush between the primitives", [](Issuer &s) {
             Strip(s, kGlModeTriangles, 60, 1.0f);
             Flush();
             Strip(s, kGlModeQuads, 40, 2.0f);
         }},
        {"the first primitive alone", [](Issuer &s) { Strip(s, kGlModeTriangles, 60, 1.0f); }},
        {"an edge flag", [](Issuer &s) {
             s.begin(kGlModeTriangles);
             for (uint32_t i = 0; i < 60; i++) {
                 if (i == 30)
                     EdgeFlag(1);
                 s.color(float(1.0f + float(i)) / 1000.0f, 0.25f, 0.5f);
                 s.vertex(1.0f + float(i), float(i % 2), 1.0f, i % 3 == 0);
             }
             s.end();
             Strip(s, kGlModeQuads, 40, 2.0f);
         }},
        {"a primitive more",
         [](Issuer &s) {
             Strip(s, kGlModeTriangles, 60, 1.0f);
             Strip(s, kGlModeQuads, 40, 2.0f);
             Strip(s, kGlModeTriangleFan, 30, 3.0f);
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t f = 0; f < 2; f++)
            RunFrame(two);
        uint32_t hits = gc_->batch.cache.hits;
        RunFrame(two);
        ASSERT_EQ(gc_->batch.cache.hits, hits + 1) << "the unchanged frame replays";
        hits = gc_->batch.cache.hits;
        RunFrame(c.changed);
        EXPECT_EQ(gc_->batch.cache.hits, hits + c.hits) << "no copy drawn for what changed";
        // The frame after is built again from the unchanged calls.
        RunFrame(two);
    }
}

TEST_F(GlVertexCache, AChangedFiftiethVertexIsSeenAgainAndCachedAnew)
{
    auto frame = [](uint32_t k) { return [k](Issuer &s) { Strip(s, kGlModeTriangles, 99, 5.0f, k); }; };
    for (uint32_t f = 0; f < 3; f++)
        RunFrame(frame(~0u));
    ASSERT_EQ(gc_->batch.cache.hits, 1u);
    RunFrame(frame(49));
    EXPECT_EQ(Batch(0).state, kGlCacheSeen) << "the changed batch is seen again, not hit";
    RunFrame(frame(49));
    EXPECT_EQ(Batch(0).state, kGlCacheCached);
    const Seen s = RunFrame(frame(49));
    EXPECT_EQ(gc_->batch.cache.hits, 2u);
    EXPECT_TRUE(FromCopy(s, 0, 0));
}

TEST_F(GlVertexCache, ABatchThatMovedByOnePositionIsStillHitAndTheSequenceFollowsIt)
{
    auto batch = [](float seed, uint32_t n) {
        return [seed, n](Issuer &s) {
            Strip(s, kGlModeTriangles, n, seed);
            Flush();
        };
    };
    auto a = batch(1.0f, 33), b = batch(2.0f, 36), c = batch(3.0f, 39);
    for (uint32_t f = 0; f < 3; f++)
        RunFrame([&](Issuer &s) {
            a(s);
            b(s);
            c(s);
        });
    ASSERT_EQ(gc_->batch.cache.hits, 3u);
    // Without the first batch the second is found one position on, and the
    // third is armed from its own position again.
    const Seen s = RunFrame([&](Issuer &is) {
        b(is);
        c(is);
    });
    EXPECT_EQ(gc_->batch.cache.hits, 5u);
    ASSERT_EQ(s.draws, 2u);
    EXPECT_TRUE(FromCopy(s, 1, 2)) << "the third batch replayed from its copy";
}

TEST_F(GlVertexCache, ABatchWithEdgeFlagsIsNeverArmed)
{
    // Outlined polygons read the flags.
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotPolygonMode)(0x408, 0x1B01);
    for (uint32_t f = 0; f < 3; f++)
        RunFrame([](Issuer &s) {
            s.begin(kGlModeTriangles);
            for (uint32_t i = 0; i < 45; i++) {
                EdgeFlag(uint8_t(i % 2));
                s.vertex(float(i), 1.0f, 0.0f);
            }
            s.end();
        });
    ASSERT_EQ(gc_->vertexCaching, 1);
    EXPECT_EQ(gc_->batch.cache.hits, 0u);
    EXPECT_NE(Batch(0).state, kGlCacheCached);
}

TEST_F(GlVertexCache, FourFramesWithoutAHitSwitchCachingOff)
{
    for (uint32_t f = 0; f < 4; f++) {
        ASSERT_EQ(gc_->vertexCaching, 1) << "frame " << f;
        RunFrame([f](Issuer &s) { Strip(s, kGlModeTriangles, 45, 100.0f * float(f + 1)); });
    }
    EXPECT_EQ(gc_->vertexCaching, 0);
    EXPECT_EQ(gc_->batch.cache.records, nullptr) << "the cache is freed";
    EXPECT_EQ(gc_->tableA.entries[kGlSlotBegin], __glImmBuildBegin());
    // Building goes on as before.
    RunFrame([](Issuer &s) { Strip(s, kGlModeTriangles, 45, 7.0f); });
}

// The vertex processing does not read normals: changed normals only become
// current and the replay goes on.
TEST_F(GlVertexCache, UnreadAttributesOnlyBecomeCurrentWhileReplaying)
{
    auto frame = [](float normal) {
        return [normal](Issuer &s) {
            s.begin(kGlModeTriangleStrip);
            for (uint32_t i = 0; i < 40; i++) {
                Normal3f(normal, 0.0f, 1.0f);
                s.color(0.5f, float(i) / 40.0f, 0.0f);
                s.vertex(float(i), float(i % 2), 0.0f);
            }
            s.end();
        };
    };
    for (uint32_t f = 0; f < 3; f++)
        RunFrame(frame(0.25f));
    ASSERT_EQ(gc_->batch.cache.hits, 1u);
    RunFrame(frame(0.5f));
    EXPECT_EQ(gc_->batch.cache.hits, 2u);
    EXPECT_EQ(gc_->batch.current[2][0], 0.5f);
}

// A batch with more calls than the record buffer holds is drawn whole and
// never cached; one whose values would pass the value indices' range is
// drawn in two.
TEST_F(GlVertexCache, TheRecordBufferBoundsLeaveBatchesDrawnAndUncached)
{
    for (uint32_t f = 0; f < 3; f++)
        RunFrame([](Issuer &s) {
            s.begin(kGlModeTriangles);
            for (uint32_t i = 0; i < 8100; i++) {
                for (uint32_t k = 0; k < 10; k++)
                    s.color(float(i % 7) / 7.0f, float(k) / 10.0f, 0.0f);
                s.vertex(float(i), float(i % 5), 0.0f);
            }
            s.end();
        });
    EXPECT_EQ(gc_->batch.cache.hits, 0u);
    EXPECT_NE(Batch(0).state, kGlCacheCached);
    // Normal (read under lighting), colour (read under colour material) and
    // position: nine floats a vertex pass 65,400 before the 8,191st vertex.
    gc_->enables.lighting = 1;
    gc_->enables.colorMaterial = 1;
    gc_->batch.inputMaskStale = 1;
    const Seen s = RunFrame([](Issuer &is) {
        is.begin(kGlModeTriangles);
        for (uint32_t i = 0; i < 7500; i++) {
            Normal3f(0.0f, 0.0f, 1.0f);
            is.color(float(i % 3) / 3.0f, 0.5f, 0.25f);
            is.vertex(float(i), float(i % 2), 1.0f);
        }
        is.end();
    });
    EXPECT_EQ(s.draws, 2u);
}

// The records of a batch being built: one per call the vertex processing
// reads, each value index locating the values the batch stored.
TEST_F(GlVertexCache, EachCallLeavesARecordWhoseValueIndexLocatesItsStoredValues)
{
    auto texCoord = Stub<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f);
    gc_->enables.enabledTextureUnits = 1; // unit 0's coordinates are read
    gc_->batch.inputMaskStale = 1;
    Begin(kGlModeTriangles);
    const __GlVertexCacheState &c = gc_->batch.cache;
    struct Call {
        uint16_t opcode;
        float values[3];
    };
    const Call calls[] = {
        {uint32_t(kGlRecAttrib) + kGlCodeColor3, {0.25f, 0.5f, 0.75f}}, {uint32_t(kGlRecAttrib) + 7, {3.0f, 4.0f}},
        {uint32_t(kGlRecAttrib) + 7, {5.0f, 6.0f}},                      {uint32_t(kGlRecAttrib) + kGlCodePosition3, {1.0f, 2.0f, 3.0f}},
        {uint32_t(kGlRecAttrib) + kGlCodeColor3, {1.0f, 0.0f, 0.5f}},   {uint32_t(kGlRecAttrib) + kGlCodePosition3, {7.0f, 8.0f, 9.0f}},
    };
    Normal3f(0.0f, 1.0f, 0.0f); // not read: no record
    Color3f(0.25f, 0.5f, 0.75f);
    texCoord(3.0f, 4.0f);
    texCoord(5.0f, 6.0f);
    Vertex3f(1.0f, 2.0f, 3.0f);
    Color3f(1.0f, 0.0f, 0.5f);
    const float v[3] = {7.0f, 8.0f, 9.0f};
    Vertex3fv(v);
    ASSERT_EQ(c.cursor - c.streamStart, 7);
    EXPECT_EQ(c.streamStart[0].opcode, uint32_t(kGlRecBegin) + kGlModeTriangles);
    for (uint32_t i = 0; i < 6; i++) {
        const __GlCallRecord &r = c.streamStart[1 + i];
        EXPECT_EQ(r.opcode, calls[i].opcode) << i;
        const uint32_t n = kGlCodeComponents[calls[i].opcode - kGlRecAttrib];
        // The second texture call replaced the first in the vertex: both
        // records locate the stored pair.
        const float *want = i == 1 ? calls[2].values : calls[i].values;
        EXPECT_EQ(std::memcmp(gc_->batch.vertexData + r.valueIndex, want, n * sizeof(float)), 0) << i;
    }
    EXPECT_EQ(c.streamStart[2].valueIndex, c.streamStart[3].valueIndex);
    Vertex3f(10.0f, 11.0f, 12.0f);
    End();
    EXPECT_EQ(c.cursor[-1].opcode, kGlRecEnd);
    EXPECT_EQ(c.cursor - c.streamStart, 9);
    Flush();
    gc_->enables.enabledTextureUnits = 0;
    gc_->batch.inputMaskStale = 1;
}

// A primitive whose first vertex brings a new layout starts a batch of its
// own: its glBegin and the calls before that vertex lead the new stream.
TEST_F(GlVertexCache, ARestartedBatchBeginsWithThePrimitivesRecords)
{
    const __GlVertexCacheState &c = gc_->batch.cache;
    Begin(kGlModeTriangles);
    for (uint32_t i = 0; i < 3; i++)
        Vertex3f(float(i), 0.0f, 0.0f);
    End();
    Begin(kGlModeTriangles);
    Color3f(1.0f, 0.0f, 0.0f);
    Vertex3f(5.0f, 0.0f, 0.0f);
    EXPECT_EQ(g_seen.draws, 1u) << "the first primitive was drawn";
    ASSERT_EQ(c.cursor - c.streamStart, 3);
    EXPECT_EQ(c.streamStart[0].opcode, uint32_t(kGlRecBegin) + kGlModeTriangles);
    EXPECT_EQ(c.streamStart[1].opcode, uint32_t(kGlRecAttrib) + kGlCodeColor3);
    EXPECT_EQ(c.streamStart[2].opcode, uint32_t(kGlRecAttrib) + kGlCodePosition3);
    EXPECT_EQ(gc_->batch.vertexData[c.streamStart[1].valueIndex], 1.0f);
    EXPECT_EQ(gc_->batch.vertexData[c.streamStart[2].valueIndex], 5.0f);
    End();
    Flush();
}

TEST_F(GlVertexCache, ZeroAndNegativeZeroAreDifferentValues)
{
    auto frame = [](float z) {
        return [z](Issuer &s) {
            s.begin(kGlModeTriangleStrip);
            for (uint32_t i = 0; i < 40; i++) {
                s.color(0.5f, 0.5f, float(i) / 40.0f);
                s.vertex(float(i), float(i % 2), i == 20 ? z : 0.0f);
            }
            s.end();
        };
    };
    for (uint32_t f = 0; f < 3; f++)
        RunFrame(frame(0.0f));
    ASSERT_EQ(gc_->batch.cache.hits, 1u);
    RunFrame(frame(-0.0f));
    EXPECT_EQ(gc_->batch.cache.hits, 1u);
}

// Copies beyond the budget are dropped and the cache stops growing; the
// frame goes on uncached.
TEST_F(GlVertexCache, ACopyOverTheBudgetIsDroppedAndTheSequenceFrozen)
{
    const uint32_t budget = __glVertexCacheBudget.load();
    __glVertexCacheBudget = 1000;
    auto frame = [](Issuer &s) {
        Strip(s, kGlModeTriangles, 45, 1.0f);
        Flush();
        Strip(s, kGlModeTriangles, 48, 2.0f);
    };
    for (uint32_t f = 0; f < 3; f++)
        RunFrame(frame);
    __glVertexCacheBudget = budget;
    EXPECT_EQ(Batch(0).state, kGlCacheDropped);
    EXPECT_EQ(Batch(0).recordBytes + Batch(0).valueBytes, 0u) << "the copies are freed";
    EXPECT_EQ(gc_->batch.cache.bytesHeld, 0u);
    EXPECT_EQ(gc_->batch.cache.growAllowed, 0);
    EXPECT_EQ(gc_->batch.cache.hits, 0u);
}

// At the last frame number every batch's frame restarts with the count, so
// a batch cached before the wrap is still armed in a later frame.
TEST_F(GlVertexCache, TheFrameNumberWrapsToOneAndClearsTheBatchesFrames)
{
    auto frame = [](Issuer &s) { Strip(s, kGlModeTriangles, 45, 1.0f); };
    RunFrame(frame);
    gc_->batch.frameNumber = gc_->batch.cache.lastHitFrame = 0xFFFFFFFDu; // a context that ran that long
    RunFrame(frame); // cached in frame 0xFFFFFFFD
    EXPECT_EQ(Batch(0).state, kGlCacheCached);
    RunFrame(frame); // replayed in frame 0xFFFFFFFE, the count wraps
    EXPECT_EQ(gc_->batch.cache.hits, 1u);
    EXPECT_EQ(gc_->batch.frameNumber, 1u);
    EXPECT_EQ(Batch(0).frame, 0u);
    RunFrame(frame);
    EXPECT_EQ(gc_->batch.cache.hits, 2u);
}

// A frame of more batches than a block holds grows the cache by a block;
// the batch past the first block is cached and replayed like the others.
TEST_F(GlVertexCache, AFrameOfMoreBatchesThanABlockHoldsGrowsTheCache)
{
    auto frame = [](Issuer &s) {
        for (uint32_t i = 0; i < kGlCacheBlockBatches + 1; i++) {
            Strip(s, kGlModeTriangles, 30, float(i));
            Flush();
        }
    };
    for (uint32_t f = 0; f < 3; f++)
        RunFrame(frame);
    const __GlCacheBlock *second = gc_->batch.cache.firstBlock->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->firstSequence, kGlCacheBlockBatches);
    EXPECT_EQ(second->batches[0].state, kGlCacheCached);
    EXPECT_EQ(second->highest, 0);
    EXPECT_EQ(gc_->batch.cache.hits, kGlCacheBlockBatches + 1);
}

} // namespace gl_vertex_cache_test

#include "immediate/tests/page_table_fixture.h"

namespace gl_vertex_cache_test
{

class GlPageTracking : public GlVertexCache
{
  protected:
    void SetUp() override
    {
        GlVertexCache::SetUp();
        if (HasFatalFailure())
            return;
        ops_ = &gc_->os.driverRecord[gc_->os.adapterIndex].ops;
        savedRefresh_ = ops_->refreshPageTableMirror;
        ops_->refreshPageTableMirror = PageTableFixture::Refresh;
        PageTableFixture::refreshes = 0;
        PageTableFixture::onRefresh = nullptr;
    }
    void TearDown() override
    {
        if (ops_)
            ops_->refreshPageTableMirror = savedRefresh_;
        PageTableFixture::onRefresh = nullptr;
        GlVertexCache::TearDown();
    }
    const __GlPageTracking &Pages() const { return gc_->batch.cache.pages; }
    decltype(__GlDriverOps::refreshPageTableMirror) savedRefresh_ = nullptr;
    __GlDriverOps *ops_ = nullptr;
};

TEST_F(GlPageTracking, TheReplayTestPassesPresentUserUnwrittenPagesOnly)
{
    const struct {
        uint32_t word;
        bool unchanged;
    } rows[] = {{0x25, true}, {0x05, true}, {0x67, false}, {0x27, true}, {0x21, false},
                {0x24, false}, {0x65, false}, {0xFFFFFFF0u, false}, {0xFFFFFFB5u, true}};
    for (const auto &r : rows) {
        uint32_t w = r.word;
        EXPECT_EQ(__glImmPageUnchanged(&w), r.unchanged) << std::hex << r.word;
    }
    EXPECT_FALSE(__glImmPageUnchanged(&__glUntrackedPageEntry));
}

TEST_F(GlPageTracking, RecordedPagesAreFoundInBothGeometriesAndRegisteredOnce)
{
    for (uint32_t bytes : {4u, 8u}) {
        SCOPED_TRACE(bytes);
        PageTableFixture pt(bytes);
        gc_->status &= ~kGlStatusNoMirrorLookups;
        static float data[2][1024];
        uint32_t *e = pt.Map(&data[0][0]);
        *e |= 0x40; // written before it was tracked
        EXPECT_EQ(__glImmLookupPageEntry(gc_, &data[0][0]), e);
        EXPECT_EQ(__glImmTrackPage(gc_, 0, &data[0][0]), e);
        EXPECT_EQ(Pages().nodes, 1u);
        EXPECT_TRUE(__glImmPageUnchanged(e)) << "tracking clears bit 6";
        pt.MarkWritten(&data[0][0]);
        EXPECT_FALSE(__glImmPageUnchanged(e));
        // The slot's shortcut, and another slot on the same page.
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_EQ(__glImmTrackPage(gc_, k % 2 ? 3 : 0, &data[0][1 + k]), e);
        EXPECT_EQ(Pages().nodes, 1u);
        EXPECT_FALSE(__glImmPageUnchanged(e)) << "bit 6 is cleared once, at registration";
        EXPECT_EQ(Pages().lastPageEntry[3], e);
        __glImmResetPageTracking(gc_);
        EXPECT_EQ(Pages().nodes, 0u);
        EXPECT_EQ(Pages().lastPageEntry[0], nullptr);
        EXPECT_EQ(gc_->status & kGlStatusNoMirrorLookups, 0u);
    }
}

TEST_F(GlPageTracking, AMissingTableIsRefreshedOnceAndASecondFailureSwitchesTrackingOff)
{
    PageTableFixture pt(4);
    gc_->status &= ~kGlStatusNoMirrorLookups;
    static float data[1024];
    uint32_t *e = pt.Map(data);
    __glImmTrackPage(gc_, 0, data);
    ASSERT_EQ(Pages().nodes, 1u);
    // The refresh brings the table back: everything tracked was released
    // and the page is registered again.
    pt.DropTable(data);
    PageTableFixture::onRefresh = [&] { pt.Restore(data); };
    EXPECT_EQ(__glImmLookupPageEntry(gc_, data), e);
    EXPECT_EQ(PageTableFixture::refreshes, 1u);
    EXPECT_EQ(Pages().nodes, 0u);
    EXPECT_EQ(Pages().lastPageEntry[0], nullptr);
    EXPECT_EQ(__glImmTrackPage(gc_, 0, data), e);
    EXPECT_EQ(Pages().nodes, 1u);
    // A zeroed entry that stays zero: tracking goes off for the process.
    *e = 0;
    PageTableFixture::onRefresh = nullptr;
    EXPECT_EQ(__glImmLookupPageEntry(gc_, data), &__glUntrackedPageEntry);
    EXPECT_EQ(PageTableFixture::refreshes, 2u);
    EXPECT_NE(gc_->status & kGlStatusNoMirrorLookups, 0u);
    EXPECT_EQ(glDriver.mirror.published, nullptr);
    // A context whose bit is clear finds the view withdrawn.
    gc_->status &= ~kGlStatusNoMirrorLookups;
    EXPECT_EQ(__glImmLookupPageEntry(gc_, data), &__glUntrackedPageEntry);
    EXPECT_NE(gc_->status & kGlStatusNoMirrorLookups, 0u);
    EXPECT_EQ(PageTableFixture::refreshes, 2u);
}

TEST_F(GlPageTracking, AnAddressPastThePublishedRangeIsUntrackedWithoutSwitchingOff)
{
    PageTableFixture pt(4);
    gc_->status &= ~kGlStatusNoMirrorLookups;
    static float data[16];
    pt.Map(data);
    pt.PublishBelow(data);
    EXPECT_EQ(__glImmLookupPageEntry(gc_, data), &__glUntrackedPageEntry);
    EXPECT_EQ(PageTableFixture::refreshes, 0u);
    EXPECT_EQ(gc_->status & kGlStatusNoMirrorLookups, 0u);
    EXPECT_NE(glDriver.mirror.published, nullptr);
}

TEST_F(GlPageTracking, TheCachesTeardownReleasesEveryNode)
{
    PageTableFixture pt(4);
    gc_->status &= ~kGlStatusNoMirrorLookups;
    static float pages[4][1024] __attribute__((aligned(4096)));
    for (uint32_t i = 0; i < 4; i++) {
        pt.Map(pages[i]);
        __glImmTrackPage(gc_, i, pages[i]);
    }
    EXPECT_EQ(Pages().nodes, 4u);
    __glSwitchOffVertexCaching(gc_);
    EXPECT_EQ(Pages().nodes, 0u);
    EXPECT_EQ(Pages().hash, nullptr);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(Pages().lastPageEntry[i], nullptr);
}

// Production has no view: every lookup answers the untracked word.
TEST_F(GlPageTracking, WithoutAViewEveryRecordTakesTheUntrackedWord)
{
    ASSERT_EQ(glDriver.mirror.published, nullptr);
    EXPECT_NE(gc_->status & kGlStatusNoMirrorLookups, 0u) << "make-current found no view";
    gc_->status &= ~kGlStatusNoMirrorLookups;
    static float data[4];
    EXPECT_EQ(__glImmTrackPage(gc_, 0, data), &__glUntrackedPageEntry);
    EXPECT_NE(gc_->status & kGlStatusNoMirrorLookups, 0u);
    EXPECT_EQ(__glImmTrackPage(gc_, 0, data), &__glUntrackedPageEntry);
    EXPECT_EQ(Pages().nodes, 1u) << "the untracked word is registered once";
}

} // namespace gl_vertex_cache_test

namespace gl_vertex_cache_test
{

// A strip drawn from an array of positions through glVertex3fv.
void ArrayStrip(const float (*positions)[3], uint32_t n)
{
    Begin(kGlModeTriangleStrip);
    for (uint32_t i = 0; i < n; i++) {
        Color3f(0.5f, float(i) / float(n), 0.25f);
        Vertex3fv(positions[i]);
    }
    End();
    Flush();
}

TEST_F(GlPageTracking, AVertexArrayCallRecordsItsArrayAndPageAndACopyTheUntrackedWord)
{
    PageTableFixture pt(4);
    gc_->status &= ~kGlStatusNoMirrorLookups;
    alignas(4096) static float positions[40][3];
    uint32_t *entry = pt.Map(positions);
    const __GlVertexCacheState &c = gc_->batch.cache;
    Begin(kGlModeTriangles);
    Color3f(1.0f, 0.0f, 0.0f);
    Vertex3fv(positions[1]);
    Color3f(0.0f, 1.0f, 0.0f);
    Vertex3f(1.0f, 2.0f, 3.0f);
    Color3f(0.0f, 0.0f, 1.0f);
    Vertex3fv(positions[2]);
    ASSERT_EQ(c.cursor - c.streamStart, 7);
    const __GlCallRecord *r = c.streamStart;
    EXPECT_EQ(r[1].dataAddress, 0u) << "the colour is the member's own copy";
    EXPECT_EQ(r[1].pageEntry, uint32_t(reinterpret_cast<uintptr_t>(&__glUntrackedPageEntry)));
    EXPECT_EQ(r[2].dataAddress, uint32_t(reinterpret_cast<uintptr_t>(positions[1])));
    EXPECT_EQ(r[2].pageEntry, uint32_t(reinterpret_cast<uintptr_t>(entry)));
    EXPECT_EQ(r[4].dataAddress, 0u);
    EXPECT_EQ(r[4].pageEntry, uint32_t(reinterpret_cast<uintptr_t>(&__glUntrackedPageEntry)));
    EXPECT_EQ(r[6].dataAddress, uint32_t(reinterpret_cast<uintptr_t>(positions[2])));
    EXPECT_EQ(Pages().nodes, 1u);
    End();
    Flush();
}

// The replay accepts the recorded array while its page is unwritten, and
// compares values once it is written or tracking was reset.
TEST_F(GlPageTracking, TheRecordedArrayMatchesUnreadWhileItsPageIsUnwritten)
{
    PageTableFixture pt(4);
    gc_->status &= ~kGlStatusNoMirrorLookups;
    alignas(4096) static float positions[40][3];
    for (uint32_t i = 0; i < 40; i++) {
        positions[i][0] = float(i);
        positions[i][1] = float(i % 2);
        positions[i][2] = 0.0f;
    }
    pt.Map(positions);
    auto frame = [&] {
        ArrayStrip(positions, 40);
        ASSERT_TRUE(SwapBuffers(dc_));
    };
    for (uint32_t f = 0; f < 3; f++)
        frame();
    ASSERT_EQ(gc_->batch.cache.hits, 1u);
    // Written behind the provider's back: the page says unchanged.
    positions[7][2] = 0.5f;
    frame();
    EXPECT_EQ(gc_->batch.cache.hits, 2u) << "matched by address";
    pt.MarkWritten(positions);
    g_seen = {};
    frame();
    EXPECT_EQ(gc_->batch.cache.hits, 2u) << "a written page is compared by value";
    bool fresh = false;
    for (const Tri &t : g_seen.tris)
        for (const Vtx &v : t)
            fresh |= v[0] == 7.0f && v[2] == 0.5f;
    EXPECT_TRUE(fresh) << "the changed position is drawn";
    // Cached again (frames 6 and 7 rebuild and promote), then a reset of the
    // tracking: the address test is not taken in the new epoch.
    frame();
    frame();
    frame();
    const uint32_t hits = gc_->batch.cache.hits;
    ASSERT_GE(hits, 3u);
    __glImmResetPageTracking(gc_);
    positions[9][2] = 0.25f;
    frame();
    EXPECT_EQ(gc_->batch.cache.hits, hits);
}

} // namespace gl_vertex_cache_test

#include <random>

namespace gl_vertex_cache_test
{

// Random frames repeated with random changes: every frame draws GL's
// triangles of its calls, whether its batches replay, leave or build.
TEST_F(GlVertexCache, RandomFramesWithRandomChangesDrawWhatTheirCallsSay)
{
    struct Prim {
        uint32_t mode, n;
        float seed;
        bool colourOnce, flushAfter, vectorForm;
    };
    for (uint32_t seed = 11; seed < 23; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::vector<Prim> base;
        const uint32_t count = 1 + rng() % 5;
        for (uint32_t i = 0; i < count; i++)
            base.push_back({4 + rng() % 6, 12 * (3 + rng() % 5), float(rng() % 100), rng() % 4 == 0,
                            rng() % 3 == 0, rng() % 2 == 0});
        for (uint32_t f = 0; f < 16; f++) {
            std::vector<Prim> prims = base;
            uint32_t changedVertex = ~0u, changedPrim = 0;
            float changedTo = 0.0f;
            switch (f < 3 ? 9 : rng() % 10) {
            case 0:
                changedPrim = rng() % prims.size();
                changedVertex = rng() % prims[changedPrim].n;
                changedTo = float(rng() % 7) / 7.0f;
                break;
            case 1:
                prims[rng() % prims.size()].n += 1 + rng() % 3;
                break;
            case 2: {
                Prim &p = prims[rng() % prims.size()];
                p.n = p.n > 4 ? p.n - 1 - rng() % 3 : p.n;
                break;
            }
            case 3:
                prims[rng() % prims.size()].mode = 4 + rng() % 6;
                break;
            case 4:
                prims[rng() % prims.size()].flushAfter ^= true;
                break;
            case 5:
                prims.insert(prims.begin() + long(rng() % (prims.size() + 1)),
                             Prim{4 + rng() % 6, 3 + rng() % 40, 500.0f, false, false, true});
                break;
            default:
                break;
            }
            RunFrame([&](Issuer &s) {
                for (uint32_t k = 0; k < prims.size(); k++) {
                    const Prim &p = prims[k];
                    s.begin(p.mode);
                    for (uint32_t i = 0; i < p.n; i++) {
                        if (!p.colourOnce || i == 0) {
                            float g = float(i % 5) / 5.0f;
                            if (k == changedPrim && i == changedVertex)
                                g = changedTo;
                            s.color(p.seed / 100.0f, g, 0.5f);
                        }
                        s.vertex(float(i) + p.seed, float(i % 3), float(k), p.vectorForm && i % 2);
                    }
                    s.end();
                    if (p.flushAfter)
                        Flush();
                }
            });
            if (HasFailure())
                return;
        }
    }
    // (Frames that keep missing switch caching off for the rest.)
    EXPECT_GT(gc_->batch.cache.hits, 20u) << "frames replayed";
}

} // namespace gl_vertex_cache_test

namespace gl_vertex_cache_test
{

// Two to four coordinates from the caller's array are tracked; one
// coordinate is stored as the member's own pair and is not.
TEST_F(GlPageTracking, ATextureArrayOfTwoOrMoreCoordinatesRecordsItsArrayAndPage)
{
    PageTableFixture pt(8);
    gc_->status &= ~kGlStatusNoMirrorLookups;
    gc_->enables.enabledTextureUnits = 3;
    gc_->batch.inputMaskStale = 1;
    alignas(4096) static float coords[8][4] = {{0.5f, 0.25f, 0.0f, 1.0f}};
    uint32_t *entry = pt.Map(coords);
    auto tex2fv = Stub<void(WINAPI *)(const float *)>(kGlSlotTexCoord2fv);
    auto tex1fv = Stub<void(WINAPI *)(const float *)>(kGlSlotTexCoord1fv);
    auto multi2fv = Stub<void(WINAPI *)(uint32_t, const float *)>(kGlSlotMultiTexCoord2fv);
    const __GlVertexCacheState &c = gc_->batch.cache;
    Begin(kGlModeTriangles);
    tex2fv(coords[1]);
    multi2fv(0x84C1, coords[2]);
    Vertex3f(0.0f, 0.0f, 0.0f);
    tex1fv(coords[3]);
    multi2fv(0x84C1, coords[2]);
    Vertex3f(1.0f, 0.0f, 0.0f);
    ASSERT_EQ(c.cursor - c.streamStart, 7);
    const __GlCallRecord *r = c.streamStart;
    const auto address = [](const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); };
    EXPECT_EQ(r[1].dataAddress, address(coords[1]));
    EXPECT_EQ(r[1].pageEntry, address(entry));
    EXPECT_EQ(r[2].dataAddress, address(coords[2]));
    EXPECT_EQ(r[2].pageEntry, address(entry));
    EXPECT_EQ(r[4].dataAddress, 0u) << "one coordinate: the member's own pair";
    EXPECT_EQ(r[4].pageEntry, address(&__glUntrackedPageEntry));
    EXPECT_EQ(Pages().lastPageEntry[8], entry);
    EXPECT_EQ(Pages().lastPageEntry[9], entry);
    EXPECT_EQ(Pages().nodes, 1u);
    Vertex3f(2.0f, 0.0f, 0.0f);
    End();
    Flush();
    gc_->enables.enabledTextureUnits = 0;
    gc_->batch.inputMaskStale = 1;
}

} // namespace gl_vertex_cache_test
