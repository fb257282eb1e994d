// D3DKMT allocations of a device: creation and destruction by the driver
// with the caller's private data (over the caller's own memory when it
// gives some), and CPU locks of their places.
#include <algorithm>
#include <cstring>

#include "d3dkmt_state.h"
#include "sim/clock.h"
#include "sim/dxgk_sim.h"

using namespace simd3dkmt::detail;

namespace
{

constexpr UINT kMaxAllocations = 4096;
constexpr UINT kMaxPrivateData = 64 * 1024;
constexpr uint64_t kWaitStep = 10000;     // 1 ms of virtual time
constexpr uint64_t kWaitLimit = 20000000; // 2 s

bool Completed(int adapter, UINT fence)
{
    return fence == 0 || static_cast<int32_t>(simdxgk::LastCompletedFence(adapter) - fence) >= 0;
}

// Every submission that referenced the allocation, on every engine, has
// completed.
bool Idle(const AllocationRecord &record)
{
    if (!Completed(record.adapter, record.lastFence))
        return false;
    for (const auto &[adapter, fence] : record.engineFences)
        if (!Completed(adapter, fence))
            return false;
    return true;
}

std::vector<uint8_t> Bytes(const void *data, UINT size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

// The allocation record of a live allocation of the calling process's device.
AllocationRecord *DeviceAllocation(D3DKMT_HANDLE device, D3DKMT_HANDLE handle)
{
    auto found = State().allocations.find(handle);
    if (found == State().allocations.end() || found->second.device != device || !simdxgk::UserDevice(device))
        return nullptr;
    return &found->second;
}

// Destroys the retired places whose submissions have completed.
void Reap()
{
    auto &retired = State().retired;
    for (size_t i = 0; i < retired.size();) {
        if (!Idle(retired[i].second)) {
            i++;
            continue;
        }
        simdxgk::DestroyAllocations(retired[i].second.adapter, {retired[i].first});
        retired.erase(retired.begin() + long(i));
    }
}

// A discard lock of a busy allocation of no resource: a new place made by
// the driver from the same private data takes the handle's role; the old
// one is retired.
NTSTATUS Rename(D3DKMT_LOCK *pData, AllocationRecord *record, const simdxgk::Allocation *allocation)
{
    simdxgk::CreateAllocationsCall call;
    const uint32_t magic[2] = {0xBABECAFE, 0};
    call.callData.assign(reinterpret_cast<const uint8_t *>(magic),
                         reinterpret_cast<const uint8_t *>(magic + 2));
    call.privateData.push_back(allocation->privateData);
    std::vector<simdxgk::Allocation> made;
    const NTSTATUS status = simdxgk::CreateAllocations(record->adapter, call, &made);
    if (!NT_SUCCESS(status) || made.empty())
        return NT_SUCCESS(status) ? STATUS_NO_MEMORY : status;
    const D3DKMT_HANDLE old = pData->hAllocation;
    AllocationRecord &fresh = State().allocations[made[0].handle];
    fresh.adapter = record->adapter;
    fresh.device = record->device;
    fresh.locks = 1;
    State().retired.emplace_back(old, *record);
    State().allocations.erase(old);
    pData->hAllocation = made[0].handle;
    pData->pData = simdxgk::FindAllocation(made[0].handle)->cpu;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS APIENTRY D3DKMTCreateAllocation(D3DKMT_CREATEALLOCATION *pData)
{
    int index;
    if (!pData || !simdxgk::UserDevice(pData->hDevice, &index) || pData->NumAllocations == 0 ||
        pData->NumAllocations > kMaxAllocations || !pData->pAllocationInfo ||
        pData->PrivateDriverDataSize > kMaxPrivateData ||
        (pData->PrivateDriverDataSize && !pData->pPrivateDriverData))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS injected;
    if (Injected(simd3dkmt::Thunk::CreateAllocation, &injected))
        return injected;
    simdxgk::CreateAllocationsCall call;
    call.callData = Bytes(pData->pPrivateDriverData, pData->PrivateDriverDataSize);
    call.resource = pData->Flags.CreateResource != 0;
    for (UINT i = 0; i < pData->NumAllocations; i++) {
        const D3DDDI_ALLOCATIONINFO &info = pData->pAllocationInfo[i];
        if (info.PrivateDriverDataSize > kMaxPrivateData ||
            (info.PrivateDriverDataSize && !info.pPrivateDriverData))
            return STATUS_INVALID_PARAMETER;
        call.privateData.push_back(Bytes(info.pPrivateDriverData, info.PrivateDriverDataSize));
        call.systemMemory.push_back(info.pSystemMem);
    }
    std::vector<simdxgk::Allocation> made;
    HANDLE resource = nullptr;
    NTSTATUS status = simdxgk::CreateAllocations(index, call, &made, &resource);
    if (!NT_SUCCESS(status))
        return status;
    for (UINT i = 0; i < pData->NumAllocations && i < made.size(); i++) {
        D3DDDI_ALLOCATIONINFO &info = pData->pAllocationInfo[i];
        info.hAllocation = made[i].handle;
        // The driver's rewrites of the private data show to the caller.
        if (info.PrivateDriverDataSize)
            std::memcpy(info.pPrivateDriverData, made[i].privateData.data(), info.PrivateDriverDataSize);
        AllocationRecord &record = State().allocations[made[i].handle];
        record.adapter = index;
        record.device = pData->hDevice;
    }
    pData->hResource = static_cast<D3DKMT_HANDLE>(reinterpret_cast<uintptr_t>(resource));
    return status;
}

NTSTATUS APIENTRY D3DKMTDestroyAllocation(const D3DKMT_DESTROYALLOCATION *pData)
{
    int index;
    if (!pData || !simdxgk::UserDevice(pData->hDevice, &index) || pData->AllocationCount > kMaxAllocations ||
        (pData->AllocationCount && !pData->phAllocationList))
        return STATUS_INVALID_PARAMETER;
    Reap();
    // An open of a shared primary gives back the device's reference only.
    auto open = State().sharedOpens.find(pData->hResource);
    if (pData->hResource && open != State().sharedOpens.end()) {
        if (open->second.device != pData->hDevice || pData->AllocationCount)
            return STATUS_INVALID_PARAMETER;
        State().sharedOpens.erase(open);
        return STATUS_SUCCESS;
    }
    std::vector<D3DKMT_HANDLE> handles(pData->phAllocationList,
                                       pData->phAllocationList + pData->AllocationCount);
    for (D3DKMT_HANDLE handle : handles)
        if (!DeviceAllocation(pData->hDevice, handle))
            return STATUS_INVALID_PARAMETER;
    // By resource: every allocation of the device that belongs to it.
    HANDLE resource = nullptr;
    if (pData->hResource) {
        resource = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pData->hResource));
        bool found = false;
        for (const auto &[handle, record] : State().allocations) {
            const simdxgk::Allocation *allocation = simdxgk::FindAllocation(handle);
            if (record.device != pData->hDevice || !allocation || allocation->resource != resource)
                continue;
            found = true;
            if (std::find(handles.begin(), handles.end(), handle) == handles.end())
                handles.push_back(handle);
        }
        if (!found)
            return STATUS_INVALID_PARAMETER;
    }
    // The GPU may still use an allocation a pending submission names: its
    // place is freed once the last such submission's fence has passed.
    std::vector<std::pair<D3DKMT_HANDLE, AllocationRecord>> records;
    for (D3DKMT_HANDLE handle : handles) {
        records.emplace_back(handle, State().allocations[handle]);
        State().allocations.erase(handle);
    }
    auto allIdle = [&records]() {
        return std::all_of(records.begin(), records.end(), [](const auto &r) { return Idle(r.second); });
    };
    for (uint64_t waited = 0; !allIdle() && waited < kWaitLimit; waited += kWaitStep) {
        sim::ClockAdvance(kWaitStep);
        simdxgk::RunDpcs();
    }
    // A place the GPU has still not passed (a held engine) stays unused
    // until it has: retired, destroyed by a later reap.
    if (!resource && !allIdle()) {
        std::vector<D3DKMT_HANDLE> done;
        for (const auto &[handle, record] : records) {
            if (Idle(record))
                done.push_back(handle);
            else
                State().retired.emplace_back(handle, record);
        }
        return done.empty() ? STATUS_SUCCESS : simdxgk::DestroyAllocations(index, done);
    }
    return simdxgk::DestroyAllocations(index, handles, resource, resource != nullptr);
}

NTSTATUS APIENTRY D3DKMTLock(D3DKMT_LOCK *pData)
{
    AllocationRecord *record = pData ? DeviceAllocation(pData->hDevice, pData->hAllocation) : nullptr;
    const simdxgk::Allocation *allocation = record ? simdxgk::FindAllocation(pData->hAllocation) : nullptr;
    if (!allocation || !allocation->cpu)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS injected;
    if (Injected(simd3dkmt::Thunk::Lock, &injected))
        return injected;
    Reap();
    if (!pData->Flags.IgnoreSync && !Idle(*record)) {
        if (pData->Flags.Discard && !pData->Flags.NoExistingReference)
            return STATUS_GRAPHICS_GPU_BUSY;
        // The caller's own pages have no second place to rename to.
        if (pData->Flags.Discard && !allocation->resource && !allocation->callerPages)
            return Rename(pData, record, allocation);
        if (pData->Flags.DonotWait)
            return STATUS_GRAPHICS_GPU_BUSY;
        for (uint64_t waited = 0; !Idle(*record) && waited < kWaitLimit;
             waited += kWaitStep) {
            sim::ClockAdvance(kWaitStep);
            simdxgk::RunDpcs();
        }
        // A wait a held engine never ends fails (a timeout status would
        // count as success and hand out no mapping).
        if (!Idle(*record))
            return STATUS_UNSUCCESSFUL;
    }
    record->locks++;
    State().lastLockPrivateData = pData->PrivateDriverData;
    pData->pData = allocation->cpu;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTUnlock(const D3DKMT_UNLOCK *pData)
{
    if (!pData || pData->NumAllocations > kMaxAllocations || (pData->NumAllocations && !pData->phAllocations))
        return STATUS_INVALID_PARAMETER;
    for (UINT i = 0; i < pData->NumAllocations; i++) {
        AllocationRecord *record = DeviceAllocation(pData->hDevice, pData->phAllocations[i]);
        if (!record || record->locks == 0)
            return STATUS_INVALID_PARAMETER;
    }
    for (UINT i = 0; i < pData->NumAllocations; i++)
        State().allocations[pData->phAllocations[i]].locks--;
    return STATUS_SUCCESS;
}

namespace
{

// A priority or residency call names live allocations of the calling
// process's device, or a resource with at least one of them.
bool ResidencyCallValid(D3DKMT_HANDLE device, D3DKMT_HANDLE resource, const D3DKMT_HANDLE *list, UINT count,
                        simd3dkmt::ResidencyCall *call)
{
    if (!simdxgk::UserDevice(device) || count > kMaxAllocations || (count && !list) || (!resource && !count))
        return false;
    call->device = device;
    call->resource = resource;
    for (UINT i = 0; i < count; i++) {
        if (!DeviceAllocation(device, list[i]))
            return false;
        call->allocations.push_back(list[i]);
    }
    if (!resource)
        return true;
    const HANDLE wanted = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(resource));
    for (const auto &[handle, record] : State().allocations) {
        const simdxgk::Allocation *allocation = simdxgk::FindAllocation(handle);
        if (record.device == device && allocation && allocation->resource == wanted)
            return true;
    }
    return false;
}

} // namespace

NTSTATUS APIENTRY D3DKMTSetAllocationPriority(const D3DKMT_SETALLOCATIONPRIORITY *pData)
{
    simd3dkmt::ResidencyCall call;
    if (!pData || !pData->pPriorities ||
        !ResidencyCallValid(pData->hDevice, pData->hResource, pData->phAllocationList, pData->AllocationCount, &call))
        return STATUS_INVALID_PARAMETER;
    call.priority = pData->pPriorities[0];
    State().priorityCalls.push_back(call);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTQueryAllocationResidency(const D3DKMT_QUERYALLOCATIONRESIDENCY *pData)
{
    simd3dkmt::ResidencyCall call;
    if (!pData || !pData->pResidencyStatus ||
        !ResidencyCallValid(pData->hDevice, pData->hResource, pData->phAllocationList, pData->AllocationCount, &call))
        return STATUS_INVALID_PARAMETER;
    const UINT count = pData->hResource ? 1 : pData->AllocationCount;
    for (UINT i = 0; i < count; i++)
        pData->pResidencyStatus[i] = State().residency;
    State().residencyQueries.push_back(call);
    return STATUS_SUCCESS;
}
