// Pixel variants of compiled shaders run on the simulated shader unit: each
// handler's variant against the base run plus the effect the test computes
// (fog, gamma, colour space, the live-mask tests, texture rewrites,
// replication); the routine tables read as the readings beside them; and
// the faults of the handlers that take memory or slot records.
#include "variant_fixture.h"

#include "compiler/core/memory.h"
#include "compiler/variant/pixel_patch.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace
{

using simhw::ShaderUnit;
using vtest::Float;
using vtest::Shader;
using vtest::Variant;
using vtest::Word;

// ---- Reading of routine words ------------------------------------------------
// The reading of a word from the unit's decoder: mnemonic (FCMP with its
// condition), destination and sources with their file letters.
std::string Letter(uint32_t file)
{
    // Maps file 0 to 's', 1 to 'u', 2 to 'r' and 3 to 'c'. The mask keeps the index inside the
    // four letters whatever the field holds.
    return std::string(1, "surc"[file & 3]);
}

// Turns one routine word into the text that the routine tables carry beside it. The two are
// compared as strings, so spacing, commas and number format here are part of the contract: a
// change to any of them makes table readings mismatch although no word changed.
std::string Reading(EuWord e)
{
    // The low half holds bits 0 to 31. Both halves are widened before the shift, because shifting
    // a 32-bit value by 32 is undefined in C++.
    const uint64_t raw = uint64_t(e.lo) | uint64_t(e.hi) << 32;
    const simhw::ShaderWord w = simhw::DecodeShaderWord(raw, false);
    std::string name = w.mnemonic;
    char buf[64];
    // A NOP names no registers, so it returns before the register letters are worked out and shows
    // its immediate instead.
    if (name == "NOP") {
        std::snprintf(buf, sizeof buf, "NOP %u", w.immediate32);
        return buf;
    }
    // Sample words carry their destination letter elsewhere than other words do: bits 29 and 30 of
    // the high half are taken when they are not both zero, otherwise bits 15 and 16. With 2 in the
    // upper pair the letter is 'r'.
    const std::string dst = (w.opcode & simhw::kOpTexture)
                                // A sample's file letter reads its written halves: z and w, else x and y.
                                ? Letter(((e.hi >> 29) & 3) != 0 ? (e.hi >> 29) & 3 : (e.hi >> 15) & 3)
                                : Letter(w.dstFile);
    const std::string d = dst + std::to_string(w.dstIndex);
    // The immediate is stored as raw bits and is shown as a float. %g keeps six significant
    // digits, so the table's reading has to be written with that rounding, and 1.0 reads as "1".
    if (name == "MOVIMM") {
        std::snprintf(buf, sizeof buf, "MOVIMM %s = %g", d.c_str(), Float(w.immediate32));
        return buf;
    }
    // REPL has a form of its own: the component it spreads comes from bits 10 and 11 of the low
    // half and is written after the source, so component 2 of register 4 in file 'r' ends in
    // "r4.2".
    if (name == "REPL")
        return "REPL " + d + ", " + Letter(w.src0File) + std::to_string(w.src0Index) + "." +
               std::to_string((e.lo >> 10) & 3);
    // The condition is appended to the name without a space, so a compare with condition 3 starts
    // with "FCMP3".
    if (name == "FCMP")
        name += std::to_string(w.condition);
    std::string r = name + " " + d + ", " + Letter(w.src0File) + std::to_string(w.src0Index);
    // Words without a second source end after the first one; printing the decoded second field for
    // them would put a meaningless register into the reading.
    if (w.opcode & simhw::kOpSource1)
        r += ", " + Letter(w.src1File) + std::to_string(w.src1Index);
    return r;
}

// Ties a routine table to its length. The tables reach the test as bare pointers, so the length
// has to be carried beside them.
struct RoutineCase {
    const char *name;
    const ScRoutineWord *words;
    ULONG count;
};

TEST(PixelRoutines, EveryWordReadsAsTheReadingBesideIt)
{
    // The counts are written by hand and must equal the table lengths: a smaller one leaves the
    // tail unread, a larger one reads past the table. The 25 of "gamma" is also the number of
    // words that the gamma tests expect the variant to grow by.
    const RoutineCase cases[] = {
        {"position", kPositionTest, 10},
        {"position14", kPositionTestChip14, 13},
        {"face14", kFaceTestChip14, 9},
        {"mask", kMaskTextureTest, 15},
        {"offset", kOffsetLoadTest, 21},
        {"stage", kStageVectorTest, 17},
        {"matrix", kColourMatrix, 18},
        {"gamma", kOutputGamma, 25},
        {"colourInput", kColourInputRoutine, 20},
        {"colourSpace", kColourSpaceRoutine, 18},
        {"fogPlain", kFogPlain, 1},
        {"fogExp", kFogExp, 5},
        {"fogExp2", kFogExp2, 6},
        {"fogLinear", kFogLinear, 6},
        {"fogBlend", kFogBlend, 20},
        {"fogLinearBlend", kFogLinearBlend, 27},
        {"fogExpBlend", kFogExpBlend, 29},
        {"fogExp2Blend", kFogExp2Blend, 31},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists all the
    // wrong words with their table name and index.
    for (const RoutineCase &c : cases)
        for (ULONG i = 0; i < c.count; ++i)
            EXPECT_EQ(Reading(c.words[i].w), c.words[i].reading) << c.name << " word " << i;
}

// ---- Running pixel code ------------------------------------------------------------
constexpr ULONG kUsagePerspective = 32;

// One lane's value of a declared input component.
using InputFn = std::function<float(ULONG lane, ULONG usage, ULONG index, ULONG c)>;
// Extra registers the test feeds (added inputs), per lane.
using ExtraFn = std::function<void(ULONG lane, ShaderUnit::Lane *l)>;

// Runs the code on a quad: every declared input component at its register
// (moved by the variant's added inputs), the perspective input 1.0.
::testing::AssertionResult RunPixel(const ScShaderOutput &out, const ScContext *ctx, const InputFn &input,
                                    vtest::Lanes *lanes, ShaderUnit::Sampler sampler = nullptr,
                                    const ExtraFn &extra = nullptr)
{
    // The block accessor takes a non-const output, hence the cast; this function only reads
    // through the result.
    const ScInputDeclBlock &in = *scOutputInputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_PIXEL);
    for (ULONG l = 0; l < ShaderUnit::kLanes; ++l) {
        // Starting from a fresh lane clears registers and the kill state, so a second run into the
        // same Lanes, as the refresh tests do, cannot pass on values left by the first.
        lanes->lane[l] = ShaderUnit::Lane{};
        for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
            // The mask decides whether a slot exists, not the pointer: a slot whose bit is cleared
            // is skipped even if its record is still there.
            const ScIoSlot *slot = ((in.mask >> s) & 1) ? in.slots[s] : nullptr;
            for (ULONG c = 0; slot != nullptr && c < 4; ++c) {
                const ScIoComponent &k = slot->c[c];
                // A component without the present flag, or with a negative register number, has no
                // register to load; using it would index the register array out of range.
                if (!(k.flags & SC_IOC_PRESENT) || k.hwNumber < 0)
                    continue;
                // The declaration block keeps register numbers as they were before inputs were
                // added in front. With firstAddedInput 0 and addedInputs 8, a component declared
                // at register 5 is loaded at 13, where the shifted code reads it; with no added
                // inputs the number stands.
                ULONG reg = ULONG(k.hwNumber);
                if (out.addedInputs != 0 && reg >= out.firstAddedInput)
                    reg += out.addedInputs;
                // The perspective input gets 1.0 so that a division by it leaves the interpolated
                // values as they are. Other components ask the test, with the usage index taken
                // from the upper bits of the flags.
                const float v = k.usage == kUsagePerspective
                                    ? 1.0f
                                    : input(l, k.usage, k.flags >> SC_IOC_USAGE_INDEX_SHIFT, c);
                lanes->lane[l].temp[reg] = Word(v);
            }
        }
        // Runs after the declared inputs are loaded, so a test can overwrite one of them, as those
        // that feed their own depth or perspective value do.
        if (extra)
            extra(l, &lanes->lane[l]);
    }
    // The fetch callback takes word indices while codeSize counts bytes, hence the division by 8.
    // It answers false past the end, so a branch that leaves the code is reported to the unit
    // instead of reading stray memory.
    ShaderUnit unit(
        [&](uint32_t at, uint64_t *w) {
            if (at >= out.codeSize / 8)
                return false;
            *w = uint64_t(out.code[2 * at]) | uint64_t(out.code[2 * at + 1]) << 32;
            return true;
        },
        [&](uint32_t reg, uint32_t c, uint32_t *w) { return vtest::TableConstant(ctx, reg, c, w); });
    if (sampler)
        unit.SetSampler(std::move(sampler));
    // The unit's own error text is carried in the result, so ASSERT_TRUE(RunPixel(...)) prints why
    // the run stopped.
    if (!unit.Run(lanes->lane, ShaderUnit::kLanes))
        return ::testing::AssertionFailure() << unit.Error();
    return ::testing::AssertionSuccess();
}

// A colour per lane and component in (0, 1).
float Colour(ULONG lane, ULONG c)
{
    // The values run from 0.125 (lane 0, x) to 0.875 (lane 3, w) in steps of 1/16. They are exact
    // in binary, which lets pass-through checks compare for equality, and none is zero, so no lane
    // is black by accident.
    return 0.125f + 0.1875f * float(lane) + 0.0625f * float(c);
}

InputFn ColourInputs()
{
    // Inputs other than colours get 0.5, which is not negative and so does not trigger a texkill.
    return [](ULONG lane, ULONG usage, ULONG, ULONG c) {
        return usage == SC_USAGE_COLOR ? Colour(lane, c) : 0.5f;
    };
}

// The colour pass-through every output test starts from.
std::vector<ULONG> PassColour()
{
    // One move from input to output: what the variant writes is then a function of Colour() and
    // the patch alone, and expected values need no base run.
    return D3D9Asm("ps_2_0")("dcl 0x0, v0")("mov oC0, v0").end();
}

