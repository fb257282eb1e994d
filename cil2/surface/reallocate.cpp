// Storage reallocation: a live resource gets fresh allocations for all its
// storage with the same descriptions, its contents copied on the GPU, its
// surface slots moved to the new memory and the old allocations released.
//
// Everything that can fail comes before the first swap: the new
// allocations, the copies, the flush and the slot words' space. A failure
// there frees the new allocations and leaves every record on its old one.
#include <cstring>

#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "surface/surface_private.h"
#include "upload/upload.h"

namespace
{


// The work of the replacement call: a private data and an entry each.
struct ReplacementWork {
    __CilAllocPrivateData data[kResMaxAllocations];
    __MmAllocDesc entries[kResMaxAllocations];
};

void Release(__CilDevice *device, uint32_t handle)
{
    __SvcAllocation *allocation = reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(handle));
    __MmFreeRequest request = {nullptr, 1, &allocation};
    mmFree(&request, device->cm);
}

// The record takes the new allocation; the old one goes.
void Swap(__CilDevice *device, CilAllocRecord *record, const CilAllocRecord &replacement)
{
    const uint32_t old = record->handle;
    record->handle = replacement.handle;
    record->gpuAddress = replacement.gpuAddress;
    record->size = replacement.size;
    record->alignment = replacement.alignment;
    record->segmentsRead = replacement.segmentsRead;
    record->segmentsWrite = replacement.segmentsWrite;
    record->allocFlags = replacement.allocFlags | CIL_ALLOC_FLAG_KEEP_VISIBLE;
    Release(device, old);
}

// The fast-clear tags a slot of this resource points at.
const CilSideAllocRecord *SlotTags(const CilResource *r)
{
    if (r->colorSide && r->colorSide->tagRecord)
        return r->colorSide->tagRecord;
    if (r->depthSide && r->depthSide->tagRecord)
        return r->depthSide->tagRecord;
    return r->tagSide ? r->tagSide->tagRecord : nullptr;
}

int32_t IndexOf(CilAllocRecord *const *list, uint32_t count, const CilAllocRecord *record)
{
    for (uint32_t i = 0; i < count; i++)
        if (list[i] == record)
            return int32_t(i);
    return -1;
}

} // namespace

HRESULT resCreateReplacementAllocations(__CilDevice *device, CilResource *resource, CilAllocRecord *const *old,
                                        uint32_t count, CilAllocRecord *replacements)
{
    if (!device || !device->cm || !resource || !old || !replacements || !count || count > kResMaxAllocations)
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(sizeof(ReplacementWork), kTagWork, &block) != kOsOk)
        return E_OUTOFMEMORY;
    ReplacementWork &w = *static_cast<ReplacementWork *>(block);
    bool bypass = false;
    for (uint32_t i = 0; i < count; i++) {
        const CilAllocRecord &record = *old[i];
        CilResource *owner = record.owner ? record.owner : resource;
        __CilAllocRequest request = {};
        request.size = record.size;
        request.placement = owner->placement;
        request.allocKind = record.allocKind;
        request.resource = owner;
        request.target = reinterpret_cast<CilAllocRecord *>(&w.data[i]);
        request.keepPlacement = owner->hints & kResHintMirrored;
        cilFillAllocationInfo(device, &request);
        __CilAllocPrivateData &d = w.data[i];
        // The same place as before: narrowed to the preferred segment.
        resNarrowToPreferredSegment(&d);
        if (record.allocKind == kResAllocTags || record.allocKind == kResAllocCompression ||
            record.allocKind == kResAllocAux)
            resDescribeAsBuffer(&d);
        bypass |= !resPoolClass(d.kind);
        w.entries[i] = {0, nullptr, 0, &d, sizeof d};
    }
    static const __CilResourcePrivateData kCall = {kCilResourcePrivateMagic, 0};
    __MmAllocRequest request = {};
    request.resource = static_cast<__SvcResource *>(resource->runtimeHandle);
    request.resourcePrivateData = &kCall;
    request.resourcePrivateDataSize = sizeof kCall;
    request.count = count;
    request.allocations = w.entries;
    request.notForManager = bypass;
    const HRESULT hr = mmAlloc(device->cm, &request);
    if (SUCCEEDED(hr))
        for (uint32_t i = 0; i < count; i++) {
            const __CilAllocPrivateData &d = w.data[i];
            replacements[i] = *old[i];
            resTakePlacement(&replacements[i], uint32_t(w.entries[i].handle), d);
        }
    osFreeMem(block);
    return hr;
}

