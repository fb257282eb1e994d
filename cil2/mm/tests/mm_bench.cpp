// Hot paths of the common layer's GPU memory. Allocations, locks and GPU
// blocks go through the test front end (a started board, the runtime
// stand-in, the D3DKMT thunks and the kernel driver), so a direct creation
// costs its trip to the simulated graphics kernel and a placed one shows
// what the allocation manager saves. Placement in the manager's pools runs
// over callbacks that make no allocation, so the figures are the search of
// a class's pools alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "mm/am.h"
#include "mm/tests/mm_fixture.h"
#include "resource/record.h"

namespace
{

// The front end of the tests as a benchmark's machine: the board, a runtime
// device and a common-layer device, with or without the allocation manager.
// Its teardown reports anything left live.
class Machine : public MmTest
{
  public:
    explicit Machine(bool manager)
    {
        allocationManager_ = manager ? 1 : 0;
        FrontEndTest::SetUp();
        ok_ = !HasFailure() && SUCCEEDED(CreateDevice()) && (!manager || head_.allocationManager);
        head_.sharedEngineLock = engineLock_;
    }
    ~Machine() override
    {
        if (!engine_) {
            FrontEndTest::TearDown();
            return;
        }
        if (ok_)
            cmFlushAll(&head_);
        MmTest::TearDown();
    }
    bool Ok() const { return ok_; }
    void TestBody() override {}

    __CilDevice *Device() { return &device_; }
    __CmDevice *Head() { return &head_; }
    using MmTest::EitherSegmentData;
    using MmTest::Lock;
    using MmTest::Make;
    using MmTest::Unlock;

