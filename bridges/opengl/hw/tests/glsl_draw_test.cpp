// GLSL programs drawn on the hardware path: texture lookups of every
// target through sampler uniforms bound to texture units, flow control,
// function calls, aggregate uniforms and integer arithmetic, each triangle
// drawn through the entry stubs, the kernel and the engine and compared with
// a reference the test computes under GL's rules (pixel centres under the
// top-left rule, varyings interpolated in double, nearest texels looked up
// by the test's own addressing).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "shaders/glsl/objects.h"
#include "shaders/glsl/tests/uniform_triangles_scene.h"
#include "sim/adapter.h"

namespace simdxgk
{
// Turns a board index into the simulated adapter behind it. The tests below hand the result to the
// draw helpers together with the same index and the GL context, so the three must describe one
// board.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_glsl_draw_test
{

using gl_first_triangles::Entry;
using gl_first_triangles::Picture;

// glGetError returns a recorded error and clears it, so a call here both checks and resets. An
// error that is not collected stays pending and is reported by the next check, which may stand far
// from the call that caused it.
uint32_t Error()
{
    return Entry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
}

// Creates a shader object, gives it the text and compiles it. The compile status is not queried: a
// text that does not compile shows up as a failed link, which Linked reports with the program's
// log and which one test below provokes on purpose.
uint32_t Compiled(uint32_t type, const char *text)
{
    const uint32_t s = Entry<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
    // A null length array tells GL that the string ends at its terminating zero, so the texts can
    // be plain literals.
    Entry<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
        s, 1, &text, nullptr);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(s);
    return s;
}

// Reads a program's info log for a failure message. The buffer size is passed along and GL cuts
// the text to fit it with its terminator, so a log longer than 2047 characters arrives shortened.
std::string ProgramLog(uint32_t program)
{
    char log[2048] = {};
    int32_t length = 0;
    Entry<void(WINAPI *)(uint32_t, int32_t, int32_t *, char *)>(kGlSlotGetProgramInfoLog)(program, sizeof log,
                                                                                          &length, log);
    return log;
}

// A linked program of the two stages (0 and a failure when it does not link).
uint32_t Linked(const char *vertex, const char *fragment)
{
    const uint32_t program = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    // The shader is compiled while this call's arguments are evaluated, so both stages have gone
    // through the compiler before the link below.
    Entry<Attach>(kGlSlotAttachShader)(program, Compiled(gl::GL_VERTEX_SHADER, vertex));
    Entry<Attach>(kGlSlotAttachShader)(program, Compiled(gl::GL_FRAGMENT_SHADER, fragment));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    // Starts at 0 so that a query which writes nothing counts as a failed link.
    int32_t linked = 0;
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(program, 0x8B82, &linked);
    if (linked != 1) {
        // ADD_FAILURE records the failure without leaving the test. The returned 0 is what lets a
        // caller stop, which is why the tests follow with ASSERT_NE(program, 0u).
        ADD_FAILURE() << "link: " << ProgramLog(program);
        return 0;
    }
    return program;
}

// Looks a uniform up by name. GL answers -1 for a name that is not an active uniform, including
// one the linker dropped because nothing reads it, and glUniform calls on -1 are ignored without
// an error. A misspelt name therefore shows as a wrong picture, not at the error check that
// follows the setters.
int32_t Location(uint32_t program, const char *name)
{
    return Entry<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(program, name);
}

// ---- The reference ----------------------------------------------------------------------

// A vertex: its window-independent position (GL's normalised device
// coordinates, w 1) and four attribute values handed to the program as
// texture coordinates 0.
struct Vertex {
    // Normalised device coordinates with y pointing up: (-1, -1) is the bottom left of the window.
    // CompareTriangle flips y when it turns them into picture rows.
    float x, y;
    // Sent as s, t, r and q through glTexCoord4f. In a reference triangle the same four slots hold
    // whatever the fragment stage receives, which need not be what was drawn.
    float a[4];
};

// The value a covered pixel must show, from its interpolated attributes;
// false: the pixel is not judged (a coordinate too near a texel's edge).
using Shade = std::function<bool(const std::array<double, 4> &a, std::array<double, 4> *rgba)>;

// Compares a drawn picture with the triangle at positions v (normalised
// device coordinates): each covered pixel the shade of the attributes of
// reference interpolated there (one 8-bit step allowed); uncovered pixels
// stay zero.
void CompareTriangle(const Picture &pic, const Vertex (&v)[3], const Vertex (&reference)[3],
                     const Shade &shade)
{
    // Leaves this function only, as an ASSERT in a helper does; the calling test goes on. The
    // values shown come from the picture's record of refusals.
    ASSERT_TRUE(pic.drawn) << std::hex << pic.refused[0] << " " << pic.refused[1] << " " << pic.refused[2];
    float xs[3], ys[3];
    for (int i = 0; i < 3; i++) {
        // The viewport mapping from -1..1 to 0..width. In a picture 100 pixels wide, x = -0.9
        // lands at 0.1 * 100 / 2 = 5.
        xs[i] = float((double(v[i].x) + 1) * pic.width / 2);
        // Rows count from the top while y points up, hence the subtraction: in a picture 100
        // pixels high, y = 0.9 lands at 100 - 1.9 * 50 = 5, near the top.
        ys[i] = float(pic.height - (double(v[i].y) + 1) * pic.height / 2);
    }
    // The positions already rounded to float are widened again, so that the weights below use
    // exactly the corners the coverage was computed from.
    const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    // Twice the signed area of the triangle. Its sign follows the winding and cancels in the
    // divisions below, so a triangle may be given in either order, but the three corners must not
    // lie on one line.
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    std::vector<bool> covered(size_t(pic.width) * pic.height, false);
    uint32_t judged = 0, wrong = 0;
    std::set<uint32_t> seen;
    for (const reference_raster::Pixel &p :
         reference_raster::Covered(xs, ys, int(pic.width), int(pic.height))) {
        // The picture is stored row by row from the top, the same order the coverage mask uses.
        const size_t at = size_t(p.second) * pic.width + size_t(p.first);
        covered[at] = true;
        // GL evaluates varyings at the pixel's centre, half a pixel from its corner in both
        // directions.
        const double cx = p.first + 0.5, cy = p.second + 0.5;
        // Barycentric weights: l1 is 1 at corner 1 and 0 along the side between corners 0 and 2,
        // and l2 does the same for corner 2. At corner 1 the numerator equals the area itself,
        // which gives 1.
        const double l1 = ((cx - x0) * (y2 - y0) - (x2 - x0) * (cy - y0)) / area;
        const double l2 = ((x1 - x0) * (cy - y0) - (cx - x0) * (y1 - y0)) / area;
        const double l0 = 1 - l1 - l2;
        // Plain linear interpolation is enough because the drawn vertices end up with w = 1, so
        // there is no perspective to correct. The values come from reference while the positions
        // came from v, which lets a test describe a vertex stage that changes its attributes.
        std::array<double, 4> a;
        for (int c = 0; c < 4; c++)
            a[size_t(c)] = l0 * reference[0].a[c] + l1 * reference[1].a[c] + l2 * reference[2].a[c];
        std::array<double, 4> rgba;
        // A pixel the shade declines to judge is still marked as covered, so it is neither
        // compared nor mistaken for one drawn outside the triangle. It does not count towards the
        // judged pixels either.
        if (!shade(a, &rgba))
            continue;
        // Where red, green, blue and alpha sit in the picture's 32-bit pixels. The colour (1,
        // 0.25, 0, 1) becomes 0xFFFF4000: 0.25 * 255 = 63.75 rounds to 64, which is 0x40 in the
        // green byte.
        const int shifts[4] = {16, 8, 0, 24};
        uint32_t want = 0;
        for (int c = 0; c < 4; c++)
            want |= uint32_t(std::lround(std::clamp(rgba[size_t(c)], 0.0, 1.0) * 255)) << shifts[c];
        judged++;
        seen.insert(want);
        // The comparison is made byte by byte. As whole numbers 0x0100 and 0x00FF differ by one,
        // but as channels they are a full step of 255 apart and must count as different.
        const uint32_t got = pic.argb[at];
        bool near = true;
        for (int b = 0; b < 32; b += 8)
            near = near && std::abs(int(got >> b & 0xFF) - int(want >> b & 0xFF)) <= 1;
        // The counter moves for wrong pixels alone, because the right side is not evaluated for a
        // near one. The first eight are printed with their attributes and the rest are only
        // counted, so a wholly wrong picture stays readable.
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << p.first << ", " << p.second << "): " << std::hex << got << " want "
                          << want << std::dec << " at (" << a[0] << ", " << a[1] << ", " << a[2] << ", "
                          << a[3] << ")";
    }
    // Counts pixels that must have kept the cleared zero. A picture compared here may therefore
    // hold nothing besides the one triangle.
    uint32_t outside = 0;
    for (size_t i = 0; i < covered.size(); i++)
        outside += !covered[i] && pic.argb[i] != 0;
    EXPECT_EQ(outside, 0u) << "pixels drawn outside the triangle";
    // Guards against passing without having checked much: if the shade rejected nearly everything
    // or the triangle were tiny, no pixel could be wrong. In a 64 x 64 picture more than 256
    // pixels must be judged.
    EXPECT_GT(judged, pic.width * pic.height / 16) << "pixels judged";
    EXPECT_EQ(wrong, 0u) << "of " << judged << " pixels judged";
}

// Draws the triangle with its attributes (as texture coordinates 0)
// through glBegin/glEnd and compares it.
void ExpectTriangle(int board, __GlContext *gc, const Vertex (&v)[3], const Vertex (&reference)[3],
                    const Shade &shade)
{
    // The calls run inside the function handed to DrawCalls, which returns the resulting picture.
    // State such as the current program, the uniforms and the bound textures has to be in place
    // before this point.
    const Picture pic = gl_first_triangles::DrawCalls(simdxgk::Hardware(board), board, gc, [&] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (const Vertex &p : v) {
            // The texture coordinate goes before its vertex: glVertex emits a vertex with the
            // attribute values current at that moment.
            Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotTexCoord4f)(p.a[0], p.a[1], p.a[2],
                                                                                 p.a[3]);
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(p.x, p.y);
        }
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    });
    // Positions come from the drawn vertices and attribute values from reference. The two arrays
    // must list their corners in the same order.
    CompareTriangle(pic, v, reference, shade);
}

// The same with the attributes the reference interpolates as drawn.
void ExpectTriangle(int board, __GlContext *gc, const Vertex (&v)[3], const Shade &shade)
{
    ExpectTriangle(board, gc, v, v, shade);
}

// ---- Textures ---------------------------------------------------------------------------

// Distinct texel colours: texel i of image k.
std::array<uint8_t, 4> TexelBytes(uint32_t k, uint32_t i)
{
    // The sums may pass 255 or fall below 0 and are cut to their low eight bits, which unsigned
    // arithmetic makes well defined. Texel 1 of image 0 is (31, 193, 65, 252). For image 10, texel
    // 0, 20 + 370 = 390 wraps to 134 and 200 - 230 = -30 wraps to 226.
    return {uint8_t(20 + 37 * k + 11 * i), uint8_t(200 - 7 * i - 23 * k), uint8_t(60 + 29 * k + 5 * i),
            uint8_t(255 - 3 * i)};
}

// Describes a texture by its size and colour set instead of storing texels. Bytes, used for the
// upload, and Lookup, used for the reference, both derive the colours from TexelBytes, so the two
// cannot drift apart.
struct Image {
    uint32_t width, height, depth;
    uint32_t k; // which colours
    // Four bytes per texel in RGBA order, x running fastest, then y, then z, with no padding. A
    // row of RGBA bytes is a multiple of four long, so GL's default unpack alignment of 4 fits it
    // at any width.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < width * height * depth; i++)
            for (uint8_t b : TexelBytes(k, i))
                out.push_back(b);
        return out;
    }
    // The texel at normalised coordinates under GL_REPEAT and nearest
    // filtering; false within a thousandth of a texel of an edge.
    bool Lookup(double s, double t, double r, std::array<double, 4> *rgba) const
    {
        // Scales the normalised coordinates to texel units, in which whole numbers are the edges
        // between texels.
        const double c[3] = {s * width, t * height, r * depth};
        const uint32_t size[3] = {width, height, depth};
        uint32_t index[3];
        for (int k2 = 0; k2 < 3; k2++) {
            // Close to an edge a tiny difference in interpolation picks the neighbouring texel, so
            // such a pixel says nothing about correctness. A dimension of one texel has no
            // neighbour to confuse it with, which is why 0 can be passed for an unused coordinate.
            if (size[k2] > 1 && std::fabs(c[k2] - std::round(c[k2])) < 1e-3)
                return false;
            // Floor rather than a cast, since a cast would pull -1.2 up to -1 instead of down to
            // -2.
            const double f = std::floor(c[k2]);
            // GL_REPEAT. The C++ remainder keeps the sign of its left operand, so the size is
            // added and the remainder taken again. With size 4, s = -0.3 gives -1.2, floor -2,
            // remainder -2, then 2; s = 1.7 gives 6.8, floor 6 and also texel 2.
            index[k2] = uint32_t(int64_t(f) % int64_t(size[k2]) + int64_t(size[k2])) % size[k2];
        }
        // The linear texel number must follow the order in which Bytes wrote them: x, then width
        // times y, then width times height times z.
        const std::array<uint8_t, 4> b = TexelBytes(k, index[0] + width * (index[1] + height * index[2]));
        for (int c2 = 0; c2 < 4; c2++)
            (*rgba)[size_t(c2)] = b[size_t(c2)] / 255.0;
        return true;
    }
};

using TexParameter = void(WINAPI *)(uint32_t, uint32_t, int32_t);

// Selects nearest filtering both ways on the texture bound to the target at the active unit. GL's
// default minification reads mipmaps, and with level 0 alone such a texture is incomplete and
// would not be sampled.
void Nearest(uint32_t target)
{
    Entry<TexParameter>(kGlSlotTexParameteri)(target, gl::GL_TEXTURE_MIN_FILTER, int32_t(gl::GL_NEAREST));
    Entry<TexParameter>(kGlSlotTexParameteri)(target, gl::GL_TEXTURE_MAG_FILTER, int32_t(gl::GL_NEAREST));
}

// A texture of the target on the active unit, its level 0 the image (a
// cube map: six images, face f of colours k + f).
uint32_t MakeTexture(uint32_t target, const Image &image)
{
    // The new texture is bound on whichever unit is active and stays bound there, so the caller
    // picks the unit first. The returned name belongs to the caller, who deletes it.
    uint32_t name = 0;
    Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(target, name);
    const int32_t format = int32_t(gl::GL_RGBA8);
    switch (target) {
    case gl::GL_TEXTURE_1D:
        // The vector returned by Bytes is a temporary that lives until the end of this full
        // expression, which covers the whole GL call. GL takes the pixels during the call, so the
        // pointer need not outlive it.
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotTexImage1D)(target, 0, format, int32_t(image.width), 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                               image.Bytes().data());
        break;
    case gl::GL_TEXTURE_3D:
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                             uint32_t, const void *)>(kGlSlotTexImage3D)(
            target, 0, format, int32_t(image.width), int32_t(image.height), int32_t(image.depth), 0,
            gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.Bytes().data());
        break;
    case gl::GL_TEXTURE_CUBE_MAP:
        // Face f goes to target 0x8515 + f with colour set k + f, so an image with k = 7 fills its
        // faces with sets 7 to 12. CubeLookup adds the same offset, and a face chosen wrongly
        // shows as another colour.
        for (uint32_t f = 0; f < 6; f++) {
            Image face = image;
            face.k = image.k + f;
            Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                 const void *)>(kGlSlotTexImage2D)(
                0x8515 + f, 0, format, int32_t(image.width), int32_t(image.height), 0, gl::GL_RGBA,
                gl::GL_UNSIGNED_BYTE, face.Bytes().data());
        }
        break;
    default:
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                             const void *)>(kGlSlotTexImage2D)(target, 0, format, int32_t(image.width),
                                                               int32_t(image.height), 0, gl::GL_RGBA,
                                                               gl::GL_UNSIGNED_BYTE, image.Bytes().data());
    }
    // Runs after the upload, for the texture still bound at the target. Without it the single
    // level would leave the texture incomplete.
    Nearest(target);
    return name;
}

