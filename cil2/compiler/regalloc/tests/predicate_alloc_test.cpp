// Predicate allocation: six colours, the special predicate on 7, webs that
// do not fit kept in temporaries and reloaded before each reader.
#include "compiler/regalloc/tests/predicate_harness.h"

#include <algorithm>
#include <vector>

namespace
{

struct PredCase {
    const char *name;
    ULONG live;    // predicates live at once
    ULONG spills;  // webs spilled over all rounds (the reloads can push out one more)
    bool inCallee; // the program is a subroutine the main program calls
};

using PredicateAlloc = PredicateFixture<PredCase>;

TEST_P(PredicateAlloc, SpillsWhatDoesNotFitAndRunsAlike)
{
    const PredCase &c = GetParam();
    build(c.inCallee, [&](ULONG f, LONG b) {
        add(f, b, temp(0), in(0, 0), in(0, 1));
        for (ULONG p = 0; p < c.live; ++p) {
            EuInstr *cmp = emit(f, b, EU_FCMP);
            cmp->dst.kind = EU_KIND_PREDICATE;
            cmp->dst.reg = 0x5000 + p;
            cmp->src[0].kind = cmp->src[1].kind = EU_KIND_GENERAL;
            cmp->src[0].reg = temp(0);
            cmp->src[1].reg = in(1, p % 4);
            cmp->condCode = 1 + p % 6;
        }
        add(f, b, out(0, 0), temp(0), in(0, 2));
        for (ULONG p = 0; p < c.live; ++p) {
            EuInstr *x = add(f, b, out(0, 0), out(0, 0), in(0, 3));
            predicate(x, 0x5000 + p, p & 1);
            x->cond[2] = x->cond[0];
            x->cond[0] = EuCondSlot{};
        }
    });
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    ASSERT_EQ(scAllocPredicateRegs(ctx.get()), S_OK);
    EXPECT_EQ(ctx->spillSlots, c.spills);
    EXPECT_EQ((ctx->work->workFlags & SC_WF_REBUILD_DEFUSE) != 0, c.spills != 0);
    EXPECT_LE(ctx->predicateCount, 6u);
    after = sctest::EuProgram::take(ctx.get());
    // The spill code keeps the program's meaning (both runs on virtual registers).
    EXPECT_EQ(virtualRunsAgree(before, after,
                               [](ULONG lane, ULONG s, float v[4]) {
                                   const float w[4] = {0.5f * lane - 1, 0.25f * s, -0.5f, 1.5f - lane};
                                   std::copy(w, w + 4, v);
                               }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Live, PredicateAlloc,
                         ::testing::Values(PredCase{"six", 6, 0, false}, PredCase{"sevenSpill", 7, 2, false},
                                           PredCase{"sevenSpillInSubroutine", 7, 2, true}),
                         [](const ::testing::TestParamInfo<PredCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace

// ---- Both allocators on predicate programs ---------------------------------

namespace
{

using H = PredicateHarness;
using namespace predicate_programs;

// A program in one block: outputs from the inputs, then its predicate
// definitions and their readers (each overwrites an output component where
// its predicate holds); out(0, 1) and out(0, 2) for values read from
// predicates and writes under the special predicate.
struct PredProgram {
    const char *name;
    void (*body)(H &h, ULONG f, LONG b);
    HRESULT result;
    LONG spills;     // spilled webs over all rounds, -1 any
    LONG reloads;    // reload instructions (copies and unpacks), -1 any
    bool pack;       // pack mode
    bool inCallee;   // the body is a subroutine's
    ULONG maxSpills; // a refused program spills no more than this
    // The allocation checker judges the list (it does not model the rule that
    // a reader predicated like a predicated write sees only that write, so
    // pack code behind guarded definitions is judged by the interpreter).
    bool checker = true;
};

// Seven live, each then written again by a compare it guards, and read once
// more (whichever spills): the reader that writes it keeps its destination (the
// location), so the last reader sees the new value.
void readerRedefines(H &h, ULONG f, LONG b)
{
    reversed<7>(h, f, b);
    for (ULONG i = 0; i < 7; ++i) {
        EuInstr *c = h.define(f, b, H::kFirst + i, 3 + i);
        c->cond[2].flags = EU_COND_ACTIVE;
        c->cond[2].reg = H::kFirst + i;
        h.guardedAdd(f, b, H::kFirst + i, 7 + i);
    }
}

// Seven live, the spilled one read twice in a row: one reload serves both.
void sharedReload(H &h, ULONG f, LONG b)
{
    reversed<7>(h, f, b);
    h.guardedAdd(f, b, H::kFirst, 1);
}

// n predicates read as values by moves in reverse (the first last, when it
// alone is live). Compares write all ones or zero, so a spilled compare's
// move reads its location; with words, the even ones are written from an
// input word (true when nonzero), which their locations hold as it is: their
// moves must read a reload (all ones), and their packed bits must be set for
// any true word.
template <ULONG n, bool words> void readAsValues(H &h, ULONG f, LONG b)
{
    head(h, f, b);
    for (ULONG i = 0; i < n; ++i) {
        if (!words || i % 2 != 0) {
            h.define(f, b, H::kFirst + i, i);
            continue;
        }
        EuInstr *w = h.emit(f, b, EU_MOV); // not the spill move, which never spills
        w->dst.kind = EU_KIND_PREDICATE;
        w->dst.reg = H::kFirst + i;
        w->src[0].kind = EU_KIND_GENERAL;
        w->src[0].reg = h.in(0, i % 4);
    }
    for (ULONG i = n; i-- > 0;)
        h.readValue(f, b, h.out(1 + i / 4, i % 4), H::kFirst + i);
}

// Seventeen live, every other one written again under the one after it: the
// pack code behind a guarded definition runs under the same guard, which is
// itself spilled (later in node order) and reloaded in the same round.
void packGuarded(H &h, ULONG f, LONG b)
{
    head(h, f, b);
    for (ULONG i = 0; i < 17; ++i)
        h.define(f, b, H::kFirst + i, i);
    for (ULONG i = 1; i < 16; i += 2) {
        EuInstr *c = h.define(f, b, H::kFirst + i, i + 3);
        c->cond[2].flags = EU_COND_ACTIVE;
        c->cond[2].reg = H::kFirst + i + 1;
    }
    for (ULONG i = 0; i < 17; ++i)
        h.guardedAdd(f, b, H::kFirst + i, i);
}

// The special predicate written and read among seven live predicates: it is
// never spilled and keeps number 7.
void withSpecial(H &h, ULONG f, LONG b)
{
    head(h, f, b);
    h.define(f, b, SC_PRED_DEFAULT_SCALAR, 2);
    for (ULONG i = 0; i < 7; ++i)
        h.define(f, b, H::kFirst + i, i);
    for (ULONG i = 7; i-- > 0;) {
        h.guardedAdd(f, b, H::kFirst + i, i);
        EuInstr *x = h.add(f, b, h.out(0, 2), h.in(0, 1), h.in(0, i % 4));
        x->guard.flags = EU_COND_ACTIVE;
        x->guard.reg = SC_PRED_DEFAULT_SCALAR;
    }
}

// One instruction reads seven predicates (three conditions, the guard and
// three sources): their reloads are live together however often they are
// spilled, so the rounds run out.
void sevenAtOnce(H &h, ULONG f, LONG b)
{
    head(h, f, b);
    for (ULONG i = 0; i < 7; ++i)
        h.define(f, b, H::kFirst + i, i);
    EuInstr *x = h.emit(f, b, EU_SEL);
    x->dst.kind = EU_KIND_GENERAL;
    x->dst.reg = h.out(0, 1);
    x->dst.writeMask = 15;
    for (ULONG s = 0; s < 3; ++s) {
        x->src[s].kind = EU_KIND_PREDICATE;
        x->src[s].reg = H::kFirst + s;
        x->cond[s].flags = EU_COND_ACTIVE;
        x->cond[s].reg = H::kFirst + 3 + s;
    }
    x->guard.flags = EU_COND_ACTIVE;
    x->guard.reg = H::kFirst + 6;
}

// Seven live, each written only where an eighth holds and read there alone,
// by a select under that predicate: lanes where it fails never write a
// spilled one's location, so its reload runs under the reader's predicate
// too (unguarded it reads a register never written).
void guardedWritesAndReaders(H &h, ULONG f, LONG b)
{
    head(h, f, b);
    const ULONG g = H::kFirst + 7;
    h.define(f, b, g, 8);
    for (ULONG i = 0; i < 7; ++i) {
        EuInstr *c = h.define(f, b, H::kFirst + i, i);
        c->guard.flags = EU_COND_ACTIVE;
        c->guard.reg = g;
    }
    for (ULONG i = 7; i-- > 0;) {
        EuInstr *x = h.emit(f, b, EU_SEL);
        x->dst.kind = EU_KIND_GENERAL;
        x->dst.reg = h.out(1 + i / 4, i % 4);
        x->src[0].kind = x->src[1].kind = EU_KIND_GENERAL;
        x->src[0].reg = h.in(0, i % 4);
        x->src[1].reg = h.in(1, (i + 1) % 4);
        x->src[2].kind = EU_KIND_PREDICATE;
        x->src[2].reg = H::kFirst + i;
        x->guard.flags = EU_COND_ACTIVE;
        x->guard.reg = g;
    }
    h.guardedAdd(f, b, g, 9);
}

// The program already names the last reload number: a reload would reach
// the IL predicates.
void reloadSpaceFull(H &h, ULONG f, LONG b)
{
    reversed<7>(h, f, b);
    h.define(f, b, SC_PRED_RELOAD_END - 1, 0);
    h.guardedAdd(f, b, SC_PRED_RELOAD_END - 1, 0);
}

// The work record's temporaries are used up: a location would take a
// number past their space.
void tempSpaceFull(H &h, ULONG f, LONG b)
{
    h.ctx->work->euTempCursor =
        kScSecondCounterTemps.end + (SC_EU_TEMP_CURSOR_RESET - SC_REG_SECOND_COUNTER_BASE / 4) - 1;
    reversed<7>(h, f, b);
}

using PredicatePrograms = PredicateFixture<PredProgram>;

TEST_P(PredicatePrograms, AllocateCheckAndRunAlike)
{
    const PredProgram &c = GetParam();
    build(c.inCallee, [&](ULONG f, LONG b) { c.body(*this, f, b); });
    const HRESULT hr = allocateBoth();
    ASSERT_EQ(hr, c.result);
    if (hr != S_OK) {
        EXPECT_LE(ctx->spillSlots, c.maxSpills) << "the refusal comes after a bounded amount of work";
        return;
    }
    if (c.spills >= 0) {
        EXPECT_EQ(spills, static_cast<ULONG>(c.spills));
    }
    EXPECT_EQ(rebuild, spills != 0) << "spill temporaries reach the temporary allocator by a rebuild";
    EXPECT_LE(predicateCount, 6u);
    const ULONG copies = predicateWrites(EU_FMOV), unpacks = predicateWrites(SC_PRED_UNPACK);
    if (c.reloads >= 0) {
        EXPECT_EQ(copies + unpacks, static_cast<ULONG>(c.reloads));
    }
    if (c.pack) {
        EXPECT_EQ(copies, 0u) << "pack mode, once chosen, stays";
        EXPECT_GE(spilledOpcodes(SC_PRED_OR), spills) << "every spilled definition is packed";
        EXPECT_EQ(packUnderDefinitionPredicates(), "");
    } else {
        EXPECT_EQ(unpacks, 0u);
        EXPECT_EQ(spilledOpcodes(SC_PRED_OR), 0u);
    }
    ASSERT_EQ(tempResult, S_OK);
    if (c.checker) {
        EXPECT_EQ(fault, "");
    }
    EXPECT_EQ(numbers, "");
    EXPECT_TRUE(specialNumber == 0 || specialNumber == SC_PRED_SPECIAL_NUMBER) << specialNumber;
    for (ULONG seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(compare(seed), "") << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PredicatePrograms,
    ::testing::Values(
        PredProgram{"sixFit", inOrder<6>, S_OK, 0, 0, false, false, 0},
        PredProgram{"sevenSpillOneWhenReadLast", reversed<7>, S_OK, 1, 1, false, false, 0},
        PredProgram{"sevenInOrder", inOrder<7>, S_OK, -1, -1, false, false, 0},
        PredProgram{"sevenInSubroutine", reversed<7>, S_OK, 1, 1, false, true, 0},
        PredProgram{"twoReadersShareOneReload", sharedReload, S_OK, 1, 1, false, false, 0},
        PredProgram{"readerThatRedefinesKeepsItsDestination", readerRedefines, S_OK, -1, -1, false, false, 0},
        PredProgram{"moveOfACompareReloads", readAsValues<7, false>, S_OK, 1, 1, false, false, 0},
        PredProgram{"moveOfAWordPredicateReloads", readAsValues<7, true>, S_OK, 1, 1, false, false, 0},
        PredProgram{"specialStaysSeven", withSpecial, S_OK, 1, 1, false, false, 0},
        PredProgram{"elevenSpilledPack", inOrder<17>, S_OK, -1, -1, true, false, 0},
        PredProgram{"packInSubroutine", inOrder<17>, S_OK, -1, -1, true, true, 0},
        PredProgram{"packWordPredicates", readAsValues<17, true>, S_OK, -1, -1, true, false, 0},
        PredProgram{"packGuardedDefinitions", packGuarded, S_OK, -1, -1, true, false, 0, false},
        PredProgram{"guardedWritesReloadUnderTheReadersGuard", guardedWritesAndReaders, S_OK, -1, -1, false, false,
                    0},
        PredProgram{"sevenReadAtOnceRunsOutOfRounds", sevenAtOnce, E_NOTIMPL, -1, -1, false, false,
                    SC_PRED_SPILL_ROUNDS * 7},
        PredProgram{"reloadSpaceFull", reloadSpaceFull, E_NOTIMPL, -1, -1, false, false, 1},
        PredProgram{"temporarySpaceFull", tempSpaceFull, E_NOTIMPL, -1, -1, false, false, 1}),
    [](const ::testing::TestParamInfo<PredProgram> &i) { return std::string(i.param.name); });

} // namespace

// ---- Whole-register code ---------------------------------------------------
namespace
{

// A geometry shader's predicates are whole registers written under a mask:
// n predicates live (written on all four components or on x, y and z, so
// that all of them meet), read by guarded adds in reverse. The spill code keeps the meaning on
// virtual registers (reloads write the components the web's definitions
// write, pack code runs on the definition's mask). Each reader overwrites
// its own register, summed into output 0 at the end.
struct PredicateVectorCase {
    const char *name;
    ULONG live;
    bool pack;
};

// A geometry shader of one block: temporaries 1..n from the inputs, then
// predicates kFirst + i written on masks[i], read in reverse by guarded
// adds on the same mask (negated for odd i), each reader overwriting its
// temporary, all summed into output 0. The readers, by predicate.
std::vector<EuInstr *> wholeRegisterProgram(PredicateHarness &h, const std::vector<ULONG> &masks)
{
    h.open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1, 64, 4000000);
    const LONG b = h.straight();
    const ULONG in0 = SC_REG_INPUT_BASE, in1 = SC_REG_INPUT_BASE + 1, out0 = SC_REG_OUTPUT_BASE;
    const ULONG n = static_cast<ULONG>(masks.size());
    for (ULONG i = 0; i < n; ++i)
        h.add(0, b, 1 + i, in0, in1);
    for (ULONG i = 0; i < n; ++i) {
        EuInstr *p = h.emit(0, b, EU_FCMP);
        p->dst.kind = EU_KIND_PREDICATE;
        p->dst.reg = PredicateHarness::kFirst + i;
        p->dst.writeMask = masks[i];
        p->src[0].kind = p->src[1].kind = EU_KIND_GENERAL;
        p->src[0].reg = in0;
        p->src[1].reg = in1;
        for (ULONG k = 0; k < 4; ++k) {
            p->src[0].swizzle[k] = static_cast<UCHAR>((k + i) % 4);
            p->src[1].swizzle[k] = static_cast<UCHAR>(k);
        }
        p->condCode = static_cast<LONG>(1 + i % 6);
    }
    std::vector<EuInstr *> readers(n);
    for (ULONG i = n; i-- > 0;) {
        EuInstr *x = h.add(0, b, 1 + i, 1 + i, in1);
        x->dst.writeMask = masks[i];
        x->cond[2].flags = EU_COND_ACTIVE;
        x->cond[2].reg = PredicateHarness::kFirst + i;
        x->cond[2].negate = i & 1;
        readers[i] = x;
    }
    h.add(0, b, out0, 1, in0);
    for (ULONG i = 1; i < n; ++i)
        h.add(0, b, out0, out0, 1 + i);
    h.finish(b);
    return readers;
}

using WholeRegisterPredicates = PredicateFixture<PredicateVectorCase>;

TEST_P(WholeRegisterPredicates, SpillCodeKeepsTheMeaning)
{
    const PredicateVectorCase &c = GetParam();
    std::vector<ULONG> masks;
    for (ULONG i = 0; i < c.live; ++i)
        masks.push_back(i % 2 == 1 ? 15u : 7u);
    wholeRegisterProgram(*this, masks);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    ASSERT_EQ(scAllocPredicateRegs(ctx.get()), S_OK);
    EXPECT_GT(ctx->spillSlots, 0u);
    spilled = sctest::EuProgram::take(ctx.get());
    EXPECT_EQ(spilledOpcodes(SC_PRED_OR) != 0, c.pack);
    EXPECT_EQ(
        virtualRunsAgree(
            before, spilled,
            [](ULONG lane, ULONG s, float v[4]) {
                const float w[4] = {0.5f * lane - 1, 0.25f * s - 0.5f, 1.0f - 0.5f * s, 0.75f - 0.5f * lane};
                std::copy(w, w + 4, v);
            }),
        "");
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeRegisterPredicates,
                         ::testing::Values(PredicateVectorCase{"copy", 7, false}, PredicateVectorCase{"pack", 17, true}),
                         [](const ::testing::TestParamInfo<PredicateVectorCase> &i) {
                             return std::string(i.param.name);
                         });

// Predicates live together meet whatever components they are written on:
// each case's webs (one per mask, all live at once, each read by a guarded
// add) take distinct hardware numbers.
struct MaskCase {
    const char *name;
    std::vector<ULONG> masks;
};

using WholeRegisterMasks = PredicateFixture<MaskCase>;

TEST_P(WholeRegisterMasks, LivePredicatesTakeDistinctNumbers)
{
    const MaskCase &c = GetParam();
    const ULONG n = static_cast<ULONG>(c.masks.size());
    const std::vector<EuInstr *> readers = wholeRegisterProgram(*this, c.masks);
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    ASSERT_EQ(scAllocPredicateRegs(ctx.get()), S_OK);
    EXPECT_EQ(ctx->spillSlots, 0u);
    std::vector<ULONG> taken;
    for (ULONG i = 0; i < n; ++i) {
        ULONG colour = 0;
        ASSERT_TRUE(
            scOperandDefinitionColor(ctx.get(), EU_KIND_PREDICATE, kFirst + i, readers[i], 1, &colour))
            << "predicate " << i;
        for (ULONG j = 0; j < i; ++j)
            EXPECT_NE(taken[j], colour) << "predicates " << j << " and " << i;
        taken.push_back(colour);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, WholeRegisterMasks,
    ::testing::Values(MaskCase{"halves", {3u, 12u}}, MaskCase{"single", {1u, 2u, 4u, 8u}},
                      MaskCase{"xyzAndW", {7u, 8u}}, MaskCase{"overlapping", {3u, 6u, 12u}}),
    [](const ::testing::TestParamInfo<MaskCase> &i) { return std::string(i.param.name); });

} // namespace

// ---- Reloads at a subroutine's entry ---------------------------------------
namespace
{

// The main program writes seven predicates and calls a subroutine that
// reads them, starting with the one the rotation names: when the spilled
// one is read first, its reload goes in front of the subroutine's first
// instruction, and the call must reach the reload.
using SubroutineEntry = PredicateFixture<ULONG>;

TEST_P(SubroutineEntry, TheCallReachesTheReload)
{
    const ULONG first = GetParam();
    openVertex(64, 2);
    const LONG b = straight();
    head(*this, 0, b);
    for (ULONG i = 0; i < 7; ++i)
        define(0, b, kFirst + i, i);
    const LONG body = calleeFrom(b);
    for (ULONG k = 0; k < 7; ++k)
        guardedAdd(1, body, kFirst + (first + k) % 7, (first + k) % 7);
    finishCallee(body);
    ASSERT_EQ(allocateBoth(), S_OK);
    EXPECT_GT(spills, 0u);
    ASSERT_EQ(tempResult, S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(numbers, "");
    for (ULONG seed = 1; seed <= 2; ++seed)
        EXPECT_EQ(compare(seed), "") << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Rotations, SubroutineEntry, ::testing::Range<ULONG>(0, 7));

} // namespace
