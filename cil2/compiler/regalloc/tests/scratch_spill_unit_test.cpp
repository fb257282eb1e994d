// The spill code on hand-built programs whose spilled webs are chosen by
// the test: component runs, instruction groups and their packing tables.
// The allocation checker and the interpreter (before and after) judge the
// result.
#include "compiler/core/tests/test_client.h"
#include "compiler/encode/encode.h"
#include "compiler/regalloc/tests/ra_harness.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace
{

class HandSpill : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }

    // Predicate 0x5000: input 1.x greater than input 1.y.
    EuInstr *greater(LONG b)
    {
        EuInstr *cmp = emit(0, b, EU_FCMP);
        cmp->dst.kind = EU_KIND_PREDICATE;
        cmp->dst.reg = 0x5000;
        cmp->src[0].kind = cmp->src[1].kind = EU_KIND_GENERAL;
        cmp->src[0].reg = in(1, 0);
        cmp->src[1].reg = in(1, 1);
        cmp->condCode = 1;
        return cmp;
    }

    // Every web whose first register the set names spills (on that
    // register's component); every other temporary takes a register of its
    // own from 20 up on its own component, inputs their slots' numbers and
    // outputs register 8 + slot. Then the spill code runs.
    HRESULT spillByHand(const std::set<ULONG> &spilled, const std::map<ULONG, LONG> &colours = {})
    {
        before = sctest::EuProgram::take(ctx.get());
        snapshot = sctest::AllocSnapshot::take(ctx.get());
        HRESULT hr = scBuildDefUseAllClasses(ctx.get());
        if (hr != S_OK)
            return hr;
        ScContext *c = ctx.get();
        if ((hr = scAssignIoSlots(c)) != S_OK)
            return hr;
        const bool vector = scIsGeometry(c);
        for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
            for (ULONG k = 0; k < 4; ++k)
                if (c->outputs.slots[s] != nullptr)
                    c->outputs.slots[s]->c[k].hwNumber = static_cast<LONG>(vector ? 8 + s : 4 * (8 + s) + k);
        ScAllocGraph g{};
        g.nodeCount = scCurrentSet(c)->webCount;
        if ((hr = scBuildAllocNodes(c, &g)) != S_OK)
            return hr;
        ULONG next = 20;
        for (ULONG i = 0; i < g.nodeCount; ++i) {
            ScWeb *web = scWebAt(c, static_cast<LONG>(i));
            const ScDef *first = scDefAt(c, web->firstDef);
            web->node = i;
            g.nodes[i].web = i;
            const ULONG r = first != nullptr ? first->reg : 0;
            g.nodes[i].reg = r;
            if (nodeGroups && first != nullptr)
                g.nodes[i].group = first->defFlags; // as the allocator's node build takes them
            LONG color = -1;
            if (colours.count(r))
                color = colours.at(r);
            else if (vector && scIsInputRegister(r))
                color = c->inputs.slots[r - SC_REG_INPUT_BASE]->c[0].hwNumber;
            else if (vector && scIsOutputRegister(r))
                color = c->outputs.slots[r - SC_REG_OUTPUT_BASE]->c[0].hwNumber;
            else if (scIsInputRegister(r))
                color = c->inputs.slots[(r - SC_REG_INPUT_BASE) / 4]->c[r & 3].hwNumber;
            else if (scIsOutputRegister(r))
                color = c->outputs.slots[(r - SC_REG_OUTPUT_BASE) / 4]->c[r & 3].hwNumber;
            else if (!spilled.count(r))
                color = static_cast<LONG>(4 * next++ + (r & 3));
            if (color < 0) {
                g.nodes[i].state |= SC_NODE_SPILLED;
                web->component = static_cast<LONG>(vector ? spillComponent : r & 3);
                ++g.spilled;
                continue;
            }
            g.nodes[i].color = color;
            scMarkColored(&g, i);
            scAssignWebRegister(static_cast<LONG>(i), c, static_cast<ULONG>(color));
        }
        if (failSpillAt >= 0)
            TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations) + failSpillAt;
        hr = scSpillTemporaries(c, &g);
        spillFailed = failSpillAt >= 0 && TestHeap::get().failAt < static_cast<LONG>(TestHeap::get().allocations);
        TestHeap::get().failAt = -1;
        scFreeAllocNodes(&g, c);
        scFreePerFunctionSets(c);
        if (hr == S_OK) {
            after = sctest::EuProgram::take(c);
            fault = sctest::checkAllocation(snapshot, c);
        }
        return hr;
    }

    LONG failSpillAt = -1; // the allocation of the spill code that fails, -1 none
    bool nodeGroups = false;  // nodes carry their first definition's flags (outputs pre-coloured)
    ULONG spillComponent = 0; // whole-register code: the component spilled webs take
    bool spillFailed = false;

    // An instruction group of the given members (its first carries the count).
    static void group(const std::vector<EuInstr *> &members)
    {
        for (EuInstr *m : members)
            m->flags |= EU_F_CHAIN_HEAD;
        members.front()->chainCount = static_cast<LONG>(members.size() - 1);
    }

    // A read of four components of constant buffer 0 into register n: one
    // instruction covering a run of four.
    EuInstr *readRun(LONG b, ULONG n, ULONG element)
    {
        EuInstr *r = emit(0, b, EU_ICML);
        r->dst.kind = EU_KIND_GENERAL;
        r->dst.reg = temp(n);
        r->dst.writeMask = 15;
        r->runCount = 3;
        r->src[0].kind = r->src[1].kind = EU_KIND_IMMEDIATE;
        r->src[0].reg = 0;
        r->src[1].reg = element;
        return r;
    }

    std::string results(ULONG seed)
    {
        std::vector<ULONG> buffer(64);
        for (size_t i = 0; i < buffer.size(); ++i) {
            const float f = 0.5f * static_cast<float>(i) - 7.0f;
            std::memcpy(&buffer[i], &f, 4);
        }
        return raSameResults(before, after, seed, &buffer);
    }

    // Loads and saves of the allocated list around the instruction with the given id.
    std::vector<ULONG> opcodesAround(ULONG id, LONG from, LONG to) const
    {
        std::vector<ULONG> ops;
        const LONG at = after.indexOf(id);
        for (LONG i = at + from; at >= 0 && i <= at + to; ++i)
            if (i >= 0 && static_cast<size_t>(i) < after.nodes.size())
                ops.push_back(after.nodes[i].opcode);
        return ops;
    }
};

