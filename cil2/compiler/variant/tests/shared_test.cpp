// The shared handlers and the pixel input remap on compiled shaders: the
// degamma of sampled colours and the texture pairs run on the shader unit
// with a sampler of the test's own; the load-address sequence computes the
// address the test expects; placeholders take their constant-table values;
// an input the previous stage does not write is read as nothing.
#include "variant_fixture.h"

#include <cmath>

namespace
{

using vtest::Float;
using vtest::Shader;
using vtest::Variant;
using vtest::Word;

// What the test's sampler returns per sampler.
const float kSampled[2][4] = {{0.25f, 0.5f, 0.75f, 0.5f}, {0.125f, 0.0625f, 0.03125f, 0.25f}};

simhw::ShaderUnit::Sampler FixedSampler(std::vector<uint32_t> *seen = nullptr)
{
    return [seen](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *lanes, uint32_t count, std::string *why) {
        const uint32_t sampler = (w.resource >> 12) & 0x7F;
        if (sampler > 1) {
            *why = "sampler " + std::to_string(sampler);
            return false;
        }
        if (seen)
            seen->push_back(sampler);
        const uint32_t mask = (w.resource >> 25) & 0xF;
        for (uint32_t l = 0; l < count; ++l)
            for (uint32_t c = 0; c < 4; ++c)
                if (mask & (1u << c)) // c further along the register, wrapping
                    lanes[l].temp[(w.dstIndex & ~3u) | ((w.dstIndex + c) & 3u)] = Word(kSampled[sampler][c]);
        return true;
    };
}

std::vector<ULONG> TwoSamples()
{
    return D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x10000000, s0")("dcl 0x10000000, s1")("texld r0, t0, s0")(
               "texld r1, t0, s1")("add r0, r0, r1")("mov oC0, r0")
        .end();
}

LONG ColourOutput(const ScShaderOutput &out)
{
    return vtest::OutputRegister(scOutputOutputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_PIXEL),
                                 SC_USAGE_COLOR, 0);
}

TEST(SharedHandlers, DegammaRaisesOnlyTheSelectedSamplersColourTo2_2)
{
    TestHeap::get().reset();
    Shader s;
    ASSERT_EQ(s.compile(TwoSamples()), S_OK);
    Variant v(s);
    v.pixelKey[24] = 0x1; // sampler 0
    ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
    EXPECT_TRUE(s.ctx->patchMask & (1u << SC_PPATCH_DEGAMMA));
    ASSERT_EQ(v.build(s), S_OK);
    vtest::Lanes base, lanes;
    auto none = [](ULONG, ULONG, ULONG) { return 0.0f; };
    ASSERT_TRUE(vtest::RunWords(s.base.code, s.base.codeSize / 8, s.ctx.get(), s.ctx->inputs, none, nullptr, &base,
                                FixedSampler()));
    ASSERT_TRUE(vtest::RunWords(v.out.code, v.words(), s.ctx.get(), s.ctx->inputs, none, nullptr, &lanes,
                                FixedSampler()));
    const LONG out = ColourOutput(v.out);
    ASSERT_GE(out, 0);
    ASSERT_EQ(out, ColourOutput(s.base));
    for (ULONG c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(Float(base.lane[0].temp[out + c]), kSampled[0][c] + kSampled[1][c]);
        const float want = (c < 3 ? std::pow(kSampled[0][c], 2.2f) : kSampled[0][c]) + kSampled[1][c];
        EXPECT_NEAR(Float(lanes.lane[0].temp[out + c]), want, 1e-6f) << "component " << c;
    }
    s.rebase();
}

