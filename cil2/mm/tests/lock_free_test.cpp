// Locks and frees of the memory manager through the runtime stand-in and the
// kernel driver: bytes written through a lock read back through the engine,
// the shared use count, and free sets larger than one runtime call takes.
#include "mm/tests/mm_fixture.h"
#include "sim/debug_capture.h"
#include "sim/win32_sim.h"

using MemoryManagerTest = MmTest;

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
    constexpr const char *kNotTaken = "shared engine lock not taken";
    sim::debug::Clear();
    EXPECT_FALSE(sim::debug::Contains(kNotTaken));
    engineLock_[0] = 1;
    const uint64_t before = sim::ClockNow();
    ASSERT_EQ(Lock(record, 0, &cpu), S_OK);
    EXPECT_GE(sim::ClockNow() - before, uint64_t(kMmEngineLockWaitMs) * 10000);
    EXPECT_TRUE(sim::debug::Contains(kNotTaken));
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

// A lock that acquires the aperture sends the word the kernel driver tests
// instead of the caller's private data.
TEST_F(MemoryManagerTest, AcquiringTheApertureSendsTheLockWord)
{
    __SvcAllocation *record = Make();
    ASSERT_NE(record, nullptr);
    const struct {
        uint32_t flags, sent;
    } cases[] = {{0, 0x1234}, {kMmLockAcquireAperture, kCilLockPrivateWord}};
    for (const auto &c : cases) {
        __MmLockRequest request = {};
        request.record = record;
        request.privateData = 0x1234;
        request.flags = c.flags;
        ASSERT_EQ(mmLock(&head_, &request), S_OK);
        ASSERT_FALSE(runtime_->LockWords().empty());
        EXPECT_EQ(runtime_->LockWords().back(), c.sent);
        EXPECT_EQ(Unlock(record), S_OK);
    }
}

// A count whose runtime infos and record pointers (28 bytes each) would not
// fit in 32 bits is refused before anything is sized or made from it.
TEST_F(MemoryManagerTest, CountsWhoseInfosOverflowAreRefused)
{
    __CilAllocPrivateData d = LocalBufferData(4096);
    const __CilResourcePrivateData call = {kCilResourcePrivateMagic, 0};
    __MmAllocDesc desc = {0, nullptr, 0, &d, sizeof d};
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    for (const uint32_t count : {0xFFFFFFFFu / 28 + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        __MmAllocRequest request = {};
        request.resourcePrivateData = &call;
        request.resourcePrivateDataSize = sizeof call;
        request.count = count;
        request.allocations = &desc;
        EXPECT_EQ(mmAlloc(&head_, &request), E_OUTOFMEMORY);
        EXPECT_EQ(desc.handle, 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
    }
}

// ---- Locks and frees of a busy allocation ------------------------------------------

// A lock of an allocation the held engine has not yet written.
struct BusyLockCase {
    const char *name;
    uint32_t flags;
    HRESULT status;
    bool newPlace;    // the lock answered another handle
    bool recordTakes; // the record's allocation handle follows it
};

class BusyLockTest : public MmTest, public ::testing::WithParamInterface<BusyLockCase>
{
};

TEST_P(BusyLockTest, AnswersByItsFlags)
{
    const BusyLockCase &c = GetParam();
    __SvcAllocation *record = Make();
    ASSERT_NE(record, nullptr);
    const uint32_t handle = record->allocationHandle;
    Write({0x54001408});
    EngineWrite(record, 0, 7);
    engine_->Hold();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);

    void *cpu = nullptr;
    __MmLockRequest answer = {};
    EXPECT_EQ(Lock(record, c.flags, &cpu, &answer), c.status);
    if (FAILED(c.status)) {
        EXPECT_EQ(record->allocationHandle, handle);
        EXPECT_EQ(simd3dkmt::OpenLockCount(), 0u);
        return;
    }
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(answer.newHandle != 0, c.newPlace);
    EXPECT_EQ(record->lockHandle != handle, c.newPlace);
    EXPECT_EQ(record->allocationHandle != handle, c.recordTakes);
    if (c.flags & kMmLockPeek) {
        EXPECT_EQ(answer.peekHandle, record->lockHandle);
    }
    EXPECT_EQ(Unlock(record, true), S_OK);
    // The caller of a peek adopts the new place itself.
    if (c.flags & kMmLockPeek)
        mmRename(&head_, record, answer.peekHandle);
    if (c.recordTakes) {
        EXPECT_EQ(record->backingHandle, record->allocationHandle);
        EXPECT_EQ(record->listIndex, -1);
    }
    EXPECT_EQ(simd3dkmt::OpenLockCount(), 0u);
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Locks, BusyLockTest,
    ::testing::Values(BusyLockCase{"DoNotWait", kMmLockDoNotWait, D3DERR_WASSTILLDRAWING, false, false},
                      BusyLockCase{"IgnoreSync", kMmLockDoNotWait | kMmLockIgnoreSync, S_OK, false, false},
                      BusyLockCase{"DiscardRetriedAfterAFlush", kMmLockDiscard | kMmLockWriteOnly, S_OK, true,
                                   true},
                      BusyLockCase{"DiscardPeek", kMmLockDiscard | kMmLockNoExistingReference | kMmLockPeek,
                                   S_OK, true, false}),
    [](const auto &param) { return std::string(param.param.name); });

// A resource freed while one of its allocations is in the open batch: the
// batch is submitted first, so it never names a freed allocation.
TEST_F(MemoryManagerTest, AFreeByResourceSubmitsTheOpenBatchFirst)
{
    __SvcResource resource = {};
    resource.runtimeResource = reinterpret_cast<HANDLE>(uintptr_t(0x5001));
    __SvcAllocation *record = Make(LocalBufferData(4096), &resource);
    ASSERT_NE(record, nullptr);
    Write({0x54001408});
    EngineWrite(record, 0, 7);
    const uint32_t submissions = contexts_[0].submissions;
    __MmFreeRequest request = {&resource, 0, nullptr};
    EXPECT_EQ(mmFree(&request, &head_), S_OK);
    EXPECT_EQ(contexts_[0].submissions, submissions + 1);
    EXPECT_EQ(resource.ringNext, nullptr);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
}

TEST_F(MemoryManagerTest, AFreeInTheOpenBatchWaitsForContextZerosSubmission)
{
    __SvcAllocation *record = Make();
    ASSERT_NE(record, nullptr);
    records_.clear();
    Write({0x54001408});
    EngineWrite(record, 0, 7);
    const size_t calls = runtime_->DeallocationCounts().size();
    __MmFreeRequest request = {nullptr, 1, &record};
    ASSERT_EQ(mmFree(&request, &head_), S_OK);
    EXPECT_EQ(runtime_->DeallocationCounts().size(), calls);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 1u);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_EQ(runtime_->DeallocationCounts().size(), calls + 1);
    EXPECT_TRUE(WaitIdle());
}
