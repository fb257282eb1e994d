// Texture programs compiled whole (the real schedulers and allocators) on
// chips 13, 14 and 16: the allocated lists run in the EU interpreter and the
// parsed IL in the reference, both sampling the same texture models, on
// random coordinates kept off texel edges; the outputs and the killed lanes
// must agree.
#include "compiler/isel/tests/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Binding {
    ULONG index;
    qxsim::TexDesc desc;
    qxsim::SamplerDesc sampler;
};

// An input the program reads: IL register and where the interpreter seeds
// it (by usage and index, or by slot when usage is -1). kind says how the
// values are drawn: 0 coordinates off texel edges of an 8-texel level, 1
// small whole numbers (integer addresses, as words), 2 values in [0.1, 1]
// with x negated in lane 1 and y in lane 3 (two lanes of the quad fail a
// kill), 3 a cube direction.
struct In {
    ULONG type, reg;
    LONG usage;
    ULONG usageIndex, slot;
    ULONG kind;
};

struct TexProgram {
    const char *name;
    std::string version;
    std::vector<std::string> lines;
    std::vector<Binding> textures;
    std::vector<In> inputs;
    ULONG outputType, outputReg; // IL register compared with output slot outSlot
    ULONG outSlot;
    std::vector<std::array<float, 4>> constants; // c0, c1, ... (and c226 / c234 for the bump stages)
    bool mayKill;
};

Captured compileWhole(const std::vector<ULONG> &tokens, ScOptions *options)
{
    Captured c;
    capturing() = &c;
    ScPassTable t = g_scDefaultPasses;
    const ScPassTable capture = capturingPasses();
    t.parseD3D9 = capture.parseD3D9;
    t.parseSm4 = capture.parseSm4;
    t.finishAllocatedCode = [](ScContext *ctx) {
        const LONG r = g_scDefaultPasses.finishAllocatedCode(ctx);
        capturing()->eu = sctest::EuProgram::take(ctx);
        capturing()->lists = listsText(ctx);
        return r;
    };
    c.hr = compileExactCopy(tokens, options, t);
    capturing() = nullptr;
    return c;
}

float offEdge(std::mt19937 &rng, float size)
{
    const float texel = static_cast<float>(rng() % static_cast<unsigned>(size));
    return (texel + 0.3f + 0.4f * static_cast<float>(rng() % 1000) / 1000.0f) / size;
}

void draw(std::mt19937 &rng, ULONG kind, ULONG lane, float v[4])
{
    for (int c = 0; c < 4; ++c) {
        switch (kind) {
        case 0:
            v[c] = offEdge(rng, 8);
            break;
        case 1: {
            const ULONG w = rng() % 4;
            std::memcpy(&v[c], &w, 4);
            break;
        }
        case 3:
            v[c] = (c == 0 ? 1.0f : 0.25f) * (0.5f + static_cast<float>(rng() % 1000) / 1000.0f);
            break;
        default:
            v[c] = 0.1f + 0.9f * static_cast<float>(rng() % 1000) / 1000.0f;
            break;
        }
    }
    if (kind == 2 && (lane & 1))
        v[lane >> 1] = -v[lane >> 1];
}

bool agrees(double ref, float got)
{
    return std::fabs(ref - got) <= 0x1p-20 * std::fabs(ref) + 0x1p-20;
}

