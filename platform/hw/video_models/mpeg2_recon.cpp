// The MPEG-2 reconstruction kernel: macroblocks whose type carries the
// host-residual bit rebuilt from the host's spatial residuals (DXVA's host
// residual difference form: signed residuals, 8- or 16-bit samples, one 8 x 8
// block per coded block of the pattern, the blocks of a macroblock one after
// the other from its data location in dwords) and written into the target's
// luma plane (1-byte tiles) and interleaved chroma plane (2-byte tiles).
//
// Intra macroblocks are the residuals about 128. Predicted ones are the
// motion-compensated prediction plus the residuals: forward, backward or
// both (averaged, rounding up), from the reference surfaces' descriptors;
// in a frame picture frame prediction (one vector) or field prediction (a
// vector and a reference field per field of the macroblock, the vertical
// vector in field lines), in a field picture field prediction or 16 x 8
// prediction (a vector and a reference field per half). Vectors are in half
// samples, the chroma vector the luma vector halved toward zero; a sample
// beyond the reference plane's edge repeats the edge. Vector i (bytes
// 16 + 4i of a 32-byte record, horizontal then vertical) is the first
// (i < 2) or second one, forward for even i and backward for odd i; its
// reference field is type bit 12 + i. A frame picture's field residuals
// (type bit 5, intra macroblocks too) hold the luma blocks' lines field by
// field. The macroblocks a record's skip count
// names after it (the data location's top byte) repeat its prediction with
// no residuals. Dual-prime macroblocks (motion type 3, forward only) mean
// two field predictions per part, from the field of the part's own parity
// (vector 2p) and from the other field (vector 2p + 1), the vectors
// derived by the host.
//
// What a thread reads: its group record (the group's first macroblock
// record with its address as row x 256 + column, then the group's byte
// offset among the records and its macroblock count); the unit's first
// constant page (word 0 the residuals, 1-11 the picture parameters, 12 and
// 16 the luma and chroma planes, 15 and 19 their tiles across, 20 the
// picture's macroblock columns, 22 the records, 23 the record size); the
// surface descriptors of the unit's pair (0-3: forward and backward luma,
// forward and backward chroma, 4: current luma, 5: current chroma; word 0
// bits 0-17 the address in 16 KB, word 1 the sizes). Pixels outside the
// descriptors' sizes are not written.
//
// Macroblocks without the host-residual bit carry coefficients for the
// engine's IDCT instead (DXVA's accelerator IDCT with the engine's inverse
// scan): per coded block a run of 4-byte entries (16-bit index word, its
// bit 0 the block's last entry and bits 1-6 the position in the scan of
// the picture's scan method: 0 zig-zag, 1 alternate, others the raster
// position; then the signed coefficient), at most 64 per block. The block
// is MPEG-2's inverse DCT of the coefficients rounded to the nearest
// integer and saturated to -256..255; an intra block is that value alone
// (its DC coefficient carries the level), a predicted one adds it to the
// prediction.
#include <cmath>
#include <cstring>

#include "sim/tiling.h"
#include "video_models.h"

