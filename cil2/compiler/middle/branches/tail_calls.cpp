// Tail calls: a call of a function other than the main program that is
// followed only by its function's return becomes a jump to the callee, which
// then returns to the caller's caller. Only the call sequence's own
// instructions go: the call itself and, around it, the save of the return
// address into a link register and its restore. Anything else (a software
// stack, a conditional call, another way into the return) leaves the call.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/branches/branches.h"

namespace
{

constexpr ULONG kTailCallEligible = 0x40u; // flags2: the call is followed by its function's return
constexpr ULONG kReturnRegister = 7;        // special register holding the return address

bool plainMove(const EuInstr *in)
{
    return in != nullptr && (in->opcode == EU_MOV || in->opcode == EU_FMOV) && scRunsUnguarded(in) &&
           in->src[0].modifier == 0 && in->dst.shift == 0 && in->dst.resultModifier == 0 && in->runCount == 0;
}

// P saves the return address in a register that N moves back.
bool saveAndRestore(const EuInstr *p, const EuInstr *n)
{
    return plainMove(p) && plainMove(n) && p->src[0].kind == EU_KIND_SPECIAL && p->src[0].reg == kReturnRegister &&
           n->dst.kind == EU_KIND_SPECIAL && n->dst.reg == kReturnRegister && n->src[0].kind == p->dst.kind &&
           n->src[0].reg == p->dst.reg && p->dst.kind != EU_KIND_SPECIAL;
}

// Calls of the instruction (the function's first) go to the one after it.
void removeInstr(ScContext *ctx, EuInstr *in)
{
    if (in->next != nullptr)
        scRetargetCalls(ctx, in, in->next);
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(in->function));
    scRemoveEuInstr(in->function, in, ctx, f != nullptr ? scValidBlock(f, in->block) : nullptr);
}

} // namespace

void scRewriteTailCall(ScContext *ctx, EuInstr *c, EuInstr *calleeFirst)
{
    if (c == nullptr || calleeFirst == nullptr || c->opcode != EU_IBL || c->condCode != 7 || !scRunsUnguarded(c) ||
        c->refCount != 0)
        return;
    EuInstr *n = c->next;
    EuInstr *p = c->prev;
    const bool linked = saveAndRestore(p, n);
    // Without a link register the return follows the call at once.
    EuInstr *r = linked ? n->next : n;
    if (linked && n->refCount != 0)
        return;
    EuInstr *nop = nullptr;
    if (r != nullptr && r->opcode == EU_NOP && r->refCount == 0) {
        nop = r;
        r = r->next;
    }
    // Another way into the return would then reach the callee instead.
    if (r == nullptr || r->opcode != EU_BLR || r->condCode != 7 || !scRunsUnguarded(r) || r->refCount != 0)
        return;
    if (nop != nullptr)
        removeInstr(ctx, nop);
    if (linked)
        removeInstr(ctx, n);
    removeInstr(ctx, c);
    if (linked)
        removeInstr(ctx, p);
    r->opcode = EU_B;
    r->target = calleeFirst;
    r->targetBlock = calleeFirst->block;
    scNodeAddRef(calleeFirst);
}

void scTailCallsToJumps(ScContext *ctx)
{
    for (ULONG fi = 1; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        for (LONG e = f->callees; e >= 0; e = ctx->work->callEdges[e].next) {
            const ScCallEdge &edge = ctx->work->callEdges[e];
            ScBlock *b = scValidBlock(f, edge.block);
            ScFunction *callee = scFunctionAt(ctx, static_cast<ULONG>(edge.function));
            if (edge.dead || b == nullptr || (b->flags & SC_BLOCK_REMOVED) || b->firstEu == nullptr ||
                callee == nullptr || callee->firstEu == nullptr || edge.function == 0)
                continue;
            EuInstr *c = b->firstEu;
            if (c->flags2 & kTailCallEligible)
                scRewriteTailCall(ctx, c, callee->firstEu);
        }
    }
}
