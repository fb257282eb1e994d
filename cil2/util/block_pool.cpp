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

BitPoolPage *NewBitPage(void *context, uint32_t blockSize, uint32_t allocation = kBitPageSize)
{
    BitPoolPage *page = static_cast<BitPoolPage *>(AllocPage(context, allocation));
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

// A bitmap pool's index: its pages sorted by address and in ring order,
// each with its place in the ring (pages only ever join at the ring's end,
// so creation order is ring order), and one bit per ring position for a
// page that has a free block. An allocation finds the first such page by a
// scan of those words, a free finds its page and the page before it by
// binary searches: neither walks the ring. A pool whose index cannot grow
// drops it and walks the ring.
struct BitPoolEntry {
    BitPoolPage *page;
    uint32_t place;
};

constexpr uint32_t kInlineEntries = 16;

struct BitPoolIndex {
    BitPoolEntry *byAddress; // 'capacity' entries, 'capacity' more by place, then the open bits
    BitPoolEntry *byPlace;
    uint32_t *open; // bit r: the page at ring position r has a free block
    uint32_t count, capacity;
    uint32_t nextPlace;
    bool inUse;
    BitPoolEntry inlineEntries[2 * kInlineEntries]; // the first pages' entries
    uint32_t inlineOpen[(kInlineEntries + 31) / 32];
};

// The index sits just past the first page's 4,080 bytes, in the same block.
constexpr uint32_t kFirstPageSize = kBitPageSize + sizeof(BitPoolIndex);

BitPoolIndex *IndexRecord(BitPoolPage *pool)
{
    return reinterpret_cast<BitPoolIndex *>(reinterpret_cast<uint8_t *>(pool) + kBitPageSize);
}

BitPoolIndex *IndexOf(BitPoolPage *pool)
{
    BitPoolIndex *index = IndexRecord(pool);
    return index->inUse ? index : nullptr;
}

void StartIndex(BitPoolPage *pool)
{
    BitPoolIndex *index = IndexRecord(pool);
    index->byAddress = index->inlineEntries;
    index->byPlace = index->inlineEntries + kInlineEntries;
    index->open = index->inlineOpen;
    index->capacity = kInlineEntries;
    std::memset(index->inlineOpen, 0, sizeof index->inlineOpen);
    index->byAddress[0] = index->byPlace[0] = {pool, 0};
    index->open[0] = 1; // the first page starts empty
    index->count = 1;
    index->nextPlace = 1;
    index->inUse = true;
}

void DropIndex(BitPoolPage *pool)
{
    BitPoolIndex *index = IndexRecord(pool);
    if (index->inUse && index->byAddress != index->inlineEntries)
        FreePage(pool->callbackContext, index->byAddress);
    index->inUse = false;
}

void SetOpen(BitPoolIndex *index, uint32_t rank, bool open)
{
    if (open)
        index->open[rank / 32] |= 1u << (rank % 32);
    else
        index->open[rank / 32] &= ~(1u << (rank % 32));
}

// The first ring position whose page has a free block, or 'count'.
uint32_t FirstOpen(const BitPoolIndex *index)
{
    const uint32_t words = (index->count + 31) / 32;
    for (uint32_t w = 0; w < words; w++)
        if (index->open[w])
            return w * 32 + static_cast<uint32_t>(__builtin_ctz(index->open[w]));
    return index->count;
}

// Position of the first entry at or above 'address' / 'place'.
uint32_t AddressBound(const BitPoolIndex *index, const uint8_t *address)
{
    uint32_t lo = 0, hi = index->count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (reinterpret_cast<const uint8_t *>(index->byAddress[mid].page) < address)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint32_t PlaceBound(const BitPoolIndex *index, uint32_t place)
{
    uint32_t lo = 0, hi = index->count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (index->byPlace[mid].place < place)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The page whose block area holds 'p', by its entry; null when none does.
const BitPoolEntry *PageHolding(const BitPoolIndex *index, const uint8_t *p)
{
    const uint32_t at = AddressBound(index, p + 1); // the pages starting at or below p
    if (at == 0)
        return nullptr;
    const BitPoolEntry *entry = &index->byAddress[at - 1];
    const uint8_t *first = BitBlocks(entry->page);
    return p >= first && p < first + entry->page->blocksPerPage * entry->page->blockSize ? entry : nullptr;
}

// Records a new, empty page at the ring's end; false when the index could
// not grow (the caller then drops it).
bool IndexAdd(BitPoolPage *pool, BitPoolIndex *index, BitPoolPage *page)
{
    if (index->count == index->capacity) {
        const uint32_t capacity = index->capacity * 2;
        const uint32_t size = 2 * capacity * sizeof(BitPoolEntry) + capacity / 8;
        auto *entries = static_cast<BitPoolEntry *>(AllocPage(pool->callbackContext, size));
        if (entries == nullptr)
            return false;
        auto *open = reinterpret_cast<uint32_t *>(entries + 2 * capacity);
        std::memcpy(entries, index->byAddress, index->count * sizeof(BitPoolEntry));
        std::memcpy(entries + capacity, index->byPlace, index->count * sizeof(BitPoolEntry));
        std::memset(open, 0, capacity / 8);
        std::memcpy(open, index->open, index->capacity / 8);
        if (index->byAddress != index->inlineEntries)
            FreePage(pool->callbackContext, index->byAddress);
        index->byAddress = entries;
        index->byPlace = entries + capacity;
        index->open = open;
        index->capacity = capacity;
    }
    const BitPoolEntry entry{page, index->nextPlace++};
    const uint32_t at = AddressBound(index, reinterpret_cast<uint8_t *>(page));
    std::memmove(index->byAddress + at + 1, index->byAddress + at, (index->count - at) * sizeof(BitPoolEntry));
    index->byAddress[at] = entry;
    index->byPlace[index->count] = entry;
    SetOpen(index, index->count, true);
    index->count++;
    return true;
}

// Forgets the page at ring position 'rank' (never the first page), the
// open bits above it moving down one.
void IndexRemove(BitPoolIndex *index, uint32_t rank)
{
    BitPoolPage *page = index->byPlace[rank].page;
    const uint32_t at = AddressBound(index, reinterpret_cast<uint8_t *>(page));
    std::memmove(index->byAddress + at, index->byAddress + at + 1, (index->count - at - 1) * sizeof(BitPoolEntry));
    std::memmove(index->byPlace + rank, index->byPlace + rank + 1, (index->count - rank - 1) * sizeof(BitPoolEntry));
    const uint32_t words = (index->count + 31) / 32;
    for (uint32_t w = rank / 32; w < words; w++) {
        const uint32_t carry = w + 1 < words ? index->open[w + 1] << 31 : 0;
        if (w == rank / 32) {
            const uint32_t below = (1u << (rank % 32)) - 1;
            const uint32_t word = index->open[w];
            index->open[w] = (word & below) | ((word >> 1) & ~below) | carry;
        } else {
            index->open[w] = (index->open[w] >> 1) | carry;
        }
    }
    index->count--;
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
    BitPoolPage *pool = NewBitPage(callbackContext, blockSize, kFirstPageSize);
    if (pool != nullptr)
        StartIndex(pool);
    return pool;
}

void *bitPoolAlloc(BitPoolPage *pool)
{
    if (pool == nullptr)
        return nullptr;
    BitPoolPage *page = pool;
    BitPoolIndex *index = IndexOf(pool);
    uint32_t rank = 0;
    if (index) {
        // The first page in ring order with a free block, as the walk finds.
        rank = FirstOpen(index);
        if (rank < index->count) {
            page = index->byPlace[rank].page;
        } else {
            BitPoolPage *last = index->byPlace[index->count - 1].page;
            page = NewBitPage(pool->callbackContext, pool->blockSize);
            if (page == nullptr)
                return nullptr;
            page->next = last->next;
            last->next = page;
            if (!IndexAdd(pool, index, page)) {
                DropIndex(pool);
                index = nullptr;
            }
        }
    } else {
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
    }
    for (uint32_t w = 0; w < 16; w++) {
        if (page->freeBits[w] == 0)
            continue;
        uint32_t bit = static_cast<uint32_t>(__builtin_ctz(page->freeBits[w]));
        page->freeBits[w] &= ~(1u << bit);
        page->used++;
        if (index && page->used >= page->blocksPerPage)
            SetOpen(index, rank, false);
        uint8_t *block = BitBlocks(page) + (w * 32 + bit) * page->blockSize;
        std::memset(block, 0, page->blockSize);
        return block;
    }
    return nullptr; // not reached: a page that is not full has a free bit
}

namespace
{

// Returns a block to its page; true when the page is now empty.
bool ReturnBlock(BitPoolPage *page, const uint8_t *p)
{
    const uint32_t offset = static_cast<uint32_t>(p - BitBlocks(page));
    const uint32_t index = offset / page->blockSize;
    const uint32_t bit = 1u << (index & 31);
    // A pointer inside a block, or a block freed twice, is ignored:
    // counting it would hand out a live block again.
    if (offset % page->blockSize || (page->freeBits[index / 32] & bit))
        return false;
    page->freeBits[index / 32] |= bit;
    return --page->used == 0;
}

} // namespace

void bitPoolFree(void *block, BitPoolPage *pool)
{
    if (block == nullptr || pool == nullptr)
        return;
    uint8_t *p = static_cast<uint8_t *>(block);
    if (BitPoolIndex *index = IndexOf(pool)) {
        const BitPoolEntry *entry = PageHolding(index, p);
        if (entry == nullptr)
            return;
        BitPoolPage *page = entry->page;
        const uint32_t rank = PlaceBound(index, entry->place);
        if (!ReturnBlock(page, p)) {
            if (page->used < page->blocksPerPage)
                SetOpen(index, rank, true);
            return;
        }
        if (page == pool) {
            SetOpen(index, rank, true);
            return;
        }
        index->byPlace[rank - 1].page->next = page->next;
        IndexRemove(index, rank);
        FreePage(page->callbackContext, page);
        return;
    }
    BitPoolPage *prev = nullptr;
    BitPoolPage *page = pool;
    do {
        uint8_t *first = BitBlocks(page);
        if (p >= first && p < first + page->blocksPerPage * page->blockSize) {
            if (ReturnBlock(page, p) && page != pool) {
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
    if (pool != nullptr)
        DropIndex(pool);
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
