// Instruction selection on the lists it leaves: register mapping and the
// declarations it records, the emit forms, the end of the program, the
// constant moves, immediates, redirects, selector patterns, internal
// constants, the refusals and the limits of the register spaces.
#include "compiler/isel/tests/harness.h"

#include "compiler/core/blocks.h"
#include "compiler/isel/isel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Fixture for compiling short shaders through the whole pipeline and then inspecting the captured
// instruction list. The allocator, the options and the hook that runs before selection are
// process-wide or carried between compiles, so each test starts from a fresh set and clears it
// again. Tests that need to see or alter the state in the middle of a compile either set that hook
// or run a pass table with one entry replaced.
class Selection : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        options = testOptions();
        // The hook is a global function pointer. One left over from an earlier test would run
        // inside this test's compiles and change their context.
        beforeSelection() = nullptr;
    }
    void TearDown() override
    {
        // Some tests set the hook and return without clearing it, so this line has to stay even
        // though SetUp does the same.
        beforeSelection() = nullptr;
        TestHeap::get().reset();
    }
    // Both helpers pass the address of the fixture's options, so a field changed before a call
    // affects that compile and each later one in the same test.
    Captured d3d9(const std::string &version, const std::vector<std::string> &lines)
    {
        return compileD3D9(version, lines, &options);
    }
    Captured sm4(const std::string &version, const std::vector<std::string> &lines)
    {
        return compileSm4(version, lines, &options);
    }
    ScOptions options{};
};

// The usage index sits in the bits of flags from the shift upwards, above the presence bit, so a
// plain shift gets it without a mask.
ULONG usageIndex(const ScIoComponent &c)
{
    return c.flags >> SC_IOC_USAGE_INDEX_SHIFT;
}

// ---- Register mapping ------------------------------------------------------

struct MappingCase {
    const char *name;
    const char *version;
    const char *line;
    bool source;     // the operand checked is source 0 (else the destination)
    // In the cases below constants have kind 3, while temporaries, inputs and outputs share kind 0
    // and are told apart by their number range.
    LONG kind;       // of the first node
    // Numbers count components, not registers: register times four plus component. r5.z is 5 * 4 +
    // 2 = 22 and c5.y is 21; inputs add 0x3F2A00 and outputs 0x3F3A00 to the same sum.
    ULONG reg;       // of the first node
    LONG outputSlot; // a declared output slot, -1 none
    LONG inputSlot;  // a declared input slot, -1 none
    ULONG usage;     // of that slot's component
    ULONG index;     // its usage index
};

class Mapping : public Selection, public ::testing::WithParamInterface<MappingCase>
{
};

