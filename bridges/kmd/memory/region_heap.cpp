// The region heap over the hybrid peer range: first fit in address order,
// neighbours merged on free.
#include <cstring>

#include "memory/region_heap.h"
#include "services/services.h"

namespace
{

// Hands out aligned ranges of the peer range from a circular free list sorted by Start.
// QxgmRegionHeapAlloc cuts a range from the front of the first free node that fits, and
// QxgmRegionHeapFree puts it back and joins it with touching neighbours. A node is either linked
// in the list or owned by a caller, and both kinds come from the heap's node pool. freeBytes
// tracks the sum of the sizes in the list.
QxgmRegionNode *Head(QxgmRegionHeap *heap)
{
    return &heap->FreeList;
}

// The links are nulled because an unlinked node may go straight to a caller as a handed-out range.
VOID Unlink(QxgmRegionNode *node)
{
    node->Previous->Next = node->Next;
    node->Next->Previous = node->Previous;
    node->Next = node->Previous = nullptr;
}

VOID InsertBefore(QxgmRegionNode *position, QxgmRegionNode *node)
{
    node->Next = position;
    node->Previous = position->Previous;
    position->Previous->Next = node;
    position->Previous = node;
}

} // namespace

QxgmRegionHeap *QxgmRegionHeapCreate(ULONG size)
{
    auto *heap = static_cast<QxgmRegionHeap *>(QxgmAllocatePool(0, sizeof(QxgmRegionHeap), QXGM_POOL_TAG));
    if (!heap)
        return nullptr;
    std::memset(heap, 0, sizeof(*heap));
    heap->granularity = QXGM_REGION_GRANULARITY;
    // An empty list is the head pointing at itself, so inserting and unlinking need no null tests.
    heap->FreeList.Next = heap->FreeList.Previous = &heap->FreeList;
    heap->NodePool = QxgmNodePoolCreate(QXGM_REGION_POOL_ENTRIES, sizeof(QxgmRegionNode));
    auto *node = static_cast<QxgmRegionNode *>(QxgmNodePoolAlloc(heap->NodePool));
    // This one test also covers a failed pool creation, since allocating from a null pool gives
    // null and destroying one does nothing.
    if (!node) {
        QxgmNodePoolDestroy(heap->NodePool);
        QxgmFreePool(heap);
        return nullptr;
    }
    node->Size = size;
    InsertBefore(Head(heap), node);
    heap->freeBytes = size;
    return heap;
}

VOID QxgmRegionHeapDestroy(QxgmRegionHeap *heap)
{
    if (!heap)
        return;
    QxgmNodePoolDestroy(heap->NodePool); // every node, free or handed out, is an entry of it
    QxgmFreePool(heap);
}

QxgmRegionNode *QxgmRegionHeapAlloc(QxgmRegionHeap *heap, ULONG size, ULONG alignment)
{
    if (!heap || size == 0)
        return nullptr;
    const ULONG granularity = heap->granularity;
    // Worked out in 64 bits so that a size near 4 GB cannot wrap. A size of 5000 becomes 8192.
    const ULONGLONG rounded = ((ULONGLONG)size + granularity - 1) / granularity * granularity;
    // A quick refusal only: enough free bytes in total does not mean that one node can hold them.
    if (rounded > heap->freeBytes)
        return nullptr;
    const ULONG a = alignment > granularity ? alignment : granularity;
    QxgmRegionNode *found = nullptr;
    ULONGLONG need = 0;
    for (QxgmRegionNode *node = Head(heap)->Next; node != Head(heap); node = node->Next) {
        const ULONG remainder = node->Start % a;
        // Alignment padding is part of the reservation. For size 5000 and alignment 65536, a node
        // starting at 4096 needs 61440 + 8192 = 69632 bytes, and AlignedStart becomes 65536.
        need = rounded + (remainder ? a - remainder : 0);
        if (node->Size >= need) {
            found = node;
            break;
        }
    }
    if (!found)
        return nullptr;
    const ULONG start = found->Start;
    QxgmRegionNode *result;
    // On an exact fit the free node itself is handed out, so no pool entry is needed and no empty
    // node stays in the list.
    if (found->Size == need) {
        Unlink(found);
        result = found;
    } else {
        // The new node is obtained before the free one is shrunk, so a failure leaves the heap
        // unchanged.
        result = static_cast<QxgmRegionNode *>(QxgmNodePoolAlloc(heap->NodePool));
        if (!result)
            return nullptr;
        // Cutting from the front raises Start but never past the next node, so the list stays
        // sorted.
        found->Start += (ULONG)need;
        found->Size -= (ULONG)need;
        found->AlignedStart = found->Start;
    }
    result->Size = (ULONG)need;
    result->Start = start;
    result->AlignedStart = start + (ULONG)(need - rounded);
    heap->allocations++;
    heap->freeBytes -= (ULONG)need;
    return result;
}

VOID QxgmRegionHeapFree(QxgmRegionHeap *heap, QxgmRegionNode *node)
{
    if (!heap || !node)
        return;
    heap->allocations--;
    // Size includes the padding, matching what the allocation subtracted.
    heap->freeBytes += node->Size;
    QxgmRegionNode *head = Head(heap);
    QxgmRegionNode *after = head->Next;
    while (after != head && after->Start < node->Start)
        after = after->Next;
    QxgmRegionNode *before = after->Previous;
    const ULONGLONG end = (ULONGLONG)node->Start + node->Size;
    // If the range closes a gap, all three become one node: freeing [4096, 8192) between [0, 4096)
    // and [8192, 12288) leaves [0, 12288).
    if (before != head && (ULONGLONG)before->Start + before->Size == node->Start) {
        before->Size += node->Size;
        QxgmNodePoolFree(heap->NodePool, node);
        if (after != head && (ULONGLONG)before->Start + before->Size == after->Start) {
            before->Size += after->Size;
            // Unlinked before it is freed, because the pool may return the node's whole block to
            // the system.
            Unlink(after);
            QxgmNodePoolFree(heap->NodePool, after);
        }
    } else if (after != head && end == after->Start) {
        // The following node grows downwards in place; its position in the list remains right
        // because the previous node ends below the new Start.
        after->Start = node->Start;
        after->AlignedStart = node->Start;
        after->Size += node->Size;
        QxgmNodePoolFree(heap->NodePool, node);
    } else {
        node->AlignedStart = node->Start;
        InsertBefore(after, node);
    }
}
