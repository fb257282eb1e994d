// The steps around encoding: the schedule undo, the constant count, the
// driver-constant block, the redundant scratch loads, the rewrites before
// encoding and the input and output numbering.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/encode/encode.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Runs the passes around encoding one at a time on small hand-built programs and checks the
// instruction list, the operand numbers and the tables they leave. The fixture opens a vertex
// program with one block; a test that needs another version or a subroutine calls open again,
// which first releases the earlier context. Tests fill in the lists, counters and flags that a
// pass reads, call it once or twice, and then compare instruction pointers or numbers. Derived
// fixtures add the setups for address reloads, input and output slots and pixel linkage.
class Steps : public ::testing::Test
{
  protected:
    void SetUp() override { open(kVs); }
    void TearDown() override
    {
        // The banks are released while the context and its options still exist, before the harness
        // closes. The guard covers the first open, which calls this with no context yet.
        if (h.ctx)
            scFreeTyped(&h.ctx->constBanks, &h.options);
        h.close();
    }
    // Starts over with another version. Whatever a test has set on the context or emitted before
    // this call is gone, so setup has to follow it.
    void open(ULONG version, ULONG functions = 1)
    {
        TearDown();
        h.open(version, functions);
        block = h.newBlock(0);
    }
    ScContext *c() { return h.ctx.get(); }
    // The position is the place the instruction had before scheduling. The default of -1 marks one
    // that was inserted later and has no recorded place.
    EuInstr *op(ULONG opcode, LONG position = -1)
    {
        EuInstr *in = h.emit(0, block, opcode);
        in->orderIndex = position;
        in->src[0].kind = EU_KIND_IMMEDIATE;
        return in;
    }
    // Returns the instructions themselves, so comparisons check identity and order and not just
    // equal opcodes.
    std::vector<EuInstr *> list() const
    {
        std::vector<EuInstr *> v;
        for (EuInstr *in = h.ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            v.push_back(in);
        return v;
    }
    // Gives the context a zeroed array of banks. The context owns it from then on, and TearDown
    // releases it; an array from an earlier call is released first.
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
    // Relinking the instructions is not enough: the block's first and last pointers and the
    // function's first pointer must move too, or a walk would start at the old first instruction
    // and miss the one now in front of it.
    const ScBlock &blk = c()->work->functions[0].blocks[block];
    EXPECT_EQ(blk.firstEu, a);
    EXPECT_EQ(blk.lastEu, target);
    EXPECT_EQ(c()->work->functions[0].firstEu, a);
    EXPECT_EQ(a->prev, nullptr);
}

// A subroutine's recorded first instruction comes back to the front: the
// main program's call reaches it, not the one the schedule had put first.
TEST_F(Steps, UndoRetargetsTheCallsOfASubroutine)
{
    open(kVs, 2);
    EuInstr *call = op(EU_BL, 0);
    const LONG body = h.newBlock(1);
    EuInstr *b = h.emit(1, body, EU_FADD);
    EuInstr *a = h.emit(1, body, EU_FMUL);
    // The body was emitted in scheduled order, with the add first. Its recorded order puts the
    // multiply first, so the function's start changes and the call must follow it.
    b->orderIndex = 1;
    a->orderIndex = 0;
    call->target = b;
    b->refCount = 1;
    ASSERT_EQ(scUndoSchedule(c()), S_OK);
    EXPECT_EQ(c()->work->functions[1].firstEu, a);
    EXPECT_EQ(call->target, a);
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
    // Recorded positions give first, setter, use. The reload has none and travels with the setter
    // that stood after it, while the NOP is dropped.
    EXPECT_EQ(list(), (std::vector<EuInstr *>{first, reload, setter, use}));
    (void)pad;
}

// Recorded positions of two instructions. They must be exactly 0 and 1, each once, so a repeated 0
// and a 2 are both refused.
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
    // Makes the very next allocation fail. The two instructions are out of order, so there is
    // something to undo.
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
    // One used slot counts its whole group of 16 registers, whichever mask word holds it: group 1
    // gives (1 + 1) x 16 = 32, and group 15 gives 256.
    if (k.group >= 0)
        c()->constTable->groups[k.group].usedMask[1] = 0x10;
    banks();
    if (k.count != 0) {
        c()->constBanks[3].flags = 5;
        c()->constBanks[3].firstRegister = static_cast<USHORT>(k.first);
        c()->constBanks[3].count = static_cast<USHORT>(k.count);
    }
    // The result is the larger of the two sources. In Sm4Range group 0 gives 16 and the bank ends
    // at 8 + 20 = 28, so 28 is expected; before shader model 4 the bank does not count and 16
    // remains. In SaturatedRange the sum 0x1FFE0 is held at 0xFFFF.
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
    // a, b and extra go into msResourceCount, nextResourceSlot and rasterizerSlot. The block's
    // size follows as 5 x (a + 1) + b, plus 4 when extra is set: 2, 8 and 1 give 15 + 8 + 4 = 27.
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
    // A single used slot is enough to make the whole group unavailable.
    for (ULONG g : k.usedGroups)
        c()->constTable->groups[g].usedMask[0] = 1;
    banks();
    c()->msResourceCount = static_cast<UCHAR>(k.a);
    c()->nextResourceSlot = static_cast<UCHAR>(k.b);
    c()->rasterizerSlot = k.extra;
    scReserveDriverConstants(c());
    const ScConstBank &blk = c()->constBanks[16];
    // The bank is described the same way in both placements apart from bit 4, which is set when
    // the block sits in the constant table.
    EXPECT_EQ(blk.flags & 0xF, 0xBu | (k.inTable ? 4u : 0u));
    EXPECT_EQ(blk.count, k.count);
    EXPECT_EQ(blk.firstRegister, k.first);
    const ULONG c4 = k.extra ? 4 : 0;
    // The parts of the block follow each other: four registers when extra is set, then b, then a +
    // 1. In TwoGroupsPastUsedOnes the block starts at 48, so the bases are 52, 60 and 63.
    EXPECT_EQ(c()->driverConstBase[0], k.first + c4);
    EXPECT_EQ(c()->driverConstBase[2], k.first + c4 + k.b);
    EXPECT_EQ(c()->driverConstBase[3], k.first + c4 + k.b + k.a + 1);
    if (k.inTable) {
        // Each group the block touches is marked as used, and the registers taken are rounded up
        // to whole groups: 27 registers from 48 on mark groups 3 and 4 and take 32.
        for (ULONG off = 0; off < k.count; off += 16)
            EXPECT_EQ(c()->constTable->groups[(k.first + off) / 16].usedMask[1], 0xFFFFFFFFu);
        EXPECT_EQ(c()->constRegsTaken, 16 * ((k.count + 15) / 16));
    } else {
        EXPECT_EQ(c()->constBanks[0].firstRegister, k.count); // the buffer's constants follow
    }
}
// The block needs neighbouring free groups. With 0 and 2 used, 27 registers do not fit into group
// 1 alone, so they start at group 3, register 48. In NoRunLeft the five registers fit into one
// group, so the single free group 1 is enough and the block starts at 16.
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
    c()->msResourceCount = 40; // 5 x 41 + 32 + 4 = 241
    c()->nextResourceSlot = 32;
    c()->rasterizerSlot = 1;
    scReserveDriverConstants(c());
    // The refusal is recorded in the context, where the test reads it, and the bank keeps its zero
    // flags, so nothing is half reserved.
    EXPECT_EQ(c()->work->isel.failure, E_INVALIDARG);
    EXPECT_EQ(c()->constBanks[16].flags, 0u);
}

