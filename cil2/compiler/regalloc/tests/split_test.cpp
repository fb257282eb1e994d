// Live-range splitting during selection: the use a web is split before, the
// copy and its node as the split leaves them in the tables and the graph, and
// whole allocations that split, checked and run before and after.
#include "compiler/core/tests/test_client.h"
#include "compiler/encode/encode.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/regalloc/tests/ra_harness.h"

#include <set>

namespace
{

// The tables of a hand-built program and a graph of one node per web, as
// the allocator builds it, with the split copies' record in place.
class SplitTables : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override
    {
        scFreeAllocNodes(&g, ctx.get());
        scFreeSplitCopies(ctx.get(), &copies);
        close();
    }
    void build()
    {
        ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
        g = ScAllocGraph{};
        g.nodeCount = scCurrentSet(ctx.get())->webCount;
        ASSERT_EQ(scBuildAllocNodes(ctx.get(), &g), S_OK);
        for (ULONG i = 0; i < g.nodeCount; ++i) {
            scWebAt(ctx.get(), static_cast<LONG>(i))->node = i;
            g.nodes[i].web = i;
            const ScDef *first = scDefAt(ctx.get(), scWebAt(ctx.get(), static_cast<LONG>(i))->firstDef);
            g.nodes[i].reg = first->reg;
            g.nodes[i].group = first->defFlags;
        }
        g.copies = &copies;
        g.liveDefs = scCurrentSet(ctx.get())->defCount;
    }
    // The node of the web an instruction defines.
    ULONG nodeOf(const EuInstr *def) const
    {
        return static_cast<ULONG>(scNodeOfOperand(ctx.get(), def, -1, 0, def->dst.reg));
    }
    const EuInstr *splitUse(const EuInstr *def) const
    {
        const LONG u = scFindSplitUse(ctx.get(), &g, g.nodes[nodeOf(def)].web);
        return u >= 0 ? scUseAt(ctx.get(), u)->instr : nullptr;
    }
    // The (instruction, operand) uses on a node's web list.
    std::set<std::pair<const EuInstr *, ULONG>> usesOf(ULONG node) const
    {
        std::set<std::pair<const EuInstr *, ULONG>> out;
        scEachUseOfWeb(ctx.get(), scWebAt(ctx.get(), static_cast<LONG>(g.nodes[node].web)),
                       [&](LONG, const ScUse *u) {
                           out.insert({u->instr, u->slot});
                       });
        return out;
    }
    std::set<ULONG> neighbours(ULONG node, bool conflicts) const
    {
        std::set<ULONG> out;
        scEachNeighbour(&g, node, conflicts, [&](ULONG m) { out.insert(m); });
        return out;
    }
    ScAllocGraph g{};
    ScSplitCopies copies{};
};

// Which use a web is split before: the instructions reading v, built by
// shape, and the one expected (index into them).
enum Reader { Move, BesideTemp, BesideInput, Twice };
struct SplitUseCase {
    const char *name;
    std::vector<Reader> readers;
    ULONG expected;
};
class SplitUseTable : public SplitTables, public ::testing::WithParamInterface<SplitUseCase>
{
};

TEST_P(SplitUseTable, ChoosesTheUseToSplitBefore)
{
    const SplitUseCase &c = GetParam();
    const LONG b = straight();
    const ULONG v = temp(1), t = temp(2) + 1;
    const EuInstr *def = add(0, b, v, in(1, 0), in(1, 1));
    add(0, b, t, in(1, 2), in(1, 3));
    std::vector<const EuInstr *> readers;
    ULONG o = 0;
    for (Reader r : c.readers) {
        const ULONG dst = out(o / 4, o % 4);
        ++o;
        readers.push_back(r == Move          ? mov(b, dst, v)
                          : r == BesideTemp  ? add(0, b, dst, v, t)
                          : r == BesideInput ? add(0, b, dst, in(0, 1), v)
                                             : add(0, b, dst, v, v));
    }
    add(0, b, out(3, 0), t, t);
    finish(b);
    build();
    // The inputs read beside v hold colours already.
    for (ULONG n = 0; n < g.nodeCount; ++n)
        if (scIsInputRegister(g.nodes[n].reg))
            scMarkColored(&g, n);
    EXPECT_EQ(splitUse(def), readers[c.expected]);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SplitUseTable,
    ::testing::Values(
        SplitUseCase{"oneSourceUsesSplitBeforeTheFirst", {Move, Move, Move}, 0},
        SplitUseCase{"theFirstReadBesideAColouredInput", {BesideTemp, Move, BesideInput, BesideInput}, 2},
        SplitUseCase{"elseTheFirstReadOfTwoValues", {Move, BesideTemp, BesideTemp}, 1},
        SplitUseCase{"theSameRegisterTwiceIsOneValue", {Move, Twice, Move}, 1},
        SplitUseCase{"aTwiceReadComesAfterTwoValues", {Twice, BesideTemp, Move}, 1},
        SplitUseCase{"elseTheLastReadWithASecondSource", {Twice, Move, Twice, Move}, 2}),
    [](const ::testing::TestParamInfo<SplitUseCase> &i) { return std::string(i.param.name); });

