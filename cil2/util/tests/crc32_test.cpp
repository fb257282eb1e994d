#include <cstring>
#include <gtest/gtest.h>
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

} // namespace
