#pragma once
// Tiled addressing. A tiled surface is a grid of 16-KB tiles; inside a tile
// the byte address is a fixed interleave of the x and y bits of the element,
// one pattern per element size. Pure and freestanding: the CPU copy paths
// run these per element, and the kernel driver may link them.
#include <cstdint>

struct CilResource;

// Tile geometry of an element size, as base-2 logarithms in elements: the
// tile, and the 128-byte micro unit (which is also the smallest level the
// tiled placement packs).
struct CilTileLog2 {
    uint8_t width, height;
    uint8_t microWidth, microHeight;
};

// The tile of an element size (1, 4, 8, 16, 32, 64 or 128 bits; 24 is taken
// as 32 and 96 as 128). A resource with the transposed 16-bit tile
// (kResStateTransposedTile16) gets 64 x 128 elements for 16 bits; a null
// resource means the standard tiles. Returns 0 (and zeros) for an element
// size without a tile.
uint32_t resTileLog2(uint32_t bitsPerElement, const CilResource *resource, CilTileLog2 *out);

// Raises a level's size to the smallest packed level of the element size.
// 1 when either dimension changed, else 0 (also for sizes without a tile).
uint32_t resTileMinLevel(uint32_t bitsPerElement, uint32_t *height, uint32_t *width);

// Byte offset of element (x, y) of a tiled surface, relative to the slice's
// tile base: the in-tile address plus 16 KB per tile before it. Callers add
// the slice's tileX and tileY and clip: the result is defined for x below
// tilesAcross tile widths and y below 32,768. 4 bits per element addresses
// texels of a block-compressed surface (the texel inside its 4x4 block does
// not matter); the resource selects the second 64-bit pattern (block units,
// kResLayoutBlockCompressed) and the transposed 16-bit tile. 0 for an
// element size without a pattern.
uint32_t resTileAddress(uint32_t y, uint32_t x, uint32_t bitsPerElement, uint32_t tilesAcross,
                        const CilResource *resource);

// The addressing of one tiled surface for loops over many elements: the
// address of (x, y) is RowPart(y) + ColumnPart(x), resTileAddress's value
// (in 32-bit arithmetic) with the pattern's look-up done once.
struct CilTileIndex {
    static constexpr uint32_t kTileSize = 16384;
    const uint16_t *xBits, *yBits;
    uint32_t xMask, yMask;
    uint32_t widthLog2, heightLog2, tileRowMask;
    uint32_t tileRowBytes; // tilesAcross x 16 KB
    uint32_t RowPart(uint32_t y) const
    {
        return yBits[y & yMask] + ((y >> heightLog2) & tileRowMask) * tileRowBytes;
    }
    uint32_t ColumnPart(uint32_t x) const { return xBits[x & xMask] + (x >> widthLog2) * kTileSize; }
};

// Fills 'out' for an element size and resource as resTileAddress takes
// them; 0 for an element size without a pattern.
uint32_t resTileIndex(uint32_t bitsPerElement, uint32_t tilesAcross, const CilResource *resource, CilTileIndex *out);

// The element of an in-tile offset (bits 0 to 13): the inverse of the
// in-tile part of resTileAddress. 4 and 96 bits are not handled (both 0).
void resTileCoords(uint32_t offset, uint32_t bitsPerElement, const CilResource *resource, uint32_t *x,
                   uint32_t *y);

// Byte offset of element (x, y + yOffset): tiled surfaces through
// resTileAddress (tileParameter is its tiles across), others by pitch. Packed
// 2x1 formats address the even element of the pair.
uint32_t fmtElementOffset(uint32_t bitsPerElement, uint32_t x, const CilResource *resource, uint32_t pitch,
                          uint32_t y, uint32_t yOffset, uint32_t tileParameter);
