#pragma once
// Hash table keyed by the CRC-32 of its keys (shader variants, vertex
// declarations, state objects, the profile files' identities). The CRC picks
// the bucket; the stored key bytes decide equality, so two keys with the same
// CRC stay two entries.
#include <cstdint>

struct HashNode {
    uint32_t crc;
    int32_t next; // chain: next entry or kHashChainEnd; free: next free | 0x80000000, or -1
};

struct __CilHashTable {
    uint32_t itemSize;  // bytes
    uint32_t keyLength; // bytes fed to the CRC
    uint32_t capacity;  // entry slots, a power of two
    uint32_t count;     // entries in use
    uint32_t bucketBits;
    uint32_t flags; // kHashGrowWhenFull, kHashReportFull
    int32_t freeHead;
    int32_t *buckets; // first entry of each chain, or kHashChainEnd
    HashNode *nodes;  // capacity nodes; items, keys and key copies follow in the same block
    uint8_t *items;   // capacity items of item size bytes
    uint8_t *keys;    // capacity keys of key length bytes
    void **keyCopies; // per entry: the full key bytes of hashInsert, or null
};

struct HashCreateParams {
    uint32_t itemSize;
    uint32_t keyLength;
    uint32_t bucketCount;     // rounded up to a power of two (0 gives 1)
    uint32_t initialCapacity; // rounded up to a power of two (0 gives 1)
    uint32_t flags;
};

enum : uint32_t {
    kHashGrowWhenFull = 1, // flag bit 0
    kHashReportFull = 2,   // flag bit 1
};

enum : uint32_t {
    kHashAdded = 0,
    kHashFound = 1,
    kHashFull = 2,
    kHashNoMemory = 3, // the table was full and could not grow; nothing added
    kHashBadArgument = 4,
};

inline constexpr int32_t kHashChainEnd = 0x7FFFFFFF;

__CilHashTable *hashCreate(const HashCreateParams *params);
void hashDestroy(__CilHashTable *table);
// Looks up key-length bytes; a miss adds the key with a zeroed item.
uint32_t hashLookup(__CilHashTable *table, const void *key, int32_t *outIndex);
// Looks up a key of any length by its 8-byte table key {CRC-32, length}
// (the table's key length must be 8 and its items at least 12 bytes); a new
// entry's item words 1 and 2 receive the CRC and the length.
uint32_t hashInsert(__CilHashTable *table, const void *keyBytes, uint32_t keyLength, int32_t *outIndex);
uint32_t hashRemove(__CilHashTable *table, int32_t index); // 1 removed, 0 not in its chain
uint32_t hashGrow(__CilHashTable *table);                  // 1 done, 0 out of memory

inline void *hashItem(__CilHashTable *table, int32_t index)
{
    return table->items + static_cast<uint32_t>(index) * table->itemSize;
}
