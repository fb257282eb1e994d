// The def-use build and the lookups on small hand-built programs: the cases
// that matter one by one (joins, predicated overrides, outputs, groups,
// undefined reads), the faults the build refuses, and the colour lookup the
// register mapping reads.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/dataflow/tests/df_reference.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/isel/isel.h"
#include "compiler/testing/eu_interpreter.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

class DefUse : public ::testing::Test
{
  protected:
    void SetUp() override { h.open(0xFFFE0300, 1, 32); }
    void TearDown() override { h.close(); }
    ScContext *c() { return h.ctx.get(); }
    // Main as one block, filled by body.
    LONG straight()
    {
        LONG b = h.newBlock(0);
        h.edge(0, 0, b);
        return b;
    }
    void finish(LONG last)
    {
        h.emit(0, last, EU_JUMP);
        h.edge(0, last, 1);
        h.seal(0);
    }
    std::set<dfref::DefKey> readers(const EuInstr *in, ULONG slot)
    {
        return dfref::systemReaching(c(), in, slot, 0);
    }
    LONG webOf(const EuInstr *in, ULONG reg) { return scLookupDefWeb(c(), 0, reg, in); }
    DfHarness h;
};

TEST_F(DefUse, WritesInBothArmsReachTheJoinAndShareOneWeb)
{
    LONG top = straight();
    h.emit(0, top, EU_B);
    LONG a = h.newBlock(0), b = h.newBlock(0), join = h.newBlock(0);
    h.edge(0, top, a, 0);
    h.edge(0, top, b, 1);
    EuInstr *wa = h.add(0, a, kR0, kV0, kV0);
    EuInstr *wb = h.add(0, b, kR0, kV0, kV0);
    h.edge(0, a, join);
    h.edge(0, b, join);
    EuInstr *rd = h.add(0, join, kO0, kR0, kR0);
    finish(join);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    EXPECT_EQ(readers(rd, 0), (std::set<dfref::DefKey>{{wa, kR0}, {wb, kR0}}));
    EXPECT_EQ(webOf(wa, kR0), webOf(wb, kR0));
    EXPECT_GE(webOf(wa, kR0), 0);
}

TEST_F(DefUse, PredicatedWriteHidesTheEarlierDefinitionFromReadersPredicatedAlike)
{
    LONG b = straight();
    EuInstr *d1 = h.add(0, b, kR0, kV0, kV0);
    EuInstr *d2 = h.add(0, b, kR0, kV0, kV0);
    h.predicate(d2, 0x10, 0);
    EuInstr *same = h.add(0, b, kR1, kR0, kV0);
    h.predicate(same, 0x10, 0);
    EuInstr *other = h.add(0, b, kR2, kR0, kV0);
    h.predicate(other, 0x10, 1);
    EuInstr *plain = h.add(0, b, kO0, kR0, kR0);
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    EXPECT_EQ(readers(same, 0), (std::set<dfref::DefKey>{{d2, kR0}}));
    EXPECT_EQ(readers(other, 0), (std::set<dfref::DefKey>{{d1, kR0}, {d2, kR0}}));
    EXPECT_EQ(readers(plain, 0), (std::set<dfref::DefKey>{{d1, kR0}, {d2, kR0}}));
}

// A read reached by a predicated write of its block and by a later write
// round a loop: its definitions are linked in index order, the earlier
// definition's use first and cached as the operand's link.
TEST_F(DefUse, AReadLinksItsDefinitionsInIndexOrderRoundALoop)
{
    LONG top = straight();
    LONG body = h.newBlock(0), latch = h.newBlock(0);
    h.edge(0, top, body);
    EuInstr *early = h.add(0, body, kR0, kV0, kV0);
    h.predicate(early, 0x10, 0);
    EuInstr *rd = h.add(0, body, kO0, kR0, kV0);
    h.edge(0, body, latch);
    EuInstr *late = h.add(0, latch, kR0, kV0, kV0);
    h.emit(0, latch, EU_B);
    h.edge(0, latch, body, 0);
    h.edge(0, latch, 1, 1);
    h.seal(0);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    EXPECT_EQ(readers(rd, 0), (std::set<dfref::DefKey>{{early, kR0}, {late, kR0}}));
    const LONG de = scFindDefByInstr(c(), kR0, early), dl = scFindDefByInstr(c(), kR0, late);
    ASSERT_LT(de, dl);
    LONG d = -1, u = -1;
    ASSERT_TRUE(scFindOperandDef(c(), 0, rd, 0, kR0, &d, &u));
    EXPECT_EQ(d, de);
    const LONG firstUse = u;
    ASSERT_TRUE(scNextDefWithUse(c(), kR0, rd, &d, &u));
    EXPECT_EQ(d, dl);
    EXPECT_LT(firstUse, u);
}

// A rebuild of class 0 after the program changed: the temporary
// allocator's way (per-function sets freed and the tables released first),
// and a rebuild on the old tables as they stand. Either way the cached
// operand links name the new tables' definitions, and the live sets are there.
class DefUseRebuild : public DefUse, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DefUseRebuild, TheOperandLinksNameTheNewDefinitions)
{
    LONG b = straight();
    EuInstr *gone = h.add(0, b, kR0, kV0, kV0);
    EuInstr *kept = h.add(0, b, kR1, kV0, kV0);
    EuInstr *rd = h.add(0, b, kO0, kR1, kR1);
    finish(b);
    ASSERT_EQ(scBuildDefUseAllClasses(c()), S_OK);
    // The first write no longer writes a register: the definitions after
    // it move down by one.
    gone->dst.kind = 19;
    if (GetParam()) {
        scFreePerFunctionSets(c());
        scReleaseDefUse(c());
    }
    ASSERT_EQ(scRebuildDefUseForAlloc(c()), S_OK);
    EXPECT_EQ(c()->work->currentClass, 0);
    EXPECT_EQ(scFindDefByInstr(c(), kR0, gone), -1);
    for (ULONG slot = 0; slot < 2; ++slot) {
        LONG d = -1, u = -1;
        ASSERT_TRUE(scFindOperandDef(c(), static_cast<LONG>(slot), rd, 0, kR1, &d, &u)) << "slot " << slot;
        EXPECT_EQ(scDefAt(c(), d)->instr, kept) << "slot " << slot;
        EXPECT_EQ(scDefAt(c(), d)->reg, kR1) << "slot " << slot;
        EXPECT_EQ(scUseAt(c(), u)->instr, rd) << "slot " << slot;
        EXPECT_EQ(scUseAt(c(), u)->slot, slot);
    }
    const ScDfBlock *rec = scDfRecordOf(&c()->work->functions[0], b);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(scSetHas(rec->c, static_cast<ULONG>(scFindDefByInstr(c(), kO0, rd))));
}

