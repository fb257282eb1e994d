// Submission of a context's batch through the runtime's render callback:
// the end-of-batch hook, the render record with its resize request, the end
// marker, post-submission signals, the new buffers, the deferred frees.
//
// A batch the runtime took is never submitted again: whatever follows the
// render callback (a failed signal, a side array that cannot grow) still
// takes the new buffers and resets the batch before the status is returned.
#include <cstring>

#include "cm/cm.h"
#include "cm/cm_private.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "profile/profile_db.h"
#include "wire/command_buffer.h"

namespace
{

// Closes a context's batch, hands it to the runtime and restarts the context on the buffers that
// come back. cmRender drives this under the context's spin word: it sets aside references of
// direct writing, appends fence and stamp, calls the end hook, renders, sends deferred signals,
// takes the buffers and puts the references back. Signals and frees queued on the context wait for
// that pass. The side arrays run parallel to the runtime's lists, so their capacities limit the
// list sizes.
constexpr uint32_t kLargeAllocationList = 4096;
constexpr uint32_t kLargePatchList = 8192;
constexpr uint32_t kLargeCommandBytes = 0x10000;
constexpr uint32_t kSignalGroup = 32;
inline constexpr uint32_t kTagSavedRefs = osTag("DQx3");

// References of direct writing that must outlive the submission; a null array means that nothing
// was set aside.
struct SavedRefs {
    __CmReference *refs = nullptr;
    uint32_t count = 0;
};

// Signals a context's pending objects in groups of at most 32.
HRESULT SignalPending(__CmDevice *head, __CmContext *context)
{
    const D3DDDI_DEVICECALLBACKS *cb = head->callbacks;
    uint32_t done = 0;
    HRESULT status = S_OK;
    while (done < context->pendingSignalCount) {
        D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT signal = {};
        signal.hContext = context->hContext;
        // Seventy pending objects go out as 32, 32 and 6.
        signal.ObjectCount = context->pendingSignalCount - done;
        if (signal.ObjectCount > kSignalGroup)
            signal.ObjectCount = kSignalGroup;
        std::memcpy(signal.ObjectHandleArray, context->pendingSignals + done, signal.ObjectCount * 4);
        status = cb->pfnSignalSynchronizationObjectCb(head->hDevice, &signal);
        if (FAILED(status))
            break;
        done += signal.ObjectCount;
    }
    // The queue is emptied even when a group failed, so the rest is not sent again with a later
    // batch.
    context->pendingSignalCount = 0;
    return status;
}

// Grows a side array to at least 'entries' of 'size' bytes; the old one
// stays when no memory is left.
bool GrowSide(void **array, uint32_t *capacity, uint32_t entries, uint32_t size)
{
    // Capacity only grows; a smaller list later keeps the larger array.
    if (*capacity >= entries)
        return true;
    void *grown = nullptr;
    if (osAllocMem(entries * size, kTagGeneral, &grown) != kOsOk)
        return false;
    // The old contents are not copied. That suits the one moment this runs, after a submission and
    // before cmResetBuffer restarts the counts.
    osFreeMem(*array);
    *array = grown;
    *capacity = entries;
    return true;
}

// Takes the buffers the runtime handed back. Lists are capped to the side
// arrays when those could not grow, so every later reference still fits both.
void TakeNewBuffers(__CmContext *context, const D3DDDICB_RENDER &render)
{
    // A null or smaller buffer leaves the previous one in use. The size arrives in bytes and is
    // kept in dwords, so 0x10000 becomes 16384.
    if (render.pNewCommandBuffer && render.NewCommandBufferSize >= 16) {
        context->bufferStart = static_cast<uint32_t *>(render.pNewCommandBuffer);
        context->commandSize = render.NewCommandBufferSize / 4;
    }
    if (render.pNewAllocationList && render.NewAllocationListSize > 0) {
        GrowSide(reinterpret_cast<void **>(&context->side), &context->sideCapacity,
                 render.NewAllocationListSize, sizeof(__CmSideEntry));
        context->allocationList = render.pNewAllocationList;
        // Entry 0 stays blank, because cmResetBuffer starts the used counts at 1 and a side index
        // of 0 stands for no allocation.
        context->allocationList[0] = D3DDDI_ALLOCATIONLIST{};
        // If the runtime gives 4096 entries but the side array stayed at 1024, the list counts as
        // 1024.
        context->allocationListSize = render.NewAllocationListSize < context->sideCapacity
                                          ? render.NewAllocationListSize
                                          : context->sideCapacity;
    }
    if (render.pNewPatchLocationList && render.NewPatchLocationListSize > 0) {
        GrowSide(reinterpret_cast<void **>(&context->patchSide), &context->patchSideCapacity,
                 render.NewPatchLocationListSize, sizeof(uint32_t));
        context->patchList = render.pNewPatchLocationList;
        context->patchListSize = render.NewPatchLocationListSize < context->patchSideCapacity
                                     ? render.NewPatchLocationListSize
                                     : context->patchSideCapacity;
    }
}

} // namespace

