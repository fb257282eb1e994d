// Peephole rewrites: multiply-adds by known 0 and +-1 become moves,
// multiplies and adds; small move-immediates go into the immediate forms of
// their readers; vertex shaders get their multiply-adds split. Each case
// runs the list before and after on the same inputs.
#include "compiler/core/const_table.h"
#include "compiler/core/passes.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/middle/peephole/block_uses.h"
#include "compiler/middle/peephole/peephole.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/testing/pass_check.h"

#include <string>
#include <vector>

namespace
{

constexpr ULONG kZero = 0x00000000u, kNegZero = 0x80000000u, kOne = 0x3F800000u, kMinusOne = 0xBF800000u,
                kTwo = 0x40000000u;

// An operand of a case: an input component, or a known constant slot.
struct Operand {
    bool constant;
    ULONG value; // the constant's word, or the input's component
    ULONG modifier;
};
Operand input(ULONG c, ULONG modifier = 0)
{
    return {false, c, modifier};
}
Operand known(ULONG value, ULONG modifier = 0)
{
    return {true, value, modifier};
}

struct MadCase {
    const char *name;
    Operand a, b, c;
    ULONG opcode;      // after the rewrite
    ULONG modifier0;   // source 0's modifier after it
    bool source0Input; // source 0 then reads an input (else a constant)
};
void PrintTo(const MadCase &c, std::ostream *os)
{
    *os << c.name;
}

class MadConstants : public ::testing::TestWithParam<MadCase>, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
    ULONG operand(const Operand &o, ULONG *slot)
    {
        if (!o.constant)
            return in(0, o.value);
        scConstSlotReserve(*slot, ctx.get());
        scConstSlotSetValue(*slot, ctx.get(), o.value);
        return (*slot)++;
    }
};

