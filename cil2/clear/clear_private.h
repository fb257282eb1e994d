#pragma once
// What the files of the clear area share: the slices a view covers, the
// companions of a resource and the pass words.
#include "clear/clear.h"
#include "cm/cm.h"

namespace cleardetail
{

// Slice entry bits.
enum : uint8_t {
    kEntryValid = 0x1,
    kEntryExpanded = 0x2,
};
// Sub-resource state bits of the fast-clear and multisample bookkeeping.
enum : uint32_t {
    kSubAuxRange = 0x4,
    kSubSingleTarget = 0x8,
    kSubAuxReset = 0x10,
    kSubMainExpanded = 0x20,
    kSubCompanionExpanded = 0x40,
    kSubHizValid = 1u << 21,
};

inline uint32_t Mips(const CilResource *r)
{
    return r && r->mipCount ? r->mipCount : 1;
}

inline uint32_t CompressionState(const CilSubresource &s)
{
    return (s.stateWord & kSubStateCompressionMask) >> kSubStateCompressionShift;
}

// Sub-resource and slice entry of covered slice i of a view: a volume's
// depth slices are entries of its first sub-resource, array slices are
// sub-resources a mip count apart. Null outside the resource.
inline CilSliceEntry *EntryOf(CilResource *r, const CilView *v, uint32_t i, uint32_t *subOut = nullptr)
{
    if (!r || !r->subresources || !v)
        return nullptr;
    const bool volume = r->kind == kResKindVolume;
    const uint64_t n = volume ? v->firstSubresource : v->firstSubresource + uint64_t(i) * Mips(r);
    const uint64_t e = volume ? uint64_t(v->firstSlice) + i : v->firstSlice;
    if (n >= r->subresourceCount)
        return nullptr;
    const CilSubresource &s = r->subresources[n];
    const uint32_t entries = volume && s.depth ? s.depth : 1;
    if (e >= entries || !s.slices)
        return nullptr;
    if (subOut)
        *subOut = uint32_t(n);
    return &s.slices[e];
}

// A view whose first sub-resource and slices lie inside its resource.
inline bool ViewFits(const CilView *v)
{
    if (!v || !v->resource || !v->resource->subresources)
        return false;
    if (v->firstSubresource >= v->resource->subresourceCount)
        return false;
    const uint32_t slices = v->slices ? v->slices : 1;
    return EntryOf(v->resource, v, 0) && EntryOf(v->resource, v, slices - 1);
}

inline CilResource *ColorCompanion(const CilResource *r)
{
    return r && r->colorSide ? r->colorSide->msaaCompanion : nullptr;
}
inline CilResource *DepthCompanion(const CilResource *r)
{
    return r && r->depthSide ? r->depthSide->msaaCompanion : nullptr;
}
// The stencil plane of a depth resource: its separate plane, or itself.
inline CilResource *StencilOf(CilResource *r)
{
    if (r && r->depthSide && r->depthSide->stencilCompanion && (r->usage & kResUsageDepth))
        return r->depthSide->stencilCompanion;
    return r;
}
inline bool Capable(const CilResource *r, uint32_t n)
{
    return r && r->subresources && n < r->subresourceCount && (r->subresources[n].stateWord & kSubStateFastClear);
}

inline uint32_t PassModeWord(const __CilDevice *device)
{
    const uint32_t c = device->clientCode;
    return c == kCilClientOpenGL || c == kCilClientD3D9Internal || c == kCilClientD3D9 ? 52 : 53;
}

inline bool Chip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

inline uint32_t DepthKind(const CilResource *r)
{
    return (r->layout & kResLayoutDepthKindMask) >> kResLayoutDepthKindShift;
}

inline void Put(uint32_t **at, uint32_t word)
{
    *(*at)++ = word;
}
inline void Reg(uint32_t **at, uint32_t header, uint32_t value)
{
    Put(at, header);
    Put(at, value);
}

// Reserves command space at *at: S_OK or E_FAIL.
inline HRESULT Reserve(__CilDevice *device, uint32_t dwords, uint32_t **at)
{
    __CmSpaceRequest space = {};
    space.count = dwords;
    space.writePointer = at;
    if (!device->cm || FAILED(cmGetSpace(device->cm, &space)) || !*at)
        return E_FAIL;
    return S_OK;
}

// The device's fixed word 0x54005840 and the two words the header table
// keeps after it.
void PutAuxResetWords(__CilDevice *device, uint32_t **at);

// Covered slices of a view (its slice count, at least one).
inline uint32_t SlicesOf(const CilView *v)
{
    return v->slices ? v->slices : 1;
}

} // namespace cleardetail
