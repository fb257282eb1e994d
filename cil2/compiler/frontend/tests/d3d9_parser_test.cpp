// The Direct3D 9 token parser, run as the pipeline's parse step: streams are
// assembled from readable lines and the IL is checked instruction by
// instruction; malformed streams are refused without reading past them.
#include "compiler/frontend/d3d9_parser.h"

#include "compiler/entry/compiler.h"
#include "compiler/core/memory.h"

#include <gtest/gtest.h>

#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"

#include <memory>

namespace
{

// What the parse step saw, kept after the compile has released its arena.
struct Parsed {
    // Stays E_FAIL when the parse step never runs, so a compile that succeeds without it trips the
    // comparison in parse().
    HRESULT hr = E_FAIL;
    // Copies by value: each node's next pointer still leads into memory the compile has released,
    // so tests walk the vector by index and never follow next.
    std::vector<IlInstr> il;
    ULONG samplerTypes[16] = {};
    USHORT declaredTemps = 0;
};

// The parse step is handed the context alone, so parse() passes it the stream, its length and the
// place for the results through these globals. g_parsed points at a local of parse() and dangles
// once that returns.
const ULONG *g_tokens = nullptr;
ULONG g_count = 0;
Parsed *g_parsed = nullptr;

// Runs the parser and records the list even when parsing fails, because the malformed-stream test
// counts the nodes left behind. Returning the parser's own result lets a refusal end the compile.
HRESULT parseStep(ScContext *ctx)
{
    g_parsed->hr = scParseD3D9Tokens(ctx->options, ctx, g_tokens, g_count);
    // With nothing drawn from the pool there is no list to walk, so ilHead is not read and the
    // result stays empty.
    for (IlInstr *n = scPoolUsed(&ctx->ilPool) ? ctx->ilHead : nullptr; n != nullptr; n = n->next)
        g_parsed->il.push_back(*n);
    memcpy(g_parsed->samplerTypes, ctx->samplerTypes, sizeof(g_parsed->samplerTypes));
    g_parsed->declaredTemps = ctx->work->count16;
    return g_parsed->hr;
}

class D3D9Parser : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        options = testOptions();
    }
    void TearDown() override { TestHeap::get().reset(); }

    // Parses through the pipeline; the stream sits in a block of exactly its
    // size so that a read past it is caught.
    Parsed parse(const std::vector<ULONG> &tokens)
    {
        Parsed p;
        g_count = static_cast<ULONG>(tokens.size());
        g_parsed = &p;
        ScPassTable table = beforeSelectionPasses();
        table.parseD3D9 = parseStep;
        // The callback hands over the address of the exact-size copy, which is what parseStep must
        // read. Using tokens.data() instead would defeat the check, as a vector may own spare room
        // past its last element.
        HRESULT hr = compileExactCopy(tokens, &options, table, [](const ULONG *copy) { g_tokens = copy; });
        // The two results have to agree on success: a refused stream must fail the whole compile,
        // and an accepted one must not be failed by a later step.
        EXPECT_EQ(p.hr == S_OK, hr == S_OK);
        return p;
    }

    ScOptions options{};
};

// Identity selection: component c of the operand reads component c of the register.
constexpr ULONG kNoSwizzle[4] = {0, 1, 2, 3};

// The defaults describe a plain operand such as "r1", without swizzle or modifier. The source's
// flags are not compared, so relative addressing needs its own check in the test.
void expectSource(const IlSource &s, ULONG type, ULONG reg, const ULONG (&sel)[4] = kNoSwizzle, ULONG mod = 0)
{
    EXPECT_EQ(s.type, type);
    EXPECT_EQ(s.reg, reg);
    for (ULONG c = 0; c < 4; ++c)
        EXPECT_EQ(s.select[c], sel[c]) << "component " << c;
    EXPECT_EQ(s.modifier, mod);
}

