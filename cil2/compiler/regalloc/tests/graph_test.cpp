// The colouring's choices on graphs built by hand: which node spills, which
// colour a node takes, the spill-cost weights.
#include "compiler/regalloc/alloc_index.h"
#include "compiler/regalloc/tests/ra_harness.h"

#include <array>
#include <random>
#include <set>

namespace
{

class Graph : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override
    {
        scFreeAllocNodes(&g, ctx.get());
        close();
    }
    void build(ULONG n)
    {
        g = ScAllocGraph{};
        g.nodeCount = n;
        ASSERT_EQ(scBuildAllocNodes(ctx.get(), &g), S_OK);
        for (ULONG i = 0; i < n; ++i)
            g.nodes[i].web = 0xFFFF; // no web behind these nodes
    }
    void clique(ULONG n)
    {
        for (ULONG a = 0; a < n; ++a)
            for (ULONG b = a + 1; b < n; ++b)
                ASSERT_EQ(scAddInterference(ctx.get(), &g, a, b), S_OK);
    }
    ScAllocGraph g{};
};

// Five mutually interfering nodes and one register (four colours): the node
// simplified first when every degree is k or more is the one left over.
struct SpillChoice {
    const char *name;
    std::vector<LONG> costs;
    ULONG spilled;
};
class SpillChoiceTable : public Graph, public ::testing::WithParamInterface<SpillChoice>
{
};

TEST_P(SpillChoiceTable, SmallestCostPerDegreeSpills)
{
    const SpillChoice &c = GetParam();
    build(static_cast<ULONG>(c.costs.size()));
    clique(g.nodeCount);
    for (ULONG i = 0; i < g.nodeCount; ++i)
        g.nodes[i].cost = c.costs[i];
    EXPECT_EQ(scColorGraph(ctx.get(), &g, 1), E_NOTIMPL);
    EXPECT_EQ(g.spilled, 1u);
    for (ULONG i = 0; i < g.nodeCount; ++i) {
        EXPECT_EQ((g.nodes[i].state & SC_NODE_SPILLED) != 0, i == c.spilled) << i;
        EXPECT_EQ(scNodeColored(&g, i), i != c.spilled) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Costs, SpillChoiceTable,
                         ::testing::Values(SpillChoice{"cheapest", {100, 5, 100, 100, 100}, 1},
                                           SpillChoice{"tiesTakeTheLowestIndex", {7, 7, 7, 7, 7}, 0},
                                           SpillChoice{"neverSpillIsTheLargest", {-1, -1, -1, 9000, -1}, 3},
                                           SpillChoice{"unsignedRatio", {-2, 3000, 3000, 3000, 3000}, 1}),
                         [](const ::testing::TestParamInfo<SpillChoice> &i) {
                             return std::string(i.param.name);
                         });

// Neighbours hold colours; the node takes the lowest free one that no operand conflict forbids.
struct ColourChoice {
    const char *name;
    std::vector<LONG> neighbours; // colours of interference neighbours
    std::vector<LONG> conflicts;  // colours of operand-conflict neighbours
    LONG expect;                  // -1: spilled
};
class ColourChoiceTable : public Graph, public ::testing::WithParamInterface<ColourChoice>
{
};

TEST_P(ColourChoiceTable, LowestFreeColour)
{
    const ColourChoice &c = GetParam();
    const ULONG n = static_cast<ULONG>(1 + c.neighbours.size() + c.conflicts.size());
    build(n);
    ULONG next = 1;
    for (LONG col : c.neighbours) {
        ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, next), S_OK);
        g.nodes[next].color = col;
        scMarkColored(&g, next++);
    }
    for (LONG col : c.conflicts) {
        ASSERT_EQ(scAddConflict(ctx.get(), &g, 0, next), S_OK);
        g.nodes[next].color = col;
        scMarkColored(&g, next++);
    }
    LONG node = 0;
    ULONG split = 0;
    const LONG got = scPickTempColor(ctx.get(), &g, &node, 2, &split);
    EXPECT_EQ(got, c.expect >= 0 ? 1 : 0);
    if (c.expect >= 0) {
        EXPECT_EQ(g.nodes[0].color, c.expect);
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourChoiceTable,
                         ::testing::Values(ColourChoice{"free", {}, {}, 0},
                                           ColourChoice{"skipsUsed", {0, 2}, {}, 1},
                                           ColourChoice{"nextRegister", {0, 1, 2, 3}, {}, 4},
                                           ColourChoice{"conflictForbidsComponent", {}, {4}, 1},
                                           ColourChoice{"conflictsAndNeighbours", {1, 2, 3}, {0}, 5},
                                           ColourChoice{"allUsed", {0, 1, 2, 3, 4, 5, 6, 7}, {}, -1}),
                         [](const ::testing::TestParamInfo<ColourChoice> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(Graph, EqualSmallestDegreeSimplifiesTheLowerIndexFirst)
{
    // Two neighbours of degree 1 below k: node 0 goes first and is popped
    // last, after node 1 took colour 0.
    build(2);
    ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, 1), S_OK);
    ASSERT_EQ(scColorGraph(ctx.get(), &g, 2), S_OK);
    EXPECT_EQ(g.nodes[1].color, 0);
    EXPECT_EQ(g.nodes[0].color, 1);
}

