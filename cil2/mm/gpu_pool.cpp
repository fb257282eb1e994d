// The GPU block pool: fixed-size blocks of GPU memory carved out of chunk
// allocations, a new chunk only when every chunk is full. A request starts
// at the chunk that served the last one, so steady-state requests cost one
// slot allocation whatever the chunk count.
#include "device/device.h"
#include "mm/mm.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "resource/record.h"

namespace
{

// Hands out blocks by a chunk index and a block index, and maps them through the chunk's CPU
// address. A request walks the ring of chunks from the current one and takes a slot in the first
// chunk of the same device with room, else it makes a new chunk. Depending on a device option, a
// chunk is locked from creation until it is dropped, or on the first map until an unmap. Freed
// blocks leave their chunk in place for reuse; chunks go when their device or the pool does.
constexpr int32_t kInitialChunks = 16;
constexpr uint32_t kChunkRequestFlags = 0x16;
constexpr uint32_t kChunkRequestFlagsD3D = 0x36;
constexpr uint32_t kChunkPlacement = 4;
constexpr uint32_t kChunkAllocKind = 90;

// A live chunk has a block pool; a null blocks pointer marks an unused slot, which is what Valid
// tests.
struct Chunk {
    SlotLinks links;
    __CilSlotPool *blocks; // a used slot is a taken block
    CilAllocRecord allocation;
    uint8_t *cpu;       // null when not locked
    __CilDevice *owner; // the device whose allocation the chunk is
};

Chunk *ChunkAt(__CilGpuPool *pool, int32_t index)
{
    return static_cast<Chunk *>(slotPoolSlot(pool->chunks, index));
}

bool Valid(const __CilGpuPool *pool, int32_t chunk)
{
    return chunk >= 0 && chunk < pool->chunks->capacity &&
           ChunkAt(const_cast<__CilGpuPool *>(pool), chunk)->blocks;
}

// When true, NewChunk leaves the chunk unlocked and gpuPoolMapBlock locks it on demand. Otherwise
// the lock is held for the chunk's life and unmapping does nothing.
bool LazyLock(const __CilDevice *device)
{
    return device->options.QxGDW_DefaultPoolSettings == 1;
}

__SvcAllocation *Record(const Chunk *chunk)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(chunk->allocation.handle));
}

HRESULT LockChunk(Chunk *chunk)
{
    __MmLockRequest lock = {};
    lock.record = Record(chunk);
    const HRESULT status = mmLock(chunk->owner->cm, &lock);
    if (SUCCEEDED(status))
        chunk->cpu = static_cast<uint8_t *>(lock.cpu);
    return status;
}

HRESULT UnlockChunk(Chunk *chunk)
{
    __SvcAllocation *record = Record(chunk);
    __MmUnlockRequest unlock = {1, &record};
    // Cleared before the call, so that a failed unlock leaves no stale address behind.
    chunk->cpu = nullptr;
    return mmUnlock(&unlock, chunk->owner->cm);
}

// Takes a block of the chunk; false when it is full. Blocks of the
// process-wide pool come only from the asking device's chunks, which go
// with that device.
bool TakeBlock(__CilGpuPool *pool, int32_t index, const __CilDevice *device, int32_t *block)
{
    Chunk *chunk = ChunkAt(pool, index);
    __CilSlotPool *blocks = chunk->blocks;
    // The used count is tested first so that the slot pool is not asked for more than
    // blocksPerChunk blocks, the range gpuPoolMapBlock accepts.
    if (uint32_t(blocks->used) >= pool->blocksPerChunk || chunk->owner != device)
        return false;
    *block = slotPoolAlloc(blocks);
    if (*block < 0)
        return false;
    slotPoolLink(blocks, *block, 0);
    pool->current = index;
    return true;
}

