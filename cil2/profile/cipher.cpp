#include "profile/cipher.h"
#include "util/hex_digit.h"

namespace
{

// GF(2^8) arithmetic modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Xtime(uint8_t a)
{
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return product;
}

struct SboxPair {
    uint8_t forward[256];
    uint8_t inverse[256];
};

// The S-box is the multiplicative inverse followed by the affine map; both
// tables are built at compile time so the driver runs no global constructors.
constexpr SboxPair MakeSboxes()
{
    // Powers of the generator 3 give the multiplicative inverses cheaply.
    uint8_t power[255] = {};
    uint8_t logarithm[256] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; i++) {
        power[i] = p;
        logarithm[p] = static_cast<uint8_t>(i);
        p = static_cast<uint8_t>(p ^ Xtime(p));
    }
    SboxPair boxes{};
    for (int x = 0; x < 256; x++) {
        const uint8_t inv = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
        uint8_t s = inv;
        uint8_t rotated = inv;
        for (int i = 0; i < 4; i++) {
            rotated = static_cast<uint8_t>((rotated << 1) | (rotated >> 7));
            s ^= rotated;
        }
        s ^= 0x63;
        boxes.forward[x] = s;
        boxes.inverse[s] = static_cast<uint8_t>(x);
    }
    return boxes;
}

constexpr SboxPair kSboxes = MakeSboxes();
static_assert(kSboxes.forward[0x00] == 0x63 && kSboxes.forward[0x53] == 0xED, "S-box");
static_assert(kSboxes.inverse[0x63] == 0x00 && kSboxes.inverse[0xED] == 0x53, "inverse S-box");

void InvMixColumns(uint8_t state[16])
{
    for (int c = 0; c < 4; c++) {
        uint8_t *col = state + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = GfMul(a0, 14) ^ GfMul(a1, 11) ^ GfMul(a2, 13) ^ GfMul(a3, 9);
        col[1] = GfMul(a0, 9) ^ GfMul(a1, 14) ^ GfMul(a2, 11) ^ GfMul(a3, 13);
        col[2] = GfMul(a0, 13) ^ GfMul(a1, 9) ^ GfMul(a2, 14) ^ GfMul(a3, 11);
        col[3] = GfMul(a0, 11) ^ GfMul(a1, 13) ^ GfMul(a2, 9) ^ GfMul(a3, 14);
    }
}

// Inverse S-box on every byte, then the inverse row shift (row r moves r
// columns to the right). The state is column-major: byte 4 * c + r.
void InvSubShift(uint8_t state[16])
{
    uint8_t out[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            out[4 * ((c + r) & 3) + r] = kSboxes.inverse[state[4 * c + r]];
    for (int i = 0; i < 16; i++)
        state[i] = out[i];
}

void AddRoundKey(uint8_t state[16], const uint8_t key[16])
{
    for (int i = 0; i < 16; i++)
        state[i] ^= key[i];
}

} // namespace

void profExpandDecryptKey(const uint8_t key[32], CilProfileKeySchedule *schedule)
{
    // Cipher key expansion for Nk = 8, Nr = 14: 60 words.
    uint8_t w[60][4];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++)
            w[i][j] = key[4 * i + j];
    uint8_t rcon = 1;
    for (int i = 8; i < 60; i++) {
        uint8_t t[4] = {w[i - 1][0], w[i - 1][1], w[i - 1][2], w[i - 1][3]};
        if (i % 8 == 0) {
            const uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(kSboxes.forward[t[1]] ^ rcon);
            t[1] = kSboxes.forward[t[2]];
            t[2] = kSboxes.forward[t[3]];
            t[3] = kSboxes.forward[first];
            rcon = Xtime(rcon);
        } else if (i % 8 == 4) {
            for (int j = 0; j < 4; j++)
                t[j] = kSboxes.forward[t[j]];
        }
        for (int j = 0; j < 4; j++)
            w[i][j] = w[i - 8][j] ^ t[j];
    }
    for (int round = 0; round < 15; round++) {
        for (int i = 0; i < 16; i++)
            schedule->roundKey[round][i] = w[4 * round + i / 4][i % 4];
        if (round != 0 && round != 14)
            InvMixColumns(schedule->roundKey[round]);
    }
}

void profDecryptBlock(const CilProfileKeySchedule *schedule, uint8_t block[16])
{
    AddRoundKey(block, schedule->roundKey[14]);
    for (int round = 13; round >= 1; round--) {
        InvSubShift(block);
        InvMixColumns(block);
        AddRoundKey(block, schedule->roundKey[round]);
    }
    InvSubShift(block);
    AddRoundKey(block, schedule->roundKey[0]);
}

void profWipe(volatile void *bytes, uint32_t count)
{
    volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);
    for (uint32_t i = 0; i < count; i++)
        p[i] = 0;
}

bool profExpandKeyText(const char text[64], CilProfileKeySchedule *schedule)
{
    uint8_t key[32];
    bool sound = true;
    for (uint32_t i = 0; i < 64 && sound; i += 2) {
        const int high = utilHexDigit(text[i]), low = high < 0 ? -1 : utilHexDigit(text[i + 1]);
        if (low < 0)
            sound = false;
        else
            key[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    if (sound)
        profExpandDecryptKey(key, schedule);
    profWipe(key, sizeof(key));
    return sound;
}
