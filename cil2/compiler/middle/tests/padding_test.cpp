// Loop-entry padding: the placeholder at the head of a Direct3D 10 loop
// becomes a NOP that keeps a value written before the loop six slots from
// its reader at the loop's start, or goes.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/regalloc/tests/ra_harness.h"

#include <string>
#include <vector>

namespace
{

#define SM4_VERTEX ((SC_KIND_VERTEX << 16) | 0x0400u)

// Block 2: the writers; 3: the placeholder; 4: the body with its closing
// jump; 5: the end.
class Padding : public ::testing::Test, public RaHarness
{
  protected:
    void TearDown() override { close(); }

    // writers: instructions ahead of the loop (the first writes temp(1));
    // reader: where in the body temp(1) is first read (-1 never).
    void build(ULONG version, ULONG writers, LONG reader)
    {
        open(version, 1, 64, 4000000);
        const LONG pre = newBlock(0);
        edge(0, 0, pre);
        add(0, pre, temp(1), in(0, 0), in(0, 1));
        for (ULONG i = 1; i < writers; ++i)
            add(0, pre, temp(2 + i), in(0, 1), in(0, 2));
        const LONG head = newBlock(0, SC_FLOW_LOOP);
        edge(0, pre, head);
        placeholder = emit(0, head, EU_IB);
        placeholder->flowRole = SC_FLOW_LOOP;
        placeholder->condCode = 0;
        placeholder->flags = EU_F_LOOP_OR_END | EU_F_LOOP_PLACEHOLDER;
        ctx->work->functions[0].blocks[head].flags |= SC_BLOCK_LOOP_PLACEHOLDER;
        body = newBlock(0, SC_FLOW_ENDLOOP);
        edge(0, head, body);
        for (LONG i = 0; i < 4; ++i)
            add(0, body, out(0, static_cast<ULONG>(i)), i == reader ? temp(1) : in(0, 3), in(0, 2));
        jump = emit(0, body, EU_IB);
        jump->flowRole = SC_FLOW_ENDLOOP;
        jump->condCode = 7;
        jump->target = placeholder;
        jump->targetBlock = head;
        placeholder->refCount = 1;
        placeholder->loopEnd = jump;
        edge(0, body, head);
        const LONG tail = newBlock(0);
        edge(0, head, tail, 1);
        finish(tail);
        placeholder->target = ctx->work->functions[0].blocks[tail].firstEu;
    }

