// Occlusion queries and conditional rendering through the real path: GL
// calls on the current context, the kernel and the board's engine, which
// counts the samples that pass the depth test. The counts are checked
// against the pixels the test itself finds covered under GL's rules.
#include <cstring>
#include <set>

#include "../../tests/gl_fixture.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"

namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_hw_queries_test
{

using namespace gl;
using gl_first_triangles::Entry;

struct Tri {
    float x[3], y[3], z; // normalised device coordinates
    float r, g, b;
};
// The near triangle covers the lower left; the far one overlaps it and
// reaches past it; the hidden one lies inside the near one, behind it; the
// marker sits in the upper right, clear of all of them.
const Tri kNear{{-0.9f, 0.5f, -0.9f}, {-0.9f, -0.9f, 0.5f}, -0.5f, 1, 0, 0};
const Tri kFar{{-0.3f, 0.9f, -0.3f}, {-0.6f, -0.6f, 0.8f}, 0.5f, 0, 1, 0};
const Tri kHidden{{-0.8f, -0.2f, -0.8f}, {-0.8f, -0.8f, -0.2f}, 0.2f, 0, 0, 1};
const Tri kMarker{{0.6f, 0.95f, 0.6f}, {0.6f, 0.6f, 0.95f}, 0.0f, 1, 1, 1};

void DrawTri(const Tri &t)
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(GL_TRIANGLES);
    Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(t.r, t.g, t.b);
    for (int i = 0; i < 3; i++)
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(t.x[i], t.y[i], t.z);
    Entry<void(WINAPI *)()>(kGlSlotEnd)();
}

// The pixels a triangle covers in a width x height window, GL's rows (the
// bottom row 0).
std::set<std::pair<int, int>> Covered(const Tri &t, uint32_t width, uint32_t height)
{
    float xs[3], ys[3];
    for (int i = 0; i < 3; i++) {
        xs[i] = float((double(t.x[i]) + 1) * width / 2);
        ys[i] = float((double(t.y[i]) + 1) * height / 2);
    }
    std::set<std::pair<int, int>> out;
    for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(width), int(height)))
        out.insert({p.first, p.second});
    return out;
}

void BeginQuery(uint32_t id)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(GL_SAMPLES_PASSED, id);
}
void EndQuery()
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEndQuery)(GL_SAMPLES_PASSED);
}
uint32_t QueryObject(uint32_t id, uint32_t pname)
{
    uint32_t v = 0xDEADBEEF;
    Entry<void(WINAPI *)(uint32_t, uint32_t, uint32_t *)>(kGlSlotGetQueryObjectuiv)(id, pname, &v);
    return v;
}

class GlHwQueries : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("HwQueriesWindow");
        hw_ = __glHwContextOf(gc_);
        ASSERT_NE(hw_, nullptr);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // The far triangle's samples, measured with the near one already drawn:
    // its query, and a second one around the hidden triangle; then the marker
    // under conditional rendering on the hidden (zero) query, and once more
    // on the far one.
    gl_first_triangles::Picture Scene(uint32_t *passed, uint32_t *hidden, uint32_t *availableAfter)
    {
        return gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
            Entry<void(WINAPI *)(double)>(kGlSlotClearDepth)(1.0);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_DEPTH_BUFFER_BIT);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(GL_DEPTH_TEST);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc)(GL_LESS);
            DrawTri(kNear);
            BeginQuery(1);
            DrawTri(kFar);
            EndQuery();
            BeginQuery(2);
            DrawTri(kHidden);
            EndQuery();
            *passed = QueryObject(1, GL_QUERY_RESULT);
            *hidden = QueryObject(2, GL_QUERY_RESULT);
            *availableAfter = QueryObject(2, GL_QUERY_RESULT_AVAILABLE);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(GL_DEPTH_TEST);
            Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginConditionalRender)(2, GL_QUERY_WAIT);
            DrawTri(kMarker);
            Entry<void(WINAPI *)()>(kGlSlotEndConditionalRender)();
        });
    }
    __GlHwContext *hw_ = nullptr;
};

