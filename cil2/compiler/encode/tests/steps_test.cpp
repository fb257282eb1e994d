// The steps around encoding: the schedule undo, the constant count, the
// driver-constant block, the redundant scratch loads, the rewrites before
// encoding and the input and output numbering.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/encode/encode.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr ULONG kVs = 0xFFFE0300u;
constexpr ULONG kPs = 0xFFFF0300u;
constexpr ULONG kGs = 0xFFFD0400u;

class Steps : public ::testing::Test
{
  protected:
    void SetUp() override { open(kVs); }
    void TearDown() override
    {
        if (h.ctx)
            scFreeTyped(&h.ctx->constBanks, &h.options);
        h.close();
    }
    void open(ULONG version)
    {
        TearDown();
        h.open(version, 1);
        block = h.newBlock(0);
    }
    ScContext *c() { return h.ctx.get(); }
    EuInstr *op(ULONG opcode, LONG position = -1)
    {
        EuInstr *in = h.emit(0, block, opcode);
        in->orderIndex = position;
        in->src[0].kind = EU_KIND_IMMEDIATE;
        return in;
    }
    std::vector<EuInstr *> list() const
    {
        std::vector<EuInstr *> v;
        for (EuInstr *in = h.ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            v.push_back(in);
        return v;
    }
    void banks()
    {
        scFreeTyped(&c()->constBanks, &h.options);
        void *mem = nullptr;
        ASSERT_EQ(scAlloc(&mem, SC_CONST_BANKS_SM4 * sizeof(ScConstBank), c()), S_OK);
        std::memset(mem, 0, SC_CONST_BANKS_SM4 * sizeof(ScConstBank));
        c()->constBanks = static_cast<ScConstBank *>(mem);
        c()->constBankCount = SC_CONST_BANKS_SM4;
    }
    DfHarness h;
    LONG block = 0;
};

// ---- Schedule undo ---------------------------------------------------------

TEST_F(Steps, UndoRestoresTheRecordedOrder)
{
    EuInstr *b = op(EU_FADD, 1);
    EuInstr *a = op(EU_FMUL, 0);
    EuInstr *target = op(EU_IB, 2);
    target->target = b; // a branch to the block's old first instruction
    b->refCount = 1;
    ASSERT_EQ(scUndoSchedule(c()), S_OK);
    EXPECT_EQ(list(), (std::vector<EuInstr *>{a, b, target}));
    const ScBlock &blk = c()->work->functions[0].blocks[block];
    EXPECT_EQ(blk.firstEu, a);
    EXPECT_EQ(blk.lastEu, target);
    EXPECT_EQ(c()->work->functions[0].firstEu, a);
    EXPECT_EQ(a->prev, nullptr);
}

// The reload the scheduler put in front of a moved address setter stays in
// front of it; a padding NOP inserted since goes.
TEST_F(Steps, UndoKeepsInsertedInstructionsBeforeTheirFollower)
{
    EuInstr *use = op(EU_FADD, 2);
    EuInstr *pad = op(EU_NOP);
    EuInstr *reload = op(EU_ITML);
    EuInstr *setter = op(EU_SETA, 1);
    EuInstr *first = op(EU_FMUL, 0);
    ASSERT_EQ(scUndoSchedule(c()), S_OK);
    EXPECT_EQ(list(), (std::vector<EuInstr *>{first, reload, setter, use}));
    (void)pad;
}

struct BadPositions {
    const char *name;
    LONG first, second;
};
class UndoRefuses : public Steps, public ::testing::WithParamInterface<BadPositions>
{
};
TEST_P(UndoRefuses, PositionsOutsideOrTwice)
{
    op(EU_FADD, GetParam().first);
    op(EU_FMUL, GetParam().second);
    EXPECT_EQ(scUndoSchedule(c()), E_FAIL);
}
INSTANTIATE_TEST_SUITE_P(Cases, UndoRefuses,
                         ::testing::Values(BadPositions{"Twice", 0, 0}, BadPositions{"Outside", 0, 2}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Steps, UndoReportsItsAllocation)
{
    op(EU_FADD, 1);
    op(EU_FMUL, 0);
    TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
    EXPECT_EQ(scUndoSchedule(c()), E_OUTOFMEMORY);
    TestHeap::get().failAt = -1;
}

// ---- Constant count --------------------------------------------------------

struct CountCase {
    const char *name;
    LONG group;         // group with a used slot, -1 none
    ULONG first, count; // SM4 range (count 0 none)
    ULONG version;
    ULONG expected;
};
class ConstantCount : public Steps, public ::testing::WithParamInterface<CountCase>
{
};
TEST_P(ConstantCount, FromGroupsAndRanges)
{
    const CountCase &k = GetParam();
    open(k.version);
    c()->constTable = &c()->work->constTable;
    scConstTableReset(c()->constTable);
    if (k.group >= 0)
        c()->constTable->groups[k.group].usedMask[1] = 0x10;
    banks();
    if (k.count != 0) {
        c()->constBanks[3].flags = 5;
        c()->constBanks[3].firstRegister = static_cast<USHORT>(k.first);
        c()->constBanks[3].count = static_cast<USHORT>(k.count);
    }
    EXPECT_EQ(scCountConstantsUsed(c()), k.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantCount,
    ::testing::Values(CountCase{"Empty", -1, 0, 0, kVs, 0}, CountCase{"SecondGroup", 1, 0, 0, kVs, 32},
                      CountCase{"LastGroup", 15, 0, 0, kVs, 256},
                      CountCase{"Sm4Range", 0, 8, 20, 0xFFFE0400u, 28},
                      CountCase{"RangeIgnoredBeforeSm4", 0, 8, 20, kVs, 16},
                      CountCase{"SaturatedRange", -1, 0xFFF0, 0xFFF0, 0xFFFE0400u, 0xFFFF}),
    [](const auto &i) { return std::string(i.param.name); });

// ---- Driver constants ------------------------------------------------------

struct DriverCase {
    const char *name;
    ULONG a, b, extra;
    std::vector<ULONG> usedGroups;
    bool vector;
    ULONG count, first, inTable;
};
class DriverConstants : public Steps, public ::testing::WithParamInterface<DriverCase>
{
};
TEST_P(DriverConstants, Placement)
{
    const DriverCase &k = GetParam();
    open(k.vector ? kGs : 0xFFFF0400u);
    c()->constTable = &c()->work->constTable;
    scConstTableReset(c()->constTable);
    for (ULONG g : k.usedGroups)
        c()->constTable->groups[g].usedMask[0] = 1;
    banks();
    c()->driverConstCountA = static_cast<UCHAR>(k.a);
    c()->driverConstCountB = static_cast<UCHAR>(k.b);
    c()->rasterizerSlot = k.extra;
    scReserveDriverConstants(c());
    const ScConstBank &blk = c()->constBanks[16];
    EXPECT_EQ(blk.flags & 0xF, 0xBu | (k.inTable ? 4u : 0u));
    EXPECT_EQ(blk.count, k.count);
    EXPECT_EQ(blk.firstRegister, k.first);
    const ULONG c4 = k.extra ? 4 : 0;
    EXPECT_EQ(c()->driverConstBase[0], k.first + c4);
    EXPECT_EQ(c()->driverConstBase[2], k.first + c4 + k.b);
    EXPECT_EQ(c()->driverConstBase[3], k.first + c4 + k.b + k.a + 1);
    if (k.inTable) {
        for (ULONG off = 0; off < k.count; off += 16)
            EXPECT_EQ(c()->constTable->groups[(k.first + off) / 16].usedMask[1], 0xFFFFFFFFu);
        EXPECT_EQ(c()->constRegsTaken, 16 * ((k.count + 15) / 16));
    } else {
        EXPECT_EQ(c()->constBanks[0].firstRegister, k.count); // the buffer's constants follow
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverConstants,
    ::testing::Values(DriverCase{"Smallest", 0, 0, 0, {}, false, 5, 0, 1},
                      DriverCase{"TwoGroupsPastUsedOnes", 2, 8, 1, {0, 2}, false, 27, 48, 1},
                      DriverCase{"VectorModeInABuffer", 0, 0, 0, {}, true, 5, 0, 0},
                      DriverCase{"NoRunLeft", 0, 0, 0, {0, 2, 4, 6, 8, 10, 12, 14, 15}, false, 5, 16, 1},
                      DriverCase{"FullTableInABuffer",
                                 0,
                                 0,
                                 0,
                                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                 false,
                                 5,
                                 0,
                                 0}),
    [](const auto &i) { return std::string(i.param.name); });

// A block that reaches past register 240 would wrap its byte offsets.
TEST_F(Steps, DriverConstantsRefuseAWrappingBlock)
{
    open(0xFFFF0400u);
    c()->constTable = &c()->work->constTable;
    scConstTableReset(c()->constTable);
    banks();
    c()->driverConstCountA = 40; // 5 x 41 + 32 + 4 = 241
    c()->driverConstCountB = 32;
    c()->rasterizerSlot = 1;
    scReserveDriverConstants(c());
    EXPECT_EQ(c()->work->isel.failure, E_INVALIDARG);
    EXPECT_EQ(c()->constBanks[16].flags, 0u);
}

// ---- Redundant scratch loads and the rewrites before encoding --------------

EuInstr *scratch(Steps &, EuInstr *in, ULONG staging, ULONG slot)
{
    const bool load = in->opcode == EU_ITML;
    in->dst.kind = EU_KIND_INDEXED;
    in->dst.reg = load ? staging : 0;
    in->src[0].kind = EU_KIND_INDEXED;
    in->src[0].reg = load ? 0 : staging;
    in->src[1].kind = EU_KIND_IMMEDIATE;
    in->src[1].reg = slot;
    return in;
}

TEST_F(Steps, SecondLoadOfTheSameSlotGoes)
{
    EuInstr *first = scratch(*this, op(EU_ITML), 252, 4);
    EuInstr *second = scratch(*this, op(EU_ITML), 252, 4);
    second->flags |= EU_F_HIGH22;
    EuInstr *user = op(EU_FADD);
    EuInstr *other = scratch(*this, op(EU_ITML), 253, 4); // another staging register
    EuInstr *store = scratch(*this, op(EU_ITMS), 252, 4);
    EuInstr *reload = scratch(*this, op(EU_ITML), 252, 4); // after a store from it: kept
    EuInstr *def = op(EU_FMOV);
    def->dst.kind = EU_KIND_INDEXED;
    def->dst.reg = 252;
    EuInstr *afterWrite = scratch(*this, op(EU_ITML), 252, 4); // the register was written: kept
    scRemoveRedundantSpecialWrites(c());
    EXPECT_EQ(list(), (std::vector<EuInstr *>{first, user, other, store, reload, def, afterWrite}));
    EXPECT_TRUE(user->flags & EU_F_HIGH22);
}

TEST_F(Steps, LoadsAreTrackedPerBlock)
{
    EuInstr *a = scratch(*this, op(EU_ITML), 252, 4);
    block = h.newBlock(0);
    EuInstr *b = scratch(*this, op(EU_ITML), 252, 4);
    scRemoveRedundantSpecialWrites(c());
    EXPECT_EQ(list(), (std::vector<EuInstr *>{a, b}));
}

TEST_F(Steps, FinishCapsRecursionAndEndsSm4Programs)
{
    for (ULONG version : {kVs, 0xFFFE0400u})
        for (ULONG depth : {40u, 0xFFFFFFFFu, 7u}) {
            open(version);
            EuInstr *ret = op(EU_BLR);
            c()->work->lowestRecursionDepth = depth;
            EXPECT_EQ(scFinishAllocatedCode(c()), 0);
            EXPECT_EQ(c()->work->lowestRecursionDepth, depth > 32 ? 32u : depth);
            if (version == kVs) {
                EXPECT_EQ(ret->opcode, EU_BLR);
            } else {
                EXPECT_EQ(ret->opcode, EU_JUMP);
                EXPECT_EQ(ret->flowRole, SC_FLOW_END);
                EXPECT_EQ(ret->src[0].reg, 0u);
            }
        }
}

TEST_F(Steps, FinishAddsTheStackOffsetToStackAccesses)
{
    EuInstr *store = scratch(*this, op(EU_ITMS), 252, 3);
    EuInstr *load = scratch(*this, op(EU_ITML), 253, 5);
    store->chainNext = load;
    c()->work->stackAccesses = store;
    c()->encodeTables.saveBase = 32;
    c()->shaderFlags |= SC_SF_SOFT_STACK;
    EXPECT_EQ(scFinishAllocatedCode(c()), 0);
    EXPECT_EQ(store->src[1].reg, 35u);
    EXPECT_EQ(load->src[1].reg, 37u);
}

// ---- Input and output numbering --------------------------------------------

class IoSlots : public Steps
{
  protected:
    ScIoComponent &in(ULONG slot, ULONG c, ULONG usage, USHORT flags = SC_IOC_PRESENT)
    {
        c_()->inputs.mask |= 1ull << slot;
        ScIoComponent &comp = c_()->inputs.slots[slot]->c[c];
        comp.flags = flags;
        comp.usage = usage;
        return comp;
    }
    ScContext *c_() { return c(); }
};

TEST_F(IoSlots, VertexInputsInSlotOrder)
{
    in(3, 0, 0);
    in(1, 2, 5);
    in(1, 0, 5);
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    EXPECT_EQ(c()->work->inputs[1].c[0].hwNumber, 0);
    EXPECT_EQ(c()->work->inputs[1].c[2].hwNumber, 2);
    EXPECT_EQ(c()->work->inputs[3].c[0].hwNumber, 4);
    EXPECT_EQ(c()->inputs.registerCount, 8u);
    EXPECT_EQ(c()->shaderFlags & 0x4000u, 0u);
}

TEST_F(IoSlots, NoInputsSetTheFlag)
{
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    EXPECT_EQ(c()->inputs.registerCount, 0u);
    EXPECT_NE(c()->shaderFlags & 0x4000u, 0u);
}

TEST_F(IoSlots, PixelTextureCoordinateAloneGetsZero)
{
    for (ULONG version : {kPs, 0xFFFD0400u}) {
        open(version);
        in(2, 0, SC_USAGE_TEXCOORD, SC_IOC_PRESENT | 0x20);
        if (version == kPs) {
            ASSERT_EQ(scAssignIoSlots(c()), S_OK);
            EXPECT_EQ(c()->work->inputs[2].c[0].hwNumber, 0);
            EXPECT_EQ(c()->inputs.registerCount, 4u);
        } else {
            ASSERT_EQ(scAssignIoSlots(c()), S_OK);
            EXPECT_EQ(c()->inputs.registerCount, 1u);
        }
    }
}

// Position before colour-like inputs; the done mask aliases slots k and
// 32 + k, and a used slot the passes skip follows them, never left at -1.
TEST_F(IoSlots, PixelOrderAndItsHoles)
{
    open(kPs);
    in(4, 0, SC_USAGE_TEXCOORD, SC_IOC_PRESENT | 0x20);
    in(6, 0, SC_USAGE_POSITION);
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    EXPECT_EQ(c()->work->inputs[4].c[0].hwNumber, 0);
    EXPECT_EQ(c()->work->inputs[6].c[0].hwNumber, 4);
    in(9, 0, SC_USAGE_TEXCOORD); // no pass takes it
    in(1, 2, SC_USAGE_COLOR);    // nor this one (a colour read without a declaration)
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    EXPECT_EQ(c()->work->inputs[4].c[0].hwNumber, 0);
    EXPECT_EQ(c()->work->inputs[6].c[0].hwNumber, 4);
    EXPECT_EQ(c()->work->inputs[1].c[2].hwNumber, 10);
    EXPECT_EQ(c()->work->inputs[9].c[0].hwNumber, 12);
    EXPECT_EQ(c()->inputs.registerCount, 16u);
}

TEST_F(IoSlots, IndexedOutputsFollowTheInputs)
{
    c()->outputs.mask = 0xF;
    c()->work->outputs[1].c[0].flags = 0x10; // relatively addressed
    c()->work->outputs[3].c[2].flags = 0x10;
    c()->work->outputs[0].c[0].flags = SC_IOC_PRESENT;
    ASSERT_EQ(scNumberIndexedOutputs(c()), S_OK);
    EXPECT_EQ(c()->work->outputs[0].c[0].hwNumber, 4);
    EXPECT_EQ(c()->work->outputs[1].c[0].hwNumber, 8);
    EXPECT_EQ(c()->work->outputs[2].c[3].hwNumber, 15);
    EXPECT_EQ(c()->work->outputs[3].c[3].hwNumber, 19);
    EXPECT_EQ(c()->outputs.registerCount, 20u);
}

} // namespace
