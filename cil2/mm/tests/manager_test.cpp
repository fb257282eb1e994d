// The allocation manager through the memory manager, the runtime stand-in
// and the kernel driver: classes of requests, placements sharing a pool that
// the engine writes, waits and renames against the fence the engine writes
// at the end of every batch, compaction, the reserved range of codes 18 and
// 19, frees by resource, and heap faults.
#include "mm/am.h"
#include "mm/tests/mm_fixture.h"
#include "sim/win32_sim.h"

namespace
{

class ManagerTest : public MmTest
{
  protected:
    void SetUp() override
    {
        MmTest::SetUp();
        if (HasFatalFailure())
            return;
        head_.sharedEngineLock = nullptr;
        fence_ = MakeAllocation(4096);
    }
    void TearDown() override
    {
        engine_->Release();
        FreeAll();
        cmFlushAll(&head_);
        EXPECT_TRUE(WaitIdle());
        mmiDestroyAllocationManager(&head_);
        head_.amFenceMemory = nullptr;
        FrontEndTest::TearDown();
    }

    // Fence memory in a test allocation: the engine writes the value there.
    HRESULT Install(uint32_t reserved = 0)
    {
        __CmDeviceCallbacks cb = {};
        cb.createFenceMemory = [](void *self, void **memory) {
            *memory = static_cast<ManagerTest *>(self)->fence_;
            return S_OK;
        };
        cb.writeFence = [](void *self, void *memory, uint64_t value, uint32_t **at) {
            uint32_t *words = *at;
            words[0] = kMemoryWrite;
            words[1] = 0;
            words[2] = uint32_t(value);
            words[3] = uint32_t(value >> 32);
            AddAllocationListEntry(kPlainAddress, &static_cast<ManagerTest *>(self)->head_, words,
                                   static_cast<__SvcAllocation *>(memory), 0, 1, 0, 1);
            *at += 4;
        };
        cb.readFence = [](void *, void *memory) {
            uint64_t value = 0;
            const simdxgk::Allocation *a =
                simdxgk::FindAllocation(static_cast<__SvcAllocation *>(memory)->allocationHandle);
            if (a && a->cpu)
                std::memcpy(&value, a->cpu, sizeof value);
            return value;
        };
        cb.destroyFenceMemory = [](void *, void *) {};
        cb.context = this;
        cb.wantsAllocationManager = 1;
        cb.reservedVideoMemory = reserved;
        return cmSetDeviceCallbacks(&head_, &cb);
    }

    __AmManager *Manager() { return static_cast<__AmManager *>(head_.allocationManager); }
    AmPlacement *Slot(const __SvcAllocation *record) { return amSlot(Manager(), record->placement); }
    uint32_t LivePlacements() { return uint32_t(Manager()->placements->used); }

    // Submits a batch that has the engine write into the allocation.
    void Submit(__SvcAllocation *record, uint32_t value = 1)
    {
        EngineWrite(record, 0, value);
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
    }

    __SvcAllocation *fence_ = nullptr;
};

// ---- Classes ------------------------------------------------------------------

constexpr uint32_t kVisible = CIL_ALLOC_FLAG_CPU_VISIBLE;

struct ClassCase {
    const char *name;
    uint32_t readSet, flags, driverFlags, size;
    uint32_t cls;
};

const ClassCase kClasses[] = {
    {"Segment2", 2, kVisible, 0, 4096, 0},
    {"Segment1Hidden", 1, 0, 0, 4096, 1},
    {"BothSegments", 3, kVisible, 0, 4096, 2},
    {"Segment1Visible", 1, kVisible, 0, 4096, kAmOwnClass},
    {"CachedSegment2", 2, kVisible | CIL_ALLOC_FLAG_CACHED, 0, 4096, kAmOwnClass},
    {"AtTheSizeLimit", 2, kVisible, 0, kAmLargeBytes, 0},
    {"AboveTheSizeLimit", 2, kVisible, 0, kAmLargeBytes + 1, kAmOwnClass},
    {"Segment1OnlyUsageHasNoPools", 1, 0, 1u << 10, 4096, kAmOwnClass},
};

class ClassTest : public ManagerTest, public ::testing::WithParamInterface<ClassCase>
{
};

TEST_P(ClassTest, RequestsArePlacedByTheirClass)
{
    ASSERT_EQ(Install(), S_OK);
    const ClassCase &c = GetParam();
    __CilAllocPrivateData d = LocalBufferData(c.size);
    d.readSegmentSet = d.writeSegmentSet = c.readSet;
    d.allocationFlags = c.flags;
    d.driverFlags = c.driverFlags;
    __SvcAllocation *record = Make(d);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->placement, 0u);
    EXPECT_EQ(record->allocationHandle, record->placement);
    ASSERT_NE(Slot(record), nullptr);
    EXPECT_EQ(Slot(record)->cls, c.cls);
    // The backing allocation is a 4 MB pool, or the allocation itself.
    const simdxgk::Allocation *backing = simdxgk::FindAllocation(record->backingHandle);
    ASSERT_NE(backing, nullptr);
    __CilAllocPrivateData made;
    ASSERT_GE(backing->privateData.size(), sizeof made);
    std::memcpy(&made, backing->privateData.data(), sizeof made);
    EXPECT_EQ(made.size, c.cls == kAmOwnClass ? c.size : kAmPoolBytes);
    EXPECT_EQ(record->listIndexWord == &record->listIndex, c.cls == kAmOwnClass);
}

