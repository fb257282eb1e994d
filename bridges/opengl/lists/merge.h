#pragma once
// Merged CallList draws: small single-batch lists called one after another
// are joined into one draw in the immediate-mode batch memory, deferred
// until something else needs the GL state, and cached by the name of their
// first list so that the same call sequence is drawn again from one
// prepared batch.
#include <cstdint>

#include "lists/records.h"
#include "windows.h"

struct __GlMergeCacheEntry {
    __GlMergeCacheEntry *next;
    // Header and vertices of the merged batch; its indexList is the entry's
    // own copy of the indices (null when there are none). Its hwBatchBlock
    // is the first list's and stays that list's to release.
    __GlListBatchHeader *batchCopy;
    __GlListRecord **mergedLists;
    uint32_t *vertexEnds;
    uint32_t *indexEnds; // null when the batch has no indices
    uint32_t key;        // the first list's name
    uint32_t listCount;
};

// Limits of one merged draw.
inline constexpr uint32_t kGlMergeMaxVertices = 8190;  // joined only below this
inline constexpr uint32_t kGlMergeMaxFloats = 261992;  // behind the header in the batch memory
inline constexpr uint32_t kGlMergeMaxIndices = 24570;

// Takes a mergeable list's call; false when the list must run as usual.
bool __glMergeListBatch(__GlContext *gc, __GlListRecord *record);
// Draws what is pending and ends the deferral and any matching.
void __glFlushDeferredListDraw(__GlContext *gc);
// The CallList and CallLists entries while a cached draw is being matched.
void WINAPI __glCallListMerged(uint32_t list);
void WINAPI __glCallListsMerged(int32_t n, uint32_t type, const void *lists);
// Frees one cache entry the caller has unlinked, and what it owns; a match
// against it is drawn and ended first.
void __glReleaseMergeCacheEntry(__GlContext *gc, __GlMergeCacheEntry *entry);
// Ends the deferral and any matching without drawing (the context is
// losing its resources).
void __glDropDeferredListDraw(__GlContext *gc);

// Shared with the list-batch handler and the list commands.
struct __GlListBatch;
void __glListBatchWriteBack(__GlContext *gc, const __GlListBatchHeader &h, const uint8_t *payload);
void __glDrawListBatchPayload(__GlContext *gc, const __GlListBatchHeader &h, const uint8_t *payload);
uint32_t __glCallListsElementBytes(uint32_t type);
bool __glCallListsElement(uint32_t type, const void *lists, uint32_t i, uint32_t *value);
