// Basic blocks and control-flow edges of Direct3D 9 shaders compiled through
// the compile entry: the IL blocks before selection, the EU blocks and their
// edges after it, and flow that a malformed shader can hold.
#include "compiler/frontend/tests/flow_fixture.h"

namespace
{

using Lines = std::vector<std::string>;

// Each string is one instruction, handed to the assembler in order, so the flow in a test's list
// is the flow of the shader.
std::vector<ULONG> assembleBlocks(const char *version, const Lines &lines)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

// The helpers read the views of the last compile, so a test compiles first. Blocks are numbered
// within their function: 0 is the entry, 1 the exit, and code starts at 2. The argument f picks
// the function, 0 for the main program and 1 for the first subroutine.
class Blocks : public FlowTest
{
  protected:
    // Blocks of the main program from block 2, not counting removed ones.
    std::vector<BlockView> live(size_t f = 0)
    {
        std::vector<BlockView> out;
        const std::vector<BlockView> &all = fn(f).blocks;
        for (size_t i = 2; i < all.size(); ++i)
            out.push_back(all[i]);
        return out;
    }
    const BlockView &block(size_t index, size_t f = 0)
    {
        // EXPECT_LT records a failure but does not stop the test, so a bad index needs an object
        // to refer to; being static, this empty view outlives the call.
        static const BlockView none;
        EXPECT_LT(index, fn(f).blocks.size());
        return index < fn(f).blocks.size() ? fn(f).blocks[index] : none;
    }
    // A successor of -1 means no edge. The predecessors are compared as sorted lists, so their
    // order does not matter but a repeated one would count.
    void expectEdges(size_t index, LONG s0, LONG s1, std::vector<LONG> preds, size_t f = 0)
    {
        SCOPED_TRACE("block " + std::to_string(index));
        const BlockView &b = block(index, f);
        EXPECT_EQ(b.succ[0], s0);
        EXPECT_EQ(b.succ[1], s1);
        std::vector<LONG> got = b.preds;
        std::sort(got.begin(), got.end());
        std::sort(preds.begin(), preds.end());
        EXPECT_EQ(got, preds);
    }
};

TEST_F(Blocks, IlBlocksEndAtFlowAndStartAtItsClosers)
{
    options.optL &= ~0x100000u;
    // Without the second argument, compile leaves the IL blocks in the snapshot; with true it
    // leaves the EU blocks.
    ASSERT_EQ(
        compile(assembleBlocks("vs_3_0", {"mov r0, c0", "if b0", "mov r1, c1", "else", "mov r2, c2", "endif",
                                          "call l1", "mov r3, c3", "ret", "label l1", "mov r4, c4", "ret"})),
        S_OK);
    // Blocks 0 and 1, the real blocks, the spare one after them.
    std::vector<BlockView> b = live();
    // Entry b[i] is block i + 2, so these seven are blocks 2 to 8.
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(b[0].code, (Lines{"mov r0", "if b0"}));
    EXPECT_EQ(b[0].kind, SC_FLOW_IF_BOOL);
    EXPECT_EQ(b[1].code, (Lines{"mov r1"}));
    // In the IL blocks ELSE opens a block, because the branch of the IF lands there. In the EU
    // blocks it closes the IF part instead, as the jump over the ELSE part.
    EXPECT_EQ(b[2].code, (Lines{"else", "mov r2"}));
    EXPECT_EQ(b[3].code, (Lines{"endif"}));
    EXPECT_EQ(b[4].code, (Lines{"call 1"}));
    EXPECT_EQ(b[5].code, (Lines{"mov r3", "ret"})) << "the main program's last return ends no block";
    EXPECT_TRUE(b[6].code.empty());
    std::vector<BlockView> s = live(1);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].code, (Lines{"label 1", "mov r4"}));
    // A subroutine's return stands alone with its own flow kind, unlike the main program's last
    // return, which shares a block with the move before it.
    EXPECT_EQ(s[1].code, (Lines{"ret"}));
    EXPECT_EQ(s[1].kind, SC_FLOW_RET);
}

