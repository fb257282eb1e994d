// The H.264 decode kernels of the single-picture job, as far as this engine
// models them: the CAVLC entropy stage (unit 0) and the reconstruction
// stage (unit 1) of progressive I, P and B slices: I_PCM, Intra 4x4, Intra
// 8x8 and Intra 16x16 macroblocks; in P slices skipped runs, P_L0_16x16,
// 16x8, 8x16 and P_8x8 (every sub-macroblock partition); in B slices
// skipped and direct macroblocks (spatial direct prediction, by the motion
// each decoded picture leaves with its surface), every partitioning from
// either list or both, and B_8x8; their vector prediction, quarter-sample
// luma and eighth-sample chroma prediction from the lists' pictures,
// averaged, weighted explicitly or (B) implicitly by the driver's table;
// intra macroblocks among them predicted from intra neighbours only when
// constrained; the coded residual blocks (coefficient tokens, levels, zero
// runs, the dequantisation by the picture's scaling lists, the 4x4, 8x8,
// luma-DC and chroma-DC inverse transforms), and the loop filter over the
// picture with the edges' strengths.
//
// What the entropy stage reads: its thread record (dword 3 the slice's end
// macroblock, 4 the slice's QP in the low byte and the Cb and Cr QP offsets
// in the next two, 5 bit 24 constrained intra prediction, 6 its first
// macroblock, 11 bit 0 the direct 8x8 inference and bit 1 the 8x8
// transform may be chosen per macroblock, 12 the slice data's byte offset
// in the bitstream buffer, 13 the bit inside that byte, 14 the bytes from
// there, 15 the slice-type code: 0 I, 5 P, 23 B), the unit's constants
// 0x010 (macroblock columns), 0x760 (the macroblock records) and 0x780 (the
// bitstream buffer). It hands the slice over in the record of the slice's
// first macroblock. Each macroblock's 1,024-byte record: a mark, the loop
// filter's luma, Cb and Cr QPs (bytes 4-6), whether its luma has 8x8
// blocks (byte 7 bit 0) and whether it is an inter one (bit 1), then from
// byte 16 the 256 luma and 64 + 64 chroma samples and from byte 400 what
// the filter needs of an inter one (its luma blocks with coefficients,
// each list's references and vectors).
//
// What the reconstruction stage reads: the first of its slice's two
// records (dword 0 the first macroblock, 6 the weighting, 7 the end in its
// low half, 8 the slice entry's offset, 13 the weights' denominators or
// the implicit table's offset) and its constants 0x010 and 0x014 (tiles
// across), 0x018 and 0x01C (luma and chroma of the target), 0x024
// (columns), 0x028 (the records), 0x030 on (the six 4x4 scaling lists, a
// dword an entry) and 0x1B0 on (the two 8x8 lists, a half an entry), all
// raster order; for P and B slices the slice entry (constant 0x764), the
// reference surfaces' descriptors of the unit pair and, for implicit
// weights, the table of constant 0x770. It decodes each macroblock and
// writes it into its record and the target. The second record of the last
// slice (dword 11 set; dword 8 its slice entry's offset) runs the loop
// filter by the slice entries of constant 0x764 and writes the picture
// again. The target is written in the engine's tiled 8-bit luma and 16-bit
// chroma-pair layouts. Anything else (temporal direct prediction, fields,
// MBAFF) is a fault: the engine does not have that kernel's model. The
// three-picture pipeline's stages share the macroblock decoding (of I
// slices, with flat lists) and the filter (at its last stage).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "video_models.h"

