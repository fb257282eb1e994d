// The utilities section's board (utilities.h): the kernel's side.
#include <cstdio>

#include "displays.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/win32_sim.h"
#include "utilities.h"

// Boots the board to a committed VidPN, prints what the kernel side committed beside what the
// hardware scans out, and unloads it again. The index from the boot selects the same board in the
// miniport simulation and in the hardware under it. The monitors and the display controller are
// attached before the adapter starts, and the displays are listed last, once there is a committed
// VidPN. Any failed step gives -1, and the index must not be used then.
int BootUtilitiesBoard(const std::vector<uint8_t> &rom)
{
    const int index = LoadDriverWithBoard(rom, 0x1001); // CRT and HDMI1
    if (index < 0)
        return -1;
    // Windows 7, in the kernel and on the desktop.
    simnt::SetVersion(6, 1, 7600);
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
    AttachExtendedDesktopMonitors(index);
    simhw::DisplayController::AttachTo(*simdxgk::Hardware(index));
    if (simdxgk::StartAdapter(index) != STATUS_SUCCESS || simdxgk::BootVidPn(index, 0, 0) != STATUS_SUCCESS)
        return -1;
    simwin32::ListAdapterDisplays();
    return index;
}

void PrintCommittedSourceMode(int index)
{
    const D3DKMDT_HVIDPN vidpn = simdxgk::CommittedVidPn(index);
    if (!vidpn) {
        std::printf("      no committed VidPN\n");
        return;
    }
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(vidpn);
    // Without a pinned mode on source 0 the mode line is left out, but the scan-out line still
    // prints.
    auto source = view.sources.find(0);
    if (source != view.sources.end() && source->second.pinned)
        for (const D3DKMDT_VIDPN_SOURCE_MODE &m : source->second.modes)
            if (m.Id == source->second.pinnedId)
                std::printf("      committed source 0 mode: %ux%u, format %u\n",
                            unsigned(m.Format.Graphics.PrimSurfSize.cx),
                            unsigned(m.Format.Graphics.PrimSurfSize.cy),
                            unsigned(m.Format.Graphics.PixelFormat));
    const simhw::ScanoutState iga = simhw::DisplayController::Of(*simdxgk::Hardware(index))->Scanout(0);
    std::printf("      IGA1 scans out %ux%u at %u bits per pixel\n", iga.width, iga.height, iga.bitsPerPixel);
}

std::string RemoveUtilitiesBoard()
{
    simwin32::SetDisplayDevices({});
    simd3dkmt::RemoveUtilityAnswers();
    // The leak report is read after the unload, so what the driver frees while unloading is not
    // counted.
    simdxgk::Unload();
    return simnt::LeakReport();
}
