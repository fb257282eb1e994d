// The creation and re-linking operations later passes and the register
// allocators use when they insert copies, spill code or new instructions:
// what each adds and moves, the tables' invariants afterwards (every use on
// one definition's list, web lists holding only their own definitions'
// uses, every definition in the web it names), and the cursors and lookups
// over the results.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/dataflow/reg_index.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace
{

// (reader name, slot) of a use list.
using Uses = std::multiset<std::pair<std::string, ULONG>>;

class Relink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        h.open(0xFFFE0300, 1, 32);
        // d1: r0 = v0 + v0; rd: o0 = r0 + r0 (one web, two uses by rd).
        LONG b = h.newBlock(0);
        h.edge(0, 0, b);
        block = b;
        d1 = name(h.add(0, b, kR0, kV0, kV0), "d1");
        copy = name(h.add(0, b, kR1, kR0, kR0), "copy");
        other = name(h.add(0, b, kR2, kV0, kV0), "other");
        rd = name(h.add(0, b, kO0, kR0, kR0), "rd");
        h.emit(0, b, EU_JUMP);
        h.edge(0, b, 1);
        h.seal(0);
        // The copy and the other instruction are inserted later: built
        // without them, the tables know only d1 and rd.
        copy->dst.kind = other->dst.kind = 19;
        copy->src[0].kind = copy->src[1].kind = other->src[0].kind = other->src[1].kind = EU_KIND_IMMEDIATE;
        ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
        copy->dst.kind = other->dst.kind = 0;
        def1 = scFindDefByInstr(c(), kR0, d1);
        ASSERT_GE(def1, 0);
        web1 = scDefAt(c(), def1)->web;
    }
    void TearDown() override { h.close(); }
    ScContext *c() { return h.ctx.get(); }
    EuInstr *name(EuInstr *in, const char *n)
    {
        names[in] = n;
        return in;
    }
    std::string nameOf(const EuInstr *in) { return names.count(in) ? names[in] : "?"; }
    Uses defUses(LONG def)
    {
        Uses out;
        ULONG steps = 0;
        for (LONG u = scDefAt(c(), def)->firstUse; u >= 0 && steps++ < 100; u = scUseAt(c(), u)->nextOfDef)
            out.insert({nameOf(scUseAt(c(), u)->instr), scUseAt(c(), u)->slot});
        return out;
    }
    Uses webUses(LONG web)
    {
        Uses out;
        ULONG steps = 0;
        for (LONG u = scWebAt(c(), web)->firstUse; u >= 0 && steps++ < 100; u = scUseAt(c(), u)->nextOfWeb)
            out.insert({nameOf(scUseAt(c(), u)->instr), scUseAt(c(), u)->slot});
        return out;
    }
    // The tables' invariants after any sequence of the operations.
    void checkInvariants()
    {
        ScDefUseSet *s = scCurrentSet(c());
        std::map<LONG, LONG> ownerOf; // use -> definition
        for (ULONG d = 0; d < s->defCount; ++d) {
            const ScDef *x = scDefAt(c(), static_cast<LONG>(d));
            ASSERT_NE(scWebAt(c(), x->web), nullptr) << "definition " << d << " has no web";
            LONG last = -1;
            ULONG steps = 0;
            for (LONG u = x->firstUse; u >= 0; last = u, u = scUseAt(c(), u)->nextOfDef) {
                ASSERT_LT(steps++, s->useCount) << "use list of " << d << " loops";
                ASSERT_EQ(ownerOf.count(u), 0u) << "use " << u << " on two definitions";
                ownerOf[u] = static_cast<LONG>(d);
            }
            EXPECT_EQ(x->lastUse, last) << "tail of definition " << d;
        }
        for (ULONG w = 0; w < s->webCount; ++w) {
            const ScWeb *web = scWebAt(c(), static_cast<LONG>(w));
            LONG count = 0, last = -1;
            for (LONG d = web->firstDef; d >= 0; last = d, d = scDefAt(c(), d)->nextOfWeb, ++count) {
                ASSERT_LE(count, static_cast<LONG>(s->defCount));
                EXPECT_EQ(scDefAt(c(), d)->web, static_cast<LONG>(w)) << "definition " << d;
            }
            EXPECT_EQ(count, web->defCount) << "web " << w;
            EXPECT_EQ(web->lastDef, last) << "web " << w;
            std::set<std::pair<const EuInstr *, ULONG>> seen;
            ULONG steps = 0;
            for (LONG u = web->firstUse; u >= 0; u = scUseAt(c(), u)->nextOfWeb) {
                ASSERT_LT(steps++, s->useCount);
                ASSERT_EQ(ownerOf.count(u), 1u) << "web " << w << " lists an unlinked use " << u;
                EXPECT_EQ(scDefAt(c(), ownerOf[u])->web, static_cast<LONG>(w)) << "use " << u;
                EXPECT_TRUE(seen.insert({scUseAt(c(), u)->instr, scUseAt(c(), u)->slot}).second)
                    << "web " << w << " lists a reader twice";
            }
        }
    }
    // Every use the web's cursor visits, in order.
    std::vector<std::pair<LONG, LONG>> cursor(LONG web)
    {
        std::vector<std::pair<LONG, LONG>> out;
        LONG u = -1, d = -1;
        while (scNextUseOfWeb(c(), &u, &d, web) && out.size() < 100)
            out.push_back({d, u});
        return out;
    }

    DfHarness h;
    std::map<const EuInstr *, std::string> names;
    LONG block = 0;
    EuInstr *d1 = nullptr, *copy = nullptr, *other = nullptr, *rd = nullptr;
    LONG def1 = -1, web1 = -1;
};