namespace simhw
{

namespace
{

constexpr uint32_t kMbRecordBytes = 1024;
constexpr uint32_t kPcmMark = 0x4D435001; // "\1PCM"
constexpr uint32_t kPcmSamples = 384;
constexpr uint32_t kIPcm = 25;

// The 16 KB tiles of 128 x 128 bytes: bit k of the in-tile offset is bit
// kBits8[k] of x (below 8) or of y (8 and up, minus 8).
constexpr uint8_t kLumaBits[14] = {0, 1, 2, 8, 9, 10, 11, 3, 4, 12, 5, 13, 6, 14};
// The chroma pairs' tiles of 128 x 64 pairs: bit 0 is the byte of the pair.
constexpr uint8_t kChromaBits[13] = {0, 1, 8, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6};

uint32_t LumaOffset(uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    uint32_t a = 0;
    for (uint32_t k = 0; k < 14; ++k) {
        const uint32_t b = kLumaBits[k];
        a |= ((b < 8 ? x >> b : y >> (b - 8)) & 1) << k;
    }
    return ((y >> 7) * tilesAcross + (x >> 7)) * 16384 + a;
}

uint32_t ChromaOffset(uint32_t tilesAcross, uint32_t cx, uint32_t cy)
{
    uint32_t a = 0;
    for (uint32_t k = 1; k < 14; ++k) {
        const uint32_t b = kChromaBits[k - 1];
        a |= ((b < 8 ? cx >> b : cy >> (b - 8)) & 1) << k;
    }
    return ((cy >> 6) * tilesAcross + (cx >> 7)) * 16384 + a;
}

bool ReadConst(VideoThread &t, uint32_t offset, uint32_t *value)
{
    const VideoUnitRun &u = t.Unit();
    if (offset / 256 >= u.pages)
        return false;
    return t.ReadWord(uint64_t(u.pageAddress[offset / 256]) + offset % 256, value);
}

bool Fault(VideoThread &t, const char *why)
{
    (void)t;
    (void)why;
    return false;
}

struct Bits {
    const std::vector<uint8_t> &data;
    uint64_t pos;
    bool ok = true;
    uint32_t Bit()
    {
        if (pos / 8 >= data.size()) {
            ok = false;
            return 0;
        }
        const uint32_t b = (data[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return b;
    }
    uint32_t Ue()
    {
        uint32_t zeros = 0;
        while (ok && Bit() == 0)
            if (++zeros > 31) {
                ok = false;
                return 0;
            }
        uint32_t v = 0;
        for (uint32_t i = 0; i < zeros; ++i)
            v = v << 1 | Bit();
        return ok ? (1u << zeros) - 1 + v : 0;
    }
    int32_t Se()
    {
        const uint32_t k = Ue();
        return k % 2 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    uint32_t Read(uint32_t n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = v << 1 | Bit();
        return v;
    }
};

// ---- CAVLC residual blocks ----------------------------------------------------------------

// A variable-length code: its length in bits and its value.
struct Vlc {
    uint8_t len, bits;
};

// coeff_token by table (nC 0-1, 2-3, 4-7), at [4 * TotalCoeff + TrailingOnes].
constexpr uint8_t kTokenLen[3][68] = {
    {1,  0,  0,  0,  6,  2,  0,  0,  8,  6,  3,  0,  9,  8,  7,  5,  10, 9,  8,  6,  11, 10, 9,
     7,  13, 11, 10, 8,  13, 13, 11, 9,  13, 13, 13, 10, 14, 14, 13, 11, 14, 14, 14, 13, 15, 15,
     14, 14, 15, 15, 15, 14, 16, 15, 15, 15, 16, 16, 16, 15, 16, 16, 16, 16, 16, 16, 16, 16},
    {2,  0,  0,  0,  6,  2,  0,  0,  6,  5,  3,  0,  7,  6,  6,  4,  8,  6,  6,  4,  8,  7,  7,
     5,  9,  8,  8,  6,  11, 9,  9,  6,  11, 11, 11, 7,  12, 11, 11, 9,  12, 12, 12, 11, 12, 12,
     12, 11, 13, 13, 13, 12, 13, 13, 13, 13, 13, 14, 13, 13, 14, 14, 14, 13, 14, 14, 14, 14},
    {4,  0, 0, 0, 6, 4, 0, 0, 6, 5, 4, 0, 6,  5,  5,  4,  7,  5,  5,  4,  7,  5,  5,
     4,  7, 6, 6, 4, 7, 6, 6, 4, 8, 7, 7, 5,  8,  8,  7,  6,  9,  8,  8,  7,  9,  9,
     8,  8, 9, 9, 9, 8, 10, 9, 9, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
};
constexpr uint8_t kTokenBits[3][68] = {
    {1, 0, 0, 0, 5, 1,  0, 0, 7,  4, 1,  0, 7,  6, 5, 3,  7,  6,  5, 3,  7,  6, 5,
     4, 15, 6, 5, 4, 11, 14, 5, 4, 8, 10, 13, 4, 15, 14, 9, 4, 11, 10, 13, 12, 15, 14,
     9, 12, 11, 10, 13, 8, 15, 1, 9, 12, 11, 14, 13, 8, 7, 10, 9, 12, 4, 6, 5, 8},
    {3,  0,  0,  0, 11, 2,  0,  0,  7,  7,  3,  0,  7,  10, 9,  5,  7,  6,  5,  4,  4,  6,  5,
     6,  7,  6,  5, 8,  15, 6,  5,  4,  11, 14, 13, 4,  15, 10, 9,  4,  11, 14, 13, 12, 8,  10,
     9,  8,  15, 14, 13, 12, 11, 10, 9, 12, 7,  11, 6,  8,  9,  8,  10, 1,  7,  6,  5,  4},
    {15, 0,  0,  0,  15, 14, 0, 0,  11, 15, 13, 0,  8,  12, 14, 12, 15, 10, 11, 11, 11, 8,  9,
     10, 9,  14, 13, 9,  8,  10, 9, 8,  15, 14, 13, 13, 11, 14, 10, 12, 15, 10, 13, 12, 11, 14,
     9,  12, 8,  10, 13, 8,  13, 7, 9,  12, 9,  12, 11, 10, 5,  8,  7,  6,  1,  4,  3,  2},
};
// coeff_token of the 2x2 chroma DC blocks.
constexpr uint8_t kDcTokenLen[20] = {2, 0, 0, 0, 6, 1, 0, 0, 6, 6, 3, 0, 6, 7, 7, 6, 6, 8, 8, 7};
constexpr uint8_t kDcTokenBits[20] = {1, 0, 0, 0, 7, 1, 0, 0, 4, 6, 1, 0, 3, 3, 2, 5, 2, 3, 2, 0};

// total_zeros of 4x4 blocks by TotalCoeff 1-15, at [total_zeros].
constexpr Vlc kTotalZeros[15][16] = {
    {{1, 1}, {3, 3}, {3, 2}, {4, 3}, {4, 2}, {5, 3}, {5, 2}, {6, 3}, {6, 2}, {7, 3}, {7, 2}, {8, 3}, {8, 2}, {9, 3}, {9, 2}, {9, 1}},
    {{3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {5, 3}, {5, 2}, {6, 3}, {6, 2}, {6, 1}, {6, 0}},
    {{4, 5}, {3, 7}, {3, 6}, {3, 5}, {4, 4}, {4, 3}, {3, 4}, {3, 3}, {4, 2}, {5, 3}, {5, 2}, {6, 1}, {5, 1}, {6, 0}},
    {{5, 3}, {3, 7}, {4, 5}, {4, 4}, {3, 6}, {3, 5}, {3, 4}, {4, 3}, {3, 3}, {4, 2}, {5, 2}, {5, 1}, {5, 0}},
    {{4, 5}, {4, 4}, {4, 3}, {3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {4, 2}, {5, 1}, {4, 1}, {5, 0}},
    {{6, 1}, {5, 1}, {3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {4, 1}, {3, 1}, {6, 0}},
    {{6, 1}, {5, 1}, {3, 5}, {3, 4}, {3, 3}, {2, 3}, {3, 2}, {4, 1}, {3, 1}, {6, 0}},
    {{6, 1}, {4, 1}, {5, 1}, {3, 3}, {2, 3}, {2, 2}, {3, 2}, {3, 1}, {6, 0}},
    {{6, 1}, {6, 0}, {4, 1}, {2, 3}, {2, 2}, {3, 1}, {2, 1}, {5, 1}},
    {{5, 1}, {5, 0}, {3, 1}, {2, 3}, {2, 2}, {2, 1}, {4, 1}},
    {{4, 0}, {4, 1}, {3, 1}, {3, 2}, {1, 1}, {3, 3}},
    {{4, 0}, {4, 1}, {2, 1}, {1, 1}, {3, 1}},
    {{3, 0}, {3, 1}, {1, 1}, {2, 1}},
    {{2, 0}, {2, 1}, {1, 1}},
    {{1, 0}, {1, 1}},
};
// total_zeros of chroma DC blocks by TotalCoeff 1-3.
constexpr Vlc kDcTotalZeros[3][4] = {
    {{1, 1}, {2, 1}, {3, 1}, {3, 0}},
    {{1, 1}, {2, 1}, {2, 0}},
    {{1, 1}, {1, 0}},
};
// run_before by zerosLeft 1-6 and above 6, at [run_before].
constexpr Vlc kRunBefore[7][15] = {
    {{1, 1}, {1, 0}},
    {{1, 1}, {2, 1}, {2, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {2, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {3, 1}, {3, 0}},
    {{2, 3}, {2, 2}, {3, 3}, {3, 2}, {3, 1}, {3, 0}},
    {{2, 3}, {3, 0}, {3, 1}, {3, 3}, {3, 2}, {3, 5}, {3, 4}},
    {{3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {3, 1}, {4, 1}, {5, 1},
     {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}},
};

// coded_block_pattern of intra macroblocks by code number.
constexpr uint8_t kIntraCbp[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};

// The 4x4 zig-zag scan: raster position of each scan index.
constexpr uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// Chroma QP by qPI from 30 on (below 30 they are equal).
constexpr uint8_t kChromaQp[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// The flat dequantisation factors by QP % 6 and position class (both
// coordinates even, both odd, mixed).
constexpr int kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// The scaling lists a slice dequantises with, raster order: the six 4x4
// ones (intra Y, Cb, Cr, inter Y, Cb, Cr) and the two 8x8 ones (intra Y,
// inter Y); flat unless the picture names others.
struct ScalingLists {
    int l4[6][16];
    int l8[2][64];
    ScalingLists()
    {
        for (auto &l : l4)
            std::fill(l, l + 16, 16);
        for (auto &l : l8)
            std::fill(l, l + 64, 16);
    }
};

int LevelScale(int qp, int pos, const int *weights)
{
    const int x = pos % 4, y = pos / 4;
    const int cls = x % 2 == 0 && y % 2 == 0 ? 0 : x % 2 == 1 && y % 2 == 1 ? 1 : 2;
    return weights[pos] * kNormAdjust[qp % 6][cls];
}

// The 8x8 factors by QP % 6 and position class.
constexpr int kNormAdjust8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                    {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

int LevelScale8(int qp, int pos, const int *weights)
{
    const int x = pos % 8, y = pos / 8;
    int cls = 5;
    if (x % 4 == 0 && y % 4 == 0)
        cls = 0;
    else if (x % 2 == 1 && y % 2 == 1)
        cls = 1;
    else if (x % 4 == 2 && y % 4 == 2)
        cls = 2;
    else if ((x % 4 == 0 && y % 2 == 1) || (x % 2 == 1 && y % 4 == 0))
        cls = 3;
    else if ((x % 4 == 0 && y % 4 == 2) || (x % 4 == 2 && y % 4 == 0))
        cls = 4;
    return weights[pos] * kNormAdjust8[qp % 6][cls];
}

// The 8x8 zig-zag scan: raster position of each scan index.
constexpr uint8_t kZigzag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int ChromaQp(int qpY, int offset)
{
    const int qpi = std::clamp(qpY + offset, 0, 51);
    return qpi < 30 ? qpi : kChromaQp[qpi - 30];
}

// One code of a table, by reading a bit at a time; -1 when none matches.
template <typename Match> int ReadVlc(Bits &bits, uint32_t maxLen, Match match)
{
    uint32_t code = 0;
    for (uint32_t len = 1; len <= maxLen && bits.ok; ++len) {
        code = code << 1 | bits.Bit();
        const int found = match(len, code);
        if (found >= 0)
            return found;
    }
    return -1;
}

// One residual block of up to maxCoeff coefficients in scan order
// (nC -1 the chroma DC block's table); its TotalCoeff, or why it is bad.
const char *ResidualBlock(Bits &bits, int nC, int maxCoeff, int *coeff, int *totalOut)
{
    for (int i = 0; i < maxCoeff; ++i)
        coeff[i] = 0;
    int token = -1;
    if (nC >= 8) {
        const uint32_t v = bits.Read(6);
        token = v == 3 ? 0 : int((v >> 2) + 1) * 4 + int(v & 3);
        if (v != 3 && int(v & 3) > int(v >> 2) + 1)
            token = -1;
    } else if (nC < 0) {
        token = ReadVlc(bits, 8, [](uint32_t len, uint32_t code) {
            for (int i = 0; i < 20; ++i)
                if (kDcTokenLen[i] == len && kDcTokenBits[i] == code)
                    return i;
            return -1;
        });
    } else {
        const int table = nC < 2 ? 0 : nC < 4 ? 1 : 2;
        token = ReadVlc(bits, 16, [table](uint32_t len, uint32_t code) {
            for (int i = 0; i < 68; ++i)
                if (kTokenLen[table][i] == len && kTokenBits[table][i] == code)
                    return i;
            return -1;
        });
    }
    if (!bits.ok || token < 0)
        return "a coefficient token outside the table";
    const int total = token / 4, ones = token % 4;
    if (total > maxCoeff)
        return "more coefficients than the block holds";
    *totalOut = total;
    if (total == 0)
        return nullptr;
    int level[16];
    int suffixLength = total > 10 && ones < 3 ? 1 : 0;
    for (int i = 0; i < total; ++i) {
        if (i < ones) {
            level[i] = bits.Bit() ? -1 : 1;
            continue;
        }
        int prefix = 0;
        while (bits.ok && bits.Bit() == 0)
            if (++prefix > 15)
                return "a level prefix beyond the baseline codes";
        int code = std::min(15, prefix) << suffixLength;
        if (suffixLength > 0 || prefix >= 14) {
            const int size = prefix == 14 && suffixLength == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffixLength;
            code += int(bits.Read(uint32_t(size)));
        }
        if (prefix >= 15 && suffixLength == 0)
            code += 15;
        if (i == ones && ones < 3)
            code += 2;
        level[i] = code % 2 == 0 ? (code + 2) >> 1 : (-code - 1) >> 1;
        if (suffixLength == 0)
            suffixLength = 1;
        if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }
    int zerosLeft = 0;
    if (total < maxCoeff) {
        zerosLeft = ReadVlc(bits, 9, [total, maxCoeff](uint32_t len, uint32_t code) {
            const int n = maxCoeff == 4 ? 5 - total : 17 - total;
            for (int z = 0; z < n && z <= maxCoeff - total; ++z) {
                const Vlc v = maxCoeff == 4 ? kDcTotalZeros[total - 1][z] : kTotalZeros[total - 1][z];
                if (v.len == len && v.bits == code)
                    return z;
            }
            return -1;
        });
        if (zerosLeft < 0 || zerosLeft > maxCoeff - total)
            return "a total_zeros code outside the table";
    }
    int run[16] = {};
    for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
        const int table = std::min(zerosLeft, 7) - 1;
        const int r = ReadVlc(bits, 11, [table](uint32_t len, uint32_t code) {
            for (int k = 0; k < 15; ++k)
                if (kRunBefore[table][k].len == len && kRunBefore[table][k].bits == code)
                    return k;
            return -1;
        });
        if (r < 0 || r > zerosLeft)
            return "a run_before code outside the table";
        run[i] = r;
        zerosLeft -= r;
    }
    run[total - 1] = zerosLeft;
    int pos = -1;
    for (int i = total - 1; i >= 0; --i) {
        pos += run[i] + 1;
        coeff[pos] = level[i];
    }
    return bits.ok ? nullptr : "the slice data ends inside a macroblock";
}

// The inverse 4x4 transform of d (raster, rows of x) into r, (h + 32) >> 6.
// Dequantised values and transforms are held wide: levels no encoder may
// write stay defined and only their samples come out wrong.
using Wide = int64_t;
constexpr Wide kWideLimit = Wide(1) << 40;
Wide Bound(Wide v)
{
    return std::clamp(v, -kWideLimit, kWideLimit);
}
int Residue(Wide v)
{
    return int(std::clamp<Wide>(v, -(1 << 20), 1 << 20));
}
// v << n for n >= 0, as a product.
Wide Up(Wide v, int n)
{
    return Bound(v * (Wide(1) << n));
}

void Inverse4x4(const Wide *d, int *r)
{
    Wide f[16];
    for (int i = 0; i < 4; ++i) {
        const Wide *row = d + 4 * i;
        const Wide e0 = row[0] + row[2], e1 = row[0] - row[2], e2 = (row[1] >> 1) - row[3], e3 = row[1] + (row[3] >> 1);
        f[4 * i] = e0 + e3, f[4 * i + 1] = e1 + e2, f[4 * i + 2] = e1 - e2, f[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const Wide g0 = f[j] + f[8 + j], g1 = f[j] - f[8 + j], g2 = (f[4 + j] >> 1) - f[12 + j],
                   g3 = f[4 + j] + (f[12 + j] >> 1);
        r[j] = Residue((g0 + g3 + 32) >> 6), r[4 + j] = Residue((g1 + g2 + 32) >> 6),
        r[8 + j] = Residue((g1 - g2 + 32) >> 6), r[12 + j] = Residue((g0 - g3 + 32) >> 6);
    }
}

// A 4x4 block's residual from its coefficients in scan order: the AC
// dequantised at qp by the list's weights, the DC taken as given when 'dc'
// is set.
void BlockResidual(const int *scan, int qp, const int *weights, const Wide *dc, int *r)
{
    Wide d[16] = {};
    for (int k = 0; k < 16; ++k) {
        const int pos = kZigzag[k];
        if (k == 0 && dc) {
            d[0] = Bound(*dc);
            continue;
        }
        const Wide c = Wide(scan[k]) * LevelScale(qp, pos, weights);
        d[pos] = qp >= 24 ? Up(c, qp / 6 - 4) : (c + (1 << (3 - qp / 6))) >> (4 - qp / 6);
    }
    Inverse4x4(d, r);
}

// One line of the 8x8 inverse transform, 'step' apart.
void Inverse8Line(Wide *v, int step)
{
    Wide d[8];
    for (int i = 0; i < 8; ++i)
        d[i] = v[i * step];
    const Wide e0 = d[0] + d[4], e1 = -d[3] + d[5] - d[7] - (d[7] >> 1), e2 = d[0] - d[4],
               e3 = d[1] + d[7] - d[3] - (d[3] >> 1), e4 = (d[2] >> 1) - d[6], e5 = -d[1] + d[7] + d[5] + (d[5] >> 1),
               e6 = d[2] + (d[6] >> 1), e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const Wide f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2), f4 = e2 - e4, f5 = (e3 >> 2) - e5,
               f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    const Wide g[8] = {f0 + f7, f2 + f5, f4 + f3, f6 + f1, f6 - f1, f4 - f3, f2 - f5, f0 - f7};
    for (int i = 0; i < 8; ++i)
        v[i * step] = g[i];
}

// An 8x8 block's residual (raster, rows of x) from its 64 coefficients in
// scan order, dequantised at qp by the list's weights.
void BlockResidual8(const int *scan, int qp, const int *weights, int *r)
{
    Wide d[64] = {};
    for (int k = 0; k < 64; ++k) {
        const int pos = kZigzag8[k];
        const Wide c = Wide(scan[k]) * LevelScale8(qp, pos, weights);
        d[pos] = qp >= 36 ? Up(c, qp / 6 - 6) : (c + (1 << (5 - qp / 6))) >> (6 - qp / 6);
    }
    for (int i = 0; i < 8; ++i)
        Inverse8Line(d + 8 * i, 1);
    for (int j = 0; j < 8; ++j)
        Inverse8Line(d + j, 8);
    for (int i = 0; i < 64; ++i)
        r[i] = Residue((d[i] + 32) >> 6);
}

// coded_block_pattern of inter macroblocks by code number.
constexpr uint8_t kInterCbp[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

uint8_t ClipByte(int v);

// A reference picture as the reconstruction reads it: its planes (chroma
// at half size) and the frame position that names it.
struct RefPlanes {
    std::vector<uint8_t> y, cb, cr;
    uint32_t width = 0, height = 0;
    int id = -1;
    uint32_t key = 0; // the luma plane's address in 16 KB
};
// Where a slice's references come from: the picture of list-0 index i, or
// nullptr when the job does not name one.
class RefSource
{
public:
    virtual const RefPlanes *Get(uint32_t index) = 0;

protected:
    ~RefSource() = default;
};
// What a predicted slice adds: the highest list-0 index and its pictures.
// With explicit weighted prediction, each list's and index's weight and
// offset of luma, Cb and Cr and the two denominators' logarithms.
struct InterSetup {
    uint32_t refsMinus1;
    RefSource *refs;
    bool constrained = false; // intra prediction only from intra neighbours
    bool weighted = false;
    int logWd[2] = {0, 0};
    int weight[2][32][3] = {}, offset[2][32][3] = {}; // by list, index and component
    // Implicit bi-prediction: the weights of list-0 index i with list-1
    // index j at [j][i].
    bool implicit = false;
    int implicitWeight[32][32][2] = {};
    // B slices: the highest list-1 index and its pictures, spatial direct
    // prediction, the 8x8 inference, and the first list-1 picture's motion
    // (nullptr when it has none: an intra picture's) and whether it is a
    // long-term one.
    uint32_t refs1Minus1 = 0;
    RefSource *refs1 = nullptr;
    bool spatial = true, inference8x8 = false;
    const struct ColMotion *col = nullptr;
    bool colLongTerm = false;
};

// A decoded picture's motion, by macroblock and 4x4 block (raster): per
// list the index (-1 none) and vector, and whether the macroblock is intra.
struct ColMotion {
    std::vector<int8_t> ref[2];
    std::vector<int16_t> mv[2];
    std::vector<uint8_t> intra;
    void Resize(uint32_t mbs)
    {
        for (uint32_t l = 0; l < 2; ++l)
            ref[l].assign(size_t(mbs) * 16, -1), mv[l].assign(size_t(mbs) * 32, 0);
        intra.assign(mbs, 1);
    }
};

// A sample predicted with an explicit weight and offset.
int Weighted(int v, int w, int o, int logWd)
{
    return ClipByte((logWd >= 1 ? (v * w + (1 << (logWd - 1))) >> logWd : v * w) + o);
}

uint8_t ClipByte(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The luma sample of reference 'r' at quarter-sample position (qx, qy),
// the picture's edge repeated beyond it: the six-tap half samples and the
// averaged quarter samples.
int LumaSample(const RefPlanes &r, int qx, int qy)
{
    const int xi = qx >> 2, yi = qy >> 2, fx = qx & 3, fy = qy & 3;
    auto full = [&](int x, int y) {
        x = std::clamp(x, 0, int(r.width) - 1), y = std::clamp(y, 0, int(r.height) - 1);
        return int(r.y[size_t(y) * r.width + size_t(x)]);
    };
    auto tap = [](int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; };
    // The unscaled half samples right of (x, y) and below it.
    auto b1 = [&](int x, int y) {
        return tap(full(x - 2, y), full(x - 1, y), full(x, y), full(x + 1, y), full(x + 2, y), full(x + 3, y));
    };
    auto h1 = [&](int x, int y) {
        return tap(full(x, y - 2), full(x, y - 1), full(x, y), full(x, y + 1), full(x, y + 2), full(x, y + 3));
    };
    auto b = [&](int x, int y) { return ClipByte((b1(x, y) + 16) >> 5); };
    auto h = [&](int x, int y) { return ClipByte((h1(x, y) + 16) >> 5); };
    auto j = [&](int x, int y) {
        return ClipByte(
            (tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3)) + 512) >> 10);
    };
    auto avg = [](int a, int c) { return (a + c + 1) >> 1; };
    const int G = full(xi, yi);
    switch (fy * 4 + fx) {
    case 0: return G;
    case 1: return avg(G, b(xi, yi));
    case 2: return b(xi, yi);
    case 3: return avg(full(xi + 1, yi), b(xi, yi));
    case 4: return avg(G, h(xi, yi));
    case 5: return avg(b(xi, yi), h(xi, yi));
    case 6: return avg(b(xi, yi), j(xi, yi));
    case 7: return avg(b(xi, yi), h(xi + 1, yi));
    case 8: return h(xi, yi);
    case 9: return avg(h(xi, yi), j(xi, yi));
    case 10: return j(xi, yi);
    case 11: return avg(j(xi, yi), h(xi + 1, yi));
    case 12: return avg(full(xi, yi + 1), h(xi, yi));
    case 13: return avg(h(xi, yi), b(xi, yi + 1));
    case 14: return avg(j(xi, yi), b(xi, yi + 1));
    default: return avg(h(xi + 1, yi), b(xi, yi + 1));
    }
}

// The chroma sample of a plane of w x h at eighth-sample position (ex, ey).
int ChromaSample(const std::vector<uint8_t> &plane, uint32_t w, uint32_t h, int ex, int ey)
{
    const int xi = ex >> 3, yi = ey >> 3, fx = ex & 7, fy = ey & 7;
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, int(w) - 1), y = std::clamp(y, 0, int(h) - 1);
        return int(plane[size_t(y) * w + size_t(x)]);
    };
    return ((8 - fx) * (8 - fy) * at(xi, yi) + fx * (8 - fy) * at(xi + 1, yi) + (8 - fx) * fy * at(xi, yi + 1) +
            fx * fy * at(xi + 1, yi + 1) + 32) >>
           6;
}

// One slice's macroblocks, intra ones predicted from the samples of the
// slice's own earlier macroblocks, inter ones (in P slices) from the
// reference pictures. The planes cover the picture's rows down to the
// slice's last macroblock.
class SliceDecoder
{
public:
    SliceDecoder(uint32_t columns, uint32_t first, uint32_t end, uint32_t qp, int cbOffset, int crOffset,
               bool transform8x8, const ScalingLists &lists, const InterSetup *inter = nullptr)
        : columns_(columns), first_(first), end_(end), qp_(qp), chromaOffset_{cbOffset, crOffset},
          transform8x8_(transform8x8), lists_(lists), inter_(inter ? *inter : InterSetup{0, nullptr}),
          width_(16 * columns), rows_((end + columns - 1) / columns), luma_(size_t(width_) * 16 * rows_),
          cb_(luma_.size() / 4), cr_(luma_.size() / 4), kind_(size_t(rows_) * columns, kNone),
          modes_(size_t(rows_) * columns * 16, 2), totals_(size_t(rows_) * columns * 24, 0),
          mv_{std::vector<int16_t>(inter ? size_t(rows_) * columns * 32 : 0),
              std::vector<int16_t>(inter ? size_t(rows_) * columns * 32 : 0)},
          ref_{std::vector<int8_t>(inter ? size_t(rows_) * columns * 16 : 0, -1),
               std::vector<int8_t>(inter ? size_t(rows_) * columns * 16 : 0, -1)},
          nz_(size_t(rows_) * columns, 0), eight_(size_t(rows_) * columns, 0)
    {
    }

    // What the loop filter needs of macroblock 'mb' past its QPs: the luma
    // 4x4 blocks (raster order) with coefficients, then for each list each
    // block's reference (the frame position, 0xFF none) and vector; 'out'
    // takes kFilterMotionBytes.
    void FilterMotion(uint32_t mb, uint8_t *out) const
    {
        uint16_t nz = nz_[mb];
        std::memcpy(out, &nz, 2);
        for (uint32_t l = 0; l < 2; ++l) {
            RefSource *source = l ? inter_.refs1 : inter_.refs;
            for (uint32_t b = 0; b < 16; ++b) {
                int id = -1;
                int16_t v[2] = {0, 0};
                if (source && ref_[l][size_t(mb) * 16 + b] >= 0) {
                    if (const RefPlanes *r = source->Get(uint32_t(ref_[l][size_t(mb) * 16 + b])))
                        id = r->id;
                    v[0] = mv_[l][size_t(mb) * 32 + 2 * b];
                    v[1] = mv_[l][size_t(mb) * 32 + 2 * b + 1];
                }
                out[2 + 16 * l + b] = uint8_t(id < 0 ? 0xFF : id);
                std::memcpy(out + 34 + 64 * l + 4 * b, v, 4);
            }
        }
    }

    // The motion of the slice's macroblocks for a later picture's direct
    // prediction: per 4x4 block and list the index (-1 none) and vector,
    // and whether the macroblock is intra.
    void StoreMotion(uint32_t mb, ColMotion &col) const
    {
        if (mb >= col.intra.size())
            return;
        col.intra[mb] = kind_[mb] == kInter ? 0 : 1;
        for (uint32_t l = 0; l < 2 && inter_.refs; ++l) {
            std::memcpy(&col.ref[l][size_t(mb) * 16], &ref_[l][size_t(mb) * 16], 16);
            std::memcpy(&col.mv[l][size_t(mb) * 32], &mv_[l][size_t(mb) * 32], 64);
        }
    }

    // Decodes macroblock 'mb' from 'bits' and leaves its 384 samples
    // (luma, then Cb, then Cr, each in rows) in 'out'; nullptr on success,
    // else why the macroblock is outside the model.
    const char *Decode(Bits &bits, const std::vector<uint8_t> &data, uint32_t mb, uint8_t *out)
    {
        const char *why = nullptr;
        uint32_t type = 0;
        if (inter_.refs) {
            // A run of skipped macroblocks before each coded one.
            if (needRun_) {
                skipLeft_ = bits.Ue();
                needRun_ = false;
                if (!bits.ok || skipLeft_ > end_ - mb)
                    return "a skip run beyond the slice";
            }
            if (skipLeft_ > 0) {
                --skipLeft_;
                why = Skip(mb);
            } else {
                needRun_ = true;
                type = bits.Ue();
                if (!bits.ok)
                    return "the slice data ends inside a macroblock";
                const uint32_t intraBase = inter_.refs1 ? 23 : 5;
                if (type < intraBase)
                    why = inter_.refs1 ? InterB(bits, mb, type) : Inter(bits, mb, type);
                else
                    type -= intraBase;
            }
            if (why || kind_[mb] == kInter) {
                if (why)
                    return why;
                CopyOut(mb, out);
                return nullptr;
            }
        } else {
            type = bits.Ue();
        }
        if (!bits.ok)
            return "the slice data ends inside a macroblock";
        if (type == kIPcm)
            why = Pcm(bits, data, mb);
        else if (type == 0)
            why = Intra4x4(bits, mb);
        else if (type <= 24)
            why = Intra16x16(bits, mb, type - 1);
        else
            why = "an intra macroblock type outside the range";
        if (why)
            return why;
        if (!bits.ok)
            return "the slice data ends inside a macroblock";
        CopyOut(mb, out);
        return nullptr;
    }

    // The macroblock's samples into 'out': luma, then Cb, then Cr, in rows.
    void CopyOut(uint32_t mb, uint8_t *out) const
    {
        const uint32_t x0 = (mb % columns_) * 16, y0 = (mb / columns_) * 16;
        for (uint32_t y = 0; y < 16; ++y)
            std::memcpy(out + 16 * y, &luma_[size_t(y0 + y) * width_ + x0], 16);
        for (uint32_t y = 0; y < 8; ++y) {
            std::memcpy(out + 256 + 8 * y, &cb_[size_t(y0 / 2 + y) * (width_ / 2) + x0 / 2], 8);
            std::memcpy(out + 320 + 8 * y, &cr_[size_t(y0 / 2 + y) * (width_ / 2) + x0 / 2], 8);
        }
    }

    // The loop filter's luma, Cb and Cr QPs of macroblock 'mb' just decoded,
    // and whether its luma was transformed in 8x8 blocks.
    void FilterQps(uint32_t mb, uint8_t *qp) const
    {
        const int y = kind_[mb] == kPcmMb ? 0 : int(qp_);
        qp[0] = uint8_t(y);
        qp[1] = uint8_t(ChromaQp(y, chromaOffset_[0]));
        qp[2] = uint8_t(ChromaQp(y, chromaOffset_[1]));
        qp[3] = uint8_t((eight_.size() > mb && eight_[mb] ? 1 : 0) | (kind_[mb] == kInter ? 2 : 0));
    }

private:
    enum Kind : uint8_t { kNone, kPcmMb, kI4x4, kI16x16, kI8x8, kInter };

    // Whether macroblock 'mb' plus (dx, dy) macroblocks lies in this slice
    // before 'mb'.
    bool Available(uint32_t mb, int dx, int dy) const
    {
        const int col = int(mb % columns_) + dx, row = int(mb / columns_) + dy;
        if (col < 0 || col >= int(columns_) || row < 0)
            return false;
        const uint32_t n = uint32_t(row) * columns_ + uint32_t(col);
        return n >= first_ && n < mb;
    }
    // The luma sample at (x, y) of macroblock 'mb''s frame, -1 when it is not
    // available for predicting the 4x4 block 'blk' (16 for the whole macroblock).
    int LumaAt(uint32_t mb, int x, int y, uint32_t blk) const
    {
        const int x0 = int(mb % columns_) * 16, y0 = int(mb / columns_) * 16;
        const int dx = x < 0 ? -1 : x >= 16 ? 1 : 0, dy = y < 0 ? -1 : 0;
        if (dx != 0 || dy != 0) {
            if (dx == 1 && dy == 0)
                return -1;
            if (!IntraSource(mb, dx, dy))
                return -1;
        } else if (blk == 16 || BlockIndex(x / 4, y / 4) >= blk) {
            return -1;
        }
        return luma_[size_t(y0 + y) * width_ + size_t(x0 + x)];
    }
    static uint32_t BlockIndex(int bx, int by)
    {
        return uint32_t((by / 2) * 8 + (bx / 2) * 4 + (by % 2) * 2 + bx % 2);
    }
    uint8_t &Luma(uint32_t mb, uint32_t x, uint32_t y)
    {
        return luma_[size_t((mb / columns_) * 16 + y) * width_ + (mb % columns_) * 16 + x];
    }
    uint8_t &Chroma(std::vector<uint8_t> &plane, uint32_t mb, uint32_t x, uint32_t y)
    {
        return plane[size_t((mb / columns_) * 8 + y) * (width_ / 2) + (mb % columns_) * 8 + x];
    }
    int ChromaAt(const std::vector<uint8_t> &plane, uint32_t mb, int x, int y) const
    {
        const int dx = x < 0 ? -1 : 0, dy = y < 0 ? -1 : 0;
        if ((dx != 0 || dy != 0) && !IntraSource(mb, dx, dy))
            return -1;
        return plane[size_t(int(mb / columns_) * 8 + y) * (width_ / 2) + size_t(int(mb % columns_) * 8 + x)];
    }
    static uint8_t Clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
    // Whether the neighbour (dx, dy) of 'mb' may give samples or modes to
    // intra prediction: available, and not inter with constrained intra
    // prediction.
    bool IntraSource(uint32_t mb, int dx, int dy) const
    {
        if (!Available(mb, dx, dy))
            return false;
        return !constrained_ || kind_[uint32_t(int(mb) + dy * int(columns_) + dx)] != kInter;
    }

    const char *Pcm(Bits &bits, const std::vector<uint8_t> &data, uint32_t mb)
    {
        bits.pos = (bits.pos + 7) & ~uint64_t(7);
        if (bits.pos / 8 + kPcmSamples > data.size())
            return "the slice data ends inside a macroblock";
        const uint8_t *s = data.data() + bits.pos / 8;
        bits.pos += 8 * kPcmSamples;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                Luma(mb, x, y) = s[16 * y + x];
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                Chroma(cb_, mb, x, y) = s[256 + 8 * y + x];
                Chroma(cr_, mb, x, y) = s[320 + 8 * y + x];
            }
        kind_[mb] = kPcmMb;
        return nullptr;
    }

    // The TotalCoeff of the 4x4 block (bx, by) of component 'comp' (0 luma
    // in blocks of 4 x 4, 1 and 2 chroma in 2 x 2) as seen from macroblock
    // 'mb', -1 outside the picture or slice; an I_PCM macroblock counts 16.
    int TotalAt(uint32_t mb, uint32_t comp, int bx, int by) const
    {
        const int n4 = comp == 0 ? 4 : 2;
        const int dx = bx < 0 ? -1 : 0, dy = by < 0 ? -1 : 0;
        uint32_t n = mb;
        if (dx != 0 || dy != 0) {
            if (!Available(mb, dx, dy))
                return -1;
            n = uint32_t(int(mb) + dy * int(columns_) + dx);
        }
        if (kind_[n] == kPcmMb)
            return 16;
        bx = (bx + n4) % n4, by = (by + n4) % n4;
        const uint32_t idx = comp == 0 ? BlockIndex(bx, by) : 12 + 4 * comp + uint32_t(2 * by + bx);
        return totals_[size_t(n) * 24 + idx];
    }
    // The nC of a block from its left and upper neighbours.
    int BlockNc(uint32_t mb, uint32_t comp, int bx, int by) const
    {
        const int a = TotalAt(mb, comp, bx - 1, by), b = TotalAt(mb, comp, bx, by - 1);
        return a >= 0 && b >= 0 ? (a + b + 1) >> 1 : a >= 0 ? a : b >= 0 ? b : 0;
    }

    // The luma blocks' coefficients of a macroblock in scan order (index 0
    // the DC of Intra 16x16 blocks), the DC block of Intra 16x16 and the
    // chroma DC and AC.
    struct Coefficients {
        int luma[16][16];
        int luma8[4][64]; // the 8x8 blocks' coefficients in 8x8 scan order
        int lumaDc[16];
        int chromaDc[2][4];
        int chroma[2][4][16];
    };

    const char *ReadChroma(Bits &bits, uint32_t mb, uint32_t cbp, Coefficients &k)
    {
        int total = 0;
        for (uint32_t c = 0; c < 2; ++c)
            if (cbp & 3) {
                if (const char *why = ResidualBlock(bits, -1, 4, k.chromaDc[c], &total))
                    return why;
            }
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t blk = 0; blk < 4; ++blk) {
                k.chroma[c][blk][0] = 0;
                total = 0;
                if (cbp & 2) {
                    const int bx = int(blk % 2), by = int(blk / 2);
                    if (const char *why = ResidualBlock(bits, BlockNc(mb, 1 + c, bx, by), 15, k.chroma[c][blk] + 1,
                                                        &total))
                        return why;
                }
                totals_[size_t(mb) * 24 + 16 + 4 * c + blk] = uint8_t(total);
            }
        return nullptr;
    }

    // Adds the chroma residual to the predicted chroma of 'mb'.
    void AddChroma(uint32_t mb, const Coefficients &k, uint32_t listBase = 0)
    {
        std::vector<uint8_t> *planes[2] = {&cb_, &cr_};
        for (uint32_t c = 0; c < 2; ++c) {
            const int qp = ChromaQp(int(qp_), chromaOffset_[c]);
            const int *d = k.chromaDc[c];
            const int f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3], d[0] + d[1] - d[2] - d[3],
                              d[0] - d[1] - d[2] + d[3]};
            for (uint32_t blk = 0; blk < 4; ++blk) {
                const int *weights = lists_.l4[listBase + 1 + c];
                const Wide dc = Up(Wide(f[blk]) * LevelScale(qp, 0, weights), qp / 6) >> 5;
                int r[16];
                BlockResidual(k.chroma[c][blk], qp, weights, &dc, r);
                for (uint32_t y = 0; y < 4; ++y)
                    for (uint32_t x = 0; x < 4; ++x) {
                        uint8_t &v = Chroma(*planes[c], mb, blk % 2 * 4 + x, blk / 2 * 4 + y);
                        v = Clip(v + r[4 * y + x]);
                    }
            }
        }
    }

    const char *QpCheck(int32_t delta)
    {
        if (delta < -26 || delta > 25)
            return "a QP change outside the range";
        qp_ = uint32_t(int32_t(qp_) + delta + 52) % 52;
        return nullptr;
    }

    // Intra 16x16 of type t (0-23): the prediction mode, the chroma pattern
    // and whether all luma AC blocks are coded.
    const char *Intra16x16(Bits &bits, uint32_t mb, uint32_t t)
    {
        const uint32_t mode = t % 4, chromaCbp = t / 4 % 3;
        const bool lumaAc = t >= 12;
        const uint32_t chromaMode = bits.Ue();
        if (chromaMode > 3)
            return "an intra chroma prediction mode outside the range";
        if (const char *why = QpCheck(bits.Se()))
            return why;
        Coefficients k{};
        int total = 0;
        if (const char *why = ResidualBlock(bits, BlockNc(mb, 0, 0, 0), 16, k.lumaDc, &total))
            return why;
        for (uint32_t blk = 0; blk < 16; ++blk) {
            k.luma[blk][0] = 0;
            total = 0;
            if (lumaAc) {
                const int bx = int((blk / 4) % 2 * 2 + blk % 2), by = int(blk / 8 * 2 + (blk % 4) / 2);
                if (const char *why = ResidualBlock(bits, BlockNc(mb, 0, bx, by), 15, k.luma[blk] + 1, &total))
                    return why;
            } else {
                std::fill(k.luma[blk] + 1, k.luma[blk] + 16, 0);
            }
            totals_[size_t(mb) * 24 + blk] = uint8_t(total);
        }
        if (const char *why = ReadChroma(bits, mb, chromaCbp, k))
            return why;
        int top[16], left[16];
        bool hasTop = true, hasLeft = true;
        for (int i = 0; i < 16; ++i) {
            top[i] = LumaAt(mb, i, -1, 16);
            left[i] = LumaAt(mb, -1, i, 16);
            hasTop = hasTop && top[i] >= 0;
            hasLeft = hasLeft && left[i] >= 0;
        }
        const int corner = LumaAt(mb, -1, -1, 16);
        int pred[16][16];
        if (mode == 0 || mode == 1) {
            if (!(mode == 0 ? hasTop : hasLeft))
                return "an intra prediction from samples that are not available";
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    pred[y][x] = mode == 0 ? top[x] : left[y];
        } else if (mode == 2) {
            int sum = 0;
            for (int i = 0; i < 16; ++i)
                sum += (hasTop ? top[i] : 0) + (hasLeft ? left[i] : 0);
            const int dc = hasTop && hasLeft ? (sum + 16) >> 5 : hasTop || hasLeft ? (sum + 8) >> 4 : 128;
            for (auto &row : pred)
                for (int &v : row)
                    v = dc;
        } else {
            if (!hasTop || !hasLeft || corner < 0)
                return "an intra prediction from samples that are not available";
            int h = 0, v = 0;
            for (int i = 0; i < 8; ++i) {
                h += (i + 1) * (top[8 + i] - (6 - i < 0 ? corner : top[6 - i]));
                v += (i + 1) * (left[8 + i] - (6 - i < 0 ? corner : left[6 - i]));
            }
            const int pa = 16 * (left[15] + top[15]), pb = (5 * h + 32) >> 6, pc = (5 * v + 32) >> 6;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    pred[y][x] = Clip((pa + pb * (x - 7) + pc * (y - 7) + 16) >> 5);
        }
        // The DC block: its inverse transform, dequantised, one value a block
        // at the block's place in the macroblock.
        int c[16], f[16];
        for (int i = 0; i < 16; ++i)
            c[kZigzag[i]] = k.lumaDc[i];
        for (int i = 0; i < 4; ++i) {
            const int *r = c + 4 * i;
            f[4 * i] = r[0] + r[1] + r[2] + r[3], f[4 * i + 1] = r[0] + r[1] - r[2] - r[3];
            f[4 * i + 2] = r[0] - r[1] - r[2] + r[3], f[4 * i + 3] = r[0] - r[1] + r[2] - r[3];
        }
        const int qp = int(qp_), scale = LevelScale(qp, 0, lists_.l4[0]);
        for (int j = 0; j < 4; ++j) {
            const int g[4] = {f[j] + f[4 + j] + f[8 + j] + f[12 + j], f[j] + f[4 + j] - f[8 + j] - f[12 + j],
                              f[j] - f[4 + j] - f[8 + j] + f[12 + j], f[j] - f[4 + j] + f[8 + j] - f[12 + j]};
            for (int i = 0; i < 4; ++i) {
                const Wide dc = qp >= 36 ? Up(Wide(g[i]) * scale, qp / 6 - 6)
                                         : (Wide(g[i]) * scale + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                int r[16];
                BlockResidual(k.luma[BlockIndex(j, i)], qp, lists_.l4[0], &dc, r);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        pred[4 * i + y][4 * j + x] += r[4 * y + x];
            }
        }
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                Luma(mb, x, y) = Clip(pred[y][x]);
        kind_[mb] = kI16x16;
        if (const char *why = PredictChroma(mb, chromaMode))
            return why;
        AddChroma(mb, k);
        return nullptr;
    }

    // The mode a 4x4 block's neighbour gives: -1 when the neighbour is not
    // available, DC for macroblocks not predicted by 4x4 blocks.
    int NeighbourMode(uint32_t mb, int bx, int by) const
    {
        if (bx >= 0 && by >= 0)
            return modes_[size_t(mb) * 16 + BlockIndex(bx, by)];
        const int dx = bx < 0 ? -1 : 0, dy = by < 0 ? -1 : 0;
        if (!IntraSource(mb, dx, dy))
            return -1;
        const uint32_t n = uint32_t(int(mb) + dy * int(columns_) + dx);
        if (kind_[n] != kI4x4 && kind_[n] != kI8x8)
            return 2;
        return modes_[size_t(n) * 16 + BlockIndex((bx + 4) % 4, (by + 4) % 4)];
    }

    // Intra 4x4 or, with transform_size_8x8_flag, Intra 8x8: the modes, the
    // chroma mode, the coded-block pattern, the QP change and the blocks.
    const char *Intra4x4(Bits &bits, uint32_t mb)
    {
        const bool t8 = transform8x8_ && bits.Bit();
        uint8_t modes[16];
        for (uint32_t blk = 0; blk < 16; blk += t8 ? 4 : 1) {
            const int bx = int((blk / 4) % 2 * 2 + blk % 2), by = int(blk / 8 * 2 + (blk % 4) / 2);
            const int a = NeighbourMode(mb, bx - 1, by), b = NeighbourMode(mb, bx, by - 1);
            const int predicted = a < 0 || b < 0 ? 2 : a < b ? a : b;
            int mode = predicted;
            if (!bits.Bit()) {
                const int rem = int(bits.Read(3));
                mode = rem < predicted ? rem : rem + 1;
            }
            // An 8x8 block's mode stands for its four 4x4 blocks.
            for (uint32_t i = 0; i < (t8 ? 4u : 1u); ++i) {
                modes[blk + i] = uint8_t(mode);
                modes_[size_t(mb) * 16 + blk + i] = uint8_t(mode);
            }
        }
        const uint32_t chromaMode = bits.Ue();
        if (chromaMode > 3)
            return "an intra chroma prediction mode outside the range";
        const uint32_t code = bits.Ue();
        if (code > 47)
            return "a coded block pattern outside the range";
        const uint32_t cbp = kIntraCbp[code];
        if (cbp != 0) {
            if (const char *why = QpCheck(bits.Se()))
                return why;
        }
        Coefficients k{};
        for (uint32_t blk = 0; blk < 16; ++blk) {
            int total = 0;
            if (cbp >> (blk / 4) & 1) {
                const int bx = int((blk / 4) % 2 * 2 + blk % 2), by = int(blk / 8 * 2 + (blk % 4) / 2);
                if (const char *why = ResidualBlock(bits, BlockNc(mb, 0, bx, by), 16, k.luma[blk], &total))
                    return why;
                // The four blocks of an 8x8 one interleave its scan.
                if (t8)
                    for (uint32_t i = 0; i < 16; ++i)
                        k.luma8[blk / 4][4 * i + blk % 4] = k.luma[blk][i];
            } else {
                std::fill(k.luma[blk], k.luma[blk] + 16, 0);
            }
            totals_[size_t(mb) * 24 + blk] = uint8_t(total);
        }
        if (const char *why = ReadChroma(bits, mb, cbp >> 4, k))
            return why;
        kind_[mb] = t8 ? kI8x8 : kI4x4;
        eight_[mb] = t8;
        for (uint32_t blk = 0; blk < 16; blk += t8 ? 4 : 1) {
            if (const char *why = t8 ? Predict8x8(mb, blk / 4, modes[blk]) : Predict4x4(mb, blk, modes[blk]))
                return why;
            if (cbp >> (blk / 4) & 1) {
                int r[64];
                const uint32_t n = t8 ? 8 : 4;
                if (t8)
                    BlockResidual8(k.luma8[blk / 4], int(qp_), lists_.l8[0], r);
                else
                    BlockResidual(k.luma[blk], int(qp_), lists_.l4[0], nullptr, r);
                const uint32_t ox = (blk / 4) % 2 * 8 + blk % 2 * 4, oy = blk / 8 * 8 + (blk % 4) / 2 * 4;
                for (uint32_t y = 0; y < n; ++y)
                    for (uint32_t x = 0; x < n; ++x) {
                        uint8_t &v = Luma(mb, ox + x, oy + y);
                        v = Clip(v + r[n * y + x]);
                    }
            }
        }
        if (const char *why = PredictChroma(mb, chromaMode))
            return why;
        AddChroma(mb, k);
        return nullptr;
    }

    // The 8x8 block 'b8' by 'mode', from its neighbours filtered first.
    const char *Predict8x8(uint32_t mb, uint32_t b8, int mode)
    {
        const int ox = int(b8 % 2) * 8, oy = int(b8 / 2) * 8;
        int t[16], l[8];
        for (int i = 0; i < 16; ++i)
            t[i] = LumaAt(mb, ox + i, oy - 1, 4 * b8);
        for (int i = 0; i < 8; ++i)
            l[i] = LumaAt(mb, ox - 1, oy + i, 4 * b8);
        const int c = LumaAt(mb, ox - 1, oy - 1, 4 * b8);
        if (t[8] < 0 && t[7] >= 0)
            for (int i = 8; i < 16; ++i)
                t[i] = t[7];
        const bool hasTop = t[0] >= 0, hasLeft = l[0] >= 0, hasCorner = c >= 0;
        // The filtered samples: ft[x] = p'(x, -1), fl[y] = p'(-1, y), fc = p'(-1, -1).
        int ft[16] = {}, fl[8] = {}, fc = 0;
        if (hasTop) {
            ft[0] = hasCorner ? (c + 2 * t[0] + t[1] + 2) >> 2 : (3 * t[0] + t[1] + 2) >> 2;
            for (int x = 1; x < 15; ++x)
                ft[x] = (t[x - 1] + 2 * t[x] + t[x + 1] + 2) >> 2;
            ft[15] = (t[14] + 3 * t[15] + 2) >> 2;
        }
        if (hasCorner)
            fc = hasTop && hasLeft ? (t[0] + 2 * c + l[0] + 2) >> 2
                 : hasTop          ? (3 * c + t[0] + 2) >> 2
                 : hasLeft         ? (3 * c + l[0] + 2) >> 2
                                   : c;
        if (hasLeft) {
            fl[0] = hasCorner ? (c + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
            for (int y = 1; y < 7; ++y)
                fl[y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
            fl[7] = (l[6] + 3 * l[7] + 2) >> 2;
        }
        const bool needs[9][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 1},
                                  {1, 1, 1}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}};
        if ((needs[mode][0] && !hasTop) || (needs[mode][1] && !hasLeft) || (needs[mode][2] && !hasCorner))
            return "an intra prediction from samples that are not available";
        auto P = [&](int x, int y) { return y < 0 ? (x < 0 ? fc : ft[x]) : fl[y]; };
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int v = 0;
                switch (mode) {
                case 0:
                    v = P(x, -1);
                    break;
                case 1:
                    v = P(-1, y);
                    break;
                case 2: {
                    int st = 0, sl = 0;
                    for (int i = 0; i < 8; ++i)
                        st += ft[i], sl += fl[i];
                    v = hasTop && hasLeft ? (st + sl + 8) >> 4 : hasTop ? (st + 4) >> 3 : hasLeft ? (sl + 4) >> 3 : 128;
                    break;
                }
                case 3:
                    v = x == 7 && y == 7 ? (P(14, -1) + 3 * P(15, -1) + 2) >> 2
                                         : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
                    break;
                case 4:
                    v = x > y   ? (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2
                        : x < y ? (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2
                                : (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
                    break;
                case 5: {
                    const int z = 2 * x - y, k = x - (y >> 1);
                    v = z >= 0 && z % 2 == 0 ? (P(k - 1, -1) + P(k, -1) + 1) >> 1
                        : z > 0              ? (P(k - 2, -1) + 2 * P(k - 1, -1) + P(k, -1) + 2) >> 2
                        : z == -1            ? (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2
                                             : (P(-1, y - 2 * x - 1) + 2 * P(-1, y - 2 * x - 2) + P(-1, y - 2 * x - 3) + 2) >> 2;
                    break;
                }
                case 6: {
                    const int z = 2 * y - x, k = y - (x >> 1);
                    v = z >= 0 && z % 2 == 0 ? (P(-1, k - 1) + P(-1, k) + 1) >> 1
                        : z > 0              ? (P(-1, k - 2) + 2 * P(-1, k - 1) + P(-1, k) + 2) >> 2
                        : z == -1            ? (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2
                                             : (P(x - 2 * y - 1, -1) + 2 * P(x - 2 * y - 2, -1) + P(x - 2 * y - 3, -1) + 2) >> 2;
                    break;
                }
                case 7: {
                    const int k = x + (y >> 1);
                    v = y % 2 == 0 ? (P(k, -1) + P(k + 1, -1) + 1) >> 1
                                   : (P(k, -1) + 2 * P(k + 1, -1) + P(k + 2, -1) + 2) >> 2;
                    break;
                }
                default: {
                    const int z = x + 2 * y, k = y + (x >> 1);
                    v = z > 13    ? P(-1, 7)
                        : z == 13 ? (P(-1, 6) + 3 * P(-1, 7) + 2) >> 2
                        : z % 2 == 0 ? (P(-1, k) + P(-1, k + 1) + 1) >> 1
                                     : (P(-1, k) + 2 * P(-1, k + 1) + P(-1, k + 2) + 2) >> 2;
                    break;
                }
                }
                Luma(mb, uint32_t(ox + x), uint32_t(oy + y)) = uint8_t(v);
            }
        return nullptr;
    }

    // A neighbour's motion for prediction: whether the partition is
    // available, its index in the list (-1 intra or none) and vector.
    struct Neighbour {
        bool available = false;
        int ref = -1;
        int mv[2] = {0, 0};
    };
    // The list-l motion of the 4x4 block holding luma sample (x, y) of
    // macroblock 'mb''s frame: earlier macroblocks of the slice, or the
    // blocks of 'mb' already given theirs.
    Neighbour MotionAt(uint32_t mb, int x, int y, uint32_t l = 0) const
    {
        Neighbour n;
        const int dx = x < 0 ? -1 : x >= 16 ? 1 : 0, dy = y < 0 ? -1 : 0;
        uint32_t owner = mb;
        const uint32_t b = uint32_t(((y + 16) % 16) / 4 * 4 + ((x + 16) % 16) / 4);
        if (dx != 0 || dy != 0) {
            if ((dx == 1 && dy == 0) || !Available(mb, dx, dy))
                return n;
            owner = uint32_t(int(mb) + dy * int(columns_) + dx);
        } else if (!(assigned_ >> b & 1)) {
            return n;
        }
        n.available = true;
        if (kind_[owner] != kInter)
            return n;
        n.ref = ref_[l][size_t(owner) * 16 + b];
        if (n.ref >= 0) {
            n.mv[0] = mv_[l][size_t(owner) * 32 + 2 * b];
            n.mv[1] = mv_[l][size_t(owner) * 32 + 2 * b + 1];
        }
        return n;
    }
    // The predicted list-l vector of the partition at (x, y), w wide, of
    // index 'ref'; 'shape' 1 and 2 the upper and lower 16x8 halves, 3 and
    // 4 the left and right 8x16 ones, 0 any other.
    void PredictVector(uint32_t mb, int x, int y, int w, int ref, int shape, int *mvp, uint32_t l = 0) const
    {
        const Neighbour a = MotionAt(mb, x - 1, y, l);
        Neighbour b = MotionAt(mb, x, y - 1, l), c = MotionAt(mb, x + w, y - 1, l);
        if (!c.available)
            c = MotionAt(mb, x - 1, y - 1, l);
        const Neighbour *pick = nullptr;
        if (shape == 1 && b.ref == ref)
            pick = &b;
        else if (shape == 2 && a.ref == ref)
            pick = &a;
        else if (shape == 3 && a.ref == ref)
            pick = &a;
        else if (shape == 4 && c.ref == ref)
            pick = &c;
        if (pick) {
            mvp[0] = pick->mv[0], mvp[1] = pick->mv[1];
            return;
        }
        if (!b.available && !c.available && a.available)
            b = a, c = a;
        const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
        if (matches == 1) {
            const Neighbour &m = a.ref == ref ? a : b.ref == ref ? b : c;
            mvp[0] = m.mv[0], mvp[1] = m.mv[1];
            return;
        }
        for (int k = 0; k < 2; ++k)
            mvp[k] = std::max(std::min(a.mv[k], b.mv[k]), std::min(std::max(a.mv[k], b.mv[k]), c.mv[k]));
    }
    // Gives the blocks of (x, y), w x h, their list-l index and vector.
    void SetMotion(uint32_t mb, int x, int y, int w, int h, int ref, const int *mv, uint32_t l = 0)
    {
        for (int by = y / 4; by < (y + h) / 4; ++by)
            for (int bx = x / 4; bx < (x + w) / 4; ++bx) {
                const uint32_t b = uint32_t(by * 4 + bx);
                ref_[l][size_t(mb) * 16 + b] = int8_t(ref);
                mv_[l][size_t(mb) * 32 + 2 * b] = int16_t(ref >= 0 ? mv[0] : 0);
                mv_[l][size_t(mb) * 32 + 2 * b + 1] = int16_t(ref >= 0 ? mv[1] : 0);
                assigned_ = uint16_t(assigned_ | 1u << b);
            }
    }

    // P_Skip: index 0, the vector predicted unless a neighbour is missing
    // or still; B_Skip: the direct prediction; no residual.
    const char *Skip(uint32_t mb)
    {
        assigned_ = 0;
        kind_[mb] = kInter;
        if (inter_.refs1) {
            for (uint32_t i = 0; i < 4; ++i)
                if (const char *why = Direct(mb, i))
                    return why;
            return Compensate(mb);
        }
        const Neighbour a = MotionAt(mb, -1, 0), b = MotionAt(mb, 0, -1);
        int mv[2] = {0, 0};
        if (a.available && b.available && !(a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0) &&
            !(b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0))
            PredictVector(mb, 0, 0, 16, 0, 0, mv);
        SetMotion(mb, 0, 0, 16, 16, 0, mv);
        return Compensate(mb);
    }

    // Spatial direct prediction of the 8x8 block i of 'mb': the indices the
    // macroblock's neighbours agree on and their predicted vectors, a list's
    // vector zero where the co-located block of the first list-1 picture
    // stands still on its index 0.
    const char *Direct(uint32_t mb, uint32_t i)
    {
        if (!inter_.spatial)
            return "temporal direct prediction is not modelled";
        if (directMb_ != int(mb)) {
            directMb_ = int(mb);
            for (uint32_t l = 0; l < 2; ++l) {
                const Neighbour a = MotionAt(mb, -1, 0, l);
                const Neighbour b = MotionAt(mb, 0, -1, l);
                Neighbour c = MotionAt(mb, 16, -1, l);
                if (!c.available)
                    c = MotionAt(mb, -1, -1, l);
                auto minPositive = [](int x, int y) { return x >= 0 && y >= 0 ? std::min(x, y) : std::max(x, y); };
                directRef_[l] = minPositive(a.ref, minPositive(b.ref, c.ref));
            }
            directZero_ = directRef_[0] < 0 && directRef_[1] < 0;
            if (directZero_)
                directRef_[0] = directRef_[1] = 0;
            for (uint32_t l = 0; l < 2; ++l) {
                directMv_[l][0] = directMv_[l][1] = 0;
                if (!directZero_ && directRef_[l] >= 0)
                    PredictVector(mb, 0, 0, 16, directRef_[l], 0, directMv_[l], l);
            }
        }
        const ColMotion *col = inter_.col;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t b = (i / 2) * 8 + (i % 2) * 2 + (k / 2) * 4 + k % 2;
            // The co-located block: the 8x8 block's corner with the 8x8 inference.
            const uint32_t cb = inter_.inference8x8 ? (i / 2) * 12 + (i % 2) * 3 : b;
            bool colZero = false;
            if (col && !inter_.colLongTerm && mb < col->intra.size() && !col->intra[mb]) {
                const uint32_t l = col->ref[0][size_t(mb) * 16 + cb] >= 0 ? 0 : 1;
                const size_t at = size_t(mb) * 16 + cb;
                colZero = col->ref[l][at] == 0 && std::abs(col->mv[l][2 * at]) <= 1 && std::abs(col->mv[l][2 * at + 1]) <= 1;
            }
            for (uint32_t l = 0; l < 2; ++l) {
                int mv[2] = {directMv_[l][0], directMv_[l][1]};
                if (directZero_ || (directRef_[l] == 0 && colZero))
                    mv[0] = mv[1] = 0;
                SetMotion(mb, int(b % 4) * 4, int(b / 4) * 4, 4, 4, directRef_[l], mv, l);
            }
        }
        return nullptr;
    }

    // Vectors within the standard's widest limits (2,048 samples across,
    // 512 down), quarter samples.
    static bool VectorInRange(const int *mv)
    {
        return mv[0] >= -8192 && mv[0] < 8192 && mv[1] >= -2048 && mv[1] < 2048;
    }

    // The list-l reference index of a partition: te(v) over the list.
    const char *RefIndex(Bits &bits, int *ref, uint32_t l = 0) const
    {
        const uint32_t top = l ? inter_.refs1Minus1 : inter_.refsMinus1;
        *ref = 0;
        if (top == 0)
            return nullptr;
        *ref = top == 1 ? int(!bits.Bit()) : int(bits.Ue());
        if (!bits.ok || *ref > int(top))
            return "a reference index beyond the list";
        return nullptr;
    }

    // The B macroblocks (types 0-22): B_Direct_16x16, the 16x16, 16x8 and
    // 8x16 ones of each prediction (1 list 0, 2 list 1, 3 both) and B_8x8
    // with its sub-macroblocks (direct or partitioned), with their
    // residual blocks.
    const char *InterB(Bits &bits, uint32_t mb, uint32_t type)
    {
        assigned_ = 0;
        kind_[mb] = kInter;
        // The two partitions' predictions of types 4-21, by (type - 4) / 2.
        static constexpr uint8_t kPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3},
                                                 {2, 3}, {3, 1}, {3, 2}, {3, 3}};
        struct Part {
            int x, y, w, h, i8;
            uint32_t uses;
        };
        Part parts[16];
        int count = 0;
        bool small = false, direct[4] = {false, false, false, false};
        const bool sub = type == 22;
        if (type == 0) {
            for (bool &d : direct)
                d = true;
            small = !inter_.inference8x8;
        } else if (type <= 3) {
            parts[count++] = {0, 0, 16, 16, 0, type};
        } else if (type < 22) {
            const bool across = type % 2 == 0; // 16x8
            for (int k = 0; k < 2; ++k)
                parts[count++] = {across ? 0 : 8 * k, across ? 8 * k : 0, across ? 16 : 8, across ? 8 : 16, k,
                                  kPairs[(type - 4) / 2][k]};
        } else {
            // Sub-macroblock types: 0 direct, then {prediction, shape} of 1-12.
            static constexpr uint8_t kSub[13][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 2}, {2, 1},
                                                    {2, 2}, {3, 1}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
            uint32_t types[4];
            for (uint32_t &v : types) {
                v = bits.Ue();
                if (v > 12)
                    return "a sub-macroblock type outside the range";
            }
            for (int i = 0; i < 4; ++i) {
                const uint32_t uses = kSub[types[i]][0], shape = kSub[types[i]][1];
                if (types[i] == 0) {
                    direct[i] = true;
                    small = small || !inter_.inference8x8;
                    continue;
                }
                small = small || shape != 0;
                const int bx = 8 * (i % 2), by = 8 * (i / 2);
                const int n = shape == 0 ? 1 : shape == 3 ? 4 : 2;
                for (int j = 0; j < n; ++j) {
                    const int x = bx + (shape == 2 || shape == 3 ? 4 * (j % 2) : 0);
                    const int y = by + (shape == 1 ? 4 * j : shape == 3 ? 4 * (j / 2) : 0);
                    parts[count++] = {x, y, shape == 0 || shape == 1 ? 8 : 4, shape == 0 || shape == 2 ? 8 : 4, i, uses};
                }
            }
        }
        // Indices per partition (B_8x8: per 8x8 block) and list, then the
        // vector differences of list 0 and of list 1.
        int ref[2][4] = {};
        const int groups = sub ? 4 : count;
        for (uint32_t l = 0; l < 2; ++l)
            for (int g = 0; g < groups; ++g) {
                uint32_t uses = 0;
                for (int k = 0; k < count; ++k)
                    if ((sub ? parts[k].i8 : k) == g)
                        uses = parts[k].uses;
                if (uses >> l & 1) {
                    if (const char *why = RefIndex(bits, &ref[l][g], l))
                        return why;
                } else {
                    ref[l][g] = -1;
                }
            }
        int mvd[2][16][2] = {};
        for (uint32_t l = 0; l < 2; ++l)
            for (int k = 0; k < count; ++k)
                if (parts[k].uses >> l & 1)
                    mvd[l][k][0] = bits.Se(), mvd[l][k][1] = bits.Se();
        if (!bits.ok)
            return "the slice data ends inside a macroblock";
        // The motion in decoding order: each 8x8 block in turn for B_8x8.
        int k = 0;
        for (int i = 0; i < (sub || type == 0 ? 4 : 1); ++i) {
            if (direct[i]) {
                if (const char *why = Direct(mb, uint32_t(i)))
                    return why;
                continue;
            }
            for (; k < count && (!sub || parts[k].i8 == i); ++k) {
                const Part &pt = parts[k];
                const int g = sub ? pt.i8 : k;
                const int shape = type >= 4 && type < 22 ? (type % 2 == 0 ? 1 : 3) + k : 0;
                for (uint32_t l = 0; l < 2; ++l) {
                    int mv[2] = {0, 0};
                    if (pt.uses >> l & 1) {
                        PredictVector(mb, pt.x, pt.y, pt.w, ref[l][g], shape, mv, l);
                        mv[0] += mvd[l][k][0], mv[1] += mvd[l][k][1];
                        if (!VectorInRange(mv))
                            return "a vector outside the range";
                    }
                    SetMotion(mb, pt.x, pt.y, pt.w, pt.h, pt.uses >> l & 1 ? ref[l][g] : -1, mv, l);
                }
            }
        }
        return InterResidual(bits, mb, small);
    }

    // P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16, P_8x8 and P_8x8ref0 with
    // their residual blocks.
    const char *Inter(Bits &bits, uint32_t mb, uint32_t type)
    {
        assigned_ = 0;
        kind_[mb] = kInter;
        bool small = false; // a sub-macroblock partition below 8x8
        if (type < 3) {
            const int parts = type == 0 ? 1 : 2;
            int ref[2] = {0, 0}, mvd[2][2] = {};
            for (int p = 0; p < parts; ++p)
                if (const char *why = RefIndex(bits, &ref[p]))
                    return why;
            for (int p = 0; p < parts; ++p)
                mvd[p][0] = bits.Se(), mvd[p][1] = bits.Se();
            for (int p = 0; p < parts; ++p) {
                const int x = type == 2 ? 8 * p : 0, y = type == 1 ? 8 * p : 0;
                const int w = type == 2 ? 8 : 16, h = type == 1 ? 8 : 16;
                const int shape = type == 1 ? 1 + p : type == 2 ? 3 + p : 0;
                int mv[2];
                PredictVector(mb, x, y, w, ref[p], shape, mv);
                mv[0] += mvd[p][0], mv[1] += mvd[p][1];
                if (!VectorInRange(mv))
                    return "a vector outside the range";
                SetMotion(mb, x, y, w, h, ref[p], mv);
            }
        } else {
            uint32_t sub[4];
            for (uint32_t &v : sub) {
                v = bits.Ue();
                if (v > 3)
                    return "a sub-macroblock type outside the range";
                small = small || v != 0;
            }
            int ref[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4 && type == 3; ++i)
                if (const char *why = RefIndex(bits, &ref[i]))
                    return why;
            for (int i = 0; i < 4; ++i) {
                const int parts = sub[i] == 0 ? 1 : sub[i] == 3 ? 4 : 2;
                const int w = sub[i] == 0 || sub[i] == 1 ? 8 : 4, h = sub[i] == 0 || sub[i] == 2 ? 8 : 4;
                for (int j = 0; j < parts; ++j) {
                    const int x = 8 * (i % 2) + (sub[i] == 2 || sub[i] == 3 ? 4 * (j % 2) : 0);
                    const int y = 8 * (i / 2) + (sub[i] == 1 ? 4 * j : sub[i] == 3 ? 4 * (j / 2) : 0);
                    int mv[2];
                    const int mvd0 = bits.Se(), mvd1 = bits.Se();
                    PredictVector(mb, x, y, w, ref[i], 0, mv);
                    mv[0] += mvd0, mv[1] += mvd1;
                    if (!VectorInRange(mv))
                        return "a vector outside the range";
                    SetMotion(mb, x, y, w, h, ref[i], mv);
                }
            }
        }
        if (!bits.ok)
            return "the slice data ends inside a macroblock";
        return InterResidual(bits, mb, small);
    }

    // An inter macroblock's coded-block pattern, its transform (8x8 only
    // when no partition is below 8x8), QP change and residual blocks over
    // its prediction.
    const char *InterResidual(Bits &bits, uint32_t mb, bool small)
    {
        const uint32_t code = bits.Ue();
        if (code > 47)
            return "a coded block pattern outside the range";
        const uint32_t cbp = kInterCbp[code];
        const bool t8 = (cbp & 15) && transform8x8_ && !small && bits.Bit();
        eight_[mb] = t8;
        if (cbp != 0) {
            if (const char *why = QpCheck(bits.Se()))
                return why;
        }
        Coefficients k{};
        for (uint32_t blk = 0; blk < 16; ++blk) {
            int total = 0;
            if (cbp >> (blk / 4) & 1) {
                const int bx = int((blk / 4) % 2 * 2 + blk % 2), by = int(blk / 8 * 2 + (blk % 4) / 2);
                if (const char *why = ResidualBlock(bits, BlockNc(mb, 0, bx, by), 16, k.luma[blk], &total))
                    return why;
                if (t8)
                    for (uint32_t i = 0; i < 16; ++i)
                        k.luma8[blk / 4][4 * i + blk % 4] = k.luma[blk][i];
            } else {
                std::fill(k.luma[blk], k.luma[blk] + 16, 0);
            }
            totals_[size_t(mb) * 24 + blk] = uint8_t(total);
        }
        if (const char *why = ReadChroma(bits, mb, cbp >> 4, k))
            return why;
        // The blocks with coefficients, as the filter sees them: a whole
        // 8x8 block when any of its four has some.
        uint16_t nz = 0;
        for (uint32_t blk = 0; blk < 16; ++blk) {
            const uint32_t bx = (blk / 4) % 2 * 2 + blk % 2, by = blk / 8 * 2 + (blk % 4) / 2;
            bool any = totals_[size_t(mb) * 24 + blk] != 0;
            if (t8)
                for (uint32_t i = 0; i < 4; ++i)
                    any = any || totals_[size_t(mb) * 24 + blk / 4 * 4 + i] != 0;
            if (any)
                nz = uint16_t(nz | 1u << (by * 4 + bx));
        }
        nz_[mb] = nz;
        if (const char *why = Compensate(mb))
            return why;
        for (uint32_t blk = 0; blk < 16; blk += t8 ? 4 : 1) {
            if (!(cbp >> (blk / 4) & 1))
                continue;
            int r[64];
            const uint32_t n = t8 ? 8 : 4;
            if (t8)
                BlockResidual8(k.luma8[blk / 4], int(qp_), lists_.l8[1], r);
            else
                BlockResidual(k.luma[blk], int(qp_), lists_.l4[3], nullptr, r);
            const uint32_t ox = (blk / 4) % 2 * 8 + blk % 2 * 4, oy = blk / 8 * 8 + (blk % 4) / 2 * 4;
            for (uint32_t y = 0; y < n; ++y)
                for (uint32_t x = 0; x < n; ++x) {
                    uint8_t &v = Luma(mb, ox + x, oy + y);
                    v = Clip(v + r[n * y + x]);
                }
        }
        AddChroma(mb, k, 3);
        return nullptr;
    }

    // The prediction of an inter macroblock from its blocks' motion.
    const char *Compensate(uint32_t mb)
    {
        const int x0 = int(mb % columns_) * 16, y0 = int(mb / columns_) * 16;
        for (uint32_t b = 0; b < 16; ++b) {
            const int bx = int(b % 4) * 4, by = int(b / 4) * 4;
            // Each list's prediction of the block: 16 luma, 4 Cb, 4 Cr samples.
            int pred[2][24];
            bool used[2] = {false, false};
            for (uint32_t l = 0; l < 2; ++l) {
                const int ref = ref_[l][size_t(mb) * 16 + b];
                if (ref < 0)
                    continue;
                RefSource *source = l ? inter_.refs1 : inter_.refs;
                const RefPlanes *r = source ? source->Get(uint32_t(ref)) : nullptr;
                if (!r)
                    return "a reference the job does not name";
                used[l] = true;
                const int mvx = mv_[l][size_t(mb) * 32 + 2 * b], mvy = mv_[l][size_t(mb) * 32 + 2 * b + 1];
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        pred[l][4 * y + x] = LumaSample(*r, 4 * (x0 + bx + x) + mvx, 4 * (y0 + by + y) + mvy);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 2; ++x) {
                        const int cx = x0 / 2 + bx / 2 + x, cy = y0 / 2 + by / 2 + y;
                        pred[l][16 + 2 * y + x] =
                            ChromaSample(r->cb, r->width / 2, r->height / 2, 8 * cx + mvx, 8 * cy + mvy);
                        pred[l][20 + 2 * y + x] =
                            ChromaSample(r->cr, r->width / 2, r->height / 2, 8 * cx + mvx, 8 * cy + mvy);
                    }
            }
            if (!used[0] && !used[1])
                return "a reference the job does not name";
            // One list's prediction, weighted when explicit; both lists'
            // average rounding up, or weighted explicitly or implicitly.
            const InterSetup &w = inter_;
            const int r0 = ref_[0][size_t(mb) * 16 + b], r1 = ref_[1][size_t(mb) * 16 + b];
            int out[24];
            for (int i = 0; i < 24; ++i) {
                const int c = i < 16 ? 0 : i < 20 ? 1 : 2, logWd = w.logWd[c ? 1 : 0];
                if (used[0] && used[1]) {
                    if (w.weighted)
                        out[i] = ClipByte(((pred[0][i] * w.weight[0][r0][c] + pred[1][i] * w.weight[1][r1][c] +
                                            (1 << logWd)) >> (logWd + 1)) +
                                          ((w.offset[0][r0][c] + w.offset[1][r1][c] + 1) >> 1));
                    else if (w.implicit)
                        out[i] = ClipByte((pred[0][i] * w.implicitWeight[r1][r0][0] +
                                           pred[1][i] * w.implicitWeight[r1][r0][1] + 32) >> 6);
                    else
                        out[i] = (pred[0][i] + pred[1][i] + 1) >> 1;
                } else {
                    const uint32_t l = used[0] ? 0 : 1;
                    const int rl = l ? r1 : r0;
                    out[i] = w.weighted ? Weighted(pred[l][i], w.weight[l][rl][c], w.offset[l][rl][c], logWd) : pred[l][i];
                }
            }
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    Luma(mb, uint32_t(bx + x), uint32_t(by + y)) = uint8_t(out[4 * y + x]);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    Chroma(cb_, mb, uint32_t(bx / 2 + x), uint32_t(by / 2 + y)) = uint8_t(out[16 + 2 * y + x]);
                    Chroma(cr_, mb, uint32_t(bx / 2 + x), uint32_t(by / 2 + y)) = uint8_t(out[20 + 2 * y + x]);
                }
        }
        return nullptr;
    }

    const char *Predict4x4(uint32_t mb, uint32_t blk, int mode)
    {
        const int ox = int((blk / 4) % 2 * 8 + blk % 2 * 4), oy = int(blk / 8 * 8 + (blk % 4) / 2 * 4);
        int t[8], l[4];
        for (int i = 0; i < 8; ++i)
            t[i] = LumaAt(mb, ox + i, oy - 1, blk);
        for (int i = 0; i < 4; ++i)
            l[i] = LumaAt(mb, ox - 1, oy + i, blk);
        const int c = LumaAt(mb, ox - 1, oy - 1, blk);
        if (t[4] < 0 && t[3] >= 0)
            for (int i = 4; i < 8; ++i)
                t[i] = t[3];
        const bool hasTop = t[0] >= 0, hasLeft = l[0] >= 0;
        // p(x, -1) for x = -1..7 and p(-1, y) for y = -1..3.
        auto P = [&](int x, int y) { return y < 0 ? (x < 0 ? c : t[x]) : l[y]; };
        const bool needs[9][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 1},
                                  {1, 1, 1}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}};
        if ((needs[mode][0] && !hasTop) || (needs[mode][1] && !hasLeft) || (needs[mode][2] && c < 0))
            return "an intra prediction from samples that are not available";
        int pred[4][4];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int v = 0;
                switch (mode) {
                case 0:
                    v = P(x, -1);
                    break;
                case 1:
                    v = P(-1, y);
                    break;
                case 2: {
                    int sum = 0;
                    for (int i = 0; i < 4; ++i)
                        sum += (hasTop ? t[i] : 0) + (hasLeft ? l[i] : 0);
                    v = hasTop && hasLeft ? (sum + 4) >> 3 : hasTop || hasLeft ? (sum + 2) >> 2 : 128;
                    break;
                }
                case 3:
                    v = x == 3 && y == 3 ? (P(6, -1) + 3 * P(7, -1) + 2) >> 2
                                         : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
                    break;
                case 4:
                    v = x > y   ? (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2
                        : x < y ? (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2
                                : (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
                    break;
                case 5: {
                    const int z = 2 * x - y, k = x - (y >> 1);
                    v = z >= 0 && z % 2 == 0 ? (P(k - 1, -1) + P(k, -1) + 1) >> 1
                        : z > 0              ? (P(k - 2, -1) + 2 * P(k - 1, -1) + P(k, -1) + 2) >> 2
                        : z == -1            ? (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2
                                             : (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
                    break;
                }
                case 6: {
                    const int z = 2 * y - x, k = y - (x >> 1);
                    v = z >= 0 && z % 2 == 0 ? (P(-1, k - 1) + P(-1, k) + 1) >> 1
                        : z > 0              ? (P(-1, k - 2) + 2 * P(-1, k - 1) + P(-1, k) + 2) >> 2
                        : z == -1            ? (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2
                                             : (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
                    break;
                }
                case 7: {
                    const int k = x + (y >> 1);
                    v = y % 2 == 0 ? (P(k, -1) + P(k + 1, -1) + 1) >> 1
                                   : (P(k, -1) + 2 * P(k + 1, -1) + P(k + 2, -1) + 2) >> 2;
                    break;
                }
                default: {
                    const int z = x + 2 * y, k = y + (x >> 1);
                    v = z > 5    ? P(-1, 3)
                        : z == 5 ? (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2
                        : z % 2 == 0 ? (P(-1, k) + P(-1, k + 1) + 1) >> 1
                                     : (P(-1, k) + 2 * P(-1, k + 1) + P(-1, k + 2) + 2) >> 2;
                    break;
                }
                }
                pred[y][x] = v;
            }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                Luma(mb, uint32_t(ox + x), uint32_t(oy + y)) = uint8_t(pred[y][x]);
        return nullptr;
    }

    const char *PredictChroma(uint32_t mb, uint32_t mode)
    {
        for (std::vector<uint8_t> *plane : {&cb_, &cr_}) {
            int t[8], l[8];
            bool hasTop = true, hasLeft = true;
            for (int i = 0; i < 8; ++i) {
                t[i] = ChromaAt(*plane, mb, i, -1);
                l[i] = ChromaAt(*plane, mb, -1, i);
                hasTop = hasTop && t[i] >= 0;
                hasLeft = hasLeft && l[i] >= 0;
            }
            const int c = ChromaAt(*plane, mb, -1, -1);
            int pred[8][8];
            if (mode == 0) {
                for (int by = 0; by < 2; ++by)
                    for (int bx = 0; bx < 2; ++bx) {
                        int st = 0, sl = 0;
                        for (int i = 0; i < 4; ++i)
                            st += hasTop ? t[4 * bx + i] : 0, sl += hasLeft ? l[4 * by + i] : 0;
                        int dc = 128;
                        if (bx == by)
                            dc = hasTop && hasLeft ? (st + sl + 4) >> 3
                                 : hasTop          ? (st + 2) >> 2
                                 : hasLeft         ? (sl + 2) >> 2
                                                   : 128;
                        else if (bx == 1)
                            dc = hasTop ? (st + 2) >> 2 : hasLeft ? (sl + 2) >> 2 : 128;
                        else
                            dc = hasLeft ? (sl + 2) >> 2 : hasTop ? (st + 2) >> 2 : 128;
                        for (int y = 0; y < 4; ++y)
                            for (int x = 0; x < 4; ++x)
                                pred[4 * by + y][4 * bx + x] = dc;
                    }
            } else if (mode == 1 || mode == 2) {
                if (!(mode == 1 ? hasLeft : hasTop))
                    return "an intra prediction from samples that are not available";
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        pred[y][x] = mode == 1 ? l[y] : t[x];
            } else {
                if (!hasTop || !hasLeft || c < 0)
                    return "an intra prediction from samples that are not available";
                int h = 0, v = 0;
                for (int i = 0; i < 4; ++i) {
                    h += (i + 1) * (t[4 + i] - (2 - i < 0 ? c : t[2 - i]));
                    v += (i + 1) * (l[4 + i] - (2 - i < 0 ? c : l[2 - i]));
                }
                const int pa = 16 * (l[7] + t[7]), pb = (34 * h + 32) >> 6, pc = (34 * v + 32) >> 6;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        pred[y][x] = Clip((pa + pb * (x - 3) + pc * (y - 3) + 16) >> 5);
            }
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    Chroma(*plane, mb, x, y) = uint8_t(pred[y][x]);
        }
        return nullptr;
    }

    uint32_t columns_, first_, end_, qp_;
    int chromaOffset_[2];
    bool transform8x8_;
    const ScalingLists &lists_;
    InterSetup inter_;
    bool constrained_ = inter_.refs && inter_.constrained;
    uint32_t skipLeft_ = 0;
    bool needRun_ = true;
    uint32_t width_, rows_;
    std::vector<uint8_t> luma_, cb_, cr_;
    std::vector<Kind> kind_;
    std::vector<uint8_t> modes_;
    std::vector<uint8_t> totals_; // per macroblock: 16 luma, 4 Cb and 4 Cr blocks' TotalCoeff
    std::vector<int16_t> mv_[2];  // per list and macroblock: the 4x4 blocks' vectors, raster order
    std::vector<int8_t> ref_[2];  // and their indices, -1 none
    std::vector<uint16_t> nz_;    // the luma 4x4 blocks with coefficients (raster bits)
    std::vector<uint8_t> eight_;  // whether the luma was transformed in 8x8 blocks
    uint16_t assigned_ = 0;       // the current macroblock's 4x4 blocks with their motion
    int directMb_ = -1;           // the macroblock the direct indices and vectors are of
    int directRef_[2] = {-1, -1}, directMv_[2][2] = {};
    bool directZero_ = false;
};

// ---- The loop filter of intra pictures -----------------------------------------------------

// alpha' and beta' by index, and tC0 of bS 3 by indexA.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   4,   4,
                                5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20, 22,  25,  28,  32,  36,  40,  45,
                                50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
                               6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
constexpr uint8_t kTc0[3][52] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 8, 10, 11, 12, 13, 15, 17},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25}};

// What the filter knows of a macroblock: its QPs (luma, Cb, Cr; an I_PCM
// one's those of QP 0), then bit 0 whether its luma has only the 8x8
// blocks' edges and bit 1 whether it is an inter one; its slice's entry; for
// an inter one its luma 4x4 blocks (raster order) with coefficients, their
// references (frame positions) and vectors.
struct FilterMb {
    uint8_t qp[4];
    uint32_t slice;
    uint16_t coded = 0;
    uint8_t ref[2][16] = {};
    int16_t mv[2][16][2] = {};
};
constexpr uint32_t kFilterMotionBytes = 162; // after the samples: coded, references, vectors
struct FilterSlice {
    uint32_t first;
    uint8_t idc;
    int offsetA, offsetB;
};

// Filters one line across an edge: p[-k] the samples before it, q[k] after,
// 'step' apart.
void FilterLine(uint8_t *q, int step, int bS, int alpha, int beta, int indexA, bool chroma)
{
    auto at = [&](int k) -> uint8_t & { return q[k * step]; };
    const int p0 = at(-1), p1 = at(-2), q0 = at(0), q1 = at(1);
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta))
        return;
    const int p2 = chroma ? 0 : at(-3), q2 = chroma ? 0 : at(2);
    const bool ap = !chroma && std::abs(p2 - p0) < beta, aq = !chroma && std::abs(q2 - q0) < beta;
    if (bS < 4) {
        const int tc0 = kTc0[bS - 1][indexA], tc = chroma ? tc0 + 1 : tc0 + ap + aq;
        const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
        at(-1) = uint8_t(std::clamp(p0 + delta, 0, 255));
        at(0) = uint8_t(std::clamp(q0 - delta, 0, 255));
        if (ap)
            at(-2) = uint8_t(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1, -tc0, tc0));
        if (aq)
            at(1) = uint8_t(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1, -tc0, tc0));
        return;
    }
    const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap && strong) {
        const int p3 = at(-4);
        at(-1) = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        at(-2) = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        at(-3) = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        at(-1) = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && strong) {
        const int q3 = at(3);
        at(0) = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        at(1) = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        at(2) = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        at(0) = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// The strength of the edge between 4x4 block pb of p and qb of q: 4 on
// macroblock edges and 3 inside where either side is intra, 2 where either
// block has coefficients, 1 where they predict from other pictures or
// another number of vectors, or where their vectors for a picture differ by
// 4 quarter samples (for a picture used twice, in both pairings), else 0.
int Strength(const FilterMb &p, uint32_t pb, const FilterMb &q, uint32_t qb, bool mbEdge)
{
    if (!(p.qp[3] & 2) || !(q.qp[3] & 2))
        return mbEdge ? 4 : 3;
    if ((p.coded >> pb & 1) || (q.coded >> qb & 1))
        return 2;
    auto apart = [](const int16_t *a, const int16_t *b) { return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4; };
    const uint8_t p0 = p.ref[0][pb], p1 = p.ref[1][pb], q0 = q.ref[0][qb], q1 = q.ref[1][qb];
    const int np = (p0 != 0xFF) + (p1 != 0xFF), nq = (q0 != 0xFF) + (q1 != 0xFF);
    if (np != nq)
        return 1;
    if (np == 1) {
        const uint32_t lp = p0 != 0xFF ? 0 : 1, lq = q0 != 0xFF ? 0 : 1;
        return p.ref[lp][pb] != q.ref[lq][qb] || apart(p.mv[lp][pb], q.mv[lq][qb]) ? 1 : 0;
    }
    if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0)))
        return 1;
    const int16_t *pa = p.mv[0][pb], *pc = p.mv[1][pb], *qa = q.mv[0][qb], *qc = q.mv[1][qb];
    if (p0 != p1) {
        // Each picture's vectors compared.
        return p0 == q0 ? (apart(pa, qa) || apart(pc, qc) ? 1 : 0) : (apart(pa, qc) || apart(pc, qa) ? 1 : 0);
    }
    return (apart(pa, qa) || apart(pc, qc)) && (apart(pa, qc) || apart(pc, qa)) ? 1 : 0;
}

// The loop filter over a picture in planes of 'columns' macroblocks across.
void FilterPicture(std::vector<uint8_t> *planes, uint32_t columns, uint32_t count, const std::vector<FilterMb> &mbs,
                   const std::vector<FilterSlice> &slices)
{
    for (uint32_t mb = 0; mb < count; ++mb) {
        const FilterMb &m = mbs[mb];
        const FilterSlice &s = slices[m.slice];
        if (s.idc == 1)
            continue;
        const uint32_t col = mb % columns, row = mb / columns;
        const bool left = col > 0 && (s.idc == 0 || mbs[mb - 1].slice == m.slice);
        const bool top = row > 0 && (s.idc == 0 || mbs[mb - columns].slice == m.slice);
        for (uint32_t plane = 0; plane < 3; ++plane) {
            const bool chroma = plane != 0;
            const uint32_t n = chroma ? 8 : 16, width = columns * n;
            uint8_t *base = planes[plane].data() + size_t(row * n) * width + col * n;
            for (uint32_t dir = 0; dir < 2; ++dir) {
                const bool vertical = dir == 0;
                for (uint32_t e = 0; e < n; e += 4) {
                    if (e == 0 && !(vertical ? left : top))
                        continue;
                    if (!chroma && (m.qp[3] & 1) && e % 8 != 0)
                        continue;
                    const FilterMb &p = e > 0 ? m : mbs[vertical ? mb - 1 : mb - columns];
                    const int qpav = (p.qp[plane] + m.qp[plane] + 1) >> 1;
                    const int indexA = std::clamp(qpav + s.offsetA, 0, 51), indexB = std::clamp(qpav + s.offsetB, 0, 51);
                    // The luma edge this one lies on; each line's strength from
                    // the 4x4 blocks either side of it.
                    const uint32_t le = chroma ? 2 * e : e;
                    for (uint32_t k = 0; k < n; ++k) {
                        const uint32_t along = chroma ? k / 2 : k / 4;
                        const uint32_t qb = vertical ? along * 4 + le / 4 : le / 4 * 4 + along;
                        const uint32_t pb = le > 0 ? (vertical ? qb - 1 : qb - 4) : (vertical ? qb + 3 : qb + 12);
                        const int bS = Strength(p, pb, m, qb, le == 0);
                        if (bS == 0)
                            continue;
                        uint8_t *q = vertical ? base + size_t(k) * width + e : base + size_t(e) * width + k;
                        FilterLine(q, vertical ? 1 : int(width), bS, kAlpha[indexA], kBeta[indexB], indexA, chroma);
                    }
                }
            }
        }
    }
}

constexpr uint32_t kSliceEntryBytes = 864;

// The filter settings of n slice entries from 'entries' (first_mb_in_slice
// at byte 10, the alpha and beta offsets at 21 and 22,
// disable_deblocking_filter_idc at 861) of a picture of 'count'
// macroblocks; false with 'why' set when they cannot be followed.
bool ReadFilterSlices(VideoThread &t, uint32_t entries, uint32_t n, uint32_t count, std::vector<FilterSlice> *slices,
                      bool *any, const char **why)
{
    *why = nullptr;
    *any = false;
    if (n == 0 || n > count || n > 256) {
        *why = "slice entries the filter cannot follow";
        return false;
    }
    slices->resize(n);
    for (uint32_t s = 0; s < n; ++s) {
        uint8_t head[24], idc = 0;
        if (!t.Read(uint64_t(entries) + uint64_t(s) * kSliceEntryBytes, head, sizeof head) ||
            !t.Read(uint64_t(entries) + uint64_t(s) * kSliceEntryBytes + 861, &idc, 1))
            return false;
        const uint32_t first = uint32_t(head[10] | head[11] << 8);
        const int alpha = int8_t(head[21]), beta = int8_t(head[22]);
        if (idc > 2 || (s == 0 ? first != 0 : first <= (*slices)[s - 1].first) || first >= count ||
            std::abs(alpha) > 6 || std::abs(beta) > 6) {
            *why = "slice entries the filter cannot follow";
            return false;
        }
        (*slices)[s] = {first, idc, 2 * alpha, 2 * beta};
        *any = *any || idc != 1;
    }
    return true;
}

bool PutPcmMacroblock(VideoThread &t, uint32_t luma, uint32_t chroma, uint32_t lumaTiles, uint32_t chromaTiles,
                      uint32_t x0, uint32_t y0, const uint8_t *s)
{
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; x += 8)
            if (!t.Write(uint64_t(luma) + LumaOffset(lumaTiles, x0 + x, y0 + y), s + 16 * y + x, 8))
                return false;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; x += 4) {
            uint8_t pairs[8];
            for (uint32_t i = 0; i < 4; ++i) {
                pairs[2 * i] = s[256 + 8 * y + x + i];
                pairs[2 * i + 1] = s[320 + 8 * y + x + i];
            }
            if (!t.Write(uint64_t(chroma) + ChromaOffset(chromaTiles, x0 / 2 + x, y0 / 2 + y), pairs, 8))
                return false;
        }
    return true;
}

// The pipeline's stage-1 results by the macroblock-record buffer they
// belong to: the macroblocks' samples and which were decoded.
struct PipelinePicture {
    std::vector<uint8_t> samples;
    std::vector<bool> decoded;
    std::vector<FilterMb> filter; // the QPs the loop filter uses
};
std::map<uint32_t, PipelinePicture> &PipelineStore()
{
    static std::map<uint32_t, PipelinePicture> store;
    return store;
}

} // namespace

