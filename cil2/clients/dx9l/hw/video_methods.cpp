// The hardware device's video methods: each checks the handle it is given
// against the device's object set and forwards to the video-process
// device, the overlay or the DXVA-HD processor; the creating methods
// allocate the object's record and list it. Also the teardown of the
// device's video objects and the work-surface pool's set-up.
#include <algorithm>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "hw/video_methods.h"
#include "hw/wrap_ring.h"
#include "os/os.h"
#include "video/job/kernel_requests.h"

namespace
{

constexpr uint32_t kVideoObjectTag = osTag("DQx ");

// False for a null handle, for a device whose D3D part is missing, and for a handle listed under
// another kind. A DXVA-HD processor is thus refused where a video-process device is wanted,
// although both records have the same size. Because a true result proves hw->device is set,
// callers may use the object set straight after it. The pointer itself is not read, only looked
// up.
bool Listed(const HardwareDevice *hw, const void *handle, uint32_t kind)
{
    return handle && hw->device && drvSetHas(&hw->device->objects, handle, kind);
}

// The handle a blit or end-of-frame record begins with.
HANDLE FirstHandle(uintptr_t a)
{
    // Reads just the leading handle and none of the fields after it; a null argument yields a null
    // handle, which Listed then refuses.
    return a ? *reinterpret_cast<const HANDLE *>(a) : nullptr;
}

// The cast to HwResource is sound only after the lookup has confirmed the kind. The result points
// into the HwResource, so it lives no longer than that resource and must not be freed on its own.
CilResource *ResourceOf(const HardwareDevice *hw, HANDLE handle)
{
    return Listed(hw, handle, kObjectResource) ? &static_cast<HwResource *>(handle)->record : nullptr;
}

// Returns null on failure. The caller owns the block until it is listed in the object set, and
// releases it with osFreeMem.
void *NewRecord(uint32_t bytes)
{
    void *block = nullptr;
    // Both the status and the pointer are tested, so the clearing below never sees a null block.
    if (osAllocMem(bytes, kVideoObjectTag, &block) != kOsOk || !block)
        return nullptr;
    std::memset(block, 0, bytes);
    return block;
}

// Shared by both process kinds; the kind argument keeps one destroy method from taking the other's
// handle.
HRESULT DestroyProcessRecord(HardwareDevice *hw, HANDLE handle, uint32_t kind)
{
    if (!Listed(hw, handle, kind))
        return E_INVALIDARG;
    // Unlisted before it is destroyed, so no lookup can return a record that is being torn down,
    // and a second destroy of the same handle ends in E_INVALIDARG.
    drvSetRemove(&hw->device->objects, handle);
    VideoProcessDeviceDestroy(handle);
    osFreeMem(handle);
    return S_OK;
}

// Copies a processor's 24-byte private state into the caller's buffer.
HRESULT CopyPrivateState(const DXVAHDDDI_PRIVATE_STATE *state, void *data, uint32_t size)
{
    // A larger buffer is accepted and only its first 24 bytes are written; 23 bytes is refused.
    // The buffer is judged before the state, so a bad buffer gives E_INVALIDARG even when there is
    // no state to copy.
    if (!data || size < kVideoPrivateStateBytes)
        return E_INVALIDARG;
    if (!state)
        return E_NOTIMPL;
    std::memcpy(data, state, kVideoPrivateStateBytes);
    return S_OK;
}

} // namespace

