// The software rasterizer's primitive paths over draw requests built as the
// hardware back end builds them: the request taken into the device, the
// vertex fetch by the attributes' offsets, and the renderers' primitives,
// provoking vertices, edge flags and line stipple restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/gl_enums.h"
#include "draw_request_builder.h"
#include "software/procs.h"
#include "software/renderers.h"

namespace
{

// Owns a fresh context and a fresh device for one case, so that state set by one case does not
// reach the next. gc->swDevice is a borrowed pointer into the device held here; the code under
// test finds the device through it, which is why the constructor links the two before anything
// else runs.
struct SwPrimFixture {
    std::unique_ptr<__GlContext> gc = std::make_unique<__GlContext>();
    std::unique_ptr<__GlSwDevice> device = std::make_unique<__GlSwDevice>();
    SwPrimFixture() { gc->swDevice = device.get(); }
};

// What the recording procedures saw: one entry per primitive, the vertices
// named by their scalar, the edge flags, the provoking vertex and a star
// when the line stipple had been restarted.
std::string g_swPrimLog;
// The procedures below read the device through this pointer, not through the context passed to
// them. It has to be set before a renderer runs, and it is good only while the fixture it points
// into lives.
__GlSwDevice *g_swPrimDevice;

// Appends one entry to the log, parts in a fixed order: optional star, kind, scalars, flags,
// provoking vertex. A restarted triangle of vertices 0, 1, 2 with flags 1, 0, 1 and provoking
// vertex 2 becomes "*T0,1,2/101/p2". Entries are parted by one space, so the whole log compares as
// one string.
void SwPrimNote(char kind, std::initializer_list<void *> vs)
{
    std::string s;
    // A cleared flag means the renderer asked for a restart before this primitive. Setting it
    // again below plays the part of a line that has begun its stipple; without that, each later
    // primitive of a strip would get a star too.
    if (!g_swPrimDevice->lineStippleStarted)
        s += '*';
    g_swPrimDevice->lineStippleStarted = 1;
    s += kind;
    std::string flags;
    bool first = true;
    for (void *p : vs) {
        const __GlSwVertex *v = static_cast<const __GlSwVertex *>(p);
        if (!first)
            s += ',';
        s += std::to_string(int(v->scalar));
        // One digit per vertex, in the order of the arguments. The flag at position i belongs to
        // the edge that leaves vertex i, the last one closing back to the first.
        flags += char('0' + v->edgeFlag);
        first = false;
    }
    s += "/" + flags;
    // With no provoking vertex set, the "/p" part is left out.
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

// One draw and the log it should leave. The vertices carry their own position in the array as
// their scalar, so the numbers in the expected string are vertex numbers, also when indices choose
// them.
struct SwRendererCase {
    const char *name;
    uint32_t mode;
    uint32_t vertices;
    std::vector<uint32_t> indices; // empty: sequential
    std::vector<uint8_t> edges;    // empty: no edge-flag array
    const char *expected;
};

// Runs each mode's renderer with recording procedures in place of the real point, line and
// triangle code, so that just the splitting into primitives is tested and nothing is rasterized.
TEST(SwRenderers, ModesFormTheirPrimitivesFlagsAndProvokingVertices)
{
    // In strips and fans a shared edge is off in the earlier triangle and on in the later one, so
    // line mode draws it once: for the strip of 5, vertex 1 is off in T0,1,2 while edge 2-1 is on
    // in T2,1,3. The diagonal of a quad is off in both halves, edge 1-3 in T0,1,3 and edge 3-1 in
    // T1,2,3. Odd strip triangles swap their first two vertices to keep the winding.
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
        // The global has to follow the fixture of this round, since the device of the round before
        // is gone.
        g_swPrimDevice = f.device.get();
        g_swPrimLog.clear();
        // The recorders go straight into the device's table, before the request is taken and the
        // renderer is called.
        __GlSwPrimitiveProcs &p = f.device->primitives;
        p.renderPoint = SwPrimPoint;
        p.renderLine = SwPrimLine;
        p.renderTriangle = SwPrimTriangle;
        p.polygonModes[0] = 1; // GL_LINE: polygons restart the stipple too
        // Starts as already running, so a star in the log can come only from the renderer having
        // cleared the flag.
        f.device->lineStippleStarted = 1;
        gl_sw_request::Builder b;
        // Puts the scalar into the vertex format; the log names vertices by it.
        b.scalar = true;
        for (uint32_t i = 0; i < c.vertices; i++) {
            gl_sw_request::Vertex v;
            v.scalar = float(i);
            // Vertices beyond the end of the edge list get flag 1. With an empty list the array is
            // left out of the format altogether by the edgeFlags line below.
            v.edge = i < c.edges.size() ? c.edges[i] : 1;
            b.vertices.push_back(v);
        }
        b.edgeFlags = !c.edges.empty();
        // Indices are written as 16-bit values, low byte first: index 7 becomes the bytes 7, 0.
        // The index count is in indices, not bytes.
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
        // The renderers work from what the device took over from the request, so this has to come
        // between Fill and the renderer. A refusal ends the whole test, as there would be nothing
        // valid to draw from.
        ASSERT_TRUE(__glSwTakeDrawRequest(f.gc.get()));
        // The table holds the ten modes for sequential vertices first and the same ten for indexed
        // ones after them. GL_TRIANGLES is 4, so it uses entry 4 without indices and entry 14 with
        // them.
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
    // Cleared after Fill, because Fill leaves the request ready; the accepted request further down
    // shows that the next Fill makes it so again.
    gc->swRequest.ready = 0;
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));

