// glSecondaryColor3* and glFogCoord* through the entry stubs of a context
// the runtime made current: the conversions against GL's formulas for
// colour components, the batches built (decoded by their layout at the
// draw's validate slot) against GL's rule that each vertex takes the values
// current when its position is given, and the current values outside
// glBegin/glEnd, with the open batch settled only by a changed value.
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "immediate/members.h"

namespace gl_secondary_fog_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
template <typename... A> void Call(uint32_t slot, A... a)
{
    Stub<void(WINAPI *)(A...)>(slot)(a...);
}

// Per vertex of each draw: the secondary colour (r, g, b) and fog coordinate
// the batch carries, or the current ones where it carries none.
struct Draw {
    uint32_t count, slotMask;
    std::vector<std::array<float, 3>> secondary;
    std::vector<float> fog;
};
std::vector<Draw> g_draws;

uintptr_t Capture(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    Draw r{d.vertexCount, d.slotMask, {}, {}};
    for (uint32_t i = 0; i < d.vertexCount; i++) {
        std::array<float, 3> s;
        const float *src = (d.slotMask & (1u << 4)) ? d.streams[4].base + i * d.stride : gc->batch.current[4];
        std::memcpy(s.data(), src, 12);
        r.secondary.push_back(s);
        r.fog.push_back((d.slotMask & (1u << 5)) ? d.streams[5].base[i * d.stride] : gc->batch.current[5][0]);
    }
    g_draws.push_back(r);
    return 1;
}

class GlSecondaryFog : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("SecondaryFogWindow");
        if (HasFatalFailure())
            return;
        gc_->hwProcs.slot[kGlHwDraw] = Capture;
        gc_->status &= ~kGlStatusDrawableUnusable;
        gc_->error = 0;
        Read(0x31); // position, secondary colour, fog coordinate
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    void Read(uint32_t mask)
    {
        gc_->batch.inputs.overrideWord = 1;
        gc_->batch.inputs.overrideMask = mask;
        gc_->batch.inputMaskStale = 1;
        Call<uint32_t>(kGlSlotBegin, 0);
        Call<>(kGlSlotEnd);
        Call<>(kGlSlotFlush);
        g_draws.clear();
    }
    void V(float x) { Call<float, float, float>(kGlSlotVertex3f, x, 0.0f, 0.0f); }
    std::array<float, 4> CurrentSecondary() const
    {
        const float *c = gc_->batch.current[4];
        return {c[0], c[1], c[2], c[3]};
    }
};

