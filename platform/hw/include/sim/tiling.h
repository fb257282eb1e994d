#pragma once
// The chip's tiled addressing, as every simulated engine that reads or
// writes a tiled surface sees it. A tile is 16 KB; inside it the elements
// lie in a fixed interleave of x and y bits that depends on the element
// size, which also sets the tile's shape: 128 bytes x 128 rows for 1-byte
// elements, 256 x 64 for 2 and 4 bytes, 512 x 32 for 8 and 16 bytes.
// 8-byte elements have a second interleave, used for 4 x 4 blocks of
// block-compressed texels.
#include <cstdint>

namespace simhw
{

inline constexpr uint32_t kTileBytes = 16384, kTileRowBytes = 256, kTileRows = 64;

// One interleave: the address bits of x0, x1, ... and of y0, y1, ... above
// the byte-in-element bits; the tile is 2^nx elements wide and 2^ny rows
// high.
struct TileInterleave {
    uint32_t bytes;
    bool blocks;
    uint8_t xs[8], ys[8];
    uint8_t nx, ny;
};

inline constexpr TileInterleave kTileInterleaves[] = {
    {1, false, {0, 1, 2, 6, 8, 10, 12}, {3, 4, 5, 7, 9, 11, 13}, 7, 7},
    {2, false, {1, 2, 3, 7, 8, 10, 12}, {4, 5, 6, 9, 11, 13}, 7, 6},
    {4, false, {2, 3, 6, 8, 10, 12}, {4, 5, 7, 9, 11, 13}, 6, 6},
    {8, false, {3, 4, 7, 8, 10, 12}, {5, 6, 9, 11, 13}, 6, 5},
    {8, true, {3, 5, 7, 8, 10, 12}, {4, 6, 9, 11, 13}, 6, 5},
    {16, false, {4, 6, 8, 10, 12}, {5, 7, 9, 11, 13}, 5, 5},
};

// The interleave of an element size (the block form for 8-byte blocks), or
// null when the chip has none.
inline const TileInterleave *FindTileInterleave(uint32_t bytesPerElement, bool blocks = false)
{
    for (const TileInterleave &t : kTileInterleaves)
        if (t.bytes == bytesPerElement && t.blocks == (blocks && bytesPerElement == 8))
            return &t;
    return nullptr;
}

// Tiles in one row of tiles of a surface 'width' elements wide.
inline uint32_t TilesAcross(const TileInterleave &t, uint32_t width)
{
    return (width + (1u << t.nx) - 1) >> t.nx;
}

// Byte offset of element (x, y) of a tiled surface with 'tilesAcross'
// tiles in a row of tiles, from its base.
inline uint32_t InterleavedOffset(const TileInterleave &t, uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    uint32_t at = 0;
    for (uint32_t k = 0; k < t.nx; ++k)
        at |= ((x >> k) & 1) << t.xs[k];
    for (uint32_t k = 0; k < t.ny; ++k)
        at |= ((y >> k) & 1) << t.ys[k];
    return at + ((y >> t.ny) * tilesAcross + (x >> t.nx)) * kTileBytes;
}

// The 2D engine's and the display's form: 2- and 4-byte elements of a
// surface whose rows of tiles are 'pitch' bytes (other sizes are taken as
// 2 bytes).
inline uint32_t TiledOffset(uint32_t pitch, uint32_t bytesPerElement, uint32_t x, uint32_t y)
{
    return InterleavedOffset(*FindTileInterleave(bytesPerElement == 4 ? 4 : 2), pitch / kTileRowBytes, x, y);
}

} // namespace simhw
