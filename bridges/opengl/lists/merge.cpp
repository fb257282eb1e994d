// Merged CallList draws: the batches of small lists called one after
// another are joined in the immediate-mode batch memory and drawn as one
// when something else needs the GL state; a joined sequence is cached under
// the name of its first list, and the same calls again are matched against
// the cache and drawn from the stored batch without copying.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "lists/execute.h"
#include "lists/merge.h"
#include "lists/records.h"
#include "vertex/batch.h"

namespace
{

using Header = __GlListBatchHeader;

// The vertex batch that opens a list's code block, its header in h; null
// when the block opens with anything else or is too short for its batch.
const uint8_t *ListBatchOf(const __GlListRecord *record, Header *h)
{
    // This test also keeps the subtraction in the later size check from wrapping below zero.
    if (!record->code || record->codeBytes < sizeof(__GlListHandler) + kGlListBatchHeaderBytes)
        return nullptr;
    __GlListHandler handler;
    std::memcpy(&handler, record->code, sizeof handler);
    if (handler != __glListExec_DrawBatch)
        return nullptr;
    const uint8_t *payload = record->code + sizeof handler;
    std::memcpy(h, payload, sizeof *h);
    // Computed in 64 bits, so a large vertex count cannot wrap to a small size and pass the check.
    // With 100 vertices of 8 floats the block must hold 3200 bytes after the batch header.
    const uint64_t bytes = kGlListBatchHeaderBytes + uint64_t(h->batchVertexCount) * h->vertexFloats * 4;
    if (bytes > record->codeBytes - sizeof handler)
        return nullptr;
    return payload;
}

// Size of a batch as header and vertices, without its indices. For the pending batch it is also
// the offset at which Join puts the next list's vertices.
uint64_t BatchBytes(const Header &h)
{
    return kGlListBatchHeaderBytes + uint64_t(h.batchVertexCount) * h.vertexFloats * 4;
}

bool HasIndices(const Header &h)
{
    return h.indexList && h.indexCount;
}

// Points, lines, triangles and quads draw from their vertices alone; every
// other mode needs the index list the finaliser made for it.
bool Drawable(const Header &h)
{
    switch (h.primMode) {
    case gl::GL_POINTS:
    case gl::GL_LINES:
    case gl::GL_TRIANGLES:
    case gl::GL_QUADS:
        // Drawn in sequence, parts of 4 and 5 vertices would run together and form triangles
        // across the boundary, so more than one part needs the index list.
        return h.partCount <= 1 || HasIndices(h);
    default:
        return HasIndices(h);
    }
}

// Relies on GL numbering triangles, strips and fans consecutively.
bool TriangleFamily(uint32_t mode)
{
    return mode >= gl::GL_TRIANGLES && mode <= gl::GL_TRIANGLE_FAN;
}

// Rounds down to whole triangles: 7 vertices give 6. A leftover vertex gets no index and so cannot
// form a triangle with the next list's vertices.
uint32_t SequentialTriangles(uint32_t vertices)
{
    return vertices / 3 * 3;
}

// The pending draw's header sits at the start of the immediate-mode vertex buffer, with its
// vertices behind it. It describes a pending draw only after Start has succeeded and while no
// cache entry is being matched; the buffer pointer itself can be null.
Header *MergedBatch(__GlContext *gc)
{
    return reinterpret_cast<Header *>(gc->batch.vertexBuffer);
}

uint8_t *MergedBytes(__GlContext *gc)
{
    return reinterpret_cast<uint8_t *>(gc->batch.vertexBuffer);
}

// The current programs refuse draws: such a draw is not deferred, so that
// its error is the calling command's.
bool DrawRefused(__GlContext *gc)
{
    // The status bit is only current once pending state changes have been validated.
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
    return gc->status & kGlStatusDrawInvalid;
}

void DrawAndWriteBack(__GlContext *gc, const Header &h, const uint8_t *payload)
{
    __glDrawListBatchPayload(gc, h, payload);
    __glListBatchWriteBack(gc, h, payload);
}

// Redirects the two call commands in the active table so that following calls are only compared by
// name. The caller sets mergeCount and the begin state. Starting a second match before EndDeferral
// would save the redirected entries as the originals, and they could not be restored.
void BeginMatching(__GlContext *gc, __GlMergeCacheEntry *entry)
{
    __GlListState &s = gc->lists;
    s.mergeEntry = entry;
    s.savedCallList = gc->tableA.entries[kGlSlotCallList];
    s.savedCallLists = gc->tableA.entries[kGlSlotCallLists];
    gc->tableA.entries[kGlSlotCallList] = reinterpret_cast<__GlProc>(&__glCallListMerged);
    gc->tableA.entries[kGlSlotCallLists] = reinterpret_cast<__GlProc>(&__glCallListsMerged);
}

// Puts glCallList and glCallLists back and clears the deferral.
void EndDeferral(__GlContext *gc)
{
    __GlListState &s = gc->lists;
    // The saved entries are null when lists were being joined rather than matched, so the table is
    // then left as it is.
    if (s.savedCallList)
        gc->tableA.entries[kGlSlotCallList] = s.savedCallList;
    if (s.savedCallLists)
        gc->tableA.entries[kGlSlotCallLists] = s.savedCallLists;
    s.savedCallList = s.savedCallLists = nullptr;
    s.mergeEntry = nullptr;
    s.mergeCount = 0;
    // Other begin states belong to an open primitive or batch and must survive.
    if (gc->beginState == kGlListBatchPending)
        gc->beginState = kGlIdle;
}

// The first count lists of a cached draw as one draw; the current values
// from the last of them.
void DrawCachedPrefix(__GlContext *gc, __GlMergeCacheEntry *entry, uint32_t count)
{
    // Join appends vertices and indices in call order, so the first lists are a prefix of both
    // arrays. The stored header is shortened for the draw: with vertexEnds of 4, 10 and 16, a
    // count of 2 draws 10 vertices. The count must be at least 1.
    Header *copy = entry->batchCopy;
    const uint32_t vertices = copy->batchVertexCount, indices = copy->indexCount;
    copy->batchVertexCount = entry->vertexEnds[count - 1];
    if (copy->indexList && entry->indexEnds)
        copy->indexCount = entry->indexEnds[count - 1];
    __glDrawListBatchPayload(gc, *copy, reinterpret_cast<const uint8_t *>(copy));
    // The entry stays in the cache, so the full counts are put back for the next match.
    copy->batchVertexCount = vertices;
    copy->indexCount = indices;
    Header last;
    if (const uint8_t *payload = ListBatchOf(entry->mergedLists[count - 1], &last))
        __glListBatchWriteBack(gc, last, payload);
}

// Also takes a half-built entry, in which some pointers are still null. It neither unlinks the
// entry from its bucket nor touches the records that note its key.
void FreeEntry(__GlContext *gc, __GlMergeCacheEntry *entry)
{
    if (Header *copy = entry->batchCopy) {
        gc->os.free(gc, copy->indexList);
        gc->os.free(gc, copy);
    }
    gc->os.free(gc, entry->mergedLists);
    gc->os.free(gc, entry->vertexEnds);
    gc->os.free(gc, entry->indexEnds);
    gc->os.free(gc, entry);
}

// Each list of the entry notes the entry's key.
bool LinkRecords(__GlContext *gc, const __GlMergeCacheEntry *entry)
{
    // Kind 0 means no key is noted, 1 that a single key is held in the record itself, and 2 that
    // the keys are in a name set. A second, different key moves the first one into the set. A list
    // that occurs twice in the sequence finds its key already there and is passed over.
    for (uint32_t i = 0; i < entry->listCount; i++) {
        __GlListRecord *r = entry->mergedLists[i];
        if (r->mergeCacheKind == 0) {
            r->mergeCacheName = entry->key;
            r->mergeCacheKind = 1;
        } else if (r->mergeCacheKind == 1) {
            if (r->mergeCacheName == entry->key)
                continue;
            if (!__glNameSetAdd(gc, &r->mergeCacheNames, r->mergeCacheName) ||
                !__glNameSetAdd(gc, &r->mergeCacheNames, entry->key))
                return false;
            r->mergeCacheKind = 2;
        } else if (!__glNameSetAdd(gc, &r->mergeCacheNames, entry->key)) {
            return false;
        }
    }
    return true;
}

// Stores the merged batch just drawn; nothing is cached when any
// allocation fails.
void CacheMergedDraw(__GlContext *gc, const Header &merged, uint32_t count)
{
    __GlListState &s = gc->lists;
    auto *entry = static_cast<__GlMergeCacheEntry *>(gc->os.allocateArray(gc, 1, sizeof(__GlMergeCacheEntry)));
    if (!entry)
        return;
    // FreeEntry may run after any failed allocation and must find null in the fields not yet
    // filled.
    std::memset(entry, 0, sizeof *entry);
    const uint64_t bytes = BatchBytes(merged);
    entry->batchCopy = static_cast<Header *>(gc->os.allocate(gc, uint32_t(bytes)));
    entry->mergedLists =
        static_cast<__GlListRecord **>(gc->os.allocateArray(gc, count, sizeof(__GlListRecord *)));
    entry->vertexEnds = static_cast<uint32_t *>(gc->os.allocateArray(gc, count, sizeof(uint32_t)));
    bool ok = entry->batchCopy && entry->mergedLists && entry->vertexEnds;
    if (ok) {
        // Header and vertices are copied together, so the copy has the mode and index count that
        // were drawn.
        std::memcpy(entry->batchCopy, MergedBytes(gc), size_t(bytes));
        // The copied pointer refers to the shared index memory. Cleared here, it cannot be freed
        // by FreeEntry if a later allocation fails.
        entry->batchCopy->indexList = nullptr;
    }
    if (ok && merged.indexCount) {
        entry->batchCopy->indexList = static_cast<uint16_t *>(gc->os.allocate(gc, merged.indexCount * 2));
        entry->indexEnds = static_cast<uint32_t *>(gc->os.allocateArray(gc, count, sizeof(uint32_t)));
        ok = entry->batchCopy->indexList && entry->indexEnds;
        if (ok) {
            std::memcpy(entry->batchCopy->indexList, merged.indexList, merged.indexCount * 2);
            std::memcpy(entry->indexEnds, s.mergeIndexEnds, count * sizeof(uint32_t));
        }
    }
    if (ok) {
        // The flush has already reset mergeCount, but the arrays still hold the sequence; that is
        // why the count comes in as an argument.
        std::memcpy(entry->mergedLists, s.mergeLists, count * sizeof(__GlListRecord *));
        std::memcpy(entry->vertexEnds, s.mergeVertexEnds, count * sizeof(uint32_t));
        entry->listCount = count;
        entry->key = s.mergeLists[0]->name;
        ok = LinkRecords(gc, entry);
    }
    if (!ok) {
        FreeEntry(gc, entry);
        return;
    }
    // The mask picks a bucket correctly only if the number of buckets is a power of two.
    const uint32_t bucket = entry->key & (kGlMergeCacheBuckets - 1);
    entry->next = s.mergeCache[bucket];
    s.mergeCache[bucket] = entry;
    // Keeps the highest bucket in use.
    if (s.mergeCacheTop < int32_t(bucket))
        s.mergeCacheTop = int32_t(bucket);
}

// The mode for primitives that no longer share vertices: strips and loops of lines become lines,
// and strips, fans, quad strips and polygons become triangles. Other modes stay as they are.
uint32_t IndependentMode(uint32_t mode)
{
    switch (mode) {
    case gl::GL_LINE_LOOP:
    case gl::GL_LINE_STRIP:
        return gl::GL_LINES;
    case gl::GL_TRIANGLE_STRIP:
    case gl::GL_TRIANGLE_FAN:
    case gl::GL_QUAD_STRIP:
    case gl::GL_POLYGON:
        return gl::GL_TRIANGLES;
    default:
        return mode;
    }
}

// Two or more joined lists: drawn, then cached.
void DrawJoined(__GlContext *gc, uint32_t count)
{
    Header &p = *MergedBatch(gc);
    if (p.indexCount == p.batchVertexCount) {
        p.indexCount = 0;
        p.indexList = nullptr;
        p.primMode = IndependentMode(p.primMode);
    }
    DrawAndWriteBack(gc, p, MergedBytes(gc));
    CacheMergedDraw(gc, p, count);
}

// Vertices are appended as raw bytes under the first list's header, so the stride and the place of
// each attribute must agree.
bool SameLayout(const Header &p, const Header &b)
{
    if (p.vertexFloats != b.vertexFloats || p.slotMask != b.slotMask)
        return false;
    // Beyond ten attributes the offsets are compared slot by slot instead of through the two-word
    // key. The masks are already known to be equal, so checking the slots in p's mask is enough.
    if (p.attribCount > 10) {
        for (uint32_t slot = 0; slot < 32; slot++)
            if ((p.slotMask >> slot & 1) && p.slotOffset[slot] != b.slotOffset[slot])
                return false;
        return true;
    }
    return p.layoutKey[0] == b.layoutKey[0] && p.layoutKey[1] == b.layoutKey[1];
}

// Appends b to the pending merged draw when it fits.
bool Join(__GlContext *gc, __GlListRecord *record, const Header &b, const uint8_t *payload)
{
    // Every test comes before the first write, so a false return leaves the pending draw intact
    // for the caller to flush.
    __GlListState &s = gc->lists;
    Header &p = *MergedBatch(gc);
    // Triangles, strips and fans may be mixed because their index lists all describe separate
    // triangles.
    if (p.primMode != b.primMode && !(TriangleFamily(p.primMode) && TriangleFamily(b.primMode)))
        return false;
    if (p.attribMask[0] != b.attribMask[0] || p.attribMask[1] != b.attribMask[1])
        return false;
    if (s.mergeCount >= kGlMergeMaxLists)
        return false;
    const uint64_t vertices = uint64_t(p.batchVertexCount) + b.batchVertexCount;
    // Indices are stored in 16 bits after n has been added, so the vertex total has to stay
    // bounded.
    if (vertices >= kGlMergeMaxVertices || vertices * p.vertexFloats >= kGlMergeMaxFloats)
        return false;
    if (!SameLayout(p, b))
        return false;
    const uint32_t n = p.batchVertexCount;
    // Plain triangles pending without indices are given explicit ones at the first join. With 6
    // vertices pending and a plain list of 4 joining, indices 0 to 5 are written, then 6 to 8; the
    // total is 9 indices over 10 vertices, the last vertex unused.
    const bool ownTriangles = !p.indexCount && p.primMode == gl::GL_TRIANGLES;
    const uint32_t added = HasIndices(b) ? b.indexCount
                           : b.primMode == gl::GL_TRIANGLES && (p.indexCount || ownTriangles)
                               ? SequentialTriangles(b.batchVertexCount)
                               : 0;
    const uint64_t indices = uint64_t(ownTriangles ? SequentialTriangles(n) : p.indexCount) + added;
    if (indices > kGlMergeMaxIndices)
        return false;
    // Without indices only the same independent mode joins.
    if (!p.indexCount && !ownTriangles && (HasIndices(b) || p.primMode != b.primMode))
        return false;

    // BatchBytes still sees the old vertex count here, which makes it the end of the pending
    // vertices. The count may only be raised after this copy.
    std::memcpy(MergedBytes(gc) + BatchBytes(p), payload + kGlListBatchHeaderBytes,
                size_t(b.batchVertexCount) * b.vertexFloats * 4);
    uint16_t *out = gc->batch.indexBuffer;
    if (ownTriangles) {
        for (uint32_t i = 0; i < SequentialTriangles(n); i++)
            out[i] = uint16_t(i);
        p.indexCount = SequentialTriangles(n);
    }
    if (HasIndices(b)) {
        // The list's indices count from its own first vertex, so they are shifted by the vertices
        // already present: with n at 10, indices 0, 1, 2 become 10, 11, 12.
        for (uint32_t i = 0; i < b.indexCount; i++)
            out[p.indexCount + i] = uint16_t(b.indexList[i] + n);
    } else {
        for (uint32_t i = 0; i < added; i++)
            out[p.indexCount + i] = uint16_t(n + i);
    }
    p.indexCount += added;
    p.batchVertexCount = uint32_t(vertices);
    __glListWidenBounds(p.bounds, b.bounds);
    s.mergeLists[s.mergeCount] = record;
    // The ends are running totals and not sizes per list, so that a cached prefix can be drawn
    // from a single lookup.
    s.mergeVertexEnds[s.mergeCount] = p.batchVertexCount;
    s.mergeIndexEnds[s.mergeCount] = p.indexCount;
    s.mergeCount++;
    gc->beginState = kGlListBatchPending;
    return true;
}

// A new merged draw opens with b; false when b does not fit the batch
// memory (the list then runs as it is).
bool Start(__GlContext *gc, __GlListRecord *record, const Header &b, const uint8_t *payload)
{
    __GlListState &s = gc->lists;
    uint8_t *memory = MergedBytes(gc);
    const uint32_t indices = HasIndices(b) ? b.indexCount : 0;
    if (!memory || !gc->batch.indexBuffer || BatchBytes(b) > kGlBatchVertexBytes || indices > kGlMergeMaxIndices)
        return false;
    std::memcpy(memory, payload, size_t(BatchBytes(b)));
    Header &p = *MergedBatch(gc);
    // The header was copied from the list, so its pointers and buffer names are the list's own.
    // They are cleared or redirected, because the merged batch will hold other vertices too.
    p.partStarts = nullptr;
    p.partCounts = nullptr;
    p.gpuIndexBuffer = 0;
    p.edgeFlagArray = nullptr;
    p.gpuVertexBuffer = 0;
    p.partCount = 1;
    // Set even when there are no indices yet, since a later Join may write some into this memory.
    p.indexList = gc->batch.indexBuffer;
    p.indexCount = indices;
    if (indices)
        std::memcpy(p.indexList, b.indexList, size_t(indices) * 2);
    s.mergeLists[0] = record;
    s.mergeVertexEnds[0] = b.batchVertexCount;
    s.mergeIndexEnds[0] = indices;
    s.mergeCount = 1;
    gc->beginState = kGlListBatchPending;
    return true;
}

} // namespace

