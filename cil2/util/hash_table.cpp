#include "util/hash_table.h"

#include <cstring>
#include "os/os.h"
#include "util/crc32.h"

namespace
{

constexpr uint32_t kFreeBit = 0x80000000u;
constexpr uint32_t kMaxCapacity = 1u << 24;

bool RoundUpPowerOfTwo(uint32_t value, uint32_t *out, uint32_t *bits)
{
    uint32_t p = 1, b = 0;
    while (p < value) {
        if (p >= kMaxCapacity)
            return false;
        p <<= 1;
        b++;
    }
    *out = p;
    if (bits)
        *bits = b;
    return true;
}

uint32_t EntryBytes(const __CilHashTable *t)
{
    return sizeof(HashNode) + t->itemSize + t->keyLength + sizeof(void *);
}

// Points the storage pointers into one block of 'capacity' entries.
void Carve(__CilHashTable *t, uint8_t *block, uint32_t capacity)
{
    t->nodes = reinterpret_cast<HashNode *>(block);
    t->keyCopies = reinterpret_cast<void **>(block + capacity * sizeof(HashNode));
    t->items = block + capacity * (sizeof(HashNode) + sizeof(void *));
    t->keys = t->items + capacity * t->itemSize;
}

uint32_t BucketOf(const __CilHashTable *t, uint32_t crc)
{
    return t->bucketBits ? crc >> (32 - t->bucketBits) : 0;
}

void ReleaseStorage(__CilHashTable *t)
{
    osFreeMem(t->nodes);
    t->nodes = nullptr;
    t->items = nullptr;
    t->keys = nullptr;
    t->keyCopies = nullptr;
    t->capacity = 0;
    t->freeHead = -1;
}

bool KeyMatches(const __CilHashTable *t, int32_t index, const void *key, const void *fullKey,
                uint32_t fullLength)
{
    if (std::memcmp(t->keys + uint32_t(index) * t->keyLength, key, t->keyLength) != 0)
        return false;
    const void *copy = t->keyCopies[index];
    if (fullKey == nullptr)
        return copy == nullptr;
    return copy != nullptr && std::memcmp(copy, fullKey, fullLength) == 0;
}

// Moves the entries into storage for 'capacity' entries; 1 done, 0 out of memory.
uint32_t GrowTo(__CilHashTable *t, uint32_t capacity)
{
    uint32_t oldCapacity = t->nodes ? t->capacity : 0;
    if (capacity > kMaxCapacity || capacity <= oldCapacity)
        return capacity <= oldCapacity ? 1 : 0;
    uint64_t bytes = uint64_t(capacity) * EntryBytes(t);
    void *block = nullptr;
    if (bytes > 0x7FFFFFFF || osAllocMem(static_cast<uint32_t>(bytes), kTagGeneral, &block) != kOsOk)
        return 0;
    __CilHashTable old = *t;
    Carve(t, static_cast<uint8_t *>(block), capacity);
    if (oldCapacity) {
        std::memcpy(t->nodes, old.nodes, oldCapacity * sizeof(HashNode));
        std::memcpy(t->keyCopies, old.keyCopies, oldCapacity * sizeof(void *));
        std::memcpy(t->items, old.items, oldCapacity * t->itemSize);
        std::memcpy(t->keys, old.keys, oldCapacity * t->keyLength);
        osFreeMem(old.nodes);
    }
    // The new slots join the free list in index order, ahead of any slots
    // that were free already.
    int32_t tail = oldCapacity && old.freeHead != -1
                       ? static_cast<int32_t>(static_cast<uint32_t>(old.freeHead) | kFreeBit)
                       : -1;
    for (uint32_t i = oldCapacity; i < capacity; i++)
        t->nodes[i].next = i + 1 < capacity ? static_cast<int32_t>((i + 1) | kFreeBit) : tail;
    t->freeHead = static_cast<int32_t>(oldCapacity);
    t->capacity = capacity;
    return 1;
}

// The lookup shared by hashLookup and hashInsert: fullKey, when given, is the
// key the 8-byte table key stands for, compared and kept with the entry.
uint32_t Lookup(__CilHashTable *t, const void *key, const void *fullKey, uint32_t fullLength,
                int32_t *outIndex)
{
    uint32_t crc = crc32Compute(t->keyLength, key);
    uint32_t bucket = BucketOf(t, crc);
    for (int32_t i = t->buckets[bucket]; i != kHashChainEnd; i = t->nodes[i].next) {
        if (t->nodes[i].crc == crc && KeyMatches(t, i, key, fullKey, fullLength)) {
            *outIndex = i;
            return kHashFound;
        }
    }

    if (t->count >= t->capacity || t->nodes == nullptr) {
        if (t->count > 1023) {
            if (t->flags & kHashGrowWhenFull) {
                if (!GrowTo(t, t->nodes ? t->capacity * 2 : 1))
                    return kHashNoMemory;
            } else if (t->flags & kHashReportFull) {
                return kHashFull;
            } else {
                // A table that may neither grow nor report keeps only its
                // first entry and starts over.
                for (int32_t i = static_cast<int32_t>(t->count) - 1; i >= 1; i--)
                    hashRemove(t, i);
            }
        } else if (!GrowTo(t, t->nodes ? t->capacity * 2 : 1)) {
            return kHashNoMemory;
        }
    }

    void *copy = nullptr;
    if (fullKey && osAllocMem(fullLength ? fullLength : 1, kTagGeneral, &copy) != kOsOk)
        return kHashNoMemory;

    int32_t index = t->freeHead;
    int32_t next = t->nodes[index].next;
    t->freeHead = next == -1 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(next) & ~kFreeBit);
    // Append at the end of the bucket's chain.
    if (t->buckets[bucket] == kHashChainEnd) {
        t->buckets[bucket] = index;
    } else {
        int32_t tail = t->buckets[bucket];
        while (t->nodes[tail].next != kHashChainEnd)
            tail = t->nodes[tail].next;
        t->nodes[tail].next = index;
    }
    t->nodes[index].crc = crc;
    t->nodes[index].next = kHashChainEnd;
    std::memset(hashItem(t, index), 0, t->itemSize);
    std::memcpy(t->keys + uint32_t(index) * t->keyLength, key, t->keyLength);
    if (copy)
        std::memcpy(copy, fullKey, fullLength);
    t->keyCopies[index] = copy;
    t->count++;
    *outIndex = index;
    return kHashAdded;
}

} // namespace

