// Linked GPUs (linked_gpus.h): the record's creation with its contexts, the
// extra kernel context and the per-GPU synchronisation objects, the mode,
// the shutdown, the buffer resets, the broadcast of recorded blocks into
// the side contexts and the hand-off that submits them.
#include "device/linked/linked_gpus.h"

#include <cstring>

#include "ddi/d3d10_device.h"
#include "device/linked/linked_present.h"
#include "mm/mm.h"
#include "os/os.h"

namespace
{

// The linked record sits at the end of a chain of fixed-size parts in one device block: device,
// first context, hardware device, common-layer device. Moving or resizing a part moves the record
// too, so the sum has to follow the block's layout.
uint8_t *LinkedAreaOf(Device10 *device)
{
    return reinterpret_cast<uint8_t *>(device) + kDevice10Bytes + kContext10Bytes + kHardwareDevice10Bytes +
           kCilDevice10Bytes;
}

// The k-th further context after the record: main contexts of GPUs
// 1 .. n - 1 first, then the side contexts.
__CmContext *LinkedFurtherContext(Device10 *device, uint32_t k)
{
    // With three GPUs, k = 0 and 1 are the main contexts of GPUs 1 and 2, and k = 2, 3 and 4 are
    // the side contexts of GPUs 0, 1 and 2.
    return reinterpret_cast<__CmContext *>(LinkedAreaOf(device) + kMultiGpu10Bytes + k * kContext10Bytes);
}

// Releases by the counts in the record, so it serves both a half-finished creation and the
// shutdown. Handles and counts are cleared even when a callback is absent, which makes a second
// call do nothing.
void LinkedDestroyExtraContext(__CmDevice &cm, LinkedGpuRecord *l)
{
    const D3DDDI_DEVICECALLBACKS *cb = cm.callbacks;
    for (uint32_t g = 0; g < l->syncObjectsMade; g++) {
        if (cm.contextMutex[g] && cb && cb->pfnDestroySynchronizationObjectCb) {
            D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {cm.contextMutex[g]};
            cb->pfnDestroySynchronizationObjectCb(cm.hDevice, &destroy);
        }
        cm.contextMutex[g] = 0;
    }
    l->syncObjectsMade = 0;
    if (l->extraContextMade && cm.presentContext && cb && cb->pfnDestroyContextCb) {
        D3DDDICB_DESTROYCONTEXT destroy = {cm.presentContext};
        cb->pfnDestroyContextCb(cm.hDevice, &destroy);
    }
    cm.presentContext = nullptr;
    l->extraContextMade = 0;
}

// Undoes creation in reverse, side contexts first. Context 0 belongs to the device itself and
// stays, hence the count of 1 at the end.
void LinkedDestroyContexts(__CmDevice &cm, LinkedGpuRecord *l)
{
    for (uint32_t g = 0; g < l->sideContextsMade; g++) {
        cmDestroyContext(l->side[g]);
        l->side[g] = nullptr;
    }
    l->sideContextsMade = 0;
    // mainContextsMade is also the index of the last further context, because they start at GPU 1;
    // the loop therefore includes its bound.
    for (uint32_t g = 1; g <= l->mainContextsMade; g++) {
        cmDestroyContext(cm.contexts[g]);
        cm.contexts[g] = nullptr;
    }
    l->mainContextsMade = 0;
    cm.contextCount = 1;
}

// Either all 2n - 1 further contexts exist on return or none does. The progress counts advance
// after each success, so the clean-up never touches a context whose creation failed.
HRESULT LinkedCreateContexts(Device10 *device, LinkedGpuRecord *l)
{
    __CmDevice &cm = device->cm;
    const uint32_t n = l->gpuCount;
    for (uint32_t g = 1; g < n; g++) {
        cm.contexts[g] = LinkedFurtherContext(device, g - 1);
        const __CmCreateInfo info = {0, g + 1, nullptr};
        const HRESULT status = cmCreateContext(cm.contexts[g], &cm, &info);
        if (FAILED(status)) {
            // The failed context is not yet counted, so LinkedDestroyContexts would leave this
            // pointer in place; it is cleared here.
            cm.contexts[g] = nullptr;
            LinkedDestroyContexts(cm, l);
            return status;
        }
        l->mainContextsMade = g;
    }
    for (uint32_t g = 0; g < n; g++) {
        // The n - 1 further main contexts come first in the block: with two GPUs, the side context
        // of GPU 0 is k = 1 and that of GPU 1 is k = 2.
        __CmContext *side = LinkedFurtherContext(device, n - 1 + g);
        const __CmCreateInfo info = {0, g + 1, nullptr};
        const HRESULT status = cmCreateContext(side, &cm, &info);
        if (FAILED(status)) {
            LinkedDestroyContexts(cm, l);
            return status;
        }
        side->index = n + g; // beside the main contexts, never a writer of the target mask
        l->side[g] = side;
        l->sideContextsMade = g + 1;
    }
    return S_OK;
}

// The extra kernel context and one synchronisation object per GPU; a
// failure leaves neither.
void LinkedCreateSyncObjects(__CmDevice &cm, LinkedGpuRecord *l)
{
    // Failure is not reported, since linked operation can do without these objects: with no
    // presentContext, LinkedPresent presents through GPU 0's main context and PresentOrder has
    // nothing to order.
    const D3DDDI_DEVICECALLBACKS *cb = cm.callbacks;
    if (!cb || !cb->pfnCreateContextCb)
        return;
    D3DDDICB_CREATECONTEXT create = {};
    create.NodeOrdinal = 0;
    create.EngineAffinity = 1;
    if (FAILED(cb->pfnCreateContextCb(cm.hDevice, &create)))
        return;
    cm.presentContext = create.hContext;
    l->extraContextMade = 1;
    for (uint32_t g = 0; g < l->gpuCount; g++) {
        const __CmSyncObjectRequest request = {kCmSyncMutex, 0, 0, &cm.contextMutex[g]};
        if (FAILED(cmCreateSyncObject(&request, &cm))) {
            // The failed slot lies beyond syncObjectsMade, so the clean-up below would not reach
            // it.
            cm.contextMutex[g] = 0;
            LinkedDestroyExtraContext(cm, l);
            return;
        }
        l->syncObjectsMade = g + 1;
    }
}

// Queues the signal in the context's own stream of work, so it takes effect after what was
// submitted to that context before it. The CPU does not wait.
HRESULT LinkedSignalOn(__CmDevice &cm, HANDLE context, D3DKMT_HANDLE object)
{
    D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT signal = {};
    signal.hContext = context;
    signal.ObjectCount = 1;
    signal.ObjectHandleArray[0] = object;
    return cm.callbacks->pfnSignalSynchronizationObjectCb(cm.hDevice, &signal);
}

// The counterpart of LinkedSignalOn: work submitted to this context afterwards is held until the
// object is signalled.
HRESULT LinkedWaitOn(__CmDevice &cm, HANDLE context, D3DKMT_HANDLE object)
{
    D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT wait = {};
    wait.hContext = context;
    wait.ObjectCount = 1;
    wait.ObjectHandleArray[0] = object;
    return cm.callbacks->pfnWaitForSynchronizationObjectCb(cm.hDevice, &wait);
}

// Ends a side context's reservation after the block was copied into it.
void LinkedCommitSide(__CmContext *side, uint32_t dwords)
{
    // Passing 0 dwords gives the reservation back unused. This also unlocks the context's spin
    // lock, so it has to run exactly once for each successful cmReserve, on the failure path as
    // well.
    side->remaining -= dwords;
    side->writePointer += dwords;
    if (side->depth)
        side->depth--;
    side->reserved = 0;
    osSpinUnlock(&side->spin);
}

// The record an allocation-list entry of a source patch names, when the
// patch's side entry is the record of that list entry.
__SvcAllocation *LinkedPatchRecord(const __CmContext *source, uint32_t k)
{
    // Entry 0 means "none" in both the allocation list and the side list. A null result is no
    // error: the caller then copies the patch without an allocation.
    const D3DDDI_PATCHLOCATIONLIST &p = source->patchList[k];
    if (p.AllocationIndex == 0 || p.AllocationIndex >= source->allocationUsed || !source->patchSide)
        return nullptr;
    const uint32_t side = source->patchSide[k];
    if (side == 0 || side >= source->sideUsed)
        return nullptr;
    __SvcAllocation *record = source->side[side].record;
    // The handle comparison guards against a side entry that no longer belongs to this list entry.
    if (!record || source->allocationList[p.AllocationIndex].hAllocation != record->backingHandle)
        return nullptr;
    return record;
}

// Copies the dwords first and then rebuilds their patches against the side context's own lists,
// because list indices and buffer offsets of the source mean nothing there.
HRESULT LinkedCopyBlockInto(__CmContext *side, __CmContext *source, const uint32_t *start, uint32_t dwords,
                      uint32_t patchMark)
{
    // The count can be below the mark if the source's lists were emptied after the mark was taken;
    // this keeps the subtraction from wrapping.
    const uint32_t patches = source->patchCount > patchMark ? source->patchCount - patchMark : 0;
    uint32_t *at = nullptr;
    __CmSpaceRequest request = {};
    request.count = dwords;
    request.writePointer = &at;
    if (FAILED(cmReserve(side, &request)) || !at)
        return E_FAIL;
    // Every patch may list one allocation: a side context that cannot hold
    // them all takes nothing.
    if (uint64_t(side->allocationUsed) + patches > side->allocationListSize ||
        uint64_t(side->patchCount) + patches > side->patchListSize) {
        LinkedCommitSide(side, 0);
        return E_FAIL;
    }
    std::memcpy(at, start, size_t(dwords) * 4);
    // Patch offsets are in bytes from the start of the buffer, while the pointers count dwords.
    const uint64_t blockOffset = uint64_t(start - source->bufferStart) * 4;
    HRESULT status = S_OK;
    for (uint32_t k = patchMark; k < source->patchCount && k < source->patchListSize; k++) {
        const D3DDDI_PATCHLOCATIONLIST &p = source->patchList[k];
        // Only patches of the block's own dwords move with it.
        if (p.PatchOffset < blockOffset || p.PatchOffset >= blockOffset + uint64_t(dwords) * 4)
            continue;
        __SvcAllocation *record = LinkedPatchRecord(source, k);
        __CmReference reference = {};
        reference.allocation = record;
        reference.flags = record && source->allocationList[p.AllocationIndex].WriteOperation ? kCmReferenceWrite : 0;
        reference.slotId = p.SlotId;
        reference.driverId = p.DriverId;
        // The source patch holds an offset into the backing allocation; taking off the record's
        // own start makes it relative to the record again.
        reference.offset = record ? p.AllocationOffset - record->backingOffset : 0;
        // For a block starting at dword 256, blockOffset is 1024; a patch at byte 1032 lands on at
        // + 2.
        reference.commandAddress = at + (p.PatchOffset - blockOffset) / 4;
        const HRESULT added = record ? cmAddAllocation(side, &reference) : cmAddPatch(side, &reference);
        if (FAILED(added))
            status = added;
    }
    LinkedCommitSide(side, dwords);
    return status;
}

} // namespace

