#pragma once
// Memory sub-allocators: a pool of fixed-size records, a first-fit range
// allocator over an abstract address range (alignment, coalescing, fence
// stamps per allocation), the deferred-free sub-allocator of the allocation
// manager and the block-ring heap of the shader compiler.
#include <cstdint>

// ---- Record pool ----------------------------------------------------------------

struct ChunkPool {
    ChunkPool *next; // circular chain of chunks; the first chunk is the pool
    ChunkPool *prev;
    uint8_t *firstRecord; // link word of the first record
    uint32_t chunkSize;   // bytes of the whole chunk
    uint32_t recordSize;
    uint32_t recordCount;
    uint32_t used;
    uint32_t *freeHead; // link word of the first free record
};

ChunkPool *chunkPoolCreate(uint32_t recordCount, uint32_t recordSize);
void *chunkPoolAlloc(ChunkPool *pool);             // zero-filled record, or null
void chunkPoolFree(void *record, ChunkPool *pool); // ignores a record that is not in use
void chunkPoolDestroy(ChunkPool *pool);

// ---- Range heap -------------------------------------------------------------------

struct RangeStamp {
    void *context; // the context that stamped it
    uint32_t index;
    uint64_t stamp;
};

struct RangeStampNode {
    RangeStampNode *next;
    uint32_t reserved;
    RangeStamp slot;
};
#if defined(__i386__)
static_assert(sizeof(RangeStampNode) == 24, "overflow stamp node");
#endif

// A free range or an allocation.
struct RangeRecord {
    RangeRecord *next;
    RangeRecord *prev;
    uint32_t size;
    uint32_t offset;        // first byte (allocations: including the alignment padding)
    uint32_t alignedOffset; // allocations
    uint64_t lastStamp;
    RangeStamp stamps[8];
    uint32_t stampMask;
    RangeStampNode *overflow;
    uint32_t iterMask; // iteration state of rangeHeapNextStamp
    RangeStampNode *iterCursor;
    uint32_t live; // 1 while an allocation
};

struct RangeHeap {
    uint32_t granularity;
    uint32_t allocations;
    uint32_t freeBytes;
    RangeRecord freeList; // sentinel of the offset-sorted circular free list
    ChunkPool *records;
    ChunkPool *stampNodes;
};

RangeHeap *rangeHeapCreate(uint32_t rangeSize, uint32_t granularity);
void rangeHeapDestroy(RangeHeap *heap);
RangeRecord *rangeHeapAlloc(RangeHeap *heap, uint32_t size, uint32_t alignment);
void rangeHeapFree(RangeHeap *heap, RangeRecord *record);
uint32_t rangeHeapFreeBytes(RangeHeap *heap);
// 0, or 3 when an overflow slot (index 8 and up) could not be made.
uint32_t rangeHeapSetStamp(RangeHeap *heap, RangeRecord *record, uint64_t stamp, void *context,
                           uint32_t index);
uint64_t rangeHeapGetStamp(RangeHeap *heap, RangeRecord *record);
uint32_t rangeHeapOffset(RangeHeap *heap, RangeRecord *record);
uint32_t rangeHeapSize(RangeHeap *heap, RangeRecord *record);
RangeStamp *rangeHeapNextStamp(RangeHeap *heap, RangeRecord *record, uint32_t restart);

// ---- Heap object --------------------------------------------------------------------

struct SubAllocHeapOps {
    RangeHeap *(*create)(uint32_t rangeSize, uint32_t granularity);
    void (*destroy)(RangeHeap *heap);
    RangeRecord *(*alloc)(RangeHeap *heap, uint32_t size, uint32_t alignment);
    void (*free)(RangeHeap *heap, RangeRecord *record);
    uint32_t (*freeBytes)(RangeHeap *heap);
    uint32_t (*setStamp)(RangeHeap *heap, RangeRecord *record, uint64_t stamp, void *context, uint32_t index);
    uint64_t (*getStamp)(RangeHeap *heap, RangeRecord *record);
    uint32_t (*offset)(RangeHeap *heap, RangeRecord *record);
    uint32_t (*size)(RangeHeap *heap, RangeRecord *record);
    RangeStamp *(*nextStamp)(RangeHeap *heap, RangeRecord *record, uint32_t restart);
};

struct SubAllocHeap {
    uint32_t kind; // always 0: the range heap
    RangeHeap *heap;
    const SubAllocHeapOps *ops;
};

SubAllocHeap *subAllocCreateHeap(uint32_t rangeSize); // granularity 4096

// ---- Deferred-free sub-allocator -------------------------------------------------------

// The stamp the GPU has passed for (context, index); context 0 and index 0
// in single-stamp mode.
typedef uint64_t (*SubAllocCompletedFn)(void *device, void *context, uint32_t index);
// The current context of every stamp index; *count receives the array's length.
typedef void *const *(*SubAllocContextsFn)(void *device, uint32_t *count);

struct SubAllocPending {
    SubAllocPending *next;
    SubAllocPending *prev;
    RangeRecord *record;
};

struct SubAllocator {
    SubAllocHeap *heap;
    uint32_t pendingCount;
    SubAllocPending *pendingHead; // circular list
    ChunkPool *pendingPool;
    uint32_t singleStamp;
    SubAllocCompletedFn completed;
    SubAllocContextsFn currentContexts;
};

SubAllocator *subAllocCreate(uint32_t singleStamp, uint32_t rangeSize, SubAllocCompletedFn completed,
                             SubAllocContextsFn currentContexts);
RangeRecord *subAllocAlloc(SubAllocator *sub, uint32_t size, void *device, uint32_t alignment);
// Queues a record to be freed once it is idle; 0, or 3 when no node could be had.
uint32_t subAllocDeferFree(SubAllocator *sub, RangeRecord *record);
uint32_t subAllocReclaim(SubAllocator *sub, void *device); // 1 when something was freed
uint32_t subAllocIsIdle(SubAllocator *sub, void *device, RangeRecord *record);
void subAllocDestroy(SubAllocator *sub);

// ---- Block-ring heap ---------------------------------------------------------------------

inline constexpr uint32_t kSubHeapTag = 0x53434850;

struct SubHeapBlock {
    SubHeapBlock *next;
    SubHeapBlock *prev;
    uint32_t size;
    uint32_t freeSeen; // free bytes as last seen
    RangeHeap *range;  // granularity 16
    uint8_t *memory;   // 16-byte aligned
    void *allocation;  // the heap block holding the memory
};

struct SubHeapPiece {
    SubHeapBlock *block;
    RangeRecord *record;
    uint32_t length;
    uint32_t tag; // kSubHeapTag
};
#if defined(__i386__)
static_assert(sizeof(SubHeapPiece) == 16, "piece header");
#endif

struct SubHeap {
    SubHeapBlock ring; // sentinel
    uint32_t firstSize;
    uint32_t totalSize;
};

SubHeap *subHeapCreate(uint32_t initialBlockSize);
uint32_t subHeapAlloc(SubHeap *heap, uint32_t length, void **out); // 0, or 1 when no block could be added
uint32_t subHeapFree(SubHeapPiece *header);                        // 0 (1 for a header without the tag)
uint32_t subHeapDestroy(SubHeap *heap);