INSTANTIATE_TEST_SUITE_P(Release, DefUseRebuild, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("released") : std::string("asTheyStand");
                         });

// Each allocation of the allocator's rebuild failing in turn: the rebuild
// answers E_OUTOFMEMORY, frees the per-function sets and leaks nothing.
TEST(DefUseRebuildFaults, EveryAllocationOfTheRebuildFailsItCleanly)
{
    ULONG failures = 0;
    for (ULONG k = 0;; ++k) {
        DfHarness h;
        h.open(0xFFFE0300, 1, 32);
        ScContext *c = h.ctx.get();
        LONG b = h.newBlock(0);
        h.edge(0, 0, b);
        EuInstr *gone = h.add(0, b, kR0, kV0, kV0);
        h.add(0, b, kR1, kV0, kV0);
        h.add(0, b, kO0, kR1, kR0);
        h.emit(0, b, EU_JUMP);
        h.edge(0, b, 1);
        h.seal(0);
        ASSERT_EQ(scBuildDefUseAllClasses(c), S_OK);
        gone->dst.kind = 19;
        scFreePerFunctionSets(c);
        scReleaseDefUse(c);
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + k);
        const HRESULT hr = scRebuildDefUseForAlloc(c);
        const bool reached = TestHeap::get().allocations > static_cast<ULONG>(TestHeap::get().failAt);
        TestHeap::get().failAt = -1;
        if (!reached) {
            EXPECT_EQ(hr, S_OK);
            h.close();
            break;
        }
        ++failures;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << k;
        const ScFunctionDf *df = c->work->functions[0].df;
        EXPECT_EQ(df->sets, nullptr) << "allocation " << k;
        EXPECT_EQ(df->records, nullptr) << "allocation " << k;
        h.close();
    }
    EXPECT_GT(failures, 0u);
}

// The instructions that feed a texture address are marked by the build's
// live-set walk, a chained multiply-add's from the chain's start: found by a
// walk back that stops at its block's first instruction, so a chain head
// first in its block never marks the block before it.
struct TextureFeedCase {
    const char *name;
    bool headFirstInBlock;
};
void PrintTo(const TextureFeedCase &c, std::ostream *os)
{
    *os << c.name;
}
class DefUseTextureFeed : public DefUse, public ::testing::WithParamInterface<TextureFeedCase>
{
};

TEST_P(DefUseTextureFeed, TheChainOfADefinerFeedingATextureReadIsMarkedWithinItsBlock)
{
    constexpr ULONG kFeedsTexture = 0x40000000u;
    LONG before = straight();
    EuInstr *early = h.add(0, before, kR2, kV0, kV0);
    early->chainCount = 1;
    LONG b = h.newBlock(0);
    h.edge(0, before, b);
    EuInstr *start = nullptr;
    if (!GetParam().headFirstInBlock) {
        start = h.add(0, b, kR1, kV0, kV0);
        start->chainCount = 1;
    }
    EuInstr *head = h.add(0, b, kR0, kV0, kV0);
    head->flags |= EU_F_CHAIN_HEAD;
    EuInstr *rd = h.add(0, b, kO0, kR0, kV0);
    rd->flags |= kFeedsTexture;
    finish(b);
    ASSERT_EQ(scBuildDefUseAllClasses(c()), S_OK);
    EXPECT_TRUE(head->flags & kFeedsTexture);
    if (start != nullptr) {
        EXPECT_TRUE(start->flags & kFeedsTexture);
    }
    EXPECT_FALSE(early->flags & kFeedsTexture);
}

