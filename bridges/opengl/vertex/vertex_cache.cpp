// The vertex cache. While a batch is built every immediate-mode call inside
// glBegin/glEnd leaves a call record; the batch's draw offers it to the
// cache, which keeps by position in the frame's sequence of batches its
// shape, and once the shape repeats a copy of its records, values and
// indices. A later frame's batch at that position is armed: the calls are
// compared with the copy, and when they all match the copy is drawn. At
// the first difference the matched calls are built again into the live
// batch, so what is drawn is what a fresh build of the calls draws.
#include <cstring>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/draw_validate.h"
#include "context/validate.h"
#include "vertex/batch.h"
#include "vertex/vertex_cache.h"

// Compares immediate-mode calls with a cached copy of an earlier frame's batch, and records them
// when there is no copy to compare with. These three globals hold the read position in the armed
// copy: the next expected record, the copy's values and their size in floats. Arm sets them, the
// replay functions move the cursor on by one record per matching call, and __glImmFinishReplay or
// __glImmLeaveReplay ends the run. The drawn batch passes through __glCacheVertexBatch, which
// moves each position from empty to seen to cached. __glVertexCacheFrameStep then returns to
// position 0 for the next frame.
__GlCallRecord *__glReplayCursor;
const float *__glReplayValues;
uint32_t __glReplayValueWords;

namespace gl_vertex_cache
{

template <typename F> __GlProc EntryProc(F *f)
{
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(f));
}

// Sums the largest component count of each slot, because several codes can share a slot but a
// vertex stores that slot once. It is evaluated at compile time for the assertion below.
constexpr uint32_t WidestVertex()
{
    uint32_t widest[32] = {};
    for (uint32_t code = 0; code < kGlAttribCodes; code++)
        if (kGlCodeComponents[code] > widest[kGlCodeSlot[code]])
            widest[kGlCodeSlot[code]] = kGlCodeComponents[code];
    uint32_t sum = 0;
    for (uint32_t w : widest)
        sum += w;
    return sum;
}
static_assert(kGlRecordValueIndexLimit + WidestVertex() <= 0xFFFF,
              "the widest vertex after the flush bound keeps every value index in 16 bits");

inline __GlVertexCacheState &Cache(__GlContext *gc)
{
    return gc->batch.cache;
}

// The offset is clamped to the 16 bits a record's valueIndex has. A write pointer that lies before
// the data, as Arm leaves it one stride before the base, gives 0.
inline uint32_t WriteIndex(const __GlVertexBatch *b)
{
    const ptrdiff_t at = b->write && b->vertexData ? b->write - b->vertexData : 0;
    return at < 0 ? 0 : at > 0xFFFF ? 0xFFFF : uint32_t(at);
}

// One record at the cursor; with no room the batch stops being recorded
// (one record stays free for the end marker).
__GlCallRecord *AppendRecord(__GlContext *gc, uint16_t opcode, uint32_t index)
{
    __GlVertexCacheState &c = Cache(gc);
    // With capacity N the last record handed out is N - 2. Promote relies on this when it writes
    // the end marker at the cursor without a check of its own.
    if (!c.records || c.cursor + 1 >= c.records + kGlRecordCapacity) {
        gc->batch.cacheThisBatch = 0;
        return nullptr;
    }
    __GlCallRecord *r = c.cursor++;
    r->opcode = opcode;
    r->valueIndex = uint16_t(index);
    r->dataAddress = 0;
    // Records start out with the untracked entry, and dataAddress 0 never equals a non-null
    // callData, so such a record can match only by its values.
    r->pageEntry = uint32_t(reinterpret_cast<uintptr_t>(&__glUntrackedPageEntry));
    return r;
}

__GlCachedBatch *CurrentBatch(__GlVertexCacheState &c)
{
    return c.block ? &c.block->batches[c.index] : nullptr;
}

uint32_t SequenceOf(const __GlVertexCacheState &c)
{
    return c.block ? c.block->firstSequence + c.index : 0;
}

// The batch at a sequence position, and its block.
__GlCachedBatch *BatchAt(__GlVertexCacheState &c, int64_t sequence, __GlCacheBlock **inBlock = nullptr)
{
    if (sequence < 0)
        return nullptr;
    // Blocks are linked in ascending order of firstSequence, so the first block whose end lies
    // beyond the position is the one that contains it.
    for (__GlCacheBlock *k = c.firstBlock; k; k = k->next)
        if (uint64_t(sequence) < uint64_t(k->firstSequence) + kGlCacheBlockBatches) {
            if (inBlock)
                *inBlock = k;
            return &k->batches[sequence - k->firstSequence];
        }
    return nullptr;
}

// The current batch moves to the next position (a new block when the last
// is full and the cache may grow).
void Advance(__GlContext *gc)
{
    __GlVertexCacheState &c = Cache(gc);
    // highest is the last index used in the block, and __glEvictVertexCache visits no batch beyond
    // it. It has to be updated before the index moves.
    if (int32_t(c.index) > c.block->highest)
        c.block->highest = int32_t(c.index);
    c.sequence++;
    if (++c.index < kGlCacheBlockBatches)
        return;
    // Blocks made in earlier frames are used again before a new one is allocated.
    if (c.block->next) {
        c.block = c.block->next;
        c.index = 0;
        return;
    }
    __GlCacheBlock *k =
        c.growAllowed ? static_cast<__GlCacheBlock *>(gc->os.allocateArray(gc, 1, sizeof(__GlCacheBlock)))
                      : nullptr;
    if (!k) {
        // The index is held on the last valid batch so that CurrentBatch stays within the block.
        // Lowering sequenceLimit to the current sequence is what stops further batches from using
        // it.
        c.index = kGlCacheBlockBatches - 1;
        c.sequenceLimit = c.sequence; // nothing more this frame
        return;
    }
    std::memset(k, 0, sizeof *k);
    k->highest = -1;
    k->firstSequence = c.block->firstSequence + kGlCacheBlockBatches;
    k->previous = c.block;
    c.block->next = k;
    c.block = k;
    c.index = 0;
    c.sequenceLimit = k->firstSequence + kGlCacheBlockBatches;
}

