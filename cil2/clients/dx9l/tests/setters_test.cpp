// The state setters through the hardware device's method table, one case
// table per family: a sequence of sets, then what the last one stored, the
// groups and bits it marked, the change-mask bits it set and the key bits it
// fed. Every case starts from a clean device; the sets before the last run
// first, then the device is cleaned again, so the expectations name what the
// last set alone did.
#include <cmath>
#include <functional>

#include "state_fixture.h"

namespace
{

using MarkSet = std::map<uint32_t, uint32_t>;
using Check = std::function<void(HardwareDevice *)>;

// ---- Render states ------------------------------------------------------------------

struct RenderStateCase {
    // Becomes the suffix of the gtest name, so it must be unique in its table and hold nothing but
    // letters, digits and underscores.
    const char *name;
    // Pairs of {state number, value}, sent in order. The list must not be empty, because the test
    // reads its back() for the state to check.
    std::vector<std::pair<uint32_t, uint32_t>> sets;
    // The value expected in the shadow table, which may differ from the value sent: {7, 2} is
    // stored as 1. It is not compared when the state number lies past the table.
    uint32_t stored; // of the last set's state
    // Compared as a whole map, so a group or bit that is marked but not listed here fails the
    // case, and {} asserts that nothing was marked.
    MarkSet marks;
    uint32_t changeMask;
    // Runs after the common expectations, for key bits and flags that only some rows care about.
    // It may stay null.
    Check check = nullptr;
    // Runs before the first set and before the device is cleaned, so whatever it marks does not
    // reach the expectations. It follows check in the aggregate, so a row that needs only a setup
    // passes nullptr for check.
    Check setup = nullptr;
};

// gtest builds a new fixture object for each row, so a row's setup, such as another chip code,
// does not leak into the next row.
class RenderStates : public StateFixture, public ::testing::WithParamInterface<RenderStateCase>
{
};

// Replays a row's sets and compares what the last one left behind. The return code is S_OK even
// for the rows whose value or state is dropped, so a drop shows only in the stored value, the
// marks and the change mask.
TEST_P(RenderStates, StoreMarkAndKey)
{
    const RenderStateCase &c = GetParam();
    if (c.setup)
        c.setup(Hw());
    Clean();
    for (size_t i = 0; i < c.sets.size(); i++) {
        // Cleaning just before the last set wipes the marks of the earlier ones but keeps the
        // stored values, which is what lets {7, 2}, {7, 1} show that the second set found nothing
        // to change.
        if (i + 1 == c.sets.size())
            Clean();
        const D3DDDIARG_RENDERSTATE arg = {c.sets[i].first, c.sets[i].second};
        ASSERT_EQ(Call(kHwSetRenderState, &arg), S_OK);
    }
    const uint32_t state = c.sets.back().first;
    // Guards the array index: a row may name a state far past the table, such as 4000, and for it
    // the marks and the change mask still have to be checked.
    if (state < kRenderStateCount) {
        EXPECT_EQ(S().renderStates[state], c.stored);
    }
    EXPECT_EQ(Marks(), c.marks);
    EXPECT_EQ(St().changeMask, c.changeMask);
    if (c.check)
        c.check(Hw());
}

// Reads field F out of the packed depth-stencil key. The rows below look at bit 0, which follows
// the depth test (state 7), and bit 1, which follows the stencil enable (state 52).
uint32_t FieldF(HardwareDevice *hw)
{
    return DsFieldF(hw->st.dsKey);
}

// Float states travel as raw 32-bit patterns. These are 1.0f, positive infinity and a quiet NaN;
// the setters take infinity as a number but drop NaN, so the three must stay distinct bit
// patterns.
const uint32_t kFloatOne = 0x3F800000, kInfinity = 0x7F800000, kNan = 0x7FC00000;

// The rows pin where a value is compared: raw or normalised. State 7 compares the incoming value
// with the stored one before normalising: 2 is stored as 1, so a second 2 differs from 1 and marks
// again, while a 1 after it matches. State 15 normalises first, so 5 after 1 becomes 1 and changes
// nothing. State 58 masks first: 0x1FF and 0x2FF both give 0xFF. Legacy states 43 and 6 leave
// their own table entry at 0, because their value lands in sampler 0 and in legacyWrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderStates,
    ::testing::Values(
        RenderStateCase{
            "ZEnableTwoStoresOne",
            {{7, 2}},
            1,
            {{SG_RENDER_TARGETS, 1}, {SG_DEPTH_STENCIL_CONTROL, 1}, {SG_CLIP_ENABLE, 1}, {SG_DEPTH_BIAS, 1}},
            kChangeRenderState,
            [](HardwareDevice *hw) { EXPECT_EQ(FieldF(hw) & 1, 1u); }},
        RenderStateCase{
            "ZEnableTwoAgainMarksAgain",
            {{7, 2}, {7, 2}},
            1,
            {{SG_RENDER_TARGETS, 1}, {SG_DEPTH_STENCIL_CONTROL, 1}, {SG_CLIP_ENABLE, 1}, {SG_DEPTH_BIAS, 1}},
            kChangeRenderState},
        RenderStateCase{"ZEnableOneAfterTwoChangesNothing", {{7, 2}, {7, 1}}, 1, {}, 0},
        RenderStateCase{
            "ZEnableOffClearsTheDepthTestBit",
            {{7, 1}, {7, 0}},
            0,
            {{SG_RENDER_TARGETS, 1}, {SG_DEPTH_STENCIL_CONTROL, 1}, {SG_CLIP_ENABLE, 1}, {SG_DEPTH_BIAS, 1}},
            kChangeRenderState,
            [](HardwareDevice *hw) { EXPECT_EQ(FieldF(hw) & 1, 0u); }},
        RenderStateCase{"SrcBlend17IsTaken", {{19, 17}}, 17, {{SG_BLEND_FUNC, 1}}, kChangeRenderState},
        RenderStateCase{"SrcBlend18IsDropped", {{19, 18}}, 0, {}, 0},
        RenderStateCase{"DestBlend17IsDropped", {{20, 5}, {20, 17}}, 5, {}, 0},
        RenderStateCase{"DestBlend16IsTaken", {{20, 16}}, 16, {{SG_BLEND_FUNC, 1}}, kChangeRenderState},
        RenderStateCase{"FogStartNanKeepsTheOldValue", {{36, kFloatOne}, {36, kNan}}, kFloatOne, {}, 0},
        RenderStateCase{
            "FogStartInfinityIsTaken", {{36, kInfinity}}, kInfinity, {{SG_FOG, 1}}, kChangeRenderState},
        RenderStateCase{"PointSizeMaxNanIsDropped", {{166, kNan}}, 0, {}, 0},
        RenderStateCase{"CullModeZeroIsStoredAsNone",
                        {{22, 2}, {22, 0}},
                        1,
                        {{SG_CULL_MODE, 1}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) { EXPECT_EQ(hw->st.dsKey.bytes[1] & 0x6, 0); }},
        RenderStateCase{"CullModeAboveThreeIsNone", {{22, 9}}, 1, {{SG_CULL_MODE, 1}}, kChangeRenderState},
        RenderStateCase{"CullModeCounterClockwiseSetsKeyBit2",
                        {{22, 3}},
                        3,
                        {{SG_CULL_MODE, 1}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) { EXPECT_EQ(hw->st.dsKey.bytes[1] & 0x6, 0x4); }},
        RenderStateCase{"ColorWrite1From15To7MarksOnlyItsMask",
                        {{190, 0xF}, {190, 0x7}},
                        0x7,
                        {{SG_COLOR_WRITE_MASK, 0x2}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) {
                            // State 190 is the write mask of target 1, hence bit 1. The mask goes
                            // from 0xF to 0x7 and stays nonzero, so the target still counts as
                            // written and its bit holds.
                            EXPECT_EQ(hw->st.colorWritesEnabled, 0x2u);
                            // Because target 1 was enabled before and after, nothing about the
                            // target itself needs to be looked at again, and SG_RENDER_TARGETS
                            // stays unmarked.
                            EXPECT_EQ(hw->st.drawFlags.revalidateColor, 0);
                        }},
        RenderStateCase{"ColorWrite1From15To0AlsoMarksItsTarget",
                        {{190, 0xF}, {190, 0}},
                        0,
                        {{SG_COLOR_WRITE_MASK, 0x2}, {SG_RENDER_TARGETS, 0x2}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) {
                            // A mask of 0 takes target 1 out of the written set. That is a change
                            // of the target and not just of its mask, so the render-target group
                            // and the revalidate bit 0x2 follow.
                            EXPECT_EQ(hw->st.colorWritesEnabled, 0u);
                            EXPECT_EQ(hw->st.drawFlags.revalidateColor, 0x2);
                        }},
        RenderStateCase{"ColorWriteKeepsItsLowByte",
                        {{168, 0x1F3}},
                        0xF3,
                        {{SG_COLOR_WRITE_MASK, 1}, {SG_SAMPLER_FILTER, 1}, {SG_RENDER_TARGETS, 1}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) { EXPECT_EQ(hw->st.colorWritesEnabled, 0x1u); }},
        RenderStateCase{"AlphaTestIsComparedAfterNormalising", {{15, 1}, {15, 5}}, 1, {}, 0},
        RenderStateCase{"AlphaTestOnRevalidatesEveryTarget",
                        {{15, 3}},
                        1,
                        {{SG_ALPHA_TEST_ENABLE, 1}, {SG_MSAA_ALPHA_TEST, 1}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) {
                            // The sent value 3 is normalised to 1 before it reaches the key; bit 2
                            // of byte 0 is the alpha-test bit.
                            EXPECT_EQ(hw->st.dsKey.bytes[0] & 0x4, 0x4);
                            // Four colour targets, one bit each. No target is bound in this case,
                            // so the bits are set whether or not a slot is in use.
                            EXPECT_EQ(hw->st.drawFlags.revalidateColor, 0xF);
                            EXPECT_EQ(hw->st.drawFlags.textureOrAlphaTest, 1);
                        }},
        RenderStateCase{"AlphaBlendMarksEveryTargetsBlendEnable",
                        {{27, 5}},
                        1,
                        {{SG_BLEND_ENABLE, 0xF}},
                        kChangeRenderState},
        RenderStateCase{
            "AlphaBlendOnChip14AlsoMarksTheTargetBlendState",
            {{27, 1}},
            1,
            {{SG_BLEND_ENABLE, 0xF}, {SG_TARGET_BLEND_STATE, 1}},
            kChangeRenderState,
            nullptr,
            [](HardwareDevice *hw) { const_cast<__CilChip *>(hw->cil->chip)->chipCode = kCilChip14; }},
        RenderStateCase{"SpecularLeavesTheChangeMaskAlone", {{29, 1}}, 1, {}, 0},
        RenderStateCase{"ColorKeyingFeedsThePixelAndDepthStencilKeys",
                        {{41, 2}},
                        2,
                        {},
                        kChangeRenderState,
                        [](HardwareDevice *hw) {
                            // The table keeps the raw 2, but both keys carry a plain on bit, so a
                            // nonzero value other than 1 has to switch it on as well.
                            EXPECT_EQ(hw->st.pixelKey.main & kPixelKeyColorKeying, kPixelKeyColorKeying);
                            EXPECT_EQ(hw->st.dsKey.bytes[0] & 0x10, 0x10);
                            // An equality check, not a bit test: it also shows that no other part
                            // of the pixel key was reported as changed.
                            EXPECT_EQ(hw->st.pixelChange[0], kPixelChangeColorKey);
                        }},
        RenderStateCase{
            "LegacyBorderColourIsSampler0s",
            {{43, 0xFF00FF}},
            0,
            {{SG_SAMPLER_BORDER, 1}},
            kChangeRenderState,
            [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->samplers[0].borderColor, 0xFF00FFu); }},
        RenderStateCase{"LegacyWrapMarksWithoutComparing",
                        {{6, 3}, {6, 3}},
                        0,
                        {{SG_TEXCOORD_WRAP, 1}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->legacyWrap, 0x2u); }},
        RenderStateCase{"Wrap9MarksBit9", {{199, 5}}, 5, {{SG_TEXCOORD_WRAP, 0x200}}, kChangeRenderState},
        RenderStateCase{"Wrap3MarksBit3", {{131, 5}}, 5, {{SG_TEXCOORD_WRAP, 0x8}}, kChangeRenderState},
        RenderStateCase{"StencilEnableSetsItsKeyBit",
                        {{52, 3}},
                        3,
                        {{SG_RENDER_TARGETS, 1}, {SG_STENCIL, 1}, {SG_DEPTH_STENCIL_CONTROL, 1}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) { EXPECT_EQ(FieldF(hw) & 2, 2u); }},
        RenderStateCase{"StencilMaskComparesItsLowByte", {{58, 0x1FF}, {58, 0x2FF}}, 0xFF, {}, 0},
        RenderStateCase{"ClipPlaneEnablesReachTheVertexKey",
                        {{152, 0x7F}},
                        0x7F,
                        {},
                        kChangeRenderState,
                        [](HardwareDevice *hw) {
                            // The stored state keeps all seven bits of 0x7F, while the key has
                            // room for the six clip planes: 0x7F & 0x3F = 0x3F.
                            EXPECT_EQ(hw->st.vertexKey.main & kVertexKeyClipPlanes, 0x3Fu);
                            EXPECT_EQ(hw->st.vertexChange, kVertexChangeClip);
                        }},
        RenderStateCase{"ShadeModeReachesThePixelKey",
                        {{9, 2}},
                        2,
                        {{SG_SHADE_MODE, 1}},
                        kChangeRenderState,
                        [](HardwareDevice *hw) {
                            // The shift binds tighter than the &, so this is (main >> shift) & 3,
                            // a two-bit field that holds the shade mode as sent.
                            EXPECT_EQ(hw->st.pixelKey.main >> kPixelKeyShadeShift & 3, 2u);
                            EXPECT_EQ(hw->st.pixelChange[0], kPixelChangeShade);
                        }},
        RenderStateCase{"SrgbWriteIsForcedOffByTheGammaOption", {{194, 1}}, 0, {}, 0},
        RenderStateCase{"SrgbWriteKeepsItsValueForOtherOptionValues",
                        {{194, 1}},
                        1,
                        {{SG_SRGB_WRITE, 1}},
                        kChangeRenderState,
                        nullptr,
                        [](HardwareDevice *hw) { hw->cil->options.QxGDW_OGL_PerPixelGamma = 2; }},
        RenderStateCase{"AStateWithoutARowIsDropped", {{11, 4}}, 0, {}, 0},
        RenderStateCase{"AStateBeyondTheTableIsDropped", {{4000, 4}}, 0, {}, 0}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- Texture-stage and sampler states -----------------------------------------------

