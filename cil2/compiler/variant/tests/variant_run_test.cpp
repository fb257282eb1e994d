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

// The usage number the clip distance outputs are looked up by. The usage index beside it is the
// plane number, so plane 2 is found as usage 20, index 2, whichever component it was packed into.
constexpr ULONG kUsageClip = 20;

using vtest::PositionShader;

// The slot is ignored, so the value depends on lane and component alone. It runs from -1.25 (lane
// 0, x) to 2.5 (lane 3, w), in steps that floats hold exactly.
float InputValue(ULONG lane, ULONG, ULONG c)
{
    return 0.25f * float(lane + 1) + float(c) - 1.5f;
}
bool Constants(ULONG reg, ULONG c, float *f)
{
    // Returning false hands the lookup to the compile's own constant table, so registers above c1
    // must not be answered here.
    if (reg > 1)
        return false;
    *f = reg == 0 ? 1.5f - 0.5f * float(c) : 0.125f * float(c + 1);
    return true;
}
// The position the base shader computes.
float Position(ULONG lane, ULONG c)
{
    float m = 0, a = 0;
    // c0 is (1.5, 1, 0.5, 0) and c1 is (0.125, 0.25, 0.375, 0.5). Lane 0 therefore gets x = -1.25
    // * 1.5 + 0.125 = -1.75, y = 0, z = 0.75 and w = 0.5. As c0.w is zero, w is 0.5 on every lane.
    Constants(0, c, &m);
    Constants(1, c, &a);
    return InputValue(lane, 0, c) * m + a;
}

// Holds one compiled position shader and one variant of it. The variant keeps raw pointers into
// the shader (options, context, base output), so it is made after the compile and destroyed before
// the shader. A build moves the shared context onto the variant, and what is read through the
// context afterwards, such as the output registers, describes the variant.
class VertexVariant : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        ASSERT_EQ(shader.compile(PositionShader()), S_OK);
        // The constructor asks the context for the shader's kind to choose which state pointer to
        // fill, so the compile has to come first.
        variant = std::make_unique<Variant>(shader);
    }
    void TearDown() override
    {
        // A successful build leaves the context's output pointing into this variant, so the
        // context is put back on the base as soon as the variant is gone.
        variant.reset();
        shader.rebase();
    }
    ::testing::AssertionResult Run(const ScShaderOutput &out, vtest::Lanes *into)
    {
        // A machine word is two ULONGs, eight bytes, hence the division.
        return vtest::RunWords(out.code, out.codeSize / 8, shader.ctx.get(), shader.ctx->inputs, InputValue,
                               Constants, into);
    }
    // Read from the context, so after a build this is the variant's register. Build uses the same
    // number to read the base run, which holds only while patches leave the position where the
    // compile put it.
    LONG PositionRegister() const { return vtest::OutputRegister(&shader.ctx->outputs, SC_USAGE_POSITION, 0); }
    // Builds the variant of the key and checks the base's position survives.
    void Build(ULONG keyWord0)
    {
        variant->vertexKey[0] = keyWord0;
        // The key comes before the build because the build copies the state's key copies into the
        // variant record. An ASSERT in this helper returns from the helper only, so the calling
        // test still runs its next lines after a failure here.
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
                // The base run is checked against the arithmetic first, so that a mismatch in the
                // variant can be blamed on the patch and not on the shader or the simulator.
                ASSERT_FLOAT_EQ(Float(base.lane[l].temp[p + c]), Position(l, c));
                // The 0x400 and 0x800 patches change position components themselves, so their test
                // compares the position on its own. For other keys the raw words must match bit
                // for bit, without float tolerance.
                if (!(keyWord0 & 0xC00)) {
                    EXPECT_EQ(lanes.lane[l].temp[p + c], base.lane[l].temp[p + c]);
                }
            }
    }
    // Declared ahead of the variant, so that it is also destroyed after it if TearDown does not
    // run.
    Shader shader;
    std::unique_ptr<Variant> variant;
    // Registers left by the latest run of the variant; Build fills them, and tests run again after
    // changing a constant.
    vtest::Lanes lanes;
};

