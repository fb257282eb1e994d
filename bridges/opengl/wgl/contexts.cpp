// WGL contexts: the record behind each driver handle, the context list, and
// the context exports (create, delete, bind, release, share lists, copy).
// Handles count up from 1 and are never reused. The multi-threaded-mode
// decision runs at every new binding: a context that keeps its queue gets
// the queue's buffers, its swap and worker threads (started once) and the
// multi-threaded client proc table; the others answer the TEB stub table.
#include <cstring>

#include "hw/driver.h"
#include "mt/names.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

// A context starts in DrvCreateLayerContext, which reads the pixel format, takes a DC of its own,
// creates the gc and, on a multi-processor machine, a queue, and then links the record.
// DrvSetContext releases what the thread had, binds, and lets CreateMtRenderThreads pick the proc
// table it returns. Release goes through __wglReleaseCurrent, which puts the no-context gc back.
// Deletion runs DestroyGc and then FreeContext, in that order. The context lock guards these
// changes, and the list lock, taken inside it, guards the links.
__WglContext __wglContextSentinel;
int32_t __wglLiveContexts;
// Raised for a binding and lowered by whoever calls __wglUnbindContext, which does not touch it.
int32_t __wglCurrentBindings;
const void *__wglCurrentProcTable = &__glStubProcTable();

namespace
{

// Starts at 1 because handle 0 belongs to the sentinel.
uint32_t g_nextHandle = 1;
// Cleared as soon as one binding goes without a queue, set again when a queue's threads start.
uint32_t g_multiThreadedMode = 1;
// Set while no binding has been decided since the process started or the last context went.
uint32_t g_freshStart = 1;
// The range starts as 0 to 0 and only widens: creations on planes -1 and 2 make it -1 to 2.
int32_t g_lowestLayerPlane, g_highestLayerPlane;

__WglContext *Allocate()
{
    return static_cast<__WglContext *>(__glOsCallbackTable.allocate(nullptr, sizeof(__WglContext)));
}

void Free(void *block)
{
    __glOsCallbackTable.free(nullptr, block);
}

// Puts the context directly behind the sentinel, so the newest context is first. The sentinel is
// never moved, and each linked context therefore has a prev.
void Link(__WglContext *context)
{
    __wglEnter(&__wglContextListLock);
    __WglContext *head = &__wglContextSentinel;
    context->prev = head;
    context->next = head->next;
    if (head->next)
        head->next->prev = context;
    head->next = context;
    __wglLeave(&__wglContextListLock);
}

void Unlink(__WglContext *context)
{
    __wglEnter(&__wglContextListLock);
    if (context->prev)
        context->prev->next = context->next;
    if (context->next)
        context->next->prev = context->prev;
    // Cleared links make a second Unlink of the same context harmless to the list.
    context->prev = context->next = nullptr;
    __wglLeave(&__wglContextListLock);
}

void ReleaseOwnDc(__WglContext *context)
{
    if (!context->ownDc)
        return;
    // A DC from GetDC goes back with ReleaseDC and its window, one from CreateCompatibleDC with
    // DeleteDC; the stored window tells which it was.
    if (context->ownDcWindow)
        ReleaseDC(context->ownDcWindow, context->ownDc);
    else
        DeleteDC(context->ownDc);
    context->ownDc = nullptr;
    context->ownDcWindow = nullptr;
}

} // namespace

