// The DXVA-HD processor's creation and its state setters: a processor is a
// video-process device record created from one of the first six processing
// GUIDs, whose tail keeps the blit states and six stream states.
//
// Input policy: the state records are the application's. A set copies
// exactly the state's own size and needs DataSize equal to it and a data
// pointer; a stream number of 6 or more, an unknown state and a half-zero
// constriction size are refused. A refused set changes nothing.
#include <cmath>
#include <cstring>

#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "video/composite/composite.h"
#include "video/hd/hd_states.h"
#include "video/job/video_job.h"

namespace
{

// Copies a state of 'words' words from the caller, DataSize checked.
HRESULT StoreState(void *to, uint32_t words, uint32_t dataSize, const void *data)
{
    if (!data || dataSize != words * 4)
        return E_INVALIDARG;
    std::memcpy(to, data, words * 4);
    return S_OK;
}

// A colour value as a byte: clamped to 0-1 (NaN 0), x 255 truncated.
uint32_t HdColourByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v > 1.0f)
        v = 1.0f;
    return uint32_t(v * 255.0f);
}

} // namespace

uint32_t HdBackgroundFill(const HdBltStates &s, uint32_t outputFormat)
{
    const uint32_t a = HdColourByte(s.background[0]), b = HdColourByte(s.background[1]),
                   c = HdColourByte(s.background[2]);
    if (outputFormat == 80 || outputFormat == 81) {
        if (!s.backgroundYCbCr)
            return a << 16 | b << 8 | c;
        // An AYUV sample: Cr, Cb, Y from low to high.
        return ConvertAyuvToXrgb(c | b << 8 | a << 16, (s.outputColorSpace & 4) ? 1 : 2);
    }
    return a | b << 8 | a << 16 | c << 24;
}

HRESULT VideoProcessDeviceCreateHD(void *record, HardwareDevice *hw, D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR *args)
{
    auto *d = static_cast<VideoProcessDevice *>(record);
    std::memset(d, 0, sizeof *d);
    __CilDevice *cil = hw ? hw->cil : nullptr;
    d->hwDevice = hw;
    d->cilDevice = cil;
    for (int32_t &i : d->shownIndex)
        i = -1;
    d->shownIndex[2] = d->shownIndex[3] = 0;
    d->job.device = cil;
    d->job.bufferType = kVideoBufferProcessing;
    d->engineClass = 0;
    if (cil)
        QueryVideoEngineClass(cil, &d->engineClass);
    const uint32_t mode = args && args->pVPGuid ? VideoProcessModeOf(*args->pVPGuid, 6) : 0;
    if (!mode || !cil) {
        osFreeMem(d);
        return E_INVALIDARG;
    }
    d->mode = mode;
    cil->videoProcessDevices += 1;
    d->counted = 1;
    args->hVideoProcessor = d;
    LoadVideoKernelTable(cil);
    return S_OK;
}

HRESULT VideoProcessDeviceSetBltStateHD(void *record, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE *args)
{
    if (!record || !args)
        return E_INVALIDARG;
    HdBltStates &s = *HdStatesOf(static_cast<VideoProcessDevice *>(record));
    switch (args->State) {
    case 0:
        return StoreState(&s.targetRect, 5, args->DataSize, args->pData);
    case 1:
        return StoreState(&s.backgroundYCbCr, 5, args->DataSize, args->pData);
    case 2:
        return StoreState(&s.outputColorSpace, 1, args->DataSize, args->pData);
    case 3:
        return StoreState(s.alphaFill, 2, args->DataSize, args->pData);
    case 4: {
        uint32_t words[3];
        if (FAILED(StoreState(words, 3, args->DataSize, args->pData)))
            return E_INVALIDARG;
        // Both sizes zero or both set.
        if ((words[1] == 0) != (words[2] == 0))
            return E_INVALIDARG;
        std::memcpy(&s.constrictionEnable, words, sizeof words);
        return S_OK;
    }
    case 1000:
        return StoreState(s.bltPrivate, 6, args->DataSize, args->pData);
    default:
        return E_INVALIDARG;
    }
}

HRESULT VideoProcessDeviceSetStreamStateHD(void *record, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE *args)
{
    if (!record || !args || args->StreamNumber >= kHdStreamCount)
        return E_INVALIDARG;
    HdStreamState &s = HdStatesOf(static_cast<VideoProcessDevice *>(record))->streams[args->StreamNumber];
    const uint32_t state = args->State;
    if (state >= 100 && state <= 106)
        return StoreState(s.filters[state - 100], 2, args->DataSize, args->pData);
    switch (state) {
    case 1:
        return StoreState(&s.frameFormat, 1, args->DataSize, args->pData);
    case 2:
        return StoreState(&s.inputColorSpace, 1, args->DataSize, args->pData);
    case 3:
        return StoreState(s.outputRate, 4, args->DataSize, args->pData);
    case 4:
        return StoreState(&s.sourceRect, 5, args->DataSize, args->pData);
    case 5:
        return StoreState(&s.destRect, 5, args->DataSize, args->pData);
    case 6:
        return StoreState(&s.planarAlphaEnable, 2, args->DataSize, args->pData);
    case 7:
        return StoreState(s.palette, 2, args->DataSize, args->pData);
    case 8:
        return StoreState(&s.lumaKeyEnable, 3, args->DataSize, args->pData);
    case 9:
        return StoreState(s.aspectRatio, 5, args->DataSize, args->pData);
    case 1000:
        return StoreState(s.streamPrivate, 6, args->DataSize, args->pData);
    default:
        return E_INVALIDARG;
    }
}

const DXVAHDDDI_PRIVATE_STATE *VideoProcessBltPrivateState(const void *record)
{
    if (!record)
        return nullptr;
    return reinterpret_cast<const DXVAHDDDI_PRIVATE_STATE *>(
        HdStatesOf(static_cast<const VideoProcessDevice *>(record))->bltPrivate);
}

const DXVAHDDDI_PRIVATE_STATE *VideoProcessStreamPrivateState(const void *record, uint32_t stream)
{
    if (!record || stream >= kHdStreamCount)
        return nullptr;
    return reinterpret_cast<const DXVAHDDDI_PRIVATE_STATE *>(
        HdStatesOf(static_cast<const VideoProcessDevice *>(record))->streams[stream].streamPrivate);
}
