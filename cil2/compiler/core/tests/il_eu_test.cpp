// IL and EU classifiers, the mnemonic table and the register numbering.
#include "compiler/core/compile.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

// The table has no stored length: walks over it stop at the row holding EU_OP_END, which is not
// counted.
TEST(EuMnemonics, TableHas121RowsEndedByTheEndWordAndUniqueWords)
{
    std::set<ULONG> words;
    int rows = 0;
    for (const EuMnemonic *r = g_euMnemonics; r->opcode != EU_OP_END; ++r, ++rows) {
        // insert() reports false for a word already in the set, so a duplicate row fails here with
        // its word printed in hex.
        EXPECT_TRUE(words.insert(r->opcode).second) << std::hex << r->opcode;
        EXPECT_NE(r->opcode & 0x80000000u, 0u) << r->name;
        EXPECT_LE(std::strlen(r->name), 20u);
    }
    EXPECT_EQ(rows, EU_MNEMONIC_COUNT);
}

TEST(EuMnemonics, RowsByWord)
{
    struct Case {
        ULONG word;
        const char *name;
        ULONG flags;
    } cases[] = {
        {0x80070000, "FMAD", 0x78},    {0x82431005, "IMULLI", 0x83F},  {0xC0070818, "FCMP", 0x23E},
        {0x8242103C, "SETA", 0x837},   {0x80211F80, "MOVIMM", 0x1008}, {0x80201FF0, "NOP", 0x1000},
        {0x80021FC0, "SAMP_AI", 0x10}, {0x82031004, "UNPACKH", 0x1F},  {0x864B1100, "IADDI", 0x8BF},
        {0x83061B00, "IBL", 0x630},    {0xD003132A, "FMOV", 0x1F},     {0x80131F68, "SAMP_LOD", 0x83F},
    };
    for (const Case &c : cases) {
        // Must be an ASSERT, since the lines after it read through the pointer.
        const EuMnemonic *r = euFindMnemonic(c.word);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_STREQ(r->name, c.name);
        EXPECT_EQ(r->patternFlags, c.flags) << c.name;
    }
    // Differs from FMAD's word in the lowest bit alone, so the lookup has to compare the whole
    // word and answer null without a match.
    EXPECT_EQ(euFindMnemonic(0x80070001), nullptr);
    // Rows 0 and 55 of the left column, 56 and 120 of the right.
    EXPECT_STREQ(g_euMnemonics[0].name, "FMAD");
    // These checks pin the row order, which the lookups by word above would not notice changing.
    EXPECT_STREQ(g_euMnemonics[55].name, "UNPACKH");
    EXPECT_STREQ(g_euMnemonics[56].name, "IMULLI");
    EXPECT_STREQ(g_euMnemonics[120].name, "SAMP_AI");
}

// The carry the integer adds and subtracts leave (with or without a carry
// in, register or immediate forms) is read without an operand naming it;
// no other row leaves one.
TEST(EuMnemonics, OnlyIntegerAddsAndSubtractsSetTheCarry)
{
    // Names, not words: the walk below asks euSetsCarry about each row and compares the answer
    // with membership in this set.
    const std::set<std::string> carry = {"IADD", "IADDC", "ISUB", "ISUBC", "IADDI", "IADDCI", "ISUBI", "ISUBCI"};
    ULONG found = 0;
    for (const EuMnemonic *r = g_euMnemonics; r->opcode != EU_OP_END; ++r) {
        EXPECT_EQ(euSetsCarry(r->opcode), carry.count(r->name) == 1) << r->name;
        // Adds one for each row that sets the carry.
        found += euSetsCarry(r->opcode);
    }
    // Catches a name that is in the set but has no row in the table, which the comparison inside
    // the loop could never meet.
    EXPECT_EQ(found, carry.size());
    EXPECT_FALSE(euSetsCarry(0x80070001)); // no row
}

