// The worker and swap threads of a queue and the handshake between them and
// the client: hand-over after a full buffer, the wait for a reply, and the
// sync, stop and present commands of the WGL layer.
#include <cstring>

#include "context/context.h"
#include "mt/queue.h"
#include "wgl/wgl_layer.h"

namespace
{

// Appends a queue command of 'size' bytes (8 or 16) with 'word' at byte 8.
uint8_t *AppendCommand(__MtQueue *q, int16_t opcode, int16_t size, void *word)
{
    uint8_t *r = *q->clientCursor;
    const __MtCommand header = {opcode, size};
    std::memcpy(r, &header, sizeof header);
    if (size >= 16)
        std::memcpy(r + 8, &word, sizeof word);
    *q->clientCursor = r + size;
    return r;
}

bool ClientBufferFull(const __MtQueue *q)
{
    return uintptr_t(*q->clientCursor) >= uintptr_t(*q->clientLimit);
}

// Runs the records of the worker's batch; answers the opcode of the last
// one run, or 'last' for an empty batch. A record whose header does not fit
// the batch ends it.
int16_t RunBatch(const __MtQueue *q, int16_t last)
{
    const uint8_t *end = *q->workerEnd;
    const uint8_t *r = *q->workerBase;
    while (r && r < end) {
        __MtCommand header;
        std::memcpy(&header, r, sizeof header);
        if (header.size < int16_t(sizeof header) || header.opcode < 0 || uint32_t(header.opcode) >= kMtOpcodeCount ||
            uintptr_t(end - r) < uintptr_t(header.size))
            break;
        __mtExecTable[header.opcode](r);
        last = header.opcode;
        r += header.size;
    }
    return last;
}

} // namespace

DWORD WINAPI __mtWorkerThread(LPVOID wglContext)
{
    auto *context = static_cast<__WglContext *>(wglContext);
    __MtQueue *q = context->queue;
    __glSetCurrentContext(context->gc);
    int16_t last = 0;
    for (;;) {
        last = RunBatch(q, last);
        if (q->replyFlags[last]) {
            EnterCriticalSection(&q->replyLock);
            q->replyMask |= q->workerBit;
            WakeConditionVariable(&q->replyCv);
            LeaveCriticalSection(&q->replyLock);
        }
        const bool stop = last == kMtOpStop;
        EnterCriticalSection(&q->handoverLock);
        q->handedOverMask |= q->workerBit;
        if (stop)
            q->stoppedMask |= q->workerBit;
        WakeConditionVariable(&q->handoverCv);
        LeaveCriticalSection(&q->handoverLock);
        if (stop)
            break;
        EnterCriticalSection(&q->swapLock);
        while (q->takenMask & int32_t(q->workerBit))
            SleepConditionVariableCS(&q->swapDoneCv, &q->swapLock, INFINITE);
        q->takenMask |= int32_t(q->workerBit);
        LeaveCriticalSection(&q->swapLock);
    }
    // The context stays the client's: the worker's own detach must not find it.
    __glSetCurrentContext(nullptr);
    return 0;
}

