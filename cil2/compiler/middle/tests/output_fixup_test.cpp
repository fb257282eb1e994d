// The depth-dependent position shift: where the sequence goes, which
// position it shifts, and that x moves as d = z / w and the two constants
// say, in the IL reference and compiled whole in the interpreter.
#include "compiler/core/passes.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/eu_interpreter.h"
#include "compiler/testing/il_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Snapshots taken by the hooks in fxCompile, which the tests read once the compile has returned.
// The IL copy goes to the structural checks and to the reference evaluator, the EU copy to the
// interpreter. Each compile clears and refills the one shared instance, so a reference into it
// shows the newest compile.
struct FxSeen {
    sctest::IlProgram il;      // after the fix-up
    sctest::EuProgram eu;      // after the operand legalisation
    ULONG mainLast = 0;        // opcode of the main function's last instruction after the fix-up
    bool mainLastIsListEnd = false;
};

// Static storage lets the pass hooks reach the record, as their lambdas capture nothing.
FxSeen &fxSeen()
{
    static FxSeen s;
    return s;
}

// Kept apart from the test heap because fxCompile resets the heap before it returns; FailureSweep
// takes its loop bound from here.
ULONG &fxAllocations()
{
    static ULONG n = 0;
    return n;
}

// One compile with the fix-up request; the heap is left empty (a failing
// allocation set beforehand applies).
HRESULT fxCompile(const std::vector<ULONG> &tokens, ULONG request, ULONG nearSwitch, bool wholeCompile)
{
    ScPassTable t = wholeCompile ? g_scDefaultPasses : beforeSelectionPasses();
    // The default pass runs first and its result is passed on unchanged, so the snapshot shows the
    // program after the sequence went in, even when the pass fails.
    t.insertOutputFixup = [](ScContext *ctx, ULONG arg) {
        const HRESULT hr = g_scDefaultPasses.insertOutputFixup(ctx, arg);
        fxSeen().il = sctest::IlProgram::take(ctx);
        const IlInstr *last = ctx->work->functions[0].lastIl;
        // An empty main function has no last instruction; all bits set then stands in for an
        // opcode.
        fxSeen().mainLast = last != nullptr ? last->opcode : 0xFFFFFFFFu;
        // A null next pointer means that no other function's instructions follow those of the main
        // function in the list.
        fxSeen().mainLastIsListEnd = last != nullptr && last->next == nullptr;
        return hr;
    };
    t.legalizeOperands = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.legalizeOperands(ctx);
        fxSeen().eu = sctest::EuProgram::take(ctx);
        return hr;
    };
    // Cleared before the compile, so one that fails before a hook runs can't leave the previous
    // program to be checked.
    fxSeen() = {};
    ScOptions o = passCheckOptions();
    // The array is exactly as long as the token stream, so a read past the last token leaves the
    // allocation instead of landing in a vector's spare capacity.
    std::unique_ptr<ULONG[]> exact(new ULONG[tokens.size()]);
    std::copy(tokens.begin(), tokens.end(), exact.get());
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = &o;
    args.tokens = exact.get();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.fixupRequest = request;
    args.fixupValue = nearSwitch;
    args.output = &out;
    ScContext ctx{};
    const HRESULT hr = scCompileWith(&args, &ctx, &t);
    // Results are released only after success. A failed compile has to free its own blocks, which
    // the check for live blocks below then covers.
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &o);
    EXPECT_TRUE(TestHeap::get().live.empty());
    // Read before the reset. The reset also means that a failure point set by the caller lasts for
    // one compile only.
    fxAllocations() = TestHeap::get().allocations;
    TestHeap::get().reset();
    return hr;
}

std::vector<ULONG> fxD3D9(const char *version, const std::vector<std::string> &lines)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

