// Fixed-size record allocator over chunks from the client's allocate callback.
#include "compiler/core/free_list.h"

#include "compiler/core/context.h"
#include "compiler/core/memory.h"

#include <string.h>

void scFreeListInit(ULONG elementSize, ScFreeList *list, ULONG minimumCount)
{
    memset(list, 0, sizeof(*list));
    // A released element stores the free-list link in its own first word, so it must hold at least
    // a pointer.
    if (elementSize < sizeof(void *))
        elementSize = sizeof(void *);
    // The product is formed in 64 bits so that a large count reaches the cap below instead of
    // wrapping.
    ULONGLONG bytes = static_cast<ULONGLONG>(minimumCount) * elementSize;
    if (bytes < 0x80000)
        bytes = 0x80000;
    else if (bytes % 0x10000 != 0)
        bytes = (bytes + 0xFFFF) & ~0xFFFFull;
    if (bytes > 0x10000000ull)
        bytes = 0x10000000ull;
    ULONG per = static_cast<ULONG>(bytes / elementSize);
    // Matters for large elements: at 0x50000 bytes the division gives 1, and the loop raises it to
    // 2.
    while (static_cast<ULONGLONG>(per) * elementSize < 0x7F000)
        ++per;
    list->elementSize = elementSize;
    list->perChunk = per;
}

void scFreeListStartSmall(ScFreeList *list, ULONG first)
{
    // Needs perChunk from scFreeListInit, which also clears growing; a first of 0 or at least
    // perChunk means full chunks at once.
    list->growing = first != 0 && first < list->perChunk ? first : 0;
}

void *scFreeListAlloc(ScContext *ctx, ScFreeList *list)
{
    // Reused elements come first and keep their old contents behind the link word.
    if (list->freeHead != nullptr) {
        void *element = list->freeHead;
        list->freeHead = *static_cast<void **>(element);
        return element;
    }
    if (list->left == 0) {
        void *chunk = nullptr;
        const ULONG count = list->growing != 0 ? list->growing : list->perChunk;
        // Nothing in the list has changed yet, so a failed allocation leaves it usable.
        if (count == 0 || scAlloc(&chunk, count * list->elementSize + 8, ctx) != S_OK)
            return nullptr;
        *static_cast<void **>(chunk) = list->chunks;
        list->chunks = chunk;
        list->cursor = static_cast<UCHAR *>(chunk) + 8; // link word, kept 8-aligned
        list->left = count;
        // With perChunk 1000 and a first chunk of 300, the chunks hold 300, 600, then 1000.
        if (list->growing != 0)
            list->growing = list->growing < list->perChunk / 2 ? 2 * list->growing : 0;
    }
    void *element = list->cursor;
    list->cursor += list->elementSize;
    --list->left;
    return element;
}

void scFreeListPut(ScFreeList *list, void *element)
{
    *static_cast<void **>(element) = list->freeHead;
    list->freeHead = element;
}

void scFreeListRelease(ScContext *ctx, ScFreeList *list)
{
    void *chunk = list->chunks;
    while (chunk != nullptr) {
        // The link lies inside the chunk, so it is read before the free.
        void *prev = *static_cast<void **>(chunk);
        ctx->options->free(chunk);
        chunk = prev;
    }
    // Sizes stay set, so the list can allocate again without another init.
    list->chunks = nullptr;
    list->freeHead = nullptr;
    list->cursor = nullptr;
    list->left = 0;
}

HRESULT scQueueAppend(ScQueue *queue, ScContext *ctx, const void *payload)
{
    void **node = static_cast<void **>(scFreeListAlloc(ctx, &queue->nodes));
    if (node == nullptr)
        return E_OUTOFMEMORY;
    *node = nullptr;
    // The payload follows the link word, so node elements must hold a pointer plus payloadLength
    // bytes.
    memcpy(node + 1, payload, queue->payloadLength);
    if (queue->tail != nullptr)
        *static_cast<void **>(queue->tail) = node;
    else
        queue->head = node;
    queue->tail = node;
    return S_OK;
}
