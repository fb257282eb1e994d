#pragma once
// Display-list records, the name sets of call references, the vertex-batch
// payload's header and the list state of a GL context. The list-name table
// is the context's listNames (shared by list sharing, under its lock).
//
// Executing a list while another context of the share group deletes it is
// the application's race, as for any shared object.
#include <cstdint>

#include "lists/arena.h"

struct __GlContext;
struct __GlMergeCacheEntry;

struct __GlNameSetNode {
    __GlNameSetNode *next;
    uint32_t name;
};

struct __GlListReleaseEntry {
    __GlListHook onDelete;
    __GlListHook onLoseCurrent;
    void *data; // the vertex-batch payload inside the code block
};

// A count word, then the entries.
struct __GlListReleaseTable {
    uint32_t count;
    __GlListReleaseEntry entries[1];
};

// Bounds: minimum x, maximum x, minimum y, maximum y, minimum z, maximum z.
inline constexpr float kGlListEmptyBounds[6] = {3.4028235e38f, -3.4028235e38f, 3.4028235e38f,
                                                -3.4028235e38f, 3.4028235e38f, -3.4028235e38f};

struct __GlListRecord {
    uint32_t name;
    uint8_t *code;
    __GlListReleaseTable *releaseTable;
    __GlNameSetNode *callers;
    __GlNameSetNode *callees;
    float ownBounds[6];
    float totalBounds[6];
    uint8_t changesTransform;
    uint8_t executedOnce;
    uint8_t mergeable;
    uint8_t mergeCacheKind;
    __GlNameSetNode *mergeCacheNames;
    uint32_t mergeCacheName;
    uint32_t listVertexCount;
    uint32_t listBatchCount;
    uint32_t codeBytes; // size of the code block
};

// The vertex-batch payload: 88 words of header, then the vertices of its
// first part (continuations follow in the code block). The draw path reads
// the batch through its own view of it (__GlListBatch).
struct __GlListBatchHeader {
    const uint8_t **partStarts;
    uint32_t *partCounts;
    uint16_t *indexList;
    uint32_t gpuIndexBuffer;
    uint8_t *edgeFlagArray;
    uint32_t gpuVertexBuffer;
    void *hwBatchBlock;
    uint32_t indexCount;
    uint32_t layoutKey[2];
    uint32_t attribMask[2];
    uint32_t slotMask;
    uint32_t primMode;
    uint32_t attribCount;
    uint32_t batchVertexCount;
    uint32_t partCount;
    uint32_t vertexFloats;
    float bounds[6];
    uint32_t slotOffset[32];
    uint32_t slotSize[32];
};
inline constexpr uint32_t kGlListBatchHeaderBytes = 352;
#if defined(__i386__)
static_assert(sizeof(__GlListBatchHeader) == kGlListBatchHeaderBytes, "the batch header is 88 words");
#endif

inline constexpr uint32_t kGlMergeCacheBuckets = 4096;
inline constexpr uint32_t kGlMergeMaxLists = 1000;

// The list state of a context.
struct __GlListState {
    uint32_t base;      // glListBase
    uint32_t mode;      // GL_COMPILE, GL_COMPILE_AND_EXECUTE or 0
    uint32_t compiling; // the name being compiled, 0 when none
    uint32_t callDepth;
    __GlListRecord *current; // the record being executed, null at top level
    __GlListArena *arena;
    __GlListNode *head, *tail, *lastBatch;
    int32_t savedSelector; // the active table before glNewList
    const uint32_t *savedCount;
    uint8_t mergeAllowed, mergeActive, cullEnable;
    uint32_t cullThreshold;
    uint32_t cullState;
    int32_t mergeCacheTop;
    __GlMergeCacheEntry *mergeCache[kGlMergeCacheBuckets];
    // The merged draw pending or being matched (lists/merge.h).
    uint32_t mergeCount;
    __GlMergeCacheEntry *mergeEntry;
    __GlListRecord *mergeLists[kGlMergeMaxLists];
    uint32_t mergeVertexEnds[kGlMergeMaxLists], mergeIndexEnds[kGlMergeMaxLists];
    void (*savedCallList)(), (*savedCallLists)(); // the entries the matching replaced
};

// Records.
__GlListRecord *__glNewListRecord(__GlContext *gc, uint64_t codeBytes, uint32_t entries, uint32_t name);
bool __glDeleteListRecord(__GlContext *gc, void *record);
void __glListDropCallRefs(__GlContext *gc, __GlListRecord *record);
__GlListRecord *__glListLookup(__GlContext *gc, uint32_t name);
void __glListAddCallRef(__GlContext *gc, uint32_t caller, uint32_t callee);
void __glListMergeCalleeBounds(__GlContext *gc, uint32_t name);
void __glListPropagateBounds(__GlContext *gc, uint32_t name);
// Per axis: minimum of the minima, maximum of the maxima.
void __glListWidenBounds(float into[6], const float from[6]);
bool __glNameSetAdd(__GlContext *gc, __GlNameSetNode **set, uint32_t name);

// Lifecycle.
uint32_t __glInitListState(__GlContext *gc);
void __glFreeListState(__GlContext *gc);
void __glRunListReleaseCallbacks(__GlContext *gc);
void __glFreeListBatchResources(__GlContext *gc);
void __glDeleteListByName(__GlContext *gc, uint32_t name);
void __glListBatchDelete(__GlContext *gc, void *batch);
void __glListBatchLoseCurrent(__GlContext *gc, void *batch);

// Optimising, finalising and execution.
void __glOptimizeList(__GlContext *gc, __GlListState *s);
__GlListRecord *__glFinalizeList(__GlContext *gc);
void __glExecuteList(__GlContext *gc, __GlListRecord *record);
uint32_t __glClassifyBounds(__GlContext *gc, const float bounds[6]);
void __glListBatchIndices(__GlContext *gc, __GlListBatchHeader *batch, uint32_t part, uint32_t count, uint32_t first,
                          uint32_t mode, const uint8_t *partAddress);
void __glListEmitIndices(uint32_t first, uint32_t count, __GlListBatchHeader *batch, uint32_t mode);
// The vertices of whole primitives among count of a mode (0-13): 0 below
// the mode's minimum, else independent lines and quad strips rounded down
// to pairs, triangles to threes, quads to fours.
uint32_t __glListWholeCount(uint32_t mode, uint32_t count);
