// The evaluators in a current context, through the entry stubs. What an
// evaluation issues is seen in two ways: the attribute calls themselves,
// taken by recording entries put into the outside table (a recording
// glBegin keeps that table in force), and the batches that reach the draw
// path when the real entries stay. Values are compared with Bezier curves
// and patches evaluated here by de Casteljau's construction in double
// precision; a patch drawn by the engine is compared with the pixels its
// quads cover under GL's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/tests/first_triangles_scene.h"
#include "vertex/evaluators/tests/bicubic_patch_scene.h"
#include "wgl/wgl_layer.h"

namespace simdxgk
{
// Declared here by hand, so the signature has to stay the same as that of the definition it links
// to.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_evaluators_test
{

using namespace gl;

// The cast goes through void * to reach a typed function pointer. Nothing checks that F is the
// signature of the slot's entry, so each caller has to get it right.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// The signature is built from the types of the arguments as passed, with no conversion to what the
// entry takes. Literals must therefore have the exact type: Call(kGlSlotMapGrid1d, 5, 0.0, 1.0)
// calls through void(int, double, double), while 0.0f in its place would pass floats to an entry
// that reads doubles.
template <typename... A> void Call(uint32_t slot, A... args)
{
    Stub<void(WINAPI *)(A...)>(slot)(args...);
}
// Reading the error also clears it, so a test that checks one call's error starts the next call
// with none pending.
uint32_t GetError()
{
    return Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)();
}
void Enable(uint32_t cap)
{
    Call(kGlSlotEnable, cap);
}
void Disable(uint32_t cap)
{
    Call(kGlSlotDisable, cap);
}
void Map1f(uint32_t target, float u1, float u2, int32_t stride, int32_t order, const float *p)
{
    Call(kGlSlotMap1f, target, u1, u2, stride, order, p);
}
void Map2f(uint32_t target, float u1, float u2, int32_t us, int32_t uo, float v1, float v2, int32_t vs, int32_t vo,
           const float *p)
{
    Call(kGlSlotMap2f, target, u1, u2, us, uo, v1, v2, vs, vo, p);
}
void Map2d(uint32_t target, double u1, double u2, int32_t us, int32_t uo, double v1, double v2, int32_t vs,
           int32_t vo, const double *p)
{
    Call(kGlSlotMap2d, target, u1, u2, us, uo, v1, v2, vs, vo, p);
}
void EvalMesh2(uint32_t mode, int32_t i1, int32_t i2, int32_t j1, int32_t j2)
{
    Call(kGlSlotEvalMesh2, mode, i1, i2, j1, j2);
}
void MapGrid2f(int32_t un, float u1, float u2, int32_t vn, float v1, float v2)
{
    Call(kGlSlotMapGrid2f, un, u1, u2, vn, v1, v2);
}

// ---- The calls an evaluation issued ----------------------------------------------

struct Issued {
    // The entry that was called; it tells how many values v holds, which is none for glBegin and
    // glEnd.
    uint32_t slot;
    uint32_t mode; // glBegin's
    std::vector<float> v;
};
// The calls in the order they arrived. Tests clear it before an evaluation whose calls they want
// to see alone.
std::vector<Issued> g_issued;

// The entry receives a bare pointer, so the slot and the number of values come from the template
// arguments. The values are copied, as the caller's storage may hold another point by the time the
// test looks.
template <uint32_t Slot, uint32_t N> void WINAPI RecordVector(const float *v)
{
    g_issued.push_back({Slot, 0, std::vector<float>(v, v + N)});
}
// Nothing is passed on to the real glBegin, so the context never enters a primitive and glGetError
// can be called straight after a recorded mesh.
void WINAPI RecordBegin(uint32_t mode)
{
    g_issued.push_back({kGlSlotBegin, mode, {}});
}
void WINAPI RecordEnd()
{
    g_issued.push_back({kGlSlotEnd, 0, {}});
}

// Takes the function as a template argument, which fixes its exact type before the cast to the
// table's common entry type.
template <auto Entry> __GlProc Proc()
{
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(Entry));
}
// The entries that an evaluation may issue to, built once on first use. A slot that isn't listed
// keeps its real entry while recording, and calls to it leave no trace in g_issued.
const std::vector<std::pair<uint32_t, __GlProc>> &Recorders()
{
    static const std::vector<std::pair<uint32_t, __GlProc>> r = {
        {kGlSlotBegin, Proc<&RecordBegin>()},
        {kGlSlotEnd, Proc<&RecordEnd>()},
        {kGlSlotColor4fv, Proc<&RecordVector<kGlSlotColor4fv, 4>>()},
        {kGlSlotTexCoord1fv, Proc<&RecordVector<kGlSlotTexCoord1fv, 1>>()},
        {kGlSlotTexCoord2fv, Proc<&RecordVector<kGlSlotTexCoord2fv, 2>>()},
        {kGlSlotTexCoord3fv, Proc<&RecordVector<kGlSlotTexCoord3fv, 3>>()},
        {kGlSlotTexCoord4fv, Proc<&RecordVector<kGlSlotTexCoord4fv, 4>>()},
        {kGlSlotNormal3fv, Proc<&RecordVector<kGlSlotNormal3fv, 3>>()},
        {kGlSlotVertex3fv, Proc<&RecordVector<kGlSlotVertex3fv, 3>>()},
        {kGlSlotVertex4fv, Proc<&RecordVector<kGlSlotVertex4fv, 4>>()},
    };
    return r;
}

// One issued vertex: the attribute calls before it (slot to values) and the
// vertex call's slot and values.
struct IssuedVertex {
    // Keyed by slot, so a second call to the same slot before the vertex replaces the first, as it
    // would for the current value in GL. The order among different attribute calls isn't kept.
    std::map<uint32_t, std::vector<float>> attribs;
    uint32_t slot = 0;
    std::vector<float> position;
    // Floats are compared exactly, without a tolerance: the tests that use this expect the same
    // arithmetic on both sides, not merely close results.
    bool operator==(const IssuedVertex &o) const
    {
        return attribs == o.attribs && slot == o.slot && position == o.position;
    }
};
struct IssuedPrimitive {
    uint32_t mode;
    std::vector<IssuedVertex> vertices;
    bool operator==(const IssuedPrimitive &o) const { return mode == o.mode && vertices == o.vertices; }
};
// Found by GoogleTest through the argument's namespace when a comparison fails. It prints
// positions only, so two primitives that print alike may still differ in their attributes or in
// the vertex slot.
void PrintTo(const IssuedPrimitive &p, std::ostream *os)
{
    *os << "mode " << p.mode << ":";
    for (const IssuedVertex &v : p.vertices) {
        *os << " (";
        for (float f : v.position)
            *os << f << " ";
        *os << ")";
    }
}
// Lies outside the range of glBegin's modes, 0 to 9, so it can't be mistaken for a recorded
// primitive.
constexpr uint32_t kOutside = 0xFFFF; // calls made outside glBegin/glEnd

// The calls grouped into primitives and vertices (attribute calls after
// the last vertex are dropped, as a vertex never came).
std::vector<IssuedPrimitive> Primitives(const std::vector<Issued> &calls)
{
    std::vector<IssuedPrimitive> out;
    // Survives glBegin and glEnd: an attribute issued before glBegin is counted to the first
    // vertex after it.
    IssuedVertex pending;
    bool open = false;
    for (const Issued &c : calls) {
        if (c.slot == kGlSlotBegin) {
            out.push_back({c.mode, {}});
            open = true;
        } else if (c.slot == kGlSlotEnd) {
            // The next vertex without a glBegin starts a new group. Two points evaluated in a row
            // after a mesh thus share one kOutside primitive, and points before and after a mesh
            // fall into two.
            open = false;
        } else if (c.slot == kGlSlotVertex3fv || c.slot == kGlSlotVertex4fv) {
            // A vertex call with no primitive open. Opening the kOutside group here lets the
            // vertices that follow join it until the next glBegin or glEnd.
            if (!open) {
                out.push_back({kOutside, {}});
                open = true;
            }
            pending.slot = c.slot;
            pending.position = c.v;
            out.back().vertices.push_back(pending);
            // Each vertex carries only the calls made since the vertex before it; values aren't
            // inherited. An evaluation that leaves out an attribute for one point therefore shows
            // up as a difference.
            pending = IssuedVertex();
        } else {
            pending.attribs[c.slot] = c.v;
        }
    }
    return out;
}

// ---- de Casteljau in double ---------------------------------------------------------

// A curve of n points of k components at t.
std::vector<double> Casteljau(std::vector<std::vector<double>> p, double t)
{
    // Each level replaces n points by n - 1 blends of neighbours, in place: p[i] is written before
    // p[i + 1] changes, so the blend reads old values. Scalars 0, 1, 4 at t = 0.5 become 0.5, 2.5
    // and then 1.5. One point is returned as it is, and t outside [0, 1] extrapolates. At least
    // one point is required.
    for (size_t level = p.size(); level > 1; level--)
        for (size_t i = 0; i + 1 < level; i++)
            for (size_t c = 0; c < p[i].size(); c++)
                p[i][c] = (1 - t) * p[i][c] + t * p[i + 1][c];
    // The points were passed by value, so the caller's control points are unchanged and can be
    // used for the next t.
    return p[0];
}
// A patch of uOrder x vOrder points (point (i, j) at (i x vOrder + j) x k)
// at (s, t): each row in v first, then the rows' points in u.
std::vector<double> Casteljau2(const std::vector<double> &points, int uOrder, int vOrder, int k, double s, double t)
{
    // Holds one point per u index: the row of vOrder points reduced to its value at t. These
    // uOrder points are then the control points of a curve in u.
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < uOrder; i++) {
        std::vector<std::vector<double>> row;
        // Cuts out the k components of point (i, j). With vOrder = 3 and k = 4, point (2, 1)
        // begins at (2 * 3 + 1) * 4 = 28.
        for (int j = 0; j < vOrder; j++)
            row.emplace_back(points.begin() + (i * vOrder + j) * k, points.begin() + (i * vOrder + j + 1) * k);
        rows.push_back(Casteljau(row, t));
    }
    return Casteljau(rows, s);
}

