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
    return tiled ? TiledOffset(pitch, bytesPerElement, x, y) : y * pitch + x * bytesPerElement;
}

} // namespace simhw::detail
