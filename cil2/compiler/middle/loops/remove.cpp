// Loop-construct removal: a Direct3D 9 loop known to run at least once
// loses its begin test and becomes bottom-tested, its end a conditional
// branch back to the first block of its body.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/loops/unroll.h"
#include "compiler/middle/predicates/insert.h"

namespace
{

// A loop end just before a jump that if-conversion removed.
constexpr ULONG kEndBeforeRemovedJump = 0x10000u;
constexpr LONG kBranchBack = 4; // condition code: less than

void dropPredecessor(ScBlock *b, LONG p)
{
    ULONG at = 0;
    while (at < SC_MAX_PREDECESSORS && b->pred[at] != -1 && b->pred[at] != p)
        ++at;
    if (at == SC_MAX_PREDECESSORS || b->pred[at] == -1)
        return;
    for (; at + 1 < SC_MAX_PREDECESSORS && b->pred[at + 1] != -1; ++at)
        b->pred[at] = b->pred[at + 1];
    b->pred[at] = -1;
}

bool hasPredecessor(const ScBlock *b, LONG p)
{
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && b->pred[i] != -1; ++i)
        if (b->pred[i] == p)
            return true;
    return false;
}

void addPredecessor(ScBlock *b, LONG p)
{
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS; ++i)
        if (b->pred[i] == -1) {
            b->pred[i] = p;
            return;
        }
}

// Sets block from's successor slot, keeping the predecessor lists mirrored.
void setSuccessor(ScFunction *f, LONG from, ULONG slot, LONG to)
{
    ScBlock &b = f->blocks[from];
    const LONG old = b.succ[slot];
    if (old == to)
        return;
    b.succ[slot] = to;
    if (ScBlock *o = scValidBlock(f, old); o != nullptr && b.succ[slot ^ 1] != old)
        dropPredecessor(o, from);
    if (ScBlock *n = scValidBlock(f, to); n != nullptr && !hasPredecessor(n, from))
        addPredecessor(n, from);
}

// The loop-end block of the loop begin l in block lb: the block of the
// instruction before the begin's exit target, ending in the jump back to l.
// The first block of the loop's body past empty blocks, or -1.
LONG bodyBlock(ScFunction *f, LONG lb, LONG eb)
{
    LONG k = f->blocks[lb].succ[0];
    for (ULONG steps = 0; k >= 0 && k != eb && steps < f->blockCapacity; ++steps) {
        const ScBlock *b = scValidBlock(f, k);
        if (b == nullptr)
            return -1;
        if (b->firstEu != nullptr)
            return k;
        k = b->succ[0];
    }
    return k == eb ? k : -1;
}

LONG matchingEnd(ScFunction *f, const EuInstr *l)
{
    if (l->target == nullptr || reinterpret_cast<ULONG_PTR>(l->target) >= 0xFFFFFFFDu)
        return -1;
    const EuInstr *e = l->target->prev;
    if (e == nullptr || e->flowRole != l->flowRole + 1 || e->target != l)
        return -1;
    ScBlock *eb = scValidBlock(f, e->block);
    if (eb == nullptr || (eb->flags & SC_BLOCK_REMOVED) || eb->lastEu != e)
        return -1;
    return e->block;
}

void removeLoopConstruct(ScContext *ctx, ULONG function, LONG lbIndex, LONG ebIndex)
{
    ScFunction *f = scFunctionAt(ctx, function);
    ScBlock &lb = f->blocks[lbIndex];
    ScBlock &eb = f->blocks[ebIndex];
    EuInstr *l = lb.firstEu;
    EuInstr *e = eb.lastEu;
    // The body's first block: empty blocks on the way go.
    LONG k = lb.succ[0];
    while (k != ebIndex && f->blocks[k].firstEu == nullptr) {
        const LONG next = f->blocks[k].succ[0];
        setSuccessor(f, k, 0, -1);
        dropPredecessor(&f->blocks[k], lbIndex);
        f->blocks[k].flags |= SC_BLOCK_REMOVED;
        k = next;
    }
    if (k != lb.succ[0]) {
        lb.succ[0] = -1;
        setSuccessor(f, lbIndex, 0, k);
    }
    ScBlock &body = f->blocks[k];
    EuInstr *first = body.firstEu;
    const LONG exit = lb.succ[1];
    // Every branch to the begin now goes to the body (the end's jump back among them).
    for (EuInstr *in = f->firstEu; in != nullptr; in = in->next)
        if (in->target == l) {
            scSetBranchTarget(in, first);
            if (in->targetBlock == lbIndex)
                in->targetBlock = k;
        }
    for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi) {
        if (bi == lbIndex || (b->flags & SC_BLOCK_REMOVED))
            continue;
        for (ULONG slot = 0; slot < 2; ++slot)
            if (b->succ[slot] == lbIndex)
                setSuccessor(f, bi, slot, k);
    }
    // The begin goes; the end tests the condition the begin tested, reversed, and branches back.
    EuInstr saved = *l;
    scRemoveEuInstr(static_cast<LONG>(function), l, ctx, &lb);
    setSuccessor(f, lbIndex, 0, -1);
    setSuccessor(f, lbIndex, 1, -1);
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS; ++i)
        lb.pred[i] = -1;
    lb.flags |= SC_BLOCK_REMOVED;
    scCopyEuInstr(e, &saved);
    e->condCode = kBranchBack;
    e->targetBlock = k;
    e->flowRole = SC_FLOW_PRED_BRANCH;
    scSetBranchTarget(e, first);
    eb.kind = SC_FLOW_PRED_BRANCH;
    setSuccessor(f, ebIndex, 0, k);
    setSuccessor(f, ebIndex, 1, exit);
}

} // namespace

HRESULT scRemoveLoopConstructs(ScContext *ctx)
{
    if (scIsSm4(ctx))
        return S_OK;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr)
            continue;
        for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi) {
            if ((b->flags & SC_BLOCK_REMOVED) || (b->kind != SC_FLOW_LOOP && b->kind != SC_FLOW_REP))
                continue;
            EuInstr *l = b->lastEu;
            if (l == nullptr || (l->flowRole != SC_FLOW_LOOP && l->flowRole != SC_FLOW_REP))
                continue;
            const LONG eb = matchingEnd(f, l);
            if (eb < 0)
                continue;
            if (b->firstEu != l)
                return S_OK;
            ULONG constant[4] = {};
            if (!scGetLoopConstant(ctx, l, constant) || static_cast<LONG>(constant[0]) <= 0)
                continue;
            if (f->blocks[eb].lastEu->flags2 & kEndBeforeRemovedJump)
                continue;
            // A loop end that if-conversion turned into a branch on a predicate stays as it is.
            if (f->blocks[eb].lastEu->opcode == EU_IFANY || b->succ[1] < 0 || bodyBlock(f, bi, eb) < 0)
                continue;
            removeLoopConstruct(ctx, fi, bi, eb);
        }
    }
    return S_OK;
}
