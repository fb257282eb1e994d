// The Direct3D 9 present section (see d3d9_present.h). The driver's code is
// linked into the demonstration, as in the linked-GPU section; its heap is
// made and destroyed here as its module entry would.
#include "d3d9_present.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3d9_frame.h"
#include "ddi/d3d9_device.h"
#include "direct3d9.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "sim/board.h"
#include "sim/clock.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/png.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "tests/d3d9_interpolated.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"
#include "wire/command_buffer.h"

namespace
{

// Boots a board with a CRT attached, sets a 640 x 480 mode, draws a picture into a back buffer and
// flips it onto the screen. The picture is then captured from the display controller, not from the
// surface, so it shows what is really scanned out. DemonstrateD3D9Present prepares the board,
// registry and mode, and RunPresent does the drawing, the flip and the printing. The registry
// switches and the dump folder must exist before the driver opens, because the load indicator and
// the time stamp file printed at the end depend on them.
constexpr uint32_t kX8R8G8B8 = 22;
constexpr char kPath[] = "d3d9-present.png";

std::vector<uint8_t> CrtEdid()
{
    // The whole file is read as raw bytes; if it cannot be opened, the result is empty.
    std::ifstream in(QX_DEMO_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunPresent(simd3d9::Runtime &runtime, const std::function<int(int)> &waitForBoard, int index, uint32_t width,
                uint32_t height)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    const HANDLE device = runtime.DriverDevice();
    D3D9DemoSection s{f, device, "present"};
    // The runtime's handle is the driver's own device object, so its options and shared state can
    // be written directly.
    auto *d = static_cast<D3D9Device *>(device);
    // What the kernel fills: the indicator's position word (top left) and
    // the loads of the two GPUs the record has room for.
    d->options->adapterSettings[7] = 9;
    // The shared state may be absent, and the loads are then left alone.
    if (d->sharedState) {
        d->sharedState->GpuLoad[0] = 40;
        d->sharedState->GpuLoad[1] = 75;
    }
    // Front and back are separate resources, both the size of the mode and both flagged as
    // primaries, so that either can be scanned out.
    const HANDLE front = s.Resource(kX8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET,
                                    width, height);
    const HANDLE back = s.Resource(kX8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET,
                                   width, height);
    if (FAILED(s.status))
        return;
    auto fill = [&](HANDLE r, RECT rect, uint32_t colour) {
        D3DDDIARG_COLORFILL c = {r, 0, rect, colour, 0};
        s.Check(f.pfnColorFill(device, &c), "ColorFill");
    };
    fill(front, {0, 0, LONG(width), LONG(height)}, 0x00101840);
    // The fill is finished before the mode is set, so the front surface holds its colour by the
    // time it is shown.
    s.Check(f.pfnFlush(device), "Flush");
    waitForBoard(index);
    // This puts the front surface on the screen; the flip further down replaces it with the back
    // buffer.
    D3DDDIARG_SETDISPLAYMODE mode = {front, 0};
    s.Check(f.pfnSetDisplayMode(device, &mode), "SetDisplayMode");
    // The back buffer: eight bands of colour and a square.
    for (uint32_t band = 0; band < 8; band++)
        fill(back, {0, LONG(band * height / 8), LONG(width), LONG((band + 1) * height / 8)},
             (band * 32) << 16 | (255 - band * 32) << 8 | 0x40);
    // The square is 128 pixels wide and centred: at 640 x 480 it runs from (256, 176) up to, but
    // not including, (384, 304).
    fill(back, {LONG(width / 2 - 64), LONG(height / 2 - 64), LONG(width / 2 + 64), LONG(height / 2 + 64)},
         0x00FFFFFF);
    // Over them a triangle drawn by the 3D engine: pre-transformed corners
    // from user memory, one colour each, through the declaration's
    // generated vertex shader and the default pixel shader.
    const float w = float(width), h = float(height);
    // Positions are fractions of the mode, already in pixels: at 640 x 480 the corners are (96,
    // 408), (320, 96) and (544, 408). The fourth value is 1 at all three, so the colours blend
    // evenly across the screen with no perspective.
    const d3d9_interpolated::PreTransformedVertex corners[3] = {{w * 0.15f, h * 0.85f, 0.5f, 1, 0xFFFF0000},
                                                                {w * 0.5f, h * 0.2f, 0.5f, 1, 0xFF00FF00},
                                                                {w * 0.85f, h * 0.85f, 0.5f, 1, 0xFF0000FF}};
    // The 3 is the number of elements read from the pre-transformed list and must change with it.
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {3, nullptr};
    s.Check(f.pfnCreateVertexShaderDecl(device, &decl, d3d9_interpolated::kPreTransformedElements),
            "CreateVertexShaderDecl");
    // The back buffer becomes the render target only after the fills, and the viewport then covers
    // the whole of it.
    const D3DDDIARG_SETRENDERTARGET bind = {0, back, 0};
    s.Check(f.pfnSetRenderTarget(device, &bind), "SetRenderTarget");
    const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, width, height};
    s.Check(f.pfnSetViewport(device, &viewport), "SetViewport");
    const D3DDDIARG_ZRANGE range = {0.0f, 1.0f};
    s.Check(f.pfnSetZRange(device, &range), "SetZRange");
    // With fog, blending, culling, depth and scissor off, the triangle's colours simply replace
    // the bands and the square beneath.
    s.State(D3DRS_FOGENABLE, 0);
    s.State(27, 0);             // ALPHABLENDENABLE
    s.State(D3DRS_CULLMODE, 1); // none
    s.State(7, 0);              // ZENABLE
    s.State(174, 0);            // SCISSORTESTENABLE
    s.Check(f.pfnSetVertexShaderDecl(device, decl.ShaderHandle), "SetVertexShaderDecl");
    s.Check(f.pfnSetVertexShaderFunc(device, nullptr), "SetVertexShaderFunc");
    s.Check(f.pfnSetPixelShader(device, nullptr), "SetPixelShader");
    // The vertices come straight from the local array, with a stride of one corner, so no vertex
    // buffer is made.
    const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, sizeof corners[0]};
    s.Check(f.pfnSetStreamSourceUm(device, &stream, corners), "SetStreamSourceUm");
    const D3DDDIARG_DRAWPRIMITIVE draw = {4, 0, 1}; // a triangle list
    s.Check(f.pfnDrawPrimitive(device, &draw, nullptr), "DrawPrimitive");
    // The back buffer is taken off the render target before it is handed over for presenting.
    const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
    f.pfnSetRenderTarget(device, &none);
    // The source is subresource 0 of the back buffer and no destination is named; the final 1 is
    // the flip interval.
    const D3DDDIARG_PRESENT present = {back, 0, nullptr, 0, D3DDDIPRESENT_FLIP, 1};
    const HRESULT presented = runtime.Present(present);
    // The list of kernel presents may be empty if the call failed, and back() must not be called
    // on an empty list.
    std::printf("direct3d9 present: Flip of the back buffer -> 0x%08x (kernel presents %zu, last flags 0x%x)\n",
                static_cast<unsigned>(presented), simd3dkmt::Presents().size(),
                simd3dkmt::Presents().empty() ? 0u : simd3dkmt::Presents().back().Flags);
    waitForBoard(index);
    // A flip with interval 1 takes effect at a vertical blank, so simulated time is moved on
    // before the frame is captured.
    simdxgk::RunFor(40 * 10000);
    const simhw::Frame frame = simhw::DisplayController::Of(*simdxgk::Hardware(index))->Capture(0);
    // A width of 0 means nothing was captured. The checksum and pixel values are then printed as 0
    // and no PNG is written.
    const uint32_t crc = frame.width ? crc32Compute(uint32_t(frame.pixels.size() * 4), frame.pixels.data()) : 0;
    const bool saved = frame.width && sim::WritePng(kPath, frame.width, frame.height, frame.pixels.data(),
                                                    frame.width * 4ull);
    // The centre is the average of the corners: (0.85 + 0.2 + 0.85) / 3 is 19/30 of the height, so
    // 640 x 480 gives (320, 304). Red, green and blue weigh the same there, which makes the
    // expected colour about 0x555555.
    const uint32_t cx = width / 2, cy = height * 19 / 30; // the triangle's centre
    std::printf("direct3d9 present: IGA1's frame %u x %u -> %s%s, CRC-32 0x%08x; bar pixel (61, 12) 0x%06x, "
                "background (150, 12) 0x%06x, the triangle's centre (%u, %u) 0x%06x\n",
                frame.width, frame.height, kPath, saved ? "" : " (not written)", crc,
                frame.width ? frame.At(61, 12) & 0xFFFFFF : 0, frame.width ? frame.At(150, 12) & 0xFFFFFF : 0, cx,
                cy, frame.width ? frame.At(cx, cy) & 0xFFFFFF : 0);
    // If the file is missing, only the heading is printed. It is opened in binary, so a carriage
    // return can remain at the end of a line; it is cut off when printing, and a line without one
    // is printed whole.
    std::ifstream dump(sim::sandbox::HostPath("c:\\DUMP\\FRAME0000.CSV"), std::ios::binary);
    std::string line;
    std::printf("direct3d9 present: FRAME0000.CSV:\n");
    while (std::getline(dump, line))
        std::printf("    %s\n", line.substr(0, line.find('\r')).c_str());
    // The declaration is unbound before it is deleted, and its handle is null if its creation
    // failed.
    f.pfnSetVertexShaderDecl(device, nullptr);
    if (decl.ShaderHandle)
        f.pfnDeleteVertexShaderDecl(device, decl.ShaderHandle);
    for (HANDLE r : s.resources)
        f.pfnDestroyResource(device, r);
}

} // namespace

