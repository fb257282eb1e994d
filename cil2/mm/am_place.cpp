// Placement of allocations in the manager's pools: the class of a request,
// the pools of a class and their compaction, fence stamps, the release of a
// placement (at once when the GPU is past it, else as a pending free of its
// pool) and the groups of one resource's placements.
#include <windows.h>

#include "mm/am.h"
#include "mm/mm.h"

namespace
{

// Finds room for allocations and gives it back once the GPU has finished with it. amPlace picks a
// class, then either suballocates from that class's circular list of pools or creates an
// allocation through the callback. Fences recorded by amRecordFence are stamped on both the
// placement and its range, and they decide whether a release frees the range at once or queues it.
// Compaction later reclaims queued ranges and destroys empty pools. Placement and group numbers
// are slot numbers plus one, so 0 means none. The code takes no lock itself; the entry points hold
// the manager's.
constexpr uint32_t kShortTries = 20;
constexpr uint32_t kShortSleepUs = 100;
constexpr uint32_t kLongSleepUs = 1000;
constexpr uint32_t kLongTryWeight = 10;

// Takes a pool off its circular list and leaves it linked to itself. A pool not yet listed is also
// self-linked but is not the head, so NewPool can destroy a half-made pool without disturbing the
// list.
void Unlink(AmPool **list, AmPool *pool)
{
    if (pool->next == pool) {
        if (*list == pool)
            *list = nullptr;
    } else {
        pool->prev->next = pool->next;
        pool->next->prev = pool->prev;
        if (*list == pool)
            *list = pool->next;
    }
    pool->next = pool->prev = pool;
}

} // namespace

void amDestroyPool(__CmDevice *head, __AmManager *m, AmPool *pool)
{
    Unlink(&m->lists[pool->cls], pool);
    if (pool->handle) {
        if (pool->lockCount)
            m->cb.unlock(head, pool->handle);
        m->cb.destroy(head, pool->handle);
    }
    subAllocDestroy(pool->sub);
    osFreeMem(pool);
}

