// Record pool: chunks of fixed-size records, each preceded by a link word
// that chains it while it is free and names its chunk while it is in use (so
// a record freed twice is recognised). Grows by doubling, so allocation
// rarely reaches the heap.
#include <cstring>
#include "os/os.h"
#include "util/sub_alloc.h"

namespace
{

constexpr uint32_t kChunkHeader = 36;

ChunkPool *NewChunk(uint32_t count, uint32_t recordSize)
{
    if (count == 0 || recordSize == 0)
        return nullptr;
    uint64_t bytes = kChunkHeader + uint64_t(count) * (uint64_t(recordSize) + 4);
    void *block = nullptr;
    if (bytes > 0x7FFFFFFF || osAllocMem(static_cast<uint32_t>(bytes), kTagGeneral, &block) != kOsOk)
        return nullptr;
    ChunkPool *chunk = static_cast<ChunkPool *>(block);
    chunk->next = chunk->prev = chunk;
    chunk->firstRecord = static_cast<uint8_t *>(block) + kChunkHeader;
    chunk->chunkSize = static_cast<uint32_t>(bytes);
    chunk->recordSize = recordSize;
    chunk->recordCount = count;
    uint32_t stride = recordSize + 4;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *link = chunk->firstRecord + i * stride;
        *reinterpret_cast<uint8_t **>(link) = i + 1 < count ? link + stride : nullptr;
    }
    chunk->freeHead = reinterpret_cast<uint32_t *>(chunk->firstRecord);
    return chunk;
}

} // namespace

ChunkPool *chunkPoolCreate(uint32_t recordCount, uint32_t recordSize)
{
    return NewChunk(recordCount, recordSize);
}

void *chunkPoolAlloc(ChunkPool *pool)
{
    if (pool == nullptr)
        return nullptr;
    ChunkPool *chunk = pool;
    while (chunk->freeHead == nullptr) {
        chunk = chunk->next;
        if (chunk == pool) {
            // Twice the records of the last chunk, at the end of the chain.
            ChunkPool *last = pool->prev;
            if (last->recordCount > 0x3FFFFFFF)
                return nullptr;
            chunk = NewChunk(last->recordCount * 2, pool->recordSize);
            if (chunk == nullptr)
                return nullptr;
            chunk->next = pool;
            chunk->prev = last;
            last->next = chunk;
            pool->prev = chunk;
            break;
        }
    }
    uint32_t *link = chunk->freeHead;
    chunk->freeHead = *reinterpret_cast<uint32_t **>(link);
    *reinterpret_cast<ChunkPool **>(link) = chunk; // in use
    chunk->used++;
    void *record = link + 1;
    std::memset(record, 0, chunk->recordSize);
    return record;
}

void chunkPoolFree(void *record, ChunkPool *pool)
{
    if (record == nullptr || pool == nullptr)
        return;
    uint8_t *link = static_cast<uint8_t *>(record) - 4;
    ChunkPool *chunk = pool;
    do {
        uint32_t stride = chunk->recordSize + 4;
        if (link >= chunk->firstRecord && link < chunk->firstRecord + chunk->recordCount * stride) {
            // A pointer inside a record, or a record freed twice, is
            // ignored: chaining it again would hand it out twice.
            if (static_cast<uint32_t>(link - chunk->firstRecord) % stride ||
                *reinterpret_cast<ChunkPool **>(link) != chunk)
                return;
            *reinterpret_cast<uint32_t **>(link) = chunk->freeHead;
            chunk->freeHead = reinterpret_cast<uint32_t *>(link);
            if (--chunk->used == 0 && chunk != pool) {
                chunk->prev->next = chunk->next;
                chunk->next->prev = chunk->prev;
                osFreeMem(chunk);
            }
            return;
        }
        chunk = chunk->next;
    } while (chunk != pool);
}

void chunkPoolDestroy(ChunkPool *pool)
{
    if (pool == nullptr)
        return;
    ChunkPool *chunk = pool->next;
    while (chunk != pool) {
        ChunkPool *next = chunk->next;
        osFreeMem(chunk);
        chunk = next;
    }
    osFreeMem(pool);
}
