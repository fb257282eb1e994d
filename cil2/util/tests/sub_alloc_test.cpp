/*
 * Exercises a chunked record pool, a range heap with per-range stamps, a sub-allocator that delays
 * frees on top of that range heap, and a heap built from a ring of blocks. The tests compare call
 * results and also look into internal fields and list order, so a change of layout can fail them
 * even if callers would not notice. Steps within a test depend on each other: what is free at one
 * point decides what the next allocation must return. The sub-allocator tests feed fence values
 * and current contexts through two callbacks that read file-level arrays, so those arrays must be
 * set before the call that consults them.
 */
#include <cstring>
#include <vector>
#include "heap_fixture.h"
#include "util/sub_alloc.h"

namespace
{

using SubAlloc = PrivateHeapTest;

std::vector<std::pair<uint32_t, uint32_t>> FreeRanges(RangeHeap *heap)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The list is circular with a head that holds no range, so the walk ends on coming back to it.
    // List order is kept, and the expected vectors below rely on it.
    for (RangeRecord *r = heap->freeList.next; r != &heap->freeList; r = r->next)
        out.emplace_back(r->offset, r->size);
    return out;
}

TEST_F(SubAlloc, RecordPoolDoublesAndGivesChunksBack)
{
    ChunkPool *pool = chunkPoolCreate(2, 20);
    ASSERT_NE(pool, nullptr);
    void *a = chunkPoolAlloc(pool);
    void *b = chunkPoolAlloc(pool);
    // Dirties all 20 bytes so that the check after reuse can show that a record is cleared when it
    // is handed out again.
    std::memset(a, 0xFF, 20);
    void *c = chunkPoolAlloc(pool);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(pool->next->recordCount, 4u);
    EXPECT_EQ(LiveBlocks(), 2u);
    chunkPoolFree(c, pool);
    EXPECT_EQ(LiveBlocks(), 1u); // the emptied later chunk goes
    chunkPoolFree(a, pool);
    // With b still held, the slot of a is the one free slot of the first chunk, so the pool must
    // return it before it grows again.
    auto *again = static_cast<uint8_t *>(chunkPoolAlloc(pool));
    EXPECT_EQ(again, a);
    EXPECT_EQ(again[19], 0);
    chunkPoolDestroy(pool);
}

TEST_F(SubAlloc, RecordPoolIgnoresASecondFree)
{
    ChunkPool *pool = chunkPoolCreate(2, 20);
    ASSERT_NE(pool, nullptr);
    void *a = chunkPoolAlloc(pool);
    void *b = chunkPoolAlloc(pool);
    auto *c = static_cast<uint8_t *>(chunkPoolAlloc(pool)); // c and d in the second chunk
    auto *d = static_cast<uint8_t *>(chunkPoolAlloc(pool));
    ASSERT_TRUE(a && b && c && d);
    chunkPoolFree(c, pool);
    chunkPoolFree(c, pool);           // ignored: counting it again would free the chunk under d
    chunkPoolFree(d + 24 + 24, pool); // never handed out: ignored
    EXPECT_EQ(LiveBlocks(), 2u);
    // A pattern in d shows that the two allocations below neither hand out nor clear a record that
    // is still held.
    std::memset(d, 0x66, 20);
    void *again = chunkPoolAlloc(pool);
    void *next = chunkPoolAlloc(pool);
    EXPECT_EQ(again, c);
    EXPECT_NE(next, c); // c is handed out once
    EXPECT_NE(next, d);
    EXPECT_EQ(d[19], 0x66);
    chunkPoolDestroy(pool);
}

