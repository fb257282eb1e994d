// Vertex variants built from compiled shaders run on the simulated shader
// unit: the base run's results stay, and each patch adds the effect the test
// computes (clip distances, point size, the z/w scale, the position copy);
// the driver constants refresh only the words whose value changed; a build
// that fails leaks nothing and leaves the context on variant 0.
#include "variant_fixture.h"

#include <cmath>

namespace
{

using vtest::Float;
using vtest::Shader;
using vtest::Variant;
using vtest::Word;

constexpr ULONG kUsageClip = 20;

using vtest::PositionShader;

float InputValue(ULONG lane, ULONG, ULONG c)
{
    return 0.25f * float(lane + 1) + float(c) - 1.5f;
}
bool Constants(ULONG reg, ULONG c, float *f)
{
    if (reg > 1)
        return false;
    *f = reg == 0 ? 1.5f - 0.5f * float(c) : 0.125f * float(c + 1);
    return true;
}
// The position the base shader computes.
float Position(ULONG lane, ULONG c)
{
    float m = 0, a = 0;
    Constants(0, c, &m);
    Constants(1, c, &a);
    return InputValue(lane, 0, c) * m + a;
}

class VertexVariant : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        ASSERT_EQ(shader.compile(PositionShader()), S_OK);
        variant = std::make_unique<Variant>(shader);
    }
    void TearDown() override
    {
        variant.reset();
        shader.rebase();
    }
    ::testing::AssertionResult Run(const ScShaderOutput &out, vtest::Lanes *into)
    {
        return vtest::RunWords(out.code, out.codeSize / 8, shader.ctx.get(), shader.ctx->inputs, InputValue,
                               Constants, into);
    }
    LONG PositionRegister() const { return vtest::OutputRegister(&shader.ctx->outputs, SC_USAGE_POSITION, 0); }
    // Builds the variant of the key and checks the base's position survives.
    void Build(ULONG keyWord0)
    {
        variant->vertexKey[0] = keyWord0;
        ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
        ASSERT_EQ(variant->build(shader), S_OK);
        EXPECT_EQ(shader.ctx->output, &variant->out);
        ASSERT_TRUE(Run(variant->out, &lanes));
        vtest::Lanes base;
        ASSERT_TRUE(Run(shader.base, &base));
        const LONG p = PositionRegister();
        ASSERT_GE(p, 0);
        for (ULONG l = 0; l < 4; ++l)
            for (ULONG c = 0; c < 4; ++c) {
                ASSERT_FLOAT_EQ(Float(base.lane[l].temp[p + c]), Position(l, c));
                if (!(keyWord0 & 0xC00)) {
                    EXPECT_EQ(lanes.lane[l].temp[p + c], base.lane[l].temp[p + c]);
                }
            }
    }
    Shader shader;
    std::unique_ptr<Variant> variant;
    vtest::Lanes lanes;
};

float Distance(const float *plane, ULONG lane)
{
    // The flag word seeds the sum.
    float d = plane[0];
    for (ULONG c = 0; c < 4; ++c)
        d += plane[1 + c] * Position(lane, c);
    return d;
}

TEST_F(VertexVariant, TwoClipPlanesShareOneSlotAndRefreshOnlyTheirWords)
{
    const float p0[5] = {0, 1.0f, 2.0f, -1.0f, 0.5f}, p1[5] = {0, -0.5f, 0.25f, 1.0f, 2.0f};
    std::memcpy(variant->planes[0], p0, sizeof(p0));
    std::memcpy(variant->planes[2], p1, sizeof(p1));
    const ULONG baseWords = shader.base.codeSize / 8;
    Build(0x100 | 0x1 | 0x4);
    EXPECT_EQ(variant->words(), baseWords + 28);
    EXPECT_EQ(variant->out.clipOutputsAdded, 1u);
    ASSERT_EQ(variant->out.driverConstCount, 2u);
    EXPECT_EQ(variant->out.driverConsts[0].kind, SC_DC_CLIP_PLANE(0));
    EXPECT_EQ(variant->out.driverConsts[1].kind, SC_DC_CLIP_PLANE(2));

    // Both distances in components 0 and 1 of one usage-20 slot.
    const ScOutputDeclBlock &out = *scOutputOutputBlock(&variant->out, SC_KIND_VERTEX);
    ULONG slot = 0, comp = 0;
    ASSERT_TRUE(scFindDeclByUsage(&out, &slot, &comp, kUsageClip, 0));
    EXPECT_EQ(comp, 0u);
    ULONG slot2 = 0, comp2 = 0;
    ASSERT_TRUE(scFindDeclByUsage(&out, &slot2, &comp2, kUsageClip, 2));
    EXPECT_EQ(slot2, slot);
    EXPECT_EQ(comp2, 1u);
    const LONG d0 = out.slots[slot]->c[0].hwNumber, d2 = out.slots[slot]->c[1].hwNumber;
    for (ULONG l = 0; l < 4; ++l) {
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[d0]), Distance(p0, l));
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[d2]), Distance(p1, l));
    }

    // The first draw finds the planes in place; moving one rewrites its words only.
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 0u);
    std::vector<ULONG> before(variant->out.code, variant->out.code + 2 * variant->words());
    variant->planes[2][3] = -4.0f;
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 1u);
    const ScDriverConstant &moved = variant->out.driverConsts[1];
    for (ULONG i = 0; i < variant->words(); ++i) {
        const bool inMoved = i >= moved.codeIndex && i < moved.codeIndex + moved.count;
        EXPECT_EQ(variant->out.code[2 * i + 1], before[2 * i + 1]) << "high words stay, word " << i;
        if (!inMoved) {
            EXPECT_EQ(variant->out.code[2 * i], before[2 * i]) << "word " << i;
        }
    }
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 0u);
    ASSERT_TRUE(Run(variant->out, &lanes));
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[d2]), Distance(variant->planes[2], l));
}

