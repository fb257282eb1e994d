// The immediate-mode vertex, normal and colour entries through the entry
// stubs of a context the runtime created and made current: the conversions
// of every source type, the batches they build (seen at the draw
// validation's validate slot and decoded by their layout) against a model of
// GL's own per-vertex semantics written here, and the current values
// outside glBegin/glEnd.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "immediate/members.h"
#include "sim/desktop_sim.h"
#include "wgl/wgl_layer.h"

namespace gl_immediate_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

uint32_t Bits(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The test's own conversions: GL's normalised forms with the single-precision
// 1/255 and 1/65535 and the double 1/4294967295, the product in double.
const double k8 = double(1.0f / 255.0f), k16 = double(1.0f / 65535.0f), k32 = 1.0 / 4294967295.0;
float Table(uint32_t byte)
{
    return float(byte) * (1.0f / 255.0f);
}

// One vertex as the vertex processing sees it.
struct Vtx {
    float pos[4], normal[4], colour[4];
};

struct Decoded {
    uint32_t mode, count, stride, slotMask, indexCount;
    uint32_t colourComponents, colourOffset, positionOffset;
    std::vector<Vtx> vertices;
};
std::vector<Decoded> g_draws;
__GlContext *g_gc = nullptr;

// A draw decoded by its layout: a slot the batch lacks takes the current
// value at the draw.
uintptr_t DecodeDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    Decoded r{d.mode, d.vertexCount, d.stride, d.slotMask, d.indexCount, 0, 0, d.streams[0].offset, {}};
    if (d.slotMask & 8) {
        r.colourComponents = d.streams[3].components;
        r.colourOffset = d.streams[3].offset;
    }
    for (uint32_t i = 0; i < d.vertexCount; i++) {
        Vtx v = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        const __GlStreamDescriptor &p = d.streams[0];
        std::memcpy(v.pos, p.base + i * d.stride, p.components * 4);
        if (d.slotMask & 4) {
            std::memcpy(v.normal, d.streams[2].base + i * d.stride, 12);
        } else {
            std::memcpy(v.normal, gc->batch.current[2], 12);
        }
        if (d.slotMask & 8) {
            const __GlStreamDescriptor &c = d.streams[3];
            const float *at = c.base + i * d.stride;
            if (c.components == 1) {
                uint8_t bytes[4];
                std::memcpy(bytes, at, 4);
                for (uint32_t k = 0; k < 4; k++)
                    v.colour[k] = __glUByteToFloat[bytes[k]];
            } else {
                std::memcpy(v.colour, at, c.components * 4);
            }
        } else {
            std::memcpy(v.colour, gc->currentColor, 16);
        }
        r.vertices.push_back(v);
    }
    g_draws.push_back(r);
    return 1;
}

class GlImmediate : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ImmGlWindow");
        if (HasFatalFailure())
            return;
        g_gc = gc_;
        // The draws reach the general path's draw-time validation; the
        // drawable counts as usable without the back end's surfaces.
        gc_->hwProcs.slot[kGlHwDraw] = DecodeDraw;
        gc_->status &= ~kGlStatusDrawableUnusable;
        g_draws.clear();
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    void Begin(uint32_t mode) { Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(mode); }
    void End() { Stub<void(WINAPI *)()>(kGlSlotEnd)(); }
    void Flush() { Stub<void(WINAPI *)()>(kGlSlotFlush)(); }
    void Enable(uint32_t cap, bool on)
    {
        Stub<void(WINAPI *)(uint32_t)>(on ? kGlSlotEnable : kGlSlotDisable)(cap);
    }
    // Only the position is read: every value becomes current at once.
    void ReadNothing()
    {
        gc_->batch.inputs.overrideWord = 1;
        gc_->batch.inputs.overrideMask = 1;
        gc_->batch.inputMaskStale = 1;
        Begin(0);
        End();
    }
};

template <typename... A> void Call(uint32_t slot, A... a)
{
    Stub<void(WINAPI *)(A...)>(slot)(a...);
}

