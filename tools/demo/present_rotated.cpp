// The rotated-present section of the demonstration (see present_rotated.h).
#include "present_rotated.h"

#include <cstdio>
#include <cstring>

#include "core/adapter.h"
#include "memory/allocation.h"
#include "present_frame.h"
#include "sim/command_engine.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/vertical_blank.h"

namespace
{

// Three drawing paths are driven through one booted board: a rotated present, a GDI command stream
// and a stretched present. For each, pixels are written through the CPU pointer of a shadow
// allocation, the surfaces are passed on as driver handle, segment and address, simulated time is
// run on, and then the outcome is printed. The first two draw on the same primary in that order,
// so the second picture shows GDI's work on top of the rotated desktop. The stretch goes to a
// surface of its own and is checked by reading a pixel back.
constexpr UINT kPresentBlt = 1, kPresentRotate = 128;

simdxgk::RenderAllocation Placed(const simdxgk::Allocation &a)
{
    return {a.driverAllocation, a.segmentId, a.address};
}

uint32_t Pitch(const simdxgk::Allocation &a)
{
    // The pitch comes from the driver's own record of the allocation, so the pixel loops step rows
    // by what the driver chose rather than by width * 4.
    return static_cast<const QxgmAllocation *>(a.driverAllocation)->pitch;
}

simdxgk::Allocation Shadow(int index, UINT width, UINT height)
{
    D3DKMDT_SHADOWSURFACEDATA data = {width, height, D3DDDIFMT_A8R8G8B8, 0};
    simdxgk::Allocation made;
    simdxgk::CreateStandardAllocation(index, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, &data, &made);
    return made;
}

// A record of the GDI stream: its arguments, then its sub-rectangles.
template <typename Args> void Record(std::vector<uint8_t> &stream, UINT opCode, const Args &args)
{
    // The start offset is kept as an index because the resize below may move the vector's storage;
    // pointers into it are taken only afterwards.
    const size_t at = stream.size();
    // The size field counts its own 8-byte header, opcode and size, as well as the arguments, so a
    // reader can step from one record to the next by adding it.
    const UINT size = static_cast<UINT>(8 + sizeof(Args));
    stream.resize(at + size);
    std::memcpy(&stream[at], &opCode, 4);
    std::memcpy(&stream[at + 4], &size, 4);
    std::memcpy(&stream[at + 8], &args, sizeof args);
}

} // namespace

