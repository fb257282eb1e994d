// Contexts of the command manager: creation with the runtime's buffers (or
// the caller's), destruction that accepts any partial state, the context
// mode and its slot table, the device's fence callbacks.
#include <cstring>

#include "cm/cm.h"
#include "cm/cm_private.h"
#include "os/os.h"
#include "wire/control_records.h"

void cmInitAllocationRecord(__SvcAllocation *record, uint32_t handle)
{
    std::memset(record, 0, sizeof *record);
    record->allocationHandle = record->lockHandle = record->backingHandle = handle;
    record->listIndex = -1;
    record->sideIndex = -1;
    record->listIndexWord = &record->listIndex;
}

namespace
{

// Detaches the context from the head's slot table; the last context to
// leave gives the table back.
void DetachSlotTable(__CmContext *context)
{
    __CmDevice *head = context->head;
    __CmSlotEntry *table = context->slotTable;
    context->slotTable = nullptr;
    context->slotCount = 0;
    if (!head || !table || table != head->slotTable)
        return;
    for (uint32_t i = 0; i < head->contextCount && i < kCmMaxContexts; i++)
        if (head->contexts[i] && head->contexts[i]->slotTable == table)
            return;
    osFreeMem(table);
    head->slotTable = nullptr;
    head->slotCount = 0;
}

} // namespace

HRESULT cmDestroyContext(__CmContext *context)
{
    __CmDevice *head = context->head;
    HRESULT status = S_OK;
    const D3DDDI_DEVICECALLBACKS *cb = head ? head->callbacks : nullptr;
    if (context->mutex[0] && cb && cb->pfnDestroySynchronizationObjectCb) {
        for (D3DKMT_HANDLE &mutex : context->mutex) {
            if (mutex) {
                D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {mutex};
                cb->pfnDestroySynchronizationObjectCb(head->hDevice, &destroy);
            }
            mutex = 0;
        }
    }
    if (context->hContext && cb && cb->pfnDestroyContextCb) {
        D3DDDICB_DESTROYCONTEXT destroy = {context->hContext};
        status = cb->pfnDestroyContextCb(head->hDevice, &destroy);
        context->hContext = nullptr;
    }
    osFreeMem(context->sideBuffer);
    osFreeMem(context->side);
    osFreeMem(context->patchSide);
    cmFreeDeferred(context, true);
    osFreeMem(context->deferred);
    context->sideBuffer = nullptr;
    context->side = nullptr;
    context->patchSide = nullptr;
    context->deferred = nullptr;
    DetachSlotTable(context);
    return status;
}

namespace
{

HRESULT CreateMutex(__CmContext *context, D3DKMT_HANDLE *handle)
{
    __CmDevice *head = context->head;
    D3DDDICB_CREATESYNCHRONIZATIONOBJECT create = {};
    create.hContext = context->hContext;
    create.Info.Type = D3DDDI_SYNCHRONIZATION_MUTEX;
    create.Info.SynchronizationMutex.InitialState = FALSE;
    HRESULT status = head->callbacks->pfnCreateSynchronizationObjectCb(head->hDevice, &create);
    if (SUCCEEDED(status))
        *handle = create.hSyncObject;
    return status;
}

HRESULT Fail(__CmContext *context, HRESULT status)
{
    cmDestroyContext(context);
    return status;
}

} // namespace

HRESULT cmCreateContext(__CmContext *context, __CmDevice *head, const __CmCreateInfo *info)
{
    std::memset(context, 0, sizeof *context);
    context->head = head;
    for (uint32_t i = 0; i < head->contextCount && i < kCmMaxContexts; i++)
        if (head->contexts[i] == context)
            context->index = i;
    const __CmExternalBuffers *external = info ? info->external : nullptr;
    if (external && external->commandBuffer) {
        context->bufferStart = external->commandBuffer;
        context->commandSize = external->commandBytes / 4;
        context->allocationList = external->allocationList;
        context->allocationListSize = external->allocationList ? external->allocationListSize : 0;
        context->patchList = external->patchList;
        context->patchListSize = external->patchList ? external->patchListSize : 0;
        context->externalBuffers = 1;
    } else {
        if (!head->callbacks || !head->callbacks->pfnCreateContextCb)
            return E_FAIL;
        D3DDDICB_CREATECONTEXT create = {};
        create.NodeOrdinal = info ? info->nodeOrdinal : 0;
        create.EngineAffinity = info ? info->engineAffinity : 1;
        HRESULT status = head->callbacks->pfnCreateContextCb(head->hDevice, &create);
        if (FAILED(status))
            return Fail(context, status);
        context->hContext = create.hContext;
        context->bufferStart = static_cast<uint32_t *>(create.pCommandBuffer);
        context->commandSize = create.pCommandBuffer ? create.CommandBufferSize / 4 : 0;
        context->allocationList = create.pAllocationList;
        context->allocationListSize = create.pAllocationList ? create.AllocationListSize : 0;
        context->patchList = create.pPatchLocationList;
        context->patchListSize = create.pPatchLocationList ? create.PatchLocationListSize : 0;
    }
    context->writePointer = context->patchBase = context->bufferStart;
    context->remaining = context->commandSize;
    context->allocationUsed = 1;
    context->sideUsed = 1;

    if (context->allocationList) {
        context->allocationList[0] = D3DDDI_ALLOCATIONLIST{};
        if (osAllocMem(context->allocationListSize * sizeof(__CmSideEntry), kTagGeneral,
                       reinterpret_cast<void **>(&context->side)) != kOsOk)
            return Fail(context, E_OUTOFMEMORY);
        context->sideCapacity = context->allocationListSize;
    }
    if (context->patchList) {
        if (osAllocMem(context->patchListSize * sizeof(uint32_t), kTagGeneral,
                       reinterpret_cast<void **>(&context->patchSide)) != kOsOk)
            return Fail(context, E_OUTOFMEMORY);
        context->patchSideCapacity = context->patchListSize;
    }

    HRESULT result = S_OK;
    if (!cilSimulatorMode && head->callbacks && head->callbacks->pfnCreateSynchronizationObjectCb) {
        CreateMutex(context, &context->mutex[0]); // a failure of the first is not looked at
        result = CreateMutex(context, &context->mutex[1]);
    }

    if (osAllocMem(sizeof(__CmDeferredFree), kTagGeneral, reinterpret_cast<void **>(&context->deferred)) !=
        kOsOk)
        return Fail(context, E_OUTOFMEMORY);
    context->deferred->next = context->deferred->previous = context->deferred;
    if (osAllocMem(kCmSideBufferDwords * 4, kTagGeneral, reinterpret_cast<void **>(&context->sideBuffer)) !=
        kOsOk)
        return Fail(context, E_OUTOFMEMORY);
    context->sideBufferDwords = kCmSideBufferDwords;
    if (FAILED(result))
        return Fail(context, result);
    return S_OK;
}