namespace
{

bool CreateGc(__WglContext *context)
{
    __wglBuildConfig(&context->pixelFormat, &context->config);
    // The callback table is shared, so these fields hold the values for this one creation. The
    // caller holds the context lock meanwhile.
    __glOsCallbackTable.driverRecord = __glDriverRecordTable;
    __glOsCallbackTable.adapterIndex = 0;
    __glOsCallbackTable.wglContext = context;
    context->gc = __glCreateContext(&__glOsCallbackTable, &context->config);
    // Reset on success and failure alike, so the next creation does not start with this context's
    // pointer.
    __glOsCallbackTable.wglContext = nullptr;
    if (!context->gc)
        return false;
    // With the switch off no queue is made, and the context runs single-threaded at each binding.
    if (__wglMultiProcessor)
        context->queue = __mtCreateQueue();
    __wglBuildExtensionString(context->gc);
    return true;
}

bool DestroyGc(__WglContext *context)
{
    // The worker has to stop before the gc and the queue it works with are destroyed. In process
    // detach __wglModule is null and this is skipped.
    if (__wglModule && context->queue) {
        if (context->queue->threadsStarted)
            __mtStopWorker(context);
        __wglCurrentProcTable = &__glStubProcTable();
    }
    // Names the queue handed out for lists shared with other contexts stay
    // used in the GL's tables, so that none is handed out twice.
    if (context->queue && context->gc)
        __mtNamesHandBack(context->queue, context->gc);
    bool destroyed = true;
    // A refusal keeps the gc pointer and makes the result false, and the callers then leave the
    // record linked. The queue goes in either case.
    if (context->gc && !context->gc->methods.destroyContext(context->gc))
        destroyed = false;
    else
        context->gc = nullptr;
    if (context->queue) {
        __mtDestroyQueue(context->queue);
        context->queue = nullptr;
    }
    return destroyed;
}

void UseStubTables(__WglContext *context)
{
    const void *stubs = &__glStubProcTable();
    context->procTable = stubs;
    __wglCurrentProcTable = stubs;
}

// The multi-threaded-mode decision at each new binding. The first binding of
// a process (or the first after every context went) keeps a queue only for
// a full-screen draw drawable or when the profile asks; once a binding has
// dropped its queue, later ones drop theirs too.
void CreateMtRenderThreads(__WglContext *context)
{
    // A reference, so setting it to null clears the context's own field.
    __MtQueue *&queue = context->queue;
    if (queue) {
        const bool fullScreen = context->drawDrawable && context->drawDrawable->gl.fullScreen;
        const bool profileKeeps = (glDriver.workarounds.flags2 & kGlWa2MultiThreaded) != 0;
        // On a fresh start a windowed context without the profile flag drops its queue, and a
        // full-screen one keeps it. Later only the mode counts: once it is 0, even a full-screen
        // context loses its queue, until the last context is deleted and a fresh start begins.
        const bool drop = g_freshStart ? !fullScreen && !profileKeeps : !g_multiThreadedMode;
        if (drop) {
            __mtDestroyQueue(queue);
            queue = nullptr;
        }
    }
    // Reached both by a queue just dropped and by a context that never had one.
    if (!queue) {
        UseStubTables(context);
        g_multiThreadedMode = 0;
        g_freshStart = 0;
        // A gc that ran with a worker before hears that it no longer does.
        if (context->gc)
            context->gc->methods.setMultiThreaded(context->gc, 0);
        return;
    }
    // Asked for at each binding, because a release leaves the queue with the small sizes 32 and 0.
    bool running = __mtAllocBuffers(queue, 0x100000, 0x200000);
    if (!running) {
        // Without its buffers the context runs single-threaded.
        __mtDestroyQueue(queue);
        queue = nullptr;
        g_multiThreadedMode = 0;
        // A queue whose threads already run keeps them, and a rebinding only needs the buffers
        // above.
        UseStubTables(context);
    } else if (!queue->threadsStarted) {
        DWORD swapId = 0, workerId = 0;
        HANDLE swap = CreateThread(nullptr, 0, __mtSwapThread, context, 0, &swapId);
        // Not tried when the swap thread failed, so worker is then null as well. The worker asks
        // for 2 MiB of stack.
        HANDLE worker = swap ? CreateThread(nullptr, 0x200000, __mtWorkerThread, context, 0, &workerId) : nullptr;
        // attachThread compares against these ids to leave both threads without a message hook.
        __wglMtThreadIds[0] = swapId;
        __wglMtThreadIds[1] = workerId;
        // The queue keeps both handles: it goes only after both threads ended.
        queue->swapThread = swap;
        queue->workerThread = worker;
        if (!swap || !worker) {
            __mtDestroyQueue(queue);
            queue = nullptr;
            g_multiThreadedMode = 0;
            UseStubTables(context);
            __wglSystemError(87, "wglCreateMtRenderThreads");
            // Makes the code below report 0 to the gc and leave the stub tables in place.
            running = false;
        } else {
            queue->threadsStarted = 1;
            g_multiThreadedMode = 1;
            SetThreadPriority(swap, THREAD_PRIORITY_NORMAL);
            SetThreadPriority(worker, THREAD_PRIORITY_NORMAL);
        }
    }
    // The client table is chosen only once buffers and both threads are there, since its calls
    // depend on them.
    if (running) {
        context->procTable = __mtClientProcTable();
        __wglCurrentProcTable = context->procTable;
    }
    if (context->gc)
        context->gc->methods.setMultiThreaded(context->gc, running ? 1 : 0);
    // Whatever was decided, the next binding follows the mode instead of the fresh-start rule.
    g_freshStart = 0;
}

} // namespace

