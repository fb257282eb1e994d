// The DXGI entries: the handle checks, the present record and the runtime's
// present and display-mode callbacks around the hardware device's methods,
// the residency and priority callbacks by resource or by each allocation of
// a placement group, and the rotation of resource identities.
#include "ddi/dxgi_entries.h"

#include <cstring>

#include "cm/cm.h"
#include "d3dumddi_present.h"
#include "ddi/draw_entries.h"
#include "ddi/handles.h"
#include "ddi/resource_entries.h"
#include "device/present.h"
#include "device/resources.h"
#include "mm/am.h"
#include "os/os.h"
#include "windows.h"

namespace
{

constexpr uint32_t kTagRotation = osTag("DQx ");
constexpr uint32_t kRotationStack = 16;
constexpr uint32_t kPlacementListMax = 16;
constexpr uint32_t kBindRenderTarget = 0x20, kBindShaderResource = 0x8, kBindPresent = 0x80;
constexpr UINT kAllCount = 0xFFFFFFFF;

Device10 *DeviceOf(DXGI_DDI_HDEVICE handle)
{
    return CheckDeviceHandle(D3D10DDI_HDEVICE{reinterpret_cast<void *>(handle)});
}

Resource10 *FindResource(const Device10 *device, DXGI_DDI_HRESOURCE handle)
{
    return static_cast<Resource10 *>(
        d3d10FindObject(device, reinterpret_cast<const void *>(handle), kObjectResource10));
}

// A resource the runtime knows (its handle set); one report when refused.
Resource10 *AcceptRuntimeResource(Device10 *device, DXGI_DDI_HRESOURCE handle)
{
    Resource10 *r = FindResource(device, handle);
    if (!r || !r->runtimeHandle) {
        ReportDeviceError(device, E_INVALIDARG);
        return nullptr;
    }
    return r;
}

HRESULT CallMethod(Device10 *device, Hw10Slot slot, const void *record)
{
    Hw10Args args = {};
    args.word[0] = reinterpret_cast<Hw10Word>(record);
    return hw10Call(device->hw, slot, &args);
}

uint32_t HandleOf(const __SvcAllocation *a)
{
    return a ? a->allocationHandle : 0;
}

// The kernel handles of a placement group's allocations (at most 16); false
// when the group cannot be listed.
bool ListGroup(Device10 *device, uint32_t group, uint32_t *handles, uint32_t *count)
{
    auto *manager = static_cast<__AmManager *>(device->cm.allocationManager);
    if (!manager)
        return false;
    uint32_t placements[kPlacementListMax];
    uint32_t n = kPlacementListMax;
    if (FAILED(amListPlacements(manager, group, &n, placements)) || n > kPlacementListMax)
        return false;
    for (uint32_t i = 0; i < n; i++) {
        AmLookup lookup = {};
        amLookupPlacement(manager, &lookup, placements[i]);
        handles[i] = lookup.backingHandle;
    }
    *count = n;
    return true;
}

void Exchange(uint32_t &a, uint32_t &b)
{
    const uint32_t t = a;
    a = b;
    b = t;
}

// Walks the two allocation rings in step (each ring is the circle of its
// records, the resource naming the first), exchanging the handles of each
// pair until either ring comes round.
void ExchangeIdentities(Resource10 *a, Resource10 *b)
{
    Exchange(a->allocationGroup, b->allocationGroup);
    auto *firstA = static_cast<__SvcAllocation *>(a->ringNext);
    auto *firstB = static_cast<__SvcAllocation *>(b->ringNext);
    __SvcAllocation *x = firstA, *y = firstB;
    while (x && y) {
        // The whole identity: the handle presents and locks name, and the
        // one (with its offset and placement) the GPU's references carry.
        Exchange(x->allocationHandle, y->allocationHandle);
        Exchange(x->lockHandle, y->lockHandle);
        Exchange(x->backingHandle, y->backingHandle);
        Exchange(x->backingOffset, y->backingOffset);
        Exchange(x->placement, y->placement);
        x = x->next, y = y->next;
        if (x == firstA || y == firstB)
            break;
    }
}

} // namespace