// ---- Redundant scratch loads and the rewrites before encoding --------------

EuInstr *scratch(Steps &, EuInstr *in, ULONG staging, ULONG slot)
{
    // A load and a store use the operands in opposite roles: a load writes the staging register, a
    // store reads it as source 0. The slot number is the immediate in source 1 for both.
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
    // The load that is removed carries a flag which must not be lost with it: the check at the end
    // expects it on the instruction that followed.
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
    // Of the five loads just the second goes, since nothing touched the staging register or the
    // slot after the first one.
    EXPECT_EQ(list(), (std::vector<EuInstr *>{first, user, other, store, reload, def, afterWrite}));
    EXPECT_TRUE(user->flags & EU_F_HIGH22);
}

TEST_F(Steps, LoadsAreTrackedPerBlock)
{
    EuInstr *a = scratch(*this, op(EU_ITML), 252, 4);
    block = h.newBlock(0);
    EuInstr *b = scratch(*this, op(EU_ITML), 252, 4);
    scRemoveRedundantSpecialWrites(c());
    // The second block's load repeats the first one exactly and still stays, so what a register
    // holds is forgotten at a block's start.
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
                // From shader model 4 on, the return that closes the main program is turned into a
                // jump with the end role and a zero operand. Before that it stays a return.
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
    // The accesses form their own chain, starting at stackAccesses. The pass finds the second one
    // through this link, so both offsets move by the save base: 3 to 35 and 5 to 37.
    store->chainNext = load;
    c()->work->stackAccesses = store;
    c()->encodeTables.saveBase = 32;
    c()->shaderFlags |= SC_SF_SOFT_STACK;
    EXPECT_EQ(scFinishAllocatedCode(c()), 0);
    EXPECT_EQ(store->src[1].reg, 35u);
    EXPECT_EQ(load->src[1].reg, 37u);
}

