// The video overlay section (see video_overlay.h).
#include "video_overlay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "d3dumddi_dxva.h"
#include "ddi/d3d9_device.h"
#include "decode/guids.h"
#include "direct3d9.h"
#include "os/os.h"
#include "sim/board.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "video/overlay/overlay.h"
#include "video_kernels/video_kernels.h"
#include "video_present.h"
#include "wire/command_buffer.h"

namespace
{

// Shows a decoded picture through a hardware overlay with a destination colour key and compares
// the captured frame with one computed independently on the CPU. The setup boots a board with a
// CRT, commits a 640 x 480 mode and hands the size actually scanned out to the display step. That
// step paints the desktop and key window, decodes and converts the picture, creates the overlay
// and captures the frame. The constants here feed both the drawing and the expected frame, so a
// changed position or colour applies to both sides of the comparison.
constexpr uint32_t kOverlayKey = 0x0000FE, kOverlayDesktop = 0x00304050;
// Right and bottom are exclusive, so the window covers x 40 to 199 and y 30 to 129. The picture
// starts at x 140, which leaves its columns 0 to 59 inside the window.
constexpr RECT kOverlayWindow = {40, 30, 200, 130};
// Over the window's right edge: the part outside the window shows the desktop.
constexpr RECT kOverlayDst = {140, 50, 140 + LONG(kVideoDemoWidth), 50 + LONG(kVideoDemoHeight)};
constexpr char kOverlayPng[] = "video_overlay.png";

// Converts one studio-range sample to 0x00RRGGBB. Luma 16 with both chroma values at 128 gives
// black; luma 235 gives 1.164 * 219 = 254.9, which rounds to 255 in each channel.
uint32_t OverlayStudioRgb(int y, int u, int v)
{
    // Clamping comes before the conversion to unsigned, so a negative channel becomes 0 instead of
    // wrapping to a huge value that would spill into its neighbours.
    const auto c = [](double x) { return uint32_t(x <= 0 ? 0 : x >= 255 ? 255 : std::lround(x)); };
    const double l = 1.164 * (y - 16);
    return c(l + 1.596 * (v - 128)) << 16 | c(l - 0.391 * (u - 128) - 0.813 * (v - 128)) << 8 |
           c(l + 2.018 * (u - 128));
}

// The frame the section expects: the desktop, and inside the keyed window
// the picture at the destination, in BT.601 studio range from its samples.
uint32_t OverlayExpected(uint32_t x, uint32_t y)
{
    const LONG X = LONG(x), Y = LONG(y);
    const bool keyed = X >= kOverlayWindow.left && X < kOverlayWindow.right && Y >= kOverlayWindow.top &&
                       Y < kOverlayWindow.bottom;
    // This test comes first because the key decides visibility: a pixel right of x 199 stays
    // desktop even where the destination rectangle covers it.
    if (!keyed)
        return kOverlayDesktop;
    // Inside the window but beside the picture nothing replaces the key, so its colour itself
    // stays visible. At (100, 60), left of x 140, the result is 0x0000FE.
    if (X < kOverlayDst.left || X >= kOverlayDst.right || Y < kOverlayDst.top || Y >= kOverlayDst.bottom)
        return kOverlayKey;
    // The overlay is unscaled, so picture coordinates are plain offsets, and each chroma sample
    // serves a 2 x 2 block. Pixel (150, 61) gives luma (10, 11) and chroma (5, 5).
    const uint32_t sx = uint32_t(X - kOverlayDst.left), sy = uint32_t(Y - kOverlayDst.top);
    return OverlayStudioRgb(VideoDemoSample(0, 0, sx, sy), VideoDemoSample(0, 1, sx / 2, sy / 2),
                            VideoDemoSample(0, 2, sx / 2, sy / 2));
}

// Needs a live device and an active display; width and height are those being scanned out, so the
// primary matches the mode. A failed step is carried forward as a failing HRESULT, which skips the
// steps that depend on it but still reaches the printing and the cleanup.
void ShowOverlay(simd3d9::Runtime &runtime, const std::function<int(int)> &waitForBoard, int index, uint32_t width,
                 uint32_t height)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    // Only handles that were really created are collected, so the loop at the end can destroy
    // every entry without a check.
    std::vector<HANDLE> made;
    const auto make = [&](uint32_t format, uint32_t flags, uint32_t w, uint32_t h, uint32_t surfaces) {
        HANDLE r = VideoDemoResource(runtime, format, D3DDDIPOOL_VIDEOMEMORY, flags, w, h, surfaces, nullptr);
        if (r)
            made.push_back(r);
        return r;
    };
    // The desktop: a plain colour with a window in the key colour.
    HANDLE primary = make(D3DDDIFMT_X8R8G8B8, D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, width, height, 1);
    HRESULT desktop = primary ? S_OK : E_FAIL;
    if (primary) {
        // The first fill covers the whole primary; the second reuses the structure for the window
        // alone. Their order matters, as the full fill would erase the key colour.
        D3DDDIARG_COLORFILL fill = {primary, 0, {0, 0, LONG(width), LONG(height)}, kOverlayDesktop, 0};
        desktop = f.pfnColorFill(device, &fill);
        fill.DstRect = kOverlayWindow, fill.Color = kOverlayKey;
        if (SUCCEEDED(desktop))
            desktop = f.pfnColorFill(device, &fill);
        // The fills are submitted and waited for before the primary becomes the displayed surface.
        f.pfnFlush(device);
        waitForBoard(index);
        D3DDDIARG_SETDISPLAYMODE mode = {primary, 0};
        if (SUCCEEDED(desktop))
            desktop = f.pfnSetDisplayMode(device, &mode);
    }
    // A picture decoded into a decode render target, converted into a YUY2
    // overlay surface by the driver's blit.
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kH264E;
    create.VideoDesc.SampleWidth = kVideoDemoWidth, create.VideoDesc.SampleHeight = kVideoDemoHeight;
    const HRESULT decoderMade = f.pfnCreateDecodeDevice(device, &create);
    HANDLE target = make(0x3231564E, D3DDDIRF_DECODERENDERTARGET, kVideoDemoWidth, kVideoDemoHeight, 1);
    HANDLE surface = make(0x32595559, D3DDDIRF_OVERLAY, kVideoDemoWidth, kVideoDemoHeight, 1); // "YUY2"
    HRESULT decoded = E_FAIL, converted = E_FAIL;
    if (SUCCEEDED(decoderMade) && target && surface) {
        auto *decoder = static_cast<H264Decoder *>(create.hDecode);
        // The driver's decoder object is changed directly through its handle, so this has to
        // happen between creating the decoder and decoding with it.
        decoder->head.pathOverride = 2; // the single-picture path
        decoded = VideoDemoDecode(runtime, decoder, target, 0);
        // The blit below reads the decode target, so the decode is given time to finish first.
        waitForBoard(index);
        D3DDDIARG_BLT blt = {};
        blt.hSrcResource = target;
        blt.SrcRect = blt.DstRect = {0, 0, LONG(kVideoDemoWidth), LONG(kVideoDemoHeight)};
        blt.hDstResource = surface;
        converted = f.pfnBlt(device, &blt);
        // After this wait the overlay surface has received its picture, and the decoder can be
        // destroyed before the overlay is shown.
        f.pfnFlush(device);
        waitForBoard(index);
    }
    if (SUCCEEDED(decoderMade))
        f.pfnDestroyDecodeDevice(device, create.hDecode);
    std::printf("video overlay: desktop -> 0x%08x, picture decoded -> 0x%08x, blit into a YUY2 overlay surface "
                "-> 0x%08x\n",
                static_cast<unsigned>(desktop), static_cast<unsigned>(decoded), static_cast<unsigned>(converted));

