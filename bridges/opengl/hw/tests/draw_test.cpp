// The draw path of the hardware back end in a current context: the render
// procedure a draw runs (slot 5) for every mode and flag combination and the
// two short cuts, the route of feedback and selection, the draw counts of an
// index range that does not fit, the alpha-test folding, the flush and the
// small slots. GL state goes in through the entry stubs where an entry point
// exists; the expected outcomes follow GL's rules, written out here.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "cm/cm.h"
#include "context/context.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "gl_fixture.h"
#include "context/draw_validate.h"
#include "hw/buffer_resources.h"
#include "hw/buffers.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/tests/first_triangles_scene.h"
#include "hw/vertex_streams.h"
#include "hw/views.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "compiler/core/context.h"
#include "shader/shader.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace gl_draw_test
{

using namespace gl;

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
void Vertex(float x, float y)
{
    Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(x, y);
}
// One immediate-mode primitive of n vertices, drawn through glFlush.
void DrawBatchOf(uint32_t mode, uint32_t n)
{
    Begin(mode);
    for (uint32_t i = 0; i < n; i++)
        Vertex(float(i % 2), float(i / 2));
    End();
    Flush();
}
void PolygonMode(uint32_t face, uint32_t mode)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotPolygonMode)(face, mode);
}
void CullFace(uint32_t face)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotCullFace)(face);
}
void Enable(uint32_t cap)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(cap);
}

// Slot 5 calls seen while a draw runs.
uint32_t g_renderCalls;
uintptr_t CountingRender(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    g_renderCalls++;
    return 0;
}

class GlDraw : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("DrawWindow");
        hw_ = __glHwContextOf(gc_);
        ASSERT_NE(hw_, nullptr);
        ASSERT_NE(hw_->draw.tables, nullptr);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }

    void DrawBatch(uint32_t mode, uint32_t n) { DrawBatchOf(mode, n); }

    // Slot 5 runs the emitter the family's table names for the row and mode
    // (the quad table's for smooth quads).
    static __GlHwDrawEmitter Named(uint32_t row, uint32_t mode, bool smoothQuad = false)
    {
        return smoothQuad ? __glHwQuadEmitters[2 * row + (mode - 7)].emit
                          : __glHwDrawEmitters[mode + kGlDrawModes * row].emit;
    }
    bool Runs(__GlHwDrawEmitter emitter) const
    {
        return gc_->hwProcs.slot[kGlHwDrawEmitter] == __glHwRunDrawEmitter && hw_->draw.emitter == emitter;
    }

    __GlHwContext *hw_ = nullptr;
};

// Every mode, indexed or not, with or without an edge-flag array (which
// counts only when a face is not filled), with and without the smooth-quad
// capability: the entry the chip's tables name for that row.
TEST_F(GlDraw, RenderProcFollowsModeIndexEdgeFlagsAndSmoothQuads)
{
    __GlArrayState arrays{};
    const __GlArrayState *savedArrays = gc_->draw.arrays;
    gc_->draw.arrays = &arrays;
    for (uint32_t mode = 0; mode < 14; mode++)
        for (int indexed = 0; indexed < 2; indexed++)
            for (int edge = 0; edge < 2; edge++)
                for (int smooth = 0; smooth < 2; smooth++) {
                    gc_->draw.streams.indexed = indexed ? 6 : 0;
                    arrays.enabledMask = edge ? 1u << kGlArrayEdgeFlag : 0;
                    // An unfilled back face makes the edge flags count.
                    gc_->raster.polygon.frontMode = GL_FILL;
                    gc_->raster.polygon.backMode = edge ? GL_LINE : GL_FILL;
                    gc_->enables.cullFace = 0;
                    gc_->lighting.shadeModel = 0x1D01; // GL_SMOOTH
                    hw_->bufferWords.chipCaps = smooth ? 0x80000 : 0;
                    __glHwSelectRenderProc(gc_, hw_, mode);
                    const uint32_t k = uint32_t(indexed) + 2u * uint32_t(edge);
                    // Smooth quads: the front face is filled and the shading smooth.
                    const bool smoothQuad = smooth && mode == GL_QUADS;
                    EXPECT_TRUE(Runs(Named(k, mode, smoothQuad)))
                        << "mode " << mode << " indexed " << indexed << " edge " << edge << " smooth " << smooth;
                    EXPECT_EQ(hw_->draw.hardwareDraw, 1);
                }
    gc_->draw.arrays = savedArrays;
    gc_->draw.streams.indexed = 0;
    hw_->bufferWords.chipCaps = 0;
    // Smooth quads: the table pairs the rows with and without edge flags.
    EXPECT_EQ(__glHwQuadEmitterTable[0].emit, __glHwQuadEmitterTable[4].emit);
    EXPECT_EQ(__glHwQuadEmitterTable[2].emit, __glHwQuadEmitterTable[6].emit);
    EXPECT_NE(__glHwQuadEmitterTable[0].emit, __glHwQuadEmitterTable[2].emit);
    // The families' tables differ only in the GL_TRIANGLES and GL_TRIANGLE_FAN entries.
    for (uint32_t row = 0; row < 4; row++)
        for (uint32_t mode = 0; mode < 14; mode++) {
            const uint32_t i = mode + kGlDrawModes * row;
            const bool same = __glHwDrawEmittersFamily12[i].emit == __glHwDrawEmittersFamily13[i].emit;
            if (mode != 4 && mode != 6) {
                EXPECT_TRUE(same) << row << " " << mode;
            } else if (row < 2) {
                EXPECT_FALSE(same) << row << " " << mode;
            }
        }
}

// A change of mode alone chooses again: points after triangles run the
// points' entry.
TEST_F(GlDraw, ModeChangeAloneChoosesTheModesEntry)
{
    __glHwSelectRenderProc(gc_, hw_, GL_TRIANGLES);
    EXPECT_TRUE(Runs(Named(0, GL_TRIANGLES)));
    __glHwSelectRenderProc(gc_, hw_, GL_POINTS);
    EXPECT_TRUE(Runs(Named(0, GL_POINTS)));
}

// Through glBegin/glEnd: a polygon with both faces in line mode and the edge
// flag off has no visible edge; faces culled front and back draw nothing,
// points and lines still draw.
TEST_F(GlDraw, HiddenEdgesAndCulledFacesDrawNothing)
{
    struct Case {
        const char *name;
        uint32_t polygonMode;
        bool edgeFlag, cullBoth;
        uint32_t mode, vertices;
        bool drawn;
    } cases[] = {
        {"polygon, lines, edge flag off", GL_LINE, false, false, GL_POLYGON, 4, false},
        {"triangles, lines, edge flag off", GL_LINE, false, false, GL_TRIANGLES, 3, false},
        {"quads, lines, edge flag off", GL_LINE, false, false, GL_QUADS, 4, false},
        {"polygon, lines, edge flag on", GL_LINE, true, false, GL_POLYGON, 4, true},
        {"polygon filled, edge flag off", GL_FILL, false, false, GL_POLYGON, 4, true},
        {"strip, lines, edge flag off", GL_LINE, false, false, GL_TRIANGLE_STRIP, 4, true},
        {"quads culled front and back", GL_FILL, true, true, GL_QUADS, 4, false},
        {"triangles culled front and back", GL_FILL, true, true, GL_TRIANGLES, 3, false},
        {"points with faces culled", GL_FILL, true, true, GL_POINTS, 3, true},
        {"lines with faces culled", GL_FILL, true, true, GL_LINES, 2, true},
    };
    for (const Case &c : cases) {
        PolygonMode(GL_FRONT_AND_BACK, c.polygonMode);
        // The current edge flag (its value slot; glEdgeFlag writes it there).
        gc_->batch.current[kGlArrayEdgeFlag][0] = c.edgeFlag ? 1.0f : 0.0f;
        if (c.cullBoth) {
            Enable(GL_CULL_FACE);
            CullFace(GL_FRONT_AND_BACK);
        } else {
            Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(GL_CULL_FACE);
        }
        DrawBatch(c.mode, c.vertices);
        const __GlHwProc chosen = gc_->hwProcs.slot[kGlHwDrawEmitter];
        EXPECT_EQ(chosen == __glHwRenderNothing, !c.drawn) << c.name;
        if (c.drawn) {
            // The front end may hand a batch over as an indexed draw of
            // another mode (a polygon as indexed triangles).
            const uint32_t drawn = hw_->draw.selectMode;
            ASSERT_LT(drawn, 14u);
            EXPECT_TRUE(Runs(Named(gc_->draw.streams.indexed ? 1 : 0, drawn))) << c.name;
        }
    }
}

// Selection goes the software route (nothing drawn by the hardware table, the
// hardware table back in force afterwards); GL_RENDER again is the hardware's.
TEST_F(GlDraw, SelectionTakesTheSoftwareRouteAndHandsBack)
{
    gc_->renderMode = gl::GL_SELECT;
    g_renderCalls = 0;
    // Drawn once with the counting entry in the hardware table's slot 5.
    __glHwSelectRenderProc(gc_, hw_, GL_TRIANGLES);
    EXPECT_EQ(hw_->draw.hardwareDraw, 0);
    gc_->hwProcs.slot[kGlHwDrawEmitter] = CountingRender;
    __glHwValidateForDraw(gc_, GL_TRIANGLES, 0, 0);
    EXPECT_NE(gc_->procsInForce, &gc_->hwProcs) << "the software table is in force during the draw";
    __glHwEndDraw(gc_, 0, 0, 0);
    EXPECT_EQ(gc_->procsInForce, &gc_->hwProcs);
    DrawBatch(GL_TRIANGLES, 3);
    EXPECT_EQ(gc_->procsInForce, &gc_->hwProcs);
    EXPECT_EQ(g_renderCalls, 0u);
    gc_->renderMode = gl::GL_RENDER;
    DrawBatch(GL_TRIANGLES, 3);
    EXPECT_EQ(hw_->draw.hardwareDraw, 1);
    EXPECT_TRUE(Runs(Named(0, GL_TRIANGLES)));
}

// The count of an indexed draw is what fits between the offset and the end of
// the index buffer: nothing when the offset is past the end.
TEST_F(GlDraw, IndexCountIsClampedToTheBuffer)
{
    struct Case {
        uint32_t type, count, offset, size, want;
    } cases[] = {
        {GL_UNSIGNED_SHORT, 10, 0, 20, 10},  // exactly fits
        {GL_UNSIGNED_SHORT, 10, 4, 20, 8},   // two fewer
        {GL_UNSIGNED_INT, 10, 8, 20, 3},     // 12 bytes left: three indices
        {GL_UNSIGNED_BYTE, 100, 90, 95, 5},
        {GL_UNSIGNED_SHORT, 10, 20, 20, 0},  // at the end
        {GL_UNSIGNED_SHORT, 10, 40, 20, 0},  // past the end: no wrap
        {GL_UNSIGNED_INT, 10, 0xFFFFFFF0u, 16, 0},
    };
    for (const Case &c : cases) {
        __GlHwDrawInput in{};
        in.indexCount = c.count;
        in.indexType = c.type;
        in.indexOffset = c.offset;
        in.indexBufferSize = c.size;
        __glHwSetupDrawCounts(hw_, gc_, in);
        EXPECT_EQ(hw_->draw.count, c.want) << c.type << " " << c.count << " " << c.offset;
    }
    __GlHwDrawInput plain{};
    plain.first = 3;
    plain.last = 10;
    __glHwSetupDrawCounts(hw_, gc_, plain);
    EXPECT_EQ(hw_->draw.count, 7u);
}

// The folded alpha test against GL's comparison, NaN included (unordered:
// only GL_NOTEQUAL and GL_ALWAYS pass).
TEST_F(GlDraw, AlphaFoldingEvaluatesTheTestOnce)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint32_t funcs[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    const float alphas[] = {0.25f, 0.5f, 0.75f, nan, -1.0f};
    hw_->state.kinds[kGlHwStageVertex] = kGlHwKindFixed;
    hw_->state.kinds[kGlHwStagePixel] = kGlHwKindFixed;
    hw_->shaderState.ffVs.key.key5 |= 1u << 23; // colour from a constant
    hw_->shaderState.ffVs.key.key0 &= ~(1u << 31); // no lighting
    gc_->enables.alphaTest = 1;
    gc_->fragment.clampFragment = GL_FALSE;
    for (uint32_t func : funcs)
        for (float alpha : alphas) {
            gc_->currentColor[3] = alpha;
            gc_->fragment.alphaFunc = func;
            gc_->fragment.alphaRef = 0.5f;
            __glHwFoldAlphaTest(hw_, gc_);
            const double a = alpha, r = 0.5;
            bool want = false;
            switch (func) {
            case GL_LESS: want = a < r; break;
            case GL_EQUAL: want = a == r; break;
            case GL_LEQUAL: want = a <= r; break;
            case GL_GREATER: want = a > r; break;
            case GL_NOTEQUAL: want = std::isnan(a) || a != r; break;
            case GL_GEQUAL: want = a >= r; break;
            case GL_ALWAYS: want = true; break;
            default: break;
            }
            EXPECT_EQ(hw_->draw.alphaFolded, 1);
            EXPECT_EQ(hw_->draw.alphaResult, want ? 1 : 0) << std::hex << func << " " << alpha;
            EXPECT_EQ(hw_->draw.pixelAlphaTest, 0) << "folded: no hardware test";
        }
    // With clamping, -1 is 0: GL_LESS against 0.5 passes, GL_EQUAL against 0 too.
    gc_->fragment.clampFragment = GL_TRUE;
    gc_->currentColor[3] = -1.0f;
    gc_->fragment.alphaFunc = GL_EQUAL;
    gc_->fragment.alphaRef = 0.0f;
    __glHwFoldAlphaTest(hw_, gc_);
    EXPECT_EQ(hw_->draw.alphaResult, 1);
    // A lit colour does not fold; the hardware test stays on.
    hw_->shaderState.ffVs.key.key0 |= 1u << 31;
    const uint32_t rasterBefore = hw_->draw.rasterDirty;
    __glHwFoldAlphaTest(hw_, gc_);
    EXPECT_EQ(hw_->draw.alphaFolded, 0);
    EXPECT_EQ(hw_->draw.pixelAlphaTest, 1);
    EXPECT_NE(hw_->draw.rasterDirty & 0x4000, rasterBefore & 0x4000 ? 0u : 0x4000u);
}