uint32_t LinkedScratchSizeCode(uint32_t chipCode, uint32_t scratchBytes)
{
    const uint32_t u = scratchBytes / 64;
    // Below 2112 bytes, u is at most 32 and quarters at most 8, so quarters - 1 fits in the three
    // bits under the 8. 1024 bytes give u = 16, quarters = 4 and code 3 | 8 = 11. At 2112 quarters
    // would be 9, and 8 | 8 would collide with the smallest size's code.
    if (chipCode == kCilChip16 && scratchBytes < 2112) {
        const uint32_t quarters = (u + 3) / 4;
        return ((quarters > 1 ? quarters : 1) - 1) | 8;
    }
    // Here the unit is 4096 bytes, rounded up, with a minimum of one block. The code is the base-2
    // logarithm: 16384 bytes give u = 256, four blocks and code 2.
    uint32_t blocks = (u + 63) / 64;
    if (blocks < 1)
        blocks = 1;
    uint32_t code = 0;
    while (blocks >>= 1)
        code++;
    return code;
}

// A single GPU is a success without a record, which is why the other routines accept a null
// LinkedRecord. Two or more GPUs get the record, then the contexts, then the optional
// synchronisation objects.
HRESULT InitLinkedGpus(HardwareDevice10 *hw)
{
    Device10 *device = hw->device;
    __CmDevice &cm = device->cm;
    hw->multiGpu = nullptr;
    cm.contextCount = 1;
    const Adapter10 *adapter = AdapterOf(device);
    const uint32_t n = adapter ? adapter->gpuCount : 1;
    if (n < 2)
        return S_OK;
    if (n > kLinkedMaxGpus10)
        return E_FAIL;

    auto *l = reinterpret_cast<LinkedGpuRecord *>(LinkedAreaOf(device));
    // The progress counts have to be zero before the first context is made, since the clean-up
    // relies on them.
    std::memset(l, 0, sizeof *l);
    l->hw = hw;
    l->gpuCount = n;
    l->allGpus = (1u << n) - 1;
    // Starting at 1 makes the first flip expect ring position 0: (1 + size - 1) % size.
    l->frameCounter = 1;
    cm.contextCount = n;
    const HRESULT status = LinkedCreateContexts(device, l);
    if (FAILED(status))
        return status;
    LinkedCreateSyncObjects(cm, l);
    // Published after the contexts exist, so a failed creation leaves no record for the shutdown
    // to find.
    hw->multiGpu = l;
    cm.targetMask = l->allGpus;
    return S_OK;
}

