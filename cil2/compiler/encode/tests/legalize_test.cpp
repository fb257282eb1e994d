// Operand legalisation on hand-built blocks.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/encode/encode.h"
#include "compiler/testing/eu_interpreter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// Builds short instruction lists by hand, runs scLegalizeOperands over the whole context and
// checks which loads were put in front of which instruction. The fixture holds one program with
// one open block; op appends to that block, and opcodes reads back the function's list afterwards.
// Tests keep pointers to the instructions they emitted and compare them after the call, so the
// step has to edit instructions in place and link loads around them. The parameterised suites
// reuse this setup, while the last suite runs an interpreter before and after to show that the
// computed values stay the same.
class Legalize : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        h.open(kVs, 1);
        block = h.newBlock(0);
    }
    void TearDown() override { h.close(); }
    ScContext *c() { return h.ctx.get(); }
    // Appends to whatever block the member names at that moment, so a test moves on to a new block
    // by assigning the member. constPos starts at 1 so that a test can see legalisation change it
    // to 0.
    EuInstr *op(ULONG opcode, LONG k0, ULONG r0, LONG k1, ULONG r1)
    {
        EuInstr *in = h.emit(0, block, opcode);
        in->dst.kind = EU_KIND_GENERAL;
        in->dst.reg = 4;
        in->src[0].kind = k0;
        in->src[0].reg = r0;
        in->src[1].kind = k1;
        in->src[1].reg = r1;
        in->constPos = 1;
        return in;
    }
    // Walks the function's list across block borders, so one expected vector covers the order
    // inside blocks and between them.
    std::vector<ULONG> opcodes() const
    {
        std::vector<ULONG> v;
        for (EuInstr *in = h.ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            v.push_back(in->opcode);
        return v;
    }
    DfHarness h;
    LONG block = 0;
};

TEST_F(Legalize, SecondConstantOfAnAddIsLoaded)
{
    EuInstr *add = op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    // Two constants meet in one add: register 8 stays in source 0, and register 12 goes through a
    // move into a temporary. constPos therefore drops from 1 to 0, the position of the constant
    // that is left.
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMOV, EU_FADD}));
    EXPECT_EQ(add->src[0].kind, EU_KIND_CONST);
    EXPECT_EQ(add->src[0].reg, 8u);
    EXPECT_EQ(add->constPos, 0);
    EXPECT_EQ(add->src[1].kind, EU_KIND_GENERAL);
    const EuInstr *mv = add->prev;
    EXPECT_EQ(mv->src[0].kind, EU_KIND_CONST);
    EXPECT_EQ(mv->src[0].reg, 12u);
    EXPECT_EQ(add->src[1].reg, mv->dst.reg);
    // The block starts with the load now, and its branches follow.
    EXPECT_EQ(c()->work->functions[0].blocks[block].firstEu, mv);
}

TEST_F(Legalize, LoadsAreReusedWithinTheBlockOnly)
{
    EuInstr *a = op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    // Shares just its second constant, 12, with the add before it. Its first constant, 16, can
    // stay in place, so this add needs no load of its own.
    EuInstr *b = op(EU_FADD, EU_KIND_CONST, 16, EU_KIND_CONST, 12);
    block = h.newBlock(0);
    EuInstr *other = op(EU_FADD, EU_KIND_CONST, 16, EU_KIND_CONST, 12);
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    // Three adds need two loads: the first block loads 12 once for both of its adds, and the
    // second block loads it again.
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMOV, EU_FADD, EU_FADD, EU_FMOV, EU_FADD}));
    EXPECT_EQ(b->src[1].reg, a->src[1].reg);
    // The third add reads a different temporary although the constant is the same, so a remembered
    // load must be forgotten at the block's border.
    EXPECT_NE(other->src[1].reg, a->src[1].reg);
}