namespace simhw
{

namespace
{

constexpr uint32_t kReconConstWords = 24;
constexpr uint32_t kReconDescriptorBytes = 96;
// The macroblock type's bits: intra (0), forward (1), backward (2), field
// residuals (5), the motion type (8-9), host residuals (10), the vectors'
// reference fields (12-15).
constexpr uint16_t kReconIntra = 0x001, kReconForward = 0x002, kReconBackward = 0x004,
                   kReconFieldResidual = 0x020, kReconHostResiduals = 0x400;
constexpr uint32_t kReconMaxRecordBytes = 32;
constexpr uint32_t kReconMaxCoefficients = 64;

// Raster positions in scan order: MPEG-2's zig-zag and alternate scans.
constexpr uint8_t kReconZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr uint8_t kReconAlternate[64] = {0,  8,  16, 24, 1, 9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                         41, 33, 26, 18, 3, 11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                         51, 59, 20, 28, 5, 13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                         53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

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

int ReconResidual(const uint8_t *block, uint32_t i, bool eightBit)
{
    if (eightBit)
        return int8_t(block[i]);
    int16_t s;
    std::memcpy(&s, block + 2 * i, 2);
    return s;
}

// The inverse DCT of one block of coefficients (raster order, F[v][u] at
// 8v + u): f(x, y) = 1/4 sum C(u) C(v) F cos((2x+1)u pi/16) cos((2y+1)v pi/16),
// rounded and saturated.
void ReconInverseDct(const int coefficients[64], int out[64])
{
    static const auto basis = [] {
        struct Table {
            double k[8][8];
        } t{};
        for (uint32_t u = 0; u < 8; u++)
            for (uint32_t x = 0; x < 8; x++)
                t.k[u][x] = (u ? 1.0 : std::sqrt(0.5)) / 2.0 *
                            std::cos((2.0 * x + 1.0) * u * 3.14159265358979323846 / 16.0);
        return t;
    }();
    double rows[8][8];
    for (uint32_t v = 0; v < 8; v++)
        for (uint32_t x = 0; x < 8; x++) {
            double sum = 0;
            for (uint32_t u = 0; u < 8; u++)
                sum += coefficients[8 * v + u] * basis.k[u][x];
            rows[v][x] = sum;
        }
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++) {
            double sum = 0;
            for (uint32_t v = 0; v < 8; v++)
                sum += rows[v][x] * basis.k[v][y];
            const double r = std::floor(sum + 0.5);
            out[8 * y + x] = r < -256 ? -256 : r > 255 ? 255 : int(r);
        }
}

// The coefficients of one coded block from 'at' on: the entries up to the
// one marked last, at most 64; 'at' moves past them.
bool ReconReadCoefficients(VideoThread &thread, uint64_t *at, uint32_t scanMethod, int residual[64])
{
    int f[64] = {};
    const uint8_t *scan = scanMethod == 0 ? kReconZigZag : scanMethod == 1 ? kReconAlternate : nullptr;
    for (uint32_t n = 0; n < kReconMaxCoefficients; n++) {
        uint8_t entry[4];
        if (!thread.Read(*at, entry, 4))
            return false;
        *at += 4;
        uint16_t index;
        int16_t value;
        std::memcpy(&index, entry, 2);
        std::memcpy(&value, entry + 2, 2);
        const uint32_t position = (index >> 1) & 63;
        f[scan ? scan[position] : position] = value;
        if (index & 1)
            break;
    }
    ReconInverseDct(f, residual);
    return true;
}

uint8_t ReconClamp(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A reference plane seen as a frame (field < 0) or as one of its fields;
// 'component' picks Cb (0) or Cr (1) of a chroma element.
struct ReconView {
    ReconPlane plane;
    uint32_t component;
    int field;
};

bool ReconFetch(VideoThread &thread, const ReconView &v, int x, int y, uint8_t *sample)
{
    const int width = int(v.plane.width);
    const int height = v.field < 0 ? int(v.plane.height) : int(v.plane.height / 2);
    if (width <= 0 || height <= 0) {
        *sample = 0;
        return true;
    }
    x = x < 0 ? 0 : x >= width ? width - 1 : x;
    y = y < 0 ? 0 : y >= height ? height - 1 : y;
    const uint32_t line = v.field < 0 ? uint32_t(y) : 2 * uint32_t(y) + uint32_t(v.field);
    return thread.Read(uint64_t(v.plane.base) +
                           InterleavedOffset(*v.plane.tiles, v.plane.tilesAcross, uint32_t(x), line) +
                           v.component,
                       sample, 1);
}

// A w x h prediction from the view at (x, y) moved by the half-sample
// vector (mx, my), into out (row stride 16).
bool ReconPredict(VideoThread &thread, const ReconView &v, int x, int y, int mx, int my, uint32_t w,
                  uint32_t h, int *out)
{
    const int ix = x + (mx >> 1), iy = y + (my >> 1), hx = mx & 1, hy = my & 1;
    uint8_t window[17][17];
    for (uint32_t r = 0; r < h + 1; r++)
        for (uint32_t c = 0; c < w + 1; c++)
            if (!ReconFetch(thread, v, ix + int(c), iy + int(r), &window[r][c]))
                return false;
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < w; c++) {
            const int a = window[r][c], b = window[r][c + 1], d = window[r + 1][c], e = window[r + 1][c + 1];
            out[16 * r + c] = hx && hy ? (a + b + d + e + 2) >> 2
                              : hx     ? (a + b + 1) >> 1
                              : hy     ? (a + d + 1) >> 1
                                       : a;
        }
    return true;
}

struct ReconContext {
    ReconPlane luma, chroma;
    ReconPlane references[4]; // forward luma, backward luma, forward chroma, backward chroma
    bool fieldPicture;
    uint32_t parity;
};

struct Vector2 {
    int x, y;
};

// Dual prime: a forward-only prediction in which each field of the
// macroblock (frame picture) or the macroblock itself (field picture) is
// the rounded-up mean of two field predictions from the forward
// reference: from the field of its own parity with vector 2p and from the
// other field with vector 2p + 1, p the part (the macroblock's field in a
// frame picture, 0 in a field picture). The host sends the vectors
// already derived; the reference-field bits of the type are not read.
bool ReconDualPrime(VideoThread &thread, const ReconContext &k, uint16_t type, const Vector2 mv[4],
                    uint32_t row, uint32_t column, int luma[256], int cb[128], int cr[128], bool *modelled)
{
    *modelled = (type & kReconForward) && !(type & kReconBackward);
    if (!*modelled)
        return true;
    const uint32_t parts = k.fieldPicture ? 1 : 2, lh = k.fieldPicture ? 16 : 8, ch = lh / 2;
    int sum[3][256] = {};
    for (uint32_t part = 0; part < parts; part++)
        for (uint32_t opposite = 0; opposite < 2; opposite++) {
            const int own = k.fieldPicture ? int(k.parity) : int(part);
            const int field = opposite ? 1 - own : own;
            const Vector2 m = mv[2 * part + opposite];
            const Vector2 c = {m.x / 2, m.y / 2};
            const int ly = int(row * lh), cy = int(row * ch);
            const auto line = [&](uint32_t r) { return k.fieldPicture ? r : 2 * r + part; };
            int p[256];
            const ReconView lv = {k.references[0], 0, field};
            if (!ReconPredict(thread, lv, int(column * 16), ly, m.x, m.y, 16, lh, p))
                return false;
            for (uint32_t r = 0; r < lh; r++)
                for (uint32_t x = 0; x < 16; x++)
                    sum[0][16 * line(r) + x] += p[16 * r + x];
            for (uint32_t comp = 0; comp < 2; comp++) {
                const ReconView cv = {k.references[2], comp, field};
                if (!ReconPredict(thread, cv, int(column * 8), cy, c.x, c.y, 8, ch, p))
                    return false;
                for (uint32_t r = 0; r < ch; r++)
                    for (uint32_t x = 0; x < 8; x++)
                        sum[1 + comp][16 * line(r) + x] += p[16 * r + x];
            }
        }
    for (uint32_t i = 0; i < 256; i++)
        luma[i] = (sum[0][i] + 1) >> 1;
    for (uint32_t i = 0; i < 128; i++) {
        cb[i] = (sum[1][i] + 1) >> 1;
        cr[i] = (sum[2][i] + 1) >> 1;
    }
    return true;
}

// The prediction of one macroblock at (row, column): luma 16 x 16, Cb and
// Cr 8 x 8 each (row stride 16). False with 'modelled' cleared when the
// macroblock's motion is outside the model.
bool ReconPrediction(VideoThread &thread, const ReconContext &k, uint16_t type, const Vector2 mv[4],
                     uint32_t row, uint32_t column, int luma[256], int cb[128], int cr[128], bool *modelled)
{
    const bool forward = type & kReconForward, backward = type & kReconBackward;
    const uint32_t motion = (type >> 8) & 3;
    if (motion == 3)
        return ReconDualPrime(thread, k, type, mv, row, column, luma, cb, cr, modelled);
    *modelled = (forward || backward) && (motion == 1 || motion == 2);
    if (!*modelled)
        return true;
    // Parts of the macroblock: frame prediction one part; field prediction
    // in a frame picture the two fields; 16 x 8 the two halves.
    const bool split = k.fieldPicture ? motion == 2 : motion == 1;
    const bool fieldParts = !k.fieldPicture && motion == 1;
    int sum[3][256] = {};
    uint32_t directions = 0;
    for (uint32_t dir = 0; dir < 2; dir++) {
        if (!(dir == 0 ? forward : backward))
            continue;
        directions++;
        for (uint32_t part = 0; part < (split ? 2u : 1u); part++) {
            const uint32_t vi = 2 * part + dir;
            const int sel = int((type >> (12 + vi)) & 1);
            const int field = k.fieldPicture || fieldParts ? sel : -1;
            const Vector2 m = mv[vi];
            const Vector2 c = {m.x / 2, m.y / 2};
            const uint32_t lh = split ? 8 : 16, ch = split ? 4 : 8;
            // Where the part sits in the view: field parts at the field's
            // row of the macroblock, 16 x 8 halves one above the other.
            const int ly = fieldParts ? int(row * 8) : int(row * 16 + part * lh);
            const int cy = fieldParts ? int(row * 4) : int(row * 8 + part * ch);
            int p[256];
            const ReconView lv = {k.references[dir], 0, field};
            if (!ReconPredict(thread, lv, int(column * 16), ly, m.x, m.y, 16, lh, p))
                return false;
            for (uint32_t r = 0; r < lh; r++) {
                const uint32_t line = fieldParts ? 2 * r + part : part * lh + r;
                for (uint32_t x = 0; x < 16; x++)
                    sum[0][16 * line + x] += p[16 * r + x];
            }
            for (uint32_t comp = 0; comp < 2; comp++) {
                const ReconView cv = {k.references[2 + dir], comp, field};
                if (!ReconPredict(thread, cv, int(column * 8), cy, c.x, c.y, 8, ch, p))
                    return false;
                for (uint32_t r = 0; r < ch; r++) {
                    const uint32_t line = fieldParts ? 2 * r + part : part * ch + r;
                    for (uint32_t x = 0; x < 8; x++)
                        sum[1 + comp][16 * line + x] += p[16 * r + x];
                }
            }
        }
    }
    for (uint32_t i = 0; i < 256; i++)
        luma[i] = directions == 2 ? (sum[0][i] + 1) >> 1 : sum[0][i];
    for (uint32_t i = 0; i < 128; i++) {
        cb[i] = directions == 2 ? (sum[1][i] + 1) >> 1 : sum[1][i];
        cr[i] = directions == 2 ? (sum[2][i] + 1) >> 1 : sum[2][i];
    }
    return true;
}

bool ReconWrite(VideoThread &thread, const ReconContext &k, uint32_t row, uint32_t column,
                const uint8_t luma[16][16], const uint8_t chroma[8][16])
{
    for (uint32_t y = 0; y < 16; y++) {
        const uint32_t py = row * 16 + y, line = k.fieldPicture ? 2 * py + k.parity : py;
        if (!PutReconRun(thread, k.luma, column * 16, line, luma[y], 1) ||
            !PutReconRun(thread, k.luma, column * 16 + 8, line, luma[y] + 8, 1))
            return false;
    }
    for (uint32_t y = 0; y < 8; y++) {
        const uint32_t py = row * 8 + y;
        if (!PutReconRun(thread, k.chroma, column * 8, k.fieldPicture ? 2 * py + k.parity : py, chroma[y], 2))
            return false;
    }
    return true;
}

// MPEG-4's grouped coefficients of one block: ceil(n / 4) groups of 12
// bytes {four positions in the scan, four signed coefficients}; entries
// past n in the last group are padding.
bool ReconReadGroupedCoefficients(VideoThread &thread, uint64_t *at, uint32_t n, uint32_t scanMethod,
                                  int residual[64])
{
    int f[64] = {};
    const uint8_t *scan = scanMethod == 0 ? kReconZigZag : scanMethod == 1 ? kReconAlternate : nullptr;
    n = n < kReconMaxCoefficients ? n : kReconMaxCoefficients;
    for (uint32_t g = 0; g < (n + 3) / 4; g++) {
        uint8_t group[12];
        if (!thread.Read(*at, group, sizeof group))
            return false;
        *at += sizeof group;
        for (uint32_t j = 0; j < 4 && 4 * g + j < n; j++) {
            int16_t value;
            std::memcpy(&value, group + 4 + 2 * j, 2);
            const uint32_t position = group[j] & 63;
            f[scan ? scan[position] : position] = value;
        }
    }
    ReconInverseDct(f, residual);
    return true;
}

} // namespace

// MPEG-4's reconstruction kernel (kernel 30): intra macroblocks of frame
// pictures from the coefficients of the accelerator's IDCT in groups of
// four (the record's bNumCoef gives each block's count; the data location
// in dwords), through the inverse scan of the picture's scan method and
// MPEG-2's inverse DCT, each block its own value saturated to 0..255.
// What a thread reads: its group (from byte 32: the byte offset among the
// records, the count, the first macroblock, the group), the records
// (addresses as row x 256 + column; 16 or 64 bytes), the unit's first
// constant page (as the MPEG-2 kernel's) and the surface descriptors 4 and
// 5. Predicted macroblocks are outside the model and left as they are.
bool RunMpeg4Recon(VideoThread &thread)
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
    const uint32_t scanMethod = params[25];
    const uint32_t recordBytes = c[23];
    if (recordBytes != 16 && recordBytes != 64)
        return false;
    ReconContext k = {};
    k.fieldPicture = false;
    k.luma = {c[12], c[15], (d[17] & 0xFFFF) << 2, d[17] >> 16, FindTileInterleave(1)};
    k.chroma = {c[16], c[19], (d[21] & 0xFFFF), d[21] >> 16, FindTileInterleave(2)};
    uint32_t words[2];
    std::memcpy(words, group + 32, sizeof words);
    const uint32_t offset = words[0], count = words[1];
    for (uint32_t i = 0; i < count; i++) {
        uint8_t record[16];
        if (!thread.Read(uint64_t(c[22]) + offset + uint64_t(i) * recordBytes, record, sizeof record))
            return false;
        uint16_t address, type, pattern;
        uint32_t snl;
        std::memcpy(&address, record, 2);
        std::memcpy(&type, record + 2, 2);
        std::memcpy(&snl, record + 4, 4);
        std::memcpy(&pattern, record + 8, 2);
        if (!(type & kReconIntra))
            continue;
        uint64_t at = uint64_t(c[0]) + uint64_t(snl & 0xFFFFFF) * 4;
        uint8_t luma16[16][16], chroma8[8][16];
        for (uint32_t b = 0; b < 6; b++) {
            int residual[64] = {};
            if (((pattern >> (11 - b)) & 1) &&
                !ReconReadGroupedCoefficients(thread, &at, record[10 + b], scanMethod, residual))
                return false;
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    const uint8_t v = ReconClamp(residual[8 * y + x]);
                    if (b < 4)
                        luma16[(b >> 1) * 8 + y][(b & 1) * 8 + x] = v;
                    else
                        chroma8[y][2 * x + (b - 4)] = v;
                }
        }
        if (!ReconWrite(thread, k, address >> 8, address & 0xFF, luma16, chroma8))
            return false;
    }
    return true;
}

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
    const uint32_t scanMethod = params[25];
    const uint32_t recordBytes = c[23], columns = c[20];
    if ((recordBytes != 16 && recordBytes != 32) || columns == 0)
        return false;
    ReconContext k;
    k.fieldPicture = structure != 3;
    k.parity = structure == 2 ? 1 : 0;
    const TileInterleave *lumaTiles = FindTileInterleave(1), *chromaTiles = FindTileInterleave(2);
    k.luma = {c[12], c[15], (d[17] & 0xFFFF) << 2, d[17] >> 16, lumaTiles};
    k.chroma = {c[16], c[19], (d[21] & 0xFFFF), d[21] >> 16, chromaTiles};
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t *w = d + 4 * i;
        const bool isChroma = i >= 2;
        k.references[i] = {(w[0] & 0x3FFFF) << 14, isChroma ? c[19] : c[15],
                           isChroma ? (w[1] & 0xFFFF) : (w[1] & 0xFFFF) << 2, w[1] >> 16,
                           isChroma ? chromaTiles : lumaTiles};
    }
    // Macroblock rows of the picture: skipped macroblocks past them are
    // not made.
    const uint32_t rows = k.luma.height / (k.fieldPicture ? 32 : 16);
    uint32_t offset, count;
    std::memcpy(&offset, group + recordBytes, 4);
    std::memcpy(&count, group + recordBytes + 4, 4);
    const uint32_t blockBytes = eightBit ? 64 : 128;

    for (uint32_t i = 0; i < count; i++) {
        uint8_t record[kReconMaxRecordBytes] = {};
        if (i == 0)
            std::memcpy(record, group, recordBytes);
        else if (!thread.Read(uint64_t(c[22]) + offset + uint64_t(i) * recordBytes, record, recordBytes))
            return false;
        uint16_t address, type, pattern;
        uint32_t snl;
        std::memcpy(&address, record, 2);
        std::memcpy(&type, record + 2, 2);
        std::memcpy(&snl, record + 4, 4);
        std::memcpy(&pattern, record + 8, 2);
        const uint32_t row = i == 0 ? address >> 8 : address / columns;
        const uint32_t column = i == 0 ? address & 0xFF : address % columns;
        const bool coefficients = !(type & kReconHostResiduals);
        const bool intra = type & kReconIntra;
        Vector2 mv[4] = {};
        if (!intra && recordBytes == 32)
            for (uint32_t v = 0; v < 4; v++) {
                int16_t xy[2];
                std::memcpy(xy, record + 16 + 4 * v, 4);
                mv[v] = {xy[0], xy[1]};
            }
        int pl[256] = {}, pcb[128] = {}, pcr[128] = {};
        if (intra) {
            // Host residuals of intra blocks are about 128; the IDCT's carry
            // their level in the DC coefficient.
            const int level = coefficients ? 0 : 128;
            for (int &v : pl)
                v = level;
            for (uint32_t j = 0; j < 128; j++)
                pcb[j] = pcr[j] = level;
        } else {
            bool modelled = false;
            if (!ReconPrediction(thread, k, type, mv, row, column, pl, pcb, pcr, &modelled))
                return false;
            if (!modelled)
                continue; // no direction (or dual prime with a backward one): left as it is
        }
        const bool fieldResidual = !k.fieldPicture && (type & kReconFieldResidual);
        uint64_t at = uint64_t(c[0]) + uint64_t(snl & 0xFFFFFF) * 4;
        uint8_t luma16[16][16], chroma8[8][16]; // chroma: Cb and Cr of each element side by side
        for (uint32_t b = 0; b < 6; b++) {
            int residual[64] = {};
            if ((pattern >> (11 - b)) & 1) {
                if (coefficients) {
                    if (!ReconReadCoefficients(thread, &at, scanMethod, residual))
                        return false;
                } else {
                    uint8_t block[128] = {};
                    if (!thread.Read(at, block, blockBytes))
                        return false;
                    at += blockBytes;
                    for (uint32_t j = 0; j < 64; j++)
                        residual[j] = ReconResidual(block, j, eightBit);
                }
            }
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    const int r = residual[8 * y + x];
                    if (b < 4) {
                        const uint32_t ly = fieldResidual ? 2 * y + (b >> 1) : (b >> 1) * 8 + y,
                                       lx = (b & 1) * 8 + x;
                        luma16[ly][lx] = ReconClamp(pl[16 * ly + lx] + r);
                    } else {
                        chroma8[y][2 * x + (b - 4)] = ReconClamp((b == 4 ? pcb : pcr)[16 * y + x] + r);
                    }
                }
        }
        if (!ReconWrite(thread, k, row, column, luma16, chroma8))
            return false;
        // The skipped macroblocks after a predicted one: its prediction
        // again at each, no residuals.
        const uint32_t skips = intra ? 0 : snl >> 24;
        for (uint32_t s = 1; s <= skips; s++) {
            const uint32_t linear = row * columns + column + s;
            if (linear / columns >= rows)
                break;
            bool modelled = false;
            if (!ReconPrediction(thread, k, type, mv, linear / columns, linear % columns, pl, pcb, pcr,
                                 &modelled))
                return false;
            for (uint32_t y = 0; y < 16; y++)
                for (uint32_t x = 0; x < 16; x++)
                    luma16[y][x] = ReconClamp(pl[16 * y + x]);
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    chroma8[y][2 * x] = ReconClamp(pcb[16 * y + x]);
                    chroma8[y][2 * x + 1] = ReconClamp(pcr[16 * y + x]);
                }
            if (!ReconWrite(thread, k, linear / columns, linear % columns, luma16, chroma8))
                return false;
        }
    }
    return true;
}

} // namespace simhw
