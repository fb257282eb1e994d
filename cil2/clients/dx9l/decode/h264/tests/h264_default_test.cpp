// The single-picture H.264 job through the runtime's decode entries on a
// started board: the picture tables on their own, the job as the engine
// read it, the drop rules, and intra pictures decoded by the engine's model
// and read back from the target's tiles, compared with the samples the
// test put into its own stream or rebuilt by its own reference decode
// (prediction, residual blocks, loop filter).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/h264/h264_decoder.h"
#include "decode/h264/picture_tables.h"
#include "decode/mpeg2.h"
#include "hw/hw_device.h"
#include "decode/tests/codec_fixture.h"
#include "sim/sandbox.h"

namespace
{

using namespace decodeguid;

// ---- The picture tables ------------------------------------------------------------------

// 8.4.1.2.3 and 8.4.2.3 in doubles, rounding as the integer forms do.
int32_t ClipD(int32_t lo, int32_t hi, int64_t v)
{
    return int32_t(v < lo ? lo : v > hi ? hi : v);
}

int32_t DirectReference(int32_t cur, int32_t poc0, int32_t poc1, bool longTerm)
{
    const int32_t td = ClipD(-128, 127, int64_t(poc1) - poc0);
    if (longTerm || td == 0 || poc1 == poc0)
        return 1024;
    const int32_t tb = ClipD(-128, 127, int64_t(cur) - poc0);
    const double half = std::fabs(double(td) / 2);
    const int32_t tx = int32_t(std::trunc((16384.0 + std::floor(half)) / td));
    return ClipD(-1024, 1023, int64_t(std::floor((double(tb) * tx + 32) / 64)));
}

TEST(H264PictureTables, DirectFactorsFollowTheStandardOverRandomOrderCounts)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> poc(-300, 300);
    for (int i = 0; i < 5000; ++i) {
        const int32_t cur = poc(rng), p0 = poc(rng), p1 = i % 10 == 0 ? p0 : poc(rng);
        const bool lt = i % 17 == 0;
        ASSERT_EQ(H264DirectFactor(cur, p0, p1, lt), DirectReference(cur, p0, p1, lt))
            << cur << " " << p0 << " " << p1 << " " << lt;
    }
    // The player's counts anywhere in 32 bits: differences never overflow.
    const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    for (const int32_t cur : extremes)
        for (const int32_t p0 : extremes)
            for (const int32_t p1 : extremes)
                ASSERT_EQ(H264DirectFactor(cur, p0, p1, false), DirectReference(cur, p0, p1, false))
                    << cur << " " << p0 << " " << p1;
}

TEST(H264PictureTables, ImplicitWeights)
{
    const struct {
        int32_t cur, poc0, poc1;
        bool longTerm;
        int32_t w0, w1;
    } rows[] = {
        {4, 0, 8, false, 32, 32},   // halfway: equal weights
        {2, 0, 8, false, 48, 16},   // nearer L0
        {6, 0, 8, false, 16, 48},   // nearer L1
        {4, 8, 8, false, 32, 32},   // same order counts
        {2, 0, 8, true, 32, 32},    // long-term
        {40, 0, 2, false, 32, 32},  // w1 past 128: default
        {-20, 0, 2, false, 32, 32}, // w1 below -64: default
        // Counts far apart: the differences clip instead of overflowing.
        {INT32_MAX, INT32_MIN, INT32_MAX, false, 0, 64},
        {INT32_MIN, INT32_MAX, INT32_MIN, false, 0, 64},
    };
    for (const auto &r : rows) {
        int32_t w0 = 0, w1 = 0;
        H264ImplicitWeight(r.cur, r.poc0, r.poc1, r.longTerm, &w0, &w1);
        EXPECT_EQ(w0, r.w0) << r.cur << " " << r.poc0 << " " << r.poc1;
        EXPECT_EQ(w1, r.w1) << r.cur << " " << r.poc0 << " " << r.poc1;
    }
}

TEST(H264PictureTables, ScalingListsComeOutInRasterOrder)
{
    uint8_t matrix[224];
    for (uint32_t i = 0; i < 224; ++i)
        matrix[i] = uint8_t(i);
    uint32_t l4[96];
    uint16_t l8[128];
    H264ScalingListsToRaster(matrix, l4, l8);
    // Raster row 1 of a 4x4 block is zigzag 2, 4, 7, 12.
    EXPECT_EQ(l4[4], 2u);
    EXPECT_EQ(l4[5], 4u);
    EXPECT_EQ(l4[6], 7u);
    EXPECT_EQ(l4[7], 12u);
    EXPECT_EQ(l4[16 + 15], 16u + 15);
    const uint16_t row0[8] = {0, 1, 5, 6, 14, 15, 27, 28};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(l8[i], 96 + row0[i]);
    EXPECT_EQ(l8[63], 96 + 63);
    EXPECT_EQ(l8[64 + 8], 160 + 2) << "second 8x8 list, raster (0, 1) is zigzag 2";
}

TEST(H264PictureTables, LargestSlicesFirstBeyondFour)
{
    DXVA_Slice_H264_Long s[5] = {};
    const uint32_t sizes[5] = {10, 40, 40, 5, 20};
    for (uint32_t i = 0; i < 5; ++i)
        s[i].SliceBytesInBuffer = sizes[i];
    uint32_t order[5];
    H264LargestFirstOrder(s, 5, order);
    const uint32_t want[5] = {1, 2, 4, 0, 3};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(order[i], want[i]) << i;
    H264LargestFirstOrder(s, 4, order);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(order[i], i) << "four slices keep their order";
}

// ---- Through the decode entries ---------------------------------------------------------

// The engine's 8-bit luma and chroma-pair tiles as this test reads them.
uint32_t LumaAt(uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    // x0 x1 x2 y0 y1 y2 y3 x3 x4 y4 x5 y5 x6 y6
    const uint32_t in = (x & 7) | (y & 15) << 3 | ((x >> 3) & 3) << 7 | ((y >> 4) & 1) << 9 |
                        ((x >> 5) & 1) << 10 | ((y >> 5) & 1) << 11 | ((x >> 6) & 1) << 12 | ((y >> 6) & 1) << 13;
    return ((y >> 7) * tilesAcross + (x >> 7)) * 16384 + in;
}

uint32_t ChromaAt(uint32_t tilesAcross, uint32_t cx, uint32_t cy)
{
    // byte cx0 cx1 cy0 cy1 cx2 cy2 cx3 cy3 cx4 cy4 cx5 cy5 cx6
    uint32_t in = 0;
    const int xs[7] = {1, 2, 5, 7, 9, 11, 13}, ys[6] = {3, 4, 6, 8, 10, 12};
    for (int k = 0; k < 7; ++k)
        in |= ((cx >> k) & 1) << xs[k];
    for (int k = 0; k < 6; ++k)
        in |= ((cy >> k) & 1) << ys[k];
    return ((cy >> 6) * tilesAcross + (cx >> 7)) * 16384 + in;
}

struct PcmBitWriter {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    void Bit(uint32_t b)
    {
        if (count % 8 == 0)
            bytes.push_back(0);
        if (b)
            bytes.back() |= uint8_t(0x80 >> (count % 8));
        ++count;
    }
    void Bits(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;)
            Bit((v >> i) & 1);
    }
    void Ue(uint32_t v)
    {
        uint32_t len = 0;
        while (((v + 1) >> len) > 1)
            ++len;
        Bits(0, len);
        Bits(v + 1, len + 1);
    }
    void Align()
    {
        while (count % 8)
            Bit(0);
    }
};

// An I picture of I_PCM macroblocks, the samples the test's own.
struct PcmPicture {
    uint32_t columns, rows;
    std::vector<uint8_t> luma, cb, cr; // planes of columns x 16 by rows x 16 (chroma half)
    std::vector<uint8_t> stream;       // Annex B
    std::vector<DXVA_Slice_H264_Long> slices;
};

PcmPicture MakePcmPicture(uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs, uint32_t seed)
{
    PcmPicture p{columns, rows, {}, {}, {}, {}, {}};
    const uint32_t w = 16 * columns, h = 16 * rows;
    p.luma.resize(w * h);
    p.cb.resize(w * h / 4);
    p.cr.resize(w * h / 4);
    std::mt19937 rng(seed);
    for (auto *plane : {&p.luma, &p.cb, &p.cr})
        for (uint8_t &v : *plane)
            v = rng() % 4 == 0 ? 0 : uint8_t(rng()); // zeros to make escapes needed
    const uint32_t mbs = columns * rows;
    for (size_t s = 0; s < firstMbs.size(); ++s) {
        const uint32_t first = firstMbs[s], end = s + 1 < firstMbs.size() ? firstMbs[s + 1] : mbs;
        PcmBitWriter b;
        b.Ue(first);
        b.Ue(7); // I, every slice
        b.Ue(0); // parameter set
        b.Bits(0, 4);
        b.Ue(0); // idr_pic_id
        b.Bits(0, 4);
        b.Bit(0), b.Bit(0); // reference marking
        b.Ue(0);            // slice_qp_delta 0
        const uint32_t headerBits = b.count;
        for (uint32_t mb = first; mb < end; ++mb) {
            b.Ue(25); // I_PCM
            b.Align();
            const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    b.Bits(p.luma[(y0 + y) * w + x0 + x], 8);
            for (auto *plane : {&p.cb, &p.cr})
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 8; ++x)
                        b.Bits((*plane)[(y0 / 2 + y) * (w / 2) + x0 / 2 + x], 8);
        }
        b.Bit(1);
        b.Align();
        DXVA_Slice_H264_Long e = {};
        e.BSNALunitDataLocation = uint32_t(p.stream.size());
        p.stream.insert(p.stream.end(), {0, 0, 1, 0x65});
        uint32_t zeros = 0;
        for (uint8_t v : b.bytes) {
            if (zeros >= 2 && v <= 3) {
                p.stream.push_back(3);
                zeros = 0;
            }
            p.stream.push_back(v);
            zeros = v == 0 ? zeros + 1 : 0;
        }
        e.SliceBytesInBuffer = uint32_t(p.stream.size()) - e.BSNALunitDataLocation;
        e.first_mb_in_slice = uint16_t(first);
        e.NumMbsForSlice = uint16_t(end - first);
        e.BitOffsetToSliceData = uint16_t(headerBits);
        e.slice_type = 7;
        e.num_ref_idx_l0_active_minus1 = 0;
        e.num_ref_idx_l1_active_minus1 = 0;
        std::memset(e.RefPicList, 0xFF, sizeof e.RefPicList);
        e.disable_deblocking_filter_idc = 1;
        p.slices.push_back(e);
    }
    return p;
}

// ---- Intra-predicted pictures ------------------------------------------------------------

// One macroblock of a predicted picture: I_PCM, Intra 16x16 (mode 0-3),
// Intra 4x4 (a mode per block in decoding order) or Intra 8x8 (a mode per
// 8x8 block), each with its chroma mode;
// its coded blocks (chroma pattern * 16 + one luma bit per 8x8; an Intra
// 16x16 one all four luma bits or none, 'dc' its DC block coded) filled with
// random levels, and its QP change; 'damage' writes its first luma AC block
// of an Intra 16x16 macroblock as no encoder may (1: sixteen coefficients,
// 2: a zero run longer than the zeros left).
struct IntraMb {
    enum Type { kPcm, k16x16, k4x4, k8x8 } type;
    int mode = 0, chromaMode = 0;
    std::vector<int> modes = {};
    int cbp = 0;
    bool dc = false;
    int qpDelta = 0;
    int damage = 0;
};

// ---- Residual blocks as an encoder writes them ---------------------------------------------

// coeff_token codes {length, value} by nC class (0-1, 2-3, 4-7), TotalCoeff
// and TrailingOnes; the chroma DC class apart.
struct Code {
    uint8_t len, bits;
};
constexpr Code kCoeffToken[3][17][4] = {
    {{{1, 1}},
     {{6, 5}, {2, 1}},
     {{8, 7}, {6, 4}, {3, 1}},
     {{9, 7}, {8, 6}, {7, 5}, {5, 3}},
     {{10, 7}, {9, 6}, {8, 5}, {6, 3}},
     {{11, 7}, {10, 6}, {9, 5}, {7, 4}},
     {{13, 15}, {11, 6}, {10, 5}, {8, 4}},
     {{13, 11}, {13, 14}, {11, 5}, {9, 4}},
     {{13, 8}, {13, 10}, {13, 13}, {10, 4}},
     {{14, 15}, {14, 14}, {13, 9}, {11, 4}},
     {{14, 11}, {14, 10}, {14, 13}, {13, 12}},
     {{15, 15}, {15, 14}, {14, 9}, {14, 12}},
     {{15, 11}, {15, 10}, {15, 13}, {14, 8}},
     {{16, 15}, {15, 1}, {15, 9}, {15, 12}},
     {{16, 11}, {16, 14}, {16, 13}, {15, 8}},
     {{16, 7}, {16, 10}, {16, 9}, {16, 12}},
     {{16, 4}, {16, 6}, {16, 5}, {16, 8}}},
    {{{2, 3}},
     {{6, 11}, {2, 2}},
     {{6, 7}, {5, 7}, {3, 3}},
     {{7, 7}, {6, 10}, {6, 9}, {4, 5}},
     {{8, 7}, {6, 6}, {6, 5}, {4, 4}},
     {{8, 4}, {7, 6}, {7, 5}, {5, 6}},
     {{9, 7}, {8, 6}, {8, 5}, {6, 8}},
     {{11, 15}, {9, 6}, {9, 5}, {6, 4}},
     {{11, 11}, {11, 14}, {11, 13}, {7, 4}},
     {{12, 15}, {11, 10}, {11, 9}, {9, 4}},
     {{12, 11}, {12, 14}, {12, 13}, {11, 12}},
     {{12, 8}, {12, 10}, {12, 9}, {11, 8}},
     {{13, 15}, {13, 14}, {13, 13}, {12, 12}},
     {{13, 11}, {13, 10}, {13, 9}, {13, 12}},
     {{13, 7}, {14, 11}, {13, 6}, {13, 8}},
     {{14, 9}, {14, 8}, {14, 10}, {13, 1}},
     {{14, 7}, {14, 6}, {14, 5}, {14, 4}}},
    {{{4, 15}},
     {{6, 15}, {4, 14}},
     {{6, 11}, {5, 15}, {4, 13}},
     {{6, 8}, {5, 12}, {5, 14}, {4, 12}},
     {{7, 15}, {5, 10}, {5, 11}, {4, 11}},
     {{7, 11}, {5, 8}, {5, 9}, {4, 10}},
     {{7, 9}, {6, 14}, {6, 13}, {4, 9}},
     {{7, 8}, {6, 10}, {6, 9}, {4, 8}},
     {{8, 15}, {7, 14}, {7, 13}, {5, 13}},
     {{8, 11}, {8, 14}, {7, 10}, {6, 12}},
     {{9, 15}, {8, 10}, {8, 13}, {7, 12}},
     {{9, 11}, {9, 14}, {8, 9}, {8, 12}},
     {{9, 8}, {9, 10}, {9, 13}, {8, 8}},
     {{10, 13}, {9, 7}, {9, 9}, {9, 12}},
     {{10, 9}, {10, 12}, {10, 11}, {10, 10}},
     {{10, 5}, {10, 8}, {10, 7}, {10, 6}},
     {{10, 1}, {10, 4}, {10, 3}, {10, 2}}},
};
constexpr Code kChromaDcToken[5][4] = {
    {{2, 1}}, {{6, 7}, {1, 1}}, {{6, 4}, {6, 6}, {3, 1}}, {{6, 3}, {7, 3}, {7, 2}, {6, 5}}, {{6, 2}, {8, 3}, {8, 2}, {7, 0}}};
