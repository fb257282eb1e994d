#include "util/block_pool.h"

#include <cstddef>
#include <cstring>

namespace
{

constexpr uint32_t kBitPageSize = 4080;
constexpr uint32_t kBitBlockArea = kBitPageSize - 84; // 3996
constexpr uint32_t kBitmapBlocks = 16 * 32;
constexpr uint32_t kListHeader = sizeof(ListPoolPage);

void *AllocPage(void *context, uint32_t size)
{
    void *page = nullptr;
    uint32_t result =
        context ? osAllocMemCb(context, size, kTagGeneral, &page) : osAllocMem(size, kTagGeneral, &page);
    return result == kOsOk ? page : nullptr;
}

void FreePage(void *context, void *page)
{
    if (context)
        osFreeMemCb(context, page);
    else
        osFreeMem(page);
}

uint8_t *BitBlocks(BitPoolPage *page)
{
    return reinterpret_cast<uint8_t *>(page) + 84;
}

BitPoolPage *NewBitPage(void *context, uint32_t blockSize)
{
    BitPoolPage *page = static_cast<BitPoolPage *>(AllocPage(context, kBitPageSize));
    if (page == nullptr)
        return nullptr;
    page->callbackContext = context;
    page->blockSize = blockSize;
    // Blocks under 8 bytes would outnumber the bitmap's bits: the page then
    // holds only as many blocks as it has bits.
    uint32_t blocks = kBitBlockArea / blockSize;
    page->blocksPerPage = blocks < kBitmapBlocks ? blocks : kBitmapBlocks;
    page->used = 0;
    std::memset(page->freeBits, 0xFF, sizeof(page->freeBits));
    page->next = page;
    return page;
}

uint32_t ListPageSize(uint32_t blockSize)
{
    if (blockSize <= 256)
        return 0x3FF0;
    if (blockSize <= 1024)
        return 0xFFF0;
    return 0x1FFF0;
}

uint8_t *ListSlot(ListPoolPage *page, uint32_t index)
{
    return reinterpret_cast<uint8_t *>(page) + kListHeader + index * (page->blockSize + 4);
}

ListPoolPage *NewListPage(void *context, uint32_t blockSize)
{
    uint32_t pageSize = ListPageSize(blockSize);
    ListPoolPage *page = static_cast<ListPoolPage *>(AllocPage(context, pageSize));
    if (page == nullptr)
        return nullptr;
    page->callbackContext = context;
    page->blockSize = blockSize;
    page->blocksPerPage = (pageSize - kListHeader) / (blockSize + 4);
    page->used = 0;
    // Chain the blocks in address order.
    for (uint32_t i = 0; i < page->blocksPerPage; i++) {
        uint32_t *link = reinterpret_cast<uint32_t *>(ListSlot(page, i));
        *reinterpret_cast<uint32_t **>(link) =
            i + 1 < page->blocksPerPage ? reinterpret_cast<uint32_t *>(ListSlot(page, i + 1)) : nullptr;
    }
    page->freeHead = reinterpret_cast<uint32_t *>(ListSlot(page, 0));
    page->next = page;
    return page;
}

} // namespace

// ---- Bitmap pool -------------------------------------------------------------------

BitPoolPage *bitPoolCreate(void *callbackContext, uint32_t blockSize)
{
    if (blockSize == 0 || blockSize > kBitBlockArea)
        return nullptr;
    return NewBitPage(callbackContext, blockSize);
}

void *bitPoolAlloc(BitPoolPage *pool)
{
    if (pool == nullptr)
        return nullptr;
    BitPoolPage *page = pool;
    BitPoolPage *last = pool;
    while (page->used >= page->blocksPerPage) {
        last = page;
        page = page->next;
        if (page == pool) {
            page = NewBitPage(pool->callbackContext, pool->blockSize);
            if (page == nullptr)
                return nullptr;
            page->next = last->next;
            last->next = page;
            break;
        }
    }
    for (uint32_t w = 0; w < 16; w++) {
        if (page->freeBits[w] == 0)
            continue;
        uint32_t bit = static_cast<uint32_t>(__builtin_ctz(page->freeBits[w]));
        page->freeBits[w] &= ~(1u << bit);
        page->used++;
        uint8_t *block = BitBlocks(page) + (w * 32 + bit) * page->blockSize;
        std::memset(block, 0, page->blockSize);
        return block;
    }
    return nullptr; // not reached: a page that is not full has a free bit
}

void bitPoolFree(void *block, BitPoolPage *pool)
{
    if (block == nullptr || pool == nullptr)
        return;
    uint8_t *p = static_cast<uint8_t *>(block);
    BitPoolPage *prev = nullptr;
    BitPoolPage *page = pool;
    do {
        uint8_t *first = BitBlocks(page);
        if (p >= first && p < first + page->blocksPerPage * page->blockSize) {
            uint32_t offset = static_cast<uint32_t>(p - first);
            uint32_t index = offset / page->blockSize;
            uint32_t bit = 1u << (index & 31);
            // A pointer inside a block, or a block freed twice, is ignored:
            // counting it would hand out a live block again.
            if (offset % page->blockSize || (page->freeBits[index / 32] & bit))
                return;
            page->freeBits[index / 32] |= bit;
            if (--page->used == 0 && page != pool) {
                prev->next = page->next;
                FreePage(page->callbackContext, page);
            }
            return;
        }
        prev = page;
        page = page->next;
    } while (page != pool);
}