// One immediate operand, placed in source k, with register 7 in the other source. A loaded case
// expects a separate move immediate in front and an unchanged opcode; the others expect the
// immediate to stay inside the instruction.
struct ImmCase {
    const char *name;
    ULONG opcode;
    ULONG k;
    ULONG value;
    ULONG expectedOpcode; // of the instruction
    bool loaded;
};
class LegalizeImmediate : public Legalize, public ::testing::WithParamInterface<ImmCase>
{
};
TEST_P(LegalizeImmediate, IntoTheImmediateFormOrLoaded)
{
    const ImmCase &k = GetParam();
    EuInstr *in = k.k == 0 ? op(k.opcode, EU_KIND_IMMEDIATE, k.value, EU_KIND_GENERAL, 7)
                           : op(k.opcode, EU_KIND_GENERAL, 7, EU_KIND_IMMEDIATE, k.value);
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(in->opcode, k.expectedOpcode);
    if (k.loaded) {
        // Stops the test here if no load was made, because the following checks read through prev.
        ASSERT_NE(in->prev, nullptr);
        EXPECT_EQ(in->prev->opcode, EU_MOVIMM);
        EXPECT_EQ(in->prev->src[0].reg, k.value);
        // A loaded immediate keeps its position: the temporary replaces it in the same source, and
        // the operands are not exchanged.
        EXPECT_EQ(in->src[k.k].kind, EU_KIND_GENERAL);
    } else {
        EXPECT_EQ(in->prev, nullptr);
        // The immediate form holds its value in source 1 whichever side it came from. In
        // SwappedFromSource0 the 5 starts in source 0 and register 7 in source 1, and both must
        // have changed places.
        EXPECT_EQ(in->src[1].kind, EU_KIND_IMMEDIATE);
        EXPECT_EQ(in->src[1].reg, k.value);
        EXPECT_EQ(in->src[0].reg, 7u);
    }
}
// Source1 and TooWide use the same opcode and position, so the value alone decides between them: 5
// goes into the immediate form, while 0x10000, which needs 17 bits, is loaded.
INSTANTIATE_TEST_SUITE_P(Cases, LegalizeImmediate,
                         ::testing::Values(ImmCase{"Source1", 0x828F0B40u, 1, 5, 0x824B1240u, false},
                                           ImmCase{"SwappedFromSource0", 0x828F0B40u, 0, 5, 0x824B1240u,
                                                   false},
                                           ImmCase{"NotSwappable", 0x828F0B00u, 0, 5, 0x828F0B00u, true},
                                           ImmCase{"TooWide", 0x828F0B40u, 1, 0x10000, 0x828F0B40u, true},
                                           ImmCase{"NoImmediateForm", EU_FADD, 1, 3, EU_FADD, true}),
                         [](const auto &i) { return std::string(i.param.name); });

// The move's word holds the bare value: a negated immediate keeps its
// negation on the reader, and a scalar run reads the value in each position.
TEST_F(Legalize, LoadedImmediateKeepsTheModifierAndCoversTheRun)
{
    EuInstr *in = op(EU_FADD, EU_KIND_GENERAL, 8, EU_KIND_IMMEDIATE, 0x3F800000u);
    in->runCount = 2;
    in->src[1].modifier = 1;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_MOVIMM, EU_FADD}));
    const EuInstr *mv = in->prev;
    EXPECT_EQ(mv->src[0].reg, 0x3F800000u);
    EXPECT_EQ(mv->src[0].modifier, 0u);
    // The run count goes over to the move, so a single move fills all the registers that the add's
    // run reads from source 1.
    EXPECT_EQ(mv->runCount, 2u);
    EXPECT_EQ(in->src[1].kind, EU_KIND_GENERAL);
    EXPECT_EQ(in->src[1].reg, mv->dst.reg);
    EXPECT_EQ(in->src[1].modifier, 1u);
}

TEST_F(Legalize, LiteralVectorIsLoadedPerComponent)
{
    EuInstr *in = op(EU_FADD, EU_KIND_GENERAL, 8, EU_KIND_IMMEDIATE_VECTOR, 0);
    // The run count gives the positions after the first. A count of 1 covers two positions, so
    // imm[0] and imm[1] each get a move, and imm[2] and imm[3] are not loaded.
    in->runCount = 1;
    in->src[1].imm[0] = 11;
    in->src[1].imm[1] = 22;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_MOVIMM, EU_MOVIMM, EU_FADD}));
    const EuInstr *x = in->prev->prev, *y = in->prev;
    EXPECT_EQ(x->src[0].reg, 11u);
    EXPECT_EQ(y->src[0].reg, 22u);
    // The temporaries must be neighbours in component order, because the add names the first one
    // and its run steps on from there.
    EXPECT_EQ(y->dst.reg, x->dst.reg + 1);
    EXPECT_EQ(in->src[1].reg, x->dst.reg);
}

