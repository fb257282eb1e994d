// Process and thread attach and detach of the driver, and the WGL layer's
// driver-wide state: the nine locks, the thread records in their TLS slot,
// the 256 thread slots, the multi-processor switch and the no-context gc
// (current on every thread without a context of its own, so that GL calls
// made without one land somewhere harmless).
#include <cstdlib>
#include <cstring>

#include "hw/driver.h"
#include "context/extensions.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

// Process attach builds the driver-wide state in a fixed order: locks, TLS index, back end,
// no-context gc, and last the loading thread's own record. Later threads get a record through
// attachThread and give it back through __wglDetachThread. Both detach paths end in
// __wglFreeThreadRecord, which lets go of the current context before it frees the thread's slot
// and record. Process detach also takes down an attach that stopped half way, so each of its steps
// first tests whether its part was set up.
HINSTANCE __wglModule;
uint32_t __wglMultiProcessor;
DWORD __wglTlsIndex = TLS_OUT_OF_INDEXES;
__GlContext *__wglNoContextGc;
DWORD __wglMtThreadIds[2];
// An entry whose slot is -1 is free; a taken entry holds its own index there.
__WglThreadSlot __wglThreadSlots[kWglThreadSlots];

__WglSharedLock __wglContextLock, __wglContextListLock, __wglLayerPaletteLock, __wglDrawableLock, __wglPbufferLock,
    __wglPbufferClassLock, __wglPixelFormatLock, __wglThreadSlotLock, __wglThreadListLock;

namespace
{

// The thread list, headed by a sentinel record.
__WglThreadRecord g_threadSentinel;
__WglThreadRecord *g_threadHead = &g_threadSentinel;
bool g_driverStarted;

bool CheckVersion()
{
    // GetVersionExA needs the size filled in beforehand. No version is compared: success of the
    // call is enough.
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) != FALSE;
}

// More than one processor, with a run of at least two active ones from
// processor 0.
uint32_t MultiProcessorFlag()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    if (info.dwNumberOfProcessors <= 1)
        return 0;
    uint32_t run = 0;
    // Counts set bits from bit 0 up to the first gap. Mask 1011 gives a run of 2 and the flag 1;
    // mask 1101 gives a run of 1 and the flag 0, although three processors are active.
    for (DWORD_PTR mask = info.dwActiveProcessorMask; mask & 1; mask >>= 1)
        run++;
    return run >= 2 ? 1 : 0;
}

// Walks the links rather than the records, so the head needs no special case. A record that is not
// on the list leaves it unchanged.
void Unlink(__WglThreadRecord *record)
{
    __wglEnter(&__wglThreadListLock);
    for (__WglThreadRecord **link = &g_threadHead; *link != &g_threadSentinel; link = &(*link)->next)
        if (*link == record) {
            *link = record->next;
            break;
        }
    __wglLeave(&__wglThreadListLock);
}

// Blocks from here must go back through HeapFreeBlock, which is also handed to the back end's
// releaseIndex as its free function.
void *HeapAllocate(uint32_t bytes)
{
    return __glOsCallbackTable.allocate(nullptr, bytes);
}
void HeapFreeBlock(void *block)
{
    __glOsCallbackTable.free(nullptr, block);
}

// The no-context dispatch becomes table B of the gc, and the active table.
void UseNoContextTable(__GlContext *gc)
{
    gc->tableB = __glNoContextTemplate();
    __glSetActiveTable(gc, &gc->tableB);
}

bool CreateNoContextGc()
{
    __wglEnter(&__wglContextListLock);
    // The shared callback table carries the arguments of the creation: these fields must be set
    // before __glCreateContext receives it.
    __glOsCallbackTable.driverRecord = __glDriverRecordTable;
    __glOsCallbackTable.adapterIndex = 0;
    __glOsCallbackTable.wglContext = nullptr;
    // Zeroing gives the sentinel handle 0 and an empty list behind it, so a lookup of handle 0
    // finds the sentinel.
    std::memset(&__wglContextSentinel, 0, sizeof __wglContextSentinel);
    const __GlConfig none = {};
    __GlContext *gc = __glCreateContext(&__glOsCallbackTable, &none);
    if (gc) {
        // Gc and sentinel point at each other, so code that starts from the current gc reaches a
        // record even when no real context is bound.
        gc->os.wglContext = &__wglContextSentinel;
        __wglNoContextGc = gc;
        __wglContextSentinel.gc = gc;
    }
    __wglLeave(&__wglContextListLock);
    return gc != nullptr;
}

// The thread list lock is not in this table; attach and detach handle it by themselves.
__WglSharedLock *const kLocksInOrder[] = {&__wglContextLock,       &__wglContextListLock, &__wglLayerPaletteLock,
                                          &__wglDrawableLock,      &__wglPbufferLock,     &__wglPbufferClassLock,
                                          &__wglPixelFormatLock,   &__wglThreadSlotLock};

} // namespace