TEST_P(MadConstants, KnownFactorsAndAddendsSimplifyTheMultiplyAdd)
{
    const MadCase &c = GetParam();
    openVertex();
    const LONG b = straight();
    ULONG slot = 8;
    const Operand ops[3] = {c.a, c.b, c.c};
    EuInstr *mad = add(0, b, out(0, 0), 0, 0);
    mad->opcode = EU_FMAD;
    for (ULONG k = 0; k < 3; ++k) {
        mad->src[k].reg = operand(ops[k], &slot);
        mad->src[k].kind = ops[k].constant ? EU_KIND_CONST : EU_KIND_GENERAL;
        mad->src[k].modifier = ops[k].modifier;
    }
    finish(b);
    before = sctest::EuProgram::take(ctx.get());
    scSimplifyMadConstants(ctx.get(), mad);
    EXPECT_EQ(mad->opcode, c.opcode);
    EXPECT_EQ(mad->src[0].modifier, c.modifier0);
    EXPECT_EQ(mad->src[0].kind, c.source0Input ? EU_KIND_GENERAL : EU_KIND_CONST);
    EXPECT_EQ(runsAlike(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MadConstants,
    ::testing::Values(MadCase{"ZeroFactorGivesTheAddend", input(0), known(kZero), input(1), EU_FMOV, 0, true},
                      MadCase{"NegativeZeroFirstFactor", known(kNegZero), input(0), input(1, 1), EU_FMOV, 1, true},
                      MadCase{"MinusOneNegatesTheOtherFactor", known(kMinusOne), input(0), input(1), EU_FADD, 1,
                              true},
                      MadCase{"NegatedOneOnTheRight", input(0, 1), known(kOne, 1), input(1), EU_FADD, 0, true},
                      MadCase{"AbsoluteMinusOneIsOne", known(kMinusOne, 2), input(0, 3), input(1), EU_FADD, 3,
                              true},
                      MadCase{"ZeroAddendAndUnitFactorIsAMove", known(kOne), input(0), known(kZero), EU_FMOV, 0,
                              true},
                      MadCase{"ZeroAddendIsAProduct", input(0), input(1), known(kNegZero), EU_FMUL, 0, true},
                      MadCase{"TwoStays", input(0), known(kTwo), input(1), EU_FMAD, 0, true}),
    [](const auto &row) { return std::string(row.param.name); });

// A constant whose slot the program may change is not a known value.
TEST_F(MadConstants, ASlotThatMayChangeIsNotKnown)
{
    openVertex();
    const LONG b = straight();
    scConstSlotReserve(8, ctx.get());
    scConstSlotSetValue(8, ctx.get(), kZero);
    ctx->constTable->groups[0].noFoldMask[0] |= 1u << 9; // another slot of register 2
    EuInstr *mad = add(0, b, out(0, 0), in(0, 0), 8);
    mad->opcode = EU_FMAD;
    mad->src[1].kind = EU_KIND_CONST;
    mad->src[2].reg = in(0, 1);
    finish(b);
    scSimplifyMadConstants(ctx.get(), mad);
    EXPECT_EQ(mad->opcode, EU_FMAD);
}

// Move-immediates folded into their readers' immediate forms, and the ones
// that must stay.
class FoldImmediates : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
    EuInstr *moveImmediate(LONG b, ULONG dst, ULONG value)
    {
        EuInstr *m = mov(b, dst, 0);
        m->opcode = EU_MOVIMM;
        m->src[0].kind = EU_KIND_IMMEDIATE;
        m->src[0].reg = value;
        return m;
    }
    EuInstr *op(LONG b, ULONG opcode, ULONG d, ULONG s0, ULONG s1)
    {
        EuInstr *i = add(0, b, d, s0, s1);
        i->opcode = opcode;
        return i;
    }
    // Through the block's index, as the peephole run walks, or (plain)
    // through the whole block, as without one.
    void fold(LONG b, bool plain = false)
    {
        ScBlock *block = &ctx->work->functions[0].blocks[b];
        before = sctest::EuProgram::take(ctx.get());
        ScBlockUses uses{};
        if (!plain) {
            ASSERT_EQ(scIndexBlockUses(ctx.get(), block, &uses), S_OK);
        }
        ULONG pos = 0;
        for (EuInstr *i = block->firstEu; i != nullptr; i = i->next, ++pos) {
            EXPECT_EQ(scFoldShiftsAndImmediates(ctx.get(), block, i, &uses, pos), S_OK);
            if (i == block->lastEu)
                break;
        }
        scFreeBlockUses(ctx.get(), &uses);
    }
};

TEST_F(FoldImmediates, ReadersTakeTheImmediateForm)
{
    openVertex();
    const LONG b = straight();
    moveImmediate(b, temp(1), 5);
    EuInstr *right = op(b, EU_IADD, temp(2), in(0, 0), temp(1));
    EuInstr *left = op(b, EU_IADD, temp(3), temp(1), in(0, 1));
    EuInstr *cmp = op(b, EU_ICMP, temp(4), temp(1), in(0, 2));
    cmp->condCode = 1;
    EuInstr *sub = op(b, EU_ISUB, temp(5), temp(1), in(0, 3)); // not commutative: stays
    op(b, EU_IADD, temp(6), temp(2), temp(3));
    op(b, EU_IADD, temp(6), temp(6), temp(4));
    op(b, EU_IADD, out(0, 0), temp(6), temp(5));
    finish(b);
    fold(b);
    EXPECT_EQ(right->opcode, EU_IADDI);
    EXPECT_EQ(right->src[1].kind, EU_KIND_IMMEDIATE);
    EXPECT_EQ(right->src[1].reg, 5u);
    EXPECT_EQ(left->opcode, EU_IADDI);
    EXPECT_EQ(left->src[0].reg, in(0, 1));
    EXPECT_EQ(cmp->opcode, EU_ICMPI);
    EXPECT_EQ(cmp->condCode, 4);
    EXPECT_EQ(sub->opcode, EU_ISUB);
    EXPECT_EQ(runsAlike(), "");
}

// The walk ends where the register is written again: the reader after
// the second move-immediate gets its value (with and without the index).
TEST_F(FoldImmediates, AnOverwriteEndsTheWalk)
{
    for (const bool plain : {false, true}) {
        openVertex();
        const LONG b = straight();
        moveImmediate(b, temp(1), 5);
        op(b, EU_IADD, temp(2), in(0, 0), temp(1));
        moveImmediate(b, temp(1), 7);
        EuInstr *late = op(b, EU_IADD, temp(3), temp(2), temp(1));
        op(b, EU_IADD, out(0, 0), temp(3), temp(1));
        finish(b);
        fold(b, plain);
        EXPECT_EQ(late->opcode, EU_IADDI);
        EXPECT_EQ(late->src[1].reg, 7u);
        EXPECT_EQ(runsAlike(), "");
        close();
    }
}

// A write through an index may hit the move's register: the walk ends
// there, with and without the block's index.
TEST_F(FoldImmediates, AnIndexedWriteEndsTheWalk)
{
    for (const bool plain : {false, true}) {
        openVertex();
        const LONG b = straight();
        moveImmediate(b, temp(1), 5);
        mov(b, temp(9), in(0, 1))->flags |= EU_F_INDEXED_DEST;
        EuInstr *r = op(b, EU_IADD, out(0, 0), in(0, 0), temp(1));
        finish(b);
        fold(b, plain);
        EXPECT_EQ(r->opcode, EU_IADD) << plain;
        close();
    }
}

// A guarded, a chained and a wide move-immediate are left alone.
TEST_F(FoldImmediates, GuardedChainedAndWideMovesStay)
{
    for (ULONG variant = 0; variant < 3; ++variant) {
        openVertex();
        const LONG b = straight();
        mov(b, temp(1), in(0, 1));
        EuInstr *m = moveImmediate(b, temp(1), variant == 2 ? 0x10000u : 5u);
        if (variant == 0) {
            m->guard.flags = EU_COND_ACTIVE;
            m->guard.reg = SC_PRED_DEFAULT_SCALAR;
        } else if (variant == 1) {
            m->flags |= EU_F_CHAIN_HEAD;
        }
        EuInstr *r = op(b, EU_IADD, out(0, 0), in(0, 0), temp(1));
        finish(b);
        fold(b);
        EXPECT_EQ(r->opcode, EU_IADD) << variant;
        close();
    }
}

// Whole-register code: a reader of a component the move did not write, or
// one written since, stops the folding for the rest of the walk.
TEST_F(FoldImmediates, WholeRegisterReadersNeedEveryComponentStillHeld)
{
    open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
    const LONG b = straight();
    EuInstr *m = moveImmediate(b, 4, 5);
    m->dst.writeMask = 3; // x and y
    EuInstr *xy = op(b, EU_IADD, 5, 6, 4);
    xy->dst.writeMask = 3;
    EuInstr *xz = op(b, EU_IADD, 7, 6, 4);
    xz->dst.writeMask = 5; // reads z, which the move did not write
    EuInstr *x = op(b, EU_IADD, 8, 6, 4);
    x->dst.writeMask = 1;
    finish(b);
    fold(b);
    EXPECT_EQ(xy->opcode, EU_IADDI);
    EXPECT_EQ(xz->opcode, EU_IADD);
    EXPECT_EQ(x->opcode, EU_IADD);
}

// Shifts by known amounts go into the operand-shift field of the integer
// forms that read them, where the two shifts compose into one.
struct ShiftCase {
    const char *name;
    ULONG shift;       // SHLI or SHRI
    bool signedShift;  // an arithmetic right shift
    ULONG amount;
    ULONG reader;      // the integer form reading the result
    bool first;        // the result is the reader's source 0
    ULONG field;       // the reader's own field before
    bool overwrite;    // the shifted register is written between the two
    LONG folded;       // the reader's field after, -1: left alone
};
void PrintTo(const ShiftCase &c, std::ostream *os)
{
    *os << c.name;
}

class FoldShifts : public ::testing::TestWithParam<ShiftCase>, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_P(FoldShifts, ComposedShiftsGoIntoTheField)
{
    const ShiftCase &c = GetParam();
    openVertex();
    const LONG b = straight();
    mov(b, temp(1), in(0, 0));
    EuInstr *sh = add(0, b, temp(2), temp(1), 0);
    sh->opcode = c.shift;
    sh->src[1].kind = EU_KIND_IMMEDIATE;
    sh->src[1].reg = c.amount;
    if (c.signedShift)
        sh->flags |= EU_F_SIGNED;
    if (c.overwrite)
        add(0, b, temp(1), temp(1), in(0, 2))->opcode = EU_IADD; // reads the old value, then writes
    EuInstr *r = add(0, b, temp(3), c.first ? temp(2) : in(0, 1), c.first ? in(0, 1) : temp(2));
    r->opcode = c.reader;
    r->intField = c.field;
    add(0, b, out(0, 0), temp(3), temp(1))->opcode = EU_IADD;
    finish(b);
    before = sctest::EuProgram::take(ctx.get());
    ScBlock *block = &ctx->work->functions[0].blocks[b];
    ScBlockUses uses{};
    ASSERT_EQ(scIndexBlockUses(ctx.get(), block, &uses), S_OK);
    EXPECT_EQ(scFoldShiftsAndImmediates(ctx.get(), block, sh, &uses, 1), S_OK);
    scFreeBlockUses(ctx.get(), &uses);
    if (c.folded < 0) {
        EXPECT_EQ(r->intField, c.field);
        EXPECT_EQ(r->src[c.first ? 0 : 1].reg, temp(2));
    } else {
        // The shift's source, or the register of its own it got.
        EXPECT_EQ(r->intField, static_cast<ULONG>(c.folded));
        EXPECT_EQ(r->src[1].reg, sh->src[0].reg);
        EXPECT_EQ(r->src[1].reg == temp(1), !c.overwrite);
        EXPECT_EQ(r->src[0].reg, in(0, 1));
    }
    EXPECT_EQ(runsAlike(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FoldShifts,
    ::testing::Values(
        ShiftCase{"LeftIntoAnAdd", EU_SHLI, false, 2, EU_IADD, false, 0, false, 2},
        ShiftCase{"LeftOfTheFirstOperandSwaps", EU_SHLI, false, 2, EU_IADD, true, 0, false, 2},
        ShiftCase{"LeftOntoALeftField", EU_SHLI, false, 3, EU_XOR, false, 4, false, 7},
        ShiftCase{"ArithmeticRightIntoAnAdd", EU_SHRI, true, 3, EU_IADD, false, 0, false, 61},
        ShiftCase{"LogicalRightIntoAnAnd", EU_SHRI, false, 3, EU_AND, false, 0, false, 61},
        ShiftCase{"RightOntoARightField", EU_SHRI, true, 3, EU_ISUB, false, 62, false, 59},
        ShiftCase{"LogicalRightIntoAnAddStays", EU_SHRI, false, 3, EU_IADD, false, 0, false, -1},
        ShiftCase{"ArithmeticRightIntoAnOrStays", EU_SHRI, true, 3, EU_OR, false, 0, false, -1},
        ShiftCase{"RightThenLeftStays", EU_SHRI, true, 3, EU_IADD, false, 2, false, -1},
        ShiftCase{"LeftThenRightStays", EU_SHLI, false, 3, EU_IADD, false, 62, false, -1},
        ShiftCase{"ThirtyTwoInAllStays", EU_SHLI, false, 20, EU_IADD, false, 12, false, -1},
        ShiftCase{"ASubtrahendStaysFirst", EU_SHLI, false, 2, EU_ISUB, true, 0, false, -1},
        ShiftCase{"AnOverwrittenSourceGetsARegisterOfItsOwn", EU_SHLI, false, 2, EU_IADD, false, 0, true, 2}),
    [](const auto &row) { return std::string(row.param.name); });

// Whole-register code: the reader's selectors pick through the shift's own
// (a swapped shift reads y, x); a reader of a component the shift did not
// write stays.
TEST_F(FoldImmediates, WholeRegisterShiftsComposeTheirSelectors)
{
    open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
    const LONG b = straight();
    EuInstr *sh = op(b, EU_SHLI, 4, 6, 0);
    sh->dst.writeMask = 3;
    sh->src[0].swizzle[0] = 1;
    sh->src[0].swizzle[1] = 0;
    sh->src[1].kind = EU_KIND_IMMEDIATE;
    sh->src[1].reg = 3;
    EuInstr *r = op(b, EU_IADD, 5, 7, 4);
    r->dst.writeMask = 3;
    r->src[1].swizzle[0] = 1; // reads t.y, t.x
    r->src[1].swizzle[1] = 0;
    EuInstr *z = op(b, EU_IADD, 8, 7, 4);
    z->dst.writeMask = 4; // reads t.z, which the shift did not write
    finish(b);
    fold(b);
    EXPECT_EQ(r->intField, 3u);
    EXPECT_EQ(r->src[1].reg, 6u);
    EXPECT_EQ(r->src[1].swizzle[0], 0);
    EXPECT_EQ(r->src[1].swizzle[1], 1);
    EXPECT_EQ(z->intField, 0u);
    EXPECT_EQ(z->src[1].reg, 4u);
}

// A shift of its own register gives its source a register of its own
// first; the move back follows the definition, or the chain it ends or
// sits in. Without a plain definition in the block (a guarded one), or
// when a later member of its chain reads the register, the shift stays.
TEST_F(FoldImmediates, AShiftOfItsOwnRegisterNeedsADefinitionToRename)
{
    enum Variant { plain, guarded, chainTail, chainMiddle, readInChain };
    for (const Variant v : {plain, guarded, chainTail, chainMiddle, readInChain}) {
        openVertex();
        const LONG b = straight();
        const bool chained = v == chainTail || v == chainMiddle || v == readInChain;
        EuInstr *head = nullptr;
        if (chained) {
            head = add(0, b, temp(4), in(0, 2), in(0, 3));
            head->opcode = EU_FMUL;
            head->flags |= EU_F_CHAIN_HEAD;
            head->chainCount = v == chainTail ? 1 : 2;
        }
        EuInstr *d = chained ? add(0, b, temp(1), in(0, 0), in(0, 1)) : mov(b, temp(1), in(0, 0));
        EuInstr *last = d;
        if (chained) {
            d->opcode = EU_FMAC;
            d->flags |= EU_F_CHAIN_HEAD;
        }
        if (v == chainMiddle || v == readInChain) {
            last = add(0, b, temp(5), v == readInChain ? temp(1) : in(0, 2), in(0, 1));
            last->opcode = EU_FMAC;
            last->flags |= EU_F_CHAIN_HEAD;
        }
        if (v == guarded) {
            d->guard.flags = EU_COND_ACTIVE;
            d->guard.reg = SC_PRED_DEFAULT_SCALAR;
        }
        EuInstr *sh = op(b, EU_SHLI, temp(1), temp(1), 0);
        sh->src[1].kind = EU_KIND_IMMEDIATE;
        sh->src[1].reg = 2;
        EuInstr *r = op(b, EU_IADD, temp(2), in(0, 1), temp(1));
        EuInstr *sum = op(b, EU_IADD, temp(3), temp(2), temp(1));
        if (chained)
            op(b, EU_IADD, out(0, 0), sum->dst.reg, last->dst.reg);
        else
            sum->dst.reg = out(0, 0);
        finish(b);
        fold(b);
        const bool renamed = v != guarded && v != readInChain;
        EXPECT_EQ(r->intField, renamed ? 2u : 0u) << v;
        EXPECT_EQ(r->src[1].reg == temp(1), !renamed) << v;
        EXPECT_EQ(last->next == sh, !renamed) << v << ": the move back follows the definition's chain";
        if (chained) {
            EXPECT_EQ(head->next, d) << v << ": the chain stays whole";
            EXPECT_TRUE(last == d || d->next == last) << v;
        }
        EXPECT_EQ(runsAlike(), "") << v;
        EXPECT_EQ(countsExact(), "") << v;
        close();
    }
}

// The second run with the split bit: no multiply-add is left in a vertex
// shader (selection splits the program's own; this catches the ones other
// steps make), one at the head of its block included; pixel shaders and
// the chained form keep theirs.
class SplitMad : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_F(SplitMad, NoMultiplyAddIsLeftInAVertexShader)
{
    for (const bool vertex : {true, false}) {
        if (vertex)
            openVertex();
        else
            open((SC_KIND_PIXEL << 16) | 0x0300u, 1);
        ctx->options->optL |= 0x80000u;
        ctx->options->optH = (ctx->options->optH | 0x40u) & ~0x10000u;
        const LONG b = straight();
        EuInstr *first = add(0, b, temp(1), in(0, 0), in(0, 1));
        first->opcode = EU_FMAD;
        first->src[2].reg = in(0, 2);
        EuInstr *second = add(0, b, out(0, 0), temp(1), in(0, 3));
        second->opcode = EU_FMAD;
        second->src[2].reg = temp(1); // its addend is also its first factor
        second->src[2].modifier = 1;
        finish(b);
        before = sctest::EuProgram::take(ctx.get());
        scPeepholeRewrites(ctx.get(), 1);
        const sctest::EuProgram now = sctest::EuProgram::take(ctx.get());
        EXPECT_EQ(programOpcodeCount(now, EU_FMAD), vertex ? 0u : 2u);
        EXPECT_EQ(programOpcodeCount(now, EU_FMUL), vertex ? 2u : 0u);
        EXPECT_EQ(runsAlike(), "");
        EXPECT_EQ(countsExact(), "");
        close();
    }
}

// Multiply-add chains, with the bit every compile masks off forced.
class ChainMulAdd : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
    void openChained()
    {
        openVertex();
        ctx->options->optL |= 0x80000u;
        ctx->options->optH |= 0x10000u;
    }
    EuInstr *mad(LONG b, ULONG d, ULONG s0, ULONG s1, ULONG s2)
    {
        EuInstr *i = add(0, b, d, s0, s1);
        i->opcode = EU_FMAD;
        i->src[2].reg = s2;
        i->src[2].kind = EU_KIND_GENERAL;
        return i;
    }
    std::vector<ULONG> opcodes()
    {
        std::vector<ULONG> v;
        for (const EuInstr *i = ctx->work->functions[0].firstEu; i != nullptr; i = i->next)
            v.push_back(i->opcode);
        return v;
    }
    void run()
    {
        before = sctest::EuProgram::take(ctx.get());
        scPeepholeRewrites(ctx.get(), 1);
    }
};

// Three multiply-adds each adding into the one before form one chain: the
// first splits into a multiply and an accumulate of its addend, the other
// two accumulate; the move between them goes in front of the chain.
TEST_F(ChainMulAdd, MultiplyAddsIntoThePreviousResultChain)
{
    openChained();
    const LONG b2 = straight();
    mov(b2, temp(5), in(0, 3));
    EuInstr *h = mad(b2, temp(1), in(0, 0), in(0, 1), temp(5));
    mad(b2, temp(2), in(0, 2), in(0, 3), temp(1));
    EuInstr *between = mov(b2, temp(9), in(0, 1));
    mad(b2, temp(3), in(0, 1), in(0, 2), temp(2));
    add(0, b2, out(0, 0), temp(3), temp(9));
    finish(b2);
    run();
    EXPECT_EQ(opcodes(),
              (std::vector<ULONG>{EU_FMOV, EU_FMOV, EU_FMUL, EU_FMAC, EU_FMAC, EU_FMAC, EU_FADD, EU_JUMP}));
    EXPECT_EQ(h->chainCount, 3);
    EXPECT_EQ(between->next, h);
    EXPECT_EQ(runsAlike(), "");
    EXPECT_EQ(countsExact(), "");
}

// What stops a chain: a reader of a member's result between, a negated
// addend whose chain's result is read after it, a guarded head; the
// multiply-adds stay.
TEST_F(ChainMulAdd, WhatStopsAChain)
{
    for (ULONG variant = 0; variant < 3; ++variant) {
        openChained();
        const LONG b = straight();
        mov(b, temp(6), in(0, 0));
        mov(b, temp(8), in(0, 1));
        EuInstr *h = mad(b, temp(1), temp(6), temp(8), in(0, 2)); // one input: no split of its own
        if (variant == 2) {
            h->guard.flags = EU_COND_ACTIVE;
            h->guard.reg = SC_PRED_DEFAULT_SCALAR;
        }
        if (variant == 0)
            add(0, b, temp(7), temp(1), in(0, 3));
        EuInstr *f = mad(b, temp(2), in(0, 2), temp(6), temp(1));
        if (variant == 1)
            f->src[2].modifier = 1;
        add(0, b, out(0, 0), temp(2), variant == 0 ? temp(7) : temp(1));
        finish(b);
        run();
        EXPECT_EQ(programOpcodeCount(sctest::EuProgram::take(ctx.get()), EU_FMAC), 0u) << variant;
        EXPECT_EQ(runsAlike(), "") << variant;
        close();
    }
}

// Another chain between a chain and its consumer moves whole in front of
// the head (its accumulate still follows its own multiply); one that reads
// a member's result, writes a member's source or overwrites a member stays
// where it is, and so does the multiply-add after it.
TEST_F(ChainMulAdd, AnotherChainIsSteppedOverWhole)
{
    enum Variant { plain, readsResult, writesSource, overwritesMember };
    for (const Variant v : {plain, readsResult, writesSource, overwritesMember}) {
        openChained();
        const LONG b = straight();
        mov(b, temp(6), in(0, 0));
        EuInstr *h = add(0, b, temp(1), temp(6), in(0, 1));
        h->opcode = EU_FMUL;
        EuInstr *g = add(0, b, temp(7), v == readsResult ? temp(1) : in(0, 2), in(0, 3));
        g->opcode = EU_FMUL;
        g->flags |= EU_F_CHAIN_HEAD;
        g->chainCount = 1;
        EuInstr *acc = add(0, b, v == writesSource ? temp(6) : v == overwritesMember ? temp(1) : temp(8), in(0, 0),
                           in(0, 2));
        acc->opcode = EU_FMAC;
        acc->flags |= EU_F_CHAIN_HEAD;
        EuInstr *f = mad(b, temp(2), in(0, 2), temp(6), temp(1)); // one input: no split of its own
        EuInstr *sum = add(0, b, temp(3), temp(2), acc->dst.reg);
        add(0, b, out(0, 0), sum->dst.reg, temp(6));
        finish(b);
        run();
        EXPECT_EQ(h->chainCount, v == plain ? 1 : 0) << v;
        EXPECT_EQ(h->next == f, v == plain) << v;
        EXPECT_EQ(g->next, acc) << v;
        EXPECT_EQ(acc->next == h, v == plain) << v;
        EXPECT_EQ(runsAlike(), "") << v;
        EXPECT_EQ(countsExact(), "") << v;
        close();
    }
}

// A negated addend whose chain nobody reads after it: the chain's sum is
// negated instead (one factor of each member).
TEST_F(ChainMulAdd, ANegatedAddendNegatesTheChain)
{
    openChained();
    const LONG b = straight();
    mov(b, temp(6), in(0, 0));
    mov(b, temp(8), in(0, 1));
    mad(b, temp(1), temp(6), temp(8), in(0, 2));
    EuInstr *f = mad(b, temp(2), in(0, 2), temp(6), temp(1));
    f->src[2].modifier = 1;
    add(0, b, out(0, 0), temp(2), in(0, 3));
    finish(b);
    run();
    EXPECT_EQ(f->opcode, EU_FMAC);
    EXPECT_EQ(programOpcodeCount(sctest::EuProgram::take(ctx.get()), EU_FMAC), 2u);
    EXPECT_EQ(runsAlike(), "");
    EXPECT_EQ(countsExact(), "");
}

// A multiply-add of three different registers, two of them inputs, is a
// chained multiply and accumulate; one with a repeated register stays.
TEST_F(ChainMulAdd, MultiplyAddsOfInputsSplit)
{
    openChained();
    const LONG b = straight();
    mov(b, temp(6), in(0, 3));
    mad(b, temp(1), in(0, 0), in(0, 1), temp(6));
    mad(b, temp(2), in(0, 2), in(0, 2), in(0, 3));
    add(0, b, out(0, 0), temp(1), temp(2));
    finish(b);
    run();
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMOV, EU_FMUL, EU_FMAC, EU_FMAD, EU_FADD, EU_JUMP}));
    EXPECT_EQ(runsAlike(), "");
    EXPECT_EQ(countsExact(), "");
}

