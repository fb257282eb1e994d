// Render + Patch + SubmitCommand of one command buffer, by command-buffer
// size and by patch count, with Render's check of the buffer. The simulated
// engine is held while the driver runs (its work, and every register access
// that would step it, costs nothing there), so the figures are the driver's
// own: the copy, the check and the patch loops grow with the buffer and the
// list, the submission is constant. Also the hot paths against their floors,
// each timed beside its floor in one run and reported as the counter
// "ratio": the check per packet of dense one-register writes against a walk
// of one table look-up per packet, Render's copy and check per KB and the
// check of a draw-heavy buffer against a copy of the same bytes, a patch
// entry of Render and Patch against one pass that moves the entry and
// rewrites its dword; and the submission's fixed cost with and without the
// block that clears the address registers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <vector>

#include "command/buffer_check.h"
#include "command/devices.h"
#include "command/packets.h"
#include "command/render.h"
#include "command/ring.h"
#include "command/submission.h"
#include "command/tests/triangle_buffer.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "core/tests/sim_board.h"
#include "memory/allocation.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"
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

// A buffer of Command's form with a list of kind-40 locations on its data
// dwords, rendered with its allocation unplaced and patched with it placed.
struct Rendered {
    UINT bytes;
    std::vector<UINT> dataOffsets;
    std::vector<uint8_t> command, dma;
    uint8_t privateData[256] = {};
    QxgmAllocation record = {};
    DXGK_ALLOCATIONLIST unplaced = {}, placed = {};
    std::vector<D3DDDI_PATCHLOCATIONLIST> in, out;

    Rendered(UINT size, UINT patches) : bytes(size), command(Command(size, &dataOffsets)), dma(size)
    {
        record.size = 0x100000;
        unplaced.hDeviceSpecificAllocation = placed.hDeviceSpecificAllocation = &record;
        placed.SegmentId = 1;
        placed.PhysicalAddress.QuadPart = 0x00400000;
        in.resize(patches);
        out.resize(patches > 0 ? patches : 1);
        const size_t spread = patches ? std::max<size_t>(dataOffsets.size() / patches, 1) : 1;
        for (UINT i = 0; i < patches; i++) {
            in[i] = {};
            in[i].DriverId = 40;
            in[i].AllocationOffset = i * 16;
            in[i].PatchOffset = dataOffsets[(i * spread) % dataOffsets.size()];
        }
    }

    // Render and Patch with the list's first 'patches' entries; false when
    // either refused.
    bool RenderAndPatch(Machine &m, UINT patches)
    {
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
        if (DxgkDdiRender(m.context, &r) != STATUS_SUCCESS)
            return false;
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
        return DxgkDdiPatch(m.adapter, &p) == STATUS_SUCCESS;
    }
};

