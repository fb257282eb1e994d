// The IL rewrite before selection, on the IL the pixel-input preparation
// leaves: a MAD whose addend is an absolute value (plain or negated) takes
// it from temporary r32 through a move just before it, the function's list
// starting at that move when the MAD opened it; an addend only negated
// stays. That the compiled program still computes the source's values is
// checked by running it (the encode tests' unit runs).
#include "compiler/core/cfg.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/il_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace
{

struct PreselectSeen {
    sctest::IlProgram il;
    ULONG firstOpcode = 0; // the main function's first IL instruction
};

PreselectSeen &preselectSeen()
{
    static PreselectSeen seen;
    return seen;
}

PreselectSeen preselectCapture(const std::vector<std::string> &lines, ULONG inputLimit)
{
    D3D9Asm a("ps_3_0");
    for (const std::string &l : lines)
        a(l);
    ScPassTable t = beforeSelectionPasses();
    t.prepPixelShaderInputs = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.prepPixelShaderInputs(ctx);
        preselectSeen().il = sctest::IlProgram::take(ctx);
        const IlInstr *first = ctx->work->functions != nullptr ? ctx->work->functions[0].firstIl : nullptr;
        preselectSeen().firstOpcode = first != nullptr ? first->opcode : ~0u;
        return hr;
    };
    preselectSeen() = {};
    ScOptions o = testOptions();
    o.psInputLimit = inputLimit;
    EXPECT_EQ(compileExactCopy(a.end(), &o, t), S_OK);
    return preselectSeen();
}

// One word per instruction: "opcode dst <- src2 register type.number
// modifier".
std::string preselectShape(const sctest::IlProgram &il)
{
    std::string out;
    for (const IlInstr &n : il.instrs) {
        if (n.opcode == IL_OP_DCL || n.opcode == IL_OP_DEF || n.opcode == IL_OP_RET)
            continue;
        const IlSource &s = n.opcode == IL_OP_MOV ? n.src[0] : n.src[2];
        if (!out.empty())
            out += "; ";
        const char *name = n.opcode == IL_OP_MOV ? "mov r" : n.opcode == 4 ? "mad r" : "op r";
        out += name + std::to_string(n.dst[0].reg) + " <- " + std::to_string(s.type) + "." +
               std::to_string(s.reg) + " mod " + std::to_string(s.modifier);
        const bool identity = s.select[0] == 0 && s.select[1] == 1 && s.select[2] == 2 && s.select[3] == 3;
        if (n.opcode == 4 && s.type == IL_REG_TEMP && s.reg == 32)
            out += identity ? " xyzw" : " swizzled";
    }
    return out;
}

TEST(PreselectRewrite, AnAbsoluteAddendMovesThroughTemporary32)
{
    const PreselectSeen seen = preselectCapture(
        {"mad r1, c0, c1, c2.yzwx_abs", "mad r2, c0, c1, -c3_abs", "mad r3, c0, c1, -c4", "mov oC0, r1"}, 12);
    EXPECT_EQ(preselectShape(seen.il), "mov r32 <- 2.2 mod 11; mad r1 <- 0.32 mod 0 xyzw; "
                                       "mov r32 <- 2.3 mod 12; mad r2 <- 0.32 mod 0 xyzw; "
                                       "mad r3 <- 2.4 mod 1; mov r0 <- 0.1 mod 0");
    // The move that now opens the program belongs to it.
    EXPECT_EQ(seen.firstOpcode, ULONG(IL_OP_MOV));
    // The move keeps the addend's selectors.
    ASSERT_FALSE(seen.il.instrs.empty());
    const IlSource &moved = seen.il.instrs[0].src[0];
    EXPECT_EQ(moved.select[0] * 1000 + moved.select[1] * 100 + moved.select[2] * 10 + moved.select[3], 1230u);
    EXPECT_EQ(seen.il.instrs[0].dst[0].writeMask, 0xFu);
}

} // namespace

