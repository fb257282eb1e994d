// Render + Patch + SubmitCommand of one command buffer, by command-buffer
// size and by patch count. The submission is null-rendering, so the engine
// only writes the fence and the measured cost is the driver's own: the copy
// and the patch loops grow with the buffer and the list, the submission is
// constant.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "command/devices.h"
#include "command/packets.h"
#include "command/render.h"
#include "command/ring.h"
#include "command/submission.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace
{

constexpr ULONG kSystemBytes = QXGM_RING_SIZE + 3 * 0x1000;

ULONG Physical(PVOID address)
{
    return static_cast<ULONG>(QxgmGetPhysicalAddress(address).QuadPart);
}

// One started family-13 adapter with a context; the engine's shared buffers
// in contiguous system memory the simulated engine reaches directly.
struct Machine {
    int index = -1;
    QxgmAdapter *adapter = nullptr;
    simhw::CommandEngine *engine = nullptr;
    HANDLE device = nullptr, context = nullptr;
    PUCHAR system = nullptr;

    Machine()
    {
        simdxgk::Reset();
        simnt::ResetAll();
        simdxgk::LoadMiniport(DriverEntry);
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = 0x9045;
        setup.hardware.revision = 1;
        setup.hardware.rom = simhw::MinimalVideoRom();
        index = simdxgk::AddAdapter(setup);
        engine = &simhw::CommandEngine::AttachTo(*simdxgk::Hardware(index));
        simdxgk::StartAdapter(index);
        adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
        PHYSICAL_ADDRESS low{}, high{}, boundary{};
        high.QuadPart = 0xFFFFFFFF;
        system = static_cast<PUCHAR>(QxgmAllocateContiguous(adapter, kSystemBytes, low, high, boundary, 0));
        std::memset(system, 0, kSystemBytes);
        adapter->Ring.RingSize = QXGM_RING_SIZE;
        adapter->Ring.RingBase = reinterpret_cast<PULONG>(system);
        adapter->Ring.RingGpuAddress = Physical(system);
        adapter->Engine.ReadBackPage.Cpu = reinterpret_cast<PULONG>(system + QXGM_RING_SIZE);
        adapter->Engine.ReadBackPage.Gpu = Physical(adapter->Engine.ReadBackPage.Cpu);
        adapter->Submission.FencePage = reinterpret_cast<PULONG>(system + QXGM_RING_SIZE + 0x1000);
        adapter->Submission.FencePageGpu = Physical(system + QXGM_RING_SIZE + 0x1000);
        adapter->Engine.StateBlockPage.Cpu = reinterpret_cast<PULONG>(system + QXGM_RING_SIZE + 0x2000);
        adapter->Engine.StateBlockPage.Gpu = Physical(adapter->Engine.StateBlockPage.Cpu);
        QxgmBuildHeaderTable(adapter);
        QxgmRingStart(adapter);
        engine->ClearFaults();
        engine->SetLogging(false);
        simdxgk::Hardware(index)->Log().SetEnabled(false);
        device = simdxgk::CreateDevice(index);
        context = simdxgk::CreateContext(index, device);
    }
};

Machine &TheMachine()
{
    static Machine machine;
    return machine;
}

void Run(benchmark::State &state, UINT bytes, UINT patches)
{
    Machine &m = TheMachine();
    std::vector<uint8_t> command(bytes, 0);
    std::vector<uint8_t> dma(bytes);
    uint8_t privateData[256] = {};
    DXGK_ALLOCATIONLIST unplaced = {}, placed = {};
    unplaced.hDeviceSpecificAllocation = placed.hDeviceSpecificAllocation = reinterpret_cast<HANDLE>(0x1000);
    placed.SegmentId = 1;
    placed.PhysicalAddress.QuadPart = 0x00400000;
    std::vector<D3DDDI_PATCHLOCATIONLIST> in(patches), out(patches > 0 ? patches : 1);
    const UINT dwords = bytes / 4 - 4;
    for (UINT i = 0; i < patches; i++) {
        in[i] = {};
        in[i].DriverId = 40;
        in[i].AllocationOffset = i * 16;
        in[i].PatchOffset = 16 + (i % dwords) * 4;
    }
    UINT fence = 1;
    for (auto _ : state) {
        DXGKARG_RENDER r = {};
        r.pCommand = command.data();
        r.CommandLength = bytes;
        r.pDmaBuffer = dma.data();
        r.DmaSize = bytes;
        r.pDmaBufferPrivateData = privateData;
        r.DmaBufferPrivateDataSize = sizeof(privateData);
        r.pAllocationList = &unplaced;
        r.AllocationListSize = 1;
        r.pPatchLocationListIn = patches ? in.data() : nullptr;
        r.PatchLocationListInSize = patches;
        r.pPatchLocationListOut = out.data();
        r.PatchLocationListOutSize = patches;
        if (DxgkDdiRender(m.context, &r) != STATUS_SUCCESS) {
            state.SkipWithError("Render refused the buffer");
            break;
        }
        DXGKARG_PATCH p = {};
        p.hContext = m.context;
        p.pDmaBuffer = dma.data();
        p.DmaBufferSize = bytes;
        p.DmaBufferSubmissionEndOffset = bytes;
        p.pDmaBufferPrivateData = privateData;
        p.pAllocationList = &placed;
        p.AllocationListSize = 1;
        p.pPatchLocationList = out.data();
        p.PatchLocationListSize = patches;
        p.PatchLocationListSubmissionLength = patches;
        DxgkDdiPatch(m.adapter, &p);
        DXGKARG_SUBMITCOMMAND s = {};
        s.hContext = m.context;
        s.DmaBufferPhysicalAddress.QuadPart = 0x00800000;
        s.DmaBufferSubmissionEndOffset = bytes;
        s.pDmaBufferPrivateData = privateData;
        s.SubmissionFenceId = fence++;
        s.Flags.NullRendering = 1;
        DxgkDdiSubmitCommand(m.adapter, &s);
        benchmark::DoNotOptimize(dma.data());
        state.PauseTiming();
        m.engine->RunUntilIdle(); // the GPU consumes the ring
        state.ResumeTiming();
    }
    state.counters["bytes"] = bytes;
    state.counters["patches"] = patches;
}

// Command-buffer size, no patches: the cost per KB is the slope.
void BM_RenderPatchSubmitBySize(benchmark::State &state)
{
    Run(state, static_cast<UINT>(state.range(0)), 0);
}
BENCHMARK(BM_RenderPatchSubmitBySize)->RangeMultiplier(4)->Range(4 << 10, 1 << 20);

// Patch count on a 64 KB buffer: the cost per patch entry is the slope.
void BM_RenderPatchSubmitByPatches(benchmark::State &state)
{
    Run(state, 64 << 10, static_cast<UINT>(state.range(0)));
}
BENCHMARK(BM_RenderPatchSubmitByPatches)->Arg(0)->Arg(640)->Arg(1280)->Arg(2560);

// The largest case: 1 MB with the full list.
void BM_RenderPatchSubmitLargest(benchmark::State &state)
{
    Run(state, 1 << 20, 2560);
}
BENCHMARK(BM_RenderPatchSubmitLargest);

} // namespace
