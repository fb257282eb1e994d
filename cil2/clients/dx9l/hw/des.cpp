// DES as the channel's encrypted shaders need it: the key schedule is built
// on the caller's stack for each call, so nothing is shared between threads.
#include "hw/des.h"

#include <cstring>

namespace
{

// Permutation tables, bit 1 = most significant bit of the input.
constexpr uint8_t kInitialPerm[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                      62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                      57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// This undoes kInitialPerm: entry 40 of that table is 1, so input bit 1 moves to bit 40, and the
// first entry here, 40, moves it back to bit 1.
constexpr uint8_t kFinalPerm[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kRoundPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// No multiple of 8 appears, so the lowest bit of each key byte has no effect on the schedule. The
// first 28 entries fill the c half, the last 28 the d half.
constexpr uint8_t kChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                  10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                  63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                  14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries pick from c (bits 1 to 28) and the last 24 from d (bits 29 to 56); eight of
// the 56 bits go unused in a round.
constexpr uint8_t kChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                  26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                  51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The counts add up to 28, so after sixteen rounds both 28-bit halves are back where they started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3, 4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1, 4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9, 3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2, 7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Picks bits of 'in' (width 'inBits', bit 1 = its most significant) in table order.
template <size_t N> constexpr uint64_t Permute(uint64_t in, uint32_t inBits, const uint8_t (&table)[N])
{
    uint64_t out = 0;
    // Entries must lie in 1..inBits, since a 0 would shift a 64-bit input by its full width. With
    // inBits 64, an entry of 40 shifts right by 24 and keeps the lowest bit.
    for (size_t i = 0; i < N; i++)
        out = out << 1 | ((in >> (inBits - table[i])) & 1);
    return out;
}

// A 64-bit permutation by bytes: each input byte's contribution, looked up.
struct ByteTables {
    uint64_t part[8][256];
};
constexpr ByteTables BuildByteTables(const uint8_t (&table)[64])
{
    ByteTables t = {};
    // A permutation moves each bit independently of the others, so a block's result is the OR of
    // what its eight bytes give alone. Index i counts from the most significant byte, and
    // PermuteBlock must slice its input the same way.
    for (int i = 0; i < 8; i++)
        for (uint32_t v = 0; v < 256; v++)
            t.part[i][v] = Permute(uint64_t(v) << (56 - 8 * i), 64, table);
    return t;
}
// Both tables are computed at compile time, so they need no start-up step and are read-only
// afterwards. Each takes 16 KiB.
constexpr ByteTables kIp = BuildByteTables(kInitialPerm), kFp = BuildByteTables(kFinalPerm);

uint64_t PermuteBlock(uint64_t in, const ByteTables &t)
{
    uint64_t out = 0;
    for (int i = 0; i < 8; i++)
        out |= t.part[i][(in >> (56 - 8 * i)) & 0xFF];
    return out;
}

struct KeySchedule {
    uint64_t round[16]; // 48-bit round keys, encryption order
};

// Reads exactly eight key bytes, the first as the most significant. The caller pads shorter keys
// beforehand.
void BuildSchedule(const uint8_t key[8], KeySchedule *s)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; i++)
        k = k << 8 | key[i];
    const uint64_t cd = Permute(k, 64, kChoice1);
    uint32_t c = uint32_t(cd >> 28) & 0xFFFFFFF, d = uint32_t(cd) & 0xFFFFFFF;
    for (int r = 0; r < 16; r++) {
        // Each half rotates within 28 bits: the top bit comes back at the bottom, and the mask
        // drops the copy shifted out to bit 28. The rotations accumulate from round to round, so
        // the round keys have to be built in order.
        for (int n = 0; n < kShifts[r]; n++) {
            c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
        }
        s->round[r] = Permute(uint64_t(c) << 28 | d, 56, kChoice2);
    }
}

// Each S-box with the round permutation applied to its output, indexed by
// the box's six input bits.
struct SpTables {
    uint32_t box[8][64];
};
constexpr SpTables BuildSpTables()
{
    SpTables t = {};
    for (int b = 0; b < 8; b++)
        for (uint32_t six = 0; six < 64; six++) {
            // The outer two bits choose the row and the middle four the column. For box 0 and six
            // = 0x2D (101101) that is row 3, column 6, entry 54, whose value is 1. Shifted by 28
            // it becomes 0x10000000, which is bit 4; kRoundPerm names bit 4 in its 31st entry, so
            // the stored word is 2.
            const uint32_t row = (six >> 4 & 2) | (six & 1), column = six >> 1 & 0xF;
            const uint32_t out = uint32_t(kSBoxes[b][row * 16 + column]) << (28 - 4 * b);
            uint32_t permuted = 0;
            for (int i = 0; i < 32; i++)
                permuted = permuted << 1 | ((out >> (32 - kRoundPerm[i])) & 1);
            t.box[b][six] = permuted;
        }
    return t;
}
constexpr SpTables kSp = BuildSpTables();

// One round function: expansion, key mixing, substitution and permutation. The top six bits of the
// round key go to box 0 and the lowest six to box 7. Each box fills four output bits of its own,
// so OR joins the results without collisions.
uint32_t Feistel(uint32_t r, uint64_t roundKey)
{
    // The expansion's six-bit groups overlap by a bit each side, wrapping.
    uint32_t out = kSp.box[0][(((r & 1) << 5) | (r >> 27)) ^ uint32_t(roundKey >> 42 & 0x3F)];
    for (int b = 1; b < 7; b++)
        out |= kSp.box[b][((r >> (27 - 4 * b)) & 0x3F) ^ uint32_t(roundKey >> (42 - 6 * b) & 0x3F)];
    out |= kSp.box[7][(((r & 0x1F) << 1) | (r >> 31)) ^ uint32_t(roundKey & 0x3F)];
    return out;
}

uint64_t Crypt(uint64_t block, const KeySchedule &s, bool decrypt)
{
    const uint64_t p = PermuteBlock(block, kIp);
    uint32_t left = uint32_t(p >> 32), right = uint32_t(p);
    for (int r = 0; r < 16; r++) {
        // Decryption runs the same rounds with the keys taken from last to first, so one
        // encryption-order schedule serves both directions. The new half is formed before left is
        // overwritten, because it needs the old value.
        const uint32_t next = left ^ Feistel(right, s.round[decrypt ? 15 - r : r]);
        left = right;
        right = next;
    }
    // The halves go in swapped, which cancels the exchange made by the last round. Without that,
    // running the rounds with reversed keys would not invert them.
    return PermuteBlock(uint64_t(right) << 32 | left, kFp);
}

} // namespace

