// The device's fence memory through the memory manager, the runtime stand-in
// and the kernel driver: an 8-byte allocation of non-local memory that the
// engine writes through the aperture at the end of every batch, the value
// written at a caller's cursor or in the owner's context, the allocation
// manager reading the engine's fence, and failures that leave nothing.
#include "cm/tests/frontend_fixture.h"
#include "device/fence_memory.h"
#include "mm/mm.h"
#include "sim/debug_capture.h"

namespace
{

class FenceMemoryTest : public FrontEndTest
{
  protected:
    FenceMemoryTest() { allocationManager_ = 1; }
    void TearDown() override
    {
        if (engine_)
            engine_->Release();
        FrontEndTest::TearDown();
    }

    static __SvcAllocation *Svc(void *fence)
    {
        auto *object = static_cast<CilFenceMemory *>(fence);
        return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(object->allocation.handle));
    }
    const simdxgk::Allocation *Backing(void *fence)
    {
        return simdxgk::FindAllocation(Svc(fence)->allocationHandle);
    }
    // A batch with one engine write into a local buffer, submitted.
    void SubmitOneWrite()
    {
        __SvcAllocation *target = MakeAllocation();
        uint32_t *words = Write({0x43008001, 0, 0x600D, 0});
        ASSERT_NE(words, nullptr);
        ASSERT_EQ(AddAllocationListEntry(3, &head_, words, target, 0, 1, 0, 1), S_OK);
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
    }
};

TEST_F(FenceMemoryTest, TheEngineWritesTheBatchFenceIntoNonLocalMemory)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    ASSERT_NE(head_.amFenceMemory, nullptr);
    // With fence memory the device has its allocation manager.
    EXPECT_NE(head_.allocationManager, nullptr);
    const simdxgk::Allocation *backing = Backing(head_.amFenceMemory);
    ASSERT_NE(backing, nullptr);
    EXPECT_EQ(backing->segmentId, 2u); // the aperture
    EXPECT_EQ(static_cast<CilFenceMemory *>(head_.amFenceMemory)->cpu, backing->cpu);
    EXPECT_EQ(cilFenceValue(head_.amFenceMemory), 0u);

    // Each submission ends with the next fence value, which the engine writes.
    uint64_t last = head_.amFenceCounter;
    for (int batch = 0; batch < 2; batch++) {
        SubmitOneWrite();
        ASSERT_TRUE(WaitIdle());
        EXPECT_GT(head_.amFenceCounter, last);
        last = head_.amFenceCounter;
        EXPECT_EQ(cmGetCompletedFence(&head_), last);
    }
    EXPECT_EQ(cilFencePassedCb(&device_, head_.amFenceMemory, last), 1u);
    EXPECT_EQ(cilFencePassedCb(&device_, head_.amFenceMemory, last + 1), 0u);
    EXPECT_EQ(cilFencePassedCb(&device_, nullptr, 0), 0u);
    EXPECT_EQ(cilFenceReadCb(&device_, nullptr), 0u);
}

// A small buffer's first reservation sends one 0 dword to ask for larger
// buffers. That request has no batch header, so it carries no fence: the
// kernel driver takes a buffer of 16 bytes or more as starting with a
// header, and would have refused the fence command it then blanks.
TEST_F(FenceMemoryTest, TheResizeRequestCarriesNoFenceAndTheKernelTakesIt)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    ASSERT_LT(contexts_[0].commandSize, 0x10000u);
    const size_t sent = simd3dkmt::Submissions().size();
    ASSERT_NE(Write({0x54001408}), nullptr);
    ASSERT_EQ(runtime_->Buffers().size(), 1u);
    const simd3d9::KeptBuffer &request = runtime_->Buffers()[0];
    EXPECT_EQ(request.command, (std::vector<uint32_t>{0, kCilCommandEndMarker}));
    EXPECT_EQ(request.flags.Value & 7, 7u);
    EXPECT_EQ(request.result, S_OK);
    ASSERT_EQ(simd3dkmt::Submissions().size(), sent + 1);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
    EXPECT_FALSE(sim::debug::Contains("refused"));
    // The larger buffer came back with it, before the first batch.
    EXPECT_EQ(contexts_[0].commandSize, 0x4000u);
    EXPECT_EQ(head_.amFenceCounter, 0u);

    // The first batch carries the first fence, which the engine writes.
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(runtime_->Buffers().back().result, S_OK);
    EXPECT_EQ(head_.amFenceCounter, 1u);
    EXPECT_EQ(cmGetCompletedFence(&head_), 1u);
}