// Keeps bytesHeld equal to the sum of the live copies. Clearing the pointer and size makes a
// second call harmless.
void FreeCopy(__GlContext *gc, void **block, uint32_t *bytes)
{
    if (*block) {
        gc->os.free(gc, *block);
        Cache(gc).bytesHeld -= *bytes;
    }
    *block = nullptr;
    *bytes = 0;
}

void FreeCopies(__GlContext *gc, __GlCachedBatch *r)
{
    FreeCopy(gc, reinterpret_cast<void **>(&r->records), &r->recordBytes);
    FreeCopy(gc, reinterpret_cast<void **>(&r->values), &r->valueBytes);
    FreeCopy(gc, reinterpret_cast<void **>(&r->indices), &r->indexBytes);
}

// A copy into its own block, made again only when its size changes.
bool StoreCopy(__GlContext *gc, void **block, uint32_t *bytes, const void *from, uint32_t size)
{
    // A batch without indices has size 0: any older copy is freed and the store counts as a
    // success.
    if (!size) {
        FreeCopy(gc, block, bytes);
        return true;
    }
    // A block of the right size is overwritten in place, so bytesHeld changes only when a block is
    // freed or allocated.
    if (!*block || *bytes != size) {
        FreeCopy(gc, block, bytes);
        *block = gc->os.allocate(gc, size);
        if (!*block) {
            __glSetError(GL_OUT_OF_MEMORY);
            return false;
        }
        *bytes = size;
        Cache(gc).bytesHeld += size;
    }
    std::memcpy(*block, from, size);
    return true;
}

// The hardware records the draw path may have made for a cached batch.
void ReleaseHardware(__GlCachedBatch *r)
{
    r->hwVertexBuffer = r->hwIndexBuffer = r->hwMemory = nullptr;
}

float FirstValue(const __GlVertexBatch *b)
{
    return b->vertexData[0];
}
// Picks the second float of the last vertex: with 3 vertices and a stride of 5 that is index 2 * 5
// + 1 = 11. At least one vertex must be counted, or the subtraction wraps.
float LastValue(const __GlVertexBatch *b)
{
    return b->vertexData[(b->streams[0].count - 1) * b->stride + 1];
}

// Notes the shape only and sets the state to seen. Copies from an earlier promotion stay allocated
// and counted, so that StoreCopy can reuse them if the sizes still fit.
void Remember(__GlContext *gc, __GlCachedBatch *r)
{
    const __GlVertexBatch *b = &gc->batch;
    r->mode = b->batchMode;
    r->vertexCount = b->streams[0].count;
    r->indexCount = b->indexCount;
    r->signature = b->signature;
    r->firstValue = FirstValue(b);
    r->lastValue = LastValue(b);
    r->frame = b->frameNumber;
    ReleaseHardware(r);
    r->state = kGlCacheSeen;
    Cache(gc).frameEvents |= kGlCacheEventSeen;
}

// Compares bits rather than values: 0.0 and -0.0 differ, while a NaN equals itself when its bits
// are the same.
bool SameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A cheap test on counts, signature and two sample values. It decides only whether copying is
// worthwhile; whether a copy may be drawn is decided by a full comparison, in IsHit or call by
// call.
bool SameShape(const __GlVertexBatch *b, const __GlCachedBatch *r)
{
    return r->mode == b->batchMode && r->vertexCount == b->streams[0].count && r->indexCount == b->indexCount &&
           r->signature == b->signature && SameFloat(r->firstValue, FirstValue(b)) &&
           SameFloat(r->lastValue, LastValue(b));
}

// Only whole primitives are kept: a stream that begins with glBegin and
// ends with glEnd, in a plain layout without edge flags.
bool StreamKeepable(const __GlContext *gc)
{
    const __GlVertexBatch *b = &gc->batch;
    const __GlVertexCacheState &c = b->cache;
    // At least two records are needed, a begin and an end. The count is tested before either end
    // of the stream is read.
    const ptrdiff_t n = c.cursor - c.streamStart;
    return c.streamStart == c.records && n >= 2 && __glRecIsBegin(c.streamStart[0].opcode) &&
           c.cursor[-1].opcode == kGlRecEnd && !(b->slotMask & (1u << 6)) && !b->widened &&
           b->batchMode <= kGlModePolygon && b->stride;
}

