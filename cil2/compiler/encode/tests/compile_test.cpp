// Whole compiles through scCompile with the real allocators and schedulers:
// the words the encoder leaves decode to the instruction lists (a sample's
// set-up words to the sample form that takes them over), and the emitted
// code holds exactly those words.
#include "compiler/core/tests/test_client.h"
#include "compiler/encode/encode.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "sim/shader_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::vector<std::string> g_mismatches;
std::vector<ULONGLONG> g_words;

HRESULT checkedEmit(ScContext *ctx)
{
    g_words.clear();
    const bool vector = scIsGeometry(ctx);
    for (EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
        const simhw::ShaderWord d = simhw::DecodeShaderWord(in->code, vector);
        const ULONG low = EU_OP_LOW(in->opcode);
        g_words.push_back(in->code);
        // A gradient set-up word becomes a copy of the gradient sample's word
        // that takes it over (rotated source 0), and decodes as that form.
        ULONG want = in->opcode;
        if (in->opcode == 0x80021FA0u || in->opcode == 0x80021FB0u)
            for (const EuInstr *t = in->next; t != nullptr; t = t->next)
                if (EU_OP_LOW(t->opcode) >= 0x1F00 && EU_OP_LOW(t->opcode) <= 0x1F7F) {
                    want = t->opcode;
                    break;
                }
        if (d.opcode != want && !(low >= 0x103E && low <= 0x1046))
            g_mismatches.push_back(simhw::DescribeShaderWord(d));
        if ((in->opcode & EU_OP_HAS_SRC0) && !(in->opcode & EU_OP_INLINE_SRC0) &&
            in->src[0].kind == EU_KIND_CONST && d.src0File != 3)
            g_mismatches.push_back("constant source 0: " + simhw::DescribeShaderWord(d));
    }
    return g_scDefaultPasses.emitCode(ctx);
}

ScPassTable checkedPasses()
{
    ScPassTable t = g_scDefaultPasses;
    t.emitCode = checkedEmit;
    return t;
}

struct Program {
    const char *name;
    std::vector<ULONG> tokens;
};

class CompileEncoded : public ::testing::TestWithParam<Program>
{
};

TEST_P(CompileEncoded, WordsDecodeToTheirLists)
{
    TestHeap::get().reset();
    g_mismatches.clear();
    ScOptions o = testOptions();
    const ScPassTable table = checkedPasses();
    ASSERT_EQ(compileExactCopy(GetParam().tokens, &o, table), S_OK);
    EXPECT_TRUE(g_mismatches.empty()) << g_mismatches.front();
    ASSERT_FALSE(g_words.empty());
    // The program ends in its end word.
    EXPECT_EQ(static_cast<ULONG>(g_words.back() >> 32), 0x003E0048u);
}