sctest::PassCheckSetup peepholeSetup()
{
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::peepholeRewrites};
    s.snapshotAfter = ScStep::peepholeRewrites;
    s.mode = sctest::PassCompare::value;
    return s;
}

sctest::PassCheckResult peepholeCheck(const std::vector<ULONG> &tokens)
{
    return passCheckReleasing(tokens, peepholeSetup(), passCheckOptions());
}

// Through the whole compile: multiply-adds by the 0, 1 and -1 a program
// defines become moves and adds, with the values kept.
TEST(MadConstantsCompile, DefinedZerosAndOnesSimplify)
{
    D3D9Asm a("ps_2_0");
    a("def c0, 0.0, 1.0, -1.0, 0.5")("dcl 0x0, t0")("dcl 0x0, t1");
    a("mad r0, t0, c0.x, t1")("mad r1, c0.y, t0, t1")("mad r2, t1, c0.z, r0")("add r0, r0, r1")("add r0, r0, r2");
    a("mov oC0, r0");
    const sctest::PassCheckResult r = peepholeCheck(a.end());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_GT(programOpcodeCount(r.off.program, EU_FMAD), programOpcodeCount(r.on.program, EU_FMAD));
}

// Through the whole compile with the chaining bit forced: a pixel shader's
// multiply-adds into one register become chains, with the values kept.
std::vector<ULONG> accumulatingPixelShader()
{
    D3D9Asm a("ps_2_0");
    a("def c0, 0.5, 1.5, 2.5, 3.5")("def c1, 0.25, 0.75, 1.25, 1.75")("dcl 0x0, t0")("dcl 0x0, t1");
    a("mul r0, t0, c0")("mad r0, t1, c1, r0")("mad r0, t0, t1, r0")("mov oC0, r0");
    return a.end();
}

