// Fixed-function transform, lighting and texture-coordinate generation on the hardware
// path: lit triangles and quads drawn through the entry stubs, the kernel and
// the engine into the window's back buffer, against a reference the test
// computes under GL's lighting equations (per vertex, in double precision,
// Gouraud-interpolated at the pixel centres under the top-left rule); the
// generated texture coordinates checked by the texels they sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "sim/adapter.h"

namespace simdxgk
{
// Declared here because the draw helpers want the simulated adapter itself as well as its index;
// the tests pass the fixture's index_ for both.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_lighting_test
{

using gl_first_triangles::Entry;
using gl_first_triangles::Picture;

// GL's enumerant values. Lights are consecutive, so light i is kLight0 + i and light 2 is 0x4002;
// Light and ApplyScene count on that.
constexpr uint32_t kLight0 = 0x4000;
constexpr uint32_t kAmbient = 0x1200, kDiffuse = 0x1201, kSpecular = 0x1202, kPosition = 0x1203;
constexpr uint32_t kSpotDirection = 0x1204, kSpotExponent = 0x1205, kSpotCutoff = 0x1206;
constexpr uint32_t kConstantAttenuation = 0x1207, kLinearAttenuation = 0x1208, kQuadraticAttenuation = 0x1209;
constexpr uint32_t kEmission = 0x1600, kShininess = 0x1601, kAmbientAndDiffuse = 0x1602;
constexpr uint32_t kFrontAndBack = 0x0408;
constexpr uint32_t kLightModelLocalViewer = 0x0B51, kLightModelAmbient = 0x0B53,
                   kLightModelColorControl = 0x81F8;
constexpr uint32_t kSingleColor = 0x81F9, kSeparateSpecularColor = 0x81FA;
constexpr uint32_t kLighting = 0x0B50, kColorMaterial = 0x0B57, kNormalize = 0x0BA1;

// The signature is written out beside the slot number, here and in every Entry call below, so the
// two have to be kept in step by hand.
void Enable(uint32_t cap, bool on = true)
{
    Entry<void(WINAPI *)(uint32_t)>(on ? kGlSlotEnable : kGlSlotDisable)(cap);
}
// The vector form serves scalar parameters too: for a cutoff or an exponent v points at a single
// float.
void Light(uint32_t light, uint32_t pname, const float *v)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotLightfv)(kLight0 + light, pname, v);
}
// Writes both faces at once, so a different back material has to be sent after this call, as
// ApplyScene does.
void Material(uint32_t pname, const float *v)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotMaterialfv)(kFrontAndBack, pname, v);
}
// Reading the error also clears it, so a check right after a group of calls blames that group and
// not an earlier one.
uint32_t Error()
{
    return Entry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
}

using Vec = std::array<double, 4>;

// An unlit directional light with no cone (cutoff 180) and no falloff (1, 0, 0). Colours start
// black for every light, whereas GL starts light 0 with white diffuse and specular. That is
// harmless because ApplyScene sends every parameter of a light it turns on.
struct LightDesc {
    bool on = false;
    float ambient[4] = {0, 0, 0, 1}, diffuse[4] = {0, 0, 0, 1}, specular[4] = {0, 0, 0, 1};
    float position[4] = {0, 0, 1, 0};
    float spotDirection[3] = {0, 0, -1};
    float spotExponent = 0, spotCutoff = 180;
    float attenuation[3] = {1, 0, 0};
};

// The defaults are GL's initial material, so a scene that sets only some parameters still
// describes the full state.
struct MaterialDesc {
    float ambient[4] = {0.2f, 0.2f, 0.2f, 1}, diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    float specular[4] = {0, 0, 0, 1}, emission[4] = {0, 0, 0, 1};
    float shininess = 0;
};

// Both matrices are the identity in most tests, so the position serves as object, eye and clip
// coordinate in one. The colour affects the result only while colour material tracks it.
struct LitVertex {
    float position[3];
    float normal[3];
    float colour[4];
};

// One description feeds two paths: ApplyScene and DrawScene turn it into GL calls, while Reference
// works out the pixels from it. A new field needs handling on both sides, or the comparison no
// longer means anything.
struct Scene {
    const char *name = "";
    // Three lights are enough for the scenes; ApplyScene switches off GL lights 3 to 7 every time.
    LightDesc lights[3];
    MaterialDesc material;
    float modelAmbient[4] = {0.2f, 0.2f, 0.2f, 1};
    bool localViewer = false, separateSpecular = false, normalize = false;
    uint32_t colourMaterial = 0; // the tracked parameter, 0 off
    bool twoSide = false;
    MaterialDesc back; // with two-sided lighting
    // Reference knows GL_QUADS and reads every other mode as separate triangles, so the strip test
    // builds its own reference.
    uint32_t mode = gl::GL_TRIANGLES;
    std::vector<LitVertex> vertices;
};

// Sets the scene's whole lighting state through the entry points.
void ApplyScene(const Scene &s)
{
    Enable(kLighting);
    // All eight lights are visited, not only the scene's three, so a light left on by an earlier
    // scene cannot add to this one.
    for (uint32_t i = 0; i < 8; i++) {
        if (i >= 3 || !s.lights[i].on) {
            Enable(kLight0 + i, false);
            continue;
        }
        const LightDesc &l = s.lights[i];
        Light(i, kAmbient, l.ambient);
        Light(i, kDiffuse, l.diffuse);
        Light(i, kSpecular, l.specular);
        // GL transforms the position and the spot direction by the modelview current at the call.
        // It has to be the identity here for the values to be eye coordinates as LightVertex
        // assumes.
        Light(i, kPosition, l.position);
        Light(i, kSpotDirection, l.spotDirection);
        Light(i, kSpotExponent, &l.spotExponent);
        Light(i, kSpotCutoff, &l.spotCutoff);
        Light(i, kConstantAttenuation, &l.attenuation[0]);
        Light(i, kLinearAttenuation, &l.attenuation[1]);
        Light(i, kQuadraticAttenuation, &l.attenuation[2]);
        Enable(kLight0 + i);
    }
    // Tracking goes off before the material is written: while it is on, GL keeps the tracked
    // parameter equal to the current colour and the value sent here would be lost.
    Enable(kColorMaterial, false);
    Material(kAmbient, s.material.ambient);
    Material(kDiffuse, s.material.diffuse);
    Material(kSpecular, s.material.specular);
    Material(kEmission, s.material.emission);
    Material(kShininess, &s.material.shininess);
    // Comes after the front-and-back writes above, which would otherwise overwrite the back
    // material. With one-sided lighting the back keeps the front's values and is not used.
    if (s.twoSide) {
        const auto back = [](uint32_t pname, const float *v) {
            Entry<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotMaterialfv)(gl::GL_BACK, pname,
                                                                                        v);
        };
        back(kAmbient, s.back.ambient);
        back(kDiffuse, s.back.diffuse);
        back(kSpecular, s.back.specular);
        back(kEmission, s.back.emission);
        back(kShininess, &s.back.shininess);
    }
    Entry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotLightModeli)(0x0B52, s.twoSide);
    Entry<void(WINAPI *)(uint32_t, const float *)>(kGlSlotLightModelfv)(kLightModelAmbient, s.modelAmbient);
    Entry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotLightModeli)(kLightModelLocalViewer, s.localViewer);
    Entry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotLightModeli)(
        kLightModelColorControl, int32_t(s.separateSpecular ? kSeparateSpecularColor : kSingleColor));
    Enable(kNormalize, s.normalize);
    if (s.colourMaterial) {
        // The parameter is picked before tracking is enabled, since enabling copies the current
        // colour into whichever parameter is selected at that moment. The overwritten value is
        // repaired when the next scene's ApplyScene resends the whole material.
        Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotColorMaterial)(kFrontAndBack, s.colourMaterial);
        Enable(kColorMaterial);
    }
}

// Colour and normal come before each vertex because glVertex takes the attributes current at that
// moment; sent after it, they would belong to the next vertex.
void DrawScene(const Scene &s)
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(s.mode);
    for (const LitVertex &v : s.vertices) {
        Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(v.colour[0], v.colour[1],
                                                                          v.colour[2], v.colour[3]);
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotNormal3f)(v.normal[0], v.normal[1], v.normal[2]);
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(v.position[0], v.position[1],
                                                                    v.position[2]);
    }
    Entry<void(WINAPI *)()>(kGlSlotEnd)();
}

// ---- The reference ---------------------------------------------------------------

