// Resource creation: the main allocation of a resource or companion.
#include "mm/mm.h"
#include "resource/layout.h"
#include "surface/surface.h"

HRESULT resSetupSingleAllocation(CilResource *resource, __CilDevice *device, __CilAllocPrivateData *data)
{
    if (!resource || !device || !data || !resource->allocRecords)
        return E_INVALIDARG;
    CilResource &r = *resource;
    resClassifyFormat(&r, device);
    HRESULT status = resSetupSubresources(&r, device);
    if (SUCCEEDED(status))
        status = resComputeAllocationSize(device, &r);
    if (FAILED(status))
        return status;
    CilAllocRecord &first = r.allocRecords[0];
    __CilAllocRequest request = {};
    request.size = first.size;
    request.placement = r.placement;
    request.allocKind = first.allocKind;
    request.resource = &r;
    request.target = reinterpret_cast<CilAllocRecord *>(data);
    // A mirrored resource keeps its placement on a linked board.
    request.keepPlacement = device->gpuCount > 1 ? (r.hints & kResHintMirrored) : 0;
    cilFillAllocationInfo(device, &request);
    first.owner = &r;
    r.allocRecordCount = 1;
    return S_OK;
}
