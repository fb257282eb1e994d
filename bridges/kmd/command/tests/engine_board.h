#pragma once
// The boards the engine fuzz targets submit to: a started family-13 and a
// started family-14 board, each with its command engine and GART attached,
// local memory below the driver's own holding a known pattern outside the
// submitter's allocations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <qxbios/script.h>

#include "command/render.h"
#include "core/adapter.h"
#include "hardware/chip_caps.h"
#include "core/ddi.h"
#include "core/tests/sim_board.h"
#include "memory/allocation.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/gart.h"
#include "sim/nt_sim.h"
#include "sim/vertical_blank.h"

namespace
{

constexpr uint32_t kAllocationBase = 0x00080000, kAllocationStride = 0x00040000;
constexpr uint32_t kMaxAllocation = kAllocationStride;
constexpr uint64_t kFrame = 10000000 / 60;
constexpr uint8_t kPattern = 0xA5;

struct Board {
    int index = -1;
    simhw::Adapter *hw = nullptr;
    simhw::CommandEngine *engine = nullptr;
    QxgmAdapter *adapter = nullptr;
    HANDLE device = nullptr, context = nullptr;
    uint32_t checkedEnd = 0;               // the local segment (the driver's own memory lies above)
    uint32_t tableBegin = 0, tableEnd = 0; // the GART table, when it lies below
    uint32_t entries = 0;                  // of the page table's region
    std::vector<uint8_t> gart;
};

// Two boards of the two ring variants: family 13 (the ring in the aperture,
// driven through the command port, a format-B GART) and family 14 (the ring
// in local memory behind its registers, a format-C GART). Every input runs
// on each in turn; 'active' is the one the helpers below work on.
struct BoardKind {
    uint16_t deviceId;
    ULONG family;
    simhw::GartFormat format;
};
constexpr BoardKind kBoardKinds[] = {{0x9045, 13, simhw::GartFormat::B}, {0x6122, 14, simhw::GartFormat::C}};
constexpr int kBoards = sizeof kBoardKinds / sizeof kBoardKinds[0];
Board boards[kBoards];
Board *active = &boards[0];

constexpr uint32_t kVideoMemory = 16u << 20;

bool StartBoard(Board &board, const BoardKind &kind)
{
    board.hw = simdxgk::Hardware(board.index);
    board.engine = &simhw::CommandEngine::AttachTo(*board.hw);
    board.hw->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
    board.engine->Hold();
    if (simdxgk::StartAdapter(board.index) != STATUS_SUCCESS)
        return false;
    board.adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(board.index));
    if (board.adapter->Hw.ChipFamily != kind.family)
        return false;
    // The page table's whole region: the adapter's entries, the peer
    // windows' and the peer range's block after them.
    const QxgmMemoryLayout &layout = board.adapter->Hw.Layout;
    board.entries = (layout.GartTableSize + layout.PeerTableSize + 0x40000) / 4;
    simhw::InstallGart(*board.hw, {kind.format, board.adapter->Gart.TableLocalOffset, board.entries,
                                   board.adapter->Hw.VideoMemorySize});
    board.engine->Release();
    if (!board.engine->RunUntilIdle() || !board.engine->Faults().empty())
        return false;
    board.engine->ClearLog();
    board.engine->SetLogging(false);
    simhw::VerticalBlank::AttachTo(*board.hw).Enable(60);
    board.device = simdxgk::CreateDevice(board.index);
    board.context = board.device ? simdxgk::CreateContext(board.index, board.device) : nullptr;
    // The DMA buffers lie in the aperture, as the context asks; the driver's
    // own memory lies above the local segment, which must hold the
    // allocations.
    board.checkedEnd = board.adapter->Hw.Layout.LocalSegmentEnd;
    return board.checkedEnd <= kVideoMemory && board.checkedEnd >= kAllocationBase + 3 * kAllocationStride &&
           board.context != nullptr;
}

// The first submission maps the aperture's DMA-buffer pages through the
// GART: the table is taken as it stands after it (and after every board
// started, since a start maps the peer windows of the others).
bool TakeTable(Board &board)
{
    simdxgk::Submission warmUp;
    warmUp.context = board.context;
    warmUp.command.assign(32, 0);
    if (board.context && simdxgk::Submit(board.index, warmUp).fenceId == 0)
        return false;
    board.engine->RunUntilIdle();
    board.tableBegin = board.adapter->Gart.TableLocalOffset;
    board.tableEnd = board.tableBegin + board.entries * 4;
    const uint8_t *table = board.hw->VideoMemory() + board.tableBegin;
    board.gart.assign(table, table + (board.tableEnd - board.tableBegin));
    return board.context != nullptr;
}