// A sampler that writes, per lane, the texel value(lane, component) into the
// components its word writes, and records the coordinates it read.
struct TestSampler {
    // Called once for each written component of each lane, not once for a lane. Recorders
    // therefore push only when c is 0, or their list would hold several entries for a lane.
    // Coordinates arrive as raw words, since one routine samples with integers and the others with
    // floats.
    std::function<float(ULONG lane, ULONG c, const uint32_t *coords)> value;
    // The returned callable captures this, so the TestSampler has to outlive the run it is passed
    // to.
    ShaderUnit::Sampler get()
    {
        return [this](const simhw::ShaderWord &w, ShaderUnit::Lane *lanes, uint32_t count, std::string *) {
            // The four bits from bit 25 of the resource field are the write mask, bit 0 for x;
            // components outside it keep the register's old value.
            const uint32_t mask = (w.resource >> 25) & 0xF;
            for (uint32_t l = 0; l < count; ++l) {
                // All four coordinates are copied out before a result is written, because the
                // sample's destination may be the registers its coordinates came from. The index
                // wraps inside its group of four: a source index of 6 reads registers 6, 7, 4 and
                // 5.
                uint32_t coords[4];
                for (uint32_t c = 0; c < 4; ++c)
                    coords[c] = lanes[l].temp[(w.src0Index & ~3u) | ((w.src0Index + c) & 3u)];
                for (uint32_t c = 0; c < 4; ++c)
                    if (mask & (1u << c))
                        lanes[l].temp[(w.dstIndex & ~3u) | ((w.dstIndex + c) & 3u)] =
                            Word(value(l, c, coords));
            }
            return true;
        };
    }
};

// The order in a test is Compile, then the key words and state pointers on the variant, then
// Build, then RunPixel on variant->out. To build a second time, a test releases the first output
// and rebases the shader before it calls Build again.
class PixelVariant : public ::testing::Test
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override
    {
        // The variant was made from the shader, so it goes first, while the shader and its context
        // still exist; the rebase then puts the context back on the base output.
        variant.reset();
        shader.rebase();
    }
    void Compile(const std::vector<ULONG> &tokens)
    {
        ASSERT_EQ(shader.compile(tokens), S_OK);
        variant = std::make_unique<Variant>(shader);
    }
    // Builds the variant of the key in the variant's pixel key.
    void Build(ULONG expectMaskBit)
    {
        // The key has to be built before the variant, since it fills the context's patchMask that
        // the build works from. The argument is a bit of that mask, not of the key: bit 22 of key
        // word 0 shows up as mask bit 13. Checking it tells a patch that was not selected from one
        // that was selected and did wrong.
        ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
        ASSERT_TRUE(shader.ctx->patchMask & (1u << expectMaskBit)) << std::hex << shader.ctx->patchMask;
        ASSERT_EQ(variant->build(shader), S_OK);
    }
    // Gives the register of the colour's x; tests add the component number to it, which relies on
    // the four components being consecutive. The gamma test checks for a negative result before it
    // indexes with it.
    LONG ColourOut(const ScShaderOutput &out) const
    {
        return vtest::OutputRegister(scOutputOutputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_PIXEL),
                                     SC_USAGE_COLOR, 0);
    }
    // Declared before the variant, so that it is destroyed after it.
    Shader shader;
    std::unique_ptr<Variant> variant;
    // By convention base takes the run of the unpatched code and lanes that of the variant.
    vtest::Lanes base, lanes;
};

// ---- Output rewrites ---------------------------------------------------------------
TEST_F(PixelVariant, GammaRaisesTheColourToOneOver2_2)
{
    Compile(PassColour());
    variant->pixelKey[0] = 1u << 22;
    Build(13);
    // The growth is exactly the length of the gamma routine: it went in once and nothing else was
    // added.
    ASSERT_EQ(variant->words(), shader.base.codeSize / 8 + 25);
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes));
    const LONG out = ColourOut(variant->out);
    ASSERT_GE(out, 0);
    for (ULONG l = 0; l < 4; ++l)
        for (ULONG c = 0; c < 4; ++c) {
            // Only x, y and z are raised; w passes through. Lane 0's x of 0.125 becomes about
            // 0.389. The tolerance is relative, 2^-12 of the expected value, so that small and
            // large results are held to the same precision.
            const float want = c < 3 ? std::pow(Colour(l, c), 1.0f / 2.2f) : Colour(l, c);
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + c]), want, want * 0x1p-12f) << l << "." << c;
        }
}

TEST_F(PixelVariant, GammaOnAVersion4ShaderTakesOutputSlot0OrNothing)
{
    Compile(PassColour());
    ScOutputDeclBlock &baseOut = *scOutputOutputBlock(&shader.base, SC_KIND_PIXEL);
    ScIoSlot *slot0 = baseOut.slots[0];
    ASSERT_NE(slot0, nullptr);
    // The test edits the context and the base's declaration, so both old values are kept and put
    // back at the end, where the fixture still uses the shader.
    const ULONG savedVersion = shader.ctx->version, savedUsage = slot0->c[0].usage;
    shader.ctx->version = 0xFFFF0400u;
    // Usage 50 is not the colour usage, so the 25 extra words show that a version 4 shader is
    // matched by slot number and not by usage.
    slot0->c[0].usage = 50; // whatever its usage
    variant->pixelKey[0] = 1u << 22;
    Build(13);
    EXPECT_EQ(variant->words(), shader.base.codeSize / 8 + 25) << "slot 0 is the colour";
    // The first variant's memory is released before the same output structure is filled again, and
    // the rebase gives the second build the base code to start from.
    scReleaseShaderVariant(&variant->out, &shader.options);
    shader.rebase();

    // Without output slot 0 there is nothing to correct.
    baseOut.mask &= ~1ull;
    // The key still selects the patch, and Build checks that; it is the handler that finds no
    // output and adds no words.
    Build(13);
    EXPECT_EQ(variant->words(), shader.base.codeSize / 8);
    shader.rebase();
    // Clearing the mask bit left the slot's record in place, so setting the bit again restores the
    // declaration in full.
    baseOut.mask |= 1ull;
    slot0->c[0].usage = savedUsage;
    shader.ctx->version = savedVersion;
}

TEST_F(PixelVariant, ColourSpaceIsBt601StudioRange)
{
    Compile(PassColour());
    // Bit 0 of this key word stands for colour output 0.
    variant->pixelKey[28] = 0x1; // COLOR 0
    Build(19);
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes));
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l) {
        const float r = Colour(l, 0), g = Colour(l, 1), b = Colour(l, 2);
        // The converted channels land as Cb in x, Y in y and Cr in z. Lane 0 with r 0.125, g
        // 0.1875 and b 0.25 gives about 0.5367, 0.2136 and 0.4681; w is untouched.
        const float want[4] = {-0.148f * r - 0.291f * g + 0.439f * b + 0.5f,   // Cb
                               0.257f * r + 0.504f * g + 0.098f * b + 0.0625f, // Y
                               0.439f * r - 0.368f * g - 0.071f * b + 0.5f,    // Cr
                               Colour(l, 3)};
        for (ULONG c = 0; c < 4; ++c)
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + c]), want[c], std::fabs(want[c]) * 0x1p-12f)
                << l << "." << c;
    }
}

TEST_F(PixelVariant, ColourMaskTestKillsExactlyTheBlackPixels)
{
    Compile(PassColour());
    variant->pixelKey[0] = 1u << 23;
    Build(22);
    // Lanes 1 and 3 write black (alpha included); lane 2 only a zero red.
    auto colour = [](ULONG lane, ULONG usage, ULONG, ULONG c) {
        if (usage != SC_USAGE_COLOR)
            return 0.5f;
        // Lane 2 separates "all components zero" from "some component zero": its red is 0 but the
        // rest is not, so it has to live.
        return lane == 1 || lane == 3 || (lane == 2 && c == 0) ? 0.0f : Colour(lane, c);
    };
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), colour, &lanes));
    const bool alive[4] = {true, false, true, false};
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_EQ(lanes.lane[l].alive(), alive[l]) << "lane " << l;
    const LONG out = ColourOut(variant->out);
    // Compared for equality: the test may read the colour but must not write it.
    EXPECT_EQ(Float(lanes.lane[0].temp[out + 1]), Colour(0, 1)) << "the colour itself stays";

    // A shader without a colour output: nothing to test, nothing read.
    scReleaseShaderVariant(&variant->out, &shader.options);
    shader.rebase();
    ScIoSlot *slot0 = scOutputOutputBlock(&shader.base, SC_KIND_PIXEL)->slots[0];
    const ULONG usage = slot0->c[0].usage;
    // Here a foreign usage hides the output, in contrast to the version 4 gamma case, which takes
    // slot 0 whatever its usage. The patch is still selected but must add no word.
    slot0->c[0].usage = 50;
    Build(22);
    EXPECT_EQ(variant->words(), shader.base.codeSize / 8);
    shader.rebase();
    slot0->c[0].usage = usage;
}

// A pixel the shader's own kill removed stays removed: the test joins the
// live mask.
TEST_F(PixelVariant, ColourMaskTestKeepsTheShadersOwnKills)
{
    // texkill drops a pixel when a component of t0 is negative, which gives the variant a live
    // mask that already has a lane missing.
    Compile(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, v0")("texkill t0")("mov oC0, v0").end());
    variant->pixelKey[0] = 1u << 23;
    Build(22);
    // Lane 0 has a negative coordinate, lane 1 a black colour.
    auto inputs = [](ULONG lane, ULONG usage, ULONG, ULONG c) {
        if (usage == SC_USAGE_TEXCOORD)
            return lane == 0 && c == 1 ? -0.5f : 0.5f;
        return lane == 1 ? 0.0f : Colour(lane, c);
    };
    // The base run shows that lane 0 is killed by the shader itself and that a black colour alone
    // kills nothing, so lane 1's death in the variant is due to the patch.
    ASSERT_TRUE(RunPixel(shader.base, shader.ctx.get(), inputs, &base));
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), inputs, &lanes));
    ASSERT_FALSE(base.lane[0].alive()) << "the shader kills lane 0";
    ASSERT_TRUE(base.lane[1].alive());
    // Lane 0 falls to the shader and lane 1 to the mask test. A test that overwrote the live mask
    // instead of joining it would bring lane 0 back, since its colour is not black.
    const bool alive[4] = {false, false, true, true};
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_EQ(lanes.lane[l].alive(), alive[l]) << "lane " << l;
}

// ---- Fog -------------------------------------------------------------------------------
struct FogCase {
    const char *name;
    ULONG mode; // 1 EXP, 2 EXP2, 3 LINEAR
    bool blend;
};
// GoogleTest finds this by the argument's namespace and prints the case's name in failures instead
// of its bytes.
void PrintTo(const FogCase &c, std::ostream *os)
{
    *os << c.name;
}

class PixelFog : public PixelVariant, public ::testing::WithParamInterface<FogCase>
{
};

