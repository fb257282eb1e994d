// The wrap ring's creation (for a redirected render target, and for the
// overlay with its black YUY2 surfaces) and the choice of the surface to
// write next. A ring is made whole or not at all: a creation that fails
// part-way destroys what it made.
#include "hw/wrap_ring.h"

#include <cstring>

#include "hw/hw_device.h"
#include "hw/resource.h"
#include "state/setter_support.h"
#include "video/job/kernel_requests.h"
#include "video/process/process_device.h"

namespace
{

// Builds a small ring of video surfaces in the device's wrapRing slots and picks the surface to
// write next. Both creators keep an existing ring, judged by slot 0, and otherwise build one
// through MakeRing and start its index at -1. That index lives in surface 0 and is mirrored in its
// video state entry. NextWrapRingIndex steps it forward when the surface it points at carries the
// shown flag; it does not leave -1 by itself, so the first index must be set elsewhere.
constexpr uint32_t kRingFormatYuy2 = 0x32595559; // "YUY2"
constexpr uint32_t kRingCodeYuy2 = 69, kRingCodeR5G6B5 = 82;
constexpr uint32_t kRingTargetFlags = 0x812081; // render target, not lockable, video, texture, process target
constexpr uint32_t kRingOverlayFlags = 0x2081;  // render target, not lockable, video
constexpr uint32_t kRingBlackYuy2 = 0x80108010;

HwResource *RingSurface(void *handle)
{
    return static_cast<HwResource *>(handle);
}

// The flags of the surface's first video state entry, null without one.
uint32_t *RingEntry(HwResource *surface)
{
    return VideoStateEntry(&surface->record, 0);
}

// The flags go into the record and, where there is one, into the video state entry, because
// NextWrapRingIndex accepts a flag from either place.
void MarkRingSurface(HwResource *surface, uint32_t flags, uint32_t index)
{
    surface->videoFlags |= flags;
    surface->ringIndex = uint8_t(index);
    if (uint32_t *entry = RingEntry(surface))
        entry[kVideoStateFlags] |= flags;
}

void SetCurrentIndex(HwResource *first, int32_t index)
{
    first->ringCurrentIndex = index;
    if (uint32_t *entry = RingEntry(first))
        entry[kVideoStateWrapIndex] = uint32_t(index);
}

HwResource *MakeRingSurface(HardwareDevice *hw, uint32_t format, uint32_t width, uint32_t height, uint32_t flags)
{
    D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create = {};
    create.Format = format;
    create.Pool = D3DDDIPOOL_LOCALVIDMEM;
    create.pSurfList = &surface;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.Flags = flags;
    HwCreateResourceRequest request = {&create, 1, nullptr};
    // A call that succeeds but returns no handle counts as a failure, so MakeRing never stores a
    // null surface.
    if (FAILED(hwCall(hw, kHwCreateResource, reinterpret_cast<HwWord>(&request))) || !create.hResource)
        return nullptr;
    return RingSurface(create.hResource);
}

// Goes through all slots, not just the configured size, and empties each one; a null slot 0 is
// what lets a later creation try again.
void DestroyRing(HardwareDevice *hw)
{
    for (void *&slot : hw->cil->wrapRing) {
        if (slot)
            hwCall(hw, kHwDestroyResource, reinterpret_cast<HwWord>(slot));
        slot = nullptr;
    }
}

// Makes every ring surface, or none.
bool MakeRing(HardwareDevice *hw, uint32_t format, uint32_t width, uint32_t height, uint32_t flags,
              uint32_t videoFlags)
{
    __CilDevice *cil = hw->cil;
    const uint32_t size = WrapRingSize(cil);
    for (uint32_t i = 0; i < size; ++i) {
        HwResource *made = MakeRingSurface(hw, format, width, height, flags);
        if (!made) {
            // Slot i is still empty here, so a failure at i = 2 destroys surfaces 0 and 1.
            DestroyRing(hw);
            return false;
        }
        MarkRingSurface(made, videoFlags, i);
        cil->wrapRing[i] = made;
    }
    return true;
}

} // namespace

uint32_t WrapRingSize(const __CilDevice *cil)
{
    const uint32_t n = cil->options.QxGDW_VIDEO_WrapVPRTNum;
    // The lower bound also keeps the modulus in NextWrapRingIndex from being zero.
    return n < 1 ? 1 : n > kHwWrapRingSize ? kHwWrapRingSize : n;
}

