// Functions, inlining and the call graph of Direct3D 9 shaders compiled
// through the compile entry.
#include "compiler/frontend/tests/flow_fixture.h"

namespace
{

using Lines = std::vector<std::string>;

// Feeds the lines to the assembler one by one and returns the token vector that end() yields. The
// version string picks the shader model, so a test can use the same lines with vs_2_0 or vs_3_0.
std::vector<ULONG> assemble(const char *version, const Lines &lines)
{
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

// A subroutine: label, body lines, ret.
Lines sub(ULONG label, const Lines &body)
{
    // The number goes into the label text, so a body reaches this subroutine with "call l" plus
    // the same number. Since ret is appended whatever the body holds, an empty body still gives a
    // label and a return; tests that want a second ret add one themselves.
    Lines l = {"label l" + std::to_string(label)};
    l.insert(l.end(), body.begin(), body.end());
    l.push_back("ret");
    return l;
}

// The left operand is taken by value, so shared constants such as kBody4 stay unchanged. Both
// operands must already be Lines, since a bare brace list cannot stand beside an operator.
Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n must not be negative: the cast to size_t would turn -1 into a huge count.
Lines repeat(const std::string &line, int n)
{
    return Lines(static_cast<size_t>(n), line);
}

// Four instructions, so four calls come to 16 and six to 24, the figures in the names of the first
// two inlining cases.
const Lines kBody4 = {"mov r1, c1", "add r2, r1, c2", "mov r3, r2", "add r4, r3, c3"};
// The snapshot's text for kBody4 shows opcode and destination without sources; change both lists
// together.
const Lines kBody4Il = {"mov r1", "add r2", "mov r3", "add r4"};

class Functions : public FlowTest
{
};

// Function 0 is the main program, and label -1 marks it as starting at no label. Without calls
// there is nothing to record, so both the bit matrix and the edge list are expected empty.
TEST_F(Functions, AShaderWithoutLabelsIsOneFunctionWithoutCallGraph)
{
    ASSERT_EQ(compile(assemble("vs_2_0", {"mov r0, c0", "add r1, r0, c1"})), S_OK);
    ASSERT_EQ(snap().fns.size(), 1u);
    EXPECT_EQ(fn(0).label, -1);
    EXPECT_EQ(fn(0).il, (Lines{"mov r0", "add r1"}));
    EXPECT_EQ(fn(0).bits, 0u) << "no function bit matrix";
    EXPECT_TRUE(snap().edges.empty());
}

// One program with its expected result. The function count includes main, so 1 means that no
// subroutine was left and 2 that the callee survived as a function of its own.
struct InlineCase {
    const char *name;
    Lines program;
    bool optionBit;
    Lines mainIl; // the main program after the split
    size_t functions;
};

TEST_F(Functions, SmallSubroutinesAreInlinedAtTheirCallSites)
{
    // An inlined callnz must keep its condition, so the body appears between an if on the same
    // predicate and an endif.
    const Lines wrapped4 = Lines{"if p0.x"} + kBody4Il + Lines{"endif"};
    // The same body is inlined at a total of 16 but stays a call at 24. A second ret or a cleared
    // option bit also keeps the call. In the nested case l2 lands inside l1, giving r1, r2, r3 in
    // order.
    const InlineCase cases[] = {
        {"five nodes called four times (16)", repeat("call l1", 4) + Lines{"ret"} + sub(1, kBody4), true,
         kBody4Il + kBody4Il + kBody4Il + kBody4Il + Lines{"ret"}, 1},
        {"five nodes called six times (24)", repeat("call l1", 6) + Lines{"ret"} + sub(1, kBody4), true,
         Lines(6, "call 1") + Lines{"ret"}, 2},
        {"inlining switched off", Lines{"call l1", "ret"} + sub(1, kBody4), false, {"call 1", "ret"}, 2},
        {"two returns",
         Lines{"call l1", "ret"} + Lines{"label l1", "mov r1, c1", "ret", "mov r2, c2", "ret"},
         true,
         {"call 1", "ret"},
         2},
        {"callnz on a predicate", Lines{"callnz l1, p0.x", "ret"} + sub(1, kBody4), true,
         wrapped4 + Lines{"ret"}, 1},
        {"callnz on a negated predicate",
         Lines{"callnz l1, !p0.y", "ret"} + sub(1, {"mov r1, c1"}),
         true,
         {"if !p0.y", "mov r1", "endif", "ret"},
         1},
        {"callnz on a boolean",
         Lines{"callnz l1, b3", "ret"} + sub(1, {"mov r1, c1"}),
         true,
         {"if b3", "mov r1", "endif", "ret"},
         1},
        {"nested subroutines",
         Lines{"call l1", "ret"} + sub(1, {"mov r1, c1", "call l2", "mov r3, c3"}) + sub(2, {"mov r2, c2"}),
         true,
         {"mov r1", "mov r2", "mov r3", "ret"},
         1},
        {"an empty subroutine",
         Lines{"mov r0, c0", "call l1", "ret"} + sub(1, {}),
         true,
         {"mov r0", "ret"},
         1},
    };
    for (const InlineCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The options carry over from one case to the next, so the bit is set as well as cleared;
        // otherwise the cases after the switched-off one would run without inlining.
        if (!c.optionBit)
            options.optL &= ~0x100000u;
        else
            options.optL |= 0x100000u;
        ASSERT_EQ(compile(assemble("vs_3_0", c.program)), S_OK);
        EXPECT_EQ(snap().fns.size(), c.functions);
        EXPECT_EQ(fn(0).il, c.mainIl);
    }
}

TEST_F(Functions, ACallnzOnAPredicateThatStaysBecomesAPredicatedCall)
{
    // The second ret gives l1 two returns, which keeps it from being inlined, so the callnz has to
    // survive as a call.
    const Lines program =
        Lines{"callnz l1, !p0.z", "call l1", "ret"} + Lines{"label l1", "mov r1, c1", "ret", "ret"};
    ASSERT_EQ(compile(assemble("vs_3_0", program)), S_OK);
    ASSERT_EQ(snap().fns.size(), 2u);
    EXPECT_EQ(fn(0).il, (Lines{"(!p0.z) call 1", "call 1", "ret"}));
    EXPECT_TRUE(fn(1).flags & SC_FUNC_PREDICATED_CALL);
    EXPECT_TRUE(fn(1).flags & SC_FUNC_MANY_RETURNS);
    // Main holds two calls of l1, yet the expected count is 1 and the conditional count 0; the
    // predicated call shows in the flag tested above.
    EXPECT_EQ(fn(1).calls, 1u);
    EXPECT_EQ(fn(1).condCalls, 0u);
}

TEST_F(Functions, TheCallGraphHasAnEdgePerCallAndTheDepthsOfItsFunctions)
{
    // With inlining on, these one-line subroutines could vanish into main and leave no graph to
    // examine.
    options.optL &= ~0x100000u;
    const Lines program =
        Lines{"call l1", "callnz l2, b0", "ret"} + sub(1, {"call l2"}) + sub(2, {"mov r0, c0"});
    ASSERT_EQ(compile(assemble("vs_2_0", program)), S_OK);
    ASSERT_EQ(snap().fns.size(), 3u);
    // Edges as the IL blocks record them: caller, callee, block of the call.
    std::vector<EdgeView> edges = snap().edges;
    EXPECT_EQ(edges.size(), 3u);
    // The search leaves the order of the edges open, while the size check rules out extras. Block
    // 3 occurs under caller 0 and caller 1, so a block number identifies a call only together with
    // its caller.
    EXPECT_NE(std::find(edges.begin(), edges.end(), EdgeView{0, 1, 2, 0}), edges.end());
    EXPECT_NE(std::find(edges.begin(), edges.end(), EdgeView{0, 2, 3, 0}), edges.end());
    EXPECT_NE(std::find(edges.begin(), edges.end(), EdgeView{1, 2, 3, 0}), edges.end());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(fn(i).flags & SC_FUNC_REACHABLE) << i;
        EXPECT_FALSE(fn(i).flags & (SC_FUNC_RECURSIVE | SC_FUNC_DEEP_CALLS)) << i;
    }
    // Main calls l2 directly, which is depth 1, and also through l1, which is depth 2.
    EXPECT_EQ(fn(2).minDepth, 1u);
    EXPECT_EQ(fn(2).maxDepth, 2u);
    EXPECT_EQ(fn(1).label, 1);
    EXPECT_TRUE(fn(2).flags & SC_FUNC_CALLS_NOTHING);
    EXPECT_FALSE(fn(1).flags & SC_FUNC_CALLS_NOTHING);
    EXPECT_EQ(snap().lowestRecursion, 0xFFFFFFFFu);
}

TEST_F(Functions, RecursionIsFlaggedAndNothingIsInlined)
{
    struct {
        const char *name;
        Lines program;
        std::vector<size_t> recursive;
    } cases[] = {
        {"a subroutine calling itself", Lines{"call l1", "ret"} + sub(1, {"mov r0, c0", "call l1"}), {1}},
        {"two subroutines calling each other",
         Lines{"call l1", "ret"} + sub(1, {"call l2"}) + sub(2, {"call l1"}) + sub(3, {"mov r0, c0"}),
         {1, 2}},
    };
    // The snapshot of the last case is read again after the loop for l3, so the program that
    // defines l3 must stay last.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(compile(assemble("vs_3_0", c.program)), S_OK);
        ASSERT_GE(snap().fns.size(), 2u);
        EXPECT_EQ(fn(0).il.front(), "call 1") << "not inlined";
        // Main is on no cycle itself but leads into one, so it gets the depth flag and not the
        // recursion flag.
        EXPECT_TRUE(fn(0).flags & SC_FUNC_DEEP_CALLS);
        EXPECT_FALSE(fn(0).flags & SC_FUNC_RECURSIVE);
        // Bit 1 stands for function 1. In the second program l2 is recursive too, but main reaches
        // it through l1, so bit 2 stays clear.
        EXPECT_EQ(fn(0).bits, 1u << 1) << "main enters the recursion through l1";
        for (size_t r : c.recursive) {
            EXPECT_TRUE(fn(r).flags & SC_FUNC_RECURSIVE) << r;
            EXPECT_TRUE(fn(r).flags & SC_FUNC_DEEP_CALLS) << r;
            EXPECT_EQ(fn(r).maxDepth, 0xFFFFFFFFu) << r;
        }
        EXPECT_EQ(snap().lowestRecursion, 1u);
    }
    // The uncalled l3 of the second program is neither.
    EXPECT_FALSE(fn(3).flags & (SC_FUNC_RECURSIVE | SC_FUNC_REACHABLE));
}

