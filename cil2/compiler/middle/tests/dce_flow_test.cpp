// Dead-code paths no front end reaches today, shown on compiled programs a
// step hook shapes: a packed 1/w moving out of an emptied pixel input, and
// the uniform-flow marking of loops with a counted head, REP loops and
// exits aimed elsewhere.
#include "compiler/core/defuse.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/deadcode/deadcode.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

sctest::PassCheckRun compileOnce(const std::vector<ULONG> &tokens, ScOptions o, ScStepCheck hook)
{
    sctest::PassCheckSetup s;
    s.chained = hook;
    TestHeap::get().reset();
    sctest::PassCheckRun r = sctest::passCheckCompile(
        tokens, o, s.table, s, [&o](ScContext *ctx, ScShaderOutput *out) { releaseClientResults(ctx, out, &o); });
    EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks left";
    TestHeap::get().reset();
    return r;
}

// ---- A packed 1/w leaves an emptied input --------------------------------

// Where the hook packs the divisor before dead code runs, and what it saw
// after: the register each reciprocal reads, and the place's state.
struct PackRig {
    ULONG divisor = 0;             // slot 48's component: centre, centroid, sample
    ULONG slot = 0, component = 0; // the place it is packed into
    bool extraReader = false;      // a product reads the divisor itself as well
    ULONG watchSlot = 0, watchComponent = 0;
    std::vector<ULONG> readers; // after dead code: registers reading 1/w
    UCHAR watchedMark = 0;
    bool watchedDeclared = false;
    UCHAR packedMark = 0xFF; // the mark left on the packed place
};
PackRig g_pack;

constexpr ULONG kDivisorSlot = 48;

void packDivisor(ScContext *ctx, ScStep step, ULONG function)
{
    checkListsAfterStep(ctx, step, function);
    if ((step != ScStep::strengthReduceLoops && step != ScStep::eliminateDeadCode) || ctx->work == nullptr ||
        ctx->work->functions == nullptr)
        return;
    ScFunction &fn = ctx->work->functions[0];
    const ULONG place = scInputReg(g_pack.slot, g_pack.component, false);
    if (step == ScStep::strengthReduceLoops) {
        // The divide's reciprocal of slot 48 reads the packed place instead.
        for (EuInstr *in = fn.firstEu; in != nullptr; in = in->next) {
            if (in->opcode != EU_RCP || !scIsInputRegister(in->src[0].reg) ||
                (in->src[0].reg - SC_REG_INPUT_BASE) / 4 != kDivisorSlot)
                continue;
            const ULONG k = (in->src[0].reg - SC_REG_INPUT_BASE) % 4;
            if (k != g_pack.divisor)
                continue;
            ScIoComponent &from = ctx->inputs.slots[kDivisorSlot]->c[k];
            from.flags = static_cast<USHORT>(from.flags & ~SC_IOC_PRESENT);
            ctx->inputs.slots[g_pack.slot]->c[g_pack.component].mark |= static_cast<UCHAR>(0x10u * (k + 1));
            in->src[0].reg = place;
            for (EuInstr *m = in->next; g_pack.extraReader && m != nullptr; m = m->next)
                if (m->opcode == EU_FMUL && m->src[1].reg == in->dst.reg) {
                    m->src[1].reg = place;
                    break;
                }
        }
    } else if (step == ScStep::eliminateDeadCode) {
        g_pack.readers.clear();
        for (const EuInstr *in = fn.firstEu; in != nullptr; in = in->next)
            for (ULONG j = 0; j < 2; ++j)
                if (euSourcePresent(in, j) && scIsInputRegister(in->src[j].reg) &&
                    (in->src[j].reg - SC_REG_INPUT_BASE) / 4 != kDivisorSlot &&
                    (in->opcode == EU_RCP || (j == 1 && in->opcode == EU_FMUL)))
                    g_pack.readers.push_back(in->src[j].reg);
        const ScIoComponent &w = ctx->inputs.slots[g_pack.watchSlot]->c[g_pack.watchComponent];
        g_pack.watchedMark = w.mark & 0x30u;
        g_pack.watchedDeclared = (w.flags & SC_IOC_PRESENT) != 0;
        g_pack.packedMark = ctx->inputs.slots[g_pack.slot]->c[g_pack.component].mark & 0x30u;
    }
}

