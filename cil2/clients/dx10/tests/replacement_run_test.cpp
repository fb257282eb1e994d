// The replacement shaders run: R7 and R8 compiled by the device's compiler
// options and evaluated by the IL reference over a cube texture of distinct
// faces and levels, against the direction, face and gradients computed here
// in double from the view-direction formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "compiler/core/compile.h"
#include "compiler/core/decl.h"
#include "compiler/entry/compiler.h"
#include "compiler/testing/il_reference.h"
#include "compiler/testing/texture_unit.h"
#include "d3d10_fixture.h"
#include "shaders/builtin_shaders.inc"

namespace
{

// Destination of the parse hook in ParsedIl. The hook is a lambda without captures, so it reaches
// the caller's program through this pointer. It is set just for the span of one compile, and while
// it is null the hook stores nothing.
sctest::IlProgram *g_capturedIl = nullptr;

// Returns zeroed memory, with 0 for success and 1 for failure. A request of zero bytes is raised
// to one, so a null block means nothing but a failed allocation.
LONG HostAllocate(ULONG size, ULONG, void **block)
{
    *block = std::calloc(1, size ? size : 1);
    return *block ? 0 : 1;
}
void HostFree(void *block)
{
    std::free(block);
}
// Capacity and step count elements, not bytes. With capacity 8, step 8 and 4-byte elements the
// block grows to 64 bytes and bytes 32 to 63 are cleared, so added elements start at zero as fresh
// blocks do. On failure it returns 1 with the array and capacity untouched, and the old block
// stays valid.
LONG HostGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    const ULONG grown = *capacity + step;
    void *bigger = std::realloc(*array, size_t(grown) * elementSize);
    if (!bigger)
        return 1;
    std::memset(static_cast<uint8_t *>(bigger) + size_t(*capacity) * elementSize, 0,
                size_t(step) * elementSize);
    *array = bigger;
    *capacity = grown;
    return 0;
}

// The parsed IL of a compile with the device's options (on the host's heap).
sctest::IlProgram ParsedIl(const ScOptions &device, const uint32_t *tokens)
{
    // A copy, so that the device keeps its own heap callbacks. Everything else that steers the
    // compile stays as the device set it.
    ScOptions options = device;
    options.allocate = HostAllocate;
    options.free = HostFree;
    options.grow = HostGrow;
    ScPassTable passes = g_scDefaultPasses;
    // Runs the default parser and captures the program as soon as it succeeds, so the tests
    // evaluate the IL before the later passes of the compile have worked on the context.
    passes.parseSm4 = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.parseSm4(ctx);
        if (hr == S_OK && g_capturedIl)
            *g_capturedIl = sctest::IlProgram::take(ctx);
        return hr;
    };
    sctest::IlProgram il;
    g_capturedIl = &il;
    auto ctx = std::make_unique<ScContext>();
    // The slot loops below take a null pointer for an unused slot, so the context has to start out
    // all zero.
    std::memset(static_cast<void *>(ctx.get()), 0, sizeof(ScContext));
    ScShaderOutput output = {};
    ScCompileArgs args = {};
    args.options = &options;
    args.tokens = tokens;
    // The second dword of an SM4 token stream is its total length in dwords.
    args.tokenCount = tokens[1];
    args.output = &output;
    EXPECT_EQ(scCompileWith(&args, ctx.get(), &passes), S_OK);
    // The pointer refers to a local of this function, so it is cleared before the function
    // returns.
    g_capturedIl = nullptr;
    // The loop variable is a reference to the pointer inside the context, so nulling it after the
    // record is given back leaves no stale slot for scFreeContextBuffers. The records go back
    // through the same options, and so the same heap, as the compile used.
    for (ScIoSlot *&slot : ctx->inputs.slots)
        if (slot)
            scGiveSlotRecord(&options, slot), slot = nullptr;
    for (ScIoSlot *&slot : ctx->outputs.slots)
        if (slot)
            scGiveSlotRecord(&options, slot), slot = nullptr;
    scFreeContextBuffers(ctx.get(), &options);
    if (output.code)
        HostFree(output.code);
    return il;
}