double Dot3(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
void Normalise3(double v[3])
{
    // A zero vector stays zero and does not become NaN, as happens when a light sits exactly on a
    // vertex.
    const double n = std::sqrt(Dot3(v, v));
    if (n > 0)
        v[0] /= n, v[1] /= n, v[2] /= n;
}

// A vertex's primary and secondary colours under GL's lighting equation,
// the eye coordinates being the object coordinates (both matrices the
// identity), each clamped to [0, 1].
struct LitColours {
    Vec primary, secondary;
};

// Works in three stages: pick the material, with any tracked parameter replaced by the vertex
// colour; add up the light contributions into primary (ambient, diffuse) and secondary (specular);
// then join the two if the scene wants a single colour, and clamp.
LitColours LightVertex(const Scene &s, const LitVertex &v, bool backFace = false)
{
    const MaterialDesc &m = backFace ? s.back : s.material;
    Vec ambient, diffuse, emission, specular;
    for (int c = 0; c < 4; c++) {
        ambient[c] = m.ambient[c], diffuse[c] = m.diffuse[c];
        emission[c] = m.emission[c], specular[c] = m.specular[c];
    }
    // Copies alpha as well, so tracking the diffuse parameter makes the vertex's alpha the output
    // alpha.
    const auto tracked = [&](Vec &param) {
        for (int c = 0; c < 4; c++)
            param[c] = v.colour[c];
    };
    if (s.colourMaterial == kAmbient || s.colourMaterial == kAmbientAndDiffuse)
        tracked(ambient);
    if (s.colourMaterial == kDiffuse || s.colourMaterial == kAmbientAndDiffuse)
        tracked(diffuse);
    if (s.colourMaterial == kEmission)
        tracked(emission);
    if (s.colourMaterial == kSpecular)
        tracked(specular);
    double n[3] = {v.normal[0], v.normal[1], v.normal[2]};
    if (s.normalize)
        Normalise3(n);
    // A back face is lit about the reversed normal, so a normal pointing away from the viewer
    // counts as facing the light there.
    if (backFace)
        n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    const double eye[3] = {v.position[0], v.position[1], v.position[2]};
    LitColours out{};
    // Present even when no light is on: emission plus the material's ambient under the light
    // model's ambient.
    for (int c = 0; c < 3; c++)
        out.primary[c] = emission[c] + ambient[c] * s.modelAmbient[c];
    for (const LightDesc &l : s.lights) {
        if (!l.on)
            continue;
        double vp[3], attenuation = 1;
        // A nonzero w means a light at a place, so the direction and distance differ per vertex.
        // With w zero the vector itself is the direction and the attenuation stays 1.
        if (l.position[3] != 0) {
            for (int c = 0; c < 3; c++)
                vp[c] = double(l.position[c]) / l.position[3] - eye[c];
            const double d = std::sqrt(Dot3(vp, vp));
            // With the factors 0.4, 0.5 and 0.3 used below, a vertex at distance 1 gets 1 / 1.2,
            // about 0.83 of the light.
            attenuation = 1 / (l.attenuation[0] + l.attenuation[1] * d + l.attenuation[2] * d * d);
        } else {
            for (int c = 0; c < 3; c++)
                vp[c] = l.position[c];
        }
        // Has to follow the attenuation, which needs the vector's original length.
        Normalise3(vp);
        double spot = 1;
        // A cutoff of 180 means no cone at all, and is tested by itself so that the cosine is not
        // compared.
        if (l.spotCutoff != 180) {
            double dir[3] = {l.spotDirection[0], l.spotDirection[1], l.spotDirection[2]};
            Normalise3(dir);
            // The vector runs from vertex to light and the spot direction away from the light,
            // hence the minus sign. For a cutoff of 52 degrees the limit is 0.616: a vertex at
            // cosine 0.544 gets nothing, and one at 0.637 with exponent 3 gets about 0.26.
            const double cosine = -Dot3(vp, dir);
            spot =
                cosine >= std::cos(double(l.spotCutoff) * M_PI / 180) ? std::pow(cosine, l.spotExponent) : 0;
        }
        const double nl = Dot3(n, vp);
        double h[3];
        // A local viewer looks from the eye at the origin, so the half vector depends on where the
        // vertex is. Otherwise the viewer is taken to be at infinity along +z, and (0, 0, 1) is
        // added to the light direction.
        if (s.localViewer) {
            double ve[3] = {-eye[0], -eye[1], -eye[2]};
            Normalise3(ve);
            for (int c = 0; c < 3; c++)
                h[c] = vp[c] + ve[c];
        } else {
            h[0] = vp[0], h[1] = vp[1], h[2] = vp[2] + 1;
        }
        Normalise3(h);
        const double nh = std::max(Dot3(n, h), 0.0);
        // Removes specular from a surface turned away from the light. The power alone would not do
        // it: with shininess 0, pow(0, 0) is 1.
        const double f = nl > 0 ? 1 : 0;
        const double scale = attenuation * spot;
        for (int c = 0; c < 3; c++) {
            // The light's ambient share is added even when the surface faces away; only the
            // diffuse share depends on the angle. Attenuation and spot scale both.
            out.primary[c] +=
                scale * (ambient[c] * l.ambient[c] + std::max(nl, 0.0) * diffuse[c] * l.diffuse[c]);
            out.secondary[c] += scale * f * std::pow(nh, m.shininess) * specular[c] * l.specular[c];
        }
    }
    // Alpha comes from the diffuse parameter alone, whatever the lights do.
    out.primary[3] = diffuse[3];
    // The specular is folded in before clamping, so the sum is clamped once per vertex. With
    // separate colours each is clamped by itself, and FillTriangle clamps their sum per pixel,
    // which gives a different gradient where the sum goes over 1.
    if (!s.separateSpecular) {
        for (int c = 0; c < 3; c++)
            out.primary[c] += out.secondary[c];
        out.secondary = {0, 0, 0, 0};
    }
    for (double &x : out.primary)
        x = std::clamp(x, 0.0, 1.0);
    for (double &x : out.secondary)
        x = std::clamp(x, 0.0, 1.0);
    // Keeps the per-pixel sum of the two colours from changing alpha.
    out.secondary[3] = 0;
    return out;
}

// Each pixel centre a triangle (window corners xs, ys) covers takes its
// vertex colours interpolated in double, the secondary added after.
void FillTriangle(const float xs[3], const float ys[3], const std::array<LitColours, 3> &lit, uint32_t width,
                  uint32_t height, std::vector<uint32_t> &px)
{
    const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    // Twice the signed area. Dividing the weights by it cancels the sign, so both windings
    // interpolate alike.
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(width), int(height))) {
        const double cx = p.first + 0.5, cy = p.second + 0.5;
        // The weight of corner 1 is 1 at that corner and 0 along the opposite edge; the weight of
        // corner 0 is what the other two leave, so the three add up to 1.
        const double l1 = ((cx - x0) * (y2 - y0) - (x2 - x0) * (cy - y0)) / area;
        const double l2 = ((x1 - x0) * (cy - y0) - (cx - x0) * (y1 - y0)) / area;
        const double l0 = 1 - l1 - l2;
        uint32_t argb = 0;
        // Places red, green, blue and alpha in an ARGB word. For example, (1, 0.5, 0.25, 1) rounds
        // to 255, 128, 64, 255 and packs as 0xFFFF8040.
        const int shifts[4] = {16, 8, 0, 24};
        for (int c = 0; c < 4; c++) {
            const double a = l0 * lit[0].primary[c] + l1 * lit[1].primary[c] + l2 * lit[2].primary[c];
            const double b = l0 * lit[0].secondary[c] + l1 * lit[1].secondary[c] + l2 * lit[2].secondary[c];
            argb |= uint32_t(std::lround(std::clamp(a + b, 0.0, 1.0) * 255)) << shifts[c];
        }
        // A later triangle overwrites an earlier one; there is no depth test or blending in the
        // reference.
        px[size_t(p.second) * width + size_t(p.first)] = argb;
    }
}

// The scene's triangles (a quad as two triangles sharing its first vertex)
// over a zero buffer, rows top first: each pixel centre covered takes the
// vertex colours interpolated in double, the secondary added after.
std::vector<uint32_t> Reference(const Scene &s, uint32_t width, uint32_t height)
{
    std::vector<std::array<uint32_t, 3>> triangles;
    const uint32_t n = uint32_t(s.vertices.size());
    if (s.mode == gl::GL_QUADS) {
        // A quad or triangle short of vertices is dropped, as GL does. The bound is written as a
        // sum because n - 3 would wrap round for an n below 3.
        for (uint32_t q = 0; q + 3 < n; q += 4) {
            triangles.push_back({q, q + 1, q + 2});
            triangles.push_back({q, q + 2, q + 3});
        }
    } else {
        for (uint32_t t = 0; t + 2 < n; t += 3)
            triangles.push_back({t, t + 1, t + 2});
    }
    // Zero stands for an uncovered pixel, and WrongPixels counts coverage by it. The scenes' alpha
    // of 1 keeps a covered pixel from being zero even when its colour is black.
    std::vector<uint32_t> px(size_t(width) * height, 0);
    for (const auto &t : triangles) {
        // Two-sided lighting lights a triangle winding clockwise in GL's
        // window (a back face) with the back material and the normals
        // reversed.
        const auto &p0 = s.vertices[t[0]].position, &p1 = s.vertices[t[1]].position,
                   &p2 = s.vertices[t[2]].position;
        // Taken in GL's y-up coordinates, before the flip below would reverse the sign. In the
        // two-sided scene the first triangle gives 0.8 * 1.7 = 1.36, a front face, and the second
        // gives -1.36, a back face.
        const double glArea = (double(p1[0]) - p0[0]) * (double(p2[1]) - p0[1]) -
                              (double(p2[0]) - p0[0]) * (double(p1[1]) - p0[1]);
        const bool backFace = s.twoSide && glArea < 0;
        // Lit afresh for each triangle, since a shared vertex can be on a front face in one and a
        // back face in another.
        std::map<uint32_t, LitColours> lit;
        for (uint32_t i : t)
            lit[i] = LightVertex(s, s.vertices[i], backFace);
        float xs[3], ys[3];
        for (int i = 0; i < 3; i++) {
            // The viewport transform over the whole window: x = -0.9 lands at 5% of the width.
            // Rows run top first, so y is taken from the height, and y = 0.8 lands 10% down.
            xs[i] = float((double(s.vertices[t[i]].position[0]) + 1) * width / 2);
            ys[i] = float(height - (double(s.vertices[t[i]].position[1]) + 1) * height / 2);
        }
        FillTriangle(xs, ys, {lit[t[0]], lit[t[1]], lit[t[2]]}, width, height, px);
    }
    return px;
}

