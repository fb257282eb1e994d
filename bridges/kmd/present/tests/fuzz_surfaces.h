#pragma once
// The surfaces the present and GDI fuzz targets make at start, and their
// allocation-list entries.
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
