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

namespace
{

std::vector<IlInstr> &scanned()
{
    static std::vector<IlInstr> v;
    return v;
}

// The IL the scan left (selection of SINCOS and MOVC may not be built: the
// compile's result is not looked at).
// The dot-product ratio over the instruction estimate, with the estimate
// the scan sees forced: a ratio above 1.58 takes the chained dot products
// away (H bit 0x4); an estimate of 0 leaves them.
TEST_F(Scan, DotProductRatioGuardsAZeroEstimate)
{
    struct Case {
        ULONG estimate; // ~0: the compile's own
        bool kept;
    };
    static ULONG forced = 0;
    for (const Case &k : {Case{~0u, true}, Case{0, true}, Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(k.estimate);
        forced = k.estimate;
        options = testOptions();
        options.optH |= 0x4u;
        D3D9Asm a("vs_2_0");
        a("dp3 r0, v0, c0")("dp4 r1, v1, c1")("mov oPos, r0")("mov oT0, r1");
        Captured c = compileCapture(a.end(), &options, [](ScPassTable &t) {
            t.scanProgram = [](ScContext *ctx) {
                if (forced != ~0u)
                    ctx->sizeCounts.il = forced;
                return g_scDefaultPasses.scanProgram(ctx);
            };
        });
        ASSERT_EQ(c.hr, S_OK) << c.lists;
        EXPECT_EQ((options.optH & 0x4u) != 0, k.kept);
    }
}

std::vector<IlInstr> scanSm4(const std::vector<std::string> &lines)
{
    ScOptions options = testOptions();
    beforeSelection() = [](ScContext *ctx) {
        scanned().clear();
        for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
            scanned().push_back(*n);
    };
    compileSm4("vs_4_0", lines, &options);
    beforeSelection() = nullptr;
    return scanned();
}

ULONG count(const std::vector<IlInstr> &il, ULONG opcode)
{
    ULONG n = 0;
    for (const IlInstr &i : il)
        n += i.opcode == opcode;
    return n;
}

struct RewriteCase {
    const char *name;
    std::vector<std::string> lines;
    bool rewritten;
};

void PrintTo(const RewriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScanRewrite : public Scan, public ::testing::WithParamInterface<RewriteCase>
{
};

TEST_P(ScanRewrite, AppliesOnlyWhereNothingBetweenInterferes)
{
    const RewriteCase &k = GetParam();
    const std::vector<IlInstr> il = scanSm4(k.lines);
    ASSERT_FALSE(il.empty());
    if (count(il, 183) == 0) {
        // SINCOS pairs: merged into one writing both when rewritten.
        EXPECT_EQ(count(il, 205), k.rewritten ? 1u : 2u);
        for (const IlInstr &i : il) {
            if (i.opcode == 205 && k.rewritten) {
                EXPECT_NE(i.dst[0].writeMask, 0u);
                EXPECT_NE(i.dst[1].writeMask, 0u);
            }
        }
        return;
    }
    // MOVC: the condition reads NE's source (input 0) instead of its result.
    for (const IlInstr &i : il) {
        if (i.opcode == 183) {
            EXPECT_EQ(i.src[0].type == IL_REG_INPUT && i.src[0].reg == 0, k.rewritten);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRewrite,
    ::testing::Values(
        RewriteCase{
            "sincos_pair", {"sincos r1.x, null, v0.x", "sincos null, r2.x, v0.x", "mov o0, r1"}, true},
        RewriteCase{"sincos_pair_other_way",
                    {"sincos null, r2.y, v0.y", "sincos r1.y, null, v0.y", "mov o0, r1"},
                    true},
        RewriteCase{"sincos_moved_destination_written_between",
                    {"sincos r1.x, null, v0.x", "mov r1, v1", "sincos null, r2.x, v0.x", "mov o0, r1"},
                    false},
        RewriteCase{"sincos_moved_destination_read_between",
                    {"sincos r1.x, null, v0.x", "add r3, r1, v1", "sincos null, r2.x, v0.x", "mov o0, r3"},
                    false},
        RewriteCase{
            "sincos_source_written_between",
            {"mov r4, v0", "sincos r1.x, null, r4.x", "mov r4, v1", "sincos null, r2.x, r4.x", "mov o0, r1"},
            false},
        RewriteCase{"movc_of_ne", {"ne r0.x, v0.x, l(0)", "movc r1, r0.xxxx, v1, v2", "mov o0, r1"}, true},
        RewriteCase{"movc_other_component_written_between",
                    {"ne r0.x, v0.x, l(0)", "mov r0.y, v1.x", "movc r1, r0.xxxx, v1, v2", "mov o0, r1"},
                    false},
        RewriteCase{"movc_unrelated_write_between",
                    {"ne r0.x, v0.x, l(0)", "mov r5, v1", "movc r1, r0.xxxx, v1, v2", "mov o0, r1"},
                    true},
        RewriteCase{"movc_ne_not_against_zero",
                    {"ne r0.x, v0.x, l(1)", "movc r1, r0.xxxx, v1, v2", "mov o0, r1"},
                    false}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
