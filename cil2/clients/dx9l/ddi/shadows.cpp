// Shadow surfaces and per-surface synchronisation tables of devices with
// several GPU contexts: a shadow resource beside a presented surface (or the
// device's two), and per sub-resource the kernel synchronisation objects the
// present and multi-GPU paths order the GPU contexts with.
//
// A table is one zero-filled 'DQx1' block of 5-word entries (word 0 flags,
// word 1 the common layer's mutex, word 2 the runtime's mutex, word 3 the
// flip tables' per-GPU array); a flip table holds sub-resources x (GPU
// contexts + 5) words, the arrays of initially owned mutexes behind the
// entries. Sizes are computed in 64 bits. A failed creation leaves a zero
// handle and the next objects are still made; the last result is returned.
// Destruction destroys every non-zero handle once and accepts any partial
// table.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "mm/mm.h"
#include "os/os.h"

namespace
{

uint32_t PoolOf(const HwResource *resource)
{
    switch (resource->record.placement) {
    case kCilPlaceSystem:
        return D3DDDIPOOL_SYSTEMMEM;
    case kCilPlaceLocal:
        return D3DDDIPOOL_LOCALVIDMEM;
    case kCilPlaceNonLocal:
        return D3DDDIPOOL_NONLOCALVIDMEM;
    default:
        return D3DDDIPOOL_VIDEOMEMORY;
    }
}

uint32_t *AllocateTable(uint64_t words)
{
    const uint64_t bytes = words * 4;
    if (words == 0 || bytes > 0x7FFFFFFF)
        return nullptr;
    void *block = nullptr;
    if (osAllocMem(uint32_t(bytes), kTagLongLived, &block) != kOsOk || !block)
        return nullptr;
    std::memset(block, 0, size_t(bytes));
    return static_cast<uint32_t *>(block);
}

// A mutex made with the runtime's callback; the handle stays zero when the
// callback fails.
HRESULT CreateRuntimeMutex(D3D9Device *device, BOOL owned, D3DKMT_HANDLE *handle)
{
    D3DDDICB_CREATESYNCHRONIZATIONOBJECT create = {};
    create.hContext = device->cm.contextCount ? device->cm.contexts[0]->hContext : nullptr;
    create.Info.Type = D3DDDI_SYNCHRONIZATION_MUTEX;
    create.Info.SynchronizationMutex.InitialState = owned;
    const HRESULT status = device->runtimeCallbacks.pfnCreateSynchronizationObjectCb(device->cm.hDevice, &create);
    *handle = SUCCEEDED(status) ? create.hSyncObject : 0;
    return status;
}

void DestroyObject(D3D9Device *device, uint32_t &handle)
{
    if (handle) {
        D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {handle};
        device->runtimeCallbacks.pfnDestroySynchronizationObjectCb(device->cm.hDevice, &destroy);
    }
    handle = 0;
}

HRESULT CreateShadow(HwResource *resource, HwResource **slot, D3D9Device *device)
{
    if (*slot)
        return S_OK;
    const CilResource &r = resource->record;
    const D3DDDI_SURFACEINFO surface = {r.width, r.height, r.depth ? r.depth : 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create = {};
    create.Format = resource->format;
    create.Pool = PoolOf(resource);
    create.Flags = resource->flags;
    create.MipLevels = r.mipCount;
    create.pSurfList = &surface;
    // A surface without mips needs one shadow surface whatever its count.
    create.SurfCount = r.mipCount <= 1 && r.subresourceCount >= 2 ? 1 : r.subresourceCount;
    HwCreateResourceRequest request = {&create, 1, nullptr};
    const HRESULT status = hwCall(device->hw, kHwCreateResource, reinterpret_cast<HwWord>(&request));
    if (FAILED(status))
        return status;
    auto *shadow = static_cast<HwResource *>(create.hResource);
    *slot = shadow;
    if (shadow)
        shadow->svc.runtimeResource = resource->svc.runtimeResource;
    return status;
}

} // namespace

HRESULT CreateShadowResource(HwResource *resource, HwResource **slot, D3D9Device *device)
{
    return CreateShadow(resource, slot, device);
}

HRESULT CreateFlipShadow(HwResource *resource, HwResource **slot, D3D9Device *device)
{
    return CreateShadow(resource, slot, device);
}

HRESULT CreateSyncTable(D3D9Device *device, HwResource *resource)
{
    if (resource->syncTable)
        return S_OK;
    const uint32_t n = resource->record.subresourceCount;
    uint32_t *table = AllocateTable(uint64_t(n) * kSyncEntryWords);
    if (!table)
        return E_OUTOFMEMORY;
    resource->syncTable = table;
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < n; i++) {
        const __CmSyncObjectRequest request = {kCmSyncMutex, 0, 0, &table[i * kSyncEntryWords + 1]};
        result = cmCreateSyncObject(&request, &device->cm);
        if (FAILED(result))
            table[i * kSyncEntryWords + 1] = 0;
    }
    for (uint32_t i = 0; i < n; i++)
        result = CreateRuntimeMutex(device, FALSE, &table[i * kSyncEntryWords + 2]);
    return result;
}

HRESULT CreateFlipSyncTable(HwResource *shadow, D3D9Device *device)
{
    if (shadow->syncTable)
        return S_OK;
    const uint32_t n = shadow->record.subresourceCount, contexts = device->cm.contextCount;
    uint32_t *table = AllocateTable(uint64_t(n) * (contexts + kSyncEntryWords));
    if (!table)
        return E_OUTOFMEMORY;
    shadow->syncTable = table;
    HRESULT result = S_OK;
    uint32_t *arrays = table + size_t(n) * kSyncEntryWords;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t *array = arrays + size_t(i) * contexts;
        table[i * kSyncEntryWords + 3] = uint32_t(reinterpret_cast<uintptr_t>(array));
        for (uint32_t c = 0; c < contexts; c++)
            result = CreateRuntimeMutex(device, TRUE, &array[c]);
    }
    return result;
}

HRESULT CreateDeviceShadows(D3D9Device *device, HwResource *presented)
{
    if (device->shadowResources[0])
        return S_OK;
    for (void *&slot : device->shadowResources) {
        auto **shadow = reinterpret_cast<HwResource **>(&slot);
        CreateFlipShadow(presented, shadow, device);
        if (*shadow)
            CreateFlipSyncTable(*shadow, device);
    }
    return S_OK;
}

void DestroySyncTable(D3D9Device *device, HwResource *resource)
{
    auto *table = static_cast<uint32_t *>(resource->syncTable);
    if (!table)
        return;
    const uint32_t n = resource->record.subresourceCount, contexts = device->cm.contextCount;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t *entry = table + size_t(i) * kSyncEntryWords;
        DestroyObject(device, entry[1]);
        DestroyObject(device, entry[2]);
        if (entry[3]) {
            auto *array = reinterpret_cast<uint32_t *>(uintptr_t(entry[3]));
            for (uint32_t c = 0; c < contexts; c++)
                DestroyObject(device, array[c]);
            entry[3] = 0;
        }
    }
    osFreeMem(table);
    resource->syncTable = nullptr;
}

void DestroyShadowResources(D3D9Device *device)
{
    for (void *&slot : device->shadowResources) {
        auto *shadow = static_cast<HwResource *>(slot);
        slot = nullptr;
        if (!shadow)
            continue;
        DestroySyncTable(device, shadow);
        hwCall(device->hw, kHwDestroyResource, reinterpret_cast<HwWord>(shadow));
    }
}
