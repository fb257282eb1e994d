// Per-draw hot paths of the draw-time state over the tests' front end, each
// with its ratio to plain stores of the same dwords in the same run: the
// stage descriptor upload of 16 bound slots (one run, one window) and a
// counter sample of an already selected group.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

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

class StageBenchMachine : public BenchMachine
{
  public:
    __CmDevice *Head() { return &head_; }
};

void UploadStageDescriptors16(benchmark::State &state)
{
    StageBenchMachine machine;
    __CilDevice *device = machine.Device();
    CilResourceDesc desc = {};
    desc.usage = kResUsageTexture, desc.kind = kResKind2D, desc.subresourceCount = 1, desc.depth = 1;
    uint32_t size = 0;
    if (!machine.Ok() || FAILED(resGetRecordSize(device, &desc, &size))) {
        state.SkipWithError("no machine");
        return;
    }
    std::vector<uint8_t> block(size, 0);
    auto *r = reinterpret_cast<CilResource *>(block.data());
    r->kind = kResKind2D, r->width = r->height = 64, r->depth = r->mipCount = r->arraySize = 1;
    r->subresourceCount = 1, r->usage = desc.usage, r->format = 80, r->sampleCount = 1, r->placement = 2;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    __CilStageBinding binding = {};
    binding.type = kCilStagePixel;
    if (FAILED(resCreate(device, &args)) || FAILED(cilInitStageBinding(device, &binding))) {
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
    const double storeNs = StageStoreNs(dwords);
    state.counters["ns"] = ns;
    state.counters["dwords"] = dwords;
    state.counters["store_ns"] = storeNs;
    state.counters["ratio"] = storeNs > 0 ? ns / storeNs : 0;
    state.SetLabel("ratio to plain stores of the same dwords");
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
    const double storeNs = StageStoreNs(dwords);
    state.counters["ns"] = ns;
    state.counters["dwords"] = dwords;
    state.counters["store_ns"] = storeNs;
    state.counters["ratio"] = storeNs > 0 ? ns / storeNs : 0;
    state.SetLabel("ratio to plain stores of the same dwords");
    perfDestroyQuery(&counters, &query);
    perfDestroyCounterPool(device, &counters);
}
BENCHMARK(SampleCounters);

} // namespace
