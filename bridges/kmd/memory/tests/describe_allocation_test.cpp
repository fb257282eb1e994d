// DxgkDdiDescribeAllocation: the format by bits per element and format
// code, the size, and the refresh rate.
#include "memory/tests/allocation_fixture.h"

namespace
{

// One row: the bits per element and format code put into the private data, and the format and
// status that describing the allocation must give.
struct DescribeCase {
    uint32_t bits, code;
    D3DDDIFORMAT want;
    NTSTATUS status;
};

class DescribeAllocationTest : public AllocationTest, public ::testing::WithParamInterface<DescribeCase>
{
};

// Creation has to succeed in each case, even for those whose description fails: the format is
// judged when the allocation is described.
TEST_P(DescribeAllocationTest, FormatFollowsBitsAndCode)
{
    const DescribeCase &c = GetParam();
    // One pitch serves all cases: 640 * 8 = 5120 bytes, room for 640 elements of 64 bits.
    __CilAllocPrivateData d = Surface(640, 480, c.bits, 640 * 8, 1, 0);
    // Surface sets code 81 whatever the depth, so the code under test must be written afterwards.
    d.formatCode = c.code;
    std::vector<simdxgk::Allocation> made;
    ASSERT_EQ(Create({d}, &made), STATUS_SUCCESS);
    DXGKARG_DESCRIBEALLOCATION out;
    // A non-fatal check, so the cases expecting an error go on: width, height and refresh rate
    // must be filled in for them too.
    EXPECT_EQ(simdxgk::DescribeAllocation(a_, made[0].handle, &out), c.status);
    EXPECT_EQ(out.Width, 640u);
    EXPECT_EQ(out.Height, 480u);
    EXPECT_EQ(out.Format, c.want);
    // A denominator of 1000 makes the numerator count thousandths of a hertz.
    EXPECT_EQ(out.RefreshRate.Denominator, 1000u);
}

// For 32 bits the code decides the format, and an unknown code still succeeds. A depth of 24 or
// 128 bits is an error.
INSTANTIATE_TEST_SUITE_P(Formats, DescribeAllocationTest,
                         ::testing::Values(DescribeCase{8, 126, D3DDDIFMT_P8, STATUS_SUCCESS},
                                           DescribeCase{16, 82, D3DDDIFMT_R5G6B5, STATUS_SUCCESS},
                                           DescribeCase{64, 10, D3DDDIFMT_A16B16G16R16F, STATUS_SUCCESS},
                                           DescribeCase{32, 24, D3DDDIFMT_A2B10G10R10, STATUS_SUCCESS},
                                           DescribeCase{32, 28, D3DDDIFMT_A8B8G8R8, STATUS_SUCCESS},
                                           DescribeCase{32, 29, D3DDDIFMT_A8B8G8R8, STATUS_SUCCESS},
                                           DescribeCase{32, 80, D3DDDIFMT_A8R8G8B8, STATUS_SUCCESS},
                                           DescribeCase{32, 81, D3DDDIFMT_A8R8G8B8, STATUS_SUCCESS},
                                           DescribeCase{32, 87, D3DDDIFMT_X8B8G8R8, STATUS_SUCCESS},
                                           DescribeCase{32, 88, D3DDDIFMT_A2R10G10B10, STATUS_SUCCESS},
                                           // Unknown 32-bit codes leave the format alone.
                                           DescribeCase{32, 41, D3DDDIFMT_UNKNOWN, STATUS_SUCCESS},
                                           DescribeCase{24, 148, D3DDDIFMT_UNKNOWN, STATUS_INVALID_PARAMETER},
                                           DescribeCase{128, 2, D3DDDIFMT_UNKNOWN, STATUS_INVALID_PARAMETER}));

using DescribePrimaryTest = AllocationTest;

// Uses a standard allocation, whose private data the driver makes itself, so none of the fixture's
// builders take part.
TEST_F(DescribePrimaryTest, EightBitPrimaryShowsItsDoubledRows)
{
    D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {1024, 768, D3DDDIFMT_P8, {60, 1}, 0};
    simdxgk::Allocation made;
    ASSERT_EQ(simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data, &made),
              STATUS_SUCCESS);
    DXGKARG_DESCRIBEALLOCATION out;
    ASSERT_EQ(simdxgk::DescribeAllocation(a_, made.handle, &out), STATUS_SUCCESS);
    EXPECT_EQ(out.Width, 1024u);
    // Twice the 768 rows asked for: the description reports the rows of the allocation and not
    // those of the mode.
    EXPECT_EQ(out.Height, 1536u);
    EXPECT_EQ(out.Format, D3DDDIFMT_P8);
}

} // namespace
