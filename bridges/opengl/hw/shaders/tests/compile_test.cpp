// Generated fixed-function vertex shaders compiled through the back end's
// compile routine on a current context and run on the adapter's shader
// unit, against the GL lighting, texture-generation, fog and point-size
// equations computed here in double.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "compiler/core/const_table.h"
#include "compiler/core/decl.h"
#include "compiler/testing/d3d9_asm.h"
#include "util/hash_table.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffvs.h"
#include "hw/shaders/records.h"
#include "sim/shader_unit.h"

namespace gl_shader_compile_test
{

// The arguments fill the key words in order and default to zero, so a case spells out just the
// words up to the last one it uses.
__GlFfVsKey Key(uint32_t k0 = 0, uint32_t k1 = 0, uint32_t k2 = 0, uint32_t k3 = 0, uint32_t k4 = 0, uint32_t k5 = 0,
                uint32_t k6 = 0)
{
    return {k0, k1, k2, k3, k4, k5, k6};
}

// Gives a test a current context and a way to compile keys. The compiled programs belong to the
// fixture, which releases them in TearDown, so a test must not release an entry's program itself.
class FfVsCompile : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("FfVsGlWindow");
        // A fatal assertion inside a helper ends that helper and not its caller, so the failure
        // has to be tested here before gc_ is used. In that case hw_ stays null, and TearDown
        // still runs but finds no entries to release with it.
        if (HasFatalFailure())
            return;
        hw_ = __glHwContextOf(gc_);
    }
    void TearDown() override
    {
        // The programs are released through hw_, so this has to come before the window and its
        // context are closed.
        for (__GlFfVsCacheEntry &e : entries_)
            __glHwReleaseProgram(hw_, e.program);
        entries_.clear();
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    __GlFfVsState &State() { return hw_->shaderState.ffVs; }
    // Generates and compiles a key; the entry stays until the test ends.
    __GlFfVsCacheEntry *Compile(const __GlFfVsKey &key, bool *ok)
    {
        // The generator is not handed the key as an argument; it takes it from the state. Both
        // fields are set on each call so that nothing is carried over from the previous key.
        State().mode = 0;
        State().key = key;
        entries_.push_back({});
        // The address stays valid while later keys are added, because a deque does not move its
        // elements on push_back. With a vector, an entry returned earlier could dangle after the
        // next Compile.
        __GlFfVsCacheEntry *e = &entries_.back();
        *ok = __glHwGenFixedFunctionVs(gc_, hw_, e);
        return e;
    }

    __GlHwContext *hw_ = nullptr;
    std::deque<__GlFfVsCacheEntry> entries_;
};

TEST_F(FfVsCompile, KeysCompile)
{
    // A light count is split over two words, its low two bits in key1 and its high two in key2.
    // The second key has one light in group 0, the third 1 + 4 = 5, and the last has one in group
    // 0 and five in group 4.
    const __GlFfVsKey keys[] = {Key(), Key(0x81000000u, 1), Key(0x81000000u, 1, 1), Key(0x81000000u, 1 | 1 << 8, 1 << 8)};
    for (const __GlFfVsKey &k : keys) {
        bool ok = false;
        __GlFfVsCacheEntry *e = Compile(k, &ok);
        EXPECT_TRUE(ok) << std::hex << k.key0 << " " << k.key1 << " " << k.key2;
        // The result and the entry have to agree: a refused key must not leave a program behind,
        // and a success must supply one.
        EXPECT_EQ(ok, e->program != nullptr);
    }
}


// ---- Running generated shaders ------------------------------------------------

using Vec = std::array<double, 4>;
using Mat = std::array<Vec, 4>; // rows

// Matrices are held as rows, so each component is the dot product of one row with the column
// vector. ConstantsOf stores the same rows one per register.
Vec Mul(const Mat &m, const Vec &v)
{
    Vec r{};
    for (int i = 0; i < 4; i++)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2] + m[i][3] * v[3];
    return r;
}
// The right-hand matrix applies first, so projection times modelview takes an object position to
// clip space.
Mat MatMul(const Mat &a, const Mat &b)
{
    Mat r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}
double Dot3(const Vec &a, const Vec &b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// The fourth component passes through unscaled, which keeps a light's w of 0 or 1. A zero vector
// comes back unchanged instead of dividing by zero.
Vec Normalize3(const Vec &v)
{
    const double l = std::sqrt(Dot3(v, v));
    return l > 0 ? Vec{v[0] / l, v[1] / l, v[2] / l, v[3]} : v;
}
Vec Add(const Vec &a, const Vec &b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
Vec Scale(const Vec &a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s, a[3] * s};
}
Vec Times(const Vec &a, const Vec &b)
{
    return {a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]};
}
double Clamp01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Whether a light is positional or a spot is decided by its group in the key, not by the w of its
// position or by its cutoff. The default cutoff of 180 degrees has cosine -1, so even a spot group
// lights in all directions with it.
struct GlLight {
    Vec position = {0, 0, 1, 0}; // eye space
    Vec ambient = {0.1, 0.05, 0.0, 1}, diffuse = {0.8, 0.6, 0.4, 1}, specular = {0.5, 0.7, 0.9, 1};
    double kc = 1, kl = 0, kq = 0;
    Vec spotDirection = {0, 0, -1, 0};
    double spotExponent = 0, spotCutoff = 180;
};
struct GlMaterial {
    Vec emission = {0.05, 0.02, 0.01, 1}, ambient = {0.3, 0.4, 0.5, 1}, diffuse = {0.7, 0.5, 0.3, 0.6},
        specular = {0.4, 0.3, 0.2, 1};
    double shininess = 8;
};
// The GL state one case draws with, and the vertex each lane gets.
struct GlState {
    // The bottom row keeps eye w at 1 and the -3 moves the vertices in front of the eye. The upper
    // 3x3 also scales, so a transformed normal is not of unit length and a key with normalisation
    // gives a different result from one without.
    Mat modelView = {{{0.9, 0.1, 0, 0.2}, {-0.1, 0.9, 0.1, -0.1}, {0, -0.1, 0.9, -3}, {0, 0, 0, 1}}};
    // The last row makes clip w equal to minus eye z. Lane 0 has eye z -2.75, so its clip w is
    // 2.75 and positive.
    Mat projection = {{{1.2, 0, 0, 0}, {0, 1.5, 0, 0}, {0, 0, -1.1, -0.2}, {0, 0, -1, 0}}};
    GlLight lights[8];
    GlMaterial front, back;
    Vec sceneAmbient = {0.2, 0.2, 0.25, 1};
    Vec eyePlanes[8][4], objectPlanes[8][4];
    Mat texMatrix[8];
    Vec pointAttenuation = {1, 0.1, 0.01, 0};
    double pointSize = 4, depthOffset = 0.25;
};
struct Vertex {
    Vec position, normal, colour, secondary, tex[8];
    double fog = 0;
};