// glFlush on a front-buffer drawable submits only when something was drawn
// since the last sync; the capability probe answers 1.
TEST_F(GlDraw, FlushOfTheFrontBufferWaitsForADraw)
{
    EXPECT_EQ(gc_->hwProcs.slot[136](gc_, 0, 0, 0), 1u);
    EXPECT_EQ(gc_->hwProcs.slot[kGlHwFlush], __glHwFlush);
    EXPECT_EQ(gc_->hwProcs.slot[kGlHwFinish], __glHwFlush);
    gc_->fragment.drawBuffers[0] = GL_FRONT;
    hw_->draw.frontDirty = 0;
    // Something in the command buffer that a submission would send.
    __CmDevice *cm = hw_->device.cil.cm;
    uint32_t *w = nullptr;
    ASSERT_EQ(cmBeginWrite(cm, 2, &w), S_OK);
    w[0] = 0x25005C08;
    w[1] = 0;
    ASSERT_EQ(cmEndWrite(cm, w, w + 2, 2, "test"), S_OK);
    const size_t before = simd3dkmt::Submissions().size();
    __glHwFlush(gc_, 0, 0, 0);
    EXPECT_EQ(simd3dkmt::Submissions().size(), before) << "nothing drawn: nothing submitted";
    __glHwEndDraw(gc_, 0, 0, 0);
    EXPECT_EQ(hw_->draw.frontDirty, 1);
    __glHwFlush(gc_, 0, 0, 0);
    EXPECT_EQ(hw_->draw.frontDirty, 0);
    EXPECT_GT(simd3dkmt::Submissions().size(), before);
    gc_->fragment.drawBuffers[0] = GL_BACK;
}

} // namespace gl_draw_test

