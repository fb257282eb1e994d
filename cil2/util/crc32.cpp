// Slicing-by-8: eight tables let one step fold eight bytes into the CRC with
// eight independent look-ups instead of eight dependent ones. Table 0 is the
// classic byte table; table k gives the CRC of a byte followed by k zero
// bytes, so the look-ups of one step can simply be XORed together.
#include "util/crc32.h"

namespace
{

struct Crc32Tables {
    uint32_t entry[8][256];
};

constexpr Crc32Tables MakeCrc32Tables()
{
    Crc32Tables tables{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; bit++)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        tables.entry[0][i] = value;
    }
    for (uint32_t k = 1; k < 8; k++)
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t previous = tables.entry[k - 1][i];
            tables.entry[k][i] = (previous >> 8) ^ tables.entry[0][previous & 0xFF];
        }
    return tables;
}

// Built at compile time: driver code runs no global constructors.
constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

// Little-endian word at any alignment (one load on x86).
inline uint32_t Load32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t crc32Compute(uint32_t byteCount, const void *data)
{
    if (byteCount == 0 || data == nullptr)
        return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    const auto &t = kCrc32.entry;
    uint32_t crc = 0xFFFFFFFFu;
    for (; byteCount >= 8; byteCount -= 8, bytes += 8) {
        const uint32_t low = crc ^ Load32(bytes);
        const uint32_t high = Load32(bytes + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; byteCount > 0; byteCount--, bytes++)
        crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