// An indexed access after the address setter and a flagged instruction gets
// the setter back from a scratch slot: the setter is saved once (its place in
// the block and its branches go to the save) and reloaded, with a copy of
// it, in front of each such access.
class Reloads : public Steps
{
  protected:
    // Gives the setter values that can be told apart later: register 9, offset 0x30, target 7 and
    // two flags. The copy made in front of an access must carry the offset, the target and the
    // flags, with the staging register in place of 9.
    EuInstr *setter()
    {
        EuInstr *s = op(EU_SETA);
        s->src[0].kind = EU_KIND_INDEXED;
        s->src[0].reg = 9;
        s->src[1].kind = EU_KIND_IMMEDIATE;
        s->src[1].reg = 0x30;
        s->dst.reg = 7;
        s->flags |= EU_F_HIGH22 | EU_F_INDEXED_DEST;
        return s;
    }
    EuInstr *access()
    {
        EuInstr *a = op(EU_FADD);
        a->flags |= EU_F_INDEXED;
        return a;
    }
    EuInstr *flagged()
    {
        EuInstr *f = op(EU_FMUL);
        f->flags |= EU_F_HIGH22;
        return f;
    }
    // Switches the reloads on, with slot 3 as the next free one and 100 as the base, so the save
    // lands at 103. Call it after open, which replaces the context.
    void arm()
    {
        c()->work->reloadSwitch = 1;
        c()->encodeTables.saveCounter = 3;
        c()->encodeTables.saveBase = 100;
    }
};
class Reload : public Reloads, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(Reload, SavesTheSetterAndReloadsItBeforeTheAccess)
{
    open(GetParam());
    // Vector code stages through register 60 and writes all four components; scalar code uses
    // register 252 and one component.
    const ULONG staging = GetParam() == kGs ? 60 : 252, mask = GetParam() == kGs ? 15 : 1;
    EuInstr *branch = op(EU_B);
    EuInstr *set = setter();
    branch->target = set;
    set->refCount = 1;
    EuInstr *mid = flagged();
    EuInstr *use = access();
    EuInstr *use2 = access(); // no flagged instruction since the reload: nothing new
    arm();
    ASSERT_EQ(scFinishAllocatedCode(c()), 0);
    const std::vector<EuInstr *> l = list();
    // The nine are the branch, the save and its NOP, the flagged instruction, the load, the copied
    // setter and its NOP, and the two accesses. The test stops on another length because the
    // checks below index the list.
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[0], branch);
    EuInstr *save = l[1];
    EXPECT_EQ(save->opcode, EU_ITMS);
    EXPECT_EQ(save->dst.kind, EU_KIND_INDEXED);
    EXPECT_EQ(save->dst.reg, 0u);
    EXPECT_EQ(save->dst.writeMask, mask);
    EXPECT_EQ(save->src[0].reg, 9u);
    EXPECT_EQ(save->src[1].reg, 103u); // slot 3 past the save base
    EXPECT_TRUE(save->flags & EU_F_HIGH22);
    // The removed setter was a branch target, so the branch and its count have to pass to the
    // save. Aimed elsewhere, the branch would skip the save and the later load would read a slot
    // that was not written.
    EXPECT_EQ(branch->target, save);
    EXPECT_EQ(save->refCount, 1);
    EXPECT_EQ(l[2]->opcode, EU_NOP);
    EXPECT_EQ(l[2]->src[0].reg, 5u);
    EXPECT_TRUE(l[2]->flags & EU_F_PAD_CHAIN);
    EXPECT_EQ(l[3], mid); // the setter itself went
    EuInstr *load = l[4];
    EXPECT_EQ(load->opcode, EU_ITML);
    EXPECT_EQ(load->dst.reg, staging);
    EXPECT_EQ(load->src[1].reg, 103u);
    EXPECT_EQ(l[5]->opcode, EU_SETA);
    EXPECT_EQ(l[5]->src[0].kind, EU_KIND_INDEXED);
    EXPECT_EQ(l[5]->src[0].reg, staging);
    EXPECT_EQ(l[5]->src[1].reg, 0x30u);
    EXPECT_EQ(l[5]->dst.reg, 7u);
    EXPECT_EQ(l[5]->flags & (EU_F_HIGH22 | EU_F_INDEXED_DEST), EU_F_HIGH22 | EU_F_INDEXED_DEST);
    EXPECT_EQ(l[6]->opcode, EU_NOP);
    EXPECT_EQ(l[6]->src[0].reg, 10u);
    EXPECT_EQ(l[7], use);
    EXPECT_EQ(l[8], use2);
    // One slot was used for the setter, although two accesses depend on it.
    EXPECT_EQ(c()->encodeTables.saveCounter, 4u);
}
INSTANTIATE_TEST_SUITE_P(Modes, Reload, ::testing::Values(kVs, kGs),
                         [](const auto &i) { return std::string(i.param == kGs ? "Vector" : "Scalar"); });

