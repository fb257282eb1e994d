// The feedback and selection render modes over draw requests built as the
// hardware back end builds them: the feedback values compared with window
// coordinates the test computes from GL's viewport rule, the overflow rule,
// culling, flat and two-sided colours, polygon modes, the pixel tokens, the
// selection hits with their hit records, and the raster position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context/gl_enums.h"
#include "draw_request_builder.h"
#include "software/procs.h"
#include "software/renderers.h"
#include "vertex/select_feedback.h"

namespace
{

// GL's feedback tokens, kept as floats because the feedback buffer mixes them with coordinates in
// one float array.
constexpr float kPoint = 1793.0f, kLine = 1794.0f, kPolygon = 1795.0f, kBitmap = 1796.0f;
constexpr float kDrawPixel = 1797.0f, kCopyPixel = 1798.0f, kLineReset = 1799.0f;
constexpr float kW = 64.0f, kH = 64.0f;

// A context with a drawable of height 100 (Y-inverted on request), a device
// whose procedures the pickers choose for the render mode, and feedback and
// select buffers of the test's size.
struct SwModeFixture {
    // The fixture owns context, device and drawable; the context is only given raw pointers to the
    // last two, and to the vectors and name array below.
    std::unique_ptr<__GlContext> gc = std::make_unique<__GlContext>();
    std::unique_ptr<__GlSwDevice> device = std::make_unique<__GlSwDevice>();
    std::unique_ptr<__GlDrawable> drawable = std::make_unique<__GlDrawable>();
    std::vector<float> feedback;
    std::vector<uint32_t> selection;
    uint32_t names[8] = {};
    gl_sw_request::Builder b;

