#pragma once
// Slot pool: an array of fixed-size slots threaded on two circular index
// rings (free and used). It grows by doubling and hands out stable slot
// indices (GPU block pools, queries, the allocation manager, object tables).
// A slot that is free already is never freed or linked again: such a call is
// ignored, so no slot is handed out twice.
#include <cstdint>
#include "ntdef.h"

struct __CilSlotPool {
    uint8_t *slots; // capacity slots, then one free bit per slot
    int32_t capacity;
    int32_t slotSize; // bytes, at least 8
    int32_t used;
    int32_t freeHead; // -1 when no slot is free
    int32_t usedHead; // -1 when none is used
};

// Every slot begins with its ring links; the rest is the user's.
struct SlotLinks {
    int32_t prev;
    int32_t next;
};

__CilSlotPool *slotPoolCreate(int32_t slotSize, int32_t initialCapacity);
void slotPoolDestroy(__CilSlotPool *pool);
HRESULT slotPoolGrow(__CilSlotPool *pool, int32_t newCapacity); // 0 or E_OUTOFMEMORY (pool unchanged)
int32_t slotPoolAlloc(__CilSlotPool *pool); // a zeroed, self-linked slot; -1 when growing failed
void slotPoolLink(__CilSlotPool *pool, int32_t index, uint32_t keepHead);
int32_t slotPoolFree(int32_t index, __CilSlotPool *pool); // the new used-ring head
// -1 when the pool has no slots or slot 0 is in use; else 0, moved from the
// free ring to the used ring's head.
int32_t slotPoolTakeFirst(__CilSlotPool *pool);

inline SlotLinks *slotPoolLinks(__CilSlotPool *pool, int32_t index)
{
    return reinterpret_cast<SlotLinks *>(pool->slots + index * pool->slotSize);
}
inline void *slotPoolSlot(__CilSlotPool *pool, int32_t index)
{
    return slotPoolLinks(pool, index);
}

// Chunk table of up to 32 chunks of four 16-byte entries (first word bit 0:
// entry busy), the chunks taken from the owner's locked small-block pool.
struct SmallPool;
struct CilChunkTable {
    uint64_t usedMask; // bit i: chunk i exists
    uint32_t *chunks[32];
};
// 1 with the index of a chunk whose entries are all free (existing or new),
// 0 when all 32 exist and each has a busy entry, or E_OUTOFMEMORY.
HRESULT cilFindFreeChunk(CilChunkTable *table, uint32_t *outIndex, SmallPool *owner);
