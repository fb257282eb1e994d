// The copies section (see d3d9_copies.h), through the runtime's entries:
// ColorFill, Blt, Clear under a scissor, TexBlt of a mip chain. The target
// is dynamic, so it is linear and its rows are read through a lock.
#include "d3d9_copies.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/png.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"

namespace
{

// Builds up one picture in a 256 x 256 target by fills, copies and a clear, then copies a separate
// mip chain and checks what arrived. Copies holds the device and the list of created handles: Make
// adds to that list, and Rows moves pixels between a vector and one level. Several steps overlap
// earlier ones in the target, so a change of order changes the picture and its CRC. One flush and
// wait near the end covers both the chain and the target before they are read back.
constexpr uint32_t kSide = 256, kTile = 64, kFormatArgb = 21, kLevels = 9;
constexpr uint32_t kFormatYuy2 = 0x32595559; // 'YUY2'
constexpr uint32_t kScissorTestEnable = 174;
const char *const kCopiesPath = "d3d9_copies.png";

// The handles gathered in 'resources' are not released by a destructor; the function that owns the
// object destroys them at its end.
struct Copies {
    D3DDDI_DEVICEFUNCS &f;
    HANDLE device;
    std::vector<HANDLE> resources;

    // Makes a square resource with the dynamic flag always added, which Rows needs to see linear
    // rows. A failure returns null and records nothing, so the list holds only handles that can be
    // destroyed.
    HANDLE Make(uint32_t flags, uint32_t side, uint32_t levels, uint32_t format = kFormatArgb)
    {
        std::vector<D3DDDI_SURFACEINFO> surfaces;
        // Each level halves the side and stops at 1: 256 gives 256, 128 and so on down to 1 at
        // level 8. The vector must outlive the create call, which is given a pointer into it.
        for (uint32_t l = 0; l < levels; l++)
            surfaces.push_back({side >> l ? side >> l : 1, side >> l ? side >> l : 1, 1, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(
            surfaces.data(), format, D3DDDIPOOL_LOCALVIDMEM, flags | D3DDDIRF_DYNAMIC);
        // Both counts must equal the number of entries in 'surfaces', since the description was
        // set up for a single surface.
        create.SurfCount = levels;
        create.MipLevels = levels;
        if (FAILED(f.pfnCreateResource(device, &create)) || !create.hResource)
            return nullptr;
        resources.push_back(create.hResource);
        return create.hResource;
    }
    // Rows of a level through a lock: written from, or read into, 'pixels'.
    bool Rows(HANDLE r, uint32_t level, uint32_t side, std::vector<uint32_t> &pixels, bool write)
    {
        // 'side' is the side of the chosen level, not of level 0, and 'pixels' must already hold
        // side x side values in either direction. False means that no memory was locked and
        // nothing was copied.
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        lock.SubResourceIndex = level;
        lock.Flags = write ? 0u : uint32_t(D3DDDILF_READONLY);
        if (FAILED(f.pfnLock(device, &lock)) || !lock.pSurfData)
            return false;
        auto *bytes = static_cast<uint8_t *>(lock.pSurfData);
        for (uint32_t y = 0; y < side; y++) {
            // The surface's pitch may exceed side * 4 bytes, so each row is found by the pitch
            // while the vector stays tightly packed.
            uint8_t *row = bytes + size_t(y) * lock.Pitch;
            if (write)
                std::memcpy(row, &pixels[size_t(y) * side], side * 4);
            else
                std::memcpy(&pixels[size_t(y) * side], row, side * 4);
        }
        const D3DDDIARG_UNLOCK unlock = {r, level, 0};
        f.pfnUnlock(device, &unlock);
        return true;
    }
};

} // namespace

void DemonstrateD3D9Copies(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    Copies c{runtime.Funcs(), runtime.DriverDevice(), {}};
    D3DDDI_DEVICEFUNCS &f = c.f;
    HANDLE target = c.Make(D3DDDIRF_RENDERTARGET, kSide, 1);
    HANDLE texture = c.Make(D3DDDIRF_TEXTURE, kTile, 1);
    // The two chains need the same side and level count, because TexBlt pairs them level by level.
    HANDLE chain = c.Make(D3DDDIRF_TEXTURE, kSide, kLevels), copy = c.Make(D3DDDIRF_TEXTURE, kSide, kLevels);
    if (!target || !texture || !chain || !copy) {
        std::printf("direct3d9: copies: the resources cannot be created\n");
    } else {
        // ColorFill: the whole target (a fill of the common layer's clear).
        const D3DDDIARG_COLORFILL fill = {target, 0, {0, 0, LONG(kSide), LONG(kSide)}, 0xFF203060, 0};
        std::printf("direct3d9: copies: ColorFill 256 x 256 0xff203060 (colour fill) -> 0x%08x\n",
                    static_cast<unsigned>(f.pfnColorFill(c.device, &fill)));
        // Blt: a checkered 64 x 64 texture into the middle, unscaled.
        std::vector<uint32_t> checker(kTile * kTile);
        // Squares of 8 pixels, coloured by the parity of the two square indices: (8, 0) gives 1
        // and yellow, (8, 8) gives 2 and green.
        for (uint32_t y = 0; y < kTile; y++)
            for (uint32_t x = 0; x < kTile; x++)
                checker[y * kTile + x] = ((x / 8 + y / 8) & 1) ? 0xFFF0C020 : 0xFF20A040;
        c.Rows(texture, 0, kTile, checker, true);
        // Both rectangles are 64 wide and high, so nothing is scaled, and 96 is (256 - 64) / 2,
        // which centres the copy.
        const D3DDDIARG_BLT blt = {
            texture, 0, {0, 0, LONG(kTile), LONG(kTile)}, target, 0, {96, 96, 160, 160}, 0, 0};
        std::printf("direct3d9: copies: Blt 64 x 64 to (96, 96) (plain copy) -> 0x%08x\n",
                    static_cast<unsigned>(f.pfnBlt(c.device, &blt)));
        // Source and destination share the square from (128, 128) to (160, 160). Copied directly,
        // pixels there could be overwritten before they were read.
        const D3DDDIARG_BLT self = {target, 0, {96, 96, 160, 160}, target, 0, {128, 128, 192, 192}, 0, 0};
        std::printf("direct3d9: copies: Blt within the target, overlapping (through a temporary) -> 0x%08x\n",
                    static_cast<unsigned>(f.pfnBlt(c.device, &self)));
        // A stretch of the same texture: the plain copy, drawn by the 3D
        // engine's blit with the linear filter.
        const D3DDDIARG_BLT stretch = {
            texture, 0, {0, 0, LONG(kTile), LONG(kTile)}, target, 0, {168, 200, 248, 240}, 0, 0};
        std::printf(
            "direct3d9: copies: Blt 64 x 64 stretched to 80 x 40 at (168, 200) (plain copy, 3D-engine "
            "blit) -> 0x%08x\n",
            static_cast<unsigned>(f.pfnBlt(c.device, &stretch)));
        // A packed 4:2:2 source into the target takes the conversion path:
        // the video composition, not built here, answers E_NOTIMPL and the
        // target keeps its pixels.
        if (HANDLE yuy2 = c.Make(0, kTile, 1, kFormatYuy2)) {
            const D3DDDIARG_BLT convert = {
                yuy2, 0, {0, 0, LONG(kTile), LONG(kTile)}, target, 0, {0, 0, LONG(kTile), LONG(kTile)}, 0, 0};
            std::printf("direct3d9: copies: Blt YUY2 64 x 64 to (0, 0) (conversion: the video composition, "
                        "not built) -> 0x%08x\n",
                        static_cast<unsigned>(f.pfnBlt(c.device, &convert)));
        }
        // Clear under a scissor: the rectangle meets the scissor only.
        const D3DDDIARG_SETRENDERTARGET bind = {0, target, 0};
        f.pfnSetRenderTarget(c.device, &bind);
        // The viewport covers the whole target, which leaves the scissor as the only limit on the
        // clear.
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, kSide, kSide};
        f.pfnSetViewport(c.device, &viewport);
        // The cleared area is the overlap: left max(0, 16) = 16, top max(64, 16) = 64, right
        // min(200, 112) = 112, bottom min(200, 240) = 200.
        const RECT scissor = {16, 16, 112, 240};
        f.pfnSetScissorRect(c.device, &scissor);
        const D3DDDIARG_RENDERSTATE on = {kScissorTestEnable, 1}, off = {kScissorTestEnable, 0};
        f.pfnSetRenderState(c.device, &on);
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFFE04040, 0, 0};
        const RECT rect = {0, 64, 200, 200};
        std::printf("direct3d9: copies: Clear (0, 64)-(200, 200) under the scissor (16, 16)-(112, 240) "
                    "(clears (16, 64)-(112, 200)) -> 0x%08x\n",
                    static_cast<unsigned>(f.pfnClear(c.device, &clear, 1, &rect)));
        // The scissor and the target binding belong to the device, not to this section; left in
        // place, they would affect later drawing and still refer to a target destroyed below.
        f.pfnSetRenderState(c.device, &off);
        const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
        f.pfnSetRenderTarget(c.device, &none);
        // TexBlt of a 9-level chain: one copy per level, each rectangle halved.
        for (uint32_t l = 0; l < kLevels; l++) {
            const uint32_t side = kSide >> l;
            // Each level gets its own grey, so a level copied to the wrong place is noticed. Level
            // 8 gives 8 * 0x1C = 0xE0 per channel, so no channel carries into the next.
            std::vector<uint32_t> level(side * side, 0xFF000000 | (l * 0x1C1C1C));
            c.Rows(chain, l, side, level, true);
        }
        // The destination comes first, then the source; the rectangle is given in level 0 texels.
        const D3DDDIARG_TEXBLT texBlt = {copy, chain, 0, {0, 0}, {0, 0, LONG(kSide), LONG(kSide)}};
        const HRESULT texResult = f.pfnTexBlt(c.device, &texBlt);
        f.pfnFlush(c.device);
        waitForBoard(index);
        uint32_t matching = 0;
        for (uint32_t l = 0; l < kLevels; l++) {
            const uint32_t side = kSide >> l;
            std::vector<uint32_t> level(side * side);
            // Only the bottom-right texel of a level is compared, and a level that cannot be
            // locked counts as not arrived. At level 8 that texel is index 0, the only one.
            if (c.Rows(copy, l, side, level, false))
                matching += level[side * side - 1] == (0xFF000000 | (l * 0x1C1C1C));
        }
        std::printf("direct3d9: copies: TexBlt of a 9-level 256 x 256 chain (a copy per level) -> 0x%08x, "
                    "%u of %u levels arrived\n",
                    static_cast<unsigned>(texResult), matching, kLevels);
        // The target as a PNG.
        std::vector<uint32_t> frame(kSide * kSide);
        // The checksum covers the packed 256 x 256 x 4 bytes, so the surface's pitch has no
        // influence on it.
        if (c.Rows(target, 0, kSide, frame, false)) {
            const uint32_t crc = crc32Compute(kSide * kSide * 4, frame.data());
            const bool saved = sim::WritePng(kCopiesPath, kSide, kSide, frame.data(), kSide * 4);
            std::printf("direct3d9: copies: target %u x %u -> %s%s, CRC-32 0x%08x\n", kSide, kSide,
                        kCopiesPath, saved ? "" : " (not written)", crc);
        }
    }
    // Standing outside the branch, this also releases the resources of a set that was only partly
    // created.
    for (HANDLE r : c.resources)
        f.pfnDestroyResource(c.device, r);
}