// True means the list has been drawn or deferred; false leaves it to the caller to run it
// normally.
bool __glMergeListBatch(__GlContext *gc, __GlListRecord *record)
{
    __GlListState &s = gc->lists;
    // A call that gets here while a cached sequence is being matched has to go through the same
    // comparison, or the match would lose its place.
    if (s.mergeEntry) {
        __glCallListMerged(record->name);
        return true;
    }
    if (gc->beginState == kGlInBegin || gc->beginState == kGlBatchLeftOpen)
        return false;
    Header b;
    const uint8_t *payload = ListBatchOf(record, &b);
    if (!payload || !b.batchVertexCount || !b.vertexFloats || !Drawable(b))
        return false;
    // These batches are drawn at once from the list's own memory. DrawRefused is tested last
    // because it may validate the state.
    if ((b.primMode >= gl::GL_TRIANGLES && !gc->batch.bothFacesFilled) || b.edgeFlagArray || DrawRefused(gc)) {
        // Lists called earlier must reach the screen first.
        if (gc->beginState == kGlListBatchPending)
            __glFlushDeferredListDraw(gc);
        DrawAndWriteBack(gc, b, payload);
        return true;
    }
    if (s.mergeCount > 0) {
        if (Join(gc, record, b, payload))
            return true;
        // The list did not fit, so the pending draw is finished and this list opens a new one
        // below.
        __glFlushDeferredListDraw(gc);
    }
    for (__GlMergeCacheEntry *e = s.mergeCache[record->name & (kGlMergeCacheBuckets - 1)]; e; e = e->next)
        if (e->key == record->name) {
            BeginMatching(gc, e);
            // This call is itself the first list of the cached sequence, so matching goes on with
            // the second.
            s.mergeCount = 1;
            gc->beginState = kGlListBatchPending;
            return true;
        }
    return Start(gc, record, b, payload);
}

