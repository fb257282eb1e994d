// The register-packet header rule: field placement and wrapping.
#include <gtest/gtest.h>

#include "wire/register_packet.h"

namespace
{

struct HeaderCase {
    uint32_t flag, count, block, index, header;
};

class RegisterPacketHeaderTest : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(RegisterPacketHeaderTest, PlacesAndWrapsEveryField)
{
    const HeaderCase &c = GetParam();
    EXPECT_EQ(MakeRegisterPacketHeader(c.flag, c.count, c.block, c.index), c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterPacketHeaderTest,
    ::testing::Values(HeaderCase{1, 4, 22, 0x1C, 0x25035870}, // the 0x25 form, four values
                      HeaderCase{0, 1, 5, 0, 0x24001400}, HeaderCase{0, 1, 0, 0x32, 0x240000C8},
                      HeaderCase{0, 27, 0, 0x1E, 0x241A0078},
                      HeaderCase{2, 1, 0, 0, 0x24000000},          // flag modulo 2
                      HeaderCase{0, 257, 0, 0, 0x24000000},        // count 257 is count 1
                      HeaderCase{0, 0, 0, 0, 0x24FF0000},          // count 0 wraps to 256
                      HeaderCase{1, 256, 33, 0x101, 0x25FF0404})); // block 33 is 1, index 0x101 is 1

static_assert(MakeRegisterPacketHeader(0, 1, 0, 0x24) == 0x24000090, "usable in constant expressions");

} // namespace