// Each member's conversion, outside glBegin/glEnd: signed (2c + 1) k never
// exactly 0, unsigned c k, bytes through the table, floats and doubles
// unclamped; alpha stays 1.0.
TEST_F(GlSecondaryFog, EachTypeConvertsAsAColourComponent)
{
    const double k8 = double(1.0f / 255.0f), k16 = double(1.0f / 65535.0f), k32 = 1.0 / 4294967295.0;
    struct Case {
        const char *call;
        void (*issue)();
        float r, g, b;
    } cases[] = {
        {"3b(0, 0, 0)", [] { Call<int32_t, int32_t, int32_t>(kGlSlotSecondaryColor3b, 0, 0, 0); }, float(k8),
         float(k8), float(k8)},
        {"3b(-128, 127, -1)", [] { Call<int32_t, int32_t, int32_t>(kGlSlotSecondaryColor3b, -128, 127, -1); },
         -1.0f, 1.0f, float(-k8)},
        {"3sv(-32768, 0, 32767)",
         [] {
             static const int16_t v[3] = {-32768, 0, 32767};
             Call<const int16_t *>(kGlSlotSecondaryColor3sv, v);
         },
         -1.0f, float(k16), 1.0f},
        {"3i(-1, 0, 2^31 - 1)",
         [] { Call<int32_t, int32_t, int32_t>(kGlSlotSecondaryColor3i, -1, 0, 2147483647); }, float(-k32),
         float(k32), 1.0f},
        {"3ub(0, 128, 255)",
         [] { Call<uint32_t, uint32_t, uint32_t>(kGlSlotSecondaryColor3ub, 0, 128, 255); }, 0.0f,
         float(128 * k8), 1.0f},
        {"3usv(65535, 1, 0)",
         [] {
             static const uint16_t v[3] = {65535, 1, 0};
             Call<const uint16_t *>(kGlSlotSecondaryColor3usv, v);
         },
         1.0f, float(k16), 0.0f},
        {"3ui(2^32 - 1, 2^31, 0)",
         [] { Call<uint32_t, uint32_t, uint32_t>(kGlSlotSecondaryColor3ui, 4294967295u, 2147483648u, 0); },
         1.0f, 0.5f, 0.0f},
        {"3f(2, -1, 0.5)", [] { Call<float, float, float>(kGlSlotSecondaryColor3f, 2.0f, -1.0f, 0.5f); },
         2.0f, -1.0f, 0.5f},
        {"3dv(0.1, 1e300, -3)",
         [] {
             static const double v[3] = {0.1, 1e300, -3.0};
             Call<const double *>(kGlSlotSecondaryColor3dv, v);
         },
         0.1f, INFINITY, -3.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        c.issue();
        EXPECT_EQ(CurrentSecondary(), (std::array<float, 4>{c.r, c.g, c.b, 1.0f}));
    }
    // Every byte and short against the formula.
    for (int v = -128; v < 128; v++) {
        Call<int32_t, int32_t, int32_t>(kGlSlotSecondaryColor3b, v, 0, 0);
        ASSERT_EQ(gc_->batch.current[4][0], float((2.0 * v + 1.0) * k8)) << v;
    }
    for (int v = 0; v < 65536; v += 7) {
        Call<uint32_t, uint32_t, uint32_t>(kGlSlotSecondaryColor3us, uint32_t(v), 0, 0);
        ASSERT_EQ(gc_->batch.current[4][0], float(v * k16)) << v;
    }
    Call<double>(kGlSlotFogCoordd, 0.3);
    EXPECT_EQ(gc_->batch.current[5][0], 0.3f);
    gc_->batch.current[5][1] = 7.0f;
    Call<float>(kGlSlotFogCoordf, -2.5f);
    EXPECT_EQ(gc_->batch.current[5][0], -2.5f);
    EXPECT_EQ(gc_->batch.current[5][1], 7.0f) << "only the first word is written";
}

// Inside a primitive every vertex takes the values current at its position:
// a value given at the first vertex, a late one (earlier vertices keep the
// current value), two calls for one vertex (the second wins).
TEST_F(GlSecondaryFog, EachVertexTakesTheValuesCurrentAtItsPosition)
{
    Call<float, float, float>(kGlSlotSecondaryColor3f, 0.1f, 0.2f, 0.3f);
    Call<float>(kGlSlotFogCoordf, 5.0f);
    Call<uint32_t>(kGlSlotBegin, 4); // GL_TRIANGLES
    V(0);
    Call<float, float, float>(kGlSlotSecondaryColor3f, 0.4f, 0.5f, 0.6f);
    Call<float, float, float>(kGlSlotSecondaryColor3f, 0.7f, 0.8f, 0.9f);
    V(1);
    Call<float>(kGlSlotFogCoordf, 6.0f);
    V(2);
    Call<>(kGlSlotEnd);
    Call<>(kGlSlotFlush);
    ASSERT_EQ(g_draws.size(), 1u);
    const Draw &d = g_draws[0];
    ASSERT_EQ(d.count, 3u);
    using S = std::array<float, 3>;
    EXPECT_EQ(d.secondary, (std::vector<S>{S{0.1f, 0.2f, 0.3f}, S{0.7f, 0.8f, 0.9f}, S{0.7f, 0.8f, 0.9f}}));
    EXPECT_EQ(d.fog, (std::vector<float>{5.0f, 5.0f, 6.0f}));
    EXPECT_EQ(CurrentSecondary(), (std::array<float, 4>{0.7f, 0.8f, 0.9f, 1.0f}));
    EXPECT_EQ(gc_->batch.current[5][0], 6.0f);
}

// Outside glBegin/glEnd with the batch left open: an unchanged value (-0.0
// against 0.0 included) leaves it open; a changed one, or a NaN, draws it
// first, so its vertices keep the old value.
TEST_F(GlSecondaryFog, OnlyAChangedValueSettlesTheOpenBatch)
{
    Call<float, float, float>(kGlSlotSecondaryColor3f, 0.0f, 0.5f, 0.5f);
    Call<uint32_t>(kGlSlotBegin, 0);
    V(0);
    Call<>(kGlSlotEnd);
    ASSERT_EQ(gc_->beginState, kGlBatchLeftOpen);
    Call<float, float, float>(kGlSlotSecondaryColor3f, -0.0f, 0.5f, 0.5f);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen) << "an unchanged value";
    EXPECT_TRUE(g_draws.empty());
    Call<float, float, float>(kGlSlotSecondaryColor3f, 1.0f, 0.5f, 0.5f);
    ASSERT_EQ(g_draws.size(), 1u) << "a changed value draws the batch first";
    EXPECT_EQ(g_draws[0].secondary[0], (std::array<float, 3>{0.0f, 0.5f, 0.5f}));
    EXPECT_EQ(gc_->batch.current[4][0], 1.0f);

    Call<float>(kGlSlotFogCoordf, 2.0f);
    Call<uint32_t>(kGlSlotBegin, 0);
    V(0);
    Call<>(kGlSlotEnd);
    g_draws.clear();
    Call<float>(kGlSlotFogCoordf, NAN);
    ASSERT_EQ(g_draws.size(), 1u) << "a NaN never equals the current value";
    EXPECT_EQ(g_draws[0].fog[0], 2.0f);
    EXPECT_TRUE(std::isnan(gc_->batch.current[5][0]));
}

// With the vertex processing reading neither, the calls inside a primitive
// only set the current values: no stream is added.
TEST_F(GlSecondaryFog, ValuesNotReadOnlyBecomeCurrent)
{
    Read(0x1);
    Call<uint32_t>(kGlSlotBegin, 0);
    Call<float, float, float>(kGlSlotSecondaryColor3f, 0.25f, 0.5f, 0.75f);
    Call<float>(kGlSlotFogCoordf, 3.0f);
    V(0);
    Call<>(kGlSlotEnd);
    Call<>(kGlSlotFlush);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].slotMask & 0x30u, 0u);
    EXPECT_EQ(CurrentSecondary(), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(gc_->batch.current[5][0], 3.0f);
}

} // namespace gl_secondary_fog_test
