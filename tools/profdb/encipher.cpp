// The forward AES-256 block cipher (FIPS-197), for the writer side only: the
// driver carries nothing but the inverse.
#include "profdb.h"

namespace profdb
{
namespace
{

uint8_t Xtime(uint8_t a)
{
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

struct Sbox {
    uint8_t s[256];
    Sbox()
    {
        uint8_t power[255], logarithm[256] = {};
        uint8_t p = 1;
        for (int i = 0; i < 255; i++) {
            power[i] = p;
            logarithm[p] = static_cast<uint8_t>(i);
            p = static_cast<uint8_t>(p ^ Xtime(p));
        }
        for (int x = 0; x < 256; x++) {
            const uint8_t inv = x ? power[(255 - logarithm[x]) % 255] : 0;
            uint8_t v = inv, r = inv;
            for (int i = 0; i < 4; i++) {
                r = static_cast<uint8_t>((r << 1) | (r >> 7));
                v ^= r;
            }
            s[x] = v ^ 0x63;
        }
    }
};

const Sbox &Box()
{
    static const Sbox box;
    return box;
}

void Expand(const Key &key, uint8_t roundKeys[15][16])
{
    const uint8_t *s = Box().s;
    uint8_t w[60][4];
    for (int i = 0; i < 32; i++)
        w[i / 4][i % 4] = key[i];
    uint8_t rcon = 1;
    for (int i = 8; i < 60; i++) {
        uint8_t t[4] = {w[i - 1][0], w[i - 1][1], w[i - 1][2], w[i - 1][3]};
        if (i % 8 == 0) {
            const uint8_t t0 = t[0];
            t[0] = s[t[1]] ^ rcon;
            t[1] = s[t[2]];
            t[2] = s[t[3]];
            t[3] = s[t0];
            rcon = Xtime(rcon);
        } else if (i % 8 == 4) {
            for (auto &b : t)
                b = s[b];
        }
        for (int j = 0; j < 4; j++)
            w[i][j] = w[i - 8][j] ^ t[j];
    }
    for (int r = 0; r < 15; r++)
        for (int i = 0; i < 16; i++)
            roundKeys[r][i] = w[4 * r + i / 4][i % 4];
}

void EncipherBlock(const uint8_t roundKeys[15][16], uint8_t *state)
{
    const uint8_t *s = Box().s;
    for (int i = 0; i < 16; i++)
        state[i] ^= roundKeys[0][i];
    for (int round = 1; round <= 14; round++) {
        uint8_t t[16];
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++)
                t[4 * c + r] = s[state[4 * ((c + r) & 3) + r]];
        if (round != 14) {
            for (int c = 0; c < 4; c++) {
                uint8_t *col = t + 4 * c;
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
                col[0] ^= all ^ Xtime(a0 ^ a1);
                col[1] ^= all ^ Xtime(a1 ^ a2);
                col[2] ^= all ^ Xtime(a2 ^ a3);
                col[3] ^= all ^ Xtime(a3 ^ a0);
            }
        }
        for (int i = 0; i < 16; i++)
            state[i] = t[i] ^ roundKeys[round][i];
    }
}

} // namespace

void Encipher(const Key &key, std::vector<uint8_t> *image)
{
    uint8_t roundKeys[15][16];
    Expand(key, roundKeys);
    for (size_t at = 0; at + 16 <= image->size(); at += 16)
        EncipherBlock(roundKeys, image->data() + at);
}

} // namespace profdb
