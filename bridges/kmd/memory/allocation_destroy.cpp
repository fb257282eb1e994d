// DxgkDdiDestroyAllocation: frees allocation records, and the resources
// the driver made for them once their last allocation goes.
#include "core/adapter.h"
#include "memory/allocation.h"
#include "services/services.h"

NTSTATUS APIENTRY DxgkDdiDestroyAllocation(const HANDLE hAdapter,
                                           const DXGKARG_DESTROYALLOCATION *pDestroyAllocation)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pDestroyAllocation)
        return STATUS_INVALID_PARAMETER;
    const DXGKARG_DESTROYALLOCATION &args = *pDestroyAllocation;
    auto *callResource = static_cast<QxgmResource *>(args.hResource);
    if (callResource && args.Flags.DestroyResource) {
        QxgmDestroyResource(adapter, callResource);
        return STATUS_SUCCESS;
    }
    if (!args.pAllocationList)
        return STATUS_SUCCESS;
    for (UINT n = 0; n < args.NumAllocations; n++) {
        auto *allocation = static_cast<QxgmAllocation *>(args.pAllocationList[n]);
        if (!allocation)
            continue;
        QxgmResource *resource = allocation->resource;
        if (resource) {
            QxgmUnlinkFromResource(resource, allocation);
            if (resource->count == 0)
                QxgmFreePool(resource);
        }
        QxgmFreeAllocation(adapter, allocation);
    }
    return STATUS_SUCCESS;
}