TEST_F(Functions, CallsNestedDeeperThan32MakeEveryCallerDepthLimited)
{
    options.optL &= ~0x100000u;
    for (ULONG depth : {32u, 33u}) {
        SCOPED_TRACE(depth);
        Lines program = {"call l1", "ret"};
        // Each subroutine up to depth - 1 calls the next and the last is a leaf, so the leaf's
        // depth equals the chain's length.
        for (ULONG l = 1; l < depth; ++l)
            program = program + sub(l, {"call l" + std::to_string(l + 1)});
        program = program + sub(depth, {"mov r0, c0"});
        ASSERT_EQ(compile(assemble("vs_3_0", program)), S_OK);
        ASSERT_EQ(snap().fns.size(), depth + 1);
        EXPECT_EQ(fn(depth).maxDepth, depth);
        // At 32 no function is flagged. At 33, functions 0 to 32 are, and the leaf, which calls
        // nothing, is not.
        for (ULONG f = 0; f <= depth; ++f)
            EXPECT_EQ((fn(f).flags & SC_FUNC_DEEP_CALLS) != 0, depth > 32 && f < depth) << f;
    }
}

TEST_F(Functions, StrayLabelsAndCallsAreHarmless)
{
    options.optL &= ~0x100000u;
    // l7 does not exist; l1 is defined twice (calls reach the first); l2 is never called.
    const Lines program = Lines{"call l7", "call l1", "ret"} + sub(1, {"mov r1, c1"}) +
                          sub(1, {"mov r5, c5"}) + sub(2, {"mov r2, c2", "add r3, r2, c3"});
    ASSERT_EQ(compile(assemble("vs_3_0", program)), S_OK);
    ASSERT_EQ(snap().fns.size(), 4u);
    // The call of the missing l7 gives no edge, and the call of l1 is recorded in block 3.
    EXPECT_EQ(snap().edges, (std::vector<EdgeView>{{0, 1, 3, 0}}));
    EXPECT_EQ(fn(1).il, (Lines{"label 1", "mov r1", "ret"}));
    EXPECT_EQ(fn(2).il, (Lines{"label 1", "ret"})) << "the second l1 is unreachable";
    EXPECT_EQ(fn(3).il, (Lines{"label 2", "ret"})) << "only its label and its return are kept";
    EXPECT_FALSE(fn(3).flags & SC_FUNC_REACHABLE);
}