TEST(SharedHandlers, TexturePairsLeaveSampGAndUnselectedSamplers)
{
    TestHeap::get().reset();
    Shader s;
    ASSERT_EQ(s.compile(D3D9Asm("ps_3_0")("dcl 0x80000005, v0")("dcl 0x10000000, s0")("dcl 0x10000000, s1")(
                            "texld r0, v0, s0")("texldd r1, v0, s1, v0, v0")("texld r2, v0, s1")("add r0, r0, r1")(
                            "add oC0, r0, r2")
                            .end()),
              S_OK);
    // The compile's texture pairs: both samplers.
    s.ctx->flagsWord |= SC_CF_CUBE_ARRAY;
    s.ctx->cubeArrayResources[0] = 0x3;
    Variant v(s);
    v.pixelKey[12] = 0x2; // sampler 1
    ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
    ASSERT_TRUE(s.ctx->patchMask & (1u << SC_PPATCH_TEX_PAIRS));
    EXPECT_EQ(v.state.pixelKeyCopy[15], 0x2u);
    ASSERT_EQ(v.build(s), S_OK);
    ASSERT_EQ(v.words(), s.base.codeSize / 8);
    ULONG changed = 0, gathers = 0;
    for (ULONG i = 0; i < v.words(); ++i) {
        const EuWord b{s.base.code[2 * i], s.base.code[2 * i + 1]}, w = v.word(i);
        const ULONG n = euWordNumber(b);
        if (!euNumberIsTexture(n))
            continue;
        const bool gather = cilMatchOpcodePattern(n) == 0x80131F30u;
        gathers += gather;
        if (!gather && euSampler(b) == 1) {
            EXPECT_EQ(w.hi, b.hi & 0x7FFFFFFFu) << "word " << i;
            EXPECT_EQ(v.word(i + 1).lo, 0u);
            EXPECT_EQ(v.word(i + 1).hi, 0x003E0078u) << "the pair's second word is a NOP 0";
            ++changed;
        } else {
            EXPECT_EQ(w.hi, b.hi) << "word " << i;
            EXPECT_EQ(w.lo, b.lo) << "word " << i;
        }
    }
    EXPECT_EQ(changed, 1u);
    EXPECT_GE(gathers, 1u);
    s.rebase();
}

// A vertex program with one word replaced, so that the handler meets it
// (a sum: a plain move of the input into the position would leave no word
// but the end, the position being the input register).
struct Planted {
    Shader s;
    ULONG at = 0;
    void plant(EuWord w)
    {
        ASSERT_EQ(s.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("add oPos, v0, v0").end()), S_OK);
        ASSERT_GE(s.base.codeSize / 8, 2u);
        at = s.base.codeSize / 8 - 2; // the word before the end word
        s.base.code[2 * at] = w.lo;
        s.base.code[2 * at + 1] = w.hi;
    }
};

TEST(SharedHandlers, PlaceholdersTakeTheirConstantSlots)
{
    TestHeap::get().reset();
    Planted p;
    p.plant(euMovImm(8, 0xFF000000u));
    ScContext &ctx = *p.s.ctx;
    const ULONG first = (ctx.constantsUsed + 15u) / 16u;
    ASSERT_LT(first + 1, ULONG(SC_CONST_GROUPS));
    ctx.constTable->groups[first].values[0] = 0x12345678u;
    ctx.constTable->groups[first].valueMask[0] |= 1u;
    Variant v(p.s);
    ctx.patchMask = 1u << SC_VPATCH_PLACEHOLDERS;
    ctx.instructionBound = p.s.base.codeSize / 8;
    ctx.extraCount = 0;
    ASSERT_EQ(v.build(p.s), S_OK);
    EXPECT_EQ(v.word(p.at).lo, 0x12345678u) << "0xFF000000 is group 0, register 0, component 0";
    p.s.rebase();
    scReleaseShaderVariant(&v.out, &p.s.options);

    // Below the placeholder range the immediate stays; a slot without a
    // known value fails the build.
    p.s.base.code[2 * p.at] = 0xFEFFFFFFu;
    ASSERT_EQ(v.build(p.s), S_OK);
    EXPECT_EQ(v.word(p.at).lo, 0xFEFFFFFFu);
    p.s.rebase();
    scReleaseShaderVariant(&v.out, &p.s.options);
    p.s.base.code[2 * p.at] = 0xFF201001u; // group 1, register 1, component 2: unknown
    EXPECT_EQ(v.build(p.s), E_FAIL);
    EXPECT_EQ(v.out.code, nullptr);
    p.s.rebase();
    p.s.base.code[2 * p.at] = 0xFF003000u; // group 3: past the client's table
    EXPECT_EQ(v.build(p.s), E_FAIL);
    EXPECT_EQ(v.out.code, nullptr);
}

