// The glTexCoord* and glMultiTexCoord* entries through the entry stubs of a
// context the runtime created and made current: the batches they build (seen
// at the draw's validate slot, decoded by their layout) against GL's own
// rule that each vertex takes the texture coordinates current when its
// position is given, and the current values outside glBegin/glEnd.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "immediate/members.h"
#include "sim/desktop_sim.h"
#include "wgl/wgl_layer.h"

namespace gl_texcoord_test
{

// The slot's stub address goes through void * so that one helper can yield whatever function
// pointer type the caller names.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// The template arguments spell the entry's signature, so callers write them out instead of letting
// a literal decide: Begin(0) left to deduction would pass an int where the entry takes a uint32_t.
// WINAPI has to match the stub's calling convention.
template <typename... A> void Call(uint32_t slot, A... a)
{
    Stub<void(WINAPI *)(A...)>(slot)(a...);
}

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN match itself, both of which float
// equality gets the other way round.
uint32_t Bits(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

constexpr uint32_t kTex0 = 0x84C0;

// What Capture copies out while the draw is in progress. The copied descriptors' base pointers
// still refer to the batch's own storage, so tests take only offsets and component counts from
// them and read vertex data from words and tex.
struct Draw {
    uint32_t count, stride, slotMask;
    uint64_t signature;
    __GlStreamDescriptor streams[32];
    std::vector<float> words;
    // Per vertex, units 0-7 completed to four components.
    std::vector<std::array<float, 4>> tex[8];
};
std::vector<Draw> g_draws;

// Stands in the context's draw slot, so it sees the batch exactly as laid out and before any later
// call can change the current values.
uintptr_t Capture(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    Draw r{d.vertexCount, d.stride, d.slotMask, gc->batch.signature, {}, {}, {}};
    std::memcpy(r.streams, d.streams, sizeof r.streams);
    // Offsets and strides count floats, not bytes. Stepping back from the position stream by its
    // offset reaches the start of vertex 0: with two texture words ahead of the position the
    // offset is 2, so first points at s.
    const float *first = d.streams[0].base - d.streams[0].offset;
    r.words.assign(first, first + d.vertexCount * d.stride);
    for (uint32_t u = 0; u < 8; u++)
        for (uint32_t i = 0; i < d.vertexCount; i++) {
            // Components the stream does not hold keep these defaults: a two-component unit
            // holding (0.25, 0.5) reads as (0.25, 0.5, 0, 1).
            std::array<float, 4> v = {0, 0, 0, 1};
            if (d.slotMask & (1u << (8 + u))) {
                const __GlStreamDescriptor &s = d.streams[8 + u];
                std::memcpy(v.data(), s.base + i * d.stride, s.components * 4);
            } else {
                // A unit the batch does not carry has one value for all its vertices, the current
                // one at draw time. This is why a changed value has to draw the open batch before
                // it is stored.
                std::memcpy(v.data(), gc->batch.current[8 + u], 16);
            }
            r.tex[u].push_back(v);
        }
    g_draws.push_back(r);
    return 1;
}

class GlTexCoord : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("TexGlWindow");
        // A fatal assertion inside OpenWindowContext returns from that function alone, so SetUp
        // has to stop here itself before it touches gc_.
        if (HasFatalFailure())
            return;
        gc_->hwProcs.slot[kGlHwDraw] = Capture;
        gc_->status &= ~kGlStatusDrawableUnusable;
        g_draws.clear();
        gc_->error = 0;
        // Slot 0 is the position and slot 8 + u is texture unit u, so 0x101 reads the position and
        // unit 0. This comes after Capture is installed because Read itself begins, ends and
        // flushes.
        Read(0x101);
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
    // The slots the vertex processing reads (the batch drawn first).
  public:
    // Setting the stale flag makes the context take up the new mask, and the empty primitive gives
    // it the occasion to do so. Clearing g_draws last discards whatever that flush drew. It is
    // public because the case table's lambdas call it through a plain GlTexCoord pointer.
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
    const float *Current(uint32_t u) { return gc_->batch.current[8 + u]; }
    void ExpectCurrent(uint32_t u, std::array<float, 4> want)
    {
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_EQ(Bits(Current(u)[k]), Bits(want[k])) << "unit " << u << " component " << k;
    }
};

TEST_F(GlTexCoord, WorkedLayoutInAFreshBatch)
{
    Begin(4);
    Call<float, float>(kGlSlotTexCoord2f, 0.25f, 0.5f);
    Call<float, float, float>(kGlSlotVertex3f, 1.0f, 2.0f, 3.0f);
    Call<float, float>(kGlSlotTexCoord2f, 0.75f, 1.0f);
    Call<float, float, float>(kGlSlotVertex3f, 4.0f, 5.0f, 6.0f);
    Call<float, float, float>(kGlSlotVertex3f, 7.0f, 8.0f, 9.0f);
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    const Draw &d = g_draws[0];
    EXPECT_EQ(d.stride, 5u);
    // Code 7 is unit 0 at one or two coordinates, as OwnCode computes it; here it sits above the
    // low six bits.
    EXPECT_EQ(d.signature, (7ull << 6) | 1);
    EXPECT_EQ(d.streams[8].offset, 0u);
    EXPECT_EQ(d.streams[8].components, 2u);
    EXPECT_EQ(d.streams[0].offset, 2u);
    // Five words per vertex, s and t before the position. No coordinates are given between the
    // second and third vertices, so the third repeats (0.75, 1).
    const std::vector<float> want = {0.25f, 0.5f, 1, 2, 3, 0.75f, 1, 4, 5, 6, 0.75f, 1, 7, 8, 9};
    EXPECT_EQ(d.words, want);
}

// One case: calls made (current values first, then the primitive), the
// unit's expected component count in the batch and the coordinates each
// vertex carries.
struct Case {
    const char *name;
    void (*calls)(GlTexCoord *);
    // components and stride are checked on the last draw of the case; a stride of 0 means it is
    // not checked.
    uint32_t unit, components, stride;
    std::vector<std::array<float, 4>> vertices;
};

// Static members, so that the table's captureless lambdas, stored as plain function pointers, can
// issue calls without a fixture object.
struct Calls : GlTexCoord {
    static void T1(float s) { Call<float>(kGlSlotTexCoord1f, s); }
    static void T2(float s, float t) { Call<float, float>(kGlSlotTexCoord2f, s, t); }
    static void T3(float s, float t, float r) { Call<float, float, float>(kGlSlotTexCoord3f, s, t, r); }
    static void T4(float s, float t, float r, float q)
    {
        Call<float, float, float, float>(kGlSlotTexCoord4f, s, t, r, q);
    }
    static void M2(uint32_t target, float s, float t)
    {
        Call<uint32_t, float, float>(kGlSlotMultiTexCoord2f, target, s, t);
    }
    static void P(float x) { Call<float, float, float>(kGlSlotVertex3f, x, 0.0f, 0.0f); }
    static void B() { Call<uint32_t>(kGlSlotBegin, 4u); }
};

TEST_F(GlTexCoord, EdgeCasesOfTheBatchLayout)
{
    using C = Calls;
    // Codes 7, 15 and 23 give unit 0 two, three or four words, so with the three position words
    // the strides are 5, 6 and 7. A late call picks its code from the current coordinates that
    // earlier vertices must keep: with q = 2 current, a late 2f needs code 23, since two words
    // would turn that q into 1. The lambdas leave the primitive open for the loop below to end.
    const Case cases[] = {
        {"1f lays out (s, 0)",
         [](GlTexCoord *) { C::B(), C::T1(0.5f), C::P(0), C::P(1), C::P(2); },
         0, 2, 5, {{0.5f, 0, 0, 1}, {0.5f, 0, 0, 1}, {0.5f, 0, 0, 1}}},
        {"late 2f, current r 0 q 1: code 7",
         [](GlTexCoord *) { C::T2(0.1f, 0.2f), C::B(), C::P(0), C::P(1), C::T2(0.3f, 0.4f), C::P(2); },
         0, 2, 5, {{0.1f, 0.2f, 0, 1}, {0.1f, 0.2f, 0, 1}, {0.3f, 0.4f, 0, 1}}},
        {"late 2f, current q 2: code 23",
         [](GlTexCoord *) { C::T4(0.1f, 0.2f, 0, 2), C::B(), C::P(0), C::P(1), C::T2(0.3f, 0.4f), C::P(2); },
         0, 4, 7, {{0.1f, 0.2f, 0, 2}, {0.1f, 0.2f, 0, 2}, {0.3f, 0.4f, 0, 1}}},
        {"late 2f, current r 0.5: code 23",
         [](GlTexCoord *) { C::T3(0.1f, 0.2f, 0.5f), C::B(), C::P(0), C::P(1), C::T2(0.3f, 0.4f), C::P(2); },
         0, 4, 7, {{0.1f, 0.2f, 0.5f, 1}, {0.1f, 0.2f, 0.5f, 1}, {0.3f, 0.4f, 0, 1}}},
        {"late 3f, current q 1: code 15",
         [](GlTexCoord *) { C::T2(0.1f, 0.2f), C::B(), C::P(0), C::P(1), C::T3(3, 4, 5), C::P(2); },
         0, 3, 6, {{0.1f, 0.2f, 0, 1}, {0.1f, 0.2f, 0, 1}, {3, 4, 5, 1}}},
        {"late 3f, current q 2: code 23",
         [](GlTexCoord *) { C::T4(0.1f, 0.2f, 0, 2), C::B(), C::P(0), C::P(1), C::T3(3, 4, 5), C::P(2); },
         0, 4, 7, {{0.1f, 0.2f, 0, 2}, {0.1f, 0.2f, 0, 2}, {3, 4, 5, 1}}},
        {"late 4f: code 23",
         [](GlTexCoord *) { C::T2(0.1f, 0.2f), C::B(), C::P(0), C::P(1), C::T4(3, 4, 5, 6), C::P(2); },
         0, 4, 7, {{0.1f, 0.2f, 0, 1}, {0.1f, 0.2f, 0, 1}, {3, 4, 5, 6}}},
        {"2f then 3f in the first vertex: the 3-component unit alone",
         [](GlTexCoord *) { C::B(), C::T2(1, 2), C::T3(3, 4, 5), C::P(0), C::P(1), C::P(2); },
         0, 3, 6, {{3, 4, 5, 1}, {3, 4, 5, 1}, {3, 4, 5, 1}}},
        {"2f at a later vertex of a 3-component unit widens",
         [](GlTexCoord *) { C::B(), C::T3(1, 2, 3), C::P(0), C::T2(4, 5), C::P(1), C::P(2); },
         0, 4, 0, {{1, 2, 3, 1}, {4, 5, 0, 1}, {4, 5, 0, 1}}},
        {"two calls in one widened vertex: the second stays, one advance",
         [](GlTexCoord *) {
             // Only the first T4 may move on to vertex 1's place; the second must overwrite it
             // there. A second advance would leave (4, 5, 6, 7) in vertex 1 and push (8, 9, 10,
             // 11) one vertex too far.
             C::B(), C::T3(1, 2, 3), C::P(0), C::T4(4, 5, 6, 7), C::T4(8, 9, 10, 11), C::P(1), C::P(2);
         },
         0, 4, 0, {{1, 2, 3, 1}, {8, 9, 10, 11}, {8, 9, 10, 11}}},
        {"two 2f calls in one vertex: the second stays",
         [](GlTexCoord *) { C::B(), C::T2(1, 2), C::P(0), C::T2(3, 4), C::T2(5, 6), C::P(1), C::P(2); },
         0, 2, 5, {{1, 2, 0, 1}, {5, 6, 0, 1}, {5, 6, 0, 1}}},
        {"glMultiTexCoord2f on unit 2",
         [](GlTexCoord *t) { t->Read(0x401), C::B(), C::M2(kTex0 + 2, 1, 2), C::P(0), C::P(1), C::P(2); },
         2, 2, 5, {{1, 2, 0, 1}, {1, 2, 0, 1}, {1, 2, 0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the default mask, which the unit 2 case replaces with 0x401, and the next line
        // resets unit 0's current coordinates, so no case inherits another's state.
        Read(0x101);
        Calls::T4(0, 0, 0, 1);
        c.calls(this);
        End();
        Flush();
        ASSERT_FALSE(g_draws.empty());
        // A case may reach the hardware in more than one draw, so the vertices of all draws are
        // joined in order before comparing.
        std::vector<std::array<float, 4>> got;
        for (const Draw &d : g_draws)
            got.insert(got.end(), d.tex[c.unit].begin(), d.tex[c.unit].end());
        EXPECT_EQ(got, c.vertices);
        const Draw &last = g_draws.back();
        ASSERT_TRUE(last.slotMask & (1u << (8 + c.unit)));
        EXPECT_EQ(last.streams[8 + c.unit].components, c.components);
        if (c.stride) {
            EXPECT_EQ(last.stride, c.stride);
        }
        EXPECT_EQ(gc_->error, 0u);
    }
}

TEST_F(GlTexCoord, ConversionsKeepTheValuesGiven)
{
    Begin(4);
    Call<int16_t, int16_t>(kGlSlotTexCoord2s, -3, 7);
    V(0);
    Call<int16_t, int16_t>(kGlSlotTexCoord2s, -3, 7);
    V(1);
    // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216. One
    // coordinate shares code 7 with two, so t is written as 0 and does not keep the 7 given
    // before.
    Call<int32_t>(kGlSlotTexCoord1i, 16777217);
    V(2);
    const double d[2] = {0.1, 0.2};
    Call<const double *>(kGlSlotTexCoord2dv, d);
    V(3), V(4), V(5);
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    const auto &t = g_draws[0].tex[0];
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0], (std::array<float, 4>{-3, 7, 0, 1}));
    EXPECT_EQ(t[2], (std::array<float, 4>{16777216.0f, 0, 0, 1}));
    EXPECT_EQ(t[3], (std::array<float, 4>{0.1f, 0.2f, 0, 1}));
}

TEST_F(GlTexCoord, BadTargetsAndUnreadUnitsLeaveTheBatch)
{
    Begin(4);
    Call<float, float>(kGlSlotTexCoord2f, 1, 2);
    V(0);
    // Snapshots of what the current vertex has written and of the primitive's layout; a rejected
    // target or an unread unit must change neither.
    const uint64_t written = gc_->batch.vertexCodes, format = gc_->batch.primitiveFormat;
    // UnitOf subtracts unsigned, so targets below kTex0 wrap to huge values: kTex0 - 1 becomes
    // 0xFFFFFFFF and fails the same test as kTex0 + 8, which becomes 8.
    for (uint32_t target : {kTex0 - 1, kTex0 + 8, 0u, 0xFFFFFFFFu}) {
        gc_->error = 0;
        Calls::M2(target, 9, 9);
        EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_ENUM)) << std::hex << target;
        // An error already pending must survive: the bad target is still rejected, but
        // GL_INVALID_ENUM does not replace it.
        gc_->error = GL_INVALID_VALUE;
        Calls::M2(target, 9, 9);
        EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_VALUE)) << std::hex << target;
    }
    gc_->error = 0;
    // Unit 3 is not read: only its current value changes.
    Call<uint32_t, float, float, float>(kGlSlotMultiTexCoord3f, kTex0 + 3, 5, 6, 7);
    EXPECT_EQ(gc_->batch.vertexCodes, written);
    EXPECT_EQ(gc_->batch.primitiveFormat, format);
    ExpectCurrent(3, {5, 6, 7, 1});
    V(1), V(2);
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].stride, 5u);
    EXPECT_EQ(g_draws[0].signature, (7ull << 6) | 1);
    for (const auto &v : g_draws[0].tex[0])
        EXPECT_EQ(v, (std::array<float, 4>{1, 2, 0, 1}));
}