INSTANTIATE_TEST_SUITE_P(Manager, ClassTest, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassCase> &c) { return c.param.name; });

// A segment set naming no segment of the adapter reaches no pool: the kernel
// refuses the request, and the manager hands out no record.
TEST_F(ManagerTest, ARequestNamingNoSegmentOfTheAdapterIsRefused)
{
    ASSERT_EQ(Install(), S_OK);
    __CilAllocPrivateData d = LocalBufferData(4096);
    d.readSegmentSet = d.writeSegmentSet = 4;
    d.allocationFlags = 0;
    HRESULT status = S_OK;
    EXPECT_EQ(Make(d, nullptr, false, &status), nullptr);
    EXPECT_EQ(status, E_INVALIDARG);
}

// An allocation over the caller's memory is the runtime's own, never a
// placement: the manager's memory is not the caller's.
TEST_F(ManagerTest, AnAllocationOverTheCallersMemoryIsNotPlaced)
{
    ASSERT_EQ(Install(), S_OK);
    CallerPages pages(1);
    ASSERT_NE(pages.Page(0), nullptr);
    pages.Page(0)[100] = 0x3D;
    __SvcAllocation *record = Make(CallerMemoryData(4096), nullptr, false, nullptr, pages.Page(0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->placement, 0u);
    const simdxgk::Allocation *made = simdxgk::FindAllocation(record->allocationHandle);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->callerPages);
    EXPECT_EQ(ReadBack(record, 100) & 0xFF, 0x3Du);
    FreeAll(); // before the pages go
}

// ---- Pools ----------------------------------------------------------------------

TEST_F(ManagerTest, WithoutFenceMemoryThereIsNoManager)
{
    __CmDeviceCallbacks cb = {};
    cb.wantsAllocationManager = 1;
    ASSERT_EQ(cmSetDeviceCallbacks(&head_, &cb), S_OK);
    EXPECT_EQ(head_.allocationManager, nullptr);
    __SvcAllocation *record = Make(EitherSegmentData(4096));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->placement, 0u);
}

TEST_F(ManagerTest, PlacementsShareOnePoolThatTheEngineWrites)
{
    ASSERT_EQ(Install(), S_OK);
    __SvcAllocation *a = Make(EitherSegmentData(4096));
    __SvcAllocation *b = Make(EitherSegmentData(4096));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->backingHandle, b->backingHandle);
    EXPECT_NE(a->backingOffset, b->backingOffset);
    // The fence allocation and one pool.
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 2u);

    Write({0x54001408});
    EngineWrite(a, 8, 0xA11CE);
    EngineWrite(b, 8, 0xB0B);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const simd3d9::KeptBuffer &batch = runtime_->Buffers().back();
    // Entry 0, the pool once for both placements, the fence.
    EXPECT_EQ(batch.allocations.size(), 3u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadBack(a, 8), 0xA11CEu);
    EXPECT_EQ(ReadBack(b, 8), 0xB0Bu);
    // The batch carried its fence, and the GPU passed it.
    EXPECT_EQ(cmGetCompletedFence(&head_), head_.amFenceCounter);
    EXPECT_EQ(Slot(a)->lastUse, head_.amFenceCounter);
}

