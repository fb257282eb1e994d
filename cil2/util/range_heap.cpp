// First-fit range allocator over an abstract address range, with alignment,
// coalescing on free and fence stamps on every allocation.
#include <cstring>
#include "os/os.h"
#include "util/sub_alloc.h"

namespace
{

constexpr uint32_t kRecordsPerChunk = 64;

void UnlinkRange(RangeRecord *r)
{
    r->prev->next = r->next;
    r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

void InsertBefore(RangeRecord *r, RangeRecord *at)
{
    r->next = at;
    r->prev = at->prev;
    at->prev->next = r;
    at->prev = r;
}

void DropStamps(RangeHeap *heap, RangeRecord *r)
{
    RangeStampNode *node = r->overflow;
    while (node) {
        RangeStampNode *next = node->next;
        chunkPoolFree(node, heap->stampNodes);
        node = next;
    }
    r->overflow = nullptr;
    r->iterCursor = nullptr;
    r->stampMask = 0;
    r->iterMask = 0;
}

} // namespace

RangeHeap *rangeHeapCreate(uint32_t rangeSize, uint32_t granularity)
{
    void *block = nullptr;
    if (rangeSize == 0 || osAllocMem(sizeof(RangeHeap), kTagGeneral, &block) != kOsOk)
        return nullptr;
    RangeHeap *heap = static_cast<RangeHeap *>(block);
    heap->granularity = granularity ? granularity : 1;
    heap->freeList.next = heap->freeList.prev = &heap->freeList;
    heap->records = chunkPoolCreate(kRecordsPerChunk, sizeof(RangeRecord));
    heap->stampNodes = chunkPoolCreate(kRecordsPerChunk, sizeof(RangeStampNode));
    RangeRecord *whole = heap->records ? static_cast<RangeRecord *>(chunkPoolAlloc(heap->records)) : nullptr;
    if (whole == nullptr || heap->stampNodes == nullptr) {
        rangeHeapDestroy(heap);
        return nullptr;
    }
    whole->offset = 0;
    whole->size = rangeSize;
    InsertBefore(whole, &heap->freeList);
    heap->freeBytes = rangeSize;
    return heap;
}

void rangeHeapDestroy(RangeHeap *heap)
{
    if (heap == nullptr)
        return;
    chunkPoolDestroy(heap->records);
    chunkPoolDestroy(heap->stampNodes);
    osFreeMem(heap);
}

RangeRecord *rangeHeapAlloc(RangeHeap *heap, uint32_t size, uint32_t alignment)
{
    if (heap == nullptr || size == 0)
        return nullptr;
    uint64_t rounded = (uint64_t(size) + heap->granularity - 1) / heap->granularity * heap->granularity;
    if (rounded > heap->freeBytes)
        return nullptr;
    uint32_t align = alignment > heap->granularity ? alignment : heap->granularity;
    for (RangeRecord *r = heap->freeList.next; r != &heap->freeList; r = r->next) {
        uint32_t padding = r->offset % align ? align - r->offset % align : 0;
        uint64_t need = padding + rounded;
        if (r->size < need)
            continue;
        RangeRecord *taken;
        uint32_t offset = r->offset;
        if (r->size == need) {
            UnlinkRange(r);
            taken = r;
        } else {
            taken = static_cast<RangeRecord *>(chunkPoolAlloc(heap->records));
            if (taken == nullptr)
                return nullptr;
            r->size -= static_cast<uint32_t>(need);
            r->offset += static_cast<uint32_t>(need);
        }
        taken->size = static_cast<uint32_t>(need);
        taken->offset = offset;
        taken->alignedOffset = offset + padding;
        taken->lastStamp = 0;
        taken->live = 1;
        heap->freeBytes -= static_cast<uint32_t>(need);
        heap->allocations++;
        return taken;
    }
    return nullptr;
}

void rangeHeapFree(RangeHeap *heap, RangeRecord *record)
{
    // A record that is not a live allocation (freed twice, or a free range)
    // is ignored: merging it would hand its bytes out twice.
    if (heap == nullptr || record == nullptr || !record->live)
        return;
    record->live = 0;
    DropStamps(heap, record);
    heap->allocations--;
    heap->freeBytes += record->size;

    uint32_t start = record->offset;
    uint32_t end = record->offset + record->size;
    RangeRecord *before = nullptr;
    RangeRecord *after = nullptr;
    RangeRecord *r = heap->freeList.next;
    for (; r != &heap->freeList && r->offset <= end; r = r->next) {
        if (r->offset == end)
            after = r;
        if (r->offset + r->size == start)
            before = r;
    }
    if (before) {
        before->size += record->size;
        if (after) {
            before->size += after->size;
            UnlinkRange(after);
            chunkPoolFree(after, heap->records);
        }
        chunkPoolFree(record, heap->records);
    } else if (after) {
        after->size += record->size;
        after->offset = start;
        chunkPoolFree(record, heap->records);
    } else {
        InsertBefore(record, r); // r: the first range beyond the freed end, or the sentinel
    }
}

uint32_t rangeHeapFreeBytes(RangeHeap *heap)
{
    return heap ? heap->freeBytes : 0;
}

uint32_t rangeHeapSetStamp(RangeHeap *heap, RangeRecord *record, uint64_t stamp, void *context,
                           uint32_t index)
{
    if (heap == nullptr || record == nullptr)
        return kOsMissing;
    record->lastStamp = stamp;
    if (index < 8) {
        record->stamps[index] = RangeStamp{context, index, stamp};
        record->stampMask |= 1u << index;
        return kOsOk;
    }
    RangeStampNode *node = record->overflow;
    while (node && node->slot.index != index)
        node = node->next;
    if (node == nullptr) {
        node = static_cast<RangeStampNode *>(chunkPoolAlloc(heap->stampNodes));
        if (node == nullptr)
            return kOsNoMemory;
        node->next = record->overflow;
        record->overflow = node;
    }
    node->slot = RangeStamp{context, index, stamp};
    return kOsOk;
}

uint64_t rangeHeapGetStamp(RangeHeap *heap, RangeRecord *record)
{
    return record ? record->lastStamp : 0;
}
uint32_t rangeHeapOffset(RangeHeap *heap, RangeRecord *record)
{
    return record ? record->alignedOffset : 0;
}
uint32_t rangeHeapSize(RangeHeap *heap, RangeRecord *record)
{
    return record ? record->size : 0;
}

RangeStamp *rangeHeapNextStamp(RangeHeap *heap, RangeRecord *record, uint32_t restart)
{
    if (record == nullptr)
        return nullptr;
    if (restart) {
        record->iterMask = record->stampMask;
        record->iterCursor = record->overflow;
    }
    if (record->iterMask) {
        uint32_t bit = static_cast<uint32_t>(__builtin_ctz(record->iterMask));
        record->iterMask &= ~(1u << bit);
        return &record->stamps[bit];
    }
    if (record->iterCursor) {
        RangeStampNode *node = record->iterCursor;
        record->iterCursor = node->next;
        return &node->slot;
    }
    return nullptr;
}