TEST_F(Relink, TheTablesBeforeAnyEdit)
{
    EXPECT_EQ(defUses(def1), (Uses{{"rd", 0}, {"rd", 1}}));
    EXPECT_EQ(webUses(web1), (Uses{{"rd", 0}, {"rd", 1}}));
    checkInvariants();
}

// An allocator's walk holds the index while it inserts code: the lookups
// answer from it while it matches the tables, and along the bucket chains
// once a new definition has made it stale.
TEST_F(Relink, LookupsWithAnIndexInPlaceSeeDefinitionsAddedSince)
{
    ScDfIndexScope index(c());
    ASSERT_EQ(index.result(), S_OK);
    ASSERT_NE(scDfIndex(c()), nullptr);
    EXPECT_EQ(scFindDefByInstr(c(), kR0, d1), def1);
    EXPECT_EQ(scLookupDef(c(), rd, kR0, 1), def1);
    EXPECT_EQ(scFindDefInBlock(c(), rd, kR0), def1);
    EXPECT_EQ(scFindDefByInstr(c(), kR1, copy), -1);
    const LONG web = scNewWebForInstr(c(), copy, rd);
    ASSERT_GE(web, 0);
    const LONG added = scWebAt(c(), web)->firstDef;
    EXPECT_EQ(scDfIndex(c()), nullptr);
    EXPECT_EQ(scFindDefByInstr(c(), kR1, copy), added);
    EXPECT_EQ(scLookupDef(c(), rd, kR1, 1), added);
    LONG cursor = -1;
    EXPECT_EQ(scNextDefOfReg(c(), &cursor, kR1), added);
    EXPECT_EQ(scNextDefOfReg(c(), &cursor, kR1), -1);
    EXPECT_EQ(scFindDefByInstr(c(), kR0, d1), def1);
}

