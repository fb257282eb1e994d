// The resource section (see d3d9_resources.h), as an application and a
// second process's device would drive it: everything goes through the
// loaded driver's function table; the driver's record is read only to show
// what creation made of it.
#include "d3d9_resources.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ddi/d3d9_device.h"
#include "hw/resource.h"
#include "mm/mm.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"
#include "wire/command_buffer.h"

namespace
{

constexpr uint32_t kSize = 64, kArgb = 21;

uint32_t Gradient(uint32_t x, uint32_t y)
{
    return 0xFF000000u | (x * 4) << 16 | (y * 4) << 8 | ((x + y) * 2);
}

const char *PlacementName(uint32_t placement)
{
    switch (placement) {
    case kCilPlaceSystem:
        return "system memory";
    case kCilPlaceLocal:
        return "local video memory";
    case kCilPlaceNonLocal:
        return "non-local video memory";
    default:
        return "either video memory";
    }
}

const simdxgk::Allocation *Placed(const CilAllocRecord &record)
{
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    if (!svc)
        return nullptr;
    return simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle);
}

// The texture's texels in rows, read through a read-only lock.
std::vector<uint32_t> ReadTexels(D3DDDI_DEVICEFUNCS &f, HANDLE device, HANDLE texture, HRESULT *status)
{
    std::vector<uint32_t> texels(kSize * kSize, 0);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = texture;
    lock.Flags = D3DDDILF_READONLY;
    *status = f.pfnLock(device, &lock);
    if (FAILED(*status) || !lock.pSurfData)
        return texels;
    for (uint32_t y = 0; y < kSize; y++)
        std::memcpy(&texels[y * kSize], static_cast<const uint8_t *>(lock.pSurfData) + y * lock.Pitch,
                    kSize * 4);
    const D3DDDIARG_UNLOCK unlock = {texture, 0, 0};
    *status = f.pfnUnlock(device, &unlock);
    return texels;
}

uint32_t Crc(const std::vector<uint32_t> &texels)
{
    return crc32Compute(uint32_t(texels.size() * 4), texels.data());
}

uint32_t Listed(HANDLE device)
{
    return drvSetCount(&static_cast<D3D9Device *>(device)->objects, kObjectResource);
}

} // namespace