TEST_F(Graph, AGroupTakesConsecutiveComponentsOfOneRegister)
{
    build(4);
    for (ULONG p = 0; p < 3; ++p)
        g.nodes[p].group = SC_DEF_GROUPED | (3u << SC_DEF_WIDTH_SHIFT) | (p << SC_DEF_COMP_SHIFT) |
                           (7u << SC_DEF_GROUP_SHIFT);
    // A neighbour of member 0 holds colour 0: the group starts at component 1.
    ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, 3), S_OK);
    g.nodes[3].color = 0;
    scMarkColored(&g, 3);
    LONG node = 1;
    ULONG split = 0;
    ASSERT_EQ(scPickTempColor(ctx.get(), &g, &node, 63, &split), 1);
    EXPECT_EQ(g.nodes[0].color, 1);
    EXPECT_EQ(g.nodes[1].color, 2);
    EXPECT_EQ(g.nodes[2].color, 3);
}

// Group ids run to the last one the group word holds: the colouring's
// group marks cover every id.
TEST_F(Graph, GroupsOfTheFirstAndLastIdsAreColoured)
{
    build(6);
    const ULONG ids[2] = {0, SC_DEF_GROUP_MASK >> SC_DEF_GROUP_SHIFT};
    for (ULONG n = 0; n < 6; ++n)
        g.nodes[n].group = SC_DEF_GROUPED | (3u << SC_DEF_WIDTH_SHIFT) | ((n % 3) << SC_DEF_COMP_SHIFT) |
                           (ids[n / 3] << SC_DEF_GROUP_SHIFT);
    for (ULONG a = 0; a < 3; ++a)
        for (ULONG b = 3; b < 6; ++b)
            ASSERT_EQ(scAddInterference(ctx.get(), &g, a, b), S_OK);
    ASSERT_EQ(scColorGraph(ctx.get(), &g, 63), S_OK);
    // Each group in one register, its members on consecutive components.
    for (ULONG first : {0u, 3u})
        for (ULONG p = 0; p < 3; ++p) {
            const LONG lead = g.nodes[first].color, color = g.nodes[first + p].color;
            EXPECT_TRUE(scNodeColored(&g, first + p));
            EXPECT_EQ(color >> 2, lead >> 2) << first + p;
            EXPECT_EQ(color & 3, static_cast<LONG>(((lead & 3) + p) % 4)) << first + p;
        }
    EXPECT_NE(g.nodes[0].color >> 2, g.nodes[3].color >> 2);
}

// The index of group members answers as the scan of every node does: on
// random group words (ids shared by several nodes, repeated positions, the
// first and last ids, nodes of no group).
TEST_F(Graph, GroupIndexAnswersAsTheScan)
{
    build(300);
    std::mt19937 rng(5);
    const ULONG last = SC_DEF_GROUP_MASK >> SC_DEF_GROUP_SHIFT;
    const ULONG ids[6] = {0, 1, 2, 77, last - 1, last};
    for (ULONG n = 0; n < g.nodeCount; ++n)
        if (rng() % 5 != 0)
            g.nodes[n].group =
                SC_DEF_GROUPED | ((rng() % 4) << SC_DEF_COMP_SHIFT) | (ids[rng() % 6] << SC_DEF_GROUP_SHIFT);
    std::vector<std::array<LONG, 4>> scanned;
    for (ULONG id : ids) {
        std::array<LONG, 4> out{};
        scGroupNodesByComponent(&g, out.data(), id);
        scanned.push_back(out);
    }
    ASSERT_EQ(scIndexGroupNodes(ctx.get(), &g), S_OK);
    ASSERT_NE(g.groupIndex, nullptr);
    for (ULONG i = 0; i < 6; ++i) {
        std::array<LONG, 4> out{};
        scGroupNodesByComponent(&g, out.data(), ids[i]);
        EXPECT_EQ(out, scanned[i]) << ids[i];
    }
    LONG none[4];
    scGroupNodesByComponent(&g, none, 5);
    EXPECT_EQ(std::vector<LONG>(none, none + 4), std::vector<LONG>(4, -1));
    scFreeGroupIndex(ctx.get(), &g);
    EXPECT_EQ(g.groupIndex, nullptr);
}