// From model 4 on the group field names a constant buffer: the slot is
// where the compile placed that buffer register in the constant file.
TEST(SharedHandlers, Model4PlaceholdersReadWhereTheirBufferWasPlaced)
{
    TestHeap::get().reset();
    Planted p;
    p.plant(euMovImm(8, 0xFF000000u));
    ScContext &ctx = *p.s.ctx;
    ScConstBank banks[SC_CONST_BANKS_SM4] = {};
    banks[2].flags = 0x7;        // mapped whole from register 40
    banks[2].firstRegister = 40;
    banks[1].flags = 0x3;        // two ranges of 16 registers
    banks[1].rangeCount = 2;
    banks[1].rangeStart[0] = 0;
    banks[1].rangeBase[0] = 96;
    banks[1].rangeStart[1] = 32;
    banks[1].rangeBase[1] = 64;
    ScConstBank *savedBanks = ctx.constBanks;
    ScConstTable *savedTable = ctx.constTable;
    const ULONG savedCount = ctx.constBankCount, savedVersion = ctx.version, savedUsed = ctx.constantsUsed;
    static ScConstTable table; // the client's copy holds five used groups
    table = ScConstTable{};
    ctx.constTable = &table;
    ctx.constantsUsed = 80;
    ctx.constBanks = banks;
    ctx.constBankCount = SC_CONST_BANKS_SM4;
    ctx.version = (savedVersion & 0xFFFF0000u) | 0x0400u;
    // Known values at constant registers 43 (y), 66 (w) and 100 (x, past the
    // client's table).
    const auto known = [&](ULONG reg, ULONG comp, ULONG value) {
        const ULONG slot = (reg % 16) * 4 + comp;
        table.groups[reg / 16].values[slot] = value;
        table.groups[reg / 16].valueMask[slot / 32] |= 1u << (slot % 32);
    };
    known(43, 1, 0xCAFE0001u);
    known(66, 3, 0xCAFE0002u);
    known(100, 0, 0xCAFE0003u);
    struct Case {
        ULONG immediate;
        HRESULT status;
        ULONG value;
    } cases[] = {
        {0xFF102003u, S_OK, 0xCAFE0001u},  // bank 2, register 3, y: register 43
        {0xFF301022u, S_OK, 0xCAFE0002u},  // bank 1, register 34, w: the second range, register 66
        {0xFF001022u, E_FAIL, 0},          // x of register 66 holds no known value
        {0xFF301012u, E_FAIL, 0},          // bank 1 register 18: no range holds it
        {0xFF003001u, E_FAIL, 0},          // bank 3 is not placed
        {0xFF010001u, E_FAIL, 0},          // bank 16 is the driver's block, no buffer
        {0xFF00203Cu, E_FAIL, 0},          // bank 2 register 60: register 100, past the client's table
    };
    for (const Case &k : cases) {
        p.s.base.code[2 * p.at] = k.immediate;
        Variant v(p.s);
        ctx.patchMask = 1u << SC_VPATCH_PLACEHOLDERS;
        ctx.instructionBound = p.s.base.codeSize / 8;
        ctx.extraCount = 0;
        ASSERT_EQ(v.build(p.s), k.status) << std::hex << k.immediate;
        if (k.status == S_OK)
            EXPECT_EQ(v.word(p.at).lo, k.value) << std::hex << k.immediate;
        else
            EXPECT_EQ(v.out.code, nullptr);
        p.s.rebase();
        scReleaseShaderVariant(&v.out, &p.s.options);
    }
    ctx.constBanks = savedBanks;
    ctx.constTable = savedTable;
    ctx.constBankCount = savedCount;
    ctx.version = savedVersion;
    ctx.constantsUsed = savedUsed;
}

