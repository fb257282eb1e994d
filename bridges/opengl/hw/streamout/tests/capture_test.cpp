// The read-back of captured vertices into the software layout: window
// positions against GL's viewport and depth-range rules computed here in
// double (upright and y-inverted drawables), clip codes per plane with a
// vertex on a plane outside none, the clip-distance bits, the layout, the
// format word and the draw request the software device takes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "context/context.h"
#include "context/draw_validate.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "context/raster_vertex.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/state_groups.h"
#include "hw/streamout/capture.h"
#include "sim/d3dkmt_sim.h"

namespace gl_capture_test
{

struct CapturedVertex {
    float pos[4], colour[4], tex[2], distance, fog;
};

// Captured order: position xyzw, colour 0 xyzw, texture coordinate 0 xy,
// clip distance 0, fog.
const __GlHwCaptureComponent kComponents[] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 0}, {5, 0}, {5, 0}, {20, 0}, {11, 0},
};

const CapturedVertex kVertices[] = {
    {{2, 0.5f, 0.1f, 2}, {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.25f}, 0.5f, 0.75f},     // x = w: inside
    {{-3, 1, -0.5f, 1}, {1, 0, 0, 1}, {1, 2}, 0.0f, 0.5f},                         // x < -w, y = w
    {{0.5f, -3, 3, 2}, {0, 1, 0, 1}, {3, 4}, -1.0f, 0.25f},                        // y < -w, z > w, distance < 0
};
const uint32_t kWantCodes[] = {0x0, 0x1, 0x8 | 0x20 | 0x40};

struct ViewCase {
    const char *name;
    bool yInverted;
};

class GlCaptureContext : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("GlCaptureWindow");
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
};

class GlCaptureTest : public GlCaptureContext, public ::testing::WithParamInterface<ViewCase>
{
};

TEST_P(GlCaptureTest, ReadBackGivesWindowPositionsClipCodesAndTheSoftwareLayout)
{
    const ViewCase &c = GetParam();
    __GlHwCaptureLayout layout;
    __glHwCaptureLayoutOf(kComponents, sizeof kComponents / sizeof kComponents[0], &layout);
    ASSERT_EQ(layout.vertexSize, sizeof(CapturedVertex));
    const __GlHwCaptureView view{2, 3, 40, 20, 0.25f, 0.75f, uint8_t(c.yInverted), 32};
    __GlHwCaptureArrays arrays{};
    __GlSwDrawRequest request{};
    ASSERT_TRUE(__glHwConvertCapture(gc_, layout, reinterpret_cast<const uint8_t *>(kVertices), 0, 3, view,
                                     &arrays, &request));
    // Window position 16 bytes, colour 16, fog 4, two texture components.
    EXPECT_EQ(request.vertexStride, 44u);
    EXPECT_EQ(request.layoutWord, 0x4u | 0x40u | 0x2000u | 1u << 8);
    EXPECT_EQ(request.vertexCount, 3u);
    EXPECT_TRUE(request.ready);
    EXPECT_TRUE(request.hasColor);
    EXPECT_FALSE(request.hasSecondary);
    EXPECT_TRUE(request.hasFog);
    EXPECT_TRUE(request.hasTexCoords[0]);
    EXPECT_FALSE(request.hasTexCoords[1]);
    EXPECT_EQ(request.texCoordComponents[0], 2u);
    EXPECT_EQ(request.skipWord, 0u);
    EXPECT_EQ(request.clipWord, 0x1u | 0x8u | 0x20u | 0x40u);
    for (uint32_t i = 0; i < 3; ++i) {
        const CapturedVertex &v = kVertices[i];
        const double w = v.pos[3];
        double xw = 2 + (v.pos[0] / w + 1) * 40 / 2, yw = 3 + (v.pos[1] / w + 1) * 20 / 2;
        if (c.yInverted)
            yw = 32 - yw;
        const double zw = 0.25 + (v.pos[2] / w + 1) * (0.75 - 0.25) / 2;
        const uint8_t *out = request.vertexData + i * request.vertexStride;
        float got[4];
        std::memcpy(got, out, 16);
        EXPECT_NEAR(got[0], xw, 1e-4) << i;
        EXPECT_NEAR(got[1], yw, 1e-4) << i;
        EXPECT_NEAR(got[2], zw, 1e-5) << i;
        EXPECT_NEAR(got[3], 1 / w, 1e-6) << i;
        float colour[4], fog, tex[2];
        std::memcpy(colour, out + request.colorOffset, 16);
        std::memcpy(&fog, out + request.fogOffset, 4);
        std::memcpy(tex, out + request.texCoordOffsets[0], 8);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(colour[k], v.colour[k]) << i;
        EXPECT_EQ(fog, v.fog) << i;
        EXPECT_EQ(tex[0], v.tex[0]) << i;
        EXPECT_EQ(tex[1], v.tex[1]) << i;
        EXPECT_EQ(request.outcodes[i], kWantCodes[i]) << i;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(request.clipPositions[4 * i + k], v.pos[k]) << i;
    }
    // A vertex at clip y = w lands on the viewport's top edge: y0 + height
    // upright, the drawable's height less that when inverted.
    const CapturedVertex top[3] = {{{0, 1, 0, 1}, {}, {}, 0, 0}};
    ASSERT_TRUE(__glHwConvertCapture(gc_, layout, reinterpret_cast<const uint8_t *>(top), 0, 1, view, &arrays,
                                     &request));
    float y;
    std::memcpy(&y, request.vertexData + 4, 4);
    EXPECT_FLOAT_EQ(y, c.yInverted ? 32.0f - 23.0f : 23.0f);
    __glHwFreeCaptureArrays(gc_, &arrays);
}