// Stage 1 of the pipeline (unit 0): dword 0 the slice's first macroblock
// record (the buffer at 256 bytes a macroblock), 6 its first macroblock, 7
// its count, 12 the slice data's address, 13 the bit, 14 the bytes, 15 the
// slice-type code, 1 the structure, 4 the QP, 5 the columns (bits 16-23)
// and chroma format, 11 the 8x8-transform flag. The macroblocks are those
// of the single-picture job's entropy stage.
bool RunH264PipelineEntropy(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (r[15] != 0 || r[1] != 0)
        return Fault(t, "only progressive I slices are modelled");
    const uint32_t first = r[6], count = r[7];
    if (count > (1u << 16) || r[14] > (1u << 21))
        return false;
    std::vector<uint8_t> data(r[14]);
    if (!data.empty() && !t.Read(r[12], data.data(), uint32_t(data.size())))
        return false;
    const uint32_t key = r[0] - first * 256;
    PipelinePicture &p = PipelineStore()[key];
    if (t.Index() == 0) {
        p.samples.clear();
        p.decoded.clear();
    }
    if (p.decoded.size() < first + count) {
        p.decoded.resize(first + count);
        p.samples.resize(size_t(first + count) * kPcmSamples);
        p.filter.resize(first + count);
    }
    const uint32_t columns = r[5] >> 16 & 0xFF;
    if (columns == 0 || (r[5] >> 28 & 3) != 1)
        return Fault(t, "only 4:2:0 slices are modelled");
    Bits bits{data, r[13] % 8};
    const ScalingLists flat;
    SliceDecoder slice(columns, first, first + count, r[4] & 0xFF, int8_t(r[4] >> 8), int8_t(r[4] >> 16),
                     (r[11] & 2) != 0, flat);
    for (uint32_t i = 0; i < count; ++i) {
        if (const char *why = slice.Decode(bits, data, first + i, p.samples.data() + size_t(first + i) * kPcmSamples))
            return Fault(t, why);
        slice.FilterQps(first + i, p.filter[first + i].qp);
    }
    for (uint32_t i = 0; i < count; ++i)
        p.decoded[first + i] = true;
    // The records themselves: a mark per macroblock, for the later stages.
    for (uint32_t i = 0; i < count; ++i)
        if (!t.WriteWord(uint64_t(r[0]) + uint64_t(i) * 256, kPcmMark))
            return false;
    return true;
}

