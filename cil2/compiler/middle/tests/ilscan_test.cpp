// The scan's pre-steps on captured IL: what the texture bx2 fold marks and
// which reads keep their modifier.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/testing/il_reference.h"
#include "compiler/isel/tests/failure_sweep.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// The scanProgram hook is a lambda without captures, so it hands its program to ilscanCapture
// through this static. It holds one program at a time, and each capture replaces the last.
sctest::IlProgram &ilscanSeen()
{
    static sctest::IlProgram seen;
    return seen;
}

// The IL as the scan leaves it (selection stood in for).
sctest::IlProgram ilscanCapture(const std::vector<ULONG> &tokens, ULONG optHSet = 0, ULONG optHClear = 0)
{
    ScPassTable t = beforeSelectionPasses();
    // Runs the default scan first and copies the IL right after it, before later passes can change
    // it. The scan's own result is passed on, so a failure still ends up in the compile's result.
    t.scanProgram = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.scanProgram(ctx);
        ilscanSeen() = sctest::IlProgram::take(ctx);
        return hr;
    };
    // Without this, a compile that ended before the scan would return the program of the previous
    // capture.
    ilscanSeen() = {};
    ScOptions o = testOptions();
    // The set bits go in first and the cleared bits come out last, so a bit given in both ends up
    // off.
    o.optH = (o.optH | optHSet) & ~optHClear;
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return ilscanSeen();
}

// Takes D3D9 assembly and leaves the Opt_H bits as testOptions gives them.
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
        // Both IF forms share one opcode; the test bits in control tell them apart, and a nonzero
        // field means if_nz.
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
        // Declarations stand in the same instruction list, so they are passed over before a
        // separator is added.
        if (n.opcode >= IL_OP_SM4_DCL_FIRST && n.opcode <= IL_OP_SM4_DCL_LAST)
            continue;
        if (!out.empty())
            out += ' ';
        // Only the register number is printed, not its type, so a write to o0 and a write to r0
        // both read "r0". That is why the closing "mov o0, r1" shows up as "r0" just before "ret".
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

// The whole string is compared, so a case fails for a lost or extra instruction as well as for a
// wrong IF.
TEST_P(IfConditions, Shape)
{
    EXPECT_EQ(ilscanShape(GetParam().lines), GetParam().shape);
}

const std::vector<std::string> kHead = {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4"};

// Puts the shared declarations in front and a move to o0 and a ret behind, so every shape built
// from it ends in "r0 ret". Bodies that need code after the ret, such as a label, must spell out
// the whole program.
std::vector<std::string> ilscanProgram(std::vector<std::string> body)
{
    std::vector<std::string> p = kHead;
    p.insert(p.end(), body.begin(), body.end());
    p.push_back("mov o0, r1");
    p.push_back("ret");
    return p;
}

// An inner IF is decided by an enclosing IF only while the tested component is unchanged. In
// sameTestKept the second "if_nz r0.x" is known true, so its IF and ENDIF go and r2 stays: "r0
// if_nz r1 r2 endif r0 ret". In oppositeTestDropped the body goes too. A write to r0.x, a call or
// a later write in a loop keeps the test, while a write to r0.y does not matter. A loop goes when
// its body ends in an unconditional break and nothing else leaves or repeats it.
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
    // The second test repeats the first, just as in sameTestKept, so at a small depth it would be
    // dropped.
    std::vector<std::string> body = {"mov r0, v0", "if_nz r0.x", "if_nz r0.x"};
    // 198 more levels on top of the two above make 200 nested IFs, matched by the 200 endifs
    // below.
    for (int i = 0; i < 198; ++i)
        body.push_back("if_nz r1.x");
    for (int i = 0; i < 200; ++i)
        body.push_back("endif");
    const std::string shape = ilscanShape(ilscanProgram(body));
    // rfind with position 0 matches only at the start, so this is a prefix test. Dropping repeated
    // tests would leave one IF on r0.x and one on r1.x, so a third "if_nz" in a row shows that the
    // repeats stayed.
    EXPECT_EQ(shape.rfind("r0 if_nz if_nz if_nz", 0), 0u) << shape.substr(0, 40);
}

// One program and what the fold should leave of it: marked has one entry for each TEX that
// remains, and its length is checked as well as its values.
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

// Looks at both sides of the fold: the mark on the TEX that makes the value, and the modifiers
// left on the instructions that read it. A mark without the strip would expand the value twice,
// and a strip without the mark would not expand it at all.
TEST_P(TexBx2, MarksAndStrips)
{
    const Bx2Case &c = GetParam();
    const sctest::IlProgram il = ilscanAfterScan(c.lines, c.version);
    std::vector<bool> marked;
    ULONG left = 0;
    for (const IlInstr &n : il.instrs) {
        // Bit 0x10 of the first destination's result modifier is the mark.
        if (n.opcode == IL_OP_TEX)
            marked.push_back((n.dst[0].resultMod & 0x10) != 0);
        // The operand flags say which source slots are in use, so a modifier in an unused slot is
        // not counted. Every instruction is searched, not just the readers of a TEX.
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i)
            if ((n.operandFlags & IL_OPF_SRC(i)) && n.src[i].modifier == 4)
                ++left;
    }
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(left, c.bx2Left);
}

// Six fetches before the phase and three after it make nine TEX instructions. The closing add
// reads r1, the eighth result, and r2, the ninth, both through bx2. Only the eighth gets the mark,
// so one bx2 read is left.
const std::vector<std::string> kNineTex = {
    "texld r0, t0", "texld r1, t1", "texld r2, t2", "texld r3, t3", "texld r4, t4", "texld r5, t5", "phase",
    "texld r0, t0", "texld r1, t1", "texld r2, t2", "add r0, r2_bx2, r1_bx2"};