struct StageCase {
    // Used as the gtest suffix, under the same limits as the names of the render-state rows.
    const char *name;
    // Records of {stage, state, value}. As with render states the list must not be empty, since
    // the device is cleaned only just before its last entry.
    std::vector<D3DDDIARG_TEXTURESTAGESTATE> sets;
    MarkSet marks;
    // Called without a null test, unlike the render-state check, so a row with nothing to add
    // passes an empty lambda and never leaves it out.
    Check check;
    // Runs once the texture is in stage 0 and before the first set. It may stay null.
    Check setup = nullptr;
};

// Adds one texture to the state fixture. It is a member so that the pointer put in the shadow slot
// stays valid for the whole test body.
class StageStates : public StateFixture, public ::testing::WithParamInterface<StageCase>
{
  protected:
    // Sits in stage 0 alone. The colour-key rows depend on that: stage 0 has a format to convert
    // by, stage 1 has none.
    HwResource texture_ = MakeResource();
};

// The render-state test's scheme for stage states. There is no common stored value here, since the
// values go to different sampler and stage fields; a row's check reads the field that matters.
TEST_P(StageStates, StoreMarkAndKey)
{
    const StageCase &c = GetParam();
    texture_.format = 23; // R5G6B5
    // Written straight into the shadow slot instead of through kHwSetTexture, so it takes no bind
    // reference and the row starts with just the pointer and its format.
    S().textures[0] = &texture_;
    if (c.setup)
        c.setup(Hw());
    for (size_t i = 0; i < c.sets.size(); i++) {
        if (i + 1 == c.sets.size())
            Clean();
        ASSERT_EQ(Call(kHwSetTextureStageState, &c.sets[i]), S_OK);
    }
    EXPECT_EQ(Marks(), c.marks);
    // This holds for dropped sets too: stage 16, stage 261 and state 35 mark no group but still
    // set the bit, whereas a dropped render state leaves the change mask at 0.
    EXPECT_EQ(St().changeMask, kChangeStageState) << "every call sets the stage-state bit";
    c.check(Hw());
}

// Global because the setup lambdas capture nothing and the shadow keeps the pointer. The output
// count packs four bits per coordinate set, so set 2 is read as 0x300 >> 8 & 0xF = 3.
HwShaderProgram g_vertexWithCounts = [] {
    HwShaderProgram p = {};
    p.id = 3;
    p.kind = 0xFFFE;
    p.outputCount = 0x00000300; // coordinate set 2: three components
    return p;
}();

