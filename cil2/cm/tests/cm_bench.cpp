// The command manager's hot paths behind a null render callback (it takes
// the batch and hands back no new buffers): space reservation and commit,
// references of distinct and of repeated allocations per batch, and the
// submission of batches of 0, 100 and 1,000 allocations. A reference must
// cost the same at 1,000 allocations per batch as at 10.
#include <benchmark/benchmark.h>
#include <vector>

#include "cm/tests/null_render_context.h"

namespace
{

// One context with an allocation record per list entry.
class Manager : public NullRenderContext
{
  public:
    Manager()
    {
        records_.resize(kAllocationEntries);
        for (uint32_t i = 0; i < records_.size(); i++)
            cmInitAllocationRecord(&records_[i], 0x1000 + i);
        Write(1); // the first submission is behind us
    }
    uint32_t *Write(uint32_t count)
    {
        uint32_t *at = nullptr;
        __CmSpaceRequest request = {};
        request.count = count;
        request.writePointer = &at;
        if (FAILED(cmGetSpace(&head_, &request)))
            return nullptr;
        for (uint32_t i = 0; i < count; i++)
            at[i] = 0;
        cmCommit(&head_, 0, count);
        return at;
    }

    // A batch referencing n allocations (distinct, or one repeated), then
    // submitted.
    bool Batch(uint32_t n, bool repeated)
    {
        uint32_t *words = Write(4);
        if (!words)
            return false;
        for (uint32_t i = 0; i < n; i++)
            if (FAILED(AddAllocationListEntry(3, &head_, words, &records_[repeated ? 0 : i], 0, 0, 0, 1)))
                return false;
        return SUCCEEDED(cmRender(&context_));
    }

  private:
    std::vector<__SvcAllocation> records_;
};

void GetSpaceAndCommit(benchmark::State &state)
{
    Manager manager;
    if (!manager.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.Write(8));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GetSpaceAndCommit);

void RenderBatch(benchmark::State &state)
{
    Manager manager;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        if (!manager.Batch(n, false)) {
            state.SkipWithError("batch refused");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RenderBatch)->Arg(0)->Arg(100)->Arg(1000);

// Per reference: the batch's submission is part of the cost, spread over
// its references.
void AddAllocation(benchmark::State &state, bool repeated)
{
    Manager manager;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        if (!manager.Batch(n, repeated)) {
            state.SkipWithError("batch refused");
            break;
        }
    state.SetItemsProcessed(state.iterations() * n);
}
void AddDistinctAllocations(benchmark::State &state)
{
    AddAllocation(state, false);
}
void AddRepeatedAllocation(benchmark::State &state)
{
    AddAllocation(state, true);
}
BENCHMARK(AddDistinctAllocations)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(AddRepeatedAllocation)->Arg(10)->Arg(100)->Arg(1000);

} // namespace
