// The present-frame section of the demonstration (see present_frame.h).
#include "present_frame.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/adapter.h"
#include "memory/allocation.h"
#include "d3dkmthk.h"
#include "displays.h"
#include "qxbios/script.h"
#include "sim/command_engine.h"
#include "sim/d3d9_sim.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/gart.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/png.h"
#include "sim/tiling.h"
#include "sim/vertical_blank.h"

namespace
{

// Boots a board with a CRT and carries pictures to its screen by fill, blit, flip, pointer, gamma
// ramp and palette, saving the scanned-out frame as PNG files between the steps. BootPresentBoard
// brings the simulated hardware and driver up and returns the adapter index the other functions
// need. DemonstratePresentFrame paints allocations through their CPU mapping with Layout and Put,
// then has the driver show them through present callbacks or a source address change. PrintScanout
// and Save read the result back from the display controller, so they show what the hardware was
// told, not what was asked for.
constexpr uint32_t kCrt = 0x0001;

// How a shared primary the driver made is laid out: enough to paint it.
struct Surface {
    // The pitch is in bytes per row, and bytes is the size of one pixel.
    uint32_t pitch, bytes;
    bool tiled;
};

Surface Layout(const simdxgk::Allocation &a, uint32_t bytes)
{
    // Pitch and tiling come from the driver's own record. The pixel size is the caller's to give
    // and must fit the format the allocation was created with: 4 for A8R8G8B8, 1 for P8.
    const auto *record = static_cast<const QxgmAllocation *>(a.driverAllocation);
    return {record->pitch, bytes, record->tiled != 0};
}

void Put(const simdxgk::Allocation &a, const Surface &s, uint32_t x, uint32_t y, uint32_t value)
{
    // Tiled 8-bit pixels are addressed as 2-byte pairs, with the low bit of x choosing the byte: x
    // = 5 is pair 2 plus 1. In a linear surface of pitch 1024, the 8-bit pixel (5, 2) lies at 2 *
    // 1024 + 5 = 2053. Nothing is clipped, so x and y must lie inside the surface.
    const uint32_t at =
        s.tiled ? simhw::TiledOffset(s.pitch, s.bytes == 1 ? 2 : s.bytes, s.bytes == 1 ? x / 2 : x, y) +
                      (s.bytes == 1 ? (x & 1) : 0)
                : y * s.pitch + x * s.bytes;
    // Copies the low-order bytes of value on a little-endian machine, so an 8-bit surface takes
    // just the lowest byte, the index.
    std::memcpy(a.cpu + at, &value, s.bytes);
}

void PrintDmaWords(int index)
{
    // Holds the latest present, so this has to be called before another present replaces it.
    const simdxgk::PresentResult &r = simdxgk::LastPresent(index);
    for (size_t pass = 0; pass < r.buffers.size(); pass++) {
        std::printf("    DMA words of pass %zu (%zu patch locations):", pass, r.patches[pass].size());
        // A new line starts at every eighth word, the first included.
        for (size_t i = 0; i < r.buffers[pass].size(); i++)
            std::printf("%s%08x", i % 8 ? " " : "\n      ", r.buffers[pass][i]);
        std::printf("\n");
    }
}

void PrintScanout(simhw::Adapter &hw)
{
    const simhw::ScanoutState s = simhw::DisplayController::Of(hw)->Scanout(0);
    std::printf("    IGA1 0x81C0 = 0x%08x, 0x81C8 = 0x%08x: %u x %u, %u bits, %s, pitch %u, from 0x%08x\n",
                hw.Registers().Peek(0x81C0), hw.Registers().Peek(0x81C8), s.width, s.height, s.bitsPerPixel,
                s.tiled ? "tiled" : "linear", s.pitch, s.address);
}

void Save(simhw::Adapter &hw, const char *path)
{
    const simhw::Frame f = simhw::DisplayController::Of(hw)->Capture(0);
    // An empty capture has width 0, which skips the write and reports the file as not written. The
    // last argument is the row stride in bytes, 4096 for a width of 1024.
    const bool ok = f.width && sim::WritePng(path, f.width, f.height, f.pixels.data(), f.width * 4ull);
    std::printf("    IGA1's frame %u x %u -> %s%s\n", f.width, f.height, path, ok ? "" : " (not written)");
}

// A gamma ramp as an application sets it: through the graphics kernel's
// thunk on a device of the adapter.
NTSTATUS SetGammaRamp(int index, UINT type, PVOID data, UINT size)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (D3DKMTOpenAdapterFromHdc(&open) != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    // The device belongs to the opened adapter, so it is destroyed before the adapter is closed.
    // The close runs even if no device could be made, and the caller then gets the creation's
    // status.
    D3DKMT_CREATEDEVICE create = {};
    create.hAdapter = open.hAdapter;
    NTSTATUS status = D3DKMTCreateDevice(&create);
    if (status == STATUS_SUCCESS) {
        const D3DKMT_SETGAMMARAMP set = {create.hDevice, 0, type, data, size};
        status = D3DKMTSetGammaRamp(&set);
        D3DKMT_DESTROYDEVICE destroy = {create.hDevice};
        D3DKMTDestroyDevice(&destroy);
    }
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
    return status;
}

// The CRT's child UID as the graphics kernel learnt it.
UINT CrtTarget(int index)
{
    // Takes the first connected child, which suits a board with one monitor attached; 0 comes back
    // if none is connected.
    for (const simdxgk::Child &c : simdxgk::Children(index))
        if (c.connected)
            return c.descriptor.ChildUid;
    return 0;
}

} // namespace