TEST_F(ManagerTest, BusyPlacementsAnswerStillDrawingWithoutWaitingAndAfterTheBoundedWait)
{
    ASSERT_EQ(Install(), S_OK);
    __SvcAllocation *record = Make(EitherSegmentData(4096));
    ASSERT_NE(record, nullptr);
    engine_->Hold();
    Submit(record, 0x5EED);
    void *cpu = nullptr;
    EXPECT_EQ(Lock(record, kMmLockDoNotWait, &cpu), D3DERR_WASSTILLDRAWING);
    // Ignoring the synchronisation skips the test.
    ASSERT_EQ(Lock(record, kMmLockDoNotWait | kMmLockIgnoreSync, &cpu), S_OK);
    ASSERT_EQ(Unlock(record), S_OK);
    // A waiting lock gives up after about 30 s of the clock.
    const uint64_t before = sim::ClockNow();
    EXPECT_EQ(Lock(record, 0, &cpu), D3DERR_WASSTILLDRAWING);
    EXPECT_GE(sim::ClockNow() - before, 290000000u);
    EXPECT_LT(sim::ClockNow() - before, 400000000u);
    engine_->Release();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadBack(record, 0), 0x5EEDu);
}

// A waiting lock reads the fence again on every try: let go a second into
// the wait, the engine writes the batch and its fence, and the lock is
// granted then rather than after the bounded wait.
TEST_F(ManagerTest, AWaitingLockEndsOnceTheEngineWritesTheFence)
{
    ASSERT_EQ(Install(), S_OK);
    __SvcAllocation *record = Make(EitherSegmentData(4096));
    ASSERT_NE(record, nullptr);
    engine_->Hold();
    Submit(record, 0x5EED);
    constexpr uint64_t kSecond = 10000000;
    const uint64_t before = sim::ClockNow();
    sim::ClockSetAlarm(
        before + kSecond, [](void *engine, uint64_t) { static_cast<simhw::CommandEngine *>(engine)->Release(); },
        engine_);
    void *cpu = nullptr;
    ASSERT_EQ(Lock(record, kMmLockReadOnly, &cpu), S_OK);
    const uint64_t waited = sim::ClockNow() - before;
    EXPECT_GE(waited, kSecond);
    EXPECT_LT(waited, 2 * kSecond);
    ASSERT_NE(cpu, nullptr);
    uint32_t value = 0;
    std::memcpy(&value, cpu, sizeof value);
    EXPECT_EQ(value, 0x5EEDu);
    ASSERT_EQ(Unlock(record), S_OK);
}

TEST_F(ManagerTest, ADiscardRenamesAndTheOldPlaceIsReusedOnlyAfterItsFence)
{
    ASSERT_EQ(Install(), S_OK);
    // Two placements fill a pool.
    const __CilAllocPrivateData half = EitherSegmentData(2u << 20);
    __SvcAllocation *a = Make(half);
    ASSERT_NE(a, nullptr);
    const uint32_t pool = a->backingHandle, oldOffset = a->backingOffset, oldHandle = a->allocationHandle;
    engine_->Hold();
    Submit(a);

    void *cpu = nullptr;
    __MmLockRequest answer;
    ASSERT_EQ(Lock(a, kMmLockDiscard | kMmLockWriteOnly, &cpu, &answer), S_OK);
    EXPECT_EQ(answer.newHandle, 1u);
    EXPECT_NE(a->allocationHandle, oldHandle);
    EXPECT_EQ(a->listIndex, -1);
    EXPECT_EQ(a->backingHandle, pool);
    EXPECT_NE(a->backingOffset, oldOffset);
    ASSERT_EQ(Unlock(a), S_OK);
    // The next submission naming the new place releases the old one, which
    // the GPU has not passed yet: a new allocation needs a new pool.
    Submit(a);
    __SvcAllocation *b = Make(half);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->backingHandle, pool);

    engine_->Release();
    ASSERT_TRUE(WaitIdle());
    __SvcAllocation *c = Make(half);
    __SvcAllocation *d = Make(half);
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->backingHandle, b->backingHandle);
    EXPECT_EQ(d->backingHandle, pool);
    EXPECT_EQ(d->backingOffset, oldOffset);
}

struct RenameCase {
    const char *name;
    uint32_t limit;
    uint32_t thirdRenames;
};

class RenameLimitTest : public ManagerTest, public ::testing::WithParamInterface<RenameCase>
{
};

