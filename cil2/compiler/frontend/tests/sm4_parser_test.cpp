// The SM4 token parser, run as the pipeline's own parse step: programs are
// assembled from readable lines and the IL is checked instruction by
// instruction; malformed streams are refused without reading past them.
#include "compiler/frontend/sm4_parser.h"

#include "compiler/entry/compiler.h"
#include "compiler/core/memory.h"

#include <gtest/gtest.h>

#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <cstring>
#include <stdexcept>
#include <map>
#include <memory>

namespace
{

// Position 0 is a real node, the first of the program, so zero could not stand for a missing link.
constexpr ULONG kNone = 0xFFFFFFFFu;

// What the parse step left, kept after the compile has released its arena.
struct Sm4Parsed {
    // Starts as a failure, so a compile that stops before the parse step is not taken for a
    // successful parse.
    HRESULT hr = E_FAIL;
    // These are copies of arena nodes. Their values stay usable, but the pointers inside them
    // (next, firstCase, nextCase) lead into memory that is gone once the compile ends; follow
    // links through the position lists below instead.
    std::vector<IlInstr> il;
    // Both lists run parallel to il: entry i holds the links of il[i], as positions in il.
    std::vector<ULONG> firstCase, nextCase; // list positions, kNone for none
    std::vector<ULONG> icb;                 // the data the work record points at
    ULONG icbVectors = 0;
    USHORT declaredTemps = 0;
    UCHAR featureByte = 0;
    ULONG workFlags = 0;
    UCHAR msResources = 0;
    std::vector<USHORT> sizeSlots;
};

// The parse step receives nothing but the context, so its results travel through this global.
// parse() points it at a local variable just before compiling, which makes it valid only while
// parse() is running.
Sm4Parsed *g_sm4Parsed = nullptr;

// A null link needs no test of its own: null is never a key of the map, so it comes out as kNone,
// as does a pointer to a node that is not in the list.
ULONG positionOf(const std::map<const IlInstr *, ULONG> &nodes, const IlInstr *n)
{
    auto it = nodes.find(n);
    return it != nodes.end() ? it->second : kNone;
}

// Takes the place of the parse entry in the pass table. It runs the default parser, copies what
// the tests look at while the arena still exists, and returns the parser's result unchanged, so
// the pipeline goes on or stops as it would without the observer.
HRESULT sm4ParseStep(ScContext *ctx)
{
    Sm4Parsed &p = *g_sm4Parsed;
    p.hr = g_scDefaultPasses.parseSm4(ctx);
    std::map<const IlInstr *, ULONG> nodes;
    // The head is read only when the pool has handed out nodes; otherwise the program counts as
    // empty. This lets refused streams, which may fail before their first node, go through the
    // same code.
    for (IlInstr *n = scPoolUsed(&ctx->ilPool) ? ctx->ilHead : nullptr; n != nullptr; n = n->next) {
        // The key is the node's address in the arena, since the case links hold such addresses;
        // the address of the copy would never match. The size before the push is the position the
        // copy is about to get.
        nodes[n] = static_cast<ULONG>(p.il.size());
        p.il.push_back(*n);
    }
    // A second pass is needed because links point forward: a switch at position 0 names a case at
    // position 1, which has no number yet while the switch is being copied.
    for (const IlInstr &n : p.il) {
        p.firstCase.push_back(positionOf(nodes, n.firstCase));
        p.nextCase.push_back(positionOf(nodes, n.nextCase));
    }
    // The constant data is counted in vectors of four words, so two vectors copy eight words. It
    // is copied only when the work record has a data pointer, which leaves icb empty for programs
    // without the block.
    const ScWork *w = ctx->work;
    if (w->icbData != nullptr)
        p.icb.assign(w->icbData, w->icbData + 4 * w->icbVectorCount);
    p.icbVectors = w->icbVectorCount;
    p.declaredTemps = w->count16;
    p.featureByte = w->featureByte;
    p.workFlags = w->workFlags;
    p.msResources = ctx->msResourceCount;
    // Only the first four entries are kept, so tests that look at size slots must use t0 to t3.
    for (ULONG i = 0; i < 4; ++i)
        p.sizeSlots.push_back(ctx->texFetch[i].sizeSlot);
    return p.hr;
}

// Every test starts with fresh options and an empty test heap. The options then last for the whole
// test: a change made before one parse still holds for the next.
class Sm4Parser : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        options = testOptions();
        options.interfaceLevel = 10;
        options.clientCode = SC_CLIENT_D3D10;
    }
    void TearDown() override { TestHeap::get().reset(); }

    // Compiles with the parse step observed; the stream sits in a block of
    // exactly its size so that a read past it is caught.
    Sm4Parsed parse(const std::vector<ULONG> &tokens)
    {
        // Only the parse entry of the table is replaced, and the step in its place calls the
        // default parser, so later passes work on the same IL as without the observer. The global
        // has to be set before the compile starts.
        Sm4Parsed p;
        g_sm4Parsed = &p;
        ScPassTable table = beforeSelectionPasses();
        table.parseSm4 = sm4ParseStep;
        HRESULT hr = compileExactCopy(tokens, &options, table);
        // The parse step and the whole compile must agree: a refused parse may not end in success,
        // and a program that parsed may not fail later on. A test that checks only p.hr thus
        // covers the compile's result too.
        EXPECT_EQ(p.hr == S_OK, hr == S_OK);
        return p;
    }

    // Parses one instruction of a vertex shader and hands it back.
    IlInstr one(const std::string &line, const char *version = "vs_4_0")
    {
        // The line stands alone, without a closing ret. The parser adds no node to a program that
        // has an instruction, so exactly one node is expected.
        Sm4Parsed p = parse(Sm4Asm(version)(line).end());
        EXPECT_EQ(p.hr, S_OK) << line;
        EXPECT_EQ(p.il.size(), 1u) << line;
        // The expectations above do not stop the test, so an empty list must not be indexed. The
        // blank node returned instead makes the caller's own checks run on defined values.
        return p.il.empty() ? IlInstr{} : p.il[0];
    }

    // The compile gets a pointer to this object and the parser writes to it as well: the input
    // index ranges are read back from here after a parse.
    ScOptions options{};
};

