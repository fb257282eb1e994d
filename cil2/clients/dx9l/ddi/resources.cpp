// The resource entries of the device functions: creation (with the front
// end's refusals, its depth-format names and the primary's registration
// with the kernel driver), destruction and opening. Every resource handed to
// the runtime is listed in the device's object set until it is destroyed,
// so a handle that is not live on this device is answered without being
// read.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/formats.h"
#include "hw/hw_device.h"
#include "wire/control_records.h"

namespace
{

D3D9Device *ResourceDevice(HANDLE hDevice)
{
    return static_cast<D3D9Device *>(hDevice);
}

constexpr uint32_t kPrimaryRegistration = 499;

// Depth formats some applications name by four characters.
struct DepthName {
    uint32_t fourCc, format;
};
constexpr DepthName kDepthNames[] = {
    {hwFourCc("32FX"), 71}, {hwFourCc("1D15"), 72}, {hwFourCc("15S1"), 73}, {hwFourCc("8D24"), 74},
    {hwFourCc("24S8"), 75}, {hwFourCc("X824"), 76}, {hwFourCc("24X8"), 77}, {hwFourCc("4D24"), 78},
    {hwFourCc("24S4"), 79}, {hwFourCc("16FX"), 80}, {hwFourCc("24F8"), 83},
};

uint32_t DepthFormat(uint32_t format)
{
    for (const DepthName &d : kDepthNames)
        if (d.fourCc == format)
            return d.format;
    return format;
}

bool IsBuffer(uint32_t flags)
{
    return flags & (D3DDDIRF_VERTEXBUFFER | D3DDDIRF_INDEXBUFFER);
}

// Bits per texel of the block-compressed formats; 0 for the others.
uint32_t BlockBits(uint32_t format)
{
    if (format == hwFourCc("DXT1") || format == hwFourCc("ATI1"))
        return 4;
    if (format == hwFourCc("DXT2") || format == hwFourCc("DXT3") || format == hwFourCc("DXT4") ||
        format == hwFourCc("DXT5") || format == hwFourCc("ATI2"))
        return 8;
    return 0;
}

// Applications that get no static buffers in video memory.
bool RefusedBuffer(uint32_t profile, const D3DDDIARG_CREATERESOURCE &c)
{
    if (!IsBuffer(c.Flags) || c.Pool == D3DDDIPOOL_SYSTEMMEM)
        return false;
    if (profile == 89)
        return true;
    return (profile == 58 || profile == 72 || profile == 85) &&
           !(c.Flags & (D3DDDIRF_DYNAMIC | D3DDDIRF_WRITEONLY));
}

bool RegistersPrimary(const D3D9Device *device, uint32_t flags)
{
    return (flags & D3DDDIRF_PRIMARY) && d3d9ProfileId(device->profile) != 10;
}

// Tells the kernel driver a primary came or went; its answer is the
// primary's placement, which the present path reads.
HRESULT SendPrimaryRegistration(D3D9Device *device, uint32_t created)
{
    uint32_t input[2] = {kPrimaryRegistration, created};
    uint32_t *placement = device->primaryPlacement;
    std::memset(device->primaryPlacement, 0, sizeof device->primaryPlacement);
    QxgmUtilPacket packet = {};
    packet.FunctionCode = QXGM_UTIL_COMMAND;
    packet.InputBuffer = uint32_t(reinterpret_cast<uintptr_t>(input));
    packet.InputSize = sizeof input;
    packet.OutputBuffer = uint32_t(reinterpret_cast<uintptr_t>(placement));
    packet.OutputSize = sizeof device->primaryPlacement;
    packet.Tag = QXGM_UTIL_TAG;
    const __CilEscapeRequest request = {&device->cm, 0, 0, &packet, sizeof packet};
    return SendEscape(&request);
}

HRESULT DestroyListed(D3D9Device *device, HwResource *resource)
{
    if (device->cm.contextCount)
        cmFlushAll(&device->cm);
    if (RegistersPrimary(device, resource->flags))
        SendPrimaryRegistration(device, 0); // the answer changes nothing here
    drvSetRemove(&device->objects, resource);
    if (HwResource *copy = resource->presentCopy) // the rotated or placed image of a primary
        hwCall(device->hw, kHwDestroyResource, reinterpret_cast<HwWord>(copy));
    resource->presentCopy = nullptr;
    if (HwResource *copy = resource->gpuCopy) // the draws' GPU copy of a system-memory buffer
        hwCall(device->hw, kHwDestroyResource, reinterpret_cast<HwWord>(copy));
    resource->gpuCopy = nullptr;
    d3d9FreeCpuShadow(device, resource);
    return hwCall(device->hw, kHwDestroyResource, reinterpret_cast<HwWord>(resource));
}

} // namespace