bool Boot()
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(DriverEntry);
    // The video BIOS answers the memory query; window A lies 4 MB below the
    // top, which the BIOS keeps.
    QxgmInt10Registers answer = {};
    answer.Eax = 0x4F;
    answer.Ecx = 3;
    answer.Esi = 0x00230000 | (kVideoMemory >> 16);
    simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
    const uint32_t window = kVideoMemory - (4u << 20);
    for (int i = 0; i < kBoards; i++) {
        simdxgk::AdapterSetup setup = kmdsim::Family13Board(kVideoMemory);
        setup.hardware.deviceId = kBoardKinds[i].deviceId;
        setup.hardware.legacyVga = i == 0;
        boards[i].index = simdxgk::AddAdapter(setup);
        if (boards[i].index < 0)
            return false;
        simhw::Adapter *hw = simdxgk::Hardware(boards[i].index);
        hw->PokeGroup(1, 0x94, static_cast<uint8_t>(((window >> 25) & 7) << 5));
        hw->PokeGroup(1, 0x98, static_cast<uint8_t>(window >> 17));
    }
    for (int i = 0; i < kBoards; i++)
        if (!StartBoard(boards[i], kBoardKinds[i]))
            return false;
    for (Board &b : boards)
        if (!TakeTable(b))
            return false;
    // The simulated machine is torn down by the process's end, not by the
    // order of its static destructors.
    std::atexit([] { std::_Exit(0); });
    return true;
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

using Range = std::pair<uint32_t, uint32_t>;

// The parts of [0, checkedEnd) that are neither an allocation nor the table.
std::vector<Range> Outside(std::vector<Range> taken)
{
    taken.push_back({active->tableBegin, active->tableEnd});
    std::sort(taken.begin(), taken.end());
    std::vector<Range> gaps;
    uint32_t at = 0;
    for (const Range &r : taken) {
        const uint32_t end = std::min(r.first, active->checkedEnd);
        if (end > at)
            gaps.push_back({at, end});
        at = std::max(at, r.second);
    }
    if (at < active->checkedEnd)
        gaps.push_back({at, active->checkedEnd});
    return gaps;
}

bool HoldsPattern(const uint8_t *at, uint32_t bytes)
{
    static std::vector<uint8_t> pattern(64 << 10, kPattern);
    for (uint32_t done = 0; done < bytes; done += static_cast<uint32_t>(pattern.size())) {
        const uint32_t n = std::min<uint32_t>(bytes - done, static_cast<uint32_t>(pattern.size()));
        if (std::memcmp(at + done, pattern.data(), n) != 0)
            return false;
    }
    return true;
}

// Runs 'run' (which hands buffers to the engine and answers their fences)
// and traps when memory outside the ranges 'taken' or the GART table
// changed, when the engine read local memory outside them, or when an
// accepted buffer stopped the engine or did not finish.
template <typename Run> void RunAndCheck(const std::vector<Range> &taken, Run run)
{
    uint8_t *memory = active->hw->VideoMemory();
    const std::vector<Range> outside = Outside(taken);
    for (const Range &r : outside)
        std::memset(memory + r.first, kPattern, r.second - r.first);
    // Local memory below the driver's own is the allocations', the GART
    // table's or another process's: the buffer may read only the first.
    const uint64_t local = QxgmLocalMemoryGpuBase(active->adapter->Hw);
    bool readOutside = false;
    active->engine->WatchReads([&](uint64_t gpu, uint32_t bytes) {
        for (const Range &gap : outside)
            if (bytes && gpu < local + gap.second && local + gap.first < gpu + bytes)
                readOutside = true;
    });
    const std::vector<UINT> fences = run();
    for (UINT fence : fences) {
        if (fence == 0)
            continue;
        for (int frame = 0; frame < 20 && simdxgk::LastCompletedFence(active->index) != fence; frame++) {
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        // A program word the unit cannot run faults its own buffer, which
        // the engine abandons before it goes on: any other fault is a stop.
        for (const simhw::EngineFault &f : active->engine->Faults())
            Check(f.abandoned);
        active->engine->ClearFaults();
    }
    if (!fences.empty() && fences.back() != 0)
        Check(simdxgk::LastCompletedFence(active->index) == fences.back());
    active->engine->WatchReads(nullptr);
    Check(!readOutside);
    // Nothing outside the allocations changed, nor the GART table.
    for (const Range &gap : outside)
        Check(HoldsPattern(memory + gap.first, gap.second - gap.first));
    Check(std::memcmp(memory + active->tableBegin, active->gart.data(), active->gart.size()) == 0);
}

// Submits 's' (over the allocations 'records', placed one stride apart
// from the base) on the active board's context under the oracle of
// RunAndCheck.
void SubmitAndCheck(simdxgk::Submission s, const std::vector<QxgmAllocation> &records)
{
    s.context = active->context;
    const uint32_t count = static_cast<uint32_t>(records.size());
    std::vector<Range> taken;
    for (uint32_t i = 0; i < count; i++)
        taken.push_back({kAllocationBase + i * kAllocationStride,
                         kAllocationBase + i * kAllocationStride + static_cast<uint32_t>(records[i].size)});
    RunAndCheck(taken, [&] {
        simdxgk::SubmissionResult r = simdxgk::Submit(active->index, s);
        Check(!r.dma || r.dmaGpu >= active->checkedEnd);
        return std::vector<UINT>{r.fenceId};
    });
}

} // namespace
