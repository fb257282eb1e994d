// References of a command manager's buffer: 1,000 allocations referenced
// twice per buffer through cmAddAllocation (one allocation-list entry and
// two patch entries each) against appending the same entries to plain
// arrays. Every command-manager serial takes the same verified cache, so
// one measurement stands for serials 1 and 6 alike. And the submission of
// a buffer referencing 200 allocations that the allocation manager placed
// in its pools, against one referencing 200 allocations of their own.
#include <benchmark/benchmark.h>

#include <vector>

#include "mm/mm.h"

#include "cm/cm.h"
#include "os/os.h"

namespace
{

// Times four loops over one fixture of caller-owned arrays wrapped in a command-manager context.
// The first pair fills the list and patch arrays and rewinds counters, so nothing is submitted
// there. The second pair also builds real allocations through the memory manager, with stub
// callbacks in place of the kernel, and each iteration runs up to cmFlushAll. Setup and teardown
// sit in constructors and destructors, outside the timed loops. Both loops of a pair report the
// same item count per iteration, which makes their rates directly comparable.
constexpr uint32_t kRecords = 1000;

// Owns the arrays the context writes into, and links head to its own context member by address. A
// copied or moved object would still point at the old one, so use it in place. The arrays must
// outlive the context, which the destructor body ensures by destroying the context before the
// members go.
struct BenchBuffers {
    std::vector<uint32_t> commands = std::vector<uint32_t>(16384);
    std::vector<D3DDDI_ALLOCATIONLIST> list = std::vector<D3DDDI_ALLOCATIONLIST>(4096);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches = std::vector<D3DDDI_PATCHLOCATIONLIST>(16384);
    std::vector<__SvcAllocation> records = std::vector<__SvcAllocation>(kRecords);
    __CmDevice head{};
    __CmContext context{};