// Mode 0 keeps the record and its contexts but makes ActiveLinkedRecord return null. hw->cil and
// its options have to be filled in before this call.
HRESULT ChooseLinkedGpuMode(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = LinkedRecord(hw);
    if (!l)
        return S_OK;
    __CilDevice *cil = hw->cil;
    l->allGpus = (1u << l->gpuCount) - 1;
    l->linkedFrames = hw->linkedFrameCount;
    uint32_t mode = 0;
    if (l->gpuCount > 1 && cil->options.QxGDW_MultiG_Enable) {
        // A forced default is taken as it stands; the profile word contributes its low two bits,
        // so 0 to 3.
        mode = cil->options.QxGDW_MultiG_ForceDefaultMode
                   ? cil->options.QxGDW_MultiG_DefaultMode
                   : d3d10ProfileWord(hw->device->profile, kProfLinkedGpuWord) & 3;
    }
    l->mode = mode;
    cil->multiGpuMode = mode;
    if (mode) {
        cil->options.QxGDW_D3D_SwCulling = 0;
        cil->options.QxGDW_D3D_EnableTMPBuffer = 0;
    }
    return S_OK;
}

void ShutdownLinkedGpus(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = LinkedRecord(hw);
    if (!l)
        return;
    __CmDevice &cm = hw->device->cm;
    // Whatever the mode: a device that never ran linked still owns what
    // its creation made.
    DropPresentMirrors(l);
    ReleaseLinkedScratch(l);
    // The command manager goes back to GPU 0 before the other contexts are destroyed, so that its
    // current index does not name one that is gone.
    cm.targetMask = 1;
    cm.lastMask = 1;
    cm.currentIndex = 0;
    LinkedDestroyContexts(cm, l);
    LinkedDestroyExtraContext(cm, l);
    hw->multiGpu = nullptr;
}

