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
            EXPECT_EQ(s.r.consumed, 0u);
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