// Works the factor out independently of the routines. At z 0.5 with density 0.75, start 0.25 and
// end 2.5, EXP gives exp(-0.375), about 0.687, EXP2 exp(-0.140625), about 0.869, and linear 2 /
// 2.25, about 0.889. The linear result is not clamped here; the callers do that.
float FogFactor(ULONG mode, float z, float density, float start, float end)
{
    switch (mode) {
    case 1:
        return std::exp(-density * z);
    case 2:
        return std::exp(-(density * z) * (density * z));
    default:
        return (end - z) / (end - start);
    }
}

TEST_P(PixelFog, FactorAndBlendFollowTheFogFormula)
{
    const FogCase &f = GetParam();
    Compile(PassColour());
    shader.options.clientFlags = 0x4;
    float density = 0.75f, start = 0.25f, end = 2.5f;
    ULONG colour = 0x80406020u; // a r=0x40 g=0x60 b=0x20
    // The state holds pointers to these locals, so a later assignment to density or end is seen by
    // the next constant refresh without touching the state.
    variant->state.fogDensity = &density;
    variant->state.fogStart = &start;
    variant->state.fogEnd = &end;
    variant->state.colour = &colour;
    // Bit 24 turns fog on, bit 27 asks for the blend and the mode sits from bit 28 up. LinearBlend
    // gives 0x39000000, plain Exp 0x11000000.
    variant->pixelKey[0] = (1u << 24) | (f.mode << 28) | (f.blend ? 1u << 27 : 0);
    Build(20);
    ASSERT_EQ(variant->out.driverConstCount, 1u);
    EXPECT_EQ(variant->out.driverConsts[0].kind, SC_DC_FOG);
    const ScInputDeclBlock &in = *scOutputInputBlock(&variant->out, SC_KIND_PIXEL);
    // The pass-through shader reads only v0, so the build had to add the depth input itself and
    // enter it in the variant's own input block.
    ASSERT_EQ(in.depthPresent, 1) << "the shader had no depth input";
    const LONG depth = in.slots[in.depthSlot]->c[0].hwNumber;
    ASSERT_EQ(in.slots[in.depthSlot]->c[0].usage, SC_USAGE_DEPTH);
    // With these distances and both settings of end, the linear factor stays strictly between 0
    // and 1, so the clamp does not hide a wrong slope.
    const float z[4] = {0.5f, 1.0f, 1.75f, 2.25f};
    auto run = [&] {
        return RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, nullptr,
                        [&](ULONG l, ShaderUnit::Lane *lane) { lane->temp[depth] = Word(z[l]); });
    };
    auto check = [&] {
        const LONG out = ColourOut(variant->out);
        // The colour is packed as ARGB while registers run r, g, b, a, so the bytes are taken in
        // the order 0x40, 0x60, 0x20, 0x80.
        const float fog[4] = {float(0x40) / 255, float(0x60) / 255, float(0x20) / 255, float(0x80) / 255};
        for (ULONG l = 0; l < 4; ++l) {
            const float factor = FogFactor(f.mode, z[l], density, start, end);
            if (!f.blend) {
                // Without the blend bit the colour is left alone and the factor is read from the
                // component after depth, in the same register.
                const float got = Float(lanes.lane[l].temp[depth + 1]);
                // The linear factor is saturated by its routine and the exponential ones are not,
                // so only mode 3 is clamped in the expectation.
                const float want = f.mode == 3 ? std::fmin(std::fmax(factor, 0.0f), 1.0f) : factor;
                EXPECT_NEAR(got, want, want * 0x1p-12f) << "lane " << l;
                continue;
            }
            for (ULONG c = 0; c < 4; ++c) {
                // A factor of 1 leaves the shader's colour and 0 gives pure fog. Alpha is blended
                // by the same rule, which is why the loop covers four components.
                const float want = fog[c] + factor * (Colour(l, c) - fog[c]);
                EXPECT_NEAR(Float(lanes.lane[l].temp[out + c]), want, std::fabs(want) * 0x1p-12f)
                    << "lane " << l << "." << c;
            }
        }
    };
    ASSERT_TRUE(run());
    check();
    // A new density reaches the code on this chip (not 14) as well.
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 0u) << "the build held the values";
    density = 0.375f;
    // Both values change so that all modes see a difference: EXP and EXP2 depend on density,
    // LINEAR on end. The refresh then answers 1 where unchanged values gave 0, and the same code
    // runs again without a rebuild.
    end = 4.0f;
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 1u);
    ASSERT_TRUE(run());
    check();
}

INSTANTIATE_TEST_SUITE_P(Modes, PixelFog,
                         ::testing::Values(FogCase{"Exp", 1, false}, FogCase{"Exp2", 2, false},
                                           FogCase{"Linear", 3, false}, FogCase{"ExpBlend", 1, true},
                                           FogCase{"Exp2Blend", 2, true}, FogCase{"LinearBlend", 3, true}),
                         [](const ::testing::TestParamInfo<FogCase> &i) {
                             // The returned text becomes part of the test's name, so it has to be
                             // unique in the suite and made of letters, digits or underscores.
                             return std::string(i.param.name);
                         });

TEST_F(PixelVariant, FogWithoutParametersBlendsByTheFogInput)
{
    Compile(PassColour());
    shader.options.clientFlags = 0x4;
    ULONG colour = 0xFF000000u; // black fog, opaque
    variant->state.colour = &colour;
    // Bit 25 is what sets this case apart from the other fog tests: the factor is an input value
    // and is not computed from depth, so no fog parameter pointer is set.
    variant->pixelKey[0] = (1u << 24) | (1u << 25) | (1u << 27);
    Build(20);
    const ScInputDeclBlock &in = *scOutputInputBlock(&variant->out, SC_KIND_PIXEL);
    ASSERT_EQ(in.fogPresent, 1);
    const LONG fog = in.slots[in.fogSlot]->c[0].hwNumber;
    // Covers both ends, pure fog and pure colour. With black fog the blend reduces to factor times
    // colour: lane 1's x is 0.25 x 0.3125 = 0.078125. Alpha is left out of the check because the
    // fog's alpha is 1, not 0.
    const float factor[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, nullptr,
                         [&](ULONG l, ShaderUnit::Lane *lane) { lane->temp[fog] = Word(factor[l]); }));
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l)
        for (ULONG c = 0; c < 3; ++c)
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + c]), factor[l] * Colour(l, c), 1e-6f) << l << "." << c;
}

// ---- Texture-word rewrites ----------------------------------------------------------
std::vector<ULONG> Textured()
{
    // The output is texel times v0, so a test that feeds 1.0 as the colour reads the texel
    // straight from the output register.
    return D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, v0")("dcl 0x10000000, s0")("texld r0, t0, s0")(
               "mul r0, r0, v0")("mov oC0, r0")
        .end();
}

TEST_F(PixelVariant, ClearBit23TouchesOnlyTextureWords)
{
    Compile(Textured());
    shader.options.clientFlags = 0x2;
    variant->pixelKey[0] = 0x1;
    // Bit 23 set on every word: only the texture words lose it.
    for (ULONG i = 0; i + 1 < shader.base.codeSize / 8; ++i)
        shader.base.code[2 * i + 1] |= 0x00800000u;
    ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
    ASSERT_TRUE(shader.ctx->patchMask & (1u << 21));
    ASSERT_EQ(variant->build(shader), S_OK);
    ULONG textures = 0;
    // The loop stops one word short of the code's end, as the one that set the bits did, so the
    // last word is not part of the test.
    for (ULONG i = 0; i + 1 < shader.base.codeSize / 8; ++i) {
        EuWord b{shader.base.code[2 * i], shader.base.code[2 * i + 1]};
        const bool tex = euNumberIsTexture(euWordNumber(b));
        textures += tex;
        if (!tex) {
            EXPECT_TRUE(variant->word(i).hi & 0x00800000u) << i;
            continue; // the points key remaps the inputs' readers too
        }
        // The whole high half is compared, so clearing any other bit of the sample word fails too.
        EXPECT_EQ(variant->word(i).hi, b.hi & ~0x00800000u) << i;
        EXPECT_EQ(variant->word(i).lo, b.lo) << i;
    }
    EXPECT_EQ(variant->words(), shader.base.codeSize / 8);
    // Guards against an empty test: if no word counted as a texture word, the comparisons above
    // would not have run.
    EXPECT_EQ(textures, 1u);
}

TEST_F(PixelVariant, AlphaOneOnlyWhereTheSampleWritesAlpha)
{
    Compile(Textured());
    variant->device = {SC_CLIENT_D3D10, 0x300};
    variant->pixelKey[20] = 0x1;
    shader.ctx->encodeTables.textureLoadCount = 1; // room the key gives by loads
    // The texel's alpha is 0.625, so an unpatched sample would scale the colour's alpha by that;
    // getting the colour's alpha back unchanged shows that the 1 was written.
    TestSampler sampler{[](ULONG, ULONG c, const uint32_t *) { return 0.25f + 0.125f * float(c); }};
    // The plain sample form (number 0x1F00) in place of the compile's compare form.
    ULONG at = 0;
    // Finds the shader's one sample word. The index stays valid for the later edits because they
    // change bits in place and move no words.
    for (ULONG i = 0; i < shader.base.codeSize / 8; ++i)
        if (euNumberIsTexture(euWordNumber({shader.base.code[2 * i], shader.base.code[2 * i + 1]})))
            at = i;
    shader.base.code[2 * at + 1] &= ~0x7Fu;
    shader.base.code[2 * at] &= 0x7FFFFFFFu;
    ASSERT_EQ(euWordNumber({shader.base.code[2 * at], shader.base.code[2 * at + 1]}), 0x1F00u);
    Build(12);
    ASSERT_EQ(variant->words(), shader.base.codeSize / 8 + 1);
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, sampler.get()));
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l) {
        // The multiply by v0 comes after the sample, so this also shows that the alpha is set
        // before the code reads it; x keeps the texel's 0.25.
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out + 3]), Colour(l, 3)) << "alpha 1 times the colour's";
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out + 0]), 0.25f * Colour(l, 0));
    }
    // A sample that does not write alpha is left alone.
    scReleaseShaderVariant(&variant->out, &shader.options);
    shader.rebase();
    // Bit 30 of the high half is the sample's write bit for w. The patch is still selected for the
    // sampler but now has nothing to set, so the code keeps its length.
    shader.base.code[2 * at + 1] &= ~0x40000000u;
    Build(12);
    EXPECT_EQ(variant->words(), shader.base.codeSize / 8);
    shader.base.code[2 * at + 1] |= 0x40000000u;
}

