// The software clipper and the clipping renderers over draw requests built
// as the hardware back end builds them: the pieces a clipped primitive
// becomes, compared with clip-space intersections the test computes and
// maps to the window itself, and the renderers' primitives, provoking
// vertices, edge flags and stipple restarts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "draw_request_builder.h"
#include "software/clip_context.h"
#include "software/procs.h"
#include "software/renderers.h"

namespace
{

// What the recording procedures saw.
struct SwClipSeen {
    char kind;
    std::vector<__GlSwVertex> v;
    float flatRed; // the flat-shading vertex's red, -1 without one
    bool restarted;
};
std::vector<SwClipSeen> g_swClipSeen;
__GlSwDevice *g_swClipDevice;

void SwClipNote(char kind, std::initializer_list<void *> vs)
{
    SwClipSeen s{kind, {}, -1.0f, g_swClipDevice->lineStippleStarted == 0};
    g_swClipDevice->lineStippleStarted = 1;
    for (void *p : vs)
        s.v.push_back(*static_cast<const __GlSwVertex *>(p));
    if (g_swClipDevice->flatColorVertex)
        s.flatRed = g_swClipDevice->flatColorVertex->color[0];
    g_swClipSeen.push_back(s);
}
void SwClipPoint(__GlContext *, void *a)
{
    SwClipNote('P', {a});
}
void SwClipLine(__GlContext *, void *a, void *b)
{
    SwClipNote('L', {a, b});
}
void SwClipTriangle(__GlContext *, void *a, void *b, void *c)
{
    SwClipNote('T', {a, b, c});
}

// A 64 x 64 viewport, depth 0 to 1, identity projection; the drawable
// Y-inverted on request.
struct SwClipFixture {
    std::unique_ptr<__GlContext> gc = std::make_unique<__GlContext>();
    std::unique_ptr<__GlSwDevice> device = std::make_unique<__GlSwDevice>();
    std::unique_ptr<__GlDrawable> drawable = std::make_unique<__GlDrawable>();
    std::unique_ptr<__GlClipContext> clip = std::make_unique<__GlClipContext>();
    __GlMatrixEntry projection = {};
    gl_sw_request::Builder b;