// GL's cube-map face selection and face coordinates; false near a tie.
bool CubeLookup(const Image &image, double rx, double ry, double rz, std::array<double, 4> *rgba)
{
    // The component with the largest magnitude chooses the face pair and its sign the face. The
    // other two, divided by it, become the coordinates on that face.
    const double ax = std::fabs(rx), ay = std::fabs(ry), az = std::fabs(rz);
    uint32_t face;
    double sc, tc, ma;
    // Faces 0 and 1 are +x and -x, 2 and 3 are +y and -y, 4 and 5 are +z and -z, with the sign
    // flips of GL's cube-map table. The direction (0.1, 1.2, -0.9) takes face 2 with sc = 0.1, tc
    // = -0.9 and ma = 1.2.
    if (ax > ay && ax > az) {
        face = rx > 0 ? 0 : 1, sc = rx > 0 ? -rz : rz, tc = -ry, ma = ax;
    } else if (ay > az) {
        face = ry > 0 ? 2 : 3, sc = rx, tc = ry > 0 ? rz : -rz, ma = ay;
    } else {
        face = rz > 0 ? 4 : 5, sc = rz > 0 ? rx : -rx, tc = -ry, ma = az;
    }
    const double largest = std::max({ax, ay, az});
    // The middle magnitude is what remains of the sum without the largest and the smallest. For
    // 1.2, 0.9 and 0.1 that is 2.2 - 1.2 - 0.1 = 0.9.
    const double second = ax + ay + az - largest - std::min({ax, ay, az});
    // When two magnitudes nearly agree, rounding decides which face is read, so the pixel is not
    // judged. This also covers exact ties, for which the branches above would just take the later
    // axis.
    if (largest - second < 1e-3)
        return false;
    Image f = image;
    f.k = image.k + face;
    // With a depth of one the third coordinate passed to Lookup below plays no part.
    f.depth = 1;
    // The face coordinates run from -1 to 1 and are moved to 0..1. In the example above s = 0.5417
    // and t = 0.125, which on a 4 x 4 face is texel (2, 0).
    return f.Lookup((sc / ma + 1) / 2, (tc / ma + 1) / 2, 0, rgba);
}

// The shared fixture: it opens a window with a GL context and insists on the hardware path. The
// tests below bind textures, link programs and set uniforms, then let Expect draw and compare on
// this fixture's board and context.
class GlslDraw : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("GlslDrawWindow");
        // Without a hardware context behind the GL context, the pictures would not exercise what
        // these tests are about, so the test ends here.
        ASSERT_NE(__glHwContextOf(gc_), nullptr);
    }
    void TearDown() override
    {
        // Makes no program current while the context still exists. It also tidies up after a test
        // that an ASSERT left before its own Use(0).
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    void Use(uint32_t program) { Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program); }
    void Expect(const Vertex (&v)[3], const Shade &shade) { ExpectTriangle(index_, gc_, v, shade); }
};

// The vertex stage shared by the fragment-stage tests: it applies the fixed transform and hands
// texture coordinate 0 on unchanged as tc. The attribute array that a shade function receives is
// therefore the interpolated tc of that pixel.
constexpr const char *kPassVs = "varying vec4 tc;\n"
                                "void main() {\n"
                                " gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                " tc = gl_MultiTexCoord0;\n"
                                "}";

// Attributes spread over a few periods of the textures.
const Vertex kSpread[3] = {
    {-0.9f, -0.85f, {-0.3f, -0.2f, 0.1f, 1}},
    {0.95f, -0.6f, {1.7f, 0.1f, 0.6f, 1}},
    {-0.2f, 0.9f, {0.4f, 1.6f, 0.9f, 1}},
};

// One texture lookup: the texture, the fragment text that reads it, the triangle to draw and the
// reference for the result. The fragment must call its sampler tex and read the varying tc, since
// the test sets the one and links with the vertex stage that writes the other.
struct LookupCase {
    const char *name;
    uint32_t target;
    Image image;
    const char *fragment;
    Vertex vertices[3];
    // Receives the image as an argument, so the functions in the table need no captures and refer
    // to the image of their own entry.
    std::function<bool(const Image &, const std::array<double, 4> &, std::array<double, 4> *)> expect;
};

// googletest finds this by overload and prints the case's name when a test fails, in place of the
// raw bytes of the structure.
void PrintTo(const LookupCase &k, std::ostream *os)
{
    *os << k.name;
}

// The fragment text and the function beside it express the same lookup, once in GLSL and once in
// double arithmetic, and have to be changed together. The colour sets differ from entry to entry.
const LookupCase kLookupCases[] = {
    {"texture2D",
     gl::GL_TEXTURE_2D,
     {4, 4, 1, 0},
     "uniform sampler2D tex;\nvarying vec4 tc;\nvoid main() { gl_FragColor = texture2D(tex, tc.xy); }",
     {kSpread[0], kSpread[1], kSpread[2]},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         return im.Lookup(a[0], a[1], 0, out);
     }},
    {"texture2D of a swizzled and scaled coordinate",
     gl::GL_TEXTURE_2D,
     {8, 2, 1, 1},
     "uniform sampler2D tex;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = texture2D(tex, tc.yx * vec2(0.5, 2.0)) * vec4(0.5, 1.0, 1.0, 1.0); }",
     {kSpread[0], kSpread[1], kSpread[2]},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         // The shader swaps the components before it scales them, so s of the lookup is half of t
         // and t of the lookup is twice s. For tc = (0.4, 1.6) it reads at (0.8, 0.8), which in
         // the 8 x 2 image is texel (6, 1), and halves its red.
         if (!im.Lookup(a[1] * 0.5, a[0] * 2, 0, out))
             return false;
         (*out)[0] *= 0.5;
         return true;
     }},
    // q differs per vertex: the lookup divides the interpolated s and t by
    // the interpolated q.
    {"texture2DProj of a vec4",
     gl::GL_TEXTURE_2D,
     {4, 4, 1, 2},
     "uniform sampler2D tex;\nvarying vec4 tc;\nvoid main() { gl_FragColor = texture2DProj(tex, tc); }",
     {{-0.9f, -0.85f, {-0.3f, -0.2f, 0, 1}},
      {0.95f, -0.6f, {3.4f, 0.2f, 0, 2}},
      {-0.2f, 0.9f, {0.2f, 0.8f, 0, 0.5f}}},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         // The division comes after interpolation. Halfway between the first two corners s is 1.55
         // and q is 1.5, so the lookup is at 1.033; interpolating the quotients -0.3 and 1.7 would
         // have given 0.7.
         return im.Lookup(a[0] / a[3], a[1] / a[3], 0, out);
     }},
    {"texture2DProj of a vec3",
     gl::GL_TEXTURE_2D,
     {4, 4, 1, 3},
     "uniform sampler2D tex;\nvarying vec4 tc;\nvoid main() { gl_FragColor = texture2DProj(tex, tc.xyw); }",
     {{-0.9f, -0.85f, {-0.3f, -0.2f, 0, 1}},
      {0.95f, -0.6f, {3.4f, 0.2f, 0, 2}},
      {-0.2f, 0.9f, {0.2f, 0.8f, 0, 0.5f}}},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         // The vec3 form divides by its last component, and the shader builds it as tc.xyw. The
         // third attribute is 0 at the corners, so using z by mistake would divide by zero.
         return im.Lookup(a[0] / a[3], a[1] / a[3], 0, out);
     }},
    {"texture1D",
     gl::GL_TEXTURE_1D,
     {8, 1, 1, 4},
     "uniform sampler1D tex;\nvarying vec4 tc;\nvoid main() { gl_FragColor = texture1D(tex, tc.x); }",
     {kSpread[0], kSpread[1], kSpread[2]},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         return im.Lookup(a[0], 0, 0, out);
     }},
    {"texture1DProj",
     gl::GL_TEXTURE_1D,
     {8, 1, 1, 5},
     "uniform sampler1D tex;\nvarying vec4 tc;\nvoid main() { gl_FragColor = texture1DProj(tex, tc.xw); }",
     {{-0.9f, -0.85f, {-0.3f, 0, 0, 1}}, {0.95f, -0.6f, {3.4f, 0, 0, 2}}, {-0.2f, 0.9f, {0.2f, 0, 0, 0.5f}}},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         // The vec2 form divides x by its second component, here taken from w. Nothing is drawn in
         // y or z, so the divisor can come from nowhere else.
         return im.Lookup(a[0] / a[3], 0, 0, out);
     }},
    {"texture3D",
     gl::GL_TEXTURE_3D,
     {4, 4, 2, 6},
     "uniform sampler3D tex;\nvarying vec4 tc;\nvoid main() { gl_FragColor = texture3D(tex, tc.xyz); }",
     {kSpread[0], kSpread[1], kSpread[2]},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         // The image is two layers deep, and r runs from 0.1 to 0.9 over the triangle, so both
         // layers are read.
         return im.Lookup(a[0], a[1], a[2], out);
     }},
    {"textureCube",
     gl::GL_TEXTURE_CUBE_MAP,
     {4, 4, 1, 7},
     "uniform samplerCube tex;\nvarying vec4 tc;\nvoid main() { gl_FragColor = textureCube(tex, tc.xyz); }",
     {{-0.9f, -0.85f, {-1, -0.4f, 0.6f, 1}},
      {0.95f, -0.6f, {1, 0.5f, 0.8f, 1}},
      {-0.2f, 0.9f, {0.1f, 1.2f, -0.9f, 1}}},
     [](const Image &im, const std::array<double, 4> &a, std::array<double, 4> *out) {
         // The corner directions lie on different faces, two with x as the largest component and
         // one with y, so the triangle crosses seams between faces. Pixels near a seam drop out
         // through the tie check in CubeLookup.
         return CubeLookup(im, a[0], a[1], a[2], out);
     }},
};

class GlslLookups : public GlslDraw, public testing::WithParamInterface<LookupCase>
{
};

// The lookup's sampler uniform names unit 2 (the texture is bound there,
// the other units empty): every covered pixel is the texel the test looks
// up from the interpolated coordinates under GL's addressing.
TEST_P(GlslLookups, SampleTheTexelsOfTheirUnit)
{
    const LookupCase &k = GetParam();
    // Unit 2 is used because a sampler uniform starts at 0: a lookup that ignored the uniform
    // would read the empty unit 0 and show black.
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 2);
    const uint32_t texture = MakeTexture(k.target, k.image);
    // Moves the active unit away again, so that later binding calls leave unit 2 alone.
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    const uint32_t program = Linked(kPassVs, k.fragment);
    ASSERT_NE(program, 0u);
    Use(program);
    // glUniform works on the current program, so Use has to come first. The value is the unit's
    // number, 2, not the GL_TEXTURE0 + 2 that glActiveTexture takes.
    Entry<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(Location(program, "tex"), 2);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const Image image = k.image;
    const auto expect = k.expect;
    Expect(k.vertices, [&](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        return expect(image, a, rgba);
    });
    // The program is released before it is deleted, because GL keeps a program that is still
    // current alive and merely marks it for deletion.
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Targets, GlslLookups, testing::ValuesIn(kLookupCases));

// ---- Shadow lookups ---------------------------------------------------------------------

struct ShadowCase {
    const char *name;
    uint32_t target; // GL_TEXTURE_1D or GL_TEXTURE_2D
    bool projective; // the coordinate divided by its q
    uint32_t compareFunc, depthMode;
    // What a failed comparison yields in place of 0. Cases with a value other than 0 show whether
    // it reaches the shader.
    float failValue;
    const char *fragment;
};

void PrintTo(const ShadowCase &k, std::ostream *os)
{
    *os << k.name;
}

// The test recognises some of these fragments by pieces of their text, such as the vec4 factor or
// the name lit, to work out the expected colour. A changed or added fragment needs the matching
// branch in shaderOf, or it is judged as if it showed the compared value unaltered.
const ShadowCase kShadowCases[] = {
    {"shadow2D, lequal, luminance", gl::GL_TEXTURE_2D, false, gl::GL_LEQUAL, gl::GL_LUMINANCE, 0.0f,
     "uniform sampler2DShadow depth;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = shadow2D(depth, tc.xyz) * vec4(0.5, 1.0, 0.75, 1.0); }"},
    {"shadow2D, greater, intensity, fail 0.25", gl::GL_TEXTURE_2D, false, gl::GL_GREATER, gl::GL_INTENSITY, 0.25f,
     "uniform sampler2DShadow depth;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = shadow2D(depth, tc.xyz); }"},
    {"shadow2D of a swizzled coordinate, less, alpha", gl::GL_TEXTURE_2D, false, gl::GL_LESS, gl::GL_ALPHA, 0.0f,
     "uniform sampler2DShadow depth;\nvarying vec4 tc;\n"
     "void main() { vec4 c = tc.zxyw; gl_FragColor = shadow2D(depth, c.yzx) + vec4(0.25, 0.5, 0.75, 0.0); }"},
    {"shadow2DProj, gequal, luminance", gl::GL_TEXTURE_2D, true, gl::GL_GEQUAL, gl::GL_LUMINANCE, 0.0f,
     "uniform sampler2DShadow depth;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = shadow2DProj(depth, tc); }"},
    {"shadow1D, lequal, intensity", gl::GL_TEXTURE_1D, false, gl::GL_LEQUAL, gl::GL_INTENSITY, 0.0f,
     "uniform sampler1DShadow depth;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = shadow1D(depth, tc.xyz); }"},
    {"shadow1DProj, greater, luminance", gl::GL_TEXTURE_1D, true, gl::GL_GREATER, gl::GL_LUMINANCE, 0.5f,
     "uniform sampler1DShadow depth;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = shadow1DProj(depth, tc); }"},
    {"shadow2D in the second sampler slot, after an empty unit's", gl::GL_TEXTURE_2D, false, gl::GL_LEQUAL,
     gl::GL_LUMINANCE, 0.0f,
     "uniform sampler2D other;\nuniform sampler2DShadow depth;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = texture2D(other, tc.xy) * 0.5 + shadow2D(depth, tc.xyz) * 0.5; }"},
    {"texture of a sampler2DShadow, one float", gl::GL_TEXTURE_2D, false, gl::GL_LEQUAL, gl::GL_LUMINANCE, 0.0f,
     "#version 130\nuniform sampler2DShadow depth;\nvarying vec4 tc;\n"
     "void main() { float lit = texture(depth, tc.xyz); gl_FragColor = vec4(lit, 0.5, 1.0 - lit, 1.0); }"},
};

class GlslShadowLookups : public GlslDraw, public testing::WithParamInterface<ShadowCase>
{
};

