// The OpenGL build's command manager over the common layer's: the GPU
// contexts of a command-manager record with the buffers of the process
// sizes, the shared-lock record, the flip context of two GPUs and the
// synchronisation between GPU contexts.
#include <cstring>

#include "hw/driver.h"
#include "os/os.h"

uint32_t svcBufferMultiplier = 1;

namespace
{

HANDLE AsHandle(D3DKMT_HANDLE handle)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

D3DKMT_HANDLE AsKmt(HANDLE handle)
{
    return static_cast<D3DKMT_HANDLE>(reinterpret_cast<uintptr_t>(handle));
}

// Grows a side table to the entries of a larger list; a new table is
// zero-filled. False when no memory is left (the old one stays).
bool RemakeSide(void **table, uint32_t *capacity, uint32_t entries, uint32_t size)
{
    if (entries <= *capacity)
        return true;
    void *made = nullptr;
    if (osAllocMem(entries * size, kTagGeneral, &made) != kOsOk)
        return false;
    osFreeMem(*table);
    *table = made;
    *capacity = entries;
    return true;
}

// Asks the kernel for buffers of the process sizes (a render without
// commands) and starts the context on what it answers, which may be
// smaller. Lists are kept within their side tables.
bool ResizeBuffers(__GlCmRecord *record, __CmContext *context)
{
    const uint32_t m = svcBufferMultiplier ? svcBufferMultiplier : 1;
    D3DDDICB_RENDER render = {};
    render.hContext = context->hContext;
    render.Flags.ResizeCommandBuffer = render.Flags.ResizeAllocationList =
        render.Flags.ResizePatchLocationList = 1;
    render.NewCommandBufferSize = kSvcCommandBufferBytes * m;
    render.NewAllocationListSize = kSvcAllocationListEntries * m;
    render.NewPatchLocationListSize = kSvcPatchListEntries * m;
    if (FAILED(record->callbacks.pfnRenderCb(record->head.hDevice, &render)))
        return false;
    if (render.pNewCommandBuffer && render.NewCommandBufferSize >= 16) {
        context->bufferStart = static_cast<uint32_t *>(render.pNewCommandBuffer);
        context->commandSize = render.NewCommandBufferSize / 4;
    }
    if (render.pNewAllocationList && render.NewAllocationListSize > 0) {
        if (!RemakeSide(reinterpret_cast<void **>(&context->side), &context->sideCapacity,
                        render.NewAllocationListSize, sizeof(__CmSideEntry)))
            return false;
        context->allocationList = render.pNewAllocationList;
        context->allocationListSize = render.NewAllocationListSize;
    }
    if (render.pNewPatchLocationList && render.NewPatchLocationListSize > 0) {
        if (!RemakeSide(reinterpret_cast<void **>(&context->patchSide), &context->patchSideCapacity,
                        render.NewPatchLocationListSize, sizeof(uint32_t)))
            return false;
        context->patchList = render.pNewPatchLocationList;
        context->patchListSize = render.NewPatchLocationListSize;
    }
    // The side tables count no more entries than the lists the kernel
    // answered, which may be smaller than asked and than before.
    if (context->sideCapacity > context->allocationListSize)
        context->sideCapacity = context->allocationListSize;
    if (context->patchSideCapacity > context->patchListSize)
        context->patchSideCapacity = context->patchListSize;
    if (context->allocationList)
        context->allocationList[0] = D3DDDI_ALLOCATIONLIST{};
    context->writePointer = context->patchBase = context->bufferStart;
    context->remaining = context->commandSize;
    context->allocationUsed = context->sideUsed = 1;
    context->patchCount = 0;
    context->splitOffset = 0;
    return true;
}

// A kernel context on the process's device (node 0, OpenGL's client hint).
D3DKMT_HANDLE CreateKernelContext(__GlCmRecord *record, uint32_t affinity)
{
    if (!svcKmtThunkTable.D3DKMTCreateContext)
        return 0;
    D3DKMT_CREATECONTEXT create = {};
    create.hDevice = record->device;
    create.NodeOrdinal = 0;
    create.EngineAffinity = affinity;
    return NT_SUCCESS(svcKmtThunkTable.D3DKMTCreateContext(&create)) ? create.hContext : 0;
}

void ReportRefusedClose(__CmDevice *)
{
    osDebugPrint(1, "CM close buffer failed !\n");
}

} // namespace

D3DKMT_HANDLE svcCreateSyncObject(__GlCmRecord *record)
{
    D3DKMT_CREATESYNCHRONIZATIONOBJECT create = {};
    create.hDevice = record->device;
    create.Info.Type = D3DDDI_SYNCHRONIZATION_MUTEX;
    create.Info.SynchronizationMutex.InitialState = FALSE;
    if (!svcKmtThunkTable.D3DKMTCreateSynchronizationObject ||
        !NT_SUCCESS(svcKmtThunkTable.D3DKMTCreateSynchronizationObject(&create))) {
        osDebugPrint(1, "Error: Create SyncObj failed!\n");
        return 0;
    }
    return create.hSyncObject;
}