// The fold moves the expansion of a bx2 read into the texture fetch: the
// programs compute the same words with the fold and without it (the
// fetches of eight bound textures run in the interpreter's texture unit),
// and the marked ones run fewer instructions.
TEST_P(TexBx2, RunsAsWithoutTheFold)
{
    // Compiles the case's program twice, with the default fold and with an empty one, then runs
    // both results on the same inputs.
    const Bx2Case &c = GetParam();
    // Built once and shared by all cases. Being static, it also outlives the setup, which holds
    // only a pointer to it.
    static const sctest::TextureUnit textures = [] {
        sctest::TextureUnit u;
        for (ULONG k = 0; k < 8; ++k) {
            qxsim::TexDesc d;
            d.dim = qxsim::TexDim::tex2d;
            d.width = d.height = 8;
            // Seeds 11 to 18 give each slot its own texture, so a fetch from the wrong slot can
            // change the result.
            d.seed = 11 + k;
            u.bind(k, d);
            u.setSampler(k, qxsim::SamplerDesc{k % 2 == 0, 0});
        }
        return u;
    }();
    D3D9Asm a(c.version);
    for (const std::string &l : c.lines)
        a(l);
    const std::vector<ULONG> tokens = a.end();
    sctest::PassCheckSetup s;
    s.textures = &textures;
    s.chained = checkListsAfterStep;
    // Differs from the other table only in the empty fold, so a difference between the two runs
    // comes from the fold.
    ScPassTable unfolded = s.table;
    unfolded.foldTexBx2 = [](ScContext *) {};
    // Starts from a clean heap, so that the check for live blocks at the end covers this case
    // alone, even if an earlier one stopped at an ASSERT before its own reset.
    TestHeap::get().reset();
    ScOptions o = passCheckOptions();
    // Holds o by reference, so o has to outlive both compiles.
    const auto release = [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); };
    const sctest::PassCheckRun on = sctest::passCheckCompile(tokens, o, s.table, s, release);
    const sctest::PassCheckRun off = sctest::passCheckCompile(tokens, o, unfolded, s, release);
    // The last step reached is printed, which tells the pass that failed. The ASSERT keeps a
    // failed compile's program from being run below.
    ASSERT_EQ(on.hr, S_OK) << scStepName(on.lastStep);
    ASSERT_EQ(off.hr, S_OK);
    // passCompare returns an empty string on a match and otherwise the text of the difference,
    // which gtest then prints.
    for (unsigned seed : s.seeds)
        EXPECT_EQ(sctest::passCompare(on.program, off.program, seed, s), "") << "seed " << seed;
    const bool marked = std::find(c.marked.begin(), c.marked.end(), true) != c.marked.end();
    // Compares two truth values: a case with a marked TEX must come out shorter, and a case
    // without one must not.
    EXPECT_EQ(on.count < off.count, marked) << on.count << " against " << off.count;
    // Both programs have been released by now, so a block still live is one that a compile failed
    // to hand back.
    EXPECT_TRUE(TestHeap::get().live.empty());
    TestHeap::get().reset();
}

// The mark changes the value for all readers of a TEX, so a single plain read rules it out,
// whether it comes before or after the bx2 read. In twoTextures, t0 is read only through bx2 and
// is marked; t1 is also read plainly, so t1_bx2 keeps its modifier and the count left is 1. The
// vs_1_1 program has no TEX, so its list of marks is empty.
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

// ---- IL constant propagation and loop unrolling ----------------------------

constexpr ULONG kUnrollBit = 0x40000;
// With kUnrollBit, the Opt_H bits that the tests set or clear to run one pre-step alone, both, or
// neither.
constexpr ULONG kConstPropBit = 0x100;

// Bits in neither on nor off keep their value from testOptions, so a test that needs a pre-step
// out of the way has to name it in off.
sctest::IlProgram ilscanSm4(const std::vector<std::string> &lines, ULONG on, ULONG off = 0)
{
    Sm4Asm a("ps_4_0");
    for (const std::string &l : lines)
        a(l);
    return ilscanCapture(a.end(), on, off);
}

// Prints without leading zeros and in capitals, so 0 is "0x0" and 1.0f is "0x3F800000". The
// expected texts are written the same way. The longest result takes ten characters and its end
// mark.
std::string ilscanHex(ULONG w)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", w);
    return b;
}