// ---- Texture-coordinate capture ------------------------------------------------
// What the capture left: the fetch as selection sees it, the failures it
// counted, and the client's copy of index table A after the compile.
struct CaptureSeen {
    HRESULT hr = E_FAIL;
    std::vector<IlInstr> fetches; // every TEX, after the rewrite
    ULONG failures = 0;
    ULONG entries = 0;
    std::vector<ScIndexEntry> table;
    std::vector<std::array<USHORT, 4>> constantUse; // the work record's per-entry register lists
};

CaptureSeen &captureSeen()
{
    static CaptureSeen seen;
    return seen;
}

CaptureSeen captureCompile(const char *version, const std::vector<std::string> &lines, ULONG optL = 0x2,
                           UCHAR clientFlags = 0)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    const std::vector<ULONG> tokens = a.end();
    ScPassTable t = g_scDefaultPasses;
    t.prepPixelShaderInputs = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.prepPixelShaderInputs(ctx);
        CaptureSeen &s = captureSeen();
        for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
            if (n->opcode == IL_OP_TEX)
                s.fetches.push_back(*n);
        s.failures = ctx->work->isel.captureFailures;
        for (const auto &u : ctx->work->isel.samplerUsage)
            s.constantUse.push_back({u[0], u[1], u[2], u[3]});
        return hr;
    };
    captureSeen() = {};
    ScOptions o = testOptions();
    o.psInputLimit = 12;
    o.psFloatConstCount = 32;
    o.optL |= optL;
    o.optL &= ~(0x2u & ~optL);
    o.clientFlags = clientFlags;
    CaptureSeen &s = captureSeen();
    s.hr = compileAndSee(tokens, &o, t, [&s](const ScContext &ctx) {
        s.entries = ctx.indexCountA;
        if (ctx.indexTableA != nullptr)
            s.table.assign(ctx.indexTableA, ctx.indexTableA + SC_INDEX_ENTRIES);
    });
    return s;
}

// "opcode.mask" of each captured instruction, last first, then the
// constant registers of the entry.
std::string entryShape(const ScIndexEntry &e)
{
    std::string out;
    for (ULONG i = 0; i < e.words[1] && i < SC_CAPTURED_INSTRS; ++i)
        out += std::to_string(e.instrs[i].opcode) + "." + std::to_string(e.instrs[i].writeMask) + " ";
    out += "|";
    for (USHORT c : e.constants)
        if (c & 1)
            out += " c" + std::to_string((c >> 5) & 0xFF) + "." + std::to_string((c >> 1) & 0xF);
    return out;
}

struct CaptureCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    ULONG entries;     // entries in the client's table
    ULONG failures;    // captures that failed
    const char *shape; // entry 0, when there is one
};
void PrintTo(const CaptureCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<std::string> kCaptureHead = {"def c0, 0.5, 2, -1, 3", "def c1, 1, 0.25, 4, -2",
                                               "def c2, 2, 2, 0.5, 1", "def c3, -1, 0.5, 1, 8",
                                               "def c4, 3, 1, 1, 1",   "dcl 0x0, t0",
                                               "dcl 0x0, t1",          "dcl 0x0, v0",
                                               "dcl 0x10000000, s0",   "dcl 0x10000000, s1"};

std::vector<std::string> withHead(std::vector<std::string> body)
{
    std::vector<std::string> all = kCaptureHead;
    all.insert(all.end(), body.begin(), body.end());
    return all;
}

class TextureCapture : public ::testing::TestWithParam<CaptureCase>
{
};

TEST_P(TextureCapture, FillsIndexTableAOrLeavesTheFetch)
{
    const CaptureCase &c = GetParam();
    const CaptureSeen s = captureCompile(c.version, c.lines);
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.entries, c.entries);
    EXPECT_EQ(s.failures, c.failures);
    ASSERT_FALSE(s.fetches.empty());
    if (c.entries == 0) {
        EXPECT_TRUE(s.table.empty()) << "no table without entries";
        EXPECT_EQ(s.fetches.back().nodeFlags & 0x4u, 0u);
        return;
    }
    ASSERT_EQ(s.table.size(), size_t(SC_INDEX_ENTRIES));
    EXPECT_EQ(entryShape(s.table[0]), c.shape);
    for (ULONG n = 0; n < c.entries; ++n) {
        EXPECT_NE(s.table[n].words[0], 0u) << "entry " << n;
        // The fetch of entry n is marked with its number; the work record
        // keeps the entry's constant registers.
        const auto marked = std::count_if(s.fetches.begin(), s.fetches.end(), [&](const IlInstr &f) {
            return (f.nodeFlags & 0x4u) && f.extra[1] == n;
        });
        EXPECT_EQ(marked, 1) << "entry " << n;
        for (ULONG k = 0; k < 4; ++k)
            EXPECT_EQ(s.constantUse[n][k] & 1 ? s.constantUse[n][k] : 0,
                      s.table[n].constants[k] & 1 ? s.table[n].constants[k] : 0);
    }
}

