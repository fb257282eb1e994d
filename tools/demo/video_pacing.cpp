// The video flip-pacing section of the demonstration (see video_pacing.h).
#include "video_pacing.h"

#include <cstdio>
#include <string>

#include "command/video.h"
#include "core/adapter.h"
#include "present_frame.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/vertical_blank.h"

void DemonstrateVideoPacing(const std::vector<uint8_t> &rom)
{
    std::printf("video pacing: a 24 frames a second queue on a 60 Hz display\n");
    const int index = BootPresentBoard(rom);
    if (index < 0)
        return;
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    // A first submission (a black fill of the primary) turns the interrupt
    // line on; the graphics kernel asks for the vertical blanks.
    HANDLE device = simdxgk::CreateDevice(index);
    HANDLE context = simdxgk::CreateContext(index, device);
    const simdxgk::Allocation primary = *simdxgk::SourcePrimary(index, 0);
    simdxgk::PresentCall fill;
    fill.context = context;
    fill.flags = 2; // ColorFill
    fill.destination = {primary.driverAllocation, primary.segmentId, primary.address};
    fill.dstRect = {0, 0, 64, 64};
    simdxgk::Present(index, fill);
    simdxgk::RunFor(20 * 10000);
    simdxgk::ControlVsync(index, true);
    // The pacing a video player's command 21 sets (24 frames a second,
    // threshold 12, on 60.00 Hz) and the frames it queued (the queue armed by
    // its threshold): eight ready, far from full.
    QxgmVideoState &video = adapter->Video;
    video.ArmThreshold = 12;
    video.Capacity = 15;
    video.ContentRate = 24;
    video.RefreshX100 = 6000;
    video.RateLocked = FALSE;
    video.VsyncCount = video.ShownFrames = video.QueuedThisSecond = 0;
    video.Repeat = FALSE;
    video.ReadIndex = 0;
    video.VideoIga = 0;
    for (ULONG i = 0; i < 8; i++)
        video.Queue[i] = {0x100000 + i * 0x1000, 0, 0, 0};
    video.WriteIndex = 8;
    video.Armed = TRUE;
    hw.Registers().Poke(simhw::kOverlayAddressRegister[0], 0);
    simhw::DisplayController &display = *simhw::DisplayController::Of(hw);
    display.ClearOverlayLog();
    const uint64_t period = simhw::VerticalBlank::Of(hw)->Period();
    simdxgk::RunFor(12 * period + period / 2);
    // What the pacing DPC of sync k shows is scanned out from blank k + 1.
    const std::vector<simhw::OverlayBlank> &log = display.OverlayLog();
    std::string shown;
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
    video.Armed = FALSE;
    simhw::VerticalBlank::AttachTo(hw).Disable();
    simdxgk::DestroyDevice(index, device);
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("    video pacing board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
