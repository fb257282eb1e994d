// The video requests to the kernel-mode driver.
#include "video/job/kernel_requests.h"

#include <cstring>

#include "cm/cm.h"
#include "ddi/d3d9_device.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "resource/record.h"
#include "upload/upload.h"
#include "clear/clear.h"
#include "view/view.h"

// Sends small fixed records to the kernel driver, and copies or fills sub-resources for video. The
// requests all pass through VideoRequest, which wraps an input and an output record in one escape
// and folds failures into E_INVALIDARG. RefreshMmioFlipState stores its answer in the device and
// ends the overlay when flipping is no longer enabled. The playback and display requests test this
// switch before they send anything.
uint32_t cilVideoEscapesOff = 0;

namespace
{

constexpr uint32_t kVideoCommandDisplay = 3, kVideoCommandPlayback = 13, kVideoCommandPresent = 21, kVideoCommandSession = 24;
constexpr uint32_t kVideoProfileMmioFlip = 0x20000000, kVideoProfileBit30 = 1u << 30;
constexpr uint32_t kVideoPresentProfile = 324;
constexpr uint32_t kVideoSurfacePresentHeld = 0x10000000;

// The escape packet carries addresses as 32-bit words, so a record passed to VideoRequest must lie
// where its address fits in 32 bits.
uint32_t EscapeAddress(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

HRESULT VideoRequest(__CilDevice *device, uint32_t command, void *input, uint32_t inputSize, void *output,
                     uint32_t outputSize)
{
    if (!device->cm)
        return E_INVALIDARG;
    QxgmVideoEscape packet = {};
    packet.Command = command;
    packet.InputBuffer = EscapeAddress(input);
    packet.InputSize = inputSize;
    packet.OutputBuffer = EscapeAddress(output);
    packet.OutputSize = outputSize;
    const __CilEscapeRequest request = {device->cm, 0, 0, &packet, sizeof packet};
    return SendEscape(&request) < 0 ? E_INVALIDARG : S_OK;
}

uint32_t VideoProfileFlagWord(const __CilDevice *device)
{
    return uint32_t(d3d9ProfileFlags(device->profile));
}

} // namespace

HRESULT UpdateVideoSession(__CilDevice *device, const VideoSessionRecord *in, VideoSessionRecord *out)
{
    // The kernel reads and writes the same record, so the input is first copied to 'out' and 'in'
    // stays as it was. Callers may pass one record for both, which skips the copy.
    if (out != in)
        std::memcpy(out, in, sizeof *out);
    return VideoRequest(device, kVideoCommandSession, out, sizeof *out, out, sizeof *out);
}

HRESULT RequestVideoPlayback(__CilDevice *device, PlaybackGrant *grant, uint32_t flag)
{
    // Cleared before the switch is tested, so a caller that reads the grant after a failure here
    // finds granted 0 and not old contents.
    std::memset(grant, 0, sizeof *grant);
    if (cilVideoEscapesOff)
        return E_INVALIDARG;
    return VideoRequest(device, kVideoCommandPlayback, &flag, sizeof flag, grant, sizeof *grant);
}

HRESULT SetVideoPresentParams(const uint32_t *surfaceFlags, __CilDevice *device)
{
    VideoPresentParams params = {};
    params.flipBuffers = device->options.QxGDW_VIDEO_MMIOFlipDelayNum;
    params.frameRate = 30;
    params.flag = VideoProfileFlagWord(device) & kVideoProfileBit30;
    // Only the profile with id 324 uses the configured flip count, and only there does a held
    // surface end the call with S_OK and no request. Any other profile sends 5, whatever the
    // surface flags say.
    if (d3d9ProfileId(device->profile) != kVideoPresentProfile)
        params.flipBuffers = 5;
    else if (surfaceFlags && (*surfaceFlags & kVideoSurfacePresentHeld))
        return S_OK;
    return VideoRequest(device, kVideoCommandPresent, &params, sizeof params, nullptr, 0);
}

HRESULT RefreshMmioFlipState(__CilDevice *device, uint32_t keep)
{
    // Taken before the answer overwrites the flag: it decides below whether there was an overlay
    // to tear down, and 'keep' puts it back.
    const uint32_t before = device->mmioFlipEnabled;
    if (cilVideoEscapesOff)
        return S_OK;
    VideoDisplayBlock block = {};
    MmioFlipStatus status = {};
    if (FAILED(VideoRequest(device, kVideoCommandDisplay, &block, sizeof block, &status, sizeof status)))
        return E_INVALIDARG;
    CilRegOptions &o = device->options;
    o.QxGDW_TintoraColor = status.tintoraColor;
    o.QxGDW_TintoraLevel = status.tintoraLevel;
    o.QxGDW_TintoraMode = status.tintoraMode;
    o.QxGDW_TonalAdjustment = status.tonalAdjustment;
    device->nonlinearScaling = status.nonlinearScaling;
    device->mmioFlipEnabled = (VideoProfileFlagWord(device) & kVideoProfileMmioFlip) ? status.mmioFlipAvailable : 0;
    // With 'keep' the options still take the kernel's new values, but the enabled flag returns to
    // its value on entry.
    if (keep)
        device->mmioFlipEnabled = before;
    if (device->mmioFlipEnabled) {
        if (device->mmioFlipState)
            CheckMmioOverlayMode(device, &block);
        // Tested a second time because CheckMmioOverlayMode may have cleared the flag. Example: 1
        // on entry and 1 from the kernel, but the display changed; the flag drops to 0 and control
        // falls through to the tear-down.
        if (device->mmioFlipEnabled)
            return S_OK;
    }
    if (before) {
        TearDownMmioOverlay(device);
    }
    return S_OK;
}

namespace
{

CilAllocRecord *InlineSubresourceAllocation(CilResource *r, uint32_t sub)
{
    // The sub-resource's state word holds the index of its allocation record in a bit field. An
    // index past the record count gives null, which UploadResourceInline turns into E_INVALIDARG.
    const uint32_t index = (r->subresources[sub].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return index < r->allocRecordCount ? &r->allocRecords[index] : nullptr;
}

uint32_t InlineSubresourceBytes(const CilSubresource &s)
{
    // A depth of 0 counts as one slice: a pitch of 4096 gives 4096 bytes for depth 0 or 1, and
    // 16384 for depth 4.
    return s.slicePitch * (s.depth ? s.depth : 1);
}

} // namespace

HRESULT UploadResourceInline(__CilDevice *device, CilResource *source, uint32_t s, CilResource *target, uint32_t t)
{
    if (!device->cm || !source || !target || s >= source->subresourceCount || t >= target->subresourceCount ||
        !source->subresources[s].slices || !target->subresources[t].slices)
        return E_INVALIDARG;
    CilAllocRecord *from = InlineSubresourceAllocation(source, s), *to = InlineSubresourceAllocation(target, t);
    if (!from || !to)
        return E_INVALIDARG;
    const uint32_t bytes = InlineSubresourceBytes(target->subresources[t]);
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    // The reservation follows the target's size, rounded up to whole MiB: 0x180000 bytes count as
    // 2 MiB and reserve 24 dwords.
    space.count = UploadInlineDwords(bytes);
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return E_FAIL;
    CilUploadRequest copy = {};
    copy.destination = to;
    copy.destinationOffset = target->subresources[t].slices[0].offset;
    copy.source = from;
    copy.sourceOffset = source->subresources[s].slices[0].offset;
    copy.size = bytes;
    uint32_t *at = start;
    const HRESULT result = cilUploadInline(device, &at, &copy);
    // Commits the dwords really written, as told by how far cilUploadInline moved 'at', not the
    // number reserved. This and the flush also run when the copy fails; its result is returned
    // afterwards.
    cmCommit(device->cm, 0, uint32_t(at - start));
    cmFlushAll(device->cm);
    return result;
}

HRESULT ClearSurfaceRect(__CilDevice *device, const VideoFillRect *fill)
{
    CilResource *surface = fill->surface;
    if (!surface || fill->subresource >= surface->subresourceCount)
        return E_INVALIDARG;
    const CilSubresource &level = surface->subresources[fill->subresource];
    CilView view = {};
    view.kind = kCilViewRenderTarget;
    view.resource = surface;
    view.dimension = surface->kind;
    view.firstSubresource = fill->subresource;
    view.levels = 1;
    view.slices = level.depth ? level.depth : 1;
    view.format = surface->format;
    CilClearArgs args = {};
    for (uint32_t &mask : args.writeMasks)
        mask = 15;
    args.clearControl = kClearFill;
    args.left = fill->left, args.top = fill->top, args.right = fill->right, args.bottom = fill->bottom;
    std::memcpy(args.colorValues[0], fill->colour, sizeof fill->colour);
    // The view lives on this stack frame, so the pointer is good only until resClear returns.
    args.colorViews[0] = &view;
    return resClear(device, &args);
}

uint32_t MmioFlipEnabled(const HardwareDevice *hw)
{
    return hw->cil ? hw->cil->mmioFlipEnabled : 0;
}
