// Ownership of video-present sources, their display-mode lists and the
// present-queue limit. A device that owns a source exclusively is the only
// one whose flips reach it; when it gives the source back (or goes), the
// source scans out its desktop primary again, as the graphics kernel
// restores the desktop after an exclusive application.
#include "d3dkmt_state.h"
#include "sim/dxgk_sim.h"

namespace simd3dkmt
{

using namespace detail;

const std::vector<OwnerCall> &OwnerCalls()
{
    return State().ownerCalls;
}

D3DKMT_HANDLE ExclusiveOwner(int adapterIndex, UINT source)
{
    auto found = State().exclusiveOwners.find({adapterIndex, source});
    return found == State().exclusiveOwners.end() ? 0 : found->second;
}

const std::vector<D3DKMT_SETQUEUEDLIMIT> &QueuedLimits()
{
    return State().queuedLimits;
}

} // namespace simd3dkmt

namespace simd3dkmt::detail
{
namespace
{

// The desktop primary goes back on the screen of a source given back.
void RestoreDesktop(int adapter, UINT source)
{
    if (const simdxgk::Allocation *primary = simdxgk::SourcePrimary(adapter, source)) {
        constexpr UINT kModeChangeNow = 0x3; // ModeChange | FlipImmediate
        simdxgk::SetVidPnSourceAddress(adapter, source, *primary, kModeChangeNow);
    }
}

} // namespace

void ReleaseDeviceOwnership(D3DKMT_HANDLE device)
{
    auto &owners = State().exclusiveOwners;
    for (auto it = owners.begin(); it != owners.end();) {
        if (it->second != device) {
            ++it;
            continue;
        }
        const std::pair<int, UINT> place = it->first;
        it = owners.erase(it);
        RestoreDesktop(place.first, place.second);
    }
}

bool SourceOwnedElsewhere(int adapter, UINT source, D3DKMT_HANDLE device)
{
    const D3DKMT_HANDLE owner = ExclusiveOwner(adapter, source);
    return owner != 0 && owner != device;
}

} // namespace simd3dkmt::detail

using namespace simd3dkmt::detail;

extern "C" {

NTSTATUS APIENTRY D3DKMTSetVidPnSourceOwner(const D3DKMT_SETVIDPNSOURCEOWNER *pData)
{
    int index = 0;
    if (!pData || !simdxgk::UserDevice(pData->hDevice, &index))
        return STATUS_INVALID_PARAMETER;
    if (pData->VidPnSourceCount && (!pData->pType || !pData->pVidPnSourceId))
        return STATUS_INVALID_PARAMETER;
    simd3dkmt::OwnerCall call;
    call.device = pData->hDevice;
    for (UINT i = 0; i < pData->VidPnSourceCount; i++) {
        call.types.push_back(pData->pType[i]);
        call.sources.push_back(pData->pVidPnSourceId[i]);
    }
    auto answer = [&](NTSTATUS status) {
        call.status = status;
        State().ownerCalls.push_back(call);
        return status;
    };
    if (!pData->VidPnSourceCount) {
        ReleaseDeviceOwnership(pData->hDevice);
        return answer(STATUS_SUCCESS);
    }
    // Every source is checked before any is taken.
    for (UINT i = 0; i < pData->VidPnSourceCount; i++) {
        const UINT source = pData->pVidPnSourceId[i];
        if (pData->pType[i] > D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE || !simdxgk::SourcePrimary(index, source))
            return answer(STATUS_INVALID_PARAMETER);
        if (SourceOwnedElsewhere(index, source, pData->hDevice))
            return answer(STATUS_GRAPHICS_VIDPN_SOURCE_IN_USE);
    }
    for (UINT i = 0; i < pData->VidPnSourceCount; i++) {
        const std::pair<int, UINT> place = {index, pData->pVidPnSourceId[i]};
        if (pData->pType[i] == D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE) {
            State().exclusiveOwners[place] = pData->hDevice;
        } else if (State().exclusiveOwners.erase(place)) {
            RestoreDesktop(place.first, place.second);
        }
    }
    return answer(STATUS_SUCCESS);
}

// A source's one mode: its desktop primary's size, 32 bits, progressive.
NTSTATUS APIENTRY D3DKMTGetDisplayModeList(D3DKMT_GETDISPLAYMODELIST *pData)
{
    int index = 0;
    if (!pData || !AdapterOf(pData->hAdapter, &index))
        return STATUS_INVALID_PARAMETER;
    const SIZE size = simdxgk::SourcePrimarySize(index, pData->VidPnSourceId);
    const UINT count = size.cx > 0 && size.cy > 0 ? 1u : 0u;
    if (!pData->pModeList) {
        pData->ModeCount = count;
        return STATUS_SUCCESS;
    }
    if (pData->ModeCount < count) {
        pData->ModeCount = count;
        return STATUS_BUFFER_TOO_SMALL;
    }
    pData->ModeCount = count;
    if (count) {
        constexpr UINT kX8R8G8B8 = 22;
        pData->pModeList[0] = {UINT(size.cx), UINT(size.cy), kX8R8G8B8, 60, 1, 1};
    }
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTSetQueuedLimit(const D3DKMT_SETQUEUEDLIMIT *pData)
{
    if (!pData || !simdxgk::UserDevice(pData->hDevice) || pData->Type != D3DKMT_SET_QUEUEDLIMIT_PRESENT)
        return STATUS_INVALID_PARAMETER;
    State().queuedLimits.push_back(*pData);
    return STATUS_SUCCESS;
}

} // extern "C"
