#pragma once
// The machine the control channel's fuzz targets run against: the driver
// loaded through the simulated graphics kernel with a started family-13
// board and a started family-14 board (simulator mode), each with a device
// and a context of a user process. Every few thousand inputs the process
// ends and a new one opens its devices again, so that what inputs pile up
// (registrations, slots, pinned pages) goes the way a process's does.
#include <cstdint>

#include <qxbios/script.h>

#include "control/control_core.h"
#include "core/ddi.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace fuzzboards
{

constexpr int kBoards = 2;
constexpr unsigned kInputsPerProcess = 4096;

struct Board {
    int index = -1;
    HANDLE device = nullptr;
    HANDLE context = nullptr;
};

struct Machine {
    Board boards[kBoards];
    HANDLE process = nullptr;
    unsigned inputs = 0;
};

inline int AddBoard(uint16_t deviceId, uint32_t videoMemory, bool simulator)
{
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = deviceId;
    setup.hardware.revision = 1;
    setup.hardware.rom = simhw::MinimalVideoRom();
    setup.hardware.legacyVga = simdxgk::AdapterCount() == 0;
    setup.hardware.frameBufferBarSize = videoMemory;
    setup.hardware.videoMemorySize = videoMemory;
    setup.commandEngine = true;
    const int index = simdxgk::AddAdapter(setup);
    // Memory window A 4 MB below the top: the video BIOS keeps those.
    const uint32_t window = videoMemory - (4u << 20);
    simdxgk::Hardware(index)->PokeGroup(1, 0x94, static_cast<uint8_t>(((window >> 25) & 7) << 5));
    simdxgk::Hardware(index)->PokeGroup(1, 0x98, static_cast<uint8_t>(window >> 17));
    if (simulator)
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "QxGDW_QTDriverEnable", 1);
    return index;
}

// A process with a device and a context on every board.
inline void OpenProcess(Machine &machine)
{
    machine.process = simnt::StartProcess();
    simnt::SwitchProcess(machine.process);
    for (Board &board : machine.boards) {
        board.device = simdxgk::CreateDevice(board.index);
        board.context = board.device ? simdxgk::CreateContext(board.index, board.device) : nullptr;
    }
}

inline Machine &Boot()
{
    static Machine machine;
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(DriverEntry);
    // The video BIOS reports each board's own memory size.
    simbios::ScriptInt10(0x4F14, 0x0000, [](QxgmInt10Registers &r, const simbios::Call &call) {
        r.Eax = 0x4F;
        r.Ecx = 3;
        const uint32_t memory = call.adapter ? call.adapter->Config().videoMemorySize : 64u << 20;
        r.Esi = 0x00230000 | (memory >> 16);
    });
    machine.boards[0].index = AddBoard(0x9045, 64u << 20, false);  // family 13
    machine.boards[1].index = AddBoard(0x6122, 256u << 20, true); // family 14
    for (Board &board : machine.boards)
        simdxgk::StartAdapter(board.index);
    OpenProcess(machine);
    return machine;
}

// The machine for the next input: booted once, the process renewed now and
// then, the debug capture emptied.
inline Machine &Next()
{
    static Machine *machine = &Boot();
    sim::debug::Clear();
    simhw::CommandEngine::ForgetFaults();
    if (++machine->inputs % kInputsPerProcess == 0) {
        simdxgk::DestroyProcessDevices(machine->process);
        simnt::EndProcess(machine->process);
        OpenProcess(*machine);
    }
    return *machine;
}

} // namespace fuzzboards