// Turns a seen batch into a cached one by copying its layout, records, values and indices. On
// false the caller must draw the live batch; the position is then either seen again, to be retried
// at the next repeat, or dropped.
bool Promote(__GlContext *gc, __GlCachedBatch *r)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = Cache(gc);
    if (!StreamKeepable(gc)) {
        Remember(gc, r);
        return false;
    }
    r->stride = b->stride;
    r->slotMask = b->slotMask;
    r->batchCodes = b->batchCodes;
    r->slotCount = b->slotCount;
    r->convertAtEnd = b->convertAtEnd;
    for (uint32_t s = 0; s < 32; s++) {
        r->offset[s] = b->streams[s].offset;
        r->components[s] = b->streams[s].components;
    }
    r->carriedMode = b->carriedMode;
    r->carriedCount = b->carriedCount;
    std::memcpy(r->carried, b->carried, sizeof r->carried);
    // The copy also covers the notDrawn vertices, since the records' value indices count from the
    // start of the vertex data.
    const uint32_t vertices = b->notDrawn + b->streams[0].count;
    const uint32_t values = vertices * b->stride;
    // Uses the record AppendRecord keeps free. The cursor is not moved, so the marker belongs to
    // the copy and not to the live stream.
    __GlCallRecord *marker = c.cursor;
    marker->opcode = kGlRecEndMarker;
    marker->valueIndex = uint16_t(values > 0xFFFF ? 0xFFFF : values);
    marker->dataAddress = marker->pageEntry = 0;
    const uint32_t records = uint32_t(marker + 1 - c.streamStart);
    const bool stored =
        StoreCopy(gc, reinterpret_cast<void **>(&r->records), &r->recordBytes, c.streamStart,
                  records * uint32_t(sizeof(__GlCallRecord))) &&
        StoreCopy(gc, reinterpret_cast<void **>(&r->values), &r->valueBytes, b->vertexData,
                  values * uint32_t(sizeof(float))) &&
        StoreCopy(gc, reinterpret_cast<void **>(&r->indices), &r->indexBytes, b->currentIndices,
                  b->indexCount * 2u);
    // One of the three copies may already have succeeded, so all are freed before the position
    // goes back to seen.
    if (!stored) {
        FreeCopies(gc, r);
        Remember(gc, r);
        return false;
    }
    // The budget is checked after storing, when bytesHeld includes this batch. Going over it drops
    // the batch and ends growth: the limit falls to the position already advanced to, so earlier
    // positions stay usable and later ones are refused. The frame step raises the limit only while
    // growAllowed is set.
    if (c.bytesHeld > __glVertexCacheBudget.load() || gc->os.memoryStatus(1) < 0x100000u) {
        FreeCopies(gc, r);
        r->state = kGlCacheDropped;
        if (c.growAllowed) {
            c.sequenceLimit = c.sequence;
            c.growAllowed = 0;
        }
        return false;
    }
    c.frameEvents |= kGlCacheEventCached;
    // The page epoch at the time of the copy. A replay may accept a call by its address alone only
    // while the epoch is still the same.
    r->spare = __glPageEpoch;
    r->state = kGlCacheCached;
    r->frame = b->frameNumber;
    return true;
}

// A batch being built is a cached one: the same shape, values and indices.
bool IsHit(const __GlVertexBatch *b, const __GlCachedBatch *r)
{
    // The cheap fields are compared before the memory. valueBytes may be larger than the counted
    // vertices need, because Promote also copies the notDrawn ones, so it is tested with >= and
    // only the counted part is compared.
    const uint32_t count = b->streams[0].count;
    const size_t values = size_t(count) * b->stride * sizeof(float);
    return r->state == kGlCacheCached && r->mode == b->batchMode && r->vertexCount == count &&
           r->indexCount == b->indexCount && r->signature == b->signature && r->stride == b->stride &&
           r->valueBytes >= values && std::memcmp(r->values, b->vertexData, values) == 0 &&
           r->indexBytes == b->indexCount * 2u &&
           (!b->indexCount || std::memcmp(r->indices, b->currentIndices, r->indexBytes) == 0);
}

void NoteHit(__GlContext *gc)
{
    __GlVertexCacheState &c = Cache(gc);
    c.frameEvents |= kGlCacheEventHit;
    c.lastHitFrame = gc->batch.frameNumber;
    c.hits++;
}

// The entry table A's glBegin has while caching, and without.
__GlProc OrdinaryBegin(const __GlContext *gc)
{
    return gc->batch.caching ? __glImmRecordBegin() : __glImmBuildBegin();
}

// Goes through the dispatch table as it is now, because finishing or leaving a replay can change
// which glBegin is installed.
void CallBegin(__GlContext *gc, uint32_t mode)
{
    reinterpret_cast<void(WINAPI *)(uint32_t)>(__glCurrentDispatch(gc)[kGlSlotBegin])(mode);
}
void CallEnd(__GlContext *gc)
{
    reinterpret_cast<void(WINAPI *)()>(__glCurrentDispatch(gc)[kGlSlotEnd])();
}

// A cached batch may be replayed in this frame.
bool Armable(const __GlContext *gc, const __GlCachedBatch *r)
{
    const __GlVertexBatch *b = &gc->batch;
    // A copy stored in the current frame is refused; it can be armed from the next frame on.
    if (!r || r->state != kGlCacheCached || r->frame >= b->frameNumber || (r->slotMask & (1u << 6)) ||
        !r->records || !r->values)
        return false;
    // An indexed polygon batch was converted for filled faces only.
    if (r->convertAtEnd && r->mode >= kGlModeTriangles && !b->bothFacesFilled)
        return false;
    return true;
}

// Makes the batch look as it did when the copy was taken, with vertexData and currentIndices
// pointing into the copy. The copy must therefore not be freed while replaying is set;
// __glFreeVertexCache puts the live pointers back first.
void Arm(__GlContext *gc, __GlCachedBatch *r)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = Cache(gc);
    c.streamStart = __glReplayCursor = r->records;
    __glReplayValues = r->values;
    __glReplayValueWords = r->valueBytes / sizeof(float);
    c.replayed = r;
    b->vertexData = r->values;
    b->currentIndices = r->indices;
    b->replaying = 1;
    b->leftReplay = 0;
    b->batchMode = r->mode;
    b->carriedMode = r->carriedMode;
    b->stride = r->stride;
    b->batchCodes = r->batchCodes;
    b->signature = r->signature;
    b->slotMask = r->slotMask;
    b->slotCount = r->slotCount;
    b->convertAtEnd = uint8_t(r->convertAtEnd);
    for (uint32_t s = 0; s < 32; s++) {
        __GlStreamDescriptor &d = b->streams[s];
        d.offset = r->offset[s];
        d.components = r->components[s];
        // Counts stay 0 until the replay finishes, and the stream pointers refer to the live
        // vertexBuffer rather than to the copy.
        d.count = 0;
        if (s != 6 && (r->slotMask & (1u << s))) {
            d.base = b->vertexBuffer + d.offset;
            d.write = d.base - b->stride;
        }
    }
    // From here glBegin compares instead of building. __glImmBeginBatchRecords and
    // __glFreeVertexCache put the ordinary entry back.
    gc->tableA.entries[kGlSlotBegin] = EntryProc(&__glBeginArmedReplay);
}

