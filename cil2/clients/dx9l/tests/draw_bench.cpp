// The draw path's cost: HwDraw on a hardware device whose GPU context
// writes into a buffer of the benchmark's own, for a replay draw (only a
// vertex constant changed), a draw after one render state changed and a
// draw after every group was marked again. Counters: "ns_per_draw",
// "dwords" (per draw, the draw packet included) and "vs_memcpy", the
// draw's time against a memcpy of the dwords it staged, timed in the
// same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/draw.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "state/state.h"
#include "util/hash_table.h"

namespace
{

enum DrawCase { kReplay, kOneState, kEverything };

struct DrawDevice {
    std::unique_ptr<D3D9Device> device = std::make_unique<D3D9Device>();
    std::unique_ptr<__CilDevice> cil = std::make_unique<__CilDevice>();
    std::unique_ptr<HardwareDevice> hw = std::make_unique<HardwareDevice>();
    __CilChip chip{};
    __CmContext context{};
    std::vector<uint32_t> commands = std::vector<uint32_t>(1u << 20);
    std::vector<D3DDDI_ALLOCATIONLIST> allocations = std::vector<D3DDDI_ALLOCATIONLIST>(4096);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches = std::vector<D3DDDI_PATCHLOCATIONLIST>(8192);
    __CilShaderVariant variant{};
    HwShaderProgram program{};
    bool ok = false;

    DrawDevice()
    {
        osCreateHeap(nullptr);
        chip.chipCode = kCilChip13;
        chip.revisionBit = 0x100;
        cil->chip = &chip;
        cil->drawLeadWord = 0x54005c01;
        hwInitRecord(hw.get(), &kHwMethods);
        hw->device = device.get();
        hw->cil = cil.get();
        hw->cilCreated = 1;
        hw->shadow = &device->state;
        hw->interfaceVersion = 9;
        hw->gpuCount = 1;
        device->hw = hw.get();
        device->state.draw.instanceCount = 1;
        hw->vertexStage.type = 0xfffe;
        hw->pixelStage.type = 0xffff;
        hw->vertexStage.constants = &device->state.vertexConstants;
        hw->pixelStage.constants = &device->state.pixelConstants;
        const HashCreateParams fetch = {sizeof(HwFetchEntry), 16, 1, 128, kHashReportFull};
        const HashCreateParams linkage = {(kLinkageBlockDwords + kLinkWords) * 4, kLinkWords * 4, 16, 128, 0};
        hw->fetchCache = hashCreate(&fetch);
        hw->linkage.cache = hashCreate(&linkage);
        const __CmExternalBuffers external = {commands.data(), uint32_t(commands.size() * 4), allocations.data(),
                                              uint32_t(allocations.size()), patches.data(),
                                              uint32_t(patches.size())};
        const __CmCreateInfo info = {0, 1, &external};
        __CmDevice &cm = device->cm;
        cm.contextCount = 1;
        cm.contexts[0] = &context;
        cm.targetMask = 1;
        ok = hw->fetchCache && hw->linkage.cache && SUCCEEDED(cmCreateContext(&context, &cm, &info));
        context.firstSubmissionDone = context.headerWritten = 1;
        InitStatePasses(hw.get());
        MarkAllStateDirty(hw.get());
        variant.regDwords = 11;
        program.id = 1;
        program.kind = 0xfffe;
        program.version = 0xfffe0200;
        program.variant = program.baseVariant = &variant;
        hwCall(hw.get(), kHwSetVertexShader, reinterpret_cast<HwWord>(&program));
    }
    ~DrawDevice()
    {
        hashDestroy(hw->fetchCache);
        hashDestroy(hw->linkage.cache);
        cmDestroyContext(&context);
        osDestroyHeap();
    }
    // The buffer starts over before it could fill: nothing is submitted.
    void Rewind(bool always = false)
    {
        if (always || context.remaining < (1u << 16) || context.allocationUsed > 2048 || context.patchCount > 4096 ||
            context.sideUsed > context.sideCapacity / 2) {
            context.writePointer = context.patchBase = context.bufferStart;
            context.remaining = context.commandSize;
            context.allocationUsed = 1;
            context.patchCount = 0;
            context.sideUsed = 1;
        }
    }
};

double NanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void Draw(benchmark::State &state, DrawCase what)
{
    DrawDevice d;
    if (!d.ok) {
        state.SkipWithError("no context");
        return;
    }
    HardwareDevice *hw = d.hw.get();
    d.cil->options.QxGDW_Fast_State_Update = 1;
    const D3DDDIARG_DRAWPRIMITIVE draw = {4, 0, 1};
    hwCall(hw, kHwDrawPrimitive, reinterpret_cast<HwWord>(&draw)); // the creation's marks go
    std::vector<uint32_t> copy(kCmSideBufferDwords);
    float value[4] = {1, 2, 3, 4};
    D3DDDIARG_RENDERSTATE blend = {20 /* DESTBLEND */, 2};
    // Each iteration times a batch of draws (each after its state change)
    // and then as many copies of the dwords one draw staged, so that the
    // clock's own cost is nothing beside either.
    const uint32_t kBatch = what == kEverything ? 16 : 256;
    double drawNs = 0, copyNs = 0;
    uint64_t dwords = 0, draws = 0;
    for (auto _ : state) {
        d.Rewind(true);
        const uint32_t *before = d.context.writePointer;
        auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kBatch; i++) {
            if (what == kReplay) {
                const D3DDDIARG_SETVERTEXSHADERCONST constant = {4, 1};
                value[0] += 1;
                hwCall(hw, kHwSetVertexShaderConst, reinterpret_cast<HwWord>(&constant),
                       reinterpret_cast<HwWord>(value));
            } else if (what == kOneState) {
                blend.Value ^= 1;
                hwCall(hw, kHwSetRenderState, reinterpret_cast<HwWord>(&blend));
            } else {
                MarkAllStateDirty(hw);
            }
            benchmark::DoNotOptimize(hwCall(hw, kHwDrawPrimitive, reinterpret_cast<HwWord>(&draw)));
        }
        drawNs += NanosecondsSince(start);
        dwords += uint64_t(d.context.writePointer - before);
        draws += kBatch;
        const uint32_t staged = hw->st.draw.stagedDwords;
        start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kBatch; i++) {
            std::memcpy(copy.data(), d.context.sideBuffer, staged * 4);
            benchmark::ClobberMemory();
        }
        copyNs += NanosecondsSince(start);
    }
    const double iterations = double(draws ? draws : 1);
    state.counters["ns_per_draw"] = drawNs / iterations;
    state.counters["dwords"] = double(dwords) / iterations;
    state.counters["vs_memcpy"] = drawNs / (copyNs > 0 ? copyNs : 1);
    state.counters["replay"] = hw->st.draw.replay;
}
BENCHMARK_CAPTURE(Draw, Replay, kReplay);
BENCHMARK_CAPTURE(Draw, OneRenderState, kOneState);
BENCHMARK_CAPTURE(Draw, FullReemission, kEverything);

} // namespace