// Random primitives on units 0-3 (all read) against GL's rule: a vertex
// carries the coordinates current when its position is given.
TEST_F(GlTexCoord, RandomSequencesMatchTheCurrentValueRule)
{
    Read(0xF01);
    // The fixed seed makes a failing round reproducible.
    std::mt19937 rng(1234);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        std::array<float, 4> model[8];
        for (uint32_t u = 0; u < 8; u++) {
            // Current values carry over from one round to the next, so the model starts from the
            // context's and not from the defaults.
            std::memcpy(model[u].data(), Current(u), 16);
        }
        std::vector<std::array<float, 4>> want[4];
        g_draws.clear();
        const uint32_t primitives = 1 + rng() % 3;
        for (uint32_t p = 0; p < primitives; p++) {
            Begin(4);
            const uint32_t vertices = 3 * (1 + rng() % 3);
            for (uint32_t i = 0; i < vertices; i++) {
                const uint32_t calls = rng() % 3;
                for (uint32_t k = 0; k < calls; k++) {
                    const uint32_t u = rng() % 4, n = 1 + rng() % 4;
                    // The small ranges make repeated values common, and r = 0 with q = 1 frequent,
                    // so late calls meet both current values that fit a narrow code and ones that
                    // force four words.
                    float c[4] = {float(rng() % 5), float(rng() % 5), float(rng() % 3), float(1 + rng() % 2)};
                    std::array<float, 4> f = {c[0], n > 1 ? c[1] : 0, n > 2 ? c[2] : 0, n > 3 ? c[3] : 1};
                    model[u] = f;
                    // Successive widths lie eight slots apart, so n = 3 adds 16 to the 1fv slot
                    // and lands on 3fv. The whole array c is passed, but the entry must use just
                    // its first n values, as f does.
                    Call<uint32_t, const float *>(kGlSlotMultiTexCoord1fv + 8 * (n - 1), kTex0 + u, c);
                }
                V(float(i));
                for (uint32_t u = 0; u < 4; u++)
                    want[u].push_back(model[u]);
            }
            End();
        }
        Flush();
        for (uint32_t u = 0; u < 4; u++) {
            std::vector<std::array<float, 4>> got;
            for (const Draw &d : g_draws)
                got.insert(got.end(), d.tex[u].begin(), d.tex[u].end());
            EXPECT_EQ(got, want[u]) << "unit " << u;
            for (uint32_t k = 0; k < 4; k++)
                EXPECT_EQ(Current(u)[k], model[u][k]) << "unit " << u;
        }
    }
}