// Holds either a direction or, as the result of FaceCoords, a triple (ma, sc, tc) whose x is the
// major axis component.
struct Vec3 {
    double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}

// The values the shaders get as constants: offset and scale in buffer 0, the corners in buffer 1.
// Direction does not use the offset.
struct View {
    double offset[2], scale[2];
    Vec3 corner[4];
    // D(x, y) = (c0 (1 - u) + c1 u)(1 - v) + (c3 (1 - u) + c2 u) v.
    Vec3 Direction(double x, double y) const
    {
        // With the scale of 1/8 used below, x = 8 gives u = 0.5 and y = 8 gives v = -0.5. Over the
        // 16-pixel grid v runs from 0 towards -1, so the directions extrapolate beyond the c0-c1
        // edge instead of staying between the corners.
        const double u = x * scale[0] / 2, v = -y * scale[1] / 2;
        return (corner[0] * (1 - u) + corner[1] * u) * (1 - v) + (corner[3] * (1 - u) + corner[2] * u) * v;
    }
};

// The face of D's major axis (0-5: +x -x +y -y +z -z) and (ma, sc, tc) of a
// vector by that face's convention.
int Face(Vec3 d)
{
    // The comparisons are strict, so ties go to z first and then to y: (1, 1, 0.5) is face 2 and
    // (1, 0, -1) is face 5.
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    if (ay < ax)
        return az < ax ? (d.x < 0 ? 1 : 0) : (d.z < 0 ? 5 : 4);
    return az < ay ? (d.y < 0 ? 3 : 2) : (d.z < 0 ? 5 : 4);
}
// Linear in v, so it also maps the derivative of a direction, provided the face is the direction's
// own. Example: face 1 turns (-2, 1, 0.5) into (2, 0.5, -1), which lies at s = (0.5 / 2 + 1) / 2 =
// 0.625 and t = 0.25.
Vec3 FaceCoords(int face, Vec3 v)
{
    switch (face) {
    case 0:
        return {v.x, -v.z, -v.y};
    case 1:
        return {-v.x, v.z, -v.y};
    case 2:
        return {v.y, v.x, v.z};
    case 3:
        return {-v.y, v.x, -v.z};
    case 4:
        return {v.z, v.x, -v.y};
    default:
        return {-v.z, -v.x, -v.y};
    }
}

// 64 is 2 to the 6th, so seven levels go all the way down to a single texel.
constexpr uint32_t kCubeSize = 64, kCubeLevels = 7;

