// Branch-around on a hand-built converted IF/ELSE: block 3 the IF arm under
// predicate 0, block 4 the ELSE arm under predicate 1, block 5 the join.
// The if-conversion that would produce such lists is not built, so the
// records it hands over are filled here.
#include "compiler/middle/predicates/ifconv.h"
#include "compiler/middle/tests/middle_harness.h"

#include <string>
#include <vector>

namespace
{

struct AroundCase {
    const char *name;
    ULONG ifArm, elseArm; // instructions in the arms
    bool polarity;        // predicate 0 written itself (its partner never)
    bool earlyExit;       // the IF arm is a return block of a recursive function
    // Expected: the IF arm's branch (target: 0 none, 4 the ELSE arm, 5 the
    // join), whether the ELSE arm keeps one, and whether an early exit is
    // added. The ELSE arm's branch, kept or not, makes the IF arm's land at
    // the ELSE arm.
    ULONG ifBranch;
    bool elseBranch;
};

void PrintTo(const AroundCase &c, std::ostream *os)
{
    *os << c.name;
}

// Empty records for every block of the function, and an arm converted
// under predicate p whose branch would skip to join.
std::vector<ScIfcBlock> emptyRecords(const ScFunction &f)
{
    std::vector<ScIfcBlock> records(f.blockCapacity);
    for (ScIfcBlock &r : records)
        r = ScIfcBlock{{0, -1, -1}, {0, -1, -1}, {0, -1, -1}, -1, {0, -1, -1}, -1, nullptr};
    return records;
}
void convertedArm(ScFunction &f, std::vector<ScIfcBlock> &records, LONG arm, LONG p, EuInstr *join)
{
    f.blocks[arm].flags |= SC_BLOCK_PREDICATED | SC_BLOCK_JOIN_TARGET;
    records[arm].conditionPredicate = p;
    records[arm].joinTarget = join;
}

class BranchAround : public ::testing::TestWithParam<AroundCase>, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_P(BranchAround, LongArmsKeepTheirBranch)
{
    const AroundCase &c = GetParam();
    open(RA_VERTEX_30, 1, 16, 4000000);
    options.optL = SC_OPT_L_BRANCH_AROUND;
    const LONG b2 = straight();
    add(0, b2, temp(1), in(0, 0), in(0, 1));
    const LONG arms[2] = {newBlock(0), newBlock(0)};
    edge(0, b2, arms[0]);
    edge(0, arms[0], arms[1]);
    for (ULONG a = 0; a < 2; ++a)
        for (ULONG i = 0, n = a == 0 ? c.ifArm : c.elseArm; i < n; ++i) {
            EuInstr *x = add(0, arms[a], temp(1), temp(1), in(0, 2 + a));
            x->cond[2].flags = EU_COND_ACTIVE;
            x->cond[2].reg = SC_IFC_PREDICATE_BASE + a;
        }
    const LONG join = newBlock(0);
    edge(0, arms[1], join);
    EuInstr *joinFirst = add(0, join, out(0, 0), temp(1), in(0, 0));
    finish(join);
    ScFunction &f = ctx->work->functions[0];
    f.ifConvertedRegions = 2;
    if (c.earlyExit) {
        f.flags |= SC_FUNC_RECURSIVE;
        f.blocks[arms[0]].flags |= SC_BLOCK_RETURN_JOIN;
    }
    std::vector<ScIfcBlock> records = emptyRecords(f);
    for (ULONG a = 0; a < 2; ++a)
        convertedArm(f, records, arms[a], static_cast<LONG>(a), joinFirst);
    const ULONG polarity[2] = {c.polarity ? 1u : 0u, 0};
    const ScIntSetPool pool{nullptr, 0, 0};
    EuInstr *elseFirst = f.blocks[arms[1]].firstEu;
    ASSERT_EQ(scBranchAroundRegions(ctx.get(), 0, polarity, records.data(), &pool), S_OK);

