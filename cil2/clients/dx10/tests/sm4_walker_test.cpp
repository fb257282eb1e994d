// The SM4 token walker: its opcode table against the compiler's, the
// decoders' index and relative forms, rewriting, and hostile streams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/frontend/opcode_table.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "variants/sm4_walker.h"

namespace
{

// Runs shaderWalkSm4Tokens over programs that Sm4Asm builds in memory, in its two modes:
// inspection, where Collect gathers the decoded instructions for field checks, and rewriting,
// where a callback fills an output buffer that is compared with a second assembled program. Token
// offsets in the tests count from the two header tokens, the program version and the total length.
// The malformed streams are mostly made by changing one token of a program that walks cleanly.
struct Collected {
    std::vector<Sm4DecodedInstr> instrs;
};

void Collect(void *user, const Sm4DecodedInstr *instr)
{
    // The record is copied by value, but a pointer in it such as immediatePayload stays a pointer,
    // so what it points to must still exist when a test reads it after the walk.
    static_cast<Collected *>(user)->instrs.push_back(*instr);
}

HRESULT Inspect(const std::vector<ULONG> &program, Collected *out)
{
    // The 0 selects inspection, which needs no output buffer, length or rewriter; calls that pass
    // 1 supply all three.
    return shaderWalkSm4Tokens(program.data(), uint32_t(program.size()), out, Collect, 0, nullptr, nullptr,
                               nullptr, nullptr);
}

HRESULT CopyVerbatim(void *, const uint32_t *instr, uint32_t length, uint32_t *out, uint32_t room,
                     uint32_t *written, const Sm4DecodedInstr *, void *)
{
    // Both length and room count tokens, hence the factor 4 in the copy. Testing first means a
    // refused instruction writes nothing.
    if (length > room)
        return E_OUTOFMEMORY;
    std::memcpy(out, instr, length * 4);
    *written = length;
    return S_OK;
}

// The SM4 rows carry the published operand counts, which are the compiler's.
TEST(Sm4WalkerTable, Sm4RowsHaveTheCompilersOperandCounts)
{
    // Opcodes the compiler doesn't know are skipped below, so this count keeps the test from
    // passing with hardly anything compared.
    uint32_t compared = 0;
    for (uint32_t n = 0; n <= kSm4LastOpcode; n++) {
        // SM4 opcodes are shifted up by 128 in the table: mov is 54 in the token and 182 here and
        // in Sm4DecodedInstr::opcode.
        const Sm4OpcodeRow &row = kSm4OpcodeTable[n + 128];
        EXPECT_EQ(row.opcode, n + 128);
        EXPECT_EQ(row.zero, 0u);
        const IlOpcodeInfo *theirs = nullptr;
        if (scLookupOpcode(n + 128, &theirs) != S_OK || !theirs)
            continue;
        EXPECT_EQ(row.destCount, theirs->dstCount) << "SM4 opcode " << n;
        EXPECT_EQ(row.sourceCount, theirs->srcCount) << "SM4 opcode " << n;
        compared++;
    }
    EXPECT_GE(compared, 100u) << "the compiler's table has rows for almost every SM4 opcode";
    // These are the declaration opcodes. Their rows promise no operands, although the walker does
    // fill dest[0] for declarations such as dcl_resource (88), so these counts can't be used to
    // tell whether dest[0] is set.
    for (uint32_t n = 88; n <= 107; n++)
        EXPECT_EQ(kSm4OpcodeTable[n + 128].destCount + kSm4OpcodeTable[n + 128].sourceCount, 0u) << n;
    // From row 240 on, index and opcode part ways, so the opcode must be read from the row and not
    // derived from its position.
    EXPECT_EQ(kSm4OpcodeTable[240].opcode, 331u);
    EXPECT_EQ(kSm4OpcodeTable[241].opcode, 678u);
    EXPECT_EQ(kSm4OpcodeTable[242].opcode, 679u);
    // Indexed by the operand type of the token: a constant buffer is type 8 and gives file 43, an
    // output is type 2 and gives 41. The decoding tests below expect the same numbers.
    const int8_t files[16] = {0, 1, 41, 42, 37, 0, 10, 3, 43, 44, 18, 45, 9, 46, 48, 47};
    EXPECT_EQ(std::memcmp(kSm4OperandFiles, files, sizeof files), 0);
}

TEST(Sm4Walker, AProgramOfTwoTokensCallsNothingAndRewritesToItsHeader)
{
    const std::vector<ULONG> program = Sm4Asm("ps_4_0").end();
    Collected seen;
    EXPECT_EQ(Inspect(program, &seen), S_OK);
    EXPECT_TRUE(seen.instrs.empty());
    // The last two entries are guards; a walk that writes more than the header would overwrite
    // them.
    uint32_t out[4] = {0, 0, 0xAAAA, 0xAAAA};
    // Goes in as the room in tokens and comes back as the number of tokens written.
    uint32_t length = 4;
    EXPECT_EQ(
        shaderWalkSm4Tokens(program.data(), 2, nullptr, nullptr, 1, out, &length, CopyVerbatim, nullptr),
        S_OK);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(out[0], program[0]);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], 0xAAAAu);
}

