// The Present and SetDisplayMode entries: the primary moved into its
// rotated or placed copy, the present-time overlays, the multi-GPU shadow
// surfaces, the frame counters and the frame dump's present record, around
// the hardware device's present (method 29) and display mode (method 28).
//
// Input policy: a source or destination handle not live on this device is
// E_INVALIDARG with nothing presented; the placement the kernel answered is
// clipped to the copy before it is copied into.
#include <algorithm>

#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "options/reg_options.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kBltRotate = 0x80;
constexpr uint32_t kPresentRecordCode = 36;

D3D9Device *PresentDevice(HANDLE hDevice)
{
    return static_cast<D3D9Device *>(hDevice);
}

bool Exchanged(uint32_t rotation)
{
    return rotation == 2 || rotation == 4;
}

uint32_t PoolOfPlacement(uint32_t placement)
{
    switch (placement) {
    case 1:
        return D3DDDIPOOL_SYSTEMMEM;
    case 2:
        return D3DDDIPOOL_LOCALVIDMEM;
    case 4:
        return D3DDDIPOOL_NONLOCALVIDMEM;
    default:
        return D3DDDIPOOL_VIDEOMEMORY;
    }
}

// The primary's copy for its rotated or placed image: one surface per
// sub-resource, width and height exchanged for a quarter turn.
HRESULT EnsurePresentCopy(D3D9Device *device, HwResource *primary)
{
    if (primary->presentCopy)
        return S_OK;
    const CilResource &r = primary->record;
    if (!r.subresources || !r.subresourceCount)
        return E_FAIL;
    void *block = nullptr;
    if (osAllocMem(r.subresourceCount * uint32_t(sizeof(D3DDDI_SURFACEINFO)), kTagGeneral, &block) != kOsOk ||
        !block)
        return E_OUTOFMEMORY;
    auto *surfaces = static_cast<D3DDDI_SURFACEINFO *>(block);
    const bool exchanged = Exchanged(r.rotation);
    for (uint32_t i = 0; i < r.subresourceCount; i++) {
        const CilSubresource &s = r.subresources[i];
        surfaces[i] = {exchanged ? s.height : s.width, exchanged ? s.width : s.height, s.depth ? s.depth : 1,
                       nullptr, 0, 0};
    }
    D3DDDIARG_CREATERESOURCE create = {};
    create.Format = primary->format;
    create.Pool = PoolOfPlacement(r.placement);
    create.pSurfList = surfaces;
    create.SurfCount = primary->surfaceCount ? std::min(primary->surfaceCount, r.subresourceCount)
                                             : r.subresourceCount;
    create.MipLevels = r.mipCount;
    create.VidPnSourceId = r.vidPnSourceId;
    create.RefreshRate = {60, 1};
    create.Flags = primary->flags;
    create.Rotation = r.rotation;
    HwCreateResourceRequest request = {&create, 1, nullptr};
    const HRESULT status = hwCall(device->hw, kHwCreateResource, reinterpret_cast<HwWord>(&request));
    osFreeMem(block);
    if (FAILED(status) || !create.hResource)
        return FAILED(status) ? status : E_FAIL;
    primary->presentCopy = static_cast<HwResource *>(create.hResource);
    return S_OK;
}

uint32_t Rotation(const HwResource *resource)
{
    return resource->record.rotation ? resource->record.rotation : 1;
}

bool PlacementActive(const D3D9Device *device)
{
    return d3d9ProfileId(device->profile) != 10 && device->primaryPlacement[0];
}

// The source's image in its copy, rotated or at the kernel's placement;
// the present then shows the copy. A copy that cannot be made leaves the
// present as it was.
void TransformPrimary(D3D9Device *device, HwPresentRecord *record)
{
    HwResource *source = record->source;
    const uint32_t rotation = Rotation(source);
    if (!(record->flags & D3DDDIPRESENT_FLIP) || (rotation <= 1 && !PlacementActive(device)))
        return;
    if (FAILED(EnsurePresentCopy(device, source)))
        return;
    HwResource *copy = source->presentCopy;
    const CilResource &r = source->record;
    if (record->sourceSub >= r.subresourceCount || record->sourceSub >= copy->record.subresourceCount)
        return;
    const CilSubresource &s = r.subresources[record->sourceSub];
    const CilSubresource &c = copy->record.subresources[record->sourceSub];
    D3DDDIARG_BLT blt = {};
    blt.hSrcResource = source;
    blt.SrcSubResourceIndex = record->sourceSub;
    blt.SrcRect = {0, 0, LONG(s.width), LONG(s.height)};
    blt.hDstResource = copy;
    blt.DstSubResourceIndex = record->sourceSub;
    if (rotation > 1) {
        blt.DstRect = {0, 0, LONG(Exchanged(rotation) ? s.height : s.width),
                       LONG(Exchanged(rotation) ? s.width : s.height)};
        blt.Flags = kBltRotate;
    } else {
        const uint32_t *p = device->primaryPlacement;
        const int64_t x = int32_t(p[1]), y = int32_t(p[2]);
        const int64_t right = std::min<int64_t>(x + p[3], c.width), bottom = std::min<int64_t>(y + p[4], c.height);
        if (x < 0 || y < 0 || x >= right || y >= bottom)
            return;
        blt.DstRect = {LONG(x), LONG(y), LONG(right), LONG(bottom)};
    }
    if (FAILED(hwCall(device->hw, kHwBlt, reinterpret_cast<HwWord>(&blt))))
        return;
    record->source = copy;
}

