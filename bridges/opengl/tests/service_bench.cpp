// References of a command manager's buffer: 1,000 allocations referenced
// twice per buffer through cmAddAllocation (one allocation-list entry and
// two patch entries each) against appending the same entries to plain
// arrays. Every command-manager serial takes the same verified cache, so
// one measurement stands for serials 1 and 6 alike.
#include <benchmark/benchmark.h>

#include <vector>

#include "cm/cm.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kRecords = 1000;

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
        __CmExternalBuffers external = {commands.data(), uint32_t(commands.size() * 4),
                                        list.data(),     uint32_t(list.size()),
                                        patches.data(),  uint32_t(patches.size())};
        __CmCreateInfo info = {0, 1, &external};
        head.contextCount = 1;
        head.contexts[0] = &context;
        cmCreateContext(&context, &head, &info);
        for (uint32_t i = 0; i < kRecords; i++) {
            cmInitAllocationRecord(&records[i], 0x1000 + i);
            records[i].backingHandle = 0x1000 + i;
        }
    }
    ~BenchBuffers() { cmDestroyContext(&context); }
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
        benchmark::DoNotOptimize(b.patches.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords * 2);
}
BENCHMARK(BM_PlainArrayFloor);

} // namespace