// Expected fetches from the same texture unit that the evaluated shader samples. The texture's
// content and filtering are thus common to both sides, and a difference comes from the shader's
// arithmetic.
class ReplacementRunTest : public D3D10Test
{
  protected:
    void SetUp() override
    {
        D3D10Test::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be tested for here.
        if (HasFatalFailure())
            return;
        index_ = OpenAndCreate();
        ASSERT_GE(index_, 0);
        options_ = DeviceAt(index_)->hw->compiler;
        qxsim::TexDesc cube;
        cube.dim = qxsim::TexDim::cube;
        cube.width = cube.height = kCubeSize;
        cube.levels = kCubeLevels;
        cube.seed = 11;
        unit_.bind(0, cube);
        unit_.setSampler(0, qxsim::SamplerDesc{});
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when there may be no runtime or
        // index_ is still -1.
        if (runtime_ && index_ >= 0)
            runtime_->DestroyDevice(index_);
        D3D10Test::TearDown();
    }
    void Constants(sctest::IlReference *ref) const
    {
        // The buffers take raw dwords, so each value is narrowed to float and its bits are copied:
        // 0.125 becomes 0x3E000000.
        auto bits = [](double v) {
            const float f = float(v);
            ULONG w;
            std::memcpy(&w, &f, 4);
            return w;
        };
        ref->setBuffer(
            0, {bits(view_.offset[0]), bits(view_.offset[1]), bits(view_.scale[0]), bits(view_.scale[1])});
        // A constant register has four components, so each corner is padded with a zero; the four
        // corners make 16 dwords.
        std::vector<ULONG> corners;
        for (const Vec3 &c : view_.corner)
            for (double v : {c.x, c.y, c.z, 0.0})
                corners.push_back(bits(v));
        ref->setBuffer(1, corners);
    }
    // Runs the program at pixel position (x, y); its o0.
    bool Run(const sctest::IlProgram &il, double x, double y, double out[4])
    {
        // A new evaluator for each pixel, so no register value carries over from the previous one.
        sctest::IlReference ref(il);
        ref.setTextures(&unit_);
        Constants(&ref);
        const float position[4] = {float(x), float(y), 0.5f, 1};
        ref.setRegister(IL_REG_INPUT, 0, position);
        if (!ref.run()) {
            ADD_FAILURE() << ref.error();
            return false;
        }
        return ref.get(IL_REG_SM4_OUTPUT, 0, out);
    }
    // The texel the sample of direction d with these face gradients takes.
    std::vector<float> Expected(Vec3 d, const double gx[2], const double gy[2], bool implicit) const
    {
        sctest::TexRequest r;
        // R8 is compared with an ordinary sample and R7 with one given explicit gradients. The
        // gradients are per pixel in the face's 0-1 coordinates, not in texels.
        r.op = implicit ? sctest::TexOp::sample : sctest::TexOp::gradients;
        r.coord[0] = float(d.x), r.coord[1] = float(d.y), r.coord[2] = float(d.z);
        for (int c = 0; c < 2; c++)
            r.dx[c] = float(gx[c]), r.dy[c] = float(gy[c]);
        std::vector<float> out(4);
        EXPECT_TRUE(unit_.fetch(r, out.data()));
        return out;
    }

    int index_ = -1;
    ScOptions options_ = {};
    sctest::TextureUnit unit_;
    // Corners around the view: the grid below meets five faces.
    View view_ = {{0.25, -0.5},
                  {1.0 / 8, 1.0 / 8},
                  {{-2.5, 1.2, 1}, {2.2, 1.5, 0.6}, {1.8, -2.4, -1.1}, {-1.6, -1.0, 1.3}}};
};

// A point that is not near a texel edge, a face edge or a level boundary:
// the reference's single precision could pick the other side there.
bool Clear(Vec3 d, int face, double lod)
{
    const Vec3 m = FaceCoords(face, d);
    // Maps -1..1 on the face to level-zero texels: a ratio of 0.25 gives 0.625 * 64 = 40, exactly
    // on an edge, and is rejected. Edges of coarser levels coincide with level-zero edges, so this
    // one test covers every level.
    const double s = (m.y / m.x + 1) / 2 * kCubeSize, t = (m.z / m.x + 1) / 2 * kCubeSize;
    const double fs = s - std::floor(s), ft = t - std::floor(t);
    // The level is chosen by rounding, so the boundary lies at a fraction of one half: 1.49 is
    // rejected and 1.4 is kept.
    const double fl = lod - std::floor(lod);
    const double a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    const double major = std::fabs(m.x);
    // Another component within a thousandth of the major one puts the direction too close to a
    // face edge: with 2 as the major, 1.999 is rejected.
    for (double other : a)
        if (other != major && std::fabs(other - major) < 1e-3 * major)
            return false;
    return fs > 0.02 && fs < 0.98 && ft > 0.02 && ft < 0.98 && std::fabs(fl - 0.5) > 0.02;
}