// An access that reads the setter's register before any flagged instruction
// keeps the setter; a second flagged instruction sets the register again from
// the staging register, whose second load of the same slot then goes.
TEST_F(Reloads, AnEarlierDirectReaderKeepsTheSetter)
{
    EuInstr *set = setter();
    access();
    flagged();
    access();
    flagged();
    access();
    arm();
    ASSERT_EQ(scFinishAllocatedCode(c()), 0);
    std::vector<ULONG> ops;
    for (EuInstr *in : list())
        ops.push_back(in->opcode);
    // The save and its NOP come first, then the kept setter with its reader. The second access
    // gets a load, a copy of the setter and a NOP; the third gets a copy and a NOP, since the
    // staging register still holds the slot.
    EXPECT_EQ(ops, (std::vector<ULONG>{EU_ITMS, EU_NOP, EU_SETA, EU_FADD, EU_FMUL, EU_ITML, EU_SETA, EU_NOP,
                                       EU_FADD, EU_FMUL, EU_SETA, EU_NOP, EU_FADD}));
    EXPECT_EQ(list()[2], set);
    EXPECT_EQ(list()[10]->src[0].reg, 252u);
}

TEST_F(Reloads, OffOrWithoutSaveSlotsNothingChanges)
{
    for (int variant = 0; variant < 2; ++variant) {
        open(kVs);
        setter();
        flagged();
        access();
        // Arms everything and then takes one condition away, so each of the two is shown to be
        // enough by itself to leave the three instructions as they were.
        arm();
        if (variant == 0)
            c()->work->reloadSwitch = 0;
        else
            c()->encodeTables.saveCounter = 0;
        ASSERT_EQ(scFinishAllocatedCode(c()), 0);
        EXPECT_EQ(list().size(), 3u) << variant;
    }
}

// Saves past the software stack's 32 words when the stack is used.
TEST_F(Steps, SavesTakeTheSaveBaseAndThePastTheStackOffset)
{
    for (bool stack : {false, true}) {
        open(kVs);
        EuInstr *save = scratch(*this, op(EU_ITMS), 252, 2);
        // The save is found through saveList. Slot 2 with base 40 gives 42, and the software stack
        // adds its 32 words to make 74.
        c()->work->saveList = save;
        c()->encodeTables.saveCounter = 1;
        c()->encodeTables.saveBase = 40;
        if (stack)
            c()->shaderFlags |= SC_SF_SOFT_STACK;
        ASSERT_EQ(scFinishAllocatedCode(c()), 0);
        EXPECT_EQ(save->src[1].reg, stack ? 74u : 42u);
    }
}

// The output slots' used components follow their registers' components; the
// declared ones are kept aside.
TEST_F(Steps, OutputComponentsFollowTheirRegisters)
{
    ScIoSlot &o = c()->work->outputs[2];
    c()->outputs.mask = 1u << 2;
    o.c[0].flags = SC_IOC_PRESENT;
    o.c[0].hwNumber = 9; // register 2, y
    o.c[1].flags = SC_IOC_PRESENT;
    o.c[1].hwNumber = 10;
    ASSERT_EQ(scFinishAllocatedCode(c()), 0);
    // The declared components 0 and 1 are kept as bits 0x3. The slot's present flags then move to
    // where the registers are: numbers 9 and 10 are 2 x 4 + 1 and 2 x 4 + 2, so components 1 and 2
    // are in use.
    EXPECT_EQ(c()->work->outputUsedBits[2], 0x3u);
    std::vector<bool> usedNow;
    for (const ScIoComponent &k : o.c)
        usedNow.push_back((k.flags & SC_IOC_PRESENT) != 0);
    EXPECT_EQ(usedNow, (std::vector<bool>{false, true, true, false}));
}

