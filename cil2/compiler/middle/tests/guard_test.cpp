// Guard merging: the encoder reads only the guard, so every instruction's
// conditions must reach it. Unit cases over slot sets run the list before
// the merge on its condition slots and after it on its guards alone; whole
// compiles check the encoded words and the allocated lists.
#include "compiler/core/tests/client_results.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/isel/tests/harness.h"
#include "compiler/middle/predicates/guards.h"
#include "compiler/regalloc/tests/predicate_harness.h"
#include "compiler/testing/pass_check.h"
#include "sim/shader_unit.h"

#include <map>
#include <string>
#include <vector>

namespace
{

// ---- Slot sets in one block ---------------------------------------------------

// Predicate registers of the three slot ranges.
ULONG slotReg(ULONG slot, ULONG n)
{
    static const ULONG base[3] = {0x100, 0x4010, 0x5000};
    return base[slot] + n;
}

struct Cond {
    ULONG slot, pred, negate;
};
// A guarded instruction (its conditions), or with redefine set a new
// definition of predicate pred of slot 0.
struct Step {
    std::vector<Cond> conds;
    bool redefine = false;
    ULONG pred = 0;
};

struct SlotCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<ULONG> logic; // the predicate logic the merge emits, in order
    ULONG lastNegate;         // the last guarded instruction's guard negate bit
};

void PrintTo(const SlotCase &c, std::ostream *os)
{
    *os << c.name;
}

class SlotSets : public PredicateFixture<SlotCase>
{
};

Step guarded(std::vector<Cond> c)
{
    return Step{std::move(c), false, 0};
}

void buildSteps(PredicateHarness &h, const std::vector<Step> &steps, std::vector<EuInstr *> *readers)
{
    h.build(false, [&](ULONG f, LONG b) {
        predicate_programs::head(h, f, b);
        for (ULONG s = 0; s < 3; ++s)
            for (ULONG n = 0; n < 3; ++n)
                h.define(f, b, slotReg(s, n), 3 * s + n);
        ULONG i = 0;
        for (const Step &st : steps) {
            if (st.redefine) {
                h.define(f, b, slotReg(0, st.pred), 11 + i++);
                continue;
            }
            EuInstr *x = h.guardedAdd(f, b, 0x5000, readers->size() % 20);
            x->cond[2] = EuCondSlot{};
            for (const Cond &c : st.conds)
                x->cond[c.slot] = EuCondSlot{slotReg(c.slot, c.pred), EU_COND_ACTIVE, c.negate};
            readers->push_back(x);
        }
    });
}

// Both lists on the same inputs: the first on its condition slots, the
// second on its guards alone.
std::string mergedRunsAlike(const sctest::EuProgram &before, const sctest::EuProgram &after, ULONG seed,
                            bool guardOnly = true)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    sctest::EuInterpreter a(before), b(after);
    b.setGuardOnly(guardOnly);
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
        for (ULONG s = 0; s < 2; ++s) {
            float v[4];
            for (float &x : v)
                x = value(rng);
            a.setInputSlot(s, lane, v);
            b.setInputSlot(s, lane, v);
        }
    if (!a.run())
        return "before: " + a.error();
    if (!b.run())
        return "after: " + b.error();
    for (ULONG slot = 0; slot < 6; ++slot)
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
            ULONG x[4] = {}, y[4] = {};
            a.outputSlotWords(slot, lane, x);
            b.outputSlotWords(slot, lane, y);
            for (ULONG k = 0; k < 4; ++k)
                if (x[k] != y[k])
                    return "output " + std::to_string(slot) + "." + std::to_string(k) + " lane " +
                           std::to_string(lane) + " differs";
        }
    return "";
}

std::vector<ULONG> logicOps(const ScContext *ctx)
{
    std::vector<ULONG> ops;
    for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
        if (in->dst.kind == EU_KIND_PREDICATE && in->dst.reg >= SC_GUARD_REG_FIRST &&
            in->dst.reg <= SC_GUARD_REG_LAST)
            ops.push_back(in->opcode);
    return ops;
}

