// The decode device's head: creation and destruction bookkeeping, the
// decode render target, the walk over the compressed buffers of an execute
// call with the frame and bit-rate statistics, and the video session kept
// with the kernel driver.
#include <cstring>
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"

namespace
{

constexpr int32_t kDecodeNoSlot = -1;

// The record as creation and destruction send it: the codec words -1, the
// target words 0, the slot kept.
void ResetDecodeSession(VideoSessionRecord *session, uint32_t operation)
{
    for (uint32_t i = 0; i < 3; ++i)
        session->stream[i] = 0xFFFFFFFF;
    for (uint32_t i = 3; i < 10; ++i)
        session->stream[i] = 0;
    session->presentationCount = -1;
    session->streamWord = 0;
    session->operation = operation;
}

DecodeStatusEntry *DecodeStatusAt(CilResource *target, uint32_t index)
{
    if (!target || !target->videoBlock || index >= target->subresourceCount)
        return nullptr;
    return reinterpret_cast<DecodeStatusEntry *>(target->videoBlock + uint64_t(index) * kResVideoBlockBytes);
}
static_assert(sizeof(DecodeStatusEntry) <= kResVideoBlockBytes);

HwResource *DecodeResourceOf(const DecodeDevice *device, HANDLE handle)
{
    D3D9Device *owner = device->hwDevice ? device->hwDevice->device : nullptr;
    if (!handle || !owner || !drvSetHas(&owner->objects, handle, kObjectResource))
        return nullptr;
    return static_cast<HwResource *>(handle);
}

HwResource *DecodeTargetResource(CilResource *record)
{
    return reinterpret_cast<HwResource *>(reinterpret_cast<uint8_t *>(record) - offsetof(HwResource, record));
}

// Bytes of data a compressed buffer holds: its rows as created (the
// sub-resource's pitch may pad them), one surface.
uint64_t DecodeResourceBytes(const CilResource &r)
{
    if (!r.subresources || !r.subresourceCount)
        return 0;
    const uint64_t element = r.bitsPerElement >= 8 ? r.bitsPerElement / 8 : 1;
    return uint64_t(r.width) * r.height * element;
}

uint8_t *DecodeResourceCpu(const CilResource &r)
{
    if (!r.subresources || !r.subresourceCount || !r.subresources[0].slices)
        return nullptr;
    return r.subresources[0].slices[0].cpuAddress;
}

void SendDecodeSession(DecodeDevice *device)
{
    VideoSessionRecord reply = device->session;
    if (SUCCEEDED(UpdateVideoSession(device->cilDevice, &device->session, &reply)))
        device->session = reply;
}

} // namespace

HRESULT DecodeDeviceCreate(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args)
{
    device->hwDevice = hw;
    device->cilDevice = hw->cil;
    device->sampleWidth = args->VideoDesc.SampleWidth;
    device->sampleHeight = args->VideoDesc.SampleHeight;
    device->job.device = hw->cil;

    ResetDecodeSession(&device->session, kVideoSessionRegister);
    device->session.slot = uint32_t(kDecodeNoSlot);
    VideoSessionRecord reply = device->session;
    if (FAILED(UpdateVideoSession(device->cilDevice, &device->session, &reply)))
        reply.slot = uint32_t(kDecodeNoSlot);
    device->session = reply;
    if (int32_t(device->session.slot) == kDecodeNoSlot)
        return E_OUTOFMEMORY;

    DecodeTrace(device, true, "****** DecodeDevice::Creating ****** \r\n");
    std::memset(device->buffers, 0, sizeof device->buffers);
    LoadVideoKernelTable(device->cilDevice); // a missing library shows when a job needs it
    args->hDecode = device;
    DecodeTrace(device, false, "****** DecodeDevice::Created successfully ****** \r\n");
    if (const char *name = DecodeModeLogName(device->mode)) {
        if (device->mode == kDecodeH264VldNoFgt || device->mode == kDecodeH264VldFgt) {
            const bool shortSlices = device->sliceFormat & 1;
            const char *lead = device->mode == kDecodeH264VldFgt ? " " : "";
            DecodeTrace(device, false, "%s%s%s", name, lead,
                        shortSlices ? "(DXVA_Slice_H264_Short) \r\n" : "(DXVA_Slice_H264_Long) \r\n");
        } else {
            DecodeTrace(device, false, "%s", name);
        }
    }
    return S_OK;
}

