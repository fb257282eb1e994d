// Destruction of the hardware device. Every release is skipped when its
// object is absent, so a device whose construction stopped at any step is
// destroyed safely.
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/coherence.h"
#include "hw/draw.h"
#include "hw/hw_device.h"
#include "hw/shader_objects.h"
#include "hw/video_methods.h"
#include "query/query.h"
#include "video/job/video_job.h"
#include "mm/mm.h"
#include "os/os.h"
#include "wire/control_records.h"

// Tears the device down from its dependents to the common-layer device they were made on. Since
// cilCreated is cleared at the end, a second call finds nothing to do and returns S_OK.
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
    DestroyOutputSurfaces(hw);
    hwReleaseLiveObjects(hw);
    DestroyAfrLinks(hw);
    // The escape hands the kernel record back and the field is zeroed, so it cannot be sent twice.
    if (cm && cil->kernelSharedRecord) {
        QxgmEscapeRecord record;
        d3d9DeviceEscape(device, 27, cil->kernelSharedRecord, 0, &record);
        cil->kernelSharedRecord = 0;
    }
    for (HwStageRecord *stage : {&hw->vertexStage, &hw->geometryStage, &hw->pixelStage})
        cilDestroyStageBinding(cil, stage);
    hashDestroy(hw->linkage.cache);
    hw->linkage.cache = nullptr;
    // The programs are reachable only through the entries here, so they are freed before the table
    // goes. The walk covers the whole capacity, not just the entries in use.
    if (hw->fetchCache) {
        // Each entry owns its program.
        for (uint32_t i = 0; i < hw->fetchCache->capacity; i++) {
            auto *entry = static_cast<HwFetchEntry *>(hashItem(hw->fetchCache, int32_t(i)));
            osFreeMem(entry->program);
            entry->program = nullptr;
        }
        hashDestroy(hw->fetchCache);
        hw->fetchCache = nullptr;
    }
    hashDestroy(hw->depthStencilCache);
    hw->depthStencilCache = nullptr;
    ReleaseComposeRectsAllocation(hw);
    if (hw->st.scratch.buffer.allocation.handle)
        cilDestroyAllocation(&hw->st.scratch.buffer.allocation, cil);
    // Iterates by reference, so the device's own record is passed on and not a copy.
    for (CilAllocRecord &image : hw->chipImage)
        if (image.handle)
            cilDestroyAllocation(&image, cil);
    DestroyGeometryPassThrough(hw);
    perfDestroyCounterPool(cil, &hw->counters);
    if (hw->smallPool)
        smallPoolDestroy(hw->smallPool);
    hw->smallPool = nullptr;
    ReleaseDeviceVideoObjects(hw);
    FreeVideoKernelTable(cil);
    DestroyCrossGpuObjects(hw);
    // This comes last because the releases above still use cil, either as an argument or through
    // hw->cil, as ReleaseComposeRectsAllocation does.
    cilDestroyDevice(cil);
    // hw->cil keeps its old value, so this flag is what tells later callers the pointer is dead;
    // DrawWithState tests it too.
    hw->cilCreated = 0;
    return S_OK;
}