// A split moves the reads from the chosen use to the end of the block into
// the copy's web and node: the copy stands right in front of the use (a NOP
// between), its node has the split node's interference edges that can meet
// it and the moved reads' conflicts, and the split node keeps only the
// conflicts its own reads still have. v is read beside u (into an output,
// live out of the block), then beside a coloured input (the use split
// before), beside t, and alone; x is dead before the copy.
TEST_F(SplitTables, TheCopyTakesTheReadsEdgesAndConflicts)
{
    const LONG b = straight();
    const ULONG v = temp(1), t = temp(2) + 1, u = temp(3) + 2;
    const EuInstr *def = add(0, b, v, in(1, 0), in(1, 1));
    add(0, b, t, in(1, 2), in(1, 3));
    add(0, b, u, in(1, 2), in(1, 0));
    const EuInstr *x = add(0, b, temp(4), in(1, 3), in(1, 2));
    add(0, b, out(3, 0), temp(4), temp(4));
    EuInstr *zero = add(0, b, out(2, 0), v, u);
    EuInstr *first = add(0, b, out(0, 0), in(0, 1), v);
    EuInstr *second = add(0, b, out(0, 1), t, v);
    EuInstr *third = mov(b, out(0, 2), v);
    add(0, b, out(1, 0), t, u);
    finish(b);
    build();
    const ULONG a = nodeOf(def);
    const ULONG tNode = static_cast<ULONG>(scNodeOfOperand(ctx.get(), second, 0, 0, t));
    const ULONG uNode = static_cast<ULONG>(scNodeOfOperand(ctx.get(), zero, 1, 0, u));
    const ULONG input = static_cast<ULONG>(scNodeOfOperand(ctx.get(), first, 0, 0, in(0, 1)));
    scMarkColored(&g, input);
    for (ULONG m : {tNode, uNode, input}) {
        ASSERT_EQ(scAddInterference(ctx.get(), &g, a, m), S_OK);
        ASSERT_EQ(scAddConflict(ctx.get(), &g, a, m), S_OK);
    }
    const ULONG xNode = nodeOf(x), held = nodeOf(zero); // held: live to the end, unnamed after the copy
    ASSERT_EQ(scAddInterference(ctx.get(), &g, a, xNode), S_OK);
    ASSERT_EQ(scAddInterference(ctx.get(), &g, a, held), S_OK);
    const ULONG nodes = g.nodeCount;
    ULONG copy = 0;
    ASSERT_EQ(scSplitWeb(ctx.get(), &g, a, &copy), S_OK);
    ASSERT_EQ(copy, nodes);
    EXPECT_EQ(g.nodeCount, nodes + 1);
    const ScGraphNode &c = g.nodes[copy];
    EXPECT_NE(c.state & SC_NODE_SPLIT_COPY, 0u);
    EXPECT_EQ(c.splitAt, first);
    // The copy, a NOP, then the use; the reads from there on read the copy.
    const EuInstr *mv = zero->next;
    ASSERT_NE(mv, nullptr);
    EXPECT_EQ(mv->opcode, EU_FMOV);
    EXPECT_EQ(mv->block, first->block);
    EXPECT_EQ(mv->src[0].reg, v);
    ASSERT_NE(mv->next, nullptr);
    EXPECT_EQ(mv->next->opcode, EU_NOP);
    EXPECT_EQ(mv->next->next, first);
    EXPECT_EQ(c.reg, mv->dst.reg);
    EXPECT_EQ(zero->src[0].reg, v);
    for (const EuSource *src : {&first->src[1], &second->src[1], &third->src[0]})
        EXPECT_EQ(src->reg, mv->dst.reg);
    // The tables: the moved reads are the copy's web's, the copy reads v.
    const std::set<std::pair<const EuInstr *, ULONG>> moved{{first, 1}, {second, 1}, {third, 0}};
    EXPECT_EQ(usesOf(copy), moved);
    const std::set<std::pair<const EuInstr *, ULONG>> kept{{zero, 0}, {mv, 0}};
    EXPECT_EQ(usesOf(a), kept);
    EXPECT_EQ(scNodeOfOperand(ctx.get(), third, 0, 0, mv->dst.reg), static_cast<LONG>(copy));
    // The graph.
    EXPECT_EQ(neighbours(copy, false), (std::set<ULONG>{tNode, uNode, input, held}));
    EXPECT_TRUE(scInterferes(&g, a, xNode));
    EXPECT_FALSE(scInterferes(&g, a, copy));
    EXPECT_EQ(neighbours(copy, true), (std::set<ULONG>{tNode, input}));
    EXPECT_EQ(neighbours(a, true), std::set<ULONG>{uNode});
    EXPECT_TRUE(scConflicts(&g, a, uNode));
    EXPECT_FALSE(scConflicts(&g, a, tNode));
    EXPECT_FALSE(scConflicts(&g, a, input));
}

