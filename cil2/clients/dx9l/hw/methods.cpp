// The method table of the hardware device, written once in slot order from
// the list in hw_device.h, and the methods defined here: the typed private
// request (the command manager's hook), Flush, Destroy, the fixed value, the
// binding-slot table and the entries that only answer a constant. The state
// setters are the state area's (state/state.h). Slots whose
// methods are not built yet are named placeholders: they log their name with
// "(not built yet)" once and answer S_OK (setters and services) or E_NOTIMPL
// (methods that create or answer something); the reserved slots log and
// answer E_NOTIMPL.
#include <cstdio>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "device/device.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/shader_objects.h"
#include "hw/video_methods.h"
#include "state/pending_services.h"
#include "state/state.h"
#include "windows.h"

namespace
{

// Dword count of the batch header, and the words the header leaves clear.
HRESULT BatchHeader(HardwareDevice *hw, HwPrivateRequest *request)
{
    __CilDevice *cil = hw->cil;
    if (!request->pointer)
        return E_INVALIDARG;
    cil->commandBufferDwords = request->value;
    hw->privateRequestFlag = 1;
    hw->privateRequestPointer = request->pointer;
    if (hw->chipImage[0].handle) {
        // A residency reference only: offset -1 is never patched.
        AddAllocationListEntry(kHwChipImageKind, &hw->device->cm, request->pointer,
                               reinterpret_cast<__SvcAllocation *>(uintptr_t(hw->chipImage[0].handle)), 0, 1,
                               0xFFFFFFFF, 0);
    }
    std::memset(request->pointer, 0, kHwBatchHeaderDwords * 4);
    request->value = kHwBatchHeaderDwords;
    return S_OK;
}

HRESULT HwPrivateRequest_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *request = reinterpret_cast<HwPrivateRequest *>(a);
    if (!request || !hw->cilCreated)
        return E_INVALIDARG;
    __CilDevice *cil = hw->cil;
    switch (request->type) {
    case kHwRequestBatchHeader:
        if (request->value < kHwBatchHeaderDwords)
            return E_OUTOFMEMORY;
        return BatchHeader(hw, request);
    case kHwRequestEndOfBatch:
        request->value = 0;
        cilCommitSubmittedFences(cil, 1u << hw->device->cm.currentIndex);
        return S_OK;
    case kHwRequestSlotCount:
        request->value = cilDriverIdBase[kCilReferenceKinds];
        return S_OK;
    case kHwRequestDrawState: {
        if (request->value < kHwDrawStateDwords)
            return E_OUTOFMEMORY;
        // The block binds from the caller's slot table.
        if (!request->pointer || !request->extra)
            return E_INVALIDARG;
        uint32_t *cursor = request->pointer;
        const HRESULT status = cilEmitDrawState(static_cast<const __CmSlotEntry *>(request->extra), cil, &cursor);
        if (FAILED(status))
            return status;
        request->value = static_cast<uint32_t>(cursor - request->pointer);
        // The stages' constant pages are taken again after the block.
        if (hw->shadow) {
            hw->shadow->pixelConstants.floatDirty.summary = 0xFFFF;
            hw->shadow->vertexConstants.floatDirty.summary = 0xF;
        }
        return S_OK;
    }
    case kHwRequestInvalidate:
        MarkAllStateDirty(hw);
        return S_OK;
    case kHwRequestBase48:
        request->value = cilDriverIdBase[48];
        return S_OK;
    case kHwRequestBase50:
        request->value = cilDriverIdBase[50] + 47;
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT HwFlush_(HardwareDevice *hw, HwWord, HwWord, HwWord, HwWord)
{
    if (hw->cilCreated && hw->cil->cm)
        cmFlushAll(hw->cil->cm);
    return S_OK;
}

HRESULT HwDestroy_(HardwareDevice *hw, HwWord, HwWord, HwWord, HwWord)
{
    return hwDestroy(hw);
}

HRESULT HwGetFixedValue_(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    return 192;
}

HRESULT HwSetCurrentObject_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    if (hw->cilCreated)
        hw->cil->bindingTable = reinterpret_cast<void **>(a);
    return 0;
}

template <HRESULT Result> HRESULT Constant(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    return Result;
}

template <uint32_t Slot, HRESULT Result> HRESULT NotBuilt(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    static uint8_t logged; // once per slot
    if (!logged) {
        logged = 1;
        drvNotBuilt(kHwMethodNames[Slot]);
    }
    return Result;
}

template <uint32_t Slot> HRESULT Reserved(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    char line[64];
    std::snprintf(line, sizeof line, "QxD3D9: reserved method %u called\n", Slot);
    OutputDebugStringA(line);
    return E_NOTIMPL;
}

} // namespace

const char *const kHwMethodNames[kHwMethodCount] = {
#define QX_HW_NAME(name, kind) #name,
    QX_HW_METHODS(QX_HW_NAME)
#undef QX_HW_NAME
};

#define QX_HW_Built(name) Hw##name##_
#define QX_HW_Setter(name) NotBuilt<kHw##name, S_OK>
#define QX_HW_Create(name) NotBuilt<kHw##name, E_NOTIMPL>
#define QX_HW_Reserved(name) Reserved<kHw##name>
#define QX_HW_One(name) Constant<1>
#define QX_HW_Ok(name) Constant<S_OK>
#define QX_HW_Zero(name) Constant<0>
#define QX_HW_ENTRY(name, kind) QX_HW_##kind(name),
const HwMethodTable kHwMethods = {{QX_HW_METHODS(QX_HW_ENTRY)}};
#undef QX_HW_ENTRY
static_assert(sizeof(kHwMethods.slot) / sizeof(kHwMethods.slot[0]) == kHwMethodCount);

void drvNotBuilt(const char *name)
{
    char line[128];
    std::snprintf(line, sizeof line, "QxD3D9: %s (not built yet)\n", name);
    OutputDebugStringA(line);
}
