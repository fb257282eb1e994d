// The display board of user-mode driver tests (sim/display_board.h).
#include <cstdio>
#include <filesystem>

#include "sim/board.h"
#include "sim/display_controller.h"
#include "sim/monitors.h"
#include "sim/clock.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace simd3dkmt
{

static_assert(simhw::GartFormat(2) == simhw::GartFormat::C, "a display board's GART is format C by default");

NTSTATUS BootDisplayBoard(const std::string &miniportPath, const DisplayBoard &board, int *lead)
{
    simdxgk::Reset();
    simnt::ResetAll();
    Reset();
    simwin32::Reset();
    sim::reg::Reset();
    sim::sandbox::Reset();
    NTSTATUS status = simdxgk::LoadMiniport(miniportPath);
    if (status != STATUS_SUCCESS)
        return status;
    status = simdxgk::BootBoard(board.links, lead, board.deviceId, board.gart, board.beforeStart);
    if (status != STATUS_SUCCESS)
        return status;
    ListPrimaryDisplay(*lead, board.deviceId, board.displayName);
    return STATUS_SUCCESS;
}

void AttachBoardCrt(int index, const std::vector<uint8_t> &edid)
{
    constexpr uint32_t kCrt = 0x0001; // the video BIOS's first output
    simhw::MonitorSetup crt;
    crt.edid = edid;
    simhw::Monitors::AttachTo(*simdxgk::Hardware(index)).Attach(kCrt, crt);
    simhw::DisplayController::AttachTo(*simdxgk::Hardware(index));
}

void ListPrimaryDisplay(int index, uint16_t deviceId, const std::string &displayName)
{
    char id[64];
    std::snprintf(id, sizeof id, "PCI\\VEN_5158&DEV_%04X", deviceId);
    simwin32::DisplayDevice display;
    display.deviceName = displayName;
    display.deviceString = "Qx";
    display.stateFlags = 0x4 | 0x1; // the primary device, attached to the desktop
    display.deviceId = id;
    display.deviceKey = simdxgk::DriverKeyPath(index);
    display.dc = DisplayDc(index);
    simwin32::SetDisplayDevices({display});
    std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
}

void RemoveBoardAdapter(int index)
{
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simwin32::SetDisplayDevices({});
}

std::string BoardDriverKey(int index)
{
    return simdxgk::DriverKeyPath(index);
}

size_t BoardLiveDevices(int index)
{
    return simdxgk::LiveDeviceCount(index);
}

bool BoardWaitIdle(int index, int frames)
{
    // Every engine that runs the adapter's contexts (a linked chain's members).
    auto idle = [index]() {
        for (int engine : simdxgk::EngineAdapters(index))
            if (simdxgk::LastCompletedFence(engine) != simdxgk::LastSubmittedFence(engine))
                return false;
        return true;
    };
    for (int i = 0; i < frames && !idle(); i++) {
        sim::ClockAdvance(10000000 / 60);
        simdxgk::RunDpcs();
    }
    return idle();
}

std::string ShutDownBoard()
{
    simdxgk::Unload();
    std::string report = simnt::LeakReport();
    simdxgk::Reset();
    Reset();
    return report;
}

} // namespace simd3dkmt