TEST_F(GlImmediate, EverySourceTypeConvertsAsGlNormalises)
{
    EXPECT_EQ(Bits(__glUByteToFloat[3]), 0x3C40C0C2u);
    EXPECT_EQ(Bits(__glUByteToFloat[254]), 0x3F7EFF00u);
    ReadNothing();
    struct Case {
        const char *name;
        void (*call)();
        uint32_t slot; // current-value slot: 2 normal, 3 colour
        uint32_t bits[4];
    } cases[] = {
        {"glNormal3b",
         [] { Call<int8_t, int8_t, int8_t>(kGlSlotNormal3b, 127, 0, -128); },
         2,
         {0x3F800000, 0x3B808081, 0xBF800000, 0x3F800000}},
        {"glNormal3s",
         [] { Call<int16_t, int16_t, int16_t>(kGlSlotNormal3s, -32768, 32767, 0); },
         2,
         {0xBF800000, 0x3F800000, Bits(float(k16)), 0x3F800000}},
        {"glColor3ui",
         [] { Call<uint32_t, uint32_t, uint32_t>(kGlSlotColor3ui, 4294967295u, 0, 1); },
         3,
         {0x3F800000, 0, 0x2F800000, 0x3F800000}},
        {"glColor3i",
         [] { Call<int32_t, int32_t, int32_t>(kGlSlotColor3i, 2147483647, -2147483647 - 1, 0); },
         3,
         {0x3F800000, 0xBF800000, Bits(float(k32)), 0x3F800000}},
        {"glColor3us",
         [] { Call<uint16_t, uint16_t, uint16_t>(kGlSlotColor3us, 65535, 1, 0); },
         3,
         {0x3F800000, Bits(float(k16)), 0, 0x3F800000}},
        {"glColor4ub",
         [] { Call<uint8_t, uint8_t, uint8_t, uint8_t>(kGlSlotColor4ub, 255, 0, 128, 1); },
         3,
         {0x3F800000, 0, Bits(Table(128)), Bits(Table(1))}},
        {"glColor3b",
         [] { Call<int8_t, int8_t, int8_t>(kGlSlotColor3b, 127, 0, -5); },
         3,
         {0x3F800000, Bits(Table(1)), 0, 0x3F800000}},
        {"glColor4d",
         [] { Call<double, double, double, double>(kGlSlotColor4d, 0.1, 1e300, -0.5, 0.25); },
         3,
         {Bits(0.1f), Bits(float(1e300)), Bits(-0.5f), Bits(0.25f)}},
        {"glColor4fv NaN bits",
         [] {
             uint32_t w[4] = {0x7FA00001, 0xFFC00002, 0, 0x3F000000};
             float v[4];
             std::memcpy(v, w, 16);
             Call<const float *>(kGlSlotColor4fv, v);
         },
         3,
         {0x7FA00001, 0xFFC00002, 0, 0x3F000000}},
    };
    for (const Case &c : cases) {
        c.call();
        const float *value = c.slot == 2 ? gc_->batch.current[2] : gc_->currentColor;
        for (uint32_t i = 0; i < 4; i++)
            EXPECT_EQ(Bits(value[i]), c.bits[i]) << c.name << " " << i;
        EXPECT_EQ(gc_->pendingFlags & 0xC, 0) << c.name;
    }
    EXPECT_EQ(gc_->error, 0u);

    // Every 8- and 16-bit input against the formula.
    for (int32_t c = -128; c < 128; c++) {
        Call<int8_t, int8_t, int8_t>(kGlSlotNormal3b, int8_t(c), int8_t(c), int8_t(c));
        ASSERT_EQ(gc_->batch.current[2][0], float((2.0 * c + 1.0) * k8)) << c;
        Call<uint8_t, uint8_t, uint8_t>(kGlSlotColor3ub, uint8_t(c), 0, 0);
        ASSERT_EQ(gc_->currentColor[0], Table(uint8_t(c))) << c;
        Call<int8_t, int8_t, int8_t>(kGlSlotColor3b, int8_t(c), 0, 0);
        ASSERT_EQ(gc_->currentColor[0], Table(c < 0 ? 0 : 2 * c + 1)) << c;
    }
    for (int32_t c = -32768; c < 32768; c++) {
        Call<int16_t, int16_t, int16_t>(kGlSlotNormal3s, int16_t(c), 0, 0);
        ASSERT_EQ(gc_->batch.current[2][0], float((2.0 * c + 1.0) * k16)) << c;
        Call<uint16_t, uint16_t, uint16_t>(kGlSlotColor3us, uint16_t(c), 0, 0);
        ASSERT_EQ(gc_->currentColor[0], float(uint16_t(c) * k16)) << c;
    }

    // Inside glBegin/glEnd: positions to the nearest float, colour bytes
    // packed (2c + 1 for signed bytes, red low).
    Begin(0);
    Call<int8_t, int8_t, int8_t>(kGlSlotColor3b, 127, 0, 0);
    Call<int32_t, int32_t, int32_t>(kGlSlotVertex3i, 16777217, -3, 7);
    End();
    Flush();
    gc_->batch.inputs.overrideWord = 0;
    gc_->batch.inputMaskStale = 1;
    Begin(0);
    Call<int8_t, int8_t, int8_t>(kGlSlotColor3b, 127, 0, 0);
    Call<int16_t, int16_t, int16_t>(kGlSlotVertex3s, -5, 6, 7);
    const uint8_t *word = reinterpret_cast<const uint8_t *>(gc_->batch.streams[3].base);
    EXPECT_EQ(gc_->batch.streams[3].components, 1u);
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{255, 1, 1, 255}));
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[0].vertices[0].pos[0], 16777216.0f);
    EXPECT_EQ(g_draws[1].vertices[0].pos[0], -5.0f);
}