HRESULT HwCreateVideoProcessDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    auto *args = reinterpret_cast<D3DDDIARG_CREATEVIDEOPROCESSDEVICE *>(a);
    if (!args || !args->pVideoProcGuid)
        return E_INVALIDARG;
    // Cleared before anything can fail, so a caller that ignores the status doesn't pick up a
    // stale handle.
    args->hVideoProcess = nullptr;
    void *record = NewRecord(kVideoProcessDeviceBytes);
    if (!record)
        return E_OUTOFMEMORY;
    // A failed creation has freed the record.
    const HRESULT status = VideoProcessDeviceCreate(args, record, hw->cil);
    if (FAILED(status)) {
        // Creation may already have stored the handle of the record it then freed, so it is
        // cleared again. Freeing the record here would free it twice.
        args->hVideoProcess = nullptr;
        return status;
    }
    // The creation succeeded, so the record is still this method's to undo: destroy its contents
    // first, then free the block.
    if (!drvSetInsert(&hw->device->objects, record, kObjectVideoProcessDevice)) {
        VideoProcessDeviceDestroy(record);
        osFreeMem(record);
        args->hVideoProcess = nullptr;
        return E_OUTOFMEMORY;
    }
    // Owner and count are set only once the record is listed, so the failure paths above have
    // neither to take back.
    VideoProcessDeviceSetOwner(record, hw);
    hw->cil->videoProcessDevices += 1;
    return S_OK;
}

HRESULT HwDestroyVideoProcessDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    return DestroyProcessRecord(hw, reinterpret_cast<HANDLE>(a), kObjectVideoProcessDevice);
}

HRESULT HwVideoProcessBeginFrame_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    // The argument is the handle itself here, not a pointer to a structure. Nothing is recorded
    // for the frame.
    return Listed(hw, reinterpret_cast<HANDLE>(a), kObjectVideoProcessDevice) ? S_OK : E_INVALIDARG;
}

// Also the overlay colour-control setter's routine.
HRESULT HwVideoProcessEndFrame_(HardwareDevice *, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    return FirstHandle(a) ? S_OK : E_INVALIDARG;
}

HRESULT HwSetOverlayColorControls_(HardwareDevice *hw, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    return HwVideoProcessEndFrame_(hw, a, b, c, d);
}

HRESULT HwSetVideoProcessRenderTarget_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET *>(a);
    if (!args || !Listed(hw, args->hVideoProcess, kObjectVideoProcessDevice))
        return E_INVALIDARG;
    return VideoProcessDeviceSetRenderTarget(args, args->hVideoProcess);
}

HRESULT HwVideoProcessBlt_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    // The handle is taken from the head of the structure and checked before the rest of the
    // structure is passed on.
    HANDLE handle = FirstHandle(a);
    if (!Listed(hw, handle, kObjectVideoProcessDevice))
        return E_INVALIDARG;
    return VideoProcessDeviceBlt(reinterpret_cast<const D3DDDIARG_VIDEOPROCESSBLT *>(a), handle);
}

HRESULT HwCreateOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    auto *args = reinterpret_cast<D3DDDIARG_CREATEOVERLAY *>(a);
    if (!args)
        return E_INVALIDARG;
    args->hOverlay = nullptr;
    CilResource *surface = ResourceOf(hw, args->OverlayInfo.hResource);
    if (!surface)
        return E_INVALIDARG;
    void *record = NewRecord(kVideoOverlayBytes);
    if (!record)
        return E_OUTOFMEMORY;
    // The overlay sees the resource's common-layer record.
    D3DDDIARG_CREATEOVERLAY call = *args;
    // The swap is made in a local copy, so the caller's structure keeps the resource handle it
    // passed in.
    call.OverlayInfo.hResource = surface;
    HRESULT status = VideoOverlayCreate(record, hw->cil, &call);
    // The insertion is tried only after a successful creation. If it fails, the overlay is
    // destroyed here and the status turned into a failure, so both kinds of failure reach the one
    // osFreeMem below. Unlike the video-process creation, a failed overlay creation leaves the
    // record to this method.
    if (SUCCEEDED(status) && !drvSetInsert(&hw->device->objects, record, kObjectVideoOverlay)) {
        VideoOverlayDestroy(record);
        status = E_OUTOFMEMORY;
    }
    if (FAILED(status)) {
        osFreeMem(record);
        return status;
    }
    // The record's address is the handle, published last so that the caller sees only a listed
    // overlay.
    args->hOverlay = record;
    return S_OK;
}