TEST_F(D3D9Parser, EmptyStreamsGiveAnEmptyList)
{
    // Neither the comment nor the phase makes a node, and the temporary count is 32 even though no
    // instruction names a register.
    for (const char *v : {"vs_1_1", "vs_3_0", "ps_1_4", "ps_3_0"}) {
        Parsed p = parse(D3D9Asm(v)("comment 2")("phase").end());
        EXPECT_EQ(p.hr, S_OK) << v;
        EXPECT_TRUE(p.il.empty()) << v;
        EXPECT_EQ(p.declaredTemps, 32u);
    }
}

TEST_F(D3D9Parser, ArithmeticWithModifiersSwizzlesAndMasks)
{
    for (const char *v : {"vs_1_1", "vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"}) {
        SCOPED_TRACE(v);
        // The line sets every field at once: .xy gives mask 1 + 2 = 3, .yzwx selects {1, 2, 3, 0},
        // the minus sign gives modifier 1, and the single .w is repeated into all four selectors
        // as {3, 3, 3, 3}.
        Parsed p = parse(D3D9Asm(v)("mad_sat r1.xy, -c3.yzwx, v0, r2.w")("nop").end());
        ASSERT_EQ(p.hr, S_OK);
        ASSERT_EQ(p.il.size(), 2u);
        const IlInstr &m = p.il[0];
        EXPECT_EQ(m.opcode, 4u);
        EXPECT_EQ(m.operandFlags, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1) | IL_OPF_SRC(2));
        EXPECT_EQ(m.dst[0].type, IL_REG_TEMP);
        EXPECT_EQ(m.dst[0].reg, 1u);
        EXPECT_EQ(m.dst[0].writeMask, 3u);
        EXPECT_EQ(m.dst[0].resultMod, 1u);
        expectSource(m.src[0], IL_REG_CONST, 3, {1, 2, 3, 0}, 1);
        expectSource(m.src[1], IL_REG_INPUT, 0);
        expectSource(m.src[2], IL_REG_TEMP, 2, {3, 3, 3, 3});
        EXPECT_EQ(p.il[1].opcode, 0u);
        EXPECT_EQ(p.il[1].operandFlags, 0u);
    }
}

TEST_F(D3D9Parser, PredicatedInstructionReadsDestPredicateAndTwoSources)
{
    // The predicate token lies between the destination and the sources. Taken for a source, it
    // would push r1 and c2 one place along, which the checks on src[0], src[1] and the clear third
    // source bit rule out.
    Parsed p = parse(D3D9Asm("vs_2_0")("(!p0.y) add r0, r1, c2")("(p0.x) breakc r0.x, r1.x").end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 2u);
    const IlInstr &a = p.il[0];
    EXPECT_EQ(a.pred.flags, IL_PRED_ON | IL_PRED_NEGATE);
    EXPECT_EQ(a.pred.reg, IL_PREDICATE_BASE);
    // Two bits per component, y being 1: 01 01 01 01 is 0x55.
    EXPECT_EQ(a.pred.swizzle, 0x55u);
    expectSource(a.src[0], IL_REG_TEMP, 1);
    expectSource(a.src[1], IL_REG_CONST, 2);
    EXPECT_EQ(a.operandFlags & IL_OPF_SRC(2), 0u);
    const IlInstr &b = p.il[1];
    EXPECT_EQ(b.pred.flags, IL_PRED_ON);
    EXPECT_EQ(b.operandFlags, IL_OPF_SRC(0) | IL_OPF_SRC(1)); // flow rows read sources only
}

