// Command writing of the hardware device's methods: a reservation of the
// current GPU context between BeginHwCommands and EndHwCommands (the
// context's spin word held in between), direct writing, and the per-draw
// chip-image dump.
//
// EndHwCommands commits what lies between the reservation's start and the
// cursor, never more than was reserved; a cursor beyond the reservation (or
// before its start) is an overrun, reported with E_FAIL and a log line.
#include <cstdio>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "windows.h"

namespace
{

uint32_t g_chipImageFiles; // one counter for every device of the process

} // namespace

HRESULT BeginHwCommands(HardwareDevice *hw, uint32_t dwords)
{
    return cmSpanBegin(&hw->device->cm, hw, dwords);
}

HRESULT EndHwCommands(HardwareDevice *hw)
{
    return cmSpanEnd(&hw->device->cm, hw, "QxD3D9");
}

HRESULT BeginHwDirect(HardwareDevice *hw)
{
    return cmSpanBeginDirect(&hw->device->cm, hw);
}

void EmitChipImageCapture(HardwareDevice *hw)
{
    if (!hw->cil->options.QxGDW_DumpChipImagePerDraw || !hw->cmdCursor)
        return;
    uint32_t *packet = hw->cmdCursor;
    if (hw->chipImage[0].handle)
        AddAllocationListEntry(kHwChipImageKind, &hw->device->cm, packet,
                               reinterpret_cast<__SvcAllocation *>(uintptr_t(hw->chipImage[0].handle)), 0, 1,
                               0, 2);
    *hw->cmdCursor++ = 0x54000000;
    *hw->cmdCursor++ = cilDeviceChipCode(hw->cil) == kCilChip14 ? 0x29000000 : 0x28008000;
    *hw->cmdCursor++ = hw->chipImage[0].gpuAddress;
}

HRESULT DumpChipImage(HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    if (!cil->options.QxGDW_DumpChipImagePerDraw || !hw->chipImage[0].handle)
        return S_OK;
    __CmDevice *cm = &hw->device->cm;
    cmFlushAll(cm);
    // The path option and the file name must fit the platform's path limit;
    // a longer one is refused, nothing is written.
    char path[MAX_PATH];
    const int length = std::snprintf(path, sizeof path, "%sDUMP\\DRAW%04u.IMG",
                                     cil->options.QxGSZ_ChipImage_Command_Dump_Path, g_chipImageFiles);
    if (length < 0 || length >= int(sizeof path)) {
        OutputDebugStringA("QxD3D9: chip-image dump path longer than MAX_PATH; no dump written\n");
        return E_INVALIDARG;
    }
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(hw->chipImage[0].handle));
    lock.flags = kMmLockReadOnly;
    if (FAILED(mmLock(cm, &lock)))
        return S_OK; // a failed lock skips the dump
    hw->chipImageCpu = lock.cpu;
    g_chipImageFiles++;
    osWriteFileMapped(path, lock.cpu, hwChipImageBytes(hw), 0);
    __SvcAllocation *record = lock.record;
    const __MmUnlockRequest unlock = {1, &record};
    mmUnlock(&unlock, cm);
    hw->chipImageCpu = nullptr;
    return S_OK;
}