// GL's per-vertex semantics: the current normal and colour, set by every
// call, and each vertex taking them.
struct Model {
    float normal[4] = {0, 0, 1, 1}, colour[4] = {1, 1, 1, 1};
    std::vector<Vtx> emitted;
};

// One random call: what it does to the driver (through the stubs) and to the
// model. Inside marks glBegin/glEnd.
void RandomAttribute(std::mt19937 &rng, Model *m)
{
    const uint32_t r = rng() % 10;
    auto f = [&](uint32_t range) { return float(int32_t(rng() % range) - int32_t(range / 2)) / 8.0f; };
    // Colours a byte layout holds exactly (a layout of bytes completes a
    // vertex from the current colour as bytes; other values are left to the
    // conversion test).
    auto b = [&]() { return Table(rng() % 256); };
    switch (r) {
    case 0: {
        const float v[3] = {f(16), f(16), f(16)};
        Call<float, float, float>(kGlSlotNormal3f, v[0], v[1], v[2]);
        std::memcpy(m->normal, v, 12);
        break;
    }
    case 1: {
        const int8_t v[3] = {int8_t(rng()), int8_t(rng()), int8_t(rng())};
        Call<const int8_t *>(kGlSlotNormal3bv, v);
        for (uint32_t i = 0; i < 3; i++)
            m->normal[i] = float((2.0 * v[i] + 1.0) * k8);
        break;
    }
    case 2: {
        const float v[3] = {b(), b(), b()};
        Call<float, float, float>(kGlSlotColor3f, v[0], v[1], v[2]);
        std::memcpy(m->colour, v, 12);
        m->colour[3] = 1.0f;
        break;
    }
    case 3: {
        const float v[4] = {b(), b(), b(), rng() % 2 ? 1.0f : Table(128)};
        Call<const float *>(kGlSlotColor4fv, v);
        std::memcpy(m->colour, v, 16);
        break;
    }
    case 4: {
        const uint8_t v[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        Call<const uint8_t *>(kGlSlotColor4ubv, v);
        for (uint32_t i = 0; i < 4; i++)
            m->colour[i] = Table(v[i]);
        break;
    }
    case 5: {
        const uint8_t v[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        Call<uint8_t, uint8_t, uint8_t>(kGlSlotColor3ub, v[0], v[1], v[2]);
        for (uint32_t i = 0; i < 3; i++)
            m->colour[i] = Table(v[i]);
        m->colour[3] = 1.0f;
        break;
    }
    case 6: {
        const int8_t v[4] = {int8_t(rng() % 128), int8_t(rng() % 128), int8_t(rng() % 128),
                             int8_t(rng() % 128)};
        Call<int8_t, int8_t, int8_t, int8_t>(kGlSlotColor4b, v[0], v[1], v[2], v[3]);
        for (uint32_t i = 0; i < 4; i++)
            m->colour[i] = Table(2 * v[i] + 1);
        break;
    }
    case 7: {
        const double v[3] = {f(5), f(5), f(5)};
        Call<double, double, double>(kGlSlotNormal3d, v[0], v[1], v[2]);
        for (uint32_t i = 0; i < 3; i++)
            m->normal[i] = float(v[i]);
        break;
    }
    default:
        break; // no attribute
    }
}

void RandomVertex(std::mt19937 &rng, uint32_t id, Model *m)
{
    Vtx v;
    std::memcpy(v.normal, m->normal, 16);
    std::memcpy(v.colour, m->colour, 16);
    const float x = float(id), y = float(rng() % 64);
    switch (rng() % 6) {
    case 0:
    case 1:
    case 2:
        Call<float, float, float>(kGlSlotVertex3f, x, y, 0.5f);
        v.pos[0] = x, v.pos[1] = y, v.pos[2] = 0.5f, v.pos[3] = 1.0f;
        break;
    case 3: {
        const float p[2] = {x, y};
        Call<const float *>(kGlSlotVertex2fv, p);
        v.pos[0] = x, v.pos[1] = y, v.pos[2] = 0.0f, v.pos[3] = 1.0f;
        break;
    }
    case 4:
        Call<float, float, float, float>(kGlSlotVertex4f, x, y, 2.0f, 0.5f);
        v.pos[0] = x, v.pos[1] = y, v.pos[2] = 2.0f, v.pos[3] = 0.5f;
        break;
    default:
        Call<double, double, double>(kGlSlotVertex3d, double(x), double(y), -1.0);
        v.pos[0] = x, v.pos[1] = y, v.pos[2] = -1.0f, v.pos[3] = 1.0f;
        break;
    }
    m->emitted.push_back(v);
}

// Random sequences of primitives (points, lines, triangles and quads of
// whole primitives, some longer than a batch) and calls between them; the
// decoded draws, in order, are the model's vertices with what the vertex
// processing reads (normals under lighting, colours without), and the
// current values end equal.
TEST_F(GlImmediate, RandomCallSequencesDrawWhatGlSemanticsGive)
{
    for (uint32_t seed : {11u, 12u, 13u, 14u}) {
        g_draws.clear();
        std::mt19937 rng(seed);
        Model m;
        std::memcpy(m.normal, gc_->batch.current[2], 16);
        std::memcpy(m.colour, gc_->currentColor, 16);
        // Which draws read normals (lighting) and which colours.
        std::vector<bool> lightingAt; // per emitted vertex
        bool lighting = false;
        uint32_t id = 0;
        for (uint32_t round = 0; round < 120; round++) {
            const uint32_t r = rng() % 100;
            if (r < 5) {
                lighting = !lighting;
                Enable(0x0B50, lighting);
                continue;
            }
            if (r < 15) {
                RandomAttribute(rng, &m); // outside glBegin/glEnd
                continue;
            }
            if (r < 18)
                Flush();
            static const uint32_t kModes[4] = {0, 1, 4, 7}, kSizes[4] = {1, 2, 3, 4};
            const uint32_t k = rng() % 4;
            const uint32_t n = (r < 22 ? 8200 + rng() % 300 : rng() % 12) / kSizes[k] * kSizes[k];
            Begin(kModes[k]);
            for (uint32_t i = 0; i < n; i++) {
                for (uint32_t a = rng() % 3; a; a--)
                    RandomAttribute(rng, &m);
                RandomVertex(rng, id++, &m);
                lightingAt.push_back(lighting);
            }
            End();
        }
        Flush();
        std::vector<Vtx> drawn;
        std::vector<bool> packed; // the batch held the colour as bytes
        for (const Decoded &d : g_draws) {
            drawn.insert(drawn.end(), d.vertices.begin(), d.vertices.end());
            packed.insert(packed.end(), d.vertices.size(), d.colourComponents == 1);
        }
        ASSERT_EQ(drawn.size(), m.emitted.size()) << seed;
        for (size_t i = 0; i < drawn.size(); i++) {
            const Vtx &a = drawn[i], &e = m.emitted[i];
            ASSERT_EQ(std::vector<float>(a.pos, a.pos + 4), std::vector<float>(e.pos, e.pos + 4))
                << "seed " << seed << " vertex " << i;
            if (lightingAt[i]) {
                ASSERT_EQ(std::vector<float>(a.normal, a.normal + 3),
                          std::vector<float>(e.normal, e.normal + 3))
                    << "seed " << seed << " vertex " << i;
            } else {
                // A byte layout completes a vertex from the current colour as
                // bytes: trunc(255 c + 0.5) of each channel clamped to [0, 1].
                std::vector<float> want(e.colour, e.colour + 4);
                if (packed[i])
                    for (float &c : want)
                        c = Table(c <= 0.0f ? 0 : c >= 1.0f ? 255 : uint32_t(c * 255.0f + 0.5f));
                ASSERT_EQ(std::vector<float>(a.colour, a.colour + 4), want)
                    << "seed " << seed << " vertex " << i;
            }
        }
        EXPECT_EQ(std::vector<float>(gc_->batch.current[2], gc_->batch.current[2] + 3),
                  std::vector<float>(m.normal, m.normal + 3));
        EXPECT_EQ(std::vector<float>(gc_->currentColor, gc_->currentColor + 4),
                  std::vector<float>(m.colour, m.colour + 4));
        EXPECT_EQ(gc_->pendingFlags & 0xC, 0);
        EXPECT_EQ(gc_->error, 0u);
        Enable(0x0B50, false);
    }
}

// The worked cases: a colour-and-vertex layout, the flush at the 8,191st
// vertex, a colour first given at the third vertex, a narrower position,
// two normals before one vertex, the float form of glColor4ubv.
TEST_F(GlImmediate, TheLayoutFollowsTheCallsAndTheFlushComesAtTheBatchesEnd)
{
    Begin(4);
    for (uint32_t i = 0; i < 8190; i++) {
        Call<float, float, float>(kGlSlotColor3f, 0.5f, 0.25f, float(i & 1));
        Call<float, float, float>(kGlSlotVertex3f, float(i), 1.0f, 2.0f);
    }
    EXPECT_TRUE(g_draws.empty());
    EXPECT_EQ(gc_->batch.stride, 6u);
    EXPECT_EQ(gc_->batch.streams[3].offset, 0u);
    EXPECT_EQ(gc_->batch.streams[0].offset, 3u);
    Call<float, float, float>(kGlSlotColor3f, 0.5f, 0.25f, 0.0f);
    Call<float, float, float>(kGlSlotVertex3f, 8190.0f, 1.0f, 2.0f);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].count, 8190u); // 2730 triangles; the 8191st starts the next batch
    EXPECT_EQ(g_draws[0].colourComponents, 3u);
    End();
    Flush();

    struct Case {
        float alpha;
        uint32_t components;
    } cases[] = {{1.0f, 3}, {0.5f, 4}};
    for (const Case &c : cases) {
        g_draws.clear();
        Call<float, float, float, float>(kGlSlotColor4f, 0.1f, 0.2f, 0.3f, c.alpha);
        Begin(4);
        Call<float, float>(kGlSlotVertex2f, 0, 0);
        Call<float, float>(kGlSlotVertex2f, 1, 0);
        Call<float, float, float>(kGlSlotColor3f, 0.9f, 0.8f, 0.7f);
        Call<float, float>(kGlSlotVertex2f, 2, 0);
        End();
        Flush();
        ASSERT_EQ(g_draws.size(), 1u);
        EXPECT_EQ(g_draws[0].colourComponents, c.components);
        EXPECT_EQ(g_draws[0].vertices[0].colour[3], c.alpha);
        EXPECT_EQ(g_draws[0].vertices[0].colour[0], 0.1f);
        EXPECT_EQ(g_draws[0].vertices[2].colour[0], 0.9f);
        EXPECT_EQ(g_draws[0].vertices[2].colour[3], 1.0f);
    }

    // glVertex3f then glVertex2f: widened, (x, y, 0, 1) and (x, y, z, 1);
    // two normals before one vertex of the widened primitive.
    g_draws.clear();
    Enable(0x0B50, true);
    Begin(4);
    Call<float, float, float>(kGlSlotVertex3f, 1, 2, 3);
    Call<float, float>(kGlSlotVertex2f, 4, 5);
    Call<float, float, float>(kGlSlotNormal3f, 1, 0, 0);
    Call<float, float, float>(kGlSlotNormal3f, 0, 1, 0);
    Call<float, float, float>(kGlSlotVertex3f, 6, 7, 8);
    End();
    ASSERT_EQ(g_draws.size(), 1u);
    const Decoded &w = g_draws[0];
    ASSERT_EQ(w.vertices.size(), 3u);
    EXPECT_EQ(std::vector<float>(w.vertices[0].pos, w.vertices[0].pos + 4), (std::vector<float>{1, 2, 3, 1}));
    EXPECT_EQ(std::vector<float>(w.vertices[1].pos, w.vertices[1].pos + 4), (std::vector<float>{4, 5, 0, 1}));
    EXPECT_EQ(w.vertices[2].normal[1], 1.0f);
    EXPECT_EQ(w.vertices[2].normal[0], 0.0f);
    Enable(0x0B50, false);

    // glColor4ubv after the first vertex of a float-colour layout installs
    // the float form, which later batches keep.
    g_draws.clear();
    const __GlProc floatForm =
        reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&__glImmBuildFloat_Color4ubv));
    EXPECT_NE(gc_->tableB.entries[kGlSlotColor4ubv], floatForm);
    const uint8_t bytes[4] = {255, 0, 51, 255};
    Begin(0);
    Call<float, float, float, float>(kGlSlotColor4f, 0, 1, 0, 1);
    Call<float, float>(kGlSlotVertex2f, 0, 0);
    Call<const uint8_t *>(kGlSlotColor4ubv, bytes);
    Call<float, float>(kGlSlotVertex2f, 1, 0);
    End();
    EXPECT_EQ(gc_->tableB.entries[kGlSlotColor4ubv], floatForm);
    Flush();
    Begin(0);
    Call<const uint8_t *>(kGlSlotColor4ubv, bytes);
    Call<float, float>(kGlSlotVertex2f, 2, 0);
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[0].colourComponents, 4u);
    EXPECT_EQ(g_draws[0].stride, 6u); // stored as floats, not widened
    EXPECT_EQ(g_draws[0].vertices[1].colour[2], Table(51));
    EXPECT_EQ(g_draws[1].colourComponents, 4u); // not packed
    EXPECT_EQ(gc_->error, 0u);
}