// Pixels more than one step off in a channel, the first few reported.
uint32_t WrongPixels(const Picture &pic, const std::vector<uint32_t> &want, uint32_t *covered)
{
    // Counts mismatches and also returns the number of pixels the reference covers, so callers can
    // insist that something was drawn. Uncovered pixels are compared as well and must still be
    // zero, which catches drawing outside the primitive.
    uint32_t wrong = 0;
    *covered = 0;
    for (size_t i = 0; i < want.size() && i < pic.argb.size(); i++) {
        *covered += want[i] != 0;
        bool near = true;
        // One step of slack per 8-bit channel absorbs the difference between the engine's
        // arithmetic and the reference's doubles.
        for (int k = 0; k < 32; k += 8)
            near = near && std::abs(int(pic.argb[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
        // The increment sits behind the near test, so every wrong pixel is counted, but only the
        // first eight are printed.
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex
                          << pic.argb[i] << " want " << want[i];
    }
    return wrong;
}

// A triangle facing the viewer with its normals leaning apart, and a quad.
const std::vector<LitVertex> kTriangle = {
    {{-0.8f, -0.7f, -0.5f}, {-0.3f, -0.2f, 0.933f}, {1, 0.2f, 0.1f, 1}},
    {{0.9f, -0.5f, -0.5f}, {0.4f, -0.1f, 0.911f}, {0.1f, 1, 0.3f, 1}},
    {{-0.1f, 0.8f, -0.5f}, {0.05f, 0.35f, 0.935f}, {0.2f, 0.3f, 1, 1}},
};

// Fixture shared by all the tests below, the parameterised ones included: a window context per
// test, and a way to draw a Scene and compare it with its reference.
class GlLighting : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("LightingWindow");
        // The tests read the hardware context's record directly, so there is no point going on
        // without one.
        ASSERT_NE(__glHwContextOf(gc_), nullptr);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }

    void ExpectScene(const Scene &s)
    {
        SCOPED_TRACE(s.name);
        ApplyScene(s);
        // State errors are caught before the draw, so a rejected call is not mistaken for wrong
        // lighting.
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        ExpectPixels(s, [&] { DrawScene(s); });
    }
    // Draws through the calls and compares with the reference scene (its
    // positions in eye coordinates).
    void ExpectPixels(const Scene &s, const std::function<void()> &draw)
    {
        const Picture pic = gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, draw);
        ASSERT_TRUE(pic.drawn);
        uint32_t covered = 0;
        const uint32_t wrong = WrongPixels(pic, Reference(s, pic.width, pic.height), &covered);
        // Guards against an empty pass: a reference covering next to nothing would match a blank
        // window with no wrong pixels.
        EXPECT_GT(covered, pic.width * pic.height / 16) << "a primitive of some size";
        EXPECT_EQ(wrong, 0u) << covered << " pixels covered";
    }
};

// One context draws the scenes in turn, so each scene's state reaches the
// hardware as the change from the scene before it: lights enabled and
// disabled, moved between kinds (and so between constant slots), colours and
// materials rewritten.
TEST_F(GlLighting, LitPrimitivesMatchGlsLightingEquation)
{
    // Most scenes start as a copy of the one before, so a setting stays until a later block
    // changes it. Inserting or reordering blocks changes every scene after them.
    std::vector<Scene> scenes;
    {
        Scene s;
        s.name = "directional, diffuse and ambient";
        LightDesc &l = s.lights[0];
        l.on = true;
        const float a[4] = {0.1f, 0.15f, 0.05f, 1}, d[4] = {0.8f, 0.7f, 0.6f, 1}, p[4] = {0.3f, 0.4f, 1, 0};
        // The description holds plain arrays, which cannot be assigned, so each value is built as
        // a local array and copied in.
        std::copy(a, a + 4, l.ambient), std::copy(d, d + 4, l.diffuse), std::copy(p, p + 4, l.position);
        const float ma[4] = {0.4f, 0.3f, 0.2f, 1}, md[4] = {0.9f, 0.8f, 0.7f, 1};
        std::copy(ma, ma + 4, s.material.ambient), std::copy(md, md + 4, s.material.diffuse);
        s.vertices = kTriangle;
        scenes.push_back(s);
    }
    {
        Scene s = scenes.back();
        s.name = "ambient from the colour";
        s.colourMaterial = kAmbient;
        scenes.push_back(s);
        // The same copy is renamed and pushed a second time, so the two scenes differ in the
        // tracked parameter alone.
        s.name = "diffuse from the colour";
        s.colourMaterial = kDiffuse;
        scenes.push_back(s);
    }
    {
        Scene s = scenes.back();
        s.name = "directional with specular, one colour";
        s.colourMaterial = 0;
        const float sp[4] = {1, 0.9f, 0.8f, 1}, ms[4] = {0.6f, 0.6f, 0.5f, 1};
        std::copy(sp, sp + 4, s.lights[0].specular), std::copy(ms, ms + 4, s.material.specular);
        s.material.shininess = 12;
        scenes.push_back(s);
    }
    {
        Scene s = scenes.back();
        s.name = "point light with attenuation, separate specular";
        LightDesc &l = s.lights[0];
        // Setting w to 1 turns the directional light into a positional one, which brings in the
        // distance and a direction per vertex.
        const float p[4] = {0.2f, 0.3f, 0.9f, 1};
        std::copy(p, p + 4, l.position);
        l.attenuation[0] = 0.4f, l.attenuation[1] = 0.5f, l.attenuation[2] = 0.3f;
        s.separateSpecular = true;
        scenes.push_back(s);
    }
    {
        Scene s = scenes.back();
        s.name = "spot light, one vertex just inside its cone and two outside";
        LightDesc &l = s.lights[0];
        const float p[4] = {0, 0, 0.5f, 1}, dir[3] = {-0.3f, -0.2f, -1};
        std::copy(p, p + 4, l.position), std::copy(dir, dir + 3, l.spotDirection);
        l.spotCutoff = 52, l.spotExponent = 3;
        // The falloff goes back to constant, so the differences between the vertices come from the
        // cone and the angles.
        l.attenuation[0] = 1, l.attenuation[1] = 0, l.attenuation[2] = 0;
        scenes.push_back(s);
    }
    {
        Scene s = scenes.back();
        s.name = "local viewer";
        LightDesc &l = s.lights[0];
        const float p[4] = {0.5f, 0.6f, 0.8f, 1};
        std::copy(p, p + 4, l.position);
        // Opening the cutoff to 180 switches the cone off although the direction and the exponent
        // keep their old values.
        l.spotCutoff = 180;
        s.localViewer = true;
        s.material.shininess = 30;
        scenes.push_back(s);
    }
    {
        // Light 0 positional with specular, light 2 directional without:
        // light 2 takes the first slot, light 0 the second.
        Scene s = scenes.back();
        s.name = "two kinds of light, ambient and diffuse from the colour";
        s.localViewer = false;
        LightDesc &l = s.lights[2];
        l.on = true;
        const float a[4] = {0.05f, 0.1f, 0.2f, 1}, d[4] = {0.3f, 0.5f, 0.4f, 1},
                    p[4] = {-0.5f, 0.2f, 0.8f, 0};
        std::copy(a, a + 4, l.ambient), std::copy(d, d + 4, l.diffuse), std::copy(p, p + 4, l.position);
        s.colourMaterial = kAmbientAndDiffuse;
        scenes.push_back(s);
    }
    {
        // Colours affine across the quad and one normal: either split of
        // the quad gives these pixels.
        Scene s = scenes.back();
        s.name = "emission from the colour, normalised normals, a quad";
        // Light 2 stays on from the scene before, so this is a directional diffuse light plus
        // emission from the vertex colour.
        s.lights[0].on = false;
        s.colourMaterial = kEmission;
        s.normalize = true;
        s.separateSpecular = false;
        // About 2.72 long, so the result is right only if GL_NORMALIZE really rescales it.
        const float n[3] = {0.6f, 0.9f, 2.5f};
        const float corners[4][2] = {{-0.9f, -0.8f}, {0.7f, -0.8f}, {0.7f, 0.6f}, {-0.9f, 0.6f}};
        s.vertices.clear();
        for (const auto &c : corners) {
            LitVertex v{{c[0], c[1], -0.25f}, {n[0], n[1], n[2]}, {0, 0, 0, 1}};
            // Red spans 0.12 to 0.44, and with the light's share added no channel reaches 1.
            // Clamping would bend the gradient, and the two ways of splitting the quad would no
            // longer agree.
            v.colour[0] = 0.3f + 0.2f * c[0], v.colour[1] = 0.2f + 0.15f * c[1];
            v.colour[2] = 0.25f + 0.1f * c[0] - 0.1f * c[1], v.colour[3] = 1;
            s.vertices.push_back(v);
        }
        s.mode = gl::GL_QUADS;
        scenes.push_back(s);
    }
    {
        // A front-facing and a back-facing triangle under two-sided lighting:
        // the back one lit with the back material about its reversed normals.
        Scene s;
        s.name = "two-sided, a front face and a back face";
        s.twoSide = true;
        LightDesc &l = s.lights[0];
        l.on = true;
        const float a[4] = {0.1f, 0.1f, 0.1f, 1}, d[4] = {0.8f, 0.7f, 0.6f, 1}, p[4] = {0.2f, 0.1f, 1, 0};
        std::copy(a, a + 4, l.ambient), std::copy(d, d + 4, l.diffuse), std::copy(p, p + 4, l.position);
        const float fd[4] = {0.9f, 0.3f, 0.2f, 1}, bd[4] = {0.2f, 0.4f, 0.9f, 1},
                    ba[4] = {0.3f, 0.3f, 0.1f, 1};
        std::copy(fd, fd + 4, s.material.diffuse);
        std::copy(bd, bd + 4, s.back.diffuse), std::copy(ba, ba + 4, s.back.ambient);
        // Normals facing away from the viewer light the back face.
        s.vertices = {
            {{-0.9f, -0.9f, -0.5f}, {-0.2f, -0.1f, 0.97f}, {1, 1, 1, 1}},
            {{-0.1f, -0.9f, -0.5f}, {0.1f, -0.2f, 0.97f}, {1, 1, 1, 1}},
            {{-0.5f, 0.8f, -0.5f}, {0.0f, 0.25f, 0.97f}, {1, 1, 1, 1}},
            {{0.1f, -0.8f, -0.5f}, {-0.1f, 0.2f, -0.97f}, {1, 1, 1, 1}},
            {{0.5f, 0.9f, -0.5f}, {0.2f, -0.1f, -0.97f}, {1, 1, 1, 1}},
            {{0.9f, -0.8f, -0.5f}, {0.1f, 0.1f, -0.97f}, {1, 1, 1, 1}},
        };
        scenes.push_back(s);
    }
    for (const Scene &s : scenes)
        ExpectScene(s);
}

// The null lengths tell GL that the text is zero-terminated. The compile status is not read here,
// and the shader's name is returned either way.
uint32_t CompiledShader(uint32_t type, const char *text)
{
    const uint32_t s = Entry<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
    Entry<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
        s, 1, &text, nullptr);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(s);
    return s;
}