// A depth texture (16-bit, nearest, clamped to its edge) compared on unit
// 1: each covered pixel is the test's own comparison of the interpolated
// reference (r, or r / q) with the texel's depth under the texture's
// function, 1 or the fail value, spread as the depth mode says, then what
// the shader makes of it.
TEST_P(GlslShadowLookups, CompareTheReferenceWithTheTexelsDepth)
{
    const ShadowCase &k = GetParam();
    // A 1D texture is treated as a single row, which lets the same loop and index arithmetic serve
    // both targets. The stored array has room for the larger 4 x 4 case.
    const uint32_t width = 4, height = k.target == gl::GL_TEXTURE_1D ? 1 : 4;
    double stored[16];
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < width * height; i++) {
        // Since 7 and 16 share no factor, i * 7 modulo 16 takes each of the sixteen steps once, so
        // neighbouring texels differ strongly in depth. The half step keeps the depths away from 0
        // and 1. Texel 1 gets 7.5 / 16 * 65535, rounded to 30720.
        const uint16_t v = uint16_t(std::lround((double((i * 7) % 16) + 0.5) / 16.0 * 65535));
        // The reference keeps the depth after rounding to 16 bits, because that is the value the
        // texture holds.
        stored[i] = v / 65535.0;
        // Low byte first, the order in which a little-endian machine reads GL_UNSIGNED_SHORT.
        bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1);
    uint32_t texture = 0;
    Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &texture);
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(k.target, texture);
    const int32_t format = int32_t(gl::GL_DEPTH_COMPONENT16);
    if (k.target == gl::GL_TEXTURE_1D)
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotTexImage1D)(k.target, 0, format, int32_t(width), 0, gl::GL_DEPTH_COMPONENT,
                               gl::GL_UNSIGNED_SHORT, bytes.data());
    else
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                             const void *)>(kGlSlotTexImage2D)(k.target, 0, format, int32_t(width),
                                                               int32_t(height), 0, gl::GL_DEPTH_COMPONENT,
                                                               gl::GL_UNSIGNED_SHORT, bytes.data());
    // With nearest filtering one texel decides the comparison, so its result is either 1 or the
    // fail value and not a blend of several comparisons.
    Nearest(k.target);
    for (uint32_t wrap : {gl::GL_TEXTURE_WRAP_S, gl::GL_TEXTURE_WRAP_T})
        Entry<TexParameter>(kGlSlotTexParameteri)(k.target, wrap, int32_t(gl::GL_CLAMP_TO_EDGE));
    // Turns the lookup into a comparison. Without this mode the sampler would deliver the stored
    // depth instead of the outcome.
    Entry<TexParameter>(kGlSlotTexParameteri)(k.target, gl::GL_TEXTURE_COMPARE_MODE,
                                              int32_t(gl::GL_COMPARE_R_TO_TEXTURE));
    Entry<TexParameter>(kGlSlotTexParameteri)(k.target, gl::GL_TEXTURE_COMPARE_FUNC, int32_t(k.compareFunc));
    Entry<TexParameter>(kGlSlotTexParameteri)(k.target, gl::GL_DEPTH_TEXTURE_MODE, int32_t(k.depthMode));
    Entry<void(WINAPI *)(uint32_t, uint32_t, float)>(kGlSlotTexParameterf)(
        k.target, gl::GL_TEXTURE_COMPARE_FAIL_VALUE_ARB, k.failValue);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const uint32_t program = Linked(kPassVs, k.fragment);
    ASSERT_NE(program, 0u);
    Use(program);
    // The depth texture sits on unit 1. In the case with a second sampler, that one keeps its
    // initial unit 0, where no texture was bound.
    Entry<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(Location(program, "depth"), 1);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // s and t over the image and past it, r rising across the depths; q
    // differs per vertex in the projective cases.
    const float q[3] = {1.0f, k.projective ? 2.0f : 1.0f, k.projective ? 0.5f : 1.0f};
    // The coordinates are multiplied by the corner's q, so that after the division the corners
    // have the same s, t and r in both kinds of case. For the second corner with q = 2, s is sent
    // as 2.6 and read as 1.3. r reaches from -0.05 to 1.05, past both ends of the depth range.
    const Vertex v[3] = {
        {-0.9f, -0.85f, {-0.2f * q[0], -0.1f * q[0], -0.05f * q[0], q[0]}},
        {0.95f, -0.6f, {1.3f * q[1], 0.2f * q[1], 0.6f * q[1], q[1]}},
        {-0.2f, 0.9f, {0.4f * q[2], 1.25f * q[2], 1.05f * q[2], q[2]}},
    };
    // The shader's use of the compared value c, its vec4 as the depth mode
    // spreads it.
    const std::string text = k.fragment;
    // Computes the pixel's colour from the compared value in two steps: first the depth mode
    // spreads it over four channels, then the fragment's own arithmetic is applied, chosen by
    // looking for a piece of its text.
    const auto shaderOf = [&](double c) -> std::array<double, 4> {
        // Intensity gives (c, c, c, c), alpha (0, 0, 0, c) and luminance (c, c, c, 1). In the
        // alpha case a passed comparison is (0, 0, 0, 1), and the shader's added vector makes it
        // (0.25, 0.5, 0.75, 1).
        std::array<double, 4> t = k.depthMode == gl::GL_INTENSITY ? std::array<double, 4>{c, c, c, c}
                                  : k.depthMode == gl::GL_ALPHA   ? std::array<double, 4>{0, 0, 0, c}
                                                                  : std::array<double, 4>{c, c, c, 1};
        if (text.find("vec4(0.5, 1.0, 0.75, 1.0)") != std::string::npos)
            return {t[0] * 0.5, t[1], t[2] * 0.75, t[3]};
        if (text.find("+ vec4(0.25") != std::string::npos)
            return {t[0] + 0.25, t[1] + 0.5, t[2] + 0.75, t[3]};
        if (text.find("texture2D(other") != std::string::npos) // the empty unit's (0, 0, 0, 1) beside it
            return {t[0] * 0.5, t[1] * 0.5, t[2] * 0.5, t[3] * 0.5 + 0.5};
        // Here texture() returns a single float, and the shader places it in red and its
        // complement in blue. A passed comparison shows (1, 0.5, 0, 1), a failed one (0, 0.5, 1,
        // 1).
        if (text.find("float lit") != std::string::npos)
            return {t[0], 0.5, 1 - t[0], 1};
        return t;
    };
    Expect(v, [&](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        // The projective lookups divide r as well as s and t, after interpolation.
        const double w = k.projective ? a[3] : 1.0;
        const double s = a[0] / w, t = a[1] / w, r = a[2] / w;
        const double u = s * width, vt = t * height;
        // The row test is left out for a 1D texture, whose t does not select anything.
        if (std::fabs(u - std::round(u)) < 1e-3 || (height > 1 && std::fabs(vt - std::round(vt)) < 1e-3))
            return false;
        // GL_CLAMP_TO_EDGE: a position outside the image takes the nearest border texel. s = 1.3
        // gives u = 5.2 and floor 5, which is held at 3; a negative u is held at 0.
        const int64_t i = std::clamp<int64_t>(int64_t(std::floor(u)), 0, int64_t(width) - 1);
        const int64_t j = height > 1 ? std::clamp<int64_t>(int64_t(std::floor(vt)), 0, int64_t(height) - 1) : 0;
        const double d = stored[size_t(j) * width + size_t(i)];
        // The reference value is limited to 0..1 before the comparison, as GL does for a
        // fixed-point depth texture, so r = 1.05 compares as 1.
        const double ref = std::clamp(r, 0.0, 1.0);
        // Where the reference nearly equals the stored depth, rounding would decide the outcome,
        // so the pixel is not judged. The difference between LESS and LEQUAL at exact equality is
        // therefore outside what these cases check.
        if (std::fabs(ref - d) < 1e-3)
            return false;
        bool pass = false;
        // The function reads from the reference to the texel: LESS passes when the reference is
        // smaller than the stored depth, not the other way round.
        switch (k.compareFunc) {
        case gl::GL_LESS: pass = ref < d; break;
        case gl::GL_LEQUAL: pass = ref <= d; break;
        case gl::GL_GREATER: pass = ref > d; break;
        case gl::GL_GEQUAL: pass = ref >= d; break;
        default: break;
        }
        *rgba = shaderOf(pass ? 1.0 : double(k.failValue));
        return true;
    });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Functions, GlslShadowLookups, testing::ValuesIn(kShadowCases));

// Two samplers over units 0 and 3: each reads the unit its uniform names,
// through uniforms swapped between draws (no texture binding changes), one
// moved to a unit no sampler read before, both on one unit, and a new texture bound at a unit; fixed function
// after the program samples its own unit again.
TEST_F(GlslDraw, SamplersFollowTheUnitsTheirUniformsName)
{
    // The images differ in shape as well as in colours, so reading the wrong unit cannot give the
    // right picture by chance.
    const Image images[4] = {{4, 4, 1, 10}, {2, 8, 1, 11}, {8, 2, 1, 12}, {4, 2, 1, 13}};
    uint32_t textures[4];
    // The units are filled in this order so that unit 0 is the active one at the end. Units 0, 3
    // and 5 now hold images 0, 1 and 3; image 2 is uploaded later in the test.
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 5);
    textures[3] = MakeTexture(gl::GL_TEXTURE_2D, images[3]);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 3);
    textures[1] = MakeTexture(gl::GL_TEXTURE_2D, images[1]);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    textures[0] = MakeTexture(gl::GL_TEXTURE_2D, images[0]);
    // Red and blue come from a alone and green from b alone, and alpha takes half of both. A wrong
    // picture therefore tells which of the two samplers read the wrong unit.
    const uint32_t program =
        Linked(kPassVs, "uniform sampler2D a, b;\nvarying vec4 tc;\n"
                        "void main() {\n"
                        " gl_FragColor = texture2D(a, tc.xy) * vec4(1.0, 0.0, 1.0, 0.5) +\n"
                        "                texture2D(b, tc.yx) * vec4(0.0, 1.0, 0.0, 0.5);\n"
                        "}");
    ASSERT_NE(program, 0u);
    Use(program);
    const int32_t a = Location(program, "a"), b = Location(program, "b");
    using Uniform1i = void(WINAPI *)(int32_t, int32_t);
    // The reference of a reading image ia and b reading image ib.
    const auto expect = [&](const Image &ia, const Image &ib) {
        // The reference follows the shader's masks, with b looked up at the swapped coordinates. A
        // pixel is judged when neither lookup lies near a texel's edge.
        Expect(kSpread, [&](const std::array<double, 4> &c, std::array<double, 4> *rgba) {
            std::array<double, 4> x, y;
            if (!ia.Lookup(c[0], c[1], 0, &x) || !ib.Lookup(c[1], c[0], 0, &y))
                return false;
            *rgba = {x[0], y[1], x[2], 0.5 * (x[3] + y[3])};
            return true;
        });
    };
    {
        SCOPED_TRACE("a on unit 0, b on unit 3");
        Entry<Uniform1i>(kGlSlotUniform1i)(a, 0);
        Entry<Uniform1i>(kGlSlotUniform1i)(b, 3);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        expect(images[0], images[1]);
    }
    {
        SCOPED_TRACE("the uniforms swapped");
        // Nothing but the two uniform values changes here, so a driver that tied textures to
        // sampler slots at the first draw would keep showing the old pairing.
        Entry<Uniform1i>(kGlSlotUniform1i)(a, 3);
        Entry<Uniform1i>(kGlSlotUniform1i)(b, 0);
        expect(images[1], images[0]);
    }
    {
        SCOPED_TRACE("b on unit 5, which no sampler read before");
        // Unit 5 has held its texture since the start of the test, but the draws so far did not
        // use it. The new uniform value alone has to bring it in.
        Entry<Uniform1i>(kGlSlotUniform1i)(b, 5);
        expect(images[1], images[3]);
    }
    {
        SCOPED_TRACE("both on unit 3");
        // Two samplers of the same target may share a unit; the conflict that makes a draw fail
        // needs different targets.
        Entry<Uniform1i>(kGlSlotUniform1i)(b, 3);
        expect(images[1], images[1]);
    }
    {
        SCOPED_TRACE("another texture bound at unit 3");
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 3);
        // MakeTexture binds the new texture on the active unit 3, in place of image 1. Both
        // uniforms already name unit 3 and are not set again.
        textures[2] = MakeTexture(gl::GL_TEXTURE_2D, images[2]);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
        expect(images[2], images[2]);
    }
    {
        SCOPED_TRACE("fixed function after the program samples unit 0 as it is enabled");
        // Unit 0 still holds image 0 from the beginning. GL_REPLACE makes the pixel the texel
        // itself, so the expected colour needs no primary colour.
        Use(0);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
        Entry<TexParameter>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                            int32_t(gl::GL_REPLACE));
        Expect(kSpread, [&](const std::array<double, 4> &c, std::array<double, 4> *rgba) {
            return images[0].Lookup(c[0], c[1], 0, rgba);
        });
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(4, textures);
}

// ---- Flow control, calls, aggregates, integers -------------------------------------

using Uniform1f = void(WINAPI *)(int32_t, float);
using Uniform1fv = void(WINAPI *)(int32_t, int32_t, const float *);
using Uniform1i = void(WINAPI *)(int32_t, int32_t);
using Uniform3f = void(WINAPI *)(int32_t, float, float, float);
using Uniform4f = void(WINAPI *)(int32_t, float, float, float, float);

// Within a thousandth of a value where the shader's result jumps.
bool Near(double v, double edge)
{
    // The band is two thousandths wide, one on either side of the edge. Shades use it to skip
    // pixels where a small difference in interpolation would take the other branch.
    return std::fabs(v - edge) < 1e-3;
}
double Clamp01(double v)
{
    // The reference works in doubles that may leave 0..1, while the colour buffer stores clamped
    // values.
    return std::clamp(v, 0.0, 1.0);
}

// One program of the table: its fragment text, the calls that set its uniforms and the same
// computation in C++. The fragment is linked with kPassVs, so its input is the varying tc.
struct ProgramCase {
    const char *name;
    const char *fragment;
    // Called after the program was made current, as glUniform requires. It receives the program to
    // look locations up by name.
    std::function<void(uint32_t program)> set; // the uniforms, or null
    // The colour from the interpolated attributes; false: not judged.
    std::function<bool(const std::array<double, 4> &a, std::array<double, 4> *rgba)> shade;
};

void PrintTo(const ProgramCase &k, std::ostream *os)
{
    *os << k.name;
}