// total_zeros by TotalCoeff (1-15) then total_zeros; the chroma DC ones by TotalCoeff 1-3.
constexpr Code kZerosCode[15][16] = {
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
constexpr Code kChromaDcZeros[3][4] = {{{1, 1}, {2, 1}, {3, 1}, {3, 0}}, {{1, 1}, {2, 1}, {2, 0}}, {{1, 1}, {1, 0}}};
// run_before by min(zerosLeft, 7) - 1 then run_before.
constexpr Code kRunCode[7][15] = {
    {{1, 1}, {1, 0}},
    {{1, 1}, {2, 1}, {2, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {2, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {3, 1}, {3, 0}},
    {{2, 3}, {2, 2}, {3, 3}, {3, 2}, {3, 1}, {3, 0}},
    {{2, 3}, {3, 0}, {3, 1}, {3, 3}, {3, 2}, {3, 5}, {3, 4}},
    {{3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}},
};
// Intra coded_block_pattern (chroma * 16 + luma) of each code number.
constexpr int kCbpOfCode[48] = {47, 31, 15, 0, 23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3, 5, 10, 12, 19, 21, 26,
                                28, 35, 37, 42, 44, 1,  2,  4, 8, 17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
// Scan index -> (x, y) of the frame zig-zag.
constexpr int kScanX[16] = {0, 1, 0, 0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 3, 2, 3};
constexpr int kScanY[16] = {0, 0, 1, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 2, 3, 3};

void Put(PcmBitWriter &b, Code c)
{
    b.Bits(c.bits, c.len);
}
void Se(PcmBitWriter &b, int v)
{
    b.Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v));
}

// Writes n coefficients (scan order) as one CAVLC block for nC (-1 the
// chroma DC table); returns TotalCoeff.
int WriteCavlc(PcmBitWriter &b, const int *c, int n, int nC)
{
    std::vector<int> levels, runs; // from the highest frequency down
    int zerosBelow = 0, last = -1;
    for (int i = n - 1; i >= 0; --i)
        if (c[i] != 0) {
            if (last >= 0)
                runs.push_back(last - i - 1);
            levels.push_back(c[i]);
            last = i;
        }
    if (last >= 0)
        runs.push_back(last);
    const int total = int(levels.size());
    for (int i = 0; i < total; ++i)
        zerosBelow += runs[size_t(i)];
    int ones = 0;
    while (ones < total && ones < 3 && std::abs(levels[size_t(ones)]) == 1)
        ++ones;
    if (nC < 0)
        Put(b, kChromaDcToken[total][ones]);
    else if (nC >= 8)
        b.Bits(total == 0 ? 3u : uint32_t((total - 1) << 2 | ones), 6);
    else
        Put(b, kCoeffToken[nC < 2 ? 0 : nC < 4 ? 1 : 2][total][ones]);
    if (total == 0)
        return 0;
    for (int i = 0; i < ones; ++i)
        b.Bit(levels[size_t(i)] < 0);
    int suffix = total > 10 && ones < 3 ? 1 : 0;
    for (int i = ones; i < total; ++i) {
        const int level = levels[size_t(i)];
        int code = level > 0 ? 2 * level - 2 : -2 * level - 1;
        if (i == ones && ones < 3)
            code -= 2;
        if (suffix == 0 && code < 14) {
            b.Bits(1, uint32_t(code + 1));
        } else if (suffix == 0 && code < 30) {
            b.Bits(1, 15);
            b.Bits(uint32_t(code - 14), 4);
        } else if (suffix == 0) {
            b.Bits(1, 16);
            b.Bits(uint32_t(code - 30), 12);
        } else if ((code >> suffix) < 15) {
            b.Bits(1, uint32_t((code >> suffix) + 1));
            b.Bits(uint32_t(code & ((1 << suffix) - 1)), uint32_t(suffix));
        } else {
            b.Bits(1, 16);
            b.Bits(uint32_t(code - (15 << suffix)), 12);
        }
        if (suffix == 0)
            suffix = 1;
        if (std::abs(level) > (3 << (suffix - 1)) && suffix < 6)
            ++suffix;
    }
    if (total < n)
        Put(b, n == 4 ? kChromaDcZeros[total - 1][zerosBelow] : kZerosCode[total - 1][zerosBelow]);
    int left = zerosBelow;
    for (int i = 0; i + 1 < total && left > 0; ++i) {
        Put(b, kRunCode[std::min(left, 7) - 1][runs[size_t(i)]]);
        left -= runs[size_t(i)];
    }
    return total;
}

// Random coefficients for n positions: empty, sparse or full blocks, most
// levels small, some needing the long level codes.
void RandomLevels(std::mt19937 &rng, int *c, int n)
{
    const int density = int(rng() % 4); // 0 empty, 1 sparse, 2 half, 3 full
    for (int i = 0; i < n; ++i) {
        const bool nonzero = density == 3 || (density == 2 && rng() % 2) || (density == 1 && rng() % 5 == 0);
        int v = 0;
        if (nonzero) {
            const uint32_t kind = rng() % 20;
            v = kind < 11 ? 1 : kind < 16 ? int(2 + rng() % 3) : kind < 19 ? int(5 + rng() % 40) : int(45 + rng() % 2000);
            v = rng() % 2 ? -v : v;
        }
        c[i] = v;
    }
}

// The inverse transform of the residual a decoder rebuilds: the
// dequantised 4x4 coefficients w[y][x] through the 1-D butterflies, rows first.
void InverseTransform(int w[4][4], int out[4][4])
{
    auto butterfly = [](int a0, int a1, int a2, int a3, int *o) {
        const int p = a0 + a2, q = a0 - a2, r = (a1 >> 1) - a3, s = a1 + (a3 >> 1);
        o[0] = p + s, o[1] = q + r, o[2] = q - r, o[3] = p - s;
    };
    int rows[4][4];
    for (int y = 0; y < 4; ++y)
        butterfly(w[y][0], w[y][1], w[y][2], w[y][3], rows[y]);
    for (int x = 0; x < 4; ++x) {
        int col[4];
        butterfly(rows[0][x], rows[1][x], rows[2][x], rows[3][x], col);
        for (int y = 0; y < 4; ++y)
            out[y][x] = (col[y] + 32) >> 6;
    }
}
// The scale of position (x, y) at qp, its weight from the scaling list (16
// for the flat one).
int Scale(int qp, int x, int y, int weight = 16)
{
    static constexpr int v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    const int k = (x & 1) == 0 && (y & 1) == 0 ? 0 : (x & 1) && (y & 1) ? 1 : 2;
    return weight * v[qp % 6][k];
}
// A 4x4 block's residual from scan-order levels, its DC given when 'dc';
// 'list' the scaling list in scan order (nullptr the flat one).
void Residual(const int *scan, int qp, const int *dc, int out[4][4], const uint8_t *list = nullptr)
{
    int w[4][4] = {};
    for (int i = dc ? 1 : 0; i < 16; ++i) {
        const int x = kScanX[i], y = kScanY[i];
        const int64_t m = int64_t(scan[i]) * Scale(qp, x, y, list ? list[i] : 16);
        w[y][x] = qp >= 24 ? int(m * (1 << (qp / 6 - 4))) : int((m + (1 << (3 - qp / 6))) >> (4 - qp / 6));
    }
    if (dc)
        w[0][0] = *dc;
    InverseTransform(w, out);
}
// The 8x8 zig-zag: scan index -> (x, y), walking the anti-diagonals,
// down-left on odd ones and up-right on even ones.
struct Scan8 {
    int x[64], y[64];
    Scan8()
    {
        int i = 0;
        for (int d = 0; d < 15; ++d)
            for (int k = 0; k <= d; ++k) {
                const int a = d % 2 ? d - k : k; // the column
                if (a < 8 && d - a < 8)
                    x[i] = a, y[i] = d - a, ++i;
            }
    }
};
const Scan8 kScan8;
// The 8x8 scale of (x, y) at qp: the six position classes of the standard.
int Scale8(int qp, int x, int y, int weight)
{
    static constexpr int v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                    {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    int k = 5;
    if (x % 4 == 0 && y % 4 == 0)
        k = 0;
    else if (x % 2 && y % 2)
        k = 1;
    else if (x % 4 == 2 && y % 4 == 2)
        k = 2;
    else if ((x % 4 == 0 && y % 2) || (y % 4 == 0 && x % 2))
        k = 3;
    else if ((x % 4 == 0 && y % 4 == 2) || (y % 4 == 0 && x % 4 == 2))
        k = 4;
    return weight * v[qp % 6][k];
}
// The 8x8 block's residual from its 64 scan-order levels and the 8x8 list
// in scan order (nullptr flat): dequantised, the 1-D transform on the rows
// and then the columns.
void Residual8(const int *scan, int qp, const uint8_t *list, int out[8][8])
{
    int w[8][8] = {};
    for (int i = 0; i < 64; ++i) {
        const int x = kScan8.x[i], y = kScan8.y[i];
        const int64_t m = int64_t(scan[i]) * Scale8(qp, x, y, list ? list[i] : 16);
        w[y][x] = qp >= 36 ? int(m * (1 << (qp / 6 - 6))) : int((m + (1 << (5 - qp / 6))) >> (6 - qp / 6));
    }
    auto line = [](const int *a, int *o) {
        const int b0 = a[0] + a[4], b2 = a[0] - a[4];
        const int b4 = (a[2] >> 1) - a[6], b6 = a[2] + (a[6] >> 1);
        const int b1 = a[5] - a[3] - a[7] - (a[7] >> 1), b3 = a[1] + a[7] - a[3] - (a[3] >> 1);
        const int b5 = a[7] - a[1] + a[5] + (a[5] >> 1), b7 = a[3] + a[5] + a[1] + (a[1] >> 1);
        const int c0 = b0 + b6, c6 = b0 - b6, c2 = b2 + b4, c4 = b2 - b4;
        const int c1 = b1 + (b7 >> 2), c7 = b7 - (b1 >> 2), c3 = b3 + (b5 >> 2), c5 = (b3 >> 2) - b5;
        o[0] = c0 + c7, o[1] = c2 + c5, o[2] = c4 + c3, o[3] = c6 + c1;
        o[4] = c6 - c1, o[5] = c4 - c3, o[6] = c2 - c5, o[7] = c0 - c7;
    };
    int rows[8][8];
    for (int y = 0; y < 8; ++y)
        line(w[y], rows[y]);
    for (int x = 0; x < 8; ++x) {
        int col[8], res[8];
        for (int y = 0; y < 8; ++y)
            col[y] = rows[y][x];
        line(col, res);
        for (int y = 0; y < 8; ++y)
            out[y][x] = (res[y] + 32) >> 6;
    }
}
int ChromaQpOf(int qp, int offset)
{
    static constexpr int high[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    const int i = std::clamp(qp + offset, 0, 51);
    return i < 30 ? i : high[i - 30];
}


// The reference decode: every sample predicted by the prediction rules of
// intra macroblocks, a neighbour sample usable only when it was decoded
// already within the same slice; residuals are added by the picture maker.
class IntraReference
{
  public:
    IntraReference(uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs)
        : columns_(columns), w_(16 * columns), h_(16 * rows), done_(w_ * h_), slice_(columns * rows)
    {
        for (size_t s = 0; s < firstMbs.size(); ++s)
            for (uint32_t mb = firstMbs[s]; mb < columns * rows; ++mb)
                slice_[mb] = uint32_t(s);
        planes_[0].resize(w_ * h_), planes_[1].resize(w_ * h_ / 4), planes_[2].resize(w_ * h_ / 4);
        chromaDone_.resize(w_ * h_ / 4);
        modeGrid_.assign(size_t(w_ / 4) * (h_ / 4), 2);
        totals_[0].assign(size_t(w_ / 4) * (h_ / 4), 0);
        totals_[1].assign(size_t(w_ / 8) * (h_ / 8), 0);
        totals_[2].assign(size_t(w_ / 8) * (h_ / 8), 0);
    }
    std::vector<uint8_t> planes_[3];
    // With constrained intra prediction, the samples of inter macroblocks
    // are not usable.
    bool constrained = false;
    std::vector<bool> interOf;
    // Luma (plane 0) or chroma sample at (x, y) as seen from macroblock mb; -1 when not usable.
    int At(uint32_t plane, uint32_t mb, int x, int y) const
    {
        const int sub = plane ? 2 : 1, pw = int(w_) / sub, ph = int(h_) / sub;
        if (x < 0 || y < 0 || x >= pw || y >= ph)
            return -1;
        const uint32_t owner = uint32_t(y * sub / 16) * columns_ + uint32_t(x * sub / 16);
        const bool done = plane ? chromaDone_[size_t(y) * pw + x] : done_[size_t(y) * pw + x];
        if (!done || slice_[owner] != slice_[mb])
            return -1;
        if (constrained && owner != mb && interOf.at(owner))
            return -1;
        return planes_[plane][size_t(y) * pw + x];
    }
    void Put(uint32_t plane, int x, int y, int v)
    {
        const int pw = plane ? int(w_) / 2 : int(w_);
        planes_[plane][size_t(y) * pw + x] = uint8_t(std::clamp(v, 0, 255));
        (plane ? chromaDone_ : done_)[size_t(y) * pw + x] = true;
    }
    // The nC of the 4x4 block at block (bx, by) of a plane, macroblock mb
    // coding it: the TotalCoeff of its left and upper blocks where they lie
    // in its own macroblock or an earlier one of its slice (16 in I_PCM ones).
    int Nc(uint32_t plane, uint32_t mb, int bx, int by, const std::vector<IntraMb> &mbs) const
    {
        const int per = plane ? 2 : 4, across = int(columns_) * per;
        auto total = [&](int x, int y) {
            if (x < 0 || y < 0)
                return -1;
            const uint32_t owner = uint32_t(y / per) * columns_ + uint32_t(x / per);
            if (owner != mb && (owner > mb || slice_[owner] != slice_[mb]))
                return -1;
            return mbs[owner].type == IntraMb::kPcm ? 16 : totals_[plane][size_t(y) * across + x];
        };
        const int a = total(bx - 1, by), b = total(bx, by - 1);
        return a >= 0 && b >= 0 ? (a + b + 1) >> 1 : std::max({a, b, 0});
    }
    void SetTotal(uint32_t plane, int bx, int by, int total)
    {
        totals_[plane][size_t(by) * (plane ? w_ / 8 : w_ / 4) + size_t(bx)] = total;
    }
    // Adds a 4x4 residual to the samples predicted at (x0, y0).
    void Add(uint32_t plane, int x0, int y0, const int r[4][4])
    {
        const int pw = plane ? int(w_) / 2 : int(w_);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                Put(plane, x0 + x, y0 + y, planes_[plane][size_t(y0 + y) * pw + x0 + x] + r[y][x]);
    }
    // The mode predicted for 4x4 block (bx, by) of macroblock mb.
    int PredictedMode(uint32_t mb, int bx, int by, const std::vector<IntraMb> &mbs) const
    {
        auto modeAt = [&](int px, int py) {
            // Blocks of the macroblock itself come earlier in decoding order.
            const bool own = px >= 0 && py >= 0 && uint32_t(py / 16) * columns_ + uint32_t(px / 16) == mb;
            if (!own && At(0, mb, px, py) < 0)
                return -1;
            const IntraMb &n = mbs[uint32_t(py / 16) * columns_ + uint32_t(px / 16)];
            if (n.type != IntraMb::k4x4 && n.type != IntraMb::k8x8)
                return 2;
            return modeGrid_.at(size_t(py / 4) * (w_ / 4) + size_t(px / 4));
        };
        const int x = int(mb % columns_) * 16 + 4 * bx, y = int(mb / columns_) * 16 + 4 * by;
        const int a = modeAt(x - 1, y), b = modeAt(x, y - 1);
        return a < 0 || b < 0 ? 2 : std::min(a, b);
    }
    void SetMode(uint32_t mb, int bx, int by, int mode)
    {
        modeGrid_[size_t(mb / columns_ * 4 + uint32_t(by)) * (w_ / 4) + mb % columns_ * 4 + uint32_t(bx)] = mode;
    }
    // Predicts an n x n block at (x0, y0) of a plane, by the 16x16 (n 16) or chroma (n 8) rules.
    void Block(uint32_t plane, uint32_t mb, int x0, int y0, int n, int mode)
    {
        std::vector<int> top(n), left(n);
        bool hasTop = true, hasLeft = true;
        for (int i = 0; i < n; ++i) {
            top[i] = At(plane, mb, x0 + i, y0 - 1), left[i] = At(plane, mb, x0 - 1, y0 + i);
            hasTop &= top[i] >= 0, hasLeft &= left[i] >= 0;
        }
        const int corner = At(plane, mb, x0 - 1, y0 - 1);
        const bool chroma = plane != 0;
        const int vertical = chroma ? 2 : 0, horizontal = 1, dc = chroma ? 0 : 2;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int v = 128;
                if (mode == vertical)
                    v = top[x];
                else if (mode == horizontal)
                    v = left[y];
                else if (mode == dc && !chroma) {
                    const int st = std::accumulate(top.begin(), top.end(), 0);
                    const int sl = std::accumulate(left.begin(), left.end(), 0);
                    v = hasTop && hasLeft ? (st + sl + 16) / 32 : hasTop ? (st + 8) / 16 : hasLeft ? (sl + 8) / 16 : 128;
                } else if (mode == dc) {
                    // Each 4x4 quarter: the two diagonal ones average both edges,
                    // the top-right prefers its top, the bottom-left its left.
                    const int qx = x / 4, qy = y / 4;
                    const bool t = hasTop, l = hasLeft;
                    int st = 0, sl = 0;
                    for (int i = 0; i < 4; ++i)
                        st += t ? top[4 * qx + i] : 0, sl += l ? left[4 * qy + i] : 0;
                    const bool useTop = qx == qy ? t : qx == 1 ? t : !l && t;
                    const bool useLeft = qx == qy ? l : qx == 1 ? !t && l : l;
                    v = useTop && useLeft ? (st + sl + 4) / 8 : useTop ? (st + 2) / 4 : useLeft ? (sl + 2) / 4 : 128;
                } else {
                    // Plane: gradients from the edges around the centre.
                    const int half = n / 2, scale = chroma ? 34 : 5;
                    int gh = 0, gv = 0;
                    for (int i = 1; i <= half; ++i) {
                        gh += i * (top[half - 1 + i] - (half - 1 - i >= 0 ? top[half - 1 - i] : corner));
                        gv += i * (left[half - 1 + i] - (half - 1 - i >= 0 ? left[half - 1 - i] : corner));
                    }
                    const int b = (scale * gh + 32) >> 6, c = (scale * gv + 32) >> 6;
                    v = (16 * (top[n - 1] + left[n - 1]) + b * (x - half + 1) + c * (y - half + 1) + 16) >> 5;
                }
                Put(plane, x0 + x, y0 + y, v);
            }
    }
    // One 8x8 luma block by mode from its edge, laid out as left[7..0],
    // corner, top[0..15] and low-pass filtered before use.
    void Block8(uint32_t mb, int x0, int y0, int mode)
    {
        int e[25];
        for (int i = 0; i < 8; ++i)
            e[7 - i] = At(0, mb, x0 - 1, y0 + i);
        e[8] = At(0, mb, x0 - 1, y0 - 1);
        for (int i = 0; i < 16; ++i)
            e[9 + i] = At(0, mb, x0 + i, y0 - 1);
        if (e[17] < 0)
            for (int i = 17; i < 25; ++i)
                e[i] = e[16];
        const bool t = e[9] >= 0, l = e[7] >= 0, c = e[8] >= 0;
        // Each available run filtered [1 2 1], its ends repeating themselves
        // or, at the corner, taking it when it is there.
        int fe[25] = {};
        auto tap = [&](int i, int lo, int hi) {
            const int a = i > lo ? e[i - 1] : e[i], b = i < hi ? e[i + 1] : e[i];
            return (a + 2 * e[i] + b + 2) >> 2;
        };
        if (l)
            for (int i = 0; i < 8; ++i)
                fe[i] = tap(i, 0, c ? 8 : 7);
        if (t)
            for (int i = 9; i < 25; ++i)
                fe[i] = tap(i, c ? 8 : 9, 24);
        if (c)
            fe[8] = t && l ? tap(8, 7, 9) : t ? (3 * e[8] + e[9] + 2) >> 2 : l ? (3 * e[8] + e[7] + 2) >> 2 : e[8];
        auto L = [&](int yy) { return fe[7 - yy]; }; // yy = -1 is the corner
        auto T = [&](int xx) { return fe[9 + xx]; }; // xx = -1 is the corner
        auto f = [](int a, int b, int cc) { return (a + 2 * b + cc + 2) >> 2; };
        auto g = [](int a, int b) { return (a + b + 1) >> 1; };
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int v = 0;
                const int d = x - y;
                switch (mode) {
                case 0: v = T(x); break;
                case 1: v = L(y); break;
                case 2: {
                    int st = 0, sl = 0;
                    for (int i = 0; i < 8; ++i)
                        st += T(i), sl += L(i);
                    v = t && l ? (st + sl + 8) >> 4 : t ? (st + 4) >> 3 : l ? (sl + 4) >> 3 : 128;
                    break;
                }
                case 3: v = x + y == 14 ? (T(14) + 3 * T(15) + 2) >> 2 : f(T(x + y), T(x + y + 1), T(x + y + 2)); break;
                case 4: v = f(fe[7 + d], fe[8 + d], fe[9 + d]); break;
                case 5: {
                    const int z = 2 * x - y, k = x - (y >> 1);
                    v = z >= 0 ? (z % 2 == 0 ? g(T(k - 1), T(k)) : f(T(k - 2), T(k - 1), T(k)))
                        : z == -1 ? f(L(0), L(-1), T(0))
                                  : f(L(y - 2 * x - 1), L(y - 2 * x - 2), L(y - 2 * x - 3));
                    break;
                }
                case 6: {
                    const int z = 2 * y - x, k = y - (x >> 1);
                    v = z >= 0 ? (z % 2 == 0 ? g(L(k - 1), L(k)) : f(L(k - 2), L(k - 1), L(k)))
                        : z == -1 ? f(L(0), L(-1), T(0))
                                  : f(T(x - 2 * y - 1), T(x - 2 * y - 2), T(x - 2 * y - 3));
                    break;
                }
                case 7: {
                    const int k = x + (y >> 1);
                    v = y % 2 == 0 ? g(T(k), T(k + 1)) : f(T(k), T(k + 1), T(k + 2));
                    break;
                }
                default: {
                    const int z = x + 2 * y, k = y + (x >> 1);
                    v = z > 13 ? L(7) : z == 13 ? (L(6) + 3 * L(7) + 2) >> 2
                        : z % 2 == 0 ? g(L(k), L(k + 1)) : f(L(k), L(k + 1), L(k + 2));
                    break;
                }
                }
                Put(0, x0 + x, y0 + y, v);
            }
    }
    // One 4x4 luma block by mode, its edge laid out as left[3..0], corner, top[0..7].
    void Block4(uint32_t mb, int x0, int y0, int mode)
    {
        int e[13];
        for (int i = 0; i < 4; ++i)
            e[3 - i] = At(0, mb, x0 - 1, y0 + i);
        e[4] = At(0, mb, x0 - 1, y0 - 1);
        for (int i = 0; i < 8; ++i)
            e[5 + i] = At(0, mb, x0 + i, y0 - 1);
        if (e[9] < 0)
            for (int i = 9; i < 13; ++i)
                e[i] = e[8];
        auto L = [&](int yy) { return e[3 - yy]; }; // yy = -1 is the corner
        auto T = [&](int xx) { return e[5 + xx]; }; // xx = -1 is the corner
        auto f = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
        auto g = [](int a, int b) { return (a + b + 1) >> 1; };
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int v = 0;
                const int d = x - y;
                switch (mode) {
                case 0: v = T(x); break;
                case 1: v = L(y); break;
                case 2: {
                    const bool t = e[5] >= 0, l = e[3] >= 0;
                    const int st = t ? T(0) + T(1) + T(2) + T(3) : 0, sl = l ? L(0) + L(1) + L(2) + L(3) : 0;
                    v = t && l ? (st + sl + 4) >> 3 : t ? (st + 2) >> 2 : l ? (sl + 2) >> 2 : 128;
                    break;
                }
                case 3: v = x + y == 6 ? (T(6) + 3 * T(7) + 2) >> 2 : f(T(x + y), T(x + y + 1), T(x + y + 2)); break;
                case 4: v = f(e[3 + d], e[4 + d], e[5 + d]); break;
                case 5: {
                    const int z = 2 * x - y, k = x - (y >> 1);
                    v = z >= 0 ? (z % 2 == 0 ? g(T(k - 1), T(k)) : f(T(k - 2), T(k - 1), T(k)))
                        : z == -1 ? f(L(0), L(-1), T(0))
                                  : f(L(y - 1), L(y - 2), L(y - 3));
                    break;
                }
                case 6: {
                    const int z = 2 * y - x, k = y - (x >> 1);
                    v = z >= 0 ? (z % 2 == 0 ? g(L(k - 1), L(k)) : f(L(k - 2), L(k - 1), L(k)))
                        : z == -1 ? f(L(0), L(-1), T(0))
                                  : f(T(x - 1), T(x - 2), T(x - 3));
                    break;
                }
                case 7: {
                    const int k = x + (y >> 1);
                    v = y % 2 == 0 ? g(T(k), T(k + 1)) : f(T(k), T(k + 1), T(k + 2));
                    break;
                }
                default: {
                    const int z = x + 2 * y, k = y + (x >> 1);
                    v = z > 5 ? L(3) : z == 5 ? (L(2) + 3 * L(3) + 2) >> 2
                        : z % 2 == 0 ? g(L(k), L(k + 1)) : f(L(k), L(k + 1), L(k + 2));
                    break;
                }
                }
                Put(0, x0 + x, y0 + y, v);
            }
    }
    uint32_t columns_, w_, h_;
    std::vector<bool> done_, chromaDone_;
    std::vector<uint32_t> slice_;
    std::vector<int> modeGrid_;
    std::vector<int> totals_[3];
};

// The loop filter a decoder applies to a finished intra picture: every
// macroblock in order, its vertical then horizontal edges of each plane,
// strength 4 on macroblock edges and 3 inside; an I_PCM macroblock counts
// as QP 0.
struct Deblocking {
    int idc = 1, alphaDiv2 = 0, betaDiv2 = 0;
};
// The strength of the edge between luma 4x4 block pb (raster in its
// macroblock) of macroblock p and qb of q, mbEdge on macroblock edges.
using EdgeStrength = std::function<int(uint32_t p, int pb, uint32_t q, int qb, bool mbEdge)>;
void DeblockReference(std::vector<uint8_t> *planes, uint32_t columns, uint32_t rows, const std::vector<int> &qpOf,
                      const std::vector<uint32_t> &sliceOf, const Deblocking &f, int cbOffset, int crOffset,
                      const std::vector<bool> &eightOf = {}, const EdgeStrength &strength = nullptr)
{
    // tC0 by indexA from 17 on: strengths 1, 2 and 3.
    static constexpr int kTc[35][3] = {
        {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 1, 1},   {0, 1, 1},   {1, 1, 1},
        {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},   {1, 1, 2},   {1, 1, 2},
        {1, 2, 3},   {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},   {2, 3, 4},   {3, 3, 5},
        {3, 4, 6},   {3, 4, 6},   {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10},  {6, 8, 11},
        {6, 8, 13},  {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};
    static constexpr int kA[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   4,   4,
                                   5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20, 22,  25,  28,  32,  36,  40,  45,
                                   50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
    static constexpr int kB[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                   11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
    // tC0 of strength 3.
    static constexpr int kC[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25};
    if (f.idc == 1)
        return;
    for (uint32_t mb = 0; mb < columns * rows; ++mb) {
        const uint32_t mx = mb % columns, my = mb / columns;
        for (uint32_t plane = 0; plane < 3; ++plane) {
            const int size = plane ? 8 : 16, pw = int(columns) * size;
            std::vector<uint8_t> &s = planes[plane];
            auto qp = [&](uint32_t m) {
                return plane == 0 ? qpOf[m] : ChromaQpOf(qpOf[m], plane == 1 ? cbOffset : crOffset);
            };
            for (int horizontal = 0; horizontal < 2; ++horizontal)
                for (int e = 0; e < size; e += 4) {
                    // 8x8-transformed luma has no edges inside its 8x8 blocks.
                    if (plane == 0 && e % 8 == 4 && !eightOf.empty() && eightOf[mb])
                        continue;
                    uint32_t other = mb;
                    if (e == 0) {
                        if (horizontal ? my == 0 : mx == 0)
                            continue;
                        other = horizontal ? mb - columns : mb - 1;
                        if (f.idc == 2 && sliceOf[other] != sliceOf[mb])
                            continue;
                    }
                    const int av = (qp(other) + qp(mb) + 1) >> 1;
                    const int ia = std::clamp(av + 2 * f.alphaDiv2, 0, 51), ib = std::clamp(av + 2 * f.betaDiv2, 0, 51);
                    const int alpha = kA[ia], beta = kB[ib];
                    for (int k = 0; k < size; ++k) {
                        // The luma blocks either side of this line.
                        const int le = plane ? 2 * e : e, along = plane ? k / 2 : k / 4;
                        const int qb = horizontal ? le / 4 * 4 + along : along * 4 + le / 4;
                        const int pb = e == 0 ? (horizontal ? 12 + along : along * 4 + 3) : (horizontal ? qb - 4 : qb - 1);
                        const int bS = strength ? strength(other, pb, mb, qb, e == 0) : e == 0 ? 4 : 3;
                        if (bS == 0)
                            continue;
                        const bool strong = bS == 4;
                        // Sample i of the line: -1.. before the edge, 0.. after.
                        auto idx = [&](int i) {
                            const int x = int(mx) * size + (horizontal ? k : e + i);
                            const int y = int(my) * size + (horizontal ? e + i : k);
                            return size_t(y) * pw + x;
                        };
                        int p[4] = {}, q[4] = {};
                        const int reach = plane ? 2 : 4;
                        for (int i = 0; i < reach; ++i)
                            p[i] = s[idx(-1 - i)], q[i] = s[idx(i)];
                        if (std::abs(p[0] - q[0]) >= alpha || std::abs(p[1] - p[0]) >= beta ||
                            std::abs(q[1] - q[0]) >= beta)
                            continue;
                        int np[3] = {p[0], p[1], p[2]}, nq[3] = {q[0], q[1], q[2]};
                        const bool lp = plane == 0 && std::abs(p[2] - p[0]) < beta;
                        const bool lq = plane == 0 && std::abs(q[2] - q[0]) < beta;
                        if (strong) {
                            const bool near = std::abs(p[0] - q[0]) < (alpha >> 2) + 2;
                            // Either side: the three-sample smoothing or the two-tap one.
                            auto side = [&](const int *a, const int *b, bool smooth, int *out) {
                                if (smooth && near) {
                                    out[0] = (a[2] + 2 * a[1] + 2 * a[0] + 2 * b[0] + b[1] + 4) >> 3;
                                    out[1] = (a[2] + a[1] + a[0] + b[0] + 2) >> 2;
                                    out[2] = (2 * a[3] + 3 * a[2] + a[1] + a[0] + b[0] + 4) >> 3;
                                } else {
                                    out[0] = (2 * a[1] + a[0] + b[1] + 2) >> 2;
                                }
                            };
                            side(p, q, lp, np);
                            side(q, p, lq, nq);
                        } else {
                            const int c0 = bS == 3 ? kC[ia] : ia < 17 ? 0 : kTc[ia - 17][bS - 1];
                            const int c = plane ? c0 + 1 : c0 + lp + lq;
                            const int d = std::clamp((4 * (q[0] - p[0]) + (p[1] - q[1]) + 4) >> 3, -c, c);
                            np[0] = std::clamp(p[0] + d, 0, 255), nq[0] = std::clamp(q[0] - d, 0, 255);
                            const int mid = (p[0] + q[0] + 1) >> 1;
                            if (lp)
                                np[1] = p[1] + std::clamp((p[2] + mid - 2 * p[1]) >> 1, -c0, c0);
                            if (lq)
                                nq[1] = q[1] + std::clamp((q[2] + mid - 2 * q[1]) >> 1, -c0, c0);
                        }
                        for (int i = 0; i < (plane ? 1 : 3); ++i)
                            s[idx(-1 - i)] = uint8_t(np[i]), s[idx(i)] = uint8_t(nq[i]);
                    }
                }
        }
    }
}

// How a picture's blocks are coded: whether its I_NxN macroblocks say
// which transform they use (transform_8x8_mode_flag), and its scaling
// lists (the matrix buffer: six 4x4 lists then two 8x8 ones, each in scan
// order; none for the flat ones).
struct IntraCoding {
    bool transform8x8 = false;
    const std::vector<uint8_t> *matrix = nullptr;
};

// A picture of the given macroblocks in slices from firstMbs at the QP
// given, its expected samples from the reference decode.
PcmPicture MakeIntraPicture(uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs,
                            const std::vector<IntraMb> &mbs, uint32_t seed, int qp = 2, int cbOffset = 0,
                            int crOffset = 0, Deblocking filter = {}, const IntraCoding &coding = {})
{
    const uint8_t *lists = coding.matrix ? coding.matrix->data() : nullptr;
    auto list4 = [&](int i) { return lists ? lists + 16 * i : nullptr; };
    const uint8_t *list8 = lists ? lists + 96 : nullptr;
    PcmPicture p{columns, rows, {}, {}, {}, {}, {}};
    IntraReference ref(columns, rows, firstMbs);
    std::vector<int> qpOf(columns * rows, 0); // the filter's luma QP of each macroblock
    std::vector<uint32_t> sliceOf(columns * rows, 0);
    std::vector<bool> eightOf(columns * rows, false);
    std::mt19937 rng(seed);
    const uint32_t count = columns * rows;
    const int qpDelta = qp - 26;
    for (size_t s = 0; s < firstMbs.size(); ++s) {
        const uint32_t first = firstMbs[s], end = s + 1 < firstMbs.size() ? firstMbs[s + 1] : count;
        PcmBitWriter b;
        b.Ue(first);
        b.Ue(7);
        b.Ue(0);
        b.Bits(0, 4);
        b.Ue(0);
        b.Bits(0, 4);
        b.Bit(0), b.Bit(0);
        b.Ue(qpDelta > 0 ? uint32_t(2 * qpDelta - 1) : uint32_t(-2 * qpDelta)); // slice_qp_delta
        const uint32_t headerBits = b.count;
        int mbQp = qp;
        for (uint32_t mb = first; mb < end; ++mb) {
            const IntraMb &m = mbs[mb];
            const int x0 = int(mb % columns) * 16, y0 = int(mb / columns) * 16;
            // The levels of the coded blocks, in scan order.
            int luma[16][16] = {}, lumaDc[16] = {}, chromaDc[2][4] = {}, chroma[2][4][16] = {};
            int luma8[4][64] = {};
            const int first16 = m.type == IntraMb::k16x16 ? 1 : 0;
            const bool t8 = m.type == IntraMb::k8x8;
            eightOf[mb] = t8;
            if (m.type != IntraMb::kPcm) {
                for (int blk = 0; blk < 16; ++blk)
                    if (m.cbp >> (blk / 4) & 1) {
                        if (!t8)
                            RandomLevels(rng, luma[blk] + first16, 16 - first16);
                        else if (blk % 4 == 0)
                            RandomLevels(rng, luma8[blk / 4], 64);
                    }
                // An 8x8 block is written as four 4x4 ones, every fourth level each.
                if (t8)
                    for (int blk = 0; blk < 16; ++blk)
                        for (int i = 0; i < 16; ++i)
                            luma[blk][i] = luma8[blk / 4][4 * i + blk % 4];
                if (m.dc)
                    RandomLevels(rng, lumaDc, 16);
                for (int c = 0; c < 2; ++c) {
                    if (m.cbp >> 4)
                        RandomLevels(rng, chromaDc[c], 4);
                    for (int blk = 0; blk < 4; ++blk)
                        if (m.cbp >> 5)
                            RandomLevels(rng, chroma[c][blk] + 1, 15);
                }
            }
            // Writes the residual blocks after the prediction part.
            auto residual = [&] {
                const int mbBx = x0 / 4, mbBy = y0 / 4;
                if (m.type == IntraMb::k16x16)
                    WriteCavlc(b, lumaDc, 16, ref.Nc(0, mb, mbBx, mbBy, mbs));
                for (int blk = 0; blk < 16; ++blk) {
                    const int bx = mbBx + (blk / 4) % 2 * 2 + blk % 2, by = mbBy + blk / 8 * 2 + (blk % 4) / 2;
                    int total = 0;
                    const int nC = ref.Nc(0, mb, bx, by, mbs);
                    if (blk == 0 && m.damage == 1) {
                        const int full[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
                        total = WriteCavlc(b, full, 16, nC);
                    } else if (blk == 0 && m.damage == 2) {
                        // Two ones, seven zeros below the last, a run of eight.
                        Put(b, nC >= 8 ? Code{6, 1 << 2 | 2} : kCoeffToken[nC < 2 ? 0 : nC < 4 ? 1 : 2][2][2]);
                        b.Bits(0, 2);
                        Put(b, kZerosCode[1][7]);
                        Put(b, kRunCode[6][8]);
                        total = 2;
                    } else if (m.cbp >> (blk / 4) & 1) {
                        total = WriteCavlc(b, luma[blk] + first16, 16 - first16, nC);
                    }
                    ref.SetTotal(0, bx, by, total);
                }
                for (int c = 0; c < 2 && (m.cbp >> 4); ++c)
                    WriteCavlc(b, chromaDc[c], 4, -1);
                for (int c = 0; c < 2; ++c)
                    for (int blk = 0; blk < 4; ++blk) {
                        const int bx = x0 / 8 + blk % 2, by = y0 / 8 + blk / 2;
                        int total = 0;
                        if (m.cbp >> 5)
                            total = WriteCavlc(b, chroma[c][blk] + 1, 15, ref.Nc(1 + uint32_t(c), mb, bx, by, mbs));
                        ref.SetTotal(1 + uint32_t(c), bx, by, total);
                    }
            };
            // The chroma residual over the chroma prediction.
            auto addChroma = [&] {
                for (int c = 0; c < 2; ++c) {
                    const int cq = ChromaQpOf(mbQp, c ? crOffset : cbOffset);
                    const int *d = chromaDc[c];
                    for (int blk = 0; blk < 4; ++blk) {
                        const int sx = blk % 2 ? -1 : 1, sy = blk / 2 ? -1 : 1;
                        const int f = d[0] + sx * d[1] + sy * d[2] + sx * sy * d[3];
                        const uint8_t *list = list4(1 + c);
                        const int dc = ((f * Scale(cq, 0, 0, list ? list[0] : 16)) << (cq / 6)) >> 5;
                        int r[4][4];
                        Residual(chroma[c][blk], cq, &dc, r, list);
                        ref.Add(1 + uint32_t(c), x0 / 2 + blk % 2 * 4, y0 / 2 + blk / 2 * 4, r);
                    }
                }
            };
            if (m.type == IntraMb::kPcm) {
                b.Ue(25);
                b.Align();
                for (uint32_t plane = 0; plane < 3; ++plane) {
                    const int n = plane ? 8 : 16, sx = plane ? x0 / 2 : x0, sy = plane ? y0 / 2 : y0;
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x) {
                            const int v = int(rng() % 256);
                            ref.Put(plane, sx + x, sy + y, v);
                            b.Bits(uint32_t(v), 8);
                        }
                }
                continue;
            }
            if (m.type == IntraMb::k16x16) {
                b.Ue(uint32_t(1 + m.mode + 4 * (m.cbp >> 4) + ((m.cbp & 15) ? 12 : 0)));
                b.Ue(uint32_t(m.chromaMode));
                Se(b, m.qpDelta);
                mbQp += m.qpDelta;
                residual();
                ref.Block(0, mb, x0, y0, 16, m.mode);
                // The DC levels: the 4x4 Hadamard, scaled, one value to each block.
                int c[4][4], h[4][4];
                for (int i = 0; i < 16; ++i)
                    c[kScanY[i]][kScanX[i]] = lumaDc[i];
                static constexpr int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        int sum = 0;
                        for (int i = 0; i < 4; ++i)
                            for (int j = 0; j < 4; ++j)
                                sum += H[y][i] * c[i][j] * H[j][x];
                        const int scale = Scale(mbQp, 0, 0, lists ? lists[0] : 16);
                        h[y][x] = mbQp >= 36 ? (sum * scale) << (mbQp / 6 - 6)
                                             : (sum * scale + (1 << (5 - mbQp / 6))) >> (6 - mbQp / 6);
                    }
                for (int blk = 0; blk < 16; ++blk) {
                    const int bx = (blk / 4) % 2 * 2 + blk % 2, by = blk / 8 * 2 + (blk % 4) / 2;
                    int r[4][4];
                    Residual(luma[blk], mbQp, &h[by][bx], r, list4(0));
                    ref.Add(0, x0 + 4 * bx, y0 + 4 * by, r);
                }
            } else {
                b.Ue(0);
                if (coding.transform8x8)
                    b.Bit(t8 ? 1 : 0);
                // A mode per 4x4 block, or per 8x8 one standing for its four.
                for (int blk = 0; blk < 16; blk += t8 ? 4 : 1) {
                    const int bx = (blk / 4) % 2 * 2 + blk % 2, by = blk / 8 * 2 + (blk % 4) / 2;
                    const int want = m.modes[size_t(t8 ? blk / 4 : blk)], predicted = ref.PredictedMode(mb, bx, by, mbs);
                    if (want == predicted) {
                        b.Bit(1);
                    } else {
                        b.Bit(0);
                        b.Bits(uint32_t(want < predicted ? want : want - 1), 3);
                    }
                    for (int i = 0; i < (t8 ? 4 : 1); ++i)
                        ref.SetMode(mb, bx + i % 2, by + i / 2, want);
                }
                b.Ue(uint32_t(m.chromaMode));
                b.Ue(uint32_t(std::find(kCbpOfCode, kCbpOfCode + 48, m.cbp) - kCbpOfCode));
                if (m.cbp != 0) {
                    Se(b, m.qpDelta);
                    mbQp += m.qpDelta;
                }
                residual();
                // Each block predicted from the rebuilt samples before it.
                for (int blk = 0; blk < 16 && !t8; ++blk) {
                    const int bx = (blk / 4) % 2 * 2 + blk % 2, by = blk / 8 * 2 + (blk % 4) / 2;
                    ref.Block4(mb, x0 + 4 * bx, y0 + 4 * by, m.modes[size_t(blk)]);
                    if (m.cbp >> (blk / 4) & 1) {
                        int r[4][4];
                        Residual(luma[blk], mbQp, nullptr, r, list4(0));
                        ref.Add(0, x0 + 4 * bx, y0 + 4 * by, r);
                    }
                }
                for (int b8 = 0; b8 < 4 && t8; ++b8) {
                    const int bx = x0 + 8 * (b8 % 2), by = y0 + 8 * (b8 / 2);
                    ref.Block8(mb, bx, by, m.modes[size_t(b8)]);
                    if (m.cbp >> b8 & 1) {
                        int r[8][8];
                        Residual8(luma8[b8], mbQp, list8, r);
                        for (int q = 0; q < 4; ++q) {
                            int part[4][4];
                            for (int y = 0; y < 4; ++y)
                                for (int x = 0; x < 4; ++x)
                                    part[y][x] = r[4 * (q / 2) + y][4 * (q % 2) + x];
                            ref.Add(0, bx + 4 * (q % 2), by + 4 * (q / 2), part);
                        }
                    }
                }
            }
            qpOf[mb] = mbQp;
            ref.Block(1, mb, x0 / 2, y0 / 2, 8, m.chromaMode);
            ref.Block(2, mb, x0 / 2, y0 / 2, 8, m.chromaMode);
            addChroma();
        }
        b.Bit(1);
        b.Align();
        DXVA_Slice_H264_Long e = {};
        e.BSNALunitDataLocation = uint32_t(p.stream.size());
        p.stream.insert(p.stream.end(), {0, 0, 1, 0x65});
        uint32_t zeros = 0;
        for (uint8_t v : b.bytes) {
            if (zeros >= 2 && v <= 3) {
                p.stream.push_back(3);
                zeros = 0;
            }
            p.stream.push_back(v);
            zeros = v == 0 ? zeros + 1 : 0;
        }
        e.SliceBytesInBuffer = uint32_t(p.stream.size()) - e.BSNALunitDataLocation;
        e.first_mb_in_slice = uint16_t(first);
        e.NumMbsForSlice = uint16_t(end - first);
        e.BitOffsetToSliceData = uint16_t(headerBits);
        e.slice_type = 7;
        e.slice_qp_delta = int8_t(qpDelta);
        std::memset(e.RefPicList, 0xFF, sizeof e.RefPicList);
        e.disable_deblocking_filter_idc = uint8_t(filter.idc);
        e.slice_alpha_c0_offset_div2 = int8_t(filter.alphaDiv2);
        e.slice_beta_offset_div2 = int8_t(filter.betaDiv2);
        p.slices.push_back(e);
        for (uint32_t mb = first; mb < end; ++mb)
            sliceOf[mb] = uint32_t(s);
    }
    DeblockReference(ref.planes_, columns, rows, qpOf, sliceOf, filter, cbOffset, crOffset, eightOf);
    p.luma = ref.planes_[0], p.cb = ref.planes_[1], p.cr = ref.planes_[2];
    return p;
}

// ---- Predicted pictures -------------------------------------------------------------------

// One macroblock of a P or B picture: skipped, one of the partitionings
// (sub-macroblock types 0-3 for P_8x8: 8x8, 8x4, 4x8, 4x4), B_Direct_16x16,
// Intra 16x16 predicted from its DC or Intra 4x4 of modes its edges allow,
// both without residual, or I_PCM; its coded blocks and
// whether it asks for the 8x8 transform. The vectors and reference indices
// are drawn by the picture maker, or are index 0 and 'vector' ('fixed').
struct InterMb {
    enum Type { kSkip, k16x16, k16x8, k8x16, k8x8, k8x8Ref0, kIntra, kDirect, kIntra4, kPcm } type;
    std::array<int, 4> sub = {0, 0, 0, 0}; // in B pictures B_8x8's sub-macroblock types 0-12
    int cbp = 0;
    bool t8 = false;
    int qpDelta = 0;
    bool fixed = false;
    std::array<int, 2> vector = {0, 0};
    std::array<int, 2> pred = {1, 1}; // B partitions: 1 list 0, 2 list 1, 3 both
    std::array<int, 2> vector1 = {0, 0}; // a fixed B macroblock's list-1 vector
};

// The inter coded_block_pattern (chroma * 16 + luma) of each code number.
constexpr int kInterCbpOfCode[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                     14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                     17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// A decoded picture a P picture refers to.
struct RefPicture {
    const PcmPicture *pic;
    uint32_t width, height;
    // The luma sample at quarter-sample position (qx, qy): on the grid of
    // half samples (u, v) the full samples sit at even/even, the six-tap
    // ones between them; a quarter position averages the two half-grid
    // points nearest it, along its axis or, off both, along the diagonal
    // that misses the centre.
    int Luma(int qx, int qy) const
    {
        auto full = [&](int x, int y) {
            x = std::clamp(x, 0, int(width) - 1), y = std::clamp(y, 0, int(height) - 1);
            return int(pic->luma[size_t(y) * width + size_t(x)]);
        };
        auto six = [](const int *v) { return v[0] - 5 * v[1] + 20 * v[2] + 20 * v[3] - 5 * v[4] + v[5]; };
        auto clip = [](int v) { return std::clamp(v, 0, 255); };
        // Unscaled half sample right of full sample (x, y).
        auto across = [&](int x, int y) {
            int v[6];
            for (int i = 0; i < 6; ++i)
                v[i] = full(x - 2 + i, y);
            return six(v);
        };
        auto half = [&](int u, int v) {
            const int x = u >> 1, y = v >> 1;
            if (u % 2 == 0 && v % 2 == 0)
                return full(x, y);
            if (v % 2 == 0)
                return clip((across(x, y) + 16) >> 5);
            int col[6];
            if (u % 2 == 0) {
                for (int i = 0; i < 6; ++i)
                    col[i] = full(x, y - 2 + i);
                return clip((six(col) + 16) >> 5);
            }
            for (int i = 0; i < 6; ++i)
                col[i] = across(x, y - 2 + i);
            return clip((six(col) + 512) >> 10);
        };
        const int fx = qx & 3, fy = qy & 3, u = 2 * (qx >> 2), v = 2 * (qy >> 2);
        if (fx % 2 == 0 && fy % 2 == 0)
            return half(u + fx / 2, v + fy / 2);
        if (fx % 2 == 0)
            return (half(u + fx / 2, v + fy / 2) + half(u + fx / 2, v + fy / 2 + 1) + 1) >> 1;
        if (fy % 2 == 0)
            return (half(u + fx / 2, v + fy / 2) + half(u + fx / 2 + 1, v + fy / 2) + 1) >> 1;
        if (fx == fy)
            return (half(u + (fx + 1) / 2, v + (fy - 1) / 2) + half(u + (fx - 1) / 2, v + (fy + 1) / 2) + 1) >> 1;
        return (half(u + (fx - 1) / 2, v + (fy - 1) / 2) + half(u + (fx + 1) / 2, v + (fy + 1) / 2) + 1) >> 1;
    }
    // A chroma sample at eighth-sample position (ex, ey): the four
    // surrounding samples weighted by their distances.
    int Chroma(const std::vector<uint8_t> &plane, int ex, int ey) const
    {
        const int w = int(width) / 2, h = int(height) / 2;
        auto at = [&](int x, int y) {
            return int(plane[size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))]);
        };
        const int x = ex >> 3, y = ey >> 3, a = ex & 7, b = ey & 7;
        int sum = 0;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                sum += (i ? a : 8 - a) * (j ? b : 8 - b) * at(x + i, y + j);
        return (sum + 32) >> 6;
    }
};

// The motion of a P or B picture as the test tracks it, on the grid of 4x4
// luma blocks: per list the reference index (-1 intra or unused, -2 not
// decoded yet) and vector.
struct MotionGrid {
    uint32_t columns, w4, h4;
    std::vector<uint32_t> sliceOf;
    std::vector<int> ref[2];
    std::vector<std::array<int, 2>> mv[2];
    struct N {
        bool available;
        int ref;
        std::array<int, 2> mv;
    };
    MotionGrid(uint32_t c, uint32_t rows, const std::vector<uint32_t> &slices)
        : columns(c), w4(4 * c), h4(4 * rows), sliceOf(slices),
          ref{std::vector<int>(size_t(w4) * h4, -2), std::vector<int>(size_t(w4) * h4, -2)},
          mv{std::vector<std::array<int, 2>>(size_t(w4) * h4), std::vector<std::array<int, 2>>(size_t(w4) * h4)}
    {
    }
    // The list-l motion of the block holding luma sample (x, y), seen from
    // macroblock 'cur': one of its slice decoded before it, or a block of
    // 'cur' already given its motion.
    N At(uint32_t cur, int x, int y, int l = 0) const
    {
        if (x < 0 || y < 0 || x >= int(4 * w4) || y >= int(4 * h4))
            return {false, -1, {0, 0}};
        const uint32_t owner = uint32_t(y / 16) * columns + uint32_t(x / 16);
        const size_t i = size_t(y / 4) * w4 + size_t(x / 4);
        if (owner > cur || sliceOf[owner] != sliceOf[cur] || ref[l][i] == -2)
            return {false, -1, {0, 0}};
        return {true, ref[l][i], ref[l][i] < 0 ? std::array<int, 2>{0, 0} : mv[l][i]};
    }
    // The predicted list-l vector of a partition at (x, y) (picture
    // samples), w wide, of index r; 'shape' 1/2 the upper/lower 16x8, 3/4
    // the left/right 8x16, 0 else.
    std::array<int, 2> Predict(uint32_t cur, int x, int y, int w, int r, int shape, int l = 0) const
    {
        const N a = At(cur, x - 1, y, l);
        N b = At(cur, x, y - 1, l), c = At(cur, x + w, y - 1, l);
        if (!c.available)
            c = At(cur, x - 1, y - 1, l);
        if (shape == 1 && b.ref == r)
            return b.mv;
        if ((shape == 2 || shape == 3) && a.ref == r)
            return a.mv;
        if (shape == 4 && c.ref == r)
            return c.mv;
        if (!b.available && !c.available && a.available)
            b = a, c = a;
        const int same = int(a.ref == r) + int(b.ref == r) + int(c.ref == r);
        if (same == 1)
            return a.ref == r ? a.mv : b.ref == r ? b.mv : c.mv;
        std::array<int, 2> m;
        for (int k = 0; k < 2; ++k) {
            int v[3] = {a.mv[size_t(k)], b.mv[size_t(k)], c.mv[size_t(k)]};
            std::sort(v, v + 3);
            m[size_t(k)] = v[1];
        }
        return m;
    }
    void Set(int x, int y, int w, int h, int r, std::array<int, 2> v, int l = 0)
    {
        for (int by = y / 4; by < (y + h) / 4; ++by)
            for (int bx = x / 4; bx < (x + w) / 4; ++bx)
                ref[l][size_t(by) * w4 + size_t(bx)] = r, mv[l][size_t(by) * w4 + size_t(bx)] = r < 0 ? std::array<int, 2>{0, 0} : v;
    }
};

// Explicit weighted prediction: the denominators' logarithms (luma,
// chroma) and for each list-0 index the weight and offset of luma, Cb, Cr.
struct PWeights {
    int logWd[2];
    std::vector<std::array<int, 6>> wo;
    std::vector<std::array<int, 6>> wo1 = {}; // list 1's, in B pictures
};

// What a B picture adds: its list-1 pictures and their surfaces, the
// motion of the first of them and the 8x8 inference of direct prediction.
struct BSetup {
    std::vector<RefPicture> refs1;
    std::vector<uint8_t> surfaces1;
    const MotionGrid *col;
    bool inference8x8;
    // Implicit bi-prediction: the order counts of the picture and of each
    // list's pictures.
    bool implicit = false;
    int order = 0;
    std::vector<int> order0 = {}, order1 = {};
};

// A P picture of the given macroblocks in slices from firstMbs referring
// to 'refs' (list-0 order), its vectors drawn at random (small, far past
// the picture's edges, or equal to their prediction) and its expected
// samples from the reference decode: the prediction from the reference
// pictures, the residual blocks by the inter lists, the loop filter by the
// edges' strengths. 'surfaces' the surface of each reference; with
// rotateLists slice s's list 0 starts at reference s (modulo their count).
PcmPicture MakePPicture(uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs,
                        const std::vector<InterMb> &mbs, const std::vector<RefPicture> &refs,
                        const std::vector<uint8_t> &surfaces, uint32_t seed, int qp, Deblocking filter = {},
                        const IntraCoding &coding = {}, int cbOffset = 0, int crOffset = 0,
                        const PWeights *weights = nullptr, bool constrained = false, const BSetup *bs = nullptr,
                        MotionGrid *motionOut = nullptr, bool rotateLists = false)
{
    PcmPicture p{columns, rows, {}, {}, {}, {}, {}};
    const uint8_t *lists = coding.matrix ? coding.matrix->data() : nullptr;
    auto list4 = [&](int i) { return lists ? lists + 16 * i : nullptr; };
    const uint8_t *list8 = lists ? lists + 160 : nullptr;
    const uint32_t count = columns * rows;
    std::vector<uint32_t> sliceOf(count, 0);
    for (size_t s = 0; s < firstMbs.size(); ++s)
        for (uint32_t mb = firstMbs[s]; mb < count; ++mb)
            sliceOf[mb] = uint32_t(s);
    IntraReference ref(columns, rows, firstMbs);
    ref.constrained = constrained;
    for (const InterMb &m : mbs)
        ref.interOf.push_back(m.type != InterMb::kIntra && m.type != InterMb::kIntra4 && m.type != InterMb::kPcm);
    MotionGrid grid(columns, rows, sliceOf);
    // The intra kinds the mode prediction and the coefficient tables see:
    // Intra 4x4, I_PCM or another.
    std::vector<IntraMb> kinds(count, IntraMb{IntraMb::k16x16});
    for (uint32_t mb = 0; mb < count; ++mb)
        if (mbs[mb].type == InterMb::kIntra4 || mbs[mb].type == InterMb::kPcm)
            kinds[mb] = IntraMb{mbs[mb].type == InterMb::kPcm ? IntraMb::kPcm : IntraMb::k4x4};
    const std::vector<IntraMb> &noPcm = kinds;
    std::vector<int> qpOf(count, 0);
    std::vector<bool> eightOf(count, false), intraOf(count, false);
    std::vector<uint16_t> codedOf(count, 0); // luma 4x4 blocks with coefficients, raster bits
    std::mt19937 rng(seed);
    const int nrefs = int(refs.size());
    // A vector: small, reaching well past the picture, still or nearly
    // (direct prediction's threshold), the prediction, or three or four
    // quarter samples off it (the filter's threshold).
    auto draw = [&](std::array<int, 2> predicted) {
        const uint32_t k = rng() % 9;
        if (k == 8)
            return std::array<int, 2>{int(rng() % 3) - 1, int(rng() % 3) - 1};
        if (k == 0)
            return predicted;
        if (k == 1)
            return std::array<int, 2>{int(rng() % 321) - 160, int(rng() % 321) - 160};
        if (k == 2)
            return std::array<int, 2>{0, 0};
        if (k == 3) {
            const int step = (rng() % 2 ? 4 : 3) * (rng() % 2 ? 1 : -1);
            return rng() % 2 ? std::array<int, 2>{predicted[0] + step, predicted[1]}
                             : std::array<int, 2>{predicted[0], predicted[1] + step};
        }
        return std::array<int, 2>{int(rng() % 41) - 20, int(rng() % 41) - 20};
    };
    // Explicit weight and offset of list l, index r, component c.
    auto wo = [&](int l, int r, int c) {
        const std::array<int, 6> &t = l ? weights->wo1[size_t(r)] : weights->wo[size_t(r)];
        return std::array<int, 2>{t[size_t(2 * c)], t[size_t(2 * c + 1)]};
    };
    // A sample predicted from one list, weighted when explicit.
    auto weigh = [&](int sample, int l, int r, int c) {
        if (!weights)
            return sample;
        const std::array<int, 2> w = wo(l, r, c);
        const int logWd = weights->logWd[c ? 1 : 0];
        const int scaled = logWd >= 1 ? (sample * w[0] + (1 << (logWd - 1))) >> logWd : sample * w[0];
        return std::clamp(scaled + w[1], 0, 255);
    };
    // The implicit weights of list-0 index r0 with list-1 index r1: by the
    // pictures' distances in output order, equal where they cannot be told.
    auto implicitWeights = [&](int r0, int r1) {
        const int poc0 = bs->order0[size_t(r0)], poc1 = bs->order1[size_t(r1)];
        const int tb = std::clamp(bs->order - poc0, -128, 127), td = std::clamp(poc1 - poc0, -128, 127);
        if (td == 0)
            return std::array<int, 2>{32, 32};
        const int tx = (16384 + std::abs(td / 2)) / td;
        const int scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
        if ((scale >> 2) < -64 || (scale >> 2) > 128)
            return std::array<int, 2>{32, 32};
        return std::array<int, 2>{64 - (scale >> 2), scale >> 2};
    };
    // Two lists' samples of component c combined: weighted explicitly,
    // implicitly, or averaged rounding up.
    auto combine = [&](int a, int b, int r0, int r1, int c) {
        if (weights) {
            const std::array<int, 2> w0 = wo(0, r0, c), w1 = wo(1, r1, c);
            const int logWd = weights->logWd[c ? 1 : 0];
            return std::clamp(((a * w0[0] + b * w1[0] + (1 << logWd)) >> (logWd + 1)) + ((w0[1] + w1[1] + 1) >> 1), 0, 255);
        }
        if (bs && bs->implicit) {
            const std::array<int, 2> w = implicitWeights(r0, r1);
            return std::clamp((a * w[0] + b * w[1] + 32) >> 6, 0, 255);
        }
        return (a + b + 1) >> 1;
    };
    // The prediction of the 4x4 block at picture luma (x, y) by its motion
    // in the grid: from one list, or the two lists' average rounded up.
    // The list-0 position of index r in macroblock m's slice.
    auto position = [&](uint32_t m, int r) { return rotateLists ? (r + int(sliceOf[m])) % int(refs.size()) : r; };
    auto compensate = [&](int x, int y) {
        const size_t g = size_t(y / 4) * (4 * columns) + size_t(x / 4);
        const uint32_t owner = uint32_t(y / 16) * columns + uint32_t(x / 16);
        int samples[2][24] = {};
        int listOf[2] = {}, idx[2] = {};
        int used = 0;
        for (int l = 0; l < 2; ++l) {
            const int r = grid.ref[l][g];
            if (r < 0)
                continue;
            const std::array<int, 2> v = grid.mv[l][g];
            const RefPicture &rp = l ? bs->refs1[size_t(r)] : refs[size_t(position(owner, r))];
            listOf[used] = l, idx[used] = r;
            int *o = samples[used++];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    o[4 * j + i] = rp.Luma(4 * (x + i) + v[0], 4 * (y + j) + v[1]);
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const int cx = x / 2 + i, cy = y / 2 + j;
                    o[16 + 2 * j + i] = rp.Chroma(rp.pic->cb, 8 * cx + v[0], 8 * cy + v[1]);
                    o[20 + 2 * j + i] = rp.Chroma(rp.pic->cr, 8 * cx + v[0], 8 * cy + v[1]);
                }
        }
        auto value = [&](int i) {
            const int c = i < 16 ? 0 : i < 20 ? 1 : 2;
            return used == 2 ? combine(samples[0][i], samples[1][i], idx[0], idx[1], c)
                             : weigh(samples[0][i], listOf[0], idx[0], c);
        };
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                ref.Put(0, x + i, y + j, value(4 * j + i));
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                ref.Put(1, x / 2 + i, y / 2 + j, value(16 + 2 * j + i));
                ref.Put(2, x / 2 + i, y / 2 + j, value(20 + 2 * j + i));
            }
    };
    // Spatial direct prediction of the 8x8 block i8 of macroblock mb: each
    // list's index the smallest non-negative of the macroblock's neighbours
    // (both none: index 0 of each, still), their predicted vectors, zero
    // where the first list-1 picture's co-located block stands still on its
    // index 0.
    auto direct = [&](uint32_t mb, int i8) {
        const int x0 = int(mb % columns) * 16, y0 = int(mb / columns) * 16;
        int r[2];
        for (int l = 0; l < 2; ++l) {
            const MotionGrid::N a = grid.At(mb, x0 - 1, y0, l), up = grid.At(mb, x0, y0 - 1, l);
            MotionGrid::N c = grid.At(mb, x0 + 16, y0 - 1, l);
            if (!c.available)
                c = grid.At(mb, x0 - 1, y0 - 1, l);
            int best = -1;
            for (int v : {a.ref, up.ref, c.ref})
                if (v >= 0 && (best < 0 || v < best))
                    best = v;
            r[l] = best;
        }
        const bool none = r[0] < 0 && r[1] < 0;
        if (none)
            r[0] = r[1] = 0;
        std::array<int, 2> pred[2] = {{0, 0}, {0, 0}};
        for (int l = 0; l < 2; ++l)
            if (!none && r[l] >= 0)
                pred[l] = grid.Predict(mb, x0, y0, 16, r[l], 0, l);
        for (int k = 0; k < 4; ++k) {
            const int bx = x0 + 8 * (i8 % 2) + 4 * (k % 2), by = y0 + 8 * (i8 / 2) + 4 * (k / 2);
            // The co-located block: the 8x8 block's outer corner with the inference.
            const int cx = bs->inference8x8 ? x0 + 12 * (i8 % 2) : bx, cy = bs->inference8x8 ? y0 + 12 * (i8 / 2) : by;
            const size_t cg = size_t(cy / 4) * (4 * columns) + size_t(cx / 4);
            bool still = false;
            const MotionGrid &col = *bs->col;
            if (col.ref[0][cg] >= 0 || col.ref[1][cg] >= 0) {
                const int l = col.ref[0][cg] >= 0 ? 0 : 1;
                still = col.ref[l][cg] == 0 && std::abs(col.mv[l][cg][0]) <= 1 && std::abs(col.mv[l][cg][1]) <= 1;
            }
            for (int l = 0; l < 2; ++l)
                grid.Set(bx, by, 4, 4, r[l], none || (r[l] == 0 && still) ? std::array<int, 2>{0, 0} : pred[l], l);
        }
    };
    for (size_t s = 0; s < firstMbs.size(); ++s) {
        const uint32_t first = firstMbs[s], end = s + 1 < firstMbs.size() ? firstMbs[s + 1] : count;
        PcmBitWriter b;
        b.Ue(first);
        b.Ue(bs ? 6 : 5); // P or B, every slice
        b.Ue(0);
        b.Bits(1, 4); // frame_num
        b.Bits(2, 4); // pic_order_cnt_lsb
        if (bs)
            b.Bit(1); // direct_spatial_mv_pred_flag
        b.Bit(1);     // num_ref_idx_active_override_flag
        b.Ue(uint32_t(nrefs - 1));
        if (bs)
            b.Ue(uint32_t(bs->refs1.size() - 1));
        b.Bit(0); // ref_pic_list_modification_flag_l0
        if (bs)
            b.Bit(0); // and _l1
        if (weights) {
            // pred_weight_table, every weight given.
            b.Ue(uint32_t(weights->logWd[0]));
            b.Ue(uint32_t(weights->logWd[1]));
            for (const auto *table : {&weights->wo, &weights->wo1})
                for (const std::array<int, 6> &t : *table) {
                    b.Bit(1);
                    Se(b, t[0]), Se(b, t[1]);
                    b.Bit(1);
                    for (int k = 2; k < 6; ++k)
                        Se(b, t[size_t(k)]);
                }
        }
        if (!bs)
            b.Bit(0); // adaptive_ref_pic_marking_mode_flag (a B picture here is no reference)
        Se(b, qp - 26);
        const uint32_t headerBits = b.count;
        int mbQp = qp;
        uint32_t skipRun = 0;
        for (uint32_t mb = first; mb < end; ++mb) {
            const InterMb &m = mbs[mb];
            const int x0 = int(mb % columns) * 16, y0 = int(mb / columns) * 16;
            qpOf[mb] = mbQp;
            if (m.type == InterMb::kSkip && bs) {
                ++skipRun;
                for (int i8 = 0; i8 < 4; ++i8)
                    direct(mb, i8);
                for (int k = 0; k < 16; ++k)
                    compensate(x0 + 4 * (k % 4), y0 + 4 * (k / 4));
                continue;
            }
            if (m.type == InterMb::kSkip) {
                ++skipRun;
                const MotionGrid::N a = grid.At(mb, x0 - 1, y0), up = grid.At(mb, x0, y0 - 1);
                const bool still = !a.available || !up.available || (a.ref == 0 && a.mv == std::array<int, 2>{0, 0}) ||
                                   (up.ref == 0 && up.mv == std::array<int, 2>{0, 0});
                const std::array<int, 2> v = still ? std::array<int, 2>{0, 0} : grid.Predict(mb, x0, y0, 16, 0, 0);
                grid.Set(x0, y0, 16, 16, 0, v);
                for (int k = 0; k < 16; ++k)
                    compensate(x0 + 4 * (k % 4), y0 + 4 * (k / 4));
                continue;
            }
            b.Ue(skipRun);
            skipRun = 0;
            if (m.type == InterMb::kPcm) {
                // I_PCM: the samples themselves; the filter takes it as QP 0.
                intraOf[mb] = true;
                qpOf[mb] = 0;
                b.Ue((bs ? 23 : 5) + 25);
                b.Align();
                for (uint32_t plane = 0; plane < 3; ++plane) {
                    const int n = plane ? 8 : 16, sx = plane ? x0 / 2 : x0, sy = plane ? y0 / 2 : y0;
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x) {
                            const int v = int(rng() % 256);
                            ref.Put(plane, sx + x, sy + y, v);
                            b.Bits(uint32_t(v), 8);
                        }
                }
                grid.Set(x0, y0, 16, 16, -1, {0, 0}, 0);
                grid.Set(x0, y0, 16, 16, -1, {0, 0}, 1);
                continue;
            }
            if (m.type == InterMb::kIntra4) {
                // Intra 4x4, no coded blocks: each block's mode one its
                // left or upper edge allows (corner-free ones), written
                // against the mode predicted from its neighbours.
                intraOf[mb] = true;
                b.Ue(bs ? 23 : 5);
                if (coding.transform8x8)
                    b.Bit(0);
                int modes[16];
                for (int blk = 0; blk < 16; ++blk) {
                    const int bx = (blk / 4) % 2 * 2 + blk % 2, by = blk / 8 * 2 + (blk % 4) / 2;
                    const bool left = bx > 0 || ref.At(0, mb, x0 - 1, y0 + 4 * by) >= 0;
                    const bool top = by > 0 || ref.At(0, mb, x0 + 4 * bx, y0 - 1) >= 0;
                    std::vector<int> allowed = {2};
                    if (left)
                        allowed.insert(allowed.end(), {1, 8});
                    if (top)
                        allowed.insert(allowed.end(), {0, 3, 7});
                    const int want = allowed[rng() % allowed.size()], predicted = ref.PredictedMode(mb, bx, by, kinds);
                    if (want == predicted) {
                        b.Bit(1);
                    } else {
                        b.Bit(0);
                        b.Bits(uint32_t(want < predicted ? want : want - 1), 3);
                    }
                    ref.SetMode(mb, bx, by, want);
                    modes[blk] = want;
                }
                b.Ue(0); // chroma DC
                b.Ue(uint32_t(std::find(kCbpOfCode, kCbpOfCode + 48, 0) - kCbpOfCode));
                for (int k = 0; k < 16; ++k)
                    ref.SetTotal(0, x0 / 4 + k % 4, y0 / 4 + k / 4, 0);
                for (int c = 1; c < 3; ++c)
                    for (int k = 0; k < 4; ++k)
                        ref.SetTotal(uint32_t(c), x0 / 8 + k % 2, y0 / 8 + k / 2, 0);
                grid.Set(x0, y0, 16, 16, -1, {0, 0}, 0);
                grid.Set(x0, y0, 16, 16, -1, {0, 0}, 1);
                for (int blk = 0; blk < 16; ++blk) {
                    const int bx = (blk / 4) % 2 * 2 + blk % 2, by = blk / 8 * 2 + (blk % 4) / 2;
                    ref.Block4(mb, x0 + 4 * bx, y0 + 4 * by, modes[blk]);
                }
                ref.Block(1, mb, x0 / 2, y0 / 2, 8, 0);
                ref.Block(2, mb, x0 / 2, y0 / 2, 8, 0);
                continue;
            }
            if (m.type == InterMb::kIntra) {
                // Intra 16x16 from the DC, no coded blocks: its empty DC block only.
                intraOf[mb] = true;
                b.Ue((bs ? 23 : 5) + 3);
                b.Ue(0);
                Se(b, m.qpDelta);
                mbQp += m.qpDelta;
                qpOf[mb] = mbQp;
                const int none[16] = {};
                WriteCavlc(b, none, 16, ref.Nc(0, mb, x0 / 4, y0 / 4, noPcm));
                for (int k = 0; k < 16; ++k)
                    ref.SetTotal(0, x0 / 4 + k % 4, y0 / 4 + k / 4, 0);
                for (int c = 1; c < 3; ++c)
                    for (int k = 0; k < 4; ++k)
                        ref.SetTotal(uint32_t(c), x0 / 8 + k % 2, y0 / 8 + k / 2, 0);
                grid.Set(x0, y0, 16, 16, -1, {0, 0}, 0);
                grid.Set(x0, y0, 16, 16, -1, {0, 0}, 1);
                ref.Block(0, mb, x0, y0, 16, 2);
                ref.Block(1, mb, x0 / 2, y0 / 2, 8, 0);
                ref.Block(2, mb, x0 / 2, y0 / 2, 8, 0);
                continue;
            }
            // Partitions in decoding order: {x, y, w, h, 8x8 index, lists used}.
            struct Part {
                int x, y, w, h, i8, uses = 1;
            };
            std::vector<Part> parts;
            bool small = false;
            if (bs) {
                // B: the lists each partition predicts from, its indices and
                // vectors, the direct blocks by the rule in their turn.
                const bool sub8 = m.type == InterMb::k8x8;
                std::array<bool, 4> isDirect = {m.type == InterMb::kDirect, m.type == InterMb::kDirect,
                                                m.type == InterMb::kDirect, m.type == InterMb::kDirect};
                if (m.type == InterMb::kDirect)
                    small = !bs->inference8x8;
                if (m.type == InterMb::k16x16)
                    parts = {{0, 0, 16, 16, 0, m.pred[0]}};
                else if (m.type == InterMb::k16x8)
                    parts = {{0, 0, 16, 8, 0, m.pred[0]}, {0, 8, 16, 8, 1, m.pred[1]}};
                else if (m.type == InterMb::k8x16)
                    parts = {{0, 0, 8, 16, 0, m.pred[0]}, {8, 0, 8, 16, 1, m.pred[1]}};
                // B sub-macroblock types 1-12: {lists, shape 0 8x8, 1 8x4, 2 4x8, 3 4x4}.
                static constexpr int kSubB[13][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 2}, {2, 1},
                                                     {2, 2}, {3, 1}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
                for (int i = 0; i < 4 && sub8; ++i) {
                    const int t = m.sub[size_t(i)], uses = kSubB[t][0], shape = kSubB[t][1];
                    const int bx = 8 * (i % 2), by = 8 * (i / 2);
                    if (t == 0) {
                        isDirect[size_t(i)] = true;
                        small = small || !bs->inference8x8;
                        continue;
                    }
                    small = small || shape != 0;
                    if (shape == 0)
                        parts.push_back({bx, by, 8, 8, i, uses});
                    for (int j = 0; j < 2 && (shape == 1 || shape == 2); ++j)
                        parts.push_back(shape == 1 ? Part{bx, by + 4 * j, 8, 4, i, uses} : Part{bx + 4 * j, by, 4, 8, i, uses});
                    for (int j = 0; j < 4 && shape == 3; ++j)
                        parts.push_back({bx + 4 * (j % 2), by + 4 * (j / 2), 4, 4, i, uses});
                }
                // mb_type: the pairs of 16x8 / 8x16 by their lists.
                static constexpr int kPairOrder[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3},
                                                         {2, 3}, {3, 1}, {3, 2}, {3, 3}};
                int mbType = 0;
                if (m.type == InterMb::k16x16)
                    mbType = m.pred[0];
                else if (m.type == InterMb::k16x8 || m.type == InterMb::k8x16) {
                    int pair = 0;
                    while (!(kPairOrder[pair][0] == m.pred[0] && kPairOrder[pair][1] == m.pred[1]))
                        ++pair;
                    mbType = 4 + 2 * pair + (m.type == InterMb::k8x16 ? 1 : 0);
                } else if (sub8) {
                    mbType = 22;
                }
                b.Ue(uint32_t(mbType));
                if (sub8)
                    for (int t : m.sub)
                        b.Ue(uint32_t(t));
                // Indices by group (partition, or 8x8 block of B_8x8) and list.
                const int groups = sub8 ? 4 : int(parts.size());
                std::array<std::array<int, 4>, 2> idx = {};
                const int counts[2] = {nrefs, int(bs->refs1.size())};
                for (int l = 0; l < 2; ++l)
                    for (int g = 0; g < groups; ++g) {
                        int uses = 0;
                        for (const Part &pt : parts)
                            if ((sub8 ? pt.i8 : int(&pt - parts.data())) == g)
                                uses = pt.uses;
                        if (!(uses >> l & 1)) {
                            idx[size_t(l)][size_t(g)] = -1;
                            continue;
                        }
                        const int r = m.fixed ? 0 : int(rng() % uint32_t(counts[l]));
                        idx[size_t(l)][size_t(g)] = r;
                        if (counts[l] == 2)
                            b.Bit(r == 0 ? 1 : 0);
                        else if (counts[l] > 2)
                            b.Ue(uint32_t(r));
                    }
                // The motion in decoding order, the differences written list by list.
                std::vector<std::array<int, 2>> diffs[2];
                size_t k = 0;
                for (int i = 0; i < (sub8 || m.type == InterMb::kDirect ? 4 : 1); ++i) {
                    if (isDirect[size_t(i)]) {
                        direct(mb, i);
                        continue;
                    }
                    for (; k < parts.size() && (!sub8 || parts[k].i8 == i); ++k) {
                        const Part &pt = parts[k];
                        const int g = sub8 ? pt.i8 : int(k);
                        const int shape = m.type == InterMb::k16x8 ? 1 + int(k) : m.type == InterMb::k8x16 ? 3 + int(k) : 0;
                        for (int l = 0; l < 2; ++l) {
                            const int r = idx[size_t(l)][size_t(g)];
                            if (r < 0) {
                                grid.Set(x0 + pt.x, y0 + pt.y, pt.w, pt.h, -1, {0, 0}, l);
                                continue;
                            }
                            const std::array<int, 2> pred = grid.Predict(mb, x0 + pt.x, y0 + pt.y, pt.w, r, shape, l);
                            const std::array<int, 2> v = m.fixed ? (l ? m.vector1 : m.vector) : draw(pred);
                            diffs[l].push_back({v[0] - pred[0], v[1] - pred[1]});
                            grid.Set(x0 + pt.x, y0 + pt.y, pt.w, pt.h, r, v, l);
                        }
                    }
                }
                for (int l = 0; l < 2; ++l)
                    for (const auto &d : diffs[l])
                        Se(b, d[0]), Se(b, d[1]);
                parts.clear(); // the P form below has nothing to write
            }
            // P: the partitions, then their indices and vectors.
            const bool sub = !bs && (m.type == InterMb::k8x8 || m.type == InterMb::k8x8Ref0);
            if (!bs && m.type == InterMb::k16x16)
                parts = {{0, 0, 16, 16, 0}};
            else if (!bs && m.type == InterMb::k16x8)
                parts = {{0, 0, 16, 8, 0}, {0, 8, 16, 8, 1}};
            else if (!bs && m.type == InterMb::k8x16)
                parts = {{0, 0, 8, 16, 0}, {8, 0, 8, 16, 1}};
            else if (sub)
                for (int i = 0; i < 4; ++i) {
                    const int t = m.sub[size_t(i)], bx = 8 * (i % 2), by = 8 * (i / 2);
                    small = small || t != 0;
                    if (t == 0)
                        parts.push_back({bx, by, 8, 8, i});
                    for (int j = 0; j < 2 && (t == 1 || t == 2); ++j)
                        parts.push_back(t == 1 ? Part{bx, by + 4 * j, 8, 4, i} : Part{bx + 4 * j, by, 4, 8, i});
                    for (int j = 0; j < 4 && t == 3; ++j)
                        parts.push_back({bx + 4 * (j % 2), by + 4 * (j / 2), 4, 4, i});
                }
            // Reference indices: one a partition, or one an 8x8 block.
            const int refCount = bs ? 0 : sub ? 4 : int(parts.size());
            std::vector<int> refIdx(size_t(refCount), 0);
            if (m.type != InterMb::k8x8Ref0 && !m.fixed)
                for (int &r : refIdx)
                    r = int(rng() % uint32_t(nrefs));
            if (!bs)
                b.Ue(uint32_t(m.type - InterMb::k16x16));
            if (sub)
                for (int t : m.sub)
                    b.Ue(uint32_t(t));
            if (nrefs > 1 && m.type != InterMb::k8x8Ref0 && !bs)
                for (int r : refIdx) {
                    if (nrefs == 2)
                        b.Bit(r == 0 ? 1 : 0);
                    else
                        b.Ue(uint32_t(r));
                }
            for (size_t k = 0; k < parts.size(); ++k) {
                const Part &pt = parts[k];
                const int r = refIdx[size_t(sub ? pt.i8 : int(k))];
                const int shape = m.type == InterMb::k16x8 ? 1 + int(k) : m.type == InterMb::k8x16 ? 3 + int(k) : 0;
                const std::array<int, 2> pred = grid.Predict(mb, x0 + pt.x, y0 + pt.y, pt.w, r, shape);
                const std::array<int, 2> v = m.fixed ? m.vector : draw(pred);
                Se(b, v[0] - pred[0]);
                Se(b, v[1] - pred[1]);
                grid.Set(x0 + pt.x, y0 + pt.y, pt.w, pt.h, r, v);
            }
            b.Ue(uint32_t(std::find(kInterCbpOfCode, kInterCbpOfCode + 48, m.cbp) - kInterCbpOfCode));
            const bool t8 = coding.transform8x8 && (m.cbp & 15) && !small && m.t8;
            if (coding.transform8x8 && (m.cbp & 15) && !small)
                b.Bit(t8 ? 1 : 0);
            eightOf[mb] = t8;
            if (m.cbp != 0) {
                Se(b, m.qpDelta);
                mbQp += m.qpDelta;
            }
            qpOf[mb] = mbQp;
            // Levels, in scan order; an 8x8 block's four 4x4 ones interleaved.
            int luma[16][16] = {}, luma8[4][64] = {}, chromaDc[2][4] = {}, chroma[2][4][16] = {};
            for (int blk = 0; blk < 16; ++blk)
                if (m.cbp >> (blk / 4) & 1) {
                    if (!t8)
                        RandomLevels(rng, luma[blk], 16);
                    else if (blk % 4 == 0)
                        RandomLevels(rng, luma8[blk / 4], 64);
                }
            if (t8)
                for (int blk = 0; blk < 16; ++blk)
                    for (int i = 0; i < 16; ++i)
                        luma[blk][i] = luma8[blk / 4][4 * i + blk % 4];
            for (int c = 0; c < 2; ++c) {
                if (m.cbp >> 4)
                    RandomLevels(rng, chromaDc[c], 4);
                for (int blk = 0; blk < 4; ++blk)
                    if (m.cbp >> 5)
                        RandomLevels(rng, chroma[c][blk] + 1, 15);
            }
            for (int blk = 0; blk < 16; ++blk) {
                const int bx = x0 / 4 + (blk / 4) % 2 * 2 + blk % 2, by = y0 / 4 + blk / 8 * 2 + (blk % 4) / 2;
                int total = 0;
                if (m.cbp >> (blk / 4) & 1)
                    total = WriteCavlc(b, luma[blk], 16, ref.Nc(0, mb, bx, by, noPcm));
                ref.SetTotal(0, bx, by, total);
                if (total)
                    codedOf[mb] = uint16_t(codedOf[mb] | 1u << ((by - y0 / 4) * 4 + (bx - x0 / 4)));
            }
            if (t8)
                for (int i8 = 0; i8 < 4; ++i8) {
                    const uint16_t block = uint16_t(0x33u << (8 * (i8 / 2) + 2 * (i8 % 2)));
                    if (codedOf[mb] & block)
                        codedOf[mb] = uint16_t(codedOf[mb] | block);
                }
            for (int c = 0; c < 2 && (m.cbp >> 4); ++c)
                WriteCavlc(b, chromaDc[c], 4, -1);
            for (int c = 0; c < 2; ++c)
                for (int blk = 0; blk < 4; ++blk) {
                    const int bx = x0 / 8 + blk % 2, by = y0 / 8 + blk / 2;
                    int total = 0;
                    if (m.cbp >> 5)
                        total = WriteCavlc(b, chroma[c][blk] + 1, 15, ref.Nc(1 + uint32_t(c), mb, bx, by, noPcm));
                    ref.SetTotal(1 + uint32_t(c), bx, by, total);
                }
            // The prediction, then the residual over it.
            for (int k = 0; k < 16; ++k)
                compensate(x0 + 4 * (k % 4), y0 + 4 * (k / 4));
            for (int blk = 0; blk < 16 && !t8; ++blk) {
                const int bx = (blk / 4) % 2 * 2 + blk % 2, by = blk / 8 * 2 + (blk % 4) / 2;
                if (m.cbp >> (blk / 4) & 1) {
                    int r[4][4];
                    Residual(luma[blk], mbQp, nullptr, r, list4(3));
                    ref.Add(0, x0 + 4 * bx, y0 + 4 * by, r);
                }
            }
            for (int i8 = 0; i8 < 4 && t8; ++i8) {
                if (!(m.cbp >> i8 & 1))
                    continue;
                int r[8][8];
                Residual8(luma8[i8], mbQp, list8, r);
                for (int q = 0; q < 4; ++q) {
                    int part[4][4];
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x)
                            part[y][x] = r[4 * (q / 2) + y][4 * (q % 2) + x];
                    ref.Add(0, x0 + 8 * (i8 % 2) + 4 * (q % 2), y0 + 8 * (i8 / 2) + 4 * (q / 2), part);
                }
            }
            for (int c = 0; c < 2; ++c) {
                const int cq = ChromaQpOf(mbQp, c ? crOffset : cbOffset);
                const uint8_t *list = list4(4 + c);
                const int *d = chromaDc[c];
                for (int blk = 0; blk < 4; ++blk) {
                    const int sx = blk % 2 ? -1 : 1, sy = blk / 2 ? -1 : 1;
                    const int f = d[0] + sx * d[1] + sy * d[2] + sx * sy * d[3];
                    const int dc = ((f * Scale(cq, 0, 0, list ? list[0] : 16)) << (cq / 6)) >> 5;
                    int r[4][4];
                    Residual(chroma[c][blk], cq, &dc, r, list);
                    ref.Add(1 + uint32_t(c), x0 / 2 + blk % 2 * 4, y0 / 2 + blk / 2 * 4, r);
                }
            }
        }
        if (skipRun > 0)
            b.Ue(skipRun);
        b.Bit(1);
        b.Align();
        DXVA_Slice_H264_Long e = {};
        e.BSNALunitDataLocation = uint32_t(p.stream.size());
        p.stream.insert(p.stream.end(), {0, 0, 1, uint8_t(bs ? 0x01 : 0x41)});
        uint32_t zeros = 0;
        for (uint8_t v : b.bytes) {
            if (zeros >= 2 && v <= 3) {
                p.stream.push_back(3);
                zeros = 0;
            }
            p.stream.push_back(v);
            zeros = v == 0 ? zeros + 1 : 0;
        }
        e.SliceBytesInBuffer = uint32_t(p.stream.size()) - e.BSNALunitDataLocation;
        e.first_mb_in_slice = uint16_t(first);
        e.NumMbsForSlice = uint16_t(end - first);
        e.BitOffsetToSliceData = uint16_t(headerBits);
        e.slice_type = bs ? 6 : 5;
        e.slice_qp_delta = int8_t(qp - 26);
        e.num_ref_idx_l0_active_minus1 = uint8_t(nrefs - 1);
        std::memset(e.RefPicList, 0xFF, sizeof e.RefPicList);
        for (int r = 0; r < nrefs; ++r)
            e.RefPicList[0][r].bPicEntry = surfaces[size_t(rotateLists ? (r + int(s)) % nrefs : r)];
        if (bs) {
            e.num_ref_idx_l1_active_minus1 = uint8_t(bs->refs1.size() - 1);
            for (size_t r = 0; r < bs->refs1.size(); ++r)
                e.RefPicList[1][r].bPicEntry = bs->surfaces1[r];
            e.direct_spatial_mv_pred_flag = 1;
        }
        if (weights) {
            e.luma_log2_weight_denom = uint8_t(weights->logWd[0]);
            e.chroma_log2_weight_denom = uint8_t(weights->logWd[1]);
            for (int l = 0; l < 2; ++l)
                for (size_t r = 0; r < (l ? weights->wo1 : weights->wo).size(); ++r)
                    for (int c = 0; c < 3; ++c) {
                        e.Weights[l][r][c][0] = SHORT((l ? weights->wo1 : weights->wo)[r][size_t(2 * c)]);
                        e.Weights[l][r][c][1] = SHORT((l ? weights->wo1 : weights->wo)[r][size_t(2 * c + 1)]);
                    }
        }
        e.disable_deblocking_filter_idc = uint8_t(filter.idc);
        e.slice_alpha_c0_offset_div2 = int8_t(filter.alphaDiv2);
        e.slice_beta_offset_div2 = int8_t(filter.betaDiv2);
        p.slices.push_back(e);
    }
    // Edge strengths: intra either side 4 or 3, coefficients 2; else 1 when
    // the blocks predict from other pictures or from another number of
    // them, or their vectors for a picture are a sample or more apart (a
    // picture predicted from twice: in either pairing), else 0.
    const EdgeStrength strength = [&](uint32_t pm, int pb, uint32_t qm, int qb, bool mbEdge) {
        if (intraOf[pm] || intraOf[qm])
            return mbEdge ? 4 : 3;
        if ((codedOf[pm] >> pb & 1) || (codedOf[qm] >> qb & 1))
            return 2;
        auto at = [&](uint32_t m, int blk) {
            return size_t((m / columns) * 4 + uint32_t(blk / 4)) * grid.w4 + (m % columns) * 4 + uint32_t(blk % 4);
        };
        struct Use {
            int surface;
            std::array<int, 2> mv;
        };
        auto uses = [&](uint32_t m, size_t g) {
            std::vector<Use> u;
            for (int l = 0; l < 2; ++l)
                if (grid.ref[l][g] >= 0)
                    u.push_back({l ? bs->surfaces1[size_t(grid.ref[l][g])] : surfaces[size_t(position(m, grid.ref[l][g]))],
                                 grid.mv[l][g]});
            return u;
        };
        auto far = [](const Use &a, const Use &b) {
            return std::abs(a.mv[0] - b.mv[0]) >= 4 || std::abs(a.mv[1] - b.mv[1]) >= 4;
        };
        const std::vector<Use> up = uses(pm, at(pm, pb)), uq = uses(qm, at(qm, qb));
        if (up.size() != uq.size())
            return 1;
        if (up.size() == 1)
            return up[0].surface != uq[0].surface || far(up[0], uq[0]) ? 1 : 0;
        std::array<int, 2> sp = {up[0].surface, up[1].surface}, sq = {uq[0].surface, uq[1].surface};
        std::sort(sp.begin(), sp.end()), std::sort(sq.begin(), sq.end());
        if (sp != sq)
            return 1;
        if (up[0].surface != up[1].surface) {
            const Use &q0 = uq[0].surface == up[0].surface ? uq[0] : uq[1];
            const Use &q1 = uq[0].surface == up[0].surface ? uq[1] : uq[0];
            return far(up[0], q0) || far(up[1], q1) ? 1 : 0;
        }
        return (far(up[0], uq[0]) || far(up[1], uq[1])) && (far(up[0], uq[1]) || far(up[1], uq[0])) ? 1 : 0;
    };
    DeblockReference(ref.planes_, columns, rows, qpOf, sliceOf, filter, cbOffset, crOffset, eightOf, strength);
    p.luma = ref.planes_[0], p.cb = ref.planes_[1], p.cr = ref.planes_[2];
    if (motionOut)
        *motionOut = grid;
    return p;
}