// Copies in one block, each behind the last: u's, then v's (whose reads
// move to its copy), then t's, in front of a read of t and behind v's last
// read before the moved one. t's copy meets v's copy (whose register the
// moved read names after it) and not v, which the block no longer names
// from there on.
TEST_F(SplitTables, ALaterCopyInTheBlockSeesWhereReadsMoved)
{
    const LONG b = straight();
    const ULONG v = temp(1), t = temp(2) + 1, u = temp(3) + 2;
    const EuInstr *defV = add(0, b, v, in(1, 0), in(1, 1));
    const EuInstr *defT = add(0, b, t, in(1, 2), in(1, 3));
    const EuInstr *defU = add(0, b, u, in(1, 3), in(1, 2));
    EuInstr *zero = add(0, b, out(2, 0), in(0, 3), u);
    EuInstr *first = add(0, b, out(0, 0), in(0, 1), v);
    EuInstr *second = add(0, b, out(0, 1), in(0, 2), t);
    EuInstr *third = mov(b, out(0, 2), v);
    mov(b, out(1, 0), t);
    finish(b);
    build();
    const ULONG a = nodeOf(defV), tNode = nodeOf(defT), uNode = nodeOf(defU);
    for (ULONG n = 0; n < g.nodeCount; ++n)
        if (scIsInputRegister(g.nodes[n].reg))
            scMarkColored(&g, n);
    ASSERT_EQ(scAddInterference(ctx.get(), &g, a, tNode), S_OK);
    ULONG copyU = 0, copyV = 0, copyT = 0;
    ASSERT_EQ(scSplitWeb(ctx.get(), &g, uNode, &copyU), S_OK);
    ASSERT_EQ(g.nodes[copyU].splitAt, zero);
    ASSERT_EQ(scSplitWeb(ctx.get(), &g, a, &copyV), S_OK);
    ASSERT_EQ(g.nodes[copyV].splitAt, first);
    EXPECT_EQ(third->src[0].reg, g.nodes[copyV].reg);
    ASSERT_EQ(scSplitWeb(ctx.get(), &g, tNode, &copyT), S_OK);
    ASSERT_EQ(g.nodes[copyT].splitAt, second);
    EXPECT_EQ(neighbours(copyT, false), std::set<ULONG>{copyV});
}

// A node that cannot be split (no node left in the graph, or no copy
// record) is refused: it spills instead.
TEST_F(SplitTables, NoRoomForACopyNodeRefusesTheSplit)
{
    const LONG b = straight();
    const ULONG v = temp(1);
    const EuInstr *def = add(0, b, v, in(1, 0), in(1, 1));
    add(0, b, out(0, 0), v, in(0, 0));
    finish(b);
    build();
    const ULONG a = nodeOf(def), count = g.nodeCount;
    ULONG copy = 0;
    g.nodeCount = g.capacity;
    EXPECT_EQ(scSplitWeb(ctx.get(), &g, a, &copy), E_NOTIMPL);
    g.nodeCount = count;
    g.copies = nullptr;
    EXPECT_EQ(scSplitWeb(ctx.get(), &g, a, &copy), E_NOTIMPL);
    EXPECT_EQ(g.nodeCount, count);
}

// Selection on the graph of a value read beside every component of an
// input: with room for a node the value is split and every node coloured;
// with the nodes full (or splits not allowed) it spills instead, and every
// node still ends coloured or spilled.
struct RoomCase {
    const char *name;
    bool room;
    bool splits;
};
class SplitRoomTable : public SplitTables, public ::testing::WithParamInterface<RoomCase>
{
};

