// The cache of fixed-function pixel shaders: 512 entries, 256 buckets by
// the XOR of the key bytes with move-to-front chains, a recency ring whose
// oldest entry is evicted when the pool is empty; and the fragment state's
// creation and destruction with the hardware context.
#include <cstring>

#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"
#include "hw/shaders/records.h"

namespace
{

// Chains run forward to a null link, but the head's bucketPrev points at the chain's last entry
// instead of being null. Unlinking has to keep that tail pointer right whichever entry leaves.
void UnlinkBucket(__GlHwFragmentState &fs, __GlFfFragmentCacheEntry *e)
{
    __GlFfFragmentCacheEntry *&head = fs.buckets[e->bucket];
    if (head == e) {
        head = e->bucketNext;
        if (head)
            head->bucketPrev = e->bucketPrev; // the new head keeps the chain's last
    } else {
        e->bucketPrev->bucketNext = e->bucketNext;
        if (e->bucketNext)
            e->bucketNext->bucketPrev = e->bucketPrev;
        else
            head->bucketPrev = e->bucketPrev;
    }
    e->bucketPrev = e->bucketNext = nullptr;
}

// The caller sets e->bucket first, since it picks the chain. In an empty chain the entry becomes
// its own bucketPrev, being head and last at once.
void PushBucket(__GlHwFragmentState &fs, __GlFfFragmentCacheEntry *e)
{
    __GlFfFragmentCacheEntry *&head = fs.buckets[e->bucket];
    e->bucketNext = head;
    e->bucketPrev = head ? head->bucketPrev : e;
    if (head)
        head->bucketPrev = e;
    head = e;
}

void UnlinkRing(__GlHwFragmentState &fs, __GlFfFragmentCacheEntry *e)
{
    // An entry that is its own neighbour is the last one in the ring, so the ring becomes empty.
    if (e->lruNext == e) {
        fs.mostRecent = nullptr;
    } else {
        e->lruPrev->lruNext = e->lruNext;
        e->lruNext->lruPrev = e->lruPrev;
        if (fs.mostRecent == e)
            fs.mostRecent = e->lruNext;
    }
    e->lruPrev = e->lruNext = nullptr;
}

// The ring is circular, so the entry before mostRecent is the oldest. After pushing A, B and C,
// mostRecent is C and its lruPrev is A.
void PushRing(__GlHwFragmentState &fs, __GlFfFragmentCacheEntry *e)
{
    if (!fs.mostRecent) {
        e->lruPrev = e->lruNext = e;
    } else {
        __GlFfFragmentCacheEntry *head = fs.mostRecent;
        e->lruNext = head;
        e->lruPrev = head->lruPrev;
        head->lruPrev->lruNext = e;
        head->lruPrev = e;
    }
    fs.mostRecent = e;
}

void ReleaseEntry(__GlHwContext *hw, __GlFfFragmentCacheEntry *e)
{
    __glHwReleaseProgram(hw, e->shader);
    e->shader = nullptr;
    if (e->code)
        hw->os.free(nullptr, e->code);
    e->code = nullptr;
    e->codeBytes = 0;
}

} // namespace

void __glHwFreeFragmentEntry(__GlHwFragmentState *fs, __GlHwContext *hw, __GlFfFragmentCacheEntry *e)
{
    // Both unlinks need the entry's links intact, so they run before lruNext is reused to chain
    // the free list.
    UnlinkRing(*fs, e);
    UnlinkBucket(*fs, e);
    ReleaseEntry(hw, e);
    if (fs->currentEntry == e)
        fs->currentEntry = nullptr;
    e->lruNext = fs->freeList;
    fs->freeList = e;
}

// On an empty ring this does nothing and the free list stays as it was.
void __glHwEvictFragmentShader(__GlHwFragmentState *fs, __GlHwContext *hw)
{
    if (fs->mostRecent)
        __glHwFreeFragmentEntry(fs, hw, fs->mostRecent->lruPrev);
}

