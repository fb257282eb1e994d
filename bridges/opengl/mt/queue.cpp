// Named placeholders of the multi-threaded command queue. Each logs its
// name once; none is reached while __mtCreateQueue answers null. The least
// each does keeps the WGL layer sound should one be reached: a destroyed
// queue is freed, a sync or a stop reports the queue in sync, and the
// client table is the TEB stub table, so calls still run on their thread.
#include "mt/queue.h"

#include "context/dispatch.h"
#include "wgl/wgl_layer.h"

__MtQueue *__mtCreateQueue()
{
    WGL_NOT_BUILT("__mtCreateQueue");
    return nullptr;
}

void __mtAllocBuffers(__MtQueue *, uint32_t, uint32_t)
{
    WGL_NOT_BUILT("__mtAllocBuffers");
}

void __mtDestroyQueue(__MtQueue *queue)
{
    WGL_NOT_BUILT("__mtDestroyQueue");
    __glOsCallbackTable.free(nullptr, queue);
}

uint32_t __mtStopWorker(__WglContext *context)
{
    WGL_NOT_BUILT("__mtStopWorker");
    if (context && context->queue)
        context->queue->inSync = 1;
    return 1;
}

uint32_t __mtSync(__WglContext *context)
{
    WGL_NOT_BUILT("__mtSync");
    if (context && context->queue)
        context->queue->inSync = 1;
    return 1;
}

uint32_t __mtPostSwap(__WglContext *, HDC)
{
    WGL_NOT_BUILT("__mtPostSwap");
    return 1;
}

void __mtShareLists(__MtQueue *, const __MtQueue *)
{
    WGL_NOT_BUILT("__mtShareLists");
}

DWORD WINAPI __mtWorkerThread(LPVOID)
{
    WGL_NOT_BUILT("__mtWorkerThread");
    return 0;
}

DWORD WINAPI __mtSwapThread(LPVOID)
{
    WGL_NOT_BUILT("__mtSwapThread");
    return 0;
}

const void *__mtClientProcTable()
{
    WGL_NOT_BUILT("__mtClientProcTable");
    return &__glStubProcTable();
}
