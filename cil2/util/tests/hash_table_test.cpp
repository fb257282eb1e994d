/*
 * Drives the hash table by key and by index: hashLookup finds a key or adds it and reports the
 * entry's index, which hashItem and hashRemove then take. hashInsert does the same for a byte
 * string, keyed by its CRC and length. The heap fixture supplies block counts and injected
 * allocation failures, and its teardown expects no live blocks, so each test destroys the tables
 * it makes.
 */
#include <cstring>
#include "heap_fixture.h"
#include "util/crc32.h"
#include "util/hash_table.h"

namespace
{

using HashTable = PrivateHeapTest;

// Two eight-letter keys with the same CRC-32.
const char kCollideA[] = "uejgtcuo";
const char kCollideB[] = "iiwucoup";

__CilHashTable *Make(uint32_t keyLength, uint32_t capacity, uint32_t flags)
{
    HashCreateParams params{16, keyLength, 64, capacity, flags};
    return hashCreate(&params);
}

TEST_F(HashTable, LookupAddsFindsAndRemoves)
{
    __CilHashTable *t = Make(4, 4, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->capacity, 4u);
    struct Step {
        uint32_t key;
        uint32_t result;
    };
    const Step steps[] = {
        {10, kHashAdded}, {20, kHashAdded}, {10, kHashFound}, {30, kHashAdded}, {20, kHashFound}};
    int32_t index10 = -1;
    for (const Step &s : steps) {
        int32_t index = -1;
        EXPECT_EQ(hashLookup(t, &s.key, &index), s.result) << s.key;
        if (s.key == 10)
            index10 = index;
        // Written only when the key is added, so reading 10 * 100 = 1000 after the loop shows that
        // the second lookup of 10 gave back the same entry.
        if (s.result == kHashAdded)
            *static_cast<uint32_t *>(hashItem(t, index)) = s.key * 100;
    }
    EXPECT_EQ(t->count, 3u);
    EXPECT_EQ(*static_cast<uint32_t *>(hashItem(t, index10)), 1000u);
    EXPECT_EQ(hashRemove(t, index10), 1u);
    EXPECT_EQ(hashRemove(t, index10), 0u); // no longer in its chain
    int32_t index = -1;
    uint32_t key = 10;
    EXPECT_EQ(hashLookup(t, &key, &index), kHashAdded);
    EXPECT_EQ(index, index10); // the freed slot is reused
    // The slot held 1000 before its removal, so 0 shows that a reused item is cleared.
    EXPECT_EQ(*static_cast<uint32_t *>(hashItem(t, index)), 0u);
    hashDestroy(t);
}

TEST_F(HashTable, CrcCollisionsStayDistinctEntries)
{
    // Without equal CRCs the checks below could still pass but would exercise no collision.
    ASSERT_EQ(crc32Compute(8, kCollideA), crc32Compute(8, kCollideB));
    __CilHashTable *t = Make(8, 4, 0);
    int32_t a = -1, b = -1, again = -1;
    EXPECT_EQ(hashLookup(t, kCollideA, &a), kHashAdded);
    EXPECT_EQ(hashLookup(t, kCollideB, &b), kHashAdded);
    EXPECT_NE(a, b);
    EXPECT_EQ(hashLookup(t, kCollideB, &again), kHashFound);
    EXPECT_EQ(again, b);
    EXPECT_EQ(hashRemove(t, a), 1u);
    EXPECT_EQ(hashLookup(t, kCollideB, &again), kHashFound);
    EXPECT_EQ(again, b);
    hashDestroy(t);

    // The {CRC, length} form: same CRC and length, different bytes.
    __CilHashTable *ids = Make(8, 2, 0);
    EXPECT_EQ(hashInsert(ids, kCollideA, 8, &a), kHashAdded);
    EXPECT_EQ(hashInsert(ids, kCollideB, 8, &b), kHashAdded);
    EXPECT_NE(a, b);
    EXPECT_EQ(hashInsert(ids, kCollideA, 8, &again), kHashFound);
    EXPECT_EQ(again, a);
    const uint32_t *item = static_cast<const uint32_t *>(hashItem(ids, b));
    // Both strings give the same CRC and length words, so those two alone could not have kept
    // their entries apart.
    EXPECT_EQ(item[1], crc32Compute(8, kCollideB));
    EXPECT_EQ(item[2], 8u);
    EXPECT_EQ(hashInsert(ids, "abc", 3, &a), kHashAdded); // grows past 2
    EXPECT_EQ(ids->capacity, 4u);
    hashDestroy(ids);
    __CilHashTable *wrong = Make(4, 1, 0); // hashInsert needs 8-byte table keys
    EXPECT_EQ(hashInsert(wrong, "x", 1, &a), kHashBadArgument);
    hashDestroy(wrong);
}

TEST_F(HashTable, FullTablesByFlags)
{
    struct Case {
        uint32_t flags;
        uint32_t missResult;
        uint32_t countAfter;
        uint32_t capacityAfter;
    };
    const Case cases[] = {
        {0, kHashAdded, 2, 1024},                 // keeps entry 0 and the new key
        {kHashReportFull, kHashFull, 1024, 1024}, // reports full
        {kHashGrowWhenFull, kHashAdded, 1025, 2048},
    };
    for (const Case &c : cases) {
        __CilHashTable *t = Make(4, 1024, c.flags);
        int32_t index;
        // Keys 0 to 1023 fill the table exactly, which makes key 5000 the first lookup that finds
        // no room.
        for (uint32_t k = 0; k < 1024; k++)
            ASSERT_EQ(hashLookup(t, &k, &index), kHashAdded);
        uint32_t key = 5000;
        EXPECT_EQ(hashLookup(t, &key, &index), c.missResult) << c.flags;
        EXPECT_EQ(t->count, c.countAfter) << c.flags;
        EXPECT_EQ(t->capacity, c.capacityAfter) << c.flags;
        // Key 0 must survive in all three cases, even where the count dropped from 1024 to 2.
        uint32_t first = 0;
        EXPECT_EQ(hashLookup(t, &first, &index), kHashFound) << c.flags;
        hashDestroy(t);
    }

    // Below 1024 entries a full table grows whatever its flags.
    __CilHashTable *small = Make(4, 8, kHashReportFull);
    int32_t index;
    for (uint32_t k = 0; k < 9; k++)
        ASSERT_EQ(hashLookup(small, &k, &index), kHashAdded);
    EXPECT_EQ(small->capacity, 16u);
    hashDestroy(small);
}

TEST_F(HashTable, LastRemovalFreesStorageAndGrowthFailureAddsNothing)
{
    __CilHashTable *t = Make(4, 8, 0);
    int32_t index;
    uint32_t key = 1;
    hashLookup(t, &key, &index);
    // One block is the table itself and the other its storage, which goes when the last entry is
    // removed.
    EXPECT_EQ(LiveBlocks(), 2u);
    EXPECT_EQ(hashRemove(t, index), 1u);
    EXPECT_EQ(t->nodes, nullptr);
    EXPECT_EQ(LiveBlocks(), 1u);
    EXPECT_EQ(hashLookup(t, &key, &index), kHashAdded);
    // Storage made again after that starts at 1 entry, not the 8 asked for at creation, so key 2
    // below has to grow the table and meets the injected failure.
    EXPECT_EQ(t->capacity, 1u);

    key = 2;
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(hashLookup(t, &key, &index), kHashNoMemory);
    EXPECT_EQ(t->count, 1u);
    EXPECT_EQ(hashLookup(t, &key, &index), kHashAdded);
    hashDestroy(t);
}

} // namespace