HRESULT cmSetContextMode(__CmContext *context, uint32_t mode)
{
    __CmDevice *head = context->head;
    if (mode) {
        context->reemit[0] = context->reemit[1] = 1;
        if (!head->slotTable) {
            __CmHookRequest request = {kCmHookSlotCount, 0, nullptr};
            if (head->hook)
                head->hook->ops->privateRequest(head->hook, &request);
            if (request.count == 0 || request.count > (1u << 24))
                return E_OUTOFMEMORY;
            if (osAllocMem(request.count * sizeof(__CmSlotEntry), kTagGeneral,
                           reinterpret_cast<void **>(&head->slotTable)) != kOsOk)
                return E_OUTOFMEMORY;
            head->slotCount = request.count;
        }
        context->slotTable = head->slotTable;
        context->slotCount = head->slotCount;
    }
    head->slotMode = mode;
    return S_OK;
}

HRESULT cmSetAllContextsMode(__CmDevice *head, uint32_t mode)
{
    for (uint32_t i = 0; i < head->contextCount; i++) {
        HRESULT status = cmSetContextMode(head->contexts[i], mode);
        if (FAILED(status))
            return status;
    }
    return S_OK;
}

void cmSetBindingTable(__CmContext *context, __CmSlotEntry *table, uint32_t count, uint32_t enabled)
{
    context->bindingTable = table;
    context->bindingCount = table ? count : 0;
    context->bindingEnabled = table && enabled;
    const uint32_t bit = 1u << context->index;
    context->head->bindingMask =
        context->bindingEnabled ? context->head->bindingMask | bit : context->head->bindingMask & ~bit;
}

void cmForgetAllocation(__CmDevice *head, const __SvcAllocation *record)
{
    for (uint32_t i = 0; i < head->contextCount; i++) {
        __CmContext *c = head->contexts[i];
        if (!c || !c->bindingTable)
            continue;
        for (uint32_t n = 0; n < c->bindingCount; n++)
            if (c->bindingTable[n].record == record)
                c->bindingTable[n] = __CmSlotEntry{};
    }
    __CmContext *context = cmCurrentContext(head);
    if (!context || !context->slotTable)
        return;
    for (uint32_t i = 0; i < context->slotCount; i++)
        if (context->slotTable[i].record == record)
            context->slotTable[i] = __CmSlotEntry{};
}

HRESULT cmSetDeviceCallbacks(__CmDevice *head, const __CmDeviceCallbacks *callbacks)
{
    head->fenceCallbacks = *callbacks;
    if (callbacks->wantsAllocationManager && callbacks->createFenceMemory) {
        void *memory = nullptr;
        if (SUCCEEDED(callbacks->createFenceMemory(callbacks->context, &memory)) && memory) {
            head->amFenceMemory = memory;
            head->reservedVideoMemory = callbacks->reservedVideoMemory;
            // Without a manager every allocation is one of its own.
            mmiInitAllocationManager(head);
        }
    }
    QxgmEscapeRecord record = {};
    record.Class = QXGM_ESCAPE_CLASS_DEVICE;
    record.Code = 24;
    HRESULT status = cmEscape(head, 0, &record);
    if (SUCCEEDED(status))
        head->privateInfoFlag = record.Result[0];
    return status;
}

uint64_t cmGetCompletedFence(__CmDevice *head)
{
    const __CmDeviceCallbacks &cb = head->fenceCallbacks;
    return cb.readFence && head->amFenceMemory ? cb.readFence(cb.context, head->amFenceMemory) : 0;
}
