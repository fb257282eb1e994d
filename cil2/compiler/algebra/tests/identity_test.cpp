// Identity folding on hand-built instructions: which constant values turn an
// operation into a move, of which operand, and that the folded list computes
// what the operation did.
#include "compiler/algebra/algebra.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/regalloc/tests/ra_harness.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/testing/eu_interpreter.h"

#include <bit>

namespace
{

constexpr ULONG kVertex30 = (SC_KIND_VERTEX << 16) | 0x0300u;
constexpr ULONG kGeometry40 = (SC_KIND_GEOMETRY << 16) | 0x0400u;
constexpr ULONG kOneWord = 0x3F800000u;

class IdentityFold : public ::testing::Test
{
  protected:
    void open(ULONG version)
    {
        h.open(version, 1);
        block = h.newBlock(0);
        h.edge(0, 0, block);
    }
    void TearDown() override { h.close(); }
    // An operation of three general sources 0, 4, 8 (scalar x components).
    EuInstr *op(ULONG opcode)
    {
        EuInstr *in = h.add(0, block, SC_REG_OUTPUT_BASE, SC_REG_INPUT_BASE, SC_REG_INPUT_BASE + 4);
        in->opcode = opcode;
        in->src[2].kind = EU_KIND_GENERAL;
        in->src[2].reg = SC_REG_INPUT_BASE + 8;
        return in;
    }
    static void immediate(EuInstr *in, ULONG k, ULONG value, ULONG modifier = 0)
    {
        in->src[k].kind = EU_KIND_IMMEDIATE;
        in->src[k].reg = value;
        in->src[k].modifier = modifier;
    }
    // Constant register r with four known values, read by source k at slot
    // 4r + component (scalar) or as register r (vector).
    void constant(EuInstr *in, ULONG k, ULONG reg, const ULONG values[4], ULONG component = 0)
    {
        scDefineConstReg(h.ctx.get(), values, reg);
        in->src[k].kind = EU_KIND_CONST;
        in->src[k].reg = scIsGeometry(h.ctx.get()) ? reg : 4 * reg + component;
    }