    // The index bytes themselves are good, and just the type is one that indices cannot have.
    b.Indices<uint8_t>({0, 1, 2}, gl::GL_FLOAT);
    b.Fill(gc);
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));
    b.Indices<uint8_t>({0, 1, 2}, gl::GL_UNSIGNED_BYTE);
    b.Fill(gc);
    EXPECT_TRUE(__glSwTakeDrawRequest(gc));
    // Unsigned bytes give an index size of 1, and having indices at all turns the sequential flag
    // off.
    EXPECT_EQ(f.device->indexSize, 1u);
    EXPECT_EQ(f.device->sequential, 0);

    b.Fill(gc);
    // Leaves 8 bytes between the start of the colour and the end of the vertex, so the colour
    // would run into the next vertex, or past the buffer on the last one.
    gc->swRequest.colorOffset = gc->swRequest.vertexStride - 8;
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));
    b.Fill(gc);
    gc->swRequest.hasTexCoords[0] = 1;
    // A texture coordinate has one to four components, so 5 is out of range.
    gc->swRequest.texCoordComponents[0] = 5;
    EXPECT_FALSE(__glSwTakeDrawRequest(gc));

    // Every vertex right of x = w: the skip word is set.
    gl_sw_request::Builder out;
    out.vertices.resize(3);
    for (auto &v : out.vertices)
        v.clip[0] = 2.0f;
    // Puts one vertex outside a second plane as well, so that the two words differ. The codes are
    // 0x2, 0xA and 0x2: the bits shared by all three give the skip word 0x2, and the bits found in
    // at least one give the clip word 0xA.
    out.vertices[1].clip[1] = -3.0f;
    out.Fill(gc);
    EXPECT_EQ(gc->swRequest.skipWord, 0x2u);
    EXPECT_EQ(gc->swRequest.clipWord, 0xAu);
    // A true return means the request was well formed, not that there is something to draw; the
    // caller has to look at skipDraw as well.
    EXPECT_TRUE(__glSwTakeDrawRequest(gc));
    EXPECT_EQ(f.device->skipDraw, 1);
}

// Fetches one vertex that has most attributes twice, with lighting's second side and fog off and
// then on, from the same taken request. The enables are read at fetch time, so they can change
// between fetches without taking the request again.
TEST(SwFetch, AttributesComeFromTheirOffsets)
{
    SwPrimFixture f;
    __GlContext *gc = f.gc.get();
    gl_sw_request::Builder b;
    b.color = b.back = b.fog = true;
    b.texSets = 2;
    // Fewer components than four in both sets, and a different number in each, so that the filling
    // in of missing components and the offset of the second set are both tested.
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
        // These two values cannot come from the vertex. Finding them again after the fetch proves
        // that the fields were not written.
        out.fogCoord = -1.0f;
        out.texCoords[2][0] = 7.0f;
        ASSERT_TRUE(__glSwFetchDrawVertex(gc, 0, &out));
        // The clip position is divided by w = 2 first: x 0.5 becomes 0.25, which lands at 32 + 8 =
        // 40. In the same way y gives 32 - 4 = 28 and z gives 0.5 + 0.125 = 0.625. rhw is 1 / w.
        EXPECT_FLOAT_EQ(out.x, 32.0f + 32.0f * 0.25f);
        EXPECT_FLOAT_EQ(out.y, 32.0f - 32.0f * 0.125f);
        EXPECT_FLOAT_EQ(out.z, 0.5f + 0.5f * 0.25f);
        EXPECT_FLOAT_EQ(out.rhw, 0.5f);
        EXPECT_FLOAT_EQ(out.w, 2.0f);
        // color and secondaryColor are pointers, not copies. They name the front records until
        // something such as facing points them elsewhere, so an output vertex that is copied would
        // still point into the old one.
        EXPECT_EQ(out.color, out.frontColor);
        EXPECT_EQ(out.secondaryColor, out.frontSecondaryColor);
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(out.frontColor[k], color[k]);
            // Without two-sided lighting the back record is still filled, with the front colour,
            // although the vertex has a back colour of its own.
            EXPECT_FLOAT_EQ(out.backColor[k], c.twoSided ? back[k] : color[k]);
            // No secondary colour: (0, 0, 0, 1) on both sides.
            EXPECT_FLOAT_EQ(out.frontSecondaryColor[k], k == 3 ? 1.0f : 0.0f);
            EXPECT_FLOAT_EQ(out.backSecondaryColor[k], k == 3 ? 1.0f : 0.0f);
        }
        EXPECT_FLOAT_EQ(out.fogCoord, c.fog ? 3.5f : -1.0f);
        // Missing components become 0, 0 and 1 for the second, third and fourth, so one component
        // 0.25 reads as (0.25, 0, 0, 1).
        const float set0[4] = {0.25f, 0, 0, 1}, set1[4] = {0.5f, 0.75f, 0, 1};
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(out.texCoords[0][k], set0[k]);
            EXPECT_FLOAT_EQ(out.texCoords[1][k], set1[k]);
        }
        EXPECT_FLOAT_EQ(out.texCoords[2][0], 7.0f); // not in the format: left as it was
        // The format has no edge flags here, and a vertex without one counts as the start of a
        // drawn edge.
        EXPECT_EQ(out.edgeFlag, 1);
    }
}

// With a height of 100, y = 0.5 maps to 50 + 25 = 75 counted from one side of the drawable and to
// 100 - 75 = 25 counted from the other.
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
    // Without a colour in the format the pointers still name the records.
    EXPECT_EQ(out.color, out.frontColor);
    EXPECT_EQ(out.secondaryColor, out.frontSecondaryColor);
}

} // namespace