    explicit SwClipFixture(bool inverted = false)
    {
        gc->swDevice = device.get();
        gc->clipContext = clip.get();
        gc->drawDrawable = drawable.get();
        drawable->height = 64;
        drawable->yInverted = inverted;
        b.yInverted = inverted;
        b.drawableHeight = 64;
        gc->viewport = {0, 0, 64, 64};
        gc->raster.depthNear = 0.0f;
        gc->raster.depthFar = 1.0f;
        __glMakeIdentityMatrix(&projection.matrix);
        gc->transform.projection.top = &projection;
        gc->lighting.shadeModel = gl::GL_SMOOTH;
        __GlSwPrimitiveProcs &p = device->primitives;
        p.renderPoint = SwClipPoint;
        p.renderLine = SwClipLine;
        p.renderTriangle = SwClipTriangle;
        p.polygonModes[0] = p.polygonModes[1] = 2;
        device->lineStippleStarted = 1;
        b.color = true;
        b.scalar = true;
        g_swClipDevice = device.get();
        g_swClipSeen.clear();
    }
    gl_sw_request::Vertex &Add(float x, float y, float z = 0.0f, float w = 1.0f, float red = 0.0f)
    {
        gl_sw_request::Vertex v;
        v.clip[0] = x, v.clip[1] = y, v.clip[2] = z, v.clip[3] = w;
        v.color[0] = red, v.color[3] = 1.0f;
        v.scalar = float(b.vertices.size());
        b.vertices.push_back(v);
        return b.vertices.back();
    }
    // Fills the request (with extra code bits per vertex) and runs the
    // picked renderer.
    void Draw(uint32_t mode, const std::vector<uint32_t> &extraCodes = {})
    {
        b.Fill(gc.get());
        for (size_t i = 0; i < extraCodes.size(); i++) {
            b.codes[i] |= extraCodes[i];
            gc->swRequest.clipWord |= extraCodes[i];
        }
        ASSERT_TRUE(__glSwTakeDrawRequest(gc.get()));
        __glSwPickPrimitiveProc(gc.get(), mode);
        device->renderPrimitive(gc.get());
    }
};

// GL's window position of a clip-space point on the fixture's viewport.
struct SwClipWin {
    double x, y, z;
};
SwClipWin SwClipWindow(double x, double y, double z, double w, bool inverted = false)
{
    const double gy = (y / w + 1.0) * 32.0;
    return {(x / w + 1.0) * 32.0, inverted ? 64.0 - gy : gy, (z / w + 1.0) / 2.0};
}
// The point at fraction t from clip-space point a to b.
SwClipWin SwClipLerp(const float *a, const float *b, double t, bool inverted = false)
{
    double p[4];
    for (int i = 0; i < 4; i++)
        p[i] = a[i] + t * (double(b[i]) - a[i]);
    return SwClipWindow(p[0], p[1], p[2], p[3], inverted);
}
void SwExpectAt(const __GlSwVertex &v, const SwClipWin &w, double tolerance = 1e-3)
{
    EXPECT_NEAR(v.x, w.x, tolerance);
    EXPECT_NEAR(v.y, w.y, tolerance);
    EXPECT_NEAR(v.z, w.z, 1e-5);
}

TEST(SwClipper, PlanesCutWhereGlsClipSpaceSays)
{
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "Y-inverted" : "bottom-up");
        // One vertex past the right plane: a quadrilateral of two fan
        // triangles with the cut points on x = w.
        {
            SwClipFixture f(inverted);
            const auto a = f.Add(-0.5f, -0.5f), b = f.Add(1.5f, 0.0f), c = f.Add(-0.5f, 0.5f);
            f.Draw(gl::GL_TRIANGLES);
            ASSERT_EQ(g_swClipSeen.size(), 2u);
            EXPECT_EQ(f.clip->outIndexCount, 0u) << "the output emptied after the draw";
            const SwClipWin ab = SwClipLerp(a.clip, b.clip, 0.75, inverted);
            const SwClipWin bc = SwClipLerp(c.clip, b.clip, 0.75, inverted);
            const SwClipWin wa = SwClipWindow(-0.5, -0.5, 0, 1, inverted), wc = SwClipWindow(-0.5, 0.5, 0, 1, inverted);
            // Each plane's step starts from the last vertex: the polygon is
            // (c, a, cut a-b, cut c-b), drawn as a fan from c.
            const std::vector<__GlSwVertex> &t0 = g_swClipSeen[0].v, &t1 = g_swClipSeen[1].v;
            SwExpectAt(t0[0], wc);
            SwExpectAt(t0[1], wa);
            SwExpectAt(t0[2], ab);
            SwExpectAt(t1[0], wc);
            SwExpectAt(t1[1], ab);
            SwExpectAt(t1[2], bc);
            EXPECT_NEAR(ab.x, 64.0, 1e-9);
        }
        // A line with one end behind the near plane ends on z = 0; the
        // scalar of the cut end is the inside vertex's.
        {
            SwClipFixture f(inverted);
            const auto a = f.Add(0.0f, 0.0f, 0.0f), b = f.Add(-2.0f, 0.5f, -3.0f);
            f.Draw(gl::GL_LINES);
            ASSERT_EQ(g_swClipSeen.size(), 1u);
            const auto &v = g_swClipSeen[0].v;
            SwExpectAt(v[0], SwClipWindow(0, 0, 0, 1, inverted));
            // z' = (z + w) / 2 runs from 0.5 to -1: t = 1/3.
            SwExpectAt(v[1], SwClipLerp(a.clip, b.clip, 1.0 / 3.0, inverted));
            EXPECT_NEAR(v[1].z, 0.0, 1e-6);
            EXPECT_EQ(v[1].scalar, 0.0f);
        }
        // A line crossing user plane 0 (eye x >= 0.25) ends on it.
        {
            SwClipFixture f(inverted);
            f.gc->enables.clipPlaneEnables = 1;
            const float plane[4] = {1.0f, 0.0f, 0.0f, -0.25f};
            std::memcpy(f.gc->raster.clipPlanes[0], plane, sizeof plane);
            f.Add(-0.5f, 0.25f), f.Add(0.75f, 0.25f);
            f.Draw(gl::GL_LINES, {0x40, 0});
            ASSERT_EQ(g_swClipSeen.size(), 1u);
            SwExpectAt(g_swClipSeen[0].v[0], SwClipWindow(0.25, 0.25, 0, 1, inverted));
            SwExpectAt(g_swClipSeen[0].v[1], SwClipWindow(0.75, 0.25, 0, 1, inverted));
        }
    }
    // A viewport that does not fill a Y-inverted drawable: the cut end and
    // the kept one where GL puts them, with and without clip positions.
    for (bool positions : {true, false}) {
        SCOPED_TRACE(positions ? "clip positions" : "window positions");
        SwClipFixture f(true);
        f.drawable->height = 100;
        f.b.drawableHeight = 100;
        f.gc->viewport = {0, 10, 64, 64};
        f.b.y0 = 10;
        f.b.withClipPositions = positions;
        f.Add(0.0f, 0.5f), f.Add(2.0f, -0.5f);
        f.Draw(gl::GL_LINES);
        ASSERT_EQ(g_swClipSeen.size(), 1u);
        const auto &v = g_swClipSeen[0].v;
        // GL: y = (y / w + 1) * 32 + 10, stored as 100 - y.
        EXPECT_NEAR(v[0].x, 32.0, 1e-3);
        EXPECT_NEAR(v[0].y, 100.0 - (1.5 * 32 + 10), 1e-3);
        EXPECT_NEAR(v[1].x, 64.0, 1e-3);
        EXPECT_NEAR(v[1].y, 100.0 - (1.0 * 32 + 10), 1e-3);
    }
    // A vertex at w = 0 outside the right plane: the inside vertex is
    // repeated, no cut point is made.
    {
        SwClipFixture f;
        f.Add(-0.5f, -0.5f), f.Add(0.5f, -0.5f), f.Add(2.0f, 0.5f, 0.0f, 0.0f);
        f.Draw(gl::GL_TRIANGLES);
        ASSERT_EQ(g_swClipSeen.size(), 2u);
        const SwClipWin a = SwClipWindow(-0.5, -0.5, 0, 1), b = SwClipWindow(0.5, -0.5, 0, 1);
        // Right: (a, a, b, b); top starts from the last: (b, a, a, b).
        const std::vector<SwClipWin> want = {b, a, a, b, a, b};
        for (int i = 0; i < 6; i++)
            SwExpectAt(g_swClipSeen[i / 3].v[i % 3], want[i]);
    }
    // Cut at the far plane: window z clamped into [0, 1].
    {
        SwClipFixture f;
        f.Add(-0.5f, -0.5f, 0.9f), f.Add(0.5f, -0.5f, 3.0f), f.Add(0.0f, 0.5f, 0.999f);
        f.Draw(gl::GL_TRIANGLES);
        ASSERT_FALSE(g_swClipSeen.empty());
        float high = 0.0f;
        for (const SwClipSeen &s : g_swClipSeen)
            for (const __GlSwVertex &v : s.v) {
                EXPECT_GE(v.z, 0.0f);
                EXPECT_LE(v.z, 1.0f);
                high = std::fmax(high, v.z);
            }
        EXPECT_NEAR(high, 1.0f, 1e-6);
    }
    // Outside different planes yet wholly outside: the clipper draws nothing.
    {
        SwClipFixture f;
        f.Add(2.0f, 0.5f), f.Add(0.5f, 2.0f), f.Add(2.0f, 2.0f);
        f.Draw(gl::GL_TRIANGLES);
        EXPECT_TRUE(g_swClipSeen.empty());
    }
}