INSTANTIATE_TEST_SUITE_P(Drawables, GlCaptureTest,
                         ::testing::Values(ViewCase{"Upright", false}, ViewCase{"YInverted", true}),
                         [](const ::testing::TestParamInfo<ViewCase> &i) { return i.param.name; });

// Every vertex outside one plane: the request's skip word says so; an
// unknown semantic takes captured room but no software slot.
TEST_F(GlCaptureContext, CaptureOutsideOnePlaneIsSkippedAndUnknownOutputsTakeOnlyCapturedRoom)
{
    const __GlHwCaptureComponent components[] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {30, 0}, {10, 1}, {10, 1},
                                                 {10, 1}, {10, 1}};
    __GlHwCaptureLayout layout;
    __glHwCaptureLayoutOf(components, 9, &layout);
    EXPECT_EQ(layout.vertexSize, 36u);
    EXPECT_EQ(layout.offset[3], 20u);
    const float vertices[2][9] = {{5, 0, 0, 1, 9, 1, 2, 3, 4}, {3, 0.5f, 0, 2, 9, 5, 6, 7, 8}};
    __GlHwCaptureArrays arrays{};
    __GlSwDrawRequest request{};
    const __GlHwCaptureView view{0, 0, 10, 10, 0, 1, 0, 10};
    ASSERT_TRUE(__glHwConvertCapture(gc_, layout, reinterpret_cast<const uint8_t *>(vertices), 0, 2, view, &arrays,
                                     &request));
    EXPECT_EQ(request.skipWord, 0x2u);
    EXPECT_EQ(request.layoutWord, 0x4u | 0x80u);
    EXPECT_TRUE(request.hasSecondary);
    float secondary[4];
    std::memcpy(secondary, request.vertexData + request.vertexStride + request.secondaryOffset, 16);
    EXPECT_EQ(secondary[0], 5.0f);
    EXPECT_EQ(secondary[3], 8.0f);
    __glHwFreeCaptureArrays(gc_, &arrays);
}

