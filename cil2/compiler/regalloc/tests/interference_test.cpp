// Interference built from hand-made programs: a texture result that is not
// read in time interferes with everything defined after it, and an output
// that a texture instruction also writes marks its other writers.
#include "compiler/regalloc/tests/ra_harness.h"

#include <optional>

namespace
{

// A geometry shader with inputs 0 and 1 and output 0 declared.
void openGeometry(RaHarness &h)
{
    h.open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
    for (ULONG slot : {0u, 1u}) {
        h.ctx->inputs.mask |= 1ull << slot;
        h.ctx->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
    }
    h.ctx->outputs.mask |= 1;
    h.ctx->outputs.slots[0]->c[0].flags |= SC_IOC_PRESENT;
}

struct TextureCase {
    const char *name;
    bool readInItsBlock;     // the first component of the fetch is read in the fetch's block
    bool laterEdge;          // its node interferes with a value defined after its last read
    bool untouchedComponent; // likewise the node of a component nobody reads
};

class Interference : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override
    {
        onClass.reset();
        scFreeAllocNodes(&g, ctx.get());
        close();
    }

  public:
    // A compare writing predicate reg from two inputs.
    EuInstr *compare(LONG b, ULONG reg, ULONG s0, ULONG s1)
    {
        EuInstr *c = add(0, b, reg, s0, s1);
        c->opcode = EU_FCMP;
        c->dst.kind = EU_KIND_PREDICATE;
        c->condCode = 1;
        return c;
    }
    // One node per web, as the temporary allocator numbers them.
    void buildGraph(ULONG regClass = 0)
    {
        ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
        onClass.emplace(ctx.get(), regClass);
        const ScDefUseSet *s = scCurrentSet(ctx.get());
        g = ScAllocGraph{};
        g.regClass = regClass;
        g.nodeCount = s->webCount;
        ASSERT_EQ(scBuildAllocNodes(ctx.get(), &g), S_OK);
        for (ULONG i = 0; i < g.nodeCount; ++i) {
            scWebAt(ctx.get(), static_cast<LONG>(i))->node = i;
            g.nodes[i].web = i;
        }
        // The predicate class's live sets are built by its allocator.
        if (regClass != 0) {
            ASSERT_EQ(scBuildLiveSets(ctx.get(), regClass), S_OK);
        }
        ASSERT_EQ(scBuildInterference(ctx.get(), &g), S_OK);
    }
    // The node of the web of reg's definition by instr.
    LONG nodeOf(const EuInstr *instr, ULONG reg)
    {
        const ScDefUseSet *s = scCurrentSet(ctx.get());
        for (ULONG d = 0; d < s->defCount; ++d) {
            const ScDef *def = scDefAt(ctx.get(), static_cast<LONG>(d));
            if (def->instr == instr && def->reg == reg)
                return static_cast<LONG>(scWebAt(ctx.get(), def->web)->node);
        }
        return -1;
    }
    EuInstr *fetch(LONG b, ULONG dst, ULONG address)
    {
        EuInstr *f = add(0, b, dst, address, 0);
        f->opcode = EU_SAMP;
        f->src[1].kind = EU_KIND_IMMEDIATE;
        f->runCount = 3;
        f->texWord = 0xFu << 25;
        return f;
    }
    ScAllocGraph g{};
    // The class the graph is built on stays entered for the test's lookups.
    std::optional<ScClassScope> onClass;
};

class TextureEdges : public Interference, public ::testing::WithParamInterface<TextureCase>
{
};