std::vector<std::string> manyFetches(ULONG count)
{
    std::vector<std::string> body;
    for (ULONG i = 0; i < count; ++i) {
        body.push_back("mul r" + std::to_string(i % 12 + 1) + ", t0, c" + std::to_string(i % 4));
        body.push_back("texld r" + std::to_string(i % 12 + 13) + ", r" + std::to_string(i % 12 + 1) + ", s0");
    }
    body.push_back("mov oC0, r13");
    return withHead(body);
}

// MAD 4, MUL 5, ADD 2, MOV 1; masks of the 2D sampler's xy.
const CaptureCase kCaptureCases[] = {
    {"madOfATexture", "ps_2_0", withHead({"mad r1, t0, c0, -c1", "texld r0, r1, s0", "mov oC0, r0"}), 1, 0,
     "4.3 | c0.3 c1.3"},
    {"fourInstructions", "ps_2_0",
     withHead({"mul r1, t0, c0.yxzw", "add r1, r1, c1", "mad r2, r1.yxzw, c2, c3", "mov r3.xy, r2",
               "texld r0, r3, s0", "mov oC0, r0"}),
     1, 0, "1.3 4.3 2.3 5.3 | c2.3 c3.3 c1.3 c0.3"},
    {"aColourAndAnAbsoluteConstant", "ps_2_0",
     withHead({"add r1, v0, c0_abs", "texld r0, r1, s0", "mov oC0, r0"}), 1, 0, "2.3 | c0.3"},
    {"fiveInstructionsFail", "ps_2_0",
     withHead({"mul r1, t0, c0", "add r1, r1, c1", "add r1, r1, c1", "mad r2, r1, c2, c3", "mov r3, r2",
               "texld r0, r3, s0", "mov oC0, r0"}),
     0, 1, ""},
    {"aFifthConstantFails", "ps_2_0",
     withHead({"mul r1, t0, c0", "add r1, r1, c1", "mad r2, r1, c2, c3", "add r2, r2, c4", "texld r0, r2, s0",
               "mov oC0, r0"}),
     0, 1, ""},
    {"aDependentFetchFails", "ps_2_0",
     withHead({"texld r1, t0, s0", "texld r0, r1, s1", "mov oC0, r0"}), 0, 1, ""},
    {"aSaturatedResultFails", "ps_2_0",
     withHead({"mul_sat r1, t0, c0", "texld r0, r1, s0", "mov oC0, r0"}), 0, 1, ""},
    // Computed per vertex and interpolated, a product of two interpolated
    // values or the absolute value of one is another value.
    {"aProductOfInputsFails", "ps_2_0", withHead({"mul r1, t0, t1", "texld r0, r1, s0", "mov oC0, r0"}), 0, 1,
     ""},
    {"anAbsoluteInputFails", "ps_2_0",
     withHead({"add r1, t0_abs, c0", "texld r0, r1, s0", "mov oC0, r0"}), 0, 1, ""},
    {"aProductThroughATemporaryFails", "ps_2_0",
     withHead({"add r2, t1, c0", "mad r1, t0, r2, c1", "texld r0, r1, s0", "mov oC0, r0"}), 0, 1, ""},
    {"flowFails", "ps_3_0",
     {"def c0, 0.5, 2, -1, 3", "def c1, 1, 0.25, 4, -2", "dcl 0x80000005, v0", "dcl 0x90000000, s0",
      "mul r1, v0, c0", "ifc_gt v0.x, c0.x", "add r1, r1, c1", "endif", "texld r0, r1, s0", "mov oC0, r0"},
     0, 1, ""},
    {"anInputCoordinateIsLeft", "ps_2_0", withHead({"texld r0, t1, s0", "mov oC0, r0"}), 0, 0, ""},
    {"sixteenEntriesAtMost", "ps_2_0", manyFetches(17), 16, 0, "5.3 | c0.3"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextureCapture, ::testing::ValuesIn(kCaptureCases),
                         [](const ::testing::TestParamInfo<CaptureCase> &i) { return i.param.name; });

// Moves of one texture register, each shifted alike: the fetch reads the
// register itself through the moves' selectors, and nothing is captured.
TEST(TextureCaptureMoves, MovesOfOneTextureRegisterBecomeItsRead)
{
    const CaptureSeen s = captureCompile(
        "ps_2_0", withHead({"mov r1.x, t1.y", "mov r1.y, t1.z", "texld r0, r1.yxzw, s0", "mov oC0, r0"}));
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.entries, 0u);
    EXPECT_EQ(s.failures, 0u);
    ASSERT_EQ(s.fetches.size(), 1u);
    const IlSource &c = s.fetches[0].src[0];
    EXPECT_EQ(c.type, ULONG(IL_REG_ADDR));
    EXPECT_EQ(c.reg, 1u);
    // r1.yx read t1.z and t1.y.
    EXPECT_EQ(c.select[0] * 10 + c.select[1], 21u);
    // Moves shifted unlike stay a capture of their own.
    const CaptureSeen unlike = captureCompile(
        "ps_2_0", withHead({"mov r1.xy, t1.yx", "texld r0, r1, s0", "mov oC0, r0"}));
    EXPECT_EQ(unlike.entries, 1u);
    EXPECT_EQ(unlike.fetches[0].src[0].type, ULONG(IL_REG_TEMP));
}

