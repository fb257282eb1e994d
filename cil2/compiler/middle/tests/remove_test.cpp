// Loop-construct removal, with the bit forced (this driver masks it off):
// whole compiles of Direct3D 9 loops whose counts are known lose their begin
// test, and the allocated list still computes what the list before the
// removal computed.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/middle/tests/middle_harness.h"

#include <string>
#include <vector>

namespace
{

struct Removal {
    sctest::EuProgram before, removed, allocated;
    std::string counts; // branch counts after the removal
    ULONG ran = 0;
};
Removal g_removal;

ULONG countRole(const sctest::EuProgram &p, LONG role)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += in.flowRole == role;
    return n;
}

// A step that runs before the removal's row sets the bit the row reads.
void forceRemoval(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_REMOVE_LOOPS;
    g_scDefaultPasses.resetGuardSlots(ctx);
}

HRESULT removalSeen(ScContext *ctx)
{
    g_removal.before = sctest::EuProgram::take(ctx);
    const HRESULT hr = g_scDefaultPasses.removeLoopConstructs(ctx);
    g_removal.removed = sctest::EuProgram::take(ctx);
    g_removal.counts = exactBranchCounts(ctx);
    ++g_removal.ran;
    return hr;
}

HRESULT removeAllocationSeen(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
    if (hr == S_OK)
        g_removal.allocated = sctest::EuProgram::take(ctx);
    return hr;
}

struct RemovalCase {
    const char *name;
    std::vector<std::string> lines;
    ULONG loopsLeft; // loop begins after the removal
    ULONG backwards; // bottom-tested loop ends
};

void PrintTo(const RemovalCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoopRemoval : public ::testing::TestWithParam<RemovalCase>
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_removal = Removal{};
    }
    void TearDown() override { g_removal = Removal{}; }
};

TEST_P(LoopRemoval, KnownCountsBecomeBottomTested)
{
    const RemovalCase &c = GetParam();
    D3D9Asm a("vs_3_0");
    for (const std::string &l : c.lines)
        a(l);
    ScOptions options = testOptions();
    options.vsIntConstCount = options.psIntConstCount = 16;
    ScPassTable table = g_scDefaultPasses;
    table.resetGuardSlots = forceRemoval;
    table.removeLoopConstructs = removalSeen;
    table.allocTempRegs = removeAllocationSeen;
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    ASSERT_EQ(g_removal.ran, 1u);
    EXPECT_EQ(countRole(g_removal.removed, SC_FLOW_REP) + countRole(g_removal.removed, SC_FLOW_LOOP),
              c.loopsLeft);
    EXPECT_EQ(countRole(g_removal.removed, SC_FLOW_PRED_BRANCH), c.backwards);
    EXPECT_EQ(g_removal.counts, "");
    // (A count the client sets leaves nothing to run here.)
    for (ULONG seed = 1; seed <= 2 && c.loopsLeft == 0; ++seed)
        EXPECT_EQ(raSameResults(g_removal.before, g_removal.allocated, seed), "") << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopRemoval,
    ::testing::Values(
        RemovalCase{"Rep",
                    {"defi i0, 9, 0, 0, 0", "mov r0, v1", "rep i0", "add r0, r0, v0", "mul r0, r0, v1",
                     "endrep", "mov o0, r0"},
                    0,
                    1},
        RemovalCase{
            "Loop",
            {"defi i0, 7, 0, 1, 0", "mov r0, v1", "loop aL, i0", "add r0, r0, v0", "endloop", "mov o0, r0"},
            0,
            1},
        RemovalCase{"Nested",
                    {"defi i0, 5, 0, 1, 0", "defi i1, 6, 0, 0, 0", "mov r0, v1", "loop aL, i0", "rep i1",
                     "add r0, r0, v0", "endrep", "mul r0, r0, v1", "endloop", "mov o0, r0"},
                    0,
                    2},
        // The client sets i2: its count is not known.
        RemovalCase{
            "UnknownCountStays", {"mov r0, v1", "rep i2", "add r0, r0, v0", "endrep", "mov o0, r0"}, 1, 0},
        RemovalCase{"AfterAnIf",
                    {"defi i0, 6, 0, 0, 0", "mov r0, v1", "ifc_gt v0.x, v1.x", "add r0, r0, v1", "endif",
                     "rep i0", "add r0, r0, v0", "endrep", "mov o0, r0"},
                    0,
                    1}),
    [](const ::testing::TestParamInfo<RemovalCase> &i) { return std::string(i.param.name); });

} // namespace
