// Hot paths of the clears through the tests' front end: a CPU clear in ns
// per KB against a std::fill of the same bytes, the recording of a
// whole-surface fast clear against a plain store of its 16-byte value,
// and the dwords a drawn slice costs. Submissions happen outside the timed
// part.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "clear/clear.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "upload/tests/bench_machine.h"

namespace
{

using ClearClock = std::chrono::steady_clock;

using ClearMachine = BenchMachine;

// A resource with its render-target view and the memory its record lives in. The record sits
// inside block, so resDestroy has to run before the target goes out of scope, as the benchmarks
// below do at their end.
struct ClearTarget {
    std::vector<uint8_t> block;
    CilResource *r = nullptr;
    CilView view{};
    bool Make(__CilDevice *device, uint32_t size, uint32_t usage, uint32_t argFlags, uint32_t arraySize = 1)
    {
        CilResourceDesc desc = {};
        desc.usage = usage, desc.kind = kResKind2D, desc.subresourceCount = arraySize, desc.depth = 1;
        desc.hints = argFlags == kResArgLinear ? uint32_t(kResHintKeepLinear) : 0u;
        uint32_t bytes = 0;
        // The record's size depends on the description, so it is asked for before the block is set
        // up; recordBlockSize later hands the same number to resCreate.
        if (FAILED(resGetRecordSize(device, &desc, &bytes)))
            return false;
        block.assign(bytes, 0);
        r = reinterpret_cast<CilResource *>(block.data());
        r->kind = kResKind2D, r->width = r->height = size, r->depth = r->mipCount = 1;
        r->arraySize = r->subresourceCount = arraySize;
        r->usage = usage, r->hints = desc.hints, r->format = 87, r->sampleCount = 1, r->placement = 2;
        CilCreateArgs args = {};
        args.record = r;
        args.recordBlockSize = bytes;
        args.argFlags = argFlags;
        if (FAILED(resCreate(device, &args))) {
            r = nullptr;
            return false;
        }
        view.kind = kCilViewRenderTarget, view.resource = r, view.dimension = kResKind2D, view.levels = 1;
        view.slices = arraySize, view.format = r->format;
        const CilViewRequest request = {device->clientCode, 0, &view};
        return SUCCEEDED(resInitRenderTargetView(device, &request));
    }
    // A colour clear from (0, 0) with all four channels written. The value fills the first word of
    // the colour and the other three stay 0.
    CilClearArgs Args(int32_t right, int32_t bottom, uint32_t value) const
    {
        CilClearArgs a = {};
        a.colorViews[0] = const_cast<CilView *>(&view);
        a.right = right, a.bottom = bottom;
        a.clearControl = kClearColor;
        std::memcpy(a.colorValues[0], &value, 4);
        a.writeMasks[0] = 15;
        return a;
    }
};

// resClearCpu of a whole 32-bit texture (linear or tiled), in ns per KB
// against std::fill of as many bytes.
void ClearCpu(benchmark::State &state)
{
    const uint32_t size = uint32_t(state.range(0));
    const bool tiled = state.range(1) != 0;
    ClearMachine machine;
    ClearTarget t;
    if (!machine.Ok() || !t.Make(machine.Device(), size, kResUsageTexture, tiled ? kResArgTiled : kResArgLinear)) {
        state.SkipWithError("no texture");
        return;
    }
    CilClearArgs a = t.Args(int32_t(size), int32_t(size), 0x12345678);
    // resClearCpu is called directly here, so the record itself brings the replicated value and
    // the slice count; the flag tells that the values are given.
    a.clearControl |= kClearValuesGiven;
    std::fill(&a.replicatedValues[0][0], &a.replicatedValues[0][0] + 4, 0x12345678u);
    a.sliceCount = 1;
    const size_t bytes = size_t(size) * size * 4;
    std::vector<uint32_t> plain(bytes / 4);
    double ns = 0, floorNs = 0;
    uint32_t rounds = 0;
    // Two things are timed in each round, so both use their own clock readings; the time the
    // library reports covers the two together.
    for (auto _ : state) {
        auto start = ClearClock::now();
        if (FAILED(resClearCpu(machine.Device(), &a))) {
            state.SkipWithError("clear failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(ClearClock::now() - start).count();
        start = ClearClock::now();
        // The value changes with the round and the buffer is marked as used, which keeps the
        // compiler from dropping or merging the fills.
        std::fill(plain.begin(), plain.end(), 0x12345678u + rounds);
        benchmark::DoNotOptimize(plain.data());
        floorNs += std::chrono::duration<double, std::nano>(ClearClock::now() - start).count();
        rounds++;
    }
    // No round may have finished when the first clear fails, and the averages divide by the number
    // of rounds. At size 256 one round covers 262144 bytes, or 256 KB.
    if (rounds) {
        state.counters["ns_per_KB"] = ns / rounds / (double(bytes) / 1024);
        state.counters["fill_ns_per_KB"] = floorNs / rounds / (double(bytes) / 1024);
        state.counters["ratio"] = floorNs > 0 ? ns / floorNs : 0;
    }
    // Reached after a failed clear as well, because the loop is left by break.
    resDestroy(machine.Device(), t.r);
    machine.DrainAndDropLog();
    state.SetLabel(tiled ? "tiled, ratio to std::fill" : "linear, ratio to std::fill");
}
// Four runs: sides of 256 and 2048, each linear (0) and tiled (1).
BENCHMARK(ClearCpu)->ArgsProduct({{256, 2048}, {0, 1}})->Unit(benchmark::kMicrosecond);

// resClear recording a whole-surface fast clear of a 256 x 256 target,
// against a plain store of its 16-byte value.
void ClearRecord(benchmark::State &state)
{
    ClearMachine machine;
    ClearTarget t;
    if (!machine.Ok() || !t.Make(machine.Device(), 256, kResUsageRenderTarget, 0)) {
        state.SkipWithError("no target");
        return;
    }
    uint8_t store[16];
    // Volatile, so the value to store has to be read at run time and cannot be worked out in
    // advance.
    volatile uint32_t seed = 1;
    double ns = 0, floorNs = 0;
    uint32_t rounds = 0;
    for (auto _ : state) {
        const CilClearArgs a = t.Args(256, 256, rounds);
        auto start = ClearClock::now();
        resClear(machine.Device(), &a);
        ns += std::chrono::duration<double, std::nano>(ClearClock::now() - start).count();
        start = ClearClock::now();
        const uint32_t v[4] = {seed + rounds, seed + rounds, seed + rounds, seed + rounds};
        std::memcpy(store, v, 16);
        benchmark::DoNotOptimize(store);
        floorNs += std::chrono::duration<double, std::nano>(ClearClock::now() - start).count();
        // Submitting after every 64th clear keeps the command stream short, and pausing keeps that
        // cost out of the library's time.
        if (++rounds % 64 == 0) {
            state.PauseTiming();
            machine.DrainAndDropLog();
            state.ResumeTiming();
        }
    }
    if (rounds) {
        state.counters["ns"] = ns / rounds;
        state.counters["store_ns"] = floorNs / rounds;
        state.counters["ratio"] = floorNs > 0 ? ns / floorNs : 0;
    }
    resDestroy(machine.Device(), t.r);
    machine.DrainAndDropLog();
    state.SetLabel("ratio to a 16-byte store");
}
BENCHMARK(ClearRecord);

// Dwords of a drawn clear of 8 array slices, per slice (the batch's fixed
// part shared out).
void ClearDwordsPerSlice(benchmark::State &state)
{
    ClearMachine machine;
    ClearTarget t;
    if (!machine.Ok() || !t.Make(machine.Device(), 64, kResUsageRenderTarget, 0, 8)) {
        state.SkipWithError("no target");
        return;
    }
    double dwords = 0;
    uint32_t rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        machine.DrainAndDropLog();
        // Read after the drain, so that the difference below holds the dwords of this clear alone.
        const uint32_t before = machine.Written();
        state.ResumeTiming();
        // A quarter of the 64 x 64 surface is cleared, so the slices are drawn and not just
        // recorded.
        const CilClearArgs a = t.Args(32, 32, rounds);
        resClear(machine.Device(), &a);
        dwords += machine.Written() - before;
        rounds++;
    }
    // The total is divided by the rounds and by the 8 slices: 3 rounds of 800 dwords each would
    // give 100.
    if (rounds)
        state.counters["dwords_per_slice"] = dwords / rounds / 8;
    resDestroy(machine.Device(), t.r);
    machine.DrainAndDropLog();
    state.SetLabel("partial clear of 8 slices");
}
BENCHMARK(ClearDwordsPerSlice);

} // namespace