// Outside glBegin/glEnd: a value read by the vertex processing waits as
// pending, one not read becomes current; a deferred list batch is closed
// first, an open immediate batch kept; glVertex does nothing.
TEST_F(GlImmediate, CurrentValuesOutsideBeginWaitOnlyWhileRead)
{
    Begin(0);
    End(); // the mask: lighting off reads colours, not normals
    const float before[4] = {gc_->currentColor[0], gc_->currentColor[1], gc_->currentColor[2],
                             gc_->currentColor[3]};
    Call<float, float, float>(kGlSlotColor3f, 0.2f, 0.4f, 0.6f);
    EXPECT_EQ(gc_->pendingFlags & kGlPendingColor, kGlPendingColor);
    EXPECT_EQ(std::vector<float>(gc_->currentColor, gc_->currentColor + 4),
              std::vector<float>(before, before + 4));
    EXPECT_EQ(std::vector<float>(gc_->pendingColor, gc_->pendingColor + 4),
              (std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f}));
    Call<float, float, float>(kGlSlotNormal3f, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(gc_->pendingFlags & kGlPendingNormal, 0);
    EXPECT_EQ(gc_->batch.current[2][1], 1.0f);
    EXPECT_EQ(gc_->batch.current[2][3], 1.0f);
    // The pending colour becomes current when the next batch begins.
    Begin(0);
    EXPECT_EQ(gc_->currentColor[1], 0.4f);
    EXPECT_EQ(gc_->pendingFlags & kGlPendingColor, 0);
    Call<float, float>(kGlSlotVertex2f, 0, 0);
    End();
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    // A batch left open stays open; glVertex outside changes nothing.
    Call<uint8_t, uint8_t, uint8_t, uint8_t>(kGlSlotColor4ub, 255, 255, 255, 255);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    const uint32_t count = gc_->batch.streams[0].count;
    Call<float, float, float>(kGlSlotVertex3f, 9, 9, 9);
    EXPECT_EQ(gc_->batch.streams[0].count, count);
    EXPECT_TRUE(g_draws.empty());
    // The open batch is drawn with the colour its vertex had; then the
    // pending white is current.
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].vertices[0].colour[1], 0.4f);
    EXPECT_EQ(gc_->currentColor[1], 1.0f);
    // A colour given after a primitive's last vertex (here its only call)
    // is current after glEnd.
    Begin(4);
    Call<float, float, float, float>(kGlSlotColor4f, 0.25f, 0.5f, 0.75f, 0.5f);
    End();
    EXPECT_EQ(std::vector<float>(gc_->currentColor, gc_->currentColor + 4),
              (std::vector<float>{0.25f, 0.5f, 0.75f, 0.5f}));
    EXPECT_EQ(gc_->beginState, kGlIdle);
    // A deferred display-list batch is closed first.
    gc_->beginState = kGlListBatchPending;
    Call<float, float, float>(kGlSlotColor3f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(gc_->beginState, kGlIdle);
    EXPECT_EQ(gc_->error, 0u);
}

