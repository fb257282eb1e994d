// CPU locks of allocations: the runtime lock with the discard retry after a
// flush, peek locks, renaming, and the shared use count of allocations that
// may live in segment 1.
#include <windows.h>

#include "mm/am.h"
#include "mm/mm.h"
#include "os/os.h"

namespace
{

bool Segment1(const __SvcAllocation *record)
{
    return record->segmentWord & 1;
}

bool Placed(__CmDevice *head, const __SvcAllocation *record)
{
    return record->placement != 0 && head->allocationManager;
}

HRESULT RuntimeLock(__CmDevice *head, __MmLockRequest *request, uint32_t handle, uint32_t flags, void **cpu,
                    uint32_t *answered)
{
    if (Placed(head, request->record)) {
        AmLockAnswer answer = {handle, nullptr, 0, 0};
        const uint32_t word = (flags & kMmLockAcquireAperture) ? kCilLockPrivateWord : request->privateData;
        const HRESULT status = mmiLockAmAllocation(head, flags & kMmLockRuntimeMask, word, &answer);
        if (SUCCEEDED(status)) {
            *cpu = answer.cpu;
            *answered = answer.placement;
            if (answer.fixed)
                request->gpuAddress = answer.gpuAddress;
        }
        return status;
    }
    D3DDDICB_LOCK lock = {};
    lock.hAllocation = handle;
    lock.PrivateDriverData = (flags & kMmLockAcquireAperture) ? kCilLockPrivateWord : request->privateData;
    lock.NumPages = request->pageCount;
    lock.pPages = request->pages;
    lock.Flags.Value = flags & kMmLockRuntimeMask;
    const HRESULT status = head->callbacks->pfnLockCb(head->hDevice, &lock);
    if (SUCCEEDED(status)) {
        *cpu = lock.pData;
        *answered = lock.hAllocation;
    }
    return status;
}

} // namespace

void mmChangeEngineUseCount(__CmDevice *head, int32_t delta)
{
    volatile uint32_t *shared = head->sharedEngineLock;
    if (!shared)
        return;
    const DWORD start = GetTickCount();
    bool taken = false;
    while (!(taken = osTrySpinLock(&shared[0]) != 0)) {
        if (GetTickCount() - start > kMmEngineLockWaitMs)
            break;
        // A 1 ms pause between tries keeps the wait bounded on any clock.
        osSleepMicro(1000);
    }
    if (!taken)
        OutputDebugStringA("QxCil: shared engine lock not taken in 2000 ms; use count changed without it\n");
    // The count changes atomically either way and never goes below 0.
    uint32_t count = __atomic_load_n(&shared[1], __ATOMIC_ACQUIRE);
    for (;;) {
        const uint32_t next = delta < 0 && count < uint32_t(-delta) ? 0 : count + uint32_t(delta);
        if (__atomic_compare_exchange_n(&shared[1], &count, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            break;
    }
    if (taken)
        osSpinUnlock(&shared[0]);
}

HRESULT mmLock(__CmDevice *head, __MmLockRequest *request)
{
    __SvcAllocation *record = request->record;
    if (!record)
        return E_INVALIDARG;
    uint32_t flags = request->flags;
    void *cpu = nullptr;
    uint32_t answered = 0;
    HRESULT status = RuntimeLock(head, request, record->lockHandle, flags, &cpu, &answered);
    if (FAILED(status) && (flags & kMmLockDiscard) && !(flags & kMmLockNoExistingReference) &&
        !(flags & kMmLockPeek)) {
        cmFlushAll(head);
        flags |= kMmLockNoExistingReference;
        status = RuntimeLock(head, request, record->allocationHandle, flags, &cpu, &answered);
    }
    if (FAILED(status))
        return status;
    if (Segment1(record) && !cilSimulatorMode)
        mmChangeEngineUseCount(head, +1);

    request->cpu = cpu;
    request->newHandle = answered != record->allocationHandle;
    if (flags & kMmLockPeek) {
        request->peekHandle = answered;
        record->lockHandle = answered;
        return S_OK;
    }
    if (answered != record->allocationHandle)
        mmRename(head, record, answered);
    else if (Placed(head, record))
        // An allocation of its own in the manager may have a new place
        // under the same placement.
        mmiAdoptPlacement(head, record, answered);
    record->lockHandle = answered;
    return S_OK;
}

HRESULT mmUnlock(const __MmUnlockRequest *request, __CmDevice *head)
{
    const uint32_t count = request->count & ~kMmUnlockLockHandle;
    if (count == 0 || !request->records || ((request->count & kMmUnlockLockHandle) && count != 1))
        return E_INVALIDARG;
    D3DKMT_HANDLE local[kMmMaxFreeHandles];
    D3DKMT_HANDLE *handles = local;
    if (count > kMmMaxFreeHandles &&
        osAllocMem(count * sizeof *handles, kTagGeneral, reinterpret_cast<void **>(&handles)) != kOsOk)
        return E_OUTOFMEMORY;
    for (uint32_t i = 0; i < count; i++)
        handles[i] = (request->count & kMmUnlockLockHandle) ? request->records[i]->lockHandle
                                                            : request->records[i]->allocationHandle;
    D3DDDICB_UNLOCK unlock = {count, handles};
    const HRESULT status = Placed(head, request->records[count - 1])
                               ? mmiUnlockAmAllocations(head, count, handles)
                               : head->callbacks->pfnUnlockCb(head->hDevice, &unlock);
    if (handles != local)
        osFreeMem(handles);
    if (SUCCEEDED(status) && Segment1(request->records[count - 1]) && !cilSimulatorMode)
        mmChangeEngineUseCount(head, -1);
    return status;
}

void mmRename(__CmDevice *head, __SvcAllocation *record, uint32_t handle)
{
    record->allocationHandle = handle;
    if (Placed(head, record))
        mmiAdoptPlacement(head, record, handle);
    else
        record->backingHandle = handle;
    record->listIndex = -1;
    record->sideIndex = -1;
}