// Walks a circular list whose head is not a node itself; it is empty when the head points to
// itself. With all false the first failed free ends the pass, with all true the pass goes on.
void cmFreeDeferred(__CmContext *context, bool all)
{
    __CmDeferredFree *list = context->deferred;
    if (!list || !context->head->freeDeferred)
        return;
    while (list->next != list) {
        __CmDeferredFree *node = list->next;
        // The node is unlinked and made to point to itself before the callback gets it, so the
        // list stays whole whatever becomes of the node.
        node->previous->next = node->next;
        node->next->previous = node->previous;
        node->next = node->previous = node;
        if (FAILED(context->head->freeDeferred(context->head, node)) && !all)
            break;
    }
}

// Appends before the list head, which is the tail of the circle, so frees run in the order they
// were queued.
void cmDeferFree(__CmContext *context, __CmDeferredFree *node, __SvcAllocation *record)
{
    __CmDeferredFree *list = context->deferred;
    node->record = record;
    node->next = list;
    node->previous = list->previous;
    list->previous->next = node;
    list->previous = node;
}

HRESULT cmQueueSignal(__CmContext *context, D3DKMT_HANDLE object)
{
    // A full queue refuses the object and keeps those already in it.
    if (context->pendingSignalCount >= kCmMaxPendingSignals)
        return E_FAIL;
    context->pendingSignals[context->pendingSignalCount++] = object;
    return S_OK;
}

// Every patch entry after the mark becomes a reference; the lists fall back
// to the marks.
static void SaveUncommittedRefs(__CmContext *context, SavedRefs *saved)
{
    // The caller has checked that patchCount lies above the mark, so the count is at least 1.
    const uint32_t count = context->patchCount - context->patchMark;
    if (osAllocMem(count * sizeof(__CmReference), kTagSavedRefs, reinterpret_cast<void **>(&saved->refs)) !=
        kOsOk)
        return;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t n = context->patchMark + i;
        const D3DDDI_PATCHLOCATIONLIST &patch = context->patchList[n];
        const uint32_t sideIndex = context->patchSide[n];
        // Side index 0, or one outside the used part, marks a bare patch point without a record.
        __SvcAllocation *record =
            sideIndex > 0 && sideIndex < context->sideUsed ? context->side[sideIndex].record : nullptr;
        __CmReference &ref = saved->refs[i];
        ref = __CmReference{};
        ref.allocation = record;
        // This has to be read before cmRender clears useState, or the write flag would be lost.
        ref.flags = record && record->useState == 3 ? kCmReferenceWrite : 0;
        ref.slotId = patch.SlotId;
        ref.driverId = patch.DriverId;
        // The offset is kept relative to the record: a patch at 0x1200 in a record backed at
        // 0x1000 is saved as 0x200.
        ref.offset = record ? patch.AllocationOffset - record->backingOffset : 0;
        ref.commandAddress = context->patchBase + patch.PatchOffset / 4;
    }
    saved->count = count;
    // The batch now goes out with only the entries made before direct writing began.
    context->patchCount = context->patchMark;
    context->allocationUsed = context->allocationMark;
}

