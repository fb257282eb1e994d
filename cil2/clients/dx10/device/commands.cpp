// Command writing of the hardware device: the write window over a
// reservation of the current GPU context (its spin word held in between),
// direct writing, the command manager's client requests, the flush and the
// per-draw chip-image dump.
#include <cstdio>
#include <cstring>

#include "device/hw_device10.h"
#include "device/linked/linked_gpus.h"
#include "mm/mm.h"
#include "os/os.h"
#include "windows.h"

namespace
{

uint32_t g_chipImageDumps; // one counter for every device of the process

void ResetChipImageRecord(HardwareDevice10 *)
{
    // The linked-adapter bookkeeping words of the buffer's allocation record
    // exist only with a multi-GPU record, which is not built yet.
}

HRESULT BatchHeader(HardwareDevice10 *hw, Hw10PrivateRequest *request)
{
    if (!request->pointer || request->count < kHw10BatchHeaderDwords)
        return E_OUTOFMEMORY;
    hw->cil->commandBufferDwords = request->count;
    hw->batchHeaderFlag = 1;
    hw->batchHeader = request->pointer;
    if (hw->chipImage[0].handle) {
        // A residency reference: offset -1 is never patched.
        AddAllocationListEntry(kHw10ChipImageKind, &hw->device->cm, request->pointer,
                               reinterpret_cast<__SvcAllocation *>(uintptr_t(hw->chipImage[0].handle)), 0, 1,
                               0xFFFFFFFF, 0);
        if (hw->multiGpu)
            ResetChipImageRecord(hw);
    }
    std::memset(request->pointer, 0, kHw10BatchHeaderDwords * 4);
    request->count = kHw10BatchHeaderDwords;
    return S_OK;
}

} // namespace

HRESULT hw10PrivateRequest(HardwareDevice10 *hw, Hw10PrivateRequest *request)
{
    if (!request || !hw->cilCreated)
        return E_INVALIDARG;
    __CmDevice &cm = hw->device->cm;
    switch (request->type) {
    case kHw10RequestBatchHeader:
        return BatchHeader(hw, request);
    case kHw10RequestEndOfBatch:
        if (cm.currentIndex < 2)
            cilCommitSubmittedFences(hw->cil, cm.lastMask);
        request->count = 0;
        return S_OK;
    case kHw10RequestSideTableSize:
        request->count = cilDriverIdBase[kCilReferenceKinds];
        return S_OK;
    case kHw10RequestStateRestore: {
        if (!request->pointer || request->count < kHw10StateRestoreDwords)
            return E_OUTOFMEMORY;
        // The block binds from the command manager's slot table.
        if (!cm.slotTable)
            return E_INVALIDARG;
        uint32_t *cursor = request->pointer;
        const HRESULT status = cilEmitDrawState(cm.slotTable, hw->cil, &cursor);
        if (FAILED(status))
            return status;
        const uint32_t written = uint32_t(cursor - request->pointer);
        request->count = written <= request->count ? written : request->count;
        for (auto &stage : hw->shaderResourceDirty)
            for (uint32_t &mask : stage)
                mask = ~0u;
        return S_OK;
    }
    case kHw10RequestSubmissionFailed:
        MarkAllStateDirty(hw);
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT hw10Flush(HardwareDevice10 *hw)
{
    if (!hw->cilCreated)
        return S_OK;
    return cmFlushAll(&hw->device->cm);
}

HRESULT BeginCommands(HardwareDevice10 *hw, uint32_t dwords)
{
    const HRESULT status = cmSpanBegin(&hw->device->cm, hw, dwords);
    if (SUCCEEDED(status) && hw->multiGpu)
        NoteRecordingStart(hw);
    return status;
}

HRESULT EndCommands(HardwareDevice10 *hw)
{
    if (!hw->cmdBegin)
        return E_FAIL;
    HRESULT status = cmSpanEnd(&hw->device->cm, hw, "QxD3D10");
    if (hw->multiGpu) {
        const HRESULT broadcast = BroadcastRecordedCommands(hw);
        if (SUCCEEDED(status) && FAILED(broadcast))
            status = broadcast;
    }
    return status;
}

HRESULT BeginDirectCommands(HardwareDevice10 *hw)
{
    return cmSpanBeginDirect(&hw->device->cm, hw);
}

HRESULT AbandonDirectCommands(HardwareDevice10 *hw)
{
    // The references listed since direct writing began go with it.
    if (__CmContext *context = cmCurrentContext(&hw->device->cm)) {
        context->allocationUsed = context->allocationMark;
        context->patchCount = context->patchMark;
    }
    hw->cmdDirect = hw->cmdCursor = nullptr;
    return S_OK;
}

void EmitChipImageBase(HardwareDevice10 *hw, uint32_t **cursor)
{
    if (!hw->cil->options.QxGDW_DumpChipImagePerDraw || !cursor || !*cursor)
        return;
    uint32_t *packet = *cursor;
    *packet++ = 0x54000000;
    *packet++ = cilDeviceChipCode(hw->cil) == kCilChip14 ? 0x29000000 : 0x28008000;
    *packet = hw->chipImage[0].gpuAddress;
    if (hw->chipImage[0].handle)
        AddAllocationListEntry(kHw10ChipImageKind, &hw->device->cm, *cursor,
                               reinterpret_cast<__SvcAllocation *>(uintptr_t(hw->chipImage[0].handle)), 0, 1,
                               0, 2);
    *cursor += 3;
}

uint32_t hw10ChipImageDumpCount()
{
    return g_chipImageDumps;
}

HRESULT DumpChipImage(HardwareDevice10 *hw)
{
    __CilDevice *cil = hw->cil;
    __CmDevice *cm = &hw->device->cm;
    cmFlushAll(cm);
    // The path option and the file name must fit the platform's path limit;
    // a longer one is refused and nothing is written.
    char path[MAX_PATH];
    const int length = std::snprintf(path, sizeof path, "%sDUMP\\DRAW%04u.IMG",
                                     cil->options.QxGSZ_ChipImage_Command_Dump_Path, g_chipImageDumps);
    if (length < 0 || length >= int(sizeof path)) {
        OutputDebugStringA("QxD3D10: chip-image dump path longer than MAX_PATH; no dump written\n");
        return E_INVALIDARG;
    }
    g_chipImageDumps++;
    if (!hw->chipImage[0].handle)
        return S_OK;
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(hw->chipImage[0].handle));
    lock.flags = kMmLockReadOnly;
    if (FAILED(mmLock(cm, &lock))) {
        OutputDebugStringA("QxD3D10: the chip-image buffer could not be locked; no dump written\n");
        return S_OK;
    }
    hw->chipImageCpu = lock.cpu;
    if (!osWriteFileMapped(path, lock.cpu, hw10ChipImageBytes(hw), 0))
        OutputDebugStringA("QxD3D10: the chip-image dump file could not be written\n");
    __SvcAllocation *record = lock.record;
    const __MmUnlockRequest unlock = {1, &record};
    mmUnlock(&unlock, cm);
    hw->chipImageCpu = nullptr;
    return S_OK;
}