// Triangles: the scan converter's runs against a reference worked out in
// double from its sampling rule (a row r takes the triangle's extent on the
// line y = r + 1, column i drawn for left <= i < right with left and right
// the extent's ends rounded down). This is not GL's pixel-centre rule; GL's
// invariants (shared edges drawn once, translation) are checked apart.
namespace
{

// A copy of one horizontal run. The device has one span that is filled anew for each run, so the
// values have to be taken while the span procedure is running. color and z belong to the first
// pixel; dColor and dzdx are the steps to the next one. The depth is unsigned but its step is
// signed, since depth may fall along a row.
struct SwRun {
    int32_t x, y, length;
    float color[4], dColor[4];
    uint32_t z;
    int32_t dzdx;
};
std::vector<SwRun> g_swRuns;
// The span procedure gets its data from here; the triangle fixture sets it when it is built.
__GlSwDevice *g_swRunDevice;
void SwRecordSpan(__GlContext *)
{
    const __GlSwSpan &s = g_swRunDevice->span;
    SwRun r{s.x, s.y, s.length, {}, {}, s.z, s.dzdx};
    std::memcpy(r.color, s.color[0], 16);
    std::memcpy(r.dColor, s.dColor[0], 16);
    g_swRuns.push_back(r);
}

struct SwTri {
    double x[3], y[3];
};

// Pixels (x, y) -> count.
using SwCoverage = std::map<std::pair<int, int>, int>;

// Works the rule out row by row with no stepping, so errors cannot add up. For the triangle
// (10,10), (20,10), (10,20), row 10 is sampled at y = 11, where the extent runs from 10 to 19 and
// gives 9 pixels; row 18 gives 1 and row 19 none. The sum 9 + 8 + ... + 1 is 45.
SwCoverage SwReference(const SwTri &t, const int box[4])
{
    SwCoverage out;
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return t.y[a] < t.y[b]; });
    const double yT = t.y[order[0]], yB = t.y[order[2]];
    // Covers the rows whose line r + 1 lies above yT and not beyond yB. Flooring, unlike a cast,
    // also rounds down for negative coordinates: -20.1 starts at row -21.
    for (int r = int(std::floor(yT)); r < int(std::floor(yB)); r++) {
        const double y = r + 1.0;
        double lo = 1e300, hi = -1e300;
        for (int e = 0; e < 3; e++) {
            const int a = e, b = (e + 1) % 3;
            const double ya = t.y[a], yb = t.y[b];
            // A level edge is passed over, as it would divide by zero, and its two ends are found
            // through the other edges. A line through a vertex meets two edges there, which does
            // no harm to a minimum and maximum.
            if (ya == yb || y < std::min(ya, yb) || y > std::max(ya, yb))
                continue;
            const double x = t.x[a] + (t.x[b] - t.x[a]) * (y - ya) / (yb - ya);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        // lo stays above hi when no edge met the line, as for a triangle with no height.
        if (lo > hi || r < box[1] || r >= box[3])
            continue;
        for (int i = int(std::floor(lo)); i < int(std::floor(hi)); i++)
            if (i >= box[0] && i < box[2])
                out[{i, r}]++;
    }
    return out;
}

// Sets up the whole triangle path, front end and fill, with spans recorded instead of drawn.
// Building one empties the list of runs and takes over the global device, so the results of an
// earlier fixture have to be read before the next is built.
struct SwTriangleFixture : SwPrimFixture {
    __GlSwVertex v[3] = {};
    SwTriangleFixture(int x0 = 0, int y0 = 0, int x1 = 256, int y1 = 256)
    {
        g_swRunDevice = device.get();
        g_swRuns.clear();
        gc->raster.clipBox[0] = x0;
        gc->raster.clipBox[1] = y0;
        gc->raster.clipBox[2] = x1;
        gc->raster.clipBox[3] = y1;
        __GlSwDevice &d = *device;
        d.enables = 0x2 | 0x20000;
        d.depthScale = 1.0f;
        d.redScale = d.greenScale = d.blueScale = d.alphaScale = 255.0f;
        d.processSpan = SwRecordSpan;
        d.primitives.renderTriangle = __glSwRenderTriangle;
        d.primitives.fillTriangle = __glSwFillTriangle;
        // Faces are 0 and 1, so 2 matches neither and nothing is culled.
        d.primitives.culledFace = 2;
        d.primitives.facePair[0] = 1; // GL_CCW front faces on a bottom-up drawable
        d.primitives.facePair[1] = 0;
        d.primitives.polygonModes[0] = d.primitives.polygonModes[1] = 2;
        // The colour pointers have to name records inside this fixture's own vertices. An rhw and
        // w of 1 leave out any effect of perspective.
        for (__GlSwVertex &x : v) {
            x.rhw = x.w = 1.0f;
            x.color = x.frontColor;
            x.secondaryColor = x.frontSecondaryColor;
        }
    }
    // Adds its runs to those already recorded, so several calls build up one picture. The
    // provoking vertex is set by hand, as no primitive renderer runs here to do it.
    void Draw(const SwTri &t)
    {
        for (int i = 0; i < 3; i++) {
            v[i].x = float(t.x[i]);
            v[i].y = float(t.y[i]);
        }
        device->flatColorVertex = &v[2];
        device->primitives.renderTriangle(gc.get(), &v[0], &v[1], &v[2]);
    }
    // Counts how often each pixel was drawn. Overlapping runs show up as counts above 1 instead of
    // vanishing.
    SwCoverage Covered() const
    {
        SwCoverage out;
        for (const SwRun &r : g_swRuns)
            for (int i = 0; i < r.length; i++)
                out[{r.x + i, r.y}]++;
        return out;
    }
};

