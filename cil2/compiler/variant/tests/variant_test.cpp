// The variant key, the patcher's services and the vertex handlers, on
// shaders compiled by scCompile: patched words run on the simulated shader
// unit against the base run plus the effect each test computes itself.
#include "variant_fixture.h"

#include "compiler/variant/routines.h"

#include <cmath>
#include <limits>

namespace
{

using vtest::Float;
using vtest::Shader;
using vtest::Variant;
using vtest::Word;

using vtest::PositionShader;

// Compiles to a pixel shader that only moves a constant to the output. The PixelMatchedNeedsNone
// case relies on it needing no patch at all when clientFlags is 1 and the key is zero.
std::vector<ULONG> ColourShader()
{
    return D3D9Asm("ps_2_0")("mov oC0, c0").end();
}

// ---- The key -------------------------------------------------------------------
struct KeyCase {
    const char *name;
    bool pixel;
    UCHAR clientFlags;
    // Words not listed here keep the value the fixture gave them, so a case names only the key
    // bits it is about.
    std::vector<std::pair<ULONG, ULONG>> words; // key word, value
    float planeOne[5];                          // plane 1 (plane 0 is (0, 1, 0, 0, 0))
    // Zero stands for "variant 0 serves": the test then expects a return of 0 and stops before
    // bound, extra count and copy are compared, so those fields mean nothing in such a case.
    ULONG mask;
    LONG boundExtra; // bound minus the instruction count; -1: four times it
    ULONG extra;
    ULONG copyWord0;
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class VariantKey : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(VariantKey, MaskBoundAndCopy)
{
    const KeyCase &k = GetParam();
    Shader s;
    ASSERT_EQ(s.compile(k.pixel ? ColourShader() : PositionShader()), S_OK);
    s.options.clientFlags = k.clientFlags;
    Variant v(s);
    ULONG *key = k.pixel ? v.pixelKey : v.vertexKey;
    for (auto [w, value] : k.words)
        key[w] = value;
    // Word 0 of a plane is its flag, so index 2 is the second of the four coefficients. Plane 0 is
    // therefore nonzero, and only plane 1 decides whether a case that enables both keeps one or
    // two planes.
    v.planes[0][2] = 1.0f;
    std::memcpy(v.planes[1], k.planeOne, sizeof(k.planeOne));
    const ULONG count = s.ctx->encodeTables.instructionCount;
    // A recognisable value that no case expects as its mask, so that a write on the path returning
    // 0 shows up.
    s.ctx->patchMask = 0xDEAD;
    const ULONG wants = k.mask != 0 ? 1 : 0;
    ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), wants);
    if (k.mask == 0) {
        EXPECT_EQ(s.ctx->patchMask, 0xDEADu) << "a key without a variant leaves the results";
        return;
    }
    EXPECT_EQ(s.ctx->patchMask, k.mask);
    // A replicated variant (-1) holds k copies of every word.
    EXPECT_EQ(s.ctx->instructionBound,
              k.boundExtra < 0 ? count * scReplicationFactor(s.ctx.get()) : count + ULONG(k.boundExtra));
    // The number of driver constants the variant needs: one for each clip plane that is kept and
    // one for the point size.
    EXPECT_EQ(s.ctx->extraCount, k.extra);
    // The copy shows the masking, not just the copying: with plane 1 all zero, key word 0x103
    // comes back as 0x101.
    EXPECT_EQ((k.pixel ? v.state.pixelKeyCopy : v.state.vertexKeyCopy)[0], k.copyWord0);
}

