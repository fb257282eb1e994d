// A pixel shader's fetch coordinate captured by its own compile, computed by
// the vertex variant: the vertex words give, per vertex, the coordinate the
// pixel program computes from the values the vertex shader passes on.
#include "variant_fixture.h"

#include <cmath>

namespace
{

using vtest::Float;
using vtest::Shader;
using vtest::Variant;
using vtest::Word;

float CaptureVsInput(ULONG lane, ULONG slot, ULONG c)
{
    return slot == 0 ? 0.125f * float(lane) + 0.0625f * float(c) : 0.5f * float(lane) - 0.75f + 0.25f * float(c);
}
bool CaptureVsConstant(ULONG reg, ULONG c, float *f)
{
    *f = reg == 0 ? 0.05f * float(c + 1) : 0.0f;
    return reg == 0;
}

// The vertex shader passes v1 as t0 and saturate(v0 + c0) as the colour; the
// pixel shader computes its fetch coordinate r2 by the two lines given.
void CompilePair(Shader *vs, Shader *ps, const char *first, const char *second)
{
    ASSERT_EQ(vs->compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("mov oPos, v0")(
                              "mov oT0, v1")("add oD0, v0, c0")
                              .end()),
              S_OK);
    ps->options.psFloatConstCount = 32;
    ps->options.psInputLimit = 16;
    ASSERT_EQ(ps->compile(D3D9Asm("ps_2_0")("def c2, 0.5, 2.0, -1.0, 3.0")("dcl 0x0, t0")("dcl 0x0, v0")(
                              "dcl 0x10000000, s0")(first)(second)("texld r0, r2, s0")("mov oC0, r0")
                              .end()),
              S_OK);
    ASSERT_EQ(ps->ctx->indexCountA, 1u) << "the compile captured the coordinate: " << first << "; " << second;
    ASSERT_NE(ps->ctx->indexTableA, nullptr);
}

TEST(CapturedCoordinate, TheVertexVariantComputesWhatThePixelProgramWould)
{
    TestHeap::get().reset();
    Shader vs, ps;
    CompilePair(&vs, &ps, "mad r1, t0, c2, -c3", "add r2, r1, v0.yxwz");
    if (HasFatalFailure())
        return;
    float pixelConstants[4 * 16] = {};
    for (int c = 0; c < 4; ++c)
        pixelConstants[4 * 3 + c] = 0.375f - 0.25f * float(c);

    Variant v(vs);
    v.state.otherContext = ps.ctx.get();
    v.state.pixelConstants = pixelConstants;
    ASSERT_EQ(scBuildVariantKey(&v.state, vs.ctx.get()), 1u);
    EXPECT_EQ(vs.ctx->patchMask, 1u << SC_VPATCH_PRECOMPUTE);
    ASSERT_EQ(v.build(vs), S_OK);
    EXPECT_EQ(scFillInternalConstants(&v.state, &v.out), 1u);
    const LONG out = vtest::OutputRegister(&vs.ctx->outputs, SC_USAGE_TEXCOORD, 12);
    ASSERT_GE(out, 0);
    vtest::Lanes lanes;
    ASSERT_TRUE(vtest::RunWords(v.out.code, v.words(), vs.ctx.get(), vs.ctx->inputs, CaptureVsInput,
                                CaptureVsConstant, &lanes));
    // The 2D fetch reads x and y: t0 * c2 - c3 + v0.yx, with t0 = v1 and the
    // colour v0 = saturate(v0 + c0) as the vertex shader writes them.
    const float c2[2] = {0.5f, 2.0f};
    for (ULONG l = 0; l < 4; ++l)
        for (ULONG c = 0; c < 2; ++c) {
            float c0 = 0;
            CaptureVsConstant(0, 1 - c, &c0);
            const float colour = std::fmin(std::fmax(CaptureVsInput(l, 0, 1 - c) + c0, 0.0f), 1.0f);
            const float expected = CaptureVsInput(l, 1, c) * c2[c] - pixelConstants[4 * 3 + c] + colour;
            EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out + c]), expected) << "lane " << l << " c " << c;
        }
    vs.rebase();
}


// Other shapes the capture keeps: a product with a constant, a constant moved
// into a temporary and added, a negated interpolated value; each computed by
// the vertex variant as the pixel program would.
TEST(CapturedCoordinate, EachCapturedShapeIsComputedPerVertex)
{
    struct Case {
        const char *lines[2];
        float (*expected)(float t, float colour, ULONG c);
    } cases[] = {
        {{"mul r2, t0, c2", "mov r3, r2"}, [](float t, float, ULONG c) { return t * (c == 0 ? 0.5f : 2.0f); }},
        {{"mov r1, c2", "add r2, r1, t0"}, [](float t, float, ULONG c) { return t + (c == 0 ? 0.5f : 2.0f); }},
        {{"add r2, -t0, v0", "mov r3, r2"}, [](float t, float colour, ULONG) { return colour - t; }},
    };
    for (const Case &k : cases) {
        TestHeap::get().reset();
        Shader vs, ps;
        CompilePair(&vs, &ps, k.lines[0], k.lines[1]);
        if (HasFatalFailure())
            return;
        float pixelConstants[4 * 16] = {};
        Variant v(vs);
        v.state.otherContext = ps.ctx.get();
        v.state.pixelConstants = pixelConstants;
        ASSERT_EQ(scBuildVariantKey(&v.state, vs.ctx.get()), 1u);
        ASSERT_EQ(v.build(vs), S_OK) << k.lines[0];
        scFillInternalConstants(&v.state, &v.out);
        const LONG out = vtest::OutputRegister(&vs.ctx->outputs, SC_USAGE_TEXCOORD, 12);
        ASSERT_GE(out, 0);
        vtest::Lanes lanes;
        ASSERT_TRUE(vtest::RunWords(v.out.code, v.words(), vs.ctx.get(), vs.ctx->inputs, CaptureVsInput,
                                    CaptureVsConstant, &lanes));
        for (ULONG l = 0; l < 4; ++l)
            for (ULONG c = 0; c < 2; ++c) {
                float c0 = 0;
                CaptureVsConstant(0, c, &c0);
                const float colour = std::fmin(std::fmax(CaptureVsInput(l, 0, c) + c0, 0.0f), 1.0f);
                EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out + c]), k.expected(CaptureVsInput(l, 1, c), colour, c))
                    << k.lines[0] << "; " << k.lines[1] << " lane " << l << " c " << c;
            }
        vs.rebase();
    }
}

} // namespace