// A critical section may be entered again by the thread that holds it. __wglDeleteAllContexts
// relies on this when it unlinks contexts with the list lock already held.
void __wglEnter(__WglSharedLock *lock)
{
    EnterCriticalSection(&lock->section);
}

void __wglLeave(__WglSharedLock *lock)
{
    LeaveCriticalSection(&lock->section);
}

// Null before the TLS index exists, after process detach, and on a thread that was never attached.
__WglThreadRecord *__wglThreadRecord()
{
    return __wglTlsIndex == TLS_OUT_OF_INDEXES ? nullptr
                                               : static_cast<__WglThreadRecord *>(TlsGetValue(__wglTlsIndex));
}

BOOL __wglProcessAttach(HINSTANCE module)
{
    __wglModule = module;
    __wglResetContextState();
    __glResetExtensionOffers(); // as a freshly loaded image holds them
    __wglResetWglExtensions();
    if (!CheckVersion())
        return FALSE;
    __wglMultiProcessor = MultiProcessorFlag();
    glDriver.multiThreaded = __wglMultiProcessor;
    for (__WglSharedLock *lock : kLocksInOrder)
        __wglInitSharedLock(lock);
    __wglErrorLogSwitch = __wglErrorLogFromEnvironment();
    __wglTlsIndex = TlsAlloc();
    g_threadHead = &g_threadSentinel;
    __wglInitSharedLock(&__wglThreadListLock);
    for (__WglThreadSlot &entry : __wglThreadSlots)
        entry = {0, -1};
    // Tested only after the locks and slots are ready, and before the back end starts, so the
    // detach finds nothing of the back end to end.
    if (__wglTlsIndex == TLS_OUT_OF_INDEXES)
        return FALSE;
    // A refused start is torn down again at the detach that follows.
    g_driverStarted = true;
    // The switch was copied to glDriver beforehand, because the back end may overrule it during
    // this call and the result is read back below.
    if (!__glDriverInit(module))
        return FALSE;
    // The back end may have changed the switch from an option or the profile.
    __wglMultiProcessor = glDriver.multiThreaded;
    // On failure __wglNoContextGc stays null, and process detach then skips the whole context and
    // thread teardown.
    if (!CreateNoContextGc())
        return FALSE;
    return attachThread();
}

BOOL attachThread()
{
    __WglThreadRecord *record = __wglThreadRecord();
    // A thread that already has a record keeps it, so a repeated attach does not link a second
    // one.
    if (!record) {
        record = static_cast<__WglThreadRecord *>(HeapAllocate(sizeof(__WglThreadRecord)));
        if (!record) {
            __wglSystemError(8, "attachThread");
            return FALSE;
        }
        record->slot = -1;
        __wglEnter(&__wglThreadListLock);
        record->next = g_threadHead;
        g_threadHead = record;
        __wglLeave(&__wglThreadListLock);
        TlsSetValue(__wglTlsIndex, record);
    }
    // A thread with a context of its own is left alone.
    if (!__glCurrentContext() && __wglNoContextGc) {
        __glSetCurrentContext(__wglNoContextGc);
        UseNoContextTable(__wglNoContextGc);
    }
    const __GlDriverOps &ops = __glDriverRecordTable[0].ops;
    // A refusal by the back end undoes the attach. The record must leave the list before it is
    // freed, or the list would point at freed memory.
    if (ops.threadAttach && !ops.threadAttach(GetCurrentThreadId())) {
        Unlink(record);
        __wglFreeThreadRecord(record);
        return FALSE;
    }
    const DWORD id = GetCurrentThreadId();
    // The swap and worker threads of the multi-threaded mode get a record but no message hook.
    if (id == __wglMtThreadIds[0] || id == __wglMtThreadIds[1])
        return TRUE;
    return attachMessageHook(record);
}

BOOL __wglDetachThread()
{
    __WglThreadRecord *record = __wglThreadRecord();
    // Without a record the call below still releases a context that is current on this thread.
    if (record)
        Unlink(record);
    return __wglFreeThreadRecord(record) ? TRUE : FALSE;
}

BOOL __wglFreeThreadRecord(__WglThreadRecord *record)
{
    BOOL result = TRUE;
    __GlContext *gc = __glCurrentContext();
    if (gc && gc != __wglNoContextGc) {
        auto *context = static_cast<__WglContext *>(gc->os.wglContext);
        if (context && context->bound) {
            __wglEnter(&__wglContextLock);
            // Queued work must be finished before the gc is let go. During process detach
            // __wglModule is already null and this step is skipped.
            if (__wglModule && __wglQueueBusy(context)) {
                __mtSync(context);
                __mtAllocBuffers(context->queue, 32, 0);
            }
            // The gc gets the address of the save slot; whatever it leaves there is freed with the
            // record below.
            if (!gc->methods.loseCurrent(gc, record ? &record->saveSlot : nullptr)) {
                __wglLeave(&__wglContextLock);
                return FALSE;
            }
            __wglUnbindContext(context);
            __wglCurrentBindings--;
            __glSetCurrentContext(__wglNoContextGc);
            __wglLeave(&__wglContextLock);
        }
    }
    if (record) {
        if (record->slot != -1) {
            const __GlDriverOps &ops = __glDriverRecordTable[0].ops;
            // The back end gives up the index before the slot is freed. The other way round, a new
            // thread could take the slot while the back end still used it.
            if (ops.releaseIndex && !ops.releaseIndex(record->slot, HeapFreeBlock))
                return FALSE;
            __wglReleaseThreadSlot(record->slot);
        }
        if (!detachMessageHook(record))
            result = FALSE;
        if (record->saveSlot)
            HeapFreeBlock(record->saveSlot);
        HeapFreeBlock(record);
    }
    if (__wglTlsIndex != TLS_OUT_OF_INDEXES)
        TlsSetValue(__wglTlsIndex, nullptr);
    return result;
}

