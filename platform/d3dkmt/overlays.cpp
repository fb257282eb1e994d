// The overlay thunks: each checks the device, the overlay and any allocation
// it names against the calling device's own, copies the private data into
// kernel memory for the driver's call and copies the driver's answer back.
// The flip itself reaches the engines through the command stream; the thunk
// checks it and leaves the miniport's flip entry alone, as the driver's
// entry does nothing.
#include <cstring>

#include "d3dkmt_state.h"
#include "sim/dxgk_sim.h"

using namespace simd3dkmt::detail;

namespace
{

constexpr UINT kOverlayPrivateDataLimit = 4096;

// The caller's private data as the kernel's copy; false for a size without
// a buffer or above the limit.
bool OverlayKernelCopy(const VOID *data, UINT size, std::vector<uint8_t> *copy)
{
    if (size > kOverlayPrivateDataLimit || (size && !data))
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    copy->assign(bytes, bytes + size);
    return true;
}

void OverlayCopyBack(const std::vector<uint8_t> &copy, VOID *data)
{
    if (!copy.empty())
        std::memcpy(data, copy.data(), copy.size());
}

// An allocation of 0 names none; another must be the device's.
bool OverlayAllocationOk(D3DKMT_HANDLE allocation, D3DKMT_HANDLE device)
{
    if (!allocation)
        return true;
    const auto found = State().allocations.find(allocation);
    return found != State().allocations.end() && found->second.device == device;
}

OverlayRecord *FindDeviceOverlay(D3DKMT_HANDLE overlay, D3DKMT_HANDLE device)
{
    auto found = State().overlays.find(overlay);
    return found == State().overlays.end() || found->second.device != device ? nullptr : &found->second;
}

} // namespace

namespace simd3dkmt::detail
{

void ReleaseDeviceOverlays(D3DKMT_HANDLE device)
{
    ThunkState &state = State();
    for (auto it = state.overlays.begin(); it != state.overlays.end();) {
        if (it->second.device != device) {
            ++it;
            continue;
        }
        simdxgk::DestroyOverlay(it->second.adapter, it->second.miniport);
        it = state.overlays.erase(it);
    }
}

} // namespace simd3dkmt::detail

extern "C" {

NTSTATUS APIENTRY D3DKMTCreateOverlay(D3DKMT_CREATEOVERLAY *pData)
{
    int index = -1;
    if (!pData || !simdxgk::UserDevice(pData->hDevice, &index))
        return STATUS_INVALID_PARAMETER;
    pData->hOverlay = 0;
    std::vector<uint8_t> copy;
    const D3DKMT_OVERLAYINFO &info = pData->OverlayInfo;
    if (!OverlayAllocationOk(info.hAllocation, pData->hDevice) ||
        !OverlayKernelCopy(info.pPrivateDriverData, info.PrivateDriverDataSize, &copy))
        return STATUS_INVALID_PARAMETER;
    HANDLE miniport = nullptr;
    const NTSTATUS status = simdxgk::CreateOverlay(index, pData->VidPnSourceId, &copy, &miniport);
    if (!NT_SUCCESS(status))
        return status;
    if (!miniport) {
        // An overlay the driver answered without an object cannot be used.
        return STATUS_UNSUCCESSFUL;
    }
    OverlayCopyBack(copy, info.pPrivateDriverData);
    ThunkState &state = State();
    const D3DKMT_HANDLE handle = state.nextOverlay++;
    state.overlays[handle] = OverlayRecord{index, pData->hDevice, miniport};
    pData->hOverlay = handle;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTUpdateOverlay(const D3DKMT_UPDATEOVERLAY *pData)
{
    if (!pData || !simdxgk::UserDevice(pData->hDevice))
        return STATUS_INVALID_PARAMETER;
    const OverlayRecord *overlay = FindDeviceOverlay(pData->hOverlay, pData->hDevice);
    std::vector<uint8_t> copy;
    const D3DKMT_OVERLAYINFO &info = pData->OverlayInfo;
    if (!overlay || !OverlayAllocationOk(info.hAllocation, pData->hDevice) ||
        !OverlayKernelCopy(info.pPrivateDriverData, info.PrivateDriverDataSize, &copy))
        return STATUS_INVALID_PARAMETER;
    const NTSTATUS status = simdxgk::UpdateOverlay(overlay->adapter, overlay->miniport, &copy);
    if (NT_SUCCESS(status))
        OverlayCopyBack(copy, info.pPrivateDriverData);
    return status;
}

NTSTATUS APIENTRY D3DKMTFlipOverlay(const D3DKMT_FLIPOVERLAY *pData)
{
    if (!pData || !simdxgk::UserDevice(pData->hDevice))
        return STATUS_INVALID_PARAMETER;
    std::vector<uint8_t> copy;
    if (!FindDeviceOverlay(pData->hOverlay, pData->hDevice) || !OverlayAllocationOk(pData->hSource, pData->hDevice) ||
        !OverlayKernelCopy(pData->pPrivateDriverData, pData->PrivateDriverDataSize, &copy))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTDestroyOverlay(const D3DKMT_DESTROYOVERLAY *pData)
{
    if (!pData || !simdxgk::UserDevice(pData->hDevice))
        return STATUS_INVALID_PARAMETER;
    const OverlayRecord *overlay = FindDeviceOverlay(pData->hOverlay, pData->hDevice);
    if (!overlay)
        return STATUS_INVALID_PARAMETER;
    const NTSTATUS status = simdxgk::DestroyOverlay(overlay->adapter, overlay->miniport);
    // The handle is gone whatever the driver answered: the object is freed.
    State().overlays.erase(pData->hOverlay);
    return status;
}

} // extern "C"
