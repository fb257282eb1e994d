// The VC-1 header parser's bit reader, code tables and bitplanes: reads
// against the test's own bit extraction, the tables' codes as the syntax
// lists them, and bitplanes of seeded random planes written by the test's
// own encoder of each coding mode and decoded back.
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/vc1_bits.h"
#include "decode/vc1_header_result.h"

namespace
{

using Vc1Bytes = std::vector<uint8_t>;

// Bits as a string of '0' and '1', packed most significant bit first.
struct Vc1BitString {
    std::string bits;
    void Put(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;)
            bits += ((v >> i) & 1) ? '1' : '0';
    }
    void Put(const std::string &code) { bits += code; }
    // The bytes, then a stop bit and zeros to the byte's end.
    Vc1Bytes Pack(bool stop = true) const
    {
        std::string all = bits;
        if (stop) {
            all += '1';
            while (all.size() % 8)
                all += '0';
        } else {
            while (all.size() % 8)
                all += '0';
        }
        Vc1Bytes out(all.size() / 8, 0);
        for (size_t i = 0; i < all.size(); i++)
            if (all[i] == '1')
                out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
};

// The reader over an exact-size copy, so a load past the slice is caught.
struct Vc1Slice {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    Vc1BitReader r{};
    explicit Vc1Slice(const Vc1Bytes &b, bool strip = true)
    {
        size = uint32_t(b.size());
        bytes.reset(new uint8_t[size ? size : 1]);
        if (size)
            std::memcpy(bytes.get(), b.data(), size);
        vc1BitInit(&r, bytes.get(), size);
        if (strip)
            vc1StripTrailingBits(&r);
    }
};

uint32_t Vc1BitAt(const Vc1Bytes &b, uint64_t i)
{
    return (b[i / 8] >> (7 - i % 8)) & 1;
}

TEST(Vc1BitReader, ReadsFollowTheBitsAcrossTheWindow)
{
    std::mt19937 rng(7);
    Vc1Bytes data(300);
    for (uint8_t &b : data)
        b = uint8_t(rng());
    Vc1Slice s(data, false);
    uint64_t at = 0;
    while (at < data.size() * 8) {
        const uint32_t n = rng() % 33;
        if (at + n > data.size() * 8)
            break;
        uint32_t want = 0;
        for (uint32_t i = 0; i < n; i++)
            want = want << 1 | Vc1BitAt(data, at + i);
        ASSERT_EQ(vc1ReadBits(&s.r, n), want) << "at bit " << at << ", " << n << " bits";
        at += n;
        ASSERT_EQ(s.r.consumed, at);
        ASSERT_EQ(vc1BitsLeft(&s.r), data.size() * 8 - at);
    }
    // Fewer bits than asked: all ones, nothing consumed.
    const uint64_t left = vc1BitsLeft(&s.r);
    EXPECT_EQ(vc1ReadBits(&s.r, uint32_t(left + 1)), (1u << (left + 1)) - 1);
    EXPECT_TRUE(s.r.shortRead);
    EXPECT_EQ(vc1BitsLeft(&s.r), left);
}

TEST(Vc1BitReader, TrailingBitsEndAtTheStopBit)
{
    const struct {
        const char *what;
        Vc1Bytes data;
        uint64_t bits;
        bool stripped;
    } rows[] = {
        {"a last byte of 0x80 loses the whole byte", {0xAB, 0x80}, 8, true},
        {"a last byte of 0x01 keeps 7 data bits", {0xAB, 0x01}, 15, true},
        {"0x10 keeps 3", {0x10}, 3, true},
        {"a last byte of 0 keeps every bit", {0xAB, 0x00}, 16, false},
        {"a long slice ends at its stop bit too", Vc1Bytes(20, 0x5A), 20 * 8 - 2, true},
        {"a long slice ending 0x80",
         [] {
             Vc1Bytes b(20, 0xA5);
             b.back() = 0x80;
             return b;
         }(),
         19 * 8, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Vc1Slice s(r.data, false);
        EXPECT_EQ(vc1StripTrailingBits(&s.r), r.stripped);
        EXPECT_EQ(vc1BitsLeft(&s.r), r.bits);
        // The bits that remain are the data's.
        for (uint64_t i = 0; i < r.bits; i++)
            ASSERT_EQ(vc1ReadBits(&s.r, 1), Vc1BitAt(r.data, i)) << i;
        EXPECT_EQ(vc1ReadBits(&s.r, 1), 1u);
        EXPECT_TRUE(s.r.shortRead);
    }
}

// ---- Tables as the syntax lists them --------------------------------------------------------

struct Vc1TableCase {
    const char *name;
    const Vc1VlcTable *table;
    std::vector<std::pair<std::string, int32_t>> codes;
};

TEST(Vc1Vlc, EveryCodeGivesItsValue)
{
    std::vector<std::pair<std::string, int32_t>> bfraction;
    for (int32_t i = 0; i < 7; i++)
        bfraction.push_back(
            {std::string{char('0' + (i >> 2 & 1)), char('0' + (i >> 1 & 1)), char('0' + (i & 1))}, i});
    for (int32_t i = 0; i < 16; i++) {
        std::string c = "111";
        for (int b = 3; b >= 0; b--)
            c += char('0' + (i >> b & 1));
        bfraction.push_back({c, 7 + i});
    }
    const Vc1TableCase cases[] = {
        {"MVMODE, PQUANT > 12", &kVc1MvModeHigh, {{"1", 0}, {"01", 2}, {"001", 1}, {"0000", 3}, {"0001", 4}}},
        {"MVMODE, PQUANT <= 12", &kVc1MvModeLow, {{"1", 2}, {"01", 3}, {"001", 1}, {"0000", 0}, {"0001", 4}}},
        {"MVMODE2, PQUANT > 12", &kVc1MvMode2High, {{"1", 0}, {"01", 2}, {"001", 1}, {"000", 3}}},
        {"MVMODE2, PQUANT <= 12", &kVc1MvMode2Low, {{"1", 2}, {"01", 3}, {"001", 1}, {"000", 0}}},
        {"PTYPE", &kVc1PictureType, {{"110", 0}, {"0", 1}, {"10", 2}, {"1110", 3}, {"1111", 4}}},
        {"MVRANGE", &kVc1MvRange, {{"0", 0}, {"10", 1}, {"110", 2}, {"111", 3}}},
        {"DMVRANGE", &kVc1DmvRange, {{"0", 0}, {"10", 2}, {"110", 1}, {"111", 3}}},
        {"INTCOMPFIELD", &kVc1IntCompField, {{"1", 0}, {"00", 1}, {"01", 2}}},
        {"CONDOVER", &kVc1CondOver, {{"0", 0}, {"10", 1}, {"11", 2}}},
        {"BFRACTION", &kVc1BFraction, bfraction},
        {"IMODE",
         &kVc1Imode,
         {{"10", 0}, {"11", 1}, {"010", 2}, {"011", 3}, {"001", 4}, {"0001", 5}, {"0000", 6}}},
        {"Norm-2", &kVc1Norm2Codes, {{"0", 0}, {"100", 2}, {"101", 1}, {"11", 3}}},
        {"Norm-6 fixed codes",
         &kVc1Norm6Codes,
         {{"1", 0},
          {"0010", 1},
          {"0011", 2},
          {"0100", 4},
          {"0101", 8},
          {"0110", 16},
          {"0111", 32},
          {"000111", 63},
          {"00000000", 3},
          {"00000001", 5},
          {"00001110", 48},
          {"000110010", 62},
          {"000110011", 61},
          {"000110100", 59},
          {"000110101", 55},
          {"000110110", 47},
          {"000110111", 31}}},
    };
    for (const Vc1TableCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[code, value] : c.codes) {
            Vc1BitString b;
            b.Put(code);
            b.Put("1011"); // what follows is not taken
            Vc1Slice s(b.Pack(false), false);
            EXPECT_EQ(vc1ReadVlc(&s.r, *c.table), value) << code;
            EXPECT_EQ(s.r.consumed, code.size()) << code;
        }
        // A code cut short: -1 and the reader marked short.
        const std::string longest = c.codes.back().first;
        if (longest.size() > 1) {
            Vc1BitString b;
            b.Put(longest.substr(0, longest.size() - 1));
            Vc1Slice s(b.Pack(true), true);
            EXPECT_EQ(vc1ReadVlc(&s.r, *c.table), -1);
            EXPECT_TRUE(s.r.shortRead);
        }
    }
}

// ---- Bitplanes ------------------------------------------------------------------------------

// The Norm-6 code of a tile, from the table's description: by the number
// of bits set; three bits take 00010 and the tile's low five bits, four
// bits 000110000 and 14 down to 0 in increasing order of the tiles.
std::string Vc1Norm6Code(uint32_t v)
{
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t(64);
        uint32_t twos = 0, fours = 14;
        const auto bits = [](uint32_t x, uint32_t n) {
            std::string s;
            for (uint32_t i = n; i-- > 0;)
                s += char('0' + ((x >> i) & 1));
            return s;
        };
        const uint32_t fives[6] = {62, 61, 59, 55, 47, 31};
        for (uint32_t x = 0; x < 64; x++) {
            const int n = __builtin_popcount(x);
            if (n == 0)
                t[x] = "1";
            else if (n == 1)
                t[x] = "0" + bits(2 + uint32_t(__builtin_ctz(x)), 3);
            else if (n == 2)
                t[x] = bits(twos++, 8);
            else if (n == 3)
                t[x] = "00010" + bits(x & 31, 5);
            else if (n == 4)
                t[x] = "000110000" + bits(fours--, 4);
            else if (n == 5)
                for (uint32_t k = 0; k < 6; k++) {
                    if (fives[k] == x)
                        t[x] = "000110" + bits(2 + k, 3);
                }
            else
                t[x] = "000111";
        }
        return t;
    }();
    return table[v];
}