  private:
    bool ok_ = false;
};

// A small buffer the CPU never sees, in local memory: a class the manager
// places in its pools.
__CilAllocRequest HiddenBufferRequest(CilAllocRecord *target)
{
    __CilAllocRequest request = {};
    request.size = 4096;
    request.placement = kCilPlaceNonLocal;
    request.allocKind = 46;
    request.target = target;
    return request;
}

// cilCreateAllocation and cilDestroyAllocation of one buffer, with one more
// allocation of the kind kept live so the manager's pool stays.
void CreateAllocation(benchmark::State &state)
{
    Machine machine(state.range(0) != 0);
    if (!machine.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    CilAllocRecord kept = {}, record = {};
    __CilAllocRequest keep = HiddenBufferRequest(&kept);
    if (FAILED(cilCreateAllocation(&keep, machine.Device()))) {
        state.SkipWithError("no allocation");
        return;
    }
    for (auto _ : state) {
        __CilAllocRequest request = HiddenBufferRequest(&record);
        if (FAILED(cilCreateAllocation(&request, machine.Device()))) {
            state.SkipWithError("creation failed");
            break;
        }
        cilDestroyAllocation(&record, machine.Device());
    }
    cilDestroyAllocation(&kept, machine.Device());
    state.SetLabel(state.range(0) ? "through the manager" : "direct");
}
BENCHMARK(CreateAllocation)->Arg(0)->Arg(1);

// mmLock + mmUnlock of a CPU-visible buffer: an allocation of its own in
// segment 1 (the runtime's lock, and the shared use count), or a placement
// of the manager (its pool's mapping).
void LockUnlock(benchmark::State &state)
{
    const bool placed = state.range(0) != 0;
    Machine machine(placed);
    if (!machine.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    __SvcAllocation *record = placed ? machine.Make(Machine::EitherSegmentData(4096)) : machine.Make(4096);
    if (!record || (placed && !record->placement)) {
        state.SkipWithError("no allocation");
        return;
    }
    for (auto _ : state) {
        void *cpu = nullptr;
        if (FAILED(machine.Lock(record, kMmLockWriteOnly, &cpu)) || FAILED(machine.Unlock(record))) {
            state.SkipWithError("lock failed");
            break;
        }
        benchmark::DoNotOptimize(cpu);
    }
    state.SetLabel(placed ? "placed" : "own allocation");
}
BENCHMARK(LockUnlock)->Arg(0)->Arg(1);

// Steady-state gpuPoolGetBlock + gpuPoolFreeBlock with the given number of
// full chunks: one block of the chunk that served last is free.
void GpuPoolGetBlock(benchmark::State &state)
{
    constexpr uint32_t kChunkBytes = 64u << 10, kBlocks = 2048;
    Machine machine(false);
    if (!machine.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    __CilGpuPool *pool = gpuPoolCreate(kChunkBytes, kBlocks);
    int32_t chunk = -1, block = -1;
    bool filled = pool != nullptr;
    for (int64_t i = 0; filled && i < state.range(0) * kBlocks; i++)
        filled = SUCCEEDED(gpuPoolGetBlock(machine.Device(), pool, &chunk, &block));
    if (!filled) {
        state.SkipWithError("no chunks");
    } else {
        gpuPoolFreeBlock(pool, chunk, block);
        for (auto _ : state) {
            gpuPoolGetBlock(machine.Device(), pool, &chunk, &block);
            gpuPoolFreeBlock(pool, chunk, block);
        }
        state.counters["chunks"] = double(state.range(0));
    }
    gpuPoolDestroy(machine.Device(), pool);
}
BENCHMARK(GpuPoolGetBlock)->Arg(1)->Arg(16)->Arg(64);

// ---- amPlace over callbacks that make no allocation ----------------------------

HRESULT CountingCreate(__CmDevice *, const __CilAllocPrivateData *, uint32_t *handle)
{
    static uint32_t next = 0x100;
    *handle = next++;
    return S_OK;
}
HRESULT NoDestroy(__CmDevice *, uint32_t)
{
    return S_OK;
}
uint64_t NothingPending(__CmDevice *)
{
    return 0;
}

// A manager whose class-1 pools are each filled with four 1 MB placements.
class Pools
{
  public:
    explicit Pools(uint32_t count)
    {
        osCreateHeap(nullptr);
        AmInitRecord init = {};
        init.callbacks.fill = amiFillAllocationInfo;
        init.callbacks.create = CountingCreate;
        init.callbacks.destroy = NoDestroy;
        init.callbacks.completed = NothingPending;
        init.callbacks.completedContext = &head_;
        data_.size = kAmPoolBytes / 4;
        data_.alignment = 0x1000;
        data_.readSegmentSet = data_.writeSegmentSet = 1; // segment 1, hidden: class 1
        ok_ = SUCCEEDED(amCreate(&head_, &init, &manager_));
        for (uint32_t i = 0; ok_ && i < count * 4; i++) {
            AmPlaceRequest request = {};
            request.data = &data_;
            ok_ = SUCCEEDED(amPlace(&head_, manager_, &request));
            placements_.push_back(request.placement);
        }
    }
    ~Pools()
    {
        amDestroy(&head_, manager_);
        osDestroyHeap();
    }
    bool Ok() const { return ok_; }
    // Frees one placement of the oldest pool (the last of the class's ring)
    // or of the newest (its head).
    void FreeOne(bool oldest)
    {
        const uint32_t placement = oldest ? placements_.front() : placements_.back();
        amRemovePlacement(placement, manager_, &head_);
    }
    bool PlaceAndRemove()
    {
        AmPlaceRequest request = {};
        request.data = &data_;
        if (FAILED(amPlace(&head_, manager_, &request)))
            return false;
        amRemovePlacement(request.placement, manager_, &head_);
        return true;
    }

  private:
    __CmDevice head_{};
    __AmManager *manager_ = nullptr;
    __CilAllocPrivateData data_{};
    std::vector<uint32_t> placements_;
    bool ok_ = false;
};

// One 1 MB placement and its release, with room in the oldest or the newest
// pool of a class of 1 or 32 full pools.
void AmPlace(benchmark::State &state)
{
    Pools pools(uint32_t(state.range(0)));
    if (!pools.Ok()) {
        state.SkipWithError("no pools");
        return;
    }
    const bool oldest = state.range(1) != 0;
    pools.FreeOne(oldest);
    for (auto _ : state)
        if (!pools.PlaceAndRemove()) {
            state.SkipWithError("placement failed");
            break;
        }
    state.SetLabel(oldest ? "room in the oldest pool" : "room in the newest pool");
}
BENCHMARK(AmPlace)->Args({1, 0})->Args({32, 0})->Args({32, 1});

} // namespace