// ---- Live-mask tests -----------------------------------------------------------------
// Flag values per lane and whether the pixel stays (value - 0.5 >= 0).
const float kFlags[4] = {1.0f, 0.0f, 0.75f, 0.25f};
// The rule written out: 0.75 - 0.5 is 0.25, so that lane stays; 0.25 - 0.5 is negative, so that
// lane goes. Kept by hand so that the expectation does not use the formula under test.
const bool kFlagAlive[4] = {true, false, true, false};

struct MaskCase {
    const char *name;
    // keyBit is a bit of key word 0 and maskBit the patchMask bit it must lead to: 5 gives 3 for
    // the position test and 18 gives 6 for the face test.
    ULONG keyBit;
    ULONG maskBit;
    ULONG chip;
};
void PrintTo(const MaskCase &c, std::ostream *os)
{
    *os << c.name;
}
class PixelFlagTest : public PixelVariant, public ::testing::WithParamInterface<MaskCase>
{
};

TEST_P(PixelFlagTest, KillsTheLanesWhoseFlagIsBelowOneHalf)
{
    const MaskCase &m = GetParam();
    // Set before Compile so that the compile and the variant see the same chip; the chip decides
    // which form of the test goes in.
    shader.options.chipCode = m.chip;
    Compile(PassColour());
    variant->pixelKey[0] = 1u << m.keyBit;
    Build(m.maskBit);
    // One added input takes a whole register of four components, though only x carries the flag.
    EXPECT_EQ(variant->out.addedInputs, 4u);
    EXPECT_EQ(variant->out.faceInput, m.maskBit == 6 ? 1u : 0u);
    const ULONG at = variant->out.firstAddedInput;
    // Chip 14 samples the flag at the position first: the texel is the flag.
    TestSampler sampler{[](ULONG lane, ULONG, const uint32_t *) { return kFlags[lane]; }};
    // The flag is offered both in the added register and as the texel, so one expectation serves
    // the form that reads the register and the one that samples.
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, sampler.get(),
                         [&](ULONG l, ShaderUnit::Lane *lane) { lane->temp[at] = Word(kFlags[l]); }));
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l) {
        EXPECT_EQ(lanes.lane[l].alive(), kFlagAlive[l]) << "lane " << l;
        // The colours of killed lanes are checked as well: a kill clears the lane's live state
        // while its registers still hold what the code wrote.
        for (ULONG c = 0; c < 4; ++c)
            EXPECT_EQ(Float(lanes.lane[l].temp[out + c]), Colour(l, c)) << "the colour stays";
    }
}

INSTANTIATE_TEST_SUITE_P(Tests, PixelFlagTest,
                         ::testing::Values(MaskCase{"Position", 5, 3, 16}, MaskCase{"Face", 18, 6, 16},
                                           MaskCase{"PositionChip14", 5, 3, 14},
                                           MaskCase{"FaceChip14", 18, 6, 14}),
                         [](const ::testing::TestParamInfo<MaskCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(PixelVariant, MaskTextureSamplesThePatternAtPositionOver32)
{
    Compile(PassColour());
    variant->pixelKey[0] = 1u << 17;
    Build(5);
    EXPECT_EQ(variant->out.prologueInput, 1u);
    const ULONG at = variant->out.firstAddedInput;
    // Dividing by 32 gives u values of 0.09375, 1.25, 0.53125 and 2, so lanes 0 and 2 fall inside
    // the pattern and lanes 1 and 3 outside. The division is exact, which allows equality checks
    // on the coordinates.
    const float x[4] = {3, 40, 17, 64}, y[4] = {5, 9, 33, 2};
    std::vector<std::pair<float, float>> seen;
    // The pattern: texels at u < 1 pass, others are 0.
    TestSampler sampler{[&](ULONG, ULONG, const uint32_t *co) {
        // Pushes on every call without looking at the component; the later count of four therefore
        // also shows that this sample writes a single component per lane.
        seen.push_back({Float(co[0]), Float(co[1])});
        return Float(co[0]) < 1.0f ? 1.0f : 0.0f;
    }};
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, sampler.get(),
                         [&](ULONG l, ShaderUnit::Lane *lane) {
                             lane->temp[at] = Word(x[l]);
                             lane->temp[at + 1] = Word(y[l]);
                         }));
    ASSERT_EQ(seen.size(), 4u);
    for (ULONG l = 0; l < 4; ++l) {
        EXPECT_EQ(seen[l].first, x[l] / 32) << l;
        EXPECT_EQ(seen[l].second, y[l] / 32) << l;
        EXPECT_EQ(lanes.lane[l].alive(), x[l] < 32) << "lane " << l;
    }
}

TEST_F(PixelVariant, OffsetLoadReadsTheTexelAtPositionLessTheVector)
{
    Compile(PassColour());
    // The routine subtracts this vector from the position. The negative y checks that the sign is
    // honoured: lane 0's y of 7 is sampled at 8.
    float vector[3] = {2.0f, -1.0f, 0.0f};
    variant->state.vector = vector;
    variant->pixelKey[0] = 1u << 19;
    Build(8);
    ASSERT_EQ(variant->out.driverConstCount, 1u);
    EXPECT_EQ(variant->out.driverConsts[0].kind, SC_DC_VECTOR);
    const ULONG at = variant->out.firstAddedInput;
    const float x[4] = {1, 2, 3, 4}, y[4] = {7, 7, 8, 8};
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // Texels of even x pass.
    TestSampler sampler{[&](ULONG, ULONG c, const uint32_t *co) {
        if (c == 0)
            seen.push_back({co[0], co[1]});
        // Works on the raw integer word. Lane 0 samples x at 1 - 2 = -1, whose lowest bit is 1 in
        // two's complement, so it counts as odd and the lane is killed.
        return (co[0] & 1) == 0 ? 1.0f : 0.0f;
    }};
    auto run = [&] {
        // The lambda runs twice, so the record is emptied first and holds one run's lanes.
        seen.clear();
        return RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, sampler.get(),
                        [&](ULONG l, ShaderUnit::Lane *lane) {
                            lane->temp[at] = Word(x[l]);
                            lane->temp[at + 1] = Word(y[l]);
                        });
    };
    ASSERT_TRUE(run());
    ASSERT_EQ(seen.size(), 4u);
    for (ULONG l = 0; l < 4; ++l) {
        EXPECT_EQ(int32_t(seen[l].first), int32_t(x[l] - vector[0])) << l;
        EXPECT_EQ(int32_t(seen[l].second), int32_t(y[l] - vector[1])) << l;
        EXPECT_EQ(lanes.lane[l].alive(), (int32_t(x[l] - vector[0]) & 1) == 0) << l;
    }
    // Moving the offset from 2 to 3 flips the parity of all four x values, so the live lanes
    // change from 1 and 3 to 0 and 2. That can happen only if the refreshed constant reaches the
    // built code.
    vector[0] = 3.0f;
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 1u);
    ASSERT_TRUE(run());
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_EQ(lanes.lane[l].alive(), (int32_t(x[l] - 3.0f) & 1) == 0) << l;
}

// ---- Stage patches on links and samples ------------------------------------------------
// One input link on t0's register: link k's slot 32 + k names it.
struct LinkedShader {
    // The context is given a pointer to this array, so the object has to stay alive, and at the
    // same address, until detach is called.
    ScInputLink links[1] = {};
    // Gives the shader one input link that reads the registers of t0. Flags decide whether the
    // reader takes signed values, and stage picks the key bits and vectors that apply to the link.
    void attach(Shader &s, ULONG stage, UCHAR flags)
    {
        ScInputDeclBlock &in = *scOutputInputBlock(&s.base, SC_KIND_PIXEL);
        ULONG slot = 0, comp = 0;
        ASSERT_TRUE(scFindDeclByUsage(&in, &slot, &comp, SC_USAGE_TEXCOORD, 0));
        // The record is taken from the context's pool, like the block's other records, and filled
        // as a copy of t0's, so link and coordinate name the same registers.
        ScIoSlot *rec = static_cast<ScIoSlot *>(scTakeSlotRecord(s.ctx.get()));
        ASSERT_NE(rec, nullptr);
        *rec = *in.slots[slot];
        in.slots[32] = rec;
        in.mask |= 1ull << 32;
        links[0].flags = flags;
        links[0].stage = stage;
        links[0].usage = SC_USAGE_TEXCOORD;
        s.ctx->inputLinks = links;
        s.ctx->inputLinkCount = 1;
        // Comes last, when the base's input block and the context's link list are both complete.
        s.rebase();
    }
    static void detach(Shader &s)
    {
        // Has to run before the LinkedShader goes out of scope, because the fixture's TearDown
        // still uses the context and the list pointer would dangle.
        s.ctx->inputLinks = nullptr;
        s.ctx->inputLinkCount = 0;
    }
};

float Coord(ULONG lane, ULONG c)
{
    // The sixteen values are the multiples of 1/16 from 0.0625 to 1 without a repeat, so a
    // coordinate that matches the expectation names exactly one lane and component.
    return 0.0625f * float(lane + 1) + 0.25f * float(c);
}
InputFn CoordInputs()
{
    return [](ULONG lane, ULONG usage, ULONG, ULONG c) {
        return usage == SC_USAGE_TEXCOORD ? Coord(lane, c) : Colour(lane, c);
    };
}

