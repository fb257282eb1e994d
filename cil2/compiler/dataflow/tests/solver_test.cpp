// The solvers on hand-filled sets: calls as edges (conditional, recursive),
// the partial-redundancy and copy drivers, the local solve, and the solves
// that must refuse: no problem table, a size that does not fit, no fixed point.
#include "compiler/dataflow/tests/df_harness.h"

#include <gtest/gtest.h>

namespace
{

class Solver : public ::testing::Test
{
  protected:
    void TearDown() override { h.close(); }
    ScContext *c() { return h.ctx.get(); }
    // Main: 2 -> call block 3 -> 4 -> exit; function 1: 2 -> exit, or a
    // conditional self-call 2 -> 3 when recursive.
    void callProgram(LONG kind, bool recursive)
    {
        h.open(0xFFFE0300, 2, 16);
        LONG b2 = h.newBlock(0), b3 = h.newBlock(0), b4 = h.newBlock(0);
        h.edge(0, 0, b2);
        h.edge(0, b2, b3);
        h.add(0, b3, 0, 0, 0);
        h.call(0, b3, 1, kind);
        h.edge(0, b3, b4);
        h.edge(0, b4, 1);
        h.seal(0);
        LONG c2 = h.newBlock(1);
        h.edge(1, 0, c2);
        if (recursive) {
            h.call(1, c2, 1, SC_FLOW_CALL_COND);
            LONG c3 = h.newBlock(1);
            h.edge(1, c2, c3);
            h.edge(1, c3, 1);
        } else {
            h.edge(1, c2, 1);
        }
        h.seal(1);
        ASSERT_EQ(scDfOrderFunctions(c()), S_OK);
        for (ULONG i = 0; i < c()->work->functionOrderCount; ++i)
            ASSERT_EQ(scDfPrepareFunction(c(), static_cast<ULONG>(c()->work->functionOrder[i]), false, 1),
                      S_OK);
    }
    ScDfBlock *rec(ULONG f, LONG b) { return scDfRecordOf(&c()->work->functions[f], b); }
    DfHarness h;
};

struct CallCase {
    const char *name;
    LONG kind;
    ULONG after; // bits at the entry of the block after the call
};

class ForwardCall : public Solver, public ::testing::WithParamInterface<CallCase>
{
};

// The calling block makes bit 0; the callee kills it and makes bit 1.
TEST_P(ForwardCall, UnionFlowsThroughTheCalleeAndAroundAConditionalCall)
{
    callProgram(GetParam().kind, false);
    rec(0, 3)->a[0] = rec(0, 3)->b[0] = 0x1;
    rec(1, 2)->a[0] = 0x2;
    rec(1, 2)->b[0] = 0x3;
    const ULONG boundary = 0;
    ASSERT_EQ(
        scDfSolveForward(c(), 0, c()->work->functionOrder, c()->work->functionOrderCount, 32, &boundary),
        S_OK);
    EXPECT_EQ(c()->work->functions[1].df->entry[0], 0x1u);
    EXPECT_EQ(rec(0, 4)->c[0], GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Calls, ForwardCall,
                         ::testing::Values(CallCase{"Call", SC_FLOW_CALL, 0x2},
                                           CallCase{"CallNz", SC_FLOW_CALL_COND, 0x3}),
                         [](const ::testing::TestParamInfo<CallCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(Solver, ARecursiveCallReachesItsFixedPoint)
{
    callProgram(SC_FLOW_CALL, true);
    rec(0, 3)->a[0] = rec(0, 3)->b[0] = 0x1;
    rec(1, 2)->a[0] = rec(1, 2)->b[0] = 0x4; // made before the self-call
    const ULONG boundary = 0x8;
    ASSERT_EQ(
        scDfSolveForward(c(), 0, c()->work->functionOrder, c()->work->functionOrderCount, 32, &boundary),
        S_OK);
    // The callee's entry sees its caller and itself.
    EXPECT_EQ(c()->work->functions[1].df->entry[0], 0x1u | 0x4u | 0x8u);
    EXPECT_EQ(rec(0, 4)->c[0], 0x1u | 0x4u | 0x8u);
}

TEST_F(Solver, BackwardLivenessEntersTheCalleeBeforeTheCallingBlock)
{
    h.open(0xFFFE0300, 2, 16);
    LONG b2 = h.newBlock(0), b3 = h.newBlock(0);
    h.edge(0, 0, b2);
    h.edge(0, b2, b3);
    h.call(0, b3, 1, SC_FLOW_CALL);
    LONG b4 = h.newBlock(0);
    h.edge(0, b3, b4);
    h.edge(0, b4, 1);
    h.seal(0);
    LONG c2 = h.newBlock(1);
    h.edge(1, 0, c2);
    h.edge(1, c2, 1);
    h.seal(1);
    ASSERT_EQ(scDfOrderFunctions(c()), S_OK);
    for (ULONG f = 0; f < 2; ++f)
        ASSERT_EQ(scDfPrepareFunction(c(), f, true, 1), S_OK);
    rec(0, b3)->a[0] = rec(0, b3)->b[0] = 0x1; // read in the calling block
    rec(1, c2)->a[0] = rec(1, c2)->b[0] = 0x2; // read in the callee
    rec(0, b4)->a[0] = rec(0, b4)->b[0] = 0x4; // read after the return
    const ULONG boundary = 0x8;
    ASSERT_EQ(scDfSolveBackward(c(), 0, c()->work->functionOrder, 2, 32, &boundary), S_OK);
    EXPECT_EQ(rec(0, b2)->c[0], 0xFu);
    EXPECT_EQ(rec(1, c2)->c[0], 0xCu); // live at the callee's end: after the return
}

TEST_F(Solver, EverySolverRefusesWithoutAProblemTable)
{
    callProgram(SC_FLOW_CALL, false);
    c()->dfProblems = nullptr;
    const ULONG boundary = 0;
    EXPECT_EQ(scDfSolveForward(c(), 0, c()->work->functionOrder, 2, 32, &boundary), E_UNEXPECTED);
    EXPECT_EQ(scDfSolveBackward(c(), 0, c()->work->functionOrder, 2, 32, &boundary), E_UNEXPECTED);
    EXPECT_EQ(scDfSolveLocal(c(), 0, rec(0, 2), 1, 32, &boundary, 1), E_UNEXPECTED);
    for (LONG p : {2, 3, 5})
        EXPECT_EQ(scDfSolve(c(), p), E_UNEXPECTED) << p;
    for (LONG p : {1, 4})
        EXPECT_EQ(scDfSolveAlt(c(), p), E_UNEXPECTED) << p;
    // And a build, which would otherwise leave every read undefined.
    EXPECT_EQ(scBuildDefUse(c(), 0), E_UNEXPECTED);
}

TEST_F(Solver, ASolveWithoutFixedPointFails)
{
    callProgram(SC_FLOW_CALL, false);
    // A transfer that flips its neighbour's solution on a block that loops on itself.
    static const ScDfProblem flipping[SC_DF_PROBLEMS] = {
        {0,
         [](ULONG *d, const ScDfBlock *, const ScDfBlock *r, ULONG n) {
             for (ULONG i = 0; i < n; ++i)
                 d[i] |= ~r->c[i];
         },
         scDfMeetUnion, scDfInitZero}};
    h.edge(0, 4, 4, 1);
    c()->dfProblems = flipping;
    const ULONG boundary = 0;
    EXPECT_EQ(scDfSolveForward(c(), 0, c()->work->functionOrder, 2, 32, &boundary), E_FAIL);
}

TEST_F(Solver, ASetSizeBeyondTheArenaIsAShortageNotAWrappedSize)
{
    callProgram(SC_FLOW_CALL, false);
    EXPECT_EQ(scDfPrepareFunction(c(), 0, false, 0x20000000u), E_OUTOFMEMORY);
    EXPECT_EQ(scDfPrepareFunction(c(), 0, false, 1), S_OK);
}

TEST_F(Solver, TheDriversStoreTheirSolutionsAndSkipAnEmptyProblem)
{
    h.open(0xFFFE0300, 1, 16);
    LONG b2 = h.newBlock(0), b3 = h.newBlock(0), b4 = h.newBlock(0);
    h.edge(0, 0, b2);
    h.edge(0, b2, b3);
    h.edge(0, b3, b4);
    h.edge(0, b4, 1);
    h.seal(0);
    ULONG pre[5][9] = {}, copies[5][3] = {};
    for (ULONG b = 0; b < 5; ++b) {
        c()->work->functions[0].blocks[b].preSets = pre[b];
        c()->work->functions[0].blocks[b].copySets = copies[b];
    }
    // No items: nothing is touched.
    pre[b3][3] = copies[b3][2] = 0xDEAD;
    EXPECT_EQ(scDfSolve(c(), 2), S_OK);
    EXPECT_EQ(scDfSolve(c(), 5), S_OK);
    EXPECT_EQ(pre[b3][3], 0xDEADu);
    EXPECT_EQ(copies[b3][2], 0xDEADu);
    // Available copies: block 2 makes copy 0, block 3 kills it and makes copy 1.
    c()->work->copyCount = 2;
    copies[b2][0] = 0x1;
    copies[b3][0] = 0x2;
    copies[b3][1] = 0x1;
    ASSERT_EQ(scDfSolve(c(), 5), S_OK);
    EXPECT_EQ(copies[b3][2], 0x1u);
    EXPECT_EQ(copies[b4][2], 0x2u);
    // Anticipability (backward): expression 0 computed in block 4, block 3 transparent.
    c()->work->exprCount = 1;
    for (ULONG b = 0; b < 5; ++b)
        pre[b][0] = 0x1;
    pre[b4][1] = 0x1;
    pre[b2][0] = 0;
    ASSERT_EQ(scDfSolveAlt(c(), 1), S_OK);
    EXPECT_EQ(pre[b4][2], 0x1u);
    EXPECT_EQ(pre[b3][2], 0x1u);
    EXPECT_EQ(pre[b2][2], 0x0u);
    EXPECT_EQ(scDfSolve(c(), 1), E_UNEXPECTED); // a backward problem on the forward driver
}

TEST_F(Solver, TheLocalSolveStartsAtTheStopBlockAndStopsAtLoopEnds)
{
    h.open(0xFFFE0300, 1, 16);
    LONG b2 = h.newBlock(0), b3 = h.newBlock(0, SC_FLOW_ENDLOOP), b4 = h.newBlock(0), b5 = h.newBlock(0);
    h.edge(0, 0, b2);
    h.edge(0, b2, b3);
    h.edge(0, b3, b4);
    h.edge(0, b4, b5);
    h.edge(0, b5, 1);
    h.seal(0);
    ASSERT_EQ(scDfPrepareFunction(c(), 0, true, 1), S_OK);
    const ULONG boundary = 0x1;
    rec(0, b4)->a[0] = rec(0, b4)->b[0] = 0x2;
    // The loop end comes first: once it is settled, a change after it does not
    // send the solve back into it.
    ScDfBlock mine[3] = {*rec(0, b3), *rec(0, b4), *rec(0, b5)};
    ASSERT_EQ(scDfSolveLocal(c(), 0, mine, 3, 32, &boundary, b5), S_OK);
    EXPECT_EQ(mine[1].c[0], 0x1u); // leads to the stop block
    EXPECT_EQ(mine[0].c[0], 0x2u); // seen before block 4 settled
    // In the solver's own order every block is settled.
    ScFunctionDf *df = c()->work->functions[0].df;
    ASSERT_EQ(scDfSolveLocal(c(), 0, df->records, df->recordCount, 32, &boundary, b5), S_OK);
    EXPECT_EQ(rec(0, b3)->c[0], 0x3u);
    EXPECT_EQ(rec(0, b2)->c[0], 0x3u);
}

} // namespace