const Program kPrograms[] = {
    {"Vs20", D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov r0, c0")("add r1, r0, c1")("mul r1, r1, v0")(
                 "mov oPos, r1")("mov oD0, r0")
                 .end()},
    {"Ps20", D3D9Asm("ps_2_0")("mul r0, v0, c0")("add r0, r0, v1_bias")("mov oC0, r0").end()},
    {"Gs40", Sm4Asm("gs_4_0")("dcl_inputprimitive triangle")("dcl_outputtopology trianglestrip")(
                 "dcl_maxout 3")("dcl_input v[3][0].xyzw")("dcl_output o0.xyzw")("dcl_temps 2")(
                 "mov r0, v[0][0]")("add r1, r0, l(1.0, 2.0, 3.0, 4.0)")("mov o0, r1")("ret")
                 .end()},
    // Branches that always jump (ELSE, the loop's back branch) and the SM4
    // loop head that never does carry dummy sources that nothing defines.
    {"Vs30Else", D3D9Asm("vs_3_0")("mov r0, v0")("ifc_gt r0.x, c0.x")("mul r0, r0, c1")("else")(
                     "add r0, r0, c2")("endif")("mov o0, r0")
                     .end()},
    {"Vs40Loop", Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output o0.xyzw")("dcl_temps 3")("mov r0, v0")(
                     "mov r1.x, l(0)")("loop")("ige r2.x, r1.x, l(4)")("breakc_nz r2.x")(
                     "iadd r1.x, r1.x, l(1)")("add r0, r0, v0")("endloop")("mov o0, r0")("ret")
                     .end()},
    // Texture words: a projected sample and a kill, and an SM4 sample, load and query.
    {"Ps20Texture", D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x10000000, s0")("texkill t0")(
                        "texldp r0, t0, s0")("mul r0, r0, v0")("mov oC0, r0")
                        .end()},
    {"Ps40Sample",
     Sm4Asm("ps_4_0")("dcl_resource_texture2d (float,float,float,float) t0")("dcl_sampler s0, mode_default")(
         "dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")("dcl_temps 3")("sample r0, v1.xyxx, t0.xyzw, s0")(
         "ftoi r1, v1")("ld r2, r1.xyzw, t0.xyzw")("resinfo r1, l(0), t0.xyzw")("add r0, r0, r2")(
         "add r0, r0, r1")("discard_nz r0.w")("mov o0, r0")
         .end()},
    // Every sample form; a gradient sample takes over the words of its two
    // set-up words.
    {"Ps40EverySampleForm",
     Sm4Asm("ps_4_0")("dcl_resource_texture2d (float,float,float,float) t0")("dcl_sampler s0, mode_default")(
         "dcl_sampler s1, mode_comparison")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")("dcl_temps 4")(
         "sample r0, v1.xyxx, t0.xyzw, s0")("sample_b r1, v1.yxxx, t0.xyzw, s0, v1.z")(
         "sample_l r2, v1.xyxx, t0.xyzw, s0, v1.w")("add r0, r0, r1")("add r0, r0, r2")(
         "sample_d r1, v1.xyxx, t0.xyzw, s0, v1.zwzz, v1.wzww")("sample_c r2.x, v1.xyxx, t0.xxxx, s1, v1.z")(
         "sample_c_lz r3.x, v1.yxxx, t0.xxxx, s1, v1.w")("add r0, r0, r1")("add r0.x, r0.x, r2.x")(
         "add r0.y, r0.y, r3.x")("mov o0, r0")
         .end()},
    // Loads from the information buffer and a constant buffer by a register index.
    {"Gs40Buffers",
     Sm4Asm("gs_4_0")("dcl_constantbuffer cb0[8], dynamicIndexed")(
         "dcl_resource_texture2dms(4) (float,float,float,float) t0")("dcl_input v[1][0].xyzw")(
         "dcl_inputprimitive point")("dcl_outputtopology pointlist")("dcl_output o0.xyzw")("dcl_output o1.xyzw")(
         "dcl_maxout 1")("dcl_temps 1")("ftoi r0.x, v[0][0].x")("sample_pos o0, t0.xyzw, r0.x")(
         "mov o1, cb0[r0.x + 2]")("emit")("ret")
         .end()},
};

INSTANTIATE_TEST_SUITE_P(Programs, CompileEncoded, ::testing::ValuesIn(kPrograms),
                         [](const auto &i) { return std::string(i.param.name); });

// Every allocation of the compile fails in turn: the compile reports it, or
// (where a step only does without, as the allocator's spill costs do) emits
// the very words of the clean compile; every block is given back.
class CompileFaults : public ::testing::TestWithParam<Program>
{
};
TEST_P(CompileFaults, EveryAllocationFailureFailsTheCompile)
{
    TestHeap::get().reset();
    ScOptions o = testOptions();
    const ScPassTable table = checkedPasses();
    ASSERT_EQ(compileExactCopy(GetParam().tokens, &o, table), S_OK);
    const std::vector<ULONGLONG> clean = g_words;
    const ULONG total = TestHeap::get().allocations;
    for (ULONG k = 0; k < total; ++k) {
        TestHeap::get().reset();
        TestHeap::get().failAt = static_cast<LONG>(k);
        o = testOptions();
        g_words.clear();
        const HRESULT hr = compileExactCopy(GetParam().tokens, &o, table);
        if (hr == S_OK)
            EXPECT_EQ(g_words, clean) << "allocation " << k << " changed the code";
        else
            EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << k;
    }
    TestHeap::get().reset();
}
INSTANTIATE_TEST_SUITE_P(Programs, CompileFaults, ::testing::ValuesIn(kPrograms),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
