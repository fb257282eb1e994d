// The command queue object: creation with its initial handshake words and
// shadows, the two command and two data buffers, out-of-line blocks, the
// shared name lists and destruction.
#include "mt/queue.h"

#include <cstring>

#include "context/context.h"
#include "context/names.h"
#include "mt/names.h"
#include "wgl/wgl_layer.h"

namespace
{

// Callers set only the nonzero fields of what they get, so the queue, lists and tables all depend
// on the block arriving zero-filled.
void *QueueAlloc(uint32_t bytes)
{
    return __glOsCallbackTable.allocate(nullptr, bytes);
}

// Accepts null, which the cleanup in __mtCreateQueue and FreeBuffers rely on.
void QueueFree(void *block)
{
    if (block)
        __glOsCallbackTable.free(nullptr, block);
}

__MtNameList *NewNameList()
{
    auto *list = static_cast<__MtNameList *>(QueueAlloc(sizeof(__MtNameList)));
    if (list)
        list->references = 1;
    return list;
}

void FreeRanges(__MtNameRange *node)
{
    while (node) {
        // The link is read before its node is freed.
        __MtNameRange *next = node->next;
        QueueFree(node);
        node = next;
    }
}

// The client-side vertex-array-object names: a direct array of 256 slots
// (limit 1024) and 512 hash buckets; no delete callback.
__GlNameTable *NewVertexArrayNames()
{
    auto *t = static_cast<__GlNameTable *>(QueueAlloc(sizeof(__GlNameTable)));
    if (!t)
        return nullptr;
    t->objects = static_cast<void **>(QueueAlloc(256 * sizeof(void *)));
    if (!t->objects) {
        QueueFree(t);
        return nullptr;
    }
    t->objectCount = 256;
    t->objectLimit = 1024;
    t->bucketCount = 512;
    // The mask is the bucket count less one, so the two change together and the count has to stay
    // a power of two.
    t->bucketMask = 511;
    t->refCount = 1;
    return t;
}

// Drops one use; the last frees the table with every vertex-array record.
void ReleaseVertexArrayNames(__GlNameTable *t)
{
    if (!t || --t->refCount > 0)
        return;
    __mtNamesFreeTable(t);
}

// Clearing each buffer makes a repeated call harmless, and the triples, which point at these
// fields, then read null.
void FreeBuffers(__MtQueue *q)
{
    for (__MtBuffer &b : q->cmdBuf) {
        QueueFree(b.base);
        b = {};
    }
    for (__MtBuffer &b : q->dataBuf) {
        QueueFree(b.base);
        b = {};
    }
}

// The client's triples on the first buffers, the worker's on the second
// command buffer (its cursor at its base: nothing to run).
void AimTriples(__MtQueue *q)
{
    // The triples hold the addresses of the buffers' fields, not their values: advancing
    // *clientCursor moves the buffer's own cursor, and a swap only has to re-aim pointers.
    q->clientCursor = &q->cmdBuf[0].cursor;
    q->clientBase = &q->cmdBuf[0].base;
    q->clientLimit = &q->cmdBuf[0].limit;
    q->workerEnd = &q->cmdBuf[1].cursor;
    q->workerBase = &q->cmdBuf[1].base;
    q->workerLimit = &q->cmdBuf[1].limit;
    q->dataCursor = &q->dataBuf[0].cursor;
    q->dataBase = &q->dataBuf[0].base;
    q->dataLimit = &q->dataBuf[0].limit;
}

// Opcodes after whose record __mtAppendCall waits for the worker. From 9 up they are dispatch
// slots plus 9, so 229 is slot 220.
constexpr int16_t kReplyOpcodes[] = {2,   4,   5,   6,   7,   8,   229, 230, 231, 232, 260,
                                     261, 262, 265, 348, 355, 357, 358, 369, 711, 712};

} // namespace

// Sets ones and clears nothing, so the array must be zero beforehand.
void __mtInitReplyFlags(uint8_t *replyFlags)
{
    for (int16_t op : kReplyOpcodes)
        replyFlags[op] = 1;
}

__MtQueue *__mtCreateQueue()
{
    __mtInitExecTable();
    auto *q = static_cast<__MtQueue *>(QueueAlloc(sizeof(__MtQueue)));
    if (!q)
        return nullptr;
    q->bufferNames = NewNameList();
    q->listNames = NewNameList();
    q->textureNames = NewNameList();
    q->vertexArrayNames = NewVertexArrayNames();
    // All four are attempted before the test, so any mix of them may be null here. The lists hold
    // no ranges yet and can be freed directly.
    if (!q->bufferNames || !q->listNames || !q->textureNames || !q->vertexArrayNames) {
        // Without its lists the context stays single-threaded.
        QueueFree(q->bufferNames);
        QueueFree(q->listNames);
        QueueFree(q->textureNames);
        ReleaseVertexArrayNames(q->vertexArrayNames);
        QueueFree(q);
        return nullptr;
    }
    q->takenMask = -1;
    q->clientBit = 0x80000000u;
    q->workerBit = 1;
    // The OR of the client's and the worker's bit.
    q->bothBits = 0x80000001u;
    q->syncState = 1;
    __mtInitArrayState(&q->defaultArrays);
    // Points into the queue itself, so a queue cannot be copied or moved in memory.
    q->arrays = &q->defaultArrays;
    InitializeConditionVariable(&q->swapDoneCv);
    InitializeConditionVariable(&q->handoverCv);
    InitializeConditionVariable(&q->replyCv);
    // (The platform's initialisation cannot fail here: no guard is needed.)
    InitializeCriticalSection(&q->swapLock);
    InitializeCriticalSection(&q->handoverLock);
    InitializeCriticalSection(&q->replyLock);
    __mtInitReplyFlags(q->replyFlags);
    // The GL's initial values that are not zero; shadows whose initial value is zero need no line
    // here.
    q->unpackAlignment = 4;
    q->ditherEnabled = 1;
    std::memset(q->colorWriteMask, 1, sizeof q->colorWriteMask);
    q->clampFragmentColor = 0x891D; // GL_FIXED_ONLY
    AimTriples(q);
    return q;
}