namespace
{

// The loop filter over a whole stage-1 result, by the slice entries from
// the record's dword 8 to the one the first record of group 2 (R3 records
// a group, constant 0xC30) names in its dword 8; a job without groups 2
// and 3 filters nothing. nullptr when done.
const char *FilterPipelinePicture(VideoThread &t, const uint32_t *r, uint32_t columns, PipelinePicture &p)
{
    const uint32_t count = uint32_t(p.decoded.size());
    uint32_t groupRecords = 0, last = 0;
    if (!ReadConst(t, 0xC30, &groupRecords))
        return "the picture's records cannot be read";
    if (groupRecords == 0 || groupRecords > 64)
        return "slice entries the filter cannot follow";
    if (2 * groupRecords >= t.Unit().threads)
        return nullptr; // groups 2 and 3, the filter's, are not in this job
    if (!t.ReadWord(t.RecordAddress() + 64ull * 2 * groupRecords + 32, &last) || last < r[8] ||
        (last - r[8]) % kSliceEntryBytes != 0)
        return "slice entries the filter cannot follow";
    std::vector<FilterSlice> slices;
    bool any = false;
    const char *why = nullptr;
    if (!ReadFilterSlices(t, r[8], (last - r[8]) / kSliceEntryBytes + 1, count, &slices, &any, &why))
        return why ? why : "slice entries the filter cannot follow";
    if (!any)
        return nullptr;
    if (columns > 512 || std::find(p.decoded.begin(), p.decoded.end(), false) != p.decoded.end())
        return "a picture outside the filter's model";
    const uint32_t rows = (count + columns - 1) / columns, width = 16 * columns;
    std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size_t(width) * 16 * rows),
                                      std::vector<uint8_t>(size_t(width) * 4 * rows),
                                      std::vector<uint8_t>(size_t(width) * 4 * rows)};
    uint32_t slice = 0;
    for (uint32_t mb = 0; mb < count; ++mb) {
        while (slice + 1 < slices.size() && slices[slice + 1].first <= mb)
            ++slice;
        p.filter[mb].slice = slice;
        const uint8_t *s = p.samples.data() + size_t(mb) * kPcmSamples;
        const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
        for (uint32_t y = 0; y < 16; ++y)
            std::memcpy(&planes[0][size_t(y0 + y) * width + x0], s + 16 * y, 16);
        for (uint32_t y = 0; y < 8; ++y) {
            std::memcpy(&planes[1][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], s + 256 + 8 * y, 8);
            std::memcpy(&planes[2][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], s + 320 + 8 * y, 8);
        }
    }
    FilterPicture(planes, columns, count, p.filter, slices);
    for (uint32_t mb = 0; mb < count; ++mb) {
        uint8_t *s = p.samples.data() + size_t(mb) * kPcmSamples;
        const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
        for (uint32_t y = 0; y < 16; ++y)
            std::memcpy(s + 16 * y, &planes[0][size_t(y0 + y) * width + x0], 16);
        for (uint32_t y = 0; y < 8; ++y) {
            std::memcpy(s + 256 + 8 * y, &planes[1][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], 8);
            std::memcpy(s + 320 + 8 * y, &planes[2][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], 8);
        }
    }
    return nullptr;
}

} // namespace