TEST_P(SlotSets, GuardsComputeWhatTheSlotsDid)
{
    const SlotCase &c = GetParam();
    std::vector<EuInstr *> readers;
    buildSteps(*this, c.steps, &readers);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scMergeGuardPredicates(0, ctx.get()), S_OK);
    after = sctest::EuProgram::take(ctx.get());
    EXPECT_EQ(logicOps(ctx.get()), c.logic);
    ASSERT_FALSE(readers.empty());
    EXPECT_TRUE(readers.back()->guard.flags & EU_COND_ACTIVE);
    EXPECT_EQ(readers.back()->guard.negate, c.lastNegate);
    for (ULONG seed = 1; seed <= 4; ++seed)
        EXPECT_EQ(mergedRunsAlike(before, after, seed), "") << "seed " << seed;
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
}

constexpr ULONG A = SC_PLOGIC_AND, O = SC_PLOGIC_OR, X = SC_PLOGIC_XOR, N = SC_PLOGIC_NOR;

INSTANTIATE_TEST_SUITE_P(
    Merge, SlotSets,
    ::testing::Values(
        SlotCase{"OneSlot", {guarded({{1, 0, 1}})}, {}, 1},
        SlotCase{"TwoPlain", {guarded({{0, 0, 0}, {1, 0, 0}})}, {A}, 0},
        SlotCase{"TwoNegated", {guarded({{0, 0, 1}, {1, 0, 1}})}, {O}, 1},
        SlotCase{"FirstNegated", {guarded({{0, 0, 1}, {1, 0, 0}})}, {X, A}, 0},
        SlotCase{"SecondNegated", {guarded({{0, 1, 0}, {2, 0, 1}})}, {X, A}, 0},
        SlotCase{"ThreePlain", {guarded({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}})}, {A, A}, 0},
        SlotCase{"ThreeNegated", {guarded({{0, 0, 1}, {1, 1, 1}, {2, 2, 1}})}, {O, O}, 1},
        SlotCase{"ThirdNegated", {guarded({{0, 0, 0}, {1, 1, 0}, {2, 2, 1}})}, {A, N, A}, 0},
        SlotCase{"PairNegatedThirdPlain", {guarded({{0, 0, 1}, {1, 1, 1}, {2, 2, 0}})}, {O, N, A}, 0},
        SlotCase{"CacheHit",
                 {guarded({{0, 0, 0}, {1, 0, 1}}), guarded({{0, 2, 0}}), guarded({{0, 0, 0}, {1, 0, 1}})},
                 {X, A},
                 0},
        SlotCase{"NegateMissesTheCache",
                 {guarded({{0, 0, 0}, {1, 0, 0}}), guarded({{0, 0, 1}, {1, 0, 1}})},
                 {A, O},
                 1},
        SlotCase{"WriteDropsTheEntry",
                 {guarded({{0, 0, 0}, {1, 0, 0}}), Step{{}, true, 0}, guarded({{0, 0, 0}, {1, 0, 0}})},
                 {A, A},
                 0}),
    [](const ::testing::TestParamInfo<SlotCase> &i) { return std::string(i.param.name); });

class GuardRing : public PredicateFixture<int>
{
};

// Nine pairs in turn miss the eight-entry cache every time: each takes a
// register of the ring, and the 65th is the first again.
TEST_F(GuardRing, TheSixtyFifthCombinationTakesTheFirstRegisterAgain)
{
    std::vector<Step> steps;
    for (ULONG i = 0; i < 65; ++i)
        steps.push_back(guarded({{0, i % 3, 0}, {1, (i / 3) % 3, 0}}));
    std::vector<EuInstr *> readers;
    buildSteps(*this, steps, &readers);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scMergeGuardPredicates(0, ctx.get()), S_OK);
    after = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(readers.size(), 65u);
    EXPECT_EQ(readers[0]->guard.reg, SC_GUARD_REG_FIRST);
    EXPECT_EQ(readers[63]->guard.reg, SC_GUARD_REG_LAST);
    EXPECT_EQ(readers[64]->guard.reg, SC_GUARD_REG_FIRST);
    EXPECT_EQ(logicOps(ctx.get()).size(), 65u);
    EXPECT_EQ(mergedRunsAlike(before, after, 7), "");
}

