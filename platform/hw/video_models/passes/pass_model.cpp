// The pass kernels' shared part: the tile tables, the block reads and the
// colour conversion of the RGB outputs.
#include "video_models/passes/pass_model.h"

#include <cmath>
#include <cstring>

namespace simhw::videopass
{

// Offset bits 0-13, lowest first.
const TileShape kLuma8 = {128,
                          128,
                          {{'x', 0}, {'x', 1}, {'x', 2}, {'y', 0}, {'y', 1}, {'y', 2}, {'y', 3},
                           {'x', 3}, {'x', 4}, {'y', 4}, {'x', 5}, {'y', 5}, {'x', 6}, {'y', 6}}};
// The lowest bit picks a byte within the 2-byte element, so 128 x 64 elements fill the 16,384
// bytes of a tile.
const TileShape kChromaPairs = {128,
                                64,
                                {{'-', 0}, {'x', 0}, {'x', 1}, {'y', 0}, {'y', 1}, {'x', 2}, {'y', 2},
                                 {'x', 3}, {'y', 3}, {'x', 4}, {'y', 4}, {'x', 5}, {'y', 5}, {'x', 6}}};
const TileShape kPixels16 = {128,
                             64,
                             {{'-', 0}, {'x', 0}, {'x', 1}, {'x', 2}, {'y', 0}, {'y', 1}, {'y', 2},
                              {'x', 3}, {'x', 4}, {'y', 3}, {'x', 5}, {'y', 4}, {'x', 6}, {'y', 5}}};
const TileShape kPixels32 = {64,
                             64,
                             {{'-', 0}, {'-', 1}, {'x', 0}, {'x', 1}, {'y', 0}, {'y', 1}, {'y', 2},
                              {'x', 2}, {'x', 3}, {'y', 3}, {'x', 4}, {'y', 4}, {'x', 5}, {'y', 5}}};

// Returns the byte offset of the element's first byte; a caller adds the byte within the element
// itself. For kChromaPairs with x = 130, y = 65 and 2 tiles across, the tile is 1 * 2 + 1 = 3, the
// in-tile position (2, 1) sets offset bits 2 and 3, and the result is 3 * 16384 + 12 = 49164.
uint32_t TileOffset(const TileShape &shape, uint32_t x, uint32_t y, uint32_t tilesAcross)
{
    uint32_t offset = 0;
    for (uint32_t b = 0; b < 14; ++b) {
        const BitSource &s = shape.bits[b];
        // A '-' bit matches neither branch and stays 0.
        if (s.axis == 'x')
            offset |= ((x % shape.columns) >> s.bit & 1) << b;
        else if (s.axis == 'y')
            offset |= ((y % shape.rows) >> s.bit & 1) << b;
    }
    const uint32_t tile = (y / shape.rows) * tilesAcross + x / shape.columns;
    return tile * kTile + offset;
}

// Page p fills dwords 64p to 64p + 63. Pages the unit lacks are not read, so in a fresh object
// their dwords read as 0. After a false return the contents may be partly loaded.
bool PassThread::Load()
{
    const VideoUnitRun &unit = thread_.Unit();
    for (uint32_t p = 0; p < 4 && p < unit.pages; ++p)
        if (!thread_.Read(unit.pageAddress[p], constants_ + 64 * p, 256))
            return false;
    return thread_.Read(thread_.RecordAddress(), record_, sizeof record_);
}

namespace
{

uint8_t Clamp(double v, double top)
{
    // Written as a negation so that NaN also gives 0.
    if (!(v > 0))
        return 0;
    if (v > top)
        v = top;
    // Halves round away from zero: 2.5 gives 3.
    return uint8_t(std::lround(v));
}

float Float(uint32_t word)
{
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

} // namespace

RgbPixel ConvertYuv(const PassThread &pass, uint8_t y, uint8_t u, uint8_t v)
{
    // Nine coefficients and three offsets, each in four consecutive dwords:
    // Y, U, V and offset for R, then G, then B.
    double k[12];
    // Dword 3 selects the set: nonzero takes floats from dwords 128 to 172, zero takes integers
    // from 16 to 60, using every fourth dword.
    const bool floats = pass.C(3) != 0;
    // The integers are unsigned, and the offsets are scaled like the coefficients: 1192 gives
    // 1.1640625.
    for (uint32_t i = 0; i < 12; ++i)
        k[i] = floats ? double(Float(pass.C(128 + 4 * i))) : double(pass.C(16 + 4 * i)) / 1024.0;
    if (!floats) {
        // The integer set holds magnitudes; the signs are the kernel's.
        k[3] = -k[3];
        // Green subtracts both chroma terms, so its offset k[7] stays positive.
        k[5] = -k[5];
        k[6] = -k[6];
        k[11] = -k[11];
    }
    const double top = floats ? double(Float(pass.C(176))) : 255.0;
    const double yy = y, uu = u, vv = v;
    return {Clamp(k[0] * yy + k[1] * uu + k[2] * vv + k[3], top),
            Clamp(k[4] * yy + k[5] * uu + k[6] * vv + k[7], top),
            Clamp(k[8] * yy + k[9] * uu + k[10] * vv + k[11], top)};
}

} // namespace simhw::videopass