TEST_F(Graph, ArrayBaseSkipsTheNeighboursColours)
{
    build(3);
    g.arrays = nullptr;
    ScArrayGroup group{0, 0, 2, 5, 0};
    g.nodes[0].nextInArray = -1;
    ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, 1), S_OK);
    ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, 2), S_OK);
    g.nodes[1].color = 0;
    g.nodes[2].color = 3;
    scMarkColored(&g, 1);
    scMarkColored(&g, 2);
    EXPECT_EQ(scFindArrayBase(&g, &group, 2), 4u);
    g.nodes[2].color = 9;
    EXPECT_EQ(scFindArrayBase(&g, &group, 2), 12u);
    EXPECT_EQ(scFindArrayBase(&g, &group, 64), 256u); // no run fits
}

struct CostCase {
    const char *name;
    ULONG depth, run, expect;
};
class OccurrenceCost : public ::testing::TestWithParam<CostCase>
{
};
TEST_P(OccurrenceCost, WeightsByDepthAndRunAndSaturates)
{
    EXPECT_EQ(scOccurrenceCost(GetParam().depth, GetParam().run), GetParam().expect);
}
INSTANTIATE_TEST_SUITE_P(Cases, OccurrenceCost,
                         ::testing::Values(CostCase{"flat", 0, 0, 256}, CostCase{"depthTwo", 2, 0, 256 * 64},
                                           CostCase{"run", 1, 3, 256 * 8 * 4},
                                           CostCase{"deepSaturates", 8, 0, 0x7FFFFFFFu},
                                           CostCase{"shiftPast32Saturates", 11, 0, 0x7FFFFFFFu}),
                         [](const ::testing::TestParamInfo<CostCase> &i) {
                             return std::string(i.param.name);
                         });

// The neighbour vectors against a set of pairs: edges added one by one and
// in batches (duplicates among them, vectors that outgrow their slab
// storage many times over), conflicts taken out again, and a second build of
// the same allocation that carves its vectors from the slabs the first took.
TEST_F(Graph, NeighbourVectorsMatchAReferenceAcrossBatchesAndRebuilds)
{
    const ULONG n = 700;
    build(n);
    g.keepStorage = 1;
    std::mt19937 rng(3);
    ULONG slabCalls = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            // The same allocation again: the graph record keeps its slabs.
            g.nodeCount = n;
            ASSERT_EQ(scBuildAllocNodes(ctx.get(), &g), S_OK);
            for (ULONG i = 0; i < n; ++i)
                g.nodes[i].web = 0xFFFF;
        }
        std::set<std::pair<ULONG, ULONG>> edges, conflicts;
        auto key = [](ULONG a, ULONG b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); };
        const ULONG taken = TestHeap::get().allocations;
        for (ULONG i = 0; i < 6000; ++i) {
            const ULONG a = rng() % n, b = rng() % (i % 7 == 0 ? 8 : n); // a few nodes of high degree
            ASSERT_EQ(scAddInterference(ctx.get(), &g, a, b), S_OK);
            if (a != b)
                edges.insert(key(a, b));
            if (i % 3 == 0) {
                ASSERT_EQ(scAddConflict(ctx.get(), &g, b, a), S_OK);
                if (a != b)
                    conflicts.insert(key(a, b));
            }
        }
        for (ULONG c = 0; c < n; c += 37) {
            scBeginEdgeBatch(&g, c);
            for (ULONG k = 0; k < 200; ++k) {
                const ULONG m = rng() % n;
                ASSERT_EQ(scAddBatchInterference(ctx.get(), &g, m), S_OK);
                // Another node's edge while the batch is open keeps the marks true.
                ASSERT_EQ(scAddInterference(ctx.get(), &g, m, (m + 1) % n), S_OK);
                if (m != c)
                    edges.insert(key(c, m));
                if (m != (m + 1) % n)
                    edges.insert(key(m, (m + 1) % n));
            }
            scEndEdgeBatch(&g);
        }
        ULONG removed = 0;
        for (auto it = conflicts.begin(); it != conflicts.end();)
            if (removed++ % 2 == 0) {
                scRemoveConflict(&g, it->second, it->first);
                it = conflicts.erase(it);
            } else {
                ++it;
            }
        EXPECT_EQ(g.interferenceEdges, edges.size());
        EXPECT_EQ(g.conflictEdges, conflicts.size());
        std::vector<std::set<ULONG>> wantOf(n), wantConflictsOf(n);
        for (const auto &e : edges) {
            wantOf[e.first].insert(e.second);
            wantOf[e.second].insert(e.first);
        }
        for (const auto &e : conflicts) {
            wantConflictsOf[e.first].insert(e.second);
            wantConflictsOf[e.second].insert(e.first);
        }
        for (ULONG a = 0; a < n; ++a) {
            const std::set<ULONG> &want = wantOf[a], &wantConflicts = wantConflictsOf[a];
            std::set<ULONG> got, gotConflicts;
            scEachNeighbour(&g, a, false, [&](ULONG m) { EXPECT_TRUE(got.insert(m).second) << a << "-" << m; });
            scEachNeighbour(&g, a, true, [&](ULONG m) { gotConflicts.insert(m); });
            ASSERT_EQ(got, want) << a;
            ASSERT_EQ(gotConflicts, wantConflicts) << a;
            EXPECT_EQ(g.nodes[a].degree, want.size()) << a;
        }
        for (ULONG i = 0; i < 2000; ++i) {
            const ULONG a = rng() % n, b = rng() % n;
            EXPECT_EQ(scInterferes(&g, a, b), edges.count(key(a, b)) != 0) << a << "-" << b;
            EXPECT_EQ(scConflicts(&g, a, b), conflicts.count(key(a, b)) != 0) << a << "-" << b;
        }
        // The first build takes the slabs; the second, as large, only its node arrays.
        const ULONG calls = TestHeap::get().allocations - taken;
        if (round == 0)
            slabCalls = calls;
        else
            EXPECT_LT(calls, slabCalls);
        EXPECT_EQ(calls == 0, round == 1);
        scClearAllocGraph(&g, ctx.get());
    }
}