TEST_F(GlHwQueries, SamplesPassedCountTheDepthTestsSurvivorsAndAZeroQuerySkipsTheGuardedDraw)
{
    uint32_t passed = 0, hidden = 0, available = 0;
    const gl_first_triangles::Picture pic = Scene(&passed, &hidden, &available);
    ASSERT_TRUE(pic.drawn);
    const auto near = Covered(kNear, pic.width, pic.height), far = Covered(kFar, pic.width, pic.height);
    uint32_t want = 0;
    for (const auto &p : far)
        want += near.count(p) ? 0 : 1;
    ASSERT_GT(want, 0u);
    ASSERT_LT(want, far.size()) << "the near triangle hides part of the far one";
    EXPECT_EQ(passed, want) << "of " << far.size() << " covered";
    EXPECT_EQ(hidden, 0u);
    EXPECT_EQ(available, 1u);
    // The marker's pixels stay clear: its draw was predicated off. The
    // window stores its top row first.
    uint32_t drawn = 0;
    for (const auto &p : Covered(kMarker, pic.width, pic.height))
        drawn += pic.argb[size_t(pic.height - 1 - p.second) * pic.width + p.first] != 0;
    EXPECT_EQ(drawn, 0u);
}

TEST_F(GlHwQueries, AQueryThatPassedSamplesLetsTheGuardedDrawThrough)
{
    uint32_t passed = 0;
    const gl_first_triangles::Picture pic =
        gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
            BeginQuery(3);
            DrawTri(kFar);
            EndQuery();
            Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginConditionalRender)(3, GL_QUERY_NO_WAIT);
            DrawTri(kMarker);
            Entry<void(WINAPI *)()>(kGlSlotEndConditionalRender)();
            passed = QueryObject(3, GL_QUERY_RESULT);
        });
    ASSERT_TRUE(pic.drawn);
    EXPECT_EQ(passed, Covered(kFar, pic.width, pic.height).size());
    const auto marker = Covered(kMarker, pic.width, pic.height);
    uint32_t drawn = 0;
    for (const auto &p : marker)
        drawn += pic.argb[size_t(pic.height - 1 - p.second) * pic.width + p.first] == 0xFFFFFFFFu;
    EXPECT_EQ(drawn, marker.size());
}

// Three ended queries: asking for the first drains only it; the third's
// result drains the rest in order; each answers its own count.
TEST_F(GlHwQueries, TheFirstOfThreePendingDrainsOneTheThirdAll)
{
    uint32_t results[3] = {};
    uint32_t listedAfterFirst = 0, listedAfterThird = 0;
    const Tri tris[3] = {kNear, kFar, kMarker};
    const gl_first_triangles::Picture pic =
        gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
            for (uint32_t i = 0; i < 3; i++) {
                BeginQuery(10 + i);
                DrawTri(tris[i]);
                EndQuery();
            }
            results[0] = QueryObject(10, GL_QUERY_RESULT);
            const __GlHwQueryState &s = hw_->queries;
            listedAfterFirst = s.lists[s.current ^ 1].count - s.drainPosition;
            results[2] = QueryObject(12, GL_QUERY_RESULT);
            listedAfterThird = s.lists[0].count + s.lists[1].count;
            results[1] = QueryObject(11, GL_QUERY_RESULT);
        });
    ASSERT_TRUE(pic.drawn);
    EXPECT_EQ(listedAfterFirst, 2u);
    EXPECT_EQ(listedAfterThird, 0u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(results[i], Covered(tris[i], pic.width, pic.height).size()) << "query " << i;
}

