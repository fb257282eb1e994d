/*
 * Compares crc32Compute with known CRC-32 values, with one fixed result over all 256 byte values,
 * and with a bit-at-a-time reference defined here. The reference is slow but simple, and it
 * supplies the expected results for lengths and start offsets that have no fixed value in the
 * tests.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>
#include "util/crc32.h"

namespace
{

struct CrcCase {
    const char *text;
    uint32_t crc;
};

TEST(Crc32, MatchesTheStandardCheckValues)
{
    const CrcCase cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const CrcCase &c : cases)
        EXPECT_EQ(crc32Compute(static_cast<uint32_t>(strlen(c.text)), c.text), c.crc) << c.text;
}

TEST(Crc32, CoversEveryByteValue)
{
    uint8_t bytes[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(crc32Compute(sizeof(bytes), bytes), 0x29058C73u);
}

// The CRC one bit at a time, straight from the polynomial.
uint32_t BitwiseCrc32(const uint8_t *bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in just when a 1 is shifted out.
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return count ? crc ^ 0xFFFFFFFFu : 0;
}

TEST(Crc32, AgreesWithTheBitwiseCrcAtEveryLengthAndAlignment)
{
    // The 16 spare bytes leave room for shifted starts: the longest read ends at 5 + 4099 = 4104,
    // inside 4112.
    std::vector<uint8_t> bytes(4096 + 16);
    uint32_t state = 0x12345678u;
    for (uint8_t &b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 23);
    }
    for (size_t offset = 0; offset < 8; offset++)
        for (size_t length = 0; length <= 40; length++)
            ASSERT_EQ(crc32Compute(static_cast<uint32_t>(length), bytes.data() + offset),
                      BitwiseCrc32(bytes.data() + offset, length))
                << "offset " << offset << " length " << length;
    EXPECT_EQ(crc32Compute(4096 + 3, bytes.data() + 5), BitwiseCrc32(bytes.data() + 5, 4096 + 3));
}

} // namespace
