// The video flip-pacing section of the demonstration (see video_pacing.h).
#include "video_pacing.h"

#include <cstdio>
#include <string>

#include "command/video.h"
#include "wire/control_records.h"
#include "core/adapter.h"
#include "present_frame.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/vertical_blank.h"

// Commits a 640 x 480 mode on a booted board, hands the driver a 24 frames a second queue and
// checks on which vertical blanks its frames reach the screen. The order matters: a first fill
// turns the interrupt line on, vertical syncs are enabled, command 21 sets the cadence, and then
// the frames are submitted. Time advances through RunFor. The printed rate and armed flag come
// from the driver's adapter, the shown frames from the simulated display controller's log.
void DemonstrateVideoPacing(const std::vector<uint8_t> &rom)
{
    std::printf("video pacing: a 24 frames a second queue on a 60 Hz display\n");
    const int index = BootPresentBoard(rom);
    if (index < 0)
        return;
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    // The CRT at 640 x 480, 60.00 Hz: a VidPN committed as the system does,
    // and its primary scanned out.
    ULONG crt = 0;
    // The loop runs to the end, so with several connected children the last one is taken; with
    // none, crt stays 0.
    for (const simdxgk::Child &child : simdxgk::Children(index))
        if (child.connected)
            crt = child.descriptor.ChildUid;
    D3DKMDT_HVIDPN vidpn = simdxgk::CreateVidPn();
    simdxgk::AddVidPnPath(vidpn, {0, crt});
    simdxgk::AddVidPnSourceMode(vidpn, 0, 640, 480);
    simdxgk::TargetMode target;
    target.width = 640;
    target.height = 480;
    simdxgk::AddVidPnTargetMode(vidpn, crt, target);
    DXGKARG_COMMITVIDPN commit = {vidpn, 0, D3DKMDT_MCC_ENFORCE, reinterpret_cast<HANDLE>(0x1234), 0};
    using CommitDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_COMMITVIDPN *);
    auto commitDdi = reinterpret_cast<CommitDdi>(simdxgk::Table().DxgkDdiCommitVidPn);
    const NTSTATUS committed = commitDdi(adapter, &commit);
    simdxgk::DestroyVidPn(vidpn);
    D3DKMDT_SHAREDPRIMARYSURFACEDATA primaryData = {640, 480, D3DDDIFMT_A8R8G8B8, {60, 1}, 0};
    simdxgk::Allocation small;
    simdxgk::CreateStandardAllocation(index, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &primaryData,
                                      &small);
    simdxgk::SetVidPnSourceAddress(index, 0, small, 1 | 2); // a mode change, at once
    std::printf("    640 x 480 committed on the CRT -> 0x%08x\n", static_cast<unsigned>(committed));
    // A first submission (a black fill of the primary) turns the interrupt
    // line on; the graphics kernel asks for the vertical blanks.
    HANDLE device = simdxgk::CreateDevice(index);
    HANDLE context = simdxgk::CreateContext(index, device);
    const simdxgk::Allocation primary = small;
    simdxgk::PresentCall fill;
    fill.context = context;
    fill.flags = 2; // ColorFill
    fill.destination = {primary.driverAllocation, primary.segmentId, primary.address};
    fill.dstRect = {0, 0, 64, 64};
    simdxgk::Present(index, fill);
    simdxgk::RunFor(20 * 10000);
    simdxgk::ControlVsync(index, true);
    // A video player's command 21: 24 frames a second, the queue armed at
    // 9 frames, the rate locked.
    ULONG cadence[4] = {9, 24, 0, 1};
    QxgmVideoEscape escape = {};
    escape.Command = 21;
    // The escape carries the address of cadence, not its contents, so the array has to stay alive
    // until Escape returns.
    escape.InputBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(cadence));
    escape.InputSize = sizeof cadence;
    const NTSTATUS paced = simdxgk::Escape(index, device, 0, &escape, sizeof escape, nullptr);
    // The refresh rate is held in hundredths of a hertz: 6000 prints as 60 and 00, and %02u keeps
    // the leading zero of a small fraction.
    std::printf("    command 21 -> 0x%08x: %u frames a second on %u.%02u Hz, armed at %u frames\n",
                static_cast<unsigned>(paced), static_cast<unsigned>(adapter->Video.ContentRate),
                static_cast<unsigned>(adapter->Video.RefreshX100 / 100),
                static_cast<unsigned>(adapter->Video.RefreshX100 % 100),
                static_cast<unsigned>(adapter->Video.ArmThreshold));
    // Nine frames of one surface as the player submits them: a command
    // buffer whose surface address (byte 16) a video frame patch writes.
    D3DKMDT_SHADOWSURFACEDATA surface = {64, 64, D3DDDIFMT_A8R8G8B8, 0};
    simdxgk::Allocation frames;
    simdxgk::CreateStandardAllocation(index, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, &surface, &frames);
    const auto submit = [&](ULONG i) {
        simdxgk::Submission s;
        s.context = context;
        // The fifth dword, at byte 16, is left 0 for the patch to fill.
        const uint32_t dwords[] = {0, 0x11111111, 0x22222222, 0x33333333, 0, i, 0x18000080};
        s.command.assign(reinterpret_cast<const uint8_t *>(dwords),
                         reinterpret_cast<const uint8_t *>(dwords) + sizeof dwords);
        D3DDDI_PATCHLOCATIONLIST frame = {};
        frame.DriverId = 11;
        frame.PatchOffset = 16;
        // Each frame gets its own address, 256 bytes after the last, so that a flip shows up as a
        // changed address in the log. The highest offset, 8 * 256 = 2048, is well inside a 64 x 64
        // surface of 4-byte pixels.
        frame.AllocationOffset = i * 256;
        s.patches = {frame};
        s.allocations = {{frames.driverAllocation, frames.segmentId, frames.address}};
        simdxgk::Submit(index, s);
    };
    // Eight frames stay one short of the threshold of 9, so time can pass and the log can be
    // cleared before the queue arms.
    for (ULONG i = 0; i < 8; i++)
        submit(i);
    simdxgk::RunFor(20 * 10000);
    // Zeroing the overlay address and emptying the log gives the comparison below a known start,
    // with no address left from earlier.
    hw.Registers().Poke(simhw::kOverlayAddressRegister[0], 0);
    simhw::DisplayController &display = *simhw::DisplayController::Of(hw);
    display.ClearOverlayLog();
    submit(8); // the ninth arms the queue
    std::printf("    9 frames submitted (fences up to %u), queue %s\n",
                static_cast<unsigned>(simdxgk::LastSubmittedFence(index)),
                adapter->Video.Armed ? "armed" : "not armed");
    const uint64_t period = simhw::VerticalBlank::Of(hw)->Period();
    // Twelve and a half periods leave room for the log entries 0 to 11 that the loop below reads.
    simdxgk::RunFor(12 * period + period / 2);
    // What the pacing DPC of sync k shows is scanned out from blank k + 1.
    const std::vector<simhw::OverlayBlank> &log = display.OverlayLog();
    std::string shown;
    // A change between entries k - 1 and k is credited to sync k - 1, so k from 1 to 11 covers
    // syncs 0 to 10, and a shorter log just ends the loop early. At 60 / 24 = 2.5 syncs a frame,
    // an even cadence has gaps of 2 and 3 syncs in turn.
    for (size_t k = 1; k < log.size() && k <= 11; k++)
        if (log[k].address[0] != log[k - 1].address[0])
            shown += (shown.empty() ? "" : ", ") + std::to_string(k - 1) + " (0x" +
                     [](uint32_t a) {
                         char text[16];
                         std::snprintf(text, sizeof text, "%x", a);
                         return std::string(text);
                     }(log[k].address[0]) +
                     ")";
    std::printf("    vertical syncs 0-10 that showed a frame: %s\n", shown.c_str());
    simdxgk::ControlVsync(index, false);
    // The adapter belongs to the driver, so it is disarmed here, before Unload. The leak report
    // comes after Unload so that what the driver releases there is not counted as left over.
    adapter->Video.Armed = FALSE;
    simhw::VerticalBlank::AttachTo(hw).Disable();
    simdxgk::DestroyDevice(index, device);
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("    video pacing board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