TEST(SwTriangles, CoverageFollowsTheSamplingRule)
{
    const int box[4] = {0, 0, 256, 256};
    const std::vector<std::pair<const char *, SwTri>> cases = {
        {"the 45-pixel example", {{10, 20, 10}, {10, 10, 20}}},
        {"the same, wound the other way", {{10, 10, 20}, {10, 20, 10}}},
        {"flat top", {{3.25, 40.75, 17.5}, {5.5, 5.5, 30.25}}},
        {"flat bottom", {{20.3, 4.6, 37.1}, {2.2, 29.7, 29.7}}},
        {"long left edge", {{50.3, 10.1, 90.7}, {3.4, 60.2, 120.9}}},
        {"long right edge", {{50.3, 90.7, 10.1}, {3.4, 60.2, 120.9}}},
        {"thin sliver", {{1.1, 200.4, 100.7}, {1.3, 3.9, 2.6}}},
        {"crossing the clip box", {{-40.35, 300.6, 120.3}, {-20.1, 100.3, 280.7}}},
        {"two vertices below y = 0", {{10.35, 60.2, 30.1}, {-30.3, -5.7, 40.6}}},
        {"zero area", {{10, 20, 30}, {10, 20, 30}}},
    };
    // Compares the two sets of pixels both ways: "+x,y" was drawn against the rule and "-x,y" was
    // left out, so a failure names the pixels at fault.
    for (const auto &[name, tri] : cases) {
        SCOPED_TRACE(name);
        SwTriangleFixture f;
        f.Draw(tri);
        const SwCoverage got = f.Covered(), want = SwReference(tri, box);
        std::string diff;
        for (const auto &[pixel, count] : got)
            if (!want.count(pixel))
                diff += " +" + std::to_string(pixel.first) + "," + std::to_string(pixel.second);
        for (const auto &[pixel, count] : want)
            if (!got.count(pixel))
                diff += " -" + std::to_string(pixel.first) + "," + std::to_string(pixel.second);
        EXPECT_EQ(diff, "");
        for (const auto &[pixel, count] : got)
            ASSERT_EQ(count, 1);
        // Checked on the runs too, as a run that reached outside the clip box would make the span
        // code write there.
        for (const SwRun &r : g_swRuns) {
            EXPECT_GE(r.x, 0);
            EXPECT_LE(r.x + r.length, 256);
        }
    }
    SwTriangleFixture f;
    // The first case once more, with its runs in drawing order: from 9 pixels in row 10 down to 1
    // pixel in row 18, with no empty run at the end.
    f.Draw(cases[0].second);
    EXPECT_EQ(f.Covered().size(), 45u);
    ASSERT_FALSE(g_swRuns.empty());
    EXPECT_EQ(g_swRuns.front().y, 10);
    EXPECT_EQ(g_swRuns.front().length, 9);
    EXPECT_EQ(g_swRuns.back().length, 1);
    EXPECT_EQ(g_swRuns.back().y, 18);
}

// Triangles sharing edges (a fan around an inner point and a quad cut on
// its diagonal) cover their union once; a triangle moved right by 64
// pixels draws the pixels it drew at x >= 0 moved, however far left of
// x = 0 it reaches.
TEST(SwTriangles, SharedEdgesOnceAndWholePixelTranslation)
{
    const int box[4] = {0, 0, 256, 256};
    const double cx = 61.37, cy = 57.91;
    const double ring[6][2] = {{20.2, 15.6}, {99.8, 10.3}, {120.5, 70.9}, {80.1, 110.4}, {12.7, 95.2}, {3.3, 50.5}};
    std::vector<SwTri> tris;
    for (int k = 0; k < 6; k++) {
        const auto &a = ring[k], &b = ring[(k + 1) % 6];
        // Each triangle joins the inner point with two neighbours on the ring, and the last wraps
        // round to the first, so each spoke is shared by two triangles.
        tris.push_back({{cx, a[0], b[0]}, {cy, a[1], b[1]}});
    }
    // The two halves share the diagonal from (200.25, 10.5) to (130.5, 90.75).
    tris.push_back({{130.5, 200.25, 130.5}, {10.5, 10.5, 90.75}});
    tris.push_back({{200.25, 200.25, 130.5}, {10.5, 90.75, 90.75}});
    SwTriangleFixture f;
    SwCoverage expected;
    for (const SwTri &t : tris) {
        f.Draw(t);
        for (const auto &[pixel, count] : SwReference(t, box))
            expected[pixel] = 1;
    }
    const SwCoverage got = f.Covered();
    for (const auto &[pixel, count] : got)
        ASSERT_EQ(count, 1) << pixel.first << "," << pixel.second;
    EXPECT_EQ(got, expected);

    const SwTri left = {{-50.3, 30.6, -10.2}, {5.4, 20.7, 60.1}};
    SwTri moved = left;
    for (double &x : moved.x)
        x += 64;
    SwTriangleFixture a;
    // The runs of a are read before b is built, since building b empties the list.
    a.Draw(left);
    SwCoverage shifted;
    for (const auto &[pixel, count] : a.Covered())
        shifted[{pixel.first + 64, pixel.second}] = count;
    SwTriangleFixture b;
    b.Draw(moved);
    SwCoverage right;
    // Column 64 of the moved triangle is column 0 of the first one. Columns below 64 were cut off
    // by the clip box there and have no counterpart.
    for (const auto &[pixel, count] : b.Covered())
        if (pixel.first >= 64)
            right[pixel] = count;
    // Two empty sets would be equal as well, so this makes the comparison mean something.
    EXPECT_FALSE(shifted.empty());
    EXPECT_EQ(shifted, right);
}