TEST(SwClipper, FlatColoursAndOutlineFlagsReachTheCutPoints)
{
    // Flat shading: every output vertex, cut points too, has the provoking
    // vertex's colour (the third of a triangle, q3 of a quad, position 0
    // of a polygon).
    struct Flat {
        uint32_t mode;
        uint32_t vertices;
        float red;
    };
    for (const Flat &c : {Flat{gl::GL_TRIANGLES, 3, 0.3f}, Flat{gl::GL_QUADS, 4, 0.4f}, Flat{gl::GL_POLYGON, 4, 0.1f}}) {
        SCOPED_TRACE(c.mode);
        SwClipFixture f;
        f.gc->lighting.shadeModel = gl::GL_FLAT;
        const float xy[4][2] = {{-0.5f, -0.5f}, {1.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (uint32_t i = 0; i < c.vertices; i++)
            f.Add(xy[i][0], xy[i][1], 0.0f, 1.0f, 0.1f * float(i + 1));
        f.Draw(c.mode);
        ASSERT_FALSE(g_swClipSeen.empty());
        for (const SwClipSeen &s : g_swClipSeen)
            EXPECT_FLOAT_EQ(s.flatRed, c.red);
        for (const __GlSwVertex &v : g_swClipSeen[0].v) // clipped
            EXPECT_FLOAT_EQ(v.frontColor[0], c.red);
    }
    // Outlined: the edge along the plane and the fan's diagonal carry 0.
    {
        SwClipFixture f;
        f.device->primitives.polygonModes[0] = f.device->primitives.polygonModes[1] = 1;
        f.Add(-0.5f, -0.5f), f.Add(1.5f, 0.0f), f.Add(-0.5f, 0.5f);
        f.Draw(gl::GL_TRIANGLES);
        ASSERT_EQ(g_swClipSeen.size(), 2u);
        std::string flags;
        for (const SwClipSeen &s : g_swClipSeen) {
            for (const __GlSwVertex &v : s.v)
                flags += char('0' + v.edgeFlag);
            flags += ' ';
        }
        EXPECT_EQ(flags, "110 001 ");
    }
    // An outlined quad crossing a plane: only its own edges are flagged.
    {
        SwClipFixture f;
        f.device->primitives.polygonModes[1] = 1; // the back face only
        f.Add(-0.5f, -0.5f), f.Add(1.5f, -0.5f), f.Add(1.5f, 0.5f), f.Add(-0.5f, 0.5f);
        f.Draw(gl::GL_QUADS);
        // Corners: a, cut a-b, cut c-d, d; boundary a->cut, cut->cut is the
        // plane (0), cut->d, d->a: three edges of four.
        int boundary = 0;
        for (const SwClipSeen &s : g_swClipSeen)
            for (const __GlSwVertex &v : s.v)
                boundary += v.edgeFlag;
        EXPECT_EQ(g_swClipSeen.size(), 2u);
        EXPECT_EQ(boundary, 3);
    }
}

// The renderers' walk: one entry per primitive, vertices named by their
// scalar, a star for a stipple restart, /p and the flat vertex's name.
std::string SwClipLog()
{
    std::string log;
    for (const SwClipSeen &s : g_swClipSeen) {
        if (!log.empty())
            log += ' ';
        if (s.restarted)
            log += '*';
        log += s.kind;
        for (size_t i = 0; i < s.v.size(); i++)
            log += (i ? "," : "") + std::to_string(int(s.v[i].scalar));
        log += '/';
        for (const __GlSwVertex &v : s.v)
            log += char('0' + v.edgeFlag);
    }
    return log;
}

TEST(SwClippedRenderers, ModesWalkTheirPrimitivesAndDropOutsidePoints)
{
    struct Case {
        const char *name;
        uint32_t mode, vertices;
        bool indexed, outlined;
        const char *expected;
    };
    // Every vertex inside, one carrying a code bit the draw does not use
    // (so the clipping renderers run and take the unclipped path).
    const std::vector<Case> cases = {
        {"quad strip of 4", gl::GL_QUAD_STRIP, 4, false, false, "T0,1,3/110 T2,0,3/101"},
        {"quad strip of 6", gl::GL_QUAD_STRIP, 6, true, false, "T0,1,3/110 T2,0,3/101 T2,3,5/110 T4,2,5/101"},
        {"quad strip of 7", gl::GL_QUAD_STRIP, 7, false, false, "T0,1,3/110 T2,0,3/101 T2,3,5/110 T4,2,5/101"},
        {"quads of 7", gl::GL_QUADS, 7, false, false, "T0,1,3/101 T1,2,3/110"},
        {"lines of 5 restart per segment", gl::GL_LINES, 5, false, false, "*L0,1/11 *L2,3/11"},
        {"triangles of 8", gl::GL_TRIANGLES, 8, true, false, "T0,1,2/111 T3,4,5/111"},
        {"line loop of 1", gl::GL_LINE_LOOP, 1, false, false, "*L0,0/11"},
        {"strip restarts once", gl::GL_LINE_STRIP, 3, false, false, "*L0,1/11 L1,2/11"},
        {"outlined polygon", gl::GL_POLYGON, 5, false, true, "*T0,1,2/110 T0,2,3/010 T0,3,4/011"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SwClipFixture f;
        if (c.outlined)
            f.device->primitives.polygonModes[0] = 1;
        for (uint32_t i = 0; i < c.vertices; i++)
            f.Add(-0.5f + 0.1f * float(i), (i % 2) ? 0.5f : -0.5f);
        if (c.indexed) {
            std::vector<uint8_t> bytes;
            for (uint32_t i = 0; i < c.vertices; i++)
                bytes.push_back(uint8_t(i));
            f.b.indexBytes = bytes;
            f.b.indexType = gl::GL_UNSIGNED_BYTE;
            f.b.indexCount = c.vertices;
        }
        std::vector<uint32_t> extra(c.vertices, 0);
        extra[0] = 0x1000; // above the plane bits
        f.Draw(c.mode, extra);
        EXPECT_EQ(SwClipLog(), c.expected);
    }
    // A point whose code has a plane bit is dropped; the others drawn.
    {
        SwClipFixture f;
        f.Add(0.0f, 0.0f), f.Add(1.0f, 1.5f), f.Add(0.5f, 0.5f);
        f.Draw(gl::GL_POINTS);
        EXPECT_EQ(SwClipLog(), "P0/1 P2/1");
    }
    // A stipple runs on across the clipped pieces of a strip; the segment
    // with both ends outside one plane is skipped.
    {
        SwClipFixture f;
        f.Add(-0.5f, 0.0f), f.Add(1.5f, 0.0f), f.Add(1.5f, 0.5f), f.Add(0.5f, 0.5f);
        f.Draw(gl::GL_LINE_STRIP);
        EXPECT_EQ(SwClipLog(), "*L0,0/11 L3,3/11") << "cut ends take the inside vertex's scalar";
    }
}

} // namespace