TEST_F(SubAlloc, RangeHeapFirstFitAlignmentAndMerge)
{
    RangeHeap *heap = rangeHeapCreate(0x10000, 4096);
    // One byte is rounded up to the 4096-byte granule, which leaves 0x10000 - 0x1000 = 0xF000
    // free.
    RangeRecord *one = rangeHeapAlloc(heap, 1, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(rangeHeapOffset(heap, one), 0u);
    EXPECT_EQ(rangeHeapSize(heap, one), 4096u);
    EXPECT_EQ(rangeHeapFreeBytes(heap), 0xF000u);
    rangeHeapFree(heap, one);
    rangeHeapFree(heap, one); // a second free is ignored
    EXPECT_EQ(rangeHeapFreeBytes(heap), 0x10000u);
    rangeHeapDestroy(heap);

    heap = rangeHeapCreate(0x40000, 4096);
    RangeRecord *first = rangeHeapAlloc(heap, 0x1000, 0);
    // The free space starts at 0x1000 and the next multiple of 0x10000 is 0x10000. The record
    // keeps the raw start, while rangeHeapOffset returns the aligned one, so freeing it also gives
    // back the 0xF000 bytes between.
    RangeRecord *aligned = rangeHeapAlloc(heap, 0x1000, 0x10000);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(aligned->offset, 0x1000u);
    EXPECT_EQ(rangeHeapOffset(heap, aligned), 0x10000u);
    EXPECT_EQ(rangeHeapSize(heap, aligned), 0xF000u + 0x1000u); // the padding counts
    rangeHeapFree(heap, aligned);
    rangeHeapFree(heap, first);
    EXPECT_EQ(FreeRanges(heap), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x40000}}));

    // Three neighbours: free the middle, then the first: one range covers both.
    RangeRecord *a = rangeHeapAlloc(heap, 0x1000, 0);
    RangeRecord *b = rangeHeapAlloc(heap, 0x1000, 0);
    RangeRecord *c = rangeHeapAlloc(heap, 0x1000, 0);
    rangeHeapFree(heap, b);
    EXPECT_EQ(FreeRanges(heap),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000, 0x1000}, {0x3000, 0x3D000}}));
    rangeHeapFree(heap, a);
    EXPECT_EQ(FreeRanges(heap), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x2000}, {0x3000, 0x3D000}}));
    RangeRecord *fit = rangeHeapAlloc(heap, 0x2000, 0); // first fit takes the hole exactly
    EXPECT_EQ(fit->offset, 0u);
    // Both c and fit are still held, so the largest free range is 0x3D000 bytes and a request for
    // the whole heap must fail.
    EXPECT_EQ(rangeHeapAlloc(heap, 0x40000, 0), nullptr);
    // c ends at 0x3000 where the free tail begins, so the two join; freeing fit then closes the
    // gap at 0 and one range is left.
    rangeHeapFree(heap, c);
    rangeHeapFree(heap, fit);
    EXPECT_EQ(FreeRanges(heap), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x40000}}));
    EXPECT_EQ(heap->allocations, 0u);
    rangeHeapDestroy(heap);
}

TEST_F(SubAlloc, StampsInlineThenOverflow)
{
    RangeHeap *heap = rangeHeapCreate(0x10000, 16);
    RangeRecord *r = rangeHeapAlloc(heap, 16, 0);
    int ctx = 0;
    const uint32_t indices[] = {9, 3, 0, 12};
    for (uint32_t i : indices)
        EXPECT_EQ(rangeHeapSetStamp(heap, r, 100 + i, &ctx, i), 0u);
    // Index 12 was stamped last and also has the highest value, 100 + 12.
    EXPECT_EQ(rangeHeapGetStamp(heap, r), 112u);
    std::vector<uint32_t> order;
    // A last argument of 1 starts the walk and 0 continues it; the caller holds no cursor of its
    // own.
    for (RangeStamp *s = rangeHeapNextStamp(heap, r, 1); s; s = rangeHeapNextStamp(heap, r, 0))
        order.push_back(s->index);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 3, 12, 9})); // inline by index, then overflow newest first
    rangeHeapFree(heap, r);
    rangeHeapDestroy(heap);
}

uint64_t g_completed[2];
void *g_contexts[2];
uint64_t Completed(void *, void *context, uint32_t index)
{
    return g_completed[index];
}
void *const *Contexts(void *, uint32_t *count)
{
    *count = 2;
    return g_contexts;
}

TEST_F(SubAlloc, DeferredFreeWaitsForTheFence)
{
    SubAllocator *sub = subAllocCreate(1, 0x4000, Completed, Contexts);
    ASSERT_NE(sub, nullptr);
    // Two ranges of 0x2000 fill the 0x4000 heap, so later allocations depend on what reclaiming
    // gives back.
    RangeRecord *a = subAllocAlloc(sub, 0x2000, nullptr, 0);
    RangeRecord *b = subAllocAlloc(sub, 0x2000, nullptr, 0);
    ASSERT_TRUE(a && b);
    sub->heap->ops->setStamp(sub->heap->heap, a, 5, nullptr, 0);
    sub->heap->ops->setStamp(sub->heap->heap, b, 9, nullptr, 0);
    subAllocDeferFree(sub, a);
    subAllocDeferFree(sub, b);
    g_completed[0] = 4;
    EXPECT_EQ(subAllocReclaim(sub, nullptr), 0u);
    EXPECT_EQ(subAllocAlloc(sub, 0x1000, nullptr, 0), nullptr); // full, and nothing has passed
    // A stamp counts as passed once the completed value reaches it: 5 releases a, while b with
    // stamp 9 stays pending.
    g_completed[0] = 5;
    RangeRecord *c = subAllocAlloc(sub, 0x1000, nullptr, 0); // reclaims a, then fits
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sub->pendingCount, 1u);
    g_completed[0] = 9;
    EXPECT_EQ(subAllocReclaim(sub, nullptr), 1u);
    EXPECT_EQ(sub->pendingHead, nullptr);
    subAllocDestroy(sub);
}