// A load in front of a subroutine's first instruction: the main program's
// call reaches the load.
TEST(LegalizeCalls, TheCallReachesALoadInFrontOfTheSubroutine)
{
    // Opens its own harness rather than using the fixture, since the case needs two functions: a
    // main program that calls and a body that is called.
    DfHarness h;
    h.open(kVs, 2);
    const LONG main = h.newBlock(0), body = h.newBlock(1);
    EuInstr *call = h.emit(0, main, EU_BL);
    EuInstr *first = h.emit(1, body, EU_FADD);
    first->dst.kind = EU_KIND_GENERAL;
    first->dst.reg = 4;
    first->src[0].kind = EU_KIND_CONST;
    first->src[0].reg = 8;
    first->src[1].kind = EU_KIND_CONST;
    first->src[1].reg = 12;
    first->constPos = 1;
    // The call is tied to the body by hand, through both the target pointer and the target's
    // reference count, so that legalisation has a branch to move when it changes the body's first
    // instruction.
    call->target = first;
    first->refCount = 1;
    ASSERT_EQ(scLegalizeOperands(h.ctx.get()), S_OK);
    const EuInstr *entry = h.ctx->work->functions[1].firstEu;
    ASSERT_NE(entry, first);
    EXPECT_EQ(entry->opcode, EU_FMOV);
    // A call still aimed at the add would jump over the move, and the add would then read a
    // temporary that was not loaded.
    EXPECT_EQ(call->target, entry);
    h.close();
}

// Loads of a group member go in front of the group, never past the block's start.
TEST_F(Legalize, GroupMembersLoadInFrontOfTheGroup)
{
    EuInstr *head = op(EU_FMUL, EU_KIND_GENERAL, 1, EU_KIND_GENERAL, 2);
    head->flags |= EU_F_CHAIN_HEAD;
    head->chainCount = 1;
    EuInstr *member = op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    member->flags |= EU_F_CHAIN_HEAD;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    // The load belongs to the second instruction but stands before the multiply. Directly in front
    // of its reader it would split the pair.
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMOV, EU_FMUL, EU_FADD}));
    EXPECT_EQ(head->prev, c()->work->functions[0].blocks[block].firstEu);
}

// A group whose first member is not in the block: the walk back stops at
// the block's start, and the block starts with the load.
TEST_F(Legalize, GroupWalkStopsAtTheBlockStart)
{
    EuInstr *before = op(EU_FMUL, EU_KIND_GENERAL, 1, EU_KIND_GENERAL, 2);
    // Gives the last instruction of the previous block the same group flag. A walk back that
    // looked at the flag alone would run on into that block and put the load there.
    before->flags |= EU_F_CHAIN_HEAD;
    block = h.newBlock(0);
    EuInstr *first = op(EU_FMUL, EU_KIND_GENERAL, 1, EU_KIND_GENERAL, 2);
    first->flags |= EU_F_CHAIN_HEAD;
    EuInstr *member = op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    member->flags |= EU_F_CHAIN_HEAD;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMUL, EU_FMOV, EU_FMUL, EU_FADD}));
    const EuInstr *load = first->prev;
    EXPECT_EQ(load->prev, before);
    // The load's own block number must match its place in the list, as must the block's first
    // instruction checked below.
    EXPECT_EQ(load->block, block);
    EXPECT_EQ(c()->work->functions[0].blocks[block].firstEu, load);
}

TEST_F(Legalize, AnUnconditionalBranchDropsItsSources)
{
    EuInstr *br = op(EU_B, EU_KIND_IMMEDIATE, 1, EU_KIND_CONST, 4);
    br->condCode = 7;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    // Neither the immediate nor the constant causes a load. Both sources are reset to the general
    // kind, so nothing is left in them for legalisation to place.
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_B}));
    EXPECT_EQ(br->src[0].kind, EU_KIND_GENERAL);
    EXPECT_EQ(br->src[1].kind, EU_KIND_GENERAL);
}

