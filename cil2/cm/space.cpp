// Reserving and committing command space: the writer of the target mask,
// the submissions a reservation makes first, the batch header, direct
// writing into the side buffer.
#include "cm/cm.h"
#include "cm/cm_private.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "wire/control_records.h"

namespace
{

// Free entries a reservation leaves in the allocation and patch lists.
constexpr uint32_t kAllocationMargin = 150;
constexpr uint32_t kPatchMargin = 300;
// Dwords a submission may still add behind a reservation: the fence command
// and the end marker.
constexpr uint32_t kTailDwords = 5;
constexpr uint32_t kLargeBuffer = 0x10000;

bool Fits(const __CmContext *context, uint32_t count)
{
    return context->remaining >= count && context->remaining - count >= kTailDwords;
}

bool ListsLow(const __CmContext *context)
{
    return uint64_t(context->allocationUsed) + kAllocationMargin > context->allocationListSize ||
           uint64_t(context->patchCount) + kPatchMargin > context->patchListSize;
}

// A counted request: its own entries when it names any, else the margins.
bool CountedFits(const __CmContext *context, const __CmSpaceRequest *request)
{
    if (!Fits(context, request->count))
        return false;
    if (request->allocationEntries == 0 && request->patchEntries == 0)
        return !ListsLow(context);
    return uint64_t(context->allocationUsed) + request->allocationEntries <= context->allocationListSize &&
           uint64_t(context->patchCount) + request->patchEntries <= context->patchListSize;
}

// More than a buffer holds right after its restart: no submission helps.
bool BeyondEmpty(const __CmContext *context, const __CmSpaceRequest *request)
{
    return uint64_t(request->count) + kTailDwords > context->commandSize ||
           uint64_t(request->allocationEntries) + 1 > context->allocationListSize ||
           request->patchEntries > context->patchListSize;
}

// Submits the contexts of a mask that is being left and picks the writer of
// the target mask; false when the target mask names no context.
bool SelectWriter(__CmDevice *head, __CmSpaceRequest *request, __CmContext **writer)
{
    const uint32_t saved = head->currentIndex;
    if (head->lastMask != 0 && head->lastMask != head->targetMask) {
        for (uint32_t i = 0; i < head->contextCount; i++) {
            if (head->lastMask & (1u << i)) {
                head->currentIndex = i;
                cmRender(head->contexts[i]);
            }
        }
    }
    head->currentIndex = saved;
    *writer = nullptr;
    uint32_t others = 0, mask = 0;
    for (uint32_t i = 0; i < head->contextCount; i++) {
        if (!(head->targetMask & (1u << i)))
            continue;
        if (!*writer) {
            *writer = head->contexts[i];
            head->currentIndex = i;
        } else {
            others++;
            mask |= 1u << i;
        }
    }
    head->lastMask = head->targetMask;
    request->broadcastCount = others;
    request->broadcastMask = mask;
    return *writer != nullptr;
}

} // namespace

HRESULT cmHook(__CmDevice *head, uint32_t kind, uint32_t *count, uint32_t *pointer)
{
    __CmHookRequest request = {kind, count ? *count : 0, pointer};
    HRESULT status = head->hook ? head->hook->ops->privateRequest(head->hook, &request) : S_OK;
    if (!head->hook)
        request.count = 0;
    if (count)
        *count = request.count;
    return status;
}

HRESULT cmEscape(__CmDevice *head, uint32_t gpuIndex, QxgmEscapeRecord *record)
{
    if (!head->sendEscape)
        return E_FAIL;
    __CilEscapeRequest request = {head, gpuIndex, 0, record, QXGM_ESCAPE_RECORD_SIZE};
    return head->sendEscape(&request);
}

// The batch header: the hook writes it at the write pointer; what it claims
// to have written is never taken beyond the room it was given.
static void WriteHeader(__CmContext *context)
{
    uint32_t count = context->remaining;
    cmHook(context->head, kCmHookBatchHeader, &count, context->writePointer);
    if (count > context->remaining)
        count = context->remaining;
    context->writePointer += count;
    context->remaining -= count;
    context->reemit[0] = context->reemit[1] = 1;
    context->headerWritten = 1;
}

void cmResetBuffer(__CmContext *context)
{
    context->writePointer = context->patchBase = context->bufferStart;
    context->patchCount = 0;
    context->splitOffset = 0;
    context->remaining = context->commandSize;
    context->allocationUsed = 1;
    context->sideUsed = 1;
    WriteHeader(context);
}

HRESULT cmReserve(__CmContext *context, __CmSpaceRequest *request)
{
    __CmDevice *head = context->head;
    if (!context->firstSubmissionDone && !head->keepBufferSizes && context->commandSize < kLargeBuffer) {
        // The first submission of a small buffer asks the runtime for larger ones.
        if (context->remaining > 0) {
            *context->writePointer++ = 0;
            context->remaining--;
        }
        cmRender(context);
        context->firstSubmissionDone = 1;
    }
    const uint32_t count = request->count;
    if (count == 0)
        return E_FAIL;
    if (head->countedSpace) {
        if (BeyondEmpty(context, request))
            return E_FAIL;
        if (!CountedFits(context, request)) {
            cmFlushAll(head);
            if (!CountedFits(context, request))
                return E_FAIL;
        }
    } else if (!Fits(context, count) || ListsLow(context)) {
        cmRender(context);
        if (!Fits(context, count) || ListsLow(context))
            return E_FAIL;
    }
    const uint32_t factor = head->options ? head->options->QxGDW_CommandBufferSizeDivFactor : 0;
    if (factor != 0 && uint64_t(context->remaining) < uint64_t(context->commandSize) * factor / 10) {
        cmRender(context);
        if (!Fits(context, count))
            return E_FAIL;
    }
    // A nested reservation on a held word fails: one thread would spin forever.
    if (!osTrySpinLock(&context->spin))
        return E_FAIL;
    context->depth++;
    if (!context->headerWritten) {
        WriteHeader(context);
        if (!Fits(context, count)) {
            context->depth--;
            osSpinUnlock(&context->spin);
            return E_FAIL;
        }
    }
    *request->writePointer = context->writePointer;
    context->reserved = count;
    context->patchBase = context->bufferStart;
    context->broadcastCount = 0;
    for (uint32_t i = 0; i < head->contextCount && context->broadcastCount < kCmMaxBroadcast; i++)
        if (request->broadcastMask & (1u << i))
            context->broadcastIndex[context->broadcastCount++] = i;
    return S_OK;
}

HRESULT cmGetSpace(__CmDevice *head, __CmSpaceRequest *request)
{
    __CmContext *writer;
    if (!SelectWriter(head, request, &writer))
        return E_FAIL;
    return cmReserve(writer, request);
}

void cmCommit(__CmDevice *head, uint32_t, uint32_t written)
{
    __CmContext *context = cmCurrentContext(head);
    if (!context || context->depth == 0)
        return;
    // A writer never moves past what it reserved.
    if (written > context->reserved)
        written = context->reserved;
    context->remaining -= written;
    context->writePointer += written;
    context->depth--;
    context->reserved = 0;
    osSpinUnlock(&context->spin);
}

HRESULT cmBeginDirect(__CmDevice *head, __CmSpaceRequest *request)
{
    __CmContext *writer;
    if (!SelectWriter(head, request, &writer) || !writer->sideBuffer)
        return E_FAIL;
    *request->writePointer = writer->sideBuffer;
    writer->patchBase = writer->sideBuffer - (writer->writePointer - writer->bufferStart);
    writer->allocationMark = writer->allocationUsed;
    writer->patchMark = writer->patchCount;
    return S_OK;
}