// The shader text and the shade beside it state the same computation and have to be changed
// together. The constants are picked so that the branches taken over kSpread give visibly
// different colours; unused array elements often hold 8, which drives a channel to full if one is
// read by mistake.
const ProgramCase kProgramCases[] = {
    {"if/else on a varying",
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec4 c;\n"
     " if (tc.x > 0.5) c = vec4(1.0, 0.25, 0.0, 1.0); else c = vec4(0.0, 0.5, tc.y, 1.0);\n"
     " gl_FragColor = c;\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[0], 0.5))
             return false;
         *rgba = a[0] > 0.5 ? std::array<double, 4>{1, 0.25, 0, 1} : std::array<double, 4>{0, 0.5, a[1], 1};
         return true;
     }},
    // The side not taken divides by zero: its infinity must not reach the
    // selected value.
    {"if/else whose other side is infinite",
     "varying vec4 tc;\n"
     "void main() {\n"
     " float y;\n"
     " if (tc.x >= 1.0) y = 0.5 / floor(tc.x); else y = 0.75;\n"
     " gl_FragColor = vec4(y, tc.x < 1.0 ? 0.25 : 1.0 / floor(tc.x), 0.5, 1.0);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         // floor(tc.x) jumps at 0 and 1, and the branch switches at 1 too. tc.x runs from -0.3 to
         // 1.7, so between 0 and 1 the floor is 0 and the side not taken is a division by zero.
         if (Near(a[0], 1.0) || Near(a[0], 0.0))
             return false;
         // For tc.x from 1 to 1.7 the floor is 1, which gives red 0.5 and green 1. Below 1 they
         // are 0.75 and 0.25.
         const double y = a[0] >= 1 ? 0.5 / std::floor(a[0]) : 0.75;
         *rgba = {y, a[0] < 1 ? 0.25 : 1 / std::floor(a[0]), 0.5, 1};
         return true;
     }},
    {"vector comparisons, any, all and not",
     "varying vec4 tc;\n"
     "void main() {\n"
     " bvec2 lt = lessThan(tc.xy, vec2(0.5, 0.75));\n"
     " bvec2 ge = greaterThanEqual(tc.xy, vec2(0.5, 0.75));\n"
     " bvec3 eq = equal(vec3(floor(tc.x * 2.0), 1.0, 0.0), vec3(1.0, 1.0, floor(tc.y)));\n"
     " gl_FragColor = vec4(vec2(lt) * 0.5 + vec2(not(ge)) * 0.25,\n"
     "                     any(lt) ? (all(eq) ? 1.0 : 0.5) : 0.0, all(notEqual(tc.xy, tc.xy)) ? 0.0 : 1.0);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[0], 0.5) || Near(a[1], 0.75) || Near(a[1], 0.0) || Near(a[1], 1.0))
             return false;
         // For these inputs not(ge) is the same as lt, so a component that is smaller collects 0.5
         // + 0.25 = 0.75 and the other gets 0.
         const bool ltx = a[0] < 0.5, lty = a[1] < 0.75;
         // The middle pair compares 1 with 1 and holds anyway. What remains is floor(2 x) = 1 and
         // floor(y) = 0.
         const bool all = std::floor(a[0] * 2) == 1 && std::floor(a[1]) == 0;
         *rgba = {ltx ? 0.75 : 0.0, lty ? 0.75 : 0.0, ltx || lty ? (all ? 1.0 : 0.5) : 0.0, 1};
         return true;
     }},
    {"nested ifs, a component written and a discard under both",
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec4 c = vec4(0.2, 0.4, 0.6, 1.0);\n"
     " if (tc.y > 0.6) {\n"
     "  if (tc.x < 0.3) discard;\n"
     "  c.g = 0.9;\n"
     " } else if (tc.x >= 1.0 || tc.y < 0.0) {\n"
     "  c.rb = tc.yx * 0.5;\n"
     " }\n"
     " gl_FragColor = c;\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[1], 0.6) || Near(a[0], 0.3) || Near(a[0], 1.0) || Near(a[1], 0.0))
             return false;
         *rgba = {0.2, 0.4, 0.6, 1};
         // The reference repeats the shader's nesting. The second condition is looked at only when
         // y is at most 0.6, so a pixel with y = 0.7 and x = 1.2 keeps blue 0.6 and gets green
         // 0.9.
         if (a[1] > 0.6) {
             if (a[0] < 0.3) {
                 *rgba = {0, 0, 0, 0}; // the cleared buffer
                 // A discarded pixel is judged like any other: it must still hold the zero the
                 // buffer was cleared to.
                 return true;
             }
             (*rgba)[1] = 0.9;
         } else if (a[0] >= 1.0 || a[1] < 0.0) {
             (*rgba)[0] = Clamp01(a[1] * 0.5);
             (*rgba)[2] = Clamp01(a[0] * 0.5);
         }
         return true;
     }},
    {"a constant loop with continue and break over a uniform array",
     "uniform float w[6];\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec4 s = vec4(0.0);\n"
     " for (int i = 0; i < 6; i++) {\n"
     "  if (i == 1) continue;\n"
     "  if (i == 4) break;\n"
     "  s += tc * w[i];\n"
     " }\n"
     " gl_FragColor = vec4(s.xyz, 1.0);\n"
     "}",
     [](uint32_t program) {
         // Elements 1, 4 and 5 hold 8. If the continue or the break were ignored, the sum would
         // jump and the channels would saturate.
         const float w[6] = {0.25f, 8, 0.125f, 0.0625f, 8, 8};
         Entry<Uniform1fv>(kGlSlotUniform1fv)(Location(program, "w"), 6, w);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         // The passes that count are 0, 2 and 3, with the weights 0.25 + 0.125 + 0.0625 = 0.4375.
         const double k = 0.25 + 0.125 + 0.0625;
         *rgba = {Clamp01(a[0] * k), Clamp01(a[1] * k), Clamp01(a[2] * k), 1};
         return true;
     }},
    {"calls, nested and under a condition",
     "varying vec4 tc;\n"
     "float f(float x, float k) { return x * k + 0.125; }\n"
     "vec4 g(vec4 v) {\n"
     " float y = f(v.y, 0.25);\n"
     " return vec4(f(v.x, 0.5), y, v.z, 1.0);\n"
     "}\n"
     "void main() {\n"
     " vec4 c = vec4(f(tc.y, 0.5));\n"
     " if (tc.x > 0.75) c = g(tc);\n"
     " gl_FragColor = c;\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[0], 0.75))
             return false;
         const auto f = [](double x, double k) { return x * k + 0.125; };
         // Without the branch the four channels share one value: y = 0.5 gives 0.5 * 0.5 + 0.125 =
         // 0.375, in alpha as well.
         const double v = Clamp01(f(a[1], 0.5));
         *rgba = {v, v, v, v};
         if (a[0] > 0.75)
             *rgba = {Clamp01(f(a[0], 0.5)), Clamp01(f(a[1], 0.25)), Clamp01(a[2]), 1};
         return true;
     }},
    {"out and inout parameters",
     "varying vec4 tc;\n"
     "void split(vec4 v, out float lo, inout vec2 acc) {\n"
     " lo = min(v.x, v.y);\n"
     " acc = acc * 0.5 + v.zw * 0.25;\n"
     "}\n"
     "void main() {\n"
     " float lo;\n"
     " vec2 acc = vec2(0.5, 1.0);\n"
     " split(tc, lo, acc);\n"
     " gl_FragColor = vec4(lo, acc, 1.0);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         *rgba = {Clamp01(std::min(a[0], a[1])), Clamp01(0.25 + a[2] * 0.25), Clamp01(0.5 + a[3] * 0.25), 1};
         return true;
     }},
    {"local arrays filled by a loop and by components",
     "varying vec4 tc;\n"
     "void main() {\n"
     " float k[4];\n"
     " for (int i = 0; i < 4; i++) k[i] = float(i) * 0.125 + tc.x * 0.25;\n"
     " vec2 p[2];\n"
     " p[0] = tc.xy;\n"
     " p[1].x = k[3];\n"
     " p[1].y = k[1];\n"
     " gl_FragColor = vec4(k[0] + k[2], p[1], p[0].y * 0.5);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         *rgba = {Clamp01(0.25 + 0.5 * a[0]), Clamp01(0.375 + 0.25 * a[0]), Clamp01(0.125 + 0.25 * a[0]),
                  Clamp01(0.5 * a[1])};
         return true;
     }},
    {"gl_FragData[0], written whole and then by components",
     "varying vec4 tc;\n"
     "void main() {\n"
     " gl_FragData[0] = vec4(0.25, tc.y, 0.5, 1.0);\n"
     " gl_FragData[0].b = gl_FragData[0].r + tc.x * 0.5;\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         *rgba = {0.25, Clamp01(a[1]), Clamp01(0.25 + a[0] * 0.5), 1};
         return true;
     }},
    {"struct and array-of-struct uniforms",
     "struct Light { vec4 colour; float scale; };\n"
     "uniform Light lights[2];\n"
     "uniform struct Pair { vec3 a; vec3 b; } pair;\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " gl_FragColor = lights[1].colour * lights[0].scale + vec4(pair.b - pair.a, 0.0) * tc.x;\n"
     "}",
     [](uint32_t program) {
         // The members the shader does not read, the colour of light 0 and the scale of light 1,
         // are set to 8. A wrong member offset or array stride would pick one of them up. The ones
         // it reads give (0.5, 1, 0.25, 1) * 0.5 = (0.25, 0.5, 0.125, 0.5).
         Entry<Uniform4f>(kGlSlotUniform4f)(Location(program, "lights[0].colour"), 8, 8, 8, 8);
         Entry<Uniform1f>(kGlSlotUniform1f)(Location(program, "lights[0].scale"), 0.5f);
         Entry<Uniform4f>(kGlSlotUniform4f)(Location(program, "lights[1].colour"), 0.5f, 1, 0.25f, 1);
         Entry<Uniform1f>(kGlSlotUniform1f)(Location(program, "lights[1].scale"), 8);
         // The shader uses b - a = (0.25, 0.5, 0), so exchanging the two members would reverse the
         // slope along tc.x.
         Entry<Uniform3f>(kGlSlotUniform3f)(Location(program, "pair.a"), 0.125f, 0, 0.25f);
         Entry<Uniform3f>(kGlSlotUniform3f)(Location(program, "pair.b"), 0.375f, 0.5f, 0.25f);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         *rgba = {Clamp01(0.25 + 0.25 * a[0]), Clamp01(0.5 + 0.5 * a[0]), 0.125, 0.5};
         return true;
     }},
    {"integer division, conversion toward zero, comparisons",
     "uniform int a, b;\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " int q = a / b;\n"
     " int r = a - q * b;\n"
     " int m = int(tc.x * 8.0);\n"
     " int d = m / 3;\n"
     " bool same = m == d * 3;\n"
     " gl_FragColor = vec4(float(q) * -0.125 + float(r) * -0.0625, float(d + 1) * 0.25,\n"
     "                     same ? 1.0 : 0.0, m != 0 && d == 0 ? 0.5 : 1.0);\n"
     "}",
     [](uint32_t program) {
         // -82 times the nearest float to 1/41 lies below -2: the quotient
         // must not take its rounding error toward zero.
         Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "a"), -82);
         Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "b"), 41);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         const double x = a[0] * 8;
         // Both the conversion to int and what is derived from it jump at whole eighths of tc.x.
         if (Near(x, std::round(x)))
             return false;
         // The quotient is exactly -2 with remainder 0, which gives red 0.25. A quotient of -1
         // would leave the remainder -41 and saturate the channel.
         const int q = -82 / 41, r = -82 - q * 41;
         // C++ truncates toward zero just as GLSL's int() does. tc.x = -0.3 gives -2.4, m = -2 and
         // d = 0, so green is 0.25, blue 0 because -2 is not 0 * 3, and alpha 0.5.
         const int m = int(x), d = m / 3;
         *rgba = {Clamp01(q * -0.125 + r * -0.0625), Clamp01((d + 1) * 0.25), m == d * 3 ? 1.0 : 0.0,
                  m != 0 && d == 0 ? 0.5 : 1.0};
         return true;
     }},
    {"built-in functions",
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec2 p = tc.xy - vec2(0.5);\n"
     " gl_FragColor = vec4(sqrt(abs(tc.x)) * 0.5 + pow(clamp(tc.y, 0.0, 1.0), 2.0) * 0.25,\n"
     "                     mix(0.2, 0.8, fract(tc.z + 0.25)) * step(0.5, tc.x),\n"
     "                     length(p) * 0.5 + floor(tc.y * 2.0) * 0.125,\n"
     "                     exp2(-abs(tc.x)) * inversesqrt(4.0) + mod(tc.y, 0.5));\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         // These are the jumps of step at 0.5, of floor(2 y), and of fract. The check on 2 y also
         // covers mod(y, 0.5), which falls back to 0 at the same places.
         if (Near(a[0], 0.5) || Near(a[1] * 2, std::round(a[1] * 2)) ||
             Near(a[2] + 0.25, std::round(a[2] + 0.25)))
             return false;
         // fract(v) is v - floor(v), which is also in 0..1 for a negative v. mix(0.2, 0.8, f) is
         // then 0.2 + 0.6 f.
         const double f = a[2] + 0.25 - std::floor(a[2] + 0.25);
         const double px = a[0] - 0.5, py = a[1] - 0.5;
         *rgba = {Clamp01(std::sqrt(std::fabs(a[0])) * 0.5 + std::pow(Clamp01(a[1]), 2) * 0.25),
                  Clamp01((0.2 + 0.6 * f) * (a[0] >= 0.5 ? 1 : 0)),
                  Clamp01(std::sqrt(px * px + py * py) * 0.5 + std::floor(a[1] * 2) * 0.125),
                  Clamp01(std::exp2(-std::fabs(a[0])) * 0.5 + (a[1] - 0.5 * std::floor(a[1] / 0.5)))};
         return true;
     }},
    // The passes a uniform counts, and an early end on a computed value:
    // breaks whose conditions are known only when the shader runs.
    {"a constant-bound loop ended by run-time breaks",
     "uniform int n;\n"
     "uniform float w[6];\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec4 s = vec4(0.0);\n"
     " for (int i = 0; i < 6; i++) {\n"
     "  if (i >= n) break;\n"
     "  s += tc * w[i];\n"
     "  if (s.x > 0.5) break;\n"
     " }\n"
     " gl_FragColor = vec4(s.xyz, 1.0);\n"
     "}",
     [](uint32_t program) {
         // With n = 4 the elements 4 and 5 must not be reached, hence their 8.
         const float w[6] = {0.25f, 0.125f, 0.0625f, 0.5f, 8, 8};
         Entry<Uniform1fv>(kGlSlotUniform1fv)(Location(program, "w"), 6, w);
         Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "n"), 4);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         const double w[6] = {0.25, 0.125, 0.0625, 0.5, 8, 8};
         double s[3] = {0, 0, 0};
         // Follows the shader pass by pass, since the number of passes differs between pixels. For
         // x = 1.7 the sum is 0.425 after the first pass and 0.6375 after the second, which ends
         // the loop; for x = 0.5 it reaches 0.46875 after the four passes that n allows.
         for (int i = 0; i < 6; i++) {
             if (i >= 4)
                 break;
             for (int c = 0; c < 3; c++)
                 s[c] += a[size_t(c)] * w[i];
             // Tested after each addition, as the shader does. A sum close to 0.5 might end the
             // loop in one computation and not in the other, which would change green and blue by
             // a whole weight.
             if (Near(s[0], 0.5))
                 return false;
             if (s[0] > 0.5)
                 break;
         }
         *rgba = {Clamp01(s[0]), Clamp01(s[1]), Clamp01(s[2]), 1};
         return true;
     }},
    {"passes skipped by a run-time continue",
     "uniform float w[4];\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec4 s = vec4(0.0);\n"
     " for (int i = 0; i < 4; i++) {\n"
     "  if (tc.x * float(i) > 0.6) continue;\n"
     "  s += tc * w[i];\n"
     " }\n"
     " gl_FragColor = vec4(s.xyz, 1.0);\n"
     "}",
     [](uint32_t program) {
         const float w[4] = {0.125f, 0.25f, 0.5f, 0.0625f};
         Entry<Uniform1fv>(kGlSlotUniform1fv)(Location(program, "w"), 4, w);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         const double w[4] = {0.125, 0.25, 0.5, 0.0625};
         double s[3] = {0, 0, 0};
         for (int i = 0; i < 4; i++) {
             // The condition depends on the pass, so the pixel is dropped if it comes near the
             // edge in any pass before the loop ends.
             if (Near(a[0] * i, 0.6))
                 return false;
             // For x = 0.5 the products are 0, 0.5, 1 and 1.5: passes 2 and 3 are skipped and the
             // weights add up to 0.375. Pass 0 has the product 0 and is not skipped for any pixel.
             if (a[0] * i > 0.6)
                 continue;
             for (int c = 0; c < 3; c++)
                 s[c] += a[size_t(c)] * w[i];
         }
         *rgba = {Clamp01(s[0]), Clamp01(s[1]), Clamp01(s[2]), 1};
         return true;
     }},
    // Returns under conditions known only when the shader runs: in a
    // function (its value chosen), and in main after an output is written.
    {"run-time returns in a function and in main",
     "varying vec4 tc;\n"
     "float ramp(float x) {\n"
     " if (x < 0.0) return 0.125;\n"
     " if (x > 1.0) return 0.875;\n"
     " return x * 0.5;\n"
     "}\n"
     "void main() {\n"
     " gl_FragColor = vec4(ramp(tc.x), ramp(tc.y), 0.25, 1.0);\n"
     " if (tc.z > 0.75) return;\n"
     " gl_FragColor.b = 0.75;\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         // ramp jumps at both ends of its middle part, from 0.125 to 0 at x = 0 and from 0.5 to
         // 0.875 at x = 1.
         for (int c = 0; c < 2; c++)
             if (Near(a[size_t(c)], 0) || Near(a[size_t(c)], 1))
                 return false;
         if (Near(a[2], 0.75))
             return false;
         // Blue is 0.25 as first written when main returns early, and 0.75 when the last
         // assignment runs.
         const auto ramp = [](double x) { return x < 0 ? 0.125 : x > 1 ? 0.875 : x * 0.5; };
         *rgba = {ramp(a[0]), ramp(a[1]), a[2] > 0.75 ? 0.25 : 0.75, 1};
         return true;
     }},
    {"a uniform struct copied into a local and passed to a function",
     "struct Tint { vec3 colour; float weight; };\n"
     "uniform Tint tint;\n"
     "varying vec4 tc;\n"
     "vec3 apply(Tint t, vec3 c) { return mix(c, t.colour, t.weight); }\n"
     "void main() {\n"
     " Tint local = tint;\n"
     " local.weight = local.weight * 0.5;\n"
     " gl_FragColor = vec4(apply(local, tc.xyz), 1.0);\n"
     "}",
     [](uint32_t program) {
         Entry<Uniform3f>(kGlSlotUniform3f)(Location(program, "tint.colour"), 0.25f, 0.5f, 1.0f);
         Entry<Uniform1f>(kGlSlotUniform1f)(Location(program, "tint.weight"), 0.5f);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         // The function receives the local copy, whose weight was halved from 0.5 to 0.25. If the
         // change to the copy were lost, the mix would go half of the way to the tint instead of a
         // quarter.
         const double colour[3] = {0.25, 0.5, 1.0};
         for (int c = 0; c < 3; c++)
             (*rgba)[size_t(c)] = Clamp01(a[size_t(c)] + 0.25 * (colour[c] - a[size_t(c)]));
         (*rgba)[3] = 1;
         return true;
     }},
    {"matrices chosen by run-time conditions",
     "#version 120\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " mat2 m = mat2(1.0);\n"
     " if (tc.x > 0.5) m = mat2(0.0, 1.0, 1.0, 0.0);\n"
     " mat2 k = tc.y > 0.75 ? mat2(0.5) : mat2(tc.xy, tc.yx);\n"
     " vec2 p = m * tc.xy;\n"
     " vec2 q = k * vec2(1.0, 0.5);\n"
     " gl_FragColor = vec4(p, q);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[0], 0.5) || Near(a[1], 0.75))
             return false;
         // mat2(0, 1, 1, 0) lists columns, and multiplying by it swaps the two components. The
         // identity leaves them as they are.
         const double px = a[0] > 0.5 ? a[1] : a[0], py = a[0] > 0.5 ? a[0] : a[1];
         // mat2(0.5) has 0.5 on its diagonal, so it takes (1, 0.5) to (0.5, 0.25). The other
         // matrix has the columns (x, y) and (y, x), which gives (x + 0.5 y, y + 0.5 x).
         const double qx = a[1] > 0.75 ? 0.5 : a[0] + 0.5 * a[1], qy = a[1] > 0.75 ? 0.25 : a[1] + 0.5 * a[0];
         *rgba = {Clamp01(px), Clamp01(py), Clamp01(qx), Clamp01(qy)};
         return true;
     }},
    // A non-square matrix uniform, a vector array from an element on, and
    // integers into a float vector.
    {"a mat3x2 uniform, a vec2 array and glUniform2iv on a vec2",
     "#version 120\n"
     "uniform mat3x2 k;\n"
     "uniform vec2 o[2];\n"
     "uniform vec2 w;\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec2 r = k * tc.xyz;\n"
     " gl_FragColor = vec4(r * 0.25 + o[1], w.x * 0.25 + w.y * 0.125, 1.0);\n"
     "}",
     [](uint32_t program) {
         // Six floats for a mat3x2 are three columns of two, passed column by column with the
         // transpose flag 0.
         const float k[6] = {0.5f, 0.25f, 1, -0.5f, 0.25f, 0.75f};
         Entry<void(WINAPI *)(int32_t, int32_t, uint8_t, const float *)>(kGlSlotUniformMatrix3x2fv)(
             Location(program, "k"), 1, 0, k);
         const float o[2] = {0.25f, 0.125f};
         // The location of o[1] with a count of 1 writes the second element alone. The shader
         // reads just that one, so a write landing on element 0 would lose the offset.
         Entry<void(WINAPI *)(int32_t, int32_t, const float *)>(kGlSlotUniform2fv)(Location(program, "o[1]"), 1, o);
         // The integers 1 and 3 are expected to read as 1.0 and 3.0 in the shader: 0.25 + 0.375 =
         // 0.625 in blue.
         const int32_t w[2] = {1, 3};
         Entry<void(WINAPI *)(int32_t, int32_t, const int32_t *)>(kGlSlotUniform2iv)(Location(program, "w"), 1, w);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         // k's columns (0.5, 0.25), (1, -0.5), (0.25, 0.75).
         *rgba = {Clamp01(0.25 * (0.5 * a[0] + a[1] + 0.25 * a[2]) + 0.25),
                  Clamp01(0.25 * (0.25 * a[0] - 0.5 * a[1] + 0.75 * a[2]) + 0.125), 0.625, 1};
         return true;
     }},
    {"matrices from vectors, scalars and a smaller matrix",
     "#version 120\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " mat2 m = mat2(tc.xy, 0.5, tc.z);\n"
     " vec2 p = m * vec2(0.5, 0.25);\n"
     " vec3 q = mat3(0.5) * tc.xyz;\n"
     " vec3 r = mat3(mat2(0.25)) * vec3(tc.x, tc.y, 0.375);\n"
     " vec2 t = mat3x2(tc.xyz, 0.25, tc.w, 0.5) * vec3(0.5, 1.0, 0.25);\n"
     " gl_FragColor = vec4(p.x + q.z * 0.5, p.y, r.x + r.z, t.y * 0.5 + q.y * 0.25);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         // m's columns (x, y) and (0.5, z); n's (x, y), (z, 0.25), (w, 0.5).
         *rgba = {Clamp01(0.5 * a[0] + 0.125 + 0.25 * a[2]), Clamp01(0.5 * a[1] + 0.25 * a[2]),
                  Clamp01(0.25 * a[0] + 0.375), Clamp01((0.5 * a[1] + 0.375) * 0.5 + 0.125 * a[1])};
         return true;
     }},
    {"local structs: members, constructors, copies and a choice",
     "struct Light { vec3 colour; float weight; };\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " Light a = Light(vec3(0.25, 0.5, 0.75), 0.5);\n"
     " Light b;\n"
     " b.colour = tc.xyz;\n"
     " b.weight = 0.25;\n"
     " b.colour.z = 0.125;\n"
     " Light c = b;\n"
     " if (tc.x > 0.5) c = a;\n"
     " Light d = Light(tc.yxz, tc.y);\n"
     " gl_FragColor = vec4(c.colour * c.weight + a.colour * 0.25, b.weight + a.weight * 0.5 + d.weight * 0.25);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[0], 0.5))
             return false;
         // b.weight is 0.25 and a.weight * 0.5 adds another 0.25. The rest comes from d, whose
         // weight is tc.y.
         const double alpha = Clamp01(0.5 + 0.25 * a[1]);
         // Here c is a: 0.25 * 0.5 + 0.25 * 0.25 = 0.1875 in red, and 0.375 and 0.5625 for the
         // other two. In the other branch c is b, whose z was overwritten with 0.125, so blue is
         // 0.03125 + 0.1875 = 0.21875.
         if (a[0] > 0.5)
             *rgba = {0.1875, 0.375, 0.5625, alpha};
         else
             *rgba = {Clamp01(0.25 * a[0] + 0.0625), Clamp01(0.25 * a[1] + 0.125), 0.21875, alpha};
         return true;
     }},
    {"bitwise operators: masks, shifts by known and run-time amounts, not",
     "#version 130\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " int i = int(floor(tc.x * 8.0)), j = int(floor(tc.y * 8.0));\n"
     " int lo = i & 5;\n"
     " int hi = (j | 3) ^ 6;\n"
     " int sh = (i << 2) >> 3;\n"
     " int inv = ~j & 7;\n"
     " int rs = j;\n"
     " rs >>= int(tc.w + 0.5);\n"
     " gl_FragColor = vec4(float(lo) / 8.0, float(hi + 8) / 32.0, float(sh + 4) / 16.0,\n"
     "                     float(inv) / 8.0 + float(rs) / 64.0);\n"
     "}",
     nullptr,
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[0] * 8, std::round(a[0] * 8)) || Near(a[1] * 8, std::round(a[1] * 8)))
             return false;
         // Floor before the conversion, as in the shader, so negative coordinates become negative
         // integers: tc.x = -0.3 gives -2.4 and i = -3.
         const int32_t i = int32_t(std::floor(a[0] * 8)), j = int32_t(std::floor(a[1] * 8));
         // The left shift goes through unsigned because shifting a negative int left was undefined
         // before C++20; the right shift is done on the signed value and keeps the sign. For i =
         // -3 the result is -12 >> 3 = -2, and i & 5 is 5. The run-time shift amount is 1, since
         // tc.w is 1 at the corners and int(1.5) is 1.
         const int32_t lo = i & 5, hi = (j | 3) ^ 6, sh = int32_t(uint32_t(i) << 2) >> 3, inv = ~j & 7, rs = j >> 1;
         *rgba = {Clamp01(lo / 8.0), Clamp01((hi + 8) / 32.0), Clamp01((sh + 4) / 16.0),
                  Clamp01(inv / 8.0 + rs / 64.0)};
         return true;
     }},
    // A loop whose test reads a uniform: it runs while its counter indexes
    // the array within its six elements, each pass under the test's value.
    {"a loop whose test reads a uniform (5 of 6 passes)",
     "uniform float w[6];\n"
     "uniform int n;\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec4 s = vec4(0.0);\n"
     " for (int i = 0; i < n; i++) s += tc * w[i];\n"
     " gl_FragColor = vec4(s.xyz, 1.0);\n"
     "}",
     [](uint32_t program) {
         // The last element holds 8 and lies just past the five passes n allows. One pass too many
         // would saturate the picture, one too few would lose 0.015625 of the sum 0.484375.
         const float w[6] = {0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 8};
         Entry<Uniform1fv>(kGlSlotUniform1fv)(Location(program, "w"), 6, w);
         Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "n"), 5);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         const double k = 0.25 + 0.125 + 0.0625 + 0.03125 + 0.015625;
         *rgba = {Clamp01(a[0] * k), Clamp01(a[1] * k), Clamp01(a[2] * k), 1};
         return true;
     }},
    {"a loop whose test reads a uniform (no pass)",
     "uniform float w[6];\n"
     "uniform int n;\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " vec4 s = vec4(0.25);\n"
     " int i = 0;\n"
     " while (i < n) { s += tc * w[i]; i++; }\n"
     " gl_FragColor = vec4(s.xyz, 1.0);\n"
     "}",
     [](uint32_t program) {
         // With 8 in each element, a loop that ran its body even once before testing would show
         // far from the plain 0.25.
         const float w[6] = {8, 8, 8, 8, 8, 8};
         Entry<Uniform1fv>(kGlSlotUniform1fv)(Location(program, "w"), 6, w);
         Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "n"), 0);
     },
     [](const std::array<double, 4> &, std::array<double, 4> *rgba) {
         *rgba = {0.25, 0.25, 0.25, 1};
         return true;
     }},
    // Both sides known only at run time: negative and positive ints, a
    // uniform far from zero (its high bits and sign through |), unsigned
    // values through their 24 bits.
    {"bitwise operators of two run-time values",
     "#version 130\n"
     "uniform int u;\n"
     "uniform uint w;\n"
     "varying vec4 tc;\n"
     "void main() {\n"
     " int i = int(floor(tc.x * 16.0)) - 5, j = int(floor(tc.y * 16.0)) - 3;\n"
     " uint ui = uint(floor(tc.x * 16.0 + 16.0));\n"
     " gl_FragColor = vec4(float((i & j) + 32) / 64.0, float((i | j) + 32) / 64.0,\n"
     "                     float((i ^ j) + 32) / 128.0 + float(((i | u) >> 16) + 20) / 64.0,\n"
     "                     float(ui & w) / 256.0 + float(((ui << 16) & w) >> 16) / 64.0 +\n"
     "                     float((ui ^ w) >> 14) / 256.0);\n"
     "}",
     [](uint32_t program) {
         // The shader takes u's sign through the right shift. For a positive i, (i | u) >> 16 is
         // -16 and contributes 4 / 64; for a negative i it is -1 and contributes 19 / 64.
         Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "u"), -1000000);
         Entry<void(WINAPI *)(int32_t, uint32_t)>(kGlSlotUniform1ui)(Location(program, "w"), 0xABCDEu);
     },
     [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
         if (Near(a[0] * 16, std::round(a[0] * 16)) || Near(a[1] * 16, std::round(a[1] * 16)))
             return false;
         // The offsets 5 and 3 push part of the range below zero: i starts at -10 and j at -7 at
         // the lowest corners, and both reach 22, so pairs with equal and with differing signs
         // occur.
         const int32_t i = int32_t(std::floor(a[0] * 16)) - 5, j = int32_t(std::floor(a[1] * 16)) - 3;
         // Adding 16 before the floor keeps the value positive, since tc.x * 16 goes no lower than
         // -4.8: ui lies between 11 and 43. It is thus smaller than 64 and cannot touch the bits
         // that (ui ^ w) >> 14 keeps, which stay 42.
         const uint32_t ui = uint32_t(std::floor(a[0] * 16 + 16)), w = 0xABCDEu;
         const int32_t u = -1000000;
         *rgba = {Clamp01(((i & j) + 32) / 64.0), Clamp01(((i | j) + 32) / 64.0),
                  Clamp01(((i ^ j) + 32) / 128.0 + (((i | u) >> 16) + 20) / 64.0),
                  Clamp01((ui & w) / 256.0 + (((ui << 16) & w) >> 16) / 64.0 + ((ui ^ w) >> 14) / 256.0)};
         return true;
     }},
};