// Copies the bytes, because reading a float through a ULONG pointer would break the aliasing
// rules. 1.0f gives 0x3F800000.
ULONG ilscanBits(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A type without a name here is printed as its number, so an unexpected register shows up in the
// text instead of passing for a temporary.
std::string ilscanReg(ULONG type, ULONG reg)
{
    switch (type) {
    case IL_REG_TEMP: return "r" + std::to_string(reg);
    case IL_REG_INPUT: return "v" + std::to_string(reg);
    case IL_REG_SM4_OUTPUT: return "o" + std::to_string(reg);
    case IL_REG_IMMEDIATE_CB: return "icb" + std::to_string(reg);
    default: return "t" + std::to_string(type) + ":" + std::to_string(reg);
    }
}

// One entry per instruction (declarations left out): opcode, destinations
// with their masks, sources with four selectors; an immediate as its words
// by selector (one word when all four agree).
std::string ilscanText(const sctest::IlProgram &il)
{
    // An opcode missing from this table is printed as "op" and its number, so a new instruction in
    // a case needs an entry or that form in the expected text.
    static const std::map<ULONG, const char *> names = {
        {128, "add"},  {131, "breakc"}, {139, "deriv_rtx"}, {149, "endif"}, {150, "endloop"}, {158, "iadd"},
        {159, "if"},   {161, "ige"},    {169, "ishl"},      {176, "loop"},  {182, "mov"},     {190, "ret"},
        {205, "sincos"}, {206, "udiv"}, {209, "umul"}};
    std::string out;
    for (const IlInstr &n : il.instrs) {
        // The immediate buffer arrives as custom data, not as a declaration opcode, so it is left
        // out separately.
        if (ilIsSm4Declaration(n.opcode) || n.opcode == IL_OP_SM4_CUSTOMDATA)
            continue;
        if (!out.empty())
            out += "; ";
        const auto it = names.find(n.opcode);
        out += it != names.end() ? std::string(it->second) : "op" + std::to_string(n.opcode);
        // These opcodes write two results, such as the sine and cosine of sincos or the quotient
        // and remainder of udiv. The others print only dst[0].
        const bool two = n.opcode == 166 || n.opcode == 205 || n.opcode == 206 || n.opcode == 209;
        const ULONG dests = (n.operandFlags & IL_OPF_DEST) ? (two ? 2 : 1) : 0;
        for (ULONG d = 0; d < dests; ++d) {
            out += ' ' + ilscanReg(n.dst[d].type, n.dst[d].reg) + '.';
            // Bit 0 of the mask is x and bit 3 is w.
            for (ULONG c = 0; c < 4; ++c)
                if (n.dst[d].writeMask & (1u << c))
                    out += "xyzw"[c];
        }
        // Stops at the first slot without a flag, so the sources are taken to be filled from slot
        // 0 on without gaps.
        for (ULONG i = 0; i < IL_MAX_SOURCES && (n.operandFlags & IL_OPF_SRC(i)); ++i) {
            const IlSource &x = n.src[i];
            out += ' ';
            if (x.type == IL_REG_IMMEDIATE32) {
                ULONG v[4];
                // The words are taken through the selectors, as the instruction reads them, and
                // not in the order they are stored. An immediate read as .yyyy therefore prints
                // only its second word.
                for (ULONG k = 0; k < 4; ++k)
                    v[k] = x.imm[x.select[k] & 3];
                out += "l(" + ilscanHex(v[0]);
                if (!(v[0] == v[1] && v[1] == v[2] && v[2] == v[3]))
                    for (ULONG k = 1; k < 4; ++k)
                        out += "," + ilscanHex(v[k]);
                out += ")";
                continue;
            }
            // A relative source gets "[rel]" after its base register. An index that was folded
            // into an immediate no longer takes this path.
            out += ilscanReg(x.type, x.reg) + ((x.flags & IL_SRC_RELATIVE) ? "[rel]" : "") + '.';
            for (ULONG k = 0; k < 4; ++k)
                out += "xyzw"[x.select[k] & 3];
        }
    }
    return out;
}

struct PropCase {
    const char *name;
    std::vector<std::string> lines;
    std::string text; // after the scan, the head's declarations left out
};

void PrintTo(const PropCase &c, std::ostream *os)
{
    *os << c.name;
}

class IlConstProp : public ::testing::TestWithParam<PropCase>
{
};

// Compares the full text of the IL after the scan with propagation switched on. The program
// declares 72 temporaries because one case uses r70.
TEST_P(IlConstProp, FoldsTheStraightLineHead)
{
    std::vector<std::string> p = {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 72"};
    p.insert(p.end(), GetParam().lines.begin(), GetParam().lines.end());
    // Only the propagation bit is forced on; unrolling stays as testOptions has it, and none of
    // the cases contains a loop.
    EXPECT_EQ(ilscanText(ilscanSm4(p, kConstPropBit)), GetParam().text);
}

const std::string kOne = ilscanHex(ilscanBits(1.0f));

// An instruction whose sources are all known becomes a mov of its result, and later reads take the
// value: 1.0 + 2.0 gives 0x40400000 in r1.x and then in o0. Two results become two movs: umul of
// 0x80000000 and 4 is 0x200000000, so the high word is 2 and the low word 0. Shift counts use
// their low five bits, so 1 shifted by 33 gives 2. The saturated cosine of 2.0, about -0.42,
// becomes 0. Folding ends at the first IF, so the code after it keeps its register reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, IlConstProp,
    ::testing::Values(
        PropCase{"knownComponentsAdd",
                 {"mov r0.xy, l(1.0, 2.0, 0, 0)", "add r1.x, r0.x, r0.y", "mov o0, r1.x", "ret"},
                 "mov r0.xy l(0x3F800000,0x40000000,0x0,0x0); mov r1.x l(0x40400000); mov o0.xyzw l(0x40400000); "
                 "ret"},
        // A denormal is a float zero of its sign, and an integer as it is.
        PropCase{"denormalAddAgainstIadd",
                 {"add r1.x, l(0x80000001), l(0x80000001)", "iadd r2.x, l(1), l(1)", "mov o0.x, r1.x",
                  "mov o0.y, r2.x", "ret"},
                 "mov r1.x l(0x80000000); mov r2.x l(0x2); mov o0.x l(0x80000000); mov o0.y l(0x2); ret"},
        PropCase{"sincosSaturatedCosine",
                 {"sincos_sat r0.x, r1.x, l(2.0)", "mov o0.x, r1.x", "ret"},
                 "mov r0.x l(" + ilscanHex(ilscanBits(float(std::sin(2.0)))) +
                     "); mov r1.x l(0x0); mov o0.x l(0x0); ret"},
        PropCase{"shiftsPerComponent",
                 {"ishl r0, l(1, 1, 1, 1), l(1, 2, 3, 33)", "mov o0, r0", "ret"},
                 "mov r0.xyzw l(0x2,0x4,0x8,0x2); mov o0.xyzw l(0x2,0x4,0x8,0x2); ret"},
        PropCase{"umulHighAndLow",
                 {"umul r0.x, r1.x, l(0x80000000), l(4)", "mov o0.x, r0.x", "mov o0.y, r1.x", "ret"},
                 "mov r0.x l(0x2); mov r1.x l(0x0); mov o0.x l(0x2); mov o0.y l(0x0); ret"},
        // A zero divisor is left to the code the chip runs.
        PropCase{"udivByZeroStays",
                 {"udiv r0.x, r1.x, l(7), l(0)", "udiv r2.x, r3.x, l(7), l(2)", "mov o0.x, r2.x",
                  "mov o0.y, r3.x", "ret"},
                 "udiv r0.x r1.x l(0x7) l(0x0); mov r2.x l(0x3); mov r3.x l(0x1); mov o0.x l(0x3); "
                 "mov o0.y l(0x1); ret"},
        PropCase{"stopsAtTheFirstIf",
                 {"mov r0.x, l(1)", "if_nz r0.x", "iadd r1.x, r0.x, l(1)", "endif", "mov o0, r1.x", "ret"},
                 "mov r0.x l(0x1); if r0.xxxx; iadd r1.x r0.xxxx l(0x1); endif; mov o0.xyzw r1.xxxx; ret"},
        // r70 was never written: read as a register; once written it is known.
        PropCase{"beyondTheTable",
                 {"mov r1.x, l(1)", "mov o0, r70", "mov r70.x, l(5)", "iadd r1.x, r70.x, l(1)", "mov o0, r1.x",
                  "ret"},
                 "mov r1.x l(0x1); mov o0.xyzw r70.xyzw; mov r70.x l(0x5); mov r1.x l(0x6); mov o0.xyzw l(0x6); "
                 "ret"},
        // Past the largest temporary file a register is not tracked.
        PropCase{"pastTheTemporaryFile",
                 {"mov r5000.x, l(5)", "iadd r1.x, r5000.x, l(1)", "mov o0, r1.x", "ret"},
                 "mov r5000.x l(0x5); iadd r1.x r5000.xxxx l(0x1); mov o0.xyzw r1.xxxx; ret"},
        PropCase{"immediateBufferEntries",
                 {"dcl_immediateConstantBuffer 1.0, 2.0, 3.0, 4.0, 5, 6, 7, 8", "mov r0, icb[1]",
                  "mov r1.x, l(0)", "mov r2, icb[r1.x + 0]", "mov o0, r2", "ret"},
                 "mov r0.xyzw l(0x5,0x6,0x7,0x8); mov r1.x l(0x0); "
                 "mov r2.xyzw l(0x3F800000,0x40000000,0x40400000,0x40800000); "
                 "mov o0.xyzw l(0x3F800000,0x40000000,0x40400000,0x40800000); ret"},
        // A second result into an output keeps the instruction writing both.
        PropCase{"secondResultToAnOutput",
                 {"sincos r0.x, o0.y, l(0.0)", "mov o0.x, r0.x", "ret"},
                 "sincos r0.x o0.y l(0x0); mov o0.x l(0x0); ret"},
        // An instruction never folded makes what it writes unknown.
        PropCase{"passedOverForgets",
                 {"mov r0, l(1.0)", "deriv_rtx r0.x, v0.x", "add r1.x, r0.x, l(1.0)", "add r1.y, r0.y, l(1.0)",
                  "mov o0, r1", "ret"},
                 "mov r0.xyzw l(" + kOne + "); deriv_rtx r0.x v0.xxxx; add r1.x r0.xxxx l(" + kOne +
                     "); mov r1.y l(0x40000000); mov o0.xyzw r1.xyzw; ret"}));

// ---- Loop unrolling ---------------------------------------------------------

// A counted loop: r0.x from init, compared by cmp with bound, left by a
// breakc_<test>, stepped by step; o0 the accumulator r1 and the counter.
std::vector<std::string> ilscanLoop(const std::string &init, const std::string &cmp, const std::string &bound,
                                    const std::string &test, const std::string &step,
                                    const std::vector<std::string> &body, const std::vector<std::string> &before = {})
{
    // These seven lines and the three after the endloop have a fixed layout: ilscanNested cuts
    // them off by count, so a line added here must be matched there. Entry k of the immediate
    // buffer holds 4k + 1 to 4k + 4, so a read from the wrong entry changes the result. r3 is
    // zero, which decides the switches and conditional exits in the bodies.
    std::vector<std::string> p = {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
                                  "dcl_immediateConstantBuffer 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
                                  "17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32",
                                  "mov r1, v0", "mov r3, l(0)", "mov r0.x, " + init};
    // The extra lines go between the counter's start value and the loop, the place where a flow
    // instruction gets in the way of unrolling.
    p.insert(p.end(), before.begin(), before.end());
    p.push_back("loop");
    // The result of the compare goes to r0.y, beside the counter in r0.x, so bodies can read both.
    p.push_back(cmp + " r0.y, r0.x, " + bound);
    p.push_back("breakc_" + test + " r0.y");
    p.insert(p.end(), body.begin(), body.end());
    p.push_back(step);
    p.push_back("endloop");
    p.push_back("mov o0.xyz, r1.xyzx");
    // The counter's last value becomes part of the output, so an unrolled loop that leaves the
    // wrong value in r0.x fails the comparison even if its body ran the right number of times.
    p.push_back("itof o0.w, r0.x");
    p.push_back("ret");
    return p;
}

// The body adds v0.x to r1.x n times. The count of ADD nodes after the scan then tells how many
// copies of the body there are, since the usual step is an iadd and is not counted.
std::vector<std::string> ilscanAdds(ULONG n)
{
    return std::vector<std::string>(n, "add r1.x, r1.x, v0.x");
}

struct UnrollCase {
    const char *name;
    std::vector<std::string> lines;
    ULONG loops; // LOOP nodes left
    ULONG adds;  // ADD nodes (the bodies' marker)
    bool runs;   // the program ends, so both forms are run and compared
};

void PrintTo(const UnrollCase &c, std::ostream *os)
{
    *os << c.name;
}

// The comparison gives 0 or 1, so the sum is the number of matches.
ULONG ilscanCount(const sctest::IlProgram &il, ULONG opcode)
{
    ULONG n = 0;
    for (const IlInstr &in : il.instrs)
        n += in.opcode == opcode;
    return n;
}

// Runs captured IL in the reference interpreter on one fixed input and returns the four words of
// o0. Words and not floats are compared, so results must agree to the bit.
std::vector<ULONG> ilscanRun(const sctest::IlProgram &il)
{
    sctest::IlReference ref(il);
    const float in[4] = {0.25f, -1.5f, 3.0f, 0.5f};
    ref.setRegister(IL_REG_INPUT, 0, in);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failed run is reported here, and the function goes on to return w.
    EXPECT_TRUE(ref.run()) << ref.error();
    ULONG w[4] = {};
    EXPECT_TRUE(ref.getWords(IL_REG_SM4_OUTPUT, 0, w));
    // Pointers do not convert to ULONG, so the braces pick the constructor that takes a range: a
    // vector of four words.
    return {w, w + 4};
}

class IlUnroll : public ::testing::TestWithParam<UnrollCase>
{
};

// Checks the shape by counting nodes and then the meaning by running the program before and after.
TEST_P(IlUnroll, CountsAndCopies)
{
    const UnrollCase &c = GetParam();
    // The reference form has both pre-steps off, so the loop is run as it was written.
    const sctest::IlProgram off = ilscanSm4(c.lines, 0, kUnrollBit | kConstPropBit);
    // Propagation is off here as well, so the counts show the work of the unrolling alone.
    const sctest::IlProgram on = ilscanSm4(c.lines, kUnrollBit, kConstPropBit);
    EXPECT_EQ(ilscanCount(on, 176), c.loops);
    EXPECT_EQ(ilscanCount(on, 128), c.adds);
    // Loops that never reach their bound would keep the interpreter running, so cases with runs
    // set to false are checked by their counts only.
    if (c.runs) {
        EXPECT_EQ(ilscanRun(on), ilscanRun(off));
        // The propagation after it computes the same again.
        EXPECT_EQ(ilscanRun(ilscanSm4(c.lines, kUnrollBit | kConstPropBit)), ilscanRun(off));
    }
}

// Wraps a counted loop of eight in depth - 1 outer loops, each of which ends in a break and so
// runs once. The total is depth LOOP nodes.
std::vector<std::string> ilscanNested(ULONG depth)
{
    std::vector<std::string> body;
    for (ULONG i = 1; i < depth; ++i)
        body.push_back("loop");
    // Sets the counter again inside the outer loops, directly before the counted loop. The first
    // setting is followed by the outer LOOPs, and flow between the start value and the loop stops
    // the unrolling, as in flowBeforeTheLoop.
    body.push_back("mov r0.x, l(0)");
    const std::vector<std::string> inner = ilscanLoop("l(0)", "ige", "l(8)", "nz", "iadd r0.x, r0.x, l(1)",
                                                      ilscanAdds(1));
    // Takes only the part from "loop" to "endloop": the seven lines of the head and the three of
    // the tail are cut off here and put back once around the whole nest.
    body.insert(body.end(), inner.begin() + 7, inner.end() - 3);
    // Closes the outer loops from the inside out, one break and endloop for each.
    for (ULONG i = 1; i < depth; ++i) {
        body.push_back("break");
        body.push_back("endloop");
    }
    std::vector<std::string> p(inner.begin(), inner.begin() + 7);
    p.insert(p.end(), body.begin(), body.end());
    p.insert(p.end(), inner.end() - 3, inner.end());
    return p;
}

// kUnrolledSm4 at the end of the file uses this string while globals are being set up, so the
// definition has to stay above it.
const std::string kStep1 = "iadd r0.x, r0.x, l(1)";

// The function behind label0 also adds 1 to r0.x, so the counter moves by 2 in each pass and a
// count taken from the loop alone would be wrong. The function stands after the main program's
// ret, so it runs only through the call.
std::vector<std::string> ilscanCall()
{
    std::vector<std::string> p =
        ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, {"add r1.x, r1.x, v0.x", "call label0"});
    for (const char *l : {"label label0", "iadd r0.x, r0.x, l(1)", "ret"})
        p.push_back(l);
    return p;
}

