// The chained pool of fixed-size entries behind the region heap's nodes.
#include <cstring>

#include "memory/region_heap.h"
#include "services/services.h"

namespace
{

// Serves fixed-size entries from a ring of blocks, each with its own chain of free entries. An
// entry is preceded by a link word that holds the next free entry while it is free; callers see
// only the bytes after it. Allocation takes from the first block with a free entry or adds a
// block, and freeing finds the owning block by address. The first block doubles as the pool
// handle, so it lives until QxgmNodePoolDestroy.
constexpr ULONG kLinkBytes = sizeof(PVOID);

// Link word plus entry, rounded up to four bytes: with 4-byte pointers a 20-byte entry takes 24.
// As only that alignment is assured, link words are copied with memcpy.
ULONG Stride(ULONG entrySize)
{
    return (kLinkBytes + entrySize + 3) & ~3u;
}

// One block of 'count' entries, threaded into its free chain; null when the
// size does not fit or the pool is exhausted.
QxgmNodePoolBlock *CreateBlock(ULONG count, ULONG entrySize)
{
    if (count == 0 || entrySize == 0 || entrySize > 0x10000)
        return nullptr;
    // The 64-bit product cannot wrap, so the limit below sees the true size.
    const ULONGLONG bytes = sizeof(QxgmNodePoolBlock) + (ULONGLONG)count * Stride(entrySize);
    if (bytes > 0x7FFFFFFF)
        return nullptr;
    auto *block = static_cast<QxgmNodePoolBlock *>(QxgmAllocatePool(0, (SIZE_T)bytes, QXGM_POOL_TAG));
    if (!block)
        return nullptr;
    std::memset(block, 0, (size_t)bytes);
    block->FirstEntry = reinterpret_cast<PUCHAR>(block + 1);
    block->BlockBytes = (ULONG)bytes;
    block->EntrySize = entrySize;
    block->EntryCount = count;
    const ULONG stride = Stride(entrySize);
    for (ULONG i = 0; i < count; i++) {
        PUCHAR entry = block->FirstEntry + i * stride;
        PVOID next = i + 1 < count ? entry + stride : nullptr;
        std::memcpy(entry, &next, kLinkBytes);
    }
    block->FreeChain = block->FirstEntry;
    // A new block is a ring of one; the allocator relinks it when it joins an existing pool.
    block->NextBlock = block->PreviousBlock = block;
    return block;
}

// True only for the exact start of an entry's link word: with a stride of 24, offset 48 matches
// and offset 50 does not.
bool Holds(const QxgmNodePoolBlock *block, const UCHAR *link)
{
    const ULONG stride = Stride(block->EntrySize);
    if (link < block->FirstEntry || link >= block->FirstEntry + (SIZE_T)block->EntryCount * stride)
        return false;
    return (ULONG)(link - block->FirstEntry) % stride == 0;
}

} // namespace

QxgmNodePool *QxgmNodePoolCreate(ULONG count, ULONG entrySize)
{
    return CreateBlock(count, entrySize);
}

PVOID QxgmNodePoolAlloc(QxgmNodePool *pool)
{
    if (!pool)
        return nullptr;
    QxgmNodePoolBlock *block = pool;
    do {
        if (block->FreeChain)
            break;
        block = block->NextBlock;
    } while (block != pool);
    // The walk ends either at a block with a free entry or back at the first block, whose chain is
    // then known to be empty.
    if (!block->FreeChain) {
        // Every block is full: grow by twice the entries of the last block
        // looked at, linked in after it so that the walk finds it last.
        QxgmNodePoolBlock *last = pool->PreviousBlock;
        // Keeps the doubled count within 32 bits; CreateBlock then applies its own size limit.
        // Starting from 64, blocks grow to 128 and then 256 entries.
        if (last->EntryCount > 0x7FFFFFFF)
            return nullptr;
        block = CreateBlock(last->EntryCount * 2, pool->EntrySize);
        if (!block)
            return nullptr;
        block->NextBlock = last->NextBlock;
        block->PreviousBlock = last;
        last->NextBlock->PreviousBlock = block;
        last->NextBlock = block;
    }
    auto *link = static_cast<PUCHAR>(block->FreeChain);
    // The next link must be read out before the memset clears it. That memset also wipes what an
    // earlier user left, which gives callers a zeroed entry.
    std::memcpy(&block->FreeChain, link, kLinkBytes);
    std::memset(link, 0, kLinkBytes + block->EntrySize);
    block->EntriesInUse++;
    return link + kLinkBytes;
}

VOID QxgmNodePoolFree(QxgmNodePool *pool, PVOID entry)
{
    if (!pool || !entry)
        return;
    // Steps back from the caller's pointer to the link word, undoing the offset added by
    // QxgmNodePoolAlloc.
    PUCHAR link = static_cast<PUCHAR>(entry) - kLinkBytes;
    QxgmNodePoolBlock *block = pool;
    while (!Holds(block, link)) {
        block = block->NextBlock;
        if (block == pool)
            return; // not an entry of this pool
    }
    std::memcpy(link, &block->FreeChain, kLinkBytes);
    // The freed entry goes to the front of its block's chain, so it is the next one taken from
    // that block.
    block->FreeChain = link;
    block->EntriesInUse--;
    // The first block stays even when empty, because its address is the pool pointer that callers
    // hold.
    if (block->EntriesInUse == 0 && block != pool) {
        block->PreviousBlock->NextBlock = block->NextBlock;
        block->NextBlock->PreviousBlock = block->PreviousBlock;
        QxgmFreePool(block);
    }
}

VOID QxgmNodePoolDestroy(QxgmNodePool *pool)
{
    if (!pool)
        return;
    QxgmNodePoolBlock *block = pool->NextBlock;
    while (block != pool) {
        // Read before the block is freed, as the link lies inside it. Entries still handed out go
        // with their blocks.
        QxgmNodePoolBlock *next = block->NextBlock;
        QxgmFreePool(block);
        block = next;
    }
    QxgmFreePool(pool);
}