// cmSaveUncommittedRefs and cmRestoreUncommittedRefs: used by cmRender only.
static void RestoreUncommittedRefs(__CmContext *context, SavedRefs *saved)
{
    // The marks move up to the fresh lists first, so the restored entries count as uncommitted
    // again at the next submission.
    context->allocationMark = context->allocationUsed;
    context->patchMark = context->patchCount;
    // The commands stay where they were written in the side buffer; their
    // patch offsets are measured again from the fresh patch base.
    for (uint32_t i = 0; i < saved->count; i++) {
        const __CmReference &ref = saved->refs[i];
        if (ref.allocation)
            cmAddAllocation(context, &ref);
        else
            cmAddPatch(context, &ref);
    }
    osFreeMem(saved->refs);
    saved->refs = nullptr;
}

// Submits one context and restarts its buffer. The spin word is the one cmReserve holds until
// cmCommit, so a call during an open reservation fails; cmReserve therefore makes its own calls
// here before it takes the word.
HRESULT cmRender(__CmContext *context)
{
    __CmDevice *head = context->head;
    if (!osTrySpinLock(&context->spin))
        return E_FAIL;
    const uint32_t used = static_cast<uint32_t>(context->writePointer - context->bufferStart);
    // Four dwords with the header written means a batch of header alone, which is not worth
    // submitting.
    if (used == 4 && context->headerWritten) {
        osSpinUnlock(&context->spin);
        return S_OK;
    }
    // An untouched buffer only gets its header; a count beyond the room is ignored and the pointer
    // stays.
    if (used == 0 && !context->headerWritten) {
        uint32_t count = context->remaining;
        cmHook(head, kCmHookBatchHeader, &count, context->writePointer);
        context->headerWritten = 1;
        if (count <= context->remaining) {
            context->writePointer += count;
            context->remaining -= count;
        }
        osSpinUnlock(&context->spin);
        return S_OK;
    }

    // cmBeginDirect moves the patch base into the side buffer, so a base away from the buffer
    // start reveals direct writing.
    const bool direct = context->patchBase != context->bufferStart;
    SavedRefs saved;
    if (direct && context->patchCount > context->patchMark)
        SaveUncommittedRefs(context, &saved);
    context->patchBase = context->bufferStart;

    // Only a batch carries the fence. The first reservation's resize request
    // has no header and must stay shorter than one: the kernel driver takes
    // the first 16 bytes of a longer buffer as the header and blanks them.
    if (head->amFenceMemory && head->fenceCallbacks.writeFence && context->headerWritten &&
        context->remaining >= 5) {
        // The counter rises before the write, so the value in the batch is also the one recorded
        // for its allocations below.
        head->amFenceCounter++;
        uint32_t *before = context->writePointer;
        head->fenceCallbacks.writeFence(head->fenceCallbacks.context, head->amFenceMemory,
                                        head->amFenceCounter, &context->writePointer);
        context->remaining -= static_cast<uint32_t>(context->writePointer - before);
    }

    // The stamp is measured from the buffer start like every command.
    constexpr uint32_t kStampDwords = 4;
    // The extra dword keeps room for the end marker. Unlike the fence writer, the stamp writer
    // gets the pointer by value, so the pointer is advanced here.
    if (context->stampAllocation && head->writeStamp && context->headerWritten &&
        context->remaining >= kStampDwords + 1) {
        context->stampCounter++;
        head->writeStamp(head, context, context->stampAllocation, context->stampCounter, context->writePointer);
        context->writePointer += kStampDwords;
        context->remaining -= kStampDwords;
    }

    uint32_t hookCount = 0;
    // When the hook refuses, nothing is rendered and the buffer is not reset; its status is
    // returned.
    HRESULT status = cmHook(head, kCmHookEndOfBatch, &hookCount, context->writePointer);
    if (FAILED(status) && head->closeRefused)
        head->closeRefused(head);
    if (SUCCEEDED(status)) {
        D3DDDICB_RENDER render = {};
        render.CommandLength = static_cast<uint32_t>(context->writePointer - context->bufferStart) * 4;
        render.NumAllocations = context->allocationUsed;
        render.NumPatchLocations = context->patchCount;
        render.hContext = context->hContext;
        render.Flags.PresentRedirected = head->presentRedirected ? 1 : 0;
        render.PresentHistoryToken = head->presentHistoryToken;
        const uint32_t appId = head->profile ? head->profile->appId : 0;
        // The request is repeated until the allocation list reaches 4096 entries; application 4
        // never makes it.
        if (!head->keepBufferSizes && context->allocationListSize < kLargeAllocationList && appId != 4) {
            render.Flags.ResizeCommandBuffer = render.Flags.ResizeAllocationList =
                render.Flags.ResizePatchLocationList = 1;
            render.NewCommandBufferSize = kLargeCommandBytes;
            render.NewAllocationListSize = kLargeAllocationList;
            render.NewPatchLocationListSize = kLargePatchList;
        }
        // Every record of the batch loses its list position, including those set aside, which are
        // added anew after the reset.
        for (uint32_t i = 1; i < context->sideUsed; i++) {
            __CmSideEntry &entry = context->side[i];
            if (!entry.record)
                continue;
            if (entry.listIndexWord)
                *entry.listIndexWord = -1;
            entry.record->useState = 0;
            entry.record->sideIndex = -1;
            if (entry.record->placement)
                mmiRecordFence(head, entry.record, head->amFenceCounter);
        }
        for (uint32_t i = 0; i < context->broadcastCount; i++) {
            const uint32_t index = context->broadcastIndex[i];
            if (index < head->contextCount)
                render.BroadcastContext[render.BroadcastContextCount++] = head->contexts[index]->hContext;
        }
        // The targets belong to this batch alone; the next reservation names its own.
        context->broadcastCount = 0;
        // The end marker follows the last command, outside the command length.
        if (context->remaining > 0)
            *context->writePointer = kCilCommandEndMarker;

        if (render.CommandLength != 0) {
            status = head->callbacks->pfnRenderCb(head->hDevice, &render);
            // The runtime's new buffers are not taken here, so the old ones are restarted and the
            // batch is dropped.
            if (FAILED(status)) {
                cmHook(head, kCmHookAbandoned, nullptr, nullptr);
                cmResetBuffer(context);
                context->bindingReset = 1;
            } else {
                HRESULT signalled = S_OK;
                // The context's own signals go first, then those of the broadcast contexts, found
                // by their handles; the first failure stops the rest.
                if (head->options && head->options->QxGDW_MULTIG_DeferSignal) {
                    signalled = SignalPending(head, context);
                    for (uint32_t i = 0; i < render.BroadcastContextCount && SUCCEEDED(signalled); i++)
                        for (uint32_t c = 0; c < head->contextCount; c++)
                            if (head->contexts[c]->hContext == render.BroadcastContext[i] &&
                                head->contexts[c]->pendingSignalCount)
                                signalled = SignalPending(head, head->contexts[c]);
                }
                context->submissions++;
                context->queuedBuffers = render.QueuedBufferCount;
                // The run counts submissions in a row that found buffers queued. Queue counts of
                // 2, 3 and 0 give runs of 1, 2 and 0 and sums of 2, 5 and 0.
                if (render.QueuedBufferCount) {
                    context->queuedRun++;
                    context->queuedSum += render.QueuedBufferCount;
                } else {
                    context->queuedRun = context->queuedSum = 0;
                }
                // The buffers must be taken before the reset, which sets the write pointer and the
                // room from bufferStart and commandSize.
                TakeNewBuffers(context, render);
                cmResetBuffer(context);
                context->bindingReset = 1;
                cmFreeDeferred(context, false);
                status = signalled;
            }
        } else {
            cmFreeDeferred(context, false);
        }
    }
    if (saved.refs) {
        // After a header of 4 dwords the base lies 4 dwords before the side buffer, so a command
        // at side dword 10 gets offset 14, its place behind the header. Restoring needs this base,
        // since the reset put it back to the buffer start.
        context->patchBase = context->sideBuffer - (context->writePointer - context->bufferStart);
        RestoreUncommittedRefs(context, &saved);
    }
    // Direct writing without saved references needs the moved base too.
    context->patchBase =
        direct ? context->sideBuffer - (context->writePointer - context->bufferStart) : context->bufferStart;
    if (head->allocationManager)
        mmiCountSubmission(head);
    osSpinUnlock(&context->spin);
    return status;
}

// Submits the contexts in index order and stops at the first failure, leaving the later ones
// unsubmitted.
HRESULT cmFlushAll(__CmDevice *head)
{
    for (uint32_t i = 0; i < head->contextCount; i++) {
        HRESULT status = cmRender(head->contexts[i]);
        if (FAILED(status))
            return status;
    }
    return S_OK;
}
