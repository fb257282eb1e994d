#pragma once
// Fixed-size block pools for the many small blocks of shader objects, their
// variant tables and the shader compiler: a bitmap pool for blocks of up to
// 64 bytes and a free-list pool for larger ones. Pages come from the private
// heap, or through the memory callbacks when a callback context is given.
#include <cstdint>
#include "os/os.h"

// Bitmap pool page (4,080 bytes; pages form a ring; the first page is the pool).
struct BitPoolPage {
    void *callbackContext; // null: private heap
    uint32_t blockSize;
    uint32_t blocksPerPage; // 3996 / block size, at most the bitmap's 512 bits
    uint32_t used;
    uint32_t freeBits[16]; // bit i of word w: block 32w + i is free
    BitPoolPage *next;
    // the blocks follow, from byte 84 of the page
};
#if defined(__i386__)
static_assert(sizeof(BitPoolPage) == 84, "bitmap pool page header");
#endif

// Free-list pool page: 0x3FF0 bytes for blocks of up to 256 bytes, 0xFFF0 up
// to 1024, 0x1FFF0 above; each block is a 4-byte link followed by the block.
// The link chains a free block; a block in use has its page there instead,
// so a second free of it is recognised and ignored.
struct ListPoolPage {
    void *callbackContext;
    uint32_t blockSize;
    uint32_t blocksPerPage; // (page size - 24) / (block size + 4)
    uint32_t used;
    uint32_t *freeHead; // link word of the first free block
    ListPoolPage *next;
};
#if defined(__i386__)
static_assert(sizeof(ListPoolPage) == 24, "free-list pool page header");
#endif

// Locked block pool and its lock: a bitmap pool for blocks of up to 64
// bytes, a free-list pool for larger ones (the page's block size tells which).
struct SmallPool {
    void *pool; // BitPoolPage or ListPoolPage
    OsLock *lock;
};
#if defined(__i386__)
static_assert(sizeof(SmallPool) == 8, "locked small-block pool");
#endif

// Null when no memory, or for a block size no page can hold (0 or above 3996).
BitPoolPage *bitPoolCreate(void *callbackContext, uint32_t blockSize);
void *bitPoolAlloc(BitPoolPage *pool);            // zeroed block, or null
void bitPoolFree(void *block, BitPoolPage *pool); // ignores a block that is not in use
void bitPoolDestroy(BitPoolPage *pool);

ListPoolPage *listPoolCreate(uint32_t unused, uint32_t blockSize, void *callbackContext);
void *listPoolAlloc(ListPoolPage *pool);
void listPoolFree(void *block, ListPoolPage *pool); // ignores a block that is not in use
void listPoolDestroy(ListPoolPage *pool);

// Null when the record or its first page cannot be had.
SmallPool *smallPoolCreate(uint32_t blockSize = 64);
void *smallPoolAlloc(SmallPool *pool); // zeroed block under the pool's lock
// Frees a block under the pool's lock; destroys the pool with its pages.
void smallPoolFree(SmallPool *pool, void *block);
void smallPoolDestroy(SmallPool *pool);
