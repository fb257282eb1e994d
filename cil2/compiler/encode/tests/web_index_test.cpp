// The encoder's index of the operands' webs answers every lookup as the
// def-use tables do, on random structured programs with loops, calls and
// predicates, for both register classes.
#include "compiler/core/passes.h"
#include "compiler/core/web_index.h"
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/encode/encode_internal.h"

#include <gtest/gtest.h>

namespace
{

class WebIndex : public ::testing::TestWithParam<ULONG>
{
  protected:
    void TearDown() override { h.close(); }
    DfHarness h;
};

TEST_P(WebIndex, AnswersAsTheTables)
{
    h.open(0xFFFE0300, 3, 256);
    ProgramGenerator(h, GetParam()).generate();
    ScContext *ctx = h.ctx.get();
    ASSERT_EQ(scBuildDefUseAllClasses(ctx), S_OK);
    ScWebIndex index{};
    ASSERT_EQ(scBuildWebIndex(ctx, &index), S_OK);
    ULONG found = 0, lookups = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
            for (ULONG cls = 0; cls < 2; ++cls) {
                // Every register a lookup might name: the operands' own and
                // their neighbours (which mostly answer none).
                std::vector<std::pair<ULONG, ULONG>> asks; // (read, reg)
                asks.push_back({0, in->dst.reg});
                for (const EuSource &s : in->src)
                    for (ULONG r = s.reg & ~3u; r < (s.reg & ~3u) + 4; ++r)
                        asks.push_back({1, r});
                for (const EuCondSlot &g : in->cond)
                    asks.push_back({1, g.reg});
                asks.push_back({1, in->guard.reg});
                for (const auto &[read, reg] : asks) {
                    const LONG want = scLookupDefWebIn(scDefUseOf(ctx, cls), read, reg, in);
                    EXPECT_EQ(scWebIndexFind(&index, cls, read, reg, in), want)
                        << "class " << cls << " read " << read << " register " << reg << " opcode "
                        << std::hex << in->opcode;
                    ++lookups;
                    found += want >= 0;
                }
            }
    EXPECT_GT(found, lookups / 20) << "the programs read what they define";
    scFreeTyped(&index.entries, &h.options);
}
INSTANTIATE_TEST_SUITE_P(Seeds, WebIndex, ::testing::Range(1u, 9u));

TEST(WebIndexAlloc, FailureIsReported)
{
    DfHarness h;
    h.open(0xFFFE0300, 3, 256);
    ProgramGenerator(h, 3).generate();
    ASSERT_EQ(scBuildDefUseAllClasses(h.ctx.get()), S_OK);
    ScWebIndex index{};
    TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
    EXPECT_EQ(scBuildWebIndex(h.ctx.get(), &index), E_OUTOFMEMORY);
    TestHeap::get().failAt = -1;
    EXPECT_EQ(index.entries, nullptr);
    h.close();
}

} // namespace