// Stages 0 to 15 are the pixel samplers. Stage 257 lands on sampler 16 and 258 on 17, and the
// group bit is the sampler index: 1 << 16, 1 << 17. Stages 16 and 261 fall outside both ranges.
// Values are cut or replaced before they are stored: address 0xB keeps its low three bits and
// gives 3, address 6 becomes 1, and mip filter 9 is clamped to 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageStates,
    ::testing::
        Values(StageCase{"AddressSixBecomesWrap",
                         {{0, 13, 6}},
                         {{SG_SAMPLER_ADDRESS, 1}},
                         [](HardwareDevice *hw) {
                             // Address mode 6 has no setting of its own in the sampler and is
                             // stored as 1, the wrap mode.
                             EXPECT_EQ(hw->shadow->samplers[0].addressU, 1u);
                             // Set for a change to a pixel sampler; the vertex-sampler row below
                             // expects it to stay 0.
                             EXPECT_EQ(hw->st.drawFlags.pixelSamplersChanged, 1);
                         }},
               StageCase{"AddressKeepsThreeBits",
                         {{5, 25, 0xB}},
                         {{SG_SAMPLER_ADDRESS, 0x20}},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->samplers[5].addressW, 3u); }},
               StageCase{"Stage257IsVertexSampler0WithBit16",
                         {{257, 14, 3}},
                         {{SG_SAMPLER_ADDRESS, 1u << 16}},
                         [](HardwareDevice *hw) {
                             // 257 is the first vertex sampler, stored after the sixteen pixel
                             // samplers at index 16.
                             EXPECT_EQ(hw->shadow->samplers[16].addressV, 3u);
                             EXPECT_EQ(hw->st.drawFlags.pixelSamplersChanged, 0) << "a vertex sampler";
                         }},
               StageCase{"Stage16IsDropped",
                         {{16, 13, 3}},
                         {},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->samplers[16].addressU, 0u); }},
               StageCase{"Stage261IsDropped", {{261, 13, 3}}, {}, [](HardwareDevice *) {}},
               StageCase{"AStateOutside7To34IsDropped", {{0, 35, 3}}, {}, [](HardwareDevice *) {}},
               StageCase{"MipFilterAboveThreeIsThree",
                         {{2, 18, 9}},
                         {{SG_SAMPLER_FILTER, 0x4}},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->samplers[2].mipFilter, 3u); }},
               StageCase{"TheSameFilterTwiceChangesNothing",
                         {{2, 16, 2}, {2, 16, 2}},
                         {},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->st.drawFlags.pixelSamplersChanged, 0); }},
               StageCase{"LodBias",
                         {{15, 19, kFloatOne}},
                         {{SG_SAMPLER_LOD_BIAS, 0x8000}},
                         [](HardwareDevice *) {}},
               StageCase{
                   "SrgbTexture", {{258, 29, 1}}, {{SG_SAMPLER_SRGB, 1u << 17}}, [](HardwareDevice *) {}},
               StageCase{
                   "ElementIndex", {{1, 30, 1}}, {{SG_SAMPLER_ELEMENT_INDEX, 2}}, [](HardwareDevice *) {}},
               StageCase{"DisplacementOffsetMarksNothing",
                         {{1, 31, 1}},
                         {},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->samplers[1].dmapOffset, 1u); }},
               StageCase{"BumpMatrixOfStage3",
                         {{3, 8, kFloatOne}},
                         {{SG_BUMP_MATRIX, 0x8}},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->stages[3].bumpEnvMat[1], 1.0f); }},
               StageCase{"BumpMatrixNanIsIgnored",
                         {{3, 8, kFloatOne}, {3, 8, kNan}},
                         {},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->stages[3].bumpEnvMat[1], 1.0f); }},
               StageCase{"BumpMatrixOfStage8IsDropped", {{8, 7, kFloatOne}}, {}, [](HardwareDevice *) {}},
               StageCase{"BumpLuminance",
                         {{7, 23, kFloatOne}},
                         {{SG_BUMP_LUMINANCE, 0x80}},
                         [](HardwareDevice *hw) { EXPECT_EQ(hw->shadow->stages[7].luminanceOffset, 1.0f); }},
               StageCase{"TextureTransformCountOfFiveBecomesZero",
                         {{1, 24, 3}, {1, 24, 5}},
                         {{SG_TEXTURE_TRANSFORM, 1}},
                         [](HardwareDevice *hw) {
                             // A count above four is not a valid number of coordinates and is
                             // stored as 0. The 3 sent first makes this a real change, so the
                             // group is marked.
                             EXPECT_EQ(hw->shadow->stages[1].textureTransformFlags, 0u);
                             // A count of 0 means the count comes from the vertex shader, and the
                             // key notes that per stage: stage 1 is bit 1, hence 0x2.
                             EXPECT_EQ(hw->st.pixelKey.countFromVertex, 0x2);
                         }},
               StageCase{"TextureTransformProjectedThree",
                         {{1, 24, 0x103}},
                         {{SG_TEXTURE_TRANSFORM, 1}},
                         [](HardwareDevice *hw) {
                             // 0x103 is the projected flag 0x100 plus a count of 3. The key packs
                             // counts four bits per stage, so stage 1 holds 3 << 4 = 0x30.
                             EXPECT_EQ(hw->st.pixelKey.projectedCounts, 0x30u);
                             EXPECT_EQ(hw->st.pixelKey.projected, 0x2);
                             // The count was given with the state, so the stage does not depend on
                             // the vertex shader's outputs.
                             EXPECT_EQ(hw->st.pixelKey.countFromVertex, 0);
                             EXPECT_EQ(hw->st.pixelChange[0], kPixelChangeTexTransform);
                         }},
               StageCase{"TextureTransformCountZeroTakesTheVertexShadersCount",
                         {{2, 24, 0x100}},
                         {{SG_TEXTURE_TRANSFORM, 1}},
                         [](HardwareDevice *hw) {
                             // The state gives no count, so stage 2 takes the 3 that the shader
                             // declares for coordinate set 2: 3 << 8 = 0x300. With a different
                             // shader the same state would give a different key, which is why the
                             // next line's bit has to be kept.
                             EXPECT_EQ(hw->st.pixelKey.projectedCounts, 0x300u);
                             EXPECT_EQ(hw->st.pixelKey.countFromVertex, 0x4);
                             EXPECT_EQ(hw->st.pixelKey.projected, 0x4);
                         },
                         [](HardwareDevice *hw) { hw->shadow->vertexShader = &g_vertexWithCounts; }},
               StageCase{"ColorKeyValueIsConvertedByTheTexturesFormat",
                         {{0, 34, 0xF81F}},
                         {},
                         [](HardwareDevice *hw) {
                             // 0xF81F in R5G6B5 is red 31, green 0, blue 31, so the floats are
                             // 31/31, 0/63 and 31/31.
                             const float *rgb = hw->st.pixelKey.colorKeys[0];
                             EXPECT_FLOAT_EQ(rgb[0], 1.0f);
                             EXPECT_FLOAT_EQ(rgb[1], 0.0f);
                             EXPECT_FLOAT_EQ(rgb[2], 1.0f);
                             // Setting a key value also turns the stage's key on: the field starts
                             // at the shift with one bit per stage, and stage 0 is its lowest.
                             EXPECT_EQ(hw->st.pixelKey.main >> kPixelKeyStageColorKeyShift & 1, 1u);
                             EXPECT_EQ(hw->st.pixelChange[0], kPixelChangeColorKey);
                         }},
               StageCase{"ColorKeyDisableClearsTheStagesBit",
                         {{0, 34, 0xF81F}, {0, 33, 1}},
                         {},
                         [](HardwareDevice *hw) {
                             // State 34 switched the bit on in the first set, so the 0 here is the
                             // work of state 33 and not the starting value.
                             EXPECT_EQ(hw->st.pixelKey.main >> kPixelKeyStageColorKeyShift & 1, 0u);
                             EXPECT_EQ(hw->st.pixelChange[0], kPixelChangeColorKey);
                         }},
               StageCase{"ColorKeyWithoutATextureKeepsItsFloats",
                         {{1, 34, 0xFFFF}},
                         {},
                         [](HardwareDevice *hw) {
                             // The raw value is kept even though it cannot be converted: stage 1
                             // has no texture and so no format to split the channels by. The
                             // floats stay at their initial 0 instead of taking a guess.
                             EXPECT_EQ(hw->shadow->stages[1].colorKeyValue, 0xFFFFu);
                             EXPECT_EQ(hw->st.pixelKey.colorKeys[1][0], 0.0f);
                         }}),
    [](const auto &p) { return std::string(p.param.name); });

