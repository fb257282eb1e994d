// Fixed-size record allocator over client chunks, and a queue built on it.
#pragma once

#include <ntdef.h>

struct ScContext;

struct ScFreeList {
    ULONG elementSize;
    ULONG perChunk;
    ULONG left;     // elements left in the current chunk
    UCHAR *cursor;  // next fresh element of the current chunk
    void *freeHead; // released elements, linked through their first word
    void *chunks;   // each chunk begins with a link to the previous chunk
    ULONG growing;  // elements of the next chunk while chunks grow to perChunk (0: perChunk)
};

void scFreeListInit(ULONG elementSize, ScFreeList *list, ULONG minimumCount);
// After the init: the first chunk holds only first elements and each next one
// twice as many, up to the chunk size, for a list set up anew per call that
// mostly stays small (the client zeroes every chunk it hands out).
void scFreeListStartSmall(ScFreeList *list, ULONG first);
void *scFreeListAlloc(ScContext *ctx, ScFreeList *list);
void scFreeListPut(ScFreeList *list, void *element);
void scFreeListRelease(ScContext *ctx, ScFreeList *list);

struct ScQueue {
    ScFreeList nodes;
    ULONG payloadLength;
    void *head;
    void *tail;
};

HRESULT scQueueAppend(ScQueue *queue, ScContext *ctx, const void *payload);