    RaHarness h;
    LONG block = -1;
};

// The decision table, row by row, with the modifiers that keep or break it.
TEST_F(IdentityFold, DecisionTableGivesTheReducedOperand)
{
    open(kVertex30);
    struct Row {
        ULONG opcode, source, value, modifier;
        LONG result;
    };
    const Row rows[] = {
        {EU_FMUL, 0, kOneWord, 0, 1},        {EU_FMUL, 1, kOneWord, 2, 0},
        {EU_FMUL, 1, kOneWord, 1, -1},       {EU_FMUL, 0, kOneWord, 3, -1},
        {EU_FADD, 0, 0, 1, 1},               {EU_FADD, 1, 0x80000000u, 0, -1},
        {EU_IADD, 1, 0, 0, 0},               {EU_OR, 0, 0, 0, 1},
        {EU_AND, 1, 0xFFFFFFFFu, 0, 0},      {EU_AND, 1, 0xFFFFFFFFu, 1, -1},
        {EU_FMUL, 1, 0, 0, 1},               {EU_AND, 0, 0, 0, 0},
        {EU_IMULHL, 1, 0, 0, 1},             {EU_OR, 1, 0xFFFFFFFFu, 0, 1},
        {EU_FMAD, 0, 0, 0, 2},               {EU_FMAD, 1, 0, 1, 2},
        {EU_FMAD, 2, 0, 0, -1},              {EU_FMAD, 0, kOneWord, 0, -1},
        {EU_MAX, 0, 0, 0, -1},              {EU_FADD, 0, kOneWord, 0, -1},
    };
    for (const Row &r : rows) {
        EuInstr *in = op(r.opcode);
        in->src[r.source].modifier = r.modifier;
        EXPECT_EQ(scIdentityOperand(r.source, r.value, in), r.result)
            << std::hex << r.opcode << " source " << r.source << " value " << r.value << " modifier "
            << r.modifier;
    }
}

TEST_F(IdentityFold, MultiplyByKnownOneBecomesAMoveOfTheOtherSource)
{
    open(kVertex30);
    const ULONG one[4] = {kOneWord, kOneWord, kOneWord, kOneWord};
    EuInstr *in = op(EU_FMUL);
    constant(in, 0, 5, one, 2);
    scFoldIdentityOps(h.ctx.get(), in);
    EXPECT_EQ(in->opcode, EU_FMOV);
    EXPECT_EQ(in->src[0].kind, EU_KIND_GENERAL);
    EXPECT_EQ(in->src[0].reg, SC_REG_INPUT_BASE + 4);
    // Negated, the constant is -1.0: no identity.
    EuInstr *neg = op(EU_FMUL);
    constant(neg, 1, 5, one);
    neg->src[1].modifier = 1;
    scFoldIdentityOps(h.ctx.get(), neg);
    EXPECT_EQ(neg->opcode, EU_FMUL);
}

TEST_F(IdentityFold, MadWithZeroFactorBecomesAMoveOfTheAddend)
{
    open(kVertex30);
    EuInstr *in = op(EU_FMAD);
    immediate(in, 0, 0);
    scFoldIdentityOps(h.ctx.get(), in);
    EXPECT_EQ(in->opcode, EU_FMOV);
    EXPECT_EQ(in->src[0].reg, SC_REG_INPUT_BASE + 8);
}

TEST_F(IdentityFold, LeftAloneCases)
{
    open(kVertex30);
    const ULONG zero[4] = {};
    // x * 0: the answer is the constant itself, which this fold does not make.
    EuInstr *byZero = op(EU_FMUL);
    immediate(byZero, 1, 0);
    // A constant slot that holds 0 but whose value the table does not know.
    EuInstr *unknown = op(EU_FADD);
    unknown->src[1].kind = EU_KIND_CONST;
    unknown->src[1].reg = 4 * 9;
    scMarkConstRegUsed(9, h.ctx.get());
    // A known zero the table forbids folding.
    EuInstr *noFold = op(EU_FADD);
    constant(noFold, 0, 10, zero);
    h.ctx->constTable->groups[0].noFoldMask[1] |= 0xFu << 8; // register 10
    // The first constant that is no identity ends the attempt: 2.0 * 1.0.
    EuInstr *firstWins = op(EU_FMUL);
    immediate(firstWins, 0, 0x40000000u);
    immediate(firstWins, 1, kOneWord);
    // Runs and chain heads are never folded.
    EuInstr *run = op(EU_FADD);
    immediate(run, 1, 0);
    run->runCount = 2;
    EuInstr *chained = op(EU_FMUL);
    immediate(chained, 1, kOneWord);
    chained->flags |= EU_F_CHAIN_HEAD;
    for (EuInstr *in : {byZero, unknown, noFold, firstWins, run, chained}) {
        const ULONG before = in->opcode;
        scFoldIdentityOps(h.ctx.get(), in);
        EXPECT_EQ(in->opcode, before) << "instruction " << in->id;
    }
}

TEST_F(IdentityFold, VectorConstantFoldsOnlyOverTheWrittenComponents)
{
    open(kGeometry40);
    const ULONG values[4] = {kOneWord, kOneWord, 0x40000000u, kOneWord};
    EuInstr *masked = op(EU_FMUL);
    masked->dst.writeMask = 0xB; // x, y, w
    constant(masked, 1, 3, values);
    EuInstr *whole = op(EU_FMUL);
    constant(whole, 1, 3, values);
    scFoldIdentityOps(h.ctx.get(), masked);
    scFoldIdentityOps(h.ctx.get(), whole);
    EXPECT_EQ(masked->opcode, EU_FMOV);
    EXPECT_EQ(masked->src[0].reg, SC_REG_INPUT_BASE);
    EXPECT_EQ(whole->opcode, EU_FMUL);
}

// The folded list computes what the operations computed: each fold of the
// scalar program is run against the unfolded one.
TEST_F(IdentityFold, FoldedProgramComputesTheSameOutputs)
{
    open(kVertex30);
    h.in(0, 0);
    h.in(1, 0);
    h.in(2, 0);
    const ULONG ops[][3] = {
        // opcode, immediate source, value
        {EU_FMUL, 0, kOneWord}, {EU_FADD, 1, 0}, {EU_FMAD, 1, 0}, {EU_AND, 1, 0xFFFFFFFFu}, {EU_IADD, 0, 0},
    };
    std::vector<EuInstr *> list;
    ULONG slot = 0;
    for (const auto &o : ops) {
        EuInstr *in = op(o[0]);
        in->dst.reg = h.out(slot++, 0);
        immediate(in, o[1], o[2]);
        list.push_back(in);
    }
    h.end(block);
    h.edge(0, block, 1);
    h.seal(0);
    const sctest::EuProgram before = sctest::EuProgram::take(h.ctx.get());
    for (EuInstr *in : list)
        scFoldIdentityOps(h.ctx.get(), in);
    for (EuInstr *in : list)
        EXPECT_EQ(in->opcode, EU_FMOV);
    const sctest::EuProgram after = sctest::EuProgram::take(h.ctx.get());
    sctest::EuInterpreter x(before), y(after);
    const float inputs[3][4] = {{1.5f, 0, 0, 0}, {-3.25f, 0, 0, 0}, {7.0f, 0, 0, 0}};
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
        for (ULONG s = 0; s < 3; ++s) {
            x.setInputSlot(s, lane, inputs[s]);
            y.setInputSlot(s, lane, inputs[s]);
        }
    ASSERT_TRUE(x.run()) << x.error();
    ASSERT_TRUE(y.run()) << y.error();
    for (ULONG s = 0; s < slot; ++s) {
        ULONG p[4] = {}, q[4] = {};
        x.outputSlotWords(s, 0, p);
        y.outputSlotWords(s, 0, q);
        EXPECT_EQ(p[0], q[0]) << "output " << s;
    }
}

// A biased source never reaches an operand as a modifier: selection
// computes it first, so x_bias * 1.0 folds to a move of the biased value.
TEST(IdentityFoldThroughSelection, ABiasedSourceTimesOneKeepsItsBias)
{
    const std::vector<ULONG> tokens = D3D9Asm("ps_2_0")("def c0, 1.0, 1.0, 1.0, 1.0")("dcl 0x0, v0")(
                                          "mul r0, v0_bias, c0")("mov oC0, r0")
                                          .end();
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::peepholeRewrites};
    const ScOptions o = passCheckOptions();
    const sctest::PassCheckResult r = passCheckReleasing(tokens, s, o);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_LT(programOpcodeCount(r.on.program, EU_FMUL), programOpcodeCount(r.off.program, EU_FMUL));
}

} // namespace