HRESULT HwUpdateOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_UPDATEOVERLAY *>(a);
    if (!args || !Listed(hw, args->hOverlay, kObjectVideoOverlay))
        return E_INVALIDARG;
    CilResource *surface = ResourceOf(hw, args->OverlayInfo.hResource);
    if (!surface)
        return E_INVALIDARG;
    D3DDDIARG_UPDATEOVERLAY call = *args;
    // As in creation, the overlay code gets the CilResource through a copy, and the caller's
    // structure stays unchanged.
    call.OverlayInfo.hResource = surface;
    return VideoOverlayUpdate(args->hOverlay, &call);
}

HRESULT HwFlipOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_FLIPOVERLAY *>(a);
    if (!args || !Listed(hw, args->hOverlay, kObjectVideoOverlay))
        return E_INVALIDARG;
    CilResource *surface = ResourceOf(hw, args->hSource);
    if (!surface)
        return E_INVALIDARG;
    D3DDDIARG_FLIPOVERLAY call = *args;
    // The flip names its surface in hSource rather than in an overlay description, but it needs
    // the same replacement.
    call.hSource = surface;
    return VideoOverlayFlip(args->hOverlay, &call);
}

HRESULT HwGetOverlayColorControls_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    return Listed(hw, FirstHandle(a), kObjectVideoOverlay) ? S_OK : E_INVALIDARG;
}

HRESULT HwDestroyOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DESTROYOVERLAY *>(a);
    if (!args || !Listed(hw, args->hOverlay, kObjectVideoOverlay))
        return E_INVALIDARG;
    // Same order as for the process records: unlist, destroy, free. The handle arrives inside a
    // structure here, not as the bare argument.
    drvSetRemove(&hw->device->objects, args->hOverlay);
    VideoOverlayDestroy(args->hOverlay);
    osFreeMem(args->hOverlay);
    return S_OK;
}

HRESULT HwGetCaptureAllocationHandle_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    auto *args = reinterpret_cast<D3DDDIARG_GETCAPTUREALLOCATIONHANDLE *>(a);
    CilResource *resource = args ? ResourceOf(hw, args->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    // Reports the first allocation only. A resource without allocations still succeeds, with a
    // handle of 0.
    args->hAllocation =
        resource->allocRecords && resource->allocationCount ? resource->allocRecords[0].handle : 0;
    return S_OK;
}

HRESULT HwCaptureToSysMem_(HardwareDevice *, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return E_NOTIMPL;
}

HRESULT HwCreateVideoProcessor_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    auto *args = reinterpret_cast<D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR *>(a);
    if (!args || !args->pVPGuid)
        return E_INVALIDARG;
    args->hVideoProcessor = nullptr;
    void *record = NewRecord(kVideoProcessDeviceBytes);
    if (!record)
        return E_OUTOFMEMORY;
    // Takes the hardware device itself, so no separate owner step follows as it does for
    // video-process devices. On failure the record has already been freed, and only the handle is
    // cleared.
    const HRESULT status = VideoProcessDeviceCreateHD(record, hw, args);
    if (FAILED(status)) {
        args->hVideoProcessor = nullptr;
        return status;
    }
    // From here the record is live and unlisted, so a failed insertion must destroy and free it.
    if (!drvSetInsert(&hw->device->objects, record, kObjectVideoProcessor)) {
        VideoProcessDeviceDestroy(record);
        osFreeMem(record);
        args->hVideoProcessor = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT HwSetVideoProcessBltState_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE *>(a);
    if (!args || !Listed(hw, args->hVideoProcessor, kObjectVideoProcessor))
        return E_INVALIDARG;
    return VideoProcessDeviceSetBltStateHD(args->hVideoProcessor, args);
}

HRESULT HwGetVideoProcessBltStatePrivate_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE *>(a);
    if (!args || !Listed(hw, args->hVideoProcessor, kObjectVideoProcessor))
        return E_INVALIDARG;
    // A processor with no stored private state gives E_NOTIMPL, provided the buffer is acceptable.
    return CopyPrivateState(VideoProcessBltPrivateState(args->hVideoProcessor), args->pData, args->DataSize);
}

