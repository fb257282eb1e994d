// References of command dwords to GPU memory: one allocation-list entry per
// allocation per batch (found again through the record's cached indices, in
// O(1)), one patch entry per reference, and bare patch points.
#include "cm/cm.h"
#include "wire/command_buffer.h"

namespace
{

// The record's side index in this context, when its side entry points back
// at it; 0 otherwise.
uint32_t CachedSide(const __CmContext *context, const __SvcAllocation *record)
{
    const int32_t index = record->sideIndex;
    if (index <= 0 || uint32_t(index) >= context->sideUsed || context->side[index].record != record)
        return 0;
    return uint32_t(index);
}

// The record's list index in this context, when the entry it names is the
// record's backing allocation; 0 otherwise.
uint32_t CachedList(const __CmContext *context, const __SvcAllocation *record, const int32_t *word)
{
    const int32_t index = word ? *word : -1;
    if (index <= 0 || uint32_t(index) >= context->allocationUsed ||
        context->allocationList[index].hAllocation != record->backingHandle)
        return 0;
    return uint32_t(index);
}

// The patch offset of a command dword, when it lies inside the command
// buffer as measured from the patch base.
bool PatchOffset(const __CmContext *context, const uint32_t *address, uint32_t *offset)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(context->patchBase);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    if (at < base || at - base >= uintptr_t(context->commandSize) * 4)
        return false;
    *offset = static_cast<uint32_t>(at - base) & ~3u;
    return true;
}

// A slot id that some enabled binding table cannot hold.
bool BeyondBindingTables(const __CmDevice *head, uint32_t slotId)
{
    if (!head->bindingMask)
        return false;
    const uint32_t slot = slotId & 0xFFFFFF;
    for (uint32_t i = 0; i < head->contextCount; i++) {
        const __CmContext *c = head->contexts[i];
        if (c && c->bindingEnabled && c->bindingTable && slot >= c->bindingCount)
            return true;
    }
    return false;
}

// Sets (or, without a record, clears) the entry in every enabled table.
void SetBindingEntries(__CmDevice *head, uint32_t slotId, __SvcAllocation *record, uint32_t offset)
{
    if (!head->bindingMask)
        return;
    const uint32_t slot = slotId & 0xFFFFFF;
    for (uint32_t i = 0; i < head->contextCount; i++) {
        __CmContext *c = head->contexts[i];
        if (c && c->bindingEnabled && c->bindingTable)
            c->bindingTable[slot] = {record, offset};
    }
}

} // namespace

HRESULT cmAddAllocation(__CmContext *context, const __CmReference *reference)
{
    __SvcAllocation *record = reference->allocation;
    if (!record)
        return cmAddPatch(context, reference);
    // The request and the context's counts in locals: the stores below
    // cannot change them.
    const uint32_t flags = reference->flags, slotId = reference->slotId, offset = reference->offset;
    const bool write = flags & kCmReferenceWrite;
    __CmDevice *head = context->head;
    if (BeyondBindingTables(head, slotId))
        return E_INVALIDARG;
    __CmSideEntry *const sides = context->side;
    uint32_t side = CachedSide(context, record);
    if (side == 0) {
        if (context->sideUsed >= context->sideCapacity)
            return E_FAIL;
        side = context->sideUsed++;
        record->sideIndex = int32_t(side);
        record->useState = write ? 3 : 1;
        int32_t *word = record->listIndexWord ? record->listIndexWord : &record->listIndex;
        sides[side] = {record, record->allocationHandle, word};
    }
    SetBindingEntries(head, slotId, record, offset);
    if (record->fixedAddress)
        return S_OK;

    const uint32_t patchCount = context->patchCount;
    uint32_t patchOffset;
    if (patchCount >= context->patchListSize || !PatchOffset(context, reference->commandAddress, &patchOffset))
        return E_FAIL;
    int32_t *word = sides[side].listIndexWord;
    D3DDDI_ALLOCATIONLIST *const list = context->allocationList;
    uint32_t index = CachedList(context, record, word);
    if (index == 0) {
        if (context->allocationUsed >= context->allocationListSize)
            return E_FAIL;
        index = context->allocationUsed++;
        D3DDDI_ALLOCATIONLIST &entry = list[index];
        entry.hAllocation = record->backingHandle;
        entry.Value = flags & kCmReferenceWrite;
        *word = int32_t(index);
    } else if (write) {
        list[index].WriteOperation = 1;
        record->useState = 3;
    }

    if (head->slotMode && context->index <= 1 && context->slotTable) {
        const uint32_t slot = slotId & 0xFFFFFF;
        if (slot < context->slotCount)
            context->slotTable[slot] = {record, offset};
    }
    D3DDDI_PATCHLOCATIONLIST patch;
    patch.AllocationIndex = index;
    patch.SlotId = slotId;
    patch.DriverId = reference->driverId;
    patch.AllocationOffset = record->backingOffset + offset;
    patch.PatchOffset = patchOffset;
    patch.SplitOffset = context->splitOffset;
    context->patchList[patchCount] = patch;
    context->patchSide[patchCount] = side;
    context->patchCount = patchCount + 1;
    return S_OK;
}

HRESULT cmAddPatch(__CmContext *context, const __CmReference *reference)
{
    uint32_t patchOffset;
    if (BeyondBindingTables(context->head, reference->slotId))
        return E_INVALIDARG;
    if (context->patchCount >= context->patchListSize ||
        !PatchOffset(context, reference->commandAddress, &patchOffset))
        return E_FAIL;
    SetBindingEntries(context->head, reference->slotId, nullptr, 0);
    if (context->head->slotMode && context->slotTable) {
        const uint32_t slot = reference->slotId & 0xFFFFFF;
        if (slot < context->slotCount)
            context->slotTable[slot] = __CmSlotEntry{};
    }
    D3DDDI_PATCHLOCATIONLIST &patch = context->patchList[context->patchCount];
    // No allocation: the kernel leaves the location alone.
    patch.AllocationIndex = 0;
    patch.SlotId = reference->slotId;
    patch.DriverId = reference->driverId;
    patch.AllocationOffset = kCilNeverPatched;
    patch.PatchOffset = patchOffset;
    patch.SplitOffset = context->splitOffset;
    context->patchSide[context->patchCount] = 0;
    context->patchCount++;
    return S_OK;
}