    // The overlay on engine 1 with the destination key.
    D3DDDIARG_CREATEOVERLAY overlay = {};
    overlay.OverlayInfo.hResource = surface;
    overlay.OverlayInfo.DstRect = kOverlayDst;
    overlay.OverlayInfo.SrcRect = {0, 0, LONG(kVideoDemoWidth), LONG(kVideoDemoHeight)};
    // With equal low and high bounds the key range holds a single colour, exactly the one the
    // window was filled with.
    overlay.OverlayInfo.DstColorKeyLow = overlay.OverlayInfo.DstColorKeyHigh = kOverlayKey;
    overlay.OverlayInfo.Flags = 1; // destination key
    // Without a converted picture no overlay is created; its handle then stays null from the zero
    // initialisation and the destroy call below is skipped.
    HRESULT shown = SUCCEEDED(converted) ? f.pfnCreateOverlay(device, &overlay) : E_FAIL;
    if (SUCCEEDED(shown)) {
        // The board's boot commit leaves the kernel driver's display state
        // empty: the block gets the display it would describe.
        auto *v = static_cast<VideoOverlay *>(overlay.hOverlay);
        // A zero width marks the display entry as empty. An entry that is already filled is left
        // as it is.
        if (!v->kernelBlock.display[0][0]) {
            v->kernelBlock.display[0][0] = width, v->kernelBlock.display[0][1] = height;
            v->kernelBlock.display[0][2] = 32;
            v->kernelBlock.placement[0] = {0, 0, 0, 0, 0, int32_t(width), int32_t(height), 0};
        }
        // The overlay information is unchanged; it is passed again so that the update runs with
        // the display size now in the block.
        const D3DDDIARG_UPDATEOVERLAY update = {overlay.hOverlay, overlay.OverlayInfo};
        shown = f.pfnUpdateOverlay(device, &update);
    }
    waitForBoard(index);
    // Simulated time moves on after the update, so the capture does not come straight after the
    // overlay call.
    simdxgk::RunFor(40 * 10000);
    const simhw::Frame frame = simhw::DisplayController::Of(*simdxgk::Hardware(index))->Capture(0);
    uint32_t beyond = 0;
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) {
            // The count is of colour channels, not pixels, so one wrong pixel adds up to 3. A
            // difference of 2 is tolerated: 0x30 against 0x32 passes, 0x30 against 0x33 counts.
            // The casts to int keep the subtraction signed, and the top byte is ignored.
            const uint32_t got = frame.At(x, y), want = OverlayExpected(x, y);
            for (uint32_t k = 0; k < 24; k += 8)
                beyond += std::abs(int(got >> k & 0xFF) - int(want >> k & 0xFF)) > 2;
        }
    // An empty capture is not written, and the count is then printed as 0xFFFFFFFF, because the
    // loops would have left it at 0 and looked like a perfect match.
    const bool saved =
        frame.width && sim::WritePng(kOverlayPng, frame.width, frame.height, frame.pixels.data(), frame.width * 4ull);
    std::printf("video overlay: overlay on engine 1 with the destination key -> 0x%08x; IGA1's frame %u x %u %s\"%s\", "
                "%u channels more than 2 from the section's own composition\n",
                static_cast<unsigned>(shown), frame.width, frame.height, saved ? "into " : "(not written) ",
                kOverlayPng, frame.width ? beyond : 0xFFFFFFFFu);
    // The overlay is taken down before the surface it shows, which is among the resources
    // destroyed next.
    if (overlay.hOverlay) {
        D3DDDIARG_DESTROYOVERLAY destroy = {overlay.hOverlay};
        f.pfnDestroyOverlay(device, &destroy);
    }
    for (HANDLE r : made)
        f.pfnDestroyResource(device, r);
}

} // namespace

