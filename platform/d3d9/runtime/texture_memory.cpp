/*
 * Sums the segment sizes recorded in the adapter's start queries into one 32-bit byte count,
 * giving 0 when the segment query failed.
 */
#include "texture_memory.h"

#include <algorithm>

#include "sim/dxgk_sim.h"

namespace qxd3d9app
{

uint32_t AdapterTextureMemory(uint32_t adapter)
{
    const simdxgk::StartQueries &start = simdxgk::AdapterStartQueries(int(adapter));
    if (!NT_SUCCESS(start.segmentStatus))
        return 0;
    uint64_t bytes = 0;
    for (const DXGK_SEGMENTDESCRIPTOR &segment : start.descriptors)
        bytes += (segment.Flags.Value & DXGK_SEGMENT_APERTURE) ? std::min<uint64_t>(segment.CommitLimit, segment.Size)
                                                              : segment.Size;
    constexpr uint64_t kMegabyte = 1u << 20;
    // The 64-bit sum is capped before the cast, so 6 GB gives 0xFFF00000 instead of wrapping.
    return uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu) / kMegabyte * kMegabyte);
}

} // namespace qxd3d9app