// With subroutines after the main program its end word becomes a branch to
// the code the handlers append, and the program still computes the distance.
TEST_F(VertexVariant, SubroutinesTurnTheEndWordIntoABranch)
{
    const ULONG n = shader.base.codeSize / 8;
    shader.ctx->functionCount = 2;
    shader.ctx->mainEndWord = n - 1;
    variant->planes[0][2] = 1.0f;
    Build(0x101);
    shader.ctx->functionCount = 1;
    ASSERT_EQ(variant->words(), n + 14 + 1);
    const EuWord branch = variant->word(n - 1);
    EXPECT_EQ(cilMatchOpcodePattern(euWordNumber(branch)), EU_B);
    EXPECT_EQ(euBranchOffset(branch), 1u);
    const ScOutputDeclBlock &out = *scOutputOutputBlock(&variant->out, SC_KIND_VERTEX);
    const LONG d = vtest::OutputRegister(&out, kUsageClip, 0);
    ASSERT_GE(d, 0);
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[d]), Distance(variant->planes[0], l));
}

TEST_F(VertexVariant, TheFifthPlaneOpensASecondSlot)
{
    for (ULONG i = 0; i < 5; ++i)
        variant->planes[i][1 + i % 4] = float(i + 1);
    Build(0x100 | 0x1F);
    const ScOutputDeclBlock &out = *scOutputOutputBlock(&variant->out, SC_KIND_VERTEX);
    ULONG first = 0, c = 0, fifth = 0, c5 = 0;
    ASSERT_TRUE(scFindDeclByUsage(&out, &first, &c, kUsageClip, 0));
    ASSERT_TRUE(scFindDeclByUsage(&out, &fifth, &c5, kUsageClip, 4));
    EXPECT_NE(fifth, first);
    EXPECT_EQ(c5, 0u);
    for (ULONG i = 0; i < 5; ++i) {
        ULONG s = 0, k = 0;
        ASSERT_TRUE(scFindDeclByUsage(&out, &s, &k, kUsageClip, i));
        for (ULONG l = 0; l < 4; ++l)
            EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out.slots[s]->c[k].hwNumber]), Distance(variant->planes[i], l))
                << "plane " << i;
    }
    EXPECT_EQ(variant->out.outputSize, shader.base.outputSize + 2) << "the first four planes share one new slot";
}

TEST_F(VertexVariant, PointSizeZeroDrawsAsOne)
{
    variant->pointSize = 0.0f;
    Build(0x40);
    const ScOutputDeclBlock &out = *scOutputOutputBlock(&variant->out, SC_KIND_VERTEX);
    ASSERT_EQ(out.pointSizePresent, 1);
    const LONG reg = out.slots[out.pointSizeSlot]->c[0].hwNumber;
    EXPECT_EQ(out.slots[out.pointSizeSlot]->c[0].usage, SC_USAGE_POINT_SIZE);
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_EQ(Float(lanes.lane[l].temp[reg]), 1.0f);
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 0u) << "0.0 stays 1.0";
    variant->pointSize = 3.5f;
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 1u);
    ASSERT_TRUE(Run(variant->out, &lanes));
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_EQ(Float(lanes.lane[l].temp[reg]), 3.5f);
}

TEST_F(VertexVariant, ZOverWAndPositionCopy)
{
    Build(0x400 | 0x800);
    const LONG p = PositionRegister();
    for (ULONG l = 0; l < 4; ++l) {
        const float z = Position(l, 2), w = Position(l, 3);
        // Just below 1 where z >= w, just above where not.
        const float scale = Float(z >= w ? 0x3F7FFF58u : 0x3F800054u);
        EXPECT_EQ(Float(lanes.lane[l].temp[p + 2]), z * scale) << "lane " << l;
        EXPECT_EQ(Float(lanes.lane[l].temp[p + 3]), w);
        EXPECT_EQ(Float(lanes.lane[l].temp[p + 1]), Position(l, 1));
        // The copy passes x through its source modifier (the unit's negation).
        EXPECT_EQ(Float(lanes.lane[l].temp[p]), -Position(l, 0));
    }
}