// The reset gives the slots back the merged guard: merging again after a
// further condition keeps the result.
TEST_F(GuardRing, ResetAndMergeAgainKeepTheConditions)
{
    std::vector<EuInstr *> readers;
    buildSteps(*this, {guarded({{0, 0, 0}, {1, 1, 1}}), guarded({{0, 2, 1}})}, &readers);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scMergeGuardPredicates(0, ctx.get()), S_OK);
    scResetGuardSlots(ctx.get());
    for (EuInstr *r : readers)
        EXPECT_FALSE(r->guard.flags & EU_COND_ACTIVE);
    EXPECT_EQ(mergedRunsAlike(before, sctest::EuProgram::take(ctx.get()), 3, false), "");
    readers[1]->cond[2] = EuCondSlot{slotReg(2, 1), EU_COND_ACTIVE, 0};
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scMergeGuardPredicates(0, ctx.get()), S_OK);
    after = sctest::EuProgram::take(ctx.get());
    for (ULONG seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(mergedRunsAlike(before, after, seed), "") << seed;
}

// A combination the first merge shared between two instructions stays in
// use through the second merge: the conditions if-conversion adds in
// between take over 64 further combinations, and none of them may take the
// shared register before its second reader.
TEST_F(GuardRing, ASecondMergeKeepsARegisterStillRead)
{
    std::vector<Step> steps{guarded({{0, 0, 0}, {1, 0, 0}})};
    for (ULONG i = 0; i < 72; ++i)
        steps.push_back(guarded({{i % 9 < 6 ? 0u : 1u, i % 3, (i / 3) % 2}}));
    steps.push_back(guarded({{0, 0, 0}, {1, 0, 0}}));
    std::vector<EuInstr *> readers;
    buildSteps(*this, steps, &readers);
    // The last reader's sum is its own: no earlier writer of its output leaves the same value.
    readers.back()->src[1] = readers.back()->src[0];
    ASSERT_EQ(scMergeGuardPredicates(0, ctx.get()), S_OK);
    ASSERT_EQ(readers.back()->guard.reg, readers.front()->guard.reg);
    scResetGuardSlots(ctx.get());
    for (size_t i = 1; i + 1 < readers.size(); ++i)
        readers[i]->cond[2] = EuCondSlot{slotReg(2, i % 2), EU_COND_ACTIVE, static_cast<ULONG>(i % 4 < 2)};
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scMergeGuardPredicates(0, ctx.get()), S_OK);
    after = sctest::EuProgram::take(ctx.get());
    for (ULONG seed = 1; seed <= 4; ++seed)
        EXPECT_EQ(mergedRunsAlike(before, after, seed), "") << "seed " << seed;
}

// A combination needs a register of the ring while every one of the 64 is
// still read after it: the merge fails rather than overwrite a value that
// is to be read. With one of the 64 readers gone, it takes that register.
TEST_F(GuardRing, EveryRingRegisterStillReadFailsTheMerge)
{
    constexpr ULONG kRing = SC_GUARD_REG_LAST - SC_GUARD_REG_FIRST + 1;
    for (ULONG freed : {kRing, 37u}) {
        close();
        std::vector<Step> steps{guarded({{0, 0, 0}, {1, 1, 0}})};
        for (ULONG k = 0; k < kRing; ++k)
            steps.push_back(guarded({{0, 0, 0}}));
        std::vector<EuInstr *> readers;
        buildSteps(*this, steps, &readers);
        ASSERT_EQ(readers.size(), kRing + 1);
        for (ULONG k = 0; k < kRing; ++k)
            if (k != freed)
                readers[1 + k]->cond[0].reg = SC_GUARD_REG_FIRST + k;
        const HRESULT hr = scMergeGuardPredicates(0, ctx.get());
        if (freed == kRing) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_TRUE(logicOps(ctx.get()).empty());
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(readers[0]->guard.reg, SC_GUARD_REG_FIRST + freed);
            for (ULONG k = 0; k < kRing; ++k)
                EXPECT_EQ(readers[1 + k]->guard.reg, k != freed ? SC_GUARD_REG_FIRST + k : 0x100) << k;
        }
    }
}