// A random layout of the given size: the first row and column from modes
// that need no neighbours, the rest from any; QPs changed within lo to
// lo + span from the slice's QP at each slice start; with8x8, Intra 8x8
// macroblocks among them.
std::vector<IntraMb> RandomIntraLayout(uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs,
                                       uint32_t seed, int sliceQp, int lo = 0, int span = 4, bool with8x8 = false)
{
    using M = IntraMb;
    auto mixed = [](int k) {
        std::vector<int> modes(16);
        for (int i = 0; i < 16; ++i)
            modes[size_t(i)] = (7 * i + k) % 9;
        return modes;
    };
    const std::vector<int> dcOnly(16, 2);
    std::mt19937 rng(seed);
    std::vector<IntraMb> mbs;
    int qp = sliceQp;
    for (uint32_t mb = 0; mb < columns * rows; ++mb) {
        if (std::find(firstMbs.begin(), firstMbs.end(), mb) != firstMbs.end())
            qp = sliceQp;
        uint32_t start = 0;
        for (uint32_t f : firstMbs)
            start = f <= mb ? f : start;
        // Without the upper-left, upper or left neighbour in the slice.
        const bool edge = mb < columns || mb % columns == 0 || mb - columns - 1 < start;
        const uint32_t kind = rng() % 8;
        IntraMb m{M::kPcm};
        if (kind >= 1 && kind <= 3) {
            m = {M::k16x16, edge ? 2 : int(rng() % 4), edge ? 0 : int(rng() % 4)};
            m.cbp = int(rng() % 3) * 16 + (rng() % 2 ? 15 : 0);
            m.dc = rng() % 4 != 0;
        } else if (kind >= 6 && with8x8) {
            std::vector<int> modes(4, 2);
            if (!edge)
                for (int &v : modes)
                    v = int(rng() % 9);
            m = {M::k8x8, 0, edge ? 0 : int(rng() % 4), modes};
            m.cbp = int(rng() % 48);
        } else if (kind >= 4) {
            m = {M::k4x4, 0, edge ? 0 : int(rng() % 4), edge ? dcOnly : mixed(int(rng() % 9))};
            m.cbp = int(rng() % 48);
        }
        if (m.type != M::kPcm) {
            const int next = lo + int(rng() % uint32_t(span));
            if (m.type == M::k16x16 || m.cbp != 0) {
                m.qpDelta = next - qp;
                qp = next;
            }
        }
        mbs.push_back(m);
    }
    return mbs;
}