TEST(Sm4Walker, CommentsAreDroppedAndImmediateBuffersReachTheCallbacks)
{
    const std::vector<ULONG> program =
        Sm4Asm("ps_4_0")("comment 3")("dcl_immediateConstantBuffer 1, 2, 3, 4")("debuginfo 1")(
            "mov o0.xyzw, l(1.0, 2.0, 3.0, 4.0)")("ret")("comment 2")
            .end();
    Collected seen;
    ASSERT_EQ(Inspect(program, &seen), S_OK);
    // Six blocks go in; the two comments and the debug info are not reported.
    ASSERT_EQ(seen.instrs.size(), 3u);
    const Sm4DecodedInstr &icb = seen.instrs[0];
    EXPECT_EQ(icb.opcode, 181u);
    EXPECT_EQ(icb.customClass, 3u);
    // Counts the four values only, not the opcode and length tokens ahead of them.
    EXPECT_EQ(icb.immediateLength, 4u);
    ASSERT_TRUE(icb.immediatePayload);
    EXPECT_EQ(icb.immediatePayload[0], 1u);
    EXPECT_EQ(icb.immediatePayload[3], 4u);
    EXPECT_EQ(seen.instrs[1].opcode, 54u + 128);
    // The bits of 3.0f, the third literal.
    EXPECT_EQ(seen.instrs[1].source[0].immediate[2], 0x40400000u);
    EXPECT_EQ(seen.instrs[2].opcode, 62u + 128);

    // The program's own size is enough room, since a verbatim copy without comments can only
    // shrink.
    std::vector<uint32_t> out(program.size(), 0);
    uint32_t length = uint32_t(out.size());
    ASSERT_EQ(shaderWalkSm4Tokens(program.data(), uint32_t(program.size()), nullptr, nullptr, 1, out.data(),
                                  &length, CopyVerbatim, nullptr),
              S_OK);
    const std::vector<ULONG> expected = Sm4Asm("ps_4_0")("dcl_immediateConstantBuffer 1, 2, 3, 4")(
                                            "mov o0.xyzw, l(1.0, 2.0, 3.0, 4.0)")("ret")
                                            .end();
    out.resize(length);
    EXPECT_EQ(std::vector<ULONG>(out.begin(), out.end()), expected);
}

// Every load becomes a longer move from a constant buffer; the rewriter
// leaves the length field at 0 and the walker sets it.
HRESULT LoadToConstant(void *, const uint32_t *instr, uint32_t length, uint32_t *out, uint32_t room,
                       uint32_t *written, const Sm4DecodedInstr *decoded, void *)
{
    if (decoded->opcode != 45 + 128)
        return CopyVerbatim(nullptr, instr, length, out, room, written, decoded, nullptr);
    // Assembled as a whole program just to get the encoding; the two header tokens are skipped
    // when copying, so mov[2] is the opcode token.
    std::vector<ULONG> mov = Sm4Asm("vs_4_0")("mov r0.xyzw, cb1[r1.x + 4].xyzw").end();
    // Bits 24-30 hold the instruction length. Clearing them proves that the walker fills them in
    // from *written.
    mov[2] &= ~(0x7Fu << 24);
    const uint32_t size = uint32_t(mov.size() - 2);
    if (size > room)
        return E_OUTOFMEMORY;
    std::memcpy(out, mov.data() + 2, size * 4);
    *written = size;
    return S_OK;
}

