// The escape tests' board (toolkit_board.h): one family-14 adapter with a
// CRT and an HDMI monitor (the display tests' EDIDs), started, its VidPN
// committed as at boot: the CRT alone, or both as an extended desktop.
#include "toolkit_board.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>

#include <qxbios/script.h>

#include "sim/board.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_controller.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/gart.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace toolkitboard
{

namespace
{

constexpr uint32_t kCrt = 0x0001, kHdmi = 0x1000; // the driver's device bits

std::vector<uint8_t> Edid(const char *name)
{
    std::ifstream file(std::string(QX_DISPLAY_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

int Start(const char *miniportPath, unsigned minorVersion, bool extended)
{
    // Kept loaded across boots, so each boot starts the same driver image.
    static void *const resident = dlopen(miniportPath, RTLD_NOW | RTLD_LOCAL);
    if (!resident)
        return -1;
    simdxgk::Reset();
    simnt::ResetAll();
    simbios::Reset();
    simd3dkmt::Reset();
    simwin32::Reset();
    sim::reg::Reset();
    sim::sandbox::Reset();
    simnt::SetVersion(6, minorVersion, minorVersion ? 7600 : 6002);
    if (simdxgk::LoadMiniport(miniportPath) != STATUS_SUCCESS)
        return -1;
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x6122;
    setup.hardware.revision = 1;
    setup.hardware.frameBufferBarSize = 64u << 20;
    setup.hardware.videoMemorySize = 64u << 20;
    setup.hardware.rom = simhw::MinimalVideoRom();
    setup.hardware.legacyVga = true;
    setup.commandEngine = true;
    const int index = simdxgk::AddAdapter(setup);
    if (index < 0)
        return -1;
    simdxgk::Hardware(index)->Registers().Poke(0x80C4, 1); // the interrupt unit is present
    simhw::InstallGart(*simdxgk::Hardware(index), {simhw::GartFormat::C, 0, 1u << 20, 0});
    // The video BIOS reports both outputs; their monitors hang on DDC buses 0 and 1.
    QxgmInt10Registers answer = {};
    answer.Esi = (kCrt | kHdmi) << 16 | 0x0400;
    simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
    if (extended) {
        // Both were shown, one desktop each, when the board last ran.
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "SAMMEnabled", 1);
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "DisplaysActivePreferenceViwe0", kCrt | kHdmi);
    }
    simhw::Monitors &monitors = simhw::Monitors::AttachTo(*simdxgk::Hardware(index));
    simhw::MonitorSetup crt;
    crt.sink = simhw::Sink::Analogue;
    crt.edid = Edid("analogue_crt.bin");
    crt.ddcPort = 0;
    monitors.Attach(kCrt, crt);
    simhw::MonitorSetup hdmi;
    hdmi.sink = simhw::Sink::Hdmi;
    hdmi.edid = Edid("hdmi_cea.bin");
    hdmi.ddcPort = 1;
    monitors.Attach(kHdmi, hdmi);
    if (simdxgk::StartAdapter(index) != STATUS_SUCCESS)
        return -1;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    simdxgk::BootVidPn(index);
    return index;
}

bool VidPnCommitted(int index)
{
    return simdxgk::CommittedVidPn(index) != nullptr;
}

SourceScanout CommittedSource(int index, unsigned source)
{
    SourceScanout out;
    const D3DKMDT_HVIDPN vidpn = simdxgk::CommittedVidPn(index);
    if (!vidpn)
        return out;
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(vidpn);
    auto found = view.sources.find(source);
    if (found == view.sources.end() || !found->second.pinned)
        return out;
    for (const D3DKMDT_VIDPN_SOURCE_MODE &m : found->second.modes)
        if (m.Id == found->second.pinnedId) {
            out.width = m.Format.Graphics.PrimSurfSize.cx;
            out.height = m.Format.Graphics.PrimSurfSize.cy;
            out.format = m.Format.Graphics.PixelFormat;
        }
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    simhw::DisplayController *controller = simhw::DisplayController::Of(hw);
    if (!controller)
        controller = &simhw::DisplayController::AttachTo(hw);
    const simhw::ScanoutState scanout = controller->Scanout(source);
    out.igaWidth = scanout.width;
    out.igaHeight = scanout.height;
    out.igaBits = scanout.bitsPerPixel;
    return out;
}

std::string Stop()
{
    simdxgk::Unload();
    std::string leaks = simnt::LeakReport();
    simdxgk::Reset();
    simd3dkmt::Reset();
    simbios::Reset();
    return leaks;
}

} // namespace toolkitboard