// A literal-table register: the whole register in one move that repeats
// over the reader's run, or one move per component of the run, each reading
// the component it stands for.
struct LiteralCase {
    const char *name;
    ULONG whole, run, selector, modifier;
    // Expected number of moves: one for a whole register, otherwise run + 1.
    ULONG moves;
};
class LegalizeLiteral : public Legalize, public ::testing::WithParamInterface<LiteralCase>
{
};
TEST_P(LegalizeLiteral, LoadsThroughMoveImmediates)
{
    const LiteralCase &k = GetParam();
    ScLiteral table[2] = {};
    // The operand names entry 1 and not entry 0, so the check that each move reads register 1
    // shows that the table index was carried over. The four values differ from each other.
    table[1].values[0] = 10;
    table[1].values[1] = 11;
    table[1].values[2] = 12;
    table[1].values[3] = 13;
    table[1].whole = k.whole;
    c()->literals = table;
    c()->literalCount = 2;
    EuInstr *in = op(EU_FADD, EU_KIND_GENERAL, 8, EU_KIND_PATCH, 1);
    in->runCount = k.run;
    in->src[1].swizzle[0] = static_cast<UCHAR>(k.selector);
    in->src[1].modifier = k.modifier;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    std::vector<ULONG> expected(k.moves, EU_MOVIMM);
    expected.push_back(EU_FADD);
    EXPECT_EQ(opcodes(), expected);
    EXPECT_EQ(in->src[1].kind, EU_KIND_GENERAL);
    EXPECT_EQ(in->src[1].modifier, k.modifier) << "the move's word holds no modifier";
    const EuInstr *mv = c()->work->functions[0].firstEu;
    for (ULONG i = 0; i < k.moves; ++i, mv = mv->next) {
        EXPECT_EQ(mv->src[0].kind, EU_KIND_PATCH) << i;
        EXPECT_EQ(mv->src[0].reg, 1u) << i;
        EXPECT_EQ(mv->src[0].modifier, 0u) << i;
        // A whole register needs one temporary, written by a single move. Component moves write
        // neighbouring temporaries, starting at the one the reader names.
        EXPECT_EQ(mv->dst.reg, in->src[1].reg + (k.whole == 1 ? 0 : i)) << i;
        // Component selectors wrap within the register. In PerComponentOfARun the selector is 3
        // and the run 2, so the three moves read components 3, 0 and 1.
        EXPECT_EQ(mv->src[0].swizzle[0], k.whole == 1 ? k.selector : (k.selector + i) & 3) << i;
        // Either the one move repeats over the reader's run, or there is one move per position and
        // none of them repeats.
        EXPECT_EQ(mv->runCount, k.whole == 1 ? k.run : 0u) << i;
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LegalizeLiteral,
                         ::testing::Values(LiteralCase{"WholeRegister", 1, 2, 1, 0, 1},
                                           LiteralCase{"WholeNegated", 1, 0, 0, 1, 1},
                                           LiteralCase{"PerComponent", 0, 0, 2, 0, 1},
                                           LiteralCase{"PerComponentOfARun", 0, 2, 3, 1, 3}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Legalize, LiteralOutsideTheTableIsRefused)
{
    ScLiteral table[1] = {};
    c()->literals = table;
    c()->literalCount = 1;
    // The table has one entry, so index 1 is the first one past its end.
    op(EU_FADD, EU_KIND_GENERAL, 8, EU_KIND_PATCH, 1);
    EXPECT_EQ(scLegalizeOperands(c()), E_FAIL);
}

TEST_F(Legalize, FreshTemporariesRunOut)
{
    op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    // Puts the cursor at 48639, where the one temporary this add needs is refused. Running out has
    // its own result, E_NOTIMPL, distinct from the E_FAIL of a bad literal index.
    c()->work->euTempCursor = 31360 + 17280 - 1;
    EXPECT_EQ(scLegalizeOperands(c()), E_NOTIMPL);
}

TEST_F(Legalize, EveryAllocationFailureIsReported)
{
    // Fails the first allocation, then the second and so on, until a pass succeeds because
    // legalisation made fewer allocations than the chosen one.
    for (ULONG fail = 0;; ++fail) {
        // Rebuilds the program for each pass, because a failed call may have changed part of the
        // list.
        TearDown();
        SetUp();
        // Forty different second constants, 12 to 168 in steps of 4, so no load can be reused and
        // forty temporaries are needed.
        for (int i = 0; i < 40; ++i)
            op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12 + 4 * static_cast<ULONG>(i));
        // failAt is an absolute allocation number, so it is set from the current count, after the
        // program has been built. It goes back to -1 right after the call, which keeps the test's
        // own later work from failing.
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + fail);
        const HRESULT hr = scLegalizeOperands(c());
        TestHeap::get().failAt = -1;
        if (hr == S_OK)
            break;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << fail;
        // Bounds the loop: a step that kept failing would otherwise run it without end.
        ASSERT_LT(fail, 20u);
    }
}