using Vc1PlaneBits = std::vector<uint8_t>; // one 0/1 per macroblock, raster order

const char *const kVc1TestNorm2[4] = {"0", "101", "100", "11"}; // by (first << 1 | second)

void Vc1PutNorm2(Vc1BitString &b, const Vc1PlaneBits &c)
{
    size_t i = 0;
    if (c.size() & 1)
        b.Put(c[0], 1), i = 1;
    for (; i + 1 < c.size(); i += 2)
        b.Put(kVc1TestNorm2[c[i] << 1 | c[i + 1]]);
}

void Vc1PutNorm6(Vc1BitString &b, const Vc1PlaneBits &c, uint32_t w, uint32_t h)
{
    const bool tall = h % 3 == 0 && w % 3 != 0;
    const uint32_t tw = tall ? 2 : 3, th = tall ? 3 : 2;
    const uint32_t cols = w % tw, rows = tall ? 0 : h % 2;
    for (uint32_t ty = rows; ty + th <= h; ty += th)
        for (uint32_t tx = cols; tx + tw <= w; tx += tw) {
            uint32_t v = 0;
            for (uint32_t j = 0; j < 6; j++)
                v |= uint32_t(c[(ty + j / tw) * w + tx + j % tw]) << j;
            b.Put(Vc1Norm6Code(v));
        }
    for (uint32_t x = 0; x < cols; x++) {
        bool any = false;
        for (uint32_t y = 0; y < h; y++)
            any |= c[y * w + x] != 0;
        b.Put(any, 1);
        if (any)
            for (uint32_t y = 0; y < h; y++)
                b.Put(c[y * w + x], 1);
    }
    if (rows) {
        bool any = false;
        for (uint32_t x = cols; x < w; x++)
            any |= c[x] != 0;
        b.Put(any, 1);
        if (any)
            for (uint32_t x = cols; x < w; x++)
                b.Put(c[x], 1);
    }
}

