// The shader compiler's working memory: a ring of CPU blocks, each carved by
// a range heap of 16-byte granularity. Pieces carry a 16-byte header naming
// their block; a block goes back to the heap as soon as it empties.
#include <cstring>
#include "os/os.h"
#include "util/sub_alloc.h"

namespace
{

SubHeapBlock *NewBlock(uint32_t size)
{
    void *record = nullptr;
    void *memory = nullptr;
    if (size == 0 || size > 0x7FFFFFF0 || osAllocMem(sizeof(SubHeapBlock), kTagGeneral, &record) != kOsOk)
        return nullptr;
    SubHeapBlock *block = static_cast<SubHeapBlock *>(record);
    block->range = rangeHeapCreate(size, 16);
    if (block->range == nullptr || osAllocMem(size + 15, kTagGeneral, &memory) != kOsOk) {
        rangeHeapDestroy(block->range);
        osFreeMem(block);
        return nullptr;
    }
    block->allocation = memory;
    block->memory = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(memory) + 15) & ~uintptr_t(15));
    block->size = size;
    block->freeSeen = size;
    return block;
}

void FreeBlock(SubHeapBlock *block)
{
    rangeHeapDestroy(block->range);
    osFreeMem(block->allocation);
    osFreeMem(block);
}

void AppendBlock(SubHeap *heap, SubHeapBlock *block)
{
    block->next = &heap->ring;
    block->prev = heap->ring.prev;
    heap->ring.prev->next = block;
    heap->ring.prev = block;
}

} // namespace

SubHeap *subHeapCreate(uint32_t initialBlockSize)
{
    void *record = nullptr;
    if (osAllocMem(sizeof(SubHeap), kTagGeneral, &record) != kOsOk)
        return nullptr;
    SubHeap *heap = static_cast<SubHeap *>(record);
    heap->ring.next = heap->ring.prev = &heap->ring;
    SubHeapBlock *first = NewBlock(initialBlockSize);
    if (first == nullptr) {
        osFreeMem(heap);
        return nullptr;
    }
    AppendBlock(heap, first);
    heap->firstSize = heap->totalSize = initialBlockSize;
    return heap;
}

uint32_t subHeapAlloc(SubHeap *heap, uint32_t length, void **out)
{
    if (heap == nullptr || out == nullptr || length > 0x3FFFFFF0)
        return 1;
    uint32_t need = length + sizeof(SubHeapPiece);
    SubHeapBlock *block = nullptr;
    RangeRecord *record = nullptr;
    for (SubHeapBlock *b = heap->ring.next; b != &heap->ring; b = b->next) {
        b->freeSeen = rangeHeapFreeBytes(b->range);
        if (b->freeSeen >= need && (record = rangeHeapAlloc(b->range, need, 16)) != nullptr) {
            block = b;
            break;
        }
    }
    if (block == nullptr) {
        uint64_t grown = uint64_t(heap->totalSize) * 2;
        uint64_t size = uint64_t(length) + 48 > grown ? uint64_t(length) + 48 : grown;
        if (size > 0x7FFFFFF0)
            size = uint64_t(length) + 48;
        block = NewBlock(static_cast<uint32_t>(size));
        if (block == nullptr)
            return 1;
        record = rangeHeapAlloc(block->range, need, 16);
        if (record == nullptr) {
            FreeBlock(block);
            return 1;
        }
        AppendBlock(heap, block);
        heap->totalSize += block->size;
    }
    SubHeapPiece *header =
        reinterpret_cast<SubHeapPiece *>(block->memory + rangeHeapOffset(block->range, record));
    header->block = block;
    header->record = record;
    header->length = length;
    header->tag = kSubHeapTag;
    std::memset(header + 1, 0, length);
    *out = header + 1;
    return 0;
}

uint32_t subHeapFree(SubHeapPiece *header)
{
    if (header == nullptr || header->tag != kSubHeapTag)
        return 1;
    header->tag = 0; // a second free of the same piece is refused
    SubHeapBlock *block = header->block;
    rangeHeapFree(block->range, header->record);
    if (rangeHeapFreeBytes(block->range) == block->size) {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        FreeBlock(block);
    }
    return 0;
}

uint32_t subHeapDestroy(SubHeap *heap)
{
    if (heap == nullptr)
        return 0;
    SubHeapBlock *block = heap->ring.next;
    while (block != &heap->ring) {
        SubHeapBlock *next = block->next;
        FreeBlock(block);
        block = next;
    }
    osFreeMem(heap);
    return 0;
}
