// The allocation-failure sweep over a program of UDIV, the compiler's
// halving divide and SINCOS (a program of its own, for address space under
// qemu-user), in parts: the program is built once per part.
#include "compiler/isel/tests/failure_sweep.h"

#ifndef SWEEP_PART
#define SWEEP_PART 0
#define SWEEP_PARTS 1
#endif

namespace
{

TEST(IntegerFailureSweep, DividesAndSinCos)
{
    sweepAllocations({"vs_4_0_integer_divides_and_sincos",
                      true,
                      "vs_4_0",
                      {"udiv r2, r3, v0, l(7, 7, 7, 7)", "sincos r7, null, v2", "op0x223 r8, r2, r3, v1, v1",
                       "mov o0, r2", "mov o1, r8", "mov o2, r7"}},
                     SWEEP_PART, SWEEP_PARTS);
}

} // namespace