// The capture declaration: outputs in register order, only those the mask
// names and that write something; a component not written takes no room.
TEST(GlCaptureDeclaration, EntriesFollowTheOutputMaskAndWrittenComponents)
{
    uint8_t written[32] = {};
    written[0] = 0xF; // position
    written[1] = 0x8; // w only
    written[2] = 0x3; // x, y
    written[3] = 0xF; // not in the mask
    written[5] = 0x0; // in the mask, nothing written
    written[9] = 0x5; // x, z
    __GlHwStreamOutEntry entries[32] = {};
    uint32_t stride = 0;
    const uint32_t mask = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 5 | 1u << 9;
    ASSERT_EQ(__glHwCaptureDeclaration(mask, written, entries, &stride), 4u);
    EXPECT_EQ(stride, 4u * (4 + 1 + 2 + 2));
    const uint32_t wantRegs[4] = {0, 1, 2, 9};
    const uint8_t wantMasks[4] = {0xF, 0x8, 0x3, 0x5};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(entries[k].target, 0u) << k;
        EXPECT_EQ(entries[k].reg, wantRegs[k]) << k;
        EXPECT_EQ(entries[k].mask, wantMasks[k]) << k;
    }
}

// The declared form as register packets: the engine's words read back from
// the packets' headers (count - 1 in bits 16-23, block in 10-14, register in
// 2-9), and declarations the engine cannot take refused with nothing written.
struct RegisterWords {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> value;
    bool Decode(const uint32_t *from, const uint32_t *to)
    {
        while (from < to) {
            const uint32_t h = *from++;
            if ((h >> 24) != 0x25)
                return false;
            const uint32_t count = ((h >> 16) & 0xFF) + 1, block = (h >> 10) & 0x1F, reg = (h >> 2) & 0xFF;
            for (uint32_t i = 0; i < count; ++i)
                value[{block, reg + i}] = *from++;
        }
        return true;
    }
    uint32_t At(uint32_t block, uint32_t reg) const
    {
        auto it = value.find({block, reg});
        return it == value.end() ? 0xDEADBEEFu : it->second;
    }
};

TEST(GlCaptureStreamOut, DeclaredFormTargetsAndDiscardAsTheEngineReadsThem)
{
    const __GlHwStreamOutEntry entries[] = {{0, 0, 0xF}, {0, 3, 0x3}, {2, 7, 0x8}};
    const __GlHwStreamOutTarget targets[4] = {{0x10000, 96}, {0, 0}, {0x7FFF0000, 0x10000}, {0, 0}};
    uint32_t buffer[64] = {};
    __GlHwStateGroups g{};
    g.commandStart = g.commandWrite = buffer;
    ASSERT_TRUE(__glHwPutStreamOut(g, entries, 3, targets, true));
    RegisterWords w;
    ASSERT_TRUE(w.Decode(buffer, g.commandWrite));
    EXPECT_EQ(w.At(11, 206) & 1, 1u);
    EXPECT_EQ(w.At(11, 207), 0x80000003u);
    // Target in bits 0-1, register in 2-4, mask x..w in 8-11.
    EXPECT_EQ(w.At(11, 208), 0xF00u);
    EXPECT_EQ(w.At(11, 209), 0x30Cu);
    EXPECT_EQ(w.At(11, 210), 0x81Eu);
    EXPECT_EQ(w.value.count({11, 211}), 0u) << "no entry past the count";
    const uint32_t wantFirst[4] = {0x10000, 0, 0x7FFF0000, 0}, wantEnd[4] = {0x10060, 0, 0x80000000u, 0};
    for (uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(w.At(11, 1 + s), wantFirst[s]) << s;
        EXPECT_EQ(w.At(11, 5 + s), wantEnd[s]) << s;
    }

    // Rasterizing again with no declaration: the form off, discard clear.
    g.commandWrite = buffer;
    const __GlHwStreamOutTarget none[4] = {};
    ASSERT_TRUE(__glHwPutStreamOut(g, entries, 0, none, false));
    RegisterWords off;
    ASSERT_TRUE(off.Decode(buffer, g.commandWrite));
    EXPECT_EQ(off.At(11, 206) & 1, 0u);
    EXPECT_EQ(off.At(11, 207) >> 31, 0u);
}

