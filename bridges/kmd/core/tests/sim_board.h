#pragma once
// The machine the kernel-mode driver's fuzz targets and benchmarks start
// from: a fresh simulated machine with the driver loaded through the
// simulated graphics kernel and one family-13 board added, not yet started.
#include <cstdint>

#include "core/ddi.h"
#include "sim/adapter.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace kmdsim
{

// Device 0x9045 revision 1 with the minimal video ROM; videoMemory bytes of
// video memory behind an aperture of the same size (0: the stand-in's own).
inline simdxgk::AdapterSetup Family13Board(uint32_t videoMemory = 0)
{
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9045;
    setup.hardware.revision = 1;
    setup.hardware.rom = simhw::MinimalVideoRom();
    if (videoMemory) {
        setup.hardware.frameBufferBarSize = videoMemory;
        setup.hardware.videoMemorySize = videoMemory;
    }
    return setup;
}

// Resets the machine, loads the driver and adds the board: its index.
inline int LoadDriverWithBoard(const simdxgk::AdapterSetup &setup)
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(DriverEntry);
    return simdxgk::AddAdapter(setup);
}

} // namespace kmdsim