TEST_P(TextureEdges, AResultNotReadInTimeMeetsEverythingAfterIt)
{
    const TextureCase &c = GetParam();
    const LONG a = straight();
    add(0, a, temp(1), in(0, 0), in(0, 1));
    EuInstr *f = fetch(a, temp(0), temp(1));
    if (c.readInItsBlock)
        add(0, a, temp(2), temp(0), in(0, 2));
    const LONG b = newBlock(0);
    edge(0, a, b);
    add(0, b, temp(3), temp(0), in(0, 3));
    EuInstr *later = add(0, b, temp(4), in(1, 0), in(1, 1));
    add(0, b, out(0, 0), temp(3), temp(4));
    add(0, b, out(0, 1), c.readInItsBlock ? temp(2) : in(1, 2), in(1, 3));
    finish(b);
    buildGraph();
    const LONG x = nodeOf(f, temp(0)), y = nodeOf(f, temp(0) + 1), t4 = nodeOf(later, temp(4));
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    ASSERT_GE(t4, 0);
    EXPECT_EQ(scInterferes(&g, static_cast<ULONG>(x), static_cast<ULONG>(t4)), c.laterEdge);
    EXPECT_EQ(scInterferes(&g, static_cast<ULONG>(y), static_cast<ULONG>(t4)), c.untouchedComponent);
}

INSTANTIATE_TEST_SUITE_P(Reads, TextureEdges,
                         ::testing::Values(TextureCase{"readInItsBlock", true, false, false},
                                           TextureCase{"readInTheNextBlockOnly", false, true, true}),
                         [](const ::testing::TestParamInfo<TextureCase> &i) {
                             return std::string(i.param.name);
                         });

// A write through an index into a two-register array of temporaries may
// change either element. The second element is read nowhere, so only the
// write makes it meet anything: a value live across the write meets it (the
// array's run then avoids that value's register), one that dies before the
// write does not.
TEST_F(Interference, AnIndexedArrayWriteMeetsWhatIsLiveAcrossIt)
{
    ScIndexedArray record{0x8u, 7, 1, 2, 0, 0, 0};
    ctx->work->indexedRegs.data = &record;
    ctx->work->indexedRegs.used = 1;
    const LONG a = straight();
    EuInstr *dies = add(0, a, temp(1), in(0, 0), in(0, 1));
    EuInstr *lives = add(0, a, temp(2), temp(1), in(0, 2));
    EuInstr *write = add(0, a, 0, in(1, 0), in(1, 1));
    write->dst.kind = EU_KIND_INDEXED;
    write->flags |= EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST;
    write->indexedArray = 7;
    add(0, a, out(0, 0), SC_REG_STREAM_BASE, temp(2));
    finish(a);
    buildGraph();
    const LONG early = nodeOf(dies, temp(1)), across = nodeOf(lives, temp(2));
    const LONG element = nodeOf(write, SC_REG_STREAM_BASE + 4);
    ASSERT_GE(early, 0);
    ASSERT_GE(across, 0);
    ASSERT_GE(element, 0);
    EXPECT_TRUE(scInterferes(&g, static_cast<ULONG>(element), static_cast<ULONG>(across)));
    EXPECT_FALSE(scInterferes(&g, static_cast<ULONG>(element), static_cast<ULONG>(early)));
    ctx->work->indexedRegs.data = nullptr;
    ctx->work->indexedRegs.used = 0;
}

// Writers of output registers: an output that a different texture-class
// instruction also writes gets the texture-overwrite mark.
TEST_F(Interference, OutputsAlsoWrittenByATextureFetchAreMarked)
{
    const LONG a = straight();
    add(0, a, temp(1), in(0, 0), in(0, 1));
    EuInstr *f = fetch(a, out(0, 0), temp(1));
    out(0, 1);
    out(0, 2);
    out(0, 3);
    EuInstr *over = add(0, a, out(0, 0), in(0, 2), in(0, 3));
    EuInstr *plain = add(0, a, out(1, 0), in(0, 2), in(0, 3));
    EuInstr *twice = add(0, a, out(1, 0), out(1, 0), in(0, 3));
    finish(a);
    buildGraph();
    EXPECT_NE(over->flags & EU_F_HIGH22, 0u);
    EXPECT_EQ(f->flags & EU_F_HIGH22, 0u);
    EXPECT_EQ(plain->flags & EU_F_HIGH22, 0u);
    EXPECT_EQ(twice->flags & EU_F_HIGH22, 0u);
}

