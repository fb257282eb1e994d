// Allocation-failure sweeps of whole compiles through this area's passes:
// a predicated program (guard merging) and one whose loops unroll. Every
// allocation fails in turn: E_OUTOFMEMORY and nothing left behind, or the
// lists of the clean compile. One suite per program (a process each).
#include "compiler/isel/tests/failure_sweep.h"

namespace
{

const SweepCase kSweepPredicated = {
    "vs_3_0_predicated",
    false,
    "vs_3_0",
    {"mov r0, v1", "setp_gt p0, v0, v1", "(p0.x) add r0, r0, v0", "(!p0.y) mul r0, r0, v1", "mov o0, r0"}};
const SweepCase kUnrolled = {"vs_3_0_unrolled",
                             false,
                             "vs_3_0",
                             {"defi i0, 3, 0, 1, 0", "defi i1, 2, 0, 0, 0", "mov r0, v1", "loop aL, i0",
                              "add r0, r0, v0", "rep i1", "mul r0, r0, v1", "endrep", "endloop",
                              "mov o0, r0"}};

TEST(PredicatedSweep, EveryAllocationFailureIsReported)
{
    sweepAllocations(kSweepPredicated);
}

TEST(UnrolledSweep, EveryAllocationFailureIsReported)
{
    sweepAllocations(kUnrolled);
}

} // namespace