namespace
{
int64_t g_blocks = 0;
void *WINAPI CountedAllocate(__GlContext *gc, uint32_t bytes)
{
    g_blocks++;
    return __glOsCallbackTable.allocate(gc, bytes);
}
} // namespace

// The fast path allocates nothing: 10^6 calls in strips of 1,000 vertices.
TEST_F(GlImmediate, AMillionCallsAllocateNothing)
{
    gc_->os.allocate = CountedAllocate;
    g_blocks = 0;
    for (uint32_t strip = 0; strip < 500; strip++) {
        Begin(5);
        for (uint32_t i = 0; i < 1000; i++) {
            Call<float, float, float>(kGlSlotColor3f, 0.5f, 0.25f, 1.0f);
            Call<float, float, float>(kGlSlotVertex3f, float(i), 1.0f, 0.0f);
        }
        End();
    }
    Flush();
    gc_->os.allocate = __glOsCallbackTable.allocate;
    EXPECT_EQ(g_blocks, 0);
    EXPECT_FALSE(g_draws.empty());
}

// A normal between two primitives: with lighting on it waits as pending and,
// differing from the current one, draws the open batch at the next glBegin;
// with lighting off it is current at once and the primitive joins.
TEST_F(GlImmediate, ANormalBetweenPrimitivesDrawsTheBatchOnlyWhileRead)
{
    for (bool lighting : {true, false}) {
        g_draws.clear();
        Enable(0x0B50, lighting);
        for (uint32_t k = 0; k < 2; k++) {
            Begin(4);
            for (uint32_t i = 0; i < 3; i++)
                Call<float, float, float>(kGlSlotVertex3f, float(i), 0, 0);
            End();
            if (k == 0) {
                Call<float, float, float>(kGlSlotNormal3f, 0.0f, float(lighting ? 1 : -1), 0.0f);
                EXPECT_EQ((gc_->pendingFlags & kGlPendingNormal) != 0, lighting);
                EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
            }
        }
        EXPECT_EQ(g_draws.size(), lighting ? 1u : 0u);
        Flush();
        ASSERT_EQ(g_draws.size(), lighting ? 2u : 1u);
        EXPECT_EQ(g_draws.back().count, lighting ? 3u : 6u);
        if (lighting) {
            EXPECT_EQ(g_draws[0].vertices[0].normal[1], 0.0f); // drawn with the normal it had
            EXPECT_EQ(g_draws[1].vertices[0].normal[1], 1.0f);
        }
    }
    Enable(0x0B50, false);
}

} // namespace gl_immediate_test
