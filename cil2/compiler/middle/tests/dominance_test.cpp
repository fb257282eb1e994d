// The core's dominance analysis on hand-built flow graphs, against
// dominance read off reachability: d dominates b when b cannot be reached
// from the entry without passing d; p post-dominates b when the exit cannot
// be reached from b without passing p. The frontier and the tree follow
// from those sets by their definitions. The list of analyses releases what
// a step that changes the flow invalidates.
#include "compiler/core/dominance.h"
#include "compiler/middle/tests/middle_harness.h"

#include <random>
#include <set>
#include <vector>

namespace
{

class CoreDominance : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override
    {
        if (ctx)
            for (ULONG a = 0; a < static_cast<ULONG>(ScAnalysis::count); ++a)
                scReleaseAnalysis(ctx.get(), static_cast<ScAnalysis>(a));
        close();
    }
    // Blocks 2.. with the given successors (-1 none; 1 the exit); the entry
    // falls through to block 2.
    void graph(const std::vector<std::pair<LONG, LONG>> &succ)
    {
        open(RA_VERTEX_30, 1, 16, 4000000);
        for (size_t i = 0; i < succ.size(); ++i)
            newBlock(0, succ[i].second >= 0 ? SC_FLOW_IF_REG : SC_FLOW_NONE);
        edge(0, 0, 2);
        for (size_t i = 0; i < succ.size(); ++i) {
            const LONG b = static_cast<LONG>(i) + 2;
            if (succ[i].first >= 0)
                scAddEdge(0, ctx.get(), b, succ[i].first, 0);
            if (succ[i].second >= 0)
                scAddEdge(0, ctx.get(), b, succ[i].second, 1);
        }
        seal(0);
        n = static_cast<LONG>(succ.size()) + 2;
        edges.assign(n, {});
        edges[0].push_back(2);
        for (size_t i = 0; i < succ.size(); ++i)
            for (LONG t : {succ[i].first, succ[i].second})
                if (t >= 0)
                    edges[i + 2].push_back(t);
    }
    // Blocks reached from `from` along the edges without entering `avoid`.
    std::vector<bool> reach(LONG from, LONG avoid) const
    {
        std::vector<bool> seen(n, false);
        if (from == avoid)
            return seen;
        std::vector<LONG> work{from};
        seen[from] = true;
        while (!work.empty()) {
            const LONG b = work.back();
            work.pop_back();
            for (LONG t : edges[b])
                if (t != avoid && !seen[t]) {
                    seen[t] = true;
                    work.push_back(t);
                }
        }
        return seen;
    }
    // d strictly (post-)dominates b.
    bool dominates(LONG d, LONG b, bool post) const
    {
        if (d == b)
            return false;
        if (post) {
            // Only blocks the entry reaches count, as the analysis walks them.
            const std::vector<bool> fromEntry = reach(0, -1);
            if (!fromEntry[b] || !fromEntry[d] || !reach(b, -1)[1])
                return false;
            return !reach(b, d)[1];
        }
        return reach(0, -1)[b] && !reach(0, d)[b];
    }
    // The immediate one: the strict dominator every other one dominates.
    LONG immediate(LONG b, bool post) const
    {
        for (LONG d = 0; d < n; ++d) {
            if (!dominates(d, b, post))
                continue;
            bool closest = true;
            for (LONG e = 0; e < n && closest; ++e)
                closest = !(dominates(e, b, post) && e != d && !dominates(e, d, post));
            if (closest)
                return d;
        }
        return -1;
    }
    std::set<LONG> frontierOf(LONG x) const
    {
        std::set<LONG> df;
        const std::vector<bool> reached = reach(0, -1);
        for (LONG p = 0; p < n; ++p)
            for (LONG y : edges[p])
                if (reached[p] && (p == x || dominates(x, p, false)) && !dominates(x, y, false))
                    df.insert(y);
        return df;
    }
    static std::set<LONG> listed(const ScDomChild *c)
    {
        std::set<LONG> s;
        for (; c != nullptr; c = c->next)
            EXPECT_TRUE(s.insert(c->block).second) << "block " << c->block << " listed twice";
        return s;
    }
    // Every result of both analyses against the definitions.
    void expectAll(const std::string &name)
    {
        ASSERT_EQ(scComputeDominators(ctx.get(), 0), S_OK);
        ASSERT_EQ(scComputePostDominators(ctx.get(), 0), S_OK);
        const ScBlock *blocks = ctx->work->functions[0].blocks;
        for (LONG b = 0; b < n; ++b) {
            EXPECT_EQ(blocks[b].idom, immediate(b, false)) << name << ": block " << b;
            EXPECT_EQ(blocks[b].ipdom, b == 1 ? -1 : immediate(b, true)) << name << ": block " << b;
            std::set<LONG> kids;
            for (LONG c = 0; c < n; ++c)
                if (immediate(c, false) == b)
                    kids.insert(c);
            EXPECT_EQ(listed(blocks[b].domChildren), kids) << name << ": children of " << b;
            EXPECT_EQ(listed(blocks[b].frontier), frontierOf(b)) << name << ": frontier of " << b;
        }
    }
    LONG n = 0;
    std::vector<std::vector<LONG>> edges;
};

