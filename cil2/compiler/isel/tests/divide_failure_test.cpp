// The allocation-failure sweep over a program of UDIV, the compiler's
// halving divide and SINCOS, in parts: each part is a suite of its own (a
// process of its own under the test runner, for address space under
// qemu-user), and the program is built once per part.
#include "compiler/isel/tests/failure_sweep.h"

namespace
{

constexpr int kSweepParts = 4;

class IntegerFailureSweep : public ::testing::TestWithParam<int>
{
};

TEST_P(IntegerFailureSweep, DividesAndSinCos)
{
    sweepAllocations({"vs_4_0_integer_divides_and_sincos",
                      true,
                      "vs_4_0",
                      {"udiv r2, r3, v0, l(7, 7, 7, 7)", "sincos r7, null, v2", "op0x223 r8, r2, r3, v1, v1",
                       "mov o0, r2", "mov o1, r8", "mov o2, r7"}},
                     GetParam(), kSweepParts);
}

INSTANTIATE_TEST_SUITE_P(Part0, IntegerFailureSweep, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Part1, IntegerFailureSweep, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Part2, IntegerFailureSweep, ::testing::Values(2));
INSTANTIATE_TEST_SUITE_P(Part3, IntegerFailureSweep, ::testing::Values(3));

} // namespace
