// Declarations and constant definitions: what each records in the slot
// tables, the sampler words, the constant table and its maps, the resource
// and bank records; every one translated a second time first, as the
// front-end scan does before selection (without an EU list), must record
// the same.
#include "compiler/core/opcode_rows.h"
#include "compiler/frontend/opcode_table.h"
#include "compiler/isel/tests/harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Selects what the early pass translates. The opcode range has one gap: 231 and 233 are accepted,
// 232 is not.
bool isDeclaration(ULONG op)
{
    return op == IL_OP_DCL || op == IL_OP_DEF || op == 47 || op == 48 ||
           (op >= 216 && op <= 234 && op != 232);
}

// The declarations translated once before selection, with no EU list.
void translateDeclarationsEarly(ScContext *ctx)
{
    // Rows are indexed by opcode, and isDeclaration is tested first, so the table is read just for
    // opcodes it accepts. Rows without a handler are skipped. Handler results are dropped, which
    // means a bad declaration has to be refused by the later selection for the tests of
    // E_INVALIDARG to pass.
    const IlOpcodeInfo *rows = scOpcodeTable();
    for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
        if (isDeclaration(n->opcode) && rows[n->opcode].translate != nullptr)
            rows[n->opcode].translate(ctx, n, nullptr);
}

// Lists the opcode numbers on one line for failure messages, each after a space; a program without
// instructions gives just the heading and the line end.
std::string opcodes(const Captured &c)
{
    std::string s = "IL opcodes:";
    for (const IlInstr &n : c.il.instrs) {
        s += ' ';
        s += std::to_string(n.opcode);
    }
    s += '\n';
    return s;
}

// Compiles each test's programs with the early declaration pass installed, so every expectation in
// the tests below also checks that translating a declaration twice changes nothing. The options
// are a member that the wrappers pass by address, so a test can change a limit between two
// compilations.
class Declarations : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The heap is reset before and after each test, so that neither an earlier test nor this
        // one leaves allocations for the next.
        TestHeap::get().reset();
        options = testOptions();
        // The client's constant counts.
        options.vsFloatConstCount = 256;
        // These are counts, not highest indices: with 224, the first float constant beyond the
        // pixel shader's limit is c224.
        options.psFloatConstCount = 224;
        options.gsFloatConstCount = 256;
        options.vsIntConstCount = options.psIntConstCount = 16;
        options.vsBoolConstCount = options.psBoolConstCount = 16;
        // The hook lives outside the fixture and outlasts it, which is why TearDown has to clear
        // it.
        beforeSelection() = translateDeclarationsEarly;
    }
    void TearDown() override
    {
        // Without this, tests of other fixtures in the same process would run the early pass too.
        beforeSelection() = nullptr;
        TestHeap::get().reset();
    }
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

// One declaration and the record expected for it. The slot is an index into the compiled input or
// output table and can differ from the register number: t1 in ps_2_0 is expected in slot 3.
struct SlotCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    bool input;
    ULONG slot;
    ULONG mask; // components declared
    ULONG usage, usageIndex;
    USHORT flags; // of every declared component (usage index and link marks aside)
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the structure.
void PrintTo(const SlotCase &c, std::ostream *os)
{
    *os << c.name;
}

// Takes the parameter through WithParamInterface because Declarations already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class DeclaredSlot : public Declarations, public ::testing::WithParamInterface<SlotCase>
{
};

// Compiles the case, picks its slot and compares the four components one by one, so that a partial
// mask such as .xy is checked for what it leaves undeclared as well.
TEST_P(DeclaredSlot, CarriesUsageIndexAndFlags)
{
    const SlotCase &k = GetParam();
    // The fourth character of the version string is the major version: "ps_4_0" goes to the SM4
    // path, "vs_3_0" to the Direct3D 9 one.
    Captured c = k.version[3] == '4' ? sm4(k.version, k.lines) : d3d9(k.version, k.lines);
    ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
    const ScIoSlot &s = k.input ? c.inputs[k.slot] : c.outputs[k.slot];
    for (ULONG comp = 0; comp < 4; ++comp) {
        SCOPED_TRACE(comp);
        const ScIoComponent &e = s.c[comp];
        // A component outside the mask must lack the declared flag; its other fields are not
        // compared, hence the early continue.
        if (!(k.mask & (1u << comp))) {
            EXPECT_FALSE(e.flags & SC_IOC_DECLARED);
            continue;
        }
        EXPECT_EQ(e.usage, k.usage);
        // The usage index shares the flags word, above the shift, so it is extracted here and
        // masked out of the next comparison, which keeps bits 4 to 9.
        EXPECT_EQ(static_cast<ULONG>(e.flags >> SC_IOC_USAGE_INDEX_SHIFT), k.usageIndex);
        EXPECT_EQ(e.flags & 0x3F0u, k.flags);
    }
}