class GlslPrograms : public GlslDraw, public testing::WithParamInterface<ProgramCase>
{
};

// Each program draws a triangle whose attributes cross the shader's
// conditions: every covered pixel is the colour the test computes from its
// interpolated attributes under GLSL's rules.
TEST_P(GlslPrograms, DrawWhatGlslComputes)
{
    const ProgramCase &k = GetParam();
    const uint32_t program = Linked(kPassVs, k.fragment);
    ASSERT_NE(program, 0u);
    Use(program);
    // A case without uniforms has an empty function here, and calling that would throw.
    if (k.set)
        k.set(program);
    // Covers linking, making the program current and setting its uniforms, so an error from these
    // steps is not taken for one from the draw.
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    Expect(kSpread, k.shade);
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

INSTANTIATE_TEST_SUITE_P(Subset, GlslPrograms, testing::ValuesIn(kProgramCases));

// The vertex stage runs the same subset: a loop, a condition on the vertex
// and a call make each vertex's varying, which the fragment stage shows.
TEST_F(GlslDraw, TheVertexStageBranchesLoopsAndCalls)
{
    const uint32_t program =
        Linked("uniform float scale[3];\n"
               "varying vec4 tc;\n"
               "vec4 weigh(vec4 v, float k) { return v * k; }\n"
               "void main() {\n"
               " gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
               " vec4 acc = vec4(0.0);\n"
               " for (int i = 0; i < 3; ++i) acc += weigh(gl_MultiTexCoord0, scale[i]);\n"
               " if (gl_Vertex.x > 0.0) acc.z = 1.0; else acc.z = acc.x * 0.5;\n"
               " tc = acc;\n"
               "}",
               "varying vec4 tc;\nvoid main() { gl_FragColor = vec4(tc.xyz, 1.0); }");
    ASSERT_NE(program, 0u);
    Use(program);
    // The three weights add up to 0.4375, the factor the reference uses below.
    const float scale[3] = {0.125f, 0.25f, 0.0625f};
    Entry<Uniform1fv>(kGlSlotUniform1fv)(Location(program, "scale"), 3, scale);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Each vertex's varying as GLSL computes it, interpolated by the
    // reference like any attribute.
    Vertex outputs[3];
    // Repeats the vertex stage on the CPU, corner by corner. z is written last because it depends
    // on the x that has already been scaled: the corner at x = 0.95 gets 1, and the one at -0.2
    // gets 0.4 * 0.4375 * 0.5 = 0.0875.
    for (int i = 0; i < 3; i++) {
        outputs[i] = kSpread[i];
        for (float &c : outputs[i].a)
            c *= 0.4375f;
        outputs[i].a[2] = kSpread[i].x > 0 ? 1 : outputs[i].a[0] * 0.5f;
    }
    // Draws kSpread but compares with the computed outputs at the same positions. Interpolating
    // these outputs is right because the fragment stage merely passes the varying on.
    ExpectTriangle(index_, gc_, kSpread, outputs,
                   [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
                       *rgba = {Clamp01(a[0]), Clamp01(a[1]), Clamp01(a[2]), 1};
                       return true;
                   });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// The vertex stage's loop ended by run-time breaks: a uniform pass count
// and, for the vertices right of the centre, an earlier end.
TEST_F(GlslDraw, TheVertexStageEndsLoopsAtRunTime)
{
    const uint32_t program =
        Linked("uniform int n;\n"
               "uniform float scale[4];\n"
               "varying vec4 tc;\n"
               "void main() {\n"
               " gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
               " vec4 acc = vec4(0.0);\n"
               " for (int i = 0; i < 4; i++) {\n"
               "  if (i >= n) break;\n"
               "  acc += gl_MultiTexCoord0 * scale[i];\n"
               "  if (gl_Vertex.x > 0.0) break;\n"
               " }\n"
               " tc = acc;\n"
               "}",
               "varying vec4 tc;\nvoid main() { gl_FragColor = vec4(tc.xyz, 1.0); }");
    ASSERT_NE(program, 0u);
    Use(program);
    // n is 2, so the elements holding 8 must not be reached. The corner right of the centre stops
    // after the first weight, 0.25, and the other two add 0.25 + 0.5 = 0.75.
    const float scale[4] = {0.25f, 0.5f, 8, 8};
    Entry<Uniform1fv>(kGlSlotUniform1fv)(Location(program, "scale"), 4, scale);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "n"), 2);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    Vertex outputs[3];
    for (int i = 0; i < 3; i++) {
        outputs[i] = kSpread[i];
        // The choice is made per corner from its own x, just as the shader's second break tests
        // gl_Vertex.x. The loop covers four attributes, though the fragment stage shows three.
        for (float &c : outputs[i].a)
            c *= kSpread[i].x > 0 ? 0.25f : 0.75f;
    }
    ExpectTriangle(index_, gc_, kSpread, outputs,
                   [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
                       *rgba = {Clamp01(a[0]), Clamp01(a[1]), Clamp01(a[2]), 1};
                       return true;
                   });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// Unsigned uniforms through the unsigned setters, scalar and vector forms,
// a bool set through them, and the setters refused for the other types.
TEST_F(GlslDraw, UnsignedUniformsDrawAsTheirValues)
{
    const uint32_t program =
        Linked("#version 130\n"
               "varying vec4 tc;\n"
               "void main() {\n"
               " gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
               " tc = gl_MultiTexCoord0;\n"
               "}",
               "#version 130\n"
               "uniform uint u;\n"
               "uniform uvec2 w;\n"
               "uniform uint list[3];\n"
               "uniform bool b;\n"
               "uniform int i;\n"
               "varying vec4 tc;\n"
               "void main() {\n"
               " gl_FragColor = vec4(float(u) * 0.125, float(w.x) / 16.0 + float(list[2]) * 0.0625,\n"
               "                     float(w.y - 3u) * 0.25, b ? 1.0 : 0.5) + vec4(float(i));\n"
               "}");
    ASSERT_NE(program, 0u);
    Use(program);
    using Uniform1ui = void(WINAPI *)(int32_t, uint32_t);
    using Uniform2ui = void(WINAPI *)(int32_t, uint32_t, uint32_t);
    using Uniformuiv = void(WINAPI *)(int32_t, int32_t, const uint32_t *);
    // The values give u * 0.125 = 0.625, w.x / 16 + list[2] * 0.0625 = 0.375 and (w.y - 3) * 0.25
    // = 0.5. i is not set here and keeps the 0 that uniforms start with, so it adds nothing.
    Entry<Uniform1ui>(kGlSlotUniform1ui)(Location(program, "u"), 5);
    Entry<Uniform2ui>(kGlSlotUniform2ui)(Location(program, "w"), 4, 5);
    // The elements that the shader does not read hold 9, so an index off by one changes green.
    const uint32_t list[3] = {9, 9, 2};
    Entry<Uniformuiv>(kGlSlotUniform1uiv)(Location(program, "list"), 3, list);
    // A value other than 0 or 1 shows that the setter turns it into a truth value instead of
    // storing the 7.
    Entry<Uniform1ui>(kGlSlotUniform1ui)(Location(program, "b"), 7);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // The stored words: the values as they are, a bool's true from the
    // scalar form all bits set.
    const auto stored = [&](const char *name) {
        // Reads the uniform storage straight from the context instead of through GL. It goes from
        // the location to the uniform's index and element, and then to the first word of that
        // element: list[2] is element 2 times one component. It works for the current program
        // alone and needs a valid location.
        const __GlProgramObject *p = gc_->glsl.currentProgram;
        const __GlUniformLocation &l = p->locations[Location(program, name)];
        return p->uniforms[l.index].values[l.element * p->uniforms[l.index].componentsPerElement];
    };
    EXPECT_EQ(stored("u"), 5u);
    EXPECT_EQ(stored("list[2]"), 2u);
    EXPECT_EQ(stored("b"), 0xFFFFFFFFu);
    // The int uniform takes no unsigned value, the unsigned ones no signed
    // one, a uvec2 no single component: each refused, nothing stored.
    Entry<Uniform1ui>(kGlSlotUniform1ui)(Location(program, "i"), 1);
    // Reading the error after each refused call clears it, so the next expectation answers for its
    // own call. Had i taken the 1, it would add 1 to all four channels in the draws below.
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "u"), 1);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION);
    Entry<Uniform1ui>(kGlSlotUniform1ui)(Location(program, "w"), 1);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION);
    const auto expect = [&](double alpha) {
        // The expected colour is the same at each pixel of the triangle, so none is left out. Only
        // alpha depends on the bool.
        Expect(kSpread, [&](const std::array<double, 4> &, std::array<double, 4> *rgba) {
            *rgba = {5 * 0.125, 4 / 16.0 + 2 * 0.0625, 2 * 0.25, alpha};
            return true;
        });
    };
    {
        SCOPED_TRACE("the values set");
        expect(1);
    }
    {
        SCOPED_TRACE("the bool cleared through the vector form");
        const uint32_t off = 0;
        const uint32_t three = 3;
        // The vector form stores a true as 1, where the scalar form stored all bits set; the
        // shader has to treat both as true. Setting 3 first also makes sure the uniform is written
        // again before it is cleared.
        Entry<Uniformuiv>(kGlSlotUniform1uiv)(Location(program, "b"), 1, &three);
        EXPECT_EQ(stored("b"), 1u) << "a true from the vector form";
        Entry<Uniformuiv>(kGlSlotUniform1uiv)(Location(program, "b"), 1, &off);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        expect(0.5);
    }
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// A vertex-stage if/else whose other side divides by zero: the vertex
// whose coordinate floors to 0 takes the else value, not a NaN.
TEST_F(GlslDraw, AVertexStageSelectKeepsTheOtherSidesInfinityOut)
{
    const uint32_t program =
        Linked("varying vec4 tc;\n"
               "void main() {\n"
               " gl_Position = ftransform();\n"
               " float y;\n"
               " if (gl_MultiTexCoord0.x >= 1.0) y = 0.5 / floor(gl_MultiTexCoord0.x); else y = 0.75;\n"
               " tc = vec4(y, 0.25, 0.5, 1.0);\n"
               "}",
               "varying vec4 tc;\nvoid main() { gl_FragColor = tc; }");
    ASSERT_NE(program, 0u);
    Use(program);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // kSpread's s: -0.3, 1.7 and 0.4 (which floors to 0).
    Vertex outputs[3];
    for (int i = 0; i < 3; i++) {
        outputs[i] = kSpread[i];
        const float s = kSpread[i].a[0];
        // The corners get 0.75, 0.5 and 0.75. An infinity or a NaN from the side not taken would
        // spread from a corner over the whole interpolated triangle.
        outputs[i].a[0] = s >= 1 ? 0.5f / std::floor(s) : 0.75f;
    }
    ExpectTriangle(index_, gc_, kSpread, outputs,
                   [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
                       *rgba = {Clamp01(a[0]), 0.25, 0.5, 1};
                       return true;
                   });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// The classic colour path: the vertex stage writes gl_FrontColor (and the
// secondary colour) from the gl_Color attribute and transforms by
// ftransform(), the fragment stage reads gl_Color (and gl_SecondaryColor);
// the triangle keeps its smooth vertex colours, changed as the program says.
TEST_F(GlslDraw, TheColourVaryingsCarryTheVertexColours)
{
    // scale and add describe what the program does to a vertex colour, channel by channel, and
    // must agree with the shader texts. Alpha is not part of them.
    struct Case {
        const char *name, *vertex, *fragment;
        float scale[3], add[3];
    } const cases[] = {
        {"primary",
         "void main() {\n gl_Position = ftransform();\n gl_FrontColor = gl_Color;\n}",
         "void main() { gl_FragColor = gl_Color * vec4(0.5, 1.0, 0.75, 1.0); }",
         {0.5f, 1, 0.75f},
         {0, 0, 0}},
        {"primary and secondary",
         "void main() {\n gl_Position = ftransform();\n gl_FrontColor = gl_Color;\n"
         " gl_FrontSecondaryColor = vec4(0.25, 0.125, 0.375, 1.0);\n}",
         "void main() { gl_FragColor = gl_Color * 0.5 + vec4(gl_SecondaryColor.rgb, 0.5); }",
         {0.5f, 0.5f, 0.5f},
         {0.25f, 0.125f, 0.375f}},
    };
    // The programs run in turn on one context, so each pass releases and deletes its own before
    // the next one is linked.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const uint32_t program = Linked(k.vertex, k.fragment);
        ASSERT_NE(program, 0u);
        Use(program);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        using gl_first_triangles::kTriangles;
        const Picture pic = gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {kTriangles[0]});
        ASSERT_TRUE(pic.drawn);
        gl_first_triangles::Triangle want = kTriangles[0];
        // The change is applied to the corner colours of the reference instead of to its pixels.
        // For a scale and an offset the two give the same result after linear interpolation.
        for (gl_first_triangles::Point &v : want.p)
            v.r = v.r * k.scale[0] + k.add[0], v.g = v.g * k.scale[1] + k.add[1],
            v.b = v.b * k.scale[2] + k.add[2];
        const std::vector<uint32_t> reference =
            gl_first_triangles::Reference(pic.width, pic.height, true, {want});
        uint32_t wrong = 0, covered = 0;
        // Goes over the whole picture, so a pixel drawn outside the triangle fails as well: the
        // reference is 0 there.
        for (size_t i = 0; i < reference.size(); i++) {
            covered += reference[i] != 0;
            bool near = true;
            for (int b = 0; b < 32; b += 8)
                near = near && std::abs(int(pic.argb[i] >> b & 0xFF) - int(reference[i] >> b & 0xFF)) <= 1;
            if (!near && wrong++ < 8)
                ADD_FAILURE() << "pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex
                              << pic.argb[i] << " want " << reference[i];
        }
        // Makes sure the reference itself covers a fair part of the picture, more than a
        // sixteenth, so that two empty pictures do not pass as equal.
        EXPECT_GT(covered, pic.width * pic.height / 16);
        EXPECT_EQ(wrong, 0u);
        Use(0);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    }
}

