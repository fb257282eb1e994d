// The decode modes and codec families, and the hardware device's decode
// methods: the GUID gives the mode, the mode the family, the family the size
// of the codec object and its operations.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "hw/hw_device.h"
#include "os/os.h"

// Indexed by mode number, so the position of an entry carries its meaning and must agree with the
// row of the same mode in kDecodeModes: index 5 is kDecodeMpeg4, as in the kH263B row. Modes 0, 4
// and 18 to 20 have an entry here but no row, so no GUID selects them.
const uint8_t kDecodeModeFamily[kDecodeModeCount] = {
    kDecodeMpeg2,    kDecodeMpeg2,    kDecodeMpeg2,    kDecodeMpeg2,    kDecodeMpeg4,
    kDecodeMpeg4,    kDecodeMpeg4,    kDecodeVc1,      kDecodeVc1,      kDecodeVc1,
    kDecodeVc1,      kDecodeVc1,      kDecodeH264,     kDecodeH264,     kDecodeH264,
    kDecodeH264,     kDecodeH264,     kDecodeH264,     kDecodeNoObject, kDecodeNoObject,
    kDecodeNoObject, kDecodeNoObject, kDecodeNoObject, kDecodeNoObject, kDecodeMpeg2,
};

namespace
{

using namespace decodeguid;

// In the order the GUIDs are compared. The two H.264 VLD names are followed
// by the slice-format text.
constexpr DecodeModeRow kDecodeModes[] = {
    {kMpeg2MoComp, 1, kDecodeMpeg2, "DXVADDI_ModeMPEG2_MOCOMP \r\n"},
    {kMpeg2Idct, 2, kDecodeMpeg2, "DXVADDI_ModeMPEG2_IDCT \r\n"},
    {kH263B, 5, kDecodeMpeg4, "KELM_ModeMPEG4_IDCT \r\n"},
    {kH263C, 6, kDecodeMpeg4, "KELM_ModeMPEG4_VLD \r\n"},
    {kMpeg2Vld, 3, kDecodeMpeg2, "DXVADDI_ModeMPEG2_VLD \r\n"},
    {kWmv9B, 7, kDecodeVc1, "DXVADDI_ModeWMV9_MoComp \r\n"},
    {kWmv9C, 8, kDecodeVc1, "DXVADDI_ModeWMV9_IDCT \r\n"},
    {kVc1B, 9, kDecodeVc1, "DXVADDI_ModeVC1_MoComp \r\n"},
    {kVc1C, 10, kDecodeVc1, "DXVADDI_ModeVC1_IDCT \r\n"},
    {kVc1D, 11, kDecodeVc1, "DXVADDI_ModeVC1_VLD \r\n"},
    {kH264A, 12, kDecodeH264, "DXVADDI_ModeH264_MoComp_NoFGT \r\n"},
    {kH264B, 13, kDecodeH264, "DXVADDI_ModeH264_MoComp_FGT \r\n"},
    {kH264C, 14, kDecodeH264, "DXVADDI_ModeH264_IDCT_NoFGT \r\n"},
    {kH264D, 15, kDecodeH264, "DXVADDI_ModeH264_IDCT_FGT \r\n"},
    {kH264E, 16, kDecodeH264, "DXVADDI_ModeH264_VLD_NoFGT"},
    {kH264F, 17, kDecodeH264, "DXVADDI_ModeH264_VLD_FGT"},
    {kAvsMc, 21, kDecodeNoObject, "DECODE_AVSQX_MC \r\n"},
    {kAvsIdct, 22, kDecodeNoObject, "DECODE_AVSQX_IDCT \r\n"},
    {kAvsVld, 23, kDecodeNoObject, "DECODE_AVSQX_VLD \r\n"},
    {kPrivateQuery, 24, kDecodeMpeg2, nullptr},
};

// Evaluated at compile time, so a row whose mode would index past the end of kDecodeModeFamily
// stops the build.
constexpr bool DecodeRowsInRange()
{
    for (const DecodeModeRow &row : kDecodeModes)
        if (row.mode >= kDecodeModeCount)
            return false;
    return true;
}
static_assert(DecodeRowsInRange());

// Indexed by the family value, so the order must follow the family constants. There is no entry
// for kDecodeNoObject; that family has to be turned away before this table is read.
const DecodeCodecOps *const kDecodeFamilyOps[4] = {&kDecodeMpeg2Ops, &kDecodeMpeg4Ops, &kDecodeVc1Ops, &kDecodeH264Ops};

// A decode handle the device handed out, or null.
DecodeDevice *DecodeHandleOf(HardwareDevice *hw, HANDLE handle)
{
    // The handle is the object's own address. It is looked up in the device's set, with its kind,
    // before the cast, so a stale or foreign value yields null and is not dereferenced here.
    if (!handle || !hw->device || !drvSetHas(&hw->device->objects, handle, kObjectDecodeDevice))
        return nullptr;
    return static_cast<DecodeDevice *>(handle);
}

} // namespace