// Smooth colour and depth against the plane through the vertices at each
// pixel's sampling point (i + 1, r + 1), within one unit; a span cut by the
// clip box starts with the value of its first pixel.
TEST(SwTriangles, SmoothColourAndDepthFollowThePlane)
{
    // The clip box starts at x = 30 while the triangle reaches left to 10.3, so many spans are cut
    // and have to step colour and depth on to their first visible pixel.
    SwTriangleFixture f(30, 0, 256, 256);
    f.device->enables |= kGlSwDepthTest;
    // The largest value of a 24-bit depth buffer, 2^24 - 1, so that small errors in depth show.
    f.device->depthScale = 16777215.0f;
    const SwTri t = {{10.3, 120.6, 70.2}, {4.2, 30.1, 110.8}};
    const float colors[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0}};
    const float z[3] = {0.1f, 0.9f, 0.5f};
    for (int i = 0; i < 3; i++) {
        std::memcpy(f.v[i].frontColor, colors[i], 16);
        f.v[i].z = z[i];
    }
    f.Draw(t);
    ASSERT_FALSE(g_swRuns.empty());
    // The plane value of attribute a at (x, y).
    auto plane = [&](const double a[3], double x, double y) {
        const double x0 = t.x[0], y0 = t.y[0];
        const double ux = t.x[1] - x0, uy = t.y[1] - y0, vx = t.x[2] - x0, vy = t.y[2] - y0;
        const double det = ux * vy - uy * vx;
        const double s = ((x - x0) * vy - (y - y0) * vx) / det, u = (ux * (y - y0) - uy * (x - x0)) / det;
        return a[0] + s * (a[1] - a[0]) + u * (a[2] - a[0]);
    };
    for (const SwRun &r : g_swRuns) {
        ASSERT_GE(r.x, 30);
        // Every seventh pixel is enough, since values along a run change by a constant step.
        for (int i = 0; i < r.length; i += 7) {
            for (int ch = 0; ch < 4; ch++) {
                const double a[3] = {255.0 * colors[0][ch], 255.0 * colors[1][ch], 255.0 * colors[2][ch]};
                const double want = plane(a, r.x + i + 1, r.y + 1);
                EXPECT_NEAR(r.color[ch] + r.dColor[ch] * i, want, 1.0) << r.x + i << "," << r.y << " ch " << ch;
            }
            const double za[3] = {16777215.0 * z[0], 16777215.0 * z[1], 16777215.0 * z[2]};
            // Truncated x and row steps: under one unit per pixel from the left
            // edge and per row.
            EXPECT_NEAR(double(r.z) + double(r.dzdx) * i, plane(za, r.x + i + 1, r.y + 1),
                        2.0 + (r.x + i - 10) + (r.y - 4));
        }
    }
    // The vertices are given back unscaled.
    EXPECT_FLOAT_EQ(f.v[1].frontColor[1], 1.0f);
    EXPECT_FLOAT_EQ(f.v[1].z, 0.9f);
}

// Facing, culling, the face's colours and polygon modes, seen by recording
// procedures behind the front end.
std::vector<std::string> g_swFront;
// Reads through the color pointer, not from a record, and so shows which colour the front end
// chose for each vertex.
void SwFrontFill(__GlContext *, void *a, void *b, void *c)
{
    std::string s = "F";
    for (void *p : {a, b, c}) {
        const __GlSwVertex *v = static_cast<const __GlSwVertex *>(p);
        s += ' ' + std::to_string(int(v->color[0]));
    }
    g_swFront.push_back(s);
}
void SwFrontLine(__GlContext *, void *a, void *b)
{
    std::string s = "L";
    s += std::to_string(int(static_cast<__GlSwVertex *>(a)->scalar));
    s += std::to_string(int(static_cast<__GlSwVertex *>(b)->scalar));
    g_swFront.push_back(s);
}
void SwFrontPoint(__GlContext *, void *a)
{
    std::string s = "P";
    s += std::to_string(int(static_cast<__GlSwVertex *>(a)->scalar));
    g_swFront.push_back(s);
}

// Swaps the fill, line and point procedures behind the real front end and checks what it hands on.
// In the cases culled is 0 for front, 1 for back and 2 for neither, and mode is 0 for points, 1
// for lines and 2 for fill. Flags 1, 0, 1 in line mode drop the edge from vertex 1 to 2 and leave
// "L01 L20".
TEST(SwTriangles, FrontEndFacingCullingColoursAndModes)
{
    struct Case {
        const char *name;
        bool counterClockwise; // on a bottom-up drawable
        uint8_t culled, mode;
        bool smooth;
        std::vector<uint8_t> edges;
        std::string expected;
    };
    // Vertices' front colours red 1, 2, 3 and back colours 11, 12, 13; the
    // provoking vertex is the third. Fills show the red each vertex uses.
    const std::vector<Case> cases = {
        {"front, none culled", true, 2, 2, true, {1, 1, 1}, "F 1 2 3"},
        {"back: back colours", false, 2, 2, true, {1, 1, 1}, "F 11 12 13"},
        {"back, flat: the provoking back colour", false, 2, 2, false, {1, 1, 1}, "F 13 13 13"},
        {"front, flat", true, 2, 2, false, {1, 1, 1}, "F 3 3 3"},
        {"front culled", true, 0, 2, true, {1, 1, 1}, ""},
        {"back culled", false, 1, 2, true, {1, 1, 1}, ""},
        {"back culled, front drawn", true, 1, 2, true, {1, 1, 1}, "F 1 2 3"},
        {"culled in line mode", true, 0, 1, true, {1, 1, 1}, ""},
        {"lines by edge flags", true, 2, 1, true, {1, 0, 1}, "L01 L20"},
        {"points by edge flags", false, 2, 0, true, {0, 1, 1}, "P1 P2"},
        {"culled in point mode", false, 1, 0, true, {1, 1, 1}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SwTriangleFixture f;
        g_swFront.clear();
        __GlSwPrimitiveProcs &p = f.device->primitives;
        p.fillTriangle = SwFrontFill;
        p.renderLine = SwFrontLine;
        p.renderPoint = SwFrontPoint;
        p.culledFace = c.culled;
        p.polygonModes[0] = p.polygonModes[1] = c.mode;
        // This bit selects smooth shading. Without it the three vertices should all show the
        // colour of the provoking one.
        f.device->enables = c.smooth ? 0x20000 : 0;
        for (int i = 0; i < 3; i++) {
            f.v[i].frontColor[0] = float(1 + i);
            f.v[i].backColor[0] = float(11 + i);
            f.v[i].scalar = float(i);
            f.v[i].edgeFlag = c.edges[i];
        }
        // Window y grows upward: (0,0), (10,0), (0,10) is counter-clockwise.
        const SwTri tri = c.counterClockwise ? SwTri{{0, 10, 0}, {0, 0, 10}} : SwTri{{0, 0, 10}, {0, 10, 0}};
        f.Draw(tri);
        std::string got;
        for (const std::string &s : g_swFront)
            got += (got.empty() ? "" : " ") + s;
        EXPECT_EQ(got, c.expected);
        // The front end may point color at the back record or at another vertex while it draws. It
        // has to put the pointers back, because in a strip the same vertices serve the next
        // triangle.
        for (const __GlSwVertex &v : f.v)
            EXPECT_EQ(v.color, v.frontColor);
    }
}

} // namespace