namespace gl_draw_test
{

void *WINAPI RefusedArray(__GlContext *, uint32_t, uint32_t)
{
    return nullptr;
}

// Stages are bound again only when their serial changes; the adjacency
// modes bind a built-in geometry shader, made once, while the program has
// none, and when it cannot be made the draw goes on without a geometry
// stage (never a null record bound).
TEST_F(GlDraw, ShadersBindBySerialAndAdjacencyFallsBackWithoutGeometry)
{
    static const int vertexRecord = 0, pixelRecord = 0;
    __GlHwDrawState &d = hw_->draw;
    d.stageRecord[kGlHwStageVertex] = &vertexRecord;
    d.stageSerial[kGlHwStageVertex] = 7;
    d.stageRecord[kGlHwStagePixel] = &pixelRecord;
    d.stageSerial[kGlHwStagePixel] = 9;
    __glHwValidateShaders(hw_, gc_, GL_TRIANGLES);
    EXPECT_EQ(d.boundRecord[kGlHwStageVertex], &vertexRecord);
    EXPECT_EQ(d.boundSerial[kGlHwStagePixel], 9u);
    EXPECT_NE(d.stageDirty[kGlHwStageVertex] & 0x5, 0u);
    d.stageDirty[kGlHwStageVertex] = d.stageDirty[kGlHwStagePixel] = d.shaderDirty = 0;
    __glHwValidateShaders(hw_, gc_, GL_TRIANGLES);
    EXPECT_EQ(d.stageDirty[kGlHwStageVertex] & 0x5, 0u) << "same serial: no bind";
    EXPECT_EQ(d.shaderDirty, 0u);
    d.stageSerial[kGlHwStageVertex] = 8;
    __glHwValidateShaders(hw_, gc_, GL_TRIANGLES);
    EXPECT_EQ(d.boundSerial[kGlHwStageVertex], 8u);

    // Hardware codes and the pass-through kinds they need.
    const uint32_t codes[14] = {1, 2, 0, 15, 4, 13, 14, 7, 8, 14, 9, 10, 11, 11};
    for (uint32_t mode = 0; mode < 14; mode++) {
        EXPECT_EQ(__glHwPrimitiveCode(mode), codes[mode]) << mode;
        EXPECT_EQ(__glHwPassThroughKind(codes[mode]), mode >= 10 ? (mode >= 12 ? 2u : 1u) : 0u) << mode;
    }
    // The built-in shaders: a compiled geometry stage passing its vertices
    // on, one per adjacency kind, made on first use; another primitive
    // drops the geometry stage.
    const void *made[2] = {};
    for (uint32_t round = 0; round < 2; round++)
        for (uint32_t mode : {GL_LINES_ADJACENCY, GL_LINE_STRIP_ADJACENCY, GL_TRIANGLES_ADJACENCY,
                              GL_TRIANGLE_STRIP_ADJACENCY, GL_TRIANGLES}) {
            SCOPED_TRACE(mode);
            __glHwValidateShaders(hw_, gc_, mode);
            if (mode == GL_TRIANGLES) {
                EXPECT_EQ(d.geometryActive, 0);
                EXPECT_EQ(d.boundRecord[kGlHwStageGeometry], nullptr);
                continue;
            }
            const uint32_t kind = mode >= GL_TRIANGLES_ADJACENCY ? 2 : 1;
            ASSERT_EQ(d.geometryActive, 1);
            const auto *shader = static_cast<const __CilShader *>(d.boundRecord[kGlHwStageGeometry]);
            ASSERT_NE(shader, nullptr);
            if (!made[kind - 1])
                made[kind - 1] = shader;
            EXPECT_EQ(shader, made[kind - 1]) << "made once";
            EXPECT_EQ(shader->stage, 0xFFFDu);
            ASSERT_NE(shader->context, nullptr);
            EXPECT_NE(shader->context->stageOptions & 8u, 0u) << "the generated flag";
            EXPECT_EQ(d.passThroughFailed[kind - 1], 0);
        }
    EXPECT_NE(made[0], made[1]);
    // Made again with no memory: none, and the draw has no geometry stage.
    __glHwReleasePassThroughGs(hw_);
    const auto allocateArray = hw_->os.allocateArray;
    hw_->os.allocateArray = RefusedArray;
    for (uint32_t mode : {GL_LINES_ADJACENCY, GL_TRIANGLE_STRIP_ADJACENCY}) {
        __glHwValidateShaders(hw_, gc_, mode);
        EXPECT_EQ(d.geometryActive, 0) << mode;
        EXPECT_EQ(d.boundRecord[kGlHwStageGeometry], nullptr) << mode;
    }
    hw_->os.allocateArray = allocateArray;
    EXPECT_EQ(d.passThroughFailed[0], 1);
    EXPECT_EQ(d.passThroughFailed[1], 1);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

struct Reference {
    const void *record;
    uint32_t low, high;
    ptrdiff_t at;
};
struct ReferenceLog {
    const uint32_t *base;
    std::vector<Reference> refs;
};
void LogReference(void *c, const void *record, uint32_t low, uint32_t high, const uint32_t *at)
{
    auto *log = static_cast<ReferenceLog *>(c);
    log->refs.push_back({record, low, high, at - log->base});
}

// The cached path writes the stream and index words once per buffer change,
// each address with its allocation-list entry; an offset left by an ordinary
// draw is reset once.
TEST_F(GlDraw, CachedBuffersAreWrittenOncePerChange)
{
    static const int vb = 0, ib = 0, vb2 = 0;
    uint32_t words[64] = {};
    ReferenceLog log{words, {}};
    const __GlHwReferenceHook hook{LogReference, &log};
    const __GlHwCachedBuffer vertex{&vb, 0x100000, 0x300}, index{&ib, 0x200000, 0x40};
    hw_->draw.streamOffset[0] = 12;
    hw_->draw.indexOffset = 4;
    hw_->draw.streamRecord[5] = &vb2;
    uint32_t *end = __glHwWriteCachedBuffers(hw_, words, hook, vertex, &index);
    const std::vector<uint32_t> want = {0x25005CC0, 0x100000, 0x25005D60, 0x1002FF, 0x25005D00, 0,
                                        0x25005C0C, 0x200000, 0x25005DA0, 0x20003F, 0x25005C00, 0, 0x54005C01};
    EXPECT_EQ(std::vector<uint32_t>(words, end), want);
    ASSERT_EQ(log.refs.size(), 2u);
    EXPECT_EQ(log.refs[0].record, &vb);
    EXPECT_EQ(log.refs[0].low, 14u);
    EXPECT_EQ(log.refs[0].high, 15u);
    EXPECT_EQ(log.refs[0].at, 1) << "patched at the address word";
    EXPECT_EQ(log.refs[1].low, 16u);
    EXPECT_EQ(log.refs[1].at, 7);
    EXPECT_EQ(hw_->draw.streamRecord[5], nullptr) << "the other streams are cleared";
    // The same batch again: nothing to write.
    log.refs.clear();
    EXPECT_EQ(__glHwWriteCachedBuffers(hw_, words, hook, vertex, &index), words);
    EXPECT_TRUE(log.refs.empty());
    // A new vertex buffer: only its words.
    const __GlHwCachedBuffer other{&vb2, 0x400000, 0x10};
    end = __glHwWriteCachedBuffers(hw_, words, hook, other, &index);
    EXPECT_EQ(std::vector<uint32_t>(words, end),
              (std::vector<uint32_t>{0x25005CC0, 0x400000, 0x25005D60, 0x40000F}));
}

} // namespace gl_draw_test

namespace gl_draw_test
{

void(WINAPI *g_realFree)(__GlContext *, void *);
std::vector<void *> g_freed;
void WINAPI CountingFree(__GlContext *gc, void *block)
{
    g_freed.push_back(block);
    g_realFree(gc, block);
}

// Slot 189 releases a batch's two buffer records by the batch's layout and
// clears its pointers; slots 31 and 32 free a record and a block, each
// through the context's free callback.
TEST_F(GlDraw, BatchBufferSlotsReleaseWhatTheyAreGiven)
{
    g_realFree = gc_->os.free;
    gc_->os.free = CountingFree;
    g_freed.clear();
    auto newRecord = [&] {
        return static_cast<__GlHwBuffer *>(gc_->os.allocateArray(gc_, 1, sizeof(__GlHwBuffer)));
    };
    __GlListBatch list{};
    list.vertexSlot = newRecord();
    list.indexSlot = newRecord();
    const std::vector<void *> listRecords = {const_cast<void *>(list.vertexSlot), const_cast<void *>(list.indexSlot)};
    EXPECT_EQ(gc_->hwProcs.slot[189](gc_, reinterpret_cast<uintptr_t>(&list), 1, 0), 1u);
    EXPECT_EQ(list.vertexSlot, nullptr);
    EXPECT_EQ(list.indexSlot, nullptr);
    EXPECT_EQ(g_freed, listRecords);
    __GlHwCacheBatchBuffers cached{newRecord(), nullptr};
    EXPECT_EQ(gc_->hwProcs.slot[189](gc_, reinterpret_cast<uintptr_t>(&cached), 0, 0), 1u);
    EXPECT_EQ(cached.vertex, nullptr);
    // An unknown layout is left alone.
    __GlHwCacheBatchBuffers other{newRecord(), nullptr};
    EXPECT_EQ(gc_->hwProcs.slot[189](gc_, reinterpret_cast<uintptr_t>(&other), 7, 0), 1u);
    EXPECT_NE(other.vertex, nullptr);
    EXPECT_EQ(g_freed.size(), 3u);
    gc_->hwProcs.slot[31](gc_, reinterpret_cast<uintptr_t>(other.vertex), 0, 0);
    void *block = gc_->os.allocateArray(gc_, 1, 64);
    gc_->hwProcs.slot[32](gc_, reinterpret_cast<uintptr_t>(block), 0, 0);
    ASSERT_EQ(g_freed.size(), 5u);
    EXPECT_EQ(g_freed[3], other.vertex);
    EXPECT_EQ(g_freed[4], block);
    gc_->os.free = g_realFree;
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// The cached-batch validation (slot 20) keeps hidden edges and culled faces
// undrawn as well, and draws the mode's entry otherwise.
TEST_F(GlDraw, CachedDrawsHonourTheShortCuts)
{
    gc_->draw.streams.indexed = 0;
    gc_->raster.polygon.frontMode = gc_->raster.polygon.backMode = GL_LINE;
    gc_->batch.current[kGlArrayEdgeFlag][0] = 0.0f;
    gc_->hwProcs.slot[20](gc_, GL_TRIANGLES, 0, 0);
    EXPECT_EQ(gc_->hwProcs.slot[kGlHwDrawEmitter], __glHwRenderNothing);
    gc_->batch.current[kGlArrayEdgeFlag][0] = 1.0f;
    gc_->hwProcs.slot[20](gc_, GL_TRIANGLES, 0, 0);
    EXPECT_TRUE(Runs(Named(hw_->draw.edgeFlag ? 2 : 0, GL_TRIANGLES)));
    gc_->raster.polygon.frontMode = gc_->raster.polygon.backMode = GL_FILL;
    gc_->enables.cullFace = 1;
    gc_->raster.polygon.cullFaceMode = GL_FRONT_AND_BACK;
    gc_->hwProcs.slot[20](gc_, GL_QUADS, 0, 0);
    EXPECT_EQ(gc_->hwProcs.slot[kGlHwDrawEmitter], __glHwRenderNothing);
    gc_->hwProcs.slot[20](gc_, GL_POINTS, 0, 0);
    EXPECT_TRUE(Runs(Named(0, GL_POINTS)));
    gc_->hwProcs.slot[23](gc_, 0, 0, 0);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// The constant-attribute bits: normal, colour, secondary colour and texture
// units 0-3 from current values map to bits 22-24 and 28-31; an attribute
// the constants cannot supply clears them all and always counts as a change.
TEST_F(GlDraw, FixedFunctionVertexInputBits)
{
    struct Case {
        uint32_t mask, bits;
    } cases[] = {
        {0, 0},
        {1u << 2, 1u << 22},
        {1u << 3, 1u << 23},
        {1u << 4, 1u << 24},
        {1u << 8, 1u << 28},
        {1u << 11, 1u << 31},
        {0xF1C, 0x7u << 22 | 0xFu << 28},
        {1u << 5, 0},          // fog coordinate: not from a constant
        {(1u << 3) | (1u << 12), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(__glHwFfVertexInputBits(c.mask), c.bits) << std::hex << c.mask;
    uint32_t &key5 = hw_->shaderState.ffVs.key.key5;
    key5 = 0x12345;
    hw_->draw.ffKeyChanged = 0;
    EXPECT_TRUE(__glHwUpdateFfVertexInput(hw_, 1u << 3));
    EXPECT_EQ(key5, 0x12345u | 1u << 23) << "the low 22 bits kept";
    hw_->draw.ffKeyChanged = 0;
    EXPECT_FALSE(__glHwUpdateFfVertexInput(hw_, 1u << 3));
    EXPECT_EQ(hw_->draw.ffKeyChanged, 0);
    EXPECT_TRUE(__glHwUpdateFfVertexInput(hw_, 1u << 5));
    EXPECT_TRUE(__glHwUpdateFfVertexInput(hw_, 1u << 5)) << "outside the constant set: always a change";
    EXPECT_EQ(key5, 0x12345u);
    EXPECT_EQ(hw_->draw.ffKeyChanged, 1);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// "QxGDW_KickOffPerDraw": the end of every hardware draw submits what the
// draw wrote; without it the commands wait for the flush.
TEST_F(GlDraw, KickOffPerDrawSubmitsAtTheEndOfADraw)
{
    __CmDevice *cm = hw_->device.cil.cm;
    ASSERT_NE(cm, nullptr);
    auto drawSomething = [&] {
        __glHwValidateForDraw(gc_, GL_TRIANGLES, 0, 0);
        // The draw's state waits in its span for the packet slot 5 writes.
        ASSERT_EQ(hw_->draw.spanOpen, 1);
        gc_->hwProcs.slot[kGlHwDrawEmitter](gc_, 0, 0, 0);
        EXPECT_EQ(hw_->draw.spanOpen, 0);
        __glHwEndDraw(gc_, 0, 0, 0);
    };
    __glHwFlush(gc_, 0, 0, 0);
    const size_t before = simd3dkmt::Submissions().size();
    drawSomething();
    EXPECT_EQ(simd3dkmt::Submissions().size(), before) << "no kick-off: nothing submitted yet";
    __glHwFlush(gc_, 0, 0, 0);
    const size_t flushed = simd3dkmt::Submissions().size();
    EXPECT_GT(flushed, before);
    hw_->device.cil.options.QxGDW_KickOffPerDraw = 1;
    drawSomething();
    hw_->device.cil.options.QxGDW_KickOffPerDraw = 0;
    EXPECT_GT(simd3dkmt::Submissions().size(), flushed);
}

} // namespace gl_draw_test

namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_draw_test
{

// A fixed-function triangle, from glBegin/glEnd and from glDrawArrays over a
// client array, reaches the kernel as a batch it accepts: the draw state
// closed by the stream terminator, then the packet of the emitter slot 5
// chose, which the board's engine runs.
TEST_F(GlDraw, FixedFunctionTrianglesReachTheEngineThroughTheKernel)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    static const float kPositions[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    struct Case {
        const char *name;
        void (*draw)();
        uint32_t count = 3; // vertices, or the indices of a batch the front end hands over indexed
    } cases[] = {
        {"glBegin/glEnd", [] { DrawBatchOf(GL_TRIANGLES, 3); }},
        {"glDrawArrays",
         [] {
             Stub<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexPointer)(2, GL_FLOAT, 0,
                                                                                                 kPositions);
             Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
             Stub<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3);
             Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
             Flush();
         }},
        {"glBegin/glEnd into a full buffer", [] { DrawBatchOf(GL_TRIANGLES, 3); }},
        // A strip goes as indexed triangles: three of them.
        {"glBegin/glEnd strip", [] { DrawBatchOf(GL_TRIANGLE_STRIP, 5); }, 9},
    };
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    // The third draw finds the current command buffer all but full: state
    // and packet go whole into the next one.
    __CmDevice *cm = hw_->device.cil.cm;
    ASSERT_NE(cm, nullptr);
    auto fillBuffer = [&] {
        const __CmContext *context = cm->contexts[cm->currentIndex];
        ASSERT_NE(context, nullptr);
        const uint32_t filler = context->remaining > 16 ? (context->remaining - 16) & ~1u : 0;
        ASSERT_GT(filler, 0u);
        uint32_t *w = nullptr;
        ASSERT_EQ(cmBeginWrite(cm, filler, &w), S_OK);
        uint32_t *cursor = w;
        for (uint32_t k = 0; k < filler; k += 2) {
            *cursor++ = 0x25005C08; // one register value
            *cursor++ = 0;
        }
        ASSERT_EQ(cmEndWrite(cm, w, cursor, filler, "test"), S_OK);
        ASSERT_LT(cm->contexts[cm->currentIndex]->remaining, 32u);
    };
    std::vector<uint32_t> targetAddresses;
    for (const Case &c : cases) {
        const size_t sent = simd3dkmt::Submissions().size(), before = engine.ThreeD().Draws().size();
        if (std::strcmp(c.name, "glBegin/glEnd into a full buffer") == 0)
            fillBuffer();
        c.draw();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_)) << c.name;
        targetAddresses.push_back(engine.EngineRegister(simhw::EngineAddress(22, 31)));
        EXPECT_NE(targetAddresses.back(), 0u) << c.name << ": the back buffer's patched address";
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        ASSERT_GT(log.size(), sent) << c.name;
        for (size_t i = sent; i < log.size(); i++) {
            EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << c.name << ": the kernel's check refused batch " << i;
            EXPECT_EQ(log[i].submitStatus, STATUS_SUCCESS) << c.name << " " << i;
        }
        EXPECT_TRUE(engine.Faults().empty()) << c.name;
        EXPECT_EQ(hw_->draw.spanOpen, 0) << c.name;
        EXPECT_GT(hw_->draw.stateWords, 0u) << c.name << ": at least the stream terminator";
        const std::vector<simhw::DrawRecord> &draws = engine.ThreeD().Draws();
        ASSERT_EQ(draws.size(), before + 1) << c.name;
        const simhw::DrawRecord &d = draws.back();
        EXPECT_TRUE(d.family) << c.name;
        EXPECT_EQ(d.primitiveClass, uint32_t(__glHwPrimCodes[GL_TRIANGLES])) << c.name;
        EXPECT_EQ(d.count, c.count) << c.name;
        EXPECT_EQ(hw_->draw.packetWords, 3u) << c.name << ": the consecutive or the index-buffer form";
    }
    // The window's back buffer is the engine's colour target 0 after every
    // case, each in its own buffer: its address, pitch, format
    // with the slot on, layout and slice units as its view describes them.
    const CilView *back = hw_->state.targets.colour[0];
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->resource, nullptr);
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    EXPECT_EQ(targetAddresses.size(), std::size(cases));
    for (uint32_t a : targetAddresses)
        EXPECT_EQ(a, targetAddresses[0]) << "the patched address in every buffer";
    EXPECT_EQ(reg(22, 39), back->Word(kCilRtvPitch));
    EXPECT_EQ(reg(22, 105) & back->Word(kCilRtvFormat + 1), back->Word(kCilRtvFormat) & back->Word(kCilRtvFormat + 1));
    EXPECT_EQ(reg(22, 105) & 1u, 1u) << "the target is on";
    EXPECT_EQ(reg(22, 113), back->Word(kCilRtvLayout));
    EXPECT_EQ(reg(22, 121), back->Word(kCilRtvSliceUnits));
    // The drawable's extent, which the viewport and scissor ranges follow.
    const CilSubresource &size = back->resource->subresources[0];
    ASSERT_GT(size.width, 0u);
    EXPECT_EQ(reg(3, 188), (size.height - 1) << 16 | (size.width - 1)) << "the target extent";
    EXPECT_EQ(reg(3, 128) >> 16, size.width - 1) << "the viewport's last column";
}

// The fixed-function stages of a glBegin/glEnd triangle reach the engine
// through the kernel: each stage's code address is the one of its shader's
// code, each page register the kernel patched names the stage's page
// allocation, and the page holds the constant array's value of every
// register the shader reads from it, first whole, then (a value changed
// between draws) the changed one.
TEST_F(GlDraw, FixedFunctionStagesReachTheEngineWithCodeAndConstants)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    auto bytesAt = [&](uint32_t address, void *out, uint32_t n) {
        ASSERT_TRUE(engine.ReadGpu(address, out, n)) << "an address the engine reaches";
    };
    struct Stage {
        const char *name;
        uint32_t binding, block, codeRegister, firstPage;
        float (*values)(__GlHwContext *, uint32_t, float *);
    };
    // A stage's constant array entry, written (value non-null, marked dirty)
    // or read.
    const Stage stages[] = {
        {"vertex", kGlHwStageVertex, 10, 82, 128,
         [](__GlHwContext *hw, uint32_t c, float *v) {
             if (v)
                 __glHwSetTclConstant(&hw->tcl, c, v);
             return hw->tcl.constants[c][0];
         }},
        {"fragment", kGlHwStagePixel, 13, 14, 52,
         [](__GlHwContext *hw, uint32_t c, float *v) {
             __GlHwFragmentState &fs = hw->fragmentState;
             if (v) {
                 std::memcpy(fs.pixelConstants[c], v, 16);
                 fs.pixelConstantDirty[c / 32] |= 1u << (c % 32);
             }
             return fs.pixelConstants[c][0];
         }},
    };
    // Before any matrix call the transform is GL's start state: c8-c11 are
    // the identity's rows.
    DrawBatchOf(GL_TRIANGLES, 3);
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    for (uint32_t r = 0; r < 4; r++) {
        float row[4];
        const uint32_t c = kGlTclModelviewProjection + r;
        bytesAt(reg(10, 128 + c / 16) + c % 16 * 16, row, 16);
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_EQ(row[k], r == k ? 1.0f : 0.0f) << "c" << c << "." << k;
    }
    // With fog the fragment shader reads its fog registers too. The
    // transform: glOrtho, then a rotation and a translation on the modelview.
    Enable(GL_FOG);
    constexpr double kOrtho[6] = {-1.2, 1.2, -1.1, 1.3, -2.0, 2.0};
    constexpr double kAngle = 20.0, kShift[2] = {0.05, -0.1};
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(GL_PROJECTION);
    Stub<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Stub<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(
        kOrtho[0], kOrtho[1], kOrtho[2], kOrtho[3], kOrtho[4], kOrtho[5]);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(GL_MODELVIEW);
    Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotRotatef)(float(kAngle), 0, 0, 1);
    Stub<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(float(kShift[0]), float(kShift[1]), 0);
    // Their rows under GL's rules in double precision: c4-c7 the modelview,
    // c8-c11 projection times modelview.
    double modelview[4][4] = {}, mvp[4][4] = {};
    {
        const double a = kAngle * 3.14159265358979323846 / 180.0, c = std::cos(a), sn = std::sin(a);
        const double rotate[4][4] = {{c, -sn, 0, 0}, {sn, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        const double translate[4][4] = {{1, 0, 0, kShift[0]}, {0, 1, 0, kShift[1]}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        const double l = kOrtho[0], r = kOrtho[1], b = kOrtho[2], t = kOrtho[3], n = kOrtho[4], f = kOrtho[5];
        const double ortho[4][4] = {{2 / (r - l), 0, 0, -(r + l) / (r - l)},
                                    {0, 2 / (t - b), 0, -(t + b) / (t - b)},
                                    {0, 0, -2 / (f - n), -(f + n) / (f - n)},
                                    {0, 0, 0, 1}};
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                for (int k = 0; k < 4; k++)
                    modelview[i][j] += rotate[i][k] * translate[k][j];
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                for (int k = 0; k < 4; k++)
                    mvp[i][j] += ortho[i][k] * modelview[k][j];
    }
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "a changed value" : "the first draw");
        if (round) {
            // One register each stage reads from its array gets a new value.
            for (const Stage &st : stages) {
                const auto *shader = static_cast<const __CilShader *>(hw_->compiler.stages[st.binding].shader);
                ASSERT_NE(shader, nullptr) << st.name;
                for (uint32_t c = 0; c < 256; c++)
                    if (cilRegUseMask(c, shader->context) && !cilRegDefMask(c, shader->context)) {
                        float v[4] = {1.25f + float(c), -2.5f, 0.75f, 8.0f};
                        st.values(hw_, c, v);
                        break;
                    }
            }
        }
        const size_t sent = simd3dkmt::Submissions().size();
        DrawBatchOf(GL_TRIANGLES, 3);
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        ASSERT_GT(log.size(), sent);
        for (size_t i = sent; i < log.size(); i++)
            EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
        EXPECT_TRUE(engine.Faults().empty());
        for (const Stage &st : stages) {
            SCOPED_TRACE(st.name);
            const auto *shader = static_cast<__CilShader *>(hw_->compiler.stages[st.binding].shader);
            ASSERT_NE(shader, nullptr) << "the fixed-function shader is bound";
            const __CilShaderVariant *v = cilCurrentVariant(shader->context);
            ASSERT_NE(v, nullptr);
            ASSERT_NE(v->codeAllocation.handle, 0u);
            // The code the engine fetches at the patched address is the shader's.
            std::vector<uint8_t> code(v->codeSize);
            bytesAt(reg(st.block, st.codeRegister), code.data(), v->codeSize);
            EXPECT_EQ(std::memcmp(code.data(), v->code, v->codeSize), 0) << "the shader's code at its address";
            const CilAllocRecord &pages = hw_->compiler.stages[st.binding].allocations[kCilBindingConstants];
            ASSERT_NE(pages.handle, 0u);
            const uint32_t firstPage = reg(st.block, st.firstPage);
            uint32_t checked = 0;
            for (uint32_t c = 0; c < 256; c++) {
                if (!cilRegUseMask(c, shader->context) || cilRegDefMask(c, shader->context))
                    continue;
                EXPECT_EQ(reg(st.block, st.firstPage + c / 16), firstPage + c / 16 * 256) << "page of c" << c;
                float got = 0;
                bytesAt(reg(st.block, st.firstPage + c / 16) + c % 16 * 16, &got, 4);
                EXPECT_EQ(got, st.values(hw_, c, nullptr)) << "c" << c;
                checked++;
            }
            EXPECT_GT(checked, 0u) << "the shader reads some register of its array";
            if (st.binding != kGlHwStageVertex || round)
                continue;
            for (uint32_t c = kGlTclModelview; c < kGlTclModelviewProjection + 4; c++) {
                if (!cilRegUseMask(c, shader->context)) {
                    EXPECT_LT(c, kGlTclModelviewProjection) << "the shader transforms by c8-c11";
                    continue;
                }
                float row[4];
                bytesAt(reg(st.block, st.firstPage + c / 16) + c % 16 * 16, row, 16);
                const double *want = c < kGlTclModelviewProjection ? modelview[c - kGlTclModelview]
                                                                   : mvp[c - kGlTclModelviewProjection];
                for (int k = 0; k < 4; k++)
                    EXPECT_NEAR(row[k], want[k], 1e-6 * std::max(1.0, std::fabs(want[k]))) << "c" << c << "." << k;
            }
        }
    }
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(GL_FOG);
}

// The linkage block of a shader pair is built once and sent only when it is
// not the block the engine holds: a draw with the same shaders in the same
// command buffer stages none of it, one that starts a command buffer (whose
// start the kernel clears) the whole block.
TEST_F(GlDraw, TheLinkageBlockIsSentWhenTheEngineLacksIt)
{
    DrawBatchOf(GL_TRIANGLES, 3);
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    __CilHashTable *cache = hw_->compiler.cache;
    ASSERT_NE(cache, nullptr);
    const uint32_t entries = cache->count, emitted = hw_->stageEmit.emittedLinkage;
    ASSERT_GT(emitted, 0u) << "the first draw sent a block";
    const auto *block = static_cast<const uint32_t *>(hashItem(cache, int32_t(emitted - 1)));
    ASSERT_NE(block, nullptr);
    // Whether the staged span holds the whole block.
    auto stagedBlock = [&] {
        const uint32_t *end = hw_->drawParams.cmdStart, *begin = end - hw_->draw.stateWords;
        for (const uint32_t *w = begin; w + kCilLinkageDwords <= end; w++)
            if (std::memcmp(w, block, kCilLinkageDwords * 4) == 0)
                return true;
        return false;
    };
    const struct {
        const char *name;
        bool newBuffer, sent;
    } cases[] = {{"the same shaders", false, false}, {"a new command buffer", true, true}};
    // A validation that opens the next command buffer: the block goes again.
    hw_->state.groups.drawFlags |= kGlHwDrawLinkage;
    __glHwValidateDrawState(gc_, hw_);
    ASSERT_EQ(hw_->draw.spanOpen, 1);
    EXPECT_TRUE(stagedBlock()) << "into a fresh command buffer";
    __glHwCloseDrawSpan(hw_);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.newBuffer)
            __glHwResendStages(hw_);
        hw_->state.groups.drawFlags |= kGlHwDrawLinkage;
        __glHwValidateDrawState(gc_, hw_);
        ASSERT_EQ(hw_->draw.spanOpen, 1);
        EXPECT_EQ(stagedBlock(), c.sent);
        __glHwCloseDrawSpan(hw_);
        EXPECT_EQ(cache->count, entries) << "the pair's block is found, not built again";
        EXPECT_EQ(hw_->stageEmit.emittedLinkage, emitted);
    }
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    for (const simd3dkmt::SubmissionRecord &r : simd3dkmt::Submissions())
        EXPECT_EQ(r.renderStatus, STATUS_SUCCESS);
}