// Stage 3 (unit 3): the first record of the first group writes the whole
// picture whose records dword 11 names (loop-filtered by its slice entries
// when they ask for it), into the target of constants 0xB28 and 0xB2C
// (tiles across 0xB20 and 0xB24, columns 0xB34); the other records carry
// no modelled work.
bool RunH264PipelineRecon(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (t.Index() != 0)
        return true;
    uint32_t lumaTiles = 0, chromaTiles = 0, luma = 0, chroma = 0, columns = 0;
    if (!ReadConst(t, 0xB20, &lumaTiles) || !ReadConst(t, 0xB24, &chromaTiles) || !ReadConst(t, 0xB28, &luma) ||
        !ReadConst(t, 0xB2C, &chroma) || !ReadConst(t, 0xB34, &columns))
        return false;
    if (r[5] != 0 || columns == 0)
        return Fault(t, "only progressive frames are modelled");
    // Stage 1 dequantised with the flat matrix: this picture's intra lists
    // (from 0xD80) must be flat.
    for (uint32_t i = 0; i < 48; ++i) {
        uint32_t w = 0;
        if (!ReadConst(t, 0xD80 + 4 * i, &w))
            return false;
        if (w != 16)
            return Fault(t, "scaling matrices are not modelled");
    }
    auto it = PipelineStore().find(r[11]);
    if (it == PipelineStore().end())
        return Fault(t, "a stage without its stage-1 result");
    PipelinePicture &p = it->second;
    if (const char *why = FilterPipelinePicture(t, r, columns, p))
        return Fault(t, why);
    for (uint32_t mb = 0; mb < p.decoded.size(); ++mb)
        if (p.decoded[mb] && !PutPcmMacroblock(t, luma, chroma, lumaTiles, chromaTiles, (mb % columns) * 16,
                                               (mb / columns) * 16, p.samples.data() + size_t(mb) * kPcmSamples))
            return false;
    PipelineStore().erase(it);
    return true;
}

