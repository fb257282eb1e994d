// The common layer's sub-resource locks over a family-14 board: a tiled
// texture is locked (the lock goes through its staging copy), written and
// unlocked; its texels are then read from adapter memory where the tiled
// layout puts them, and a lock of a box outside the texture is refused
// without touching a byte. Then the copy entry: a box reaching past a
// second tiled texture's corner is clipped in proportion on both sides
// and copied (by the CPU, the blit not being built), and a box read bottom
// to top copies its rows in reverse.
#include "cl_locks.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cl_device.h"
#include "copy/copy.h"
#include "os/os.h"
#include "resource/resource.h"
#include "resource/tile.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "surface/surface.h"

namespace
{

uint32_t Gradient(uint32_t x, uint32_t y)
{
    return 0xFF000000u | (x << 16) | (y << 8) | ((x + y) & 0xFF);
}

// A 256 x 256 32-bit tiled texture in video memory, its record in block.
CilResource *MakeTexture(DemoClDevice &demo, std::vector<uint8_t> &block)
{
    CilResource *r = nullptr;
    DemoResourceShape shape = {kResUsageTexture, 87, 256, 256};
    shape.argFlags = kResArgTiled;
    const HRESULT hr = CreateDemoResource(demo, block, shape, &r);
    if (!r)
        return nullptr;
    std::printf("cl-locks: 256 x 256 texture resCreate -> 0x%08x, %s\n", static_cast<unsigned>(hr),
                (r->layout & kResLayoutTiled) ? "tiled" : "linear");
    return SUCCEEDED(hr) ? r : nullptr;
}

uint32_t TexelAt(const uint8_t *adapter, const CilResource *r, uint32_t x, uint32_t y)
{
    const CilSubresource &s = r->subresources[0];
    uint32_t texel;
    std::memcpy(&texel, adapter + s.slices[0].offset + resTileAddress(y, x, 32, s.tilesAcross, r), 4);
    return texel;
}

// Copies from src (holding the gradient) into a second texture through the
// copy entry: a box past its corner, then a mirrored one.
void Copies(DemoClDevice &demo, CilResource *src)
{
    std::vector<uint8_t> block;
    CilResource *dst = MakeTexture(demo, block);
    if (!dst)
        return;
    const uint8_t *adapter = DemoAdapterBytes(dst->allocRecords[0]);
    if (adapter) {
        // (0, 0)-(128, 128) to (192, 192)-(320, 320): both boxes lose what
        // lies past the destination's corner, leaving a 64 x 64 copy.
        CilBltArgs copy = {};
        copy.srcResource = src, copy.dstResource = dst;
        const int32_t from[6] = {0, 0, 128, 128, 0, 1}, to[6] = {192, 192, 320, 320, 0, 1};
        std::memcpy(copy.srcBox, from, sizeof from);
        std::memcpy(copy.dstBox, to, sizeof to);
        HRESULT hr = resCopy(&demo.device, &copy);
        uint32_t wrong = 0, touched = 0;
        for (uint32_t y = 0; y < 256; y++)
            for (uint32_t x = 0; x < 256; x++) {
                const uint32_t texel = TexelAt(adapter, dst, x, y);
                if (x >= 192 && y >= 192)
                    wrong += texel != Gradient(x - 192, y - 192);
                else
                    touched += texel != 0;
            }
        std::printf("cl-locks: resCopy (0, 0)-(128, 128) to (192, 192)-(320, 320) -> 0x%08x, "
                    "clipped copy texels wrong %u of 4096, texels outside it changed %u\n",
                    static_cast<unsigned>(hr), wrong, touched);

        // A box read bottom to top: (10, 100)-(74, 36) into (0, 0)-(64, 64).
        const int32_t mirrored[6] = {10, 100, 74, 36, 0, 1}, square[6] = {0, 0, 64, 64, 0, 1};
        std::memcpy(copy.srcBox, mirrored, sizeof mirrored);
        std::memcpy(copy.dstBox, square, sizeof square);
        hr = resCopy(&demo.device, &copy);
        wrong = 0;
        for (uint32_t y = 0; y < 64; y++)
            for (uint32_t x = 0; x < 64; x++)
                wrong += TexelAt(adapter, dst, x, y) != Gradient(10 + x, 99 - y);
        std::printf("cl-locks: mirrored resCopy (10, 100)-(74, 36) to (0, 0)-(64, 64) -> 0x%08x, "
                    "texels wrong %u of 4096, texel (0, 0) 0x%08x = source (10, 99) 0x%08x\n",
                    static_cast<unsigned>(hr), wrong, TexelAt(adapter, dst, 0, 0), Gradient(10, 99));
    }
    std::printf("cl-locks: resDestroy -> 0x%08x\n", static_cast<unsigned>(resDestroy(&demo.device, dst)));
}

void Locks(DemoClDevice &demo)
{
    // No 3D blit yet: staged copies take the CPU.
    demo.device.options.QxGDW_UseCPUBlt = 1;
    std::vector<uint8_t> block;
    CilResource *r = MakeTexture(demo, block);
    if (!r)
        return;
    HRESULT hr = S_OK;

    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest lock = {r, 0, 0, nullptr, &address, &pitch, nullptr};
    hr = resLockSubresource(&demo.device, &lock);
    std::printf("cl-locks: lock -> 0x%08x, pitch %u, through the staging copy: %s\n", static_cast<unsigned>(hr),
                pitch, r->subresources[0].stagingLocks ? "yes" : "no");
    if (SUCCEEDED(hr)) {
        for (uint32_t y = 0; y < 256; y++)
            for (uint32_t x = 0; x < 256; x++) {
                const uint32_t texel = Gradient(x, y);
                std::memcpy(static_cast<uint8_t *>(address) + y * pitch + x * 4, &texel, 4);
            }
        const CilUnlockRequest unlock = {r, 0, 0};
        hr = resUnlockSubresource(&demo.device, &unlock);
        std::printf("cl-locks: gradient written, unlock -> 0x%08x\n", static_cast<unsigned>(hr));
    }

    const CilSubresource &s = r->subresources[0];
    const uint8_t *adapter = DemoAdapterBytes(r->allocRecords[0]);
    if (adapter) {
        const uint32_t points[][2] = {{0, 0}, {1, 0}, {0, 1}, {63, 63}, {64, 0}, {200, 100}, {255, 255}};
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 256; y++)
            for (uint32_t x = 0; x < 256; x++)
                wrong += TexelAt(adapter, r, x, y) != Gradient(x, y);
        for (const auto &p : points) {
            const uint32_t at = resTileAddress(p[1], p[0], 32, s.tilesAcross, r);
            uint32_t texel;
            std::memcpy(&texel, adapter + s.slices[0].offset + at, 4);
            std::printf("cl-locks:   texel (%3u, %3u) at tiled byte 0x%06x: 0x%08x\n", p[0], p[1], at, texel);
        }
        std::printf("cl-locks: texels not where the tiled layout puts them: %u of 65536\n", wrong);

        const std::vector<uint8_t> before(adapter, adapter + r->allocRecords[0].size);
        const int32_t box[6] = {200, 200, 300, 260, 0, 1};
        CilLockRequest outside = {r, 0, kResLockBox, box, &address, nullptr, nullptr};
        hr = resLockSubresource(&demo.device, &outside);
        std::printf("cl-locks: lock of box (200, 200)-(300, 260) -> 0x%08x, texture bytes %s\n",
                    static_cast<unsigned>(hr),
                    std::memcmp(before.data(), adapter, before.size()) ? "changed" : "unchanged");
    }
    Copies(demo, r);
    std::printf("cl-locks: resDestroy -> 0x%08x\n", static_cast<unsigned>(resDestroy(&demo.device, r)));
    demo.Submit();
}

} // namespace

void DemonstrateCommonLayerLocks()
{
    const int index = BootClBoard("cl-locks: family-14 board");
    if (index < 0)
        return;
    {
        DemoClDevice demo(index);
        if (SUCCEEDED(demo.status)) {
            Locks(demo);
            demo.SubmitFreedRecords();
        }
        std::printf("cl-locks: live allocations %u (the allocation manager's pools)\n",
                    static_cast<unsigned>(simd3dkmt::LiveAllocationCount()));
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