// Geometry shaders: the writes of a fetch's register that may run before
// its result lands are marked: those before its first read in its block, or,
// when its block does not read it, every write of it in the blocks reachable
// from there. The fetch: f; then [w1 under a predicate]; [r, the read]; w2;
// in the next block w3.
struct OverwriteCase {
    const char *name;
    bool predicatedWrite, readInItsBlock;
    bool w1, w2, w3; // marked
};
class TextureOverwrites : public ::testing::TestWithParam<OverwriteCase>, public RaHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_P(TextureOverwrites, WritesThatMayRunFirstAreMarked)
{
    const OverwriteCase &c = GetParam();
    openGeometry(*this);
    const ULONG in0 = SC_REG_INPUT_BASE, in1 = SC_REG_INPUT_BASE + 1;
    const LONG a = straight();
    add(0, a, 1, in0, in1);
    EuInstr *f = add(0, a, 0, 1, 0);
    f->opcode = EU_SAMP;
    f->src[1].kind = EU_KIND_IMMEDIATE;
    f->texWord = 0xFu << 25;
    EuInstr *w1 = nullptr, *r = nullptr;
    if (c.predicatedWrite) {
        w1 = add(0, a, 0, in0, in0);
        predicate(w1, 0x5000, 0);
    }
    if (c.readInItsBlock)
        r = add(0, a, 2, 0, in1);
    EuInstr *w2 = add(0, a, 0, in1, in1);
    const LONG b = newBlock(0);
    edge(0, a, b);
    add(0, b, 3, 0, r != nullptr ? 2 : in0);
    EuInstr *w3 = add(0, b, 0, in0, 3);
    add(0, b, SC_REG_OUTPUT_BASE, 0, 3);
    finish(b);
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    if (r != nullptr) {
        // The read is reached by the fetch's own definition.
        bool reached = false;
        const ScDefUseSet *s = scCurrentSet(ctx.get());
        for (ULONG d = 0; d < s->defCount; ++d) {
            const ScDef *def = scDefAt(ctx.get(), static_cast<LONG>(d));
            for (LONG u = def->firstUse; def->instr == f && u >= 0; u = scUseAt(ctx.get(), u)->nextOfDef)
                reached = reached || scUseAt(ctx.get(), u)->instr == r;
        }
        ASSERT_TRUE(reached);
    }
    // The def-use build uses the same bit for the readers of special writes: only the marking's count here.
    for (EuInstr *x : {f, w1, w2, w3})
        if (x != nullptr)
            x->flags &= ~EU_F_HIGH22;
    ASSERT_EQ(scMarkTextureOverwrites(ctx.get()), S_OK);
    EXPECT_EQ(f->flags & EU_F_HIGH22, 0u);
    if (w1 != nullptr) {
        EXPECT_EQ((w1->flags & EU_F_HIGH22) != 0, c.w1);
    }
    EXPECT_EQ((w2->flags & EU_F_HIGH22) != 0, c.w2);
    EXPECT_EQ((w3->flags & EU_F_HIGH22) != 0, c.w3);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TextureOverwrites,
    ::testing::Values(OverwriteCase{"readFirst", false, true, false, false, false},
                      OverwriteCase{"predicatedWriteBeforeTheRead", true, true, true, false, false},
                      OverwriteCase{"notReadInItsBlock", false, false, false, true, true}),
    [](const ::testing::TestParamInfo<OverwriteCase> &i) { return std::string(i.param.name); });