HRESULT resReallocateStorage(__CilDevice *device, CilResource *resource)
{
    if (!device || !device->cm || !resource)
        return E_INVALIDARG;
    CilAllocRecord *old[kResMaxAllocations];
    const uint32_t count = resListAllocations(resource, old);
    if (!count)
        return S_OK;
    __CmDevice *head = device->cm;
    // Every GPU's copy moves.
    const uint32_t mask = head->targetMask;
    if (device->gpuCount > 1)
        head->targetMask = (1u << device->gpuCount) - 1;

    void *block = nullptr;
    if (osAllocMem(count * (sizeof(CilAllocRecord) + sizeof(CilAllocRecord *)), kTagWork, &block) != kOsOk) {
        head->targetMask = mask;
        return E_OUTOFMEMORY;
    }
    auto *replacements = static_cast<CilAllocRecord *>(block);
    bool *swapped = reinterpret_cast<bool *>(replacements + count);
    std::memset(swapped, 0, count * sizeof(CilAllocRecord *));
    HRESULT hr = resCreateReplacementAllocations(device, resource, old, count, replacements);
    auto fail = [&](HRESULT status) {
        for (uint32_t i = 0; i < count; i++)
            if (!swapped[i])
                Release(device, replacements[i].handle);
        osFreeMem(block);
        head->targetMask = mask;
        return status;
    };
    if (FAILED(hr)) {
        osFreeMem(block);
        head->targetMask = mask;
        return hr;
    }

    // The contents move on the GPU, after every binding of the old memory.
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = kCilBatchStartDwords;
    space.writePointer = &at;
    if (FAILED(cmGetSpace(head, &space)) || !at)
        return fail(E_FAIL);
    uint32_t *start = at;
    if (FAILED(hr = cilWriteBatchStart(device, &at)))
        return fail(hr);
    cmCommit(head, 0, uint32_t(at - start));
    resRefreshBindings(device, resource, nullptr, 0);
    for (uint32_t i = 0; i < count; i++) {
        CilUploadRequest copy = {};
        copy.destination = &replacements[i];
        copy.source = old[i];
        copy.size = replacements[i].size < old[i]->size ? replacements[i].size : old[i]->size;
        if (FAILED(hr = cilUploadInline(device, nullptr, &copy)))
            return fail(hr);
    }
    if (FAILED(hr = cmFlushAll(head)))
        return fail(hr);
    // The flush left the current batch empty: no entry of it names an old
    // allocation.

    // Records with a surface slot on this device take their new memory
    // first and write the slot again, with their tags.
    space.count = count * kResSlotRegisterDwords;
    at = nullptr;
    if (FAILED(cmGetSpace(head, &space)) || !at)
        return fail(E_FAIL);
    start = at;
    for (uint32_t i = 0; i < count; i++) {
        CilAllocRecord *record = old[i];
        const CilDeviceEntry *entry = cilDeviceEntry(record, device->serial);
        if (swapped[i] || !entry || entry->slot == 255)
            continue;
        const uint32_t slot = entry->slot;
        CilResource *owner = record->owner ? record->owner : resource;
        if (const CilSideAllocRecord *tags = SlotTags(owner)) {
            const int32_t t = IndexOf(old, count, &tags->record);
            if (t >= 0 && !swapped[t]) {
                Swap(device, old[t], replacements[t]);
                swapped[t] = true;
            }
        }
        Swap(device, record, replacements[i]);
        swapped[i] = true;
        const uint32_t write = (device->slotWriteMask >> slot) & 1;
        const bool main = record >= owner->allocRecords && record < owner->allocRecords + owner->allocRecordCount;
        const uint32_t subresource = main ? uint32_t(record - owner->allocRecords) : 0;
        resReferenceAllocation(device, owner, subresource, write, &at);
    }
    cmCommit(head, 0, uint32_t(at - start));
    for (uint32_t i = 0; i < count; i++)
        if (!swapped[i]) {
            Swap(device, old[i], replacements[i]);
            swapped[i] = true;
        }
    osFreeMem(block);
    head->targetMask = mask;
    return S_OK;
}