TEST(GlCaptureStreamOut, WhatTheEngineCannotTakeIsRefusedWithNothingWritten)
{
    struct Case {
        const char *name;
        __GlHwStreamOutEntry entry;
        uint32_t count;
        __GlHwStreamOutTarget target0;
    } cases[] = {
        {"register 8", {0, 8, 0xF}, 1, {0x1000, 16}},
        {"target 4", {4, 0, 0xF}, 1, {0x1000, 16}},
        {"33 entries", {0, 0, 0xF}, 33, {0x1000, 16}},
        {"end past 4 GiB", {0, 0, 0xF}, 1, {0xFFFFFF00u, 0x200}},
        {"first past 4 GiB", {0, 0, 0xF}, 1, {0x100000000ull, 16}},
        {"size wraps", {0, 0, 0xF}, 1, {0x1000, ~0ull}},
    };
    for (const Case &c : cases) {
        __GlHwStreamOutEntry entries[33];
        for (auto &e : entries)
            e = c.entry;
        const __GlHwStreamOutTarget targets[4] = {c.target0, {}, {}, {}};
        uint32_t buffer[128] = {};
        __GlHwStateGroups g{};
        g.commandStart = g.commandWrite = buffer;
        EXPECT_FALSE(__glHwPutStreamOut(g, entries, c.count, targets, true)) << c.name;
        EXPECT_EQ(g.commandWrite, buffer) << c.name;
    }
}

// The capture's vertex range by the draw's source and its buffer size: an
// unindexed array draw captures its own vertices, every other draw vertices
// from 0; a size past 32 bits (which a 32-bit product would wrap into a small
// one) or an empty one is no capture.
TEST(GlCaptureSetup, RangeBySourceAndSizeWithoutWrapping)
{
    struct RangeCase {
        const char *name;
        int32_t kind;
        bool indexed;
        uint32_t first, last, count, start;
    } ranges[] = {
        {"arrays", kGlDescArrays, false, 4, 10, 6, 0},
        {"arrays, last below first", kGlDescArrays, false, 10, 4, 0, 0},
        {"indexed arrays", kGlDescArrays, true, 4, 10, 10, 4},
        {"immediate", kGlDescImmediate, false, 4, 10, 10, 0},
        {"list batch, indexed", kGlDescListBatch, true, 2, 9, 9, 2},
        {"indexed, first past last", kGlDescImmediate, true, 12, 9, 9, 9},
    };
    for (const RangeCase &c : ranges) {
        const __GlHwCaptureRange r = __glHwCaptureRangeOf(c.kind, c.indexed, c.first, c.last);
        EXPECT_EQ(r.count, c.count) << c.name;
        EXPECT_EQ(r.start, c.start) << c.name;
    }
    struct SizeCase {
        uint32_t count, stride;
        bool made;
        uint32_t bytes;
    } sizes[] = {
        {3, 44, true, 132},
        {0x3FFFFFFF, 4, true, 0xFFFFFFFCu},
        {0x40000000, 4, false, 0},  // 2^32 exactly
        {0x10000000, 64, false, 0}, // 2^34
        {0x40000001, 16, false, 0}, // wraps to 16 in 32 bits
        {0, 16, false, 0},
        {5, 0, false, 0},
    };
    for (const SizeCase &c : sizes) {
        uint32_t bytes = 0;
        EXPECT_EQ(__glHwCaptureBytes(c.count, c.stride, &bytes), c.made) << c.count << " x " << c.stride;
        if (c.made) {
            EXPECT_EQ(bytes, c.bytes) << c.count << " x " << c.stride;
        }
    }
}

// Feedback and selection on a hardware context: the vertices go through
// the hardware vertex stage into the capture and the software rasterizer
// writes what GL's definition gives for them. The expected values come from
// the viewport and depth-range rules in double; the window drawable is
// y-inverted, so the capture's inversion and the feedback's undoing of it
// both have to hold.
template <typename F> F GlEntry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

struct ClipPoint {
    float x, y, z, w;
    float r, g, b, a;
};

enum class DrawKind { Immediate, Arrays, Elements, BufferElements };

struct FeedbackCase {
    const char *name;
    DrawKind kind;
    uint32_t mode; // GL_TRIANGLES or GL_POINTS
};