// A divisor packed into a component of an input that dead code empties
// moves beside the divided components of the first slot interpolated where
// its 1/w is taken, or stays declared where it is when no slot has room.
// Every reader follows it: the program computes what one compiled with the
// divisor packed at the new place from the start computes.
TEST(DeadCode, PackedReciprocalLeavesAnEmptiedInput)
{
    struct Case {
        const char *name;
        std::vector<std::string> inputs; // v1 is read, the last one is not
        ULONG divisor;                   // slot 48's component packed
        ULONG slot;                      // the emptied input it is packed into (component z)
        ULONG toSlot, toComponent;       // where it ends
        bool extraReader;
    };
    const Case cases[] = {
        {"centre", {"linear v1.xy", "linear v2.xy"}, 0, 2, 1, 2, false},
        {"centreReadTwice", {"linear v1.xy", "linear v2.xy"}, 0, 2, 1, 2, true},
        {"centroidPassesACentreSlot", {"linear v1.xy", "linear_centroid v3.xy", "linear_centroid v2.xy"}, 1, 2, 3, 2,
         false},
        {"samplePassesACentroidSlot", {"linear_centroid v1.xy", "linear_sample v3.xy", "linear_sample v2.xy"}, 2, 2, 3,
         2, false},
        // Every divided component of the centre sits in a full slot.
        {"noRoomStaysDeclared", {"linear v1.xyzw", "linear v2.xy"}, 0, 2, 2, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto tokensFor = [&c]() {
            Sm4Asm a("ps_4_0");
            for (const std::string &i : c.inputs)
                a("dcl_input_ps " + i);
            a("dcl_output o0.xyzw")("dcl_temps 2")("add r1.xy, v2.xyxx, v1.xyxx");
            if (c.inputs.size() == 3)
                a("add r0.xy, v1.xyxx, v3.xyxx")("mov o0, r0.xyxy");
            else
                a(c.inputs[0].find("xyzw") != std::string::npos ? "mov o0, v1" : "mov o0, v1.xyxy");
            return a.end();
        };
        const std::vector<ULONG> tokens = tokensFor();
        ScOptions o = passCheckOptions();
        const auto packAt = [&c](ULONG slot, ULONG component) {
            g_pack = PackRig{};
            g_pack.divisor = c.divisor;
            g_pack.slot = slot;
            g_pack.component = component;
            g_pack.extraReader = c.extraReader;
            g_pack.watchSlot = c.toSlot;
            g_pack.watchComponent = c.toComponent;
        };
        // Packed at the emptied input, then moved by dead code.
        packAt(c.slot, 2);
        const sctest::PassCheckRun moved = compileOnce(tokens, o, packDivisor);
        ASSERT_EQ(moved.hr, S_OK) << "after step " << static_cast<int>(moved.lastStep);
        const ULONG at = scInputReg(c.toSlot, c.toComponent, false);
        ASSERT_FALSE(g_pack.readers.empty());
        for (const ULONG r : g_pack.readers)
            EXPECT_EQ(r, at);
        EXPECT_EQ(g_pack.readers.size(), c.extraReader ? 2u : 1u);
        EXPECT_NE(g_pack.watchedMark, 0);
        const bool stays = c.toSlot == c.slot;
        EXPECT_EQ(g_pack.watchedDeclared, stays);
        EXPECT_EQ(g_pack.packedMark != 0, stays);
        // Packed at the new place from the start.
        packAt(c.toSlot, c.toComponent);
        const sctest::PassCheckRun direct = compileOnce(tokens, o, packDivisor);
        ASSERT_EQ(direct.hr, S_OK);
        sctest::PassCheckSetup s;
        for (const unsigned seed : s.seeds)
            EXPECT_EQ(sctest::passCompare(moved.program, direct.program, seed, s), "") << "seed " << seed;
    }
}

// ---- Uniform flow through counted loops and REP loops ------------------------

// How the hook shapes the program for the marking alone: not at all, or
// with its loop count read from an input.
enum class LoopRig { none, perLaneCount };

struct LoopMarks {
    LoopRig rig = LoopRig::none;
    bool marking = false;
    ULONG kinds = 0, blocks = 0, inside = 0; // marked block kinds, blocks, blocks inside a loop
    bool exitPastLoop = false;               // every BREAK aims past its loop's closing branch, none kept aside
    std::string counts;                      // the branch-count check after marking
};
LoopMarks g_loop;

void markLoops(ScContext *ctx, ScStep step, ULONG function)
{
    checkListsAfterStep(ctx, step, function);
    if (step != ScStep::eliminateDeadCode || ctx->work == nullptr || ctx->work->functions == nullptr)
        return;
    ScFunction &fn = ctx->work->functions[0];
    if (!g_loop.marking)
        return;
    // The count's first value read from an input while the marking looks.
    EuInstr *count = nullptr;
    EuSource kept{};
    for (EuInstr *in = fn.firstEu; g_loop.rig == LoopRig::perLaneCount && in != nullptr; in = in->next)
        if (in->flowRole == SC_FLOW_LOOP)
            for (EuInstr *d = fn.firstEu; d != in && count == nullptr; d = d->next)
                if (d->opcode == EU_FMOV && d->dst.reg == in->src[0].reg && d->src[0].kind == EU_KIND_CONST) {
                    count = d;
                    kept = d->src[0];
                    d->src[0].kind = EU_KIND_GENERAL;
                    d->src[0].reg = SC_REG_INPUT_BASE;
                }
    ASSERT_EQ(scResetDefUseOf(ctx, 0), S_OK);
    ASSERT_EQ(scBuildDefUse(ctx, 0), S_OK);
    scMarkUniformFlow(ctx);
    scReleaseDefUse(ctx);
    if (count != nullptr)
        count->src[0] = kept;
    g_loop.kinds = g_loop.blocks = g_loop.inside = 0;
    for (ULONG b = 2; b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID); ++b)
        if ((fn.blocks[b].flags & SC_BLOCK_UNIFORM_BRANCH) && fn.blocks[b].lastEu != nullptr) {
            g_loop.kinds |= 1u << std::min<LONG>(fn.blocks[b].kind, 31);
            ++g_loop.blocks;
            g_loop.inside += fn.blocks[b].loopId >= 0;
        }
    g_loop.exitPastLoop = true;
    for (const EuInstr *in = fn.firstEu; in != nullptr; in = in->next)
        if (in->flowRole == SC_FLOW_BREAK) {
            const LONG head = fn.blocks[in->block].loopId;
            const ScBlock *end = testLoopBlock(fn, head, SC_FLOW_ENDLOOP);
            end = end != nullptr ? end : testLoopBlock(fn, head, SC_FLOW_ENDREP);
            g_loop.exitPastLoop = g_loop.exitPastLoop && end != nullptr && in->target == end->lastEu->next &&
                                  in->savedBreak == nullptr;
        }
    g_loop.counts = exactBranchCounts(ctx);
}