int32_t __wglAcquireThreadSlot(uint32_t threadId)
{
    // Entry 0 is never handed out: index 0 is the driver-wide
    // command-manager record's, so a thread whose home is 0 probes on.
    __wglEnter(&__wglThreadSlotLock);
    // The home entry is the low byte of the thread id: 0x1A34 gives 0x34, entry 52. With that
    // entry taken by another thread, the probe runs from 53 up, wraps past 255 and stops before
    // 52.
    const uint32_t home = threadId & 0xFF;
    int32_t found = -1;
    if (home != 0 && __wglThreadSlots[home].slot == -1) {
        __wglThreadSlots[home] = {threadId, int32_t(home)};
        found = int32_t(home);
    } else if (home != 0 && __wglThreadSlots[home].threadId == threadId) {
        found = int32_t(home);
    } else {
        // The search for an entry the thread already holds runs the full circle before the second
        // loop settles for a free one.
        for (uint32_t i = (home + 1) & 0xFF; i != home && found < 0; i = (i + 1) & 0xFF)
            if (i != 0 && __wglThreadSlots[i].slot != -1 && __wglThreadSlots[i].threadId == threadId)
                found = int32_t(i);
        for (uint32_t i = (home + 1) & 0xFF; i != home && found < 0; i = (i + 1) & 0xFF)
            if (i != 0 && __wglThreadSlots[i].slot == -1) {
                __wglThreadSlots[i] = {threadId, int32_t(i)};
                found = int32_t(i);
            }
    }
    // Every entry another thread's: none is shared.
    __wglLeave(&__wglThreadSlotLock);
    // -1 when no entry could be had.
    return found;
}

void __wglReleaseThreadSlot(int32_t slot)
{
    // Turns away -1, the value of a thread that never got a slot.
    if (slot < 0 || uint32_t(slot) >= kWglThreadSlots)
        return;
    __wglEnter(&__wglThreadSlotLock);
    __wglThreadSlots[slot] = {0, -1};
    __wglLeave(&__wglThreadSlotLock);
}

BOOL __wglProcessDetach()
{
    // Cleared first: from here on, the queue synchronising and worker stopping in the teardown are
    // skipped, as both test the module.
    __wglModule = nullptr;
    if (__wglNoContextGc) {
        // Contexts go before the drawables and thread records they refer to, and the no-context gc
        // goes last, as it is what each released context falls back to.
        __wglDeleteAllContexts();
        __wglDestroyAllPbuffers();
        __wglReleaseAllDrawables();
        __wglFreeLayerPalettes();
        for (;;) {
            __wglEnter(&__wglThreadListLock);
            __WglThreadRecord *record = g_threadHead;
            // Each record is taken off under the lock but freed outside it.
            if (record != &g_threadSentinel)
                g_threadHead = record->next;
            __wglLeave(&__wglThreadListLock);
            if (record == &g_threadSentinel)
                break;
            __wglFreeThreadRecord(record);
        }
        __wglFreePixelFormats();
        __wglFreeExtensionString();
        __GlContext *gc = __wglNoContextGc;
        gc->os.wglContext = nullptr;
        if (__glCurrentContext() == gc)
            __glSetCurrentContext(nullptr);
        if (!gc->methods.destroyContext(gc)) {
            __wglSystemError(int32_t(0xC0000000), "wglDeleteContext");
            return FALSE;
        }
        __wglNoContextGc = nullptr;
        __wglContextSentinel.gc = nullptr;
    }
    if (g_driverStarted)
        __glDriverTerm(0);
    g_driverStarted = false;
    if (__wglTlsIndex != TLS_OUT_OF_INDEXES)
        TlsFree(__wglTlsIndex);
    __wglTlsIndex = TLS_OUT_OF_INDEXES;
    // The use counters make a deletion of a lock never initialised a no-op.
    __wglDeleteSharedLock(&__wglContextLock);
    __wglDeleteSharedLock(&__wglThreadListLock);
    for (__WglSharedLock *lock : kLocksInOrder)
        if (lock != &__wglContextLock)
            __wglDeleteSharedLock(lock);
    __wglHeap = nullptr;
    return TRUE;
}