// ---- Fixtures -----------------------------------------------------------------------

class GlEvaluators : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("EvaluatorWindow");
        // A fatal assertion inside a called function only leaves that function, so the failure has
        // to be asked for here before gc_ is used.
        if (HasFatalFailure())
            return;
        // Written directly, so that an error left from opening the window isn't blamed on the
        // first call of a test.
        gc_->error = 0;
        g_issued.clear();
    }
    void TearDown() override
    {
        // The original entries go back while the context and its table still exist; closing the
        // window context first would leave nothing to restore them into.
        StopRecording();
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // The recording entries go into the outside table (the one in force).
    void StartRecording()
    {
        // Entries are replaced in tableA, so the recording works only if that is the table calls
        // are dispatched through. Being a fatal assertion, it stops before any entry is changed.
        ASSERT_EQ(__glCurrentDispatch(gc_), gc_->tableA.entries);
        for (const auto &[slot, proc] : Recorders()) {
            // The real entry is kept for StopRecording. Recording must not be started twice
            // without a stop between, or the recorders would be saved here as the originals.
            saved_[slot] = gc_->tableA.entries[slot];
            gc_->tableA.entries[slot] = proc;
        }
        g_issued.clear();
    }
    // May be called at any time: with nothing saved it does nothing, so a test can stop recording
    // itself and TearDown can stop it again.
    void StopRecording()
    {
        for (const auto &[slot, proc] : saved_)
            gc_->tableA.entries[slot] = proc;
        saved_.clear();
    }
    // The replaced entries of the outside table by slot; empty whenever no recording is on.
    std::map<uint32_t, __GlProc> saved_;
};

// ---- Values against de Casteljau --------------------------------------------------

// Curves and patches of orders 1 to 40 (the context's limit raised to 40),
// the points at strides wider than their components, evaluated across and
// beyond their domains, single and double precision entry points.
TEST_F(GlEvaluators, CurvesAndPatchesMatchDeCasteljauInDouble)
{
    // Has to be raised before the first map, since orders above the context's own limit are
    // refused with GL_INVALID_VALUE.
    gc_->limits.maxEvalOrder = 40;
    // A fixed seed, so a failure can be repeated with the same points.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    StartRecording();
    // The vertex map is the only one enabled, so each glEvalCoord1f is expected to issue exactly
    // one call.
    Enable(GL_MAP1_VERTEX_4);
    for (const int order : {1, 2, 4, 20, 40}) {
        SCOPED_TRACE(order);
        constexpr int kStride = 5;
        // The fifth float of each stride is padding of 99, far outside the points' range of [-1,
        // 1]. Stepping by the wrong stride brings it into the curve and throws the result well
        // past the tolerance.
        std::vector<float> points(size_t(order) * kStride, 99.0f);
        std::vector<std::vector<double>> curve(static_cast<size_t>(order));
        for (int i = 0; i < order; i++)
            for (int c = 0; c < 4; c++) {
                points[size_t(i) * kStride + c] = float(value(rng));
                // Takes the value back from the float array, so both sides start from the same
                // rounded point and the difference measures the evaluation alone.
                curve[size_t(i)].push_back(points[size_t(i) * kStride + c]);
            }
        Map1f(GL_MAP1_VERTEX_4, 0.5f, 2.5f, kStride, order, points.data());
        ASSERT_EQ(GetError(), 0u);
        // The domain is [0.5, 2.5], and 2.75 lies beyond it: t = (2.75 - 0.5) / 2 = 1.125.
        // Evaluation isn't clamped to the domain, so the reference extrapolates too.
        for (const float u : {0.5f, 0.9f, 1.5f, 2.25f, 2.5f, 2.75f}) {
            g_issued.clear();
            Call(kGlSlotEvalCoord1f, u);
            ASSERT_EQ(g_issued.size(), 1u);
            ASSERT_EQ(g_issued[0].slot, uint32_t(kGlSlotVertex4fv));
            const std::vector<double> want = Casteljau(curve, (double(u) - 0.5) / 2.0);
            // The tolerance grows with the value because of the point beyond the domain. At t =
            // 1.125 the sizes of the weights of order 40 add up to (1.125 + 0.125)^39, about 6000,
            // so results can be far larger than the control points. Below 1 the tolerance stays
            // absolute.
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(g_issued[0].v[size_t(c)], want[size_t(c)], 2e-5 * std::max(1.0, std::fabs(want[size_t(c)])))
                    << "u " << u << " c " << c;
        }
    }
    Disable(GL_MAP1_VERTEX_4);

    Enable(GL_MAP2_VERTEX_3);
    // Unequal orders are given both ways round, so swapped u and v would show. Order 1 in one or
    // both directions is the case with nothing to blend.
    const int orders[][2] = {{1, 1}, {2, 4}, {4, 2}, {4, 20}, {20, 40}, {40, 40}, {40, 1}};
    for (const auto &o : orders) {
        const int uOrder = o[0], vOrder = o[1];
        SCOPED_TRACE(testing::Message() << uOrder << " x " << vOrder);
        // The caller's layout: v fastest at stride 4, u at stride 4 x vOrder + 1.
        const int vStride = 4, uStride = vStride * vOrder + 1;
        // For 2 x 4 the u stride is 17 and the array holds 34 values; point (1, 3) begins at 17 +
        // 12 = 29. The gaps hold 99, and packed gets the same points without gaps, as Casteljau2
        // wants them.
        std::vector<double> given(size_t(uOrder) * uStride, 99.0), packed;
        for (int i = 0; i < uOrder; i++)
            for (int j = 0; j < vOrder; j++)
                for (int c = 0; c < 3; c++) {
                    // Rounded to single precision first, so the conversion of the double map to
                    // floats loses nothing and the reference uses the very values that are stored.
                    const double x = double(float(value(rng)));
                    given[size_t(i * uStride + j * vStride + c)] = x;
                    packed.push_back(x);
                }
        Map2d(GL_MAP2_VERTEX_3, -1.0, 1.0, uStride, uOrder, 2.0, 3.0, vStride, vOrder, given.data());
        ASSERT_EQ(GetError(), 0u);
        for (const float u : {-1.0f, -0.3f, 0.4f, 1.0f})
            for (const float v : {2.0f, 2.6f, 3.0f}) {
                g_issued.clear();
                Call(kGlSlotEvalCoord2f, u, v);
                ASSERT_EQ(g_issued.size(), 1u);
                ASSERT_EQ(g_issued[0].slot, uint32_t(kGlSlotVertex3fv));
                // Maps the domains [-1, 1] and [2, 3] onto [0, 1]: u = 0.4 gives s = 0.7 and v =
                // 2.6 gives t = 0.6.
                const std::vector<double> want =
                    Casteljau2(packed, uOrder, vOrder, 3, (double(u) + 1.0) / 2.0, double(v) - 2.0);
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(g_issued[0].v[size_t(c)], want[size_t(c)], 2e-5) << u << ", " << v << " c " << c;
            }
    }
}

// The unit normal of the surface from the partials: a plane's everywhere,
// and an octant of the unit sphere made as a rational biquadratic patch of
// four-component points (the normal needs the homogeneous correction; its
// direction is the point's, inward for this parameterisation).
TEST_F(GlEvaluators, AutomaticNormalsOfAPlaneAndASpherePatch)
{
    StartRecording();
    Enable(GL_AUTO_NORMAL);
    Enable(GL_MAP2_VERTEX_3);
    // The plane o + u a + v b of a bilinear patch over [0, 1] x [0, 1].
    const double o[3] = {0.5, -1, 2}, a[3] = {2, 1, 0.5}, b[3] = {-0.5, 1.5, 1};
    // The four corners o, o + b, o + a and o + a + b, v fastest. Because the patch is bilinear
    // with a parallelogram for its corners, its partials are a and b at every point.
    float plane[12];
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
            for (int c = 0; c < 3; c++)
                plane[(i * 2 + j) * 3 + c] = float(o[c] + i * a[c] + j * b[c]);
    Map2f(GL_MAP2_VERTEX_3, 0, 1, 6, 2, 0, 1, 3, 2, plane);
    // The partial in u crossed with the partial in v, in that order: the reverse would flip the
    // sign. Here a x b = (0.25, -2.25, 3.5) before it is scaled to unit length.
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double &x : n)
        x /= length;
    for (const float u : {0.0f, 0.3f, 1.0f})
        for (const float v : {0.0f, 0.8f}) {
            g_issued.clear();
            Call(kGlSlotEvalCoord2f, u, v);
            const std::vector<IssuedPrimitive> p = Primitives(g_issued);
            ASSERT_EQ(p.size(), 1u);
            ASSERT_EQ(p[0].vertices.size(), 1u);
            // Uses at(), which throws if no normal was issued before the vertex, so a missing
            // normal fails the test instead of reading as an empty vector.
            const std::vector<float> &normal = p[0].vertices[0].attribs.at(kGlSlotNormal3fv);
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(normal[size_t(c)], n[c], 1e-6) << u << ", " << v;
        }
    Disable(GL_MAP2_VERTEX_3);

    // The profile (r, z) from the equator to the pole and the turn (x, y)
    // from the x axis to the y axis, both quarter circles of weights
    // 1, 1/sqrt 2, 1.
    const double w = std::sqrt(0.5);
    // Plain coordinates, not yet multiplied by their weight. The middle point (1, 1) is where the
    // tangents at the two ends of the quarter circle meet.
    const double profile[3][3] = {{1, 0, 1}, {1, 1, w}, {0, 1, 1}}; // r, z, weight
    const double turn[3][3] = {{1, 0, 1}, {1, 1, w}, {0, 1, 1}};    // x, y, weight
    float sphere[3 * 3 * 4];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // The weights of the two arcs multiply, and GL expects the coordinates already
            // multiplied by the result. The middle point has weight 0.5 and becomes (0.5, 0.5,
            // 0.5, 0.5), which is (1, 1, 1) after division.
            const double weight = profile[i][2] * turn[j][2];
            float *p = sphere + (i * 3 + j) * 4;
            p[0] = float(weight * profile[i][0] * turn[j][0]);
            p[1] = float(weight * profile[i][0] * turn[j][1]);
            p[2] = float(weight * profile[i][1]);
            p[3] = float(weight);
        }
    Map2f(GL_MAP2_VERTEX_4, 0, 1, 12, 3, 0, 1, 4, 3, sphere);
    // The three-component vertex map was disabled above, so the four-component one is the only
    // source of vertices from here on.
    Enable(GL_MAP2_VERTEX_4);
    ASSERT_EQ(GetError(), 0u);
    // u stops short of 1. There the whole edge shrinks to the pole, the partial in v is zero and
    // the cross product gives no direction to compare with.
    for (const float u : {0.0f, 0.25f, 0.5f, 0.8f})
        for (const float v : {0.0f, 0.3f, 0.6f, 1.0f}) {
            g_issued.clear();
            Call(kGlSlotEvalCoord2f, u, v);
            const std::vector<IssuedPrimitive> p = Primitives(g_issued);
            ASSERT_EQ(p.size(), 1u);
            ASSERT_EQ(p[0].vertices.size(), 1u);
            const IssuedVertex &vertex = p[0].vertices[0];
            ASSERT_EQ(vertex.slot, uint32_t(kGlSlotVertex4fv));
            double point[3];
            // The evaluated vertex is homogeneous; the point on the sphere appears only after
            // division by w. Its distance from the origin is then 1, which is checked before the
            // normal.
            for (int c = 0; c < 3; c++)
                point[c] = vertex.position[size_t(c)] / vertex.position[3];
            EXPECT_NEAR(std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]), 1.0, 1e-5);
            const std::vector<float> &normal = vertex.attribs.at(kGlSlotNormal3fv);
            // The normal points inward. At u = v = 0 the point is (1, 0, 0), u leads towards +z
            // and v towards +y, and z x y = -x.
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(normal[size_t(c)], -point[c], 1e-4) << u << ", " << v << " c " << c;
        }
}