// Lights, materials and the modelview changed while a GLSL program draws
// reach the fixed-function vertex stage when glUseProgram(0) hands the
// stages back: the lit triangle after it is the new state's.
// A glMaterial inside glBegin/glEnd: each vertex is lit with the material
// current when it was given, and the strip stays one strip (its triangles
// across the change are drawn too). Changes twice in a row interrupt the
// batch with no vertex between, and a change right before glEnd with no
// vertex after it.
TEST_F(GlLighting, AMaterialInsideAStripLightsEachVertexWithTheMaterialOfItsTime)
{
    // Scenes a and b differ in the diffuse material alone; the reference picks between them per
    // vertex, by whether the vertex came before or after the change.
    Scene a;
    a.name = "strip";
    LightDesc &l = a.lights[0];
    l.on = true;
    const float la[4] = {0.1f, 0.1f, 0.1f, 1}, ld[4] = {0.9f, 0.8f, 0.7f, 1}, lp[4] = {0.2f, 0.3f, 1, 0};
    std::copy(la, la + 4, l.ambient), std::copy(ld, ld + 4, l.diffuse), std::copy(lp, lp + 4, l.position);
    const float da[4] = {0.9f, 0.3f, 0.1f, 1}, db[4] = {0.1f, 0.4f, 0.9f, 1};
    std::copy(da, da + 4, a.material.diffuse);
    a.mode = gl::GL_TRIANGLE_STRIP;
    a.vertices = {
        {{-0.9f, -0.6f, -0.5f}, {-0.3f, -0.2f, 0.933f}, {1, 1, 1, 1}},
        {{-0.8f, 0.7f, -0.5f}, {-0.2f, 0.3f, 0.933f}, {1, 1, 1, 1}},
        {{-0.2f, -0.7f, -0.5f}, {0.1f, -0.3f, 0.949f}, {1, 1, 1, 1}},
        {{0.0f, 0.6f, -0.5f}, {0.3f, 0.2f, 0.933f}, {1, 1, 1, 1}},
        {{0.5f, -0.6f, -0.5f}, {0.4f, -0.1f, 0.911f}, {1, 1, 1, 1}},
        {{0.9f, 0.7f, -0.5f}, {0.2f, 0.4f, 0.894f}, {1, 1, 1, 1}},
    };
    Scene b = a;
    std::copy(db, db + 4, b.material.diffuse);
    const struct {
        const char *name;
        uint32_t changeBefore; // the vertex the new material comes before (6: before glEnd)
        uint32_t changes;
    } cases[] = {{"between vertices 2 and 3", 3, 1}, {"twice in a row", 3, 2}, {"before glEnd", 6, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Also puts material a back, since the previous case ended with the second material
        // current.
        ApplyScene(a);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const Picture pic = gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(a.mode);
            // Runs one step beyond the last vertex, so a change placed at index 6 happens after
            // all the vertices and still before glEnd.
            for (uint32_t i = 0; i <= a.vertices.size(); i++) {
                if (i == c.changeBefore)
                    for (uint32_t k = 0; k < c.changes; k++)
                        Material(kDiffuse, db);
                if (i == a.vertices.size())
                    break;
                const LitVertex &v = a.vertices[i];
                Entry<void(WINAPI *)(float, float, float)>(kGlSlotNormal3f)(v.normal[0], v.normal[1], v.normal[2]);
                Entry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(v.position[0], v.position[1],
                                                                            v.position[2]);
            }
            Entry<void(WINAPI *)()>(kGlSlotEnd)();
        });
        ASSERT_TRUE(pic.drawn);
        EXPECT_EQ(Error(), gl::GL_NO_ERROR);
        // The reference: triangle i of the strip is (i, i+1, i+2), each
        // vertex lit under the material of its time.
        std::vector<uint32_t> want(size_t(pic.width) * pic.height, 0);
        // Six vertices make four triangles. With the change before vertex 3, triangle 1 has
        // vertices 1 and 2 in the old material and 3 in the new, so its colours blend between
        // both. A strip cut in two at the change would lose such triangles.
        for (uint32_t t = 0; t + 2 < a.vertices.size(); t++) {
            float xs[3], ys[3];
            std::array<LitColours, 3> lit;
            for (uint32_t k = 0; k < 3; k++) {
                const uint32_t i = t + k;
                const LitVertex &v = a.vertices[i];
                xs[k] = float((double(v.position[0]) + 1) * pic.width / 2);
                ys[k] = float(pic.height - (double(v.position[1]) + 1) * pic.height / 2);
                // When the change comes before glEnd, every index is below 6 and the whole strip
                // keeps the first material.
                lit[k] = LightVertex(i < c.changeBefore ? a : b, v);
            }
            FillTriangle(xs, ys, lit, pic.width, pic.height, want);
        }
        uint32_t covered = 0;
        EXPECT_EQ(WrongPixels(pic, want, &covered), 0u) << covered << " pixels covered";
        EXPECT_GT(covered, pic.width * pic.height / 8);
    }
}

TEST_F(GlLighting, StateChangedUnderAProgramReachesFixedFunctionAfterIt)
{
    Scene s;
    s.name = "before the program";
    s.normalize = true;
    s.vertices = kTriangle;
    LightDesc &l = s.lights[0];
    l.on = true;
    const float a[4] = {0.1f, 0.1f, 0.1f, 1}, d[4] = {0.7f, 0.6f, 0.5f, 1}, p[4] = {0.3f, 0.4f, 1, 0};
    std::copy(a, a + 4, l.ambient), std::copy(d, d + 4, l.diffuse), std::copy(p, p + 4, l.position);
    // Draws with fixed function first, so its lighting state has already reached the hardware once
    // and the later changes have something stale to replace.
    ExpectScene(s);

    const uint32_t program = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    Entry<Attach>(kGlSlotAttachShader)(
        program, CompiledShader(gl::GL_VERTEX_SHADER,
                                "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }"));
    Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_FRAGMENT_SHADER,
                                                               "uniform vec4 colour;\n"
                                                               "void main() { gl_FragColor = colour; }"));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    int32_t linked = 0;
    // 0x8B82 is GL_LINK_STATUS.
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(program, 0x8B82, &linked);
    ASSERT_EQ(linked, 1);
    const int32_t colour =
        Entry<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(program, "colour");
    ASSERT_GE(colour, 0);
    Entry<void(WINAPI *)(int32_t, float, float, float, float)>(kGlSlotUniform4f)(colour, 1, 1, 1, 1);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // The program draws the triangle white: the stages are its own.
    const auto expectProgramDraw = [&](const Scene &where) {
        const Picture pic =
            gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] { DrawScene(s); });
        ASSERT_TRUE(pic.drawn);
        const std::vector<uint32_t> covered = Reference(where, pic.width, pic.height);
        uint32_t inside = 0, white = 0;
        for (size_t i = 0; i < covered.size(); i++)
            if (covered[i]) {
                inside++;
                white += pic.argb[i] == 0xFFFFFFFFu;
                // The difference between the counters is 1 only at the first pixel that is not
                // white, so a failing draw prints one pixel.
                if (pic.argb[i] != 0xFFFFFFFFu && inside - white == 1)
                    ADD_FAILURE() << "pixel " << i << ": " << std::hex << pic.argb[i];
            }
        EXPECT_GT(inside, 0u);
        EXPECT_EQ(white, inside);
    };
    {
        SCOPED_TRACE("the program's draw");
        expectProgramDraw(s);
    }
    // The changes, with the program current: the light (given under the
    // identity modelview, so in eye space as written), the material, then a
    // modelview that halves and moves the geometry.
    Scene t = s;
    t.name = "after glUseProgram(0)";
    const float d2[4] = {0.2f, 0.9f, 0.4f, 1}, p2[4] = {-0.4f, 0.3f, 1, 0}, md[4] = {0.9f, 0.5f, 0.8f, 1};
    std::copy(d2, d2 + 4, t.lights[0].diffuse), std::copy(p2, p2 + 4, t.lights[0].position);
    std::copy(md, md + 4, t.material.diffuse);
    Light(0, kDiffuse, d2);
    Light(0, kPosition, p2);
    Material(kDiffuse, md);
    // Column by column, as GL reads it: 0.5 on the diagonal and the translation (0.25, -0.125, 0)
    // in elements 12 to 14. A vertex at x = -0.8 moves to -0.15.
    const float modelView[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.25f, -0.125f, 0, 1};
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(modelView);
    // The reference in eye coordinates: positions through the modelview,
    // normals keep their directions (a uniform scale; GL_NORMALIZE is on).
    for (LitVertex &v : t.vertices)
        for (int c = 0; c < 3; c++)
            v.position[c] = float(0.5 * double(v.position[c]) + double(modelView[12 + c]));
    {
        SCOPED_TRACE("the program's draw after the changes");
        expectProgramDraw(t);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    SCOPED_TRACE(t.name);
    // GL is given the original vertices and moves them itself, while the reference scene t already
    // holds the moved positions with the new light and material.
    ExpectPixels(t, [&] { DrawScene(s); });
    // The matrix mode is still modelview from above, so this clears the half-size matrix.
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// ---- The key and the constant slots --------------------------------------------------

// One draw validates the state: the key and the constant array are the
// record's after it.
void DrawOnce(const __GlContext *gc, int board)
{
    // The picture is thrown away; the draw is wanted for the validation it causes. The cast lets
    // callers that hold a const context use it.
    gl_first_triangles::DrawCalls(simdxgk::Hardware(board), board, const_cast<__GlContext *>(gc), [] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        const float corners[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0, 0.5f}};
        for (const auto &c : corners)
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(c[0], c[1]);
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    });
}

