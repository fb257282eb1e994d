#pragma once
// Video presentation through the overlay: the operations the kernel driver
// chooses for the device's present overlay (its reply to the playback
// request), carried out on that overlay.
#include <cstdint>

#include "hw/hw_device.h"
#include "video/job/kernel_requests.h"

// The reply's operation word (PlaybackGrant::mode) and its update flags
// (the low half of 'configuration'; bit 0 also turns the colour key on).
enum : uint32_t {
    kOverlayRequestNone = 3,
    kOverlayRequestUpdate = 4,
    kOverlayRequestFlip = 5,
    kOverlayRequestDestroy = 6,
    kOverlayRequestUpdateFlags = 0x7,
};

// Carries out the reply's operation on the present overlay with the
// surface: S_OK when nothing is granted; an update only with all three
// update flags, a flip whose destination or key changed becomes an update;
// E_INVALIDARG for an operation other than 3-6.
HRESULT ApplyOverlayRequest(PlaybackGrant *reply, HardwareDevice *hw, CilResource *surface, uint32_t sub);
// The source rectangle clamped to the surface, the destination to the
// reply's display size; the overlay made (and the present parameters sent)
// when there is none: S_OK, E_OUTOFMEMORY when it cannot be made, the
// overlay's error otherwise.
HRESULT UpdateOrCreatePresentOverlay(__CilDevice *cil, CilResource *surface, uint32_t sub, const PlaybackGrant *reply);
HRESULT FlipPresentOverlay(CilResource *surface, uint32_t sub, __CilDevice *cil);
HRESULT DestroyPresentOverlay(HardwareDevice *hw);