INSTANTIATE_TEST_SUITE_P(Chains, DefUseTextureFeed,
                         ::testing::Values(TextureFeedCase{"headFirstInItsBlock", true},
                                           TextureFeedCase{"headAfterItsChainsStart", false}),
                         [](const ::testing::TestParamInfo<TextureFeedCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(DefUse, OnlyTheLastWriteOfAnOutputIsReadAtTheEnd)
{
    LONG b = straight();
    EuInstr *first = h.add(0, b, kO0, kV0, kV0);
    EuInstr *second = h.add(0, b, kO0, kV0, kV0);
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    EXPECT_EQ(dfref::systemReaching(c(), scUseExit(), 0, 0), (std::set<dfref::DefKey>{{second, kO0}}));
    EXPECT_NE(webOf(first, kO0), webOf(second, kO0));
    EXPECT_EQ(scCurrentSet(c())->ioWebs, 3u); // both outputs and the input
}

TEST_F(DefUse, AVectorReadTiesTheComponentsOfTwoWritersIntoOneGroup)
{
    LONG b = straight();
    EuInstr *x = h.add(0, b, kR0, kV0, kV0);
    EuInstr *y = h.add(0, b, kR0 + 1, kV0, kV0);
    EuInstr *rd = h.add(0, b, kO0, kR0, kR0);
    rd->runCount = 1;
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    const ScDef *dx = scDefAt(c(), scFindDefByInstr(c(), kR0, x));
    const ScDef *dy = scDefAt(c(), scFindDefByInstr(c(), kR0 + 1, y));
    ASSERT_NE(dx, nullptr);
    ASSERT_NE(dy, nullptr);
    EXPECT_TRUE(dx->defFlags & SC_DEF_GROUPED);
    EXPECT_TRUE(dy->defFlags & SC_DEF_GROUPED);
    EXPECT_EQ(scDefGroupId(dx->defFlags), scDefGroupId(dy->defFlags));
    // The two read components, and the reader's own two written ones.
    EXPECT_EQ(scCurrentSet(c())->groupedWebs, 4u);
}

TEST_F(DefUse, AnInputReadWithoutDeclarationIsLiveOnEntry)
{
    LONG b = straight();
    EuInstr *rd = h.add(0, b, kO0, kV0 + 5, kV0 + 5);
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    EXPECT_EQ(readers(rd, 0), (std::set<dfref::DefKey>{{scDefEntry(), kV0 + 5}}));
}

// A read of the inputs addressed relatively (its address set by a SETA)
// with a temporary as its second source: the indexed operand reads every
// marked input, the SETA's source is read at the reader, and the other
// source is an ordinary read, linked to its definition or, undefined, made a
// read of 0.0.
TEST_F(DefUse, ARelativeInputReadLinksItsOtherSourceAsAnOrdinaryRead)
{
    c()->shaderFlags |= SC_SF_INPUTS_RELATIVE;
    c()->work->workFlags &= ~SC_WF_ALT_SCHEDULER; // the SETA's source is read at the reader
    for (ULONG p = 0; p < 2; ++p)
        c()->work->inputs[p].c[0].mark = 1;
    LONG b = straight();
    EuInstr *t = h.add(0, b, kR1, kV0, kV0);
    EuInstr *a = h.add(0, b, kR2, kV0, kV0);
    EuInstr *seta = h.emit(0, b, EU_SETA);
    seta->dst.kind = 5;
    seta->src[0].kind = EU_KIND_GENERAL;
    seta->src[0].reg = kR2;
    auto relative = [&](ULONG dst, ULONG other) {
        EuInstr *in = h.add(0, b, dst, 0, other);
        in->src[0].kind = EU_KIND_INDEXED;
        in->flags |= EU_F_INDEXED | EU_F_INDEXED_GENERAL;
        in->flags2 |= EU_F2_RELATIVE_IO;
        in->link = seta;
        return in;
    };
    EuInstr *rd = relative(kO0, kR1);
    EuInstr *undefined = relative(kO0 + 4, kR0);
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    std::set<dfref::DefKey> inputs;
    for (ULONG r = kV0; r < kV0 + 8; ++r)
        inputs.insert({scDefEntry(), r});
    EXPECT_EQ(readers(rd, 0), inputs);
    EXPECT_EQ(readers(rd, 1), (std::set<dfref::DefKey>{{t, kR1}}));
    EXPECT_EQ(dfref::systemReaching(c(), rd, SC_SLOT_OTHER, 0), (std::set<dfref::DefKey>{{a, kR2}}));
    EXPECT_EQ(rd->src[1].defLink[0], scFindDefByInstr(c(), kR1, t));
    LONG d = -1, u = -1;
    EXPECT_TRUE(scFindOperandDef(c(), 1, rd, 0, kR1, &d, &u));
    EXPECT_EQ(undefined->src[1].kind, EU_KIND_CONST);
    EXPECT_EQ(readers(undefined, 0), inputs);
    // Walking back over the reader: every web it reads becomes live.
    ScDefUseSet *s = scCurrentSet(c());
    for (ULONG i = 0; i < s->webCount; ++i)
        scWebAt(c(), static_cast<LONG>(i))->node = i;
    std::vector<ULONG> live(scSetWords(s->webCount) + 1, 0);
    scUpdateLiveSet(c(), 0, rd, live.data(), nullptr);
    for (ULONG r = kV0; r < kV0 + 8; ++r)
        EXPECT_TRUE(scSetHas(live.data(), static_cast<ULONG>(webOf(scDefEntry(), r)))) << std::hex << r;
    EXPECT_TRUE(scSetHas(live.data(), static_cast<ULONG>(webOf(t, kR1))));
    EXPECT_TRUE(scSetHas(live.data(), static_cast<ULONG>(webOf(a, kR2))));
}

// A read through an index into an array of temporaries reads the component
// its operand names on every element, whatever component it writes: the
// x components written before it reach it and are live at the read (other
// components may be linked too: the index reaches the whole array).
TEST_F(DefUse, AnIndexedArrayReadLinksTheComponentItReads)
{
    ScIndexedArray record{0x8u, 7, 1, 2, 0, 0, 0};
    c()->work->indexedRegs.data = &record;
    c()->work->indexedRegs.used = c()->work->indexedRegs.capacity = 1;
    const ULONG s0 = SC_REG_STREAM_BASE;
    LONG b = straight();
    EuInstr *x0 = h.add(0, b, s0, kV0, kV0 + 1);
    EuInstr *x1 = h.add(0, b, s0 + 4, kV0 + 1, kV0 + 2);
    h.add(0, b, s0 + 1, kV0 + 2, kV0 + 3);
    EuInstr *rd = h.add(0, b, kO0 + 1, 0, kV0);
    rd->src[0].kind = EU_KIND_INDEXED; // component x of the addressed element
    rd->flags |= EU_F_INDEXED | EU_F_INDEXED_GENERAL;
    rd->indexedArray = 7;
    h.add(0, b, kO0 + 2, s0 + 1, kV0);
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    const std::set<dfref::DefKey> read = readers(rd, 0);
    EXPECT_TRUE(read.count({x0, s0})) << dfref::describe(read);
    EXPECT_TRUE(read.count({x1, s0 + 4})) << dfref::describe(read);
    ScDefUseSet *set = scCurrentSet(c());
    for (ULONG i = 0; i < set->webCount; ++i)
        scWebAt(c(), static_cast<LONG>(i))->node = i;
    std::vector<ULONG> live(scSetWords(set->webCount) + 1, 0);
    scUpdateLiveSet(c(), 0, rd, live.data(), nullptr);
    EXPECT_TRUE(scSetHas(live.data(), static_cast<ULONG>(webOf(x0, s0))));
    EXPECT_TRUE(scSetHas(live.data(), static_cast<ULONG>(webOf(x1, s0 + 4))));
    c()->work->indexedRegs.data = nullptr;
    c()->work->indexedRegs.used = c()->work->indexedRegs.capacity = 0;
}

TEST_F(DefUse, AClassWithoutDefinitionsBuildsEmpty)
{
    LONG b = straight();
    h.add(0, b, kO0, kV0, kV0);
    finish(b);
    for (ULONG k = 2; k < 4; ++k) {
        ASSERT_EQ(scBuildDefUse(c(), k), S_OK);
        EXPECT_EQ(scDefUseOf(c(), k)->useCount, 0u);
        EXPECT_EQ(scDefUseOf(c(), k)->webCount, 0u);
    }
}

TEST_F(DefUse, UndefinedReadsShareOneZeroSlotAndTheProgramRunsAfterwards)
{
    LONG b = straight();
    EuInstr *r1 = h.add(0, b, kR0, kR1, kV0); // temporary 1 is never written
    EuInstr *r2 = h.add(0, b, kO0, kR2, kR0); // nor is temporary 2
    finish(b);
    {
        const sctest::EuProgram before = sctest::EuProgram::take(c());
        sctest::EuInterpreter run(before);
        const float in[4] = {1, 2, 3, 4};
        for (ULONG l = 0; l < 4; ++l)
            run.setInputSlot(0, l, in);
        EXPECT_FALSE(run.run());
    }
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    ASSERT_EQ(r1->src[0].kind, EU_KIND_CONST);
    ASSERT_EQ(r2->src[0].kind, EU_KIND_CONST);
    EXPECT_EQ(r1->src[0].reg, r2->src[0].reg);
    EXPECT_EQ(scGetConstSlotValue(r1->src[0].reg, c()->constTable), 0u);
    const sctest::EuProgram after = sctest::EuProgram::take(c());
    sctest::EuInterpreter run(after);
    const float in[4] = {1, 2, 3, 4};
    for (ULONG l = 0; l < 4; ++l)
        run.setInputSlot(0, l, in);
    ASSERT_TRUE(run.run()) << run.error();
    float out[4];
    ASSERT_TRUE(run.outputSlot(0, 0, out));
    EXPECT_EQ(out[0], 1.0f); // 0.0 + (0.0 + v0.x)
}

TEST_F(DefUse, AnUndefinedReadWithTheConstantTableFullBecomesAnImmediate)
{
    LONG b = straight();
    EuInstr *rd = h.add(0, b, kO0, kR1, kV0);
    finish(b);
    for (ULONG s = 0; s < 1024; ++s)
        scConstSlotReserve(s, c());
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    EXPECT_EQ(rd->src[0].kind, EU_KIND_IMMEDIATE);
    EXPECT_EQ(rd->src[0].reg, 0u);
}

// A routine given a class (the build, the live sets) leaves the class that
// was entered before it entered again, also inside another routine's class.
TEST_F(DefUse, ABuildGivenItsClassLeavesTheEnteredClassAsItWas)
{
    LONG b = straight();
    h.add(0, b, kR0, kV0, kV0);
    EuInstr *pw = h.emit(0, b, EU_FCMP);
    pw->dst.kind = 1;
    pw->dst.reg = 0x10;
    h.add(0, b, kO0, kR0, kR0);
    finish(b);
    const ScClassScope predicates(c(), 1);
    ASSERT_EQ(scBuildDefUse(c(), 1), S_OK);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    ASSERT_EQ(scBuildLiveSets(c(), 0), S_OK);
    EXPECT_EQ(scCurrentSet(c()), scDefUseOf(c(), 1));
    EXPECT_EQ(c()->work->functions[0].df, &c()->work->functions[0].dfRecords[1]);
    EXPECT_GE(scFindDefByInstr(c(), 0x10, pw), 0);
    {
        const ScClassScope inner(c(), 2);
        EXPECT_EQ(scCurrentSet(c()), scDefUseOf(c(), 2));
    }
    EXPECT_EQ(scCurrentSet(c()), scDefUseOf(c(), 1));
}

TEST_F(DefUse, LookupsOfTheEdgeCases)
{
    LONG b = straight();
    EuInstr *w = h.add(0, b, kR0, kV0, kV0);
    EuInstr *rd = h.add(0, b, kO0, kR0, kR0);
    EuInstr *pw = h.emit(0, b, EU_FCMP);
    pw->dst.kind = 1;
    pw->dst.reg = 0x10;
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 1), S_OK);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    LONG d = -1, u = -1;
    // One definition in its web: no further one.
    ASSERT_TRUE(scFindOperandDef(c(), 0, rd, 0, kR0, &d, &u));
    EXPECT_EQ(d, scFindDefByInstr(c(), kR0, w));
    EXPECT_FALSE(scNextDefWithUse(c(), kR0, rd, &d, &u));
    // A run count makes the lookup search, never trust the cache.
    rd->src[0].defLink[0] = 999;
    rd->src[0].defLink[0] = scFindDefByInstr(c(), kO0, rd);
    rd->runCount = 1;
    ASSERT_TRUE(scFindOperandDef(c(), 0, rd, 0, kR0, &d, &u));
    EXPECT_EQ(d, scFindDefByInstr(c(), kR0, w));
    rd->runCount = 0;
    // Component indices and patch references have no definition.
    for (LONG kind : {EU_KIND_INDEXED, EU_KIND_INDEXED_CONST, EU_KIND_PATCH}) {
        const LONG saved = rd->src[0].kind;
        rd->src[0].kind = kind;
        EXPECT_EQ(scGetSourceDef(c(), rd, 0), -1) << kind;
        rd->src[0].kind = saved;
    }
    EXPECT_EQ(scGetSourceDef(c(), rd, 0), scFindDefByInstr(c(), kR0, w));
    // The predicate lookup reads the predicates' tables and leaves the
    // general registers' ones current.
    EXPECT_GE(scLookupDefAlt(c(), 0x10, pw, 0), 0);
    EXPECT_EQ(scLookupDef(c(), pw, 0x10, 0), -1);
    EXPECT_EQ(scFindDefByInstr(c(), kR0, w), d);
    // Removing a use the web does not have changes nothing.
    const LONG web = webOf(w, kR0);
    LONG use = -1, def = -1;
    EXPECT_FALSE(scRemoveWebUse(c(), &use, web, &def, pw, 0));
    EXPECT_EQ(readers(rd, 0).size(), 1u);
    EXPECT_TRUE(scRemoveWebUse(c(), &use, web, &def, rd, 1));
    EXPECT_EQ(scUseAt(c(), use)->slot, 1);
}