// An expected source operand. The defaults mean an unmodified operand read as xyzw, so
// {IL_REG_TEMP, 0, 3} describes plain r3, and only departures from that need spelling out.
struct Src {
    ULONG type, slot, reg;
    ULONG sel[4] = {0, 1, 2, 3};
    ULONG mod = 0;
};

// Compares the register, selection and modifier only. Immediate words, the relative flags and
// modHigh are left out, so tests that depend on them check them separately.
void expectSource(const IlSource &s, const Src &e)
{
    EXPECT_EQ(s.type, e.type);
    EXPECT_EQ(s.slot, e.slot);
    EXPECT_EQ(s.reg, e.reg);
    for (ULONG c = 0; c < 4; ++c)
        EXPECT_EQ(s.select[c], e.sel[c]) << "component " << c;
    EXPECT_EQ(s.modifier, e.mod);
}

// The mask has one bit for each component, x being 1, y 2, z 4 and w 8, so .xz is 5. The saturate
// modifier and the relative mark are not compared here.
void expectDest(const IlDest &d, ULONG type, ULONG slot, ULONG reg, ULONG mask)
{
    EXPECT_EQ(d.type, type);
    EXPECT_EQ(d.slot, slot);
    EXPECT_EQ(d.reg, reg);
    EXPECT_EQ(d.writeMask, mask);
}