// Points: the fragments the rasterizers hand the fragment procedure.
namespace
{

struct SwFrag {
    int x, y;
    float alpha, red;
};
std::vector<SwFrag> g_swFrags;
// Copies the values at once; the fragment is passed by pointer and is not kept.
void SwRecordFragment(__GlContext *, __GlSwBuffer *, __GlSwFragment *f)
{
    g_swFrags.push_back({f->x, f->y, f->color[3], f->color[0]});
}
void SwOtherStore(__GlContext *, __GlSwBuffer *, __GlSwFragment *) {}

// Calls the point procedures directly. The square cases fit a size rounded to a whole number n
// with its first pixel at the floor of x - n / 2: size 3 at 10.3 starts at 8.8, so pixel 8, and
// size 0.5 counts as 1 and starts at 9.8, so pixel 9. Size 0.4 rounds to 0 and draws nothing.
TEST(SwPoints, SizesPlacesAndCoverage)
{
    struct Case {
        const char *name;
        void (*proc)(__GlContext *, void *);
        float size, x, y;
        std::vector<std::pair<int, int>> pixels; // (x, y)
        std::vector<float> alphas;               // empty: the vertex's alpha (1) times 255
    };
    const std::vector<Case> cases = {
        {"one pixel", __glSwPoint, 1.0f, 10.7f, 3.2f, {{10, 3}}, {}},
        {"textured, one pixel", __glSwTexturedPoint, 1.0f, 10.7f, 3.2f, {{10, 3}}, {}},
        {"size 2 at 10.3", __glSwSizedPoint, 2.0f, 10.3f, 10.3f, {{9, 9}, {10, 9}, {9, 10}, {10, 10}}, {}},
        {"size 3 at 10.3",
         __glSwSizedPoint,
         3.0f,
         10.3f,
         10.3f,
         {{8, 8}, {9, 8}, {10, 8}, {8, 9}, {9, 9}, {10, 9}, {8, 10}, {9, 10}, {10, 10}},
         {}},
        {"size 0.4 draws nothing", __glSwSizedPoint, 0.4f, 10.3f, 10.3f, {}, {}},
        {"size 0.5 draws one", __glSwSizedPoint, 0.5f, 10.3f, 10.3f, {{9, 9}}, {}},
        {"size 400 held to the limit of 4", __glSwSizedPoint, 400.0f, 10.0f, 10.0f, {}, {}},
        {"size 2 at the clip box corner", __glSwSizedPoint, 2.0f, 0.2f, 0.2f, {{0, 0}}, {}},
        {"smooth 1 at 10.5", __glSwSmoothPoint, 1.0f, 10.5f, 10.5f, {{10, 10}}, {0.75f * 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SwPrimFixture f;
        __GlSwDevice &d = *f.device;
        d.processFragment = SwRecordFragment;
        d.storeFragment = SwOtherStore;
        d.depthScale = 1.0f;
        d.redScale = d.greenScale = d.blueScale = d.alphaScale = 255.0f;
        // Says that the vertex carries a scalar, which is where the point size comes from in this
        // test.
        d.vertexFormat.scalar = 1;
        f.gc->limits.pointSizeMin = 0.0f;
        // The size is held to this range, so 400 becomes 4.
        f.gc->limits.pointSizeMax = 4.0f;
        f.gc->raster.clipBox[2] = f.gc->raster.clipBox[3] = 64;
        g_swFrags.clear();
        __GlSwVertex v = {};
        v.x = c.x;
        v.y = c.y;
        v.z = 0.25f;
        v.scalar = c.size;
        v.frontColor[0] = 0.5f;
        v.frontColor[3] = 1.0f;
        v.color = v.frontColor;
        v.secondaryColor = v.frontSecondaryColor;
        c.proc(f.gc.get(), &v);
        std::vector<std::pair<int, int>> got;
        for (const SwFrag &g : g_swFrags)
            got.push_back({g.x, g.y});
        // This case is picked out by the word "limit" in its name, since its pixel list is left
        // empty; without the word it would be compared with that empty list.
        if (std::string(c.name).find("limit") != std::string::npos) {
            // A 4 x 4 square around (10, 10).
            EXPECT_EQ(got.size(), 16u);
            if (!got.empty()) {
                EXPECT_EQ(got.front(), std::make_pair(8, 8));
                EXPECT_EQ(got.back(), std::make_pair(11, 11));
            }
        } else {
            // The order counts as well: rows by rising y, and rising x within a row.
            EXPECT_EQ(got, c.pixels);
        }
        for (size_t i = 0; i < g_swFrags.size(); i++) {
            EXPECT_FLOAT_EQ(g_swFrags[i].alpha, c.alphas.empty() ? 255.0f : c.alphas[i]);
            EXPECT_FLOAT_EQ(g_swFrags[i].red, 127.5f);
        }
        // The vertex comes back unscaled.
        EXPECT_FLOAT_EQ(v.z, 0.25f);
        EXPECT_FLOAT_EQ(v.frontColor[0], 0.5f);
        EXPECT_FLOAT_EQ(v.frontColor[3], 1.0f);
    }
    // The values fit a pixel's low corner relative to the point's centre, followed by the squared
    // radius. A point of size 1 has radius 0.5, squared 0.25. In its own pixel the coverage is
    // 0.75, the same figure as in the smooth case above; the next pixel to the right and the one
    // below in y get nothing.
    EXPECT_FLOAT_EQ(__glSwPointCoverage(-0.5f, -0.5f, 0.25f), 0.75f);
    EXPECT_FLOAT_EQ(__glSwPointCoverage(0.5f, -0.5f, 0.25f), 0.0f);
    EXPECT_FLOAT_EQ(__glSwPointCoverage(-0.5f, -1.5f, 0.25f), 0.0f);
}

} // namespace

namespace
{

// Vertex fog: with every vertex at fog factor 0 the triangle is filled with
// the fog colour times the channel scales; at factor 1 with its own colours.
TEST(SwTriangles, FogWrappersFogEachVertex)
{
    for (const bool smooth : {true, false})
        for (const float fogCoord : {5.0f, 0.0f}) {
            SCOPED_TRACE(std::string(smooth ? "smooth" : "flat") + (fogCoord > 0 ? ", factor 0" : ", factor 1"));
            SwTriangleFixture f;
            // Linear fog gives (end - coordinate) / (end - start), held to 0 to 1. Coordinate 5
            // gives -4 and so factor 0, which is all fog; coordinate 0 gives factor 1, which is
            // none.
            f.gc->fog.mode = gl::GL_LINEAR;
            f.gc->fog.start = 0.0f;
            f.gc->fog.end = 1.0f;
            __GlSwDevice &d = *f.device;
            const float fog[4] = {0.25f, 0.5f, 1.0f, 1.0f};
            std::memcpy(d.fogColor, fog, 16);
            d.enables = smooth ? 0x20000 : 0;
            // The wrappers sit in the fillTriangle slot and pass the fogged triangle on to this
            // one, so the real fill has to be here and not the wrapper itself.
            d.primitives.fillTriangleInner = __glSwFillTriangle;
            d.primitives.fillTriangle = smooth ? __glSwFogTriangleSmooth : __glSwFogTriangleFlat;
            for (int i = 0; i < 3; i++) {
                f.v[i].frontColor[0] = 0.1f * float(i + 1);
                f.v[i].frontColor[3] = 0.5f;
                f.v[i].fogCoord = fogCoord;
            }
            f.Draw({{2.5, 40.5, 20.5}, {2.5, 2.5, 30.5}});
            ASSERT_FALSE(g_swRuns.empty());
            for (const SwRun &r : g_swRuns) {
                if (fogCoord > 0) {
                    for (int ch = 0; ch < 3; ch++)
                        EXPECT_NEAR(r.color[ch], 255.0f * fog[ch], 1e-3);
                } else if (!smooth) {
                    // The third vertex provokes and has red 0.3, so the run holds 76.5.
                    EXPECT_NEAR(r.color[0], 255.0f * 0.3f, 1e-3); // the provoking vertex's red
                }
                EXPECT_NEAR(r.color[3], 127.5f, 1e-3); // alpha is not fogged
            }
            // Whatever the wrapper did to the colours on the way, the vertices have to come back
            // naming their own front records.
            for (const __GlSwVertex &v : f.v)
                EXPECT_EQ(v.color, v.frontColor);
        }
}

} // namespace

// Antialiased triangles: what reaches the span runner (full pixels) and the
// fragment procedure (partial ones), summed per pixel in sixteenths.
namespace
{

// Gathers what reached one pixel by either way. draws and coverage add up, while red keeps the
// last value.
struct SwAaPixel {
    int draws = 0;
    float coverage = 0; // in pixels: 1 a full one
    float red = 0;
};
// Neither the fixture nor Draw empties this map, so a test clears it itself before drawing. The
// run counter below is set to 0 by each Draw.
std::map<std::pair<int, int>, SwAaPixel> g_swAa;
int g_swAaRuns;
__GlSwDevice *g_swAaDevice;
void SwAaFragment(__GlContext *, __GlSwBuffer *, __GlSwFragment *f)
{
    SwAaPixel &p = g_swAa[{f->x, f->y}];
    p.draws++;
    // The vertices have alpha 1 and the alpha scale is 1, so the alpha that arrives is the covered
    // part of the pixel.
    p.coverage += f->color[3];
    p.red = f->color[0];
}
// Pixels in a span are full ones and count as 1 each. Their red is worked out from the run's first
// value and step.
void SwAaSpan(__GlContext *)
{
    const __GlSwSpan &s = g_swAaDevice->span;
    g_swAaRuns++;
    for (int i = 0; i < s.length; i++) {
        SwAaPixel &p = g_swAa[{s.x + i, s.y}];
        p.draws++;
        p.coverage += 1.0f;
        p.red = s.color[0][0] + s.dColor[0][0] * float(i);
    }
}

// Like the triangle fixture, but with scales of 1, so that colours and coverage can be read off
// directly, and with both ways out of the antialiaser recorded into the same map.
struct SwAaFixture {
    SwPrimFixture f;
    __GlSwVertex v[3] = {};
    SwAaFixture()
    {
        __GlSwDevice &d = *f.device;
        g_swAaDevice = &d;
        d.processFragment = SwAaFragment;
        d.storeFragment = SwOtherStore;
        d.processSpan = SwAaSpan;
        d.depthScale = 1.0f;
        d.redScale = d.greenScale = d.blueScale = d.alphaScale = 1.0f;
        d.enables = 0x20000; // smooth
        f.gc->limits.pointSizeMin = 0.0f;
        f.gc->limits.pointSizeMax = 4.0f;
        // The size of the smooth point that stands in for a triangle that meets no sample.
        f.gc->raster.point.size = 1.0f;
        f.gc->raster.clipBox[2] = f.gc->raster.clipBox[3] = 64;
        for (__GlSwVertex &x : v) {
            x.color = x.frontColor;
            x.secondaryColor = x.frontSecondaryColor;
            x.frontColor[3] = 1.0f;
            x.rhw = x.w = 1.0f;
        }
    }
    // Calls the antialiased fill itself and skips the front end, so neither facing nor culling
    // plays a part.
    void Draw(float x0, float y0, float x1, float y1, float x2, float y2)
    {
        v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
        g_swAaRuns = 0;
        __glSwFillAaTriangle(f.gc.get(), &v[0], &v[1], &v[2]);
    }
};

TEST(SwAaTriangles, SharedEdgesSumToWholePixelsAndEveryPixelIsDrawnOnce)
{
    // A square on the 1/8 grid cut by its diagonal, which passes through
    // samples: the pixels inside the square get exactly one whole pixel
    // between the two triangles.
    SwAaFixture a;
    g_swAa.clear();
    a.Draw(2.25f, 3.25f, 10.25f, 3.25f, 10.25f, 11.25f);
    for (const auto &[xy, p] : g_swAa)
        EXPECT_EQ(p.draws, 1) << "one triangle draws a pixel once: " << xy.first << "," << xy.second;
    // A copy, because the map is cleared for the second half while the first half's coverage is
    // still needed for the sums.
    std::map<std::pair<int, int>, SwAaPixel> first = g_swAa;
    EXPECT_GT(g_swAaRuns, 0);
    g_swAa.clear();
    a.Draw(2.25f, 3.25f, 10.25f, 11.25f, 2.25f, 11.25f);
    for (const auto &[xy, p] : g_swAa)
        EXPECT_EQ(p.draws, 1) << xy.first << "," << xy.second;
    int inner = 0;
    // The square spans x from 2.25 to 10.25 and y from 3.25 to 11.25, so the pixels wholly inside
    // are columns 3 to 9 and rows 4 to 10, 7 by 7 = 49. Pixels on the rim are left out, as their
    // sum is below 1.
    for (int y = 4; y < 11; y++)
        for (int x = 3; x < 10; x++) {
            const float sum = first[{x, y}].coverage + g_swAa[{x, y}].coverage;
            // Sixteenths are exact in a float, so the sum can be compared for equality: a sample
            // counted twice or missed on the diagonal would give 17 or 15.
            EXPECT_EQ(sum * 16.0f, 16.0f) << x << "," << y;
            inner++;
        }
    EXPECT_EQ(inner, 49);
}

TEST(SwAaTriangles, PartialPixelsSliversAndSubSampleTriangles)
{
    // Red equals x: a pixel cut by the edge x = 10.5 takes the red at its
    // covered samples' centre, 10.25, not at the pixel centre 10.5.
    {
        SwAaFixture a;
        g_swAa.clear();
        a.v[0].frontColor[0] = 0.0f;
        a.v[1].frontColor[0] = 10.5f;
        a.v[2].frontColor[0] = 10.5f;
        a.Draw(0.0f, 0.0f, 10.5f, 0.0f, 10.5f, 20.0f);
        // The pixel spans 10 to 11 and the edge cuts it in the middle, which leaves half the
        // samples. Their columns at 10.125 and 10.375 average to 10.25.
        const SwAaPixel &p = g_swAa[{10, 5}];
        EXPECT_EQ(p.draws, 1);
        EXPECT_FLOAT_EQ(p.coverage, 0.5f);
        EXPECT_NEAR(p.red, 10.25f, 1e-4);
        const SwAaPixel &inside = g_swAa[{9, 5}];
        EXPECT_FLOAT_EQ(inside.coverage, 1.0f);
    }
    // A sliver one sample high: only partial pixels, each once.
    {
        SwAaFixture a;
        g_swAa.clear();
        a.Draw(1.0f, 5.25f, 40.0f, 5.5f, 1.0f, 5.5f);
        EXPECT_EQ(g_swAaRuns, 0);
        EXPECT_FALSE(g_swAa.empty());
        for (const auto &[xy, p] : g_swAa) {
            EXPECT_EQ(p.draws, 1) << xy.first << "," << xy.second;
            EXPECT_LT(p.coverage, 1.0f);
        }
    }
    // A huge triangle draws only inside the clip box (and finishes).
    {
        SwAaFixture a;
        g_swAa.clear();
        // Coordinates this large would take far too long to walk row by row, so the fill has to be
        // cut to the clip box before it steps. The box lies wholly inside the triangle, which is
        // why all 64 x 64 pixels are expected.
        a.Draw(-1.0e9f, -1.0e9f, 1.0e9f, -1.0e9f, 0.0f, 1.0e9f);
        for (const auto &[xy, p] : g_swAa) {
            EXPECT_TRUE(xy.first >= 0 && xy.first < 64 && xy.second >= 0 && xy.second < 64);
            EXPECT_EQ(p.draws, 1);
        }
        EXPECT_EQ(g_swAa.size(), 64u * 64u);
    }
    // A triangle between the samples: a smooth point at the centroid with
    // v0's colour.
    {
        SwAaFixture a;
        g_swAa.clear();
        a.v[0].frontColor[0] = 0.75f;
        a.v[1].frontColor[0] = 0.25f;
        // The nearest sample, (10.375, 10.375), lies beyond the slanted edge, which is at y =
        // 10.3125 there. The centroid is about (10.33, 10.29), so a point of size 1 around it
        // reaches back to 9.83 and 9.79 and may touch pixels 9 and 10 in both directions.
        a.Draw(10.25f, 10.25f, 10.5f, 10.25f, 10.25f, 10.375f);
        ASSERT_EQ(g_swAa.count({10, 10}), 1u);
        for (const auto &[xy, p] : g_swAa) {
            EXPECT_GE(xy.first, 9);
            EXPECT_GE(xy.second, 9);
            // Taken from the first vertex alone; a blend with the second, whose red is 0.25, would
            // come out lower.
            EXPECT_FLOAT_EQ(p.red, 0.75f);
        }
    }
}

} // namespace