void __glFlushDeferredListDraw(__GlContext *gc)
{
    __GlListState &s = gc->lists;
    // Both values are read first because EndDeferral clears them.
    __GlMergeCacheEntry *entry = s.mergeEntry;
    const uint32_t count = s.mergeCount;
    // The deferral ends before anything is drawn: the draw path may look at
    // the begin state.
    EndDeferral(gc);
    if (entry) {
        // A count of zero would index before the start of the ends arrays.
        if (count > 0)
            DrawCachedPrefix(gc, entry, count < entry->listCount ? count : entry->listCount);
    } else if (count == 1) {
        // Nothing was joined, so the list is drawn from its own batch and the copy in batch memory
        // goes unused.
        __GlListRecord *record = s.mergeLists[0];
        Header h;
        if (const uint8_t *payload = ListBatchOf(record, &h))
            DrawAndWriteBack(gc, h, payload);
        record->mergeable = 0;
    } else if (count >= 2 && MergedBatch(gc)) {
        DrawJoined(gc, count);
    }
}

// Stands in for glCallList during matching. For a cached sequence 5, 6, 7 with 5 already matched,
// calls to 6 and 7 only advance the count, and the last of them draws the whole batch. A call to 9
// after 6 draws the prefix 5, 6 and then runs 9 normally.
void WINAPI __glCallListMerged(uint32_t list)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlListState &s = gc->lists;
    const __GlMergeCacheEntry *entry = s.mergeEntry;
    if (entry) {
        const uint32_t m = s.mergeCount;
        if (m < entry->listCount && entry->mergedLists[m]->name == list) {
            s.mergeCount = m + 1;
            if (s.mergeCount == entry->listCount)
                __glFlushDeferredListDraw(gc);
            return;
        }
        __glFlushDeferredListDraw(gc);
    }
    // The flush has cleared mergeEntry, so this call cannot come back here for the same match.
    __glCallList(list);
}