// The ADD count is copies times ADDs per body: count8 gives 8 * 9 = 72 with no loop left, and
// partialBy4 gives 4 * 99 = 396 with the loop kept. The number of passes follows from start,
// bound, step and test: ultBreakOnZero runs for 2, 5 and 8, and countDown for 8 down to 0, nine
// times. When the start already meets the exit test, no copy is left. Loops whose number of passes
// cannot be told from the counter alone stay as they are, with one LOOP and one ADD.
INSTANTIATE_TEST_SUITE_P(
    Cases, IlUnroll,
    ::testing::Values(
        // m = 10, n = 8: eight copies and the counter's final move.
        UnrollCase{"count8", ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, ilscanAdds(9)), 0, 72, true},
        UnrollCase{"count1025Stays", ilscanLoop("l(0)", "ige", "l(1025)", "nz", kStep1, ilscanAdds(1)), 1, 1,
                   true},
        // m = 100, n = 8: the body four times inside the loop.
        UnrollCase{"partialBy4", ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, ilscanAdds(99)), 1, 396, true},
        UnrollCase{"countDown", ilscanLoop("l(8)", "ilt", "l(0)", "nz", "iadd r0.x, r0.x, l(-1)", ilscanAdds(1)),
                   0, 9, true},
        UnrollCase{"ultBreakOnZero",
                   ilscanLoop("l(2)", "ult", "l(11)", "z", "iadd r0.x, r0.x, l(3)", ilscanAdds(1)), 0, 3, true},
        UnrollCase{"holdsOnEntry", ilscanLoop("l(10)", "ige", "l(8)", "nz", kStep1, ilscanAdds(1)), 0, 0, true},
        UnrollCase{"zeroStepStays", ilscanLoop("l(0)", "ige", "l(8)", "nz", "iadd r0.x, r0.x, l(0)", ilscanAdds(1)),
                   1, 1, false},
        UnrollCase{"movingAwayStays",
                   ilscanLoop("l(0)", "ige", "l(8)", "nz", "iadd r0.x, r0.x, l(-1)", ilscanAdds(1)), 1, 1, false},
        UnrollCase{"bodyWritesCounter",
                   ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, {"add r1.x, r1.x, v0.x", "iadd r0.x, r0.x, l(1)"}),
                   1, 1, true},
        UnrollCase{"flowBeforeTheLoop",
                   ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, ilscanAdds(1),
                              {"if_nz r1.x", "mov r3.y, l(1)", "endif"}),
                   1, 1, true},
        UnrollCase{"continueStays",
                   ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, {"add r1.x, r1.x, v0.x", "continuec_nz r3.x"}), 1,
                   1, true},
        UnrollCase{"twoBreaksStay",
                   ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, {"add r1.x, r1.x, v0.x", "breakc_nz r3.x"}), 1, 1,
                   true},
        // A BREAK of a SWITCH is the SWITCH's; a CONTINUE in it the loop's.
        UnrollCase{"breakInSwitch",
                   ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1,
                              {"switch r3.x", "case l(0)", "add r1.x, r1.x, v0.x", "break", "default", "break",
                               "endswitch"}),
                   0, 8, true},
        UnrollCase{"continueInSwitch",
                   ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1,
                              {"switch r3.x", "case l(1)", "continue", "default", "add r1.x, r1.x, v0.x", "break",
                               "endswitch"}),
                   1, 1, true},
        // The step's other component moves ahead of it and keeps its value.
        UnrollCase{"splitStep",
                   ilscanLoop("l(0)", "ige", "l(5)", "nz", "iadd r0.xz, r0.xx, l(1, 0, 7, 0)",
                              {"add r1.x, r1.x, v0.x", "itof r1.y, r0.z"}, {"mov r0.z, l(0)"}),
                   0, 5, true},
        // The counter indexes the immediate buffer: each copy reads its entry.
        UnrollCase{"counterIndexes",
                   ilscanLoop("l(1)", "ige", "l(7)", "nz", kStep1, {"mov r2, icb[r0.x + 1]", "iadd r1.yz, r1.yz, r2.xy",
                                                                    "add r1.x, r1.x, v0.x"}),
                   0, 6, true},
        // The compare's result read by the body, and after the loop.
        UnrollCase{"compareRead",
                   ilscanLoop("l(0)", "ige", "l(4)", "nz", kStep1, {"add r1.x, r1.x, v0.x", "iadd r1.y, r1.y, r0.y"}),
                   0, 4, true},
        // A called function may step the counter too.
        UnrollCase{"callInBodyStays", ilscanCall(), 1, 1, true},
        UnrollCase{"nested150", ilscanNested(150), 149, 8, false},
        UnrollCase{"nested200Unchanged", ilscanNested(200), 200, 1, false}));

