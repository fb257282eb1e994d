// The list validator over a real compile: a shader with a subroutine, an IF
// and a loop goes through the parse, the split, the call graph and both kinds
// of blocks; at one step a case breaks one invariant by hand, the validator
// must name that condition and its object, and the case mends what it broke
// before the compile goes on. The printer's text of a small compile is fixed.
#include "compiler/core/il_list.h"
#include "compiler/core/work_tables.h"
#include "compiler/frontend/tests/flow_fixture.h"

#include <functional>
#include <set>

namespace
{

// One row of the table below. breakIt changes the compile's lists in place and returns the closure
// that undoes that change. The closure holds raw pointers into the context, so it must run while
// the same compile still stands at that step.
struct Broken {
    const char *name;
    bool atIlBlocks; // at the IL blocks (before selection), else at the ordered EU blocks
    std::function<std::function<void()>(ScContext *)> breakIt; // returns the mend
    ScCheck expect;
    // The cases that break the IL list as a whole expect -1 in both fields, which is the report
    // when no function or block is concerned. -2 makes the test skip the comparison.
    LONG function; // expected object, -2 when any
    LONG block;
};

ScFunction &fnRec(ScContext *c, ULONG i)
{
    return c->work->functions[i];
}
// A whole block's predecessor list, given back as it was.
std::function<void()> restorePreds(ScBlock *b)
{
    // The whole array is saved, not just the used part: a case may overwrite the -1 that ends the
    // list, and the old end could not be found again from the changed data.
    std::vector<LONG> saved(b->pred, b->pred + SC_MAX_PREDECESSORS);
    return [b, saved] { std::copy(saved.begin(), saved.end(), b->pred); };
}
// The first EU node of a block that holds a MOV, and that block.
EuInstr *someMove(ScContext *c, LONG *blockOut)
{
    // Function 0 holds the main program. Without a MOV the result is null and *blockOut keeps its
    // value. The cases dereference the result directly, so the test shader must keep a mov in its
    // main part.
    ScFunction &f = fnRec(c, 0);
    for (EuInstr *n = f.firstEu; n != nullptr; n = n->next)
        if (n->opcode == EU_MOV) {
            *blockOut = n->block;
            return n;
        }
    return nullptr;
}
// The value is copied at the moment of the call, so restore has to be called before the field is
// changed. T is copied whole, which lets one mend cover a structure with several changed members.
template <typename T> std::function<void()> restore(T *at)
{
    T saved = *at;
    return [at, saved] { *at = saved; };
}

// Sets *at to value; the returned mend puts the old value back.
template <typename T, typename V> std::function<void()> setFor(T *at, V value)
{
    // Taken before the assignment, which would otherwise be what the mend puts back.
    std::function<void()> mend = restore(at);
    *at = value;
    return mend;
}

// The table is built before any compile exists, so the lambdas capture nothing and find their
// nodes through the context they are given.
const Broken kCases[] = {
    {"IlFirstNodeWithPredecessor", true,
     [](ScContext *c) { return setFor(&c->ilHead->prev, c->ilHead->next); }, ScCheck::ilFirstHasPrev, -1, -1},
    {"IlBrokenBackLink", true, [](ScContext *c) { return setFor(&c->ilHead->next->prev, nullptr); },
     ScCheck::ilBackLink, -1, -1},
    {"IlNodeOfAnotherContext", true,
     [](ScContext *c) {
         IlInstr *n = c->ilHead->next->next;
         return setFor(&n->context, nullptr);
     },
     ScCheck::ilOwner, -1, -1},
    {"IlGuardOutsideThePredicates", true,
     [](ScContext *c) {
         IlInstr *n = c->ilHead->next;
         // Two members of the guard change, so the whole structure is saved.
         auto mend = restore(&n->pred);
         n->pred.flags |= IL_PRED_ON;
         n->pred.reg = 3;
         return mend;
     },
     ScCheck::ilPredicate, -1, -1},
    {"IlFunctionWithoutLastNode", true, [](ScContext *c) { return setFor(&fnRec(c, 1).lastIl, nullptr); },
     ScCheck::ilFunctionEnds, 1, -1},
    {"IlFunctionEndingBeforeItStarts", true,
     [](ScContext *c) { return setFor(&fnRec(c, 1).lastIl, c->ilHead); }, ScCheck::ilFunctionRange, 1, -1},
    {"IlFunctionOnADetachedLoop", true,
     [](ScContext *c) {
         // The loose node is its own successor, so a walk from firstIl meets neither lastIl nor a
         // null link. The validator has to notice the circle instead of walking on for ever. The
         // mend opens the circle and then puts the real first node back.
         IlInstr *loose = scNewIlInstr(c);
         loose->next = loose;
         auto mend = restore(&fnRec(c, 1).firstIl);
         fnRec(c, 1).firstIl = loose;
         return [mend, loose] {
             loose->next = nullptr;
             mend();
         };
     },
     ScCheck::ilCycle, 1, -1},
    {"IlBlockNodeOfAnotherFunction", true,
     [](ScContext *c) {
         // Blocks 0 and 1 are the entry and the exit and hold no code, as the printed text at the
         // end of the file shows, so block 2 is the first one with a node to change.
         IlInstr *n = fnRec(c, 0).blocks[2].firstIl;
         return setFor(&n->function, 1);
     },
     ScCheck::ilNodeFunction, 0, 2},
    {"EuFirstNodeWithPredecessor", false,
     [](ScContext *c) {
         // Only the head's prev changes. The forward links still run from firstEu to lastEu.
         EuInstr *first = fnRec(c, 0).firstEu;
         return setFor(&first->prev, fnRec(c, 0).lastEu);
     },
     ScCheck::euEnds, 0, -1},
    {"EuBrokenBackLink", false,
     [](ScContext *c) {
         EuInstr *second = fnRec(c, 0).firstEu->next;
         return setFor(&second->prev, second);
     },
     ScCheck::euBackLink, 0, -1},
    {"EuLastNodeOfAnotherList", false,
     [](ScContext *c) { return setFor(&fnRec(c, 0).lastEu, fnRec(c, 1).lastEu); }, ScCheck::euUnterminated, 0,
     -1},
    {"EuNodeOfAnotherFunction", false,
     [](ScContext *c) {
         EuInstr *n = fnRec(c, 0).firstEu->next;
         return setFor(&n->function, 1);
     },
     ScCheck::euOwner, 0, -1},
    {"BlockWithoutLastNode", false,
     [](ScContext *c) { return setFor(&fnRec(c, 0).blocks[2].lastEu, nullptr); }, ScCheck::blockEnds, 0, 2},
    {"BlockNodeNamingAnotherBlock", false,
     [](ScContext *c) {
         EuInstr *n = fnRec(c, 0).blocks[3].firstEu;
         return setFor(&n->block, 2);
     },
     ScCheck::blockMember, 0, 3},
    {"SuccessorPastTheBlocks", false,
     [](ScContext *c) { return setFor(&fnRec(c, 0).blocks[2].succ[0], 500); }, ScCheck::blockSuccessor, 0, 2},
    {"PredecessorPastTheBlocks", false,
     [](ScContext *c) {
         ScBlock &b = fnRec(c, 0).blocks[3];
         auto mend = restorePreds(&b);
         ULONG i = 0;
         // The list ends at the first -1. The bad number takes that slot and so counts as one more
         // listed predecessor.
         while (b.pred[i] != -1)
             ++i;
         b.pred[i] = 500;
         return mend;
     },
     ScCheck::blockPredecessor, 0, 3},
    {"PredecessorWithoutTheEdge", false,
     [](ScContext *c) {
         // Block 1 exists, so its number passes as a block. What must fail is the comparison with
         // block 1's successors, which do not name block 3.
         ScBlock &b = fnRec(c, 0).blocks[3];
         auto mend = restorePreds(&b);
         ULONG i = 0;
         while (b.pred[i] != -1)
             ++i;
         b.pred[i] = 1; // the exit block has no successor
         return mend;
     },
     ScCheck::blockEdgeMirror, 0, 3},
    {"CallEdgeToAMissingFunction", false,
     [](ScContext *c) {
         // The call to l1 gives function 0 an edge, so callees is a usable index here and not the
         // -1 of an empty list.
         ScCallEdge &e = c->work->callEdges[fnRec(c, 0).callees];
         return setFor(&e.function, 99);
     },
     ScCheck::callEdgeFunction, 0, -2},
    {"CallEdgeListInACircle", false,
     [](ScContext *c) {
         // The edge names itself as the next one, so a walk that only looked for -1 would not end.
         const LONG head = fnRec(c, 0).callees;
         ScCallEdge &e = c->work->callEdges[head];
         return setFor(&e.next, head);
     },
     ScCheck::callEdgeLink, 0, -1},
    {"CallMissingFromTheCalleesList", false, [](ScContext *c) { return setFor(&fnRec(c, 1).callers, -1); },
     ScCheck::callEdgeMirror, 0, -2},
    {"SelfCallWithoutTheRecursionFlag", false,
     [](ScContext *c) {
         // The self-call goes in through the normal routine and not by hand, so that what is left
         // to report is the missing recursion flag. Putting back the edge count and both list
         // heads takes the edge out again.
         ScWork *w = c->work;
         auto count = restore(&w->callEdgeCount);
         auto callees = restore(&fnRec(c, 1).callees);
         auto callers = restore(&fnRec(c, 1).callers);
         fnRec(c, 1).flags |= SC_FUNC_REACHABLE;
         EXPECT_EQ(scAddCallEdge(c, 1, 1, 2, 2), S_OK);
         return [count, callees, callers] {
             count();
             callees();
             callers();
         };
     },
     ScCheck::recursionFlag, 1, 2},
    {"RecursiveFunctionWithABoundedDepth", false,
     [](ScContext *c) {
         auto mend = restore(&fnRec(c, 1).flags);
         fnRec(c, 1).flags |= SC_FUNC_RECURSIVE;
         fnRec(c, 1).maxDepth = 1;
         return mend;
     },
     ScCheck::recursionDepth, 1, -1},
    {"OperandOfAnUnknownKind", false,
     [](ScContext *c) {
         LONG b = -1;
         EuInstr *n = someMove(c, &b);
         return setFor(&n->dst.kind, 77);
     },
     ScCheck::operandKind, 0, -2},
    {"GeneralRegisterOutsideItsSpaces", false,
     [](ScContext *c) {
         LONG b = -1;
         EuInstr *n = someMove(c, &b);
         return setFor(&n->src[0].reg, 0xCDCDCDCDu);
     },
     ScCheck::generalRegister, 0, -2},
    {"ConditionOutsideThePredicates", false,
     [](ScContext *c) {
         LONG b = -1;
         EuInstr *n = someMove(c, &b);
         auto mend = restore(&n->cond[1]);
         n->cond[1].flags = EU_COND_ACTIVE;
         n->cond[1].reg = 0x7FFFFFFFu;
         return mend;
     },
     ScCheck::predicateRegister, 0, -2},
};

// The hooks put into the pass table capture nothing, so the running case and its results reach
// them through static accessors. Two compiles of this fixture therefore must not run at the same
// time.
class Validate : public FlowTest, public ::testing::WithParamInterface<Broken>
{
  protected:
    static const Broken *&current()
    {
        static const Broken *c = nullptr;
        return c;
    }
    static ScValidation &seen()
    {
        static ScValidation v;
        return v;
    }
    static HRESULT &before()
    {
        static HRESULT hr;
        return hr;
    }
    // The order matters. The first validation shows that the lists were whole, the second records
    // what the break caused, and the mend must come last because the remaining passes use the same
    // lists. The second return value is dropped; the test judges by seen().
    static void breakAndCheck(ScContext *ctx)
    {
        before() = scValidate(ctx, nullptr);
        std::function<void()> mend = current()->breakIt(ctx);
        scValidate(ctx, &seen());
        mend();
    }