ULONG floatBits(float f)
{
    // Immediates are kept as raw words, so floats are compared by their bits: 1.0f becomes
    // 0x3F800000. Copying the bytes avoids reading a float through an integer pointer.
    ULONG b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(Sm4Parser, HeaderOnlyProgramsOfEveryKindAndVersionAreOneRet)
{
    struct Case {
        const char *version;
        ULONG kind;
    };
    for (const Case &c : {Case{"vs_4_0", SC_KIND_VERTEX}, Case{"vs_4_1", SC_KIND_VERTEX},
                          Case{"ps_4_0", SC_KIND_PIXEL}, Case{"ps_4_1", SC_KIND_PIXEL},
                          Case{"gs_4_0", SC_KIND_GEOMETRY}, Case{"gs_4_1", SC_KIND_GEOMETRY}}) {
        SCOPED_TRACE(c.version);
        // The version and length tokens alone make a length of 2. The shorter claims 1 and 0 are
        // accepted as well, and each time the parser supplies the single ret itself.
        for (LONG length : {2, 1, 0}) {
            Sm4Parsed p = parse(Sm4Asm(c.version).end(length));
            ASSERT_EQ(p.hr, S_OK) << length;
            ASSERT_EQ(p.il.size(), 1u);
            EXPECT_EQ(p.il[0].opcode, IL_OP_SM4_RET);
            EXPECT_EQ(p.il[0].kind, c.kind);
            EXPECT_EQ(p.il[0].operandFlags, 0u);
            // Nodes of geometry shaders carry the vector flag even when the parser made the node
            // itself; those of the other two kinds must not.
            EXPECT_EQ(p.il[0].nodeFlags & IL_NODE_VECTOR, c.kind == SC_KIND_GEOMETRY ? IL_NODE_VECTOR : 0u);
        }
    }
}

TEST_F(Sm4Parser, VersionFiveProgramsParseWhileEveryOpcodeHasARow)
{
    Sm4Parsed p = parse(Sm4Asm("vs_5_0")("mov r0, r1")("ret").end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 2u);
    EXPECT_EQ(p.il[0].kind, SC_KIND_VERTEX);
    // An IL opcode is the token's opcode plus 128: mov is 54 in the stream and 182 here. The plain
    // numbers in the tests below follow from the same sum.
    EXPECT_EQ(p.il[0].opcode, 182u);
    // A coarse derivative of version 5 has no row.
    EXPECT_EQ(parse(Sm4Asm("ps_5_0")("raw 0x0300007A")("raw 0x00100012")("raw 0")("ret").end()).hr,
              E_INVALIDARG);
}

TEST_F(Sm4Parser, ArithmeticWithModifiersSelectionsAndImmediates)
{
    // The three instructions cover the three ways of choosing components (a full swizzle, a mask
    // and a single component) together with each modifier.
    Sm4Parsed p = parse(Sm4Asm("ps_4_0")("add_sat r0.xy, -|r1.yzwx|, l(1.0, 2.0, 0, 0)")(
                            "mul r2.xz, r3.xz, v1.x")("mad o0.w, |r4|, -cb1[7].zw, r5.y")("ret")
                            .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 4u);

    const IlInstr &a = p.il[0];
    EXPECT_EQ(a.opcode, IL_OP_SM4_ADD);
    EXPECT_EQ(a.kind, SC_KIND_PIXEL);
    // The control value is the opcode token from bit 11 upwards. Saturate is bit 13 of the token,
    // which gives 4 here; it also appears as resultMod on the destination.
    EXPECT_EQ(a.control, 0x4u);
    EXPECT_EQ(a.operandFlags, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    expectDest(a.dst[0], IL_REG_TEMP, 0, 0, 3);
    EXPECT_EQ(a.dst[0].resultMod, 1u);
    // Modifier 12 is minus and absolute value together. Further down |r4| alone gives 11 and a
    // plain minus gives 1.
    expectSource(a.src[0], {IL_REG_TEMP, 0, 1, {1, 2, 3, 0}, 12});
    expectSource(a.src[1], {IL_REG_IMMEDIATE32, 0, 0});
    EXPECT_EQ(a.src[1].imm[0], floatBits(1.0f));
    EXPECT_EQ(a.src[1].imm[1], floatBits(2.0f));
    EXPECT_EQ(a.src[1].imm[2], 0u);
    EXPECT_EQ(a.src[1].imm[3], 0u);

    const IlInstr &m = p.il[1];
    EXPECT_EQ(m.opcode, 184u);
    expectDest(m.dst[0], IL_REG_TEMP, 0, 2, 5);
    EXPECT_EQ(m.dst[0].resultMod, 0u);
    expectSource(m.src[0],
                 {IL_REG_TEMP, 0, 3, {0, 2, 2, 2}}); // mask mode: components in order, last repeated
    // A single component is repeated in all four places, so v1.x selects 0, 0, 0, 0.
    expectSource(m.src[1], {IL_REG_INPUT, 0, 1, {0, 0, 0, 0}});

    const IlInstr &d = p.il[2];
    EXPECT_EQ(d.opcode, 178u);
    EXPECT_EQ(d.operandFlags, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1) | IL_OPF_SRC(2));
    expectDest(d.dst[0], IL_REG_SM4_OUTPUT, 0, 0, 8);
    expectSource(d.src[0], {IL_REG_TEMP, 0, 4, {0, 1, 2, 3}, 11});
    // For cb1[7] the buffer number goes into slot and the element into reg. The selection .zw is
    // in mask form, so it becomes z, w and then w repeated.
    expectSource(d.src[1], {IL_REG_CONSTANT_BUFFER, 1, 7, {2, 3, 3, 3}, 1});
    expectSource(d.src[2], {IL_REG_TEMP, 0, 5, {1, 1, 1, 1}});
    EXPECT_EQ(p.il[3].opcode, IL_OP_SM4_RET);
}

TEST_F(Sm4Parser, OneComponentImmediateFillsAllFourWordsAndKeepsItsModifierAfterTheValue)
{
    Sm4Parsed p = parse(Sm4Asm("vs_4_0")("mov r0, l(7)")("mov r1.x, -l(2.5)")("mov r2, r3").end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 3u);
    // l(7) has no decimal point and is stored as the integer 7, while 2.5 is stored as float bits.
    // With one component given, every word holds the value.
    for (ULONG c = 0; c < 4; ++c) {
        EXPECT_EQ(p.il[0].src[0].imm[c], 7u);
        EXPECT_EQ(p.il[0].src[0].select[c], 0u);
        EXPECT_EQ(p.il[1].src[0].imm[c], floatBits(2.5f));
    }
    EXPECT_EQ(p.il[0].src[0].modifier, 0u);
    EXPECT_EQ(p.il[1].src[0].modifier, 1u);
    expectSource(p.il[2].src[0], {IL_REG_TEMP, 0, 3}); // still in step after the late extended token
}

TEST_F(Sm4Parser, DeclarationsOfVertexAndPixelShaders)
{
    // Declarations share one layout: the declared register goes into dst[0], and further values
    // such as counts, dimensions or system names go into the immediate words of src[0].
    Sm4Parsed p = parse(
        Sm4Asm("ps_4_1")("dcl_globalFlags refactoringAllowed")("dcl_constantbuffer cb2[12], dynamicIndexed")(
            "dcl_sampler s1, mode_comparison")("dcl_resource_texture2dms(4) (float,float,uint,sint) t2")(
            "dcl_resource_texture2d (float,float,float,float) t0")(
            "dcl_resource_texture2d (float,float,float,float) t2")("dcl_input_ps linear v1.xy")(
            "dcl_input_ps_siv linear_noperspective v0.xyzw, position")("dcl_output o0")(
            "dcl_output_sgv o1.x, is_front_face")("dcl_temps 5")("dcl_indexableTemp x2[8], 4")
            .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 12u);
    const IlInstr *il = p.il.data();
    EXPECT_EQ(il[0].opcode, 234u);
    EXPECT_EQ(il[0].control, 1u);
    EXPECT_EQ(il[0].operandFlags, 0u);

    EXPECT_EQ(il[1].opcode, 217u);
    EXPECT_EQ(il[1].src[0].imm[0], 1u);
    // In a declaration the second index is the size, so cb2[12] gives slot 2 and reg 12, whereas
    // in a source the same field would be the element that is read.
    expectDest(il[1].dst[0], IL_REG_CONSTANT_BUFFER, 2, 12, 15);
    // The values in src[0].imm come without a source bit. Code that goes by operandFlags sees only
    // the destination, so the immediates have to be looked up by opcode.
    EXPECT_EQ(il[1].operandFlags, IL_OPF_DEST);

    EXPECT_EQ(il[2].opcode, 218u);
    EXPECT_EQ(il[2].src[0].imm[0], 1u);
    // A sampler has no components, hence the empty mask where the buffers and textures around it
    // have 15.
    expectDest(il[2].dst[0], IL_REG_SAMPLER, 0, 1, 0);

    EXPECT_EQ(il[3].opcode, 216u);
    EXPECT_EQ(il[3].src[0].imm[0], 4u); // dimension
    // The return types are packed four bits each with x lowest: float 5, float 5, uint 4 and sint
    // 3 read as 0x3455.
    EXPECT_EQ(il[3].src[0].imm[1], 0x3455u);
    EXPECT_EQ(il[3].src[0].imm[2], 4u); // sample count
    expectDest(il[3].dst[0], IL_REG_ADDR, 0, 2, 15);
    EXPECT_EQ(il[4].src[0].imm[0], 3u);
    EXPECT_EQ(il[4].src[0].imm[2], 0u);
    // Of the three texture declarations only the first is multisampled, so the count is one.
    EXPECT_EQ(p.msResources, 1u);
    // Slots in order of first declaration; a second declaration keeps its slot.
    EXPECT_EQ(p.sizeSlots[2], 0u);
    // The order t2, t0, t2 hands out 0 and 1 and nothing for the repeat. t1 is not declared and
    // keeps 0xFFFF, the mark for no slot.
    EXPECT_EQ(p.sizeSlots[0], 1u);
    EXPECT_EQ(p.sizeSlots[1], 0xFFFFu);

    EXPECT_EQ(il[6].opcode, 226u);
    EXPECT_EQ(il[6].src[0].imm[0], 2u);
    expectDest(il[6].dst[0], IL_REG_INPUT, 0, 1, 3);
    EXPECT_EQ(il[7].opcode, 228u);
    // The first word is the interpolation mode, 2 for linear and 4 for linear_noperspective. The
    // second is the system value, 1 for position and 9 for is_front_face.
    EXPECT_EQ(il[7].src[0].imm[0], 4u);
    EXPECT_EQ(il[7].src[0].imm[1], 1u);
    expectDest(il[7].dst[0], IL_REG_INPUT, 0, 0, 15);
    EXPECT_EQ(il[8].opcode, 229u);
    expectDest(il[8].dst[0], IL_REG_SM4_OUTPUT, 0, 0, 15);
    EXPECT_EQ(il[9].opcode, 230u);
    EXPECT_EQ(il[9].src[0].imm[1], 9u);

    EXPECT_EQ(il[10].opcode, IL_OP_SM4_DCL_TEMPS);
    EXPECT_EQ(il[10].src[0].imm[0], 5u);
    // The temp count is kept twice, in the node and in the work record, and the two must agree.
    EXPECT_EQ(p.declaredTemps, 5u);
    EXPECT_EQ(il[11].opcode, 233u);
    // Laid out like a constant buffer declaration: x2[8] puts the array number into slot and its
    // length into reg.
    expectDest(il[11].dst[0], IL_REG_INDEXABLE_TEMP, 2, 8, 15);
    EXPECT_EQ(il[11].operandFlags, IL_OPF_DEST); // like every other declaration
}

TEST_F(Sm4Parser, ConstantBufferZeroAsSecondIndexMarksTheWork)
{
    // The flag is raised only by a declaration whose second index, the size, is zero. A size of 3
    // leaves it clear, and so does reading element 0 as a source.
    EXPECT_EQ(parse(Sm4Asm("vs_4_0")("dcl_constantbuffer cb1[3], immediateIndexed").end()).workFlags &
                  SC_WF_SM4_OPERAND,
              0u);
    EXPECT_EQ(parse(Sm4Asm("vs_4_0")("mov o0, cb1[0]").end()).workFlags & SC_WF_SM4_OPERAND, 0u); // a source
    EXPECT_EQ(parse(Sm4Asm("vs_4_0")("dcl_constantbuffer cb1[0], immediateIndexed").end()).workFlags &
                  SC_WF_SM4_OPERAND,
              SC_WF_SM4_OPERAND);
}

TEST_F(Sm4Parser, GeometryShaderDeclarationsAndTwoDimensionalInputs)
{
    // Inputs here have two indices, the vertex and the register. The test follows where each one
    // goes for destinations, for sources, and for sources whose vertex is only known at run time.
    Sm4Parsed p = parse(Sm4Asm("gs_4_0")("dcl_inputprimitive triangle")("dcl_outputtopology trianglestrip")(
                            "dcl_maxout 6")("dcl_input v[3][1].xy")("dcl_input_siv v[3][0], position")(
                            "mov o0, v[2][1].yxzw")("mov o1, v[r0.x][1]")("emit")("cut")
                            .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 9u);
    const IlInstr *il = p.il.data();
    EXPECT_EQ(il[0].opcode, 221u);
    EXPECT_EQ(il[0].src[0].imm[0], 3u);
    EXPECT_EQ(il[1].opcode, 220u);
    EXPECT_EQ(il[1].src[0].imm[0], 5u);
    EXPECT_EQ(il[2].opcode, 222u);
    EXPECT_EQ(il[2].src[0].imm[0], 6u);
    expectDest(il[3].dst[0], IL_REG_INPUT, 0, 1, 3); // destinations keep the register, not the vertex
    EXPECT_EQ(il[4].src[0].imm[1], 1u);
    // Geometry-shader sources: the vertex goes into the slot index.
    expectSource(il[5].src[0], {IL_REG_INPUT, 2, 1, {1, 0, 2, 3}});
    EXPECT_EQ(il[5].src[0].flags & IL_SRC_RELATIVE, 0u);
    const IlSource &rel = il[6].src[0];
    // In v[r0.x][1] the vertex has no constant part, so slot stays 0 while reg still holds the 1.
    // Only the first relative flag is set, and modHigh records which of the two indices is
    // relative.
    expectSource(rel, {IL_REG_INPUT, 0, 1});
    EXPECT_EQ(rel.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND), IL_SRC_RELATIVE);
    EXPECT_EQ(rel.modHigh, 1u); // relative on the first of two indices
    // The address register is a full operand of its own, kept in srcAddr under the same number as
    // the source it belongs to.
    expectSource(il[6].srcAddr[0], {IL_REG_TEMP, 0, 0, {0, 0, 0, 0}});
    EXPECT_EQ(il[7].opcode, 147u);
    EXPECT_EQ(il[8].opcode, 137u);
    for (const IlInstr &n : p.il)
        EXPECT_EQ(n.nodeFlags & IL_NODE_VECTOR, IL_NODE_VECTOR);
}

