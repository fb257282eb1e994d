// Scratch spilling through whole compiles: the temporary allocator runs
// between a snapshot of the program it was given and one of the program it
// left, and the allocation checker and the interpreter (before and after)
// must agree with what it did.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/sm4_asm.h"
#include "compiler/regalloc/tests/crossing_sums.h"
#include "compiler/regalloc/tests/ra_harness.h"

#include <set>
#include <string>
#include <vector>

namespace
{

struct Seen {
    sctest::EuProgram before, after;
    std::string fault;
    HRESULT hr = E_FAIL;
    ULONG slots = 0;
    ULONG tempCount = 0;
    ULONG stores = 0, loads = 0, listed = 0;
    ULONG wideStores = 0; // stores of more than one component (vector mode)
};
Seen g_seen;

HRESULT checkedAllocation(ScContext *ctx)
{
    g_seen.before = sctest::EuProgram::take(ctx);
    const sctest::AllocSnapshot snapshot = sctest::AllocSnapshot::take(ctx);
    g_seen.hr = g_scDefaultPasses.allocTempRegs(ctx);
    if (g_seen.hr != S_OK)
        return g_seen.hr;
    g_seen.after = sctest::EuProgram::take(ctx);
    g_seen.fault = sctest::checkAllocation(snapshot, ctx);
    g_seen.slots = ctx->spillSlots;
    g_seen.tempCount = ctx->tempRegCount;
    for (const EuInstr *in = ctx->work->specialWrites; in != nullptr && g_seen.listed < 1000000; in = in->chainNext)
        ++g_seen.listed;
    for (const EuInstr &n : g_seen.after.nodes) {
        g_seen.stores += n.opcode == EU_ITMS;
        g_seen.loads += n.opcode == EU_ITML;
        if (n.opcode == EU_ITMS && (n.dst.writeMask & (n.dst.writeMask - 1)) != 0)
            ++g_seen.wideStores;
    }
    return g_seen.hr;
}

class SpillCompile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_seen = Seen{};
        options = testOptions();
        table = g_scDefaultPasses;
        table.allocTempRegs = checkedAllocation;
    }
    void TearDown() override { TestHeap::get().reset(); }
    ScOptions options{};
    ScPassTable table{};
};

struct PressureCase {
    const char *name;
    const char *version;
    ULONG values;
    const char *input;
    ULONG tempCount; // the staging registers are the last ones
    bool wide;       // stores of whole registers
};

void PrintTo(const PressureCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpillPressure : public SpillCompile, public ::testing::WithParamInterface<PressureCase>
{
};

// More live values than the register file holds: a vertex shader spills
// single components through the staging components, a geometry shader (over
// its sixty registers) whole registers, each store writing the components
// its definition wrote.
TEST_P(SpillPressure, SpillsThroughTheStagingRegisters)
{
    const PressureCase &c = GetParam();
    ASSERT_EQ(compileExactCopy(raCrossingSums(c.version, c.values, c.input), &options, table), S_OK);
    ASSERT_EQ(g_seen.hr, S_OK);
    EXPECT_GT(g_seen.stores, 0u);
    EXPECT_GT(g_seen.loads, 0u);
    EXPECT_EQ(g_seen.wideStores != 0, c.wide);
    EXPECT_GT(g_seen.slots, 4u);
    EXPECT_EQ(g_seen.tempCount, c.tempCount);
    EXPECT_EQ(g_seen.listed, g_seen.stores + g_seen.loads);
    EXPECT_EQ(g_seen.fault, "");
    EXPECT_EQ(raSameResults(g_seen.before, g_seen.after, c.values), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, SpillPressure,
                         ::testing::Values(PressureCase{"vertex", "vs_4_0", 80, "v0", 256, false},
                                           PressureCase{"geometry", "gs_4_0", 72, "v[0][0]", 64, true}),
                         [](const ::testing::TestParamInfo<PressureCase> &i) {
                             return std::string(i.param.name);
                         });

// A geometry shader's outputs above slot 0 take numbers of their own, one
// register each: every slot's number is where its value is emitted.
TEST_F(SpillCompile, GeometryOutputsAboveSlotZeroTakeNumbersOfTheirOwn)
{
    Sm4Asm a("gs_4_0");
    a("dcl_inputprimitive triangle");
    a("dcl_outputtopology trianglestrip");
    a("dcl_maxout 1");
    a("dcl_input v[3][0].xyzw");
    for (int o = 0; o < 3; ++o)
        a("dcl_output o" + std::to_string(o) + ".xyzw");
    a("dcl_temps 1");
    for (int o = 2; o >= 0; --o)
        a("mul o" + std::to_string(o) + ", v[" + std::to_string(o) + "][0], l(" + std::to_string(o + 1) +
          ".0, 2.0, 3.0, 0.5)");
    a("emit");
    a("ret");
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    ASSERT_EQ(g_seen.hr, S_OK);
    EXPECT_EQ(g_seen.fault, "");
    EXPECT_EQ(raSameResults(g_seen.before, g_seen.after, 3), "");
    std::set<LONG> numbers;
    for (ULONG o = 0; o < 3; ++o) {
        const LONG number = g_seen.after.outputs[o].c[0].hwNumber;
        EXPECT_GE(number, 0) << "output " << o;
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), 3u);
}

} // namespace
