// The VC-1 reconstruction kernel of progressive frames: intra macroblocks
// rebuilt from the host's residual data and written into the decoded
// picture's luma plane (1-byte tiles) and interleaved chroma plane (2-byte
// tiles).
//
// What a thread reads: its record (word 8 the macroblock column it walks
// down, word 12 the byte offset of that column's first macroblock record);
// the unit's constants (word 0 the residuals, 1 the macroblock rows less
// one, 2 the columns, 6 the residual form, 10 and 14 the decoded picture's
// luma and chroma planes, 11 and 15 their 128-byte tiles across, 18 the
// bytes of one row of macroblock records, 26 the records); and the
// descriptors of the unit's pair (4: decoded luma, 5: decoded chroma; word
// 1 their sizes), outside of which nothing is written.
//
// A macroblock record (16 bytes for an intra picture, 32 otherwise) holds
// its position as row x 256 + column, its type (bit 0 intra), its data
// location in dwords (bits 0-23) and its pattern (bit 11 - i: block i
// coded; blocks 0-3 the luma quarters in raster order, 4 Cb, 5 Cr). The
// coded blocks' data follow each other from the location: with the
// residual form 1 64 signed 8-bit samples of the spatial residual, else
// 64 signed 16-bit transform coefficients in raster order, which the
// kernel turns into the residual with VC-1's 8 x 8 inverse transform (the
// rows, rounded by 4 and shifted by 3, then the columns, rounded by 64,
// the lower four rows by one more, shifted by 7). An intra block's samples
// are its residual about 128, saturated to 0..255; an uncoded block is flat
// 128. Records of predicted macroblocks are left to other kernels.
#include <cstring>

#include "sim/tiling.h"
#include "video_models.h"

namespace simhw
{

namespace
{

constexpr uint32_t kVc1Words = 32;
constexpr uint32_t kVc1MaxRecordBytes = 32;

// VC-1's 8-point inverse transform matrix.
constexpr int kVc1T8[8][8] = {
    {12, 12, 12, 12, 12, 12, 12, 12},   {16, 15, 9, 4, -4, -9, -15, -16}, {16, 6, -6, -16, -16, -6, 6, 16},
    {15, -4, -16, -9, 9, 16, 4, -15},   {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
    {6, -16, 16, -6, -6, 16, -16, 6},   {4, -9, 15, -16, 16, -15, 9, -4},
};

void Vc1InverseTransform(const int in[64], int out[64])
{
    int e[64];
    for (uint32_t i = 0; i < 8; i++)
        for (uint32_t j = 0; j < 8; j++) {
            int s = 0;
            for (uint32_t k = 0; k < 8; k++)
                s += in[8 * i + k] * kVc1T8[k][j];
            e[8 * i + j] = (s + 4) >> 3;
        }
    for (uint32_t i = 0; i < 8; i++)
        for (uint32_t j = 0; j < 8; j++) {
            int s = 0;
            for (uint32_t k = 0; k < 8; k++)
                s += kVc1T8[k][i] * e[8 * k + j];
            out[8 * i + j] = (s + 64 + (i >= 4 ? 1 : 0)) >> 7;
        }
}

struct Vc1Plane {
    uint32_t base, tilesAcross, width, height; // width in elements
    const TileInterleave *tiles;
};

bool Vc1Put(VideoThread &thread, const Vc1Plane &plane, uint32_t x, uint32_t y, uint32_t byte, uint8_t value)
{
    if (x >= plane.width || y >= plane.height)
        return true;
    return thread.Write(uint64_t(plane.base) + InterleavedOffset(*plane.tiles, plane.tilesAcross, x, y) + byte,
                        &value, 1);
}

uint8_t Vc1Clamp(int v)
{
    v += 128;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

bool RunVc1Recon(VideoThread &thread)
{
    const VideoUnitRun &unit = thread.Unit();
    uint32_t k[kVc1Words] = {};
    if (!thread.Read(unit.pageAddress[0], k, sizeof k))
        return false;
    uint32_t record[16] = {};
    if (!thread.Read(thread.RecordAddress(), record, sizeof record))
        return false;
    const uint32_t column = record[8], columns = k[2], rows = k[1] + 1;
    if (columns == 0 || column >= columns)
        return true;
    const uint32_t recordBytes = k[18] / columns;
    if (recordBytes != 16 && recordBytes != 32)
        return true;
    uint32_t descriptors[24] = {};
    if (!thread.Read(unit.surfacePages[0], descriptors, sizeof descriptors))
        return false;
    const Vc1Plane luma = {k[10], k[11], (descriptors[17] & 0xFFFF) * 4, descriptors[17] >> 16,
                           FindTileInterleave(1)};
    const Vc1Plane chroma = {k[14], k[15], descriptors[21] & 0xFFFF, descriptors[21] >> 16, FindTileInterleave(2)};
    const uint32_t blockBytes = k[6] ? 64 : 128;
    for (uint32_t row = 0; row < rows; row++) {
        uint8_t r[kVc1MaxRecordBytes];
        if (!thread.Read(uint64_t(k[26]) + record[12] + uint64_t(row) * k[18], r, recordBytes))
            return false;
        uint16_t address, type, pattern;
        uint32_t location;
        std::memcpy(&address, r, 2);
        std::memcpy(&type, r + 2, 2);
        std::memcpy(&location, r + 4, 4);
        std::memcpy(&pattern, r + 8, 2);
        if (!(type & 1) && !(k[7] & 0x10000))
            continue;
        const uint32_t mbRow = address >> 8, mbColumn = address & 0xFF;
        uint64_t at = uint64_t(k[0]) + uint64_t(location & 0xFFFFFF) * 4;
        for (uint32_t b = 0; b < 6; b++) {
            int residual[64] = {};
            if (pattern & (0x800 >> b)) {
                uint8_t data[128];
                if (!thread.Read(at, data, blockBytes))
                    return false;
                at += blockBytes;
                if (k[6]) {
                    for (uint32_t i = 0; i < 64; i++)
                        residual[i] = int8_t(data[i]);
                } else {
                    int coefficients[64];
                    for (uint32_t i = 0; i < 64; i++) {
                        int16_t c;
                        std::memcpy(&c, data + 2 * i, 2);
                        coefficients[i] = c;
                    }
                    Vc1InverseTransform(coefficients, residual);
                }
            }
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    const uint8_t v = Vc1Clamp(residual[8 * y + x]);
                    bool ok;
                    if (b < 4)
                        ok = Vc1Put(thread, luma, mbColumn * 16 + (b % 2) * 8 + x, mbRow * 16 + (b / 2) * 8 + y, 0,
                                    v);
                    else
                        ok = Vc1Put(thread, chroma, mbColumn * 8 + x, mbRow * 8 + y, b - 4, v);
                    if (!ok)
                        return false;
                }
        }
    }
    return true;
}

} // namespace simhw