// Short names for the table below. The declared flag alone, without the interpolated one, is what
// the constant input case expects.
constexpr USHORT kD = SC_IOC_DECLARED, kI = SC_IOC_INTERPOLATED, kC = SC_IOC_CENTROID,
                 kP = SC_IOC_PERSPECTIVE, kS = SC_IOC_PER_SAMPLE;

// In the Direct3D 9 cases the token holds the usage in its low bits and the usage index from bit
// 16: 0x20005 is usage 5 with index 2, and 0xA is usage 10 with index 0. The texture register case
// has token 0x0, yet t1 is expected to have usage 5 and index 1. In the index range case, v1 with
// a count of 3 covers v1 to v3; slot 3 takes over the declaration of v1 but has its own number, 3,
// as usage index.
INSTANTIATE_TEST_SUITE_P(Cases, DeclaredSlot,
                         ::testing::Values(SlotCase{"ps30_texcoord2_xy",
                                                    "ps_3_0",
                                                    {"dcl 0x20005, v3.xy", "mov oC0, v3"},
                                                    true,
                                                    3,
                                                    0x3,
                                                    5,
                                                    2,
                                                    kD | kI | kP},
                                           SlotCase{"ps20_color_centroid",
                                                    "ps_2_0",
                                                    {"dcl 0xA, v0", "mov oC0, v0"},
                                                    true,
                                                    0,
                                                    0xF,
                                                    10,
                                                    0,
                                                    kD | kI | kP | kC},
                                           SlotCase{"ps20_texture_register",
                                                    "ps_2_0",
                                                    {"dcl 0x0, t1", "mov oC0, t1"},
                                                    true,
                                                    3,
                                                    0xF,
                                                    5,
                                                    1,
                                                    kD | kI | kP},
                                           SlotCase{"vs30_texcoord1_output",
                                                    "vs_3_0",
                                                    {"dcl 0x10005, o5", "mov o5, v0"},
                                                    false,
                                                    5,
                                                    0xF,
                                                    5,
                                                    1,
                                                    kD | kI | kP},
                                           SlotCase{"sm4_ps_linear_centroid",
                                                    "ps_4_0",
                                                    {"dcl_input_ps linear_centroid v2.xy", "mov o0, v2"},
                                                    true,
                                                    2,
                                                    0x3,
                                                    27,
                                                    2,
                                                    kD | kI | kC | kP},
                                           SlotCase{"sm4_ps_constant",
                                                    "ps_4_0",
                                                    {"dcl_input_ps constant v1.x", "mov o0, v1"},
                                                    true,
                                                    1,
                                                    0x1,
                                                    28,
                                                    1,
                                                    kD},
                                           SlotCase{"sm4_ps_sample",
                                                    "ps_4_0",
                                                    {"dcl_input_ps linear_sample v1.xyzw", "mov o0, v1"},
                                                    true,
                                                    1,
                                                    0xF,
                                                    27,
                                                    1,
                                                    kD | kI | kP | kS},
                                           SlotCase{"sm4_clip_distance_output",
                                                    "vs_4_0",
                                                    {"dcl_output_siv o1.x, clip_distance", "mov o1, v0"},
                                                    false,
                                                    1,
                                                    0x1,
                                                    20,
                                                    1,
                                                    kD | kI},
                                           SlotCase{"sm4_position_output",
                                                    "vs_4_0",
                                                    {"dcl_output_siv o0.xyzw, position", "mov o0, v0"},
                                                    false,
                                                    0,
                                                    0xF,
                                                    0,
                                                    0,
                                                    kD | kI},
                                           SlotCase{
                                               "sm4_index_range_copies_the_first",
                                               "vs_4_0",
                                               {"dcl_input v1.xyzw", "dcl_indexrange v1, 3", "mov o0, v1"},
                                               true,
                                               3,
                                               0xF,
                                               27,
                                               3,
                                               kD | kI | kP}),
                         [](const auto &param) { return std::string(param.param.name); });