void DemonstrateVideoOverlay(const std::function<int(int)> &waitForBoard)
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(QXKMD_PATH);
    // The monitor's EDID is read whole as raw bytes; a file that cannot be opened yields an empty
    // vector.
    std::ifstream in(QX_DEMO_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    const std::vector<uint8_t> edid{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int index = -1;
    // The callback attaches the CRT from within the boot call, using the index it is given.
    const NTSTATUS status = simdxgk::BootBoard(1, &index, 0x6122, simhw::GartFormat::C,
                                               [&](int added) { simd3dkmt::AttachBoardCrt(added, edid); });
    std::printf("video overlay: board with a CRT StartDevice -> 0x%08x\n", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS || index < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    PutProfileFiles(index);
    videokernels::WriteKernelFile(sim::sandbox::HostPath("c:\\windows\\system32\\QxvGPsh.hgp"));
    osCreateHeap(nullptr);
    {
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        runtime.UseEntry(OpenAdapter);
        HRESULT hr = runtime.Open();
        if (SUCCEEDED(hr))
            hr = runtime.CreateDevice();
        waitForBoard(index);
        // Each step runs only if the one before it succeeded, and a skipped step is reported as
        // STATUS_UNSUCCESSFUL.
        const NTSTATUS booted = SUCCEEDED(hr) ? simdxgk::BootVidPn(index) : STATUS_UNSUCCESSFUL;
        simdxgk::SourceModeRequest small;
        small.width = 640, small.height = 480;
        const NTSTATUS committed = booted == STATUS_SUCCESS ? simdxgk::CommitSourceModes(index, {{0, small}})
                                                            : STATUS_UNSUCCESSFUL;
        // The size is read back from the display controller instead of being assumed from the
        // request. A width of 0 means there is no picture to compare, so the overlay part is left
        // out.
        const simhw::ScanoutState mode = simhw::DisplayController::Of(*simdxgk::Hardware(index))->Scanout(0);
        std::printf("video overlay: OpenAdapter and CreateDevice -> 0x%08x, boot VidPN -> 0x%08x, 640 x 480 -> "
                    "0x%08x; IGA1 %u x %u\n",
                    static_cast<unsigned>(hr), static_cast<unsigned>(booted), static_cast<unsigned>(committed),
                    mode.width, mode.height);
        if (SUCCEEDED(hr) && mode.width)
            ShowOverlay(runtime, waitForBoard, index, mode.width, mode.height);
        // The device is destroyed whenever it was created, even if no mode came up, and before the
        // runtime closes.
        if (SUCCEEDED(hr))
            runtime.DestroyDevice();
        runtime.Close();
    }
    // The runtime's scope has ended by now, so the heap outlives everything the device did.
    osDestroyHeap();
    waitForBoard(index);
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
    simwin32::SetDisplayDevices({});
}
