// Command-manager records: the driver-wide record (id 0) and one record per
// WGL context index, made at its first make-current, with ids 1 to 255 from
// a table of used ids. A record's GPU contexts are the common layer's
// command-manager contexts over the service layer's callbacks.
//
// No half-made record: a record whose GPU contexts cannot be created is
// freed at once and its slot stays empty.
#include <cstring>

#include "hw/buffers.h"
#include "hw/driver.h"
#include "os/os.h"

namespace
{

// Builds, attaches, resets and tears down command-manager records, which are found in two ways: by
// WGL context index through g_indexSlots and by id through g_recordTable. The two numbers are
// independent, since an index receives the lowest free id. __glHwCreateIndexCmRecord picks the id
// and __glHwCreateCmRecord fills the record, while __glHwReleaseIndex undoes both and only then
// gives the id back. Attaching links a record with a hardware device in both directions, and
// detaching returns the device to the driver-wide record.
uint8_t g_idUsed[kGlCmMaxIndexes];
__GlCmRecord *g_recordTable[kGlCmMaxIndexes][2];
__GlCmRecord *g_indexSlots[kGlCmMaxIndexes];

const __CmHookOps kCommandCallbackOps = {nullptr, __glHwCommandCallback};

// Dwords, allocation entries and patch entries the OpenGL build keeps free
// at the end of each buffer and list.
constexpr uint32_t kReserveCommandDwords = 5;
constexpr uint32_t kReserveAllocationEntries = 2;
constexpr uint32_t kReservePatchEntries = 1;

// Frees memory alone. The GPU contexts are reached through the record, so svcDestroyContexts has
// to run first.
void FreeRecord(__GlCmRecord *record)
{
    for (__GlCmGpuContext &gpu : record->gpu)
        osFreeMem(gpu.workBuffer);
    osFreeMem(record);
}

} // namespace

uint32_t __glHwCreateCmRecord(uint32_t id, __GlCmRecord **slot)
{
    *slot = nullptr;
    if (id >= kGlCmMaxIndexes)
        return 0;
    __GlCmRecord *record = nullptr;
    if (osAllocMem(sizeof *record, kTagGeneral, reinterpret_cast<void **>(&record)) != kOsOk)
        return 0;
    *slot = record;
    __GlDriverRecord *driver = &__glDriverRecordTable[0];
    record->driverRecord = driver;
    record->adapter = driver->adapter;
    record->device = driver->device;
    // Multi-GPU programs ask the kernel driver how many GPUs are linked.
    record->gpuCount = 1;
    if (glDriver.multiGpu) {
        const uint32_t linked = svcQueryGpuCount(record);
        // gpuCount bounds the later loops over the GPU entries, so the reported number is capped
        // at kCmMaxContexts.
        record->gpuCount = linked > kCmMaxContexts ? kCmMaxContexts : linked;
    }
    record->id = id;
    record->hook.ops = &kCommandCallbackOps;
    record->head.hook = &record->hook;
    record->driverWide = id == 0;
    record->driverWord = glDriver.surfaceLayout[0];
    // The length is capped, so a path without a terminator in range is cut off. The terminator
    // goes behind the copied characters, so dumpDirectory needs room for kGlCmDumpPathChars plus
    // one.
    const size_t dumpChars = strnlen(glDriverOptions.dumpPath, kGlCmDumpPathChars);
    std::memcpy(record->dumpDirectory, glDriverOptions.dumpPath, dumpChars);
    record->dumpDirectory[dumpChars] = '\0';
    record->dumpSwitch = glDriverOptions.dumpCommandData;
    record->head.options = __glDriverState.hw.deviceLive ? &__glDriverState.hw.cil.options : nullptr;
    if (!svcCreateFlipContext(record)) {
        svcDestroyContexts(record); // what was made before the failure
        FreeRecord(record);
        *slot = nullptr;
        return 0;
    }
    for (uint32_t i = 0; i < record->gpuCount; i++) {
        __GlCmGpuContext &gpu = record->gpu[i];
        // Both links of a head point at the head itself, which is an empty circular list. These
        // addresses lie inside the record, so it must not be moved or copied bytewise.
        gpu.listHeads[0][0] = gpu.listHeads[0][1] = &gpu.listHeads[0];
        gpu.listHeads[1][0] = gpu.listHeads[1][1] = &gpu.listHeads[1];
        if (osAllocMem(kGlCmWorkBufferBytes, kTagGeneral, reinterpret_cast<void **>(&gpu.workBuffer)) != kOsOk) {
            svcDestroyContexts(record);
            FreeRecord(record);
            *slot = nullptr;
            return 0;
        }
    }
    // Entered only after the contexts and work buffers exist, so a failed creation leaves its id
    // free and no table entry behind.
    g_recordTable[id][0] = g_recordTable[id][1] = record;
    g_idUsed[id] = 1;
    if (!record->driverWide)
        __glHwCreateCmFences(record);
    return 1;
}