// Discards what the main and side contexts have recorded, including blocks still waiting for the
// handshake.
HRESULT ResetLinkedContexts(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = LinkedRecord(hw);
    if (!l)
        return S_OK;
    __CmDevice &cm = hw->device->cm;
    const uint32_t saved = cm.currentIndex;
    for (uint32_t g = 0; g < l->gpuCount; g++) {
        // The context being reset is made current for the call; the caller's index comes back
        // after the loop.
        cm.currentIndex = g;
        if (g < cm.contextCount && cm.contexts[g])
            cmResetBuffer(cm.contexts[g]);
        if (l->side[g])
            cmResetBuffer(l->side[g]);
    }
    l->sidePending = 0;
    cm.currentIndex = saved;
    return S_OK;
}

// Taken when a block is reserved and used by BroadcastRecordedCommands when it ends. The patch
// count separates the block's patches from those of earlier commands.
void NoteRecordingStart(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = LinkedRecord(hw);
    __CmContext *context = cmCurrentContext(&hw->device->cm);
    if (!l || !l->recording || !context)
        return;
    l->recordStart = hw->cmdBegin;
    l->recordAllocations = context->allocationUsed;
    l->recordPatches = context->patchCount;
}

// The allocation mark is unused, because allocations are found through the patches. If one GPU's
// copy fails, the GPUs already served keep their pending bits.
HRESULT BroadcastBlock(LinkedGpuRecord *l, __CmContext *source, const uint32_t *start, uint32_t dwords,
                       uint32_t, uint32_t patchMark)
{
    if (!source || !start || dwords == 0)
        return S_OK;
    HRESULT status = S_OK;
    for (uint32_t g = 0; g < l->gpuCount; g++) {
        if (!(l->recordMask & (1u << g)) || !l->side[g])
            continue;
        const HRESULT copied = LinkedCopyBlockInto(l->side[g], source, start, dwords, patchMark);
        if (FAILED(copied))
            return E_FAIL;
        l->sidePending |= 1u << g;
    }
    return status;
}

