#pragma once
// The vertex cache: call records written while immediate-mode batches are
// built, the copies of batches that repeat by position from frame to
// frame, and the replay that compares a later frame's calls with a copy
// and draws the copy when they are all the same.
#include <cstdint>

#include "immediate/call_record.h"
#include "immediate/page_tracking.h"
#include "windows.h"

struct __GlContext;

// One cached batch (94 words).
struct __GlCachedBatch {
    uint32_t mode, vertexCount, indexCount, state;
    uint32_t recordBytes, valueBytes, indexBytes;
    uint32_t frame;
    uint32_t slotMask, slotCount, convertAtEnd, stride;
    float firstValue, lastValue; // the first float of vertex 0, the second of the last vertex
    uint32_t carriedMode, carriedCount, carried[3], spare;
    uint64_t signature, batchCodes;
    __GlCallRecord *records; // ends with the end marker
    float *values;
    void *hwVertexBuffer;
    uint16_t *indices;
    void *hwIndexBuffer;
    void *hwMemory;
    uint32_t offset[32], components[32];
};
#if defined(__i386__)
static_assert(sizeof(__GlCachedBatch) == 94 * 4, "94 words");
#endif

enum : uint32_t {
    kGlCacheEmpty = 0,
    kGlCacheSeen = 2,
    kGlCacheCached = 4,
    kGlCacheDropped = 16,
};
// A frame's events.
enum : uint32_t {
    kGlCacheEventSeen = 2,
    kGlCacheEventCached = 4,
    kGlCacheEventHit = 8,
};

inline constexpr uint32_t kGlCacheBlockBatches = 2000;
inline constexpr uint32_t kGlCacheMinimumVertices = 30;

struct __GlCacheBlock {
    __GlCacheBlock *next, *previous;
    uint32_t firstSequence;
    int32_t highest; // the highest batch index used, -1 none
    __GlCachedBatch batches[kGlCacheBlockBatches];
};

// A context's recording and cache state.
struct __GlVertexCacheState {
    __GlCallRecord *records;      // the record buffer
    __GlCallRecord *streamStart;  // the batch's stream (the record buffer, or a cached copy while replaying)
    __GlCallRecord *cursor;       // where the next record goes
    __GlCacheBlock *firstBlock, *block;
    uint32_t index; // the current batch in the current block
    uint32_t sequence, sequenceLimit;
    uint8_t growAllowed;
    // Set while a left replay's matched calls are built again: nothing is
    // cached or armed meanwhile.
    uint8_t rebuilding;
    uint32_t frameEvents, allEvents, lastHitFrame, offeredThisFrame;
    uint32_t bytesHeld;
    uint32_t hits; // batches drawn from their copies
    __GlCachedBatch *replayed; // the batch being replayed
    __GlPageTracking pages;    // the caller pages the records name
};

// The replay cursor and the values of the batch being replayed
// (process-wide: only one current context of the process caches).
extern __GlCallRecord *__glReplayCursor;
extern const float *__glReplayValues;
extern uint32_t __glReplayValueWords;

// The common case of a replayed call: the record at the cursor has its
// opcode and its values bit for bit (inside the copied values); the cursor
// moves on.
inline bool __glImmReplayMatches(uint32_t opcode, const float *v, uint32_t n)
{
    const __GlCallRecord *r = __glReplayCursor;
    if (r->opcode != opcode || r->valueIndex + n > __glReplayValueWords)
        return false;
    const uint32_t *a = reinterpret_cast<const uint32_t *>(__glReplayValues + r->valueIndex);
    uint32_t diff = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t w;
        __builtin_memcpy(&w, v + i, 4);
        diff |= a[i] ^ w;
    }
    if (diff)
        return false;
    __glReplayCursor++;
    return true;
}

// The buffers' lifecycle: the record buffer and the first block made at
// make-current (false when they cannot be), the batch's stream begun (and a
// replay armed when asked and allowed) by every batch start.
bool __glAllocVertexCacheBuffers(__GlContext *gc);
void __glImmBeginBatchRecords(__GlContext *gc, uint32_t armReplay);
void __glResetVertexCache(__GlContext *gc);
void __glFreeVertexCache(__GlContext *gc);
void __glEvictVertexCache(__GlContext *gc);
// Caching and recording off for good (the builder set back in place).
void __glSwitchOffVertexCaching(__GlContext *gc);
// The end of a frame.
void __glVertexCacheFrameStep(__GlContext *gc);

// Offered a batch whose cache-this-batch byte is set at its draw: the
// cached batch it is (or that it hit), or null.
__GlCachedBatch *__glCacheVertexBatch(__GlContext *gc);

// Replay.
void __glImmLeaveReplay(__GlContext *gc, uint32_t opcode);
void __glImmFinishReplay(__GlContext *gc, uint32_t opcode);
// A state-sensitive call meets an open replayed batch: the matched calls
// are drawn as a fresh build would have drawn them.
void __glImmFlushReplay(__GlContext *gc);

// The recording and replay halves of the per-call contract (the batch's
// put functions call them while a batch is recorded or replayed). The
// replay forms answer true when the call matched and nothing more is done.
bool __glImmReplayAttrib(__GlContext *gc, uint32_t code, const float *stored, const float *full);
bool __glImmReplayVertex(__GlContext *gc, uint32_t code, const float *v);
void __glImmRecordAttrib(__GlContext *gc, uint32_t code);
// After the vertex is stored: its record; true when the batch must be
// flushed before the next value index could overflow.
bool __glImmRecordVertex(__GlContext *gc, uint32_t code);
// A batch restarted inside a primitive: the primitive's records so far
// move to the new batch's stream.
uint32_t __glImmRecordsBeforeRestart(__GlContext *gc, __GlCallRecord *saved, uint32_t room);
void __glImmRecordsAfterRestart(__GlContext *gc, const __GlCallRecord *saved, uint32_t count);

// The glBegin/glEnd forms of the recording and replay tables and table A's
// glBegin while a replay is armed.
extern "C" void WINAPI __glImmRecord_Begin(uint32_t mode);
extern "C" void WINAPI __glImmRecord_End();
extern "C" void WINAPI __glImmReplay_Begin(uint32_t mode);
extern "C" void WINAPI __glImmReplay_End();
extern "C" void WINAPI __glBeginArmedReplay(uint32_t mode);