// The differential form: each element against its predictor from the
// plane's own values.
Vc1PlaneBits Vc1Differential(const Vc1PlaneBits &v, uint32_t w, uint32_t h, uint32_t invert)
{
    Vc1PlaneBits c(v.size());
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t p;
            if (!x && !y)
                p = invert;
            else if (!y)
                p = v[x - 1];
            else if (!x)
                p = v[(y - 1) * w];
            else
                p = v[(y - 1) * w + x] != v[y * w + x - 1] ? invert : v[y * w + x - 1];
            c[y * w + x] = uint8_t(v[y * w + x] ^ p);
        }
    return c;
}

const char *const kVc1TestImode[7] = {"10", "11", "010", "011", "001", "0001", "0000"};

// INVERT, IMODE and the plane 'v' coded in that mode.
Vc1BitString Vc1EncodePlane(const Vc1PlaneBits &v, uint32_t w, uint32_t h, uint32_t mode, uint32_t invert)
{
    Vc1BitString b;
    b.Put(invert, 1);
    b.Put(kVc1TestImode[mode]);
    Vc1PlaneBits c = v;
    if (mode == kVc1Diff2 || mode == kVc1Diff6)
        c = Vc1Differential(v, w, h, invert);
    else
        for (uint8_t &x : c)
            x ^= uint8_t(invert);
    switch (mode) {
    case kVc1Norm2:
    case kVc1Diff2:
        Vc1PutNorm2(b, c);
        break;
    case kVc1Norm6:
    case kVc1Diff6:
        Vc1PutNorm6(b, c, w, h);
        break;
    case kVc1RowSkip:
        for (uint32_t y = 0; y < h; y++) {
            bool any = false;
            for (uint32_t x = 0; x < w; x++)
                any |= c[y * w + x] != 0;
            b.Put(any, 1);
            if (any)
                for (uint32_t x = 0; x < w; x++)
                    b.Put(c[y * w + x], 1);
        }
        break;
    case kVc1ColSkip:
        for (uint32_t x = 0; x < w; x++) {
            bool any = false;
            for (uint32_t y = 0; y < h; y++)
                any |= c[y * w + x] != 0;
            b.Put(any, 1);
            if (any)
                for (uint32_t y = 0; y < h; y++)
                    b.Put(c[y * w + x], 1);
        }
        break;
    default:
        break;
    }
    return b;
}

