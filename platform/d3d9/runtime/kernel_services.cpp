/*
 * Answers the runtime's memory and pointer requests by turning them into calls on simdxgk, with no
 * state kept here between calls.
 */
#include "kernel_services.h"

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
    // An aperture segment adds the smaller of its commit limit and its size, so a limit above the
    // size cannot inflate the total.
    for (const DXGK_SEGMENTDESCRIPTOR &segment : start.descriptors)
        bytes += (segment.Flags.Value & DXGK_SEGMENT_APERTURE) ? std::min<uint64_t>(segment.CommitLimit, segment.Size)
                                                              : segment.Size;
    constexpr uint64_t kMegabyte = 1u << 20;
    // The clamp comes before the rounding: 5 GB of segments becomes 0xFFFFFFFF, then 0xFFF00000,
    // still a whole megabyte within 32 bits.
    return uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu) / kMegabyte * kMegabyte);
}

bool PointerShape(uint32_t adapter, uint32_t width, uint32_t height, const uint32_t *pixels, uint32_t hotX,
                  uint32_t hotY)
{
    DXGKARG_SETPOINTERSHAPE shape = {};
    shape.Flags.Color = 1;
    shape.Width = width;
    shape.Height = height;
    shape.Pitch = width * 4;
    shape.pPixels = pixels;
    shape.XHot = hotX;
    shape.YHot = hotY;
    return NT_SUCCESS(simdxgk::SetPointerShape(int(adapter), shape));
}

bool PointerPosition(uint32_t adapter, int32_t x, int32_t y, uint32_t hotX, uint32_t hotY, bool visible)
{
    // The kernel driver places the image's corner.
    DXGKARG_SETPOINTERPOSITION position = {};
    // Hot spot (8, 8) at (3, 20) gives the corner (-5, 12).
    position.X = x - int32_t(hotX);
    position.Y = y - int32_t(hotY);
    position.Flags.Visible = visible;
    return NT_SUCCESS(simdxgk::SetPointerPosition(int(adapter), position));
}

} // namespace qxd3d9app