TEST_F(D3D9Parser, RelativeSourcesTakeTheirAddressOperandByVersion)
{
    // addrComp is the one component the address operand reads, expected in all four selectors:
    // a0.y gives {1, 1, 1, 1}.
    struct Case {
        const char *version;
        const char *src;
        ULONG addrType, addrReg, addrComp;
    };
    const Case cases[] = {
        {"vs_1_1", "c[a0.x]", IL_REG_ADDR, 0, 0}, // implicit a0.x, no token
        {"vs_2_0", "c4[a0.y]", IL_REG_ADDR, 0, 1},
        {"ps_3_0", "v1[aL]", IL_REG_LOOP, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Parsed p = parse(D3D9Asm(c.version)(std::string("add r0, ") + c.src + ", r3")("nop").end());
        ASSERT_EQ(p.hr, S_OK);
        ASSERT_EQ(p.il.size(), 2u);
        const IlInstr &a = p.il[0];
        EXPECT_TRUE(a.src[0].flags & IL_SRC_RELATIVE);
        EXPECT_EQ(a.srcAddr[0].type, c.addrType);
        EXPECT_EQ(a.srcAddr[0].reg, c.addrReg);
        for (ULONG k = 0; k < 4; ++k)
            EXPECT_EQ(a.srcAddr[0].select[k], c.addrComp);
        expectSource(a.src[1], IL_REG_TEMP, 3); // the token after the address operand
    }
}

TEST_F(D3D9Parser, RelativeDestinationReadsAnAddressTokenOnlyFromVs30)
{
    // In 2.0 the destination is marked relative but the next token is already the source. If the
    // parser took that token as an address, r1 would be missing from src[0].
    Parsed p2 = parse(D3D9Asm("vs_2_0")("mov o[a0.x], r1").end());
    ASSERT_EQ(p2.hr, S_OK);
    ASSERT_EQ(p2.il.size(), 1u);
    EXPECT_EQ(p2.il[0].dst[0].relative, 1u);
    // A cleared operand compares equal to r0.xxxx, since its type, register and selectors are all
    // zero; the flags are checked separately below.
    expectSource(p2.il[0].dstAddr, IL_REG_TEMP, 0, {0, 0, 0, 0}); // relative, yet no address token: empty
    EXPECT_EQ(p2.il[0].dstAddr.flags, 0u);
    expectSource(p2.il[0].src[0], IL_REG_TEMP, 1);

    Parsed p3 = parse(D3D9Asm("vs_3_0")("mov o3[a0.z], r1").end());
    ASSERT_EQ(p3.hr, S_OK);
    ASSERT_EQ(p3.il.size(), 1u);
    EXPECT_EQ(p3.il[0].dstAddr.type, IL_REG_ADDR);
    EXPECT_EQ(p3.il[0].dstAddr.select[0], 2u);
    expectSource(p3.il[0].src[0], IL_REG_TEMP, 1);
}

TEST_F(D3D9Parser, CoIssuedReadOfThePartnersResultSeesTheOldValue)
{
    // Both halves of a co-issued pair read their registers before either writes. The parser keeps
    // that in a sequential list by sending the mul to a fresh temporary, leaving the mov to read
    // the old r0, and then copying the temporary into r0. The renaming goes by register, not
    // component: the mul writes only xyz and the mov reads only w, yet three nodes come out.
    Parsed p = parse(D3D9Asm("ps_1_1")("mul_sat r0.xyz, v0, t0")("+mov r1.w, r0.w").end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 3u);
    const IlInstr &first = p.il[0];
    const IlInstr &second = p.il[1];
    const IlInstr &copy = p.il[2];
    EXPECT_EQ(first.dst[0].type, IL_REG_TEMP);
    EXPECT_NE(first.dst[0].reg, 0u); // now a fresh temporary
    // The saturation stays on the mul; the copy below has none, as its value is already clamped.
    EXPECT_EQ(first.dst[0].resultMod, 1u);
    EXPECT_EQ(second.nodeFlags & IL_NODE_COISSUE, IL_NODE_COISSUE);
    expectSource(second.src[0], IL_REG_TEMP, 0, {3, 3, 3, 3});
    EXPECT_EQ(copy.opcode, 1u);
    EXPECT_EQ(copy.operandFlags, 9u);
    EXPECT_EQ(copy.nodeFlags & IL_NODE_COISSUE, 0u);
    EXPECT_EQ(copy.dst[0].reg, 0u);
    // The copy writes just what the mul wrote, xyz = 1 + 2 + 4 = 7, so the old r0.w survives.
    EXPECT_EQ(copy.dst[0].writeMask, 7u);
    EXPECT_EQ(copy.dst[0].resultMod, 0u);
    // The number of the fresh temporary is the parser's choice, so the copy is checked against the
    // mul's destination and not against a constant.
    expectSource(copy.src[0], IL_REG_TEMP, first.dst[0].reg);

    // In version 2.0 the co-issue bit changes nothing.
    Parsed q = parse(D3D9Asm("ps_2_0")("mul r0.xyz, v0, t0")("+mov r1.w, r0.w").end());
    ASSERT_EQ(q.hr, S_OK);
    EXPECT_EQ(q.il.size(), 2u);
}

TEST_F(D3D9Parser, FrcIsSaturatedBelowVersion30OnChipsWithTheFeature)
{
    // Saturation of frc needs both this feature bit and a version below 3.0: ps_2_0 with the bit
    // gives 1, ps_3_0 with the bit gives 0, and vs_1_1 without it gives 0. The options member
    // carries over between parses in one test, so the bit is cleared by hand before the last one.
    options.chipFeatures = 0x100;
    Parsed p = parse(D3D9Asm("ps_2_0")("frc r0, r1").end());
    ASSERT_EQ(p.il.size(), 1u);
    EXPECT_EQ(p.il[0].dst[0].resultMod, 1u);
    Parsed q = parse(D3D9Asm("ps_3_0")("frc r0, r1").end());
    ASSERT_EQ(q.il.size(), 1u);
    EXPECT_EQ(q.il[0].dst[0].resultMod, 0u);
    options.chipFeatures = 0;
    Parsed r = parse(D3D9Asm("vs_1_1")("frc r0, r1")("mov oD0, r0").end());
    ASSERT_EQ(r.il.size(), 2u);
    EXPECT_EQ(r.il[0].dst[0].resultMod, 0u);
    EXPECT_EQ(r.il[1].dst[0].resultMod, 1u); // attribute outputs saturate
}

TEST_F(D3D9Parser, DefinitionsAndDeclarations)
{
    Parsed p = parse(D3D9Asm("ps_3_0")("def c5, 0x3F800000, 2, -1.25, 1.5e1")("defi i1, 7, 8, 9, 10")(
                         "defb b2, 1")("dcl 0x10000000, s3")("dcl 0x18000000, s15")("dcl 0x80000005, v2.xy")
                         .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 6u);
    EXPECT_EQ(p.il[0].dst[0].type, IL_REG_CONST);
    EXPECT_EQ(p.il[0].dst[0].reg, 5u);
    // A hexadecimal or whole number goes in as raw bits and one with a point or exponent as a
    // float, so 2 stays 0x00000002 and does not become 0x40000000.
    const ULONG def[4] = {0x3F800000, 2, 0xBFA00000, 0x41700000}; // bits, bits, -1.25, 15
    for (ULONG k = 0; k < 4; ++k)
        EXPECT_EQ(p.il[0].src[0].imm[k], def[k]);
    EXPECT_EQ(p.il[1].dst[0].type, IL_REG_CONSTINT);
    EXPECT_EQ(p.il[1].src[0].imm[3], 10u);
    EXPECT_EQ(p.il[2].dst[0].type, IL_REG_CONSTBOOL);
    EXPECT_EQ(p.il[2].src[0].imm[0], 1u);
    // The immediate holds the whole declaration token with the parameter bit 31 set: 0x10000000 |
    // 0x80000000.
    EXPECT_EQ(p.il[3].src[0].imm[0], 0x90000000u);
    // The sampler type is the field that starts at bit 27 of that token: 0x10000000 >> 27 is 2 for
    // s3, and 0x18000000 >> 27 is 3 for s15, the last slot of the table.
    EXPECT_EQ(p.samplerTypes[3], 2u);
    EXPECT_EQ(p.samplerTypes[15], 3u);
    EXPECT_EQ(p.il[5].dst[0].writeMask, 3u);
}

TEST_F(D3D9Parser, PixelVersion1TextureInstructionsReadSourcesOnlyIn14)
{
    // Before 1.4 the single t register is the destination, and no source is read. In 1.4 the same
    // opcodes carry a destination and a source.
    Parsed p = parse(D3D9Asm("ps_1_1")("tex t0")("texcoord t1").end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 2u);
    EXPECT_EQ(p.il[0].operandFlags, IL_OPF_DEST);
    Parsed q = parse(D3D9Asm("ps_1_4")("tex r0, t0")("texcoord r1, t1").end());
    ASSERT_EQ(q.hr, S_OK);
    ASSERT_EQ(q.il.size(), 2u);
    EXPECT_EQ(q.il[0].operandFlags, IL_OPF_DEST | IL_OPF_SRC(0));
    // Direct3D 9 gives texture and address registers the same type number, so t1 shows up as
    // IL_REG_ADDR.
    expectSource(q.il[1].src[0], IL_REG_ADDR, 1);
}

TEST_F(D3D9Parser, FlowControlAndTheSelectorToken)
{
    Parsed p = parse(D3D9Asm("vs_3_0")("call l2")("loop aL, i0")("endloop")("ret")("label l2")(
                         "bytesel r0, r1, 0x03020100")("ret")
                         .end());
    ASSERT_EQ(p.hr, S_OK);
    // Seven nodes for seven lines also shows that the selector token of bytesel was consumed with
    // its instruction, leaving the final ret to be parsed as one of its own.
    ASSERT_EQ(p.il.size(), 7u);
    expectSource(p.il[0].src[0], IL_REG_LABEL, 2);
    expectSource(p.il[1].src[0], IL_REG_LOOP, 0);
    expectSource(p.il[1].src[1], IL_REG_CONSTINT, 0);
    const IlInstr &b = p.il[5];
    EXPECT_EQ(b.opcode, 104u);
    expectSource(b.src[0], IL_REG_TEMP, 1, {0, 1, 2, 3});
}

TEST_F(D3D9Parser, MalformedStreamsAreRefusedWithoutReadingPastThem)
{
    // nodesKept is the length of the list at the moment of refusal. The failing instruction counts
    // too, because its node is already linked: "nop" followed by the bad opcode 50 leaves 2, while
    // a stream that fails before any instruction leaves 0.
    struct Case {
        const char *what;
        std::vector<ULONG> tokens;
        size_t nodesKept;
    };
    // tokens() gives the stream without its end token and end() gives it with one. Dropping the
    // last word here removes r2, so the add stops after r1.
    std::vector<ULONG> truncated = D3D9Asm("vs_2_0")("add r0, r1, r2").tokens();
    truncated.pop_back();
    std::vector<ULONG> truncatedDef = D3D9Asm("ps_2_0")("def c0, 1, 2, 3, 4").tokens();
    truncatedDef.pop_back();
    std::vector<ULONG> noPredicate = D3D9Asm("vs_2_0")("(p0.x) mov r0, r1").tokens();
    noPredicate.resize(3); // instruction, destination; predicate and source missing
    std::vector<ULONG> longLength = D3D9Asm("vs_2_0")("mov r0, r1").end();
    // The operand count sits in bits 24 to 27 of the instruction token. The stream holds only
    // three words after that token, so a parser that believed the count would run off the block.
    longLength[1] |= 0x0F000000u; // fifteen operand tokens claimed
    std::vector<ULONG> sixSources = D3D9Asm("vs_2_0")("mad r0, r1, r2, r3, r4, r5, r6").end();
    std::vector<ULONG> noParamBit = D3D9Asm("vs_2_0")("mov r0, r1").end();
    // Word 0 is the version, 1 the instruction, 2 the destination r0 and 3 the source r1, which
    // loses its parameter bit here.
    noParamBit[3] &= 0x7FFFFFFFu;
    std::vector<ULONG> shortLength = D3D9Asm("ps_2_0")("def c0, 1, 2, 3, 4")("raw 0").end();
    // Raises the length by one so that it covers the raw word, which the four-value definition
    // would otherwise leave unread.
    shortLength[1] += 0x01000000u; // a fifth value the definition does not take
    std::vector<ULONG> dclLength = D3D9Asm("vs_2_0")("dcl 0x80000000, v0").end();
    // The added length reaches over the end token, the only word that follows the declaration.
    dclLength[1] += 0x01000000u;
    const Case cases[] = {
        {"version only", {0xFFFE0200u}, 0},
        {"no end token", D3D9Asm("vs_1_1")("mov r0, v0").tokens(), 1},
        {"truncated instruction", truncated, 1},
        {"truncated constant", truncatedDef, 1},
        {"missing predicate", noPredicate, 1},
        {"length beyond the stream", longLength, 1},
        {"more sources than an instruction has", sixSources, 1},
        {"parameter without bit 31", noParamBit, 1},
        {"an extra source where an instruction belongs",
         D3D9Asm("vs_1_1")("mov r0, v0")("raw 0x90E40001").end(), 1},
        {"an extra destination", D3D9Asm("ps_1_4")("mov r0, v0")("raw 0x800F0001")("nop").end(), 1},
        {"a value the length gives and the definition does not take", shortLength, 1},
        {"a declaration longer than its two tokens", dclLength, 1},
        {"comment past the end", {0xFFFE0200u, 0x0005FFFEu, 1, 2}, 0},
        {"opcode without an instruction", D3D9Asm("vs_2_0")("nop")("op50").end(), 2},
        {"opcode above the Direct3D 9 range", D3D9Asm("vs_2_0")("op113").end(), 1},
        {"address token on a definition", D3D9Asm("vs_3_0")("def c[a0.x], 1, 2, 3, 4").end(), 1},
        {"sampler beyond the sampler table", D3D9Asm("ps_2_0")("dcl 0x10000000, s16").end(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p = parse(c.tokens);
        EXPECT_EQ(p.hr, E_INVALIDARG);
        EXPECT_EQ(p.il.size(), c.nodesKept);
    }
}

// Operands a program may not name: the reads of a vertex shader's outputs,
// and relative reads of a temporary, through a register that is no address
// register, or in a version without address operands.
TEST_F(D3D9Parser, InvalidOperandsAreRefused)
{
    struct Case {
        const char *version;
        const char *line;
        HRESULT hr;
    };
    // Several refused lines have an accepted twin that differs in one respect: c1[a0.x] passes in
    // vs_3_0 but not in ps_3_0, and in vs_3_0 it is refused once the index is c0.x or r2.x or the
    // base is r1. A change to the operand rules should keep both sides of such a pair.
    const Case cases[] = {
        {"vs_3_0", "mov r0, o0", E_INVALIDARG},
        {"vs_2_0", "add r0, v0, oPos", E_INVALIDARG},
        {"vs_1_1", "mul r0, v0, oD0", E_INVALIDARG},
        {"vs_3_0", "mov r0, r1[c0.x]", E_INVALIDARG},
        {"vs_3_0", "mov r0, r1[a0.x]", E_INVALIDARG},
        {"vs_3_0", "mov r0, c1[c0.x]", E_INVALIDARG},
        {"vs_3_0", "mov r0, c1[r2.x]", E_INVALIDARG},
        {"ps_3_0", "mov r0, c1[a0.x]", E_INVALIDARG},
        {"ps_2_0", "mov r0, c1[a0.x]", E_INVALIDARG},
        // What the versions allow.
        {"vs_3_0", "mov r0, c1[a0.x]", S_OK},
        {"vs_2_0", "mov r0, c1[a0.x]", S_OK},
        {"vs_1_1", "mov r0, c1[a0.x]", S_OK},
        {"ps_3_0", "mov r0, r1", S_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.line);
        EXPECT_EQ(parse(D3D9Asm(c.version)(c.line).end()).hr, c.hr);
    }
}

} // namespace
