// The compile's arena and the element pools inside it. The arena is a ring of
// blocks taken through the client's allocate callback: sized once from a walk
// of the token stream, it grows on demand and is destroyed whole at the end of
// the compile. Pools hand out elements by bumping a counter.
#pragma once

#include <ntdef.h>

struct ScContext;
struct ScOptions;

struct ScArenaBlock {
    ScArenaBlock *next;
    ULONG size; // usable bytes after the header
    ULONG used;
    ULONG tag; // SC_ARENA_TAG: tells arena storage from foreign memory
    ULONG pad[3];
};

#define SC_ARENA_TAG 0x41724353u // "ScrA"

struct ScArena {
    const ScOptions *options; // whose callbacks feed it
    ScArenaBlock *first;
    ScArenaBlock *current;
    ULONG lastBlockSize;
    ULONG blockCount;
    void *lastAlloc; // newest block, which scArenaFree can take back
    ULONG lastUsedBefore;
};

// Creates an arena whose first block holds at least size bytes; null when the
// callback fails.
ScArena *scArenaCreate(const ScOptions *options, ULONG size);
// A 16-byte-aligned block of size bytes (not zeroed); 0, or nonzero when no
// block can be had. A new ring block is at least size + 48 bytes and twice
// the last, but no larger than SC_ARENA_BLOCK_CAP unless size needs it.
LONG scArenaAlloc(ScArena *arena, ULONG size, void **out);
// Returns a block to the arena when it is the last one handed out; anything
// else stays until the arena is destroyed.
void scArenaFree(ScArena *arena, void *block);
// True when the block lies in the arena's storage.
bool scArenaOwns(const ScArena *arena, const void *block);
void scArenaDestroy(ScArena *arena);

// Sizing counters of the arena estimate.
struct ScSizeCounts {
    ULONG il;
    ULONG functions;
    ULONG eu;
    ULONG defs;
    ULONG uses;
};

struct ScSizeEstimate {
    ULONG opcode;
    ULONG destinations;
    ULONG flowControl;
    ULONG sources;
    ULONG ilNodes;
    ULONG euPerComponent;
    ULONG scaleByMask;
};

// Row of an IL opcode, or null.
const ScSizeEstimate *scSizeEstimateRow(ULONG opcode);
void scTallyInstr(ULONG writeMask, const ScSizeEstimate *row, ScSizeCounts *counts);
// Walks a token stream of at most tokenCount tokens (0: unbounded) and adds
// its estimates.
void scSizeD3D9Tokens(const ULONG *tokens, ULONG tokenCount, ULONG version, ScSizeCounts *counts);
void scSizeSm4Tokens(const ULONG *tokens, ULONG tokenCount, ScSizeCounts *counts);
// The largest block the arena takes from the client (unless one request
// is larger itself): a compile's memory comes in blocks that a 32-bit
// process can always place. Later blocks double up to it.
#define SC_ARENA_BLOCK_CAP 0x400000u
// The largest first chunk of a pool (the chunks that follow are as large).
#define SC_POOL_CHUNK_BYTES 0x100000u
// Arena size for the counts: the work record and the first chunks of the
// pools the reset takes (scPlanPools) at this build's record sizes, and a
// small reserve; at most SC_ARENA_BLOCK_CAP.
ULONG scArenaSizeFor(const ScSizeCounts *counts);
// Zeroes the context's counters, walks the stream and creates the arena.
HRESULT scCreateArena(ScContext *ctx, const ULONG *tokens, ULONG tokenCount);

// One chunk of a pool; the pool is its first chunk.
struct ScPool {
    void *storage;
    ULONG capacity;
    ULONG used;
    ULONG elementSize;
    ULONG chained;
    ScPool *next;
    // In the first chunk of a chained pool: the chunk the last element came
    // from, the one before it and the index of its first element, so that a
    // take need not walk every chunk. Trusted only while the first chunk and
    // the one before it are full: whoever empties the chunks empties them all.
    ScPool *last;
    ScPool *lastPrev;
    ULONG lastBase;
};

HRESULT scPoolInit(ScPool *pool, ULONG elementSize, ULONG count, ULONG chained, ScContext *ctx);
// Next free element (zero-filled) and optionally its overall index; null when
// memory runs out (the pool is left as it was).
void *scPoolAlloc(ScPool *pool, ScContext *ctx, ULONG *outIndex);
// The same element as the arena holds it, for records whose constructor
// writes what it needs (IL nodes).
void *scPoolTake(ScPool *pool, ScContext *ctx, ULONG *outIndex);
void *scPoolAt(const ScPool *pool, ULONG index);
ULONG scPoolUsed(const ScPool *pool);
ULONG scPoolCapacity(const ScPool *pool);
void scPoolClear(ScPool *pool);
void scPoolRelease(ScPool *pool, ScContext *ctx);