void __wglLayerPlaneRange(int32_t *low, int32_t *high)
{
    *low = g_lowestLayerPlane;
    *high = g_highestLayerPlane;
}

// Gives code outside this file the same decision that DrvSetContext makes.
void __wglDecideMultiThreaded(__WglContext *context)
{
    CreateMtRenderThreads(context);
}

namespace
{

// A context's record and gc go; the caller holds the context lock.
void FreeContext(__WglContext *context)
{
    ReleaseOwnDc(context);
    // Nothing here touches the gc: DestroyGc must have succeeded first, or the gc would be lost
    // with the record.
    Unlink(context);
    // With the last context gone, the next binding decides on the queue afresh.
    if (--__wglLiveContexts == 0)
        g_freshStart = 1;
    Free(context);
}

} // namespace

void __wglResetContextState()
{
    g_nextHandle = 1;
    g_multiThreadedMode = 1;
    g_freshStart = 1;
    g_lowestLayerPlane = g_highestLayerPlane = 0;
    __wglLiveContexts = 0;
    __wglCurrentBindings = 0;
    __wglCurrentProcTable = &__glStubProcTable();
    // Empties the drawable list. The context sentinel is zeroed separately, when the no-context gc
    // is created.
    std::memset(&__wglDrawableSentinel, 0, sizeof __wglDrawableSentinel);
}

bool __wglQueueBusy(const __WglContext *context)
{
    // A queue counts as busy only when its threads were started and its sync state is other than
    // 1; without a queue the answer is false.
    return context->queue && context->queue->threadsStarted && context->queue->syncState != 1;
}

__WglContext *__wglFindContext(uint32_t handle)
{
    __wglEnter(&__wglContextListLock);
    __WglContext *found = nullptr;
    // The walk includes the sentinel, so handle 0 returns it rather than null. Callers that want a
    // real context must rule out 0 themselves.
    for (__WglContext *c = &__wglContextSentinel; c; c = c->next)
        if (c->handle == handle) {
            found = c;
            break;
        }
    __wglLeave(&__wglContextListLock);
    return found;
}

__WglContext *__wglFindContextByGc(const __GlContext *gc)
{
    __wglEnter(&__wglContextListLock);
    __WglContext *found = nullptr;
    // Starts at the sentinel too, so the no-context gc gives the sentinel.
    for (__WglContext *c = &__wglContextSentinel; c; c = c->next)
        if (c->gc == gc) {
            found = c;
            break;
        }
    __wglLeave(&__wglContextListLock);
    return found;
}

void __wglUnbindContext(__WglContext *context)
{
    // Comes first because it needs both drawable pointers, which are cleared below.
    __wglUnlinkContextFromDrawables(context->drawDrawable, context->readDrawable, context);
    if (context->gc)
        context->gc->methods.releaseDrawables(context->gc);
    if (__WglDrawable *draw = context->drawDrawable) {
        // Kept for later use and read now, since the drawable may not outlive the drop below.
        context->lastDc = draw->dc;
        context->lastDrawableKind = draw->gl.kind;
    }
    __WglDrawable *draw = context->drawDrawable, *read = context->readDrawable;
    context->drawDrawable = context->readDrawable = nullptr;
    if (draw)
        __wglDropDrawable(draw);
    // With one drawable for both draw and read, it is dropped once, not twice.
    if (read && read != draw)
        __wglDropDrawable(read);
    context->bound = 0;
    // -1 stands for no owner, as in a newly created context.
    context->owningThread = DWORD(-1);
    context->window = nullptr;
}