TEST_F(Relink, ASpillWebReadsTheWebAndDefinesItsRegisterWithANodeOfItsOwn)
{
    ScAllocNodeList nodes{};
    const ULONG webs = scCurrentSet(c())->webCount;
    // The reload writes r1 but stands for r0: the new definition takes the
    // register of the spilled web's first definition.
    const LONG spill = scNewSpillWeb(c(), web1, copy, &nodes);
    ASSERT_GE(spill, 0);
    EXPECT_EQ(scCurrentSet(c())->webCount, webs + 1);
    const ScWeb *sw = scWebAt(c(), spill);
    ASSERT_EQ(sw->defCount, 1);
    const ScDef *sd = scDefAt(c(), sw->firstDef);
    EXPECT_EQ(sd->reg, kR0);
    EXPECT_EQ(sd->instr, copy);
    EXPECT_EQ(sd->comp, 0);
    EXPECT_EQ(sd->defFlags, 0u);
    EXPECT_EQ(sd->firstUse, -1);
    EXPECT_EQ(scFindDefByInstr(c(), kR0, copy), sw->firstDef);
    EXPECT_EQ(scFindDefByInstr(c(), kR1, copy), -1);
    // One use by the reload (slot 0, component 0) on the old web, listed once.
    EXPECT_EQ(defUses(def1), (Uses{{"rd", 0}, {"rd", 1}, {"copy", 0}}));
    EXPECT_EQ(webUses(web1), (Uses{{"rd", 0}, {"rd", 1}, {"copy", 0}}));
    LONG d = -1, u = -1;
    ASSERT_TRUE(scFindOperandDefBySlot(c(), copy, 0, kR0, &d, &u));
    EXPECT_EQ(d, def1);
    EXPECT_EQ(scUseAt(c(), u)->comp, 0);
    // The allocator's node for the new web.
    ASSERT_EQ(nodes.count, 1u);
    EXPECT_EQ(nodes.nodes[0].reg, kR0);
    EXPECT_EQ(nodes.nodes[0].web, spill);
    EXPECT_EQ(nodes.nodes[0].defFlags, sd->defFlags);
    checkInvariants();
    // Further spills append to the same list.
    const LONG again = scNewSpillWeb(c(), spill, other, &nodes);
    ASSERT_GE(again, 0);
    ASSERT_EQ(nodes.count, 2u);
    EXPECT_EQ(nodes.nodes[1].web, again);
    EXPECT_EQ(scDefAt(c(), scWebAt(c(), again)->firstDef)->reg, kR0);
    checkInvariants();
    scFreeTyped(&nodes.nodes, &h.options);
}

TEST_F(Relink, ASpillWebWithoutANodeListOrOfNoWeb)
{
    EXPECT_GE(scNewSpillWeb(c(), web1, copy, nullptr), 0);
    ScAllocNodeList nodes{};
    const ULONG webs = scCurrentSet(c())->webCount;
    EXPECT_EQ(scNewSpillWeb(c(), 99, other, &nodes), -1);
    EXPECT_EQ(scNewSpillWeb(c(), -1, other, &nodes), -1);
    EXPECT_EQ(scCurrentSet(c())->webCount, webs);
    EXPECT_EQ(nodes.count, 0u);
    checkInvariants();
}

// scRelinkUses over its flag combinations. The definition is d1's (or none),
// the moved user rd or other (which has no use of d1), the added user other.
struct RelinkCase {
    const char *name;
    bool create;
    bool addUse;
    bool noDef;
    bool movedHasNoUse;
    bool existingWeb; // the new web is made beforehand (scNewWebForInstr)
    Uses def1After;
    Uses newDefAfter; // empty when no new web is expected
    bool newWeb;
};

void PrintTo(const RelinkCase &t, std::ostream *os)
{
    *os << t.name;
}

class RelinkUses : public Relink, public ::testing::WithParamInterface<RelinkCase>
{
};

