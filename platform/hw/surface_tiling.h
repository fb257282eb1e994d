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

// The 2D engine's surfaces (2- and 4-byte elements): rows of tiles 'pitch'
// bytes long.
inline uint32_t ElementOffset(bool tiled, uint32_t bytesPerElement, uint32_t pitch, uint32_t x, uint32_t y)
{
    if (!tiled)
        return y * pitch + x * bytesPerElement;
    return TiledOffset(pitch, bytesPerElement, x, y);
}

// A 3D-engine surface: linear rows of 'pitch' bytes, or, with an
// interleave, tiles of the element size with 'tilesAcross' in a row.
struct SurfacePlace {
    const TileInterleave *tiles = nullptr; // null: linear
    uint32_t pitch = 0, tilesAcross = 0, bytesPerElement = 0;

    uint32_t Offset(uint32_t x, uint32_t y) const
    {
        return tiles ? InterleavedOffset(*tiles, tilesAcross, x, y) : y * pitch + x * bytesPerElement;
    }
};

} // namespace simhw::detail