BOOL __wglReleaseCurrent()
{
    __GlContext *gc = __glCurrentContext();
    // Nothing to release counts as success, so callers need not test for it.
    if (!gc || gc == __wglNoContextGc)
        return TRUE;
    auto *context = static_cast<__WglContext *>(gc->os.wglContext);
    if (!context || !context->bound)
        return TRUE;
    // The queue is drained before the gc loses the thread, and its buffers are then asked for at
    // 32 and 0 until the next binding.
    if (__wglQueueBusy(context)) {
        __mtSync(context);
        __mtAllocBuffers(context->queue, 32, 0);
    }
    __WglThreadRecord *record = __wglThreadRecord();
    // On a refusal the context stays bound and the binding count stays as it was.
    if (!gc->methods.loseCurrent(gc, record ? &record->saveSlot : nullptr))
        return FALSE;
    __wglUnbindContext(context);
    __glSetCurrentContext(__wglNoContextGc);
    __wglCurrentBindings--;
    return TRUE;
}

void __wglDeleteAllContexts()
{
    __wglEnter(&__wglContextLock);
    __wglEnter(&__wglContextListLock);
    // Takes the first context each time, which works because FreeContext unlinks it.
    while (__WglContext *context = __wglContextSentinel.next) {
        if (context->bound) {
            // No save slot is passed, because the context may be bound on another thread than this
            // one.
            if (context->gc)
                context->gc->methods.loseCurrent(context->gc, nullptr);
            // Compared before the gc is destroyed. Only a context current on the calling thread
            // needs the no-context gc put back here.
            const bool here = __glCurrentContext() == context->gc;
            __wglUnbindContext(context);
            __wglCurrentBindings--;
            if (here)
                __glSetCurrentContext(__wglNoContextGc);
        }
        if (!DestroyGc(context)) {
            __wglSystemError(int32_t(0xC0000000), "wglDeleteContext");
            // The context is still first in the list, so going on would try the same one for ever.
            break;
        }
        FreeContext(context);
    }
    __wglLeave(&__wglContextListLock);
    __wglLeave(&__wglContextLock);
}