TEST_F(Graph, BuildFailuresLeaveNoReference)
{
    // The node records, the neighbour vectors and the bit sets.
    for (LONG at = 0; at < 3; ++at) {
        g = ScAllocGraph{};
        g.nodeCount = 8;
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations) + at;
        EXPECT_EQ(scBuildAllocNodes(ctx.get(), &g), E_OUTOFMEMORY) << at;
        TestHeap::get().failAt = -1;
        EXPECT_EQ(g.nodes, nullptr);
        EXPECT_EQ(g.colored, nullptr);
        EXPECT_EQ(g.adjacent, nullptr);
        EXPECT_EQ(g.store.first, nullptr);
    }
    g = ScAllocGraph{};
    g.nodeCount = SC_GRAPH_MAX_NODES; // twice that is refused before any size is computed
    EXPECT_EQ(scBuildAllocNodes(ctx.get(), &g), E_OUTOFMEMORY);
    g = ScAllocGraph{};
}

// The split copies of an allocation, entered in any order, are found by
// their instruction ids and nothing else is.
struct SplitCopyCase {
    const char *name;
    std::vector<ULONG> entered;
    std::vector<ULONG> absent;
};
class SplitCopyTable : public Graph, public ::testing::WithParamInterface<SplitCopyCase>
{
};

TEST_P(SplitCopyTable, CopiesAreFoundByInstructionId)
{
    const SplitCopyCase &c = GetParam();
    ScSplitCopies copies{};
    for (ULONG id : c.entered) {
        ASSERT_EQ(scReserveSplitCopy(ctx.get(), &copies), S_OK);
        scNoteSplitCopy(&copies, id);
    }
    EuInstr probe{};
    for (ULONG id : c.entered) {
        probe.id = id;
        EXPECT_TRUE(scIsSplitCopy(&copies, &probe)) << id;
    }
    for (ULONG id : c.absent) {
        probe.id = id;
        EXPECT_FALSE(scIsSplitCopy(&copies, &probe)) << id;
    }
    EXPECT_FALSE(scIsSplitCopy(&copies, nullptr));
    scFreeTyped(&copies.ids, ctx->options);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, SplitCopyTable,
    ::testing::Values(SplitCopyCase{"none", {}, {0, 7}},
                      SplitCopyCase{"ascending", {3, 9, 17}, {0, 4, 10, 18}},
                      SplitCopyCase{"descending", {40, 22, 5, 1}, {0, 2, 23, 41}},
                      SplitCopyCase{"mixed",
                                    {12, 2, 30, 7, 19, 25, 1, 16, 33, 4, 28, 9, 21, 14, 6, 35, 11, 3},
                                    {0, 5, 8, 10, 13, 15, 17, 36}}),
    [](const ::testing::TestParamInfo<SplitCopyCase> &i) { return std::string(i.param.name); });

