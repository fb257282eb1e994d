#include <cstring>
#include <random>
#include <set>
#include <vector>
#include "heap_fixture.h"
#include "util/block_pool.h"

namespace
{

using BlockPool = PrivateHeapTest;

TEST_F(BlockPool, BitmapPoolPagesFillAndEmpty)
{
    BitPoolPage *pool = bitPoolCreate(nullptr, 64);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->blocksPerPage, 62u);
    std::vector<uint8_t *> blocks;
    for (int i = 0; i < 63; i++) {
        auto *b = static_cast<uint8_t *>(bitPoolAlloc(pool));
        ASSERT_NE(b, nullptr);
        std::memset(b, 0xAB, 64);
        blocks.push_back(b);
    }
    EXPECT_EQ(LiveBlocks(), 2u); // the 63rd block added a page
    EXPECT_EQ(blocks[0], reinterpret_cast<uint8_t *>(pool) + 84);
    bitPoolFree(blocks[62], pool); // the last block of the later page frees it
    EXPECT_EQ(LiveBlocks(), 1u);
    bitPoolFree(blocks[5], pool);
    bitPoolFree(blocks[5], pool); // a second free is ignored
    EXPECT_EQ(pool->used, 61u);
    auto *again = static_cast<uint8_t *>(bitPoolAlloc(pool));
    EXPECT_EQ(again, blocks[5]); // lowest free bit, zeroed
    EXPECT_EQ(again[63], 0);
    for (uint8_t *b : blocks)
        bitPoolFree(b, pool);
    EXPECT_EQ(pool->used, 0u); // the first page stays even when empty
    EXPECT_EQ(LiveBlocks(), 1u);
    bitPoolDestroy(pool);
}