// The range is checked before the compare: a valueIndex of 10 with n = 3 needs 13 floats and fails
// on a copy of 12. This also covers an index of 0xFFFF that no vertex has placed.
bool ValuesMatch(const __GlCallRecord *rec, uint32_t opcode, const float *v, uint32_t n, const __GlCachedBatch *r)
{
    return rec->opcode == opcode && uint32_t(rec->valueIndex) + n <= r->valueBytes / sizeof(float) &&
           std::memcmp(__glReplayValues + rec->valueIndex, v, n * sizeof(float)) == 0;
}

// An attribute's value at full width from its stored form.
void FullValue(uint32_t code, const float *stored, float *full)
{
    // Components that are not stored keep the defaults 0, 0, 0, 1, so a three-component value (r,
    // g, b) becomes (r, g, b, 1).
    full[0] = full[1] = full[2] = 0.0f;
    full[3] = 1.0f;
    if (code == kGlCodeColorPacked) {
        uint8_t rgba[4];
        std::memcpy(rgba, stored, 4);
        for (uint32_t i = 0; i < 4; i++)
            full[i] = __glUByteToFloat[rgba[i]];
        return;
    }
    std::memcpy(full, stored, kGlCodeComponents[code] * sizeof(float));
}

// Matches a glBegin against the record at the replay cursor; false when
// the replay finished or was left (the call is then handed on).
bool MatchBegin(__GlContext *gc, uint32_t mode)
{
    const __GlCallRecord *rec = __glReplayCursor;
    const uint32_t opcode = kGlRecBegin + mode;
    if (rec->opcode == opcode) {
        __glReplayCursor++;
        return true;
    }
    // At the end marker every recorded call has matched and the copy can be drawn. At any other
    // record the calls differ, and the matched ones are built again.
    if (rec->opcode == kGlRecEndMarker)
        __glImmFinishReplay(gc, opcode);
    else
        __glImmLeaveReplay(gc, opcode);
    return false;
}

// The excess vertices glEnd trims from the closing primitive.
uint32_t Excess(const __GlVertexBatch *b)
{
    if (!b->mergeOption)
        return 0;
    const uint32_t mode = b->currentMode;
    // Counts only the vertices of the open primitive, not those of earlier primitives merged into
    // the batch. Seven vertices of GL_TRIANGLES give 7 % 3 = 1 excess, and five of a quad strip
    // give 1.
    const uint32_t n = b->streams[0].count - b->primitiveFirst;
    if (n < kGlModeMinimum[mode])
        return n;
    if (mode == kGlModeLines || mode == kGlModeQuadStrip)
        return n % 2;
    if (mode == kGlModeTriangles)
        return n % 3;
    if (mode == kGlModeQuads)
        return n % 4;
    return 0;
}

} // namespace gl_vertex_cache

using namespace gl_vertex_cache;

// ---- Recording ----

void __glImmRecordAttrib(__GlContext *gc, uint32_t code)
{
    // Called for each attribute set while recording. Positions are left to __glImmRecordVertex,
    // and an edge flag ends recording because such batches are never kept.
    __GlVertexBatch *b = &gc->batch;
    if (code == kGlCodeEdgeFlag) {
        b->cacheThisBatch = 0;
        return;
    }
    if (code <= kGlCodePosition4 || !(b->inputMask & (1u << kGlCodeSlot[code])))
        return; // not read: it only becomes current
    __GlCallRecord *rec = AppendRecord(gc, uint16_t(kGlRecAttrib + code), 0xFFFF); // placed by the vertex
    if (rec && b->callData) {
        rec->dataAddress = uint32_t(reinterpret_cast<uintptr_t>(b->callData));
        rec->pageEntry = uint32_t(reinterpret_cast<uintptr_t>(__glImmTrackPage(gc, kGlCodeSlot[code], b->callData)));
    }
}

// Places the attribute records since the last vertex and appends the vertex's own. True means the
// value index has passed kGlRecordValueIndexLimit, the bound for which the static_assert leaves
// room for one more vertex. False also covers the cases where nothing was recorded.
bool __glImmRecordVertex(__GlContext *gc, uint32_t code)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    if (!c.records || b->widened) {
        b->cacheThisBatch = 0;
        return false;
    }
    const uint32_t at = uint32_t(b->streams[0].write - b->vertexData);
    const uint32_t vertexStart = at - b->streams[0].offset;
    // The attribute calls since the last vertex lie in this vertex.
    for (__GlCallRecord *r = c.cursor; r > c.streamStart && __glRecIsAttrib(r[-1].opcode); r--) {
        const uint32_t attrib = r[-1].opcode - kGlRecAttrib;
        // An attribute outside the primitive's format has no place in the stored vertex, so its
        // record could not be given a value index.
        if (!(b->primitiveFormat & (1ull << attrib))) {
            b->cacheThisBatch = 0;
            return false;
        }
        // With a vertex starting at 14 and a colour stream at offset 3, the colour record points
        // at 17. Two calls for the same slot before one vertex get the same index.
        r[-1].valueIndex = uint16_t(vertexStart + b->streams[kGlCodeSlot[attrib]].offset);
    }
    __GlCallRecord *rec = AppendRecord(gc, uint16_t(kGlRecAttrib + code), at);
    if (!rec)
        return false;
    // The caller's array is tracked; the member's own copy is not.
    if (b->callData) {
        rec->dataAddress = uint32_t(reinterpret_cast<uintptr_t>(b->callData));
        rec->pageEntry = uint32_t(reinterpret_cast<uintptr_t>(__glImmTrackPage(gc, 0, b->callData)));
    } else {
        rec->pageEntry = uint32_t(reinterpret_cast<uintptr_t>(&__glUntrackedPageEntry));
    }
    return at > kGlRecordValueIndexLimit;
}

