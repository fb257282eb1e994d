// Branch clean-up: a conditional branch to the next instruction goes (its
// block joins the target block), a conditional branch over a single jump
// becomes the inverted branch to the jump's target, and a jump in front of
// its own target goes. The block records stay consistent with the lists.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

namespace
{

bool conditionalKind(LONG kind)
{
    return kind >= 1 && kind <= 4;
}

bool hasPredecessor(const ScBlock *b, LONG p)
{
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && b->pred[i] != -1; ++i)
        if (b->pred[i] == p)
            return true;
    return false;
}

ULONG predecessorCount(const ScBlock *b)
{
    ULONG n = 0;
    while (n < SC_MAX_PREDECESSORS && b->pred[n] != -1)
        ++n;
    return n;
}

bool addPredecessorOnce(ScBlock *b, LONG p)
{
    if (hasPredecessor(b, p))
        return true;
    const ULONG n = predecessorCount(b);
    if (n >= SC_MAX_PREDECESSORS)
        return false;
    b->pred[n] = p;
    if (n + 1 < SC_MAX_PREDECESSORS)
        b->pred[n + 1] = -1;
    return true;
}

// The successor entries of the blocks in `from`'s predecessor list that name
// `from` name `to`.
void renameSuccessors(ScFunction *f, const ScBlock *from, LONG fromIndex, LONG toIndex)
{
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && from->pred[i] != -1; ++i)
        if (ScBlock *p = scValidBlock(f, from->pred[i]))
            for (LONG &s : p->succ)
                if (s == fromIndex)
                    s = toIndex;
}

void markRemoved(ScBlock *b)
{
    b->flags |= SC_BLOCK_REMOVED;
    b->firstEu = b->lastEu = nullptr;
    b->succ[0] = b->succ[1] = -1;
    b->pred[0] = -1;
}

// Whether every predecessor of `from` finds room in `to`'s list.
bool roomFor(const ScBlock *to, const ScBlock *from)
{
    ULONG extra = 0;
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && from->pred[i] != -1; ++i)
        extra += !hasPredecessor(to, from->pred[i]);
    return predecessorCount(to) + extra <= SC_MAX_PREDECESSORS;
}

// A conditional branch to the instruction right after it goes. X joins T
// when nothing but X's fall-through enters T (another branch to T's first
// instruction would land in the middle of the joined block); an emptied X
// hands its predecessors to T.
void dropBranchToNext(ScContext *ctx, ScFunction *f, LONG xi, ScBlock *x, LONG ti, ScBlock *t)
{
    EuInstr *br = x->lastEu;
    bool joins = br->target->refCount == 1 && roomFor(t, x);
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && t->pred[i] != -1; ++i)
        joins = joins && t->pred[i] == xi;
    scRemoveEuInstr(br->function, br, ctx, x);
    // An empty block between X and T is no longer X's fall-through.
    if (x->succ[0] != ti)
        if (ScBlock *e = scValidBlock(f, x->succ[0]))
            scRemovePredecessor(e, xi);
    if (x->firstEu == nullptr) {
        scRemovePredecessor(t, xi);
        for (ULONG i = 0; i < SC_MAX_PREDECESSORS && x->pred[i] != -1; ++i)
            addPredecessorOnce(t, x->pred[i]);
        renameSuccessors(f, x, xi, ti);
        markRemoved(x);
        return;
    }
    if (!joins) {
        // X now falls through into T.
        x->kind = x->lastEu->flowRole;
        x->succ[0] = ti;
        x->succ[1] = -1;
        scRemovePredecessor(t, xi);
        addPredecessorOnce(t, xi);
        return;
    }
    for (EuInstr *in = x->firstEu;; in = in->next) {
        in->block = ti;
        if (in == x->lastEu)
            break;
    }
    t->firstEu = x->firstEu;
    scRemovePredecessor(t, xi);
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && x->pred[i] != -1; ++i)
        addPredecessorOnce(t, x->pred[i]);
    renameSuccessors(f, x, xi, ti);
    markRemoved(x);
}

} // namespace

