// The opcode table's lookups, rows and check handlers.
#include "compiler/frontend/opcode_table.h"
#include "compiler/isel/sampling.h"
#include "compiler/isel/translate.h"

#include "compiler/core/pool.h"

#include <gtest/gtest.h>

#include <vector>

// Two entry points share one table: scDecodeOpcode accepts 0 to 112, and scLookupOpcode accepts
// 128 to 242 and 0x280 to 0x2A5. The cases sit on both sides of these limits.
TEST(OpcodeTable, LookupsCoverTheirRangesAndRefuseTheRest)
{
    struct Case {
        // Picks the entry point. The same number can pass one and fail the other: 128 is refused
        // by the decode call and found by the lookup, while 0 is the reverse.
        bool d3d9;
        ULONG opcode;
        HRESULT hr;
        // Expected counts of the row found. For a refused opcode they are not compared, because
        // there is no row to read.
        ULONG dst, flow, src;
    };
    const Case cases[] = {
        {true, 0, S_OK, 0, 0, 0},
        {true, 4, S_OK, 1, 0, 3},
        {true, 112, S_OK, 0, 1, 0},
        {true, 113, E_UNEXPECTED, 0, 0, 0},
        {true, 0xFFFF, E_UNEXPECTED, 0, 0, 0},
        {true, 128, E_UNEXPECTED, 0, 0, 0},
        {false, 127, E_UNEXPECTED, 0, 0, 0},
        {false, 128, S_OK, 1, 0, 2},
        {false, 166, S_OK, 2, 0, 2},
        {false, 201, S_OK, 1, 0, 5},
        {false, 242, S_OK, 0, 0, 0},
        {false, 243, E_UNEXPECTED, 0, 0, 0},
        {false, 0x27F, E_UNEXPECTED, 0, 0, 0},
        {false, 0x280, S_OK, 2, 0, 1},
        {false, 0x2A3, S_OK, 1, 0, 4},
        {false, 0x2A5, S_OK, 0, 0, 0},
        {false, 0x2A6, E_UNEXPECTED, 0, 0, 0},
        {false, 0, E_UNEXPECTED, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Starts as a non-null dummy that is never dereferenced. If a failing call left the output
        // untouched, the null check below would catch it; starting from nullptr would hide that.
        const IlOpcodeInfo *row = reinterpret_cast<const IlOpcodeInfo *>(1);
        HRESULT hr = c.d3d9 ? scDecodeOpcode(c.opcode, &row) : scLookupOpcode(c.opcode, &row);
        SCOPED_TRACE(testing::Message() << (c.d3d9 ? "decode " : "lookup ") << c.opcode);
        // Stops the test on a mismatch, because an unexpected failure or success would make the
        // checks below read the wrong thing from row.
        ASSERT_EQ(hr, c.hr);
        if (hr != S_OK) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        EXPECT_EQ(row->dstCount, c.dst);
        EXPECT_EQ(row->isFlow, c.flow);
        EXPECT_EQ(row->srcCount, c.src);
    }
}

// Checks the table's layout and sample entries: where the second part begins, which opcode word a
// row stores, and which handlers fill rows that have no instruction or no work to do.
TEST(OpcodeTable, RowsHoldTheirOpcodeWordAndTheDefaultHandlers)
{
    const IlOpcodeInfo *t = scOpcodeTable();
    // The secondary part follows the primary part directly.
    EXPECT_EQ(&t[IL_PRIMARY_ROWS], [] {
        // Fetches the first row of the secondary part through the lookup, so its address can be
        // compared with the row just after the primary part. Code that indexes the whole table
        // with one running number relies on the two being adjacent.
        const IlOpcodeInfo *r = nullptr;
        scLookupOpcode(0x280, &r);
        return r;
    }());
    // A row's stored word is not always the number that finds it. Rows 113 and 127 hold 0xBA,
    // which is 186, the row of the SM4 nop (token number 58 plus 128). The table's last two rows,
    // found by 0x2A4 and 0x2A5, hold 0x2A6 and 0x2A7, the same words as rows 241 and 242.
    const struct {
        ULONG index, opcode;
    } words[] = {{1, 1},
                 {49, 0},
                 {63, 0},
                 {97, 0},
                 {110, 0},
                 {113, 0xBA},
                 {127, 0xBA},
                 {128, 128},
                 {240, 0x14B},
                 {241, 0x2A6},
                 {242, 0x2A7},
                 {IL_PRIMARY_ROWS, 0x280},
                 {IL_OPCODE_ROWS - 2, 0x2A6},
                 {IL_OPCODE_ROWS - 1, 0x2A7}};
    for (const auto &w : words)
        EXPECT_EQ(t[w.index].opcode, w.opcode) << "row " << w.index;
    // Rows without an instruction and the matrix rows reject in the
    // operand-check column; rows that translate to nothing accept everything.
    for (ULONG op : {20u, 24u, 49u, 63u, 75u, 97u, 98u, 100u, 110u})
        EXPECT_EQ(t[op].operandCheck, ilHandlerFalse) << op;
    // All three handler columns must accept here, not just the operand check. The indices sample
    // the empty range from 113, the no-operation rows and the very end of the table.
    for (ULONG i : {0u, 113u, 186u, 232u, 240u, 242u, IL_OPCODE_ROWS - 1})
        EXPECT_TRUE(t[i].check == ilHandlerTrue && t[i].operandCheck == ilHandlerTrue &&
                    t[i].translate == ilHandlerTrue)
            << i;
    // Every Direct3D 9-level row has a decoder; 49-63 fail.
    for (ULONG op = 0; op <= 112; ++op)
        EXPECT_NE(t[op].decode, nullptr) << op;
    // The unused numbers have a decoder that fails instead of a null pointer, so the non-null loop
    // above holds for them too.
    EXPECT_EQ(t[50].decode, ilDecodeInvalid);
    // The float constant definition in row 81 and the definition in row 48 share one decoder.
    EXPECT_EQ(t[81].decode, ilDecodeD3D9Def);
    EXPECT_EQ(t[48].decode, ilDecodeD3D9Def);
    EXPECT_EQ(t[31].decode, ilDecodeD3D9Dcl);
    EXPECT_EQ(t[1].decode, ilDecodeD3D9Generic);
    EXPECT_EQ(t[25].decode, ilDecodeNone);
}

// Exercises the register-type checks by calling them directly on hand-made instructions. A check
// looks at the types of the destination and of as many sources as it covers, and skips an operand
// whose presence flag is clear.
TEST(OpcodeTable, GenericOperandChecks)
{
    // Marks the destination and sources 0 to 2 as present, so a case using it has no operand
    // skipped for being absent.
    constexpr ULONG kAll = IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1) | IL_OPF_SRC(2);
    struct Case {
        IlHandlerFn check;
        ULONG operandFlags;
        ULONG dstType, src0, src1, src2;
        // Zero for reject, one for accept. The comparison reduces both sides to true or false, so
        // a check may return any non-zero value to accept.
        int expected;
    };
    // Several cases come in pairs that differ in one thing. A colour output as source 2 passes the
    // two-source check, which does not reach that far, and fails the three-source one. A constant
    // destination fails under kAll but passes once the destination flag is gone. The sampling
    // check accepts IL_REG_ADDR as source 1 and refuses a temporary there.
    const Case cases[] = {
        {ilCheckOneSource, kAll, IL_REG_TEMP, IL_REG_CONST, 0, 0, 1},
        {ilCheckOneSource, kAll, IL_REG_CONST, IL_REG_TEMP, 0, 0, 0}, // writes a constant
        {ilCheckOneSource, kAll, IL_REG_LABEL, IL_REG_TEMP, 0, 0, 0},
        {ilCheckOneSource, kAll, IL_REG_CONST_FILE3, IL_REG_TEMP, 0, 0, 0},
        {ilCheckOneSource, kAll, IL_REG_TEMP, IL_REG_SAMPLER, 0, 0, 0}, // reads a sampler
        {ilCheckTwoSources, kAll, IL_REG_TEMP, IL_REG_TEMP, IL_REG_DEPTHOUT, 0, 0},
        {ilCheckTwoSources, kAll, IL_REG_TEMP, IL_REG_TEMP, IL_REG_INPUT, IL_REG_COLOROUT, 1},
        {ilCheckThreeSources, kAll, IL_REG_TEMP, IL_REG_TEMP, IL_REG_TEMP, IL_REG_COLOROUT, 0},
        {ilCheckThreeSources, kAll, IL_REG_ATTROUT, IL_REG_TEMP, IL_REG_TEMP, IL_REG_CONST, 1},
        // Records of absent operands are not looked at.
        {ilCheckOneSource, IL_OPF_SRC(0), IL_REG_CONST, IL_REG_TEMP, 0, 0, 1},
        {ilCheckOneSource, IL_OPF_DEST, IL_REG_TEMP, IL_REG_SAMPLER, 0, 0, 1},
        {ilCheckTwoSources, IL_OPF_DEST | IL_OPF_SRC(0), IL_REG_TEMP, IL_REG_TEMP, IL_REG_DEPTHOUT, 0, 1},
        {ilCheckThreeSources, IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1), IL_REG_TEMP, IL_REG_TEMP,
         IL_REG_TEMP, IL_REG_COLOROUT, 1},
        {ilCheckSample, kAll, IL_REG_TEMP, IL_REG_TEMP, IL_REG_ADDR, IL_REG_SAMPLER, 1},
        {ilCheckSample, kAll, IL_REG_TEMP, IL_REG_TEMP, IL_REG_TEMP, IL_REG_SAMPLER, 0}, // not a resource
    };
    for (const Case &c : cases) {
        // Value-initialised, so fields the case does not set are zero and nothing carries over
        // from the previous case.
        IlInstr in{};
        in.operandFlags = c.operandFlags;
        in.dst[0].type = c.dstType;
        in.src[0].type = c.src0;
        in.src[1].type = c.src1;
        in.src[2].type = c.src2;
        // The context and the last argument are null, so these checks must decide from the
        // instruction alone. One that starts to read the context would crash here and need a real
        // one, as the marking tests below pass.
        EXPECT_EQ(c.check(nullptr, &in, nullptr) != 0, c.expected != 0)
            << std::hex << c.operandFlags << std::dec << " " << c.dstType << " " << c.src0 << " " << c.src1
            << " " << c.src2;
    }
}

