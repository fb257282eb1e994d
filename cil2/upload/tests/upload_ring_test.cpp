// The upload ring through a common-layer device and the kernel driver: its
// ranges, their fences written by the engine, the wrap that waits for node
// 0's fence, and the ring's life with its owner.
#include "upload/tests/upload_fixture.h"

#include "device/fence_memory.h"
#include "sim/win32_sim.h"

namespace
{

constexpr uint32_t kClass4 = 4u << kCilRingAlignShift;

class UploadRingTest : public UploadFixture
{
  protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        if (HasFatalFailure())
            return;
        device_.options.QxGDW_D3D_EnableTMPBuffer = 0x100000; // 1 MB
    }
    void TearDown() override
    {
        engine_->Release();
        cilUploadRingDetach(&device_);
        UploadFixture::TearDown();
    }
    const __CilUploadRing &Ring() { return *cilUploadRingState(); }
    // Allocates and closes a range; the offset, or -1 when refused.
    int64_t Take(uint32_t size, uint32_t flags = 0, uint32_t used = 0)
    {
        CilUploadRingRequest request = {size, flags, 0};
        if (cilUploadRingAlloc(&device_, &request) != S_OK)
            return -1;
        if (!(flags & kCilRingFenceAtOnce)) {
            EXPECT_EQ(cilUploadRingFence(&device_, used), S_OK);
        }
        return request.offset;
    }
    uint64_t GpuFence() { return cilFenceValue(Ring().fence); }
};

TEST_F(UploadRingTest, RangesAndTheirFences)
{
    cilUploadRingAttach(&device_);
    ASSERT_TRUE(Ring().exists);
    EXPECT_EQ(Ring().size, 0x100000u);
    EXPECT_EQ(Ring().nodeCount, 1024u);

    // A first allocation of 100 bytes: a head of 1 KB at offset 0.
    CilUploadRingRequest request = {100, 0, 99};
    ASSERT_EQ(cilUploadRingAlloc(&device_, &request), S_OK);
    EXPECT_EQ(request.offset, 0u);
    EXPECT_EQ(Ring().head, &Ring().nodes[0]);
    EXPECT_EQ(Ring().head->sizeAndState & kCilRangeSizeMask, 1024u);
    // The spin word is held: a nested allocation fails at once.
    CilUploadRingRequest nested = {100, 0, 0};
    EXPECT_EQ(cilUploadRingAlloc(&device_, &nested), E_FAIL);
    EXPECT_EQ(cilUploadRingFence(&device_, 100), S_OK);
    EXPECT_EQ(Ring().nodes[0].fence, 1u);

    // From offset 1024, alignment class 4 starts at 4096.
    EXPECT_EQ(Take(2000, kClass4), 4096);
    // An open range closed after 300 bytes is trimmed to 1 KB.
    EXPECT_EQ(Take(8192, kCilRingOpenRange, 300), 4096 + 2048);
    EXPECT_EQ(Take(100), 4096 + 2048 + 1024);
    // Fence at once: the lock is free again and the range's fence is one
    // above the value just written.
    CilUploadRingRequest atOnce = {100, kCilRingFenceAtOnce, 0};
    ASSERT_EQ(cilUploadRingAlloc(&device_, &atOnce), S_OK);
    const CilUploadRange *range = nullptr;
    for (const CilUploadRange *n = &Ring().nodes[0]; n; n = n->next)
        if (n->offset == atOnce.offset)
            range = n;
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->fence, Ring().fenceCounter + 1);
    EXPECT_EQ(Take(100), int64_t(atOnce.offset) + 1024) << "not held";

    // The engine writes the ring's fences.
    Submit();
    EXPECT_EQ(GpuFence(), Ring().fenceCounter);
    // A request larger than the ring is refused at once.
    EXPECT_EQ(Take(0x100000), -1);
    EXPECT_EQ(Take(0), -1);
}