// Word 1's lighting fields follow the light model, culling and colour
// material as GL sets them; the kind counts the lights' kinds.
TEST_F(GlLighting, TheLightingKeyFollowsTheLightModel)
{
    constexpr uint32_t kTwoSide = 0x0B52, kCullFace = 0x0B44;
    const __GlHwContext *hw = __glHwContextOf(gc_);
    // A reference into the live record, so each check below sees what the last DrawOnce left
    // there.
    const __GlFfVsKey &key = hw->shaderState.ffVs.key;
    const auto lightModel = [](uint32_t pname, int32_t v) {
        Entry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotLightModeli)(pname, v);
    };
    const auto cull = [](uint32_t face) { Entry<void(WINAPI *)(uint32_t)>(kGlSlotCullFace)(face); };
    Enable(kLighting);
    DrawOnce(gc_, index_);
    EXPECT_EQ(key.key0 >> 31, 1u);
    // Bits 24 and 25 say which faces need colours: 1 for front, 2 for back, 3 for both.
    EXPECT_EQ(key.key0 >> 24 & 3, 1u) << "one-sided: the front colours";
    struct Case {
        const char *name;
        bool twoSide, culling;
        uint32_t cullFace, faces;
    };
    // Under two-sided lighting a culled face needs no colours, so culling back faces leaves 1 and
    // culling both leaves 0. The last row shows that one-sided lighting always asks for the front
    // colours, even with front faces culled.
    const Case cases[] = {
        {"two-sided without culling", true, false, gl::GL_BACK, 3},
        {"two-sided, back faces culled", true, true, gl::GL_BACK, 1},
        {"two-sided, front faces culled", true, true, gl::GL_FRONT, 2},
        {"two-sided, both culled", true, true, gl::GL_FRONT_AND_BACK, 0},
        {"one-sided with culling", false, true, gl::GL_FRONT, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lightModel(kTwoSide, c.twoSide);
        cull(c.cullFace);
        Enable(kCullFace, c.culling);
        DrawOnce(gc_, index_);
        EXPECT_EQ(key.key0 >> 24 & 3, c.faces);
    }
    Enable(kCullFace, false);
    lightModel(kTwoSide, 0);
    // The tracked parameter is held per face, front in bits 18 to 20 and back in bits 21 to 23: 1
    // ambient, 2 diffuse, 3 both of these, 4 emission, 5 specular, and 0 for a face that is not
    // tracked.
    const struct {
        uint32_t face, mode, front, back;
    } materials[] = {
        {kFrontAndBack, kAmbient, 1, 1},         {gl::GL_FRONT, kDiffuse, 2, 0},
        {gl::GL_BACK, kAmbientAndDiffuse, 0, 3}, {kFrontAndBack, kEmission, 4, 4},
        {kFrontAndBack, kSpecular, 5, 5},
    };
    Enable(kColorMaterial);
    for (const auto &m : materials) {
        Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotColorMaterial)(m.face, m.mode);
        DrawOnce(gc_, index_);
        EXPECT_EQ(key.key0 >> 18 & 7, m.front) << std::hex << m.face << " " << m.mode;
        EXPECT_EQ(key.key0 >> 21 & 7, m.back) << std::hex << m.face << " " << m.mode;
    }
    Enable(kColorMaterial, false);
    lightModel(kLightModelLocalViewer, 1);
    lightModel(kLightModelColorControl, int32_t(kSeparateSpecularColor));
    DrawOnce(gc_, index_);
    EXPECT_EQ(key.key0 >> 18 & 0x3F, 0u) << "colour material off";
    EXPECT_TRUE(key.key0 & kFfKey0LocalViewer);
    EXPECT_FALSE(key.key0 & kFfKey0SingleColour);
    EXPECT_TRUE(hw->fragmentState.key.stageControl & kFfPsColourSum) << "the specular colour is added";
    // Lights of kinds 0 (light 0), 5 (light 3, positional with specular)
    // and 3 (light 5, a positional spot without specular); light 6 enabled
    // but black counts for nothing.
    const float black[4] = {0, 0, 0, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1}, point[4] = {0, 0, 1, 1};
    const float cutoff = 30;
    for (uint32_t i : {3u, 5u, 6u}) {
        Light(i, kDiffuse, i == 6 ? black : grey);
        Light(i, kSpecular, i == 3 ? grey : black);
        Light(i, kPosition, point);
        Enable(kLight0 + i);
    }
    // A cutoff other than 180 makes light 5 a spot, which sets it apart from a plain positional
    // light.
    Light(5, kSpotCutoff, &cutoff);
    Light(0, kSpecular, black); // GL_LIGHT0's white specular would make it kind 4
    Enable(kLight0);
    DrawOnce(gc_, index_);
    EXPECT_EQ(__glFfLightCount(key, 0), 1u);
    EXPECT_EQ(__glFfLightCount(key, 3), 1u);
    EXPECT_EQ(__glFfLightCount(key, 5), 1u);
    uint32_t total = 0;
    // Summing over all the kinds shows that the black light 6 was not counted under some other
    // one.
    for (uint32_t g = 0; g < 8; g++)
        total += __glFfLightCount(key, g);
    EXPECT_EQ(total, 3u);
    // Slots by kind: light 0 in 0, light 5 (kind 3) in 1, light 3 (kind 5) in 2.
    EXPECT_EQ(hw->tcl.lightSlot[0], 0);
    EXPECT_EQ(hw->tcl.lightSlot[5], 1);
    EXPECT_EQ(hw->tcl.lightSlot[3], 2);
    EXPECT_EQ(hw->tcl.lightSlot[6], -1);
    // The cone is stored as the cosine of the cutoff, in the w component. The register index is
    // the slot, so light 5's value sits at offset 1.
    EXPECT_FLOAT_EQ(hw->tcl.constants[kGlTclLightSpot + 1][3],
                    float(std::cos(30.0 * double(0.01745329238474369f))));
    // Lighting off clears the lighting fields.
    Enable(kLighting, false);
    DrawOnce(gc_, index_);
    // The mask takes in bit 31 and bits 18 to 27, which include the face and tracking fields
    // checked above. They must be zero so that unlit draws do not get different keys from leftover
    // lighting state.
    EXPECT_EQ(key.key0 & 0x8FFC0000u, 0u);
    EXPECT_EQ(key.key1 & 0xFFFF, 0u);
    EXPECT_FALSE(hw->fragmentState.key.stageControl & kFfPsColourSum);
}

// Changing only light 2's specular colour rewrites its specular register and
// its two specular products, no other register of the record.
TEST_F(GlLighting, ASpecularChangeRewritesOnlyItsRegisters)
{
    const __GlHwContext *hw = __glHwContextOf(gc_);
    const float grey[4] = {0.5f, 0.4f, 0.3f, 1}, white[4] = {1, 1, 1, 1};
    const float materialSpecular[4] = {0.6f, 0.7f, 0.8f, 1};
    Enable(kLighting);
    // The three lights are given the same colours, so whichever slot light 2 takes, a write to the
    // wrong light's registers changes something the comparison sees.
    for (uint32_t i = 0; i < 3; i++) {
        Light(i, kDiffuse, grey);
        Light(i, kSpecular, grey);
        Enable(kLight0 + i);
    }
    Material(kSpecular, materialSpecular);
    DrawOnce(gc_, index_);
    const int8_t e = hw->tcl.lightSlot[2];
    // A light without a slot has -1 here, which would put the register indexes below one too low.
    ASSERT_GE(e, 0);
    float before[kGlTclRegisters][4];
    // A copy is needed because the draw that follows rewrites the record in place.
    std::memcpy(before, hw->tcl.constants, sizeof before);
    Light(2, kSpecular, white);
    DrawOnce(gc_, index_);
    // If light 2 had changed slot, other lights' registers would have moved with it and the list
    // below would not apply.
    ASSERT_EQ(hw->tcl.lightSlot[2], e);
    std::vector<uint32_t> changed;
    for (uint32_t c = 0; c < kGlTclRegisters; c++)
        if (std::memcmp(before[c], hw->tcl.constants[c], sizeof before[c]) != 0)
            changed.push_back(c);
    // Compared as an ordered list: changed is filled in rising register order, so these have to be
    // listed in rising order too.
    const std::vector<uint32_t> want = {kGlTclFrontSpecularProducts + uint32_t(e),
                                        kGlTclBackSpecularProducts + uint32_t(e),
                                        kGlTclLightSpecular + uint32_t(e)};
    EXPECT_EQ(changed, want);
    for (int c = 0; c < 3; c++) {
        EXPECT_FLOAT_EQ(hw->tcl.constants[kGlTclLightSpecular + e][c], 1.0f);
        // The light's specular is white, so its product with the material is the material's own
        // colour.
        EXPECT_FLOAT_EQ(hw->tcl.constants[kGlTclFrontSpecularProducts + e][c], materialSpecular[c]);
    }
    // The registers written, not only those whose values moved: the
    // validation of that one change marks exactly the three.
    __GlHwTclState &tcl = __glHwContextOf(gc_)->tcl;
    // Marks from the earlier draws are wiped, so those found afterwards belong to the one change.
    for (uint32_t &word : tcl.dirty)
        word = 0;
    Light(2, kSpecular, grey);
    // Validation is called by itself, so nothing else in a draw can touch the marks before they
    // are read.
    __glHwValidateTclState(gc_);
    // One bit per register, sixteen to a word: register 37 would be bit 5 of word 2.
    uint32_t marked[kGlTclRegisters / 16] = {};
    for (uint32_t c : want)
        marked[c / 16] |= 1u << (c % 16);
    for (uint32_t w = 0; w < kGlTclRegisters / 16; w++)
        EXPECT_EQ(tcl.dirty[w], marked[w]) << "registers " << 16 * w << "-" << 16 * w + 15;
}

