// The def-use tables of compiled programs against the reference: programs
// from the token builders (the realistic ones and random structured ones)
// are compiled up to the build of all four classes, and there every read's
// definitions, the webs, every block's live-out set, the lookups and the
// backward step agree with what the definitions say.
#include "compiler/core/tests/test_client.h"
#include "compiler/dataflow/tests/df_checks.h"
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

INSTANTIATE_TEST_SUITE_P(Programs, CompiledPrograms, ::testing::ValuesIn(compiledCases()),
                         [](const ::testing::TestParamInfo<CompiledCase> &i) { return i.param.name; });

} // namespace