// A fresh context: every map of order 1 over [0, 1] holding its default
// point, both grids [0, 1] with count 1.
TEST_F(GlEvaluators, AFreshContextEvaluatesTheDefaults)
{
    // Filled with -1, which is none of the expected answers, so a query that writes nothing can't
    // pass.
    int32_t order[2] = {-1, -1}, domain[4] = {-1, -1, -1, -1};
    Call(kGlSlotGetMapiv, GL_MAP1_VERTEX_3, GL_ORDER, order);
    Call(kGlSlotGetMapiv, GL_MAP1_VERTEX_3, GL_DOMAIN, domain);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(domain[0], 0);
    EXPECT_EQ(domain[1], 1);
    Call(kGlSlotGetMapiv, GL_MAP2_NORMAL, GL_ORDER, order);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 1);
    int32_t segments[2] = {};
    float gridDomain[4] = {};
    Call(kGlSlotGetIntegerv, GL_MAP2_GRID_SEGMENTS, segments);
    Call(kGlSlotGetFloatv, GL_MAP2_GRID_DOMAIN, gridDomain);
    EXPECT_EQ(segments[0], 1);
    EXPECT_EQ(segments[1], 1);
    EXPECT_EQ(std::vector<float>(gridDomain, gridDomain + 4), (std::vector<float>{0, 1, 0, 1}));
    // Each target's default point, in both groups.
    const std::vector<std::vector<float>> defaults = {{1, 1, 1, 1}, {1},          {0, 0, 1},
                                                      {0},          {0, 0},       {0, 0, 0},
                                                      {0, 0, 0, 1}, {0, 0, 0},    {0, 0, 0, 1}};
    // n walks the nine targets of each group in the order of their numbers: colour, index, normal,
    // the four texture maps and the two vertex maps. Both groups use the same defaults.
    for (uint32_t n = 0; n < 9; n++)
        for (const uint32_t base : {GL_MAP1_COLOR_4, GL_MAP2_COLOR_4}) {
            // No default contains -7, so a component that the query leaves unwritten is noticed.
            float coeff[4] = {-7, -7, -7, -7};
            Call(kGlSlotGetMapfv, base + n, GL_COEFF, coeff);
            EXPECT_EQ(std::vector<float>(coeff, coeff + defaults[n].size()), defaults[n]) << std::hex << base + n;
        }
    ASSERT_EQ(GetError(), 0u);

    StartRecording();
    Enable(GL_MAP2_VERTEX_4);
    // v = 2.5 is outside the domain, as is u = -4 below. A map of order 1 has a single point, so
    // the result is that point whatever the parameters are.
    Call(kGlSlotEvalCoord2f, 0.3f, 2.5f);
    Disable(GL_MAP2_VERTEX_4);
    Enable(GL_MAP1_COLOR_4);
    Enable(GL_MAP1_VERTEX_3);
    Call(kGlSlotEvalCoord1f, -4.0f);
    // One call comes from the two-dimensional evaluation and two from the one-dimensional one. The
    // vertex must come last, since the colour only applies to vertices issued after it.
    ASSERT_EQ(g_issued.size(), 3u);
    EXPECT_EQ(g_issued[0].slot, uint32_t(kGlSlotVertex4fv));
    EXPECT_EQ(g_issued[0].v, (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(g_issued[1].slot, uint32_t(kGlSlotColor4fv));
    EXPECT_EQ(g_issued[1].v, (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(g_issued[2].slot, uint32_t(kGlSlotVertex3fv));
    EXPECT_EQ(g_issued[2].v, (std::vector<float>{0, 0, 0}));
}

// Each erroneous call reports its error and leaves the map it names as it
// was; calls inside glBegin/glEnd are refused before anything else.
TEST_F(GlEvaluators, ErroneousCallsReportAndLeaveTheMapsAlone)
{
    const float p1[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float p2[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Both maps get values that differ from the defaults and from the zeros the erroneous calls
    // offer, so any part of a refused call that gets stored changes the snapshot.
    Map1f(GL_MAP1_VERTEX_3, 0.0f, 2.0f, 3, 3, p1);
    Map2f(GL_MAP2_VERTEX_3, 0.0f, 1.0f, 6, 2, 1.0f, 3.0f, 3, 2, p2);
    ASSERT_EQ(GetError(), 0u);
    // Everything that can be read back of the two maps, as 30 floats: 9 and 12 coefficients, then
    // the domains at 21 and 23 and the orders at 27 and 28. The offsets depend on the orders 3 and
    // 2 x 2 set above; a map of higher order would write past its part.
    auto snapshot = [] {
        std::vector<float> s(9 + 12 + 2 + 4 + 1 + 2);
        Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_COEFF, s.data());
        Call(kGlSlotGetMapfv, GL_MAP2_VERTEX_3, GL_COEFF, s.data() + 9);
        Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_DOMAIN, s.data() + 21);
        Call(kGlSlotGetMapfv, GL_MAP2_VERTEX_3, GL_DOMAIN, s.data() + 23);
        Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_ORDER, s.data() + 27);
        Call(kGlSlotGetMapfv, GL_MAP2_VERTEX_3, GL_ORDER, s.data() + 28);
        return s;
    };
    const std::vector<float> before = snapshot();
    // Room for 41 points of four components, so even the orders that must be refused name memory
    // that exists.
    const float big[41 * 4] = {};
    // Wraps a call in glBegin and glEnd. The call is copied into the returned function because the
    // parameter is gone by the time a case runs. glEnd has to come before the error is read, as
    // glGetError between the two is an error itself.
    auto inside = [](const std::function<void()> &call) {
        return [call] {
            Call(kGlSlotBegin, GL_TRIANGLES);
            call();
            Call(kGlSlotEnd);
        };
    };
    struct Case {
        const char *name;
        std::function<void()> call;
        uint32_t error;
    };
    // Each case is meant to break one rule. The two that reach past the address space do so by
    // stride: 0x7FFFFFFF floats are almost 8 GiB, and 0x40000000 floats are exactly 4 GiB, which
    // becomes 0 in 32-bit arithmetic, so a size computed in 32 bits would look harmless.
    const Case cases[] = {
        {"map 1 of order 0", [&] { Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 0, big); }, ::GL_INVALID_VALUE},
        {"map 1 above the limit", [&] { Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 31, big); }, ::GL_INVALID_VALUE},
        {"map 1 of an empty domain", [&] { Map1f(GL_MAP1_VERTEX_3, 0.5f, 0.5f, 3, 2, big); }, ::GL_INVALID_VALUE},
        {"map 1 stride below k", [&] { Map1f(GL_MAP1_VERTEX_3, 0, 1, 2, 2, big); }, ::GL_INVALID_VALUE},
        {"map 1 target 0x0D99", [&] { Map1f(0x0D99, 0, 1, 4, 2, big); }, ::GL_INVALID_ENUM},
        {"map 1 of a map 2 target", [&] { Map1f(GL_MAP2_VERTEX_3, 0, 1, 3, 2, big); }, ::GL_INVALID_ENUM},
        {"map 1 reaching past the address space",
         [&] { Map1f(GL_MAP1_VERTEX_3, 0, 1, 0x7FFFFFFF, 2, big); }, ::GL_INVALID_VALUE},
        {"map 2 u order 0", [&] { Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 0, 0, 1, 3, 2, big); }, ::GL_INVALID_VALUE},
        {"map 2 v order above the limit", [&] { Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 2, 0, 1, 3, 31, big); },
         ::GL_INVALID_VALUE},
        {"map 2 u1 = u2", [&] { Map2f(GL_MAP2_VERTEX_3, 1, 1, 6, 2, 0, 1, 3, 2, big); }, ::GL_INVALID_VALUE},
        {"map 2 v1 = v2", [&] { Map2f(GL_MAP2_VERTEX_3, 0, 1, 6, 2, 2, 2, 3, 2, big); }, ::GL_INVALID_VALUE},
        {"map 2 u stride below k", [&] { Map2f(GL_MAP2_VERTEX_3, 0, 1, 2, 2, 0, 1, 3, 2, big); }, ::GL_INVALID_VALUE},
        {"map 2 v stride below k", [&] { Map2f(GL_MAP2_VERTEX_3, 0, 1, 6, 2, 0, 1, 2, 2, big); }, ::GL_INVALID_VALUE},
        {"map 2 target 0x0DB9", [&] { Map2f(0x0DB9, 0, 1, 6, 2, 0, 1, 3, 2, big); }, ::GL_INVALID_ENUM},
        {"map 2 of a map 1 target", [&] { Map2f(GL_MAP1_VERTEX_3, 0, 1, 6, 2, 0, 1, 3, 2, big); }, ::GL_INVALID_ENUM},
        {"map 2 reaching past the address space",
         [&] { Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 2, 0, 1, 0x40000000, 3, big); }, ::GL_INVALID_VALUE},
        {"mesh 1 GL_FILL", [] { Call(kGlSlotEvalMesh1, GL_FILL, 0, 1); }, ::GL_INVALID_ENUM},
        {"mesh 2 of another mode", [] { EvalMesh2(0x1B03, 0, 1, 0, 1); }, ::GL_INVALID_ENUM},
        {"get map of a texture target",
         [&] {
             float v[4];
             Call(kGlSlotGetMapfv, GL_TEXTURE_2D, GL_ORDER, v);
         },
         ::GL_INVALID_ENUM},
        {"get map of another query",
         [&] {
             float v[4];
             Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, 0x0A03u, v);
         },
         ::GL_INVALID_ENUM},
        {"map 1 inside glBegin/glEnd", inside([&] { Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, big); }),
         ::GL_INVALID_OPERATION},
        {"map 2 inside glBegin/glEnd", inside([&] { Map2f(GL_MAP2_VERTEX_3, 0, 1, 6, 2, 0, 1, 3, 2, big); }),
         ::GL_INVALID_OPERATION},
        {"grid 1f inside glBegin/glEnd", inside([] { Call(kGlSlotMapGrid1f, 5, 0.0f, 1.0f); }),
         ::GL_INVALID_OPERATION},
        {"grid 1d inside glBegin/glEnd", inside([] { Call(kGlSlotMapGrid1d, 5, 0.0, 1.0); }), ::GL_INVALID_OPERATION},
        {"grid 2d inside glBegin/glEnd", inside([] { Call(kGlSlotMapGrid2d, 5, 0.0, 1.0, 5, 0.0, 1.0); }),
         ::GL_INVALID_OPERATION},
        {"mesh 1 inside glBegin/glEnd", inside([] { Call(kGlSlotEvalMesh1, GL_POINT, 0, 1); }),
         ::GL_INVALID_OPERATION},
        {"mesh 2 inside glBegin/glEnd", inside([] { EvalMesh2(GL_FILL, 0, 1, 0, 1); }), ::GL_INVALID_OPERATION},
        {"get map inside glBegin/glEnd",
         inside([] {
             float v[2];
             Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_ORDER, v);
         }),
         ::GL_INVALID_OPERATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        // Reading the error clears it before the snapshot's queries run and before the next case
        // starts.
        EXPECT_EQ(GetError(), c.error);
        EXPECT_EQ(snapshot(), before);
    }
    // A limit beyond the basis arrays still stops at order 40.
    gc_->limits.maxEvalOrder = 64;
    Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 41, big);
    EXPECT_EQ(GetError(), uint32_t(::GL_INVALID_VALUE));
    // The u order is 1, so the refusal can only come from the v order: the bound of 40 is kept in
    // both directions.
    Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 1, 0, 1, 3, 41, big);
    EXPECT_EQ(GetError(), uint32_t(::GL_INVALID_VALUE));
    EXPECT_EQ(snapshot(), before);
    // Order 40 itself is accepted and reads up to float 39 * 4 + 2 = 158 of the 164. This replaces
    // the stored map, so it has to come after the last snapshot comparison.
    Map1f(GL_MAP1_VERTEX_3, 0, 1, 4, 40, big);
    EXPECT_EQ(GetError(), 0u);
    // The grids are stored as given; evaluation calls are no errors inside.
    Call(kGlSlotBegin, GL_POINTS);
    Call(kGlSlotEvalCoord1f, 0.5f);
    Call(kGlSlotEvalPoint2, 1, 1);
    Call(kGlSlotEnd);
    EXPECT_EQ(GetError(), 0u);
    Call(kGlSlotMapGrid1d, -3, 2.0, 1.0);
    // The expected count is -3 and the domain runs from 2 down to 1, so starting values of 0 can't
    // be taken for an answer.
    int32_t n = 0;
    float ends[2] = {};
    Call(kGlSlotGetIntegerv, GL_MAP1_GRID_SEGMENTS, &n);
    Call(kGlSlotGetFloatv, GL_MAP1_GRID_DOMAIN, ends);
    EXPECT_EQ(n, -3);
    EXPECT_EQ(ends[0], 2.0f);
    EXPECT_EQ(ends[1], 1.0f);
}

