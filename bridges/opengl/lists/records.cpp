// Display-list records and their name sets, call references and bounds, and
// the list state from context creation to destruction.
#include "lists/records.h"

#include <cstring>

#include "context/context.h"
#include "hw/driver.h"
#include "hw/service.h"
#include "lists/merge.h"

namespace
{

// The next pointer is read before its node is freed. The set is left null, so it is again a valid
// empty set and a second call does nothing.
void FreeNameSet(__GlContext *gc, __GlNameSetNode **set)
{
    for (__GlNameSetNode *n = *set; n;) {
        __GlNameSetNode *next = n->next;
        gc->os.free(gc, n);
        n = next;
    }
    *set = nullptr;
}

// Walking the links rather than the nodes lets the head be removed like any other node. Stopping
// at the first match is enough because __glNameSetAdd never stores a name twice; a name that is
// not in the set changes nothing.
void RemoveFromSet(__GlContext *gc, __GlNameSetNode **set, uint32_t name)
{
    for (__GlNameSetNode **link = set; *link; link = &(*link)->next)
        if ((*link)->name == name) {
            __GlNameSetNode *gone = *link;
            *link = gone->next;
            gc->os.free(gc, gone);
            return;
        }
}

// The record of a name, made as a placeholder and stored when missing.
__GlListRecord *FindOrMakePlaceholder(__GlContext *gc, uint32_t name)
{
    if (__GlListRecord *r = __glListLookup(gc, name))
        return r;
    auto *r = static_cast<__GlListRecord *>(gc->os.allocateArray(gc, 1, sizeof(__GlListRecord)));
    if (!r)
        return nullptr;
    // A placeholder has neither code nor a release table, and that is how __glNewListRecord
    // recognises it later. The fields not set here are read elsewhere, so this depends on
    // allocateArray returning zeroed memory.
    r->name = name;
    r->mergeable = 1;
    // Zeroed bounds would be a real box at the origin and would pull that point into every union,
    // so the empty bounds are copied in explicitly.
    std::memcpy(r->ownBounds, kGlListEmptyBounds, sizeof r->ownBounds);
    std::memcpy(r->totalBounds, kGlListEmptyBounds, sizeof r->totalBounds);
    if (!__glNamesStore(gc, gc->listNames, name, r)) {
        gc->os.free(gc, r);
        return nullptr;
    }
    return r;
}

// Carries a record's total bounds and transform flag up to its callers, depth first. callDepth
// caps the recursion: from depth 0 with a limit of 64, 63 nested levels do work and the 64th
// returns at once. Both exits restore the counter.
void PropagateFrom(__GlContext *gc, __GlListRecord *from)
{
    __GlListState &s = gc->lists;
    if (++s.callDepth >= gc->limits.maxListNesting) {
        s.callDepth--;
        return;
    }
    for (__GlNameSetNode *c = from->callers; c; c = c->next) {
        __GlListRecord *caller = __glListLookup(gc, c->name);
        // The sets hold names, not pointers, so a caller may have no record. A list that calls
        // itself has nothing to gain from its own bounds.
        if (!caller || caller == from)
            continue;
        float widened[6];
        std::memcpy(widened, caller->totalBounds, sizeof widened);
        __glListWidenBounds(widened, from->totalBounds);
        const uint8_t flag = caller->changesTransform | from->changesTransform;
        // A caller that gains nothing passes nothing on: call graphs with
        // fan-in are walked once per change, not once per path.
        if (flag == caller->changesTransform && std::memcmp(widened, caller->totalBounds, sizeof widened) == 0)
            continue;
        // Both values are stored before the recursion. In a call cycle the walk then comes back to
        // a caller that gains nothing, and ends there.
        caller->changesTransform = flag;
        std::memcpy(caller->totalBounds, widened, sizeof widened);
        PropagateFrom(gc, caller);
    }
    s.callDepth--;
}

} // namespace

// Bounds are minimum and maximum pairs per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5.
// Widening an x range of 0 to 2 by -1 to 1 gives -1 to 2. A NaN in from fails both comparisons and
// changes nothing.
void __glListWidenBounds(float into[6], const float from[6])
{
    for (int axis = 0; axis < 3; axis++) {
        if (from[2 * axis] < into[2 * axis])
            into[2 * axis] = from[2 * axis];
        if (from[2 * axis + 1] > into[2 * axis + 1])
            into[2 * axis + 1] = from[2 * axis + 1];
    }
}