void runOnChip(const TexProgram &p, ULONG chip, ULONG features = 0)
{
    SCOPED_TRACE(std::string(p.name) + " chip " + std::to_string(chip));
    ScOptions o = testOptions(chip);
    o.psFloatConstCount = 224;
    o.psIntConstCount = o.psBoolConstCount = 16;
    o.chipFeatures = features;
    Captured c = compileWhole(assembleLines(p.version, p.lines), &o);
    ASSERT_EQ(c.hr, S_OK);
    sctest::TextureUnit unit;
    for (const Binding &b : p.textures) {
        unit.bind(b.index, b.desc);
        unit.setSampler(b.index, b.sampler);
    }
    std::mt19937 rng(7 + chip);
    sctest::EuInterpreter eu(c.eu);
    eu.setAllocated(true);
    eu.setTextures(&unit);
    for (size_t k = 0; k < p.constants.size(); ++k) {
        const ULONG reg = k < 8
                              ? static_cast<ULONG>(k)
                              : (k < 16 ? 226 + static_cast<ULONG>(k) - 8 : 234 + static_cast<ULONG>(k) - 16);
        eu.setConstant(reg, p.constants[k].data());
    }
    std::vector<std::vector<std::array<float, 4>>> values(4);
    const float ones[4] = {1, 1, 1, 1};
    for (ULONG lane = 0; lane < 4; ++lane) {
        eu.setInputSlot(48, lane, ones); // the divisors: w = 1
        for (const In &in : p.inputs) {
            std::array<float, 4> v;
            draw(rng, in.kind, lane, v.data());
            values[lane].push_back(v);
            if (in.usage >= 0)
                ASSERT_TRUE(eu.setInput(static_cast<ULONG>(in.usage), in.usageIndex, lane, v.data()))
                    << in.reg;
            else
                eu.setInputSlot(in.slot, lane, v.data());
        }
    }
    ASSERT_TRUE(eu.run()) << eu.error();
    bool anyKilled = false, anyLive = false;
    for (ULONG lane = 0; lane < 4; ++lane) {
        SCOPED_TRACE(lane);
        sctest::IlReference ref(c.il);
        ref.setTextures(&unit);
        for (size_t k = 0; k < p.constants.size(); ++k) {
            const ULONG reg =
                k < 8 ? static_cast<ULONG>(k)
                      : (k < 16 ? 226 + static_cast<ULONG>(k) - 8 : 234 + static_cast<ULONG>(k) - 16);
            ref.setRegister(IL_REG_CONST, reg, p.constants[k].data());
        }
        for (size_t i = 0; i < p.inputs.size(); ++i)
            ref.setRegister(p.inputs[i].type, p.inputs[i].reg, values[lane][i].data());
        ASSERT_TRUE(ref.run()) << ref.error();
        EXPECT_EQ(eu.killed(lane), ref.killed());
        anyKilled = anyKilled || ref.killed();
        anyLive = anyLive || !ref.killed();
        if (ref.killed())
            continue;
        double expected[4];
        ASSERT_TRUE(ref.get(p.outputType, p.outputReg, expected));
        float got[4];
        ASSERT_TRUE(eu.outputSlot(p.outSlot, lane, got));
        for (ULONG comp = 0; comp < 4; ++comp)
            EXPECT_TRUE(agrees(expected[comp], got[comp]))
                << "component " << comp << ": reference " << expected[comp] << ", interpreter " << got[comp];
    }
    EXPECT_TRUE(anyLive);
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << c.lists;
    if (p.mayKill) {
        EXPECT_TRUE(anyKilled) << "no lane killed: the inputs miss the kill";
    }
}

void PrintTo(const TexProgram &p, std::ostream *os)
{
    *os << p.name;
}

class TextureExecution : public ::testing::TestWithParam<TexProgram>
{
};

TEST_P(TextureExecution, AgreesWithTheReferenceOnEveryChip)
{
    for (ULONG chip : {13u, 14u, 16u})
        runOnChip(GetParam(), chip);
}

constexpr qxsim::SamplerDesc kPoint{false, 0}, kLinear{true, 0};
qxsim::TexDesc tex(qxsim::TexDim dim, uint32_t levels = 1, uint32_t depth = 1, uint32_t seed = 1)
{
    qxsim::TexDesc d;
    d.dim = dim;
    d.width = 8;
    d.height = dim == qxsim::TexDim::tex1d || dim == qxsim::TexDim::tex1dArray || dim == qxsim::TexDim::buffer
                   ? 1
                   : 8;
    d.depth = depth;
    d.levels = levels;
    d.seed = seed;
    return d;
}

// D3D9 inputs: texture coordinate n (ps 2.0: register t n, ps 1.x: the stage's set).
In texcoord20(ULONG n, ULONG kind = 0)
{
    return In{IL_REG_ADDR, n, 5, n, 0, kind};
}
In texcoord1x(ULONG n, ULONG kind = 0)
{
    return In{IL_REG_STAGE_TEXCOORD, n, 5, n, 0, kind};
}
In sm4Input(ULONG n, ULONG kind = 0)
{
    return In{IL_REG_INPUT, n, -1, 0, n, kind};
}

const qxsim::TexDim k2d = qxsim::TexDim::tex2d;