uint32_t svcCreateFlipContext(__GlCmRecord *record)
{
    svcFillDeviceCallbacks(record);
    __CmDevice &head = record->head;
    head.keepBufferSizes = 1;
    head.countedSpace = 1;
    head.allocationLimit = kSvcMaxAllocations;
    head.retryCreateAfterFlush = 1;
    head.closeRefused = ReportRefusedClose;
    head.contextCount = 0;
    for (uint32_t i = 0; i < record->gpuCount; i++) {
        __CmContext *context = &record->gpu[i].context;
        head.contexts[i] = context;
        head.contextCount = i + 1; // so the context learns its index
        __CmCreateInfo info = {0, i + 1, nullptr};
        if (FAILED(cmCreateContext(context, &head, &info))) {
            head.contexts[i] = nullptr;
            head.contextCount = i;
            return 0;
        }
        // The thunk library sizes its buffers itself.
        if (!svcGlobals.useProxyLibrary && !ResizeBuffers(record, context))
            return 0;
        context->firstSubmissionDone = 1;
    }
    // While adapter byte 160 is 0 the shared allocations' CPU locks are
    // counted in the kernel's shared-lock record.
    if (svcGlobals.adapterWords[0] == 0) {
        QxgmEscapeRecord escape = {};
        escape.Class = QXGM_ESCAPE_CLASS_DEVICE;
        escape.Code = 20;
        __CilEscapeRequest request = {&head, 0, 0, &escape, QXGM_ESCAPE_RECORD_SIZE};
        if (FAILED(svcEscape(&request)))
            return 0;
        // No record answered: the locks go uncounted.
        head.sharedEngineLock =
            reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(escape.Result[0]));
    }
    head.targetMask = 1;
    if (record->gpuCount < 2) {
        record->quadBuffer = record->flipReady = 0;
        return 1;
    }
    record->quadBuffer = 1;
    const D3DKMT_HANDLE flip = CreateKernelContext(record, 1);
    if (!flip) {
        osDebugPrint(1, "Create flip context failed when in quad buffer mode\n");
        return 0;
    }
    head.presentContext = AsHandle(flip);
    for (uint32_t i = 0; i < record->gpuCount; i++) {
        head.contextMutex[i] = svcCreateSyncObject(record);
        if (!head.contextMutex[i])
            return 0;
    }
    record->flipReady = 1;
    return 1;
}

HRESULT svcDestroyContexts(__GlCmRecord *record)
{
    __CmDevice &head = record->head;
    HRESULT status = S_OK;
    // The contexts' own objects go with them; the flip objects are the
    // record's.
    for (uint32_t i = 0; i < head.contextCount; i++)
        status = cmDestroyContext(head.contexts[i]);
    head.contextCount = 0;
    for (D3DKMT_HANDLE &object : head.contextMutex) {
        if (!object)
            continue;
        D3DKMT_DESTROYSYNCHRONIZATIONOBJECT destroy = {object};
        if (!svcKmtThunkTable.D3DKMTDestroySynchronizationObject ||
            !NT_SUCCESS(svcKmtThunkTable.D3DKMTDestroySynchronizationObject(&destroy)))
            osDebugPrint(1, "Error: Destroy SyncObj failed!\n");
        object = 0;
    }
    if (head.presentContext && svcKmtThunkTable.D3DKMTDestroyContext) {
        D3DKMT_DESTROYCONTEXT destroy = {AsKmt(head.presentContext)};
        const NTSTATUS destroyed = svcKmtThunkTable.D3DKMTDestroyContext(&destroy);
        status = NT_SUCCESS(destroyed) ? S_OK : E_FAIL;
        head.presentContext = nullptr;
    }
    record->flipReady = 0;
    return status;
}

__CmContext *cmMarkWritePosition(__CmDevice *head)
{
    __CmContext *context = cmCurrentContext(head);
    if (context && context->writePointer && context->bufferStart)
        context->splitOffset = uint32_t(context->writePointer - context->bufferStart) * 4;
    return context;
}

uint32_t __glHwWaitSignalSync(__GlCmRecord *record, const __GlSyncRequest *request)
{
    __CmDevice *head = &record->head;
    __CmSyncRequest sync = {};
    bool signal = false;
    if (request->operation == 0) {
        // The hand-off: flushes, signals A's object from A, B waits for it.
        sync.kind = 0;
        sync.word1 = request->word1;
        sync.word2 = request->word2;
        signal = true;
    } else if (request->operation == 1) {
        sync.kind = 1;
        sync.word1 = request->word1;
        sync.word2 = request->word2;
        sync.object = request->word3;
        signal = request->word1 & kCmSyncSignal;
        // The landed form flushes only for a signal on a GPU context.
        if (!signal || (request->word1 & kCmSyncPresentContext))
            cmFlushAll(head);
    } else {
        return 0;
    }
    if (FAILED(cmSyncObject(&sync, head))) {
        osDebugPrint(1, signal ? "Error: pfnKTSignalSynchronizationObject() failed!\n"
                               : "Error: pfnKTWaitForSyncronizationObject() failed!\n");
        return 1;
    }
    return 0;
}
