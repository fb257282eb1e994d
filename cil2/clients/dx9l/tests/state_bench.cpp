// The state entries' cost through the device function table with a null
// method behind them: pfnSetRenderState (a plain state, and the fog state
// that also updates the fixed-function key) and pfnSetTextureStageState (a
// plain state, the texture-coordinate index that updates the key, and the
// combined address state that calls the method twice).
//
// Then the hardware device's own state machinery: pfnSetRenderState through
// the table to the real setter with a redundant and with a changing value,
// each beside a plain store into an array timed in the same run (counter
// "vs_store"); MarkStateDirty; and a walk of 1, 10 and 55 dirty groups with
// empty handlers (counter "ns_per_group", which should stay flat as the
// number of groups grows).
//
// Last, the real handlers: a full reset walk (every group with its reset
// mask, into a staging buffer) in ns per dword written against a memcpy of
// the same dwords timed in the same run (counter "vs_memcpy"), and
// BuildFogTable in us per table against a plain libm loop over the 64
// entries (counter "vs_libm").
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <array>
#include <chrono>
#include <memory>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "state/emit_support.h"
#include "state/state.h"

namespace
{

HRESULT NullMethod(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    return S_OK;
}

struct Bench {
    D3D9Device device{};
    HardwareDevice hw{};
    HwMethodTable methods{};
    Bench()
    {
        for (HwMethod &slot : methods.slot)
            slot = NullMethod;
        hw.methods = &methods;
        device.hw = &hw;
    }
};

// One entry of the table, called with a record whose value flips each time.
template <typename Record, typename Entry> void Run(benchmark::State &state, Entry entry, Record record)
{
    Bench b;
    for (auto _ : state) {
        benchmark::DoNotOptimize(entry(&b.device, &record));
        record.Value ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void RenderState(benchmark::State &state, UINT renderState)
{
    Run(state, kD3d9DeviceFuncs.pfnSetRenderState, D3DDDIARG_RENDERSTATE{renderState, 1});
}
BENCHMARK_CAPTURE(RenderState, Plain, 7u);
BENCHMARK_CAPTURE(RenderState, Fog, UINT(D3DRS_FOGENABLE));

void TextureStageState(benchmark::State &state, UINT stageState)
{
    Run(state, kD3d9DeviceFuncs.pfnSetTextureStageState, D3DDDIARG_TEXTURESTAGESTATE{1, stageState, 1});
}
BENCHMARK_CAPTURE(TextureStageState, Plain, 1u);
BENCHMARK_CAPTURE(TextureStageState, TexCoordIndex, UINT(D3DTSS_TEXCOORDINDEX));
BENCHMARK_CAPTURE(TextureStageState, CombinedAddress, UINT(D3DTSS_ADDRESS));

// A hardware device with its shadow and a common-layer device, on the real
// method table; nothing marked.
struct Device {
    std::unique_ptr<D3D9Device> device = std::make_unique<D3D9Device>();
    std::unique_ptr<__CilDevice> cil = std::make_unique<__CilDevice>();
    std::unique_ptr<HardwareDevice> hw = std::make_unique<HardwareDevice>();
    __CilChip chip{};
    Device()
    {
        chip.chipCode = kCilChip13;
        cil->chip = &chip;
        hwInitRecord(hw.get(), &kHwMethods);
        hw->device = device.get();
        hw->cil = cil.get();
        hw->cilCreated = 1;
        hw->shadow = &device->state;
        device->hw = hw.get();
        InitStatePasses(hw.get());
    }
};

// Nanoseconds per plain store into an array, timed now.
double StoreNanoseconds(uint64_t count)
{
    static std::array<uint32_t, 256> words;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < count; i++) {
        words[i & 0xFF] = uint32_t(i);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / double(count ? count : 1);
}

void SetRenderStateThroughTheTable(benchmark::State &state, bool changing)
{
    Device d;
    D3DDDIARG_RENDERSTATE record = {20 /* DESTBLEND */, 2};
    const HANDLE h = d.device.get();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kD3d9DeviceFuncs.pfnSetRenderState(h, &record));
        if (changing)
            record.Value ^= 1; // 2 and 3 in turn
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    const double perCall = spent.count() / double(state.iterations() ? state.iterations() : 1);
    state.counters["ns_per_call"] = perCall;
    state.counters["vs_store"] = perCall / StoreNanoseconds(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(SetRenderStateThroughTheTable, Redundant, false);
BENCHMARK_CAPTURE(SetRenderStateThroughTheTable, Changing, true);

void MarkOneGroup(benchmark::State &state)
{
    Device d;
    uint32_t bit = 0;
    for (auto _ : state) {
        MarkStateDirty(d.hw.get(), SG_STREAM_BUFFERS | (bit++ & 15) << 16);
        if ((bit & 0xFFF) == 0)
            InitStatePasses(d.hw.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MarkOneGroup);

void EmptyHandler(HardwareDevice *, uint32_t bits)
{
    benchmark::DoNotOptimize(bits);
}

// Marks the first n groups and walks them with empty handlers.
void Walk(benchmark::State &state)
{
    Device d;
    const uint32_t groups = uint32_t(state.range(0));
    std::array<StateGroupRow, kStateGroupCount> table{};
    for (uint32_t g = 0; g < kStateGroupCount; g++)
        table[g] = {kStateEmissionTable[g].fullMask, kStateEmissionTable[g].pass, EmptyHandler, 0};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (uint32_t g = 0; g < groups; g++)
            MarkStateBits(d.hw.get(), g, 1);
        RunDirtyGroups(d.hw.get(), table.data());
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    state.counters["ns_per_group"] =
        spent.count() / double(state.iterations() ? state.iterations() : 1) / groups;
    state.SetItemsProcessed(state.iterations() * groups);
}
BENCHMARK(Walk)->Arg(1)->Arg(10)->Arg(55);

double NanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void ResetWalk(benchmark::State &state)
{
    Device d;
    d.hw->interfaceVersion = 9;
    d.device->state.renderStates[22] = 1;
    std::vector<uint32_t> staging(kHwWalkWorstDwords), copy(kHwWalkWorstDwords);
    uint64_t dwords = 0;
    double walkNs = 0, copyNs = 0;
    for (auto _ : state) {
        MarkAllStateDirty(d.hw.get());
        d.hw->cmdCursor = staging.data();
        auto start = std::chrono::steady_clock::now();
        RunDirtyGroups(d.hw.get(), kStateEmissionTable);
        walkNs += NanosecondsSince(start);
        const size_t written = size_t(d.hw->cmdCursor - staging.data());
        start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), staging.data(), written * 4);
        benchmark::ClobberMemory();
        copyNs += NanosecondsSince(start);
        dwords += written;
    }
    d.hw->cmdCursor = nullptr;
    const double perDword = walkNs / double(dwords ? dwords : 1);
    state.counters["dwords"] = double(dwords) / double(state.iterations() ? state.iterations() : 1);
    state.counters["ns_per_dword"] = perDword;
    state.counters["vs_memcpy"] = walkNs / (copyNs > 0 ? copyNs : 1);
}
BENCHMARK(ResetWalk);

void FogTable(benchmark::State &state)
{
    Device d;
    uint32_t *rs = d.device->state.renderStates;
    rs[35] = 1; // EXP
    const float density = 0.1f;
    std::memcpy(&rs[38], &density, 4);
    d.device->state.wRange[0] = 0.0f;
    d.device->state.wRange[1] = 1000.0f;
    std::vector<uint32_t> staging(64);
    double tableNs = 0, libmNs = 0;
    for (auto _ : state) {
        d.hw->cmdCursor = staging.data();
        auto start = std::chrono::steady_clock::now();
        BuildFogTable(d.hw.get(), 2);
        tableNs += NanosecondsSince(start);
        start = std::chrono::steady_clock::now();
        uint8_t bytes[64];
        for (uint32_t i = 0; i < 64; i++)
            bytes[i] = uint8_t(std::exp(-float(i) * density) * 255.0f);
        benchmark::DoNotOptimize(bytes);
        libmNs += NanosecondsSince(start);
    }
    d.hw->cmdCursor = nullptr;
    const double iterations = double(state.iterations() ? state.iterations() : 1);
    state.counters["us_per_table"] = tableNs / iterations / 1000.0;
    state.counters["vs_libm"] = tableNs / (libmNs > 0 ? libmNs : 1);
}
BENCHMARK(FogTable);

} // namespace
