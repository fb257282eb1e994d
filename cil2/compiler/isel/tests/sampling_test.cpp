// Texture sampling, the pixel-shader 1.x addressing forms, the resource
// queries, kill and the division of perspective inputs: the division run on
// the captured lists, the placement of coordinates and extra operands, the
// direct-sample table and the comparison lists, and hostile indices.
#include "compiler/isel/tests/harness.h"

#include "compiler/isel/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
    return assembleLines(p.version, p.lines);
}

// The default pixel shader and a textured ps_2_0.
const Program kDefaultPixelShader = {"default_pixel_shader", "ps_2_0", {"dcl 0x0, v0", "mov oC0, v0"}};
const Program kTextured = {
    "textured", "ps_2_0", {"dcl 0x0, t0", "dcl 0x10000000, s0", "texld r0, t0, s0", "mov oC0, r0"}};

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

// ---- The division of perspective inputs -----------------------------------
// The rasteriser hands a perspective component as attribute x 1/w
// (screen-linear) and each divisor (the usage-32 slot, or the position's w)
// as 1/w at its sampling point: the shader's division gives the attribute
// back.

struct DivisionCase {
    const char *name;
    Program program;
    ULONG inputSlot;
    ULONG divisorComponent; // of slot 48
};

class Division : public ::testing::TestWithParam<DivisionCase>
{
};

TEST_P(Division, GivesTheAttributeBackForEveryW)
{
    const DivisionCase &k = GetParam();
    ScOptions o = clientOptions(16);
    Captured c = compileCapture(assemble(k.program), &o);
    ASSERT_EQ(c.iselHr, S_OK);
    // The divisor slot is declared for its sampling point, with usage 32.
    const ScIoComponent &d = c.inputs[48].c[k.divisorComponent];
    EXPECT_TRUE(d.flags & SC_IOC_PRESENT);
    EXPECT_EQ(d.usage, 32u);
    const float w[4] = {1, 2, 4, 0.5f};
    const float attr[4][4] = {{0.25f, -0.5f, 0.75f, 1}, {1, 2, 3, 4}, {-1, 0.5f, 0.125f, 8}, {3, -3, 6, -6}};
    sctest::EuInterpreter eu(c.eu);
    for (ULONG lane = 0; lane < 4; ++lane) {
        float in[4], divisor[4] = {0, 0, 0, 0};
        for (ULONG i = 0; i < 4; ++i)
            in[i] = attr[lane][i] / w[lane];
        divisor[k.divisorComponent] = 1 / w[lane];
        eu.setInputSlot(k.inputSlot, lane, in);
        eu.setInputSlot(48, lane, divisor);
    }
    ASSERT_TRUE(eu.run()) << eu.error() << c.lists;
    for (ULONG lane = 0; lane < 4; ++lane) {
        float got[4];
        ASSERT_TRUE(eu.outputSlot(0, lane, got));
        for (ULONG i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], attr[lane][i], 1e-5f * std::fabs(attr[lane][i]) + 1e-6f) << lane << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Division,
    ::testing::Values(
        DivisionCase{"default_pixel_shader", {"", "ps_2_0", {"dcl 0x0, v0", "mov oC0, v0"}}, 0, 0},
        DivisionCase{"sm4_linear",
                     {"", "ps_4_0", {"dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "mov o0, v1"}},
                     1,
                     0},
        DivisionCase{
            "sm4_centroid",
            {"", "ps_4_0", {"dcl_input_ps linear_centroid v2.xyzw", "dcl_output o0.xyzw", "mov o0, v2"}},
            2,
            1},
        DivisionCase{
            "sm4_per_sample",
            {"", "ps_4_0", {"dcl_input_ps linear_sample v1.xyzw", "dcl_output o0.xyzw", "mov o0, v1"}},
            1,
            2}),
    [](const auto &param) { return std::string(param.param.name); });

// An RCP of an input's w and a MUL of the input by it divide in the program:
// the rasteriser's 1 / w cancels, so the input is left to the interpolator
// (no divisor); read once more elsewhere, it is divided like any other.
TEST(DivisionSlot, AnRcpMulPairIsLeftToTheInterpolatorUnlessReadElsewhere)
{
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere);
        std::vector<std::string> lines = {"dcl 0x0, t0", "rcp r0.w, t0.w", "mul r1, t0, r0.w"};
        if (elsewhere)
            lines.push_back("add r1.x, r1.x, t0.y");
        lines.push_back("mov oC0, r1");
        ScOptions o = clientOptions(16);
        Captured c = compileCapture(assemble({"", "ps_2_0", lines}), &o);
        ASSERT_EQ(c.iselHr, S_OK) << c.lists;
        EXPECT_EQ((c.inputs[48].c[0].flags & SC_IOC_PRESENT) != 0, elsewhere);
        const float w[4] = {1, 2, 4, 0.5f};
        const float attr[4][4] = {
            {0.25f, -0.5f, 0.75f, 1}, {1, 2, 3, 4}, {-1, 0.5f, 0.125f, 8}, {3, -3, 6, -6}};
        sctest::EuInterpreter eu(c.eu);
        for (ULONG lane = 0; lane < 4; ++lane) {
            float in[4], divisor[4] = {1 / w[lane], 0, 0, 0};
            for (ULONG i = 0; i < 4; ++i)
                in[i] = attr[lane][i] / w[lane];
            ASSERT_TRUE(eu.setInput(SC_USAGE_TEXCOORD, 0, lane, in));
            eu.setInputSlot(48, lane, divisor);
        }
        ASSERT_TRUE(eu.run()) << eu.error() << c.lists;
        for (ULONG lane = 0; lane < 4; ++lane) {
            float got[4];
            ASSERT_TRUE(eu.outputSlot(0, lane, got));
            for (ULONG i = 0; i < 4; ++i) {
                double expected = attr[lane][i] / attr[lane][3];
                if (elsewhere && i == 0)
                    expected += attr[lane][1];
                EXPECT_NEAR(got[i], expected, 1e-5 * std::fabs(expected) + 1e-6) << lane << i;
            }
        }
    }
}