// ---- Faults ----------------------------------------------------------------------
TEST_F(VertexVariant, AShortEstimateFailsInsideTheBuffer)
{
    variant->planes[0][1] = 1.0f;
    variant->vertexKey[0] = 0x101;
    ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
    shader.ctx->instructionBound = shader.base.codeSize / 8 + 5;
    const size_t live = TestHeap::get().live.size();
    EXPECT_EQ(variant->build(shader), E_FAIL);
    EXPECT_EQ(TestHeap::get().live.size(), live);
    EXPECT_EQ(variant->out.code, nullptr);
    EXPECT_EQ(shader.ctx->output, &shader.base);
    EXPECT_EQ(shader.ctx->outputs.slots[0], scOutputOutputBlock(&shader.base, SC_KIND_VERTEX)->slots[0]);
}

TEST_F(VertexVariant, EveryAllocationFailureLeaksNothing)
{
    variant->planes[0][1] = 1.0f;
    variant->vertexKey[0] = 0x141;
    vtest::BuildThroughEveryAllocationFailure(shader, *variant, 50);
    shader.rebase();
}

TEST_F(VertexVariant, AnEmptyPoolAtEachTakeKeepsNoRecord)
{
    variant->planes[0][1] = 1.0f;
    variant->vertexKey[0] = 0x141;
    vtest::BuildThroughEveryEmptyPool(shader, *variant, 40, [](ScShaderOutput &) {});
    shader.rebase();
}

} // namespace

namespace
{

// ---- Vertex formats ---------------------------------------------------------------
struct FormatCase {
    const char *name;
    ULONG field;
    uint32_t raw[4];  // the words the fetch delivers
    float want[4];    // what the shader must see
};

void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

class VertexFormats : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(VertexFormats, ElementsConvertBeforeTheShader)
{
    const FormatCase &f = GetParam();
    TestHeap::get().reset();
    Shader s;
    ASSERT_EQ(s.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("mov oPos, v0")(
                            "mov oT0, v1")
                            .end()),
              S_OK);
    Variant v(s);
    v.vertexKey[15] = f.field << 16; // element 1
    ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
    EXPECT_EQ(s.ctx->patchMask, 1u << SC_VPATCH_FORMATS);
    ASSERT_EQ(v.build(s), S_OK);
    const ScIoSlot *in1 = s.ctx->inputs.slots[1];
    ASSERT_NE(in1, nullptr);
    auto input = [&](ULONG lane, ULONG slot, ULONG c) {
        return slot == 1 ? Float(f.raw[c]) : float(lane + c);
    };
    vtest::Lanes lanes;
    ASSERT_TRUE(vtest::RunWords(v.out.code, v.words(), s.ctx.get(), s.ctx->inputs, input, nullptr, &lanes));
    const LONG tex = vtest::OutputRegister(&s.ctx->outputs, SC_USAGE_TEXCOORD, 0);
    const LONG pos = vtest::OutputRegister(&s.ctx->outputs, SC_USAGE_POSITION, 0);
    ASSERT_GE(tex, 0);
    for (ULONG c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(Float(lanes.lane[2].temp[tex + c]), f.want[c]) << "component " << c;
        EXPECT_EQ(Float(lanes.lane[2].temp[pos + c]), float(2 + c)) << "element 0 is left alone";
    }
    s.rebase();
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, VertexFormats,
    ::testing::Values(
        FormatCase{"SignedBytes", 0x4, {Word(200), Word(5), Word(128), Word(127)}, {-56, 5, -128, 127}},
        FormatCase{"SignedShorts", 0x8, {Word(65535), Word(1), Word(32768), Word(32767)}, {-1, 1, -32768, 32767}},
        FormatCase{"Signed32Normalised", 0x10, {0x40000000u, 0x80000000u, 0, 0xC0000000u}, {0.5f, -1, 0, -0.5f}},
        FormatCase{"Unsigned32Normalised", 0x20, {0x80000000u, 0x40000000u, 0, 0xC0000000u}, {0.5f, 0.25f, 0, 0.75f}},
        FormatCase{"Fixed16_16", 0x40, {0x00018000u, 0xFFFF0000u, 0x00000000u, 0x00020000u}, {1.5f, -1, 0, 2}}),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

TEST(VertexFormatsNotBuilt, UnknownConversionsFailTheBuild)
{
    TestHeap::get().reset();
    Shader s;
    ASSERT_EQ(s.compile(PositionShader()), S_OK);
    for (ULONG field : {0x1u, 0x2u, 0x40u << 8}) {
        Variant v(s);
        v.vertexKey[15] = field;
        ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
        EXPECT_EQ(v.build(s), E_NOTIMPL) << field;
        EXPECT_EQ(v.out.code, nullptr);
    }
}

} // namespace
