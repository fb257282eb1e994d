// The allocation-failure sweep over SM4 integer multiplies, multiply-adds
// and compares. The integer expansions take many nodes and temporaries, so
// each integer sweep has a program of its own: under qemu-user one process
// has address space for only so many compiles of this size.
#include "compiler/isel/tests/failure_sweep.h"

namespace
{

TEST(IntegerFailureSweep, MultipliesAndCompares)
{
    sweepAllocations({"vs_4_0_integer_multiplies_and_compares",
                      true,
                      "vs_4_0",
                      {"imul r0, r1, v0, v1", "umad r4, r0, r1, v2", "imad r2, v1, r4, v0", "ilt r5, r4, -r1",
                       "movc r6, r5, r0, r1", "mov o0, r6", "mov o1, r4", "mov o2, r2"}});
}

} // namespace