// The first GL triangles' pixels: a smooth-shaded glBegin/glEnd triangle and
// a glDrawArrays triangle, each alone and then both in one frame, drawn
// through the kernel into the window's back buffer, against the reference
// rasterised in the test (top-left rule, colours interpolated in double
// precision), within one step of 255, upright in the window's rows.
TEST_F(GlDraw, FirstTrianglesMatchTheirReferencePixels)
{
    using namespace gl_first_triangles;
    const std::vector<std::vector<Triangle>> frames = {
        {kTriangles[0]}, {kTriangles[1]}, {kTriangles[0], kTriangles[1]}};
    for (const std::vector<Triangle> &frame : frames) {
        SCOPED_TRACE(frame.size() == 1 ? frame[0].name : "both");
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, frame);
        ASSERT_TRUE(pic.drawn);
        ASSERT_GT(pic.width, 0u);
        // A window stores its top row first: GL's image stands upright in it.
        const std::vector<uint32_t> want = gl_first_triangles::Reference(pic.width, pic.height, true, frame);
        uint32_t wrong = 0, covered = 0;
        for (size_t i = 0; i < want.size(); i++) {
            covered += want[i] != 0;
            bool near = true;
            for (int k = 0; k < 32; k += 8)
                near = near && std::abs(int(pic.argb[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
            if (!near && wrong++ < 8)
                ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex
                              << pic.argb[i] << " want " << want[i];
        }
        EXPECT_GT(covered, pic.width * pic.height / 8) << "a triangle of some size";
        EXPECT_EQ(wrong, 0u) << "of " << want.size() << " pixels, " << covered << " covered";
    }
}

// The engine is one for every context: a register another context left
// (the byte offset of the first index, which quad strips converted into
// indexed triangles set past the start of that context's index ring) is no
// default for this one. Its client-array triangles, the first by
// glDrawArrays and the second by glDrawElements with client indices, match
// their reference after quad strips drawn on another context.
TEST_F(GlDraw, IndexedDrawsOfAContextIgnoreWhatAnotherContextLeftInTheEngine)
{
    using namespace gl_first_triangles;
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    // The quad strips on another context, current on another thread (its
    // own slot and upload rings), which then goes.
    HGLRC other = wglCreateContext(dc_);
    ASSERT_NE(other, nullptr);
    bool drawn = false;
    std::thread([&] {
        if (!wglMakeCurrent(dc_, other))
            return;
        for (int strip = 0; strip < 3; strip++) {
            Begin(GL_QUAD_STRIP);
            for (int i = 0; i < 8; i++)
                Vertex(-0.75f + 0.25f * float(i / 2), i % 2 ? 0.5f : -0.5f);
            End();
            Flush();
        }
        Stub<void(WINAPI *)()>(kGlSlotFinish)();
        drawn = simd3dkmt::BoardWaitIdle(index_);
        wglMakeCurrent(nullptr, nullptr);
        DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    }).join();
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(wglDeleteContext(other));
    ASSERT_NE(engine.EngineRegister(simhw::EngineAddress(23, 0)), 0u)
        << "the quad strips left an index offset in the engine";
    float positions[12], colours[18];
    for (int t = 0; t < 2; t++)
        for (int i = 0; i < 3; i++) {
            const Point &p = kTriangles[t].p[i];
            positions[2 * (3 * t + i)] = p.x, positions[2 * (3 * t + i) + 1] = p.y;
            float *c = &colours[3 * (3 * t + i)];
            c[0] = p.r, c[1] = p.g, c[2] = p.b;
        }
    static const uint16_t kIndices[3] = {3, 4, 5};
    using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
    using ClientState = void(WINAPI *)(uint32_t);
    const Picture pic = DrawCalls(board, index_, gc_, [&] {
        Stub<ClientState>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
        Stub<ClientState>(kGlSlotEnableClientState)(GL_COLOR_ARRAY);
        Stub<Pointer>(kGlSlotVertexPointer)(2, GL_FLOAT, 0, positions);
        Stub<Pointer>(kGlSlotColorPointer)(3, GL_FLOAT, 0, colours);
        Stub<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3);
        Stub<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(kGlSlotDrawElements)(
            GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, kIndices);
        Stub<ClientState>(kGlSlotDisableClientState)(GL_COLOR_ARRAY);
        Stub<ClientState>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
    });
    ASSERT_TRUE(pic.drawn);
    const std::vector<uint32_t> want =
        gl_first_triangles::Reference(pic.width, pic.height, true, {kTriangles[0], kTriangles[1]});
    uint32_t wrong = 0, covered = 0;
    for (size_t i = 0; i < want.size(); i++) {
        covered += want[i] != 0;
        bool near = true;
        for (int k = 0; k < 32; k += 8)
            near = near && std::abs(int(pic.argb[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex
                          << pic.argb[i] << " want " << want[i];
    }
    EXPECT_GT(covered, pic.width * pic.height / 8);
    EXPECT_EQ(wrong, 0u) << "of " << want.size() << " pixels, " << covered << " covered";
}

// A bound colour target's address goes into the command buffer with its
// reference: the patch entry of the target kind, for the back buffer's
// allocation, names the address dword of 22/31 where the staged words landed.
TEST_F(GlDraw, TheColourTargetAddressCarriesItsReference)
{
    Flush();
    const CilView *back = hw_->state.targets.colour[0];
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->resource, nullptr);
    ASSERT_GT(back->resource->allocRecordCount, 0u);
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(back->resource->allocRecords[0].handle));
    ASSERT_NE(svc, nullptr);
    __CmDevice *cm = hw_->device.cil.cm;
    ASSERT_NE(cm, nullptr);
    hw_->state.groups.targetFlags |= 1; // target 0 again
    __glHwValidateDrawState(gc_, hw_);
    ASSERT_EQ(hw_->draw.spanOpen, 1);
    const __CmContext *context = cm->contexts[cm->currentIndex];
    ASSERT_NE(context, nullptr);
    const uint32_t *end = hw_->drawParams.cmdStart, *begin = end - hw_->draw.stateWords;
    const uint32_t header = MakeRegisterWriteHeader(1, 22, 31) & ~1u;
    const uint32_t *address = nullptr;
    for (const uint32_t *w = begin; w + 1 < end && !address; w++)
        if (*w == header)
            address = w + 1;
    ASSERT_NE(address, nullptr) << "the target's address register is in the span";
    EXPECT_EQ(*address, back->Word(kCilRtvAddress));
    const uint32_t offset = uint32_t(reinterpret_cast<uintptr_t>(address) -
                                     reinterpret_cast<uintptr_t>(context->patchBase));
    uint32_t found = 0;
    for (uint32_t i = 0; i < context->patchCount; i++) {
        const D3DDDI_PATCHLOCATIONLIST &p = context->patchList[i];
        if (p.DriverId != 39 || p.PatchOffset != offset)
            continue;
        found++;
        ASSERT_LT(p.AllocationIndex, context->allocationUsed);
        EXPECT_EQ(context->allocationList[p.AllocationIndex].hAllocation, svc->allocationHandle);
    }
    EXPECT_EQ(found, 1u);
    __glHwCloseDrawSpan(hw_);
    Flush();
}

// The span a validation opens is closed whatever follows: by the packet, by
// the end of a draw whose packet did not run, and without the packet when its
// room is short of the estimate (nothing is written past the reservation).
TEST_F(GlDraw, TheDrawSpanClosesWithOrWithoutItsPacket)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    hw_->state.groups.depthStencil &= uint16_t(~(1u << 5 | 1u << 6 | 1u << 9)); // as above
    gc_->draw.streams.drawWord1 = 0;
    gc_->draw.streams.drawWord2 = 3;
    gc_->draw.streams.indexed = 0;
    struct Case {
        const char *name;
        bool runPacket;
        uint32_t room; // 0: as reserved
        uint32_t packetWords, drawn;
    } cases[] = {
        {"packet", true, 0, 3, 1},
        {"no packet", false, 0, 0, 0},
        {"room short of the estimate", true, 2, 0, 0},
    };
    for (const Case &c : cases) {
        Flush();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        const size_t sent = simd3dkmt::Submissions().size(), before = engine.ThreeD().Draws().size();
        __glHwValidateForDraw(gc_, GL_TRIANGLES, 0, 0);
        ASSERT_EQ(hw_->draw.spanOpen, 1) << c.name;
        if (c.room)
            hw_->draw.packetRoom = c.room;
        if (c.runPacket)
            gc_->hwProcs.slot[kGlHwDrawEmitter](gc_, 0, 0, 0);
        __glHwEndDraw(gc_, 0, 0, 0);
        EXPECT_EQ(hw_->draw.spanOpen, 0) << c.name;
        EXPECT_EQ(hw_->draw.packetWords, c.packetWords) << c.name;
        Flush();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        ASSERT_GT(log.size(), sent) << c.name << ": the staged state is submitted";
        for (size_t i = sent; i < log.size(); i++)
            EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << c.name << " " << i;
        EXPECT_EQ(engine.ThreeD().Draws().size(), before + c.drawn) << c.name;
    }
}

// The window's depth buffer is the engine's depth surface after every draw:
// its address patched in by the kernel in each buffer, its encoding and
// tiles as the view describes them; the depth
// test's enable reaches the engine only while GL_DEPTH_TEST is on.
TEST_F(GlDraw, TheWindowsDepthBufferIsTheEnginesDepthSurface)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    const CilView *depth = hw_->state.targets.depth;
    ASSERT_NE(depth, nullptr) << "the window's pixel format has a depth buffer";
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "GL_DEPTH_TEST on" : "GL_DEPTH_TEST off");
        const size_t sent = simd3dkmt::Submissions().size();
        on ? Enable(GL_DEPTH_TEST) : Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(GL_DEPTH_TEST);
        DrawBatchOf(GL_TRIANGLES, 3);
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        ASSERT_GT(log.size(), sent);
        for (size_t i = sent; i < log.size(); i++)
            EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
        EXPECT_TRUE(engine.Faults().empty());
        // In every buffer; the view's words: 7/6 at word 29, 7/10 at 31.
        EXPECT_NE(reg(7, 11) & 0x3FFFF, 0u) << "the depth surface's patched address";
        EXPECT_NE(reg(7, 6) & 3, 0u);
        EXPECT_EQ(reg(7, 6) & 3, depth->Word(29) & 3);
        EXPECT_EQ(reg(7, 10) & 0xFE, depth->Word(31) & 0xFE);
        const bool enabled = (reg(7, 0) >> 20 & 1) || (reg(22, 27) & 1);
        EXPECT_EQ(enabled, on);
    }
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// Each draw's vertex streams reach the engine through the kernel's check:
// the engine fetches, for every vertex it shades, what the application gave
// under GL's rules (an array's missing components are 0, 0, 1; normalised
// unsigned bytes c / 255; shorts and doubles as their values), from client
// arrays and a glBegin/glEnd batch copied into the upload ring, rebased to
// the draw's first vertex, and under indices of each type (unsigned bytes
// widened).
TEST_F(GlDraw, ArrayStreamsReachTheEngineAsTheApplicationGaveThem)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    static const float kPositions[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.25f}, {-1, 0.75f}, {0.125f, -0.5f}};
    static const double kDoubles[6][3] = {{0.1, 0.2, 0.3}, {1, 2, 3}, {-4, 5.5, 6}, {7, 8, 9}, {1e-3, 2e3, -3}, {0, 0, 1}};
    static const int16_t kShorts[6][2] = {{-32768, 32767}, {1, 2}, {3, -4}, {100, 200}, {-5, 6}, {7, 8}};
    static const uint8_t kColours[6][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 1},
                                           {10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
    static const uint8_t kByteIndices[3] = {4, 0, 2};
    static const uint16_t kShortIndices[3] = {5, 3, 1};
    static const uint32_t kIntIndices[3] = {2, 5, 4};
    using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
    using Elements = void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *);
    using ClientState = void(WINAPI *)(uint32_t);
    auto vertices = [](int32_t size, uint32_t type, const void *data) {
        Stub<Pointer>(kGlSlotVertexPointer)(size, type, 0, data);
    };
    auto colours = [] {
        Stub<Pointer>(kGlSlotColorPointer)(4, GL_UNSIGNED_BYTE, 0, kColours);
        Stub<ClientState>(kGlSlotEnableClientState)(GL_COLOR_ARRAY);
    };
    // What the engine should read for vertex v of a case: position x, y,
    // z, w and, with the colour array, the colour.
    struct Case {
        const char *name;
        std::function<void()> draw;
        std::vector<uint32_t> vertices; // the array element each shaded vertex is
        std::function<std::array<float, 4>(uint32_t)> position;
        bool colour;
    };
    auto floats = [](uint32_t v) { return std::array<float, 4>{kPositions[v][0], kPositions[v][1], 0, 1}; };
    const Case cases[] = {
        {"glDrawArrays from the third vertex, with colours",
         [&] {
             vertices(2, GL_FLOAT, kPositions);
             colours();
             Stub<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(GL_TRIANGLES, 2, 3);
         },
         {2, 3, 4}, floats, true},
        {"glDrawElements, unsigned bytes",
         [&] {
             vertices(2, GL_FLOAT, kPositions);
             colours();
             Stub<Elements>(kGlSlotDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, kByteIndices);
         },
         {4, 0, 2}, floats, true},
        {"glDrawElements, unsigned shorts",
         [&] {
             vertices(2, GL_FLOAT, kPositions);
             Stub<Elements>(kGlSlotDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, kShortIndices);
         },
         {5, 3, 1}, floats, false},
        {"glDrawElements, unsigned ints, a double array",
         [&] {
             vertices(3, GL_DOUBLE, kDoubles);
             Stub<Elements>(kGlSlotDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_INT, kIntIndices);
         },
         {2, 5, 4},
         [](uint32_t v) {
             return std::array<float, 4>{float(kDoubles[v][0]), float(kDoubles[v][1]), float(kDoubles[v][2]), 1};
         },
         false},
        {"glBegin/glEnd", [] { DrawBatchOf(GL_TRIANGLES, 3); }, {0, 1, 2},
         [](uint32_t v) { return std::array<float, 4>{float(v % 2), float(v / 2), 0, 1}; }, false},
        {"glDrawArrays, shorts",
         [&] {
             vertices(2, GL_SHORT, kShorts);
             Stub<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(GL_TRIANGLES, 1, 3);
         },
         {1, 2, 3},
         [](uint32_t v) { return std::array<float, 4>{float(kShorts[v][0]), float(kShorts[v][1]), 0, 1}; }, false},
    };
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    for (const Case &c : cases) {
        const size_t sent = simd3dkmt::Submissions().size(), before = engine.ThreeD().Draws().size();
        Stub<ClientState>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
        c.draw();
        Stub<ClientState>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
        Stub<ClientState>(kGlSlotDisableClientState)(GL_COLOR_ARRAY);
        Flush();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_)) << c.name;
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        ASSERT_GT(log.size(), sent) << c.name;
        for (size_t i = sent; i < log.size(); i++)
            EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << c.name << ": the kernel's check refused batch " << i;
        EXPECT_TRUE(engine.Faults().empty()) << c.name;
        const std::vector<simhw::DrawRecord> &draws = engine.ThreeD().Draws();
        ASSERT_EQ(draws.size(), before + 1) << c.name;
        const simhw::DrawRecord &d = draws.back();
        EXPECT_EQ(d.outOfRangeReads, 0u) << c.name;
        // The engine's fetch as the draw found it: vertex k of the packet
        // (the k-th index of an indexed one) has input 0, the position,
        // input 3, the colour, when the colour array is on, and every other
        // input the attribute's current value from the constant block.
        EXPECT_EQ(d.start, 0u) << c.name << ": the streams start at the draw's first vertex";
        ASSERT_EQ(d.count, c.vertices.size()) << c.name;
        const bool indexed = d.indexFormat == 5 || d.indexFormat == 6;
        EXPECT_EQ(indexed, c.name[6] == 'E') << c.name;
        std::vector<uint32_t> order;
        std::map<std::pair<uint32_t, uint32_t>, std::array<float, 4>> inputs;
        for (const simhw::DrawRecord::Fetched &f : d.fetched) {
            if (order.empty() || order.back() != f.vertex)
                order.push_back(f.vertex);
            std::memcpy(inputs[{f.vertex, f.input}].data(), f.words, sizeof f.words);
        }
        const std::vector<uint32_t> want = indexed ? c.vertices : std::vector<uint32_t>{0, 1, 2};
        EXPECT_EQ(order, want) << c.name;
        for (size_t k = 0; k < order.size() && k < c.vertices.size(); k++) {
            const uint32_t element = c.vertices[k], vertex = order[k];
            for (uint32_t input = 0; input < 16; input++) {
                const auto found = inputs.find({vertex, input});
                std::array<float, 4> expect;
                if (input == 0) {
                    expect = c.position(element);
                } else if (input == 3 && c.colour) {
                    for (int i = 0; i < 4; i++)
                        expect[i] = float(kColours[element][i]) / 255.0f;
                } else if (found != inputs.end()) {
                    std::memcpy(expect.data(), gc_->batch.current[input], sizeof expect);
                } else {
                    continue;
                }
                ASSERT_NE(found, inputs.end()) << c.name << " input " << input << " of element " << element;
                EXPECT_EQ(found->second, expect) << c.name << " input " << input << " of element " << element;
            }
        }
    }
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// The view routines over the window's back buffer: a render-target view of
// its level 0 names the same surface as the drawable's own view; a level
// the resource lacks, or a target with no dimension, makes no view.
TEST_F(GlDraw, ViewRoutinesBuildViewsTheCommonLayerAccepts)
{
    DrawBatchOf(GL_TRIANGLES, 3);
    const CilView *back = hw_->state.targets.colour[0];
    ASSERT_NE(back, nullptr);
    CilResource *r = back->resource;
    ASSERT_NE(r, nullptr);
    CilView *rtv = __glHwCreateRenderTargetView(hw_, r, back->format, 0, 0, 0, 1);
    ASSERT_NE(rtv, nullptr);
    EXPECT_EQ(rtv->kind, uint32_t(kCilViewRenderTarget));
    EXPECT_EQ(rtv->dimension, r->kind);
    EXPECT_EQ(rtv->Word(kCilRtvAddress), back->Word(kCilRtvAddress));
    EXPECT_EQ(rtv->Word(kCilRtvPitch), back->Word(kCilRtvPitch));
    hw_->os.free(nullptr, rtv);
    EXPECT_EQ(__glHwCreateRenderTargetView(hw_, r, back->format, 0, r->mipCount + 2, 0, 1), nullptr);
    EXPECT_EQ(__glHwCreateRenderTargetView(hw_, r, back->format, 0xFFFFFFFFu, 1, 0, 1), nullptr)
        << "a sub-resource past 32 bits";
    CilView *srv = __glHwCreateShaderResourceView(hw_, r, back->format, GL_TEXTURE_2D, 1, 1);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->kind, uint32_t(kCilViewShaderResource));
    EXPECT_EQ(srv->dimension, uint32_t(kResKind2D));
    hw_->os.free(nullptr, srv);
    EXPECT_EQ(__glHwCreateShaderResourceView(hw_, r, back->format, 0x1234, 1, 1), nullptr);
    EXPECT_EQ(__glHwViewDimensionOf(GL_TEXTURE_CUBE_MAP), uint32_t(kResKindCube));
    EXPECT_EQ(__glHwViewDimensionOf(GL_TEXTURE_3D), uint32_t(kResKindVolume));
    EXPECT_EQ(__glHwCreateDepthStencilViewAll(hw_, nullptr, back->format), nullptr);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// Driver-made buffers hold what the client gave, up to the last vertex's