    std::vector<const EuInstr *> branches;
    for (const EuInstr *in = f.firstEu; in != nullptr; in = in->next)
        if (in->opcode == EU_IFALL)
            branches.push_back(in);
    const EuInstr *ifBranch = nullptr, *elseBranch = nullptr, *exit = nullptr;
    for (const EuInstr *br : branches) {
        if (br->target == f.lastEu)
            exit = br;
        else if (br->block == arms[0] - 1)
            ifBranch = br;
        else if (br->block == arms[1] - 1)
            elseBranch = br;
    }
    EXPECT_EQ(ifBranch == nullptr             ? 0
              : ifBranch->target == elseFirst ? 4
              : ifBranch->target == joinFirst ? 5
                                              : 1,
              static_cast<LONG>(c.ifBranch));
    EXPECT_EQ(elseBranch != nullptr, c.elseBranch);
    EXPECT_EQ(exit != nullptr, c.earlyExit);
    if (ifBranch != nullptr) {
        // Skipped when no lane takes the arm: every lane's partner predicate
        // is on, or (when only predicate 0 is written) predicate 0 is off.
        EXPECT_EQ(ifBranch->src[0].reg, SC_IFC_PREDICATE_BASE + (c.polarity ? 0u : 1u));
        EXPECT_EQ(ifBranch->src[0].modifier, c.polarity ? 1u : 0u);
        EXPECT_EQ(f.blocks[arms[0] - 1].lastEu, ifBranch);
    }
    if (exit != nullptr) {
        EXPECT_EQ(f.blocks[arms[0]].lastEu, exit);
        EXPECT_EQ(exit->src[0].modifier, c.polarity ? 0u : 1u);
    }
    EXPECT_EQ(countsExact(), "");
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
}

INSTANTIATE_TEST_SUITE_P(Regions, BranchAround,
                         ::testing::Values(
                             // The branch counts 1, each arm instruction after the first 1 more.
                             AroundCase{"CountEightLosesItsBranch", 8, 1, false, false, 0, false},
                             AroundCase{"CountNineKeepsIt", 9, 1, false, false, 4, false},
                             AroundCase{"BothArmsLong", 9, 9, false, false, 4, true},
                             AroundCase{"OnlyTheElseArmLong", 2, 9, false, false, 0, true},
                             AroundCase{"WrittenPredicateNegated", 9, 1, true, false, 4, false},
                             AroundCase{"EarlyExitOfAReturnArm", 9, 1, false, true, 4, false},
                             // Without an ELSE arm the IF arm's branch goes to the join.
                             AroundCase{"NoElseArm", 9, 0, false, false, 5, false}),
                         [](const ::testing::TestParamInfo<AroundCase> &i) {
                             return std::string(i.param.name);
                         });

// Texture batches: a fetch T1 before the IF arm's branch, a second fetch T2
// at the arm's start or after the join. The branch is not to split fetches
// of one depth: it moves after T2 in the arm, or goes when T2 follows the
// region; a T2 that reads T1 is one deeper and leaves the branch alone.
struct BatchCase {
    const char *name;
    bool readsFirst; // T2 reads T1's result
    bool afterJoin;  // T2 is the join's second instruction, else the arm's first
    bool option;     // the texture-batch bit
    ULONG expect;    // 0 the branch ends the block before the arm, 1 it follows T2, 2 it is gone
};

void PrintTo(const BatchCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextureBatch : public ::testing::TestWithParam<BatchCase>, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_P(TextureBatch, FetchesOfOneDepthAreNotSplit)
{
    const BatchCase &c = GetParam();
    open(RA_VERTEX_30, 1, 16, 4000000);
    options.optL = SC_OPT_L_BRANCH_AROUND | (c.option ? SC_OPT_L_TEXTURE_BATCHES : 0u);
    const LONG b2 = straight();
    EuInstr *t1 = add(0, b2, temp(2), in(0, 0), in(0, 1));
    t1->opcode = EU_SAMP;
    const LONG arm = newBlock(0);
    edge(0, b2, arm);
    auto fetch2 = [&](LONG b) {
        EuInstr *t = add(0, b, temp(3), c.readsFirst ? temp(2) : in(0, 2), in(0, 1));
        t->opcode = EU_SAMP;
        return t;
    };
    EuInstr *t2 = c.afterJoin ? nullptr : fetch2(arm);
    for (ULONG i = 0; i < 9; ++i) {
        EuInstr *x = add(0, arm, temp(1), temp(1), in(0, 2));
        x->cond[2].flags = EU_COND_ACTIVE;
        x->cond[2].reg = SC_IFC_PREDICATE_BASE;
    }
    const LONG join = newBlock(0);
    edge(0, arm, join);
    EuInstr *joinFirst = add(0, join, out(0, 0), temp(1), in(0, 0));
    if (c.afterJoin)
        t2 = fetch2(join);
    add(0, join, out(0, 1), temp(3), temp(2));
    finish(join);
    ScFunction &f = ctx->work->functions[0];
    f.ifConvertedRegions = 2;
    std::vector<ScIfcBlock> records = emptyRecords(f);
    convertedArm(f, records, arm, 0, joinFirst);
    const ULONG polarity[2] = {0, 0};
    const ScIntSetPool pool{nullptr, 0, 0};
    ASSERT_EQ(scBranchAroundRegions(ctx.get(), 0, polarity, records.data(), &pool), S_OK);

    const EuInstr *branch = nullptr;
    for (const EuInstr *in = f.firstEu; in != nullptr; in = in->next)
        if (in->opcode == EU_IFALL)
            branch = in;
    const ULONG got = branch == nullptr ? 2 : branch->prev == t2 ? 1 : f.blocks[b2].lastEu == branch ? 0 : 3;
    EXPECT_EQ(got, c.expect);
    if (branch != nullptr) {
        EXPECT_EQ(branch->target, joinFirst);
        if (got == 1) {
            EXPECT_EQ(f.blocks[b2].lastEu, t1);
            EXPECT_EQ(f.blocks[arm].firstEu, t2);
        }
    }
    EXPECT_EQ(countsExact(), "");
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
}

INSTANTIATE_TEST_SUITE_P(Batches, TextureBatch,
                         ::testing::Values(BatchCase{"SecondFetchInTheArm", false, false, true, 1},
                                           BatchCase{"WithoutTheOption", false, false, false, 0},
                                           BatchCase{"ADeeperFetchInTheArm", true, false, true, 0},
                                           BatchCase{"SecondFetchAfterTheJoin", false, true, true, 2},
                                           BatchCase{"ADeeperFetchAfterTheJoin", true, true, true, 0}),
                         [](const ::testing::TestParamInfo<BatchCase> &i) {
                             return std::string(i.param.name);
                         });

// The branch is met before any fetch; the arm's fetch T2 starts a batch
// that a fetch after the join continues. The branch (on the arm's own
// predicate, written itself) then lands in front of T2, so that T2 and the
// later fetch run together.
TEST_F(TextureBatch, ARegionEndingInABatchLandsInFrontOfIt)
{
    open(RA_VERTEX_30, 1, 16, 4000000);
    options.optL = SC_OPT_L_BRANCH_AROUND | SC_OPT_L_TEXTURE_BATCHES;
    const LONG b2 = straight();
    add(0, b2, temp(1), in(0, 0), in(0, 1));
    const LONG arm = newBlock(0);
    edge(0, b2, arm);
    EuInstr *t2 = nullptr;
    for (ULONG i = 0; i < 10; ++i) {
        EuInstr *x = add(0, arm, temp(i == 4 ? 3 : 1), temp(1), in(0, 2));
        if (i == 4) {
            x->opcode = EU_SAMP;
            t2 = x;
        }
        x->cond[2].flags = EU_COND_ACTIVE;
        x->cond[2].reg = SC_IFC_PREDICATE_BASE;
    }
    const LONG join = newBlock(0);
    edge(0, arm, join);
    EuInstr *joinFirst = add(0, join, out(0, 0), temp(1), in(0, 0));
    add(0, join, temp(2), in(0, 3), in(0, 1))->opcode = EU_SAMP;
    add(0, join, out(0, 1), temp(3), temp(2));
    finish(join);
    ScFunction &f = ctx->work->functions[0];
    f.ifConvertedRegions = 2;
    std::vector<ScIfcBlock> records = emptyRecords(f);
    convertedArm(f, records, arm, 0, joinFirst);
    // The arm runs when block 2 takes its first successor.
    ScIntSetNode node{b2, -1, 0};
    const ScIntSetPool pool{&node, 1, 1};
    records[arm].predicateSet = ScIntSet{1, 0, 0};
    const ULONG polarity[2] = {1, 0};
    ASSERT_EQ(scBranchAroundRegions(ctx.get(), 0, polarity, records.data(), &pool), S_OK);
    const EuInstr *branch = nullptr;
    for (const EuInstr *in = f.firstEu; in != nullptr; in = in->next)
        if (in->opcode == EU_IFALL)
            branch = in;
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(f.blocks[b2].lastEu, branch);
    EXPECT_EQ(branch->target, t2->prev);
    EXPECT_EQ(countsExact(), "");
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
}

TEST_F(BranchAround, NothingWithoutTheOptionOrWithTooManyRegions)
{
    for (ULONG regions : {2u, 65u}) {
        open(RA_VERTEX_30, 1, 16, 4000000);
        options.optL = regions == 2 ? 0 : SC_OPT_L_BRANCH_AROUND;
        const LONG b = straight();
        for (ULONG i = 0; i < 12; ++i)
            add(0, b, temp(1), temp(1), in(0, 1))->cond[2].flags = EU_COND_ACTIVE;
        finish(b);
        ScFunction &f = ctx->work->functions[0];
        f.ifConvertedRegions = regions;
        std::vector<ScIfcBlock> records(f.blockCapacity);
        const ScIntSetPool pool{nullptr, 0, 0};
        ASSERT_EQ(scBranchAroundRegions(ctx.get(), 0, nullptr, records.data(), &pool), S_OK);
        for (const EuInstr *in = f.firstEu; in != nullptr; in = in->next)
            EXPECT_NE(in->opcode, EU_IFALL);
        close();
    }
}

} // namespace