__GlListRecord *__glListLookup(__GlContext *gc, uint32_t name)
{
    return gc->listNames ? static_cast<__GlListRecord *>(__glNamesLookup(gc->listNames, name)) : nullptr;
}

// True means the name is in the set afterwards, whether it was added now or before. False means
// the allocation failed and the set is unchanged.
bool __glNameSetAdd(__GlContext *gc, __GlNameSetNode **set, uint32_t name)
{
    for (const __GlNameSetNode *n = *set; n; n = n->next)
        if (n->name == name)
            return true;
    auto *node = static_cast<__GlNameSetNode *>(gc->os.allocate(gc, sizeof(__GlNameSetNode)));
    if (!node)
        return false;
    node->name = name;
    node->next = *set;
    *set = node;
    return true;
}

// Prepares the record for a new definition of name. The result is either the record already stored
// or a fresh one that is not entered in the name table here. The code block and the release
// entries are allocated but not filled.
__GlListRecord *__glNewListRecord(__GlContext *gc, uint64_t codeBytes, uint32_t entries, uint32_t name)
{
    // Everything new is allocated before anything old is touched, so a
    // failure leaves the previous definition callable.
    __GlListRecord *stored = __glListLookup(gc, name);
    // A stored record without code or release table is taken over in place, which keeps the caller
    // and callee sets it has already gathered.
    const bool reuse = stored && !stored->code && !stored->releaseTable;
    __GlListRecord *record = reuse ? stored
                                   : static_cast<__GlListRecord *>(gc->os.allocateArray(gc, 1, sizeof(__GlListRecord)));
    __GlListReleaseTable *table = nullptr;
    uint8_t *code = nullptr;
    bool failed = !record || codeBytes > 0xFFFFFFFFull;
    if (!failed && entries > 0) {
        // The size is computed in 64 bits so that a large entry count cannot wrap into a small
        // allocation; the allocator takes only 32 bits.
        const uint64_t bytes = sizeof(uint32_t) + uint64_t(entries) * sizeof(__GlListReleaseEntry);
        table = bytes > 0xFFFFFFFFull ? nullptr : static_cast<__GlListReleaseTable *>(gc->os.allocate(gc, uint32_t(bytes)));
        failed = !table;
    }
    if (!failed && codeBytes > 0) {
        code = static_cast<uint8_t *>(gc->os.allocate(gc, uint32_t(codeBytes)));
        failed = !code;
    }
    if (failed) {
        gc->os.free(gc, code);
        gc->os.free(gc, table);
        // A reused record still belongs to the name table, so only a fresh one is freed.
        if (record && !reuse)
            gc->os.free(gc, record);
        __glSetError(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    if (table)
        table->count = entries;
    // Overwriting these pointers loses nothing: a reused record had neither block.
    record->releaseTable = table;
    record->code = code;
    record->codeBytes = uint32_t(codeBytes);
    std::memcpy(record->ownBounds, kGlListEmptyBounds, sizeof record->ownBounds);
    std::memcpy(record->totalBounds, kGlListEmptyBounds, sizeof record->totalBounds);
    record->name = name;
    record->mergeable = 1;
    return record;
}

// Takes the record out of the opposite set of each list it is linked with, then frees its own two
// sets. References to itself are skipped in the loops because both of its sets go at the end
// anyway.
void __glListDropCallRefs(__GlContext *gc, __GlListRecord *record)
{
    // Every name is visited: a missing record stops nothing.
    for (__GlNameSetNode *c = record->callers; c; c = c->next) {
        __GlListRecord *caller = __glListLookup(gc, c->name);
        if (caller && caller != record)
            RemoveFromSet(gc, &caller->callees, record->name);
    }
    for (__GlNameSetNode *c = record->callees; c; c = c->next) {
        __GlListRecord *callee = __glListLookup(gc, c->name);
        if (callee && callee != record)
            RemoveFromSet(gc, &callee->callers, record->name);
    }
    FreeNameSet(gc, &record->callers);
    FreeNameSet(gc, &record->callees);
}

// The name table's delete callback, registered in __glInitListState. The release hooks run while
// the code block is still allocated; the code and the record itself go last.
bool __glDeleteListRecord(__GlContext *gc, void *object)
{
    auto *record = static_cast<__GlListRecord *>(object);
    __glListDropCallRefs(gc, record);
    if (__GlListReleaseTable *table = record->releaseTable) {
        for (uint32_t i = 0; i < table->count; i++) {
            __GlListReleaseEntry &e = table->entries[i];
            if (e.onDelete && e.data)
                e.onDelete(gc, e.data);
            e.data = nullptr;
        }
        gc->os.free(gc, table);
    }
    // The cached merged draws holding the list go while its code still
    // exists (a match against one is drawn first).
    if (record->mergeCacheKind == 1) {
        // The name passed is the cache key, which is the first list of the merged sequence and may
        // differ from this record's own name. Kind 1 holds one key, kind 2 a set of them.
        __glDeleteListByName(gc, record->mergeCacheName);
    } else if (record->mergeCacheKind == 2) {
        for (__GlNameSetNode *n = record->mergeCacheNames; n; n = n->next)
            __glDeleteListByName(gc, n->name);
    }
    FreeNameSet(gc, &record->mergeCacheNames);
    gc->os.free(gc, record->code);
    gc->os.free(gc, record);
    return true;
}

// Records the call in both directions, so that bounds can travel up and deletion can unlink both
// sides. Either list may still be undefined and then gets a placeholder. Repeated calls of the
// same list add nothing.
void __glListAddCallRef(__GlContext *gc, uint32_t caller, uint32_t callee)
{
    __GlListRecord *from = FindOrMakePlaceholder(gc, caller);
    // A reference that cannot be recorded is left out (the call node stays)
    // and reported.
    __GlListRecord *to = from ? FindOrMakePlaceholder(gc, callee) : nullptr;
    if (!to || !__glNameSetAdd(gc, &from->callees, callee)) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    if (!__glNameSetAdd(gc, &to->callers, caller)) {
        RemoveFromSet(gc, &from->callees, callee); // both sets or neither
        __glSetError(GL_OUT_OF_MEMORY);
    }
}

// One level is enough, since a callee's total already includes what its own callees have passed
// on. A callee defined later reaches this record through __glListPropagateBounds instead.
void __glListMergeCalleeBounds(__GlContext *gc, uint32_t name)
{
    __GlListRecord *record = __glListLookup(gc, name);
    if (!record)
        return;
    for (__GlNameSetNode *c = record->callees; c; c = c->next) {
        __GlListRecord *callee = __glListLookup(gc, c->name);
        if (!callee)
            continue;
        record->changesTransform |= callee->changesTransform;
        __glListWidenBounds(record->totalBounds, callee->totalBounds);
    }
}

void __glListPropagateBounds(__GlContext *gc, uint32_t name)
{
    if (__GlListRecord *record = __glListLookup(gc, name))
        PropagateFrom(gc, record);
}

// ---- Lifecycle -----------------------------------------------------------------------

uint32_t __glInitListState(__GlContext *gc)
{
    __GlListState &s = gc->lists;
    // The thresholds are 64 MiB of video memory and 512 MiB of physical memory; both must be met,
    // on a single adapter, for merging to be on.
    const bool big = glDriver.videoMemoryBytes >= 67108864u && glDriver.physicalMemoryBytes >= 536870912u;
    s.mergeAllowed = s.mergeActive = big && !svcGlobals.multiAdapter ? 1 : 0;
    // -1 means no bucket is in use, so the loop in __glFreeListBatchResources runs zero times.
    s.mergeCacheTop = -1;
    s.cullEnable = 0;
    s.cullThreshold = 100;
    if (!gc->listNames) {
        gc->listNames = __glNamesCreate(gc, kGlNamesDisplayLists, __glDeleteListRecord);
        if (!gc->listNames)
            return 0;
    }
    return 1;
}

void __glFreeListState(__GlContext *gc)
{
    // The merge cache goes first because its entries point at list records, which may be destroyed
    // when the name table is released below.
    __glFreeListBatchResources(gc);
    __GlListState &s = gc->lists;
    __glDestroyListArena(s.arena);
    s.arena = nullptr;
    s.head = s.tail = s.lastBatch = nullptr;
    __glNamesRelease(gc, gc->listNames);
    gc->listNames = nullptr;
}

// Runs the onLoseCurrent hook of each release entry that has one and has data. Records, tables and
// data pointers stay in place, so the lists remain defined.
void __glRunListReleaseCallbacks(__GlContext *gc)
{
    __GlNameTable *t = gc->listNames;
    if (!t)
        return;
    auto run = [gc](void *object) {
        const auto *record = static_cast<const __GlListRecord *>(object);
        if (!record || !record->releaseTable)
            return;
        for (uint32_t i = 0; i < record->releaseTable->count; i++) {
            const __GlListReleaseEntry &e = record->releaseTable->entries[i];
            if (e.onLoseCurrent && e.data)
                e.onLoseCurrent(gc, e.data);
        }
    };
    // The count is read once, so entering and leaving the lock agree even if it changes in
    // between.
    const bool shared = __atomic_load_n(&t->refCount, __ATOMIC_ACQUIRE) > 1;
    if (shared)
        EnterCriticalSection(&t->lock.section);
    // The table is either a flat array or hash buckets. Array slots can be null, which run skips.
    if (t->objects) {
        for (uint32_t i = 0; i < t->objectCount; i++)
            run(t->objects[i]);
    } else if (t->buckets) {
        for (uint32_t b = 0; b < t->bucketCount; b++)
            for (const __GlNameEntry *e = t->buckets[b]; e; e = e->next)
                run(e->object);
    }
    if (shared)
        LeaveCriticalSection(&t->lock.section);
}

void __glFreeListBatchResources(__GlContext *gc)
{
    __GlListState &s = gc->lists;
    // Dropping the deferral first matters: releasing an entry that is being matched would
    // otherwise draw it.
    __glDropDeferredListDraw(gc);
    for (int32_t b = 0; b <= s.mergeCacheTop && b < int32_t(kGlMergeCacheBuckets); b++)
        while (__GlMergeCacheEntry *e = s.mergeCache[b]) {
            s.mergeCache[b] = e->next;
            __glReleaseMergeCacheEntry(gc, e);
        }
}

// Despite the name, this removes a merged-draw cache entry, not a list. Masking picks the bucket,
// which requires a power-of-two bucket count. At most one entry goes per call, and it is unlinked
// before its release.
void __glDeleteListByName(__GlContext *gc, uint32_t name)
{
    for (__GlMergeCacheEntry **at = &gc->lists.mergeCache[name & (kGlMergeCacheBuckets - 1)]; *at;
         at = &(*at)->next)
        if ((*at)->key == name) {
            __GlMergeCacheEntry *e = *at;
            *at = e->next;
            __glReleaseMergeCacheEntry(gc, e);
            return;
        }
}

// The onDelete hook of a batch node. It frees the arrays the header points to but not the header,
// which lies inside a larger block.
void __glListBatchDelete(__GlContext *gc, void *data)
{
    auto *batch = static_cast<__GlListBatchHeader *>(data);
    gc->os.free(gc, batch->partStarts);
    gc->os.free(gc, batch->partCounts);
    gc->os.free(gc, batch->indexList);
    gc->os.free(gc, batch->edgeFlagArray);
    // Cleared pointers keep a later pass over the same header from freeing the arrays again.
    batch->partStarts = nullptr;
    batch->partCounts = nullptr;
    batch->indexList = nullptr;
    batch->edgeFlagArray = nullptr;
    if (batch->gpuVertexBuffer || batch->gpuIndexBuffer || batch->hwBatchBlock)
        WGL_NOT_BUILT("the list batch's hardware buffer release");
    batch->gpuVertexBuffer = batch->gpuIndexBuffer = 0;
    batch->hwBatchBlock = nullptr;
}

void __glListBatchLoseCurrent(__GlContext *, void *data)
{
    auto *batch = static_cast<__GlListBatchHeader *>(data);
    if (batch->gpuVertexBuffer || batch->gpuIndexBuffer)
        WGL_NOT_BUILT("the list batch's GPU buffer drop");
}