// The node of an operand found through the walk's reader index is the one
// the search of the register's definitions finds: on diamonds whose arms
// both write the registers a join reads (several definitions reach one
// read), with the cached operand links cleared so every source is looked up.
TEST_F(Graph, OperandNodesAgreeWithAndWithoutTheReaderIndex)
{
    const LONG top = straight();
    for (ULONG t = 0; t < 6; ++t)
        add(0, top, temp(t) + t % 4, in(t % 4, 0), in(t % 4, 1));
    LONG cur = top;
    for (ULONG d = 0; d < 3; ++d) {
        const LONG left = newBlock(0), right = newBlock(0), join = newBlock(0);
        edge(0, cur, left, 0);
        edge(0, cur, right, 1);
        for (ULONG t = 0; t < 6; t += 2) {
            add(0, left, temp(t) + t % 4, temp(t + 1) + (t + 1) % 4, in(d, 2));
            mul(right, temp(t) + t % 4, temp(t) + t % 4, in(d, 3));
        }
        edge(0, left, join, 0);
        edge(0, right, join, 0);
        for (ULONG t = 0; t < 6; ++t)
            add(0, join, temp((t + 1) % 6) + (t + 1) % 4, temp(t) + t % 4, temp((t + 2) % 6) + (t + 2) % 4);
        cur = join;
    }
    add(0, cur, out(0, 0), temp(0), temp(1) + 1);
    for (ULONG t = 2; t < 6; ++t)
        add(0, cur, out(0, 0), out(0, 0), temp(t) + t % 4);
    finish(cur);
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    ScDefUseSet *set = scGeneralDefUse(ctx.get());
    for (ULONG w = 0; w < set->webCount; ++w)
        scWebAt(ctx.get(), static_cast<LONG>(w))->node = w;
    struct Probe {
        EuInstr *in;
        LONG slot;
        ULONG comp, reg;
    };
    std::vector<Probe> probes;
    for (EuInstr *i = ctx->work->functions[0].firstEu; i != nullptr; i = i->next)
        for (LONG sl = 0; sl < 3; ++sl) {
            for (ULONG c = 0; c < 4; ++c) {
                i->src[sl].defLink[c] = i->src[sl].useLink[c] = -1;
                probes.push_back({i, sl, c, (i->src[sl].reg & ~3u) | ((i->src[sl].reg + c) & 3)});
            }
        }
    std::vector<LONG> searched;
    for (const Probe &p : probes)
        searched.push_back(scNodeOfOperand(ctx.get(), p.in, p.slot, p.comp, p.reg));
    // Some reads are reached by more than one definition of their register.
    ULONG several = 0;
    for (const Probe &p : probes) {
        ULONG reaching = 0;
        for (ULONG d = 0; d < set->defCount; ++d) {
            const ScDef *def = scDefAt(ctx.get(), static_cast<LONG>(d));
            bool read = false;
            for (LONG u = def->firstUse; u >= 0; u = scUseAt(ctx.get(), u)->nextOfDef)
                read = read || scUseAt(ctx.get(), u)->instr == p.in;
            reaching += def->reg == p.reg && read;
        }
        several += reaching > 1;
    }
    EXPECT_GT(several, 0u);
    ScAllocIndex index(ctx.get());
    ASSERT_EQ(index.result(), S_OK);
    ASSERT_NE(scDfIndex(ctx.get()), nullptr);
    ASSERT_NE(scDfIndex(ctx.get())->readerHeads, nullptr);
    for (size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(scNodeOfOperand(ctx.get(), probes[i].in, probes[i].slot, probes[i].comp, probes[i].reg),
                  searched[i])
            << "instruction " << probes[i].in->id << " slot " << probes[i].slot << " component "
            << probes[i].comp;
}

// An indexed-register array of one group: keyed arrays take the first run
// of whole registers free of their members' neighbours' colours and below
// the staging colours; the relatively addressed inputs (no key) take their
// inputs' numbers. Arrays cannot spill: a group that finds no place is
// refused (nothing of it coloured) and the colouring answers E_NOTIMPL.
struct ArrayCase {
    const char *name;
    bool keyless;
    ULONG regCount;                 // registers of the array record
    std::vector<ULONG> members;     // element offsets (register x 4 + component)
    std::vector<LONG> neighbours;   // colours held by neighbours of the first member
    std::vector<LONG> inputNumbers; // hardware numbers of input slots 0-3, component by component
    std::vector<LONG> expect;       // member colours; empty: refused
    ULONG base, highMark;
    HRESULT coloring; // scColorGraph on the same graph
};
class ArrayTable : public Graph, public ::testing::WithParamInterface<ArrayCase>
{
};

TEST_P(ArrayTable, PlacesOrRefusesTheWholeGroup)
{
    const ArrayCase &c = GetParam();
    const ULONG number = 1;
    ScIndexedArray records[2] = {};
    records[0] = ScIndexedArray{0x8u, 5, 1, 1, 0, 0, 0};
    records[1] = ScIndexedArray{0x8u, c.keyless ? 0xFFFFFFFFu : 9u, 1, c.regCount, number, 0, 0};
    ctx->work->indexedRegs.data = records;
    ctx->work->indexedRegs.used = 2;
    ctx->arrayHighMark = 3;
    for (ULONG i = 0; i < c.inputNumbers.size(); ++i)
        ctx->inputs.slots[i / 4]->c[i % 4].hwNumber = c.inputNumbers[i];
    const ULONG members = static_cast<ULONG>(c.members.size());
    build(members + static_cast<ULONG>(c.neighbours.size()));
    ASSERT_NE(g.arrays, nullptr);
    ASSERT_EQ(g.arrays[number].keyless != 0, c.keyless);
    for (ULONG m = 0; m < members; ++m) {
        ScGraphNode &node = g.nodes[m];
        node.group = SC_GROUP_ARRAY | (number << SC_DEF_GROUP_SHIFT);
        node.reg = SC_REG_STREAM_BASE + number * 256 + c.members[m];
        node.nextInArray = g.arrays[number].head;
        g.arrays[number].head = static_cast<LONG>(m);
        ++g.arrays[number].members;
    }
    for (ULONG i = 0; i < c.neighbours.size(); ++i) {
        ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, members + i), S_OK);
        g.nodes[members + i].color = c.neighbours[i];
        scMarkColored(&g, members + i);
    }
    LONG node = c.keyless ? -1 : g.arrays[number].head;
    ULONG split = 0;
    const LONG got = scPickTempColor(ctx.get(), &g, &node, 63, &split);
    EXPECT_EQ(got, c.expect.empty() ? -1 : 1);
    for (ULONG m = 0; m < members; ++m) {
        EXPECT_EQ(scNodeColored(&g, m), !c.expect.empty()) << m;
        if (!c.expect.empty()) {
            EXPECT_EQ(g.nodes[m].color, c.expect[m]) << m;
        }
    }
    EXPECT_EQ(records[1].base, c.base);
    EXPECT_EQ(ctx->arrayHighMark, c.highMark);
    // The whole colouring: members first, the neighbours around them.
    EXPECT_EQ(scColorGraph(ctx.get(), &g, 63), c.coloring);
    for (ULONG n = 0; c.coloring == S_OK && n < g.nodeCount; ++n)
        EXPECT_TRUE(scNodeColored(&g, n)) << n;
    ctx->work->indexedRegs.data = nullptr;
    ctx->work->indexedRegs.used = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, ArrayTable,
    ::testing::Values(
        ArrayCase{"keyedAfterTheNeighbours", false, 2, {0, 1, 6}, {0, 3}, {}, {4, 5, 10}, 4, 11, S_OK},
        ArrayCase{"keyedEndsAtTheStagingColours", false, 32, {0, 127}, {120}, {}, {124, 251}, 124, 251, S_OK},
        ArrayCase{"keyedRunPastTheStagingColoursRefused", false, 32, {0, 127}, {124}, {}, {}, 0, 3, S_OK},
        ArrayCase{"keyedLongerThanTheColoursRefused", false, 64, {0, 4}, {}, {}, {}, 0, 3, E_NOTIMPL},
        ArrayCase{"keyedLengthWrapsRefused", false, 0x40000001u, {0}, {}, {}, {}, 0, 3, E_NOTIMPL},
        ArrayCase{"keyedMemberPastItsLengthRefused", false, 1, {0, 4}, {}, {}, {}, 0, 3, E_NOTIMPL},
        ArrayCase{"keylessTakesTheInputNumbers",
                  true,
                  4,
                  {6, 12},
                  {0, 1, 2, 3},
                  {0, 1, 2, 3, 4, 5, 9, 7, 8, 9, 10, 11, 14, 13, 14, 15},
                  {9, 14},
                  8,
                  16,
                  S_OK},
        ArrayCase{"keylessWithoutANumberRefused",
                  true,
                  4,
                  {6, 12},
                  {},
                  {0, 1, 2, 3, 4, 5, 9, 7, 8, 9, 10, 11, -1, 13, 14, 15},
                  {},
                  0,
                  3,
                  E_NOTIMPL},
        ArrayCase{"keylessAtTheStagingColoursRefused",
                  true,
                  4,
                  {6},
                  {},
                  {0, 1, 2, 3, 4, 5, 252, 7},
                  {},
                  0,
                  3,
                  E_NOTIMPL}),
    [](const ::testing::TestParamInfo<ArrayCase> &i) { return std::string(i.param.name); });

