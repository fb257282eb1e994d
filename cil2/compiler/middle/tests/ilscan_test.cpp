// The scan's pre-steps on captured IL: what the texture bx2 fold marks and
// which reads keep their modifier.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/testing/il_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

sctest::IlProgram &ilscanSeen()
{
    static sctest::IlProgram seen;
    return seen;
}

// The IL as the scan leaves it (selection stood in for).
sctest::IlProgram ilscanAfterScan(const std::vector<std::string> &lines, const char *version)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    ScPassTable t = beforeSelectionPasses();
    t.scanProgram = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.scanProgram(ctx);
        ilscanSeen() = sctest::IlProgram::take(ctx);
        return hr;
    };
    ilscanSeen() = {};
    ScOptions o = testOptions();
    EXPECT_EQ(compileExactCopy(a.end(), &o, t), S_OK);
    return ilscanSeen();
}

struct Bx2Case {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    std::vector<bool> marked; // per TEX, in order
    ULONG bx2Left;            // sources still reading through bx2
};

void PrintTo(const Bx2Case &c, std::ostream *os)
{
    *os << c.name;
}

class TexBx2 : public ::testing::TestWithParam<Bx2Case>
{
};

TEST_P(TexBx2, MarksAndStrips)
{
    const Bx2Case &c = GetParam();
    const sctest::IlProgram il = ilscanAfterScan(c.lines, c.version);
    std::vector<bool> marked;
    ULONG left = 0;
    for (const IlInstr &n : il.instrs) {
        if (n.opcode == IL_OP_TEX)
            marked.push_back((n.dst[0].resultMod & 0x10) != 0);
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i)
            if ((n.operandFlags & IL_OPF_SRC(i)) && n.src[i].modifier == 4)
                ++left;
    }
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(left, c.bx2Left);
}

const std::vector<std::string> kNineTex = {
    "texld r0, t0", "texld r1, t1", "texld r2, t2", "texld r3, t3", "texld r4, t4", "texld r5, t5", "phase",
    "texld r0, t0", "texld r1, t1", "texld r2, t2", "add r0, r2_bx2, r1_bx2"};

INSTANTIATE_TEST_SUITE_P(
    Cases, TexBx2,
    ::testing::Values(
        Bx2Case{"twoBx2Reads", "ps_1_1", {"tex t0", "mul r1, t0_bx2, c1", "add r0, t0_bx2, r1"}, {true}, 0},
        Bx2Case{"plainReadAfter", "ps_1_1", {"tex t0", "add r0, t0_bx2, c0", "mov r1, t0"}, {false}, 1},
        Bx2Case{"plainReadBefore", "ps_1_1", {"tex t0", "mov r1, t0", "add r0, t0_bx2, r1"}, {false}, 1},
        // Two results, one read plainly: only the other is marked.
        Bx2Case{"twoTextures",
                "ps_1_1",
                {"tex t0", "tex t1", "mul r1, t0_bx2, t1_bx2", "add r0, t1, r1"},
                {true, false},
                1},
        // The alpha was overwritten: a read of all four components through
        // bx2 would expand the colour twice once the TEX is marked.
        Bx2Case{"readCoversOverwritten",
                "ps_1_1",
                {"tex t0", "mul r1.rgb, t0_bx2, c1", "mov t0.a, c0", "add r0, t0_bx2, r1"},
                {false},
                2},
        // Nine texture results: the ninth is not tracked, the eighth is.
        Bx2Case{"ninthTex",
                "ps_1_4",
                kNineTex,
                {false, false, false, false, false, false, false, true, false},
                1},
        Bx2Case{"notBefore2", "vs_1_1", {"mov oPos, v0"}, {}, 0}));

} // namespace