// The bound through an ITOF of an immediate, and a float step.
TEST(IlUnrollForms, BoundThroughItofAndFloatCounter)
{
    // The bound stands in r2.x, so the count can be found only by following that register back to
    // the itof of 6. The counter goes 0, 1.5, 3, 4.5 and leaves at 6.
    const std::vector<std::string> itof = {
        "dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r1, v0", "itof r2.x, l(6)",
        "mov r0.x, l(0.0)", "loop", "ge r0.y, r0.x, r2.x", "breakc_nz r0.y", "add r1.x, r1.x, v0.x",
        "add r0.x, r0.x, l(1.5)", "endloop", "mov o0, r1", "ret"};
    const sctest::IlProgram on = ilscanSm4(itof, kUnrollBit, kConstPropBit);
    EXPECT_EQ(ilscanCount(on, 176), 0u);
    // The step is an ADD too, so a count of 4 shows both that there are four bodies and that no
    // step is left as an ADD.
    EXPECT_EQ(ilscanCount(on, 128), 4u); // 0, 1.5, 3, 4.5
    EXPECT_EQ(ilscanRun(on), ilscanRun(ilscanSm4(itof, 0, kUnrollBit | kConstPropBit)));
}

// Copies of a loop body carry the copy mark, and a copied SWITCH its CASEs.
TEST(IlUnrollForms, CopiedSwitchesChainTheirCases)
{
    // Static so that the hook, which captures nothing, can reach it.
    static std::string seen;
    ScPassTable t = beforeSelectionPasses();
    t.scanProgram = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.scanProgram(ctx);
        seen.clear();
        // Walks the live list and not a captured program, because the test is about the links
        // between nodes: firstCase and nextCase.
        for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
            if (n->opcode != IL_OP_SM4_SWITCH)
                continue;
            // Bit 0x8 of nodeFlags is the copy mark. It is printed for the SWITCH and for each
            // CASE, so a copied SWITCH that still pointed to the CASEs of the first body would
            // show "o".
            seen += (n->nodeFlags & 0x8u) ? "copy:" : "original:";
            for (const IlInstr *c = n->firstCase; c != nullptr; c = c->nextCase)
                seen += std::to_string(c->src[0].imm[0]) + ((c->nodeFlags & 0x8u) ? "c " : "o ");
        }
        return hr;
    };
    Sm4Asm a("ps_4_0");
    for (const std::string &l : ilscanLoop("l(0)", "ige", "l(2)", "nz", kStep1,
                                           {"switch r3.x", "case l(0)", "add r1.x, r1.x, v0.x", "break",
                                            "case l(1)", "break", "endswitch"}))
        a(l);
    ScOptions o = testOptions();
    // Turns unrolling on and leaves the other bits as testOptions has them.
    o.optH |= kUnrollBit;
    EXPECT_EQ(compileExactCopy(a.end(), &o, t), S_OK);
    // The loop runs twice, so two SWITCHes are left, each with its own chain of CASE 0 and CASE 1
    // in source order. Everything carries the mark, and no original SWITCH remains.
    EXPECT_EQ(seen, "copy:0c 1c copy:0c 1c ");
}