// NaN compares unequal to zero, so a plane holding one is not an all-zero plane and has to stay in
// the key.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Vertex bits 0 to 5 enable planes and bit 8 must be set for them to count, so 0x3 alone gives no
// variant. Each kept plane adds the 14 words of its routine: 14 for one, 28 for two. In the last
// case mask 0x2440 is bits 6, 10 and 13, and its 16 extra words are the 6 of the point size
// routine, the 9 of the position routine and one more. The last argument turns the case name into
// the test name, so names must be unique and alphanumeric, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantKey,
    ::testing::Values(
        KeyCase{"PixelMatchedNeedsNone", true, 1, {}, {}, 0, 0, 0, 0},
        KeyCase{"PixelAlwaysRemapsWithoutReplication", true, 0, {}, {}, 0x2, 99, 0, 0},
        KeyCase{"ReplicatedIsBit23AndKTimes", true, 1, {{0, 0x40000000}}, {}, 0x800000, -1, 0, 0x40000000},
        KeyCase{"ColourRoutineNeedsBit2BelowModel4", true, 0, {{0, 0x2}}, {}, 0x2, 99, 0, 0},
        KeyCase{"ZeroPlaneDropped", false, 0, {{0, 0x103}}, {0, 0, 0, 0, 0}, 0x1, 14, 1, 0x101},
        KeyCase{"NanPlaneKept", false, 0, {{0, 0x103}}, {0, 0, kNan, 0, 0}, 0x3, 28, 2, 0x103},
        KeyCase{"PlanesNeedClippingOn", false, 0, {{0, 0x3}}, {}, 0, 0, 0, 0},
        KeyCase{"PointSizeAndPositionCopy", false, 0, {{0, 0xC40}}, {}, 0x2440, 16, 1, 0xC40}),
    [](const ::testing::TestParamInfo<KeyCase> &i) { return std::string(i.param.name); });

TEST(VariantKeyGeometry, PointExpansionBoundIs836)
{
    Shader s;
    ASSERT_EQ(s.compile(PositionShader()), S_OK);
    // The compiled vertex shader is passed off as a geometry shader of model 4.0: the kind sits in
    // the upper 16 bits of the version and the model in the lower. The key builder picks the
    // stage's key by this kind.
    s.ctx->version = (SC_KIND_GEOMETRY << 16) | 0x400;
    Variant v(s);
    v.geometryKey[3] = 0x1;
    // A value with no part in the patch mask, there to show that word 2 reaches the copy
    // unchanged.
    v.geometryKey[2] = 0x55;
    ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
    EXPECT_EQ(s.ctx->patchMask, 0x1u);
    EXPECT_EQ(s.ctx->instructionBound, 836u);
    EXPECT_EQ(v.state.geometryKeyCopy[2], 0x55u);
    // The context was compiled as a vertex shader, so it gets that kind back before s is destroyed
    // at the end of the scope.
    s.ctx->version = (SC_KIND_VERTEX << 16) | 0x200;
}

TEST(VariantKeyMasking, UnreadSamplersShareOneKey)
{
    Shader s;
    ASSERT_EQ(s.compile(PositionShader()), S_OK);
    s.ctx->sampledResources[0] = 0x4; // the shader samples sampler 2 only
    Variant a(s), b(s);
    // Only bit 2 survives the masking by sampledResources: 0x14 and 0x24 both become 0x4. Without
    // it, two draws that look the same to the shader would each build a variant.
    a.vertexKey[7] = 0x4 | 0x10;
    b.vertexKey[7] = 0x4 | 0x20;
    ASSERT_EQ(scBuildVariantKey(&a.state, s.ctx.get()), 1u);
    EXPECT_EQ(s.ctx->patchMask, 1u << SC_VPATCH_DEGAMMA);
    ASSERT_EQ(scBuildVariantKey(&b.state, s.ctx.get()), 1u);
    // The whole copy is compared, not only word 7, because a difference in any word would make the
    // two keys distinct.
    EXPECT_EQ(0, std::memcmp(a.state.vertexKeyCopy, b.state.vertexKeyCopy, sizeof(a.state.vertexKeyCopy)));
    EXPECT_EQ(a.state.vertexKeyCopy[7], 0x4u);
    // Here masking leaves nothing: 0x20 & 0x4 is 0, so no patch is wanted.
    b.vertexKey[7] = 0x20;
    EXPECT_EQ(scBuildVariantKey(&b.state, s.ctx.get()), 0u) << "only unread samplers: variant 0";
}

