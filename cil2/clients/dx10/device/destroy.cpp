// Destruction of the hardware device. Every release is skipped when its
// object is absent, so a device whose initialisation stopped at any step is
// destroyed safely and holds nothing afterwards.
#include "device/debug_channel.h"
#include "device/hw_device10.h"
#include "device/stream_output.h"
#include "mm/mm.h"
#include "os/os.h"
#include "query/query.h"
#include "util/block_pool.h"
#include "util/hash_table.h"

HRESULT hw10Destroy(HardwareDevice10 *hw)
{
    if (!hw->cilCreated) {
        ShutdownLinkedGpus(hw); // contexts made before the common-layer device
        return S_OK;
    }
    __CilDevice *cil = hw->cil;
    __CmDevice &cm = hw->device->cm;
    if (cil->options.QxGDW_BridgeTimeStamp)
        cilDumpTimeStamps(cil);
    cmFlushAll(&cm);
    if (hw->internalBuffer.handle)
        cilDestroyAllocation(&hw->internalBuffer, cil);
    for (CilAllocRecord &block : hw->driverConstants)
        if (block.handle)
            cilDestroyAllocation(&block, cil);
    // The stage records' descriptors and internal resources.
    for (__CilStageBinding &stage : hw->stages)
        cilDestroyStageBinding(cil, &stage);
    hashDestroy(hw->defaultState.cache);
    hw->defaultState.cache = nullptr;
    DestroyStreamOutRings(hw);
    DestroyDebugDump(hw);
    perfDestroyCounterPool(cil, &hw->counters);
    if (hw->draw) {
        if (hw->draw->scratch.allocation.handle)
            cilDestroyAllocation(&hw->draw->scratch.allocation, cil);
        osFreeMem(hw->draw);
        hw->draw = nullptr;
    }
    hashDestroy(hw->stateObjects);
    hw->stateObjects = nullptr;
    for (CilAllocRecord &image : hw->chipImage)
        if (image.handle)
            cilDestroyAllocation(&image, cil);
    DestroyInternalShaders(hw);
    if (hw->smallPool)
        smallPoolDestroy(hw->smallPool);
    hw->smallPool = nullptr;
    // The linked contexts go while the common-layer device can still free
    // what they hold.
    if (hw->multiGpu)
        ShutdownLinkedGpus(hw);
    cilDestroyDevice(cil);
    hw->cilCreated = 0;
    cm.options = nullptr;
    cm.hook = nullptr;
    return S_OK;
}
