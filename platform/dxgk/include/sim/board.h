#pragma once
// A started family-14 board for tests that drive the kernel driver from user
// mode: `links` adapters with command engines (a linked chain when more than
// one, the first the lead with the legacy VGA range), each started with its
// vertical blank running at 60 Hz. Each engine reaches the aperture through a
// GART block over the table the driver sets up, which learns the table's
// place from the driver's writes. The miniport must be loaded already.
#include <cstdint>
#include <functional>

#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/gart.h"
#include "sim/registry_hive.h"
#include "sim/vertical_blank.h"

namespace simdxgk
{

// Links an added adapter into the chain of `links` adapters as the
// installer describes it (link index, link count, lead flag).
inline NTSTATUS LinkIntoChain(int index, uint32_t link, uint32_t links)
{
    const uint32_t info = link << 24 | links << 16 | (link == 0 ? 5 : 4);
    sim::reg::SeedDword(ClassKeyPath(index), "QxGDW_VISTA_CHAIN_INFO", info);
    return LinkAdapter(index);
}

// Adds and starts the board's adapters; *lead is the first one's index.
// Another chip than family 14 may be given by its device ID with its GART's
// entry format: a format-C GART follows the driver's control writes, one of
// formats A and B the engine start's memory set-up. 'beforeStart' runs for
// each added adapter before the adapters start (monitors, a display
// controller, video-BIOS answers). Each adapter has 'videoMemory' bytes.
inline NTSTATUS BootBoard(uint32_t links, int *lead, uint16_t deviceId = 0x6122,
                          simhw::GartFormat gart = simhw::GartFormat::C,
                          const std::function<void(int index)> &beforeStart = {}, uint32_t videoMemory = 64u << 20)
{
    *lead = -1;
    for (uint32_t link = 0; link < links; link++) {
        AdapterSetup setup;
        setup.hardware.deviceId = deviceId;
        setup.hardware.revision = 1;
        setup.hardware.frameBufferBarSize = 64u << 20;
        setup.hardware.videoMemorySize = videoMemory;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.legacyVga = link == 0;
        setup.commandEngine = true;
        const int index = AddAdapter(setup);
        if (index < 0)
            return STATUS_UNSUCCESSFUL;
        sim::reg::SeedDword(DriverKeyPath(index), "QxGDW_QTDriverEnable", 1);
        if (links > 1) {
            const NTSTATUS linked = LinkIntoChain(index, link, links);
            if (linked != STATUS_SUCCESS)
                return linked;
        }
        Hardware(index)->Registers().Poke(0x80C4, 1); // the interrupt unit is present
        simhw::InstallGart(*Hardware(index), {gart, 0, gart == simhw::GartFormat::C ? 1u << 20 : 0, 0});
        if (beforeStart)
            beforeStart(index);
        if (link == 0)
            *lead = index;
    }
    for (uint32_t link = 0; link < links; link++) {
        const NTSTATUS started = StartAdapter(*lead + int(link));
        if (started != STATUS_SUCCESS)
            return started;
        simhw::VerticalBlank::AttachTo(*Hardware(*lead + int(link))).Enable(60);
    }
    return STATUS_SUCCESS;
}

} // namespace simdxgk
