#include "util/slot_pool.h"

#include <cstring>
#include "os/os.h"
#include "util/block_pool.h"

namespace
{

void Unlink(__CilSlotPool *pool, int32_t index)
{
    SlotLinks *s = slotPoolLinks(pool, index);
    slotPoolLinks(pool, s->prev)->next = s->next;
    slotPoolLinks(pool, s->next)->prev = s->prev;
    s->prev = s->next = index;
}

// Inserts a self-linked slot before 'head' in head's ring.
void InsertBefore(__CilSlotPool *pool, int32_t index, int32_t head)
{
    SlotLinks *s = slotPoolLinks(pool, index);
    SlotLinks *h = slotPoolLinks(pool, head);
    s->next = head;
    s->prev = h->prev;
    slotPoolLinks(pool, h->prev)->next = index;
    h->prev = index;
}

bool Valid(const __CilSlotPool *pool, int32_t index)
{
    return pool && index >= 0 && index < pool->capacity;
}

// One bit per slot, set while the slot is on the free ring, kept behind the
// slots in the same block. Freeing or linking a free slot would thread it on
// two rings and hand it out twice, so both are refused.
uint32_t FreeBitsOffset(int32_t capacity, int32_t slotSize)
{
    return (uint32_t(capacity) * uint32_t(slotSize) + 3) & ~3u;
}

uint32_t FreeBitsWords(int32_t capacity)
{
    return (uint32_t(capacity) + 31) / 32;
}

uint32_t *FreeBits(const __CilSlotPool *pool)
{
    return reinterpret_cast<uint32_t *>(pool->slots + FreeBitsOffset(pool->capacity, pool->slotSize));
}

bool IsFree(const __CilSlotPool *pool, int32_t index)
{
    return (FreeBits(pool)[index / 32] >> (index % 32)) & 1;
}

void MarkFree(__CilSlotPool *pool, int32_t index, bool free)
{
    uint32_t &word = FreeBits(pool)[index / 32];
    const uint32_t bit = 1u << (index % 32);
    word = free ? word | bit : word & ~bit;
}

} // namespace

__CilSlotPool *slotPoolCreate(int32_t slotSize, int32_t initialCapacity)
{
    if (slotSize < static_cast<int32_t>(sizeof(SlotLinks)) || initialCapacity < 0)
        return nullptr;
    void *block = nullptr;
    if (osAllocMem(sizeof(__CilSlotPool), kTagGeneral, &block) != kOsOk)
        return nullptr;
    __CilSlotPool *pool = static_cast<__CilSlotPool *>(block);
    pool->slotSize = slotSize;
    pool->freeHead = -1;
    pool->usedHead = -1;
    if (initialCapacity > 0 && slotPoolGrow(pool, initialCapacity) != S_OK) {
        osFreeMem(pool);
        return nullptr;
    }
    return pool;
}

void slotPoolDestroy(__CilSlotPool *pool)
{
    if (pool == nullptr)
        return;
    osFreeMem(pool->slots);
    osFreeMem(pool);
}

HRESULT slotPoolGrow(__CilSlotPool *pool, int32_t newCapacity)
{
    if (pool == nullptr)
        return E_OUTOFMEMORY;
    int32_t old = pool->capacity;
    if (newCapacity <= old)
        return S_OK;
    uint64_t slotBytes = uint64_t(newCapacity) * uint32_t(pool->slotSize);
    uint64_t bytes = ((slotBytes + 3) & ~uint64_t(3)) + 4 * uint64_t(FreeBitsWords(newCapacity));
    void *block = nullptr;
    if (bytes > 0x7FFFFFFF || osAllocMem(static_cast<uint32_t>(bytes), kTagGeneral, &block) != kOsOk)
        return E_OUTOFMEMORY;
    uint8_t *slots = static_cast<uint8_t *>(block);
    if (pool->slots) {
        std::memcpy(slots, pool->slots, size_t(old) * uint32_t(pool->slotSize));
        std::memcpy(slots + FreeBitsOffset(newCapacity, pool->slotSize), FreeBits(pool),
                    4 * FreeBitsWords(old));
        osFreeMem(pool->slots);
    }
    pool->slots = slots;
    pool->capacity = newCapacity;
    // Chain the new slots in index order...
    for (int32_t i = old; i < newCapacity; i++) {
        SlotLinks *s = slotPoolLinks(pool, i);
        s->prev = i == old ? newCapacity - 1 : i - 1;
        s->next = i + 1 == newCapacity ? old : i + 1;
        MarkFree(pool, i, true);
    }
    // ...and splice the chain in before the free ring's head, or make it the
    // ring with its last slot as head.
    if (pool->freeHead < 0) {
        pool->freeHead = newCapacity - 1;
    } else {
        int32_t head = pool->freeHead;
        int32_t tail = slotPoolLinks(pool, head)->prev;
        slotPoolLinks(pool, tail)->next = old;
        slotPoolLinks(pool, old)->prev = tail;
        slotPoolLinks(pool, newCapacity - 1)->next = head;
        slotPoolLinks(pool, head)->prev = newCapacity - 1;
    }
    return S_OK;
}