// A random P layout: every macroblock kind and sub-macroblock type, coded
// blocks of every pattern, some asking for the 8x8 transform, and QPs
// changed within lo to lo + span from the slice's QP at each slice start.
std::vector<InterMb> RandomPLayout(uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs,
                                   uint32_t seed, int sliceQp, int lo, int span)
{
    using P = InterMb;
    std::mt19937 rng(seed);
    std::vector<InterMb> mbs;
    int qp = sliceQp;
    for (uint32_t mb = 0; mb < columns * rows; ++mb) {
        if (std::find(firstMbs.begin(), firstMbs.end(), mb) != firstMbs.end())
            qp = sliceQp;
        static constexpr P::Type kKinds[10] = {P::kSkip, P::kSkip, P::k16x16, P::k16x8, P::k8x16,
                                               P::k8x8,  P::k8x8,  P::k8x8Ref0, P::kIntra, P::k16x16};
        InterMb m{kKinds[rng() % 10]};
        if (m.type == P::k8x8 || m.type == P::k8x8Ref0)
            for (int &t : m.sub)
                t = rng() % 3 == 0 ? 0 : int(rng() % 4);
        if (m.type != P::kSkip && m.type != P::kIntra) {
            m.cbp = rng() % 5 == 0 ? 0 : int(rng() % 48);
            m.t8 = rng() % 2 != 0;
        }
        if (m.type == P::kIntra || m.cbp != 0) {
            const int next = lo + int(rng() % uint32_t(span));
            m.qpDelta = next - qp;
            qp = next;
        }
        mbs.push_back(m);
    }
    return mbs;
}