// ---- Whole compiles ---------------------------------------------------------------

struct Seen {
    sctest::EuProgram selected, allocated;
    std::string numbers;
    ULONG special = 0;
    // Per predicated instruction: the hardware number of its condition's
    // predicate, its negate bit, the encoded word and the components it
    // covers (a merged run covers several).
    struct Word {
        ULONG number, negate;
        ULONGLONG code;
        ULONG opcode;
        ULONG components;
    };
    std::vector<Word> words;
};
Seen g_seen;

HRESULT mergeSeen(ULONG function, ScContext *ctx)
{
    if (function == 0 && g_seen.selected.nodes.empty())
        g_seen.selected = sctest::EuProgram::take(ctx);
    return g_scDefaultPasses.mergeGuardPredicates(function, ctx);
}

HRESULT allocationSeen(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
    if (hr == S_OK) {
        g_seen.allocated = sctest::EuProgram::take(ctx);
        g_seen.numbers = predicatesByNumber(ctx, &g_seen.allocated, &g_seen.special);
    }
    return hr;
}

HRESULT encodeSeen(ScOptions *options, ScContext *ctx)
{
    // The condition's hardware number, looked up before the encoder runs.
    sctest::EuProgram numbered = sctest::EuProgram::take(ctx);
    ULONG special = 0;
    const std::string numbers = predicatesByNumber(ctx, &numbered, &special);
    const HRESULT hr = g_scDefaultPasses.encodeEuInstr(options, ctx);
    if (hr != S_OK || !numbers.empty())
        return hr;
    size_t index = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next, ++index) {
            const EuInstr &n = numbered.nodes[index];
            ULONG active = 0;
            for (const EuCondSlot &c : n.cond)
                active += (c.flags & EU_COND_ACTIVE) != 0;
            for (const EuCondSlot &c : n.cond)
                if (active == 1 && (c.flags & EU_COND_ACTIVE))
                    g_seen.words.push_back({c.reg, c.negate, in->code, in->opcode, in->runCount + 1});
        }
    return hr;
}

class GuardCompile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_seen = Seen{};
    }
    void TearDown() override { g_seen = Seen{}; }
};

const std::vector<std::string> kPredicated = {"setp_gt p0, v0, v1", "(p0.x) add r0, r0, v0",
                                              "(!p0.y) mul r0, r0, v1", "mov o0, r0"};

// The program: every predicated word carries its predicate's
// hardware number and negate bit.
TEST_F(GuardCompile, PredicatedWordsCarryTheirGuards)
{
    D3D9Asm a("vs_3_0");
    a("mov r0, v1");
    for (const std::string &l : kPredicated)
        a(l);
    ScOptions options = testOptions();
    ScPassTable table = g_scDefaultPasses;
    table.encodeEuInstr = encodeSeen;
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    ULONG components = 0, negated = 0;
    for (const Seen::Word &w : g_seen.words) {
        const simhw::ShaderWord d = simhw::DecodeShaderWord(w.code, false);
        EXPECT_EQ(d.guardRegister, w.number) << simhw::DescribeShaderWord(d);
        EXPECT_EQ(d.guardNegate, w.negate) << simhw::DescribeShaderWord(d);
        components += w.components;
        negated += w.negate * w.components;
    }
    EXPECT_EQ(components, 8u);
    EXPECT_EQ(negated, 4u);
}

struct GeneratorCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
};

void PrintTo(const GeneratorCase &c, std::ostream *os)
{
    *os << c.name;
}

