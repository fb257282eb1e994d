// Fence tracking of resources: a write stamps the sub-resources with the
// fence of the engine that wrote them, a later read raises the wait its
// engine needs. Off while "QxGDW_FlushPipePerDraw" is non-zero: the draw
// path then flushes the pipe instead.
#include "device/device.h"
#include "pass/pass.h"

namespace
{

// The sub-resource words the tracking keeps: its use flags (16 bits) and
// the fence value of that use.
uint32_t &UseFlags(CilSubresource &s)
{
    return s.viewWords[0];
}

uint32_t &UseFence(CilSubresource &s)
{
    return s.viewWords[1];
}

bool TrackingOff(const __CilDevice *device)
{
    return device->options.QxGDW_FlushPipePerDraw != 0;
}

bool TrackingChip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

// The later of two fence values, wrap-around counted.
uint32_t Later(const __CilDevice *device, uint32_t a, uint32_t b)
{
    return engFenceExpired(device, a, b) ? b : a;
}

// Stamps the binding's sub-resources of r (one for volumes, else one per
// slice with the mip count as stride).
void Stamp(const __CilDevice *device, CilResource *r, const CilFenceBinding *b, uint32_t bit, uint32_t fence)
{
    if (!r || !r->subresources)
        return;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    const uint32_t count = r->kind == kResKindVolume || b->slices == 0 ? 1 : b->slices;
    for (uint32_t k = 0; k < count; k++) {
        const uint64_t n = b->subresource + uint64_t(k) * mips;
        if (n >= r->subresourceCount)
            break;
        CilSubresource &s = r->subresources[n];
        UseFlags(s) = (UseFlags(s) | bit) & 0xFFFF;
        UseFence(s) = fence;
    }
}

void Raise(__CilDevice *device, uint32_t engine, uint32_t fence)
{
    __CilEngineFences &f = device->fences;
    if (engFenceExpired(device, f.waitValues[engine], fence)) {
        f.waitValues[engine] = fence;
        f.pendingWaitMask |= 1u << engine;
    }
}

// The wait a read through the 3D engine needs for one use word.
int32_t WaitOf20(const __CilDevice *device, uint32_t use)
{
    if (use & 0x1)
        return 1;
    if (use & 0x14)
        return 4;
    if (TrackingChip14(device) && (use & 0xA))
        return 3;
    if (use & 0x20)
        return 2;
    return -1;
}

int32_t WaitOf40(const __CilDevice *device, uint32_t use)
{
    if (!TrackingChip14(device))
        return (use & 0x3F) ? 5 : -1;
    if (use & 0x1)
        return 5;
    if (use & 0xA)
        return 3;
    if (use & 0x14)
        return 4;
    if (use & 0x20)
        return 6;
    return -1;
}

void ReadOne(__CilDevice *device, CilSubresource &s, uint32_t readFlags)
{
    const uint32_t use = UseFlags(s) & 0xFFFF;
    if (!use)
        return;
    int32_t engine = -1;
    if (readFlags & 0x20)
        engine = WaitOf20(device, use);
    if (engine >= 0)
        Raise(device, uint32_t(engine), UseFence(s));
    if (readFlags & 0x40) {
        engine = WaitOf40(device, use);
        if (engine >= 0)
            Raise(device, uint32_t(engine), UseFence(s));
    }
    UseFlags(s) = 0;
}

} // namespace

void engTrackSurfaceFence(__CilDevice *device, const CilFenceBinding *b, uint32_t useFlags)
{
    if (TrackingOff(device) || !b || !b->resource)
        return;
    CilResource *r = b->resource;
    __CilEngineFences &f = device->fences;
    const bool c14 = TrackingChip14(device);
    if (useFlags & 0x1) {
        const uint32_t c = 1 + Later(device, f.fenceValues[5], f.fenceValues[1]);
        f.fenceValues[1] = f.fenceValues[5] = c;
        f.pendingFenceMask |= 0x22;
        Stamp(device, r, b, 0x1, c);
    }
    if (useFlags & 0xE) {
        uint32_t c = 1 + Later(device, f.fenceValues[5], f.fenceValues[4]);
        if (c14) {
            c = Later(device, c, 1 + f.fenceValues[3]);
            f.fenceValues[3] = c;
        }
        f.fenceValues[4] = f.fenceValues[5] = c;
        const bool withColor = useFlags & 0x4;
        f.pendingFenceMask |= withColor ? 0x30 : 0x28;
        if (r->usage & kResUsageDepth)
            Stamp(device, r, b, withColor ? 0x4 : 0x2, c);
        CilResource *stencil = (r->usage & kResUsageStencil) && !(r->usage & kResUsageDepth) ? r
                               : r->depthSide ? r->depthSide->stencilCompanion
                                              : nullptr;
        Stamp(device, stencil, b, withColor ? 0x10 : 0x8, c);
    }
    if (useFlags & 0x10) {
        const uint32_t other = c14 ? 6 : 5;
        const uint32_t c = 1 + Later(device, f.fenceValues[2], f.fenceValues[other]);
        f.fenceValues[2] = f.fenceValues[other] = c;
        f.pendingFenceMask |= 0x40 | ((r->usage & kResUsageTexture) ? 0x4u : 0u);
        if (r->subresources && b->subresource < r->subresourceCount) {
            CilSubresource &s = r->subresources[b->subresource];
            UseFlags(s) = (UseFlags(s) | 0x20) & 0xFFFF;
            UseFence(s) = c;
        }
    }
}

void engEmitResourceWaits(__CilDevice *device, const CilFenceBinding *b, uint32_t readFlags)
{
    if (TrackingOff(device) || !b || !b->resource || !b->resource->subresources)
        return;
    CilResource *r = b->resource;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    if (readFlags & 0x60) {
        const uint32_t slices = b->slices ? b->slices : 1, count = b->count ? b->count : 1;
        for (uint32_t sl = 0; sl < slices; sl++)
            for (uint32_t k = 0; k < count; k++) {
                const uint64_t n = b->subresource + uint64_t(sl) * mips + k;
                if (n < r->subresourceCount)
                    ReadOne(device, r->subresources[n], readFlags);
            }
    }
    if ((readFlags & 0x80) && b->subresource < r->subresourceCount) {
        CilSubresource &s = r->subresources[b->subresource];
        const uint32_t use = UseFlags(s) & 0xFFFF;
        if (use) {
            Raise(device, TrackingChip14(device) && (use & 0x20) ? 6 : 5, UseFence(s));
            UseFlags(s) = 0;
        }
    }
}
