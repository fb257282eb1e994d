// The encoder's words against the words the variant patcher writes, the
// edge cases of the word and its branches, and a round trip of every
// mnemonic row through the test decoder.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/encode/encode_internal.h"
#include "sim/shader_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <vector>

namespace
{

class Encode : public ::testing::Test
{
  protected:
    void SetUp() override { open(kVs); }
    void TearDown() override { close(); }
    // The relocations and the next-use map are the client's once encoded.
    void close()
    {
        if (h.ctx) {
            scFreeTyped(&h.ctx->relocs, &h.options);
            scFreeTyped(&h.ctx->encodeTables.nextUse, &h.options);
        }
        h.close();
    }
    void open(ULONG version, ULONG functions = 1)
    {
        close();
        h.open(version, functions);
        block = h.newBlock(0);
        options = &h.options;
    }
    ScContext *c() { return h.ctx.get(); }
    // An instruction on special registers (kind 16): file 2 with the
    // register number as index, no colour needed.
    EuInstr *op(ULONG opcode, ULONG d = 0, ULONG s0 = 0, ULONG s1 = 0)
    {
        EuInstr *in = h.emit(0, block, opcode);
        in->dst.kind = EU_KIND_INDEXED;
        in->dst.reg = d;
        in->dst.writeMask = 15;
        in->src[0].kind = (opcode & EU_OP_INLINE_SRC0) ? EU_KIND_IMMEDIATE : EU_KIND_INDEXED;
        in->src[0].reg = s0;
        in->src[1].kind = (opcode & EU_OP_INLINE_SRC1) ? EU_KIND_IMMEDIATE : EU_KIND_INDEXED;
        in->src[1].reg = s1;
        in->src[2].kind = EU_KIND_INDEXED;
        in->constPos = 1;
        return in;
    }
    HRESULT encode() { return scEncodeEuInstr(options, c()); }
    static std::string words(const ScContext *ctx)
    {
        std::string s;
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            s += simhw::DescribeShaderWord(simhw::DecodeShaderWord(in->code, scIsGeometry(ctx))) + "\n";
        return s;
    }
    DfHarness h;
    ScOptions *options = nullptr;
    LONG block = 0;
};

template <typename A, typename B> void expectField(A actual, B expected, const std::string &what)
{
    EXPECT_EQ(actual, static_cast<A>(expected)) << what;
}

ULONGLONG word(ULONG low, ULONG high)
{
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

// The words the variant patcher writes, read as the instructions they name.
TEST_F(Encode, MatchesThePatcherWords)
{
    EuInstr *nop = op(EU_NOP, 0, 5);
    EuInstr *imm = op(EU_MOVIMM, 9, 0x3F800000u);
    EuInstr *mov = op(EU_FMOV, 12, 7);
    EuInstr *mul = op(EU_FMUL, 21, 3, 4);
    EuInstr *br = op(EU_B, 0, 0, 0);
    br->condCode = 7;
    br->target = br;
    EuInstr *end = op(EU_JUMP, 0, 0);
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(nop->code, word(5, 0x003E0078)) << words(c());
    EXPECT_EQ(imm->code, word(0x3F800000u, 0x003F0040 + (9 << 7))) << words(c());
    EXPECT_EQ(mov->code, word(0x200 + 7, 0x00270015 + (12 << 7))) << words(c());
    EXPECT_EQ(mul->code, word(0x80080200u + 3 + (4 << 10), 0x00110000 + (21 << 7))) << words(c());
    EXPECT_EQ(br->code, word(0x70080200u, 0x00300000)) << words(c());
    EXPECT_EQ(end->code, word(0, 0x003E0048)) << words(c());
    EXPECT_EQ(c()->mainEndWord, 5u);
    EXPECT_EQ(c()->encodeTables.entryPosition, 5);
    ASSERT_EQ(c()->relocCount, 1u);
    EXPECT_EQ(c()->relocs[0], 4u);
    EXPECT_EQ(c()->relocs[1], 4u);
}

// Words the patch routines write, each built from the instruction its
// reading names (what the reading leaves out, from the word itself).
struct GoldenCase {
    const char *name;
    ULONG opcode, d, s0, s1, s2;
    LONG cond; // -1 none
    ULONG low, high;
    ULONG predicates = 0; // operands on the predicate file: bit 0 the destination, bits 1-2 sources 0-1
};
class EncodeGolden : public Encode, public ::testing::WithParamInterface<GoldenCase>
{
};
TEST_P(EncodeGolden, WordsBitForBit)
{
    const GoldenCase &k = GetParam();
    EuInstr *in = op(k.opcode, k.d, k.s0, k.s1);
    in->src[2].reg = k.s2;
    if (k.predicates & 1)
        in->dst.kind = EU_KIND_HW_PREDICATE;
    for (ULONG i = 0; i < 2; ++i)
        if (k.predicates & (2u << i))
            in->src[i].kind = EU_KIND_HW_PREDICATE;
    if (k.cond >= 0)
        in->condCode = k.cond;
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(in->code, word(k.low, k.high))
        << simhw::DescribeShaderWord(simhw::DecodeShaderWord(in->code, false)) << " against "
        << simhw::DescribeShaderWord(simhw::DecodeShaderWord(word(k.low, k.high), false));
}
INSTANTIATE_TEST_SUITE_P(
    Patcher, EncodeGolden,
    ::testing::Values(
        GoldenCase{"EndOfProgram", EU_JUMP, 0, 0, 0, 0, -1, 0, 0x003E0048},
        GoldenCase{"Nop15", EU_NOP, 0, 15, 0, 0, -1, 15, 0x003E0078},
        GoldenCase{"BranchTemplate", EU_B, 0, 0, 0, 0, 7, 0x70080200, 0x00300000},
        GoldenCase{"MovImmHalf", EU_MOVIMM, 44, 0x3F000000u, 0, 0, -1, 0x3F000000u, 0x003F0040 + (44 << 7)},
        GoldenCase{"FmovTemporaries", EU_FMOV, 40, 44, 0, 0, -1, 0x200 + 44, 0x00270015 + (40 << 7)},
        GoldenCase{"FmulTemporaries", EU_FMUL, 9, 9, 48, 0, -1, 0x80080200u + 9 + (48 << 10),
                   0x00110000 + (9 << 7)},
        GoldenCase{"RcpIntoItself", EU_RCP, 13, 13, 0, 0, -1, 0x200 + 13, 0x00270000 + (13 << 7)},
        GoldenCase{"FmadForm", EU_FMAD, 48, 41, 0, 2, -1, 0x40080229, 0x00011801},
        GoldenCase{"Emit", 0x80001000u, 0, 0, 0, 0, -1, 0, 0x00200000},
        GoldenCase{"Cut", 0x80001002u, 0, 0, 0, 0, -1, 0, 0x00200001}),
    [](const auto &i) { return std::string(i.param.name); });

// The pixel routines' words without modifiers, each from the instruction its
// reading names; the live-mask words on the predicate file.
INSTANTIATE_TEST_SUITE_P(
    PixelRoutines, EncodeGolden,
    ::testing::Values(GoldenCase{"MovImmMaskScale", EU_MOVIMM, 6, 0x3D000000u, 0, 0, -1, 0x3D000000u,
                                 0x003F0340},
                      GoldenCase{"MovImmZero", EU_MOVIMM, 8, 0, 0, 0, -1, 0, 0x003F0440},
                      GoldenCase{"Nop4", EU_NOP, 0, 4, 0, 0, -1, 4, 0x003E0078},
                      GoldenCase{"FogFactorProduct", EU_FMUL, 5, 0, 1, 0, -1, 0x80080600u, 0x00110280},
                      GoldenCase{"FogDensityTimesZ", EU_FMUL, 8, 2, 8, 0, -1, 0x80082202u, 0x00110400},
                      GoldenCase{"FogSquare", EU_FMUL, 9, 2, 2, 0, -1, 0x80080A02u, 0x00110480},
                      GoldenCase{"FogFactorCopy", EU_FMOV, 10, 8, 0, 0, -1, 0x00000208u, 0x00270515},
                      GoldenCase{"FogExp", EU_EXP, 5, 8, 0, 0, -1, 0x80000208u, 0x00270281},
                      GoldenCase{"GammaLog", EU_LOG, 3, 3, 0, 0, -1, 0x00000203u, 0x00270181},
                      GoldenCase{"ColourMatrixMove", EU_FMOV, 6, 3, 0, 0, -1, 0x00000203u, 0x00270315},
                      GoldenCase{"FogColourAdd", EU_FADD, 4, 4, 13, 0, -1, 0x00083604u, 0x00110200},
                      GoldenCase{"ColourInputAdd", EU_FADD, 5, 5, 10, 0, -1, 0x00082A05u, 0x00110280},
                      GoldenCase{"ColourMatrixAccumulate", EU_FMAC, 0, 6, 9, 0, -1, 0x00082606u, 0x00110001},
                      GoldenCase{"ProjectedReciprocal", EU_RCP, 12, 12, 0, 0, -1, 0x0000020Cu, 0x00270600},
                      GoldenCase{"ColourMaskOr", EU_OR, 4, 0, 1, 0, -1, 0x00080600u, 0x00170240},
                      GoldenCase{"ColourMaskCompare", EU_FCMP, 7, 4, 5, 0, 5, 0x80081604u, 0x0010038E, 1},
                      GoldenCase{"PositionTestCompare", EU_FCMP, 6, 0, 2, 0, 3, 0x80080A00u, 0x0010030D, 1},
                      GoldenCase{"LiveMaskAnd", EU_AND, 7, 6, 7, 0, -1, 0x00001C06u, 0x001603A0, 7},
                      GoldenCase{"LiveMaskMove", EU_MOV, 7, 7, 0, 0, -1, 0x80000007u, 0x00200397, 3}),
    [](const auto &i) { return std::string(i.param.name); });

// More of the patch routines' words: a conditional branch with its offset
// filled in, the guarded branch-and-link of the geometry clip routine and the
// vector move of a register above 63 (the indexed form). Each is built from
// its reading; what the reading leaves out (the guard, the selector slots,
// the condition) comes from the word.
struct GoldenFlowCase {
    const char *name;
    ULONG version, opcode, d;
    LONG s0Kind;
    ULONG s0, slot0;
    LONG s1Kind;
    ULONG s1, slot1;
    LONG cond, guard; // -1 none
    ULONG distance;   // the branch target this many instructions on, 0 none
    ULONG mask;
    ULONG low, high;
};
class EncodeGoldenFlow : public Encode, public ::testing::WithParamInterface<GoldenFlowCase>
{
};
TEST_P(EncodeGoldenFlow, WordsBitForBit)
{
    const GoldenFlowCase &k = GetParam();
    open(k.version);
    const bool vector = scIsGeometry(c());
    EuInstr *in = op(k.opcode, k.d, k.s0, k.s1);
    in->dst.writeMask = k.mask;
    in->src[0].kind = k.s0Kind;
    in->src[0].swizzleSlot = static_cast<LONG>(k.slot0);
    in->src[1].kind = k.s1Kind;
    in->src[1].swizzleSlot = static_cast<LONG>(k.slot1);
    if (k.cond >= 0)
        in->condCode = k.cond;
    if (k.guard >= 0) {
        in->guard.flags = EU_COND_ACTIVE | EU_COND_HW_NUMBER;
        in->guard.reg = static_cast<ULONG>(k.guard);
    }
    for (ULONG i = 1; i < k.distance; ++i)
        op(EU_NOP, 0, 0);
    if (k.distance != 0)
        in->target = op(EU_JUMP, 0, 0);
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(in->code, word(k.low, k.high))
        << simhw::DescribeShaderWord(simhw::DecodeShaderWord(in->code, vector)) << " against "
        << simhw::DescribeShaderWord(simhw::DecodeShaderWord(word(k.low, k.high), vector));
    if (k.distance != 0) {
        ASSERT_EQ(c()->relocCount, 1u);
        EXPECT_EQ(c()->relocs[0], 0u);
        EXPECT_EQ(c()->relocs[1], k.distance);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Patcher, EncodeGoldenFlow,
    ::testing::Values(
        // The branch template with source 0 at 4, source 1 at 11, condition 2
        // and 154 instructions on.
        GoldenFlowCase{"BranchWithOffset", kVs, EU_B, 0, EU_KIND_INDEXED, 4, 0, EU_KIND_INDEXED, 11, 0, 2, -1,
                       154, 0, 0x20080200u | 4 | (11 << 10), 0x0030004D},
        GoldenFlowCase{"BranchAndLink", kGs, EU_IBL, 0, EU_KIND_INPUT_ALT, 0, 1, EU_KIND_INDEXED, 0, 1, 7, 1,
                       4, 0, 0x70090140u, 0x02360002},
        GoldenFlowCase{"IndexedFmov", kGs, EU_FMOV, 5, EU_KIND_INDEXED, 70, 0, EU_KIND_INDEXED, 0, 0, -1, -1,
                       0, 0, 0x80000200u + 70, 0x00270015 + (5 << 7)}),
    [](const auto &i) { return std::string(i.param.name); });

// A gradient sample after two moves takes over their words: all three carry
// the sample's encoding, with the source-0 operands rotated (the first word
// gets the sample's own, the second the first move's, the sample the
// second move's).
TEST_F(Encode, GradientSampleRotatesTheSourcesOfTheTwoWordsBefore)
{
    for (bool vector : {false, true}) {
        open(vector ? kGs : kVs);
        EuInstr *m1 = op(EU_FMOV, 1, 11);
        EuInstr *m2 = op(EU_FMOV, 2, 12);
        EuInstr *g = op(0x80131F30u, 3, 13);
        g->texWord = 0x5u | (4u << 12) | (0xFu << 25);
        m1->flags |= EU_F_HIGH22;
        ASSERT_EQ(encode(), S_OK);
        const EuInstr *ins[3] = {m1, m2, g};
        const ULONG src0[3] = {13, 11, 12};
        for (int i = 0; i < 3; ++i) {
            const simhw::ShaderWord d = simhw::DecodeShaderWord(ins[i]->code, vector);
            EXPECT_EQ(d.opcode, 0x80131F30u) << i << ": " << simhw::DescribeShaderWord(d);
            EXPECT_EQ(d.src0Index, src0[i]) << i << ": " << simhw::DescribeShaderWord(d);
            EXPECT_EQ(d.dstIndex, 3u) << i;
            EXPECT_EQ(d.flag54, i == 0 ? 1u : 0u) << i; // the first word keeps its own bit 54
        }
    }
}

struct PassCase {
    const char *name;
    ULONG version;
    int instructions;
    LONG outputNumber; // hardware number of output slot 1's x (its input's is 4)
    ULONG expected;
};
class EncodePassThrough : public Encode, public ::testing::WithParamInterface<PassCase>
{
};
TEST_P(EncodePassThrough, OneCopyingInstructionMarksTheShader)
{
    const PassCase &k = GetParam();
    open(k.version);
    c()->inputs.mask = c()->outputs.mask = 0x2;
    c()->inputs.slots[1]->c[0].flags = c()->outputs.slots[1]->c[0].flags = SC_IOC_PRESENT;
    c()->inputs.slots[1]->c[0].hwNumber = 4;
    c()->outputs.slots[1]->c[0].hwNumber = k.outputNumber;
    for (int i = 0; i < k.instructions; ++i)
        op(EU_FMOV, 4, 4);
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(c()->encodeTables.passThrough, k.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, EncodePassThrough,
                         ::testing::Values(PassCase{"Copy", kVs, 1, 4, 1},
                                           PassCase{"OtherRegister", kVs, 1, 8, 0},
                                           PassCase{"TwoInstructions", kVs, 2, 4, 0},
                                           PassCase{"PixelShader", 0xFFFF0300u, 1, 4, 0}),
                         [](const auto &i) { return std::string(i.param.name); });

// The next-use map is masked off for every chip: with the bit forced on it
// holds a word per instruction (four in vector mode), none used yet.
TEST_F(Encode, NextUseMapWithTheBitForcedOn)
{
    for (bool vector : {false, true}) {
        open(vector ? kGs : kVs);
        options->optH |= SC_OPT_H_NEXT_USE_MAP;
        op(EU_FMOV, 1, 2);
        op(EU_NOP, 0, 0);
        op(EU_JUMP, 0, 0);
        ASSERT_EQ(encode(), S_OK);
        const ULONG per = vector ? 4 : 1;
        ASSERT_NE(c()->encodeTables.nextUse, nullptr);
        EXPECT_EQ(c()->encodeTables.nextUseCount, 3 * per);
        for (ULONG i = 0; i < 3 * per; ++i)
            EXPECT_EQ(c()->encodeTables.nextUse[i], -1) << i;
        scFreeTyped(&c()->encodeTables.nextUse, options);
        options->optH &= ~SC_OPT_H_NEXT_USE_MAP;
        ASSERT_EQ(encode(), S_OK);
        EXPECT_EQ(c()->encodeTables.nextUse, nullptr);
        options->optH |= SC_OPT_H_NEXT_USE_MAP;
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
        EXPECT_EQ(encode(), E_OUTOFMEMORY);
        TestHeap::get().failAt = -1;
    }
}

// Loads of literal-table registers carry the value they select and chain,
// per record and component (one list in scalar mode), in code order; with
// the next-use bit forced on each load names the next one and each record
// its first.
struct LiteralUsesCase {
    const char *name;
    ULONG version;
    std::vector<std::pair<ULONG, LONG>> next; // map index -> next position; all others -1
    LONG first[2][4];
};
class EncodeLiteralUses : public Encode, public ::testing::WithParamInterface<LiteralUsesCase>
{
};
TEST_P(EncodeLiteralUses, ChainInCodeOrder)
{
    const LiteralUsesCase &k = GetParam();
    open(k.version);
    options->optH |= SC_OPT_H_NEXT_USE_MAP;
    ScLiteral table[2] = {};
    for (ULONG c = 0; c < 4; ++c) {
        table[0].values[c] = 100 + c;
        table[1].values[c] = 7;
    }
    table[0].mask = 15;
    table[1].mask = 5;
    table[1].whole = 1;
    c()->literals = table;
    c()->literalCount = 2;
    auto load = [&](ULONG d, ULONG record, UCHAR selector) {
        EuInstr *in = op(EU_MOVIMM, d, 0);
        in->src[0].kind = EU_KIND_PATCH;
        in->src[0].reg = record;
        in->src[0].swizzle[0] = selector;
        return in;
    };
    EuInstr *a = load(1, 0, 2);
    op(EU_FMOV, 1, 2);
    EuInstr *b = load(2, 1, 0);
    EuInstr *d = load(3, 0, 2);
    EuInstr *e = load(4, 0, 1);
    load(5, 1, 0);
    op(EU_JUMP, 0, 0);
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(static_cast<ULONG>(a->code), 102u);
    EXPECT_EQ(static_cast<ULONG>(b->code), 7u);
    EXPECT_EQ(static_cast<ULONG>(e->code), 101u);
    EXPECT_EQ(simhw::DecodeShaderWord(e->code, scIsGeometry(c())).opcode, EU_MOVIMM);
    const ULONG per = scIsGeometry(c()) ? 4 : 1;
    ASSERT_EQ(c()->encodeTables.nextUseCount, 7 * per);
    std::vector<LONG> expected(7 * per, -1);
    for (const auto &[at, next] : k.next)
        expected[at] = next;
    EXPECT_EQ(std::vector<LONG>(c()->encodeTables.nextUse, c()->encodeTables.nextUse + 7 * per), expected);
    for (ULONG r = 0; r < 2; ++r)
        for (ULONG j = 0; j < 4; ++j)
            EXPECT_EQ(table[r].firstUse[j], j < per ? k.first[r][j] : -1) << r << " " << j;
    if (per == 1) {
        EXPECT_EQ(table[0].uses[0], a);
        EXPECT_EQ(a->chainNext, d);
        EXPECT_EQ(d->chainNext, e);
        EXPECT_EQ(table[0].lastUse[0], e);
    }
}
INSTANTIATE_TEST_SUITE_P(Modes, EncodeLiteralUses,
                         ::testing::Values(LiteralUsesCase{"Scalar",
                                                           kVs,
                                                           {{0, 3}, {3, 4}, {2, 5}},
                                                           {{0, -1, -1, -1}, {2, -1, -1, -1}}},
                                           LiteralUsesCase{"Vector",
                                                           kGs,
                                                           {{0 * 4 + 2, 3}, {2 * 4 + 0, 5}, {2 * 4 + 2, 5}},
                                                           {{-1, 4, 0, -1}, {2, -1, 2, -1}}}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Encode, LiteralOutsideTheTableIsRefused)
{
    ScLiteral table[1] = {};
    c()->literals = table;
    c()->literalCount = 1;
    EuInstr *in = op(EU_MOVIMM, 1, 1);
    in->src[0].kind = EU_KIND_PATCH;
    EXPECT_EQ(encode(), E_FAIL);
}

// For the OpenGL client the patch lists learn their instructions' positions.
TEST_F(Encode, PatchListsRecordPositionsForOpenGl)
{
    for (ULONG client : {SC_CLIENT_OPENGL, SC_CLIENT_D3D9}) {
        open(kVs);
        options->clientCode = client;
        op(EU_NOP, 0, 0);
        EuInstr *x = op(EU_FMOV, 1, 2);
        op(EU_NOP, 0, 0);
        EuInstr *y = op(EU_FMOV, 3, 4);
        op(EU_JUMP, 0, 0);
        ScPatchList &list = c()->work->patchLists[15];
        list.count = 2;
        list.instrs[0] = y;
        list.instrs[1] = x;
        list.positions[0] = list.positions[1] = 0xFFFF;
        ASSERT_EQ(encode(), S_OK);
        const bool gl = client == SC_CLIENT_OPENGL;
        EXPECT_EQ(list.positions[0], gl ? 3u : 0xFFFFu);
        EXPECT_EQ(list.positions[1], gl ? 1u : 0xFFFFu);
    }
}

TEST_F(Encode, VectorMoveOfAHighRegisterBecomesTheLongMove)
{
    open(kGs);
    EuInstr *mov = op(EU_FMOV, 2, 70);
    mov->src[0].swizzleSlot = 3;
    ASSERT_EQ(encode(), S_OK);
    const simhw::ShaderWord d = simhw::DecodeShaderWord(mov->code, true);
    EXPECT_EQ(mov->opcode, EU_FMOVL);
    EXPECT_EQ(d.opcode, EU_FMOVL) << simhw::DescribeShaderWord(d);
    EXPECT_EQ(d.src0Index, 70u);
    EXPECT_EQ(d.src0File, 2u);
}

// Words whose constant comes first beside a destination above register 15
// (which the scalar word cannot hold beside a constant address), where
// neither the destination nor a staging register can take the constant:
// every staging component is read later in the block, the other source
// reads the destination's register, or the word heads a chain that runs
// whole. They encode, and run on the shader unit as the words they
// replace: the destination gets its value and every other register keeps
// its own.
constexpr ULONG kEuMax = 0xC0070807u; // the second operand unless the first is greater

struct HighConstantCase {
    const char *name;
    ULONG opcode;
    ULONG dst, run;                  // hardware component and run count of the destination
    ULONG src1;                      // hardware component source 1 reads
    bool relative;                   // the constant read through the address register
    bool chained;                    // heads a multiply-accumulate chain of one more word
    ULONG staged = 0, stagedRun = 3; // the staging components read later: first and run count
};
class EncodeHighConstant : public Encode, public ::testing::WithParamInterface<HighConstantCase>
{
};
TEST_P(EncodeHighConstant, EncodesAndComputesAsTheWordItReplaces)
{
    const HighConstantCase &p = GetParam();
    open(kPs);
    const ULONG constReg = 3;
    if (p.relative) {
        EuInstr *seta = op(EU_SETA, 0, 16, constReg);
        seta->src[1].kind = EU_KIND_IMMEDIATE;
        op(EU_NOP, 0, 5);
    }
    EuInstr *w = op(p.opcode, p.dst, 0, p.src1);
    w->runCount = p.run;
    w->src[0].kind = p.relative ? EU_KIND_INDEXED_CONST : EU_KIND_CONST;
    w->src[0].reg = 4 * (p.relative ? 0 : constReg) + 1;
    w->constPos = 0;
    if (p.relative)
        w->flags |= EU_F_INDEXED;
    EuInstr *acc = nullptr;
    if (p.chained) {
        w->flags |= EU_F_CHAIN_HEAD;
        w->chainCount = 1;
        acc = op(EU_FMAC, 8, 4, 5);
        acc->flags |= EU_F_CHAIN_HEAD;
    }
    op(EU_NOP, 0, 5);
    // Staging components read before anything writes them.
    EuInstr *reader = op(EU_FADD, 12, scStagingBase(c()) + p.staged, 13);
    reader->runCount = p.stagedRun;
    op(EU_JUMP, 0, 0);
    ASSERT_EQ(encode(), S_OK) << words(c());
    // A chain runs whole: nothing comes between its words.
    if (acc != nullptr) {
        EXPECT_EQ(w->next, acc) << words(c());
    }

    std::vector<uint64_t> code;
    for (const EuInstr *in = c()->work->functions[0].firstEu; in != nullptr; in = in->next)
        code.push_back(in->code);
    const float constant[4] = {-0.75f, 1.5f, 2.25f, -3.0f};
    simhw::ShaderUnit unit(
        [&](uint32_t at, uint64_t *x) {
            if (at >= code.size())
                return false;
            *x = code[at];
            return true;
        },
        [&](uint32_t reg, uint32_t comp, uint32_t *x) {
            if (reg != constReg)
                return false;
            *x = std::bit_cast<uint32_t>(constant[comp & 3]);
            return true;
        });
    simhw::ShaderUnit::Lane lane[1];
    float before[simhw::ShaderUnit::kComponents];
    for (uint32_t i = 0; i < simhw::ShaderUnit::kComponents; ++i) {
        before[i] = static_cast<float>(i % 7) * 0.5f - 1.25f + static_cast<float>(i) / 512.0f;
        // The address setter adds its base to component 16's integer 0.
        if (i == 16)
            before[i] = 0.0f;
        lane[0].temp[i] = std::bit_cast<uint32_t>(before[i]);
    }
    ASSERT_TRUE(unit.Run(lane, 1)) << unit.Error() << "\n" << words(c());

    float want[simhw::ShaderUnit::kComponents];
    std::copy(std::begin(before), std::end(before), std::begin(want));
    auto at = [](ULONG reg, ULONG step) { return (reg & ~3u) | ((reg + step) & 3u); };
    float accumulator = 0;
    for (ULONG k = 0; k <= p.run; ++k) {
        const float a = constant[(1 + k) & 3], b = before[at(p.src1, k)];
        float r = 0;
        if (p.opcode == EU_FMUL)
            r = a * b;
        else if (p.opcode == kEuMax)
            r = a > b ? a : b;
        else
            r = a + b;
        want[at(p.dst, k)] = r;
        accumulator = r;
    }
    if (p.chained)
        want[8] = euMultiplyAccumulate(accumulator, before[4], before[5]);
    for (ULONG k = 0; k <= p.stagedRun; ++k)
        want[at(12, k)] = want[at(scStagingBase(c()) + p.staged, k)] + want[at(13, k)];
    // The staging components are the compile's own (what the later word
    // read of them shows in its result).
    for (uint32_t i = 0; i < simhw::ShaderUnit::kComponents; ++i) {
        if (i >= scStagingBase(c()) && i < scStagingBase(c()) + 4)
            continue;
        EXPECT_EQ(std::bit_cast<float>(lane[0].temp[i]), want[i]) << "component " << i << "\n" << words(c());
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeHighConstant,
    ::testing::Values(
        // The maximum's operand order decides: no swap; its other source
        // reads the destination's register.
        HighConstantCase{"MaximumReadingItsDestinationsRegister", kEuMax, 80, 0, 81, false, false},
        HighConstantCase{"RunOfTwoReadingItsDestinationsRegister", kEuMax, 82, 1, 80, false, false},
        HighConstantCase{"RunWrappingPastTheRegistersLastComponent", kEuMax, 83, 1, 81, false, false},
        // Only source 0 takes the address register.
        HighConstantCase{"SumThroughTheAddressRegister", EU_FADD, 84, 0, 85, true, false},
        HighConstantCase{"ChainHeadThroughTheAddressRegister", EU_FMUL, 88, 0, 20, true, true},
        // A staging component read later by a word that names it alone is
        // not free: another one keeps the low register's value.
        HighConstantCase{"BesideALaterReadOfItsOwnStagingComponent", kEuMax, 81, 0, 80, false, false, 1, 0}),
    [](const auto &i) { return std::string(i.param.name); });

struct BranchCase {
    const char *name;
    LONG distance; // target position minus branch position
    HRESULT hr;
};

class EncodeBranch : public Encode, public ::testing::WithParamInterface<BranchCase>
{
};

// Short distances through real runs of NOPs; the limits against a target
// that lies outside the encoded list at a position the test sets.
TEST_P(EncodeBranch, OffsetsAndTheirLimits)
{
    const BranchCase &k = GetParam();
    open(kVs, 2);
    EuInstr *br = nullptr, *target = nullptr;
    if (k.distance < 0 && k.distance > -8) {
        target = op(EU_NOP, 0, 0);
        for (LONG i = 1; i < -k.distance; ++i)
            op(EU_NOP, 0, 0);
        br = op(EU_B);
    } else if (k.distance > 0 && k.distance < 8) {
        br = op(EU_B);
        for (LONG i = 1; i < k.distance; ++i)
            op(EU_NOP, 0, 0);
        target = op(EU_NOP, 0, 0);
    } else {
        // Far apart in a second function whose positions the test sets (the
        // main function's own branch makes the encoder resolve branches).
        EuInstr *self = op(EU_B);
        self->target = self;
        const LONG far = h.newBlock(1);
        br = h.emit(1, far, EU_B);
        br->dst.kind = br->src[0].kind = br->src[1].kind = EU_KIND_INDEXED;
        target = h.emit(1, far, EU_NOP);
        br->position = 1u << 18;
        target->position = static_cast<ULONG>((1 << 18) + k.distance);
        br->code = 0x0030000070080200ull; // as the encoder would have left it
    }
    br->condCode = 7;
    br->target = target;
    ASSERT_EQ(encode(), k.hr);
    if (k.hr != S_OK)
        return;
    const simhw::ShaderWord d = simhw::DecodeShaderWord(br->code, false);
    EXPECT_EQ(d.branchOffset, k.distance) << simhw::DescribeShaderWord(d);
    EXPECT_EQ(d.opcode, EU_B) << simhw::DescribeShaderWord(d);
    EXPECT_EQ(d.condition, 7u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeBranch,
                         ::testing::Values(BranchCase{"Forward", 3, S_OK}, BranchCase{"Backward", -2, S_OK},
                                           BranchCase{"ForwardLimit", (1 << 17) - 1, S_OK},
                                           BranchCase{"OnePastForward", 1 << 17, E_NOTIMPL},
                                           BranchCase{"BackwardLimit", -(1 << 17), S_OK},
                                           BranchCase{"BackwardWithinList", -4, S_OK},
                                           BranchCase{"OnePastBackward", -(1 << 17) - 1, E_NOTIMPL}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Encode, BranchToAnEmptyBlockTargetsTheNextInstruction)
{
    EuInstr *br = op(EU_IB);
    const LONG empty = h.newBlock(0);
    block = h.newBlock(0);
    EuInstr *after = op(EU_NOP, 0, 0);
    br->targetBlock = empty;
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(simhw::DecodeShaderWord(br->code, false).branchOffset, 1);
    ASSERT_EQ(c()->relocCount, 1u);
    EXPECT_EQ(c()->relocs[1], after->position);
}

// A call, conditional or not, branches to its callee's first instruction
// (the callee's list runs on after the main function's).
TEST_F(Encode, CallsBranchToTheCalleesFirstInstruction)
{
    for (LONG kind : {SC_FLOW_CALL, SC_FLOW_CALL_COND}) {
        open(kVs, 2);
        EuInstr *call = op(EU_IBL);
        call->targetBlock = 1;
        call->flowRole = kind;
        call->condCode = kind == SC_FLOW_CALL ? 7 : 2;
        op(EU_NOP, 0, 0);
        EuInstr *end = op(EU_JUMP, 0, 0);
        const LONG callee = h.newBlock(1);
        EuInstr *entry = h.emit(1, callee, EU_NOP);
        h.emit(1, callee, EU_BLR);
        end->next = entry;
        entry->prev = end;
        ASSERT_EQ(encode(), S_OK);
        EXPECT_EQ(entry->position, 3u);
        const simhw::ShaderWord d = simhw::DecodeShaderWord(call->code, false);
        EXPECT_EQ(d.opcode, EU_IBL) << simhw::DescribeShaderWord(d);
        EXPECT_EQ(d.branchOffset, 3) << simhw::DescribeShaderWord(d);
        EXPECT_EQ(d.condition, static_cast<ULONG>(call->condCode));
        ASSERT_EQ(c()->relocCount, 1u);
        EXPECT_EQ(c()->relocs[0], 0u);
        EXPECT_EQ(c()->relocs[1], 3u) << "a call is no whole-offset jump";
    }
}

TEST_F(Encode, WholeOffsetJumpMarksItsRelocation)
{
    op(EU_NOP, 0, 0);
    EuInstr *jump = op(EU_JUMP, 0, 0);
    const LONG next = h.newBlock(0);
    block = next;
    op(EU_NOP, 0, 0);
    op(EU_NOP, 0, 0);
    jump->targetBlock = next;
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(static_cast<ULONG>(jump->code), 1u);
    ASSERT_EQ(c()->relocCount, 1u);
    EXPECT_EQ(c()->relocs[0], 1u);
    EXPECT_EQ(c()->relocs[1], 0x80000002u);
}

// A group of four whose head would sit at position 6 starts at 8 behind two
// NOPs; the repeat of the NOP before it shrinks from 5 to 3.
TEST_F(Encode, GroupsAlignToFourSlots)
{
    options->optH |= 0x200000u;
    for (int i = 0; i < 5; ++i)
        op(EU_FMOV, 1, 2);
    EuInstr *pad = op(EU_NOP, 0, 5);
    EuInstr *head = nullptr;
    for (int i = 0; i < 4; ++i) {
        EuInstr *in = op(EU_FMOV, 3, 4);
        in->flags |= EU_F_CHAIN_HEAD;
        if (i == 0) {
            in->chainCount = 3;
            head = in;
        }
    }
    ASSERT_EQ(encode(), S_OK);
    EXPECT_EQ(head->position, 8u) << words(c());
    EXPECT_EQ(pad->src[0].reg, 3u);
    EXPECT_EQ(simhw::DecodeShaderWord(pad->code, false).immediate32, 3u);
    ASSERT_NE(head->prev, pad);
    EXPECT_EQ(head->prev->opcode, EU_NOP);
    EXPECT_EQ(head->prev->prev->opcode, EU_NOP);
    // The group bit continues through the group and ends at its last member.
    EuInstr *in = head;
    for (int i = 0; i < 3; ++i, in = in->next)
        EXPECT_EQ(simhw::DecodeShaderWord(in->code, false).group, 1u);
    EXPECT_EQ(simhw::DecodeShaderWord(in->code, false).group, 1u);
}

// A subroutine starting with a group that would straddle a boundary (its
// head at position 6): the NOPs go in front of it and the main program's
// call reaches the first NOP.
TEST_F(Encode, AlignedSubroutineIsReachedByItsCall)
{
    open(kVs, 2);
    options->optH |= 0x200000u;
    for (int i = 0; i < 5; ++i)
        op(EU_FMOV, 1, 2);
    EuInstr *call = op(EU_BL);
    const LONG body = h.newBlock(1);
    EuInstr *head = nullptr;
    for (int i = 0; i < 4; ++i) {
        EuInstr *in = h.emit(1, body, EU_FMOV);
        in->dst.kind = in->src[0].kind = in->src[1].kind = in->src[2].kind = EU_KIND_INDEXED;
        in->dst.reg = 3;
        in->dst.writeMask = 15;
        in->src[0].reg = 4;
        in->flags |= EU_F_CHAIN_HEAD;
        if (i == 0) {
            in->chainCount = 3;
            head = in;
        }
    }
    call->target = head;
    head->refCount = 1;
    // The encoder walks the program as one list: the subroutine follows the main program.
    call->next = head;
    head->prev = call;
    ASSERT_EQ(encode(), S_OK);
    const EuInstr *entry = c()->work->functions[1].firstEu;
    ASSERT_NE(entry, head);
    EXPECT_EQ(entry->opcode, EU_NOP);
    EXPECT_EQ(call->target, entry);
}

TEST_F(Encode, FieldsBeyondTheirWidthAreRefused)
{
    struct Case {
        const char *name;
        std::function<void(EuInstr *)> set;
    };
    const Case cases[] = {
        {"register index", [](EuInstr *in) { in->src[0].reg = 256; }},
        {"destination index", [](EuInstr *in) { in->dst.reg = 300; }},
        {"repeat", [](EuInstr *in) { in->runCount = 4; }},
        {"shift", [](EuInstr *in) { in->dst.shift = 4; }},
    };
    for (const Case &k : cases) {
        open(kVs);
        EuInstr *in = op(EU_FMOV, 1, 2);
        k.set(in);
        EXPECT_EQ(encode(), E_NOTIMPL) << k.name;
    }
    open(kVs);
    op(0x82431029u, 1, 2, 0x10000); // SHLI
    EXPECT_EQ(encode(), E_NOTIMPL) << "16-bit immediate";
}

// Each mnemonic row with representative operands reads back as its row and
// its fields, in both modes.
TEST_F(Encode, EveryRowRoundTrips)
{
    for (bool vector : {false, true}) {
        for (const EuMnemonic *row = g_euMnemonics; row->opcode != EU_OP_END; ++row) {
            open(vector ? kGs : kVs);
            const ULONG o = row->opcode, low = o & 0xFFFF;
            EuInstr *in = op(o, 5, 6, 7);
            in->src[2].reg = 9;
            in->src[0].modifier = (o & EU_OP_INLINE_SRC0) ? 0 : 2;
            in->src[1].modifier = 1;
            const bool aux = (low >= 0x103E && low <= 0x1046);
            in->memOffset = aux ? 0x2B : 0;
            if (low == 0x818 || low == 0x920 || low == 0x1020 || (low >= 0x1800 && low <= 0x1BFF))
                in->condCode = 5;
            if (o & EU_OP_TEXTURE_UNIT)
                in->texWord = 0x00D2A5u | (9u << 12) | (0xAu << 25);
            in->guard.flags = EU_COND_ACTIVE | EU_COND_HW_NUMBER;
            in->guard.reg = 6;
            in->guard.negate = 1;
            if (vector) {
                in->src[0].swizzleSlot = 9;
                in->src[1].swizzleSlot = 6;
            }
            HRESULT hr = encode();
            ASSERT_EQ(hr, S_OK) << row->name << (vector ? " vector" : " scalar");
            const simhw::ShaderWord d = simhw::DecodeShaderWord(in->code, vector);
            const std::string what =
                std::string(row->name) + (vector ? " vector: " : " scalar: ") + simhw::DescribeShaderWord(d);
            if (!aux)
                expectField(d.opcode, in->opcode, what);
            else // the offset takes the operation number's low six bits
                expectField(d.number, (low & ~0x3Fu) | 0x2Bu, what);
            const bool tex = (o & EU_OP_TEXTURE_UNIT) != 0;
            if ((o & EU_OP_WRITES_DEST) || o == EU_ITMS) {
                expectField(d.dstIndex, 5u, what);
                if (!(!vector && (low == 0x1034 || (low >= 0x1039 && low <= 0x103B))))
                    expectField(d.dstFile, 2u, what);
            }
            if (o & EU_OP_INLINE_SRC0) {
                expectField(d.immediate32, 6u, what);
            } else if ((o & EU_OP_HAS_SRC0) && in->opcode != EU_FMOVL) {
                expectField(d.src0Index, 6u, what);
                expectField(d.src0File, 2u, what);
                if (!(o & EU_OP_INLINE_SRC1) && !tex) // the immediate or the resource covers it
                    expectField(d.src0Mod, 2u, what);
                if (vector && !(tex))
                    expectField(d.src0Pattern, 9u, what);
            }
            if (o & EU_OP_INLINE_SRC1) {
                if (!tex)
                    expectField(d.immediate16, 7u, what);
            } else if ((o & EU_OP_HAS_SRC1) && !tex) {
                expectField(d.src1Index, 7u, what);
                expectField(d.src1File, 2u, what);
                if (!(low == 0x1034 || (low >= 0x1039 && low <= 0x103B)))
                    expectField(d.src1Mod, 1u, what);
                if (vector)
                    expectField(d.src1Pattern, 6u, what);
            }
            if (euHasSrc2(o)) {
                expectField(d.src2Index, 9u, what);
                expectField(d.src2File, 2u, what);
            }
            if (tex && o != EU_RESINFO)
                expectField(d.resource, in->texWord, what);
            if (!vector || !tex)
                expectField(d.guardRegister, 6u, what);
        }
    }
}

TEST_F(Encode, EmittedCodeHoldsEveryWordAndTheEndWord)
{
    op(EU_NOP, 0, 2);
    EuInstr *second = op(EU_FMOV, 1, 2);
    second->extIndex = 0;
    second->code2 = 0;
    op(EU_JUMP, 0, 0);
    ScShaderOutput out{};
    c()->output = &out;
    ASSERT_EQ(encode(), S_OK);
    ASSERT_EQ(scEmitCode(c()), S_OK);
    EXPECT_EQ(out.codeSize, 4u * 8);
    ASSERT_EQ(TestHeap::get().live.count(out.code), 1u);
    EXPECT_EQ(TestHeap::get().live[out.code], 5u * 8);
    EXPECT_EQ(out.code[0], 2u);
    EXPECT_EQ(out.code[7], 0x003E0048u);
    EXPECT_EQ(out.context, c());
    scFreeTyped(&out.code, options);
    scFreeTyped(&c()->relocs, options);
}

TEST_F(Encode, EveryAllocationFailureIsReported)
{
    for (ULONG fail = 0;; ++fail) {
        open(kVs);
        EuInstr *br = op(EU_B);
        br->target = op(EU_NOP, 0, 0);
        ScShaderOutput out{};
        c()->output = &out;
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + fail);
        HRESULT hr = encode();
        if (hr == S_OK)
            hr = scEmitCode(c());
        TestHeap::get().failAt = -1;
        scFreeTyped(&out.code, options);
        scFreeTyped(&c()->relocs, options);
        if (hr == S_OK)
            break;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << fail;
        ASSERT_LT(fail, 10u);
    }
}

} // namespace