// Spreads the inputs over the lanes so that a value taken from the wrong lane shows. Lane 2 has t
// = 0.6, which gives position (-0.2, 0.5, 0.18, 1) and fog 1.2; fog above 1 is intended to come
// through unclamped.
Vertex LaneVertex(uint32_t lane)
{
    Vertex v;
    const double t = 0.3 * lane;
    v.position = {0.4 - t, 0.2 + 0.5 * t, 0.3 - 0.2 * t, 1};
    v.normal = Normalize3({0.2 + t, 0.5 - t, 0.8, 0});
    v.colour = {0.9 - 0.2 * t, 0.3 + 0.1 * t, 0.5, 0.75 - 0.1 * t};
    v.secondary = {0.1, 0.2 + 0.1 * t, 0.3, 1};
    for (int u = 0; u < 8; u++)
        v.tex[u] = {0.1 * u + t, 0.5 - 0.05 * u, 0.25 + t, 1 - 0.1 * t};
    v.fog = 0.6 + t;
    return v;
}

// The register map's constants for a GL state (what the back end's
// fixed-function constant writers keep filled).
std::vector<Vec> ConstantsOf(const GlState &g, const __GlFfVsKey &key)
{
    // Registers without an assignment below read as zero. The register numbers have to follow the
    // generator's layout, since the compiled code addresses the constants by number.
    std::vector<Vec> c(256, Vec{});
    const Mat mvp = MatMul(g.projection, g.modelView);
    for (int i = 0; i < 4; i++) {
        c[4 + i] = g.modelView[i];
        c[8 + i] = mvp[i];
    }
    // The normal matrix: the inverse transpose of the modelview's upper 3x3.
    const Mat &m = g.modelView;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // cofactor(i, j) / det is (M^-1)^T[i][j]
            const int r0 = (i + 1) % 3, r1 = (i + 2) % 3, c0 = (j + 1) % 3, c1 = (j + 2) % 3;
            // Taking the indices cyclically gives the cofactor its sign without a separate factor.
            // For i = j = 0 the default matrix gives 0.9 * 0.9 + 0.1 * 0.1 = 0.82, and divided by
            // the determinant 0.747 that is about 1.098.
            c[12 + i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    c[16] = {g.pointSize, 0, 0, 0};
    c[17] = g.pointAttenuation;
    c[18] = {0, 0.5, 1, 1};
    // The two faces have the same layout seven registers apart: the front starts at 19 and the
    // back at 26, so the back emission is in 28.
    for (int face = 0; face < 2; face++) {
        const GlMaterial &mat = face ? g.back : g.front;
        const uint32_t o = face ? 7 : 0;
        c[19 + o] = {0, 0, 0, mat.diffuse[3]};
        c[21 + o] = mat.emission;
        c[23 + o] = {mat.shininess, 0, 0, 0};
        c[24 + o] = Times(g.sceneAmbient, mat.ambient);
        // This sum is where GlLighting's primary colour starts when no material colour follows the
        // vertex colour.
        c[25 + o] = Add(mat.emission, Times(g.sceneAmbient, mat.ambient));
    }
    // The scene ambient is also kept by itself, because a product with the material's ambient
    // cannot serve when that ambient comes from the vertex colour.
    c[33] = g.sceneAmbient;
    // Lights in group order: the light of number k is the k-th of the key.
    uint32_t k = 0;
    // The counts of a key must add up to at most eight. A ninth light would read past g.lights and
    // write into the next block, since light k of the positions at 34 would land on 42, where the
    // attenuation starts.
    for (uint32_t grp = 0; grp < 8; grp++)
        for (uint32_t i = 0; i < __glFfLightCount(key, grp); i++, k++) {
            const GlLight &l = g.lights[k];
            // Directional lights keep their normalised direction.
            c[34 + k] = grp & kFfGroupPositional ? l.position : Normalize3(l.position);
            // The spot exponent shares the register with the three attenuation factors.
            c[42 + k] = {l.kc, l.kl, l.kq, l.spotExponent};
            const Vec d = Normalize3(l.spotDirection);
            // The cone is stored as a cosine so that it compares directly with a dot product; a
            // cutoff of 75 degrees becomes about 0.259.
            c[50 + k] = {d[0], d[1], d[2], std::cos(l.spotCutoff * M_PI / 180)};
            // This half vector assumes a viewer at infinity along +z. It holds for a whole draw
            // just for directional lights, as a positional light's direction changes with the
            // vertex.
            const Vec h = Normalize3(Add(Normalize3(l.position), {0, 0, 1, 0}));
            c[58 + k] = {h[0], h[1], h[2], 1};
            // Light and material colours are multiplied ahead of time, with the back face 24
            // registers after the front. The back diffuse product of light 2 is in 74 + 24 + 2 =
            // 100.
            for (int face = 0; face < 2; face++) {
                const GlMaterial &mat = face ? g.back : g.front;
                c[66 + 24 * face + k] = Times(l.ambient, mat.ambient);
                c[74 + 24 * face + k] = Times(l.diffuse, mat.diffuse);
                c[82 + 24 * face + k] = Times(l.specular, mat.specular);
            }
            // The plain light colours are needed when a material colour comes from the vertex,
            // where the products above do not apply.
            c[114 + k] = l.ambient;
            c[122 + k] = l.diffuse;
            c[130 + k] = l.specular;
        }
    // Planes are grouped by coordinate first and unit second, while matrices are grouped by unit.
    // For unit 3 and coordinate t the eye plane is in 138 + 8 + 3 = 149, the object plane in 181
    // and the matrix row in 204 + 12 + 1 = 217.
    for (int u = 0; u < 8; u++)
        for (int q = 0; q < 4; q++) {
            c[138 + 8 * q + u] = g.eyePlanes[u][q];
            c[170 + 8 * q + u] = g.objectPlanes[u][q];
            c[204 + 4 * u + q] = g.texMatrix[u][q];
        }
    c[244] = {0, 0, g.depthOffset, 0};
    return c;
}

// GL's lit colours of one face: primary and secondary (separate specular).
std::pair<Vec, Vec> GlLighting(const GlState &g, const __GlFfVsKey &key, const Vertex &v, bool back)
{
    // Lighting is done in eye space. The position is divided by w first, so that distances to a
    // light and the direction to the viewer are true 3D vectors.
    const Vec eye = Mul(g.modelView, v.position);
    Vec eye3 = {eye[0] / eye[3], eye[1] / eye[3], eye[2] / eye[3], 1};
    Vec n{};
    {
        // The normal matrix is taken from the registers the shader reads, so the two sides differ
        // just in how they use it.
        std::vector<Vec> c = ConstantsOf(g, key);
        for (int i = 0; i < 3; i++)
            n[i] = Dot3(c[12 + i], v.normal);
    }
    // Normalising has to follow the transform, since the matrix changes the normal's length.
    if (key.key2 & kFfKey2Normalize)
        n = Normalize3(n);
    // The back face is lit with the reversed normal; everything after this is the same for both
    // faces.
    if (back)
        n = Scale(n, -1);
    GlMaterial mat = back ? g.back : g.front;
    // Three bits per face choose which material colour follows the vertex colour, and 0 leaves the
    // material as it is. The two-sided case sets 2 at bit 21, so its back diffuse follows the
    // vertex while its front does not.
    const uint32_t cm = back ? key.key0 >> 21 & 7 : key.key0 >> 18 & 7;
    if (cm == 1 || cm == 3)
        mat.ambient = v.colour;
    if (cm == 2 || cm == 3)
        mat.diffuse = v.colour;
    if (cm == 4)
        mat.emission = v.colour;
    if (cm == 5)
        mat.specular = v.colour;
    // Starts from the material after the replacement above, so a tracked emission or ambient also
    // counts in the part that no light contributes.
    Vec primary = Add(mat.emission, Times(g.sceneAmbient, mat.ambient));
    Vec secondary{};
    uint32_t k = 0;
    for (uint32_t grp = 0; grp < 8; grp++)
        for (uint32_t i = 0; i < __glFfLightCount(key, grp); i++, k++) {
            const GlLight &l = g.lights[k];
            Vec L;
            double att = 1;
            if (grp & kFfGroupPositional) {
                const Vec d = {l.position[0] - eye3[0], l.position[1] - eye3[1], l.position[2] - eye3[2], 0};
                const double dist = std::sqrt(Dot3(d, d));
                L = Normalize3(d);
                // Attenuation uses the distance before L is normalised. With the factors 0.5, 0.2
                // and 0.05 and a distance of 2 it is 1 / (0.5 + 0.4 + 0.2), about 0.91.
                // Directional lights keep the 1 set above.
                att = 1 / (l.kc + l.kl * dist + l.kq * dist * dist);
            } else {
                L = Normalize3(l.position);
            }
            if (grp & kFfGroupSpot) {
                // L points from the vertex to the light and the spot direction away from the
                // light, hence the minus sign.
                const double cosine = -Dot3(L, Normalize3(l.spotDirection));
                const double cutoff = std::cos(l.spotCutoff * M_PI / 180);
                // Outside the cone the factor becomes 0 and removes the light's ambient part as
                // well. The max keeps a negative cosine, possible with a cutoff above 90 degrees,
                // away from pow, which has no real result for a negative base and a fractional
                // exponent.
                att *= cosine >= cutoff ? std::pow(std::max(cosine, 0.0), l.spotExponent) : 0;
            }
            const double nl = Dot3(n, L);
            // The diffuse factor is cut at zero, so a light behind the surface still adds its
            // ambient part.
            Vec term = Add(Times(l.ambient, mat.ambient), Scale(Times(l.diffuse, mat.diffuse), std::max(nl, 0.0)));
            primary = Add(primary, Scale(term, att));
            if (grp & kFfGroupSpecular) {
                // A local viewer sits at the eye-space origin, so the direction to it is minus the
                // position; otherwise it is the fixed +z. The w of the sum is meaningless and Dot3
                // ignores it.
                Vec h = key.key0 & kFfKey0LocalViewer ? Add(L, Normalize3(Scale(eye3, -1))) : Add(L, {0, 0, 1, 0});
                h = Normalize3(h);
                const double nh = std::max(Dot3(n, h), 0.0);
                // The test is on nl and not on nh: a half vector can face the normal while the
                // light is behind the surface, and there must be no highlight then.
                const double f = nl > 0 ? std::pow(nh, mat.shininess) : 0;
                secondary = Add(secondary, Scale(Times(l.specular, mat.specular), f * att));
            }
        }
    // The loop has summed alpha along with the colours, so it is replaced here. A lit colour's
    // alpha is that of the diffuse material, or the vertex's when diffuse follows the vertex
    // colour.
    primary[3] = mat.diffuse[3];
    for (double &x : primary)
        x = Clamp01(x);
    for (double &x : secondary)
        x = Clamp01(x);
    // Both parts are already clamped, and since they are not negative, clamping their sum again
    // gives the same as clamping the full sum. Alpha takes no part in this addition.
    if (key.key0 & kFfKey0SingleColour) {
        for (int i = 0; i < 3; i++)
            primary[i] = Clamp01(primary[i] + secondary[i]);
    }
    return {primary, secondary};
}

constexpr uint32_t kExtraOutputUsage = 6;

// Runs the compiled code on the simulated shader unit instead of drawing: vertex values go
// straight into the input registers, and the results are read back from the output registers after
// the run.
class FfVsRun : public FfVsCompile
{
  protected:
    struct Outputs {
        Vec position, colour[4], tex[8];
        double fog = 0, pointSize = 0;
        // Records which outputs the shader declares: 0 is the position, 1 to 4 the colours, 5 to
        // 12 the texture coordinates, 13 fog and 14 the point size. This tells a missing output
        // from one whose value is zero.
        bool has[16] = {};
    };
    // Compiles the key and runs it on four lanes with the state's constants.
    bool Run(const GlState &g, const __GlFfVsKey &key, Outputs out[4])
    {
        bool ok = false;
        __GlFfVsCacheEntry *e = Compile(key, &ok);
        EXPECT_TRUE(ok);
        // A failure is recorded but not fatal, so the caller can go on to its next case.
        if (!ok)
            return false;
        __CilShader *shader = e->program;
        const auto *v = static_cast<const __CilShaderVariant *>(hashItem(shader->variants, 0));
        ScContext *x = shader->context;
        const std::vector<Vec> c = ConstantsOf(g, key);
        simhw::ShaderUnit::Lane lanes[4];
        for (uint32_t l = 0; l < 4; l++) {
            lanes[l] = simhw::ShaderUnit::Lane{};
            const Vertex vx = LaneVertex(l);
            auto put = [&](uint32_t usage, uint32_t index, const Vec &value) {
                ULONG slot = 0, comp = 0;
                // An attribute the shader has no declaration for is passed over, so the same full
                // vertex can be offered to any key.
                if (!scFindDeclByUsage(&x->inputs, &slot, &comp, usage, index) || !x->inputs.slots[slot])
                    return;
                for (uint32_t k = 0; k < 4; k++) {
                    // The compiler assigns registers per component, so x and y of one attribute
                    // need not be neighbours. Values are stored as the bit pattern of a float
                    // because the registers are raw 32-bit words.
                    const ScIoComponent &ioc = x->inputs.slots[slot]->c[k];
                    if ((ioc.flags & SC_IOC_PRESENT) && ioc.hwNumber >= 0 && ioc.hwNumber < 256)
                        lanes[l].temp[ioc.hwNumber] = std::bit_cast<uint32_t>(float(value[k]));
                }
            };
            put(SC_USAGE_POSITION, 0, vx.position);
            put(SC_USAGE_COLOR, 0, vx.colour);
            put(SC_USAGE_COLOR, 1, vx.secondary);
            put(3, 0, vx.normal);
            put(SC_USAGE_FOG, 0, {vx.fog, 0, 0, 1});
            for (uint32_t u = 0; u < 8; u++)
                put(SC_USAGE_TEXCOORD, u, vx.tex[u]);
        }
        simhw::ShaderUnit unit(
            [&](uint32_t at, uint64_t *w) {
                // The code size is in bytes and one fetch takes 8, so a fetch past the end is
                // refused and does not read beyond the code.
                if (at >= v->codeSize / 8)
                    return false;
                std::memcpy(w, reinterpret_cast<const uint8_t *>(v->code) + 8 * at, 8);
                return true;
            },
            [&](uint32_t reg, uint32_t comp, uint32_t *w) {
                // Constants the compiler placed itself come before the state's. A group covers 16
                // registers, or 64 values with one mask bit each: register 45, component y is
                // group 2, value 4 * 13 + 1 = 53, so bit 21 of mask word 1. The choice is made per
                // component, so one register can draw on both sources.
                if (x->constTable && reg < SC_CONST_GROUPS * 16u) {
                    const ScConstGroup &grp = x->constTable->groups[reg >> 4];
                    const uint32_t pos = 4 * (reg & 15) + (comp & 3);
                    if (grp.valueMask[pos >> 5] >> (pos & 31) & 1) {
                        *w = grp.values[pos];
                        return true;
                    }
                }
                if (reg >= 256)
                    return false;
                *w = std::bit_cast<uint32_t>(float(c[reg][comp & 3]));
                return true;
            });
        if (!unit.Run(lanes, 4)) {
            ADD_FAILURE() << unit.Error();
            return false;
        }
        // The outputs can be found through the declarations of this variant after the run, as the
        // shader leaves them in temporaries. The const_cast is for the lookup's parameter type.
        const ScOutputDeclBlock *outs = scOutputOutputBlock(const_cast<ScShaderOutput *>(&v->output), SC_KIND_VERTEX);
        for (uint32_t l = 0; l < 4; l++) {
            auto get = [&](uint32_t usage, uint32_t index, Vec *value, uint32_t flag) {
                ULONG slot = 0, comp = 0;
                if (!scFindDeclByUsage(outs, &slot, &comp, usage, index) || !outs->slots[slot])
                    return;
                out[l].has[flag] = true;
                for (uint32_t k = 0; k < 4; k++) {
                    const ScIoComponent &ioc = outs->slots[slot]->c[k];
                    if ((ioc.flags & SC_IOC_PRESENT) && ioc.hwNumber >= 0 && ioc.hwNumber < 256)
                        (*value)[k] = std::bit_cast<float>(lanes[l].temp[ioc.hwNumber]);
                }
            };
            get(SC_USAGE_POSITION, 0, &out[l].position, 0);
            for (uint32_t i = 0; i < 4; i++)
                get(SC_USAGE_COLOR, i, &out[l].colour[i], 1 + i);
            for (uint32_t u = 0; u < 8; u++)
                get(SC_USAGE_TEXCOORD, u, &out[l].tex[u], 5 + u);
            // Both are scalars in the first component, so they pass through a zeroed vector; a
            // shader without the output reports 0.
            Vec fog{}, point{};
            // The private fog output: the compiler's extra output 0 (usage 6).
            get(kExtraOutputUsage, 0, &fog, 13);
            get(SC_USAGE_POINT_SIZE, 0, &point, 14);
            out[l].fog = fog[0];
            out[l].pointSize = point[0];
        }
        return true;
    }
};

// The tolerance is absolute up to a magnitude of 1 and relative above it, so an expected 5 may be
// off by 0.01. Secondary colours are compared with three components, which leaves their alpha out.
void ExpectNear(const Vec &got, const Vec &want, const std::string &what, int components = 4, double tolerance = 2e-3)
{
    for (int i = 0; i < components; i++)
        EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i]))) << what << " component " << i;
}