// Loops bounded by constant-buffer values are recorded, not unrolled; three
// chained through their running index report their bounds.
std::vector<std::string> ilscanCbLoops(ULONG loops)
{
    // Builds loops whose bounds are known only when the shader runs. r3.x is the running index
    // that ties one loop to the next.
    std::vector<std::string> p = {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw",
                                  "dcl_constantbuffer cb0[8], dynamicIndexed", "dcl_temps 5", "mov r1, v0",
                                  "mov r3.x, l(0)"};
    for (ULONG k = 0; k < loops; ++k) {
        // Hands the index one loop left in r4.x to the next loop; the first loop starts from the
        // zero set in the head.
        if (k != 0)
            p.push_back("mov r3.x, r4.x");
        // The bound's component follows the loop number, so loop 0 reads cb0[2].x, loop 1 .y and
        // loop 2 .z. The report can then show that the bounds are different and in order. The
        // index is doubled and offset by 1 to address cb0.
        for (const std::string &l :
             {std::string("mov r0.x, l(0)"), std::string("loop"), "ige r0.y, r0.x, cb0[2]." + std::string(1, "xyzw"[k % 4]),
              std::string("breakc_nz r0.y"), std::string("ishl r2.x, r3.x, l(1)"),
              std::string("add r1.x, r1.x, cb0[r2.x + 1].x"), std::string("iadd r4.x, r3.x, l(1)"), kStep1,
              std::string("endloop")})
            p.push_back(l);
    }
    p.push_back("mov o0, r1");
    p.push_back("ret");
    return p;
}