TEST(SharedHandlers, LoadAddressSplitsTheAddressBeforeTheLoad)
{
    TestHeap::get().reset();
    Planted p;
    // SAMP_LD of resource 3, address in temporary 0 (v0.x's register).
    const EuWord load = {0x00C00000u | 0x00000200u, 0x003E8020u};
    p.plant(load);
    ScContext &ctx = *p.s.ctx;
    ASSERT_EQ(euWordNumber(load) & 0x1FF0u, EU_NUMBER_SAMP_LD);
    ScTexFetchEntry fetch[4] = {};
    ScTexFetchEntry *saved = ctx.texFetch;
    const UCHAR savedCount = ctx.texFetchCount;
    ctx.texFetch = fetch;
    ctx.texFetchCount = 3;
    ctx.encodeTables.textureLoadCount = 1;
    Variant v(p.s);
    v.device = {SC_CLIENT_D3D10, 0x300};
    v.vertexKey[3] = 0x8; // resource 3
    ASSERT_EQ(scBuildVariantKey(&v.state, &ctx), 1u);
    EXPECT_EQ(ctx.patchMask, 1u << SC_VPATCH_LOAD_ADDRESS);
    EXPECT_TRUE(fetch[3].dimension & 0x1000u);
    EXPECT_FALSE(fetch[2].dimension & 0x1000u);
    ASSERT_EQ(v.build(p.s), S_OK);
    ASSERT_EQ(v.words(), p.s.base.codeSize / 8 + 7);
    const EuWord moved = v.word(p.at + 7);
    EXPECT_EQ(moved.hi, load.hi);
    const ULONG a = euFieldReg(moved, kEuSource0, 8);
    EXPECT_NE(a, 0u);

    // The sequence on the unit: x = address & 8191, y = address >> 13, w = 0.
    const ULONG address = 3 * 8192 + 77;
    std::vector<float> coords;
    auto sampler = [&](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *lanes, uint32_t, std::string *) {
        for (uint32_t c : {0u, 1u, 3u})
            coords.push_back(float(lanes[0].temp[w.src0Index + c]));
        return true;
    };
    vtest::Lanes lanes;
    ASSERT_TRUE(vtest::RunWords(
        v.out.code, v.words(), &ctx, ctx.inputs, [&](ULONG, ULONG, ULONG c) { return c == 0 ? Float(address) : 0.0f; },
        nullptr, &lanes, sampler));
    ASSERT_EQ(coords.size(), 3u);
    EXPECT_EQ(coords[0], float(address & 8191));
    EXPECT_EQ(coords[1], float(address >> 13));
    EXPECT_EQ(coords[2], 0.0f);
    ctx.texFetch = saved;
    ctx.texFetchCount = savedCount;
    p.s.rebase();
}

