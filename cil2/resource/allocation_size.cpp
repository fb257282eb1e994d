// Slice offsets and the main allocation's size, by layout: buffers, linear
// levels (packed into 16-KB pages in block units), hierarchical depth
// buffers, the video formats with their own plane sizes, and tiled levels.
// Then the initial depth clear of compressed depth buffers.
#include "device/device.h"
#include "resource/format.h"
#include "resource/layout.h"
#include "resource/layout_private.h"

using namespace reslayout;

namespace
{

uint32_t SliceCount(const CilResource *r, const CilSubresource &s)
{
    return r->kind == kResKindVolume ? s.depth : 1;
}

// Visits the sub-resources level by level, each level over all its faces or
// array slices.
template <class Visit> void LevelOrder(const CilResource *r, uint32_t count, Visit visit)
{
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    for (uint32_t k = 0; k < mips && k < count; k++)
        for (uint32_t i = k; i < count; i += mips)
            visit(r->subresources[i]);
}

// Slices back to back; block layouts start each sub-resource on a row of its
// 16-KB page and never let it begin past the page end.
uint64_t PackSlices(CilResource *r, uint32_t count, bool pages)
{
    uint64_t o = 0;
    LevelOrder(r, count, [&](CilSubresource &s) {
        const uint64_t pitch = s.pitch ? s.pitch : 1;
        if (pages) {
            const uint64_t page = o - o % kTileBytes, rounded = RoundUp(o % kTileBytes, pitch);
            o = rounded >= kTileBytes ? page + kTileBytes : page + rounded;
        }
        for (uint32_t j = 0; j < SliceCount(r, s); j++) {
            CilSliceEntry &e = s.slices[j];
            e.offset = uint32_t(o);
            if (pages) {
                e.tileX = 0;
                e.tileY = uint32_t(CeilDiv(o % kTileBytes, pitch));
            }
            o += s.slicePitch;
            if (!Fits(o))
                o = 0xFFFFFFFFull + 1; // refused by the caller; offsets stay in range
        }
    });
    return o;
}

void ZeroOffsets(CilResource *r)
{
    for (uint32_t i = 0; i < r->subresourceCount; i++)
        for (uint32_t j = 0; j < SliceCount(r, r->subresources[i]); j++)
            r->subresources[i].slices[j].offset = 0;
}

uint64_t LinearSize(CilResource *r)
{
    const bool separate = r->usage & kResUsageSeparateSurfaces;
    const uint32_t count = separate ? 1 : r->subresourceCount;
    const uint64_t size = PackSlices(r, count, r->state & kResStateBlockUnits);
    const bool several = r->subresourceCount > 1 || r->depth > 1;
    for (uint32_t i = 0; i < count; i++) {
        CilSubresource &s = r->subresources[i];
        s.sliceUnits = s.slicePitch >> 6;
        if (several && s.slicePitch < kTileBytes)
            s.stateWord |= kSubStateSmall;
    }
    if (separate)
        CopyFirstSurface(r);
    if (r->format == kFmtNvd2) {
        const uint64_t n = CeilDiv(r->width, 128);
        return Mul(Mul(n + (n + 1) / 2, CeilDiv(r->height, 128)), kTileBytes);
    }
    return size;
}

uint64_t DecodeTargetSize(const CilResource *r)
{
    const uint64_t W = RoundUp(r->width, 16), H = RoundUp(r->height, 16);
    return Mul(kTileBytes, CeilDiv(W, 128) * CeilDiv(H, 128) + CeilDiv(W, 256) * CeilDiv(H / 2, 64));
}

// Compressed depth buffers start in the initial-clear state: the tags say
// "cleared" until the first clear writes them.
void MarkInitialDepthClear(const __CilDevice *device, CilResource *r)
{
    if (!(r->usage & kResUsageDepth) || !device->options.QxGDW_ZCompression)
        return;
    if (!r->depthSide || !r->depthSide->tagRecord || !r->depthSide->tagSize)
        return;
    if ((r->usage & kResUsageTexture) && (r->layout & 0x8000))
        return;
    const uint32_t appId = device->profile ? device->profile->appId : 0;
    if ((r->hints & kResHintKeepLinear) || (r->format == kFmtD16Unorm && appId == 22))
        return;
    for (uint32_t i = 0; i < r->subresourceCount; i++)
        if (!(r->subresources[i].stateWord & kSubStateSmall))
            r->subresources[i].stateWord |= kSubStateInitialClear;
    r->allocRecords[0].recFlags |= kAllocRecInitialClear;
}

} // namespace