TEST_F(CoreDominance, HandBuiltShapesAgreeWithReachability)
{
    struct Case {
        const char *name;
        std::vector<std::pair<LONG, LONG>> succ;
    };
    const Case cases[] = {
        {"diamond", {{3, 4}, {5, -1}, {5, -1}, {1, -1}}},
        {"nested ifs", {{3, 6}, {4, 5}, {5, -1}, {6, -1}, {1, -1}}},
        {"loop with a break", {{3, -1}, {4, 7}, {5, 6}, {7, -1}, {3, -1}, {1, -1}}},
        {"two ways into a loop", {{3, 4}, {4, -1}, {3, 5}, {1, -1}}},
        {"a block that never leaves", {{3, 4}, {3, -1}, {1, -1}}},
        {"a block nobody reaches", {{4, -1}, {4, -1}, {1, -1}}},
    };
    for (const Case &c : cases) {
        graph(c.succ);
        expectAll(c.name);
        TearDown();
    }
}

TEST_F(CoreDominance, RandomGraphsAgreeWithReachability)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const LONG count = 3 + static_cast<LONG>(rng() % 8);
        std::vector<std::pair<LONG, LONG>> succ;
        for (LONG i = 0; i < count; ++i) {
            // Targets among the blocks and the exit; the last block leaves.
            auto target = [&] { return rng() % 5 == 0 ? 1 : 2 + static_cast<LONG>(rng() % count); };
            const LONG a = i == count - 1 ? 1 : target();
            const LONG b = rng() % 2 ? target() : -1;
            succ.push_back({a, b == a ? -1 : b});
        }
        graph(succ);
        expectAll("seed " + std::to_string(seed));
        TearDown();
    }
}

// A step that changes the flow releases both analyses and resets their
// fields; one that does not keeps them.
TEST_F(CoreDominance, FlowStepsInvalidate)
{
    graph({{3, 4}, {5, -1}, {5, -1}, {1, -1}});
    ASSERT_EQ(scComputeDominators(ctx.get(), 0), S_OK);
    ASSERT_EQ(scComputePostDominators(ctx.get(), 0), S_OK);
    const ScBlock *blocks = ctx->work->functions[0].blocks;
    scInvalidateAnalyses(ctx.get(), ScStep::localCse);
    EXPECT_TRUE(scAnalysisHeld(ctx.get(), ScAnalysis::dominators, 0));
    EXPECT_TRUE(scAnalysisHeld(ctx.get(), ScAnalysis::postDominators, 0));
    EXPECT_EQ(blocks[5].idom, 2);
    for (ScStep step : {ScStep::splitEuBlocks, ScStep::orderBlocks, ScStep::ifConvert, ScStep::optimizeBranches}) {
        EXPECT_TRUE(scStepInvalidates(step, ScAnalysis::dominators)) << scStepName(step);
        EXPECT_TRUE(scStepInvalidates(step, ScAnalysis::postDominators)) << scStepName(step);
    }
    scInvalidateAnalyses(ctx.get(), ScStep::orderBlocks);
    EXPECT_FALSE(scAnalysisHeld(ctx.get(), ScAnalysis::dominators, 0));
    EXPECT_FALSE(scAnalysisHeld(ctx.get(), ScAnalysis::postDominators, 0));
    EXPECT_EQ(ctx->work->dominance, nullptr);
    for (LONG b = 0; b < 6; ++b) {
        EXPECT_EQ(blocks[b].idom, -1);
        EXPECT_EQ(blocks[b].ipdom, -1);
        EXPECT_EQ(blocks[b].domChildren, nullptr);
        EXPECT_EQ(blocks[b].frontier, nullptr);
    }
}

} // namespace