namespace
{
// A context of a vertex shader 3.0 or of a geometry shader.
ScContext shaderContext(ULONG kind)
{
    // Value-initialised, so fields other than the version and the shader flags are zero. That is
    // enough for handlers called outside a compile, but leaves them no work record.
    ScContext c{};
    // The shader kind goes in the high half and the model in the low half, major number in the
    // second byte: 0x300 is 3.0 and 0x400 is 4.0. Kinds other than geometry get 3.0, which also
    // serves the pixel shader in the last test.
    c.version = kind << 16 | (kind == SC_KIND_GEOMETRY ? 0x400 : 0x300);
    // The geometry kind is stated twice, in the version and in the flags, so a handler gets the
    // same answer from either.
    c.shaderFlags = kind == SC_KIND_GEOMETRY ? SC_SF_GEOMETRY : 0;
    return c;
}
} // namespace

// These handlers sit in the table's check column, but their work is to record in each source's
// usage word how the instruction uses it. The test calls them directly and compares all four
// sources, so a mark on the wrong source is noticed as well as a missing one.
TEST(OpcodeTable, CheckHandlersMarkSourceUsage)
{
    ScContext vs = shaderContext(SC_KIND_VERTEX);
    ScContext gs = shaderContext(SC_KIND_GEOMETRY);
    struct Case {
        IlHandlerFn check;
        ScContext *ctx;
        ULONG operandFlags;
        ULONG usage[4]; // expected usage of sources 0-3, all starting at 0x100
    };
    // The starting value shows whether a handler adds bits or replaces the word. Added bits keep
    // 0x100, as in 0x100 | 0x3E = 0x13E; a replaced word loses it.
    const ULONG o = 0x100;
    // The mad handler replaces source 2 with 0x10, and the gradient handler replaces source 3 with
    // 0x20000 while adding to source 2. The scalar mark depends on the shader: 0x20000 for the
    // vertex context, 0x40000 for the geometry one. The sincos handler follows the operand flags,
    // so with source 0 alone the other two stay at 0x100.
    const Case cases[] = {
        {ilMarkMadSources, &vs, 0, {o, o, 0x10, o}},
        {ilMarkDp2AddSources, &vs, 0, {o, o, o | 0x3E, o}},
        {ilMarkScalarSource, &vs, 0, {o | 0x20000, o, o, o}},
        {ilMarkScalarSource, &gs, 0, {o | 0x40000, o, o, o}},
        {ilMarkLoopSource, &vs, 0, {o, o | 0x20000, o, o}},
        {ilMarkPowSource, &vs, 0, {o, o | 0x4, o, o}},
        {ilMarkSgnSource, &vs, 0, {o, o, o | 0x8, o}},
        {ilMarkSinCosSources, &vs, IL_OPF_SRC(0), {o | 0x20000, o, o, o}},
        {ilMarkSinCosSources,
         &vs,
         IL_OPF_SRC(0) | IL_OPF_SRC(1) | IL_OPF_SRC(2),
         {o | 0x20000, o | 0x20000, o | 0x8, o}},
        {ilMarkConditionSource, &vs, 0, {o | 0x2, o, o, o}},
        {ilMarkSelectSource, &vs, 0, {o | 0x60000, o, o, o}},
        {ilMarkBemSource, &vs, 0, {o, o | 0x60000, o, o}},
        {ilMarkGradientSources, &vs, 0, {o, o, o | 0x20008, 0x20000}},
    };
    // Counts by index because the cases have no names; the failure message gives the case number
    // and the source instead.
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        const Case &c = cases[k];
        IlInstr in{};
        in.operandFlags = c.operandFlags;
        // Gives all sources the starting value, including those whose operand flag is clear, so a
        // mark on an absent source would show.
        for (IlSource &s : in.src)
            s.usage = o;
        // Marking must also return 1, since the check column's result decides whether the
        // instruction is accepted.
        EXPECT_EQ(c.check(c.ctx, &in, nullptr), 1);
        for (ULONG i = 0; i < 4; ++i)
            EXPECT_EQ(in.src[i].usage, c.usage[i]) << "case " << k << " source " << i;
    }
}