// ---- Services ------------------------------------------------------------------
TEST(OpcodePattern, EveryRowNumberFindsARowWithItsNumber)
{
    for (ULONG r = 0; r < EU_MNEMONIC_COUNT; ++r) {
        const ULONG n = EU_OP_LOW(g_euMnemonics[r].opcode);
        // Only the low number is compared, so a match on another row with the same number also
        // passes.
        EXPECT_EQ(EU_OP_LOW(cilMatchOpcodePattern(n)), n) << g_euMnemonics[r].name;
    }
    // A number need not equal a row's own: 0x1F35 finds the row numbered 0x1F30, so the bits in
    // which they differ take no part in the match.
    EXPECT_EQ(cilMatchOpcodePattern(0x1F35), 0x80131F30u); // SAMP_G
    EXPECT_EQ(cilMatchOpcodePattern(0x0105), EU_FMAD_S);
    EXPECT_EQ(euOpcodeWordFromNumber(0x1F68), 0x80131F60u) << "SAMP_LOD is not in the replication list";
    EXPECT_EQ(euOpcodeWordFromNumber(0x00FF), EU_FMAD);
    // Zero is the answer for a number that has no opcode word.
    EXPECT_EQ(euOpcodeWordFromNumber(0x1E00), 0u);
}

TEST(RegisterRelocation, MovesTheRangeOnlyAndRefusesAliasing)
{
    EuWord w[3] = {euFmul(0, 3, 4), euMovImm(2, 0x3F800000), euFmov(4, 1)};
    // The range 0 to 3 includes both ends and 4 is added to each register in it. Each field is
    // judged by itself: in the first word destination 0 becomes 4 and source 3 becomes 7, while
    // source 4 stays.
    ASSERT_EQ(euRelocateRegisters(w, w + 3, 0, 3, 4, false), S_OK);
    EXPECT_EQ(euFieldReg(w[0], kEuDest, 8), 4u);
    EXPECT_EQ(euFieldReg(w[0], kEuSource0, 8), 7u);
    EXPECT_EQ(euFieldReg(w[0], kEuSource1, 8), 4u) << "register 4 is outside the range";
    EXPECT_EQ(euFieldReg(w[1], kEuDest, 8), 6u);
    EXPECT_EQ(w[1].lo, 0x3F800000u) << "an immediate is no register";
    EXPECT_EQ(euFieldReg(w[2], kEuDest, 8), 4u);
    EXPECT_EQ(euFieldReg(w[2], kEuSource0, 8), 5u);
    // 250 + 8 is 258, which an 8-bit register field cannot hold; wrapped, it would name register
    // 2.
    EuWord high = euFmov(250, 1);
    EXPECT_EQ(euRelocateRegisters(&high, &high + 1, 240, 255, 8, false), E_FAIL);
    // With the last argument true, 60 + 4 = 64 is refused as well, although an 8-bit field could
    // hold it.
    EuWord whole = euFmov(60, 1);
    EXPECT_EQ(euRelocateRegisters(&whole, &whole + 1, 60, 60, 4, true), E_FAIL);
}

// The encoder's packing read through the named fields: every word of a
// compile decodes the same through the simulated unit's reading.
TEST(MachineWordFields, TheEncoderPacksTheNamedFields)
{
    Shader s;
    ASSERT_EQ(s.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x8000000A, v1")("mul r0, v0, c0")(
                            "mad r0, v1, c1, r0")("mov oPos, r0")("mov oD0, v1")
                            .end()),
              S_OK);
    // The code size is in bytes and a machine word is two ULONGs, hence the division by 8.
    const ULONG n = s.base.codeSize / 8;
    // Keeps the loop from passing without having compared anything.
    ASSERT_GT(n, 4u);
    for (ULONG i = 0; i < n; ++i) {
        const EuWord w{s.base.code[2 * i], s.base.code[2 * i + 1]};
        const simhw::ShaderWord d = simhw::DecodeShaderWord(uint64_t(w.lo) | uint64_t(w.hi) << 32, false);
        const ULONG number = euWordNumber(w);
        EXPECT_EQ(EU_OP_LOW(cilMatchOpcodePattern(number)), EU_OP_LOW(d.opcode)) << simhw::DescribeShaderWord(d);
        EXPECT_EQ(euFieldReg(w, kEuDest, 8), d.dstIndex);
        EXPECT_EQ(euFieldClass(w, kEuDest), d.dstFile);
        // An inline operand carries its value in the word itself, so there is no register index or
        // class to compare.
        if (euNumberHasSource0(number) && !(d.opcode & simhw::kOpInline0)) {
            EXPECT_EQ(euFieldReg(w, kEuSource0, 8), d.src0Index);
            EXPECT_EQ(euFieldClass(w, kEuSource0), d.src0File);
        }
        if (euNumberHasSource1(number) && !(d.opcode & simhw::kOpInline1)) {
            EXPECT_EQ(euFieldReg(w, kEuSource1, 8), d.src1Index);
            EXPECT_EQ(euFieldClass(w, kEuSource1), d.src1File);
        }
        if (euNumberHasSource2(number)) {
            EXPECT_EQ(euSource2Reg(w, 8), d.src2Index);
            EXPECT_EQ(euSource2Class(w), d.src2File);
        }
    }
    const EuWord last{s.base.code[2 * n - 2], s.base.code[2 * n - 1]};
    EXPECT_EQ(last.hi, kEuEndWord.hi);
    EXPECT_EQ(last.lo, kEuEndWord.lo);
}

