// Per-draw hot paths of the draw-time state over the tests' front end, each
// with its ratio to plain stores of the same dwords in the same run: the
// stage descriptor upload of 16 bound slots (one run, one window), a
// counter sample of an already selected group, the binding packets of a
// fresh command buffer and the depth-culling block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "device/draw_state.h"
#include "resource/resource.h"
#include "state/counters.h"
#include "state/stage_resources.h"
#include "surface/surface.h"
#include "upload/tests/bench_machine.h"
#include "view/view.h"

namespace
{

using StageClock = std::chrono::steady_clock;

// Runs 'emit' in fresh command space per round, submitting every 32 rounds
// outside the timing; the mean ns per emission and the dwords of the last.
template <typename Emit>
double StageNsPerEmission(benchmark::State &state, BenchMachine &machine, __CmDevice *head, uint32_t room,
                          uint32_t *dwords, Emit emit)
{
    double ns = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = room;
        space.writePointer = &at;
        if (FAILED(cmGetSpace(head, &space)) || !at) {
            state.SkipWithError("no command space");
            break;
        }
        uint32_t *start = at;
        const auto t0 = StageClock::now();
        emit(&at);
        ns += std::chrono::duration<double, std::nano>(StageClock::now() - t0).count();
        *dwords = uint32_t(at - start);
        cmCommit(head, 0, *dwords);
        if (++calls % 32 == 0) {
            state.PauseTiming();
            machine.DrainAndDropLog();
            state.ResumeTiming();
        }
    }
    return calls ? ns / double(calls) : 0;
}