TEST_F(DefUse, KillSetsContainTheirGenSets)
{
    LONG b = straight();
    h.add(0, b, kR0, kV0, kV0);
    h.add(0, b, kR0, kR0, kV0);
    h.add(0, b, kO0, kR0, kR0);
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    auto check = [&](const char *what) {
        const ScFunctionDf *df = c()->work->functions[0].df;
        const ULONG n = scSetWords(scCurrentSet(c())->defCount);
        for (ULONG r = 0; r < df->recordCount; ++r)
            for (ULONG i = 0; i < n; ++i)
                EXPECT_EQ(df->records[r].a[i] & ~df->records[r].b[i], 0u)
                    << what << " block " << df->records[r].block;
    };
    check("reaching");
    ASSERT_EQ(scBuildLiveSets(c(), 0), S_OK);
    check("live");
}

TEST_F(DefUse, PredicatesAreNeverLiveAtTheEndOutputsAlways)
{
    LONG b = straight();
    EuInstr *pw = h.emit(0, b, EU_FCMP);
    pw->dst.kind = 1;
    pw->dst.reg = 0x10;
    EuInstr *ow = h.add(0, b, kO0, kV0, kV0);
    finish(b);
    const ScDfBlock *last = nullptr;
    {
        const ScClassScope on(c(), 1);
        ASSERT_EQ(scBuildDefUse(c(), 1), S_OK);
        ASSERT_EQ(scBuildLiveSets(c(), 1), S_OK);
        last = scDfRecordOf(&c()->work->functions[0], b);
        ASSERT_NE(last, nullptr);
        EXPECT_FALSE(scSetHas(last->c, static_cast<ULONG>(scFindDefByInstr(c(), 0x10, pw))));
    }
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    ASSERT_EQ(scBuildLiveSets(c(), 0), S_OK);
    last = scDfRecordOf(&c()->work->functions[0], b);
    EXPECT_TRUE(scSetHas(last->c, static_cast<ULONG>(scFindDefByInstr(c(), kO0, ow))));
}

