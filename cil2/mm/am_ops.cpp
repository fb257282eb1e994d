// The memory manager's operations on placed allocations: creation, free,
// lock with renaming and the waits on the GPU, unlock, and the fence stamps
// and compaction the command manager asks for after a submission.
#include "mm/am.h"
#include "mm/mm.h"

namespace
{

// Serves requests on placed allocations under the manager's lock, which each entry point takes
// through Held before it touches a placement. Creation places each description and copies the
// result into the caller's record. A discard lock may swap a pooled placement for a new one; the
// answer carries the new number, and mmiAdoptPlacement brings a record up to date with it. The old
// placement hangs off the new one until a fence stamp or a removal releases it. Own allocations go
// to the runtime callbacks lock by lock, while pooled ones share one counted lock of their pool.
constexpr uint32_t kPoolLockFlags = kMmLockDoNotWait | kMmLockIgnoreSync;

__AmManager *Manager(__CmDevice *head)
{
    return static_cast<__AmManager *>(head->allocationManager);
}

// Scoped hold on the manager's lock. The constructor reads through the pointer at once, so callers
// that may have no manager test for null first. A copy would unlock twice, hence the deleted
// operations.
struct Held {
    __AmManager *m;
    explicit Held(__AmManager *manager) : m(manager) { osLock(m->lock); }
    ~Held() { osUnlock(m->lock); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

// A new placement of the same allocation for a discard lock; 0 when none
// could be made.
uint32_t Rename(__CmDevice *head, __AmManager *m, uint32_t index)
{
    AmPlacement *p = amSlot(m, index);
    const __CilAllocPrivateData data = p->info->data;
    AmPlaceRequest request = {};
    request.data = &data;
    request.flags = amPlaceFlags(&data, p->cls == kAmReservedClass);
    if (FAILED(amPlace(head, m, &request)))
        return 0;
    // One information record serves the allocation's placements.
    AmPlacement *fresh = amSlot(m, request.placement);
    // Looked up again because amPlace has taken a slot from the pool that p points into.
    p = amSlot(m, index);
    // amPlace gave the new placement a record of its own. It goes back, so that renames and limit
    // count for the whole chain.
    chunkPoolFree(fresh->info, m->infos);
    fresh->info = p->info;
    fresh->info->renames++;
    // The open batch may still name the old placement, so it stays alive behind the new one.
    // Discards that go from A to B to C leave the chain C, B, A.
    fresh->pendingOld = index;
    amMoveMembership(m, index, request.placement);
    return request.placement;
}

HRESULT LockOwn(__CmDevice *head, __AmManager *m, AmPlacement *p, uint32_t flags, AmLockAnswer *answer)
{
    uint32_t handle = p->backingHandle;
    void *cpu = nullptr;
    const HRESULT status = m->cb.lock(head, &handle, flags, &cpu);
    if (FAILED(status))
        return status;
    // A discard the runtime answered with a new place: the runtime retired
    // the old one, and the placement names the new.
    p->backingHandle = handle;
    p->cpu = static_cast<uint8_t *>(cpu);
    p->lockCount++;
    answer->cpu = cpu;
    return S_OK;
}

// A discard keeps its placement when the caller vouches that nothing refers to it and the GPU is
// past it; any other discard tries to rename. A plain lock waits for the GPU, fails at once with
// kMmLockDoNotWait, or skips the check with kMmLockIgnoreSync.
HRESULT LockPooled(__CmDevice *head, __AmManager *m, uint32_t flags, AmLockAnswer *answer)
{
    uint32_t index = answer->placement;
    AmPlacement *p = amSlot(m, index);
    const bool ignoreSync = flags & kMmLockIgnoreSync;
    if (!(flags & kMmLockDiscard)) {
        if (!ignoreSync && !amIdle(m, p) && ((flags & kMmLockDoNotWait) || !amWaitIdle(m, p)))
            return D3DERR_WASSTILLDRAWING;
    } else if (!((flags & kMmLockNoExistingReference) && amIdle(m, p))) {
        // renames counts replaced placements not yet released. With a limit of 3 and three
        // outstanding, the next discard is refused until some are released; a limit of 0 sets no
        // bound.
        if (p->info->limit && p->info->renames >= p->info->limit)
            return D3DERR_WASSTILLDRAWING;
        const uint32_t fresh = Rename(head, m, index);
        if (!fresh) {
            if (!(flags & kMmLockNoExistingReference))
                return E_OUTOFMEMORY;
            // The old placement is kept once the GPU is past it.
            if (!amWaitIdle(m, amSlot(m, index)))
                return D3DERR_WASSTILLDRAWING;
        } else {
            // The new placement is unhooked before the old slot is freed; otherwise it would keep
            // the number of a slot that another placement may take.
            if (flags & kMmLockNoExistingReference) {
                // Nothing of the open batch names the old one.
                amSlot(m, fresh)->pendingOld = 0;
                amRenameSlotFree(head, m, index);
            }
            index = fresh;
        }
        p = amSlot(m, index);
    }
    AmPool *pool = p->pool;
    // The first lock in a pool maps the whole pool and later ones reuse its address. The runtime
    // is told neither to wait nor to synchronize, because this placement's idleness was settled
    // above and its neighbours may still be busy.
    if (pool->lockCount == 0 && pool->handle) {
        uint32_t handle = pool->handle;
        void *cpu = nullptr;
        const HRESULT status = m->cb.lock(head, &handle, kPoolLockFlags, &cpu);
        if (FAILED(status))
            return status;
        pool->cpu = static_cast<uint8_t *>(cpu);
    }
    pool->lockCount++;
    p->lockCount++;
    answer->placement = index;
    answer->cpu = pool->cpu + p->offset;
    if (p->cls == kAmReservedClass) {
        answer->fixed = 1;
        answer->gpuAddress = uint32_t(m->reserved.localOffset + p->offset);
    }
    return S_OK;
}

} // namespace

HRESULT mmiAllocAmAllocations(__SvcAllocation **records, __CmDevice *head, const __MmAllocRequest *request)
{
    __AmManager *m = Manager(head);
    Held held(m);
    uint32_t group = 0;
    bool newGroup = false;
    if (request->resource && !request->freeIndividually) {
        group = request->resource->managerResource;
        if (!group) {
            group = amNewGroup(m);
            if (!group)
                return E_OUTOFMEMORY;
            newGroup = true;
        }
    }
    HRESULT status = S_OK;
    uint32_t done = 0;
    for (; done < request->count; done++) {
        const __MmAllocDesc &desc = request->allocations[done];
        if (!desc.privateData || desc.privateDataSize != sizeof(__CilAllocPrivateData)) {
            status = E_INVALIDARG;
            break;
        }
        const auto *data = static_cast<const __CilAllocPrivateData *>(desc.privateData);
        __SvcAllocation *record = records[done];
        AmPlaceRequest place = {};
        place.data = data;
        // The record's fixedAddress goes in as a wish and comes back below as the outcome, since
        // amPlace rewrites the flags.
        place.flags = amPlaceFlags(data, record->fixedAddress != 0);
        status = amPlace(head, m, &place);
        if (SUCCEEDED(status) && group) {
            status = amJoinGroup(m, group, place.placement);
            if (FAILED(status))
                amRemovePlacement(place.placement, m, head);
        }
        if (FAILED(status))
            break;
        record->placement = record->allocationHandle = record->lockHandle = place.placement;
        record->backingHandle = place.backingHandle;
        record->backingOffset = place.offset;
        // Placements of one pool share the pool's list index; an allocation of its own uses the
        // word in its record.
        record->listIndexWord = place.listIndexWord ? place.listIndexWord : &record->listIndex;
        // Only a placement in the reserved range has a GPU address known here.
        record->fixedAddress = (place.flags & kAmPlaceFixed) ? 1 : 0;
        record->gpuAddressLow = record->fixedAddress ? place.gpuAddress : 0;
        record->gpuAddressHigh = 0;
    }
    if (FAILED(status)) {
        // The entry that failed holds no placement by now, so a failure at index 2 undoes 0 and 1.
        // A new group is freed last, after its members have left it.
        for (uint32_t i = 0; i < done; i++) {
            amRemovePlacement(records[i]->placement, m, head);
            records[i]->placement = 0;
        }
        if (newGroup)
            amFreeGroup(m, group);
        return status;
    }
    if (newGroup)
        request->resource->managerResource = group;
    return S_OK;
}

HRESULT mmiFreeAmAllocations(uint32_t group, uint32_t count, const uint32_t *handles, __CmDevice *head)
{
    __AmManager *m = Manager(head);
    Held held(m);
    HRESULT status = S_OK;
    if (group) {
        uint32_t capacity = 0;
        // A capacity of 0 makes this a size query. It fails and reports the count, or succeeds for
        // an empty group without touching the null list.
        amListPlacements(m, group, &capacity, nullptr);
        uint32_t local[kMmMaxFreeHandles];
        uint32_t *list = local;
        if (capacity > kMmMaxFreeHandles &&
            osAllocMem(capacity * sizeof *list, kTagGeneral, reinterpret_cast<void **>(&list)) != kOsOk)
            return E_OUTOFMEMORY;
        // The removals work from a copy, because each one takes its member off the ring that was
        // listed.
        if (SUCCEEDED(amListPlacements(m, group, &capacity, list)))
            for (uint32_t i = 0; i < capacity && SUCCEEDED(status); i++)
                status = amRemovePlacement(list[i], m, head);
        if (list != local)
            osFreeMem(list);
        if (SUCCEEDED(status))
            status = amDeleteResourceGroup(m, group);
        return status;
    }
    for (uint32_t i = 0; i < count; i++) {
        status = amRemovePlacement(handles[i], m, head);
        if (FAILED(status))
            return status;
    }
    return status;
}

HRESULT mmiLockAmAllocation(__CmDevice *head, uint32_t flags, uint32_t privateData, AmLockAnswer *answer)
{
    // Acquiring the aperture is for allocations of their own.
    if (privateData == kCilLockPrivateWord)
        return E_FAIL;
    __AmManager *m = Manager(head);
    Held held(m);
    AmPlacement *p = amSlot(m, answer->placement);
    if (!p)
        return E_INVALIDARG;
    answer->fixed = 0;
    answer->gpuAddress = 0;
    // Read before the lock, because a rename moves the membership and clears the old placement's
    // group.
    const bool grouped = p->group != 0;
    const HRESULT status =
        p->cls == kAmOwnClass ? LockOwn(head, m, p, flags, answer) : LockPooled(head, m, flags, answer);
    if (FAILED(status) && grouped && (flags & kMmLockDoNotWait))
        return D3DERR_WASSTILLDRAWING;
    return status;
}

HRESULT mmiUnlockAmAllocations(__CmDevice *head, uint32_t count, const uint32_t *handles)
{
    __AmManager *m = Manager(head);
    Held held(m);
    HRESULT status = S_OK;
    for (uint32_t i = 0; i < count; i++) {
        AmPlacement *p = amSlot(m, handles[i]);
        if (!p || p->lockCount == 0) {
            status = E_INVALIDARG;
            continue;
        }
        p->lockCount--;
        if (p->cls == kAmOwnClass) {
            // Each lock of an own allocation called the runtime, so each unlock does too, without
            // waiting for the count to reach zero.
            status = m->cb.unlock(head, p->backingHandle);
            continue;
        }
        AmPool *pool = p->pool;
        // With two placements of one pool locked, the first unlock lowers the count from 2 to 1
        // and the mapping stays; the second reaches 0 and unmaps the pool.
        if (pool->lockCount && --pool->lockCount == 0 && pool->handle) {
            status = m->cb.unlock(head, pool->handle);
            pool->cpu = nullptr;
        }
    }
    return status;
}

void mmiAdoptPlacement(__CmDevice *head, __SvcAllocation *record, uint32_t placement)
{
    __AmManager *m = Manager(head);
    Held held(m);
    AmLookup found;
    amLookupPlacement(m, &found, placement);
    record->placement = placement;
    record->backingHandle = found.backingHandle;
    record->backingOffset = found.offset;
    record->listIndexWord = found.listIndexWord ? found.listIndexWord : &record->listIndex;
}

void mmiRecordFence(__CmDevice *head, const __SvcAllocation *record, uint64_t fence)
{
    __AmManager *m = Manager(head);
    if (!m || !record->placement)
        return;
    Held held(m);
    amRecordFence(m, head, record->placement, fence);
}

void mmiCountSubmission(__CmDevice *head)
{
    __AmManager *m = Manager(head);
    if (!m)
        return;
    Held held(m);
    // Compaction walks the pools of a class, so it runs once in kAmCompactEvery submissions rather
    // than on each.
    if (++m->submissions % kAmCompactEvery == 0)
        for (uint32_t cls = 0; cls < 3; cls++)
            amCompactClass(head, m, cls);
}