    EuInstr *placeholder = nullptr, *jump = nullptr;
    LONG body = -1;
};

TEST_F(Padding, AReadOfTheValueJustBeforeTheLoopGetsSixSlots)
{
    build(SM4_VERTEX, 1, 0);
    scPadLatencyNops(ctx.get(), 0);
    EXPECT_EQ(placeholder->opcode, EU_NOP);
    EXPECT_EQ(placeholder->src[0].kind, EU_KIND_IMMEDIATE);
    EXPECT_EQ(placeholder->src[0].reg, 5u); // 8 - 2 slots
    EXPECT_EQ(placeholder->flowRole, SC_FLOW_NONE);
    EXPECT_EQ(jump->targetBlock, body);
    EXPECT_EQ(jump->target, ctx->work->functions[0].blocks[body].firstEu);
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
}

TEST_F(Padding, FartherReadsNeedLess)
{
    // Writer two steps before the placeholder, reader the third body instruction: 8 - 5.
    build(SM4_VERTEX, 2, 2);
    scPadLatencyNops(ctx.get(), 0);
    EXPECT_EQ(placeholder->opcode, EU_NOP);
    EXPECT_EQ(placeholder->src[0].reg, 2u);
}

TEST_F(Padding, IndependentNeighboursRemoveThePlaceholder)
{
    build(SM4_VERTEX, 1, -1);
    const LONG head = placeholder->block;
    EuInstr *first = ctx->work->functions[0].blocks[body].firstEu;
    scPadLatencyNops(ctx.get(), 0);
    const ScBlock &h = ctx->work->functions[0].blocks[head];
    EXPECT_EQ(h.firstEu, nullptr);
    EXPECT_TRUE(h.flags & SC_BLOCK_REMOVED);
    EXPECT_EQ(h.kind, SC_FLOW_NONE);
    EXPECT_EQ(jump->targetBlock, body);
    EXPECT_EQ(jump->target, first);
    for (EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
        EXPECT_NE(in, placeholder);
}

// The validator asks for exact branch counts: one too many on an ordinary
// instruction fails, as one too few does; a never-taken branch (the
// placeholder) may keep more, since a branch to it going leaves its count.
TEST_F(Padding, TheValidatorAsksForExactCounts)
{
    build(SM4_VERTEX, 1, -1);
    scNodeAddRef(placeholder->target); // the fixture's exit branch, counted
    EuInstr *first = ctx->work->functions[0].blocks[body].firstEu;
    const LONG base = placeholder->refCount;
    auto check = [&] {
        ScValidation v;
        return scValidate(ctx.get(), &v) == S_OK ? ScCheck::none : v.check;
    };
    ASSERT_EQ(check(), ScCheck::none);
    ++first->refCount;
    EXPECT_EQ(check(), ScCheck::branchCount);
    --first->refCount;
    ++placeholder->refCount;
    EXPECT_EQ(check(), ScCheck::none);
    placeholder->refCount = base - 1;
    EXPECT_EQ(check(), ScCheck::branchCount);
    placeholder->refCount = base;
}

// Counts are checked however many instructions the pool holds: one past the
// first 8,192 ids with a count no branch accounts for fails, as does one
// such branch more than its count.
TEST_F(Padding, CountsPastTheFirstIdsAreChecked)
{
    build(SM4_VERTEX, 1, -1);
    scNodeAddRef(placeholder->target);
    for (ULONG i = 0; i < 8200; ++i) {
        ULONG index = 0;
        ASSERT_NE(scPoolAlloc(&ctx->euPool, ctx.get(), &index), nullptr);
    }
    EuInstr *late = jump;
    ASSERT_EQ(scInsertEuInstr(&late, 1, ctx.get(), nullptr), S_OK);
    ASSERT_GE(late->id, 8192u);
    late->opcode = EU_FADD;
    auto check = [&] {
        ScValidation v;
        return scValidate(ctx.get(), &v) == S_OK ? ScCheck::none : v.check;
    };
    ASSERT_EQ(check(), ScCheck::none);
    late->refCount = 1;
    EXPECT_EQ(check(), ScCheck::branchCount);
    late->refCount = 0;
    EuInstr *first = ctx->work->functions[0].blocks[body].firstEu;
    first->target = late;
    EXPECT_EQ(check(), ScCheck::branchCount);
    first->target = nullptr;
}

TEST_F(Padding, ShaderModelThreeIsLeftAlone)
{
    build(RA_VERTEX_30, 1, 0);
    scPadLatencyNops(ctx.get(), 0);
    EXPECT_EQ(placeholder->opcode, EU_IB);
    EXPECT_EQ(jump->target, placeholder);
}

// A whole SM4 compile: across every loop entry, no value reaches a reader
// closer than six slots (a NOP of count k fills k + 1).
struct PaddingSeen {
    ULONG placeholdersBefore = 0, nops = 0;
    std::string fault;
};
PaddingSeen g_paddingSeen;

bool reads(const EuInstr &r, const EuInstr &w)
{
    if (w.dst.kind != EU_KIND_GENERAL && w.dst.kind != EU_KIND_PREDICATE)
        return false;
    for (ULONG k = 0; k < 3; ++k) {
        const bool present = k == 0   ? (r.opcode & EU_OP_HAS_SRC0) != 0
                             : k == 1 ? (r.opcode & EU_OP_HAS_SRC1) != 0
                                      : EU_OP_LOW(r.opcode) <= 0x300;
        if (present && r.src[k].kind == w.dst.kind && r.src[k].reg == w.dst.reg)
            return true;
    }
    return false;
}

void paddingSeen(ScContext *ctx, ULONG function)
{
    for (EuInstr *in = ctx->work->functions[function].firstEu; in != nullptr; in = in->next)
        g_paddingSeen.placeholdersBefore += (in->flags & EU_F_LOOP_PLACEHOLDER) != 0;
    g_scDefaultPasses.padLatencyNops(ctx, function);
    ScFunction &f = ctx->work->functions[function];
    std::vector<EuInstr *> list;
    for (EuInstr *in = f.firstEu; in != nullptr; in = in->next)
        list.push_back(in);
    // Slot of each instruction.
    std::vector<ULONG> slot(list.size());
    ULONG s = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        slot[i] = s;
        s += list[i]->opcode == EU_NOP ? list[i]->src[0].reg + 1 : 1;
        g_paddingSeen.nops += list[i]->opcode == EU_NOP;
    }
    for (size_t j = 0; j < list.size(); ++j) {
        if (list[j]->flowRole != SC_FLOW_ENDLOOP || list[j]->targetBlock < 0)
            continue;
        const EuInstr *start = scValidBlock(&f, list[j]->targetBlock)->firstEu;
        size_t r0 = 0;
        while (r0 < list.size() && list[r0] != start)
            ++r0;
        // The loop is entered from the instructions before its first one.
        for (size_t r = r0; r < list.size() && slot[r] < slot[r0] + 6; ++r)
            for (size_t w = r0; w-- > 0 && list[w]->flowRole == 0;)
                if (reads(*list[r], *list[w]) && slot[r] - slot[w] < 6 && g_paddingSeen.fault.empty())
                    g_paddingSeen.fault = "instruction " + std::to_string(list[r]->id) + " reads " +
                                          std::to_string(list[w]->id) + " " +
                                          std::to_string(slot[r] - slot[w]) +
                                          " slots after it across a loop entry";
    }
}

TEST(PaddingCompile, NoReadWithinSixSlotsAcrossAnSm4LoopEntry)
{
    TestHeap::get().reset();
    g_paddingSeen = PaddingSeen{};
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_output o0.xyzw", "mov r1.x, l(0)",
                          "add r0, v0, v1", "loop", "mul r0, r0, v1", "ige r1.y, r1.x, l(3)",
                          "breakc_nz r1.y", "iadd r1.x, r1.x, l(1)", "endloop", "mov o0, r0"})
        a(l);
    ScOptions options = testOptions();
    ScPassTable table = g_scDefaultPasses;
    table.padLatencyNops = paddingSeen;
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    EXPECT_GE(g_paddingSeen.placeholdersBefore, 1u);
    EXPECT_EQ(g_paddingSeen.fault, "");
    TestHeap::get().reset();
}

// A loop that always breaks: its closing jump is unreachable and goes with
// its block before the padding, which then leaves the loop's first
// instruction counted only by the branches still in the list.
std::string g_countsAfterPadding;
void paddingCounts(ScContext *ctx, ULONG function)
{
    g_scDefaultPasses.padLatencyNops(ctx, function);
    if (g_countsAfterPadding.empty())
        g_countsAfterPadding = exactBranchCounts(ctx);
}

TEST(PaddingCompile, ARemovedClosingJumpIsNotRetargeted)
{
    TestHeap::get().reset();
    g_countsAfterPadding.clear();
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "mov r0, v0", "loop", "if_nz v0.x",
                          "breakc_nz v0.y", "add r0, r0, v0", "endif", "break", "endloop", "mov o0, r0"})
        a(l);
    ScOptions options = testOptions();
    ScPassTable table = g_scDefaultPasses;
    table.padLatencyNops = paddingCounts;
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    EXPECT_EQ(g_countsAfterPadding, "");
    TestHeap::get().reset();
}

} // namespace