HRESULT scOptimizeBranches(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        const ULONG capacity = f->blockCount + 2;
        void *mem = nullptr;
        if (scAlloc(&mem, capacity * SC_ORDER_RECORD_WORDS * 4, ctx) != S_OK)
            return E_OUTOFMEMORY;
        ULONG *records = static_cast<ULONG *>(mem);
        for (LONG bi = 0; ScBlock *b = scValidBlock(f, bi); ++bi)
            b->flags &= ~SC_BLOCK_VISITED;
        ULONG count = 0;
        if (scDfsPostorder(ctx, fi, 0, records, capacity, &count) != S_OK)
            count = 0;
        for (ULONG r = 0; r < count; ++r) {
            const LONG xi = static_cast<LONG>(records[r * SC_ORDER_RECORD_WORDS]);
            ScBlock *x = scValidBlock(f, xi);
            if (x == nullptr || xi < 2 || (x->flags & SC_BLOCK_REMOVED) || !conditionalKind(x->kind) ||
                x->succ[0] < 0 || x->succ[1] < 0 || x->lastEu == nullptr)
                continue;
            EuInstr *br = x->lastEu;
            const LONG ti = x->succ[1];
            ScBlock *t = scValidBlock(f, ti);
            if (t == nullptr || (t->flags & SC_BLOCK_REMOVED) || t->firstEu == nullptr || br->target != t->firstEu)
                continue;
            if (t->firstEu == br->next) {
                dropBranchToNext(ctx, f, xi, x, ti, t);
                continue;
            }
            EuInstr *jp = t->firstEu->prev;
            if (jp == nullptr || jp == br || jp->block < 2)
                continue;
            const LONG pi = jp->block;
            ScBlock *p = scValidBlock(f, pi);
            if (p == nullptr || (p->flags & SC_BLOCK_REMOVED) || p->kind != 5 || p->lastEu != jp ||
                jp->condCode != 7 || jp->target == nullptr || !(jp->opcode & EU_OP_FLOW) || jp->opcode == EU_IBL ||
                jp->opcode == EU_BLR)
                continue;
            if (br->next == jp) {
                // The fall-through is the single jump to U: one inverted
                // branch to U. Only when nothing else reaches the jump.
                const LONG ui = jp->targetBlock;
                ScBlock *u = scValidBlock(f, ui);
                if (u == nullptr || p->firstEu != jp || jp->refCount != 0 || predecessorCount(p) != 1 ||
                    p->pred[0] != xi || ui == pi)
                    continue;
                if (!hasPredecessor(u, xi) && predecessorCount(u) >= SC_MAX_PREDECESSORS && !hasPredecessor(u, pi))
                    continue;
                br->condCode = 7 - br->condCode;
                scNodeRelease(br->target);
                br->target = jp->target;
                scNodeAddRef(br->target);
                br->targetBlock = ui;
                x->succ[0] = ti;
                x->succ[1] = ui;
                scRemovePredecessor(u, pi);
                addPredecessorOnce(u, xi);
                scRemoveEuInstr(jp->function, jp, ctx, p);
                markRemoved(p);
            } else if (jp->target == t->firstEu) {
                // A jump in front of its own target.
                if (!roomFor(t, p))
                    continue;
                scRemoveEuInstr(jp->function, jp, ctx, p);
                if (p->lastEu != nullptr) {
                    p->kind = p->lastEu->flowRole;
                    p->succ[0] = ti;
                    p->succ[1] = -1;
                } else {
                    scRemovePredecessor(t, pi);
                    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && p->pred[i] != -1; ++i)
                        addPredecessorOnce(t, p->pred[i]);
                    renameSuccessors(f, p, pi, ti);
                    markRemoved(p);
                }
            }
        }
        scFreeTyped(&records, ctx->options);
    }
    return S_OK;
}