// A scratch-store move reading a two-step run of a temporary: the source's
// node at the first step that has one is marked when that is the second
// step (nothing defines the first component); with a temporary destination
// that node and the destination's conflict, both marked likewise. With the
// destination on x, the source then may not take the component the move
// reads it on: x when reached from the first step, y (moved by the step)
// when both are marked, so it takes the lowest other free colour.
struct MoveCase {
    const char *name;
    bool tempDest, firstDefined;
    bool marked, conflict;
    LONG sourceColor; // beside the destination coloured 20 (register 5, x); -1 no destination
};
class SpecialMoves : public Interference, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(SpecialMoves, MarkTheNodesReachedOffTheFirstStep)
{
    const MoveCase &c = GetParam();
    const LONG b = straight();
    EuInstr *second = add(0, b, temp(0) + 1, in(0, 0), in(0, 1));
    EuInstr *first = c.firstDefined ? add(0, b, temp(0), in(0, 2), in(0, 3)) : nullptr;
    EuInstr *dest = c.tempDest ? add(0, b, temp(5), in(1, 0), in(1, 1)) : nullptr;
    EuInstr *st = emit(0, b, EU_ITMS);
    st->runCount = 1;
    st->src[0].kind = EU_KIND_GENERAL;
    st->src[0].reg = temp(0);
    st->src[1].reg = 3;
    st->dst.kind = c.tempDest ? EU_KIND_GENERAL : EU_KIND_INDEXED;
    st->dst.reg = c.tempDest ? temp(5) : 0;
    st->dst.writeMask = 1;
    finish(b);
    buildGraph();
    ASSERT_EQ(scBuildOperandConflicts(ctx.get(), &g), S_OK);
    // The source's node at the first step that has one.
    const LONG ns = first != nullptr ? nodeOf(first, temp(0)) : nodeOf(second, temp(0) + 1);
    ASSERT_GE(ns, 0);
    EXPECT_EQ((g.nodes[ns].state & SC_NODE_SPECIAL_MOVE) != 0, c.marked);
    if (dest != nullptr) {
        const LONG nd = nodeOf(dest, temp(5));
        ASSERT_GE(nd, 0);
        EXPECT_EQ((g.nodes[nd].state & SC_NODE_SPECIAL_MOVE) != 0, c.marked);
        EXPECT_EQ(scConflicts(&g, static_cast<ULONG>(ns), static_cast<ULONG>(nd)), c.conflict);
        ASSERT_EQ(scIndexGroupNodes(ctx.get(), &g), S_OK);
        g.nodes[nd].color = 20;
        scMarkColored(&g, static_cast<ULONG>(nd));
        LONG node = ns;
        ULONG split = 0;
        EXPECT_EQ(scPickTempColor(ctx.get(), &g, &node, 63, &split), 1);
        EXPECT_EQ(g.nodes[ns].color, c.sourceColor);
        scFreeGroupIndex(ctx.get(), &g);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SpecialMoves,
    ::testing::Values(MoveCase{"offTheFirstStep", false, false, true, false, -1},
                      MoveCase{"fromTheFirstStep", false, true, false, false, -1},
                      MoveCase{"temporaryDestinationOffTheFirstStep", true, false, true, true, 0},
                      MoveCase{"temporaryDestinationFromTheFirstStep", true, true, false, true, 1}),
    [](const ::testing::TestParamInfo<MoveCase> &i) { return std::string(i.param.name); });

// Spill costs of a value defined and read inside a loop of some depth,
// with another read between: the occurrences sum without wrapping, and a
// value deep enough stays at the largest cost (neither cheap nor never-spill).
struct CostDepth {
    const char *name;
    ULONG depth;
    LONG expect; // 0: some cost below the largest
};
class SpillCostSums : public Interference, public ::testing::WithParamInterface<CostDepth>
{
};

TEST_P(SpillCostSums, SaturateAtTheLargestCost)
{
    const CostDepth &c = GetParam();
    const LONG a = straight();
    add(0, a, temp(0), in(0, 0), in(0, 1));
    const LONG loop = newBlock(0);
    edge(0, a, loop);
    ctx->work->functions[0].blocks[loop].loopDepth = c.depth;
    EuInstr *def = add(0, loop, temp(1), temp(0), in(0, 2));
    add(0, loop, temp(2), temp(0), in(0, 3));
    add(0, loop, out(0, 0), temp(1), temp(2));
    finish(loop);
    buildGraph();
    ASSERT_EQ(scComputeSpillCosts(ctx.get(), &g, EU_FMOV), S_OK);
    const LONG n = nodeOf(def, temp(1));
    ASSERT_GE(n, 0);
    if (c.expect != 0) {
        EXPECT_EQ(g.nodes[n].cost, c.expect);
    } else {
        EXPECT_GT(g.nodes[n].cost, 0);
        EXPECT_LT(g.nodes[n].cost, 0x7FFFFFFF);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, SpillCostSums,
                         ::testing::Values(CostDepth{"flat", 0, 0}, CostDepth{"deep", 9, 0x7FFFFFFF},
                                           CostDepth{"deeper", 12, 0x7FFFFFFF}),
                         [](const ::testing::TestParamInfo<CostDepth> &i) {
                             return std::string(i.param.name);
                         });

// Edges of one instruction's definitions: each case builds a block, names
// two definitions (instruction and register) and whether their nodes meet.
enum class Shape { Run, Predicates, Masks, Region, VectorRegion };
struct EdgeCase {
    const char *name;
    ULONG regClass;
    Shape shape;
    ULONG arg; // run: a run of three steps; predicates: the second one; masks: the second's;
               // region: with the branch; vector region: the late value's write mask
    bool interfere;
};
class EdgeTable : public Interference, public ::testing::WithParamInterface<EdgeCase>
{
};

// A run of three steps: its destination's first component meets the
// second and third components of its sources, which nothing reads later.
void runSources(Interference &h, LONG b, EuInstr **a, ULONG *ra, EuInstr **c, ULONG *rc, bool run)
{
    EuInstr *src = nullptr;
    for (ULONG k = 0; k < 3; ++k)
        src = h.add(0, b, RaHarness::temp(1) + k, h.in(0, k), h.in(1, k));
    EuInstr *x = h.add(0, b, RaHarness::temp(0), RaHarness::temp(1), h.in(2, 0));
    x->runCount = run ? 2 : 0;
    h.add(0, b, h.out(0, 0), RaHarness::temp(0), h.in(2, 1));
    *a = x;
    *ra = RaHarness::temp(0);
    *c = src;
    *rc = RaHarness::temp(1) + 2;
}

// Two live predicates meet, unless one of them is the special predicate.
void predicates(Interference &h, LONG b, EuInstr **a, ULONG *ra, EuInstr **c, ULONG *rc, ULONG second)
{
    EuInstr *p = h.compare(b, 0x5000, h.in(0, 0), h.in(0, 1));
    EuInstr *q = h.compare(b, second, h.in(0, 2), h.in(0, 3));
    // Guards read in the third condition slot, as selection places them.
    for (const auto &[reader, reg] : {std::pair{h.add(0, b, h.out(0, 0), h.in(1, 0), h.in(1, 1)), 0x5000u},
                                      std::pair{h.add(0, b, h.out(0, 1), h.in(1, 2), h.in(1, 3)), second}}) {
        reader->cond[2].flags = EU_COND_ACTIVE;
        reader->cond[2].reg = reg;
    }
    *a = p;
    *ra = 0x5000;
    *c = q;
    *rc = second;
}

// Geometry shaders: two live registers meet when the components they hold overlap.
void masks(Interference &h, LONG b, EuInstr **a, ULONG *ra, EuInstr **c, ULONG *rc, ULONG second)
{
    EuInstr *x = h.add(0, b, 0, SC_REG_INPUT_BASE, SC_REG_INPUT_BASE + 1);
    x->dst.writeMask = 1;
    EuInstr *y = h.add(0, b, 1, SC_REG_INPUT_BASE + 1, SC_REG_INPUT_BASE);
    y->dst.writeMask = second;
    h.add(0, b, SC_REG_OUTPUT_BASE, 0, 1);
    *a = x;
    *ra = 0;
    *c = y;
    *rc = 1;
}

// A region closed by a branch back to its first instruction: a value live
// out of the block (defined late in the region) stays live through the whole
// region, so it meets a value defined and last read at the region's top.
void region(Interference &h, LONG b, EuInstr **a, ULONG *ra, EuInstr **c, ULONG *rc, ULONG branch)
{
    EuInstr *top = h.add(0, b, RaHarness::temp(2), h.in(0, 0), h.in(0, 1));
    h.add(0, b, h.out(0, 0), RaHarness::temp(2), h.in(0, 2));
    EuInstr *late = h.add(0, b, RaHarness::temp(1), h.in(1, 0), h.in(1, 1));
    if (branch != 0)
        h.emit(0, b, EU_IFANY)->target = top;
    const LONG next = h.newBlock(0);
    h.edge(0, b, next);
    h.add(0, next, h.out(0, 1), RaHarness::temp(1), h.in(1, 2));
    h.finish(next);
    *a = top;
    *ra = RaHarness::temp(2);
    *c = late;
    *rc = RaHarness::temp(1);
}

// The region in a geometry shader, with whole registers: the late value
// (components mask) keeps the components it holds live out of the block
// through the whole region, so it meets the top value (component x) when
// the two share a component.
void vectorRegion(Interference &h, LONG b, EuInstr **a, ULONG *ra, EuInstr **c, ULONG *rc, ULONG mask)
{
    EuInstr *top = h.add(0, b, 2, SC_REG_INPUT_BASE, SC_REG_INPUT_BASE + 1);
    top->dst.writeMask = 1;
    h.add(0, b, SC_REG_OUTPUT_BASE, 2, SC_REG_INPUT_BASE);
    EuInstr *late = h.add(0, b, 1, SC_REG_INPUT_BASE + 1, SC_REG_INPUT_BASE);
    late->dst.writeMask = mask;
    h.emit(0, b, EU_IFANY)->target = top;
    const LONG next = h.newBlock(0);
    h.edge(0, b, next);
    h.add(0, next, SC_REG_OUTPUT_BASE, 1, SC_REG_INPUT_BASE);
    h.finish(next);
    *a = top;
    *ra = 2;
    *c = late;
    *rc = 1;
}

TEST_P(EdgeTable, NodesMeetOrNot)
{
    const EdgeCase &c = GetParam();
    if (c.shape == Shape::Masks || c.shape == Shape::VectorRegion) {
        close();
        openGeometry(*this);
    }
    const LONG b = straight();
    EuInstr *a = nullptr, *other = nullptr;
    ULONG ra = 0, rc = 0;
    if (c.shape == Shape::Run)
        runSources(*this, b, &a, &ra, &other, &rc, c.arg != 0);
    else if (c.shape == Shape::Predicates)
        predicates(*this, b, &a, &ra, &other, &rc, c.arg);
    else if (c.shape == Shape::Masks)
        masks(*this, b, &a, &ra, &other, &rc, c.arg);
    else if (c.shape == Shape::VectorRegion)
        vectorRegion(*this, b, &a, &ra, &other, &rc, c.arg);
    else
        region(*this, b, &a, &ra, &other, &rc, c.arg);
    if (c.shape != Shape::Region && c.shape != Shape::VectorRegion)
        finish(b);
    buildGraph(c.regClass);
    const LONG na = nodeOf(a, ra), nc = nodeOf(other, rc);
    ASSERT_GE(na, 0);
    ASSERT_GE(nc, 0);
    ASSERT_NE(na, nc);
    EXPECT_EQ(scInterferes(&g, static_cast<ULONG>(na), static_cast<ULONG>(nc)), c.interfere);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeTable,
    ::testing::Values(EdgeCase{"runMeetsLaterSourceComponents", 0, Shape::Run, 1, true},
                      EdgeCase{"withoutARunTheyDoNotMeet", 0, Shape::Run, 0, false},
                      EdgeCase{"twoLivePredicatesMeet", 1, Shape::Predicates, 0x5001, true},
                      EdgeCase{"theSpecialPredicateMeetsNone", 1, Shape::Predicates, SC_PRED_DEFAULT_SCALAR,
                               false},
                      EdgeCase{"overlappingComponentsMeet", 0, Shape::Masks, 3, true},
                      EdgeCase{"disjointComponentsDoNotMeet", 0, Shape::Masks, 2, false},
                      EdgeCase{"aRegionKeepsItsLiveOutLive", 0, Shape::Region, 1, true},
                      EdgeCase{"withoutTheRegionTheyDoNotMeet", 0, Shape::Region, 0, false},
                      EdgeCase{"aVectorRegionKeepsItsLiveOutComponents", 0, Shape::VectorRegion, 3, true},
                      EdgeCase{"aVectorRegionsDisjointComponentsDoNotMeet", 0, Shape::VectorRegion, 6, false}),
    [](const ::testing::TestParamInfo<EdgeCase> &i) { return std::string(i.param.name); });

} // namespace

namespace
{

// A pixel shader reading its inputs relatively (the address register set to
// the first input slot) beside a temporary in one instruction: the first
// input register on the read's component conflicts with the temporary, which
// therefore takes another component. The checker sees the two reads on
// different components and the interpreter gives the same results.
TEST(RelativeInputConflicts, ATemporaryReadBesideARelativeInputTakesAnotherComponent)
{
    RaHarness h;
    h.open((SC_KIND_PIXEL << 16) | 0x0300u, 1);
    h.ctx->shaderFlags |= SC_SF_INPUTS_RELATIVE;
    for (ULONG slot = 0; slot < 2; ++slot) {
        h.ctx->inputs.mask |= 1ull << slot;
        for (ULONG c = 0; c < 4; ++c) {
            ScIoComponent &x = h.ctx->inputs.slots[slot]->c[c];
            x.usage = SC_USAGE_TEXCOORD;
            x.flags |= SC_IOC_DECLARED | SC_IOC_INTERPOLATED | SC_IOC_PRESENT;
            h.ctx->work->inputs[slot].c[c].mark = 1;
        }
    }
    const LONG b = h.straight();
    const ULONG t = RaHarness::temp(0);
    h.add(0, b, t, h.in(0, 1), h.in(1, 2));
    EuInstr *seta = h.emit(0, b, EU_SETA);
    seta->dst.kind = 5;
    seta->src[1].reg = 0; // index 0: input slot 0 (its register 0 after allocation)
    EuInstr *rd = h.add(0, b, h.out(0, 0), 0, t);
    rd->src[0].kind = EU_KIND_INDEXED; // component x of the addressed input
    rd->flags |= EU_F_INDEXED | EU_F_INDEXED_GENERAL;
    rd->flags2 |= EU_F2_RELATIVE_IO;
    rd->link = seta;
    h.add(0, b, h.out(0, 1), t, h.in(1, 3));
    h.finish(b);
    ASSERT_EQ(h.allocate(), S_OK);
    EXPECT_EQ(h.fault, "");
    EXPECT_EQ(h.compare(31), "");
    const LONG at = h.after.indexOf(rd->id);
    ASSERT_GE(at, 0);
    const EuInstr &read = h.after.nodes[at];
    EXPECT_EQ(read.src[0].kind, EU_KIND_INDEXED);
    EXPECT_EQ(read.src[0].reg, 0u);
    EXPECT_EQ(read.src[1].kind, EU_KIND_INDEXED);
    EXPECT_NE(read.src[1].reg & 3, 0u);
    h.close();
}

} // namespace

namespace
{

// Geometry shaders: each web holds the components its definitions write.
class VectorMasks : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override
    {
        openGeometry(*this);
        for (ScIoComponent &x : ctx->outputs.slots[0]->c)
            x.flags |= SC_IOC_PRESENT;
    }
    void TearDown() override { close(); }