TEST_F(Sm4Parser, RelativelyAddressedOperandsTakeTheirAddressOperands)
{
    Sm4Parsed p = parse(Sm4Asm("vs_4_0")("mov r0, cb0[r1.x + 4]")("mov r0, x1[r2.y]")(
                            "mov o[r0.z + 1].xy, r1")("mov r0, icb[r3.w + 2]")("mov r0, v[r4.x]")
                            .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 5u);
    const IlInstr *il = p.il.data();
    struct Case {
        Src src;
        ULONG flags, modHigh;
        Src addr;
    };
    // The rows follow the instructions by position. The empty third row only holds the place of
    // the mov with a relative destination, which is checked after the loop.
    const Case cases[] = {
        {{IL_REG_CONSTANT_BUFFER, 0, 4},
         IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND,
         0,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}}},
        {{IL_REG_INDEXABLE_TEMP, 1, 0},
         IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND,
         0,
         {IL_REG_TEMP, 0, 2, {1, 1, 1, 1}}},
        {},
        {{IL_REG_IMMEDIATE_CB, 0, 2}, IL_SRC_RELATIVE, 0, {IL_REG_TEMP, 0, 3, {3, 3, 3, 3}}},
        {{IL_REG_INPUT, 0, 0}, IL_SRC_RELATIVE, 0, {IL_REG_TEMP, 0, 4, {0, 0, 0, 0}}},
    };
    for (ULONG i : {0u, 1u, 3u, 4u}) {
        SCOPED_TRACE(i);
        expectSource(il[i].src[0], cases[i].src);
        // cb0 and x1 have two indices with the relative one second, so both flags are set. v and
        // icb have a single index and set only the first flag. The constant part of the index, 4
        // in r1.x + 4, lands in reg.
        EXPECT_EQ(il[i].src[0].flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND), cases[i].flags);
        EXPECT_EQ(il[i].src[0].modHigh, cases[i].modHigh);
        expectSource(il[i].srcAddr[0], cases[i].addr);
        EXPECT_EQ(il[i].operandFlags, IL_OPF_DEST | IL_OPF_SRC(0)); // address operands set no source bit
    }
    const IlInstr &d = il[2];
    // The constant 1 of o[r0.z + 1] goes into reg, and the address operand goes into dstAddr with
    // z repeated in every place.
    expectDest(d.dst[0], IL_REG_SM4_OUTPUT, 0, 1, 3);
    EXPECT_EQ(d.dst[0].relative, 1u);
    expectSource(d.dstAddr, {IL_REG_TEMP, 0, 0, {2, 2, 2, 2}});
    expectSource(d.src[0], {IL_REG_TEMP, 0, 1});
}