// gl_TexCoord sets written whole and by components in the vertex stage,
// beside a generic varying, and read in the fragment stage: a lookup
// through set 0, set 1's components and the varying in the colour.
TEST_F(GlslDraw, TextureCoordinateSetsBesideVaryings)
{
    const Image image = {4, 4, 1, 20};
    const uint32_t texture = MakeTexture(gl::GL_TEXTURE_2D, image);
    // Set 1 is written in x and y alone, and the fragment stage reads no other component of it.
    // The generic varying v sits beside the two sets, so a mix-up of interpolator slots would show
    // in alpha.
    const uint32_t program =
        Linked("varying float v;\n"
               "void main() {\n"
               " gl_Position = ftransform();\n"
               " gl_TexCoord[0] = gl_MultiTexCoord0;\n"
               " gl_TexCoord[1].xy = gl_MultiTexCoord0.yx * 0.5;\n"
               " v = gl_MultiTexCoord0.z;\n"
               "}",
               "uniform sampler2D tex;\n"
               "varying float v;\n"
               "void main() {\n"
               " vec4 t = texture2D(tex, gl_TexCoord[0].st);\n"
               " gl_FragColor = vec4(t.r, gl_TexCoord[1].x, gl_TexCoord[1].y + t.b * 0.25, v);\n"
               "}");
    ASSERT_NE(program, 0u);
    Use(program);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "tex"), 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Green and blue carry set 1, which holds the swapped coordinates halved: x of the set is t /
    // 2 and y is s / 2. A quarter of the texel's blue is added to the latter.
    Expect(kSpread, [&](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        std::array<double, 4> t;
        if (!image.Lookup(a[0], a[1], 0, &t))
            return false;
        *rgba = {t[0], Clamp01(a[1] * 0.5), Clamp01(a[0] * 0.5 + t[2] * 0.25), Clamp01(a[2])};
        return true;
    });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &texture);
}

// An array of samplers: each element reads the unit glUniform1iv gave it.
TEST_F(GlslDraw, SamplerArrayElementsReadTheirUnits)
{
    const Image images[2] = {{4, 4, 1, 30}, {2, 4, 1, 31}};
    uint32_t textures[2];
    // Image 0 goes to unit 1 and image 1 to unit 3, so neither sits on the unit matching its index
    // in the array.
    for (uint32_t i = 0; i < 2; i++) {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1 + 2 * i);
        textures[i] = MakeTexture(gl::GL_TEXTURE_2D, images[i]);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    const uint32_t program = Linked(kPassVs, "uniform sampler2D layers[2];\n"
                                             "varying vec4 tc;\n"
                                             "void main() {\n"
                                             " gl_FragColor = vec4(texture2D(layers[0], tc.xy).rg,\n"
                                             "                     texture2D(layers[1], tc.yx).ba);\n"
                                             "}");
    ASSERT_NE(program, 0u);
    Use(program);
    // Element 0 on unit 3 (image 1), element 1 on unit 1 (image 0).
    const int32_t units[2] = {3, 1};
    // The location of the plain array name stands for element 0, and the count of 2 fills both
    // elements from there.
    Entry<void(WINAPI *)(int32_t, int32_t, const int32_t *)>(kGlSlotUniform1iv)(Location(program, "layers"),
                                                                                2, units);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    Expect(kSpread, [&](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        std::array<double, 4> x, y;
        // Red and green come from element 0 and thus from image 1; blue and alpha come from
        // element 1, image 0, read at swapped coordinates. If the elements were exchanged, the
        // four channels would all be looked up in the wrong image.
        if (!images[1].Lookup(a[0], a[1], 0, &x) || !images[0].Lookup(a[1], a[0], 0, &y))
            return false;
        *rgba = {x[0], x[1], y[2], y[3]};
        return true;
    });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(2, textures);
}

