// If-conversion's analyses on hand-built flow graphs: post-dominators,
// control dependence and the condition predicates that blocks of one
// dependence share and blocks of the opposite dependence take in pairs.
#include "compiler/middle/predicates/ifconv.h"
#include "compiler/middle/tests/middle_harness.h"

#include <vector>

namespace
{

class IfcAnalyses : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override
    {
        if (ctx)
            scFreeIntSetPool(ctx.get(), &pool);
        close();
    }
    // Blocks 2.. with the given successors (-1 none; 1 the exit); block 2
    // follows the entry.
    void graph(const std::vector<std::pair<LONG, LONG>> &succ)
    {
        open(RA_VERTEX_30, 1, 16, 4000000);
        for (size_t i = 0; i < succ.size(); ++i)
            newBlock(0, succ[i].second >= 0 ? SC_FLOW_IF_REG : SC_FLOW_NONE);
        edge(0, 0, 2);
        for (size_t i = 0; i < succ.size(); ++i) {
            const LONG b = static_cast<LONG>(i) + 2;
            scAddEdge(0, ctx.get(), b, succ[i].first, 0);
            if (succ[i].second >= 0)
                scAddEdge(0, ctx.get(), b, succ[i].second, 1);
        }
        seal(0);
        records.resize(ctx->work->functions[0].blockCapacity);
        scInitIfcBlocks(records.data(), static_cast<ULONG>(records.size()));
    }
    HRESULT analyse(ULONG *counter)
    {
        HRESULT hr = scPostDominators(ctx.get(), 0, &pool, records.data());
        if (hr == S_OK)
            hr = scControlDependence(ctx.get(), 0, &pool, records.data());
        if (hr == S_OK)
            hr = scAssignPredicates(ctx.get(), 0, &pool, records.data(), counter);
        return hr;
    }
    std::vector<LONG> values(const ScIntSet &s) const
    {
        std::vector<LONG> v;
        for (LONG n = s.head; n >= 0; n = pool.nodes[n].next)
            v.push_back(pool.nodes[n].value);
        return v;
    }
    LONG ipdom(LONG b) const
    {
        const std::vector<LONG> v = values(records[b].immediatePostDominator);
        return v.size() == 1 ? v[0] : -1;
    }
    LONG predicate(LONG b) const
    {
        return (ctx->work->functions[0].blocks[b].flags & SC_BLOCK_PREDICATED) ? records[b].conditionPredicate
                                                                               : -1;
    }

    ScIntSetPool pool{nullptr, 0, 0};
    std::vector<ScIfcBlock> records;
};

// IF (block 2) / ELSE: the arms depend on the two successors of block 2,
// and take the two numbers of one pair; the join runs on every path.
TEST_F(IfcAnalyses, AnIfAndItsElseTakeOnePair)
{
    graph({{3, 4}, {5, -1}, {5, -1}, {1, -1}});
    ULONG counter = 0;
    ASSERT_EQ(analyse(&counter), S_OK);
    EXPECT_EQ(ipdom(2), 5);
    EXPECT_EQ(ipdom(3), 5);
    EXPECT_EQ(ipdom(5), 1);
    EXPECT_EQ(values(records[3].controlDependence), std::vector<LONG>{2});
    EXPECT_EQ(values(records[4].controlDependence), std::vector<LONG>{-2});
    EXPECT_EQ(predicate(3), 0);
    EXPECT_EQ(predicate(4), 1);
    EXPECT_EQ(predicate(2), -1);
    EXPECT_EQ(predicate(5), -1);
    EXPECT_EQ(counter, 2u);
}

// Two IFs in sequence, the second nested in nothing: two pairs. A counter
// left odd by another function starts the first pair at the next even number.
TEST_F(IfcAnalyses, PairsStartAtEvenNumbers)
{
    graph({{3, 4}, {4, -1}, {5, 6}, {6, -1}, {1, -1}});
    ULONG counter = 3;
    ASSERT_EQ(analyse(&counter), S_OK);
    EXPECT_EQ(predicate(3), 4);
    EXPECT_EQ(predicate(4), -1);
    EXPECT_EQ(predicate(5), 6);
    EXPECT_EQ(counter, 8u);
}

// A nested IF: the inner arm depends on the inner branch alone and takes a
// pair of its own; the outer arm's block after the inner IF shares the
// outer arm's number.
TEST_F(IfcAnalyses, ANestedArmDependsOnBothBranches)
{
    graph({{3, 6}, {4, 5}, {5, -1}, {6, -1}, {1, -1}});
    ULONG counter = 0;
    ASSERT_EQ(analyse(&counter), S_OK);
    EXPECT_EQ(values(records[4].controlDependence), std::vector<LONG>{3});
    EXPECT_EQ(predicate(3), 0);
    EXPECT_EQ(predicate(5), 0);
    EXPECT_EQ(predicate(4), 2);
}

// A REP (block 3) whose body's IF (block 4) leads to a BREAK (block 5) or
// the loop's end (block 6): the header depends on staying in the loop, the
// break on the other branch, and the header takes a loop predicate, which
// the body's block without a predicate of its own inherits.
TEST_F(IfcAnalyses, ABreakGivesItsLoopAPredicate)
{
    graph({{3, -1}, {4, 7}, {5, 6}, {7, -1}, {3, -1}, {1, -1}});
    ScFunction &f = ctx->work->functions[0];
    f.blocks[3].kind = SC_FLOW_REP;
    f.blocks[5].kind = SC_FLOW_BREAK;
    f.blocks[6].kind = SC_FLOW_ENDREP;
    f.blocks[3].loopMembers = 4;
    f.blocks[4].loopNext = 5;
    f.blocks[5].loopNext = 6;
    ULONG counter = 0;
    ASSERT_EQ(analyse(&counter), S_OK);
    EXPECT_EQ(values(records[5].controlDependence), std::vector<LONG>{4});
    EXPECT_EQ(values(records[3].controlDependence), std::vector<LONG>{-4});
    EXPECT_EQ(predicate(3), 0);
    EXPECT_EQ(predicate(5), 1);
    EXPECT_EQ(predicate(6), 0);
    EXPECT_EQ(predicate(4), -1);
    ASSERT_TRUE(f.blocks[3].flags & SC_BLOCK_LOOP_PREDICATE);
    EXPECT_EQ(records[3].loopPredicate, 2);
    EXPECT_EQ(counter, 3u);
    scInheritLoopPredicates(ctx.get(), 0, records.data());
    EXPECT_EQ(predicate(4), 2);
    EXPECT_EQ(predicate(5), 1);
}

// Every allocation of the analyses fails once: E_OUTOFMEMORY, and the pool
// frees whatever it holds.
TEST_F(IfcAnalyses, FailedAllocationsAreReported)
{
    for (LONG n = 0;; ++n) {
        graph({{3, 4}, {5, -1}, {5, -1}, {1, -1}});
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations) + n;
        ULONG counter = 0;
        const HRESULT hr = analyse(&counter);
        TestHeap::get().failAt = -1;
        scFreeIntSetPool(ctx.get(), &pool);
        close();
        if (hr == S_OK)
            break;
        ASSERT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
        ASSERT_LT(n, 64);
    }
}

} // namespace
