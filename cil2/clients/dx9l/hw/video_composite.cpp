// The video composition blit: a rectangle of one resource into a rectangle
// of another through the video engines, by one of three roads: the whole
// sub-resource copy, a video-process device of the decode render target
// (its presentation), or one or two composite passes.
//
// A frame the presentation leaves out on purpose is marked on its target
// (0x4000) and is no error of the blit. A keyed blit is drawn unkeyed: the
// composite has no keyed form.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "decode/guids.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"
#include "surface/surface.h"
#include "util/live_objects.h"
#include "video/composite/composite.h"
#include "video/passes/video_passes.h"
#include "video/job/kernel_requests.h"
#include "video/present/presentation.h"

namespace
{

constexpr uint32_t kVcTintora = 0x01, kVcTonal = 0x02, kVcEngineA = 0x04, kVcEngineB = 0x08, kVcKey = 0x10,
                   kVcAspect = 0x20;
constexpr uint32_t kVcXrgb = 81, kVcNv12 = 95, kVcRgbTarget = 22;

bool WholeRect(const int32_t r[4], const CilResource *s)
{
    return r[0] == 0 && r[1] == 0 && r[2] == int32_t(s->width) && r[3] == int32_t(s->height);
}

// The runtime's resource whose record this is, null for an internal one.
HwResource *ListedOwner(const HardwareDevice *hw, CilResource *record)
{
    auto *candidate = reinterpret_cast<HwResource *>(reinterpret_cast<uint8_t *>(record) - offsetof(HwResource, record));
    return hw->device && drvSetHas(&hw->device->objects, candidate, kObjectResource) ? candidate : nullptr;
}

HRESULT MakeProcessDevice(HardwareDevice *hw, const CilResource *owner, VideoProcessDevice **out)
{
    void *block = nullptr;
    if (osAllocMem(kVideoProcessRecordBytes, osTag("DQx "), &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, kVideoProcessRecordBytes);
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
    c.pVideoProcGuid = &decodeguid::kVideoProcBob;
    c.VideoDesc.SampleWidth = owner->width;
    c.VideoDesc.SampleHeight = owner->height;
    c.VideoDesc.Format = 0x3231564E; // "NV12"
    c.RenderTargetFormat = kVcRgbTarget;
    auto *d = static_cast<VideoProcessDevice *>(block);
    // A refused creation has freed the block.
    const HRESULT hr = VideoProcessCreate(&c, d, hw->cil);
    if (FAILED(hr))
        return hr;
    d->hwDevice = hw;
    *out = d;
    return S_OK;
}

void FreeProcessDevice(VideoProcessDevice *d)
{
    if (!d)
        return;
    VideoProcessDestroy(d);
    osFreeMem(d);
}

// The decode render target's own device, made on first use; *privateDevice
// when the owner cannot keep it (the caller frees it).
HRESULT OwnersDevice(HardwareDevice *hw, CilResource *owner, VideoProcessDevice **out, bool *privateDevice)
{
    // Only a runtime's resource keeps one (it goes with the resource).
    uint32_t *cache = ListedOwner(hw, owner) ? VideoStateEntry(owner, 0) : nullptr;
    VideoProcessDevice *d = cache ? reinterpret_cast<VideoProcessDevice *>(uintptr_t(cache[kStateProcessDevice])) : nullptr;
    *privateDevice = false;
    if (!d) {
        const HRESULT made = MakeProcessDevice(hw, owner, &d);
        if (FAILED(made))
            return made;
        if (cache)
            cache[kStateProcessDevice] = uint32_t(uintptr_t(d));
        else
            *privateDevice = true;
    }
    *out = d;
    return S_OK;
}

HRESULT ThroughProcessDevice(HardwareDevice *hw, const VideoBltArgs *a)
{
    CilResource *owner = (a->source->usage & kResUsageDecodeTarget) ? a->source : a->destination;
    VideoProcessDevice *d = nullptr;
    bool privateDevice = false;
    if (const HRESULT made = OwnersDevice(hw, owner, &d, &privateDevice); FAILED(made))
        return made;
    d->target = d->lastTarget = a->destination;
    d->targetIndex = d->lastTargetIndex = a->destinationSubresource;
    VideoPassRequest r = {};
    r.source = a->source;
    r.sourceIndex = a->sourceSubresource;
    r.target = a->destination;
    r.targetIndex = a->destinationSubresource;
    r.srcRect = {a->sourceRect[0], a->sourceRect[1], a->sourceRect[2], a->sourceRect[3]};
    r.dstRect = {a->destinationRect[0], a->destinationRect[1], a->destinationRect[2], a->destinationRect[3]};
    r.fieldFlags = uint16_t(((a->option & kVcEngineA) ? 1 : 0) | ((a->option & kVcEngineB) ? 2 : 0));
    if (a->rotation)
        r.compositeMode = a->rotation & 7;
    const bool hd = a->source->width >= 1280 && a->source->height >= 720 && !hw->cil->videoPlaybackGranted &&
                    VideoChipWord8(hw->cil) == 1;
    HRESULT result = hd ? PresentVideoFrameHD(d, &r) : PresentVideoFrame(d, &r);
    // A frame left out on purpose is marked on its target, not failed.
    if (result == kVideoFrameNotShown)
        result = S_OK;
    if (privateDevice)
        FreeProcessDevice(d);
    return result;
}

} // namespace

bool VideoCompositeWholeCopy(const VideoBltArgs *a)
{
    const CilResource *src = a->source, *dst = a->destination;
    return a->option == 0 && src->format == dst->format && src->format != kVcXrgb &&
           (src->layout & kResLayoutLinear) == (dst->layout & kResLayoutLinear) &&
           (src->usage & kResUsageDecodeTarget) == (dst->usage & kResUsageDecodeTarget) && src->width == dst->width &&
           src->height == dst->height && WholeRect(a->sourceRect, src) && WholeRect(a->destinationRect, dst);
}

uint32_t VideoCompositePasses(const VideoBltArgs *a)
{
    const uint32_t option = a->option;
    uint32_t special = 0;
    for (uint32_t bit : {kVcEngineA, kVcEngineB, kVcKey, kVcAspect})
        special += (option & bit) ? 1 : 0;
    const bool enhanced = option & (kVcTintora | kVcTonal);
    const int32_t sh = a->sourceRect[3] - a->sourceRect[1], dh = a->destinationRect[3] - a->destinationRect[1];
    return (special && enhanced) || ((option & (kVcEngineA | kVcEngineB)) && sh != dh) ? 2 : 1;
}

namespace
{

// Without the hardware device (a driver-internal caller) the decode render
// targets' roads, which need its video-process device, are refused.
HRESULT CompositeBlt(__CilDevice *cil, HardwareDevice *hw, const VideoBltArgs *a)
{
    if (!cil || !a || !a->source || !a->destination)
        return E_INVALIDARG;
    CilResource *src = a->source, *dst = a->destination;
    const uint32_t ds = a->destinationSubresource;
    if (a->sourceSubresource >= src->subresourceCount || ds >= dst->subresourceCount || !dst->subresources)
        return E_INVALIDARG;
    // The destination leaves its compressed state.
    resSetCompressionState(dst, ds, 1, 3);
    CilSliceEntry *slice = dst->subresources[ds].slices;
    if (slice && ((slice->clearFlags & 2) || (dst->layout & 2)) && !(dst->state & (1u << 18))) {
        if (!WholeRect(a->destinationRect, dst))
            resDecompress(dst, cil, ds, 0);
        slice->clearFlags &= ~3u;
    }
    // The whole copy; a frame of a decode target is its whole allocation
    // (the video tiles span more than the common layer's plane).
    if (VideoCompositeWholeCopy(a)) {
        if (!(src->usage & kResUsageDecodeTarget))
            return UploadResourceInline(cil, src, a->sourceSubresource, dst, ds);
        if (!hw)
            return E_INVALIDARG;
        VideoProcessDevice *d = nullptr;
        bool privateDevice = false;
        if (const HRESULT made = OwnersDevice(hw, src, &d, &privateDevice); FAILED(made))
            return made;
        const HRESULT copied = CopyVideoSubresource(d, src, a->sourceSubresource, dst, ds);
        if (privateDevice)
            FreeProcessDevice(d);
        return copied;
    }
    // Decode render targets go through their video-process device.
    if ((src->usage & kResUsageDecodeTarget) || (src->format == kVcNv12 && (dst->usage & kResUsageDecodeTarget)))
        return hw ? ThroughProcessDevice(hw, a) : E_INVALIDARG;
    // The composition request; the colour key is not part of it (the
    // composite has no keyed form).
    VideoCompositeArgs request = {};
    request.fieldFlags = uint16_t(((a->option & kVcEngineA) ? 1 : 0) | ((a->option & kVcEngineB) ? 2 : 0));
    request.operation = uint16_t((a->option & kVcAspect) ? kCompositeAspect : 0);
    request.source = src;
    request.sourceIndex = a->sourceSubresource;
    request.target = dst;
    request.targetIndex = ds;
    std::memcpy(request.srcRect, a->sourceRect, sizeof request.srcRect);
    std::memcpy(request.dstRect, a->destinationRect, sizeof request.dstRect);
    // Two passes through a temporary surface of the source's size.
    CilResource *temporary = nullptr;
    if (VideoCompositePasses(a) == 2) {
        InternalResourceDesc desc = {};
        desc.formatCode = src->format;
        desc.usage[0] = kResUsageVideo;
        desc.surfaceCount = 1;
        desc.width = src->width;
        desc.height = src->height;
        desc.result = &temporary;
        if (FAILED(CreateInternalResource(cil, &desc, 1)))
            temporary = nullptr;
        if (temporary) {
            VideoCompositeArgs first = request;
            first.target = temporary;
            first.targetIndex = 0;
            std::memcpy(first.dstRect, a->sourceRect, sizeof first.dstRect);
            const HRESULT firstResult = BuildVideoComposite(cil, &first);
            if (FAILED(firstResult)) {
                // Nothing reaches the destination.
                resDestroy(cil, temporary);
                osFreeMem(temporary);
                return firstResult;
            }
            request.source = temporary;
            request.sourceIndex = 0;
            request.fieldFlags = 0;
            request.operation = 0;
        }
    }
    // The enhancement and the rotation.
    if (a->option & kVcTintora)
        request.operation |= kCompositeEnhance;
    else if (a->option & kVcTonal)
        request.operation |= kCompositeTonal;
    if (a->rotation & 7)
        request.operation = uint16_t(request.operation | (a->rotation & 7) << 10);
    const HRESULT result = BuildVideoComposite(cil, &request);
    if (temporary) {
        resDestroy(cil, temporary);
        osFreeMem(temporary);
    }
    return result;
}

} // namespace

HRESULT VideoCompositeBlt(HardwareDevice *hw, const VideoBltArgs *a)
{
    return hw && hw->cil ? CompositeBlt(hw->cil, hw, a) : E_INVALIDARG;
}

HRESULT VideoCompositeBlt(__CilDevice *cil, const VideoBltArgs *a)
{
    return CompositeBlt(cil, nullptr, a);
}

void ReleaseResourceVideoProcess(HwResource *resource)
{
    uint32_t *cache = resource ? VideoStateEntry(&resource->record, 0) : nullptr;
    if (!cache || !cache[kStateProcessDevice])
        return;
    auto *d = reinterpret_cast<VideoProcessDevice *>(uintptr_t(cache[kStateProcessDevice]));
    cache[kStateProcessDevice] = 0;
    FreeProcessDevice(d);
}