// A node whose free components its operand conflicts forbid: node 0
// interferes with A and B (colours 2 and 3 of the one register) and
// conflicts with C and D (colours 0 and 1). It asks for a split when splits
// are allowed and it is not a split copy itself, and spills otherwise;
// every node ends coloured or spilled either way.
struct SplitRequest {
    const char *name;
    bool allowSplits, splitCopy;
    bool asked;
};
class SplitRequestTable : public Graph, public ::testing::WithParamInterface<SplitRequest>
{
};

TEST_P(SplitRequestTable, EveryNodeEndsColouredOrSpilled)
{
    const SplitRequest &c = GetParam();
    // A, B, C and D (nodes 1-4) interfere with each other; node 0 with A and B only.
    build(5);
    for (ULONG a = 1; a < 5; ++a)
        for (ULONG b = a + 1; b < 5; ++b)
            ASSERT_EQ(scAddInterference(ctx.get(), &g, a, b), S_OK);
    ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, 1), S_OK);
    ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, 2), S_OK);
    ASSERT_EQ(scAddConflict(ctx.get(), &g, 0, 3), S_OK);
    ASSERT_EQ(scAddConflict(ctx.get(), &g, 0, 4), S_OK);
    for (ULONG i = 1; i < 5; ++i)
        g.nodes[i].cost = 100;
    g.nodes[0].cost = 0;
    if (c.splitCopy)
        g.nodes[0].state |= SC_NODE_SPLIT_COPY;
    g.allowSplits = c.allowSplits ? 1 : 0;
    EXPECT_EQ(scColorGraph(ctx.get(), &g, 1), E_NOTIMPL);
    EXPECT_EQ(g.refused, 0u);
    EXPECT_EQ(g.nodes[4].color, 0);
    EXPECT_EQ(g.nodes[1].color, 3);
    EXPECT_NE(g.nodes[0].state & SC_NODE_SPILLED, 0u);
    EXPECT_EQ((g.nodes[0].state & SC_NODE_SPLIT_ASKED) != 0, c.asked);
    EXPECT_EQ(g.splitsAsked, c.asked ? 1u : 0u);
    EXPECT_EQ(g.spilled, 1u);
    for (ULONG n = 0; n < g.nodeCount; ++n)
        EXPECT_NE(scNodeColored(&g, n), (g.nodes[n].state & SC_NODE_SPILLED) != 0) << n;
}

