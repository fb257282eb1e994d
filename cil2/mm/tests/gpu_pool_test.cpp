// The GPU block pool over a common-layer device, the memory manager and the
// kernel driver: which chunk and block a request gets, the chunk that serves
// first, lazy locks, and a chunk whose allocation fails.
#include <atomic>
#include <chrono>
#include <thread>

#include "mm/tests/mm_fixture.h"
#include "sim/win32_sim.h"

namespace
{

constexpr uint32_t kChunkBytes = 64u << 10;
constexpr uint32_t kBlocks = 1024;

class GpuPoolTest : public MmTest
{
  protected:
    void SetUp() override
    {
        FrontEndTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CreateDevice(), S_OK);
        pool_ = gpuPoolCreate(kChunkBytes, kBlocks);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(gpuPoolDestroy(&device_, pool_), S_OK);
        FrontEndTest::TearDown();
    }

    std::pair<int32_t, int32_t> Get()
    {
        int32_t chunk = -2, block = -2;
        EXPECT_EQ(gpuPoolGetBlock(&device_, pool_, &chunk, &block), S_OK);
        return {chunk, block};
    }

    // Whether the runtime holds a lock on the chunk's allocation (probed by
    // an unlock that is undone).
    bool Locked(int32_t chunk)
    {
        __SvcAllocation *record = gpuPoolChunkAllocation(pool_, chunk);
        if (!record)
            return false;
        D3DDDICB_UNLOCK unlock = {1, &record->allocationHandle};
        if (FAILED(runtime_->Callbacks().pfnUnlockCb(runtime_->Handle(), &unlock)))
            return false;
        D3DDDICB_LOCK lock = {};
        lock.hAllocation = record->allocationHandle;
        EXPECT_EQ(runtime_->Callbacks().pfnLockCb(runtime_->Handle(), &lock), S_OK);
        return true;
    }

    __CilGpuPool *pool_ = nullptr;
};

TEST_F(GpuPoolTest, ChunksAndBlocksComeInTheOrderOfTheirSlotPools)
{
    const uint32_t before = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(Get(), std::make_pair(15, 1023));
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before + 1);
    EXPECT_EQ(Get(), std::make_pair(15, 0));
    for (uint32_t i = 2; i < kBlocks; i++)
        ASSERT_EQ(Get(), std::make_pair(15, int32_t(i - 1)));
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before + 1);
    // Request 1025 needs a second chunk.
    EXPECT_EQ(Get(), std::make_pair(0, 1023));
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before + 2);

    // A block's CPU address lies in its chunk's allocation.
    const simdxgk::Allocation *chunk =
        simdxgk::FindAllocation(gpuPoolChunkAllocation(pool_, 15)->backingHandle);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(gpuPoolMapBlock(pool_, &device_, 15, 1023), chunk->cpu + 1023 * (kChunkBytes / kBlocks));
    EXPECT_EQ(gpuPoolMapBlock(pool_, &device_, 15, int32_t(kBlocks)), nullptr);
}

TEST_F(GpuPoolTest, TheCurrentChunkServesFirst)
{
    // Three full chunks, 1 the newest (the ring's head), then 0, then 15.
    for (uint32_t i = 0; i < 3 * kBlocks; i++)
        Get();
    gpuPoolFreeBlock(pool_, 15, 5);
    // From the full current chunk the walk reaches 15, which becomes current.
    EXPECT_EQ(Get(), std::make_pair(15, 5));
    gpuPoolFreeBlock(pool_, 0, 7);
    gpuPoolFreeBlock(pool_, 15, 9);
    // The current chunk serves before the ring's head is looked at.
    EXPECT_EQ(Get(), std::make_pair(15, 9));
    EXPECT_EQ(Get(), std::make_pair(0, 7));
}

// The device's own pool has blocks of 32 bytes, 2048 to a chunk; the
// process-wide pool 1024 blocks of 512 bytes.
TEST_F(GpuPoolTest, TheDevicesPoolsHaveTheirBlockSizes)
{
    ASSERT_NE(device_.gpuPool, nullptr);
    EXPECT_EQ(device_.gpuPool->blocksPerChunk, 2048u);
    EXPECT_EQ(device_.gpuPool->blockBytes, 32u);
    ASSERT_NE(device_.sharedPool, nullptr);
    EXPECT_EQ(device_.sharedPool->blocksPerChunk, 1024u);
    EXPECT_EQ(device_.sharedPool->blockBytes, 512u);
    int32_t chunk = -2, block = -2;
    ASSERT_EQ(gpuPoolGetBlock(&device_, device_.gpuPool, &chunk, &block), S_OK);
    EXPECT_EQ(std::make_pair(chunk, block), std::make_pair(15, 2047));
}

// Each device is served from chunks it made, and a device that goes takes
// its chunks with it while the others' stay.
TEST_F(GpuPoolTest, ChunksBelongToTheDeviceThatMadeThem)
{
    __CilDevice other = device_;
    const uint32_t before = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(Get(), std::make_pair(15, 1023));
    int32_t chunk = -2, block = -2;
    ASSERT_EQ(gpuPoolGetBlock(&other, pool_, &chunk, &block), S_OK);
    EXPECT_EQ(std::make_pair(chunk, block), std::make_pair(0, 1023)) << "a chunk of its own";
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before + 2);

    EXPECT_EQ(gpuPoolReleaseDevice(pool_, &device_), S_OK);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before + 1);
    EXPECT_EQ(gpuPoolChunkAllocation(pool_, 15), nullptr);
    ASSERT_EQ(gpuPoolGetBlock(&other, pool_, &chunk, &block), S_OK);
    EXPECT_EQ(std::make_pair(chunk, block), std::make_pair(0, 0));
    EXPECT_EQ(gpuPoolReleaseDevice(pool_, &other), S_OK);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before);
}

