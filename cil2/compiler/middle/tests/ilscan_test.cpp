// The scan's pre-steps on captured IL: what the texture bx2 fold marks and
// which reads keep their modifier.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/tests/sm4_asm.h"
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
sctest::IlProgram ilscanCapture(const std::vector<ULONG> &tokens)
{
    ScPassTable t = beforeSelectionPasses();
    t.scanProgram = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.scanProgram(ctx);
        ilscanSeen() = sctest::IlProgram::take(ctx);
        return hr;
    };
    ilscanSeen() = {};
    ScOptions o = testOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return ilscanSeen();
}

sctest::IlProgram ilscanAfterScan(const std::vector<std::string> &lines, const char *version)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return ilscanCapture(a.end());
}

// The flow shape of an SM4 program after the scan: one word per
// instruction (declarations left out), flow by name, the rest by its
// destination ("mov r3" -> "r3").
std::string ilscanShape(const std::vector<std::string> &lines)
{
    Sm4Asm a("ps_4_0");
    for (const std::string &l : lines)
        a(l);
    const sctest::IlProgram il = ilscanCapture(a.end());
    std::string out;
    for (const IlInstr &n : il.instrs) {
        const char *name = nullptr;
        switch (n.opcode) {
        case 159: name = (n.control & 0x380u) ? "if_nz" : "if_z"; break;
        case 146: name = "else"; break;
        case 149: name = "endif"; break;
        case 176: name = "loop"; break;
        case 150: name = "endloop"; break;
        case 130: name = "break"; break;
        case 131: name = "breakc"; break;
        case 135: name = "continue"; break;
        case 204: name = "switch"; break;
        case 134: name = "case"; break;
        case 138: name = "default"; break;
        case 151: name = "endswitch"; break;
        case 132: name = "call"; break;
        case 172: name = "label"; break;
        case 190: name = "ret"; break;
        default: break;
        }
        if (n.opcode >= IL_OP_SM4_DCL_FIRST && n.opcode <= IL_OP_SM4_DCL_LAST)
            continue;
        if (!out.empty())
            out += ' ';
        out += name != nullptr ? std::string(name) : "r" + std::to_string(n.dst[0].reg);
    }
    return out;
}

struct FlowCase {
    const char *name;
    std::vector<std::string> lines;
    const char *shape;
};

void PrintTo(const FlowCase &c, std::ostream *os)
{
    *os << c.name;
}

class IfConditions : public ::testing::TestWithParam<FlowCase>
{
};

TEST_P(IfConditions, Shape)
{
    EXPECT_EQ(ilscanShape(GetParam().lines), GetParam().shape);
}

const std::vector<std::string> kHead = {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4"};

std::vector<std::string> ilscanProgram(std::vector<std::string> body)
{
    std::vector<std::string> p = kHead;
    p.insert(p.end(), body.begin(), body.end());
    p.push_back("mov o0, r1");
    p.push_back("ret");
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IfConditions,
    ::testing::Values(
        FlowCase{"sameTestKept",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "mov r1, v0", "if_nz r0.x", "mov r2, v0", "endif",
                                "endif"}),
                 "r0 if_nz r1 r2 endif r0 ret"},
        FlowCase{"oppositeTestDropped",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "mov r1, v0", "if_z r0.x", "mov r2, v0", "endif",
                                "endif"}),
                 "r0 if_nz r1 endif r0 ret"},
        FlowCase{"writeBetweenKeeps",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "mov r0.x, v0.y", "if_nz r0.x", "mov r2, v0",
                                "endif", "endif"}),
                 "r0 if_nz r0 if_nz r2 endif endif r0 ret"},
        FlowCase{"otherComponentWriteDrops",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "mov r0.y, v0.y", "if_nz r0.x", "mov r2, v0",
                                "endif", "endif"}),
                 "r0 if_nz r0 r2 endif r0 ret"},
        // Else arms: the inner then-arm never runs, its else arm always does.
        FlowCase{"elseArmKept",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "if_z r0.x", "mov r2, v0", "else", "mov r3, v0",
                                "endif", "endif"}),
                 "r0 if_nz r3 endif r0 ret"},
        FlowCase{"insideOuterElse",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "mov r1, v0", "else", "if_z r0.x", "mov r2, v0",
                                "else", "mov r3, v0", "endif", "endif"}),
                 "r0 if_nz r1 else r2 endif r0 ret"},
        // A write later in an enclosing loop is seen on the next iteration.
        FlowCase{"loopWriteKeeps",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "loop", "if_nz r0.x", "mov r2, v0", "endif",
                                "mov r0.x, l(0)", "breakc_z r2.x", "endloop", "endif"}),
                 "r0 if_nz loop if_nz r2 endif r0 breakc endloop endif r0 ret"},
        FlowCase{"callKeeps",
                 {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r0, v0", "if_nz r0.x",
                  "call label0", "if_nz r0.x", "mov r2, v0", "endif", "endif", "mov o0, r1", "ret", "label label0",
                  "mov r0.x, l(0)", "ret"},
                 "r0 if_nz call if_nz r2 endif endif r0 ret label r0 ret"},
        FlowCase{"nestedDeadRegionGoes",
                 ilscanProgram({"mov r0, v0", "if_nz r0.x", "if_z r0.x", "loop", "if_nz r1.x", "break", "endif",
                                "endloop", "endif", "mov r1, v0", "endif"}),
                 "r0 if_nz r1 endif r0 ret"},
        FlowCase{"runOnceLoop",
                 ilscanProgram({"mov r0, v0", "loop", "mov r1, v0", "break", "endloop"}), "r0 r1 r0 ret"},
        FlowCase{"loopWithBreakcStays",
                 ilscanProgram({"mov r0, v0", "loop", "breakc_nz r0.x", "mov r1, v0", "break", "endloop"}),
                 "r0 loop breakc r1 break endloop r0 ret"},
        FlowCase{"breakcBeforeNestedLoop",
                 ilscanProgram({"mov r0, v0", "loop", "breakc_nz r0.x", "loop", "mov r1, v0", "break", "endloop",
                                "break", "endloop"}),
                 "r0 loop breakc r1 break endloop r0 ret"},
        FlowCase{"continueStops",
                 ilscanProgram({"mov r0, v0", "loop", "switch r0.x", "case l(1)", "continue", "endswitch",
                                "mov r1, v0", "break", "endloop"}),
                 "r0 loop switch case continue endswitch r1 break endloop r0 ret"}));

TEST(IfConditionsDepth, DeeperThanTheLevelsLeftAlone)
{
    std::vector<std::string> body = {"mov r0, v0", "if_nz r0.x", "if_nz r0.x"};
    for (int i = 0; i < 198; ++i)
        body.push_back("if_nz r1.x");
    for (int i = 0; i < 200; ++i)
        body.push_back("endif");
    const std::string shape = ilscanShape(ilscanProgram(body));
    EXPECT_EQ(shape.rfind("r0 if_nz if_nz if_nz", 0), 0u) << shape.substr(0, 40);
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
