// Predicate allocation: six colours, the special predicate on 7, webs that
// do not fit kept in temporaries and reloaded before each reader.
#include "compiler/regalloc/tests/ra_harness.h"

namespace
{

struct PredCase {
    const char *name;
    ULONG live;    // predicates live at once
    ULONG spills;  // webs spilled over all rounds (the reloads can push out one more)
    bool inCallee; // the program is a subroutine the main program calls
};

class PredicateAlloc : public ::testing::TestWithParam<PredCase>, public RaHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_P(PredicateAlloc, SpillsWhatDoesNotFitAndRunsAlike)
{
    const PredCase &c = GetParam();
    openVertex(64, c.inCallee ? 2 : 1);
    const ULONG f = c.inCallee ? 1 : 0;
    const LONG b = c.inCallee ? callee() : straight();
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
    if (c.inCallee)
        finishCallee(b);
    else
        finish(b);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    ASSERT_EQ(scAllocPredicateRegs(ctx.get()), S_OK);
    EXPECT_EQ(ctx->spillSlots, c.spills);
    EXPECT_EQ((ctx->work->workFlags & SC_WF_REBUILD_DEFUSE) != 0, c.spills != 0);
    EXPECT_LE(ctx->predicateCount, 6u);
    after = sctest::EuProgram::take(ctx.get());
    // The spill code keeps the program's meaning (both runs on virtual registers).
    sctest::EuInterpreter x(before), y(after);
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
        for (ULONG s = 0; s < 2; ++s) {
            const float v[4] = {0.5f * lane - 1, 0.25f * s, -0.5f, 1.5f - lane};
            x.setInputSlot(s, lane, v);
            y.setInputSlot(s, lane, v);
        }
    ASSERT_TRUE(x.run()) << x.error();
    ASSERT_TRUE(y.run()) << y.error();
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        float a[4], bb[4];
        x.outputSlot(0, lane, a);
        y.outputSlot(0, lane, bb);
        EXPECT_EQ(a[0], bb[0]) << lane;
    }
}

INSTANTIATE_TEST_SUITE_P(Live, PredicateAlloc,
                         ::testing::Values(PredCase{"six", 6, 0, false}, PredCase{"sevenSpill", 7, 2, false},
                                           PredCase{"sevenSpillInSubroutine", 7, 2, true}),
                         [](const ::testing::TestParamInfo<PredCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