TEST_F(PixelVariant, ColourKeyKillsTheMatchingSamplesAndOnlyThose)
{
    Compile(Textured());
    LinkedShader link;
    link.attach(shader, 1, 0);
    // Stage 0's key is lane 1's sampled colour; stage 1's key lane 3's coordinate.
    float vectors[16][4] = {};
    // Lane 2 differs from lane 1 in blue alone, by 0.05. It must survive, which shows that a match
    // needs all three components.
    const float sampled[4][3] = {
        {0.2f, 0.4f, 0.6f}, {0.5f, 0.25f, 0.75f}, {0.5f, 0.25f, 0.7f}, {0.9f, 0.1f, 0.3f}};
    for (ULONG c = 0; c < 3; ++c) {
        // Red is off by 1/1024 on purpose: the comparison has a tolerance of 1/512, so lane 1
        // still counts as a match.
        vectors[0][c] = sampled[1][c] + (c == 0 ? 1.0f / 1024 : 0.0f); // within 1/512
        // Stage 1 is the stage of the link, so its key is compared with the coordinate: lane 3 has
        // (0.25, 0.5, 0.75).
        vectors[1][c] = Coord(3, c);
    }
    variant->state.stageVectors = vectors;
    variant->pixelKey[0] = (1u << 8) | (1u << 9) | (1u << 10);
    Build(4);
    ASSERT_EQ(variant->out.driverConstCount, 2u);
    // The constants are recorded in the order in which the tests were placed. The selector is the
    // stage, so a link test on stage 1 ahead of the sample's test on stage 0 gives 1, then 0.
    EXPECT_EQ(variant->out.driverConsts[0].selector, 1u) << "the link's test comes first";
    EXPECT_EQ(variant->out.driverConsts[1].selector, 0u);
    TestSampler sampler{
        [&](ULONG lane, ULONG c, const uint32_t *) { return c < 3 ? sampled[lane][c] : 1.0f; }};
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), CoordInputs(), &lanes, sampler.get()));
    const bool alive[4] = {true, false, true, false};
    for (ULONG l = 0; l < 4; ++l)
        EXPECT_EQ(lanes.lane[l].alive(), alive[l]) << "lane " << l;
    // A key moved away lets lane 1 live: the refresh reaches the code.
    vectors[0][2] = 0.0f;
    // One component of stage 0's vector has changed, from 0.75 to 0, so the refresh reports a
    // change; the code is not rebuilt.
    EXPECT_EQ(scFillInternalConstants(&variant->state, &variant->out), 1u);
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), CoordInputs(), &lanes, sampler.get()));
    EXPECT_TRUE(lanes.lane[1].alive());
    EXPECT_FALSE(lanes.lane[3].alive()) << "a pixel the link's test killed stays killed";
    LinkedShader::detach(shader);
}

TEST_F(PixelVariant, SignedCoordinatesAreTwiceTheOffsetFromOneHalf)
{
    Compile(Textured());
    LinkedShader link;
    link.attach(shader, 0, SC_LINK_TEXTURE_PATCHES);
    variant->device = {SC_CLIENT_D3D9 | 1, 0x30300};
    variant->pixelKey[7] = 0x1;
    Build(9);
    // Bit 0 stands for link 0: the variant tells its user that this coordinate has already been
    // turned into signed form.
    EXPECT_EQ(variant->out.convertedLinks, 1u);
    std::vector<std::array<float, 4>> seen;
    // The result under test is the coordinate, so it is caught at the sample and the returned
    // texel does not matter.
    TestSampler sampler{[&](ULONG, ULONG c, const uint32_t *co) {
        if (c == 0)
            seen.push_back({Float(co[0]), Float(co[1]), Float(co[2]), Float(co[3])});
        return 1.0f;
    }};
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), CoordInputs(), &lanes, sampler.get()));
    ASSERT_EQ(seen.size(), 4u);
    // The mapping takes 0 to -1, 0.5 to 0 and 1 to 1; lane 0's x of 0.0625 becomes -0.875.
    for (ULONG l = 0; l < 4; ++l)
        for (ULONG c = 0; c < 2; ++c) // the sample reads x and y
            EXPECT_FLOAT_EQ(seen[l][c], (Coord(l, c) - 0.5f) * 2.0f) << l << "." << c;
    LinkedShader::detach(shader);
}

TEST_F(PixelVariant, TangentInputXIsReadAsItsAbsoluteValue)
{
    // The declaration token has usage 6, the tangent, as the ps_3_0 input that the shader copies
    // out.
    Compile(D3D9Asm("ps_3_0")("dcl 0x80000006, v0")("mov oC0, v0").end());
    shader.ctx->shaderFlags |= SC_SF_INPUTS_RELATIVE;
    variant->pixelKey[0] = 1u << 21;
    Build(15);
    ASSERT_EQ(variant->words(), shader.base.codeSize / 8 + 2);
    // x and z are negative, y and w positive. An absolute value applied to the whole vector would
    // show in z, so the sign pattern proves that x alone is changed.
    auto signedInput = [](ULONG lane, ULONG, ULONG, ULONG c) {
        return (c & 1 ? 1.0f : -1.0f) * Colour(lane, c);
    };
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), signedInput, &lanes));
    ASSERT_TRUE(RunPixel(shader.base, shader.ctx.get(), signedInput, &base));
    // One register number serves both runs, as the added words bring no input that would move the
    // outputs.
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l)
        for (ULONG c = 0; c < 4; ++c) {
            const float was = (c & 1 ? 1.0f : -1.0f) * Colour(l, c);
            EXPECT_EQ(Float(base.lane[l].temp[out + c]), was);
            EXPECT_EQ(Float(lanes.lane[l].temp[out + c]), c == 0 ? -was : was) << "component " << c;
        }
}

TEST_F(PixelVariant, YCbCrTexelsConvertToRgbByTheColourMatrix)
{
    Compile(Textured());
    variant->pixelKey[5] = 0x1; // sampler 0
    Build(2);
    // Texels as (Cb, Y, Cr, a).
    const float texel[4][4] = {{0.5f, 0.5f, 0.5f, 1.0f},
                               {0.25f, 0.7f, 0.6f, 0.5f},
                               {0.8f, 0.3f, 0.4f, 0.25f},
                               {0.4f, 0.9f, 0.2f, 0.75f}};
    TestSampler sampler{[&](ULONG lane, ULONG c, const uint32_t *) { return texel[lane][c]; }};
    // The colour input 1.0: the output is the converted texel.
    auto ones = [](ULONG, ULONG usage, ULONG, ULONG) { return usage == SC_USAGE_COLOR ? 1.0f : 0.5f; };
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ones, &lanes, sampler.get()));
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l) {
        // The matrix's coefficients (the studio-range inverse, scaled).
        const float cb = texel[l][0], y = texel[l][1], cr = texel[l][2];
        // Mid grey, 0.5 in all three, comes out as about 0.5114 in each channel. Texels hold Cb in
        // x, Y in y and Cr in z, the order in which the output conversion writes them.
        const float rgb[3] = {1.16895f * y + 1.60229f * cr - 0.874202f,
                              1.16895f * y - 0.816156f * cr - 0.393298f * cb + 0.531668f,
                              1.16895f * y + 2.02514f * cb - 1.08563f};
        for (ULONG c = 0; c < 3; ++c) {
            // The clamp is exercised: lane 3's green works out to about 1.263 and has to read 1.
            const float want = std::fmin(std::fmax(rgb[c], 0.0f), 1.0f);
            // The small absolute term keeps the tolerance above zero when the expected value is 0.
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + c]), want, want * 0x1p-12f + 1e-7f) << l << "." << c;
        }
        EXPECT_EQ(Float(lanes.lane[l].temp[out + 3]), texel[l][3]) << "alpha stays";
    }
}

// A YCbCr link (t0 here) converts before the code reads it: to RGB in
// [0, 1], or to signed RGB, (RGB - 0.5) x 2, for a link whose reader takes signed values,
// which the variant reports in its converted-link word.
TEST_F(PixelVariant, YCbCrLinksConvertToRgbSignedWhereTheReaderAsks)
{
    const struct {
        UCHAR flags;
        bool toSigned;
    } cases[] = {{0, false}, {SC_LINK_TEXTURE_PATCHES, true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.toSigned ? "signed" : "plain");
        // Each case has its own shader and variant instead of the fixture's, so the link flags and
        // pooled record of one case cannot reach the next. The variant is declared after the
        // shader and so is destroyed before it.
        Shader s;
        ASSERT_EQ(s.compile(Textured()), S_OK);
        LinkedShader link;
        link.attach(s, 0, k.flags);
        Variant v(s);
        v.pixelKey[0] = 0x0;
        // The same bit covers the link on stage 0 and the sample on sampler 0; this test looks at
        // the coordinate the sample receives.
        v.pixelKey[5] = 0x1; // stage 0 and sampler 0
        ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
        ASSERT_TRUE(s.ctx->patchMask & (1u << 2));
        ASSERT_EQ(v.build(s), S_OK);
        EXPECT_EQ(v.out.convertedLinks, k.toSigned ? 1u : 0u);
        std::vector<std::array<float, 3>> seen;
        TestSampler sampler{[&](ULONG, ULONG c, const uint32_t *co) {
            if (c == 0)
                seen.push_back({Float(co[0]), Float(co[1]), Float(co[2])});
            return 0.5f;
        }};
        vtest::Lanes run;
        ASSERT_TRUE(RunPixel(v.out, s.ctx.get(), CoordInputs(), &run, sampler.get()));
        ASSERT_EQ(seen.size(), 4u);
        for (ULONG l = 0; l < 4; ++l) {
            const float cb = Coord(l, 0), y = Coord(l, 1), cr = Coord(l, 2);
            const float rgb[3] = {1.16895f * y + 1.60229f * cr - 0.874202f,
                                  1.16895f * y - 0.816156f * cr - 0.393298f * cb + 0.531668f,
                                  1.16895f * y + 2.02514f * cb - 1.08563f};
            for (ULONG c = 0; c < 3; ++c) {
                const float sat = std::fmin(std::fmax(rgb[c], 0.0f), 1.0f); // the matrix saturates
                // Saturation comes before the signed mapping, so the result stays in [-1, 1]. Lane
                // 0's blue works out to about -0.594, saturates to 0 and becomes -1; mapping first
                // would give another value.
                const float want = k.toSigned ? (sat - 0.5f) * 2.0f : sat;
                EXPECT_NEAR(seen[l][c], want, std::fabs(want) * 0x1p-12f + 1e-6f) << l << "." << c;
            }
        }
        LinkedShader::detach(s);
        s.rebase();
    }
}

TEST_F(PixelVariant, ProjectedSamplesTradeTheirFirstTwoComponents)
{
    Compile(Textured());
    variant->pixelKey[6] = 0x1;
    Build(18);
    TestSampler sampler{
        [](ULONG lane, ULONG c, const uint32_t *) { return 0.125f * float(c + 1) + 0.0625f * lane; }};
    auto ones = [](ULONG, ULONG usage, ULONG, ULONG) { return usage == SC_USAGE_COLOR ? 1.0f : 0.5f; };
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ones, &lanes, sampler.get()));
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l) {
        // Lane 0's texel (0.125, 0.25, 0.375, 0.5) comes out as (0.25, 0.125, 1, 0.5).
        EXPECT_EQ(Float(lanes.lane[l].temp[out + 0]), 0.125f * 2 + 0.0625f * l);
        EXPECT_EQ(Float(lanes.lane[l].temp[out + 1]), 0.125f * 1 + 0.0625f * l);
        EXPECT_EQ(Float(lanes.lane[l].temp[out + 2]), 1.0f) << "z is 1 for a sample that writes it";
        EXPECT_EQ(Float(lanes.lane[l].temp[out + 3]), 0.125f * 4 + 0.0625f * l);
    }
}

