// The software rasterizer's primitive paths over draw requests built as the
// hardware back end builds them: the request taken into the device, the
// vertex fetch by the attributes' offsets, and the renderers' primitives,
// provoking vertices, edge flags and line stipple restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context/gl_enums.h"
#include "draw_request_builder.h"
#include "software/renderers.h"

namespace
{

struct SwPrimFixture {
    std::unique_ptr<__GlContext> gc = std::make_unique<__GlContext>();
    std::unique_ptr<__GlSwDevice> device = std::make_unique<__GlSwDevice>();
    SwPrimFixture() { gc->swDevice = device.get(); }
};

// What the recording procedures saw: one entry per primitive, the vertices
// named by their scalar, the edge flags, the provoking vertex and a star
// when the line stipple had been restarted.
std::string g_swPrimLog;
__GlSwDevice *g_swPrimDevice;

void SwPrimNote(char kind, std::initializer_list<void *> vs)
{
    std::string s;
    if (!g_swPrimDevice->lineStippleStarted)
        s += '*';
    g_swPrimDevice->lineStippleStarted = 1;
    s += kind;
    std::string flags;
    bool first = true;
    for (void *p : vs) {
        const __GlSwVertex *v = static_cast<const __GlSwVertex *>(p);
        s += (first ? "" : ",") + std::to_string(int(v->scalar));
        flags += char('0' + v->edgeFlag);
        first = false;
    }
    s += "/" + flags;
    if (g_swPrimDevice->flatColorVertex)
        s += "/p" + std::to_string(int(g_swPrimDevice->flatColorVertex->scalar));
    g_swPrimLog += (g_swPrimLog.empty() ? "" : " ") + s;
}
void SwPrimPoint(__GlContext *, void *a)
{
    SwPrimNote('P', {a});
}
void SwPrimLine(__GlContext *, void *a, void *b)
{
    SwPrimNote('L', {a, b});
}
void SwPrimTriangle(__GlContext *, void *a, void *b, void *c)
{
    SwPrimNote('T', {a, b, c});
}

struct SwRendererCase {
    const char *name;
    uint32_t mode;
    uint32_t vertices;
    std::vector<uint32_t> indices; // empty: sequential
    std::vector<uint8_t> edges;    // empty: no edge-flag array
    const char *expected;
};

TEST(SwRenderers, ModesFormTheirPrimitivesFlagsAndProvokingVertices)
{
    const std::vector<SwRendererCase> cases = {
        {"points take flag 1", gl::GL_POINTS, 2, {}, {0, 0}, "P0/1/p0 P1/1/p1"},
        {"lines of 5 draw two", gl::GL_LINES, 5, {}, {}, "*L0,1/11/p1 *L2,3/11/p3"},
        {"line strip", gl::GL_LINE_STRIP, 3, {}, {}, "*L0,1/11/p1 L1,2/11/p2"},
        {"line loop of 3 runs the stipple on", gl::GL_LINE_LOOP, 3, {}, {}, "*L0,1/11/p1 L1,2/11/p2 L2,0/11/p0"},
        {"triangles of 7 draw two", gl::GL_TRIANGLES, 7, {}, {}, "*T0,1,2/111/p2 *T3,4,5/111/p5"},
        {"strip of 4", gl::GL_TRIANGLE_STRIP, 4, {}, {}, "*T0,1,2/101/p2 T2,1,3/111/p3"},
        {"strip of 5", gl::GL_TRIANGLE_STRIP, 5, {}, {}, "*T0,1,2/101/p2 T2,1,3/110/p3 T2,3,4/111/p4"},
        {"fan of 4", gl::GL_TRIANGLE_FAN, 4, {}, {}, "*T0,1,2/110/p2 T0,2,3/111/p3"},
        {"quads of 9 draw two", gl::GL_QUADS, 9, {}, {},
         "*T0,1,3/101/p3 T1,2,3/110/p3 *T4,5,7/101/p7 T5,6,7/110/p7"},
        {"quad strip of 5 draws one quad", gl::GL_QUAD_STRIP, 5, {}, {}, "*T0,1,3/110/p3 T2,0,3/101/p3"},
        {"quad strip of 6", gl::GL_QUAD_STRIP, 6, {}, {},
         "*T0,1,3/110/p3 T2,0,3/100/p3 T2,3,5/110/p5 T4,2,5/101/p5"},
        {"polygon of 5", gl::GL_POLYGON, 5, {}, {}, "*T0,1,2/110/p0 T0,2,3/010/p0 T0,3,4/011/p0"},
        {"polygon keeps the array's flags", gl::GL_POLYGON, 4, {}, {1, 0, 1, 0},
         "*T0,1,2/100/p0 T0,2,3/010/p0"},
        {"indexed flags by index value", gl::GL_TRIANGLES, 4, {3, 1, 0, 1, 2, 3}, {1, 0, 1, 1},
         "*T3,1,0/101/p0 *T1,2,3/011/p3"},
        {"index past the count skips", gl::GL_TRIANGLES, 3, {0, 1, 7, 0, 1, 2}, {}, "*T0,1,2/111/p2"},
        {"indexed loop wraps to the first index", gl::GL_LINE_LOOP, 4, {2, 3, 1}, {},
         "*L2,3/11/p3 L3,1/11/p1 L1,2/11/p2"},
        {"indexed lines past the count", gl::GL_LINES, 2, {0, 1, 1, 2}, {}, "*L0,1/11/p1"},
    };
    for (const SwRendererCase &c : cases) {
        SCOPED_TRACE(c.name);
        SwPrimFixture f;
        g_swPrimDevice = f.device.get();
        g_swPrimLog.clear();
        __GlSwPrimitiveProcs &p = f.device->primitives;
        p.renderPoint = SwPrimPoint;
        p.renderLine = SwPrimLine;
        p.renderTriangle = SwPrimTriangle;
        p.polygonModes[0] = 1; // GL_LINE: polygons restart the stipple too
        f.device->lineStippleStarted = 1;
        gl_sw_request::Builder b;
        b.scalar = true;
        for (uint32_t i = 0; i < c.vertices; i++) {
            gl_sw_request::Vertex v;
            v.scalar = float(i);
            v.edge = i < c.edges.size() ? c.edges[i] : 1;
            b.vertices.push_back(v);
        }
        b.edgeFlags = !c.edges.empty();
        if (!c.indices.empty()) {
            b.indexBytes.clear();
            for (uint32_t i : c.indices) {
                const uint16_t v = uint16_t(i);
                b.indexBytes.push_back(uint8_t(v));
                b.indexBytes.push_back(uint8_t(v >> 8));
            }
            b.indexType = gl::GL_UNSIGNED_SHORT;
            b.indexCount = uint32_t(c.indices.size());
        }
        b.Fill(f.gc.get());
        ASSERT_TRUE(__glSwTakeDrawRequest(f.gc.get()));
        __glSwPrimitiveRenderers[c.mode + (c.indices.empty() ? 0 : 10)](f.gc.get());
        EXPECT_EQ(g_swPrimLog, c.expected);
    }
}

// A request without the ready byte or with a bad index type or attributes
// outside the vertex is refused; one wholly outside a clip plane is taken
// with its skip word and nothing else.
TEST(SwDrawRequest, RefusesBadRequestsAndSkipsAWhollyClippedDraw)
{
    SwPrimFixture f;
    __GlContext *gc = f.gc.get();
    gl_sw_request::Builder b;
    b.color = true;
    b.vertices.resize(3);
    b.Fill(gc);
    gc->swRequest.ready = 0;
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));

    b.Indices<uint8_t>({0, 1, 2}, gl::GL_FLOAT);
    b.Fill(gc);
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));
    b.Indices<uint8_t>({0, 1, 2}, gl::GL_UNSIGNED_BYTE);
    b.Fill(gc);
    EXPECT_TRUE(__glSwTakeDrawRequest(gc));
    EXPECT_EQ(f.device->indexSize, 1u);
    EXPECT_EQ(f.device->sequential, 0);

    b.Fill(gc);
    gc->swRequest.colorOffset = gc->swRequest.vertexStride - 8;
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));
    b.Fill(gc);
    gc->swRequest.hasTexCoords[0] = 1;
    gc->swRequest.texCoordComponents[0] = 5;
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));

    // Every vertex right of x = w: the skip word is set.
    gl_sw_request::Builder out;
    out.vertices.resize(3);
    for (auto &v : out.vertices)
        v.clip[0] = 2.0f;
    out.vertices[1].clip[1] = -3.0f;
    out.Fill(gc);
    EXPECT_EQ(gc->swRequest.skipWord, 0x2u);
    EXPECT_EQ(gc->swRequest.clipWord, 0xAu);
    EXPECT_TRUE(__glSwTakeDrawRequest(gc));
    EXPECT_EQ(f.device->skipDraw, 1);
}

