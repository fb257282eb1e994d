// The whole simulated machine: back to power-on, and the leftover check a
// test fixture ends with.
#include "nt_internal.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/debug_capture.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"

namespace simnt
{

void ResetAll()
{
    using namespace detail;
    // Handles first: closing them releases files and keys of the units.
    ResetHandles();
    ResetIo();
    ResetObjects();
    ResetPower();
    ResetProcesses();
    ResetDpcTimers();
    ResetSync();
    ResetTime();
    ResetFiles();
    ResetPorts();
    ResetVersion();
    ResetPool();
    sim::ClockReset();
    sim::bus::Reset();
    ResetMemory(); // registers system RAM on the fresh bus
    sim::reg::Reset();
    ResetRegistry(); // the keys every installation has
    sim::sandbox::Reset();
    sim::debug::Clear();
}

std::string LeakReport()
{
    using namespace detail;
    std::string text = PoolLeaks() + MemoryLeaks() + IoLeaks() + ObjectLeaks() + SyncLeaks();
    size_t keys = OpenKeyHandleCount(), files = OpenFileHandleCount(), all = OpenHandleCount();
    if (keys)
        text += std::to_string(keys) + " key handle(s) still open\n";
    if (files)
        text += std::to_string(files) + " file handle(s) still open\n";
    if (all > keys + files)
        text += std::to_string(all - keys - files) + " other handle(s) still open\n";
    return text;
}

} // namespace simnt
