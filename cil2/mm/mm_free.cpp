// Freeing of allocations: by resource (the runtime frees all of its
// allocations) or by record; a record the open batch uses waits for context
// 0's next submission.
#include "mm/am.h"
#include "mm/mm.h"
#include "os/os.h"

namespace
{

void Unlink(__SvcAllocation *record)
{
    __SvcResource *resource = record->resource;
    if (!resource)
        return;
    if (record->next == record) {
        resource->ringNext = resource->ringPrevious = nullptr;
    } else {
        record->previous->next = record->next;
        record->next->previous = record->previous;
        if (resource->ringNext == record)
            resource->ringNext = record->next;
        if (resource->ringPrevious == record)
            resource->ringPrevious = record->previous;
    }
    record->next = record->previous = record;
    record->resource = nullptr;
}

// Frees handles in runs the runtime takes in one call; the last status.
HRESULT DeallocateHandles(__CmDevice *head, const D3DKMT_HANDLE *handles, uint32_t count)
{
    HRESULT status = S_OK;
    for (uint32_t done = 0; done < count; done += kMmMaxFreeHandles) {
        const uint32_t run = count - done < kMmMaxFreeHandles ? count - done : kMmMaxFreeHandles;
        D3DDDICB_DEALLOCATE free = {nullptr, run, handles + done};
        status = head->callbacks->pfnDeallocateCb(head->hDevice, &free);
    }
    return status;
}

// Collects handles and sends each full run at once: placements to the
// allocation manager, allocations of their own to the runtime.
struct HandleBatch {
    __CmDevice *head;
    bool placed;
    D3DKMT_HANDLE handles[kMmMaxFreeHandles] = {};
    uint32_t count = 0;
    HRESULT status = S_OK;

    void Add(uint32_t handle)
    {
        handles[count++] = handle;
        if (count == kMmMaxFreeHandles)
            Send();
    }
    void Send()
    {
        if (count)
            status = placed ? mmiFreeAmAllocations(0, count, handles, head)
                            : DeallocateHandles(head, handles, count);
        count = 0;
    }
};

// The two batches of a free call; the status of the last call sent.
struct FreeBatches {
    HandleBatch own, placed;
    bool lastPlaced = false;

    explicit FreeBatches(__CmDevice *head) : own{head, false, {}}, placed{head, true, {}} {}
    void Add(const __SvcAllocation *record)
    {
        lastPlaced = record->placement != 0 && own.head->allocationManager;
        (lastPlaced ? placed : own).Add(record->allocationHandle);
    }
    HRESULT Send()
    {
        // The batch of the last record examined goes last.
        HandleBatch &first = lastPlaced ? own : placed, &second = lastPlaced ? placed : own;
        first.Send();
        second.Send();
        return first.status != S_OK && second.status == S_OK ? first.status : second.status;
    }
};

void Release(__CmDevice *head, __SvcAllocation *record)
{
    cmForgetAllocation(head, record);
    osFreeMem(record);
}

HRESULT FreeResource(__CmDevice *head, __SvcResource *resource)
{
    bool used = false;
    if (__SvcAllocation *first = resource->ringNext) {
        __SvcAllocation *r = first;
        do {
            used |= r->useState != 0;
            r = r->next;
        } while (r != first);
    }
    if (used)
        cmFlushAll(head);
    FreeBatches batch(head);
    bool runtimeOwned = false;
    while (__SvcAllocation *record = resource->ringNext) {
        Unlink(record);
        if (record->freeIndividually)
            batch.Add(record);
        else if (!record->placement)
            runtimeOwned = true;
        Release(head, record);
    }
    batch.Send();
    HRESULT status = S_OK;
    if (resource->managerResource && head->allocationManager) {
        status = mmiFreeAmAllocations(resource->managerResource, 0, nullptr, head);
        resource->managerResource = 0;
    } else {
        // A resource whose allocations all went by handle has no kernel
        // resource left to free.
        runtimeOwned |= resource->kernelResource != 0;
    }
    // Allocations the runtime made for the resource go with it.
    if (runtimeOwned) {
        D3DDDICB_DEALLOCATE free = {resource->runtimeResource, 0, nullptr};
        status = head->callbacks->pfnDeallocateCb(head->hDevice, &free);
    }
    resource->kernelResource = 0;
    return status;
}

} // namespace

HRESULT mmFree(const __MmFreeRequest *request, __CmDevice *head)
{
    if (request->resource)
        return FreeResource(head, request->resource);
    FreeBatches batch(head);
    for (uint32_t i = 0; i < request->count; i++) {
        __SvcAllocation *record = request->records[i];
        if (!record)
            continue;
        Unlink(record);
        __CmDeferredFree *node = nullptr;
        if (record->useState != 0 && head->contextCount && head->contexts[0] &&
            osAllocMem(sizeof *node, kTagGeneral, reinterpret_cast<void **>(&node)) == kOsOk) {
            cmDeferFree(head->contexts[0], node, record);
            continue;
        }
        // Without a node the batch is flushed first, so nothing frees
        // memory the engine is still to read.
        if (record->useState != 0)
            cmFlushAll(head);
        batch.Add(record);
        Release(head, record);
    }
    return batch.Send();
}

HRESULT mmFreeDeferred(__CmDevice *head, __CmDeferredFree *node)
{
    __SvcAllocation *record = node->record;
    osFreeMem(node);
    record->useState = 0;
    __MmFreeRequest request = {nullptr, 1, &record};
    return mmFree(&request, head);
}
