// The opcode table's lookups, rows and check handlers.
#include "compiler/frontend/opcode_table.h"

#include "compiler/core/pool.h"

#include <gtest/gtest.h>

TEST(OpcodeTable, LookupsCoverTheirRangesAndRefuseTheRest)
{
    struct Case {
        bool d3d9;
        ULONG opcode;
        HRESULT hr;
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
        const IlOpcodeInfo *row = reinterpret_cast<const IlOpcodeInfo *>(1);
        HRESULT hr = c.d3d9 ? scDecodeOpcode(c.opcode, &row) : scLookupOpcode(c.opcode, &row);
        SCOPED_TRACE(testing::Message() << (c.d3d9 ? "decode " : "lookup ") << c.opcode);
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

TEST(OpcodeTable, RowsHoldTheirOpcodeWordAndTheDefaultHandlers)
{
    const IlOpcodeInfo *t = scOpcodeTable();
    // The secondary part follows the primary part directly.
    EXPECT_EQ(&t[IL_PRIMARY_ROWS], [] {
        const IlOpcodeInfo *r = nullptr;
        scLookupOpcode(0x280, &r);
        return r;
    }());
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
    for (ULONG i : {0u, 113u, 186u, 232u, 240u, 242u, IL_OPCODE_ROWS - 1})
        EXPECT_TRUE(t[i].check == ilHandlerTrue && t[i].operandCheck == ilHandlerTrue &&
                    t[i].translate == ilHandlerTrue)
            << i;
    // Every Direct3D 9-level row has a decoder; 49-63 fail.
    for (ULONG op = 0; op <= 112; ++op)
        EXPECT_NE(t[op].decode, nullptr) << op;
    EXPECT_EQ(t[50].decode, ilDecodeInvalid);
    EXPECT_EQ(t[81].decode, ilDecodeD3D9Def);
    EXPECT_EQ(t[48].decode, ilDecodeD3D9Def);
    EXPECT_EQ(t[31].decode, ilDecodeD3D9Dcl);
    EXPECT_EQ(t[1].decode, ilDecodeD3D9Generic);
    EXPECT_EQ(t[25].decode, ilDecodeNone);
}

TEST(OpcodeTable, GenericOperandChecks)
{
    struct Case {
        IlHandlerFn check;
        ULONG dstType, src0, src1, src2;
        int expected;
    };
    const Case cases[] = {
        {ilCheckOneSource, IL_REG_TEMP, IL_REG_CONST, 0, 0, 1},
        {ilCheckOneSource, IL_REG_CONST, IL_REG_TEMP, 0, 0, 0}, // writes a constant
        {ilCheckOneSource, IL_REG_LABEL, IL_REG_TEMP, 0, 0, 0},
        {ilCheckOneSource, IL_REG_CONST_FILE3, IL_REG_TEMP, 0, 0, 0},
        {ilCheckOneSource, IL_REG_TEMP, IL_REG_SAMPLER, 0, 0, 0}, // reads a sampler
        {ilCheckTwoSources, IL_REG_TEMP, IL_REG_TEMP, IL_REG_DEPTHOUT, 0, 0},
        {ilCheckTwoSources, IL_REG_TEMP, IL_REG_TEMP, IL_REG_INPUT, IL_REG_COLOROUT, 1},
        {ilCheckThreeSources, IL_REG_TEMP, IL_REG_TEMP, IL_REG_TEMP, IL_REG_COLOROUT, 0},
        {ilCheckThreeSources, IL_REG_ATTROUT, IL_REG_TEMP, IL_REG_TEMP, IL_REG_CONST, 1},
        {ilCheckSample, IL_REG_TEMP, IL_REG_TEMP, IL_REG_ADDR, IL_REG_SAMPLER, 1},
        {ilCheckSample, IL_REG_TEMP, IL_REG_TEMP, IL_REG_TEMP, IL_REG_SAMPLER, 0}, // not a resource
    };
    for (const Case &c : cases) {
        IlInstr in{};
        in.dst[0].type = c.dstType;
        in.src[0].type = c.src0;
        in.src[1].type = c.src1;
        in.src[2].type = c.src2;
        EXPECT_EQ(c.check(nullptr, &in, nullptr) != 0, c.expected != 0)
            << c.dstType << " " << c.src0 << " " << c.src1 << " " << c.src2;
    }
}

TEST(OpcodeTable, CheckHandlersMarkSourceUsage)
{
    ScContext vs{};
    vs.version = SC_KIND_VERTEX << 16 | 0x300;
    ScContext gs{};
    gs.version = SC_KIND_GEOMETRY << 16 | 0x400;
    gs.shaderFlags = SC_SF_GEOMETRY;
    struct Case {
        IlHandlerFn check;
        ScContext *ctx;
        ULONG operandFlags;
        ULONG usage[4]; // expected usage of sources 0-3, all starting at 0x100
    };
    const ULONG o = 0x100;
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
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        const Case &c = cases[k];
        IlInstr in{};
        in.operandFlags = c.operandFlags;
        for (IlSource &s : in.src)
            s.usage = o;
        EXPECT_EQ(c.check(c.ctx, &in, nullptr), 1);
        for (ULONG i = 0; i < 4; ++i)
            EXPECT_EQ(in.src[i].usage, c.usage[i]) << "case " << k << " source " << i;
    }
}

TEST(OpcodeTable, EverySm4AndPrivateRowHasItsDecoder)
{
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
    for (const auto &n : named) {
        const IlOpcodeInfo *row = nullptr;
        ASSERT_EQ(scLookupOpcode(n.opcode, &row), S_OK);
        EXPECT_EQ(row->decode, n.decode) << n.opcode;
    }
    const IlOpcodeInfo *t = scOpcodeTable();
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
    for (ULONG op = 0; op <= IL_OP_INTERNAL_LAST; ++op) {
        const ScSizeEstimate *r = scSizeEstimateRow(op);
        ASSERT_NE(r, nullptr) << op;
        EXPECT_EQ(r->destinations, t[op].dstCount) << op;
        EXPECT_EQ(r->sources, t[op].srcCount) << op;
    }
    for (ULONG op = IL_OP_SM4_BASE; op < IL_PRIMARY_ROWS + IL_SECONDARY_ROWS - 2; ++op) {
        const ULONG il = op < IL_PRIMARY_ROWS ? op : op - IL_PRIMARY_ROWS + IL_SECONDARY_FIRST;
        const IlOpcodeInfo *row = nullptr;
        ASSERT_EQ(scLookupOpcode(il, &row), S_OK) << il;
        const ScSizeEstimate *r = scSizeEstimateRow(il);
        ASSERT_NE(r, nullptr) << il;
        EXPECT_EQ(r->destinations != 0, row->dstCount != 0) << il;
    }
}
