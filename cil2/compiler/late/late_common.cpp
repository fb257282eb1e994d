// Fresh temporaries and node insertion shared by the late clean-up.
#include "compiler/late/late_internal.h"

#include "compiler/core/registers.h"
#include "compiler/isel/isel.h"

// The counter's number is a whole register. Scalar code numbers registers by component, so n = 3
// gives base 12 and callers reach component c as base + c. On failure *reg stays unwritten.
bool lateFreshTemp(ScContext *ctx, ULONG *reg)
{
    ULONG n = 0;
    if (!scNewSecondCounterTemp(ctx, &n)) {
        // An earlier fault is kept, so the first cause is the one reported.
        if (ctx->work->buildFault == S_OK)
            ctx->work->buildFault = E_NOTIMPL;
        return false;
    }
    *reg = scIsGeometry(ctx) ? n : 4 * n;
    return true;
}

EuInstr *lateInsert(ScContext *ctx, EuInstr *at, bool before)
{
    // The call takes the anchor through node and leaves the new node there.
    EuInstr *node = at;
    if (scInsertEuInstr(&node, before ? 1 : 0, ctx, nullptr) != S_OK)
        return nullptr;
    // A pool node keeps its old operands and some flags: start it clean.
    node->opcode = EU_NOP;
    node->dst = EuDest{};
    for (EuSource &s : node->src) {
        s = EuSource{};
        s.kind = EU_KIND_IMMEDIATE;
        for (ULONG c = 0; c < 4; ++c) {
            s.swizzle[c] = static_cast<UCHAR>(c);
            s.defLink[c] = s.useLink[c] = -1;
        }
    }
    node->flags = EU_F_HIGH22;
    // Unlike flags, which is overwritten whole, flags2 loses just this bit; its others survive
    // from the pool.
    node->flags2 &= ~LATE_F2_FRESH_CLEARED;
    node->runCount = 0;
    node->condCode = 7;
    node->target = nullptr;
    node->targetBlock = -1;
    node->function = at->function;
    node->block = at->block;
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(at->function));
    ScBlock *b = scValidBlock(f, at->block);
    if (before) {
        if (b != nullptr && b->firstEu == at) {
            // Without this, branches aimed at the old first instruction would skip the inserted
            // one.
            scRetargetFirstInstr(ctx, f, b, at, node);
            b->firstEu = node;
        }
        if (f != nullptr && f->firstEu == at)
            f->firstEu = node;
    } else {
        if (b != nullptr && b->lastEu == at)
            b->lastEu = node;
        if (f != nullptr && f->lastEu == at)
            f->lastEu = node;
    }
    return node;
}

void lateIdentitySwizzle(EuSource *s)
{
    for (ULONG c = 0; c < 4; ++c)
        s->swizzle[c] = static_cast<UCHAR>(c);
    s->swizzleSlot = 0;
}

bool lateRefreshSlot(ScContext *ctx, EuInstr *in, ULONG k)
{
    if (!scIsGeometry(ctx))
        return true;
    // A negative slot means failure and leaves the source's old slot in place.
    const LONG slot = scGetSwizzleSlot(ctx, in, k, 1);
    if (slot < 0)
        return false;
    in->src[k].swizzleSlot = slot;
    return true;
}

// Block b, emptied, is gone: what led into it leads to `to` now.
void lateBypassBlock(ScFunction *f, LONG b, LONG to)
{
    ScBlock &gone = f->blocks[b];
    ScBlock *target = scValidBlock(f, to);
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && gone.pred[i] != -1; ++i) {
        ScBlock *p = scValidBlock(f, gone.pred[i]);
        if (p == nullptr)
            continue;
        // Both entries may name b, so the scan goes on after a match.
        for (LONG &s : p->succ)
            if (s == b)
                s = to;
        if (target == nullptr)
            continue;
        // Stops at the terminator or at an entry already naming this predecessor, which prevents
        // duplicates.
        ULONG k = 0;
        while (k < SC_MAX_PREDECESSORS && target->pred[k] != -1 && target->pred[k] != gone.pred[i])
            ++k;
        // The new entry overwrites the terminator, so a further place must be free for the next
        // one: adding 5 to {3, -1} finds k = 1 and gives {3, 5, -1}.
        if (k + 1 < SC_MAX_PREDECESSORS && target->pred[k] == -1) {
            target->pred[k] = gone.pred[i];
            target->pred[k + 1] = -1;
        }
    }
}