// ---- Input remap ---------------------------------------------------------------
TEST(InputRemap, AnInputThePreviousStageLacksIsReadAsNothing)
{
    TestHeap::get().reset();
    Shader vs, ps;
    ASSERT_EQ(vs.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")("mov oT0, v0").end()), S_OK);
    ASSERT_EQ(ps.compile(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, v0")("add r0, t0, v0")("mov oC0, r0").end()),
              S_OK);
    Variant v(ps);
    v.state.vertexContext = vs.ctx.get();
    ps.options.clientFlags = 1; // replication: a variant only when needed
    EXPECT_EQ(scPixelInputsNeedRemap(&v.state, ps.ctx.get()), 1u) << "v0 has no vertex output";
    ASSERT_EQ(scBuildVariantKey(&v.state, ps.ctx.get()), 1u);
    EXPECT_EQ(ps.ctx->patchMask, 1u << SC_PPATCH_INPUT_REMAP);
    ASSERT_EQ(v.build(ps), S_OK);
    EXPECT_EQ(v.out.addedInputRegisters, 0u);

    // The reader of every colour component changed, and nothing else.
    const ScInputDeclBlock &in = *scOutputInputBlock(&ps.base, SC_KIND_PIXEL);
    std::vector<ULONG> readers;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
        for (ULONG c = 0; ((in.mask >> s) & 1) && in.slots[s] && c < 4; ++c) {
            const ScIoComponent &comp = in.slots[s]->c[c];
            if ((comp.flags & SC_IOC_PRESENT) && comp.usage == SC_USAGE_COLOR && (comp.moveIndex & 0xFFFF) != 0xFFFF)
                readers.push_back(ULONG(comp.moveIndex));
        }
    ASSERT_FALSE(readers.empty());
    ASSERT_EQ(v.words(), ps.base.codeSize / 8);
    for (ULONG i = 0; i < v.words(); ++i) {
        const EuWord b{ps.base.code[2 * i], ps.base.code[2 * i + 1]}, w = v.word(i);
        const bool reader = std::find(readers.begin(), readers.end(), i) != readers.end();
        if (!reader) {
            EXPECT_TRUE(b.lo == w.lo && b.hi == w.hi) << "word " << i;
            continue;
        }
        const ULONG was = cilMatchOpcodePattern(euWordNumber(b)), now = cilMatchOpcodePattern(euWordNumber(w));
        if (was == EU_FMUL) {
            EXPECT_EQ(now, EU_FMOV) << "word " << i;
            EXPECT_EQ(euFieldReg(w, kEuSource0, 8), euFieldReg(b, kEuSource0, 8));
        } else if (EU_OP_LOW(was) <= 0x2FF) {
            EXPECT_EQ(now, EU_FADD) << "word " << i;
            EXPECT_EQ(euFieldReg(w, kEuSource1, 8), euSource2Reg(b, 8)) << "source 2 moves to source 1";
        }
        EXPECT_EQ(euFieldReg(w, kEuDest, 8), euFieldReg(b, kEuDest, 8));
    }

    // With a colour output in the vertex shader nothing is needed.
    Shader vs2;
    ASSERT_EQ(vs2.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")("mov oT0, v0")("mov oD0, v0").end()),
              S_OK);
    v.state.vertexContext = vs2.ctx.get();
    ps.rebase();
    EXPECT_EQ(scPixelInputsNeedRemap(&v.state, ps.ctx.get()), 0u);
    EXPECT_EQ(scBuildVariantKey(&v.state, ps.ctx.get()), 0u);
}

} // namespace

namespace
{

// Which pixel inputs the vertex stage feeds: a component counts only where
// the first vertex output of its usage and index declares it.
TEST(InputRemap, AComponentIsFedOnlyWhereTheVertexOutputDeclaresIt)
{
    struct Case {
        const char *vertexWrites[2];
        const char *pixelReads;
        ULONG keyWord0;
        ULONG expected;
    } cases[] = {
        {{"mov oT0, v0", "mov oT1, v0"}, "add r0, t0, t1", 0, 0},
        {{"mov oT0.xy, v0", "mov oT1, v0"}, "add r0, t0, t1", 0, 1},
        {{"mov oT0.xy, v0", "mov oT1, v0"}, "add r0.xy, t0, t1", 0, 0},
        {{"mov oT1, v0", "mov oT2, v0"}, "add r0, t0, t1", 0, 1},
        {{"mov oT0, v0", "mov oT1, v0"}, "add r0, t0, t1", 0x1, 1}, // nothing is fed
        {{"mov oT0, v0", "mov oD0, v0"}, "add r0, t0, v0", 0, 0},
        {{"mov oT0, v0", "mov oD0, v0"}, "add r0, t0, v0", 0x40, 1}, // the colours are not linked
    };
    for (const Case &k : cases) {
        TestHeap::get().reset();
        Shader vs, ps;
        ASSERT_EQ(vs.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")(k.vertexWrites[0])(
                                 k.vertexWrites[1])
                                 .end()),
                  S_OK);
        ASSERT_EQ(ps.compile(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, t1")("dcl 0x0, v0")(k.pixelReads)(
                                 "mov oC0, r0")
                                 .end()),
                  S_OK)
            << k.pixelReads;
        Variant v(ps);
        v.state.vertexContext = vs.ctx.get();
        v.state.pixelKeyCopy[0] = k.keyWord0;
        EXPECT_EQ(scPixelInputsNeedRemap(&v.state, ps.ctx.get()), k.expected)
            << k.vertexWrites[0] << "; " << k.vertexWrites[1] << "; " << k.pixelReads << "; key " << k.keyWord0;
    }
}

