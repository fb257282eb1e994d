#pragma once
// Element addressing of the engines' surfaces: linear rows of 'pitch'
// bytes, or the chip's tiles (sim/tiling.h). The 2D and the 3D engine share it.
#include <cstdint>
#include "sim/tiling.h"

namespace simhw::detail
{

using simhw::kTileBytes;
using simhw::kTileRowBytes;
using simhw::kTileRows;

inline uint32_t ElementOffset(bool tiled, uint32_t bytesPerElement, uint32_t pitch, uint32_t x, uint32_t y)
{
    if (!tiled)
        return y * pitch + x * bytesPerElement;
    // 1-byte surfaces: the 2-byte interleave of their byte pairs.
    if (bytesPerElement == 1)
        return TiledOffset(pitch, 2, x / 2, y) + (x & 1);
    return TiledOffset(pitch, bytesPerElement, x, y);
}

} // namespace simhw::detail