TEST(Vc1Bitplane, EveryModeDecodesTheSeededPlanes)
{
    const struct {
        uint32_t w, h;
    } sizes[] = {{10, 5}, {4, 6}, {9, 4}, {1, 1}, {7, 3}, {3, 7}, {5, 5}, {12, 9}, {2, 3}, {120, 68}};
    const char *const names[7] = {"Norm-2", "Norm-6", "Rowskip", "Colskip", "Diff-2", "Diff-6", "Raw"};
    std::mt19937 rng(42);
    for (const auto &sz : sizes)
        for (uint32_t mode = 0; mode < 7; mode++)
            for (uint32_t invert = 0; invert < 2; invert++)
                for (const uint32_t density : {2u, 8u}) {
                    SCOPED_TRACE(std::string(names[mode]) + " " + std::to_string(sz.w) + "x" +
                                 std::to_string(sz.h) + " invert " + std::to_string(invert) + " density " +
                                 std::to_string(density));
                    const uint32_t n = sz.w * sz.h;
                    Vc1PlaneBits v(n);
                    for (uint8_t &x : v) // sparse, dense and (through INVERT) mostly set
                        x = rng() % density == 0;
                    const Vc1BitString bits = Vc1EncodePlane(v, sz.w, sz.h, mode, invert);
                    Vc1Slice s(bits.Pack());
                    // Other planes' bits are kept.
                    std::vector<uint8_t> buffer(n);
                    for (uint8_t &b : buffer)
                        b = uint8_t(rng() & ~(1u << kVc1PlaneSkipMb));
                    const std::vector<uint8_t> before = buffer;
                    Vc1Bitplane plane = {buffer.data(), 1, kVc1PlaneSkipMb};
                    ASSERT_EQ(vc1DecodeBitplane(&plane, sz.w, sz.h, &s.r, n), kVc1Ok);
                    EXPECT_EQ(s.r.consumed, bits.bits.size()) << "every bit of the plane taken";
                    EXPECT_EQ(plane.raw, mode == kVc1Raw ? 1 : 0);
                    uint32_t wrong = 0;
                    for (uint32_t i = 0; i < n; i++) {
                        const uint32_t want = mode == kVc1Raw ? 0 : v[i];
                        wrong += ((buffer[i] >> kVc1PlaneSkipMb) & 1) != want;
                        wrong += (buffer[i] & ~(1u << kVc1PlaneSkipMb)) != before[i];
                    }
                    EXPECT_EQ(wrong, 0u);
                }
}

// 10 x 5 in Norm-6: one residual column, one residual row, 3 x 2 tiles
// from row 1, column 1; a hand-made plane with one element set in each
// part.
TEST(Vc1Bitplane, Norm6TenByFiveHasItsResidualColumnAndRow)
{
    Vc1PlaneBits v(50, 0);
    v[3 * 10 + 0] = 1; // the residual column, row 3
    v[0 * 10 + 7] = 1; // the residual row, column 7
    v[1 * 10 + 1] = 1; // the first tile's first element
    v[4 * 10 + 9] = 1; // the last tile's last element
    Vc1BitString b;
    b.Put("0");  // INVERT
    b.Put("11"); // Norm-6
    for (uint32_t tile = 0; tile < 6; tile++)
        b.Put(Vc1Norm6Code(tile == 0 ? 1 : tile == 5 ? 32 : 0));
    b.Put("1"), b.Put("00010");     // the column, coded
    b.Put("1"), b.Put("000000100"); // the row right of the column, coded
    Vc1Slice s(b.Pack());
    std::vector<uint8_t> buffer(50, 0);
    Vc1Bitplane plane = {buffer.data(), 1, 0};
    ASSERT_EQ(vc1DecodeBitplane(&plane, 10, 5, &s.r, 50), kVc1Ok);
    for (uint32_t i = 0; i < 50; i++)
        EXPECT_EQ(buffer[i], v[i]) << "element " << i;
}

TEST(Vc1Bitplane, HostilePlanesStayInsideTheBuffer)
{
    std::mt19937 rng(3);
    Vc1PlaneBits v(10 * 5);
    for (uint8_t &x : v)
        x = rng() & 1;
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(mode);
        const Vc1BitString whole = Vc1EncodePlane(v, 10, 5, mode, 0);
        // A picture larger than the buffer: refused, nothing written.
        {
            Vc1Slice s(whole.Pack());
            std::vector<uint8_t> buffer(49, 0);
            Vc1Bitplane plane = {buffer.data(), 1, 0};
            EXPECT_EQ(vc1DecodeBitplane(&plane, 10, 5, &s.r, 49), kVc1Invalid);
            EXPECT_EQ(std::vector<uint8_t>(49, 0), buffer);
        }
        // Cut at every bit: out of bits, only the plane's bytes touched.
        for (size_t cut = 0; cut < whole.bits.size(); cut++) {
            Vc1BitString part;
            part.Put(whole.bits.substr(0, cut));
            Vc1Slice s(part.Pack());
            std::unique_ptr<uint8_t[]> exact(new uint8_t[50]());
            Vc1Bitplane plane = {exact.get(), 1, 0};
            EXPECT_EQ(vc1DecodeBitplane(&plane, 10, 5, &s.r, 50), kVc1OutOfBits) << cut;
        }
    }
    // A Norm-6 code outside the table: refused.
    Vc1BitString b;
    b.Put("0"), b.Put("11"), b.Put("0000111111111111");
    Vc1Slice s(b.Pack());
    std::vector<uint8_t> buffer(50, 0);
    Vc1Bitplane plane = {buffer.data(), 1, 0};
    EXPECT_EQ(vc1DecodeBitplane(&plane, 10, 5, &s.r, 50), kVc1Invalid);
}

} // namespace