HwResource *d3d9LiveResource(D3D9Device *device, HANDLE hResource)
{
    return drvSetHas(&device->objects, hResource, kObjectResource) ? static_cast<HwResource *>(hResource)
                                                                    : nullptr;
}

HRESULT APIENTRY d3d9CreateResource(HANDLE hDevice, D3DDDIARG_CREATERESOURCE *create)
{
    D3D9Device *device = ResourceDevice(hDevice);
    if (!create)
        return E_INVALIDARG;
    D3DDDIARG_CREATERESOURCE copy = *create;
    if (device->sharedState && device->sharedState->OverlayBusy && (copy.Flags & D3DDDIRF_OVERLAY))
        return E_OUTOFMEMORY;
    if (copy.Flags & D3DDDIRF_ZBUFFER)
        copy.Format = DepthFormat(copy.Format);
    if (RefusedBuffer(d3d9ProfileId(device->profile), copy))
        return E_OUTOFMEMORY;
    if (!copy.pSurfList || copy.SurfCount == 0)
        return E_INVALIDARG;

    // System-memory data of block-compressed formats is given in rows of
    // 4 x 4 blocks: the driver's copy of the list says so.
    D3DDDI_SURFACEINFO *rows = nullptr;
    const uint32_t bits = BlockBits(copy.Format);
    if ((device->Interface == 7 || device->Interface == 9) && bits && copy.pSurfList[0].pSysMem) {
        void *block = nullptr;
        if (osAllocMem(copy.SurfCount * uint32_t(sizeof *rows), kTagGeneral, &block) != kOsOk || !block)
            return E_OUTOFMEMORY;
        rows = static_cast<D3DDDI_SURFACEINFO *>(block);
        for (uint32_t i = 0; i < copy.SurfCount; i++) {
            rows[i] = copy.pSurfList[i];
            rows[i].SysMemPitch = uint32_t(uint64_t(bits) * ((rows[i].Width + 3) / 4) * 4 / 8 * 4);
        }
        copy.pSurfList = rows;
    }

    HwCreateResourceRequest request = {&copy, 0, nullptr};
    HRESULT result = hwCall(device->hw, kHwCreateResource, reinterpret_cast<HwWord>(&request));
    osFreeMem(rows);
    if (FAILED(result))
        return result;
    auto *resource = static_cast<HwResource *>(copy.hResource);
    if (!drvSetInsert(&device->objects, resource, kObjectResource)) {
        hwCall(device->hw, kHwDestroyResource, reinterpret_cast<HwWord>(resource));
        return E_OUTOFMEMORY;
    }
    if (RegistersPrimary(device, copy.Flags) && SendPrimaryRegistration(device, 1) != S_OK) {
        // A primary the kernel driver does not know is of no use: it goes.
        DestroyListed(device, resource);
        return E_FAIL;
    }
    create->hResource = resource;
    return result;
}

HRESULT APIENTRY d3d9DestroyResource(HANDLE hDevice, HANDLE hResource)
{
    D3D9Device *device = ResourceDevice(hDevice);
    HwResource *resource = d3d9LiveResource(device, hResource);
    if (!resource)
        return S_OK;
    return DestroyListed(device, resource);
}