// The stage-1 result kept for record buffer 'key' written into the target
// of constants 0xB20-0xB34, loop-filtered by the n slice entries at
// 'entries' when they ask for it; false (the job faults) without a result
// or with entries the filter cannot follow.
bool WriteH264PipelineResult(VideoThread &t, uint32_t key, uint32_t entries, uint32_t n)
{
    uint32_t lumaTiles = 0, chromaTiles = 0, luma = 0, chroma = 0, columns = 0;
    if (!ReadConst(t, 0xB20, &lumaTiles) || !ReadConst(t, 0xB24, &chromaTiles) || !ReadConst(t, 0xB28, &luma) ||
        !ReadConst(t, 0xB2C, &chroma) || !ReadConst(t, 0xB34, &columns) || columns == 0 || columns > 512)
        return false;
    auto it = PipelineStore().find(key);
    if (it == PipelineStore().end())
        return Fault(t, "a stage without its stage-1 result");
    PipelinePicture &p = it->second;
    const uint32_t count = uint32_t(p.decoded.size());
    std::vector<FilterSlice> slices;
    bool any = false;
    const char *why = nullptr;
    if (!ReadFilterSlices(t, entries, n, count, &slices, &any, &why))
        return Fault(t, why ? why : "slice entries the filter cannot follow");
    if (any) {
        if (std::find(p.decoded.begin(), p.decoded.end(), false) != p.decoded.end())
            return Fault(t, "a picture outside the filter's model");
        const uint32_t rows = (count + columns - 1) / columns, width = 16 * columns;
        std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size_t(width) * 16 * rows),
                                          std::vector<uint8_t>(size_t(width) * 4 * rows),
                                          std::vector<uint8_t>(size_t(width) * 4 * rows)};
        uint32_t slice = 0;
        for (uint32_t mb = 0; mb < count; ++mb) {
            while (slice + 1 < slices.size() && slices[slice + 1].first <= mb)
                ++slice;
            p.filter[mb].slice = slice;
            const uint8_t *s = p.samples.data() + size_t(mb) * kPcmSamples;
            const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
            for (uint32_t y = 0; y < 16; ++y)
                std::memcpy(&planes[0][size_t(y0 + y) * width + x0], s + 16 * y, 16);
            for (uint32_t y = 0; y < 8; ++y) {
                std::memcpy(&planes[1][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], s + 256 + 8 * y, 8);
                std::memcpy(&planes[2][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], s + 320 + 8 * y, 8);
            }
        }
        FilterPicture(planes, columns, count, p.filter, slices);
        for (uint32_t mb = 0; mb < count; ++mb) {
            uint8_t *s = p.samples.data() + size_t(mb) * kPcmSamples;
            const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
            for (uint32_t y = 0; y < 16; ++y)
                std::memcpy(s + 16 * y, &planes[0][size_t(y0 + y) * width + x0], 16);
            for (uint32_t y = 0; y < 8; ++y) {
                std::memcpy(s + 256 + 8 * y, &planes[1][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], 8);
                std::memcpy(s + 320 + 8 * y, &planes[2][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], 8);
            }
        }
    }
    for (uint32_t mb = 0; mb < count; ++mb)
        if (p.decoded[mb] && !PutPcmMacroblock(t, luma, chroma, lumaTiles, chromaTiles, (mb % columns) * 16,
                                               (mb / columns) * 16, p.samples.data() + size_t(mb) * kPcmSamples))
            return false;
    PipelineStore().erase(it);
    return true;
}

