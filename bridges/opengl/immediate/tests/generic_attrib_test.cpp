// glVertexAttrib* and glVertexAttribI* through the entry stubs of a context
// the runtime made current: the conversions against GL's formulas, index 0
// as the position, indices past the 16 attributes refused, the batches
// built (each vertex takes the values current at its position), integer
// words kept as given, and the current values outside glBegin/glEnd with the
// open batch settled unless the words are the same bit for bit.
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "immediate/members.h"

namespace gl_generic_attrib_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
template <typename... A> void Call(uint32_t slot, A... a)
{
    Stub<void(WINAPI *)(A...)>(slot)(a...);
}

using Words = std::array<uint32_t, 4>;
Words W(float x, float y, float z, float w)
{
    Words r;
    const float f[4] = {x, y, z, w};
    std::memcpy(r.data(), f, 16);
    return r;
}

// Per vertex of each draw: the position and attribute 2 (from the batch, or
// the current value where the batch carries none).
struct Draw {
    uint32_t count;
    std::vector<Words> position, attrib2;
};
std::vector<Draw> g_draws;

uintptr_t Capture(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    Draw r{d.vertexCount, {}, {}};
    for (uint32_t i = 0; i < d.vertexCount; i++) {
        Words p = W(0, 0, 0, 1), a;
        std::memcpy(p.data(), d.streams[0].base + i * d.stride, d.streams[0].components * 4);
        const float *src =
            (d.slotMask & (1u << 18)) ? d.streams[18].base + i * d.stride : gc->batch.current[18];
        std::memcpy(a.data(), src, 16);
        r.position.push_back(p);
        r.attrib2.push_back(a);
    }
    g_draws.push_back(r);
    return 1;
}

class GlGenericAttrib : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("GenericAttribWindow");
        if (HasFatalFailure())
            return;
        gc_->hwProcs.slot[kGlHwDraw] = Capture;
        gc_->status &= ~kGlStatusDrawableUnusable;
        gc_->error = 0;
        Read(0x1u | (1u << 18)); // the position and attribute 2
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
    Words Current(uint32_t i) const
    {
        Words r;
        std::memcpy(r.data(), gc_->batch.current[16 + i], 16);
        return r;
    }
};

