// The def-use tables of compiled programs against the reference: programs
// from the token builders (the realistic ones and random structured ones)
// are compiled up to the build of all four classes, and there every read's
// definitions, the webs, every block's live-out set, the lookups and the
// backward step agree with what the definitions say.
#include "compiler/core/tests/test_client.h"
#include "compiler/dataflow/tests/df_checks.h"
#include "compiler/isel/tests/differential.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/testing/program_gen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using namespace dfcheck;
using sctest::D3D9Generator;
using sctest::GeometryGenerator;

ULONG g_checked = 0;

// The build of all classes, then the checks; the compile stops there (the
// checks number the webs and the backward step rewrites write masks).
HRESULT checkedBuild(ScContext *ctx)
{
    HRESULT hr = g_scDefaultPasses.buildDefUseAllClasses(ctx);
    if (hr != S_OK)
        return hr;
    ++g_checked;
    expectTablesMatch(ctx, 0, true);
    expectTablesMatch(ctx, 1, false);
    expectWebFirstInBlockMatches(ctx, 0);
    expectLookupsMatchWithIndex(ctx, 0);
    expectLookupsMatchWithIndex(ctx, 1);
    expectBackwardStepsMatch(ctx);
    scSelectRegClass(ctx, 0);
    return E_FAIL;
}

struct CompiledCase {
    std::string name;
    std::vector<ULONG> tokens;
};
void PrintTo(const CompiledCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<CompiledCase> compiledCases()
{
    std::vector<CompiledCase> v = {{"realisticPixel", realisticPixelProgram(1)},
                                   {"realisticVertex", realisticVertexProgram(1)},
                                   {"flowVertex", flowVertexProgram(1)}};
    // Two runs read r1.xy: the first r1.x and the second's are different
    // definitions, tied only by the one of r1.y both read.
    v.push_back({"tiedRuns", D3D9Asm("vs_3_0")("mov r1, v0")("add r2.xy, r1, c0")("mov r1.x, v1.x")(
                                 "add r3.xy, r1, c1")("mov o0, r2")("mov o1, r3")("ret")
                                 .end()});
    for (ULONG seed = 1; seed <= 6; ++seed) {
        v.push_back({"vs_seed" + std::to_string(seed), D3D9Generator(seed).program()});
        v.push_back({"gs_seed" + std::to_string(seed), GeometryGenerator(seed).program()});
    }
    return v;
}

class CompiledPrograms : public ::testing::TestWithParam<CompiledCase>
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_checked = 0;
    }
    void TearDown() override { TestHeap::get().reset(); }
};

TEST_P(CompiledPrograms, TablesAgreeWithTheReferenceAtTheBuildOfAllClasses)
{
    ScOptions options = testOptions();
    // The flow programs define integer and boolean constants.
    options.vsIntConstCount = options.psIntConstCount = 16;
    options.vsBoolConstCount = options.psBoolConstCount = 16;
    ScPassTable table = frontEndPasses();
    table.buildDefUseAllClasses = checkedBuild;
    EXPECT_EQ(compileExactCopy(GetParam().tokens, &options, table), E_FAIL);
    EXPECT_EQ(g_checked, 1u) << "the compile did not reach the build";
}

// The webs above join definitions that component runs tie; the runs the
// merge made must compute what the program says. The lists as the merge
// leaves them run against the IL on random inputs.
TEST(MergedRuns, ComputeWhatTheProgramSays)
{
    static ULONG runs = 0;
    runs = 0;
    CompareSetup setup;
    setup.constCount = 3;
    setup.passes = [](ScPassTable &t) {
        t.mergeComponentRuns = [](ScContext *ctx, ULONG function) {
            const HRESULT hr = g_scDefaultPasses.mergeComponentRuns(ctx, function);
            capturing()->eu = sctest::EuProgram::take(ctx);
            for (const EuInstr &n : capturing()->eu.nodes)
                runs += n.runCount != 0;
            return hr;
        };
    };
    std::vector<Input> inputs;
    for (ULONG i = 0; i < 2; ++i)
        inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
    std::vector<Output> outputs;
    for (ULONG o = 0; o < 2; ++o)
        outputs.push_back(Output{IL_REG_TEXCRDOUT, o, o, -1, 0});
    // Sources that do not step with the destination (replicated and
    // crossed swizzles) keep their instructions apart.
    compareOnRandomInputs(D3D9Asm("vs_3_0")("mov r1, v0")("add r2.xy, r1.x, c0")("mul r2.zw, r1.yyxx, c1")(
                              "mul r3, r1.wzyx, c2")("mov o0, r2")("mov o1, r3")("ret")
                              .end(),
                          inputs, outputs, setup);
    TestHeap::get().reset();
    // (Seed 6 grows past the float range in its loops.)
    for (ULONG seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("vs_seed" + std::to_string(seed));
        setup.seed = seed;
        compareOnRandomInputs(D3D9Generator(seed, true).program(), inputs, outputs, setup);
        TestHeap::get().reset();
    }
    EXPECT_GT(runs, 0u) << "no run was merged";
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledPrograms, ::testing::ValuesIn(compiledCases()),
                         [](const ::testing::TestParamInfo<CompiledCase> &i) { return i.param.name; });

} // namespace