// What legalisation leaves: no literal vector or literal-table operand, an
// immediate only in an immediate form, at most one constant.
bool legal(const EuInstr *in, std::string *why)
{
    ULONG constants = 0;
    for (ULONG k = 0; k < 3; ++k) {
        const bool present = k == 0   ? (in->opcode & (EU_OP_HAS_SRC0 | EU_OP_INLINE_SRC0)) != 0
                             : k == 1 ? (in->opcode & (EU_OP_HAS_SRC1 | EU_OP_INLINE_SRC1)) != 0
                                      : euHasSrc2(in->opcode);
        if (!present)
            continue;
        const LONG kind = in->src[k].kind;
        // Source 2 has no inline bit, so the mask is 0 there and an immediate or literal-table
        // operand in that position is refused whatever the opcode.
        const ULONG inline_ = k == 0 ? EU_OP_INLINE_SRC0 : k == 1 ? EU_OP_INLINE_SRC1 : 0;
        // A literal-table operand passes where the opcode takes an inline source, as the loading
        // moves do. The constant counter rises just for constant operands, so the first one passes
        // and the second one fails.
        if (kind == EU_KIND_IMMEDIATE_VECTOR || (kind == EU_KIND_PATCH && !(in->opcode & inline_)) ||
            (kind == EU_KIND_IMMEDIATE && !(in->opcode & inline_)) ||
            (kind == EU_KIND_CONST && ++constants > 1)) {
            *why = "source " + std::to_string(k) + " of kind " + std::to_string(kind);
            return false;
        }
    }
    return true;
}

// The interpreter computes the same registers from a program before and
// after legalisation: constant pairs and a three-source read of loaded
// constants, immediates swapped, kept or loaded (negated too), a literal
// vector and literal-table registers read per component and whole.
class LegalizeKeepsValues : public ::testing::TestWithParam<ULONG>
{
  protected:
    void SetUp() override
    {
        h.open(GetParam(), 1);
        block = h.newBlock(0);
        vector = scIsGeometry(h.ctx.get());
    }
    void TearDown() override { h.close(); }
    // Sets the full write mask and the selectors 0, 1, 2, 3 for the given sources. Tests that need
    // a narrower mask or other selectors change the returned instruction.
    EuInstr *emit(ULONG opcode, ULONG d, std::vector<std::pair<LONG, ULONG>> sources)
    {
        EuInstr *in = h.emit(0, block, opcode);
        in->dst.kind = EU_KIND_GENERAL;
        in->dst.reg = d;
        in->dst.writeMask = 15;
        in->constPos = 1;
        for (ULONG k = 0; k < sources.size(); ++k) {
            in->src[k].kind = sources[k].first;
            in->src[k].reg = sources[k].second;
            for (ULONG c = 0; c < 4; ++c)
                in->src[k].swizzle[c] = static_cast<UCHAR>(c);
        }
        return in;
    }
    // Constant register r as the operand names it (a component in scalar code).
    ULONG constant(ULONG r) const { return vector ? r : 4 * r; }
    // Runs the current list on a new interpreter with the same constants in registers 2 to 4, so
    // both runs start alike. A word the interpreter does not report is left out of the map, which
    // makes the final comparison cover the set of written words as well as their values.
    std::map<ULONG, ULONG> run(const std::vector<ULONG> &registers)
    {
        sctest::EuProgram p = sctest::EuProgram::take(h.ctx.get());
        sctest::EuInterpreter vm(p);
        for (ULONG r = 2; r <= 4; ++r) {
            const ULONG words[4] = {0x3F800000u + (r << 20), 0x40000000u + (r << 19), 0xBF000000u + r,
                                    0x41200000u};
            vm.setConstant(r, words);
        }
        EXPECT_TRUE(vm.run()) << vm.error();
        std::map<ULONG, ULONG> out;
        for (ULONG d : registers)
            for (ULONG c = 0; c < (vector ? 4u : 1u); ++c) {
                // Vector registers are addressed as four words each, so component 2 of register 5
                // has key 22. In scalar code the register number is the key.
                const ULONG key = vector ? 4 * d + c : d;
                ULONG w = 0;
                if (vm.word(key, 0, &w))
                    out[key] = w;
            }
        return out;
    }
    DfHarness h;
    LONG block = 0;
    bool vector = false;
};