void DemonstrateRotatedPresents(const std::vector<uint8_t> &rom)
{
    std::printf("rotated presents: a desktop turned 90 degrees, GDI's fill and XOR blit, a stretch's template\n");
    const int index = BootPresentBoard(rom);
    if (index < 0)
        return;
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    const simdxgk::Allocation primary = *simdxgk::SourcePrimary(index, 0);
    const auto *record = static_cast<const QxgmAllocation *>(primary.driverAllocation);
    const UINT W = record->width, H = record->height;
    HANDLE device = simdxgk::CreateDevice(index);
    HANDLE context = simdxgk::CreateContext(index, device);

    // The desktop as the rotated source shows it: H wide and W high.
    adapter->Display.ModeSet.sources[0].mode.rotation = 2;
    // The sides are swapped against the primary: for a primary of 1024 x 768 the desktop is 768
    // wide and 1024 high, which is why y runs to W and x to H below.
    const simdxgk::Allocation desktop = Shadow(index, H, W);
    for (uint32_t y = 0; y < W; y++)
        for (uint32_t x = 0; x < H; x++) {
            // Red rises along x and green along y, and blue alternates in 32-pixel squares, so a
            // wrong turn or mirroring would show in the picture. At (32, 0) the sum is 1 and blue
            // is 0xC0; at (32, 32) it is 2 and blue is 0x30.
            const uint32_t p = (x * 255 / H) << 16 | (y * 255 / W) << 8 | ((x / 32 + y / 32) % 2 ? 0xC0 : 0x30);
            std::memcpy(desktop.cpu + y * Pitch(desktop) + x * 4, &p, 4);
        }
    simdxgk::PresentCall call;
    call.context = context;
    call.flags = kPresentBlt | kPresentRotate;
    call.source = Placed(desktop);
    call.destination = Placed(primary);
    // Both rectangles are given in the desktop's orientation, H by W, although the destination
    // surface is W by H; the turn is expressed by the rotate flag and the source's mode.
    call.srcRect = call.dstRect = {0, 0, static_cast<LONG>(H), static_cast<LONG>(W)};
    simdxgk::PresentResult r = simdxgk::Present(index, call);
    // In units of 100 ns this is 20 ms, more than one 60 Hz frame of about 16.7 ms, so the work
    // has time to finish before the frame is saved.
    simdxgk::RunFor(20 * 10000);
    std::printf("    %u x %u desktop presented to the %u x %u primary at 90 degrees -> 0x%08x (%zu words)\n", H, W,
                W, H, static_cast<unsigned>(r.status), r.buffers.empty() ? 0 : r.buffers[0].size());
    SavePresentFrame(hw, "present-rotated.png");

    // GDI on a GDI context: a fill, then the desktop's corner XORed onto it.
    simdxgk::ContextSetup setup;
    setup.flags = 2;
    HANDLE gdi = simdxgk::CreateContext(index, device, setup);
    const simdxgk::Allocation tile = Shadow(index, 128, 128);
    for (uint32_t y = 0; y < 128; y++)
        for (uint32_t x = 0; x < 128; x++) {
            // Bit 4 of x ^ y makes a checkerboard of 16-pixel squares: (16, 0) is white, (16, 16)
            // is blue. XORed with the fill colour 0x00E08020, white gives 0x001F7FDF and blue
            // gives 0x00E080DF.
            const uint32_t p = ((x ^ y) & 16) ? 0x00FFFFFF : 0x000000FF;
            std::memcpy(tile.cpu + y * Pitch(tile) + x * 4, &p, 4);
        }
    std::vector<uint8_t> stream;
    DXGK_GDIARG_COLORFILL fill = {};
    fill.DstRect = {40, 40, 240, 200};
    // The allocation indices in the records refer to the list given to RenderKm below, where 0 is
    // the tile and 1 the primary; reordering that list means changing them too.
    fill.DstAllocationIndex = 1, fill.Color = 0x00E08020, fill.Rop = 1;
    Record(stream, DXGK_GDIOP_COLORFILL, fill);
    DXGK_GDIARG_BITBLT blit = {};
    blit.SrcRect = {0, 0, 128, 128};
    // The target is 128 x 128 like the source, so nothing is scaled, and it lies wholly inside the
    // filled rectangle, so the XOR meets one known colour.
    blit.DstRect = {80, 60, 208, 188};
    blit.SrcAllocationIndex = 0, blit.DstAllocationIndex = 1, blit.Rop = 2; // XOR
    Record(stream, DXGK_GDIOP_BITBLT, blit);
    simdxgk::RenderKmCall gdiCall;
    gdiCall.context = gdi;
    gdiCall.command = stream;
    gdiCall.allocations = {Placed(tile), Placed(primary)};
    const simdxgk::RenderKmResult g = simdxgk::RenderKm(index, gdiCall);
    simdxgk::RunFor(20 * 10000);
    std::printf("    GDI fill of (40, 40)-(240, 200) and XOR blit at (80, 60) -> 0x%08x (%zu words)\n",
                static_cast<unsigned>(g.status), g.buffers.empty() ? 0 : g.buffers[0].size());
    SavePresentFrame(hw, "present-gdi.png");

    // A stretch from 320 x 240 to 640 x 480 of one sub-rectangle: the 3D
    // blit's template and its patch entries, drawn by the simulated 3D engine.
    const simdxgk::Allocation small = Shadow(index, 320, 240), large = Shadow(index, 640, 480);
    simdxgk::PresentCall stretch;
    stretch.context = context;
    stretch.flags = kPresentBlt;
    stretch.source = Placed(small);
    stretch.destination = Placed(large);
    stretch.srcRect = {0, 0, 320, 240};
    stretch.dstRect = {0, 0, 640, 480};
    stretch.subRects = {{10, 10, 20, 20}};
    for (uint32_t y = 0; y < 240; y++)
        for (uint32_t x = 0; x < 320; x++) {
            const uint32_t p = 0xFF000000u | (x * 255 / 320) << 16 | (y * 255 / 240) << 8;
            std::memcpy(small.cpu + y * Pitch(small) + x * 4, &p, 4);
        }
    // The engine's list of draws is cumulative, so its length is taken before the present; the
    // difference afterwards counts only what this stretch drew.
    const size_t draws = simhw::CommandEngine::Of(hw)->ThreeD().Draws().size();
    r = simdxgk::Present(index, stretch);
    simdxgk::RunFor(20 * 10000);
    std::printf("    stretch 320 x 240 -> 640 x 480 of (10, 10)-(20, 20) -> 0x%08x: %zu words, patch entries:\n",
                static_cast<unsigned>(r.status), r.buffers.empty() ? 0 : r.buffers[0].size());
    for (const D3DDDI_PATCHLOCATIONLIST &l : r.patches.empty() ? std::vector<D3DDDI_PATCHLOCATIONLIST>{}
                                                                : r.patches[0])
        std::printf("      allocation %u, driver id %u, at byte %u, offset %u, split %u\n", l.AllocationIndex,
                    l.DriverId, l.PatchOffset, l.AllocationOffset, l.SplitOffset);
    const auto &drawn = simhw::CommandEngine::Of(hw)->ThreeD().Draws();
    uint32_t corner;
    std::memcpy(&corner, large.cpu + 20 * Pitch(large) + 20 * 4, 4);
    std::printf("    the 3D engine drew %zu template(s), %u pixels; (20, 20) of the target is 0x%08x\n",
                drawn.size() - draws, drawn.size() > draws ? drawn.back().pixelsWritten : 0u, corner);
    // The source goes back from 2, a quarter turn, to 1, the unrotated value, before the board is
    // taken down.
    adapter->Display.ModeSet.sources[0].mode.rotation = 1;
    simhw::VerticalBlank::AttachTo(hw).Disable();
    simdxgk::DestroyDevice(index, device);
    simdxgk::Unload();
    // The leak report follows Unload, since what a live board still holds would otherwise be
    // counted as left over.
    const std::string leaks = simnt::LeakReport();
    std::printf("    rotated-present board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