// The colour-key conversion by format, against the channel arithmetic.
struct ColorKeyCase {
    const char *name;
    // The format is a D3DFORMAT number; the value is a raw texel in that format, with any alpha
    // bits included.
    uint32_t format, value;
    // Three -1 entries mean that the conversion must leave the floats alone.
    float rgb[3];
};
class ColorKeys : public StateFixture, public ::testing::WithParamInterface<ColorKeyCase>
{
};
// Calls ConvertColorKey directly instead of going through the method table, so that just the split
// into channels is under test.
TEST_P(ColorKeys, ConvertByFormat)
{
    const ColorKeyCase &c = GetParam();
    HwResource texture = MakeResource();
    texture.format = c.format;
    S().textures[4] = &texture;
    // No conversion can produce -1, since a channel lies between 0 and 1. An untouched float is
    // thus told apart from a channel that converted to 0.
    St().pixelKey.colorKeys[4][0] = St().pixelKey.colorKeys[4][1] = St().pixelKey.colorKeys[4][2] = -1.0f;
    ConvertColorKey(Hw(), c.value, 4);
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(St().pixelKey.colorKeys[4][i], c.rgb[i]) << "channel " << i;
}
// The values put something in each colour channel and, where there is room, in alpha, which must
// not leak in. 0x0821 is 00001 000001 00001 in R5G6B5, and 0x8421 is alpha 1 followed by three
// channels of 1. For luminance formats one channel fills all three floats: A4L4 0x5A has alpha 5
// and luminance 10, giving 10/15 three times.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorKeys,
    ::testing::Values(ColorKeyCase{"A8R8G8B8", 21, 0x11336699, {0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f}},
                      ColorKeyCase{"R5G6B5", 23, 0x0821, {1 / 31.f, 1 / 63.f, 1 / 31.f}},
                      ColorKeyCase{"A1R5G5B5", 25, 0x8421, {1 / 31.f, 1 / 31.f, 1 / 31.f}},
                      ColorKeyCase{"X4R4G4B4", 30, 0x0F84, {15 / 15.f, 8 / 15.f, 4 / 15.f}},
                      ColorKeyCase{"L8", 50, 0x80, {128 / 255.f, 128 / 255.f, 128 / 255.f}},
                      ColorKeyCase{"A8L8", 51, 0xFF40, {64 / 255.f, 64 / 255.f, 64 / 255.f}},
                      ColorKeyCase{"A4L4", 52, 0x5A, {10 / 15.f, 10 / 15.f, 10 / 15.f}},
                      ColorKeyCase{"OtherFormatsKeepTheFloats", 40, 0xFFFF, {-1, -1, -1}}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- Textures -------------------------------------------------------------------------

class Textures : public StateFixture
{
  protected:
    // Binds through the method table, whose entries take machine words: the stage is widened and
    // the pointer cast. A null texture becomes 0 and unbinds the stage.
    HRESULT Bind(uint32_t stage, HwResource *texture)
    {
        return Call(kHwSetTexture, HwWord(stage), reinterpret_cast<HwWord>(texture));
    }
    // The tests rely on plain_ and other_ sharing a kind while cube_ has another, and on system_
    // lying in system memory, which a texture slot refuses.
    HwResource plain_ = MakeResource(), other_ = MakeResource(), cube_ = MakeResource(2, kResKindCube),
               system_ = MakeResource(1);
};

TEST_F(Textures, Stage257BindsVertexSampler0WithBit16)
{
    Clean();
    ASSERT_EQ(Bind(257, &plain_), S_OK);
    // Stage 257 maps to shadow slot 16, right after the pixel samplers.
    EXPECT_EQ(S().textures[16], &plain_);
    // An empty slot counts as a different kind from a bound texture, so the first bind marks the
    // transform group as well as the binding.
    EXPECT_EQ(Marks(), (MarkSet{{SG_TEXTURE_BINDING, 1u << 16}, {SG_TEXTURE_TRANSFORM, 1}}));
    // The resource's binding word for vertex textures counts from vertex sampler 0, so it holds
    // bit 0, while the group mark uses the overall index and holds bit 16. The vertex stage's
    // refresh mask below counts like the binding word.
    EXPECT_EQ(plain_.record.bindingWords[kResBindVertexTextures], 1u);
    EXPECT_EQ(plain_.record.bindRefCount, 1u);
    EXPECT_EQ(Hw()->vertexStage.descriptorRefresh, 1u);
    EXPECT_EQ(St().drawFlags.pixelSamplersChanged, 0);
    EXPECT_EQ(Hw()->linkage.key[kLinkTextureKinds], 0u)
        << "a vertex sampler keeps out of the pixel stages' kinds";
    EXPECT_EQ(St().changeMask, kChangeTexture);
}

TEST_F(Textures, StagesBetweenTheSamplersAndBeyondAreDropped)
{
    Clean();
    // 16, 20 and 256 lie between the two sampler ranges, 261 and 300 beyond them. They are dropped
    // with S_OK, so the caller sees no error and the reference count is what proves that nothing
    // was bound.
    for (uint32_t stage : {16u, 20u, 256u, 261u, 300u})
        ASSERT_EQ(Bind(stage, &plain_), S_OK) << stage;
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(plain_.record.bindRefCount, 0u);
}

TEST_F(Textures, APixelSamplerBindsItsSlotAndTheStagesKind)
{
    Clean();
    // other_ serves here only as a recognisable address for the view; it is never bound itself.
    cube_.textureView = &other_;
    ASSERT_EQ(Bind(3, &cube_), S_OK);
    EXPECT_EQ(Hw()->pixelStage.views[3], static_cast<void *>(&other_));
    // One bit per sampler of the stage: 1 << 3 = 0x8.
    EXPECT_EQ(Hw()->pixelStage.descriptorRefresh, 0x8u);
    // The linkage key holds four bits of resource kind per pixel stage, so stage 3 starts at bit
    // 12.
    EXPECT_EQ(Hw()->linkage.key[kLinkTextureKinds], kResKindCube << 12);
    EXPECT_EQ(Hw()->linkage.pending, 1u);
    EXPECT_EQ(St().drawFlags.pixelSamplersChanged, 1);
    EXPECT_EQ(St().drawFlags.textureOrAlphaTest, 1);
    EXPECT_EQ(cube_.record.bindingWords[kResBindPixelTextures], 0x8u);
    // Unbinding gives the reference back and clears the kind.
    Clean();
    // Null is a change like any other: the slot's group bit and the transform group are marked,
    // since the kind goes from cube to none.
    ASSERT_EQ(Bind(3, nullptr), S_OK);
    EXPECT_EQ(cube_.record.bindRefCount, 0u);
    EXPECT_EQ(cube_.record.bindingWords[kResBindPixelTextures], 0u);
    EXPECT_EQ(Hw()->pixelStage.views[3], nullptr);
    EXPECT_EQ(Hw()->linkage.key[kLinkTextureKinds], 0u);
    EXPECT_EQ(Marks(), (MarkSet{{SG_TEXTURE_BINDING, 0x8}, {SG_TEXTURE_TRANSFORM, 1}}));
}

TEST_F(Textures, TheSameTextureTwiceMarksNothingAndAKindChangeMarksTheTransform)
{
    // The first bind runs before Clean, so that what follows is measured against a slot that
    // already holds plain_.
    ASSERT_EQ(Bind(0, &plain_), S_OK);
    Clean();
    ASSERT_EQ(Bind(0, &plain_), S_OK);
    EXPECT_TRUE(Marks().empty());
    // No Clean is needed in between, because the line above has just shown that no marks are
    // pending.
    ASSERT_EQ(Bind(0, &other_), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_TEXTURE_BINDING, 1}})) << "same kind";
    Clean();
    ASSERT_EQ(Bind(0, &cube_), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_TEXTURE_BINDING, 1}, {SG_TEXTURE_TRANSFORM, 1}}));
    // plain_ was bound twice but drops to 0 with a single replacement, so the repeated bind took
    // no second reference. Of the three textures just the one in the slot still holds one.
    EXPECT_EQ(plain_.record.bindRefCount, 0u);
    EXPECT_EQ(other_.record.bindRefCount, 0u);
    EXPECT_EQ(cube_.record.bindRefCount, 1u);
}

TEST_F(Textures, ASystemMemoryTextureFailsAndLeavesTheSlotEmpty)
{
    // Gives the slot a non-null view first; without it the later check for a null view would hold
    // even if the failing bind had not touched it.
    plain_.textureView = &other_;
    ASSERT_EQ(Bind(2, &plain_), S_OK);
    Clean();
    // The call fails after it has already let go of the old texture. The slot therefore has to end
    // up empty, with the old reference returned and none taken on the new texture, and the binding
    // marked as changed.
    EXPECT_EQ(Bind(2, &system_), E_FAIL);
    EXPECT_EQ(S().textures[2], nullptr) << "the slot names no unbound texture";
    EXPECT_EQ(Hw()->pixelStage.views[2], nullptr);
    EXPECT_EQ(plain_.record.bindRefCount, 0u);
    EXPECT_EQ(system_.record.bindRefCount, 0u);
    EXPECT_EQ(system_.record.bindingWords[kResBindPixelTextures], 0u);
    EXPECT_EQ(Hw()->pixelStage.descriptorRefresh, 0x4u);
    EXPECT_EQ(Marks(), (MarkSet{{SG_TEXTURE_BINDING, 0x4}, {SG_TEXTURE_TRANSFORM, 1}}));
    // Binding the first texture again is a real change.
    Clean();
    // If the slot still named plain_, this bind would look like a repeat and take no reference,
    // leaving a texture in use with a count of 0.
    ASSERT_EQ(Bind(2, &plain_), S_OK);
    EXPECT_EQ(plain_.record.bindRefCount, 1u);
}