// Light 0 is directional, light 1 positional with attenuation, light 2 has a spot cone and the
// rest are directional. Their order matters, since a key's groups take lights from the front of
// this array.
GlState LightingState()
{
    GlState g;
    g.lights[0].position = Normalize3({0.3, 0.4, 0.8, 0});
    g.lights[1].position = {1.5, 0.5, -1.0, 1};
    g.lights[1].kc = 0.5, g.lights[1].kl = 0.2, g.lights[1].kq = 0.05;
    g.lights[2].position = {0.0, 0.2, 1.0, 1};
    g.lights[2].spotDirection = {0.1, 0.0, -1, 0};
    g.lights[2].spotCutoff = 75, g.lights[2].spotExponent = 3;
    // The diffuse colours differ from light to light, so a loop that skips or repeats one changes
    // the sum. Light 3 has (0.15, 0.1, 0.06) and light 7 has (0.35, 0.1, 0.14).
    for (int k = 3; k < 8; k++) {
        g.lights[k].position = Normalize3({0.1 * k, -0.2, 1, 0});
        g.lights[k].diffuse = {0.05 * k, 0.1, 0.02 * k, 1};
        g.lights[k].position[3] = 0;
    }
    // The back differs from the front in diffuse and shininess, so a back colour computed with the
    // front material does not match.
    g.back.diffuse = {0.2, 0.6, 0.9, 0.4};
    g.back.shininess = 3;
    return g;
}