// A random B layout: skipped and direct macroblocks, every partitioning with
// every pairing of the lists, B_8x8 with every sub-macroblock type, intra
// ones, coded blocks and QP changes as in P layouts.
std::vector<InterMb> RandomBLayout(uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs,
                                   uint32_t seed, int sliceQp, int lo, int span)
{
    using P = InterMb;
    std::mt19937 rng(seed);
    std::vector<InterMb> mbs;
    int qp = sliceQp;
    for (uint32_t mb = 0; mb < columns * rows; ++mb) {
        if (std::find(firstMbs.begin(), firstMbs.end(), mb) != firstMbs.end())
            qp = sliceQp;
        static constexpr P::Type kKinds[10] = {P::kSkip,  P::kSkip, P::kDirect, P::k16x16, P::k16x16,
                                               P::k16x8,  P::k8x16, P::k8x8,    P::k8x8,   P::kIntra};
        InterMb m{kKinds[rng() % 10]};
        if (m.type == P::k8x8)
            for (int &t : m.sub)
                t = int(rng() % 13);
        m.pred = {int(1 + rng() % 3), int(1 + rng() % 3)};
        if (m.type != P::kSkip && m.type != P::kIntra) {
            m.cbp = rng() % 5 == 0 ? 0 : int(rng() % 48);
            m.t8 = rng() % 2 != 0;
        }
        if (m.type == P::kIntra || m.cbp != 0) {
            const int next = lo + int(rng() % uint32_t(span));
            m.qpDelta = next - qp;
            qp = next;
        }
        mbs.push_back(m);
    }
    return mbs;
}

class H264DefaultTest : public CodecFixture
{
  protected:
    void SetUp() override
    {
        CodecFixture::SetUp();
        if (HasFatalFailure())
            return;
        savedChip_ = *cil_->chip;
        savedProfile_ = cil_->profile;
        // The record is copied whole (its data words follow the head).
        const uint32_t bytes = uint32_t(sizeof(__CilAppProfile)) + (savedProfile_ ? savedProfile_->dataLength : 0);
        profileCopy_.assign((bytes + 3) / 4, 0);
        if (savedProfile_)
            std::memcpy(profileCopy_.data(), savedProfile_, bytes);
        profile_ = reinterpret_cast<__CilAppProfile *>(profileCopy_.data());
        profile_->appId = 40; // the default path
        cil_->profile = profile_;
    }
    void TearDown() override
    {
        // The decoders go first, while the profile they were made under holds.
        for (HANDLE d : decoders_)
            F().pfnDestroyDecodeDevice(Dev(), d);
        decoders_.clear();
        if (cil_) {
            *cil_->chip = savedChip_;
            cil_->profile = savedProfile_;
        }
        CodecFixture::TearDown();
    }
    H264Decoder *Decoder(uint32_t width, uint32_t height)
    {
        return static_cast<H264Decoder *>(MakeDecoder(kH264E, width, height));
    }
    static DXVA_PicParams_H264 Picture(uint32_t columns, uint32_t rows, uint8_t surface)
    {
        DXVA_PicParams_H264 pp = {};
        pp.wFrameWidthInMbsMinus1 = uint16_t(columns - 1);
        pp.wFrameHeightInMbsMinus1 = uint16_t(rows - 1);
        pp.CurrPic.bPicEntry = surface;
        pp.wBitFields = 1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_IntraPicFlag | DXVA_H264_RefPicFlag |
                        DXVA_H264_frame_mbs_only_flag;
        for (auto &e : pp.RefFrameList)
            e.bPicEntry = 0xFF;
        return pp;
    }
    HRESULT Execute(H264Decoder *d, HwResource *target, const DXVA_PicParams_H264 &pp, const PcmPicture &pic,
                    const std::vector<uint8_t> *matrix = nullptr, bool runs = true)
    {
        const D3DDDIARG_SETDECODERENDERTARGET set = {d, target, pp.CurrPic.bPicEntry & 0x7Fu};
        EXPECT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), S_OK);
        const uint32_t controlBytes = uint32_t(pic.slices.size() * sizeof(DXVA_Slice_H264_Long));
        DXVADDI_DECODEBUFFERDESC descs[4] = {};
        descs[0].hBuffer = Buffer(150, &pp, sizeof pp), descs[0].CompressedBufferType = 150;
        descs[0].DataSize = sizeof pp;
        descs[1].hBuffer = Buffer(155, pic.slices.data(), controlBytes), descs[1].CompressedBufferType = 155;
        descs[1].DataSize = controlBytes;
        descs[2].hBuffer = Buffer(156, pic.stream.data(), uint32_t(pic.stream.size()));
        descs[2].CompressedBufferType = 156, descs[2].DataSize = uint32_t(pic.stream.size());
        if (matrix) {
            descs[3].hBuffer = Buffer(154, matrix->data(), uint32_t(matrix->size()));
            descs[3].CompressedBufferType = 154, descs[3].DataSize = uint32_t(matrix->size());
        }
        D3DDDIARG_DECODEEXECUTE args = {d, matrix ? 4u : 3u, descs};
        const HRESULT hr = F().pfnDecodeExecute(Dev(), &args);
        if (runs) {
            EXPECT_TRUE(WaitIdle()) << "the job ran";
        }
        return hr;
    }
    std::vector<uint8_t> Memory(const CilAllocRecord &record)
    {
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        std::vector<uint8_t> bytes(record.size);
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address, bytes.data(), record.size));
        }
        return bytes;
    }
    std::vector<uint32_t> Words(const CilAllocRecord &record)
    {
        const std::vector<uint8_t> bytes = Memory(record);
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    std::string Faults() const
    {
        std::string all;
        for (const auto &f : engine_->Faults())
            all += f.reason + "; ";
        return all;
    }
    static DecodeStatusEntry &State(HwResource *target, uint32_t index)
    {
        return *reinterpret_cast<DecodeStatusEntry *>(target->record.videoBlock + index * kResVideoBlockBytes);
    }
    // Pixels of the picture in surface 'index' that differ from its samples.
    uint32_t WrongPixels(HwResource *target, uint32_t index, const PcmPicture &pic)
    {
        const std::vector<uint8_t> s = Memory(target->record.allocRecords[index]);
        const uint32_t w = 16 * pic.columns, h = 16 * pic.rows;
        const uint32_t lumaSize = ((h + 127) & ~127u) * ((w + 127) / 128) * 128;
        const uint32_t lt = (w + 127) / 128, ct = (w / 2 + 127) / 128;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                wrong += s.at(LumaAt(lt, x, y)) != pic.luma[y * w + x];
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w / 2; ++x) {
                const uint32_t at = lumaSize + ChromaAt(ct, x, y);
                wrong += s.at(at) != pic.cb[y * (w / 2) + x];
                wrong += s.at(at + 1) != pic.cr[y * (w / 2) + x];
            }
        return wrong;
    }

    __CilChip savedChip_{};
    __CilAppProfile *savedProfile_ = nullptr;
    std::vector<uint32_t> profileCopy_;
    __CilAppProfile *profile_ = nullptr;
};

// ---- The first decoded picture ---------------------------------------------------------

TEST_F(H264DefaultTest, AnIntraPictureIsDecodedIntoTheTargetsTiles)
{
    const struct {
        uint32_t columns, rows;
        std::vector<uint32_t> firstMbs;
    } cases[] = {{2, 2, {0}}, {9, 3, {0, 5, 11, 20}}};
    uint32_t seed = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstMbs.size());
        H264Decoder *d = Decoder(16 * c.columns, 16 * c.rows);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(16 * c.columns, 16 * c.rows);
        ASSERT_NE(target, nullptr);
        const PcmPicture pic = MakePcmPicture(c.columns, c.rows, c.firstMbs, seed++);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(c.columns, c.rows, 1), pic), S_OK);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(State(target, 1).flags & kH264NotDecoded, 0u);
        ASSERT_EQ(engine_->Video().Starts().size(), 2u) << "one start word per pair of units";
        EXPECT_TRUE(engine_->Video().Starts()[0].units.at(0).modelRan);
        EXPECT_TRUE(engine_->Video().Starts()[0].units.at(1).modelRan);
        EXPECT_EQ(WrongPixels(target, 1, pic), 0u);
    }
}

// Intra 16x16 and 4x4 macroblocks predicted from their slice's samples:
// every mode, the edges a slice start or the picture's border takes away,
// the top-right substitute, the modes predicted from the neighbours' and the
// DC block's table chosen by them.
TEST_F(H264DefaultTest, PredictedIntraMacroblocksMatchTheReferenceDecode)
{
    using M = IntraMb;
    // Neighbouring blocks of differing modes, every mode in each macroblock.
    auto mixed = [](int k) {
        std::vector<int> modes(16);
        for (int i = 0; i < 16; ++i)
            modes[size_t(i)] = (7 * i + k) % 9;
        return modes;
    };
    std::vector<int> leftOnly(16);
    for (int i = 0; i < 16; ++i)
        leftOnly[size_t(i)] = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 8;
    const struct {
        const char *name;
        uint32_t rows;
        std::vector<uint32_t> firstMbs;
        std::vector<IntraMb> mbs;
    } cases[] = {
        {"one slice",
         3,
         {0},
         {{M::kPcm}, {M::kPcm}, {M::kPcm}, {M::kPcm},
          {M::kPcm}, {M::k4x4, 0, 0, mixed(0)}, {M::k16x16, 3, 3}, {M::k4x4, 0, 0, mixed(4)},
          {M::k16x16, 0, 2}, {M::k16x16, 1, 1}, {M::k16x16, 2, 0}, {M::k4x4, 0, 3, mixed(2)}}},
        {"a slice from macroblock 5",
         2,
         {0, 5},
         {{M::kPcm}, {M::k4x4, 0, 1, leftOnly}, {M::k16x16, 2, 0}, {M::kPcm}, {M::k16x16, 0, 2}, {M::k16x16, 2, 0},
          {M::k4x4, 0, 1, leftOnly}, {M::k4x4, 0, 0, leftOnly}}},
    };
    uint32_t seed = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264Decoder *d = Decoder(64, 16 * c.rows);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 16 * c.rows);
        ASSERT_NE(target, nullptr);
        const PcmPicture pic = MakeIntraPicture(4, c.rows, c.firstMbs, c.mbs, seed++);
        ASSERT_EQ(Execute(d, target, Picture(4, c.rows, 1), pic), S_OK);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(WrongPixels(target, 1, pic), 0u);
    }
}

// Intra macroblocks with coded residual blocks: every coded-block pattern
// kind, the DC blocks of Intra 16x16 and chroma, QP changes, chroma QP
// offsets and slices cutting the neighbours the coefficient tables are
// chosen by; random levels from empty to full blocks and long level codes;
// and the loop filter over the picture, by the slices' filter settings.
TEST_F(H264DefaultTest, CodedIntraMacroblocksMatchTheReferenceDecode)
{
    using M = IntraMb;
    auto mixed = [](int k) {
        std::vector<int> modes(16);
        for (int i = 0; i < 16; ++i)
            modes[size_t(i)] = (7 * i + k) % 9;
        return modes;
    };
    auto layout = [](uint32_t columns, uint32_t rows, const std::vector<uint32_t> &firstMbs, uint32_t seed,
                     int sliceQp, int lo = 0, int span = 4) {
        return RandomIntraLayout(columns, rows, firstMbs, seed, sliceQp, lo, span);
    };
    const struct {
        const char *name;
        uint32_t columns, rows;
        std::vector<uint32_t> firstMbs;
        int qp, cbOffset, crOffset;
        std::vector<IntraMb> mbs;
        Deblocking filter = {};
    } cases[] = {
        {"each pattern kind",
         4,
         3,
         {0},
         2,
         0,
         0,
         {{M::kPcm},
          {M::kPcm},
          {M::kPcm},
          {M::kPcm},
          {M::kPcm},
          {M::k4x4, 0, 0, mixed(0), 47, false, 1},
          {M::k16x16, 3, 3, {}, 47, true, -3},
          {M::k4x4, 0, 2, mixed(4), 5},
          {M::k16x16, 0, 2, {}, 16, true, 2},
          {M::k16x16, 1, 1, {}, 0, true},
          {M::k4x4, 0, 1, mixed(2), 31, false, -1},
          {M::k16x16, 2, 3, {}, 15, false}}},
        {"two slices, chroma offsets", 4, 3, {0, 6}, 3, -1, -4, layout(4, 3, {0, 6}, 7, 3)},
        {"random layout", 6, 4, {0}, 1, 0, -2, layout(6, 4, {0}, 8, 1)},
        {"random layout, three slices", 6, 4, {0, 5, 13}, 0, 0, 0, layout(6, 4, {0, 5, 13}, 9, 0)},
        {"high QPs, no filter", 5, 3, {0, 7}, 30, 2, -3, layout(5, 3, {0, 7}, 10, 30, 20, 26)},
        // The loop filter: across slice edges or not, with its offsets.
        {"filtered", 6, 4, {0}, 28, 0, 0, layout(6, 4, {0}, 11, 28, 16, 24), {0, 0, 0}},
        {"filtered, offsets", 6, 4, {0, 9}, 34, -2, 3, layout(6, 4, {0, 9}, 12, 34, 24, 20), {0, 3, -2}},
        {"filtered within slices", 6, 4, {0, 4, 15}, 24, 1, 0, layout(6, 4, {0, 4, 15}, 13, 24, 18, 18), {2, -3, 6}},
        {"filtered, strongest", 5, 3, {0}, 45, 0, 0, layout(5, 3, {0}, 14, 45, 40, 12), {0, 6, 6}},
    };
    uint32_t seed = 500;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264Decoder *d = Decoder(16 * c.columns, 16 * c.rows);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(16 * c.columns, 16 * c.rows);
        ASSERT_NE(target, nullptr);
        const PcmPicture pic =
            MakeIntraPicture(c.columns, c.rows, c.firstMbs, c.mbs, seed++, c.qp, c.cbOffset, c.crOffset, c.filter);
        DXVA_PicParams_H264 pp = Picture(c.columns, c.rows, 1);
        pp.chroma_qp_index_offset = CHAR(c.cbOffset);
        pp.second_chroma_qp_index_offset = CHAR(c.crOffset);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, pp, pic), S_OK);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(WrongPixels(target, 1, pic), 0u);
        engine_->ClearFaults();
        Release(d);
    }
}

// Intra 8x8 macroblocks (every mode, the filtered edges where a neighbour
// is missing, the top-right substitute, modes predicted across 4x4 and 8x8
// neighbours, the four interleaved blocks of each coded 8x8 block) and the
// picture's scaling lists, 4x4 and 8x8, in the dequantisation of every
// block kind; with the loop filter, which leaves the 8x8 blocks' insides.
TEST_F(H264DefaultTest, Intra8x8AndScalingListsMatchTheReferenceDecode)
{
    using M = IntraMb;
    std::mt19937 rng(77);
    std::vector<uint8_t> matrix(224);
    for (uint8_t &v : matrix)
        v = uint8_t(rng() % 4 == 0 ? 16 : 4 + rng() % 44);
    const std::vector<uint8_t> flat(224, 16);
    auto modes8 = [](int k) { return std::vector<int>{k % 9, (k + 4) % 9, (k + 7) % 9, (k + 2) % 9}; };
    std::vector<int> modes4(16);
    for (int i = 0; i < 16; ++i)
        modes4[size_t(i)] = (5 * i + 1) % 9;
    const struct {
        const char *name;
        uint32_t columns, rows;
        std::vector<uint32_t> firstMbs;
        int qp;
        bool transform8x8;
        const std::vector<uint8_t> *matrix;
        std::vector<IntraMb> mbs;
        Deblocking filter = {};
    } cases[] = {
        {"every 8x8 mode, flat lists",
         4,
         3,
         {0},
         4,
         true,
         &flat,
         {{M::k8x8, 0, 0, {2, 2, 2, 2}, 15},
          {M::k8x8, 0, 0, {1, 1, 8, 8}, 47},
          {M::kPcm},
          {M::k8x8, 0, 0, {1, 2, 1, 1}, 10},
          {M::k8x8, 0, 0, {0, 0, 3, 7}, 31},
          {M::k8x8, 0, 1, modes8(3), 47},
          {M::k4x4, 0, 2, modes4, 15},
          {M::k8x8, 0, 3, modes8(5), 47},
          {M::k8x8, 0, 2, {0, 8, 3, 6}, 0},
          {M::k16x16, 1, 1, {}, 47, true},
          {M::k8x8, 0, 3, modes8(6), 43},
          {M::k8x8, 0, 0, modes8(8), 5}}},
        {"8x8 blocks and lists", 6, 4, {0, 5, 13}, 12, true, &matrix, RandomIntraLayout(6, 4, {0, 5, 13}, 21, 12, 4, 20, true)},
        {"lists without the 8x8 transform", 5, 3, {0, 7}, 20, false, &matrix, RandomIntraLayout(5, 3, {0, 7}, 22, 20, 10, 18)},
        {"filtered, 8x8 blocks and lists", 6, 4, {0, 9}, 26, true, &matrix,
         RandomIntraLayout(6, 4, {0, 9}, 23, 26, 20, 12, true), {0, 1, -1}},
    };
    uint32_t seed = 900;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264Decoder *d = Decoder(16 * c.columns, 16 * c.rows);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(16 * c.columns, 16 * c.rows);
        ASSERT_NE(target, nullptr);
        const PcmPicture pic = MakeIntraPicture(c.columns, c.rows, c.firstMbs, c.mbs, seed++, c.qp, 1, -2, c.filter,
                                                {c.transform8x8, c.matrix});
        DXVA_PicParams_H264 pp = Picture(c.columns, c.rows, 1);
        pp.chroma_qp_index_offset = 1;
        pp.second_chroma_qp_index_offset = -2;
        if (c.transform8x8)
            pp.wBitFields |= DXVA_H264_transform_8x8_mode_flag;
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, pp, pic, c.matrix), S_OK);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(WrongPixels(target, 1, pic), 0u);
        engine_->ClearFaults();
        Release(d);
    }
}