void DemonstrateD3D9Resources(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    const HANDLE device = runtime.DriverDevice();
    const uint32_t allocationsBefore = uint32_t(simd3dkmt::LiveAllocationCount());
    const uint32_t listedBefore = Listed(device);

    uint32_t token = 0; // the runtime's handle of the resource
    const D3DDDI_SURFACEINFO surface = {kSize, kSize, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(&surface, kArgb, D3DDDIPOOL_LOCALVIDMEM,
                                                                 D3DDDIRF_TEXTURE | D3DDDIRF_SHAREDRESOURCE);
    create.hResource = &token;
    HRESULT hr = f.pfnCreateResource(device, &create);
    std::printf("direct3d9 resources: CreateResource 64 x 64 A8R8G8B8 texture, shared, pool 3 -> 0x%08x\n",
                static_cast<unsigned>(hr));
    if (FAILED(hr))
        return;
    auto *texture = static_cast<HwResource *>(create.hResource);
    const CilResource &r = texture->record;
    std::printf("direct3d9 resources: usage words 0x%08x 0x%08x 0x%08x 0x%08x, format code %u, %s layout, "
                "placement %u (%s)\n",
                r.usage, r.hints, r.layout, r.state, r.format,
                (r.layout & kResLayoutTiled) ? "tiled" : "linear", r.placement, PlacementName(r.placement));
    for (uint32_t i = 0; i < r.allocRecordCount; i++) {
        const simdxgk::Allocation *a = Placed(r.allocRecords[i]);
        std::printf("direct3d9 resources: allocation %u: %u bytes in segment %u at GPU address 0x%08x\n", i,
                    r.allocRecords[i].size, a ? a->segmentId : 0, a ? unsigned(a->address) : 0);
    }

    // A gradient written by lock, read back by lock.
    D3DDDIARG_LOCK lock = {};
    lock.hResource = texture;
    hr = f.pfnLock(device, &lock);
    const unsigned pitch = lock.Pitch;
    if (SUCCEEDED(hr) && lock.pSurfData) {
        for (uint32_t y = 0; y < kSize; y++)
            for (uint32_t x = 0; x < kSize; x++) {
                const uint32_t texel = Gradient(x, y);
                std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + y * lock.Pitch + x * 4, &texel, 4);
            }
        const D3DDDIARG_UNLOCK unlock = {texture, 0, 0};
        hr = f.pfnUnlock(device, &unlock);
    }
    std::printf("direct3d9 resources: gradient written through Lock (pitch %u) -> 0x%08x\n", pitch,
                static_cast<unsigned>(hr));
    f.pfnFlush(device);
    waitForBoard(index);
    HRESULT read = S_OK;
    const std::vector<uint32_t> texels = ReadTexels(f, device, texture, &read);
    uint32_t right = 0;
    for (uint32_t y = 0; y < kSize; y++)
        for (uint32_t x = 0; x < kSize; x++)
            right += texels[y * kSize + x] == Gradient(x, y);
    std::printf("direct3d9 resources: read back -> 0x%08x: (0, 0) 0x%08x, (63, 0) 0x%08x, (0, 63) 0x%08x, "
                "(63, 63) 0x%08x, (17, 41) 0x%08x; %u of %u texels as written\n",
                static_cast<unsigned>(read), texels[0], texels[63], texels[63 * kSize],
                texels[63 * kSize + 63], texels[41 * kSize + 17], right, kSize * kSize);

    // A box one texel past the right edge is refused before anything is touched.
    D3DDDIARG_LOCK bad = {};
    bad.hResource = texture;
    bad.Flags = D3DDDILF_BOXVALID;
    bad.Box = {60, 0, 65, 1, 0, 1};
    const HRESULT refused = f.pfnLock(device, &bad);
    const std::vector<uint32_t> after = ReadTexels(f, device, texture, &read);
    std::printf(
        "direct3d9 resources: Lock with the box (60, 0)-(65, 1) -> 0x%08x%s, pointer %s; texels CRC-32 "
        "0x%08x before, 0x%08x after (%s)\n",
        static_cast<unsigned>(refused), refused == E_INVALIDARG ? " (E_INVALIDARG)" : "",
        bad.pSurfData ? "given" : "none", Crc(texels), Crc(after),
        Crc(texels) == Crc(after) ? "unchanged" : "changed");

    // A second device opens it from what the runtime kept of its creation.
    simd3d9::Runtime second(index, kCilCommandEndMarker);
    const std::string path = QXD3D9_PATH;
    hr = second.Load(std::u16string(path.begin(), path.end()));
    if (SUCCEEDED(hr))
        hr = second.Open();
    if (SUCCEEDED(hr))
        hr = second.CreateDevice();
    std::vector<uint8_t> kept = runtime.Device().ResourceData(&token);
    std::vector<D3DDDI_OPENALLOCATIONINFO> allocations;
    for (uint32_t i = 0; i < r.allocRecordCount; i++)
        if (const simdxgk::Allocation *a = Placed(r.allocRecords[i]))
            allocations.push_back({a->handle, a->privateData.data(), UINT(a->privateData.size())});
    uint32_t openToken = 0;
    D3DDDIARG_OPENRESOURCE open = {};
    open.NumAllocations = UINT(allocations.size());
    open.pOpenAllocationInfo = allocations.data();
    open.pPrivateDriverData = kept.data();
    open.PrivateDriverDataSize = UINT(kept.size());
    open.hResource = &openToken;
    HRESULT opened = E_FAIL;
    if (SUCCEEDED(hr))
        opened = second.Funcs().pfnOpenResource(second.DriverDevice(), &open);
    const auto *other = SUCCEEDED(opened) ? static_cast<const HwResource *>(open.hResource) : nullptr;
    const simdxgk::Allocation *mine = r.allocRecordCount ? Placed(r.allocRecords[0]) : nullptr;
    const simdxgk::Allocation *theirs =
        other && other->record.allocRecordCount ? Placed(other->record.allocRecords[0]) : nullptr;
    std::printf(
        "direct3d9 resources: second device -> 0x%08x; OpenResource with %zu bytes of private data and "
        "%zu allocation(s) -> 0x%08x: format %u, %u x %u, %s, same memory: %s\n",
        static_cast<unsigned>(hr), kept.size(), allocations.size(), static_cast<unsigned>(opened),
        other ? other->format : 0, other ? other->record.width : 0, other ? other->record.height : 0,
        other && (other->flags & D3DDDIRF_NOTLOCKABLE) ? "not lockable" : "lockable",
        mine && theirs && mine->address == theirs->address ? "yes" : "no");

    // A system-memory texture over the application's own bytes: the kernel
    // maps those very pages into the aperture, so the engine reads them.
    std::vector<uint32_t> own(kSize * kSize);
    for (uint32_t y = 0; y < kSize; y++)
        for (uint32_t x = 0; x < kSize; x++)
            own[y * kSize + x] = Gradient(x, y);
    const D3DDDI_SURFACEINFO ownSurface = {kSize, kSize, 1, own.data(), kSize * 4, 0};
    D3DDDIARG_CREATERESOURCE sys =
        d3d9_triangles::OneSurface(&ownSurface, kArgb, D3DDDIPOOL_SYSTEMMEM, D3DDDIRF_TEXTURE);
    const HRESULT wrappedHr = f.pfnCreateResource(device, &sys);
    const auto *sysTexture = SUCCEEDED(wrappedHr) ? static_cast<const HwResource *>(sys.hResource) : nullptr;
    const simdxgk::Allocation *wrapped = sysTexture && sysTexture->record.allocRecordCount
                                             ? Placed(sysTexture->record.allocRecords[0])
                                             : nullptr;
    const uintptr_t ownPage = reinterpret_cast<uintptr_t>(own.data()) & ~uintptr_t(4095);
    std::printf("direct3d9 resources: system-memory texture over the application's bytes -> 0x%08x: "
                "allocation in segment %u at GPU address 0x%08x, the application's own pages: %s\n",
                static_cast<unsigned>(wrappedHr), wrapped ? wrapped->segmentId : 0,
                wrapped ? unsigned(wrapped->address) : 0,
                wrapped && reinterpret_cast<uintptr_t>(wrapped->cpu) == ownPage ? "yes" : "no");
    if (sysTexture)
        f.pfnDestroyResource(device, sys.hResource);

    // Both go; nothing stays.
    const HRESULT gone2 =
        other ? second.Funcs().pfnDestroyResource(second.DriverDevice(), open.hResource) : S_OK;
    const uint32_t listed2 = second.DriverDevice() ? Listed(second.DriverDevice()) : 0;
    if (second.DriverDevice())
        second.DestroyDevice();
    second.Close();
    second.Unload();
    const HRESULT gone = f.pfnDestroyResource(device, texture);
    f.pfnFlush(device);
    waitForBoard(index);
    std::printf("direct3d9 resources: DestroyResource opened -> 0x%08x, created -> 0x%08x; resources listed "
                "%u on the second device, %u -> %u on the first; kernel allocations %u -> %u\n",
                static_cast<unsigned>(gone2), static_cast<unsigned>(gone), listed2, listedBefore,
                Listed(device), allocationsBefore, unsigned(simd3dkmt::LiveAllocationCount()));
}