// The expected clip distance: word 0 of a plane plus the dot product of words 1 to 4 with the
// position. For lane 0, whose position is (-1.75, 0, 0.75, 0.5), the plane {0, 1, 2, -1, 0.5}
// gives -1.75 + 0 - 0.75 + 0.25 = -2.25.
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
    // Planes 0 and 2 leave a gap at 1, which tells the plane number apart from the position in the
    // descriptor list and from the component.
    std::memcpy(variant->planes[2], p1, sizeof(p1));
    const ULONG baseWords = shader.base.codeSize / 8;
    // Bit n of the key asks for plane n, so 0x1 | 0x4 picks planes 0 and 2. 0x100 goes along with
    // the plane bits in each key here that uses them.
    Build(0x100 | 0x1 | 0x4);
    // Each plane costs 14 words, so two add 28.
    EXPECT_EQ(variant->words(), baseWords + 28);
    // One output is added although there are two distances, because both fit in one slot.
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
    // Components are handed out in order of use: plane 2 is the second one enabled and lands in y,
    // not in z.
    EXPECT_EQ(comp2, 1u);
    const LONG d0 = out.slots[slot]->c[0].hwNumber, d2 = out.slots[slot]->c[1].hwNumber;
    for (ULONG l = 0; l < 4; ++l) {
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[d0]), Distance(p0, l));
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[d2]), Distance(p1, l));
    }

    // The first draw finds the planes in place; moving one rewrites its words only.
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 0u);
    // Taken after the refresh that changes nothing and before the plane moves, so any difference
    // found below comes from the next refresh.
    std::vector<ULONG> before(variant->out.code, variant->out.code + 2 * variant->words());
    // Word 3 is the z coefficient, since word 0 comes before x.
    variant->planes[2][3] = -4.0f;
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 1u);
    const ScDriverConstant &moved = variant->out.driverConsts[1];
    for (ULONG i = 0; i < variant->words(); ++i) {
        // codeIndex and count are in machine words, while code is indexed in ULONGs, two to a
        // word. The constants sit in the low halves, so a refresh may change code[2 * i] inside
        // this range and nothing else.
        const bool inMoved = i >= moved.codeIndex && i < moved.codeIndex + moved.count;
        EXPECT_EQ(variant->out.code[2 * i + 1], before[2 * i + 1]) << "high words stay, word " << i;
        if (!inMoved) {
            EXPECT_EQ(variant->out.code[2 * i], before[2 * i]) << "word " << i;
        }
    }
    // A second refresh with the same planes must find the new values already in place, otherwise
    // each draw would count as a change.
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
    // The shader has no real subroutine. The test sets the two context fields the build looks at,
    // and the end word is simply the base's last word, n - 1.
    shader.ctx->functionCount = 2;
    shader.ctx->mainEndWord = n - 1;
    variant->planes[0][2] = 1.0f;
    Build(0x101);
    // Put back before the assertions below, since a failing ASSERT would leave the test with the
    // count still changed.
    shader.ctx->functionCount = 1;
    // 14 words for the plane and one more, because the old end word's place is now taken by the
    // branch.
    ASSERT_EQ(variant->words(), n + 14 + 1);
    const EuWord branch = variant->word(n - 1);
    EXPECT_EQ(cilMatchOpcodePattern(euWordNumber(branch)), EU_B);
    // The offset counts from the branch itself: n - 1 + 1 = n, the first appended word.
    EXPECT_EQ(euBranchOffset(branch), 1u);
    const ScOutputDeclBlock &out = *scOutputOutputBlock(&variant->out, SC_KIND_VERTEX);
    const LONG d = vtest::OutputRegister(&out, kUsageClip, 0);
    ASSERT_GE(d, 0);
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[d]), Distance(variant->planes[0], l));
}

TEST_F(VertexVariant, TheFifthPlaneOpensASecondSlot)
{
    // Each plane picks a single component with its own factor: planes 0 to 3 give x, 2y, 3z and
    // 4w, and plane 4 comes back to x as 5x. On lane 0 planes 0 and 4 must give -1.75 and -8.75,
    // so swapped outputs or coefficients show.
    for (ULONG i = 0; i < 5; ++i)
        variant->planes[i][1 + i % 4] = float(i + 1);
    Build(0x100 | 0x1F);
    const ScOutputDeclBlock &out = *scOutputOutputBlock(&variant->out, SC_KIND_VERTEX);
    ULONG first = 0, c = 0, fifth = 0, c5 = 0;
    ASSERT_TRUE(scFindDeclByUsage(&out, &first, &c, kUsageClip, 0));
    ASSERT_TRUE(scFindDeclByUsage(&out, &fifth, &c5, kUsageClip, 4));
    EXPECT_NE(fifth, first);
    // A slot has four components, so the fifth distance starts again at x of the next one.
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
    // The refresh has to replace zero by one just as the build did. If it compared the raw 0.0
    // with the 1.0 in the code, it would report a change and write the zero.
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 0u) << "0.0 stays 1.0";
    variant->pointSize = 3.5f;
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 1u);
    ASSERT_TRUE(Run(variant->out, &lanes));
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_EQ(Float(lanes.lane[l].temp[reg]), 3.5f);
}