// Drops whatever the old buffers held. Both loops run on after a failed block, and the cleanup
// then leaves none, so the result is all or nothing.
bool __mtAllocBuffers(__MtQueue *q, uint32_t commandSize, uint32_t dataSize)
{
    FreeBuffers(q);
    bool made = true;
    for (__MtBuffer &b : q->cmdBuf) {
        // Records are written first and compared with the limit afterwards, so one begun just
        // below the limit runs into the slack. With 4096 bytes, a 136-byte record at 4088 ends at
        // 4224, within the 4356 allocated.
        b.base = static_cast<uint8_t *>(QueueAlloc(commandSize + kMtSlack));
        made = made && b.base;
        b.limit = b.base ? b.base + commandSize : nullptr;
        b.cursor = b.base;
    }
    if (dataSize)
        for (__MtBuffer &b : q->dataBuf) {
            b.base = static_cast<uint8_t *>(QueueAlloc(dataSize));
            made = made && b.base;
            b.limit = b.base ? b.base + dataSize : nullptr;
            b.cursor = b.base;
        }
    if (!made)
        FreeBuffers(q);
    // Swaps may have exchanged the buffers, so the triples return to their starting arrangement.
    AimTriples(q);
    return made;
}

// Takes space from the client's data buffer, else from the heap. The second member tells which:
// only a block marked 1 goes to __mtFreeData.
__MtBlock __mtAllocData(__MtQueue *q, uint32_t size)
{
    uint8_t *cursor = *q->dataCursor;
    const uint8_t *limit = *q->dataLimit;
    // An exact fit goes to the heap, as does everything when there is no data buffer. Sizes round
    // up to 8: 13 bytes advance the cursor by 16.
    if (cursor && uintptr_t(limit - cursor) > size) {
        *q->dataCursor = cursor + ((size + 7u) & ~7u);
        return {cursor, 0};
    }
    // The pointer can be null here while the heap mark is still 1, so callers test the pointer.
    return {QueueAlloc(size ? size : 1), 1};
}

void __mtFreeData(void *block)
{
    QueueFree(block);
}

void __mtReleaseSharedRecord(__MtNameList *list)
{
    if (!list || --list->references > 0)
        return;
    FreeRanges(list->first);
    QueueFree(list);
}

// Query and vertex-array names stay with each queue. Names recorded only in the second queue's old
// lists are lost when their last reference goes.
void __mtShareLists(__MtQueue *second, const __MtQueue *first)
{
    if (!second || !first || second == first)
        return;
    __MtNameList *__MtQueue::*const lists[3] = {&__MtQueue::bufferNames, &__MtQueue::listNames,
                                               &__MtQueue::textureNames};
    for (auto member : lists) {
        __MtNameList *taken = first->*member;
        // Already shared: its count includes both queues and must not change.
        if (taken == second->*member)
            continue;
        __mtReleaseSharedRecord(second->*member);
        if (taken)
            taken->references++;
        second->*member = taken;
    }
}

void __mtDestroyQueue(__MtQueue *q)
{
    if (!q)
        return;
    if (q->swapThread && !q->workerThread) {
        // A swap thread started without its worker: tell it the worker ended.
        EnterCriticalSection(&q->handoverLock);
        // Set under the lock the swap thread waits with, so the wake-up cannot slip between its
        // test and its sleep.
        q->stoppedMask = q->workerBit;
        WakeConditionVariable(&q->handoverCv);
        LeaveCriticalSection(&q->handoverLock);
    }
    for (HANDLE *thread : {&q->swapThread, &q->workerThread})
        if (*thread) {
            // With a worker present nothing here asks it to stop, so this wait ends only if it was
            // told to beforehand. Buffers and locks go after both threads have ended, since they
            // use them.
            WaitForSingleObject(*thread, INFINITE);
            CloseHandle(*thread);
            *thread = nullptr;
        }
    FreeBuffers(q);
    // Other queues may still hold these three lists, so only a reference is dropped; the query
    // ranges belong to this queue alone and are freed outright.
    __mtReleaseSharedRecord(q->bufferNames);
    __mtReleaseSharedRecord(q->textureNames);
    __mtReleaseSharedRecord(q->listNames);
    FreeRanges(q->queryNames);
    ReleaseVertexArrayNames(q->vertexArrayNames);
    DeleteCriticalSection(&q->swapLock);
    DeleteCriticalSection(&q->handoverLock);
    DeleteCriticalSection(&q->replyLock);
    QueueFree(q);
}

// The size may not exceed the slack, because the limit is checked only after the copy. Reply flags
// are not consulted, so an opcode needing a reply must be awaited by the caller.
void __mtQueueRecord(__MtQueue *q, const void *record, uint32_t size)
{
    uint8_t *at = *q->clientCursor;
    std::memcpy(at, record, size);
    *q->clientCursor = at + size;
    q->syncState = 0;
    q->queuedCalls++;
    if (uintptr_t(at + size) >= uintptr_t(*q->clientLimit))
        __mtHandOver(q);
}