INSTANTIATE_TEST_SUITE_P(
    Programs, TextureExecution,
    ::testing::Values(
        TexProgram{"ps_2_0_texld_point_and_linear",
                   "ps_2_0",
                   {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x10000000, s0", "dcl 0x10000000, s1",
                    "texld r0, t0, s0", "texld r1, t1, s1", "add r0, r0, r1", "mov oC0, r0"},
                   {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 2), kLinear}},
                   {texcoord20(0), texcoord20(1)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_2_0_projected_and_biased",
                   "ps_2_0",
                   {"def c0, 0x40000000, 0x40000000, 0x40000000, 0x40000000", "def c1, 0, 0, 0, 0x3F800000",
                    "dcl 0x0, t0", "dcl 0x10000000, s0", "dcl 0x10000000, s1", "mul r2, t0, c0",
                    "texldp r0, r2, s0", "mad r3, t0, c1.xxxw, c1", "texldb r1, r3, s1", "add r0, r0, r1",
                    "mov oC0, r0"},
                   {{0, tex(k2d), kLinear}, {1, tex(k2d, 3, 1, 3), kPoint}},
                   {texcoord20(0)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_2_0_texkill_and_texld",
                   "ps_2_0",
                   {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x10000000, s0", "texkill t1", "texld r0, t0, s0",
                    "mov oC0, r0"},
                   {{0, tex(k2d), kPoint}},
                   {texcoord20(0), texcoord20(1, 2)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   true},
        TexProgram{"ps_2_0_cube_and_volume",
                   "ps_2_0",
                   {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x18000000, s0", "dcl 0x20000000, s1",
                    "texld r0, t0, s0", "texld r1, t1, s1", "add r0, r0, r1", "mov oC0, r0"},
                   {{0, tex(qxsim::TexDim::cube), kPoint}, {1, tex(qxsim::TexDim::tex3d, 1, 8, 4), kLinear}},
                   {texcoord20(0, 3), texcoord20(1)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_3_0_texldl_texldd",
                   "ps_3_0",
                   {"def c0, 0, 0, 0, 0x3F800000", "dcl 0x5, v0", "dcl 0x10005, v1", "dcl 0x10000000, s0",
                    "add r4, v0, c0", "texldl r0, r4, s0", "texldd r1, v1, s0, v0, v1", "add r0, r0, r1",
                    "mov oC0, r0"},
                   {{0, tex(k2d, 4), kPoint}},
                   {In{IL_REG_INPUT, 0, 5, 0, 0, 0}, In{IL_REG_INPUT, 1, 5, 1, 0, 0}},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_1_1_tex_and_bump",
                   "ps_1_1",
                   {"tex t0", "texbem t1, t0", "add r0, t0, t1"},
                   {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 5), kLinear}},
                   {texcoord1x(0), texcoord1x(1)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {{0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0.05f, 0.02f, -0.03f, 0.04f}},
                   false},
        TexProgram{"ps_1_1_matrix_and_texkill",
                   "ps_1_1",
                   {"texkill t3", "tex t0", "texm3x2pad t1, t0", "texm3x2tex t2, t0", "mov r0, t2"},
                   {{0, tex(k2d), kPoint}, {2, tex(k2d, 1, 1, 6), kLinear}},
                   {texcoord1x(0), texcoord1x(1), texcoord1x(2), texcoord1x(3, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   true},
        TexProgram{"ps_1_1_reflection",
                   "ps_1_1",
                   {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3vspec t3, t0", "mov r0, t3"},
                   {{0, tex(k2d), kPoint}, {3, tex(qxsim::TexDim::cube, 1, 1, 7), kPoint}},
                   {texcoord1x(0), texcoord1x(1, 2), texcoord1x(2, 2), texcoord1x(3, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"sm4_sample_forms",
                   "ps_4_0",
                   {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
                    "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
                    "sample_l r0, v1.xyxx, t0.xyzw, s0, v1.z", "sample_b r1, v1.yxxx, t0.zyxw, s0, v1.w",
                    "sample_d r2, v1.xyxx, t0.xyzw, s0, v1.zwzz, v1.wzww",
                    "sample_aoffimmi(1,-1,0) r3, v1.xyxx, t0.xyzw, s0", "add r0, r0, r1", "add r0, r0, r2",
                    "add r0, r0, r3", "mov o0, r0"},
                   {{0, tex(k2d, 4), kLinear}},
                   {sm4Input(1)},
                   IL_REG_SM4_OUTPUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{
            "sm4_compare_gather_load_discard",
            "ps_4_0",
            {"dcl_resource_texture2d (float,float,float,float) t0",
             "dcl_resource_texture2darray (float,float,float,float) t1", "dcl_sampler s0, mode_comparison",
             "dcl_sampler s1, mode_default", "dcl_input_ps linear v1.xyzw", "dcl_input_ps constant v2.xyzw",
             "dcl_output o0.xyzw", "dcl_temps 4", "sample_c r0.x, v1.xyxx, t0.xxxx, s0, v1.z",
             "gather4 r1, v1.xyxx, t0.xyzw, s1", "ld r2, v2.xyzw, t1.xyzw", "sample r3, v1.xyzx, t1.xyzw, s1",
             "add r1, r1, r0.xxxx", "add r1, r1, r2", "add r1, r1, r3", "lt r0.y, v1.w, l(0.3)",
             "discard_nz r0.y", "mov o0, r1"},
            {{0, tex(k2d), qxsim::SamplerDesc{false, 4}}, {1, tex(qxsim::TexDim::tex2dArray, 4, 4), kLinear}},
            {sm4Input(1), sm4Input(2, 1)},
            IL_REG_SM4_OUTPUT,
            0,
            0,
            {},
            true}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
