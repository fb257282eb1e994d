// Temporary allocation on hand-built programs: the allocation is checked by
// the independent checker and the interpreter runs both lists alike.
#include "compiler/regalloc/tests/ra_harness.h"

namespace
{

class TempAlloc : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_F(TempAlloc, SmallProgramFitsWithoutSpills)
{
    const LONG b = straight();
    add(0, b, temp(0), in(0, 0), in(0, 1));
    mul(b, temp(1), temp(0), in(1, 0));
    add(0, b, out(0, 0), temp(1), temp(0));
    add(0, b, out(0, 1), temp(1), in(0, 1));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(1), "");
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
    EXPECT_LT(ctx->tempRegCount, 64u);
    EXPECT_GT(ctx->tempRegCount, 0u);
}

// More values live at once than registers: some spill to the scratch store.
TEST_F(TempAlloc, PressureSpillsToScratch)
{
    const LONG b = straight();
    const ULONG n = 300;
    for (ULONG i = 0; i < n; ++i)
        add(0, b, temp(i), in(i % 3, i % 4), in((i + 1) % 3, (i / 3) % 4));
    add(0, b, temp(n), temp(0), temp(1));
    for (ULONG i = 2; i < n; ++i)
        add(0, b, temp(n), temp(n), temp(i));
    add(0, b, out(0, 0), temp(n), temp(n - 1));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(2), "");
    EXPECT_GT(countOpcode(EU_ITMS), 0u);
    EXPECT_GT(countOpcode(EU_ITML), 0u);
    EXPECT_EQ(ctx->tempRegCount, 256u);
}

} // namespace