TEST_F(DefUse, APredecessorListThatOverflowsFailsTheBuildAndKeepsItsEntries)
{
    h.close();
    h.open(0xFFFE0300, 1, 160);
    LONG target = 0;
    LONG first = straight();
    std::vector<LONG> froms{first};
    for (int i = 0; i < 128; ++i)
        froms.push_back(h.newBlock(0));
    target = h.newBlock(0);
    for (LONG f : froms)
        h.edge(0, f, target);
    h.add(0, target, kO0, kV0, kV0);
    finish(target);
    EXPECT_EQ(c()->work->functions[0].blocks[target].pred[0], first);
    EXPECT_EQ(scBuildDefUse(c(), 0), E_NOTIMPL);
}

TEST_F(DefUse, GroupIdsAreCountedPerClassAndExhaustionFailsTheBuild)
{
    LONG b = straight();
    for (int i = 0; i < 3; ++i) {
        EuInstr *in = h.add(0, b, kR0, kV0, kV0);
        in->runCount = 1;
    }
    h.add(0, b, kO0, kR0, kR0);
    finish(b);
    c()->work->groupIds[0] = SC_GROUP_IDS - 2;
    EXPECT_EQ(scBuildDefUse(c(), 0), E_NOTIMPL);
    // Rebuilt from empty, the class numbers its groups from 0 again; another
    // class's builds leave its counter alone.
    c()->work->buildFault = S_OK;
    ASSERT_EQ(scResetDefUse(c()), S_OK);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    const ULONG after = c()->work->groupIds[0];
    EXPECT_EQ(after, 3u);
    ASSERT_EQ(scResetDefUseOf(c(), 1), S_OK);
    ASSERT_EQ(scBuildDefUse(c(), 1), S_OK);
    EXPECT_EQ(c()->work->groupIds[0], after);
}

TEST_F(DefUse, TheRegisterMappingReadsTheColourOfTheReachingOrOwnDefinition)
{
    LONG b = straight();
    EuInstr *w = h.add(0, b, kR1, kV0, kV0);
    EuInstr *rd = h.add(0, b, kO0, kR1, kR1);
    finish(b);
    ScHwOperand out{};
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    // No colour yet: register 0.
    scMapSourceOperand(c(), EU_KIND_GENERAL, kR1, rd, 1, &out);
    EXPECT_EQ(out.reg, 0u);
    scWebAt(c(), webOf(w, kR1))->color = 4 * 9 + 2;
    scWebAt(c(), webOf(rd, kO0))->color = 4 * 3;
    scMapSourceOperand(c(), EU_KIND_GENERAL, kR1, rd, 1, &out);
    EXPECT_EQ(out.reg, 4u * 9 + 2);
    EXPECT_EQ(out.component, 2u);
    scMapSourceOperand(c(), EU_KIND_GENERAL, kO0, rd, 0, &out);
    EXPECT_EQ(out.reg, 4u * 3);
    EXPECT_EQ(c()->work->currentClass, 0);
}

// The interference step over one block against the reference's live webs.
TEST_F(DefUse, TheBackwardStepKeepsAWebLiveAcrossItsLaterDefinition)
{
    LONG b = straight();
    EuInstr *d1 = h.add(0, b, kR0, kV0, kV0);
    EuInstr *d2 = h.add(0, b, kR0, kV0, kV0);
    h.predicate(d2, 0x10, 0); // d1 and d2 both reach the reader: one web
    EuInstr *rd = h.add(0, b, kO0, kR0, kV0);
    finish(b);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    ScDefUseSet *s = scCurrentSet(c());
    ASSERT_EQ(webOf(d1, kR0), webOf(d2, kR0));
    for (ULONG i = 0; i < s->webCount; ++i)
        scWebAt(c(), static_cast<LONG>(i))->node = i;
    std::vector<ULONG> live(scSetWords(s->webCount) + 1, 0);
    const ULONG w0 = static_cast<ULONG>(webOf(d1, kR0)), wo = static_cast<ULONG>(webOf(rd, kO0));
    scSetAdd(live.data(), wo);
    scUpdateLiveSet(c(), 0, rd, live.data(), nullptr);
    EXPECT_FALSE(scSetHas(live.data(), wo));
    EXPECT_TRUE(scSetHas(live.data(), w0));
    scUpdateLiveSet(c(), 0, d2, live.data(), nullptr);
    EXPECT_TRUE(scSetHas(live.data(), w0)) << "left at the later definition";
    scUpdateLiveSet(c(), 0, d1, live.data(), nullptr);
    EXPECT_FALSE(scSetHas(live.data(), w0));
}