// Saves the records of the open primitive, from its begin on, when a batch is cut in the middle of
// it. The result is the number saved, or ~0u when there is nothing usable or it exceeds room;
// __glImmRecordsAfterRestart takes that value as the sign to stop recording.
uint32_t __glImmRecordsBeforeRestart(__GlContext *gc, __GlCallRecord *saved, uint32_t room)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    if (!b->cacheThisBatch || !c.records)
        return ~0u;
    __GlCallRecord *r = c.cursor;
    // Vertex and attribute opcodes lie above kGlRecEnd, so the walk stops at the nearest begin or
    // end. Stopping at an end means that no primitive is open.
    while (r > c.streamStart && r[-1].opcode > kGlRecEnd)
        r--;
    if (r == c.streamStart || !__glRecIsBegin(r[-1].opcode))
        return ~0u;
    r--;
    const uint32_t n = uint32_t(c.cursor - r);
    if (n > room)
        return ~0u;
    std::memcpy(saved, r, n * sizeof *r);
    c.cursor = r; // the batch drawn now ends before this primitive
    return n;
}

void __glImmRecordsAfterRestart(__GlContext *gc, const __GlCallRecord *saved, uint32_t count)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    if (count == ~0u || !c.records) {
        b->cacheThisBatch = 0;
        return;
    }
    if (!b->cacheThisBatch)
        return;
    std::memcpy(c.streamStart, saved, count * sizeof *saved);
    // The carried primitive now opens the new stream, so its begin record is given value index 0.
    c.cursor = c.streamStart + count;
    c.streamStart[0].valueIndex = 0;
}

extern "C" void WINAPI __glImmRecord_Begin(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlVertexBatch *b = &gc->batch;
    const uint32_t was = gc->beginState;
    // The ordinary glBegin runs first, since it may refuse the call. The test below records only a
    // call that really entered the begin state, so nested or refused calls leave no record.
    __glImmBegin(mode);
    if (was == kGlInBegin || gc->beginState != kGlInBegin || !b->cacheThisBatch)
        return;
    // Begin opcodes of the later modes coincide with End and the end marker.
    if (mode > kGlModePolygon) {
        b->cacheThisBatch = 0;
        return;
    }
    AppendRecord(gc, uint16_t(kGlRecBegin + mode), WriteIndex(b));
}

extern "C" void WINAPI __glImmRecord_End()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    // Recorded before __glImmEnd runs, because Excess and WriteIndex need the primitive as the
    // application left it.
    if (gc->beginState == kGlInBegin && b->cacheThisBatch) {
        // Attributes after the last vertex, and vertices glEnd trims, have
        // no place in the values.
        if ((c.cursor > c.streamStart && __glRecIsAttrib(c.cursor[-1].opcode)) || Excess(b))
            b->cacheThisBatch = 0;
        else
            AppendRecord(gc, kGlRecEnd, WriteIndex(b));
    }
    __glImmEnd();
}

// ---- The cache ----

__GlCachedBatch *__glCacheVertexBatch(__GlContext *gc)
{
    // Returns the cached batch to draw, or null to draw the live one. For a batch that repeats
    // unchanged, frame 1 marks the position seen, frame 2 finds the same shape, stores the copy
    // and returns it, and in frame 3 the copy can be armed at glBegin.
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    if (c.rebuilding || !c.firstBlock || !c.block)
        return nullptr;
    // Counted before the size and limit tests, so that even batches too small to cache tell the
    // frame step that immediate mode is in use.
    c.offeredThisFrame++;
    if (b->replaying) {
        __GlCachedBatch *r = c.replayed;
        if (!r || r->state != kGlCacheCached)
            return nullptr;
        // The position moves only if it still stands on the replayed batch and lies below the
        // limit.
        if (CurrentBatch(c) == r && c.sequence < c.sequenceLimit)
            Advance(gc);
        NoteHit(gc);
        return r;
    }
    // Small batches take no position in the sequence, so their coming and going does not shift the
    // others.
    if (b->streams[0].count < kGlCacheMinimumVertices || c.sequence >= c.sequenceLimit)
        return nullptr;
    __GlCachedBatch *r = CurrentBatch(c);
    // Batch and sequence are read before Advance, which leaves the position on the following batch
    // whatever the outcome below.
    const uint32_t sequence = SequenceOf(c);
    Advance(gc);
    switch (r->state) {
    case kGlCacheEmpty:
        Remember(gc, r);
        return nullptr;
    case kGlCacheSeen:
        if (SameShape(b, r))
            return Promote(gc, r) ? r : nullptr;
        Remember(gc, r);
        return nullptr;
    case kGlCacheCached: {
        __GlCachedBatch *candidate = r;
        if (r->vertexCount != b->streams[0].count || r->indexCount != b->indexCount) {
            candidate = nullptr;
            __GlCacheBlock *block = nullptr;
            // Different counts suggest that the application skipped or added a batch. If the batch
            // cached at 6 arrives at position 5, d = 1 finds it, the position is set to 6 and
            // Advance makes it 7, so the following batches line up again.
            for (int32_t d : {-1, -2, 1, 2}) {
                __GlCacheBlock *k = nullptr;
                __GlCachedBatch *q = BatchAt(c, int64_t(sequence) + d, &k);
                if (q && q->state == kGlCacheCached && q->vertexCount == b->streams[0].count &&
                    q->indexCount == b->indexCount && SameFloat(q->firstValue, FirstValue(b)) &&
                    SameFloat(q->lastValue, LastValue(b))) {
                    candidate = q;
                    block = k;
                    break;
                }
            }
            if (candidate && IsHit(b, candidate)) {
                // The sequence follows the batch found.
                c.block = block;
                c.index = uint32_t(candidate - block->batches);
                c.sequence = block->firstSequence + c.index;
                Advance(gc);
                NoteHit(gc);
                return candidate;
            }
        } else if (!b->leftReplay && IsHit(b, r)) {
            NoteHit(gc);
            return r;
        }
        // The position goes back to seen, so the new contents have to repeat once before they are
        // copied.
        Remember(gc, r);
        return nullptr;
    }
    default:
        return nullptr;
    }
}