// last attribute (never a byte past the client's array), in pool 4 with the
// driver-made placement; their storage reads back through a read lock.
TEST_F(GlDraw, DriverMadeBuffersCopyTheClientsBytes)
{
    // Four vertices of stride 16 whose last attribute ends at byte 12: the
    // array the client owns is 60 bytes.
    std::vector<uint8_t> client(60);
    for (size_t i = 0; i < client.size(); i++)
        client[i] = uint8_t(3 * i + 1);
    __GlHwBuffer *vertex = __glHwCreateArrayBuffer(hw_, client.data(), 16, 4, 12);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->size, 60u);
    EXPECT_EQ(vertex->role, kGlHwBufferVertex);
    EXPECT_EQ(vertex->access, kGlHwBufferDriverMade);
    EXPECT_EQ(vertex->typeSelector, 4u);
    const uint16_t indices[5] = {4, 3, 2, 1, 0};
    __GlHwBuffer *index = __glHwCreateIndexBuffer(hw_, indices, sizeof indices);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->role, kGlHwBufferIndex);
    for (auto [buffer, bytes] : {std::pair{vertex, std::vector<uint8_t>(client)},
                                 std::pair{index, std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(indices),
                                                                       reinterpret_cast<const uint8_t *>(indices) + 10)}}) {
        __GlHwBufferLock lock = {buffer, 1, nullptr, {0, 0}};
        ASSERT_TRUE(__glHwLockBuffer(hw_, &lock));
        EXPECT_EQ(std::vector<uint8_t>(lock.address, lock.address + bytes.size()), bytes);
        __glHwUnlockBuffer(hw_, &lock);
        __glHwDestroyBufferResource(hw_, &buffer);
    }
    EXPECT_EQ(__glHwCreateArrayBuffer(hw_, client.data(), 16, 0, 12), nullptr) << "no vertices, no buffer";
    EXPECT_EQ(__glHwCreateIndexBuffer(hw_, nullptr, 10), nullptr);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// Unsigned-byte indices are widened into the index stream buffer even when
// they sit in an index buffer (read under a read lock); unsigned shorts in
// one are used where they are.
TEST_F(GlDraw, ByteIndicesInABufferAreWidenedIntoTheRing)
{
    const uint8_t bytes[5] = {9, 0, 255, 7, 1};
    __GlHwBuffer *buffer = __glHwCreateIndexBuffer(hw_, bytes, sizeof bytes);
    ASSERT_NE(buffer, nullptr);
    __GlDrawStreams &d = gc_->draw.streams;
    const __GlDrawStreams saved = d;
    d.kind = kGlDescListBatch;
    d.indexed = 5;
    d.indexType = GL_UNSIGNED_BYTE;
    d.indexData = nullptr;
    d.indexResource = buffer;
    ASSERT_TRUE(__glHwSetupIndexStream(gc_, hw_));
    const __GlHwVertexStreams &s = hw_->vertexStreams;
    __GlHwStreamSet *set = __glHwStreamSetOf(uint32_t(gc_->wglIndex));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(s.indexBuffer, set->index);
    EXPECT_EQ(s.indexSize, 2u);
    const uint8_t *mapped = __glHwBufferMappedAddress(set->index);
    ASSERT_NE(mapped, nullptr);
    uint16_t wide[5];
    std::memcpy(wide, mapped + s.indexFormat, sizeof wide);
    EXPECT_EQ(std::vector<uint16_t>(wide, wide + 5), (std::vector<uint16_t>{9, 0, 255, 7, 1}));
    d.indexType = GL_UNSIGNED_SHORT;
    d.indexed = 2;
    ASSERT_TRUE(__glHwSetupIndexStream(gc_, hw_));
    EXPECT_EQ(s.indexBuffer, buffer);
    EXPECT_EQ(s.indexFormat, 0u);
    d.indexType = GL_UNSIGNED_BYTE;
    d.indexed = 6;
    EXPECT_FALSE(__glHwSetupIndexStream(gc_, hw_)) << "more byte indices than the buffer holds";
    d = saved;
    __glHwDestroyBufferResource(hw_, &buffer);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

using BufPointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
using BufElements = void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *);
using BufArrays = void(WINAPI *)(uint32_t, int32_t, int32_t);
using BufClientState = void(WINAPI *)(uint32_t);

uint32_t GenBuffer()
{
    uint32_t name = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &name);
    return name;
}
void BindBuffer(uint32_t target, uint32_t name)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(target, name);
}
void BufferData(uint32_t target, intptr_t size, const void *data)
{
    Stub<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(target, size, data,
                                                                                       GL_STATIC_DRAW);
}
void BufferSubData(uint32_t target, intptr_t offset, intptr_t size, const void *data)
{
    Stub<void(WINAPI *)(uint32_t, intptr_t, intptr_t, const void *)>(kGlSlotBufferSubData)(target, offset, size,
                                                                                          data);
}
void DeleteBuffer(uint32_t name)
{
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &name);
}
const void *Offset(uintptr_t bytes)
{
    return reinterpret_cast<const void *>(bytes);
}