// Each block is read whole before it is written and no state passes between blocks, so output may
// be the same buffer as input.
bool DesDecryptBlocks(uint8_t *output, const uint8_t *key, const uint8_t *input, uint32_t length,
                      uint32_t keyLength)
{
    if (!output || !key || !input || length == 0 || length > 0x7FFFFFF8u)
        return false;
    uint8_t material[16] = {};
    // Unfilled bytes stay zero. A 12-byte key, for example, selects triple DES with a second key
    // of four given bytes and four zeros.
    std::memcpy(material, key, keyLength < 16 ? keyLength : 16);
    const bool triple = keyLength >= 9;
    KeySchedule k1, k2;
    BuildSchedule(material, &k1);
    if (triple)
        BuildSchedule(material + 8, &k2);
    // The length limit keeps this sum within 0x7FFFFFFF. A length of 9 gives two blocks, so 16
    // bytes are read and written.
    const uint32_t blocks = (length + 7) / 8;
    for (uint32_t b = 0; b < blocks; b++) {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v = v << 8 | input[b * 8 + i];
        v = Crypt(v, k1, true);
        if (triple) {
            v = Crypt(v, k2, false);
            v = Crypt(v, k1, true);
        }
        // Stores the lowest byte last in the block, mirroring the big-endian load above.
        for (int i = 7; i >= 0; i--, v >>= 8)
            output[b * 8 + i] = uint8_t(v);
    }
    return true;
}