// ---- Predicted pictures ------------------------------------------------------------------

// P pictures after the I pictures they refer to, each decoded into its own
// surface: every macroblock kind and sub-macroblock partition, skipped runs,
// vector prediction across partitions, macroblocks and slice starts,
// quarter-sample luma and eighth-sample chroma prediction reaching past the
// picture's edges, reference indices into lists ordered otherwise than the
// frame list, inter residual blocks (4x4 and 8x8, by the inter lists),
// intra macroblocks among them and the loop filter by the edges' strengths.
TEST_F(H264DefaultTest, PPicturesMatchTheReferenceDecode)
{
    std::mt19937 rng(91);
    std::vector<uint8_t> matrix(224);
    for (uint8_t &v : matrix)
        v = uint8_t(rng() % 4 == 0 ? 16 : 4 + rng() % 44);
    // Weights that brighten, darken and shift, with offsets of both signs.
    const PWeights weighted = {{5, 3}, {{40, -7, 8, 3, 9, -4}, {25, 12, 6, -9, 10, 2}, {32, 0, 8, 0, 5, 20}}};
    const PWeights unscaled = {{0, 0}, {{1, -20, 2, -128, 1, 30}, {-1, 127, 1, 0, 0, 100}}};
    const struct {
        const char *name;
        uint32_t columns, rows;
        std::vector<uint32_t> firstMbs;
        std::vector<uint8_t> list0; // surfaces of the I pictures, list order
        int qp;
        Deblocking filter;
        IntraCoding coding;
        // 1: rows after the first alternate still and skipped macroblocks;
        // 2: uncoded macroblocks of fixed vectors; 3: uncoded still ones,
        // each slice's index 0.
        int fixedLayout = 0;
        const PWeights *weights = nullptr;
        bool constrained = false;
        bool intra4x4 = false; // Intra 4x4 and I_PCM macroblocks among the inter ones
        bool rotate = false;   // each slice's list in another order
    } cases[] = {
        {"one reference, unfiltered", 4, 3, {0}, {0}, 20, {1, 0, 0}, {}},
        {"two references, one slice", 5, 4, {0}, {1, 0}, 24, {1, 0, 0}, {}},
        {"one reference, three slices", 5, 4, {0, 7, 13}, {0}, 24, {1, 0, 0}, {}},
        {"two references, slices", 5, 4, {0, 7, 13}, {1, 0}, 24, {1, 0, 0}, {}},
        {"three references, filtered", 5, 4, {0, 9}, {2, 0, 1}, 28, {0, 0, 0}, {}},
        {"8x8 transform and lists, filtered within slices", 6, 4, {0, 5, 14}, {1, 2, 0}, 26, {2, 1, -1},
         {true, &matrix}},
        {"one reference, 8x8 transform, filtered", 4, 4, {0}, {0}, 32, {0, 2, 1}, {true, nullptr}},
        // Skipped macroblocks beside still ones keep still; beside moving
        // ones they move.
        {"skips beside still macroblocks", 6, 3, {0}, {1, 0}, 26, {1, 0, 0}, {}, 1},
        // Uncoded neighbours whose vectors differ by three or four quarter
        // samples, filtered or not.
        {"vectors about the filter's threshold", 6, 4, {0}, {0}, 40, {0, 0, 0}, {}, 2},
        {"explicit weights, three references", 5, 4, {0, 11}, {2, 0, 1}, 26, {0, 0, 0}, {}, 0, &weighted},
        {"explicit weights without denominators", 4, 3, {0}, {1, 0}, 22, {1, 0, 0}, {}, 0, &unscaled},
        {"constrained intra prediction", 6, 4, {0, 10}, {0, 1}, 24, {0, 0, 0}, {}, 0, nullptr, true, true},
        {"Intra 4x4 and I_PCM among inter macroblocks", 6, 4, {0, 10}, {1, 0}, 24, {0, 0, 0}, {true, nullptr}, 0, nullptr, false,
         true},
        // Slices whose lists name the pictures in other orders, filtered
        // across their edges by the pictures, not the indices.
        {"slices of other list orders", 6, 4, {0, 5, 9, 16}, {0, 1, 2}, 30, {0, 0, 0}, {}, 0, nullptr, false, false, true},
        {"slices of other list orders, still", 6, 4, {0, 5, 9, 16}, {0, 1, 2}, 40, {0, 0, 0}, {}, 3, nullptr, false,
         false, true},
    };
    uint32_t seed = 1300;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = 16 * c.columns, h = 16 * c.rows;
        H264Decoder *d = Decoder(w, h);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(w, h);
        ASSERT_NE(target, nullptr);
        const uint32_t n = uint32_t(c.list0.size());
        std::vector<PcmPicture> intra;
        for (uint32_t k = 0; k < n; ++k) {
            intra.push_back(MakeIntraPicture(c.columns, c.rows, {0}, RandomIntraLayout(c.columns, c.rows, {0}, seed, 22, 14, 12),
                                             seed, 22, 0, 0, {0, 0, 0}));
            ++seed;
            ASSERT_EQ(Execute(d, target, Picture(c.columns, c.rows, uint8_t(k)), intra.back()), S_OK);
            ASSERT_EQ(WrongPixels(target, k, intra.back()), 0u) << k;
        }
        std::vector<RefPicture> refs;
        for (uint8_t surface : c.list0)
            refs.push_back({&intra[surface], w, h});
        std::vector<InterMb> layout = RandomPLayout(c.columns, c.rows, c.firstMbs, seed, c.qp, c.qp - 6, 12);
        static constexpr std::array<int, 2> kSteps[4] = {{0, 0}, {4, 0}, {4, 4}, {1, 4}};
        for (uint32_t mb = 0; mb < c.columns * c.rows && c.fixedLayout; ++mb) {
            const bool still = mb >= c.columns && mb % 2 == 0;
            if (c.fixedLayout == 3)
                layout[mb] = {InterMb::k16x16, {}, 0, false, 0, true};
            else if (c.fixedLayout == 2)
                layout[mb] = {InterMb::k16x16, {}, 0, false, 0, true, kSteps[(mb + mb / c.columns) % 4]};
            else
                layout[mb] = mb < c.columns ? InterMb{InterMb::k16x16}
                             : still        ? InterMb{InterMb::k16x16, {}, 0, false, 0, true}
                                            : InterMb{InterMb::kSkip};
        }
        for (uint32_t mb = 0; mb < c.columns * c.rows && c.intra4x4; ++mb)
            if (mb % 5 == 2 || mb % 7 == 4)
                layout[mb] = {mb % 5 == 2 ? InterMb::kIntra4 : InterMb::kPcm};
        const PcmPicture pic =
            MakePPicture(c.columns, c.rows, c.firstMbs, layout, refs, c.list0, seed, c.qp, c.filter, c.coding, 0, 0,
                         c.weights, c.constrained, nullptr, nullptr, c.rotate);
        ++seed;
        DXVA_PicParams_H264 pp = Picture(c.columns, c.rows, uint8_t(n));
        pp.wBitFields &= USHORT(~DXVA_H264_IntraPicFlag);
        if (c.coding.transform8x8)
            pp.wBitFields |= DXVA_H264_transform_8x8_mode_flag;
        if (c.weights)
            pp.wBitFields |= DXVA_H264_weighted_pred_flag;
        if (c.constrained)
            pp.wBitFields |= DXVA_H264_constrained_intra_pred_flag;
        pp.num_ref_frames = UCHAR(n);
        pp.frame_num = USHORT(n);
        for (uint32_t k = 0; k < n; ++k) {
            pp.RefFrameList[k].bPicEntry = UCHAR(k);
            pp.FieldOrderCntList[k][0] = pp.FieldOrderCntList[k][1] = INT(2 * k);
            pp.FrameNumList[k] = USHORT(k);
            pp.UsedForReferenceFlags |= 3u << (2 * k);
        }
        pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = INT(2 * n);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, pp, pic, c.coding.matrix), S_OK);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(State(target, n).flags & kH264NotDecoded, 0u);
        EXPECT_EQ(WrongPixels(target, n, pic), 0u);
        for (uint32_t k = 0; k < n; ++k)
            EXPECT_EQ(WrongPixels(target, k, intra[k]), 0u) << "reference " << k << " is left as it was";
        engine_->ClearFaults();
        Release(d);
    }
}

// B pictures after an I and a P picture: skipped and direct macroblocks by
// the spatial rule (the neighbours' indices, the co-located block of the
// first list-1 picture standing still or not, with and without the 8x8
// inference), every partitioning from either list or both averaged,
// B_8x8's sub-macroblocks, residual blocks and the loop filter's
// strengths of blocks predicted from two pictures.
TEST_F(H264DefaultTest, BPicturesMatchTheReferenceDecode)
{
    const struct {
        const char *name;
        uint32_t columns, rows;
        std::vector<uint32_t> firstMbs;
        std::vector<uint8_t> list0, list1; // surfaces: 0 the I picture, 1 the P one
        bool inference8x8;
        int qp;
        Deblocking filter;
        IntraCoding coding;
        bool twice = false; // macroblocks of fixed vectors, both lists' index 0
        bool direct = false; // a P picture of 4x4 partitions, then direct macroblocks among bi-predicted ones
        int weighting = 0;   // weighted_bipred_idc: 1 explicit, 2 implicit
        int order = 2;       // the B picture's order count (the I picture's 0, the P one's 4)
    } cases[] = {
        {"one picture each way", 4, 3, {0}, {0}, {1}, true, 22, {1, 0, 0}, {}},
        {"two each way, slices", 5, 4, {0, 6, 13}, {0, 1}, {1, 0}, true, 24, {1, 0, 0}, {}},
        {"without the 8x8 inference", 5, 4, {0, 9}, {0, 1}, {1, 0}, false, 24, {1, 0, 0}, {}},
        {"co-located intra picture", 4, 3, {0}, {1}, {0}, true, 24, {1, 0, 0}, {}},
        {"filtered, 8x8 transform", 6, 4, {0, 11}, {0, 1}, {1, 0}, true, 30, {0, 1, 0}, {true, nullptr}},
        {"filtered within slices", 5, 4, {0, 7}, {1, 0}, {1, 0}, false, 34, {2, 0, 2}, {}},
        // Both lists' first picture the same: uncoded neighbours predicting
        // from it twice with their vectors swapped or not.
        {"one picture from both lists", 6, 3, {0}, {1, 0}, {1, 0}, true, 38, {0, 0, 0}, {}, true},
        // Direct macroblocks over co-located 4x4 partitions, still or not,
        // with and without the 8x8 inference.
        {"direct over small partitions", 6, 4, {0}, {0}, {1}, true, 24, {1, 0, 0}, {}, false, true},
        {"direct over small partitions, each block", 6, 4, {0}, {0}, {1}, false, 24, {1, 0, 0}, {}, false, true},
        {"explicit weights", 5, 4, {0, 8}, {0, 1}, {1, 0}, true, 26, {0, 0, 0}, {}, false, false, 1},
        {"implicit weights", 5, 4, {0, 8}, {0, 1}, {1, 0}, true, 26, {0, 0, 0}, {}, false, false, 2, 1},
        {"implicit weights, far", 5, 4, {0}, {1, 0}, {0, 1}, true, 22, {1, 0, 0}, {}, false, false, 2, 3},
    };
    uint32_t seed = 1700;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = 16 * c.columns, h = 16 * c.rows;
        H264Decoder *d = Decoder(w, h);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(w, h);
        ASSERT_NE(target, nullptr);
        // The I picture into surface 0, the P one referring to it into 1.
        const PcmPicture intra = MakeIntraPicture(
            c.columns, c.rows, {0}, RandomIntraLayout(c.columns, c.rows, {0}, seed, 22, 14, 12), seed, 22, 0, 0, {0, 0, 0});
        ++seed;
        ASSERT_EQ(Execute(d, target, Picture(c.columns, c.rows, 0), intra), S_OK);
        ASSERT_EQ(WrongPixels(target, 0, intra), 0u);
        MotionGrid pMotion(c.columns, c.rows, std::vector<uint32_t>(c.columns * c.rows, 0));
        const std::vector<RefPicture> toIntra = {{&intra, w, h}};
        std::vector<InterMb> pLayout = RandomPLayout(c.columns, c.rows, {0}, seed, 24, 18, 12);
        for (InterMb &m : pLayout)
            if (c.direct)
                m = {InterMb::k8x8, {3, 3, 3, 3}};
        const PcmPicture inter = MakePPicture(c.columns, c.rows, {0}, pLayout, toIntra, {0}, seed, 24, {0, 0, 0}, {}, 0, 0,
                                              nullptr, false, nullptr, &pMotion);
        ++seed;
        DXVA_PicParams_H264 pp = Picture(c.columns, c.rows, 1);
        pp.wBitFields &= USHORT(~DXVA_H264_IntraPicFlag);
        pp.num_ref_frames = 1;
        pp.RefFrameList[0].bPicEntry = 0;
        pp.UsedForReferenceFlags = 3;
        pp.FieldOrderCntList[0][0] = pp.FieldOrderCntList[0][1] = 0;
        pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = 4;
        ASSERT_EQ(Execute(d, target, pp, inter), S_OK);
        ASSERT_EQ(Faults(), "");
        ASSERT_EQ(WrongPixels(target, 1, inter), 0u);
        // The B picture into surface 2.
        const PcmPicture *bySurface[2] = {&intra, &inter};
        std::vector<RefPicture> refs0;
        for (uint8_t s : c.list0)
            refs0.push_back({bySurface[s], w, h});
        MotionGrid intraMotion(c.columns, c.rows, std::vector<uint32_t>(c.columns * c.rows, 0));
        for (int l = 0; l < 2; ++l)
            std::fill(intraMotion.ref[l].begin(), intraMotion.ref[l].end(), -1);
        BSetup bs = {{}, c.list1, c.list1[0] == 1 ? &pMotion : &intraMotion, c.inference8x8};
        for (uint8_t s : c.list1)
            bs.refs1.push_back({bySurface[s], w, h});
        bs.implicit = c.weighting == 2;
        bs.order = c.order;
        for (uint8_t s : c.list0)
            bs.order0.push_back(4 * s);
        for (uint8_t s : c.list1)
            bs.order1.push_back(4 * s);
        PWeights explicitWeights = {{6, 4}, {{70, -5, 20, 3, 12, -2}, {50, 9, 16, 0, 18, 6}},
                                    {{60, 4, 14, -6, 16, 1}, {-10, 30, 20, 2, 10, -8}}};
        std::vector<InterMb> layout = RandomBLayout(c.columns, c.rows, c.firstMbs, seed, c.qp, c.qp - 6, 12);
        for (uint32_t mb = 0; mb < c.columns * c.rows && c.direct; ++mb)
            layout[mb] = mb % 3 == 0 ? InterMb{InterMb::k16x16, {}, 0, false, 0, false, {0, 0}, {3, 3}}
                                     : InterMb{mb % 3 == 1 ? InterMb::kSkip : InterMb::kDirect};
        for (uint32_t mb = 0; mb < c.columns * c.rows && c.twice; ++mb) {
            // Vectors a and b, swapped in every other macroblock, or the same.
            const std::array<int, 2> a = {8, 0}, b = {0, 8};
            const bool swapped = mb % 2 == 1, same = mb % 3 == 2;
            layout[mb] = {InterMb::k16x16, {}, 0, false, 0, true, swapped ? b : a, {3, 3}, same ? a : swapped ? a : b};
        }
        const PcmPicture bi = MakePPicture(c.columns, c.rows, c.firstMbs, layout, refs0, c.list0, seed, c.qp, c.filter,
                                           c.coding, 0, 0, c.weighting == 1 ? &explicitWeights : nullptr, false, &bs);
        ++seed;
        DXVA_PicParams_H264 bp = Picture(c.columns, c.rows, 2);
        bp.wBitFields &= USHORT(~DXVA_H264_IntraPicFlag);
        if (c.coding.transform8x8)
            bp.wBitFields |= DXVA_H264_transform_8x8_mode_flag;
        bp.direct_8x8_inference_flag = c.inference8x8 ? 1 : 0;
        bp.num_ref_frames = 2;
        for (uint32_t k = 0; k < 2; ++k) {
            bp.RefFrameList[k].bPicEntry = UCHAR(k);
            bp.FieldOrderCntList[k][0] = bp.FieldOrderCntList[k][1] = INT(4 * k);
            bp.FrameNumList[k] = USHORT(k);
        }
        bp.UsedForReferenceFlags = 0xF;
        bp.CurrFieldOrderCnt[0] = bp.CurrFieldOrderCnt[1] = c.order;
        bp.wBitFields |= USHORT(c.weighting << DXVA_H264_weighted_bipred_idc_shift);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, bp, bi, c.coding.matrix), S_OK);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(State(target, 2).flags & kH264NotDecoded, 0u);
        EXPECT_EQ(WrongPixels(target, 2, bi), 0u);
        // The same picture by temporal direct prediction, which the engine
        // does not reproduce: the job faults instead of leaving other samples.
        PcmPicture temporal = bi;
        for (DXVA_Slice_H264_Long &e : temporal.slices)
            e.direct_spatial_mv_pred_flag = 0;
        const bool anyDirect = std::any_of(layout.begin(), layout.end(), [](const InterMb &m) {
            return m.type == InterMb::kSkip || m.type == InterMb::kDirect ||
                   (m.type == InterMb::k8x8 && std::find(m.sub.begin(), m.sub.end(), 0) != m.sub.end());
        });
        if (anyDirect) {
            engine_->Video().ClearRecord();
            ASSERT_EQ(Execute(d, target, bp, temporal, c.coding.matrix, false), S_OK);
            WaitIdle(2);
            EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
            engine_->ClearFaults();
            EXPECT_TRUE(WaitIdle()) << "the engine runs again";
        }
        engine_->ClearFaults();
        Release(d);
    }
}

// A P picture the engine cannot predict faults the job instead of leaving
// samples that only look decoded: one without its reference surface (the
// stream's first picture names none);
// and P slice data damaged anywhere after the header is read only within
// the slice, the engine running again after each.
TEST_F(H264DefaultTest, PPicturesWithoutTheirReferenceOrDamagedStayWithinTheEngine)
{
    const uint32_t columns = 4, rows = 3, w = 64, h = 48;
    const PcmPicture intra =
        MakeIntraPicture(columns, rows, {0}, RandomIntraLayout(columns, rows, {0}, 41, 22, 14, 12), 41, 22);
    const std::vector<RefPicture> refs = {{&intra, w, h}};
    const PcmPicture clean =
        MakePPicture(columns, rows, {0, 5}, RandomPLayout(columns, rows, {0, 5}, 42, 24, 18, 12), refs, {0}, 42, 24);
    auto predicted = [&] {
        DXVA_PicParams_H264 pp = Picture(columns, rows, 1);
        pp.wBitFields &= USHORT(~DXVA_H264_IntraPicFlag);
        pp.num_ref_frames = 1;
        pp.RefFrameList[0].bPicEntry = 0;
        pp.UsedForReferenceFlags = 3;
        return pp;
    };
    auto expectFault = [&] {
        WaitIdle(2);
        EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
        engine_->ClearFaults();
        EXPECT_TRUE(WaitIdle()) << "the engine runs again";
    };
    {
        SCOPED_TRACE("no reference surface");
        H264Decoder *d = Decoder(w, h);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(w, h);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(Execute(d, target, predicted(), clean, nullptr, false), S_OK);
        expectFault();
        Release(d);
    }
    std::mt19937 rng(43);
    uint32_t faulted = 0;
    // Round -1 is the undamaged picture.
    for (int round = -1; round < 20; ++round) {
        SCOPED_TRACE(round);
        PcmPicture pic = clean;
        for (int k = 0; k < 1 + round % 3 && round >= 0; ++k) {
            const DXVA_Slice_H264_Long &e = pic.slices[rng() % pic.slices.size()];
            const uint32_t from = e.BSNALunitDataLocation + 4 + e.BitOffsetToSliceData / 8 + 1;
            const uint32_t end = e.BSNALunitDataLocation + e.SliceBytesInBuffer;
            if (from < end)
                pic.stream[from + rng() % (end - from)] ^= uint8_t(1u << (rng() % 8));
        }
        H264Decoder *d = Decoder(w, h);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(w, h);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(Execute(d, target, Picture(columns, rows, 0), intra), S_OK);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, predicted(), pic, nullptr, false), S_OK);
        if (round == -1) {
            EXPECT_TRUE(WaitIdle());
            EXPECT_EQ(Faults(), "");
            EXPECT_EQ(WrongPixels(target, 1, pic), 0u);
        } else {
            WaitIdle(2);
            if (!Faults().empty()) {
                ++faulted;
                EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
                engine_->ClearFaults();
            }
            EXPECT_TRUE(WaitIdle()) << "the engine runs again";
        }
        EXPECT_EQ(WrongPixels(target, 0, intra), 0u) << "the reference is left as it was";
        Release(d);
    }
    EXPECT_GT(faulted, 0u) << "some damage is found";
}

// B slice data damaged anywhere after the header is read only within the
// slice: the job faults or leaves samples, the references stay as they
// were, and the engine runs again after each.
TEST_F(H264DefaultTest, DamagedBSlicesStayWithinTheEngine)
{
    const uint32_t columns = 4, rows = 3, w = 64, h = 48;
    const PcmPicture intra =
        MakeIntraPicture(columns, rows, {0}, RandomIntraLayout(columns, rows, {0}, 51, 22, 14, 12), 51, 22);
    MotionGrid pMotion(columns, rows, std::vector<uint32_t>(columns * rows, 0));
    const std::vector<RefPicture> toIntra = {{&intra, w, h}};
    const PcmPicture inter = MakePPicture(columns, rows, {0}, RandomPLayout(columns, rows, {0}, 52, 24, 18, 12), toIntra,
                                          {0}, 52, 24, {}, {}, 0, 0, nullptr, false, nullptr, &pMotion);
    BSetup bs = {{{&inter, w, h}, {&intra, w, h}}, {1, 0}, &pMotion, true};
    const PcmPicture clean =
        MakePPicture(columns, rows, {0, 6}, RandomBLayout(columns, rows, {0, 6}, 53, 26, 20, 12),
                     {{&intra, w, h}, {&inter, w, h}}, {0, 1}, 53, 26, {}, {}, 0, 0, nullptr, false, &bs);
    auto predicted = [&](uint8_t surface, uint32_t refs) {
        DXVA_PicParams_H264 pp = Picture(columns, rows, surface);
        pp.wBitFields &= USHORT(~DXVA_H264_IntraPicFlag);
        pp.direct_8x8_inference_flag = 1;
        pp.num_ref_frames = UCHAR(refs);
        for (uint32_t k = 0; k < refs; ++k) {
            pp.RefFrameList[k].bPicEntry = UCHAR(k);
            pp.FieldOrderCntList[k][0] = pp.FieldOrderCntList[k][1] = INT(4 * k);
        }
        pp.UsedForReferenceFlags = refs == 1 ? 3 : 0xF;
        pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = refs == 1 ? 4 : 2;
        return pp;
    };
    std::mt19937 rng(54);
    uint32_t faulted = 0;
    // Round -1 is the undamaged picture.
    for (int round = -1; round < 16; ++round) {
        SCOPED_TRACE(round);
        PcmPicture pic = clean;
        for (int k = 0; k < 1 + round % 3 && round >= 0; ++k) {
            const DXVA_Slice_H264_Long &e = pic.slices[rng() % pic.slices.size()];
            const uint32_t from = e.BSNALunitDataLocation + 4 + e.BitOffsetToSliceData / 8 + 1;
            const uint32_t end = e.BSNALunitDataLocation + e.SliceBytesInBuffer;
            if (from < end)
                pic.stream[from + rng() % (end - from)] ^= uint8_t(1u << (rng() % 8));
        }
        H264Decoder *d = Decoder(w, h);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(w, h);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(Execute(d, target, Picture(columns, rows, 0), intra), S_OK);
        ASSERT_EQ(Execute(d, target, predicted(1, 1), inter), S_OK);
        ASSERT_EQ(Faults(), "");
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, predicted(2, 2), pic, nullptr, false), S_OK);
        if (round == -1) {
            EXPECT_TRUE(WaitIdle());
            EXPECT_EQ(Faults(), "");
            EXPECT_EQ(WrongPixels(target, 2, pic), 0u);
        } else {
            WaitIdle(2);
            if (!Faults().empty()) {
                ++faulted;
                EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
                engine_->ClearFaults();
            }
            EXPECT_TRUE(WaitIdle()) << "the engine runs again";
        }
        EXPECT_EQ(WrongPixels(target, 0, intra), 0u) << "the references are left as they were";
        EXPECT_EQ(WrongPixels(target, 1, inter), 0u);
        Release(d);
    }
    EXPECT_GT(faulted, 0u) << "some damage is found";
}

