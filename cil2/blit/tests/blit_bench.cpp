// Hot paths of the 3D-engine blits through the tests' front end: one blit
// draw (ns and dwords) against a memcpy of the 1,464-byte template, mip
// generation of a 256 x 256 texture by passes in ns per level, and the
// box-filter check of a nine-level chain. Submissions happen outside the
// timed part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "blit/blit.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "upload/tests/bench_machine.h"
#include "view/view.h"

namespace
{

using BlitClock = std::chrono::steady_clock;

// With the device's state buffer, released before the fixture goes.
class BlitMachine : public BenchMachine
{
  public:
    BlitMachine()
    {
        ok_ = ok_ && SUCCEEDED(cilCreateStateBuffer(&device_));
        DrainAndDropLog();
    }
    ~BlitMachine() override
    {
        if (ok_)
            DrainAndDropLog();
        if (device_.releaseBlitState)
            device_.releaseBlitState(&device_);
        device_.releaseBlitState = nullptr;
        DrainAndDropLog();
    }
};

struct BlitTexture {
    std::vector<uint8_t> block;
    CilResource *r = nullptr;
    // layout: 0 lets creation choose (tiled), or kResLayoutLinear.
    bool Make(__CilDevice *device, uint32_t size, uint32_t levels, uint32_t layout = 0)
    {
        CilResourceDesc desc = {};
        desc.usage = kResUsageTexture, desc.kind = kResKind2D;
        desc.subresourceCount = levels, desc.depth = 1;
        uint32_t bytes = 0;
        if (FAILED(resGetRecordSize(device, &desc, &bytes)))
            return false;
        block.assign(bytes, 0);
        r = reinterpret_cast<CilResource *>(block.data());
        r->kind = kResKind2D, r->width = r->height = size, r->depth = 1, r->mipCount = levels, r->arraySize = 1;
        r->subresourceCount = levels, r->usage = desc.usage, r->layout = layout, r->format = 80;
        r->sampleCount = 1, r->placement = 2;
        CilCreateArgs args = {};
        args.record = r;
        args.recordBlockSize = bytes;
        if (FAILED(resCreate(device, &args)))
            r = nullptr;
        return r != nullptr;
    }
};

// cilEmit3DBlt of a 4 x 4 stretch into 8 x 8, per draw, against a memcpy
// of the template's 1,464 bytes (small, so that the engine draws the
// drained blits quickly: the emission does not depend on the size).
void BlitDraw(benchmark::State &state)
{
    BlitMachine machine;
    BlitTexture s, d;
    if (!machine.Ok() || !s.Make(machine.Device(), 4, 1) || !d.Make(machine.Device(), 8, 1)) {
        state.SkipWithError("no textures");
        return;
    }
    CilBltArgs a = {};
    a.srcResource = s.r, a.dstResource = d.r;
    const int32_t src[6] = {0, 0, 4, 4, 0, 1}, dst[6] = {0, 0, 8, 8, 0, 1};
    std::memcpy(a.srcBox, src, sizeof src);
    std::memcpy(a.dstBox, dst, sizeof dst);
    a.srcFormat = a.dstFormat = 80;
    std::vector<uint32_t> copy(366);
    double ns = 0, floorNs = 0, dwords = 0;
    uint32_t rounds = 0;
    for (auto _ : state) {
        const uint32_t before = machine.Written();
        auto start = BlitClock::now();
        cilEmit3DBlt(machine.Device(), &a, nullptr);
        ns += std::chrono::duration<double, std::nano>(BlitClock::now() - start).count();
        dwords += machine.Written() - before;
        start = BlitClock::now();
        std::memcpy(copy.data(), machine.Device()->bltTemplate, 1464);
        benchmark::DoNotOptimize(copy.data());
        floorNs += std::chrono::duration<double, std::nano>(BlitClock::now() - start).count();
        if (++rounds % 16 == 0) {
            state.PauseTiming();
            machine.DrainAndDropLog();
            state.ResumeTiming();
        }
    }
    if (rounds) {
        state.counters["ns"] = ns / rounds;
        state.counters["dwords"] = dwords / rounds;
        state.counters["memcpy_ns"] = floorNs / rounds;
        state.counters["ratio"] = floorNs > 0 ? ns / floorNs : 0;
    }
    resDestroy(machine.Device(), s.r);
    resDestroy(machine.Device(), d.r);
    machine.DrainAndDropLog();
    state.SetLabel("ratio to a memcpy of the template");
}
BENCHMARK(BlitDraw);

// resGenerateMips of a tiled 256 x 256 texture by passes, ns per level.
void MipsByPass(benchmark::State &state)
{
    BlitMachine machine;
    BlitTexture t;
    if (!machine.Ok() || !t.Make(machine.Device(), 256, 9)) {
        state.SkipWithError("no texture");
        return;
    }
    CilView v = {};
    v.resource = t.r, v.dimension = kResKind2D, v.levels = 9, v.slices = 1, v.format = 80;
    const CilMipRequest request = {&v, 2};
    double ns = 0;
    uint32_t rounds = 0;
    for (auto _ : state) {
        auto start = BlitClock::now();
        resGenerateMips(machine.Device(), &request);
        ns += std::chrono::duration<double, std::nano>(BlitClock::now() - start).count();
        rounds++;
        state.PauseTiming();
        machine.DrainAndDropLog();
        state.ResumeTiming();
    }
    if (rounds)
        state.counters["ns_per_level"] = ns / rounds / 8;
    resDestroy(machine.Device(), t.r);
    machine.DrainAndDropLog();
}
BENCHMARK(MipsByPass);

// resIsBoxFilteredChain on a nine-level 256 x 256 chain: five level pairs
// read through CPU locks. Tiled levels (argument 0) are read through their
// staging copy, one 3D blit of the level per lock, which the simulated
// engine draws inside the timed part; linear levels (argument 1) are mapped,
// which leaves the check's own work.
void BoxFilterCheck(benchmark::State &state)
{
    const bool linear = state.range(0) != 0;
    BlitMachine machine;
    BlitTexture t;
    if (!machine.Ok() || !t.Make(machine.Device(), 256, 9, linear ? uint32_t(kResLayoutLinear) : 0u) ||
        !(t.r->layout & (linear ? kResLayoutLinear : kResLayoutTiled))) {
        state.SkipWithError("no texture");
        return;
    }
    uint32_t answer = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(answer = resIsBoxFilteredChain(machine.Device(), t.r));
    resDestroy(machine.Device(), t.r);
    machine.DrainAndDropLog();
    state.SetLabel(std::string(linear ? "linear, " : "tiled, ") + (answer ? "box-filtered" : "not box-filtered"));
}
BENCHMARK(BoxFilterCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
