#pragma once
// The wrap ring: the small ring of presentation surfaces that profiled
// players' frames are written into in turn, so that the overlay can show
// one while the next is drawn. The ring's surfaces live in the common-layer
// device's ring pointers; surface 0 keeps the current index.
#include <cstdint>

#include "ntdef.h"

struct HardwareDevice;
struct CilResource;
struct PlaybackGrant;
struct __CilDevice;

// Video-record flags of a ring surface.
enum : uint32_t {
    kWrapRingMember = 0x8000,
    kWrapRingShown = 0x10000,
    kWrapRingClearPending = 0x20000,
    kWrapRingOverlayMade = 0x1000000,
};

// The ring's size: QxGDW_VIDEO_WrapVPRTNum held to the ring's slots (1 at least).
uint32_t WrapRingSize(const __CilDevice *cil);

// Makes the ring for a render target's sub-resource unless it exists: S_OK,
// or E_OUTOFMEMORY with no ring surface left.
HRESULT CreateWrapRing(HardwareDevice *hw, CilResource *target, uint32_t subresource);
// The overlay's ring: YUY2 surfaces of the reply's display size, filled
// black. S_OK, or E_OUTOFMEMORY with no ring surface left.
HRESULT CreateWrapRingYuy2(const PlaybackGrant *reply, HardwareDevice *hw);
// The ring index to write next (-1 before the first frame, or without a
// ring): the current one, advanced once when that surface is being shown.
int32_t NextWrapRingIndex(void *const *ring, __CilDevice *cil);
