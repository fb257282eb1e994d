// Tiled addressing: the bit interleave of each element size, written once as
// a pattern (which coordinate bit feeds each address bit) and turned at
// compile time into look-up tables for both directions, so an address is two
// table reads and the inverse is four.
#include "resource/format.h"
#include "resource/record.h"
#include "resource/tile.h"

namespace
{

// A coordinate bit: x bits 0-15, y bits 16-31.
constexpr uint8_t X(uint8_t k)
{
    return k;
}
constexpr uint8_t Y(uint8_t k)
{
    return uint8_t(16 + k);
}

// Address bits firstBit to 13, each fed by one coordinate bit; the bits
// below firstBit select a byte inside the element (or, for 4 bits per texel,
// inside an 8-byte block).
struct Pattern {
    uint8_t firstBit;
    uint8_t source[14];
};

enum Mode : uint8_t { kP1, kP4, kP8, kP16, kP16Transposed, kP32, kP64, kP64Blocks, kP128, kModeCount };

constexpr Pattern kPatterns[kModeCount] = {
    {0, {X(3), Y(0), Y(1), Y(2), Y(3), X(4), Y(4), X(5), X(6), Y(5), X(7), Y(6), X(8), Y(7)}},
    {3, {X(2), Y(2), X(3), Y(3), X(4), X(5), Y(4), X(6), Y(5), X(7), Y(6)}},
    {0, {X(0), X(1), X(2), Y(0), Y(1), Y(2), X(3), Y(3), X(4), Y(4), X(5), Y(5), X(6), Y(6)}},
    {1, {X(0), X(1), X(2), Y(0), Y(1), Y(2), X(3), X(4), Y(3), X(5), Y(4), X(6), Y(5)}},
    // The 64 x 128 tile of 16-bit elements: the 16-bit pattern with x and y
    // exchanged, so its 128-byte micro unit stays 8 x 8.
    {1, {Y(0), Y(1), Y(2), X(0), X(1), X(2), Y(3), Y(4), X(3), Y(5), X(4), Y(6), X(5)}},
    {2, {X(0), X(1), Y(0), Y(1), X(2), Y(2), X(3), Y(3), X(4), Y(4), X(5), Y(5)}},
    {3, {X(0), X(1), Y(0), Y(1), X(2), X(3), Y(2), X(4), Y(3), X(5), Y(4)}},
    {3, {X(0), Y(0), X(1), Y(1), X(2), X(3), Y(2), X(4), Y(3), X(5), Y(4)}},
    {4, {X(0), Y(0), X(1), Y(1), X(2), Y(2), X(3), Y(3), X(4), Y(4)}},
};

constexpr uint32_t kMaxTileX = 512, kMaxTileY = 256, kHalf = 128; // 7 address bits per half

struct ModeTable {
    uint16_t x[kMaxTileX]; // in-tile address bits of the x bits inside a tile
    uint16_t y[kMaxTileY];
    // Inverse: the x and y bits fed by address bits 0-6 and 7-13.
    uint16_t lowX[kHalf], lowY[kHalf], highX[kHalf], highY[kHalf];
    uint16_t xMask, yMask;
    CilTileLog2 log2;
};

constexpr ModeTable Build(const Pattern &p)
{
    ModeTable t{};
    const uint32_t count = 14 - p.firstBit;
    // 4 bits per texel never uses x0, x1, y0 and y1: they pick the texel in
    // its block. The tile still spans them.
    uint32_t widthBits = 0, heightBits = 0, microW = 0, microH = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t s = p.source[i], bit = p.firstBit + i;
        if (s < 16) {
            widthBits = s + 1 > widthBits ? s + 1 : widthBits;
            if (bit < 7)
                microW = s + 1 > microW ? s + 1 : microW;
        } else {
            heightBits = s - 15 > heightBits ? s - 15 : heightBits;
            if (bit < 7)
                microH = s - 15 > microH ? s - 15 : microH;
        }
    }
    t.xMask = uint16_t((1u << widthBits) - 1);
    t.yMask = uint16_t((1u << heightBits) - 1);
    t.log2 = {uint8_t(widthBits), uint8_t(heightBits), uint8_t(microW), uint8_t(microH)};
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t s = p.source[i], bit = p.firstBit + i;
        const bool isX = s < 16;
        const uint32_t k = isX ? s : s - 16;
        for (uint32_t v = 0; v < (isX ? kMaxTileX : kMaxTileY); v++)
            if (v >> k & 1) {
                if (isX)
                    t.x[v] = uint16_t(t.x[v] | 1u << bit);
                else
                    t.y[v] = uint16_t(t.y[v] | 1u << bit);
            }
        for (uint32_t a = 0; a < kHalf; a++) {
            const uint32_t low = bit < 7 ? a >> bit & 1 : 0, high = bit >= 7 ? a >> (bit - 7) & 1 : 0;
            uint16_t *lo = isX ? t.lowX : t.lowY, *hi = isX ? t.highX : t.highY;
            lo[a] = uint16_t(lo[a] | low << k);
            hi[a] = uint16_t(hi[a] | high << k);
        }
    }
    return t;
}

