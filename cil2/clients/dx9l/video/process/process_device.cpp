// The video-process device: creation with the processing mode of the
// processor GUID, destruction of everything the device made, and the
// render-target choice with the wrap render targets of profiled players.
// Also the hardware device's entries into it.
#include "video/process/process_device.h"

#include <cstring>
#include <iterator>

#include "ddi/d3d9_device.h"
#include "decode/guids.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "hw/video_methods.h"
#include "hw/wrap_ring.h"
#include "os/os.h"
#include "state/pending_services.h"
#include "video/job/kernel_requests.h"

namespace
{

struct ProcModeRow {
    GUID guid;
    const char *line;
};

// Row r is mode r + 1; modes 5 to 7 print the same line.
constexpr ProcModeRow kProcModes[] = {
    {decodeguid::kVideoProcProgressive, "  VIDEOPROCESS_PROGRESSIVE \r\n"},
    {decodeguid::kVideoProcBob, "  VIDEOPROCESS_BOB \r\n"},
    {decodeguid::kOwnDeinterlaceSd, "  VIDEOPROCESS_MEDIAN \r\n"},
    {decodeguid::kOwnProcessor2, "  VIDEOPROCESS_AUTOTEST \r\n"},
    {decodeguid::kOwnProcessor3, "  VIDEOPROCESS_UNKNOWN \r\n"},
    {decodeguid::kOwnProcessor4, "  VIDEOPROCESS_UNKNOWN \r\n"},
    {decodeguid::kOwnProcessor5, "  VIDEOPROCESS_UNKNOWN \r\n"},
};

constexpr uint32_t kEngineClassCommand = 23;
constexpr uint32_t kProcFormatYuy2 = 69, kProcFormatNv12 = 95;

uint32_t ProcWrapCount(const __CilDevice *cil)
{
    const uint32_t n = cil->options.QxGDW_VIDEO_WrapVPRTNum;
    return n < kHwWrapRingSize ? n : kHwWrapRingSize;
}

// The hardware resource whose common record is 'r'.
HwResource *ProcHwOf(CilResource *r)
{
    return reinterpret_cast<HwResource *>(reinterpret_cast<uint8_t *>(r) - offsetof(HwResource, record));
}

CilResource *ProcRecordOf(void *handle)
{
    return handle ? &static_cast<HwResource *>(handle)->record : nullptr;
}

void ProcClearWrapList(uint32_t *entry, uint32_t count)
{
    std::memset(&entry[kVideoStateWrapList], 0, count * 4);
}

bool ProcWrapListEmpty(const uint32_t *entry)
{
    return entry[kVideoStateWrapList] == 0;
}

void *ProcWrapEntry(const uint32_t *entry, uint32_t k)
{
    return reinterpret_cast<void *>(uintptr_t(entry[kVideoStateWrapList + k]));
}

void ProcClearHistory(VideoProcessDevice *d)
{
    for (uint32_t i = 0; i < 4; ++i) {
        d->shownSurface[i] = nullptr;
        d->shownIndex[i] = -1;
    }
}

// The wrap rules of profiled players with an RGB target. True when the
// target is settled; false lets the generic rule run.
bool ProfiledWrapRules(VideoProcessDevice *d, CilResource *r, uint32_t i)
{
    __CilDevice *cil = d->cilDevice;
    const uint32_t id = d3d9ProfileId(cil->profile);
    if (id != 299 && id != 317 && id != 318 && id != 330)
        return false;
    if (r->format == kProcFormatYuy2 || r->format == kProcFormatNv12 || (r->usage & kResUsageVideo))
        return false;
    PlaybackGrant grant;
    RequestVideoPlayback(cil, &grant, 0);
    const bool reset = cil->videoPlaybackGranted && !grant.granted;
    cil->videoPlaybackGranted = grant.granted;
    if (reset)
        ProcClearHistory(d);
    if (!grant.granted || r->width != grant.width || r->height != grant.height)
        return false;
    uint32_t *s = VideoStateEntry(r, i);
    if (!s)
        return true;
    const uint32_t count = ProcWrapCount(cil);
    if ((s[kVideoStateFlags] & kVideoStateVideoTarget) && !cil->wrapRing[0] && d->hwDevice)
        CreateWrapRing(d->hwDevice, r, i);
    uint32_t *current = VideoStateEntry(r, d->targetIndex);
    if (cil->wrapRing[0]) {
        if (id == 299 && !(s[kVideoStateFlags] & kVideoStateVideoTarget)) {
            if (current && !ProcWrapListEmpty(current))
                ProcClearWrapList(current, count);
            return true;
        }
        const int32_t k = NextWrapRingIndex(cil->wrapRing, cil);
        if (k < 0 || uint32_t(k) >= count || !cil->wrapRing[k])
            return true;
        if (current)
            for (uint32_t n = 0; n < count; ++n)
                current[kVideoStateWrapList + n] = uint32_t(uintptr_t(cil->wrapRing[n]));
        d->target = ProcRecordOf(cil->wrapRing[k]);
        d->targetIndex = 0;
        return true;
    }
    if (!current || ProcWrapListEmpty(current))
        return true;
    void *list[kHwWrapRingSize] = {};
    for (uint32_t n = 0; n < count; ++n)
        list[n] = ProcWrapEntry(current, n);
    const int32_t k = NextWrapRingIndex(list, cil);
    if (k < 0 || uint32_t(k) >= count || !list[k])
        return true;
    d->target = ProcRecordOf(list[k]);
    d->targetIndex = 0;
    return true;
}

// Every target: one redirected to the wrap targets follows the device's
// current wrap target when the present kind asks for it.
void GenericWrapRule(VideoProcessDevice *d, CilResource *r, uint32_t i)
{
    uint32_t *s0 = VideoStateEntry(r, 0);
    if (!s0)
        return;
    __CilDevice *cil = d->cilDevice;
    const uint32_t count = ProcWrapCount(cil);
    const uint32_t kind = d->hwDevice ? d->hwDevice->videoPlaybackMode : 0;
    CilResource *first = ProcRecordOf(cil->wrapRing[0]);
    uint32_t *firstEntry = first ? VideoStateEntry(first, 0) : nullptr;
    if ((s0[kVideoStateFlags] & kVideoStateRedirected) && (kind == 1 || kind == 3) && !ProcWrapListEmpty(s0) &&
        firstEntry && count) {
        int32_t index = int32_t(firstEntry[kVideoStateWrapIndex]);
        if (index < 0)
            index = 0;
        else if (!(firstEntry[kVideoStateFlags] & kVideoStateFrameNotValid))
            index = int32_t((uint32_t(index) + 1) % count);
        if (uint32_t(index) >= count || !cil->wrapRing[index])
            index = 0;
        firstEntry[kVideoStateWrapIndex] = uint32_t(index);
        s0[kVideoStateWrapIndex] = uint32_t(index);
        d->target = ProcRecordOf(cil->wrapRing[index]);
        d->targetIndex = 0;
        return;
    }
    if (!(s0[kVideoStateFlags] & kVideoStateKeepWrapList))
        if (uint32_t *s = VideoStateEntry(r, i))
            ProcClearWrapList(s, count);
}

} // namespace

