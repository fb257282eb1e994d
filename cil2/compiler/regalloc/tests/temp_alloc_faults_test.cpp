// The temporary allocator's failure sweep, in a program of its own: every
// allocation fails once, and under qemu-user each process has address space
// for only so many compiles of this size.
#include "compiler/regalloc/tests/ra_harness.h"

namespace
{

// Every allocation of the allocator fails once: E_OUTOFMEMORY, nothing
// leaked; only the spill costs' records may fail without an error (the costs
// then stay as they were), and the allocation must still hold. The programs:
// one that spills, one whose live ranges are split during its colouring
// (the copies' webs and nodes added to the tables and the graph), and one
// whose groups' runs are expanded during its colouring.
struct FaultProgram {
    const char *name;
    void (*build)(RaHarness &h, LONG b);
    ULONG rounds; // colourings the clean allocation runs
    ULONG copies; // split copies it makes at least
};

void spillingProgram(RaHarness &h, LONG b)
{
    for (ULONG i = 0; i < 70; ++i)
        h.add(0, b, RaHarness::temp(i), h.in(i % 3, i % 4), h.in((i + 1) % 3, (i + 2) % 4));
    for (ULONG i = 1; i < 70; ++i)
        h.add(0, b, RaHarness::temp(0), RaHarness::temp(0), RaHarness::temp(i));
    h.add(0, b, h.out(0, 0), RaHarness::temp(0), RaHarness::temp(1));
}

// Values each read beside every component of an input: each is split.
void splittingProgram(RaHarness &h, LONG b)
{
    for (ULONG v = 0; v < 3; ++v) {
        const ULONG n = RaHarness::temp(3 + v) + 1;
        h.add(0, b, n, h.in(1, 0), h.in(1, 1));
        for (ULONG c = 0; c < 4; ++c)
            h.add(0, b, h.out(v, c), n, h.in(0, c));
    }
}

// Groups of two written by one instruction with a run, the first member read
// beside every component of an input: each run is expanded (one instruction
// per component) and its first member split.
void expandingProgram(RaHarness &h, LONG b)
{
    for (ULONG v = 0; v < 2; ++v) {
        const ULONG n = RaHarness::temp(3 + v);
        h.add(0, b, n, h.in(1, 0), h.in(1, 1))->runCount = 1;
        for (ULONG c = 0; c < 4; ++c)
            h.add(0, b, h.out(v, c), n, h.in(0, c));
        h.mov(b, h.out(2, v), n + 1);
    }
}

class TempAllocFaults : public ::testing::TestWithParam<FaultProgram>
{
};

TEST_P(TempAllocFaults, EveryAllocationFailureIsReported)
{
    ULONG tolerated = 0;
    for (LONG at = 0;; ++at) {
        RaHarness h;
        h.openVertex();
        const LONG b = h.straight();
        GetParam().build(h, b);
        h.finish(b);
        const sctest::AllocSnapshot snapshot = sctest::AllocSnapshot::take(h.ctx.get());
        ASSERT_EQ(scBuildDefUseAllClasses(h.ctx.get()), S_OK);
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations) + at;
        const HRESULT hr = scAllocTempRegs(h.ctx.get());
        const bool failed = TestHeap::get().failAt < static_cast<LONG>(TestHeap::get().allocations);
        TestHeap::get().failAt = -1;
        if (hr == S_OK) {
            EXPECT_EQ(sctest::checkAllocation(snapshot, h.ctx.get()), "") << "allocation " << at;
        }
        h.after = sctest::EuProgram::take(h.ctx.get());
        const ULONG copies = h.countOpcode(EU_FMOV);
        h.close();
        if (!failed) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_GE(copies, GetParam().copies) << "the clean allocation splits every value";
            break;
        }
        if (hr == S_OK)
            ++tolerated;
        else
            EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
    }
    EXPECT_LE(tolerated, GetParam().rounds); // one cost record array per colouring
}

INSTANTIATE_TEST_SUITE_P(Programs, TempAllocFaults,
                         ::testing::Values(FaultProgram{"Spilling", spillingProgram, 1, 0},
                                           FaultProgram{"Splitting", splittingProgram, 1, 3},
                                           FaultProgram{"Expanding", expandingProgram, 1, 4}),
                         [](const ::testing::TestParamInfo<FaultProgram> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