TEST_F(Sm4Parser, CustomDataMakesNodesOnlyForTheImmediateConstantBuffer)
{
    // Comment and debug blocks stand before, between and after the real instructions. They leave
    // no node, but their lengths must be stepped over exactly, or the mov that follows would be
    // read from the wrong token.
    const std::vector<ULONG> t =
        Sm4Asm("ps_4_0")("comment 3")("mov r0, l(1)")("debuginfo 0")(
            "dcl_immediateConstantBuffer 1, 2, 3, 4, 5, 6, 7, 8")("comment 1")("mov o0, icb[r0.x + 1]")
            .end();
    Sm4Parsed p = parse(t);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 3u);
    EXPECT_EQ(p.il[0].opcode, 182u);
    EXPECT_EQ(p.il[0].customClass, 0u);
    const IlInstr &icb = p.il[1];
    EXPECT_EQ(icb.opcode, IL_OP_SM4_CUSTOMDATA);
    EXPECT_EQ(icb.customClass, IL_CUSTOMDATA_ICB);
    // The length counts the words of data, not vectors: eight words here, which the work record
    // lists as two vectors.
    EXPECT_EQ(icb.customLength, 8u);
    EXPECT_EQ(icb.operandFlags, 0u);
    EXPECT_EQ(p.icbVectors, 2u);
    EXPECT_EQ(p.icb, (std::vector<ULONG>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p.il[2].opcode, 182u);
    expectSource(p.il[2].src[0], {IL_REG_IMMEDIATE_CB, 0, 1});
}

TEST_F(Sm4Parser, SwitchChainsItsCasesInOrderAndNestsSwitches)
{
    Sm4Parsed p = parse(Sm4Asm("ps_4_0")("switch r0.x")("case l(0)")("case l(1)")("switch r1.y")("case l(5)")(
                            "break")("endswitch")("break")("default")("case l(2)")("break")("endswitch")
                            .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 12u);
    EXPECT_EQ(p.il[0].opcode, IL_OP_SM4_SWITCH);
    expectSource(p.il[0].src[0], {IL_REG_TEMP, 0, 0, {0, 0, 0, 0}});
    // The outer chain runs 0, 1, 2, 9 and the inner one 3, 4. The parser has to keep the last case
    // of the outer switch while the inner one is open, because case 9 is linked only after the
    // inner endswitch at 6.
    EXPECT_EQ(p.firstCase[0], 1u);
    EXPECT_EQ(p.nextCase[1], 2u);
    EXPECT_EQ(p.nextCase[2], 9u); // the inner switch and DEFAULT are not chained
    EXPECT_EQ(p.nextCase[9], kNone);
    EXPECT_EQ(p.firstCase[3], 4u);
    EXPECT_EQ(p.nextCase[4], kNone);
    // Position 8 is the default. It starts no link, and the chain passes over it from 2 to 9.
    EXPECT_EQ(p.nextCase[8], kNone);
    EXPECT_EQ(p.il[9].src[0].imm[0], 2u);
    EXPECT_EQ(p.il[11].opcode, IL_OP_SM4_ENDSWITCH);
}

TEST_F(Sm4Parser, SwitchNestingUpToItsDepth)
{
    // Builds switches that are all open at once and have no cases, so nothing but the nesting
    // depth can decide the result. The two calls below sit on either side of the limit.
    auto nested = [](ULONG depth) {
        Sm4Asm a("ps_4_0");
        for (ULONG i = 0; i < depth; ++i)
            a("switch r0.x");
        for (ULONG i = 0; i < depth; ++i)
            a("endswitch");
        return a.end();
    };
    EXPECT_EQ(parse(nested(SC_SM4_SWITCH_DEPTH)).hr, S_OK);
    EXPECT_EQ(parse(nested(SC_SM4_SWITCH_DEPTH + 1)).hr, E_INVALIDARG);
}

