// The def-use tables against the reference: on random structured programs,
// every read's definitions, the end-of-shader uses, the webs and every
// block's live-out set agree with what the definitions say.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/dataflow/tests/df_checks.h"

#include <gtest/gtest.h>

#include <set>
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
    scSelectRegClass(ctx, 0);
}

// Each test program takes the programs of one shader kind, or a range of
// their seeds (the random programs take minutes under emulation):
// DF_RANDOM_VERSION names the kind, DF_RANDOM_FIRST_SEED and
// DF_RANDOM_LAST_SEED the seeds.
#ifndef DF_RANDOM_VERSION
#error "DF_RANDOM_VERSION names the shader version of the random programs"
#endif
#ifndef DF_RANDOM_FIRST_SEED
#define DF_RANDOM_FIRST_SEED 1
#endif
#ifndef DF_RANDOM_LAST_SEED
#define DF_RANDOM_LAST_SEED 16
#endif

std::vector<RandomCase> randomCases()
{
    std::vector<RandomCase> v;
    for (ULONG seed = DF_RANDOM_FIRST_SEED; seed <= DF_RANDOM_LAST_SEED; ++seed)
        v.push_back({DF_RANDOM_VERSION, seed});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomPrograms, ::testing::ValuesIn(randomCases()),
                         [](const ::testing::TestParamInfo<RandomCase> &i) {
                             const ULONG kind = i.param.version >> 16;
                             return std::string(kind == SC_KIND_GEOMETRY ? "gs"
                                                : kind == SC_KIND_PIXEL  ? "ps"
                                                                         : "vs") +
                                    "_seed" + std::to_string(i.param.seed);
                         });

} // namespace