TEST_P(SplitRoomTable, SplitsOnlyWithRoom)
{
    const RoomCase &c = GetParam();
    const LONG b = straight();
    const ULONG v = temp(3) + 1;
    const EuInstr *def = add(0, b, v, in(1, 0), in(1, 1));
    for (ULONG comp = 0; comp < 4; ++comp)
        add(0, b, out(0, comp), v, in(0, comp));
    finish(b);
    build();
    ASSERT_EQ(scAssignIoSlots(ctx.get()), S_OK);
    ASSERT_EQ(scBuildOperandConflicts(ctx.get(), &g), S_OK);
    ASSERT_EQ(scBuildInterference(ctx.get(), &g), S_OK);
    ASSERT_EQ(scComputeSpillCosts(ctx.get(), &g, EU_FMOV), S_OK);
    const ULONG nodes = g.nodeCount, a = nodeOf(def);
    if (!c.room)
        g.capacity = g.nodeCount;
    g.allowSplits = c.splits ? 1 : 0;
    const bool split = c.room && c.splits;
    EXPECT_EQ(scColorGraph(ctx.get(), &g, scColorLimit(ctx.get())), split ? S_OK : E_NOTIMPL);
    EXPECT_EQ(g.refused, 0u);
    EXPECT_EQ(g.nodeCount, split ? nodes + 1 : nodes);
    EXPECT_EQ(g.spilled, split ? 0u : 1u);
    EXPECT_EQ((g.nodes[a].state & SC_NODE_SPILLED) != 0, !split);
    EXPECT_EQ((g.nodes[a].state & SC_NODE_SPLIT_ASKED) != 0, !c.room && c.splits);
    for (ULONG n = 0; n < g.nodeCount; ++n)
        EXPECT_NE(scNodeColored(&g, n), (g.nodes[n].state & SC_NODE_SPILLED) != 0) << n;
}

INSTANTIATE_TEST_SUITE_P(Room, SplitRoomTable,
                         ::testing::Values(RoomCase{"aNodeLeftSplits", true, true},
                                           RoomCase{"nodesFullSpill", false, true},
                                           RoomCase{"splitsNotAllowedSpill", true, false}),
                         [](const ::testing::TestParamInfo<RoomCase> &i) {
                             return std::string(i.param.name);
                         });

// Whole-register code (geometry shaders): four inputs, one on each of the
// first four registers, and v read beside each of them into one component
// of the output. The first read (of v.x) is split before; the copy writes
// only x, the read of v.y stays with v, and the later reads of v.x move.
class VectorSplit : public SplitTables
{
  protected:
    void SetUp() override { open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1, 64, 4000000); }
    ULONG input(ULONG slot)
    {
        ctx->inputs.mask |= 1ull << slot;
        ctx->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
        return SC_REG_INPUT_BASE + slot;
    }
    // The program; the readers of v in order, reader i writing output component i.
    std::vector<EuInstr *> program()
    {
        ctx->outputs.mask |= 1;
        for (ScIoComponent &c : ctx->outputs.slots[0]->c)
            c.flags |= SC_IOC_PRESENT;
        const LONG b = straight();
        add(0, b, v, input(0), input(1));
        std::vector<EuInstr *> readers;
        for (ULONG slot = 0; slot < 4; ++slot) {
            EuInstr *r = add(0, b, SC_REG_OUTPUT_BASE, v, input(slot));
            r->dst.writeMask = 1u << slot;
            if (slot != 1)
                r->src[0].swizzle[slot] = 0; // reads v.x (reader 1 reads v.y)
            readers.push_back(r);
        }
        finish(b);
        return readers;
    }
    static constexpr ULONG v = 5;
};

TEST_F(VectorSplit, TheCopyWritesTheComponentsItsUseReads)
{
    const std::vector<EuInstr *> readers = program();
    build();
    ASSERT_EQ(scAssignIoSlots(ctx.get()), S_OK);
    ASSERT_EQ(scBuildOperandConflicts(ctx.get(), &g), S_OK);
    ASSERT_EQ(scBuildInterference(ctx.get(), &g), S_OK);
    ASSERT_EQ(scComputeSpillCosts(ctx.get(), &g, EU_FMOV), S_OK);
    g.allowSplits = 1;
    const ULONG nodes = g.nodeCount;
    EXPECT_EQ(scColorGraph(ctx.get(), &g, scColorLimit(ctx.get())), S_OK);
    ASSERT_EQ(g.nodeCount, nodes + 1);
    const EuInstr *copy = readers[0]->prev != nullptr ? readers[0]->prev->prev : nullptr;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->opcode, EU_FMOV);
    EXPECT_EQ(copy->src[0].reg, v);
    EXPECT_EQ(copy->dst.writeMask, 1u);
    const ULONG fresh = copy->dst.reg;
    EXPECT_GT(fresh, v) << "the copy's register lies above every register the program names";
    const ULONG expected[4] = {fresh, v, fresh, fresh};
    for (ULONG i = 0; i < 4; ++i)
        EXPECT_EQ(readers[i]->src[0].reg, expected[i]) << i;
    EXPECT_EQ(scWebAt(ctx.get(), static_cast<LONG>(g.nodes[nodes].web))->compMask, 1);
    for (ULONG n = 0; n < g.nodeCount; ++n)
        EXPECT_TRUE(scNodeColored(&g, n)) << n;
}

