// Creation of allocations through the runtime: one record per allocation,
// linked into its resource's ring.
#include <cstring>
#include <limits>

#include "mm/am.h"
#include "mm/mm.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kLocalInfos = 30;
constexpr uint32_t kPerAllocationBytes = sizeof(D3DDDI_ALLOCATIONINFO) + sizeof(__SvcAllocation *);
static_assert(kPerAllocationBytes == 28 || sizeof(void *) != 4, "an info and a record pointer");

void LinkAtTail(__SvcResource *resource, __SvcAllocation *record)
{
    record->resource = resource;
    if (!resource) {
        record->next = record->previous = record;
        return;
    }
    if (!resource->ringNext) {
        resource->ringNext = resource->ringPrevious = record;
        record->next = record->previous = record;
        return;
    }
    __SvcAllocation *first = resource->ringNext, *last = resource->ringPrevious;
    record->previous = last;
    record->next = first;
    last->next = record;
    first->previous = record;
    resource->ringPrevious = record;
}

} // namespace

HRESULT mmAlloc(__CmDevice *head, __MmAllocRequest *request)
{
    const uint32_t count = request->count;
    if (count == 0 || !request->allocations || (head->allocationLimit && count > head->allocationLimit))
        return E_INVALIDARG;
    D3DDDI_ALLOCATIONINFO localInfos[kLocalInfos];
    __SvcAllocation *localRecords[kLocalInfos];
    D3DDDI_ALLOCATIONINFO *infos = localInfos;
    __SvcAllocation **records = localRecords;
    void *block = nullptr;
    if (count > kLocalInfos) {
        if (count > std::numeric_limits<uint32_t>::max() / kPerAllocationBytes)
            return E_OUTOFMEMORY;
        if (osAllocMem(count * kPerAllocationBytes, kTagGeneral, &block) != kOsOk)
            return E_OUTOFMEMORY;
        infos = static_cast<D3DDDI_ALLOCATIONINFO *>(block);
        records = reinterpret_cast<__SvcAllocation **>(infos + count);
    }
    std::memset(infos, 0, count * sizeof *infos);

    HRESULT status = S_OK;
    bool existing = false;
    uint32_t made = 0;
    for (; made < count; made++) {
        __MmAllocDesc &desc = request->allocations[made];
        void *record = nullptr;
        if (osAllocMem(sizeof(__SvcAllocation), kTagGeneral, &record) != kOsOk) {
            status = E_OUTOFMEMORY;
            break;
        }
        records[made] = static_cast<__SvcAllocation *>(record);
        cmInitAllocationRecord(records[made], 0);
        D3DDDI_ALLOCATIONINFO &info = infos[made];
        info.pSystemMem = desc.systemMemory;
        info.pPrivateDriverData = desc.privateData;
        info.PrivateDriverDataSize = desc.privateDataSize;
        const auto *d = static_cast<const __CilAllocPrivateData *>(desc.privateData);
        if (d && desc.privateDataSize >= sizeof *d) {
            info.VidPnSourceId = d->resourceWords[CIL_RESOURCE_WORD_VIDPN_SOURCE];
            info.Flags = (d->allocationFlags & CIL_ALLOC_FLAG_DOUBLE_IMAGE) ? 1 : 0; // primary
        }
        if (desc.handle) {
            existing = true;
            info.hAllocation = static_cast<uint32_t>(desc.handle);
        }
        if (head->reservedVideoMemory && request->fixedAddress)
            records[made]->fixedAddress = 1;
        if (request->freeIndividually)
            records[made]->freeIndividually = 1;
    }

    // Allocations over the caller's existing memory are the runtime's to
    // make: a place in the manager's pools would hold other bytes.
    bool systemMemory = false;
    for (uint32_t i = 0; i < made; i++)
        systemMemory |= infos[i].pSystemMem != nullptr;
    D3DKMT_HANDLE kernelResource = 0;
    const bool placed =
        SUCCEEDED(status) && !existing && !systemMemory && head->allocationManager &&
        (!request->notForManager || (request->resource && request->resource->managerResource));
    if (placed) {
        status = mmiAllocAmAllocations(records, head, request);
    } else if (SUCCEEDED(status) && !existing) {
        D3DDDICB_ALLOCATE allocate = {};
        allocate.pPrivateDriverData = request->resourcePrivateData;
        allocate.PrivateDriverDataSize = request->resourcePrivateDataSize;
        allocate.hResource =
            request->resource && !request->freeIndividually ? request->resource->runtimeResource : nullptr;
        allocate.NumAllocations = count;
        allocate.pAllocationInfo = infos;
        status = head->callbacks->pfnAllocateCb(head->hDevice, &allocate);
        if (FAILED(status) && head->retryCreateAfterFlush) {
            // Submitted buffers may free what the kernel lacked.
            cmFlushAll(head);
            status = head->callbacks->pfnAllocateCb(head->hDevice, &allocate);
        }
        kernelResource = allocate.hKMResource;
    }
    if (FAILED(status)) {
        for (uint32_t i = 0; i < made; i++)
            osFreeMem(records[i]);
        osFreeMem(block);
        return status;
    }

    for (uint32_t i = 0; i < count; i++) {
        __SvcAllocation *record = records[i];
        if (!placed) {
            const uint32_t handle = infos[i].hAllocation;
            record->allocationHandle = record->lockHandle = record->backingHandle = handle;
            record->backingOffset = 0;
        }
        // The read set as the driver left it: it may move what the CPU
        // never sees out of segment 1.
        const auto *d = static_cast<const __CilAllocPrivateData *>(request->allocations[i].privateData);
        if (d && request->allocations[i].privateDataSize >= sizeof *d)
            record->segmentWord = d->readSegmentSet;
        LinkAtTail(request->resource, record);
        request->allocations[i].handle = reinterpret_cast<uintptr_t>(record);
    }
    if (request->resource && !existing && !placed)
        request->resource->kernelResource = kernelResource;
    osFreeMem(block);
    head->freeDeferred = mmFreeDeferred;
    return S_OK;
}