// A two-component result (or a linked coordinate) has its second component
// moved into the first and cleared; the other components stay.
TEST_F(PixelVariant, ResultMovesReturnOneAndBuild)
{
    Compile(Textured());
    LinkedShader link;
    link.attach(shader, 0, 0);
    variant->device = {SC_CLIENT_D3D9 | 1, 0x3030300};
    // One bit reaches two places, the coordinate link before the sample and the sample's result
    // after it, so both are recorded and checked.
    variant->pixelKey[8] = 0x1; // sampler 0 and stage 0
    Build(7);
    auto texel = [](ULONG lane, ULONG c) { return 0.25f * float(c + 1) + 0.0625f * float(lane); };
    std::vector<std::array<float, 4>> seen;
    TestSampler sampler{[&](ULONG lane, ULONG c, const uint32_t *co) {
        if (c == 0)
            seen.push_back({Float(co[0]), Float(co[1]), Float(co[2]), Float(co[3])});
        return texel(lane, c);
    }};
    auto ones = [](ULONG lane, ULONG usage, ULONG, ULONG c) {
        return usage == SC_USAGE_COLOR ? 1.0f : Coord(lane, c);
    };
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ones, &lanes, sampler.get()));
    ASSERT_EQ(seen.size(), 4u);
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l) {
        // y moves into x and y becomes 0: lane 0's coordinate (0.0625, 0.3125, 0.5625) is sampled
        // at (0.3125, 0, 0.5625).
        const float wantCoord[4] = {Coord(l, 1), 0.0f, Coord(l, 2), Coord(l, 3)};
        const float wantColour[4] = {texel(l, 1), 0.0f, texel(l, 2), texel(l, 3)};
        for (ULONG c = 0; c < 4; ++c) {
            if (c < 3) { // the compile gives the sample a w of its own
                EXPECT_EQ(seen[l][c], wantCoord[c]) << "coordinate " << l << "." << c;
            }
            EXPECT_EQ(Float(lanes.lane[l].temp[out + c]), wantColour[c]) << "result " << l << "." << c;
        }
    }
    LinkedShader::detach(shader);
}

TEST_F(PixelVariant, ColourInputMovesTheColourTowardsTheDrawColourBySquaredFactor)
{
    Compile(PassColour());
    // A vertex stage that writes the colour, so that the remap keeps its read.
    Shader vs;
    ASSERT_EQ(vs.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")("mov oD0, v0").end()), S_OK);
    variant->state.vertexContext = vs.ctx.get();
    ULONG colour = 0x00336699u;
    variant->state.colour = &colour;
    variant->pixelKey[0] = 1u << 20;
    Build(16);
    const ScInputDeclBlock &in = *scOutputInputBlock(&variant->out, SC_KIND_PIXEL);
    ASSERT_EQ(in.colourInputPresent, 1);
    // Usage 37 marks the input that this patch declares for itself, so it can be told from the
    // shader's own colour input.
    EXPECT_EQ(in.slots[in.colourInputSlot]->c[0].usage, 37u);
    ASSERT_EQ(variant->out.driverConstCount, 1u);
    // The factor comes from the perspective input: w per lane.
    ULONG pslot = 0, pcomp = 0;
    ASSERT_TRUE(scFindDeclByUsage(&in, &pslot, &pcomp, 32, 0));
    const LONG wreg = in.slots[pslot]->c[pcomp].hwNumber;
    const float f[4] = {1.0f, 0.5f, 0.75f, 2.0f};
    // Overwrites the 1.0 that RunPixel gives the perspective input. The same register is fed in
    // both runs, so the variant must not have moved the shader's inputs.
    auto extra = [&](ULONG l, ShaderUnit::Lane *lane) { lane->temp[wreg] = Word(f[l]); };
    // The perspective input is not 1 here and takes part in the colour, so the expectation starts
    // from the base run's output and not from Colour().
    ASSERT_TRUE(RunPixel(shader.base, shader.ctx.get(), ColourInputs(), &base, nullptr, extra));
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, nullptr, extra));
    const LONG out = ColourOut(variant->out);
    const float c[3] = {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f};
    for (ULONG l = 0; l < 4; ++l) {
        // The square is capped at 1: a factor of 0.5 keeps a quarter of the shader's colour, and 2
        // gives 4, capped to 1, which leaves the colour as it was.
        const float k = std::fmin(f[l] * f[l], 1.0f);
        for (ULONG i = 0; i < 3; ++i) {
            const float want = c[i] + k * (Float(base.lane[l].temp[out + i]) - c[i]);
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + i]), want, std::fabs(want) * 0x1p-12f)
                << l << "." << i;
        }
        // Compared as raw words, so alpha has to pass through bit for bit.
        EXPECT_EQ(lanes.lane[l].temp[out + 3], base.lane[l].temp[out + 3]);
    }
    vs.rebase();
}

// ---- Line coverage ------------------------------------------------------------------------
struct CoverageCase {
    const char *name;
    ULONG client;
    ULONG key0;
    // Tells which half of the colour the coverage scales: alpha alone, or x, y and z with alpha
    // left as it is.
    bool intoAlpha;
};
void PrintTo(const CoverageCase &c, std::ostream *os)
{
    *os << c.name;
}
class PixelCoverage : public PixelVariant, public ::testing::WithParamInterface<CoverageCase>
{
};

// sat(1 - |d| / 2) per distance: the centre, the edge, outside.
float Cover(float d)
{
    // The sign of the distance does not matter: 0 gives 1, 1 gives 0.5, -1.5 gives 0.25, and from
    // 2 outwards the result is 0.
    return std::fmin(std::fmax(1.0f - std::fabs(d) / 2.0f, 0.0f), 1.0f);
}

TEST_P(PixelCoverage, CoverageOfTheTwoDistancesScalesTheColour)
{
    const CoverageCase &k = GetParam();
    Compile(PassColour());
    variant->device.clientCode = k.client;
    variant->pixelKey[0] = k.key0;
    Build(SC_PPATCH_COLOUR_ROUTINE);
    // addedInputs counts components, two registers of four, while inputSize counts registers and
    // so grows by 2.
    EXPECT_EQ(variant->out.addedInputs, 8u);
    EXPECT_EQ(variant->out.firstAddedInput, 0u);
    EXPECT_EQ(variant->out.inputSize, shader.base.inputSize + 2);
    // Lane 3 is partly covered in both directions, 0.75 x 0.25 = 0.1875, which shows that the two
    // coverages are multiplied. Lane 2 lies outside and drops to 0.
    const float across[4] = {0.0f, 1.0f, -2.5f, 0.5f}, along[4] = {0.0f, 0.0f, 0.0f, -1.5f};
    auto extra = [&](ULONG l, ShaderUnit::Lane *lane) {
        lane->temp[0] = Word(across[l]);
        lane->temp[4] = Word(along[l]);
    };
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, nullptr, extra));
    const LONG out = ColourOut(variant->out);
    // The new inputs take registers 0 to 7, so everything else in the code moves up by 8, the
    // output registers included.
    ASSERT_EQ(out, ColourOut(shader.base) + 8) << "the outputs moved with the code";
    for (ULONG l = 0; l < 4; ++l) {
        const float cover = Cover(across[l]) * Cover(along[l]);
        for (ULONG c = 0; c < 4; ++c) {
            const bool scaled = k.intoAlpha ? c == 3 : c < 3;
            EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out + c]), Colour(l, c) * (scaled ? cover : 1.0f))
                << "lane " << l << "." << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routines, PixelCoverage,
    ::testing::Values(CoverageCase{"OpenGLAlpha", SC_CLIENT_OPENGL, 0x2, true},
                      CoverageCase{"BlendedAlpha", SC_CLIENT_D3D9 | 1, 0x2 | 0x4, true},
                      CoverageCase{"TargetWithoutAlpha", SC_CLIENT_D3D9 | 1, 0x2 | 0x4 | (2u << 3), false}),
    [](const ::testing::TestParamInfo<CoverageCase> &i) { return std::string(i.param.name); });

// The colour input after the line coverage, whose distance inputs go in
// front of the shader's own: the usage-37 input moves nothing, so the inputs
// keep the coverage's shift and the factor's source is read where it lands.
TEST_F(PixelVariant, ColourInputAfterTheLineCoverageKeepsTheInputsInPlace)
{
    Compile(PassColour());
    Shader vs;
    ASSERT_EQ(vs.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")("mov oD0, v0").end()), S_OK);
    variant->state.vertexContext = vs.ctx.get();
    ULONG colour = 0x00336699u;
    variant->state.colour = &colour;
    variant->pixelKey[0] = 0x2 | 0x4 | (1u << 20); // alpha blending: the coverage scales alpha
    Build(SC_PPATCH_COLOUR_ROUTINE);
    ASSERT_TRUE(shader.ctx->patchMask & (1u << 16));
    // Eight and not twelve: the usage-37 input does not count as an added register, so the shift
    // is that of the coverage alone.
    EXPECT_EQ(variant->out.addedInputs, 8u) << "only the two distances";
    // The factor is the perspective input, w per lane (the colour is divided by it).
    const ScInputDeclBlock &in = *scOutputInputBlock(&variant->out, SC_KIND_PIXEL);
    ULONG pslot = 0, pcomp = 0;
    ASSERT_TRUE(scFindDeclByUsage(&in, &pslot, &pcomp, kUsagePerspective, 0));
    // The number in the declaration block is the one before the shift. The base run is fed at
    // wreg, the variant at wreg plus the added components.
    const ULONG wreg = ULONG(in.slots[pslot]->c[pcomp].hwNumber);
    const float f[4] = {1.0f, 0.5f, 0.75f, 2.0f}, across[4] = {0.0f, 1.0f, 0.5f, 3.0f};
    ASSERT_TRUE(RunPixel(shader.base, shader.ctx.get(), ColourInputs(), &base, nullptr,
                         [&](ULONG l, ShaderUnit::Lane *lane) { lane->temp[wreg] = Word(f[l]); }));
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, nullptr,
                         [&](ULONG l, ShaderUnit::Lane *lane) {
                             lane->temp[0] = Word(across[l]);
                             lane->temp[4] = Word(0.0f);
                             lane->temp[wreg + variant->out.addedInputs] = Word(f[l]);
                         }));
    const LONG baseOut = ColourOut(shader.base), out = ColourOut(variant->out);
    const float c[3] = {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f};
    for (ULONG l = 0; l < 4; ++l) {
        const float k = std::fmin(f[l] * f[l], 1.0f);
        for (ULONG i = 0; i < 3; ++i) {
            const float want = c[i] + k * (Float(base.lane[l].temp[baseOut + i]) - c[i]);
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + i]), want, std::fabs(want) * 0x1p-12f)
                << l << "." << i;
        }
        // The distance along the line is 0, whose coverage is 1, so alpha is scaled by the first
        // distance alone. It also shows that the colour routine leaves alpha to the coverage.
        EXPECT_FLOAT_EQ(Float(lanes.lane[l].temp[out + 3]),
                        Float(base.lane[l].temp[baseOut + 3]) * Cover(across[l]))
            << "lane " << l;
    }
    vs.rebase();
}