TEST_F(VectorSplit, AllocatesAndRunsAsBefore)
{
    program();
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(29), "");
    EXPECT_EQ(countOpcode(EU_FMOV), 1u);
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
}

// Selection stops once the splits reach the node count it started with:
// v is read by multiply-adds (into predicates) beside two components of an
// input each, the pairs alternating, so every copy takes one read and v
// asks again. With
// few reads the splits end first and every node is coloured; with many the
// stop comes first: v and u (simplified before v, so never popped) spill,
// and every node still ends coloured or spilled.
struct StopCase {
    const char *name;
    ULONG reads;
    bool stops;
};
class SplitStopTable : public SplitTables, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(SplitStopTable, SelectionStopsAtTheStartingNodeCount)
{
    const StopCase &c = GetParam();
    const LONG b = straight();
    const ULONG v = temp(3) + 1, u = temp(4) + 2;
    const EuInstr *def = add(0, b, v, in(0, 0), in(0, 1));
    for (ULONG r = 0; r < c.reads; ++r) {
        // Into a predicate: the reads add no temporary nodes.
        EuInstr *m = add(0, b, 0, v, in(0, 2 * (r & 1)));
        m->opcode = EU_FMAD;
        m->dst.kind = EU_KIND_PREDICATE;
        m->src[2].kind = EU_KIND_GENERAL;
        m->src[2].reg = in(0, 2 * (r & 1) + 1);
    }
    const EuInstr *low = add(0, b, u, in(0, 2), in(0, 3)); // fewer edges than v: popped after it
    add(0, b, out(1, 0), u, u);
    finish(b);
    build();
    ASSERT_EQ(scAssignIoSlots(ctx.get()), S_OK);
    ASSERT_EQ(scBuildOperandConflicts(ctx.get(), &g), S_OK);
    ASSERT_EQ(scBuildInterference(ctx.get(), &g), S_OK);
    ASSERT_EQ(scComputeSpillCosts(ctx.get(), &g, EU_FMOV), S_OK);
    g.allowSplits = 1;
    const ULONG nodes = g.nodeCount, a = nodeOf(def), below = nodeOf(low);
    EXPECT_EQ(scColorGraph(ctx.get(), &g, scColorLimit(ctx.get())), c.stops ? E_NOTIMPL : S_OK);
    EXPECT_EQ(g.refused, 0u);
    EXPECT_EQ(g.splitsAsked == nodes, c.stops) << g.splitsAsked << " of " << nodes;
    EXPECT_EQ((g.nodes[a].state & SC_NODE_SPILLED) != 0, c.stops);
    EXPECT_EQ((g.nodes[below].state & SC_NODE_SPILLED) != 0, c.stops);
    for (ULONG n = 0; n < g.nodeCount; ++n)
        EXPECT_NE(scNodeColored(&g, n), (g.nodes[n].state & SC_NODE_SPILLED) != 0) << n;
}

INSTANTIATE_TEST_SUITE_P(Stop, SplitStopTable,
                         ::testing::Values(StopCase{"fewReadsColour", 3, false},
                                           StopCase{"manyReadsStop", 24, true}),
                         [](const ::testing::TestParamInfo<StopCase> &i) {
                             return std::string(i.param.name);
                         });

// A component group of two (v.x and v.y, written by one instruction with a
// run) whose first member is read beside every component of an input: once
// its instructions no longer cover runs (bit 25 clear), the member the
// group's colour choice names is split, and the group takes consecutive
// components of one register with every node coloured. The copy reads no
// run, so it is an ordinary node.
class GroupSplit : public SplitTables
{
  protected:
    // The run instruction writing v.x and v.y.
    EuInstr *program()
    {
        const LONG b = straight();
        EuInstr *def = add(0, b, v, in(1, 0), in(1, 1));
        def->runCount = 1;
        for (ULONG comp = 0; comp < 4; ++comp)
            add(0, b, out(0, comp), v, in(0, comp));
        mov(b, out(1, 0), v + 1);
        finish(b);
        return def;
    }
    // The tables as after the group's runs were expanded: bit 25 clear.
    void clearRunBits()
    {
        ScDefUseSet *s = scCurrentSet(ctx.get());
        for (ULONG d = 0; d < s->defCount; ++d)
            scDefAt(ctx.get(), static_cast<LONG>(d))->defFlags &= ~SC_DEF_MULTI;
    }
    static constexpr ULONG v = 4 * 3;
};