    HRESULT compileBroken(const Broken &c)
    {
        current() = &c;
        // The statics outlive a case, so they are reset here. Starting before() at E_FAIL makes
        // the test fail if the hook never runs, where a leftover S_OK would hide it.
        seen() = ScValidation{};
        before() = E_FAIL;
        options.optL &= ~SC_OPT_L_INLINING; // the subroutine stays a function
        ScPassTable table = frontEndPasses();
        table.iselRun = selectOnePerNode;
        // The flag picks the pass whose place the check takes. Either hook does nothing else, so
        // the program goes on as it was.
        if (c.atIlBlocks)
            table.lowerPredicateIf = [](ScContext *ctx) {
                breakAndCheck(ctx);
                return S_OK;
            };
        else
            table.peepholeRewrites = [](ScContext *ctx, ULONG mode) {
                // The pass is handed a mode; the case acts on mode 0 and leaves the lists alone
                // for others.
                if (mode == 0)
                    breakAndCheck(ctx);
            };
        // The shader supplies what the cases rely on: the if and the loop give branching blocks
        // with several predecessors, the call gives an edge from function 0 to function 1, and the
        // movs give operands to damage.
        D3D9Asm a("vs_3_0");
        for (const char *line :
             {"mov r0, c0", "if b0", "mov r1, c1", "else", "mov r2, c2", "endif", "call l1", "loop aL, i0",
              "mov r3, c3", "endloop", "ret", "label l1", "mov r4, c4", "ret"})
            a(line);
        return compileExactCopy(a.end(), &options, table);
    }
};

TEST_P(Validate, NamesTheBrokenConditionAndItsObject)
{
    const Broken &c = GetParam();
    // An S_OK here also shows that the mend worked, since the compile had to finish on the mended
    // lists.
    ASSERT_EQ(compileBroken(c), S_OK);
    EXPECT_EQ(before(), S_OK) << "the lists hold before the case breaks them";
    EXPECT_EQ(seen().check, c.expect) << seen().message;
    if (c.function != -2) {
        EXPECT_EQ(seen().function, c.function) << seen().message;
    }
    if (c.block != -2) {
        EXPECT_EQ(seen().block, c.block) << seen().message;
    }
    // rfind with position 0 looks for a match at the very start, so a result of 0 means that the
    // message begins with the condition's name.
    EXPECT_EQ(std::string(seen().message).rfind(scCheckName(c.expect), 0), 0u) << seen().message;
    // A message about the IL list as a whole carries function -1 and need not name one.
    if (seen().function >= 0) {
        EXPECT_NE(std::string(seen().message).find("function " + std::to_string(seen().function)),
                  std::string::npos)
            << seen().message;
    }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(EachCondition, Validate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Broken> &i) { return std::string(i.param.name); });

TEST(ValidateNames, EveryConditionHasItsOwnName)
{
    std::set<std::string> names;
    // The loop relies on the conditions being numbered from 0 without gaps up to
    // predicateRegister. A condition added after that one stays untested until the bound moves.
    for (ULONG i = 0; i <= static_cast<ULONG>(ScCheck::predicateRegister); ++i)
        EXPECT_TRUE(names.insert(scCheckName(static_cast<ScCheck>(i))).second) << i;
    // A value outside the enumeration must still give printable text and not a null pointer.
    EXPECT_STREQ(scCheckName(static_cast<ScCheck>(1000)), "?");
}

class Print : public FlowTest
{
  protected:
    static std::string &text()
    {
        static std::string t;
        return t;
    }
};

TEST_F(Print, OneStableLinePerRecord)
{
    ScPassTable table = frontEndPasses();
    table.iselRun = selectOnePerNode;
    // The text is taken inside the compile, while the context and its lists still exist, and kept
    // in the static string for the comparison afterwards.
    table.peepholeRewrites = [](ScContext *ctx, ULONG mode) {
        if (mode == 0)
            text() = listsText(ctx);
    };
    D3D9Asm a("vs_2_0");
    a("mov r0, c0");
    a("if b0");
    a("mov r1, c1");
    a("endif");
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    // Any change to the printer's format or to the block numbering must be repeated here. The
    // branch shows how to read it: eu 1 ends block 2 and goes to eu 3, the first node of block 4,
    // which is where the endif lies. Block 3, the body of the if, is the other successor.
    const std::string expect = "il 0 f0 b2 op 1 dst t0:0.15 src t2:0.0123\n"
                               "il 1 f0 b2 op 40 src t14:0.0123\n"
                               "il 2 f0 b3 op 1 dst t0:1.15 src t2:1.0123\n"
                               "il 3 f0 b4 op 43\n"
                               "function 0 label -1 flags 0x00000040 il 0..3 eu 0..4\n"
                               "  block 0 flags 0x00000001 kind 0 succ 2 -1 pred\n"
                               "  block 1 flags 0x00000003 kind 0 succ -1 -1 pred 4\n"
                               "  block 2 flags 0x00000003 kind 1 eu 0..1 succ 3 4 pred 0\n"
                               "  block 3 flags 0x00000003 kind 0 eu 2..2 succ 4 -1 pred 2\n"
                               "  block 4 flags 0x00000003 kind 21 eu 3..4 succ 1 -1 pred 2 3\n"
                               "  block 5 flags 0x00000009 kind 0 succ -1 -1 pred\n"
                               "  eu 0 f0 b2 MOV dst k0:0x00000000 src k0:0x00000000\n"
                               "  eu 1 f0 b2 B src k0:0x00000000 src k0:0x00000000 flow 1 -> 3 block 4\n"
                               "  eu 2 f0 b3 MOV dst k0:0x00000000 src k0:0x00000000\n"
                               "  eu 3 f0 b4 MOV dst k0:0x00000000 src k0:0x00000000\n"
                               "  eu 4 f0 b4 JUMP flow 21\n";
    EXPECT_EQ(text(), expect);
}

} // namespace