    // The room counts elements and sizes both the feedback and the selection buffer. The drawable
    // and the builder get the same height and orientation, because the builder flips y when
    // storing and the expected values rely on it being flipped back with the same height.
    explicit SwModeFixture(uint32_t mode, bool inverted = false, size_t room = 256)
    {
        gc->swDevice = device.get();
        gc->drawDrawable = drawable.get();
        drawable->height = 100;
        drawable->yInverted = inverted;
        b.yInverted = inverted;
        b.drawableHeight = 100;
        b.width = kW;
        b.height = kH;
        gc->renderMode = mode;
        gc->raster.polygon.frontFace = gl::GL_CCW;
        gc->raster.polygon.cullFaceMode = gl::GL_BACK;
        gc->raster.polygon.frontMode = gc->raster.polygon.backMode = gl::GL_FILL;
        gc->lighting.shadeModel = gl::GL_SMOOTH;
        // The fill values differ from what the tests expect to be written, so an element that was
        // never written shows up in a comparison.
        feedback.assign(room, -1.0f);
        selection.assign(room, 0xDEADu);
        __GlFeedbackState &f = gc->feedback;
        f.buffer = f.cursor = feedback.data();
        f.size = uint32_t(room);
        f.type = gl::GL_3D;
        __GlSelectState &s = gc->select;
        s.buffer = selection.data();
        s.size = uint32_t(room);
        s.nameStack = s.nameTop = names;
        s.nameCapacity = 8;
        // Starts at the far end of the depth range, so that a recorded hit can lower it. Writing a
        // hit record is expected to bring it back to this value.
        s.minZ = 1.0f;
        device->lineStippleStarted = 1;
    }
    // Draw calls this itself, so a test may change culling, shading or polygon modes up to that
    // point. Tests that call Fill on their own have to call it separately when they need the
    // procedures.
    void Pick()
    {
        __glSwPickPointProc(gc.get());
        __glSwPickLineProcs(gc.get());
        __glSwPickTriangleProcs(gc.get());
    }
    // The reference points into the vector and may dangle after the next Add, so callers either
    // copy the vertex or finish with it before adding another.
    gl_sw_request::Vertex &Add(float x, float y, float z = 0.0f, float w = 1.0f)
    {
        gl_sw_request::Vertex v;
        v.clip[0] = x, v.clip[1] = y, v.clip[2] = z, v.clip[3] = w;
        b.vertices.push_back(v);
        return b.vertices.back();
    }
    // Picks procedures, builds the request, has the device take it, then runs the renderer indexed
    // by the GL primitive mode. A failed assertion leaves only this helper; the calling test goes
    // on and compares buffers nothing was drawn into.
    void Draw(uint32_t mode)
    {
        Pick();
        b.Fill(gc.get());
        ASSERT_TRUE(__glSwTakeDrawRequest(gc.get()));
        __glSwPrimitiveRenderers[mode](gc.get());
    }
    // The cursor marks the end of the output, so the stream is what lies between the buffer's
    // start and it.
    std::vector<float> Written() const
    {
        return std::vector<float>(feedback.begin(), feedback.begin() + (gc->feedback.cursor - feedback.data()));
    }
};

// GL's window coordinates of a clip-space vertex under the fixture's
// viewport (origin 0, 64 x 64, depth range 0 to 1), y bottom-up.
struct SwWin {
    double x, y, z, w;
};
SwWin SwWindowOf(const gl_sw_request::Vertex &v)
{
    const double w = v.clip[3];
    return {(v.clip[0] / w + 1.0) * kW / 2.0, (v.clip[1] / w + 1.0) * kH / 2.0, (v.clip[2] / w + 1.0) / 2.0, w};
}

// The expected stream: tokens and vertices as GL's feedback rule writes them.
struct SwStream {
    // Has to be set to the same type as the context's feedback state, or the expected vertices
    // have the wrong length.
    uint32_t type = gl::GL_3D;
    std::vector<double> values;
    SwStream &Token(float t)
    {
        values.push_back(t);
        return *this;
    }
    // Appends one vertex and returns as soon as the type has its values: 2 for GL_2D, 3 for GL_3D,
    // 7 with colour, 11 with colour and texture, 12 for the 4D type, whose w comes before the
    // colour. A given colour replaces the vertex's own, which is how flat and back colours are
    // expected.
    SwStream &Vertex(const gl_sw_request::Vertex &v, const float *color = nullptr)
    {
        const SwWin p = SwWindowOf(v);
        values.push_back(p.x);
        values.push_back(p.y);
        if (type == gl::GL_2D)
            return *this;
        values.push_back(p.z);
        if (type == gl::GL_4D_COLOR_TEXTURE)
            values.push_back(p.w);
        if (type == gl::GL_3D)
            return *this;
        for (int i = 0; i < 4; i++)
            values.push_back((color ? color : v.color)[i]);
        if (type == gl::GL_3D_COLOR)
            return *this;
        for (int i = 0; i < 4; i++)
            values.push_back(v.tex[0][i]);
        return *this;
    }
};

// The lengths are asserted first so that the loop can index both arrays. The tolerance covers the
// gap between the device's float results and the double arithmetic here.
void SwExpectStream(const std::vector<float> &got, const SwStream &want)
{
    ASSERT_EQ(got.size(), want.values.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want.values[i], 1e-4) << "value " << i;
}

TEST(SwFeedback, LinesTrianglesAndPointsWriteGlsValues)
{
    // A strip of 3: the reset token first, then the plain token.
    {
        SwModeFixture f(gl::GL_FEEDBACK);
        f.device->lineStippleStarted = 0;
        // These are copies, so they outlive the vector growing with the later Add calls.
        const auto a = f.Add(-0.5f, -0.5f, 0.2f), b = f.Add(0.25f, 0.5f, -0.4f), c = f.Add(0.75f, -0.25f, 0.0f);
        f.Draw(gl::GL_LINE_STRIP);
        // The shared vertex b appears twice, ending the first segment and starting the second,
        // which makes 2 tokens and 4 vertices of 3 values, 14 in all.
        SwExpectStream(f.Written(), SwStream{}.Token(kLineReset).Vertex(a).Vertex(b).Token(kLine).Vertex(b).Vertex(c));
    }
    // A filled triangle: 11 values in GL_3D.
    {
        SwModeFixture f(gl::GL_FEEDBACK);
        const auto a = f.Add(-0.5f, -0.5f, 0.5f), b = f.Add(0.5f, -0.5f), c = f.Add(0.0f, 0.5f, -0.5f);
        f.Draw(gl::GL_TRIANGLES);
        ASSERT_EQ(f.Written().size(), 11u);
        // The polygon token is followed by the vertex count, itself a float, and then 3 vertices
        // of 3 values: 1 + 1 + 9 = 11.
        SwExpectStream(f.Written(), SwStream{}.Token(kPolygon).Token(3.0f).Vertex(a).Vertex(b).Vertex(c));
    }
    // Points in each buffer type; 4D carries w, colour and set 0.
    for (uint32_t type : {gl::GL_2D, gl::GL_3D, gl::GL_3D_COLOR, gl::GL_3D_COLOR_TEXTURE, gl::GL_4D_COLOR_TEXTURE}) {
        SCOPED_TRACE(type);
        SwModeFixture f(gl::GL_FEEDBACK);
        f.gc->feedback.type = type;
        f.b.color = true;
        f.b.texSets = 2;
        // Only three components of set 0 are sent, so the fourth value expected below, 1, has to
        // be filled in by the code that reads the request.
        f.b.texComponents[0] = 3;
        // A w other than 1 shows that the divide took place: the window position is 48, 0 with z
        // 0.625, while the 4D type must still report w as 2. The y of -2 lies exactly on the clip
        // plane and so counts as inside.
        auto &v = f.Add(1.0f, -2.0f, 0.5f, 2.0f);
        v.color[0] = 0.25f, v.color[1] = 0.5f, v.color[2] = 0.75f, v.color[3] = 1.0f;
        v.tex[0][0] = 3.0f, v.tex[0][1] = 4.0f, v.tex[0][2] = 5.0f, v.tex[0][3] = 1.0f;
        // Set 1 travels in the request, but feedback reports only set 0, so this 9 must not turn
        // up in the stream.
        v.tex[1][0] = 9.0f;
        const auto copy = v;
        f.Draw(gl::GL_POINTS);
        SwStream want;
        want.type = type;
        SwExpectStream(f.Written(), want.Token(kPoint).Vertex(copy));
    }
}

TEST(SwFeedback, OverflowYFlipAndCulling)
{
    // Room for 5: the first point fits in 4, the second writes its token
    // into the fifth and overflows with its x.
    {
        SwModeFixture f(gl::GL_FEEDBACK, false, 5);
        const auto a = f.Add(0.0f, 0.0f);
        f.Add(0.5f, 0.5f);
        f.Draw(gl::GL_POINTS);
        SwExpectStream(f.Written(), SwStream{}.Token(kPoint).Vertex(a).Token(kPoint));
        EXPECT_TRUE(f.gc->feedback.overflow);
        // Nothing more goes in once overflowed.
        f.gc->feedback.cursor = f.feedback.data();
        // The rewound cursor leaves room again, so only the overflow flag can hold this value
        // back; element 0 must still be the first point's token.
        __glFeedbackWrite(f.gc.get(), 7.0f);
        EXPECT_EQ(f.feedback[0], kPoint);
    }
    // On a Y-inverted drawable of height 100 the vertex the back end stored
    // at y 10 is reported at GL's y 90.
    {
        SwModeFixture f(gl::GL_FEEDBACK, true);
        f.gc->feedback.type = gl::GL_2D;
        const auto a = f.Add(0.25f, -0.5f);
        // The viewport maps y as 80 * -0.5 + (y0 + 80). That is 40 with y0 at 0 and 90 once y0 is
        // 50, and the builder then stores 100 - 90 = 10.
        f.b.height = 160.0f; // GL y 40; stored 60
        f.b.y0 = 50.0f;      // GL y 90; stored 10
        f.Draw(gl::GL_POINTS);
        const std::vector<float> got = f.Written();
        ASSERT_EQ(got.size(), 3u);
        float stored;
        // Byte 4 of the first vertex is its window y, read before feedback turns it back to GL's
        // orientation.
        std::memcpy(&stored, f.gc->swRequest.vertexData + 4, 4);
        EXPECT_FLOAT_EQ(stored, 10.0f);
        EXPECT_EQ(got[0], kPoint);
        // The helper still holds for x because only the height and y origin were changed; y is
        // compared with the worked number instead.
        EXPECT_NEAR(got[1], SwWindowOf(a).x, 1e-4);
        EXPECT_FLOAT_EQ(got[2], 90.0f);
    }
    // Facing with and without the flip, each cull mode: a triangle
    // counter-clockwise in GL's window.
    struct Cull {
        const char *name;
        // The flag clockwiseFront changes only which winding counts as front. The triangle's
        // vertices are the same in each case.
        bool inverted, clockwiseFront;
        uint32_t cull;
        bool drawn;
    };
    const std::vector<Cull> cases = {
        {"front kept by back culling", false, false, gl::GL_BACK, true},
        {"front culled", false, false, gl::GL_FRONT, false},
        {"both culled", false, false, gl::GL_FRONT_AND_BACK, false},
        {"CW front: back culled", false, true, gl::GL_BACK, false},
        {"inverted keeps GL's facing", true, false, gl::GL_BACK, true},
        {"inverted, front culled", true, false, gl::GL_FRONT, false},
        {"inverted CW: back culled", true, true, gl::GL_BACK, false},
    };
    for (const Cull &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t mode : {gl::GL_FEEDBACK, gl::GL_SELECT}) {
            // On an inverted drawable the stored y values are mirrored, so the stored triangle
            // winds the other way. The expected results stay those of GL's own window, so the
            // facing test has to allow for the flip.
            SwModeFixture f(mode, c.inverted);
            f.gc->enables.cullFace = 1;
            f.gc->raster.polygon.cullFaceMode = c.cull;
            f.gc->raster.polygon.frontFace = c.clockwiseFront ? gl::GL_CW : gl::GL_CCW;
            f.Add(-0.5f, -0.5f, 0.1f), f.Add(0.5f, -0.5f, 0.2f), f.Add(0.0f, 0.5f, 0.3f);
            f.Draw(gl::GL_TRIANGLES);
            // Feedback shows a culled triangle as an empty stream and selection as no pending hit;
            // a drawn one gives the 11 values of a GL_3D triangle or one pending hit.
            if (mode == gl::GL_FEEDBACK)
                EXPECT_EQ(f.Written().size(), c.drawn ? 11u : 0u);
            else
                EXPECT_EQ(f.gc->select.hitPending, c.drawn ? 1 : 0);
        }
    }
}