TEST_F(FfVsRun, LightingMatchesTheGlEquations)
{
    // The second flag asks for the front colours. The last case leaves it out and keeps two-sided
    // lighting, so just the back pair may appear.
    const uint32_t lit = kFfKey0Lighting | kFfKey0LitColour;
    struct Case {
        const char *name;
        __GlFfVsKey key;
    };
    // Group g's count n: key1 bits 2g (low two bits), key2 bits 2g (high two).
    auto count = [](uint32_t g, uint32_t n) { return std::pair{(n & 3) << (2 * g), (n >> 2) << (2 * g)}; };
    const auto [d1lo, d1hi] = count(0, 1);
    const auto [p1lo, p1hi] = count(kFfGroupPositional | kFfGroupSpecular, 1);
    const auto [s1lo, s1hi] = count(kFfGroupPositional | kFfGroupSpot, 1);
    const auto [ds1lo, ds1hi] = count(kFfGroupSpecular, 1);
    const auto [d5lo, d5hi] = count(0, 5);
    // In the five-light case group 0 takes lights 0 to 4 and the specular group takes light 5.
    // Lights 1 and 2 then act as directional along their normalised positions, because the group
    // decides and not the light's own data.
    const Case cases[] = {
        {"directional", Key(lit, d1lo, d1hi)},
        {"directional specular", Key(lit, ds1lo, ds1hi)},
        {"directional specular, single colour", Key(lit | kFfKey0SingleColour, ds1lo, ds1hi)},
        {"positional specular", Key(lit, d1lo | p1lo, d1hi | p1hi | kFfKey2Normalize)},
        {"positional specular, local viewer", Key(lit | kFfKey0LocalViewer, d1lo | p1lo, d1hi | p1hi)},
        {"positional spot", Key(lit, d1lo | p1lo | s1lo, d1hi | p1hi | s1hi)},
        {"five directional in a loop after one", Key(lit, ds1lo | d5lo, ds1hi | d5hi)},
        {"colour material ambient", Key(lit | 1u << 18, d1lo | p1lo, d1hi | p1hi)},
        {"colour material diffuse", Key(lit | 2u << 18, d1lo | p1lo, d1hi | p1hi)},
        {"colour material ambient and diffuse", Key(lit | 3u << 18, d1lo | p1lo, d1hi | p1hi)},
        {"colour material emission", Key(lit | 4u << 18, d1lo | p1lo, d1hi | p1hi)},
        {"colour material specular", Key(lit | 5u << 18, ds1lo | p1lo, ds1hi | p1hi)},
        {"two-sided", Key(lit | kFfKey0TwoSided | 2u << 21, d1lo | p1lo, d1hi | p1hi)},
        {"back only (front culled)", Key(kFfKey0Lighting | kFfKey0TwoSided, d1lo | p1lo, d1hi | p1hi)},
    };
    GlState g = LightingState();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outputs out[4];
        if (!Run(g, c.key, out))
            continue;
        // The lights of the key are numbered in group order; the state's
        // lights are taken in that order.
        for (uint32_t l = 0; l < 4; l++) {
            const Vertex v = LaneVertex(l);
            const Mat mvp = MatMul(g.projection, g.modelView);
            ExpectNear(out[l].position, Mul(mvp, v.position), "position");
            if (c.key.key0 & kFfKey0LitColour) {
                // With a single colour the specular part is already inside the primary, so the
                // secondary output is not compared.
                const auto [primary, secondary] = GlLighting(g, c.key, v, false);
                ExpectNear(out[l].colour[0], primary, "front primary, lane " + std::to_string(l));
                if (!(c.key.key0 & kFfKey0SingleColour))
                    ExpectNear(out[l].colour[1], secondary, "front secondary, lane " + std::to_string(l), 3);
            } else {
                EXPECT_FALSE(out[l].has[1]) << "no front colour";
            }
            if (c.key.key0 & kFfKey0TwoSided) {
                const auto [primary, secondary] = GlLighting(g, c.key, v, true);
                ExpectNear(out[l].colour[2], primary, "back primary, lane " + std::to_string(l));
                ExpectNear(out[l].colour[3], secondary, "back secondary, lane " + std::to_string(l), 3);
            }
        }
    }
}

