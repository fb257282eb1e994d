// Loop branches of whole-register code: a loop whose head was selected as a
// compare-and-branch ends in the inverted test back to its body, and jumps
// to jumps are threaded (a chain that comes back to an instruction already
// seen ends there). Blocks, edges and branch counts are rebuilt after.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/branches/branches.h"
#include "compiler/core/pool.h"

namespace
{

bool plainFlow(const EuInstr *in)
{
    return in != nullptr && (in->opcode & EU_OP_FLOW) && in->opcode != EU_IBL && in->opcode != EU_BLR;
}

// An unconditional jump with a target, run whatever the lanes hold.
bool plainJump(const EuInstr *in)
{
    return plainFlow(in) && in->condCode == 7 && in->target != nullptr && scRunsUnguarded(in);
}

// Flow that no loop or call record names: the loop heads, ends and exits
// keep their targets, which the loop records and their counts follow.
bool freeFlow(const EuInstr *in)
{
    return in->flowRole == 0 || (in->flowRole >= 1 && in->flowRole <= 5);
}

void retarget(EuInstr *s, EuInstr *to, LONG toBlock)
{
    if (s->target != nullptr)
        scNodeRelease(s->target);
    s->target = to;
    s->targetBlock = toBlock;
    scNodeAddRef(to);
}

// Follows the unconditional jumps at the target of s. A chain that comes
// back to s or to the jump it starts from ends there; a longer cycle ends
// once it has had as many steps as there are instructions.
bool threadTarget(ScContext *ctx, EuInstr *s)
{
    bool changed = false;
    const EuInstr *first = s->target;
    for (ULONG steps = scPoolUsed(&ctx->euPool); steps != 0 && s->target != nullptr && plainJump(s->target);
         --steps) {
        EuInstr *j = s->target;
        if (!freeFlow(j) || j == s || j->target == s || j->target == j || (changed && j->target == first))
            break;
        retarget(s, j->target, j->targetBlock);
        changed = true;
    }
    return changed;
}

bool rotateLoop(ScFunction *f, EuInstr *s)
{
    if (!plainJump(s) || (s->flowRole != 7 && s->flowRole != 9))
        return false;
    EuInstr *h = s->target;
    ScBlock *hb = scValidBlock(f, h->block);
    if (hb == nullptr || hb->firstEu != h || !(h->opcode & EU_OP_FLOW) || h->condCode < 1 || h->condCode > 6 ||
        (h->flowRole != 6 && h->flowRole != 8) || !(h->flags2 & EU_F2_SM4_LOOP_HEAD))
        return false;
    ScBlock *body = scValidBlock(f, hb->succ[0]);
    if (body == nullptr || body->firstEu == nullptr)
        return false;
    s->opcode = h->opcode;
    s->src[0] = h->src[0];
    s->src[1] = h->src[1];
    // The comparison reads its sources as the head does.
    s->flags = (s->flags & ~EU_F_SIGNED) | (h->flags & EU_F_SIGNED);
    s->condCode = 7 - h->condCode;
    retarget(s, body->firstEu, hb->succ[0]);
    s->flowRole = 3;
    h->flowRole = 3;
    h->flags2 &= ~EU_F2_SM4_LOOP_HEAD;
    return true;
}

// A conditional s over a jump J to the instruction right after J: s takes
// J's target, inverted, and J goes on to the instruction after it.
bool threadFallThrough(EuInstr *s)
{
    EuInstr *j = s->next;
    if (s->condCode < 1 || s->condCode > 6 || j == nullptr || !plainJump(j) || !freeFlow(j) || j->next == nullptr ||
        s->target != j->next || j->target == j || j->target == s)
        return false;
    EuInstr *u = j->target;
    const LONG ub = j->targetBlock;
    retarget(j, j->next, j->next->block);
    retarget(s, u, ub);
    s->condCode = 7 - s->condCode;
    return true;
}

} // namespace

HRESULT scOptimizeLoopBranches(ScContext *ctx)
{
    bool changed = false;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi)
            if (!(b->flags & SC_BLOCK_REMOVED) && b->lastEu != nullptr)
                changed = rotateLoop(f, b->lastEu) || changed;
        for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi) {
            EuInstr *s = b->lastEu;
            if ((b->flags & SC_BLOCK_REMOVED) || !plainFlow(s) || s->target == nullptr || !freeFlow(s))
                continue;
            changed = threadTarget(ctx, s) || changed;
            if (s->condCode >= 1 && s->condCode <= 6 && threadFallThrough(s)) {
                changed = true;
                threadTarget(ctx, s);
            }
        }
    }
    if (!changed)
        return S_OK;
    scClearUseCounts(ctx);
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        HRESULT hr = scSplitEuBlocks(ctx, fi, 0);
        if (hr >= 0)
            hr = scOrderBlocks(ctx, fi);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}