// Each group of members converts as GL defines, completing y 0, z 0, w 1.
TEST_F(GlGenericAttrib, EachMemberFormsItsFourWords)
{
    const double k8 = double(1.0f / 255.0f);
    struct Case {
        const char *call;
        void (*issue)();
        Words want;
    } cases[] = {
        {"4Nbv {127, -128, 0, -1}",
         [] {
             static const int8_t v[4] = {127, -128, 0, -1};
             Call<uint32_t, const int8_t *>(kGlSlotVertexAttrib4Nbv, 3, v);
         },
         W(1.0f, -1.0f, float(k8), float(-k8))},
        {"4Nubv {0, 255, 128, 1}",
         [] {
             static const uint8_t v[4] = {0, 255, 128, 1};
             Call<uint32_t, const uint8_t *>(kGlSlotVertexAttrib4Nubv, 3, v);
         },
         W(0.0f, 1.0f, 0.501960814f, float(k8))},
        {"4Nuiv max",
         [] {
             static const uint32_t v[4] = {4294967295u, 0, 0, 4294967295u};
             Call<uint32_t, const uint32_t *>(kGlSlotVertexAttrib4Nuiv, 3, v);
         },
         W(1.0f, 0.0f, 0.0f, 1.0f)},
        {"4uiv {4294967295, 16777217, 3, 0}",
         [] {
             static const uint32_t v[4] = {4294967295u, 16777217u, 3, 0};
             Call<uint32_t, const uint32_t *>(kGlSlotVertexAttrib4uiv, 3, v);
         },
         W(4294967296.0f, 16777216.0f, 3.0f, 0.0f)},
        {"3s(-2, 5, 7)",
         [] { Call<uint32_t, int32_t, int32_t, int32_t>(kGlSlotVertexAttrib3s, 3, -2, 5, 7); },
         W(-2.0f, 5.0f, 7.0f, 1.0f)},
        {"1f(0.5)", [] { Call<uint32_t, float>(kGlSlotVertexAttrib1f, 3, 0.5f); }, W(0.5f, 0.0f, 0.0f, 1.0f)},
        {"2d(0.1, 1e300)", [] { Call<uint32_t, double, double>(kGlSlotVertexAttrib2d, 3, 0.1, 1e300); },
         W(0.1f, INFINITY, 0.0f, 1.0f)},
        {"4bv {-1, 2, -3, 4}",
         [] {
             static const int8_t v[4] = {-1, 2, -3, 4};
             Call<uint32_t, const int8_t *>(kGlSlotVertexAttrib4bv, 3, v);
         },
         W(-1.0f, 2.0f, -3.0f, 4.0f)},
        {"4Nub(255, 0, 51, 102)",
         [] {
             Call<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>(kGlSlotVertexAttrib4Nub, 3, 255, 0, 51,
                                                                    102);
         },
         W(1.0f, 0.0f, float(51 * double(1.0f / 255.0f)), float(102 * double(1.0f / 255.0f)))},
        {"I3i(1, 7, -8, 9)",
         [] { Call<uint32_t, int32_t, int32_t, int32_t>(kGlSlotVertexAttribI3i, 3, 7, -8, 9); },
         Words{7, 0xFFFFFFF8u, 9, 1}},
        {"I4bv {-1, 2, -128, 127}",
         [] {
             static const int8_t v[4] = {-1, 2, -128, 127};
             Call<uint32_t, const int8_t *>(kGlSlotVertexAttribI4bv, 3, v);
         },
         Words{0xFFFFFFFFu, 2, 0xFFFFFF80u, 127}},
        {"I4usv {65535, 1, 0, 32768}",
         [] {
             static const uint16_t v[4] = {65535, 1, 0, 32768};
             Call<uint32_t, const uint16_t *>(kGlSlotVertexAttribI4usv, 3, v);
         },
         Words{65535, 1, 0, 32768}},
        {"I1ui(0xDEADBEEF)", [] { Call<uint32_t, uint32_t>(kGlSlotVertexAttribI1ui, 3, 0xDEADBEEFu); },
         Words{0xDEADBEEFu, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        c.issue();
        EXPECT_EQ(Current(3), c.want);
        EXPECT_EQ(gc_->error, 0u);
    }
    for (int v = -32768; v < 32768; v += 13) {
        const int16_t s[4] = {int16_t(v), 0, 0, 0};
        Call<uint32_t, const int16_t *>(kGlSlotVertexAttrib4Nsv, 1, s);
        ASSERT_EQ(gc_->batch.current[17][0], float((2.0 * v + 1.0) * double(1.0f / 65535.0f))) << v;
    }
}

// Index 0 is the position: inside a primitive it ends the vertex, outside
// it does nothing at all; an index of 16 or more is GL_INVALID_VALUE and
// nothing else.
TEST_F(GlGenericAttrib, IndexZeroIsThePositionAndSixteenIsRefused)
{
    const Words before = Current(0);
    Call<uint32_t, float, float>(kGlSlotVertexAttrib2f, 0, 5.0f, 6.0f);
    EXPECT_EQ(gc_->error, 0u);
    EXPECT_EQ(Current(0), before) << "outside glBegin/glEnd nothing happens";
    for (uint32_t index : {16u, 17u, 0xFFFFFFFFu}) {
        Call<uint32_t, float>(kGlSlotVertexAttrib1f, index, 9.0f);
        EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_VALUE)) << index;
        gc_->error = 0;
        Call<uint32_t, int32_t>(kGlSlotVertexAttribI1i, index, 9);
        EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_VALUE)) << index;
        gc_->error = 0;
    }
    Call<uint32_t>(kGlSlotBegin, 0);
    Call<uint32_t, float, float, float>(kGlSlotVertexAttrib3f, 0, 1.0f, 2.0f, 3.0f);
    Call<uint32_t, int32_t, int32_t, int32_t, int32_t>(kGlSlotVertexAttribI4i, 0, 1, 2, 3, 4);
    Call<uint32_t, float>(kGlSlotVertexAttrib1f, 16, 1.0f);
    Call<>(kGlSlotEnd);
    Call<>(kGlSlotFlush);
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_VALUE));
    ASSERT_EQ(g_draws.size(), 1u);
    ASSERT_EQ(g_draws[0].count, 2u);
    EXPECT_EQ(g_draws[0].position[0], W(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(g_draws[0].position[1], (Words{1, 2, 3, 4})) << "the integer words as the position";
}

// Each vertex takes attribute 2's value current at its position: the first
// vertex's, a late one (earlier vertices keep the current value), two
// calls for one vertex (the second wins); integers as raw words.
TEST_F(GlGenericAttrib, EachVertexTakesTheValueCurrentAtItsPosition)
{
    Call<uint32_t, float, float, float, float>(kGlSlotVertexAttrib4f, 2, 1.0f, 2.0f, 3.0f, 4.0f);
    Call<uint32_t>(kGlSlotBegin, 4);
    Call<float, float, float>(kGlSlotVertex3f, 0.0f, 0.0f, 0.0f);
    Call<uint32_t, float>(kGlSlotVertexAttrib1f, 2, 5.0f);
    Call<uint32_t, float>(kGlSlotVertexAttrib1f, 2, 6.0f);
    Call<float, float, float>(kGlSlotVertex3f, 1.0f, 0.0f, 0.0f);
    Call<uint32_t, int32_t, int32_t>(kGlSlotVertexAttribI2i, 2, -1, 7);
    Call<float, float, float>(kGlSlotVertex3f, 2.0f, 0.0f, 0.0f);
    Call<>(kGlSlotEnd);
    Call<>(kGlSlotFlush);
    ASSERT_EQ(g_draws.size(), 1u);
    ASSERT_EQ(g_draws[0].count, 3u);
    EXPECT_EQ(g_draws[0].attrib2,
              (std::vector<Words>{W(1, 2, 3, 4), W(6, 0, 0, 1), Words{0xFFFFFFFFu, 7, 0, 1}}));
}

// Outside with the batch left open: the same words leave it open, -0.0
// against 0.0 is another value (bits are compared) and draws it first.
TEST_F(GlGenericAttrib, TheOpenBatchIsSettledUnlessTheWordsAreTheSame)
{
    Call<uint32_t, float>(kGlSlotVertexAttrib1f, 2, 0.0f);
    Call<uint32_t>(kGlSlotBegin, 0);
    Call<float, float, float>(kGlSlotVertex3f, 0.0f, 0.0f, 0.0f);
    Call<>(kGlSlotEnd);
    ASSERT_EQ(gc_->beginState, kGlBatchLeftOpen);
    Call<uint32_t, float, float, float, float>(kGlSlotVertexAttrib4f, 2, 0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_TRUE(g_draws.empty()) << "the same words";
    Call<uint32_t, float>(kGlSlotVertexAttrib1f, 2, -0.0f);
    ASSERT_EQ(g_draws.size(), 1u) << "-0.0 has other bits";
    EXPECT_EQ(g_draws[0].attrib2[0], W(0, 0, 0, 1));
    EXPECT_EQ(Current(2), W(-0.0f, 0, 0, 1));
}

} // namespace gl_generic_attrib_test