TEST_F(FenceMemoryTest, AHeldEngineKeepsAPlacementBusyUntilItWritesTheFence)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    ASSERT_NE(head_.allocationManager, nullptr);
    __CilAllocPrivateData d = LocalBufferData(4096);
    d.readSegmentSet = d.writeSegmentSet = 3;
    const __CilResourcePrivateData call = {kCilResourcePrivateMagic, 0};
    __MmAllocDesc desc = {0, nullptr, 0, &d, sizeof d};
    __MmAllocRequest request = {};
    request.resourcePrivateData = &call;
    request.resourcePrivateDataSize = sizeof call;
    request.count = 1;
    request.allocations = &desc;
    ASSERT_EQ(mmAlloc(&head_, &request), S_OK);
    auto *record = reinterpret_cast<__SvcAllocation *>(desc.handle);
    ASSERT_NE(record->placement, 0u);

    engine_->Hold();
    uint32_t *words = Write({0x43008001, 0, 0xFE11CE, 0});
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(AddAllocationListEntry(3, &head_, words, record, 0, 1, 16, 1), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    __MmLockRequest lock = {};
    lock.record = record;
    lock.flags = kMmLockDoNotWait;
    EXPECT_EQ(mmLock(&head_, &lock), D3DERR_WASSTILLDRAWING);
    EXPECT_EQ(cmGetCompletedFence(&head_), 0u);

    engine_->Release();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(mmLock(&head_, &lock), S_OK);
    ASSERT_NE(lock.cpu, nullptr);
    uint32_t value = 0;
    std::memcpy(&value, static_cast<uint8_t *>(lock.cpu) + 16, 4);
    EXPECT_EQ(value, 0xFE11CEu);
    const __MmUnlockRequest unlock = {1, &record};
    EXPECT_EQ(mmUnlock(&unlock, &head_), S_OK);
    __MmFreeRequest free = {nullptr, 1, &record};
    EXPECT_EQ(mmFree(&free, &head_), S_OK);
}

// ---- Writes of a caller ------------------------------------------------------------

struct WriteCase {
    const char *name;
    bool cursor;
    uint32_t flag;
    uint32_t low, high;
};

const WriteCase kWrites[] = {
    {"AtTheCursor", true, 0, 0x1234, 0},
    {"AtTheCursorWithTheFlagBit", true, 1, 0x89ABCDEF, 0x01234567},
    {"InTheOwnersContext", false, 0, 0xFFFFFFFF, 7},
    {"SmallValueInTheOwnersContext", false, 1, 3, 0},
};

class FenceWriteTest : public FenceMemoryTest, public ::testing::WithParamInterface<WriteCase>
{
};