class GlCaptureDraw : public GlCaptureContext, public ::testing::WithParamInterface<FeedbackCase>
{
  protected:
    // Six vertices: two front-facing triangles inside the clip volume, one
    // with w = 2.
    static constexpr ClipPoint kPoints[6] = {
        {-0.5f, -0.5f, 0.25f, 1, 1, 0, 0, 1},   {0.5f, -0.5f, -0.5f, 1, 0, 1, 0, 1},
        {0.0f, 0.75f, 0.0f, 1, 0, 0, 1, 0.5f},  {-1.0f, 0.5f, 0.5f, 2, 0.25f, 0.5f, 0.75f, 1},
        {1.0f, 0.5f, 1.0f, 2, 1, 1, 1, 1},       {0.5f, 1.5f, -1.0f, 2, 0.5f, 0.25f, 0, 1},
    };
    static constexpr double kVx = 4, kVy = 8, kVw = 48, kVh = 40, kNear = 0.25, kFar = 0.75;

    void SetView()
    {
        GlEntry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(int32_t(kVx), int32_t(kVy),
                                                                                      int32_t(kVw), int32_t(kVh));
        GlEntry<void(WINAPI *)(double, double)>(kGlSlotDepthRange)(kNear, kFar);
    }
    // Draws vertices 'first' to 'first + count - 1' of kPoints by the case's kind.
    void Draw(DrawKind kind, uint32_t mode, uint32_t first, uint32_t count)
    {
        switch (kind) {
        case DrawKind::Immediate:
            GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(mode);
            for (uint32_t i = first; i < first + count; ++i) {
                const ClipPoint &p = kPoints[i];
                GlEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(p.r, p.g, p.b, p.a);
                GlEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotVertex4f)(p.x, p.y, p.z, p.w);
            }
            GlEntry<void(WINAPI *)()>(kGlSlotEnd)();
            break;
        case DrawKind::Arrays:
        case DrawKind::Elements:
        case DrawKind::BufferElements: {
            GlEntry<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexPointer)(
                4, gl::GL_FLOAT, sizeof(ClipPoint), &kPoints[0].x);
            GlEntry<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotColorPointer)(
                4, gl::GL_FLOAT, sizeof(ClipPoint), &kPoints[0].r);
            GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(gl::GL_VERTEX_ARRAY);
            GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(gl::GL_COLOR_ARRAY);
            if (kind == DrawKind::Arrays) {
                GlEntry<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(mode, int32_t(first),
                                                                                      int32_t(count));
            } else {
                // Two unused indices ahead of the draw's in the buffer case:
                // the draw starts at byte 4 of it.
                std::vector<uint16_t> indices;
                if (kind == DrawKind::BufferElements)
                    indices = {5, 5};
                for (uint32_t i = 0; i < count; ++i)
                    indices.push_back(uint16_t(first + i));
                const void *from = indices.data();
                uint32_t buffer = 0;
                if (kind == DrawKind::BufferElements) {
                    GlEntry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &buffer);
                    GlEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_ELEMENT_ARRAY_BUFFER,
                                                                                  buffer);
                    GlEntry<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(
                        gl::GL_ELEMENT_ARRAY_BUFFER, intptr_t(indices.size() * 2), indices.data(),
                        gl::GL_STATIC_DRAW);
                    from = reinterpret_cast<const void *>(uintptr_t(4));
                }
                GlEntry<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(kGlSlotDrawElements)(
                    mode, int32_t(count), gl::GL_UNSIGNED_SHORT, from);
                if (buffer) {
                    GlEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_ELEMENT_ARRAY_BUFFER, 0);
                    GlEntry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &buffer);
                }
            }
            break;
        }
        }
    }
    // GL's window position of a clip-space vertex.
    static void Window(const ClipPoint &p, double out[3])
    {
        out[0] = kVx + (p.x / p.w + 1) * kVw / 2;
        out[1] = kVy + (p.y / p.w + 1) * kVh / 2;
        out[2] = kNear + (p.z / p.w + 1) * (kFar - kNear) / 2;
    }
    uint32_t Error() { return GlEntry<uint32_t(WINAPI *)()>(kGlSlotGetError)(); }
};