TEST_F(VertexVariant, ZOverWAndPositionCopy)
{
    // Both bits lie inside 0xC00, so Build checks the position of the base run only; the loop
    // below covers all four components of the variant's.
    Build(0x400 | 0x800);
    const LONG p = PositionRegister();
    for (ULONG l = 0; l < 4; ++l) {
        // With these inputs z is 0.75, 0.875, 1.0 and 1.125 over the lanes and w is 0.5, so the
        // scale used is the one just below 1, about 0.99999.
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
    // Set after the key, whose making produces the estimate. Five spare words are fewer than the
    // 14 a plane needs, so the build runs out of room partway through the patch.
    shader.ctx->instructionBound = shader.base.codeSize / 8 + 5;
    const size_t live = TestHeap::get().live.size();
    EXPECT_EQ(variant->build(shader), E_FAIL);
    EXPECT_EQ(TestHeap::get().live.size(), live);
    EXPECT_EQ(variant->out.code, nullptr);
    EXPECT_EQ(shader.ctx->output, &shader.base);
    // The slot pointers count too: a context left holding the failed variant's slots would point
    // at released records.
    EXPECT_EQ(shader.ctx->outputs.slots[0], scOutputOutputBlock(&shader.base, SC_KIND_VERTEX)->slots[0]);
}

TEST_F(VertexVariant, EveryAllocationFailureLeaksNothing)
{
    variant->planes[0][1] = 1.0f;
    // Plane 0 (0x101) together with the point size (0x40), so the failures fall in the work of
    // both patches. The limit of 50 only stops the loop if the build never succeeds.
    variant->vertexKey[0] = 0x141;
    vtest::BuildThroughEveryAllocationFailure(shader, *variant, 50);
    shader.rebase();
}

TEST_F(VertexVariant, AnEmptyPoolAtEachTakeKeepsNoRecord)
{
    variant->planes[0][1] = 1.0f;
    variant->vertexKey[0] = 0x141;
    vtest::BuildThroughEveryEmptyPool(shader, *variant, 40, [](ScShaderOutput &) {});
    // The helper has already released the variant that succeeded, yet the context still points at
    // it until this call.
    shader.rebase();
}

} // namespace