ScOptions generatorOptions()
{
    ScOptions options = testOptions();
    options.vsIntConstCount = options.psIntConstCount = 16;
    options.vsBoolConstCount = options.psBoolConstCount = 16;
    return options;
}

class GuardOnlyAfterAllocation : public ::testing::TestWithParam<GeneratorCase>
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_seen = Seen{};
    }
    void TearDown() override { g_seen = Seen{}; }
};

// The allocated list, run on its guards alone, computes what the selected
// list computed on its condition slots.
TEST_P(GuardOnlyAfterAllocation, RunsAsSelected)
{
    const std::vector<ULONG> tokens = assembleLines(GetParam().version, GetParam().lines);
    ScOptions options = generatorOptions();
    ScPassTable table = g_scDefaultPasses;
    table.mergeGuardPredicates = mergeSeen;
    table.allocTempRegs = allocationSeen;
    ASSERT_EQ(compileExactCopy(tokens, &options, table), S_OK);
    ASSERT_FALSE(g_seen.selected.nodes.empty());
    ASSERT_FALSE(g_seen.allocated.nodes.empty());
    EXPECT_EQ(g_seen.numbers, "");
    for (ULONG seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(raSameResults(g_seen.selected, g_seen.allocated, seed, nullptr, true), "")
            << "seed " << seed;
}

// The pass check after allocation, with and without the merge: the merged
// list runs on its guards alone, the other on its condition slots.
TEST_P(GuardOnlyAfterAllocation, PassCheckWithoutTheMerge)
{
    const std::vector<ULONG> tokens = assembleLines(GetParam().version, GetParam().lines);
    ScOptions options = generatorOptions();
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::mergeGuardPredicates};
    s.snapshotAfter = ScStep::allocTempRegs;
    s.allocated = true;
    const sctest::PassCheckResult r =
        sctest::passCheck(tokens, options, s, [&options](ScContext *ctx, ScShaderOutput *out) {
            releaseClientResults(ctx, out, &options);
        });
    EXPECT_EQ(r.fault, "");
    EXPECT_TRUE(r.on.program.guarded);
    EXPECT_FALSE(r.off.program.guarded);
}

INSTANTIATE_TEST_SUITE_P(
    Generators, GuardOnlyAfterAllocation,
    ::testing::Values(
        GeneratorCase{"Setp",
                      "vs_3_0",
                      {"setp_gt p0, v0, v1", "mov r0, v1", "(p0.x) add r0, r0, v0", "(!p0.y) mul r0, r0, v1",
                       "(p0.z) add r0.x, r0, v1", "(!p0.w) mov r0.y, v0", "mov o0, r0"}},
        GeneratorCase{"IfPredicate",
                      "vs_3_0",
                      {"setp_gt p0, v0, v1", "mov r0, v1", "if p0.x", "(!p0.y) add r0, r0, v0", "if !p0.z",
                       "(p0.w) mul r0, r0, v1", "endif", "endif", "mov o0, r0"}},
        GeneratorCase{"PredicatedBreak",
                      "vs_3_0",
                      {"defi i0, 4, 0, 1, 0", "mov r0, v1", "loop aL, i0", "add r0, r0, v0",
                       "setp_gt p0, r0, v1", "(p0.x) break", "endloop", "mov o0, r0"}},
        GeneratorCase{"Sm4Breakc",
                      "vs_4_0",
                      {"dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_output o0.xyzw", "mov r0, v1",
                       "mov r1.x, l(0)", "loop", "ige r1.y, r1.x, l(4)", "breakc_nz r1.y", "add r0, r0, v0",
                       "iadd r1.x, r1.x, l(1)", "endloop", "mov o0, r0"}},
        GeneratorCase{"Sm4Movc",
                      "vs_4_0",
                      {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "lt r0.x, v0.x, v0.y",
                       "movc r1, r0.xxxx, v0, v0.yxwz", "if_nz r0.x", "add r1, r1, v0", "endif",
                       "mov o0, r1"}}),
    [](const ::testing::TestParamInfo<GeneratorCase> &i) { return std::string(i.param.name); });

} // namespace