TEST_F(Blocks, OneInstructionGivesOneBlockFromEntryToExit)
{
    ASSERT_EQ(compile(assembleBlocks("vs_2_0", {"mov r0, c0"}), true), S_OK);
    // The move and the end of the program make block 2.
    EXPECT_EQ(block(2).code, (Lines{"mov r0", "end"}));
    // The only path is 0, 2, 1: the exit has number 1 although it comes last in the flow.
    expectEdges(0, 2, -1, {});
    expectEdges(2, 1, -1, {0});
    expectEdges(1, -1, -1, {2});
    // A block comes after its successors: exit 1, then 2, then entry 0.
    EXPECT_EQ(snap().postorder, (std::vector<ULONG>{1, 2, 0}));
}

TEST_F(Blocks, IfElseEndifGivesATwoWayBlockAndAJumpOverTheElsePart)
{
    ASSERT_EQ(compile(assembleBlocks("ps_3_0",
                                     {"if b0", "mov r1, c1", "else", "mov r2, c2", "endif", "mov r3, c3"}),
                      true),
              S_OK);
    EXPECT_EQ(block(2).code, (Lines{"if b0"}));
    EXPECT_EQ(block(3).code, (Lines{"mov r1", "else"}));
    EXPECT_EQ(block(4).code, (Lines{"mov r2"}));
    EXPECT_EQ(block(5).code, (Lines{"endif", "mov r3", "end"}));
    EXPECT_EQ(block(2).kind, SC_FLOW_IF_BOOL);
    expectEdges(2, 3, 4, {0});  // fall-through into the IF part, branch to the ELSE part
    expectEdges(3, 5, -1, {2}); // the ELSE jump: its target only
    // Block 3 is no predecessor here, since its jump passes over the ELSE part; both parts meet
    // again in block 5.
    expectEdges(4, 5, -1, {2});
    expectEdges(5, 1, -1, {3, 4});
}

TEST_F(Blocks, LoopsNestAndBreaksMarkTheirLoop)
{
    ASSERT_EQ(compile(assembleBlocks("vs_3_0", {"loop aL, i0", "rep i1", "breakc b0, b1", "mov r0, c0",
                                                "endrep", "endloop", "mov r1, c1"}),
                      true),
              S_OK);
    // 2 loop, 3 rep, 4 breakc, 5 mov+endrep, 6 endloop, 7 mov+end.
    EXPECT_EQ(block(2).kind, SC_FLOW_LOOP);
    EXPECT_EQ(block(3).kind, SC_FLOW_REP);
    EXPECT_EQ(block(4).kind, SC_FLOW_BREAK);
    EXPECT_EQ(block(5).kind, SC_FLOW_ENDREP);
    EXPECT_EQ(block(6).kind, SC_FLOW_ENDLOOP);
    // A loop header has two ways on: into its body, block 3, or past its closer, block 7.
    expectEdges(2, 3, 7, {0});
    // The back edge of ENDLOOP enters at block 3, the first block of the body, and not at the LOOP
    // itself, so 3 has the predecessors 2 and 6.
    expectEdges(3, 4, 6, {2, 6});
    expectEdges(4, 6, -1, {3});
    expectEdges(5, 4, -1, {}); // the break leaves nothing falling into the body's rest
    // Block 5 ends just before this one but is unreachable, so only the REP's way out and the
    // break lead here.
    expectEdges(6, 3, -1, {3, 4});
    // A header counts at the depth outside its own loop: LOOP 0, REP 1, the REP body 2. The header
    // field of a block names the innermost loop around it, so block 4 gives 3 and block 3 gives 2.
    EXPECT_EQ(block(2).depth, 0u);
    EXPECT_EQ(block(3).depth, 1u);
    EXPECT_EQ(block(3).header, 2);
    EXPECT_EQ(block(4).depth, 2u);
    EXPECT_EQ(block(4).header, 3);
    EXPECT_EQ(block(6).depth, 1u);
    EXPECT_EQ(block(7).depth, 0u);
    // The break marks only the loop it leaves, the inner REP, and not the LOOP around it.
    EXPECT_TRUE(block(3).flags & SC_BLOCK_LOOP_HAS_BREAK);
    EXPECT_FALSE(block(2).flags & SC_BLOCK_LOOP_HAS_BREAK);
    EXPECT_EQ(fn(0).loops, 2u);
    EXPECT_EQ(fn(0).deepestLoop, 2u);
    // A removed block keeps its number, kind and successor, so later indices do not shift, but it
    // loses its code and no longer counts as a predecessor of block 4.
    EXPECT_TRUE(block(5).flags & SC_BLOCK_REMOVED) << "nothing reaches the rest of the body after the break";
    EXPECT_TRUE(block(5).code.empty());
}

