// Element pools inside the arena.
#include "compiler/core/pool.h"

#include "compiler/core/context.h"

#include <string.h>

// Every field is set before the first check, so a failed call still leaves storage null, which
// scPoolTake answers with null. A chained pool grows by linking further chunks of the same
// capacity; an unchained one grows by moving to a block twice as large.
HRESULT scPoolInit(ScPool *pool, ULONG elementSize, ULONG count, ULONG chained, ScContext *ctx)
{
    pool->elementSize = elementSize;
    pool->capacity = count;
    pool->storage = nullptr;
    pool->next = nullptr;
    pool->chained = chained;
    pool->used = 0;
    pool->last = pool->lastPrev = nullptr;
    pool->lastBase = 0;
    // The zero tests come first because the division needs a nonzero elementSize. The bound keeps
    // count * elementSize plus one ScPool within 0x7FFFFFFF, so the size computed below cannot
    // wrap.
    if (elementSize == 0 || count == 0 || count > (0x7FFFFFFFu - sizeof(ScPool)) / elementSize)
        return E_OUTOFMEMORY;
    void *storage = nullptr;
    if (scArenaAlloc(ctx->arena, count * elementSize + static_cast<ULONG>(sizeof(ScPool)), &storage) != 0)
        return E_OUTOFMEMORY;
    pool->storage = storage;
    return S_OK;
}

namespace
{

// The chunk to start a walk from and the index of its first element: the
// remembered one when the chunks before it are still full.
ScPool *walkStart(const ScPool *pool, ULONG *index, ScPool **prev)
{
    *index = 0;
    *prev = nullptr;
    const ScPool *p = pool->lastPrev;
    // With chunks of 4 and 10 elements taken, last is the third chunk and lastBase is 8, so the
    // walk starts there. If the first chunk or the one before last has room, the remembered
    // position is ignored and the walk starts at the first chunk. A null lastPrev means last is
    // the first chunk itself.
    if (pool->last == nullptr || pool->used != pool->capacity || (p != nullptr && p->used != p->capacity))
        return const_cast<ScPool *>(pool);
    *index = pool->lastBase;
    *prev = pool->lastPrev;
    return pool->last;
}

// Does no bounds check: the caller must have made sure that used is below capacity.
void *handOut(ScPool *chunk)
{
    UCHAR *element = static_cast<UCHAR *>(chunk->storage) + chunk->used * chunk->elementSize;
    ++chunk->used;
    return element;
}

} // namespace

void *scPoolAlloc(ScPool *pool, ScContext *ctx, ULONG *outIndex)
{
    void *element = scPoolTake(pool, ctx, outIndex);
    if (element != nullptr)
        memset(element, 0, pool->elementSize);
    return element;
}

// Elements of a chained pool stay where they are as it grows. Growth of an unchained pool copies
// them elsewhere, so pointers taken earlier no longer refer to the pool's current elements; keep
// indices instead.
void *scPoolTake(ScPool *pool, ScContext *ctx, ULONG *outIndex)
{
    if (pool->storage == nullptr)
        return nullptr;
    if (pool->chained) {
        ULONG index = 0;
        ScPool *prev = nullptr;
        ScPool *chunk = walkStart(pool, &index, &prev);
        while (chunk->used == chunk->capacity) {
            index += chunk->capacity;
            if (chunk->next == nullptr) {
                // Cannot wrap, since scPoolInit checked this same product and later chunks repeat
                // its factors. The extra ScPool requested below is the room for the header of the
                // chunk after the new one.
                ULONG bytes = chunk->capacity * chunk->elementSize;
                void *storage = nullptr;
                if (scArenaAlloc(ctx->arena, bytes + static_cast<ULONG>(sizeof(ScPool)), &storage) != 0)
                    return nullptr;
                // The next chunk's header lives in the room after this chunk's elements.
                ScPool *next = reinterpret_cast<ScPool *>(static_cast<UCHAR *>(chunk->storage) + bytes);
                // Arena memory is not zeroed, so each header field has to be written here.
                next->storage = storage;
                next->capacity = chunk->capacity;
                next->used = 0;
                next->elementSize = chunk->elementSize;
                next->chained = 1;
                next->next = nullptr;
                next->last = next->lastPrev = nullptr;
                next->lastBase = 0;
                chunk->next = next;
            }
            prev = chunk;
            chunk = chunk->next;
        }
        pool->last = chunk;
        pool->lastPrev = prev;
        pool->lastBase = index;
        if (outIndex != nullptr)
            *outIndex = index + chunk->used;
        return handOut(chunk);
    }
    // Keeps used below capacity after each take: with capacity 8, the eighth take finds used at 7
    // and doubles to 16 first.
    if (pool->used + 1 >= pool->capacity) {
        // One slot still free: double before handing it out.
        if (pool->capacity > 0x3FFFFFFFu / pool->elementSize)
            return nullptr;
        ULONG bytes = pool->capacity * pool->elementSize;
        void *storage = nullptr;
        if (scArenaAlloc(ctx->arena, 2 * bytes, &storage) != 0)
            return nullptr;
        memcpy(storage, pool->storage, pool->used * pool->elementSize);
        if (scArenaOwns(ctx->arena, pool->storage))
            scArenaFree(ctx->arena, pool->storage);
        pool->storage = storage;
        pool->capacity *= 2;
    }
    if (outIndex != nullptr)
        *outIndex = pool->used;
    return handOut(pool);
}