// True means a cached entry was found. False means *out is a fresh entry with a null shader,
// already linked under the current key, which the caller still has to build or free.
bool __glHwLookupFragmentShader(__GlHwContext *hw, __GlHwFragmentState *fs, __GlFfFragmentCacheEntry **out)
{
    const bool accum = fs->accumMode;
    const uint8_t *bytes = accum ? reinterpret_cast<const uint8_t *>(&fs->accumOp)
                                 : reinterpret_cast<const uint8_t *>(&fs->key);
    const uint32_t length = accum ? 4 : sizeof(__GlFfFragmentKey);
    // The XOR of bytes stays within 0 to 255, so it indexes the 256 buckets directly. An accumOp
    // of 0x00000103 gives 0x03 ^ 0x01 = bucket 2.
    uint32_t hash = 0;
    for (uint32_t i = 0; i < length; i++)
        hash ^= bytes[i];
    for (__GlFfFragmentCacheEntry *e = fs->buckets[hash]; e; e = e->bucketNext) {
        // Both kinds of entry share the buckets. An all-ones stageControl marks an accumulation
        // entry, whose accumOp then identifies it.
        const bool hit = accum ? e->key.stageControl == 0xFFFFFFFFu && e->accumOp == fs->accumOp
                               : std::memcmp(&e->key, &fs->key, sizeof fs->key) == 0;
        if (!hit)
            continue;
        // Relinking changes the chain being walked, which does no harm because the function
        // returns before the loop advances.
        UnlinkRing(*fs, e);
        PushRing(*fs, e);
        UnlinkBucket(*fs, e);
        e->bucket = hash;
        PushBucket(*fs, e);
        fs->currentEntry = e;
        *out = e;
        return true;
    }
    // An entry is either on the free list or in the ring, so when the list is empty the ring holds
    // the whole pool and the eviction supplies one entry.
    if (!fs->freeList)
        __glHwEvictFragmentShader(fs, hw);
    __GlFfFragmentCacheEntry *e = fs->freeList;
    // The next free entry has to be read before the memset wipes lruNext.
    fs->freeList = e->lruNext;
    std::memset(e, 0, sizeof *e);
    PushRing(*fs, e);
    e->bucket = hash;
    PushBucket(*fs, e);
    e->created = fs->buildCounter;
    if (accum) {
        std::memset(&e->key, 0xFF, sizeof e->key);
        e->accumOp = fs->accumOp;
    } else {
        e->key = fs->key;
        e->accumOp = 0;
    }
    fs->currentEntry = e;
    *out = e;
    return false;
}

bool __glHwCreateFragmentState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    // Zeroing first lets the destroy function run after a partial allocation: it finds an empty
    // ring and skips null pointers.
    std::memset(&fs, 0, sizeof fs);
    fs.codeBuffer = static_cast<uint32_t *>(hw->os.allocateArray(nullptr, 1, kGlFfPsBufferBytes));
    fs.entryPool = static_cast<__GlFfFragmentCacheEntry *>(
        hw->os.allocateArray(nullptr, kGlFfPsCacheEntries, sizeof(__GlFfFragmentCacheEntry)));
    if (!fs.codeBuffer || !fs.entryPool) {
        __glHwDestroyFragmentState(hw);
        return false;
    }
    std::memset(fs.entryPool, 0, kGlFfPsCacheEntries * sizeof(__GlFfFragmentCacheEntry));
    std::memset(fs.codeBuffer, 0, kGlFfPsBufferBytes);
    for (uint32_t i = 0; i < kGlFfPsCacheEntries; i++)
        fs.entryPool[i].lruNext = i + 1 < kGlFfPsCacheEntries ? &fs.entryPool[i + 1] : nullptr;
    fs.freeList = fs.entryPool;
    fs.constantRegisters = fs.pixelConstants;
    fs.constantDirtyMask = fs.pixelConstantDirty;
    const float c0[4] = {0.5f, 1.0f, 0.03125f, 4.0f};
    std::memcpy(fs.constantRegisters[0], c0, sizeof c0);
    fs.constantRegisters[1][0] = 0.0f;
    *fs.constantDirtyMask |= 0x3;
    // Bits 0 to 7 mark c2 to c9 for upload. The fog registers c10 and c11 are bits 8 and 9 and are
    // not marked here.
    fs.envConstantDirty = 0xFF;
    fs.accumMode = 0;
    fs.buildCounter = -1;
    if (gc)
        __glHwUpdateFogConstants(gc, &fs);
    fs.shaderDirty = 1;
    return true;
}

void __glHwDestroyFragmentState(__GlHwContext *hw)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    // The ring reaches each entry in use, and UnlinkRing moves mostRecent on until it is null. The
    // bucket chains are not unlinked one by one, as the whole table is cleared below.
    while (fs.mostRecent) {
        __GlFfFragmentCacheEntry *e = fs.mostRecent;
        UnlinkRing(fs, e);
        ReleaseEntry(hw, e);
    }
    if (fs.entryPool)
        hw->os.free(nullptr, fs.entryPool);
    if (fs.codeBuffer)
        hw->os.free(nullptr, fs.codeBuffer);
    fs.entryPool = nullptr;
    fs.codeBuffer = nullptr;
    fs.freeList = nullptr;
    fs.currentEntry = nullptr;
    std::memset(fs.buckets, 0, sizeof fs.buckets);
}