TEST_F(Textures, PrivateKindsAreNeverBound)
{
    Clean();
    plain_.format = 0x50477851; // 'QxGP'
    // The bind is ignored with S_OK rather than refused, so the caller sees success while the slot
    // and the marks stay as they were.
    ASSERT_EQ(Bind(0, &plain_), S_OK);
    EXPECT_EQ(S().textures[0], nullptr);
    EXPECT_TRUE(Marks().empty());
}

TEST_F(Textures, Profile69OnChip16AlsoMarksTheFilter)
{
    // The profile and the chip code are both set before Clean, so the marks below come from the
    // bind alone.
    Profile(69);
    chip_.chipCode = kCilChip16;
    Clean();
    // Stage 258 is sampler 17. The filter group gets the same bit as the binding; under the
    // fixture's default setup the bind of stage 257 above marks no filter.
    ASSERT_EQ(Bind(258, &plain_), S_OK);
    EXPECT_EQ(
        Marks(),
        (MarkSet{{SG_TEXTURE_BINDING, 1u << 17}, {SG_SAMPLER_FILTER, 1u << 17}, {SG_TEXTURE_TRANSFORM, 1}}));
}

// ---- Vertex input ---------------------------------------------------------------------

class VertexInput : public StateFixture
{
  protected:
    // Both are buffers; system_ lies in system memory, which a stream accepts, unlike a texture
    // slot, but does not emit.
    HwResource buffer_ = MakeResource(2, kResKindBuffer), system_ = MakeResource(1, kResKindBuffer);
};

struct FrequencyCase {
    const char *name;
    // The value is the D3D9 frequency word: bit 30 means indexed data with the instance count in
    // the low bits, bit 31 means per-instance data.
    uint32_t stream, value;
    // Expected draw count, then two masks with one bit per stream: the streams flagged as
    // instanced and the streams whose layout changed.
    uint32_t instances, instanced, layout;
};
class Frequencies : public VertexInput, public ::testing::WithParamInterface<FrequencyCase>
{
};
TEST_P(Frequencies, InstanceCountAndInstancedStreams)
{
    const FrequencyCase &c = GetParam();
    Clean();
    // Seeded by hand after Clean, so that a row which must leave the count alone shows 7 and not a
    // value the setter might have written.
    S().draw.instanceCount = 7;
    const D3DDDIARG_SETSTREAMSOURCEFREQ arg = {c.stream, c.value};
    ASSERT_EQ(Call(kHwSetStreamSourceFreq, &arg), S_OK);
    EXPECT_EQ(S().draw.instanceCount, c.instances);
    EXPECT_EQ(St().instancedStreams, c.instanced);
    EXPECT_EQ(St().layoutChange, c.layout);
    EXPECT_EQ(St().changeMask, kChangeStreams);
    EXPECT_TRUE(Marks().empty());
}
// Stream 0 supplies the instance count: 0x40000003 gives 3, and 0x80000001 gives 1 and flags the
// stream. Stream 5 leaves the count at 7 although its low bits say 2, and sets 1 << 5 = 0x20 in
// both masks. The first row changes no stream's instancing, so its layout mask stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Frequencies,
    ::testing::Values(FrequencyCase{"IndexedDataGivesTheInstanceCount", 0, 0x40000003, 3, 0, 0},
                      FrequencyCase{"InstanceDataFlagsTheStream", 0, 0x80000001, 1, 1, 1},
                      FrequencyCase{"OtherStreamsLeaveTheCount", 5, 0x80000002, 7, 0x20, 0x20}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(VertexInput, IndicesRebindOnlyForAnotherBufferOrStride)
{
    // The second field is the index size in bytes; 2 gives index format 5 and 4 gives 6.
    const D3DDDIARG_SETINDICES sixteen = {&buffer_, 2}, thirtyTwo = {&buffer_, 4};
    ASSERT_EQ(Call(kHwSetIndices, &sixteen), S_OK);
    EXPECT_EQ(St().indexFormat, 5u);
    Clean();
    ASSERT_EQ(Call(kHwSetIndices, &sixteen), S_OK);
    EXPECT_EQ(St().changeMask, 0u) << "the bound buffer and stride again";
    // The same buffer with another stride must rebind, because the index format is derived from
    // the stride.
    ASSERT_EQ(Call(kHwSetIndices, &thirtyTwo), S_OK);
    EXPECT_EQ(St().indexFormat, 6u);
    EXPECT_EQ(St().changeMask, kChangeIndices);
    EXPECT_EQ(St().drawFlags.indexBufferBound, 1);
    EXPECT_EQ(Marks(), (MarkSet{{SG_INDEX_BUFFER, 1}}));
    // The rebind to the same buffer returns the old reference before or after taking the new one,
    // so the count stays at 1 and does not climb with each change of stride.
    EXPECT_EQ(buffer_.record.bindRefCount, 1u);
    EXPECT_EQ(buffer_.record.bindingWords[kResBindIndices], 1u);
}

TEST_F(VertexInput, IndicesInUserMemoryGiveTheBuffersReferenceBack)
{
    const D3DDDIARG_SETINDICES bind = {&buffer_, 2};
    ASSERT_EQ(Call(kHwSetIndices, &bind), S_OK);
    // The device keeps the pointer and not a copy, as the userPointer check shows, so the array
    // has to outlive its use; here it lives to the end of the test.
    const uint16_t indices[3] = {0, 1, 2};
    ASSERT_EQ(Call(kHwSetIndicesUm, 2, reinterpret_cast<HwWord>(indices)), S_OK);
    EXPECT_EQ(buffer_.record.bindRefCount, 0u);
    EXPECT_EQ(buffer_.record.bindingWords[kResBindIndices], 0u);
    EXPECT_EQ(S().indices.buffer, nullptr);
    EXPECT_EQ(S().indices.userPointer, indices);
    // A null pointer does nothing.
    Clean();
    // Passes a stride of 4 along with the null pointer; the stride still reads 2 afterwards, so
    // the call stops before storing anything.
    ASSERT_EQ(Call(kHwSetIndicesUm, 4, 0), S_OK);
    EXPECT_EQ(St().changeMask, 0u);
    EXPECT_EQ(S().indices.stride, 2u);
}

TEST_F(VertexInput, AStreamRebindMarksAgainAndUserMemoryGivesTheReferenceBack)
{
    Clean();
    // Stream 3, an offset of 64 bytes and a stride of 16. The nonzero offset matters later: going
    // back to 0 is what marks the offsets group.
    const D3DDDIARG_SETSTREAMSOURCE bind = {3, &buffer_, 64, 16};
    ASSERT_EQ(Call(kHwSetStreamSource, &bind), S_OK);
    EXPECT_EQ(St().drawFlags.streamsBound, 0x8);
    Clean();
    // Streams do not compare the way indices and textures do. The repeat marks the buffer group
    // again, yet the reference count comes out at 1 because the old binding is given back.
    ASSERT_EQ(Call(kHwSetStreamSource, &bind), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_STREAM_BUFFERS, 0x8}})) << "the same binding again unbinds and rebinds";
    EXPECT_EQ(buffer_.record.bindRefCount, 1u);
    Clean();
    const D3DDDIARG_SETSTREAMSOURCEUM user = {3, 12};
    const float vertices[6] = {};
    // Moving to user memory drops the buffer's reference and binding bit. The buffer group is not
    // marked, since no buffer takes its place; only the offset going from 64 to 0 shows up.
    ASSERT_EQ(Call(kHwSetStreamSourceUm, &user, reinterpret_cast<HwWord>(vertices)), S_OK);
    EXPECT_EQ(buffer_.record.bindRefCount, 0u);
    EXPECT_EQ(buffer_.record.bindingWords[kResBindStreams], 0u);
    EXPECT_EQ(Marks(), (MarkSet{{SG_STREAM_OFFSETS, 0x8}})) << "the offset returns to 0";
    EXPECT_EQ(S().streams[3].userPointer, vertices);
    EXPECT_EQ(S().streams[3].stride, 12u);
}

TEST_F(VertexInput, ASystemMemoryStreamIsBoundButNotEmitted)
{
    Clean();
    const D3DDDIARG_SETSTREAMSOURCE bind = {0, &system_, 0, 16};
    ASSERT_EQ(Call(kHwSetStreamSource, &bind), S_OK);
    // A system-memory buffer has nothing to emit, so no group is marked. It is still a binding:
    // the stream flag is set and the reference is held, and a later unbind must return it.
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(St().drawFlags.streamsBound, 1);
    EXPECT_EQ(system_.record.bindRefCount, 1u);
}

