// The front-end scan: constant registers the program reads directly are
// reserved (a matrix's rows too, never past the float file), relative float
// constants reserve the whole file, the register pressure counts the written
// components of r0-r15 and the declared inputs.
#include "compiler/isel/tests/harness.h"

#include <gtest/gtest.h>

namespace
{

class Scan : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        options = testOptions();
    }
    void TearDown() override { TestHeap::get().reset(); }
    ScOptions options{};
};

bool reserved(const Captured &c, ULONG r)
{
    const ScConstGroup &g = c.eu.constants.groups[r >> 4];
    const ULONG bits = 0xFu << (4 * (r & 7));
    return (g.usedMask[(r >> 3) & 1] & bits) == bits;
}

TEST_F(Scan, AMatrixReservesTheRowsItReads)
{
    Captured c = compileD3D9("vs_2_0", {"m4x4 oPos, v0, c10", "mul oT0, v1, c20"}, &options);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    for (ULONG r : {10u, 11u, 12u, 13u, 20u})
        EXPECT_TRUE(reserved(c, r)) << r;
    for (ULONG r : {9u, 14u, 21u})
        EXPECT_FALSE(reserved(c, r)) << r;
}

TEST_F(Scan, MatrixRowsPastTheFloatFileAreNotReserved)
{
    // The rows c256 and c257 lie outside the file: the scan leaves them, and
    // selection refuses the read.
    Captured c = compileD3D9("vs_3_0", {"m4x4 o0, v0, c254"}, &options);
    EXPECT_EQ(c.hr, E_INVALIDARG);
}

TEST_F(Scan, ARelativeFloatConstantReservesTheWholeFile)
{
    Captured c =
        compileD3D9("vs_2_0", {"mova a0.x, v0.x", "mul oPos, c3[a0.x], v1", "slt oT0, v0, v1"}, &options);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    EXPECT_NE(c.declFlags & 0x20u, 0u);
    EXPECT_EQ(c.constRegsTaken, 256u);
    // The internal constants of SLT are loaded instead.
    EXPECT_NE(mnemonics(c.eu).find("MOVIMM"), std::string::npos);
}

TEST_F(Scan, PressureCountsTheComponentsOfTheFirstSixteenTemporaries)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        ULONG pressure;
        bool flag;
    };
    std::vector<std::string> eight, sixteenUp;
    for (int r = 0; r < 8; ++r)
        eight.push_back("mov r" + std::to_string(r) + ", v0");
    for (int r = 16; r < 32; ++r)
        sixteenUp.push_back("mov r" + std::to_string(r) + ", v0");
    eight.push_back("mov o0, r7");
    sixteenUp.push_back("mov o0, r31");
    const Case cases[] = {{"r0_to_r7_whole", eight, 64, true},
                          {"r16_to_r31_not_counted", sixteenUp, 0, false},
                          {"two_components", {"mov r3.xz, v0", "mov o0, r3"}, 4, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Captured c = compileD3D9("vs_3_0", k.lines, &options);
        ASSERT_EQ(c.hr, S_OK) << c.lists;
        EXPECT_EQ(c.pressure, k.pressure);
        EXPECT_EQ((c.workFlags & SC_WF_NO_RUN_MERGE) != 0, k.flag);
    }
}

} // namespace