TEST_P(RenameLimitTest, OutstandingRenamesStayWithinTheLimit)
{
    ASSERT_EQ(Install(), S_OK);
    __CilAllocPrivateData data = EitherSegmentData(4096);
    data.maxRenamingListLength = GetParam().limit;
    __SvcAllocation *record = Make(data);
    ASSERT_NE(record, nullptr);
    engine_->Hold();
    Submit(record);
    void *cpu = nullptr;
    __MmLockRequest answer;
    for (uint32_t i = 0; i < 2; i++) {
        ASSERT_EQ(Lock(record, kMmLockDiscard, &cpu, &answer), S_OK);
        EXPECT_EQ(answer.newHandle, 1u) << i;
        ASSERT_EQ(Unlock(record), S_OK);
    }
    // At the limit the lock is refused; the retry after the flush, with no
    // reference left, keeps the placement the GPU does not use.
    ASSERT_EQ(Lock(record, kMmLockDiscard, &cpu, &answer), S_OK);
    EXPECT_EQ(answer.newHandle, GetParam().thirdRenames);
    ASSERT_EQ(Unlock(record), S_OK);
    // The first placement and its renames wait for a submission to release them.
    EXPECT_EQ(LivePlacements(), 3u + GetParam().thirdRenames);
}

INSTANTIATE_TEST_SUITE_P(Manager, RenameLimitTest,
                         ::testing::Values(RenameCase{"LimitOfTwo", 2, 0}, RenameCase{"NoLimit", 0, 1}),
                         [](const ::testing::TestParamInfo<RenameCase> &c) { return c.param.name; });

TEST_F(ManagerTest, EverySixtyFourthSubmissionGivesBackEmptyPools)
{
    ASSERT_EQ(Install(), S_OK);
    __SvcAllocation *record = Make(EitherSegmentData(4096));
    ASSERT_NE(record, nullptr);
    Submit(record);
    ASSERT_TRUE(WaitIdle());
    FreeAll();
    EXPECT_EQ(LivePlacements(), 0u);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 2u); // the fence and the empty pool
    while (Manager()->submissions % kAmCompactEvery != kAmCompactEvery - 1) {
        Write({0x54001408});
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
    }
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 2u);
    Write({0x54001408});
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 1u);
    EXPECT_EQ(Manager()->lists[0], nullptr);
}

TEST_F(ManagerTest, AFreeByResourceGivesBackEveryPlacement)
{
    ASSERT_EQ(Install(), S_OK);
    __SvcResource resource = {};
    for (int i = 0; i < 3; i++)
        ASSERT_NE(Make(EitherSegmentData(4096), &resource), nullptr);
    ASSERT_NE(resource.managerResource, 0u);
    EXPECT_EQ(LivePlacements(), 3u);
    const size_t calls = runtime_->DeallocationCounts().size();
    __MmFreeRequest request = {&resource, 0, nullptr};
    EXPECT_EQ(mmFree(&request, &head_), S_OK);
    EXPECT_EQ(LivePlacements(), 0u);
    EXPECT_EQ(resource.ringNext, nullptr);
    EXPECT_EQ(resource.managerResource, 0u);
    // The runtime made none of them and frees nothing.
    EXPECT_EQ(runtime_->DeallocationCounts().size(), calls);
}

TEST_F(ManagerTest, AFreeInTheOpenBatchWaitsForTheSubmission)
{
    ASSERT_EQ(Install(), S_OK);
    __SvcAllocation *record = Make(EitherSegmentData(4096));
    ASSERT_NE(record, nullptr);
    Write({0x54001408});
    EngineWrite(record, 0, 7);
    records_.clear();
    __MmFreeRequest request = {nullptr, 1, &record};
    ASSERT_EQ(mmFree(&request, &head_), S_OK);
    EXPECT_EQ(LivePlacements(), 1u);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_EQ(LivePlacements(), 0u);
}

// ---- The reserved range ---------------------------------------------------------

TEST_F(ManagerTest, TheReservedRangeComesThroughCodes18And19)
{
    ASSERT_EQ(Install(1), S_OK);
    std::vector<uint32_t> codes;
    for (const EscapeLog &e : escapes_)
        if (e.cls == 1)
            codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{18, 19, 24}));
    ASSERT_NE(Manager()->reserved.cpu, nullptr);
    EXPECT_EQ(Manager()->reserved.size, 0x200000u);
    EXPECT_EQ(head_.reservedVideoMemory, 1u);

    __SvcAllocation *record = Make(EitherSegmentData(4096), nullptr, true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->fixedAddress, 1u);
    EXPECT_EQ(Slot(record)->cls, kAmReservedClass);
    void *cpu = nullptr;
    __MmLockRequest answer;
    ASSERT_EQ(Lock(record, kMmLockWriteOnly, &cpu, &answer), S_OK);
    EXPECT_EQ(answer.gpuAddress, uint32_t(Manager()->reserved.localOffset + record->backingOffset));
    const uint32_t pattern = 0x600DF00D;
    std::memcpy(cpu, &pattern, 4);
    ASSERT_EQ(Unlock(record), S_OK);
    uint32_t back = 0;
    ASSERT_TRUE(engine_->ReadGpu(answer.gpuAddress, &back, 4));
    EXPECT_EQ(back, pattern);
    // A request without the fixed-address switch stays in the pools.
    __SvcAllocation *pooled = Make(EitherSegmentData(4096));
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->fixedAddress, 0u);
    EXPECT_EQ(Slot(pooled)->cls, 2u);
}