uint32_t *VideoStateEntry(const CilResource *surface, uint32_t subresource)
{
    if (!surface || !surface->videoBlock || subresource >= surface->subresourceCount)
        return nullptr;
    return reinterpret_cast<uint32_t *>(surface->videoBlock + uint64_t(subresource) * kResVideoBlockBytes);
}

uint32_t VideoProcessModeOf(const GUID &guid, uint32_t modes)
{
    for (uint32_t m = 0; m < modes && m < std::size(kProcModes); ++m)
        if (std::memcmp(&guid, &kProcModes[m].guid, sizeof guid) == 0)
            return m + 1;
    return 0;
}

HRESULT QueryVideoEngineClass(__CilDevice *cil, uint32_t *engineClass)
{
    *engineClass = 0;
    if (cilVideoEscapesOff || !cil->cm)
        return E_INVALIDARG;
    uint32_t reply = 0;
    QxgmVideoEscape packet = {};
    packet.Command = kEngineClassCommand;
    packet.OutputBuffer = uint32_t(uintptr_t(&reply));
    packet.OutputSize = sizeof reply;
    const __CilEscapeRequest request = {cil->cm, 0, 0, &packet, sizeof packet};
    if (SendEscape(&request) < 0)
        return E_INVALIDARG;
    *engineClass = reply <= 3 ? reply : 0;
    return S_OK;
}