std::vector<ULONG> fxSm4(const char *version, const std::vector<std::string> &lines)
{
    Sm4Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

// Each comparison adds 0 or 1. The tests count opcode 41 this way: one copy of the sequence holds
// two, or three with the near switch.
ULONG fxCount(const sctest::IlProgram &p, ULONG opcode)
{
    ULONG n = 0;
    for (const IlInstr &i : p.instrs)
        n += i.opcode == opcode;
    return n;
}

// The register the sequence adds to: the destination of its ADDs into x
// that read it too.
std::pair<ULONG, ULONG> fxShifted(const sctest::IlProgram &p)
{
    // The first match decides. Sums into temporaries are skipped, and the source must be of the
    // same register type as the destination.
    for (const IlInstr &i : p.instrs)
        if (i.opcode == 2 && i.dst[0].type != IL_REG_TEMP && i.src[0].type == i.dst[0].type)
            return {i.dst[0].type, i.dst[0].reg};
    // A pair that equals none of the expected registers, so a missing sequence fails the
    // comparison.
    return {0xFFFF, 0xFFFF};
}

// The position sits in o1 behind an ordinary output, so shifting simply the first output would be
// noticed.
const std::vector<std::string> kVs4 = {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_output_siv o1.xyzw, position",
                                       "dcl_temps 1", "mov o0, v0", "mov o1, v0", "ret"};

TEST(OutputFixup, PlacementAndPosition)
{
    // SM4 vertex shader ending in RET: before the RET; the position is o1.
    ASSERT_EQ(fxCompile(fxSm4("vs_4_0", kVs4), 1, 0, false), S_OK);
    // This reference follows the shared record: the next fxCompile replaces what it shows, so the
    // checks on this program have to come before it.
    const sctest::IlProgram &a = fxSeen().il;
    EXPECT_EQ(a.instrs.back().opcode, IL_OP_SM4_RET);
    EXPECT_EQ(fxCount(a, 41), 2u);
    EXPECT_EQ(fxShifted(a), std::make_pair(ULONG(IL_REG_SM4_OUTPUT), ULONG(1)));
    // The near-range switch adds one more test.
    ASSERT_EQ(fxCompile(fxSm4("vs_4_0", kVs4), 1, 1, false), S_OK);
    EXPECT_EQ(fxCount(fxSeen().il, 41), 3u);
    // Direct3D 9 without RET: at the end, which the main function now ends at.
    ASSERT_EQ(fxCompile(fxD3D9("vs_2_0", {"dcl 0, v0", "mov oPos, v0"}), 1, 0, false), S_OK);
    EXPECT_EQ(fxSeen().il.instrs.back().opcode, 43u);
    EXPECT_EQ(fxSeen().mainLast, 43u);
    EXPECT_TRUE(fxSeen().mainLastIsListEnd);
    // No position declaration: the Direct3D 9 position register.
    EXPECT_EQ(fxShifted(fxSeen().il), std::make_pair(ULONG(IL_REG_RASTOUT), ULONG(0)));
    // Version 3.0 declares it: o2.
    ASSERT_EQ(fxCompile(fxD3D9("vs_3_0", {"dcl 0, v0", "dcl 5, o0", "dcl 0, o2", "mov o0, v0", "mov o2, v0"}), 1,
                        0, false),
              S_OK);
    EXPECT_EQ(fxShifted(fxSeen().il), std::make_pair(ULONG(IL_REG_TEXCRDOUT), ULONG(2)));
    // Without the request nothing is inserted.
    ASSERT_EQ(fxCompile(fxSm4("vs_4_0", kVs4), 0, 0, false), S_OK);
    EXPECT_EQ(fxCount(fxSeen().il, 41), 0u);
}

TEST(OutputFixup, GeometryShaderGetsOneCopyPerEmit)
{
    const std::vector<ULONG> gs = fxSm4(
        "gs_4_0", {"dcl_input v[3][0].xyzw", "dcl_output_siv o0.xyzw, position", "dcl_temps 1", "mov o0, v[0][0]",
                   "emit", "mov o0, v[1][0]", "emit", "mov o0, v[2][0]", "emit_then_cut", "ret"});
    ASSERT_EQ(fxCompile(gs, 1, 0, false), S_OK);
    const sctest::IlProgram &p = fxSeen().il;
    // Two for each of the three copies, one copy per emitted vertex; emit_then_cut counts as an
    // emit.
    EXPECT_EQ(fxCount(p, 41), 6u);
    // Each copy ends right before its EMIT.
    for (size_t i = 0; i < p.instrs.size(); ++i)
        if (p.instrs[i].opcode == 147 || p.instrs[i].opcode == 148) {
            // Keeps the index i - 1 below within the list.
            ASSERT_GT(i, 1u);
            EXPECT_EQ(p.instrs[i - 1].opcode, 43u);
        }
}

TEST(OutputFixup, PixelShadersAreNeverChanged)
{
    ScPassTable t = beforeSelectionPasses();
    // The pass is called directly from this hook, right after the functions are split, so the test
    // exercises the pass's own handling of pixel shaders.
    t.splitFunctions = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.splitFunctions(ctx);
        const sctest::IlProgram before = sctest::IlProgram::take(ctx);
        EXPECT_EQ(scInsertOutputFixup(ctx, 1), S_OK);
        EXPECT_EQ(sctest::IlProgram::take(ctx).instrs.size(), before.instrs.size());
        return hr;
    };
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(fxD3D9("ps_2_0", {"dcl 0x0, t0", "mov oC0, t0"}), &o, t), S_OK);
}