// What one scan recorded (chains and matches) and what it reported (count and bounds, with the
// bounds spelled as text so that a failure is easy to read).
struct CbReport {
    ULONG chains = 0, matches = 0, count = 0;
    std::string bounds;
};

TEST(IlUnrollCbLoops, RecordedAndReported)
{
    static CbReport seen;
    ScPassTable t = beforeSelectionPasses();
    t.scanProgram = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.scanProgram(ctx);
        // Read inside the hook, right after the scan, while the context and its work data are
        // still there.
        seen = CbReport{ctx->work->indexChains.used, ctx->work->indexMatches.used, ctx->dynamicIndexCount, ""};
        for (ULONG i = 0; i < ctx->dynamicIndexCount; ++i) {
            const ScCbLocation &l = ctx->dynamicIndexLoads[i];
            // Each bound is followed by a space, so the expected text ends in one too.
            seen.bounds += "cb" + std::to_string(l.buffer) + "[" + std::to_string(l.reg) + "]." +
                           "xyzw"[l.component & 3] + " ";
        }
        return hr;
    };
    struct Case {
        ULONG loops, optHClear;
        // Every loop adds a chain, and each of the four programs gives one match, but bounds are
        // reported only for exactly three loops. Two or four loops give a count of 0, and so do
        // three with Opt_H bit 0x2000000 cleared, although their chains are still recorded.
        CbReport want;
    } cases[] = {{3, 0, {3, 1, 3, "cb0[2].x cb0[2].y cb0[2].z "}},
                 {2, 0, {2, 1, 0, ""}},
                 {4, 0, {4, 1, 0, ""}},
                 {3, 0x2000000, {3, 1, 0, ""}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.loops << " loops, Opt_H cleared " << std::hex << c.optHClear);
        Sm4Asm a("ps_4_0");
        for (const std::string &l : ilscanCbLoops(c.loops))
            a(l);
        ScOptions o = testOptions();
        // Unrolling is on in all four cases; only the bits named by the case are taken away.
        o.optH = (o.optH | kUnrollBit) & ~c.optHClear;
        EXPECT_EQ(compileExactCopy(a.end(), &o, t), S_OK);
        EXPECT_EQ(seen.chains, c.want.chains);
        EXPECT_EQ(seen.matches, c.want.matches);
        EXPECT_EQ(seen.count, c.want.count);
        EXPECT_EQ(seen.bounds, c.want.bounds);
    }
}

// The pre-steps on and off compile to the same results: the interpreter runs
// the code after operand legalisation of both.
struct PreStepProgram {
    std::string name;
    std::vector<ULONG> tokens;
    // How results are compared: bits asks for equal words, while ulps allows the small distance
    // set in the test.
    sctest::PassCompare mode;
};