TEST_F(ManagerTest, AFailedReservedRangeEscapeLeavesNoManager)
{
    failEscapeClass = 1;
    failEscapeCode = 19;
    EXPECT_EQ(Install(1), S_OK);
    EXPECT_EQ(head_.allocationManager, nullptr);
    __SvcAllocation *record = Make(EitherSegmentData(4096), nullptr, true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->placement, 0u);
}

// Acquiring the aperture is for allocations of their own: a placement
// refuses it and stays as it was.
TEST_F(ManagerTest, APlacementRefusesToAcquireTheAperture)
{
    ASSERT_EQ(Install(), S_OK);
    __SvcAllocation *record = Make(EitherSegmentData(4096));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->placement, 0u);
    const uint32_t placement = record->placement;
    void *cpu = nullptr;
    EXPECT_EQ(Lock(record, kMmLockAcquireAperture, &cpu), E_FAIL);
    EXPECT_EQ(record->placement, placement);
    EXPECT_EQ(Slot(record)->lockCount, 0u);
    ASSERT_EQ(Lock(record, 0, &cpu), S_OK);
    EXPECT_NE(cpu, nullptr);
    EXPECT_EQ(Unlock(record), S_OK);
}

// Private data that is not exactly 152 bytes is refused, and the placements
// the same call made before it go with it.
TEST_F(ManagerTest, PrivateDataOfAnotherSizeUnwindsTheCall)
{
    ASSERT_EQ(Install(), S_OK);
    // The class's pool exists before the counts are taken.
    ASSERT_NE(Make(EitherSegmentData(4096)), nullptr);
    FreeAll();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const uint32_t allocations = simd3dkmt::LiveAllocationCount();
    const __CilResourcePrivateData call = {kCilResourcePrivateMagic, 0};
    for (const uint32_t bytes : {0u, 148u, 156u}) {
        SCOPED_TRACE(bytes);
        __CilAllocPrivateData good = EitherSegmentData(4096), bad[2] = {good, good};
        __MmAllocDesc desc[2] = {{0, nullptr, 0, &good, sizeof good}, {0, nullptr, 0, bad, bytes}};
        if (bytes == 0)
            desc[1].privateData = nullptr;
        __SvcResource resource = {};
        __MmAllocRequest request = {};
        request.resource = &resource;
        request.resourcePrivateData = &call;
        request.resourcePrivateDataSize = sizeof call;
        request.count = 2;
        request.allocations = desc;
        EXPECT_EQ(mmAlloc(&head_, &request), E_INVALIDARG);
        EXPECT_EQ(desc[0].handle, 0u);
        EXPECT_EQ(desc[1].handle, 0u);
        EXPECT_EQ(resource.managerResource, 0u);
        EXPECT_EQ(LivePlacements(), 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
    }
}

// ---- Faults -----------------------------------------------------------------------

TEST_F(ManagerTest, AHeapFaultAtEveryAllocationLeaksNothing)
{
    const uint32_t baseline = simwin32::TotalHeapLiveBlocks();
    const uint32_t allocations = simd3dkmt::LiveAllocationCount();
    bool made = false;
    for (uint32_t n = 0; n < 200 && !made; n++) {
        simwin32::FailHeapAllocations(n, 1);
        const bool installed = Install() == S_OK && head_.allocationManager;
        __SvcResource resource = {};
        HRESULT status = E_FAIL;
        __SvcAllocation *record =
            installed ? Make(EitherSegmentData(4096), &resource, false, &status) : nullptr;
        simwin32::FailHeapAllocations(0, 0);
        made = record != nullptr;
        if (record) {
            __MmFreeRequest request = {&resource, 0, nullptr};
            EXPECT_EQ(mmFree(&request, &head_), S_OK);
        } else {
            EXPECT_EQ(resource.managerResource, 0u) << n;
        }
        mmiDestroyAllocationManager(&head_);
        head_.amFenceMemory = nullptr;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baseline) << n;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << n;
    }
    EXPECT_TRUE(made);
}

} // namespace