// Every device of the process reaches the process-wide pool under the chip
// record's lock: each operation waits while another thread holds it. The
// device's own pool has no lock.
struct SharedPoolCase {
    const char *name;
    // Runs the operation on block (chunk, block) of the pool; true when its
    // answer is the one expected once the lock is free.
    bool (*run)(__CilDevice *device, __CilGpuPool *pool, int32_t chunk, int32_t block);
};

const SharedPoolCase kSharedPoolCases[] = {
    {"GetBlock",
     [](__CilDevice *device, __CilGpuPool *pool, int32_t, int32_t) {
         int32_t chunk = -2, block = -2;
         const bool served = gpuPoolGetBlock(device, pool, &chunk, &block) == S_OK;
         // A fresh slot pool hands out its last slot first, then 0.
         const bool expected = served && chunk == 15 && block == 0;
         if (served)
             gpuPoolFreeBlock(pool, chunk, block);
         return expected;
     }},
    {"MapBlock",
     [](__CilDevice *device, __CilGpuPool *pool, int32_t chunk, int32_t block) {
         return gpuPoolMapBlock(pool, device, chunk, block) != nullptr;
     }},
    {"FreeBlock",
     [](__CilDevice *device, __CilGpuPool *pool, int32_t chunk, int32_t block) {
         // A freed block is the first one handed out again.
         gpuPoolFreeBlock(pool, chunk, block);
         int32_t again = -2, next = -2;
         return gpuPoolGetBlock(device, pool, &again, &next) == S_OK && again == chunk && next == block;
     }},
};

class SharedPoolLockTest : public GpuPoolTest, public ::testing::WithParamInterface<SharedPoolCase>
{
};

TEST_P(SharedPoolLockTest, WaitsForTheChipLock)
{
    __CilGpuPool *shared = device_.sharedPool;
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(shared->lock, nullptr);
    EXPECT_EQ(device_.gpuPool->lock, nullptr);
    // The chunk exists before the lock is held, so an operation that did
    // not wait would be done at once.
    int32_t chunk = -2, block = -2;
    ASSERT_EQ(gpuPoolGetBlock(&device_, shared, &chunk, &block), S_OK);
    EXPECT_EQ(std::make_pair(chunk, block), std::make_pair(15, 1023));

    osSpinLock(shared->lock);
    std::atomic<bool> done{false};
    bool answered = false;
    std::thread other([&] {
        answered = GetParam().run(&device_, shared, chunk, block);
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done);
    osSpinUnlock(shared->lock);
    other.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(*shared->lock, 0u);
    gpuPoolFreeBlock(shared, chunk, block);
}

INSTANTIATE_TEST_SUITE_P(Pool, SharedPoolLockTest, ::testing::ValuesIn(kSharedPoolCases),
                         [](const ::testing::TestParamInfo<SharedPoolCase> &c) { return c.param.name; });

struct LockCase {
    const char *name;
    uint32_t defaultPoolSettings;
    bool lockedAtCreation;
};

class GpuPoolLockTest : public GpuPoolTest, public ::testing::WithParamInterface<LockCase>
{
};

TEST_P(GpuPoolLockTest, ChunksAreLockedAtCreationUnlessTheSettingSaysOnDemand)
{
    device_.options.QxGDW_DefaultPoolSettings = GetParam().defaultPoolSettings;
    const auto [chunk, block] = Get();
    EXPECT_EQ(Locked(chunk), GetParam().lockedAtCreation);
    void *cpu = gpuPoolMapBlock(pool_, &device_, chunk, block);
    EXPECT_NE(cpu, nullptr);
    EXPECT_TRUE(Locked(chunk));
    gpuPoolUnmapBlock(pool_, &device_, chunk, &cpu);
    // Only the on-demand setting unlocks again.
    EXPECT_EQ(Locked(chunk), GetParam().lockedAtCreation);
    EXPECT_EQ(cpu == nullptr, !GetParam().lockedAtCreation);
}

INSTANTIATE_TEST_SUITE_P(Pool, GpuPoolLockTest,
                         ::testing::Values(LockCase{"LockedForLife", 0, true},
                                           LockCase{"OnDemand", 1, false}),
                         [](const ::testing::TestParamInfo<LockCase> &c) { return c.param.name; });

TEST_F(GpuPoolTest, AChunkWhoseAllocationFailsIsGivenBack)
{
    const uint32_t allocations = simd3dkmt::LiveAllocationCount();
    bool made = false;
    for (uint32_t n = 0; n < 50 && !made; n++) {
        simwin32::FailHeapAllocations(n, 1);
        int32_t chunk = -2, block = -2;
        const HRESULT status = gpuPoolGetBlock(&device_, pool_, &chunk, &block);
        simwin32::FailHeapAllocations(0, 0);
        made = SUCCEEDED(status);
        if (!made) {
            EXPECT_EQ(pool_->chunks->used, 0) << n;
            EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << n;
        } else {
            // The chunk record given back is the one taken again.
            EXPECT_EQ(std::make_pair(chunk, block), std::make_pair(15, 1023)) << n;
        }
    }
    EXPECT_TRUE(made);
}

} // namespace
