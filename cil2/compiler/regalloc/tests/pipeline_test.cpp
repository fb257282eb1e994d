// The allocators in the whole compile: a shader that needs more registers
// than the chip has spills, succeeds, and is never unscheduled and
// allocated again; only an allocator that asks for it (S_FALSE) gets the
// one retry, whose own failure ends the compile with its result.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/regalloc/tests/crossing_sums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Recorder {
    ULONG undo = 0;
    ULONG allocations = 0;
    std::vector<HRESULT> answers; // stand-in results of the temporary allocator, in turn
    HRESULT spillResult = S_OK;
    ULONG spilled = 0;
};
Recorder g_rec;

HRESULT countingUndo(ScContext *ctx)
{
    ++g_rec.undo;
    return g_scDefaultPasses.undoSchedule(ctx);
}

// The real allocator, counting its runs and whether it spilled.
HRESULT realAllocation(ScContext *ctx)
{
    ++g_rec.allocations;
    const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
    g_rec.spillResult = hr;
    g_rec.spilled = ctx->spillSlots;
    return hr;
}

// The stand-in: its first run may fail or ask for the retry without
// allocating; a later run allocates and then gives its answer.
HRESULT scriptedAllocation(ScContext *ctx)
{
    const ULONG run = g_rec.allocations++;
    const HRESULT answer = run < g_rec.answers.size() ? g_rec.answers[run] : S_OK;
    if (answer < 0 || (run == 0 && answer == S_FALSE))
        return answer;
    const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
    return hr == S_OK ? answer : hr;
}

std::vector<ULONG> pressure(ULONG n)
{
    return raCrossingSums("vs_4_0", n, "v0");
}

class AllocationPipeline : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_rec = Recorder{};
        options = testOptions();
        options.optH &= ~SC_OPT_H_ALT_SCHEDULER; // the retry belongs to the main scheduler
        table = g_scDefaultPasses;
        table.undoSchedule = countingUndo;
    }
    ScOptions options{};
    ScPassTable table{};
};

TEST_F(AllocationPipeline, ASpillingCompileRunsNoUndo)
{
    table.allocTempRegs = realAllocation;
    ASSERT_EQ(compileExactCopy(pressure(80), &options, table), S_OK);
    EXPECT_EQ(g_rec.spillResult, S_OK);
    EXPECT_GT(g_rec.spilled, 4u); // scratch slots from 4 on were taken
    EXPECT_EQ(g_rec.allocations, 1u);
    EXPECT_EQ(g_rec.undo, 0u);
}

struct RetryCase {
    const char *name;
    std::vector<HRESULT> answers;
    HRESULT result;
    ULONG allocations;
    ULONG undo;
};

class AllocationRetry : public AllocationPipeline, public ::testing::WithParamInterface<RetryCase>
{
};

TEST_P(AllocationRetry, TakesTheRetryOnceOnlyWhenAsked)
{
    const RetryCase &c = GetParam();
    g_rec.answers = c.answers;
    table.allocTempRegs = scriptedAllocation;
    EXPECT_EQ(compileExactCopy(pressure(4), &options, table), c.result);
    EXPECT_EQ(g_rec.allocations, c.allocations);
    EXPECT_EQ(g_rec.undo, c.undo);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AllocationRetry,
    ::testing::Values(RetryCase{"fits", {}, S_OK, 1, 0}, RetryCase{"askedOnce", {S_FALSE}, S_OK, 2, 1},
                      RetryCase{"askedTwice", {S_FALSE, S_FALSE}, S_OK, 2, 1},
                      RetryCase{"retryFailsWithItsResult", {S_FALSE, E_NOTIMPL}, E_NOTIMPL, 2, 1},
                      RetryCase{"firstFails", {E_NOTIMPL}, E_NOTIMPL, 1, 0}),
    [](const ::testing::TestParamInfo<RetryCase> &i) { return std::string(i.param.name); });

// The largest single request a compile makes of the client: a long program
// must never ask for a block a fragmented 32-bit process cannot place.
struct RequestWatch {
    ULONG largest = 0;
    ULONG calls = 0;
};
RequestWatch g_watch;

LONG watchedAlloc(ULONG size, ULONG tag, void **out)
{
    g_watch.largest = size > g_watch.largest ? size : g_watch.largest;
    ++g_watch.calls;
    return testAlloc(size, tag, out);
}
LONG watchedGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    const ULONG size = (*capacity + step) * elementSize;
    g_watch.largest = size > g_watch.largest ? size : g_watch.largest;
    ++g_watch.calls;
    return testGrow(array, capacity, step, elementSize);
}

// 4,096 SM4 instructions of adds and multiplies over eight temporaries,
// inputs and constants; the main scheduler runs (chip 14).
std::vector<ULONG> longProgram()
{
    Sm4Asm a("vs_4_0");
    a("dcl_constantbuffer cb0[32], immediateIndexed");
    for (int i = 0; i < 4; ++i)
        a("dcl_input v" + std::to_string(i) + ".xyzw");
    a("dcl_output o0.xyzw")("dcl_output o1.xyzw")("dcl_temps 8");
    for (int i = 0; i < 8; ++i)
        a("mov r" + std::to_string(i) + ", v" + std::to_string(i % 4));
    for (int i = 8; i < 4093; ++i) {
        std::string d("r"), x("r");
        d.append(std::to_string(i * 5 % 8));
        x.append(std::to_string(i * 3 % 8));
        if (i % 3 == 0)
            a("add " + d + ", " + x + ", cb0[" + std::to_string(i % 32) + "]");
        else if (i % 3 == 1)
            a("mul " + d + ", " + x + ", v" + std::to_string(i % 4));
        else
            a("add " + d + ", " + x + ", r" + std::to_string(i * 7 % 8));
    }
    a("mov o0, r0")("mov o1, r1")("ret");
    return a.end();
}

TEST(CompileMemory, ALongProgramsLargestRequestStaysUnderTheArenaCap)
{
    TestHeap::get().reset();
    ScOptions o = testOptions(14);
    o.interfaceLevel = 10;
    o.clientCode = SC_CLIENT_D3D10;
    o.allocate = watchedAlloc;
    o.grow = watchedGrow;
    g_watch = RequestWatch{};
    // The lists are checked by the tests of each step; here only the memory counts.
    scSetStepCheck(nullptr);
    const HRESULT hr = compileExactCopy(longProgram(), &o, g_scDefaultPasses);
    scSetStepCheck(checkListsAfterStep);
    ASSERT_EQ(hr, S_OK);
    EXPECT_LE(g_watch.largest, SC_ARENA_BLOCK_CAP);
    EXPECT_GT(g_watch.largest, SC_ARENA_BLOCK_CAP / 2); // the arena did grow to the cap
}

} // namespace