// A declared position gives the divisor at the centre: its w, which the
// rasteriser hands as 1 / w, divides the other inputs, no slot-48 divisor
// is declared, and the program's own read of the w reads w.
TEST(DivisionSlot, ThePositionsWDividesAndReadsAsW)
{
    ScOptions o = clientOptions(16);
    Captured c = compileCapture(
        assemble({"", "ps_3_0", {"dcl 0x0, v0", "dcl 0x5, v1", "add r0, v1, v0.w", "mov oC0, r0"}}), &o);
    ASSERT_EQ(c.iselHr, S_OK) << c.lists;
    EXPECT_FALSE(c.inputs[48].c[0].flags & SC_IOC_PRESENT);
    const float w[4] = {1, 2, 4, 0.5f};
    const float attr[4][4] = {{0.25f, -0.5f, 0.75f, 1}, {1, 2, 3, 4}, {-1, 0.5f, 0.125f, 8}, {3, -3, 6, -6}};
    sctest::EuInterpreter eu(c.eu);
    for (ULONG lane = 0; lane < 4; ++lane) {
        float in[4], position[4] = {3, 5, 0.5f, 1 / w[lane]};
        for (ULONG i = 0; i < 4; ++i)
            in[i] = attr[lane][i] / w[lane];
        eu.setInputSlot(0, lane, position);
        ASSERT_TRUE(eu.setInput(SC_USAGE_TEXCOORD, 0, lane, in));
    }
    ASSERT_TRUE(eu.run()) << eu.error() << c.lists;
    for (ULONG lane = 0; lane < 4; ++lane) {
        float got[4];
        ASSERT_TRUE(eu.outputSlot(0, lane, got));
        for (ULONG i = 0; i < 4; ++i) {
            const double expected = attr[lane][i] + w[lane];
            EXPECT_NEAR(got[i], expected, 1e-5 * std::fabs(expected) + 1e-6) << lane << i;
        }
    }
}

TEST(DivisionSlot, AProgramInputInSlot48LeavesNoRoomForTheDivisor)
{
    ScOptions o = clientOptions(16);
    Captured c = compileCapture(assemble({"",
                                          "ps_4_0",
                                          {"dcl_input_ps linear v1.xyzw", "dcl_input_ps constant v48.xyzw",
                                           "dcl_output o0.xyzw", "add o0, v1, v48"}}),
                                &o);
    EXPECT_EQ(c.iselHr, E_NOTIMPL);
}

