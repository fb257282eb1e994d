// The MPEG-2 reconstruction kernel: intra macroblocks whose type carries
// the host-residual bit rebuilt from the host's spatial residuals (DXVA's host residual difference form:
// signed residuals about 128, 8- or 16-bit samples, one 8 x 8 block per coded block of the pattern, the
// blocks of a macroblock one after the other from its data location in dwords) and written into the target's
// luma plane (1-byte tiles) and interleaved chroma plane (2-byte tiles).
//
// What a thread reads: its group record (the group's first macroblock
// record with its address as row x 256 + column, then the group's byte
// offset among the records and its macroblock count); the unit's first
// constant page (word 0 the residuals, 1-11 the picture parameters, 12 and
// 16 the luma and chroma planes, 15 and 19 their tiles across, 20 the
// picture's macroblock columns, 22 the records, 23 the record size); the
// surface descriptors of the unit's pair (4: current luma, 5: current
// chroma, word 1 their sizes). Other macroblocks (predicted ones, and
// coefficients for the engine's IDCT) are left as they are; pixels
// outside the descriptors' sizes are not written.
#include <cstring>

#include "sim/tiling.h"
#include "video_models.h"

namespace simhw
{

namespace
{

constexpr uint32_t kReconConstWords = 24;
constexpr uint32_t kReconDescriptorBytes = 96;
// The macroblock type's intra bit (0) and its host-residual bit (10).
constexpr uint16_t kReconIntraHostResiduals = 0x401;

struct ReconPlane {
    uint32_t base, tilesAcross, width, height;
    const TileInterleave *tiles;
};

// A run of 'bytes' bytes of one row from element x: the tiles keep 8
// elements of a row together, so an aligned run inside the plane goes out
// as one write; a run crossing the plane's edge keeps only its inside.
bool PutReconRun(VideoThread &thread, const ReconPlane &plane, uint32_t x, uint32_t y, const uint8_t *bytes,
                 uint32_t elementBytes)
{
    if (y >= plane.height || x >= plane.width)
        return true;
    const uint64_t at = uint64_t(plane.base) + InterleavedOffset(*plane.tiles, plane.tilesAcross, x, y);
    if (x + 8 <= plane.width)
        return thread.Write(at, bytes, 8 * elementBytes);
    for (uint32_t i = 0; x + i < plane.width; i++)
        if (!thread.Write(uint64_t(plane.base) + InterleavedOffset(*plane.tiles, plane.tilesAcross, x + i, y),
                          bytes + i * elementBytes, elementBytes))
            return false;
    return true;
}

uint8_t ReconSample(const uint8_t *block, uint32_t i, bool eightBit)
{
    int value;
    if (eightBit) {
        value = int8_t(block[i]);
    } else {
        int16_t s;
        std::memcpy(&s, block + 2 * i, 2);
        value = s;
    }
    value += 128;
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

} // namespace

bool RunMpeg2Recon(VideoThread &thread)
{
    const VideoUnitRun &unit = thread.Unit();
    if (unit.pages == 0)
        return false;
    uint32_t c[kReconConstWords];
    uint8_t group[kVideoThreadRecordBytes];
    uint32_t d[kReconDescriptorBytes / 4];
    if (!thread.Read(unit.pageAddress[0], c, sizeof c) ||
        !thread.Read(thread.RecordAddress(), group, sizeof group) ||
        !thread.Read(unit.surfacePages[0], d, sizeof d))
        return false;
    uint8_t params[44];
    std::memcpy(params, c + 1, sizeof params);
    const uint32_t structure = params[17];
    const bool eightBit = params[28] != 0;
    const uint32_t recordBytes = c[23], columns = c[20];
    if ((recordBytes != 16 && recordBytes != 32) || columns == 0)
        return false;
    const bool field = structure != 3;
    const uint32_t parity = structure == 2 ? 1 : 0;
    const ReconPlane luma = {c[12], c[15], (d[17] & 0xFFFF) << 2, d[17] >> 16, FindTileInterleave(1)};
    const ReconPlane chroma = {c[16], c[19], (d[21] & 0xFFFF), d[21] >> 16, FindTileInterleave(2)};
    uint32_t offset, count;
    std::memcpy(&offset, group + recordBytes, 4);
    std::memcpy(&count, group + recordBytes + 4, 4);
    const uint32_t blockBytes = eightBit ? 64 : 128;

    for (uint32_t i = 0; i < count; i++) {
        uint8_t record[12];
        if (i == 0)
            std::memcpy(record, group, sizeof record);
        else if (!thread.Read(uint64_t(c[22]) + offset + uint64_t(i) * recordBytes, record, sizeof record))
            return false;
        uint16_t address, type, pattern;
        uint32_t snl;
        std::memcpy(&address, record, 2);
        std::memcpy(&type, record + 2, 2);
        std::memcpy(&snl, record + 4, 4);
        std::memcpy(&pattern, record + 8, 2);
        const uint32_t row = i == 0 ? address >> 8 : address / columns;
        const uint32_t column = i == 0 ? address & 0xFF : address % columns;
        if ((type & kReconIntraHostResiduals) != kReconIntraHostResiduals)
            continue; // only intra macroblocks with host residuals are modelled
        uint64_t at = uint64_t(c[0]) + uint64_t(snl & 0xFFFFFF) * 4;
        uint8_t luma16[16][16], chroma8[8][16]; // chroma: Cb and Cr of each element side by side
        for (uint32_t b = 0; b < 6; b++) {
            uint8_t block[128] = {};
            if ((pattern >> (11 - b)) & 1) {
                if (!thread.Read(at, block, blockBytes))
                    return false;
                at += blockBytes;
            }
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    const uint8_t v = ReconSample(block, 8 * y + x, eightBit);
                    if (b < 4)
                        luma16[(b >> 1) * 8 + y][(b & 1) * 8 + x] = v;
                    else
                        chroma8[y][2 * x + (b - 4)] = v;
                }
        }
        for (uint32_t y = 0; y < 16; y++) {
            const uint32_t py = row * 16 + y, line = field ? 2 * py + parity : py;
            if (!PutReconRun(thread, luma, column * 16, line, luma16[y], 1) ||
                !PutReconRun(thread, luma, column * 16 + 8, line, luma16[y] + 8, 1))
                return false;
        }
        for (uint32_t y = 0; y < 8; y++) {
            const uint32_t py = row * 8 + y;
            if (!PutReconRun(thread, chroma, column * 8, field ? 2 * py + parity : py, chroma8[y], 2))
                return false;
        }
    }
    return true;
}

} // namespace simhw
