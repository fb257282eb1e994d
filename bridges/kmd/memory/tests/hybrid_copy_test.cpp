// Hybrid-peer mode: double-image allocations and shared primaries get a copy
// in the peer range, placed by the region heap at the pitch the hybrid
// manager asks for, and give it back when destroyed.
#include "memory/region_heap.h"
#include "memory/tests/allocation_fixture.h"

namespace
{

struct PitchCalls {
    std::vector<QxgmPeerPitchQuery> queries;
    ULONG answer = 0;
};

ULONG PeerPitch(PVOID context, const QxgmPeerPitchQuery *query)
{
    auto *calls = static_cast<PitchCalls *>(context);
    calls->queries.push_back(*query);
    return calls->answer;
}

class HybridCopyTest : public AllocationTest
{
  protected:
    void SetUp() override
    {
        AllocationTest::SetUp();
        adapter_->Hw.HybridPeer = 1;
        // The hybrid manager hands the range through the routine the
        // adapter information gave it; that makes the heap.
        auto *mapRange = reinterpret_cast<ULONG(NTAPI *)(PVOID, const ULONG *, const ULONG *)>(
            adapter_->Hw.PeerRangeRoutine);
        ASSERT_NE(mapRange, nullptr);
        const ULONG range[3] = {0x20000000, 0, kRange}, other[3] = {};
        EXPECT_EQ(mapRange(adapter_, range, other), 0u);
        ASSERT_NE(adapter_->Allocations.RegionHeap, nullptr);
        EXPECT_EQ(adapter_->Allocations.RegionHeap->freeBytes, kRange);
        adapter_->Allocations.PeerPitchRoutine = PeerPitch;
        adapter_->Allocations.PeerPitchContext = &calls_;
        baselineBlocks_ = simnt::LivePoolCount(simnt::kDriverTag);
    }

    void TearDown() override
    {
        if (adapter_ && adapter_->Allocations.RegionHeap) {
            simdxgk::StopAdapter(a_);
            QxgmRegionHeapDestroy(adapter_->Allocations.RegionHeap);
            adapter_->Allocations.RegionHeap = nullptr;
        }
        AllocationTest::TearDown();
    }

    static constexpr ULONG kRange = 16u << 20;
    PitchCalls calls_;
};

TEST_F(HybridCopyTest, DoubleImageSurfaceGetsAnAlignedCopyAtTheLargerPitch)
{
    calls_.answer = 1024;
    std::vector<simdxgk::Allocation> made;
    __CilAllocPrivateData plain = Buffer(4096, 1, 0);
    __CilAllocPrivateData surface = Surface(1000, 100, 32, 4000, 1, CIL_ALLOC_FLAG_DOUBLE_IMAGE);
    surface.alignment = 65536;
    ASSERT_EQ(Create({plain, surface}, &made), STATUS_SUCCESS);
    ASSERT_EQ(calls_.queries.size(), 1u);
    EXPECT_EQ(calls_.queries[0].Width, 1000u);
    EXPECT_EQ(calls_.queries[0].Height, 100u);
    EXPECT_EQ(calls_.queries[0].BitsPerElement, 32u);
    const QxgmAllocation &r = Record(made[1]);
    EXPECT_EQ(Record(made[0]).regionNode, nullptr);
    ASSERT_NE(r.regionNode, nullptr);
    EXPECT_EQ(r.regionPitch, 4096u);
    EXPECT_EQ(r.regionAddress % 65536, 0u);
    EXPECT_EQ(adapter_->Allocations.RegionHeap->freeBytes, kRange - r.regionNode->Size);
    EXPECT_GE(r.regionNode->Size, 4096u * 100);

    // A manager asking for less than the 512-bit row multiple gets the multiple.
    calls_.answer = 10;
    ASSERT_EQ(Create({surface}, &made), STATUS_SUCCESS);
    EXPECT_EQ(Record(made[0]).regionPitch, 1008u * 4);

    ASSERT_EQ(simdxgk::DestroyAllocations(a_, {made[0].handle}), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Allocations.RegionHeap->allocations, 1u);
}

TEST_F(HybridCopyTest, EightBitPrimaryAsksForItsHalvedRowsAndGivesTheCopyBack)
{
    calls_.answer = 0;
    D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {1024, 768, D3DDDIFMT_P8, {60, 1}, 0};
    simdxgk::Allocation made;
    ASSERT_EQ(
        simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data, &made),
        STATUS_SUCCESS);
    ASSERT_EQ(calls_.queries.size(), 1u);
    EXPECT_EQ(calls_.queries[0].Height, 768u);
    const QxgmAllocation &r = Record(made);
    ASSERT_NE(r.regionNode, nullptr);
    EXPECT_EQ(r.regionPitch, 1024u);
    EXPECT_EQ(r.regionAddress % 16384, 0u);
    ASSERT_EQ(simdxgk::DestroyAllocations(a_, {made.handle}), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Allocations.RegionHeap->freeBytes, kRange);
    EXPECT_EQ(adapter_->Allocations.RegionHeap->allocations, 0u);
    EXPECT_EQ(ExtraBlocks(), 0u);
}

TEST_F(HybridCopyTest, ACopyThePeerRangeCannotHoldIsLeftOut)
{
    calls_.answer = 1u << 20;
    std::vector<simdxgk::Allocation> made;
    ASSERT_EQ(Create({Surface(64, 64, 32, 256, 1, CIL_ALLOC_FLAG_DOUBLE_IMAGE)}, &made), STATUS_SUCCESS);
    EXPECT_EQ(Record(made[0]).regionNode, nullptr);
    EXPECT_EQ(Record(made[0]).regionAddress, 0u);
    EXPECT_EQ(adapter_->Allocations.RegionHeap->freeBytes, kRange);
}

} // namespace