// A counter that runs backwards between begin and end (as a wrapped one
// does) answers the 64-bit difference that wraps, nothing less; ending a
// query that was never begun sends nothing and leaves nothing to drain.
TEST_F(GlHwQueries, AnEndBelowItsBeginWrapsAndAnUnbegunEndDoesNothing)
{
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*simdxgk::Hardware(index_));
    const auto settle = [&] {
        // The query's own commands make no draw for a finish to wait on:
        // the context's commands go to the kernel as they are.
        EXPECT_EQ(__glHwFlushAll(&hw_->device), S_OK);
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    };
    settle();
    engine.SetOcclusionCount(1000);
    BeginQuery(20);
    settle();
    engine.SetOcclusionCount(10);
    EndQuery();
    settle();
    uint64_t result = 0;
    Entry<void(WINAPI *)(uint32_t, uint32_t, uint64_t *)>(kGlSlotGetQueryObjectui64vEXT)(20, GL_QUERY_RESULT,
                                                                                          &result);
    EXPECT_EQ(result, uint64_t(10) - uint64_t(1000));

    const size_t sent = simd3dkmt::Submissions().size();
    gc_->error = 0;
    EndQuery();
    EXPECT_EQ(gc_->error, uint32_t(::GL_INVALID_OPERATION));
    gc_->error = 0;
    settle();
    EXPECT_EQ(simd3dkmt::Submissions().size(), sent);
    EXPECT_EQ(hw_->queries.lists[0].count + hw_->queries.lists[1].count, 0u);
}

