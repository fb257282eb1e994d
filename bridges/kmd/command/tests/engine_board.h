#pragma once
// The boards the engine fuzz targets submit to (a family-13 and a family-14
// board alone, and a family-14 board leading a chain of two), each started
// with its command engine and GART attached, local memory below the
// driver's own holding a known pattern outside the submitter's allocations.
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
#include "sim/board.h"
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
constexpr uint64_t kWorkBound = 1u << 18;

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
    Board *peer = nullptr; // the other member of its link chain
    // What may not hold the pattern since the last check: the ranges that
    // run took (all of local memory before the first).
    std::vector<std::pair<uint32_t, uint32_t>> dirty;
};

// Boards of the two ring variants: family 13 (the ring in the aperture,
// driven through the command port, a format-B GART) and family 14 (the ring
// in local memory behind its registers, a format-C GART), alone; and a
// family-14 board that leads a link chain of two, whose copies may write
// the same allocation on the other member through its peer window. Every
// input runs on each in turn; 'active' is the one the helpers below work
// on (with the other member of its chain, when it has one).
struct BoardKind {
    uint16_t deviceId;
    ULONG family;
    simhw::GartFormat format;
};
constexpr BoardKind kBoardKinds[] = {
    {0x9045, 13, simhw::GartFormat::B}, {0x6122, 14, simhw::GartFormat::C}, {0x6122, 14, simhw::GartFormat::C}};
constexpr int kBoards = sizeof kBoardKinds / sizeof kBoardKinds[0];
constexpr int kChainLead = 2;
Board boards[kBoards];
Board chainMember; // link 1 of the chain boards[kChainLead] leads
Board *active = &boards[0];

// Enough that the layout leaves room for the program pool (and so for
// draws with programs) below the driver's own memory.
constexpr uint32_t kVideoMemory = 32u << 20;

bool StartBoard(Board &board, const BoardKind &kind, bool withContext)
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
    // A board that does little within the timeout: a draw without end
    // hangs it soon, and each input stays short.
    board.engine->ThreeD().SetWorkBound(kWorkBound);
    simhw::VerticalBlank::AttachTo(*board.hw).Enable(60);
    if (withContext) {
        board.device = simdxgk::CreateDevice(board.index);
        board.context = board.device ? simdxgk::CreateContext(board.index, board.device) : nullptr;
        if (!board.context)
            return false;
    }
    // The DMA buffers lie in the aperture, as the context asks; the driver's
    // own memory lies above the local segment, which must hold the
    // allocations.
    board.checkedEnd = board.adapter->Hw.Layout.LocalSegmentEnd;
    return board.checkedEnd <= kVideoMemory && board.checkedEnd >= kAllocationBase + 3 * kAllocationStride;
}

// The GART table as the board's adapter holds it now, which the oracle
// expects unchanged.
void SnapshotTable(Board &board)
{
    board.tableBegin = board.adapter->Gart.TableLocalOffset;
    board.tableEnd = board.tableBegin + board.entries * 4;
    const uint8_t *table = board.hw->VideoMemory() + board.tableBegin;
    board.gart.assign(table, table + (board.tableEnd - board.tableBegin));
}