uint32_t __glHwCreateIndexCmRecord(uint32_t index)
{
    if (index == 0 || index >= kGlCmMaxIndexes || g_indexSlots[index])
        return 0;
    // The search starts at 1 because 0 belongs to the driver-wide record. If indexes 7 and 3 come
    // first they get ids 1 and 2; once index 7 is released, the next new index gets id 1.
    for (uint32_t id = 1; id < kGlCmMaxIndexes; id++)
        if (!g_idUsed[id])
            return __glHwCreateCmRecord(id, &g_indexSlots[index]);
    return 0;
}

uint32_t __glHwDestroyCmRecord(__GlCmRecord **slot)
{
    __GlCmRecord *record = *slot;
    if (!record)
        return 0;
    // Read before the record is freed, because the caller needs it to clear g_idUsed, which stays
    // set here. A result of 0 means either an empty slot or the driver-wide record.
    const uint32_t id = record->id;
    if (!record->driverWide)
        __glHwDestroyCmFences(record);
    mmiDestroyAllocationManager(&record->head);
    svcDestroyContexts(record);
    osFreeMem(record->head.slotTable);
    g_recordTable[id][0] = g_recordTable[id][1] = nullptr;
    FreeRecord(record);
    *slot = nullptr;
    return id;
}

void __glHwAttachCmRecord(__GlHwDevice *hw, __GlCmRecord *record)
{
    hw->cm = record;
    record->attachedHw = hw;
    record->attached = 1;
    for (uint32_t i = 0; i < record->gpuCount; i++)
        record->gpu[i].perGpuBlock = hw->perGpuBlocks[i];
    record->driverWord = glDriver.surfaceLayout[0];
    // Both words are set to 1 on attaching; __glHwResetCmContexts later sets the second one again.
    // __glHwAttachDriverCmRecord links the blocks without writing to them.
    for (uint32_t i = 0; i < record->gpuCount; i++)
        hw->perGpuBlocks[i][0] = hw->perGpuBlocks[i][1] = 1;
}

void __glHwDetachCmRecord(__GlHwDevice *hw, __GlCmRecord *record)
{
    record->attachedHw = nullptr;
    record->attached = 0;
    for (__GlCmGpuContext &gpu : record->gpu)
        gpu.perGpuBlock = nullptr;
    hw->cm = glDriver.driverCm;
}

void __glHwAttachDriverCmRecord()
{
    __GlCmRecord *record = glDriver.driverCm;
    __GlHwDevice *hw = &__glDriverState.hw;
    record->attachedHw = hw;
    record->attached = 1;
    hw->cm = record;
    for (uint32_t i = 0; i < record->gpuCount; i++)
        record->gpu[i].perGpuBlock = hw->perGpuBlocks[i];
}