// Checks the decode column for SM4 and the private opcodes: first a list of rows whose exact
// decoder matters, then that no row from the SM4 base up lacks one.
TEST(OpcodeTable, EverySm4AndPrivateRowHasItsDecoder)
{
    // SM4 rows lie at 128 plus the Direct3D 10 token number, so add, token 0, is 128 and udiv,
    // token 78, is 206. Declarations with the same operand layout share a decoder, such as 220
    // with 221 and 222 with 232.
    const struct {
        ULONG opcode;
        IlDecodeFn decode;
    } named[] = {
        {128, ilDecodeSM4Generic},
        {181, ilDecodeSM4Generic}, // CUSTOMDATA reads no operands
        {189, ilDecodeSm4ReturnType},
        {206, ilDecodeSm4Udiv},
        {209, ilDecodeSm4Umul},
        {216, ilDecodeSm4DclResource},
        {217, ilDecodeSm4DclConstantBuffer},
        {218, ilDecodeSm4Dcl},
        {219, ilDecodeSm4DclIndexRange},
        {220, ilDecodeSm4DclPrimitive},
        {221, ilDecodeSm4DclPrimitive},
        {222, ilDecodeSm4DclCount},
        {223, ilDecodeSm4Dcl},
        {224, ilDecodeSm4DclSystemValue},
        {225, ilDecodeSm4DclSystemValue},
        {226, ilDecodeSm4Dcl},
        {227, ilDecodeSm4DclSystemValue},
        {228, ilDecodeSm4DclSystemValue},
        {229, ilDecodeSm4Dcl},
        {230, ilDecodeSm4DclSystemValue},
        {231, ilDecodeSm4DclSystemValue},
        {232, ilDecodeSm4DclCount},
        {233, ilDecodeSm4DclIndexableTemp},
        {234, ilDecodeSM4Generic},
        {239, ilDecodeSm4ReturnType},
        {242, ilDecodeSM4Generic},
        {0x280, ilDecodeSM4Generic},
        {0x2A5, ilDecodeSM4Generic},
    };
    // Goes through the lookup rather than indexing the table, because 0x280 and 0x2A5 are opcodes
    // and not row numbers.
    for (const auto &n : named) {
        const IlOpcodeInfo *row = nullptr;
        ASSERT_EQ(scLookupOpcode(n.opcode, &row), S_OK);
        EXPECT_EQ(row->decode, n.decode) << n.opcode;
    }
    const IlOpcodeInfo *t = scOpcodeTable();
    // Here i is a row number, so one loop runs through the rest of the primary part and straight
    // on into the secondary part.
    for (ULONG i = IL_OP_SM4_BASE; i < IL_OPCODE_ROWS; ++i)
        EXPECT_NE(t[i].decode, nullptr) << "row " << i;
    for (ULONG i = 113; i < IL_OP_SM4_BASE; ++i)
        EXPECT_EQ(t[i].decode, nullptr) << "row " << i; // no token produces them
    EXPECT_EQ(t[1].decode, ilDecodeD3D9Generic);
}