// Slice data damaged anywhere after the header, or cut short: the engine
// reads it only within the slice and faults the job or leaves samples,
// never reaching outside its blocks; the engine runs again after each.
TEST_F(H264DefaultTest, DamagedCodedSlicesStayWithinTheEngine)
{
    using M = IntraMb;
    std::vector<int> modes(16);
    for (int i = 0; i < 16; ++i)
        modes[size_t(i)] = (5 * i + 3) % 9;
    const std::vector<IntraMb> mbs = {{M::kPcm},
                                      {M::k16x16, 1, 1, {}, 47, true},
                                      {M::k4x4, 0, 1, std::vector<int>(16, 1), 47},
                                      {M::k16x16, 1, 1, {}, 31, true},
                                      {M::k16x16, 0, 2, {}, 15, true},
                                      {M::k4x4, 0, 3, modes, 47, false, 1},
                                      {M::k16x16, 3, 1, {}, 47, true, -1},
                                      {M::k4x4, 0, 2, modes, 27}};
    const PcmPicture clean = MakeIntraPicture(4, 2, {0}, mbs, 700);
    std::mt19937 rng(71);
    uint32_t faulted = 0;
    // Round -1 is the undamaged picture.
    for (int round = -1; round < 24; ++round) {
        SCOPED_TRACE(round);
        PcmPicture pic = clean;
        // Damage a few bits behind the NAL header byte and the slice header,
        // or (every third picture) end the last slice early.
        for (int k = 0; k < 1 + round % 4 && round >= 0 && round % 3 != 2; ++k) {
            const DXVA_Slice_H264_Long &e = pic.slices[rng() % pic.slices.size()];
            const uint32_t from = e.BSNALunitDataLocation + 4 + e.BitOffsetToSliceData / 8 + 1;
            const uint32_t end = e.BSNALunitDataLocation + e.SliceBytesInBuffer;
            if (from < end)
                pic.stream[from + rng() % (end - from)] ^= uint8_t(1u << (rng() % 8));
        }
        if (round % 3 == 2)
            pic.slices.back().SliceBytesInBuffer -= 1 + rng() % 24;
        H264Decoder *d = Decoder(64, 32);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 32);
        ASSERT_NE(target, nullptr);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(4, 2, 1), pic, nullptr, false), S_OK);
        WaitIdle(2);
        if (round < 0) {
            EXPECT_EQ(Faults(), "");
            EXPECT_EQ(WrongPixels(target, 1, pic), 0u);
        } else if (!Faults().empty()) {
            ++faulted;
            EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
            engine_->ClearFaults();
        }
        EXPECT_TRUE(WaitIdle()) << "the engine runs again";
        Release(d);
    }
    EXPECT_GT(faulted, 0u) << "some damage is found";
}

// Macroblocks the engine cannot reproduce exactly (an unknown type) or
// blocks no encoder may write fault the job instead of leaving samples that
// only look decoded; levels scaled by a matrix that is not flat are decoded
// by it.
TEST_F(H264DefaultTest, IntraMacroblocksOutsideTheModelFaultTheJob)
{
    using M = IntraMb;
    const struct {
        const char *name;
        int qp;
        IntraMb second;
        uint8_t matrixEntry;
    } cases[] = {
        {"within the model", 2, {M::k16x16, 1, 1, {}, 47, true}, 16},
        {"a macroblock type beyond I_PCM", 2, {M::k16x16, 26, 1}, 16},
        {"QP 26 without the filter", 26, {M::k16x16, 1, 1, {}, 47, true}, 16},
        {"a matrix that is not flat, decoded by it", 2, {M::k16x16, 1, 1, {}, 47, true}, 20},
        {"sixteen AC coefficients", 2, {M::k16x16, 1, 1, {}, 47, true, 0, 1}, 16},
        {"a run beyond the zeros left", 2, {M::k16x16, 1, 1, {}, 47, true, 0, 2}, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264Decoder *d = Decoder(32, 16);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(32, 16);
        ASSERT_NE(target, nullptr);
        const std::vector<uint8_t> matrix(224, c.matrixEntry);
        const PcmPicture pic = MakeIntraPicture(2, 1, {0}, {{M::kPcm}, c.second}, 300, c.qp, 0, 0, {}, {false, &matrix});
        engine_->Video().ClearRecord();
        const bool modelled = c.second.mode < 4 && c.second.damage == 0;
        ASSERT_EQ(Execute(d, target, Picture(2, 1, 1), pic, &matrix, modelled), S_OK);
        if (!modelled) {
            WaitIdle(2);
            EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
            engine_->ClearFaults();
            EXPECT_TRUE(WaitIdle()) << "the engine runs again";
        } else {
            EXPECT_EQ(Faults(), "");
            EXPECT_EQ(WrongPixels(target, 1, pic), 0u);
        }
        Release(d);
    }
}

TEST_F(H264DefaultTest, SlicesOutOfOrderOrNotFromMacroblockZeroBuildNoJob)
{
    const std::vector<uint32_t> orders[] = {{1}, {0, 4, 2}};
    for (const auto &firstMbs : orders) {
        H264Decoder *d = Decoder(64, 32);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 32);
        PcmPicture pic = MakePcmPicture(4, 2, {0, 2, 4}, 3);
        for (size_t s = 0; s < pic.slices.size() && s < firstMbs.size(); ++s)
            pic.slices[s].first_mb_in_slice = uint16_t(firstMbs[s]);
        pic.slices.resize(firstMbs.size());
        engine_->Video().ClearRecord();
        EXPECT_EQ(Execute(d, target, Picture(4, 2, 0), pic), S_OK);
        EXPECT_TRUE(engine_->Video().Starts().empty());
        EXPECT_EQ(State(target, 0).flags & kH264NotDecoded, 0u) << "dropped, not marked";
    }
}

TEST_F(H264DefaultTest, SlicesBeyondThePictureAreRefused)
{
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    PcmPicture pic = MakePcmPicture(4, 2, {0, 4}, 5);
    pic.slices[1].first_mb_in_slice = 8; // one past the last macroblock
    pic.slices[0].NumMbsForSlice = 0;
    engine_->Video().ClearRecord();
    EXPECT_EQ(Execute(d, target, Picture(4, 2, 0), pic), S_OK);
    EXPECT_TRUE(engine_->Video().Starts().empty());
    EXPECT_NE(State(target, 0).flags & kH264NotDecoded, 0u);
}

// The first picture of a stream names no reference surfaces; a later one
// has its RefFrameList entries' descriptors patched, and the sequence
// words of both pictures in the order table.
TEST_F(H264DefaultTest, ReferenceDescriptorsFromTheSecondPictureOn)
{
    H264Decoder *d = Decoder(32, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(32, 32);
    const PcmPicture first = MakePcmPicture(2, 2, {0}, 31), second = MakePcmPicture(2, 2, {0}, 32);
    ASSERT_EQ(Execute(d, target, Picture(2, 2, 0), first), S_OK);
    const CilAllocRecord &descriptors = d->m_JobBuffers[kH264RefSurfaceDescriptors];
    std::vector<uint32_t> words = Words(descriptors);
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(words[4 * k], 0x17200000u) << k;
        EXPECT_EQ(words[64 + 4 * k], 0x17400000u | 16384u >> 14) << k;
        EXPECT_EQ(words[4 * k + 1], 32u / 4 | 32u << 16) << k;
    }

    DXVA_PicParams_H264 pp = Picture(2, 2, 1);
    pp.wBitFields &= USHORT(~DXVA_H264_IntraPicFlag);
    pp.num_ref_frames = 1;
    pp.RefFrameList[0].bPicEntry = 0;
    pp.FieldOrderCntList[0][0] = -6, pp.FieldOrderCntList[0][1] = -4;
    pp.CurrFieldOrderCnt[0] = 2, pp.CurrFieldOrderCnt[1] = 4;
    pp.UsedForReferenceFlags = 3;
    engine_->Video().ClearRecord();
    ASSERT_EQ(Execute(d, target, pp, second), S_OK);
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(WrongPixels(target, 1, second), 0u);
    EXPECT_EQ(WrongPixels(target, 0, first), 0u) << "the reference is left as it was";
    words = Words(descriptors);
    EXPECT_NE(words[0], 0x17200000u) << "frame 0's luma descriptor carries surface 0's address";
    EXPECT_NE(words[64], 0x17400000u | 1u);
    for (uint32_t k = 1; k < 16; ++k) {
        EXPECT_EQ(words[4 * k], 0x17200000u) << k;
        EXPECT_EQ(words[64 + 4 * k], 0x17400000u | 1u) << k;
    }
    const std::vector<uint32_t> unit0 = Words(d->m_JobBufferArrays[kH264UnitConstants][0]);
    for (uint32_t j = 0; j < 4; ++j) {
        EXPECT_EQ(unit0[(0x1D0 + 16 * 0) / 4 + j], 0u) << "picture 1's sequence word";
        EXPECT_EQ(unit0[(0x1D0 + 16 * 1) / 4 + j], 4u) << "picture 2's sequence word";
    }
    EXPECT_EQ(d->m_Builder.m_PictureOrderTable[0].top, -6);
    EXPECT_EQ(d->m_Builder.m_PictureOrderTable[0].bottom, -4);
}

// A set-up that cannot give the engine what it needs marks the picture.
TEST_F(H264DefaultTest, PicturesWithoutKernelsOrWithAShortMatrixAreMarked)
{
    const std::vector<uint8_t> shortMatrix(100, 16), fullMatrix(224, 16);
    const struct {
        const char *name;
        bool kernels;
        const std::vector<uint8_t> *matrix;
        bool decoded;
    } rows[] = {{"no kernel table", false, nullptr, false},
                {"a 100-byte matrix", true, &shortMatrix, false},
                {"a flat matrix", true, &fullMatrix, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        H264Decoder *d = Decoder(32, 32);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(32, 32);
        const PcmPicture pic = MakePcmPicture(2, 2, {0}, 21);
        VideoKernelTable *table = cil_->videoKernelTable;
        if (!r.kernels)
            cil_->videoKernelTable = nullptr;
        engine_->Video().ClearRecord();
        EXPECT_EQ(Execute(d, target, Picture(2, 2, 0), pic, r.matrix), S_OK);
        cil_->videoKernelTable = table;
        EXPECT_EQ((State(target, 0).flags & kH264NotDecoded) == 0, r.decoded);
        EXPECT_EQ(engine_->Video().Starts().empty(), !r.decoded);
        if (r.decoded) {
            EXPECT_EQ(WrongPixels(target, 0, pic), 0u);
        }
        Release(d);
    }
}

// The lanes of the unit-1 and unit-3 records for six and nine slices.
TEST_F(H264DefaultTest, LaneTablesOfTheMotionAndReconstructionRecords)
{
    for (uint32_t n : {6u, 9u}) {
        SCOPED_TRACE(n);
        H264Decoder *d = Decoder(16 * 9, 16 * 2);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(16 * 9, 16 * 2);
        std::vector<uint32_t> firsts;
        for (uint32_t s = 0; s < n; ++s)
            firsts.push_back(2 * s);
        const PcmPicture pic = MakePcmPicture(9, 2, firsts, 9 + n);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(9, 2, 0), pic), S_OK);
        EXPECT_EQ(WrongPixels(target, 0, pic), 0u);
        const std::vector<uint32_t> u1 = Words(d->m_JobBufferArrays[kH264UnitThreads][1]);
        const std::vector<uint32_t> u3 = Words(d->m_JobBufferArrays[kH264UnitThreads][3]);
        const auto end = [&](uint32_t s) { return s + 1 < n ? firsts[s + 1] : firsts[s]; };
        // Unit 0 leaves end() of the last even and odd slice in lanes 0 and 1.
        uint32_t T[4] = {end(n % 2 ? n - 1 : n - 2), end(n % 2 ? n - 2 : n - 1), 0, 0};
        uint32_t T1[4] = {};
        for (uint32_t s = 0; s < n; ++s) {
            EXPECT_EQ(u3[16 * s + 7], (s % 4) << 16 | T[s % 4]) << s;
            T[s % 4] = end(s);
            EXPECT_EQ(u3[16 * s + 4], (n < 5 || s >= n - 4) ? 1u : 0u) << s;
            for (uint32_t k = 0; k < 2; ++k) {
                EXPECT_EQ(u1[32 * s + 16 * k + 15], (s % 4) << 16 | T1[s % 4]) << s;
                EXPECT_EQ(u1[32 * s + 16 * k + 9], k);
                EXPECT_EQ((u1[32 * s + 16 * k + 10] & 2) != 0, n < 5 || s >= n - 4) << s;
            }
            T1[s % 4] = end(s);
        }
        if (n == 6) {
            EXPECT_EQ(u3[16 * 4 + 7] & 0xFFFF, end(0));
            EXPECT_EQ(u3[16 * 5 + 7] & 0xFFFF, end(1));
        }
    }
}

// Kernels and unit control by family; the job waits once.
TEST_F(H264DefaultTest, KernelsAndUnitControlFollowTheFamily)
{
    const struct {
        uint32_t family, revision;
        uint32_t kernels[4];
        uint32_t control[4];
    } rows[] = {
        {16, 0x20000, {83, 132, 126, 98}, {0x7F, 0x40, 0x54, 0x40}},
        {16, 0x10000, {83, 131, 125, 129}, {0x7F, 0x40, 0x54, 0x40}},
        {14, 0x1000000, {151, 100, 94, 98}, {0x5F, 0x30, 0x3F, 0x30}},
        {13, 0x100, {83, 100, 94, 98}, {0x40, 0x20, 0x2A, 0x20}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.family * 100 + r.revision % 7);
        cil_->chip->chipCode = r.family;
        cil_->chip->revisionBit = r.revision;
        H264Decoder *d = Decoder(32, 32);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(32, 32);
        const PcmPicture pic = MakePcmPicture(2, 2, {0}, 11);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(2, 2, 0), pic), S_OK);
        for (uint32_t u = 0; u < 4; ++u) {
            const std::vector<uint8_t> want = videokernels::KernelImage(r.kernels[u]);
            const std::vector<uint8_t> got = Memory(d->m_JobBufferArrays[kH264UnitKernels][u]);
            ASSERT_GE(got.size(), want.size());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "unit " << u;
        }
        if (r.family == 16) {
            EXPECT_EQ(WrongPixels(target, 0, pic), 0u);
        }
        for (const simhw::VideoStart &start : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &unit : start.units)
                EXPECT_EQ((unit.control >> 13) & 0x7F, r.control[unit.unit]) << "unit " << unit.unit;
        Release(d);
    }
}

} // namespace

namespace
{

// The three-picture pipeline on a family-16 revision-1 board.
class H264Path5Test : public H264DefaultTest
{
  protected:
    void SetUp() override
    {
        H264DefaultTest::SetUp();
        if (HasFatalFailure())
            return;
        profile_->appId = 0;
        cil_->chip->chipCode = 16;
        cil_->chip->revisionBit = 0x20000;
    }
    // The units each start word of the last job ran.
    std::vector<uint32_t> Units()
    {
        std::vector<uint32_t> units;
        for (const simhw::VideoStart &start : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : start.units)
                units.push_back(u.unit);
        return units;
    }
};

TEST_F(H264Path5Test, PicturesLeaveThePipelineTwoCallsLaterAndTheDrainFinishesTheLastTwo)
{
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    std::vector<PcmPicture> pics;
    const std::vector<std::vector<uint32_t>> unitsOf = {{0}, {0, 1}, {0, 1, 3}, {0, 1, 3}};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        pics.push_back(MakePcmPicture(4, 2, {0, 3}, 40 + i));
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), pics.back()), S_OK);
        ASSERT_EQ(d->m_DecodePath, kH264Path5);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(Units(), unitsOf[i]);
        EXPECT_NE(State(target, i).flags & kH264StagePending, 0u);
        if (i >= 2) {
            EXPECT_EQ(WrongPixels(target, i - 2, pics[i - 2]), 0u) << "picture " << i - 2 << " finished";
            EXPECT_EQ(State(target, i - 2).flags & kH264StagePending, 0u);
        }
        EXPECT_EQ(d->m_PendingPictures, 2u);
    }
    EXPECT_NE(WrongPixels(target, 2, pics[2]), 0u) << "still in the pipeline";
    EXPECT_EQ(d->m_Builder.m_Unit1RowGroups, 4u);
    EXPECT_EQ(d->m_Builder.m_Unit3RowGroups, 4u);

    engine_->Video().ClearRecord();
    EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(Units(), (std::vector<uint32_t>{1, 3, 3}));
    for (uint32_t i = 2; i < 4; ++i) {
        EXPECT_EQ(WrongPixels(target, i, pics[i]), 0u) << "picture " << i << " drained";
        EXPECT_EQ(State(target, i).flags & kH264StagePending, 0u);
    }
    EXPECT_EQ(d->m_PendingPictures, 0u);
}

// The pipeline's first stage predicts intra macroblocks as the single-picture
// job does; the picture is right once drained.
TEST_F(H264Path5Test, PredictedIntraMacroblocksLeaveThePipelineDecoded)
{
    using M = IntraMb;
    std::vector<int> modes(16);
    for (int i = 0; i < 16; ++i)
        modes[size_t(i)] = (7 * i + 1) % 9;
    // Coded residual blocks in some, with QP changes.
    const std::vector<IntraMb> mbs = {{M::kPcm},
                                      {M::kPcm},
                                      {M::k16x16, 2, 0, {}, 16, true},
                                      {M::kPcm},
                                      {M::k16x16, 0, 2},
                                      {M::k4x4, 0, 3, modes, 47, false, 1},
                                      {M::k16x16, 3, 3, {}, 47, true, -2},
                                      {M::k4x4, 0, 0, modes, 9}};
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    const PcmPicture pic = MakeIntraPicture(4, 2, {0}, mbs, 500);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 0), pic), S_OK);
    ASSERT_EQ(d->m_DecodePath, kH264Path5);
    for (int step = 0; step < 4 && d->m_PendingPictures != 0; ++step) {
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        EXPECT_TRUE(WaitIdle());
    }
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(d->m_PendingPictures, 0u);
    EXPECT_EQ(WrongPixels(target, 0, pic), 0u);
}

// The pipeline's first stage dequantises with the flat matrix: a picture
// whose matrix is not flat faults the stage that writes it; one without a
// matrix buffer is decoded with the flat one. The last stage applies the
// loop filter its slices ask for.
TEST_F(H264Path5Test, MatricesAndTheLoopFilterAtTheLastStage)
{
    using M = IntraMb;
    const std::vector<IntraMb> mbs = {{M::kPcm}, {M::k16x16, 2, 0, {}, 47, true}, {M::kPcm}, {M::kPcm},
                                      {M::kPcm}, {M::k16x16, 3, 3, {}, 31, true},   {M::kPcm}, {M::kPcm}};
    const struct {
        const char *name;
        uint8_t entry; // 0: no matrix buffer
        int qp;
        bool decoded;
        Deblocking filter = {};
    } cases[] = {{"no matrix buffer", 0, 2, true},
                 {"a flat matrix", 16, 2, true},
                 {"a matrix that is not flat", 20, 2, false},
                 {"QP 26 without the filter", 16, 26, true},
                 {"QP 30 filtered", 16, 30, true, {0, 2, -1}},
                 {"QP 38 filtered", 0, 38, true, {2, 0, 0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t entry = c.entry;
        H264Decoder *d = Decoder(64, 32);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 32);
        const PcmPicture pic = MakeIntraPicture(4, 2, {0}, mbs, 600, c.qp, 0, 0, c.filter);
        const std::vector<uint8_t> matrix(224, entry);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(4, 2, 0), pic, entry ? &matrix : nullptr), S_OK);
        ASSERT_EQ(d->m_DecodePath, kH264Path5);
        for (int step = 0; step < 4 && d->m_PendingPictures != 0 && Faults().empty(); ++step) {
            EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
            WaitIdle(2);
        }
        if (c.decoded) {
            EXPECT_EQ(Faults(), "");
            EXPECT_EQ(WrongPixels(target, 0, pic), 0u);
        } else {
            EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
            engine_->ClearFaults();
            EXPECT_TRUE(WaitIdle()) << "the engine runs again";
        }
        Release(d);
    }
}

// Slot arrays and slice-sized buffers follow the largest slice count, also
// when a new pipeline starts with more slices than the old one had.
TEST_F(H264Path5Test, GrowingSliceCountsRemakeTheSlotsAndBuffers)
{
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    const std::vector<uint32_t> firsts[] = {{0}, {0, 2, 4, 6}, {0, 1, 2, 3, 5, 7}};
    std::vector<PcmPicture> pics;
    for (uint32_t i = 0; i < 3; ++i) {
        pics.push_back(MakePcmPicture(4, 2, firsts[i], 70 + i));
        ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), pics.back()), S_OK);
        EXPECT_EQ(d->m_SliceCount[i], uint32_t(firsts[i].size()));
        EXPECT_GE(d->m_SlotCapacity[i], uint32_t(firsts[i].size()));
        EXPECT_GE(d->m_JobBufferArrays[kH264UnitThreads][0].size, 64 * firsts[i].size());
    }
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(WrongPixels(target, 0, pics[0]), 0u);
    // A new pipeline of eight slices: every slot grows, not only the first.
    d->head.pictureCounter = 0;
    const PcmPicture eight = MakePcmPicture(4, 2, {0, 1, 2, 3, 4, 5, 6, 7}, 80);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 3), eight), S_OK);
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_GE(d->m_SlotCapacity[s], 8u) << s;
    const PcmPicture next = MakePcmPicture(4, 2, {0, 1, 2, 3, 4, 5, 6, 7}, 81);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 0), next), S_OK);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 1), next), S_OK);
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(WrongPixels(target, 3, eight), 0u);
}

// Deblocking doubles the later stages' row groups and picks their waits.
TEST_F(H264Path5Test, DeblockingDoublesTheRowGroupsAndSelectsTheWaits)
{
    for (bool deblock : {false, true}) {
        SCOPED_TRACE(deblock);
        H264Decoder *d = Decoder(64, 32);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 32);
        for (uint32_t i = 0; i < 3; ++i) {
            PcmPicture pic = MakePcmPicture(4, 2, {0, 4}, 90 + i);
            for (auto &e : pic.slices)
                e.disable_deblocking_filter_idc = deblock && e.first_mb_in_slice == 4 ? 0 : 1;
            engine_->Video().ClearRecord();
            ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), pic), S_OK);
        }
        std::vector<uint32_t> waits;
        for (const simhw::VideoSyncWait &w : engine_->Video().Waits())
            waits.push_back(w.value);
        const auto has = [&](uint32_t v) { return std::find(waits.begin(), waits.end(), v) != waits.end(); };
        EXPECT_EQ(has(0x3300), deblock);
        EXPECT_EQ(has(0x3001), deblock);
        EXPECT_EQ(has(0x3000), !deblock);
        for (const simhw::VideoStart &start : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : start.units) {
                if (u.unit == 1) {
                    EXPECT_EQ(u.threads, deblock ? 8u : 4u);
                }
                if (u.unit == 3) {
                    EXPECT_EQ(u.threads, deblock ? 16u : 8u);
                }
            }
        Release(d);
    }
}

// The row groups follow the picture's height.
TEST_F(H264Path5Test, RowGroupsAtCifAnd1080Lines)
{
    const struct {
        uint32_t columns, rows, R1, R3;
    } cases[] = {{22, 18, 8, 4}, {120, 68, 8, 12}, {4, 24, 8, 12}, {4, 14, 4, 4}, {4, 16, 8, 4}};
    for (const auto &c : cases) {
        H264Decoder *d = Decoder(16 * c.columns, 16 * c.rows);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(16 * c.columns, 16 * c.rows);
        const PcmPicture pic = MakePcmPicture(1, 1, {0}, 99); // one macroblock's data is enough here
        EXPECT_EQ(Execute(d, target, Picture(c.columns, c.rows, 0), pic), S_OK);
        EXPECT_EQ(d->m_Builder.m_Unit1RowGroups, c.R1) << c.rows;
        EXPECT_EQ(d->m_Builder.m_Unit3RowGroups, c.R3) << c.rows;
        Release(d);
    }
}

TEST_F(H264Path5Test, AQpErrorRunsOnlyTheFirstStage)
{
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    for (uint32_t i = 0; i < 3; ++i) {
        PcmPicture pic = MakePcmPicture(4, 2, {0}, 60 + i);
        if (i == 1)
            pic.slices[0].slice_qp_delta = 26; // QP 52
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), pic), S_OK);
        const std::vector<uint32_t> want = i == 1 ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0};
        EXPECT_EQ(Units(), want) << i;
    }
}


// ---- The two-picture pipeline (paths 1 and 9) ------------------------------------------

class H264Path19Test : public H264DefaultTest
{
  protected:
    void SetUp() override
    {
        H264DefaultTest::SetUp();
        if (HasFatalFailure())
            return;
        profile_->appId = 0;
    }
    void Board(H264DecodePath path)
    {
        cil_->chip->chipCode = path == kH264Path9 ? 16 : 13;
        cil_->chip->revisionBit = path == kH264Path9 ? 0x10000 : 0x100;
    }
    // The units each start of the last calls ran, in order.
    std::vector<uint32_t> Units()
    {
        std::vector<uint32_t> units;
        for (const simhw::VideoStart &start : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : start.units)
                units.push_back(u.unit);
        return units;
    }
};