// The allocation handle of a buffer object's storage.
D3DKMT_HANDLE AllocationOf(const __GlBufferObject *object)
{
    if (!object || !object->hw)
        return 0;
    const CilResource *r = __glHwBufferResourceOf(object->hw);
    if (!r || !r->allocRecordCount)
        return 0;
    return reinterpret_cast<const __SvcAllocation *>(uintptr_t(r->allocRecords[0].handle))->allocationHandle;
}

// Arrays and indices in buffer objects: the draw's streams point at the
// buffer's own allocation (references of kinds 14-17 on it in the command
// buffer the draw went into), the kernel's check accepts them and the
// engine fetches the buffer's bytes under GL's rules, at the offsets the
// pointer calls gave; an attribute the chip cannot fetch is converted from
// the buffer's storage.
TEST_F(GlDraw, BufferObjectStreamsReachTheEngineFromTheBuffersAllocation)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    // Six interleaved vertices {x, y, colour} after a 24-byte header.
    struct Vertex {
        float x, y;
        uint8_t rgba[4];
    };
    static const Vertex kVertices[6] = {{0, 0, {255, 0, 0, 255}},       {1, 0, {0, 255, 0, 128}},
                                        {0, 1, {0, 0, 255, 1}},         {0.5f, 0.25f, {10, 20, 30, 40}},
                                        {-1, 0.75f, {50, 60, 70, 80}}, {0.125f, -0.5f, {90, 100, 110, 120}}};
    constexpr uintptr_t kHeader = 24;
    std::vector<uint8_t> vertexBytes(kHeader + sizeof kVertices, 0xEE);
    std::memcpy(vertexBytes.data() + kHeader, kVertices, sizeof kVertices);
    static const double kDoubles[6][3] = {{0.1, 0.2, 0.3}, {1, 2, 3}, {-4, 5.5, 6}, {7, 8, 9}, {1e-3, 2e3, -3}, {0, 0, 1}};
    // Indices: shorts at byte 4, unsigned bytes at byte 16.
    uint8_t indexBytes[20] = {};
    const uint16_t kShortIndices[3] = {5, 0, 3};
    const uint8_t kByteIndices[3] = {4, 2, 0};
    std::memcpy(indexBytes + 4, kShortIndices, sizeof kShortIndices);
    std::memcpy(indexBytes + 16, kByteIndices, sizeof kByteIndices);

    const uint32_t vertexName = GenBuffer(), doubleName = GenBuffer(), indexName = GenBuffer();
    BindBuffer(GL_ARRAY_BUFFER, doubleName);
    BufferData(GL_ARRAY_BUFFER, sizeof kDoubles, kDoubles);
    const __GlBufferObject *doubles = gc_->buffers.bound[kGlBindArray];
    BindBuffer(GL_ARRAY_BUFFER, vertexName);
    BufferData(GL_ARRAY_BUFFER, intptr_t(vertexBytes.size()), vertexBytes.data());
    const __GlBufferObject *vertexObject = gc_->buffers.bound[kGlBindArray];
    BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexName);
    BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indexBytes, indexBytes);
    const __GlBufferObject *indexObject = gc_->buffers.bound[kGlBindElementArray];
    ASSERT_EQ(Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)(), 0u);
    const D3DKMT_HANDLE vertexAllocation = AllocationOf(vertexObject), doubleAllocation = AllocationOf(doubles),
                        indexAllocation = AllocationOf(indexObject);
    ASSERT_NE(vertexAllocation, 0u);
    ASSERT_NE(indexAllocation, 0u);

    // The pointers keep the buffer bound when they were given.
    const auto interleaved = [vertexName] {
        BindBuffer(GL_ARRAY_BUFFER, vertexName);
        Stub<BufPointer>(kGlSlotVertexPointer)(2, GL_FLOAT, sizeof(Vertex), Offset(kHeader));
        Stub<BufPointer>(kGlSlotColorPointer)(4, GL_UNSIGNED_BYTE, sizeof(Vertex), Offset(kHeader + 8));
        BindBuffer(GL_ARRAY_BUFFER, 0);
        Stub<BufClientState>(kGlSlotEnableClientState)(GL_COLOR_ARRAY);
    };
    const auto floats = [](uint32_t v) { return std::array<float, 4>{kVertices[v].x, kVertices[v].y, 0, 1}; };
    struct Case {
        const char *name;
        std::function<void()> draw;
        std::vector<uint32_t> vertices; // the array element each shaded vertex is
        std::function<std::array<float, 4>(uint32_t)> position;
        bool colour, indexed;
        D3DKMT_HANDLE streamAllocation, indexAllocation; // 0: the ring's
    };
    const Case cases[] = {
        {"glDrawArrays from the second vertex",
         [&] {
             interleaved();
             Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, 1, 3);
         },
         {1, 2, 3}, floats, true, false, vertexAllocation, 0},
        {"glDrawElements, unsigned shorts in the index buffer",
         [&] {
             interleaved();
             Stub<BufElements>(kGlSlotDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, Offset(4));
         },
         {5, 0, 3}, floats, true, true, vertexAllocation, indexAllocation},
        {"glDrawElements, unsigned bytes in the index buffer",
         [&] {
             interleaved();
             Stub<BufElements>(kGlSlotDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, Offset(16));
         },
         {4, 2, 0}, floats, true, true, vertexAllocation, 0},
        {"glDrawArrays, a double array in a buffer",
         [&] {
             BindBuffer(GL_ARRAY_BUFFER, doubleName);
             Stub<BufPointer>(kGlSlotVertexPointer)(3, GL_DOUBLE, 0, Offset(0));
             BindBuffer(GL_ARRAY_BUFFER, 0);
             Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, 2, 3);
         },
         {2, 3, 4},
         [](uint32_t v) {
             return std::array<float, 4>{float(kDoubles[v][0]), float(kDoubles[v][1]), float(kDoubles[v][2]), 1};
         },
         false, false, 0, 0},
    };
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sent = simd3dkmt::Submissions().size(), before = engine.ThreeD().Draws().size();
        Stub<BufClientState>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
        c.draw();
        // The references of the open command buffer, by kind.
        __CmDevice *cm = hw_->device.cil.cm;
        ASSERT_NE(cm, nullptr);
        const __CmContext *context = cm->contexts[cm->currentIndex];
        ASSERT_NE(context, nullptr);
        std::map<uint32_t, std::vector<D3DKMT_HANDLE>> byKind;
        for (uint32_t i = 0; i < context->patchCount; i++) {
            const D3DDDI_PATCHLOCATIONLIST &p = context->patchList[i];
            if (p.DriverId >= 14 && p.DriverId <= 17 && p.AllocationIndex < context->allocationUsed)
                byKind[p.DriverId].push_back(context->allocationList[p.AllocationIndex].hAllocation);
        }
        const auto names = [&](uint32_t kind, D3DKMT_HANDLE allocation) {
            const std::vector<D3DKMT_HANDLE> &v = byKind[kind];
            return std::find(v.begin(), v.end(), allocation) != v.end();
        };
        if (c.streamAllocation) {
            EXPECT_TRUE(names(14, c.streamAllocation)) << "the stream's start on the buffer's allocation";
            EXPECT_TRUE(names(15, c.streamAllocation)) << "the stream's end on the buffer's allocation";
        }
        if (c.indexAllocation) {
            EXPECT_TRUE(names(16, c.indexAllocation));
            EXPECT_TRUE(names(17, c.indexAllocation));
        }
        EXPECT_FALSE(names(14, doubleAllocation)) << "a converted array is not fetched where it is";
        Stub<BufClientState>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
        Stub<BufClientState>(kGlSlotDisableClientState)(GL_COLOR_ARRAY);
        Flush();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        ASSERT_GT(log.size(), sent);
        for (size_t i = sent; i < log.size(); i++)
            EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
        EXPECT_TRUE(engine.Faults().empty());
        const std::vector<simhw::DrawRecord> &draws = engine.ThreeD().Draws();
        ASSERT_EQ(draws.size(), before + 1);
        const simhw::DrawRecord &d = draws.back();
        EXPECT_EQ(d.outOfRangeReads, 0u);
        EXPECT_EQ(d.indexFormat == 5 || d.indexFormat == 6, c.indexed);
        std::vector<uint32_t> order;
        std::map<std::pair<uint32_t, uint32_t>, std::array<float, 4>> inputs;
        for (const simhw::DrawRecord::Fetched &f : d.fetched) {
            if (order.empty() || order.back() != f.vertex)
                order.push_back(f.vertex);
            std::memcpy(inputs[{f.vertex, f.input}].data(), f.words, sizeof f.words);
        }
        ASSERT_EQ(order.size(), c.vertices.size());
        for (size_t k = 0; k < order.size(); k++) {
            const uint32_t element = c.vertices[k], vertex = order[k];
            if (c.indexed) {
                EXPECT_EQ(vertex, element) << "indices keep their values";
            }
            const auto position = inputs.find({vertex, 0});
            ASSERT_NE(position, inputs.end()) << "element " << element;
            EXPECT_EQ(position->second, c.position(element)) << "element " << element;
            if (c.colour) {
                std::array<float, 4> colour;
                for (int i = 0; i < 4; i++)
                    colour[i] = float(kVertices[element].rgba[i]) / 255.0f;
                const auto found = inputs.find({vertex, 3});
                ASSERT_NE(found, inputs.end()) << "element " << element;
                EXPECT_EQ(found->second, colour) << "element " << element;
            }
        }
    }
    BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (uint32_t name : {vertexName, doubleName, indexName})
        DeleteBuffer(name);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// glBufferSubData between two draws: the first draw fetches the bytes it
// was given, the second the new ones. A buffer deleted while its array
// pointed into it is never fetched (the array no longer names it), and an
// array or index offset into a buffer that has no storage draws nothing
// rather than reading the offset as an address.
TEST_F(GlDraw, BufferObjectChangesBetweenDrawsAndBuffersWithoutStorage)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    const float before[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    const float changed[2] = {0.25f, -0.75f};
    const uint32_t name = GenBuffer();
    BindBuffer(GL_ARRAY_BUFFER, name);
    BufferData(GL_ARRAY_BUFFER, sizeof before, before);
    Stub<BufPointer>(kGlSlotVertexPointer)(2, GL_FLOAT, 0, Offset(0));
    BindBuffer(GL_ARRAY_BUFFER, 0);
    Stub<BufClientState>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    const size_t drawsBefore = engine.ThreeD().Draws().size();
    Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3);
    BindBuffer(GL_ARRAY_BUFFER, name);
    BufferSubData(GL_ARRAY_BUFFER, 8, sizeof changed, changed);
    BindBuffer(GL_ARRAY_BUFFER, 0);
    Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3);
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_TRUE(engine.Faults().empty());
    const std::vector<simhw::DrawRecord> &draws = engine.ThreeD().Draws();
    ASSERT_EQ(draws.size(), drawsBefore + 2);
    const auto vertexOne = [](const simhw::DrawRecord &d) {
        std::array<float, 4> p{};
        for (const simhw::DrawRecord::Fetched &f : d.fetched)
            if (f.vertex == 1 && f.input == 0)
                std::memcpy(p.data(), f.words, sizeof p);
        return p;
    };
    EXPECT_EQ(vertexOne(draws[drawsBefore]), (std::array<float, 4>{1, 0, 0, 1})) << "the first draw's bytes";
    EXPECT_EQ(vertexOne(draws[drawsBefore + 1]), (std::array<float, 4>{0.25f, -0.75f, 0, 1}))
        << "the second draw sees the new bytes";

    // Deleted while the array points into it: the array reads client memory
    // at its pointer (null here), so nothing is drawn.
    DeleteBuffer(name);
    struct Case {
        const char *name;
        std::function<void()> draw;
    };
    const uint16_t clientIndices[3] = {0, 1, 2};
    const Case cases[] = {
        {"after the buffer's deletion", [] { Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3); }},
        {"an array offset into a buffer never given data",
         [&] {
             const uint32_t empty = GenBuffer();
             BindBuffer(GL_ARRAY_BUFFER, empty);
             Stub<BufPointer>(kGlSlotVertexPointer)(2, GL_FLOAT, 0, Offset(12));
             BindBuffer(GL_ARRAY_BUFFER, 0);
             Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3);
             Stub<BufElements>(kGlSlotDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, clientIndices);
             DeleteBuffer(empty);
         }},
        {"an array offset into a buffer given no bytes",
         [&] {
             const uint32_t empty = GenBuffer();
             BindBuffer(GL_ARRAY_BUFFER, empty);
             BufferData(GL_ARRAY_BUFFER, 0, nullptr);
             Stub<BufPointer>(kGlSlotVertexPointer)(2, GL_FLOAT, 0, Offset(12));
             BindBuffer(GL_ARRAY_BUFFER, 0);
             Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3);
             DeleteBuffer(empty);
         }},
        {"an index offset into an index buffer never given data",
         [&] {
             Stub<BufPointer>(kGlSlotVertexPointer)(2, GL_FLOAT, 0, before);
             const uint32_t empty = GenBuffer();
             BindBuffer(GL_ELEMENT_ARRAY_BUFFER, empty);
             Stub<BufElements>(kGlSlotDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, Offset(4));
             BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
             DeleteBuffer(empty);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sent = simd3dkmt::Submissions().size(), count = engine.ThreeD().Draws().size();
        c.draw();
        Flush();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        for (size_t i = sent; i < log.size(); i++)
            EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS);
        EXPECT_TRUE(engine.Faults().empty());
        EXPECT_EQ(engine.ThreeD().Draws().size(), count) << "nothing drawn";
    }
    Stub<BufClientState>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// A second draw over unchanged arrays in buffers keeps the first draw's
