// The predicate allocator in the whole compile: a D3D9 shader's predicate
// components and the guards of its nested predicated IFs are allocated (and,
// past six live, spilled) between the scheduler and the temporary allocator;
// the compile succeeds and the allocated lists, predicates by number, run as
// the scheduled ones did.
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/regalloc/tests/predicate_harness.h"

#include <string>
#include <vector>

namespace
{

// Carries results from the pass hooks, which receive only the context, to the test body. Both
// results start at E_FAIL, so a hook that never ran fails the test's asserts instead of passing by
// default.
struct Seen {
    sctest::EuProgram before, after;
    HRESULT predicates = E_FAIL, temporaries = E_FAIL;
    ULONG spills = 0, count = 0, special = 0;
    std::string numbers;
};
Seen g_seen;

HRESULT predicatesSeen(ScContext *ctx)
{
    // Taken before the allocator changes the list, as this is the reference the final program is
    // run against.
    g_seen.before = sctest::EuProgram::take(ctx);
    g_seen.predicates = g_scDefaultPasses.allocPredicateRegs(ctx);
    // Read here, before the temporary allocator can add slots of its own to the same counter.
    g_seen.spills = ctx->spillSlots;
    g_seen.count = ctx->predicateCount;
    return g_seen.predicates;
}

HRESULT temporariesSeen(ScContext *ctx)
{
    // Goes through the default table: the entry in the test's own table is this hook, so calling
    // that would recurse.
    g_seen.temporaries = g_scDefaultPasses.allocTempRegs(ctx);
    if (g_seen.temporaries == S_OK) {
        // Taken after both allocators, so the comparison covers their combined effect.
        g_seen.after = sctest::EuProgram::take(ctx);
        g_seen.numbers = predicatesByNumber(ctx, &g_seen.after, &g_seen.special);
    }
    return g_seen.temporaries;
}

struct PipelineCase {
    const char *name;
    std::vector<std::string> lines;
    bool spills;
};

class PredicatePipeline : public ::testing::TestWithParam<PipelineCase>
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        // The cases share this global; without the reset, one case could pass on the results of
        // the case before.
        g_seen = Seen{};
    }
    void TearDown() override { g_seen = Seen{}; }
};

TEST_P(PredicatePipeline, AllocatesAndRunsAlike)
{
    const PipelineCase &c = GetParam();
    ScOptions options = testOptions();
    // A copy, so the hooks replace the passes for this compile only.
    ScPassTable table = g_scDefaultPasses;
    table.allocPredicateRegs = predicatesSeen;
    table.allocTempRegs = temporariesSeen;
    D3D9Asm a("vs_3_0");
    for (const std::string &l : c.lines)
        a(l);
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    ASSERT_EQ(g_seen.predicates, S_OK);
    ASSERT_EQ(g_seen.temporaries, S_OK);
    // Only whether anything spilled is fixed, not how many slots; the number is printed on
    // failure.
    EXPECT_EQ(g_seen.spills != 0, c.spills) << g_seen.spills;
    EXPECT_GE(g_seen.count, 1u);
    EXPECT_LE(g_seen.count, 6u);
    EXPECT_EQ(g_seen.numbers, "");
    PredicateHarness run;
    run.before = g_seen.before;
    run.after = g_seen.after;
    for (ULONG seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(run.compare(seed), "") << "seed " << seed;
}

// fourComponents has at most four predicates live and fits in six. In nestedGuards the innermost
// block still reads all four components while four IF guards are open, up to eight in all, so it
// must spill.
INSTANTIATE_TEST_SUITE_P(
    Shaders, PredicatePipeline,
    ::testing::Values(
        PipelineCase{"fourComponents",
                     {"setp_gt p0, v0, v1", "mov r0, v1", "(p0.x) add r0, r0, v0", "(!p0.y) mul r0, r0, v0",
                      "(p0.z) add r0.x, r0, v1", "(p0.w) mov r0.y, v0", "mov o0, r0"},
                     false},
        PipelineCase{"nestedGuards",
                     {"setp_gt p0, v0, v1", "mov r0, v1", "if p0.x", "if !p0.y", "if p0.z", "if !p0.w",
                      "(p0.x) add r0, r0, v0", "(!p0.y) mul r0, r0, v0", "(p0.z) add r0.x, r0, v1",
                      "(p0.w) mov r0.y, v0", "endif", "(p0.x) add r0, r0, v1", "endif",
                      "(!p0.z) add r0, r0, v0", "endif", "(p0.w) add r0, r0, v1", "endif", "mov o0, r0"},
                     true}),
    [](const ::testing::TestParamInfo<PipelineCase> &i) { return std::string(i.param.name); });

} // namespace
