// glEdgeFlag and glEdgeFlagv through the entry stubs of a made-current
// context: the byte per vertex a batch carries beside its vertices (only for
// the modes GL draws edges of, while the polygon modes read the flag), the
// current flag outside glBegin/glEnd, and the replay forms handing the flag
// on.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "immediate/members.h"
#include "sim/desktop_sim.h"
#include "wgl/wgl_layer.h"

namespace gl_edge_flag_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
template <typename... A> void Call(uint32_t slot, A... a)
{
    Stub<void(WINAPI *)(A...)>(slot)(a...);
}

struct Draw {
    uint32_t count, stride, slotMask;
    std::vector<uint8_t> flags; // per vertex (the current flag where not carried)
};
std::vector<Draw> g_draws;

uintptr_t Capture(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    Draw r{d.vertexCount, d.stride, d.slotMask, {}};
    for (uint32_t i = 0; i < d.vertexCount; i++)
        r.flags.push_back((d.slotMask & 0x40) ? gc->batch.edgeFlags[i] : uint8_t(gc->batch.current[6][0]));
    g_draws.push_back(r);
    return 1;
}

class GlEdgeFlag : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("EdgeGlWindow");
        if (HasFatalFailure())
            return;
        gc_->hwProcs.slot[kGlHwDraw] = Capture;
        gc_->status &= ~kGlStatusDrawableUnusable;
        gc_->error = 0;
        Read(0x41); // as with a polygon mode other than GL_FILL
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    void Begin(uint32_t mode) { Call<uint32_t>(kGlSlotBegin, mode); }
    void End() { Call<>(kGlSlotEnd); }
    void Flush() { Call<>(kGlSlotFlush); }
    void V(float x) { Call<float, float, float>(kGlSlotVertex3f, x, 0.0f, 0.0f); }
    void E(uint8_t e) { Call<uint32_t>(kGlSlotEdgeFlag, e); }
    void Read(uint32_t mask)
    {
        gc_->batch.inputs.overrideWord = 1;
        gc_->batch.inputs.overrideMask = mask;
        gc_->batch.inputMaskStale = 1;
        Begin(0);
        End();
        Flush();
        g_draws.clear();
    }
    uint8_t Current() const { return uint8_t(gc_->batch.current[6][0]); }
};

TEST_F(GlEdgeFlag, FirstVertexPutsTheFlagBesideTheVertex)
{
    Begin(4);
    E(0);
    V(0);
    E(1);
    V(1);
    V(2);
    Call<const uint8_t *>(kGlSlotEdgeFlagv, std::array<uint8_t, 1>{2}.data());
    V(3);
    E(0);
    E(1); // a second call for the vertex overwrites its byte
    V(4), V(5);
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].stride, 3u) << "the flag takes no room in the vertex";
    EXPECT_TRUE(g_draws[0].slotMask & 0x40);
    EXPECT_EQ(g_draws[0].flags, (std::vector<uint8_t>{0, 1, 1, 2, 1, 1}));
    EXPECT_EQ(Current(), 1u);
}

TEST_F(GlEdgeFlag, ModesAndUnreadFlagsOnlySetTheCurrentFlag)
{
    struct Row {
        const char *name;
        uint32_t read, mode;
    } rows[] = {
        {"GL_LINES", 0x41, 1},
        {"GL_TRIANGLE_STRIP", 0x41, 5},
        {"GL_POINTS", 0x41, 0},
        {"GL_TRIANGLES, faces filled", 0x01, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Read(r.read);
        E(1);
        Begin(r.mode);
        V(0), V(1);
        E(0);
        EXPECT_EQ(Current(), 0u);
        V(2), V(3);
        End();
        Flush();
        ASSERT_EQ(g_draws.size(), 1u);
        EXPECT_FALSE(g_draws[0].slotMask & 0x40);
        EXPECT_EQ(g_draws[0].stride, 3u);
    }
}

TEST_F(GlEdgeFlag, LateFlagsWidenOnlyWhenTheyDiffer)
{
    // Equal to the current flag at the third vertex: nothing changes.
    E(1);
    Begin(4);
    V(0), V(1);
    E(1);
    EXPECT_FALSE(gc_->batch.widened);
    V(2);
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].flags, (std::vector<uint8_t>{1, 1, 1}));
    g_draws.clear();
    // A different one widens; a second call for the vertex keeps one index.
    Begin(4);
    V(0), V(1);
    E(0);
    EXPECT_TRUE(gc_->batch.widened);
    E(2);
    V(2);
    V(3);
    E(0);
    V(4), V(5);
    End();
    Flush();
    std::vector<uint8_t> got;
    for (const Draw &d : g_draws)
        got.insert(got.end(), d.flags.begin(), d.flags.end());
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 1, 2, 2, 0, 0}));
}

