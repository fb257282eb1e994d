#pragma once
// The process-wide capability records GetCaps copies out: built once, by
// the first device that asks, under a lock; a later device on another chip
// or system gets the same records. The format-operation list is the
// capability query's own; these are the others.
#include <cstdint>

#include "d3dcaps_records.h"

inline constexpr uint32_t kLegacyTextureFormats = 14;
inline constexpr uint32_t kPrivateCapsWords = 13;

struct D3D9CapsRecords {
    D3DCAPS9 caps9;
    D3DCAPS8 caps8;
    D3DHAL_GLOBALDRIVERDATA globalData; // its texture formats are legacyFormats
    D3DHAL_D3DEXTENDEDCAPS extendedCaps;
    DDSURFACEDESC legacyFormats[kLegacyTextureFormats];
    uint32_t privateCaps[kPrivateCapsWords];
};

// Fills every record for a system of this version (0x600, 0x601 and above).
void BuildCaps9(D3D9CapsRecords *records, uint32_t osVersion);
// The records, built on the first call with that call's system version.
const D3D9CapsRecords *d3d9CapsRecords(uint32_t osVersion);

// The common layer's placement code of a runtime pool.
uint32_t MapPoolToPlacement(uint32_t pool);
