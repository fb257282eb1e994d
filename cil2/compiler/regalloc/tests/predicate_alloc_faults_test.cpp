// The predicate allocator's failure sweep: every allocation it makes fails
// once, in a copy-mode and a pack-mode program (each spills over more than
// one round, and every round rebuilds the tables and the graph).
#include "compiler/regalloc/tests/predicate_harness.h"

namespace
{

using namespace predicate_programs;

struct FaultProgram {
    const char *name;
    void (*body)(PredicateHarness &h, ULONG f, LONG b);
    ULONG colourings; // the clean allocation's colourings (each builds one cost record array)
};

class PredicateAllocFaults : public ::testing::TestWithParam<FaultProgram>
{
};

// E_OUTOFMEMORY and nothing leaked (the harness's close checks the heap);
// only the spill costs' records may fail without an error, once per colouring.
TEST_P(PredicateAllocFaults, EveryAllocationFailureIsReported)
{
    ULONG tolerated = 0, sweeps = 0;
    for (LONG at = 0;; ++at) {
        PredicateHarness h;
        // A small arena: under qemu-user a sweep of many compiles runs short of address space.
        h.build(
            false, [&](ULONG f, LONG b) { GetParam().body(h, f, b); }, 400000);
        ASSERT_EQ(scBuildDefUseAllClasses(h.ctx.get()), S_OK);
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations) + at;
        const HRESULT hr = scAllocPredicateRegs(h.ctx.get());
        const bool failed = TestHeap::get().failAt < static_cast<LONG>(TestHeap::get().allocations);
        TestHeap::get().failAt = -1;
        const ULONG spills = h.ctx->spillSlots;
        h.close();
        if (!failed) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_GT(spills, 0u);
            break;
        }
        ++sweeps;
        if (hr == S_OK)
            ++tolerated;
        else
            EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
    }
    EXPECT_GT(sweeps, GetParam().colourings);
    EXPECT_LE(tolerated, GetParam().colourings);
}

INSTANTIATE_TEST_SUITE_P(Programs, PredicateAllocFaults,
                         ::testing::Values(FaultProgram{"Copy", inOrder<7>, 3},
                                           FaultProgram{"Pack", inOrder<17>, 3}),
                         [](const ::testing::TestParamInfo<FaultProgram> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
