// Destruction of the hardware device. Every release is skipped when its
// object is absent, so a device whose construction stopped at any step is
// destroyed safely.
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "wire/control_records.h"

HRESULT hwDestroy(HardwareDevice *hw)
{
    D3D9Device *device = hw->device;
    __CilDevice *cil = hw->cilCreated ? hw->cil : nullptr;
    if (!cil)
        return S_OK;
    if (cil->options.QxGDW_BridgeTimeStamp)
        cilDumpTimeStamps(cil);
    __CmDevice *cm = cil->cm;
    if (cm)
        cmFlushAll(cm);
    if (cm && cil->kernelSharedRecord) {
        QxgmEscapeRecord record;
        d3d9DeviceEscape(device, 27, cil->kernelSharedRecord, 0, &record);
        cil->kernelSharedRecord = 0;
    }
    for (HwStateGroup *group : {&hw->groupA, &hw->groupB, &hw->groupC})
        for (CilAllocRecord &allocation : group->allocations)
            if (allocation.handle)
                cilDestroyAllocation(&allocation, cil);
    hashDestroy(hw->default3D.cache);
    hw->default3D.cache = nullptr;
    if (hw->tableA) {
        // Each entry's fourth word owns a heap block.
        for (uint32_t i = 0; i < hw->tableA->capacity; i++) {
            void **owned =
                reinterpret_cast<void **>(static_cast<uint8_t *>(hashItem(hw->tableA, int32_t(i))) + 12);
            osFreeMem(*owned);
            *owned = nullptr;
        }
        hashDestroy(hw->tableA);
        hw->tableA = nullptr;
    }
    hashDestroy(hw->tableB);
    hw->tableB = nullptr;
    for (CilAllocRecord &image : hw->chipImage)
        if (image.handle)
            cilDestroyAllocation(&image, cil);
    osFreeMem(hw->builtinShader);
    hw->builtinShader = nullptr;
    if (hw->smallPool)
        smallPoolDestroy(hw->smallPool);
    hw->smallPool = nullptr;
    ReleaseDeviceVideoState(hw);
    if (hw->multiGpuMode != 0)
        for (void *&fence : device->gpuFences) {
            if (fence)
                cilDestroyFenceMemory(cil, fence);
            fence = nullptr;
        }
    cilDestroyDevice(cil);
    hw->cilCreated = 0;
    return S_OK;
}