namespace
{

// A new 4 MB pool of the class at the head of its list; its allocation is
// given back when the rest cannot be made.
AmPool *NewPool(__CmDevice *head, __AmManager *m, uint32_t cls)
{
    __CilAllocPrivateData data;
    m->cb.fill(nullptr, cls, &data);
    AmPool *pool = nullptr;
    if (osAllocMem(sizeof *pool, kTagGeneral, reinterpret_cast<void **>(&pool)) != kOsOk)
        return nullptr;
    *pool = AmPool{pool, pool, nullptr, cls, 0, 0, nullptr, -1};
    if (FAILED(m->cb.create(head, &data, &pool->handle))) {
        osFreeMem(pool);
        return nullptr;
    }
    pool->sub = subAllocCreate(1, kAmPoolBytes, amCompletedStamp, nullptr);
    if (!pool->sub) {
        amDestroyPool(head, m, pool);
        return nullptr;
    }
    // Linked once everything has been made, and as the head, so that the next request tries the
    // emptiest pool first.
    if (AmPool *first = m->lists[cls]) {
        pool->next = first;
        pool->prev = first->prev;
        first->prev->next = pool;
        first->prev = pool;
    }
    m->lists[cls] = pool;
    return pool;
}

bool Allocate(__CmDevice *head, AmPool *pool, AmPlacement *p)
{
    RangeRecord *range = subAllocAlloc(pool->sub, p->size, head, p->alignment ? p->alignment : 1);
    if (!range)
        return false;
    p->range = range;
    p->pool = pool;
    p->backingHandle = pool->handle;
    p->offset = pool->sub->heap->ops->offset(pool->sub->heap->heap, range);
    return true;
}

bool TryPools(__CmDevice *head, __AmManager *m, uint32_t cls, AmPlacement *p)
{
    AmPool *first = m->lists[cls];
    if (!first)
        return false;
    AmPool *pool = first;
    do {
        if (Allocate(head, pool, p))
            return true;
        pool = pool->next;
    } while (pool != first);
    return false;
}

// Goes from cheap to costly: the present pools, the same pools after compaction has reclaimed
// finished ranges, then a new pool. The reserved class stops before the last step, as its range
// cannot grow.
HRESULT PlaceInPools(__CmDevice *head, __AmManager *m, uint32_t cls, AmPlacement *p)
{
    if (TryPools(head, m, cls, p))
        return S_OK;
    amCompactClass(head, m, cls);
    if (TryPools(head, m, cls, p))
        return S_OK;
    if (cls == kAmReservedClass)
        return E_OUTOFMEMORY;
    AmPool *pool = NewPool(head, m, cls);
    if (!pool)
        return E_OUTOFMEMORY;
    return Allocate(head, pool, p) ? S_OK : E_OUTOFMEMORY;
}

// Frees a pooled placement's range, or queues it until the GPU is past it.
void FreeRange(__CmDevice *head, __AmManager *m, AmPlacement *p)
{
    SubAllocator *sub = p->pool->sub;
    // The order of the two tests matters. An idle range enters the block at once; a busy one is
    // queued and the block is skipped; a busy one that could not be queued enters the block and is
    // told apart by the second idle test.
    if (subAllocIsIdle(sub, head, p->range) || subAllocDeferFree(sub, p->range) != kOsOk) {
        // Without a node for the pending free the wait is taken now.
        if (!subAllocIsIdle(sub, head, p->range))
            amWaitIdle(m, p);
        sub->heap->ops->free(sub->heap->heap, p->range);
    }
    p->range = nullptr;
}

// Releases one placement and returns its slot; its own allocation goes
// through the destroy callback.
HRESULT ReleaseOne(__CmDevice *head, __AmManager *m, uint32_t index, bool replaced)
{
    AmPlacement *p = amSlot(m, index);
    if (!p)
        return E_INVALIDARG;
    HRESULT status = S_OK;
    // Done while the slot still counts as live, because amLeaveGroup finds the placement through
    // amSlot.
    amLeaveGroup(m, index);
    if (replaced && p->info && p->info->renames)
        p->info->renames--;
    uint32_t compact = kAmClasses;
    if (p->cls == kAmOwnClass) {
        if (p->backingHandle)
            status = m->cb.destroy(head, p->backingHandle);
    } else if (p->range) {
        FreeRange(head, m, p);
        if (++m->releases[p->cls] % kAmCompactReleases == 0)
            compact = p->cls;
    }
    // A null info is what marks a slot as free for amSlot. The record itself is not freed here,
    // since the placements of a rename chain share it; amRemovePlacement frees it.
    p->info = nullptr;
    slotPoolFree(int32_t(index - 1), m->placements);
    // Held back until the slot is gone, because compaction may destroy the very pool this
    // placement lay in.
    if (compact < kAmClasses)
        amCompactClass(head, m, compact);
    return status;
}

} // namespace

uint64_t amCompletedStamp(void *head, void *, uint32_t)
{
    return cmGetCompletedFence(static_cast<__CmDevice *>(head));
}

AmPlacement *amSlot(__AmManager *m, uint32_t index)
{
    __CilSlotPool *pool = m->placements;
    // Index 1 is slot 0, so with a capacity of 8 the numbers 1 to 8 pass.
    if (index == 0 || index > uint32_t(pool->capacity))
        return nullptr;
    // A slot on the free ring is no placement.
    auto *p = static_cast<AmPlacement *>(slotPoolSlot(pool, int32_t(index - 1)));
    return p->info ? p : nullptr;
}

