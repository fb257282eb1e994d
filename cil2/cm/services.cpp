// The services beside submission: how many contexts a device gets on linked
// adapters, synchronisation objects between contexts, present.
#include "cm/cm.h"
#include "os/os.h"
#include "wire/umd_adapter_info.h"

// Works out how many contexts a device gets, creates and operates synchronisation objects, and
// presents. Except for the context count, the work goes through the runtime callbacks held in the
// head, whose status is handed back. cmSyncObject flushes the recorded batches before it signals
// from a batch context, so the signal is queued behind the work it stands for; its waits and
// cmPresent flush nothing themselves.
uint32_t cmQueryMultiGpuMode(__CmDevice *, HANDLE adapter, PFND3DDDI_QUERYADAPTERINFOCB query,
                             uint32_t profileWord)
{
    uint32_t gpuCount = 1, linked = 0;
    // Without a query callback, or when it fails, the adapter counts as one GPU that is not
    // linked.
    if (query) {
        QxgmUmdAdapterInfo info = {};
        D3DDDICB_QUERYADAPTERINFO request = {&info, sizeof info};
        if (SUCCEEDED(query(adapter, &request))) {
            gpuCount = info.LinkedAdapters & 0xFFFF;
            linked = info.LinkedAdapters & QXGM_LINKED_ADAPTERS_SHARED_FLAG;
        }
    }
    uint32_t enable = 1, force = 0, defaultMode = 0, singleMode = 0;
    osReadOptionDefault(nullptr, 0, 0, u"QxGDW_MultiG_Enable", &enable);
    osReadOptionDefault(nullptr, 0, 0, u"QxGDW_MultiG_ForceDefaultMode", &force);
    osReadOptionDefault(nullptr, 0, 0, u"QxGDW_MultiG_DefaultMode", &defaultMode);
    osReadOptionDefault(nullptr, 0, 0, u"QxGDW_MULTIG_2Context_SingleMode", &singleMode);
    // On adapters that report the shared flag, bit 0x10000 of the profile word has to be set as
    // well, or the device keeps one context.
    if (enable == 0 || (linked && !(profileWord & 0x10000)))
        return 1;
    // Forcing replaces the two profile bits altogether, so a forced default of 0 switches off a
    // mode the profile asked for.
    const uint32_t mode = force ? defaultMode : profileWord & 3;
    // A count the adapter cannot mean is one GPU; the head holds two contexts at most.
    if (gpuCount == 0)
        gpuCount = 1;
    if (gpuCount > kCmMaxContexts)
        gpuCount = kCmMaxContexts;
    // With three GPUs, no shared flag and profile word 1, the count is capped to two and 2 is
    // returned; with profile word 0 and no single mode the answer is 1.
    return mode != 0 || singleMode != 0 ? gpuCount : 1;
}

HRESULT cmCreateSyncObject(const __CmSyncObjectRequest *request, __CmDevice *head)
{
    D3DDDICB_CREATESYNCHRONIZATIONOBJECT create = {};
    // The object is created against the first context, or a null one when the head has none.
    create.hContext = head->contextCount ? head->contexts[0]->hContext : nullptr;
    if (request->kind == kCmSyncMutex) {
        create.Info.Type = D3DDDI_SYNCHRONIZATION_MUTEX;
        create.Info.SynchronizationMutex.InitialState = request->value1 ? TRUE : FALSE;
    } else if (request->kind == kCmSyncSemaphore) {
        create.Info.Type = D3DDDI_SEMAPHORE;
        // For a semaphore value1 is the limit and value2 the starting count; for a mutex value1
        // alone matters, as zero or nonzero.
        create.Info.Semaphore.MaxCount = request->value1;
        create.Info.Semaphore.InitialCount = request->value2;
    } else {
        return E_INVALIDARG;
    }
    HRESULT status = head->callbacks->pfnCreateSynchronizationObjectCb(head->hDevice, &create);
    if (SUCCEEDED(status) && request->handle)
        *request->handle = create.hSyncObject;
    return status;
}

namespace
{

HRESULT Signal(__CmDevice *head, HANDLE context, D3DKMT_HANDLE object)
{
    D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT signal = {};
    signal.hContext = context;
    signal.ObjectCount = 1;
    signal.ObjectHandleArray[0] = object;
    return head->callbacks->pfnSignalSynchronizationObjectCb(head->hDevice, &signal);
}

HRESULT Wait(__CmDevice *head, HANDLE context, D3DKMT_HANDLE object)
{
    D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT wait = {};
    wait.hContext = context;
    wait.ObjectCount = 1;
    wait.ObjectHandleArray[0] = object;
    return head->callbacks->pfnWaitForSynchronizationObjectCb(head->hDevice, &wait);
}

} // namespace

// Kind 0 orders two contexts with a signal and a wait, kind 1 does a single signal or wait, and
// other kinds succeed without doing anything.
HRESULT cmSyncObject(const __CmSyncRequest *request, __CmDevice *head)
{
    if (request->kind == 0) {
        if (request->word1 >= head->contextCount || request->word2 >= head->contextCount)
            return E_INVALIDARG;
        // Commands still in the buffers must reach the runtime first, or the signal would overtake
        // them.
        cmFlushAll(head);
        __CmContext *source = head->contexts[request->word1];
        const D3DKMT_HANDLE object = source->mutex[0];
        HRESULT status = Signal(head, source->hContext, object);
        if (FAILED(status))
            return status;
        // With word1 = 0 and word2 = 1, context 0 signals its own mutex[0] and context 1 waits for
        // that same object.
        return Wait(head, head->contexts[request->word2]->hContext, object);
    }
    if (request->kind != 1)
        return S_OK;
    const uint32_t flags = request->word1;
    HANDLE context;
    if (flags & kCmSyncPresentContext) {
        context = head->presentContext;
    } else {
        if (request->word2 >= head->contextCount)
            return E_INVALIDARG;
        context = head->contexts[request->word2]->hContext;
    }
    D3DKMT_HANDLE object;
    // The flag decides how the object field is read: as a context index, checked against the
    // count, or as a pointer to a handle.
    if (flags & kCmSyncContextObject) {
        if (request->object >= head->contextCount)
            return E_INVALIDARG;
        object = head->contextMutex[request->object];
    } else {
        const auto *handle = reinterpret_cast<const D3DKMT_HANDLE *>(request->object);
        if (!handle)
            return E_INVALIDARG;
        object = *handle;
    }
    if (flags & kCmSyncSignal) {
        // The present context has no batch among the head's contexts, so its signal needs no
        // flush.
        if (!(flags & kCmSyncPresentContext))
            cmFlushAll(head);
        return Signal(head, context, object);
    }
    return Wait(head, context, object);
}

HRESULT cmPresent(const __CmPresentRequest *request, __CmDevice *head)
{
    D3DDDICB_PRESENT present = {};
    present.hSrcAllocation = request->source ? request->source->allocationHandle : 0;
    present.hDstAllocation = request->destination ? request->destination->allocationHandle : 0;
    // A missing source or destination is passed as handle 0.
    present.hContext = request->presentContext ? head->presentContext
                                               : (head->contextCount ? head->contexts[0]->hContext : nullptr);
    return head->callbacks->pfnPresentCb(head->hDevice, &present);
}