// Geometry shaders: an undefined read takes the shared 0.0 slot as the
// register of four slots and its component, each selector naming it, and
// the selector pattern is one the operand slot's table holds.
TEST(DefUseGeometry, AnUndefinedReadTakesTheZeroSlotThroughALegalPattern)
{
    DfHarness h;
    h.open(0xFFFD0400, 1, 16);
    ScContext *c = h.ctx.get();
    ASSERT_NE(c->swizzlePatterns, nullptr);
    LONG b = h.newBlock(0);
    h.edge(0, 0, b);
    EuInstr *reads[2] = {};
    for (ULONG i = 0; i < 2; ++i) {
        EuInstr *rd = h.emit(0, b, EU_MOV);
        rd->dst.kind = 0;
        rd->dst.reg = SC_REG_OUTPUT_BASE + i;
        rd->dst.writeMask = i == 0 ? 15 : 3;
        rd->src[0].kind = 0;
        rd->src[0].reg = 3 + i; // temporaries 3 and 4 are never written
        for (ULONG j = 0; j < 4; ++j)
            rd->src[0].swizzle[j] = static_cast<UCHAR>(3 - j);
        reads[i] = rd;
    }
    h.emit(0, b, EU_JUMP);
    h.edge(0, b, 1);
    h.seal(0);
    ASSERT_EQ(scBuildDefUse(c, 0), S_OK);
    const LONG zero = scFindConstSlotByValue(c, 0);
    ASSERT_GE(zero, 0);
    const ScSwizzleSlotTable &t = c->swizzlePatterns->slot[0];
    for (EuInstr *rd : reads) {
        const EuSource &src = rd->src[0];
        ASSERT_EQ(src.kind, EU_KIND_CONST) << "instr " << rd->id;
        EXPECT_EQ(src.reg, static_cast<ULONG>(zero) / 4) << "instr " << rd->id;
        for (ULONG j = 0; j < 4; ++j) {
            if (rd->dst.writeMask & (1u << j)) {
                EXPECT_EQ(src.swizzle[j], static_cast<UCHAR>(zero & 3)) << "instr " << rd->id << " selector " << j;
            }
        }
        bool held = false;
        for (ULONG p = 0; p < t.count && !held; ++p) {
            held = t.useCount[p] != 0;
            for (ULONG j = 0; j < 4 && held; ++j)
                held = !(rd->dst.writeMask & (1u << j)) || t.patterns[p][j] == src.swizzle[j];
        }
        EXPECT_TRUE(held) << "instr " << rd->id;
    }
    h.close();
}

// With the operand slot's pattern table full, the zero slot's selectors
// need an instruction in front of the read: the build knows it, and the
// read is of its definition. Its register is a fresh one, also when the
// temporary counter has just handed one out that is still live.
// A geometry shader whose read of a register nothing writes (r3) sits
// behind a full pattern table of source slot 0 (the identity and fifteen
// patterns that select no single component): the read of 0.0 needs a
// selecting instruction in front. With taken, a temporary the counter handed
// out before is written ahead of the read and read after it.
struct FullPatternProgram {
    LONG block = -1;
    ULONG temp = 0;
    EuInstr *held = nullptr, *rd = nullptr, *later = nullptr;
};
FullPatternProgram fullPatternProgram(DfHarness &h, bool taken)
{
    FullPatternProgram p;
    h.open(0xFFFD0400, 1, 16);
    ScContext *c = h.ctx.get();
    EXPECT_NE(c->swizzlePatterns, nullptr);
    if (c->swizzlePatterns == nullptr)
        return p;
    ScSwizzleSlotTable &t = c->swizzlePatterns->slot[0];
    t.count = 16;
    for (ULONG q = 0; q < 16; ++q) {
        const UCHAR row[4] = {static_cast<UCHAR>(q == 0 ? 0 : (q - 1) / 4),
                              static_cast<UCHAR>(q == 0 ? 1 : (q - 1) % 4), static_cast<UCHAR>(q == 0 ? 2 : 1),
                              static_cast<UCHAR>(q == 0 ? 3 : 2)};
        for (ULONG j = 0; j < 4; ++j)
            t.patterns[q][j] = row[j];
        t.useCount[q] = 1;
    }
    p.block = h.newBlock(0);
    h.edge(0, 0, p.block);
    auto move = [&](ULONG dst, ULONG src) {
        EuInstr *in = h.emit(0, p.block, EU_MOV);
        in->dst.kind = 0;
        in->dst.reg = dst;
        in->dst.writeMask = 15;
        in->src[0].kind = 0;
        in->src[0].reg = src;
        for (ULONG j = 0; j < 4; ++j)
            in->src[0].swizzle[j] = static_cast<UCHAR>(j);
        return in;
    };
    // The counter's last temporary, as the passes before hand one out.
    p.temp = ++c->work->euTempCursor;
    p.held = taken ? move(p.temp, SC_REG_INPUT_BASE) : nullptr;
    p.rd = move(SC_REG_OUTPUT_BASE, 3);
    p.later = taken ? move(SC_REG_OUTPUT_BASE + 1, p.temp) : nullptr;
    h.emit(0, p.block, EU_JUMP);
    h.edge(0, p.block, 1);
    h.seal(0);
    return p;
}

TEST(DefUseGeometry, AnUndefinedReadBehindAFullPatternTableReadsTheSelectingInstruction)
{
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "a temporary handed out before" : "no temporary handed out");
        DfHarness h;
        const FullPatternProgram p = fullPatternProgram(h, taken);
        ScContext *c = h.ctx.get();
        EuInstr *rd = p.rd;
        ASSERT_EQ(scBuildDefUse(c, 0), S_OK);
        EuInstr *sel = rd->prev;
        ASSERT_NE(sel, nullptr);
        if (!taken) {
            EXPECT_EQ(c->work->functions[0].blocks[p.block].firstEu, sel);
        }
        EXPECT_EQ(sel->src[0].kind, EU_KIND_CONST);
        ASSERT_EQ(rd->src[0].kind, 0);
        ASSERT_EQ(rd->src[0].reg, sel->dst.reg);
        EXPECT_NE(sel->dst.reg, p.temp);
        const LONG def = scFindDefByInstr(c, sel->dst.reg, sel);
        ASSERT_GE(def, 0);
        EXPECT_GE(scDefAt(c, def)->web, 0);
        LONG d = -1, u = -1;
        ASSERT_TRUE(scFindOperandDef(c, 0, rd, 0, sel->dst.reg, &d, &u));
        EXPECT_EQ(d, def);
        if (taken) {
            ASSERT_TRUE(scFindOperandDef(c, 0, p.later, 0, p.temp, &d, &u));
            EXPECT_EQ(d, scFindDefByInstr(c, p.temp, p.held));
        }
        h.close();
    }
}