TEST_F(Sm4Parser, SampleWithTexelOffsetsKeepsThemInTheFirstDestination)
{
    Sm4Parsed p = parse(Sm4Asm("ps_4_0")("sample_aoffimmi(1,-1,0) r0, v0.xyxx, t3.xyzw, s1")(
                            "sample_l r1, v0.xyxx, t3.xyzw, s1, l(0.0)")
                            .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 2u);
    const IlInstr &s = p.il[0];
    EXPECT_EQ(s.opcode, 197u);
    // A negative offset is stored in two's complement, so -1 is F in the second group of four
    // bits.
    EXPECT_EQ(s.dst[0].texOffsets, 0x0F1u); // u = 1, v = -1, w = 0, four bits each
    expectSource(s.src[0], {IL_REG_INPUT, 0, 0, {0, 1, 0, 0}});
    expectSource(s.src[1], {IL_REG_ADDR, 0, 3});
    expectSource(s.src[2], {IL_REG_SAMPLER, 0, 1});
    EXPECT_EQ(ilCheckSample(nullptr, &p.il[0], nullptr), 1);
    EXPECT_EQ(p.il[1].opcode, 200u);
    EXPECT_EQ(p.il[1].dst[0].texOffsets, 0u);
    // The level of detail is the fourth source, after the coordinates, the resource and the
    // sampler.
    EXPECT_EQ(p.il[1].operandFlags,
              IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1) | IL_OPF_SRC(2) | IL_OPF_SRC(3));
}

TEST_F(Sm4Parser, FlowControlAndResourceQueries)
{
    Sm4Parsed p = parse(
        Sm4Asm("vs_4_0")("if_nz r0.x")("else")("endif")("loop")("breakc_z r1.y")("endloop")("call label3")(
            "ret")("label label3")("resinfo_uint r2, l(0), t1")("sample_info_uint r3.x, t1.x")("ret")
            .end());
    ASSERT_EQ(p.hr, S_OK);
    const ULONG ops[] = {159, 146, 149, 176, 131, 150, 132, 190, 172, 189, 239, 190};
    // The size is asserted first because the loop runs over the parsed list and indexes the table
    // with it.
    ASSERT_EQ(p.il.size(), sizeof(ops) / sizeof(ops[0]));
    for (ULONG i = 0; i < p.il.size(); ++i)
        EXPECT_EQ(p.il[i].opcode, ops[i]) << i;
    // The nonzero test is bit 18 of the opcode token, which is 0x80 once the low eleven bits are
    // gone. The _z form of breakc leaves it clear.
    EXPECT_EQ(p.il[0].control, 0x80u); // test for nonzero
    EXPECT_EQ(p.il[0].operandFlags, IL_OPF_SRC(0));
    EXPECT_EQ(p.il[4].control, 0u);
    expectSource(p.il[6].src[0], {IL_REG_LABEL, 0, 3, {0, 1, 2, 3}});
    EXPECT_EQ(p.il[8].src[0].reg, 3u);
    // The number for an unsigned result depends on the opcode: 2 for resinfo and 1 for
    // sample_info.
    EXPECT_EQ(p.il[9].extra[0], 2u);
    expectSource(p.il[9].src[1], {IL_REG_ADDR, 0, 1});
    EXPECT_EQ(p.il[10].extra[0], 1u);
    EXPECT_EQ(p.il[10].operandFlags, IL_OPF_DEST | IL_OPF_SRC(0));
}

// The token builder reads labels as disassemblers write them ("l3") as well
// as "label3", and refuses operands it cannot read with an exception instead
// of reading past its tables.
TEST(Sm4Builder, LabelNamesAndMalformedOperands)
{
    // The letter l also opens an immediate, as in l(4), so the builder must decide by what follows
    // it. Comparing whole token streams shows that both spellings give the same program.
    EXPECT_EQ(Sm4Asm("gs_4_0")("call l0")("ret")("label l0")("callc_nz r0.x, l12")("ret").end(),
              Sm4Asm("gs_4_0")("call label0")("ret")("label label0")("callc_nz r0.x, label12")("ret").end());
    static const char *const kBad[] = {
        "call q0",                 // no operand kind starts with q
        "mov r0.xyzw, zz",         // nor with z
        "add r0, r1, -",           // a bare modifier
        "add r0, r1, |r2",         // an absolute value left open
        "mov r0, v[r1.x",          // an index left open
        "mov r0, cb0[]",           // an empty index
        "mov r0.xyzw, r1junk",     // text after the register number
        "mov r0, cb0[1][2][3][4]", // more indices than an operand holds
        "mov r0.xyzw, r1.xyzq",    // a component that does not exist
    };
    for (const char *line : kBad) {
        SCOPED_TRACE(line);
        EXPECT_THROW(Sm4Asm("vs_4_0")(line), std::runtime_error);
    }
    for (const char *version : {"", "gs", "xs_4_0", "vs_4", "vs_x_0"}) {
        SCOPED_TRACE(version);
        // Braces are needed here: with parentheses the statement would declare a variable named
        // version instead of building an object from the string.
        EXPECT_THROW(Sm4Asm{version}, std::runtime_error);
    }
}

TEST_F(Sm4Parser, InputIndexRangesAreRecordedUpToTheirTable)
{
    Sm4Parsed p = parse(
        Sm4Asm("ps_4_0")("dcl_indexrange v1, 3")("dcl_indexrange o2, 2")("dcl_indexrange v4.xy, 2").end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 3u);
    EXPECT_EQ(p.il[0].opcode, 219u);
    EXPECT_EQ(p.il[0].src[0].imm[0], 3u);
    expectDest(p.il[2].dst[0], IL_REG_INPUT, 0, 4, 3);
    // All three ranges get a node, but only those on input registers are recorded in the options.
    // The range on o2 is passed over, and the entries hold the first register, 1 and 4.
    ASSERT_EQ(options.inputIndexRangeCount, 2u);
    EXPECT_EQ(options.inputIndexRanges[0], 1u);
    EXPECT_EQ(options.inputIndexRanges[1], 4u);

    Sm4Asm many("ps_4_0");
    // Thirty-two ranges fill the table exactly. The builder keeps its lines after end(), so the
    // line added below makes the thirty-third, which is refused.
    for (ULONG i = 0; i < 32; ++i)
        many("dcl_indexrange v" + std::to_string(i) + ", 1");
    EXPECT_EQ(parse(many.end()).hr, S_OK);
    EXPECT_EQ(parse(many("dcl_indexrange v0, 1").end()).hr, E_INVALIDARG);
}