  public:
    // A write of the components in mask of temporary t, each reading from
    // its sources a component of m0 and m1.
    EuInstr *write(LONG b, ULONG t, ULONG mask, ULONG s0, ULONG m0, ULONG s1, ULONG m1, ULONG choice = 0)
    {
        EuInstr *x = add(0, b, t, s0, s1);
        x->dst.writeMask = mask;
        for (ULONG k = 0; k < 4; ++k) {
            x->src[0].swizzle[k] = static_cast<UCHAR>(component(m0, choice + k));
            x->src[1].swizzle[k] = static_cast<UCHAR>(component(m1, choice + 3 * k + 1));
        }
        return x;
    }
    // Component n (modulo their count) of a non-empty mask.
    static ULONG component(ULONG mask, ULONG n)
    {
        ULONG comps[4], count = 0;
        for (ULONG c = 0; c < 4; ++c)
            if ((mask >> c) & 1)
                comps[count++] = c;
        return comps[n % count];
    }
    static constexpr ULONG kIn0 = SC_REG_INPUT_BASE, kIn1 = SC_REG_INPUT_BASE + 1;
};

// Two temporaries live across a block boundary, one in x, the other in y and
// z: they do not meet and share one register, and the allocation runs as
// before. A live-in value or a texture-class write holds every component.
TEST_F(VectorMasks, DisjointTemporariesShareOneRegister)
{
    const LONG b = straight();
    EuInstr *a = write(b, 2, 1, kIn0, 15, kIn1, 15);
    EuInstr *c = write(b, 3, 6, kIn1, 15, kIn0, 15);
    const LONG next = newBlock(0);
    edge(0, b, next);
    // Read apart (two sources of one instruction conflict), the inputs live throughout.
    write(next, SC_REG_OUTPUT_BASE, 15, 2, 1, kIn0, 15);
    write(next, SC_REG_OUTPUT_BASE, 15, SC_REG_OUTPUT_BASE, 15, 3, 6);
    write(next, SC_REG_OUTPUT_BASE, 15, SC_REG_OUTPUT_BASE, 15, kIn1, 15);
    finish(next);
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    const auto maskOf = [&](const EuInstr *in, ULONG reg) {
        const ScDef *d = scDefAt(ctx.get(), scFindDefByInstr(ctx.get(), reg, in));
        const ScWeb *w = d != nullptr ? scWebAt(ctx.get(), d->web) : nullptr;
        return w != nullptr ? w->compMask : -1;
    };
    EXPECT_EQ(maskOf(a, 2), 1);
    EXPECT_EQ(maskOf(c, 3), 6);
    EXPECT_EQ(maskOf(scDefEntry(), kIn0), 15);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(41), "");
    const LONG ia = after.indexOf(a->id), ic = after.indexOf(c->id);
    ASSERT_GE(ia, 0);
    ASSERT_GE(ic, 0);
    EXPECT_EQ(after.nodes[ia].dst.kind, EU_KIND_INDEXED);
    EXPECT_EQ(after.nodes[ia].dst.reg, after.nodes[ic].dst.reg);
}

TEST_F(VectorMasks, ATextureWriteHoldsEveryComponent)
{
    const LONG b = straight();
    EuInstr *fetch = write(b, 2, 1, kIn0, 15, kIn1, 15);
    fetch->opcode = 0x80131F10u; // a texture-class fetch
    finish(b);
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    const ScDef *d = scDefAt(ctx.get(), scFindDefByInstr(ctx.get(), 2, fetch));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(scWebAt(ctx.get(), d->web)->compMask, 15);
}

} // namespace