// ---- Replication ---------------------------------------------------------------------------
struct ReplicateCase {
    const char *name;
    // Counted in components: 4 is one register, 12 is three.
    USHORT tempRegs; // the compile's temporary count, in components
    ULONG replicationCount;
    // The number of copies expected. One register of temporaries allows 16 copies and three allow
    // 5, while a requested replicationCount of 1 gives 2.
    ULONG k;
};
void PrintTo(const ReplicateCase &c, std::ostream *os)
{
    *os << c.name;
}
class PixelReplicate : public PixelVariant, public ::testing::WithParamInterface<ReplicateCase>
{
};

TEST_P(PixelReplicate, EachCopyComputesThePixelOfItsInputs)
{
    const ReplicateCase &r = GetParam();
    Compile(D3D9Asm("ps_2_0")("dcl 0x0, v0")("dcl 0x0, t0")("mul r0, v0, t0")("add oC0, r0, v0").end());
    shader.options.clientFlags = 0x1;
    shader.ctx->tempRegCount = r.tempRegs;
    shader.ctx->replicationCount = r.replicationCount;
    // In front: a branch over a word that would spoil v0.x; every copy of
    // that word is jumped over only when the branch keeps its target.
    {
        const ULONG n = shader.base.codeSize / 8;
        void *code = nullptr, *relocs = nullptr;
        // Room for two more words of 8 bytes each in front of the n existing ones, the end word
        // among them.
        ASSERT_EQ(scAlloc(&code, (n + 2) * 8, shader.ctx.get()), S_OK);
        ASSERT_EQ(scAlloc(&relocs, 8, shader.ctx.get()), S_OK);
        ULONG *w = static_cast<ULONG *>(code);
        EuWord branch = kEuBranchTemplate;
        // The target is word 2, the first word of the original code, so the spoiling word at index
        // 1 is jumped over.
        euSetBranchOffset(&branch, 2);
        const EuWord spoil = euMovImm(0, Word(100.0f));
        w[0] = branch.lo, w[1] = branch.hi, w[2] = spoil.lo, w[3] = spoil.hi;
        // The old code is copied behind the two new words before it is freed and replaced.
        std::memcpy(w + 4, shader.base.code, n * 8);
        scFreeTyped(&shader.base.code, &shader.options);
        shader.base.code = w;
        shader.base.codeSize = (n + 2) * 8;
        scFreeTyped(&shader.ctx->relocs, &shader.options);
        shader.ctx->relocs = static_cast<ULONG *>(relocs);
        // A relocation is a pair: the index of the branch word and the index of its target. It has
        // to agree with the offset in the branch, since replication must retarget the branch in
        // each copy.
        shader.ctx->relocs[0] = 0;
        shader.ctx->relocs[1] = 2;
        shader.ctx->relocCount = 1;
        shader.ctx->encodeTables.instructionCount = n + 2;
        // The code has moved by two words, so an index taken at compile time would point at the
        // wrong word; ReplaceCode sets the same value for that reason.
        shader.ctx->colorPatchIndex = -1;
    }
    variant->pixelKey[0] = SC_PIXEL_KEY_REPLICATE;
    ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
    // Compared as a whole: replication must be the only patch, otherwise the word count and the
    // register layout below would not hold.
    ASSERT_EQ(shader.ctx->patchMask, 1u << SC_PPATCH_REPLICATE);
    EXPECT_EQ(shader.ctx->instructionBound, shader.ctx->encodeTables.instructionCount * r.k)
        << "the work buffer holds k copies";
    ASSERT_EQ(variant->build(shader), S_OK);
    // The output stores half the number of copies: 8 for 16, 1 for 2, and 2 for 5 by integer
    // division.
    EXPECT_EQ(variant->out.replication, r.k / 2);
    EXPECT_EQ(variant->out.addedInputRegisters, 0u);
    EXPECT_EQ(variant->out.addedInputs, 0u);

    // Copy j's inputs sit j input blocks on; its other registers past them.
    const ScInputDeclBlock &in = *scOutputInputBlock(&shader.base, SC_KIND_PIXEL);
    // The input block is rounded up to whole registers of four: 9 components take 12.
    const ULONG inputs = ((in.registerCount + 3u) / 4u) * 4;
    // The temporaries past the inputs: the count, or what the code uses.
    ULONG temps = (r.tempRegs + 3u) / 4u * 4;
    // Starts behind the two words put in front and raises the count to the highest register the
    // code writes, rounded up to a whole group: a write to register 13 makes it 16. This is what
    // matters in the case that claims no temporaries.
    for (ULONG i = 2; i < shader.base.codeSize / 8; ++i) {
        const simhw::ShaderWord w = simhw::DecodeShaderWord(
            uint64_t(shader.base.code[2 * i]) | uint64_t(shader.base.code[2 * i + 1]) << 32, false);
        if (w.dstFile == 2 && (w.opcode & simhw::kOpWritesDest))
            temps = std::max<ULONG>(temps, (w.dstIndex + 4) & ~3u);
    }
    const ULONG others = temps > inputs ? temps - inputs : 0;
    // All input blocks come first, then the other registers of each copy. With 12 inputs, 4 others
    // and two copies, register 1 of copy 1 is 13, while register 12 becomes 24 in copy 0 and 28 in
    // copy 1.
    auto copyReg = [&](ULONG reg, ULONG j) {
        return reg < inputs ? reg + j * inputs : reg + inputs * (r.k - 1) + j * others;
    };
    // Adds a share that depends on the copy, so a copy that read its neighbour's inputs would
    // compute a visibly different colour.
    auto value = [](ULONG j, ULONG lane, ULONG usage, ULONG c) {
        return float(j + 1) * 0.03125f + float(lane) * 0.125f + float(c) * 0.0078125f +
               (usage == SC_USAGE_COLOR ? 0.25f : 0.0f);
    };
    // The declared inputs are loaded as 0 first; the real values for all copies, copy 0 included,
    // are written by the second callback.
    ASSERT_TRUE(RunPixel(
        variant->out, shader.ctx.get(), [](ULONG, ULONG, ULONG, ULONG) { return 0.0f; }, &lanes, nullptr,
        [&](ULONG l, ShaderUnit::Lane *lane) {
            for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
                const ScIoSlot *slot = ((in.mask >> s) & 1) ? in.slots[s] : nullptr;
                for (ULONG c = 0; slot != nullptr && c < 4; ++c)
                    if ((slot->c[c].flags & SC_IOC_PRESENT) && slot->c[c].hwNumber >= 0)
                        for (ULONG j = 0; j < r.k; ++j)
                            lane->temp[copyReg(ULONG(slot->c[c].hwNumber), j)] = Word(
                                slot->c[c].usage == kUsagePerspective ? 1.0f
                                                                      : value(j, l, slot->c[c].usage, c));
            }
        }));
    const LONG out = ColourOut(shader.base);
    ASSERT_GE(out, 0);
    for (ULONG j = 0; j < r.k; ++j)
        for (ULONG c = 0; c < 4; ++c) {
            // The shader computes v0 x t0 + v0. Had a copy's branch missed its target, the
            // spoiling 100.0 would show up in that copy's result. One lane is enough, as the
            // branch and the layout do not depend on the lane.
            const float v0 = value(j, 1, SC_USAGE_COLOR, c), t0 = value(j, 1, SC_USAGE_TEXCOORD, c);
            EXPECT_FLOAT_EQ(Float(lanes.lane[1].temp[copyReg(ULONG(out) + c, j)]), v0 * t0 + v0)
                << "copy " << j << " component " << c;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Factors, PixelReplicate,
    ::testing::Values(ReplicateCase{"OneTemporary", 4, 0, 16}, ReplicateCase{"CountOneTakesTwo", 4, 1, 2},
                      ReplicateCase{"NoTemporaries", 0, 0, 16}, ReplicateCase{"ThreeTemporaries", 12, 0, 5}),
    [](const ::testing::TestParamInfo<ReplicateCase> &i) { return std::string(i.param.name); });