TEST_F(UploadRingTest, AWrapWaitsForNodeZerosFence)
{
    cilUploadRingAttach(&device_);
    // Fill the ring with 64 KB ranges.
    for (uint32_t i = 0; i < 16; i++)
        ASSERT_EQ(Take(0x10000), int64_t(i) * 0x10000) << i;
    engine_->Hold();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // The head is back at node 0, whose fence the held engine has not written.
    EXPECT_EQ(Take(0x10000), -1);
    engine_->Release();
    Submit();
    EXPECT_EQ(Take(0x10000), 0) << "node 0's fence passed";
    // A range bigger than the head merges the ranges after it.
    EXPECT_EQ(Take(0x30000), 0x10000);
}

TEST_F(UploadRingTest, TheRingIsItsOwnersAndComesBackForTheOthers)
{
    cilUploadRingAttach(&device_);
    const uint32_t first = Ring().generation;
    // A second device of the process on the same board shares the ring.
    __CilDevice other = device_;
    other.uploadRingRecord = nullptr;
    other.uploadRingCpu = nullptr;
    other.uploadRingGeneration = 0;
    cilUploadRingAttach(&other);
    EXPECT_EQ(other.uploadRingRecord, device_.uploadRingRecord);
    EXPECT_EQ(Ring().attachCount, 2u);
    CilUploadRingRequest request = {4096, 0, 0};
    ASSERT_EQ(cilUploadRingAlloc(&other, &request), S_OK);
    ASSERT_EQ(cilUploadRingFence(&other, 4096), S_OK);

    // The owner goes: the ring is drained and destroyed, the other device's
    // next allocation makes a new one of its own.
    cilUploadRingDetach(&device_);
    EXPECT_FALSE(Ring().exists);
    EXPECT_EQ(GpuFence(), 0u) << "its fence memory went with it";
    CilAllocRecord *record = nullptr;
    EXPECT_EQ(cilUploadRingInfo(&other, &record, nullptr, nullptr), E_FAIL);
    ASSERT_EQ(cilUploadRingAlloc(&other, &request), S_OK);
    ASSERT_EQ(cilUploadRingFence(&other, 0), S_OK);
    EXPECT_TRUE(Ring().exists);
    EXPECT_EQ(Ring().owner, &other);
    EXPECT_NE(Ring().generation, first);
    EXPECT_EQ(cilUploadRingInfo(&other, &record, nullptr, nullptr), S_OK);
    EXPECT_EQ(record, other.uploadRingRecord);
    cilUploadRingDetach(&other);
    EXPECT_FALSE(Ring().exists);
    EXPECT_EQ(Ring().attachCount, 0u);
}

TEST_F(UploadRingTest, TheOptionIsCappedAndRounded)
{
    struct Size {
        uint32_t option, ring;
    } sizes[] = {{0, 0x800000}, {0xFFFFF, 0x800000}, {0x100000 + 1023, 0x100000}, {0xFFFFFFFF, 64u << 20}};
    for (const Size &s : sizes) {
        device_.options.QxGDW_D3D_EnableTMPBuffer = s.option;
        cilUploadRingAttach(&device_);
        ASSERT_TRUE(Ring().exists) << s.option;
        EXPECT_EQ(Ring().size, s.ring) << s.option;
        cilUploadRingDetach(&device_);
    }
}

TEST_F(UploadRingTest, AFailureAtAnyStepOfTheRingsCreationLeaksNothing)
{
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    bool made = false;
    for (uint32_t after = 0; after < 12 && !made; after++) {
        simwin32::FailHeapAllocations(after, 1);
        cilUploadRingAttach(&device_);
        simwin32::FailHeapAllocations(0, 0);
        made = Ring().exists;
        if (!made) {
            EXPECT_EQ(device_.uploadRingGeneration, 0u);
            EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << after;
            EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << after;
        }
    }
    EXPECT_TRUE(made);
}

} // namespace
