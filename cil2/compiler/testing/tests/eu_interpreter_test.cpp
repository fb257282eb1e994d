// The EU interpreter on lists built by hand: it is the oracle of the
// selection tests, so its carries, quad lanes, loops, calls and errors are
// checked against values worked out here.
#include "compiler/testing/eu_interpreter.h"

#include <gtest/gtest.h>

#include <cstring>

using sctest::EuInterpreter;
using sctest::EuProgram;

namespace
{

// Copies the bits instead of converting the value, since the interpreter's registers and
// immediates are raw words.
ULONG fw(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}
float wf(ULONG w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// A program built node by node; links are indices.
class Builder
{
  public:
    explicit Builder(bool vector = false) { p_.vector = vector; }
    // Fill in the returned node before adding another: growing the list may move the nodes and
    // leave the reference stale.
    EuInstr &add(ULONG opcode)
    {
        EuInstr n{};
        scInitEuInstr(&n);
        n.opcode = opcode;
        // The id equals the node's index, and target grows in step with nodes, so one index serves
        // both. A target of -1 means no branch.
        n.id = static_cast<ULONG>(p_.nodes.size());
        p_.nodes.push_back(n);
        p_.target.push_back(-1);
        return p_.nodes.back();
    }
    static void dst(EuInstr &n, ULONG reg, LONG kind = EU_KIND_GENERAL, ULONG mask = 0)
    {
        n.dst.reg = reg;
        n.dst.kind = kind;
        n.dst.writeMask = mask;
    }
    // Resets the selectors to x, y, z, w, so a test that says nothing about them reads the
    // components in place.
    static void src(EuInstr &n, ULONG k, LONG kind, ULONG reg, ULONG modifier = 0)
    {
        n.src[k].kind = kind;
        n.src[k].reg = reg;
        n.src[k].modifier = modifier;
        for (UCHAR j = 0; j < 4; ++j)
            n.src[k].swizzle[j] = j;
    }
    // Takes indices in the order of the add calls, so a forward branch is set once its target node
    // has been added.
    void branch(size_t from, size_t to) { p_.target[from] = static_cast<LONG>(to); }
    // Links the nodes in the order they were added and appends the end node. Call it once, after
    // at least one add; a second call would append another end.
    EuProgram &done()
    {
        p_.next.clear();
        for (size_t i = 0; i < p_.nodes.size(); ++i)
            p_.next.push_back(i + 1 < p_.nodes.size() ? static_cast<LONG>(i + 1) : -1);
        p_.entry = 0;
        // add does not extend next, so the links are mended by hand: with two nodes next goes from
        // {1, -1} to {1, 2, -1}.
        EuInstr &end = add(EU_JUMP);
        end.flowRole = 21;
        p_.next.back() = static_cast<LONG>(p_.nodes.size() - 1);
        p_.next.push_back(-1);
        return p_;
    }
    EuProgram p_;
};

constexpr ULONG kIadd = 0x868F0A00u, kIaddc = 0x8E8F0A40u, kIsub = 0x868F0A80u, kIsubc = 0x8E8F0AC0u;
constexpr ULONG kDeali = 0x82431035u, kImulHl = 0x92870906u;

TEST(EuInterpreter, CarriesLinkTheWordsOfAWideAddPerComponent)
{
    // (hi0:lo0) + (hi1:lo1) in components x (low words) and y (high words).
    Builder b;
    // The low sum wraps to 1 and carries out. The high add writes the same register 0, which is
    // how it finds this carry; the 1 itself is then overwritten by 13.
    EuInstr &lo = b.add(kIadd);
    Builder::dst(lo, 0);
    Builder::src(lo, 0, EU_KIND_IMMEDIATE, 0xFFFFFFFFu);
    Builder::src(lo, 1, EU_KIND_IMMEDIATE, 2);
    EuInstr &hi = b.add(kIaddc);
    Builder::dst(hi, 0);
    Builder::src(hi, 0, EU_KIND_IMMEDIATE, 5);
    Builder::src(hi, 1, EU_KIND_IMMEDIATE, 7);
    EuInstr &other = b.add(kIaddc); // another component has no carry
    Builder::dst(other, 1);
    Builder::src(other, 0, EU_KIND_IMMEDIATE, 5);
    Builder::src(other, 1, EU_KIND_IMMEDIATE, 7);
    EuInstr &sub = b.add(kIsub);
    Builder::dst(sub, 2);
    Builder::src(sub, 0, EU_KIND_IMMEDIATE, 1);
    Builder::src(sub, 1, EU_KIND_IMMEDIATE, 3);
    // Reads the borrow left in register 2, which the adds above did not touch, so their carry
    // cannot stand in for it.
    EuInstr &subc = b.add(kIsubc);
    Builder::dst(subc, 2);
    Builder::src(subc, 0, EU_KIND_IMMEDIATE, 10);
    Builder::src(subc, 1, EU_KIND_IMMEDIATE, 4);
    EuInstr &mul = b.add(kImulHl);
    Builder::dst(mul, 3);
    // The halves are chosen so that a wrong pairing shows: 3 * 5 is 15, while the others give 27,
    // 35 and 63.
    Builder::src(mul, 0, EU_KIND_IMMEDIATE, 0x00030007u);
    Builder::src(mul, 1, EU_KIND_IMMEDIATE, 0x00090005u);
    EuInterpreter in(b.done());
    ASSERT_TRUE(in.run()) << in.error();
    ULONG w = 0;
    ASSERT_TRUE(in.word(0, 0, &w));
    EXPECT_EQ(w, 13u) << "5 + 7 + the carry of 0xFFFFFFFF + 2";
    ASSERT_TRUE(in.word(1, 0, &w));
    EXPECT_EQ(w, 12u);
    ASSERT_TRUE(in.word(2, 0, &w));
    EXPECT_EQ(w, 5u) << "10 - 4 - the borrow of 1 - 3";
    ASSERT_TRUE(in.word(3, 0, &w));
    EXPECT_EQ(w, 15u) << "high half of the first times low half of the second";
}

TEST(EuInterpreter, QuadLanesMeetAtEachBroadcast)
{
    // Every lane holds its own index + 10; the broadcasts take lanes 1, 1, 3, 3 and then 0.
    Builder b;
    // Special register 5 gets the lane number before the run, so register 0 holds 10, 11, 12 and
    // 13 in lanes 0 to 3.
    EuInstr &id = b.add(EU_FADD);
    Builder::dst(id, 0);
    Builder::src(id, 0, EU_KIND_SPECIAL, 5);
    Builder::src(id, 1, EU_KIND_IMMEDIATE, fw(10.0f));
    EuInstr &d1 = b.add(kDeali);
    Builder::dst(d1, 4);
    Builder::src(d1, 0, EU_KIND_GENERAL, 0);
    // Two bits for each lane, lowest first: 0xF5 reads as 1, 1, 3, 3, so register 4 becomes 11,
    // 11, 13, 13.
    Builder::src(d1, 1, EU_KIND_IMMEDIATE, 0xF5);
    EuInstr &d2 = b.add(kDeali);
    Builder::dst(d2, 8);
    Builder::src(d2, 0, EU_KIND_GENERAL, 0);
    Builder::src(d2, 1, EU_KIND_IMMEDIATE, 0x00);
    EuInstr &diff = b.add(EU_FADD);
    Builder::dst(diff, 12);
    Builder::src(diff, 0, EU_KIND_GENERAL, 4);
    // Modifier 1 negates the second source, which turns the add into a difference: 11 - 10 = 1 and
    // 13 - 10 = 3.
    Builder::src(diff, 1, EU_KIND_GENERAL, 8, 1);
    EuInterpreter in(b.done());
    for (ULONG l = 0; l < 4; ++l)
        in.setSpecial(5, l, fw(static_cast<float>(l)));
    ASSERT_TRUE(in.run()) << in.error();
    const float expected[4] = {1, 1, 3, 3};
    for (ULONG l = 0; l < 4; ++l) {
        ULONG w = 0;
        ASSERT_TRUE(in.word(12, l, &w));
        EXPECT_EQ(wf(w), expected[l]) << "lane " << l;
    }
}

// The counter reaches 4 on the fourth pass and the comparison fails, so the body runs four times:
// 4 * 1.5 = 6.
TEST(EuInterpreter, ALoopRunsUntilItsCounterFails)
{
    // r0 = 0; do r0 += 1.5 while (counter += 1) < 4.
    Builder b;
    EuInstr &init = b.add(EU_MOVIMM);
    Builder::dst(init, 0);
    Builder::src(init, 0, EU_KIND_IMMEDIATE, fw(0.0f));
    EuInstr &count = b.add(EU_MOVIMM);
    Builder::dst(count, 4);
    Builder::src(count, 0, EU_KIND_IMMEDIATE, 0);
    EuInstr &body = b.add(EU_FADD); // node 2
    Builder::dst(body, 0);
    Builder::src(body, 0, EU_KIND_GENERAL, 0);
    Builder::src(body, 1, EU_KIND_IMMEDIATE, fw(1.5f));
    EuInstr &inc = b.add(0x864B1100u); // IADDI
    Builder::dst(inc, 4);
    Builder::src(inc, 0, EU_KIND_GENERAL, 4);
    Builder::src(inc, 1, EU_KIND_IMMEDIATE, 1);
    EuInstr &back = b.add(EU_IB);
    back.condCode = 4; // LT
    Builder::src(back, 0, EU_KIND_GENERAL, 4);
    Builder::src(back, 1, EU_KIND_IMMEDIATE, 4);
    // Node 4 jumps to node 2, behind the two initial moves; going back further would reset the sum
    // and the counter.
    b.branch(4, 2);
    EuInterpreter in(b.done());
    ASSERT_TRUE(in.run()) << in.error();
    ULONG w = 0;
    ASSERT_TRUE(in.word(0, 3, &w));
    EXPECT_EQ(wf(w), 6.0f);
    // Reuses the finished program in p_, since done() would append a second end node. The run
    // passes 2 + 4 * 3 = 14 nodes before the end, more than the budget of 10, so it must stop with
    // an error.
    EuInterpreter tight(b.p_);
    tight.setStepBudget(10);
    EXPECT_FALSE(tight.run());
    EXPECT_NE(tight.error().find("budget"), std::string::npos) << tight.error();
}

// The order shows in the result: 3 is doubled to 6 in the subroutine and the add behind the call
// makes it 7, while adding first would lead to 8.
TEST(EuInterpreter, ACallReturnsBehindItself)
{
    // IBL to a subroutine that doubles r0 and returns; after the call r0 + 1.
    Builder b;
    EuInstr &init = b.add(EU_MOVIMM);
    Builder::dst(init, 0);
    Builder::src(init, 0, EU_KIND_IMMEDIATE, fw(3.0f));
    EuInstr &call = b.add(EU_IBL); // 1
    call.condCode = 7;
    EuInstr &after = b.add(EU_FADD); // 2
    Builder::dst(after, 0);
    Builder::src(after, 0, EU_KIND_GENERAL, 0);
    Builder::src(after, 1, EU_KIND_IMMEDIATE, fw(1.0f));
    // Without this jump the code behind the call would run on into the subroutine and double the
    // value again.
    EuInstr &skip = b.add(EU_IB); // 3: over the subroutine
    skip.condCode = 7;
    EuInstr &twice = b.add(EU_FADD); // 4
    Builder::dst(twice, 0);
    Builder::src(twice, 0, EU_KIND_GENERAL, 0);
    Builder::src(twice, 1, EU_KIND_GENERAL, 0);
    EuInstr &ret = b.add(EU_BLR); // 5
    ret.condCode = 7;
    // A landing place for the jump in node 3; the end node that done() appends comes behind it.
    b.add(EU_NOP).src[0].kind = EU_KIND_IMMEDIATE; // 6
    b.branch(1, 4);
    b.branch(3, 6);
    EuInterpreter in(b.done());
    ASSERT_TRUE(in.run()) << in.error();
    ULONG w = 0;
    ASSERT_TRUE(in.word(0, 0, &w));
    EXPECT_EQ(wf(w), 7.0f);
}

TEST(EuInterpreter, ModifiersSaturateShiftAndGuardsApply)
{
    Builder b;
    EuInstr &neg = b.add(EU_FMUL);
    Builder::dst(neg, 0);
    // The shift doubles the product: 3 * 0.25 = 0.75 becomes 1.5, a value above 1 that the next
    // add has to saturate.
    neg.dst.shift = 1;
    Builder::src(neg, 0, EU_KIND_IMMEDIATE, fw(-3.0f), 2); // |-3|
    Builder::src(neg, 1, EU_KIND_IMMEDIATE, fw(0.25f));
    EuInstr &sat = b.add(EU_FADD);
    Builder::dst(sat, 1);
    sat.dst.resultModifier = 1;
    Builder::src(sat, 0, EU_KIND_GENERAL, 0);
    Builder::src(sat, 1, EU_KIND_IMMEDIATE, fw(0.0f));
    // Compares 1.5 with 2, so the predicate comes out false: the negated guard lets its move run
    // and the plain one does not.
    EuInstr &cmp = b.add(EU_FCMP);
    cmp.condCode = 1; // GT
    Builder::dst(cmp, 0x4000, EU_KIND_PREDICATE);
    Builder::src(cmp, 0, EU_KIND_GENERAL, 0);
    Builder::src(cmp, 1, EU_KIND_IMMEDIATE, fw(2.0f));
    EuInstr &guarded = b.add(EU_MOVIMM);
    Builder::dst(guarded, 2);
    Builder::src(guarded, 0, EU_KIND_IMMEDIATE, fw(9.0f));
    guarded.cond[1].reg = 0x4000;
    guarded.cond[1].flags = EU_COND_ACTIVE;
    guarded.cond[1].negate = 1;
    // Copied by value before the next add, because the reference guarded may no longer hold once
    // the list has grown.
    const EuCondSlot guard = guarded.cond[1];
    EuInstr &kept = b.add(EU_MOVIMM);
    Builder::dst(kept, 3);
    Builder::src(kept, 0, EU_KIND_IMMEDIATE, fw(5.0f));
    kept.cond[1] = guard;
    kept.cond[1].negate = 0;
    EuInterpreter in(b.done());
    ASSERT_TRUE(in.run()) << in.error();
    ULONG w = 0;
    ASSERT_TRUE(in.word(0, 0, &w));
    EXPECT_EQ(wf(w), 1.5f) << "|-3| x 0.25, shifted x2";
    ASSERT_TRUE(in.word(1, 0, &w));
    EXPECT_EQ(wf(w), 1.0f);
    // word() reports failure for a register that was never written, which is what proves that the
    // guarded move was skipped.
    EXPECT_FALSE(in.word(3, 0, &w)) << "1.5 > 2 fails: the instruction it guards is skipped";
    ASSERT_TRUE(in.word(2, 0, &w)) << "and the one its negation guards runs";
    EXPECT_EQ(wf(w), 9.0f);
}

TEST(EuInterpreter, IndexedConstantsReadThroughTheAddressRegister)
{
    Builder b;
    EuInstr &seta = b.add(EU_SETA);
    // The two immediates add up to 7, the constant set below. The four components of that constant
    // differ, so reading the wrong one would not give 42.
    Builder::src(seta, 0, EU_KIND_IMMEDIATE, 2);
    Builder::src(seta, 1, EU_KIND_IMMEDIATE, 5);
    EuInstr &rd = b.add(EU_FMOV);
    Builder::dst(rd, 0);
    Builder::src(rd, 0, EU_KIND_INDEXED_CONST, 1); // component y
    EuInterpreter in(b.done());
    const float c7[4] = {1, 42, 3, 4};
    in.setConstant(7, c7);
    ASSERT_TRUE(in.run()) << in.error();
    ULONG w = 0;
    ASSERT_TRUE(in.word(0, 0, &w));
    EXPECT_EQ(wf(w), 42.0f);
}

// message needs to be only a part of the reported error, so the cases do not depend on its full
// wording.
struct ErrorCase {
    const char *name;
    ULONG opcode;
    LONG kind;
    const char *message;
};

class EuInterpreterErrors : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(EuInterpreterErrors, AreReportedWithTheirNode)
{
    const ErrorCase &k = GetParam();
    Builder b;
    EuInstr &n = b.add(k.opcode);
    Builder::dst(n, 0);
    // Number 40 is neither written nor defined in this program, so it fails as a register and as a
    // constant. As an immediate it is a plain value, which leaves the operation word as the only
    // cause in that case.
    Builder::src(n, 0, k.kind, 40);
    Builder::src(n, 1, EU_KIND_IMMEDIATE, 0);
    EuInterpreter in(b.done());
    EXPECT_FALSE(in.run());
    EXPECT_NE(in.error().find(k.message), std::string::npos) << in.error();
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, EuInterpreterErrors,
    ::testing::Values(ErrorCase{"unknown_word", 0x80070200u, EU_KIND_IMMEDIATE, "meaning"},
                      ErrorCase{"unwritten_register", EU_FADD, EU_KIND_GENERAL, "never written"},
                      ErrorCase{"undefined_constant", EU_FADD, EU_KIND_CONST, "never defined"}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