// Moves every BREAK's target aside, as a pass that rewrites loops does.
void saveBreakTargets(ScContext *ctx)
{
    // Subroutines are walked too, as each function has its own EU list.
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *n = ctx->work->functions[f].firstEu; n != nullptr; n = n->next)
            if (n->flowRole == SC_FLOW_BREAK && n->target != nullptr) {
                n->savedBreak = n->target;
                // The count on the target falls with the pointer that is given up, and must do so
                // before target is cleared; savedBreak holds no count of its own.
                --n->target->refCount;
                n->target = nullptr;
            }
}

TEST_F(Blocks, BreakTargetsKeptAsideComeBackWhenTheBlocksAreCut)
{
    const std::vector<ULONG> program =
        assembleBlocks("vs_3_0", {"loop aL, i0", "rep i1", "breakc b0, b1", "mov r0, c0", "endrep", "endloop",
                                  "mov r1, c1"});
    ASSERT_EQ(compile(program, true), S_OK);
    // A copy, because the compiles below are read through the same fn(0).
    const std::vector<BlockView> reference = fn(0).blocks;
    // Compares code, edges and kind; depth, header and flags are left out. Unlike expectEdges, it
    // also needs the predecessors in the same order.
    auto same = [](const std::vector<BlockView> &a, const std::vector<BlockView> &b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].code != b[i].code || a[i].succ[0] != b[i].succ[0] || a[i].succ[1] != b[i].succ[1] ||
                a[i].preds != b[i].preds || a[i].kind != b[i].kind)
                return false;
        return true;
    };
    // Saved, and the work record says so: the same blocks and edges.
    afterSelection() = [](ScContext *ctx) {
        saveBreakTargets(ctx);
        ctx->work->breakTargetsSaved = 1;
    };
    ASSERT_EQ(compile(program, true), S_OK);
    EXPECT_TRUE(same(fn(0).blocks, reference));
    expectEdges(4, 6, -1, {3});
    // Saved without the mark: the break has no target and only falls through.
    afterSelection() = saveBreakTargets;
    ASSERT_EQ(compile(program, true), S_OK);
    EXPECT_FALSE(same(fn(0).blocks, reference));
    // The break's successor moves from 6, past the ENDREP, to 5, the rest of the body, which is
    // what makes the blocks differ from the reference.
    EXPECT_EQ(block(4).succ[0], 5);
    EXPECT_EQ(block(4).succ[1], -1);
}