TEST_F(ReplacementRunTest, R7SamplesTheFaceOfTheViewDirectionWithItsGradients)
{
    const sctest::IlProgram il = ParsedIl(options_, kReplacementR7Tokens);
    ASSERT_FALSE(il.instrs.empty());
    std::set<int> faces, levels;
    uint32_t checked = 0;
    for (int py = 0; py < 16; py++)
        for (int px = 0; px < 16; px++) {
            const double x = px * 1.0 + 0.5, y = py * 1.0 + 0.5;
            const Vec3 d = view_.Direction(x, y);
            // Direction is linear in x for a fixed y and in y for a fixed x, so a difference over
            // one pixel is the exact derivative.
            const Vec3 dx = view_.Direction(x + 1, y) - d, dy = view_.Direction(x, y + 1) - d;
            const int face = Face(d);
            // The differences are mapped by the face of d, not by their own major axis, which may
            // be another one.
            const Vec3 m = FaceCoords(face, d), mx = FaceCoords(face, dx), my = FaceCoords(face, dy);
            const double ma2 = m.x * m.x;
            // The quotient rule on (sc / ma + 1) / 2. With ma = 2, sc = 1 and derivatives 0.1 and
            // 0.2 it gives 0.5 * (0.4 - 0.1) / 4 = 0.0375, which is 2.4 texels per pixel.
            const double gx[2] = {0.5 * (m.x * mx.y - m.y * mx.x) / ma2,
                                  0.5 * (m.x * mx.z - m.z * mx.x) / ma2};
            const double gy[2] = {0.5 * (m.x * my.y - m.y * my.x) / ma2,
                                  0.5 * (m.x * my.z - m.z * my.x) / ma2};
            const double lengthX = std::hypot(gx[0], gx[1]), lengthY = std::hypot(gy[0], gy[1]);
            const double lod = std::log2(std::max(lengthX, lengthY) * kCubeSize);
            if (!Clear(d, face, lod))
                continue;
            double out[4];
            ASSERT_TRUE(Run(il, x, y, out)) << x << ", " << y;
            const std::vector<float> expected = Expected(d, gx, gy, false);
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(out[c], expected[c], 1e-6) << "pixel " << px << ", " << py << " component " << c;
            faces.insert(face);
            levels.insert(int(std::lround(std::min(std::max(lod, 0.0), double(kCubeLevels - 1)))));
            checked++;
        }
    // Clear skips pixels, so these checks keep the test from passing on too few of the 256, on a
    // single level or on fewer than three faces.
    EXPECT_GE(checked, 100u);
    EXPECT_GE(faces.size(), 3u) << "the grid crosses faces";
    EXPECT_GE(levels.size(), 2u) << "the gradients choose different levels";
}

TEST_F(ReplacementRunTest, R8SamplesLevelZeroAndSnapsHighAlpha)
{
    const sctest::IlProgram il = ParsedIl(options_, kReplacementR8Tokens);
    ASSERT_FALSE(il.instrs.empty());
    // The constants are uploaded anew on each Run, so a dependence on the offset would move the
    // sampled direction and fail the comparison.
    view_.offset[0] = 1000; // R8 reads no offset
    uint32_t checked = 0;
    for (int py = 0; py < 16; py++)
        for (int px = 0; px < 16; px++) {
            const double x = px + 0.5, y = py + 0.5;
            const Vec3 d = view_.Direction(x, y);
            const int face = Face(d);
            // A level of zero is far from the rounding boundary, so only the texel and face edge
            // checks can reject a pixel here.
            if (!Clear(d, face, 0.0))
                continue;
            const double none[2] = {0, 0};
            std::vector<float> expected = Expected(d, none, none, true);
            // The threshold itself is included and the colour is left alone: an alpha of 0.98
            // becomes 1 and 0.96 stays.
            if (expected[3] >= 0.97f)
                expected[3] = 1.0f;
            double out[4];
            ASSERT_TRUE(Run(il, x, y, out));
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(out[c], expected[c], 1e-6) << "pixel " << px << ", " << py << " component " << c;
            checked++;
        }
    EXPECT_GE(checked, 100u);
}

} // namespace
