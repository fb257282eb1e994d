// Shared primaries: the surface the graphics kernel made for a committed
// source (its global share handle is the primary's allocation handle) or a
// shared surface another process made (a composition's redirection
// surface, which a test makes here), the
// information a device needs to open it, and one open per device, whose
// resource handle D3DKMTDestroyAllocation gives back. A device lists the
// primary in its submissions by the handle its open answered.
#include <cstring>

#include "d3dkmt_state.h"
#include "sim/dxgk_sim.h"

using namespace simd3dkmt::detail;

namespace
{

// The primary (or shared surface) of a global share handle on the device's
// adapter, or null.
const simdxgk::Allocation *SharedPrimaryOf(D3DKMT_HANDLE device, D3DKMT_HANDLE share)
{
    int index = -1;
    if (!share || !simdxgk::UserDevice(device, &index))
        return nullptr;
    for (UINT source = 0; source < 2; source++) {
        const simdxgk::Allocation *primary = simdxgk::SourcePrimary(index, source);
        if (primary && primary->handle == share)
            return primary;
    }
    auto shared = State().sharedSurfaces.find(share);
    if (shared != State().sharedSurfaces.end() && shared->second == index)
        return simdxgk::FindAllocation(share);
    return nullptr;
}

} // namespace

namespace simd3dkmt::detail
{

bool OpenedShared(D3DKMT_HANDLE device, D3DKMT_HANDLE handle)
{
    for (const auto &[resource, open] : State().sharedOpens)
        if (open.device == device && open.primary == handle)
            return true;
    return false;
}

} // namespace simd3dkmt::detail

NTSTATUS APIENTRY D3DKMTGetSharedPrimaryHandle(D3DKMT_GETSHAREDPRIMARYHANDLE *pData)
{
    int index = -1;
    if (!pData || !AdapterOf(pData->hAdapter, &index))
        return STATUS_INVALID_PARAMETER;
    const simdxgk::Allocation *primary = simdxgk::SourcePrimary(index, pData->VidPnSourceId);
    pData->hSharedPrimary = primary ? primary->handle : 0;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTQueryResourceInfo(D3DKMT_QUERYRESOURCEINFO *pData)
{
    const simdxgk::Allocation *primary =
        pData ? SharedPrimaryOf(pData->hDevice, pData->hGlobalShare) : nullptr;
    if (!primary)
        return STATUS_INVALID_PARAMETER;
    pData->PrivateRuntimeDataSize = 0;
    pData->ResourcePrivateDriverDataSize = 0;
    pData->TotalPrivateDriverDataSize = static_cast<UINT>(primary->privateData.size());
    pData->NumAllocations = 1;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTOpenResource(D3DKMT_OPENRESOURCE *pData)
{
    const simdxgk::Allocation *primary =
        pData ? SharedPrimaryOf(pData->hDevice, pData->hGlobalShare) : nullptr;
    if (!primary)
        return STATUS_INVALID_PARAMETER;
    const UINT total = static_cast<UINT>(primary->privateData.size());
    // Every buffer the caller names must hold what the query answered.
    if (pData->NumAllocations != 1 || !pData->pOpenAllocationInfo ||
        pData->TotalPrivateDriverDataBufferSize < total || (total && !pData->pTotalPrivateDriverDataBuffer))
        return STATUS_INVALID_PARAMETER;
    if (total)
        std::memcpy(pData->pTotalPrivateDriverDataBuffer, primary->privateData.data(), total);
    D3DDDI_OPENALLOCATIONINFO &info = pData->pOpenAllocationInfo[0];
    info.hAllocation = primary->handle;
    info.pPrivateDriverData = pData->pTotalPrivateDriverDataBuffer;
    info.PrivateDriverDataSize = total;
    const D3DKMT_HANDLE resource = State().nextSharedResource++;
    State().sharedOpens[resource] = SharedOpen{pData->hDevice, primary->handle};
    pData->hResource = resource;
    return STATUS_SUCCESS;
}

namespace simd3dkmt
{

D3DKMT_HANDLE MakeSharedSurface(int adapterIndex, UINT width, UINT height, UINT *pitch)
{
    D3DKMDT_SHADOWSURFACEDATA data = {};
    data.Width = width;
    data.Height = height;
    data.Format = static_cast<D3DDDIFORMAT>(22); // X8R8G8B8
    simdxgk::Allocation made;
    if (!NT_SUCCESS(simdxgk::CreateStandardAllocation(adapterIndex, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE,
                                                      &data, &made)))
        return 0;
    State().sharedSurfaces[made.handle] = adapterIndex;
    if (pitch)
        *pitch = data.Pitch;
    return made.handle;
}

uint8_t *SharedSurfaceMemory(D3DKMT_HANDLE handle)
{
    const simdxgk::Allocation *a = State().sharedSurfaces.count(handle) ? simdxgk::FindAllocation(handle) : nullptr;
    return a ? a->cpu : nullptr;
}

void DestroySharedSurface(D3DKMT_HANDLE handle)
{
    auto found = State().sharedSurfaces.find(handle);
    if (found == State().sharedSurfaces.end())
        return;
    simdxgk::DestroyAllocations(found->second, {handle});
    State().sharedSurfaces.erase(found);
}

} // namespace simd3dkmt