// Points: the size in c16.x and the distance attenuation in c17 with its
// key bit; the points-drawn bit follows the primitive. Polygon offset: the
// units over 65535 in c244.z while a depth buffer is bound.
TEST_F(GlLighting, PointAndOffsetConstants)
{
    const __GlHwContext *hw = __glHwContextOf(gc_);
    // The offset register checked below is filled in while a depth buffer is bound, so a window
    // without one would fail for the wrong reason.
    ASSERT_NE(hw->state.targets.depth, nullptr) << "the window has a depth buffer";
    const __GlFfVsKey &key = hw->shaderState.ffVs.key;
    const auto drawPoints = [&] {
        gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [] {
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_POINTS);
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(0, 0);
            Entry<void(WINAPI *)()>(kGlSlotEnd)();
        });
    };
    Entry<void(WINAPI *)(float)>(kGlSlotPointSize)(4);
    drawPoints();
    EXPECT_FLOAT_EQ(hw->tcl.constants[kGlTclPointSize][0], 4.0f);
    EXPECT_TRUE(key.key1 & kFfKey1PointSize) << "points are drawn";
    EXPECT_FALSE(key.key1 & kFfKey1PointAttenuation) << "(1, 0, 0) attenuates nothing";
    const float attenuation[3] = {1, 0.5f, 0.25f};
    Entry<void(WINAPI *)(uint32_t, const float *)>(kGlSlotPointParameterfv)(gl::GL_POINT_DISTANCE_ATTENUATION,
                                                                            attenuation);
    drawPoints();
    for (int c = 0; c < 3; c++)
        EXPECT_FLOAT_EQ(hw->tcl.constants[kGlTclPointAttenuation][c], attenuation[c]);
    EXPECT_TRUE(key.key1 & kFfKey1PointAttenuation);
    DrawOnce(gc_, index_);
    // The point size is still 4; the bit follows the primitive being drawn and not the state.
    EXPECT_FALSE(key.key1 & kFfKey1PointSize) << "triangles are drawn";
    Entry<void(WINAPI *)(float, float)>(kGlSlotPolygonOffset)(1, 3);
    DrawOnce(gc_, index_);
    // The offset units are 3, and dividing by 65535 turns them into steps of a 16-bit depth range.
    EXPECT_FLOAT_EQ(hw->tcl.constants[kGlTclOffset][2], 3.0f / 65535.0f);
    // The profile that offsets lines in the shader: the key's bit with
    // GL_POLYGON_OFFSET_LINE on, and only then.
    constexpr uint32_t kPolygonOffsetLine = 0x2A02;
    __GlHwDevice &device = __glHwContextOf(gc_)->device;
    // The flag is flipped in a private copy, because the profile itself may be shared. With no
    // profile installed the copy starts empty.
    __GlAppWorkarounds own = {}, *saved = device.workarounds;
    if (saved)
        own = *saved;
    own.flags |= kGlWaLineOffsetInShader;
    device.workarounds = &own;
    Enable(kPolygonOffsetLine);
    DrawOnce(gc_, index_);
    EXPECT_TRUE(key.key6 & kFfKey6DepthOffset);
    Enable(kPolygonOffsetLine, false);
    DrawOnce(gc_, index_);
    EXPECT_FALSE(key.key6 & kFfKey6DepthOffset);
    // Clearing the bit in the copy is seen at once, as the device points at it. The next draw
    // shows that the GL state alone does not set the key's bit.
    own.flags &= ~kGlWaLineOffsetInShader;
    Enable(kPolygonOffsetLine);
    DrawOnce(gc_, index_);
    EXPECT_FALSE(key.key6 & kFfKey6DepthOffset) << "without the profile's bit";
    Enable(kPolygonOffsetLine, false);
    DrawOnce(gc_, index_);
    // The device must stop pointing at the local copy before the function returns.
    device.workarounds = saved;
}

// ---- A GLSL program's registers --------------------------------------------------------

// A GLSL program's registers go up again only when their values move: an
// unchanged draw sends none, a uniform change its one register, a modelview
// change the matrix rows it moved; the pixels follow each change.
TEST_F(GlLighting, GlslRegistersGoUpOnlyWhenTheyChange)
{
    using gl_first_triangles::kTriangles;
    const uint32_t program = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    Entry<Attach>(kGlSlotAttachShader)(
        program, CompiledShader(gl::GL_VERTEX_SHADER,
                                "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }"));
    Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_FRAGMENT_SHADER,
                                                               "uniform vec4 colour;\n"
                                                               "void main() { gl_FragColor = colour; }"));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    const int32_t colour =
        Entry<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(program, "colour");
    ASSERT_GE(colour, 0);
    const auto setColour = [&](float r, float g, float b) {
        Entry<void(WINAPI *)(int32_t, float, float, float, float)>(kGlSlotUniform4f)(colour, r, g, b, 1);
    };
    // A running counter in the context, held by reference, so a draw's own share is the difference
    // across it.
    const uint32_t &sent = __glHwContextOf(gc_)->stageEmit.glslRegistersSent;
    // Draws the first triangle and compares it, in one colour, moved by
    // (dx, dy); the registers sent by the draw.
    const auto draw = [&](float r, float g, float b, float dx, float dy) -> uint32_t {
        const uint32_t before = sent;
        // The vertices sent never change; the expected triangle takes the colour and the shift
        // instead. A register that should have gone up but did not therefore shows as wrong
        // pixels, not only as a wrong count.
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
        EXPECT_TRUE(pic.drawn);
        gl_first_triangles::Triangle want = kTriangles[0];
        for (gl_first_triangles::Point &v : want.p) {
            v.r = r, v.g = g, v.b = b;
            v.x += dx, v.y += dy;
        }
        uint32_t covered = 0;
        EXPECT_EQ(
            WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {want}), &covered),
            0u);
        EXPECT_GT(covered, 0u);
        return sent - before;
    };
    setColour(0.25f, 0.5f, 0.75f);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    {
        SCOPED_TRACE("the first draw");
        // One register for the colour and four for the matrix rows, none of which has been sent
        // before.
        EXPECT_GE(draw(0.25f, 0.5f, 0.75f, 0, 0), 5u) << "the colour and the matrix";
    }
    {
        SCOPED_TRACE("nothing changed");
        EXPECT_EQ(draw(0.25f, 0.5f, 0.75f, 0, 0), 0u);
    }
    {
        SCOPED_TRACE("a new colour");
        setColour(1, 0.5f, 0);
        EXPECT_EQ(draw(1, 0.5f, 0, 0, 0), 1u);
    }
    {
        // A move in x and y changes the w column of the first two rows.
        SCOPED_TRACE("a moved modelview");
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(0.125f, -0.25f, 0);
        const uint32_t moved = draw(1, 0.5f, 0, 0.125f, -0.25f);
        // At least one row must go up for the triangle to move. The upper limit of four leaves
        // room for sending the whole matrix, but not the colour as well.
        EXPECT_GE(moved, 1u);
        EXPECT_LE(moved, 4u);
    }
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// ---- A GLSL program's literals ----------------------------------------------------------

// A program's colour from literals alone, from a uniform and literals
// together, in either stage: the drawn triangle is the colour the test
// works out from the same numbers.
struct LiteralCase {
    const char *name;
    const char *vertex, *fragment;
    // Left at zero, and not sent, for the programs without the uniform.
    float uniform[4]; // "tint", when the program has it
    float want[3];    // the colour under GL's arithmetic
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const LiteralCase &k, std::ostream *os)
{
    *os << k.name;
}

constexpr const char *kLiteralPlainVs = "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }";
constexpr const char *kLiteralVaryingFs = "varying vec4 c;\nvoid main() { gl_FragColor = c; }";

// The wanted colours are worked out by hand. For the third case, (1, 0.5, 1) * (0.5, 1, 0.25) +
// (0.25, 0, 0.5) gives (0.75, 0.5, 0.75); for the last, (0.5, 0.25, 1) * (1, 2, 0.5) gives 0.5 in
// each channel.
const LiteralCase kLiteralCases[] = {
    {"fragment literal", kLiteralPlainVs, "void main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }", {},
     {1, 0.5f, 0.25f}},
    {"vertex literal",
     "varying vec4 c;\nvoid main() {\n gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     " c = vec4(0.25, 0.75, 0.5, 1.0);\n}",
     kLiteralVaryingFs, {}, {0.25f, 0.75f, 0.5f}},
    {"fragment uniform and literals", kLiteralPlainVs,
     "uniform vec4 tint;\nvoid main() { gl_FragColor = tint * vec4(0.5, 1.0, 0.25, 1.0) + vec4(0.25, 0.0, 0.5, 0.0); }",
     {1, 0.5f, 1, 1}, {0.75f, 0.5f, 0.75f}},
    {"vertex uniform and literals",
     "uniform vec4 tint;\nvarying vec4 c;\nvoid main() {\n gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     " c = tint * 0.5 + vec4(0.125, 0.25, 0.0, 1.0);\n}",
     kLiteralVaryingFs, {0.5f, 1, 0.75f, 0}, {0.375f, 0.75f, 0.375f}},
    {"literals in both stages",
     "varying vec4 c;\nvoid main() {\n gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     " c = vec4(0.5, 0.25, 1.0, 1.0);\n}",
     "varying vec4 c;\nvoid main() { gl_FragColor = c * vec4(1.0, 2.0, 0.5, 1.0); }", {}, {0.5f, 0.5f, 0.5f}},
};

// Takes the window context and the error helpers from GlLighting and adds only the parameter.
class GlslLiterals : public GlLighting, public testing::WithParamInterface<LiteralCase>
{
};