TEST_P(LegalizeKeepsValues, InterpreterAgreesBeforeAndAfter)
{
    ScLiteral table[2] = {};
    for (ULONG c = 0; c < 4; ++c) {
        table[0].values[c] = 0x3F800000u + (c << 21);
        table[1].values[c] = 0x40400000u; // a whole register holds one value
    }
    table[0].mask = table[1].mask = 15;
    table[1].whole = 1;
    h.ctx->literals = table;
    h.ctx->literalCount = 2;
    const LONG K = EU_KIND_CONST, I = EU_KIND_IMMEDIATE, G = EU_KIND_GENERAL;
    emit(EU_MOVIMM, 1, {{I, 0x3FC00000u}});
    emit(EU_MOVIMM, 2, {{I, 0x40000000u}});
    emit(EU_FADD, 3, {{K, constant(2)}, {K, constant(3)}});
    emit(EU_FMUL, 4, {{K, constant(2)}, {G, 2}});
    emit(EU_FADD, 5, {{K, constant(3)}, {K, constant(2)}});
    // Three constants in one instruction: two of them must be loaded, since one at most may
    // remain.
    emit(EU_FMAD, 6, {{K, constant(2)}, {K, constant(3)}, {K, constant(4)}});
    emit(EU_FADD, 7, {{G, 1}, {I, 0x3F800000u}});
    emit(0x868F0A00u, 8, {{I, 7}, {G, 2}});  // swapped into the immediate form
    emit(0x828F0B00u, 9, {{I, 3}, {G, 2}});  // cannot swap: loaded
    emit(0x828F0B40u, 10, {{G, 2}, {I, 5}}); // already in place
    EuInstr *lv = emit(EU_FADD, 11, {{G, 1}, {EU_KIND_IMMEDIATE_VECTOR, 0}});
    const ULONG halves[4] = {0x3F000000u, 0x3E800000u, 0x3E000000u, 0x3D800000u};
    lv->dst.writeMask = 3; // the selectors name components the mask leaves out
    for (ULONG c = 0; c < 4; ++c) {
        lv->src[1].imm[c] = halves[c];
        // Reverses the selectors: with a mask of 3, the first component reads imm[3] and the
        // second imm[2]. Loading just the masked components 0 and 1 would miss both values.
        lv->src[1].swizzle[c] = static_cast<UCHAR>(3 - c);
    }
    EuInstr *part = emit(EU_FADD, 12, {{G, 2}, {EU_KIND_PATCH, 0}});
    part->dst.writeMask = 7;
    // With a mask of 7, the written components read 2, 3 and 3 of the table entry. The last
    // selector, 1, belongs to the component that the mask leaves out.
    const UCHAR picks[4] = {2, 3, 3, 1};
    for (ULONG c = 0; c < 4; ++c)
        part->src[1].swizzle[c] = picks[c];
    emit(EU_FMUL, 13, {{G, 1}, {EU_KIND_PATCH, 1}})->src[1].modifier = 1;
    emit(EU_FADD, 14, {{G, 2}, {I, 0x3F800000u}})->src[1].modifier = 1;
    emit(EU_JUMP, 0, {{I, 0}});
    std::vector<ULONG> written;
    for (ULONG d = 3; d <= 14; ++d)
        written.push_back(d);
    // The first run has to come before legalisation, which rewrites the same list in place.
    const std::map<ULONG, ULONG> before = run(written);
    ASSERT_EQ(scLegalizeOperands(h.ctx.get()), S_OK);
    for (const EuInstr *in = h.ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
        std::string why;
        EXPECT_TRUE(legal(in, &why)) << std::hex << in->opcode << ": " << why;
    }
    const std::map<ULONG, ULONG> after = run(written);
    // Guards against two maps that agree because words are missing from both. Twelve registers
    // give 48 words in vector mode, less two for the mask of 3 and one for the mask of 7, which
    // leaves 45; scalar mode gives 12.
    EXPECT_EQ(before.size(), vector ? 4 * written.size() - 3 : written.size());
    EXPECT_EQ(after, before);
}
INSTANTIATE_TEST_SUITE_P(Modes, LegalizeKeepsValues, ::testing::Values(kVs, 0xFFFD0400u), [](const auto &i) {
    return std::string((i.param >> 16) == 0xFFFD ? "Vector" : "Scalar");
});

} // namespace