// Each word goes through three independent classifiers. A false known does not mean that the word
// is no instruction: EU_BR, EU_BLR and EU_NOP answer false as well. Writing all components is not
// limited to texture operations either, as EU_ICML and EU_ITML show.
TEST(EuClassifiers, ByLowHalf)
{
    struct Case {
        ULONG word;
        bool known, writesAll, texture;
    } cases[] = {
        {EU_FMAD, true, false, false},     {0x80001000, false, false, false},
        {0x80001002, false, false, false}, {0x82031003, true, false, false},
        {EU_BLR, false, false, false},     {EU_BR, false, false, false},
        {EU_MOV, true, false, false},      {EU_RESINFO, true, true, true},
        {0x82431036, false, false, false}, {0x82431038, false, false, false},
        {EU_ICML, true, true, false},      {EU_ITML, true, true, false},
        {EU_ITMS, false, false, false},    {EU_SETA, false, false, false},
        {0x8243103D, true, false, false},  {EU_FMOVL, true, false, false},
        {EU_IFANY, false, false, false},   {EU_IB, false, false, false},
        {EU_SAMP, true, true, true},       {0x80131F70, true, true, true},
        {EU_MOVIMM, true, false, false},   {EU_JUMP, false, false, false},
        {EU_NOP, false, false, false},     {0x80021FA0, false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(euIsKnownOp(c.word), c.known) << std::hex << c.word;
        EXPECT_EQ(euWritesAllComponents(c.word), c.writesAll) << std::hex << c.word;
        EXPECT_EQ(euIsTextureOp(c.word), c.texture) << std::hex << c.word;
    }
    // Sources are counted from 0, so this asks for a third one: a multiply-add has it, a plain add
    // does not.
    EXPECT_TRUE(euHasSrc2(EU_FMAD));
    EXPECT_TRUE(euHasSrc2(EU_SEL));
    EXPECT_FALSE(euHasSrc2(EU_FADD));
}

// Most rows sit at the edges of the ranges, such as 48 and 49, 96 and 97 or 239 and 240. The
// classes overlap: 128 to 239 are both SM4 and parsed, while 679 is parsed but no longer private.
// When a range moves, the rows on both sides of its edge have to move with it.
TEST(IlClassifiers, OpcodeRanges)
{
    struct Case {
        ULONG op;
        bool d3d9, internal, sm4, priv, sm4Parsed, texture;
    } cases[] = {
        {0, true, false, false, false, false, false},    {48, true, false, false, false, false, false},
        {49, false, false, false, false, false, false},  {63, false, false, false, false, false, false},
        {66, true, false, false, false, false, true},    {71, true, false, false, false, false, false},
        {96, true, false, false, false, false, false},   {97, false, true, false, false, false, false},
        {112, false, true, false, false, false, false},  {127, false, false, false, false, false, false},
        {128, false, false, true, false, true, false},   {173, false, false, true, false, true, true},
        {197, false, false, true, false, true, true},    {202, false, false, true, false, true, true},
        {203, false, false, true, false, true, false},   {239, false, false, true, false, true, false},
        {240, false, false, false, false, true, false},  {330, false, false, false, false, true, false},
        {331, false, false, false, false, false, false}, {640, false, false, false, true, true, false},
        {677, false, false, false, true, true, false},   {679, false, false, false, false, true, false},
        {680, false, false, false, false, false, false}, {237, false, false, true, false, true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ilIsD3D9Opcode(c.op), c.d3d9) << c.op;
        EXPECT_EQ(ilIsInternalOpcode(c.op), c.internal) << c.op;
        EXPECT_EQ(ilIsSm4Opcode(c.op), c.sm4) << c.op;
        EXPECT_EQ(ilIsPrivateOpcode(c.op), c.priv) << c.op;
        EXPECT_EQ(ilIsSm4ParsedOpcode(c.op), c.sm4Parsed) << c.op;
        EXPECT_EQ(scIlIsTextureFetch(c.op), c.texture) << c.op;
    }
    // The IL number is the token's opcode plus 128: 0x200 is 512 and gives 640, 0x225 is 549 and
    // gives 677, and 53 gives 181.
    EXPECT_EQ(ilOpcodeFromSm4Token(0x200), 640u);
    EXPECT_EQ(ilOpcodeFromSm4Token(0x225), 677u);
    EXPECT_EQ(ilOpcodeFromSm4Token(53), 181u);
}

TEST(IlClassifiers, Sm4OperandTypes)
{
    // Indexed by the SM4 operand type. The mapping cannot be reversed: types 0 and 5 both give 0,
    // and 16 and 18 both give 78.
    const ULONG expect[20] = {0, 1, 41, 42, 37, 0, 10, 3, 43, 44, 18, 45, 9, 46, 48, 47, 78, 79, 78, 69};
    for (ULONG t = 0; t < 20; ++t)
        EXPECT_EQ(ilSm4OperandType(t), expect[t]) << t;
    // Types past the table answer 0 instead of reading beyond it. Since type 0 gives 0 too, the
    // result alone does not tell the two apart.
    EXPECT_EQ(ilSm4OperandType(20), 0u);
    EXPECT_EQ(ilSm4OperandType(255), 0u);
}

// The mask is built from the components an opcode consumes, each passed through the source's
// selectors. The selectors here are w, w, x, y, and the opcode changes from step to step while the
// write mask stays xy.
TEST(IlClassifiers, SourceReadMask)
{
    IlInstr in{};
    in.src[1].select[0] = 3; // w
    in.src[1].select[1] = 3;
    in.src[1].select[2] = 0;
    in.src[1].select[3] = 1;
    in.opcode = IL_OP_MOV;
    in.dst[0].writeMask = 0x3; // x, y read w, w
    EXPECT_EQ(scIlSourceReadMask(1, &in), 0x8u);
    in.opcode = IL_OP_DP3; // x, y, z whatever the mask
    // The first three selectors w, w, x give 8 | 1 = 9. Going by the write mask would have missed
    // the x.
    EXPECT_EQ(scIlSourceReadMask(1, &in), 0x9u);
    in.opcode = IL_OP_SM4_DP4;
    // A fourth selector, y, adds 2 to that: 0xB.
    EXPECT_EQ(scIlSourceReadMask(1, &in), 0xBu);
    in.opcode = IL_OP_DP2ADD;
    // Source 1 takes part in a two-component product, so w, w leaves bit 3 alone.
    EXPECT_EQ(scIlSourceReadMask(1, &in), 0x8u);
}

// The last argument chooses the numbering. Scalar code gives each component its own number,
// register times 4 plus component, while vector code uses the register number alone; inputs and
// outputs add a base to either.
TEST(RegisterNumbering, ScalarAndVectorExamples)
{
    // 5 * 4 + 2 = 22; with vector numbering, below, the component drops out and 5 remains.
    EXPECT_EQ(scTempReg(5, 2, false), 22u);
    // Base 0x3F2A00 plus 1 * 4 + 2 = 6. The output on the next line is base 0x3F3A00 plus 2 * 4 +
    // 2 = 0xA.
    EXPECT_EQ(scInputReg(1, 2, false), 0x3F2A06u);
    EXPECT_EQ(scOutputReg(2, 2, false), 0x3F3A0Au);
    EXPECT_EQ(scTempReg(5, 2, true), 5u);
    EXPECT_EQ(scInputReg(3, 0, true), 0x3F2A03u);
    EXPECT_TRUE(scIsInputRegister(0x3F39FF));
    // The input range ends exactly where the output range begins, so a number must not be accepted
    // by both tests.
    EXPECT_FALSE(scIsInputRegister(0x3F3A00));
    EXPECT_TRUE(scIsOutputRegister(0x3F49FF));
    EXPECT_FALSE(scIsOutputRegister(0x3F4A00));
    // Predicates: the three IL ranges, identity swizzle counts as component 0.
    EXPECT_EQ(scPredicateReg(0x4000, 0), 0x4000u);
    // 0x4000 + 1 * 4 + 2: above 0x4000 the offset is what gets multiplied by 4, not the whole
    // number.
    EXPECT_EQ(scPredicateReg(0x4001, 2), 0x4006u);
    EXPECT_EQ(scPredicateReg(0x4200, 0), SC_PRED_DEFAULT_SCALAR);
    // 4 * 0xC01 is 0x3004, and less 0x2400 that leaves 0xC04.
    EXPECT_EQ(scPredicateReg(0xC01, 0), 4u * 0xC01 - 0x2400);
    // A small number is scaled directly: 5 * 4 + 3 = 23.
    EXPECT_EQ(scPredicateReg(5, 3), 23u);
    // 0xE4 is the packed swizzle x, y, z, w. Added as a component number it would move the result
    // by 228.
    EXPECT_EQ(scPredicateReg(0x4000, 0xE4), 0x4000u);
}