// ---- Picture, field and slice headers ---------------------------------------------------------

namespace vc1headers
{

// A picture's parameters: simple/main sizes in macroblocks, advanced in
// pixels (each less one), and the sequence flags in their bytes.
struct Sequence {
    bool advanced = false, main = false;
    uint32_t width = 176, height = 144;
    uint8_t sp = 0, ob = 0, deblocked = 0, dc = 0;
};

DXVA_PictureParameters Params(const Sequence &q)
{
    DXVA_PictureParameters p = {};
    p.bBidirectionalAveragingMode = uint8_t((q.advanced ? 8 : 0) | (q.main ? 4 : 0));
    p.wPicWidthInMBminus1 = uint16_t(q.advanced ? q.width - 1 : q.width / 16 - 1);
    p.wPicHeightInMBminus1 = uint16_t(q.advanced ? q.height - 1 : q.height / 16 - 1);
    p.bPicSpatialResid8 = q.sp, p.bPicOverflowBlocks = q.ob, p.bPicDeblocked = q.deblocked;
    p.bPicDeblockConfined = q.dc;
    return p;
}

// The slices of one call laid end to end in one buffer, each with its stop bit.
struct Call {
    std::vector<uint8_t> data;
    std::vector<DXVA_SliceInfo> slices;
    void Add(const Vc1BitString &b)
    {
        const Vc1Bytes bytes = b.Pack();
        DXVA_SliceInfo s = {};
        s.dwSliceDataLocation = uint32_t(data.size());
        s.dwSliceBitsInBuffer = uint32_t(bytes.size() * 8);
        data.insert(data.end(), bytes.begin(), bytes.end());
        slices.push_back(s);
    }
};

struct Parsed {
    int32_t status;
    uint32_t count;
    Vc1HeaderResult r;
    std::vector<DXVA_SliceInfo> slices;
};

Parsed ParseHeaders(const Sequence &q, Call call, const Vc1HeaderResult &carried,
                    std::vector<uint8_t> *planes = nullptr)
{
    Parsed out = {};
    out.r = carried;
    if (planes)
        out.r.words[kVc1ResultBitplaneWord] = uint32_t(reinterpret_cast<uintptr_t>(planes->data()));
    const DXVA_PictureParameters p = Params(q);
    out.count = uint32_t(call.slices.size());
    std::unique_ptr<uint8_t[]> exact(new uint8_t[call.data.size() + 1]);
    std::memcpy(exact.get(), call.data.data(), call.data.size());
    out.status = vc1ParsePictureHeaders(&p, exact.get(), uint32_t(call.data.size()), call.slices.data(),
                                        &out.count, &out.r, planes ? uint32_t(planes->size()) : 0);
    out.slices = call.slices;
    return out;
}

void StartCode(Vc1BitString &b, uint32_t suffix)
{
    b.Put(0, 16);
    b.Put(0x100 | suffix, 16);
}

} // namespace vc1headers

using namespace vc1headers;