// Random triangles and lines against GL's rule: a vertex carries the flag
// current when its position is given (lines carry none).
TEST_F(GlEdgeFlag, RandomSequencesMatchTheCurrentFlagRule)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 80; round++) {
        SCOPED_TRACE(round);
        g_draws.clear();
        uint8_t model = Current();
        std::vector<uint8_t> want;
        const uint32_t mode = rng() % 2 ? 4 : 1;
        Begin(mode);
        const uint32_t n = (mode == 4 ? 3 : 2) * (1 + rng() % 4);
        for (uint32_t i = 0; i < n; i++) {
            for (uint32_t k = rng() % 3; k; k--) {
                model = uint8_t(rng() % 3);
                E(model);
            }
            V(float(i));
            want.push_back(model);
        }
        End();
        Flush();
        std::vector<uint8_t> got;
        for (const Draw &d : g_draws) {
            if (mode == 1) {
                EXPECT_FALSE(d.slotMask & 0x40);
            } else {
                got.insert(got.end(), d.flags.begin(), d.flags.end());
            }
        }
        if (mode == 4) {
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(Current(), model);
    }
}

TEST_F(GlEdgeFlag, CurrentFlagSettlesAnOpenBatchOnlyOnAChange)
{
    // Outside: the byte as given.
    E(0);
    EXPECT_EQ(Current(), 0u);
    E(2);
    EXPECT_EQ(Current(), 2u);
    // A GL_LINES batch left open (it carries no flags, the flag is read):
    // 2 again changes nothing, 1 differs from 2 and ends the batch.
    Begin(1), V(0), V(1), End();
    ASSERT_EQ(gc_->beginState, kGlBatchLeftOpen);
    E(2);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    EXPECT_TRUE(g_draws.empty());
    E(1);
    EXPECT_EQ(gc_->beginState, kGlIdle);
    EXPECT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(Current(), 1u);
    // A triangle batch carrying flags ends even for an equal flag, and the
    // new flag wins over the last vertex's.
    g_draws.clear();
    Begin(4), E(0), V(0), V(1), V(2), End();
    ASSERT_EQ(gc_->beginState, kGlBatchLeftOpen);
    Call<const uint8_t *>(kGlSlotEdgeFlagv, std::array<uint8_t, 1>{1}.data());
    EXPECT_EQ(gc_->beginState, kGlIdle);
    EXPECT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(Current(), 1u);
    // Not read: stored, the batch stays open.
    Read(0x01);
    Begin(4), V(0), V(1), V(2), End();
    ASSERT_EQ(gc_->beginState, kGlBatchLeftOpen);
    E(0);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    EXPECT_EQ(Current(), 0u);
    Flush();
}

// A primitive widened for another cause (a four-component position) keeps
// each vertex's flag: the current byte as given where the vertex gave none,
// its own where it did, also in the vertices after the widening.
TEST_F(GlEdgeFlag, WideningForAnotherCauseKeepsTheFlags)
{
    struct Row {
        const char *name;
        std::vector<int> given; // per vertex: the flag it gives, or -1
        std::vector<uint8_t> want;
    } rows[] = {
        {"no flags, current 2", {-1, -1, -1, -1, -1, -1}, {2, 2, 2, 2, 2, 2}},
        {"own flags before the widening", {0, 1, 0, -1, 2, -1}, {0, 1, 0, 0, 2, 2}},
        {"flag at the widened vertex only", {-1, -1, 0, -1, -1, -1}, {2, 2, 0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        E(2);
        g_draws.clear();
        Begin(4);
        for (uint32_t i = 0; i < r.given.size(); i++) {
            if (r.given[i] >= 0)
                E(uint8_t(r.given[i]));
            if (i == 2)
                Call<float, float, float, float>(kGlSlotVertex4f, float(i), 0.0f, 0.0f, 1.0f);
            else
                V(float(i));
        }
        End();
        Flush();
        std::vector<uint8_t> got;
        for (const Draw &d : g_draws)
            got.insert(got.end(), d.flags.begin(), d.flags.end());
        EXPECT_EQ(got, r.want);
    }
}

// A full batch ending on a whole triangle carries no vertex over: the next
// vertex without a flag of its own takes the current byte as given.
TEST_F(GlEdgeFlag, AFullBatchHandsTheCurrentByteOnUnreduced)
{
    Begin(9); // a four-vertex polygon first, so the triangles fill the batch evenly
    E(2);
    V(0), V(1), V(2), V(3);
    End();
    Begin(4);
    E(2);
    for (uint32_t i = 0; i < 9000; i++)
        V(float(i));
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 2u);
    uint32_t total = 0;
    for (const Draw &d : g_draws) {
        total += d.count;
        EXPECT_TRUE(d.slotMask & 0x40);
        EXPECT_EQ(std::count(d.flags.begin(), d.flags.end(), uint8_t(2)), ptrdiff_t(d.count));
    }
    EXPECT_EQ(total, 9004u);
}

TEST_F(GlEdgeFlag, ReplayFormsHandTheFlagToTheTableInForce)
{
    __GlDispatchTable &c = gc_->tableC;
    Begin(4);
    V(0);
    // The replay table in force: the flag arrives at the building form, as
    // glEdgeFlag for glEdgeFlagv too.
    __glSetActiveTable(gc_, &c);
    E(0);
    __glSetActiveTable(gc_, &gc_->tableB);
    V(1);
    __glSetActiveTable(gc_, &c);
    Call<const uint8_t *>(kGlSlotEdgeFlagv, std::array<uint8_t, 1>{2}.data());
    __glSetActiveTable(gc_, &gc_->tableB);
    V(2);
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].flags, (std::vector<uint8_t>{1, 0, 2}));
}

} // namespace gl_edge_flag_test
