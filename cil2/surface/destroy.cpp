// Resource destruction: mappings, staging copies, private blocks, surface
// slots, per-device tables and every allocation of the resource and of its
// companions; the list of a resource's allocations in creation order that
// destruction and reallocation walk.
//
// Destruction runs every step whatever an earlier one answered (a
// DestroyResource cannot retry), and leaves a record that holds nothing, so
// a second call touches nothing.
#include "surface/surface.h"
#include "surface/surface_private.h"

#include "cm/cm.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "query/query.h"
#include "util/slot_pool.h"

namespace
{

constexpr uint32_t kMaxRecords = kResMaxAllocations + 16;

struct Records {
    CilAllocRecord *list[kMaxRecords];
    uint32_t count = 0;
    // Only records with an allocation are taken.
    bool live = false;

    void Add(CilAllocRecord *record)
    {
        if (!record || count == kMaxRecords)
            return;
        if (live && !record->handle)
            return;
        for (uint32_t i = 0; i < count; i++)
            if (list[i] == record)
                return;
        list[count++] = record;
    }
    void Add(CilSideAllocRecord *side) { Add(side ? &side->record : nullptr); }
    void First(CilResource *r) { Add(r && r->allocRecords ? &r->allocRecords[0] : nullptr); }
    void Main(CilResource *r, uint32_t main)
    {
        for (uint32_t i = 0; r->allocRecords && i < main && i < kResMaxAllocations; i++)
            Add(&r->allocRecords[i]);
    }
};

// A stencil plane's own records: its first, its depth side's tags and its
// multisample companion's first.
void StencilRecords(Records &records, CilResource *plane)
{
    if (!plane)
        return;
    records.First(plane);
    if (plane->depthSide) {
        records.Add(plane->depthSide->tagRecord);
        records.First(plane->depthSide->msaaCompanion);
    }
}

// The side that holds a depth buffer's hierarchical depth buffer and tags:
// its multisample companion's when it has one.
CilDepthSide *DepthHolder(const CilResource &r)
{
    CilDepthSide *depth = r.depthSide;
    if (depth && depth->msaaCompanion && depth->msaaCompanion->depthSide)
        return depth->msaaCompanion->depthSide;
    return depth;
}

// Creation order (see resListAllocations).
void CreationOrder(Records &records, CilResource *r)
{
    records.Main(r, r->allocRecordCount ? r->allocRecordCount : 1);
    if (CilColorSide *color = (r->usage & kResUsageRenderTarget) ? r->colorSide : nullptr) {
        if (CilResource *companion = color->msaaCompanion) {
            records.First(companion);
            records.Add(color->compressRecord);
            if (companion->colorSide)
                records.Add(companion->colorSide->tagRecord);
        }
        records.Add(color->tagRecord);
    }
    if ((r->usage & kResUsageDepth) && r->depthSide) {
        CilDepthSide *holder = DepthHolder(*r);
        records.First(holder->hizCompanion);
        records.First(r->depthSide->msaaCompanion);
        records.Add(holder->tagRecord);
    }
    CilResource *plane = (r->usage & kResUsageDepth) ? (r->depthSide ? r->depthSide->stencilCompanion : nullptr)
                         : (r->usage & kResUsageStencil) ? r
                                                          : nullptr;
    if (plane) {
        records.First(plane);
        if (plane->depthSide) {
            records.First(plane->depthSide->msaaCompanion);
            records.Add(plane->depthSide->tagRecord);
        }
    }
    if (r->tagSide)
        records.Add(r->tagSide->tagRecord);
    if (r->auxSide && (r->usage & kResUsageAuxBuffer))
        records.Add(r->auxSide->record);
}

__SvcAllocation *Allocation(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

// The fast-clear tags of a resource: the colour side's, else the depth
// side's, else the texture tag side's.
CilSideAllocRecord *TagRecord(const CilResource &r)
{
    if (r.colorSide)
        return r.colorSide->tagRecord;
    if (r.depthSide)
        return DepthHolder(r)->tagRecord;
    return r.tagSide ? r.tagSide->tagRecord : nullptr;
}

// The release order by handle: the first allocation, the other main ones,
// the tags of a fast-clear capable resource, the multisample companion with
// its compression data and tags, a depth buffer's stencil plane with its
// tags and companion and its hierarchical depth buffer, the auxiliary
// allocation; then whatever else the resource still holds.
void ReleaseOrder(Records &records, CilResource *r)
{
    records.Main(r, r->allocRecordCount ? r->allocRecordCount : 1);
    if (r->subresourceCount && r->subresources && (r->subresources[0].stateWord & kSubStateFastClear))
        records.Add(TagRecord(*r));
    if (CilColorSide *color = r->colorSide; color && color->msaaCompanion) {
        records.First(color->msaaCompanion);
        records.Add(color->compressRecord);
        if (color->msaaCompanion->colorSide)
            records.Add(color->msaaCompanion->colorSide->tagRecord);
    }
    if ((r->usage & kResUsageDepth) && r->depthSide) {
        if (CilResource *plane = r->depthSide->stencilCompanion) {
            records.First(plane);
            if (plane->depthSide) {
                records.Add(plane->depthSide->tagRecord);
                if (CilResource *companion = plane->depthSide->msaaCompanion) {
                    records.First(companion);
                    if (companion->depthSide)
                        records.Add(companion->depthSide->tagRecord);
                }
            }
        }
        records.First(DepthHolder(*r)->hizCompanion);
    }
    if (r->usage & kResUsageAuxBuffer && r->auxSide)
        records.Add(r->auxSide->record);
    CreationOrder(records, r);
}

bool AnyAllocation(CilResource *r)
{
    CilAllocRecord *list[kResMaxAllocations];
    return resListAllocations(r, list) != 0;
}

void ClearMultisampleEntries(__CilDevice *device, const CilResource *r)
{
    for (uint32_t i = 0; i < 8; i++) {
        const auto *entry = static_cast<void *const *>(device->msaaTargetEntries[i]);
        if ((device->msaaTargetValid & (1u << i)) && entry && entry[1] == r) {
            device->msaaTargetEntries[i] = nullptr;
            device->msaaTargetValid &= uint8_t(~(1u << i));
        }
    }
}

// Everything on the GPU side: flushes, slots, the allocations.
HRESULT ReleaseAllocations(__CilDevice *device, CilResource *r)
{
    HRESULT result = S_OK;
    __CmDevice *cm = device->cm;
    CilAllocRecord *first = r->allocRecords;
    const bool systemMemory = r->layout & kResLayoutSystemMemory;
    const uint32_t u = r->usage;

    if ((u & 0xEF) || systemMemory) {
        if (cilSimulatorMode)
            cilFlushAllGpus(device);
        else if (!(r->state & kResStateBorrowedAllocation) && first && first->handle &&
                 Allocation(first)->useState)
            cmFlushAll(cm);
        if (u & kResUsageRenderTarget)
            ClearMultisampleEntries(device, r);
    }
    const bool buffer = u & (kResUsageVertexBuffer | kResUsageIndexBuffer);
    if (r->colorSide || r->depthSide || (r->tagSide && r->tagSide->tagSize) ||
        (buffer && cilDeviceChipCode(device) == kCilChip14)) {
        if (resUnbindFromSlots(device, r) == S_OK)
            cmFlushAll(cm);
    }
    if (systemMemory)
        cilTouchAllocations(device, first, r->allocRecordCount);
    resFreeDeviceTables(r);

    Records records;
    records.live = true;
    if (__SvcResource *svc = static_cast<__SvcResource *>(r->runtimeHandle)) {
        // The runtime releases all of them with the resource.
        __MmFreeRequest request = {svc, 0, nullptr};
        result = mmFree(&request, cm);
        r->runtimeHandle = nullptr;
        CreationOrder(records, r);
        for (uint32_t i = 0; i < records.count; i++)
            records.list[i]->handle = 0;
    } else if (!(r->layout & kResLayoutOpened) && !(r->state & kResStateBorrowedAllocation)) {
        ReleaseOrder(records, r);
        for (uint32_t i = 0; i < records.count; i++) {
            __SvcAllocation *allocation = Allocation(records.list[i]);
            __MmFreeRequest request = {nullptr, 1, &allocation};
            const HRESULT hr = mmFree(&request, cm);
            if (FAILED(hr))
                result = hr;
            records.list[i]->handle = 0;
        }
    } else if (r->layout & kResLayoutOpened) {
        // Without a runtime resource nothing releases the opener's records:
        // its own new allocations go by handle, the creator's allocations
        // stay and only the memory manager's records of them go.
        CreationOrder(records, r);
        for (uint32_t i = 0; i < records.count; i++) {
            __SvcAllocation *allocation = Allocation(records.list[i]);
            records.list[i]->handle = 0;
            if (allocation->freeIndividually) {
                __MmFreeRequest request = {nullptr, 1, &allocation};
                const HRESULT hr = mmFree(&request, cm);
                if (FAILED(hr))
                    result = hr;
                continue;
            }
            cmForgetAllocation(cm, allocation);
            osFreeMem(allocation);
        }
    } else {
        CreationOrder(records, r);
        for (uint32_t i = 0; i < records.count; i++)
            records.list[i]->handle = 0;
    }
    return result;
}

} // namespace

uint32_t resListAllocations(CilResource *resource, CilAllocRecord *records[kResMaxAllocations])
{
    if (!resource)
        return 0;
    Records list;
    list.live = true;
    CreationOrder(list, resource);
    const uint32_t count = list.count < kResMaxAllocations ? list.count : kResMaxAllocations;
    for (uint32_t i = 0; i < count; i++)
        records[i] = list.list[i];
    return count;
}

HRESULT resDestroy(__CilDevice *device, CilResource *resource)
{
    if (!device || !resource)
        return E_INVALIDARG;
    CilResource &r = *resource;
    HRESULT result = S_OK;
    if (device->options.QxGDW_BridgeTimeStamp)
        cilDumpTimeStamps(device);

    // A mapping goes first; a failure is answered, but the rest still goes.
    CilAllocRecord *first = r.allocRecords;
    if (first && first->handle && (first->recFlags & kAllocRecMapped)) {
        __SvcAllocation *allocation = Allocation(first);
        __MmUnlockRequest unlock = {1, &allocation};
        result = mmUnlock(&unlock, device->cm);
        first->recFlags &= uint16_t(~kAllocRecMapped);
        first->lockAddress = nullptr;
        first->lockDepth = 0;
    }

    osFreeMem(r.videoBlock);
    r.videoBlock = nullptr;
    if (auto *companion = static_cast<CilResource *>(r.textureCompressCopy)) {
        r.textureCompressCopy = nullptr;
        resDestroyAndFree(device, companion);
    }
    if (CilResource *staging = r.stagingCopy) {
        if (staging->stagingCopy) {
            resDestroyAndFree(device, staging->stagingCopy);
            staging->stagingCopy = nullptr;
        }
        resDestroyAndFree(device, staging);
        r.stagingCopy = nullptr;
    }
    osFreeMem(r.spareBlock);
    r.spareBlock = nullptr;
    if (r.sysCopyFlag) {
        osFreeMem(r.sysCopy);
        r.sysCopy = nullptr;
        r.sysCopyFlag = 0;
    }

    // A multisample companion made apart is a resource of its own.
    resReleaseApartCompanion(device, &r);
    if (AnyAllocation(&r)) {
        const HRESULT hr = ReleaseAllocations(device, &r);
        if (FAILED(hr))
            result = hr;
    } else {
        resFreeDeviceTables(&r);
    }

    if (r.multiGpuQueued && device->multiGpuPool && r.multiGpuSlot >= 0 &&
        r.multiGpuSlot < device->multiGpuPool->capacity) {
        auto *held = reinterpret_cast<CilResource **>(static_cast<uint8_t *>(
                                                          slotPoolSlot(device->multiGpuPool, r.multiGpuSlot)) +
                                                      sizeof(SlotLinks));
        if (*held == &r) {
            slotPoolFree(r.multiGpuSlot, device->multiGpuPool);
            *held = nullptr;
        }
        r.multiGpuQueued = 0;
    }
    return result;
}

HRESULT resDestroyAndFree(__CilDevice *device, CilResource *resource)
{
    if (!device || !resource)
        return E_INVALIDARG;
    CilResource &r = *resource;
    if (r.state & kResStateCpuCopies) {
        for (uint32_t i = 0; r.subresources && i < r.subresourceCount; i++) {
            CilSliceEntry *slice = r.subresources[i].slices;
            if (slice) {
                osFreeMem(slice->cpuAddress);
                slice->cpuAddress = nullptr;
            }
        }
        r.state &= ~kResStateCpuCopies;
    }
    HRESULT result = S_OK;
    if ((r.usage & kResUsageDepth) && r.depthSide && r.depthSide->stencilCompanion)
        result = resDestroy(device, r.depthSide->stencilCompanion);
    const HRESULT hr = resDestroy(device, &r);
    osFreeMem(&r);
    return FAILED(hr) ? hr : result;
}

void resFreeDeviceTables(CilResource *resource)
{
    if (!resource)
        return;
    CilResource &r = *resource;
    Records records;
    const uint32_t main = (r.usage & kResUsagePerSubresourceAlloc) ? r.allocRecordCount : 1;
    records.Main(&r, main);
    if (CilColorSide *color = r.colorSide) {
        records.First(color->msaaCompanion);
        records.Add(color->compressRecord);
        if (color->msaaCompanion && color->msaaCompanion->colorSide)
            records.Add(color->msaaCompanion->colorSide->tagRecord);
        records.Add(color->tagRecord);
    }
    CilDepthSide *depth = r.depthSide;
    const bool depthBuffer = depth && (r.usage & kResUsageDepth);
    if (depthBuffer) {
        CilDepthSide *holder = DepthHolder(r);
        records.First(holder->hizCompanion);
        records.Add(holder->tagRecord);
        records.First(depth->msaaCompanion);
        records.First(depth->stencilCompanion);
        StencilRecords(records, depth->stencilCompanion);
    } else if ((r.usage & kResUsageStencil) && !(r.usage & kResUsageDepth)) {
        StencilRecords(records, &r);
    }
    if (r.tagSide)
        records.Add(r.tagSide->tagRecord);
    if (r.auxSide)
        records.Add(r.auxSide->record);
    for (uint32_t i = 0; i < records.count; i++) {
        CilAllocRecord *record = records.list[i];
        if (record->deviceEntries)
            osFreeMem(record->deviceEntries);
        record->deviceEntries = nullptr;
        record->deviceEntryCount = 0;
    }
}