HRESULT DecodeDeviceDestroy(DecodeDevice *device)
{
    if (!device->cilDevice)
        return S_OK; // Create never ran
    if (int32_t(device->session.slot) != kDecodeNoSlot) {
        ResetDecodeSession(&device->session, kVideoSessionUnregister);
        SendDecodeSession(device);
        device->session.slot = uint32_t(kDecodeNoSlot);
    }
    for (VideoBuffer *b : {&device->h264Upload, &device->privateParams, &device->privateCommands,
                           &device->privateProgram}) {
        FreeVideoBuffer(b, &device->job);
        std::memset(b, 0, sizeof *b);
    }
    ReleaseVideoJobReferences(&device->job);
    if (device->h264Scratch) {
        osFreeMem(device->h264Scratch);
        device->h264Scratch = nullptr;
    }
    if (DecodeStatusEntry *first = DecodeStatusAt(device->target, 0))
        if (first->decoder == device)
            first->decoder = nullptr;
    DecodeTrace(device, false, "****** DecodeDevice::Destroy ****** \r\n");
    return S_OK;
}

HRESULT DecodeDeviceSetRenderTarget(DecodeDevice *device, const D3DDDIARG_SETDECODERENDERTARGET *args)
{
    HwResource *resource = DecodeResourceOf(device, args->hRenderTarget);
    if (!resource)
        return E_INVALIDARG;
    CilResource *record = &resource->record;
    if (!device->target)
        // The address in eight hex digits, as the target's %p writes it.
        DecodeTrace(device, false, "DecodeDevice::RenderRarget: Resource=0x%08X (Width=%d, Height=%d)\r\n",
                    unsigned(reinterpret_cast<uintptr_t>(resource)), int(record->width), int(record->height));
    DecodeTrace(device, false, "DecodeDevice SetRenderTarget: [ %d ]\r\n", int(args->SubResourceIndex));
    if (args->SubResourceIndex >= resource->surfaceCount || args->SubResourceIndex >= record->subresourceCount)
        return E_INVALIDARG;
    if (args->SubResourceIndex > device->maxTargetIndex)
        device->maxTargetIndex = args->SubResourceIndex;
    device->target = record;
    if (DecodeStatusEntry *entry = DecodeStatusAt(record, args->SubResourceIndex))
        entry->flags &= ~kDecodeStatusNotDecoded;
    return S_OK;
}