void DemonstrateD3D9Present(const std::function<int(int)> &waitForBoard)
{
    // The simulated graphics kernel and system state are reset before the miniport is loaded, so
    // that nothing from earlier sections carries over.
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int index = -1;
    const std::vector<uint8_t> edid = CrtEdid();
    // The callback attaches the monitor using the board index it is given, as part of the boot.
    const NTSTATUS status = simdxgk::BootBoard(1, &index, 0x6122, simhw::GartFormat::C,
                                               [&](int added) { simd3dkmt::AttachBoardCrt(added, edid); });
    std::printf("direct3d9 present: board with a CRT StartDevice -> 0x%08x\n", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS || index < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    PutProfileFiles(index);
    const std::string key = simdxgk::DriverKeyPath(index);
    // All four switches are set to 1 before the runtime opens the adapter.
    for (const char *name : {"QxGDW_GPULOAD_Enable", "QxGDW_GPULOAD_ShowMode", "QxGDW_DumpTimeStamp",
                             "QxGDW_DumpTimeStampForPresentClear"})
        sim::reg::SeedDword(key, name, 1);
    std::filesystem::create_directories(sim::sandbox::HostPath("c:\\DUMP"));
    // The heap must outlive the runtime, which is why the runtime lives in a block of its own that
    // ends before osDestroyHeap.
    osCreateHeap(nullptr);
    {
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        runtime.UseEntry(OpenAdapter);
        HRESULT hr = runtime.Open();
        if (SUCCEEDED(hr))
            hr = runtime.CreateDevice();
        std::printf("direct3d9 present: OpenAdapter and CreateDevice -> 0x%08x\n", static_cast<unsigned>(hr));
        waitForBoard(index);
        // The desktop's mode, set once the device's first batch ran.
        const NTSTATUS booted = simdxgk::BootVidPn(index);
        simdxgk::SourceModeRequest small;
        // The mode is asked for on source 0, the same source whose scan-out is read next and whose
        // frame RunPresent captures.
        small.width = 640, small.height = 480;
        const NTSTATUS committed = simdxgk::CommitSourceModes(index, {{0, small}});
        // The surfaces are sized from what the controller reports and not from the request, so
        // they match the screen even if the new mode was refused. A width of 0 means there is no
        // picture to flip, and the drawing is skipped.
        const simhw::ScanoutState mode = simhw::DisplayController::Of(*simdxgk::Hardware(index))->Scanout(0);
        std::printf("direct3d9 present: boot VidPN -> 0x%08x, 640 x 480 -> 0x%08x; IGA1 %u x %u\n",
                    static_cast<unsigned>(booted), static_cast<unsigned>(committed), mode.width, mode.height);
        if (SUCCEEDED(hr) && mode.width) {
            RunPresent(runtime, waitForBoard, index, mode.width, mode.height);
            runtime.DestroyDevice();
        }
        runtime.Close();
    }
    osDestroyHeap();
    // The board is left to finish its work before it is stopped, and it is removed before the
    // miniport is unloaded.
    waitForBoard(index);
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
    simwin32::SetDisplayDevices({});
}