GlState TextureState()
{
    GlState g;
    for (int u = 0; u < 8; u++)
        for (int q = 0; q < 4; q++) {
            g.eyePlanes[u][q] = {0.1 * q + 0.2, -0.3 + 0.05 * u, 0.4, 0.1 * u};
            g.objectPlanes[u][q] = {0.5, 0.1 * q, -0.2 * u + 0.3, 0.25};
            // Adds a different offset to each element of an identity matrix, so swapped rows and
            // columns show. Row 0 of unit 0 is (0.85, -0.05, 0.05, 0.15), while the element in row
            // 1, column 0 is -0.3.
            for (int j = 0; j < 4; j++)
                g.texMatrix[u][q][j] = (q == j ? 1.0 : 0.0) + 0.1 * (q + 1) * (j - 1.5) + 0.01 * u;
        }
    return g;
}

// GL's texture coordinate of a unit: generation per coordinate, then the
// texture matrix.
Vec GlTexCoord(const GlState &g, const __GlFfVsKey &key, const Vertex &v, uint32_t u)
{
    const Vec eye = Mul(g.modelView, v.position);
    std::vector<Vec> c = ConstantsOf(g, key);
    Vec n{};
    for (int i = 0; i < 3; i++)
        n[i] = Dot3(c[12 + i], v.normal);
    if (key.key2 & kFfKey2Normalize)
        n = Normalize3(n);
    const Vec unitEye = Normalize3(eye);
    // Reflects the direction from the eye to the vertex about the normal. The formula needs a unit
    // normal for a true reflection, which is what the normalise flag supplies.
    const Vec r = Add(unitEye, Scale(n, -2 * Dot3(n, unitEye)));
    // The sphere map's divisor. A reflection straight back along +z gives 2 * sqrt(4) = 4, so s
    // and t both come out at 0.5, the middle of the map.
    const double m = 2 * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
    const uint32_t field = __glFfTexGenField(key, u);
    // Starting from the vertex's own coordinate lets components without generation keep it, even
    // when others of the same unit are generated.
    Vec t = v.tex[u];
    for (int q = 0; q < 4; q++) {
        // The modes for s, t and r have three bits and q has two, 11 bits per unit. A field of
        // 1088 is 1 at bit 6 and 2 at bit 9: object linear r and eye linear q.
        const uint32_t mode = q < 3 ? field >> (3 * q) & 7 : field >> 9 & 3;
        auto dot4 = [](const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; };
        switch (mode) {
        case kFfGenObjectLinear: t[q] = dot4(g.objectPlanes[u][q], v.position); break;
        case kFfGenEyeLinear: t[q] = dot4(g.eyePlanes[u][q], eye); break;
        case kFfGenSphereMap: t[q] = r[q] / m + 0.5; break;
        case kFfGenReflectionMap: t[q] = r[q]; break;
        case kFfGenNormalMap: t[q] = n[q]; break;
        default: break;
        }
    }
    // The matrix works on the whole vector, so it has to wait until all four components have been
    // generated or kept.
    return __glFfTexMatrix(key, u) ? Mul(g.texMatrix[u], t) : t;
}