// Without the option nothing is captured; with the client's input flag an
// interpolated colour read before shader model 3 fails the capture.
TEST(TextureCaptureMoves, TheOptionAndTheClientFlagGateIt)
{
    const std::vector<std::string> p = withHead({"mad r1, v0, c0, c1", "texld r0, r1, s0", "mov oC0, r0"});
    EXPECT_EQ(captureCompile("ps_2_0", p).entries, 1u);
    const CaptureSeen off = captureCompile("ps_2_0", p, 0);
    EXPECT_EQ(off.entries, 0u);
    EXPECT_EQ(off.failures, 0u);
    const CaptureSeen flagged = captureCompile("ps_2_0", p, 0x2, 0x10);
    EXPECT_EQ(flagged.entries, 0u);
    EXPECT_EQ(flagged.failures, 1u);
}

namespace
{

// Every allocation of a compile that captures a coordinate fails in turn
// (the client's copy of the table among them): E_OUTOFMEMORY or the clean
// result, and nothing left behind.
TEST(TextureCaptureFailures, Sweep)
{
    D3D9Asm a("ps_2_0");
    for (const std::string &l : withHead({"mad r1, t0, c0, -c1", "texld r0, r1, s0", "mov oC0, r0"}))
        a(l);
    ScOptions o = passCheckOptions();
    o.psInputLimit = 12;
    sctest::PassCheckSetup s;
    s.textures = &passTextures();
    expectFailureSweep(a.end(), o, s);
}

} // namespace
