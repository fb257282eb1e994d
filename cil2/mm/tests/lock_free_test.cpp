// Locks and frees of the memory manager through the runtime stand-in and the
// kernel driver: bytes written through a lock read back through the engine,
// the shared use count, and free sets larger than one runtime call takes.
#include "cm/tests/frontend_fixture.h"
#include "mm/mm.h"

class MemoryManagerTest : public FrontEndTest
{
  protected:
    void SetUp() override
    {
        FrontEndTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CreateContexts(), S_OK);
        head_.sharedEngineLock = engineLock_;
    }
    void TearDown() override
    {
        engine_->Release();
        if (!records_.empty()) {
            __MmFreeRequest request = {nullptr, uint32_t(records_.size()), records_.data()};
            EXPECT_EQ(mmFree(&request, &head_), S_OK);
        }
        records_.clear();
        FrontEndTest::TearDown();
    }

    // A CPU-visible buffer of its own in segment 1 (local memory).
    __SvcAllocation *Make(uint32_t bytes = 4096)
    {
        __CilAllocPrivateData d = LocalBufferData(bytes);
        const __CilResourcePrivateData call = {kCilResourcePrivateMagic, 0};
        __MmAllocDesc desc = {0, nullptr, 0, &d, sizeof d};
        __MmAllocRequest request = {};
        request.resourcePrivateData = &call;
        request.resourcePrivateDataSize = sizeof call;
        request.count = 1;
        request.allocations = &desc;
        EXPECT_EQ(mmAlloc(&head_, &request), S_OK);
        auto *record = reinterpret_cast<__SvcAllocation *>(desc.handle);
        if (record)
            records_.push_back(record);
        return record;
    }

    HRESULT Lock(__SvcAllocation *record, uint32_t flags, void **cpu, __MmLockRequest *out = nullptr)
    {
        __MmLockRequest request = {};
        request.record = record;
        request.flags = flags;
        const HRESULT status = mmLock(&head_, &request);
        *cpu = request.cpu;
        if (out)
            *out = request;
        return status;
    }
    HRESULT Unlock(__SvcAllocation *record, bool lockHandle = false)
    {
        __MmUnlockRequest request = {1u | (lockHandle ? kMmUnlockLockHandle : 0u), &record};
        return mmUnlock(&request, &head_);
    }

    uint64_t GpuAddress(uint32_t handle)
    {
        const simdxgk::Allocation *a = simdxgk::FindAllocation(handle);
        return a ? a->address : 0;
    }

    volatile uint32_t engineLock_[2] = {0, 0};
    std::vector<__SvcAllocation *> records_;
};

TEST_F(MemoryManagerTest, WrittenBytesReadBackThroughTheEngine)
{
    __SvcAllocation *record = Make();
    ASSERT_NE(record, nullptr);
    void *cpu = nullptr;
    ASSERT_EQ(Lock(record, kMmLockWriteOnly, &cpu), S_OK);
    ASSERT_NE(cpu, nullptr);
    const uint8_t pattern[8] = {1, 2, 3, 4, 0xA5, 0x5A, 0xFF, 0};
    std::memcpy(static_cast<uint8_t *>(cpu) + 64, pattern, sizeof pattern);
    ASSERT_EQ(Unlock(record), S_OK);
    uint8_t back[8] = {};
    ASSERT_TRUE(engine_->ReadGpu(GpuAddress(record->allocationHandle) + 64, back, sizeof back));
    EXPECT_EQ(std::memcmp(back, pattern, sizeof back), 0);
}

TEST_F(MemoryManagerTest, UseCountFollowsLocksOfSegmentOneAllocations)
{
    __SvcAllocation *record = Make();
    ASSERT_NE(record, nullptr);
    void *cpu = nullptr;
    ASSERT_EQ(Lock(record, 0, &cpu), S_OK);
    EXPECT_EQ(engineLock_[1], 1u);
    EXPECT_EQ(engineLock_[0], 0u);
    ASSERT_EQ(Unlock(record), S_OK);
    EXPECT_EQ(engineLock_[1], 0u);

    // Held by someone else: after the bounded wait the count still changes,
    // the word is left as the holder set it, and the count never goes below 0.
    engineLock_[0] = 1;
    const uint64_t before = sim::ClockNow();
    ASSERT_EQ(Lock(record, 0, &cpu), S_OK);
    EXPECT_GE(sim::ClockNow() - before, uint64_t(kMmEngineLockWaitMs) * 10000);
    EXPECT_EQ(engineLock_[0], 1u);
    EXPECT_EQ(engineLock_[1], 1u);
    ASSERT_EQ(Unlock(record), S_OK);
    ASSERT_EQ(Lock(record, 0, &cpu), S_OK);
    engineLock_[1] = 0;
    ASSERT_EQ(Unlock(record), S_OK);
    EXPECT_EQ(engineLock_[1], 0u);
    engineLock_[0] = 0;
}

TEST_F(MemoryManagerTest, LargeFreeSetsGoInRuns)
{
    constexpr uint32_t kCount = 60;
    std::vector<__SvcAllocation *> made;
    for (uint32_t i = 0; i < kCount; i++)
        made.push_back(Make(4096));
    for (__SvcAllocation *record : made)
        ASSERT_NE(record, nullptr);
    records_.clear();
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), kCount);
    __MmFreeRequest request = {nullptr, kCount, made.data()};
    const size_t callsBefore = runtime_->DeallocationCounts().size();
    EXPECT_EQ(mmFree(&request, &head_), S_OK);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
    // At most 53 handles go to the runtime in one call.
    const std::vector<UINT> calls(runtime_->DeallocationCounts().begin() + callsBefore,
                                  runtime_->DeallocationCounts().end());
    EXPECT_EQ(calls, (std::vector<UINT>{53, kCount - 53}));
}