// The routine tables read as the instructions their readings name.
TEST(RoutineWords, TablesEqualTheInstructionsTheyName)
{
    auto same = [](EuWord a, EuWord b) { return a.lo == b.lo && a.hi == b.hi; };
    EXPECT_TRUE(same(kPointSizeRoutine[2], euFmov(0, 4)));
    EXPECT_TRUE(same(kPointSizeRoutine[5], euFmov(3, 4)));
    EXPECT_TRUE(same(kPointSizeRoutine[1], euNop(5)));
    EXPECT_TRUE(same(kClipPlaneRoutine[11], euFmov(5, 4)));
    EXPECT_TRUE(same(kPositionZwRoutine[0], euMovImm(0, 0)));
    EXPECT_TRUE(same(kPositionZwRoutine[8], euFmul(0, 0, 0)));
    for (const EuWord *routine : {kClipPlaneRoutine, kPointSizeRoutine, kPositionZwRoutine}) {
        // The arrays decay to pointers in the list, so their lengths have to be given by hand and
        // must follow any change to the tables.
        const ULONG n = routine == kClipPlaneRoutine ? 14 : routine == kPointSizeRoutine ? 6 : 9;
        for (ULONG i = 0; i < n; ++i) {
            const simhw::ShaderWord d =
                simhw::DecodeShaderWord(uint64_t(routine[i].lo) | uint64_t(routine[i].hi) << 32, false);
            EXPECT_NE(d.opcode, 0u) << "word " << i << " reads as no operation";
        }
    }
    const simhw::ShaderWord fmac = simhw::DecodeShaderWord(
        uint64_t(kClipPlaneRoutine[7].lo) | uint64_t(kClipPlaneRoutine[7].hi) << 32, false);
    EXPECT_STREQ(fmac.mnemonic, "FMAC");
    EXPECT_EQ(fmac.src0Index, 0u);
    EXPECT_EQ(fmac.src1Index, 7u);
    const simhw::ShaderWord mad = simhw::DecodeShaderWord(
        uint64_t(kClipPlaneRoutine[13].lo) | uint64_t(kClipPlaneRoutine[13].hi) << 32, false);
    EXPECT_STREQ(mad.mnemonic, "FMAD");
    EXPECT_EQ(mad.src2Index, 5u);
}

} // namespace

