// The region heap and its node pool: first fit with alignment, merging on
// free, pool growth and pool exhaustion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memory/region_heap.h"
#include "sim/nt_sim.h"

namespace
{

constexpr ULONG kMb = 1u << 20;

class RegionHeapTest : public ::testing::Test
{
  protected:
    void SetUp() override { simnt::ResetAll(); }
    void TearDown() override
    {
        QxgmRegionHeapDestroy(heap);
        EXPECT_EQ(simnt::LeakReport(), "");
    }

    // The free list as {start, size} pairs, in list order.
    std::vector<std::pair<ULONG, ULONG>> FreeRanges() const
    {
        std::vector<std::pair<ULONG, ULONG>> ranges;
        for (QxgmRegionNode *n = heap->FreeList.Next; n != &heap->FreeList; n = n->Next)
            ranges.push_back({n->Start, n->Size});
        return ranges;
    }

    ULONG PoolEntriesInUse() const
    {
        ULONG total = 0;
        QxgmNodePoolBlock *block = heap->NodePool;
        do {
            total += block->EntriesInUse;
            block = block->NextBlock;
        } while (block != heap->NodePool);
        return total;
    }

    QxgmRegionHeap *heap = nullptr;
};

TEST_F(RegionHeapTest, FreshHeapIsOneFreeRangeWithAPoolOfSixtyFourNodes)
{
    heap = QxgmRegionHeapCreate(kMb);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->granularity, 4096u);
    EXPECT_EQ(heap->freeBytes, kMb);
    EXPECT_EQ(heap->NodePool->EntryCount, 64u);
    EXPECT_EQ(heap->NodePool->EntrySize, 20u);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{0, kMb}}));
}

TEST_F(RegionHeapTest, AlignedRequestRoundsToGranularityAndTakesTheFirstFit)
{
    heap = QxgmRegionHeapCreate(kMb);
    QxgmRegionNode *a = QxgmRegionHeapAlloc(heap, 5000, 16384);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Start, 0u);
    EXPECT_EQ(a->Size, 8192u);
    EXPECT_EQ(a->AlignedStart, 0u);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{8192, kMb - 8192}}));

    // The next one needs 8 KB of slack to reach a 16 KB boundary; the slack
    // belongs to the range handed out.
    QxgmRegionNode *b = QxgmRegionHeapAlloc(heap, 4096, 16384);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Start, 8192u);
    EXPECT_EQ(b->Size, 8192u + 4096u);
    EXPECT_EQ(b->AlignedStart, 16384u);
    EXPECT_EQ(heap->allocations, 2u);
    EXPECT_EQ(heap->freeBytes, kMb - 8192 - 12288);
    QxgmRegionHeapFree(heap, b);
    QxgmRegionHeapFree(heap, a);
}

TEST_F(RegionHeapTest, FreeMergesWithBothNeighboursAndReturnsTheirNodes)
{
    heap = QxgmRegionHeapCreate(16 * 4096);
    QxgmRegionNode *n[4];
    for (auto &node : n)
        ASSERT_NE(node = QxgmRegionHeapAlloc(heap, 4096, 0), nullptr);
    // Free 0 and 2: two free ranges besides the tail.
    QxgmRegionHeapFree(heap, n[0]);
    QxgmRegionHeapFree(heap, n[2]);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{0, 4096}, {8192, 4096}, {16384, 12 * 4096}}));
    const ULONG inUse = PoolEntriesInUse();
    // Range 1 lies between two free ranges: one free node remains before the tail.
    QxgmRegionHeapFree(heap, n[1]);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{0, 12288}, {16384, 12 * 4096}}));
    EXPECT_EQ(PoolEntriesInUse(), inUse - 2);
    // The last one joins everything back into the whole range.
    QxgmRegionHeapFree(heap, n[3]);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{0, 16 * 4096}}));
    EXPECT_EQ(heap->freeBytes, 16u * 4096);
    EXPECT_EQ(heap->allocations, 0u);
    EXPECT_EQ(PoolEntriesInUse(), 1u);
}

TEST_F(RegionHeapTest, FreeWithoutNeighboursInsertsInAddressOrder)
{
    heap = QxgmRegionHeapCreate(8 * 4096);
    QxgmRegionNode *n[8];
    for (auto &node : n)
        ASSERT_NE(node = QxgmRegionHeapAlloc(heap, 4096, 0), nullptr);
    EXPECT_TRUE(FreeRanges().empty());
    EXPECT_EQ(QxgmRegionHeapAlloc(heap, 4096, 0), nullptr);
    QxgmRegionHeapFree(heap, n[5]);
    QxgmRegionHeapFree(heap, n[1]);
    QxgmRegionHeapFree(heap, n[3]);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{4096, 4096}, {12288, 4096}, {20480, 4096}}));
    // A range that fits only with its alignment slack is not taken.
    EXPECT_EQ(QxgmRegionHeapAlloc(heap, 4096, 32768), nullptr);
    // The freed range right after a free one grows it from the front.
    QxgmRegionHeapFree(heap, n[4]);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{4096, 4096}, {12288, 12288}}));
    for (int i : {0, 2, 6, 7})
        QxgmRegionHeapFree(heap, n[i]);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{0, 8 * 4096}}));
}

