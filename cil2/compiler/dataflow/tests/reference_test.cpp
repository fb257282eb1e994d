// The def-use tables against the reference: on random structured programs,
// every read's definitions, the end-of-shader uses, the webs and every
// block's live-out set agree with what the definitions say.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/dataflow/tests/df_checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

using namespace dfcheck;

// Programs of a vertex or a pixel shader (scalar registers) and of a
// geometry shader (vector registers under write masks and swizzles), by seed.
struct RandomCase {
    ULONG version;
    ULONG seed;
};
void PrintTo(const RandomCase &c, std::ostream *os)
{
    *os << std::hex << c.version << std::dec << " seed " << c.seed;
}

class RandomPrograms : public ::testing::TestWithParam<RandomCase>
{
  protected:
    void TearDown() override { h.close(); }
    DfHarness h;
};

TEST_P(RandomPrograms, TablesAgreeWithTheReference)
{
    h.open(GetParam().version, 3, 256);
    ProgramGenerator(h, GetParam().seed).generate();
    ScContext *ctx = h.ctx.get();
    ScValidation v;
    ASSERT_EQ(scValidate(ctx, &v), S_OK) << v.message;
    ASSERT_EQ(scBuildDefUseAllClasses(ctx), S_OK);
    ASSERT_EQ(scValidate(ctx, &v), S_OK) << v.message;
    EXPECT_EQ(ctx->work->currentClass, 0);
    expectTablesMatch(ctx, 0, true);
    expectTablesMatch(ctx, 1, false);
    expectWebFirstInBlockMatches(ctx, 0);
    expectWebFirstInBlockMatches(ctx, 1);
    expectLookupsMatchWithIndex(ctx, 0);
    expectLookupsMatchWithIndex(ctx, 1);
    expectBackwardStepsMatch(ctx);
}

// The programs of each shader kind are a suite of their own (a process of
// their own under the test runner), by seed; the geometry programs, the
// slowest, in two.
std::vector<RandomCase> seeds(ULONG version, ULONG first, ULONG last)
{
    std::vector<RandomCase> v;
    for (ULONG seed = first; seed <= last; ++seed)
        v.push_back({version, seed});
    return v;
}

std::string caseName(const ::testing::TestParamInfo<RandomCase> &i)
{
    const ULONG kind = i.param.version >> 16;
    return std::string(kind == SC_KIND_GEOMETRY ? "gs" : kind == SC_KIND_PIXEL ? "ps" : "vs") + "_seed" +
           std::to_string(i.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Geometry1to8, RandomPrograms, ::testing::ValuesIn(seeds(0xFFFD0400u, 1, 8)), caseName);
INSTANTIATE_TEST_SUITE_P(Geometry9to16, RandomPrograms, ::testing::ValuesIn(seeds(0xFFFD0400u, 9, 16)), caseName);
INSTANTIATE_TEST_SUITE_P(Vertex, RandomPrograms, ::testing::ValuesIn(seeds(0xFFFE0300u, 1, 16)), caseName);
INSTANTIATE_TEST_SUITE_P(Pixel, RandomPrograms, ::testing::ValuesIn(seeds(0xFFFF0300u, 1, 8)), caseName);

} // namespace