TEST(OpcodeTable, TheArenaWalkReadsTheOperandsTheParsersRead)
{
    // The estimate walks the stream before it is parsed: each Direct3D
    // 9-level row must name the destinations and sources the parser reads,
    // and each SM4 and private row whether a destination follows the opcode.
    const IlOpcodeInfo *t = scOpcodeTable();
    // Opcode and row number are the same in this range, so op serves both the estimate and the
    // table. The counts must match exactly; a changed operand count in one table has to be made in
    // the other too.
    for (ULONG op = 0; op <= IL_OP_INTERNAL_LAST; ++op) {
        const ScSizeEstimate *r = scSizeEstimateRow(op);
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(r, nullptr) << op;
        EXPECT_EQ(r->destinations, t[op].dstCount) << op;
        EXPECT_EQ(r->sources, t[op].srcCount) << op;
    }
    // Here op is a row number. The loop ends before the table's last two rows, those of 0x2A4 and
    // 0x2A5, so they are not compared with the estimate.
    for (ULONG op = IL_OP_SM4_BASE; op < IL_PRIMARY_ROWS + IL_SECONDARY_ROWS - 2; ++op) {
        // Turns a row number back into the opcode that both lookups take. The first secondary row
        // becomes 0x280, the next 0x281, and primary rows keep their number. It is the inverse of
        // the mapping in the design test.
        const ULONG il = op < IL_PRIMARY_ROWS ? op : op - IL_PRIMARY_ROWS + IL_SECONDARY_FIRST;
        const IlOpcodeInfo *row = nullptr;
        ASSERT_EQ(scLookupOpcode(il, &row), S_OK) << il;
        const ScSizeEstimate *r = scSizeEstimateRow(il);
        ASSERT_NE(r, nullptr) << il;
        // Compares presence, not number: imul has two destinations in the table, and any non-zero
        // value in the estimate agrees with it.
        EXPECT_EQ(r->destinations != 0, row->dstCount != 0) << il;
    }
}