TEST_F(Functions, InliningStopsAtThirtyOneNestedCallSites)
{
    // A chain of subroutines, each called once: up to 31 call sites nest in
    // one another; a deeper one stays a call, and its callee a function.
    for (ULONG depth : {31u, 32u}) {
        SCOPED_TRACE(depth);
        Lines program = {"call l1", "ret"};
        for (ULONG l = 1; l < depth; ++l)
            program = program + sub(l, {"call l" + std::to_string(l + 1)});
        program = program + sub(depth, {"mov r0, c0"});
        ASSERT_EQ(compile(assemble("vs_3_0", program)), S_OK);
        if (depth == 31) {
            EXPECT_EQ(snap().fns.size(), 1u);
            EXPECT_EQ(fn(0).il, (Lines{"mov r0", "ret"}));
            continue;
        }
        // One remaining call keeps all 33 functions listed, even the 31 whose bodies now sit in
        // main.
        ASSERT_EQ(snap().fns.size(), depth + 1);
        EXPECT_EQ(fn(0).il, (Lines{"call 32", "ret"}));
        EXPECT_EQ(fn(32).il, (Lines{"label 32", "mov r0", "ret"}));
        EXPECT_EQ(fn(1).il, (Lines{"label 1", "ret"})) << "inlined everywhere, so unreachable";
    }
}

} // namespace
