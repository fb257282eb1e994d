// Creation and destruction of the allocation manager, the private data of
// its pool allocations and its four callbacks into the runtime.
#include <cstring>

#include "cm/cm_private.h"
#include "mm/am.h"
#include "mm/mm.h"
#include "wire/control_records.h"

namespace
{

// Builds the allocation manager for a device and takes it down again. mmiInitAllocationManager
// fills an init record with the runtime callbacks and, where video memory is reserved, with the
// range obtained through two driver escapes; amCreate turns that record into a manager. amDestroy
// serves both as the normal teardown and as the rollback of a half-built manager, which works
// because amCreate zeroes the structure before anything can fail. The callbacks reach the runtime
// through the device head's callback table.
constexpr uint32_t kPlacementSlots = 512;
constexpr uint32_t kGroupSlots = 512;
constexpr uint32_t kInfoRecords = 512;

uint64_t Completed(__CmDevice *head)
{
    return cmGetCompletedFence(head);
}

} // namespace

HRESULT amiKMCreateAllocation(__CmDevice *head, const __CilAllocPrivateData *data, uint32_t *handle)
{
    static const __CilResourcePrivateData kCall = {kCilResourcePrivateMagic, 0};
    // The caller's record is const, while D3DDDI_ALLOCATIONINFO takes a writable pointer, so a
    // local copy is passed.
    __CilAllocPrivateData copy = *data;
    D3DDDI_ALLOCATIONINFO info = {};
    info.pPrivateDriverData = &copy;
    info.PrivateDriverDataSize = sizeof copy;
    D3DDDICB_ALLOCATE allocate = {};
    allocate.pPrivateDriverData = &kCall;
    allocate.PrivateDriverDataSize = sizeof kCall;
    // One allocation per call; hResource stays null, so the allocation belongs to no runtime
    // resource.
    allocate.NumAllocations = 1;
    allocate.pAllocationInfo = &info;
    const HRESULT status = head->callbacks->pfnAllocateCb(head->hDevice, &allocate);
    *handle = SUCCEEDED(status) ? info.hAllocation : 0;
    return status;
}

HRESULT amiKMDestroyAllocation(__CmDevice *head, uint32_t handle)
{
    D3DKMT_HANDLE one = handle;
    // With a null resource the runtime goes by the handle list, here a list of one.
    D3DDDICB_DEALLOCATE free = {nullptr, 1, &one};
    return head->callbacks->pfnDeallocateCb(head->hDevice, &free);
}

// The handle goes in and out: a discarding lock may answer with another allocation's handle, which
// the caller must use from then on. On failure neither the handle nor the address is written.
HRESULT amiKMLockAllocation(__CmDevice *head, uint32_t *handle, uint32_t flags, void **cpu)
{
    D3DDDICB_LOCK lock = {};
    lock.hAllocation = *handle;
    // Bits outside the mask are dropped before they reach the runtime.
    lock.Flags.Value = flags & kMmLockRuntimeMask;
    const HRESULT status = head->callbacks->pfnLockCb(head->hDevice, &lock);
    if (SUCCEEDED(status)) {
        *handle = lock.hAllocation;
        *cpu = lock.pData;
    }
    return status;
}

HRESULT amiKMUnlockAllocation(__CmDevice *head, uint32_t handle)
{
    D3DKMT_HANDLE one = handle;
    D3DDDICB_UNLOCK unlock = {1, &one};
    return head->callbacks->pfnUnlockCb(head->hDevice, &unlock);
}

HRESULT amiFillAllocationInfo(void *, uint32_t kind, __CilAllocPrivateData *d)
{
    // Clears the record first, so the cases below only set what differs; whatever is not named
    // here stays 0.
    std::memset(d, 0, sizeof *d);
    d->size = kAmPoolBytes;
    d->alignment = 0x4000;
    d->evictionSegmentSet = 2;
    d->maxRenamingListLength = 16;
    d->priority = 2;
    d->kind = 0;
    switch (kind) {
    case 0: // segment 2
        d->allocationFlags |= CIL_ALLOC_FLAG_CPU_VISIBLE;
        d->readSegmentSet = d->writeSegmentSet = 2;
        d->preferredSegment = 2 | CIL_PREFERRED_DIRECTION;
        // Clears the seven low bits of the segment's byte and sets its top bit, the same from-end
        // mark that cilFillAllocationInfo writes.
        d->hintedBank = (d->hintedBank & ~0x7F00u) | 0x8000;
        break;
    case 1: // segment 1
        d->allocationFlags &= ~CIL_ALLOC_FLAG_CPU_VISIBLE;
        d->readSegmentSet = d->writeSegmentSet = 1;
        d->preferredSegment = 1 | CIL_PREFERRED_DIRECTION;
        d->hintedBank = (d->hintedBank & ~0x7Fu) | 0x80;
        break;
    // Any kind other than 0 and 1 lands here, so an unexpected value still gives a usable pool
    // record.
    default: // both: segment 1, then segment 2
        d->allocationFlags |= CIL_ALLOC_FLAG_CPU_VISIBLE;
        d->readSegmentSet = d->writeSegmentSet = 3;
        // Made up of 1 | 0x20 | 2 << 6 | 0x800: segment 1 and then segment 2, each with its
        // direction bit set.
        d->preferredSegment = 0x8A1;
        d->hintedBank = (d->hintedBank & ~0x7F7Fu) | 0x8080;
        break;
    }
    return S_OK;
}