TEST_F(Sm4Parser, MultipliesAndDividesByPowersOfTwoBecomeShifts)
{
    struct Case {
        const char *line;
        bool optionOn;
        ULONG opcode;
        Src src0, src1;
        ULONG src1Imm0;
    };
    // The rewrite needs the unused result to be null (the high half of umul, the remainder of
    // udiv) and a power of two in every written component. So 4 becomes a shift by 2 and 16 a
    // shift by 4, while 3 in a written y or a divisor of 0 keeps the original instruction.
    const Case cases[] = {
        {"umul null, r0.x, r1.x, l(4)",
         true,
         IL_OP_SM4_ISHL,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         2},
        {"umul null, r0.x, r1.x, l(4)",
         false,
         IL_OP_SM4_UMUL,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         4},
        // The immediate first: the sources swap and the shift count reads x.
        {"umul null, r0.xy, l(8, 2, 0, 0), r1.yxzw",
         true,
         IL_OP_SM4_ISHL,
         {IL_REG_TEMP, 0, 1, {1, 0, 2, 3}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         3},
        {"umul r2.x, r0.x, r1.x, l(4)",
         true,
         IL_OP_SM4_UMUL,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         4},
        {"umul null, r0.xy, r1, l(4, 3, 0, 0)",
         true,
         IL_OP_SM4_UMUL,
         {IL_REG_TEMP, 0, 1},
         {IL_REG_IMMEDIATE32, 0, 0},
         4},
        {"udiv r0.x, null, r1.x, l(16)",
         true,
         IL_OP_SM4_USHR,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         4},
        {"udiv r0.x, null, r1.x, l(16)",
         false,
         IL_OP_SM4_UDIV,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         16},
        {"udiv r0.x, r3.x, r1.x, l(16)",
         true,
         IL_OP_SM4_UDIV,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         16},
        {"udiv r0.x, null, r1.x, l(0)",
         true,
         IL_OP_SM4_UDIV,
         {IL_REG_TEMP, 0, 1, {0, 0, 0, 0}},
         {IL_REG_IMMEDIATE32, 0, 0, {0, 0, 0, 0}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << (c.optionOn ? " on" : " off"));
        // A single bit of optL controls the rewrite, and the off rows clear just that one. The
        // last row leaves it set, which the check after the loop depends on.
        options.optL = c.optionOn ? 0xFFFFFFFFu : ~0x10000000u;
        IlInstr n = one(c.line);
        EXPECT_EQ(n.opcode, c.opcode);
        expectSource(n.src[0], c.src0);
        expectSource(n.src[1], c.src1);
        EXPECT_EQ(n.src[1].imm[0], c.src1Imm0);
        // umul has its low half in the second destination. When it becomes a shift, that
        // destination must move to dst[0] and dst[1] must be emptied, since a shift has one
        // result.
        if (c.opcode == IL_OP_SM4_ISHL) {
            expectDest(n.dst[0], IL_REG_TEMP, 0, 0,
                       std::string(c.line).find(".xy") != std::string::npos ? 3 : 1);
            EXPECT_EQ(n.dst[1].reg, 0u);
            EXPECT_EQ(n.dst[1].writeMask, 0u);
        }
    }
    // Every nonzero immediate word turns into its logarithm.
    IlInstr n = one("umul null, r0.xy, r1, l(8, 2, 0, 32)");
    EXPECT_EQ(n.src[1].imm[0], 3u);
    EXPECT_EQ(n.src[1].imm[1], 1u);
    // Zero has no logarithm and stays 0. Only x and y are written, yet the 32 in w is converted to
    // 5 all the same.
    EXPECT_EQ(n.src[1].imm[2], 0u);
    EXPECT_EQ(n.src[1].imm[3], 5u);
}

TEST_F(Sm4Parser, PrivateOpcodesOfTheDriversOwnShaders)
{
    Sm4Parsed p = parse(Sm4Asm("ps_4_0")("op0x202 r0.x, r1.x, r2.y")("op0x200 r3, r4, r5.x")(
                            "op0x223 r6, r7, r8, r9, r10")("op0x70 ")("op0x72 ")
                            .end());
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.il.size(), 5u);
    // The offset of 128 holds for these opcodes too: 0x202 becomes 0x282.
    EXPECT_EQ(p.il[0].opcode, 0x282u);
    EXPECT_EQ(p.il[0].operandFlags, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1));
    // How many of the listed operands are destinations depends on the opcode's row: here r3 and r4
    // are both written and only r5 is read.
    EXPECT_EQ(p.il[1].opcode, 0x280u); // two destinations, one source
    expectDest(p.il[1].dst[1], IL_REG_TEMP, 0, 4, 15);
    expectSource(p.il[1].src[0], {IL_REG_TEMP, 0, 5, {0, 0, 0, 0}});
    EXPECT_EQ(p.il[2].opcode, 0x2A3u);
    expectSource(p.il[2].src[3], {IL_REG_TEMP, 0, 10});
    EXPECT_EQ(p.il[3].opcode, 240u); // the rows past the SM4 opcodes take no operands
    EXPECT_EQ(p.il[4].opcode, 242u);
}

TEST_F(Sm4Parser, BigProgramsMarkTheFeatureByte)
{
    // The two counts are the last one without the mark and the first one with it: a program of
    // exactly SC_SM4_BIG_PROGRAM instructions is not yet big.
    for (ULONG count : {SC_SM4_BIG_PROGRAM, SC_SM4_BIG_PROGRAM + 1}) {
        std::vector<ULONG> t = Sm4Asm("vs_4_0")("nop").end();
        // One nop is already there, so count - 1 copies bring the total to count.
        t.insert(t.end(), count - 1, t.back()); // nop is one token
        // The second token holds the program's length in tokens. It was written for a single nop
        // and has to be brought up to date after the stream has grown.
        t[1] = static_cast<ULONG>(t.size());
        Sm4Parsed p = parse(t);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.il.size(), count);
        EXPECT_EQ((p.featureByte & SC_FEAT_SM4_LONG) != 0, count > SC_SM4_BIG_PROGRAM) << count;
    }
}