// A spilled four-component run: one store per component, each from its own
// staging component, and the readers of single components load them back.
TEST_F(HandSpill, AComponentRunSpillsOnConsecutiveStagingComponents)
{
    const LONG b = straight();
    EuInstr *run = readRun(b, 1, 3);
    for (ULONG k = 0; k < 4; ++k)
        add(0, b, out(0, k), temp(1) + k, in(0, k));
    finish(b);
    ASSERT_EQ(spillByHand({temp(1), temp(1) + 1, temp(1) + 2, temp(1) + 3}), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(results(1), "");
    const LONG at = after.indexOf(run->id);
    ASSERT_GE(at, 0);
    EXPECT_EQ(after.nodes[at].dst.kind, EU_KIND_INDEXED);
    EXPECT_EQ(after.nodes[at].dst.reg, 252u);
    std::set<ULONG> stored;
    for (const EuInstr &n : after.nodes)
        if (n.opcode == EU_ITMS)
            stored.insert(n.src[0].reg);
    EXPECT_EQ(stored, (std::set<ULONG>{252, 253, 254, 255}));
    EXPECT_EQ(ctx->spillSlots, 8u);
}

// One spilled web takes the first slot, 4.
TEST_F(HandSpill, OneSpilledWebUsesSlotFour)
{
    const LONG b = straight();
    add(0, b, temp(2), in(0, 0), in(0, 1));
    add(0, b, out(0, 0), temp(2), in(1, 1));
    finish(b);
    ASSERT_EQ(spillByHand({temp(2)}), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(results(2), "");
    ULONG stores = 0;
    for (const EuInstr &n : after.nodes)
        if (n.opcode == EU_ITMS || n.opcode == EU_ITML) {
            EXPECT_EQ(n.src[1].reg, 4u);
            EXPECT_FALSE(n.flags & EU_F_INDEXED);
            stores += n.opcode == EU_ITMS;
        }
    EXPECT_EQ(stores, 1u);
    EXPECT_EQ(ctx->spillSlots, 5u);
}

// A predicated redefinition of a spilled web: where its predicate is false
// the value an earlier definition stored must stay in the slot.
TEST_F(HandSpill, APredicatedDefinitionKeepsTheStoredValueWhereItDoesNotWrite)
{
    const LONG b = straight();
    add(0, b, temp(2), in(0, 0), in(0, 1));
    add(0, b, temp(3), in(2, 0), in(2, 1)); // spilled too, through the same staging register
    greater(b);                             // true in some lanes only, for most seeds
    EuInstr *redefine = mul(b, temp(2), in(0, 2), in(0, 3));
    predicate(redefine, 0x5000, 0);
    add(0, b, out(0, 0), temp(2), in(1, 2));
    add(0, b, out(0, 1), temp(3), in(1, 3));
    finish(b);
    ASSERT_EQ(spillByHand({temp(2), temp(3)}), S_OK);
    EXPECT_EQ(fault, "");
    for (ULONG seed = 1; seed < 5; ++seed)
        EXPECT_EQ(results(seed), "") << "seed " << seed;
    EXPECT_EQ(opcodesAround(redefine->id, -1, -1), std::vector<ULONG>{EU_ITML});
}

// The store behind a guarded definition carries its guard, so in the
// predicate tables it reads the guard's definition (and is on its web) for
// the passes that order instructions by those tables.
TEST_F(HandSpill, TheStoreOfAGuardedDefinitionReadsTheGuard)
{
    const LONG b = straight();
    add(0, b, temp(2), in(0, 0), in(0, 1));
    EuInstr *cmp = greater(b);
    EuInstr *redefine = mul(b, temp(2), in(0, 2), in(0, 3));
    redefine->guard.flags = EU_COND_ACTIVE;
    redefine->guard.reg = 0x5000;
    add(0, b, out(0, 0), temp(2), in(1, 2));
    finish(b);
    ASSERT_EQ(spillByHand({temp(2)}), S_OK);
    EXPECT_EQ(fault, "");
    EuInstr *store = redefine;
    while (store != nullptr && store->opcode != EU_ITMS)
        store = store->next;
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->guard.reg, 0x5000u);
    ScContext *c = ctx.get();
    const ScClassScope predicates(c, 1);
    LONG def = -1, use = -1;
    ASSERT_TRUE(scFindOperandDefBySlot(c, store, SC_SLOT_PREDICATE, 0x5000, &def, &use));
    EXPECT_EQ(scDefAt(c, def)->instr, cmp);
    bool onWeb = false;
    for (LONG u = scWebAt(c, scDefAt(c, def)->web)->firstUse; scUseAt(c, u) != nullptr;
         u = scUseAt(c, u)->nextOfWeb)
        onWeb = onWeb || scUseAt(c, u)->instr == store;
    EXPECT_TRUE(onWeb);
}

// Two spilled webs moved into one slot by hand: the allocation checker
// takes the shared slot only where neither web is live at the other's
// definition, and the program still computes what it did.
struct SharedSlotCase {
    const char *name;
    bool overlapping; // the second web is defined while the first is live
    const char *fault;
};

void PrintTo(const SharedSlotCase &c, std::ostream *os)
{
    *os << c.name;
}

class SharedSlot : public HandSpill, public ::testing::WithParamInterface<SharedSlotCase>
{
};

TEST_P(SharedSlot, ACheckerSlotHoldsOneLiveWebAtATime)
{
    const SharedSlotCase &c = GetParam();
    const LONG b = straight();
    EuInstr *first = add(0, b, temp(2), in(0, 0), in(0, 1));
    if (c.overlapping) {
        add(0, b, temp(3), in(2, 0), in(2, 1));
        add(0, b, out(0, 0), temp(2), in(1, 2));
    } else {
        add(0, b, out(0, 0), temp(2), in(1, 2));
        add(0, b, temp(3), in(2, 0), in(2, 1));
    }
    add(0, b, out(0, 1), temp(3), in(1, 3));
    finish(b);
    ASSERT_EQ(spillByHand({temp(2), temp(3)}), S_OK);
    ASSERT_EQ(fault, "");
    while (first->prev != nullptr)
        first = first->prev;
    ULONG moved = 0;
    for (EuInstr *x = first; x != nullptr; x = x->next)
        if ((x->opcode == EU_ITMS || x->opcode == EU_ITML) && x->src[1].reg == 5) {
            x->src[1].reg = 4;
            ++moved;
        }
    ASSERT_EQ(moved, 2u) << "the second web's store and load";
    after = sctest::EuProgram::take(ctx.get());
    const std::string got = sctest::checkAllocation(snapshot, ctx.get());
    if (c.overlapping) {
        EXPECT_EQ(got.rfind(c.fault, 0), 0u) << got;
    } else {
        EXPECT_EQ(got, "");
        EXPECT_EQ(results(3), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Webs, SharedSlot,
    ::testing::Values(SharedSlotCase{"oneAfterTheOther", false, ""},
                      SharedSlotCase{"liveTogether", true, "two spilled webs share slot 4"}),
    [](const ::testing::TestParamInfo<SharedSlotCase> &i) { return std::string(i.param.name); });

struct GroupCase {
    const char *name;
    ULONG pairs;        // members reading two spilled temporaries
    bool besideInput;   // a member reading a spilled temporary beside an input
    ULONG saves;        // hardware registers saved around the group
};

void PrintTo(const GroupCase &c, std::ostream *os)
{
    *os << c.name;
}

class GroupSpill : public HandSpill, public ::testing::WithParamInterface<GroupCase>
{
  protected:
    // Spilled values read in pairs (and one beside an input) by the members
    // of one group, whose results spill too; a value and the inputs stay live
    // across the group. The members, and the spilled registers in *spilled.
    std::vector<EuInstr *> groupProgram(const GroupCase &c, std::set<ULONG> *spilled)
    {
        const LONG b = straight();
        ULONG t = 1;
        std::vector<ULONG> sources, results;
        // The spilled values, each on its own component.
        for (ULONG p = 0; p < 2 * c.pairs + (c.besideInput ? 1 : 0); ++p, ++t) {
            add(0, b, temp(t) + p % 4, in(p % 3, p % 4), in((p + 1) % 3, (p + 2) % 4));
            sources.push_back(temp(t) + p % 4);
            spilled->insert(temp(t) + p % 4);
        }
        const ULONG across = temp(t++);
        add(0, b, across, in(2, 0), in(2, 1));
        std::vector<EuInstr *> members;
        for (ULONG p = 0; p < c.pairs; ++p, ++t) {
            members.push_back(mul(b, temp(t) + p % 4, sources[2 * p], sources[2 * p + 1]));
            results.push_back(temp(t) + p % 4);
            spilled->insert(temp(t) + p % 4);
        }
        if (c.besideInput) {
            members.push_back(mul(b, temp(t) + 1, sources.back(), in(1, 0)));
            results.push_back(temp(t) + 1);
            spilled->insert(temp(t) + 1);
        }
        group(members);
        for (ULONG r = 0; r < results.size(); ++r)
            add(0, b, out(0, r % 4), r < 4 ? across : out(0, r % 4), results[r]);
        // The inputs stay live across the group too (a saved register holds one of them).
        for (ULONG k = 0; k < 4; ++k)
            mul(b, out(1, k), in(0, k), in(0, k));
        finish(b);
        return members;
    }
};

// Members of a group read and write spilled temporaries: the table gives
// each its own staging register and saves a hardware register (save slots
// from 0) for each one past the four.
TEST_P(GroupSpill, TheGroupSharesTheStagingRegistersOut)
{
    const GroupCase &c = GetParam();
    std::set<ULONG> spilled;
    const std::vector<EuInstr *> members = groupProgram(c, &spilled);
    ASSERT_EQ(spillByHand(spilled), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(this->results(3), "");
    // Saves in front of the group, loads back in front of the instruction after it.
    ULONG saves = 0, restores = 0;
    for (const EuInstr &n : after.nodes) {
        if (n.opcode == EU_ITMS && n.src[1].reg < 4) {
            EXPECT_EQ(n.src[1].reg, saves) << "save slots count from 0";
            ++saves;
        }
        restores += n.opcode == EU_ITML && n.src[1].reg < 4;
    }
    EXPECT_EQ(saves, c.saves);
    EXPECT_EQ(restores, c.saves);
    // Every staging register the members use differs from the others read in the group.
    std::set<ULONG> read;
    ULONG reads = 0;
    for (const EuInstr *m : members) {
        const LONG at = after.indexOf(m->id);
        ASSERT_GE(at, 0);
        for (ULONG s = 0; s < 2; ++s) {
            read.insert(after.nodes[at].src[s].reg);
            ++reads;
        }
    }
    EXPECT_EQ(read.size(), reads);
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupSpill,
                         ::testing::Values(GroupCase{"fourStaging", 2, false, 0},
                                           GroupCase{"fiveStaging", 2, true, 1},
                                           GroupCase{"sixStaging", 3, false, 2}),
                         [](const ::testing::TestParamInfo<GroupCase> &i) {
                             return std::string(i.param.name);
                         });

// Where the store of a spilled definition goes: behind a NOP of six slots,
// then a padding NOP; a texture-class definition stores at once (the store
// marked); a reciprocal followed by an empty cycle keeps that cycle next to
// it on the chips that need it.
struct StoreCase {
    const char *name;
    ULONG opcode;
    ULONG chipFeatures;
    bool emptyCycleAfter;
    std::vector<ULONG> after; // the opcodes following the definition, up to the reader
    bool interpreted;
};

void PrintTo(const StoreCase &c, std::ostream *os)
{
    *os << c.name;
}

class StorePlacement : public HandSpill, public ::testing::WithParamInterface<StoreCase>
{
};

TEST_P(StorePlacement, TheStoreFollowsItsDefinition)
{
    const StoreCase &c = GetParam();
    options.chipFeatures = c.chipFeatures;
    const LONG b = straight();
    EuInstr *def = add(0, b, temp(2), in(0, 0), in(0, 1));
    def->opcode = c.opcode;
    def->texWord = 1u << 25; // a texture instruction writes component x
    if (c.opcode & EU_OP_TEXTURE_UNIT)
        def->src[0].kind = def->src[1].kind = EU_KIND_IMMEDIATE; // its coordinates are not the point here
    if (c.emptyCycleAfter) {
        EuInstr *nop = emit(0, b, EU_NOP);
        nop->src[0].kind = EU_KIND_IMMEDIATE;
        nop->src[0].reg = 0;
    }
    add(0, b, out(0, 1), temp(2), in(1, 1));
    finish(b);
    ASSERT_EQ(spillByHand({temp(2)}), S_OK);
    EXPECT_EQ(fault, "");
    if (c.interpreted) {
        EXPECT_EQ(results(5), "");
    }
    const std::vector<ULONG> got = opcodesAround(def->id, 1, static_cast<LONG>(c.after.size()));
    EXPECT_EQ(got, c.after);
    const LONG at = after.indexOf(def->id);
    for (LONG i = at + 1; at >= 0 && i <= at + static_cast<LONG>(c.after.size()); ++i) {
        const EuInstr &n = after.nodes[i];
        if (n.opcode == EU_ITMS) {
            EXPECT_EQ((n.flags & EU_F_HIGH22) != 0, (c.opcode & EU_OP_TEXTURE_UNIT) != 0);
            EXPECT_EQ(n.src[0].reg, 252u);
        }
        if (n.opcode == EU_NOP && after.nodes[i - 1].opcode == EU_ITMS) {
            EXPECT_NE(n.flags & EU_F_PAD_CHAIN, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, StorePlacement,
    ::testing::Values(StoreCase{"ordinary", EU_FADD, 0, false, {EU_NOP, EU_ITMS, EU_NOP, EU_ITML, EU_FADD}, true},
                      StoreCase{"texture", EU_SAMP, 0, false, {EU_ITMS, EU_NOP, EU_ITML, EU_FADD}, false},
                      StoreCase{"reciprocalBeforeAnEmptyCycle",
                                EU_RCP,
                                0x100u,
                                true,
                                {EU_NOP, EU_NOP, EU_ITMS, EU_NOP, EU_ITML, EU_FADD},
                                true},
                      StoreCase{"reciprocalOnOtherChips", EU_RCP, 0, true, {EU_NOP, EU_ITMS, EU_NOP, EU_NOP, EU_ITML, EU_FADD}, true}),
    [](const ::testing::TestParamInfo<StoreCase> &i) { return std::string(i.param.name); });

// A geometry shader that addresses its outputs relatively keeps a spilled
// value in a register of its own above the staging registers: register c
// (the value's component) takes it around each definition and use, and c's
// own value waits in register 60 + c meanwhile.
class RegisterModeSpill : public HandSpill
{
  protected:
    void SetUp() override
    {
        open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
        ScContext *c = ctx.get();
        c->shaderFlags |= SC_SF_OUTPUTS_RELATIVE;
        for (ULONG slot = 0; slot < 4; ++slot) {
            c->inputs.mask |= 1ull << slot;
            c->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
        }
        for (ULONG slot = 0; slot < 5; ++slot) {
            c->outputs.mask |= 1ull << slot;
            for (ScIoComponent &x : c->outputs.slots[slot]->c)
                x.flags |= SC_IOC_PRESENT;
        }
    }
};

TEST_F(RegisterModeSpill, AValueLivesInARegisterOfItsOwn)
{
    ScContext *c = ctx.get();
    // The inputs sit on registers 0-3 and stay live across the spilled value.
    const ULONG in0 = SC_REG_INPUT_BASE, o = SC_REG_OUTPUT_BASE;
    const LONG b = straight();
    for (ULONG k = 0; k < 4; ++k)
        add(0, b, 10 + k, in0 + k, in0 + (k + 1) % 4)->opcode = k % 2 ? EU_FMUL : EU_FADD;
    EuInstr *def = add(0, b, 20, in0, in0 + 1);
    EuInstr *x = mul(b, 21, 20, 12);
    add(0, b, o, 10, 11);
    add(0, b, o + 1, 12, 13);
    EuInstr *use = add(0, b, o + 2, 21, 20);
    add(0, b, o + 3, in0 + 2, in0 + 3);
    add(0, b, o + 4, in0, in0 + 1);
    finish(b);
    spillComponent = 1;
    ASSERT_EQ(spillByHand({20}, {{10, 4}, {11, 5}, {12, 6}, {13, 7}, {21, 17}}), S_OK);
    EXPECT_EQ(results(4), "");
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
    EXPECT_EQ(countOpcode(EU_ITML), 0u);
    EXPECT_EQ(c->scratchRegMark, 65u); // the value's register is 64
    const LONG d = after.indexOf(def->id), u = after.indexOf(use->id), m = after.indexOf(x->id);
    ASSERT_GE(d, 0);
    ASSERT_GE(u, 0);
    ASSERT_GE(m, 0);
    EXPECT_EQ(after.nodes[d].dst.kind, EU_KIND_INDEXED);
    EXPECT_EQ(after.nodes[d].dst.reg, 1u);
    EXPECT_EQ(after.nodes[m].src[0].reg, 1u);
    // Beside register 17 (component 1) the value moves on to register 2.
    EXPECT_EQ(after.nodes[u].src[1].reg, 2u);
    auto moves = [&](LONG from, LONG to) {
        std::vector<std::pair<ULONG, ULONG>> mv;
        for (LONG i = from; i <= to; ++i)
            if (after.nodes[i].opcode == EU_FMOVL)
                mv.push_back({after.nodes[i].dst.reg, after.nodes[i].src[0].reg});
        return mv;
    };
    using Moves = std::vector<std::pair<ULONG, ULONG>>;
    EXPECT_EQ(moves(d - 3, d - 1), (Moves{{61, 1}}));
    EXPECT_EQ(moves(d + 1, d + 4), (Moves{{64, 1}, {1, 61}}));
    EXPECT_EQ(moves(u - 4, u - 1), (Moves{{62, 2}, {2, 64}}));
    EXPECT_EQ(moves(u + 1, u + 2), (Moves{{2, 62}}));
}

// A branch reads the spilled value through register 1, which holds
// temporary 30: the fall-through block changes 30 and the target reads
// it, so both successors begin by restoring register 1 and the
// fall-through block saves its new value as it leaves for the target.
TEST_F(RegisterModeSpill, ABranchReadingTheValueRestoresItsRegisterOnBothWays)
{
    const ULONG in0 = SC_REG_INPUT_BASE, o = SC_REG_OUTPUT_BASE;
    const LONG a = straight();
    add(0, a, 20, in0, in0 + 1);
    mul(a, 30, in0, in0 + 3);
    EuInstr *branch = emit(0, a, EU_IB);
    branch->condCode = 1;
    branch->dst.writeMask = 0;
    branch->src[0].kind = branch->src[1].kind = EU_KIND_GENERAL;
    branch->src[0].reg = 20;
    branch->src[1].reg = in0 + 2;
    const LONG other = newBlock(0);
    edge(0, a, other);
    add(0, other, 30, 30, in0 + 2);
    const LONG join = newBlock(0);
    edge(0, a, join);
    edge(0, other, join);
    add(0, join, o, 30, in0 + 2);
    add(0, join, o + 1, 20, in0 + 3);
    finish(join);
    branch->targetBlock = join;
    branch->target = ctx->work->functions[0].blocks[join].firstEu;
    spillComponent = 1;
    ASSERT_EQ(spillByHand({20}, {{30, 1}}), S_OK);
    EXPECT_EQ(results(6), "");
    const LONG at = after.indexOf(branch->id);
    ASSERT_GE(at, 0);
    EXPECT_EQ(after.nodes[at].src[0].reg, 1u);
    EXPECT_EQ(after.nodes[at + 1].block, other); // nothing behind the branch
}

// A group that needs more saves than the four save slots (slot 4 is the
// first spilled web's), more registers named than twelve, or more spilled
// registers than twelve: the further saves take slots past the spill
// slots, and the group computes what it did. Only a group naming more
// registers than a packing table holds is refused.
struct WideGroupCase {
    const char *name;
    ULONG members;
    ULONG reads;        // spilled sources per member (three: multiply-adds)
    bool spilledResult; // the members' results spill too (else they are outputs)
    HRESULT expected;
};

void PrintTo(const WideGroupCase &c, std::ostream *os)
{
    *os << c.name;
}

class WideGroup : public HandSpill, public ::testing::WithParamInterface<WideGroupCase>
{
};

TEST_P(WideGroup, SpillsOrIsRefused)
{
    const WideGroupCase &c = GetParam();
    std::set<ULONG> spilled;
    const LONG b = straight();
    auto value = [&](ULONG m, ULONG k) { return temp(1 + c.reads * m + k) + (m + k) % 4; };
    for (ULONG m = 0; m < c.members; ++m)
        for (ULONG k = 0; k < c.reads; ++k) {
            add(0, b, value(m, k), in(m % 4, k % 4), in((m + 1) % 4, (k + 1) % 4));
            spilled.insert(value(m, k));
        }
    std::vector<EuInstr *> members;
    for (ULONG m = 0; m < c.members; ++m) {
        const ULONG result = c.spilledResult ? temp(60 + m) + m % 4 : out(m % 8, m / 8);
        EuInstr *x = mul(b, result, value(m, 0), value(m, 1));
        if (c.reads == 3) {
            x->opcode = EU_FMAD;
            x->src[2].kind = EU_KIND_GENERAL;
            x->src[2].reg = value(m, 2);
        }
        if (c.spilledResult)
            spilled.insert(result);
        members.push_back(x);
    }
    group(members);
    for (ULONG m = 0; c.spilledResult && m < c.members; ++m)
        add(0, b, out(m, 0), temp(60 + m) + m % 4, temp(60 + m) + m % 4);
    finish(b);
    ASSERT_EQ(spillByHand(spilled), c.expected);
    if (c.expected != S_OK)
        return;
    EXPECT_EQ(fault, "");
    EXPECT_EQ(results(c.members), "");
    // Every scratch word a save or a spill uses is one slot's: the saves
    // past the fourth sit past the spilled webs' slots.
    ULONG highest = 0;
    for (const EuInstr &n : after.nodes)
        if (n.opcode == EU_ITMS || n.opcode == EU_ITML)
            highest = std::max(highest, n.src[1].reg);
    EXPECT_LT(highest, ctx->spillSlots);
}

INSTANTIATE_TEST_SUITE_P(Groups, WideGroup,
                         ::testing::Values(WideGroupCase{"pastTheSaveSlots", 3, 3, true, S_OK},
                                           WideGroupCase{"pastTwelveNamedRegisters", 5, 2, false, S_OK},
                                           WideGroupCase{"pastTwelveEntries", 7, 2, false, S_OK},
                                           WideGroupCase{"fiveMultiplyAdds", 5, 3, true, S_OK},
                                           WideGroupCase{"pastTheTable", 17, 2, false, E_NOTIMPL}),
                         [](const ::testing::TestParamInfo<WideGroupCase> &i) {
                             return std::string(i.param.name);
                         });

// One spilled value read by two multiply-adds of a group, each beside two
// inputs (together on all four components): each member reads the value
// from a staging register off its own inputs' components, loaded in front
// of the group; with three staging registers taken by the spilled values
// another member reads together, a member whose inputs hold the fourth's component reads the
// value from a saved register instead.
class SplitGroup : public HandSpill, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SplitGroup, EveryMemberReadsTheValueOffItsInputsComponents)
{
    const bool chained = GetParam();
    std::set<ULONG> spilled;
    const LONG b = straight();
    const ULONG value = temp(1) + 2;
    add(0, b, value, in(0, 0), in(0, 1));
    spilled.insert(value);
    std::vector<ULONG> chain;
    for (ULONG k = 0; chained && k < 3; ++k) {
        chain.push_back(temp(2 + k) + k);
        add(0, b, chain.back(), in(2, k), in(0, (k + 1) % 4));
        spilled.insert(chain.back());
    }
    std::vector<EuInstr *> members;
    for (ULONG m = 0; m < 2; ++m) {
        EuInstr *x = mul(b, out(m, 0), value, in(1, 2 * m));
        x->opcode = EU_FMAD;
        x->src[2].kind = EU_KIND_GENERAL;
        x->src[2].reg = in(1, 2 * m + 1);
        members.push_back(x);
    }
    if (chained) {
        EuInstr *x = mul(b, out(2, 1), chain[0], chain[1]);
        x->opcode = EU_FMAD;
        x->src[2].kind = EU_KIND_GENERAL;
        x->src[2].reg = chain[2];
        members.push_back(x);
    }
    group(members);
    finish(b);
    ASSERT_EQ(spillByHand(spilled), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(this->results(3), "");
    ULONG saves = 0;
    for (const EuInstr &n : after.nodes)
        saves += n.opcode == EU_ITMS && n.src[1].reg < 4;
    EXPECT_EQ(saves, chained ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Groups, SplitGroup, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("savedRegister") : std::string("freeStaging");
                         });

// One spilled value read by every member of a group: in the first beside
// another spilled value, in the others beside inputs on the three other
// components. The other value takes the component no input holds, so no
// component is left for the first one in every member: each member reads it
// from a staging register off its own operands' components.
TEST_F(HandSpill, AValueReadBesideASpilledValueAndInputsOnEveryComponentSplits)
{
    std::set<ULONG> spilled;
    const LONG b = straight();
    const ULONG value = temp(1), other = temp(2) + 1;
    add(0, b, value, in(0, 0), in(0, 1));
    add(0, b, other, in(0, 2), in(0, 3));
    spilled = {value, other};
    std::vector<EuInstr *> members = {mul(b, out(0, 0), value, other)};
    for (ULONG k : {0u, 2u, 3u})
        members.push_back(mul(b, out(members.size(), 0), value, in(1, k)));
    group(members);
    finish(b);
    ASSERT_EQ(spillByHand(spilled), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(this->results(3), "");
    std::set<ULONG> staging;
    for (const EuInstr *m : members) {
        const LONG at = after.indexOf(m->id);
        ASSERT_GE(at, 0);
        staging.insert(after.nodes[at].src[0].reg);
    }
    EXPECT_GE(staging.size(), 2u) << "the value in more than one register";
}

// Every allocation of the spill code fails once (the packing tables'
// storage among them): E_OUTOFMEMORY, nothing leaked.
TEST_P(GroupSpill, EveryAllocationFailureIsReported)
{
    ULONG failures = 0;
    for (LONG at = 0;; ++at) {
        RaHarness::close();
        openVertex();
        std::set<ULONG> spilled;
        groupProgram(GetParam(), &spilled);
        failSpillAt = at;
        const HRESULT hr = spillByHand(spilled);
        if (!spillFailed) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(fault, "");
            break;
        }
        ++failures;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
    }
    EXPECT_GT(failures, 0u);
}

// The packing table's bookkeeping: how a register's entry changes as its
// uses are noted.
struct NoteCase {
    const char *name;
    std::vector<ULONG> kinds; // noted in turn for register 8 (kind 2 on component 1, kind 3 with entry 1)
    ULONG kind;
    bool flagged; // component 1 flagged
    ULONG links;
};

void PrintTo(const NoteCase &c, std::ostream *os)
{
    *os << c.name;
}

class PackNote : public ::testing::TestWithParam<NoteCase>
{
};

TEST_P(PackNote, TheEntryTakesItsKind)
{
    ScPackTable t{};
    ASSERT_EQ(scPackFindOrAddReg(&t, 4), 0);
    for (ULONG k : GetParam().kinds)
        ASSERT_TRUE(scPackNoteUse(&t, k, 8, k == SC_PACK_WITH_TEMP ? 0 : -1, 1));
    ASSERT_EQ(t.count, 2u);
    const ScPackEntry &e = t.entries[1];
    EXPECT_EQ(e.reg, 8u);
    EXPECT_EQ(e.kind, GetParam().kind);
    EXPECT_EQ(e.comps[1] != 0, GetParam().flagged);
    EXPECT_EQ(e.linkCount, GetParam().links);
    EXPECT_EQ(scPackFindOrAddReg(&t, 8), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Uses, PackNote,
    ::testing::Values(NoteCase{"written", {SC_PACK_WRITTEN}, SC_PACK_WRITTEN, false, 0},
                      NoteCase{"besideSpecial", {SC_PACK_BESIDE_SPECIAL}, SC_PACK_BESIDE_SPECIAL, true, 0},
                      NoteCase{"withTemp", {SC_PACK_WITH_TEMP}, SC_PACK_WITH_TEMP, false, 1},
                      NoteCase{"alone", {SC_PACK_ALONE}, SC_PACK_ALONE, false, 0},
                      NoteCase{"aloneReplacesWritten", {SC_PACK_WRITTEN, SC_PACK_ALONE}, SC_PACK_ALONE, false, 0},
                      NoteCase{"aloneKeepsBeside",
                               {SC_PACK_BESIDE_SPECIAL, SC_PACK_ALONE},
                               SC_PACK_BESIDE_SPECIAL,
                               true,
                               0},
                      NoteCase{"besideAfterWrittenPairs",
                               {SC_PACK_WRITTEN, SC_PACK_BESIDE_SPECIAL},
                               SC_PACK_WITH_TEMP,
                               true,
                               0},
                      NoteCase{"besideTwice",
                               {SC_PACK_BESIDE_SPECIAL, SC_PACK_BESIDE_SPECIAL},
                               SC_PACK_BESIDE_SPECIAL,
                               true,
                               0},
                      NoteCase{"pairAfterAlone", {SC_PACK_ALONE, SC_PACK_WITH_TEMP}, SC_PACK_WITH_TEMP, false, 1},
                      NoteCase{"pairLinkedOnce",
                               {SC_PACK_WITH_TEMP, SC_PACK_WITH_TEMP},
                               SC_PACK_WITH_TEMP,
                               false,
                               1},
                      NoteCase{"writtenAgain", {SC_PACK_WRITTEN, SC_PACK_WRITTEN}, SC_PACK_WRITTEN, false, 0}),
    [](const ::testing::TestParamInfo<NoteCase> &i) { return std::string(i.param.name); });

TEST(PackTable, AFullTableTakesNoMoreRegisters)
{
    ScPackTable t{};
    for (ULONG r = 0; r < SC_PACK_ENTRIES; ++r)
        ASSERT_TRUE(scPackNoteUse(&t, SC_PACK_ALONE, 4 * r, -1, 0));
    EXPECT_EQ(scPackFindOrAddReg(&t, 4 * SC_PACK_ENTRIES), -1);
    EXPECT_FALSE(scPackNoteUse(&t, SC_PACK_WRITTEN, 4 * SC_PACK_ENTRIES, -1, 0));
    EXPECT_TRUE(scPackNoteUse(&t, SC_PACK_WRITTEN, 0, -1, 0)); // one it holds
    EXPECT_EQ(t.count, SC_PACK_ENTRIES);
}

// The register a save frees: the smallest not in the list (on a component
// not flagged), entered in the list's first free place.
struct SlotCase {
    const char *name;
    std::vector<LONG> list;
    std::vector<UCHAR> comps; // empty: FirstFreeSlot
    LONG chosen;
};

void PrintTo(const SlotCase &c, std::ostream *os)
{
    *os << c.name;
}

class PackSlot : public ::testing::TestWithParam<SlotCase>
{
};

TEST_P(PackSlot, TheSmallestFreeNumber)
{
    const SlotCase &c = GetParam();
    LONG list[SC_PACK_ENTRIES];
    for (ULONG i = 0; i < SC_PACK_ENTRIES; ++i)
        list[i] = i < c.list.size() ? c.list[i] : -1;
    const LONG got = c.comps.empty() ? scPackFirstFreeSlot(list) : scPackChooseSlot(list, c.comps.data());
    EXPECT_EQ(got, c.chosen);
    ULONG places = 0;
    for (LONG x : list)
        places += got >= 0 && x == got;
    EXPECT_EQ(places, got >= 0 ? 1u : 0u);
    if (got >= 0 && c.list.size() < SC_PACK_ENTRIES) {
        EXPECT_EQ(list[c.list.size()], got);
    }
}

const std::vector<LONG> kFullList = [] {
    std::vector<LONG> v;
    for (LONG i = 0; i < LONG(SC_PACK_ENTRIES); ++i)
        v.push_back(i);
    return v;
}();

INSTANTIATE_TEST_SUITE_P(
    Lists, PackSlot,
    ::testing::Values(SlotCase{"firstFreeEmpty", {}, {}, 0}, SlotCase{"firstFreeGap", {0, 1, 3}, {}, 2},
                      SlotCase{"firstFreePast", {0, 1, 2}, {}, 3}, SlotCase{"firstFreeFull", kFullList, {}, -1},
                      SlotCase{"chooseEmpty", {}, {0, 0, 0, 0}, 0},
                      SlotCase{"chooseSkipsFlagged", {}, {1, 1, 0, 0}, 2},
                      SlotCase{"chooseSkipsListed", {2, 6}, {1, 1, 0, 1}, 10},
                      SlotCase{"chooseWrapsRegisters", {0, 1, 2, 3}, {0, 0, 0, 0}, 4},
                      SlotCase{"chooseFullList", kFullList, {0, 0, 0, 0}, -1}),
    [](const ::testing::TestParamInfo<SlotCase> &i) { return std::string(i.param.name); });

} // namespace

namespace
{

// A geometry shader's output 0 written in halves that alternate between
// three emits, every web of it spilled through the one staging register:
// before each emit the value comes from its slot into the output's number,
// and every emitted vertex is the one the unspilled program emits.
class SpilledOutputHalves : public HandSpill
{
  protected:
    void SetUp() override { open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1); }
};

TEST_F(SpilledOutputHalves, EveryEmitSeesBothHalves)
{
    ScContext *c = ctx.get();
    for (ULONG slot = 0; slot < 2; ++slot) {
        c->inputs.mask |= 1ull << slot;
        c->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
    }
    c->outputs.mask |= 1;
    for (ScIoComponent &x : c->outputs.slots[0]->c)
        x.flags |= SC_IOC_PRESENT;
    for (ScIoComponent &x : c->work->outputs[0].c)
        x.flags |= SC_IOC_PRESENT;
    const ULONG in0 = SC_REG_INPUT_BASE, o = SC_REG_OUTPUT_BASE;
    const LONG b = straight();
    add(0, b, o, in0, in0 + 1)->dst.writeMask = 3;
    add(0, b, o, in0 + 1, in0 + 1)->dst.writeMask = 12;
    emit(0, b, EU_EMIT);
    add(0, b, o, in0 + 1, in0)->dst.writeMask = 3;
    emit(0, b, EU_EMIT);
    add(0, b, o, in0, in0)->dst.writeMask = 12;
    emit(0, b, EU_EMIT);
    finish(b);
    nodeGroups = true;
    ASSERT_EQ(spillByHand({}, {{o, -1}}), S_OK);
    EXPECT_EQ(fault, "");
    for (ULONG seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(results(seed), "") << "seed " << seed;
    // Each emit has the move into the output's number in front of it.
    ULONG emits = 0;
    for (size_t i = 0; i < after.nodes.size(); ++i)
        if (after.nodes[i].opcode == EU_EMIT) {
            ++emits;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(after.nodes[i - 1].dst.reg, 8u) << "emit " << emits;
            EXPECT_EQ(after.nodes[i - 1].src[0].kind, EU_KIND_INDEXED) << "emit " << emits;
        }
    EXPECT_EQ(emits, 3u);
}

// An emit reads the outputs: an output written again behind an emit is live
// up to it, so the allocation checker refuses another web on its register
// before the emit, and an output that is not on its number there.
enum class EmitReadMutation { none, tempOnTheOutput, outputMovedAway };

struct EmitReadCase {
    const char *name;
    EmitReadMutation mutation;
    const char *fault; // how the checker's answer begins ("" none)
};

void PrintTo(const EmitReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class EmitReadsOutputs : public SpilledOutputHalves, public ::testing::WithParamInterface<EmitReadCase>
{
};

TEST_P(EmitReadsOutputs, TheCheckerKeepsTheOutputOnItsNumberUpToTheEmit)
{
    const EmitReadCase &c = GetParam();
    ScContext *cx = ctx.get();
    for (ULONG slot = 0; slot < 2; ++slot) {
        cx->inputs.mask |= 1ull << slot;
        cx->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
    }
    cx->outputs.mask |= 1;
    for (ScIoComponent &x : cx->outputs.slots[0]->c)
        x.flags |= SC_IOC_PRESENT;
    for (ScIoComponent &x : cx->work->outputs[0].c)
        x.flags |= SC_IOC_PRESENT;
    const ULONG in0 = SC_REG_INPUT_BASE, o = SC_REG_OUTPUT_BASE, t = 1;
    const LONG b = straight();
    EuInstr *first = add(0, b, o, in0, in0 + 1);
    first->dst.writeMask = 15;
    mul(b, t, in0 + 1, in0 + 1)->dst.writeMask = 15;
    emit(0, b, EU_EMIT);
    add(0, b, o, t, in0)->dst.writeMask = 15;
    emit(0, b, EU_EMIT);
    finish(b);
    nodeGroups = true;
    // The temporary on register 2, or on output 0's number.
    std::map<ULONG, LONG> colours = {{t, c.mutation == EmitReadMutation::tempOnTheOutput ? 8 : 2}};
    ASSERT_EQ(spillByHand({}, colours), S_OK);
    if (c.mutation == EmitReadMutation::outputMovedAway) {
        ASSERT_EQ(fault, "");
        first->dst.reg = 12;
        fault = sctest::checkAllocation(snapshot, cx);
    }
    if (*c.fault == 0) {
        EXPECT_EQ(fault, "");
        EXPECT_EQ(results(1), "");
    } else {
        EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Emits, EmitReadsOutputs,
    ::testing::Values(EmitReadCase{"asAllocated", EmitReadMutation::none, ""},
                      EmitReadCase{"tempOnTheOutput", EmitReadMutation::tempOnTheOutput, "webs of registers"},
                      EmitReadCase{"outputMovedAway", EmitReadMutation::outputMovedAway, "output "}),
    [](const ::testing::TestParamInfo<EmitReadCase> &i) { return std::string(i.param.name); });

} // namespace

namespace
{

// An output of per-component code that spills: its definitions store it,
// a read of it loads it, and every block that ends the shader loads it
// from its slot into the output's number last.
struct EndLoadCase {
    const char *name;
    bool branch; // written again on one of two ways into the end block
};

void PrintTo(const EndLoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpilledPerComponentOutput : public HandSpill, public ::testing::WithParamInterface<EndLoadCase>
{
};

TEST_P(SpilledPerComponentOutput, IsLoadedIntoItsNumberAtTheEnd)
{
    const EndLoadCase &c = GetParam();
    const ULONG o0 = out(0, 0);
    LONG b = straight();
    add(0, b, o0, in(0, 0), in(0, 1));
    if (c.branch) {
        EuInstr *br = emit(0, b, EU_IB);
        br->condCode = 1;
        br->dst.writeMask = 0;
        br->src[0].kind = br->src[1].kind = EU_KIND_GENERAL;
        br->src[0].reg = in(1, 0);
        br->src[1].reg = in(1, 1);
        const LONG other = newBlock(0);
        edge(0, b, other);
        mul(other, o0, in(0, 2), in(0, 3));
        const LONG join = newBlock(0);
        edge(0, b, join);
        edge(0, other, join);
        add(0, join, temp(1), in(0, 3), in(1, 0));
        br->targetBlock = join;
        br->target = ctx->work->functions[0].blocks[join].firstEu;
        b = join;
    }
    mul(b, temp(2), o0, in(0, 2));
    add(0, b, out(1, 0), temp(2), in(0, 3));
    finish(b);
    nodeGroups = true;
    ASSERT_EQ(spillByHand({}, {{o0, -1}}), S_OK);
    EXPECT_EQ(fault, "");
    for (ULONG seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(results(seed), "") << "seed " << seed;
    // The end: the load into the output's number, its pause, the jump.
    const size_t n = after.nodes.size();
    ASSERT_GE(n, 3u);
    EXPECT_EQ(after.nodes[n - 3].opcode, EU_ITML);
    EXPECT_EQ(after.nodes[n - 3].dst.kind, EU_KIND_INDEXED);
    EXPECT_EQ(after.nodes[n - 3].dst.reg, 32u); // output 0's number
    EXPECT_EQ(after.nodes[n - 1].opcode, EU_JUMP);
}

INSTANTIATE_TEST_SUITE_P(Programs, SpilledPerComponentOutput,
                         ::testing::Values(EndLoadCase{"straight", false}, EndLoadCase{"writtenOnOneWay", true}),
                         [](const ::testing::TestParamInfo<EndLoadCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