HRESULT CreateWrapRing(HardwareDevice *hw, CilResource *target, uint32_t subresource)
{
    __CilDevice *cil = hw->cil;
    // Slot 0 can stand for the whole ring because MakeRing fills all its slots or none. An
    // existing ring is kept even when the target's size differs.
    if (cil->wrapRing[0])
        return S_OK;
    if (!target || !target->width || !target->height)
        return E_INVALIDARG;
    const uint32_t profile = ProfileId(hw);
    uint32_t format = kRingFormatYuy2;
    // On the RGB path an R5G6B5 target keeps its format, and any other target gets X8R8G8B8
    // surfaces.
    if (cil->options.QxGDW_VIDEO_UseXRGBWrapVPRT || profile == 299 || profile == 324)
        format = target->format == kRingCodeR5G6B5 ? uint32_t(D3DDDIFMT_R5G6B5) : uint32_t(D3DDDIFMT_X8R8G8B8);
    const bool made = MakeRing(hw, format, target->width, target->height, kRingTargetFlags,
                               kWrapRingMember | kWrapRingClearPending);
    const uint32_t size = WrapRingSize(cil);
    if (made)
        SetCurrentIndex(RingSurface(cil->wrapRing[0]), -1);
    // The target's list is cleared over the full slot count even when creation failed, so it never
    // keeps handles of an earlier ring.
    if (uint32_t *list = VideoStateEntry(target, subresource)) {
        std::memset(&list[kVideoStateWrapList], 0, kHwWrapRingSize * 4);
        if (made)
            for (uint32_t i = 0; i < size; ++i)
                list[kVideoStateWrapList + i] = uint32_t(uintptr_t(cil->wrapRing[i]));
    }
    return made ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateWrapRingYuy2(const PlaybackGrant *reply, HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    if (cil->wrapRing[0])
        return S_OK;
    // Each side must lie in 1 to 16384. The check for an existing ring comes first, so a bad reply
    // still gives S_OK once there is a ring.
    if (!reply || !reply->width || !reply->height || reply->width > 0x4000 || reply->height > 0x4000)
        return E_INVALIDARG;
    if (!MakeRing(hw, kRingFormatYuy2, reply->width, reply->height, kRingOverlayFlags,
                  kWrapRingMember | kWrapRingOverlayMade))
        return E_OUTOFMEMORY;
    const uint32_t size = WrapRingSize(cil);
    for (uint32_t i = 0; i < size; ++i) {
        CilResource *r = &RingSurface(cil->wrapRing[i])->record;
        VideoFillRect fill = {r, 0, 0, 0, int32_t(reply->width), int32_t(reply->height), {}};
        // In memory the YUY2 value is the bytes 10 80 10 80: luma 16 and chroma 128, which is
        // black in video range. Zero would not be black in YUY2, so it is kept for other formats.
        const uint32_t black = r->format == kRingCodeYuy2 ? kRingBlackYuy2 : 0;
        std::memcpy(fill.colour, &black, sizeof black);
        ClearSurfaceRect(cil, &fill);
    }
    SetCurrentIndex(RingSurface(cil->wrapRing[0]), -1);
    return S_OK;
}

int32_t NextWrapRingIndex(void *const *ring, __CilDevice *cil)
{
    if (!ring || !ring[0])
        return -1;
    HwResource *first = RingSurface(ring[0]);
    const int32_t current = first->ringCurrentIndex;
    const uint32_t size = WrapRingSize(cil);
    // An index past the size or at an empty slot is handed back unchanged, before any surface is
    // read through it.
    if (current < 0 || uint32_t(current) >= size || !ring[current])
        return current < 0 ? -1 : current;
    HwResource *shown = RingSurface(ring[current]);
    const uint32_t *entry = RingEntry(shown);
    const uint32_t flags = shown->videoFlags | (entry ? entry[kVideoStateFlags] : 0);
    if (!(flags & kWrapRingShown))
        return current;
    // With three surfaces index 2 wraps to 0; with one surface it stays 0. The next surface is not
    // tested for the shown flag.
    const int32_t next = int32_t((uint32_t(current) + 1) % size);
    SetCurrentIndex(first, next);
    return next;
}