TEST_F(FfVsRun, TextureGenerationFogAndPointsMatchTheGlEquations)
{
    auto unit = [](uint32_t u) { return 1u << (13 + u); };
    auto gen = [](uint32_t s, uint32_t t, uint32_t r, uint32_t q) { return s | t << 3 | r << 6 | q << 9; };
    struct Case {
        const char *name;
        __GlFfVsKey key;
        // A bit mask of the units to compare; 0x81 checks units 0 and 7.
        uint32_t units;
    };
    // A unit's generation field lies in key1 from bit 16 for unit 0, in key3 for units 1 to 3, in
    // key4 for units 4 to 6 and at the bottom of key5 for unit 7. The cases between them cover
    // each of these places.
    const Case cases[] = {
        {"object and eye linear", Key(0, gen(1, 2, 0, 0) << 16, 0, 0, 0, unit(0)), 0x1},
        {"eye linear q, object linear r", Key(0, gen(0, 0, 1, 2) << 16, 0, 0, 0, unit(0)), 0x1},
        {"sphere map", Key(0, 0, 0, gen(3, 3, 0, 0), 0, unit(1)), 0x2},
        {"reflection map, normalised", Key(0, 0, kFfKey2Normalize, gen(0, 0, 0, 0) | gen(4, 4, 4, 0) << 11, 0, unit(2)),
         0x4},
        {"normal map with a matrix", Key(0, 0, 1u << 26, gen(5, 5, 5, 0) << 22, 0, unit(3)), 0x8},
        {"matrices without generation", Key(0, 1u << 27, 1u << 30, 0, 0, unit(0) | unit(7)), 0x81},
        {"units 4-7 generation", Key(0, 0, 0, 0, gen(1, 1, 0, 0) | gen(2, 0, 0, 0) << 11 | gen(0, 2, 0, 0) << 22,
                                     gen(1, 2, 1, 0) | unit(4) | unit(5) | unit(6) | unit(7)),
         0xF0},
    };
    GlState g = TextureState();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outputs out[4];
        if (!Run(g, c.key, out))
            continue;
        for (uint32_t l = 0; l < 4; l++) {
            for (uint32_t u = 0; u < 8; u++) {
                if (c.units >> u & 1)
                    ExpectNear(out[l].tex[u], GlTexCoord(g, c.key, LaneVertex(l), u),
                               "unit " + std::to_string(u) + ", lane " + std::to_string(l));
            }
        }
    }

    // Fog sources, point sizes and the depth offset.
    const Mat mvp = MatMul(g.projection, g.modelView);
    for (uint32_t source = 1; source <= 3; source++) {
        SCOPED_TRACE("fog source " + std::to_string(source));
        Outputs out[4];
        if (!Run(g, Key(kFfKey0Fog | source << 28), out))
            continue;
        for (uint32_t l = 0; l < 4; l++) {
            const Vertex v = LaneVertex(l);
            const Vec eye = Mul(g.modelView, v.position);
            // Source 2 is signed eye z and source 3 the distance to the eye. For lane 0, with eye
            // position (0.58, 0.07, -2.75), they give -2.75 and about 2.81, so a shader that used
            // the magnitude of z would fail.
            const double want = source == 1 ? v.fog : source == 2 ? eye[2] / eye[3] : std::sqrt(Dot3(eye, eye));
            EXPECT_NEAR(out[l].fog, want, 2e-3 * std::max(1.0, std::fabs(want))) << "lane " << l;
        }
    }
    {
        SCOPED_TRACE("attenuated point size, depth offset");
        Outputs out[4];
        if (Run(g, Key(0, kFfKey1PointSize | kFfKey1PointAttenuation, 0, 0, 0, 0, kFfKey6DepthOffset), out)) {
            for (uint32_t l = 0; l < 4; l++) {
                const Vertex v = LaneVertex(l);
                const Vec eye = Mul(g.modelView, v.position);
                const double d = std::sqrt(Dot3(eye, eye));
                const Vec &a = g.pointAttenuation;
                // In lane 0 the distance is about 2.81, so the divisor is sqrt(1 + 0.281 + 0.079)
                // and the size of 4 shrinks to about 3.43.
                EXPECT_NEAR(out[l].pointSize, g.pointSize / std::sqrt(a[0] + a[1] * d + a[2] * d * d), 2e-3);
                Vec clip = Mul(mvp, v.position);
                // The offset is multiplied by clip w so that the later division by w leaves a
                // constant shift of 0.25 in depth.
                clip[2] += g.depthOffset * clip[3];
                ExpectNear(out[l].position, clip, "position, lane " + std::to_string(l));
            }
        }
    }
    {
        SCOPED_TRACE("constant point size");
        Outputs out[4];
        if (Run(g, Key(0, kFfKey1PointSize), out)) {
            // Without attenuation the size should pass through unchanged, and 4 is exact as a
            // float, hence the much smaller tolerance.
            for (uint32_t l = 0; l < 4; l++)
                EXPECT_NEAR(out[l].pointSize, g.pointSize, 1e-6);
        }
    }
}