// The grids go onto the attribute stack with GL_EVAL_BIT (the maps do not).
TEST_F(GlEvaluators, TheEvalGroupKeepsTheGrids)
{
    // Reads both grids into nine floats: two domain ends of the first grid, four of the second,
    // then the counts n1, u and v. The expected lists below use this order.
    auto grids = [] {
        std::vector<float> v(9);
        int32_t n[3];
        Call(kGlSlotGetFloatv, GL_MAP1_GRID_DOMAIN, v.data());
        Call(kGlSlotGetFloatv, GL_MAP2_GRID_DOMAIN, v.data() + 2);
        Call(kGlSlotGetIntegerv, GL_MAP1_GRID_SEGMENTS, n);
        Call(kGlSlotGetIntegerv, GL_MAP2_GRID_SEGMENTS, n + 1);
        for (int k = 0; k < 3; k++)
            v[size_t(6 + k)] = float(n[k]);
        return v;
    };
    Call(kGlSlotMapGrid1f, 7, 0.5f, 2.0f);
    MapGrid2f(3, -1, 1, 9, 2, 4);
    const std::vector<float> before = grids();
    EXPECT_EQ(before, (std::vector<float>{0.5f, 2, -1, 1, 2, 4, 7, 3, 9}));
    const float points[] = {1, 2, 3, 4, 5, 6};
    // The second bit is the control: with a group that doesn't hold the grids pushed, the pop must
    // leave the changes in place. Without it, a stack that saved the grids for each bit would
    // pass.
    for (const uint32_t bit : {0x10000u, 0x8000u}) { // GL_EVAL_BIT, GL_HINT_BIT
        Call(kGlSlotPushAttrib, bit);
        Call(kGlSlotMapGrid1d, 2, 0.0, 1.0);
        MapGrid2f(5, 0, 1, 6, 0, 1);
        // Changed between push and pop in both rounds. The coefficients read at the end show that
        // neither pop brought the old map back.
        Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, points);
        Call(kGlSlotPopAttrib);
        EXPECT_EQ(GetError(), 0u);
        const std::vector<float> changed = {0, 1, 0, 1, 0, 1, 2, 5, 6};
        EXPECT_EQ(grids(), bit == 0x10000u ? before : changed);
        // Sets the starting grids again, as the second round ends with the changed ones.
        Call(kGlSlotMapGrid1f, 7, 0.5f, 2.0f);
        MapGrid2f(3, -1, 1, 9, 2, 4);
    }
    float coeff[6] = {};
    Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_COEFF, coeff);
    EXPECT_EQ(std::vector<float>(coeff, coeff + 6), std::vector<float>(points, points + 6));
}

