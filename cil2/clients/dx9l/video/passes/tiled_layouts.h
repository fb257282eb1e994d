#pragma once
// The video engine's tiled memory layouts. Tiles of 16,384 bytes are stored
// row of tiles after row of tiles; inside a tile the byte offset is made of
// single bits of x and y. N is the number of elements in a row.
//  - TileL8: NV12 luma bytes, tiles of 128 x 128;
//  - TileUV: NV12 chroma pairs, tiles of 128 pairs x 64 rows;
//  - TileL16: 2-byte pixels (YUY2, R5G6B5), tiles of 128 x 64, the common
//    layer's 16-bit layout;
//  - TileL32: 4-byte pixels, tiles of 64 x 64; the passes address rows 0
//    and 8 of each 16-row band, the kernels the rows between (y0-y2 at
//    bits 4-6, y4 at bit 11, y5 at bit 13).
#include <cstdint>

namespace videotile
{

inline constexpr uint32_t kTileBytes = 16384;

constexpr uint32_t Bit(uint32_t v, uint32_t n, uint32_t at)
{
    return ((v >> n) & 1) << at;
}
constexpr uint32_t TilesAcross(uint32_t n, uint32_t perTile)
{
    return (n + perTile - 1) / perTile;
}

} // namespace videotile

// Offset of luma byte (x, y) in a plane of N bytes a row.
constexpr uint32_t TileL8(uint32_t x, uint32_t y, uint32_t n)
{
    using namespace videotile;
    const uint32_t tile = (y >> 7) * TilesAcross(n, 128) + (x >> 7);
    return tile * videotile::kTileBytes + Bit(x, 0, 0) + Bit(x, 1, 1) + Bit(x, 2, 2) + Bit(y, 0, 3) + Bit(y, 1, 4) +
           Bit(y, 2, 5) + Bit(y, 3, 6) + Bit(x, 3, 7) + Bit(x, 4, 8) + Bit(y, 4, 9) + Bit(x, 5, 10) +
           Bit(y, 5, 11) + Bit(x, 6, 12) + Bit(y, 6, 13);
}

// Offset of the chroma pair (cx, cy) in a plane of N pairs a row.
constexpr uint32_t TileUV(uint32_t cx, uint32_t cy, uint32_t n)
{
    using namespace videotile;
    const uint32_t tile = (cy >> 6) * TilesAcross(n, 128) + (cx >> 7);
    return tile * videotile::kTileBytes + Bit(cx, 0, 1) + Bit(cx, 1, 2) + Bit(cy, 0, 3) + Bit(cy, 1, 4) + Bit(cx, 2, 5) +
           Bit(cy, 2, 6) + Bit(cx, 3, 7) + Bit(cy, 3, 8) + Bit(cx, 4, 9) + Bit(cy, 4, 10) + Bit(cx, 5, 11) +
           Bit(cy, 5, 12) + Bit(cx, 6, 13);
}

// Offset of the 2-byte pixel (x, y) in a plane of N pixels a row.
constexpr uint32_t TileL16(uint32_t x, uint32_t y, uint32_t n)
{
    using namespace videotile;
    const uint32_t tile = (y >> 6) * TilesAcross(n, 128) + (x >> 7);
    return tile * videotile::kTileBytes + Bit(x, 0, 1) + Bit(x, 1, 2) + Bit(x, 2, 3) + Bit(y, 0, 4) + Bit(y, 1, 5) +
           Bit(y, 2, 6) + Bit(x, 3, 7) + Bit(x, 4, 8) + Bit(y, 3, 9) + Bit(x, 5, 10) + Bit(y, 4, 11) +
           Bit(x, 6, 12) + Bit(y, 5, 13);
}

// Offset of the 4-byte pixel (x, y) in a plane of N pixels a row.
constexpr uint32_t TileL32(uint32_t x, uint32_t y, uint32_t n)
{
    using namespace videotile;
    const uint32_t tile = (y >> 6) * TilesAcross(n, 64) + (x >> 6);
    return tile * videotile::kTileBytes + Bit(x, 0, 2) + Bit(x, 1, 3) + Bit(y, 0, 4) + Bit(y, 1, 5) + Bit(y, 2, 6) +
           Bit(x, 2, 7) + Bit(x, 3, 8) + Bit(y, 3, 9) + Bit(x, 4, 10) + Bit(y, 4, 11) + Bit(x, 5, 12) +
           Bit(y, 5, 13);
}

// Bytes of a tiled NV12 frame's luma plane: where its chroma plane starts.
constexpr uint32_t LumaSize(uint32_t w, uint32_t h)
{
    return ((w + 127) & ~127u) * ((h + 127) & ~127u);
}
// One row of tiles of a TileL8 (or TileL16) plane of width W, and of the
// matching TileUV plane.
constexpr uint32_t LumaRowStep(uint32_t w)
{
    return videotile::TilesAcross(w, 128) * videotile::kTileBytes;
}
constexpr uint32_t ChromaRowStep(uint32_t w)
{
    return videotile::TilesAcross(w / 2, 128) * videotile::kTileBytes;
}

static_assert(TileL8(130, 5, 1920) == 16426);
static_assert(LumaRowStep(1920) == 245760 && ChromaRowStep(1920) == 131072);
