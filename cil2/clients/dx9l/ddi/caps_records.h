#pragma once
// The process-wide capability records GetCaps copies out: built once, by
// the first device that asks, under a lock; a later device on another chip
// or system gets the same records. The format-operation list is the
// capability query's own; these are the others.
#include <cstdint>

#include "d3dcaps_records.h"

inline constexpr uint32_t kLegacyTextureFormats = 14;
inline constexpr uint32_t kPrivateCapsWords = 13;
inline constexpr uint32_t kDdrawCapsWords = 5;     // the DirectDraw record
inline constexpr uint32_t kDdrawModeCapsWords = 6; // behind the caller's head word
inline constexpr uint32_t kQueryTypeCount = 5;

// Private record A: 39 words, of which the driver fills the query list
// (its count and address), the two 16-bit multisample masks (flip in the
// low half, blt in the high half) and the address of a Direct3D 9 record;
// the rest reads 0.
inline constexpr uint32_t kPrivateCapsAWords = 39;
inline constexpr uint32_t kPrivateAQueryCount = 20;
inline constexpr uint32_t kPrivateAQueryList = 21;
inline constexpr uint32_t kPrivateAMultisample = 22;
inline constexpr uint32_t kPrivateACaps9 = 26;
static_assert(sizeof(void *) == 4, "private record A holds 32-bit addresses");

struct D3D9CapsRecords {
    D3DCAPS9 caps9;
    D3DCAPS8 caps8;
    D3DHAL_GLOBALDRIVERDATA globalData; // its texture formats are legacyFormats
    D3DHAL_D3DEXTENDEDCAPS extendedCaps;
    DDSURFACEDESC legacyFormats[kLegacyTextureFormats];
    uint32_t privateCaps[kPrivateCapsWords];
    // The DirectDraw records: no DirectDraw capability is offered, so
    // every word is 0.
    uint32_t ddrawCaps[kDdrawCapsWords];
    uint32_t ddrawModeCaps[kDdrawModeCapsWords];
    uint32_t privateA[kPrivateCapsAWords];
    // The query types private record A lists (the first two alone when
    // the time stamps are off).
    uint32_t queryTypes[kQueryTypeCount];
    // The Direct3D 9 record with the power-of-two texture limits, which
    // private record A names for the profile that wants them: the record
    // every device shares is never changed by one device's copy.
    D3DCAPS9 caps9Pow2;
};

// The texture-capability bits of the power-of-two limits.
inline constexpr uint32_t kTexturePow2Caps = 0x60102;

// Fills every record for a system of this version (0x600, 0x601 and above).
void BuildCaps9(D3D9CapsRecords *records, uint32_t osVersion);
// The records, built on the first call with that call's system version.
const D3D9CapsRecords *d3d9CapsRecords(uint32_t osVersion);

// The common layer's placement code of a runtime pool.
uint32_t MapPoolToPlacement(uint32_t pool);