// streams (only their offsets move): it fetches its own vertices. An array
// moved into another buffer at the same offset, and a buffer deleted
// between two such draws, make the streams again: the moved array is
// fetched from its new buffer, the deleted one not at all.
TEST_F(GlDraw, UnchangedBufferArraysKeepTheirStreamsUntilABufferChanges)
{
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*board);
    struct Vertex {
        float x, y;
        uint8_t rgba[4];
    };
    Vertex vertices[6];
    for (uint32_t i = 0; i < 6; i++)
        vertices[i] = {float(i), float(2 * i), {uint8_t(10 * i), uint8_t(20 * i), 0, 255}};
    Vertex other[6];
    for (uint32_t i = 0; i < 6; i++)
        other[i] = {-1, -1, {uint8_t(255 - i), 7, 9, 11}};
    const uint32_t a = GenBuffer(), b = GenBuffer();
    BindBuffer(GL_ARRAY_BUFFER, b);
    BufferData(GL_ARRAY_BUFFER, sizeof other, other);
    BindBuffer(GL_ARRAY_BUFFER, a);
    BufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices);
    Stub<BufPointer>(kGlSlotVertexPointer)(2, GL_FLOAT, sizeof(Vertex), Offset(0));
    Stub<BufPointer>(kGlSlotColorPointer)(4, GL_UNSIGNED_BYTE, sizeof(Vertex), Offset(8));
    BindBuffer(GL_ARRAY_BUFFER, 0);
    Stub<BufClientState>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
    Stub<BufClientState>(kGlSlotEnableClientState)(GL_COLOR_ARRAY);
    Flush();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));

    // The fetched position and colour of each shaded vertex of the last draw.
    const auto fetched = [&] {
        std::vector<std::pair<std::array<float, 4>, std::array<float, 4>>> out;
        const std::vector<simhw::DrawRecord> &draws = engine.ThreeD().Draws();
        if (draws.empty())
            return out;
        std::map<std::pair<uint32_t, uint32_t>, std::array<float, 4>> inputs;
        std::vector<uint32_t> order;
        for (const simhw::DrawRecord::Fetched &f : draws.back().fetched) {
            if (order.empty() || order.back() != f.vertex)
                order.push_back(f.vertex);
            std::memcpy(inputs[{f.vertex, f.input}].data(), f.words, sizeof f.words);
        }
        for (uint32_t v : order)
            out.push_back({inputs[{v, 0}], inputs[{v, 3}]});
        return out;
    };
    const auto expect = [](const Vertex *from, uint32_t first) {
        std::vector<std::pair<std::array<float, 4>, std::array<float, 4>>> out;
        for (uint32_t i = first; i < first + 3; i++)
            out.push_back({{from[i].x, from[i].y, 0, 1},
                           {from[i].rgba[0] / 255.0f, from[i].rgba[1] / 255.0f, from[i].rgba[2] / 255.0f,
                            from[i].rgba[3] / 255.0f}});
        return out;
    };
    const auto draw = [&](int32_t first) {
        const size_t count = engine.ThreeD().Draws().size();
        Stub<BufArrays>(kGlSlotDrawArrays)(GL_TRIANGLES, first, 3);
        const bool kept = gc_->draw.layoutValid != 0;
        Flush();
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        EXPECT_TRUE(engine.Faults().empty());
        return std::pair{kept, engine.ThreeD().Draws().size() - count};
    };

    EXPECT_EQ(draw(0), (std::pair{false, size_t(1)})) << "the first draw makes its streams";
    EXPECT_EQ(fetched(), expect(vertices, 0));
    EXPECT_EQ(draw(2), (std::pair{true, size_t(1)})) << "nothing changed: the streams are kept";
    EXPECT_EQ(fetched(), expect(vertices, 2));
    EXPECT_EQ(draw(3), (std::pair{true, size_t(1)}));
    EXPECT_EQ(fetched(), expect(vertices, 3));
    // The colours move into the other buffer at the same offset.
    BindBuffer(GL_ARRAY_BUFFER, b);
    Stub<BufPointer>(kGlSlotColorPointer)(4, GL_UNSIGNED_BYTE, sizeof(Vertex), Offset(8));
    BindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(draw(1).second, size_t(1));
    std::vector<std::pair<std::array<float, 4>, std::array<float, 4>>> mixed = expect(vertices, 1);
    const auto colours = expect(other, 1);
    for (size_t i = 0; i < mixed.size(); i++)
        mixed[i].second = colours[i].second;
    EXPECT_EQ(fetched(), mixed) << "positions from the first buffer, colours from the other";
    EXPECT_EQ(draw(1), (std::pair{true, size_t(1)}));
    // The positions' buffer goes: the array reads client memory at its
    // pointer, null, and nothing is drawn.
    DeleteBuffer(a);
    EXPECT_EQ(draw(1).second, size_t(0));
    Stub<BufClientState>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
    Stub<BufClientState>(kGlSlotDisableClientState)(GL_COLOR_ARRAY);
    DeleteBuffer(b);
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// A frame of the window as the engine addresses its surfaces: the back
// buffer's colours and the 24-bit depth of the window's depth buffer, rows
// top first.
struct WindowFrame {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> argb, depth;
    bool read = false;
};

WindowFrame ReadWindowFrame(simhw::CommandEngine &engine, const __GlHwContext *hw)
{
    WindowFrame f;
    const CilView *back = hw->state.targets.colour[0];
    if (!back || !back->resource || !back->resource->subresources)
        return f;
    f.width = back->resource->subresources[0].width;
    f.height = back->resource->subresources[0].height;
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const uint32_t depthBase = (reg(7, 11) & 0x3FFFF) << 14;
    const uint32_t depthPitch = (reg(7, 10) >> 1 & 0x7F) * simhw::kTileRowBytes;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    if (!base || !tile || !depthBase || !depthPitch || (reg(7, 6) & 3) != 2)
        return f;
    f.argb.assign(size_t(f.width) * f.height, 0);
    f.depth.assign(f.argb.size(), 0);
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++) {
            const size_t i = size_t(y) * f.width + x;
            const uint32_t offset =
                (layout >> 29 & 1) ? y * across * 64 + x * 4
                                   : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            if (!engine.ReadGpu(base + offset, &f.argb[i], 4) ||
                !engine.ReadGpu(depthBase + simhw::TiledOffset(depthPitch, 4, x, y), &f.depth[i], 4))
                return f;
            f.depth[i] &= 0xFFFFFF;
        }
    f.read = true;
    return f;
}

// A triangle in GL clip coordinates (w = 1) of one colour.
struct DepthTriangle {
    float x[3], y[3], z[3];
    uint32_t argb;
};

void DrawDepthTriangle(const DepthTriangle &t)
{
    Begin(GL_TRIANGLES);
    Stub<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(float(t.argb >> 16 & 0xFF) / 255.0f,
                                                              float(t.argb >> 8 & 0xFF) / 255.0f,
                                                              float(t.argb & 0xFF) / 255.0f);
    for (int i = 0; i < 3; i++)
        Stub<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(t.x[i], t.y[i], t.z[i]);
    End();
}

// The pixels a triangle covers in the window (rows top first, the GL image
// upright) with the window depth GL gives each: the viewport over the whole
// window, z/w mapped from [-1, 1] onto the depth range (near n, far f), n +
// (f - n)(z/w + 1)/2, interpolated at the pixel centre over the vertices at
// the rasterizer's 1/256-pixel positions.
std::map<reference_raster::Pixel, double> ReferenceDepths(const DepthTriangle &t, uint32_t width,
                                                          uint32_t height, double n, double f)
{
    float xs[3], ys[3];
    double zw[3];
    for (int i = 0; i < 3; i++) {
        xs[i] = float((double(t.x[i]) + 1) * width / 2);
        ys[i] = float(height - (double(t.y[i]) + 1) * height / 2);
        zw[i] = n + (f - n) * (double(t.z[i]) + 1) / 2;
    }
    const auto snapped = [](float v) { return double(std::llround(double(v) * 256.0)) / 256.0; };
    const double x0 = snapped(xs[0]), y0 = snapped(ys[0]), x1 = snapped(xs[1]), y1 = snapped(ys[1]);
    const double x2 = snapped(xs[2]), y2 = snapped(ys[2]);
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    std::map<reference_raster::Pixel, double> out;
    for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(width), int(height))) {
        const double px = p.first + 0.5, py = p.second + 0.5;
        const double l1 = ((px - x0) * (y2 - y0) - (x2 - x0) * (py - y0)) / area;
        const double l2 = ((x1 - x0) * (py - y0) - (px - x0) * (y1 - y0)) / area;
        out[p] = (1 - l1 - l2) * zw[0] + l1 * zw[1] + l2 * zw[2];
    }
    return out;
}

// Clears colour (to zero) and depth, draws the triangles and reads the
// frame back once the engine is idle.
WindowFrame DrawDepthFrame(int board, const __GlHwContext *hw, double clearDepth,
                           const std::vector<DepthTriangle> &triangles, bool depthFirst = false)
{
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*simdxgk::Hardware(board));
    Flush();
    const size_t sent = simd3dkmt::Submissions().size(), faults = engine.Faults().size();
    Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
    Stub<void(WINAPI *)(double)>(kGlSlotClearDepth)(clearDepth);
    if (depthFirst) {
        // Two clears: the colour clear's pass comes after the depth's.
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_DEPTH_BUFFER_BIT);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_COLOR_BUFFER_BIT);
    } else {
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    for (const DepthTriangle &t : triangles)
        DrawDepthTriangle(t);
    Stub<void(WINAPI *)()>(kGlSlotFinish)();
    WindowFrame f;
    if (!simd3dkmt::BoardWaitIdle(board)) {
        ADD_FAILURE() << "the board is not idle";
        return f;
    }
    EXPECT_EQ(engine.Faults().size(), faults);
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    for (size_t i = sent; i < log.size(); i++)
        EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
    f = ReadWindowFrame(engine, hw);
    EXPECT_TRUE(f.read);
    return f;
}

constexpr double kDepthUnit = 1.0 / 16777215.0;

// Geometry in front of the middle of GL's clip volume (z/w in [-1, 0))
// draws, and the depth stored for each covered pixel is GL's window depth
// under the depth range in force, for the fixed-function path; the pixels
// outside keep the cleared depth.
TEST_F(GlDraw, ClipDepthMapsOntoTheDepthRangeAsGlDefinesIt)
{
    const struct {
        const char *name;
        double n, f;
        DepthTriangle t;
    } cases[] = {
        {"near half, default range",
         0,
         1,
         {{-0.8f, 0.9f, -0.3f}, {-0.7f, -0.5f, 0.8f}, {-0.9f, -0.5f, -0.1f}, 0xFFFF0000}},
        {"across the middle",
         0,
         1,
         {{-0.8f, 0.9f, -0.3f}, {-0.7f, -0.5f, 0.8f}, {-0.8f, 0.1f, 0.9f}, 0xFF00FF00}},
        {"glDepthRange(0.2, 0.7)",
         0.2,
         0.7,
         {{-0.8f, 0.9f, -0.3f}, {-0.7f, -0.5f, 0.8f}, {-0.8f, 0.1f, 0.9f}, 0xFF0000FF}},
        {"glDepthRange(0.25, 0.5), near half",
         0.25,
         0.5,
         {{-0.8f, 0.9f, -0.3f}, {-0.7f, -0.5f, 0.8f}, {-0.95f, -0.6f, -0.3f}, 0xFFFFFF00}},
        // The family-14 board keeps a reversed range in its order.
        {"glDepthRange(1, 0)",
         1,
         0,
         {{-0.8f, 0.9f, -0.3f}, {-0.7f, -0.5f, 0.8f}, {-0.8f, 0.1f, 0.9f}, 0xFF00FFFF}},
    };
    ASSERT_EQ(hw_->state.family, 14u);
    Enable(GL_DEPTH_TEST);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc)(GL_ALWAYS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Stub<void(WINAPI *)(double, double)>(kGlSlotDepthRange)(c.n, c.f);
        const WindowFrame frame = DrawDepthFrame(index_, hw_, 1.0, {c.t});
        ASSERT_TRUE(frame.read);
        const std::map<reference_raster::Pixel, double> want =
            ReferenceDepths(c.t, frame.width, frame.height, c.n, c.f);
        ASSERT_GT(want.size(), size_t(frame.width * frame.height / 16)) << "a triangle of some size";
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < frame.height; y++)
            for (uint32_t x = 0; x < frame.width; x++) {
                const size_t i = size_t(y) * frame.width + x;
                const auto it = want.find({int(x), int(y)});
                if (it == want.end()) {
                    if (frame.argb[i] != 0 && wrong++ < 8)
                        ADD_FAILURE() << "(" << x << ", " << y << ") drawn outside the triangle";
                    continue;
                }
                const double got = frame.depth[i] * kDepthUnit;
                if ((frame.argb[i] != c.t.argb || std::fabs(got - it->second) > 4 * kDepthUnit) &&
                    wrong++ < 8)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << frame.argb[i] << std::dec
                                  << " depth " << got << ", want " << it->second;
            }
        EXPECT_EQ(wrong, 0u) << want.size() << " pixels covered";
    }
}