// ---- Replay ----

void __glImmLeaveReplay(__GlContext *gc, uint32_t)
{
    // Gives up the armed copy and builds the calls matched so far into a live batch. The call that
    // did not match is not included: the caller has to build or dispatch it afterwards. Nothing
    // happens when no replay is running.
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    if (!b->replaying)
        return;
    // The pointers and the matched count are taken first, because starting a new batch resets the
    // replay state they come from.
    const __GlCachedBatch *r = c.replayed;
    const __GlCallRecord *records = r->records;
    const float *values = r->values;
    const uint32_t matched = uint32_t(__glReplayCursor - records);
    // A fresh batch builds the matched calls again, as the application
    // gave them (nothing is cached or armed meanwhile).
    gc->beginState = kGlIdle;
    // Set before the batch begins, so that __glImmBeginBatchRecords does not arm a copy and
    // __glCacheVertexBatch refuses any draw made during the rebuild.
    c.rebuilding = 1;
    __glImmBeginBatch(gc, 0);
    // Pending flags belong to changes made by the application outside this rebuild. They are set
    // aside while the old calls run and merged back afterwards.
    const uint16_t pending = gc->pendingFlags;
    gc->pendingFlags = 0;
    const float *callData = b->callData; // the calls built again name no array
    b->callData = nullptr;
    for (uint32_t i = 0; i < matched; i++) {
        const __GlCallRecord &rec = records[i];
        if (__glRecIsBegin(rec.opcode)) {
            __glImmRecord_Begin(rec.opcode - kGlRecBegin);
        } else if (rec.opcode == kGlRecEnd) {
            __glImmRecord_End();
        } else if (__glRecEmitsVertex(rec.opcode)) {
            const uint32_t code = rec.opcode - kGlRecAttrib;
            // Position codes start at two components, so code 1 copies 3 floats and w keeps its
            // default of 1.
            float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            std::memcpy(v, values + rec.valueIndex, (code + 2) * sizeof(float));
            __glImmPutVertex(gc, b, code, v);
        } else if (__glRecIsAttrib(rec.opcode)) {
            const uint32_t code = rec.opcode - kGlRecAttrib;
            float stored[4] = {}, full[4];
            std::memcpy(stored, values + rec.valueIndex, kGlCodeComponents[code] * sizeof(float));
            FullValue(code, stored, full);
            __glImmPutAttrib(gc, b, code, stored, full);
        }
    }
    gc->pendingFlags |= pending;
    b->callData = callData;
    c.rebuilding = 0;
    b->leftReplay = 1;
}

void __glImmFinishReplay(__GlContext *gc, uint32_t)
{
    // Draws the whole copy and starts the next batch. The counts are filled in first because Arm
    // left them at 0. The current attributes are taken from the last vertex while the copy is
    // still in place, since the matched calls never stored them.
    __GlVertexBatch *b = &gc->batch;
    const __GlCachedBatch *r = b->cache.replayed;
    b->streams[0].count = r->vertexCount;
    b->indexCount = r->indexCount;
    for (uint32_t s = 1; s < 32; s++)
        if (s != 6 && (b->slotMask & (1u << s)))
            b->streams[s].count = r->vertexCount;
    __glImmComputeAttribSlots(gc);
    __glImmDrawBatch(gc);
    __glImmCurrentFromLastVertex(gc);
    if (gc->beginState != kGlInBegin)
        gc->beginState = kGlIdle;
    // With caching on, this can arm the copy at the next position at once, so a run of unchanged
    // batches is replayed one after another.
    __glImmBeginBatch(gc, b->caching);
}

// Ends a replay from outside a glBegin or glEnd. A partly matched copy is not drawn; its calls are
// left in the live batch.
void __glImmFlushReplay(__GlContext *gc)
{
    if (__glReplayCursor->opcode == kGlRecEndMarker)
        __glImmFinishReplay(gc, 0);
    else
        __glImmLeaveReplay(gc, 0);
}

// True means that the call was matched and nothing needs building. False means that the replay has
// been left, and the vertex still has to be built into the live batch.
bool __glImmReplayVertex(__GlContext *gc, uint32_t code, const float *v)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t opcode = kGlRecAttrib + code;
    const __GlCallRecord *rec = __glReplayCursor;
    if (ValuesMatch(rec, opcode, v, code + 2, b->cache.replayed)) {
        __glReplayCursor++;
        return true;
    }
    // The caller's array again, its page unwritten since it was tracked.
    if (b->callData && rec->opcode == opcode && rec->dataAddress == uint32_t(reinterpret_cast<uintptr_t>(b->callData)) &&
        b->cache.replayed->spare == __glPageEpoch &&
        __glImmPageUnchanged(reinterpret_cast<const uint32_t *>(uintptr_t(rec->pageEntry)))) {
        __glReplayCursor++;
        return true;
    }
    __glImmLeaveReplay(gc, opcode);
    return false;
}

bool __glImmReplayAttrib(__GlContext *gc, uint32_t code, const float *stored, const float *)
{
    __GlVertexBatch *b = &gc->batch;
    // An attribute the vertex input does not read has no record, so it returns false without
    // moving the cursor or leaving the replay.
    if (code > kGlCodePosition4 && code != kGlCodeEdgeFlag && !(b->inputMask & (1u << kGlCodeSlot[code])))
        return false; // not read: it becomes current as when building
    const uint32_t opcode = kGlRecAttrib + code;
    const __GlCallRecord *rec = __glReplayCursor;
    if (code != kGlCodeEdgeFlag && ValuesMatch(rec, opcode, stored, kGlCodeComponents[code], b->cache.replayed)) {
        __glReplayCursor++;
        return true;
    }
    if (b->callData && rec->opcode == opcode && rec->dataAddress == uint32_t(reinterpret_cast<uintptr_t>(b->callData)) &&
        b->cache.replayed->spare == __glPageEpoch &&
        __glImmPageUnchanged(reinterpret_cast<const uint32_t *>(uintptr_t(rec->pageEntry)))) {
        __glReplayCursor++;
        return true;
    }
    // The matched calls are rebuilt first, then this attribute gets its record, so the live stream
    // keeps the order of the calls.
    __glImmLeaveReplay(gc, opcode);
    if (b->cacheThisBatch)
        __glImmRecordAttrib(gc, code);
    return false;
}

