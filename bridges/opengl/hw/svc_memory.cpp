// The OpenGL build's memory manager over the common layer's: the opening
// and release of a source's shared primary surface.
#include <cstring>

#include "hw/driver.h"
#include "os/os.h"

// Opens a shared primary surface through the kernel thunk table and later releases it, keeping the
// state in __SvcPrimary. mmAllocPrimary takes the global handle, asks how large the resource's
// data is, allocates buffers to match and opens the resource; mmFreePrimary destroys that resource
// and frees the descriptions. The resource, descriptions and count are stored only after the open
// succeeds, so a failed call leaves no new block behind in the structure.
HRESULT mmAllocPrimary(__GlCmRecord *record, __SvcPrimary *primary)
{
    const SvcKmtThunkTable &t = svcKmtThunkTable;
    if (!t.D3DKMTGetSharedPrimaryHandle || !t.D3DKMTQueryResourceInfo || !t.D3DKMTOpenResource)
        return E_FAIL;
    // The global handle is looked up once and kept: mmFreePrimary leaves it set, so a later open
    // goes straight to the query.
    if (!primary->globalHandle) {
        D3DKMT_GETSHAREDPRIMARYHANDLE get = {};
        get.hAdapter = record->adapter;
        get.VidPnSourceId = record->driverRecord ? record->driverRecord->vidPnSourceId : 0;
        const NTSTATUS status = t.D3DKMTGetSharedPrimaryHandle(&get);
        if (!NT_SUCCESS(status)) {
            osDebugPrint(1, "mmAllocPrimary : get shared primary handle failed!\n");
            return status;
        }
        // A source without a primary: nothing to open.
        if (!get.hSharedPrimary)
            return E_FAIL;
        primary->globalHandle = get.hSharedPrimary;
    }
    D3DKMT_QUERYRESOURCEINFO query = {};
    query.hDevice = record->device;
    query.hGlobalShare = primary->globalHandle;
    NTSTATUS status = t.D3DKMTQueryResourceInfo(&query);
    if (!NT_SUCCESS(status))
        return status;
    // The answer's sizes are the kernel's; both blocks are bounded before use.
    if (query.NumAllocations == 0 || query.NumAllocations > kSvcMaxAllocations)
        return E_FAIL;
    // Summed in 64 bits, because two 32-bit sizes can wrap: 0xFFFFFFFF + 2 would come out as 1 and
    // pass the limit below.
    const uint64_t runtimeBytes =
        uint64_t(query.ResourcePrivateDriverDataSize) + query.PrivateRuntimeDataSize;
    const uint64_t openBytes =
        uint64_t(query.NumAllocations) * sizeof(D3DDDI_OPENALLOCATIONINFO) + query.TotalPrivateDriverDataSize;
    if (runtimeBytes > 0x100000 || openBytes > 0x100000)
        return E_FAIL;
    void *runtimeBlock = nullptr, *openBlock = nullptr;
    // The runtime block is skipped when its size is 0; the open block holds at least one
    // description, so its size is never 0.
    if ((runtimeBytes && osAllocMem(uint32_t(runtimeBytes), kTagGeneral, &runtimeBlock) != kOsOk) ||
        osAllocMem(uint32_t(openBytes), kTagGeneral, &openBlock) != kOsOk) {
        osFreeMem(runtimeBlock);
        return E_OUTOFMEMORY;
    }
    auto *descriptions = static_cast<D3DDDI_OPENALLOCATIONINFO *>(openBlock);
    uint8_t *runtimeBytesAt = static_cast<uint8_t *>(runtimeBlock);
    D3DKMT_OPENRESOURCE open = {};
    open.hDevice = record->device;
    open.hGlobalShare = primary->globalHandle;
    open.NumAllocations = query.NumAllocations;
    open.pOpenAllocationInfo = descriptions;
    open.pResourcePrivateDriverData = query.ResourcePrivateDriverDataSize ? runtimeBytesAt : nullptr;
    open.ResourcePrivateDriverDataSize = query.ResourcePrivateDriverDataSize;
    // Runtime data follows the driver data in one block: with 64 bytes of driver data it starts at
    // byte 64.
    open.pPrivateRuntimeData =
        query.PrivateRuntimeDataSize ? runtimeBytesAt + query.ResourcePrivateDriverDataSize : nullptr;
    open.PrivateRuntimeDataSize = query.PrivateRuntimeDataSize;
    // The private driver data lies right behind the descriptions in the same block, so one free in
    // mmFreePrimary releases both.
    open.pTotalPrivateDriverDataBuffer = descriptions + query.NumAllocations;
    open.TotalPrivateDriverDataBufferSize = query.TotalPrivateDriverDataSize;
    status = t.D3DKMTOpenResource(&open);
    osFreeMem(runtimeBlock);
    if (!NT_SUCCESS(status)) {
        osDebugPrint(1, "svcOpenResource : Open resource failed!\n");
        osFreeMem(openBlock);
        return status;
    }
    primary->allocationCount = query.NumAllocations;
    primary->resource = open.hResource;
    primary->descriptions = descriptions;
    return S_OK;
}

HRESULT mmFreePrimary(__SvcPrimary *primary, __GlCmRecord *record)
{
    NTSTATUS status = STATUS_SUCCESS;
    if (primary->resource && svcKmtThunkTable.D3DKMTDestroyAllocation) {
        D3DKMT_DESTROYALLOCATION destroy = {};
        destroy.hDevice = record->device;
        destroy.hResource = primary->resource;
        status = svcKmtThunkTable.D3DKMTDestroyAllocation(&destroy);
        // Cleared even if the destroy failed, so a second call does not destroy the same handle
        // again.
        primary->resource = 0;
    }
    osFreeMem(primary->descriptions);
    primary->descriptions = nullptr;
    primary->allocationCount = 0;
    return NT_SUCCESS(status) ? S_OK : status;
}
