// DxgkDdiOpenAllocation and the per-device open tracking of shared
// allocations: which devices, of which processes, hold an allocation, and
// who may open one that another process holds.
#include <cstddef>

#include "wire/private_data.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "services/services.h"

namespace
{

BOOLEAN Tracked(const QxgmAllocation *allocation)
{
    return (allocation->flags & CIL_ALLOC_FLAG_SHARED) && !(allocation->flags & CIL_ALLOC_FLAG_NO_OPEN_TRACKING);
}

BOOLEAN Shares(const QxgmDevice *device)
{
    return (device->Flags & QXGM_DEVICE_SHARING_ALLOWED) != 0;
}

struct Holders {
    BOOLEAN elsewhere;  // a device of another process holds it
    BOOLEAN nonSharing; // one of those does not share
    BOOLEAN here;       // this device holds it already
};

Holders FindHolders(const QxgmAllocation *allocation, const QxgmDevice *device)
{
    Holders holders = {FALSE, FALSE, FALSE};
    for (const QxgmAllocationOpener *node = allocation->openFirst; node; node = node->next) {
        if (node->device == device)
            holders.here = TRUE;
        if (node->device->ProcessId != device->ProcessId) {
            holders.elsewhere = TRUE;
            if (!Shares(node->device))
                holders.nonSharing = TRUE;
        }
    }
    return holders;
}

// A guarded allocation held by another process opens only when this device
// and every holder there share.
BOOLEAN MayOpen(const QxgmAllocation *allocation, const QxgmDevice *device)
{
    if (!Tracked(allocation) || !(allocation->flags & CIL_ALLOC_FLAG_GUARDED_SHARING))
        return TRUE;
    const Holders holders = FindHolders(allocation, device);
    return !holders.elsewhere || (Shares(device) && !holders.nonSharing);
}

VOID UnlinkRef(QxgmDevice *device, QxgmDeviceAllocationRef *ref)
{
    if (ref->prev)
        ref->prev->next = ref->next;
    else
        device->AllocationRefHead = ref->next;
    if (ref->next)
        ref->next->prev = ref->prev;
    else
        device->AllocationRefTail = ref->prev;
    device->AllocationRefCount--;
    QxgmFreePool(ref);
}

VOID UnlinkOpener(QxgmAllocation *allocation, QxgmAllocationOpener *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        allocation->openFirst = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        allocation->openLast = node->prev;
    allocation->openCount--;
    QxgmFreePool(node);
}

// Appends the device to the allocation's list and the allocation to the
// device's; both nodes or neither.
NTSTATUS Link(QxgmAllocation *allocation, QxgmDevice *device)
{
    auto *node = static_cast<QxgmAllocationOpener *>(
        QxgmAllocatePool(0, sizeof(QxgmAllocationOpener), QXGM_POOL_TAG));
    if (!node)
        return STATUS_NO_MEMORY;
    auto *ref = static_cast<QxgmDeviceAllocationRef *>(QxgmAllocatePool(0, sizeof(QxgmDeviceAllocationRef), QXGM_POOL_TAG));
    if (!ref) {
        QxgmFreePool(node);
        return STATUS_NO_MEMORY;
    }
    node->device = device;
    node->next = nullptr;
    node->prev = allocation->openLast;
    if (allocation->openLast)
        allocation->openLast->next = node;
    else
        allocation->openFirst = node;
    allocation->openLast = node;
    allocation->openCount++;

    ref->allocation = allocation;
    ref->next = nullptr;
    ref->prev = device->AllocationRefTail;
    if (device->AllocationRefTail)
        device->AllocationRefTail->next = ref;
    else
        device->AllocationRefHead = ref;
    device->AllocationRefTail = ref;
    device->AllocationRefCount++;
    return STATUS_SUCCESS;
}

// Takes back the links this call appended: they are the device's newest
// references, and the newest node of each allocation's list for it.
VOID UnlinkNewest(QxgmDevice *device, ULONG keep)
{
    while (device->AllocationRefCount > keep && device->AllocationRefTail) {
        QxgmDeviceAllocationRef *ref = device->AllocationRefTail;
        QxgmAllocation *allocation = ref->allocation;
        for (QxgmAllocationOpener *node = allocation->openLast; node; node = node->prev) {
            if (node->device == device) {
                UnlinkOpener(allocation, node);
                break;
            }
        }
        UnlinkRef(device, ref);
    }
}

QxgmAllocation *Resolve(const DXGKRNL_INTERFACE *kernel, D3DKMT_HANDLE handle)
{
    auto getHandleData = reinterpret_cast<PDXGKCB_GETHANDLEDATA>(kernel->DxgkCbGetHandleData);
    DXGKARGCB_GETHANDLEDATA query = {};
    query.hObject = handle;
    query.Type = DXGK_HANDLE_ALLOCATION;
    return static_cast<QxgmAllocation *>(getHandleData(&query));
}

} // namespace

NTSTATUS APIENTRY DxgkDdiOpenAllocation(const HANDLE hDevice, const DXGKARG_OPENALLOCATION *pOpenAllocation)
{
    auto *device = static_cast<QxgmDevice *>(hDevice);
    if (!device || !pOpenAllocation || !device->Adapter)
        return STATUS_INVALID_PARAMETER;
    const DXGKRNL_INTERFACE *kernel = device->Adapter->KernelInterface;
    if (!kernel || !kernel->DxgkCbGetHandleData)
        return STATUS_INVALID_PARAMETER;
    const DXGKARG_OPENALLOCATION &args = *pOpenAllocation;
    if (args.NumAllocations && !args.pOpenAllocation)
        return STATUS_INVALID_PARAMETER;

    // Every entry is resolved and checked before any is linked, so a refused
    // call links nothing.
    for (UINT n = 0; n < args.NumAllocations; n++) {
        DXGK_OPENALLOCATIONINFO &entry = args.pOpenAllocation[n];
        QxgmAllocation *allocation = Resolve(kernel, entry.hAllocation);
        entry.hDeviceSpecificAllocation = allocation;
        if (!allocation || !MayOpen(allocation, device))
            return STATUS_INVALID_PARAMETER;
    }
    const ULONG before = device->AllocationRefCount;
    for (UINT n = 0; n < args.NumAllocations; n++) {
        auto *allocation = static_cast<QxgmAllocation *>(args.pOpenAllocation[n].hDeviceSpecificAllocation);
        if (!Tracked(allocation) || FindHolders(allocation, device).here)
            continue;
        NTSTATUS status = Link(allocation, device);
        if (!NT_SUCCESS(status)) {
            UnlinkNewest(device, before);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

VOID QxgmRemoveAllocationFromDevices(QxgmAllocation *allocation)
{
    // Only tracked allocations get nodes; an empty list has nothing to undo.
    QxgmAllocationOpener *node = allocation->openFirst;
    while (node) {
        QxgmAllocationOpener *next = node->next;
        QxgmDevice *device = node->device;
        for (QxgmDeviceAllocationRef *ref = device->AllocationRefHead; ref; ref = ref->next) {
            if (ref->allocation == allocation) {
                UnlinkRef(device, ref);
                break;
            }
        }
        QxgmFreePool(node);
        node = next;
    }
    allocation->openCount = 0;
    allocation->openFirst = allocation->openLast = nullptr;
}