TEST_P(GlCaptureDraw, FeedbackGivesTheWindowPositionsAndColoursGlDefines)
{
    const FeedbackCase &c = GetParam();
    const size_t sent = simd3dkmt::Submissions().size();
    SetView();
    std::vector<float> buffer(256, -7.0f);
    GlEntry<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(int32_t(buffer.size()),
                                                                              gl::GL_3D_COLOR, buffer.data());
    GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
    Draw(c.kind, c.mode, 0, 3);
    Draw(c.kind, c.mode, 3, 3);
    const int32_t values = GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    std::vector<double> want;
    const bool triangles = c.mode == gl::GL_TRIANGLES, lines = c.mode == gl::GL_LINES;
    for (uint32_t i = 0; i < 6; ++i) {
        if (lines && i % 3 == 2)
            continue; // each draw of three gives one segment
        if (triangles && i % 3 == 0) {
            want.push_back(1795); // GL_POLYGON_TOKEN
            want.push_back(3);
        } else if (lines && i % 3 == 0) {
            want.push_back(1799); // GL_LINE_RESET_TOKEN: each independent segment restarts the stipple
        } else if (!triangles && !lines) {
            want.push_back(1793); // GL_POINT_TOKEN
        }
        double w[3];
        Window(kPoints[i], w);
        want.insert(want.end(), {w[0], w[1], w[2], kPoints[i].r, kPoints[i].g, kPoints[i].b, kPoints[i].a});
    }
    ASSERT_EQ(values, int32_t(want.size()));
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(buffer[k], want[k], 1e-4) << "value " << k;
    EXPECT_EQ(buffer[want.size()], -7.0f) << "nothing past the count";
    EXPECT_EQ(gc_->procsInForce, &gc_->hwProcs) << "back on the hardware table";
    // Rendering again: the same draw reaches the hardware with nothing
    // captured.
    Draw(c.kind, c.mode, 0, 3);
    GlEntry<void(WINAPI *)()>(kGlSlotFinish)();
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_FALSE(__glHwContextOf(gc_)->capture.bound);
    // Every batch of the captures and the draw passed the kernel's check.
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    ASSERT_GT(log.size(), sent);
    for (size_t i = sent; i < log.size(); i++)
        EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "batch " << i;
}

// A capture after a larger one: the capture buffer kept from the first is
// longer than the second needs, and the second still starts at its first
// byte.
TEST_F(GlCaptureDraw, ASmallerCaptureAfterALargerOneStartsAtTheBuffersStart)
{
    SetView();
    std::vector<float> buffer(256, -7.0f);
    GlEntry<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(int32_t(buffer.size()),
                                                                              gl::GL_3D_COLOR, buffer.data());
    GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
    Draw(DrawKind::Immediate, gl::GL_POINTS, 3, 3);
    GlEntry<void(WINAPI *)()>(kGlSlotFlush)(); // two batches, two captures
    Draw(DrawKind::Immediate, gl::GL_POINTS, 0, 1);
    const int32_t values = GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    std::vector<double> want;
    for (uint32_t i : {3u, 4u, 5u, 0u}) {
        double w[3];
        Window(kPoints[i], w);
        want.insert(want.end(), {1793, w[0], w[1], w[2], kPoints[i].r, kPoints[i].g, kPoints[i].b, kPoints[i].a});
    }
    ASSERT_EQ(values, int32_t(want.size()));
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(buffer[k], want[k], 1e-4) << "value " << k;
}