namespace
{

// ---- Vertex formats ---------------------------------------------------------------
struct FormatCase {
    // Becomes the suffix of the test name, so it must be unique and hold only letters and digits.
    const char *name;
    // The element's 16-bit half of a key word: the low bits choose a conversion, the high byte the
    // component moves.
    ULONG field;
    uint32_t raw[4];  // the words the fetch delivers
    float want[4];    // what the shader must see
};

// GoogleTest finds this by argument lookup and prints the name in failure messages in place of the
// struct's bytes.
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
    // v1 goes to oT0 untouched, so the texture coordinate shows exactly what the shader saw after
    // the conversion. v0 goes to oPos as a control that must not be converted.
    ASSERT_EQ(s.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("mov oPos, v0")(
                            "mov oT0, v1")
                            .end()),
              S_OK);
    Variant v(s);
    // From word 15 on, each key word holds two elements, the even one in the low half. The zero
    // low half leaves element 0 unconverted.
    v.vertexKey[15] = f.field << 16; // element 1
    ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
    EXPECT_EQ(s.ctx->patchMask, 1u << SC_VPATCH_FORMATS);
    ASSERT_EQ(v.build(s), S_OK);
    const ScIoSlot *in1 = s.ctx->inputs.slots[1];
    ASSERT_NE(in1, nullptr);
    auto input = [&](ULONG lane, ULONG slot, ULONG c) {
        // The raw bits travel as a float only because the input callback returns one; RunWords
        // turns them back into the same word.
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

// The top two bits of a field count the moves, bit 13 selects the fill half and bits 8 to 12 the
// group. Conversion runs first, then the moves. RotateAfterSignedBytes turns 255, 2, 130 into -1,
// 2, -126 and then shifts them to 2, -126, -1, with w kept. OneComponentFilledAfterIntegers shows
// why the order matters: a fill done first would have its 1.0 in w converted as an integer. The
// byte and short cases take floats, the 32-bit cases raw integers.
INSTANTIATE_TEST_SUITE_P(
    Conversions, VertexFormats,
    ::testing::Values(
        FormatCase{"SignedBytes", 0x4, {Word(200), Word(5), Word(128), Word(127)}, {-56, 5, -128, 127}},
        FormatCase{"SignedShorts", 0x8, {Word(65535), Word(1), Word(32768), Word(32767)}, {-1, 1, -32768, 32767}},
        FormatCase{"Signed32Normalised", 0x10, {0x40000000u, 0x80000000u, 0, 0xC0000000u}, {0.5f, -1, 0, -0.5f}},
        FormatCase{"Unsigned32Normalised", 0x20, {0x80000000u, 0x40000000u, 0, 0xC0000000u}, {0.5f, 0.25f, 0, 0.75f}},
        FormatCase{"Fixed16_16", 0x40, {0x00018000u, 0xFFFF0000u, 0x00000000u, 0x00020000u}, {1.5f, -1, 0, 2}},
        FormatCase{"UnsignedIntegers", 0x1, {200, 0, 65535, 0x80000000u}, {200, 0, 65535, 2147483648.0f}},
        FormatCase{"SignedIntegers", 0x2, {0xFFFFFF38u, 5, 0x80000000u, 7}, {-200, 5, -2147483648.0f, 7}},
        // moves: v = field >> 8, v / 64 of them, group v & 31, fill half at bit 13
        FormatCase{"BlueFirstColour", 2u << 14 | 0u << 8, {Word(1), Word(2), Word(3), Word(4)}, {3, 2, 1, 4}},
        FormatCase{"RotateAfterSignedBytes", 3u << 14 | 6u << 8 | 0x4, {Word(255), Word(2), Word(130), Word(9)},
                   {2, -126, -1, 9}},
        FormatCase{"FirstMoveOfAGroup", 1u << 14 | 3u << 8, {Word(1), Word(2), Word(3), Word(4)}, {4, 2, 3, 4}},
        FormatCase{"TwoComponentsFilled", 2u << 14 | 0x2000 | 1u << 8, {Word(1), Word(2), Word(3), Word(4)},
                   {1, 2, 0, 1}},
        FormatCase{"OneComponentFilledAfterIntegers", 3u << 14 | 0x2000 | 2u << 8 | 0x1, {7, 8, 9, 10},
                   {7, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

// Sixteen elements, each with the longest conversion and three moves: the
// key's estimate holds the whole prologue, and every element arrives
// converted and rotated.
TEST(VertexFormatsEstimate, EveryElementWithItsLongestRoutinesFits)
{
    TestHeap::get().reset();
    Shader s;
    // The shader sums all sixteen inputs, so a single element left out or converted wrongly
    // changes the position.
    ASSERT_EQ(s.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80010005, v1")("dcl 0x80020005, v2")(
                            "dcl 0x80030005, v3")("dcl 0x80040005, v4")("dcl 0x80050005, v5")("dcl 0x80060005, v6")(
                            "dcl 0x80070005, v7")("dcl 0x80080005, v8")("dcl 0x80090005, v9")("dcl 0x800A0005, v10")(
                            "dcl 0x800B0005, v11")("dcl 0x800C0005, v12")("dcl 0x800D0005, v13")(
                            "dcl 0x800E0005, v14")("dcl 0x800F0005, v15")("add r0, v0, v1")("add r0, r0, v2")(
                            "add r0, r0, v3")("add r0, r0, v4")("add r0, r0, v5")("add r0, r0, v6")(
                            "add r0, r0, v7")("add r0, r0, v8")("add r0, r0, v9")("add r0, r0, v10")(
                            "add r0, r0, v11")("add r0, r0, v12")("add r0, r0, v13")("add r0, r0, v14")(
                            "add r0, r0, v15")("mov oPos, r0")
                            .end()),
              S_OK);
    Variant v(s);
    const ULONG field = 3u << 14 | 6u << 8 | 0x4; // signed bytes, then x, y, z = y, z, x
    // Eight words with two elements each cover all sixteen, from word 15 to word 22.
    for (ULONG w = 15; w < 23; ++w)
        v.vertexKey[w] = field | field << 16;
    ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
    ASSERT_EQ(v.build(s), S_OK);
    const float raw[4] = {255, 2, 130, 9}, converted[4] = {2, -126, -1, 9};
    auto input = [&](ULONG, ULONG, ULONG c) { return raw[c]; };
    vtest::Lanes lanes;
    ASSERT_TRUE(vtest::RunWords(v.out.code, v.words(), s.ctx.get(), s.ctx->inputs, input, nullptr, &lanes));
    const LONG pos = vtest::OutputRegister(&s.ctx->outputs, SC_USAGE_POSITION, 0);
    ASSERT_GE(pos, 0);
    // Every element delivers the same raw values, so the sum is 16 times one converted element:
    // 32, -2016, -16, 144.
    for (ULONG c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(Float(lanes.lane[0].temp[pos + c]), 16 * converted[c]) << "component " << c;
    s.rebase();
}

TEST(VertexFormatsUnknown, AMoveGroupTheTableLacksFailsTheBuild)
{
    TestHeap::get().reset();
    Shader s;
    ASSERT_EQ(s.compile(PositionShader()), S_OK);
    // a group index past the table, and more moves than the group holds
    for (ULONG field : {1u << 14 | 31u << 8, 1u << 14 | 0x2000u | 9u << 8, 3u << 14 | 0u << 8}) {
        // A new variant per field on the same shader, which works because a failed build leaves
        // the context on the base.
        Variant v(s);
        v.vertexKey[15] = field;
        // The key is still accepted; it is the build that looks up the move group and refuses it.
        ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
        EXPECT_EQ(v.build(s), E_FAIL) << field;
        EXPECT_EQ(v.out.code, nullptr);
    }
}

} // namespace

namespace
{

// ---- Vertex precompute ------------------------------------------------------------
// A pixel shader whose texture coordinate 0 the vertex variant computes: the
// captured instructions, last first, of
//   add r1, t0, v0.yxwz;  mul r2, r1, l(0.25, 0.5, 2, -1);  mad r0, r2, c2, -c3
// with c2 placed by the pixel compile and c3 a draw-time constant.
class VertexPrecompute : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        ASSERT_EQ(vs.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("mov oPos, v0")(
                                 "mov oT0, v1")("add oD0, v0, c0")
                                 .end()),
                  S_OK);
        // Set before the compile, which receives the options by pointer.
        ps.options.psFloatConstCount = 32;
        ASSERT_EQ(ps.compile(D3D9Asm("ps_2_0")("def c2, 0.5, 2.0, -1.0, 3.0")("dcl 0x0, t0")("dcl 0x0, v0")(
                                 "mul r0, t0, c2")("add r0, r0, v0")("mov oC0, r0")
                                 .end()),
                  S_OK);
        // The captured operands name pixel inputs by slot, so the slots are looked up in the
        // compile's result and not assumed.
        ULONG t0 = 0, v0 = 0, comp = 0;
        ASSERT_TRUE(scFindDeclByUsage(&ps.ctx->inputs, &t0, &comp, SC_USAGE_TEXCOORD, 0));
        ASSERT_TRUE(scFindDeclByUsage(&ps.ctx->inputs, &v0, &comp, SC_USAGE_COLOR, 0));
        // Builds one source operand. Swizzle letters become component numbers, so "yxwz" is stored
        // as 1, 0, 3, 2.
        auto op = [](USHORT type, USHORT reg, USHORT slot, UCHAR mod, const char *sw) {
            ScCapturedOperand o{};
            o.type = type;
            o.reg = reg;
            o.slot = slot;
            o.modifier = mod;
            for (int c = 0; c < 4; ++c)
                o.swizzle[c] = UCHAR(std::string("xyzw").find(sw[c]));
            return o;
        };
        ScIndexEntry &e = table[0];
        e.words[0] = 1;
        e.words[1] = 3;
        // The mad comes first because the list runs backwards from the result: it reads r2, which
        // the next entry writes, and that one reads r1 from the last. Modifier 1 on c3 is the
        // negation.
        e.instrs[0] = {
            4,
            0xF,
            3,
            IL_REG_TEMP,
            0,
            {op(IL_REG_TEMP, 2, 0, 0, "xyzw"), op(IL_REG_CONST, 2, 0, 0, "xyzw"), op(IL_REG_CONST, 3, 0, 1, "xyzw")}};
        ScCapturedOperand imm = op(IL_REG_IMMEDIATE32, 0, 0, 0, "xyzw");
        const float immediates[4] = {0.25f, 0.5f, 2.0f, -1.0f};
        for (int c = 0; c < 4; ++c)
            imm.imm[c] = Word(immediates[c]);
        e.instrs[1] = {5, 0xF, 2, IL_REG_TEMP, 2, {op(IL_REG_TEMP, 1, 0, 0, "xyzw"), imm, {}}};
        e.instrs[2] = {
            2, 0xF,
            2, IL_REG_TEMP,
            1, {op(IL_REG_ADDR, 0, USHORT(t0), 0, "xyzw"), op(IL_REG_INPUT, 0, USHORT(v0), 0, "yxwz"), {}}};
        // The context only borrows the table and the links, which are members of this fixture.
        // TearDown takes them out again before the shaders release their contexts.
        ps.ctx->indexTableA = table;
        ps.ctx->indexCountA = 1;
        links[1].flags = SC_LINK_ANY_USAGE;
        links[1].usageIndex = 0;
        savedLinks = ps.ctx->inputLinks;
        savedLinkCount = ps.ctx->inputLinkCount;
        ps.ctx->inputLinks = links;
        ps.ctx->inputLinkCount = 2;
        // The array is flat, four floats to a register, so c3 starts at index 12 and holds 0.125,
        // 0.25, 0.375, 0.5.
        for (int c = 0; c < 4; ++c)
            pixelConstants[4 * 3 + c] = 0.125f * float(c + 1);
    }
    void TearDown() override
    {
        ps.ctx->indexTableA = nullptr;
        ps.ctx->indexCountA = 0;
        ps.ctx->inputLinks = savedLinks;
        ps.ctx->inputLinkCount = savedLinkCount;
        // The test's variant was a local and is already gone, so the context is moved off it here.
        vs.rebase();
    }
    // The colour output saturates: its inputs stay inside [0, 1].
    static float VsInput(ULONG lane, ULONG slot, ULONG c)
    {
        // The largest colour is lane 3, w: 0.5625 plus 0.4 from c0 gives 0.9625, so saturation
        // never changes a value.
        return slot == 0 ? 0.125f * float(lane) + 0.0625f * float(c)
                         : 0.5f * float(lane) + 1.0f - 0.25f * float(c);
    }
    static bool VsConstant(ULONG reg, ULONG c, float *f)
    {
        *f = reg == 0 ? 0.1f * float(c + 1) : 0.0f;
        return reg == 0;
    }
    // The coordinate the pixel shader would have computed, per lane.
    float Coordinate(ULONG lane, ULONG c) const
    {
        static const char yxwz[4] = {1, 0, 3, 2};
        float c0 = 0;
        // The colour is v0 + c0 from the vertex shader, and the swizzle applies to that sum. Both
        // terms therefore take the swizzled component, while the texture coordinate keeps its own.
        VsConstant(0, ULONG(yxwz[c]), &c0);
        const float t = VsInput(lane, 1, c),
                    d = std::fmin(std::fmax(VsInput(lane, 0, ULONG(yxwz[c])) + c0, 0.0f), 1.0f);
        const float immediates[4] = {0.25f, 0.5f, 2.0f, -1.0f}, c2[4] = {0.5f, 2.0f, -1.0f, 3.0f};
        const float r2 = (t + d) * immediates[c];
        const float product = r2 * c2[c];
        // Lane 0, x: t is 1 and d is 0.0625 + 0.2 = 0.2625, so r2 = 1.2625 * 0.25 = 0.315625.
        // Times 0.5, less 0.125, that gives 0.0328125.
        return product + -pixelConstants[4 * 3 + c];
    }
    Shader vs, ps;
    ScIndexEntry table[SC_INDEX_ENTRIES] = {};
    ScInputLink links[2] = {};
    ScInputLink *savedLinks = nullptr;
    ULONG savedLinkCount = 0;
    float pixelConstants[4 * 16] = {};
};

TEST_F(VertexPrecompute, TheVertexVariantComputesTheCapturedCoordinate)
{
    Variant v(vs);
    v.state.otherContext = ps.ctx.get();
    v.state.pixelConstants = pixelConstants;
    ASSERT_EQ(scBuildVariantKey(&v.state, vs.ctx.get()), 1u);
    // The key words are all zero; this patch is called for by the instructions captured in the
    // pixel context.
    EXPECT_EQ(vs.ctx->patchMask, 1u << SC_VPATCH_PRECOMPUTE);
    EXPECT_EQ(vs.ctx->extraCount, 16u);
    ASSERT_EQ(v.build(vs), S_OK);
    const LONG out = vtest::OutputRegister(&vs.ctx->outputs, SC_USAGE_TEXCOORD, 12);
    ASSERT_GE(out, 0);
    EXPECT_EQ(links[1].usageIndex, 12u) << "the pixel shader reads the new output";
    EXPECT_EQ(links[0].usageIndex, 0u);
    // c3 is the draw's: one descriptor per component, refreshed before the first draw.
    ASSERT_EQ(v.out.driverConstCount, 4u);
    for (ULONG c = 0; c < 4; ++c) {
        EXPECT_EQ(v.out.driverConsts[c].kind, SC_DC_PIXEL_CONSTANT);
        EXPECT_EQ(v.out.driverConsts[c].selector, 3u);
        EXPECT_EQ(v.out.driverConsts[c].option, c);
    }
    EXPECT_EQ(scFillInternalConstants(&v.state, &v.out), 1u);
    EXPECT_EQ(scFillInternalConstants(&v.state, &v.out), 0u);
    for (int round = 0; round < 2; ++round) {
        vtest::Lanes lanes;
        ASSERT_TRUE(vtest::RunWords(v.out.code, v.words(), vs.ctx.get(), vs.ctx->inputs, VsInput, VsConstant,
                                    &lanes));
        for (ULONG l = 0; l < 4; ++l)
            for (ULONG c = 0; c < 4; ++c)
                EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out + c]), Coordinate(l, c))
                    << "lane " << l << " c " << c;
        // Round 0 changes c3.y, so the refresh reports a change and round 1 runs with the new
        // value. Round 1 stores the same value again and must get 0.
        pixelConstants[4 * 3 + 1] = -8.0f;
        EXPECT_EQ(scFillInternalConstants(&v.state, &v.out), round == 0 ? 1u : 0u);
    }
}