TEST(SwFetch, AttributesComeFromTheirOffsets)
{
    SwPrimFixture f;
    __GlContext *gc = f.gc.get();
    gl_sw_request::Builder b;
    b.color = b.back = b.fog = true;
    b.texSets = 2;
    b.texComponents[0] = 1;
    b.texComponents[1] = 2;
    gl_sw_request::Vertex v;
    v.clip[0] = 0.5f;
    v.clip[1] = -0.25f;
    v.clip[2] = 0.5f;
    v.clip[3] = 2.0f;
    const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f}, back[4] = {0.9f, 0.8f, 0.7f, 0.6f};
    std::memcpy(v.color, color, 16);
    std::memcpy(v.back, back, 16);
    v.fog = 3.5f;
    v.tex[0][0] = 0.25f;
    v.tex[1][0] = 0.5f;
    v.tex[1][1] = 0.75f;
    b.vertices = {v};
    b.Fill(gc);
    ASSERT_TRUE(__glSwTakeDrawRequest(gc));

    struct Case {
        const char *name;
        bool twoSided, fog;
    };
    for (const Case c : {Case{"back colours and fog unused", false, false}, Case{"two-sided, fog", true, true}}) {
        SCOPED_TRACE(c.name);
        gc->enables.lighting = 1;
        gc->lighting.twoSide = c.twoSided;
        gc->enables.fog = c.fog;
        __GlSwVertex out = {};
        out.fogCoord = -1.0f;
        out.texCoords[2][0] = 7.0f;
        ASSERT_TRUE(__glSwFetchDrawVertex(gc, 0, &out));
        EXPECT_FLOAT_EQ(out.x, 32.0f + 32.0f * 0.25f);
        EXPECT_FLOAT_EQ(out.y, 32.0f - 32.0f * 0.125f);
        EXPECT_FLOAT_EQ(out.z, 0.5f + 0.5f * 0.25f);
        EXPECT_FLOAT_EQ(out.rhw, 0.5f);
        EXPECT_FLOAT_EQ(out.w, 2.0f);
        EXPECT_EQ(out.color, out.frontColor);
        EXPECT_EQ(out.secondaryColor, out.frontSecondaryColor);
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(out.frontColor[k], color[k]);
            EXPECT_FLOAT_EQ(out.backColor[k], c.twoSided ? back[k] : color[k]);
            // No secondary colour: (0, 0, 0, 1) on both sides.
            EXPECT_FLOAT_EQ(out.frontSecondaryColor[k], k == 3 ? 1.0f : 0.0f);
            EXPECT_FLOAT_EQ(out.backSecondaryColor[k], k == 3 ? 1.0f : 0.0f);
        }
        EXPECT_FLOAT_EQ(out.fogCoord, c.fog ? 3.5f : -1.0f);
        const float set0[4] = {0.25f, 0, 0, 1}, set1[4] = {0.5f, 0.75f, 0, 1};
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(out.texCoords[0][k], set0[k]);
            EXPECT_FLOAT_EQ(out.texCoords[1][k], set1[k]);
        }
        EXPECT_FLOAT_EQ(out.texCoords[2][0], 7.0f); // not in the format: left as it was
        EXPECT_EQ(out.edgeFlag, 1);
    }
}

TEST(SwFetch, YInvertedDrawableFlipsWindowY)
{
    SwPrimFixture f;
    gl_sw_request::Builder b;
    b.yInverted = true;
    b.drawableHeight = 100;
    b.height = 100;
    gl_sw_request::Vertex v;
    v.clip[1] = 0.5f;
    b.vertices = {v};
    b.Fill(f.gc.get());
    ASSERT_TRUE(__glSwTakeDrawRequest(f.gc.get()));
    __GlSwVertex out = {};
    ASSERT_TRUE(__glSwFetchDrawVertex(f.gc.get(), 0, &out));
    EXPECT_FLOAT_EQ(out.y, 100.0f - 75.0f);
}

} // namespace
