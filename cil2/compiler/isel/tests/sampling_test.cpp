// Texture sampling, the pixel-shader 1.x addressing forms, the resource
// queries, kill and the division of perspective inputs: real-shaped programs
// compiled whole on the three chips, the placement of coordinates and extra
// operands on the captured lists, and hostile indices.
#include "compiler/isel/tests/harness.h"

#include "compiler/isel/sampling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Program {
    const char *name;
    std::string version;
    std::vector<std::string> lines;
};

std::vector<ULONG> assemble(const Program &p)
{
    if (p.version.size() > 3 && p.version[3] == '4') {
        Sm4Asm a(p.version);
        for (const std::string &l : p.lines)
            a(l);
        return a.end();
    }
    D3D9Asm a(p.version);
    for (const std::string &l : p.lines)
        a(l);
    return a.end();
}

std::vector<std::string> longVertexProgram(ULONG count)
{
    std::vector<std::string> lines = {"dcl 0x0, v0", "dcl 0x0, o0"};
    lines.push_back("mov r0, v0");
    for (ULONG i = 0; i + 2 < count; ++i)
        lines.push_back("mad r0, r0, c0, c1");
    lines.push_back("mov o0, r0");
    return lines;
}

// The real-shaped set.
const std::vector<Program> &realShaped()
{
    static const std::vector<Program> set = {
        {"default_pixel_shader", "ps_2_0", {"dcl 0x0, v0", "mov oC0, v0"}},
        {"textured", "ps_2_0", {"dcl 0x0, t0", "dcl 0x10000000, s0", "texld r0, t0, s0", "mov oC0, r0"}},
        {"texkill_and_texld",
         "ps_2_0",
         {"dcl 0x0, t0", "dcl 0x10000000, s0", "texkill t0", "texld r0, t0, s0", "mul r0, r0, v0",
          "mov oC0, r0"}},
        {"yuv",
         "ps_2_0",
         {"def c0, 1.164, 0, 1.596, 0", "def c1, 1.164, -0.391, -0.813, 0", "def c2, 1.164, 2.018, 0, 0",
          "def c3, -0.0625, -0.5, -0.5, 1", "dcl 0x0, t0", "dcl 0x10000000, s0", "dcl 0x10000000, s1",
          "dcl 0x10000000, s2", "texld r0, t0, s0", "texld r1, t0, s1", "texld r2, t0, s2", "mov r3.x, r0.x",
          "mov r3.y, r1.x", "mov r3.z, r2.x", "add r3.xyz, r3, c3", "dp3 r4.x, r3, c0", "dp3 r4.y, r3, c1",
          "dp3 r4.z, r3, c2", "mov r4.w, c3.w", "mov oC0, r4"}},
        {"projected_and_biased",
         "ps_2_0",
         {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x10000000, s0", "dcl 0x18000000, s1", "texldp r0, t0, s0",
          "texldb r1, t1, s1", "add r0, r0, r1", "mov oC0, r0"}},
        {"ps_1_1_textures", "ps_1_1", {"tex t0", "tex t1", "mul r0, t0, t1"}},
        {"ps_1_1_bump", "ps_1_1", {"tex t0", "texbem t1, t0", "mov r0, t1"}},
        {"ps_1_1_texkill", "ps_1_1", {"texkill t0", "tex t1", "mov r0, t1"}},
        {"ps_1_1_texcoord", "ps_1_1", {"texcoord t0", "mov r0, t0"}},
        {"ps_1_1_matrix",
         "ps_1_1",
         {"tex t0", "texm3x2pad t1, t0", "texm3x2tex t2, t0", "mov r0, t2"}},
        {"ps_1_1_reflection",
         "ps_1_1",
         {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3vspec t3, t0", "mov r0, t3"}},
        {"ps_1_4_phase",
         "ps_1_4",
         {"texcoord r0, t0", "texld r1, t1", "phase", "texld r2, r0", "mul r0, r1, r2"}},
        {"ps_1_4_depth", "ps_1_4", {"texcoord r5, t0", "texdepth r5", "mov r0, v0"}},
        {"ps_3_0_loop",
         "ps_3_0",
         {"defi i0, 4, 0, 1, 0", "def c0, 0, 0, 0, 0", "def c1, 0.125, 0, 0, 0", "dcl 0x5, v0",
          "dcl 0x10000000, s0", "mov r0, c0", "mov r2, v0", "loop aL, i0", "texld r1, r2, s0", "add r0, r0, r1",
          "add r2.x, r2.x, c1.x", "endloop", "mov oC0, r0"}},
        {"ps_3_0_texldl_texldd",
         "ps_3_0",
         {"dcl 0x5, v0", "dcl 0x5000, v1", "dcl 0x10000000, s0", "texldl r0, v0, s0", "dsx r2, v1", "dsy r3, v1",
          "texldd r1, v1, s0, r2, r3", "add r0, r0, r1", "mov oC0, r0"}},
        {"vs_3_0_long", "vs_3_0", longVertexProgram(512)},
        {"vs_3_0_texldl",
         "vs_3_0",
         {"dcl 0x0, v0", "dcl 0x5, v1", "dcl 0x10000000, s0", "dcl 0x0, o0", "dcl 0x5, o1",
          "texldl r0, v1, s0", "mov o0, v0", "mov o1, r0"}},
        {"sm4_sample",
         "ps_4_0",
         {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
          "dcl_input_ps linear v1.xy", "dcl_output o0.xyzw", "dcl_temps 2", "sample r0, v1.xyxx, t0.xyzw, s0",
          "mov o0, r0"}},
        {"sm4_sample_c_ld_resinfo_discard",
         "ps_4_0",
         {"dcl_resource_texture2d (float,float,float,float) t0",
          "dcl_resource_texture2darray (float,float,float,float) t1", "dcl_sampler s0, mode_comparison",
          "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
          "sample_c r0.x, v1.xyxx, t0.xxxx, s0, v1.z", "resinfo_uint r1, l(1), t1.xyzw", "ftoi r2, v1",
          "ld r3, r2.xyzw, t0.xyzw", "add r3, r3, r0.xxxx", "utof r1, r1", "add r3, r3, r1",
          "discard_nz r0.x", "mov o0, r3"}},
        {"sm4_sample_lbd",
         "ps_4_0",
         {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
          "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
          "sample_l r0, v1.xyxx, t0.xyzw, s0, v1.z", "sample_b r1, v1.xyxx, t0.xyzw, s0, v1.w",
          "sample_d r2, v1.xyxx, t0.xyzw, s0, v1.zwzz, v1.wzww", "add r0, r0, r1", "add r0, r0, r2",
          "mov o0, r0"}},
        {"gs_4_0_relative_vertices",
         "gs_4_0",
         {"dcl_input v[3][0].xyzw", "dcl_inputprimitive triangle", "dcl_outputtopology trianglestrip",
          "dcl_output_siv o0.xyzw, position", "dcl_maxout 3", "dcl_temps 1", "mov r0.x, l(0)", "loop",
          "ige r0.y, r0.x, l(3)", "breakc_nz r0.y", "mov o0, v[r0.x][0]", "emit", "iadd r0.x, r0.x, l(1)",
          "endloop", "ret"}},
    };
    return set;
}

// The constants a client offers.
ScOptions clientOptions(ULONG chip)
{
    ScOptions o = testOptions(chip);
    o.vsFloatConstCount = 256;
    o.psFloatConstCount = 224;
    o.gsFloatConstCount = 256;
    o.vsIntConstCount = o.psIntConstCount = 16;
    o.vsBoolConstCount = o.psBoolConstCount = 16;
    return o;
}

class RealShaped : public ::testing::TestWithParam<std::tuple<ULONG, size_t>>
{
};

TEST_P(RealShaped, CompilesWholeWithTheRealAllocators)
{
    const ULONG chip = std::get<0>(GetParam());
    const Program &p = realShaped()[std::get<1>(GetParam())];
    ScOptions o = clientOptions(chip);
    EXPECT_EQ(compileExactCopy(assemble(p), &o, g_scDefaultPasses), S_OK) << p.name;
}

INSTANTIATE_TEST_SUITE_P(Set, RealShaped,
                         ::testing::Combine(::testing::Values(13u, 14u, 16u),
                                            ::testing::Range<size_t>(0, realShaped().size())),
                         [](const auto &param) {
                             return std::string(realShaped()[std::get<1>(param.param)].name) + "_chip" +
                                    std::to_string(std::get<0>(param.param));
                         });

} // namespace