// The glBegin installed while a copy is armed. It repeats the checks and state updates needed
// before a primitive, then compares the mode with the next record; only a match enters the begin
// state here.
extern "C" void WINAPI __glBeginArmedReplay(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlVertexBatch *b = &gc->batch;
    if (mode > kGlModeLast) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (!b->replaying || gc->beginState == kGlInBegin || gc->beginState == kGlListBatchPending) {
        // Nothing is armed, or the call cannot start a replayed primitive: the ordinary entry is
        // put back if this one is still installed, and the call is built.
        if (gc->tableA.entries[kGlSlotBegin] == EntryProc(&__glBeginArmedReplay))
            gc->tableA.entries[kGlSlotBegin] = OrdinaryBegin(gc);
        __glImmRecord_Begin(mode);
        return;
    }
    const uint16_t pendingMask = kGlPendingNormal | kGlPendingColor | kGlPendingEnables | kGlPendingColorMasks;
    if (gc->beginState == kGlBatchLeftOpen && (gc->pendingFlags & pendingMask)) {
        // The building glBegin decides whether the open batch is drawn.
        __glImmLeaveReplay(gc, kGlRecBegin + mode);
        CallBegin(gc, mode);
        return;
    }
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    if (((gc->status & kGlStatusDrawInvalid) | gc->dirty.word[kGlDirtyPrograms]) && __glImmediateDrawRefused(gc)) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (b->inputMaskStale) {
        b->inputMaskStale = 0;
        __glComputeVertexInputMask(gc);
    }
    b->modeInputMask = b->inputMask & kGlModeEdgeFlagMask[mode];
    // The replay has been finished or left, and the call is sent through the dispatch table again.
    // If finishing armed the next copy, this same function runs once more and compares the mode
    // with that copy's first record.
    if (!MatchBegin(gc, mode)) {
        CallBegin(gc, mode);
        return;
    }
    b->currentMode = mode;
    gc->beginState = kGlInBegin;
    // Table C stays active up to the matching glEnd, where __glImmReplay_End switches back to
    // table A.
    __glSetActiveTable(gc, &gc->tableC);
}

extern "C" void WINAPI __glImmReplay_Begin(uint32_t mode)
{
    // A glBegin within a replayed primitive only raises an error. The cursor does not move, so the
    // replay goes on; a bad mode is reported ahead of the nesting.
    __glSetError(mode > kGlModeLast ? GL_INVALID_ENUM : GL_INVALID_OPERATION);
}

extern "C" void WINAPI __glImmReplay_End()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlVertexBatch *b = &gc->batch;
    if (!b->replaying) {
        __glImmRecord_End();
        return;
    }
    if (__glReplayCursor->opcode == kGlRecEnd) {
        __glReplayCursor++;
        gc->beginState = kGlBatchLeftOpen;
        __glSetActiveTable(gc, &gc->tableA);
        // The stream ends with this primitive: the copy is drawn now.
        if (__glReplayCursor->opcode == kGlRecEndMarker)
            __glImmFinishReplay(gc, kGlRecEnd);
        return;
    }
    // The end came earlier or later than recorded. After the rebuild the live batch is inside its
    // primitive, and the glEnd now installed closes it.
    __glImmLeaveReplay(gc, kGlRecEnd);
    CallEnd(gc);
}

// ---- Lifecycle ----

bool __glAllocVertexCacheBuffers(__GlContext *gc)
{
    // Allocates only what is missing, so it can be called again after a failure; whatever was
    // obtained stays in place until __glFreeVertexCache.
    __GlVertexCacheState &c = Cache(gc);
    if (!c.records)
        c.records = static_cast<__GlCallRecord *>(gc->os.allocate(gc, kGlRecordBufferBytes));
    if (!c.firstBlock) {
        c.firstBlock = static_cast<__GlCacheBlock *>(gc->os.allocateArray(gc, 1, sizeof(__GlCacheBlock)));
        if (c.firstBlock) {
            std::memset(c.firstBlock, 0, sizeof *c.firstBlock);
            // -1 means that no batch of the block has been used, which gives the eviction loop
            // nothing to visit.
            c.firstBlock->highest = -1;
        }
    }
    if (!c.records || !c.firstBlock || !__glAllocPageTracking(gc))
        return false;
    c.block = c.firstBlock;
    c.index = 0;
    c.sequence = 0;
    c.growAllowed = 1;
    c.sequenceLimit = kGlCacheBlockBatches;
    c.streamStart = c.cursor = c.records;
    // Frame numbers start at 1, so a record whose frame is 0 always counts as older than the
    // current frame.
    if (!gc->batch.frameNumber)
        gc->batch.frameNumber = 1;
    return true;
}

// Empties the cache but keeps its first block and the record buffer, so caching can go on without
// a new allocation. Growth is allowed again, and the count of frames without a hit restarts at the
// current frame.
void __glResetVertexCache(__GlContext *gc)
{
    __GlVertexCacheState &c = Cache(gc);
    for (__GlCacheBlock *k = c.firstBlock; k; k = k->next)
        for (__GlCachedBatch &r : k->batches) {
            ReleaseHardware(&r);
            FreeCopies(gc, &r);
            r.vertexCount = r.indexCount = r.carriedCount = r.state = 0;
        }
    if (c.firstBlock) {
        for (__GlCacheBlock *k = c.firstBlock->next; k;) {
            // The link is read before the block that holds it is freed.
            __GlCacheBlock *next = k->next;
            gc->os.free(gc, k);
            k = next;
        }
        c.firstBlock->next = nullptr;
        c.firstBlock->highest = -1;
    }
    c.block = c.firstBlock;
    c.index = c.sequence = 0;
    c.frameEvents = c.allEvents = c.bytesHeld = 0;
    c.growAllowed = 1;
    c.sequenceLimit = kGlCacheBlockBatches;
    c.lastHitFrame = gc->batch.frameNumber;
}