// The counter extension: the number of counters before anything else, the
// description records as applications read them (against the table
// transcribed here), and the basic counters through the kernel and the
// engine: the occlusion count of a triangle, whether any sample passed,
// the frequency, and the adapter's video memory.
TEST_F(GlHwQueries, CounterRecordsAndBasicCountersAnswerWhatTheExtensionDefines)
{
    EXPECT_EQ(Entry<int32_t(WINAPI *)()>(kGlSlotGetNumOfCounters)(), 16);
    struct Want {
        uint32_t id;
        const char *name, *description;
        int32_t low, high;
        float scale;
        uint32_t kind;
    } const want[16] = {
        {1, "Occlusion", "Number of pixels that pass z-testing", -1, -1, -1.0f, 2},
        {2, "Time stamp", "Ticks  have elapsed", -1, -1, -1.0f, 3},
        {3, "Time stamp disjoint", "The frequency of the processor ", -1, -1, -1.0f, 2},
        {8, "VertexIA", "Number of vertices read by input assembler", -1, -1, -1.0f, 2},
        {9, "PrimitiveIA", "Number of primitives read by the input assembler", -1, -1, -1.0f, 2},
        {10, "VS invocation", "Number of times a vertex shader was invoked", -1, -1, -1.0f, 2},
        {11, "GS invocation", "Number of times a geometry shader was invoked", -1, -1, -1.0f, 2},
        {12, "GS Primitive", "Number of primitives output by a geometry shader", -1, -1, -1.0f, 2},
        {13, "Primitives2Raster", "Number of primitives that were sent to the rasterizer", -1, -1, -1.0f, 2},
        {14, "Primitives2Render", "Number of primitives that were rendered", -1, -1, -1.0f, 2},
        {15, "PS invocation", "Number of times a pixel shader was invoked", -1, -1, -1.0f, 2},
        {4, "Occlusion pass", "Whether or not any samples passed the z-testing ", 1, 0, 1.0f, 1},
        {6, "SO writtern", "Number of primitives written to the stream-output buffers", -1, -1, -1.0f, 2},
        {7, "SO need writtern",
         "Number of primitives that would have been written to the stream-output buffers if there had been "
         "enough space for them all. ",
         -1, -1, -1.0f, 2},
        {5, "SO overflow", "Determines whether or not any of the streaming output buffers overflowed ", -1, -1,
         -1.0f, 1},
        {16, "Video memory", "Total video memory [byte]", -1, -1, -1.0f, 2},
    };
    using Info = const void *(WINAPI *)(uint32_t);
    for (uint32_t i = 0; i < 16; i++) {
        const auto *w = static_cast<const uint32_t *>(Entry<Info>(kGlSlotGetCounterInfo)(i));
        ASSERT_NE(w, nullptr) << i;
        const Want &k = want[i];
        EXPECT_EQ(w[0], k.id) << i;
        EXPECT_STREQ(reinterpret_cast<const char *>(uintptr_t(w[1])), k.name) << i;
        EXPECT_STREQ(reinterpret_cast<const char *>(uintptr_t(w[2])), k.description) << i;
        for (uint32_t zero : {3u, 4u, 5u, 9u, 11u})
            EXPECT_EQ(w[zero], 0u) << i << " word " << zero;
        EXPECT_EQ(int32_t(w[6]), k.low) << i;
        EXPECT_EQ(int32_t(w[7]), k.high) << i;
        float scale;
        std::memcpy(&scale, &w[8], 4);
        EXPECT_EQ(scale, k.scale) << i;
        EXPECT_EQ(w[10], k.kind) << i;
    }
    EXPECT_EQ(Entry<Info>(kGlSlotGetCounterInfo)(16), nullptr);
    EXPECT_EQ(Entry<uint32_t(WINAPI *)()>(kGlSlotGetError)(), uint32_t(gl::GL_INVALID_VALUE));

    uint32_t ids[5] = {};
    Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenCounters)(5, ids);
    using Begin = void(WINAPI *)(uint32_t, uint32_t, uint32_t);
    using End = void(WINAPI *)(uint32_t);
    uint64_t occlusion = 0, passed = 0, hiddenPassed = 0, frequency = 0, memory = 0;
    auto get = [&](uint32_t id, uint64_t *out) {
        Entry<void(WINAPI *)(uint32_t, uint32_t, void *)>(kGlSlotGetCounter)(id, GL_QUERY_RESULT, out);
    };
    const gl_first_triangles::Picture pic =
        gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
            Entry<void(WINAPI *)(double)>(kGlSlotClearDepth)(1.0);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_DEPTH_BUFFER_BIT);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(GL_DEPTH_TEST);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc)(GL_LESS);
            Entry<Begin>(kGlSlotBeginCounter)(1, ids[0], 0);
            Entry<Begin>(kGlSlotBeginCounter)(4, ids[1], 0);
            DrawTri(kNear);
            Entry<End>(kGlSlotEndCounter)(1);
            Entry<End>(kGlSlotEndCounter)(4);
            Entry<Begin>(kGlSlotBeginCounter)(4, ids[2], 0);
            DrawTri(kHidden);
            Entry<End>(kGlSlotEndCounter)(4);
            Entry<Begin>(kGlSlotBeginCounter)(3, ids[3], 0);
            Entry<End>(kGlSlotEndCounter)(3);
            Entry<Begin>(kGlSlotBeginCounter)(16, ids[4], 0);
            Entry<End>(kGlSlotEndCounter)(16);
            get(ids[0], &occlusion);
            get(ids[1], &passed);
            get(ids[2], &hiddenPassed);
            get(ids[3], &frequency);
            get(ids[4], &memory);
        });
    ASSERT_TRUE(pic.drawn);
    EXPECT_EQ(Entry<uint32_t(WINAPI *)()>(kGlSlotGetError)(), uint32_t(gl::GL_NO_ERROR));
    EXPECT_EQ(occlusion, Covered(kNear, pic.width, pic.height).size());
    EXPECT_EQ(passed, 1u);
    EXPECT_EQ(hiddenPassed, 0u) << "the hidden triangle passes no sample";
    EXPECT_EQ(frequency, 625000000u);
    ASSERT_NE(hw_->device.cil.chip, nullptr);
    EXPECT_EQ(memory, hw_->device.cil.chip->memorySize);
    EXPECT_NE(memory, 0u);
}

} // namespace gl_hw_queries_test