std::vector<ULONG> ilscanTokens(const std::vector<std::string> &lines, const char *version = "ps_4_0")
{
    Sm4Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

TEST(IlPreSteps, CompileToTheSameResults)
{
    // The programs made of integer work and plain float arithmetic must match to the bit. In
    // floatCounter, 0.1 has no exact float value, so the unrolled copies must use the counter that
    // repeated rounded additions give, not a multiple of the step. foldedHead folds exp, log, rsq
    // and sincos at compile time, where the last bits may differ from the interpreter's, so it is
    // compared in ulps.
    std::vector<PreStepProgram> programs = {
        {"integerVertex", integerVertexProgram(1), sctest::PassCompare::bits},
        {"count8", ilscanTokens(ilscanLoop("l(0)", "ige", "l(8)", "nz", kStep1, ilscanAdds(3))),
         sctest::PassCompare::bits},
        {"counterIndexes",
         ilscanTokens(ilscanLoop("l(1)", "ige", "l(7)", "nz", kStep1,
                                 {"mov r2, icb[r0.x + 1]", "iadd r1.yz, r1.yz, r2.xy", "mul r1.x, r1.x, v0.y"})),
         sctest::PassCompare::bits},
        {"partial", ilscanTokens(ilscanLoop("l(0)", "ige", "l(16)", "nz", kStep1, ilscanAdds(40))),
         sctest::PassCompare::bits},
        {"floatCounter",
         ilscanTokens({"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r1, v0",
                       "mov r0.x, l(0.0)", "loop", "ge r0.y, r0.x, l(1.0)", "breakc_nz r0.y",
                       "mad r1.x, r1.x, v0.y, r0.x", "add r0.x, r0.x, l(0.1)", "endloop", "mov o0, r1", "ret"}),
         sctest::PassCompare::bits},
        {"foldedHead",
         ilscanTokens({"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
                       "mov r0, l(1.5, -2.0, 3.25, 0.0)", "mul r1, r0, r0.yxzw", "mad r1, r1, r0, l(0.5)",
                       "dp3 r2.x, r1, r0", "ftoi r2.y, r1.x", "ishl r2.z, r2.y, l(3)", "umul r3.x, r3.y, r2.z, l(7)",
                       "div r2.w, r1.x, l(3.0)", "exp r3.z, r0.x", "log r3.w, r0.z", "rsq r1.w, r0.z",
                       "sincos r0.z, r0.w, r0.x", "add r1, r1, v0", "add r2, r2, v0", "add r3, r3, r0",
                       "add o0, r1, r2", "ret"}),
         sctest::PassCompare::ulps}};
    // Four seeds, each for a vertex and a pixel program, add eight generated programs to the six
    // above.
    for (ULONG seed = 1; seed <= 4; ++seed) {
        const std::string n = std::to_string(seed);
        programs.push_back({"vs4_seed" + n, sctest::Sm4Generator(seed, false).program(), sctest::PassCompare::ulps});
        programs.push_back({"ps4_seed" + n, sctest::Sm4Generator(seed, true).program(), sctest::PassCompare::ulps});
    }
    for (const PreStepProgram &p : programs) {
        // Each pre-step runs alone and then both together, so a failure names the one at fault.
        // With 14 programs this makes 42 pairs of compiles.
        for (ULONG bits : {kUnrollBit, kConstPropBit, kUnrollBit | kConstPropBit}) {
            SCOPED_TRACE(p.name + " with " + ilscanHex(bits));
            sctest::PassCheckSetup s;
            s.textures = &passTextures();
            s.mode = p.mode;
            s.ulps = 2;
            // Has the lists checked after each step, so a broken link is found at the pass that
            // made it and not only by a wrong result.
            s.chained = checkListsAfterStep;
            // Every pair starts from an empty heap, so the check at the end of the loop body
            // covers this pair alone.
            TestHeap::get().reset();
            // The two sets of options start out equal, and only on gets the bits under test.
            ScOptions on = passCheckOptions(), off = passCheckOptions();
            on.optH |= bits;
            const auto release = [&on](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &on); };
            const sctest::PassCheckRun a = sctest::passCheckCompile(p.tokens, on, s.table, s, release);
            const sctest::PassCheckRun b = sctest::passCheckCompile(p.tokens, off, s.table, s, release);
            ASSERT_EQ(a.hr, S_OK) << scStepName(a.lastStep);
            ASSERT_EQ(b.hr, S_OK);
            // Several inputs are tried for each pair, since one input may not reach the code that
            // differs.
            for (unsigned seed : s.seeds)
                EXPECT_EQ(sctest::passCompare(a.program, b.program, seed, s), "") << "seed " << seed;
            EXPECT_TRUE(TestHeap::get().live.empty());
            TestHeap::get().reset();
        }
    }
}

// The loop runs for 0, 1 and 2, and its body has an indexed read of the immediate buffer and a
// SWITCH with a CASE, so both pre-steps have work to do while the sweep runs. This global is built
// from ilscanLoop and kStep1 at start-up, which works because kStep1 is defined earlier in the
// same file.
const SweepCase kUnrolledSm4 = {"ps_4_0_unrolled",
                                true,
                                "ps_4_0",
                                ilscanLoop("l(0)", "ige", "l(3)", "nz", kStep1,
                                           {"mov r2, icb[r0.x + 1]", "iadd r1.yz, r1.yz, r2.xy",
                                            "switch r3.x", "case l(0)", "add r1.x, r1.x, v0.x", "break",
                                            "endswitch"}),
                                0,
                                kUnrollBit | kConstPropBit};

// Runs the shared allocation sweep on a program with both pre-steps on, so the blocks they ask for
// are part of what it covers.
TEST(IlUnrollSweep, EveryAllocationFailureIsReported)
{
    sweepAllocations(kUnrolledSm4);
}

} // namespace