TEST_P(RelinkUses, MovesOrAddsTheUsesItIsAskedTo)
{
    const RelinkCase &t = GetParam();
    LONG nw = -1;
    if (t.existingWeb)
        nw = scNewWebForInstr(c(), copy, nullptr);
    const ULONG webs = scCurrentSet(c())->webCount;
    const LONG before = nw;
    scRelinkUses(c(), t.create, copy, t.movedHasNoUse ? other : rd, other, t.addUse, &nw,
                 t.noDef ? -1 : def1);
    EXPECT_EQ(defUses(def1), t.def1After);
    if (!t.newWeb) {
        EXPECT_EQ(nw, before);
        EXPECT_EQ(scCurrentSet(c())->webCount, webs);
    } else {
        ASSERT_GE(nw, 0);
        if (t.create) {
            EXPECT_EQ(scCurrentSet(c())->webCount, webs + 1);
            EXPECT_NE(nw, web1);
        }
        const LONG nd = scWebAt(c(), nw)->firstDef;
        EXPECT_EQ(scDefAt(c(), nd)->instr, copy);
        EXPECT_EQ(scDefAt(c(), nd)->reg, kR1);
        EXPECT_EQ(defUses(nd), t.newDefAfter);
        EXPECT_EQ(webUses(nw), t.newDefAfter);
    }
    // What d1 keeps, its web lists.
    EXPECT_EQ(webUses(web1), t.def1After);
    checkInvariants();
}

const Uses kBoth{{"rd", 0}, {"rd", 1}};
INSTANTIATE_TEST_SUITE_P(
    Flags, RelinkUses,
    ::testing::Values(
        // A copy between d1 and rd: rd's first use moves to the copy's web.
        RelinkCase{"CopyTakesTheMovedUser",
                   true,
                   false,
                   false,
                   false,
                   false,
                   {{"copy", 0}, {"rd", 1}},
                   {{"rd", 0}},
                   true},
        RelinkCase{"CopyTakesTheAddedUser",
                   true,
                   true,
                   false,
                   false,
                   false,
                   {{"copy", 0}, {"rd", 0}, {"rd", 1}},
                   {{"other", 0}},
                   true},
        RelinkCase{"AMovedUserWithoutAUseMovesNothing",
                   true,
                   false,
                   false,
                   true,
                   false,
                   {{"copy", 0}, {"rd", 0}, {"rd", 1}},
                   {},
                   true},
        RelinkCase{"NoDefinitionDoesNothing", true, false, true, false, false, kBoth, {}, false},
        RelinkCase{
            "AnExistingWebTakesTheAddedUser", false, true, false, false, true, kBoth, {{"other", 0}}, true},
        RelinkCase{"NoNewWebAddsNothing", false, true, false, false, false, kBoth, {}, false},
        RelinkCase{"NeitherFlagDoesNothing", false, false, false, false, true, kBoth, {}, true}),
    [](const ::testing::TestParamInfo<RelinkCase> &i) { return std::string(i.param.name); });

TEST_F(Relink, AMovedUseIsFoundUnderItsNewDefinition)
{
    // The copy was made from rd: its cached links are rd's.
    copy->src[0].defLink[0] = rd->src[0].defLink[0];
    copy->src[0].useLink[0] = rd->src[0].useLink[0];
    LONG nw = -1;
    scRelinkUses(c(), 1, copy, rd, nullptr, 0, &nw, def1);
    ASSERT_GE(nw, 0);
    const LONG nd = scWebAt(c(), nw)->firstDef;
    // rd's slot-0 read is the copy's now; its slot-1 read is still d1's.
    LONG d = -1, u = -1;
    ASSERT_TRUE(scFindOperandDef(c(), 0, rd, 0, kR0, &d, &u));
    EXPECT_EQ(d, nd);
    EXPECT_EQ(scUseAt(c(), u)->instr, rd);
    ASSERT_TRUE(scFindOperandDef(c(), 1, rd, 0, kR0, &d, &u));
    EXPECT_EQ(d, def1);
    // The copy's own read of d1 is found through its cache too.
    ASSERT_TRUE(scFindOperandDef(c(), 0, copy, 0, kR0, &d, &u));
    EXPECT_EQ(d, def1);
    EXPECT_EQ(scUseAt(c(), u)->instr, copy);
}