// Feedback of a batch a glMaterial interrupts: the vertices before and
// after the change reach the feedback buffer as the batch's triangles.
TEST_F(GlCaptureDraw, FeedbackOfAnInterruptedBatchGivesAllItsTriangles)
{
    SetView();
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_LIGHTING);
    std::vector<float> buffer(256, -7.0f);
    GlEntry<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(int32_t(buffer.size()), gl::GL_3D,
                                                                              buffer.data());
    GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
    const float diffuse[4] = {0.25f, 0.5f, 0.75f, 1};
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
    for (uint32_t i = 0; i < 6; ++i) {
        if (i == 3)
            GlEntry<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotMaterialfv)(gl::GL_FRONT_AND_BACK,
                                                                                       gl::GL_DIFFUSE, diffuse);
        const ClipPoint &p = kPoints[i];
        GlEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotVertex4f)(p.x, p.y, p.z, p.w);
    }
    GlEntry<void(WINAPI *)()>(kGlSlotEnd)();
    const int32_t values = GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_LIGHTING);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    std::vector<double> want;
    for (uint32_t i = 0; i < 6; ++i) {
        if (i % 3 == 0)
            want.insert(want.end(), {1795, 3}); // GL_POLYGON_TOKEN
        double w[3];
        Window(kPoints[i], w);
        want.insert(want.end(), {w[0], w[1], w[2]});
    }
    ASSERT_EQ(values, int32_t(want.size()));
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(buffer[k], want[k], 1e-4) << "value " << k;
    EXPECT_EQ(gc_->procsInForce, &gc_->hwProcs);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, GlCaptureDraw,
    ::testing::Values(FeedbackCase{"BeginEndTriangles", DrawKind::Immediate, gl::GL_TRIANGLES},
                      FeedbackCase{"BeginEndPoints", DrawKind::Immediate, gl::GL_POINTS},
                      FeedbackCase{"BeginEndLines", DrawKind::Immediate, gl::GL_LINES},
                      FeedbackCase{"ArrayLines", DrawKind::Arrays, gl::GL_LINES},
                      FeedbackCase{"ArrayTriangles", DrawKind::Arrays, gl::GL_TRIANGLES},
                      FeedbackCase{"ElementTriangles", DrawKind::Elements, gl::GL_TRIANGLES},
                      FeedbackCase{"BufferElementTriangles", DrawKind::BufferElements, gl::GL_TRIANGLES}),
    [](const ::testing::TestParamInfo<FeedbackCase> &i) { return i.param.name; });

// Selection: a named triangle gives one hit whose depth range is its
// vertices' window depths; a triangle outside the clip volume none.
TEST_F(GlCaptureContext, SelectionOnTheHardwareContextGivesTheHitsGlDefines)
{
    GlEntry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(0, 0, 64, 64);
    std::vector<uint32_t> buffer(64, 0xDEADu);
    GlEntry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotSelectBuffer)(int32_t(buffer.size()), buffer.data());
    GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_SELECT);
    GlEntry<void(WINAPI *)()>(kGlSlotInitNames)();
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotPushName)(7);
    const float z[3] = {0.5f, -0.25f, 0.0f};
    auto triangle = [&](float dx) {
        GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        GlEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotVertex4f)(dx - 0.5f, -0.5f, z[0], 1);
        GlEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotVertex4f)(dx + 0.5f, -0.5f, z[1], 1);
        GlEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotVertex4f)(dx, 0.5f, z[2], 1);
        GlEntry<void(WINAPI *)()>(kGlSlotEnd)();
    };
    triangle(0);
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotPushName)(9);
    triangle(5); // wholly outside x > w
    const int32_t hits = GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    ASSERT_EQ(hits, 1);
    EXPECT_EQ(buffer[0], 1u) << "one name";
    // Window depth (z + 1) / 2 over [0, 1], scaled to 2^32 - 1.
    const double scale = 4294967295.0;
    EXPECT_NEAR(double(buffer[1]), (-0.25 + 1) / 2 * scale, 1024.0);
    EXPECT_NEAR(double(buffer[2]), (0.5 + 1) / 2 * scale, 1024.0);
    EXPECT_EQ(buffer[3], 7u);
    EXPECT_EQ(buffer[4], 0xDEADu);
}