// The shadow surfaces and synchronisation tables of a multi-GPU flip.
void PrepareMultiGpuFlip(D3D9Device *device, const HwPresentRecord *record)
{
    HwResource *source = record->source;
    if (!(record->flags & D3DDDIPRESENT_FLIP) || !device->multiGpuMode || source->shadowResource ||
        device->shadowResources[0] || device->shadowResources[1])
        return;
    const bool noFlipContext = (record->flipInterval && device->sharedState && device->sharedState->EngineLock == 0) ||
                               device->options->QxGDW_MULTIG_ForceNoFlipContext;
    if (noFlipContext) {
        // The device's two shadows stand in for partners: the GPUs take
        // turns on the one surface.
        CreateDeviceShadows(device, source);
        device->hw->singleSurfaceAfr = 1;
        return;
    }
    CreateSyncTable(device, source);
    CreateFlipShadow(source, &source->shadowResource, device);
    if (source->shadowResource)
        CreateFlipSyncTable(source->shadowResource, device);
}

} // namespace

HRESULT APIENTRY d3d9SetDisplayMode(HANDLE hDevice, const D3DDDIARG_SETDISPLAYMODE *arg)
{
    D3D9Device *device = PresentDevice(hDevice);
    HwResource *primary = arg ? d3d9LiveResource(device, arg->hResource) : nullptr;
    if (!primary)
        return E_INVALIDARG;
    HwDisplayModeRecord record = {primary, arg->SubResourceIndex, 0};
    if (Rotation(primary) > 1 && !primary->presentCopy) {
        if (FAILED(EnsurePresentCopy(device, primary)))
            return E_FAIL;
        record.resource = primary->presentCopy;
    }
    const HRESULT status = hwCall(device->hw, kHwSetDisplayMode, reinterpret_cast<HwWord>(&record));
    if (FAILED(status))
        return status;
    _D3DDDICB_SETDISPLAYMODE set = {};
    set.hPrimaryAllocation =
        record.allocation ? reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.allocation))->allocationHandle
                          : 0;
    return device->cm.callbacks->pfnSetDisplayModeCb(device->cm.hDevice, &set);
}

HRESULT APIENTRY d3d9Present(HANDLE hDevice, const D3DDDIARG_PRESENT *arg)
{
    D3D9Device *device = PresentDevice(hDevice);
    if (!arg)
        return E_INVALIDARG;
    HwResource *source = arg->hSrcResource ? d3d9LiveResource(device, arg->hSrcResource) : nullptr;
    HwResource *destination = arg->hDstResource ? d3d9LiveResource(device, arg->hDstResource) : nullptr;
    if ((arg->hSrcResource && !source) || (arg->hDstResource && !destination))
        return E_INVALIDARG;
    const CilRegOptions *o = device->options;
    HwPresentRecord record = {source, arg->SrcSubResourceIndex, destination, arg->DstSubResourceIndex,
                              arg->Flags, arg->FlipInterval, 0, 0, 0};
    if (o->adapterSettings[kSettingCount - 1] != 3 && d3d9ProfileId(device->profile) != 10)
        DrawGpuLoadIndicator(&device->gpuLoad, device, &record, device->hw->gpuCount);
    if (o->QxGDW_DumpTimeStampForPresentClear)
        BeginTimeStamp(device);
    if (o->QxGDW_D3D_ForceSWTL || o->QxGDW_D3D_SwCulling)
        UpdateSwCullStatistics(device, 0x10000, 0);
    if (source) {
        TransformPrimary(device, &record);
        PrepareMultiGpuFlip(device, &record);
    }
    const HRESULT result = hwCall(device->hw, kHwPresent, reinterpret_cast<HwWord>(&record));
    if (o->QxGDW_DumpTimeStamp && o->QxGDW_DumpTimeStampForPresentClear)
        WriteTimeStampRecord(kPresentRecordCode, device);
    WriteHeldTimeStamps(device);
    device->frameNumber++;
    device->drawNumber = 0;
    return result;
}