// The read-back in the three types: points in storage order (single
// precision copied, doubles widened, integers converted as the state
// queries convert), orders and domains.
TEST_F(GlEvaluators, GetMapReadsBackInTheThreeTypes)
{
    // Colours of a 2 x 3 patch given at strides 13 and 4.
    std::vector<float> given(2 * 13, 99.0f), packed;
    // Each u row has 3 * 4 = 12 values and one float of padding at 99, which must not turn up in
    // the read-back. The values run from -3.3 to 13.95 in steps of 0.75, so the integer query
    // meets negative numbers and fractions.
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            for (int c = 0; c < 4; c++) {
                const float x = float(i * 12 + j * 4 + c) * 0.75f - 3.3f;
                given[size_t(i * 13 + j * 4 + c)] = x;
                packed.push_back(x);
            }
    Map2f(GL_MAP2_COLOR_4, 0.25f, 1.75f, 13, 2, -2.5f, 4.0f, 4, 3, given.data());
    ASSERT_EQ(GetError(), 0u);
    // 2 * 3 points of 4 components make 24 values in each type.
    std::vector<float> f(24);
    std::vector<double> d(24);
    std::vector<int32_t> i(24);
    Call(kGlSlotGetMapfv, GL_MAP2_COLOR_4, GL_COEFF, f.data());
    Call(kGlSlotGetMapdv, GL_MAP2_COLOR_4, GL_COEFF, d.data());
    Call(kGlSlotGetMapiv, GL_MAP2_COLOR_4, GL_COEFF, i.data());
    EXPECT_EQ(f, packed);
    for (size_t k = 0; k < 24; k++) {
        EXPECT_EQ(d[k], double(packed[k]));
        int32_t want = 0;
        // The expected integer comes from the conversion function of the state queries. The test
        // thus ties glGetMapiv to that function and doesn't spell out a rounding rule of its own.
        __glConvertQueryValues(QUERY_FLOAT, QUERY_TYPE_INT, 1, &packed[k], &want);
        EXPECT_EQ(i[k], want) << k;
    }
    float fd[4];
    double dd[4];
    int32_t id[4];
    Call(kGlSlotGetMapfv, GL_MAP2_COLOR_4, GL_DOMAIN, fd);
    Call(kGlSlotGetMapdv, GL_MAP2_COLOR_4, GL_DOMAIN, dd);
    Call(kGlSlotGetMapiv, GL_MAP2_COLOR_4, GL_DOMAIN, id);
    EXPECT_EQ(std::vector<float>(fd, fd + 4), (std::vector<float>{0.25f, 1.75f, -2.5f, 4.0f}));
    EXPECT_EQ(std::vector<double>(dd, dd + 4), (std::vector<double>{0.25, 1.75, -2.5, 4.0}));
    // A copy of the domain given above, sent through the same conversion. Ends such as 0.25, 1.75
    // and -2.5 aren't integers, so the conversion has something to do.
    const float domain[4] = {0.25f, 1.75f, -2.5f, 4.0f};
    int32_t wantDomain[4];
    __glConvertQueryValues(QUERY_FLOAT, QUERY_TYPE_INT, 4, domain, wantDomain);
    EXPECT_EQ(std::vector<int32_t>(id, id + 4), std::vector<int32_t>(wantDomain, wantDomain + 4));
    float fo[2];
    double dor[2];
    int32_t io[2];
    Call(kGlSlotGetMapfv, GL_MAP2_COLOR_4, GL_ORDER, fo);
    Call(kGlSlotGetMapdv, GL_MAP2_COLOR_4, GL_ORDER, dor);
    Call(kGlSlotGetMapiv, GL_MAP2_COLOR_4, GL_ORDER, io);
    EXPECT_EQ(fo[0], 2.0f);
    EXPECT_EQ(fo[1], 3.0f);
    EXPECT_EQ(dor[0], 2.0);
    EXPECT_EQ(dor[1], 3.0);
    EXPECT_EQ(io[0], 2);
    EXPECT_EQ(io[1], 3);
    // A one-dimensional map of doubles: converted to single precision on
    // entry, one order and two domain values written.
    const double curve[] = {0.1, 0.2, 1.0 / 3.0, 7.0, 8.0, 9.0};
    // Neither 0.1 nor 1/3 has an exact float, which makes the conversion visible: 0.1 comes back
    // as the double nearest to its float, not as 0.1.
    Call(kGlSlotMap1d, GL_MAP1_TEXTURE_COORD_3, 1.0 / 3.0, 2.0, 3, 2, curve);
    double back[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    Call(kGlSlotGetMapdv, GL_MAP1_TEXTURE_COORD_3, GL_COEFF, back);
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(back[k], double(float(curve[k])));
    // Order 2 with three components writes six values, so the seventh keeps its mark of -1.
    EXPECT_EQ(back[6], -1.0);
    // The buffer isn't cleared first: back[2] still holds the third coefficient, 1/3 rounded to
    // float, and the check below relies on that to show that a one-dimensional domain is two
    // values.
    Call(kGlSlotGetMapdv, GL_MAP1_TEXTURE_COORD_3, GL_DOMAIN, back);
    EXPECT_EQ(back[0], double(float(1.0 / 3.0)));
    EXPECT_EQ(back[1], 2.0);
    EXPECT_EQ(back[2], double(float(1.0 / 3.0))) << "only two values written";
    // No points given: the map takes zeros, as a list compiling it records.
    Map1f(GL_MAP1_TEXTURE_COORD_3, 0, 1, 3, 2, nullptr);
    // The buffer still holds values of the earlier map, so the zeros must have been written by
    // this query.
    Call(kGlSlotGetMapdv, GL_MAP1_TEXTURE_COORD_3, GL_COEFF, back);
    EXPECT_EQ(std::vector<double>(back, back + 6), std::vector<double>(6, 0.0));
    EXPECT_EQ(GetError(), 0u);
}

// Of the texture-coordinate maps only the highest enabled is evaluated.
TEST_F(GlEvaluators, OnlyTheHighestTextureMapIsEvaluated)
{
    const float two[] = {0.5f, 0.25f}, four[] = {1, 2, 3, 4};
    const float one[] = {9.0f}, three[] = {5, 6, 7};
    // Maps of order 1 are constants, so the values issued say which map was used without any
    // evaluation to follow.
    Map2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, 1, 0, 1, 2, 1, two);
    Map2f(GL_MAP2_TEXTURE_COORD_4, 0, 1, 4, 1, 0, 1, 4, 1, four);
    Map1f(GL_MAP1_TEXTURE_COORD_1, 0, 1, 1, 1, one);
    Map1f(GL_MAP1_TEXTURE_COORD_3, 0, 1, 3, 1, three);
    StartRecording();
    Enable(GL_MAP2_TEXTURE_COORD_2);
    Enable(GL_MAP2_TEXTURE_COORD_4);
    Enable(GL_MAP2_VERTEX_3);
    Call(kGlSlotEvalCoord2f, 0.5f, 0.5f);
    // One texture call and one vertex call: the lower map that is also enabled must not issue a
    // call of its own.
    ASSERT_EQ(g_issued.size(), 2u);
    EXPECT_EQ(g_issued[0].slot, uint32_t(kGlSlotTexCoord4fv));
    EXPECT_EQ(g_issued[0].v, (std::vector<float>{1, 2, 3, 4}));
    Disable(GL_MAP2_TEXTURE_COORD_4);
    g_issued.clear();
    Call(kGlSlotEvalCoord2f, 0.5f, 0.5f);
    ASSERT_EQ(g_issued.size(), 2u);
    EXPECT_EQ(g_issued[0].slot, uint32_t(kGlSlotTexCoord2fv));
    EXPECT_EQ(g_issued[0].v, (std::vector<float>{0.5f, 0.25f}));
    // The one-dimensional maps skip a size, 1 and 3, so the highest enabled one has to be searched
    // for and can't be assumed to be 4 or a neighbour.
    Enable(GL_MAP1_TEXTURE_COORD_1);
    Enable(GL_MAP1_TEXTURE_COORD_3);
    Enable(GL_MAP1_VERTEX_3);
    g_issued.clear();
    Call(kGlSlotEvalCoord1f, 0.5f);
    ASSERT_EQ(g_issued.size(), 2u);
    EXPECT_EQ(g_issued[0].slot, uint32_t(kGlSlotTexCoord3fv));
    EXPECT_EQ(g_issued[0].v, (std::vector<float>{5, 6, 7}));
}

// ---- Meshes ---------------------------------------------------------------------------

// Bilinear maps whose values at grid point (i, j) are exact: vertex (i, j,
// 0), colour (i, j, 0.5, 1), texture coordinates (j, i); the grid puts
// index i at u = i and j at v = j.
class GlEvaluatorMeshes : public GlEvaluators
{
  protected:
    // Grid points go up to (8, 6) while the maps' domain is the unit square, so most vertices are
    // extrapolated. At u = 5, (1 - 5) * 0 + 5 * 1 = 5 is exact in float, which is what allows
    // comparison without a tolerance.
    void SetUp() override
    {
        GlEvaluators::SetUp();
        if (HasFatalFailure())
            return;
        float vertex[12], colour[16], texture[8];
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                // v varies fastest, which fits the strides below: the v stride is the component
                // count and the u stride twice that.
                const int p = i * 2 + j;
                vertex[p * 3] = float(i), vertex[p * 3 + 1] = float(j), vertex[p * 3 + 2] = 0;
                colour[p * 4] = float(i), colour[p * 4 + 1] = float(j), colour[p * 4 + 2] = 0.5f;
                colour[p * 4 + 3] = 1;
                texture[p * 2] = float(j), texture[p * 2 + 1] = float(i);
            }
        Map2f(GL_MAP2_VERTEX_3, 0, 1, 6, 2, 0, 1, 3, 2, vertex);
        Map2f(GL_MAP2_COLOR_4, 0, 1, 8, 2, 0, 1, 4, 2, colour);
        Map2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 4, 2, 0, 1, 2, 2, texture);
        Enable(GL_MAP2_VERTEX_3);
        Enable(GL_MAP2_COLOR_4);
        Enable(GL_MAP2_TEXTURE_COORD_2);
        // Eight steps over 0 to 8 and six over 0 to 6 make both steps exactly 1.
        MapGrid2f(8, 0, 8, 6, 0, 6);
        ASSERT_EQ(GetError(), 0u);
    }
    // What one evaluated grid point must issue: the two attribute calls and the vertex. The
    // texture coordinates are (j, i), the reverse of the vertex, so an exchange of u and v in
    // either is seen.
    static IssuedVertex At(int i, int j)
    {
        IssuedVertex v;
        v.attribs[kGlSlotColor4fv] = {float(i), float(j), 0.5f, 1.0f};
        v.attribs[kGlSlotTexCoord2fv] = {float(j), float(i)};
        v.slot = kGlSlotVertex3fv;
        v.position = {float(i), float(j), 0.0f};
        return v;
    }
};