// The first submission maps the aperture's DMA-buffer pages through the
// GART: the table is taken as it stands after it (and after every board
// started, since a start maps the peer windows of the others).
bool TakeTable(Board &board)
{
    if (board.context) {
        simdxgk::Submission warmUp;
        warmUp.context = board.context;
        warmUp.command.assign(32, 0);
        if (simdxgk::Submit(board.index, warmUp).fenceId == 0)
            return false;
        board.engine->RunUntilIdle();
    }
    SnapshotTable(board);
    return true;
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
    constexpr uint32_t window = kVideoMemory - (4u << 20);
    auto add = [](Board &board, const BoardKind &kind, bool first) {
        simdxgk::AdapterSetup setup = kmdsim::Family13Board(kVideoMemory);
        setup.hardware.deviceId = kind.deviceId;
        setup.hardware.legacyVga = first;
        board.index = simdxgk::AddAdapter(setup);
        if (board.index < 0)
            return false;
        simhw::Adapter *hw = simdxgk::Hardware(board.index);
        hw->PokeGroup(1, 0x94, static_cast<uint8_t>(((window >> 25) & 7) << 5));
        hw->PokeGroup(1, 0x98, static_cast<uint8_t>(window >> 17));
        return true;
    };
    for (int i = 0; i < kBoards; i++)
        if (!add(boards[i], kBoardKinds[i], i == 0))
            return false;
    if (!add(chainMember, kBoardKinds[kChainLead], false) ||
        simdxgk::LinkIntoChain(boards[kChainLead].index, 0, 2) != STATUS_SUCCESS ||
        simdxgk::LinkIntoChain(chainMember.index, 1, 2) != STATUS_SUCCESS)
        return false;
    boards[kChainLead].peer = &chainMember;
    chainMember.peer = &boards[kChainLead];
    for (int i = 0; i < kBoards; i++)
        if (!StartBoard(boards[i], kBoardKinds[i], true))
            return false;
    if (!StartBoard(chainMember, kBoardKinds[kChainLead], false))
        return false;
    for (Board &b : boards)
        if (!TakeTable(b))
            return false;
    if (!TakeTable(chainMember))
        return false;
    for (Board *b : {&boards[0], &boards[1], &boards[2], &chainMember}) {
        if (!b->adapter->Engine.ProgramPoolCpu)
            return false; // no program would run
        b->dirty = {{0, b->checkedEnd}};
    }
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

// The parts of [0, checkedEnd) of a board that are neither an allocation
// nor the table.
std::vector<Range> Outside(const Board &board, std::vector<Range> taken)
{
    taken.push_back({board.tableBegin, board.tableEnd});
    std::sort(taken.begin(), taken.end());
    std::vector<Range> gaps;
    uint32_t at = 0;
    for (const Range &r : taken) {
        const uint32_t end = std::min(r.first, board.checkedEnd);
        if (end > at)
            gaps.push_back({at, end});
        at = std::max(at, r.second);
    }
    if (at < board.checkedEnd)
        gaps.push_back({at, board.checkedEnd});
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

// Runs 'run' (which hands buffers to the active board's engine and answers
// their fences) and traps when memory outside the ranges 'taken' or the
// GART table changed on the active board or the other member of its chain
// (where the same allocations lie at the same offsets), when the engine
// read local memory outside them, or when an accepted buffer stopped the
// engine or did not finish.
template <typename Run> void RunAndCheck(const std::vector<Range> &taken, Run run)
{
    std::vector<Board *> watched = {active};
    if (active->peer)
        watched.push_back(active->peer);
    std::vector<std::vector<Range>> outside;
    for (Board *b : watched) {
        // Outside the ranges the last run took the pattern held at its
        // check: only those are filled again.
        outside.push_back(Outside(*b, taken));
        for (const Range &d : b->dirty)
            for (const Range &g : outside.back()) {
                const uint32_t from = std::max(d.first, g.first), to = std::min(d.second, g.second);
                if (from < to)
                    std::memset(b->hw->VideoMemory() + from, kPattern, to - from);
            }
        b->dirty = taken;
    }
    // Local memory below the driver's own is the allocations', the GART
    // table's or another process's: the buffer may read only the first.
    const uint64_t local = QxgmLocalMemoryGpuBase(active->adapter->Hw);
    bool readOutside = false;
    active->engine->WatchReads([&](uint64_t gpu, uint32_t bytes) {
        for (const Range &gap : outside[0])
            if (bytes && gpu < local + gap.second && local + gap.first < gpu + bytes)
                readOutside = true;
    });
    const unsigned overruns = active->engine->Overruns();
    const std::vector<UINT> fences = run();
    for (UINT fence : fences) {
        if (fence == 0)
            continue;
        for (int frame = 0; frame < 20 && simdxgk::LastCompletedFence(active->index) != fence; frame++) {
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        // A draw past the engine's work bound is the one stop a buffer may
        // cause: the engine hangs in it until the kernel's timeout
        // detection resets the board, which must then run again.
        if (active->engine->Hung() && active->engine->Overruns() != overruns) {
            simdxgk::SetTimeoutDetection(active->index, true, 2 * kFrame);
            const unsigned timeouts = simdxgk::TimeoutCount(active->index);
            for (int frame = 0; frame < 60 && simdxgk::TimeoutCount(active->index) == timeouts; frame++) {
                sim::ClockAdvance(kFrame);
                simdxgk::RunDpcs();
            }
            simdxgk::SetTimeoutDetection(active->index, false);
            Check(simdxgk::TimeoutCount(active->index) != timeouts && !active->engine->Hung());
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
    // The engines' records of what they drew are for tests that read them:
    // over a long run they would only grow.
    for (Board *b : watched) {
        b->engine->ThreeD().ClearDraws();
        b->engine->ThreeD().ForgetClearDraws();
    }
    // Nothing outside the allocations changed, nor the GART tables.
    for (size_t i = 0; i < watched.size(); i++) {
        const Board &b = *watched[i];
        const uint8_t *memory = b.hw->VideoMemory();
        for (const Range &gap : outside[i])
            Check(HoldsPattern(memory + gap.first, gap.second - gap.first));
        Check(std::memcmp(memory + b.tableBegin, b.gart.data(), b.gart.size()) == 0);
    }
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