TEST(SwFeedback, FlatAndTwoSidedColoursAndPolygonModes)
{
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    // The back colours differ from each other in red, and from the front colours, so a mismatch
    // tells both which vertex and which side was used.
    const float backs[3][4] = {{0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}};
    // Reverses the order of the positions for the clockwise case but hands out colours in
    // submission order. The last vertex therefore carries blue and backs[2] in both windings,
    // which keeps the flat case's expectation the same for each.
    auto setup = [&](SwModeFixture &f, bool clockwise) {
        f.gc->feedback.type = gl::GL_3D_COLOR;
        f.b.color = f.b.back = true;
        const float ys[3] = {-0.5f, -0.5f, 0.5f};
        const float xs[3] = {-0.5f, 0.5f, 0.0f};
        const float *fronts[3] = {red, green, blue};
        for (int i = 0; i < 3; i++) {
            const int k = clockwise ? 2 - i : i;
            auto &v = f.Add(xs[k], ys[k], 0.0f);
            std::memcpy(v.color, fronts[i], 16);
            std::memcpy(v.back, backs[i], 16);
        }
    };
    // Flat lines report the second vertex's colour for both.
    {
        SwModeFixture f(gl::GL_FEEDBACK);
        f.gc->lighting.shadeModel = gl::GL_FLAT;
        f.gc->feedback.type = gl::GL_3D_COLOR;
        f.b.color = true;
        auto &a = f.Add(-0.5f, 0.0f);
        std::memcpy(a.color, red, 16);
        auto &b = f.Add(0.5f, 0.0f);
        std::memcpy(b.color, green, 16);
        // Copied from the vector once both vertices are in, since the reference a may no longer be
        // valid after the second Add.
        const auto va = f.b.vertices[0], vb = f.b.vertices[1];
        f.Draw(gl::GL_LINES);
        SwStream want;
        want.type = gl::GL_3D_COLOR;
        // The reset token is expected even though the fixture left lineStippleStarted at 1,
        // because separate lines restart the stipple at each segment.
        SwExpectStream(f.Written(), want.Token(kLineReset).Vertex(va, green).Vertex(vb, green));
    }
    struct Case {
        const char *name;
        bool clockwise, twoSided, flat;
        uint32_t polygonMode;
    };
    const std::vector<Case> cases = {
        {"front, smooth", false, true, false, gl::GL_FILL},
        {"front, flat: the provoking colour", false, true, true, gl::GL_FILL},
        {"back, two-sided: back colours", true, true, false, gl::GL_FILL},
        {"back, two-sided flat", true, true, true, gl::GL_FILL},
        {"back, one-sided: front colours", true, false, false, gl::GL_FILL},
        {"outlined", false, false, false, gl::GL_LINE},
        {"points", false, false, false, gl::GL_POINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SwModeFixture f(gl::GL_FEEDBACK);
        f.gc->lighting.shadeModel = c.flat ? gl::GL_FLAT : gl::GL_SMOOTH;
        f.gc->enables.lighting = 1;
        f.gc->lighting.twoSide = 1;
        f.gc->raster.polygon.frontMode = f.gc->raster.polygon.backMode = c.polygonMode;
        // The context has lighting and twoSide on in all the cases, including the one-sided ones.
        // What differs is this bit in the device's enables, so the choice of back colours has to
        // follow the device.
        f.device->enables = c.twoSided ? 0x400 : 0;
        f.device->lineStippleStarted = 0;
        setup(f, c.clockwise);
        const std::vector<gl_sw_request::Vertex> v = f.b.vertices;
        f.Draw(gl::GL_TRIANGLES);
        // The front face is counter-clockwise here, so back colours are expected only for a
        // clockwise triangle with two-sided colouring on.
        const bool back = c.clockwise && c.twoSided;
        auto colour = [&](int i) {
            // With flat shading the last vertex of a separate triangle is the provoking one, so
            // its colour stands for all three, also when the triangle is outlined or drawn as
            // points.
            const int k = c.flat ? 2 : i;
            return back ? v[k].back : v[k].color;
        };
        SwStream want;
        want.type = gl::GL_3D_COLOR;
        if (c.polygonMode == gl::GL_FILL) {
            want.Token(kPolygon).Token(3.0f);
            for (int i = 0; i < 3; i++)
                want.Vertex(v[i], colour(i));
        } else if (c.polygonMode == gl::GL_LINE) {
            // Walks the edges 0-1, 1-2 and 2-0, the modulo closing the outline. Only the first
            // edge has the reset token, since the stipple runs on around the polygon.
            for (int i = 0; i < 3; i++)
                want.Token(i == 0 ? kLineReset : kLine).Vertex(v[i], colour(i)).Vertex(v[(i + 1) % 3], colour((i + 1) % 3));
        } else {
            for (int i = 0; i < 3; i++)
                want.Token(kPoint).Vertex(v[i], colour(i));
        }
        SwExpectStream(f.Written(), want);
    }
    // Edge flags pick the outlined edges and the points.
    for (uint32_t mode : {gl::GL_LINE, gl::GL_POINT}) {
        SwModeFixture f(gl::GL_FEEDBACK);
        f.gc->feedback.type = gl::GL_2D;
        f.gc->raster.polygon.frontMode = f.gc->raster.polygon.backMode = mode;
        // Without this the request would carry a null flag pointer and the edge values set below
        // would not reach the renderer.
        f.b.edgeFlags = true;
        f.Add(-0.5f, -0.5f).edge = 1;
        f.Add(0.5f, -0.5f).edge = 0;
        f.Add(0.0f, 0.5f).edge = 1;
        const std::vector<gl_sw_request::Vertex> v = f.b.vertices;
        f.Draw(gl::GL_TRIANGLES);
        SwStream want;
        want.type = gl::GL_2D;
        // A vertex's flag governs the edge that starts at it, so clearing it on vertex 1 drops
        // edge 1-2 and leaves 0-1 and 2-0. In point mode the same flag drops vertex 1 itself.
        if (mode == gl::GL_LINE)
            want.Token(kLineReset).Vertex(v[0]).Vertex(v[1]).Token(kLine).Vertex(v[2]).Vertex(v[0]);
        else
            want.Token(kPoint).Vertex(v[0]).Token(kPoint).Vertex(v[2]);
        SwExpectStream(f.Written(), want);
    }
}

TEST(SwFeedback, PixelTokensCarryTheRasterPosition)
{
    SwModeFixture f(gl::GL_FEEDBACK, true);
    f.gc->feedback.type = gl::GL_3D_COLOR;
    __glInitRasterVertex(f.gc.get());
    __GlPixelRaster &r = f.gc->pixel.raster;
    r.valid = 1;
    // The raster position is held in the device's orientation, so on this inverted drawable of
    // height 100 a y of 30 has to be reported as 100 - 30 = 70.
    r.window[0] = 3.0f, r.window[1] = 30.0f, r.window[2] = 0.5f;
    r.color[0] = r.color[2] = r.color[3] = 1.0f;
    r.color[1] = 0.5f;
    // These are called directly, with no draw request or picking: they take their values from the
    // raster position alone.
    __glSwFeedbackBitmap(f.gc.get());
    __glSwFeedbackDrawPixels(f.gc.get());
    __glSwFeedbackCopyPixels(f.gc.get());
    const std::vector<float> one = {3.0f, 70.0f, 0.5f, 1.0f, 0.5f, 1.0f, 1.0f};
    std::vector<float> want;
    for (float token : {kBitmap, kDrawPixel, kCopyPixel}) {
        want.push_back(token);
        want.insert(want.end(), one.begin(), one.end());
    }
    // Exact comparison works because the numbers used here are all exactly representable as
    // floats.
    EXPECT_EQ(f.Written(), want);
}

TEST(SwSelect, HitsWidenTheDepthRangeAndRecordsAreWritten)
{
    // Every primitive kind reports its vertices' window z.
    {
        SwModeFixture f(gl::GL_SELECT);
        f.Add(0, 0, 0.5f), f.Add(0.5f, 0, -0.5f); // z 0.75, 0.25
        f.Draw(gl::GL_LINES);
        EXPECT_TRUE(f.gc->select.hitPending);
        EXPECT_FLOAT_EQ(f.gc->select.minZ, 0.25f);
        EXPECT_FLOAT_EQ(f.gc->select.maxZ, 0.75f);
    }
    {
        SwModeFixture f(gl::GL_SELECT);
        // The depths map to 0, 0.5 and 1. The first and last points sit on the near and far
        // planes, which count as inside, so the range has to reach both ends.
        f.Add(0, 0, -1.0f), f.Add(0.5f, 0, 0.0f), f.Add(0.5f, 0.5f, 1.0f);
        f.Draw(gl::GL_POINTS);
        EXPECT_FLOAT_EQ(f.gc->select.minZ, 0.0f);
        EXPECT_FLOAT_EQ(f.gc->select.maxZ, 1.0f);
    }
    // Names 7 and 9 and z from 0.25 to 0.5.
    {
        SwModeFixture f(gl::GL_SELECT);
        *f.gc->select.nameTop++ = 7;
        *f.gc->select.nameTop++ = 9;
        f.Add(-0.5f, -0.5f, -0.5f), f.Add(0.5f, -0.5f, 0.0f), f.Add(0.0f, 0.5f, -0.25f);
        f.Draw(gl::GL_TRIANGLES);
        __glWriteSelectHit(f.gc.get());
        // A record is the name count, the least and greatest depth scaled to the full 32-bit
        // range, then the names from the bottom of the stack. Depth 0.25 becomes 0x40000000 and
        // 0.5 becomes 0x80000000; the third vertex, at 0.375, changes neither.
        const std::vector<uint32_t> want = {2, 0x40000000u, 0x80000000u, 7, 9};
        EXPECT_EQ(std::vector<uint32_t>(f.selection.begin(), f.selection.begin() + 5), want);
        EXPECT_EQ(f.gc->select.writeIndex, 5u);
        EXPECT_EQ(f.gc->select.hitCount, 1u);
        EXPECT_FALSE(f.gc->select.hitPending);
        // Both limits are back at the opposite ends of the range, so the next hit can set them
        // afresh.
        EXPECT_EQ(f.gc->select.minZ, 1.0f);
        EXPECT_EQ(f.gc->select.maxZ, 0.0f);
    }
    // Room for 4 words: the count, both depths and the first name fit.
    {
        SwModeFixture f(gl::GL_SELECT, false, 4);
        *f.gc->select.nameTop++ = 7;
        *f.gc->select.nameTop++ = 9;
        // Records the hit without drawing; a depth of 0 makes both depth words 0.
        __glRecordSelectHit(f.gc.get(), 0.0f);
        __glWriteSelectHit(f.gc.get());
        EXPECT_EQ(f.selection, (std::vector<uint32_t>{2, 0, 0, 7}));
        EXPECT_TRUE(f.gc->select.overflow);
        // No new hit is recorded between the two calls and the buffer is already full, yet the
        // count goes on to 2.
        __glWriteSelectHit(f.gc.get());
        EXPECT_EQ(f.gc->select.hitCount, 2u);
    }
}

TEST(SwRasterPos, TheRequestsFirstVertexBecomesTheRasterPosition)
{
    // A visible position: window coordinates, colours, set 0, clip position.
    {
        SwModeFixture f(gl::GL_RENDER, true);
        __glInitRasterVertex(f.gc.get());
        f.b.color = true;
        f.b.texSets = 1;
        auto &v = f.Add(0.5f, -0.25f, 0.5f, 1.0f);
        v.color[0] = 0.25f, v.color[3] = 1.0f;
        v.tex[0][0] = 2.0f, v.tex[0][1] = 3.0f;
        const auto copy = v;
        // Fill is called directly because the raster position has its own entry point and does not
        // go through the primitive renderers that Draw uses.
        f.b.Fill(f.gc.get());
        ASSERT_TRUE(__glSwTakeDrawRequest(f.gc.get()));
        __glSwDrawRasterPosVertex(f.gc.get());
        const __GlSwVertex &r = f.gc->rasterVertex;
        const SwWin w = SwWindowOf(copy);
        EXPECT_TRUE(f.gc->pixel.raster.valid);
        EXPECT_NEAR(r.x, w.x, 1e-4);
        // GL's y is 0.75 * 32 = 24, so the vertex holds 100 - 24 = 76.
        EXPECT_NEAR(r.y, 100.0 - w.y, 1e-4); // device orientation
        EXPECT_NEAR(r.z, w.z, 1e-6);
        EXPECT_EQ(r.edgeFlag, 0);
        // Compares addresses: the vertex's current colour has to point at its own front colour.
        EXPECT_EQ(r.color, r.frontColor);
        EXPECT_FLOAT_EQ(r.frontColor[0], 0.25f);
        // The request has no secondary colour, so this alpha of 1 is a default rather than a value
        // sent.
        EXPECT_FLOAT_EQ(r.frontSecondaryColor[3], 1.0f);
        // Two components were sent, so the missing two must read 0 and 1. The 1 cannot come from
        // the builder, whose unset texture values are 0.
        EXPECT_EQ(std::vector<float>(r.texCoords[0], r.texCoords[0] + 4), (std::vector<float>{2, 3, 0, 1}));
        EXPECT_EQ(std::vector<float>(f.gc->rasterClipPos, f.gc->rasterClipPos + 4),
                  (std::vector<float>{0.5f, -0.25f, 0.5f, 1.0f}));
        EXPECT_FLOAT_EQ(f.gc->pixel.raster.window[0], r.x);
        EXPECT_FLOAT_EQ(f.gc->pixel.raster.window[1], r.y);
        EXPECT_FLOAT_EQ(f.gc->pixel.raster.color[0], 0.25f);
        EXPECT_FALSE(f.gc->select.hitPending);
    }
    // After a visible position, a clipped one is invalid and the vertex is
    // kept (the device still holds the earlier draw's vertices).
    {
        SwModeFixture f(gl::GL_SELECT);
        __glInitRasterVertex(f.gc.get());
        f.Pick();
        f.Add(0.0f, 0.0f);
        f.b.Fill(f.gc.get());
        ASSERT_TRUE(__glSwTakeDrawRequest(f.gc.get()));
        __glSwDrawRasterPosVertex(f.gc.get());
        ASSERT_TRUE(f.gc->pixel.raster.valid);
        // The visible position above may have left a hit pending; clearing it makes the last check
        // speak for the clipped position alone.
        f.gc->select.hitPending = 0;
        // The copy has vectors of its own, so filling it points the request at new storage and
        // leaves the first builder's output as it was. With x at 2 and w 1 the single vertex gets
        // outcode 0x2.
        gl_sw_request::Builder clipped = f.b;
        clipped.vertices[0].clip[0] = 2.0f;
        clipped.Fill(f.gc.get());
        ASSERT_TRUE(__glSwTakeDrawRequest(f.gc.get()));
        __glSwDrawRasterPosVertex(f.gc.get());
        EXPECT_FALSE(f.gc->pixel.raster.valid);
        // 32 is the x of the earlier, visible position; the clipped vertex would have given 96.
        EXPECT_EQ(f.gc->rasterVertex.x, 32.0f);
        EXPECT_FALSE(f.gc->select.hitPending);
    }
    // In selection a visible position is a hit at its depth.
    {
        SwModeFixture f(gl::GL_SELECT);
        __glInitRasterVertex(f.gc.get());
        f.Add(0.0f, 0.0f, 0.5f);
        f.Pick();
        f.b.Fill(f.gc.get());
        ASSERT_TRUE(__glSwTakeDrawRequest(f.gc.get()));
        __glSwDrawRasterPosVertex(f.gc.get());
        EXPECT_TRUE(f.gc->select.hitPending);
        EXPECT_FLOAT_EQ(f.gc->select.minZ, 0.75f);
    }
}

// Pixel fragments are textured with the raster position's coordinates
// divided by q, and the raster position keeps them: twice the same.
std::vector<std::vector<float>> g_swPixelTex;
// Stands in for unit 1's texture procedure. It logs the coordinates and unit it is given, and
// copies s into green so that the fragment recorder can tell whether the texture result reached
// the fragment. The logs are globals because a plain function pointer cannot carry test state.
void SwRecordTexture(__GlContext *, float *color, const float *, const float *stq, float, uint32_t unit)
{
    g_swPixelTex.push_back({stq[0], stq[1], stq[2], float(unit)});
    color[1] = stq[0];
}
std::vector<float> g_swPixelGreen;
void SwRecordPixelFragment(__GlContext *, __GlSwBuffer *, __GlSwFragment *f)
{
    g_swPixelGreen.push_back(f->color[1]);
}

TEST(SwPixelFragments, TexturedWithTheRasterPositionsCoordinates)
{
    SwModeFixture f(gl::GL_RENDER);
    __glInitRasterVertex(f.gc.get());
    float *t = f.gc->rasterVertex.texCoords[1];
    // With q at 2 the divided coordinates are 0.5, 1 and 1.5, each different from the stored ones.
    t[0] = 1.0f, t[1] = 2.0f, t[2] = 3.0f, t[3] = 2.0f;
    f.device->enables = 0x8;
    // Bit 1 turns on unit 1, the same index as the coordinates above and the procedure below.
    f.gc->enables.enabledTextureUnits = 0x2;
    f.device->textureProcs[1] = SwRecordTexture;
    f.device->processFragment = SwRecordPixelFragment;
    g_swPixelTex.clear();
    g_swPixelGreen.clear();
    // Runs twice because a divide done in place would pass the first time and then hand out s as
    // 0.25 the second time.
    for (int i = 0; i < 2; i++) {
        __GlSwFragment frag = {};
        __glSwStorePixelFragment(f.gc.get(), nullptr, &frag);
    }
    // The last value is the unit number, not q.
    const std::vector<float> once = {0.5f, 1.0f, 1.5f, 1.0f};
    EXPECT_EQ(g_swPixelTex, (std::vector<std::vector<float>>{once, once}));
    EXPECT_EQ(g_swPixelGreen, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(t[3], 2.0f);
}

} // namespace