// ---- Records, compile results and the kernel's check ---------------------------

// Writes a definition into the owner's record as the translators do: the
// version in front, then the body, then the end; a new code generation.
bool Define(__GlHwContext *hw, __GlHwShaderOwner *owner, const std::vector<ULONG> &assembled)
{
    // The owner must already have a record, which the first update call creates.
    __GlHwShaderRecord *r = owner->record;
    __glHwResetShaderRecord(hw, owner);
    glsh::TokenWriter w = __glHwShaderWriter(r);
    // Element 0 of the assembled tokens is their version and is skipped, because the record's own
    // version token goes in front instead. Copying it as well would put a second version into the
    // body.
    for (size_t i = 1; i < assembled.size(); i++)
        w.Put(assembled[i]);
    w.PutFront(&r->versionToken, 1);
    if (!__glHwCloseShaderWriter(r, w, owner))
        return false;
    // The generation moves on just after the writer has closed successfully; a new number is what
    // makes the next update compile the definition.
    r->codeGeneration++;
    return true;
}

TEST_F(FfVsCompile, ARecordCompilesOncePerDefinitionAndReportsBindingsOnce)
{
    __GlHwShaderOwner owner = {nullptr, 5, 0};
    EXPECT_FALSE(__glHwUpdateVertexShaderCode(hw_, &owner)) << "a new record has nothing to compile";
    ASSERT_NE(owner.record, nullptr);
    __GlHwShaderRecord *r = owner.record;
    EXPECT_EQ(r->versionToken, glsh::kVsVersion20);
    EXPECT_EQ(r->ownerName, 5u);

    const std::vector<ULONG> good = D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end();
    ASSERT_TRUE(Define(hw_, &owner, good));
    EXPECT_EQ(r->frontTokenCount, 1u);
    EXPECT_TRUE(__glHwUpdateVertexShaderCode(hw_, &owner));
    ASSERT_NE(r->program, nullptr);
    EXPECT_EQ(r->compiledGeneration, r->codeGeneration);
    __CilShader *first = r->program;
    EXPECT_FALSE(__glHwUpdateVertexShaderCode(hw_, &owner)) << "compiled once, not again";
    EXPECT_EQ(r->program, first);
    // Raises the binding generation without a new definition. Two rounds show that the report
    // comes back after each change and does not need a recompile.
    for (int i = 0; i < 2; i++) {
        r->bindGeneration++;
        EXPECT_TRUE(__glHwUpdateVertexShaderCode(hw_, &owner)) << "a binding change is reported";
        EXPECT_FALSE(__glHwUpdateVertexShaderCode(hw_, &owner)) << "once";
    }

    // A definition the compiler refuses: no program, the owner failed, and
    // the next update tries again; once it compiles it is not compiled again.
    ASSERT_TRUE(Define(hw_, &owner, D3D9Asm("vs_2_0")("dcl 0x0, v0")("raw 0x020000C8")("raw 0x800F0000")
                                         ("raw 0x90E40000")("mov oPos, v0").end()));
    EXPECT_FALSE(__glHwUpdateVertexShaderCode(hw_, &owner));
    EXPECT_EQ(r->program, nullptr);
    EXPECT_EQ(owner.failed, 1u);
    // The refused generation is not noted as compiled, and this difference is what makes the next
    // update try again.
    EXPECT_NE(r->compiledGeneration, r->codeGeneration);
    EXPECT_FALSE(__glHwUpdateVertexShaderCode(hw_, &owner)) << "tried again, still refused";
    const uint32_t generation = r->codeGeneration;
    ASSERT_TRUE(Define(hw_, &owner, good));
    // Define has raised the generation, so the refused number is put back. The success below then
    // shows that a retry under the same number picks up the good tokens, and is not caused by a
    // new generation.
    r->codeGeneration = generation;
    EXPECT_TRUE(__glHwUpdateVertexShaderCode(hw_, &owner));
    EXPECT_NE(r->program, nullptr);
    EXPECT_FALSE(__glHwUpdateVertexShaderCode(hw_, &owner));
    // The record is not among the fixture's entries, so TearDown would not release it.
    __glHwFreeShaderRecord(hw_, r);
}