// The pool against a model of its ring: an allocation takes the lowest free
// block of the first page in ring order that has one, else a new page at the
// ring's end; an emptied page other than the first leaves the ring. Blocks
// are named by (ring position, block number), so the pool's choice is
// checked whichever shortcut finds it; a second run fails the allocation
// that would grow the pool's bookkeeping past its first sixteen pages.
TEST_F(BlockPool, RandomLoadsTakeTheBlocksTheRingWalkWould)
{
    for (bool failing : {false, true}) {
        bool injected = false;
        constexpr uint32_t kBlock = 64, kPerPage = 3996 / kBlock;
        BitPoolPage *pool = bitPoolCreate(nullptr, kBlock);
        ASSERT_NE(pool, nullptr);
        std::vector<std::vector<uint8_t>> model(1, std::vector<uint8_t>(kPerPage)); // ring order
        std::vector<uint8_t *> live;
        std::mt19937 rng(failing ? 8 : 7);
        auto where = [&](const uint8_t *b, uint32_t *pos, uint32_t *block) {
            uint32_t i = 0;
            const BitPoolPage *page = pool;
            do {
                const uint8_t *first = reinterpret_cast<const uint8_t *>(page) + 84;
                if (b >= first && b < first + kPerPage * kBlock) {
                    *pos = i;
                    *block = uint32_t(b - first) / kBlock;
                    return true;
                }
                page = page->next;
                i++;
            } while (page != pool);
            return false;
        };
        for (int step = 0; step < 14000; step++) {
            // Grow to about 1,200 live blocks (20 pages), then shrink, then grow.
            const uint32_t target = step < 7000 ? 1200 : step < 10000 ? 100 : 1000;
            const bool allocate = live.empty() || (rng() % 1000) < (live.size() < target ? 700u : 300u);
            if (step % 1500 == 1499 && model.size() > 2) {
                // Empty one page in the middle of the ring: it leaves, and
                // the pages after it move up one place.
                const uint32_t victim = 1 + rng() % uint32_t(model.size() - 2);
                std::vector<uint8_t *> kept, freed;
                for (uint8_t *b : live) {
                    uint32_t pos, block;
                    ASSERT_TRUE(where(b, &pos, &block)) << step;
                    (pos == victim ? freed : kept).push_back(b);
                }
                for (uint8_t *b : freed)
                    bitPoolFree(b, pool);
                live = kept;
                model.erase(model.begin() + victim);
            } else if (allocate) {
                // Model: first page with a free block, lowest block.
                uint32_t pos = 0, block = 0;
                bool found = false;
                for (pos = 0; pos < model.size() && !found; pos++)
                    for (block = 0; block < kPerPage; block++)
                        if (!model[pos][block]) {
                            found = true;
                            break;
                        }
                if (found)
                    pos--;
                if (failing && !injected && !found && model.size() == 16) {
                    simwin32::FailHeapAllocations(1, 1); // the 17th page, then the bookkeeping's growth
                    injected = true;
                }
                auto *b = static_cast<uint8_t *>(bitPoolAlloc(pool));
                ASSERT_NE(b, nullptr) << step;
                if (!found) {
                    model.emplace_back(kPerPage);
                    pos = uint32_t(model.size() - 1);
                    block = 0;
                }
                model[pos][block] = true;
                uint32_t gotPos, gotBlock;
                ASSERT_TRUE(where(b, &gotPos, &gotBlock)) << step;
                ASSERT_EQ(gotPos, pos) << step;
                ASSERT_EQ(gotBlock, block) << step;
                live.push_back(b);
            } else {
                const size_t k = rng() % live.size();
                uint8_t *b = live[k];
                live[k] = live.back();
                live.pop_back();
                uint32_t pos, block;
                ASSERT_TRUE(where(b, &pos, &block)) << step;
                model[pos][block] = false;
                bitPoolFree(b, pool);
                if (rng() % 4 == 0)
                    bitPoolFree(b, pool); // a second free changes nothing
                bool empty = true;
                for (uint8_t used : model[pos])
                    empty = empty && !used;
                if (empty && pos != 0)
                    model.erase(model.begin() + pos);
            }
            uint32_t pages = 0;
            const BitPoolPage *page = pool;
            do {
                pages++;
                page = page->next;
            } while (page != pool);
            ASSERT_EQ(pages, model.size()) << step;
        }
        for (uint8_t *b : live)
            bitPoolFree(b, pool);
        EXPECT_EQ(injected, failing) << "the growth failure was reached";
        EXPECT_EQ(LiveBlocks(), failing ? 1u : 2u) << "the first page, and the grown bookkeeping unless it failed";
        bitPoolDestroy(pool);
    }
}

TEST_F(BlockPool, TinyBlocksNeverOutrunTheBitmap)
{
    struct Case {
        uint32_t blockSize;
        uint32_t perPage;
    };
    for (Case c : {Case{1, 512}, Case{4, 512}, Case{7, 512}, Case{8, 499}}) {
        BitPoolPage *pool = bitPoolCreate(nullptr, c.blockSize);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->blocksPerPage, c.perPage) << c.blockSize;
        std::set<uint8_t *> seen;
        for (uint32_t i = 0; i < c.perPage + 1; i++) {
            auto *b = static_cast<uint8_t *>(bitPoolAlloc(pool));
            ASSERT_NE(b, nullptr);
            ASSERT_TRUE(seen.insert(b).second) << "block handed out twice";
            std::memset(b, 0xFF, c.blockSize);
        }
        EXPECT_EQ(LiveBlocks(), 2u) << c.blockSize;
        bitPoolDestroy(pool);
    }
    EXPECT_EQ(bitPoolCreate(nullptr, 0), nullptr);
    EXPECT_EQ(bitPoolCreate(nullptr, 3997), nullptr);
}