// A repeated pixel key answers from its last input test, and tests again
// once anything the test reads may differ: another previous stage, a key bit
// the test reads, or the previous stage compiled again in place.
TEST(InputRemap, ARepeatedKeyTestsAgainWhenItsInputsMayDiffer)
{
    TestHeap::get().reset();
    const std::vector<ULONG> whole = D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")("mov oT0, v0").end(),
                             half =
                                 D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")("mov oT0.xy, v0").end();
    Shader fed, unfed, ps;
    ASSERT_EQ(fed.compile(whole), S_OK);
    ASSERT_EQ(unfed.compile(half), S_OK);
    ASSERT_EQ(ps.compile(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov r0, t0")("mov oC0, r0").end()), S_OK);
    ps.options.clientFlags = 1; // replication: a variant only when the inputs need one
    Variant v(ps);
    struct Step {
        Shader *previous;
        ULONG keyWord0;
        ULONG expected;
    } steps[] = {
        {&fed, 0, 0}, {&fed, 0, 0}, {&unfed, 0, 1}, {&unfed, 0, 1}, {&fed, 0, 0}, {&fed, 0x1, 1}, {&fed, 0, 0},
    };
    for (const Step &k : steps) {
        v.state.vertexContext = k.previous->ctx.get();
        v.pixelKey[0] = k.keyWord0;
        EXPECT_EQ(scBuildVariantKey(&v.state, ps.ctx.get()), k.expected)
            << (k.previous == &fed ? "fed" : "unfed") << ", key " << k.keyWord0;
    }
    // The fed stage's coordinate record loses z and w where it is, as a
    // compile that takes the record again writes it, and a compile runs.
    const ScOutputDeclBlock *out = scOutputOutputBlock(&fed.base, SC_KIND_VERTEX);
    ULONG rewritten = 0;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
        for (ULONG c = 2; ((out->mask >> s) & 1) && out->slots[s] && c < 4; ++c)
            if (out->slots[s]->c[c].usage == SC_USAGE_TEXCOORD) {
                out->slots[s]->c[c].flags &= USHORT(~SC_IOC_PRESENT);
                ++rewritten;
            }
    ASSERT_EQ(rewritten, 2u);
    Shader other;
    ASSERT_EQ(other.compile(half), S_OK);
    v.state.vertexContext = fed.ctx.get();
    EXPECT_EQ(scBuildVariantKey(&v.state, ps.ctx.get()), 1u) << "the same records, other components";
}

// Two vertex output slots that declare one pair: the first of them feeds the
// input, with its own components, for a pair of a low usage and for one of a
// usage past the table of low ones.
TEST(InputRemap, TheFirstSlotDeclaringAPairFeedsIt)
{
    struct Case {
        ULONG usage;
        const char *first;
        const char *second;
        ULONG expected;
    } cases[] = {
        {SC_USAGE_TEXCOORD, "mov oT0.xy, v0", "mov oT1, v0", 1},
        {SC_USAGE_TEXCOORD, "mov oT0, v0", "mov oT1.xy, v0", 0},
        {20, "mov oT0.xy, v0", "mov oT1, v0", 1},
        {20, "mov oT0, v0", "mov oT1.xy, v0", 0},
    };
    // Every declared component of (TEXCOORD, from) in the block takes (usage, to).
    auto relabel = [](ScIoSlot *const *slots, ULONGLONG mask, ULONG slotCount, ULONG from, ULONG usage, ULONG to) {
        for (ULONG s = 0; s < slotCount; ++s)
            for (ULONG c = 0; ((mask >> s) & 1) && slots[s] && c < 4; ++c) {
                ScIoComponent &comp = slots[s]->c[c];
                if (comp.usage != SC_USAGE_TEXCOORD || (comp.flags >> SC_IOC_USAGE_INDEX_SHIFT) != from)
                    continue;
                comp.usage = usage;
                comp.flags = USHORT((comp.flags & ((1u << SC_IOC_USAGE_INDEX_SHIFT) - 1)) |
                                    (to << SC_IOC_USAGE_INDEX_SHIFT));
            }
    };
    for (const Case &k : cases) {
        TestHeap::get().reset();
        Shader vs, ps;
        ASSERT_EQ(vs.compile(D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mov oPos, v0")(k.first)(k.second).end()),
                  S_OK);
        ASSERT_EQ(ps.compile(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov r0, t0")("mov oC0, r0").end()), S_OK);
        ScOutputDeclBlock *out = scOutputOutputBlock(vs.ctx->output, SC_KIND_VERTEX);
        ASSERT_NE(out, nullptr);
        relabel(out->slots, out->mask, SC_OUTPUT_SLOTS, 0, k.usage, 0);
        relabel(out->slots, out->mask, SC_OUTPUT_SLOTS, 1, k.usage, 0);
        relabel(ps.ctx->inputs.slots, ps.ctx->inputs.mask, SC_INPUT_SLOTS, 0, k.usage, 0);
        Variant v(ps);
        v.state.vertexContext = vs.ctx.get();
        EXPECT_EQ(scPixelInputsNeedRemap(&v.state, ps.ctx.get()), k.expected)
            << "usage " << k.usage << ": " << k.first << "; " << k.second;
    }
}

} // namespace