namespace
{

// Frees a pool's ring of pages, the first page (the pool itself) last.
template <typename Page> void FreePageRing(Page *pool)
{
    if (pool == nullptr)
        return;
    Page *page = pool->next;
    while (page != pool) {
        Page *next = page->next;
        FreePage(page->callbackContext, page);
        page = next;
    }
    FreePage(pool->callbackContext, pool);
}

} // namespace

void bitPoolDestroy(BitPoolPage *pool)
{
    FreePageRing(pool);
}

// ---- Free-list pool ------------------------------------------------------------------

ListPoolPage *listPoolCreate(uint32_t unused, uint32_t blockSize, void *callbackContext)
{
    if (blockSize == 0 || blockSize > 0x1FFF0 - kListHeader - 4)
        return nullptr;
    return NewListPage(callbackContext, blockSize);
}

void *listPoolAlloc(ListPoolPage *pool)
{
    if (pool == nullptr)
        return nullptr;
    ListPoolPage *page = pool;
    ListPoolPage *last = pool;
    while (page->freeHead == nullptr) {
        last = page;
        page = page->next;
        if (page == pool) {
            page = NewListPage(pool->callbackContext, pool->blockSize);
            if (page == nullptr)
                return nullptr;
            page->next = last->next;
            last->next = page;
            break;
        }
    }
    uint32_t *link = page->freeHead;
    page->freeHead = *reinterpret_cast<uint32_t **>(link);
    *reinterpret_cast<ListPoolPage **>(link) = page; // in use
    page->used++;
    uint8_t *block = reinterpret_cast<uint8_t *>(link + 1);
    std::memset(block, 0, page->blockSize);
    return block;
}

void listPoolFree(void *block, ListPoolPage *pool)
{
    if (block == nullptr || pool == nullptr)
        return;
    uint8_t *link = static_cast<uint8_t *>(block) - 4;
    ListPoolPage *prev = nullptr;
    ListPoolPage *page = pool;
    do {
        uint8_t *first = ListSlot(page, 0);
        uint32_t stride = page->blockSize + 4;
        if (link >= first && link < first + page->blocksPerPage * stride) {
            // A pointer inside a block, or a block freed twice, is ignored:
            // pushing it again would hand it out twice.
            if (static_cast<uint32_t>(link - first) % stride ||
                *reinterpret_cast<ListPoolPage **>(link) != page)
                return;
            *reinterpret_cast<uint32_t **>(link) = page->freeHead;
            page->freeHead = reinterpret_cast<uint32_t *>(link);
            if (--page->used == 0 && page != pool) {
                prev->next = page->next;
                FreePage(page->callbackContext, page);
            }
            return;
        }
        prev = page;
        page = page->next;
    } while (page != pool);
}

void listPoolDestroy(ListPoolPage *pool)
{
    FreePageRing(pool);
}

// ---- Locked small-block pool -----------------------------------------------------------

static_assert(offsetof(BitPoolPage, blockSize) == offsetof(ListPoolPage, blockSize));

namespace
{

// Both page headers keep the block size at the same place.
bool IsListPool(const SmallPool *small)
{
    uint32_t blockSize;
    std::memcpy(&blockSize, static_cast<const uint8_t *>(small->pool) + offsetof(BitPoolPage, blockSize),
                sizeof blockSize);
    return blockSize > 64;
}

} // namespace

SmallPool *smallPoolCreate(uint32_t blockSize)
{
    void *record = nullptr;
    if (osAllocMem(sizeof(SmallPool), kTagGeneral, &record) != kOsOk)
        return nullptr;
    SmallPool *small = static_cast<SmallPool *>(record);
    small->pool = blockSize > 64 ? static_cast<void *>(listPoolCreate(0, blockSize, nullptr))
                                 : static_cast<void *>(bitPoolCreate(nullptr, blockSize));
    if (small->pool == nullptr || osCreateLock(&small->lock) != kOsOk) {
        if (small->pool != nullptr && IsListPool(small))
            listPoolDestroy(static_cast<ListPoolPage *>(small->pool));
        else
            bitPoolDestroy(static_cast<BitPoolPage *>(small->pool));
        osFreeMem(small);
        return nullptr;
    }
    return small;
}

void *smallPoolAlloc(SmallPool *pool)
{
    if (pool == nullptr)
        return nullptr;
    osLock(pool->lock);
    void *block = IsListPool(pool) ? listPoolAlloc(static_cast<ListPoolPage *>(pool->pool))
                                   : bitPoolAlloc(static_cast<BitPoolPage *>(pool->pool));
    osUnlock(pool->lock);
    return block;
}

void smallPoolFree(SmallPool *pool, void *block)
{
    if (pool == nullptr || block == nullptr)
        return;
    osLock(pool->lock);
    if (IsListPool(pool))
        listPoolFree(block, static_cast<ListPoolPage *>(pool->pool));
    else
        bitPoolFree(block, static_cast<BitPoolPage *>(pool->pool));
    osUnlock(pool->lock);
}

void smallPoolDestroy(SmallPool *pool)
{
    if (pool == nullptr)
        return;
    if (IsListPool(pool))
        listPoolDestroy(static_cast<ListPoolPage *>(pool->pool));
    else
        bitPoolDestroy(static_cast<BitPoolPage *>(pool->pool));
    osDeleteLock(pool->lock);
    osFreeMem(pool);
}
