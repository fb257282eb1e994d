// The compile's arena: a ring of blocks taken through the client's allocate
// callback, bump-allocated, destroyed whole.
#include "compiler/core/pool.h"

#include "compiler/core/options.h"

#include <stdint.h>

namespace
{

const ULONG kAlign = 16;

UCHAR *blockData(ScArenaBlock *b)
{
    return reinterpret_cast<UCHAR *>(b + 1);
}

// Offset of the next aligned position at or after used.
ULONG alignedOffset(ScArenaBlock *b, ULONG used)
{
    uintptr_t base = reinterpret_cast<uintptr_t>(blockData(b));
    uintptr_t p = (base + used + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1);
    return static_cast<ULONG>(p - base);
}

bool fits(ScArenaBlock *b, ULONG size, ULONG *offset)
{
    ULONG off = alignedOffset(b, b->used);
    if (off > b->size || b->size - off < size)
        return false;
    *offset = off;
    return true;
}

ScArenaBlock *newBlock(const ScOptions *options, ULONG size)
{
    // Room for the header and for aligning the first element.
    if (size > 0xFFFFFFFFu - sizeof(ScArenaBlock) - kAlign)
        return nullptr;
    void *mem = nullptr;
    if (options->allocate(static_cast<ULONG>(sizeof(ScArenaBlock)) + size + kAlign, SC_ALLOC_TAG, &mem) !=
            0 ||
        mem == nullptr)
        return nullptr;
    ScArenaBlock *b = static_cast<ScArenaBlock *>(mem);
    b->next = nullptr;
    b->size = size + kAlign;
    b->used = 0;
    b->tag = SC_ARENA_TAG;
    return b;
}

// The arena record sits at the start of its first block.
ULONG arenaRecordRoom()
{
    return (static_cast<ULONG>(sizeof(ScArena)) + kAlign - 1) & ~(kAlign - 1);
}

} // namespace

ScArena *scArenaCreate(const ScOptions *options, ULONG size)
{
    if (size > 0xFFFFFFFFu - arenaRecordRoom() - 2 * kAlign)
        return nullptr;
    ScArenaBlock *b = newBlock(options, size + arenaRecordRoom());
    if (b == nullptr)
        return nullptr;
    ULONG off = alignedOffset(b, 0);
    ScArena *arena = reinterpret_cast<ScArena *>(blockData(b) + off);
    b->used = off + arenaRecordRoom();
    arena->options = options;
    arena->first = b;
    arena->current = b;
    arena->lastBlockSize = size;
    arena->blockCount = 1;
    arena->lastAlloc = nullptr;
    arena->lastUsedBefore = 0;
    return arena;
}

LONG scArenaAlloc(ScArena *arena, ULONG size, void **out)
{
    *out = nullptr;
    ULONG offset = 0;
    ScArenaBlock *b = arena->current;
    if (!fits(b, size, &offset)) {
        b = nullptr;
        for (ScArenaBlock *p = arena->first; p != nullptr; p = p->next)
            if (fits(p, size, &offset)) {
                b = p;
                break;
            }
        if (b == nullptr) {
            if (size > 0x7FFFFFFFu)
                return 1;
            // Twice the last block, up to the cap (the block's header and
            // alignment within it), and always room for the request.
            const ULONG cap = SC_ARENA_BLOCK_CAP - static_cast<ULONG>(sizeof(ScArenaBlock)) - kAlign;
            ULONG grow = arena->lastBlockSize <= cap / 2 ? 2 * arena->lastBlockSize : cap;
            if (grow < size + 48)
                grow = size + 48;
            b = newBlock(arena->options, grow);
            if (b == nullptr)
                return 1;
            ScArenaBlock *last = arena->first;
            while (last->next != nullptr)
                last = last->next;
            last->next = b;
            arena->lastBlockSize = grow;
            ++arena->blockCount;
            offset = alignedOffset(b, 0);
        }
        arena->current = b;
    }
    arena->lastUsedBefore = b->used;
    b->used = offset + size;
    *out = blockData(b) + offset;
    arena->lastAlloc = *out;
    return 0;
}

bool scArenaOwns(const ScArena *arena, const void *block)
{
    const UCHAR *p = static_cast<const UCHAR *>(block);
    for (ScArenaBlock *b = arena->first; b != nullptr; b = b->next) {
        const UCHAR *data = blockData(b);
        if (b->tag == SC_ARENA_TAG && p >= data && p < data + b->size)
            return true;
    }
    return false;
}

void scArenaFree(ScArena *arena, void *block)
{
    // Only the newest block can be given back (pool growth frees the array it
    // just outgrew); anything else stays until the arena goes.
    if (block != nullptr && block == arena->lastAlloc) {
        arena->current->used = arena->lastUsedBefore;
        arena->lastAlloc = nullptr;
    }
}

void scArenaDestroy(ScArena *arena)
{
    if (arena == nullptr)
        return;
    const ScOptions *options = arena->options;
    ScArenaBlock *b = arena->first->next;
    while (b != nullptr) {
        ScArenaBlock *next = b->next;
        options->free(b);
        b = next;
    }
    options->free(arena->first);
}