TEST_F(Relink, NewWebsForAnInstructionWithAUserOrAMovedUse)
{
    // A fresh web of the copy's destination, read by other.
    const LONG w = scNewWebForInstr(c(), copy, other);
    ASSERT_GE(w, 0);
    const LONG nd = scWebAt(c(), w)->firstDef;
    EXPECT_EQ(scDefAt(c(), nd)->reg, kR1);
    EXPECT_EQ(scDefAt(c(), nd)->defFlags, 0u);
    EXPECT_EQ(defUses(nd), (Uses{{"other", 0}}));
    EXPECT_EQ(webUses(w), (Uses{{"other", 0}}));
    checkInvariants();
    // rd's slot-1 use of d1 moves under a new web of other's destination.
    LONG d = -1, u = -1;
    ASSERT_TRUE(scFindOperandDefBySlot(c(), rd, 1, kR0, &d, &u));
    LONG moved = -1;
    const LONG w2 = scNewWebWithUse(c(), other, u, &moved);
    ASSERT_GE(w2, 0);
    EXPECT_EQ(scWebAt(c(), w2)->firstDef, moved);
    EXPECT_EQ(scDefAt(c(), moved)->reg, kR2);
    EXPECT_EQ(defUses(moved), (Uses{{"rd", 1}}));
    EXPECT_EQ(webUses(w2), (Uses{{"rd", 1}}));
    EXPECT_EQ(defUses(def1), (Uses{{"rd", 0}}));
    EXPECT_EQ(webUses(web1), (Uses{{"rd", 0}}));
    ASSERT_TRUE(scFindOperandDef(c(), 1, rd, 0, kR0, &d, &u));
    EXPECT_EQ(d, moved);
    checkInvariants();
    // No use to move: just the web.
    LONG alone = -1;
    const LONG w3 = scNewWebWithUse(c(), rd, -1, &alone);
    ASSERT_GE(w3, 0);
    EXPECT_EQ(defUses(alone), Uses{});
    checkInvariants();
}

TEST_F(Relink, AWebAfterAUseReadsEveryDefinitionOfTheWeb)
{
    // Two writes of r0 in the arms of a branch, read at the join: one web.
    h.close();
    h.open(0xFFFE0300, 1, 32);
    LONG top = h.newBlock(0);
    h.edge(0, 0, top);
    h.emit(0, top, EU_B);
    LONG a = h.newBlock(0), b = h.newBlock(0), join = h.newBlock(0);
    h.edge(0, top, a, 0);
    h.edge(0, top, b, 1);
    EuInstr *wa = name(h.add(0, a, kR0, kV0, kV0), "wa");
    EuInstr *wb = name(h.add(0, b, kR0, kV0, kV0), "wb");
    h.edge(0, a, join);
    h.edge(0, b, join);
    EuInstr *mv = name(h.add(0, join, kR1, kR0, kR0), "mv");
    name(h.add(0, join, kO0, kR0, kR1), "rdj");
    h.emit(0, join, EU_JUMP);
    h.edge(0, join, 1);
    h.seal(0);
    mv->dst.kind = 19;
    mv->src[0].kind = mv->src[1].kind = EU_KIND_IMMEDIATE;
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    mv->dst.kind = 0;
    mv->dst.writeMask = 3;
    const LONG da = scFindDefByInstr(c(), kR0, wa), db = scFindDefByInstr(c(), kR0, wb);
    const LONG web = scDefAt(c(), da)->web;
    ASSERT_EQ(scDefAt(c(), db)->web, web);
    const LONG nw = scNewWebAfterUse(c(), web, mv);
    ASSERT_GE(nw, 0);
    EXPECT_EQ(defUses(da), (Uses{{"rdj", 0}, {"mv", 0}}));
    EXPECT_EQ(defUses(db), (Uses{{"rdj", 0}, {"mv", 0}}));
    EXPECT_EQ(webUses(web), (Uses{{"rdj", 0}, {"mv", 0}}));
    const ScDef *nd = scDefAt(c(), scWebAt(c(), nw)->firstDef);
    EXPECT_EQ(nd->reg, kR1);
    EXPECT_EQ(nd->instr, mv);
    EXPECT_EQ(nd->writeMask, 3u);
    checkInvariants();
    // The cursor visits every use of every definition, definitions in web
    // order, each one's uses in list order.
    std::vector<std::pair<LONG, LONG>> expect;
    for (LONG d = scWebAt(c(), web)->firstDef; d >= 0; d = scDefAt(c(), d)->nextOfWeb)
        for (LONG u = scDefAt(c(), d)->firstUse; u >= 0; u = scUseAt(c(), u)->nextOfDef)
            expect.push_back({d, u});
    EXPECT_EQ(expect.size(), 4u);
    EXPECT_EQ(cursor(web), expect);
    EXPECT_TRUE(cursor(-1).empty());
    // Web-list edits: unlink by (instruction, slot), then by index.
    scUnlinkWebUse(c(), web, mv, 0);
    EXPECT_EQ(webUses(web), (Uses{{"rdj", 0}}));
    EXPECT_EQ(defUses(da).count({"mv", 0}), 1u); // the definitions keep theirs
    scUnlinkWebUse(c(), web, mv, 0);             // not listed: nothing
    EXPECT_EQ(webUses(web), (Uses{{"rdj", 0}}));
    const LONG listed = scWebAt(c(), web)->firstUse;
    scRemoveWebUseIdx(c(), web, listed);
    EXPECT_EQ(webUses(web), Uses{});
    EXPECT_EQ(scUseAt(c(), listed)->nextOfWeb, -1);
    scRemoveWebUseIdx(c(), web, listed); // not listed: nothing
    EXPECT_EQ(scWebAt(c(), web)->firstUse, -1);
}