// The primitives and their points in the order each mode issues them.
TEST_F(GlEvaluatorMeshes, MeshesIssueTheirPointsInTheirOrder)
{
    struct Case {
        const char *name;
        uint32_t mode;
        int i1, i2, j1, j2;
        std::function<std::vector<IssuedPrimitive>()> expected;
    };
    const Case cases[] = {
        {"points", GL_POINT, 1, 3, 2, 4,
         [] {
             IssuedPrimitive p{GL_POINTS, {}};
             // j is the inner loop, so the points of one u index come together.
             for (int i = 1; i <= 3; i++)
                 for (int j = 2; j <= 4; j++)
                     p.vertices.push_back(At(i, j));
             return std::vector<IssuedPrimitive>{p};
         }},
        {"fill", GL_FILL, 2, 5, 1, 4,
         [] {
             std::vector<IssuedPrimitive> out;
             // One strip between each pair of neighbouring u indices, here three of eight
             // vertices. Each strip runs from the highest v index down, and each pair gives i
             // before i + 1; both orders settle which way the quads face.
             for (int i = 2; i < 5; i++) {
                 IssuedPrimitive p{GL_QUAD_STRIP, {}};
                 for (int k = 4; k >= 1; k--) {
                     p.vertices.push_back(At(i, k));
                     p.vertices.push_back(At(i + 1, k));
                 }
                 out.push_back(p);
             }
             return out;
         }},
        {"lines", GL_LINE, 0, 2, 3, 5,
         [] {
             std::vector<IssuedPrimitive> out;
             // One short strip per grid point: down from (i, j + 1) to (i, j), then across to (i +
             // 1, j). At the top, j = 5, there is nothing above and only the line across is left.
             for (int i = 0; i < 2; i++)
                 for (int j = 3; j <= 5; j++) {
                     IssuedPrimitive p{GL_LINE_STRIP, {}};
                     if (j != 5)
                         p.vertices.push_back(At(i, j + 1));
                     p.vertices.push_back(At(i, j));
                     p.vertices.push_back(At(i + 1, j));
                     out.push_back(p);
                 }
             // The strips above don't draw the lines along the last u index, so one more strip
             // closes the mesh. With i 0 to 2 and j 3 to 5 that makes 2 * 3 + 1 = 7 primitives.
             IssuedPrimitive last{GL_LINE_STRIP, {}};
             for (int j = 5; j >= 3; j--)
                 last.vertices.push_back(At(2, j));
             out.push_back(last);
             return out;
         }},
        {"lines of one row", GL_LINE, 4, 4, 1, 5,
         [] {
             // With i1 = i2 the loop over cells has no turns, and only the closing strip remains.
             IssuedPrimitive p{GL_LINE_STRIP, {}};
             for (int j = 5; j >= 1; j--)
                 p.vertices.push_back(At(4, j));
             return std::vector<IssuedPrimitive>{p};
         }},
        {"fill of one row", GL_FILL, 3, 3, 0, 6, [] { return std::vector<IssuedPrimitive>{}; }},
    };
    StartRecording();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_issued.clear();
        EvalMesh2(c.mode, c.i1, c.i2, c.j1, c.j2);
        EXPECT_EQ(GetError(), 0u);
        EXPECT_EQ(Primitives(g_issued), c.expected());
    }
    // A grid count of 0 draws nothing.
    for (const int which : {0, 1}) {
        g_issued.clear();
        // The u count is 0 in the first round and the v count in the second, with the other at 4.
        MapGrid2f(which ? 4 : 0, 0, 4, which ? 0 : 4, 0, 4);
        EvalMesh2(GL_FILL, 0, 2, 0, 2);
        EvalMesh2(GL_POINT, 0, 2, 0, 2);
        EXPECT_TRUE(g_issued.empty()) << which;
    }
    // One dimension: points and a line strip over the grid of 5 steps from
    // 0.3 to 1.1, whose last point is 1.1 exactly (five steps of the
    // rounded step fall short of it).
    const float line[] = {0, 1, 0, 4, 5, 0};
    // Replaces the default one-dimensional vertex map by a line from (0, 1) to (4, 5), so a wrong
    // u shows in both x and y.
    Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, line);
    Enable(GL_MAP1_VERTEX_3);
    Call(kGlSlotMapGrid1f, 5, 0.3f, 1.1f);
    const float step = (1.1f - 0.3f) / 5.0f;
    // Checks the premise of the test: were the rounded steps to land on 1.1 by themselves, the
    // last point couldn't show whether the domain's end is used.
    ASSERT_NE(0.3f + 5.0f * step, 1.1f);
    for (const uint32_t mode : {GL_POINT, GL_LINE}) {
        g_issued.clear();
        Call(kGlSlotEvalMesh1, mode, 1, 5);
        std::vector<IssuedPrimitive> p = Primitives(g_issued);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].mode, mode == GL_POINT ? GL_POINTS : GL_LINE_STRIP);
        ASSERT_EQ(p[0].vertices.size(), 5u);
        for (int i = 1; i <= 5; i++) {
            // Points inside the grid are start plus index times step. Only index 5, equal to the
            // grid count, takes the end of the domain.
            const float u = i == 5 ? 1.1f : 0.3f + float(i) * step;
            // Written as the blend (1 - u) * a + u * b, with its operations in this order, because
            // the result is compared for exact equality. Rearranging it may change the last bit
            // and fail the test.
            const float y = (1.0f - u) * 1.0f + u * 5.0f;
            EXPECT_EQ(p[0].vertices[size_t(i - 1)].position, (std::vector<float>{u * 4.0f, y, 0})) << i;
        }
    }
    Call(kGlSlotMapGrid1f, 0, 0.5f, 1.5f);
    g_issued.clear();
    Call(kGlSlotEvalMesh1, GL_LINE, 0, 3);
    EXPECT_TRUE(g_issued.empty());
}

// Meshes wider than the kept row: every point, whether issued again from the
// row or evaluated afresh, is what a fresh evaluation at that grid point
// gives (glEvalPoint2 in the mode's order), for a patch with colours,
// texture coordinates and automatic normals.
TEST_F(GlEvaluatorMeshes, WideMeshesIssueWhatFreshEvaluationGives)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Room for orders 4 x 3, 3 x 2 and 2 x 2 with 4, 4 and 3 components. The orders differ between
    // the maps, so a basis computed for one can't serve another unnoticed.
    std::vector<float> vertex(4 * 3 * 4), colour(3 * 2 * 4), texture(2 * 2 * 3);
    for (float &x : vertex)
        x = value(rng);
    // The fourth component is overwritten with 1.1 to 1.9. It stays positive over the whole patch,
    // so the homogeneous normal never meets a w of zero.
    for (int p = 0; p < 12; p++)
        vertex[size_t(p) * 4 + 3] = 1.5f + 0.4f * value(rng);
    for (float &x : colour)
        x = value(rng);
    for (float &x : texture)
        x = value(rng);
    Map2f(GL_MAP2_VERTEX_4, -1, 1, 12, 4, 0, 2, 4, 3, vertex.data());
    Map2f(GL_MAP2_COLOR_4, -1, 1, 8, 3, 0, 2, 4, 2, colour.data());
    Map2f(GL_MAP2_TEXTURE_COORD_3, -1, 1, 6, 2, 0, 2, 3, 2, texture.data());
    // The fixture enabled the two-component map. Turning it off leaves the three-component one as
    // the only texture map in use.
    Disable(GL_MAP2_TEXTURE_COORD_2);
    Enable(GL_MAP2_TEXTURE_COORD_3);
    Enable(GL_MAP2_VERTEX_4);
    Enable(GL_AUTO_NORMAL);
    // A current texture coordinate whose r and q differ from what a
    // three-component call completes them to.
    Call(kGlSlotTexCoord4f, 0.1f, 0.2f, 0.7f, 3.0f);
    MapGrid2f(3, -1, 1, 2000, 0, 2);
    ASSERT_EQ(GetError(), 0u);
    StartRecording();
    for (const uint32_t mode : {GL_FILL, GL_LINE}) {
        // The fill covers columns 0 to 1999; the lines start at 900, so their 1100 columns still
        // outgrow the kept row while the range doesn't begin at 0.
        const int i1 = 0, i2 = 3, j1 = mode == GL_FILL ? 0 : 900, j2 = mode == GL_FILL ? 1999 : 1999;
        SCOPED_TRACE(mode == GL_FILL ? "fill" : "line");
        g_issued.clear();
        EvalMesh2(mode, i1, i2, j1, j2);
        const std::vector<IssuedPrimitive> mesh = Primitives(g_issued);
        g_issued.clear();
        // Evaluates one grid point on its own, with no neighbour to reuse. The loops below must
        // follow the mesh's order exactly, as the two recordings are compared vertex by vertex.
        auto point = [](int i, int j) { Call(kGlSlotEvalPoint2, i, j); };
        if (mode == GL_FILL) {
            for (int i = i1; i < i2; i++) {
                Call(kGlSlotBegin, GL_QUAD_STRIP);
                for (int k = j2; k >= j1; k--) {
                    point(i, k);
                    point(i + 1, k);
                }
                Call(kGlSlotEnd);
            }
        } else {
            for (int i = i1; i < i2; i++)
                for (int j = j1; j <= j2; j++) {
                    Call(kGlSlotBegin, GL_LINE_STRIP);
                    if (j != j2)
                        point(i, j + 1);
                    point(i, j);
                    point(i + 1, j);
                    Call(kGlSlotEnd);
                }
            Call(kGlSlotBegin, GL_LINE_STRIP);
            for (int j = j2; j >= j1; j--)
                point(i2, j);
            Call(kGlSlotEnd);
        }
        const std::vector<IssuedPrimitive> fresh = Primitives(g_issued);
        // Sizes are checked before elements here and inside the loop, so the indexing below stays
        // within both lists.
        ASSERT_EQ(mesh.size(), fresh.size());
        size_t vertices = 0, differ = 0;
        for (size_t p = 0; p < mesh.size(); p++) {
            ASSERT_EQ(mesh[p].mode, fresh[p].mode);
            ASSERT_EQ(mesh[p].vertices.size(), fresh[p].vertices.size()) << p;
            for (size_t v = 0; v < mesh[p].vertices.size(); v++) {
                vertices++;
                // The count goes up at each difference but only the first four are reported. A
                // fill has 3 * 2000 * 2 = 12000 vertices, and one message for each would bury the
                // cause.
                if (!(mesh[p].vertices[v] == fresh[p].vertices[v]) && differ++ < 4)
                    ADD_FAILURE() << "primitive " << p << " vertex " << v;
            }
        }
        EXPECT_EQ(differ, 0u) << "of " << vertices;
        // Every vertex carries the four kinds of value.
        for (const IssuedVertex &v : mesh[0].vertices) {
            EXPECT_EQ(v.slot, uint32_t(kGlSlotVertex4fv));
            // Colour, normal and texture coordinates; the vertex is the fourth kind. This rules
            // out that both sides agree merely because both leave something out.
            EXPECT_EQ(v.attribs.size(), 3u);
            EXPECT_TRUE(v.attribs.count(kGlSlotTexCoord3fv));
        }
    }
    // The surface against de Casteljau at a few grid points of the wide mesh.
    g_issued.clear();
    // So far the mesh was only compared with the same evaluator called point by point. This
    // compares one point with a construction that shares no code with it.
    Call(kGlSlotEvalPoint2, 2, 1500);
    const std::vector<IssuedPrimitive> one = Primitives(g_issued);
    ASSERT_EQ(one.size(), 1u);
    const std::vector<double> points(vertex.begin(), vertex.end());
    // Follows the grid's float arithmetic before going to double: index 2 of 3 over [-1, 1] is u =
    // 1/3, which is s = 2/3 of the domain.
    const double s = (double(-1.0f + 2.0f * (2.0f / 3.0f)) + 1) / 2;
    const float step = 2.0f / 2000.0f;
    // Column 1500 of 2000 over [0, 2] is v = 1.5, so t = 0.75.
    const double t = double(0.0f + 1500.0f * step) / 2;
    const std::vector<double> want = Casteljau2(points, 4, 3, 4, s, t);
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(one[0].vertices[0].position[size_t(c)], want[size_t(c)], 2e-5) << c;
}