HRESULT amCreate(__CmDevice *head, const AmInitRecord *init, __AmManager **place)
{
    *place = nullptr;
    __AmManager *m = nullptr;
    if (osAllocMem(sizeof *m, kTagGeneral, reinterpret_cast<void **>(&m)) != kOsOk)
        return E_OUTOFMEMORY;
    // Has to come before the first step that can fail, since amDestroy tells by null pointers and
    // empty lists what was built.
    std::memset(m, 0, sizeof *m);
    m->head = head;
    m->cb = init->callbacks;
    m->reserved = init->reserved;
    HRESULT status = osCreateLock(&m->lock) == kOsOk ? S_OK : E_OUTOFMEMORY;
    // Without a mapped range class 4 simply has no pool.
    if (SUCCEEDED(status) && m->reserved.cpu && m->reserved.size) {
        AmPool *pool = nullptr;
        if (osAllocMem(sizeof *pool, kTagGeneral, reinterpret_cast<void **>(&pool)) != kOsOk) {
            status = E_OUTOFMEMORY;
        } else {
            *pool = AmPool{pool, pool, nullptr, kAmReservedClass, 0, 0, m->reserved.cpu, -1};
            // Linked before its sub-allocator is made, so that amDestroy finds and releases the
            // pool if that fails. The pool is a ring of one, pointing to itself.
            m->lists[kAmReservedClass] = pool;
            pool->sub = subAllocCreate(1, m->reserved.size, amCompletedStamp, nullptr);
            if (!pool->sub)
                status = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(status)) {
        m->placements = slotPoolCreate(sizeof(AmPlacement), kPlacementSlots);
        m->groups = slotPoolCreate(sizeof(AmGroup), kGroupSlots);
        m->infos = chunkPoolCreate(kInfoRecords, sizeof(AmInfo));
        // The three pools are created without a check in between and tested together; one missing
        // is enough to undo the whole manager.
        if (!m->placements || !m->groups || !m->infos)
            status = E_OUTOFMEMORY;
    }
    if (FAILED(status)) {
        // Releases whatever exists so far; the caller's pointer stays null.
        amDestroy(head, m);
        return status;
    }
    *place = m;
    return S_OK;
}

void amDestroy(__CmDevice *head, __AmManager *m)
{
    // Makes teardown valid when creation failed or never ran.
    if (!m)
        return;
    // Every placement still there goes first (their own allocations with it).
    if (m->placements)
        while (m->placements->usedHead >= 0)
            amRemovePlacement(uint32_t(m->placements->usedHead) + 1, m, head);
    if (m->groups)
        while (m->groups->usedHead >= 0) {
            // The member pool is reached through the group's slot, so it goes before the slot is
            // freed.
            const int32_t g = m->groups->usedHead;
            slotPoolDestroy(static_cast<AmGroup *>(slotPoolSlot(m->groups, g))->members);
            slotPoolFree(g, m->groups);
        }
    // Stops before class 5, which has no list; the reserved class 4 is included. The inner loop
    // ends because amDestroyPool unlinks the pool it is given. Placements are gone by now, so none
    // still refers to a pool.
    for (uint32_t cls = 0; cls < kAmOwnClass; cls++) {
        while (AmPool *pool = m->lists[cls])
            amDestroyPool(head, m, pool);
    }
    slotPoolDestroy(m->placements);
    slotPoolDestroy(m->groups);
    chunkPoolDestroy(m->infos);
    if (m->lock)
        osDeleteLock(m->lock);
    osFreeMem(m);
}

HRESULT mmiInitAllocationManager(__CmDevice *head)
{
    AmInitRecord init = {};
    init.callbacks.fill = amiFillAllocationInfo;
    init.callbacks.create = amiKMCreateAllocation;
    init.callbacks.destroy = amiKMDestroyAllocation;
    init.callbacks.lock = amiKMLockAllocation;
    init.callbacks.unlock = amiKMUnlockAllocation;
    init.callbacks.completed = Completed;
    init.callbacks.completedContext = head;
    if (head->reservedVideoMemory) {
        QxgmEscapeRecord map = {};
        map.Class = QXGM_ESCAPE_CLASS_DEVICE;
        map.Code = 18;
        QxgmEscapeRecord offset = {};
        offset.Class = QXGM_ESCAPE_CLASS_DEVICE;
        offset.Code = 19;
        // Either escape failing aborts before a manager is made.
        if (FAILED(cmEscape(head, 0, &map)) || FAILED(cmEscape(head, 0, &offset)))
            return E_FAIL;
        // No address or no size is not an error: the reserved range stays empty and the manager
        // works without class 4.
        if (map.Result[0] == 0 || map.Result[2] == 0) {
            // Both regions of the adapter are taken.
            head->reservedVideoMemory = 0;
        } else {
            init.reserved.cpu = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(map.Result[0]));
            init.reserved.size = map.Result[2];
            // Joins two halves: Result[1] = 1 and Result[0] = 0x2000 give 0x100002000.
            init.reserved.localOffset = uint64_t(offset.Result[1]) << 32 | offset.Result[0];
        }
    }
    __AmManager *manager = nullptr;
    const HRESULT status = amCreate(head, &init, &manager);
    // Stored even on failure, when it is null, which mmiDestroyAllocationManager accepts.
    head->allocationManager = manager;
    return status;
}

void mmiDestroyAllocationManager(__CmDevice *head)
{
    amDestroy(head, static_cast<__AmManager *>(head->allocationManager));
    // Cleared so that a second call finds null and does nothing.
    head->allocationManager = nullptr;
}
