// Creation and destruction of a common-layer allocation: the private data,
// one memory-manager allocation, the caller's allocation record and its
// per-device table.
#include <strsafe.h>

#include <cstring>

#include "device/device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/record.h"

namespace
{

// Turns a common-layer request into one memory-manager allocation and records the result. The
// private data is filled first, because its class and sizes drive the manager's request, and the
// record is written after that request succeeds. The record keeps the manager's allocation as a
// 32-bit handle, with 0 for none, which destruction and touching test before they use it.
// Destruction works on the whole resource when the owner has a runtime handle, else on the one
// allocation.
constexpr uint32_t kTagDeviceTable = osTag("DQx8");

// Classes the allocation manager may place in its pools.
bool ManagerClass(uint32_t c)
{
    return (c >= 1 && c <= 22) || c == 24 || c == 35 || c == 37;
}

__SvcResource *ManagerResource(const CilResource *resource)
{
    return resource ? static_cast<__SvcResource *>(resource->runtimeHandle) : nullptr;
}

__SvcAllocation *Allocation(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

} // namespace

HRESULT cilCreateAllocation(__CilAllocRequest *request, __CilDevice *device)
{
    if (!device->cm)
        return E_FAIL;
    CilAllocRecord *const original = request->target;
    CilAllocRecord *target = original;
    if (!target) {
        if (!request->resource || !request->resource->allocRecords)
            return E_INVALIDARG;
        target = request->resource->allocRecords;
    }
    __CilAllocPrivateData data;
    // cilFillAllocationInfo finds its output through target, so target points at the local data
    // for this one call. It is put back at once, before any path can return.
    request->target = reinterpret_cast<CilAllocRecord *>(&data);
    cilFillAllocationInfo(device, request);
    request->target = original;

    static const __CilResourcePrivateData kCall = {kCilResourcePrivateMagic, 0};
    __MmAllocDesc desc = {0, nullptr, 0, &data, sizeof data};
    __MmAllocRequest mm = {};
    mm.resource = ManagerResource(request->resource);
    mm.resourcePrivateData = &kCall;
    mm.resourcePrivateDataSize = sizeof kCall;
    mm.count = 1;
    mm.allocations = &desc;
    mm.fixedAddress = (request->flags & kCilAllocFixedAddress) ? 1 : 0;
    mm.notForManager = (request->flags & kCilAllocNotForManager) || !ManagerClass(data.kind);
    const HRESULT status = mmAlloc(device->cm, &mm);
    if (FAILED(status))
        return status;

    target->handle = static_cast<uint32_t>(desc.handle);
    target->gpuAddress = data.gpuAddress;
    target->size = data.size;
    target->alignment = data.alignment;
    target->segmentsRead = data.readSegmentSet;
    target->segmentsWrite = data.writeSegmentSet;
    target->allocFlags = data.allocationFlags;
    target->allocKind = request->allocKind;
    target->owner = request->resource;
    // Both sets need bit 2: read 3 with write 2 sets the flag, read 3 with write 1 clears it.
    if ((data.readSegmentSet & 2) && (data.writeSegmentSet & 2))
        target->recFlags |= kAllocRecBufferSegment2;
    else
        target->recFlags &= uint16_t(~kAllocRecBufferSegment2);

    // A table that cannot be made is not reported: the record has none.
    const uint32_t entries = request->deviceEntryCount ? request->deviceEntryCount : 1;
    target->deviceEntries = nullptr;
    // The count is stored even when the table cannot be made, so readers have to test the pointer.
    // The bound below limits the count before it is multiplied into a byte size.
    target->deviceEntryCount = entries;
    if (entries <= 0x10000000u && osAllocMem(entries * sizeof(CilDeviceEntry), kTagDeviceTable,
                                             reinterpret_cast<void **>(&target->deviceEntries)) == kOsOk)
        for (uint32_t i = 0; i < entries; i++)
            target->deviceEntries[i] = CilDeviceEntry{255, {}, uint32_t(-2)};
    return S_OK;
}

HRESULT cilDestroyAllocation(CilAllocRecord *record, __CilDevice *device)
{
    // The table belongs to the record, not to the manager's allocation, so it is freed even when
    // the handle is already 0.
    osFreeMem(record->deviceEntries);
    record->deviceEntries = nullptr;
    if (!record->handle || !device->cm)
        return S_OK;
    HRESULT status;
    // Freeing by resource takes the sibling allocations too. Their handles are zeroed so that
    // destroying those records later frees their tables and does not free the allocations again.
    if (__SvcResource *resource = ManagerResource(record->owner)) {
        __MmFreeRequest request = {resource, 0, nullptr};
        status = mmFree(&request, device->cm);
        // Every allocation of the resource went with it.
        for (uint32_t i = 0; i < record->owner->allocRecordCount; i++)
            record->owner->allocRecords[i].handle = 0;
    } else {
        __SvcAllocation *allocation = Allocation(record);
        __MmFreeRequest request = {nullptr, 1, &allocation};
        status = mmFree(&request, device->cm);
    }
    // Also needed on the resource path, because the record may be a separate target outside the
    // owner's array.
    record->handle = 0;
    return status;
}

void cilTouchAllocations(__CilDevice *device, CilAllocRecord *records, uint32_t count)
{
    if (!device->cm || !records)
        return;
    // Records without an allocation are skipped, but the first failed lock or unlock ends the walk
    // without a report.
    for (uint32_t i = 0; i < count; i++) {
        if (!records[i].handle)
            continue;
        __SvcAllocation *allocation = Allocation(&records[i]);
        __MmLockRequest lock = {};
        lock.record = allocation;
        lock.flags = kMmLockEntire;
        if (FAILED(mmLock(device->cm, &lock)))
            return;
        const __MmUnlockRequest unlock = {1, &allocation};
        if (FAILED(mmUnlock(&unlock, device->cm)))
            return;
    }
}

HRESULT cilSafeCopyPath(char *destination)
{
    static const char kDefaultPath[] = "c:\\";
    constexpr uint32_t kLimit = 259; // characters before the terminator
    uint32_t n = 0;
    for (; n < kLimit && kDefaultPath[n]; n++)
        destination[n] = kDefaultPath[n];
    destination[n] = 0;
    // The loop stops at the terminator or at the limit; a character left over means the path was
    // cut. The three characters here end the loop at n = 3, so the result is S_OK.
    return kDefaultPath[n] ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}