// The current-value form with a batch left open (state 3) or a deferred
// list draw (state 2).
TEST_F(GlTexCoord, CurrentValuesSettleOnlyWhatAChangeMakesStale)
{
    struct Row {
        const char *name;
        std::array<float, 4> current;
        bool carried; // the open batch carries unit 0
        std::array<float, 4> given;
        // Whether the glTexCoord2f call itself draws the open batch, as opposed to the explicit
        // Flush at the end of the row.
        bool flushed;
        std::array<float, 4> after;
    };
    const float nan = std::nanf("");
    // The given pair is completed to (s, t, 0, 1) before comparing, so a current r of 0.5 counts
    // as a change though s and t match. In the -0.0 row nothing is stored, and the bitwise check
    // expects the old +0.0. A carried unit flushes even when equal, and the new value is stored
    // after that flush, which would otherwise leave the last vertex's coordinates current.
    const Row rows[] = {
        {"equal", {1, 2, 0, 1}, false, {1, 2, 0, 1}, false, {1, 2, 0, 1}},
        {"r differs", {1, 2, 0.5f, 1}, false, {1, 2, 0, 1}, true, {1, 2, 0, 1}},
        {"-0.0 equals 0.0", {0, 2, 0, 1}, false, {-0.0f, 2, 0, 1}, false, {0, 2, 0, 1}},
        {"NaN differs", {1, 2, 0, 1}, false, {nan, 2, 0, 1}, true, {nan, 2, 0, 1}},
        {"carried unit flushes when equal", {1, 2, 0, 1}, true, {1, 2, 0, 1}, true, {1, 2, 0, 1}},
        {"the new value wins over the last vertex", {1, 2, 0, 1}, true, {3, 4, 0, 1}, true, {3, 4, 0, 1}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Read(0x101);
        Call<float, float, float, float>(kGlSlotTexCoord4f, r.current[0], r.current[1], r.current[2],
                                         r.current[3]);
        Begin(4);
        if (r.carried)
            Call<float, float, float, float>(kGlSlotTexCoord4f, r.current[0], r.current[1], r.current[2],
                                             r.current[3]);
        V(0), V(1), V(2);
        End();
        // The row means something only if End left the batch open; an already drawn batch could
        // not show whether the next call settles it.
        ASSERT_EQ(gc_->beginState, kGlBatchLeftOpen);
        Call<float, float>(kGlSlotTexCoord2f, r.given[0], r.given[1]);
        EXPECT_EQ(gc_->beginState, r.flushed ? kGlIdle : kGlBatchLeftOpen);
        EXPECT_EQ(g_draws.size(), r.flushed ? 1u : 0u);
        ExpectCurrent(0, r.after);
        Flush();
        // One draw in either case: a batch settled by the call must not be drawn again by Flush.
        ASSERT_EQ(g_draws.size(), 1u);
        // The batch drawn after the change still has the old value.
        if (!r.carried) {
            EXPECT_EQ(Bits(g_draws[0].tex[0][0][2]), Bits(r.current[2]));
        }
    }
    // Unit 1 not read: stored, the batch stays open.
    Begin(4), V(0), V(1), V(2), End();
    // The mask is still 0x101 from the last row, so slot 9, unit 1, is not read and its value
    // cannot affect the open batch.
    ASSERT_EQ(gc_->beginState, kGlBatchLeftOpen);
    Call<uint32_t, float, float>(kGlSlotMultiTexCoord2f, kTex0 + 1, 7, 8);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    ExpectCurrent(1, {7, 8, 0, 1});
    // A bad target flushes nothing and stores nothing.
    gc_->error = 0;
    Call<uint32_t, float, float>(kGlSlotMultiTexCoord2f, kTex0 + 8, 7, 8);
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_ENUM));
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    gc_->error = 0;
    Flush();
    // Vector forms complete q = 1 and (s, 0, 0, 1).
    const float v3[3] = {1, 2, 3};
    Call<const float *>(kGlSlotTexCoord3fv, v3);
    ExpectCurrent(0, {1, 2, 3, 1});
    const double d1 = 4.0;
    // The previous call left t = 2 and r = 3; a single coordinate must reset both to 0, not just
    // replace s.
    Call<const double *>(kGlSlotTexCoord1dv, &d1);
    ExpectCurrent(0, {4, 0, 0, 1});
    Call<int16_t>(kGlSlotTexCoord1s, int16_t(-32768));
    ExpectCurrent(0, {-32768.0f, 0, 0, 1});
}

} // namespace gl_texcoord_test