__CilHashTable *hashCreate(const HashCreateParams *params)
{
    if (params == nullptr)
        return nullptr;
    uint32_t buckets, bits, capacity;
    if (!RoundUpPowerOfTwo(params->bucketCount, &buckets, &bits) ||
        !RoundUpPowerOfTwo(params->initialCapacity, &capacity, nullptr) || params->itemSize > 0x10000 ||
        params->keyLength > 0x10000)
        return nullptr;
    void *block = nullptr;
    if (osAllocMem(sizeof(__CilHashTable) + buckets * sizeof(int32_t), kTagGeneral, &block) != kOsOk)
        return nullptr;
    __CilHashTable *t = static_cast<__CilHashTable *>(block);
    t->itemSize = params->itemSize;
    t->keyLength = params->keyLength;
    t->bucketBits = bits;
    t->flags = params->flags;
    t->freeHead = -1;
    t->buckets = reinterpret_cast<int32_t *>(t + 1);
    for (uint32_t i = 0; i < buckets; i++)
        t->buckets[i] = kHashChainEnd;
    if (!GrowTo(t, capacity)) {
        osFreeMem(t);
        return nullptr;
    }
    return t;
}

void hashDestroy(__CilHashTable *table)
{
    if (table == nullptr)
        return;
    for (uint32_t i = 0; table->keyCopies && i < table->capacity; i++)
        osFreeMem(table->keyCopies[i]);
    ReleaseStorage(table);
    osFreeMem(table);
}

uint32_t hashGrow(__CilHashTable *t)
{
    return GrowTo(t, t->nodes ? t->capacity * 2 : 1);
}

uint32_t hashLookup(__CilHashTable *table, const void *key, int32_t *outIndex)
{
    if (table == nullptr || key == nullptr || outIndex == nullptr)
        return kHashBadArgument;
    return Lookup(table, key, nullptr, 0, outIndex);
}

uint32_t hashInsert(__CilHashTable *table, const void *keyBytes, uint32_t keyLength, int32_t *outIndex)
{
    if (table == nullptr || outIndex == nullptr || (keyBytes == nullptr && keyLength) ||
        table->keyLength != 8 || table->itemSize < 12)
        return kHashBadArgument;
    uint32_t key[2] = {crc32Compute(keyLength, keyBytes), keyLength};
    uint32_t result = Lookup(table, key, keyBytes ? keyBytes : "", keyLength, outIndex);
    if (result == kHashAdded) {
        uint32_t *item = static_cast<uint32_t *>(hashItem(table, *outIndex));
        item[1] = key[0];
        item[2] = key[1];
    }
    return result;
}

uint32_t hashRemove(__CilHashTable *t, int32_t index)
{
    if (t == nullptr || t->nodes == nullptr || index < 0 || uint32_t(index) >= t->capacity ||
        (static_cast<uint32_t>(t->nodes[index].next) & kFreeBit))
        return 0;
    uint32_t bucket = BucketOf(t, t->nodes[index].crc);
    int32_t *link = &t->buckets[bucket];
    while (*link != kHashChainEnd && *link != index)
        link = &t->nodes[*link].next;
    if (*link != index)
        return 0;
    *link = t->nodes[index].next;
    osFreeMem(t->keyCopies[index]);
    t->keyCopies[index] = nullptr;
    t->nodes[index].next =
        t->freeHead == -1 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(t->freeHead) | kFreeBit);
    t->freeHead = index;
    if (--t->count == 0)
        ReleaseStorage(t);
    return 1;
}