HRESULT DecodeDeviceExecute(DecodeDevice *device, const D3DDDIARG_DECODEEXECUTE *args)
{
    DecodeTrace(device, false, "DecodeDevice::Execute(Comp=%d)\r\n", int(args->NumCompBuffers));
    CilRegOptions &options = device->cilDevice->options;
    if (options.QxGDW_VIDEO_DXVADumpOnPlay) {
        uint32_t dump = 0;
        osReadOption(device->cilDevice, 0, u"QxGDW_VIDEO_DXVADump", &dump);
        if (dump && !options.QxGDW_VIDEO_DXVADump)
            device->pictureCounter = 0;
        options.QxGDW_VIDEO_DXVADump = dump;
    }
    if (!args->pCompressedBuffers)
        return E_INVALIDARG;

    // Every descriptor is checked before any slot is written.
    DecodeBufferSlot staged[kDecodeSlotCount];
    std::memcpy(staged, device->buffers, sizeof staged);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < args->NumCompBuffers; ++i) {
        const DXVADDI_DECODEBUFFERDESC &d = args->pCompressedBuffers[i];
        if (d.CompressedBufferType < kDecodeFirstType || d.CompressedBufferType > kDecodeLastType)
            return E_INVALIDARG;
        const uint32_t slot = d.CompressedBufferType - 149;
        const uint64_t end = uint64_t(d.DataOffset) + d.DataSize;
        DecodeBufferSlot &s = staged[slot];
        if (d.BufferIndex) {
            // The runtime's convention: the handle is the data's CPU address.
            if (!d.hBuffer || end > DecodeBufferCapacity(device, d.CompressedBufferType))
                return E_INVALIDARG;
            s.surface = nullptr;
            s.cpuBase = static_cast<uint8_t *>(d.hBuffer);
        } else {
            HwResource *resource = DecodeResourceOf(device, d.hBuffer);
            if (!resource || end > DecodeResourceBytes(resource->record))
                return E_INVALIDARG;
            s.surface = &resource->record;
            s.cpuBase = DecodeResourceCpu(resource->record);
        }
        s.dataOffset = d.DataOffset;
        s.dataSize = d.DataSize;
        mask |= 1u << slot;
    }
    const uint32_t bitstreamSlot = D3DDDIFMT_BITSTREAMDATA - 149;
    if ((mask & kDecodeMaskBitstream) &&
        (device->mode == kDecodeH264VldNoFgt || device->mode == kDecodeH264VldFgt) && !device->h264Scratch) {
        void *block = nullptr;
        if (osAllocMem(kDecodeH264ScratchBytes, kVideoJobTag, &block) != kOsOk || !block)
            return E_OUTOFMEMORY;
        device->h264Scratch = static_cast<uint8_t *>(block);
    }
    std::memcpy(device->buffers, staged, sizeof staged);
    if (mask & kDecodeMaskPicParams)
        device->picParamsSeen = 1;

    const bool picture = mask & (kDecodeMaskBitstream | kDecodeMaskResidual);
    if ((options.QxGDW_VIDEO_DXVADump & 0x10) && !options.QxGDW_VIDEO_DXVADumpOnPlay) {
        // Test mode: count the frames, decode nothing.
        if (picture) {
            ++device->pictureCounter;
            ++device->framesDecoded;
        }
        return S_OK;
    }

    device->frameSkipped = 0;
    const HRESULT status = device->ops->execute(device, mask);

    const uint32_t bitstreamBytes = (mask & kDecodeMaskBitstream) ? device->buffers[bitstreamSlot].dataSize : 0;
    if (mask & kDecodeMaskBitstream) {
        device->rateBytes += bitstreamBytes;
        if (device->framesDecoded % 5 == 0) {
            if (device->rateFrames)
                device->bitRate = uint32_t(((uint64_t(device->frameRate) * device->rateBytes * 8) /
                                            device->rateFrames) / 1024 / 1024);
            device->rateBytes = 0;
            device->rateFrames = 0;
        }
    }
    if (picture) {
        ++device->framesDecoded;
        if (!device->frameSkipped)
            ++device->pictureCounter;
    }
    if (DecodeStatusEntry *first = DecodeStatusAt(device->target, 0)) {
        first->decoder = device;
        first->mode = device->mode;
        first->frameRate = device->frameRate;
        first->bitRate = device->bitRate;
        first->framesDecoded = device->framesDecoded;
        first->codecValue = device->codecByte;
    }

    VideoSessionRecord &session = device->session;
    session.stream[7] = device->fieldPairs ? (device->framesDecoded + 1) / 2 : device->framesDecoded;
    session.streamWord += (uint64_t(bitstreamBytes) * 8) >> 10;
    if (device->target) {
        session.stream[3] = device->target->width;
        session.stream[4] = device->target->height;
        session.stream[5] = DecodeTargetResource(device->target)->surfaceCount;
    }
    session.operation = 0;
    SendDecodeSession(device);
    return status;
}
