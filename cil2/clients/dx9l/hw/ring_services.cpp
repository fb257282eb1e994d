// The hardware device's services over the common layer's fence memory
// (111-113) and upload ring (117-121), for its software paths.
#include "device/fence_memory.h"
#include "hw/hw_device.h"
#include "upload/upload.h"

namespace
{

__CilDevice *Cil(HardwareDevice *hw)
{
    return hw->cilCreated ? hw->cil : nullptr;
}

} // namespace

// a: where the object goes (holding null), b: its owner GPU.
HRESULT HwCreateFenceMemory_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    __CilDevice *cil = Cil(hw);
    return cil ? cilCreateFenceMemory(cil, reinterpret_cast<void **>(a), static_cast<uint32_t>(b)) : E_FAIL;
}

// a: the object, b and c: the value's low and high words, d: the cursor or 0.
HRESULT HwEmitFenceWrite_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    __CilDevice *cil = Cil(hw);
    return cil ? cilEmitFenceWrite(reinterpret_cast<void *>(a), static_cast<uint32_t>(b),
                                   static_cast<uint32_t>(c), 0, reinterpret_cast<uint32_t **>(d), cil)
               : E_FAIL;
}

HRESULT HwDestroyFenceMemory_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    __CilDevice *cil = Cil(hw);
    return cil ? cilDestroyFenceMemory(cil, reinterpret_cast<void *>(a)) : E_FAIL;
}

// a: the request {size, flags, offset out}.
HRESULT HwUploadRingAlloc_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    __CilDevice *cil = Cil(hw);
    return cil ? cilUploadRingAlloc(cil, reinterpret_cast<CilUploadRingRequest *>(a)) : E_FAIL;
}

// a: the bytes written into the range (0: nothing).
HRESULT HwUploadRingFence_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    __CilDevice *cil = Cil(hw);
    return cil ? cilUploadRingFence(cil, static_cast<uint32_t>(a)) : E_FAIL;
}

// a, b, c: where the allocation record, the CPU address and the size go.
HRESULT HwGetUploadRingInfo_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord)
{
    __CilDevice *cil = Cil(hw);
    return cil ? cilUploadRingInfo(cil, reinterpret_cast<CilAllocRecord **>(a),
                                   reinterpret_cast<uint8_t **>(b), reinterpret_cast<uint32_t *>(c))
               : E_FAIL;
}

HRESULT HwUploadRingAttach_(HardwareDevice *hw, HwWord, HwWord, HwWord, HwWord)
{
    if (__CilDevice *cil = Cil(hw))
        cilUploadRingAttach(cil);
    return S_OK;
}

HRESULT HwUploadRingDetach_(HardwareDevice *hw, HwWord, HwWord, HwWord, HwWord)
{
    if (__CilDevice *cil = Cil(hw))
        cilUploadRingDetach(cil);
    return S_OK;
}