// The shift as written: d = z / w, s = w x K0.w x K1.x.
double fxExpected(const double pos[4], const double k0[4], double k1x, bool nearSwitch)
{
    const double d = pos[2] / pos[3], s = pos[3] * k0[3] * k1x;
    double x = pos[0];
    // Tested on its own ahead of the far cases; as K0.y lies below K0.z, at most one of them
    // applies. At d = 0.1 the term is -0.2 * 0.3 / -0.9, which moves x from 0.3 to 0.367.
    if (nearSwitch && d < k0[1])
        x += s * (2 * k0[1] - 2 * d) / (d - 2 * k0[1] + k0[0]);
    if (d >= k0[2])
        x += s;
    else if (d > k0[1])
        x += s * (2 * d - 2 * k0[1]) / (d - 2 * k0[1] + k0[2]);
    return x;
}

struct FxDepth {
    float z;
    bool nearSwitch;
};

const float kK0[4] = {-0.5f, 0.25f, 0.75f, 0.1f};
const float kK1[4] = {-1.0f, 0, 0, 0};
// With w = 2 these give d = 0.1, 0.5 and 0.9: below K0.y, on the far ramp and past K0.z. The near
// switch changes the result only for the first.
const std::vector<FxDepth> kDepths = {{0.2f, false}, {0.2f, true}, {1.0f, false}, {1.0f, true},
                                      {1.8f, false}, {1.8f, true}};