// The entropy stage hands its slice to the reconstruction stage in the
// record of the slice's first macroblock, past the bytes the macroblock's
// result takes: where the slice data starts and its slice words.
constexpr uint32_t kHandoffOffset = 768;
constexpr uint32_t kHandoffMark = 0x4C535001; // "\1PSL"
struct Handoff {
    uint32_t mark, data, bit, bytes, qp, format, flags, first, end, type;
};

bool RunH264Entropy(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    uint32_t columns = 0, records = 0, bitstream = 0;
    if (!ReadConst(t, 0x010, &columns) || !ReadConst(t, 0x760, &records) || !ReadConst(t, 0x780, &bitstream))
        return false;
    if ((r[15] != 0 && r[15] != 5 && r[15] != 23) || r[1] != 0 || columns == 0)
        return Fault(t, "only progressive I, P and B slices are modelled");
    const uint32_t end = r[3], firstMb = r[6];
    if (end <= firstMb || r[14] > (1u << 21) || r[12] > (1u << 28))
        return false;
    if ((r[5] >> 28 & 3) != 1 || (r[4] & 0xFF) > 51 || end > (1u << 16))
        return Fault(t, "only 4:2:0 slices are modelled");
    const Handoff h = {kHandoffMark, bitstream + r[12], r[13] % 8, r[14], r[4], r[5], r[11], firstMb, end, r[15]};
    return t.Write(uint64_t(records) + uint64_t(firstMb) * kMbRecordBytes + kHandoffOffset, &h, sizeof h);
}