// The segment set picks a class, then the flags override it. A set of 1 gives class 1, but with
// the CPU-visible flag it becomes an own allocation; a set of 2 with that flag stays class 0. A
// fixed address moves a pooled class to the reserved one and leaves an own allocation as it is.
uint32_t amClassOf(const __CilAllocPrivateData *d, uint32_t flags)
{
    uint32_t cls;
    switch (d->readSegmentSet) {
    case 1:
        cls = (d->driverFlags & (1u << 10)) ? 3 : 1;
        break;
    case 2:
        cls = 0;
        break;
    case 3:
        cls = 2;
        break;
    default:
        cls = kAmOwnClass;
        break;
    }
    // Class 3 has no pools here: such an allocation is one of its own.
    if (cls == 3)
        cls = kAmOwnClass;
    if ((flags & kAmPlaceLarge) || ((d->allocationFlags & CIL_ALLOC_FLAG_CPU_VISIBLE) && cls == 1) ||
        (d->allocationFlags & CIL_ALLOC_FLAG_CACHED))
        cls = kAmOwnClass;
    if ((flags & kAmPlaceFixed) && cls != kAmOwnClass)
        cls = kAmReservedClass;
    return cls;
}

bool amIdle(__AmManager *m, const AmPlacement *p)
{
    // The signed difference keeps the order right even if the fence counter wraps. Completed 100
    // against last use 100 gives 0, idle; against 101 it gives -1, busy.
    return int64_t(m->cb.completed(m->cb.completedContext) - p->lastUse) >= 0;
}

bool amWaitIdle(__AmManager *m, const AmPlacement *p)
{
    // 100 us per try for the first tries, then 1 ms; the counter weighs a
    // long try as ten short ones. The fence is read again on every try.
    uint32_t waited = 0;
    for (uint32_t tries = 0; !amIdle(m, p); tries++) {
        // The limit is in units of 100 us. Twenty short tries count 20 and three long ones add 30,
        // so 50 stands for about 5 ms of requested sleep.
        if (waited > kAmWaitLimit)
            return false;
        if (tries < kShortTries) {
            osSleepMicro(kShortSleepUs);
            waited += 1;
        } else {
            osSleepMicro(kLongSleepUs);
            waited += kLongTryWeight;
        }
    }
    return true;
}

HRESULT amPlace(__CmDevice *head, __AmManager *m, AmPlaceRequest *request)
{
    const __CilAllocPrivateData *data = request->data;
    uint32_t cls = amClassOf(data, request->flags);
    AmInfo *info = static_cast<AmInfo *>(chunkPoolAlloc(m->infos));
    if (!info)
        return E_OUTOFMEMORY;
    const int32_t slot = slotPoolAlloc(m->placements);
    if (slot < 0) {
        chunkPoolFree(info, m->infos);
        return E_OUTOFMEMORY;
    }
    slotPoolLink(m->placements, slot, 0);
    auto *p = static_cast<AmPlacement *>(slotPoolSlot(m->placements, slot));
    info->data = *data;
    // Zero here means that renaming has no bound.
    info->limit = data->maxRenamingListLength;
    p->info = info;
    p->size = data->size;
    p->alignment = data->alignment;
    p->member = -1;
    HRESULT status = S_OK;
    if (cls != kAmOwnClass) {
        status = PlaceInPools(head, m, cls, p);
        // The reserved range is full: the class the private data gives.
        if (FAILED(status) && cls == kAmReservedClass) {
            // Without the fixed flag the class may turn out to be an own allocation; nothing is
            // placed here then, and the create call below does the work.
            cls = amClassOf(data, request->flags & ~kAmPlaceFixed);
            status = cls == kAmOwnClass ? S_OK : PlaceInPools(head, m, cls, p);
        }
    }
    if (SUCCEEDED(status) && cls == kAmOwnClass) {
        status = m->cb.create(head, data, &p->backingHandle);
        p->offset = 0;
    }
    if (FAILED(status)) {
        chunkPoolFree(info, m->infos);
        // Cleared before the slot goes back, so that amSlot refuses the number.
        p->info = nullptr;
        slotPoolFree(slot, m->placements);
        return status;
    }
    p->cls = cls;
    request->placement = uint32_t(slot) + 1;
    request->backingHandle = p->backingHandle;
    request->offset = p->offset;
    request->listIndexWord = p->pool ? &p->pool->listIndex : nullptr;
    // Overwrites the caller's flags with the outcome: a fixed request that fell back to another
    // class comes out as 0.
    request->flags = cls == kAmReservedClass ? kAmPlaceFixed : 0u;
    if (cls == kAmReservedClass) {
        request->localOffset = m->reserved.localOffset;
        request->gpuAddress = uint32_t(m->reserved.localOffset + p->offset);
    }
    return S_OK;
}