int BootPresentBoard(const std::vector<uint8_t> &rom)
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(QXKMD_PATH);
    const int index = AddFamily13Board(rom);
    if (index < 0)
        return -1;
    QxgmInt10Registers supported = {};
    // The shift binds before the or, giving 0x00010400 with the device mask in the upper half. The
    // mask must match the connected answer and the monitor's Attach below.
    supported.Esi = kCrt << 16 | 0x0400;
    simbios::ScriptInt10Answer(0x4F14, 0x0000, supported);
    QxgmInt10Registers connected = {};
    connected.Ecx = kCrt;
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simhw::MonitorSetup crt;
    crt.edid = ReadEdid("analogue_crt.bin");
    simhw::Monitors::AttachTo(*simdxgk::Hardware(index)).Attach(kCrt, crt);
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    // The controller is attached before the start, and the helpers above later find it through Of.
    simhw::DisplayController::AttachTo(hw);
    // The engine waits for the GART table the start lays out.
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(hw);
    // From here until Release, commands the driver queues while starting stay unexecuted.
    engine.Hold();
    hw.Registers().Poke(0x80C4, 1); // the interrupt unit is present
    // The boot VidPN is tried only after a successful start. Either failure unloads the driver and
    // returns -1, so the caller has no board to clean up.
    if (simdxgk::StartAdapter(index) != STATUS_SUCCESS || simdxgk::BootVidPn(index) != STATUS_SUCCESS) {
        std::printf("    the board did not start\n");
        simdxgk::Unload();
        return -1;
    }
    const auto *adapter = static_cast<const QxgmAdapter *>(simdxgk::MiniportContext(index));
    // The table's offset and entry count are read from the driver's context after the start has
    // set them. The install must come before Release, or the engine would run commands without
    // address translation.
    simhw::InstallGart(hw, {simhw::GartFormat::B, adapter->Gart.TableLocalOffset, adapter->Gart.gartEntries,
                            adapter->Hw.VideoMemorySize});
    engine.Release();
    // Drains the commands left from the start, so the later steps begin with an idle engine.
    engine.RunUntilIdle();
    // Flips that wait for a blank need this running; DemonstratePresentFrame turns it off again in
    // its teardown.
    simhw::VerticalBlank::AttachTo(hw).Enable(60);
    return index;
}

void SavePresentFrame(simhw::Adapter &hw, const char *path)
{
    // Gives other sections access to Save, which is private to this file.
    Save(hw, path);
}