namespace
{

// The second record of the last slice (dword 7's low half the picture's
// end, dword 8 the slice's entry offset): the loop filter over the whole
// picture, by the slice entries from constant 0x764 (first_mb_in_slice,
// the alpha and beta offsets, disable_deblocking_filter_idc), the QPs each
// record carries, and the picture written again.
bool FilterH264Picture(VideoThread &t, const uint32_t *r)
{
    uint32_t lumaTiles = 0, chromaTiles = 0, luma = 0, chroma = 0, columns = 0, records = 0, entries = 0;
    if (!ReadConst(t, 0x010, &lumaTiles) || !ReadConst(t, 0x014, &chromaTiles) || !ReadConst(t, 0x018, &luma) ||
        !ReadConst(t, 0x01C, &chroma) || !ReadConst(t, 0x024, &columns) || !ReadConst(t, 0x028, &records) ||
        !ReadConst(t, 0x764, &entries))
        return false;
    const uint32_t count = r[7] & 0xFFFF;
    if (columns == 0 || columns > 512 || count == 0)
        return Fault(t, "a picture outside the filter's model");
    std::vector<FilterSlice> slices;
    bool any = false;
    const char *why = nullptr;
    if (!ReadFilterSlices(t, entries, r[8] / kSliceEntryBytes + 1, count, &slices, &any, &why))
        return why ? Fault(t, why) : false;
    if (!any)
        return true;
    const uint32_t rows = (count + columns - 1) / columns, width = 16 * columns;
    std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size_t(width) * 16 * rows),
                                      std::vector<uint8_t>(size_t(width) * 4 * rows),
                                      std::vector<uint8_t>(size_t(width) * 4 * rows)};
    std::vector<FilterMb> mbs(count);
    uint32_t slice = 0;
    for (uint32_t mb = 0; mb < count; ++mb) {
        uint8_t record[16 + kPcmSamples + kFilterMotionBytes];
        if (!t.Read(uint64_t(records) + uint64_t(mb) * kMbRecordBytes, record, sizeof record))
            return false;
        uint32_t mark;
        std::memcpy(&mark, record, 4);
        if (mark != kPcmMark)
            return Fault(t, "a macroblock without its entropy-stage record");
        while (slice + 1 < slices.size() && slices[slice + 1].first <= mb)
            ++slice;
        mbs[mb] = {{record[4], record[5], record[6], record[7]}, slice};
        const uint8_t *motion = record + 16 + kPcmSamples;
        std::memcpy(&mbs[mb].coded, motion, 2);
        std::memcpy(mbs[mb].ref, motion + 2, 32);
        std::memcpy(mbs[mb].mv, motion + 34, 128);
        const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
        for (uint32_t y = 0; y < 16; ++y)
            std::memcpy(&planes[0][size_t(y0 + y) * width + x0], record + 16 + 16 * y, 16);
        for (uint32_t y = 0; y < 8; ++y) {
            std::memcpy(&planes[1][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], record + 16 + 256 + 8 * y, 8);
            std::memcpy(&planes[2][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], record + 16 + 320 + 8 * y, 8);
        }
    }
    FilterPicture(planes, columns, count, mbs, slices);
    for (uint32_t mb = 0; mb < count; ++mb) {
        uint8_t s[kPcmSamples];
        const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
        for (uint32_t y = 0; y < 16; ++y)
            std::memcpy(s + 16 * y, &planes[0][size_t(y0 + y) * width + x0], 16);
        for (uint32_t y = 0; y < 8; ++y) {
            std::memcpy(s + 256 + 8 * y, &planes[1][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], 8);
            std::memcpy(s + 320 + 8 * y, &planes[2][size_t(y0 / 2 + y) * (width / 2) + x0 / 2], 8);
        }
        if (!PutPcmMacroblock(t, luma, chroma, lumaTiles, chromaTiles, x0, y0, s))
            return false;
    }
    return true;
}

} // namespace

// The first record of a slice (dword 0 its first macroblock, the low half
// of dword 7 its end): the slice the entropy stage handed over decoded with
// the picture's scaling lists, each macroblock's result kept in its record
// for the filter and written into the target.
namespace
{

// Each decoded picture's motion by its surface's luma address in 16 KB: the
// engine's co-located motion, which direct prediction reads.
std::map<uint32_t, ColMotion> &MotionStore()
{
    static std::map<uint32_t, ColMotion> store;
    return store;
}

// The list-0 pictures of a slice, read from the reference surfaces the
// unit pair's descriptors name (luma from byte 16k, chroma from 0x100 +
// 16k for frame position k; word 0 the address in 16 KB with the kind in
// the top bits, word 1 the sizes), each read once.
class SurfaceRefs final : public RefSource
{
public:
    SurfaceRefs(VideoThread &t, const uint8_t *list, uint32_t count, uint32_t lumaTiles, uint32_t chromaTiles,
                uint32_t width)
        : t_(t), count_(count), lumaTiles_(lumaTiles), chromaTiles_(chromaTiles), width_(width)
    {
        std::memcpy(list_, list, sizeof list_);
    }
    const RefPlanes *Get(uint32_t index) override
    {
        if (index >= count_ || list_[index] == 0xFF || (list_[index] & 0x7F) >= 16)
            return nullptr;
        const uint32_t k = list_[index] & 0x7F;
        RefPlanes &r = cache_[k];
        if (r.id >= 0)
            return &r;
        if (failed_ >> k & 1)
            return nullptr;
        failed_ |= 1u << k;
        uint32_t luma[2], chroma[2];
        if (!Descriptor(16 * k, luma) || !Descriptor(0x100 + 16 * k, chroma))
            return nullptr;
        if (luma[0] >> 20 != 0x172 || chroma[0] >> 20 != 0x174 || (luma[0] & 0x3FFFF) == 0 ||
            (chroma[0] & 0x3FFFF) == 0)
            return nullptr;
        const uint32_t w = (luma[1] & 0xFFFF) * 4, h = luma[1] >> 16;
        if (w != width_ || h == 0 || h > 4096 || (chroma[1] & 0xFFFF) != w / 2 || chroma[1] >> 16 != h / 2)
            return nullptr;
        // The pictures a slice holds stay within 192 MB.
        held_ += uint64_t(w) * h * 3 / 2;
        if (held_ > (uint64_t(192) << 20))
            return nullptr;
        const uint64_t yAt = uint64_t(luma[0] & 0x3FFFF) << 14, cAt = uint64_t(chroma[0] & 0x3FFFF) << 14;
        r.y.resize(size_t(w) * h), r.cb.resize(size_t(w) * h / 4), r.cr.resize(size_t(w) * h / 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; x += 8)
                if (!t_.Read(yAt + LumaOffset(lumaTiles_, x, y), &r.y[size_t(y) * w + x], 8))
                    return nullptr;
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w / 2; x += 4) {
                uint8_t pairs[8];
                if (!t_.Read(cAt + ChromaOffset(chromaTiles_, x, y), pairs, 8))
                    return nullptr;
                for (uint32_t i = 0; i < 4; ++i) {
                    r.cb[size_t(y) * (w / 2) + x + i] = pairs[2 * i];
                    r.cr[size_t(y) * (w / 2) + x + i] = pairs[2 * i + 1];
                }
            }
        r.width = w, r.height = h, r.id = int(k), r.key = luma[0] & 0x3FFFF;
        failed_ &= ~(1u << k);
        return &r;
    }

private:
    bool Descriptor(uint32_t offset, uint32_t *words)
    {
        const VideoUnitRun &u = t_.Unit();
        const uint32_t page = u.surfacePages[offset / 256];
        return page != 0 && t_.Read(uint64_t(page) + offset % 256, words, 8);
    }
    VideoThread &t_;
    uint8_t list_[32];
    uint32_t count_, lumaTiles_, chromaTiles_, width_;
    RefPlanes cache_[16];
    uint32_t failed_ = 0;
    uint64_t held_ = 0;
};

} // namespace

// The first record of a slice (dword 0 its first macroblock, the low half
// of dword 7 its end, dword 6 whether a P slice is weighted, dword 8 its
// slice entry's offset): the slice the entropy stage handed over decoded
// with the picture's scaling lists and, for a P slice, the list-0 pictures
// its entry names (num_ref_idx_l0_active_minus1 at byte 19, RefPicList[0]
// from byte 24, frame positions; a weighted one's denominators in dword 13
// and its weights in the entry), constrained intra prediction as the
// entropy stage's record said; each macroblock's result kept in its record
// for the filter and written into the target.
bool RunH264Recon(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (r[9] != 0)
        return r[11] != 1 || FilterH264Picture(t, r); // the slice's second record
    uint32_t lumaTiles = 0, chromaTiles = 0, luma = 0, chroma = 0, columns = 0, records = 0, entries = 0;
    if (!ReadConst(t, 0x010, &lumaTiles) || !ReadConst(t, 0x014, &chromaTiles) || !ReadConst(t, 0x018, &luma) ||
        !ReadConst(t, 0x01C, &chroma) || !ReadConst(t, 0x024, &columns) || !ReadConst(t, 0x028, &records) ||
        !ReadConst(t, 0x764, &entries))
        return false;
    if (columns == 0 || columns > 512 || r[5] != 0)
        return Fault(t, "only progressive frames are modelled");
    // The six 4x4 lists (dwords from 0x030) and the two 8x8 ones (halves
    // from 0x1B0), raster order.
    ScalingLists lists;
    for (uint32_t i = 0; i < 96; ++i) {
        uint32_t w = 0;
        if (!ReadConst(t, 0x030 + 4 * i, &w))
            return false;
        lists.l4[i / 16][i % 16] = int(w & 0xFF);
    }
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t w = 0;
        if (!ReadConst(t, 0x1B0 + 4 * i, &w))
            return false;
        lists.l8[i / 32][2 * (i % 32)] = int(w & 0xFF);
        lists.l8[i / 32][2 * (i % 32) + 1] = int(w >> 16 & 0xFF);
    }
    const uint32_t first = r[0], end = r[7] & 0xFFFF;
    Handoff h;
    if (!t.Read(uint64_t(records) + uint64_t(first) * kMbRecordBytes + kHandoffOffset, &h, sizeof h))
        return false;
    if (h.mark != kHandoffMark || h.first != first || h.end != end || first >= end || h.bytes > (1u << 21))
        return Fault(t, "a slice without its entropy-stage record");
    const bool predicted = h.type == 5 || h.type == 23, bi = h.type == 23;
    // The entry: its head, RefPicList (list 1 from byte 56), Weights (list 0
    // from byte 88: for each index luma, Cb, Cr, each a weight and an
    // offset), direct_spatial_mv_pred_flag at 859.
    uint8_t entry[kSliceEntryBytes] = {};
    if (predicted && !t.Read(uint64_t(entries) + r[8], entry, sizeof entry))
        return false;
    std::vector<uint8_t> data(h.bytes);
    if (!data.empty() && !t.Read(h.data, data.data(), uint32_t(data.size())))
        return false;
    Bits bits{data, h.bit};
    const uint32_t refsMinus1 = predicted ? entry[19] : 0, refs1Minus1 = bi ? entry[20] : 0;
    if (refsMinus1 > 31 || refs1Minus1 > 31)
        return Fault(t, "a reference list beyond 32 pictures");
    SurfaceRefs refs(t, predicted ? entry + 24 : entry, refsMinus1 + 1, lumaTiles, chromaTiles, 16 * columns);
    SurfaceRefs refs1(t, entry + 56, refs1Minus1 + 1, lumaTiles, chromaTiles, 16 * columns);
    InterSetup inter = {refsMinus1, &refs};
    inter.constrained = (h.format >> 24 & 1) != 0;
    if (bi) {
        inter.refs1Minus1 = refs1Minus1;
        inter.refs1 = &refs1;
        inter.spatial = entry[859] != 0;
        inter.inference8x8 = (h.flags & 1) != 0;
        inter.colLongTerm = (entry[56] & 0x80) != 0;
        if (const RefPlanes *col = refs1.Get(0)) {
            auto it = MotionStore().find(col->key);
            inter.col = it != MotionStore().end() ? &it->second : nullptr;
        }
    }
    if (predicted && r[6] == 1) {
        // Explicit weights: the denominators from dword 13, each list's
        // weights and offsets from the entry (list 1 from byte 472).
        inter.weighted = true;
        inter.logWd[0] = int(r[13] & 0xFFFF), inter.logWd[1] = int(r[13] >> 16);
        if (inter.logWd[0] > 7 || inter.logWd[1] > 7)
            return Fault(t, "a weight denominator beyond the range");
        for (uint32_t l = 0; l < (bi ? 2u : 1u); ++l)
            for (uint32_t i = 0; i <= (l ? refs1Minus1 : refsMinus1); ++i)
                for (uint32_t c = 0; c < 3; ++c) {
                    int16_t wo[2];
                    std::memcpy(wo, entry + 88 + 384 * l + (3 * i + c) * 4, 4);
                    if (wo[0] < -128 || wo[0] > 127 || wo[1] < -128 || wo[1] > 127)
                        return Fault(t, "a weight or offset beyond the range");
                    inter.weight[l][i][c] = wo[0], inter.offset[l][i][c] = wo[1];
                }
    } else if (bi && r[6] == 2) {
        // Implicit weights: the slice's table from constant 0x770 at dword
        // 13, two dwords for list-1 index j and list-0 index i at 8 (32j + i).
        uint32_t weights = 0;
        if (!ReadConst(t, 0x770, &weights))
            return false;
        inter.implicit = true;
        for (uint32_t j = 0; j <= refs1Minus1; ++j)
            for (uint32_t i = 0; i <= refsMinus1; ++i) {
                int32_t w[2];
                if (!t.Read(uint64_t(weights) + r[13] + 8ull * (32 * j + i), w, 8))
                    return false;
                if (w[0] < -128 || w[0] > 192 || w[1] < -128 || w[1] > 192)
                    return Fault(t, "an implicit weight beyond the range");
                inter.implicitWeight[j][i][0] = w[0], inter.implicitWeight[j][i][1] = w[1];
            }
    } else if (predicted && r[6] != 0) {
        return Fault(t, "a weighted prediction mode outside the range");
    }
    SliceDecoder slice(columns, first, end, h.qp & 0xFF, int8_t(h.qp >> 8), int8_t(h.qp >> 16), (h.flags & 2) != 0,
                     lists, predicted ? &inter : nullptr);
    // This picture's motion, kept with its surface for the pictures that
    // predict directly from it.
    // Surfaces come and go: the store keeps at most 64 pictures.
    if (MotionStore().size() >= 64 && MotionStore().count(luma >> 14) == 0) {
        auto victim = MotionStore().begin();
        if (inter.col && victim != MotionStore().end() && &victim->second == inter.col)
            ++victim;
        MotionStore().erase(victim);
    }
    ColMotion &motion = MotionStore()[luma >> 14];
    if (first == 0)
        motion.Resize(end);
    else if (motion.intra.size() < end) {
        ColMotion grown;
        grown.Resize(end);
        for (uint32_t l = 0; l < 2; ++l) {
            std::copy(motion.ref[l].begin(), motion.ref[l].end(), grown.ref[l].begin());
            std::copy(motion.mv[l].begin(), motion.mv[l].end(), grown.mv[l].begin());
        }
        std::copy(motion.intra.begin(), motion.intra.end(), grown.intra.begin());
        motion = std::move(grown);
    }
    uint8_t record[16 + kPcmSamples + kFilterMotionBytes] = {};
    std::memcpy(record, &kPcmMark, 4);
    for (uint32_t mb = first; mb < end; ++mb) {
        if (const char *why = slice.Decode(bits, data, mb, record + 16))
            return Fault(t, why);
        slice.FilterQps(mb, record + 4);
        slice.FilterMotion(mb, record + 16 + kPcmSamples);
        slice.StoreMotion(mb, motion);
        if (!t.Write(uint64_t(records) + uint64_t(mb) * kMbRecordBytes, record, sizeof record) ||
            !PutPcmMacroblock(t, luma, chroma, lumaTiles, chromaTiles, (mb % columns) * 16, (mb / columns) * 16,
                              record + 16))
            return false;
    }
    return true;
}

} // namespace simhw