namespace
{

// Two branches pointing at each other: renaming 2 to 5 and then 5 to 8 in
// one handler moves each reference once; the marks clear for the next.
TEST(RelocationList, AReferenceMovesOncePerHandler)
{
    // The entries are pairs of branch index and target index: instruction 2 branches to 5 and 5
    // branches to 2. That is why relocCount is 2 for four entries.
    ULONG relocs[4] = {2, 5, 5, 2};
    ScDriverConstant desc{SC_DC_POINT_SIZE, 5, 1, 0, 0, 0};
    ScShaderOutput v{};
    v.driverConsts = &desc;
    v.driverConstCount = 1;
    ScPatchState ps{};
    ps.relocs = relocs;
    ps.relocCount = 2;
    ps.count = 12;
    // The first call turns the two 2s into marked 5s. The second moves only the unmarked 5s,
    // giving 5, 8, 8, 5, and takes the descriptor from 5 to 8. Without the marks all four entries
    // would end as 8.
    scRenameInstrIndex(&ps, 2, &v, 5);
    scRenameInstrIndex(&ps, 5, &v, 8);
    // The mark shares the word with the index, so it has to be masked off before comparing.
    EXPECT_EQ(relocs[0] & SC_RELOC_INDEX_MASK, 5u);
    EXPECT_EQ(relocs[1] & SC_RELOC_INDEX_MASK, 8u);
    EXPECT_EQ(relocs[2] & SC_RELOC_INDEX_MASK, 8u);
    EXPECT_EQ(relocs[3] & SC_RELOC_INDEX_MASK, 5u);
    EXPECT_EQ(desc.codeIndex, 8u);
    scClearMoveMarks(&ps, &v);
    EXPECT_EQ(desc.changed, 0u);
    scRenameInstrIndex(&ps, 8, &v, 9);
    EXPECT_EQ(relocs[1] & SC_RELOC_INDEX_MASK, 9u) << "marks cleared: the next handler moves it again";
    EXPECT_EQ(desc.codeIndex, 9u);

    // Offsets land in the branch words; one past 18 bits fails.
    EuWord code[12] = {};
    for (EuWord &w : code)
        w = kEuBranchTemplate;
    // Overwriting the whole entries also drops the marks left by the last rename. An offset is
    // target minus branch, counted in instructions: 11 - 1 = 10, and 0 - 10 = -10.
    relocs[0] = 1;
    relocs[1] = 11;
    relocs[2] = 10;
    relocs[3] = 0;
    ASSERT_EQ(scApplyRelocations(code, &ps), S_OK);
    EXPECT_EQ(euBranchOffset(code[1]), 10u);
    EXPECT_EQ(euBranchOffset(code[10]), 0x3FFFFu - 9u) << "-10 modulo 2^18";
    // The low 17 bits of the high word take part of the offset; the opcode and the rest above them
    // must survive the patching.
    EXPECT_EQ(code[1].hi & ~0x1FFFFu, kEuBranchTemplate.hi & ~0x1FFFFu) << "other bits stay";
    // The code is made longer than the target index, so the failure comes from the offset and not
    // from a target outside the code. A signed 18-bit field ends at 0x1FFFF, and 0x20000 is the
    // first value past it.
    ps.count = 0x30000;
    std::vector<EuWord> big(ps.count, kEuBranchTemplate);
    relocs[0] = 0;
    relocs[1] = 0x20000;
    EXPECT_EQ(scApplyRelocations(big.data(), &ps), E_FAIL);
}

} // namespace