// The memory of a mesh: one row block per filled or line mesh, freed
// whatever happens; none when a grid count is 0; a mesh whose block cannot
// be had draws nothing and says so. A resize that fails keeps the map.
uint32_t g_failAllocations = 0;
// Signed, so that a block freed without having been counted shows as a negative number and doesn't
// wrap round to a large one.
int64_t g_liveBlocks = 0;
// The context's own callbacks, kept whole: the counting entries forward to them, and they are put
// back before the test ends.
__GlOsCallbacks g_real;
// Counts only blocks it really handed out. A block from another callback that is freed through
// CountFree would be taken off without having been added.
void *WINAPI CountAllocateArray(__GlContext *gc, uint32_t count, uint32_t size)
{
    if (g_failAllocations)
        return nullptr;
    void *block = g_real.allocateArray(gc, count, size);
    g_liveBlocks += block != nullptr;
    return block;
}
// Returns null and leaves the old block alone, as a failing realloc does, so the caller still owns
// its old points.
void *WINAPI FailReallocate(__GlContext *, void *, uint32_t)
{
    return nullptr;
}
// Freeing null is passed on but not counted, since no allocation was counted for it either.
void WINAPI CountFree(__GlContext *gc, void *block)
{
    g_liveBlocks -= block != nullptr;
    g_real.free(gc, block);
}

TEST_F(GlEvaluatorMeshes, MeshesGiveBackTheirRowAndFailedResizesKeepTheMap)
{
    // The copy has to be taken before the entries are replaced, or the counting functions would
    // forward to themselves.
    g_real = gc_->os;
    gc_->os.allocateArray = CountAllocateArray;
    gc_->os.free = CountFree;
    g_liveBlocks = 0;
    StartRecording();
    for (const uint32_t mode : {GL_FILL, GL_LINE}) {
        g_issued.clear();
        EvalMesh2(mode, 0, 2, 0, 2);
        // Shows that the mesh really ran, so a count of zero below means that its block was
        // returned and not that none was asked for.
        EXPECT_FALSE(g_issued.empty());
        EXPECT_EQ(g_liveBlocks, 0);
        EXPECT_EQ(GetError(), 0u);
        g_failAllocations = 1;
        g_issued.clear();
        EvalMesh2(mode, 0, 2, 0, 2);
        g_failAllocations = 0;
        // Nothing at all was issued, not even a glBegin: the block is obtained before the first
        // call goes out, so a failure leaves no half-drawn mesh.
        EXPECT_TRUE(g_issued.empty());
        EXPECT_EQ(GetError(), uint32_t(::GL_OUT_OF_MEMORY));
    }
    StopRecording();
    // Through the real entries: the batch's draw may fail, the block goes.
    gc_->status |= kGlStatusDrawableUnusable;
    EvalMesh2(GL_FILL, 0, 3, 0, 3);
    gc_->status &= ~kGlStatusDrawableUnusable;
    EXPECT_EQ(g_liveBlocks, 0);
    // With allocations failing, a clean error state proves that the zero count is noticed before
    // memory is asked for.
    MapGrid2f(0, 0, 1, 5, 0, 1);
    g_failAllocations = 1;
    EvalMesh2(GL_FILL, 0, 3, 0, 3);
    g_failAllocations = 0;
    EXPECT_EQ(GetError(), 0u) << "nothing to draw, nothing allocated";

    const float before[] = {1, 2, 3, 4, 5, 6};
    Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, before);
    // Only the resize fails from here on. Order 3 needs nine floats where the stored map of order
    // 2 has six, so the new map can't do without it.
    gc_->os.reallocate = FailReallocate;
    const float after[] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    Map1f(GL_MAP1_VERTEX_3, 0.5f, 1, 3, 3, after);
    EXPECT_EQ(GetError(), uint32_t(::GL_OUT_OF_MEMORY));
    // Put back before the test ends, because TearDown closes the context and that has to run on
    // the real callbacks.
    gc_->os = g_real;
    float coeff[9] = {}, order = 0, domain[2] = {};
    Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_COEFF, coeff);
    Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_ORDER, &order);
    Call(kGlSlotGetMapfv, GL_MAP1_VERTEX_3, GL_DOMAIN, domain);
    EXPECT_EQ(std::vector<float>(coeff, coeff + 6), std::vector<float>(before, before + 6));
    EXPECT_EQ(order, 2.0f);
    // The refused call asked for 0.5. Finding 0 here, with the old order and points, shows that no
    // field is stored until the resize has succeeded.
    EXPECT_EQ(domain[0], 0.0f);
}

// A display list of the evaluator commands, called, issues what the same
// commands issue when made directly.
TEST_F(GlEvaluatorMeshes, AListOfEvaluatorCommandsIssuesWhatTheDirectCallsIssue)
{
    const float patch[] = {0, 0, 0, 0, 1, 0.5f, 0, 2, 0, 1, 0, 0.25f, 1, 1, 1, 1, 2, 0, 2, 0, 0, 2, 1, 0, 2, 2, 1};
    const double curve[] = {0, 0, 1, 1, 2, 0.5, 3, 0, 0};
    // Sets each map and grid before using it, so its output doesn't depend on what ran earlier;
    // that is what makes the listed and the direct runs comparable. The enables aren't part of it
    // and must be in place beforehand.
    auto commands = [&] {
        Map2f(GL_MAP2_VERTEX_3, 0, 1, 9, 3, 0, 1, 3, 3, patch);
        Call(kGlSlotMapGrid2d, 3, 0.0, 1.0, 4, 0.0, 1.0);
        EvalMesh2(GL_FILL, 0, 3, 0, 4);
        EvalMesh2(GL_LINE, 1, 2, 0, 2);
        Call(kGlSlotEvalPoint2, 1, 3);
        Call(kGlSlotEvalCoord2d, 0.3, 0.6);
        Call(kGlSlotMap1d, GL_MAP1_VERTEX_3, 0.0, 1.0, 3, 3, curve);
        Call(kGlSlotMapGrid1f, 5, 0.0f, 1.0f);
        Call(kGlSlotEvalMesh1, GL_LINE, 0, 5);
        Call(kGlSlotEvalPoint1, 2);
        // The variable is gone when the function returns, while the list is called later. The
        // value must therefore be taken from the pointer when the command is compiled.
        const float u = 0.7f;
        Call(kGlSlotEvalCoord1fv, &u);
    };
    // Enabled outside the list, so it holds for the listed run and the direct one alike.
    Enable(GL_MAP1_VERTEX_3);
    Call(kGlSlotNewList, 1u, GL_COMPILE);
    commands();
    Call(kGlSlotEndList);
    ASSERT_EQ(GetError(), 0u);
    // Compiling ran nothing: the maps are as the test began. Each run sets
    // the maps it evaluates before it evaluates them.
    StartRecording();
    Call(kGlSlotCallList, 1u);
    const std::vector<IssuedPrimitive> listed = Primitives(g_issued);
    g_issued.clear();
    commands();
    // Ten primitives by Primitives' grouping: 3 strips from the fill, 2 + 2 from the lines (three
    // short strips and the closing one), 1 curve and 2 kOutside groups. The points before
    // glEvalMesh1 form one group and those after it the other.
    const std::vector<IssuedPrimitive> direct = Primitives(g_issued);
    // Three filled strips, four line strips, one curve, and the single points.
    EXPECT_EQ(direct.size(), 10u);
    EXPECT_EQ(listed, direct);
    // Compiled and executed at once: the points are issued, not compiled.
    g_issued.clear();
    // The commands run while they are compiled, so the vertices they issue must reach the
    // recorders without being compiled themselves. A list that took in both would issue more than
    // the direct run when it is called below.
    Call(kGlSlotNewList, 2u, GL_COMPILE_AND_EXECUTE);
    commands();
    Call(kGlSlotEndList);
    EXPECT_EQ(Primitives(g_issued), direct);
    g_issued.clear();
    Call(kGlSlotCallList, 2u);
    EXPECT_EQ(Primitives(g_issued), direct);
    EXPECT_EQ(GetError(), 0u);
}

// ---- Through the batch ----------------------------------------------------------------

struct DrawnBatch {
    // The primitive mode and vertex count as the draw path receives them; positions holds one
    // vector per vertex, as long as the batch's component count.
    uint32_t mode, count;
    std::vector<std::vector<float>> positions;
};
std::vector<DrawnBatch> g_batches;
// Takes the place of the hardware draw. It looks up the batch through the context, as its other
// arguments aren't used.
uintptr_t RecordBatch(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    DrawnBatch r{d.mode, d.vertexCount, {}};
    // Stream 0 is read as the positions. The stride is added to the typed pointer, so it counts
    // elements and not bytes.
    const __GlStreamDescriptor &p = d.streams[0];
    for (uint32_t i = 0; i < d.vertexCount; i++)
        r.positions.emplace_back(p.base + i * d.stride, p.base + i * d.stride + p.components);
    // The positions were copied value by value, so the record stays valid when the batch's memory
    // is filled again.
    g_batches.push_back(r);
    return 1;
}

class GlEvaluatorBatch : public GlEvaluators
{
  protected:
    void SetUp() override
    {
        GlEvaluators::SetUp();
        if (HasFatalFailure())
            return;
        // The real entries stay in the tables in these tests; only the last step, the draw itself,
        // is replaced.
        gc_->hwProcs.slot[kGlHwDraw] = RecordBatch;
        gc_->status &= ~kGlStatusDrawableUnusable;
        g_batches.clear();
    }
};