TEST(Vc1Headers, SimpleAndMainPicturesComeBackAsWritten)
{
    Vc1HeaderResult carried = {};
    carried.words[5] = 1;
    // An I picture: FRMCNT, PTYPE 0 (no B frames), BF, PQINDEX 5, HALFQP,
    // TRANSACFRM 10, TRANSACFRM2 0, TRANSDCTAB 1.
    {
        Sequence q;
        q.ob = 0xC0; // QUANTIZER 3: uniform, explicit in the index
        q.deblocked = 0x40;
        Vc1BitString b;
        b.Put(2, 2), b.Put(0, 1), b.Put(0x55, 7), b.Put(5, 5), b.Put(1, 1), b.Put("10"), b.Put("0"),
            b.Put(1, 1);
        const uint32_t bits = uint32_t(b.bits.size());
        b.Put("1100101");
        Call c;
        c.Add(b);
        const Parsed r = ParseHeaders(q, c, carried);
        ASSERT_EQ(r.status, 0);
        const std::pair<uint32_t, uint32_t> words[] = {{0, 0},  {2, 0},  {3, 0},  {5, 1},  {25, 5},
                                                       {26, 3}, {27, 1}, {31, 0}, {36, 5}, {37, 1},
                                                       {38, 0}, {39, 1}, {40, 0}, {42, 0}};
        for (const auto &[w, v] : words)
            EXPECT_EQ(r.r.words[w], v) << "word " << w;
        EXPECT_EQ(uint32_t(r.slices[0].dwSliceDataLocation), bits >> 3);
        EXPECT_EQ(uint32_t(r.slices[0].bStartCodeBitOffset), bits & 7);
        EXPECT_EQ(uint32_t(r.slices[0].dwSliceBitsInBuffer), c.slices[0].dwSliceBitsInBuffer - bits);
    }
    // A main-profile P picture: MVMODE (PQUANT 12: 01 is mixed MV) with its
    // MVTYPEMB plane, SKIPMB raw, MVTAB, CBPTAB, VOPDQUANT with ABSPQ,
    // TTMBF with TTFRM 2, TRANSACFRM 11, TRANSDCTAB 0.
    {
        Sequence q;
        q.main = true;
        q.ob = 0x80 | 0x00; // QUANTIZER 2: non-uniform
        q.sp = 0x02 | 0x01; // DQUANT 1, VSTRANSFORM
        std::vector<uint8_t> planes(99, 0);
        // MVTYPEMB in Norm-6, every tile empty: 11 x 9 takes 2 x 3 tiles
        // right of one residual column, which is not coded.
        Vc1BitString plane;
        plane.Put("0"), plane.Put("11");
        for (uint32_t t = 0; t < 5 * 3; t++)
            plane.Put("1");
        plane.Put("0");
        Vc1BitString b;
        b.Put(0, 2), b.Put(1, 1); // FRMCNT, P
        b.Put(12, 5), b.Put("01");
        b.bits += plane.bits;
        b.Put("0"), b.Put("0000");                           // SKIPMB raw
        b.Put(2, 2), b.Put(1, 2);                            // MVTAB, CBPTAB
        b.Put(1, 1), b.Put(0, 2), b.Put(7, 3), b.Put(20, 5); // DQUANTFRM, DQPROFILE 0, PQDIFF 7, ABSPQ
        b.Put(1, 1), b.Put(2, 2);                            // TTMBF, TTFRM
        b.Put("11"), b.Put(0, 1);
        Call c;
        c.Add(b);
        const Parsed r = ParseHeaders(q, c, carried, &planes);
        ASSERT_EQ(r.status, 0);
        const std::pair<uint32_t, uint32_t> words[] = {
            {0, 1},   {2, 1},  {5, 0},  {13, 3}, {21, 2}, {22, 1}, {25, 12}, {26, 2},     {30, 1},    {31, 1},
            {32, 20}, {33, 1}, {34, 2}, {35, 1}, {37, 2}, {39, 0}, {42, 1},  {59 + 1, 1}, {59 + 2, 0}};
        for (const auto &[w, v] : words)
            EXPECT_EQ(r.r.words[w], v) << "word " << w;
        EXPECT_EQ(uint32_t(r.slices[0].dwSliceBitsInBuffer), c.slices[0].dwSliceBitsInBuffer - b.bits.size());
    }
}

TEST(Vc1Headers, BFractionSkippedPicturesProfilesAndRounding)
{
    Sequence q;
    q.ob = 0xC0 | 2; // uniform, two B frames
    Vc1HeaderResult carried = {};
    // B with BFRACTION 1111111: a BI picture (BF and an intra tail follow).
    {
        Vc1BitString b;
        b.Put(0, 2), b.Put("00"), b.Put("1111111"), b.Put(0, 7), b.Put(4, 5), b.Put(0, 1), b.Put("0"),
            b.Put("0"), b.Put(0, 1);
        Call c;
        c.Add(b);
        const Parsed r = ParseHeaders(q, c, carried);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.r.words[2], 3u) << "BI";
        EXPECT_EQ(r.r.words[6], 22u);
        EXPECT_EQ(r.r.words[42], 0u);
    }
    // BFRACTION 1111110 is reserved: the picture fails, the record kept.
    {
        Vc1BitString b;
        // Otherwise as the BI picture above: only the code fails it.
        b.Put(0, 2), b.Put("00"), b.Put("1111110"), b.Put(0, 7), b.Put(4, 5), b.Put(0, 1), b.Put("0"),
            b.Put("0"), b.Put(0, 1);
        Call c;
        c.Add(b);
        Vc1HeaderResult marked = carried;
        marked.words[40] = 0x1234;
        const Parsed r = ParseHeaders(q, c, marked);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.r.words[40], 0x1234u);
    }
    // At most 8 bits: a skipped picture, every bit consumed.
    {
        Vc1BitString b;
        b.Put("1011");
        Call c;
        c.Add(b);
        const Parsed r = ParseHeaders(q, c, carried);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.r.words[2], 4u);
        EXPECT_EQ(uint32_t(r.slices[0].dwSliceBitsInBuffer), 8u - 4u) << "the stop bit's byte was whole";
    }
    // 397 macroblocks report the main profile, 396 the simple one.
    for (const auto &[columns, profile] : {std::pair<uint32_t, uint32_t>{397, 1}, {396, 0}}) {
        Sequence big = q;
        big.width = columns * 16, big.height = 16;
        Vc1BitString b;
        b.Put("1011");
        Call c;
        c.Add(b);
        EXPECT_EQ(ParseHeaders(big, c, carried).r.words[0], profile) << columns;
    }
    // RNDCTRL: 1 after an I picture, then alternating over P pictures.
    Vc1HeaderResult state = {};
    const auto picture = [&](bool intra) {
        Vc1BitString b;
        b.Put(0, 2);
        if (intra)
            b.Put("01"), b.Put(0, 7);
        else
            b.Put("1");
        b.Put(4, 5), b.Put(0, 1);
        if (!intra) {
            b.Put("001"), b.Put("0"), b.Put("0000"), b.Put(0, 4); // MVMODE, SKIPMB raw, MVTAB, CBPTAB
        }
        b.Put("0");
        if (intra)
            b.Put("0");
        b.Put(0, 1);
        Call c;
        c.Add(b);
        const Parsed r = ParseHeaders(q, c, state);
        EXPECT_EQ(r.status, 0);
        std::memcpy(state.words, r.r.words, 8 * 4);
        return r.r.words[5];
    };
    EXPECT_EQ(picture(true), 1u);
    EXPECT_EQ(picture(false), 0u);
    EXPECT_EQ(picture(false), 1u);
    EXPECT_EQ(picture(false), 0u);
}