TEST_P(FenceWriteTest, TheValueLandsWhereTheEngineWritesIt)
{
    const WriteCase &c = GetParam();
    ASSERT_EQ(CreateDevice(), S_OK);
    void *fence = nullptr;
    ASSERT_EQ(cilCreateFenceMemory(&device_, &fence, 0), S_OK);
    ASSERT_NE(fence, nullptr);
    const uint32_t header =
        (cilDeviceChipCode(&device_) == kCilChip14 ? 0x43005801u : 0x43000001u) | (c.flag ? 0x8000u : 0u);
    if (c.cursor) {
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = 4;
        space.writePointer = &at;
        ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
        uint32_t *start = at;
        ASSERT_EQ(cilEmitFenceWrite(fence, c.low, c.high, c.flag, &at, &device_), S_OK);
        EXPECT_EQ(at - start, 4);
        EXPECT_EQ(start[0], header);
        EXPECT_EQ(start[2], c.low);
        EXPECT_EQ(start[3], c.high);
        // Nothing is committed until the caller does.
        EXPECT_EQ(contexts_[0].writePointer, start);
        cmCommit(&head_, 0, 4);
    } else {
        ASSERT_EQ(cilEmitFenceWrite(fence, c.low, c.high, c.flag, nullptr, &device_), S_OK);
        const uint32_t *end = contexts_[0].writePointer;
        EXPECT_EQ(end[-4], header);
        EXPECT_EQ(end[-2], c.low);
        EXPECT_EQ(end[-1], c.high);
    }
    EXPECT_EQ(cilFenceValue(fence), 0u);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_TRUE(WaitIdle());
    // The engine stores both words of the plain form; the form with bit 15
    // (the kernel's, whose fence page keeps fences in consecutive words)
    // stores the low word alone.
    EXPECT_EQ(cilFenceValue(fence), c.flag ? uint64_t(c.low) : uint64_t(c.high) << 32 | c.low);
    EXPECT_EQ(cilDestroyFenceMemory(&device_, fence), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Fence, FenceWriteTest, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase> &c) { return c.param.name; });

// On a linked pair the write of a fence owned by the second GPU goes into
// that GPU's context, and the caller's target mask comes back as it was.
class LinkedFenceMemoryTest : public FenceMemoryTest
{
  protected:
    LinkedFenceMemoryTest() { links_ = 2; }
};

TEST_F(LinkedFenceMemoryTest, TheOwnersContextTakesTheWrite)
{
    ASSERT_EQ(CreateDevice(2), S_OK);
    void *fence = nullptr;
    ASSERT_EQ(cilCreateFenceMemory(&device_, &fence, 1), S_OK);
    head_.targetMask = 3;
    const uint32_t *first = contexts_[0].writePointer, *second = contexts_[1].writePointer;
    ASSERT_EQ(cilEmitFenceWrite(fence, 0x77, 0, 0, nullptr, &device_), S_OK);
    EXPECT_EQ(head_.targetMask, 3u);
    EXPECT_EQ(contexts_[0].writePointer, first);
    const uint32_t *end = contexts_[1].writePointer;
    ASSERT_GE(end - second, 4);
    EXPECT_EQ(end[-2], 0x77u);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cilDestroyFenceMemory(&device_, fence), S_OK);
}

// ---- Failures ----------------------------------------------------------------------

TEST_F(FenceMemoryTest, NullObjectsAndOutPointersAreRefused)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    EXPECT_EQ(cilCreateFenceMemory(&device_, nullptr, 0), E_FAIL);
    EXPECT_EQ(cilDestroyFenceMemory(&device_, nullptr), E_FAIL);
    uint32_t word = 0, *at = &word;
    EXPECT_EQ(cilEmitFenceWrite(nullptr, 1, 0, 0, &at, &device_), E_FAIL);
    EXPECT_EQ(at, &word);
}

TEST_F(FenceMemoryTest, AFailedLockGivesTheAllocationBack)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    const size_t live = simd3dkmt::LiveAllocationCount();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    void *fence = nullptr;
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 1, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(cilCreateFenceMemory(&device_, &fence, 0), E_OUTOFMEMORY);
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 0, STATUS_SUCCESS);
    EXPECT_EQ(fence, nullptr);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
}

TEST_F(FenceMemoryTest, AHeapFaultAtEveryAllocationLeaksNothing)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    const size_t live = simd3dkmt::LiveAllocationCount();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    bool made = false;
    for (uint32_t n = 0; n < 50 && !made; n++) {
        void *fence = nullptr;
        simwin32::FailHeapAllocations(n, 1);
        const HRESULT status = cilCreateFenceMemory(&device_, &fence, 0);
        simwin32::FailHeapAllocations(0, 0);
        made = SUCCEEDED(status);
        if (made) {
            EXPECT_EQ(cilDestroyFenceMemory(&device_, fence), S_OK);
        } else {
            EXPECT_EQ(fence, nullptr) << n;
        }
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live) << n;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << n;
    }
    EXPECT_TRUE(made);
}

} // namespace