// Matrix locals: the modelview-projection product of two uniform matrices
// kept in a local, a matrix scaled, and the upper 3 x 3 of a mat4: the
// triangle lands where the fixed transform puts it, its colour the
// products the test computes.
TEST_F(GlslDraw, MatrixLocalsAndProducts)
{
    const uint32_t program = Linked("#version 120\n"
                                    "varying vec4 tc;\n"
                                    "void main() {\n"
                                    " mat4 mvp = gl_ProjectionMatrix * gl_ModelViewMatrix;\n"
                                    " gl_Position = mvp * gl_Vertex;\n"
                                    " mat3 turn = mat3(gl_ModelViewMatrix) * 2.0;\n"
                                    " vec3 d = turn * vec3(0.25, 0.125, 0.5);\n"
                                    " tc = vec4(d * 0.5 + 0.5, 1.0);\n"
                                    "}",
                                    "#version 120\nvarying vec4 tc;\nvoid main() { gl_FragColor = tc; }");
    ASSERT_NE(program, 0u);
    Use(program);
    using MatrixMode = void(WINAPI *)(uint32_t);
    // Both matrices differ from the identity, and the product depends on their order, so mvp
    // computed the wrong way round would move the triangle. The modelview stack is left selected.
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(float, float, float)>(kGlSlotScalef)(0.5f, 1, 1);
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotRotatef)(90, 0, 0, 1);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Chosen so that the transformed corners fall inside the window: (-0.8, 1.6) goes to (-0.8,
    // -0.8), (-0.7, -1.8) to (0.9, -0.7) and (0.9, 0.3) to (-0.15, 0.9).
    const float positions[3][2] = {{-0.8f, 1.6f}, {-0.7f, -1.8f}, {0.9f, 0.3f}};
    const Picture pic = gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (const auto &p : positions)
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(p[0], p[1]);
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    });
    // The matrices took effect when the vertices were issued, so they can be reset before the
    // picture is compared.
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    // P M = S(0.5, 1, 1) R(90 about z): (x, y) goes to (-y/2, x); 2 R
    // turns (0.25, 0.125, 0.5) into (-0.25, 0.5, 1.0).
    Vertex v[3];
    for (int i = 0; i < 3; i++)
        v[i] = {-positions[i][1] * 0.5f, positions[i][0], {0.375f, 0.75f, 1.0f, 1}};
    // The colour is the same at the three corners: (-0.25, 0.5, 1) * 0.5 + 0.5 = (0.375, 0.75, 1).
    // What varies in this test is where the triangle lands.
    CompareTriangle(pic, v, v, [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        *rgba = {a[0], a[1], a[2], a[3]};
        return true;
    });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

// The normal through gl_NormalMatrix (a mat3 product) and a vector times
// a matrix, under a modelview scaled and turned a quarter about z: each
// vertex's colour is its transformed normal as the test computes it.
TEST_F(GlslDraw, NormalsThroughTheNormalMatrix)
{
    const uint32_t program = Linked("varying vec4 tc;\n"
                                    "void main() {\n"
                                    " gl_Position = gl_ProjectionMatrix * (gl_ModelViewMatrix * gl_Vertex);\n"
                                    " vec3 n = gl_NormalMatrix * gl_Normal;\n"
                                    " vec4 r = gl_Normal.xyzz * gl_ModelViewMatrix;\n"
                                    " tc = vec4(n * 0.5 + 0.5, r.w * 0.25);\n"
                                    "}",
                                    "varying vec4 tc;\nvoid main() { gl_FragColor = tc; }");
    ASSERT_NE(program, 0u);
    Use(program);
    using MatrixMode = void(WINAPI *)(uint32_t);
    Entry<MatrixMode>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    // GL multiplies each new matrix on the right, so a vertex is scaled first, then turned and
    // finally moved. The order of these calls is the order in the product, not the order of
    // effect.
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(0.25f, 0, 0);
    Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotRotatef)(90, 0, 0, 1);
    Entry<void(WINAPI *)(float, float, float)>(kGlSlotScalef)(0.5f, 0.5f, 0.5f);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // The normals have length 1. The program does not normalise after the transform, so the
    // doubling by the inverse of the 0.5 scale stays visible in the colours.
    const float normals[3][3] = {{0.6f, 0, 0.8f}, {0, -0.6f, 0.8f}, {0.48f, 0.36f, 0.8f}};
    const float positions[3][2] = {{-1.6f, 1.4f}, {-1.0f, -1.8f}, {1.6f, 0.2f}};
    const Picture pic = gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (int i = 0; i < 3; i++) {
            // Like the texture coordinate, the normal is current state and must be set before the
            // vertex that is to carry it.
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotNormal3f)(normals[i][0], normals[i][1],
                                                                        normals[i][2]);
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(positions[i][0], positions[i][1]);
        }
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    });
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    // The modelview M = T(0.25, 0, 0) R(90 about z) S(0.5): (x, y) goes to
    // (0.25 - y/2, x/2). The normal matrix, the inverse transpose of M's
    // upper 3 x 3, turns a normal the same way and doubles it; r.w is the
    // product of (n, n.z) with M's last column (0.25, 0, 0, 1).
    Vertex v[3], ref[3];
    for (int i = 0; i < 3; i++) {
        v[i] = {0.25f - positions[i][1] * 0.5f, positions[i][0] * 0.5f, {0, 0, 0, 0}};
        // The quarter turn takes (x, y) to (-y, x), and the inverse transpose of the scale by 0.5
        // is a scale by 2. The normal (0.6, 0, 0.8) becomes (0, 1.2, 1.6).
        const double nx = -2 * normals[i][1], ny = 2 * normals[i][0], nz = 2 * normals[i][2];
        ref[i] = v[i];
        // These values are deliberately kept unclamped: 1.2 * 0.5 + 0.5 = 1.1 is interpolated as
        // such, and the limit to 1 is applied per pixel in the shade. Clamping at the corners
        // would give another gradient.
        ref[i].a[0] = float(nx * 0.5 + 0.5), ref[i].a[1] = float(ny * 0.5 + 0.5);
        ref[i].a[2] = float(nz * 0.5 + 0.5),
        ref[i].a[3] = float((0.25 * normals[i][0] + normals[i][2]) * 0.25);
    }
    CompareTriangle(pic, v, ref, [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        *rgba = {Clamp01(a[0]), Clamp01(a[1]), Clamp01(a[2]), Clamp01(a[3])};
        return true;
    });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

} // namespace gl_glsl_draw_test

namespace gl_glsl_draw_test
{

// Under program, the spread triangle with its attributes as texture
// coordinates 0, after a white fixed-function triangle in the top right
// corner (it also makes the clear's pixels appear in the read-back).
Picture DrawSpreadUnder(int board, __GlContext *gc, uint32_t program)
{
    using Begin = void(WINAPI *)(uint32_t);
    using Vertex2f = void(WINAPI *)(float, float);
    // Both triangles belong to one picture. The program is switched inside the recorded calls, off
    // for the corner triangle and on for the spread one, and it remains current afterwards, which
    // later glUniform calls may rely on.
    return gl_first_triangles::DrawCalls(simdxgk::Hardware(board), board, gc, [&] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
        Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(1, 1, 1, 1);
        Entry<Begin>(kGlSlotBegin)(gl::GL_TRIANGLES);
        Entry<Vertex2f>(kGlSlotVertex2f)(0.8f, 0.8f);
        Entry<Vertex2f>(kGlSlotVertex2f)(1.0f, 0.8f);
        Entry<Vertex2f>(kGlSlotVertex2f)(1.0f, 1.0f);
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
        Entry<Begin>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (const Vertex &p : kSpread) {
            Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotTexCoord4f)(p.a[0], p.a[1], p.a[2], p.a[3]);
            Entry<Vertex2f>(kGlSlotVertex2f)(p.x, p.y);
        }
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    });
}

// Pixels drawn outside the corner triangle; corner: those inside it.
uint32_t PixelsDrawn(const Picture &pic, uint32_t *corner)
{
    uint32_t outside = 0;
    *corner = 0;
    for (uint32_t y = 0; y < pic.height; y++)
        for (uint32_t x = 0; x < pic.width; x++) {
            // The corner triangle starts at 0.8 in both directions, which is 0.9 of the width and
            // 0.1 of the height from the top, so it fits in this box of one eighth. The spread
            // triangle does not reach into the box.
            const bool inCorner = x >= pic.width * 7 / 8 && y < pic.height / 8;
            if (pic.argb[size_t(y) * pic.width + x] != 0)
                ++*(inCorner ? corner : &outside);
        }
    return outside;
}

// A current program that cannot run draws nothing and each draw is
// GL_INVALID_OPERATION: a stage without hardware code (a linked program
// the lowering refused), or two samplers reading one unit with different
// targets. A program that did not link cannot be made current: the
// previous one keeps drawing.
TEST_F(GlslDraw, AProgramThatCannotRunRefusesItsDraws)
{
    // Makes three programs that all link: one that works, one with a call the hardware lowering
    // refuses, and one whose two samplers have different targets. The last two differ from a
    // failed link in that they can be made current.
    const uint32_t colour = Linked(kPassVs, "uniform vec4 c;\nvoid main() { gl_FragColor = c; }");
    const uint32_t noHardware =
        Linked(kPassVs, "varying vec4 tc;\nvoid main() { gl_FragColor = vec4(noise1(tc.x)); }");
    const uint32_t conflicting = Linked(kPassVs, "uniform sampler2D flat; uniform samplerCube round;\n"
                                                 "varying vec4 tc;\n"
                                                 "void main() { gl_FragColor = texture2D(flat, tc.xy) +\n"
                                                 "  textureCube(round, tc.xyz); }");
    // The product is 0 if any of the three failed to link.
    ASSERT_NE(colour * noHardware * conflicting, 0u);
    const auto shadeColour = [](const std::array<double, 4> &, std::array<double, 4> *rgba) {
        *rgba = {0.25, 0.5, 0.75, 1};
        return true;
    };
    Use(colour);
    Entry<Uniform4f>(kGlSlotUniform4f)(Location(colour, "c"), 0.25f, 0.5f, 0.75f, 1);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    Expect(kSpread, shadeColour);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);

    // Refused draw by draw; the fixed-function triangle before each draws.
    uint32_t corner = 0;
    // Drawn twice, so that the refusal is shown to be repeated and to raise its error for the
    // second draw too, not just when the program is first met.
    for (int draw = 0; draw < 2; draw++) {
        const Picture pic = DrawSpreadUnder(index_, gc_, noHardware);
        // The picture as a whole is drawn because of the corner triangle; the refusal shows as the
        // absence of pixels elsewhere.
        EXPECT_TRUE(pic.drawn);
        EXPECT_EQ(PixelsDrawn(pic, &corner), 0u) << "draw " << draw;
        EXPECT_GT(corner, 0u);
        EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "draw " << draw;
    }

    // Two targets on unit 0 refuse the draws until one sampler moves to
    // the unit of its target's texture.
    using ActiveTexture = void(WINAPI *)(uint32_t);
    // The cube map goes to unit 1 and the 2D texture to unit 0. Both are complete, so the refusal
    // below comes from the samplers' targets and not from missing texels.
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1);
    const uint32_t cube = MakeTexture(gl::GL_TEXTURE_CUBE_MAP, {2, 2, 1, 3});
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    const uint32_t plane = MakeTexture(gl::GL_TEXTURE_2D, {2, 2, 1, 4});
    Use(conflicting);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(conflicting, "flat"), 0);
    // Both setters succeed although the two samplers now name one unit. The conflict is a matter
    // of the draw, which is why no error is expected here.
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(conflicting, "round"), 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    Picture pic = DrawSpreadUnder(index_, gc_, conflicting);
    EXPECT_EQ(PixelsDrawn(pic, &corner), 0u);
    EXPECT_GT(corner, 0u);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION);
    // Starts at 1, so the expected 0 must have been written by the query.
    int32_t status = 1;
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(conflicting, gl::GL_VALIDATE_STATUS,
                                                                              &status);
    EXPECT_EQ(status, 0);
    // The program is still current from the last DrawSpreadUnder, so this reaches its uniform.
    // Moving one sampler resolves the conflict without linking again.
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(conflicting, "round"), 1);
    pic = DrawSpreadUnder(index_, gc_, conflicting);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_GT(PixelsDrawn(pic, &corner), 0u);

    // A link failure: glUseProgram refuses it and the current program stays.
    Use(colour);
    // A program with a single fragment shader that uses an undeclared name. The failed compile and
    // link are kept as object state and in the logs, not as GL errors, so the check after the link
    // expects none.
    const uint32_t unlinked = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(
        unlinked, Compiled(gl::GL_FRAGMENT_SHADER, "void main() { gl_FragColor = undeclared; }"));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(unlinked);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    Use(unlinked);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION);
    // The refused glUseProgram must leave the earlier program current, with the uniform value it
    // was given at the start of the test.
    Expect(kSpread, shadeColour);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    Use(0);
    for (uint32_t p : {colour, noHardware, conflicting, unlinked})
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(p);
    for (uint32_t t : {cube, plane})
        Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &t);
}

// ---- Incomplete textures ----------------------------------------------------------------

// A texture at the active unit that is not complete: level 0 alone under
// the default mipmapped minification, or a cube map with one face.
uint32_t IncompleteTexture(uint32_t target)
{
    uint32_t name = 0;
    Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(target, name);
    // The texture is 2 x 2, so a full mipmap chain would need a 1 x 1 level as well. For the 2D
    // target the default minification filter is left in place, and that missing level is what
    // makes it incomplete.
    const std::vector<uint8_t> bytes = Image{2, 2, 1, 9}.Bytes();
    using TexImage2D =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    // A cube map takes its images face by face, so just the first face is given here; the other
    // target is uploaded under its own name.
    Entry<TexImage2D>(kGlSlotTexImage2D)(target == gl::GL_TEXTURE_CUBE_MAP ? 0x8515 : target, 0,
                                         int32_t(gl::GL_RGBA8), 2, 2, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                         bytes.data());
    if (target == gl::GL_TEXTURE_CUBE_MAP)
        Nearest(target); // mipmapping aside: the missing faces leave it incomplete
    return name;
}

// The fragment reads a complete texture through full and the texture under test through empty. It
// must use both names, since the test sets a unit for each.
struct IncompleteCase {
    const char *name;
    uint32_t target; // 0: nothing but the default texture at the unit
    const char *fragment;
};

void PrintTo(const IncompleteCase &k, std::ostream *os)
{
    *os << k.name;
}

const IncompleteCase kIncompleteCases[] = {
    {"a unit holding only the default texture", 0,
     "uniform sampler2D full, empty;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = texture2D(full, tc.xy) * 0.5 + texture2D(empty, tc.xy) * 0.5; }"},
    {"a mipmapped texture with level 0 alone", gl::GL_TEXTURE_2D,
     "uniform sampler2D full, empty;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = texture2D(full, tc.xy) * 0.5 + texture2D(empty, tc.xy) * 0.5; }"},
    {"a cube map with one face", gl::GL_TEXTURE_CUBE_MAP,
     "uniform sampler2D full;\nuniform samplerCube empty;\nvarying vec4 tc;\n"
     "void main() { gl_FragColor = texture2D(full, tc.xy) * 0.5 + textureCube(empty, tc.xyz) * 0.5; }"},
};

class GlslIncompleteTextures : public GlslDraw, public testing::WithParamInterface<IncompleteCase>
{
};