void __glFreeVertexCache(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    // The batch may be pointing into a copy, so its live buffers are put back before the reset
    // frees the copies.
    if (b->replaying) {
        b->replaying = 0;
        b->vertexData = b->vertexBuffer;
        b->currentIndices = b->indexBuffer;
    }
    if (c.replayed && gc->tableA.entries[kGlSlotBegin] == EntryProc(&__glBeginArmedReplay))
        gc->tableA.entries[kGlSlotBegin] = OrdinaryBegin(gc);
    c.replayed = nullptr;
    // The reset walks the blocks and frees their copies, so it has to run before the first block
    // itself is freed.
    __glResetVertexCache(gc);
    __glFreePageTracking(gc);
    if (c.firstBlock)
        gc->os.free(gc, c.firstBlock);
    if (c.records)
        gc->os.free(gc, c.records);
    c.firstBlock = c.block = nullptr;
    c.records = c.streamStart = c.cursor = nullptr;
    b->cacheThisBatch = 0;
}

// Marks the used batches empty without freeing their copies. Those blocks still count in bytesHeld
// and are reused if a later promotion needs the same sizes.
void __glEvictVertexCache(__GlContext *gc)
{
    __GlVertexCacheState &c = Cache(gc);
    for (__GlCacheBlock *k = c.firstBlock; k; k = k->next)
        for (int32_t i = 0; i <= k->highest; i++) {
            ReleaseHardware(&k->batches[i]);
            k->batches[i].state = kGlCacheEmpty;
        }
}

void __glSwitchOffVertexCaching(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    // Leaving the replay needs the cached records and values, so it comes before the cache is
    // freed. The calls matched so far survive in the live batch.
    if (b->replaying)
        __glImmLeaveReplay(gc, 0);
    gc->vertexCaching = gc->callRecording = 0;
    b->caching = b->recording = 0;
    __glFillImmBuildTable(&gc->tableB);
    gc->tableA.entries[kGlSlotBegin] = __glImmBuildBegin();
    __glFreeVertexCache(gc);
}

void __glVertexCacheFrameStep(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    if (!b->caching || !c.firstBlock)
        return;
    if (c.offeredThisFrame) {
        const bool anyHit = ((c.frameEvents | c.allEvents) & kGlCacheEventHit) != 0;
        // Caching is switched off when no hit has been noted since the last reset and more than
        // three frames have passed: with lastHitFrame 1, frame 5 is the first to qualify, as 5 - 1
        // = 4.
        if (b->frameNumber - c.lastHitFrame > 3 && !anyHit) {
            __glSwitchOffVertexCaching(gc);
            return;
        }
    } else if (!c.offeredThisFrame) {
        // A frame without immediate-mode batches does not count towards switching off, but it does
        // release the copies that were held.
        c.lastHitFrame = b->frameNumber;
        if (c.bytesHeld)
            __glResetVertexCache(gc);
    }
    c.allEvents |= c.frameEvents;
    c.frameEvents = 0;
    // Raises a limit that a failed block allocation lowered during the frame. The limit covers
    // every block in the list: with two blocks it is 2 * kGlCacheBlockBatches.
    if (c.growAllowed && c.firstBlock) {
        const __GlCacheBlock *last = c.firstBlock;
        while (last->next)
            last = last->next;
        c.sequenceLimit = last->firstSequence + kGlCacheBlockBatches;
    }
    c.offeredThisFrame = 0;
    c.sequence = 0;
    b->drawCounter = 0;
    c.block = c.firstBlock;
    c.index = 0;
    // Before the counter could wrap, the stored frames become 0 and counting resumes at 1, so
    // Armable's test for older copies still holds.
    if (++b->frameNumber == 0xFFFFFFFFu) {
        for (__GlCacheBlock *k = c.firstBlock; k; k = k->next)
            for (__GlCachedBatch &r : k->batches)
                r.frame = 0;
        b->frameNumber = 1;
        c.lastHitFrame = 1;
    }
}

// Prepares recording for a new batch and, if asked, arms the copy at the current position. The
// glBegin entry left by an earlier replay is taken out first, so it stays only if Arm installs it
// again.
void __glImmBeginBatchRecords(__GlContext *gc, uint32_t armReplay)
{
    __GlVertexBatch *b = &gc->batch;
    __GlVertexCacheState &c = b->cache;
    if (c.replayed && gc->tableA.entries[kGlSlotBegin] == EntryProc(&__glBeginArmedReplay))
        gc->tableA.entries[kGlSlotBegin] = OrdinaryBegin(gc);
    c.replayed = nullptr;
    c.streamStart = c.cursor = c.records;
    b->cacheThisBatch = b->caching && gc->callRecording && c.records ? 1 : 0;
    static const __GlContext *lastRecording = nullptr;
    // When a different context starts recording, the epoch moves on. Older copies can then be
    // matched by value but no longer by address and page alone.
    if (b->cacheThisBatch && lastRecording != gc) {
        lastRecording = gc;
        __glPageEpoch++;
    }
    // A copy is armed only for a batch that would itself be recorded, so the rebuild has a live
    // record stream if the replay is left.
    if (armReplay && b->cacheThisBatch && !c.rebuilding && c.sequence < c.sequenceLimit) {
        __GlCachedBatch *r = CurrentBatch(c);
        if (Armable(gc, r))
            Arm(gc, r);
    }
}
