// The schedule checker on schedules changed by hand after the list scheduler
// made them: a multiply-accumulate chain whose member leaves it (moved behind
// the next instruction, two members exchanged, an unrelated instruction or a
// NOP put between the head and its first member) and a group whose member
// leaves it are refused, while the schedule as made checks clean and
// computes what the block computed before. Independent work beside the chain
// is ready while the chain issues: a scheduler that lets it in between the
// members makes the schedule the checker refuses.
#include "compiler/sched/tests/sched_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

enum class Mutation { none, memberBehindTheNext, membersExchanged, workInsideTheChain, nopInsideTheChain };

struct MutationCase {
    const char *name;
    Mutation mutation;
    bool accumulating;  // an FMAC chain (else a plain group of adds)
    const char *refusal; // what the checker's answer names; empty: clean
};

class ChainMutation : public ::testing::TestWithParam<MutationCase>, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }

    // Moves x to right behind y, inside block b.
    void moveBehind(LONG b, EuInstr *x, EuInstr *y)
    {
        ScBlock &blk = ctx->work->functions[0].blocks[b];
        if (blk.firstEu == x)
            blk.firstEu = x->next;
        if (blk.lastEu == x)
            blk.lastEu = x->prev;
        if (x->prev != nullptr)
            x->prev->next = x->next;
        if (x->next != nullptr)
            x->next->prev = x->prev;
        x->prev = y;
        x->next = y->next;
        if (y->next != nullptr)
            y->next->prev = x;
        y->next = x;
        if (blk.lastEu == y)
            blk.lastEu = x;
    }
};

TEST_P(ChainMutation, TheCheckerRefusesAChainOrGroupMemberThatLeft)
{
    const MutationCase &c = GetParam();
    const LONG b = straight();
    // Independent work the scheduler may place around the chain.
    std::vector<EuInstr *> sums;
    for (ULONG k = 0; k < 6; ++k)
        sums.push_back(add(0, b, temp(10 + k), in(1, k & 3), in(2, k & 3)));
    // The chain: head, then two members, each taking the value before it as
    // its accumulator (a group of adds: independent sums kept together).
    EuInstr *head = c.accumulating ? mul(b, temp(1), in(0, 0), in(0, 1)) : add(0, b, temp(1), in(0, 0), in(0, 1));
    head->flags |= EU_F_CHAIN_HEAD;
    head->chainCount = 2;
    EuInstr *m1 = add(0, b, temp(2), in(0, 2), in(0, 3));
    EuInstr *m2 = add(0, b, temp(3), in(3, 0), in(3, 1));
    for (EuInstr *m : {m1, m2}) {
        m->flags |= EU_F_CHAIN_HEAD;
        if (c.accumulating)
            m->opcode = EU_FMAC;
    }
    // A member whose result nobody reads writes the discard register.
    if (c.accumulating) {
        euSetDiscard(&head->dst);
        euSetDiscard(&m1->dst);
    }
    add(0, b, out(0, 0), temp(3), temp(10));
    if (!c.accumulating)
        add(0, b, out(6, 0), temp(1), temp(2));
    for (ULONG k = 1; k < 6; ++k)
        add(0, b, out(k, 0), temp(10 + k), in(0, 0));
    finish(b);
    mainScheduler();
    ASSERT_EQ(schedule(), S_OK);
    ASSERT_EQ(fault, "") << listsText(ctx.get());
    ASSERT_EQ(same(3), "");
    ASSERT_EQ(head->next, m1) << listsText(ctx.get());
    ASSERT_EQ(m1->next, m2) << listsText(ctx.get());

    switch (c.mutation) {
    case Mutation::none:
        break;
    case Mutation::memberBehindTheNext:
        ASSERT_NE(m2->next, nullptr);
        moveBehind(b, m2, m2->next);
        break;
    case Mutation::membersExchanged:
        moveBehind(b, m1, m2);
        break;
    case Mutation::workInsideTheChain:
        moveBehind(b, sums.front(), head);
        break;
    case Mutation::nopInsideTheChain: {
        // One slot of padding more: every latency still holds.
        EuInstr *at = head;
        ASSERT_EQ(scInsertEuInstr(&at, 0, ctx.get(), nullptr), S_OK);
        ASSERT_EQ(head->next, at);
        at->opcode = EU_NOP;
        at->dst = EuDest{};
        for (EuSource &s : at->src) {
            s.kind = EU_KIND_IMMEDIATE;
            s.reg = 0;
        }
        at->flags = at->flags2 = 0;
        at->function = 0;
        at->block = b;
        at->targetBlock = -1;
        at->target = nullptr;
        break;
    }
    }
    const std::string answer = sctest::checkSchedule(snap, ctx.get());
    if (*c.refusal == '\0')
        EXPECT_EQ(answer, "");
    else
        EXPECT_NE(answer.find(c.refusal), std::string::npos) << "the checker answers \"" << answer << "\"\n"
                                                             << listsText(ctx.get());
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, ChainMutation,
    ::testing::Values(
        MutationCase{"AccumulateChainAsScheduled", Mutation::none, true, ""},
        MutationCase{"AccumulateMemberBehindTheNext", Mutation::memberBehindTheNext, true, "left its chain"},
        MutationCase{"AccumulateMembersExchanged", Mutation::membersExchanged, true, "moved before"},
        MutationCase{"WorkBetweenTheHeadAndItsAccumulate", Mutation::workInsideTheChain, true, "left its chain"},
        MutationCase{"NopBetweenTheHeadAndItsAccumulate", Mutation::nopInsideTheChain, true, "left its chain"},
        MutationCase{"GroupAsScheduled", Mutation::none, false, ""},
        MutationCase{"GroupMemberBehindTheNext", Mutation::memberBehindTheNext, false, "is broken"},
        MutationCase{"WorkInsideTheGroup", Mutation::workInsideTheChain, false, "is broken"}),
    [](const ::testing::TestParamInfo<MutationCase> &i) { return std::string(i.param.name); });

} // namespace