sctest::PassCheckSetup chainedSetup()
{
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::peepholeRewrites};
    s.snapshotAfter = ScStep::peepholeRewrites;
    s.table.eliminateDeadCode = [](ScContext *ctx) {
        ctx->options->optH |= 0x10000u;
        return g_scDefaultPasses.eliminateDeadCode(ctx);
    };
    return s;
}

TEST(ChainMulAddCompile, AccumulatingMultiplyAddsChain)
{
    const sctest::PassCheckResult r = passCheckReleasing(accumulatingPixelShader(), chainedSetup(), passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    // The components' chains are built in turn, each stepping over the
    // ones built before it (moved whole in front of its head).
    EXPECT_GT(programOpcodeCount(r.off.program, EU_FMAD), 0u);
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_FMAD), 0u);
    EXPECT_GE(programOpcodeCount(r.on.program, EU_FMAC), 3u);
}

// Every allocation of the chained compile fails in turn: E_OUTOFMEMORY and
// nothing left, or the clean compile's lists.
TEST(ChainMulAddSweep, EveryAllocationFailureIsReported)
{
    expectFailureSweep(accumulatingPixelShader(), passCheckOptions(), chainedSetup());
}

// The compile keeps its values with the peepholes, and that many readers
// took a shift into their field.
void expectShiftFields(const std::vector<ULONG> &tokens, ULONG expected)
{
    const sctest::PassCheckResult r = peepholeCheck(tokens);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    ULONG fields = 0;
    for (const EuInstr &in : r.on.program.nodes)
        fields += in.intField != 0;
    EXPECT_EQ(fields, expected);
}