void Run(benchmark::State &state, UINT bytes, UINT patches)
{
    Machine &m = TheMachine();
    Rendered b(bytes, patches);
    uint8_t *privateData = b.privateData;
    const std::vector<uint8_t> &dma = b.dma;
    UINT fence = 1;
    for (auto _ : state) {
        if (!b.RenderAndPatch(m, patches)) {
            state.SkipWithError("Render or Patch refused the buffer");
            break;
        }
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

// The calling thread's processor time in seconds: the ratios hold on a
// loaded machine, where wall-clock time would count other programs.
double ThreadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times 'subject' and 'floor' in turn, 'batch' runs of each an iteration
// (enough that the clock's own cost, about a microsecond a read, is lost in
// the shorter of the two); the iteration's time is the subject's batch and
// "ratio" the two totals' quotient.
template <class Subject, class Floor>
void AgainstFloor(benchmark::State &state, Subject subject, Floor floor, int batch = 1)
{
    double subjectSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < batch; ++i)
            subject();
        const double t1 = ThreadSeconds();
        for (int i = 0; i < batch; ++i)
            floor();
        const double t2 = ThreadSeconds();
        const double took = (t1 - t0);
        subjectSeconds += took;
        floorSeconds += (t2 - t1);
        state.SetIterationTime(took);
    }
    state.counters["ratio"] = floorSeconds > 0 ? subjectSeconds / floorSeconds : 0;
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

// A draw-heavy buffer: 100 draws, each after 40 register writes of which 10
// set address registers (patched from two allocations).
struct DrawHeavy {
    std::vector<uint8_t> bytes;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    QxgmAllocation target = {}, data = {};
    DXGK_ALLOCATIONLIST list[2] = {};

    DrawHeavy()
    {
        triangle::CommandWriter w;
        // This machine's engine has no clearing block: the buffer empties
        // the address registers its draws read once, first.
        for (const auto &[block, index] :
             {std::pair{23u, 48u}, {23u, 88u}, {23u, 168u}, {23u, 208u}, {10u, 128u}, {13u, 52u}, {22u, 31u}})
            w.Zeros(block, index, block == 22 ? 8 : 16);
        w.Zeros(7, 11, 1);
        w.Zeros(7, 7, 1);
        w.Zeros(10, 158, 1);
        w.Zeros(11, 1, 4);
        // The texture units' descriptors, four registers apart from the
        // fixed fetch's address: no texture.
        w.Zeros(17, 20, 4 * 16);
        for (int draw = 0; draw < 100; ++draw) {
            triangle::WriteTriangleState(w, 32, 32); // 30 writes, 5 addresses
            w.Address(10, 128, triangle::kDataAllocation, triangle::kPlain, 0x400);
            w.Address(10, 129, triangle::kDataAllocation, triangle::kPlain, 0x500);
            w.Address(13, 52, triangle::kDataAllocation, triangle::kPlain, 0x600);
            w.Address(23, 49, triangle::kDataAllocation, triangle::kPlain, 0x800);
            w.Address(23, 89, triangle::kDataAllocation, triangle::kPlain, 0x8FF);
            w.Regs(22, 2, {0});
            w.Regs(22, 3, {0});
            w.Regs(3, 96, {0});
            w.Regs(3, 112, {0});
            w.Regs(7, 6, {0});
            w.DrawList(3);
        }
        // The 16 bytes the patch offsets count from run as null packets.
        w.dwords.insert(w.dwords.begin(), 4, 0u);
        bytes.resize(w.dwords.size() * 4);
        std::memcpy(bytes.data(), w.dwords.data(), bytes.size());
        patches = w.patches;
        target.size = triangle::TargetBytes(32, 32);
        data.size = 0x1000;
        list[triangle::kTargetAllocation].hDeviceSpecificAllocation = &target;
        list[triangle::kDataAllocation].hDeviceSpecificAllocation = &data;
    }
};

// The check of the buffer in the kernel's copy against the copy alone, over
// batches: a copy of the buffer takes about as long as a read of the clock.
void BM_CheckDrawHeavyBuffer(benchmark::State &state)
{
    constexpr int kCopiesTimed = 200;
    Machine &m = TheMachine();
    DrawHeavy d;
    std::vector<uint8_t> copy(d.bytes.size()), plain(d.bytes.size());
    bool refused = false;
    AgainstFloor(
        state,
        [&] {
            std::memcpy(copy.data(), d.bytes.data(), copy.size());
            refused |= QxgmCheckCommandBuffer(m.adapter, copy.data(), static_cast<ULONG>(copy.size()),
                                              d.patches.data(), static_cast<ULONG>(d.patches.size()),
                                              d.list) != STATUS_SUCCESS;
            benchmark::DoNotOptimize(copy.data());
        },
        [&] {
            std::memcpy(plain.data(), d.bytes.data(), plain.size());
            benchmark::DoNotOptimize(plain.data());
            benchmark::ClobberMemory();
        },
        kCopiesTimed);
    if (refused) {
        const auto &lines = sim::debug::Lines();
        state.SkipWithError(lines.empty() ? "the check refused the buffer" : lines.back().text.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCopiesTimed *
                            static_cast<int64_t>(d.bytes.size()));
    state.counters["bytes"] = static_cast<double>(d.bytes.size());
}
BENCHMARK(BM_CheckDrawHeavyBuffer)->UseManualTime();

// Dense one-register writes of state registers: the check per packet
// against a walk that reads each packet's length from one table by its
// header's top byte.
void BM_CheckPerPacket(benchmark::State &state)
{
    Machine &m = TheMachine();
    constexpr UINT kPackets = 4096;
    std::vector<uint32_t> dwords(4, 0u);
    for (UINT i = 0; i < kPackets; i++)
        dwords.insert(dwords.end(), {MakeRegisterPacketHeader(1, 1, kStateBlock, i % 64), i});
    std::vector<uint32_t> copy(dwords);
    static uint8_t lengths[256];
    lengths[0] = 1;
    lengths[0x25] = 2;
    bool refused = false;
    uint32_t sum = 0;
    AgainstFloor(
        state,
        [&] {
            refused |= QxgmCheckCommandBuffer(m.adapter, reinterpret_cast<UCHAR *>(copy.data()),
                                              static_cast<ULONG>(copy.size() * 4), nullptr, 0,
                                              nullptr) != STATUS_SUCCESS;
        },
        [&] {
            for (size_t at = 0; at < dwords.size();) {
                const uint8_t n = lengths[dwords[at] >> 24];
                sum += n;
                at += n;
            }
            benchmark::DoNotOptimize(sum);
        });
    if (refused)
        state.SkipWithError("the check refused the buffer");
    state.counters["packets"] = kPackets;
    state.counters["ns/packet"] =
        benchmark::Counter(static_cast<double>(kPackets) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckPerPacket)->UseManualTime();

// Render's copy and check of a buffer of 256-register writes per KB against
// memcpy of the same bytes.
void BM_RenderCopyPerKb(benchmark::State &state)
{
    Machine &m = TheMachine();
    const UINT bytes = static_cast<UINT>(state.range(0));
    std::vector<UINT> dataOffsets;
    const std::vector<uint8_t> command = Command(bytes, &dataOffsets);
    std::vector<uint8_t> dma(bytes), plain(bytes);
    uint8_t privateData[256] = {};
    DXGK_ALLOCATIONLIST unplaced = {};
    unplaced.hDeviceSpecificAllocation = reinterpret_cast<HANDLE>(0x1000);
    D3DDDI_PATCHLOCATIONLIST out[1] = {};
    bool refused = false;
    AgainstFloor(
        state,
        [&] {
            DXGKARG_RENDER r = {};
            r.pCommand = command.data();
            r.CommandLength = bytes;
            r.pDmaBuffer = dma.data();
            r.DmaSize = bytes;
            r.pDmaBufferPrivateData = privateData;
            r.DmaBufferPrivateDataSize = sizeof(privateData);
            r.pAllocationList = &unplaced;
            r.AllocationListSize = 1;
            r.pPatchLocationListOut = out;
            refused |= DxgkDdiRender(m.context, &r) != STATUS_SUCCESS;
            benchmark::DoNotOptimize(dma.data());
        },
        [&] {
            std::memcpy(plain.data(), command.data(), bytes);
            benchmark::DoNotOptimize(plain.data());
            benchmark::ClobberMemory();
        });
    if (refused)
        state.SkipWithError("Render refused the buffer");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_RenderCopyPerKb)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();

// Render and Patch of a 64 KB buffer with a list of kind-40 locations: the
// list's part (with the list, less without it) per entry against one pass
// that moves each entry into the out list and rewrites its dword.
void BM_PatchEntry(benchmark::State &state)
{
    Machine &m = TheMachine();
    constexpr UINT kBytes = 64 << 10, kPatches = 2560;
    Rendered b(kBytes, kPatches);
    std::vector<uint8_t> &dma = b.dma;
    const std::vector<D3DDDI_PATCHLOCATIONLIST> &in = b.in;
    std::vector<D3DDDI_PATCHLOCATIONLIST> floorOut(kPatches);
    const DXGK_ALLOCATIONLIST &placed = b.placed;
    bool refused = false;
    auto renderAndPatch = [&](UINT patches) { refused |= !b.RenderAndPatch(m, patches); };
    double withList = 0, withoutList = 0, floor = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        renderAndPatch(kPatches);
        const double t1 = ThreadSeconds();
        renderAndPatch(0);
        const double t2 = ThreadSeconds();
        for (UINT i = 0; i < kPatches; i++) {
            std::memmove(&floorOut[i], &in[i], sizeof(in[i]));
            const uint32_t value =
                static_cast<uint32_t>(placed.PhysicalAddress.QuadPart) + in[i].AllocationOffset;
            std::memcpy(dma.data() + in[i].PatchOffset, &value, 4);
        }
        benchmark::DoNotOptimize(dma.data());
        benchmark::ClobberMemory();
        const double t3 = ThreadSeconds();
        const double list = (t1 - t0);
        const double bare = (t2 - t1);
        withList += list;
        withoutList += bare;
        floor += (t3 - t2);
        state.SetIterationTime(std::max(list - bare, 0.0));
    }
    if (refused)
        state.SkipWithError("Render or Patch refused the buffer");
    state.counters["ratio"] = floor > 0 ? (withList - withoutList) / floor : 0;
    state.counters["ns/entry"] =
        benchmark::Counter(static_cast<double>(kPatches) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PatchEntry)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One small buffer's SubmitCommand, with (1) and without (0) the address
// clearing block; with the engine's run of the ring (second argument 1) or
// the driver's part alone.
void BM_SubmissionFixedCost(benchmark::State &state)
{
    Machine &m = TheMachine();
    const bool clear = state.range(0) != 0, engine = state.range(1) != 0;
    QxgmSubmissionState &sub = m.adapter->Submission;
    const ULONG clearDwords = sub.AddressClearDwords;
    if (!clear)
        sub.AddressClearDwords = 0;
    // Two flushes after the header, in local memory the engine reads.
    const uint32_t buffer = 0x00800000;
    const uint32_t dwords[] = {0, 0, 0, 0, 0x18000080, 0x18000100, 0, 0};
    std::memcpy(simdxgk::Hardware(m.index)->VideoMemory() + buffer, dwords, sizeof dwords);
    uint8_t privateData[256] = {};
    UINT fence = 0x10000;
    for (auto _ : state) {
        DXGKARG_SUBMITCOMMAND s = {};
        s.hContext = m.context;
        s.DmaBufferPhysicalAddress.QuadPart = buffer;
        s.DmaBufferSubmissionEndOffset = sizeof dwords;
        s.pDmaBufferPrivateData = privateData;
        s.SubmissionFenceId = fence++;
        DxgkDdiSubmitCommand(m.adapter, &s);
        if (!engine)
            state.PauseTiming();
        m.engine->Release();
        m.engine->RunUntilIdle();
        m.engine->Hold();
        if (!engine)
            state.ResumeTiming();
    }
    sub.AddressClearDwords = clearDwords;
    state.counters["clear"] = clear;
}
BENCHMARK(BM_SubmissionFixedCost)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

} // namespace