    BenchBuffers()
    {
        OsHeapSettings heap = {0, 0x100000, 0, nullptr};
        osCreateHeap(&heap);
        // The command size is given in bytes (16384 dwords make 65536), the other two in entries.
        __CmExternalBuffers external = {commands.data(), uint32_t(commands.size() * 4),
                                        list.data(),     uint32_t(list.size()),
                                        patches.data(),  uint32_t(patches.size())};
        __CmCreateInfo info = {0, 1, &external};
        head.contextCount = 1;
        head.contexts[0] = &context;
        cmCreateContext(&context, &head, &info);
        for (uint32_t i = 0; i < kRecords; i++) {
            // Handles run from 0x1000 to 0x13E7, one per record, so no two records name the same
            // allocation.
            cmInitAllocationRecord(&records[i], 0x1000 + i);
            records[i].backingHandle = 0x1000 + i;
        }
    }
    ~BenchBuffers() { cmDestroyContext(&context); }
    // Rewinds the counters without submitting. Entry 0 of both lists stays unused, hence the 1.
    // Nothing in the records is reset, so they keep whatever the previous iteration left in them.
    // Without the rewind, 2,000 patches per iteration would pass the 16,384 entries in the ninth
    // iteration.
    void Restart()
    {
        context.allocationUsed = context.sideUsed = 1;
        context.patchCount = 0;
        context.patchBase = context.bufferStart;
    }
};

void BM_CmAddAllocationTwice(benchmark::State &state)
{
    BenchBuffers b;
    for (auto _ : state) {
        b.Restart();
        for (uint32_t pass = 0; pass < 2; pass++)
            for (uint32_t i = 0; i < kRecords; i++) {
                // The pass number fills the field where service_test.cpp puts kCmReferenceWrite,
                // so the second round differs from the first in that word. Both rounds patch the
                // same dword i.
                __CmReference ref = {0, &b.records[i], pass, i, 14, 0, b.context.bufferStart + i};
                cmAddAllocation(&b.context, &ref);
            }
        benchmark::DoNotOptimize(b.context.patchCount);
    }
    state.SetItemsProcessed(state.iterations() * kRecords * 2);
}
BENCHMARK(BM_CmAddAllocationTwice);

void BM_PlainArrayFloor(benchmark::State &state)
{
    BenchBuffers b;
    std::vector<int32_t> listIndex(kRecords);
    for (auto _ : state) {
        uint32_t used = 1, patches = 0;
        for (uint32_t pass = 0; pass < 2; pass++)
            for (uint32_t i = 0; i < kRecords; i++) {
                // Only the first pass adds list entries; the second reuses the remembered index.
                // Record 5 gets index 6, and patches 5 and 1005 both carry AllocationIndex 6 and
                // PatchOffset 20.
                if (pass == 0) {
                    b.list[used].hAllocation = b.records[i].backingHandle;
                    listIndex[i] = int32_t(used++);
                }
                D3DDDI_PATCHLOCATIONLIST &p = b.patches[patches++];
                p.AllocationIndex = uint32_t(listIndex[i]);
                p.SlotId = i;
                p.DriverId = 14;
                p.AllocationOffset = 0;
                p.PatchOffset = i * 4;
                p.SplitOffset = 0;
            }
        benchmark::DoNotOptimize(patches);
        // Handing out the array's address as well as the count keeps the patch stores from being
        // dropped as dead.
        benchmark::DoNotOptimize(b.patches.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords * 2);
}
BENCHMARK(BM_PlainArrayFloor);

// ---- cmFlushAll over placed and unplaced allocations ----------------------------------

constexpr uint32_t kFlushRecords = 200;

// The runtime's device callbacks as a kernel that accepts everything would
// answer them: handles counted up, locks into one block, every buffer
// submitted and handed back.
struct FlushRuntime {
    // Static, so shared by all instances: handles keep counting from one benchmark to the next and
    // never restart at 0x100.
    static inline uint32_t nextHandle = 0x100;
    static inline std::vector<uint8_t> lockBytes = std::vector<uint8_t>(0x400000);

    static HRESULT APIENTRY Allocate(HANDLE, D3DDDICB_ALLOCATE *a)
    {
        for (UINT i = 0; i < a->NumAllocations; i++)
            a->pAllocationInfo[i].hAllocation = nextHandle++;
        // A resource handle is drawn only when the request names a resource. With one allocation,
        // the first such call yields 0x100 for the allocation and 0x101 for the resource.
        a->hKMResource = a->hResource ? nextHandle++ : 0;
        return S_OK;
    }
    static HRESULT APIENTRY Deallocate(HANDLE, const D3DDDICB_DEALLOCATE *) { return S_OK; }
    // Every lock returns the start of the same 4 MiB block, so allocations overlap there and their
    // contents mean nothing.
    static HRESULT APIENTRY Lock(HANDLE, D3DDDICB_LOCK *l)
    {
        l->pData = lockBytes.data();
        return S_OK;
    }
    static HRESULT APIENTRY Unlock(HANDLE, const D3DDDICB_UNLOCK *) { return S_OK; }
    // Leaves the request untouched, so the new-buffer fields read back exactly as the caller set
    // them.
    static HRESULT APIENTRY Render(HANDLE, D3DDDICB_RENDER *) { return S_OK; }

    // Entries not assigned in the constructor stay null; a path that needs another callback has to
    // get a stub here first.
    D3DDDI_DEVICECALLBACKS callbacks{};
    FlushRuntime()
    {
        callbacks.pfnAllocateCb = Allocate;
        callbacks.pfnDeallocateCb = Deallocate;
        callbacks.pfnLockCb = Lock;
        callbacks.pfnUnlockCb = Unlock;
        callbacks.pfnRenderCb = Render;
    }
};

// 200 allocations made through the memory manager: placed in the
// manager's pools, or (with the manager present) each of its own.
struct FlushBuffers {
    BenchBuffers b;
    FlushRuntime runtime;
    std::vector<__SvcAllocation *> records;

    // Both modes set up the manager and differ only in notForManager. A constructor returns no
    // status, so a failed mmAlloc just ends the loop and leaves records short; callers must
    // compare its size with kFlushRecords.
    explicit FlushBuffers(bool placed)
    {
        b.head.callbacks = &runtime.callbacks;
        mmiInitAllocationManager(&b.head);
        for (uint32_t i = 0; i < kFlushRecords; i++) {
            __CilAllocPrivateData d = {};
            d.alignment = 4096;
            d.size = 4096;
            d.preferredSegment = 2;
            d.readSegmentSet = d.writeSegmentSet = 2;
            d.evictionSegmentSet = 2;
            d.allocationFlags = CIL_ALLOC_FLAG_CPU_VISIBLE;
            const __CilResourcePrivateData call = {kCilResourcePrivateMagic, 0};
            __MmAllocDesc desc = {0, nullptr, 0, &d, sizeof d};
            __MmAllocRequest request = {};
            request.resourcePrivateData = &call;
            request.resourcePrivateDataSize = sizeof call;
            request.count = 1;
            request.allocations = &desc;
            request.notForManager = placed ? 0 : 1;
            if (FAILED(mmAlloc(&b.head, &request)))
                break;
            // The returned handle is the record's own address, which is why it can be cast back
            // and used in references.
            records.push_back(reinterpret_cast<__SvcAllocation *>(desc.handle));
        }
    }
    ~FlushBuffers()
    {
        for (__SvcAllocation *record : records) {
            __MmFreeRequest free = {nullptr, 1, &record};
            mmFree(&free, &b.head);
        }
        mmiDestroyAllocationManager(&b.head);
    }
    // True for an empty list too, so the size has to be checked alongside it.
    bool Placed() const
    {
        for (const __SvcAllocation *record : records)
            if (!record->placement)
                return false;
        return true;
    }
};

// One buffer: a reference of each allocation, a dword, the submission.
void FlushOnce(FlushBuffers &f)
{
    __CmContext &context = f.b.context;
    // Read anew for each buffer, because the write pointer moves with every submission. All 200
    // references patch this single dword.
    uint32_t *at = context.writePointer;
    for (uint32_t i = 0; i < f.records.size(); i++) {
        __CmReference ref = {0, f.records[i], 0, i, 14, 0, at};
        cmAddAllocation(&context, &ref);
    }
    *at = 0;
    // Claims the dword by hand instead of through cmGetSpace and cmCommit; pointer and remaining
    // count must move together.
    context.writePointer++;
    context.remaining--;
    cmFlushAll(&f.b.head);
}

void BM_CmFlushAllPlaced(benchmark::State &state)
{
    FlushBuffers f(true);
    // A partly placed set would blend both kinds of reference into one figure, so the run is
    // skipped before the timed loop starts.
    if (f.records.size() != kFlushRecords || !f.Placed()) {
        state.SkipWithError("the manager did not place every allocation");
        return;
    }
    for (auto _ : state)
        FlushOnce(f);
    state.SetItemsProcessed(state.iterations() * kFlushRecords);
}
BENCHMARK(BM_CmFlushAllPlaced);

void BM_CmFlushAllUnplaced(benchmark::State &state)
{
    FlushBuffers f(false);
    if (f.records.size() != kFlushRecords) {
        state.SkipWithError("an allocation was not made");
        return;
    }
    for (auto _ : state)
        FlushOnce(f);
    state.SetItemsProcessed(state.iterations() * kFlushRecords);
}
BENCHMARK(BM_CmFlushAllUnplaced);

} // namespace