DWORD WINAPI __mtSwapThread(LPVOID wglContext)
{
    __MtQueue *q = static_cast<__WglContext *>(wglContext)->queue;
    for (;;) {
        EnterCriticalSection(&q->handoverLock);
        while (q->handedOverMask != q->bothBits && q->stoppedMask != q->workerBit)
            SleepConditionVariableCS(&q->handoverCv, &q->handoverLock, INFINITE);
        q->handedOverMask = 0;
        const bool stopped = q->stoppedMask == q->workerBit;
        LeaveCriticalSection(&q->handoverLock);
        if (stopped)
            break;
        // Both parties wait: exchange the command buffers, then the data buffers.
        const int worker = *q->workerBase == q->cmdBuf[0].base ? 1 : 0;
        __MtBuffer &w = q->cmdBuf[worker], &c = q->cmdBuf[1 - worker];
        q->workerBase = &w.base;
        q->workerLimit = &w.limit;
        q->workerEnd = &w.cursor;
        q->clientBase = &c.base;
        q->clientLimit = &c.limit;
        q->clientCursor = &c.cursor;
        c.cursor = c.base;
        __MtBuffer &d = q->dataBuf[q->dataBase == &q->dataBuf[0].base ? 1 : 0];
        q->dataBase = &d.base;
        q->dataLimit = &d.limit;
        q->dataCursor = &d.cursor;
        d.cursor = d.base;
        q->swapCount++;
        EnterCriticalSection(&q->swapLock);
        q->takenMask = 0;
        WakeAllConditionVariable(&q->swapDoneCv);
        LeaveCriticalSection(&q->swapLock);
    }
    EnterCriticalSection(&q->replyLock);
    q->replyMask = q->workerBit;
    WakeConditionVariable(&q->replyCv);
    LeaveCriticalSection(&q->replyLock);
    return 0;
}

void __mtHandOver(__MtQueue *q)
{
    EnterCriticalSection(&q->handoverLock);
    q->handedOverMask |= q->clientBit;
    WakeConditionVariable(&q->handoverCv);
    LeaveCriticalSection(&q->handoverLock);
    EnterCriticalSection(&q->swapLock);
    while (q->takenMask & int32_t(q->clientBit))
        SleepConditionVariableCS(&q->swapDoneCv, &q->swapLock, INFINITE);
    q->takenMask |= int32_t(q->clientBit);
    LeaveCriticalSection(&q->swapLock);
}

void __mtAwaitReply(__MtQueue *q, int16_t opcode)
{
    EnterCriticalSection(&q->handoverLock);
    q->handedOverMask |= q->clientBit;
    WakeConditionVariable(&q->handoverCv);
    LeaveCriticalSection(&q->handoverLock);
    EnterCriticalSection(&q->replyLock);
    while (q->replyMask != q->workerBit)
        SleepConditionVariableCS(&q->replyCv, &q->replyLock, INFINITE);
    q->replyMask = 0;
    LeaveCriticalSection(&q->replyLock);
    // The swap that gave the worker this buffer came before the reply.
    EnterCriticalSection(&q->swapLock);
    q->takenMask |= int32_t(q->clientBit);
    LeaveCriticalSection(&q->swapLock);
    q->syncState = q->replyFlags[opcode];
}

uint32_t __mtSync(__WglContext *context)
{
    __MtQueue *q = context->queue;
    AppendCommand(q, kMtOpSync, 8, nullptr);
    q->syncCount++;
    __mtAwaitReply(q, kMtOpSync);
    return q->replyFlags[kMtOpSync];
}

uint32_t __mtStopWorker(__WglContext *context)
{
    __MtQueue *q = context->queue;
    AppendCommand(q, kMtOpStop, 16, q);
    __mtAwaitReply(q, kMtOpStop);
    // Both threads have left their loops; their last steps end before the
    // handles signal.
    for (HANDLE *thread : {&q->swapThread, &q->workerThread})
        if (*thread) {
            WaitForSingleObject(*thread, INFINITE);
            CloseHandle(*thread);
            *thread = nullptr;
        }
    q->threadsStarted = 0;
    return q->replyFlags[kMtOpStop];
}

uint32_t __mtPostSwap(__WglContext *context, HDC)
{
    __MtQueue *q = context->queue;
    AppendCommand(q, kMtOpPresent, 16, context);
    q->syncState = 0;
    if (ClientBufferFull(q))
        __mtHandOver(q);
    return 1;
}

__MtQueue *__mtCurrentQueue()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return nullptr;
    auto *context = static_cast<__WglContext *>(gc->os.wglContext);
    if (!context || !context->queue || !context->queue->threadsStarted)
        return nullptr;
    return context->queue;
}