struct RelativeCase {
    const char *name;
    bool array;      // on the relative-array list
    LONG arrayBase;  // base of the instruction's array, -1 none
    ULONG firstSlot; // first relative input slot
    ULONG offset;    // source 1 before
    ULONG expected;  // source 1 after
    bool negative;   // flagged signed
    HRESULT result;
};
class Relative : public Steps, public ::testing::WithParamInterface<RelativeCase>
{
};
// Input slot s sits at register s / 2 (scalar numbers 4 x that); input index
// ranges start at slots 2 and 6.
TEST_P(Relative, OffsetsCountFromTheirRegisters)
{
    const RelativeCase &k = GetParam();
    open(0xFFFE0400u);
    for (ULONG s = 0; s < 10; ++s)
        c()->work->inputs[s].c[0].hwNumber = static_cast<LONG>(4 * (s / 2));
    // Slots 0 to 7 are declared. Slot 9 has a register number as well but no mask bit, and that
    // alone must make the pass fail.
    c()->inputs.mask = (1ull << 8) - 1; // slots 8 and 9 undeclared
    c()->encodeTables.firstRelativeInput = k.firstSlot;
    c()->options->inputIndexRanges[0] = 2;
    c()->options->inputIndexRanges[1] = 6;
    c()->options->inputIndexRangeCount = 2;
    ScIndexedArray arr{};
    arr.key = 7;
    arr.base = k.arrayBase < 0 ? 0 : static_cast<ULONG>(k.arrayBase);
    c()->work->indexedRegs.data = &arr;
    c()->work->indexedRegs.used = 1;
    EuInstr *in = scratch(*this, op(EU_ITML), 252, k.offset);
    // Key 7 matches the array in the list, so its base applies. Key 8 matches none, and the offset
    // is then looked up in the input index ranges.
    in->indexedArray = k.arrayBase < 0 ? 8 : 7;
    (k.array ? c()->work->relativeArrays : c()->work->relativeInputs) = in;
    EXPECT_EQ(scFinishAllocatedCode(c()), k.result);
    // The array lives in this test's stack frame, so the context must let go of it before the
    // fixture is torn down.
    c()->work->indexedRegs.data = nullptr;
    if (k.result != 0)
        return;
    // A relative input moves by its register less its slot: slot 2 sits at register 1, so 4
    // becomes 4 + 1 - 2 = 3, and slot 7 at register 3 turns 0 into -4 with the signed flag. An
    // array adds base / 4, so 1 becomes 1 + 16 / 4 = 5. A range takes the nearest start at or
    // below the offset: 7 lies one past slot 6 at register 3, which gives 4.
    EXPECT_EQ(in->src[1].reg, k.expected);
    EXPECT_EQ((in->flags & EU_F_SIGNED) != 0, k.negative);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Relative,
    ::testing::Values(RelativeCase{"InputAboveItsSlot", false, -1, 2, 4, 3, false, 0},
                      RelativeCase{"InputBelowItsSlot", false, -1, 7, 0, 0xFFFFFFFCu, true, 0},
                      RelativeCase{"InputUndeclaredSlot", false, -1, 9, 0, 0, false, E_FAIL},
                      RelativeCase{"ArrayBase", true, 16, 0, 1, 5, false, 0},
                      RelativeCase{"InputRangeNearestBelow", true, -1, 0, 7, 4, false, 0},
                      RelativeCase{"InputRangeFirst", true, -1, 0, 2, 1, false, 0},
                      RelativeCase{"NoRangeAtOrBelow", true, -1, 0, 1, 0, false, E_FAIL}),
    [](const auto &i) { return std::string(i.param.name); });

// Before shader model 4 the relative lists are left alone.
TEST_F(Steps, RelativeListsWaitForShaderModel4)
{
    EuInstr *in = scratch(*this, op(EU_ITML), 252, 1);
    c()->work->relativeInputs = in;
    c()->encodeTables.firstRelativeInput = 40;
    ASSERT_EQ(scFinishAllocatedCode(c()), 0);
    // The offset stays 1 even though the instruction is on the relative list and a first relative
    // input is set.
    EXPECT_EQ(in->src[1].reg, 1u);
}

// ---- Input and output numbering --------------------------------------------

