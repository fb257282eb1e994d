// This build's own resource and counter routines.
#include "variants/resource_layer.h"

#include <cstring>

#include "copy/copy.h"
#include "device/hw_device10.h"
#include "mm/mm.h"
#include "upload/upload.h"

CilCounterState *hw10CounterState(__CilDevice *device)
{
    // The hardware device that owns the common-layer device is its command
    // manager's hook owner.
    if (!device || !device->cm || !device->cm->hook)
        return nullptr;
    HardwareDevice10 *hw = static_cast<Hw10Hook *>(device->cm->hook)->owner;
    return hw && hw->cil == device ? &hw->counters : nullptr;
}

HRESULT perfInitCounterQuery(CilCounterQuery *query, __CilDevice *device, uint32_t selector)
{
    query->group = selector;
    query->chunk = -1;
    // The counter pool's blocks hold a whole sample area per GPU; the query
    // pool's small blocks would let neighbouring queries' samples overlap.
    CilCounterState *counters = hw10CounterState(device);
    if (!counters || FAILED(perfCreateCounterPool(device, counters)))
        return E_OUTOFMEMORY;
    int32_t chunk = -1, block = -1;
    const HRESULT result = gpuPoolGetBlock(device, counters->pool, &chunk, &block);
    if (SUCCEEDED(result)) {
        query->chunk = chunk;
        query->block = block;
    }
    return result;
}

HRESULT resClearNewContents(CilResource *resource, __CilDevice *device)
{
    if (!(resource->usage & kResUsageVertexBuffer) || !resource->subresources)
        return 0;
    void *address = nullptr;
    CilLockRequest lock = {resource, 0, kResLockWriteOnly, nullptr, &address, nullptr, nullptr};
    const HRESULT result = resLockSubresource(device, &lock);
    if (FAILED(result))
        return result;
    // A buffer's sub-resource pitch is its byte size.
    std::memset(address, 0, resource->subresources[0].pitch);
    const CilUnlockRequest unlock = {resource, 0, 0};
    return resUnlockSubresource(device, &unlock);
}

HRESULT resPeerCopyAllocation(uint32_t source, __CilDevice *device, CilAllocRecord *sourceRecord,
                              CilAllocRecord *destinationRecord, uint32_t target)
{
    __CmDevice *cm = device->cm;
    const uint32_t saved = cm ? cm->targetMask : 0;
    const uint32_t wanted = 1u << (target & 31);
    if (cm && saved != wanted)
        cm->targetMask = wanted;
    CilUploadRequest up = {};
    up.destination = destinationRecord;
    up.destinationOffset = 0;
    up.flags = kCilUploadSync;
    up.source = sourceRecord;
    up.sourceOffset = 0;
    up.engineSelect = (source & 0xF) << 1 | (source != target ? 1u : 0u);
    up.size = sourceRecord ? sourceRecord->size : 0;
    cilUploadInline(device, nullptr, &up); // a failed copy leaves the old contents
    if (cm && cm->targetMask != saved)
        cm->targetMask = saved;
    return 0;
}