TEST_F(RegionHeapTest, RefusedRequestsChangeNothing)
{
    heap = QxgmRegionHeapCreate(128 * 4096);
    EXPECT_EQ(QxgmRegionHeapAlloc(heap, 129 * 4096, 0), nullptr); // more than is free
    EXPECT_EQ(QxgmRegionHeapAlloc(heap, 0xFFFFFFFF, 0), nullptr);
    EXPECT_EQ(QxgmRegionHeapAlloc(heap, 0, 0), nullptr);
    // 63 ranges and the free tail fill the pool's first block.
    std::vector<QxgmRegionNode *> taken;
    for (int i = 0; i < 63; i++)
        taken.push_back(QxgmRegionHeapAlloc(heap, 4096, 0));
    EXPECT_EQ(PoolEntriesInUse(), 64u);
    // The node for the next split cannot be had: null, and nothing moves.
    simnt::FailPoolAllocation(1);
    EXPECT_EQ(QxgmRegionHeapAlloc(heap, 4096, 0), nullptr);
    simnt::FailPoolAllocation(0);
    EXPECT_EQ(heap->freeBytes, 65u * 4096);
    EXPECT_EQ(heap->allocations, 63u);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{63 * 4096, 65 * 4096}}));
    // An exact fit needs no node.
    simnt::FailPoolAllocation(1);
    QxgmRegionNode *rest = QxgmRegionHeapAlloc(heap, 65 * 4096, 0);
    simnt::FailPoolAllocation(0);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->Start, 63u * 4096);
    EXPECT_TRUE(FreeRanges().empty());
    QxgmRegionHeapFree(heap, rest);
    for (QxgmRegionNode *node : taken)
        QxgmRegionHeapFree(heap, node);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<ULONG, ULONG>>{{0, 128 * 4096}}));
}

TEST_F(RegionHeapTest, CreateFailsCleanlyWithoutPool)
{
    for (unsigned n = 1; n <= 2; n++) {
        simnt::FailPoolAllocation(n);
        EXPECT_EQ(QxgmRegionHeapCreate(kMb), nullptr);
        EXPECT_EQ(simnt::LeakReport(), "");
    }
    simnt::FailPoolAllocation(0);
}

TEST(NodePoolTest, FullPoolGrowsByDoubleBlocksAndGivesEmptyOnesBack)
{
    simnt::ResetAll();
    QxgmNodePool *pool = QxgmNodePoolCreate(2, 12);
    ASSERT_NE(pool, nullptr);
    std::vector<PVOID> entries;
    for (int i = 0; i < 2 + 4 + 8; i++) {
        PVOID e = QxgmNodePoolAlloc(pool);
        ASSERT_NE(e, nullptr);
        for (int b = 0; b < 12; b++)
            EXPECT_EQ(static_cast<UCHAR *>(e)[b], 0);
        memset(e, 0xAB, 12);
        entries.push_back(e);
    }
    // Blocks of 2, 4 and 8 entries, in ring order.
    EXPECT_EQ(pool->NextBlock->EntryCount, 4u);
    EXPECT_EQ(pool->NextBlock->NextBlock->EntryCount, 8u);
    EXPECT_EQ(pool->PreviousBlock->EntryCount, 8u);
    EXPECT_EQ(simnt::LivePoolCount(simnt::kDriverTag), 3u);

    // When every block is full and growth fails, the answer is null.
    simnt::FailPoolAllocation(1);
    EXPECT_EQ(QxgmNodePoolAlloc(pool), nullptr);
    simnt::FailPoolAllocation(0);

    // Emptying the 4-entry block frees it; the first block stays even empty.
    for (int i = 2; i < 6; i++)
        QxgmNodePoolFree(pool, entries[i]);
    EXPECT_EQ(simnt::LivePoolCount(simnt::kDriverTag), 2u);
    EXPECT_EQ(pool->NextBlock->EntryCount, 8u);
    QxgmNodePoolFree(pool, entries[0]);
    QxgmNodePoolFree(pool, entries[1]);
    EXPECT_EQ(pool->EntriesInUse, 0u);
    // An entry that is not the pool's is ignored.
    int stranger = 0;
    QxgmNodePoolFree(pool, &stranger);
    QxgmNodePoolDestroy(pool);
    EXPECT_EQ(simnt::LeakReport(), "");
}

} // namespace