extern "C" {

DHGLRC APIENTRY DrvCreateLayerContext(HDC dc, INT layerPlane)
{
    // A pbuffer's DC takes its format from the pbuffer record; other DCs are asked through
    // GetPixelFormat, where 0 means that no format was set.
    const __WglPbuffer *pbuffer = __wglPbufferOfDc(dc);
    const int number = pbuffer ? pbuffer->format : GetPixelFormat(dc);
    if (number == 0) {
        __wglSystemError(2000, "wglCreateLayerContext");
        return 0;
    }
    __WglContext *context = Allocate();
    if (!context) {
        __wglSystemError(8, "wglCreateLayerContext");
        return 0;
    }
    const __GlDriverOps &ops = __glDriverRecordTable[0].ops;
    // Fills in the record's pixel format, from which CreateGc later builds the configuration.
    if (!ops.describePixelFormat || !ops.describePixelFormat(number, sizeof(__GlPixelFormat), &context->pixelFormat, 0)) {
        Free(context);
        __wglSystemError(2000, "wglCreateLayerContext");
        return 0;
    }
    context->pixelFormat.pfd.iLayerType = 0;
    if (layerPlane != 0) {
        if (layerPlane < g_lowestLayerPlane)
            g_lowestLayerPlane = layerPlane;
        if (layerPlane > g_highestLayerPlane)
            g_highestLayerPlane = layerPlane;
        LAYERPLANEDESCRIPTOR lpd = {};
        if (!DrvDescribeLayerPlane(dc, number, layerPlane, sizeof lpd, &lpd)) {
            Free(context);
            __wglSystemError(2000, "wglCreateLayerContext");
            return 0;
        }
        PIXELFORMATDESCRIPTOR &p = context->pixelFormat.pfd;
        p.nSize = sizeof p;
        p.nVersion = 1;
        p.dwFlags = lpd.dwFlags | 0xA4;
        // Copies the 18 single-byte fields from iPixelType to cAuxBuffers, which both descriptors
        // hold in the same order.
        std::memcpy(&p.iPixelType, &lpd.iPixelType, 18);
        // Stored as one byte, so plane -1 becomes 255.
        p.iLayerType = uint8_t(layerPlane);
        p.dwVisibleMask = lpd.crTransparent;
    }

    // Failures up to here only had to free the record; from here on they must also leave the lock.
    __wglEnter(&__wglContextLock);
    context->pixelFormatNumber = number;
    // Taken before the gc exists, so a creation that fails below leaves a gap in the numbers.
    context->handle = g_nextHandle++;
    context->bound = 0;
    context->owningThread = DWORD(-1);
    const DWORD type = GetObjectType(dc);
    // The context gets a DC of its own, so that it does not depend on the caller keeping dc. A
    // type other than a window or memory DC is refused.
    if (type == OBJ_DC) {
        context->ownDcWindow = WindowFromDC(dc);
        context->ownDc = GetDC(context->ownDcWindow);
    } else if (type == OBJ_MEMDC) {
        context->ownDc = CreateCompatibleDC(dc);
    } else {
        __wglLeave(&__wglContextLock);
        Free(context);
        __wglSystemError(int32_t(0xC0000000), "wglCreateContext");
        return 0;
    }
    if (!CreateGc(context)) {
        ReleaseOwnDc(context);
        __wglLeave(&__wglContextLock);
        Free(context);
        __wglSystemError(int32_t(0xC0000000), "wglCreateContext");
        return 0;
    }
    __wglLiveContexts++;
    // Linked only when complete, so lookups cannot find a half-built context and the failure paths
    // need no unlinking.
    Link(context);
    const DHGLRC handle = context->handle;
    __wglLeave(&__wglContextLock);
    return handle;
}

DHGLRC APIENTRY DrvCreateContext(HDC dc)
{
    return DrvCreateLayerContext(dc, 0);
}

const GLCLTPROCTABLE *APIENTRY DrvSetContext(HDC dc, DHGLRC handle, PFN_SETPROCTABLE callback)
{
    __WglContext *context = __wglFindContext(uint32_t(handle));
    __WglBindFormats formats = {};
    const __GlDriverOps &ops = __glDriverRecordTable[0].ops;
    // Three formats go to the binding: the DC's for drawing, number 1 for reading, and the
    // context's own when the handle is known.
    const int drawNumber = GetPixelFormat(dc);
    ops.describePixelFormat(drawNumber, sizeof(__GlPixelFormat), &formats.draw, 0);
    ops.describePixelFormat(1, sizeof(__GlPixelFormat), &formats.read, 0);
    if (context)
        ops.describePixelFormat(context->pixelFormatNumber, sizeof(__GlPixelFormat), &formats.context, 0);

    __wglEnter(&__wglContextLock);
    // Binding again what this thread already has returns the table at once, with no release, no
    // new decision and no change to the count. It requires that no separate read drawable is set.
    if (context && context->drawDrawable && context->drawDrawable->dc == dc && !context->readDrawable &&
        __glCurrentContext() == context->gc) {
        const void *table = context->procTable;
        __wglLeave(&__wglContextLock);
        return static_cast<const GLCLTPROCTABLE *>(table);
    }
    // A thread binding a context while one is current on it (the same one on
    // another DC) lets that binding go first: a context is on one drawable
    // pair at a time and counts once.
    if (context && handle != 0 && !__wglReleaseCurrent()) {
        __wglLeave(&__wglContextLock);
        return nullptr;
    }
    // Counted before the call and taken back if the binding is refused.
    __wglCurrentBindings++;
    if (!wglDrvCliSetContext(dc, nullptr, uint32_t(handle), drawNumber, 1, formats)) {
        // A refused binding does not count.
        __wglCurrentBindings--;
        __wglLeave(&__wglContextLock);
        return nullptr;
    }
    context->setProcTable = callback;
    if (handle == 0) {
        // Handle 0 (the sentinel) binds nothing; the thread's gc takes the
        // no-context table.
        __wglCurrentBindings--;
        if (__GlContext *gc = __glCurrentContext()) {
            gc->tableB = __glNoContextTemplate();
            __glSetActiveTable(gc, &gc->tableB);
        }
    }
    // Must follow the binding, because the decision looks at the new draw drawable.
    CreateMtRenderThreads(context);
    const void *table = context->procTable;
    __wglLeave(&__wglContextLock);
    return static_cast<const GLCLTPROCTABLE *>(table);
}

BOOL APIENTRY DrvReleaseContext(DHGLRC)
{
    // The handle is not used: whatever is current on the calling thread is released.
    __wglEnter(&__wglContextLock);
    const BOOL released = __wglReleaseCurrent();
    __wglLeave(&__wglContextLock);
    return released;
}

BOOL APIENTRY DrvDeleteContext(DHGLRC handle)
{
    // Handle 0 is ruled out before the lookup, which would otherwise return the sentinel and let
    // it be deleted.
    __WglContext *context = __wglModule && handle ? __wglFindContext(uint32_t(handle)) : nullptr;
    if (!context) {
        __wglSystemError(6, "wglDeleteContext");
        return FALSE;
    }
    if (context->bound) {
        // A context bound on another thread cannot be deleted from here; on its own thread it is
        // released first.
        if (context->owningThread != GetCurrentThreadId())
            return FALSE;
        if (!DrvReleaseContext(handle))
            return FALSE;
    }
    __wglEnter(&__wglContextLock);
    if (!DestroyGc(context)) {
        __wglLeave(&__wglContextLock);
        __wglSystemError(int32_t(0xC0000000), "wglDeleteContext");
        return FALSE;
    }
    FreeContext(context);
    __wglLeave(&__wglContextLock);
    return TRUE;
}

BOOL APIENTRY DrvShareLists(DHGLRC first, DHGLRC second)
{
    __WglContext *a = first ? __wglFindContext(uint32_t(first)) : nullptr;
    __WglContext *b = second ? __wglFindContext(uint32_t(second)) : nullptr;
    if (!a || !b || !a->gc || !b->gc) {
        __wglSystemError(6, "DrvShareLists");
        return FALSE;
    }
    // Queues still working are drained before the lists are joined, and the queues are joined
    // ahead of the gcs.
    if (g_multiThreadedMode) {
        __WglContext *const both[] = {a, b};
        for (__WglContext *c : both)
            if (__wglQueueBusy(c))
                __mtSync(c);
        if (a->queue && b->queue)
            __mtShareLists(b->queue, a->queue);
    }
    __wglEnter(&__wglContextLock);
    // The second context comes first in the call: b joins the lists of a, as with the queues
    // above.
    const uint32_t shared = a->gc->methods.shareLists(b->gc, a->gc);
    __wglLeave(&__wglContextLock);
    if (!shared) {
        __wglSystemError(87, "DrvShareLists");
        return FALSE;
    }
    return TRUE;
}

BOOL APIENTRY DrvCopyContext(DHGLRC source, DHGLRC destination, UINT mask)
{
    __WglContext *from = source ? __wglFindContext(uint32_t(source)) : nullptr;
    __WglContext *to = destination ? __wglFindContext(uint32_t(destination)) : nullptr;
    if (!from || !to || !from->gc || !to->gc) {
        __wglSystemError(6, "DrvCopyContext");
        return FALSE;
    }
    // Bits 20 to 31 are refused, so 0xFFFFF is the largest mask that passes.
    if (mask & 0xFFF00000u) {
        __wglSystemError(87, "DrvCopyContext");
        return FALSE;
    }
    // The destination must not be current on the calling thread; the source may be.
    if (to->gc == __glCurrentContext()) {
        __wglSystemError(5, "DrvCopyContext");
        return FALSE;
    }
    __wglEnter(&__wglContextLock);
    // A gc without a copy method makes the call fail, not crash.
    const bool copied = to->gc->methods.copyContext && to->gc->methods.copyContext(to->gc, from->gc, mask);
    __wglLeave(&__wglContextLock);
    return copied ? TRUE : FALSE;
}

} // extern "C"
