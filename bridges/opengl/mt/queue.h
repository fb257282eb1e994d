#pragma once
// The multi-threaded command queue as the WGL layer sees it: the fields it
// touches and the routines it calls. The queue itself is not built yet:
// __mtCreateQueue answers null, so every context runs single-threaded and
// the other routines are never reached in a running driver.
#include <cstdint>

#include "windows.h"

struct __WglContext;

// A record list the queues of contexts sharing lists share.
struct __MtSharedList {
    void *first;
    int32_t references;
};

struct __MtQueue {
    uint32_t workerRunning; // set by the WGL layer once both threads run
    uint32_t inSync;        // 1 while nothing was queued since the last sync
    __MtSharedList shared[3];
    uint8_t floatingPoint; // the draw drawable's floating-point word
    int32_t drawRect[4];   // {x, y, width, height} of the draw drawable
    int32_t readRect[4];
};

__MtQueue *__mtCreateQueue();
void __mtAllocBuffers(__MtQueue *queue, uint32_t commandBytes, uint32_t dataBytes);
void __mtDestroyQueue(__MtQueue *queue);
uint32_t __mtStopWorker(__WglContext *context);
uint32_t __mtSync(__WglContext *context);
// Hands a swap of the context's draw drawable to the swap thread.
uint32_t __mtPostSwap(__WglContext *context, HDC dc);
// The second queue comes to share the first's three record lists.
void __mtShareLists(__MtQueue *second, const __MtQueue *first);
DWORD WINAPI __mtWorkerThread(LPVOID wglContext);
DWORD WINAPI __mtSwapThread(LPVOID wglContext);
// The proc table a context gets in multi-threaded mode.
const void *__mtClientProcTable();