// The same read with every allocation of the build failing in turn, the
// selecting instruction's among them (the arena and the instruction pool are
// full, so it needs a new block of the arena): the build fails with
// E_OUTOFMEMORY, frees its per-function sets and leaves the reader in its
// block, read by the selecting instruction only once that is in place.
TEST(DefUseGeometry, EveryAllocationBehindAFullPatternTableFailsTheBuildCleanly)
{
    ULONG failures = 0;
    for (ULONG k = 0;; ++k) {
        DfHarness h;
        const FullPatternProgram p = fullPatternProgram(h, false);
        ScContext *c = h.ctx.get();
        TestHeap &heap = TestHeap::get();
        // Neither the arena nor the instruction pool has room left.
        for (ULONG size : {65536u, 4096u, 256u, 16u}) {
            void *room = nullptr;
            do
                heap.failAt = static_cast<LONG>(heap.allocations);
            while (scArenaAlloc(c->arena, size, &room) == 0);
        }
        ULONG index = 0;
        do
            heap.failAt = static_cast<LONG>(heap.allocations);
        while (scPoolAlloc(&c->euPool, c, &index) != nullptr);
        const ULONG instructions = scPoolUsed(&c->euPool);
        heap.failAt = static_cast<LONG>(heap.allocations + k);
        const HRESULT hr = scBuildDefUseAllClasses(c);
        const bool reached = heap.allocations > static_cast<ULONG>(heap.failAt);
        heap.failAt = -1;
        const ScBlock &blk = c->work->functions[0].blocks[p.block];
        if (!reached) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(scPoolUsed(&c->euPool), instructions + 1) << "the selecting instruction";
            EXPECT_EQ(blk.firstEu, p.rd->prev);
            h.close();
            break;
        }
        ++failures;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << k;
        EXPECT_EQ(c->work->functions[0].df->sets, nullptr) << "allocation " << k;
        EXPECT_EQ(c->work->functions[0].df->records, nullptr) << "allocation " << k;
        if (scPoolUsed(&c->euPool) == instructions) {
            EXPECT_EQ(blk.firstEu, p.rd) << "allocation " << k;
        } else {
            EXPECT_EQ(blk.firstEu, p.rd->prev) << "allocation " << k;
            EXPECT_EQ(p.rd->src[0].reg, p.rd->prev->dst.reg) << "allocation " << k;
        }
        h.close();
    }
    EXPECT_GT(failures, 0u);
}

TEST(DefUseGeometry, TheBackwardStepNarrowsWritesToTheComponentsReadLater)
{
    DfHarness h;
    h.open(0xFFFD0400, 1, 16);
    ScContext *c = h.ctx.get();
    LONG b = h.newBlock(0);
    h.edge(0, 0, b);
    EuInstr *w = h.emit(0, b, EU_MOV);
    w->dst.kind = 0;
    w->dst.reg = 3;
    w->dst.writeMask = 15;
    w->src[0].kind = 0;
    w->src[0].reg = SC_REG_INPUT_BASE;
    for (ULONG i = 0; i < 4; ++i)
        w->src[0].swizzle[i] = static_cast<UCHAR>(i);
    EuInstr *rd = h.emit(0, b, EU_MOV);
    rd->dst.kind = 0;
    rd->dst.reg = SC_REG_OUTPUT_BASE;
    rd->dst.writeMask = 3;
    rd->src[0].kind = 0;
    rd->src[0].reg = 3;
    rd->src[0].swizzle[0] = 1;
    rd->src[0].swizzle[1] = 2;
    h.emit(0, b, EU_JUMP);
    h.edge(0, b, 1);
    h.seal(0);
    ASSERT_EQ(scBuildDefUse(c, 0), S_OK);
    ScDefUseSet *s = scCurrentSet(c);
    for (ULONG i = 0; i < s->webCount; ++i)
        scWebAt(c, static_cast<LONG>(i))->node = i;
    std::vector<ULONG> live(scSetWords(s->webCount) + 1, 0);
    std::vector<UCHAR> comps(s->webCount + 1, 0);
    const ULONG wo = static_cast<ULONG>(scLookupDefWeb(c, 0, SC_REG_OUTPUT_BASE, rd));
    scSetAdd(live.data(), wo);
    comps[wo] = 3;
    scUpdateLiveSet(c, 0, rd, live.data(), comps.data());
    const ULONG wt = static_cast<ULONG>(scLookupDefWeb(c, 0, 3, w));
    EXPECT_TRUE(scSetHas(live.data(), wt));
    // The reader's selectors y and z: the write keeps those two components.
    comps[wt] = 0x6;
    scUpdateLiveSet(c, 0, w, live.data(), comps.data());
    EXPECT_EQ(w->dst.writeMask, 0x6u);
    EXPECT_FALSE(scSetHas(live.data(), wt));
    h.close();
}

// A vector definition of r3.xy at the end of one block; the next block writes
// parts of r3 and then reads r3.y. The definition stays live out of its block
// while a component the read takes survives the later writes.
struct PartialWriteCase {
    const char *name;
    // Write masks of r3 in the reading block, in order (0: a read of r3.y;
    // 0x100 on: the write is predicated).
    std::vector<ULONG> laterMasks;
    bool liveOut;                  // the r3.xy definition is live at its block's end
    bool readPredicated = false;   // the last read is predicated like the writes
};

class DefUseGeometryLiveness : public ::testing::TestWithParam<PartialWriteCase>
{
};