// Through the whole compile: an SM4 program's shifts go into the operand
// field of the adds and bitwise operations that read them (arithmetic right
// shifts into adds, logical ones into bitwise forms; a logical one stays
// before an add), with the values kept.
TEST(FoldShiftsCompile, ShiftsGoIntoTheirReaders)
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "ftoi r0, v0",
                          "ishl r1.x, r0.x, l(3)", "iadd r2.x, r1.x, r0.y", "ishr r1.y, r0.z, l(2)",
                          "iadd r2.y, r0.w, r1.y", "ushr r1.z, r0.y, l(5)", "and r2.z, r1.z, r0.x",
                          "xor r2.w, r1.x, r0.z", "ushr r1.w, r0.x, l(1)", "iadd r3.x, r1.w, r0.y",
                          "iadd r2.w, r2.w, r3.x", "itof o0, r2", "ret"})
        a(l);
    expectShiftFields(a.end(), 4);
}

// Whole-register code: a shift whose source is written again before its
// reader, or is its own destination, gives that source a register of its
// own (its definition writes a fresh one, a move puts the value back), so
// the readers still take the shift, with the values kept; one whose
// definition wrote only part of what it reads stays.
std::vector<ULONG> rewrittenShiftsGeometry()
{
    Sm4Asm a("gs_4_0");
    for (const char *l :
         {"dcl_input v[3][0].xyzw", "dcl_output o0.xyzw", "dcl_temps 8", "dcl_outputtopology pointlist",
          "dcl_inputprimitive triangle", "dcl_maxout 1", "ftoi r3, v[0][0]", "mov r0, l(0, 0, 0, 0)",
          "mov r2, l(0, 0, 0, 0)", "mov r6, l(0, 0, 0, 0)", "mov r5.x, l(0)", "iadd r5.y, r3.w, l(3)", "loop",
          "ige r4.x, r5.x, r5.y", "breakc_nz r4.x",
          // Its source written again before the reader.
          "iadd r0.xy, r0.xy, r3.xy", "ishl r1.xy, r0.yx, l(3, 3, 3, 3)", "iadd r0.xy, r0.xy, r3.zw",
          "iadd r2.xy, r2.xy, r1.xy",
          // Its own destination.
          "iadd r0.zw, r0.zw, r3.xy", "ishl r0.zw, r0.zw, l(2, 2, 2, 2)", "iadd r2.zw, r2.zw, r0.zw",
          // A definition of x alone before a shift of x and y: it stays.
          "iadd r6.x, r6.x, r3.x", "ishl r7.xy, r6.xy, l(1, 1, 1, 1)", "iadd r6.xy, r6.xy, r3.zw",
          "iadd r2.xy, r2.xy, r7.xy", "iadd r5.x, r5.x, l(1)", "endloop", "itof o0, r2", "emit", "ret"})
        a(l);
    return a.end();
}

TEST(FoldShiftsCompile, GeometryShiftsOfRewrittenRegisters)
{
    // The first two shifts are taken by their readers (the moves back are
    // dead and go, the first with its shift).
    expectShiftFields(rewrittenShiftsGeometry(), 2);
}

// Every allocation of that compile fails in turn (the fresh registers and
// the moves back among them): E_OUTOFMEMORY and nothing left, or the clean
// compile's lists.
TEST(FoldShiftsSweep, EveryAllocationFailureIsReported)
{
    expectFailureSweep(rewrittenShiftsGeometry(), passCheckOptions(), peepholeSetup());
}

} // namespace
