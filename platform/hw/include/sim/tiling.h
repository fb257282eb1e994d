#pragma once
// The chip's tiled addressing, as every simulated engine that reads or
// writes a tiled surface sees it (the 2D engine, the 3D engine, the display
// controller): 16 KB tiles of 256 bytes x 64 rows, 'pitch' / 256 tiles
// across, the elements of a tile in a fixed interleave of x and y bits that
// depends on the element size (4 bytes, or 2 bytes; 1-byte surfaces use the
// 2-byte interleave of their byte pairs).
#include <cstdint>

namespace simhw
{

inline constexpr uint32_t kTileBytes = 16384, kTileRowBytes = 256, kTileRows = 64;

// Byte offset of element (x, y) of a tiled surface from its base.
inline uint32_t TiledOffset(uint32_t pitch, uint32_t bytesPerElement, uint32_t x, uint32_t y)
{
    auto bit = [](uint32_t value, int k) { return (value >> k) & 1; };
    uint32_t inTile = 0;
    uint32_t tileX = 0;
    if (bytesPerElement == 4) {
        // x0 at bit 2, then x1 y0 y1 x2 y2 x3 y3 x4 y4 x5 y5.
        static constexpr int xs[] = {2, 3, 6, 8, 10, 12};
        static constexpr int ys[] = {4, 5, 7, 9, 11, 13};
        for (int k = 0; k < 6; k++)
            inTile |= bit(x, k) << xs[k] | bit(y, k) << ys[k];
        tileX = x >> 6;
    } else {
        // x0 at bit 1, then x1 x2 y0 y1 y2 x3 x4 y3 x5 y4 x6 y5.
        static constexpr int xs[] = {1, 2, 3, 7, 8, 10, 12};
        static constexpr int ys[] = {4, 5, 6, 9, 11, 13};
        for (int k = 0; k < 7; k++)
            inTile |= bit(x, k) << xs[k];
        for (int k = 0; k < 6; k++)
            inTile |= bit(y, k) << ys[k];
        tileX = x >> 7;
    }
    const uint32_t tile = (y / kTileRows) * (pitch / kTileRowBytes) + tileX;
    return tile * kTileBytes + inTile;
}

} // namespace simhw