void reslayout::CopyFirstSurface(CilResource *r)
{
    CilSubresource *subs = r->subresources;
    for (uint32_t i = 1; i < r->subresourceCount; i++) {
        // Each keeps its own slice array and slice count (the carve's).
        CilSliceEntry *slices = subs[i].slices;
        const uint32_t depth = subs[i].depth;
        subs[i] = subs[0];
        subs[i].slices = slices;
        subs[i].depth = depth;
        subs[i].stateWord =
            (subs[0].stateWord & ~kSubStateAllocMask) | ((i << kSubStateAllocShift) & kSubStateAllocMask);
        slices[0] = subs[0].slices[0];
    }
}

HRESULT resComputeAllocationSize(const __CilDevice *device, CilResource *r)
{
    if (r->subresourceCount == 0)
        return E_INVALIDARG;
    const CilSubresource &first = r->subresources[0];
    uint64_t size;
    if (r->kind == kResKindBuffer) {
        first.slices[0].offset = 0;
        size = first.pitch;
        if (cilDeviceChipCode(device) == kCilChip14 && (r->usage & kResUsageTexture) && size > 0x20000 &&
            !IsPow2(size / 16))
            size = RoundUp(size, 0x40000);
        // The constant file reads a buffer in pages of sixteen registers:
        // its memory holds whole 256-byte pages, the size seen stays its own.
        if (r->usage & kResUsageOtherBuffer)
            size = RoundUp(size, 256);
    } else if ((r->layout & kResLayoutLinear) && r->format != kFmtNv12) {
        size = LinearSize(r);
    } else if (r->layout & kResLayoutHiz) {
        size = PackSlices(r, r->subresourceCount, false);
        for (uint32_t i = 0; i < r->subresourceCount; i++)
            r->subresources[i].sliceUnits = r->subresources[i].slicePitch >> 14;
    } else if ((r->usage & kResUsageDecodeBuffer) && !(r->usage & kResUsageDecodeTarget)) {
        size = Mul(uint64_t(r->width) * r->height, r->arraySize ? r->arraySize : 1);
        ZeroOffsets(r);
    } else if (r->usage & kResUsageDecodeTarget) {
        size = DecodeTargetSize(r);
        ZeroOffsets(r);
    } else if (r->format == kFmtNv12) {
        size = Mul(RoundUp(first.height, 16), first.pitch) / 2 * 3;
        ZeroOffsets(r);
    } else if (r->layout & kResLayoutTiled) {
        const HRESULT hr = resPlaceTiledLevels(device, r);
        if (FAILED(hr))
            return hr;
        size = r->allocRecords[0].size;
        if (r->layout & (kResLayoutBlockCompressed | kResLayoutPacked))
            resTiledToBlocks(r, device);
    } else {
        // Plain rows (a layout without alignment): slices back to back.
        size = PackSlices(r, r->subresourceCount, false);
    }
    if (!Fits(size))
        return E_INVALIDARG;
    r->allocRecords[0].size = uint32_t(size);

    MarkInitialDepthClear(device, r);
    if (r->usage & kResUsageSeparateSurfaces)
        for (uint32_t i = 0; i < r->subresourceCount; i++)
            r->allocRecords[i].subresource = i;
    return S_OK;
}