namespace
{

// Every row as the design gives it: counts, and the class of each handler
// (accept, reject or a named handler).
constexpr IlHandlerFn A = ilHandlerTrue;
constexpr IlHandlerFn R = ilHandlerFalse;
// The digit is the number of sources the check covers, which keeps a row of the table below on one
// line.
constexpr IlHandlerFn C1 = ilCheckOneSource;
constexpr IlHandlerFn C2 = ilCheckTwoSources;
constexpr IlHandlerFn C3 = ilCheckThreeSources;
constexpr IlHandlerFn CS = ilCheckSample;

// One expectation for a run of opcodes that share all their columns. first and last are both
// included, and a single opcode gives the same number twice.
struct DesignRow {
    // first and last are opcodes, not row numbers, so the private ones are written from 0x280.
    // flow is 1 for control-flow instructions, such as call, loop, if and ret.
    ULONG first, last, dst, flow, src;
    // Three handler columns in the table's order: the first marks or prepares sources or tests
    // their signedness, the second tests the operands, and the third translates the instruction.
    IlHandlerFn check, operandCheck, translate;
};

// The ranges must cover each table row exactly once, or the test below fails on the count. A new
// or changed opcode therefore needs its line here as well as in the table, and splitting a range
// means adjusting its neighbours. Opcodes 243 to 0x27F have no row and must stay out. The handler
// columns are spelled out and do not follow from the counts: rows 98 to 100 list a destination and
// three sources, yet reject.
const DesignRow kDesign[] = {
    {0, 0, 0, 0, 0, A, A, A},
    {1, 1, 1, 0, 1, A, C1, iselTranslateMov},
    {2, 2, 1, 0, 2, A, C2, iselTranslateAdd},
    {3, 3, 1, 0, 2, A, C2, iselTranslateSub},
    {4, 4, 1, 0, 3, ilMarkMadSources, C3, iselSplitByComponent},
    {5, 5, 1, 0, 2, A, C2, iselTranslateMul},
    {6, 6, 1, 0, 1, A, C1, iselTranslateRcp},
    {7, 7, 1, 0, 1, A, C1, iselTranslateRsq},
    {8, 8, 1, 0, 2, A, C2, iselTranslateDp3},
    {9, 9, 1, 0, 2, A, C2, iselTranslateDp4},
    {10, 10, 1, 0, 2, A, C2, iselTranslateMin},
    {11, 11, 1, 0, 2, A, C2, iselTranslateMax},
    {12, 12, 1, 0, 2, A, C2, iselTranslateSlt},
    {13, 13, 1, 0, 2, A, C2, iselTranslateSge},
    {14, 14, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateExp},
    {15, 15, 1, 0, 1, A, C1, iselTranslateLog},
    {16, 16, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateLit},
    {17, 17, 1, 0, 2, A, C2, iselTranslateDst},
    {18, 18, 1, 0, 3, ilPrepLrpSources, C3, iselTranslateLrp},
    {19, 19, 1, 0, 1, A, C1, iselTranslateFrc},
    {20, 24, 1, 0, 2, A, R, R},
    {25, 25, 0, 1, 1, A, ilCheckLabel, iselTranslateCall},
    {26, 26, 0, 1, 1, A, ilCheckLabel, iselTranslateCallnz},
    {27, 27, 0, 1, 2, ilMarkLoopSource, ilCheckLoop, iselTranslateLoop},
    {28, 28, 0, 1, 0, A, A, iselTranslateRet},
    {29, 29, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateEndloop},
    {30, 30, 0, 1, 1, A, ilCheckLabel, iselTranslateLabel},
    {31, 31, 0, 0, 0, A, A, iselTranslateDcl},
    {32, 32, 1, 0, 2, ilMarkPowSource, C2, iselTranslatePow},
    {33, 33, 1, 0, 2, A, C2, iselTranslateCrs},
    {34, 34, 1, 0, 2, ilMarkSgnSource, ilCheckSgnOperands, iselTranslateSgn},
    {35, 35, 1, 0, 1, A, C1, iselTranslateAbs},
    {36, 36, 1, 0, 1, ilPrepNrmSource, C1, iselTranslateNrm},
    {37, 37, 1, 0, 3, ilMarkSinCosSources, ilCheckSinCosOperands, iselTranslateSinCos},
    {38, 38, 0, 1, 1, ilMarkConditionSource, ilCheckRep, iselTranslateRep},
    {39, 39, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateEndrep},
    {40, 40, 0, 1, 1, ilMarkConditionSource, ilCheckIfBool, iselTranslateIfBool},
    {41, 41, 0, 1, 2, ilMarkIfSources, ilCheckIfDepth, iselTranslateIfc},
    {42, 42, 0, 1, 0, A, ilCheckElse, iselTranslateElse},
    {43, 43, 0, 1, 0, A, A, iselTranslateEndif},
    {44, 44, 0, 1, 0, A, A, iselTranslateBreak},
    {45, 45, 0, 1, 2, A, A, iselTranslateBreakc},
    {46, 46, 1, 0, 1, A, C1, iselTranslateMova},
    {47, 47, 0, 0, 0, A, ilCheckConstantDefinition, iselTranslateDefIntBool},
    {48, 48, 0, 0, 0, A, ilCheckConstantDefinition, iselTranslateDefIntBool},
    {49, 63, 0, 0, 0, A, R, R},
    {64, 64, 1, 0, 1, A, ilCheckTexCoord, iselTexCoordHandler},
    {65, 65, 1, 0, 0, A, ilCheckTexKill, iselTexKillHandler},
    {66, 66, 1, 0, 1, A, ilCheckTex, iselTexHandler},
    {67, 67, 1, 0, 1, A, ilCheckTexAddr, iselTexBemHandler},
    {68, 68, 1, 0, 1, A, ilCheckTexAddr, iselTexBemlHandler},
    {69, 69, 1, 0, 1, A, ilCheckTexAddr, iselTexReg2ArHandler},
    {70, 70, 1, 0, 1, A, ilCheckTexAddr, iselTexReg2GbHandler},
    {71, 71, 1, 0, 1, A, ilCheckTexAddr, iselTexPadHandler},
    {72, 72, 1, 0, 1, A, ilCheckTexAddr, iselTexM3x2TexHandler},
    {73, 73, 1, 0, 1, A, ilCheckTexAddr, iselTexPadHandler},
    {74, 74, 1, 0, 1, A, ilCheckTexAddr, iselTexM3x3TexHandler},
    {75, 75, 0, 0, 0, A, R, R},
    {76, 76, 1, 0, 2, A, ilCheckTexM3x3Spec, iselTexM3x3SpecHandler},
    {77, 77, 1, 0, 1, A, ilCheckTexAddr, iselTexM3x3VSpecHandler},
    {78, 78, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateExpp},
    {79, 79, 1, 0, 1, A, C1, iselTranslateLogp},
    {80, 80, 1, 0, 3, ilMarkSelectSource, C3, iselTranslateCnd},
    {81, 81, 0, 0, 0, A, ilCheckConstantDefinition, iselTranslateDef},
    {82, 82, 1, 0, 1, A, ilCheckTexAddr12, iselTexReg2RgbHandler},
    {83, 83, 1, 0, 1, A, ilCheckTexAddr12, iselTexDp3TexHandler},
    {84, 84, 1, 0, 1, A, ilCheckTexAddr13, iselTexM3x2DepthHandler},
    {85, 85, 1, 0, 1, A, ilCheckTexAddr12, iselTexDp3Handler},
    {86, 86, 1, 0, 1, A, ilCheckTexAddr12, iselTexM3x3Handler},
    {87, 87, 1, 0, 0, A, ilCheckTexDepth, iselTexDepthHandler},
    {88, 88, 1, 0, 3, ilMarkSelectSource, C3, iselTranslateCmp},
    {89, 89, 1, 0, 2, ilMarkBemSource, C2, iselTranslateBem},
    {90, 90, 1, 0, 3, ilMarkDp2AddSources, C3, iselTranslateDp2Add},
    {91, 91, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDsx},
    {92, 92, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDsy},
    {93, 93, 1, 0, 4, ilMarkGradientSources, ilCheckTexldd, iselTexlddHandler},
    {94, 94, 1, 0, 2, A, C2, iselTranslateSetp},
    {95, 95, 1, 0, 2, A, ilCheckTexldl, iselTexldlHandler},
    {96, 96, 0, 1, 1, A, A, iselTranslateBreakp},
    {97, 97, 0, 0, 0, A, R, R},
    {98, 100, 1, 0, 3, A, R, R},
    {101, 101, 1, 0, 1, A, C1, iselTranslateFloorToInt},
    {102, 102, 1, 0, 2, A, A, iselTranslateHomogeneousDot},
    {103, 103, 1, 0, 1, A, C1, iselTranslateFloorByFraction},
    {104, 104, 0, 0, 0, ilMarkGradientSources, C1, iselTranslateExtendedSwizzle},
    {105, 105, 1, 0, 1, A, C1, iselTranslateSin},
    {106, 106, 1, 0, 1, A, C1, iselTranslateCos},
    {107, 107, 1, 0, 1, A, C2, iselTranslateSetLess},
    {108, 108, 1, 0, 4, A, CS, iselSampleCHandler},
    {109, 109, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateLitGe},
    {110, 110, 0, 0, 0, A, R, R},
    {111, 111, 1, 0, 2, A, C2, iselTranslateAnd},
    {112, 112, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateContinue},
    {113, 127, 0, 0, 0, A, A, A},
    {128, 128, 1, 0, 2, A, C2, iselTranslateAdd},
    {129, 129, 1, 0, 2, A, C2, iselTranslateAnd},
    {130, 130, 0, 1, 0, A, A, iselTranslateBreak},
    {131, 131, 0, 1, 1, A, A, iselTranslateBreakc},
    {132, 132, 0, 1, 1, A, ilCheckLabel, iselTranslateCall},
    {133, 133, 0, 1, 2, A, ilCheckCallc, iselTranslateCallc},
    {134, 134, 0, 1, 1, A, A, iselTranslateCase},
    {135, 135, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateContinue},
    {136, 136, 0, 1, 1, A, A, iselTranslateContinuec},
    {137, 137, 0, 0, 0, A, A, iselTranslateCut},
    {138, 138, 0, 1, 0, A, A, iselTranslateDefault},
    {139, 139, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDerivRtx},
    {140, 140, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDerivRty},
    {141, 141, 0, 0, 1, A, A, iselDiscardHandler},
    {142, 142, 1, 0, 2, A, C2, iselTranslateDiv},
    {143, 143, 1, 0, 2, A, C2, iselTranslateDp2},
    {144, 144, 1, 0, 2, A, C2, iselTranslateDp3},
    {145, 145, 1, 0, 2, A, C2, iselTranslateDp4},
    {146, 146, 0, 1, 0, A, ilCheckElse, iselTranslateElse},
    {147, 147, 0, 0, 0, A, A, iselTranslateEmit},
    {148, 148, 0, 0, 0, A, A, iselTranslateEmitThenCut},
    {149, 149, 0, 1, 0, A, A, iselTranslateEndif},
    {150, 150, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateEndloopSm4},
    {151, 151, 0, 1, 0, A, A, iselTranslateEndswitch},
    {152, 152, 1, 0, 2, A, C2, iselTranslateEq},
    {153, 153, 1, 0, 1, A, C1, iselTranslateExpSm4},
    {154, 154, 1, 0, 1, A, C1, iselTranslateFrc},
    {155, 155, 1, 0, 1, A, C1, iselTranslateFtoi},
    {156, 156, 1, 0, 1, A, C1, iselTranslateFtou},
    {157, 157, 1, 0, 2, A, C2, iselTranslateGe},
    {158, 158, 1, 0, 2, ilCheckSignedAddMinMax, C2, iselTranslateIadd},
    {159, 159, 0, 1, 1, ilMarkIfSources, ilCheckIfDepth, iselTranslateIfSm4},
    {160, 160, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateEq},
    {161, 161, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateGe},
    {162, 162, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateLt},
    {163, 163, 1, 0, 3, ilCheckImad, C3, iselTranslateImad},
    {164, 164, 1, 0, 2, ilCheckSignedAddMinMax, C2, iselTranslateImax},
    {165, 165, 1, 0, 2, ilCheckSignedAddMinMax, C2, iselTranslateImin},
    {166, 166, 2, 0, 2, ilCheckTwoSigned, ilCheckTwoDests, iselTranslateImul},
    {167, 167, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateNe},
    {168, 168, 1, 0, 1, ilCheckOneSigned, C1, iselTranslateIneg},
    {169, 169, 1, 0, 2, ilCheckShiftSigned, C2, iselTranslateIshl},
    {170, 170, 1, 0, 2, ilCheckShiftSigned, C2, iselTranslateIshr},
    {171, 171, 1, 0, 1, ilCheckOneSigned, C1, iselTranslateItof},
    {172, 172, 0, 1, 1, A, ilCheckLabel, iselTranslateLabel},
    {173, 173, 1, 0, 2, A, ilCheckLoad, iselLdHandler},
    {174, 174, 1, 0, 3, A, ilCheckLoad, iselLdMsHandler},
    {175, 175, 1, 0, 1, A, C1, iselTranslateLogSm4},
    {176, 176, 0, 1, 0, A, ilCheckLoopSm4, iselTranslateLoopSm4},
    {177, 177, 1, 0, 2, A, C2, iselTranslateLt},
    {178, 178, 1, 0, 3, A, C3, iselSplitByComponent},
    {179, 179, 1, 0, 2, A, C2, iselTranslateMin},
    {180, 180, 1, 0, 2, A, C2, iselTranslateMax},
    {181, 181, 0, 0, 0, A, ilCheckCustomData, iselTranslateCustomData},
    {182, 182, 1, 0, 1, A, C1, iselTranslateMov},
    {183, 183, 1, 0, 3, ilMarkSelectSource, C3, iselTranslateMovc},
    {184, 184, 1, 0, 2, A, C2, iselTranslateMul},
    {185, 185, 1, 0, 2, A, C2, iselTranslateNe},
    {186, 186, 0, 0, 0, A, A, A},
    {187, 187, 1, 0, 1, ilCheckNot, C1, iselTranslateNot},
    {188, 188, 1, 0, 2, A, C2, iselTranslateOr},
    {189, 189, 1, 0, 2, A, ilCheckLoad, iselResInfoHandler},
    {190, 190, 0, 1, 0, A, A, iselTranslateRet},
    {191, 191, 0, 1, 1, A, A, iselTranslateRetc},
    {192, 192, 1, 0, 1, A, C1, iselTranslateRoundNe},
    {193, 193, 1, 0, 1, A, C1, iselTranslateRoundNi},
    {194, 194, 1, 0, 1, A, C1, iselTranslateRoundPi},
    {195, 195, 1, 0, 1, A, C1, iselTranslateRoundZ},
    {196, 196, 1, 0, 1, A, C1, iselTranslateRsqSm4},
    {197, 197, 1, 0, 3, A, CS, iselSampleHandler},
    {198, 198, 1, 0, 4, A, CS, iselSampleCHandler},
    {199, 199, 1, 0, 4, A, CS, iselSampleCLzHandler},
    {200, 200, 1, 0, 4, A, CS, iselSampleLHandler},
    {201, 201, 1, 0, 5, A, CS, iselSampleDHandler},
    {202, 202, 1, 0, 4, A, CS, iselSampleBHandler},
    {203, 203, 1, 0, 1, A, C2, iselTranslateSqrt},
    {204, 204, 0, 1, 1, A, ilCheckSwitch, iselTranslateSwitch},
    {205, 205, 2, 0, 1, A, ilCheckSinCosSm4, iselTranslateSinCosSm4},
    {206, 206, 2, 0, 2, ilCheckTwoUnsigned, ilCheckTwoDests, iselTranslateUdiv},
    {207, 207, 1, 0, 2, ilCheckTwoUnsigned, C2, iselTranslateLt},
    {208, 208, 1, 0, 2, ilCheckTwoUnsigned, C2, iselTranslateGe},
    {209, 209, 2, 0, 2, ilCheckTwoUnsigned, ilCheckTwoDests, iselTranslateUmul},
    {210, 210, 1, 0, 3, ilCheckTwoUnsigned, C3, iselTranslateUmad},
    {211, 211, 1, 0, 2, ilCheckUnsignedMinMax, C2, iselTranslateUmax},
    {212, 212, 1, 0, 2, ilCheckUnsignedMinMax, C2, iselTranslateUmin},
    {213, 213, 1, 0, 2, ilCheckShiftUnsigned, C2, iselTranslateUshr},
    {214, 214, 1, 0, 1, ilCheckTwoUnsigned, C1, iselTranslateUtof},
    {215, 215, 1, 0, 2, A, C2, iselTranslateXor},
    {216, 216, 0, 0, 0, A, A, iselTranslateDclResource},
    {217, 217, 0, 0, 0, A, A, iselTranslateDclConstantBuffer},
    {218, 218, 0, 0, 0, A, A, iselTranslateDclSampler},
    {219, 219, 0, 0, 0, A, A, iselTranslateDclIndexRange},
    {220, 222, 0, 0, 0, A, A, iselTranslateDclGsWord},
    {223, 231, 0, 0, 0, A, A, iselTranslateDclIo},
    {232, 232, 0, 0, 0, A, A, A},
    {233, 233, 0, 0, 0, A, A, iselTranslateDclIndexableTemp},
    {234, 234, 0, 0, 0, A, A, iselTranslateDclIo},
    {235, 235, 0, 0, 0, A, A, A},
    {236, 236, 1, 0, 3, A, CS, iselLodHandler},
    {237, 237, 1, 0, 3, A, CS, iselGather4Handler},
    {238, 238, 1, 0, 2, A, ilCheckSampleQuery, iselSamplePosHandler},
    {239, 239, 1, 0, 1, A, ilCheckSampleQuery, iselSampleInfoHandler},
    {240, 242, 0, 0, 0, A, A, A},
    {0x280, 0x280, 2, 0, 1, A, A, A},
    {0x281, 0x281, 1, 0, 2, A, A, A},
    {0x282, 0x282, 1, 0, 2, ilMarkPowSource, C2, iselTranslatePow},
    {0x283, 0x283, 1, 0, 1, A, C1, iselTranslateExpE},
    {0x284, 0x284, 1, 0, 1, A, C1, iselTranslateLogE},
    {0x285, 0x285, 1, 0, 1, A, C1, iselTranslateSignOf},
    {0x286, 0x286, 1, 0, 2, A, C2, iselTranslateFlooredMod},
    {0x287, 0x287, 1, 0, 3, A, C3, iselTranslateLerpInternal},
    {0x288, 0x288, 1, 0, 2, A, C2, iselTranslateStep},
    {0x289, 0x289, 1, 0, 3, A, C3, iselTranslateSmoothStep},
    {0x28A, 0x28A, 1, 0, 2, A, C2, iselTranslateCrs},
    {0x28B, 0x28B, 1, 0, 1, A, C1, iselTranslateNormalise2},
    {0x28C, 0x28C, 1, 0, 1, A, C1, iselTranslateNormalise3},
    {0x28D, 0x28D, 1, 0, 1, A, C1, iselTranslateNormalise4},
    {0x28E, 0x28E, 1, 0, 1, A, C1, iselTranslateAny},
    {0x28F, 0x28F, 1, 0, 1, A, C1, iselTranslateAll},
    {0x290, 0x290, 1, 0, 1, A, A, A},
    {0x291, 0x291, 1, 0, 4, A, CS, iselSampleLCompareHandler},
    {0x292, 0x293, 1, 0, 5, A, CS, iselSampleDCompareHandler},
    {0x294, 0x294, 1, 0, 2, A, C2, iselTranslateDeal},
    {0x295, 0x295, 1, 0, 3, A, C3, iselTranslateShuffle},
    {0x296, 0x296, 1, 0, 3, A, C3, iselTranslatePack},
    {0x297, 0x297, 1, 0, 2, A, C2, iselTranslateUnpack},
    {0x298, 0x298, 1, 0, 2, A, A, A},
    {0x299, 0x299, 1, 0, 3, A, C2, iselTranslateSad},
    {0x29A, 0x29A, 1, 0, 3, A, A, A},
    {0x29B, 0x29B, 1, 0, 2, A, C2, iselTranslateAve},
    {0x29C, 0x29C, 1, 0, 2, A, C2, iselTranslateClamp},
    {0x29D, 0x29D, 1, 0, 2, A, C2, iselTranslateIclamp},
    {0x29E, 0x29F, 1, 0, 4, A, A, A},
    {0x2A0, 0x2A0, 1, 0, 0, A, A, A},
    {0x2A1, 0x2A1, 1, 0, 2, A, C2, iselTranslateNor},
    {0x2A2, 0x2A2, 1, 0, 1, A, C2, iselTranslateIsum},
    {0x2A3, 0x2A3, 1, 0, 4, ilCheckTwoSigned, ilCheckTwoDests, iselTranslateSignedMagnitudeDivide},
    {0x2A4, 0x2A5, 0, 0, 0, A, A, A},
};

} // namespace