HRESULT HwSetVideoProcessStreamState_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE *>(a);
    // Stream numbers 0 to 5 pass and 6 is refused. The null test comes first because the later
    // tests read through args.
    if (!args || !Listed(hw, args->hVideoProcessor, kObjectVideoProcessor) ||
        args->StreamNumber >= kVideoHdStreams)
        return E_INVALIDARG;
    return VideoProcessDeviceSetStreamStateHD(args->hVideoProcessor, args);
}

HRESULT HwGetVideoProcessStreamStatePrivate_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    const auto *args = reinterpret_cast<const D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE *>(a);
    if (!args || !Listed(hw, args->hVideoProcessor, kObjectVideoProcessor) ||
        args->StreamNumber >= kVideoHdStreams)
        return E_INVALIDARG;
    return CopyPrivateState(VideoProcessStreamPrivateState(args->hVideoProcessor, args->StreamNumber),
                            args->pData, args->DataSize);
}

HRESULT HwVideoProcessBltHD_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    HANDLE handle = FirstHandle(a);
    if (!Listed(hw, handle, kObjectVideoProcessor))
        return E_INVALIDARG;
    return VideoProcessDeviceBltHD(reinterpret_cast<const D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD *>(a), handle);
}

// The processor goes as a video-process device does.
HRESULT HwDestroyVideoProcessor_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t)
{
    return DestroyProcessRecord(hw, reinterpret_cast<HANDLE>(a), kObjectVideoProcessor);
}

// Decode devices go first and need only hw->device; the later steps need the common-layer device.
// The loop asks for any remaining decoder each time, so it stops at the first failed destroy,
// which could otherwise return the same handle without end.
void ReleaseDeviceVideoObjects(HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    // Decode devices the runtime left behind, through their own method.
    if (hw->device)
        while (const void *decoder = drvSetAny(&hw->device->objects, kObjectDecodeDevice))
            if (FAILED(HwDestroyDecodeDevice_(hw, reinterpret_cast<uintptr_t>(decoder), 0, 0, 0)))
                break;
    if (!cil)
        return;
    // Frees the presenter with its overlay, unless a present is in progress, in which case it is
    // only marked to end when that present returns.
    if (cil->mmioFlipState)
        TearDownMmioOverlay(cil);
    // Does nothing when there is no present overlay. It runs before the wrap targets are
    // destroyed, so that overlay cannot outlive a surface it shows.
    ReleasePresentationOverlay(hw);
    // The wrap render targets: the device made them through its own
    // resource method, unseen by the runtime.
    const uint32_t wraps = WrapRingSize(cil);
    for (uint32_t i = 0; i < wraps; ++i) {
        void *target = cil->wrapRing[i];
        // The slot is emptied before the target is destroyed, so the ring never holds a dead
        // resource. Empty slots are skipped.
        cil->wrapRing[i] = nullptr;
        if (target)
            HwDestroyResource_(hw, reinterpret_cast<uintptr_t>(target), 0, 0, 0);
    }
    ReleasePresentationSurfaceVideo(hw);
}

// The caller provides at least 268 writable bytes. Earlier contents are overwritten without being
// released, so this is for a new pool, not for resizing one in use.
void InitVideoWorkSurfacePool(void *pool, __CilDevice *cil, uint32_t width, uint32_t height)
{
    // The size words start at byte 4, right behind the device pointer, so the layout holds only
    // where pointers are 4 bytes wide.
    static_assert(sizeof(cil) == 4, "the pool's first word holds the device");
    std::memset(pool, 0, kVideoWorkSurfacePoolBytes);
    // Adding 15 and clearing the low four bits rounds up to 16: 1920 x 1080 becomes 1920 x 1088,
    // since 1095 with those bits cleared is 1088. Exact multiples and 0 stay as they are.
    const uint32_t size[2] = {(width + 15) & ~15u, (height + 15) & ~15u};
    std::memcpy(pool, &cil, sizeof cil);
    // Width lands at byte 4 and height at byte 8; the remaining bytes stay zero.
    std::memcpy(static_cast<uint8_t *>(pool) + 4, size, sizeof size);
}