TEST_P(GlslLiterals, DrawTheColourTheyName)
{
    const LiteralCase &k = GetParam();
    using gl_first_triangles::kTriangles;
    const uint32_t program = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_VERTEX_SHADER, k.vertex));
    Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_FRAGMENT_SHADER, k.fragment));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    int32_t linked = 0;
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(program, 0x8B82, &linked);
    ASSERT_EQ(linked, 1);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    const int32_t tint = Entry<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(program, "tint");
    // The location is -1 in programs that have no such uniform, so the one test body serves every
    // case.
    if (tint >= 0)
        Entry<void(WINAPI *)(int32_t, float, float, float, float)>(kGlSlotUniform4f)(tint, k.uniform[0], k.uniform[1],
                                                                                     k.uniform[2], k.uniform[3]);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    gl_first_triangles::Triangle want = kTriangles[0];
    for (gl_first_triangles::Point &v : want.p)
        v.r = k.want[0], v.g = k.want[1], v.b = k.want[2];
    // Always draws the same triangle and varies only the colour expected of it.
    const auto expectDraw = [&](const gl_first_triangles::Triangle &t) {
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
        ASSERT_TRUE(pic.drawn);
        uint32_t covered = 0;
        EXPECT_EQ(WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {t}), &covered), 0u);
        EXPECT_GT(covered, 0u);
    };
    // The program's first draw binds it, the second finds it bound; the
    // fixed-function stages take over after glUseProgram(0), and the program
    // comes back with no uniform call between.
    {
        SCOPED_TRACE("first draw");
        expectDraw(want);
    }
    {
        SCOPED_TRACE("second draw");
        expectDraw(want);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    {
        SCOPED_TRACE("fixed function between");
        // With no program the triangle shows its own vertex colours, which proves that the
        // program's stages and constants were really replaced.
        expectDraw(kTriangles[0]);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    {
        SCOPED_TRACE("the program again");
        // The fixed-function draw may have overwritten the program's literals and uniform, and no
        // call sends them again, so binding the program has to restore them.
        expectDraw(want);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// The case names contain spaces, which GoogleTest does not allow in test names, so these cases
// keep their default numbering.
INSTANTIATE_TEST_SUITE_P(Stages, GlslLiterals, testing::ValuesIn(kLiteralCases));

// A program deleted after its draw and a new one given its name: the new
// program's stages are its own (a vertex stage only here, the fragment
// stage fixed function again), not those the old one left applied.
TEST_F(GlLighting, ANewProgramUnderAnOldNameTakesItsOwnStages)
{
    using gl_first_triangles::kTriangles;
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    // Passing no fragment text leaves the program with a vertex stage alone, and fixed function
    // shades the fragments.
    const auto linked = [](const char *vertex, const char *fragment) {
        const uint32_t program = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
        Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_VERTEX_SHADER, vertex));
        if (fragment)
            Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_FRAGMENT_SHADER, fragment));
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
        return program;
    };
    // Taking an array by reference lets the callers write the colour as a braced list.
    const auto expectDraw = [&](const float (&colour)[3]) {
        gl_first_triangles::Triangle want = kTriangles[0];
        for (gl_first_triangles::Point &v : want.p)
            v.r = colour[0], v.g = colour[1], v.b = colour[2];
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
        ASSERT_TRUE(pic.drawn);
        uint32_t covered = 0;
        EXPECT_EQ(WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {want}), &covered), 0u);
        EXPECT_GT(covered, 0u);
    };
    const uint32_t first = linked(kLiteralPlainVs, "void main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }");
    const uint32_t other = linked(kLiteralPlainVs, "void main() { gl_FragColor = vec4(0.0, 0.25, 0.5, 1.0); }");
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(first);
    {
        SCOPED_TRACE("the first program");
        expectDraw({1, 0.5f, 0.25f});
    }
    // The first program must not be current when it is deleted: GL puts off deleting a program in
    // use, and its name would not come free.
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(other);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(first);
    // The vertex shader's gl_FrontColor reaches the pixels only through the fixed-function
    // fragment stage. The old program's fragment shader, if still applied, would show (1, 0.5,
    // 0.25) instead.
    const uint32_t again = linked("void main() {\n gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                  " gl_FrontColor = vec4(0.75, 0.25, 0.5, 1.0);\n}",
                                  nullptr);
    // The test means something only if GL reuses the name, as state remembered by name is what
    // could confuse the two programs.
    ASSERT_EQ(again, first) << "the name comes back";
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(again);
    {
        SCOPED_TRACE("the new program under the old name");
        expectDraw({0.75f, 0.25f, 0.5f});
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(again);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(other);
}

// Integer and bool uniforms reach the registers as the floats the
// executables compute with: an int as its value, a bool as 0.0 or 1.0
// whichever true pattern the setter stored.
struct IntBoolCase {
    const char *name;
    const char *fragment;
    // A plain function pointer; the table's lambdas capture nothing, so they convert to it, and
    // each case can use its own setter.
    void (*set)(int32_t location); // the uniform "v"
    float want[3];
};

void PrintTo(const IntBoolCase &k, std::ostream *os)
{
    *os << k.name;
}

// Numbers for the cases: int 3 gives 3 * 0.25 = 0.75 and 3 - 3 = 0, and int -1 times -0.5 gives
// 0.5, which needs the sign kept. A bool set to 5 must count as 1.0 and give 0.5; taken as 5 it
// would give 2.5 and clamp to 1.
const IntBoolCase kIntBoolCases[] = {
    {"int", "uniform int v;\nvoid main() { gl_FragColor = vec4(float(v) * 0.25, 0.5, float(v) - 3.0, 1.0); }",
     [](int32_t at) { Entry<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(at, 3); }, {0.75f, 0.5f, 0}},
    {"negative int", "uniform int v;\nvoid main() { gl_FragColor = vec4(float(v) * -0.5, 0.25, 0.0, 1.0); }",
     [](int32_t at) { Entry<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(at, -1); }, {0.5f, 0.25f, 0}},
    {"ivec4", "uniform ivec4 v;\nvoid main() { gl_FragColor = vec4(v) * 0.125; }",
     [](int32_t at) { Entry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotUniform4i)(at, 1, 2, 4, 8); },
     {0.125f, 0.25f, 0.5f}},
    {"bool set by the scalar form", "uniform bool v;\nvoid main() { gl_FragColor = vec4(float(v) * 0.5, 0.25, 1.0, 1.0); }",
     [](int32_t at) { Entry<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(at, 5); }, {0.5f, 0.25f, 1}},
    {"bvec2 set by the vector form",
     "uniform bvec2 v;\nvoid main() { gl_FragColor = vec4(vec2(v), 0.25, 1.0); }",
     [](int32_t at) {
         const int32_t values[2] = {7, 0};
         // The count of 1 is in vectors, so both integers belong to the one bvec2: 7 reads as true
         // and 0 as false.
         Entry<void(WINAPI *)(int32_t, int32_t, const int32_t *)>(kGlSlotUniform2iv)(at, 1, values);
     },
     {1, 0, 0.25f}},
};

class GlslIntBoolUniforms : public GlLighting, public testing::WithParamInterface<IntBoolCase>
{
};

TEST_P(GlslIntBoolUniforms, DrawAsTheirValues)
{
    const IntBoolCase &k = GetParam();
    using gl_first_triangles::kTriangles;
    const uint32_t program = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_VERTEX_SHADER, kLiteralPlainVs));
    Entry<Attach>(kGlSlotAttachShader)(program, CompiledShader(gl::GL_FRAGMENT_SHADER, k.fragment));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    int32_t linked = 0;
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(program, 0x8B82, &linked);
    ASSERT_EQ(linked, 1);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    const int32_t at = Entry<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(program, "v");
    ASSERT_GE(at, 0);
    // The setter acts on the current program, so it has to run after glUseProgram.
    k.set(at);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    gl_first_triangles::Triangle want = kTriangles[0];
    for (gl_first_triangles::Point &v : want.p)
        v.r = k.want[0], v.g = k.want[1], v.b = k.want[2];
    const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
    ASSERT_TRUE(pic.drawn);
    uint32_t covered = 0;
    EXPECT_EQ(WrongPixels(pic, gl_first_triangles::Reference(pic.width, pic.height, true, {want}), &covered), 0u);
    EXPECT_GT(covered, 0u);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

INSTANTIATE_TEST_SUITE_P(Types, GlslIntBoolUniforms, testing::ValuesIn(kIntBoolCases));

// ---- Texture-coordinate generation -------------------------------------------------

// A 4 x 4 texture of distinct texels, sampled nearest with GL_REPEAT and
// replacing the fragment's colour: each pixel shows the texel its
// interpolated (s, t) falls in.
constexpr int kTexels = 4;
// Sums over 255 wrap, which does no harm: within a channel the sixteen values still all differ,
// because 13 is odd. Texel (1, 2) is number 9 and gets 133, 193, 253 and, from 313, 57.
uint8_t TexelByte(int x, int y, int c)
{
    return uint8_t(16 + 60 * c + 13 * (x + kTexels * y));
}
uint32_t TexelArgb(int x, int y)
{
    // The upload is in R, G, B, A byte order, while pictures hold ARGB words, so the channels are
    // put in their places here.
    return uint32_t(TexelByte(x, y, 3)) << 24 | uint32_t(TexelByte(x, y, 0)) << 16 |
           uint32_t(TexelByte(x, y, 1)) << 8 | TexelByte(x, y, 2);
}

struct GenVertex {
    float position[3];
    float normal[3];
};

struct GenCase {
    const char *name;
    uint32_t mode;              // for S and T
    // Used by the two linear modes; the other cases leave the planes empty and the test does not
    // send them.
    float planeS[4], planeT[4]; // object or eye planes
    float translate[3];         // the modelview at the draw (the planes are given under the identity)
    float textureScale;         // the texture matrix scales s and t (1: the identity)
    std::vector<GenVertex> vertices;
};

void PrintTo(const GenCase &k, std::ostream *os)
{
    *os << k.name;
}

double Frac(double v)
{
    // Rounds down and not towards zero, so -0.3 becomes 0.7, which is how GL_REPEAT wraps negative
    // coordinates.
    return v - std::floor(v);
}

// A vertex's generated (s, t) under GL's rules, before the texture matrix.
std::array<double, 2> Generated(const GenCase &k, const GenVertex &v)
{
    const double object[4] = {v.position[0], v.position[1], v.position[2], 1};
    double eye[4] = {object[0] + k.translate[0], object[1] + k.translate[1], object[2] + k.translate[2], 1};
    // The modelview is a translation: normals are unchanged.
    double n[3] = {v.normal[0], v.normal[1], v.normal[2]};
    // The unit vector from the eye at the origin to the vertex.
    double u[3] = {eye[0], eye[1], eye[2]};
    Normalise3(u);
    const double nu = Dot3(n, u);
    // That vector reflected about the normal, u - 2n(n.u). The normal is used as given, so it has
    // to be close to unit length already.
    const double r[3] = {u[0] - 2 * n[0] * nu, u[1] - 2 * n[1] * nu, u[2] - 2 * n[2] * nu};
    const auto plane = [](const float p[4], const double x[4]) {
        return p[0] * x[0] + p[1] * x[1] + p[2] * x[2] + p[3] * x[3];
    };
    switch (k.mode) {
    case gl::GL_OBJECT_LINEAR:
        return {plane(k.planeS, object), plane(k.planeT, object)};
    case gl::GL_EYE_LINEAR:
        return {plane(k.planeS, eye), plane(k.planeT, eye)};
    case gl::GL_SPHERE_MAP: {
        // For a reflection straight back at the viewer, (0, 0, 1), m is 2 * sqrt(4) = 4 and the
        // result is the middle of the map, (0.5, 0.5).
        const double m = 2 * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
        return {r[0] / m + 0.5, r[1] / m + 0.5};
    }
    case gl::GL_REFLECTION_MAP:
        return {r[0], r[1]};
    case gl::GL_NORMAL_MAP:
        return {n[0], n[1]};
    default:
        return {0, 0};
    }
}