INSTANTIATE_TEST_SUITE_P(Requests, SplitRequestTable,
                         ::testing::Values(SplitRequest{"asksForASplit", true, false, true},
                                           SplitRequest{"splitsNotAllowedSpill", false, false, false},
                                           SplitRequest{"aSplitCopySpills", true, true, false}),
                         [](const ::testing::TestParamInfo<SplitRequest> &i) {
                             return std::string(i.param.name);
                         });

// The operands of the current class: sources by presence bit and kind,
// the destination when the opcode writes one (or is the scratch store).
struct OperandCase {
    const char *name;
    ULONG regClass;
    ULONG opcode;
    LONG srcKind, dstKind;
    ULONG present; // expected source bits
    ULONG hasDst;
};
class OperandTable : public Graph, public ::testing::WithParamInterface<OperandCase>
{
};

TEST_P(OperandTable, BelongToTheGivenClass)
{
    const OperandCase &c = GetParam();
    EuInstr in{};
    in.opcode = c.opcode;
    in.runCount = 2;
    for (ULONG k = 0; k < 3; ++k) {
        in.src[k].kind = c.srcKind;
        in.src[k].reg = 40 + k;
    }
    in.dst.kind = c.dstKind;
    in.dst.reg = 77;
    ULONG present = 0xFF, regs[3] = {}, dst = 0, hasDst = 5, run = 0;
    scGetInstrClassRegs(&in, &present, regs, &dst, c.regClass, &hasDst, &run);
    EXPECT_EQ(present, c.present);
    EXPECT_EQ(hasDst, c.hasDst);
    EXPECT_EQ(run, 2u);
    for (ULONG k = 0; k < 3; ++k)
        if ((c.present >> k) & 1) {
            EXPECT_EQ(regs[k], 40 + k) << k;
        }
    if (c.hasDst) {
        EXPECT_EQ(dst, 77u);
    }
    // Without the destination output the flag is not cleared first.
    ULONG kept = 5;
    scGetInstrClassRegs(&in, &present, regs, nullptr, c.regClass, &kept, nullptr);
    EXPECT_EQ(kept, c.hasDst ? 1u : 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, OperandTable,
    ::testing::Values(
        OperandCase{"threeSourceTemporaries", 0, EU_FMAD, EU_KIND_GENERAL, EU_KIND_GENERAL, 7, 1},
        OperandCase{"twoSourcesPastTheThirdsRange", 0, EU_FADD, EU_KIND_GENERAL, EU_KIND_GENERAL, 3, 1},
        OperandCase{"generalOperandsAreNotPredicates", 1, EU_FMAD, EU_KIND_GENERAL, EU_KIND_GENERAL, 0, 0},
        OperandCase{"predicateOperands", 1, EU_FMAD, EU_KIND_PREDICATE, EU_KIND_PREDICATE, 7, 1},
        OperandCase{"predicatesAreNotTemporaries", 0, EU_FADD, EU_KIND_PREDICATE, EU_KIND_PREDICATE, 0, 0},
        OperandCase{"theScratchStoreWritesItsDestination", 0, EU_ITMS, EU_KIND_GENERAL, EU_KIND_GENERAL, 1,
                    1},
        OperandCase{"noDestinationWithoutTheBit", 0, EU_FADD & ~EU_OP_WRITES_DEST, EU_KIND_GENERAL,
                    EU_KIND_GENERAL, 3, 0}),
    [](const ::testing::TestParamInfo<OperandCase> &i) { return std::string(i.param.name); });

// The components an operand reads: each result component's selector, the
// result components set by the opcode or the write mask. Source 1 selects
// w, z, y, x (reversed); the write mask is x and z.
struct ReadMaskCase {
    const char *name;
    ULONG opcode;
    ULONG operand;
    ULONG expect;
};
class ReadMaskTable : public ::testing::TestWithParam<ReadMaskCase>
{
};

TEST_P(ReadMaskTable, SelectorsOfTheResultComponents)
{
    const ReadMaskCase &c = GetParam();
    EuInstr in{};
    in.opcode = c.opcode;
    in.dst.writeMask = 5;
    for (ULONG k = 0; k < 4; ++k) {
        in.src[0].swizzle[k] = static_cast<UCHAR>(k);
        in.src[1].swizzle[k] = static_cast<UCHAR>(3 - k);
        in.src[2].swizzle[k] = 1;
    }
    EXPECT_EQ(scOperandComponentMask(c.operand, &in), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Opcodes, ReadMaskTable,
    ::testing::Values(
        ReadMaskCase{"writeMaskIdentity", EU_FADD, 0, 5}, ReadMaskCase{"writeMaskReversed", EU_FADD, 1, 10},
        ReadMaskCase{"oneSelector", EU_FMAD, 2, 2}, ReadMaskCase{"dp4ReadsAll", EU_DP4, 1, 15},
        ReadMaskCase{"dp3", EU_DP3, 1, 14}, ReadMaskCase{"dp2", EU_DP2, 1, 12},
        ReadMaskCase{"dp2Identity", EU_DP2, 0, 3}, ReadMaskCase{"textureReadsAll", EU_SAMP, 0, 15},
        ReadMaskCase{"textureLowHalf1039", 0x80001039u, 0, 15},
        ReadMaskCase{"scratchStoreReadsAll", EU_ITMS, 1, 15}, ReadMaskCase{"noSuchOperand", EU_FADD, 3, 0}),
    [](const ::testing::TestParamInfo<ReadMaskCase> &i) { return std::string(i.param.name); });

// Pre-coloured outputs: a slot's number stands, whatever the neighbours
// hold; an output that passes an input through takes the input's number;
// otherwise the output takes the first register whose four components no
// neighbour of its register's nodes holds.
struct OutputCase {
    const char *name;
    LONG slotNumber;  // output slot 1, component 2 (-1 none)
    bool mapped;      // the output passes input slot 3, component 2 through
    LONG inputNumber; // that input's number
    LONG expect;
};
class OutputTable : public Graph, public ::testing::WithParamInterface<OutputCase>
{
};

TEST_P(OutputTable, TakesItsNumber)
{
    const OutputCase &c = GetParam();
    build(2);
    const ULONG reg = out(1, 2);
    g.nodes[0].group = SC_GROUP_PRECOLORED;
    g.nodes[0].reg = reg;
    ctx->outputs.slots[1]->c[2].hwNumber = c.slotNumber;
    ctx->inputs.slots[3]->c[2].hwNumber = c.inputNumber;
    // A neighbour holds a component of the first register.
    ASSERT_EQ(scAddInterference(ctx.get(), &g, 0, 1), S_OK);
    g.nodes[1].color = 1;
    scMarkColored(&g, 1);
    ScOutputInputEntry map[SC_OUTPUT_INPUT_ENTRIES] = {};
    if (c.mapped)
        map[reg - SC_REG_OUTPUT_BASE] = ScOutputInputEntry{1, in(3, 2), 1};
    ctx->work->outputInputMap = map;
    LONG node = 0;
    ULONG split = 0;
    EXPECT_EQ(scPickTempColor(ctx.get(), &g, &node, 63, &split), 1);
    ctx->work->outputInputMap = nullptr;
    EXPECT_EQ(g.nodes[0].color, c.expect);
    EXPECT_EQ(ctx->outputs.slots[1]->c[2].hwNumber, c.expect);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputTable,
                         ::testing::Values(OutputCase{"slotNumberStands", 9, true, 13, 9},
                                           OutputCase{"passesAnInputThrough", -1, true, 13, 13},
                                           OutputCase{"anInputWithoutANumber", -1, true, -1, 6},
                                           OutputCase{"firstWholeFreeRegister", -1, false, 13, 6}),
                         [](const ::testing::TestParamInfo<OutputCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