// The limit is capacity, not used, so an index past the last element taken still yields an address
// if its chunk exists. With chunks of 4, index 9 becomes element 1 of the third chunk.
void *scPoolAt(const ScPool *pool, ULONG index)
{
    const ScPool *chunk = pool;
    while (chunk != nullptr && index >= chunk->capacity) {
        index -= chunk->capacity;
        chunk = chunk->next;
    }
    if (chunk == nullptr)
        return nullptr;
    return static_cast<UCHAR *>(chunk->storage) + index * chunk->elementSize;
}

ULONG scPoolUsed(const ScPool *pool)
{
    ULONG n = 0;
    ScPool *prev = nullptr;
    // walkStart puts the count of the skipped full chunks in n. Chunks fill in order, so the first
    // one with room ends the sum.
    for (const ScPool *chunk = walkStart(pool, &n, &prev); chunk != nullptr; chunk = chunk->next) {
        n += chunk->used;
        if (chunk->used < chunk->capacity)
            break;
    }
    return n;
}

ULONG scPoolCapacity(const ScPool *pool)
{
    ULONG n = 0;
    for (const ScPool *chunk = pool; chunk != nullptr; chunk = chunk->next)
        n += chunk->capacity;
    return n;
}

namespace
{
// Chunks from the last back to the first.
template <typename F> void eachChunkLastFirst(ScPool *pool, F f)
{
    // A chunk's header lies in the storage of the chunk before it, so going backwards reaches each
    // header before that storage is given up. For 100 chunks, the nested call handles 65 to 100
    // first, then this one handles 64 down to 1.
    ScPool *chunks[64];
    ULONG n = 0;
    for (ScPool *c = pool; c != nullptr; c = c->next) {
        if (n == 64) {
            // Deep chains are walked recursively in pieces.
            eachChunkLastFirst(c, f);
            break;
        }
        chunks[n++] = c;
    }
    while (n > 0)
        f(chunks[--n]);
}
} // namespace

void scPoolClear(ScPool *pool)
{
    eachChunkLastFirst(pool, [](ScPool *c) {
        // Covers the elements but not the header behind them, so the chain survives and later
        // takes refill the same chunks.
        if (c->storage != nullptr)
            memset(c->storage, 0, c->capacity * c->elementSize);
        c->used = 0;
    });
    pool->last = pool->lastPrev = nullptr;
    pool->lastBase = 0;
}

void scPoolRelease(ScPool *pool, ScContext *ctx)
{
    ScArena *arena = ctx->arena;
    eachChunkLastFirst(pool, [arena](ScPool *c) {
        if (c->storage != nullptr && arena != nullptr && scArenaOwns(arena, c->storage))
            scArenaFree(arena, c->storage);
    });
    // With storage null and capacity 0, scPoolTake and scPoolAt return null until the pool is
    // initialised again.
    pool->storage = nullptr;
    pool->next = nullptr;
    pool->last = pool->lastPrev = nullptr;
    pool->lastBase = 0;
    pool->used = 0;
    pool->capacity = 0;
}
