#pragma once
// The surfaces the present and GDI fuzz targets make at start, and their
// allocation-list entries.
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "sim/dxgk_sim.h"

struct FuzzSurface {
    UINT width, height;
    D3DDDIFORMAT format;
    bool primary; // a shared primary of source 0, else a shadow
};

inline std::vector<simdxgk::Allocation> MakeFuzzSurfaces(int index, std::initializer_list<FuzzSurface> wanted)
{
    std::vector<simdxgk::Allocation> made;
    for (const FuzzSurface &s : wanted) {
        D3DKMDT_SHADOWSURFACEDATA shadow = {s.width, s.height, s.format, 0};
        D3DKMDT_SHAREDPRIMARYSURFACEDATA primary = {s.width, s.height, s.format, {60, 1}, 0};
        simdxgk::Allocation a;
        const NTSTATUS status =
            s.primary ? simdxgk::CreateStandardAllocation(
                            index, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &primary, &a)
                      : simdxgk::CreateStandardAllocation(index, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE,
                                                          &shadow, &a);
        if (status == STATUS_SUCCESS)
            made.push_back(a);
    }
    return made;
}

// The entry of a surface, placed where it was made or not placed.
inline void ListFuzzSurface(DXGK_ALLOCATIONLIST &entry, const simdxgk::Allocation &a, bool placed)
{
    entry = {};
    entry.hDeviceSpecificAllocation = a.driverAllocation;
    if (placed) {
        entry.SegmentId = a.segmentId ? a.segmentId : 1;
        entry.PhysicalAddress.QuadPart = static_cast<LONGLONG>(a.address);
    }
}

// Where a record's sub-rectangle pointer lies, by operation; 0 for none.
inline size_t SubRectField(UINT opCode)
{
    switch (opCode) {
    case DXGK_GDIOP_BITBLT:
        return 8 + offsetof(DXGK_GDIARG_BITBLT, pSubRects);
    case DXGK_GDIOP_COLORFILL:
        return 8 + offsetof(DXGK_GDIARG_COLORFILL, pSubRects);
    case DXGK_GDIOP_ALPHABLEND:
        return 8 + offsetof(DXGK_GDIARG_ALPHABLEND, pSubRects);
    case DXGK_GDIOP_STRETCHBLT:
        return 8 + offsetof(DXGK_GDIARG_STRETCHBLT, pSubRects);
    case DXGK_GDIOP_TRANSPARENTBLT:
        return 8 + offsetof(DXGK_GDIARG_TRANSPARENTBLT, pSubRects);
    case DXGK_GDIOP_CLEARTYPEBLEND:
        return 8 + offsetof(DXGK_GDIARG_CLEARTYPEBLEND, pSubRects);
    default:
        return 0;
    }
}

// Turns each record's sub-rectangle offset into a pointer (the walk stops
// where the stream's sizes stop making sense).
inline void PlaceSubRects(uint8_t *stream, size_t length)
{
    for (size_t at = 0; length - at >= 8;) {
        UINT opCode, bytes;
        std::memcpy(&opCode, stream + at, 4);
        std::memcpy(&bytes, stream + at + 4, 4);
        if (bytes < 8 || bytes > length - at)
            return;
        const size_t field = SubRectField(opCode);
        if (field && field + sizeof(const RECT *) <= bytes) {
            UINT offset;
            std::memcpy(&offset, stream + at + field, 4);
            const uint8_t *list = stream + at + offset % (bytes + 32);
            std::memcpy(stream + at + field, &list, sizeof list);
        }
        at += bytes;
    }
}