// Inside glBegin/glEnd glEvalCoord1f with only the four-component vertex
// map adds exactly one vertex of its four evaluated components; with no
// vertex map it adds none.
TEST_F(GlEvaluatorBatch, EvalCoordInsideBeginEndAddsOneVertex)
{
    // Two points of four components. At u = 0.25 they give (0.75 + 1.25, 1.5 + 1.5, 2.25 + 1.75,
    // 1.5 + 1) = (2, 3, 4, 2.5), which the check below expects undivided by w.
    const float curve[] = {1, 2, 3, 2, 5, 6, 7, 4};
    Map1f(GL_MAP1_VERTEX_4, 0, 1, 4, 2, curve);
    Enable(GL_MAP1_VERTEX_4);
    Call(kGlSlotBegin, GL_POINTS);
    Call(kGlSlotVertex3f, 10.0f, 11.0f, 12.0f);
    Call(kGlSlotEvalCoord1f, 0.25f);
    Call(kGlSlotEnd);
    Disable(GL_MAP1_VERTEX_4);
    Call(kGlSlotBegin, GL_POINTS);
    Call(kGlSlotVertex3f, 20.0f, 21.0f, 22.0f);
    // Neither a one- nor a two-dimensional vertex map is enabled now, so both calls inside this
    // primitive add nothing.
    Call(kGlSlotEvalCoord1f, 0.25f);
    Call(kGlSlotEvalCoord2f, 0.25f, 0.5f);
    Call(kGlSlotEnd);
    // Drawing may be put off past glEnd. The flush brings out what is still waiting before the
    // batches are looked at.
    Call(kGlSlotFlush);
    EXPECT_EQ(GetError(), 0u);
    std::vector<std::vector<float>> all;
    // Joined into one list, because whether the two primitives share a batch isn't what is tested
    // here.
    for (const DrawnBatch &b : g_batches)
        all.insert(all.end(), b.positions.begin(), b.positions.end());
    // Two vertices from the first primitive, the given and the evaluated one, and one from the
    // second.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (std::vector<float>{10, 11, 12, 1}));
    EXPECT_EQ(all[1], (std::vector<float>{2, 3, 4, 2.5f}));
    // Only x, y and z are compared, so the check holds whether the batch stores three components
    // or four for this vertex.
    EXPECT_EQ(std::vector<float>(all[2].begin(), all[2].begin() + 3), (std::vector<float>{20, 21, 22}));
}

// Evaluation keeps the current colour, normal and texture coordinates (and
// what of them is pending) outside glBegin/glEnd and around meshes, also
// when the meshes' batch is drawn later.
TEST_F(GlEvaluatorBatch, EvaluationKeepsTheCurrentValues)
{
    // Constant maps whose values differ from the current values set in the loop below, so anything
    // an evaluation leaves behind is seen.
    const float colour[] = {0.1f, 0.2f, 0.3f, 0.4f}, normal[] = {0, 1, 0}, texture[] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float vertex[] = {1, 2, 3};
    Map1f(GL_MAP1_COLOR_4, 0, 1, 4, 1, colour);
    Map2f(GL_MAP2_COLOR_4, 0, 1, 4, 1, 0, 1, 4, 1, colour);
    Map1f(GL_MAP1_NORMAL, 0, 1, 3, 1, normal);
    Map2f(GL_MAP2_NORMAL, 0, 1, 3, 1, 0, 1, 3, 1, normal);
    Map1f(GL_MAP1_TEXTURE_COORD_4, 0, 1, 4, 1, texture);
    Map2f(GL_MAP2_TEXTURE_COORD_4, 0, 1, 4, 1, 0, 1, 4, 1, texture);
    Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 1, vertex);
    Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 1, 0, 1, 3, 1, vertex);
    for (const uint32_t cap : {GL_MAP1_COLOR_4, GL_MAP1_NORMAL, GL_MAP1_TEXTURE_COORD_4, GL_MAP1_VERTEX_3,
                               GL_MAP2_COLOR_4, GL_MAP2_NORMAL, GL_MAP2_TEXTURE_COORD_4, GL_MAP2_VERTEX_3})
        Enable(cap);
    ASSERT_EQ(GetError(), 0u);
    // Collects 19 floats: 4 + 3 + 4 from the queries, then the pending colour, the pending normal
    // and their two flags straight from the context. A value that moved from pending to current
    // would keep the queries' answers but change these.
    auto current = [this] {
        std::vector<float> v(11);
        Call(kGlSlotGetFloatv, GL_CURRENT_COLOR, v.data());
        Call(kGlSlotGetFloatv, GL_CURRENT_NORMAL, v.data() + 4);
        Call(kGlSlotGetFloatv, GL_CURRENT_TEXTURE_COORDS, v.data() + 7);
        const __GlVertexBatch &b = gc_->batch;
        v.insert(v.end(), gc_->pendingColor, gc_->pendingColor + 4);
        v.insert(v.end(), b.pendingNormal, b.pendingNormal + 3);
        // Other pending flags are masked out, so changes to them don't count as a difference here.
        v.push_back(float(gc_->pendingFlags & (kGlPendingNormal | kGlPendingColor)));
        return v;
    };
    const std::vector<std::pair<const char *, std::function<void()>>> uses = {
        {"glEvalCoord1f", [] { Call(kGlSlotEvalCoord1f, 0.5f); }},
        {"glEvalCoord2fv",
         [] {
             const float uv[2] = {0.5f, 0.5f};
             Call(kGlSlotEvalCoord2fv, uv);
         }},
        {"glEvalPoint1 and glEvalPoint2",
         [] {
             // In the fresh context both grids are [0, 1] with count 1, so indices 0 and 1 are the
             // two ends.
             Call(kGlSlotEvalPoint1, 1);
             Call(kGlSlotEvalPoint2, 1, 0);
         }},
        {"glEvalMesh1", [] { Call(kGlSlotEvalMesh1, GL_LINE, 0, 1); }},
        {"glEvalMesh2 GL_FILL", [] { EvalMesh2(GL_FILL, 0, 1, 0, 1); }},
        {"glEvalMesh2 GL_LINE", [] { EvalMesh2(GL_LINE, 0, 1, 0, 1); }},
        {"glEvalMesh2 GL_POINT", [] { EvalMesh2(GL_POINT, 0, 1, 0, 1); }},
    };
    // Three states: unlit, lit with the normal still pending, and lit with the values made current
    // first.
    for (const int run : {0, 1, 2}) {
        // With lighting the normal is read: given outside it waits as
        // pending, until a glBegin makes it current.
        const bool lighting = run > 0, committed = run == 2;
        (lighting ? Enable : Disable)(GL_LIGHTING);
        for (const auto &[name, use] : uses) {
            SCOPED_TRACE(testing::Message() << name << (lighting ? ", lit" : "") << (committed ? ", committed" : ""));
            // Set anew for each use, so what one evaluation did can't affect the next one's
            // comparison.
            Call(kGlSlotColor4f, 0.75f, 0.5f, 0.25f, 1.0f);
            Call(kGlSlotNormal3f, 0.6f, 0.0f, 0.8f);
            Call(kGlSlotTexCoord4f, 0.125f, 0.25f, 0.375f, 1.5f);
            if (committed) {
                // An empty primitive is enough to make the pending values current. The flush
                // follows before the batches are counted, so nothing from here is taken for a
                // mesh's draw.
                Call(kGlSlotBegin, GL_POINTS);
                Call(kGlSlotEnd);
                Call(kGlSlotFlush);
            }
            const std::vector<float> before = current();
            const size_t drawn = g_batches.size();
            use();
            // Checked before the flush and again after it, since drawing a waiting batch is a
            // second occasion on which evaluated values could end up as current ones.
            EXPECT_EQ(current(), before);
            Call(kGlSlotFlush);
            EXPECT_EQ(current(), before) << "after the batch is drawn";
            EXPECT_EQ(GetError(), 0u);
            // Makes sure that the meshes did reach the draw path; otherwise keeping the current
            // values would prove little. Single points outside glBegin and glEnd aren't held to
            // this.
            if (std::string(name).find("Mesh") != std::string::npos) {
                EXPECT_GT(g_batches.size(), drawn);
            }
        }
    }
}

// ---- On the engine ----------------------------------------------------------------------

// A bicubic patch in the z = 0 plane filled by glEvalMesh2 through the
// kernel and the engine: the pixels its quads cover, the quads' corners
// computed from the Bezier definition in double precision, in the current
// colour.
TEST_F(GlEvaluators, ABicubicPatchOnTheEngineCoversWhatItsBezierQuadsCover)
{
    // Draw issues its calls through the current context, and the reference is made afterwards for
    // the size of the picture that came back.
    const gl_first_triangles::Picture pic =
        gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, gl_bicubic_patch::Draw);
    ASSERT_TRUE(pic.drawn);
    ASSERT_EQ(GetError(), 0u);
    const std::vector<uint32_t> want = gl_bicubic_patch::Reference(pic.width, pic.height);
    uint32_t wrong = 0, covered = 0;
    for (size_t i = 0; i < want.size(); i++) {
        // Counts the reference's pixels, not the picture's. The mesh colour isn't zero, so zero
        // stands for a pixel outside the patch.
        covered += want[i] != 0;
        bool near = true;
        // Each of the four channels, alpha included, may be off by one. A colour of 0.5 is 127.5
        // on a scale of 255, so 127 and 128 are both fair roundings. Pixels outside the patch are
        // held to zero by the same measure.
        for (int k = 0; k < 32; k += 8)
            near = near && std::abs(int(pic.argb[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
        // The counter goes up for each wrong pixel, while only the first eight are reported with
        // their coordinates.
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex
                          << pic.argb[i] << " want " << want[i];
    }
    // An empty reference would match an empty picture; at least a quarter of the window has to be
    // covered for the comparison to mean something.
    EXPECT_GT(covered, pic.width * pic.height / 4) << "a patch of some size";
    EXPECT_EQ(wrong, 0u) << covered << " covered";
}

} // namespace gl_evaluators_test
