// Render + Patch + SubmitCommand of one command buffer, by command-buffer
// size and by patch count, with Render's check of the buffer. The simulated
// engine is held while the driver runs (its work, and every register access
// that would step it, costs nothing there), so the figures are the driver's
// own: the copy, the check and the patch loops grow with the buffer and the
// list, the submission is constant.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "command/devices.h"
#include "command/packets.h"
#include "command/render.h"
#include "command/ring.h"
#include "command/submission.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "core/tests/sim_board.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/gart.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace
{

// Registers of the 3D state a buffer's register writes fill.
constexpr ULONG kStateBlock = 8;
constexpr UINT kRegistersPerWrite = 256;
constexpr UINT kHeaderDwords = 4;

// One started family-13 adapter with a context, submitting through the
// engine memory the driver set up (the simulated engine reaches the
// aperture through the GART).
struct Machine {
    int index = -1;
    QxgmAdapter *adapter = nullptr;
    simhw::CommandEngine *engine = nullptr;
    HANDLE device = nullptr, context = nullptr;

    Machine()
    {
        simdxgk::AdapterSetup setup = kmdsim::Family13Board();
        setup.commandEngine = true;
        index = kmdsim::LoadDriverWithBoard(setup);
        engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
        engine->Hold();
        simdxgk::StartAdapter(index);
        adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
        simhw::InstallGart(*simdxgk::Hardware(index),
                           {simhw::GartFormat::B, adapter->Gart.TableLocalOffset, adapter->Gart.gartEntries,
                            adapter->Hw.VideoMemorySize});
        engine->Release();
        engine->RunUntilIdle();
        engine->ClearFaults();
        engine->SetLogging(false);
        simdxgk::Hardware(index)->Log().SetEnabled(false);
        device = simdxgk::CreateDevice(index);
        context = simdxgk::CreateContext(index, device);
        // The engine is held while the driver is timed: its work runs
        // between the timed iterations.
        engine->Hold();
    }
};

Machine &TheMachine()
{
    static Machine machine;
    return machine;
}

// A command buffer as a user-mode driver builds it: the header, then
// register writes of the 3D state, 256 registers each, the last one shorter.
std::vector<uint8_t> Command(UINT bytes, std::vector<UINT> *dataOffsets)
{
    std::vector<uint32_t> dwords(bytes / 4, 0);
    for (UINT at = kHeaderDwords; at < dwords.size();) {
        const UINT values = std::min<UINT>(kRegistersPerWrite, static_cast<UINT>(dwords.size()) - at - 1);
        if (values == 0) {
            at++; // a null dword
            continue;
        }
        dwords[at] = MakeRegisterPacketHeader(0, values, kStateBlock, 0);
        for (UINT k = 1; k <= values; k++)
            dataOffsets->push_back((at + k) * 4);
        at += 1 + values;
    }
    std::vector<uint8_t> command(bytes);
    std::memcpy(command.data(), dwords.data(), bytes);
    return command;
}

void Run(benchmark::State &state, UINT bytes, UINT patches)
{
    Machine &m = TheMachine();
    std::vector<UINT> dataOffsets;
    std::vector<uint8_t> command = Command(bytes, &dataOffsets);
    std::vector<uint8_t> dma(bytes);
    uint8_t privateData[256] = {};
    DXGK_ALLOCATIONLIST unplaced = {}, placed = {};
    unplaced.hDeviceSpecificAllocation = placed.hDeviceSpecificAllocation = reinterpret_cast<HANDLE>(0x1000);
    placed.SegmentId = 1;
    placed.PhysicalAddress.QuadPart = 0x00400000;
    std::vector<D3DDDI_PATCHLOCATIONLIST> in(patches), out(patches > 0 ? patches : 1);
    for (UINT i = 0; i < patches; i++) {
        in[i] = {};
        in[i].DriverId = 40;
        in[i].AllocationOffset = i * 16;
        in[i].PatchOffset = dataOffsets[i % dataOffsets.size()];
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
        // The GPU consumes the ring, outside the timed part.
        m.engine->Release();
        m.engine->RunUntilIdle();
        m.engine->Hold();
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