// A user clip plane on the software route: the captured vertices' side of
// it goes into their codes, and the software clipper cuts the triangle
// where GL's definition does (here x <= 0 in eye space, which is clip space
// with identity matrices): one polygon of the inside corner and the
// crossings of its edges; a corner on the plane is its own crossing, not a
// second vertex at the same place.
TEST_F(GlCaptureContext, UserClipPlanesCutTheCapturedTriangleWhereGlDoes)
{
    struct Case {
        const char *name;
        float apex[2];
        double want[3][2]; // window positions, (x + 1) 32 and (y + 1) 32
    } const cases[] = {
        {"one corner inside", {0.5f, 0.5f}, {{16, 16}, {32, 16}, {32, 32}}},
        {"a corner on the plane", {0.0f, 0.5f}, {{16, 16}, {32, 16}, {32, 48}}},
    };
    GlEntry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(0, 0, 64, 64);
    const double plane[4] = {-1, 0, 0, 0};
    GlEntry<void(WINAPI *)(uint32_t, const double *)>(kGlSlotClipPlane)(0x3000, plane);
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(0x3000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> buffer(64, -7.0f);
        GlEntry<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(64, gl::GL_3D, buffer.data());
        GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
        GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        GlEntry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(-0.5f, -0.5f, 0);
        GlEntry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(0.5f, -0.5f, 0);
        GlEntry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(c.apex[0], c.apex[1], 0);
        GlEntry<void(WINAPI *)()>(kGlSlotEnd)();
        const int32_t values = GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
        ASSERT_EQ(values, 2 + 3 * 3) << "one polygon of three vertices";
        ASSERT_EQ(buffer[0], 1795.0f);
        ASSERT_EQ(buffer[1], 3.0f);
        bool matched[3] = {};
        for (int v = 0; v < 3; ++v) {
            const float *got = &buffer[size_t(2 + 3 * v)];
            for (int k = 0; k < 3; ++k)
                if (!matched[k] && std::fabs(got[0] - c.want[k][0]) < 1e-3 &&
                    std::fabs(got[1] - c.want[k][1]) < 1e-3 && std::fabs(got[2] - 0.5) < 1e-5) {
                    matched[k] = true;
                    break;
                }
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(matched[k]) << "vertex (" << c.want[k][0] << ", " << c.want[k][1] << ")";
    }
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(0x3000);
}

// Edge flags on the software route: a triangle drawn as outlines gives a
// line for each edge whose first vertex has its flag set, GL's rule; the
// edge after the vertex with the flag off is missing.
TEST_F(GlCaptureContext, OutlinedTrianglesInFeedbackKeepOnlyTheFlaggedEdges)
{
    GlEntry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(0, 0, 64, 64);
    GlEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotPolygonMode)(gl::GL_FRONT_AND_BACK, gl::GL_LINE);
    std::vector<float> buffer(64, -7.0f);
    GlEntry<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(64, gl::GL_2D, buffer.data());
    GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
    const float v[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
    GlEntry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
    for (int i = 0; i < 3; ++i) {
        GlEntry<void(WINAPI *)(uint8_t)>(kGlSlotEdgeFlag)(i == 1 ? 0 : 1);
        GlEntry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(v[i][0], v[i][1]);
    }
    GlEntry<void(WINAPI *)()>(kGlSlotEnd)();
    const int32_t values = GlEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    GlEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotPolygonMode)(gl::GL_FRONT_AND_BACK, gl::GL_FILL);
    GlEntry<void(WINAPI *)(uint8_t)>(kGlSlotEdgeFlag)(1);
    // Two lines (edges 0-1 and 2-0), each a token and two 2D vertices.
    ASSERT_EQ(values, 2 * 5);
    auto window = [&](int i, int k) { return (double(v[i][k]) + 1) * 32; };
    std::vector<std::pair<int, int>> edges;
    for (int l = 0; l < 2; ++l) {
        const float *at = &buffer[size_t(5 * l)];
        EXPECT_TRUE(at[0] == 1794.0f || at[0] == 1799.0f) << "a line token: " << at[0];
        int ends[2] = {-1, -1};
        for (int e = 0; e < 2; ++e)
            for (int i = 0; i < 3; ++i)
                if (std::fabs(at[1 + 2 * e] - window(i, 0)) < 1e-3 && std::fabs(at[2 + 2 * e] - window(i, 1)) < 1e-3)
                    ends[e] = i;
        edges.push_back({ends[0], ends[1]});
    }
    EXPECT_NE(std::find(edges.begin(), edges.end(), std::make_pair(0, 1)), edges.end());
    EXPECT_NE(std::find(edges.begin(), edges.end(), std::make_pair(2, 0)), edges.end());
}

} // namespace gl_capture_test