TEST_P(Mapping, GivesTheNumberAndDeclaresTheSlot)
{
    const MappingCase &k = GetParam();
    Captured c = d3d9(k.version, {k.line});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // One-component lines are used so that the first node is the one under test. at() throws on an
    // empty list instead of reading past it.
    const EuInstr &n = c.eu.nodes.at(0);
    EXPECT_EQ(k.source ? n.src[0].kind : n.dst.kind, k.kind);
    EXPECT_EQ(k.source ? n.src[0].reg : n.dst.reg, k.reg) << c.lists;
    // A case names at most one slot. With both at -1 the pointer is null and the declaration
    // checks are skipped, as for temporaries and constants, which declare nothing.
    const ScIoSlot *slot = k.outputSlot >= 0  ? &c.eu.outputs[k.outputSlot]
                           : k.inputSlot >= 0 ? &c.eu.inputs[k.inputSlot]
                                              : nullptr;
    if (slot != nullptr) {
        // The low two bits give the component because the range bases are multiples of four: oD1.y
        // is 0x3F3A00 + 17, and 17 & 3 = 1 selects y.
        const ScIoComponent &comp = slot->c[(k.source ? n.src[0].reg : n.dst.reg) & 3];
        EXPECT_TRUE(comp.flags & SC_IOC_PRESENT);
        EXPECT_EQ(comp.usage, k.usage);
        EXPECT_EQ(usageIndex(comp), k.index);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mapping,
    ::testing::Values(
        MappingCase{"vs20_colour_1_in_slot_4", "vs_2_0", "mov oD1.y, c0", false, 0, 0x3F3A00 + 16 + 1, 4, -1,
                    10, 1},
        MappingCase{"vs30_output_1_in_slot_1", "vs_3_0", "mov o1.x, c0", false, 0, 0x3F3A00 + 4, 1, -1, 55,
                    0},
        MappingCase{"vs20_texcoord_2_in_slot_7", "vs_2_0", "mov oT2.z, c0", false, 0, 0x3F3A00 + 28 + 2, 7,
                    -1, 5, 2},
        MappingCase{"ps14_t2_is_input_4", "ps_1_4", "mov r1.x, t2.z", true, 0, 0x3F2A00 + 16 + 2, -1, 4, 5,
                    2},
        MappingCase{"ps11_t2_is_a_texture_register", "ps_1_1", "mov r1.x, t2.z", true, 0, 0x5240 + 8 + 2, -1,
                    -1, 0, 0},
        MappingCase{"vs_c5y_is_constant_21", "vs_2_0", "mov r0.x, c5.y", true, 3, 21, -1, -1, 0, 0},
        MappingCase{"depth_is_output_8_x", "ps_2_0", "mov oDepth, c0.x", false, 0, 0x3F3A20, 8, -1, 12, 0},
        MappingCase{"temporary_r5z_is_22", "vs_2_0", "mov r5.z, c0", false, 0, 22, -1, -1, 0, 0},
        MappingCase{"input_v1z", "vs_2_0", "mov r0.x, v1.z", true, 0, 0x3F2A06, -1, 1, 55, 0},
        MappingCase{"ps20_colour_input_1", "ps_2_0", "mov r0.x, v1.w", true, 0, 0x3F2A07, -1, 1, 10, 1},
        MappingCase{"ps20_texcoord_input_3", "ps_2_0", "mov r0.x, t3.y", true, 0, 0x3F2A00 + 20 + 1, -1, 5, 5,
                    3},
        MappingCase{"vs11_position_is_output_0", "vs_1_1", "mov oPos.y, c0", false, 0, 0x3F3A01, 0, -1, 0,
                    0}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- Emission ----------------------------------------------------------------

TEST_F(Selection, ScalarCodeFillsOneNodePerWrittenComponentAndEndsInOneJump)
{
    // Only x and z are written, so two FADDs are expected, writing components 0 and 2 of r0.
    Captured c = d3d9("vs_2_0", {"add r0.xz, r1, r2"});
    // Read registers never written still select; the interpreter is not run here.
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(mnemonics(c.eu), "FADD FADD JUMP");
    EXPECT_EQ(c.eu.nodes[0].dst.reg, 0u);
    EXPECT_EQ(c.eu.nodes[1].dst.reg, 2u);
    // The second node handles z, so its second source is r2.z, which is component number 4 * 2 + 2
    // = 10.
    EXPECT_EQ(c.eu.nodes[1].src[1].reg, 4u * 2 + 2);
    const EuInstr &end = c.eu.nodes.back();
    EXPECT_EQ(end.flowRole, 21);
    EXPECT_EQ(end.src[0].kind, EU_KIND_IMMEDIATE);
    EXPECT_EQ(end.src[0].reg, 0u);
    EXPECT_TRUE(end.flags & EU_F_LOOP_OR_END);
    // The closing jump is also the end of the chain: -1 means that no node follows it.
    EXPECT_EQ(c.eu.next.back(), -1);
}

TEST_F(Selection, VectorCodeFillsOneNodeWithTheMaskAndAPatternPerSource)
{
    Captured c = sm4("gs_4_0", {"add r0.xz, r1.yxzw, r2"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(mnemonics(c.eu), "FADD JUMP");
    const EuInstr &n = c.eu.nodes[0];
    // One node covers the whole instruction here, so the components are in the mask: x is 1 and z
    // is 4, together 5.
    EXPECT_EQ(n.dst.writeMask, 5u);
    EXPECT_EQ(n.dst.reg, 0u);
    // Lane x of the yxzw selector reads component 1, which is y.
    EXPECT_EQ(n.src[0].swizzle[0], 1);
    EXPECT_EQ(n.src[0].swizzleSlot, 0) << "the first pattern of the slot is reused";
    EXPECT_EQ(n.src[1].swizzleSlot, 0);
}

TEST_F(Selection, ADepthWriteIsOneComponent)
{
    // The destination has no mask, which on an ordinary register would give four FMOVs; depth has
    // a single component, so just one is expected.
    Captured c = d3d9("ps_2_0", {"mov oDepth, c0"});
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_EQ(mnemonics(c.eu), "FMOV JUMP");
}

TEST_F(Selection, Pixel14LeavesItsResultInR0AndGetsTheColourMove)
{
    Captured c = d3d9("ps_1_4", {"add r0, c0, c1"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // The first four FMOVs copy one constant register, since c0 and c1 are distinct, and the four
    // FADDs write r0. The last four FMOVs, nodes 8 to 11, carry r0 to the colour output.
    EXPECT_EQ(mnemonics(c.eu), "FMOV FMOV FMOV FMOV FADD FADD FADD FADD FMOV FMOV FMOV FMOV JUMP");
    EXPECT_EQ(c.eu.nodes[8].dst.reg, SC_REG_OUTPUT_BASE + 0);
    EXPECT_EQ(c.eu.nodes[8].src[0].reg, 0u);
    EXPECT_EQ(c.eu.outputs[0].c[0].usage, SC_USAGE_COLOR);
    Captured d = d3d9("ps_2_0", {"add r0, c0, c1"});
    ASSERT_EQ(d.hr, S_OK);
    // A ps_2_0 program writes its colour itself, so the same line ends after the FADDs with no
    // added moves.
    EXPECT_EQ(mnemonics(d.eu), "FMOV FMOV FMOV FMOV FADD FADD FADD FADD JUMP");
}

TEST_F(Selection, TheVertexShaderAddressRegisterOf11IsRoundedDownAndConverted)
{
    Captured c = d3d9("vs_1_1", {"mov a0.x, c0.x"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(mnemonics(c.eu), "ROUND_NI MOVFTOI JUMP");
    EXPECT_TRUE(c.eu.nodes[1].flags & EU_F_SIGNED);
    // The conversion reads the scalar address register and not c0, so it works on the rounded
    // value and depends on the rounding node coming first.
    EXPECT_EQ(c.eu.nodes[1].src[0].reg, SC_REG_ADDR_SCALAR);
    // The flag switches the vs_1_1 address move from rounding down to rounding to nearest. It
    // stays set for the two vs_2_0 compiles that follow: mova rounds to nearest there, and a mov
    // to a temporary gets no rounding.
    options.clientFlags = 0x4;
    EXPECT_EQ(mnemonics(d3d9("vs_1_1", {"mov a0.x, c0.x"}).eu), "ROUND_NE MOVFTOI JUMP");
    EXPECT_EQ(mnemonics(d3d9("vs_2_0", {"mova a0.x, c0.x"}).eu), "ROUND_NE MOVFTOI JUMP");
    EXPECT_EQ(mnemonics(d3d9("vs_2_0", {"mov r0.x, c0.x"}).eu), "FMOV JUMP");
}

TEST_F(Selection, PredicateMovesAndCompares)
{
    Captured c = d3d9("vs_3_0", {"setp_gt p0.x, r1.x, c0.x", "(p0.x) mov r2.x, c1.x"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(mnemonics(c.eu), "FCMP FMOV JUMP");
    EXPECT_EQ(c.eu.nodes[0].condCode, 1);
    EXPECT_EQ(c.eu.nodes[0].dst.kind, EU_KIND_PREDICATE);
    EXPECT_EQ(c.eu.nodes[1].cond[1].flags & EU_COND_ACTIVE, EU_COND_ACTIVE);
    // The reader is compared with whatever register the compare wrote, so the check holds however
    // predicates are numbered.
    EXPECT_EQ(c.eu.nodes[1].cond[1].reg, c.eu.nodes[0].dst.reg);
}

// The EU words of single instructions and the modifier their first node reads.
struct FormCase {
    const char *name;
    const char *version;
    const char *line;
    const char *nodes;
    // 0 is a plain read, 1 a negation, 2 an absolute value and 3 a negated absolute value. The abs
    // instruction on -r1 expects 2 because the negation is lost under the absolute value.
    LONG modifier; // of the first node's source 0
};

void PrintTo(const FormCase &c, std::ostream *os)
{
    *os << c.name;
}

class SingleForms : public Selection, public ::testing::WithParamInterface<FormCase>
{
};

TEST_P(SingleForms, EmitTheirWordsPerComponent)
{
    const FormCase &k = GetParam();
    // Character 3 of the version is the major number, so "gs_4_0" goes to the shader model 4
    // assembler. "ps_1_4" would not, as its 4 is the minor number.
    Captured c = k.version[3] == '4' ? sm4(k.version, {k.line}) : d3d9(k.version, {k.line});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(mnemonics(c.eu), k.nodes) << c.lists;
    EXPECT_EQ(c.eu.nodes[0].src[0].modifier, k.modifier);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleForms,
    ::testing::Values(
        FormCase{"mov_into_a_predicate", "vs_3_0", "mov p0, r0", "MOV MOV MOV MOV JUMP", 0},
        FormCase{"mov_from_a_predicate", "vs_3_0", "mov r0.x, p0.y", "MOV JUMP", 0},
        FormCase{"mov_of_a_temporary", "vs_3_0", "mov r0.x, -r1.y", "FMOV JUMP", 1},
        FormCase{"sm4_rsq_per_component_keeps_the_negation", "vs_4_0", "rsq r0.xy, -r1.x", "RSQ RSQ JUMP", 1},
        FormCase{"geometry_rsq_is_one_node", "gs_4_0", "rsq r0.xy, -r1.x", "RSQ JUMP", 1},
        FormCase{"sm4_log", "ps_4_0", "log r0.x, |r1.x|", "LOG JUMP", 2},
        FormCase{"sm4_exp", "ps_4_0", "exp r0.xw, -|r1.y|", "EXP EXP JUMP", 3},
        FormCase{"abs_is_a_move_of_the_absolute_value", "ps_2_0", "abs r0.xy, -r1", "FMOV FMOV JUMP", 2},
        FormCase{"frc_per_component", "ps_2_0", "frc r0.yz, r1", "FRC FRC JUMP", 0},
        FormCase{"min_reads_abs_in_place", "vs_2_0", "min r0.x, r1_abs, r2", "MIN JUMP", 2},
        FormCase{"max_of_a_negated_source", "vs_2_0", "max r0.x, -r1, r2", "MAX JUMP", 1}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- Constant sources ----------------------------------------------------

struct ConstantCase {
    const char *name;
    const char *line;
    const char *nodes;
};

class ConstantPairs : public Selection, public ::testing::WithParamInterface<ConstantCase>
{
};

TEST_P(ConstantPairs, MoveTheSecondDistinctConstantOnly)
{
    Captured c = d3d9("vs_2_0", {GetParam().line});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // A move copies all four components of the constant even when one is read, hence four FMOVs
    // ahead of the FADD for c1.x and c2.x. Two components of the same register count as one
    // constant and need no move, while RCP has its constant moved even though it is the only one.
    EXPECT_EQ(mnemonics(c.eu), GetParam().nodes) << c.lists;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantPairs,
    ::testing::Values(ConstantCase{"distinct", "add r0.x, c1.x, c2.x", "FMOV FMOV FMOV FMOV FADD JUMP"},
                      ConstantCase{"same_register", "add r0.x, c1.x, c1.y", "FADD JUMP"},
                      ConstantCase{"multiply_add_of_one", "mad r0.x, c1, r1, c1", "FMUL FADD JUMP"},
                      ConstantCase{"rcp_of_a_constant", "rcp r0.x, c1.x", "FMOV FMOV FMOV FMOV RCP JUMP"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(Selection, AVertexShaderReadsOneInputPerInstruction)
{
    Captured c = d3d9("vs_2_0", {"add r0.x, v0.x, v1.x"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // The limit is on registers: v1 is copied whole by four FMOVs, after which the FADD still
    // reads v0.x in place. v0.x and v0.y come from one register, so the second compile needs no
    // copy.
    EXPECT_EQ(mnemonics(c.eu), "FMOV FMOV FMOV FMOV FADD JUMP");
    EXPECT_EQ(c.eu.nodes[4].src[0].reg, SC_REG_INPUT_BASE);
    EXPECT_EQ(mnemonics(d3d9("vs_2_0", {"add r0.x, v0.x, v0.y"}).eu), "FADD JUMP");
}

TEST_F(Selection, GeometryImmediatesTakeOneMoveImmediatePerValue)
{
    Captured c = sm4("gs_4_0", {"mov r0, l(1.0, 1.0, 2.0, 2.0)"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // Equal values share one MOVIMM with a combined mask: 1.0 goes to x and y, mask 3, and 2.0 to
    // z and w, mask 0xC. One FMOV then copies the vector.
    EXPECT_EQ(mnemonics(c.eu), "MOVIMM MOVIMM FMOV JUMP");
    EXPECT_EQ(c.eu.nodes[0].dst.writeMask, 0x3u);
    EXPECT_EQ(c.eu.nodes[1].dst.writeMask, 0xCu);
    Captured s = sm4("vs_4_0", {"mov r0, l(1.0, 1.0, 2.0, 2.0)"});
    // Scalar code shares nothing between components, so the same line takes four MOVIMMs and four
    // FMOVs.
    EXPECT_EQ(mnemonics(s.eu), "MOVIMM MOVIMM MOVIMM MOVIMM FMOV FMOV FMOV FMOV JUMP");
}

// ---- Redirected destinations ---------------------------------------------

TEST_F(Selection, AComponentReadAfterItIsWrittenRedirectsTheDestination)
{
    // Component x is produced first, and component y then reads the old r0.x. Writing r0.x
    // directly would feed the new value into the second product, so both products go to
    // temporaries and are copied afterwards.
    Captured c = d3d9("vs_2_0", {"mul r0.xy, r0.yx, r1"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(mnemonics(c.eu), "FMUL FMUL FMOV FMOV JUMP");
    EXPECT_NE(c.eu.nodes[0].dst.reg, 0u) << "the products go to a temporary first";
    EXPECT_EQ(c.eu.nodes[2].dst.reg, 0u);
    // Each component reads only itself before writing itself, so nothing is overwritten early and
    // the copies are not needed.
    EXPECT_EQ(mnemonics(d3d9("vs_2_0", {"mul r0.xy, r0.xy, r1"}).eu), "FMUL FMUL JUMP");
}

TEST_F(Selection, ADivideShiftMultipliesTheRedirectedResultByItsScale)
{
    Captured c = d3d9("ps_2_0", {"mul_d2 r0.x, r1.x, r2.x"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(mnemonics(c.eu), "FMUL FMUL JUMP");
    const EuInstr &scale = c.eu.nodes[1];
    EXPECT_EQ(scale.src[1].kind, EU_KIND_CONST);
    const ULONG reg = scale.src[1].reg / 4;
    EXPECT_EQ(scale.src[1].reg & 3, 3u) << "256.w";
    // A group holds sixteen registers of four words, so reg >> 4 picks the group, reg & 15 the
    // register in it and + 3 its w. The word is 0.5 as a float, the scale for a division by two.
    EXPECT_EQ(c.eu.constants.groups[reg >> 4].values[4 * (reg & 15) + 3], 0x3F000000u);
    Captured x2 = d3d9("ps_2_0", {"mul_x2 r0.x, r1.x, r2.x"});
    EXPECT_EQ(mnemonics(x2.eu), "FMUL JUMP") << "a multiply carries x2 itself";
    EXPECT_EQ(x2.eu.nodes[0].dst.shift, 1u);
}

// ---- Selector patterns of geometry shaders -------------------------------

TEST_F(Selection, TheSeventeenthPatternOfASlotInsertsABroadcast)
{
    // The slot takes sixteen patterns and the identity comes first, so it stays available when the
    // seventeenth, ywxz, finds the slot full.
    static const char *kSwizzles[] = {"xyzw", "yxzw", "zxyw", "wxyz", "xxxx", "yyyy", "zzzz", "wwww", "xyxy",
                                      "zwzw", "xxyy", "zzww", "wzyx", "yzwx", "zwxy", "xzyw", "ywxz"};
    std::vector<std::string> lines;
    for (const char *s : kSwizzles)
        lines.push_back(std::string("mov r1, r0.") + s);
    Captured c = sm4("gs_4_0", lines);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // Sixteen moves, the inserted broadcast, the seventeenth move and the closing jump make 19,
    // which puts the broadcast at index 16.
    ASSERT_EQ(c.eu.nodes.size(), 19u) << c.lists;
    const EuInstr &deal = c.eu.nodes[16];
    EXPECT_EQ(deal.opcode, 0x82431035u) << c.lists;
    // The selector is packed with two bits per lane, x lowest: y, w, x, z are 1, 3, 0, 2, giving 1
    // + 12 + 0 + 128 = 141.
    EXPECT_EQ(deal.src[1].reg, 1u | 3u << 2 | 0u << 4 | 2u << 6) << "ywxz";
    // The broadcast reads r0 through the identity pattern and does the reordering itself. The move
    // after it reads the reordered copy through the identity as well, so neither needs a new
    // pattern.
    EXPECT_EQ(deal.src[0].swizzleSlot, 0);
    const EuInstr &mov = c.eu.nodes[17];
    EXPECT_EQ(mov.src[0].reg, deal.dst.reg);
    EXPECT_EQ(mov.src[0].swizzleSlot, 0);
}

TEST_F(Selection, TheFifthPatternOfTheThirdSlotInsertsABroadcast)
{
    static const char *kSwizzles[] = {"xyzw", "yxzw", "zxyw", "wxyz", "xxxx"};
    std::vector<std::string> lines;
    for (const char *s : kSwizzles)
        lines.push_back(std::string("mad r1, r2, r3, r0.") + s);
    Captured c = sm4("gs_4_0", lines);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // The third source slot takes only four patterns, so the fifth swizzle already needs a
    // broadcast, placed right before the FMAD that uses it.
    EXPECT_EQ(mnemonics(c.eu), "FMAD FMAD FMAD FMAD DEALI FMAD JUMP");
}

TEST_F(Selection, AFullSlotWithoutTheIdentityPatternEndsTheCompile)
{
    // Seventeen patterns, none of them the identity, which the first one replaced.
    static const char *kSwizzles[] = {"yxzw", "zxyw", "wxyz", "xxxx", "yyyy", "zzzz", "wwww", "xyxy", "zwzw",
                                      "xxyy", "zzww", "wzyx", "yzwx", "zwxy", "xzyw", "ywxz", "yzxw"};
    std::vector<std::string> lines;
    for (const char *s : kSwizzles)
        lines.push_back(std::string("mov r1, r0.") + s);
    Captured c = sm4("gs_4_0", lines);
    // The sixteen patterns from yxzw to ywxz fill the slot, and yzxw finds no place. A broadcast
    // would have to read r0 through the identity pattern, which is no longer there, so the compile
    // ends with E_NOTIMPL.
    EXPECT_EQ(c.hr, E_NOTIMPL);
}

struct InsertResult {
    bool refCountMoved = false;
    bool targetMoved = false;
    bool firstNodeMoved = false;
    bool linked = false;
};
// The replaced pass receives only the context, so its findings leave through this global. The
// fields default to false, so a hook that returns early makes the test fail.
InsertResult g_insert;

// After selection: node 2 is a branch target (counted, and node 0 points at
// it) and node 0 is the function's first; a node inserted before each takes
// their roles over.
HRESULT insertAfterSelection(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.iselRun(ctx);
    if (hr != S_OK)
        return hr;
    ScFunction &f = ctx->work->functions[0];
    EuInstr *first = f.firstEu;
    // This needs at least three nodes. The test's three geometry moves give one node each,
    // followed by the jump.
    EuInstr *target = first->next->next;
    // The branch is made up by hand: straight-line code has no targets, so the count and node 0's
    // pointer are set to agree with each other before the insertion.
    target->refCount = 1;
    first->target = target;
    EuInstr *before = iselInsertBefore(ctx, target);
    if (before == nullptr)
        return E_UNEXPECTED;
    // The count has to move and not be copied: the branch now enters at the inserted node, and the
    // old target is reached only by falling through.
    g_insert.refCountMoved = before->refCount == 1 && target->refCount == 0;
    g_insert.targetMoved = first->target == before;
    g_insert.linked = before->next == target && target->prev == before;
    // Inserting before the head is the other special case, as the function's own pointer to its
    // first node has to follow.
    EuInstr *head = iselInsertBefore(ctx, first);
    g_insert.firstNodeMoved = head != nullptr && f.firstEu == head && head->next == first;
    return E_FAIL; // the rewritten list goes no further
}

TEST_F(Selection, ANodeInsertedBeforeAnotherTakesOverItsRoles)
{
    g_insert = InsertResult{};
    Captured c;
    // The capturing passes write into the object this pointer names. It is set before the compile
    // and cleared afterwards because the object is a local of the test.
    capturing() = &c;
    ScPassTable table = capturingPasses();
    table.iselRun = insertAfterSelection;
    EXPECT_EQ(
        compileExactCopy(Sm4Asm("gs_4_0")("mov r1, r0")("mov r2, r1")("mov r3, r2").end(), &options, table),
        E_FAIL);
    capturing() = nullptr;
    EXPECT_TRUE(g_insert.linked);
    EXPECT_TRUE(g_insert.refCountMoved);
    EXPECT_TRUE(g_insert.targetMoved);
    EXPECT_TRUE(g_insert.firstNodeMoved);
}

// Once blocks are built: a node inserted before a block's first instruction
// opens that block.
bool g_blockOpened = false;
HRESULT insertAfterBlocks(ScContext *ctx, ULONG function)
{
    // The default pass runs first so that the blocks exist. Functions other than the first are
    // passed through unchanged.
    const HRESULT hr = g_scDefaultPasses.orderBlocks(ctx, function);
    if (hr != S_OK || function != 0)
        return hr;
    ScFunction &f = ctx->work->functions[0];
    // The first valid block from index 2 upwards that holds an instruction is used, and the loop
    // then stops. If there is none, g_blockOpened stays false and the test fails.
    for (ULONG b = 2; b < f.blockCapacity; ++b) {
        ScBlock *blk = scValidBlock(&f, static_cast<LONG>(b));
        if (blk == nullptr || blk->firstEu == nullptr)
            continue;
        EuInstr *first = blk->firstEu;
        EuInstr *node = iselInsertBefore(ctx, first);
        // Besides the links, the new node must carry the block number of the node it was put
        // before, or it would open a block it does not claim to belong to.
        g_blockOpened =
            node != nullptr && blk->firstEu == node && node->next == first && node->block == first->block;
        break;
    }
    return E_FAIL; // the rewritten list goes no further
}

TEST_F(Selection, ANodeInsertedBeforeABlocksFirstInstructionOpensTheBlock)
{
    g_blockOpened = false;
    Captured c;
    capturing() = &c;
    ScPassTable table = capturingPasses();
    table.orderBlocks = insertAfterBlocks;
    EXPECT_EQ(
        compileExactCopy(Sm4Asm("gs_4_0")("mov r1, r0")("mov r2, r1")("mov r3, r2").end(), &options, table),
        E_FAIL);
    capturing() = nullptr;
    EXPECT_TRUE(g_blockOpened);
}

// ---- Internal constants ----------------------------------------------------

TEST_F(Selection, AnInternalConstantIsPlacedOncePerCompile)
{
    Captured c = d3d9("ps_2_0", {"add r0, v0_bias, v1_bias", "mov oC0, r0"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // The map goes from an internal constant's id to the register it was given, with -1 when it
    // has none.
    const LONG reg = c.internalMap[0];
    ASSERT_GE(reg, 0);
    ULONG uses = 0;
    for (const EuInstr &n : c.eu.nodes)
        for (const EuSource &s : n.src)
            if (s.kind == EU_KIND_CONST && s.reg / 4 == static_cast<ULONG>(reg))
                ++uses;
    EXPECT_EQ(uses, 2u) << "both biases read 256.w from the one register\n" << c.lists;
    EXPECT_EQ(c.constRegsTaken, 1u);
}

TEST_F(Selection, Sm4InternalConstantsTakeAWholeGroupAndNeverLowerTheCount)
{
    Captured c = sm4("vs_4_0", {"mad r0, r1, r2, |r3|"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    for (ULONG i = 0; i < 16; ++i)
        EXPECT_EQ(c.internalMap[i], static_cast<LONG>(i));
    // The absolute value on a mad source calls for an internal constant. The whole group is placed
    // in order, id i in register i, so the count becomes 16 and not 1.
    EXPECT_EQ(c.constRegsTaken, 16u);
    // The count is raised to 100 before selection. The group ends at 16, and storing that would
    // lower the count and lose registers already reserved, so 100 must survive.
    beforeSelection() = [](ScContext *ctx) { ctx->constRegsTaken = 100; };
    Captured high = sm4("vs_4_0", {"mad r0, r1, r2, |r3|"});
    ASSERT_EQ(high.hr, S_OK);
    EXPECT_EQ(high.constRegsTaken, 100u);
}

TEST_F(Selection, WithTheWholeFileTakenInternalConstantsAreLoaded)
{
    // With this flag set no register is handed out for internal constants, so the bias value 0.5
    // has to arrive through a MOVIMM and its map entry stays -1.
    beforeSelection() = [](ScContext *ctx) { ctx->work->workFlags |= SC_WF_SM4_OPERAND; };
    Captured c = d3d9("ps_2_0", {"add r0.x, v0_bias, c0"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_EQ(c.internalMap[0], -1);
    bool loaded = false;
    for (const EuInstr &n : c.eu.nodes)
        loaded = loaded || (n.opcode == EU_MOVIMM && n.src[0].reg == 0x3F000000u);
    EXPECT_TRUE(loaded) << c.lists;
    for (const EuInstr &n : c.eu.nodes)
        for (const EuSource &s : n.src) {
            if (s.kind == EU_KIND_CONST) {
                // Internal ids start at 256, just past the float file, so an id that was never
                // replaced would show up here as a register of 256 or more.
                EXPECT_LT(s.reg / 4, 256u) << "an internal id stays no register number";
            }
        }
}

// ---- Texture guards ----------------------------------------------------------

// A straight-line list rewritten in place after selection: node 1 writes the
// default predicate, the nodes between are ordinary instructions or a NOP,
// the last one samples; scGuardTextureOp then guards the sample.
struct GuardCase {
    const char *name;
    const char *version;
    std::vector<LONG> between; // -1 an ordinary instruction, n >= 0 a NOP of count n
    bool writer;               // node 1 writes the default predicate
    LONG nopCount;             // of the NOP right before the sample, -1 none
    ULONG added;               // nodes the guard inserted
};

void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

struct GuardResult {
    HRESULT hr = E_FAIL;
    ULONG guardReg = 0;
    bool guarded = false;
    LONG nopCount = -1;
    ULONG added = 0;
};

const GuardCase *g_guardCase = nullptr;
GuardResult g_guardResult;

// Builds the list the guard is meant for out of ordinary moves. Node 0 stays as it is, node 1
// becomes the predicate writer, the next ones follow the case and the one after them becomes the
// sample. The guard is then called directly and its effect measured.
HRESULT guardAfterSelection(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.iselRun(ctx);
    if (hr != S_OK)
        return hr;
    const GuardCase &k = *g_guardCase;
    ScFunction &f = ctx->work->functions[0];
    EuInstr *n0 = f.firstEu;
    ScBlock &b = f.blocks[n0->block];
    b.word8 = 1;
    b.kind = 0;
    std::vector<EuInstr *> nodes;
    for (EuInstr *n = n0; n != nullptr; n = n->next) {
        n->schedWords[1] = n->block;
        nodes.push_back(n);
    }
    // With four entries between, the sample is node 6. The largest case has six and uses node 8;
    // the check below also wants a node after the sample.
    const size_t sample = 2 + k.between.size();
    if (nodes.size() < sample + 2)
        return E_UNEXPECTED;
    // Without a writer node 1 stays an ordinary move, and the guard finds no predicate write to
    // keep its distance from.
    if (k.writer) {
        nodes[1]->opcode = EU_FCMP;
        nodes[1]->dst.kind = EU_KIND_PREDICATE;
        nodes[1]->dst.reg = scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
    }
    for (size_t i = 0; i < k.between.size(); ++i)
        if (k.between[i] >= 0) {
            EuInstr *nop = nodes[2 + i];
            nop->opcode = EU_NOP;
            nop->src[0].kind = EU_KIND_IMMEDIATE;
            nop->src[0].reg = static_cast<ULONG>(k.between[i]);
        }
    EuInstr *tex = nodes[sample];
    tex->opcode = EU_SAMP;
    GuardResult &r = g_guardResult;
    r.hr = scGuardTextureOp(ctx, tex);
    r.guarded = (tex->guard.flags & EU_COND_ACTIVE) != 0;
    r.guardReg = tex->guard.reg;
    // Looked up after the guard has run, so it sees either a NOP the guard inserted or one of the
    // case's own whose count it may have raised.
    if (tex->prev != nullptr && tex->prev->opcode == EU_NOP)
        r.nopCount = static_cast<LONG>(tex->prev->src[0].reg);
    ULONG count = 0;
    for (EuInstr *n = n0; n != nullptr; n = n->next)
        ++count;
    // Walking from n0 is enough since an insertion before the sample cannot change the head. Nodes
    // lost instead of added would wrap to a huge number and fail the comparison.
    r.added = count - static_cast<ULONG>(nodes.size());
    return E_FAIL; // the rewritten list goes no further
}

class TextureGuard : public Selection, public ::testing::WithParamInterface<GuardCase>
{
};

TEST_P(TextureGuard, CountsTheSlotsSinceTheDefaultPredicateWasWritten)
{
    const GuardCase &k = GetParam();
    g_guardCase = &k;
    g_guardResult = GuardResult{};
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i)
        lines.push_back("mov r" + std::to_string(i) + ", c" + std::to_string(i));
    lines.push_back(k.version[0] == 'v' ? "mov oPos, r0" : "mov oC0, r0");
    D3D9Asm a(k.version);
    for (const std::string &l : lines)
        a(l);
    Captured c;
    capturing() = &c;
    ScPassTable table = capturingPasses();
    table.iselRun = guardAfterSelection;
    // E_FAIL is what the hook returns on purpose after it has done its work. The guard's own
    // result is in g_guardResult, which starts as E_FAIL, so a hook that stopped early fails the
    // next check.
    EXPECT_EQ(compileExactCopy(a.end(), &options, table), E_FAIL);
    capturing() = nullptr;
    const GuardResult &r = g_guardResult;
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_TRUE(r.guarded);
    EXPECT_EQ(r.guardReg, static_cast<ULONG>(SC_PRED_DEFAULT_SCALAR));
    EXPECT_EQ(r.nopCount, k.nopCount);
    EXPECT_EQ(r.added, k.added);
}

// In pixel shaders the NOP count is five less the ordinary instructions between the write and the
// sample: none gives 5, one gives 4, four give 1 and six need no NOP. A NOP already there is
// raised to the needed count, from 2 to 5, and no node is added. Without a writer, or in a vertex
// shader, the sample gets its guard but no NOP.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureGuard,
    ::testing::Values(GuardCase{"right_after_the_write", "ps_2_0", {}, true, 5, 1},
                      GuardCase{"one_instruction_between", "ps_2_0", {-1}, true, 4, 1},
                      GuardCase{"a_nop_of_two_between_grows", "ps_2_0", {2}, true, 5, 0},
                      GuardCase{"four_instructions_between", "ps_2_0", {-1, -1, -1, -1}, true, 1, 1},
                      GuardCase{"six_slots_between", "ps_2_0", {-1, -1, -1, -1, -1, -1}, true, -1, 0},
                      GuardCase{"a_nop_of_five_between", "ps_2_0", {5}, true, 5, 0},
                      GuardCase{"no_writer", "ps_2_0", {-1}, false, -1, 0},
                      GuardCase{"vertex_shaders_are_only_guarded", "vs_2_0", {}, true, -1, 0}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- Refusals and limits -----------------------------------------------------

TEST_F(Selection, EveryOpcodeRowNamesItsThreeHandlers)
{
    const IlOpcodeInfo *rows = scOpcodeTable();
    for (ULONG i = 0; i < IL_OPCODE_ROWS; ++i) {
        EXPECT_NE(rows[i].check, nullptr) << i;
        EXPECT_NE(rows[i].operandCheck, nullptr) << i;
        EXPECT_NE(rows[i].translate, nullptr) << i;
    }
    Captured c = sm4("ps_4_0", {"discard_nz v0.x"});
    EXPECT_EQ(c.hr, S_OK);
}

struct HostileCase {
    const char *name;
    const char *version;
    const char *line;
};

// Macro operands their expansions cannot take are refused before selection.
class RefusedMacroOperands : public Selection, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(RefusedMacroOperands, FailTheCompileWithInvalidArg)
{
    const HostileCase &k = GetParam();
    Captured c = d3d9(k.version, {k.line});
    EXPECT_EQ(c.hr, E_INVALIDARG);
}

class HostileIndex : public Selection, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileIndex, IsRefusedBeforeItIndexesItsTable)
{
    const HostileCase &k = GetParam();
    Captured c = k.version[3] == '4' ? sm4(k.version, {k.line}) : d3d9(k.version, {k.line});
    // The exact code matters: E_INVALIDARG reports a malformed operand, whereas a well-formed
    // program that exceeds a limit is refused with E_NOTIMPL.
    EXPECT_EQ(c.hr, E_INVALIDARG);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileIndex,
    ::testing::Values(HostileCase{"input_slot", "vs_3_0", "mov r0, v60"},
                      HostileCase{"ps20_input_slot_after_its_offset", "ps_2_0", "mov r0, v40"},
                      HostileCase{"hw_input_slot_after_plus_32", "ps_2_0", "mov r0, t50"},
                      HostileCase{"output_slot", "vs_3_0", "mov o40, c0"},
                      HostileCase{"texcoord_output_entry", "vs_2_0", "mov oT9, c0"},
                      HostileCase{"constant_register", "vs_3_0", "mov r0, c400"},
                      HostileCase{"integer_constant_map", "vs_3_0", "mov r0, i20"},
                      HostileCase{"boolean_constant_map", "vs_3_0", "mov r0, b20"},
                      HostileCase{"address_register", "vs_1_1", "mov r0, a20"},
                      HostileCase{"constant_bank", "vs_4_0", "mov r0, cb20[1]"},
                      HostileCase{"geometry_input_window", "gs_4_0", "mov r0, v[200][0]"},
                      HostileCase{"temporary_space", "vs_4_0", "mov r0, r6000"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(Selection, VertexMultiplyAddsTakeOneTemporaryEach)
{
    // One temporary per instruction (not per component): 300 of them stay
    // well inside the 1152 fresh temporaries.
    std::vector<std::string> lines;
    // At one temporary per component the loop would need 300 * 4 = 1200, more than the 1152 there
    // are, so success shows that each mad takes only one.
    for (int i = 0; i < 300; ++i)
        lines.push_back("mad r0, r1, c0, r2");
    EXPECT_EQ(d3d9("vs_3_0", lines).hr, S_OK);
}

// A table whose MOV emits 256 nodes for one instruction.
const IlOpcodeInfo *wideMovTable()
{
    // Static because the table is handed out by pointer and read after this function returns. The
    // rows are copied from the default table first, so only MOV differs.
    static IlOpcodeInfo rows[IL_OPCODE_ROWS];
    std::memcpy(rows, g_scDefaultPasses.opcodeTable(), sizeof(rows));
    // Repeats the normal translation 64 times on one instruction. A four-component mov then gives
    // 64 * 4 = 256 nodes, one over the limit, and an .xyz mov gives 192.
    rows[IL_OP_MOV].translate = [](ScContext *ctx, IlInstr *instr, EuInstr **cursor) {
        for (int i = 0; i < 64; ++i)
            if (!iselTranslateMov(ctx, instr, cursor))
                return 0;
        return 1;
    };
    return rows;
}

TEST_F(Selection, MoreThan255NodesForOneInstructionAreRefused)
{
    D3D9Asm a("vs_2_0");
    a("mov r0, c0");
    Captured c;
    capturing() = &c;
    ScPassTable table = capturingPasses();
    table.opcodeTable = wideMovTable;
    EXPECT_EQ(compileExactCopy(a.end(), &options, table), E_NOTIMPL);
    capturing() = nullptr;
    D3D9Asm b("vs_2_0");
    b("mov r0.xyz, c0");
    Captured ok;
    capturing() = &ok;
    EXPECT_EQ(compileExactCopy(b.end(), &options, table), S_OK) << "192 nodes fit the count";
    capturing() = nullptr;
}

TEST_F(Selection, TheExpansionOfMatrixInstructionsMakesOneDotProductPerRow)
{
    IlInstr m{};
    m.opcode = 24; // M3x2
    m.dst[0].writeMask = 0xF;
    m.src[1].reg = 7;
    IlInstr out[4];
    ULONG count = 0;
    // The expansion works on a bare instruction without a compile context. The caller provides
    // room for four results, the most rows a matrix instruction has.
    ASSERT_EQ(iselExpandMatrixOp(&count, out, &m), 1);
    ASSERT_EQ(count, 2u);
    for (ULONG i = 0; i < 2; ++i) {
        EXPECT_EQ(out[i].opcode, static_cast<ULONG>(IL_OP_DP3));
        // Row i reads the matrix register i places after the first, here 7 and 8, and writes only
        // component i whatever the full mask of the original said.
        EXPECT_EQ(out[i].src[1].reg, 7u + i);
        EXPECT_EQ(out[i].dst[0].writeMask, 1u << i);
    }
    m.opcode = 20;
    iselExpandMatrixOp(&count, out, &m);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(out[3].opcode, static_cast<ULONG>(IL_OP_DP4));
    // An opcode that is not a matrix instruction comes back as a single unchanged copy, so callers
    // need not test for it first.
    m.opcode = 2;
    iselExpandMatrixOp(&count, out, &m);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out[0].opcode, 2u);
    // Each row's dot product multiplies and adds into its own component.
    const Captured c = d3d9("vs_2_0", {"m3x2 r0, r1, c0"});
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    // Each DP3 becomes one FMUL and two FMACs that add to it, and the two rows follow one another.
    EXPECT_EQ(mnemonics(c.eu), "FMUL FMAC FMAC FMUL FMAC FMAC JUMP");
}

TEST_F(Selection, TheClientsVertexConstantsAreDefinedAtInterfaceLevel8Only)
{
    static const ULONG regs[1] = {3};
    static const ULONG values[4] = {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u};
    // One register, c3, with the values 1, 2, 3 and 4. These are static because the hook below
    // captures nothing and must still reach them.
    static const ScClientConstants cc{1, regs, values};
    ScPassTable table = capturingPasses();
    table.iselRun = [](ScContext *ctx) {
        ctx->work->isel.clientConstants = &cc;
        const HRESULT hr = g_scDefaultPasses.iselRun(ctx);
        // The hook calls the default selection and not the capturing one, so it has to take the
        // list itself before the later passes run.
        capturing()->eu = sctest::EuProgram::take(ctx);
        return hr;
    };
    for (ULONG level : {8u, 9u}) {
        options.interfaceLevel = level;
        Captured c;
        capturing() = &c;
        EXPECT_EQ(compileExactCopy(D3D9Asm("vs_2_0")("mov r0, c3").end(), &options, table), S_OK);
        capturing() = nullptr;
        // The mask has four bits per register, so c3 starts at bit 3 * 4 = 12. All four are set
        // when the client's values were defined, and none at level 9.
        EXPECT_EQ((c.eu.constants.groups[0].valueMask[0] >> 12) & 0xF, level == 8 ? 0xFu : 0u) << level;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMacroOperands,
    ::testing::Values(HostileCase{"sincos_into_its_source", "vs_3_0", "sincos r0.xy, r0.x"},
                      HostileCase{"sincos_into_an_output", "vs_3_0", "sincos o0.xy, v0.x"},
                      HostileCase{"sincos_series_in_temporaries", "vs_2_0", "sincos r0.xy, v0.x, r1, r2"}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