TEST_F(Sm4Parser, MalformedStreamsAreRefused)
{
    // The top byte holds the instruction length and the low bits the opcode, so adding 0x01000000
    // makes the instruction one token longer.
    const ULONG movLen3 = 0x03000036u; // mov with three tokens
    const ULONG temp = 0x001000F2u;    // r#.xyzw, one immediate index (mask form)
    struct Case {
        const char *what;
        std::vector<ULONG> tokens;
    };
    // The rows go from the outside in: program and instruction lengths, opcodes, operands and
    // their indices, switch nesting, register limits, and finally operands that do not fit the
    // opcode. Some details matter: a length of zero would never advance, a custom data length
    // includes its own two header tokens, and 0x7A0 plus 0x80 is 0x820, whose low eleven bits are
    // only 0x20.
    const Case cases[] = {
        {"version token only", {0x00010040u}},
        {"length beyond the stream", Sm4Asm("vs_4_0")("nop").end(4)},
        {"instruction length zero", Sm4Asm("vs_4_0")("raw 0x0000003A").end()},
        {"instruction past the program", Sm4Asm("vs_4_0")("raw 0x0200003A").end()},
        {"custom data length below its header", Sm4Asm("vs_4_0")("raw 0x00000035")("raw 1").end()},
        {"custom data past the program", Sm4Asm("vs_4_0")("raw 0x00001835")("raw 9")("raw 0").end()},
        {"custom data without its length", Sm4Asm("vs_4_0")("raw 0x00001835").end()},
        {"opcode wrapping below the SM4 range", Sm4Asm("vs_4_0")("raw 0x010007A0").end()},
        {"opcode without a row", Sm4Asm("vs_4_0")("raw 0x01000073").end()},
        {"private opcode without a row", Sm4Asm("vs_4_0")("raw 0x01000226").end()},
        {"operand past the instruction", Sm4Asm("vs_4_0")("raw 0x02000036")("raw 0x001000F2")("raw 0").end()},
        {"index past the instruction", Sm4Asm("vs_4_0")("raw 0x02000036")("raw 0x00100012").end()},
        {"immediate past the instruction",
         Sm4Asm("vs_4_0")("raw 0x05000036")("raw 0x001000F2")("raw 0")("raw 0x00004002")("raw 1").end()},
        {"extended opcode past the instruction", Sm4Asm("vs_4_0")("raw 0x81000045").end()},
        {"three-dimensional index",
         Sm4Asm("vs_4_0")("raw " + std::to_string(movLen3 + 0x02000000))("raw 0x003000F2")("raw 0")("raw 0")(
             "raw 0")("raw " + std::to_string(temp))("raw 0")
             .end()},
        {"64-bit index", Sm4Asm("vs_4_0")("raw " + std::to_string(movLen3 + 0x01000000))("raw 0x005000F2")(
                             "raw 0")("raw 0")("raw " + std::to_string(temp))("raw 1")
                             .end()},
        {"relative address of an address operand", Sm4Asm("vs_4_0")("mov r0, cb0[x1[r2.x].x + 1]").end()},
        {"case outside a switch", Sm4Asm("ps_4_0")("case l(1)").end()},
        {"endswitch outside a switch", Sm4Asm("ps_4_0")("endswitch").end()},
        {"switch left open", Sm4Asm("ps_4_0")("switch r0.x")("case l(1)").end()},
        {"resource register past the fetch table",
         Sm4Asm("ps_4_0")("dcl_resource_texture2d (float,float,float,float) t128").end()},
        {"declaration without its count", Sm4Asm("ps_4_0")("raw 0x01000068").end()},
        {"sources the row does not have", Sm4Asm("vs_4_0")("mov r0, r1, r2, r3").end()},
        {"a token after the last operand", Sm4Asm("vs_4_0")("raw 0x03000068")("raw 4")("raw 7").end()},
        {"an operand on a return", Sm4Asm("vs_4_0")("raw 0x0200003E")("raw 0").end()},
        {"an indexable array without its component count",
         Sm4Asm("vs_4_0")("raw 0x03000069")("raw 0")("raw 8").end()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The exact code matters: E_FAIL would mean that the parse step was never reached.
        EXPECT_EQ(parse(c.tokens).hr, E_INVALIDARG);
    }
}

TEST_F(Sm4Parser, DefaultPipelineCompilesAnSm4Program)
{
    // This test calls scCompile directly with the default passes, so the observing step and its
    // global take no part.
    std::vector<ULONG> t = Sm4Asm("vs_4_0")("dcl_input v0")("dcl_output_siv o0, position")("dcl_temps 1")(
                               "mul r0, v0, l(2.0, 2.0, 2.0, 1.0)")("mov o0, r0")("ret")
                               .end();
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = &options;
    args.tokens = t.data();
    args.tokenCount = static_cast<ULONG>(t.size());
    args.output = &out;
    ScContext ctx{};
    ASSERT_EQ(scCompile(&args, &ctx), S_OK);
    EXPECT_NE(out.code, nullptr);
    // The results of a successful compile outlive it and belong to the caller. They have to be
    // released before the heap can be expected to be empty.
    releaseClientResults(&ctx, &out, &options);
    EXPECT_TRUE(TestHeap::get().live.empty());

    // Changing a word in place keeps args.tokens valid, so the same arguments serve again with a
    // program length larger than tokenCount.
    t[1] = 99; // a length the stream does not have
    ScContext bad{};
    EXPECT_EQ(scCompile(&args, &bad), E_INVALIDARG);
    // Nothing is released by hand this time: a refused compile must give back everything it
    // allocated by itself.
    EXPECT_TRUE(TestHeap::get().live.empty());
}

} // namespace