HRESULT APIENTRY d3d9OpenResource(HANDLE hDevice, D3DDDIARG_OPENRESOURCE *open)
{
    D3D9Device *device = ResourceDevice(hDevice);
    if (!open)
        return E_INVALIDARG;
    const HwOpenResourceRequest request = {open, 0};
    const HANDLE runtimeHandle = open->hResource;
    const HRESULT result = hwCall(device->hw, kHwOpenResource, reinterpret_cast<HwWord>(&request));
    if (FAILED(result)) {
        open->hResource = runtimeHandle;
        return result;
    }
    if (!drvSetInsert(&device->objects, open->hResource, kObjectResource)) {
        hwCall(device->hw, kHwDestroyResource, reinterpret_cast<HwWord>(open->hResource));
        open->hResource = runtimeHandle;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void d3d9DestroyLiveResources(D3D9Device *device)
{
    while (const void *handle = drvSetAny(&device->objects, kObjectResource))
        DestroyListed(device, static_cast<HwResource *>(const_cast<void *>(handle)));
}

// ---- Priority and residency --------------------------------------------------------

namespace
{

constexpr HRESULT kResidentInSharedMemory = HRESULT(0x08760876);
constexpr HRESULT kNotResident = HRESULT(0x08760875);
constexpr uint32_t kMaxPooledPlacements = 16;

// The pooled allocations a resource lives in (the allocation manager's),
// at most 16; none for a resource with allocations of its own.
uint32_t PooledAllocations(HwResource *resource, D3DKMT_HANDLE handles[kMaxPooledPlacements])
{
    const CilResource &r = resource->record;
    uint32_t count = 0;
    for (uint32_t i = 0; r.allocRecords && i < r.allocRecordCount && count < kMaxPooledPlacements; i++) {
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(r.allocRecords[i].handle));
        if (svc && svc->placement)
            handles[count++] = svc->backingHandle;
    }
    return count;
}

HANDLE RuntimeHandleOf(const HwResource *resource)
{
    return resource->svc.runtimeResource ? resource->svc.runtimeResource : resource->runtimeOpened;
}

} // namespace

HRESULT APIENTRY d3d9SetPriority(HANDLE hDevice, const D3DDDIARG_SETPRIORITY *arg)
{
    D3D9Device *device = ResourceDevice(hDevice);
    HwResource *resource = arg ? d3d9LiveResource(device, arg->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    auto *callback = device->cm.callbacks->pfnSetPriorityCb;
    const UINT priority = arg->Priority;
    D3DKMT_HANDLE handles[kMaxPooledPlacements];
    const uint32_t pooled = PooledAllocations(resource, handles);
    if (!pooled) {
        D3DDDICB_SETPRIORITY call = {RuntimeHandleOf(resource), 0, nullptr, &priority};
        return callback(device->cm.hDevice, &call);
    }
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < pooled; i++) {
        D3DDDICB_SETPRIORITY call = {nullptr, 1, &handles[i], &priority};
        result = callback(device->cm.hDevice, &call);
    }
    return result;
}

HRESULT APIENTRY d3d9QueryResourceResidency(HANDLE hDevice, const D3DDDIARG_QUERYRESOURCERESIDENCY *arg)
{
    D3D9Device *device = ResourceDevice(hDevice);
    if (!arg || (arg->NumResources && !arg->pHandleList))
        return E_INVALIDARG;
    HRESULT result = E_FAIL;
    for (UINT i = 0; i < arg->NumResources; i++) {
        HwResource *resource = d3d9LiveResource(device, arg->pHandleList[i]);
        if (!resource || !RuntimeHandleOf(resource))
            return E_INVALIDARG;
        D3DKMT_HANDLE handles[kMaxPooledPlacements];
        UINT status[kMaxPooledPlacements] = {};
        const uint32_t pooled = PooledAllocations(resource, handles);
        D3DDDICB_QUERYRESIDENCY query = {pooled ? nullptr : RuntimeHandleOf(resource), pooled,
                                         pooled ? handles : nullptr, status};
        const HRESULT answer = device->cm.callbacks->pfnQueryResidencyCb(device->cm.hDevice, &query);
        if (FAILED(answer))
            return answer;
        for (uint32_t j = 0; j < (pooled ? pooled : 1); j++) {
            switch (status[j]) {
            case D3DDDI_RESIDENCYSTATUS_RESIDENTINGPUMEMORY:
                result = S_OK;
                break;
            case D3DDDI_RESIDENCYSTATUS_RESIDENTINSHAREDMEMORY:
                return kResidentInSharedMemory;
            case D3DDDI_RESIDENCYSTATUS_NOTRESIDENT:
                return kNotResident;
            default:
                return E_FAIL;
            }
        }
    }
    return result;
}