TEST(Sm4Walker, AGrowingRewriteSetsEachLengthAndTheTotal)
{
    const std::vector<ULONG> program =
        Sm4Asm("vs_4_0")("dcl_temps 2")("ld r0.xyzw, r1.xyzw, t0.xyzw")("add r0.xyzw, r0.xyzw, r1.xyzw")(
            "ld r1.xyzw, r0.xyzw, t0.xyzw")("ret")
            .end();
    std::vector<uint32_t> out(64, 0xCDCDCDCDu);
    uint32_t length = 64;
    ASSERT_EQ(shaderWalkSm4Tokens(program.data(), uint32_t(program.size()), nullptr, nullptr, 1, out.data(),
                                  &length, LoadToConstant, nullptr),
              S_OK);
    // The rewriter ignores the operands of the load, so both loads turn into the same move to r0.
    const std::vector<ULONG> expected =
        Sm4Asm("vs_4_0")("dcl_temps 2")("mov r0.xyzw, cb1[r1.x + 4].xyzw")("add r0.xyzw, r0.xyzw, r1.xyzw")(
            "mov r0.xyzw, cb1[r1.x + 4].xyzw")("ret")
            .end();
    // Makes sure the case really grows; each load of 7 tokens becomes a move of 8.
    ASSERT_GT(expected.size(), program.size());
    EXPECT_EQ(length, expected.size());
    out.resize(length);
    EXPECT_EQ(std::vector<ULONG>(out.begin(), out.end()), expected);

    // The room ends inside the second move: the walk stops, nothing past it.
    std::vector<uint32_t> small(expected.size() - 3, 0);
    small.push_back(0x5A5A5A5Au);
    // The room leaves out the guard token: 25 of the 28 tokens needed. Header, dcl_temps, first
    // move and add take 2 + 2 + 8 + 7 = 19, which leaves 6 for a move of 8.
    length = uint32_t(small.size() - 1);
    EXPECT_EQ(shaderWalkSm4Tokens(program.data(), uint32_t(program.size()), nullptr, nullptr, 1, small.data(),
                                  &length, LoadToConstant, nullptr),
              E_OUTOFMEMORY);
    EXPECT_EQ(small.back(), 0x5A5A5A5Au);
    EXPECT_LE(length, small.size() - 1);
}