TEST_F(VertexPrecompute, FailuresKeepNothing)
{
    Variant v(vs);
    v.state.otherContext = ps.ctx.get();
    v.state.pixelConstants = pixelConstants;
    vtest::BuildThroughEveryAllocationFailure(vs, v, 40);
    // The last build succeeded and left the context on the variant, while the next helper expects
    // it on the base after each failure.
    vs.rebase();
    // The callback runs before the helper releases the variant, the only time its outputs can be
    // inspected.
    vtest::BuildThroughEveryEmptyPool(vs, v, 20, [](const ScShaderOutput &out) {
        EXPECT_GE(
            vtest::OutputRegister(scOutputOutputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_VERTEX),
                                  SC_USAGE_TEXCOORD, 12),
            0);
    });
    vs.rebase();
}

// Operations and operands no vertex word stands for fail the build.
TEST_F(VertexPrecompute, UnnamedOperationsAndOperandsFail)
{
    const ScIndexEntry kept = table[0];
    for (int fault = 0; fault < 4; ++fault) {
        // Each round starts from the intact table, so exactly one fault is present at a time.
        table[0] = kept;
        switch (fault) {
        case 0:
            table[0].instrs[1].opcode = 6; // RCP
            break;
        case 1:
            table[0].instrs[2].src[0].type = IL_REG_MISCTYPE;
            break;
        case 2:
            table[0].instrs[0].src[2].modifier = 11; // |c3| as the added source
            break;
        default:
            // The captured instructions write temporaries 0, 1 and 2 only, so a read of 7 has no
            // value to stand for it.
            table[0].instrs[0].src[0].reg = 7; // a temporary nothing wrote
            break;
        }
        Variant v(vs);
        v.state.otherContext = ps.ctx.get();
        v.state.pixelConstants = pixelConstants;
        ASSERT_EQ(scBuildVariantKey(&v.state, vs.ctx.get()), 1u);
        EXPECT_EQ(v.build(vs), E_FAIL) << "fault " << fault;
        EXPECT_EQ(v.out.code, nullptr);
        // The next round builds on the same shader and depends on this.
        EXPECT_EQ(vs.ctx->output, &vs.base);
    }
}

} // namespace
