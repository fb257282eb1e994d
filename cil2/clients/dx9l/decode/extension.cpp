// The decode device's extension functions that no codec owns: the private
// flag, the registered private buffer, the private program, the private
// query of mode 24, the driver handle and the 12-byte answer.
#include <cstring>

#include "cm/cm.h"
#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "wire/control_records.h"

namespace
{

// Tries the requests in a fixed order: the three private function codes first, whatever mode the
// device is in, then the query if the device is in the private query mode, then the driver handle,
// and last a fixed 12-byte pattern. Registering a buffer fills a slot in the device's own table,
// while the query gets its result through an escape to the kernel driver. A request that matches
// nothing still returns S_OK and leaves its output as it came.
constexpr UINT kFunctionPrivateFlag = 0xFF517801;
constexpr UINT kFunctionRegisterBuffer = 0x51780008;
constexpr UINT kFunctionPrivateProgram = 0x5178000D;
constexpr uint32_t kVideoCommandShare = 18;
constexpr uint32_t kMotionVectorSlot = D3DDDIFMT_MOTIONVECTORBUFFER - 149;

HRESULT RegisterDecodePrivateBuffer(DecodeDevice *device, const D3DDDIARG_DECODEEXTENSIONEXECUTE *args)
{
    if (!args->NumBuffers || !args->pBuffers)
        return E_INVALIDARG;
    const DXVADDI_PRIVATEBUFFER &b = args->pBuffers[0];
    D3D9Device *owner = device->hwDevice->device;
    // The handle comes from the caller, so it has to be listed as a resource before the cast below
    // may treat it as one.
    if (!b.hResource || !drvSetHas(&owner->objects, b.hResource, kObjectResource))
        return E_INVALIDARG;
    auto *resource = static_cast<HwResource *>(b.hResource);
    CilResource &r = resource->record;
    // The registered range lies inside the buffer's rows as created.
    const uint64_t element = r.bitsPerElement >= 8 ? r.bitsPerElement / 8 : 1;
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and pass.
    if (b.SubResourceIndex >= r.subresourceCount ||
        uint64_t(b.DataOffset) + b.DataSize > uint64_t(r.width) * r.height * element)
        return E_INVALIDARG;
    // Written only after every check, so a refused call keeps the earlier registration. The slot
    // holds the address of the resource's record, not a copy of it.
    DecodeBufferSlot &slot = device->buffers[kMotionVectorSlot];
    slot.dataOffset = b.DataOffset;
    slot.dataSize = b.DataSize;
    slot.surface = &r;
    slot.subResourceIndex = b.SubResourceIndex;
    slot.cpuBase = r.subresources && r.subresources[0].slices ? r.subresources[0].slices[0].cpuAddress : nullptr;
    return S_OK;
}

// Escape 18 with no input and a 4-byte answer: 0 when the kernel driver
// answered a zero word.
bool DecodeShareQuery(DecodeDevice *device, uint32_t *reply)
{
    __CilDevice *cil = device->cilDevice;
    if (!cil->cm)
        return false;
    QxgmVideoEscape packet = {};
    packet.Command = kVideoCommandShare;
    packet.OutputBuffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reply));
    packet.OutputSize = 4;
    const __CilEscapeRequest request = {cil->cm, 0, 0, &packet, sizeof packet};
    return SendEscape(&request) >= 0;
}

void DecodePrivateQuery(DecodeDevice *device, const D3DDDIARG_DECODEEXTENSIONEXECUTE *args)
{
    const DXVADDI_PRIVATEDATA *in = args->pPrivateInput, *out = args->pPrivateOutput;
    // A malformed request leaves the output untouched, and the caller still reports S_OK.
    if (args->Function != 1 || !in || !out || in->DataSize != 4 || out->DataSize != 4 || !in->pData ||
        !out->pData)
        return;
    uint32_t word = 0;
    std::memcpy(&word, in->pData, 4);
    uint32_t answer = 0;
    // A zero input word is answered with 0 and sends no escape.
    if (word) {
        uint32_t reply = 0;
        DecodeShareQuery(device, &reply);
        // The first answer is dropped and the word cleared, so only the second escape decides: it
        // must succeed and leave a zero word, or the answer is E_FAIL.
        reply = 0;
        if (!DecodeShareQuery(device, &reply) || reply)
            answer = uint32_t(E_FAIL);
    }
    std::memcpy(out->pData, &answer, 4);
}

} // namespace

HRESULT DecodeDeviceExtensionExecute(const D3DDDIARG_DECODEEXTENSIONEXECUTE *args, DecodeDevice *device)
{
    switch (args->Function) {
    case kFunctionPrivateFlag:
        device->privateFlag = 1;
        return S_OK;
    case kFunctionRegisterBuffer:
        return RegisterDecodePrivateBuffer(device, args);
    case kFunctionPrivateProgram:
        return DecodeRunPrivateProgram(device, args);
    default:
        break;
    }
    // This mode takes over every remaining function number, so the handle and the 12-byte answer
    // below are not reached in it.
    if (device->mode == kDecodePrivateQueryMode) {
        DecodePrivateQuery(device, args);
        return S_OK;
    }
    DXVADDI_PRIVATEDATA *out = args->pPrivateOutput;
    // Below 0x601, or without an output, the request falls through to the 12-byte case instead of
    // failing.
    if (args->Function == DXVA2_DECODE_GET_DRIVER_HANDLE && device->cilDevice->osVersion >= 0x601 && out) {
        // The handle is a 32-bit word on the target.
        if (!out->pData || out->DataSize < 4)
            return E_INVALIDARG;
        const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device));
        std::memcpy(out->pData, &handle, 4);
        out->DataSize = 4;
        return S_OK;
    }
    // Chosen by the output's size alone, not by the function number. Bytes 0 to 5 and byte 9 keep
    // what the caller put there.
    if (out && out->pData && out->DataSize == 12) {
        auto *bytes = static_cast<uint8_t *>(out->pData);
        bytes[6] = 1;
        bytes[7] = 0xFF;
        bytes[8] = 0;
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
    }
    return S_OK;
}