TEST(Sm4Walker, TwoIndexInputsAndRelativeConstantsDecodeByProgramKind)
{
    // The same operand text is used in both programs, so only the program kind can make the
    // results differ: the geometry shader keeps the 2 as firstIndex, the vertex shader reports 0.
    Collected gs, vs;
    ASSERT_EQ(Inspect(Sm4Asm("gs_4_0")("mov r0.xyzw, v[2][5].xyzw").end(), &gs), S_OK);
    ASSERT_EQ(Inspect(Sm4Asm("vs_4_0")("mov r0.xyzw, v[2][5].xyzw").end(), &vs), S_OK);
    ASSERT_EQ(gs.instrs.size(), 1u);
    ASSERT_EQ(vs.instrs.size(), 1u);
    EXPECT_EQ(gs.instrs[0].source[0].firstIndex, 2u);
    EXPECT_EQ(gs.instrs[0].source[0].registerIndex, 5u);
    EXPECT_EQ(gs.instrs[0].source[0].file, 1u);
    EXPECT_EQ(vs.instrs[0].source[0].firstIndex, 0u);
    EXPECT_EQ(vs.instrs[0].source[0].registerIndex, 5u);

    Collected cb;
    ASSERT_EQ(
        Inspect(Sm4Asm("ps_4_0")("mul r0.xyzw, -|r2.yzwx|, cb1[r0.x + 4].xyzw")("mov_sat o0.xy, r0.x").end(),
                &cb),
        S_OK);
    ASSERT_EQ(cb.instrs.size(), 2u);
    const Sm4DecodedInstr &mul = cb.instrs[0];
    const Sm4SourceOperand &c = mul.source[1];
    EXPECT_EQ(c.file, 43u);
    EXPECT_EQ(c.firstIndex, 1u);
    EXPECT_EQ(c.registerIndex, 4u);
    EXPECT_EQ(c.flags, 10u);
    // The register that indexes source n is decoded into source[n + 5]; for cb1[r0.x + 4] that is
    // r0 with swizzle x, while the constant 4 stays in the operand's own registerIndex.
    EXPECT_EQ(mul.source[1 + 5].file, 0u);
    EXPECT_EQ(mul.source[1 + 5].registerIndex, 0u);
    EXPECT_EQ(mul.source[1 + 5].swizzle[0], 0u);
    EXPECT_EQ(mul.source[0].modifier, uint32_t(kSm4ModNegAbs));
    // The swizzle yzwx is stored as 1, 2, 3, 0.
    EXPECT_EQ(mul.source[0].swizzle[0], 1u);
    EXPECT_EQ(mul.source[0].swizzle[3], 0u);
    EXPECT_EQ(mul.source[0].registerIndex, 2u);
    EXPECT_EQ(mul.dest[0].writeMask, 0xFu);
    EXPECT_EQ(cb.instrs[1].dest[0].writeMask, 0x3u);
    EXPECT_EQ(cb.instrs[1].dest[0].modifiers, 1u) << "saturate";
    EXPECT_EQ(cb.instrs[1].dest[0].file, 41u);
    // A single selected component fills the whole swizzle, so the third entry is x too.
    EXPECT_EQ(cb.instrs[1].source[0].swizzle[2], 0u);
}

TEST(Sm4Walker, DeclarationsCarryTheirValues)
{
    Collected seen;
    ASSERT_EQ(Inspect(Sm4Asm("gs_4_0")("dcl_resource_texturecube (float,float,float,float) t3")(
                          "dcl_constantbuffer cb1[4], dynamicIndexed")("dcl_inputprimitive triangleadj")(
                          "dcl_maxout 3")("dcl_output_siv o1.xyzw, position")("dcl_indexableTemp x2[8], 4")(
                          "sample_aoffimmi(1,2,3) r0.xyzw, r1.xyzw, t3.xyzw, s0")(
                          "resinfo_uint r0.xyzw, l(0), t3.xyzw")
                          .end(),
                      &seen),
              S_OK);
    ASSERT_EQ(seen.instrs.size(), 8u);
    // The cube dimension is 6, and valueB packs four return types of 4 bits each, float being 5.
    EXPECT_EQ(seen.instrs[0].valueA, 6u);
    EXPECT_EQ(seen.instrs[0].valueB, 0x5555u);
    EXPECT_EQ(seen.instrs[0].dest[0].registerIndex, 3u);
    EXPECT_EQ(seen.instrs[1].valueA, 1u);
    // For cb1[4] the slot goes to firstIndex and the declared size to registerIndex; x2[8] below
    // is split the same way.
    EXPECT_EQ(seen.instrs[1].dest[0].firstIndex, 1u);
    EXPECT_EQ(seen.instrs[1].dest[0].registerIndex, 4u);
    EXPECT_EQ(seen.instrs[2].valueA, 7u);
    EXPECT_EQ(seen.instrs[3].valueA, 3u);
    EXPECT_EQ(seen.instrs[4].valueA, 0u);
    EXPECT_EQ(seen.instrs[4].valueB, 1u);
    EXPECT_EQ(seen.instrs[4].dest[0].registerIndex, 1u);
    EXPECT_EQ(seen.instrs[5].dest[0].file, 42u);
    EXPECT_EQ(seen.instrs[5].dest[0].firstIndex, 2u);
    EXPECT_EQ(seen.instrs[5].dest[0].registerIndex, 8u);
    // Four bits per axis, u lowest: offsets 1, 2, 3 give 0x321.
    EXPECT_EQ(seen.instrs[6].texelOffsets, 1u | 2u << 4 | 3u << 8);
    EXPECT_EQ(seen.instrs[6].source[2].file, 10u);
    EXPECT_EQ(seen.instrs[7].returnType, 2u);
    EXPECT_EQ(seen.instrs[7].source[0].immediate[3], 0u);
}