// Two intra pictures (four slices each, the loop filter on in the second)
// through paths 1 and 9 at 64 x 32 and at 64 x 48 (three rows for four
// lanes): the first call runs only stage 1, the second reconstructs the
// first picture, the drain the last (on path 1 with the deblocking job its
// filter asks for); each surface equals the test's own decode.
TEST_F(H264Path19Test, TwoPicturesAndTheDrainEqualTheReferenceDecode)
{
    using M = IntraMb;
    // DC prediction and no coded blocks beside other slices' macroblocks.
    const std::vector<int> modes(16, 2);
    for (const H264DecodePath path : {kH264Path1, kH264Path9})
        for (const uint32_t rows : {2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "path " << uint32_t(path) << ", rows " << rows);
            Board(path);
            H264Decoder *d = Decoder(64, 16 * rows);
            ASSERT_NE(d, nullptr);
            HwResource *target = Target(64, 16 * rows);
            std::vector<IntraMb> mbs;
            for (int i = 0; i < int(4 * rows); ++i)
                mbs.push_back(i % 3 == 0   ? IntraMb{M::kPcm}
                              : i % 3 == 1 ? IntraMb{M::k16x16, 2, 0, {}, 0, i % 2 == 0}
                                           : IntraMb{M::k4x4, 0, 0, modes, 0});
            const std::vector<uint32_t> firsts = rows == 2 ? std::vector<uint32_t>{0, 1, 3, 6}
                                                           : std::vector<uint32_t>{0, 2, 7, 9};
            const PcmPicture pics[2] = {MakeIntraPicture(4, rows, firsts, mbs, 700 + rows, 28),
                                        MakeIntraPicture(4, rows, firsts, mbs, 800 + rows, 34, 0, 0, {0, 1, 2})};
            const std::vector<uint32_t> units[2] = {{0}, {0, 3}};
            for (uint32_t i = 0; i < 2; ++i) {
                SCOPED_TRACE(i);
                engine_->Video().ClearRecord();
                ASSERT_EQ(Execute(d, target, Picture(4, rows, uint8_t(i)), pics[i]), S_OK);
                ASSERT_EQ(d->m_DecodePath, path);
                EXPECT_EQ(Faults(), "");
                EXPECT_EQ(Units(), units[i]);
                EXPECT_EQ(d->m_PendingPictures, 1u);
                EXPECT_NE(State(target, i).flags & kH264StagePending, 0u);
                EXPECT_EQ(State(target, i).flags & kH264NotDecoded, 0u);
            }
            EXPECT_EQ(WrongPixels(target, 0, pics[0]), 0u) << "finished by the second call";
            EXPECT_EQ(State(target, 0).flags & kH264StagePending, 0u);
            EXPECT_NE(WrongPixels(target, 1, pics[1]), 0u) << "still in the pipeline";
            EXPECT_EQ(d->m_Builder.m_Unit1RowGroups, 4u);

            engine_->Video().ClearRecord();
            EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
            EXPECT_TRUE(WaitIdle());
            EXPECT_EQ(Faults(), "");
            // Only stage 2 of the last picture, on path 1 followed by the
            // deblocking job its filtered slices ask for.
            const std::vector<uint32_t> drained =
                path == kH264Path1 ? std::vector<uint32_t>{3, 3} : std::vector<uint32_t>{3};
            EXPECT_EQ(Units(), drained);
            EXPECT_EQ(WrongPixels(target, 1, pics[1]), 0u) << "drained";
            EXPECT_EQ(State(target, 1).flags & kH264StagePending, 0u);
            EXPECT_EQ(d->m_PendingPictures, 0u);
            EXPECT_EQ(d->head.pictureCounter, 0u);
            Release(d);
        }
}

// A picture of more slices than the scratch tables hold, and a device
// without kernels, are marked not decoded with no stage left pending; the
// next picture starts without a second stage for them.
TEST_F(H264Path19Test, PicturesThatCannotBeBuiltAreMarked)
{
    Board(kH264Path1);
    H264Decoder *d = Decoder(64, 16 * 51);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 16 * 51);
    for (const uint32_t count : {201u, 200u}) {
        SCOPED_TRACE(count);
        std::vector<uint32_t> firsts(count);
        for (uint32_t i = 0; i < count; ++i)
            firsts[i] = i;
        const PcmPicture pic = MakePcmPicture(4, 51, firsts, count);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(4, 51, 0), pic, nullptr, count == 200), S_OK);
        EXPECT_EQ(d->head.frameSkipped, count > 200 ? 1u : 0u);
        EXPECT_EQ(State(target, 0).flags & (kH264NotDecoded | kH264StagePending),
                  count > 200 ? kH264NotDecoded : kH264StagePending);
        EXPECT_EQ(Units().empty(), count > 200);
        EXPECT_EQ(Faults(), "");
    }
    Release(d);
    d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    target = Target(64, 32);

    // Without kernels: marked, the slot emptied, nothing pending.
    const PcmPicture pic = MakePcmPicture(4, 2, {0, 4}, 6);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 2), pic), S_OK);
    EXPECT_EQ(Faults(), "");
    VideoKernelTable *table = cil_->videoKernelTable;
    cil_->videoKernelTable = nullptr;
    d->m_Builder.m_LoadedKernels[0] = nullptr; // the stage-1 program is loaded again
    FreeJobBuffer(&d->head, &d->m_JobBufferArrays[kH264UnitKernels][0]);
    engine_->Video().ClearRecord();
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 3), pic, nullptr, false), S_OK);
    cil_->videoKernelTable = table;
    EXPECT_TRUE(Units().empty());
    EXPECT_EQ(State(target, 3).flags & (kH264NotDecoded | kH264StagePending), kH264NotDecoded);
    EXPECT_EQ(State(target, 2).flags & (kH264NotDecoded | kH264StagePending), kH264NotDecoded)
        << "its slot is taken next";
    EXPECT_EQ(d->m_PendingPictures, 0u);
    engine_->Video().ClearRecord();
    const PcmPicture after = MakePcmPicture(4, 2, {0}, 7);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 0), after), S_OK);
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(Units(), std::vector<uint32_t>{0}) << "no second stage for the marked picture";
    EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(WrongPixels(target, 0, after), 0u);
}

// A QP above 51 in N-1 keeps its reconstruction out of the next job.
TEST_F(H264Path19Test, AQpErrorRunsOnlyStageOne)
{
    Board(kH264Path9);
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    for (uint32_t i = 0; i < 3; ++i) {
        PcmPicture pic = MakePcmPicture(4, 2, {0}, 30 + i);
        if (i == 0)
            pic.slices[0].slice_qp_delta = 26; // QP 52
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), pic), S_OK);
        const std::vector<uint32_t> want = i == 1 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 3};
        if (i > 0) {
            EXPECT_EQ(Units(), want) << i;
        }
    }
}


// Unit 0's records: exactly four slices go largest first, other counts in
// index order; the last record's dword 8 packs its first macroblock and the
// picture's count by the parity of the slice count. The waits follow the
// slice count and the deblocking job.
TEST_F(H264Path19Test, SliceRecordsOrderAndWaits)
{
    Board(kH264Path1);
    const std::vector<uint32_t> cases[] = {{0, 1, 5, 9}, {0, 3, 4}, {0, 2, 4, 6, 8}};
    for (const std::vector<uint32_t> &firsts : cases) {
        const uint32_t n = uint32_t(firsts.size());
        SCOPED_TRACE(n);
        H264Decoder *d = Decoder(64, 48);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 48);
        PcmPicture pics[2] = {MakePcmPicture(4, 3, firsts, 20 + n), MakePcmPicture(4, 3, firsts, 30 + n)};
        pics[0].slices[0].disable_deblocking_filter_idc = 0; // N-1 of the second call filtered
        engine_->Video().ClearRecord();
        for (uint32_t i = 0; i < 2; ++i)
            ASSERT_EQ(Execute(d, target, Picture(4, 3, uint8_t(i)), pics[i]), S_OK);
        EXPECT_EQ(Faults(), "");
        // The order the test expects, from the entries' sizes.
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; ++i)
            order[i] = i;
        if (n == 4)
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                return pics[1].slices[a].SliceBytesInBuffer > pics[1].slices[b].SliceBytesInBuffer;
            });
        if (n == 4) {
            EXPECT_NE(order[0], 0u) << "the fixture's largest slice is not the first";
        }
        const std::vector<uint32_t> u0 = Words(d->m_JobBufferArrays[kH264UnitThreads][0]);
        for (uint32_t w = 0; w < n; ++w) {
            const uint32_t i = order[w];
            EXPECT_EQ(u0[16 * w + 6], firsts[i]) << w;
            EXPECT_EQ(u0[16 * w + 3], i << 24 | i) << w;
            const uint32_t end = i + 1 < n ? firsts[i + 1] : 12;
            EXPECT_EQ(u0[16 * w + 7], end - firsts[i]) << w;
            const uint32_t last = firsts[n - 1];
            EXPECT_EQ(u0[16 * w + 8], i != n - 1 ? 0u : n % 2 ? last << 16 | 12 : last | 12u << 16) << w;
        }
        std::vector<std::pair<uint32_t, uint32_t>> waits;
        for (const simhw::VideoSyncWait &wt : engine_->Video().Waits())
            waits.push_back({wt.index, wt.value});
        const auto has = [&](uint32_t index, uint32_t value) {
            return std::find(waits.begin(), waits.end(), std::make_pair(index, value)) != waits.end();
        };
        EXPECT_TRUE(has(6, n)) << "stage 1 waits for its slices";
        EXPECT_TRUE(has(5, 0x4000)) << "stage 2 before the deblocking job";
        EXPECT_FALSE(has(5, 0x3000) && !has(5, 0x4000));
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(WrongPixels(target, 1, pics[1]), 0u);
        Release(d);
    }
}

// The deblocking job by family and size: family 13 up to 720 x 480 with
// three lanes, none at 720 x 576; families 14 and 16 with 4 lanes below 16
// macroblock rows, else 16; path 9 never.
TEST_F(H264Path19Test, TheDeblockingJobFollowsTheFamilyAndSize)
{
    const struct {
        uint32_t family, revision, columns, rows;
        bool deblock;
        uint32_t D, stageThreads;
    } cases[] = {{13, 0x100, 45, 30, true, 3, 32},       {13, 0x100, 45, 36, false, 4, 24},
                 {13, 0x100, 16, 8, true, 3, 32},        {16, 0x40000, 22, 18, true, 16, 32},
                 {14, 0x1000000, 22, 18, true, 16, 32},  {14, 0x1000000, 4, 2, true, 4, 16},
                 {16, 0x40000, 4, 14, true, 4, 32},      {16, 0x10000, 22, 18, false, 4, 24}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << " " << c.columns << "x" << c.rows);
        cil_->chip->chipCode = c.family;
        cil_->chip->revisionBit = c.revision;
        H264Decoder *d = Decoder(16 * c.columns, 16 * c.rows);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(16 * c.columns, 16 * c.rows);
        PcmPicture pic = MakePcmPicture(1, 1, {0}, 50); // one macroblock's data is enough here
        pic.slices[0].disable_deblocking_filter_idc = 0;
        for (uint32_t i = 0; i < 2; ++i) {
            engine_->Video().ClearRecord();
            ASSERT_EQ(Execute(d, target, Picture(c.columns, c.rows, uint8_t(i)), pic), S_OK);
        }
        EXPECT_EQ(Faults(), "");
        ASSERT_EQ(d->m_DecodePath, c.revision == 0x10000 ? kH264Path9 : kH264Path1);
        std::vector<uint32_t> threads3;
        for (const simhw::VideoStart &start : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : start.units)
                if (u.unit == 3)
                    threads3.push_back(u.threads);
        const std::vector<uint32_t> want =
            c.deblock ? std::vector<uint32_t>{c.stageThreads, 2 * c.D} : std::vector<uint32_t>{c.stageThreads};
        EXPECT_EQ(threads3, want);
        const std::vector<uint32_t> k3 = Words(d->m_JobBufferArrays[kH264UnitConstants][3]);
        EXPECT_EQ(k3[0x480 / 4], c.D);
        const std::vector<uint32_t> u3 = Words(d->m_JobBufferArrays[kH264UnitThreads][3]);
        const uint32_t R = d->m_Builder.m_Unit1RowGroups;
        // Group 6's last record closes the lanes; without the job no group 4.
        EXPECT_EQ(u3[16 * (3 * R) + 2], c.deblock ? 4u : 0u);
        if (c.deblock) {
            EXPECT_EQ(u3[16 * (4 * R + 2 * c.D - 1) + 12], 1u);
            EXPECT_EQ(u3[16 * (4 * R + 2 * c.D - 1) + 15], 0xFFFFFFFFu);
        }
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(Faults(), "");
        Release(d);
    }
}


// Slot arrays and slice-sized buffers follow the slice count; the row
// buffers and macroblock-sized buffers are made again when the lanes or
// the picture grow; every picture still decodes.
TEST_F(H264Path19Test, GrowingSlicesLanesAndPicturesRemakeTheBuffers)
{
    Board(kH264Path1);
    H264Decoder *d = Decoder(64, 128);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 128);
    const struct {
        uint32_t rows;
        std::vector<uint32_t> firsts;
        uint32_t R;
    } pictures[] = {{2, {0}, 4}, {2, {0, 2, 5}, 4}, {8, {0, 3, 9, 17, 20, 30}, 8}, {8, {0}, 8}};
    std::vector<PcmPicture> pics;
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto &p = pictures[i];
        if (i == 2)
            d->head.pictureCounter = 0; // a new pipeline at the larger size
        pics.push_back(MakePcmPicture(4, p.rows, p.firsts, 90 + i));
        ASSERT_EQ(Execute(d, target, Picture(4, p.rows, uint8_t(i)), pics.back()), S_OK);
        EXPECT_EQ(Faults(), "");
        const uint32_t n = uint32_t(p.firsts.size());
        EXPECT_EQ(d->m_SliceCount[(d->head.pictureCounter - 1) % 2], n) << "the slot of the picture";
        EXPECT_GE(d->m_Builder.m_SliceCapacity, n);
        EXPECT_GE(d->m_JobBufferArrays[kH264UnitThreads][0].size, 64 * n);
        EXPECT_GE(d->m_JobBufferArrays[kH264SliceParamBuffers][1].size, 896 * n + 1088);
        EXPECT_EQ(d->m_Builder.m_Unit1RowGroups, p.R);
        EXPECT_GE(d->m_JobBufferArrays[kH264UnitThreads][3].size, (p.R + 8) * 256);
        EXPECT_GE(d->m_JobBufferArrays[kH264MbPropertyBuffers][0].size, 4 * p.rows * 256);
        EXPECT_GE(d->m_JobBufferArrays[kH264ResidualBuffers][1].size, 4 * p.rows * 1728);
        if (i == 1) {
            EXPECT_EQ(WrongPixels(target, 0, pics[0]), 0u);
        }
        if (i == 3) {
            EXPECT_EQ(WrongPixels(target, 2, pics[2]), 0u) << "the first picture at the larger size";
        }
    }
    EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(WrongPixels(target, 3, pics[3]), 0u);
}

// The stage constants: 20- and 24-bit reciprocals of the width, the lanes,
// the lane count for the deblocking job (path 1) or 4 (path 9), and path
// 9 leaves the companion words as its template has them.
TEST_F(H264Path19Test, StageConstantsOfBothPaths)
{
    for (const H264DecodePath path : {kH264Path1, kH264Path9}) {
        SCOPED_TRACE(uint32_t(path));
        Board(path);
        H264Decoder *d = Decoder(16 * 45, 16 * 30);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(16 * 45, 16 * 30);
        PcmPicture pic = MakePcmPicture(1, 1, {0}, 51);
        pic.slices[0].disable_deblocking_filter_idc = 0;
        for (uint32_t i = 0; i < 2; ++i)
            ASSERT_EQ(Execute(d, target, Picture(45, 30, uint8_t(i)), pic), S_OK);
        EXPECT_EQ(Faults(), "");
        const std::vector<uint32_t> k0 = Words(d->m_JobBufferArrays[kH264UnitConstants][0]);
        const std::vector<uint32_t> k3 = Words(d->m_JobBufferArrays[kH264UnitConstants][3]);
        for (const auto *k : {&k0, &k3}) {
            EXPECT_EQ((*k)[0], 720u);
            EXPECT_EQ((*k)[4], 45u);
            EXPECT_EQ((*k)[5], (44u + 0x100000) / 45);
        }
        EXPECT_EQ(k0[6], (90u + 0xFFFFF) / 90);
        EXPECT_EQ(k3[6], (90u + 0xFFFFFF) / 90);
        EXPECT_EQ(k0[7], 0u) << "one macroblock of data";
        EXPECT_EQ(k3[0xC30 / 4], 8u);
        EXPECT_EQ(k3[0x480 / 4], path == kH264Path1 ? 3u : 4u);
        EXPECT_EQ(k3[0xB20 / 4], (720u + 127) >> 7);
        EXPECT_EQ(k3[0xB24 / 4], (360u + 127) >> 7);
        for (uint32_t i = 0; i < 4; ++i) {
            uint32_t templ = 0;
            std::memcpy(&templ, kH264ConstTemplateC.data() + 0x5A0 + 4 * i, 4);
            EXPECT_EQ(k3[0x5A0 / 4 + i], path == kH264Path1 ? 0u : templ) << i;
        }
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        EXPECT_TRUE(WaitIdle());
        Release(d);
    }
}


// The engine's second stage finds its picture by the record buffer stage 1
// wrote: a job naming a buffer no stage 1 wrote faults instead of writing
// the target.
TEST_F(H264Path19Test, AStageTwoWithoutItsStageOneResultFaults)
{
    Board(kH264Path9);
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    const PcmPicture pics[2] = {MakePcmPicture(4, 2, {0}, 61), MakePcmPicture(4, 2, {0}, 62)};
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 0), pics[0]), S_OK);
    EXPECT_EQ(Faults(), "");
    // The two slots' record buffers exchanged: the next job names the wrong one.
    std::swap(d->m_JobBufferArrays[kH264MbPropertyBuffers][0], d->m_JobBufferArrays[kH264MbPropertyBuffers][1]);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 1), pics[1], nullptr, false), S_OK);
    WaitIdle(2);
    EXPECT_NE(Faults().find("video start"), std::string::npos) << Faults();
    EXPECT_NE(WrongPixels(target, 0, pics[0]), 0u);
    engine_->ClearFaults();
    EXPECT_TRUE(WaitIdle()) << "the engine runs again";
}


// The debug option's macroblock dump: N-1's records, one file per
// picture numbered from 0; without the folder the pictures decode as
// before.
TEST_F(H264Path19Test, TheDumpOptionWritesTheLastPicturesRecords)
{
    Board(kH264Path9);
    const std::string folder = sim::sandbox::HostPath("c:\\qxdxvaDump");
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder + "/mb_0000.bin");
    std::filesystem::remove(folder + "/mb_0001.bin");
    cil_->options.QxGDW_VIDEO_DXVADump = 2;
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    const PcmPicture pics[3] = {MakePcmPicture(4, 2, {0}, 71), MakePcmPicture(4, 2, {0}, 72),
                                MakePcmPicture(4, 2, {0}, 73)};
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), pics[i]), S_OK);
    EXPECT_FALSE(std::filesystem::exists(folder + "/mb_0001.bin")) << "the second picture is not finished";
    ASSERT_TRUE(std::filesystem::exists(folder + "/mb_0000.bin"));
    EXPECT_EQ(std::filesystem::file_size(folder + "/mb_0000.bin"), 8u * 256);
    EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
    EXPECT_TRUE(WaitIdle());
    ASSERT_TRUE(std::filesystem::exists(folder + "/mb_0001.bin")) << "the drain finishes it";
    EXPECT_EQ(std::filesystem::file_size(folder + "/mb_0001.bin"), 8u * 256);
    EXPECT_EQ(WrongPixels(target, 1, pics[1]), 0u);
    // Without the folder: the result is unchanged.
    std::filesystem::remove_all(folder);
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), pics[i + 1]), S_OK);
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(d->head.frameSkipped, 0u);
    EXPECT_EQ(WrongPixels(target, 0, pics[1]), 0u);
    cil_->options.QxGDW_VIDEO_DXVADump = 0;
}


// The kernels follow the stream's coding: stage 1 by the current picture,
// stage 2 by the previous one (the first picture's own at the start), each
// program loaded again when its choice changes.
TEST_F(H264Path19Test, KernelsFollowTheCodingOfEachStage)
{
    const struct {
        uint32_t family, revision;
        uint32_t cavlc1, cabac1, cavlc2, cabac2;
    } boards[] = {{13, 0x100, 80, 66, 84, 86}, {16, 0x40000, 80, 66, 101, 109}};
    for (const auto &b : boards) {
        SCOPED_TRACE(b.family);
        cil_->chip->chipCode = b.family;
        cil_->chip->revisionBit = b.revision;
        H264Decoder *d = Decoder(64, 32);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 32);
        const bool cabac[4] = {false, true, true, false};
        for (uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            DXVA_PicParams_H264 pp = Picture(4, 2, uint8_t(i));
            pp.entropy_coding_mode_flag = cabac[i];
            pp.wBitFields |= DXVA_H264_IntraPicFlag;
            const PcmPicture pic = MakePcmPicture(4, 2, {0}, 110 + i);
            engine_->Video().ClearRecord();
            ASSERT_EQ(Execute(d, target, pp, pic), S_OK);
            ASSERT_EQ(d->m_DecodePath, kH264Path1);
            EXPECT_EQ(Faults(), "");
            std::vector<uint32_t> models;
            for (const simhw::VideoStart &start : engine_->Video().Starts())
                for (const simhw::VideoUnitRun &u : start.units)
                    models.push_back(u.modelId);
            const uint32_t stage1 = cabac[i] ? b.cabac1 : b.cavlc1;
            const uint32_t stage2 = cabac[i == 0 ? 0 : i - 1] ? b.cabac2 : b.cavlc2;
            std::vector<uint32_t> want = {videokernels::KernelModel(stage1)};
            if (i > 0)
                want.push_back(videokernels::KernelModel(stage2));
            EXPECT_EQ(models, want);
            const std::vector<uint8_t> program = Memory(d->m_JobBufferArrays[kH264UnitKernels][3]);
            const std::vector<uint8_t> image = videokernels::KernelImage(i == 0 ? b.cavlc2 : stage2);
            EXPECT_TRUE(program.size() >= image.size() &&
                        std::equal(image.begin(), image.end(), program.begin()))
                << "stage 2's program";
        }
        Release(d);
    }
}


// A B picture with implicit weights: its table holds the weights of its
// lists' order counts and reaches the job buffer of the call that
// reconstructs it (the engine has no model of B slices here).
TEST_F(H264Path19Test, ImplicitWeightsReachTheNextJob)
{
    Board(kH264Path1);
    H264Decoder *d = Decoder(64, 32);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 32);
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_EQ(Execute(d, target, Picture(4, 2, uint8_t(i)), MakePcmPicture(4, 2, {0}, 120 + i)), S_OK);
    DXVA_PicParams_H264 pp = Picture(4, 2, 2);
    pp.wBitFields &= ~DXVA_H264_IntraPicFlag;
    pp.wBitFields |= 2 << DXVA_H264_weighted_bipred_idc_shift;
    pp.num_ref_frames = 2;
    pp.RefFrameList[0].bPicEntry = 0, pp.RefFrameList[1].bPicEntry = 1;
    pp.FieldOrderCntList[0][0] = pp.FieldOrderCntList[0][1] = 0;
    pp.FieldOrderCntList[1][0] = pp.FieldOrderCntList[1][1] = 8;
    pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = 2;
    PcmPicture b = MakePcmPicture(4, 2, {0}, 122);
    b.slices[0].slice_type = 1;
    b.slices[0].num_ref_idx_l0_active_minus1 = 0, b.slices[0].num_ref_idx_l1_active_minus1 = 0;
    b.slices[0].RefPicList[0][0].bPicEntry = 0, b.slices[0].RefPicList[1][0].bPicEntry = 1;
    ASSERT_EQ(Execute(d, target, pp, b, nullptr, false), S_OK);
    WaitIdle(2);
    engine_->ClearFaults();
    ASSERT_EQ(d->head.frameSkipped, 0u);
    // tb 2, td 8: tx = (16384 + 4) / 8, DistScaleFactor (2 tx + 32) >> 6 = 64, w1 = 16.
    const int32_t want[2] = {48, 16};
    int32_t heap[2];
    std::memcpy(heap, d->m_WeightTables[0], sizeof heap);
    EXPECT_EQ(heap[0], want[0]);
    EXPECT_EQ(heap[1], want[1]);
    ASSERT_EQ(Execute(d, target, Picture(4, 2, 3), MakePcmPicture(4, 2, {0}, 123), nullptr, false), S_OK);
    WaitIdle(2);
    engine_->ClearFaults();
    const std::vector<uint32_t> weights = Words(d->m_JobBufferArrays[kH264WeightBuffers][0]);
    EXPECT_EQ(int32_t(weights[0]), want[0]);
    EXPECT_EQ(int32_t(weights[1]), want[1]);
    EXPECT_TRUE(WaitIdle()) << "the engine runs again";
}

} // namespace