// Unlocks and destroys the chunk's allocation and gives the record back;
// the status of the last call.
HRESULT DropChunk(__CilGpuPool *pool, int32_t index)
{
    // Also cleans up after NewChunk, so each step is taken only for what exists: no unlock without
    // a CPU address, no destroy without a handle. The block pool pointer is cleared before the
    // slot returns, so Valid refuses the index.
    Chunk *chunk = ChunkAt(pool, index);
    HRESULT status = S_OK;
    if (chunk->cpu)
        status = UnlockChunk(chunk);
    if (chunk->allocation.handle)
        status = cilDestroyAllocation(&chunk->allocation, chunk->owner);
    slotPoolDestroy(chunk->blocks);
    chunk->blocks = nullptr;
    slotPoolFree(index, pool->chunks);
    if (pool->current == index)
        pool->current = -1;
    return status;
}

HRESULT NewChunk(__CilDevice *device, __CilGpuPool *pool, int32_t *index)
{
    *index = slotPoolAlloc(pool->chunks);
    if (*index < 0)
        return E_OUTOFMEMORY;
    slotPoolLink(pool->chunks, *index, 0);
    Chunk *chunk = ChunkAt(pool, *index);
    chunk->owner = device;
    // Block slots carry nothing but their links; the memory they stand for lies in the chunk's
    // allocation at the block index times blockBytes.
    chunk->blocks = slotPoolCreate(sizeof(SlotLinks), int32_t(pool->blocksPerChunk));
    if (!chunk->blocks) {
        slotPoolFree(*index, pool->chunks);
        return E_OUTOFMEMORY;
    }
    const uint32_t client = device->clientCode;
    __CilAllocRequest request = {};
    request.size = pool->chunkBytes;
    request.flags = client == kCilClientD3D9Internal || client == kCilClientD3D9 || client == kCilClientD3D10
                        ? kChunkRequestFlagsD3D
                        : kChunkRequestFlags;
    request.placement = kChunkPlacement;
    request.allocKind = kChunkAllocKind;
    request.target = &chunk->allocation;
    HRESULT status = cilCreateAllocation(&request, device);
    chunk = ChunkAt(pool, *index);
    if (SUCCEEDED(status) && !LazyLock(device))
        status = LockChunk(chunk);
    // A chunk whose allocation could not be made or locked goes back.
    if (FAILED(status))
        DropChunk(pool, *index);
    return status;
}

// Scoped hold on the pool's spin lock. A pool whose lock pointer is null, as gpuPoolCreate leaves
// it, runs without locking.
struct PoolLock {
    volatile uint32_t *word;
    explicit PoolLock(const __CilGpuPool *pool) : word(pool->lock)
    {
        if (word)
            osSpinLock(word);
    }
    ~PoolLock()
    {
        if (word)
            osSpinUnlock(word);
    }
    PoolLock(const PoolLock &) = delete;
    PoolLock &operator=(const PoolLock &) = delete;
};

} // namespace

__CilGpuPool *gpuPoolCreate(uint32_t chunkBytes, uint32_t blocksPerChunk)
{
    // A chunk at least as large as its block count keeps blockBytes at 1 or more. The division
    // below rounds down: 1000 bytes in 3 blocks give 333 each and leave 1 byte unused.
    if (blocksPerChunk == 0 || blocksPerChunk > 0x10000 || chunkBytes < blocksPerChunk)
        return nullptr;
    __CilGpuPool *pool = nullptr;
    if (osAllocMem(sizeof *pool, kTagLongLived, reinterpret_cast<void **>(&pool)) != kOsOk)
        return nullptr;
    *pool = __CilGpuPool{};
    pool->chunks = slotPoolCreate(sizeof(Chunk), kInitialChunks);
    if (!pool->chunks) {
        osFreeMem(pool);
        return nullptr;
    }
    pool->chunkBytes = chunkBytes;
    pool->blocksPerChunk = blocksPerChunk;
    pool->blockBytes = chunkBytes / blocksPerChunk;
    pool->current = -1;
    return pool;
}

HRESULT gpuPoolDestroy(__CilDevice *, __CilGpuPool *pool)
{
    if (!pool)
        return S_OK;
    HRESULT status = S_OK;
    __CilSlotPool *chunks = pool->chunks;
    // Dropping a chunk takes it off the used ring, so the head moves on until the ring is empty.
    // Each chunk is destroyed through its own device, not the one passed in.
    while (chunks->usedHead >= 0)
        status = DropChunk(pool, chunks->usedHead);
    slotPoolDestroy(chunks);
    osFreeMem(pool);
    return status;
}

