#pragma once
// The overlay and video-engine wrappers over SendEscape: they use the
// runtime's overlay callbacks when the caller asks and the runtime has them,
// and otherwise send the equivalent video-engine commands (32-byte packets)
// on GPU context 0 without the hardware-access flag. Any escape failure is
// E_INVALIDARG, and outputs stay untouched on failure.
#include <cstdint>

#include "ddi/d3d9_device.h"

inline constexpr uint32_t kOverlayParameterBytes = 116;

// The driver's overlay record as these wrappers see it: the runtime's
// create record (its resource a driver resource until the callback is
// called), the mark of an overlay the driver made itself, and the
// parameter block the kernel driver receives.
struct D3D9OverlayRecord {
    D3DDDICB_CREATEOVERLAY create;
    uint32_t driverOverlay;
    uint8_t parameters[kOverlayParameterBytes];
};

enum : uint32_t {
    kVideoSetOverlay = 3,
    kVideoCreateOverlay = 4,
    kVideoDestroyOverlay = 5,
    kVideoEngineWord = 20,
};

HRESULT CreateOverlayEscape(D3D9Device *device, D3D9OverlayRecord *overlay, uint32_t useCallback,
                            const void *existing);
HRESULT DestroyOverlayEscape(D3D9Device *device, D3DDDICB_DESTROYOVERLAY *callbackArgument,
                             const void *selector);
HRESULT QueryVideoEngineWord(uint32_t out[2], D3D9Device *device);