void WINAPI __glCallListsMerged(int32_t n, uint32_t type, const void *lists)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (n < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // Returns before the type is looked at, so a bad type with a count of zero raises no error.
    if (n == 0)
        return;
    if (!__glCallListsElementBytes(type)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (!lists)
        return;
    // Read once, so a called list that changes the base does not affect the remaining names of
    // this call.
    const uint32_t base = gc->lists.base;
    for (uint32_t i = 0; i < uint32_t(n); i++) {
        uint32_t value;
        if (!__glCallListsElement(type, lists, i, &value))
            continue;
        // Whatever the slot holds now: matching may have ended on the
        // previous name.
        const auto call = reinterpret_cast<void(WINAPI *)(uint32_t)>(gc->tableA.entries[kGlSlotCallList]);
        // Unsigned addition, so a sum past 32 bits wraps around: value 3 with base 100 calls list
        // 103.
        call(value + base);
    }
}

void __glReleaseMergeCacheEntry(__GlContext *gc, __GlMergeCacheEntry *entry)
{
    // Lists matched so far exist only as a count into this entry, so they must be drawn before its
    // memory goes. Taking the entry out of its bucket is left to the caller.
    if (gc->lists.mergeEntry == entry)
        __glFlushDeferredListDraw(gc);
    FreeEntry(gc, entry);
}

// Forgets the deferred lists without drawing them, while still restoring the table entries and the
// begin state.
void __glDropDeferredListDraw(__GlContext *gc)
{
    EndDeferral(gc);
}
