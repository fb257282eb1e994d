#pragma once
// The region heap: places allocation copies in the peer range that the
// hybrid manager hands the adapter in hybrid-peer mode. A first-fit,
// address-ordered free list with alignment; its list nodes come from a
// small chained pool of fixed-size entries.
#include <ntddk.h>

// A chained pool of fixed-size entries. Each block is a header followed by
// its entries, each a link word and the entry's bytes. A full pool grows by
// a block of twice the entries of the last one; an emptied block other than
// the first goes back to the system.
struct QxgmNodePoolBlock {
    QxgmNodePoolBlock *NextBlock;
    QxgmNodePoolBlock *PreviousBlock;
    PUCHAR FirstEntry;
    ULONG BlockBytes;
    ULONG EntrySize;
    ULONG EntryCount;
    ULONG EntriesInUse;
    PVOID FreeChain; // link word of the first free entry
};
typedef QxgmNodePoolBlock QxgmNodePool; // the pool is its first block

QxgmNodePool *QxgmNodePoolCreate(ULONG count, ULONG entrySize);
// A zero-filled entry, or null when the pool cannot grow.
PVOID QxgmNodePoolAlloc(QxgmNodePool *pool);
VOID QxgmNodePoolFree(QxgmNodePool *pool, PVOID entry);
VOID QxgmNodePoolDestroy(QxgmNodePool *pool);

// A range of the heap: free in the list, or handed out.
struct QxgmRegionNode {
    QxgmRegionNode *Next;
    QxgmRegionNode *Previous;
    ULONG Size;
    ULONG Start;        // offset in the peer range
    ULONG AlignedStart; // Start rounded up to the requested alignment
};
#if defined(__i386__)
static_assert(sizeof(QxgmRegionNode) == 20, "region node");
#endif

struct QxgmRegionHeap {
    ULONG granularity;
    ULONG allocations;
    ULONG freeBytes;
    QxgmRegionNode FreeList; // circular, ascending start; this node is only its head
    QxgmNodePool *NodePool;
};

constexpr ULONG QXGM_REGION_GRANULARITY = 4096;
constexpr ULONG QXGM_REGION_POOL_ENTRIES = 64;

// A heap of one free range [0, size); null when pool memory runs out.
QxgmRegionHeap *QxgmRegionHeapCreate(ULONG size);
VOID QxgmRegionHeapDestroy(QxgmRegionHeap *heap);
// The node that reserves the range (its AlignedStart is where the caller's
// data goes), or null; nothing changes on failure.
QxgmRegionNode *QxgmRegionHeapAlloc(QxgmRegionHeap *heap, ULONG size, ULONG alignment);
VOID QxgmRegionHeapFree(QxgmRegionHeap *heap, QxgmRegionNode *node);