TEST_F(GroupSplit, AMemberWithoutRunsIsSplitAndTheGroupColoured)
{
    const EuInstr *def = program();
    build();
    clearRunBits();
    for (ULONG n = 0; n < g.nodeCount; ++n)
        g.nodes[n].group &= ~SC_DEF_MULTI;
    ASSERT_EQ(scAssignIoSlots(ctx.get()), S_OK);
    ASSERT_EQ(scBuildOperandConflicts(ctx.get(), &g), S_OK);
    ASSERT_EQ(scBuildInterference(ctx.get(), &g), S_OK);
    ASSERT_EQ(scComputeSpillCosts(ctx.get(), &g, EU_FMOV), S_OK);
    g.allowSplits = 1;
    const ULONG nodes = g.nodeCount, x = nodeOf(def);
    const ULONG y = static_cast<ULONG>(scNodeOfOperand(ctx.get(), def, -1, 0, v + 1));
    ASSERT_NE(g.nodes[x].group & SC_GROUP_MEMBER, 0u);
    ASSERT_EQ(scDefGroupId(g.nodes[x].group), scDefGroupId(g.nodes[y].group));
    EXPECT_EQ(scColorGraph(ctx.get(), &g, scColorLimit(ctx.get())), S_OK);
    EXPECT_EQ(g.spilled, 0u);
    ASSERT_EQ(g.nodeCount, nodes + 1);
    EXPECT_EQ(g.nodes[nodes].group & SC_GROUP_ORDINARY_MASK, 0u);
    EXPECT_NE(g.nodes[nodes].state & SC_NODE_SPLIT_COPY, 0u);
    for (ULONG n = 0; n < g.nodeCount; ++n)
        EXPECT_TRUE(scNodeColored(&g, n)) << n;
    EXPECT_EQ(g.nodes[y].color,
              static_cast<LONG>(scMoveToComponent(static_cast<ULONG>(g.nodes[x].color), v + 1, v)));
}

TEST_F(GroupSplit, AllocatesAndRunsAsBefore)
{
    program();
    ASSERT_EQ(allocate([&] { clearRunBits(); }), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(31), "");
    EXPECT_EQ(countOpcode(EU_FMOV), 2u); // the copy beside the program's move
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
}

// The same group with its run still in place (bit 25): the colour choice's
// split becomes an expansion of the run into one instruction per
// component, the members leave the group and are coloured one by one (v.x,
// read beside every component of the input, is then split as an ordinary
// node). A texture fetch cannot be expanded: its group stays, bit 25
// cleared, and the member is split instead.
class GroupExpansion : public GroupSplit
{
  protected:
    void colour()
    {
        ASSERT_EQ(scAssignIoSlots(ctx.get()), S_OK);
        ASSERT_EQ(scBuildOperandConflicts(ctx.get(), &g), S_OK);
        ASSERT_EQ(scBuildInterference(ctx.get(), &g), S_OK);
        ASSERT_EQ(scComputeSpillCosts(ctx.get(), &g, EU_FMOV), S_OK);
        g.allowSplits = 1;
        nodes = g.nodeCount;
        EXPECT_EQ(scColorGraph(ctx.get(), &g, scColorLimit(ctx.get())), S_OK);
        EXPECT_EQ(g.spilled, 0u);
        EXPECT_EQ(g.refused, 0u);
        for (ULONG n = 0; n < g.nodeCount; ++n)
            EXPECT_TRUE(scNodeColored(&g, n)) << n;
    }
    ULONG nodes = 0;
};

TEST_F(GroupExpansion, TheRunIsExpandedAndTheGroupDissolved)
{
    EuInstr *def = program();
    build();
    const ULONG x = nodeOf(def), y = static_cast<ULONG>(scNodeOfOperand(ctx.get(), def, -1, 0, v + 1));
    ASSERT_NE(g.nodes[x].group & SC_DEF_MULTI, 0u);
    colour();
    EXPECT_TRUE(scInterferes(&g, x, y)); // both live from the run on: never one colour
    EXPECT_EQ(def->runCount, 0u);
    ASSERT_NE(def->next, nullptr);
    EXPECT_EQ(def->next->opcode, EU_FADD);
    EXPECT_EQ(def->next->dst.reg, v + 1);
    EXPECT_EQ(scNodeOfOperand(ctx.get(), def->next, -1, 0, v + 1), static_cast<LONG>(y));
    for (ULONG n : {x, y})
        EXPECT_EQ(g.nodes[n].group & (SC_GROUP_MEMBER | SC_DEF_MULTI), 0u) << n;
    EXPECT_EQ(g.nodeCount, nodes + 1); // v.x split as an ordinary node
}