void DemonstratePresentFrame(const std::vector<uint8_t> &rom)
{
    std::printf(
        "present frame: a CRT, a gradient flipped at the vertical blank, the pointer and a palette\n");
    const int index = BootPresentBoard(rom);
    if (index < 0)
        return;
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    // The boot mode's size is reused for the back buffer, the fill and the 8-bit mode, so they all
    // match the screen.
    const simhw::ScanoutState mode = simhw::DisplayController::Of(hw)->Scanout(0);
    // A copy, not a reference, so the first primary's handle stays at hand whatever the source
    // shows later.
    const simdxgk::Allocation primary = *simdxgk::SourcePrimary(index, 0);
    std::printf("    boot VidPN committed; the shared primary at 0x%08llx is set with a mode change\n",
                static_cast<unsigned long long>(primary.address));
    PrintScanout(hw);

    // A gradient render target presented into a second primary through the
    // Direct3D 9 runtime, which is then flipped at the next blank.
    D3DKMDT_SHADOWSURFACEDATA shadow = {256, 256, D3DDDIFMT_A8R8G8B8, 0};
    simdxgk::Allocation rendered;
    simdxgk::CreateStandardAllocation(index, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, &shadow, &rendered);
    const Surface renderedSurface = Layout(rendered, 4);
    // Red follows x and green follows y over a constant blue of 0x40: pixel (16, 32) is
    // 0x00102040. A swapped axis or a misplaced tile therefore shows in the saved frame.
    for (uint32_t y = 0; y < 256; y++)
        for (uint32_t x = 0; x < 256; x++)
            Put(rendered, renderedSurface, x, y, x << 16 | y << 8 | 0x40);
    D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {mode.width, mode.height, D3DDDIFMT_A8R8G8B8, {60, 1}, 0};
    simdxgk::Allocation back;
    simdxgk::CreateStandardAllocation(index, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data, &back);
    // Held by pointer so that the device can be destroyed before the driver is unloaded, not at
    // the end of the function.
    auto device = std::make_unique<simd3d9::RuntimeDevice>(index, 0);
    simd3d9::RuntimeDevice &runtime = *device;
    D3DDDICB_CREATECONTEXT context = {};
    runtime.Callbacks().pfnCreateContextCb(runtime.Handle(), &context);
    simd3d9::RuntimeDevice::PresentDescription &next = runtime.nextPresent;
    next.flags = 2; // colour fill of the back buffer
    next.color = 0x00203040;
    next.dstRect = {0, 0, static_cast<LONG>(mode.width), static_cast<LONG>(mode.height)};
    // The first handle is the source and the second the destination; a colour fill has no source,
    // hence 0.
    D3DDDICB_PRESENT present = {0, back.handle, context.hContext, 0, {}};
    HRESULT result = runtime.Callbacks().pfnPresentCb(runtime.Handle(), &present);
    std::printf("    colour fill of the back buffer with 0x00203040 -> 0x%08x\n",
                static_cast<unsigned>(result));
    // The description is a reference into the runtime device, so clearing it drops the fill's
    // flag, colour and rectangle before the blit is described.
    next = {};
    next.flags = 1; // blit of the gradient, in four sub-rectangles
    next.srcRect = {0, 0, 256, 256};
    next.dstRect = {64, 64, 320, 320};
    // Four 128 x 128 quarters with exclusive right and bottom edges cover the 256 x 256 area
    // without overlap. They count from 0, not from the destination's 64.
    next.subRects = {{0, 0, 128, 128}, {128, 0, 256, 128}, {0, 128, 128, 256}, {128, 128, 256, 256}};
    present = {rendered.handle, back.handle, context.hContext, 0, {}};
    result = runtime.Callbacks().pfnPresentCb(runtime.Handle(), &present);
    std::printf("    blit of the 256 x 256 gradient to (64, 64) -> 0x%08x\n", static_cast<unsigned>(result));
    PrintDmaWords(index);
    next = {};
    next.flags = 4; // flip at the next vertical blank
    next.flipInterval = 1;
    // The back buffer is now the source, and the primary on screen is the destination it replaces.
    present = {back.handle, primary.handle, context.hContext, 0, {}};
    result = runtime.Callbacks().pfnPresentCb(runtime.Handle(), &present);
    std::printf("    flip to the back buffer -> 0x%08x\n", static_cast<unsigned>(result));
    PrintDmaWords(index);
    // 20 ms in 100-ns units, longer than the 16.7 ms of a 60 Hz frame, so at least one blank falls
    // inside and the flip can latch.
    simdxgk::RunFor(20 * 10000);
    std::printf("    after the blank (latches on IGA1: %u):\n",
                simhw::DisplayController::Of(hw)->LatchCount(0));
    PrintScanout(hw);
    Save(hw, "present-flip.png");

    // A 32 x 32 colour pointer: a white arrow with a black edge.
    std::vector<uint32_t> arrow(32 * 32, 0);
    // Row y covers columns 0 to y / 2, black at both ends: row 10 has black at 0 and 5 and white
    // from 1 to 4. The remaining pixels stay zero, with no alpha.
    for (uint32_t y = 0; y < 20; y++)
        for (uint32_t x = 0; x <= y / 2 && x < 32; x++)
            arrow[y * 32 + x] = x == y / 2 || x == 0 ? 0xFF000000 : 0xFFFFFFFF;
    DXGKARG_SETPOINTERSHAPE shape = {};
    shape.Flags.Color = 1;
    shape.Width = shape.Height = 32;
    shape.Pitch = 32 * 4;
    // The shape only points into arrow, which must therefore outlive the SetPointerShape call.
    shape.pPixels = arrow.data();
    DXGKARG_SETPOINTERPOSITION position = {};
    position.X = position.Y = 100;
    position.Flags.Visible = 1;
    const NTSTATUS shaped = simdxgk::SetPointerShape(index, shape);
    const NTSTATUS moved = simdxgk::SetPointerPosition(index, position);
    std::printf("    pointer shape -> 0x%08x, position (100, 100) -> 0x%08x; cursor registers:",
                static_cast<unsigned>(shaped), static_cast<unsigned>(moved));
    for (uint8_t r : {0x45, 0x46, 0x47, 0x48, 0x49, 0x4C, 0x4D, 0x4E, 0x4F, 0x54, 0x57})
        std::printf(" %02x=%02x", r, hw.PeekGroup(0, r));
    std::printf("\n");
    Save(hw, "present-pointer.png");

    // An inverting DXGI ramp on source 0's path: every colour of the frame
    // comes out as its complement; the default ramp puts it back.
    auto invert = std::make_unique<D3DDDI_GAMMA_RAMP_DXGI_1>();
    invert->Scale = {1.0f, 1.0f, 1.0f};
    invert->Offset = {0.0f, 0.0f, 0.0f};
    // Fills the first 256 points of the curve; make_unique has already zeroed the rest of the
    // structure.
    for (uint32_t i = 0; i < 256; i++) {
        // The extra half keeps truncation from losing a step: for i = 10, v * 255 is 245.5, which
        // truncates to 245, the complement of 10.
        const float v = (255.5f - static_cast<float>(i)) / 255.0f;
        invert->GammaCurve[i] = {v, v, v};
    }
    // Captured before the ramp is set, since the capture after it shows the changed colours.
    const uint32_t before = simhw::DisplayController::Of(hw)->Capture(0).At(10, 10);
    const NTSTATUS ramped = SetGammaRamp(index, D3DDDI_GAMMARAMP_DXGI_1, invert.get(), sizeof *invert);
    std::printf("    inverting DXGI ramp -> 0x%08x; DAC entry 0 of IGA1 = 0x%06x; pixel (10, 10) 0x%06x -> 0x%06x\n",
                static_cast<unsigned>(ramped), hw.DacEntry(0, 0), before & 0xFFFFFF,
                simhw::DisplayController::Of(hw)->Capture(0).At(10, 10) & 0xFFFFFF);
    Save(hw, "present-gamma-inverted.png");
    std::printf("    default ramp -> 0x%08x\n",
                static_cast<unsigned>(SetGammaRamp(index, D3DDDI_GAMMARAMP_DEFAULT, nullptr, 0)));

    // An 8-bit mode of the same size, its primary a ramp of indices, then a
    // palette of blues loaded over the video BIOS's grey ramp.
    const UINT target = CrtTarget(index);
    D3DKMDT_HVIDPN vidpn = simdxgk::CreateVidPn();
    // The path joins source 0 to the CRT's target; the source and target modes added next belong
    // to its two ends.
    simdxgk::AddVidPnPath(vidpn, {0, target});
    simdxgk::AddVidPnSourceMode(vidpn, 0, mode.width, mode.height, D3DDDIFMT_P8);
    simdxgk::AddVidPnTargetMode(vidpn, target, {mode.width, mode.height});
    DXGKARG_COMMITVIDPN commit = {vidpn, 0, D3DKMDT_MCC_ENFORCE, nullptr, 0};
    using CommitDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_COMMITVIDPN *);
    // The function table's entry is cast to the commit signature and called directly with the
    // miniport's context.
    const NTSTATUS committed = reinterpret_cast<CommitDdi>(simdxgk::Table().DxgkDdiCommitVidPn)(
        simdxgk::MiniportContext(index), &commit);
    D3DKMDT_SHAREDPRIMARYSURFACEDATA data8 = {mode.width, mode.height, D3DDDIFMT_P8, {60, 1}, 0};
    simdxgk::Allocation indexed;
    simdxgk::CreateStandardAllocation(index, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data8,
                                      &indexed);
    const Surface surface8 = Layout(indexed, 1);
    // Multiplying before dividing spreads the 256 indices over the width: at 1024 pixels each
    // index takes 4 columns, and x = 1023 gives 255.
    for (uint32_t y = 0; y < mode.height; y++)
        for (uint32_t x = 0; x < mode.width; x++)
            Put(indexed, surface8, x, y, x * 256 / mode.width);
    DXGK_SETVIDPNSOURCEADDRESS_FLAGS flags = {};
    flags.ModeChange = 1;
    // An immediate change does not wait for a blank, so PrintScanout can follow without running
    // the clock.
    flags.FlipImmediate = 1;
    simdxgk::SetVidPnSourceAddress(index, 0, indexed, flags.Value);
    std::printf("    8-bit commit -> 0x%08x; its primary set at once:\n", static_cast<unsigned>(committed));
    PrintScanout(hw);
    Save(hw, "present-8bit-grey.png");
    std::vector<D3DKMDT_PALETTEDATA> blues(256);
    // The second channel gets half the first, so entry 200 holds 200 and 100. The pixels keep
    // their indices; loading the palette alone recolours the frame.
    for (uint32_t i = 0; i < 256; i++)
        blues[i] = {static_cast<UCHAR>(i), static_cast<UCHAR>(i / 2), 0, 0};
    const NTSTATUS loaded = simdxgk::SetPalette(index, 0, 0, blues);
    std::printf("    palette of 256 blues -> 0x%08x; DAC entry 255 of IGA1 = 0x%06x\n",
                static_cast<unsigned>(loaded), hw.DacEntry(0, 255));
    Save(hw, "present-8bit-palette.png");
    simhw::VerticalBlank::AttachTo(hw).Disable();
    // The context goes before the device that owns it, and both go before Unload, because their
    // teardown still needs the driver.
    D3DDDICB_DESTROYCONTEXT destroy = {context.hContext};
    runtime.Callbacks().pfnDestroyContextCb(runtime.Handle(), &destroy);
    device.reset();
    simdxgk::DestroyVidPn(vidpn);
    simdxgk::Unload();
    // Read after Unload, so it lists what is still held once the driver is gone.
    const std::string leaks = simnt::LeakReport();
    std::printf("    present-frame board removed; left over: %s\n",
                leaks.empty() ? "nothing" : leaks.c_str());
}