HRESULT APIENTRY DxgiPresent(DXGI_DDI_ARG_PRESENT *args)
{
    Device10 *device = args ? DeviceOf(args->hDevice) : nullptr;
    if (!device)
        return E_OUTOFMEMORY;
    if ((args->hSurfaceToPresent && !FindResource(device, args->hSurfaceToPresent)) ||
        (args->hDstResource && !FindResource(device, args->hDstResource)))
        return E_INVALIDARG;
    uint32_t presented = 0;
    Hw10PresentRecord record = {};
    record.args = *args;
    record.presentCb = device->dxgiCallbacks ? device->dxgiCallbacks->pfnPresentCb : nullptr;
    record.presented = &presented;
    if (device->hw->cil->options.QxGDW_DumpTimeStampForPresentClear)
        FrameTimestampBegin(device);
    HRESULT result = CallMethod(device, kHw10Present, &record);
    FrameStatsPresent(device);
    if (SUCCEEDED(result) && !presented && record.presentCb) {
        DXGIDDICB_PRESENT cb = {};
        cb.hSrcAllocation = HandleOf(record.sourceAllocation);
        cb.hDstAllocation = HandleOf(record.destinationAllocation);
        cb.pDXGIContext = args->pDXGIContext;
        cb.hContext =
            device->cm.contextCount && device->cm.contexts[0] ? device->cm.contexts[0]->hContext : nullptr;
        result = record.presentCb(device->cm.hDevice, &cb);
        device->presentCount++;
    }
    return result;
}

HRESULT APIENTRY DxgiGetGammaCaps(DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS *args)
{
    Device10 *device = args ? DeviceOf(args->hDevice) : nullptr;
    if (!device || !args->pGammaCapabilities)
        return E_INVALIDARG;
    return CallMethod(device, kHw10GetGammaCaps, args);
}

HRESULT APIENTRY DxgiSetDisplayMode(DXGI_DDI_ARG_SETDISPLAYMODE *args)
{
    Device10 *device = args ? DeviceOf(args->hDevice) : nullptr;
    if (!device)
        return E_INVALIDARG;
    Hw10DisplayModeRecord record = {nullptr, args->SubResourceIndex, nullptr};
    if (args->hResource && !(record.resource = FindResource(device, args->hResource)))
        return E_INVALIDARG;
    const HRESULT result = CallMethod(device, kHw10SetDisplayMode, &record);
    if (FAILED(result))
        return result;
    if (!device->runtimeCallbacks.pfnSetDisplayModeCb)
        return E_FAIL;
    _D3DDDICB_SETDISPLAYMODE set = {HandleOf(record.allocation), 0};
    return device->runtimeCallbacks.pfnSetDisplayModeCb(device->cm.hDevice, &set);
}

HRESULT APIENTRY DxgiSetResourcePriority(DXGI_DDI_ARG_SETRESOURCEPRIORITY *args)
{
    Device10 *device = args ? DeviceOf(args->hDevice) : nullptr;
    if (!device)
        return E_INVALIDARG;
    Resource10 *r = AcceptRuntimeResource(device, args->hResource);
    if (!r)
        return E_INVALIDARG;
    const auto setPriority = device->runtimeCallbacks.pfnSetPriorityCb;
    if (!setPriority)
        return E_FAIL;
    const UINT priority = args->Priority;
    if (!r->placement) {
        D3DDDICB_SETPRIORITY set = {r->runtimeHandle, 0, nullptr, &priority};
        return setPriority(device->cm.hDevice, &set);
    }
    if (r->allocationGroup == 0)
        return S_OK;
    uint32_t handles[kPlacementListMax], count = 0;
    // A group that cannot be listed keeps its priorities.
    if (!ListGroup(device, r->allocationGroup, handles, &count))
        return S_OK;
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < count; i++) {
        const D3DKMT_HANDLE one = handles[i];
        D3DDDICB_SETPRIORITY set = {nullptr, 1, &one, &priority};
        result = setPriority(device->cm.hDevice, &set);
    }
    return result;
}