TEST_F(Relink, GroupAndBlockLookups)
{
    // A vector write of r2.x, r2.y (run count 1) in a second block.
    h.close();
    h.open(0xFFFE0300, 1, 32);
    LONG first = h.newBlock(0);
    h.edge(0, 0, first);
    EuInstr *early = name(h.add(0, first, kR2, kV0, kV0), "early");
    LONG second = h.newBlock(0);
    h.edge(0, first, second);
    EuInstr *vec = name(h.add(0, second, kR2, kV0, kV0), "vec");
    vec->runCount = 1;
    EuInstr *rd2 = name(h.add(0, second, kO0, kR2 + 1, kR2), "rd2");
    h.emit(0, second, EU_JUMP);
    h.edge(0, second, 1);
    h.seal(0);
    ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    const LONG dx = scFindDefByInstr(c(), kR2, vec), dy = scFindDefByInstr(c(), kR2 + 1, vec);
    ASSERT_GE(dx, 0);
    ASSERT_GE(dy, 0);
    const ULONG id = scDefGroupId(scDefAt(c(), dx)->defFlags);
    ASSERT_TRUE(scDefAt(c(), dx)->defFlags & SC_DEF_GROUPED);
    // The first grouped definition with the id on each component's bucket.
    EXPECT_EQ(scFindGroupDef(c(), kR2 & 0xFF, id), dx);
    EXPECT_EQ(scFindGroupDef(c(), (kR2 + 1) & 0xFF, id), dy);
    EXPECT_EQ(scFindGroupDef(c(), kR2 & 0xFF, id + 7), -1);
    EXPECT_EQ(scFindGroupDef(c(), 256, id), -1);
    // The definition of r2 in the reader's block is vec's, not early's; the
    // input's live-on-entry definition lies in no block.
    EXPECT_EQ(scFindDefInBlock(c(), rd2, kR2), dx);
    EXPECT_EQ(scFindDefInBlock(c(), early, kR2), scFindDefByInstr(c(), kR2, early));
    EXPECT_EQ(scFindDefInBlock(c(), rd2, kV0), -1);
    EXPECT_EQ(scFindDefInBlock(c(), scDefEntry(), kR2), -1);
}

} // namespace