TEST_F(FfVsCompile, AGeneratedShadersCodeBindingPassesTheKernelsCheck)
{
    // Setting up the context may have submitted work already, so just the submissions after this
    // count are checked.
    const size_t before = simd3dkmt::Submissions().size();
    bool ok = false;
    __GlFfVsCacheEntry *e = Compile(Key(0x81000000u, 1), &ok);
    ASSERT_TRUE(ok);
    const auto *v = static_cast<const __CilShaderVariant *>(hashItem(e->program->variants, 0));
    EXPECT_NE(v->codeAllocation.handle, 0u);
    EXPECT_EQ(e->program->currentVariant, -1);
    EXPECT_EQ(v->identity[1], e->program->serial);
    // The flush sends what is still queued, so that the code binding reaches the submission log
    // before it is read.
    ASSERT_EQ(__glHwFlushAll(&hw_->device), S_OK);
    const auto &log = simd3dkmt::Submissions();
    // Without a new submission the loop would check nothing and the test would pass for no reason.
    ASSERT_GT(log.size(), before);
    for (size_t i = before; i < log.size(); i++) {
        EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "submission " << i;
        EXPECT_EQ(log[i].patchStatus, STATUS_SUCCESS) << "submission " << i;
        EXPECT_EQ(log[i].submitStatus, STATUS_SUCCESS) << "submission " << i;
    }
}

TEST_F(FfVsCompile, TheWorstKeyCompiles)
{
    // Sphere maps on s and t of every unit (the only coordinates GL lets
    // them generate).
    __GlFfVsKey k = {};
    k.key0 = 0xF7000000u | 2u << 18 | 3u << 21 | 0x3FFFFu;
    // Mode 3 for both s and t, 3 + 24 = 27, with r and q left without generation. The lines below
    // place this field for all eight units.
    const uint32_t sphere = 3 | 3 << 3;
    k.key1 = 0xF8000000u | sphere << 16;
    // The 2 at bit 14 is the high part of group 7's count. With the low part in key1 at zero this
    // gives 2 * 4 = 8 lights, all in one group.
    k.key2 = 2u << 14 | 0x3F0000u | 0x7C000000u | kFfKey2Normalize | kFfKey2Secondary;
    k.key3 = sphere | sphere << 11 | sphere << 22;
    k.key4 = k.key3;
    k.key5 = sphere | 0xFFu << 13 | kFfKey5EyePosition;
    k.key6 = kFfKey6DepthOffset;
    bool ok = false;
    __GlFfVsCacheEntry *e = Compile(k, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(e->program, nullptr);
    // One bit is set per light with a specular part, so eight lights fill the low byte.
    EXPECT_EQ(State().specularLights, 0xFFu) << "eight positional specular spots";

}

class PixelCompileProfile : public FfVsCompile
{
  protected:
    void SetUp() override
    {
        // The profile number has to be in place before the base SetUp opens the context.
        appId_ = 227;
        FfVsCompile::SetUp();
    }
};

TEST_F(PixelCompileProfile, TheRelaxedOptionIsSwitchedOnByAPixelCompile)
{
    const std::vector<ULONG> ps = D3D9Asm("ps_2_0")("mov oC0, c0").end();
    ASSERT_NE(hw_->device.cil.chip, nullptr);
    // The expectations below are meant for a chip code other than 16, so the test stops here on
    // that chip.
    ASSERT_NE(hw_->device.cil.chip->chipCode, 16u);
    // A vertex compile or a target of format 7 leaves it off.
    __CilShader *vs = nullptr;
    const std::vector<ULONG> vsTokens = D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end();
    ASSERT_TRUE(__glHwUploadProgram(hw_, vsTokens.data(), uint32_t(vsTokens.size()), &vs));
    __glHwReleaseProgram(hw_, vs);
    EXPECT_FALSE(__glHwRelaxedPixelCompile(hw_));
    hw_->shaderState.renderTargetFormat = 7;
    __CilShader *p = nullptr;
    ASSERT_TRUE(__glHwUploadPixelProgram(hw_, ps.data(), uint32_t(ps.size()), &p));
    __glHwReleaseProgram(hw_, p);
    EXPECT_FALSE(__glHwRelaxedPixelCompile(hw_));
    // The same tokens are compiled again and the format alone differs from the previous upload, so
    // the option's change can be put down to it.
    hw_->shaderState.renderTargetFormat = 1;
    ASSERT_TRUE(__glHwUploadPixelProgram(hw_, ps.data(), uint32_t(ps.size()), &p));
    EXPECT_TRUE(__glHwRelaxedPixelCompile(hw_));
    __glHwReleaseProgram(hw_, p);
}

} // namespace gl_shader_compile_test