struct Malformed {
    const char *name;
    std::vector<ULONG> program;
    uint32_t available; // 0: the program's size
};

// Takes the program by value, so the caller's copy stays intact for the next case; at() throws on
// a wrong index instead of writing outside the vector.
std::vector<ULONG> With(std::vector<ULONG> p, size_t at, ULONG value)
{
    p.at(at) = value;
    return p;
}

TEST(Sm4Walker, MalformedStreamsAreRefusedWithoutCallingBack)
{
    const std::vector<ULONG> good = Sm4Asm("ps_4_0")("mov r0.xyzw, cb1[r0.x + 4].xyzw")("ret").end();
    const size_t mov = 2;
    // Token 2 is the opcode of the mov and token 3 its r0 operand. That operand has type 0, one
    // index dimension and representation 0, so or-ing in a value yields exactly 16, 3 or 5; type
    // 16 is the first beyond the 16 entries of kSm4OperandFiles. A length of 5 ends the 8-token
    // mov inside its constant operand. Custom data keeps its length in its second token and counts
    // both leading tokens, so 1 is too small. 0x8100003E is a ret of length 1 whose bit 31
    // announces a further token.
    const Malformed cases[] = {
        {"lengthBelowTwo", With(good, 1, 1), 0},
        {"lengthPastTheBuffer", With(good, 1, ULONG(good.size() + 1)), 0},
        {"bufferOfOneToken", good, 1},
        {"programTypeThree", With(good, 0, 0x00030040), 0},
        {"instructionLengthZero", With(good, mov, good[mov] & ~(0x7Fu << 24)), 0},
        {"instructionPastTheEnd", With(good, mov, (good[mov] & ~(0x7Fu << 24)) | 60u << 24), 0},
        {"unknownOpcode", With(good, mov, (good[mov] & ~0x7FFu) | 112u), 0},
        {"customDataLengthOne", With(Sm4Asm("ps_4_0")("comment 1")("ret").end(), 3, 1), 0},
        {"customDataPastTheEnd", With(Sm4Asm("ps_4_0")("comment 1").end(), 3, 9), 0},
        {"customDataWithoutLength", Sm4Asm("ps_4_0")("raw 0x35").end(), 0},
        {"operandTypeSixteen", With(good, mov + 1, good[mov + 1] | 16u << 12), 0},
        {"operandPastItsInstruction", With(good, mov, (good[mov] & ~(0x7Fu << 24)) | 5u << 24), 0},
        {"threeIndexDimensions", With(good, mov + 1, good[mov + 1] | 3u << 20), 0},
        {"unknownRepresentation", With(good, mov + 1, good[mov + 1] | 5u << 22), 0},
        {"extendedOpcodePastTheEnd", Sm4Asm("ps_4_0")("raw 0x8100003E").end(), 0},
    };
    for (const Malformed &m : cases) {
        SCOPED_TRACE(m.name);
        Collected seen;
        const uint32_t available = m.available ? m.available : uint32_t(m.program.size());
        EXPECT_EQ(shaderWalkSm4Tokens(m.program.data(), available, &seen, Collect, 0, nullptr, nullptr,
                                      nullptr, nullptr),
                  E_INVALIDARG);
        // Holds because the fault lies in the header or the first instruction of every case; a new
        // case with a valid instruction ahead of its fault could not rely on it.
        EXPECT_TRUE(seen.instrs.empty());
        // One token more than the room passed in length, as a guard against writing past it.
        std::vector<uint32_t> out(m.program.size() + 1, 0x77777777u);
        uint32_t length = uint32_t(m.program.size());
        EXPECT_EQ(shaderWalkSm4Tokens(m.program.data(), available, nullptr, nullptr, 1, out.data(), &length,
                                      CopyVerbatim, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(out.back(), 0x77777777u);
    }
    // The unchanged program must walk, which shows that the edits cause the refusals above.
    Collected fine;
    EXPECT_EQ(Inspect(good, &fine), S_OK);
    EXPECT_EQ(fine.instrs.size(), 2u);
}

} // namespace
