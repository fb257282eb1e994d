// Resource shadows kept in step: the wide-texel companions of buffer views
// (a buffer of 12-byte elements viewed through a 16-byte-element companion
// the chip renders to and samples) and the syncs of the bound targets after
// a draw.
#include <cstring>

#include "copy/copy.h"
#include "device/resources.h"
#include "device/views.h"
#include "resource/format.h"
#include "state/validate.h"

namespace
{

// A buffer's bytes, locked for the CPU and released by the destructor.
class WideLock
{
  public:
    WideLock(HardwareDevice10 *hw, CilResource *r, uint32_t flags) : hw_(hw), r_(r)
    {
        void *address = nullptr;
        CilLockRequest lock = {r, 0, flags, nullptr, &address, nullptr, nullptr};
        if (FAILED(resLockSubresource(hw->cil, &lock)) || !address)
            r_ = nullptr;
        else
            data_ = static_cast<uint8_t *>(address);
    }
    ~WideLock()
    {
        if (r_) {
            const CilUnlockRequest unlock = {r_, 0, 0};
            resUnlockSubresource(hw_->cil, &unlock);
        }
    }
    WideLock(const WideLock &) = delete;
    WideLock &operator=(const WideLock &) = delete;
    uint8_t *Data() const { return data_; }

  private:
    HardwareDevice10 *hw_;
    CilResource *r_;
    uint8_t *data_ = nullptr;
};

// The elements both buffers hold: the view's count cut to what lies inside
// the narrow buffer past the offset and inside the companion.
uint32_t ElementsInBoth(const WideTexelPair10 &p, uint32_t wideBytes)
{
    if (!p.narrowBytes || !wideBytes)
        return 0;
    const uint64_t narrowSize = p.narrow->width, wideSize = uint64_t(p.wide->width) * wideBytes;
    const uint64_t narrowRoom = p.byteOffset < narrowSize ? (narrowSize - p.byteOffset) / p.narrowBytes : 0;
    uint64_t n = p.count;
    n = n < narrowRoom ? n : narrowRoom;
    n = n < wideSize / wideBytes ? n : wideSize / wideBytes;
    return uint32_t(n);
}

uint32_t WideBytes(const WideTexelPair10 &p)
{
    return fmtBitsPerElement(p.wide->format) / 8;
}

// Narrow elements into the start of the wide ones; a 12-byte element's
// fourth word in a 16-byte one is 0. True when copied.
bool Widen(HardwareDevice10 *hw, const WideTexelPair10 &p)
{
    const uint32_t wide = WideBytes(p), n = ElementsInBoth(p, wide);
    const WideLock from(hw, p.narrow, kResLockReadOnly), to(hw, p.wide, kResLockWriteOnly);
    if (!from.Data() || !to.Data())
        return false;
    const uint8_t *src = from.Data() + p.byteOffset;
    if (wide == p.narrowBytes) {
        std::memcpy(to.Data(), src, size_t(n) * wide);
        return true;
    }
    const uint32_t copied = p.narrowBytes < wide ? p.narrowBytes : wide;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *element = to.Data() + size_t(i) * wide;
        std::memcpy(element, src + size_t(i) * p.narrowBytes, copied);
        if (wide == 16 && p.narrowBytes == 12)
            std::memset(element + 12, 0, 4);
    }
    return true;
}

// Each wide element's first narrow-size bytes back into the narrow ones.
void Narrow(HardwareDevice10 *hw, const WideTexelPair10 &p)
{
    const uint32_t wide = WideBytes(p), n = ElementsInBoth(p, wide);
    const WideLock from(hw, p.wide, kResLockReadOnly), to(hw, p.narrow, 0);
    if (!from.Data() || !to.Data())
        return;
    uint8_t *dst = to.Data() + p.byteOffset;
    if (wide == p.narrowBytes) {
        std::memcpy(dst, from.Data(), size_t(n) * wide);
        return;
    }
    const uint32_t copied = p.narrowBytes < wide ? p.narrowBytes : wide;
    for (uint32_t i = 0; i < n; i++)
        std::memcpy(dst + size_t(i) * p.narrowBytes, from.Data() + size_t(i) * wide, copied);
}

void WidenWhenStale(HardwareDevice10 *hw, const WideTexelPair10 &p)
{
    uint32_t &flags = ResourceBody(p.narrow)->wideFlags;
    if ((flags & kWideTexelStale) && Widen(hw, p))
        flags &= ~kWideTexelStale;
}

} // namespace

void SyncWideTexelShadowForShaderResource(HardwareDevice10 *hw, View10 *object)
{
    WideTexelPair10 p;
    if (object && ViewCompanionPair10(object, &p))
        WidenWhenStale(hw, p);
}

void SyncWideTexelShadowForTarget(HardwareDevice10 *hw, View10 *object, bool writeBack)
{
    WideTexelPair10 p;
    if (!object || !ViewCompanionPair10(object, &p))
        return;
    if (writeBack)
        Narrow(hw, p);
    else
        WidenWhenStale(hw, p);
}

void SyncWideTexelTargets(HardwareDevice10 *hw)
{
    uint32_t bound = hw->draw->boundTargets;
    for (uint32_t slot = 0; bound && slot < 8; slot++, bound >>= 1) {
        if (!(bound & 1))
            continue;
        auto *view = static_cast<View10 *>(
            d3d10FindObject(hw->device, hw->shadow->renderTargets[slot], kObjectRenderTargetView));
        if (view && ViewCompanion10(view))
            SyncWideTexelShadowForTarget(hw, view, true);
    }
}