TEST_F(GroupExpansion, AFetchKeepsItsGroupAndAMemberIsSplit)
{
    EuInstr *def = program();
    def->opcode = EU_SAMP;
    def->texWord = 3u << 25; // x and y
    build();
    const ULONG x = nodeOf(def), y = static_cast<ULONG>(scNodeOfOperand(ctx.get(), def, -1, 0, v + 1));
    ASSERT_NE(g.nodes[x].group & SC_DEF_MULTI, 0u);
    colour();
    EXPECT_EQ(def->runCount, 1u);
    for (ULONG n : {x, y})
        EXPECT_EQ(g.nodes[n].group & (SC_GROUP_MEMBER | SC_DEF_MULTI), SC_GROUP_MEMBER) << n;
    ASSERT_EQ(g.nodeCount, nodes + 1);
    EXPECT_NE(g.nodes[nodes].state & SC_NODE_SPLIT_COPY, 0u);
    EXPECT_EQ(g.nodes[y].color,
              static_cast<LONG>(scMoveToComponent(static_cast<ULONG>(g.nodes[x].color), v + 1, v)));
}

// The run reads t.x and t.y, written apart and dead after it: once its steps
// run one after another, v.x (written by the first) must not sit where the
// second reads t.y (the run's later reads meet its earlier steps' writes in
// the graph, so the expanded steps keep apart).
TEST_F(GroupExpansion, AStepNeverWritesWhereALaterStepReads)
{
    const LONG b = straight();
    const ULONG t = 4 * 5;
    add(0, b, t, in(2, 0), in(2, 1));
    add(0, b, t + 1, in(2, 2), in(2, 3));
    EuInstr *def = add(0, b, v, t, in(1, 0));
    def->runCount = 1;
    for (ULONG comp = 0; comp < 4; ++comp)
        add(0, b, out(0, comp), v, in(0, comp));
    mov(b, out(1, 0), v + 1);
    finish(b);
    build();
    const ULONG x = nodeOf(def);
    const ULONG ty = static_cast<ULONG>(scNodeOfOperand(ctx.get(), def, 0, 1, t + 1));
    colour();
    ASSERT_EQ(def->runCount, 0u);
    EXPECT_TRUE(scInterferes(&g, x, ty));
    EXPECT_NE(g.nodes[x].color, g.nodes[ty].color);
}

TEST_F(GroupExpansion, AllocatesAndRunsAsBefore)
{
    program();
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(37), "");
    EXPECT_EQ(countOpcode(EU_FADD), 6u); // the run's two steps and the four reads
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
}

// Whole allocations that split, checked and run before and after.
class SplitAllocation : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

// A group whose run is expanded among 260 values live at once: some values
// spill, and the expanded steps' definitions and reads are stored and loaded
// like any others.
TEST_F(SplitAllocation, AnExpandedGroupAmongSpilledValues)
{
    constexpr ULONG kValues = 260; // more components than the registers hold
    const LONG b = straight();
    const ULONG v = temp(kValues / 4 + 1);
    EuInstr *def = add(0, b, v, in(1, 0), in(1, 1));
    def->runCount = 1;
    for (ULONG i = 0; i < kValues; ++i)
        add(0, b, i, in(i % 3, i % 4), in((i + 1) % 3, (i + 2) % 4));
    for (ULONG comp = 0; comp < 4; ++comp)
        add(0, b, out(0, comp), v, in(0, comp));
    for (ULONG i = 1; i < kValues; ++i)
        add(0, b, 0, 0, i);
    add(0, b, out(1, 0), 0, v + 1);
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(41), "");
    EXPECT_GT(countOpcode(EU_ITMS), 0u);
    EXPECT_EQ(def->runCount, 0u);
}