// glClear of the window's depth buffer with 1.0 and 0.5, then a triangle at
// window depth 0.6 (clip z 0.2) under GL_LESS and GL_GREATER: drawn only
// where GL's comparison with the cleared depth passes, and a second, nearer
// triangle tested against the first one's stored depth; the depth cleared
// with the colour or before it (the colour clear's pass after the depth's).
TEST_F(GlDraw, ClearedWindowDepthIsWhatTheDepthTestReads)
{
    const DepthTriangle mid = {{-0.8f, 0.9f, -0.3f}, {-0.7f, -0.5f, 0.8f}, {0.2f, 0.2f, 0.2f}, 0xFF2040C0};
    const DepthTriangle nearer = {
        {-0.9f, 0.9f, 0.9f}, {-0.9f, -0.9f, 0.9f}, {-0.2f, -0.2f, -0.2f}, 0xFF10E010};
    const struct {
        double clear;
        uint32_t func;
        bool midDrawn, nearerOverMid, nearerElsewhere;
    } cases[] = {
        {1.0, GL_LESS, true, true, true},
        {0.5, GL_LESS, false, true, true},
        {1.0, GL_GREATER, false, false, false},
        {0.5, GL_GREATER, true, false, false},
    };
    Enable(GL_DEPTH_TEST);
    for (const bool depthFirst : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "clear " << c.clear << (c.func == GL_LESS ? " GL_LESS" : " GL_GREATER")
                         << (depthFirst ? ", depth cleared before colour" : ""));
            Stub<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc)(c.func);
            const WindowFrame frame = DrawDepthFrame(index_, hw_, c.clear, {mid, nearer}, depthFirst);
            ASSERT_TRUE(frame.read);
            const auto midPixels = ReferenceDepths(mid, frame.width, frame.height, 0, 1);
            const auto nearPixels = ReferenceDepths(nearer, frame.width, frame.height, 0, 1);
            ASSERT_FALSE(midPixels.empty());
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < frame.height; y++)
                for (uint32_t x = 0; x < frame.width; x++) {
                    const reference_raster::Pixel p{int(x), int(y)};
                    const bool inMid = midPixels.count(p) != 0, inNear = nearPixels.count(p) != 0;
                    uint32_t want = 0;
                    if (inMid && c.midDrawn)
                        want = mid.argb;
                    // The nearer one (0.4) against what the pixel holds then.
                    if (inNear && (inMid && c.midDrawn ? c.nearerOverMid : c.nearerElsewhere))
                        want = nearer.argb;
                    const uint32_t got = frame.argb[size_t(y) * frame.width + x];
                    if (got != want && wrong++ < 8)
                        ADD_FAILURE()
                            << "(" << x << ", " << y << "): " << std::hex << got << " want " << want;
                }
            EXPECT_EQ(wrong, 0u);
        }
}

} // namespace gl_draw_test

namespace gl_draw_test
{

// glPolygonOffset on filled polygons of either facing: every pixel's depth
// is the window depth plus factor x the larger of the depth's slopes across
// x and y (window pixels) plus units x the depth buffer's resolution
// (1 / (2^24 - 1)), kept within [0, 1]; with GL_POLYGON_OFFSET_FILL off the
// depth is the polygon's own.
TEST_F(GlDraw, PolygonOffsetMovesTheStoredDepthByTheSlopeAndUnits)
{
    const DepthTriangle front = {{-0.8f, 0.9f, -0.3f}, {-0.7f, -0.5f, 0.8f}, {-0.6f, 0.2f, 0.4f}, 0xFF8080FF};
    const DepthTriangle back = {{-0.8f, -0.3f, 0.9f}, {-0.7f, 0.8f, -0.5f}, {-0.6f, 0.4f, 0.2f}, 0xFFFF8080};
    const struct {
        const char *name;
        const DepthTriangle *t;
        bool enabled;
        float factor, units;
    } cases[] = {
        {"units", &front, true, 0.0f, 64.0f},
        {"factor", &front, true, 2.0f, 0.0f},
        {"both, towards the viewer", &front, true, -1.5f, -300.0f},
        {"a back face", &back, true, 1.0f, 1000.0f},
        {"disabled", &front, false, 2.0f, 1000.0f},
    };
    Enable(GL_DEPTH_TEST);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc)(GL_ALWAYS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.enabled ? Enable(GL_POLYGON_OFFSET_FILL)
                  : Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(GL_POLYGON_OFFSET_FILL);
        Stub<void(WINAPI *)(float, float)>(kGlSlotPolygonOffset)(c.factor, c.units);
        const WindowFrame frame = DrawDepthFrame(index_, hw_, 1.0, {*c.t});
        ASSERT_TRUE(frame.read);
        const std::map<reference_raster::Pixel, double> want =
            ReferenceDepths(*c.t, frame.width, frame.height, 0, 1);
        ASSERT_GT(want.size(), 64u);
        // The depth's slopes from its plane through three covered pixels.
        double offset = 0;
        if (c.enabled) {
            double xs[3], ys[3], zs[3];
            for (int i = 0; i < 3; i++) {
                xs[i] = (double(c.t->x[i]) + 1) * frame.width / 2;
                ys[i] = frame.height - (double(c.t->y[i]) + 1) * frame.height / 2;
                zs[i] = (double(c.t->z[i]) + 1) / 2;
            }
            const double d = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
            const double dzdx = ((zs[1] - zs[0]) * (ys[2] - ys[0]) - (zs[2] - zs[0]) * (ys[1] - ys[0])) / d;
            const double dzdy = ((xs[1] - xs[0]) * (zs[2] - zs[0]) - (xs[2] - xs[0]) * (zs[1] - zs[0])) / d;
            offset = c.factor * std::max(std::fabs(dzdx), std::fabs(dzdy)) + c.units * kDepthUnit;
        }
        uint32_t wrong = 0;
        for (const auto &[p, z] : want) {
            const size_t i = size_t(p.second) * frame.width + size_t(p.first);
            const double expected = std::clamp(z + offset, 0.0, 1.0), got = frame.depth[i] * kDepthUnit;
            // The slope comes from the rasterizer's snapped vertices.
            if ((frame.argb[i] != c.t->argb ||
                 std::fabs(got - expected) > 8 * kDepthUnit + 1e-4 * std::fabs(c.factor)) &&
                wrong++ < 8)
                ADD_FAILURE() << "(" << p.first << ", " << p.second << "): " << std::hex << frame.argb[i]
                              << std::dec << " depth " << got << ", want " << expected;
        }
        EXPECT_EQ(wrong, 0u) << want.size() << " pixels covered";
    }
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(GL_POLYGON_OFFSET_FILL);
}

} // namespace gl_draw_test

namespace gl_draw_glsl_test
{

using gl_first_triangles::Entry;

// Pixels off the reference by more than one step in a channel, the first
// few reported.
uint32_t WrongPixels(const gl_first_triangles::Picture &pic, const std::vector<uint32_t> &want)
{
    uint32_t wrong = 0;
    for (size_t i = 0; i < want.size() && i < pic.argb.size(); i++) {
        bool near = true;
        for (int k = 0; k < 32; k += 8)
            near = near && std::abs(int(pic.argb[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex << pic.argb[i]
                          << " want " << want[i];
    }
    return wrong;
}

uint32_t GlslShader(uint32_t type, const char *text)
{
    const uint32_t s = Entry<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
    Entry<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(s, 1, &text,
                                                                                                       nullptr);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(s);
    return s;
}

} // namespace gl_draw_glsl_test

// A GLSL program's triangle through the kernel and the engine: the position
// from gl_ModelViewProjectionMatrix * gl_Vertex, the colour from a uniform
// (the vertex colours are not read), against the reference of the same
// triangle in that one colour; glUseProgram(0) draws the fixed-function
// triangle again.
namespace gl_draw_test
{
TEST_F(GlDraw, GlslTriangleMatchesItsReferencePixels)
{
    using namespace gl_first_triangles;
    using namespace gl_draw_glsl_test;
    const uint32_t p = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    Entry<Attach>(kGlSlotAttachShader)(
        p, GlslShader(gl::GL_VERTEX_SHADER, "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }"));
    Entry<Attach>(kGlSlotAttachShader)(p, GlslShader(gl::GL_FRAGMENT_SHADER, "uniform vec4 colour;\n"
                                                                             "void main() { gl_FragColor = colour; }"));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(p);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(p);
    const int32_t colour = Entry<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(p, "colour");
    ASSERT_GE(colour, 0);
    Entry<void(WINAPI *)(int32_t, float, float, float, float)>(kGlSlotUniform4f)(colour, 0.25f, 0.5f, 0.75f, 1.0f);
    ASSERT_EQ(Entry<uint32_t(WINAPI *)()>(kGlSlotGetError)(), gl::GL_NO_ERROR);
    Triangle flat = kTriangles[0];
    for (Point &v : flat.p)
        v.r = 0.25f, v.g = 0.5f, v.b = 0.75f;
    {
        SCOPED_TRACE("GLSL");
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
        ASSERT_TRUE(pic.drawn);
        EXPECT_EQ(WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {flat})), 0u);
    }
    // A varying carries the vertex colours, interpolated; the modelview
    // halves the triangle and moves it.
    const uint32_t q = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    Entry<Attach>(kGlSlotAttachShader)(
        q, GlslShader(gl::GL_VERTEX_SHADER, "varying vec4 shade;\n"
                                            "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                            "              shade = gl_Color; }"));
    Entry<Attach>(kGlSlotAttachShader)(q, GlslShader(gl::GL_FRAGMENT_SHADER, "varying vec4 shade;\n"
                                                                             "void main() { gl_FragColor = shade; }"));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(q);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(q);
    const float modelView[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.25f, -0.125f, 0, 1};
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(modelView);
    ASSERT_EQ(Entry<uint32_t(WINAPI *)()>(kGlSlotGetError)(), gl::GL_NO_ERROR);
    Triangle moved = kTriangles[0];
    for (Point &v : moved.p) {
        v.x = float(0.5 * double(v.x) + 0.25);
        v.y = float(0.5 * double(v.y) - 0.125);
    }
    {
        SCOPED_TRACE("GLSL varying");
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
        ASSERT_TRUE(pic.drawn);
        EXPECT_EQ(WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {moved})), 0u);
    }
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(q);
    {
        SCOPED_TRACE("fixed function again");
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
        ASSERT_TRUE(pic.drawn);
        EXPECT_EQ(WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {kTriangles[0]})), 0u);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(p);
}
} // namespace gl_draw_test

// Generic vertex attributes feed the shader inputs they name: a position
// and a colour from arrays at generic locations (bound before the link, or
// asked for after it), and gl_Vertex beside a generic colour; the pixels
// against the reference of the same triangle with those colours.
namespace gl_draw_test
{
TEST_F(GlDraw, GlslGenericAttributesFeedTheirShaderInputs)
{
    using namespace gl_first_triangles;
    using namespace gl_draw_glsl_test;
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    using Bind = void(WINAPI *)(uint32_t, uint32_t, const char *);
    using Locate = int32_t(WINAPI *)(uint32_t, const char *);
    using AttribPointer = void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t, int32_t, const void *);
    using Toggle = void(WINAPI *)(uint32_t);
    const char *kFragment = "varying vec4 shade;\nvoid main() { gl_FragColor = shade; }";
    const struct {
        const char *name, *vertex;
        int32_t position, colour; // generic locations bound before the link; -1 gl_Vertex
        bool ask;                 // locations asked for after the link instead
    } cases[] = {
        {"bound at 1 and 3",
         "attribute vec4 where; attribute vec4 tint; varying vec4 shade;\n"
         "void main() { gl_Position = gl_ModelViewProjectionMatrix * where; shade = tint; }",
         1, 3, false},
        {"gl_Vertex and a generic colour",
         "attribute vec4 tint; varying vec4 shade;\n"
         "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; shade = tint; }",
         -1, 5, false},
        {"asked for after the link",
         "attribute vec4 tint; attribute vec4 where; varying vec4 shade;\n"
         "void main() { gl_Position = gl_ModelViewProjectionMatrix * where; shade = tint.zxyw; }",
         0, 0, true},
    };
    const Triangle &t = kTriangles[1];
    float positions[3][2], colours[3][3];
    for (int i = 0; i < 3; i++) {
        positions[i][0] = t.p[i].x, positions[i][1] = t.p[i].y;
        colours[i][0] = t.p[i].r, colours[i][1] = t.p[i].g, colours[i][2] = t.p[i].b;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t p = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
        Entry<Attach>(kGlSlotAttachShader)(p, GlslShader(gl::GL_VERTEX_SHADER, c.vertex));
        Entry<Attach>(kGlSlotAttachShader)(p, GlslShader(gl::GL_FRAGMENT_SHADER, kFragment));
        if (!c.ask) {
            if (c.position >= 0)
                Entry<Bind>(kGlSlotBindAttribLocation)(p, uint32_t(c.position), "where");
            Entry<Bind>(kGlSlotBindAttribLocation)(p, uint32_t(c.colour), "tint");
        }
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(p);
        int32_t position = c.position, colour = c.colour;
        if (c.ask) {
            position = Entry<Locate>(kGlSlotGetAttribLocation)(p, "where");
            colour = Entry<Locate>(kGlSlotGetAttribLocation)(p, "tint");
            ASSERT_GE(position, 0);
            ASSERT_GE(colour, 0);
            ASSERT_NE(position, colour);
        }
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(p);
        ASSERT_EQ(Entry<uint32_t(WINAPI *)()>(kGlSlotGetError)(), gl::GL_NO_ERROR);
        Triangle want = t;
        if (c.ask)
            for (Point &v : want.p) {
                const Point o = v;
                v.r = o.b, v.g = o.r, v.b = o.g;
            }
        const Picture pic = DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
            using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
            if (position < 0) {
                Entry<Pointer>(kGlSlotVertexPointer)(2, gl::GL_FLOAT, 0, positions);
                Entry<Toggle>(kGlSlotEnableClientState)(gl::GL_VERTEX_ARRAY);
            } else {
                Entry<AttribPointer>(kGlSlotVertexAttribPointer)(uint32_t(position), 2, gl::GL_FLOAT, 0, 0, positions);
                Entry<Toggle>(kGlSlotEnableVertexAttribArray)(uint32_t(position));
            }
            Entry<AttribPointer>(kGlSlotVertexAttribPointer)(uint32_t(colour), 3, gl::GL_FLOAT, 0, 0, colours);
            Entry<Toggle>(kGlSlotEnableVertexAttribArray)(uint32_t(colour));
            Entry<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(gl::GL_TRIANGLES, 0, 3);
            Entry<Toggle>(kGlSlotDisableVertexAttribArray)(uint32_t(colour));
            if (position < 0)
                Entry<Toggle>(kGlSlotDisableClientState)(gl::GL_VERTEX_ARRAY);
            else
                Entry<Toggle>(kGlSlotDisableVertexAttribArray)(uint32_t(position));
            Entry<void(WINAPI *)()>(kGlSlotFlush)();
        });
        ASSERT_TRUE(pic.drawn);
        EXPECT_EQ(WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {want})), 0u);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(p);
    }
}
} // namespace gl_draw_test