TEST_F(Blocks, ReturnsLeadToTheEndOfTheProgramAndCodeAfterThemGoes)
{
    options.optL &= ~0x100000u;
    ASSERT_EQ(compile(assembleBlocks("vs_3_0", {"if b0", "ret", "endif", "call l1", "ret", "mov r9, c9",
                                                "label l1", "mov r1, c1", "ret"}),
                      true),
              S_OK);
    // 2 if, 3 ret, 4 endif, 5 call, 6 ret, 7 mov r9, 8 end.
    EXPECT_EQ(block(3).code, (Lines{"ret"}));
    // The end of the program is a block of its own here because returns jump to it; without such a
    // jump it joins the code before it.
    EXPECT_EQ(block(8).code, (Lines{"end"}));
    expectEdges(3, 8, -1, {2});
    expectEdges(6, 8, -1, {5});
    EXPECT_TRUE(block(7).flags & SC_BLOCK_REMOVED);
    EXPECT_TRUE(block(7).code.empty());
    EXPECT_EQ(block(5).kind, SC_FLOW_CALL);
    // A call does not branch within its function: the block simply goes on to the next one, and
    // the call itself is recorded in the snapshot's edges.
    expectEdges(5, 6, -1, {4});
    // The subroutine's return goes to its exit block.
    EXPECT_EQ(block(3, 1).code, (Lines{"ret"}));
    expectEdges(3, 1, -1, {2}, 1);
    // The edge reads as caller function 0, called function 1, calling block 5, and 0 for not dead.
    EXPECT_NE(std::find(snap().edges.begin(), snap().edges.end(), EdgeView{0, 1, 5, 0}), snap().edges.end());
}

TEST_F(Blocks, AnUnreachablePredecessorGoesWithoutHidingTheOthers)
{
    ASSERT_EQ(compile(assembleBlocks("vs_3_0", {"if b0", "ret", "mov r0, c0", "else", "mov r1, c1", "endif",
                                                "mov r2, c2"}),
                      true),
              S_OK);
    // 2 if, 3 ret, 4 mov r0 + else (after the return: unreachable), 5 mov r1, 6 endif.
    EXPECT_TRUE(block(4).flags & SC_BLOCK_REMOVED);
    EXPECT_EQ(block(6).code, (Lines{"endif", "mov r2"}));
    // The ELSE jump in block 4 would lead here too, but it goes with its block and leaves 5 as the
    // one predecessor. The successor is 7 because the early return splits off the end of the
    // program.
    expectEdges(6, 7, -1, {5});
}

TEST_F(Blocks, ACallInAnUnreachableBlockHasItsEdgeMarkedDead)
{
    options.optL &= ~0x100000u;
    ASSERT_EQ(
        compile(assembleBlocks("vs_3_0", {"call l1", "ret", "call l1", "label l1", "mov r1, c1", "ret"}),
                true),
        S_OK);
    // 2 call, 3 ret, 4 the unreachable call, 5 end.
    EXPECT_TRUE(block(4).flags & SC_BLOCK_REMOVED);
    std::vector<EdgeView> e = snap().edges;
    EXPECT_NE(std::find(e.begin(), e.end(), EdgeView{0, 1, 2, 0}), e.end());
    // The edge of the removed call stays in the list with its last field set to 1. Both calls
    // reach the same function, so the block number, 2 or 4, tells them apart.
    EXPECT_NE(std::find(e.begin(), e.end(), EdgeView{0, 1, 4, 1}), e.end());
}

TEST_F(Blocks, UnbalancedFlowBuildsBlocksWithoutFailing)
{
    options.optL &= ~0x100000u;
    // The cases hold closers with nothing open, openers never closed, a break outside a loop, a
    // call to a label that does not exist, a label given twice and a subroutine that calls itself.
    const Lines cases[] = {
        {"endif", "else", "mov r0, c0"},
        {"if b0", "if b1", "mov r0, c0"},
        {"endloop", "endrep", "mov r0, c0", "break"},
        {"loop aL, i0", "loop aL, i0", "mov r0, c0", "breakc b0, b1"},
        {"else", "endloop", "call l5", "ret", "ret", "label l1", "endif", "label l1", "ret", "call l1"},
        {"label l1", "call l1", "ret"},
        {"ret", "ret", "ret"},
    };
    for (const Lines &c : cases) {
        SCOPED_TRACE(c.front() + " ...");
        for (bool eu : {false, true}) {
            // Only success and a taken snapshot are checked, for the IL and the EU blocks alike;
            // the shape of the blocks is left open for such flow.
            EXPECT_EQ(compile(assembleBlocks("vs_3_0", c), eu), S_OK);
            EXPECT_TRUE(snap().taken);
        }
    }
}

} // namespace