TEST_F(SubAlloc, MultiContextIdleTestIgnoresOtherContexts)
{
    // Just the addresses are used, as three distinct context identities.
    int ctxA, ctxB, ctxC;
    SubAllocator *sub = subAllocCreate(0, 0x10000, Completed, Contexts);
    RangeRecord *r = subAllocAlloc(sub, 16, nullptr, 0);
    RangeHeap *heap = sub->heap->heap;
    rangeHeapSetStamp(heap, r, 10, &ctxA, 0);
    rangeHeapSetStamp(heap, r, 20, &ctxB, 1);
    g_contexts[0] = &ctxA;
    g_contexts[1] = &ctxC; // B is no longer current at index 1
    g_completed[0] = 9;
    g_completed[1] = 0;
    // The stamp of A is 10 and 9 has completed, so A alone keeps the range busy; B's stamp of 20
    // is left out because index 1 now belongs to C.
    EXPECT_EQ(subAllocIsIdle(sub, nullptr, r), 0u);
    g_completed[0] = 10;
    EXPECT_EQ(subAllocIsIdle(sub, nullptr, r), 1u);
    g_contexts[1] = &ctxB;
    EXPECT_EQ(subAllocIsIdle(sub, nullptr, r), 0u);
    rangeHeapSetStamp(heap, r, 0xFFFFFFF0u, &ctxB, 1);
    // The low 32 bits are 0x10, which is below 0xFFFFFFF0 as a plain number but 0x20 steps past it
    // after the wrap.
    g_completed[1] = 0x100000010ull; // the 32-bit counter wrapped past the stamp
    EXPECT_EQ(subAllocIsIdle(sub, nullptr, r), 1u);
    subAllocDestroy(sub);
}

TEST_F(SubAlloc, BlockRingHeapPieces)
{
    SubHeap *heap = subHeapCreate(4096);
    ASSERT_NE(heap, nullptr);
    void *piece = nullptr;
    ASSERT_EQ(subHeapAlloc(heap, 8, &piece), 0u);
    // The header sits directly before the pointer that callers get, so stepping back one
    // SubHeapPiece reaches it.
    auto *header = static_cast<SubHeapPiece *>(piece) - 1;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(header) % 16, 0u);
    EXPECT_EQ(header->tag, kSubHeapTag);
    EXPECT_EQ(header->length, 8u);

    void *big = nullptr;
    ASSERT_EQ(subHeapAlloc(heap, 10000, &big), 0u); // larger than every block
    SubHeapPiece *bigHeader = static_cast<SubHeapPiece *>(big) - 1;
    EXPECT_GE(bigHeader->block->size, 10000u + 48);
    EXPECT_EQ(static_cast<uint8_t *>(big)[9999], 0);
    EXPECT_EQ(heap->totalSize, 4096u + bigHeader->block->size);
    EXPECT_EQ(subHeapFree(bigHeader), 0u); // its block empties and goes
    EXPECT_EQ(heap->ring.next->next, &heap->ring);
    void *second = nullptr;
    // Keeps the first block alive across the double free below; otherwise the block would go with
    // the first free and the second would read a header that no longer exists.
    ASSERT_EQ(subHeapAlloc(heap, 8, &second), 0u);
    EXPECT_EQ(subHeapFree(header), 0u);
    EXPECT_EQ(subHeapFree(header), 1u); // the tag is gone: a second free is refused
    EXPECT_EQ(subHeapFree(static_cast<SubHeapPiece *>(second) - 1), 0u);
    EXPECT_EQ(heap->ring.next, &heap->ring); // the first block goes too once empty
    ASSERT_EQ(subHeapAlloc(heap, 100, &piece), 0u);
    // The 100-byte piece is still held here, and destroying the heap is expected to succeed all
    // the same.
    EXPECT_EQ(subHeapDestroy(heap), 0u);
}

} // namespace