// Compares the real table with kDesign column by column, and also proves that kDesign is complete,
// so a row added to the table without an expectation is reported too.
TEST(OpcodeTable, EveryRowHasTheCountsAndHandlersOfTheDesign)
{
    const IlOpcodeInfo *t = scOpcodeTable();
    // Counts how often each table row is named by the design; it is read after all ranges have
    // been walked.
    std::vector<int> seen(IL_OPCODE_ROWS, 0);
    for (const DesignRow &d : kDesign)
        for (ULONG op = d.first; op <= d.last; ++op) {
            // Opcode to row number: primary opcodes map to themselves, 0x280 becomes the first row
            // after the primary part, and 0x2A5 lies 37 rows further on, the last of the table.
            const ULONG i = op < IL_PRIMARY_ROWS ? op : op - IL_SECONDARY_FIRST + IL_PRIMARY_ROWS;
            // Must come before the two index uses below. The subtraction is unsigned, so an opcode
            // just past the primary part would wrap to a huge row number, and this assertion stops
            // it from reading outside the table.
            ASSERT_LT(i, IL_OPCODE_ROWS) << op;
            ++seen[i];
            // Prints the opcode in decimal, so a failure at 0x280 appears as opcode 640.
            SCOPED_TRACE(testing::Message() << "opcode " << op);
            EXPECT_EQ(t[i].dstCount, d.dst);
            EXPECT_EQ(t[i].isFlow, d.flow);
            EXPECT_EQ(t[i].srcCount, d.src);
            EXPECT_EQ(t[i].check, d.check);
            EXPECT_EQ(t[i].operandCheck, d.operandCheck);
            EXPECT_EQ(t[i].translate, d.translate);
        }
    // A count of 0 means the design forgot the row, and 2 means that two ranges overlap.
    for (ULONG i = 0; i < IL_OPCODE_ROWS; ++i)
        EXPECT_EQ(seen[i], 1) << "row " << i;
}

