// The heap object over a range heap, and the deferred-free sub-allocator of
// the allocation manager: a piece is freed only once the GPU has passed the
// fence stamps recorded on it.
#include "os/os.h"
#include "util/sub_alloc.h"

namespace
{

constexpr uint32_t kPendingPerChunk = 64;

const SubAllocHeapOps kRangeHeapOps = {
    rangeHeapCreate,   rangeHeapDestroy,  rangeHeapAlloc,  rangeHeapFree, rangeHeapFreeBytes,
    rangeHeapSetStamp, rangeHeapGetStamp, rangeHeapOffset, rangeHeapSize, rangeHeapNextStamp,
};

void SubAllocHeapDestroy(SubAllocHeap *heap)
{
    if (heap == nullptr)
        return;
    heap->ops->destroy(heap->heap);
    osFreeMem(heap);
}

} // namespace

SubAllocHeap *subAllocCreateHeap(uint32_t rangeSize)
{
    void *block = nullptr;
    if (osAllocMem(sizeof(SubAllocHeap), kTagGeneral, &block) != kOsOk)
        return nullptr;
    SubAllocHeap *heap = static_cast<SubAllocHeap *>(block);
    heap->kind = 0;
    heap->ops = &kRangeHeapOps;
    heap->heap = heap->ops->create(rangeSize, 4096);
    if (heap->heap == nullptr) {
        osFreeMem(heap);
        return nullptr;
    }
    return heap;
}

SubAllocator *subAllocCreate(uint32_t singleStamp, uint32_t rangeSize, SubAllocCompletedFn completed,
                             SubAllocContextsFn currentContexts)
{
    void *block = nullptr;
    if (osAllocMem(sizeof(SubAllocator), kTagGeneral, &block) != kOsOk)
        return nullptr;
    SubAllocator *sub = static_cast<SubAllocator *>(block);
    sub->singleStamp = singleStamp;
    sub->completed = completed;
    sub->currentContexts = currentContexts;
    sub->heap = subAllocCreateHeap(rangeSize);
    sub->pendingPool = chunkPoolCreate(kPendingPerChunk, sizeof(SubAllocPending));
    if (sub->heap == nullptr || sub->pendingPool == nullptr) {
        subAllocDestroy(sub);
        return nullptr;
    }
    return sub;
}

RangeRecord *subAllocAlloc(SubAllocator *sub, uint32_t size, void *device, uint32_t alignment)
{
    if (sub == nullptr)
        return nullptr;
    RangeRecord *record = sub->heap->ops->alloc(sub->heap->heap, size, alignment);
    if (record == nullptr && subAllocReclaim(sub, device))
        record = sub->heap->ops->alloc(sub->heap->heap, size, alignment);
    return record;
}

uint32_t subAllocDeferFree(SubAllocator *sub, RangeRecord *record)
{
    if (sub == nullptr || record == nullptr)
        return kOsMissing;
    SubAllocPending *node = static_cast<SubAllocPending *>(chunkPoolAlloc(sub->pendingPool));
    if (node == nullptr)
        return kOsNoMemory;
    node->record = record;
    if (sub->pendingHead == nullptr) {
        node->next = node->prev = node;
        sub->pendingHead = node;
    } else {
        SubAllocPending *head = sub->pendingHead;
        node->next = head;
        node->prev = head->prev;
        head->prev->next = node;
        head->prev = node;
    }
    sub->pendingCount++;
    return kOsOk;
}

uint32_t subAllocIsIdle(SubAllocator *sub, void *device, RangeRecord *record)
{
    if (sub == nullptr || record == nullptr || sub->completed == nullptr)
        return 0;
    RangeHeap *heap = sub->heap->heap;
    if (sub->singleStamp) {
        uint64_t done = sub->completed(device, nullptr, 0);
        return static_cast<int64_t>(done - sub->heap->ops->getStamp(heap, record)) >= 0 ? 1 : 0;
    }
    uint32_t count = 0;
    void *const *contexts = sub->currentContexts ? sub->currentContexts(device, &count) : nullptr;
    for (RangeStamp *slot = sub->heap->ops->nextStamp(heap, record, 1); slot;
         slot = sub->heap->ops->nextStamp(heap, record, 0)) {
        // Stamps of contexts no longer current at their index are ignored.
        if (contexts == nullptr || slot->index >= count || contexts[slot->index] != slot->context)
            continue;
        uint64_t done = sub->completed(device, slot->context, slot->index);
        if (static_cast<int32_t>(static_cast<uint32_t>(done) - static_cast<uint32_t>(slot->stamp)) < 0)
            return 0;
    }
    return 1;
}

uint32_t subAllocReclaim(SubAllocator *sub, void *device)
{
    if (sub == nullptr || sub->pendingHead == nullptr)
        return 0;
    uint32_t freed = 0;
    uint32_t remaining = sub->pendingCount;
    SubAllocPending *node = sub->pendingHead;
    while (remaining-- > 0 && sub->pendingHead) {
        SubAllocPending *next = node->next;
        if (subAllocIsIdle(sub, device, node->record)) {
            sub->heap->ops->free(sub->heap->heap, node->record);
            if (node->next == node) {
                sub->pendingHead = nullptr;
            } else {
                node->prev->next = node->next;
                node->next->prev = node->prev;
                if (sub->pendingHead == node)
                    sub->pendingHead = next;
            }
            chunkPoolFree(node, sub->pendingPool);
            sub->pendingCount--;
            freed++;
        }
        node = next;
    }
    return freed ? 1 : 0;
}

void subAllocDestroy(SubAllocator *sub)
{
    if (sub == nullptr)
        return;
    SubAllocHeapDestroy(sub->heap);
    chunkPoolDestroy(sub->pendingPool);
    osFreeMem(sub);
}