struct Tables {
    ModeTable modes[kModeCount];
};

constexpr Tables BuildAll()
{
    Tables t{};
    for (uint32_t m = 0; m < kModeCount; m++)
        t.modes[m] = Build(kPatterns[m]);
    return t;
}

constexpr Tables kTables = BuildAll();

static_assert(kTables.modes[kP1].log2.width == 9 && kTables.modes[kP1].log2.height == 8, "1-bit tile");
static_assert(kTables.modes[kP32].log2.microWidth == 3 && kTables.modes[kP32].log2.microHeight == 2);
static_assert(kTables.modes[kP16Transposed].log2.width == 6 &&
              kTables.modes[kP16Transposed].log2.height == 7);

// The pattern of an element size, or kModeCount when it has none.
inline Mode ModeOf(uint32_t bitsPerElement, const CilResource *resource)
{
    switch (bitsPerElement) {
    case 1:
        return kP1;
    case 4:
        return kP4;
    case 8:
        return kP8;
    case 16:
        return resource && (resource->state & kResStateTransposedTile16) ? kP16Transposed : kP16;
    case 24:
    case 32:
        return kP32;
    case 64:
        return resource && (resource->layout & kResLayoutBlockCompressed) ? kP64Blocks : kP64;
    case 96:
    case 128:
        return kP128;
    default:
        return kModeCount;
    }
}

} // namespace

uint32_t resTileLog2(uint32_t bitsPerElement, const CilResource *resource, CilTileLog2 *out)
{
    const Mode mode = ModeOf(bitsPerElement, resource);
    if (mode == kModeCount) {
        *out = {};
        return 0;
    }
    *out = kTables.modes[mode].log2;
    return 1;
}

uint32_t resTileMinLevel(uint32_t bitsPerElement, uint32_t *height, uint32_t *width)
{
    CilTileLog2 t;
    if (!resTileLog2(bitsPerElement, nullptr, &t))
        return 0;
    const uint32_t minW = 1u << t.microWidth, minH = 1u << t.microHeight;
    uint32_t changed = 0;
    if (*width < minW)
        *width = minW, changed = 1;
    if (*height < minH)
        *height = minH, changed = 1;
    return changed;
}

uint32_t resTileAddress(uint32_t y, uint32_t x, uint32_t bitsPerElement, uint32_t tilesAcross,
                        const CilResource *resource)
{
    const Mode mode = ModeOf(bitsPerElement, resource);
    if (mode == kModeCount)
        return 0;
    const ModeTable &t = kTables.modes[mode];
    const uint32_t inTile = uint32_t(t.x[x & t.xMask]) | t.y[y & t.yMask];
    const uint32_t tileRow = (y >> t.log2.height) & ((1u << (15 - t.log2.height)) - 1);
    const uint32_t tile = tileRow * tilesAcross + (x >> t.log2.width);
    return inTile + tile * kTileBytes;
}

uint32_t resTileIndex(uint32_t bitsPerElement, uint32_t tilesAcross, const CilResource *resource, CilTileIndex *out)
{
    static_assert(CilTileIndex::kTileSize == kTileBytes);
    const Mode mode = ModeOf(bitsPerElement, resource);
    if (mode == kModeCount) {
        *out = {};
        return 0;
    }
    const ModeTable &t = kTables.modes[mode];
    *out = {t.x, t.y, t.xMask, t.yMask, t.log2.width, t.log2.height, (1u << (15 - t.log2.height)) - 1,
            tilesAcross * kTileBytes};
    return 1;
}

void resTileCoords(uint32_t offset, uint32_t bitsPerElement, const CilResource *resource, uint32_t *x,
                   uint32_t *y)
{
    const Mode mode = ModeOf(bitsPerElement, resource);
    if (mode == kModeCount || bitsPerElement == 4 || bitsPerElement == 96) {
        *x = 0, *y = 0;
        return;
    }
    const ModeTable &t = kTables.modes[mode];
    const uint32_t low = offset & 0x7F, high = (offset >> 7) & 0x7F;
    *x = uint32_t(t.lowX[low]) | t.highX[high];
    *y = uint32_t(t.lowY[low]) | t.highY[high];
}

uint32_t fmtElementOffset(uint32_t bitsPerElement, uint32_t x, const CilResource *resource, uint32_t pitch,
                          uint32_t y, uint32_t yOffset, uint32_t tileParameter)
{
    if (resource->layout & kResLayoutPacked)
        x &= ~1u;
    if (resource->layout & kResLayoutTiled)
        return resTileAddress(y + yOffset, x, bitsPerElement, tileParameter, resource);
    return pitch * y + bitsPerElement * x / 8;
}