void __glHwResetCmContexts(__GlCmRecord *record)
{
    const uint32_t current = record->currentGpu;
    for (uint32_t i = 0; i < record->head.contextCount; i++) {
        // currentGpu follows the loop while each context is reset, and the caller's value is put
        // back at the end.
        record->currentGpu = i;
        __CmContext *context = record->head.contexts[i];
        // The buffer starts again with its batch header, which the kernel
        // driver looks for in every batch.
        cmResetBuffer(context);
        // Taken off in place, so it belongs after cmResetBuffer and once per reset: 1000 becomes
        // 995, and 5 or less becomes 0 without wrapping.
        context->remaining = context->remaining > kReserveCommandDwords ? context->remaining - kReserveCommandDwords : 0;
        // Worked out from the full capacity, so repeated resets do not shrink it: 128 entries give
        // 126 each time. A missing list or a capacity of 2 or less gives 0.
        context->allocationListSize =
            context->allocationList && context->sideCapacity > kReserveAllocationEntries
                ? context->sideCapacity - kReserveAllocationEntries
                : 0;
        context->patchCount = 0;
        context->patchListSize = context->patchList && context->patchSideCapacity > kReservePatchEntries
                                     ? context->patchSideCapacity - kReservePatchEntries
                                     : 0;
        context->queuedBuffers = context->queuedRun = context->queuedSum = 0;
        context->reserved = 0;
        if (record->gpu[i].perGpuBlock)
            record->gpu[i].perGpuBlock[1] = 1;
    }
    record->currentGpu = current;
}

uint32_t __glHwCreateCmFences(__GlCmRecord *record)
{
    if (!glDriver.allocationManager && !record->driverWide)
        return 1;
    __CmDeviceCallbacks &hooks = record->head.fenceCallbacks;
    hooks.createFenceMemory = __glHwCreateFenceMemory;
    hooks.writeFence = __glHwEmitFenceWrite;
    hooks.fencePassed = __glHwFencePassed;
    hooks.readFence = __glHwFenceRead;
    hooks.destroyFenceMemory = __glHwDestroyFenceMemory;
    hooks.context = record;
    const uint32_t current = record->currentGpu;
    uint32_t made = 1;
    for (uint32_t i = 0; i < record->gpuCount; i++) {
        record->currentGpu = i;
        // A failure on one GPU is noted in the result, but the loop still tries the others.
        if (FAILED(hooks.createFenceMemory(record, &record->fenceMemory[i])))
            made = 0;
    }
    record->currentGpu = current;
    record->head.amFenceMemory = record->fenceMemory[0];
    return made;
}

void __glHwDestroyCmFences(__GlCmRecord *record)
{
    __CmDeviceCallbacks &hooks = record->head.fenceCallbacks;
    // Skips GPUs without fence memory and clears each released pointer, so a second call does
    // nothing more.
    for (void *&memory : record->fenceMemory)
        if (memory && hooks.destroyFenceMemory) {
            hooks.destroyFenceMemory(record, memory);
            memory = nullptr;
        }
    record->head.amFenceMemory = nullptr;
}

__GlCmRecord *__glHwIndexCmRecord(uint32_t index)
{
    return index < kGlCmMaxIndexes ? g_indexSlots[index] : nullptr;
}

uint32_t __glHwCmIdUsed(uint32_t id)
{
    return id < kGlCmMaxIndexes ? g_idUsed[id] : 0;
}

uint32_t __glHwReleaseIndex(int32_t slot, void (*freeBlock)(void *))
{
    if (slot < 0 || uint32_t(slot) >= kGlCmMaxIndexes)
        return 1;
    __glHwDestroyStreamBuffers(uint32_t(slot), freeBlock);
    const uint32_t id = __glHwDestroyCmRecord(&g_indexSlots[slot]);
    // The id becomes free only after the record is gone, so a new record cannot take it while the
    // old one is still being torn down.
    if (id != 0)
        g_idUsed[id] = 0;
    return 1;
}