HRESULT APIENTRY DxgiQueryResourceResidency(DXGI_DDI_ARG_QUERYRESOURCERESIDENCY *args)
{
    Device10 *device = args ? DeviceOf(args->hDevice) : nullptr;
    if (!device)
        return E_INVALIDARG;
    if (args->Resources && (!args->pResources || !args->pStatus))
        return E_INVALIDARG;
    const auto query = device->runtimeCallbacks.pfnQueryResidencyCb;
    if (args->Resources && !query)
        return E_FAIL;
    for (SIZE_T i = 0; i < args->Resources; i++) {
        Resource10 *r = AcceptRuntimeResource(device, args->pResources[i]);
        if (!r)
            return E_INVALIDARG;
        if (!r->placement) {
            UINT status = 0;
            D3DDDICB_QUERYRESIDENCY q = {r->runtimeHandle, 0, nullptr, &status};
            const HRESULT result = query(device->cm.hDevice, &q);
            if (FAILED(result))
                return result;
            if (status < 1 || status > 3)
                return E_FAIL;
            args->pStatus[i] = status;
            continue;
        }
        if (r->allocationGroup == 0)
            continue;
        uint32_t handles[kPlacementListMax], count = 0;
        if (!ListGroup(device, r->allocationGroup, handles, &count)) {
            args->pStatus[i] = D3DDDI_RESIDENCYSTATUS_RESIDENTINGPUMEMORY;
            continue;
        }
        bool shared = false, absent = false;
        for (uint32_t k = 0; k < count; k++) {
            const D3DKMT_HANDLE one = handles[k];
            UINT status = 0;
            D3DDDICB_QUERYRESIDENCY q = {nullptr, 1, &one, &status};
            const HRESULT result = query(device->cm.hDevice, &q);
            if (FAILED(result))
                return result;
            if (status < 1 || status > 3)
                return E_FAIL;
            shared = shared || status == 2;
            absent = absent || status == 3;
        }
        args->pStatus[i] = absent ? 3 : shared ? 2 : 1;
    }
    return S_OK;
}

HRESULT APIENTRY DxgiRotateResourceIdentities(DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES *args)
{
    Device10 *device = args ? DeviceOf(args->hDevice) : nullptr;
    if (!device)
        return E_INVALIDARG;
    const UINT count = args->Resources;
    if (count < 2)
        return S_OK;
    if (!args->pResources)
        return E_INVALIDARG;
    Resource10 *onStack[kRotationStack];
    Resource10 **list = onStack;
    if (count > kRotationStack) {
        void *block = nullptr;
        if (uint64_t(count) * sizeof(Resource10 *) > 0xFFFFFFFFu ||
            osAllocMem(uint32_t(count * sizeof(Resource10 *)), kTagRotation, &block) != 0 || !block) {
            OutputDebugStringA("RotateResourceIdentities - Could not allocate memory \r\n");
            return E_OUTOFMEMORY;
        }
        list = static_cast<Resource10 **>(block);
    }
    HRESULT result = S_OK;
    uint32_t bindUnion = 0;
    for (UINT i = 0; i < count && SUCCEEDED(result); i++) {
        list[i] = static_cast<Resource10 *>(
            d3d10FindObject(device, reinterpret_cast<const void *>(args->pResources[i]), kObjectResource10));
        if (!list[i]) {
            ReportDeviceError(device, E_INVALIDARG);
            result = E_INVALIDARG;
        } else if (!(list[i]->bindFlags & kBindPresent)) {
            result = E_INVALIDARG;
        } else {
            bindUnion |= list[i]->bindFlags;
        }
    }
    if (SUCCEEDED(result) && (bindUnion & ~(kBindPresent | kBindRenderTarget | kBindShaderResource)))
        result = E_INVALIDARG;
    if (SUCCEEDED(result)) {
        for (UINT i = 1; i < count; i++)
            ExchangeIdentities(list[i - 1], list[i]);
        result = CallMethod(device, kHw10RotateResourceIdentities, args);
    }
    if (list != onStack)
        osFreeMem(list);
    if (FAILED(result))
        return result;
    const D3D10DDI_CORELAYER_DEVICECALLBACKS *core = device->coreCallbacks;
    if (core && (bindUnion & kBindRenderTarget) && core->pfnStateOmRenderTargetsCb)
        core->pfnStateOmRenderTargetsCb(device->hRTCoreLayer);
    if (core && (bindUnion & kBindShaderResource)) {
        if (core->pfnStateVsSrvCb)
            core->pfnStateVsSrvCb(device->hRTCoreLayer, 0, kAllCount);
        if (core->pfnStateGsSrvCb)
            core->pfnStateGsSrvCb(device->hRTCoreLayer, 0, kAllCount);
        if (core->pfnStatePsSrvCb)
            core->pfnStatePsSrvCb(device->hRTCoreLayer, 0, kAllCount);
    }
    return S_OK;
}

HRESULT APIENTRY DxgiBlt(DXGI_DDI_ARG_BLT *args)
{
    Device10 *device = args ? DeviceOf(args->hDevice) : nullptr;
    if (!device)
        return E_OUTOFMEMORY;
    if (!FindResource(device, args->hDstResource) || !FindResource(device, args->hSrcResource))
        return E_INVALIDARG;
    return CallMethod(device, kHw10Blt, args);
}
