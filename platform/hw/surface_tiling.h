#pragma once
// Element addressing of the engines' surfaces: linear rows of 'pitch'
// bytes, or 16 KB tiles of 64 rows of 256 bytes, 'pitch' / 256 tiles
// across, with the elements of a tile in the fixed interleave of x and y
// bits of the element size (4 or 2 bytes). The 2D and the 3D engine share it.
#include <cstdint>

namespace simhw::detail
{

inline constexpr uint32_t kTileBytes = 16384, kTileRowBytes = 256, kTileRows = 64;

inline uint32_t TileBit(uint32_t value, int k)
{
    return (value >> k) & 1;
}

// Offset of element (x, y) inside a tiled surface.
inline uint32_t TiledOffset(uint32_t bytesPerElement, uint32_t pitch, uint32_t x, uint32_t y)
{
    uint32_t inTile = 0;
    uint32_t tileX = 0;
    if (bytesPerElement == 4) {
        // x0 at bit 2, then x1 y0 y1 x2 y2 x3 y3 x4 y4 x5 y5.
        static const int xs[] = {2, 3, 6, 8, 10, 12};
        static const int ys[] = {4, 5, 7, 9, 11, 13};
        for (int k = 0; k < 6; k++)
            inTile |= TileBit(x, k) << xs[k] | TileBit(y, k) << ys[k];
        tileX = x >> 6;
    } else {
        // x0 at bit 1, then x1 x2 y0 y1 y2 x3 x4 y3 x5 y4 x6 y5.
        static const int xs[] = {1, 2, 3, 7, 8, 10, 12};
        static const int ys[] = {4, 5, 6, 9, 11, 13};
        for (int k = 0; k < 7; k++)
            inTile |= TileBit(x, k) << xs[k];
        for (int k = 0; k < 6; k++)
            inTile |= TileBit(y, k) << ys[k];
        tileX = x >> 7;
    }
    const uint32_t tile = (y / kTileRows) * (pitch / kTileRowBytes) + tileX;
    return tile * kTileBytes + inTile;
}

inline uint32_t ElementOffset(bool tiled, uint32_t bytesPerElement, uint32_t pitch, uint32_t x, uint32_t y)
{
    return tiled ? TiledOffset(bytesPerElement, pitch, x, y) : y * pitch + x * bytesPerElement;
}

} // namespace simhw::detail