TEST_F(VertexInput, StreamsFromSixteenAreRefused)
{
    Clean();
    const D3DDDIARG_SETSTREAMSOURCE bind = {16, &buffer_, 0, 16};
    const D3DDDIARG_SETSTREAMSOURCEUM user = {16, 16};
    // This stream number has its top bit set. Read as a signed number it would be negative and
    // pass a plain "below 16" test, so the row needs an unsigned comparison.
    const D3DDDIARG_SETSTREAMSOURCEFREQ frequency = {0x80000000, 1};
    const float vertices[4] = {};
    EXPECT_EQ(Call(kHwSetStreamSource, &bind), E_INVALIDARG);
    EXPECT_EQ(Call(kHwSetStreamSourceUm, &user, reinterpret_cast<HwWord>(vertices)), E_INVALIDARG);
    EXPECT_EQ(Call(kHwSetStreamSourceFreq, &frequency), E_INVALIDARG);
    EXPECT_EQ(buffer_.record.bindRefCount, 0u);
    // A refused call must leave no trace, neither a reference on the buffer nor a change bit.
    EXPECT_EQ(St().changeMask, 0u);
}

TEST_F(VertexInput, ADeclarationWithAnotherTransformFlagMarksClippingDepthRangeAndViewport)
{
    // Each is {id, flags}. transformed and again differ in id but share the flag, which separates
    // the two things the setter compares.
    HwVertexDecl plain = {1, 0}, transformed = {2, kDeclPositionTransformed},
                 again = {3, kDeclPositionTransformed};
    ASSERT_EQ(Call(kHwSetVertexShaderDecl, &plain), S_OK);
    Clean();
    // The flag goes from clear to set. Clipping, depth range and viewport depend on whether
    // positions arrive already transformed, so their groups are marked on top of the layout
    // change.
    ASSERT_EQ(Call(kHwSetVertexShaderDecl, &transformed), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_CLIP_ENABLE, 1}, {SG_Z_RANGE, 1}, {SG_VIEWPORT, 1}}));
    EXPECT_EQ(St().layoutChange, kLayoutDeclaration);
    // The second word of the fetch key holds the declaration's id; the first one holds the vertex
    // shader's.
    EXPECT_EQ(St().fetchKey[1], 2u);
    Clean();
    // A new id with the same flag changes the layout but none of the three groups.
    ASSERT_EQ(Call(kHwSetVertexShaderDecl, &again), S_OK);
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(St().layoutChange, kLayoutDeclaration);
    Clean();
    ASSERT_EQ(Call(kHwSetVertexShaderDecl, &again), S_OK);
    EXPECT_EQ(St().layoutChange, 0u) << "the same declaration id";
}

// ---- Shaders and constants ----------------------------------------------------------

TEST(ConstantMarks, RangesMarkTheirBitsAndPages)
{
    // Arguments to MarkConstantsDirty, in its own order of count before start, and the file state
    // expected from them.
    struct Case {
        uint32_t count, start;
        // One bit per register, 256 registers in eight words.
        std::vector<uint32_t> mask;
        // One bit per page of 16 registers, so a reader can skip clean pages.
        uint16_t summary;
    };
    // 40 from 20 covers registers 20 to 59: bits 20 to 31 of word 0, bits 0 to 27 of word 1, and
    // pages 20 / 16 = 1 to 59 / 16 = 3, hence 0xE. 1 from 255 reaches the last bit of the last
    // word and page 15. A count of 0 must mark nothing, not even the page of its start register.
    const Case cases[] = {
        {4, 4, {0xF0, 0, 0, 0, 0, 0, 0, 0}, 0x1},
        {40, 20, {0xFFF00000, 0x0FFFFFFF, 0, 0, 0, 0, 0, 0}, 0xE},
        {64, 32, {0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0}, 0x3C},
        {1, 255, {0, 0, 0, 0, 0, 0, 0, 0x80000000}, 0x8000},
        {256, 0, std::vector<uint32_t>(8, 0xFFFFFFFF), 0xFFFF},
        {0, 17, std::vector<uint32_t>(8, 0), 0},
    };
    for (const Case &c : cases) {
        // Starts from zero for each row, because the function adds bits to a file and the rows
        // would otherwise run together.
        D3D9FloatDirty file = {};
        MarkConstantsDirty(c.count, c.start, &file);
        EXPECT_EQ(std::vector<uint32_t>(file.mask, file.mask + 8), c.mask) << c.count << " from " << c.start;
        EXPECT_EQ(file.summary, c.summary) << c.count << " from " << c.start;
    }
}

class Constants : public StateFixture
{
  protected:
    // Builds the {start, count} record and passes the data pointer as a word. Arg picks the record
    // type, but the layout it fills is the same pair each time.
    template <typename Arg> HRESULT Set(HwSlot slot, uint32_t start, uint32_t count, const void *data)
    {
        const Arg arg = {start, count};
        return Call(slot, &arg, reinterpret_cast<HwWord>(data));
    }
    // 32 registers of four words, zeroed. That covers the largest count the tests ask for, 17.
    float data_[32][4] = {};
};

TEST_F(Constants, TheSameVertexConstantsTwiceMarkOncePixelConstantsTwice)
{
    // The constants start at zero and the vertex setter compares, so all-zero data would match the
    // stored values and mark nothing even on the first call.
    data_[0][0] = 1;
    Clean();
    ASSERT_EQ(Set<D3DDDIARG_SETVERTEXSHADERCONST>(kHwSetVertexShaderConst, 4, 4, data_), S_OK);
    // Registers 4 to 7 are bits 4 to 7: 0xF0.
    EXPECT_EQ(S().vertexConstants.floatDirty.mask[0], 0xF0u);
    EXPECT_EQ(St().changeMask, kChangeVertexConstants);
    Clean();
    ASSERT_EQ(Set<D3DDDIARG_SETVERTEXSHADERCONST>(kHwSetVertexShaderConst, 4, 4, data_), S_OK);
    EXPECT_EQ(S().vertexConstants.floatDirty.mask[0], 0u);
    EXPECT_EQ(St().changeMask, 0u);
    // The pixel setter does not compare: both rounds send identical data and both must mark it.
    for (int i = 0; i < 2; i++) {
        Clean();
        ASSERT_EQ(Set<D3DDDIARG_SETPIXELSHADERCONST>(kHwSetPixelShaderConst, 4, 4, data_), S_OK);
        EXPECT_EQ(S().pixelConstants.floatDirty.mask[0], 0xF0u) << "call " << i;
        EXPECT_EQ(S().pixelConstants.floatDirty.summary, 1u);
        EXPECT_EQ(St().changeMask, kChangePixelConstants);
    }
    EXPECT_EQ(S().pixelConstants.floats[4][0], 1.0f);
}

TEST_F(Constants, AVertexRangeCrossing256IsSplitBetweenTheBanks)
{
    for (int i = 0; i < 4; i++)
        data_[i][0] = float(i + 1);
    Clean();
    // 254 and 255 go to the main file; 256 and 257 become entries 0 and 1 of the high bank. The
    // data pointer has to advance by the two registers already taken, which the values 3 and 4 in
    // the high bank confirm.
    ASSERT_EQ(Set<D3DDDIARG_SETVERTEXSHADERCONST>(kHwSetVertexShaderConst, 254, 4, data_), S_OK);
    EXPECT_EQ(S().vertexConstants.floats[254][0], 1.0f);
    EXPECT_EQ(S().vertexConstants.floats[255][0], 2.0f);
    EXPECT_EQ(S().highVertexConstants[0][0], 3.0f);
    EXPECT_EQ(S().highVertexConstants[1][0], 4.0f);
    // Register 254 is word 7, bit 30 (7 * 32 + 30), so the two low-bank registers are the top two
    // bits of the last word.
    EXPECT_EQ(S().vertexConstants.floatDirty.mask[7], 0xC0000000u);
    EXPECT_EQ(S().vertexConstants.floatDirty.summary, 0x8000u);
    EXPECT_EQ(S().highVertexDirty, 0x3u);
    // The high bank marks without comparing.
    Clean();
    // data_ + 2 points at the 3 and 4 the high bank already holds, yet both bits are set again.
    ASSERT_EQ(Set<D3DDDIARG_SETVERTEXSHADERCONST>(kHwSetVertexShaderConst, 256, 2, data_ + 2), S_OK);
    EXPECT_EQ(S().highVertexDirty, 0x3u);
    EXPECT_EQ(St().changeMask, kChangeVertexConstants);
}