// The second declaration repeats x and y of the same output, and the early pass repeats both
// lines, yet the component count must remain 4.
TEST_F(Declarations, TexCoordOutputsCountEachComponentOnce)
{
    Captured c = d3d9("vs_3_0", {"dcl 0x10005, o5", "dcl 0x10005, o5.xy", "mov o5, v0"});
    ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
    // Usage index 1 of the token 0x10005 selects entry 1. The expected word works out as 0x1 |
    // 0x1E | 0x80 | 0x500, which is 0x59F.
    EXPECT_NE(c.workFlags & SC_WF_TEXCOORD_OUTPUTS, 0u);
    // Declared, x y z w, four components, slot 5.
    EXPECT_EQ(c.samplerFlags[1], 0x1u | 0x1Eu | 4u << 5 | 5u << 8);
    // Usage indices past the eight entries are not recorded.
    Captured high = d3d9("vs_3_0", {"dcl 0x90005, o3", "mov o3, v0"});
    // Token 0x90005 has usage index 9. The shader must still compile, with all the entries left at
    // zero.
    ASSERT_EQ(high.hr, S_OK) << high.lists;
    for (USHORT e : high.samplerFlags)
        EXPECT_EQ(e, 0u);
}

// The texture type sits in the token from bit 27 up: 0x10000000 gives 2, 0x18000000 gives 3 and
// 0x20000000 gives 4. Each sampler has a different type, so a value stored under the wrong
// register would show.
TEST_F(Declarations, SamplersRecordTheirTextureType)
{
    Captured c =
        d3d9("ps_2_0", {"dcl 0x10000000, s2", "dcl 0x18000000, s3", "dcl 0x20000000, s4", "mov oC0, v0"});
    ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
    EXPECT_EQ(c.samplerTypes[2], 2u);
    EXPECT_EQ(c.samplerTypes[3], 3u);
    EXPECT_EQ(c.samplerTypes[4], 4u);
}