// Plain stores of 'dwords' words, per call.
double StageStoreNs(uint32_t dwords)
{
    std::vector<uint32_t> from(dwords + 1, 0x12345678), to(dwords + 1);
    constexpr uint32_t kRounds = 100000;
    const auto t0 = StageClock::now();
    for (uint32_t i = 0; i < kRounds; i++) {
        std::memcpy(to.data(), from.data(), dwords * 4);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(StageClock::now() - t0).count() / kRounds;
}

// An emission's ns against plain stores of the dwords it wrote, with the
// counters and the label every row of this program reports.
void ReportAgainstStores(benchmark::State &state, double ns, uint32_t dwords)
{
    const double storeNs = StageStoreNs(dwords);
    state.counters["ns"] = ns;
    state.counters["dwords"] = dwords;
    state.counters["store_ns"] = storeNs;
    state.counters["ratio"] = storeNs > 0 ? ns / storeNs : 0;
    state.SetLabel("ratio to plain stores of the same dwords");
}

class StageBenchMachine : public BenchMachine
{
  public:
    __CmDevice *Head() { return &head_; }
};

// A 64 x 64 texture of format 80 made by the layer in 'block'; null when
// the machine or the creation failed.
CilResource *StageTexture(StageBenchMachine &machine, std::vector<uint8_t> &block)
{
    __CilDevice *device = machine.Device();
    CilResourceDesc desc = {};
    desc.usage = kResUsageTexture, desc.kind = kResKind2D, desc.subresourceCount = 1, desc.depth = 1;
    uint32_t size = 0;
    if (!machine.Ok() || FAILED(resGetRecordSize(device, &desc, &size)))
        return nullptr;
    block.assign(size, 0);
    auto *r = reinterpret_cast<CilResource *>(block.data());
    r->kind = kResKind2D, r->width = r->height = 64, r->depth = r->mipCount = r->arraySize = 1;
    r->subresourceCount = 1, r->usage = desc.usage, r->format = 80, r->sampleCount = 1, r->placement = 2;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    return SUCCEEDED(resCreate(device, &args)) ? r : nullptr;
}

void UploadStageDescriptors16(benchmark::State &state)
{
    StageBenchMachine machine;
    __CilDevice *device = machine.Device();
    std::vector<uint8_t> block;
    CilResource *r = StageTexture(machine, block);
    __CilStageBinding binding = {};
    binding.type = kCilStagePixel;
    if (!r || FAILED(cilInitStageBinding(device, &binding))) {
        state.SkipWithError("no texture");
        return;
    }
    CilView view = {};
    view.kind = kCilViewShaderResource, view.resource = r, view.dimension = r->kind;
    view.levels = view.slices = 1, view.format = r->format;
    const CilViewRequest request = {device->clientCode, 0, &view};
    resInitShaderResourceView(device, &request);
    __CilShader shader = {};
    shader.declaredSlots[0] = 0xFFFF;
    binding.shader = &shader;
    for (uint32_t s = 0; s < 16; s++)
        binding.views[s] = &view;
    binding.descriptorRefresh = 0xFFFF;
    uint32_t dwords = 0;
    const double ns = StageNsPerEmission(state, machine, machine.Head(), 1024, &dwords, [&](uint32_t **at) {
        cilUploadStageDescriptors(device, &binding, at);
    });
    machine.DrainAndDropLog();
    ReportAgainstStores(state, ns, dwords);
    cilDestroyStageBinding(device, &binding);
    resDestroy(device, r);
}
BENCHMARK(UploadStageDescriptors16);

void SampleCounters(benchmark::State &state)
{
    StageBenchMachine machine;
    __CilDevice *device = machine.Device();
    CilCounterState counters = {};
    CilCounterQuery query = {};
    if (!machine.Ok() || FAILED(perfCreateCounterPool(device, &counters)) ||
        FAILED(perfCreateQuery(device, &counters, &query, 0))) {
        state.SkipWithError("no counter pool");
        perfDestroyCounterPool(device, &counters);
        return;
    }
    uint32_t dwords = 0;
    const double ns = StageNsPerEmission(state, machine, machine.Head(), kCilCounterSampleDwords, &dwords,
                                         [&](uint32_t **at) { perfSampleCounters(device, &counters, &query, at); });
    machine.DrainAndDropLog();
    ReportAgainstStores(state, ns, dwords);
    perfDestroyQuery(&counters, &query);
    perfDestroyCounterPool(device, &counters);
}
BENCHMARK(SampleCounters);

// The binding packets of a fresh command buffer with the texture bound in
// eight vertex descriptor windows and eight pixel slots.
void EmitDrawState(benchmark::State &state)
{
    StageBenchMachine machine;
    __CilDevice *device = machine.Device();
    std::vector<uint8_t> block;
    CilResource *r = StageTexture(machine, block);
    if (!r || !r->allocRecords || !r->allocRecords[0].handle) {
        state.SkipWithError("no texture");
        return;
    }
    std::vector<__CmSlotEntry> table(cilDriverIdBase[kCilReferenceKinds]);
    auto *svc = reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    for (uint32_t i = 0; i < 8; i++) {
        table[cilDriverIdBase[19] + i] = {svc, 0};
        table[cilDriverIdBase[34] + i] = {svc, 0};
    }
    device->syncPending = 0;
    uint32_t dwords = 0;
    const double ns = StageNsPerEmission(state, machine, machine.Head(), kCilDrawStateDwords, &dwords,
                                         [&](uint32_t **at) { cilEmitDrawState(table.data(), device, at); });
    machine.DrainAndDropLog();
    ReportAgainstStores(state, ns, dwords);
    resDestroy(device, r);
}
BENCHMARK(EmitDrawState);

// The depth-culling block rebuilt from a depth-stencil record's inputs.
void EmitFixedStateBlock(benchmark::State &state)
{
    StageBenchMachine machine;
    __CilDevice *device = machine.Device();
    if (!machine.Ok()) {
        state.SkipWithError("no machine");
        return;
    }
    uint32_t record[kCilDepthCullKey + 2] = {};
    record[kCilDepthCullKey] = 0x00010203;
    for (auto _ : state) {
        cilEmitFixedStateBlock(record, device);
        benchmark::DoNotOptimize(record);
    }
    const auto t0 = StageClock::now();
    constexpr uint32_t kRounds = 100000;
    for (uint32_t i = 0; i < kRounds; i++)
        cilEmitFixedStateBlock(record, device);
    const double ns = std::chrono::duration<double, std::nano>(StageClock::now() - t0).count() / kRounds;
    const double storeNs = StageStoreNs(kCilDepthCullDwords);
    state.counters["ns"] = ns;
    state.counters["store_ns"] = storeNs;
    state.counters["ratio"] = storeNs > 0 ? ns / storeNs : 0;
    state.SetLabel("ratio to plain stores of the block's dwords");
}
BENCHMARK(EmitFixedStateBlock);

} // namespace