HRESULT VideoProcessCreate(D3DDDIARG_CREATEVIDEOPROCESSDEVICE *args, VideoProcessDevice *d, __CilDevice *cil)
{
    std::memset(d, 0, sizeof *d);
    d->cilDevice = cil;
    d->srcWidth = args->VideoDesc.SampleWidth;
    d->srcHeight = args->VideoDesc.SampleHeight;
    d->srcSampleFormat = args->VideoDesc.SampleFormat;
    ResetVideoWorkSurfacePool(&d->pool, cil, args->VideoDesc.SampleWidth, args->VideoDesc.SampleHeight);
    ProcClearHistory(d);
    d->shownIndex[2] = d->shownIndex[3] = 0;
    d->job.device = cil;
    d->job.bufferType = kVideoBufferProcessing;
    VideoTrace(cil, "****** VideoProcessDevice::Creating... ****** \r\n");
    QueryVideoEngineClass(cil, &d->engineClass);
    const uint32_t mode = args->pVideoProcGuid ? VideoProcessModeOf(*args->pVideoProcGuid, 7) : 0;
    if (!mode) {
        osFreeMem(d);
        return E_INVALIDARG;
    }
    d->mode = mode;
    args->hVideoProcess = d;
    VideoTrace(cil, "****** VideoProcessDevice::Created successfully ****** \r\n");
    VideoTrace(cil, "  RT D3DDDIFORMAT = 0x%x, ", args->RenderTargetFormat);
    VideoTrace(cil, "%s", kProcModes[mode - 1].line);
    d->srcWidth = (d->srcWidth + 15) & ~15u;
    d->srcHeight = (d->srcHeight + 15) & ~15u;
    LoadVideoKernelTable(cil);
    return S_OK;
}

HRESULT VideoProcessDestroy(VideoProcessDevice *d)
{
    __CilDevice *cil = d->cilDevice;
    // A record never created holds nothing.
    if (!cil)
        return S_OK;
    VideoTrace(cil, "****** VideoProcessDevice::Destroy ****** \r\n");
    if (d->counted && cil->videoProcessDevices)
        cil->videoProcessDevices -= 1;
    d->counted = 0;
    VideoSessionRecord session = {};
    session.presentationCount = 0;
    UpdateVideoSession(cil, &session, &session);
    DestroyVideoWorkSurfaces(&d->pool);
    d->flipSurface[0] = d->flipSurface[1] = nullptr;
    for (CilResource *&r : d->refSurface)
        r = nullptr;
    d->pairSurface = nullptr;
    osFreeMem(d->historyBlock);
    d->historyBlock = nullptr;
    ReleaseVideoJobReferences(&d->job);
    d->job.device = cil;
    for (VideoBuffer &b : d->buffers)
        FreeVideoBuffer(&b, &d->job);
    for (VideoBuffer &b : d->moreBuffers)
        FreeVideoBuffer(&b, &d->job);
    return S_OK;
}

HRESULT VideoProcessSetRenderTarget(const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET *args, VideoProcessDevice *d)
{
    CilResource *r = ProcRecordOf(args->hRenderTarget);
    const uint32_t i = args->SubResourceIndex;
    if (!r || i >= r->subresourceCount)
        return E_INVALIDARG;
    if (r != d->lastTarget || i != d->lastTargetIndex)
        VideoTrace(d->cilDevice,
                   "                        VideoProc SetRT: 0x%08X[%d], D3DDDIFormat=0x%08x, Width=%d, Height=%d\r\n",
                   uint32_t(uintptr_t(args->hRenderTarget)), int(i), ProcHwOf(r)->format, int(r->width),
                   int(r->height));
    d->lastTarget = d->target = r;
    d->lastTargetIndex = d->targetIndex = i;
    r->miscFlags |= kResUsageVideoProcessTarget;
    if (!ProfiledWrapRules(d, r, i))
        GenericWrapRule(d, r, i);
    if (uint32_t *t = VideoStateEntry(d->target, d->targetIndex))
        t[kVideoStateFlags] &= ~kVideoStateFrameNotValid;
    if (d->lastTarget != d->target)
        if (uint32_t *l = VideoStateEntry(d->lastTarget, d->lastTargetIndex))
            l[kVideoStateFlags] &= ~kVideoStateFrameNotValid;
    return S_OK;
}

// ---- The hardware device's entries ---------------------------------------------------

HRESULT VideoProcessDeviceCreate(D3DDDIARG_CREATEVIDEOPROCESSDEVICE *args, void *record, __CilDevice *cil)
{
    return VideoProcessCreate(args, static_cast<VideoProcessDevice *>(record), cil);
}

HRESULT VideoProcessDeviceDestroy(void *record)
{
    return record ? VideoProcessDestroy(static_cast<VideoProcessDevice *>(record)) : E_INVALIDARG;
}

HRESULT VideoProcessDeviceSetRenderTarget(const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET *args, void *record)
{
    auto *d = static_cast<VideoProcessDevice *>(record);
    // A target the owning device did not hand out is refused.
    if (d->hwDevice && d->hwDevice->device &&
        !drvSetHas(&d->hwDevice->device->objects, args->hRenderTarget, kObjectResource))
        return E_INVALIDARG;
    return VideoProcessSetRenderTarget(args, d);
}

void VideoProcessDeviceSetOwner(void *record, HardwareDevice *hw)
{
    auto *d = static_cast<VideoProcessDevice *>(record);
    d->hwDevice = hw;
    d->counted = 1;
}