void amRenameSlotFree(__CmDevice *head, __AmManager *m, uint32_t index)
{
    while (AmPlacement *p = amSlot(m, index)) {
        // The next number is saved before the release gives the slot back. The chain ends at 0,
        // which amSlot refuses.
        const uint32_t next = p->pendingOld;
        p->pendingOld = 0;
        ReleaseOne(head, m, index, true);
        index = next;
    }
}

HRESULT amRemovePlacement(uint32_t index, __AmManager *m, __CmDevice *head)
{
    AmPlacement *p = amSlot(m, index);
    if (!p)
        return E_INVALIDARG;
    // The replaced placements go first, because releasing each one lowers the rename count in the
    // shared record, which is freed at the end.
    if (const uint32_t old = p->pendingOld) {
        p->pendingOld = 0;
        amRenameSlotFree(head, m, old);
        p = amSlot(m, index);
    }
    AmInfo *info = p->info;
    const HRESULT status = ReleaseOne(head, m, index, false);
    chunkPoolFree(info, m->infos);
    return status;
}

void amCompactClass(__CmDevice *head, __AmManager *m, uint32_t cls)
{
    AmPool *first = m->lists[cls];
    if (!first)
        return;
    // The reserved range is never given back.
    const bool reserved = cls == kAmReservedClass;
    AmPool *pool = first;
    bool last = false;
    while (!last) {
        // The successor and the end test are taken before the pool may be destroyed. In a ring A,
        // B, C where A is empty, destroying A makes B the new first; the walk goes on to B and
        // ends at C, whose successor is B.
        AmPool *next = pool->next;
        last = next == first;
        // Queued frees count as used space until reclaimed, so this has to come before the test
        // for an empty pool.
        subAllocReclaim(pool->sub, head);
        // A pool the open batch lists keeps its allocation-list entry.
        if (!reserved && pool->listIndex == -1 &&
            pool->sub->heap->ops->freeBytes(pool->sub->heap->heap) == kAmPoolBytes) {
            const bool wasFirst = pool == first;
            amDestroyPool(head, m, pool);
            if (wasFirst)
                first = m->lists[cls];
            if (!first)
                return;
        }
        pool = next;
    }
}

void amRecordFence(__AmManager *m, __CmDevice *head, uint32_t index, uint64_t fence)
{
    AmPlacement *p = amSlot(m, index);
    if (!p)
        return;
    p->lastUse = fence;
    // FreeRange asks the suballocator, not lastUse, whether a range is idle, so the fence has to
    // reach both.
    if (p->range)
        p->pool->sub->heap->ops->setStamp(p->pool->sub->heap->heap, p->range, fence, nullptr, 0);
    // The placements this one replaced may be named by the same batch: they
    // carry its fence before they go.
    uint32_t old = p->pendingOld;
    // Detached first, so that the chain is released once. With C replacing B and B replacing A, a
    // fence of 7 is stamped on C, B and A; then B and A are released, and their pooled ranges stay
    // queued while 7 is not complete.
    p->pendingOld = 0;
    for (uint32_t i = old; AmPlacement *q = amSlot(m, i); i = q->pendingOld) {
        q->lastUse = fence;
        if (q->range)
            q->pool->sub->heap->ops->setStamp(q->pool->sub->heap->heap, q->range, fence, nullptr, 0);
    }
    amRenameSlotFree(head, m, old);
}

void amLookupPlacement(__AmManager *m, AmLookup *out, uint32_t index)
{
    *out = AmLookup{};
    if (const AmPlacement *p = amSlot(m, index)) {
        out->backingHandle = p->backingHandle;
        out->offset = p->offset;
        out->listIndexWord = p->pool ? &p->pool->listIndex : nullptr;
    }
}

// ---- Groups -----------------------------------------------------------------