HRESULT BroadcastRecordedCommands(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = LinkedRecord(hw);
    if (!l || !l->recording || !l->recordStart)
        return S_OK;
    __CmContext *source = cmCurrentContext(&hw->device->cm);
    const uint32_t *start = l->recordStart;
    // The mark is consumed before the checks, so one block is broadcast at most once even if this
    // call fails.
    l->recordStart = nullptr;
    // A start outside the current buffer's written part means the buffer was reset or the context
    // changed since the mark, and the dwords can't be trusted to be the block.
    if (!source || start < source->bufferStart || start > source->writePointer)
        return E_FAIL;
    const uint32_t dwords = uint32_t(source->writePointer - start);
    return BroadcastBlock(l, source, start, dwords, l->recordAllocations, l->recordPatches);
}

// Waits until recording is over, then handles the pending GPUs one by one and stops after the
// first failure.
HRESULT LinkedContextHandshake(LinkedGpuRecord *l)
{
    if (l->recording || !l->sidePending)
        return S_OK;
    __CmDevice &cm = l->hw->device->cm;
    const uint32_t saved = cm.currentIndex;
    HRESULT status = S_OK;
    for (uint32_t g = 0; g < l->gpuCount && SUCCEEDED(status); g++) {
        if (!(l->sidePending & (1u << g)) || g >= cm.contextCount)
            continue;
        __CmContext *main = cm.contexts[g];
        __CmContext *side = l->side[g];
        // Main work still in the command buffer has to be submitted first, or the signal below
        // would be queued ahead of it.
        cmFlushAll(&cm);
        // The side context runs after its GPU's main work, and the main
        // context's next work after the side context's.
        status = LinkedSignalOn(cm, main->hContext, side->mutex[0]);
        if (SUCCEEDED(status))
            status = LinkedWaitOn(cm, side->hContext, side->mutex[0]);
        if (SUCCEEDED(status))
            status = cmRender(side);
        if (SUCCEEDED(status))
            status = LinkedSignalOn(cm, side->hContext, main->mutex[0]);
        if (SUCCEEDED(status))
            status = LinkedWaitOn(cm, main->hContext, main->mutex[0]);
        // Cleared after success or failure alike; the GPUs after a failed one keep their bits for
        // a later call.
        l->sidePending &= ~(1u << g);
    }
    cm.currentIndex = saved;
    return status;
}

void ReleaseLinkedScratch(LinkedGpuRecord *l)
{
    CilAllocRecord *saved = l->savedScratch;
    // The record lets go of the buffer before it is released, so a second call finds nothing to
    // free.
    l->savedScratch = nullptr;
    l->stateFlags &= ~kLinkedScratchPending;
    if (!saved)
        return;
    // The allocation itself needs a live common-layer device to be destroyed; the heap copy of its
    // record is freed in either case.
    if (saved->handle && l->hw->cilCreated)
        cilDestroyAllocation(saved, l->hw->cil);
    osFreeMem(saved);
}