TEST(OutputFixup, ShiftFollowsTheFormulaInTheReference)
{
    for (const bool sm4 : {false, true})
        for (const FxDepth &c : kDepths) {
            SCOPED_TRACE(std::string(sm4 ? "sm4 " : "d3d9 ") + std::to_string(c.z) + (c.nearSwitch ? " near" : ""));
            const std::vector<ULONG> tokens =
                sm4 ? fxSm4("vs_4_0", kVs4) : fxD3D9("vs_3_0", {"dcl 0, v0", "dcl 0, o0", "mov o0, v0"});
            ASSERT_EQ(fxCompile(tokens, 1, c.nearSwitch ? 1 : 0, false), S_OK);
            sctest::IlReference ref(fxSeen().il);
            const float pos[4] = {0.3f, -0.4f, c.z, 2.0f};
            ref.setRegister(IL_REG_INPUT, 0, pos);
            if (sm4) {
                // The SM4 form reads K0 and K1 as two consecutive four-word registers of a buffer,
                // so the floats are copied bit for bit; the Direct3D 9 form reads them from
                // constant registers 0 and 1.
                std::vector<ULONG> words(8);
                std::memcpy(words.data(), kK0, 16);
                std::memcpy(words.data() + 4, kK1, 16);
                ref.setBuffer(16, words);
            } else {
                ref.setRegister(IL_REG_CONST_FILE3, 0, kK0);
                ref.setRegister(IL_REG_CONST_FILE3, 1, kK1);
            }
            ASSERT_TRUE(ref.run()) << ref.error();
            double got[4];
            ASSERT_TRUE(ref.get(sm4 ? IL_REG_SM4_OUTPUT : IL_REG_TEXCRDOUT, sm4 ? 1 : 0, got));
            const double p[4] = {pos[0], pos[1], pos[2], pos[3]};
            const double k0[4] = {kK0[0], kK0[1], kK0[2], kK0[3]};
            EXPECT_NEAR(got[0], fxExpected(p, k0, kK1[0], c.nearSwitch), 1e-6);
            // Only x may move. The other components are compared exactly, since widening a float
            // to double loses nothing.
            EXPECT_EQ(got[1], p[1]);
            EXPECT_EQ(got[2], p[2]);
            EXPECT_EQ(got[3], p[3]);
        }
}

// Compiled whole: the interpreter with K0 and K1 in the constants the
// internal registers were bound to.
TEST(OutputFixup, ShiftFollowsTheFormulaInTheInterpreter)
{
    for (const FxDepth &c : kDepths) {
        SCOPED_TRACE(std::to_string(c.z) + (c.nearSwitch ? " near" : ""));
        ASSERT_EQ(fxCompile(fxD3D9("vs_2_0", {"dcl 0, v0", "mov oPos, v0"}), 1, c.nearSwitch ? 1 : 0, true), S_OK);
        const sctest::EuProgram &prog = fxSeen().eu;
        // Both registers must have been bound before the casts below, where a negative number
        // would become a huge register index.
        ASSERT_GE(prog.icbMap[0], 0);
        ASSERT_GE(prog.icbMap[1], 0);
        sctest::EuInterpreter x(prog);
        x.setConstant(static_cast<ULONG>(prog.icbMap[0]), kK0);
        x.setConstant(static_cast<ULONG>(prog.icbMap[1]), kK1);
        const float pos[4] = {0.3f, -0.4f, c.z, 2.0f};
        // Every lane gets the same position, so reading lane 0 alone is enough.
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
            ASSERT_TRUE(x.setInput(SC_USAGE_POSITION, 0, lane, pos));
        ASSERT_TRUE(x.run()) << x.error();
        float got[4];
        ASSERT_TRUE(x.output(SC_USAGE_POSITION, 0, 0, got));
        const double p[4] = {pos[0], pos[1], pos[2], pos[3]};
        const double k0[4] = {kK0[0], kK0[1], kK0[2], kK0[3]};
        EXPECT_NEAR(got[0], fxExpected(p, k0, kK1[0], c.nearSwitch), 1e-5);
        EXPECT_EQ(got[3], pos[3]);
    }
    // SM4 programs select the Direct3D 9 opcodes of the sequence too.
    EXPECT_EQ(fxCompile(fxSm4("vs_4_0", kVs4), 1, 1, true), S_OK);
}