// An advanced-profile progressive I frame and two slices: the frame header,
// the intra layer with its ACPRED plane, the slices' addresses and a
// picture header repeated in the second slice.
TEST(Vc1Headers, AdvancedFrameAndItsSlices)
{
    Sequence q;
    q.advanced = true, q.width = 64, q.height = 48; // 4 x 3 macroblocks
    q.ob = 0xC0;
    Vc1HeaderResult carried = {};
    std::vector<uint8_t> planes(12, 0);
    const auto intraTail = [](Vc1BitString &b) {
        b.Put(9, 5);             // PQINDEX (no HALFQP above 8)
        b.Put("1"), b.Put("10"); // ACPRED: INVERT, Norm-2 ...
        for (int i = 0; i < 6; i++)
            b.Put("0");                       // ... six empty pairs: every element 1
        b.Put("0"), b.Put("10"), b.Put(1, 1); // TRANSACFRM 0, TRANSACFRM2 1, TRANSDCTAB
    };
    Vc1BitString frame;
    StartCode(frame, 0x0D);
    frame.Put("110"), frame.Put(1, 1); // PTYPE I, RNDCTRL
    intraTail(frame);
    const uint32_t frameBits = uint32_t(frame.bits.size());
    frame.Put("110011");
    Vc1BitString slice;
    StartCode(slice, 0x0B);
    slice.Put(2, 9), slice.Put(1, 1), slice.Put("110"), slice.Put(0, 1);
    intraTail(slice);
    const uint32_t sliceBits = uint32_t(slice.bits.size());
    slice.Put("0110");
    Vc1BitString entry; // an entry-point start code: only its 32 bits go
    StartCode(entry, 0x0E);
    entry.Put(0xABC, 12);
    Call c;
    c.Add(frame), c.Add(slice), c.Add(entry);
    const Parsed r = ParseHeaders(q, c, carried, &planes);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(uint32_t(r.slices[0].dwSliceDataLocation), c.slices[0].dwSliceDataLocation + (frameBits >> 3));
    EXPECT_EQ(uint32_t(r.slices[0].bStartCodeBitOffset), frameBits & 7);
    EXPECT_EQ(uint32_t(r.slices[1].dwSliceBitsInBuffer), c.slices[1].dwSliceBitsInBuffer - sliceBits);
    EXPECT_EQ(uint32_t(r.slices[1].wVerticalPosition), 2);
    EXPECT_EQ(uint32_t(r.slices[2].dwSliceBitsInBuffer), c.slices[2].dwSliceBitsInBuffer - 32);
    const std::pair<uint32_t, uint32_t> words[] = {{0, 3},  {1, 0},  {2, 0},  {3, 0},  {4, 1},  {5, 0},
                                                   {25, 9}, {26, 3}, {37, 0}, {38, 1}, {42, 0}, {59, 0}};
    for (const auto &[w, v] : words)
        EXPECT_EQ(r.r.words[w], v) << "word " << w;
    for (uint8_t p : planes)
        EXPECT_EQ(p & 1, 1) << "ACPRED inverted";
}