TEST_F(BlockPool, FreeListPoolPageSizes)
{
    struct Case {
        uint32_t blockSize;
        uint32_t perPage;
    };
    for (Case c : {Case{16, 817}, Case{300, 215}, Case{2000, 65}}) {
        ListPoolPage *pool = listPoolCreate(0, c.blockSize, nullptr);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->blocksPerPage, c.perPage) << c.blockSize;
        std::vector<void *> blocks;
        for (uint32_t i = 0; i <= c.perPage; i++)
            blocks.push_back(listPoolAlloc(pool));
        EXPECT_EQ(LiveBlocks(), 2u);
        listPoolFree(blocks.back(), pool);
        EXPECT_EQ(LiveBlocks(), 1u);
        std::memset(blocks[0], 0x5A, c.blockSize);
        listPoolFree(blocks[0], pool);
        auto *again = static_cast<uint8_t *>(listPoolAlloc(pool));
        EXPECT_EQ(again, blocks[0]);
        EXPECT_EQ(again[c.blockSize - 1], 0);
        listPoolDestroy(pool);
    }
}

TEST_F(BlockPool, FreeListPoolIgnoresASecondFree)
{
    ListPoolPage *pool = listPoolCreate(0, 300, nullptr);
    ASSERT_NE(pool, nullptr);
    std::vector<uint8_t *> first;
    for (uint32_t i = 0; i < pool->blocksPerPage; i++)
        first.push_back(static_cast<uint8_t *>(listPoolAlloc(pool)));
    auto *x = static_cast<uint8_t *>(listPoolAlloc(pool)); // both on a second page
    auto *y = static_cast<uint8_t *>(listPoolAlloc(pool));
    ASSERT_TRUE(x && y);
    EXPECT_EQ(LiveBlocks(), 2u);

    listPoolFree(x, pool);
    listPoolFree(x, pool);           // ignored: counting it again would free the page under y
    listPoolFree(y + 300 + 4, pool); // never handed out: ignored
    listPoolFree(y + 8, pool);       // inside a block: ignored
    EXPECT_EQ(LiveBlocks(), 2u);
    std::memset(y, 0x77, 300);

    auto *a = static_cast<uint8_t *>(listPoolAlloc(pool));
    auto *b = static_cast<uint8_t *>(listPoolAlloc(pool));
    EXPECT_EQ(a, x);
    EXPECT_NE(b, a); // x is handed out once
    EXPECT_NE(b, y);
    EXPECT_EQ(y[299], 0x77);
    listPoolFree(a, pool);
    listPoolFree(b, pool);
    listPoolFree(y, pool); // the second page empties and goes
    EXPECT_EQ(LiveBlocks(), 1u);
    for (uint8_t *block : first)
        listPoolFree(block, pool);
    EXPECT_EQ(pool->used, 0u);
    listPoolDestroy(pool);
}

TEST_F(BlockPool, LockedSmallPoolAndCallbackPages)
{
    SmallPool *small = smallPoolCreate();
    ASSERT_NE(small, nullptr);
    void *a = smallPoolAlloc(small);
    ASSERT_NE(a, nullptr);
    smallPoolFree(small, a);
    smallPoolDestroy(small);

    int context = 0;
    BitPoolPage *pool = bitPoolCreate(&context, 32);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->callbackContext, &context);
    bitPoolDestroy(pool);

    simwin32::FailHeapAllocations(1, 1); // the record, then no first page
    EXPECT_EQ(smallPoolCreate(), nullptr);
}

// A pool for records larger than 64 bytes hands out whole records: filling
// each one leaves every other intact.
TEST_F(BlockPool, ALockedPoolOfLargerRecordsKeepsThemApart)
{
    constexpr uint32_t kRecord = 80;
    SmallPool *small = smallPoolCreate(kRecord);
    ASSERT_NE(small, nullptr);
    std::vector<uint8_t *> blocks;
    for (int i = 0; i < 300; ++i) {
        blocks.push_back(static_cast<uint8_t *>(smallPoolAlloc(small)));
        ASSERT_NE(blocks.back(), nullptr);
        for (uint32_t b = 0; b < kRecord; ++b)
            ASSERT_EQ(blocks.back()[b], 0) << "blocks come zeroed";
        std::memset(blocks.back(), i & 0xFF, kRecord);
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (uint32_t b = 0; b < kRecord; ++b)
            ASSERT_EQ(blocks[i][b], i & 0xFF) << i;
    for (uint8_t *block : blocks)
        smallPoolFree(small, block);
    smallPoolDestroy(small);
}

} // namespace