TEST(OutputFixup, FailureSweep)
{
    // Every allocation fails in turn: E_OUTOFMEMORY, never a half sequence.
    const std::vector<ULONG> tokens = fxSm4("vs_4_0", kVs4);
    TestHeap::get().reset();
    ASSERT_EQ(fxCompile(tokens, 1, 1, false), S_OK);
    const ULONG total = fxAllocations();
    ASSERT_GT(total, 0u);
    for (ULONG n = 0; n < total; ++n) {
        TestHeap::get().reset();
        // Set again on each turn, after the reset, because fxCompile resets the heap at its end.
        TestHeap::get().failAt = static_cast<LONG>(n);
        const HRESULT hr = fxCompile(tokens, 1, 1, false);
        ASSERT_TRUE(hr == E_OUTOFMEMORY || hr == S_OK) << "allocation " << n;
        // A compile may survive a failed allocation, but then all three tests of the near-switch
        // sequence must be there.
        if (hr == S_OK) {
            EXPECT_EQ(fxCount(fxSeen().il, 41), 3u) << "allocation " << n;
        }
    }
    TestHeap::get().reset();
}

} // namespace
// A geometry shader keeps its driver-constant block in a constant buffer:
// compiled whole, each emitted position is shifted by the two registers
// read from where the block starts in that buffer.
TEST(OutputFixup, GeometryShiftReadsTheBlockFromItsBuffer)
{
    const std::vector<ULONG> gs = fxSm4(
        "gs_4_0", {"dcl_input v[3][0].xyzw", "dcl_inputprimitive triangle", "dcl_outputtopology trianglestrip",
                   "dcl_maxout 3", "dcl_output_siv o0.xyzw, position", "mov o0, v[0][0]", "emit", "mov o0, v[1][0]",
                   "emit", "mov o0, v[2][0]", "emit_then_cut", "ret"});
    for (const FxDepth &c : kDepths) {
        // The near switch is left out here: the compile below passes 0 for it, and the expected
        // value is computed without it.
        if (c.nearSwitch)
            continue;
        SCOPED_TRACE(std::to_string(c.z));
        ASSERT_EQ(fxCompile(gs, 1, 0, true), S_OK);
        const sctest::EuProgram &prog = fxSeen().eu;
        // Guards the index below; the block is described by the last of the SM4 banks.
        ASSERT_GE(prog.banks.size(), size_t(SC_CONST_BANKS_SM4));
        const ScConstBank &block = prog.banks[SC_CONST_BANKS_SM4 - 1];
        ASSERT_EQ(block.flags & 0x4u, 0u) << "the block is in a buffer";
        // Room up to and including the block's two registers, zero ahead of them. If the block
        // began at register 3, there would be 20 words, with K0 at words 12 to 15 and K1 at 16 to
        // 19.
        std::vector<ULONG> words(4 * (block.firstRegister + 2u), 0);
        std::memcpy(&words[4 * block.firstRegister], kK0, 16);
        std::memcpy(&words[4 * block.firstRegister + 4], kK1, 16);
        sctest::EuInterpreter x(prog);
        x.setBuffer(block.bankNumber, words);
        // The vertices differ in x and y but share z and w, so all three move by the same amount:
        // at z = 1.0 by -0.133, which takes 0.9 to 0.767.
        const float pos[3][4] = {{0.3f, -0.4f, c.z, 2.0f}, {-0.6f, 0.1f, c.z, 2.0f}, {0.9f, 0.5f, c.z, 2.0f}};
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
            for (ULONG v = 0; v < 3; ++v)
                x.setInputSlot(0, lane, pos[v], v);
        ASSERT_TRUE(x.run()) << x.error();
        const std::vector<ULONG> &out = x.emitted(0);
        // Three vertices of four words each, as the position is the only output; vertex v
        // therefore starts at word 4 * v.
        ASSERT_EQ(out.size(), 12u);
        const double k0[4] = {kK0[0], kK0[1], kK0[2], kK0[3]};
        for (ULONG v = 0; v < 3; ++v) {
            float got[4];
            std::memcpy(got, &out[4 * v], 16);
            const double p[4] = {pos[v][0], pos[v][1], pos[v][2], pos[v][3]};
            EXPECT_NEAR(got[0], fxExpected(p, k0, kK1[0], false), 1e-5) << "vertex " << v;
            EXPECT_EQ(got[1], pos[v][1]);
            EXPECT_EQ(got[3], pos[v][3]);
        }
    }
}