namespace
{

// ---- Driver constants --------------------------------------------------------------
// The refresh on a hand-made variant: eight MOVIMM words and the descriptors
// of one case; the words each descriptor must hold afterwards.
struct RefreshCase {
    const char *name;
    ULONG kind; // shader kind
    ULONG pixelKey0;
    std::vector<ScDriverConstant> descriptors;
    // Words missing from this list are checked to be untouched.
    std::vector<std::pair<ULONG, float>> want; // word, value
    ULONG changed;
};

void PrintTo(const RefreshCase &c, std::ostream *os)
{
    *os << c.name;
}

class DriverConstants : public ::testing::TestWithParam<RefreshCase>
{
};

TEST_P(DriverConstants, EachDescriptorTakesItsValues)
{
    const RefreshCase &k = GetParam();
    ScContext ctx{};
    ctx.version = k.kind << 16 | 0x0200;
    ULONG code[16];
    for (ULONG i = 0; i < 8; ++i) {
        // The low word of a MOVIMM is its immediate and the high word holds the opcode and
        // destination. A distinct filler in each low word shows which ones the refresh wrote.
        code[2 * i] = 0xDEAD0000u + i;
        code[2 * i + 1] = euMovImm(i, 0).hi;
    }
    std::vector<ScDriverConstant> descs = k.descriptors;
    ScShaderOutput v{};
    v.context = &ctx;
    v.code = code;
    v.codeSize = sizeof(code);
    v.driverConsts = descs.data();
    v.driverConstCount = ULONG(descs.size());
    v.pixelKey[0] = k.pixelKey0;
    // Start and end are equal, so a scale of the form 1 / (end - start) would divide by zero; the
    // linear fog case expects 1.0 in its place.
    float start = 2.0f, end = 2.0f, density = 0.5f;
    // Red 0xFF becomes 1.0, green 0x40 becomes 64/255 and blue 0 becomes 0.0; alpha is not stored.
    const ULONG colour = 0x80FF4000u; // a, r, g, b
    // Only row 2 is filled because the stage vector case selects it. Converted by 2x - 1, its
    // first three values 0.5, 1 and 0 become 0, 1 and -1.
    const float vectors[4][4] = {{}, {}, {0.5f, 1.0f, 0.0f, 0.75f}, {}};
    // Element 1 is stored as 5.0, but element 3 is halved, from 9 to 4.5.
    const ULONG wordArray[4] = {3, 5, 7, 9};
    // The pointers not set below stay null, among them pointSize, pixelConstants and vector, which
    // the descriptors of the out-of-range case name.
    ScVariantState s{};
    s.fogStart = &start;
    s.fogEnd = &end;
    s.fogDensity = &density;
    s.colour = &colour;
    s.stageVectors = vectors;
    s.wordArray = wordArray;
    const ULONG highs[8] = {code[1], code[3], code[5], code[7], code[9], code[11], code[13], code[15]};
    // The case without descriptors passes a null variant here and an empty one in the next call,
    // and both must answer 0.
    EXPECT_EQ(scFillInternalConstants(&s, descs.empty() ? nullptr : &v), descs.empty() ? 0u : k.changed);
    // A return of 1 makes the caller upload the code again, so unchanged state has to give 0 or
    // every draw would pay for an upload.
    EXPECT_EQ(scFillInternalConstants(&s, &v), 0u) << "the same state again changes nothing";
    std::vector<bool> written(8, false);
    for (auto [w, value] : k.want) {
        EXPECT_EQ(Float(code[2 * w]), value) << "word " << w;
        written[w] = true;
    }
    for (ULONG i = 0; i < 8; ++i) {
        EXPECT_EQ(code[2 * i + 1], highs[i]) << "high words stay";
        if (!written[i]) {
            EXPECT_EQ(code[2 * i], 0xDEAD0000u + i) << "word " << i << " is no descriptor's";
        }
    }
}

const ULONG kLinearFog = 1u << 24 | 3u << 28;

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverConstants,
    ::testing::Values(RefreshCase{"NoDescriptors", SC_KIND_PIXEL, 0, {}, {}, 0},
                      RefreshCase{"LinearFogStartEqualsEndStoresOne",
                                  SC_KIND_PIXEL,
                                  kLinearFog,
                                  {{SC_DC_FOG, 1, 2, 0, 0, 0}},
                                  {{1, 2.0f}, {2, 1.0f}},
                                  1},
                      RefreshCase{"ConvertedStageVectorAndTheColourAfterIt",
                                  SC_KIND_PIXEL,
                                  0,
                                  {{SC_DC_STAGE_VECTOR, 0, 3, 0, 2, 1}, {SC_DC_COLOUR, 4, 3, 0, 0, 0}},
                                  {{0, 0.0f}, {1, 1.0f}, {2, -1.0f}, {4, 1.0f}, {5, 64.0f / 255}, {6, 0.0f}},
                                  1},
                      RefreshCase{"WordsAsFloatsTheLastTwoHalved",
                                  SC_KIND_VERTEX,
                                  0,
                                  {{SC_DC_WORD(1), 3, 1, 0, 0, 0}, {SC_DC_WORD(3), 5, 1, 0, 0, 0}},
                                  {{3, 5.0f}, {5, 4.5f}},
                                  1},
                      // Words past the code, a selector past the sources and a pixel kind
                      // in a vertex variant are left alone.
                      RefreshCase{"OutOfRangeDescriptorsTouchNothing",
                                  SC_KIND_VERTEX,
                                  0,
                                  {{SC_DC_POINT_SIZE, 7, 2, 0, 0, 0},
                                   {SC_DC_PIXEL_CONSTANT, 0, 1, 0, 300, 0},
                                   {SC_DC_VECTOR, 1, 3, 0, 0, 0}},
                                  {},
                                  0}),
    [](const ::testing::TestParamInfo<RefreshCase> &i) { return std::string(i.param.name); });

} // namespace
