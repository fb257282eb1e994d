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
// 128. Records of predicted macroblocks are left to other kernels; a
// record whose position is not its slot's (row x columns + column) is
// skipped.
//
// When the overlap smoothing follows (bit 0 of word 7), the kernel also
// keeps the unsaturated reconstruction for it: 16-bit samples at word 19's
// address, the luma plane (16 x columns by 16 x rows) then Cb and Cr (half
// each way), and at word 20's one 32-byte entry per macroblock in raster
// order whose first byte is 1 for an intra macroblock.
//
// The overlap smoothing kernel of progressive frames works on those
// samples (word 0 the samples, 1 the macroblock entries, 2 and 3 the
// decoded planes, 4 and 5 their tiles across, 17 the macroblock columns,
// 32 the picture's kind, 0 for a progressive frame). Its threads come in
// two groups (thread word 3: 0 luma, 1 chroma); thread k of a group (word
// 0) owns the vertical block edge at x = 8k of a plane 8 x (word 1) rows
// high, word 2 saying whether it is the first (0) or last (1) position,
// which have no edge. An edge between two blocks of intra macroblocks is
// smoothed on its four nearest samples x0 x1 | x2 x3 of each line:
// y0 = (7 x0 + x3 + r0) >> 3, y1 = (-x0 + 7 x1 + x2 + x3 + r1) >> 3,
// y2 = (x0 + x1 + 7 x2 - x3 + r0) >> 3, y3 = (x0 + 7 x3 + r1) >> 3, with
// (r0, r1) = (4, 3) on even lines and (3, 4) on odd ones for vertical
// edges, the other way round for horizontal edges. All vertical edges come
// before the horizontal ones: thread k, after its vertical edge, smooths
// the horizontal edges of block column k - 1 and writes that column's
// samples about 128, saturated, into the plane.
//
// The loop filter kernels of progressive frames (horizontal block edges,
// then vertical ones, each its own start) read the constants' word 0 (the
// picture quantiser PQUANT), 2 the macroblock columns, 3 the address of the
// first macroblock's edge word (the edge records are 16 bytes apart, in
// raster order), 4 and 5 the decoded planes, 6 and 7 their tiles across,
// 40 the macroblock rows; thread word 0 is the macroblock column the thread
// walks down. Edge word bits 2b and 2b + 1 name the two 4-sample segments
// of the top (horizontal kernel) or left (vertical kernel) edge of block b
// (0-3 luma in raster order, 4 Cb, 5 Cr) to filter. A segment is filtered
// when its third line is: on the line's samples p1..p8 across the edge
// (p4 | p5), a0 = (2 (p3 - p6) - 5 (p4 - p5) + 4) >> 3 must be below
// PQUANT in size, a3 = the smaller size of a1 = (2 (p1 - p4) - 5 (p2 - p3)
// + 4) >> 3 and a2 = (2 (p5 - p8) - 5 (p6 - p7) + 4) >> 3 below |a0|, and
// clip = (p4 - p5) / 2 (toward zero) not 0; then d = 5 (a3 - |a0|) / 8 in
// size (toward zero) carries a0's opposite sign, is 0 when that sign
// differs from clip's and at most |clip| in size, and p4 -= d, p5 += d.
// Each line of a filtered segment is then filtered by the same test.
#include <cstring>
#include <initializer_list>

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
        const uint32_t mbRow = address >> 8, mbColumn = address & 0xFF;
        // A record in another macroblock's place (an empty slot) is not one.
        if (mbRow != row || mbColumn != column)
            continue;
        if (!(type & 1) && !(k[7] & 0x10000)) {
            if ((k[7] & 1) && !thread.Write(uint64_t(k[20]) + (uint64_t(row) * columns + column) * 32, "\0", 1))
                return false;
            continue;
        }
        if ((k[7] & 1) && !thread.Write(uint64_t(k[20]) + (uint64_t(mbRow) * columns + mbColumn) * 32, "\1", 1))
            return false;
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
            if (k[7] & 1) {
                int16_t samples[64];
                for (uint32_t i = 0; i < 64; i++)
                    samples[i] = int16_t(residual[i]);
                const uint32_t w16 = columns * 16, h16 = rows * 16;
                for (uint32_t y = 0; y < 8; y++) {
                    uint64_t at16;
                    if (b < 4)
                        at16 = uint64_t(mbRow * 16 + (b / 2) * 8 + y) * w16 + mbColumn * 16 + (b % 2) * 8;
                    else
                        at16 = uint64_t(w16) * h16 + uint64_t(b - 4) * (w16 / 2) * (h16 / 2) +
                               uint64_t(mbRow * 8 + y) * (w16 / 2) + mbColumn * 8;
                    if (!thread.Write(uint64_t(k[19]) + 2 * at16, samples + 8 * y, 16))
                        return false;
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

namespace
{

// One plane of the overlap smoothing: its 16-bit samples and the decoded plane.
struct Vc1OverlapPlane {
    uint64_t samples;
    uint32_t width, height; // in samples of one component
    uint32_t components;    // 2: the chroma planes, Cb then Cr
    Vc1Plane out;
    uint64_t flags;   // the macroblock entries
    uint32_t columns; // macroblocks across
    uint32_t mbSize;  // samples of a macroblock each way
};

bool Vc1Intra(VideoThread &thread, const Vc1OverlapPlane &p, uint32_t x, uint32_t y, bool *intra)
{
    uint8_t flag = 0;
    const uint64_t mb = uint64_t(y / p.mbSize) * p.columns + x / p.mbSize;
    if (!thread.Read(p.flags + mb * 32, &flag, 1))
        return false;
    *intra = flag == 1;
    return true;
}

uint64_t Vc1SampleAt(const Vc1OverlapPlane &p, uint32_t component, uint32_t x, uint32_t y)
{
    return p.samples + 2 * (uint64_t(component) * p.width * p.height + uint64_t(y) * p.width + x);
}

// The edge between the four samples at 'at', 'at' + step, ...: smoothed
// with the line's rounding.
bool Vc1Smooth(VideoThread &thread, const uint64_t at[4], bool evenRounding)
{
    int16_t v[4];
    for (uint32_t i = 0; i < 4; i++)
        if (!thread.Read(at[i], &v[i], 2))
            return false;
    const int r0 = evenRounding ? 4 : 3, r1 = evenRounding ? 3 : 4;
    const int x0 = v[0], x1 = v[1], x2 = v[2], x3 = v[3];
    const int16_t y[4] = {int16_t((7 * x0 + x3 + r0) >> 3), int16_t((-x0 + 7 * x1 + x2 + x3 + r1) >> 3),
                          int16_t((x0 + x1 + 7 * x2 - x3 + r0) >> 3), int16_t((x0 + 7 * x3 + r1) >> 3)};
    for (uint32_t i = 0; i < 4; i++)
        if (!thread.Write(at[i], &y[i], 2))
            return false;
    return true;
}

bool Vc1VerticalEdge(VideoThread &thread, const Vc1OverlapPlane &p, uint32_t x)
{
    for (uint32_t y = 0; y < p.height; y++) {
        bool left = false, right = false;
        if (!Vc1Intra(thread, p, x - 1, y, &left) || !Vc1Intra(thread, p, x, y, &right))
            return false;
        if (!left || !right)
            continue;
        for (uint32_t c = 0; c < p.components; c++) {
            const uint64_t at[4] = {Vc1SampleAt(p, c, x - 2, y), Vc1SampleAt(p, c, x - 1, y), Vc1SampleAt(p, c, x, y),
                                    Vc1SampleAt(p, c, x + 1, y)};
            if (!Vc1Smooth(thread, at, y % 2 == 0))
                return false;
        }
    }
    return true;
}

// The horizontal edges of block column 'column', then its samples out.
bool Vc1FinishColumn(VideoThread &thread, const Vc1OverlapPlane &p, uint32_t column)
{
    for (uint32_t y = 8; y < p.height; y += 8)
        for (uint32_t x = 8 * column; x < 8 * column + 8; x++) {
            bool above = false, below = false;
            if (!Vc1Intra(thread, p, x, y - 1, &above) || !Vc1Intra(thread, p, x, y, &below))
                return false;
            if (!above || !below)
                continue;
            for (uint32_t c = 0; c < p.components; c++) {
                const uint64_t at[4] = {Vc1SampleAt(p, c, x, y - 2), Vc1SampleAt(p, c, x, y - 1),
                                        Vc1SampleAt(p, c, x, y), Vc1SampleAt(p, c, x, y + 1)};
                if (!Vc1Smooth(thread, at, x % 2 != 0))
                    return false;
            }
        }
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t x = 8 * column; x < 8 * column + 8; x++) {
            bool intra = false;
            if (!Vc1Intra(thread, p, x, y, &intra))
                return false;
            if (!intra)
                continue;
            for (uint32_t c = 0; c < p.components; c++) {
                int16_t v = 0;
                if (!thread.Read(Vc1SampleAt(p, c, x, y), &v, 2) || !Vc1Put(thread, p.out, x, y, c, Vc1Clamp(v)))
                    return false;
            }
        }
    return true;
}

} // namespace

namespace
{

struct Vc1FilterLine {
    uint64_t at[8]; // byte addresses of p1..p8
};

bool Vc1FilterOne(VideoThread &thread, const Vc1FilterLine &line, int pquant, bool *filtered)
{
    uint8_t q[8];
    for (uint32_t i = 0; i < 8; i++)
        if (!thread.Read(line.at[i], &q[i], 1))
            return false;
    *filtered = false;
    const int p1 = q[0], p2 = q[1], p3 = q[2], p4 = q[3], p5 = q[4], p6 = q[5], p7 = q[6], p8 = q[7];
    const int a0 = (2 * (p3 - p6) - 5 * (p4 - p5) + 4) >> 3;
    const int size0 = a0 < 0 ? -a0 : a0;
    if (size0 >= pquant)
        return true;
    const int a1 = (2 * (p1 - p4) - 5 * (p2 - p3) + 4) >> 3, a2 = (2 * (p5 - p8) - 5 * (p6 - p7) + 4) >> 3;
    const int s1 = a1 < 0 ? -a1 : a1, s2 = a2 < 0 ? -a2 : a2, a3 = s1 < s2 ? s1 : s2;
    if (a3 >= size0)
        return true;
    const int clip = (p4 - p5) / 2;
    if (clip == 0)
        return true;
    int d = 5 * (size0 - a3) / 8; // the size of the correction
    const int sign = a0 < 0 ? 1 : -1; // d's sign: opposite to a0's
    const int clipSign = clip < 0 ? -1 : 1, clipSize = clip < 0 ? -clip : clip;
    if (sign != clipSign)
        d = 0;
    if (d > clipSize)
        d = clipSize;
    d *= sign;
    *filtered = true;
    const uint8_t out[2] = {uint8_t(p4 - d), uint8_t(p5 + d)};
    return thread.Write(line.at[3], &out[0], 1) && thread.Write(line.at[4], &out[1], 1);
}

bool RunVc1LoopFilter(VideoThread &thread, bool vertical)
{
    const VideoUnitRun &unit = thread.Unit();
    uint32_t k[44] = {};
    if (!thread.Read(unit.pageAddress[0], k, sizeof k))
        return false;
    uint32_t record[1] = {};
    if (!thread.Read(thread.RecordAddress(), record, sizeof record))
        return false;
    const uint32_t columns = k[2], rows = k[40], x = record[0];
    if (columns == 0 || columns > 256 || x >= columns || (k[1] >> 16) != 1 || (k[1] & 0xFFFF) != 3)
        return true;
    const Vc1Plane luma = {k[4], k[6], columns * 16, rows * 16, FindTileInterleave(1)};
    const Vc1Plane chroma = {k[5], k[7], columns * 8, rows * 8, FindTileInterleave(2)};
    const int pquant = int(k[0]);
    for (uint32_t row = 0; row < rows; row++) {
        uint32_t edges = 0;
        if (!thread.Read(uint64_t(k[3]) + 16 * (uint64_t(row) * columns + x), &edges, 4))
            return false;
        for (uint32_t b = 0; b < 6; b++)
            for (uint32_t segment = 0; segment < 2; segment++) {
                if (!(edges & (1u << (2 * b + segment))))
                    continue;
                const bool isChroma = b >= 4;
                const Vc1Plane &plane = isChroma ? chroma : luma;
                const uint32_t component = isChroma ? b - 4 : 0;
                // The block's corner and the segment's first line across the edge.
                const uint32_t bx = isChroma ? x * 8 : x * 16 + (b % 2) * 8;
                const uint32_t by = isChroma ? row * 8 : row * 16 + (b / 2) * 8;
                if ((vertical ? bx : by) < 4)
                    continue;
                auto lineAt = [&](uint32_t n) {
                    Vc1FilterLine l;
                    for (uint32_t i = 0; i < 8; i++) {
                        const uint32_t px = vertical ? bx - 4 + i : bx + 4 * segment + n;
                        const uint32_t py = vertical ? by + 4 * segment + n : by - 4 + i;
                        l.at[i] = uint64_t(plane.base) + InterleavedOffset(*plane.tiles, plane.tilesAcross, px, py) +
                                  component;
                    }
                    return l;
                };
                bool filtered = false;
                if (!Vc1FilterOne(thread, lineAt(2), pquant, &filtered))
                    return false;
                if (!filtered)
                    continue;
                for (uint32_t n : {0u, 1u, 3u}) {
                    bool ignored = false;
                    if (!Vc1FilterOne(thread, lineAt(n), pquant, &ignored))
                        return false;
                }
            }
    }
    return true;
}

} // namespace

bool RunVc1HorizontalEdges(VideoThread &thread)
{
    return RunVc1LoopFilter(thread, false);
}

bool RunVc1VerticalEdges(VideoThread &thread)
{
    return RunVc1LoopFilter(thread, true);
}

bool RunVc1Overlap(VideoThread &thread)
{
    const VideoUnitRun &unit = thread.Unit();
    uint32_t k[36] = {};
    if (!thread.Read(unit.pageAddress[0], k, sizeof k))
        return false;
    uint32_t record[4] = {};
    if (!thread.Read(thread.RecordAddress(), record, sizeof record))
        return false;
    // Progressive frames only.
    if (k[32] != 0 || k[17] == 0 || k[17] > 256)
        return true;
    const uint32_t columns = k[17], blockRows = record[1], position = record[0];
    const bool chroma = record[3] == 1;
    const uint32_t lumaRows = chroma ? 2 * blockRows : blockRows;
    Vc1OverlapPlane p = {};
    p.samples = k[0];
    p.flags = k[1];
    p.columns = columns;
    p.components = chroma ? 2 : 1;
    p.mbSize = chroma ? 8 : 16;
    p.width = chroma ? columns * 8 : columns * 16;
    p.height = 8 * blockRows;
    if (chroma)
        p.samples += 2 * uint64_t(columns * 16) * (8 * lumaRows);
    p.out = chroma ? Vc1Plane{k[3], k[5], p.width, p.height, FindTileInterleave(2)}
                   : Vc1Plane{k[2], k[4], p.width, p.height, FindTileInterleave(1)};
    const uint32_t blockColumns = p.width / 8;
    if (position > blockColumns)
        return true;
    if (position > 0 && position < blockColumns && !Vc1VerticalEdge(thread, p, 8 * position))
        return false;
    if (position > 0 && !Vc1FinishColumn(thread, p, position - 1))
        return false;
    return true;
}

} // namespace simhw
