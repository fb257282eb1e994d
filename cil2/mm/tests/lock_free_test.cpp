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

// ---- Allocations over the caller's memory ------------------------------------------

// The allocation is the caller's pages: what the caller writes, before the
// creation or after it without a lock, the engine reads through the
// aperture; a lock answers the caller's own address; the engine's writes
// land there. Freeing unlocks the pages and the aperture no longer reaches
// them; the caller's bytes stay.
TEST_F(MemoryManagerTest, AnAllocationOverTheCallersMemoryIsThosePages)
{
    CallerPages pages(3);
    uint8_t *base = pages.Page(0);
    ASSERT_NE(base, nullptr);
    for (uint32_t i = 0; i < 3 * 4096; i++)
        base[i] = uint8_t(i * 13 + 1);
    const size_t mdls = simnt::LiveMdlCount();
    __SvcAllocation *record = Make(CallerMemoryData(3 * 4096), nullptr, false, nullptr, base);
    ASSERT_NE(record, nullptr);
    const simdxgk::Allocation *made = simdxgk::FindAllocation(record->allocationHandle);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->callerPages);
    EXPECT_EQ(made->segmentId, 2u) << "the aperture";
    EXPECT_EQ(simnt::LiveMdlCount(), mdls + 1) << "the caller's pages locked";
    const uint64_t gpu = made->address;
    base[0x1800] = 0x77;

    uint8_t back[16] = {};
    ASSERT_TRUE(engine_->ReadGpu(gpu + 0xFF8, back, sizeof back)); // across a page
    EXPECT_EQ(std::memcmp(back, base + 0xFF8, sizeof back), 0);
    ASSERT_TRUE(engine_->ReadGpu(gpu + 0x1800, back, 1));
    EXPECT_EQ(back[0], 0x77);

    void *cpu = nullptr;
    ASSERT_EQ(Lock(record, 0, &cpu), S_OK);
    EXPECT_EQ(cpu, base);
    ASSERT_EQ(Unlock(record), S_OK);
    EngineWrite(record, 0x2004, 0xC0FFEE11);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_TRUE(WaitIdle());
    uint32_t word = 0;
    std::memcpy(&word, base + 0x2004, 4);
    EXPECT_EQ(word, 0xC0FFEE11u);

    const size_t held = simnt::LiveMdlCount(); // the submission may have mapped pages of its own
    FreeAll();
    EXPECT_EQ(simnt::LiveMdlCount(), held - 1);
    EXPECT_FALSE(engine_->ReadGpu(gpu + 0x1800, back, 1) && back[0] == 0x77);
    EXPECT_EQ(base[0x1800], 0x77);
}

// A discard lock of a busy allocation over the caller's memory has no
// other place to rename to: it waits for the engine, so a lock answers
// the caller's pages only.
TEST_F(MemoryManagerTest, ADiscardOfBusyCallerMemoryWaitsInsteadOfRenaming)
{
    CallerPages pages(1);
    ASSERT_NE(pages.Page(0), nullptr);
    __SvcAllocation *record = Make(CallerMemoryData(4096), nullptr, false, nullptr, pages.Page(0));
    ASSERT_NE(record, nullptr);
    const uint32_t handle = record->allocationHandle;
    EngineWrite(record, 0, 7);
    engine_->Hold();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    void *cpu = nullptr;
    EXPECT_TRUE(FAILED(Lock(record, kMmLockDiscard | kMmLockNoExistingReference | kMmLockWriteOnly, &cpu)));
    EXPECT_EQ(record->allocationHandle, handle);
    engine_->Release();
    ASSERT_EQ(Lock(record, kMmLockDiscard | kMmLockNoExistingReference | kMmLockWriteOnly, &cpu), S_OK);
    EXPECT_EQ(cpu, pages.Page(0));
    EXPECT_EQ(record->allocationHandle, handle);
    ASSERT_EQ(Unlock(record), S_OK);
    FreeAll();
}

// Memory the caller cannot hand over is refused, and nothing of the call
// stays: neither the kernel's allocation nor locked pages.
enum class SecondPage { Writable, Unmapped, ReadOnly };
struct CallerMemoryCase {
    const char *name;
    uint32_t offset; // of the allocation's start in the caller's two pages
    uint32_t pages;  // the allocation's size
    SecondPage second;
    uint32_t segments; // the read and write sets asked
    HRESULT status;
};

void PrintTo(const CallerMemoryCase &c, std::ostream *out)
{
    *out << c.name;
}

class CallerMemoryRefusalTest : public MmTest, public ::testing::WithParamInterface<CallerMemoryCase>
{
};

TEST_P(CallerMemoryRefusalTest, NothingOfTheCallStays)
{
    const CallerMemoryCase &c = GetParam();
    CallerPages pages(2);
    ASSERT_NE(pages.Page(0), nullptr);
    if (c.second == SecondPage::Unmapped) {
        ASSERT_EQ(munmap(pages.Page(1), 4096), 0);
    } else if (c.second == SecondPage::ReadOnly) {
        ASSERT_EQ(mprotect(pages.Page(1), 4096, PROT_READ), 0);
    }
    __CilAllocPrivateData d = CallerMemoryData(c.pages * 4096);
    d.readSegmentSet = d.writeSegmentSet = c.segments;
    const size_t kernel = simdxgk::LiveAllocationCount(index_), thunks = simd3dkmt::LiveAllocationCount();
    const size_t mdls = simnt::LiveMdlCount();
    HRESULT status = S_OK;
    EXPECT_EQ(Make(d, nullptr, false, &status, pages.Page(0) + c.offset), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(simdxgk::LiveAllocationCount(index_), kernel);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), thunks);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls);
}

INSTANTIATE_TEST_SUITE_P(
    CallerMemory, CallerMemoryRefusalTest,
    ::testing::Values(CallerMemoryCase{"StartsInsideAPage", 16, 1, SecondPage::Writable, 2, E_INVALIDARG},
                      CallerMemoryCase{"RunsPastTheCallersMemory", 0, 2, SecondPage::Unmapped, 2, E_FAIL},
                      CallerMemoryCase{"RunsOverAReadOnlyPage", 0, 2, SecondPage::ReadOnly, 2, E_FAIL},
                      CallerMemoryCase{"NamesNoApertureSegment", 0, 1, SecondPage::Writable, 1,
                                       E_INVALIDARG}),
    [](const auto &param) { return std::string(param.param.name); });
