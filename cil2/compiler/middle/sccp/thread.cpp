// Trading the arms of an if/else on the structured list, for threading a
// join that only the falling arm decides: after the trade that arm ends in
// the else jump, which threading can aim past the join's branch.
#include "compiler/middle/sccp/thread.h"
#include "compiler/middle/sccp/forms.h"

#include "compiler/core/blocks.h"

namespace
{

// Whether the complement of in's condition (7 - code) fails exactly where
// the condition holds: on integers always; on floats an ordered compare is
// false both ways for a NaN, so only equal and not equal qualify.
bool exactComplement(const EuInstr *in)
{
    if (in->condCode < 1 || in->condCode > 6)
        return false;
    if (in->opcode == EU_IB)
        return true;
    return in->opcode == EU_B && (in->condCode == 2 || in->condCode == 5);
}

// Whether the instructions from `from` to `last` (included) are one run of
// f's list, none of them flow, none after the first a branch target.
bool plainRun(const EuInstr *from, const EuInstr *last, LONG function)
{
    for (const EuInstr *in = from;; in = in->next) {
        if (in == nullptr || in->function != function || scScpFlowWord(in->opcode) || in->flowRole != 0 ||
            (in != from && in->refCount != 0))
            return false;
        if (in == last)
            return true;
    }
}

} // namespace

EuInstr *scScpSwapArms(ScFunction *fn, LONG thenArm, LONG elseArm)
{
    ScBlock *t = scValidBlock(fn, thenArm), *e = scValidBlock(fn, elseArm);
    if (t == nullptr || e == nullptr || thenArm == elseArm || t->firstEu == nullptr || t->lastEu == nullptr ||
        e->firstEu == nullptr || e->lastEu == nullptr)
        return nullptr;
    EuInstr *jump = t->lastEu, *t0 = t->firstEu, *e0 = e->firstEu, *em = e->lastEu;
    EuInstr *branch = t0->prev, *join = em->next;
    if (branch == nullptr || join == nullptr || jump == t0 || jump->next != e0 || jump->opcode != EU_IB ||
        jump->flowRole != SC_FLOW_ELSE || jump->condCode != 7 || jump->target != join ||
        scScpPredicated(jump))
        return nullptr;
    const LONG function = branch->function;
    if (branch->flowRole < SC_FLOW_IF_BOOL || branch->flowRole > SC_FLOW_IF_REG || branch->target != e0 ||
        scScpPredicated(branch) || !exactComplement(branch) || jump->function != function ||
        join->function != function)
        return nullptr;
    // Each arm one plain run; the else arm's start is named by the branch
    // alone, the then arm's by nothing.
    if (t0->refCount != 0 || e0->refCount != 1 || !plainRun(t0, jump->prev, function) ||
        !plainRun(e0, em, function))
        return nullptr;
    // The join's first instruction gets another one before it on the list:
    // not a form that reads the accumulator or carry of the one before.
    if (scScpChainedForm(join->opcode))
        return nullptr;
    EuInstr *tn = jump->prev;
    // branch, t0..tn, jump, e0..em, join  ->  branch, e0..em, jump, t0..tn, join
    branch->next = e0;
    e0->prev = branch;
    em->next = jump;
    jump->prev = em;
    jump->next = t0;
    t0->prev = jump;
    tn->next = join;
    join->prev = tn;
    branch->condCode = 7 - branch->condCode;
    branch->target = t0;
    branch->targetBlock = thenArm;
    ++t0->refCount;
    --e0->refCount;
    // The blocks until they are rebuilt: the jump closes the first arm.
    jump->block = elseArm;
    e->lastEu = jump;
    e->kind = SC_FLOW_ELSE;
    t->lastEu = tn;
    t->kind = tn->flowRole;
    return branch;
}