// Linear search that returns a pointer into the static table, valid for the life of the program,
// or null for an unknown GUID.
const DecodeModeRow *FindDecodeMode(const GUID &guid)
{
    for (const DecodeModeRow &row : kDecodeModes)
        if (row.guid == guid)
            return &row;
    return nullptr;
}

// Null has two causes: no row has this mode, or the row has no name, as for mode 24. Callers must
// accept null.
const char *DecodeModeLogName(uint32_t mode)
{
    for (const DecodeModeRow &row : kDecodeModes)
        if (row.mode == mode)
            return row.logName;
    return nullptr;
}

// Looks up the row, allocates a block of the family's size, lets the codec's create fill it, then
// registers it in the device's object set. Only a registered object passes DecodeHandleOf in the
// later calls.
HRESULT HwCreateDecodeDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    auto *args = reinterpret_cast<D3DDDIARG_CREATEDECODEDEVICE *>(a);
    if (!args || !args->pGuid)
        return E_INVALIDARG;
    // Cleared before the lookup, so the early returns below leave no stale handle with the caller.
    args->hDecode = nullptr;
    const DecodeModeRow *row = FindDecodeMode(*args->pGuid);
    // Modes 21 to 23 are known but have no codec object; refusing them here also keeps the family
    // a valid index into kDecodeFamilyOps.
    if (!row || row->family == kDecodeNoObject)
        return E_INVALIDARG;
    const uint32_t bytes = kDecodeObjectBytes[row->family];
    void *block = nullptr;
    if (osAllocMem(bytes, kDecodeObjectTag, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    // Zeroing matters beyond tidiness: the codecs read a zero buffer handle as "not allocated
    // yet", and destroy can run on an object whose create stopped halfway.
    std::memset(block, 0, bytes);
    auto *device = static_cast<DecodeDevice *>(block);
    // ops and mode are set before create runs, because create branches on the mode.
    device->ops = kDecodeFamilyOps[row->family];
    device->mode = row->mode;
    HRESULT status = device->ops->create(device, hw, args);
    // An object that cannot be registered would be unreachable by handle, so a failed insert
    // counts as a failed creation and takes the same undo path.
    if (SUCCEEDED(status) && !drvSetInsert(&hw->device->objects, device, kObjectDecodeDevice))
        status = E_OUTOFMEMORY;
    if (FAILED(status)) {
        // The runtime never sees this decoder: undo what Create did (its
        // session slot above all) and release the object.
        device->ops->destroy(device);
        osFreeMem(device);
        args->hDecode = nullptr;
    }
    return status;
}

HRESULT HwDestroyDecodeDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    DecodeDevice *device = DecodeHandleOf(hw, reinterpret_cast<HANDLE>(a));
    if (!device)
        return E_INVALIDARG;
    // Leaves the set first, so the handle stops resolving before the object is torn down.
    drvSetRemove(&hw->device->objects, device);
    device->ops->destroy(device);
    osFreeMem(device);
    return S_OK;
}

HRESULT HwSetDecodeRenderTarget_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_SETDECODERENDERTARGET *>(a);
    DecodeDevice *device = args ? DecodeHandleOf(hw, args->hDecode) : nullptr;
    if (!device)
        return E_INVALIDARG;
    return device->ops->setRenderTarget(device, args);
}

// Only validates the handle; no decoder state changes at the start of a frame.
HRESULT HwDecodeBeginFrame_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DECODEBEGINFRAME *>(a);
    if (!args || !DecodeHandleOf(hw, args->hDecode))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT HwDecodeEndFrame_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DECODEENDFRAME *>(a);
    DecodeDevice *device = args ? DecodeHandleOf(hw, args->hDecode) : nullptr;
    if (!device)
        return E_INVALIDARG;
    // Ends the life of the frame's picture parameters: ReadPictureParameters fails until this is
    // set again, so the next frame cannot decode with old ones.
    device->picParamsSeen = 0;
    return S_OK;
}

HRESULT HwDecodeExecute_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DECODEEXECUTE *>(a);
    DecodeDevice *device = args ? DecodeHandleOf(hw, args->hDecode) : nullptr;
    if (!device)
        return E_INVALIDARG;
    return DecodeDeviceExecute(device, args);
}

HRESULT HwDecodeExtensionExecute_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DECODEEXTENSIONEXECUTE *>(a);
    DecodeDevice *device = args ? DecodeHandleOf(hw, args->hDecode) : nullptr;
    if (!device)
        return E_INVALIDARG;
    return DecodeDeviceExtensionExecute(args, device);
}

// Gives the shared implementation a name with the signature of the codec table's setRenderTarget
// entry.
HRESULT DecodeSharedSetRenderTarget(DecodeDevice *device, const D3DDDIARG_SETDECODERENDERTARGET *args)
{
    return DecodeDeviceSetRenderTarget(device, args);
}

// Fills the deferred-step entry for codecs that have no such work, so the table needs no null
// entry.
HRESULT DecodeNoDeferredStep(DecodeDevice *)
{
    return S_OK;
}
