#include "heap_fixture.h"
#include "util/block_pool.h"
#include "util/slot_pool.h"

namespace
{

using SlotPool = PrivateHeapTest;

TEST_F(SlotPool, NewPoolHandsOutItsLastSlotFirstThenInOrder)
{
    __CilSlotPool *pool = slotPoolCreate(16, 16);
    ASSERT_NE(pool, nullptr);
    const int32_t expected[] = {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    for (int32_t want : expected) {
        int32_t index = slotPoolAlloc(pool);
        EXPECT_EQ(index, want);
        slotPoolLink(pool, index, 0);
    }
    EXPECT_EQ(pool->freeHead, -1);
    EXPECT_EQ(pool->used, 16);
    EXPECT_EQ(pool->usedHead, 14); // the last linked slot became the head

    int32_t next = slotPoolAlloc(pool); // grows to 32
    EXPECT_EQ(pool->capacity, 32);
    EXPECT_EQ(next, 31);
    slotPoolLink(pool, next, 1); // keeps the head
    EXPECT_EQ(pool->usedHead, 14);

    EXPECT_EQ(slotPoolFree(14, pool), 13); // the head moves to its next slot (linked before it)
    EXPECT_EQ(slotPoolAlloc(pool), 14);    // freed slots are reused first
    EXPECT_EQ(slotPoolAlloc(pool), 16);
    slotPoolDestroy(pool);
}

TEST_F(SlotPool, RingsStayConsistentThroughFreesAndGrowthFailure)
{
    __CilSlotPool *pool = slotPoolCreate(12, 2);
    int32_t a = slotPoolAlloc(pool);
    int32_t b = slotPoolAlloc(pool);
    slotPoolLink(pool, a, 0);
    slotPoolLink(pool, b, 0);
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(slotPoolAlloc(pool), -1);
    EXPECT_EQ(pool->capacity, 2); // unchanged
    EXPECT_EQ(slotPoolFree(a, pool), b);
    EXPECT_EQ(slotPoolFree(b, pool), -1); // the ring is empty
    EXPECT_EQ(pool->used, 0);
    EXPECT_EQ(slotPoolCreate(4, 8), nullptr); // slots hold at least the two links
    slotPoolDestroy(pool);

    __CilSlotPool *fresh = slotPoolCreate(8, 4);
    EXPECT_EQ(slotPoolTakeFirst(fresh), 0);
    EXPECT_EQ(fresh->usedHead, 0);
    EXPECT_EQ(slotPoolAlloc(fresh), 3);
    EXPECT_EQ(slotPoolAlloc(fresh), 1);
    slotPoolDestroy(fresh);
}

TEST_F(SlotPool, AFreeSlotIsNeverFreedOrLinkedAgain)
{
    __CilSlotPool *pool = slotPoolCreate(12, 4);
    ASSERT_NE(pool, nullptr);
    for (int32_t want : {3, 0, 1, 2}) {
        ASSERT_EQ(slotPoolAlloc(pool), want);
        slotPoolLink(pool, want, 0);
    }
    EXPECT_EQ(slotPoolFree(1, pool), 2);
    EXPECT_EQ(slotPoolFree(1, pool), 2); // a second free is ignored
    EXPECT_EQ(pool->used, 3);
    EXPECT_EQ(slotPoolAlloc(pool), 1);
    slotPoolLink(pool, 1, 0);
    EXPECT_EQ(slotPoolAlloc(pool), 7); // grown: 7, then 4, 5, 6
    slotPoolLink(pool, 7, 0);
    EXPECT_EQ(pool->used, 5);

    // Slots 4 to 6 were never handed out: freeing or linking them is ignored.
    EXPECT_EQ(slotPoolFree(5, pool), pool->usedHead);
    slotPoolLink(pool, 6, 0);
    EXPECT_EQ(pool->used, 5);
    EXPECT_EQ(slotPoolAlloc(pool), 4);
    EXPECT_EQ(slotPoolAlloc(pool), 5);
    EXPECT_EQ(slotPoolAlloc(pool), 6);
    EXPECT_EQ(pool->freeHead, -1);

    // The free bits follow the slots through growth.
    EXPECT_EQ(slotPoolFree(0, pool), pool->usedHead);
    EXPECT_EQ(slotPoolAlloc(pool), 0);
    EXPECT_EQ(slotPoolAlloc(pool), 15);     // grown again
    EXPECT_EQ(slotPoolTakeFirst(pool), -1); // slot 0 is in use
    EXPECT_EQ(pool->used, 4);
    slotPoolDestroy(pool);
}

TEST_F(SlotPool, ChunkTableFindsOrMakesAFreeChunk)
{
    SmallPool *owner = smallPoolCreate();
    CilChunkTable table{};
    uint32_t index = 99;
    EXPECT_EQ(cilFindFreeChunk(&table, &index, owner), 1);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(cilFindFreeChunk(&table, &index, owner), 1); // still free: the same chunk
    EXPECT_EQ(index, 0u);
    table.chunks[0][4] |= 1; // entry 1 busy
    EXPECT_EQ(cilFindFreeChunk(&table, &index, owner), 1);
    EXPECT_EQ(index, 1u);
    for (uint32_t i = 1; i < 32; i++) {
        ASSERT_EQ(cilFindFreeChunk(&table, &index, owner), 1);
        table.chunks[index][12] |= 1;
    }
    EXPECT_EQ(cilFindFreeChunk(&table, &index, owner), 0); // all 32 busy
    table.chunks[7][12] = 0;
    EXPECT_EQ(cilFindFreeChunk(&table, &index, owner), 1);
    EXPECT_EQ(index, 7u);
    smallPoolDestroy(owner); // the chunks are the pool's blocks
}

} // namespace