// A sampler whose unit has no complete texture of its target reads
// (0, 0, 0, 1); the complete texture beside it (unit 0) still reads its
// texels.
TEST_P(GlslIncompleteTextures, SampleOpaqueBlack)
{
    const IncompleteCase &k = GetParam();
    using ActiveTexture = void(WINAPI *)(uint32_t);
    const Image image{4, 4, 1, 14};
    // Made while unit 0 is active, before the switch to unit 3, so the complete texture and the
    // incomplete one end up on different units.
    const uint32_t full = MakeTexture(gl::GL_TEXTURE_2D, image);
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 3);
    // For target 0 nothing is created, and the 0 kept here also tells the clean-up at the end that
    // there is nothing to delete.
    const uint32_t empty = k.target ? IncompleteTexture(k.target) : 0;
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    const uint32_t program = Linked(kPassVs, k.fragment);
    ASSERT_NE(program, 0u);
    Use(program);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "full"), 0);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "empty"), 3);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    Expect(kSpread, [&](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        std::array<double, 4> texel;
        if (!image.Lookup(a[0], a[1], 0, &texel))
            return false;
        // Opaque black adds nothing to red, green and blue and 0.5 to alpha. A lookup returning
        // transparent black would halve alpha, and one returning the incomplete texture's texels
        // would tint the colour.
        const double black[4] = {0, 0, 0, 1};
        for (size_t c = 0; c < 4; c++)
            (*rgba)[c] = texel[c] * 0.5 + black[c] * 0.5;
        return true;
    });
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    for (uint32_t t : {full, empty})
        if (t)
            Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &t);
}

INSTANTIATE_TEST_SUITE_P(Units, GlslIncompleteTextures, testing::ValuesIn(kIncompleteCases));

// Fixed function: an enabled unit whose texture is not complete draws as
// if texturing were off there. Alone on unit 0 the triangle takes the
// primary colour; on unit 1 behind a complete unit 0 it takes unit 0's
// modulated texels.
TEST_F(GlslDraw, FixedFunctionUnitsWithIncompleteTexturesPassTheirColourOn)
{
    using ActiveTexture = void(WINAPI *)(uint32_t);
    using Cap = void(WINAPI *)(uint32_t);
    using TexEnvi = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    // Alpha is below 1 and differs from the other channels, so a replaced or exchanged channel is
    // noticed.
    const double colour[4] = {0.25, 0.5, 0.75, 0.625};
    Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(float(colour[0]), float(colour[1]),
                                                                     float(colour[2]), float(colour[3]));
    // Unit 0 alone, its texture incomplete.
    const uint32_t incomplete = IncompleteTexture(gl::GL_TEXTURE_2D);
    Entry<Cap>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
    // Under MODULATE a sampled texture would multiply the colour, and black would turn it to 0.
    // The unchanged primary colour is therefore proof that the unit was left out.
    Entry<TexEnvi>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_MODULATE));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    {
        SCOPED_TRACE("unit 0 incomplete");
        Expect(kSpread, [&](const std::array<double, 4> &, std::array<double, 4> *rgba) {
            *rgba = {colour[0], colour[1], colour[2], colour[3]};
            return true;
        });
    }
    // A complete texture on unit 0, unit 1 enabled with nothing at all.
    const Image image{4, 4, 1, 15};
    // Unit 0 is still active, so this binding takes the place of the incomplete texture while the
    // unit stays enabled with MODULATE.
    const uint32_t full = MakeTexture(gl::GL_TEXTURE_2D, image);
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1);
    Entry<Cap>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
    // With REPLACE, unit 1 would override whatever unit 0 produced if it took part. The modulated
    // texels coming through show that it did not.
    Entry<TexEnvi>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_REPLACE));
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    {
        SCOPED_TRACE("unit 1 empty");
        Expect(kSpread, [&](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
            std::array<double, 4> texel;
            if (!image.Lookup(a[0], a[1], 0, &texel))
                return false;
            // Texel times primary colour in all four channels, the MODULATE result of unit 0.
            for (size_t c = 0; c < 4; c++)
                (*rgba)[c] = texel[c] * colour[c];
            return true;
        });
    }
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1);
    Entry<Cap>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    Entry<Cap>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
    for (uint32_t t : {incomplete, full})
        Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &t);
}

// ---- Uniforms set between draws ----------------------------------------------------------

// One program draws two triangles, its transform and tint set before each:
// every pixel (covered or not) is the reference's, within one 8-bit step.
// The uniforms read back as they were last set.
TEST_F(GlslDraw, TwoTrianglesTakeTheUniformsSetBeforeEach)
{
    namespace scene = gl_glsl_uniform_triangles;
    // The scene supplies the program, the two triangles and the reference; this test adds the
    // comparison and the uniform read-back.
    const uint32_t program = scene::SetUp();
    ASSERT_NE(program, 0u);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const Picture pic = scene::Draw(simdxgk::Hardware(index_), index_, gc_, program);
    ASSERT_TRUE(pic.drawn);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const std::vector<uint32_t> reference = scene::Reference(pic.width, pic.height);
    // The loop below indexes both pictures by the reference's size, so the sizes have to agree
    // first.
    ASSERT_EQ(pic.argb.size(), reference.size());
    uint32_t wrong = 0, covered = 0;
    // Compares the pixels outside the triangles too, which catches a triangle drawn with the other
    // one's transform even where the reference is empty.
    for (size_t i = 0; i < reference.size(); i++) {
        bool near = true;
        for (int b = 0; b < 32; b += 8)
            near = near && std::abs(int(pic.argb[i] >> b & 0xFF) - int(reference[i] >> b & 0xFF)) <= 1;
        covered += reference[i] != 0;
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex << pic.argb[i]
                          << " want " << reference[i];
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(covered, pic.width * pic.height / 8);
    float tint[4] = {}, transform[16] = {};
    using GetUniformfv = void(WINAPI *)(uint32_t, int32_t, float *);
    // Read back after both draws, so the values must be those set for the second triangle, index
    // 1. The comparison is bit by bit: the floats must come back exactly as stored.
    Entry<GetUniformfv>(kGlSlotGetUniformfv)(program, scene::Location(program, "tint"), tint);
    Entry<GetUniformfv>(kGlSlotGetUniformfv)(program, scene::Location(program, "transform"), transform);
    EXPECT_EQ(std::memcmp(tint, scene::kTints[1], sizeof tint), 0);
    EXPECT_EQ(std::memcmp(transform, scene::kTransforms[1], sizeof transform), 0);
    scene::TearDown(program);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
}

// ---- Vertex-stage samplers ----------------------------------------------------------------

struct VertexLookupCase {
    const char *name;
    const char *vertex;
    bool projective; // the lookup divides s and t by the attribute's q
    bool clamped = false; // GL_CLAMP_TO_EDGE, the coordinate taken to 3 c - 1
};

void PrintTo(const VertexLookupCase &k, std::ostream *os)
{
    *os << k.name;
}

// The lookups are written to read level 0. One entry is recognised by the text "* 0.5", which
// tells the test to halve the expected texel, so that text must not appear in an entry that does
// not scale its result.
const VertexLookupCase kVertexLookupCases[] = {
    {"texture2D", "c = texture2D(tex, gl_MultiTexCoord0.xy);", false},
    {"textureLod at level 0", "c = textureLod(tex, gl_MultiTexCoord0.xy, 0.0);", false},
    {"textureProjLod at level 0", "c = textureProjLod(tex, gl_MultiTexCoord0, 0.0);", true},
    {"texture2DProj", "c = texture2DProj(tex, gl_MultiTexCoord0);", true},
    {"texture2D scaled, through a local", "vec2 at = gl_MultiTexCoord0.yx; c = texture2D(tex, at.yx) * 0.5;", false},
    {"texture2D clamped to the edge", "c = texture2D(tex, gl_MultiTexCoord0.xy * 3.0 - 1.0);", false, true},
};

class GlslVertexLookups : public GlslDraw, public testing::WithParamInterface<VertexLookupCase>
{
};

// The vertex stage samples the texture on unit 2 at each vertex's
// coordinate (level 0, nearest); the fragment stage draws the colours
// interpolated: the reference interpolates the texels the test looks up at
// the vertices.
TEST_P(GlslVertexLookups, EachVertexReadsTheTexelAtItsCoordinate)
{
    const VertexLookupCase &k = GetParam();
    const Image image{4, 4, 1, 21};
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 2);
    const uint32_t texture = MakeTexture(gl::GL_TEXTURE_2D, image);
    // MakeTexture leaves the wrap modes at GL's default, which repeats. They are changed while
    // unit 2 is still active, since glTexParameter acts on the texture bound there.
    if (k.clamped)
        for (uint32_t wrap : {gl::GL_TEXTURE_WRAP_S, gl::GL_TEXTURE_WRAP_T})
            Entry<TexParameter>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, wrap, int32_t(gl::GL_CLAMP_TO_EDGE));
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    const std::string vertex = std::string("#version 130\nuniform sampler2D tex;\nvarying vec4 c;\n"
                                           "void main() {\n gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n ") +
                               k.vertex + "\n}";
    const uint32_t program = Linked(vertex.c_str(), "varying vec4 c;\nvoid main() { gl_FragColor = c; }");
    ASSERT_NE(program, 0u);
    Use(program);
    Entry<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(Location(program, "tex"), 2);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Texel centres (times q in the projective case), each vertex its own.
    const float q[3] = {1.0f, k.projective ? 2.0f : 1.0f, k.projective ? 0.5f : 1.0f};
    // Centres of texels in a 4 x 4 image, such as 0.125 and 0.375, as far from the edges as
    // possible. A wrong texel at one corner would change the gradient over a large part of the
    // triangle, so the corners must be unambiguous.
    const float at[3][2] = {{0.125f, 0.375f}, {0.875f, 0.125f}, {0.625f, 0.875f}};
    Vertex v[3] = {{-0.9f, -0.85f, {}}, {0.95f, -0.6f, {}}, {-0.2f, 0.9f, {}}};
    Vertex reference[3] = {v[0], v[1], v[2]};
    const bool halved = std::string(k.vertex).find("* 0.5") != std::string::npos;
    for (int i = 0; i < 3; i++) {
        // The coordinate is sent multiplied by q, and a projective lookup divides it out again:
        // (0.875, 0.125) with q = 2 is sent as (1.75, 0.25).
        v[i].a[0] = at[i][0] * q[i], v[i].a[1] = at[i][1] * q[i], v[i].a[2] = 0, v[i].a[3] = q[i];
        // Clamped: 3 c - 1 held within the edge texels' centres.
        double st[2] = {at[i][0], at[i][1]};
        // 3 c - 1 takes 0.125 to -0.625 and 0.875 to 1.625, which are held at 0.125 and 0.875, the
        // centres of the border texels. 0.375 and 0.625 land on 0.125 and 0.875 by themselves.
        // Under repeat, -0.625 would read the texel at 0.375 instead.
        if (k.clamped)
            for (double &x : st)
                x = std::clamp(3 * x - 1, 0.125, 0.875);
        std::array<double, 4> texel;
        ASSERT_TRUE(image.Lookup(st[0], st[1], 0, &texel));
        // The reference corner carries the colour its lookup returns, in place of the coordinate
        // that was drawn. From there it is interpolated like any other varying.
        for (int c = 0; c < 4; c++)
            reference[i].a[c] = float(texel[size_t(c)] * (halved ? 0.5 : 1.0));
    }
    ExpectTriangle(index_, gc_, v, reference, [](const std::array<double, 4> &a, std::array<double, 4> *rgba) {
        *rgba = a;
        return true;
    });
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Forms, GlslVertexLookups, testing::ValuesIn(kVertexLookupCases));

// Both stages sample: the vertex stage two units (its slots 0 and 1), the
// fragment stage a third at a fixed coordinate. Between draws a new texture
// is bound at one vertex unit, then a vertex sampler's uniform is moved to
// an empty unit, which reads opaque black.
TEST_F(GlslDraw, VertexAndFragmentSamplersReadTheirOwnUnits)
{
    using ActiveTexture = void(WINAPI *)(uint32_t);
    const Image images[4] = {{4, 4, 1, 30}, {4, 4, 1, 31}, {4, 4, 1, 32}, {4, 4, 1, 33}};
    uint32_t textures[4];
    const uint32_t unitOf[4] = {1, 4, 0, 1};
    // Puts images 0, 1 and 2 on units 1, 4 and 0. The fourth image is uploaded in the second part
    // of the test.
    for (int i = 0; i < 3; i++) {
        Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + unitOf[i]);
        textures[i] = MakeTexture(gl::GL_TEXTURE_2D, images[i]);
    }
    Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    // The fragment stage reads f at a constant coordinate, so its share of the colour is the same
    // for all pixels and what varies comes from the vertex stage. The three samplers are spread
    // over both stages, and each must find its own unit.
    const uint32_t program =
        Linked("uniform sampler2D a, b;\nvarying vec4 c;\n"
               "void main() {\n gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
               " c = texture2D(a, gl_MultiTexCoord0.xy) * 0.5 + texture2D(b, gl_MultiTexCoord0.yx) * 0.5;\n}",
               "uniform sampler2D f;\nvarying vec4 c;\n"
               "void main() { gl_FragColor = c * 0.5 + texture2D(f, c.xy * 0.0 + vec2(0.375, 0.625)) * 0.5; }");
    ASSERT_NE(program, 0u);
    Use(program);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "a"), 1);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "b"), 4);
    Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "f"), 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const float at[3][2] = {{0.125f, 0.375f}, {0.875f, 0.125f}, {0.625f, 0.875f}};
    Vertex v[3] = {{-0.9f, -0.85f, {}}, {0.95f, -0.6f, {}}, {-0.2f, 0.9f, {}}};
    for (int i = 0; i < 3; i++)
        v[i].a[0] = at[i][0], v[i].a[1] = at[i][1], v[i].a[2] = 0, v[i].a[3] = 1;
    std::array<double, 4> fixed;
    // The coordinate (0.375, 0.625) is the centre of texel (1, 2) of the 4 x 4 image, texel number
    // 9.
    ASSERT_TRUE(images[2].Lookup(0.375, 0.625, 0, &fixed));
    // Per vertex the two vertex-stage texels (ia at (s, t), ib at (t, s);
    // null: black) halved and summed; interpolated, then beside the
    // fragment's texel.
    const auto expect = [&](const Image *ia, const Image *ib) {
        Vertex reference[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; i++) {
            // A null image leaves the opaque black that an empty unit is expected to return: it
            // adds 0.5 to alpha and nothing to the other channels.
            std::array<double, 4> x = {0, 0, 0, 1}, y = {0, 0, 0, 1};
            if (ia) {
                ASSERT_TRUE(ia->Lookup(at[i][0], at[i][1], 0, &x));
            }
            if (ib) {
                ASSERT_TRUE(ib->Lookup(at[i][1], at[i][0], 0, &y));
            }
            for (int c = 0; c < 4; c++)
                reference[i].a[c] = float(0.5 * x[size_t(c)] + 0.5 * y[size_t(c)]);
        }
        // The interpolated vertex-stage colour makes up half of the pixel and the fixed texel the
        // other half. No lookup depends on the pixel's position, so no pixel has to be left out.
        ExpectTriangle(index_, gc_, v, reference, [&](const std::array<double, 4> &c, std::array<double, 4> *rgba) {
            for (size_t k = 0; k < 4; k++)
                (*rgba)[k] = 0.5 * c[k] + 0.5 * fixed[k];
            return true;
        });
    };
    {
        SCOPED_TRACE("a on unit 1, b on unit 4, f on unit 0");
        expect(&images[0], &images[1]);
    }
    {
        SCOPED_TRACE("another texture bound at unit 1");
        Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1);
        // Replaces image 0 on unit 1 while the uniforms keep their values, so the vertex stage has
        // to notice a changed binding by itself.
        textures[3] = MakeTexture(gl::GL_TEXTURE_2D, images[3]);
        Entry<ActiveTexture>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
        expect(&images[3], &images[1]);
    }
    {
        SCOPED_TRACE("b moved to unit 6, which holds no texture");
        // Nothing but b changes here. a keeps reading image 3 on unit 1, which shows that moving
        // one vertex sampler does not disturb the other.
        Entry<Uniform1i>(kGlSlotUniform1i)(Location(program, "b"), 6);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        expect(&images[3], nullptr);
    }
    Use(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(4, textures);
}

} // namespace gl_glsl_draw_test