// Each instruction has a pure function that names the source to move and a handler that acts on
// it. Testing the choice separately covers the cases where the move itself needs a running
// compile.
TEST(OpcodeTable, LrpAndNrmMoveTheConstantSourcesTheyMust)
{
    ScContext vs = shaderContext(SC_KIND_VERTEX);
    ScContext gs = shaderContext(SC_KIND_GEOMETRY);
    // Builds a source with just a type and, if asked, the relative-addressing flag. That flag is
    // what makes rel differ from c, though both have the constant register type.
    auto source = [](ULONG type, bool relative = false) {
        IlSource s{};
        s.type = type;
        s.flags = relative ? IL_SRC_RELATIVE : 0;
        return s;
    };
    // Three register types count as constants in the cases: float constants, integer constants and
    // constant buffers. Mixing cb and i in one case shows that the types need not match.
    const IlSource t = source(IL_REG_TEMP), c = source(IL_REG_CONST), i = source(IL_REG_CONSTINT),
                   cb = source(IL_REG_CONSTANT_BUFFER), rel = source(IL_REG_CONST, true);
    struct Case {
        const char *what;
        IlSource s0, s1, s2;
        // Index of the source to move, or -1 for none; signed for that reason.
        LONG moved;
    } cases[] = {
        {"constant sources 1 and 2: source 2", t, c, c, 2},
        {"all three constant: source 2", c, c, c, 2},
        {"constant sources 0 and 2: source 0", cb, t, i, 0},
        {"constant sources 0 and 1 only: none", c, c, t, -1},
        {"a relative constant is none", rel, t, c, -1},
        {"source 1 relative: source 0", c, rel, c, 0},
        {"no constants", t, t, t, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        IlInstr lrp{};
        lrp.src[0] = k.s0;
        lrp.src[1] = k.s1;
        lrp.src[2] = k.s2;
        // Preset with several bits, so the comparison after the call shows that the handler
        // replaces the word and does not add to it.
        lrp.src[2].usage = 0x3F;
        EXPECT_EQ(ilLrpSourceToMove(&lrp), k.moved);
        // Source 2 may keep a negate modifier; a needed move cannot be made
        // outside a compile (no work record), and the handler says so.
        EXPECT_EQ(ilPrepLrpSources(&vs, &lrp, nullptr), k.moved < 0 ? 1 : 0);
        // The usage is expected in all cases, including those where the handler returned 0, so it
        // must be set even when the move fails.
        EXPECT_EQ(lrp.src[2].usage, IL_USE_NEG_OK);
    }
    IlInstr nrm{};
    nrm.src[0] = c;
    // Only the choice is tested for a constant source in a vertex shader. The handler is called
    // just where nothing has to move, since a move needs the work record that this context lacks.
    EXPECT_EQ(ilNrmSourceToMove(&vs, &nrm), 0);
    EXPECT_EQ(ilNrmSourceToMove(&gs, &nrm), -1) << "geometry shaders are left alone";
    // With nothing to move, the handler accepts although the source is a constant.
    EXPECT_EQ(ilPrepNrmSource(&gs, &nrm, nullptr), 1);
    // As with lrp, a relatively addressed constant does not count as one to move, even in the
    // vertex shader.
    nrm.src[0] = rel;
    EXPECT_EQ(ilNrmSourceToMove(&vs, &nrm), -1);
    nrm.src[0] = t;
    EXPECT_EQ(ilNrmSourceToMove(&vs, &nrm), -1);
    EXPECT_EQ(ilPrepNrmSource(&vs, &nrm, nullptr), 1);
}

// SGN's scratch sources must be temporaries; the one-source test still applies.
TEST(OpcodeTable, SgnTakesOnlyTemporariesAsItsScratchRegisters)
{
    ScContext vs = shaderContext(SC_KIND_VERTEX);
    struct Case {
        ULONG scratch1, scratch2, dst;
        int accepted;
    };
    // The first case is the accepted base, and each of the others changes one register. The last
    // fails through its constant destination although both scratch registers are temporaries,
    // which shows that the ordinary test still runs.
    const Case cases[] = {{IL_REG_TEMP, IL_REG_TEMP, IL_REG_TEMP, 1},
                          {IL_REG_CONST, IL_REG_TEMP, IL_REG_TEMP, 0},
                          {IL_REG_TEMP, IL_REG_INPUT, IL_REG_TEMP, 0},
                          {IL_REG_TEMP, IL_REG_TEMP, IL_REG_CONST, 0}};
    for (const Case &k : cases) {
        IlInstr in{};
        // All operands are marked present so that none is skipped. Source 0 keeps type 0 from the
        // initialisation, which the accepted first case shows to be allowed.
        in.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1) | IL_OPF_SRC(2);
        in.dst[0].type = k.dst;
        in.src[1].type = k.scratch1;
        in.src[2].type = k.scratch2;
        // The result is compared directly with 0 or 1, so unlike in the generic checks another
        // non-zero value would fail here.
        EXPECT_EQ(ilCheckSgnOperands(&vs, &in, nullptr), k.accepted)
            << k.scratch1 << " " << k.scratch2 << " " << k.dst;
    }
}

// The derivatives ask legalisation to apply source 0's negation or absolute value first.
TEST(OpcodeTable, DerivativesHaveTheirSourceModifierAppliedFirst)
{
    ScContext ps = shaderContext(SC_KIND_PIXEL);
    IlInstr in{};
    // A bit set beforehand shows that the handler adds to the usage word and keeps what is there.
    in.src[0].usage = 0x1u;
    EXPECT_EQ(ilMarkDerivativeSource(&ps, &in, nullptr), 1);
    // The handler's own part is 0x380000, three neighbouring bits (0x80000, 0x100000 and
    // 0x200000), and the final 1 is the bit set above.
    EXPECT_EQ(in.src[0].usage, 0x380001u);
}
