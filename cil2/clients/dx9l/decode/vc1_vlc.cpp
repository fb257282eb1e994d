// The VC-1 picture layer's variable-length code tables, each checked at
// compile time: no code is the prefix of another, and a table that covers
// its code space sums to one. The Norm-6 table is built from its rule.
#include <array>
#include <cstddef>

#include "decode/vc1_bits.h"

namespace
{

template <size_t N> constexpr uint32_t LongestCode(const std::array<Vc1VlcEntry, N> &t)
{
    uint32_t n = 0;
    for (const Vc1VlcEntry &e : t)
        n = e.length > n ? e.length : n;
    return n;
}

template <size_t N> constexpr bool PrefixFree(const std::array<Vc1VlcEntry, N> &t)
{
    for (size_t i = 0; i < N; i++)
        for (size_t j = 0; j < N; j++) {
            if (i == j)
                continue;
            const Vc1VlcEntry &a = t[i], &b = t[j];
            if (a.length <= b.length && (b.code >> (b.length - a.length)) == a.code)
                return false;
        }
    return true;
}

// The codes' share of the code space in units of 2^-32.
template <size_t N> constexpr uint64_t Kraft(const std::array<Vc1VlcEntry, N> &t)
{
    uint64_t sum = 0;
    for (const Vc1VlcEntry &e : t)
        sum += uint64_t(1) << (32 - e.length);
    return sum;
}
constexpr uint64_t kWholeSpace = uint64_t(1) << 32;

constexpr std::array<Vc1VlcEntry, 5> kMvModeHigh = {{{1, 1, 0}, {1, 2, 2}, {1, 3, 1}, {0, 4, 3}, {1, 4, 4}}};
constexpr std::array<Vc1VlcEntry, 5> kMvModeLow = {{{1, 1, 2}, {1, 2, 3}, {1, 3, 1}, {0, 4, 0}, {1, 4, 4}}};
constexpr std::array<Vc1VlcEntry, 4> kMvMode2High = {{{1, 1, 0}, {1, 2, 2}, {1, 3, 1}, {0, 3, 3}}};
constexpr std::array<Vc1VlcEntry, 4> kMvMode2Low = {{{1, 1, 2}, {1, 2, 3}, {1, 3, 1}, {0, 3, 0}}};
constexpr std::array<Vc1VlcEntry, 5> kPictureType = {
    {{6, 3, 0}, {0, 1, 1}, {2, 2, 2}, {14, 4, 3}, {15, 4, 4}}};
constexpr std::array<Vc1VlcEntry, 4> kMvRange = {{{0, 1, 0}, {2, 2, 1}, {6, 3, 2}, {7, 3, 3}}};
constexpr std::array<Vc1VlcEntry, 4> kDmvRange = {{{0, 1, 0}, {2, 2, 2}, {6, 3, 1}, {7, 3, 3}}};
constexpr std::array<Vc1VlcEntry, 3> kIntCompField = {{{1, 1, 0}, {0, 2, 1}, {1, 2, 2}}};
constexpr std::array<Vc1VlcEntry, 3> kCondOver = {{{0, 1, 0}, {2, 2, 1}, {3, 2, 2}}};
constexpr std::array<Vc1VlcEntry, 7> kImode = {
    {{2, 2, 0}, {3, 2, 1}, {2, 3, 2}, {3, 3, 3}, {1, 3, 4}, {1, 4, 5}, {0, 4, 6}}};
// Bit 1 of the value is the pair's first element, bit 0 the second.
constexpr std::array<Vc1VlcEntry, 4> kNorm2 = {{{0, 1, 0}, {4, 3, 2}, {5, 3, 1}, {3, 2, 3}}};

// 000 ... 110 give 0-6, 1110000 ... 1111111 give 7-22, in code order.
constexpr std::array<Vc1VlcEntry, 23> BuildBFraction()
{
    std::array<Vc1VlcEntry, 23> t{};
    for (uint32_t i = 0; i < 7; i++)
        t[i] = {i, 3, int32_t(i)};
    for (uint32_t i = 0; i < 16; i++)
        t[7 + i] = {0x70 + i, 7, int32_t(7 + i)};
    return t;
}
constexpr std::array<Vc1VlcEntry, 23> kBFraction = BuildBFraction();

constexpr uint32_t BitCount(uint32_t v)
{
    uint32_t n = 0;
    for (; v; v &= v - 1)
        n++;
    return n;
}

// The tile codes by the tile's bits set: none 1; one bit 0010-0111 for 1,
// 2, 4, 8, 16, 32; two bits 00000000-00001110 in increasing order; three
// bits 00010 then the tile's low five bits; four bits 000110000 then 14
// down to 0 in increasing order of the tiles; five bits 000110010-000110111
// for 62, 61, 59, 55, 47, 31; all six 000111.
constexpr std::array<Vc1VlcEntry, 64> BuildNorm6()
{
    std::array<Vc1VlcEntry, 64> t{};
    uint32_t twos = 0, fours = 0;
    for (uint32_t v = 0; v < 64; v++) {
        const uint32_t n = BitCount(v);
        uint32_t code = 0, length = 0;
        if (n == 0) {
            code = 1, length = 1;
        } else if (n == 1) {
            uint32_t k = 0;
            while (!((v >> k) & 1))
                k++;
            code = 2 + k, length = 4;
        } else if (n == 2) {
            code = twos++, length = 8;
        } else if (n == 3) {
            code = 0x40 | (v & 31), length = 10;
        } else if (n == 4) {
            code = 0x30E - fours++, length = 13;
        } else if (n == 5) {
            uint32_t k = 0;
            while ((v >> k) & 1)
                k++;
            code = 0x32 + k, length = 9;
        } else {
            code = 7, length = 6;
        }
        t[v] = {code, uint8_t(length), int32_t(v)};
    }
    return t;
}
constexpr std::array<Vc1VlcEntry, 64> kNorm6 = BuildNorm6();

static_assert(PrefixFree(kMvModeHigh) && Kraft(kMvModeHigh) == kWholeSpace);
static_assert(PrefixFree(kMvModeLow) && Kraft(kMvModeLow) == kWholeSpace);
static_assert(PrefixFree(kMvMode2High) && Kraft(kMvMode2High) == kWholeSpace);
static_assert(PrefixFree(kMvMode2Low) && Kraft(kMvMode2Low) == kWholeSpace);
static_assert(PrefixFree(kPictureType) && Kraft(kPictureType) == kWholeSpace);
static_assert(PrefixFree(kMvRange) && Kraft(kMvRange) == kWholeSpace);
static_assert(PrefixFree(kDmvRange) && Kraft(kDmvRange) == kWholeSpace);
static_assert(PrefixFree(kIntCompField) && Kraft(kIntCompField) == kWholeSpace);
static_assert(PrefixFree(kCondOver) && Kraft(kCondOver) == kWholeSpace);
static_assert(PrefixFree(kImode) && Kraft(kImode) == kWholeSpace);
static_assert(PrefixFree(kNorm2) && Kraft(kNorm2) == kWholeSpace);
static_assert(PrefixFree(kBFraction) && Kraft(kBFraction) == kWholeSpace);
// Norm-6 leaves part of its code space unused.
static_assert(PrefixFree(kNorm6) && Kraft(kNorm6) < kWholeSpace);
static_assert(kNorm6[3].code == 0 && kNorm6[48].code == 14 && kNorm6[62].code == 0x32 &&
                  kNorm6[31].code == 0x37,
              "the rule's fixed points");

template <size_t N> constexpr Vc1VlcTable TableOf(const std::array<Vc1VlcEntry, N> &t)
{
    return {t.data(), uint8_t(N), LongestCode(t), nullptr};
}

// Norm-6 is read once per tile: its codes by their next 13 bits.
constexpr uint32_t kNorm6Longest = LongestCode(kNorm6);
constexpr std::array<uint16_t, 1u << kNorm6Longest> BuildNorm6Lookup()
{
    std::array<uint16_t, 1u << kNorm6Longest> t{};
    for (const Vc1VlcEntry &e : kNorm6) {
        const uint32_t first = e.code << (kNorm6Longest - e.length), n = 1u << (kNorm6Longest - e.length);
        for (uint32_t i = 0; i < n; i++)
            t[first + i] = uint16_t(e.length << 8 | uint32_t(e.value));
    }
    return t;
}
constexpr std::array<uint16_t, 1u << kNorm6Longest> kNorm6Lookup = BuildNorm6Lookup();

} // namespace

const Vc1VlcTable kVc1MvModeHigh = TableOf(kMvModeHigh), kVc1MvModeLow = TableOf(kMvModeLow),
                  kVc1MvMode2High = TableOf(kMvMode2High), kVc1MvMode2Low = TableOf(kMvMode2Low),
                  kVc1PictureType = TableOf(kPictureType), kVc1MvRange = TableOf(kMvRange),
                  kVc1DmvRange = TableOf(kDmvRange), kVc1IntCompField = TableOf(kIntCompField),
                  kVc1CondOver = TableOf(kCondOver), kVc1BFraction = TableOf(kBFraction),
                  kVc1Imode = TableOf(kImode), kVc1Norm2Codes = TableOf(kNorm2),
                  kVc1Norm6Codes = {kNorm6.data(), 64, kNorm6Longest, kNorm6Lookup.data()};