// ---- Placement on the captured lists -------------------------------------

// The texture instructions of a list, in order.
std::vector<const EuInstr *> textureNodes(const sctest::EuProgram &p)
{
    std::vector<const EuInstr *> out;
    for (const EuInstr &n : p.nodes)
        if (EU_OP_LOW(n.opcode) >= 0x1F00 && EU_OP_LOW(n.opcode) <= 0x1FC0 && n.opcode != EU_MOVIMM &&
            n.opcode != EU_JUMP)
            out.push_back(&n);
    return out;
}

struct PlacementCase {
    const char *name;
    ULONG chip;
    Program program;
    std::vector<ULONG> words; // texture words in order
    ULONG readMask;           // coordinate mask of the last sample (flags bits 16-19)
    ULONG channels;           // channel mask of the last sample
    ULONG sampler;            // sampler field of the last sample
    bool hardwareProjection;  // flags2 bit 20 of the last sample
    const char *beforeSample; // mnemonic right before the last sample, or ""
};

class Placement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(Placement, OfTheCoordinatesAndExtraOperands)
{
    const PlacementCase &k = GetParam();
    ScOptions o = clientOptions(k.chip);
    Captured c = compileCapture(assemble(k.program), &o);
    ASSERT_EQ(c.iselHr, S_OK) << c.lists;
    const auto tex = textureNodes(c.eu);
    ASSERT_EQ(tex.size(), k.words.size()) << mnemonics(c.eu);
    for (size_t i = 0; i < tex.size(); ++i)
        EXPECT_EQ(tex[i]->opcode, k.words[i]) << i;
    const EuInstr *last = tex.back();
    EXPECT_EQ((last->flags >> 16) & 0xF, k.readMask);
    EXPECT_EQ((last->texWord >> 25) & 0xF, k.channels);
    EXPECT_EQ((last->texWord >> 19) & 0xF, k.sampler);
    EXPECT_EQ((last->flags2 & 0x100000u) != 0, k.hardwareProjection);
    if (*k.beforeSample != 0) {
        const EuInstr *before = nullptr;
        for (size_t i = 0; i + 1 < c.eu.nodes.size(); ++i)
            if (&c.eu.nodes[i + 1] == last)
                before = &c.eu.nodes[i];
        ASSERT_NE(before, nullptr);
        EXPECT_STREQ(euFindMnemonic(before->opcode)->name, k.beforeSample);
    }
}

const Program kProjected{
    "", "ps_2_0", {"dcl 0x0, t0", "dcl 0x10000000, s0", "texldp r0, t0, s0", "mov oC0, r0"}};
const Program kSampleC{"",
                       "ps_4_0",
                       {"dcl_resource_texture2d (float,float,float,float) t0",
                        "dcl_sampler s1, mode_comparison", "dcl_input_ps linear v1.xyzw",
                        "dcl_output o0.xyzw", "dcl_temps 1", "sample_c r0.x, v1.xyxx, t0.xxxx, s1, v1.z",
                        "mov o0, r0.xxxx"}};
const Program kLdMs{"",
                    "ps_4_0",
                    {"dcl_resource_texture2dms(4) (float,float,float,float) t2",
                     "dcl_input_ps constant v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 2", "ftoi r1, v1",
                     "ld_ms r0, r1.xyzw, t2.xyzw, r1.w", "mov o0, r0"}};
