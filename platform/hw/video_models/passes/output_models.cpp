// The output kernels from tiled NV12: to YUY2 (one 8-pixel column a
// thread, every row of the rectangle) and to 32-bit RGB or R5G6B5 (one
// 8-pixel column a thread, rows 0-7 or 8-15 of every 16-row band).
#include <cstring>

#include "video_models/passes/pass_model.h"

namespace simhw
{

using namespace videopass;

namespace
{

// Eight luma bytes and four chroma pairs of row 'row' from column x (a
// multiple of 8).
bool ReadSource(PassThread &p, uint32_t lumaAddress, uint32_t chromaAddress, uint32_t lumaTiles,
                uint32_t chromaTiles, uint32_t x, uint32_t row, uint8_t luma[8], uint8_t chroma[8])
{
    return p.Read(lumaAddress + uint64_t(TileOffset(kLuma8, x, row, lumaTiles)), luma, 8) &&
           p.Read(chromaAddress + uint64_t(TileOffset(kChromaPairs, x / 2, row / 2, chromaTiles)), chroma, 8);
}

} // namespace

bool RunNv12ToYuy2(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const uint32_t x = p.R(0), rows = p.C(6), mode = p.C(12);
    // The target's rows of tiles are as wide as the source's luma rows.
    const uint32_t targetTiles = p.C(2);
    for (uint32_t row = 0; row < rows; ++row) {
        uint8_t luma[8], chroma[8], out[16];
        if (!ReadSource(p, p.C(0), p.C(1), p.C(2), p.C(3), x, SourceRow(mode, row), luma, chroma))
            return false;
        for (uint32_t i = 0; i < 4; ++i) {
            out[4 * i] = luma[2 * i];
            out[4 * i + 1] = chroma[2 * i];
            out[4 * i + 2] = luma[2 * i + 1];
            out[4 * i + 3] = chroma[2 * i + 1];
        }
        if (!p.Write(p.C(4) + uint64_t(TileOffset(kPixels16, x, row, targetTiles)), out, 16))
            return false;
    }
    return true;
}

namespace
{

bool RunRgb(VideoThread &thread, bool wide)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const uint32_t x = p.R(0) & 0xFFFF, half = p.R(0) >> 16, bands = p.R(1);
    const uint32_t rows = p.C(10), mode = p.C(7);
    // 32-bit rows of tiles hold 64 pixels a tile; 16-bit ones 128, their
    // row step given with the tile steps.
    const uint32_t targetTiles = wide ? p.C(9) : (p.C(126) + 10240) / kTile;
    for (uint32_t band = 0; band < bands; ++band)
        for (uint32_t r = 0; r < 8; ++r) {
            const uint32_t row = band * 16 + half + r;
            if (row >= rows)
                break;
            uint8_t luma[8], chroma[8];
            if (!ReadSource(p, p.C(0), p.C(1), (p.C(9) + 1) / 2, p.C(8), x, SourceRow(mode, row), luma, chroma))
                return false;
            uint8_t out[32];
            for (uint32_t i = 0; i < 8; ++i) {
                const RgbPixel c = ConvertYuv(p, luma[i], chroma[2 * (i / 2)], chroma[2 * (i / 2) + 1]);
                if (wide) {
                    const uint8_t px[4] = {c.b, c.g, c.r, 0xFF};
                    std::memcpy(out + 4 * i, px, 4);
                } else {
                    const uint16_t px = uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
                    std::memcpy(out + 2 * i, &px, 2);
                }
            }
            const TileShape &shape = wide ? kPixels32 : kPixels16;
            if (wide) {
                // Four pixels a run: x2 lies above the row bits.
                for (uint32_t q = 0; q < 8; q += 4)
                    if (!p.Write(p.C(2) + uint64_t(TileOffset(shape, x + q, row, targetTiles)), out + 4 * q, 16))
                        return false;
            } else if (!p.Write(p.C(2) + uint64_t(TileOffset(shape, x, row, targetTiles)), out, 16)) {
                return false;
            }
        }
    return true;
}

} // namespace

bool RunNv12ToRgb32(VideoThread &thread)
{
    return RunRgb(thread, true);
}

bool RunNv12ToRgb565(VideoThread &thread)
{
    return RunRgb(thread, false);
}

} // namespace simhw