// Normals close to the viewing direction, for the modes that read planes and ignore normals; kWide
// spreads its normals much further, so that the modes built on them sweep across enough texels.
const std::vector<GenVertex> kLeaning = {
    {{-0.8f, -0.7f, -0.5f}, {-0.3f, -0.2f, 0.933f}},
    {{0.9f, -0.5f, -0.5f}, {0.4f, -0.1f, 0.911f}},
    {{-0.1f, 0.8f, -0.5f}, {0.05f, 0.35f, 0.935f}},
};
const std::vector<GenVertex> kWide = {
    {{-0.9f, -0.85f, -0.5f}, {-0.6f, -0.5f, 0.62f}},
    {{0.95f, -0.6f, -0.5f}, {0.7f, -0.3f, 0.648f}},
    {{-0.2f, 0.9f, -0.5f}, {0.1f, 0.8f, 0.59f}},
};
// The eye-linear case's modelview moves after its planes were given; one
// case goes through a texture matrix.
const GenCase kGenCases[] = {
    {"ObjectLinear", gl::GL_OBJECT_LINEAR, {0.5f, 0, 0, 0.5f}, {0, 0.5f, 0, 0.5f}, {0, 0, 0}, 1, kLeaning},
    {"ObjectLinearLeaningPlanes",
     gl::GL_OBJECT_LINEAR,
     {0.4f, 0.2f, 0, 0.45f},
     {-0.15f, 0.45f, 0.3f, 0.7f},
     {0, 0, 0},
     1,
     kLeaning},
    {"EyeLinearUnderAMovedModelview",
     gl::GL_EYE_LINEAR,
     {0.5f, 0, 0, 0.5f},
     {0.1f, 0.5f, 0, 0.4f},
     {0.2f, -0.1f, 0},
     1,
     kLeaning},
    {"ObjectLinearThroughATextureMatrix",
     gl::GL_OBJECT_LINEAR,
     {0.5f, 0, 0, 0.5f},
     {0, 0.5f, 0, 0.5f},
     {0, 0, 0},
     2.5f,
     kLeaning},
    {"SphereMap", gl::GL_SPHERE_MAP, {}, {}, {0, 0, 0}, 1, kWide},
    {"ReflectionMap", gl::GL_REFLECTION_MAP, {}, {}, {0, 0, 0}, 1, kWide},
    {"NormalMap", gl::GL_NORMAL_MAP, {}, {}, {0, 0, 0}, 1, kWide},
};

class GlTexGen : public GlLighting, public testing::WithParamInterface<GenCase>
{
};

// S and T generated in the case's mode on a triangle, each case the first
// frame of its context: every pixel the triangle covers shows the texel of
// its coordinates, those interpolated from the vertices' generated ones;
// pixels whose coordinates fall within a thousandth of a texel of a texel's
// edge are not judged.
TEST_P(GlTexGen, GeneratedCoordinatesSampleTheirTexels)
{
    const GenCase &k = GetParam();
    uint32_t name = 0;
    Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, name);
    std::vector<uint8_t> image;
    for (int y = 0; y < kTexels; y++)
        for (int x = 0; x < kTexels; x++)
            for (int c = 0; c < 4; c++)
                image.push_back(TexelByte(x, y, c));
    using TexImage = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                    const void *);
    Entry<TexImage>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_RGBA8), kTexels, kTexels, 0,
                                       gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
    using TexParameter = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    // Needed for more than sharp texels: GL's default minifying filter wants mipmaps, and with
    // level 0 alone the texture would count as incomplete.
    Entry<TexParameter>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER,
                                              int32_t(gl::GL_NEAREST));
    Entry<TexParameter>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER,
                                              int32_t(gl::GL_NEAREST));
    // Makes the pixel the texel itself, so neither the vertex colour nor lighting enters the
    // comparison.
    Entry<TexParameter>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_REPLACE));
    Enable(gl::GL_TEXTURE_2D);
    Enable(gl::GL_TEXTURE_GEN_S);
    // GL_TEXTURE_GEN_T directly follows GL_TEXTURE_GEN_S, just as T follows S in the loop below.
    Enable(gl::GL_TEXTURE_GEN_S + 1);
    using TexGeni = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    using TexGenfv = void(WINAPI *)(uint32_t, uint32_t, const float *);
    using MatrixMode = void(WINAPI *)(uint32_t);
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    // GL multiplies an eye plane by the inverse of the modelview current when it is given, so the
    // identity has to be loaded before the loop.
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    for (uint32_t c = 0; c < 2; c++) {
        Entry<TexGeni>(kGlSlotTexGeni)(gl::GL_S + c, gl::GL_TEXTURE_GEN_MODE, int32_t(k.mode));
        const uint32_t pname = k.mode == gl::GL_EYE_LINEAR ? gl::GL_EYE_PLANE : gl::GL_OBJECT_PLANE;
        if (k.mode == gl::GL_OBJECT_LINEAR || k.mode == gl::GL_EYE_LINEAR)
            Entry<TexGenfv>(kGlSlotTexGenfv)(gl::GL_S + c, pname, c ? k.planeT : k.planeS);
    }
    // Comes after the planes on purpose: it moves the vertices in eye space while the eye planes
    // stay where they were. Moved above the loop, it would cancel out and eye-linear would look
    // like object-linear.
    Entry<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(k.translate[0], k.translate[1],
                                                                  k.translate[2]);
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_TEXTURE);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    if (k.textureScale != 1)
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotScalef)(k.textureScale, k.textureScale, 1);
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const Picture pic = gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (const GenVertex &v : k.vertices) {
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotNormal3f)(v.normal[0], v.normal[1],
                                                                        v.normal[2]);
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(v.position[0], v.position[1],
                                                                        v.position[2]);
        }
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    });
    ASSERT_TRUE(pic.drawn) << std::hex << pic.refused[0] << " " << pic.refused[1] << " " << pic.refused[2];
    // The reference: window positions of the moved vertices, their
    // coordinates through the texture matrix.
    float xs[3], ys[3];
    std::array<double, 2> st[3];
    for (int i = 0; i < 3; i++) {
        const GenVertex &v = k.vertices[size_t(i)];
        // The translation is added by hand, as the reference has no matrix of its own.
        xs[i] = float((double(v.position[0]) + k.translate[0] + 1) * pic.width / 2);
        ys[i] = float(pic.height - (double(v.position[1]) + k.translate[1] + 1) * pic.height / 2);
        st[i] = Generated(k, v);
        // Scaling at the vertices is enough: the scale is linear and w is 1, so interpolating
        // afterwards gives the same values as scaling per pixel.
        st[i][0] *= k.textureScale, st[i][1] *= k.textureScale;
    }
    const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    uint32_t judged = 0, wrong = 0;
    std::set<uint32_t> texels;
    for (const reference_raster::Pixel &p :
         reference_raster::Covered(xs, ys, int(pic.width), int(pic.height))) {
        const double cx = p.first + 0.5, cy = p.second + 0.5;
        const double l1 = ((cx - x0) * (y2 - y0) - (x2 - x0) * (cy - y0)) / area;
        const double l2 = ((x1 - x0) * (cy - y0) - (cx - x0) * (y1 - y0)) / area;
        const double l0 = 1 - l1 - l2;
        // Wraps after interpolating, because wrapping the corners first would fold the gradient
        // between them. An interpolated 1.3 becomes 0.3 and then 1.2 in texels, so texel 1.
        const double s = Frac(l0 * st[0][0] + l1 * st[1][0] + l2 * st[2][0]) * kTexels;
        const double t = Frac(l0 * st[0][1] + l1 * st[1][1] + l2 * st[2][1]) * kTexels;
        // The values are in texels here, from 0 to 4, so pixels within 0.004 of an edge are passed
        // over: there the smallest rounding difference picks the neighbouring texel.
        const auto nearEdge = [](double v) { return std::fabs(v - std::round(v)) < 1e-3 * kTexels; };
        if (nearEdge(s) || nearEdge(t))
            continue;
        const uint32_t want = TexelArgb(int(s) % kTexels, int(t) % kTexels);
        texels.insert(want);
        judged++;
        const uint32_t got = pic.argb[size_t(p.second) * pic.width + size_t(p.first)];
        bool near = true;
        for (int b = 0; b < 32; b += 8)
            near = near && std::abs(int(got >> b & 0xFF) - int(want >> b & 0xFF)) <= 1;
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << p.first << ", " << p.second << "): " << std::hex << got << " want "
                          << want << std::dec << " at (" << s << ", " << t << ")";
    }
    // Keeps the skipped pixels from emptying the test.
    EXPECT_GT(judged, pic.width * pic.height / 8) << "pixels judged";
    // Coordinates stuck at one value would show a single texel; at least three must turn up for
    // the generation to have been exercised.
    EXPECT_GE(texels.size(), 3u) << "texels seen";
    EXPECT_EQ(wrong, 0u) << "of " << judged << " pixels judged";
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_TEXTURE);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
}

// The cases are named through this function, so they can be picked out by mode. GoogleTest accepts
// only letters, digits and underscores there, which is why the names in kGenCases have no spaces.
INSTANTIATE_TEST_SUITE_P(Modes, GlTexGen, testing::ValuesIn(kGenCases),
                         [](const testing::TestParamInfo<GenCase> &param) {
                             return std::string(param.param.name);
                         });

} // namespace gl_lighting_test