struct RangeCase {
    const char *name;
    // The slot of the setter under test, so one test body covers float, integer and boolean files
    // of both stages.
    HwSlot slot;
    uint32_t start, count;
    // Either S_OK or E_INVALIDARG; the latter also turns on the checks that nothing was written.
    HRESULT result;
};
class ConstantRanges : public Constants, public ::testing::WithParamInterface<RangeCase>
{
};
// Sends a range that ends at or runs past the end of its file. A refused range must not be clipped
// and partly copied; it has to leave the constants as they were.
TEST_P(ConstantRanges, StayInsideTheirFile)
{
    const RangeCase &c = GetParam();
    Clean();
    // Nonzero bytes, so that even a single register written by a refused call would differ from
    // the zero block below.
    std::memset(data_, 0x3F, sizeof data_);
    // All six setters take a {Register, Count} record.
    EXPECT_EQ(Set<D3DDDIARG_SETVERTEXSHADERCONST>(c.slot, c.start, c.count, data_), c.result);
    if (c.result == E_INVALIDARG) {
        EXPECT_EQ(St().changeMask, 0u);
        // A zero-initialised block to compare with. The vertex and pixel structures include their
        // dirty masks, so the comparison catches stray marks as well as stray data.
        static const DeviceStateBlock zero{};
        EXPECT_EQ(std::memcmp(&S().vertexConstants, &zero.vertexConstants, sizeof zero.vertexConstants), 0);
        EXPECT_EQ(std::memcmp(&S().pixelConstants, &zero.pixelConstants, sizeof zero.pixelConstants), 0);
        EXPECT_EQ(
            std::memcmp(S().highVertexConstants, zero.highVertexConstants, sizeof zero.highVertexConstants),
            0);
    }
}
// Vertex floats end at 272, the 256 of the main file plus 16 in the high bank: 256 + 16 fits
// exactly and 270 + 3 does not. With a start of 0xFFFFFFFF and a count of 2 the 32-bit sum wraps
// to 1, so a check that only adds the two would let it through. Pixel floats end at 256, and
// integers and booleans at 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantRanges,
    ::testing::Values(RangeCase{"VertexFloatsTo272", kHwSetVertexShaderConst, 256, 16, S_OK},
                      RangeCase{"VertexFloatsPast272", kHwSetVertexShaderConst, 270, 3, E_INVALIDARG},
                      RangeCase{"VertexFloatsFarOut", kHwSetVertexShaderConst, 0xFFFFFFFF, 2, E_INVALIDARG},
                      RangeCase{"PixelFloatsTo256", kHwSetPixelShaderConst, 250, 6, S_OK},
                      RangeCase{"PixelFloatsPast256", kHwSetPixelShaderConst, 255, 2, E_INVALIDARG},
                      RangeCase{"VertexIntegersTo16", kHwSetVertexShaderConstI, 14, 2, S_OK},
                      RangeCase{"VertexIntegersPast16", kHwSetVertexShaderConstI, 15, 2, E_INVALIDARG},
                      RangeCase{"VertexBooleansPast16", kHwSetVertexShaderConstB, 16, 1, E_INVALIDARG},
                      RangeCase{"PixelIntegersPast16", kHwSetPixelShaderConstI, 0, 17, E_INVALIDARG},
                      RangeCase{"PixelBooleansPast16", kHwSetPixelShaderConstB, 8, 9, E_INVALIDARG}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Constants, BooleansKeepTheirPackedBits)
{
    const int32_t values[3] = {1, 0, 7};
    // Bit 4 is set beforehand because register 4 receives a 0: the setter has to clear packed bits
    // and not just add them.
    S().pixelConstants.boolPacked = 0x10;
    Clean();
    ASSERT_EQ(Set<D3DDDIARG_SETPIXELSHADERCONSTB>(kHwSetPixelShaderConstB, 3, 3, values), S_OK);
    // Registers 3, 4 and 5 receive 1, 0 and 7; nonzero counts as true, so bits 3 and 5 are set:
    // 0x08 + 0x20 = 0x28.
    EXPECT_EQ(S().pixelConstants.boolPacked, 0x28u);
    // All three registers in the range are dirty, including the one set to 0: 0x38.
    EXPECT_EQ(S().pixelConstants.boolDirty, 0x38u);
    // The unpacked copy keeps the value as sent, 7 and not 1.
    EXPECT_EQ(S().pixelConstants.bools[5], 7u);
}

TEST_F(Constants, AVertexShaderChangeFeedsTheKeysAndReturnsTheOldOwnConstants)
{
    HwShaderProgram first = {}, second = {};
    first.id = 1;
    first.kind = second.kind = 0xFFFE;
    // Word 2, bit 4 is register 2 * 32 + 4 = 68, which lies in page 68 / 16 = 4, so the summary on
    // the next line is 0x10 as well.
    first.ownConstants[1][2] = 0x10;
    first.ownSummary = 0x10;
    second.id = 2;
    second.flags = 1; // positions transformed
    second.ownConstants[0][0] = 1;
    second.intUsage = 0x3;
    second.scratchSize = 64;
    second.outputCount = 0x42;
    ASSERT_EQ(Call(kHwSetVertexShader, &first), S_OK);
    Clean();
    ASSERT_EQ(Call(kHwSetVertexShader, &second), S_OK);
    // The mark comes from the shader being replaced. Registers it defined for itself have to be
    // sent again for the next shader, so they become dirty when it leaves.
    EXPECT_EQ(S().vertexConstants.floatDirty.mask[2], 0x10u);
    EXPECT_EQ(S().vertexConstants.floatDirty.summary, 0x10u);
    EXPECT_EQ(S().vertexConstants.intDirty, 0x3u);
    EXPECT_EQ(Hw()->vertexStage.fullRebind, 1u);
    // The second shader needs 64 and the first needed 0, so the largest size rises and the growth
    // flag is set.
    EXPECT_EQ(St().scratch.largest, 64u);
    EXPECT_EQ(St().drawFlags.scratchGrew, 1);
    EXPECT_EQ(St().fetchKey[0], 2u);
    EXPECT_EQ(St().geometryKey.vertexProgramId, 2u);
    EXPECT_EQ(St().layoutChange, kLayoutVertexShader);
    EXPECT_EQ(St().vertexChange, kVertexChangeShader);
    EXPECT_EQ(St().geometryChange, kGeometryChangeVertexShader);
    EXPECT_EQ(Hw()->linkage.key[kLinkFlags] & kLinkFlagTransformed, kLinkFlagTransformed);
    EXPECT_EQ(Marks(), (MarkSet{{SG_TEXTURE_TRANSFORM, 1}})) << "another output count";
    // The same program id again changes nothing but the change mask.
    Clean();
    // Another object with the same id. Programs are compared by id, not by address, so this counts
    // as the same shader.
    HwShaderProgram copy = second;
    ASSERT_EQ(Call(kHwSetVertexShader, &copy), S_OK);
    // The change mask is set before the ids are compared, so the repeated set still reports it
    // while the keys stay quiet.
    EXPECT_EQ(St().changeMask, kChangeVertexShader);
    EXPECT_EQ(St().vertexChange, 0u);
}

TEST_F(Constants, APixelShaderChangeFeedsTheKeysAndMarksByModel)
{
    HwShaderProgram model2 = {}, model3 = {};
    model2.id = 4;
    // 0xFFFF is the pixel-shader tag in the high half of a D3D9 version token; 0xFFFE marks a
    // vertex shader. The low half of version is the model, 0x0200 for 2.0 and 0x0300 for 3.0.
    model2.kind = model3.kind = 0xFFFF;
    model2.version = 0xFFFF0200;
    model2.hasCode = 1;
    model3.id = 5;
    model3.version = 0xFFFF0300;
    model3.flags = 0x3;
    model3.colorOutputMask = 0x1;
    model3.hasCode = 1;
    Clean();
    ASSERT_EQ(Call(kHwSetPixelShader, &model2), S_OK);
    // Going from no shader to model 2 crosses the boundary that SG_TARGET_MODE depends on. The
    // step from model 2 to 3 below stays on one side of it and leaves that group out.
    EXPECT_EQ(Marks(), (MarkSet{{SG_FOG, 1}, {SG_TARGET_MODE, 1}, {SG_MSAA_ALPHA_TEST, 1}}))
        << "no shader before";
    Clean();
    ASSERT_EQ(Call(kHwSetPixelShader, &model3), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_FOG, 1}, {SG_MSAA_ALPHA_TEST, 1}})) << "both at model 2 or above";
    // The pixel program's id is part of the vertex key too, so a change of pixel shader also
    // reports a vertex change.
    EXPECT_EQ(St().vertexKey.pixelProgramId, 5u);
    EXPECT_EQ(St().pixelChange[0], kPixelChangeShader);
    EXPECT_EQ(St().vertexChange, kVertexChangePixelShader);
    EXPECT_EQ(St().pixelKey.colorOutputMask, 1u);
    EXPECT_EQ(St().pixelOutputWord & 0x400, 0x400u);
    EXPECT_EQ(St().dsKey.bytes[0] & 1, 1);
    EXPECT_EQ(St().dsKey.bytes[1] & 0x8, 0x8);
    // Every sampler's mode is to be looked at again, since the new shader may read its samplers
    // differently.
    EXPECT_EQ(Hw()->pixelStage.samplerModeRefresh, ~0u);
    EXPECT_EQ(St().drawFlags.revalidateColor, 0xF);
    EXPECT_EQ(Hw()->linkage.key[kLinkFlags] & kLinkFlagNoPixelShader, 0u);
}

// ---- Targets --------------------------------------------------------------------------