TEST(Vc1Headers, FieldPairsCarryTheirFrameInTheRecord)
{
    Sequence q;
    q.advanced = true, q.width = 64, q.height = 64;
    q.ob = 0xC0;
    q.sp = 0x40; // REFDIST_FLAG
    q.dc = 0x20; // INTERLACE
    // Frame header of a field pair I/P: FCM 2 (11), FPTYPE 1, TFF, RFF
    // absent (no PULLDOWN), RNDCTRL, UVSAMP, REFDIST 1110 (4); the first
    // field's intra layer.
    std::vector<uint8_t> planes(16, 0);
    Vc1BitString frame;
    StartCode(frame, 0x0D);
    frame.Put("11"), frame.Put(1, 3), frame.Put(1, 1), frame.Put(0, 1), frame.Put("1110");
    frame.Put(10, 5), frame.Put("0"), frame.Put("0000"), frame.Put("0"), frame.Put("0"), frame.Put(0, 1);
    Call c;
    c.Add(frame);
    Parsed r = ParseHeaders(q, c, Vc1HeaderResult{}, &planes);
    ASSERT_EQ(r.status, 0);
    const std::pair<uint32_t, uint32_t> first[] = {{1, 2}, {2, 0}, {3, 1}, {4, 1}, {5, 1},
                                                   {7, 4}, {8, 0}, {9, 0}, {42, 0}};
    for (const auto &[w, v] : first)
        EXPECT_EQ(r.r.words[w], v) << "word " << w;

    // A B/BI pair's second field takes BI from word 3 and an intra layer.
    Vc1HeaderResult carried = {};
    carried.words[1] = 2, carried.words[2] = 2, carried.words[3] = 3, carried.words[4] = 0,
    carried.words[7] = 2;
    Vc1BitString second;
    StartCode(second, 0x0C);
    second.Put(3, 5), second.Put(0, 1), second.Put("0"), second.Put("0000"), second.Put("10"),
        second.Put("0"), second.Put(1, 1);
    Call c2;
    c2.Add(second);
    r = ParseHeaders(q, c2, carried, &planes);
    ASSERT_EQ(r.status, 0);
    const std::pair<uint32_t, uint32_t> words[] = {{1, 2},  {2, 2},  {3, 3},  {8, 1}, {9, 0},
                                                   {25, 3}, {37, 1}, {42, 0}, {59, 1}};
    for (const auto &[w, v] : words)
        EXPECT_EQ(r.r.words[w], v) << "word " << w;
    EXPECT_EQ(uint32_t(r.slices[0].dwSliceBitsInBuffer),
              c2.slices[0].dwSliceBitsInBuffer - second.bits.size());
}

TEST(Vc1Headers, FailingEntriesEndThePictureOrFailIt)
{
    Sequence q;
    q.advanced = true, q.width = 64, q.height = 48;
    q.ob = 0xC0;
    Vc1BitString frame;
    StartCode(frame, 0x0D);
    frame.Put("110"), frame.Put(0, 1), frame.Put(9, 5), frame.Put("0"), frame.Put("0000"), frame.Put("0"),
        frame.Put("0"), frame.Put(0, 1);
    // A slice whose address goes back: the picture ends before it.
    const auto slice = [](uint32_t address) {
        Vc1BitString s;
        StartCode(s, 0x0B);
        s.Put(address, 9), s.Put(0, 1), s.Put(0x3C, 8);
        return s;
    };
    Call c;
    c.Add(frame), c.Add(slice(2)), c.Add(slice(1)), c.Add(slice(3));
    Parsed r = ParseHeaders(q, c, Vc1HeaderResult{});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.count, 2u);
    // An address past the picture ends it too.
    Call past;
    past.Add(frame), past.Add(slice(9));
    r = ParseHeaders(q, past, Vc1HeaderResult{});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.count, 1u);
    // Bits running out in the first header: -1, the record untouched.
    Vc1BitString cut;
    cut.bits = frame.bits.substr(0, 40);
    Call bad;
    bad.Add(cut);
    Vc1HeaderResult marked = {};
    marked.words[25] = 77;
    r = ParseHeaders(q, bad, marked);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.r.words[25], 77u);
    // An entry naming bytes past the bitstream fails in range.
    Call outside;
    outside.Add(frame);
    outside.slices[0].dwSliceBitsInBuffer += 64;
    EXPECT_EQ(ParseHeaders(q, outside, Vc1HeaderResult{}).status, -1);
    // An entry of no bits passes over; one of 2^32 - 8 bits fails in range.
    {
        Call empty;
        empty.Add(frame);
        DXVA_SliceInfo none = {};
        none.dwSliceDataLocation = 3;
        empty.slices.push_back(none);
        r = ParseHeaders(q, empty, Vc1HeaderResult{});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.count, 2u);
        EXPECT_EQ(uint32_t(r.slices[1].dwSliceBitsInBuffer), 0u);
        Call huge;
        huge.Add(frame);
        huge.slices[0].dwSliceBitsInBuffer = 0xFFFFFFF8u;
        EXPECT_EQ(ParseHeaders(q, huge, Vc1HeaderResult{}).status, -1);
    }
    // Truncated at every byte, with planes coded: answers, never strays.
    std::vector<uint8_t> planes(12, 0);
    for (size_t n = 1; n < frame.bits.size() / 8; n++) {
        Vc1BitString part;
        part.bits = frame.bits.substr(0, 8 * n);
        Call t;
        t.Add(part);
        const int32_t status = ParseHeaders(q, t, Vc1HeaderResult{}, &planes).status;
        EXPECT_TRUE(status == 0 || status == -1) << n;
    }
}
