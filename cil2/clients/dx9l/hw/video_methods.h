#pragma once
// The hardware device's video methods: video-process devices (slots
// 66-71), overlays (75-80), capture (85-86) and DXVA-HD processors (90-96)
// check their handle and forward to the video objects; the device's
// teardown of its video objects and the work-surface pool's set-up.
//
// Input policy: every handle the runtime passes is one this device handed
// out (listed in its object set) or E_INVALIDARG; resource handles are
// looked up the same way before a record is replaced by its CilResource.
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "hw/hw_device.h"

// Kinds of the device's object set.
inline constexpr uint32_t kObjectVideoProcessDevice = 0x26, kObjectVideoOverlay = 0x27,
                          kObjectVideoProcessor = 0x28;

// The object records the methods allocate (tag 'DQx ', zero-filled).
inline constexpr uint32_t kVideoProcessDeviceBytes = 8768, kVideoOverlayBytes = 580;
inline constexpr uint32_t kVideoPrivateStateBytes = 24, kVideoHdStreams = 6;

// The video objects' entry points.
HRESULT VideoProcessDeviceCreate(D3DDDIARG_CREATEVIDEOPROCESSDEVICE *args, void *record, __CilDevice *cil);
HRESULT VideoProcessDeviceDestroy(void *record);
HRESULT VideoProcessDeviceSetRenderTarget(const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET *args, void *record);
HRESULT VideoProcessDeviceBlt(const D3DDDIARG_VIDEOPROCESSBLT *args, void *record);
// The owning hardware device, recorded after a successful creation.
void VideoProcessDeviceSetOwner(void *record, HardwareDevice *hw);
HRESULT VideoOverlayCreate(void *record, __CilDevice *cil, D3DDDIARG_CREATEOVERLAY *args);
HRESULT VideoOverlayUpdate(void *record, const D3DDDIARG_UPDATEOVERLAY *args);
HRESULT VideoOverlayFlip(void *record, const D3DDDIARG_FLIPOVERLAY *args);
HRESULT VideoOverlayDestroy(void *record);
// Fails with E_INVALIDARG after freeing the record itself.
HRESULT VideoProcessDeviceCreateHD(void *record, HardwareDevice *hw,
                                   D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR *args);
HRESULT VideoProcessDeviceSetBltStateHD(void *record, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE *args);
HRESULT VideoProcessDeviceSetStreamStateHD(void *record,
                                           const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE *args);
HRESULT VideoProcessDeviceBltHD(const D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD *args, void *record);
// The processor's stored private states (24 bytes each), null for none.
const DXVAHDDDI_PRIVATE_STATE *VideoProcessBltPrivateState(const void *record);
const DXVAHDDDI_PRIVATE_STATE *VideoProcessStreamPrivateState(const void *record, uint32_t stream);

// The hardware device's video objects at its destruction, in order: its
// kept decode device, the MMIO-flip presenter, the presentation overlay,
// the wrap render targets, the presentation surface's video-process device
// and the staging resource.
void ReleaseDeviceVideoObjects(HardwareDevice *hw);
// Its steps of the presentation objects: the presentation overlay; the
// presentation surface's video-process device and the staging resource.
void ReleasePresentationOverlay(HardwareDevice *hw);
void ReleasePresentationSurfaceVideo(HardwareDevice *hw);

// The 268-byte work-surface pool: zeroed, the device and the size rounded
// up to multiples of 16.
inline constexpr uint32_t kVideoWorkSurfacePoolBytes = 268;
void InitVideoWorkSurfacePool(void *pool, __CilDevice *cil, uint32_t width, uint32_t height);

// The methods of the slots.
HRESULT HwCreateVideoProcessDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDestroyVideoProcessDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwVideoProcessBeginFrame_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwVideoProcessEndFrame_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwSetVideoProcessRenderTarget_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwVideoProcessBlt_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwCreateOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwUpdateOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwFlipOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwGetOverlayColorControls_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwSetOverlayColorControls_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDestroyOverlay_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwGetCaptureAllocationHandle_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwCaptureToSysMem_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwCreateVideoProcessor_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwSetVideoProcessBltState_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwGetVideoProcessBltStatePrivate_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwSetVideoProcessStreamState_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwGetVideoProcessStreamStatePrivate_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t,
                                             uintptr_t);
HRESULT HwVideoProcessBltHD_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDestroyVideoProcessor_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