// ---- Handlers together ------------------------------------------------------------------
// The colour key, the output gamma, blended linear fog from the shader's own
// depth input and the colour-mask test in one variant: each works on what
// the one before left, and none spoils a register a later one reads.
TEST_F(PixelVariant, ColourKeyGammaFogAndMaskTestCompose)
{
    // The usages are colour, depth and texture coordinate. The depth is also added to the colour,
    // so its register is read by the shader's own code as well as by the fog.
    Compile(D3D9Asm("ps_3_0")("dcl 0x8000000A, v0")("dcl 0x8000000C, v1")("dcl 0x80000005, v2")(
                "dcl 0x10000000, s0")("texld r0, v2, s0")("mul r0, r0, v0")("add oC0, r0, v1")
                .end());
    shader.options.clientFlags = 0x4;
    float start = 0.0f, end = 2.0f;
    ULONG fogColour = 0; // black, alpha 0: the fogged colour is factor x colour
    float vectors[16][4] = {};
    const float texel[4][4] = {{0.25f, 0.5f, 0.75f, 1.0f},
                               {0.6f, 0.2f, 0.4f, 1.0f},
                               {0.0f, 0.0f, 0.0f, 0.0f},
                               {0.9f, 0.7f, 0.1f, 0.5f}};
    for (ULONG c = 0; c < 3; ++c)
        vectors[0][c] = texel[1][c];             // lane 1's texel is the key
    // Lane 2 has a zero texel and zero depth, so texel x colour + depth is 0 in all components;
    // gamma and fog keep it 0 and the mask test at the end kills it.
    const float z[4] = {0.5f, 1.0f, 0.0f, 1.5f}; // lane 2: zero colour
    variant->state.fogStart = &start;
    variant->state.fogEnd = &end;
    variant->state.colour = &fogColour;
    variant->state.stageVectors = vectors;
    variant->pixelKey[0] =
        (1u << 8) | (1u << 9) | (1u << 22) | (1u << 23) | (1u << 24) | (1u << 27) | (3u << 28);
    Build(4);
    for (const ULONG bit : {13u, 20u, 22u})
        EXPECT_TRUE(shader.ctx->patchMask & (1u << bit)) << bit;
    EXPECT_EQ(scOutputInputBlock(&variant->out, SC_KIND_PIXEL)->depthPresent, 0) << "the shader's own depth";
    TestSampler sampler{[&](ULONG lane, ULONG c, const uint32_t *) { return texel[lane][c]; }};
    auto inputs = [&](ULONG lane, ULONG usage, ULONG, ULONG c) {
        return usage == SC_USAGE_DEPTH ? z[lane] : usage == SC_USAGE_COLOR ? Colour(lane, c) : 0.5f;
    };
    ASSERT_TRUE(RunPixel(shader.base, shader.ctx.get(), inputs, &base, sampler.get()));
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), inputs, &lanes, sampler.get()));
    const LONG baseOut = ColourOut(shader.base), out = ColourOut(variant->out);
    // Lane 1 falls to the colour key and lane 2 to the mask test, so both kills have to be joined
    // in the live mask.
    const bool alive[4] = {true, false, false, true};
    for (ULONG l = 0; l < 4; ++l) {
        EXPECT_EQ(lanes.lane[l].alive(), alive[l]) << "lane " << l;
        // Lane 0 at depth 0.5 has the factor (2 - 0.5) / 2 = 0.75.
        const float factor = std::fmin(std::fmax((end - z[l]) / (end - start), 0.0f), 1.0f);
        for (ULONG c = 0; c < 4; ++c) {
            // The base colour can pass 1, since the depth is added to it: lane 3's red is about
            // 2.12. Alpha takes no part in the gamma, so it is scaled by the factor without being
            // clamped first.
            const float b = Float(base.lane[l].temp[baseOut + c]);
            // The gamma saturates before its power.
            const float want = factor * (c < 3 ? std::pow(std::fmin(b, 1.0f), 1.0f / 2.2f) : b);
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + c]), want, want * 0x1p-12f + 1e-6f) << l << "." << c;
        }
    }
}

// Two handlers that each add an input, the position test's flag and the
// offset load's position, with the gamma after them: the inputs sit one
// after the other from the first added register, each test reads its own,
// and the gamma's scratch spoils neither.
TEST_F(PixelVariant, TwoAddedInputsAndTheGammaCompose)
{
    Compile(PassColour());
    float vector[3] = {1.0f, 0.0f, 0.0f};
    variant->state.vector = vector;
    variant->pixelKey[0] = (1u << 5) | (1u << 19) | (1u << 22);
    Build(3);
    for (const ULONG bit : {8u, 13u})
        EXPECT_TRUE(shader.ctx->patchMask & (1u << bit)) << bit;
    EXPECT_EQ(variant->out.addedInputs, 8u);
    // The two inputs are a register apart, the position test's flag first and the offset load's
    // position four components later.
    const ULONG flag = variant->out.firstAddedInput, position = flag + 4;
    const float x[4] = {2, 3, 5, 4};
    std::vector<uint32_t> seen;
    // Texels of even x pass.
    TestSampler sampler{[&](ULONG, ULONG c, const uint32_t *co) {
        if (c == 0)
            seen.push_back(co[0]);
        return (co[0] & 1) == 0 ? 1.0f : 0.0f;
    }};
    ASSERT_TRUE(RunPixel(variant->out, shader.ctx.get(), ColourInputs(), &lanes, sampler.get(),
                         [&](ULONG l, ShaderUnit::Lane *lane) {
                             lane->temp[flag] = Word(kFlags[l]);
                             lane->temp[position] = Word(x[l]);
                             lane->temp[position + 1] = Word(1.0f);
                         }));
    // Four samples, one for each lane: the offset load is the only patch here that reads a
    // texture.
    ASSERT_EQ(seen.size(), 4u);
    const LONG out = ColourOut(variant->out);
    for (ULONG l = 0; l < 4; ++l) {
        EXPECT_EQ(int32_t(seen[l]), int32_t(x[l] - vector[0])) << "lane " << l;
        const bool texelPasses = (int32_t(x[l] - vector[0]) & 1) == 0;
        // The lanes cover all four combinations: lane 0 passes the flag but not the texel, lane 1
        // the texel but not the flag, lane 2 both and lane 3 neither. Only lane 2 stays alive.
        EXPECT_EQ(lanes.lane[l].alive(), kFlagAlive[l] && texelPasses) << "lane " << l;
        for (ULONG c = 0; c < 3; ++c) {
            const float want = std::pow(Colour(l, c), 1.0f / 2.2f);
            EXPECT_NEAR(Float(lanes.lane[l].temp[out + c]), want, want * 0x1p-12f) << l << "." << c;
        }
    }
}

// ---- Faults ----------------------------------------------------------------------------------
// Every allocation of a build (the replication map, the fog's input record
// and the rest) failing in turn: nothing leaks, the context is variant 0's.
TEST_F(PixelVariant, EveryAllocationFailureLeaksNothing)
{
    Compile(PassColour());
    for (const ULONG key0 : {SC_PIXEL_KEY_REPLICATE, (1u << 24) | (1u << 28) | (1u << 22)}) {
        // The two keys need different client flags, so they are set inside the loop along with the
        // key.
        shader.options.clientFlags = key0 == SC_PIXEL_KEY_REPLICATE ? 0x1 : 0x4;
        shader.ctx->tempRegCount = 4;
        float density = 0.5f;
        variant->state.fogDensity = &density;
        variant->pixelKey[0] = key0;
        // Counted after the compile, so that it covers the shader's own blocks and the final
        // comparison shows just what the builds left behind.
        const size_t live = TestHeap::get().live.size();
        vtest::BuildThroughEveryAllocationFailure(shader, *variant, 60);
        // The output is released and the shader rebased before the blocks are counted again;
        // otherwise a finished variant would look like a leak.
        scReleaseShaderVariant(&variant->out, &shader.options);
        shader.rebase();
        EXPECT_EQ(TestHeap::get().live.size(), live);
    }
}

// Replaces the base code by the words given (the end word follows).
void ReplaceCode(Shader &s, const std::vector<EuWord> &words)
{
    void *code = nullptr;
    // One word more than was given, for the end word written behind the list.
    ASSERT_EQ(scAlloc(&code, ULONG(words.size() + 1) * 8, s.ctx.get()), S_OK);
    ULONG *w = static_cast<ULONG *>(code);
    for (size_t i = 0; i < words.size(); ++i)
        w[2 * i] = words[i].lo, w[2 * i + 1] = words[i].hi;
    w[2 * words.size()] = kEuEndWord.lo;
    w[2 * words.size() + 1] = kEuEndWord.hi;
    // The old block is freed only after the new one is filled, and then the pointer is replaced,
    // so the base output keeps owning exactly one code block.
    scFreeTyped(&s.base.code, &s.options);
    s.base.code = w;
    s.base.codeSize = ULONG(words.size() + 1) * 8;
    // Counts the end word too, so that it matches codeSize / 8.
    s.ctx->encodeTables.instructionCount = ULONG(words.size() + 1);
    s.ctx->colorPatchIndex = -1;
}

TEST_F(PixelVariant, ARegisterMovedPastItsFieldFailsTheBuild)
{
    Compile(PassColour());
    // Register 250 moved up by 8 would be 258, which no longer fits its field. The second word,
    // with registers 0 and 4, would move without trouble; one bad word has to fail the whole
    // build.
    ReplaceCode(shader, {euFmov(250, 250), euFmov(0, 4)});
    variant->pixelKey[0] = 0x2 | 0x4; // the two distance inputs move everything up by 8
    const size_t live = TestHeap::get().live.size();
    ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
    EXPECT_EQ(variant->build(shader), E_FAIL);
    EXPECT_EQ(variant->out.code, nullptr);
    // A failed build must leave no half-made code, put the context back on the base output and
    // return whatever it allocated, so that the shader can be used again.
    EXPECT_EQ(shader.ctx->output, &shader.base);
    EXPECT_EQ(TestHeap::get().live.size(), live);
}

TEST_F(PixelVariant, ReplicatingMoreWordsThanTheIndexMapHoldsFails)
{
    Compile(PassColour());
    // With the end word this is 65537 words, already more than 16-bit indices can number before
    // anything is copied.
    ReplaceCode(shader, std::vector<EuWord>(0x10000, euFmov(1, 2)));
    shader.options.clientFlags = 0x1;
    shader.ctx->tempRegCount = 4;
    shader.ctx->replicationCount = 1; // k = 2
    variant->pixelKey[0] = SC_PIXEL_KEY_REPLICATE;
    const size_t live = TestHeap::get().live.size();
    ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
    EXPECT_EQ(variant->build(shader), E_FAIL);
    EXPECT_EQ(variant->out.code, nullptr);
    EXPECT_EQ(TestHeap::get().live.size(), live);
    // Fewer words whose two copies pass the map's last index fail as well.
    ReplaceCode(shader, std::vector<EuWord>(0x8000, euFmov(1, 2)));
    // Now a single copy would fit: 0x8000 words and the end word are 32769. Two copies make 65538,
    // past the last index 65535. The block count taken earlier still holds, because ReplaceCode
    // swaps one block for another.
    ASSERT_EQ(scBuildVariantKey(&variant->state, shader.ctx.get()), 1u);
    EXPECT_EQ(variant->build(shader), E_FAIL);
    EXPECT_EQ(TestHeap::get().live.size(), live);
}

TEST_F(PixelVariant, AnEmptyPoolAtEachTakeKeepsNoRecord)
{
    Compile(PassColour());
    shader.options.clientFlags = 0x4;
    float density = 0.5f;
    variant->state.fogDensity = &density;
    // Fog from depth needs an input record that this shader does not have, so the build has to
    // take one from the pool.
    variant->pixelKey[0] = (1u << 24) | (1u << 28);
    bool sawAdded = false;
    // The callback receives a built output and notes whether it declares the added depth input.
    // Without that check the test could pass although no build had ever taken a record.
    vtest::BuildThroughEveryEmptyPool(shader, *variant, 40, [&](ScShaderOutput &out) {
        sawAdded = scOutputInputBlock(&out, SC_KIND_PIXEL)->depthPresent == 1;
    });
    EXPECT_TRUE(sawAdded);
    shader.rebase();
}

} // namespace