// Needs the device's memory manager to be alive still, because DropChunk unlocks and destroys
// through it. The walk starts over after each drop, as the dropped slot's links no longer lead on.
HRESULT gpuPoolReleaseDevice(__CilGpuPool *pool, const __CilDevice *device)
{
    if (!pool)
        return S_OK;
    HRESULT status = S_OK;
    __CilSlotPool *chunks = pool->chunks;
    // Walk the ring from its head until a full turn meets no chunk of the device.
    for (bool dropped = true; dropped && chunks->usedHead >= 0;) {
        dropped = false;
        int32_t index = chunks->usedHead;
        do {
            const int32_t next = slotPoolLinks(chunks, index)->next;
            if (ChunkAt(pool, index)->owner == device) {
                status = DropChunk(pool, index);
                dropped = true;
                break;
            }
            index = next;
        } while (index != chunks->usedHead);
    }
    return status;
}

HRESULT gpuPoolGetBlock(__CilDevice *device, __CilGpuPool *pool, int32_t *chunkIndex, int32_t *blockIndex)
{
    PoolLock held(pool);
    __CilSlotPool *chunks = pool->chunks;
    // current is -1 at first and after its chunk was dropped, and the ring's head is used then.
    // With chunks 0, 1 and 2 linked in that order, 1 current and 1 and 2 full, the walk tries 1,
    // 2, then 0.
    const int32_t start = Valid(pool, pool->current) ? pool->current : chunks->usedHead;
    if (start >= 0) {
        int32_t index = start;
        do {
            int32_t block;
            if (TakeBlock(pool, index, device, &block)) {
                *chunkIndex = index;
                *blockIndex = block;
                return S_OK;
            }
            index = slotPoolLinks(chunks, index)->next;
        } while (index != start);
    }
    int32_t index;
    const HRESULT status = NewChunk(device, pool, &index);
    if (FAILED(status))
        return status;
    int32_t block;
    if (!TakeBlock(pool, index, device, &block))
        return E_OUTOFMEMORY;
    *chunkIndex = index;
    *blockIndex = block;
    return S_OK;
}

void gpuPoolFreeBlock(__CilGpuPool *pool, int32_t chunkIndex, int32_t blockIndex)
{
    PoolLock held(pool);
    // The chunk stays even when its last block is freed, and current does not move back to it.
    if (Valid(pool, chunkIndex))
        slotPoolFree(blockIndex, ChunkAt(pool, chunkIndex)->blocks);
}

void *gpuPoolMapBlock(__CilGpuPool *pool, __CilDevice *, int32_t chunkIndex, int32_t blockIndex)
{
    PoolLock held(pool);
    if (!Valid(pool, chunkIndex) || blockIndex < 0 || uint32_t(blockIndex) >= pool->blocksPerChunk)
        return nullptr;
    Chunk *chunk = ChunkAt(pool, chunkIndex);
    // Covers chunks left unlocked at creation or unlocked since. If the lock fails, cpu stays null
    // and so does the result.
    if (!chunk->cpu && chunk->allocation.handle)
        LockChunk(chunk);
    // With blocks of 256 bytes, block 3 starts 768 bytes into the chunk.
    return chunk->cpu ? chunk->cpu + uint32_t(blockIndex) * pool->blockBytes : nullptr;
}

void gpuPoolUnmapBlock(__CilGpuPool *pool, __CilDevice *device, int32_t chunkIndex, void **cpu)
{
    if (!LazyLock(device))
        return;
    PoolLock held(pool);
    if (!Valid(pool, chunkIndex))
        return;
    // The lock covers the chunk as a whole; the next map of a block in it takes a new one.
    Chunk *chunk = ChunkAt(pool, chunkIndex);
    if (chunk->cpu)
        UnlockChunk(chunk);
    if (cpu)
        *cpu = nullptr;
}

__SvcAllocation *gpuPoolChunkAllocation(__CilGpuPool *pool, int32_t chunkIndex)
{
    return Valid(pool, chunkIndex) ? Record(ChunkAt(pool, chunkIndex)) : nullptr;
}