uint32_t amNewGroup(__AmManager *m)
{
    const int32_t g = slotPoolAlloc(m->groups);
    if (g < 0)
        return 0;
    slotPoolLink(m->groups, g, 0);
    auto *group = static_cast<AmGroup *>(slotPoolSlot(m->groups, g));
    group->members = slotPoolCreate(sizeof(AmMember), 8);
    if (!group->members) {
        slotPoolFree(g, m->groups);
        return 0;
    }
    return uint32_t(g) + 1;
}

// A group is live while it has a member pool; amFreeGroup clears the pointer before it returns the
// slot, so an old number is refused until the slot is reused.
static AmGroup *Group(__AmManager *m, uint32_t group)
{
    if (group == 0 || group > uint32_t(m->groups->capacity))
        return nullptr;
    auto *g = static_cast<AmGroup *>(slotPoolSlot(m->groups, int32_t(group - 1)));
    return g->members ? g : nullptr;
}

void amFreeGroup(__AmManager *m, uint32_t group)
{
    if (AmGroup *g = Group(m, group)) {
        slotPoolDestroy(g->members);
        g->members = nullptr;
        slotPoolFree(int32_t(group - 1), m->groups);
    }
}

HRESULT amDeleteResourceGroup(__AmManager *m, uint32_t group)
{
    AmGroup *g = Group(m, group);
    // Members have to be removed first, or their placements would keep the number of a group that
    // is gone.
    if (!g || g->members->used != 0)
        return E_FAIL;
    amFreeGroup(m, group);
    return S_OK;
}

HRESULT amJoinGroup(__AmManager *m, uint32_t group, uint32_t index)
{
    AmGroup *g = Group(m, group);
    AmPlacement *p = amSlot(m, index);
    if (!g || !p)
        return E_INVALIDARG;
    const int32_t member = slotPoolAlloc(g->members);
    if (member < 0)
        return E_OUTOFMEMORY;
    slotPoolLink(g->members, member, 0);
    static_cast<AmMember *>(slotPoolSlot(g->members, member))->placement = index;
    p->group = group;
    // Keeping the entry's number lets amLeaveGroup and amMoveMembership reach it without a search.
    p->member = member;
    return S_OK;
}

void amLeaveGroup(__AmManager *m, uint32_t index)
{
    AmPlacement *p = amSlot(m, index);
    if (!p || !p->group)
        return;
    if (AmGroup *g = Group(m, p->group))
        slotPoolFree(p->member, g->members);
    p->group = 0;
    p->member = -1;
}

void amMoveMembership(__AmManager *m, uint32_t from, uint32_t to)
{
    AmPlacement *a = amSlot(m, from), *b = amSlot(m, to);
    AmGroup *g = a ? Group(m, a->group) : nullptr;
    if (!g || !b)
        return;
    // The entry stays where it is and changes the placement it names, so a rename needs no
    // allocation here and cannot fail for lack of memory.
    static_cast<AmMember *>(slotPoolSlot(g->members, a->member))->placement = to;
    b->group = a->group;
    b->member = a->member;
    a->group = 0;
    a->member = -1;
}

HRESULT amListPlacements(__AmManager *m, uint32_t group, uint32_t *capacity, uint32_t *destination)
{
    AmGroup *g = Group(m, group);
    if (!g) {
        *capacity = 0;
        return S_OK;
    }
    // Works in two calls: too small a capacity returns the needed count with E_OUTOFMEMORY, and a
    // second call with that count fills the list. An unknown group lists as empty and succeeds.
    const uint32_t count = uint32_t(g->members->used);
    if (count > *capacity) {
        *capacity = count;
        return E_OUTOFMEMORY;
    }
    uint32_t n = 0;
    if (g->members->usedHead >= 0) {
        int32_t i = g->members->usedHead;
        do {
            destination[n++] = static_cast<AmMember *>(slotPoolSlot(g->members, i))->placement;
            i = slotPoolLinks(g->members, i)->next;
        } while (i != g->members->usedHead && n < count);
    }
    *capacity = n;
    return S_OK;
}