class Targets : public StateFixture
{
  protected:
    // Sets one colour target slot. A null resource is not used here; the subresource defaults to
    // the first.
    HRESULT Target(uint32_t slot, HwResource *resource, uint32_t subresource = 0)
    {
        const D3DDDIARG_SETRENDERTARGET arg = {slot, resource, subresource};
        return Call(kHwSetRenderTarget, &arg);
    }
    // Sets the depth-stencil surface; null removes it.
    HRESULT Depth(HwResource *resource)
    {
        const D3DDDIARG_SETDEPTHSTENCIL arg = {resource};
        return Call(kHwSetDepthStencil, &arg);
    }
    // target_ has three subresources, so 0 to 2 are valid and 3 is the first index past the end.
    HwResource target_ = MakeResource(2, kResKind2D, 3), depth_ = MakeResource(), depth2_ = MakeResource();
};

TEST_F(Targets, TheSameTargetTwiceMarksNothingAndAnotherSubresourceRebinds)
{
    // Makes the device note the target's slot in prepareTargetMask: slot 1 gives 0x2.
    target_.record.miscFlags = kHwResourcePrepareBeforeDraw;
    ASSERT_EQ(Target(1, &target_, 0), S_OK);
    EXPECT_EQ(cil_->prepareTargetMask, 0x2u);
    Clean();
    ASSERT_EQ(Target(1, &target_, 0), S_OK);
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(St().changeMask, 0u);
    // The same resource with another subresource is a different target, so it goes through a full
    // rebind. The reference count below still reads 1, because the old binding is returned.
    ASSERT_EQ(Target(1, &target_, 2), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_RENDER_TARGETS, 0x2}, {SG_TARGET_MODE, 1}, {SG_SAMPLER_FILTER, 1}}));
    EXPECT_EQ(St().changeMask, kChangeRenderTarget);
    EXPECT_EQ(St().boundTargets, 0x2u);
    EXPECT_EQ(St().drawFlags.revalidateColor, 0x2);
    EXPECT_EQ(S().renderTargetSubresources[1], 2u);
    EXPECT_EQ(target_.record.bindRefCount, 1u);
    EXPECT_EQ(target_.record.bindingWords[kResBindColorTargets], 0x2u);
}

TEST_F(Targets, ASubresourceBeyondTheCountLeavesTheSlotEmptyButStillMarks)
{
    ASSERT_EQ(Target(2, &target_), S_OK);
    Clean();
    // Index 3 equals the count and names nothing. The call still returns S_OK, but the old target
    // is let go and nothing takes its place, so the slot is empty and the groups are marked for
    // that change.
    ASSERT_EQ(Target(2, &target_, 3), S_OK);
    EXPECT_EQ(S().renderTargets[2], nullptr);
    EXPECT_EQ(St().boundTargets, 0u);
    EXPECT_EQ(target_.record.bindRefCount, 0u);
    EXPECT_EQ(Marks(), (MarkSet{{SG_RENDER_TARGETS, 0x4}, {SG_TARGET_MODE, 1}, {SG_SAMPLER_FILTER, 1}}));
}

TEST_F(Targets, SlotsFromFourAreRefused)
{
    Clean();
    // A slot out of range is an error and stops the call, unlike a bad subresource, which returns
    // S_OK and empties a valid slot.
    EXPECT_EQ(Target(4, &target_), E_INVALIDARG);
    EXPECT_EQ(target_.record.bindRefCount, 0u);
    EXPECT_TRUE(Marks().empty());
}

TEST_F(Targets, OnChip14ATargetAlsoMarksTheBlendRecord)
{
    chip_.chipCode = kCilChip14;
    Clean();
    ASSERT_EQ(Target(0, &target_), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_RENDER_TARGETS, 1},
                                {SG_TARGET_MODE, 1},
                                {SG_SAMPLER_FILTER, 1},
                                {SG_TARGET_BLEND_STATE, 1}}));
}

TEST_F(Targets, ADepthSurfaceReplacedMarksOnlyTheTargetsRemovedAlsoTheBiasGroups)
{
    // Shows up as bit 0x20 of the key byte checked below; bit 0x10 says that a surface is bound.
    // depth2_ lacks the flag, so replacing depth_ with it takes 0x30 to 0x10, and removing the
    // surface takes it to 0.
    depth_.formatFlags = kHwFormatSecondPlane;
    Clean();
    ASSERT_EQ(Depth(&depth_), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_RENDER_TARGETS, 1}, {SG_ZBIAS, 1}, {SG_DEPTH_BIAS, 1}})) << "added";
    EXPECT_EQ(St().dsKey.bytes[1] & 0x30, 0x30);
    EXPECT_EQ(depth_.record.bindingWords[kResBindDepth], 1u);
    Clean();
    ASSERT_EQ(Depth(&depth2_), S_OK);
    // The bias groups depend on whether there is a depth surface, not on which one, so a
    // replacement leaves them alone.
    EXPECT_EQ(Marks(), (MarkSet{{SG_RENDER_TARGETS, 1}})) << "replaced";
    EXPECT_EQ(St().dsKey.bytes[1] & 0x30, 0x10);
    EXPECT_EQ(depth_.record.bindRefCount, 0u);
    EXPECT_EQ(depth_.record.bindingWords[kResBindDepth], 0u);
    Clean();
    ASSERT_EQ(Depth(nullptr), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_RENDER_TARGETS, 1}, {SG_ZBIAS, 1}, {SG_DEPTH_BIAS, 1}})) << "removed";
    EXPECT_EQ(St().dsKey.bytes[1] & 0x30, 0);
    EXPECT_EQ(St().changeMask, kChangeDepthStencil);
    Clean();
    ASSERT_EQ(Depth(nullptr), S_OK);
    EXPECT_TRUE(Marks().empty());
}

// ---- Transform state ------------------------------------------------------------------

TEST_F(StateFixture, ClipPlanesFromSixAreRefusedAndProfile158MovesItsPlanes)
{
    Clean();
    // Plane 6 is the first index past the six planes.
    const D3DDDIARG_SETCLIPPLANE out = {6, {1, 2, 3, 4}};
    EXPECT_EQ(Call(kHwSetClipPlane, &out), E_INVALIDARG);
    EXPECT_EQ(St().changeMask, 0u);
    const D3DDDIARG_SETCLIPPLANE diagonal = {5, {1, -1, 0, 0}};
    ASSERT_EQ(Call(kHwSetClipPlane, &diagonal), S_OK);
    // A plane is stored as its four coefficients plus a fifth float, which stays 0 under the
    // default profile.
    EXPECT_EQ(S().clipPlanes[5][4], 0.0f);
    EXPECT_EQ(St().vertexChange, kVertexChangeClip);
    EXPECT_EQ(St().changeMask, kChangeClipPlane);
    Profile(158);
    // The same plane goes in again, so the differences below come from the profile: the -1 of the
    // second coefficient is stored as 1, and the fifth float becomes 0.0005.
    ASSERT_EQ(Call(kHwSetClipPlane, &diagonal), S_OK);
    EXPECT_EQ(S().clipPlanes[5][1], 1.0f);
    EXPECT_EQ(S().clipPlanes[5][4], 0.0005f);
}

TEST_F(StateFixture, TheDepthRangeComparesAsFloatsAndTheViewportMarksAlways)
{
    const D3DDDIARG_ZRANGE range = {0.25f, 1.0f}, nan = {std::nanf(""), 1.0f};
    ASSERT_EQ(Call(kHwSetZRange, &range), S_OK);
    Clean();
    ASSERT_EQ(Call(kHwSetZRange, &range), S_OK);
    EXPECT_TRUE(Marks().empty());
    ASSERT_EQ(Call(kHwSetZRange, &nan), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_Z_RANGE, 1}}));
    Clean();
    // NaN never equals itself, so a float comparison reports a change on each call, even though
    // the bits are the same. A byte comparison would find them equal and fail this line.
    ASSERT_EQ(Call(kHwSetZRange, &nan), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_Z_RANGE, 1}})) << "a NaN always counts as a change";
    EXPECT_EQ(St().drawFlags.zRangeChanged, 1);
    const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 640, 480};
    // The viewport setter does not compare: the second round sends the same rectangle and must
    // mark again.
    for (int i = 0; i < 2; i++) {
        Clean();
        ASSERT_EQ(Call(kHwSetViewport, &viewport), S_OK);
        EXPECT_EQ(Marks(), (MarkSet{{SG_VIEWPORT, 1}}));
    }
    const D3DDDIARG_WINFO w = {1, 100};
    const RECT scissor = {1, 2, 3, 4};
    // Cleaned once for both calls, so the marks and change bits below are the sum of the two
    // setters.
    Clean();
    ASSERT_EQ(Call(kHwUpdateWInfo, &w), S_OK);
    ASSERT_EQ(Call(kHwSetScissorRect, &scissor), S_OK);
    EXPECT_EQ(Marks(), (MarkSet{{SG_W_INFO, 1}, {SG_SCISSOR, 1}}));
    EXPECT_EQ(St().changeMask, kChangeWInfo | kChangeScissor);
    // The rectangle is stored in RECT order of left, top, right, bottom, so index 3 is the bottom
    // edge.
    EXPECT_EQ(S().scissor[3], 4);
}

} // namespace