const Program kCubeArrayBias{"",
                             "ps_4_1",
                             {"dcl_resource_texturecubearray (float,float,float,float) t0",
                              "dcl_sampler s0, mode_default", "dcl_input_ps linear v1.xyzw",
                              "dcl_output o0.xyzw", "dcl_temps 1",
                              "sample_b r0, v1.xyzw, t0.xyzw, s0, l(0.5)", "mov o0, r0"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        // A plain Direct3D 9 sample of a 2D sampler reads three components as SAMP_C.
        PlacementCase{"d3d9_2d_is_samp_c", 16, kTextured, {EU_SAMP_C}, 7, 15, 0, false, ""},
        // Projection: RCP and MUL in the shader on chips 13 and 16, the hardware bit on chip 14.
        PlacementCase{"projected_chip16", 16, kProjected, {EU_SAMP_C}, 15, 15, 0, false, "FMUL"},
        PlacementCase{"projected_chip13", 13, kProjected, {EU_SAMP_C}, 15, 15, 0, false, "FMUL"},
        PlacementCase{"projected_chip14", 14, kProjected, {EU_SAMP_C}, 15, 15, 0, true, "FMOV"},
        // SAMP_C: the reference rides in w of the coordinate copy, one channel fetched.
        PlacementCase{"sample_c", 16, kSampleC, {EU_SAMP_C}, 11, 1, 1, false, "FMOV"},
        // LD_MS: the sample index in w, limited by AND 3, sampler field 0.
        PlacementCase{"ld_ms", 16, kLdMs, {EU_SAMP_LD}, 15, 15, 0, false, "AND"},
        // A cube-array bias sample: the array index set up by SAMP_AI first.
        PlacementCase{
            "cube_array_bias", 16, kCubeArrayBias, {EU_SAMP_AI, EU_SAMP_B}, 15, 15, 0, false, "SAMP_AI"}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- The direct-sample table -------------------------------------------------

struct DirectCounts {
    ULONG entries = 0;
    ULONG members[SC_DIRECT_SAMPLES] = {};
    ULONG flags[SC_DIRECT_SAMPLES] = {};
};
DirectCounts *g_direct = nullptr;

DirectCounts directSamplesOf(const std::vector<std::string> &lines, ULONG optHClear = 0,
                             const char *version = "ps_2_0")
{
    DirectCounts counts;
    g_direct = &counts;
    ScOptions o = clientOptions(16);
    o.psInputLimit = 16;
    o.optH &= ~optHClear;
    Captured c = compileCapture(assemble({"", version, lines}), &o, [](ScPassTable &t) {
        t.iselRun = [](ScContext *ctx) {
            const HRESULT hr = capturingPasses().iselRun(ctx);
            g_direct->entries = ctx->directSampleCount;
            for (ULONG i = 0; i < ctx->directSampleCount && i < SC_DIRECT_SAMPLES; ++i) {
                g_direct->members[i] = ctx->work->sampling.slots[i].members;
                g_direct->flags[i] = ctx->directSamples[i].flags;
            }
            return hr;
        };
    });
    EXPECT_EQ(c.iselHr, S_OK);
    g_direct = nullptr;
    return counts;
}

std::vector<std::string> samplesOf(ULONG n, bool distinct)
{
    std::vector<std::string> lines;
    for (ULONG t = 0; t < 8; ++t)
        lines.push_back("dcl 0x0, t" + std::to_string(t));
    for (ULONG s = 0; s < 16; ++s)
        lines.push_back("dcl 0x10000000, s" + std::to_string(s));
    lines.push_back("mov r1, c0");
    for (ULONG i = 0; i < n; ++i) {
        const ULONG t = distinct ? i % 8 : 0, s = distinct ? i / 8 : 0;
        lines.push_back("texld r0, t" + std::to_string(t) + ", s" + std::to_string(s));
        lines.push_back("add r1, r1, r0");
    }
    lines.push_back("mov oC0, r1");
    return lines;
}

TEST(DirectSamples, IdenticalOnesShareAnEntryOfAtMost16AndTheTableHolds64)
{
    DirectCounts two = directSamplesOf(samplesOf(2, false));
    EXPECT_EQ(two.entries, 1u);
    EXPECT_EQ(two.members[0], 2u);
    // The 17th identical sample finds the entry full and opens another.
    DirectCounts many = directSamplesOf(samplesOf(17, false));
    EXPECT_EQ(many.entries, 2u);
    EXPECT_EQ(many.members[0], 16u);
    EXPECT_EQ(many.members[1], 1u);
    // The 65th distinct sample is an ordinary one.
    DirectCounts full = directSamplesOf(samplesOf(65, true));
    EXPECT_EQ(full.entries, 64u);
}

// A direct sample inside a conditional, or in a shader that kills, starts
// before the shader decides: with high option bit 0x4000 the entry is kept
// and marked so; without it a conditional sample stays an ordinary one.
TEST(DirectSamples, ConditionalAndKillingShadersMarkOrDropTheirEntries)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        ULONG optHClear;
        ULONG entries;
        bool guarded;
    };
    const std::vector<std::string> head = {"defb b0, 1", "dcl 0x5, v0", "dcl 0x10005, v1",
                                           "dcl 0x10000000, s0", "mov r1, c0"};
    auto with = [&](std::vector<std::string> body) {
        std::vector<std::string> lines = head;
        lines.insert(lines.end(), body.begin(), body.end());
        lines.push_back("mov oC0, r1");
        return lines;
    };
    const Case cases[] = {
        {"plain", with({"texld r1, v0, s0"}), 0, 1, false},
        {"conditional", with({"if b0", "texld r1, v0, s0", "endif"}), 0, 1, true},
        {"conditional_without_the_option", with({"if b0", "texld r1, v0, s0", "endif"}), 0x4000, 0, false},
        {"killing", with({"texkill v1", "texld r1, v0, s0"}), 0, 1, true},
        {"killing_without_the_option", with({"texkill v1", "texld r1, v0, s0"}), 0x4000, 1, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const DirectCounts d = directSamplesOf(k.lines, k.optHClear, "ps_3_0");
        EXPECT_EQ(d.entries, k.entries);
        if (d.entries == k.entries && k.entries != 0) {
            EXPECT_EQ((d.flags[0] & SC_DS_GUARDED) != 0, k.guarded);
        }
    }
}

// ---- The comparison lists --------------------------------------------------

ULONG g_comparisons = 0;

// A ps_4_0 of n level-compare samples through s0; the compile's result and
// the entries of s0's comparison list after selection.
HRESULT compareSamples(ULONG n, ULONG *entries)
{
    std::vector<std::string> lines = {"dcl_resource_texture2d (float,float,float,float) t0",
                                      "dcl_sampler s0, mode_comparison",
                                      "dcl_input_ps linear v1.xyzw",
                                      "dcl_output o0.xyzw",
                                      "dcl_temps 2",
                                      "mov r1, l(0, 0, 0, 0)"};
    for (ULONG i = 0; i < n; ++i) {
        lines.push_back("op0x211 r0.x, v1.xyxx, t0.xyzw, s0, v1.z");
        lines.push_back("add r1.x, r1.x, r0.x");
    }
    lines.push_back("mov o0, r1");
    ScOptions o = clientOptions(16);
    g_comparisons = ~0u;
    Captured c = compileCapture(assemble({"", "ps_4_0", lines}), &o, [](ScPassTable &t) {
        const auto capture = t.iselRun;
        static decltype(t.iselRun) s_capture;
        s_capture = capture;
        // Selection is all the case needs: the compile stops after it.
        t.iselRun = [](ScContext *ctx) {
            const HRESULT hr = s_capture(ctx);
            g_comparisons = ctx->work->patchLists[0].count;
            return hr == S_OK ? E_FAIL : hr;
        };
    });
    *entries = g_comparisons;
    return c.iselHr;
}

// Every comparison of a sampler joins its list of 256; the one that finds
// the list full refuses the compile rather than leave it short.
TEST(ComparisonList, HoldsEveryComparisonOfASamplerOrRefusesTheCompile)
{
    ULONG one = 0;
    ASSERT_EQ(compareSamples(1, &one), S_OK);
    ASSERT_GE(one, 1u);
    const ULONG fit = SC_PATCH_LIST_ENTRIES / one;
    ULONG entries = 0;
    EXPECT_EQ(compareSamples(fit, &entries), S_OK);
    EXPECT_EQ(entries, fit * one);
    EXPECT_EQ(compareSamples(fit + 1, &entries), E_NOTIMPL);
}

// ---- Hostile indices -------------------------------------------------------

struct HostileSampleCase {
    const char *name;
    Program program;
    HRESULT expected;
    ULONG chip = 0; // the one chip the case is about, 0 every chip
};

class HostileSampleIndex : public ::testing::TestWithParam<HostileSampleCase>
{
};

TEST_P(HostileSampleIndex, IsRefusedAndNothingIsLeft)
{
    const HostileSampleCase &k = GetParam();
    for (ULONG chip : {13u, 14u, 16u}) {
        if (k.chip != 0 && chip != k.chip)
            continue;
        // A first compile leaves the option words masked as every compile
        // of the client does.
        ScOptions o = clientOptions(chip);
        ASSERT_EQ(compileExactCopy(assemble(kDefaultPixelShader), &o, g_scDefaultPasses), S_OK);
        const ScOptions before = o;
        EXPECT_EQ(compileExactCopy(assemble(k.program), &o, g_scDefaultPasses), k.expected) << chip;
        // The refused compile leaves the client's options as they were.
        EXPECT_EQ(std::memcmp(&before, &o, sizeof(o)), 0) << chip;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSampleIndex,
    ::testing::Values(
        HostileSampleCase{"matrix_without_its_pads",
                          {"", "ps_1_1", {"tex t0", "texm3x2tex t2, t0", "mov r0, t2"}},
                          E_INVALIDARG},
        HostileSampleCase{
            "third_pending_pad",
            {"",
             "ps_1_1",
             {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3pad t3, t0", "mov r0, t0"}},
            E_INVALIDARG},
        HostileSampleCase{
            "sampler_16",
            {"",
             "ps_4_0",
             {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_input_ps linear v1.xy",
              "dcl_output o0.xyzw", "dcl_temps 1", "sample r0, v1.xyxx, t0.xyzw, s16", "mov o0, r0"}},
            E_INVALIDARG},
        HostileSampleCase{"resource_128",
                          {"",
                           "ps_4_0",
                           {"dcl_sampler s0, mode_default", "dcl_input_ps linear v1.xy", "dcl_output o0.xyzw",
                            "dcl_temps 1", "sample r0, v1.xyxx, t128.xyzw, s0", "mov o0, r0"}},
                          E_INVALIDARG},
        // Operands the sample copies into temporaries first, naming a
        // temporary past every space: a malformed operand, not a shortage.
        HostileSampleCase{
            "level_temporary_past_the_spaces",
            {"",
             "ps_4_0",
             {"dcl_sampler s0, mode_default", "dcl_resource_texture2d (float,float,float,float) t0",
              "dcl_input_ps linear v1.xy", "dcl_output o0.xyzw", "dcl_temps 1",
              "sample_l r0, v1.xyxx, t0.xyzw, s0, r40000.x", "mov o0, r0"}},
            E_INVALIDARG},
        HostileSampleCase{
            "reference_temporary_past_the_spaces",
            {"",
             "ps_4_0",
             {"dcl_sampler s0, mode_comparison", "dcl_resource_texture2d (float,float,float,float) t0",
              "dcl_input_ps linear v1.xy", "dcl_output o0.xyzw", "dcl_temps 1",
              "sample_c r0, v1.xyxx, t0.xyzw, s0, r40000.x", "mov o0, r0"}},
            E_INVALIDARG},
        HostileSampleCase{
            "gradient_temporary_past_the_spaces",
            {"",
             "ps_4_0",
             {"dcl_sampler s0, mode_default", "dcl_resource_texture2d (float,float,float,float) t0",
              "dcl_input_ps linear v1.xy", "dcl_output o0.xyzw", "dcl_temps 1",
              "sample_d r0, v1.xyxx, t0.xyzw, s0, r40000.yxzw, v1.xyxx", "mov o0, r0"}},
            E_INVALIDARG},
        // Texture stage 8 of a ps_1_1 names no bump matrix (c226 + 8 is no stage's).
        HostileSampleCase{"stage_8", {"", "ps_1_1", {"tex t0", "texbem t8, t0", "mov r0, t8"}}, E_INVALIDARG},
        // An unnormalised sampler's scale c248 + 8 would be an internal constant.
        HostileSampleCase{
            "unnormalised_sampler_8",
            {"", "ps_2_0", {"dcl 0x0, t0", "dcl 0x28000000, s8", "texld r0, t0, s8", "mov oC0, r0"}},
            E_NOTIMPL},
        // Chip 14 has no place for a bias through a sampler of no known dimension.
        HostileSampleCase{"bias_without_dimension_on_chip_14",
                          {"", "ps_2_0", {"dcl 0x0, t0", "dcl 0x0, s0", "texldb r0, t0, s0", "mov oC0, r0"}},
                          E_NOTIMPL,
                          14}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