class IoSlots : public Steps
{
  protected:
    // Declares one component and its slot's mask bit. Calling it again for the same component
    // replaces the usage and flags, which later tests rely on to change a declaration.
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

// Where the special usages are declared: an input's first component of usage
// 24, 25, 26, 29 or 35, a pixel shader's position input, usage 32 by its
// usage index (only inside its table), the position, point-size and fog
// output slots and the components of the depth, clip and other outputs.
struct PlaceCase {
    const char *name;
    ULONG version;
    bool output;
    ULONG slot, comp, usage, usageIndex;
    LONG also;    // a later component of the same usage, -1 none
    char table;   // 'i' inputs, 'x' indexed inputs, 'o' outputs, 0 none
    ULONG at;     // entry of that table
    USHORT value; // (component x 2 + 1) | slot << 8, or 1 | slot << 8
    ULONG pointSize, clipVertex;
};
class SpecialPlaces : public IoSlots, public ::testing::WithParamInterface<PlaceCase>
{
};
TEST_P(SpecialPlaces, RecordWhereTheUsagesAreDeclared)
{
    const PlaceCase &k = GetParam();
    open(k.version);
    auto declare = [&](ULONG comp) {
        // The usage index shares the flags word with the present bit, shifted above it.
        const USHORT flags = static_cast<USHORT>(SC_IOC_PRESENT | (k.usageIndex << SC_IOC_USAGE_INDEX_SHIFT));
        if (!k.output) {
            in(k.slot, comp, k.usage, flags);
            return;
        }
        c()->outputs.mask |= 1ull << k.slot;
        ScIoComponent &o = c()->outputs.slots[k.slot]->c[comp];
        o.flags = flags;
        o.usage = k.usage;
    };
    // The wanted component is declared first and then, where the case asks for it, a later one of
    // the same usage, which must not replace the recorded place.
    declare(k.comp);
    if (k.also >= 0)
        declare(static_cast<ULONG>(k.also));
    scLocateSpecialOutputs(c());
    const ScEncodeTables &t = c()->encodeTables;
    // Checks the whole tables and not just the expected entry, so a place written to the wrong
    // table or index fails as well.
    for (ULONG u = 0; u < SC_USAGE_PLACES; ++u) {
        EXPECT_EQ(t.inputPlaces[u], k.table == 'i' && u == k.at ? k.value : 0) << "input usage " << u;
        EXPECT_EQ(t.outputPlaces[u], k.table == 'o' && u == k.at ? k.value : 0) << "output usage " << u;
    }
    for (ULONG i = 0; i < SC_INDEXED_USAGE_PLACES; ++i)
        EXPECT_EQ(t.indexedInputPlaces[i], k.table == 'x' && i == k.at ? k.value : 0) << "usage index " << i;
    EXPECT_EQ(c()->pointSizeWritten, k.pointSize);
    EXPECT_EQ(c()->clipVertexWritten, k.clipVertex);
}
// Slot 3, component 2 gives 2 x 2 + 1 = 5 with the slot above it, 0x305. FogMarksTheSlot declares
// component 3 of slot 2 and still expects 0x201, because that usage records the slot without the
// component.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialPlaces,
    ::testing::Values(PlaceCase{"FirstComponentOfItsUsage", kVs, false, 3, 2, 24, 0, 3, 'i', 24, 0x305, 0, 0},
                      PlaceCase{"UsageThirtyFive", kVs, false, 7, 0, 35, 0, -1, 'i', 35, 0x701, 0, 0},
                      PlaceCase{"PixelPosition", kPs, false, 5, 1, 0, 0, -1, 'i', 0, 0x501, 0, 0},
                      PlaceCase{"VertexPositionInputIsNone", kVs, false, 5, 1, 0, 0, -1, 0, 0, 0, 0, 0},
                      PlaceCase{"ByUsageIndex", kVs, false, 2, 1, 32, 9, -1, 'x', 9, 0x203, 0, 0},
                      PlaceCase{"UsageIndexPastTheTable", kVs, false, 2, 1, 32, 20, -1, 0, 0, 0, 0, 0},
                      PlaceCase{"PointSize", kVs, true, 1, 0, 4, 0, -1, 'o', 4, 0x101, 1, 0},
                      PlaceCase{"FogMarksTheSlot", kVs, true, 2, 3, 11, 0, -1, 'o', 11, 0x201, 0, 0},
                      PlaceCase{"Depth", kPs, true, 0, 2, 12, 0, -1, 'o', 12, 0x005, 0, 0},
                      PlaceCase{"ClipVertex", kVs, true, 6, 3, 33, 0, -1, 'o', 33, 0x607, 0, 1}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(IoSlots, VertexInputsInSlotOrder)
{
    in(3, 0, 0);
    in(1, 2, 5);
    in(1, 0, 5);
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    // The declared slots are packed in slot order, whatever the order of declaration: slot 1 takes
    // 0 to 3 and slot 3 follows at 4. A slot takes four numbers even when some components are
    // missing, so component 2 keeps number 2 and the count is 8.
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
    // The flag 0x4000 marks a program without inputs; the test above checks that it stays clear
    // when there are some.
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
            // The same single input counts as four in scalar code, where components are numbered,
            // and as one in the vector version below.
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
    // Runs the numbering again on the same context. It starts over, so the two slots from before
    // get 0 and 4 again, and the skipped ones follow in slot order: slot 1 from 8, which puts its
    // component 2 at 10, and slot 9 at 12.
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    EXPECT_EQ(c()->work->inputs[4].c[0].hwNumber, 0);
    EXPECT_EQ(c()->work->inputs[6].c[0].hwNumber, 4);
    EXPECT_EQ(c()->work->inputs[1].c[2].hwNumber, 10);
    EXPECT_EQ(c()->work->inputs[9].c[0].hwNumber, 12);
    EXPECT_EQ(c()->inputs.registerCount, 16u);
}

// Linkage entries: colour 0 (slot 3, read), texture coordinate 0 (slot 4,
// read), texture coordinate 5 (slot 9, unread), colour 1 (slot 6, unread,
// named by link record 0).
class PixelLinks : public IoSlots
{
  protected:
    void SetUp() override
    {
        open(kPs);
        const ULONG usage[4] = {SC_USAGE_COLOR, SC_USAGE_TEXCOORD, SC_USAGE_TEXCOORD, SC_USAGE_COLOR};
        const ULONG index[4] = {0, 0, 5, 1}, slot[4] = {3, 4, 9, 6};
        for (ULONG k = 0; k < 4; ++k) {
            links[k] = ScInputLink{};
            links[k].usage = usage[k];
            links[k].usageIndex = index[k];
            links[k].declSlot = slot[k];
            // Tags each shadow with its entry's first position, so a test can see that the shadows
            // are moved together with their entries.
            c()->work->linkShadows[k].words[0] = k;
        }
        // Entry 3 and link record 0 name each other. When sorting moves the entry, the record's
        // index has to be changed with it.
        links[3].flags = 0x80;
        links[3].backRef = 0;
        record = ScLinkRecord{};
        record.declIndex = 3;
        c()->linkRecords = &record;
        c()->linkRecordCount = 1;
        c()->inputLinks = links;
        c()->inputLinkCount = 4;
        in(3, 0, SC_USAGE_COLOR, SC_IOC_PRESENT | 0x20);
        in(4, 0, SC_USAGE_TEXCOORD, SC_IOC_PRESENT | 0x20);
    }
    void TearDown() override
    {
        // The links and the record are members of the fixture, so the context's pointers are
        // cleared before the base class releases the context. This also runs from open, when there
        // may be no context yet.
        if (c() != nullptr) {
            c()->inputLinks = nullptr;
            c()->linkRecords = nullptr;
        }
        IoSlots::TearDown();
    }
    ScInputLink links[4];
    ScLinkRecord record;
};

// Unread entries first, by usage index; read ones after them, texture
// coordinates before colours; companions and link records follow.
TEST_F(PixelLinks, EntriesAreMarkedAndSorted)
{
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    std::vector<ULONG> slots, shadows, matched;
    for (ULONG k = 0; k < 4; ++k) {
        slots.push_back(links[k].declSlot);
        shadows.push_back(c()->work->linkShadows[k].words[0]);
        matched.push_back(links[k].flags & 0x20u);
    }
    EXPECT_EQ(slots, (std::vector<ULONG>{6, 9, 4, 3}));
    EXPECT_EQ(shadows, (std::vector<ULONG>{3, 2, 1, 0}));
    EXPECT_EQ(matched, (std::vector<ULONG>{0, 0, 0x20, 0x20}));
    // The entry that record 0 names went from position 3 to position 0, and the record follows it.
    EXPECT_EQ(record.declIndex, 0u);
}

TEST_F(PixelLinks, SwapBufferFailuresAreReported)
{
    for (ULONG k = 0; k < 2; ++k) {
        // Restores the unsorted entries and a new context for each pass, then makes the first or
        // the second allocation of the call fail.
        SetUp();
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + k);
        EXPECT_EQ(scAssignIoSlots(c()), E_OUTOFMEMORY) << k;
        TestHeap::get().failAt = -1;
    }
}

struct LinkedCase {
    const char *name;
    ULONG slot4Usage;          // usage of slot 4's component
    std::vector<LONG> numbers; // slots 3, 4, 32, 33, 34, 35
};
class PixelLinked : public PixelLinks, public ::testing::WithParamInterface<LinkedCase>
{
};
// Slots 32-35 name the sorted entries (31 with the property): a read entry
// numbers its declaration slot early, and the slots themselves come last,
// unread entries' first (the done mask does not hold for them).
TEST_P(PixelLinked, DeclarationSlotsOfReadEntriesComeEarly)
{
    // Replaces the usage that the fixture gave slot 4, so the two cases differ in that usage alone
    // and must still end with the same numbers.
    in(4, 0, GetParam().slot4Usage, SC_IOC_PRESENT | 0x20);
    for (ULONG s = 32; s < 36; ++s)
        in(s, 0, 31, SC_IOC_PRESENT | 0x20);
    ASSERT_EQ(scAssignIoSlots(c()), S_OK);
    std::vector<LONG> got;
    for (ULONG s : {3u, 4u, 32u, 33u, 34u, 35u})
        got.push_back(c()->work->inputs[s].c[0].hwNumber);
    // After sorting, the entries name slots 6, 9, 4 and 3. The last two are read, so slot 4 gets 0
    // and slot 3 gets 4 before slots 32 to 35 take 8 to 20. Six slots of four components make the
    // count 24.
    EXPECT_EQ(got, GetParam().numbers);
    EXPECT_EQ(c()->inputs.registerCount, 24u);
}
INSTANTIATE_TEST_SUITE_P(Cases, PixelLinked,
                         ::testing::Values(LinkedCase{"EntryOrder", SC_USAGE_TEXCOORD, {4, 0, 8, 12, 16, 20}},
                                           LinkedCase{"FirstPassTookTheSlot", 20, {4, 0, 8, 12, 16, 20}}),
                         [](const auto &i) { return std::string(i.param.name); });

struct OutputRangeCase {
    const char *name;
    ULONG version;
    bool rangeDeclared;
    std::vector<LONG> numbers; // component 0 of slots 0-3
    ULONG count;
};
class OutputRange : public IoSlots, public ::testing::WithParamInterface<OutputRangeCase>
{
};
// Slot 0 is used and slot 3 addressed relatively; an SM4 program's declared
// output range (slots 1-2) is used whole instead of the relative slots.
TEST_P(OutputRange, UsedSlotsFollowTheInputs)
{
    const OutputRangeCase &k = GetParam();
    open(k.version);
    c()->outputs.mask = 0xF;
    c()->work->outputs[0].c[0].flags = SC_IOC_PRESENT;
    // Marks one component as relatively addressed, and not component 0, yet the expected numbers
    // show that component 0 of the slot gets one too: the slot is numbered as a whole.
    c()->work->outputs[3].c[2].flags = 0x10;
    if (k.rangeDeclared) {
        // Entry 1 of these arrays describes the outputs. The range takes in slots 1 and 2 and
        // leaves out slot 3, so the result shows which rule was used.
        c()->work->isel.rangeDeclared[1] = 1;
        c()->work->isel.rangeLow[1] = 1;
        c()->work->isel.rangeHigh[1] = 2;
    }
    ASSERT_EQ(scNumberIndexedOutputs(c()), S_OK);
    std::vector<LONG> got;
    for (ULONG s = 0; s < 4; ++s)
        got.push_back(
            (c()->work->outputs[s].c[0].flags & SC_IOC_PRESENT) ? c()->work->outputs[s].c[0].hwNumber : -1);
    EXPECT_EQ(got, k.numbers);
    EXPECT_EQ(c()->outputs.registerCount, k.count);
}
// With the range, slots 0, 1 and 2 get 4, 8 and 12 and the count ends at 16. Without it, or before
// shader model 4, the relative slot 3 comes directly after slot 0 at 8, and the count is 12.
INSTANTIATE_TEST_SUITE_P(Cases, OutputRange,
                         ::testing::Values(OutputRangeCase{"Sm4Range", 0xFFFE0400u, true, {4, 8, 12, -1}, 16},
                                           OutputRangeCase{
                                               "RelativeSlots", 0xFFFE0400u, false, {4, -1, -1, 8}, 12},
                                           OutputRangeCase{"RangeNeedsSm4", kVs, true, {4, -1, -1, 8}, 12}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(IoSlots, IndexedOutputsFollowTheInputs)
{
    c()->outputs.mask = 0xF;
    c()->work->outputs[1].c[0].flags = 0x10; // relatively addressed
    c()->work->outputs[3].c[2].flags = 0x10;
    c()->work->outputs[0].c[0].flags = SC_IOC_PRESENT;
    ASSERT_EQ(scNumberIndexedOutputs(c()), S_OK);
    EXPECT_EQ(c()->work->outputs[0].c[0].hwNumber, 4);
    EXPECT_EQ(c()->work->outputs[1].c[0].hwNumber, 8);
    // Slot 2 has no flag of its own but lies between the relatively addressed slots 1 and 3, so it
    // is numbered with them. An index can reach it, and the span must stay unbroken: 8 to 19 for
    // the three slots.
    EXPECT_EQ(c()->work->outputs[2].c[3].hwNumber, 15);
    EXPECT_EQ(c()->work->outputs[3].c[3].hwNumber, 19);
    EXPECT_EQ(c()->outputs.registerCount, 20u);
}

} // namespace