TEST_P(DefUseGeometryLiveness, APartialWriteKeepsTheComponentsItLeaves)
{
    DfHarness h;
    h.open(0xFFFD0400, 1, 16);
    ScContext *c = h.ctx.get();
    auto move = [&](LONG b, ULONG dst, ULONG mask, ULONG src, ULONG sel) {
        EuInstr *in = h.emit(0, b, EU_MOV);
        in->dst.kind = 0;
        in->dst.reg = dst;
        in->dst.writeMask = mask;
        in->src[0].kind = 0;
        in->src[0].reg = src;
        for (UCHAR &s : in->src[0].swizzle)
            s = static_cast<UCHAR>(sel);
        return in;
    };
    LONG b0 = h.newBlock(0), b1 = h.newBlock(0);
    h.edge(0, 0, b0);
    h.edge(0, b0, b1);
    EuInstr *d = move(b0, 3, 3, SC_REG_INPUT_BASE, 0);
    for (ULONG m : GetParam().laterMasks)
        if (m == 0)
            move(b1, SC_REG_OUTPUT_BASE + 1, 1, 3, 1);
        else if (EuInstr *w = move(b1, 3, m & 15, SC_REG_INPUT_BASE, 1); m & 0x100)
            h.predicate(w, 0x10, 0);
    EuInstr *rd = move(b1, SC_REG_OUTPUT_BASE, 1, 3, 1);
    if (GetParam().readPredicated)
        h.predicate(rd, 0x10, 0);
    h.emit(0, b1, EU_JUMP);
    h.edge(0, b1, 1);
    h.seal(0);
    ASSERT_EQ(scBuildDefUse(c, 0), S_OK);
    ASSERT_EQ(scBuildLiveSets(c, 0), S_OK);
    const ScDfBlock *rec = scDfRecordOf(&c->work->functions[0], b0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(scSetHas(rec->c, static_cast<ULONG>(scFindDefByInstr(c, 3, d))), GetParam().liveOut);
    h.close();
}

INSTANTIATE_TEST_SUITE_P(Writes, DefUseGeometryLiveness,
                         ::testing::Values(PartialWriteCase{"xLeavesY", {1}, true},
                                           PartialWriteCase{"zwLeavesXY", {12}, true},
                                           PartialWriteCase{"xyCoversIt", {3}, false},
                                           PartialWriteCase{"xThenYCoverIt", {1, 2}, false},
                                           PartialWriteCase{"yThenXCoverIt", {2, 1}, false},
                                           PartialWriteCase{"xThenAReadThenY", {1, 0, 2}, true},
                                           PartialWriteCase{"aPredicatedXyMayNotHappen", {0x103}, true},
                                           PartialWriteCase{"xThenAPredicatedY", {1, 0x102}, true},
                                           PartialWriteCase{"aPredicatedXLeavesYToAReaderPredicatedAlike",
                                                            {0x101},
                                                            true,
                                                            true}),
                         [](const ::testing::TestParamInfo<PartialWriteCase> &i) {
                             return std::string(i.param.name);
                         });

// The compile's own build: a failed allocation anywhere in it fails the
// compile with E_OUTOFMEMORY and leaves nothing behind.
ULONG g_buildFirst = 0, g_buildEnd = 0;
HRESULT g_buildResult = S_OK;

TEST(DefUseCompile, EveryAllocationOfTheBuildFailsTheCompileCleanly)
{
    TestHeap::get().reset();
    ScOptions options = testOptions();
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_2_0")("mov r0, c0")("add r1, r0, c1")("mov oPos, r1")("mov oD0, r0").end();
    ScPassTable table = frontEndPasses();
    table.buildDefUseAllClasses = [](ScContext *ctx) {
        g_buildFirst = TestHeap::get().allocations;
        g_buildResult = g_scDefaultPasses.buildDefUseAllClasses(ctx);
        g_buildEnd = TestHeap::get().allocations;
        return g_buildResult;
    };
    ASSERT_EQ(compileExactCopy(tokens, &options, table), S_OK);
    const ULONG first = g_buildFirst, end = g_buildEnd;
    ASSERT_GT(end, first);
    for (ULONG k = first; k < end; ++k) {
        TestHeap::get().reset();
        options = testOptions();
        TestHeap::get().failAt = static_cast<LONG>(k);
        EXPECT_EQ(compileExactCopy(tokens, &options, table), E_OUTOFMEMORY) << "allocation " << k;
        EXPECT_EQ(g_buildResult, E_OUTOFMEMORY) << "allocation " << k;
    }
    TestHeap::get().reset();
}

// Many writes of one register, each under a predicate of its own, straight
// and round a loop: a reader predicated like the last write sees only it, one
// predicated like the first every write but the one before them all, a plain
// reader every write; the override records stay within bounds, and those
// kept for a value redefined since no longer hide it.
TEST_F(DefUse, WritesUnderPredicatesOfTheirOwnHideTheEarlierOnesOnlyFromTheirReaders)
{
    for (const bool loop : {false, true})
        for (const ULONG n : {7u, 17u, 40u}) {
            SCOPED_TRACE(testing::Message() << (loop ? "loop " : "straight ") << n);
            TearDown();
            SetUp();
            LONG top = straight(), body = top;
            EuInstr *init = h.add(0, top, kR0, kV0, kV0);
            if (loop) {
                body = h.newBlock(0);
                h.edge(0, top, body);
            }
            std::set<dfref::DefKey> all{{init, kR0}};
            EuInstr *last = nullptr;
            for (ULONG k = 0; k < n; ++k) {
                last = h.add(0, body, kR0, kV0, kV0);
                h.predicate(last, 0x10 + k, 0);
                all.insert({last, kR0});
            }
            EuInstr *alike = h.add(0, body, kR1, kR0, kV0);
            h.predicate(alike, 0x10 + n - 1, 0);
            EuInstr *first = h.add(0, body, kR2, kR0, kV0);
            h.predicate(first, 0x10, 0);
            EuInstr *plain = h.add(0, body, kO0, kR0, kR1);
            if (loop) {
                LONG latch = h.newBlock(0);
                h.edge(0, body, latch);
                h.emit(0, latch, EU_B);
                h.edge(0, latch, body, 0);
                h.edge(0, latch, 1, 1);
                h.seal(0);
            } else {
                finish(body);
            }
            ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
            EXPECT_EQ(readers(alike, 0), (std::set<dfref::DefKey>{{last, kR0}}));
            EXPECT_EQ(readers(plain, 0), all);
            all.erase({init, kR0});
            EXPECT_EQ(readers(first, 0), all);
        }
}

} // namespace