// Counted loops mark as uniform when every value their head tests and
// every exit is uniform: head, end, exits and the IFs inside are marked. A
// per-lane exit or count, and a REP loop, leave everything up to the
// loop's end unmarked; the IF after the loop is marked in every case.
// Marking never changes what the program computes.
TEST(DeadCode, CountedAndRepeatedLoopsMarkAlike)
{
    constexpr ULONG kIf = 1u << SC_FLOW_IF_BOOL, kHead = 1u << SC_FLOW_LOOP,
                    kEnd = 1u << SC_FLOW_ENDLOOP, kExit = 1u << SC_FLOW_BREAK;
    struct Case {
        const char *name;
        const char *loop;
        std::vector<const char *> exit;
        const char *end; // the loop's head, exit and end lines
        LoopRig rig;
        ULONG kinds, blocks, inside;
    };
    const std::vector<const char *> uniformExit = {"if b3", "break", "endif"};
    const Case cases[] = {
        {"uniformExit", "loop aL, i0", uniformExit, "endloop", LoopRig::none, kIf | kHead | kEnd | kExit, 6, 4},
        {"perLaneExit", "loop aL, i0", {"breakc_gt r0.x, c1.x"}, "endloop", LoopRig::none, kIf, 1, 0},
        {"perLaneCount", "loop aL, i0", uniformExit, "endloop", LoopRig::perLaneCount, kIf, 1, 0},
        {"repeated", "rep i1", uniformExit, "endrep", LoopRig::none, kIf, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        D3D9Asm a("ps_3_0");
        for (const char *l : {"defi i0, 3, 0, 1, 0", "defi i1, 3, 0, 0, 0", "dcl 0x80000005, v0", "mov r0, c0",
                              c.loop, "if b0", "add r0, r0, v0", "endif"})
            a(l);
        for (const char *l : c.exit)
            a(l);
        for (const char *l : {"add r0, r0, c5", c.end, "if b1", "mul r0, r0, c2", "endif", "mov oC0, r0"})
            a(l);
        const std::vector<ULONG> tokens = a.end();
        sctest::PassCheckRun runs[2];
        for (const bool marking : {false, true}) {
            g_loop = LoopMarks{};
            g_loop.rig = marking ? c.rig : LoopRig::none;
            g_loop.marking = marking;
            runs[marking] = compileOnce(tokens, passCheckOptions(), markLoops);
            ASSERT_EQ(runs[marking].hr, S_OK) << "after step " << static_cast<int>(runs[marking].lastStep);
        }
        EXPECT_EQ(g_loop.kinds, c.kinds);
        EXPECT_EQ(g_loop.blocks, c.blocks);
        EXPECT_EQ(g_loop.inside, c.inside);
        EXPECT_EQ(g_loop.counts, "");
        EXPECT_TRUE(g_loop.exitPastLoop);
        sctest::PassCheckSetup s;
        for (const unsigned seed : s.seeds)
            EXPECT_EQ(sctest::passCompare(runs[1].program, runs[0].program, seed, s), "") << "seed " << seed;
    }
}

} // namespace