// Copies the bit pattern instead of converting the value, so 1.0f becomes 0x3F800000. Comparing
// patterns keeps the constant checks exact.
ULONG bitsOf(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The same definition is compiled for two versions: ps_1_4 must clamp each value to the range -1
// to 1, so 2, -3, 0.5, 1.5 become 1, -1, 0.5, 1, while ps_2_0 must keep them unchanged.
TEST_F(Declarations, DefStoresItsValuesClampedInPixelShaders1)
{
    // Appended piece by piece (g++ 12 at -O3 misreads a chain of temporary
    // concatenations as an overlapping copy).
    std::string def = "def c5";
    // The line carries floats as decimal bit patterns; 2.0f, for example, is written as
    // 1073741824.
    for (float f : {2.0f, -3.0f, 0.5f, 1.5f}) {
        def += ", ";
        def += std::to_string(bitsOf(f));
    }
    struct Case {
        const char *version;
        float expected[4];
    };
    for (const Case &k : {Case{"ps_1_4", {1, -1, 0.5f, 1}}, Case{"ps_2_0", {2, -3, 0.5f, 1.5f}}}) {
        SCOPED_TRACE(k.version);
        // Pixel shaders 1.x return their colour in r0 and have no oC0 register, so the closing
        // move depends on the major version.
        Captured c = d3d9(k.version, {def, "mov r0, c5", k.version[3] == '1' ? "mov r0, r0" : "mov oC0, r0"});
        ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
        // A group holds sixteen registers of four values, so c5 lies in group 0 at values 20 to
        // 23. The definition mask has one bit per component in the same order, which puts its four
        // bits at bit 20.
        const ScConstGroup &g = c.eu.constants.groups[0];
        for (ULONG comp = 0; comp < 4; ++comp)
            EXPECT_EQ(g.values[4 * 5 + comp], bitsOf(k.expected[comp])) << comp;
        EXPECT_EQ((g.defMask[0] >> 20) & 0xF, 0xFu);
    }
}

// An integer constant is recorded twice: in a constant register found through intMap, and in a
// separate group indexed by the integer register's own number.
TEST_F(Declarations, DefiTakesAFreeRegisterAndItsOwnFile)
{
    Captured c = d3d9("vs_2_0", {"defi i1, 3, 0, 1, 0", "mov oPos, v0"});
    ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
    // A negative entry means that no register was assigned, so it is ruled out before b is used as
    // an index. The upper bits select the group and the low four the register: 18 would be
    // register 2 of group 1.
    const LONG b = c.eu.intMap[1];
    ASSERT_GE(b, 0);
    const ScConstGroup &g = c.eu.constants.groups[b >> 4];
    EXPECT_EQ(g.values[4 * (b & 15)], 3u);
    // Translated twice: still one register taken.
    EXPECT_EQ(c.constRegsTaken, 1u);
    // Here i1 is at its own index, values 4 to 7, so x is 3 and z is 1.
    const ScConstGroup &file = c.eu.constants.groups[19];
    EXPECT_EQ(file.values[4 * 1], 3u);
    EXPECT_EQ(file.values[4 * 1 + 2], 1u);
    EXPECT_NE(file.groupFlags & SC_CGROUP_RESERVED, 0u);
}

// Each case lowers or raises one limit through a pointer into the fixture's options. A limit of 20
// refuses c20, since the last index it admits is 19; c300 lies below its limit of 400 and must be
// refused by the table size instead.
TEST_F(Declarations, ConstantDefinitionsPastTheLimitsAreRefused)
{
    struct Case {
        const char *version;
        const char *line;
        ULONG *limit;
        ULONG value;
    };
    // The client's limit may lie past the constant table: the table still bounds DEF.
    for (const Case &k : {Case{"vs_3_0", "def c300, 0, 0, 0, 0", &options.vsFloatConstCount, 400},
                          Case{"vs_3_0", "def c20, 0, 0, 0, 0", &options.vsFloatConstCount, 20},
                          Case{"ps_3_0", "defi i3, 0, 0, 0, 0", &options.psIntConstCount, 3},
                          Case{"vs_3_0", "defb b5, 1", &options.vsBoolConstCount, 4}}) {
        SCOPED_TRACE(k.line);
        // The limit is put back straight after the compilation, so the following cases run with
        // the client's counts again.
        const ULONG saved = *k.limit;
        *k.limit = k.value;
        Captured c = d3d9(k.version, {k.line, k.version[0] == 'v' ? "mov o0, v0" : "mov oC0, v0"});
        *k.limit = saved;
        EXPECT_EQ(c.hr, E_INVALIDARG);
    }
}

// One geometry shader declares a resource, a buffer, a sampler and the primitive words together,
// so a record that overwrote another's would show as well.
TEST_F(Declarations, Sm4ResourcesBanksSamplersAndGeometryWords)
{
    Captured c = sm4("gs_4_0", {"dcl_resource_texture2dms(4) (float,float,float,float) t1",
                                "dcl_constantbuffer cb2[12], dynamicIndexed",
                                "dcl_sampler s3, mode_comparison", "dcl_inputprimitive triangleadj",
                                "dcl_outputtopology trianglestrip", "dcl_maxout 18", "mov o0, v[0][0]"});
    ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
    EXPECT_EQ(c.texDimensions[1] & 0xFFu, 4u | 4u << 4);
    ASSERT_GT(c.banks.size(), 2u);
    // The mask leaves out bit 2, which marks a buffer placed whole in the constant file and is not
    // the subject here. Of the bits compared, 1 and 3 must be set and 0 clear.
    EXPECT_EQ(c.banks[2].flags & 0xBu, 0xAu);
    EXPECT_EQ(c.banks[2].count, 12u);
    EXPECT_EQ(c.samplerModes[3], 1u);
    // Three fields share this word: the maximum vertex count in the low 16 bits, the output
    // topology in the six bits from 16 and the input primitive in the six bits from 22. Triangle
    // strip is 5 and triangle with adjacency is 7.
    EXPECT_EQ(c.gsPrimitiveInfo & 0xFFFFu, 18u);
    EXPECT_EQ((c.gsPrimitiveInfo >> 22) & 0x3Fu, 7u);
    EXPECT_EQ((c.gsPrimitiveInfo >> 16) & 0x3Fu, 5u);
    // A triangle with adjacency has six input vertices.
    EXPECT_EQ(c.inputSizeScale, 6u);
}

// The early pass has no EU list to append to, so the copies must appear once, from selection:
// three moves for the three vertices, not six.
TEST_F(Declarations, ThePrimitiveIdOfAGeometryShaderIsCopiedIntoThreeVertices)
{
    Captured c = sm4("gs_4_0", {"dcl_inputprimitive triangle", "dcl_input_siv v[3][0].x, primitive_id",
                                "mov o0, v[1][0]"});
    ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
    EXPECT_EQ(c.primitiveIdWord & 0xFFu, 1u);
    // Three moves (once, at selection) before the program's own.
    EXPECT_EQ(mnemonics(c.eu).substr(0, 16), "FMOV FMOV FMOV F");
    // Counts the nodes whose first source is the special register 8, which ties the three leading
    // moves to the primitive id and not to some other value.
    int reads = 0;
    for (const EuInstr &n : c.eu.nodes)
        reads += n.src[0].kind == EU_KIND_SPECIAL && n.src[0].reg == 8;
    EXPECT_EQ(reads, 3);
}

// Both declarations are met by the early pass and again at selection, and must still give two
// records, not four. The start of x1 is 8 because x0 occupies elements 0 to 7.
TEST_F(Declarations, IndexableTemporariesAreRecordedOnce)
{
    Captured c = sm4("vs_4_0", {"dcl_indexableTemp x0[8], 4", "dcl_indexableTemp x1[3], 4", "mov o0, v0"});
    ASSERT_EQ(c.hr, S_OK) << "selection " << std::hex << c.iselHr << "\n" << opcodes(c) << c.lists;
    ASSERT_EQ(c.arrays.size(), 2u);
    EXPECT_EQ(c.arrays[0].words[1], 0u);
    EXPECT_EQ(c.arrays[0].words[2], 8u);
    EXPECT_EQ(c.arrays[0].words[0], 0x2u);
    EXPECT_EQ(c.arrays[1].words[3], 8u) << "the second array follows the first";
}

// Elements past an array and arrays never declared are refused; arrays
// addressed through a register select (scratch memory).
TEST_F(Declarations, IndexableElementsOutsideTheirArraysAreRefused)
{
    struct Case {
        const char *line;
        HRESULT hr;
    };
    // With x0 declared as four elements, the fixed indices 4 and 7 fall outside it, while x1 and
    // x2 have no declaration at all. A relative index is judged by its constant part: offsets 0
    // and 1 pass, and offset 4 is refused because it lies past the end even when the register is
    // zero.
    for (const Case &k : {Case{"mov x0[4].xyzw, v0.xyzw", E_INVALIDARG}, Case{"mov o0.xyzw, x0[7].xyzw", E_INVALIDARG},
                          Case{"mov x2[0].xyzw, v0.xyzw", E_INVALIDARG}, Case{"mov o0.xyzw, x1[0].xyzw", E_INVALIDARG},
                          Case{"mov x0[v0.x + 1].xyzw, v0.xyzw", S_OK}, Case{"mov o0.xyzw, x0[v0.x].xyzw", S_OK},
                          Case{"mov o0.xyzw, x0[v0.x + 4].xyzw", E_INVALIDARG}}) {
        SCOPED_TRACE(k.line);
        // The closing read of x0[3] is the last valid element and compiles in each program, so a
        // refusal can be put down to the line under test.
        Captured c = sm4("vs_4_0", {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_indexableTemp x0[4], 4", k.line,
                                    "mov o0.xyzw, x0[3].xyzw"});
        EXPECT_EQ(c.hr, k.hr);
    }
}

// Each register is numbered just past what its table holds. The texture register shows the offset
// of two: t47 would land in slot 49, the same slot as v49 in the first case.
TEST_F(Declarations, HostileDirect3D9DeclarationSlotsAreRefused)
{
    struct Case {
        const char *version;
        const char *line;
    };
    // Input slots: a pixel input at its register, a texture register two
    // slots on; a sampler past the sixteen words; an output past 32.
    for (const Case &k : {Case{"ps_3_0", "dcl 0x5, v49"}, Case{"ps_2_0", "dcl 0x0, t47"},
                          Case{"ps_2_0", "dcl 0x90000000, s16"}, Case{"vs_3_0", "dcl 0x5, o32"}}) {
        SCOPED_TRACE(k.line);
        // The pixel shader body reads a constant instead of an input, so the declaration is the
        // one line that can cause the refusal.
        Captured c = d3d9(k.version, {k.line, k.version[0] == 'v' ? "mov o0, v0" : "mov oC0, c0"});
        EXPECT_EQ(c.hr, E_INVALIDARG);
    }
}

// The ranges start at a plausible register and run too far: v40 with a count of 20 reaches v59,
// and o30 with a count of 4 reaches o33, beyond the 32 output slots. The other two lines test an
// oversized array and an array number that is too high.
TEST_F(Declarations, HostileDeclarationIndicesAreRefused)
{
    for (const char *line : {"dcl_indexrange v40, 20", "dcl_indexableTemp x0[5000], 4",
                             "dcl_indexableTemp x300[4], 4", "dcl_indexrange o30, 4"}) {
        SCOPED_TRACE(line);
        Captured c = sm4("vs_4_0", {line, "mov o0, v0"});
        EXPECT_EQ(c.hr, E_INVALIDARG);
    }
}

} // namespace