// Inside a counted loop a value is read beside every component of an
// input: the split copy goes into the loop body, in front of the read.
TEST_F(SplitAllocation, ASplitInALoopBodyKeepsTheCopyInTheBlock)
{
    const LONG init = straight();
    const ULONG v = temp(3) + 1, counter = temp(4), limit = temp(5) + 1;
    add(0, init, v, in(1, 0), in(1, 1));
    mov(init, counter, in(1, 2));
    add(0, init, limit, in(1, 2), in(1, 3));
    const LONG body = newBlock(0, SC_FLOW_LOOP);
    edge(0, init, body);
    ctx->work->functions[0].blocks[body].loopDepth = 1;
    EuInstr *head = nullptr;
    for (ULONG c = 0; c < 4; ++c) {
        EuInstr *x = add(0, body, temp(6 + c) + c, v, in(0, c));
        if (head == nullptr)
            head = x;
    }
    add(0, body, counter, counter, in(1, 3));
    EuInstr *back = emit(0, body, EU_B);
    back->src[0].kind = back->src[1].kind = EU_KIND_GENERAL;
    back->src[0].reg = counter;
    back->src[1].reg = limit;
    back->condCode = 4; // less than
    back->target = head;
    back->targetBlock = body;
    edge(0, body, body, 1);
    const LONG tail = newBlock(0);
    edge(0, body, tail, 0);
    for (ULONG c = 0; c < 4; ++c)
        add(0, tail, out(0, c), temp(6 + c) + c, v);
    finish(tail);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(21), "");
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
    ULONG copies = 0;
    for (const EuInstr &i : after.nodes)
        if (i.opcode == EU_FMOV && i.dst.kind == EU_KIND_INDEXED && before.indexOf(i.id) < 0) {
            ++copies;
            EXPECT_EQ(i.block, body);
        }
    EXPECT_EQ(copies, 1u);
}

// Two inputs on one component read together by three instructions: one of
// them is split during selection, and a single copy in front of the first
// read serves all three (copies of each conflicting read would take three).
TEST_F(SplitAllocation, AnInputReadBesideAnotherOnItsComponentIsSplit)
{
    const LONG b = straight();
    for (ULONG c = 0; c < 3; ++c)
        add(0, b, out(0, c), in(0, 0), in(1, 0));
    add(0, b, out(0, 3), in(0, 0), in(0, 1));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(23), "");
    EXPECT_EQ(countOpcode(EU_FMOV), 1u);
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
}

// Copies of whole compiles (a long block of adds and multiplies over few
// temporaries, and a short stream the fuzzer found whose block takes two
// copies, every optional pass off): the neighbours the table of named
// places gives each copy are those a walk from the copy to the end of its
// block finds.
std::vector<ULONG> fewTemporaries()
{
    D3D9Asm a("ps_3_0");
    for (ULONG i = 0; i < 4; ++i)
        a("dcl " + std::to_string(5 + (i << 16)) + ", v" + std::to_string(i));
    std::mt19937 rng(5);
    auto r = [&] {
        std::string name("r");
        name.append(std::to_string(rng() % 8));
        return name;
    };
    for (ULONG i = 0; i < 8; ++i)
        a("mov r" + std::to_string(i) + ", v" + std::to_string(i % 4));
    for (ULONG i = 0; i < 300; ++i) {
        const ULONG kind = rng() % 3;
        const std::string d = r(), x = r();
        std::string line(kind == 1 ? "mul " : "add ");
        line.append(d).append(", ").append(x);
        if (kind == 0)
            line.append(", c").append(std::to_string(rng() % 32));
        else if (kind == 1)
            line.append(", v").append(std::to_string(rng() % 4));
        else
            line.append(", ").append(r());
        a(line);
    }
    a("mov oC0, r0");
    a("mov oC1, r1");
    return a.end();
}

TEST(SplitNamedPlaces, AnswerAsAWalkToTheEndOfTheBlock)
{
    struct Case {
        const char *name;
        std::vector<ULONG> tokens;
        bool optionsOff;
    };
    const Case cases[] = {
        {"fewTemporaries", fewTemporaries(), false},
        {"twoCopiesInABlock",
         {0xFFFE0101u, 0x03320003u, 0x800FFFFFu, 0x94E40000u, 0x90C40001u, 0x03320003u, 0x800FFFFFu, 0x94E40000u,
          0x90C40001u, 0xFFFFFFFFu},
         true},
    };
    ULONG checked = 0, differed = 0;
    scSetSplitWalkCheck(&checked, &differed);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG before = checked;
        TestHeap::get().reset();
        ScOptions options = testOptions();
        if (c.optionsOff)
            options.optL = options.optH = 0;
        EXPECT_EQ(compileExactCopy(c.tokens, &options, frontEndPasses()), S_OK);
        TestHeap::get().reset();
        EXPECT_GT(checked, before) << "no copy was made";
    }
    scSetSplitWalkCheck(nullptr, nullptr);
    EXPECT_EQ(differed, 0u);
}

} // namespace