int32_t slotPoolAlloc(__CilSlotPool *pool)
{
    if (pool == nullptr)
        return -1;
    if (pool->freeHead < 0) {
        int32_t grown = pool->capacity > 0 ? pool->capacity * 2 : 1;
        if (pool->capacity > 0x3FFFFFFF || slotPoolGrow(pool, grown) != S_OK)
            return -1;
    }
    int32_t index = pool->freeHead;
    SlotLinks *s = slotPoolLinks(pool, index);
    pool->freeHead = s->next == index ? -1 : s->next;
    Unlink(pool, index);
    MarkFree(pool, index, false);
    std::memset(s, 0, uint32_t(pool->slotSize));
    s->prev = s->next = index;
    return index;
}

void slotPoolLink(__CilSlotPool *pool, int32_t index, uint32_t keepHead)
{
    if (!Valid(pool, index) || IsFree(pool, index))
        return;
    SlotLinks *s = slotPoolLinks(pool, index);
    if (pool->usedHead < 0) {
        s->prev = s->next = index;
        pool->usedHead = index;
    } else {
        InsertBefore(pool, index, pool->usedHead);
        if (!keepHead)
            pool->usedHead = index;
    }
    pool->used++;
}

int32_t slotPoolFree(int32_t index, __CilSlotPool *pool)
{
    if (!Valid(pool, index) || IsFree(pool, index))
        return pool ? pool->usedHead : -1;
    SlotLinks *s = slotPoolLinks(pool, index);
    if (s->next == index) {
        if (pool->usedHead == index)
            pool->usedHead = -1;
    } else {
        if (pool->usedHead == index)
            pool->usedHead = s->next;
        Unlink(pool, index);
    }
    // Freed slots are reused first.
    if (pool->freeHead < 0) {
        s->prev = s->next = index;
    } else {
        InsertBefore(pool, index, pool->freeHead);
    }
    pool->freeHead = index;
    MarkFree(pool, index, true);
    if (pool->used > 0)
        pool->used--;
    return pool->usedHead;
}

int32_t slotPoolTakeFirst(__CilSlotPool *pool)
{
    // Slot 0 in use already would be linked twice.
    if (pool == nullptr || pool->capacity <= 0 || !IsFree(pool, 0))
        return -1;
    SlotLinks *s = slotPoolLinks(pool, 0);
    if (pool->freeHead == 0)
        pool->freeHead = s->next == 0 ? -1 : s->next;
    Unlink(pool, 0);
    MarkFree(pool, 0, false);
    slotPoolLink(pool, 0, 0);
    return 0;
}

HRESULT cilFindFreeChunk(CilChunkTable *table, uint32_t *outIndex, SmallPool *owner)
{
    if (table == nullptr || outIndex == nullptr)
        return 0;
    for (uint32_t i = 0; i < 32; i++) {
        if (!(table->usedMask & (uint64_t(1) << i))) {
            uint32_t *chunk = static_cast<uint32_t *>(smallPoolAlloc(owner)); // takes the pool's lock
            if (chunk == nullptr)
                return E_OUTOFMEMORY;
            table->usedMask |= uint64_t(1) << i;
            table->chunks[i] = chunk;
            *outIndex = i;
            return 1;
        }
        const uint32_t *entry = table->chunks[i];
        if (!(entry[0] & 1) && !(entry[4] & 1) && !(entry[8] & 1) && !(entry[12] & 1)) {
            *outIndex = i;
            return 1;
        }
    }
    return 0;
}
